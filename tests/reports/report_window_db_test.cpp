// The Reports window driven as a user would: its kept choices, the enabling
// of its options, the tally periods on both stores and in a periods file,
// the week box, the output name, the material database's path, and what
// Print and Create PDF hand to the run.
#include "reports/ReportFrm.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/FileHelpers.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPageEvents.h"
#include "reports/ReportPages.h"
#include "reports/ReportSettingsHooks.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/reports/ReportScheduleSupport.h"
#include "tests/support/Forked.h"
#include "tests/support/GridMenuAtPointer.h"
#include "tests/support/OtherAccounts.h"
#include "tests/support/PdfTools.h"
#include "tests/support/TestConnections.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

// Lets gtest print QString values in failure messages as quoted text; without this overload a
// mismatched QString would be shown as raw object bytes.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The suite parameter: every TEST_P runs once against a File store and once against a Server
// store, and SetUp opens the schedule on that store through OpenReportSchedule.
enum class Store { File, Server };

// Warehouse code handed to OpenReportSchedule and written on every period row unless a test passes
// another; periods() ends each line with it, so "0101" closes each expected period text.
const QString kCode = QStringLiteral("0101");

// Dates as serial numbers; whole numbers count days, so the tests add 15 for fifteen days later
// and 0.5 for midday.
double Serial(int y, int m, int d) { return EncodeDateSerial(y, m, d); }

// A click on the button's indicator end: a wide radio button takes clicks
// only over its circle and caption.
void Click(QAbstractButton *b)
{
    // ASSERT_NE in a void helper returns only from Click, so a button that isn't found fails the
    // test and skips the click while the caller goes on. The point x=6, half the height, lands on
    // the indicator at the left end.
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

// Page events that let a run go through without drawing.
struct QuietEvents : ReportPageEvents {
    // Every hook is empty except RowAfter, which sets valid to false after each row; open()
    // installs these, so Print and Create PDF runs finish without drawing any page content.
    void ResetTotals(TReportRun &) override {}
    void PrintHeader(TReportRun &, ReportCanvas &) override {}
    void PrintFooter(TReportRun &, ReportCanvas &) override {}
    void RowPrint(TReportRun &, ReportCanvas &, bool &) override {}
    void RowAfter(TReportRun &, ReportCanvas &, bool &valid) override { valid = false; }
};

// SetUp fixes the process-wide values the window reads (program folder, week key day, clock) and
// opens a schedule on the chosen store; TearDown puts those globals back, since they would
// otherwise carry into the next test.
class ReportWindowTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        ProgramFolder = f.folders.programFolder();
        QDir().mkpath(ProgramFolder);
        // The week box and WeekDate snap forward to this day: Wednesday 19 March becomes Friday 21
        // March.
        WeekKeyDay = 6;   // Friday
        // A fixed "today", Saturday 15 March 2025 at midday, so derived dates such as WeekDate
        // (Friday 21 March) come out the same on every run.
        SetTestClock(Serial(2025, 3, 15) + 0.5);
        if (GetParam() == Store::Server) {
            m_pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*m_pg);
        }
        // Fills f, conn and ctx for the store; m_pg stays null for the File store.
        OpenReportSchedule(GetParam() == Store::Server, f, m_pg.get(), conn, ctx, kCode);
        // Only when the store's opening leaves IsSqlServer set does the context get a warehouse
        // filter, with kCode bound to its one parameter.
        if (IsSqlServer)
            ctx.warehouseWhere = {QStringLiteral(" WHERE Warehouse=?"), {kCode}};
        // March 2025 as the job query's range; PrintAndCreatePdfHandTheChoicesToTheRun expects
        // these two dates back as MultWhseFrom and MultWhseTo.
        ctx.jobQuery.DateFrom = Serial(2025, 3, 1);
        ctx.jobQuery.DateTo = Serial(2025, 3, 31);
        // Administrator by default; AddNewAndDeletePeriods clears it to check that period cells
        // can't be edited.
        ctx.SysAdminRights = true;
        // A stub that takes the created file's path and returns true without doing anything with
        // it.
        TheReportFileOpener() = [](const QString &) { return true; };
    }
    void TearDown() override
    {
        // Set again because a test may have replaced it.
        TheReportFileOpener() = [](const QString &) { return true; };
        ClearTestClock();
        WeekKeyDay = 1;
        IsSqlServer = false;
        CurrentWarehouse.clear();
        NoneWarehouseMode = false;
        SetNetworkPathPrefixes({});
    }

    // The printer-page stub must be set before CheckDefaultPrinter: a letter page keeps Print
    // enabled, while a stub that throws disables it (see NoPrinterLeavesCreatePdf). processEvents
    // lets the show-time work finish before the test reads any control.
    std::unique_ptr<TfrmReport> open()
    {
        auto w = std::make_unique<TfrmReport>(nullptr);
        w->setReportContext(ctx);
        w->setPageEvents(&events);
        w->reportRun().defaultPrinterPage = [] { return QSizeF(8.5, 11); };
        w->CheckDefaultPrinter();
        w->show();
        QCoreApplication::processEvents();
        return w;
    }
    // Closing with mrOk is the step that writes the kept choices and posts a pending period edit,
    // which KeptChoicesRoundTrip and AdministratorEditsAPeriodStart read back after this call.
    void close(TfrmReport &w)
    {
        w.done(mrOk);
        QCoreApplication::processEvents();
    }
    // Writes straight to MonthShips on any connection, the schedule's or a periods file's, with
    // dates as storage text; rows written before open() are what the window lists.
    void insertPeriod(Connection &c, const QString &desc, double from, double to, const QString &code = kCode)
    {
        c.execute(QStringLiteral("INSERT INTO MonthShips (MonthDesc, ShippedFrom, ShippedTo, Warehouse) VALUES (?,?,?,?)"),
                  {desc, DateSerialToStorageText(from), DateSerialToStorageText(to), code});
    }
    // One line per period as "desc from-to warehouse", e.g. "March 2025 2/13/2025-3/15/2025 0101".
    // Walking the dataset moves its current row, so the row is remembered and restored; tests that
    // delete or read the current period after this call depend on it.
    QStringList periods(TfrmReport &w)
    {
        QStringList out;
        Dataset *ds = w.adsMonthShips;
        const int keep = ds->row();
        for (ds->first(); !ds->eof(); ds->next())
            out << VarToTrimmedStr(ds->value("MonthDesc")) + " " +
                       ShortDateText(VarToDateDef(ds->value("ShippedFrom"))) + "-" +
                       ShortDateText(VarToDateDef(ds->value("ShippedTo"))) + " " +
                       VarToTrimmedStr(ds->value("Warehouse"));
        ds->moveTo(keep);
        return out;
    }
    // The texts of the boxes shown with the caption.
    QStringList boxTexts(const QString &caption) const
    {
        // prompter.boxes records every message box in the order shown and is cleared only where a
        // test clears it, so a caption can match boxes from earlier windows of the same test.
        QStringList out;
        for (const PromptRequest &r : f.prompter.boxes)
            if (r.caption == caption)
                out << r.text;
        return out;
    }
    // The same settings file the window reads when it opens and writes when it closes, located
    // through RegistryKeyName.
    IniStore ini() { return IniStore(IniStore::keyFilePath(RegistryKeyName)); }

    // Temporary folders plus a prompter that records message boxes and file questions and hands
    // out queued answers from answers and files.
    WarehouseFixture f;
    std::unique_ptr<PgTestDatabase> m_pg;
    Connection conn;
    ReportContext ctx;
    QuietEvents events;
};

