// The job header dialog on both stores: what it shows and stores, the split
// family's whole-job record, the ship-to format switch, rights, the Exit
// rule, the Domestic/Import choice, a row gone meanwhile, and the header
// sheet read back from its PDF.
#include "jobs/dialogs/HeaderFrm.h"

#include "common/ProgramGlobals.h"
#include "tests/jobs/dialogs/JobDialogTestSupport.h"
#include "common/ReportMargins.h"
#include "tests/support/PdfLayout.h"
#include "tests/support/PdfTools.h"

#include <QCheckBox>
#include <QDir>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QPrinterInfo>
#include <QProcess>
#include <QTest>

using namespace jobdialog_test;

namespace {

// Every job in these tests shares this JobID; rows differ by SplitLevel and file name.
const QString kJob = QStringLiteral("{6B1F-HDR}");

// Builds TfrmHeader against the fixture's store, with a branch list file and the recording
// main-window sink, and drives it inside RunModal.
class HeaderDialogTest : public JobDialogFixture {
protected:
    // admin false gives a user without administrative rights. IsSqlServer follows the store under
    // test. CurrentUserName "pat" is what the lister-name checks compare against.
    HeaderDialogServices services(bool admin = true)
    {
        HeaderDialogServices s;
        s.schedule = c.get();
        s.jobId = kJob;
        s.columns = JobHeaderInfoColumns;
        s.columnsOld = JobHeaderInfoColumnsOld;
        s.branchListPath = branchList;
        s.AdminRights = admin;
        s.IsSqlServer = server();
        s.CurrentUserName = QStringLiteral("pat");
        s.mainWindow = &sink;
        return s;
    }
    void SetUp() override
    {
        JobDialogFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The global ProgramFolder points at the fixture's program folder, beside which
        // writeBranchList puts the branch list.
        ProgramFolder = m_folders.programFolder();
        // Branch 0500 is Harbor Yard and 0700 is North Shop, in that sort order; the branch test
        // picks by index.
        branchList = writeBranchList({{"0500", "Harbor Yard"}, {"0700", "North Shop"}});
    }
    qint64 addJob(QVariantMap values)
    {
        // SplitLevel is 0 unless given. LastModifiedByLister starts at 1 so a save can be seen
        // clearing it to 0.
        values.insert("JobID", kJob);
        if (!values.contains("SplitLevel"))
            values.insert("SplitLevel", 0);
        values.insert("LastModifiedByLister", 1);
        return insertJob(values);
    }
    std::unique_ptr<TfrmHeader> open(const QString &fileName, bool admin = true)
    {
        // The header loads before the dialog is shown, so ViewUnavailable and the ship-to switch
        // can be checked before RunModal.
        auto d = std::make_unique<TfrmHeader>(nullptr, services(admin));
        d->LoadHeaderForFile(fileName);
        return d;
    }
    QString branchList;
};

TEST_P(HeaderDialogTest, AJobWithoutProjectNameTakesItFromItsFile)
{
    // No Project Name is stored. The dialog takes "ABC Tower" from the file title, and Exit stores
    // it with a fresh stamp and no box.
    const qint64 id = addJob({{"FileName", "C:\\Jobs\\ABC Tower.job"}, {"CompanyName", "Acme"}});
    auto d = open("C:\\Jobs\\ABC Tower.job");
    EXPECT_EQ(d->captionText(), "Header: ABC Tower.job");
    const int result = RunModal(*d, [&] {
        EXPECT_EQ(d->edtProjectName->text(), "ABC Tower");
        EXPECT_EQ(d->edtCompanyName->text(), "Acme");
        d->btnExitClick();
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(valueOf(id, "Project Name").toString(), "ABC Tower");
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 0);
    EXPECT_TRUE(stampedNow(id));
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_P(HeaderDialogTest, FileNamesEndTheirFolderAtEitherSeparator)
{
    const struct {
        const char *file, *base, *title;
    } cases[] = {{"C:\\Jobs\\ABC Tower.job", "ABC Tower.job", "ABC Tower"},
                 {"/srv/jobs/Mill Road.JOB", "Mill Road.JOB", "Mill Road"},
                 {"C:\\Jobs/Mixed\\Dock 4.job", "Dock 4.job", "Dock 4"},
                 {"plain", "plain", "plain"},
                 {"Two.dots.job", "Two.dots.job", "Two.dots"}};
    for (const auto &t : cases) {
        EXPECT_EQ(JobFileBaseName(t.file), t.base) << t.file;
        EXPECT_EQ(JobFileTitle(t.file), t.title) << t.file;
    }
}

TEST_P(HeaderDialogTest, TypedValuesAreStoredWithFreshStampsOnExit)
{
    const qint64 id = addJob({{"Project Name", "Tower"}, {"Warehouse", "0500"}});
    auto d = open("C:\\Jobs\\Tower.job");
    RunModal(*d, [&] {
        QTest::keyClicks(d->edtCompanyName, "Harbor Steel");
        QTest::keyClicks(d->edtTarnwickPicktTicket, "PT1234567890");
        // The letter is dropped and only the first six digits are kept, giving 123456. The pick
        // ticket above keeps its first nine characters.
        QTest::keyClicks(d->edtCustomerID, "12a345678");
        // edtExtra is zero-based, so index 6 is Extra7.
        QTest::keyClicks(d->edtExtra[6], "last line");
        d->chkQuoteOnly->click();
        // The date combo gets focus and then Return, so the typed text is taken as a date before
        // Exit. 3/4/2026 reads month first: March 4.
        d->cboDateReqd->setFocus();
        QTest::keyClicks(d->cboDateReqd, "3/4/2026");
        QTest::keyClick(d->cboDateReqd, Qt::Key_Return);
        d->btnExitClick();
    });
    EXPECT_EQ(valueOf(id, "CompanyName").toString(), "Harbor Steel");
    EXPECT_EQ(valueOf(id, "Orrery").toString(), "PT1234567") << "at most 9 characters";
    EXPECT_EQ(intOf(id, "CustomerID"), 123456) << "digits only, at most 6";
    EXPECT_EQ(valueOf(id, "Extra7").toString(), "last line");
    EXPECT_EQ(intOf(id, "QuoteOnly"), 1);
    EXPECT_EQ(dateOf(id, "DateReqd"), Day(2026, 3, 4));
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 0);
    EXPECT_TRUE(stampedNow(id));
}

TEST_P(HeaderDialogTest, TheStateIsKeptInUpperCase)
{
    // ShipToNew 1 shows the city/state/zip lines, which hold the state edit.
    const qint64 id = addJob({{"Project Name", "Tower"}, {"ShipToNew", 1}});
    auto d = open("Tower.job");
    RunModal(*d, [&] {
        EXPECT_TRUE(d->edtShipToState->isVisible());
        // Of three typed letters two remain, upper-cased: "txs" becomes "TX".
        QTest::keyClicks(d->edtShipToState, "txs");
        EXPECT_EQ(d->edtShipToState->text(), "TX");
        d->btnExitClick();
    });
    EXPECT_EQ(valueOf(id, "ShipToState").toString(), "TX");
}

TEST_P(HeaderDialogTest, ASplitFamilysEditsLandOnItsWholeJobRecordOnly)
{
    // One family of three rows: parts 1 and 2, and the whole-job record at SplitLevel −1. The
    // edits must reach only the −1 row.
    const qint64 part1 = addJob({{"Project Name", "Split"}, {"SplitLevel", 1}, {"CompanyName", "Old"}});
    const qint64 whole = addJob({{"Project Name", "Split"}, {"SplitLevel", -1}, {"CompanyName", "Old"}});
    const qint64 part2 = addJob({{"Project Name", "Split"}, {"SplitLevel", 2}, {"CompanyName", "Old"}});
    const QStringList before = snapshot();
    auto d = open("Split.job");
    RunModal(*d, [&] {
        d->edtCompanyName->selectAll();
        QTest::keyClicks(d->edtCompanyName, "New Co");
        d->btnExitClick();
    });
    EXPECT_EQ(valueOf(whole, "CompanyName").toString(), "New Co");
    EXPECT_TRUE(stampedNow(whole));
    const QStringList after = snapshot();
    ASSERT_EQ(after.size(), 3);
    // Snapshot entries 0 and 2 are compared as the two parts and must match before and after
    // exactly.
    EXPECT_EQ(after[0], before[0]) << "day part " << part1;
    EXPECT_EQ(after[2], before[2]) << "day part " << part2;
}

TEST_P(HeaderDialogTest, OnlyTheUsersOwnFreeFormatJobSwitchesToCityStateZip)
{
    // ListerName matches the user "pat", and the row is in the free format (0).
    const qint64 own = addJob({{"Project Name", "Own"}, {"ListerName", "pat"}, {"ShipToNew", 0}});
    {
        auto d = open("Own.job");
        EXPECT_FALSE(d->ViewUnavailable);
        // The switch to 1 is written during the load, before RunModal shows anything.
        EXPECT_EQ(intOf(own, "ShipToNew"), 1) << "switched before anything shows";
        RunModal(*d, [&] {
            EXPECT_TRUE(d->chkShipToNew->isChecked());
            EXPECT_TRUE(d->edtShipToCity->isVisible());
            EXPECT_FALSE(d->edtShipTo4->isVisible());
            EXPECT_FALSE(d->edtShipTo5->isVisible());
            d->btnExitClick();
        });
    }
    // With another lister the load leaves ShipToNew at 0, and the free-format lines show.
    c->execute("UPDATE JobHeader SET ListerName = 'lee', ShipToNew = 0 WHERE ID = ?", {own});
    auto d = open("Own.job");
    EXPECT_EQ(intOf(own, "ShipToNew"), 0);
    RunModal(*d, [&] {
        EXPECT_TRUE(d->edtShipTo4->isVisible());
        EXPECT_TRUE(d->edtShipTo5->isVisible());
        EXPECT_FALSE(d->edtShipToCity->isVisible());
        // The format box switches the lines shown and is stored.
        d->chkShipToNew->click();
        EXPECT_FALSE(d->edtShipTo4->isVisible());
        EXPECT_TRUE(d->edtZip->isVisible());
        d->btnExitClick();
    });
    EXPECT_EQ(intOf(own, "ShipToNew"), 1);
}

TEST_P(HeaderDialogTest, TheShorterColumnListStillOpensAFreeFormatJob)
{
    const qint64 id = addJob({{"Project Name", "Old Store"}, {"ListerName", "pat"}, {"ShipToNew", 0}, {"BidNumber", "B-9"}});
    HeaderDialogServices s = services();
    // The full list names a column this store lacks: the shorter one is used.
    s.columns = JobHeaderInfoColumns + ", NoSuchColumn";
    TfrmHeader d(nullptr, s);
    d.LoadHeaderForFile("Old Store.job");
    EXPECT_FALSE(d.ViewUnavailable);
    EXPECT_TRUE(d.OpenedWithOldColumns);
    // The shorter column list gives no lister to compare, so ShipToNew stays 0.
    EXPECT_EQ(intOf(id, "ShipToNew"), 0) << "no lister to compare: the format stays";
    RunModal(d, [&] {
        // The bid number label stays hidden when opened with the older columns, even though B-9 is
        // stored.
        EXPECT_FALSE(d.lblBidNumber->isVisible());
        EXPECT_EQ(d.edtProjectName->text(), "Old Store");
        d.btnExitClick();
    });
}

TEST_P(HeaderDialogTest, TheBidNumberShowsOnlyWhenThereIsOne)
{
    addJob({{"Project Name", "Bid"}, {"BidNumber", "B-77"}});
    auto d = open("Bid.job");
    RunModal(*d, [&] {
        // Saves a picture of the dialog for each store in the working folder; nothing checks it.
        d->grab().save(QDir::current().filePath(QStringLiteral("header_dialog_%1.png").arg(server() ? "pg" : "sqlite")));
        EXPECT_TRUE(d->lblBidNumber->isVisible());
        EXPECT_TRUE(d->lblBidNumberDesc->isVisible());
        EXPECT_EQ(d->lblBidNumber->text(), "B-77");
        d->btnExitClick();
    });
    // With the bid number null, both the value and its caption label are hidden.
    c->execute("UPDATE JobHeader SET BidNumber = NULL");
    auto e = open("Bid.job");
    RunModal(*e, [&] {
        EXPECT_FALSE(e->lblBidNumber->isVisible());
        EXPECT_FALSE(e->lblBidNumberDesc->isVisible());
        e->btnExitClick();
    });
}

TEST_P(HeaderDialogTest, AUserWithoutAdministrativeRightsSeesTheFieldsDisabledAndCanPrint)
{
    const qint64 id = addJob({{"Project Name", "Locked"}, {"CompanyName", "Acme"}});
    const QStringList before = snapshot();
    auto d = open("Locked.job", false);
    const QString pdf = m_folders.root() + "locked.pdf";
    RunModal(*d, [&] {
        // The listed value fields, option boxes, both radio buttons and the branch drop-down are
        // disabled. The ship-to format box and Print stay enabled.
        for (QLineEdit *e : {d->edtProjectName, d->edtCompanyName, d->edtShipTo1, d->edtPO, d->edtExtra[0],
                             d->edtCustomerID, d->cboDateReqd})
            EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
        for (QCheckBox *b : {d->chkQuoteOnly, d->chkSketch, d->chkGlvNip, d->chkSubMatl, d->chkImportNipples})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_FALSE(d->rdoDomestic->isEnabled());
        EXPECT_FALSE(d->rdoImportOK->isEnabled());
        EXPECT_FALSE(d->cboBranches->isEnabled());
        EXPECT_TRUE(d->chkShipToNew->isEnabled());
        EXPECT_TRUE(d->btnPrint->isEnabled());
        // The sheet is printed to a PDF and read back below. Printing works without rights, and
        // the snapshot shows nothing was written.
        EXPECT_EQ(d->RunHeaderSheet(TfrmHeader::SheetDestination::PdfFile, pdf), ReportRunResult::Done);
        d->btnExitClick();
    });
    EXPECT_TRUE(pdf_tools::LayoutText(pdf).contains("Acme"));
    EXPECT_EQ(snapshot(), before) << "nothing typed, nothing written";
    (void)id;
}

TEST_P(HeaderDialogTest, TheBranchDropDownFollowsTheServerAndStoresAChoiceAtOnce)
{
    const qint64 id = addJob({{"Project Name", "Branch"}, {"Warehouse", "0500"}});
    auto d = open("Branch.job");
    RunModal(*d, [&] {
        EXPECT_EQ(d->cboBranches->currentText(), "0500");
        EXPECT_EQ(d->lblBranch->text(), "Harbor Yard");
        // The drop-down is enabled only on the PostgreSQL store. CloseUp is called directly, so
        // the choice is made on either store.
        EXPECT_EQ(d->cboBranches->isEnabled(), server()) << "the drop-down only on the shared server";
        ASSERT_EQ(d->cboBranches->count(), 2);
        // Index 1 is 0700; the row gets it and a fresh stamp at once, before Exit.
        d->cboBranchesPropertiesCloseUp(1);
        EXPECT_EQ(valueOf(id, "Warehouse").toString(), "0700") << "stored at once";
        EXPECT_TRUE(stampedNow(id));
        EXPECT_EQ(d->lblBranch->text(), "North Shop");
        d->btnExitClick();
    });
}

TEST_P(HeaderDialogTest, ExitWithoutAProjectNameIsRefusedUnlessTheCloseIsForced)
{
    const qint64 id = addJob({{"Project Name", "Named"}});
    auto d = open("Named.job");
    bool stayed = false;
    RunModal(*d, [&] {
        d->edtProjectName->selectAll();
        // With the name cleared, Exit and the close image both refuse, each with one box, two in
        // all.
        QTest::keyClick(d->edtProjectName, Qt::Key_Delete);
        d->btnExitClick();
        d->imgCloseClick();
        stayed = d->isVisible();
        // A close forced from outside (close-all) goes regardless.
        d->setModalResult(mrOk);
    });
    // stayed shows the dialog was still visible after both refused closes.
    EXPECT_TRUE(stayed);
    ASSERT_EQ(prompter.boxes.size(), 2);
    for (const PromptRequest &box : prompter.boxes) {
        EXPECT_EQ(box.text, "Please enter a Project Name");
        EXPECT_EQ(box.caption, "Required entry");
    }
    EXPECT_FALSE(d->isVisible());
    // After the forced close, the stored name reads empty.
    EXPECT_EQ(valueOf(id, "Project Name").toString(), "");
}

TEST_P(HeaderDialogTest, TheDomesticImportChoiceIsSavedWithTheOtherEdits)
{
    // ImportOK 0 shows as Domestic checked. The choice is stored on Exit with a stamp, and a
    // second open sets it back.
    const qint64 id = addJob({{"Project Name", "Import"}, {"ImportOK", 0}});
    auto d = open("Import.job");
    RunModal(*d, [&] {
        EXPECT_TRUE(d->rdoDomestic->isChecked());
        d->rdoImportOK->click();
        d->btnExitClick();
    });
    EXPECT_EQ(intOf(id, "ImportOK"), 1);
    EXPECT_TRUE(stampedNow(id));
    auto e = open("Import.job");
    RunModal(*e, [&] {
        EXPECT_TRUE(e->rdoImportOK->isChecked());
        e->rdoDomestic->click();
        e->btnExitClick();
    });
    EXPECT_EQ(intOf(id, "ImportOK"), 0);
}

TEST_P(HeaderDialogTest, AChangeByAnotherUserMeanwhileSaysChangesNotSaved)
{
    const qint64 id = addJob({{"Project Name", "Race"}, {"CompanyName", "Mine"}});
    auto d = open("Race.job");
    RunModal(*d, [&] {
        d->rdoImportOK->click();
        QTest::keyClicks(d->edtCompanyName, " too");
        // Another connection changes CompanyName while the dialog is open, so the save on Exit is
        // refused as a whole.
        c->execute("UPDATE JobHeader SET CompanyName = 'Theirs' WHERE ID = ?", {id});
        d->btnExitClick();
    });
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].text, "There was a problem trying to save any changes you made.");
    EXPECT_EQ(prompter.boxes[0].caption, "Changes not saved");
    EXPECT_EQ(valueOf(id, "CompanyName").toString(), "Theirs");
    // Not even the Import choice is stored: the row keeps the other user's name and ImportOK 0.
    EXPECT_EQ(intOf(id, "ImportOK"), 0);
}

