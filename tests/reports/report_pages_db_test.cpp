// The printed pages of the schedule reports on both stores, read back from
// the PDF: headings, job rows, the day, week, grand and warehouse totals, the
// hourly totals and the moves from truck to truck and warehouse to warehouse.
#include "reports/ReportPages.h"

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ReportColumns.h"
#include "reports/ReportOutput.h"
#include "reports/RunJobReport.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/reports/MultWhseReportSupport.h"
#include "tests/reports/ReportJobRows.h"
#include "tests/support/PdfTools.h"
#include "tests/reports/ReportScheduleSupport.h"
#include "tests/support/TestConnections.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

// Lets gtest print QString values in failure messages as quoted text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The test parameter: File runs each test on a file-backed schedule, Server on the server database
// that SetUp creates only for this value.
enum class Store { File, Server };

// The warehouse code handed to OpenReportSchedule; the title check expects it after the warehouse
// name.
const QString kCode = QStringLiteral("0101");

// Lines of a page's layout text that contain a text.
QStringList LinesWith(const QString &text, const QString &needle)
{
    // Splitting on newlines means a needle broken across two layout lines is not found; matching
    // lines keep page order and duplicates, so size() counts occurrences.
    QStringList out;
    for (const QString &line : text.split('\n'))
        if (line.contains(needle))
            out << line;
    return out;
}

int PageCount(const QString &file)
{
    // toInt gives 0 when the info has no usable "Pages" value, so callers guard with ASSERT_GE or
    // loop bounds rather than trusting a count.
    return pdf_tools::InfoValue(pdf_tools::Info(file), "Pages").toInt();
}

// The grand totals lines ("Totals: " but not the hourly line).
QStringList GrandLines(const QString &text)
{
    // The hourly line also holds "Totals: ", so it is dropped here and a normal report yields
    // exactly one grand line.
    QStringList out;
    for (const QString &line : LinesWith(text, "Totals: "))
        if (!line.contains("Hourly"))
            out << line;
    return out;
}

// Every token of a line (runs of non-blanks).
QStringList Tokens(const QString &line) { return line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts); }

