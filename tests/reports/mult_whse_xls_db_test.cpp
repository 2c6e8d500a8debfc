// The multiple-warehouse pieces workbook written from the Reports window as a
// user runs it, over a file branch and a server branch, and read back by an
// independent reader: titles, headings, job rows, totals, widths and frozen
// rows, normal and Totals Only; empty and unreadable branches; the output
// switches and "Open XLS".
#include "reports/ReportFrm.h"

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ModXLS.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPageEvents.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/platform/xls/XlsOracle.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Lets gtest print QString values in failure messages as quoted text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Date serials default to the year 2026, the year of the test clock and of every job.
double Serial(int m, int d, int y = 2026) { return EncodeDateSerial(y, m, d); }
// Store dates are written as text in this form, both into the jobs and into StoreSums' range
// query.
QString DateText(int m, int d) { return QDate(2026, m, d).toString("yyyy-MM-dd") + " 00:00:00.000"; }

void Click(QAbstractButton *b)
{
    ASSERT_NE(b, nullptr);
    // Clicks near the left edge at mid height, where a check box or radio button draws its
    // indicator. This way the widget's own click handling runs as it does for a user.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
}

// Page events that let a PDF run go through without drawing.
struct QuietEvents : ReportPageEvents {
    void ResetTotals(TReportRun &) override {}
    void PrintHeader(TReportRun &, ReportCanvas &) override {}
    void PrintFooter(TReportRun &, ReportCanvas &) override {}
    void RowPrint(TReportRun &, ReportCanvas &, bool &) override {}
    void RowAfter(TReportRun &, ReportCanvas &, bool &valid) override { valid = false; }
};

// A job row with the fields the report reads. Unset counts are zero and the outlet crew is 1. A
// null splitLevel is passed as is, and StoreSums counts a NULL level like one of 0 or more.
struct Job {
    QString id;
    QString planned;
    QString name;
    QString company = "Acme";
    int line = 0, welded = 0, outlets = 0, weight = 0;
    double fabLine = 0, fabWelded = 0, fabOutlets = 0;
    QString warehouse;
    QVariant splitLevel;
    int menOutlets = 1;
};

void InsertJob(Connection &c, const Job &j)
{
    // JobID and JobNumber both get the id, which is what the report shows in its job number
    // column.
    c.execute("INSERT INTO JobHeader (JobID, JobNumber, PlannedDlvDate, \"project name\", CompanyName, "
              "LineCombinedPieces, WeldedCombinedPieces, OutletsPieces, Weight, FabLineCombined, FabWeldedCombined, "
              "FabOutlets, Warehouse, SplitLevel, MenOutlets) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
              {j.id, j.id, j.planned, j.name, j.company, j.line, j.welded, j.outlets, j.weight, j.fabLine, j.fabWelded,
               j.fabOutlets, j.warehouse, j.splitLevel, j.menOutlets});
}

// The sums of a branch's jobs in the report's range, as the store adds them.
QList<int> StoreSums(Connection &c, const QString &code)
{
    QList<int> out;
    const auto rows = c.rows("SELECT SUM(LineCombinedPieces), SUM(WeldedCombinedPieces), SUM(OutletsPieces) "
                               "FROM JobHeader WHERE Warehouse=? AND (SplitLevel IS NULL OR SplitLevel>=0) "
                               "AND PlannedDlvDate>=? AND PlannedDlvDate<=?",
                               {code, DateText(12, 1), DateText(12, 31)});
    for (int i = 0; i < 3; ++i)
        out << rows.value(0).value(i).toInt();
    return out;
}

// Records, with every box, what the progress window shows at that moment.
struct ProgressPeek : RecordingPrompter {
    // The progress window is a global. Each message box records its four labels at that instant,
    // or "none" when no window is up, so a test can tell whether a box came before or after the
    // window closed.
    QStringList seen;   // "caption|status|status 2|status 3"
    int messageBox(const PromptRequest &r) override
    {
        seen << (frmUpdating ? QStringList{frmUpdating->lblCaption->text(), frmUpdating->lblStatus->text(),
                                           frmUpdating->lblStatus2->text(), frmUpdating->lblStatus3->text()}
                                   .join('|')
                             : QString("none"));
        // Hands the request on to the recording prompter, so the box itself is kept and answered
        // as usual.
        return RecordingPrompter::messageBox(r);
    }
};

