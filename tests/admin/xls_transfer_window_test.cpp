// The order-list transfer window over a schedule file's job list, writing
// into a workbook held in memory: the settings, the jobs collected from the
// grid, the checks before a transfer, placement by row and by Out Date, and
// what is saved (or not) and said.
#include "admin/AdminServices.h"
#include "admin/ListGrid.h"
#include "admin/XLSschedPipeProdTransferFrm.h"
#include "common/ProgramGlobals.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "tests/admin/AdminWindowTestSupport.h"
#include "tests/admin/MemoryXlsSheet.h"
#include "tests/support/ProgressObserver.h"
#include "tests/support/RecordingPrompter.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

// A date serial for the target day: it is written into column V by fillWeek, stored as text for
// each job by addJob, and shown as 3/2/2026 in the date option's caption.
const double Target = EncodeDateSerial(2026, 3, 2);

// Hands the window the test's sheet; the sheet outlives the transfer.
class SharedBook : public XlsWorkbookAccess {
public:
    // Every call is forwarded to the same MemoryXlsSheet, so counters such as saves, inserts and
    // writes add up on the fixture's book across every opening.
    explicit SharedBook(MemoryXlsSheet *s) : m(s) {}
    int CellKind(int r, int c) override { return m->CellKind(r, c); }
    QVariant Cell(int r, int c) override { return m->Cell(r, c); }
    void SetCell(int r, int c, const QVariant &v, int k) override { m->SetCell(r, c, v, k); }
    void SetAlignment(int r, int c, int a) override { m->SetAlignment(r, c, a); }
    void SetNumberFormat(int r, int c, int i) override { m->SetNumberFormat(r, c, i); }
    void SetFormatString(int r, int c, const QString &f) override { m->SetFormatString(r, c, f); }
    void InsertRows(int r, int n) override { m->InsertRows(r, n); }
    bool ExtendAreasEndingAt(int r, int c, int l, int n) override { return m->ExtendAreasEndingAt(r, c, l, n); }
    double DateSerialOf(double s) const override { return m->DateSerialOf(s); }
    bool Open(const QString &p, QString &s) override { return m->Open(p, s); }
    void PrepareSheets() override { m->PrepareSheets(); }
    // The book's answer is passed on unchanged, so setting refuseSave on the book makes the window
    // see a failed save.
    bool Save() override { return m->Save(); }
    void Close() override { m->Close(); }

private:
    // Not owned: the fixture's book outlives each wrapper the opener hands out.
    MemoryXlsSheet *m;
};

// Each test gets its own schedule database, settings, a prompter that records message boxes, and
// one in-memory book that every workbook opening reaches.
class XlsTransferWindow : public ::testing::Test {
protected:
    SavedStoreGlobals saved;
    TestSchedule schedule;
    RecordingPrompter prompter;
    MemoryXlsSheet book;
    // Counts calls to the opener; a count of 0 shows that a check stopped the transfer before any
    // workbook was opened.
    int opened = 0;
    // Stays null until openJobs runs; the duplicate test relies on that to build the grid only
    // once across its cases.
    Dataset *jobs = nullptr;
    ListGrid grid;
    QWidget gridParent;
    std::unique_ptr<TfrmXLSschedPipeProdTransfer> frm;
    // These two are read when the fixture is built, before SetUp changes them, so TearDown can put
    // them back.
    QString savedDefault = DefaultDataFolder;
    XlsWorkbookOpener savedOpener = TheXlsWorkbookOpener();