// Each test runs once per Store. SetUp fixes the clock, globals and a default grid before any job
// is inserted. makeRun builds a fresh TReportRun from the current ctx on every call, so a test can
// change ctx, the grid or globals between two runs of the same data.
class ReportPagesTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        ProgramFolder = f.folders.programFolder();
        WeekKeyDay = 6;   // Friday
        // Half a day past the day serial gives noon on a fixed day, so the printed run date is
        // fixed, and the current-week report depends on which week this falls in.
        SetTestClock(Serial(12, 18) + 0.5);
        // Version and suffix are printed together on every page; the page loop expects them
        // joined.
        ProgramVersion = "3.1.14";
        BetaSuffix = " beta";
        // m_pg stays null for the File store, and OpenReportSchedule receives that null pointer.
        if (GetParam() == Store::Server) {
            m_pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*m_pg);
        }
        OpenReportSchedule(GetParam() == Store::Server, f, m_pg.get(), conn, ctx, kCode);
        CurrentWarehouseName = "Harbor";
        // The job query spans the same whole month as the range set by choices().
        ctx.jobQuery.DateFrom = Serial(12, 1);
        ctx.jobQuery.DateTo = Serial(12, 31);
        // Off by default; tests that need week rows switch it on before calling run.
        ctx.GroupByWeek = false;
        setGrid({"JobNumber", "Project Name", "Priority", "MenLine", "FabLine", "FabHours", "LineDone",
                 "FabEfficiency", "PostedHours"});
        // The opener is replaced by one that only returns true, so a finished run does not try to
        // open the produced PDF.
        TheReportFileOpener() = [](const QString &) { return true; };
    }
    void TearDown() override
    {
        // BetaSuffix is cleared here on its own, after ResetReportGlobals, so the next test starts
        // with no suffix.
        ResetReportGlobals();
        BetaSuffix.clear();
    }

    void setGrid(const QStringList &fields)
    {
        // The fixture owns the layout and ctx keeps only a raw pointer, so the layout must outlive
        // every run; a second call replaces both together.
        layout = MakeReportGridLayout(fields);
        ctx.gridLayout = layout.get();
    }

    std::unique_ptr<TReportRun> makeRun()
    {
        // The steps run in this order for every report: context and page events first, then the
        // printer check, which sees the fixed 8.5 x 11 page from the lambda instead of a real
        // printer, then the schedule open and the columns.
        auto r = std::make_unique<TReportRun>();
        r->setContext(ctx);
        r->setPageEvents(&pages);
        r->defaultPrinterPage = [] { return QSizeF(8.5, 11); };
        r->CheckDefaultPrinter();
        r->OpenSchedule();
        r->DefineColumns(1);
        return r;
    }
    ReportRunChoices choices(ReportKind kind, const QString &name = "report")
    {
        ReportRunChoices c;
        c.kind = kind;
        // PdfName has no extension; run() adds ".pdf" when it rebuilds the file path.
        c.PdfName = f.folders.root() + "out/" + name;
        c.RangeFrom = Serial(12, 1);
        c.RangeTo = Serial(12, 31);
        return c;
    }
    // Runs and gives the PDF's file.
    QString run(const ReportRunChoices &c, std::function<void(TReportRun &)> tune = {})
    {
        // tune runs after the run is built and before RunJobReport, so it can change globals such
        // as ReportRowGap for just this run.
        auto r = makeRun();
        if (tune)
            tune(*r);
        r->RunJobReport(c);
        // EXPECT rather than ASSERT, so the path is still returned and later checks show what the
        // PDF holds.
        EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::Done);
        // section('/', -1) keeps the text after the last slash, e.g. ".../out/range" gives
        // "range", so the file is root + "out/range.pdf".
        return f.folders.root() + "out/" + c.PdfName.section('/', -1) + ".pdf";
    }

    // Two weeks of shipped jobs: 12/7 (two jobs), 12/9, then 12/14 in the next week.
    void insertTwoWeeks()
    {
        // Estimated hours x crew for the totals: J1 2.5 x 3 = 7.5, J2 1.25 x 1 = 1.25, J3 0.5 x 2
        // = 1, J4 1.5 x 5 = 7.5. J1 alone has outlets and a hanger, which feed the weld and hanger
        // values.
        InsertJob(conn, "J1", {{"PlannedDlvDate", DateText(12, 7)}, {"ShippedDate", DateText(12, 8)},
                               {"Priority", 7}, {"MenLine", 3}, {"FabLine", 2.5}, {"FabHours", 4.25},
                               {"LineDone", 1}, {"LinePieces", 1234}, {"FabEfficiency", 0.875},
                               {"FabHanger", 1.0}, {"FabOutlets", 2.0}, {"MenOutlets", 2}});
        InsertJob(conn, "J2", {{"PlannedDlvDate", DateText(12, 7)}, {"ShippedDate", DateText(12, 9)},
                               {"Priority", 8}, {"MenLine", 1}, {"FabLine", 1.25}, {"FabHours", 1.0},
                               {"LineDone", 5}, {"LinePieces", 6}});
        InsertJob(conn, "J3", {{"PlannedDlvDate", DateText(12, 9)}, {"ShippedDate", DateText(12, 10)},
                               {"Priority", 9}, {"MenLine", 2}, {"FabLine", 0.5}, {"FabHours", 0.5},
                               {"LinePieces", 40}});
        // J4 is alone in the second week; its nipple hours 0.75 show only in the hourly fab value,
        // not in the grand totals.
        InsertJob(conn, "J4", {{"PlannedDlvDate", DateText(12, 14)}, {"ShippedDate", DateText(12, 15)},
                               {"Priority", 11}, {"MenLine", 5}, {"FabLine", 1.5}, {"FabHours", 2.0},
                               {"LinePieces", 2}, {"FabNipple", 0.75}});
    }

    WarehouseFixture f;
    std::unique_ptr<PgTestDatabase> m_pg;
    Connection conn;
    ReportContext ctx;
    std::unique_ptr<GridBandLayout> layout;
    TReportPages pages;
};