// --- kept choices --------------------------------------------------------------------------

TEST_P(ReportWindowTest, KeptChoicesRoundTrip)
{
    // The content doesn't matter; the file only has to exist, since a stored path to a missing
    // file is replaced or reported (see MaterialDatabasePath).
    const QString matl = f.folders.writeFile("lumarest/Matl.mdb", "x");
    {
        IniStore s = ini();
        s.writeString("Report", "MatlDirFile", matl);
        // Stored with .pdf; the window shows .xls because only the XLS box is kept checked, and
        // the name goes back with .pdf once the PDF box is checked before closing.
        s.writeString("Report", "ReportPDFname", f.folders.root() + "out/mine.pdf");
        for (const char *name : {"EmailTally", "ReportIncludeNotes", "MonthColCustom", "MonthDateToBeShipped",
                                 "MultWhse", "MultWhseNewPage", "MultWhseTotalsOnly", "MultWhseXLS"})
            s.writeBool("Report", name, true);
        // MonthColView and MonthDateFab are left unwritten here; after the clicks below, closing
        // must write both as true.
        for (const char *name : {"MonthColStd", "MonthColView", "MonthDateShipped", "MonthDateFab", "MonthDateDone",
                                 "MultWhsePDF"})
            s.writeBool("Report", name, false);
        ASSERT_TRUE(s.save());
    }
    auto w = open();
    EXPECT_EQ(w->lblMatlDirFile->text(), matl);
    EXPECT_TRUE(w->chkEmailTally->isChecked());
    EXPECT_TRUE(w->chkIncludeNotes->isChecked());
    EXPECT_TRUE(w->rdoMonthColCustom->isChecked());
    EXPECT_TRUE(w->rdoMonthDateToBeShipped->isChecked());
    EXPECT_TRUE(w->rdoMultWhse->isChecked());
    EXPECT_TRUE(w->chkMultWhseNewPage->isChecked());
    EXPECT_TRUE(w->chkMultWhseTotalsOnly->isChecked());
    EXPECT_FALSE(w->chkMultWhsePDF->isChecked());
    EXPECT_TRUE(w->chkMultWhseXLS->isChecked());
    // The pieces workbook alone: the name ends in ".xls".
    EXPECT_EQ(w->edtPDFname->text(), f.folders.root() + "out/mine.xls");
    // The custom report file's label belongs to Tally by Period; with the warehouses kind kept, it
    // stays hidden.
    EXPECT_FALSE(w->lblCPRfile->isVisibleTo(w.get()));

    // Custom columns show the custom report file for Tally by Period.
    SetCustomReportFile("Mine.cpr");
    // Custom columns were kept checked, so switching the kind to Tally by Period is enough to show
    // the file name.
    Click(w->rdoMonth);
    EXPECT_TRUE(w->lblCPRfile->isVisibleTo(w.get()));
    EXPECT_EQ(w->lblCPRfile->text(), "Mine.cpr");
    Click(w->rdoMonthColView);
    EXPECT_FALSE(w->lblCPRfile->isVisibleTo(w.get()));
    SetCustomReportFile("NONE");

    // Every value goes back as shown.
    w->chkEmailTally->setChecked(false);
    // rdoMonthDateOther is the button captioned "Fab"; it is saved under MonthDateFab.
    w->rdoMonthDateOther->setChecked(true);
    w->chkMultWhsePDF->setChecked(true);
    close(*w);
    IniStore s = ini();
    // Clicking rdoMonth unchecked rdoMultWhse, so MultWhse comes back false; the View click makes
    // MonthColView true and MonthColCustom false.
    const struct {
        const char *name;
        bool value;
    } expected[] = {
        {"EmailTally", false},       {"ReportIncludeNotes", true},  {"MonthColStd", false},
        {"MonthColView", true},      {"MonthColCustom", false},     {"MonthDateShipped", false},
        {"MonthDateFab", true},      {"MonthDateToBeShipped", false}, {"MonthDateDone", false},
        {"MultWhse", false},         {"MultWhseNewPage", true},     {"MultWhseTotalsOnly", true},
        {"MultWhsePDF", true},       {"MultWhseXLS", true},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        // valueExists is checked first and readBool's default is the opposite of the expected
        // value, so a key the window failed to write can't pass.
        ASSERT_TRUE(s.valueExists("Report", e.name));
        EXPECT_EQ(s.readBool("Report", e.name, !e.value), e.value);
    }
    EXPECT_EQ(s.readString("Report", "MatlDirFile"), matl);
    EXPECT_EQ(s.readString("Report", "ReportPDFname"), f.folders.root() + "out/mine.pdf");
}

TEST_P(ReportWindowTest, OnlyDoneKeptOpensWithShipped)
{
    {
        // Of the date buttons only Done is kept on, and no column button is kept.
        IniStore s = ini();
        for (const char *name : {"MonthDateShipped", "MonthDateFab", "MonthDateToBeShipped", "MonthColStd"})
            s.writeBool("Report", name, false);
        s.writeBool("Report", "MonthDateDone", true);
        ASSERT_TRUE(s.save());
    }
    auto w = open();
    // Done opens hidden and unchecked, and Shipped takes its place.
    EXPECT_TRUE(w->rdoMonthDateShipped->isChecked());
    EXPECT_FALSE(w->rdoMonthDateDone->isChecked());
    EXPECT_FALSE(w->rdoMonthDateDone->isVisibleTo(w.get()));
    // No column button kept: Std.
    EXPECT_TRUE(w->rdoMonthColStd->isChecked());
    // Fresh defaults of the window.
    EXPECT_EQ(w->edtPDFname->text(), ProgramFolder + "Tarnwick.pdf");
    // The default output name is ProgramFolder plus Tarnwick.pdf, and the other date button is
    // captioned "Fab" on a fresh window.
    EXPECT_EQ(w->rdoMonthDateOther->text(), "Fab");
    EXPECT_DOUBLE_EQ(w->reportPages().DateHeadingTop, 1.07);
    // The doubled ampersand shows one "&" (a mnemonic text).
    auto *fab = w->findChild<QLabel *>("lblActualFab");
    ASSERT_NE(fab, nullptr);
    // The raw text is compared, so it holds "&&" while the label displays a single "&".
    EXPECT_EQ(fab->text(), "Fab && Hanger");
    EXPECT_EQ(fab->buddy(), w->edtActualFab);
    EXPECT_TRUE(w->btnOpenXLS->isHidden());
    EXPECT_TRUE(w->lblMonths->isHidden());
    EXPECT_TRUE(w->btnPrint->isEnabled());
}