using CellMap = QMap<QPair<int, int>, QJsonObject>;

// A missing cell reads as an empty object: text gives "", number 0, bold false and align 0. Tests
// that must tell an empty text cell from no cell check the type.
struct Sheet {
    QJsonObject raw;
    CellMap cells;
    QJsonObject at(int r, int c) const { return cells.value({r, c}); }
    QString text(int r, int c) const { return at(r, c)["value"].toString(); }
    double number(int r, int c) const { return at(r, c)["value"].toDouble(); }
    QString type(int r, int c) const { return at(r, c)["type"].toString(); }
    bool bold(int r, int c) const { return at(r, c)["bold"].toBool(); }
    int align(int r, int c) const { return at(r, c)["align"].toInt(); }
    QString format(int r, int c) const { return at(r, c)["format"].toString(); }
    // The rows holding any cell with a value.
    QList<int> rowsWithValues() const
    {
        // Blank cells carry only formatting and are skipped. Text cells holding "" do count, so a
        // row of empty heading texts counts as a row with values.
        QList<int> out;
        for (auto it = cells.begin(); it != cells.end(); ++it)
            if (it.value()["type"].toString() != "blank" && !out.contains(it.key().first))
                out << it.key().first;
        std::sort(out.begin(), out.end());
        return out;
    }
};

Sheet ReadBook(const QString &file)
{
    Sheet s;
    const QString out = runOracle(debianPython(), {oracleScript("xlrd_dump.py"), file});
    const QJsonArray sheets = QJsonDocument::fromJson(out.toUtf8()).object()["sheets"].toArray();
    // The reader must find exactly one sheet. With none, the result stays empty and every lookup
    // reads as missing.
    EXPECT_EQ(sheets.size(), 1);
    if (sheets.isEmpty())
        return s;
    s.raw = sheets[0].toObject();
    for (const auto &v : s.raw["cells"].toArray()) {
        const QJsonObject c = v.toObject();
        s.cells.insert({c["row"].toInt(), c["col"].toInt()}, c);
    }
    return s;
}

class MultWhseXlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramFolder = f.folders.programFolder();
        QDir().mkpath(ProgramFolder);
        // The clock is fixed at noon on 12/18/2026, which becomes the date in the title row.
        SetTestClock(Serial(12, 18) + 0.5);
        // The report window reads this one-column layout: the job number, in a band named Job.
        GridColumn job;
        job.name = "colJobNumber";
        job.field = "JobNumber";
        job.band = layout.addBand(GridBand{"Job"});
        layout.addColumn(job);
        // "Open XLS" then records the path instead of launching anything, and reports success.
        TheReportFileOpener() = [this](const QString &path) {
            opened << path;
            return true;
        };
    }
    void TearDown() override
    {
        // These globals outlive the fixture, so each is put back: an opener that does nothing, the
        // real clock, a file schedule and no current warehouse.
        TheReportFileOpener() = [](const QString &) { return true; };
        ClearTestClock();
        IsSqlServer = false;
        CurrentWarehouse.clear();
    }

    // The server schedule is the open one; branch 0101 is a file, 0202 on
    // the server.
    bool makeStores()
    {
        // Without a configured server nothing is built, and the caller's ASSERT stops the test.
        if (!PgTestDatabase::serverConfigured())
            return false;
        server.open(PgConnectionSettings(pg));
        CreateServerSchedule(server);
        // The open schedule is the server one, and its warehouse is 0202, matching the filters set
        // in open.
        IsSqlServer = true;
        CurrentWarehouse = "0202";
        filePath = f.makeFileBranch("0101", false);
        file = OpenSqlite(filePath);
        // F1 and F2 fall in the December range. F3 is a split piece with level -1 and F4 is
        // planned in November, so neither reaches the report or StoreSums.
        InsertJob(*file, {.id = "F1", .planned = DateText(12, 2), .name = "Alpha", .line = 10, .outlets = 3,
                          .weight = 1500, .fabLine = 1.5, .fabWelded = 0.5, .fabOutlets = 0.5, .warehouse = "0101",
                          .menOutlets = 3});
        InsertJob(*file, {.id = "F2", .planned = DateText(12, 5), .name = "Beta", .company = "Bravo", .welded = 4,
                          .weight = 200, .warehouse = "0101"});
        InsertJob(*file, {.id = "F3", .planned = DateText(12, 6), .name = "Split", .line = 99, .warehouse = "0101",
                          .splitLevel = -1});
        InsertJob(*file, {.id = "F4", .planned = DateText(11, 6), .name = "Old", .line = 50, .warehouse = "0101"});
        InsertJob(server, {.id = "S1", .planned = DateText(12, 4), .name = "Gamma", .line = 7, .welded = 2,
                           .outlets = 1, .weight = 333, .fabLine = 1, .warehouse = "0202"});
        // S2 sits on the same server but in warehouse 0909, outside the 0202 filter.
        InsertJob(server, {.id = "S2", .planned = DateText(12, 4), .name = "Other", .line = 5, .warehouse = "0909"});
        return true;
    }
    BranchRow serverBranch(const QString &code) const
    {
        return {.code = code, .sql = true, .server = pg.serverAddress(), .database = pg.databaseName(),
                .user = pg.user()};
    }
    void makeList(const QList<BranchRow> &rows)
    {
        f.makeList(rows);
        list = OpenSqlite(f.listPath());
        // Every row of the list gets ReportMultWhse=1, marking each branch for this report.
        list->execute("UPDATE Branches SET ReportMultWhse=1");
    }

    std::unique_ptr<TfrmReport> open(bool quietPages = true)
    {
        // The context uses the same December 1 to 31 range as StoreSums, so the report and the
        // stores' own sums cover the same jobs.
        ctx.scheduleSettings = PgConnectionSettings(pg);
        ctx.scheduleOpen = true;
        ctx.branchList = list.get();
        ctx.warehouseWhere = {" WHERE Warehouse=?", {"0202"}};
        ctx.jobQuery.server = true;
        ctx.jobQuery.columns = "*";
        ctx.jobQuery.warehouseFilter = {" AND Warehouse=?", {"0202"}};
        ctx.jobQuery.DateFrom = Serial(12, 1);
        ctx.jobQuery.DateTo = Serial(12, 31);
        ctx.gridLayout = &layout;
        auto w = std::make_unique<TfrmReport>(nullptr);
        w->setReportContext(ctx);
        // With quietPages false, the window's real page events draw the PDF.
        if (quietPages)
            w->setPageEvents(&events);
        // A fixed letter-size page is set before CheckDefaultPrinter, so the run does not depend
        // on the machine's printers.
        w->reportRun().defaultPrinterPage = [] { return QSizeF(8.5, 11); };
        w->CheckDefaultPrinter();
        w->show();
        // Lets the shown window handle its pending events before the test clicks.
        QCoreApplication::processEvents();
        return w;
    }
    // Chooses the report and its outputs as a user clicks them.
    void choose(TfrmReport &w, bool pdf, bool xls, bool totalsOnly, const QString &name)
    {
        // Each box is clicked only if its state differs, so it ends in the wanted state whatever
        // the window started with.
        Click(w.rdoMultWhse);
        if (w.chkMultWhsePDF->isChecked() != pdf)
            Click(w.chkMultWhsePDF);
        if (w.chkMultWhseXLS->isChecked() != xls)
            Click(w.chkMultWhseXLS);
        if (w.chkMultWhseTotalsOnly->isChecked() != totalsOnly)
            Click(w.chkMultWhseTotalsOnly);
        // The name is typed after the clicks, since the switches rewrite its ending.
        w.edtPDFname->setText(f.folders.root() + name);
    }
    void close(TfrmReport &w)
    {
        // Closes the window with mrOk and lets the close finish before the next step.
        w.done(mrOk);
        QCoreApplication::processEvents();
    }
    QStringList boxTexts(const QString &caption) const
    {
        QStringList out;
        // Gathers, in the order shown, the texts of every recorded box with this caption.
        for (const PromptRequest &r : f.prompter.boxes)
            if (r.caption == caption)
                out << r.text;
        return out;
    }

    WarehouseFixture f;
    PgTestDatabase pg;
    Connection server;
    QString filePath;
    std::unique_ptr<Connection> file, list;
    ReportContext ctx;
    QuietEvents events;
    QStringList opened;
    GridBandLayout layout;
};