TEST_P(ReportPagesTest, TwoWeekRangeWithDayWeekGrandAndHourlyTotals)
{
    insertTwoWeeks();
    const QString file = run(choices(ReportKind::Range, "range"));
    const QString text = pdf_tools::LayoutText(file);

    // The title lines.
    EXPECT_TRUE(text.contains("Tarnboard")) << text.toStdString();
    EXPECT_TRUE(text.contains("Brennvik - Harbor 0101"));
    EXPECT_TRUE(text.contains("Shipped dates: 12/1/2026 to 12/31/2026"));
    EXPECT_TRUE(text.contains("12/18/2026"));
    // Date headings and a day total after each day; no week rows without
    // week grouping or week paging; one grand total.
    EXPECT_TRUE(text.contains("Monday 12/07"));
    EXPECT_TRUE(text.contains("Wednesday 12/09"));
    EXPECT_TRUE(text.contains("Monday 12/14"));
    // Three distinct planned days (J1 and J2 share one), so three day totals.
    EXPECT_EQ(LinesWith(text, "Day Totals").size(), 3);
    EXPECT_TRUE(LinesWith(text, "Totals for Week ending").isEmpty());
    const QStringList grand = GrandLines(text);
    // ASSERT because grand[0] is read below.
    ASSERT_EQ(grand.size(), 1) << text.toStdString();

    // Cells: a shipped job's pieces in its Done column, with ","; estimated
    // hours x crew; actual hours plain; efficiency in percent.
    const QStringList j1 = Tokens(LinesWith(text, "Project J1").value(0));
    EXPECT_TRUE(j1.contains("1,234")) << j1.join('|').toStdString();
    EXPECT_TRUE(j1.contains("7:30"));    // 2.5 h x 3 men
    EXPECT_TRUE(j1.contains("4:15"));    // actual hours as they stand
    EXPECT_TRUE(j1.contains("87.5%"));
    EXPECT_TRUE(j1.contains("12:30"));   // posted: 7:30 + 2 x 2 outlets + 1 hanger
    const QStringList j4 = Tokens(LinesWith(text, "Project J4").value(0));
    EXPECT_TRUE(j4.contains("7:30"));    // 1.5 h x 5 men

    // Grand totals: hours x crew summed, pieces summed; Priority and crew
    // totals blank (7+8+9+11 = 35, 3+1+2+5 = 11).
    const QStringList g = Tokens(grand[0]);
    EXPECT_TRUE(g.contains("17:15")) << grand[0].toStdString();   // 7.5 + 1.25 + 1 + 7.5
    EXPECT_TRUE(g.contains("1,282"));                              // 1234 + 6 + 40 + 2
    EXPECT_TRUE(g.contains("7:45"));                               // actual 4.25 + 1 + 0.5 + 2
    EXPECT_FALSE(g.contains("35"));
    EXPECT_FALSE(g.contains("11"));

    // The hourly line: fab = line + nipple (x crew), weld = outlets x crew,
    // hangers. No weld or hanger column is printed, so the values take the
    // fixed places, each with its label, rather than an unlabelled cell.
    const QStringList hourly = LinesWith(text, "Hourly Totals:");
    ASSERT_EQ(hourly.size(), 1) << text.toStdString();
    // Fab is 7.5 + 1.25 + 1 + 7.5 + 0.75 = 18:00; the total adds weld 4.0 (2 outlets x 2 men on
    // J1) and hangers 1.0, giving 23:00.
    const QString fab = HoursToHMM(7.5 + 1.25 + 1.0 + 7.5 + 0.75);
    const QString total = HoursToHMM(7.5 + 1.25 + 1.0 + 7.5 + 0.75 + 4.0 + 1.0);
    EXPECT_TRUE(hourly[0].contains("Fab: " + fab)) << hourly[0].toStdString();
    EXPECT_TRUE(hourly[0].contains("Weld: " + HoursToHMM(4.0))) << hourly[0].toStdString();
    EXPECT_TRUE(hourly[0].contains("HGRs: " + HoursToHMM(1.0))) << hourly[0].toStdString();
    EXPECT_TRUE(hourly[0].contains("Total: " + total)) << hourly[0].toStdString();
    // Fab plus hangers only: 18 + 1 = 19:00.
    EXPECT_TRUE(text.contains("Fab + HGRS: " + HoursToHMM(7.5 + 1.25 + 1.0 + 7.5 + 0.75 + 1.0)));

    // Page number on every page, the end on the last only.
    const int n = PageCount(file);
    ASSERT_GE(n, 1);
    for (int p = 1; p <= n; ++p) {
        const QString page = pdf_tools::PageText(file, p);
        EXPECT_TRUE(page.contains("Page " + QString::number(p))) << p;
        EXPECT_TRUE(page.contains("3.1.14 beta"));
        // Comparing the bool with p == n demands the end text on the last page and its absence
        // from every earlier one.
        EXPECT_EQ(page.contains("End of printout"), p == n) << p;
    }
    EXPECT_TRUE(pdf_tools::Fonts(file).contains("Liberation"));

    // Week grouping adds one week row per week.
    ctx.GroupByWeek = true;
    // A new name keeps the first PDF; the new run picks up the changed ctx because makeRun
    // rebuilds from it.
    const QString weeks = pdf_tools::LayoutText(run(choices(ReportKind::Range, "weeks")));
    // The first week holds J1 to J3 and the second only J4, so each week-ending row appears once.
    EXPECT_EQ(LinesWith(weeks, "Totals for Week ending: 12/11").size(), 1) << weeks.toStdString();
    EXPECT_EQ(LinesWith(weeks, "Totals for Week ending: 12/18").size(), 1);
    EXPECT_EQ(GrandLines(weeks).size(), 1);

    // Week paging: the second week on a page of its own.
    ctx.GroupByWeek = false;
    ReportRunChoices paged = choices(ReportKind::Range, "paged");
    paged.WeekPaged = true;
    const QString pagedFile = run(paged);
    EXPECT_EQ(PageCount(pagedFile), 2);
    EXPECT_TRUE(pdf_tools::PageText(pagedFile, 2).contains("Project J4"));
    EXPECT_FALSE(pdf_tools::PageText(pagedFile, 2).contains("Project J3"));
    // The first week's totals row is printed before the page break even though grouping is off.
    EXPECT_TRUE(pdf_tools::PageText(pagedFile, 1).contains("Totals for Week ending: 12/11"));
}