// --- options -------------------------------------------------------------------------------

TEST_P(ReportWindowTest, OptionsFollowTheKindAndBoxes)
{
    // One row per situation: the boxes set before the kind is clicked, then the names of controls
    // expected enabled, disabled, visible to the window and hidden. Controls not named in a row
    // are not checked for it.
    struct Case {
        const char *name;
        const char *kind;
        bool board = false;          // NoneWarehouseMode
        bool matl = true;            // chkMatlMdb
        bool breakdown = true;       // rdoEffBreakdown, else Overall
        bool totalsOnly = false;     // chkMultWhseTotalsOnly
        bool pdf = true;             // chkMultWhsePDF
        bool xls = false;            // chkMultWhseXLS
        // Expected: enabled controls, disabled controls, visible, hidden, name ending.
        QStringList enabled, disabled, visible, hidden;
        const char *ending = ".pdf";
    };
    // Positional order follows Case: name, kind, board, matl, breakdown, totalsOnly, pdf, xls,
    // then the four name lists and an optional ending.
    const Case cases[] = {
        {"displayed", "rdoDisplayed", false, true, true, false, true, false,
         {"chkWeekPaged", "chkJobDelivery", "edtTruck", "chkIncludeNotes"},
         {"chkShippedJobs", "cxDateEditWeek", "cxDateEditFrom", "grdMonth", "cboMultWhsePick", "chkMultWhseNewPage"},
         {"chkJobDelivery", "lblTruck"},
         {"lblMonths", "chkMatlMdb", "grbActualHours", "chkEmailTally", "btnEmail"}},
        {"chosen week", "rdoRangeWeek", false, true, true, false, true, false,
         {"chkShippedJobs", "chkUnShippedJobs", "cxDateEditWeek"},
         {"chkWeekPaged", "cxDateEditFrom"},
         {},
         {"grbTallyDate"}},
        {"shipped range", "rdoRange", false, true, true, false, true, false,
         {"chkWeekPaged", "cxDateEditFrom", "cxDateEditTo"},
         {"chkShippedJobs", "cxDateEditWeek"},
         {},
         {}},
        {"tally, break down", "rdoMonth", false, true, true, false, true, false,
         {"grdMonth", "chkEfficiencyReport", "grbActualHours", "rdoEffBreakdown", "edtActualFab", "edtActualWeld",
          "edtActualMisc"},
         {"chkJobDelivery", "edtTruck", "edtTotalHrs", "chkWeekPaged"},
         {"lblMonths", "chkMatlMdb", "lblMatlDirFile", "grbMonthColumns", "chkEfficiencyReport", "grbActualHours",
          "grbTallyDate", "chkEmailTally", "btnEmail"},
         {}},
        {"tally, overall", "rdoMonth", false, true, false, false, true, false,
         {"edtTotalHrs", "rdoEffOverall"},
         {"edtActualFab", "edtActualWeld", "edtActualMisc"},
         {},
         {}},
        {"tally without Matl.mdb", "rdoMonth", false, false, true, false, true, false,
         {"grdMonth"},
         {"chkEfficiencyReport", "grbActualHours", "rdoEffBreakdown", "edtActualFab", "edtTotalHrs"},
         {"chkMatlMdb"},
         {}},
        {"tally on the board", "rdoMonth", true, true, true, false, true, false,
         {"grdMonth"},
         {},
         {"lblMonths", "chkEmailTally"},
         {"chkMatlMdb", "lblMatlDirFile", "grbMonthColumns", "chkEfficiencyReport", "grbActualHours", "grbTallyDate",
          "chkJobDelivery", "edtTruck", "lblTruck"}},
        {"warehouses, PDF pages", "rdoMultWhse", false, true, true, false, true, false,
         {"cboMultWhsePick", "cxDateEditMultWhseFrom", "btnMultWhseBranches", "chkMultWhseNewPage", "chkIncludeNotes",
          "chkShippedJobs"},
         {"chkJobDelivery", "edtTruck", "grdMonth"},
         {},
         {}},
        {"warehouses, totals only", "rdoMultWhse", false, true, true, true, true, false,
         {"chkMultWhseTotalsOnly"},
         {"chkMultWhseNewPage", "chkIncludeNotes"},
         {},
         {}},
        {"warehouses, workbook only", "rdoMultWhse", false, true, true, false, false, true,
         {"chkMultWhseXLS"},
         {"chkMultWhseNewPage", "chkIncludeNotes"},
         {},
         {},
         ".xls"},
        {"warehouses, both outputs", "rdoMultWhse", false, true, true, false, true, true,
         {"chkMultWhseNewPage"},
         {},
         {},
         {},
         ".pdf"},
    };
    // Each case opens a fresh window, so no case inherits another's choices; NoneWarehouseMode is
    // set before the window is built and cleared after it closes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NoneWarehouseMode = c.board;
        auto w = open();
        // The boxes are set before the kind is clicked, so the kind's update sees them.
        w->chkMatlMdb->setChecked(c.matl);
        (c.breakdown ? w->rdoEffBreakdown : w->rdoEffOverall)->setChecked(true);
        w->chkMultWhseTotalsOnly->setChecked(c.totalsOnly);
        w->chkMultWhsePDF->setChecked(c.pdf);
        w->chkMultWhseXLS->setChecked(c.xls);
        // A known .pdf name; the case's ending shows how the kind and boxes rewrite only the
        // extension.
        w->edtPDFname->setText(f.folders.root() + "out/report.pdf");
        Click(w->findChild<QRadioButton *>(c.kind));
        // A missing name fails here with the name printed, and the null result skips that name's
        // check instead of crashing.
        auto widget = [&](const QString &name) {
            QWidget *x = w->findChild<QWidget *>(name);
            EXPECT_NE(x, nullptr) << name.toStdString();
            return x;
        };
        for (const QString &n : c.enabled)
            if (QWidget *x = widget(n)) {
                EXPECT_TRUE(x->isEnabled()) << n.toStdString();
            }
        for (const QString &n : c.disabled)
            if (QWidget *x = widget(n)) {
                EXPECT_FALSE(x->isEnabled()) << n.toStdString();
            }
        for (const QString &n : c.visible)
            if (QWidget *x = widget(n)) {
                EXPECT_TRUE(x->isVisibleTo(w.get())) << n.toStdString();
            }
        for (const QString &n : c.hidden)
            if (QWidget *x = widget(n)) {
                EXPECT_FALSE(x->isVisibleTo(w.get())) << n.toStdString();
            }
        // Only the workbook-only warehouses case expects .xls; with the PDF box on, or any other
        // kind, the name keeps .pdf.
        EXPECT_EQ(w->edtPDFname->text(), f.folders.root() + "out/report" + c.ending);
        // The warehouses button follows the PDF and XLS boxes at once.
        const bool mult = QString(c.kind) == "rdoMultWhse";
        // "&&" displays one "&". For any kind but warehouses the caption is Create PDF whatever
        // the PDF and XLS boxes say; with warehouses and neither box, it reads "No File" and the
        // button is disabled.
        const QString caption = !mult           ? "Create PDF"
                                : c.pdf && c.xls ? "PDF && XLS"
                                : c.pdf          ? "Create PDF"
                                : c.xls          ? "Create XLS"
                                                 : "No File";
        EXPECT_EQ(w->btnPDF->text(), caption);
        EXPECT_EQ(w->btnPDF->isEnabled(), !mult || c.pdf || c.xls);
        close(*w);
        NoneWarehouseMode = false;
    }
}