TEST_P(HeaderDialogTest, ARowGoneSaysViewUnavailableAndWritesNothing)
{
    addJob({{"Project Name", "Gone"}});
    // The row is deleted before the dialog loads, so the load finds nothing under kJob.
    c->execute("DELETE FROM JobHeader");
    auto d = open("Gone.job");
    EXPECT_TRUE(d->ViewUnavailable);
    // exec returns mrCancel at once. One box is shown, and the main window is asked to requery the
    // schedule.
    EXPECT_EQ(d->exec(), mrCancel);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].text, "There was an outside change or deletion to this entry.");
    EXPECT_EQ(prompter.boxes[0].caption, "VIEW UNAVAILABLE");
    EXPECT_EQ(sink.drain(), QList<unsigned>{WM_REQUERYSCHEDULE});
    // An empty snapshot shows the dialog inserted no row.
    EXPECT_TRUE(snapshot().isEmpty());
}

// --- the header sheet ---------------------------------------------------------------------------------

class HeaderSheetTest : public HeaderDialogTest {
protected:
    // Lays a full header over the values given (these keys overwrite any in values) and prints it
    // to a PDF named by a running count. It returns the laid-out text; change runs inside the
    // dialog before printing.
    QString sheetOf(const QVariantMap &values, const std::function<void(TfrmHeader &)> &change = {})
    {
        QVariantMap v = values;
        v.insert("Project Name", "Harbor Tower");
        v.insert("CompanyName", "Acme Pipe");
        v.insert("CustomerName", "Dana Cole");
        v.insert("CustPhone", "555-0100");
        v.insert("ListerNamePhone", "Pat 555-0199");
        v.insert("ShipVia", "Our truck");
        v.insert("ShipTo1", "Gate 3");
        v.insert("ShipTo2", "12 Dock Road");
        v.insert("ShipTo3", "Bay 4");
        v.insert("ShipTo4", "Port Ellis");
        v.insert("ShipTo5", "Fifth line");
        v.insert("ShipToCity", "Ellisville");
        // The state carries a trailing blank, yet the joined address line later reads "TX 75001"
        // with a single blank.
        v.insert("ShipToState", "TX ");
        v.insert("ShipToZip", "75001");
        v.insert("ShipToCountry", "USA");
        v.insert("SalesCode", "S12");
        v.insert("PONumber", "PO-88");
        v.insert("JobNumber", "J-4711");
        v.insert("Warehouse", "0500");
        v.insert("Extra1", "Deliver before noon");
        v.insert("Extra7", "Call ahead");
        v.insert("DateReqd", Date(Day(2026, 5, 6)));
        addJob(v);
        auto d = open("C:\\Jobs\\Harbor Tower.job");
        // m_sheets gives each call its own file. LongValuesReadCleanly reads the current count
        // back to find the PDF just written.
        const QString pdf = m_folders.root() + QString::number(++m_sheets) + ".pdf";
        RunModal(*d, [&] {
            if (change)
                change(*d);
            EXPECT_EQ(d->RunHeaderSheet(TfrmHeader::SheetDestination::PdfFile, pdf), ReportRunResult::Done);
            d->btnExitClick();
        });
        return pdf_tools::LayoutText(pdf);
    }
    int m_sheets = 0;
};