TEST_P(ReportPagesTest, NoFabWeldOrHangerColumnPutsTheHourlyValuesAtFixedPlaces)
{
    insertTwoWeeks();
    // The grid has no fab, weld or hanger column; the jobs are unchanged, so the values are the
    // same 18, 4, 1, 23 and 19 hours as in the first test.
    setGrid({"JobNumber", "Project Name", "LineDone"});
    const QString text = pdf_tools::LayoutText(run(choices(ReportKind::Range, "fixed")));
    EXPECT_TRUE(text.contains("Hourly")) << text.toStdString();
    EXPECT_TRUE(text.contains("Fab: " + HoursToHMM(18.0)));
    // The values move right to clear the line's label.
    EXPECT_TRUE(text.contains("Weld: 4:00"));
    EXPECT_TRUE(text.contains("HGRs: 1:00"));
    EXPECT_TRUE(text.contains("Total: " + HoursToHMM(23.0))) << text.toStdString();
    EXPECT_TRUE(text.contains("Fab + HGRS: " + HoursToHMM(19.0)));
}

TEST_P(ReportPagesTest, UnassignedJobsGetTheirHeadingAndTotalsAndNoWeekRow)
{
    ctx.GroupByWeek = true;
    // Neither job has a planned date, so both fall under the unassigned heading; the expected 2:30
    // is U1's 1.0 x 2 men plus U2's 0.5.
    InsertJob(conn, "U1", {{"MenLine", 2}, {"FabLine", 1.0}, {"LinePieces", 3}});
    InsertJob(conn, "U2", {{"FabLine", 0.5}});
    const QString file = run(choices(ReportKind::UnassignedJobs, "unassigned"));
    const QString text = pdf_tools::LayoutText(file);
    EXPECT_TRUE(text.contains("   Unassigned Fab date")) << text.toStdString();
    EXPECT_EQ(LinesWith(text, "Unassigned Totals").size(), 1);
    EXPECT_TRUE(Tokens(LinesWith(text, "Unassigned Totals").value(0)).contains("2:30"));
    EXPECT_TRUE(LinesWith(text, "Totals for Week ending").isEmpty());
    EXPECT_TRUE(GrandLines(text).isEmpty());
    EXPECT_TRUE(text.contains("End of printout"));

    // With this flag off the heading names the load date instead of the fab date.
    ctx.ShowFabNotLoad = false;
    EXPECT_TRUE(pdf_tools::LayoutText(run(choices(ReportKind::UnassignedJobs, "load"))).contains("Unassigned Load date"));
}