TEST_P(ReportWindowTest, DisplaySortOnlyWithASortedColumn)
{
    {
        // No sorted column in the context: the box stays hidden and DisplaySort is off.
        auto w = open();
        EXPECT_FALSE(w->chkDisplaySort->isVisibleTo(w.get()));
        EXPECT_FALSE(w->RunChoices().DisplaySort);
        close(*w);
    }
    // A sorted column in the context makes the box appear with DisplaySort on.
    ctx.SortColumnIndex = 1;
    ctx.SortColumnOrder = 2;
    auto w = open();
    EXPECT_TRUE(w->chkDisplaySort->isVisibleTo(w.get()));
    EXPECT_TRUE(w->RunChoices().DisplaySort);
}

TEST_P(ReportWindowTest, PrintAndCreatePdfHandTheChoicesToTheRun)
{
    // A period exists, so every kind's choices carry it, not only Tally by Period's.
    insertPeriod(conn, "March 2025", Serial(2025, 2, 13), Serial(2025, 3, 15));
    const struct {
        const char *kind;
        ReportKind expected;
    } kinds[] = {
        {"rdoDisplayed", ReportKind::Displayed},   {"rdoCurrentWeek", ReportKind::CurrentWeek},
        {"rdoRangeWeek", ReportKind::RangeWeek},   {"rdoUnassignedJobs", ReportKind::UnassignedJobs},
        {"rdoRange", ReportKind::Range},           {"rdoMonth", ReportKind::Month},
        {"rdoMultWhse", ReportKind::MultWhse},
    };
    // One window for all kinds: the truck list and name set once must reach every run.
    auto w = open();
    w->edtPDFname->setText(f.folders.root() + "out/report.pdf");
    w->edtTruck->setText("T1,T2");
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        Click(w->findChild<QRadioButton *>(k.kind));
        // Create PDF runs the report into the named file with ReportToPrinter off.
        Click(w->btnPDF);
        const ReportRunChoices &c = w->reportRun().choices();
        EXPECT_EQ(c.kind, k.expected);
        EXPECT_FALSE(w->reportRun().ReportToPrinter);
        EXPECT_EQ(c.Truck, "T1,T2");
        EXPECT_EQ(c.PdfName, w->edtPDFname->text());
        EXPECT_EQ(c.WeekDate, Serial(2025, 3, 21));   // the Friday after Saturday 15 March
        // RangeTo is fifteen days after WeekDate: 21 March + 15 = 5 April.
        EXPECT_EQ(c.RangeTo, Serial(2025, 3, 21) + 15);
        EXPECT_EQ(c.MultWhseFrom, Serial(2025, 3, 1));
        EXPECT_EQ(c.MultWhseTo, Serial(2025, 3, 31));
        // Job delivery is off only for Tally by Period and warehouses, matching the options cases
        // where chkJobDelivery is disabled for those kinds.
        EXPECT_EQ(c.JobDeliveryEnabled, k.expected != ReportKind::Month && k.expected != ReportKind::MultWhse);
        ASSERT_TRUE(c.period.has_value());
        EXPECT_EQ(c.period->MonthDesc, "March 2025");
        EXPECT_EQ(c.period->ShippedFrom, Serial(2025, 2, 13));
    }
    // Print turns ReportToPrinter on; the letter-page stub from open() keeps Print enabled.
    Click(w->rdoRange);
    Click(w->btnPrint);
    EXPECT_TRUE(w->reportRun().ReportToPrinter);
    EXPECT_EQ(w->reportRun().choices().kind, ReportKind::Range);
}

// A program folder with a dot in its path (the README's sample folder): the
// kinds, the warehouses radio and the PDF/XLS boxes change the file name's
// extension only, and the PDF lands in that folder.
TEST_P(ReportWindowTest, ADotInAFolderNameKeepsTheFileInItsFolder)
{
    // ".local" puts a dot in a folder name ahead of the file name.
    ProgramFolder = f.folders.root() + ".local/share/Tarnboard/sample/";
    QDir().mkpath(ProgramFolder);
    // A job shipped on 17 March, inside the window's dates, gives the run a row.
    conn.execute("INSERT INTO JobHeader (JobID, JobNumber, Warehouse, \"project name\", ShippedDate) "
                 "VALUES (?,?,?,?,?)",
                 {"J1", "J1", kCode, "Dotted", DateSerialToStorageText(Serial(2025, 3, 17))});
    auto w = open();
    const QString folder = ProgramFolder;
    EXPECT_EQ(w->edtPDFname->text(), folder + "Tarnwick.pdf");
    Click(w->rdoMultWhse);
    EXPECT_EQ(w->edtPDFname->text(), folder + "Tarnwick.pdf");
    // PDF off; the click turns XLS on, so the name becomes .xls and the button Create XLS.
    w->chkMultWhsePDF->setChecked(false);
    Click(w->chkMultWhseXLS);
    EXPECT_EQ(w->edtPDFname->text(), folder + "Tarnwick.xls");
    EXPECT_EQ(w->btnPDF->text(), "Create XLS");
    // The second click turns XLS off, leaving the warehouses kind with no output.
    Click(w->chkMultWhseXLS);
    EXPECT_EQ(w->btnPDF->text(), "No File");
    EXPECT_FALSE(w->btnPDF->isEnabled());
    // Range ignores the warehouse boxes: the name is .pdf again and Create PDF is enabled.
    Click(w->rdoRange);
    EXPECT_EQ(w->edtPDFname->text(), folder + "Tarnwick.pdf");
    EXPECT_TRUE(w->btnPDF->isEnabled());
    Click(w->btnPDF);
    EXPECT_EQ(ReportPdfFile, folder + "Tarnwick.pdf");
    EXPECT_TRUE(QFileInfo::exists(folder + "Tarnwick.pdf"));
    // Had the extension been cut at the first dot of the whole path, the file would have been the
    // root plus ".pdf"; this checks that it wasn't.
    EXPECT_FALSE(QFileInfo::exists(f.folders.root() + ".pdf"));
    // The workbook's name is still derived from the output name with .xls, even on a Range run.
    EXPECT_EQ(w->reportRun().MultWhseXlsFile, folder + "Tarnwick.xls");
    close(*w);
}