TEST_F(MultWhseXlsTest, TwoBranchesAsTheReaderFindsThem)
{
    TARNWICK_REQUIRE_PG(pg);
    ASSERT_TRUE(makeStores());
    makeList({{.code = "0101", .folder = filePath}, serverBranch("0202")});
    // The real pages draw the PDF of the same run first.
    auto w = open(false);
    choose(*w, true, true, false, "pieces.pdf");
    // In a button text "&&" stands for a single literal ampersand.
    EXPECT_EQ(w->btnPDF->text(), "PDF && XLS");
    // "Open XLS" stays hidden until a workbook has been made.
    EXPECT_TRUE(w->btnOpenXLS->isHidden());
    {
        ProgressPeek peek;
        Click(w->btnPDF);
        ASSERT_EQ(peek.boxes.size(), 1);
        EXPECT_EQ(peek.boxes[0].caption, "Success");
        // The only box came while the progress window showed "Saving spreadsheet" and "Done", and
        // the window is gone afterwards.
        EXPECT_EQ(peek.seen, QStringList{"XLS Pieces|Saving spreadsheet|Done|"});
        EXPECT_EQ(frmUpdating, nullptr);
        // The peek's boxes are copied into the fixture's prompter so boxTexts can read them.
        // SetPrompter below makes that prompter the current one again.
        f.prompter.boxes = peek.boxes;
    }
    SetPrompter(&f.prompter);

    const QString book = f.folders.root() + "pieces.xls";
    ASSERT_TRUE(QFileInfo::exists(book));
    // The workbook takes the PDF name with the .xls ending.
    EXPECT_EQ(boxTexts("Success"), QStringList{"File created: \n" + book});
    EXPECT_TRUE(boxTexts("XLS INCOMPLETE").isEmpty());
    EXPECT_FALSE(w->btnOpenXLS->isHidden());
    // The export leaves no workbook module behind.
    EXPECT_EQ(XLSmod, nullptr);

    const Sheet s = ReadBook(book);
    // Title row.
    EXPECT_EQ(s.text(0, 0), "Tarnboard");
    EXPECT_TRUE(s.bold(0, 0));
    // The title row holds program name, report name, fab date range and the clock's date in
    // columns 0, 2, 4 and 7. The date is centred (align 2).
    EXPECT_EQ(s.text(0, 2), "Multiple Warehouses");
    EXPECT_EQ(s.text(0, 4), "Fab dates: 12/1/2026 to 12/31/2026");
    EXPECT_EQ(s.text(0, 7), "12/18/2026");
    EXPECT_EQ(s.align(0, 7), 2);
    for (int c : {0, 2, 4, 7})
        EXPECT_TRUE(s.bold(0, c)) << c;
    // Headings in spreadsheet rows 2-4.
    const QStringList heads[] = {
        {"", "", "", "", "", "Branchline", "Weld / Non", "Weld", "", "", "Ratio"},
        {"", "Fab", "", "", "", "/ Nipple", "Weld Main", "Outlets", "", "", "Weight"},
        {"Warehouse", "Date", "Job #", "Project name", "Company Name", "Pieces", "Pieces", "/Holes", "Weight",
         "Minutes", "/ Minutes"}};
    const int headAlign[3][11] = {{2, 2, 1, 1, 1, 3, 3, 3, 0, 0, 3},
                                  {2, 1, 1, 1, 1, 3, 3, 3, 0, 0, 3},
                                  {2, 2, 1, 1, 1, 3, 3, 3, 3, 3, 3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 11; ++c) {
            SCOPED_TRACE(QString("heading %1,%2").arg(r + 1).arg(c).toStdString());
            EXPECT_EQ(s.text(r + 1, c), heads[r][c]);
            // A heading cell is bold exactly when it has text.
            EXPECT_EQ(s.bold(r + 1, c), !heads[r][c].isEmpty());
            EXPECT_EQ(s.align(r + 1, c), headAlign[r][c]);
        }
    EXPECT_EQ(s.type(1, 8), "text");   // the empty heading texts are text cells
    // Splitting after four rows keeps the title and the three heading rows on screen.
    EXPECT_TRUE(s.raw["frozen"].toBool());
    EXPECT_EQ(s.raw["horz_split_pos"].toInt(), 4);

    // The job rows: listed hours 2.5 (not times the crew) and weight 1500
    // give 150.0 minutes and the ratio 10; no hours leave both empty.
    EXPECT_EQ(s.text(4, 0), "0101");
    // The planned date is a real date cell with the m/d/yyyy format, not text.
    EXPECT_EQ(s.type(4, 1), "date");
    EXPECT_EQ(s.number(4, 1), Serial(12, 2));
    EXPECT_EQ(s.format(4, 1), "m/d/yyyy");
    EXPECT_EQ(s.text(4, 2), "F1");
    EXPECT_EQ(s.text(4, 3), "Alpha");
    EXPECT_EQ(s.text(4, 4), "Acme");
    EXPECT_EQ(s.number(4, 5), 10);
    // A zero count is written as an empty text cell, not as 0.
    EXPECT_EQ(s.type(4, 6), "text");   // zero pieces: an empty text cell
    EXPECT_EQ(s.text(4, 6), "");
    EXPECT_EQ(s.number(4, 7), 3);
    EXPECT_EQ(s.number(4, 8), 1500);
    EXPECT_EQ(s.type(4, 9), "text");
    // Minutes are written as text with one decimal, while the ratio is a number.
    EXPECT_EQ(s.text(4, 9), "150.0");
    EXPECT_EQ(s.type(4, 10), "number");
    EXPECT_EQ(s.number(4, 10), 10);
    const int rowAlign[11] = {2, 2, 1, 1, 1, 3, 3, 3, 3, 3, 3};
    for (int c = 0; c < 11; ++c) {
        EXPECT_EQ(s.align(4, c), rowAlign[c]) << c;
        EXPECT_FALSE(s.bold(4, c)) << c;
    }
    // The counts, the weight and the ratio share the ###0 format.
    for (int c : {5, 6, 7, 8, 10})
        EXPECT_EQ(s.format(4, c), "###0") << c;
    EXPECT_EQ(s.text(5, 2), "F2");
    EXPECT_EQ(s.text(5, 4), "Bravo");
    EXPECT_EQ(s.type(5, 5), "text");
    EXPECT_EQ(s.number(5, 6), 4);
    EXPECT_EQ(s.type(5, 9), "text");
    EXPECT_EQ(s.text(5, 9), "");
    // F2 has no fab hours, so its minutes and ratio are empty text.
    EXPECT_EQ(s.text(5, 10), "");

    // The totals rows equal the stores' own sums; one empty row between
    // the warehouses.
    const QList<int> fileSums = StoreSums(*file, "0101");
    const QList<int> serverSums = StoreSums(server, "0202");
    EXPECT_EQ(fileSums, (QList<int>{10, 4, 3}));
    // Row 6 closes 0101 after its two jobs and row 7 stays empty. Row 9 closes 0202 after S1 in
    // row 8.
    for (const auto &[row, code, sums] : {std::tuple{6, QString("0101"), fileSums}, std::tuple{9, QString("0202"), serverSums}}) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_EQ(s.text(row, 0), code);
        EXPECT_EQ(s.text(row, 1), "TOTALS:");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.number(row, 5 + i), sums[i]) << i;
            EXPECT_TRUE(s.bold(row, 5 + i));
            EXPECT_EQ(s.align(row, 5 + i), 3);
        }
        EXPECT_TRUE(s.bold(row, 0));
        EXPECT_TRUE(s.bold(row, 1));
        EXPECT_EQ(s.align(row, 0), 2);
    }
    EXPECT_EQ(s.text(8, 2), "S1");
    EXPECT_EQ(s.text(8, 9), "60.0");
    EXPECT_EQ(s.number(8, 10), 6);   // 333 / 60 to the nearest whole number
    // Row 7 is the only gap: the empty row between the two warehouses.
    EXPECT_EQ(s.rowsWithValues(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 8, 9}));

    const QJsonObject widths = s.raw["widths"].toObject();
    // Widths are given in characters, and the reader reports 1/256 of a character, hence the
    // factor 256.
    const int expected[] = {11, 10, 16, 40, 40, 12, 12, 12, 8, 8, 9};
    EXPECT_EQ(widths.size(), 11);
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(widths[QString::number(c)].toInt(), expected[c] * 256) << c;

    // "Open XLS" hands the workbook to the opener.
    opened.clear();
    Click(w->btnOpenXLS);
    EXPECT_EQ(opened, QStringList{book});
    close(*w);
}