    void SetUp() override
    {
        OPEN_TEST_SCHEDULE(schedule, TestStore::Sqlite);
        DefaultDataFolder = schedule.folders.dataFolder();
        // The window's file check finds this file in the orders folder, and with XLSfile unset it
        // is the file the window shows. Its contents are never read, because the opener below
        // hands out the memory book.
        schedule.folders.writeFile("data/orders/orderlist 2011.xls", "workbook");
        setting("XLSdir", schedule.folders.dataFolder() + "orders");
        // Each opening creates a fresh wrapper over the same book, so whatever one transfer leaves
        // in the sheet is there for the next.
        TheXlsWorkbookOpener() = [this] {
            ++opened;
            return std::make_unique<SharedBook>(&book);
        };
    }
    void TearDown() override
    {
        // The window goes first, so it is destroyed while the test's opener and data folder are
        // still in place.
        frm.reset();
        TheXlsWorkbookOpener() = savedOpener;
        DefaultDataFolder = savedDefault;
    }
    // Writes to the XLSSettings section and saves at once; a window built afterwards by show()
    // reads the new value.
    void setting(const QString &name, const QString &value)
    {
        IniStore ini = IniStore::forKey(AppTitle);
        ini.writeString("XLSSettings", name, value);
        ini.save();
    }
    QString readSetting(const QString &name) const
    {
        return IniStore::forKey(AppTitle).readString("XLSSettings", name);
    }
    // JobID and JobNumber both get the number and Hds is 3. Passing a null date leaves ToBeShipped
    // empty. The returned id is what select() takes.
    qint64 addJob(const QString &number, const QVariant &shipped = Target)
    {
        return schedule.conn.insertReturningId(
            "INSERT INTO JobHeader (JobID, JobNumber, CompanyName, ToBeShipped, Hds) VALUES (?, ?, ?, ?, ?)",
            {number, number, "Customer " + number,
             shipped.isNull() ? QVariant() : QVariant(DateSerialToStorageText(shipped.toDouble())), 3});
    }
    // Ordering by ID puts the grid's rows in insertion order. Multi-select lets tests pick several
    // jobs in any order.
    void openJobs()
    {
        jobs = new Dataset(&gridParent);
        jobs->setConnection(&schedule.conn);
        jobs->setSql("SELECT * FROM JobHeader ORDER BY ID");
        jobs->open();
        ListGridColumn number, id;
        number.name = "colJobNumber";
        number.field = "JobNumber";
        id.name = "colID";
        id.field = "ID";
        grid = MakeListGrid(&gridParent, "tvJob", "Jobs", {number, id}, jobs);
        grid.view->setMultiSelect(true);
    }
    void select(const QList<qint64> &ids)
    {
        // Rows are selected in the order given, and the first test shows jobs are written in that
        // same order (C3, A1, B2).
        for (qint64 id : ids)
            grid.view->selectSourceRow(jobs->rowOfId(id), true);
    }
    void show()
    {
        XlsTransferWindowSetup setup;
        setup.jobs = jobs;
        setup.tvJob = grid.view;
        frm = std::make_unique<TfrmXLSschedPipeProdTransfer>(nullptr, setup);
        frm->show();
        // Lets work queued while the window shows run before the test reads it; the missing-file
        // box, for instance, is already recorded once show() returns.
        QApplication::processEvents();
    }
    QStringList captions() const
    {
        QStringList out;
        for (const PromptRequest &r : prompter.boxes)
            out << r.caption;
        return out;
    }
    void transfer()
    {
        // Clearing first means captions() reports only the boxes raised by this transfer.
        prompter.boxes.clear();
        frm->btnTransfer->click();
        QApplication::processEvents();
    }
    // A week of the order list around the target date (rows 5 to 12), the
    // day's subtotal in row 13 and a later day below.
    void fillWeek()
    {
        book.text("A4", "week of");
        book.formula("D4", "D13+D20");
        for (int row = 5; row <= 12; ++row) {
            book.text(QStringLiteral("A%1").arg(row), "Old");
            book.text(QStringLiteral("U%1").arg(row), QStringLiteral("OLD%1").arg(row));
            book.number(QStringLiteral("V%1").arg(row), Target);
        }
        // Labelled in B, so the subtotal row does not read as blank, and a job for the target day
        // is inserted at row 13 instead of written over it.
        book.text("B13", "Total");
        book.formula("D13", "SUM(D5:D12)");
        for (int row = 14; row <= 19; ++row) {
            book.text(QStringLiteral("A%1").arg(row), "Later");
            // Dated one day later, these rows end the target day's run of rows at 12.
            book.number(QStringLiteral("V%1").arg(row), Target + 1);
        }
        book.text("B20", "Total");
        book.formula("D20", "SUM(D15:D19)");
    }
};

} // namespace