// Read as the user sees it: long values in every field; no word on another,
// none outside the margins.
TEST_P(HeaderSheetTest, LongValuesReadCleanly)
{
    const QString longText = "Saint Bartholomew Regional Medical Center East Wing Addition Phase Two";
    // Free format with Import chosen, and every text field long. The extra lines are twice as
    // long.
    sheetOf({{"ShipToNew", 0}, {"ImportOK", 1}}, [&](TfrmHeader &d) {
        for (QLineEdit *e : {d.edtProjectName, d.edtCompanyName, d.edtShipTo1, d.edtShipTo2, d.edtShipTo3,
                             d.edtShipTo4, d.edtShipTo5, d.edtCustomerName, d.edtCustPhone, d.edtListerNamePhone,
                             d.edtShipVia, d.edtPO, d.edtJobNumber, d.edtSalesCode})
            e->setText(longText);
        for (QLineEdit *e : d.edtExtra)
            e->setText(longText + " " + longText);
    });
    const QString pdf = m_folders.root() + QString::number(m_sheets) + ".pdf";
    // The margins checked are the report's left margin, 0.5 twice, and the bottom margin converted
    // from tenths.
    const QStringList problems =
        pdf_layout::LayoutProblems(pdf, {ReportLeftMargin, 0.5, 0.5, ReportBottomMarginTenths / 10.0});
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " faults, first:\n"
                                    << problems.mid(0, 12).join('\n').toStdString();
    // Renders page one at 60 dpi to a PNG in the working folder; its result is not checked.
    QProcess p;
    p.start("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf,
                         QDir::currentPath() + "/layout-header-sheet"});
    p.waitForFinished(60000);
}