TEST_P(ReportPagesTest, GrandTotalsFollowAWeekTotalThatStartsANewPage)
{
    ctx.GroupByWeek = true;
    // Names run W00 to W11 through zero padding; the first two go in the first week and the other
    // ten in the second, all shipped the same day.
    for (int i = 0; i < 12; ++i)
        InsertJob(conn, QString("W%1").arg(i, 2, 10, QChar('0')),
                  {{"PlannedDlvDate", DateText(12, i < 2 ? 7 : 14)}, {"ShippedDate", DateText(12, 15)},
                   {"FabLine", 1.0}});
    // Row gaps until the last week's totals row no longer fits below the
    // last day's totals.
    bool found = false;
    // The gap grows by 0.005 from 0.30 up to 0.595 until a layout puts the second week's totals
    // row at the top of a final page that holds no job row (W11 absent); if no gap in that span
    // does, found stays false and the test fails.
    for (int step = 0; step < 60 && !found; ++step) {
        const double gap = 0.30 + step * 0.005;
        const QString name = QString("gap%1").arg(step);
        // Each step writes its own file, and tune sets the global row gap before the run.
        const QString file = run(choices(ReportKind::Range, name), [gap](TReportRun &) { ReportRowGap = gap; });
        const int n = PageCount(file);
        const QString last = pdf_tools::PageText(file, n);
        if (n < 2 || last.contains("W11") || !last.contains("Totals for Week ending: 12/18"))
            continue;
        found = true;
        EXPECT_EQ(GrandLines(last).size(), 1) << last.toStdString();
        EXPECT_TRUE(last.contains("Hourly Totals:"));
        EXPECT_TRUE(last.contains("End of printout"));
    }
    EXPECT_TRUE(found);
}

TEST_P(ReportPagesTest, DeliveryScheduleGoesTruckAfterTruck)
{
    InsertJob(conn, "D1", {{"PlannedDlvDate", DateText(12, 14)}, {"Truck", "T1"}});
    InsertJob(conn, "D2", {{"PlannedDlvDate", DateText(12, 15)}, {"Truck", "T1"}});
    InsertJob(conn, "D3", {{"PlannedDlvDate", DateText(12, 16)}, {"Truck", "T3"}});
    InsertJob(conn, "D4", {{"PlannedDlvDate", DateText(12, 16)}, {"Truck", "T9"}});
    // The current-week report depends on the fixed clock, so the three delivery days must fall in
    // that week.
    ReportRunChoices c = choices(ReportKind::CurrentWeek, "trucks");
    c.JobDelivery = true;
    // D4 is on T9, outside the list, and T2 has no jobs, so only T1 and T3 get headings.
    c.Truck = "T1,T2,T3";
    const QString text = pdf_tools::LayoutText(run(c));
    EXPECT_TRUE(text.contains("Deliveries")) << text.toStdString();
    // (The text reader closes up the two blanks after "Truck".)
    const QRegularExpression t1("Truck\\s+T1"), t2("Truck\\s+T2"), t3("Truck\\s+T3");
    EXPECT_TRUE(text.contains(t1)) << text.toStdString();
    EXPECT_FALSE(text.contains(t2));
    EXPECT_TRUE(text.contains(t3));
    EXPECT_FALSE(text.contains("Project D4"));
    // D2, the last T1 job, must come before the T3 heading, and that heading before D3.
    EXPECT_LT(text.indexOf("Project D2"), text.indexOf(t3));
    EXPECT_LT(text.indexOf(t3), text.indexOf("Project D3"));
    // The crew and posted-hours columns are left out of the schedule.
    EXPECT_FALSE(text.contains("MenLine"));
    EXPECT_FALSE(text.contains("PostedHours"));
    // Three planned days remain once D4 is filtered out, so three day totals.
    EXPECT_EQ(LinesWith(text, "Day Totals").size(), 3);
}