TEST_F(XlsTransferWindow, RowModeWritesTheSelectedJobsInSelectionOrderAndAdvancesTheRow)
{
    const qint64 a = addJob("A1"), b = addJob("B2"), c = addJob("C3");
    openJobs();
    // The selection order C, A, B becomes the write order into rows 10, 11 and 12.
    select({c, a, b});
    setting("XLSPProw", "10");
    show();
    EXPECT_EQ(frm->lblRowsToEnter->text(), "3 jobs to export");
    EXPECT_EQ(frm->lblXLS->text(), schedule.folders.dataFolder() + "orders/orderlist 2011.xls");
    EXPECT_TRUE(frm->rdoRowEnter->isChecked());
    EXPECT_EQ(frm->rdoDateEnter->text(), "Find \"Out Date\" of 3/2/2026 to enter selected data");
    transfer();
    EXPECT_EQ(captions(), QStringList{"Success"});
    EXPECT_EQ(book.show("U10"), "C3");
    EXPECT_EQ(book.show("U11"), "A1");
    EXPECT_EQ(book.show("U12"), "B2");
    EXPECT_EQ(book.show("A10"), "Customer C3");
    EXPECT_EQ(book.cell("V10")->value.toDouble(), Target);
    EXPECT_EQ(book.saves, 1);
    EXPECT_EQ(book.prepares, 1);
    EXPECT_EQ(book.closes, 1);
    // The row edit moves past the three written rows, 10 + 3 = 13, and the setting is saved with
    // it.
    EXPECT_EQ(frm->edtXLSRow->text(), "13");
    EXPECT_EQ(readSetting("XLSPProw"), "13");
    EXPECT_EQ(readSetting("XLSPProwChecked"), "1");
    EXPECT_EQ(grid.view->selectedCount(), 0);  // the grid's selection is cleared
}

TEST_F(XlsTransferWindow, TheProgressWindowRepaintsWhileTheRowsAreWritten)
{
    const qint64 a = addJob("A1"), b = addJob("B2");
    openJobs();
    select({a, b});
    setting("XLSPProw", "10");
    show();
    ProgressObserver seen;
    seen.arm();
    // Clicked without transfer(), so the observer's record comes only from what happened during
    // the click itself.
    frm->btnTransfer->click();
    EXPECT_EQ(captions(), QStringList{"Success"});
    EXPECT_EQ(book.show("U11"), "B2");
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.caption, "Transferring");
    EXPECT_EQ(seen.status, "Changing spreadsheet");
    // The progress window is gone once the transfer ends.
    EXPECT_FALSE(ProgressVisible());
}

TEST_F(XlsTransferWindow, RowZeroIsRefusedBeforeTheWorkbookIsOpened)
{
    addJob("A1");
    openJobs();
    // Zero, empty, negative and non-numeric settings are each refused the same way.
    for (const char *row : {"0", "", "-4", "x"}) {
        setting("XLSPProw", row);
        show();
        transfer();
        EXPECT_EQ(captions(), QStringList{"INVALID"}) << row;
        EXPECT_EQ(prompter.lastText(), "The row number must be 1 or greater.");
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(book.writes, 0);
        // The refused text stays in the edit exactly as it was typed.
        EXPECT_EQ(frm->edtXLSRow->text(), row);
        // A new window is needed so the next case's setting is read.
        frm.reset();
    }
}

TEST_F(XlsTransferWindow, WithoutAnyJobNothingIsExported)
{
    openJobs();
    show();
    // With zero jobs the label still reads "job", and the date option stays off.
    EXPECT_EQ(frm->lblRowsToEnter->text(), "0 job to export");
    EXPECT_FALSE(frm->rdoDateEnter->isEnabled());
    EXPECT_TRUE(frm->rdoRowEnter->isChecked());
    transfer();
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(opened, 0);
}