TEST_P(HeaderSheetTest, TheFreeFormatSheetShowsFiveShipToLines)
{
    const QString text = sheetOf({{"ShipToNew", 0}, {"ImportOK", 0}});
    const QStringList lines = text.split('\n');
    // ShipToNew 0 prints the five ship-to lines but not the city line. Domestic prints "*Domestic
    // Only".
    EXPECT_TRUE(text.contains("Job: Harbor Tower")) << text.toStdString();
    EXPECT_TRUE(text.contains("*Domestic Only")) << text.toStdString();
    for (const char *want : {"Project Name", "Company Name", "Ship To", "Customer Name", "Customer Phone number",
                             "Lister Name & Phone number", "Ship Via", "Shop Location", "Salesman Code",
                             "Date Required on site 5/6/2026", "PO Number PO-88", "Job Number J-4711",
                             "Extra Information", "Deliver before noon", "Call ahead", "Harbor Yard", "S12"})
        EXPECT_TRUE(text.contains(want)) << want << "\n" << text.toStdString();
    for (const char *line : {"Port Ellis", "Fifth line"})
        EXPECT_TRUE(text.contains(line)) << line;
    EXPECT_FALSE(text.contains("Ellisville"));
    // Two columns: the first ship-to line beside the contact.
    bool pair = false;
    // The two-column layout shows as a line with Gate 3 to the left of Dana Cole.
    for (const QString &l : lines)
        pair |= l.contains("Gate 3") && l.contains("Dana Cole") && l.indexOf("Gate 3") < l.indexOf("Dana Cole");
    EXPECT_TRUE(pair) << text.toStdString();
    // Options that are not set print nothing.
    for (const char *option : {"Quote Only", "See Sketch", "Ok to Substitute"})
        EXPECT_FALSE(text.contains(option)) << option;
}