TEST_P(ReportPagesTest, BoardShowsSpecialInTheWeightColumnAndNoHourlyTotals)
{
    NoneWarehouseMode = true;
    setGrid({"JobNumber", "Project Name", "Weight", "FabLine"});
    InsertJob(conn, "B1", {{"PlannedDlvDate", DateText(12, 7)}, {"ShippedDate", DateText(12, 8)},
                           {"Special", "CRANE"}, {"Weight", 1200}, {"FabLine", 1.0},
                           {"Notes", "first line\r\n\r\n\r\nsecond line"}});
    InsertJob(conn, "B2", {{"PlannedDlvDate", DateText(12, 14)}, {"ShippedDate", DateText(12, 15)},
                           {"Weight", 300}, {"FabLine", 1.0}});
    pages.IncludeNotes = true;
    const QString file = run(choices(ReportKind::Range, "board"));
    const QString text = pdf_tools::LayoutText(file);
    // The special text precedes the weight with a colon, and the weight gets a thousands comma.
    EXPECT_TRUE(text.contains("CRANE:1,200")) << text.toStdString();
    EXPECT_TRUE(Tokens(LinesWith(text, "Project B2").value(0)).contains("300"));
    EXPECT_EQ(GrandLines(text).size(), 1);
    EXPECT_FALSE(text.contains("Hourly Totals"));
    EXPECT_TRUE(text.contains("* Note:"));
    // The blank lines of the note are gone: its two lines follow each other.
    const QStringList lines = text.split('\n');
    int first = -1, second = -1;
    // Both indexes keep the last matching line, so a note printed twice would be judged by its
    // last copy.
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains("first line"))
            first = i;
        if (lines[i].contains("second line"))
            second = i;
    }
    ASSERT_GE(first, 0);
    EXPECT_EQ(second, first + 1);
}

TEST_P(ReportPagesTest, AFieldTheJobsLackStopsTheRunAndTheScheduleComesBack)
{
    insertTwoWeeks();
    auto r = makeRun();
    AddReportColumn(r->columns, "NoSuchField", "Missing", 40, rtInteger);
    // The new column is the last one, so last() sets only its width.
    r->columns.ColumnWidth.last() = 0.5;
    r->RunJobReport(choices(ReportKind::Range, "missing"));
    EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::Stopped);
    // The read's own error, not a busy printer.
    EXPECT_EQ(f.prompter.lastCaption(), "Unable to report");
    // After the stop, the schedule header is open again and the connection points at the same
    // schedule file as ctx.
    ASSERT_TRUE(r->adsSchedHeader->isOpen());
    EXPECT_EQ(r->aconTarnwick.settings().filePath, ctx.scheduleSettings.filePath);
}

// The lambda names each instance File or Server in the test names.
INSTANTIATE_TEST_SUITE_P(Stores, ReportPagesTest, ::testing::Values(Store::File, Store::Server),
                         [](const auto &info) { return info.param == Store::File ? "File" : "Server"; });

// --- multiple warehouses -------------------------------------------------------------------------------

class ReportPagesWarehouses : public MultWhseReportTest {
protected:
    void makeBranches() override
    {
        // Four branches: 0101 and 0404 have nothing in the month (0404's only job lies in the
        // month before), 0202 has 90 jobs and 0303 sits on the server with two.
        const QString empty1 = f.makeFileBranch("0101", false);
        const QString full = f.makeFileBranch("0202", false);
        const QString empty4 = f.makeFileBranch("0404", false);
        Connection file;
        file.open(SqliteConnectionSettings(full));
        // One transaction around the 90 inserts on the file branch.
        file.execute("BEGIN");
        for (int i = 0; i < 90; ++i)
            InsertJob(file, QString("F%1").arg(i, 2, 10, QChar('0')),
                      {{"PlannedDlvDate", DateText(12, 2 + i % 20)}, {"LineCombinedPieces", 10}}, "0202");
        file.execute("COMMIT");
        Connection old;
        old.open(SqliteConnectionSettings(empty4));
        InsertJob(old, "OLD", {{"PlannedDlvDate", DateText(11, 2)}, {"LineCombinedPieces", 5}}, "0404");
        // 1500 + 7 = 1507, printed as "1,507" in the 0303 totals.
        InsertJob(server, "S1", {{"PlannedDlvDate", DateText(12, 4)}, {"LineCombinedPieces", 1500}}, "0303");
        InsertJob(server, "S2", {{"PlannedDlvDate", DateText(12, 5)}, {"LineCombinedPieces", 7}}, "0303");
        f.makeList({{.code = "0101", .folder = empty1},
                    {.code = "0202", .folder = full},
                    {.code = "0303", .sql = true, .server = pg.serverAddress(), .database = pg.databaseName(),
                     .user = pg.user()},
                    {.code = "0404", .folder = empty4}});
        // The list is opened only after makeList has written it.
        list = OpenSqlite(f.listPath());

        // A single JobNumber column; layout and job are members, so the pointer in ctx stays valid
        // for the whole test.
        job.name = "colJobNumber";
        job.field = "JobNumber";
        job.band = layout.addBand(GridBand{"Job"});
        layout.addColumn(job);
        ctx.gridLayout = &layout;
    }