TEST_F(MultWhseXlsTest, TotalsOnlyHoldsTheTitlesHeadingsAndOneRowPerWarehouse)
{
    TARNWICK_REQUIRE_PG(pg);
    ASSERT_TRUE(makeStores());
    makeList({{.code = "0101", .folder = filePath}, serverBranch("0202")});
    auto w = open();
    choose(*w, false, true, true, "totals.pdf");
    // With only XLS checked, the button reads Create XLS.
    EXPECT_EQ(w->btnPDF->text(), "Create XLS");
    EXPECT_EQ(w->edtPDFname->text(), f.folders.root() + "totals.pdf");   // typed after the clicks
    Click(w->btnPDF);
    const QString book = f.folders.root() + "totals.xls";
    ASSERT_TRUE(QFileInfo::exists(book));
    // No PDF is written while its box is unchecked, even though the name ends in .pdf.
    EXPECT_FALSE(QFileInfo::exists(f.folders.root() + "totals.pdf"));

    const Sheet s = ReadBook(book);
    // Totals Only layout: title row, fab dates on a row of their own, three heading rows, then one
    // totals row per warehouse, which is rows 0 to 6.
    EXPECT_EQ(s.rowsWithValues(), (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    // The frozen split moves to 5 because the fab dates take row 1.
    EXPECT_EQ(s.raw["horz_split_pos"].toInt(), 5);
    EXPECT_EQ(s.text(0, 0), "Tarnboard");
    EXPECT_EQ(s.text(0, 2), "Multiple Warehouses");
    // Without the job columns, the clock's date moves to column 4.
    EXPECT_EQ(s.text(0, 4), "12/18/2026");
    EXPECT_EQ(s.align(0, 4), 2);
    EXPECT_EQ(s.text(1, 0), "Fab dates: 12/1/2026 to 12/31/2026");
    EXPECT_TRUE(s.bold(1, 0));
    const QStringList heads[] = {{"", "", "Branchline", "Weld / Non", "Weld", "", "", "Ratio"},
                                 {"", "", "/ Nipple", "Weld Main", "Outlets", "", "", "Weight"},
                                 {"Warehouse", "", "Pieces", "Pieces", "/Holes", "Weight", "Minutes", "/ Minutes"}};
    // Column 1 carries only "TOTALS:" in the data rows, so its headings are empty.
    const int headAlign[3][8] = {{2, 2, 3, 3, 3, 0, 0, 3}, {2, 1, 3, 3, 3, 0, 0, 3}, {2, 2, 3, 3, 3, 3, 3, 3}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 8; ++c) {
            SCOPED_TRACE(QString("heading %1,%2").arg(r + 2).arg(c).toStdString());
            EXPECT_EQ(s.text(r + 2, c), heads[r][c]);
            EXPECT_EQ(s.align(r + 2, c), headAlign[r][c]);
        }
    // Only eight columns are written, 0 to 7.
    EXPECT_FALSE(s.cells.contains({3, 8}));   // nothing past the ratio column
    const QList<int> fileSums = StoreSums(*file, "0101");
    const QList<int> serverSums = StoreSums(server, "0202");
    for (const auto &[row, code, sums] : {std::tuple{5, QString("0101"), fileSums}, std::tuple{6, QString("0202"), serverSums}}) {
        SCOPED_TRACE(code.toStdString());
        EXPECT_EQ(s.text(row, 0), code);
        EXPECT_EQ(s.text(row, 1), "TOTALS:");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s.number(row, 2 + i), sums[i]) << i;
    }
    const QJsonObject widths = s.raw["widths"].toObject();
    // These are the full sheet's widths for its columns 0, 1 and 5 to 10, the ones this layout
    // keeps.
    const int expected[] = {11, 10, 12, 12, 12, 8, 8, 9};
    EXPECT_EQ(widths.size(), 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(widths[QString::number(c)].toInt(), expected[c] * 256) << c;
    close(*w);
}

TEST_F(MultWhseXlsTest, EmptyBranchesAndOneThatCannotBeOpened)
{
    TARNWICK_REQUIRE_PG(pg);
    ASSERT_TRUE(makeStores());
    const QString empty1 = f.makeFileBranch("0505", false);
    const QString empty2 = f.makeFileBranch("0606", false);
    // The first warehouse is written without jobs; a later one without
    // jobs is left out.
    makeList({{.code = "0505", .folder = empty1}, {.code = "0101", .folder = filePath},
              {.code = "0606", .folder = empty2}, serverBranch("0202")});
    auto w = open();
    choose(*w, false, true, false, "empty.pdf");
    Click(w->btnPDF);
    const QString book = f.folders.root() + "empty.xls";
    ASSERT_TRUE(QFileInfo::exists(book));
    Sheet s = ReadBook(book);
    // 0505 has no jobs, so its totals row comes right after the headings, at row 4, with empty
    // text for the three counts.
    EXPECT_EQ(s.text(4, 0), "0505");
    EXPECT_EQ(s.text(4, 1), "TOTALS:");
    for (int c : {5, 6, 7}) {
        EXPECT_EQ(s.type(4, c), "text");
        EXPECT_EQ(s.text(4, c), "");
    }
    // Row 5 is the gap. 0101's jobs take rows 6 and 7, and its totals take row 8.
    EXPECT_EQ(s.text(6, 2), "F1");
    EXPECT_EQ(s.text(8, 1), "TOTALS:");
    EXPECT_EQ(s.text(8, 0), "0101");
    // After the gap at row 9 comes 0202, since 0606 gave no rows.
    EXPECT_EQ(s.text(10, 0), "0202");   // 0606 left out
    EXPECT_EQ(s.text(10, 2), "S1");
    EXPECT_EQ(s.text(11, 0), "0202");
    EXPECT_EQ(s.text(11, 1), "TOTALS:");
    EXPECT_EQ(s.rowsWithValues().last(), 11);
    close(*w);

    // A branch whose schedule is gone: the whole workbook is incomplete and
    // no file is left, while the PDF of the same run goes on without it.
    f.prompter.boxes.clear();
    // Removing 0606's schedule file makes that branch unreadable.
    QFile::remove(empty2);
    w = open(false);
    choose(*w, true, true, false, "broken.pdf");
    opened.clear();
    {
        ProgressPeek peek;
        Click(w->btnPDF);
        ASSERT_FALSE(peek.boxes.isEmpty());
        EXPECT_EQ(peek.boxes.last().caption, "XLS INCOMPLETE");
        // The last box came while the progress window showed "Closing spreadsheet".
        EXPECT_EQ(peek.seen.last(), "XLS Pieces|Closing spreadsheet||");
        f.prompter.boxes = peek.boxes;
    }
    SetPrompter(&f.prompter);
    // The message appears twice in this run, which makes both outputs.
    EXPECT_EQ(boxTexts("Unable to report"),
              (QStringList{"Unable to open data for Warehouse 0606", "Unable to open data for Warehouse 0606"}));
    EXPECT_EQ(boxTexts("XLS INCOMPLETE"), QStringList{"There was a problem setting data into the spreadsheet."});
    EXPECT_TRUE(boxTexts("Success").isEmpty());
    // The workbook is dropped entirely while the PDF is still written.
    EXPECT_FALSE(QFileInfo::exists(f.folders.root() + "broken.xls"));
    EXPECT_TRUE(QFileInfo::exists(f.folders.root() + "broken.pdf"));
    EXPECT_TRUE(w->btnOpenXLS->isHidden());
    EXPECT_EQ(XLSmod, nullptr);
    close(*w);
}

TEST_F(MultWhseXlsTest, AWorkbookThatCannotBeReplacedIsLeftAlone)
{
    TARNWICK_REQUIRE_PG(pg);
    ASSERT_TRUE(makeStores());
    makeList({{.code = "0101", .folder = filePath}});
    const QString stuck = f.folders.root() + "stuck.xls";
    // A folder with a file in it sits where the workbook should go, so it cannot be replaced.
    f.folders.writeFile("stuck.xls/inside", "x");
    auto w = open();
    choose(*w, false, true, false, "stuck.pdf");
    Click(w->btnPDF);
    // The only report is the "Can not create file" box. Neither a success nor an incomplete box
    // follows, and the progress window and the module are gone.
    EXPECT_EQ(boxTexts("Can not create file"), QStringList{stuck + " currently open by another application!"});
    EXPECT_TRUE(boxTexts("Success").isEmpty());
    EXPECT_TRUE(boxTexts("XLS INCOMPLETE").isEmpty());
    EXPECT_TRUE(QFileInfo(stuck).isDir());
    EXPECT_TRUE(w->btnOpenXLS->isHidden());
    EXPECT_EQ(XLSmod, nullptr);
    EXPECT_EQ(frmUpdating, nullptr);
    close(*w);
}

TEST_F(MultWhseXlsTest, ACellThatCannotBeWrittenSpoilsTheWorkbook)
{
    TARNWICK_REQUIRE_PG(pg);
    ASSERT_TRUE(makeStores());
    // A project name longer than a cell holds.
    InsertJob(*file, {.id = "F9", .planned = DateText(12, 3), .name = QString(40000, QLatin1Char('n')), .line = 1,
                      .warehouse = "0101"});
    makeList({{.code = "0101", .folder = filePath}, serverBranch("0202")});
    auto w = open();
    choose(*w, false, true, false, "toolong.pdf");
    {
        ProgressPeek peek;
        Click(w->btnPDF);
        // One box, once the export has closed the workbook.
        ASSERT_EQ(peek.boxes.size(), 1);
        EXPECT_EQ(peek.boxes[0].caption, "XLS INCOMPLETE");
        EXPECT_EQ(peek.boxes[0].text, "There was a problem setting data into the spreadsheet.");
        // The box appeared with "Closing spreadsheet" on show, so the workbook was being closed
        // when it came.
        EXPECT_EQ(peek.seen, QStringList{"XLS Pieces|Closing spreadsheet||"});
    }
    SetPrompter(&f.prompter);
    // No partial workbook is left behind.
    EXPECT_FALSE(QFileInfo::exists(f.folders.root() + "toolong.xls"));
    EXPECT_TRUE(w->btnOpenXLS->isHidden());
    EXPECT_EQ(frmUpdating, nullptr);
    close(*w);
}

TEST_F(MultWhseXlsTest, OutputSwitches)
{
    TARNWICK_REQUIRE_PG(pg);
    ASSERT_TRUE(makeStores());
    makeList({{.code = "0101", .folder = filePath}});
    const struct {
        bool pdf, xls;
        const char *caption;
        bool enabled;
        const char *ending;
    } cases[] = {
        {true, false, "Create PDF", true, ".pdf"},
        {false, true, "Create XLS", true, ".xls"},
        {true, true, "PDF && XLS", true, ".pdf"},
        {false, false, "No File", false, ".pdf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pdf ? "pdf " : "") + (c.xls ? "xls" : ""));
        auto w = open();
        // The boxes are set, then one is clicked, as a user does.
        w->chkMultWhsePDF->setChecked(c.pdf);
        w->chkMultWhseXLS->setChecked(!c.xls);
        Click(w->rdoMultWhse);
        // "report.v2.pdf" comes back as "report.pdf" or "report.xls": the name is cut at its first
        // dot and given the ending of the chosen outputs.
        w->edtPDFname->setText(f.folders.root() + "out/report.v2.pdf");
        Click(w->chkMultWhseXLS);
        EXPECT_EQ(w->chkMultWhseXLS->isChecked(), c.xls);
        EXPECT_EQ(w->btnPDF->text(), c.caption);
        // With neither output chosen, the button reads No File and is disabled.
        EXPECT_EQ(w->btnPDF->isEnabled(), c.enabled);
        EXPECT_EQ(w->edtPDFname->text(), f.folders.root() + "out/report" + c.ending);

        // Another report: its boxes are disabled; the switches give the
        // PDF button and name back.
        Click(w->rdoDisplayed);
        EXPECT_FALSE(w->chkMultWhseXLS->isEnabled());
        // The switch handler is called directly, since the disabled boxes cannot be clicked.
        w->chkMultWhsePDFXLSClick();
        EXPECT_EQ(w->btnPDF->text(), "Create PDF");
        EXPECT_TRUE(w->btnPDF->isEnabled());
        EXPECT_EQ(w->edtPDFname->text(), f.folders.root() + "out/report.pdf");
        close(*w);
    }
}

} // namespace