TEST_F(XlsTransferWindow, TheFocusedJobAloneWithoutSelectionAndAJobWithoutShipDate)
{
    addJob("A1", QVariant());
    addJob("B2");
    openJobs();
    // Nothing is selected, so the focused first row, A1 with no ship date, is the only job
    // exported.
    jobs->first();
    setting("XLSPProwChecked", "0");
    show();
    EXPECT_EQ(frm->lblRowsToEnter->text(), "1 job to export");
    EXPECT_EQ(frm->SelectedJobIds.size(), 1);
    // Its ship date is empty: only the row option, whatever the setting says.
    EXPECT_FALSE(frm->rdoDateEnter->isEnabled());
    EXPECT_TRUE(frm->rdoRowEnter->isChecked());
    // With no ship date, the target Out Date stays 0.
    EXPECT_EQ(frm->TargetOutDate, 0);
}

TEST_F(XlsTransferWindow, DateModeInsertsTheJobAfterItsDayAndItsSubtotalTakesItIn)
{
    const qint64 a = addJob("NEW1");
    openJobs();
    select({a});
    fillWeek();
    setting("XLSPProwChecked", "0");
    setting("XLSPProw", "7");
    show();
    ASSERT_TRUE(frm->rdoDateEnter->isChecked());
    transfer();
    EXPECT_EQ(captions(), QStringList{"Success"});
    EXPECT_EQ(book.show("U13"), "NEW1");
    // The subtotal moves to row 14 and its range grows to take in the new row 13; references below
    // shift by one.
    EXPECT_EQ(book.show("D14"), "=SUM(D5:D13)");
    EXPECT_EQ(book.show("D21"), "=SUM(D16:D20)");
    EXPECT_EQ(book.show("D4"), "=D14+D21");
    EXPECT_EQ(book.saves, 1);
    EXPECT_EQ(frm->edtXLSRow->text(), "8");
    EXPECT_EQ(readSetting("XLSPProwChecked"), "0");
}

TEST_F(XlsTransferWindow, AJobAlreadyInTheSheetAnsweredNoOrLeftUnansweredWritesNothing)
{
    struct Case {
        const char *what;
        int answer;
        bool written;
    } cases[] = {{"No", IDNO, false}, {"timed out", IDTIMEOUT, false}, {"Yes", IDYES, true}};
    for (const Case &c : cases) {
        // A fresh book for each case, so nothing inserted by the Yes case carries over.
        book = MemoryXlsSheet();
        fillWeek();
        // Puts the job's number at row 7, inside the target day, so placement finds it there and
        // asks.
        book.text("U7", "DUP9");
        schedule.conn.execute("DELETE FROM JobHeader");
        const qint64 id = addJob("DUP9");
        if (!jobs)
            openJobs();
        jobs->requery();
        // Clears the previous case's selection so only this case's job is exported.
        grid.view->clearRowSelection();
        select({id});
        setting("XLSPProwChecked", "0");
        setting("XLSPProw", "5");
        show();
        prompter.answers = {c.answer};
        transfer();
        ASSERT_FALSE(prompter.boxes.isEmpty()) << c.what;
        EXPECT_EQ(prompter.boxes.first().caption, "Possibly already in XLS") << c.what;
        EXPECT_EQ(prompter.boxes.first().text,
                  "Job DUP9 exists at Row 7.\r\nDo you wish to continue exporting it to the XLS?")
            << c.what;
        EXPECT_EQ(book.saves, c.written ? 1 : 0) << c.what;
        EXPECT_EQ(book.inserts, c.written ? 1 : 0) << c.what;
        EXPECT_EQ(captions().contains("Success"), c.written) << c.what;
        // The row edit advances from 5 to 6 only when the job was written.
        EXPECT_EQ(frm->edtXLSRow->text(), c.written ? "6" : "5") << c.what;
        frm.reset();
    }
}