    GridBandLayout layout;
    GridColumn job;
};

TEST_F(ReportPagesWarehouses, HeadingsContinuedTotalsAndEmptyBranches)
{
    const QString file = run(false, true, "multi");
    const QString text = pdf_tools::LayoutText(file);
    EXPECT_TRUE(text.contains("Brennvik - Multiple Warehouses")) << text.toStdString();
    EXPECT_FALSE(text.contains("0101"));   // the empty first branch: no heading, no totals
    EXPECT_FALSE(text.contains("0404"));   // an empty later one is skipped
    EXPECT_FALSE(text.contains("OLD"));
    EXPECT_TRUE(text.contains("Warehouse: 0202"));
    // 90 rows run past one page, so the 0202 heading repeats marked as continued.
    EXPECT_TRUE(text.contains("Warehouse: 0202 (Continued)")) << text.toStdString();
    const QStringList totals2 = LinesWith(text, "Totals for Warehouse: 0202");
    ASSERT_EQ(totals2.size(), 1);
    EXPECT_TRUE(Tokens(totals2[0]).contains("900"));
    const QStringList totals3 = LinesWith(text, "Totals for Warehouse: 0303");
    ASSERT_EQ(totals3.size(), 1);
    EXPECT_TRUE(Tokens(totals3[0]).contains("1,507"));
    // With several warehouses only per-warehouse totals are printed, and no grand line.
    EXPECT_TRUE(GrandLines(text).isEmpty());
    // A new page per warehouse: 0303 begins its own page.
    const int n = PageCount(file);
    bool ownPage = false;
    for (int p = 2; p <= n; ++p) {
        const QString page = pdf_tools::PageText(file, p);
        // contains("F8") also matches F80 to F89, so a page passes only if it has the 0303 heading
        // and none of those 0202 rows.
        ownPage = ownPage || (page.contains("Warehouse: 0303") && !page.contains("F8"));
    }
    EXPECT_TRUE(ownPage);
    EXPECT_TRUE(pdf_tools::PageText(file, n).contains("End of printout"));
    // No message box was shown during the run.
    EXPECT_TRUE(f.prompter.boxes.isEmpty());

    // Without the new pages the next branch follows on the same page.
    const QString together = run(false, false, "together");
    bool shared = false;
    for (int p = 1; p <= PageCount(together); ++p) {
        const QString page = pdf_tools::PageText(together, p);
        shared = shared || (page.contains("Totals for Warehouse: 0202") && page.contains("Warehouse: 0303"));
    }
    EXPECT_TRUE(shared);
}

TEST_F(ReportPagesWarehouses, TotalsOnlyPrintsOneLinePerBranch)
{
    // The first flag set gives one line per non-empty branch carrying its piece total, with no job
    // rows and no "Totals for" rows.
    const QString text = pdf_tools::LayoutText(run(true, false, "totals"));
    EXPECT_FALSE(text.contains("F01")) << text.toStdString();
    EXPECT_FALSE(text.contains("Totals for"));
    const QStringList w2 = LinesWith(text, "Warehouse: 0202");
    ASSERT_EQ(w2.size(), 1);
    EXPECT_TRUE(Tokens(w2[0]).contains("900"));
    const QStringList w3 = LinesWith(text, "Warehouse: 0303");
    ASSERT_EQ(w3.size(), 1);
    EXPECT_TRUE(Tokens(w3[0]).contains("1,507"));
    EXPECT_TRUE(LinesWith(text, "Warehouse: 0101").isEmpty());
    EXPECT_TRUE(text.contains("End of printout"));
}

} // namespace