TEST_P(ReportWindowTest, TallyCostsFollowTheCostControls)
{
    // One period covering the job's 3 March ship date.
    insertPeriod(conn, "March 2025", Serial(2025, 2, 13), Serial(2025, 3, 15));
    // Listed fab 60, weld 20 and hanger 40 hours of a job costed at the rates.
    conn.execute("INSERT INTO JobHeader (JobID, JobNumber, Warehouse, \"project name\", ShippedDate, FabLine, "
                 "FabOutlets, FabHanger, LumarestVersion, CostsIncluded) VALUES (?,?,?,?,?,?,?,?,?,?)",
                 {"J1", "J1", kCode, "Costed", DateSerialToStorageText(Serial(2025, 3, 3)), 60.0, 20.0, 40.0,
                  "1.27.9", true});
    // A material database whose Branches row gives kCode 50 per fab hour and 40 per weld hour.
    const QString matl = f.folders.root() + "Matl.mdb";
    {
        Connection m;
        m.open(SqliteConnectionSettings(matl));
        m.execute("CREATE TABLE Branches (Warehouse TEXT, FabAbsorption REAL, WeldAbsorption REAL, Test INTEGER, "
                  "SortOrder INTEGER)");
        m.execute("INSERT INTO Branches VALUES (?, 50, 40, 0, 1)", {kCode});
    }

    // Built without open(), so QuietEvents aren't installed; the checks below read text from the
    // created PDF.
    auto w = std::make_unique<TfrmReport>(nullptr);
    w->setReportContext(ctx);
    w->reportRun().defaultPrinterPage = [] { return QSizeF(8.5, 11); };
    w->CheckDefaultPrinter();
    w->show();
    QCoreApplication::processEvents();
    // Costs are allowed before any cost option is touched.
    EXPECT_TRUE(w->reportPages().Costs.CostsAllowed);
    Click(w->rdoMonth);
    // The path is set on the label directly rather than through its file question.
    w->lblMatlDirFile->setText(matl);
    w->chkMatlMdb->setChecked(true);
    w->chkEfficiencyReport->setChecked(true);
    Click(w->rdoEffBreakdown);
    QTest::keyClicks(w->edtActualFab, "80");
    QTest::keyClicks(w->edtActualWeld, "25");
    const QString pdf = f.folders.root() + "out/tally.pdf";
    // No extension typed; the run writes tally.pdf, which text() reads.
    w->edtPDFname->setText(f.folders.root() + "out/tally");
    // Each call creates the PDF again and returns its text with whitespace collapsed, so phrases
    // match across line breaks.
    auto text = [&] {
        Click(w->btnPDF);
        return pdf_tools::LayoutText(pdf).simplified();
    };

    QString t = text();
    // Matches fab 60×50=3000, weld 20×40=800, hanger 40×50=2000, total 5800.
    EXPECT_TRUE(t.contains("Cost Totals: $3000.00 $800.00 $2000.00 $5800.00")) << t.toStdString();
    // Matches listed fab plus hanger, 100 hours, against 80 actual: 100/80=125%, and 20 hours
    // under at 50 gives +1000.
    EXPECT_TRUE(t.contains("Fab Efficiency 125.00% Fab Cost +$1000.00"));
    // Weld 20 listed against 25 actual: 20/25=80%, and 5 hours over at 40 gives -200.
    EXPECT_TRUE(t.contains("Weld Efficiency 80.00% Weld Cost -$200.00"));
    EXPECT_DOUBLE_EQ(w->reportPages().Costs.ActualFabHours, 80.0);

    Click(w->rdoEffOverall);
    // Overall, 120 listed hours against 96 actual give 125%; the +1160 matches 24 hours at the
    // listed average of 5800/120 per hour.
    QTest::keyClicks(w->edtTotalHrs, "96");
    t = text();
    EXPECT_TRUE(t.contains("Hours per Listing Total Hours Actual")) << t.toStdString();
    EXPECT_TRUE(t.contains("Total shop 125.00% Total Cost +$1160.00"));

    // Without the efficiency part, the cost totals still print.
    w->chkEfficiencyReport->setChecked(false);
    t = text();
    EXPECT_TRUE(t.contains("Cost Totals:"));
    EXPECT_FALSE(t.contains("Efficiency Report"));

    // Without the material database the page shows hour totals instead of cost totals.
    w->chkMatlMdb->setChecked(false);
    t = text();
    EXPECT_TRUE(t.contains("Hourly Totals:"));
    EXPECT_FALSE(t.contains("Cost Totals"));
    // With CostsIncluded set on the job and administrator rights in the context, neither box is
    // shown.
    EXPECT_TRUE(boxTexts("Costs not included").isEmpty());
    EXPECT_TRUE(boxTexts("Security Problem").isEmpty());
    close(*w);
}

TEST_P(ReportWindowTest, NoPrinterLeavesCreatePdf)
{
    auto w = std::make_unique<TfrmReport>(nullptr);
    w->setReportContext(ctx);
    // A page lookup that throws stands for no usable default printer.
    w->reportRun().defaultPrinterPage = []() -> QSizeF { throw std::runtime_error("no printer"); };
    // The flag is process-wide; it is cleared so this window shows its box, and the second window
    // finds it still set.
    PrinterProblemShown() = false;
    w->CheckDefaultPrinter();
    EXPECT_FALSE(w->btnPrint->isEnabled());
    EXPECT_TRUE(w->btnPDF->isEnabled());
    EXPECT_EQ(f.prompter.lastCaption(), "PRINTER ERROR");
    EXPECT_EQ(f.prompter.lastText(), "There was a problem trying to access the default printer.");

    // Once per run of the program: the next opening of the window says nothing.
    const auto shown = f.prompter.boxes.size();
    auto again = std::make_unique<TfrmReport>(nullptr);
    again->setReportContext(ctx);
    again->reportRun().defaultPrinterPage = []() -> QSizeF { throw std::runtime_error("no printer"); };
    again->CheckDefaultPrinter();
    EXPECT_FALSE(again->btnPrint->isEnabled());
    EXPECT_TRUE(again->btnPDF->isEnabled());
    EXPECT_EQ(f.prompter.boxes.size(), shown);
}

// --- periods -------------------------------------------------------------------------------