TEST_F(XlsTransferWindow, NoRowForTheDateSaysNothingDoneAndSavesNothing)
{
    // A hundred days past every dated row, so no placement can be found.
    const qint64 a = addJob("NEW1", Target + 100);
    openJobs();
    select({a});
    fillWeek();
    setting("XLSPProwChecked", "0");
    setting("XLSsheet", "Orders");
    // The sheet name reappears in the NOTHING DONE message.
    book.sheetNames = {"Orders"};
    show();
    transfer();
    EXPECT_EQ(captions(), QStringList{"NOTHING DONE"});
    EXPECT_EQ(prompter.lastText(), "Could not find the appropriate row in the worksheet Orders.");
    EXPECT_EQ(book.saves, 0);
    EXPECT_EQ(book.writes, 0);
}

TEST_F(XlsTransferWindow, OpeningSheetNamesSavingAndProtectedCells)
{
    const qint64 a = addJob("A1");
    openJobs();
    select({a});
    setting("XLSPProw", "3");
    book.sheetNames = {"Sheet1", "Sheet2"};

    // Another letter case: that sheet, and the edit takes its own name.
    setting("XLSsheet", "sheet2");
    show();
    transfer();
    EXPECT_EQ(captions(), (QStringList{"Change", "Success"}));
    EXPECT_EQ(prompter.boxes.first().text,
              "Unable to find worksheet :\r\n  sheet2\r\ninstead, using worksheet:\r\n  Sheet2");
    EXPECT_EQ(frm->edtXLSworksheet->text(), "Sheet2");
    frm.reset();

    // A refused file.
    book.refuseOpen = true;
    setting("XLSsheet", "Sheet1");
    show();
    transfer();
    EXPECT_EQ(captions(), QStringList{"Problem"});
    EXPECT_EQ(prompter.lastText(), "Unable to open file:\r\n  " + schedule.folders.dataFolder()
                                       + "orders/orderlist 2011.xls\r\nand worksheet:\r\n  Sheet1");
    EXPECT_EQ(frm->edtXLSRow->text(), "4");  // the first transfer advanced it; this one did not
    frm.reset();

    // A save that fails.
    book.refuseOpen = false;
    // A failed save reports NOTHING DONE and leaves the row at 4.
    book.refuseSave = true;
    show();
    transfer();
    EXPECT_EQ(captions(), QStringList{"NOTHING DONE"});
    EXPECT_EQ(prompter.lastText(),
              "The worksheet Sheet1 could not be saved.\r\nPossibly you have it open with another application.");
    EXPECT_EQ(frm->edtXLSRow->text(), "4");
    frm.reset();

    // A protected cell is reported and the rest is written.
    book.refuseSave = false;
    book.cells.clear();
    // Row 4 is where the next job goes, so its U cell, which takes the job number, is the
    // protected one.
    book.cells[MemoryXlsSheet::At("U4")].isProtected = true;
    show();
    transfer();
    // Two boxes for the one cell, one each for its value and its alignment, as in the order-list
    // tests; the rest of the row is still written.
    EXPECT_EQ(captions(), (QStringList{"VALUE NOT SAVED", "VALUE NOT SAVED", "Success"}));
    EXPECT_EQ(prompter.boxes.first().text, "Could not save to cell: U4.\r\nPossibly the cell is protected.");
    EXPECT_EQ(book.show("A4"), "Customer A1");
    // The row advances although a cell was refused.
    EXPECT_EQ(frm->edtXLSRow->text(), "5");
}