TEST_P(HeaderSheetTest, TheCityStateZipSheetJoinsTheAddressOnOneLine)
{
    const QString text = sheetOf({{"ShipToNew", 1}, {"ImportOK", 1}, {"QuoteOnly", 1}, {"SubMatl", 1}, {"Sketch", 1}});
    EXPECT_TRUE(text.contains("Ellisville, TX 75001 USA")) << text.toStdString();
    EXPECT_FALSE(text.contains("Port Ellis"));
    EXPECT_FALSE(text.contains("Fifth line"));
    EXPECT_TRUE(text.contains("*Import OK to Sub")) << text.toStdString();
    for (const char *option : {"* Quote Only", "* Ok to Substitute least expensive material", "* See Sketch"})
        EXPECT_TRUE(text.contains(option)) << option << "\n" << text.toStdString();
}

TEST_P(HeaderSheetTest, TheSheetPrintsTheChoiceShownAndSavesIt)
{
    // Import is clicked just before printing. The sheet shows it and the row holds 1 afterwards,
    // so printing saves the choice.
    const QString text = sheetOf({{"ImportOK", 0}}, [](TfrmHeader &d) { d.rdoImportOK->click(); });
    EXPECT_TRUE(text.contains("*Import OK to Sub")) << text.toStdString();
    EXPECT_EQ(c->scalar("SELECT ImportOK FROM JobHeader").toInt(), 1);
}