TEST_P(ReportWindowTest, AddNewAndDeletePeriods)
{
    // Another warehouse's period stays out of this one's list on the server.
    if (GetParam() == Store::Server)
        insertPeriod(conn, "Other", Serial(2025, 1, 1), Serial(2025, 1, 31), "0202");
    // Not an administrator: adding and deleting periods still work, only cell editing is closed.
    ctx.SysAdminRights = false;
    auto w = open();
    EXPECT_TRUE(periods(*w).isEmpty());
    // From an empty list with today 15 March, the first period is March 2025 from 13 February to
    // 15 March; the second starts the day after the first ends and runs to 15 April.
    w->AddPeriod();
    EXPECT_EQ(periods(*w), QStringList{"March 2025 2/13/2025-3/15/2025 0101"});
    w->AddPeriod();
    EXPECT_EQ(periods(*w), (QStringList{"March 2025 2/13/2025-3/15/2025 0101", "April 2025 3/16/2025-4/15/2025 0101"}));

    // Nobody answers the question: the row stays.
    w->adsMonthShips->last();
    // DeletePeriod acts on the current row, made April just above, and its question names it.
    w->DeletePeriod();
    EXPECT_EQ(f.prompter.lastText(), "Delete Month entry: April 2025");
    EXPECT_EQ(f.prompter.lastCaption(), "Confirmation");
    EXPECT_EQ(periods(*w).size(), 2);
    // IDYES queued for the next question, so this delete goes through.
    f.prompter.answers.push_back(IDYES);
    w->DeletePeriod();
    EXPECT_EQ(periods(*w), QStringList{"March 2025 2/13/2025-3/15/2025 0101"});

    // The store holds what the list shows.
    auto rows = conn.rows(QStringLiteral("SELECT MonthDesc FROM MonthShips WHERE Warehouse=?"), {kCode});
    // Counted for kCode only, so the server's other-warehouse row stays out of the count.
    ASSERT_EQ(rows.size(), 1);

    // Without administrator rights the cells stay closed; the menu is open.
    w->tvMonth->setFocus();
    // startEditing returns false without administrator rights even with the grid focused.
    EXPECT_FALSE(w->tvMonth->startEditing());
    close(*w);
}

// The periods' menu opens at the pointer, not a header's height above it.
TEST_P(ReportWindowTest, ThePeriodsMenuOpensAtThePointer)
{
    // Two periods, so the menu is tried on both rows.
    insertPeriod(conn, "February 2025", Serial(2025, 1, 15), Serial(2025, 2, 14));
    insertPeriod(conn, "March 2025", Serial(2025, 2, 15), Serial(2025, 3, 15));
    auto w = open();
    Click(w->rdoMonth);
    BandedGridView &tv = *w->tvMonth;
    ASSERT_TRUE(tv.isEnabled());
    // The cell rect is taken in view rows through visibleRowOfSource, so the pointer lands on the
    // dataset's row whatever order the view shows; only the File store's second row passes a name
    // as the last argument.
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        // The month's cell (the first column).
        grid_menu_test::ExpectMenuAtPointer(tv, tv.cellRect(tv.visibleRowOfSource(row), 0), *w->PopupMenuMonthShips,
                                            GetParam() == Store::File && row == 1 ? "menu-report-periods"
                                                                                    : QString());
    }
    close(*w);
}

TEST_P(ReportWindowTest, AdministratorEditsAPeriodStart)
{
    // February starts 15 January and March 15 February, so March is the latest.
    insertPeriod(conn, "February 2025", Serial(2025, 1, 15), Serial(2025, 2, 14));
    insertPeriod(conn, "March 2025", Serial(2025, 2, 15), Serial(2025, 3, 15));
    auto w = open();
    // The latest period is the current row.
    EXPECT_EQ(VarToTrimmedStr(w->adsMonthShips->value("MonthDesc")), "March 2025");
    // The current period also reaches RunChoices.
    EXPECT_TRUE(w->RunChoices().period.has_value());
    // A new start moves the row in the order and keeps it current.
    w->adsMonthShips->edit();
    // 1 January is earlier than February's 15 January start, so March moves to the top in
    // ShippedFrom order.
    w->adsMonthShips->setValue("ShippedFrom", QVariant::fromValue(TDateTime(Serial(2025, 1, 1))));
    // The requery reorders the rows; the window keeps March current at its new row 0.
    w->RequeryReportPeriods();
    EXPECT_EQ(w->adsMonthShips->row(), 0);
    EXPECT_EQ(VarToTrimmedStr(w->adsMonthShips->value("MonthDesc")), "March 2025");
    // An edit pending at closing is kept.
    w->adsMonthShips->edit();
    w->adsMonthShips->setValue("MonthDesc", "Spring");
    close(*w);
    // Ordered by start, March (now 1 January) comes first, so row 0 is the edited one named
    // Spring.
    auto rows = conn.rows(QStringLiteral("SELECT MonthDesc FROM MonthShips ORDER BY ShippedFrom"), {});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(VarToTrimmedStr(rows[0].value(0)), "Spring");
}

TEST_P(ReportWindowTest, PeriodsFileOrTheSchedule)
{
    // A period in the schedule, shown whenever no periods file is used.
    insertPeriod(conn, "Schedule period", Serial(2025, 1, 1), Serial(2025, 1, 31));
    // A periods file that is not a database of ours: the message and the schedule's periods.
    f.folders.writeFile(ProgramFolder + "MonthlyReports.mdb", "Standard Jet DB");
    {
        // The file at the periods file's name holds text, not a database the window can open.
        auto w = open();
        EXPECT_EQ(boxTexts("Periods file"),
                  QStringList{"The periods file cannot be used here:\r\n" + ProgramFolder + "MonthlyReports.mdb"});
        // An empty name means the window fell back to the schedule.
        EXPECT_EQ(w->periodsFile(), "");
        EXPECT_EQ(periods(*w), QStringList{"Schedule period 1/1/2025-1/31/2025 0101"});
        close(*w);
    }
    // An SQLite periods file gets the rows.
    QFile::remove(ProgramFolder + "MonthlyReports.mdb");
    // A real schedule file at that name is used as the periods file even with no rows.
    CreateScheduleFile(ProgramFolder + "MonthlyReports.mdb");
    auto w = open();
    EXPECT_EQ(w->periodsFile(), ProgramFolder + "MonthlyReports.mdb");
    EXPECT_TRUE(periods(*w).isEmpty());
    // The added period goes to the file; the schedule keeps only its own one.
    w->AddPeriod();
    close(*w);
    auto file = OpenSqlite(ProgramFolder + "MonthlyReports.mdb");
    EXPECT_EQ(file->rows(QStringLiteral("SELECT MonthDesc FROM MonthShips"), {}).size(), 1);
    EXPECT_EQ(conn.rows(QStringLiteral("SELECT MonthDesc FROM MonthShips"), {}).size(), 1);
}