TEST_F(XlsTransferWindow, FolderFileAndSelectionChecks)
{
    const qint64 a = addJob("A1");
    openJobs();
    select({a});

    // A missing file is reported as soon as the window shows, and again when a transfer is tried,
    // without opening anything.
    setting("XLSfile", "missing.xls");
    show();
    EXPECT_EQ(captions(), QStringList{"UNABLE TO LOCATE FILE"});
    transfer();
    EXPECT_EQ(captions(), QStringList{"UNABLE TO LOCATE FILE"});
    EXPECT_EQ(opened, 0);
    frm.reset();

    prompter.boxes.clear();
    // An unreachable folder is reported, and the window falls back to the data folder.
    setting("XLSdir", "//server/share/gone");
    show();
    EXPECT_EQ(captions(), QStringList{"UNABLE TO LOCATE FOLDER"});
    EXPECT_EQ(prompter.lastText(),
              "The folder //server/share/gone/ could not be found.\r\n\r\nPlease make sure that the computer on the "
              "network is on and available.\r\nPlease re-assign.");
    EXPECT_EQ(frm->XlsFolder, schedule.folders.dataFolder());
    frm.reset();

    prompter.boxes.clear();
    setting("XLSfile", "");
    setting("XLSdir", schedule.folders.dataFolder() + "orders");
    show();
    transfer();
    // With no file named, the transfer only points the user to the spreadsheet button.
    EXPECT_EQ(captions(), QStringList{"Click \"XLS Spreadsheet\" to find a spreadsheet"});
    EXPECT_EQ(opened, 0);
    // Closing keeps the location.
    frm->btnExit->click();
    QApplication::processEvents();
    EXPECT_FALSE(frm->isVisible());
    // On exit the folder is saved with a trailing slash.
    EXPECT_EQ(readSetting("XLSdir").toStdString(), (schedule.folders.dataFolder() + "orders/").toStdString());
}

namespace {
// Set only while a test captures warnings; otherwise the handler drops everything.
QStringList *g_warnings = nullptr;
void CaptureWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (g_warnings && type == QtWarningMsg)
        g_warnings->append(text);
}
} // namespace

// The program always has its workbook module; a window left without an
// opener cannot open the workbook, says so as for any such file, and the
// missing opener is logged as a programming error.
TEST_F(XlsTransferWindow, WithoutAWorkbookOpenerTheWorkbookCannotBeOpened)
{
    const qint64 a = addJob("A1");
    openJobs();
    select({a});
    TheXlsWorkbookOpener() = nullptr;
    setting("XLSsheet", "Sheet1");
    show();
    QStringList warnings;
    g_warnings = &warnings;
    // The previous handler is restored right after the transfer so later tests log as usual.
    const QtMessageHandler previous = qInstallMessageHandler(CaptureWarnings);
    transfer();
    qInstallMessageHandler(previous);
    g_warnings = nullptr;
    EXPECT_EQ(captions(), QStringList{"Problem"});
    EXPECT_EQ(prompter.lastText(), "Unable to open file:\r\n  " + schedule.folders.dataFolder()
                                       + "orders/orderlist 2011.xls\r\nand worksheet:\r\n  Sheet1");
    // The missing opener is logged exactly once for the transfer.
    EXPECT_EQ(warnings.filter("no workbook opener").size(), 1) << warnings.join('\n').toStdString();
    EXPECT_EQ(opened, 0);
}

TEST_F(XlsTransferWindow, ASecondTransferLooksForTheFirstJobAgain)
{
    const qint64 a = addJob("A1"), b = addJob("B2");
    openJobs();
    select({a, b});
    fillWeek();
    setting("XLSPProwChecked", "0");
    show();
    // Both jobs are inserted at rows 13 and 14, and the subtotal moves to row 15 to cover them.
    transfer();
    ASSERT_EQ(captions(), QStringList{"Success"});
    EXPECT_EQ(book.show("U13"), "A1");
    EXPECT_EQ(book.show("U14"), "B2");
    EXPECT_EQ(book.show("D15"), "=SUM(D5:D14)");

    // A1 now sits at row 13 in the sheet, so the second transfer asks about it; answering No
    // leaves that box as the only one and saves nothing more (saves stays 1).
    prompter.answers = {IDNO};
    transfer();
    EXPECT_EQ(captions(), QStringList{"Possibly already in XLS"});
    EXPECT_EQ(prompter.lastText(), "Job A1 exists at Row 13.\r\nDo you wish to continue exporting it to the XLS?");
    EXPECT_EQ(book.saves, 1);
}