TEST_P(HeaderSheetTest, TheSheetsLayoutFontsAndMargins)
{
    addJob({{"Project Name", "Rec"}, {"Extra1", "x"}, {"PONumber", "PO-1"}, {"JobNumber", "J-1"},
            {"DateReqd", Date(Day(2026, 5, 6))}});
    auto d = open("C:\\Jobs\\Rec.job");
    // Recording keeps the drawing operations instead of writing a file, so fonts and positions can
    // be checked.
    ASSERT_EQ(d->RunHeaderSheet(TfrmHeader::SheetDestination::Recording), ReportRunResult::Done);
    const QVector<ReportOp> &ops = d->ReportSystem1.recording();
    const ReportOp *job = nullptr, *star = nullptr, *project = nullptr, *value = nullptr, *company = nullptr;
    // Picks out five texts: the title, the star, a heading, its value and the right-column
    // heading.
    for (const ReportOp &op : ops) {
        if (op.kind != ReportOp::Text)
            continue;
        if (op.text == "Job: Rec")
            job = &op;
        else if (op.text == "*")
            star = &op;
        else if (op.text == "Project Name")
            project = &op;
        else if (op.text == "    Rec")
            value = &op;
        else if (op.text == "Company Name")
            company = &op;
    }
    ASSERT_TRUE(job && star && project && value && company);
    EXPECT_EQ(job->fontName, "Arial");
    EXPECT_EQ(job->fontSize, 12);
    EXPECT_TRUE(job->bold);
    EXPECT_DOUBLE_EQ(job->x, 0.5);
    EXPECT_EQ(star->fontSize, 9);
    EXPECT_TRUE(star->bold);
    // The star at 6.9 and Company Name at 4.5 place the right-hand column. Values are plain and
    // indented by four blanks.
    EXPECT_DOUBLE_EQ(star->x, 6.9);
    EXPECT_TRUE(project->bold);
    EXPECT_FALSE(value->bold) << "values plain, indented by four blanks";
    EXPECT_DOUBLE_EQ(company->x, 4.5);
    QStringList texts;
    for (const ReportOp &op : ops)
        if (op.kind == ReportOp::Text)
            texts << op.text;
    // The blanks between a heading and its value on one line.
    for (const char *t : {"  5/6/2026", "   PO-1", "  J-1", "    x"})
        EXPECT_TRUE(texts.contains(t)) << t;
    // The sheet fits on one page, with bottom margin 0.4, top 0.5 and right 0.5.
    EXPECT_EQ(d->ReportSystem1.pageCount(), 1);
    EXPECT_DOUBLE_EQ(d->ReportSystem1.bottomMargin(), 0.4);
    EXPECT_DOUBLE_EQ(d->ReportSystem1.topMargin(), 0.5);
    EXPECT_DOUBLE_EQ(d->ReportSystem1.rightMargin(), 0.5);
}

TEST_P(HeaderSheetTest, PrintingWithoutAPrinterSaysPrinterError)
{
    // Runs only where no default printer exists. Print then shows one PRINTER ERROR box.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "a default printer exists here";
    addJob({{"Project Name", "NoPrinter"}});
    auto d = open("NoPrinter.job");
    d->btnPrintClick();
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "PRINTER ERROR");
}

// Both suites run once per store.
INSTANTIATE_TEST_SUITE_P(Stores, HeaderDialogTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, HeaderSheetTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

} // namespace