// The periods file is looked for in the program folder as its walk holds it:
// what stands at its name is read only when it is a regular file, or a link
// the rule for links follows to one. A FIFO is never waited on and another
// account's link never followed: the schedule's periods are shown, with no
// box. Each case runs in a child bounded by its alarm.
TEST_P(ReportWindowTest, PeriodsFileOnlyFromARegularFileTheRuleReaches)
{
    QString why;
    // A link owned by another account needs such an account; without one the test is skipped with
    // the reason.
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    insertPeriod(conn, "Schedule period", Serial(2025, 1, 1), Serial(2025, 1, 31));
    // A periods file elsewhere, root's, with a period of its own.
    const QString elsewhere = f.folders.root() + "elsewhere/MonthlyReports.mdb";
    QDir().mkpath(f.folders.root() + "elsewhere");
    CreateScheduleFile(elsewhere);
    {
        auto file = OpenSqlite(elsewhere);
        insertPeriod(*file, "File period", Serial(2025, 2, 1), Serial(2025, 2, 28));
    }
    // The name the window looks for in the program folder.
    const QString name = ProgramFolder + "MonthlyReports.mdb";
    const QByteArray at = QFile::encodeName(name);
    // fromFile false means the schedule's period is expected and the periods file name is empty.
    struct Case {
        const char *what;
        std::function<void()> plant;
        bool fromFile;  // the file's period shown and the file named
    };
    // Each plant puts one thing at the name: a FIFO, or a link to elsewhere.
    const QList<Case> cases{
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(at.constData(), 0666), 0); }, false},
        {"another account's link to a periods file",
         [&] {
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), at.constData()), 0);
             // lchown changes the link itself, not the file it points to; gid_t(-1) leaves the
             // group as it is.
             ASSERT_EQ(::lchown(at.constData(), accounts->nobodyUid, gid_t(-1)), 0);
         },
         false},
        {"root's link to a periods file",
         [&] { ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), at.constData()), 0); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(at.constData());
        // The unlink just before clears the previous case's FIFO or link, so each plant starts
        // from an empty name.
        c.plant();
        // RunForked runs the lambda in a child with a 30-second alarm and returns its answer.
        // Opening a FIFO for reading blocks until a writer appears, so a window that opened it
        // would hold the child until the alarm and timedOut would be set.
        const ForkedResult r = RunForked(
            [&] {
                // Set up as shown, never painted: the child has none of the
                // drawing threads the test program started.
                f.prompter.boxes.clear();
                TfrmReport w(nullptr);
                w.setReportContext(ctx);
                w.setPageEvents(&events);
                // FormShow is called directly, without show(), to do the window's opening work.
                w.FormShow();
                // The answer joins the periods file name, the period lines and the periods-file
                // box texts with "|", and is compared whole below.
                return w.periodsFile().toUtf8() + "|" + periods(w).join(",").toUtf8() + "|"
                       + boxTexts("Periods file").join(",").toUtf8();
            },
            std::nullopt, 30);
        ASSERT_FALSE(r.timedOut) << "the window waited on what stands at the name";
        ASSERT_TRUE(r.completed) << r.status;
        // The third part is empty in every case: no periods-file box is expected.
        const QByteArray expected = c.fromFile ? name.toUtf8() + "|File period 2/1/2025-2/28/2025 0101|"
                                               : "|Schedule period 1/1/2025-1/31/2025 0101|";
        EXPECT_EQ(r.answer, expected);
    }
    ::unlink(at.constData());
}

// --- week, output name, material database -------------------------------------------------

TEST_P(ReportWindowTest, WeekBoxSnapsToTheWeekKeyDay)
{
    auto w = open();
    Click(w->rdoRangeWeek);
    // setTypedText puts the text in as if typed; Return makes the box take it.
    w->cxDateEditWeek->setTypedText("3/19/2025");   // a Wednesday
    QTest::keyClick(w->cxDateEditWeek->lineEdit(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->cxDateEditWeek->text(), "3/21/2025");
    EXPECT_EQ(w->RunChoices().WeekDate, Serial(2025, 3, 21));
    // A week key day stays.
    w->cxDateEditWeek->setTypedText("3/28/2025");
    QTest::keyClick(w->cxDateEditWeek->lineEdit(), Qt::Key_Return);
    QCoreApplication::processEvents();
    // 28 March is already a Friday, so it stays.
    EXPECT_EQ(w->cxDateEditWeek->text(), "3/28/2025");
}

// A date typed and left: with Tab or a click the box snaps where the user
// went on and the focus stays there; with Return it snaps and Create PDF
// takes the focus. The report reads the snapped week each time, also when
// Create PDF is pressed straight from the box.
TEST_P(ReportWindowTest, WeekBoxSnapsWhenLeft)
{
    enum class Leave { Tab, Click, Return };
    for (const Leave leave : {Leave::Tab, Leave::Click, Leave::Return}) {
        SCOPED_TRACE(int(leave));
        auto w = open();
        w->activateWindow();
        // Focus checks need an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        Click(w->rdoRangeWeek);
        w->cxDateEditWeek->lineEdit()->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(w->cxDateEditWeek->lineEdit()->hasFocus());
        w->cxDateEditWeek->setTypedText("3/19/2025");   // a Wednesday
        QWidget *focused = nullptr;
        switch (leave) {
        case Leave::Tab:
            QTest::keyClick(w->cxDateEditWeek->lineEdit(), Qt::Key_Tab);
            // Tab's target is whichever control follows the box, taken after the key.
            focused = QApplication::focusWidget();
            break;
        case Leave::Click:
            QTest::mouseClick(w->edtTruck, Qt::LeftButton);
            focused = w->edtTruck;
            break;
        case Leave::Return:
            QTest::keyClick(w->cxDateEditWeek->lineEdit(), Qt::Key_Return);
            focused = w->btnPDF;
            break;
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(w->cxDateEditWeek->text(), "3/21/2025");
        EXPECT_EQ(w->RunChoices().WeekDate, Serial(2025, 3, 21));
        ASSERT_NE(focused, nullptr);
        EXPECT_NE(focused, w->cxDateEditWeek->lineEdit());
        EXPECT_EQ(QApplication::focusWidget(), focused)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        // Only Return moves the focus to Create PDF.
        if (leave != Leave::Return) {
            EXPECT_NE(QApplication::focusWidget(), w->btnPDF);
        }
        w->edtPDFname->setText(f.folders.root() + "out/week.pdf");
        Click(w->btnPDF);
        // The run reads the snapped date, and the subtitle prints it.
        EXPECT_EQ(w->reportRun().choices().WeekDate, Serial(2025, 3, 21));
        EXPECT_TRUE(w->reportRun().ReportSubtitle.contains("week ending: 3/21/2025"))
            << w->reportRun().ReportSubtitle.toStdString();
        close(*w);
    }
    // Typed, and Create PDF pressed straight from the box.
    auto w = open();
    Click(w->rdoRangeWeek);
    w->edtPDFname->setText(f.folders.root() + "out/week.pdf");
    w->cxDateEditWeek->setTypedText("3/19/2025");
    // Without leaving the box, RunChoices already reads the snapped date from the typed text.
    EXPECT_EQ(w->RunChoices().WeekDate, Serial(2025, 3, 21));
    Click(w->btnPDF);
    EXPECT_EQ(w->reportRun().choices().WeekDate, Serial(2025, 3, 21));
    EXPECT_EQ(w->cxDateEditWeek->text(), "3/21/2025");
    close(*w);
}

TEST_P(ReportWindowTest, OutputNameChosenByDoubleClick)
{
    auto w = open();
    const QString out = f.folders.root() + "out/";
    QDir().mkpath(out);
    // The queued answer to the save question: a .txt file in out/.
    f.prompter.files.push_back({true, out + "x.txt"});
    QTest::mouseDClick(w->edtPDFname, Qt::LeftButton);
    ASSERT_EQ(f.prompter.fileQuestions.size(), 1);
    EXPECT_EQ(f.prompter.fileQuestions[0].kind, FileQuestionKind::SaveFile);
    EXPECT_EQ(f.prompter.fileQuestions[0].folder, WithoutTrailingSlash(ProgramFolder));
    // The x.txt pick keeps its folder but takes the default name Tarnwick.pdf, while Weekly.PDF
    // below, in upper case, is kept as picked.
    EXPECT_EQ(w->edtPDFname->text(), out + "Tarnwick.pdf");
    // The cursor moves to the end, where the file name is.
    EXPECT_EQ(w->edtPDFname->cursorPosition(), w->edtPDFname->text().size());
    f.prompter.files.push_back({true, out + "Weekly.PDF"});
    QTest::mouseDClick(w->edtPDFname, Qt::LeftButton);
    EXPECT_EQ(w->edtPDFname->text(), out + "Weekly.PDF");
    // Cancelled: nothing changes.
    f.prompter.files.push_back({false, QString()});
    // A false answer stands for a cancelled question.
    QTest::mouseDClick(w->edtPDFname, Qt::LeftButton);
    EXPECT_EQ(w->edtPDFname->text(), out + "Weekly.PDF");
}

TEST_P(ReportWindowTest, MaterialDatabasePath)
{
    const QString matlFolder = f.folders.root() + "lumarest/";
    // Site.ini names the folder where the default Matl.mdb is looked for.
    f.folders.writeFile(ProgramFolder + "Site.ini", ("[Lumarest]\nMatlFolder=" + matlFolder + "\n").toUtf8());
    const QString missing = f.folders.root() + "gone/Matl.mdb";
    // Writes MatlDirFile before the next window opens.
    auto stored = [&](const QString &path) {
        IniStore s = ini();
        s.writeString("Report", "MatlDirFile", path);
        s.save();
    };
    {   // Kept with the message naming it when the default's file is missing too.
        stored(missing);
        auto w = open();
        EXPECT_EQ(w->lblMatlDirFile->text(), missing);
        const QStringList shown = boxTexts("Matl.mdb needed for Tally report");
        ASSERT_EQ(shown.size(), 1);
        // The message starts with the missing path; the text after it isn't checked.
        EXPECT_TRUE(shown[0].startsWith("Could not find file:\r\n" + missing + "\r\n\r\n"));
        close(*w);
        // The missing path is written back at closing, not cleared.
        EXPECT_EQ(ini().readString("Report", "MatlDirFile"), missing);
    }
    {   // Replaced by the default's file once that exists.
        // Once the default folder holds Matl.mdb, it replaces the missing stored path without a
        // message.
        f.folders.writeFile(matlFolder + "Matl.mdb", "x");
        f.prompter.boxes.clear();
        auto w = open();
        EXPECT_EQ(w->lblMatlDirFile->text(), matlFolder + "Matl.mdb");
        EXPECT_TRUE(boxTexts("Matl.mdb needed for Tally report").isEmpty());
        close(*w);
    }
    {   // A stored path that exists stays; a click picks another.
        const QString other = f.folders.writeFile("other/MATL.MDB", "x");
        stored(other);
        int updates = 0;
        // Counts each time the window reports a new material database.
        ctx.UpdateMaterialDatabase = [&] { ++updates; };
        auto w = open();
        EXPECT_EQ(w->lblMatlDirFile->text(), other);
        const QString picked = f.folders.writeFile("picked/Matl.mdb", "x");
        f.prompter.files.push_back({true, picked});
        QTest::mouseClick(w->lblMatlDirFile, Qt::LeftButton);
        ASSERT_EQ(f.prompter.fileQuestions.size(), 1);
        // The question opens in the folder of the current path, without a trailing separator.
        EXPECT_EQ(f.prompter.fileQuestions[0].folder, f.folders.root() + "other");
        EXPECT_TRUE(f.prompter.fileQuestions[0].filter.startsWith("Lumarest matl file (Matl.mdb)|"));
        EXPECT_EQ(w->lblMatlDirFile->text(), picked);
        // Picking writes the path at once, before closing, and resets MatlAdminVersion to 0.
        EXPECT_EQ(ini().readString("Report", "MatlDirFile"), picked);
        EXPECT_EQ(ini().readInteger("Report", "MatlAdminVersion", -1), 0);
        EXPECT_EQ(updates, 1);
        // Cancelled: nothing changes.
        QTest::mouseClick(w->lblMatlDirFile, Qt::LeftButton);
        // No file answer is queued, so the click's question ends cancelled.
        EXPECT_EQ(w->lblMatlDirFile->text(), picked);
        EXPECT_EQ(updates, 1);
    }
}

TEST_P(ReportWindowTest, ScreenshotOfTallyByPeriod)
{
    insertPeriod(conn, "February 2025", Serial(2025, 1, 15), Serial(2025, 2, 14));
    insertPeriod(conn, "March 2025", Serial(2025, 2, 15), Serial(2025, 3, 15));
    auto w = open();
    Click(w->rdoMonth);
    // The window's size must fall within these bounds once Tally by Period is shown.
    EXPECT_GE(w->width(), 515);
    EXPECT_LE(w->width(), 819);
    EXPECT_GE(w->height(), 693);
    EXPECT_EQ(w->captionText(), "Tarnwick Reports");
    // One picture per store under the working folder, so the two runs don't overwrite each other.
    const QString name = GetParam() == Store::Server ? "report_window_tally_server.png" : "report_window_tally.png";
    EXPECT_TRUE(w->grab().save(QDir::currentPath() + "/" + name));
}

// The names make the runs read as Stores/ReportWindowTest.<test>/File and /Server.
INSTANTIATE_TEST_SUITE_P(Stores, ReportWindowTest, ::testing::Values(Store::File, Store::Server),
                         [](const auto &info) { return info.param == Store::File ? "File" : "Server"; });

} // namespace
