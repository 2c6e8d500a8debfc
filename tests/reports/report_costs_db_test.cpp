// The costs of a tally by period on both stores: which jobs are costed at the
// burden rates, the rates read from a material database the tests write, the
// cost totals under the hourly totals and the efficiency page, read back from
// the PDF.
#include "reports/ReportCosts.h"

#include "common/DateTexts.h"
#include "common/NumberFormats.h"
#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ReportColumns.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPages.h"
#include "reports/RunJobReport.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/reports/ReportScheduleSupport.h"
#include "tests/support/DamagedJet.h"
#include "tests/support/PdfTools.h"
#include "tests/support/TestConnections.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

// Lets gtest print a QString as quoted text in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Each test of the suite runs once per store: a local file schedule and a server schedule.
enum class Store { File, Server };

// Every inserted job carries this warehouse code, and the rate rows of the tests are written under
// it.
const QString kCode = QStringLiteral("0101");

// Date text in the form the schedule's date columns hold: midnight of the given month and day.
QString DateText(int m, int d) { return QDate(2026, m, d).toString("yyyy-MM-dd") + " 00:00:00.000"; }
// The same day as a date serial, the form that the report period and the job query bounds take.
double Serial(int m, int d) { return EncodeDateSerial(2026, m, d); }

using JobFields = QList<std::pair<QString, QVariant>>;

// Inserts one JobHeader row from name-value pairs. The fields are taken by value so the fixed ones
// can be added. The three prepends run in reverse, which leaves JobID, JobNumber and Warehouse
// first, with the id used for both JobID and JobNumber. The appended delivery and ship days fall
// inside the December period that the tallies cover. Values are bound through ? placeholders in
// the same order as the names, so text, numbers, nulls and raw bytes go in as they are.
void InsertJob(Connection &c, const QString &id, JobFields fields)
{
    fields.prepend({"Warehouse", kCode});
    fields.prepend({"JobNumber", id});
    fields.prepend({"JobID", id});
    fields.append({"PlannedDlvDate", DateText(12, 7)});
    fields.append({"ShippedDate", DateText(12, 8)});
    QStringList names, marks;
    QVariantList values;
    for (const auto &[name, value] : fields) {
        names << name;
        marks << "?";
        values << value;
    }
    c.execute("INSERT INTO JobHeader (" + names.join(',') + ") VALUES (" + marks.join(',') + ")", values);
}

// A branch row of the material database.
struct BranchRow {
    QString warehouse;
    // Hourly burden rates. A cost is hours times the rate, so a rate of 50 on 60 fab hours gives
    // 3000.
    double fab = 0, weld = 0;
    // The BurdenRates test shows that rows marked test are skipped by the rate lookup.
    bool test = false;
    // Among the usable rows of one warehouse, the one with the lowest SortOrder supplies the rates
    // (6 and 3 over 5 and 4 in the BurdenRates test).
    int sortOrder = 0;
};

// The material database as a SQLite file with its Branches table.
void WriteMaterialDatabase(const QString &path, const QList<BranchRow> &rows)
{
    // Removes any earlier file so the rows written are the only ones, even when a test writes
    // twice. The tests expect the reader to accept this SQLite content despite the .mdb name.
    QFile::remove(path);
    Connection c;
    c.open(SqliteConnectionSettings(path));
    c.execute("CREATE TABLE Branches (Warehouse TEXT, BranchName TEXT, FabAbsorption REAL, WeldAbsorption REAL, "
              "Test INTEGER, SortOrder INTEGER)");
    for (const BranchRow &r : rows)
        c.execute("INSERT INTO Branches VALUES (?, ?, ?, ?, ?, ?)",
                  {r.warehouse, "Branch " + r.warehouse, r.fab, r.weld, r.test ? 1 : 0, r.sortOrder});
    c.close();
}

// Returns every line containing the needle, in order. Callers take value(0), which gives an empty
// string rather than failing when nothing matches.
QStringList LinesWith(const QString &text, const QString &needle)
{
    QStringList out;
    for (const QString &line : text.split('\n'))
        if (line.contains(needle))
            out << line;
    return out;
}

// simplified() trims the line and collapses each run of whitespace to one space, so the expected
// strings do not depend on the column spacing of the layout text.
QString Squeezed(const QString &line) { return line.simplified(); }

// Opens one schedule on the chosen store, with a grid of hour columns and cost choices pointing at
// a material database path that each test either writes or leaves missing.
class ReportCostsTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        // The diagnostics test drops its marker file into this folder.
        ProgramFolder = f.folders.programFolder();
        WeekKeyDay = 6;
        // The clock stands at midday of a day inside the tallied month.
        SetTestClock(Serial(12, 18) + 0.5);
        // On the server store, a test database is made first and the require macro guards the test
        // when none is available.
        if (GetParam() == Store::Server) {
            m_pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*m_pg);
        }
        // Opens the schedule for kCode into conn and ctx. Jobs inserted later through conn are
        // what the runs read.
        OpenReportSchedule(GetParam() == Store::Server, f, m_pg.get(), conn, ctx, kCode);
        CurrentWarehouseName = "Harbor";
        // The job query bounds cover the whole month, so every inserted job falls inside them.
        ctx.jobQuery.DateFrom = Serial(12, 1);
        ctx.jobQuery.DateTo = Serial(12, 31);
        // Fab, weld and hanger columns two apart, the total last.
        setGrid({"JobNumber", "Project Name", "Priority", "MenLine", "FabLine", "MenOutlets", "FabOutlets",
                 "MenHanger", "FabHanger", "FabHours", "LineDone", "PostedHours"});
        // The opener returns true without opening anything, so finishing a PDF launches no viewer.
        TheReportFileOpener() = [](const QString &) { return true; };
        // Only the path is set here. Tests that want rates call WriteMaterialDatabase, and the
        // missing-database test relies on the file being absent.
        matl = f.folders.root() + "Matl.mdb";
        // Cost printing is on for every test unless the test clears MatlMdb.
        pages.Costs.choices.MatlMdb = true;
        pages.Costs.choices.MatlFile = matl;
    }
    void TearDown() override
    {
        // Clears the globals that SetUp and the runs change, so the next parameter starts from a
        // known state.
        ResetReportGlobals();
    }

    void setGrid(const QStringList &fields)
    {
        // The fixture owns the layout and ctx keeps only a raw pointer to it, so the layout must
        // outlive every run built from ctx.
        layout = MakeReportGridLayout(fields);
        ctx.gridLayout = layout.get();
    }

    std::unique_ptr<TReportRun> makeRun()
    {
        // Builds a run in the order the tests use. Context and page events come first, then a
        // letter-size default page so the printer check does not depend on the machine. The
        // schedule is opened next, and DefineColumns then fills columns.ColumnField, which the
        // tests index into.
        auto r = std::make_unique<TReportRun>();
        r->setContext(ctx);
        r->setPageEvents(&pages);
        r->defaultPrinterPage = [] { return QSizeF(8.5, 11); };
        r->CheckDefaultPrinter();
        r->OpenSchedule();
        r->DefineColumns(1);
        return r;
    }

    // A tally of December; gives the PDF's layout text.
    QString tally(const QString &name = "tally")
    {
        auto r = makeRun();
        ReportRunChoices c;
        c.kind = ReportKind::Month;
        // The name has no extension; the run writes the name plus .pdf, which is read back below.
        // A distinct name per call keeps several tallies in one test from overwriting each other.
        c.PdfName = f.folders.root() + "out/" + name;
        c.period = ReportPeriod{"Dec 2026", Serial(12, 1), Serial(12, 31)};
        r->RunJobReport(c);
        EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::Done);
        // The path is kept so tests can query page counts and single pages.
        pdf = f.folders.root() + "out/" + name + ".pdf";
        return pdf_tools::LayoutText(pdf);
    }

    void breakdown(const QString &fab, const QString &weld, const QString &misc)
    {
        // These are the same choices the runs read through pages.
        ReportCostChoices &c = pages.Costs.choices;
        c.EfficiencyReport = true;
        c.EffBreakdown = true;
        c.EffOverall = false;
        // Actual hours go in as typed text. The tests below show that blank or unreadable text
        // gives N/A.
        c.ActualFab = fab;
        c.ActualWeld = weld;
        c.ActualMisc = misc;
    }

    // Listed fab 60 (30 h x 2 men) and hanger 40, weld 20 (10 h x 2 men);
    // written by an old Lumarest, so costed at the rates.
    void insertListedJobs()
    {
        // J1 has 30 line hours times 2 men, giving 60 fab hours, plus 40 hanger hours. Its version
        // is the older one, so its FabCost of 999 is never summed despite CostsIncluded.
        InsertJob(conn, "J1", {{"FabLine", 30.0}, {"MenLine", 2}, {"FabHanger", 40.0}, {"LumarestVersion", "1.27.9"},
                               {"CostsIncluded", true}, {"FabCost", 999.0}});
        // J2 has no version: 10 outlet hours times 2 men give 20 weld hours, costed at the rates.
        InsertJob(conn, "J2", {{"FabOutlets", 10.0}, {"MenOutlets", 2}});
    }

    WarehouseFixture f;
    std::unique_ptr<PgTestDatabase> m_pg;
    Connection conn;
    ReportContext ctx;
    std::unique_ptr<GridBandLayout> layout;
    TReportPages pages;
    QString matl, pdf;
};

// --- which jobs are costed at the rates -----------------------------------------------------------------

TEST_P(ReportCostsTest, VersionAndCostsIncludedDecideTheCostingOfEachJob)
{
    const bool file = GetParam() == Store::File;
    // An unreadable version: raw bytes where text belongs (a file store only).
    const QVariant unreadable = QVariant(QByteArray("\xff\xfe\x01", 3));
    // Each case gives a version text and a CostsIncluded flag, with what one period accumulation
    // of that job should yield.
    struct Case {
        const char *name;
        QVariant version;
        bool included;
        bool atRates;       // the hours add to PeriodTotals2
        bool ownCosts;      // the cost fields add to the sums
        bool allowedAfter;  // CostsAllowed afterwards
    };
    // 1.27.9 or no version costs the hours at the rates and never sums own costs. 1.28.0 with
    // costs sums own costs only, and the padded text shows surrounding spaces are ignored. 1.28.0
    // without costs does both.
    QList<Case> cases{
        {"1.27.9 with costs", "1.27.9", true, true, false, true},
        {"1.27.9 without costs", "1.27.9", false, true, false, true},
        {"1.28.0 with costs", " 1.28.0 ", true, false, true, true},
        {"1.28.0 without costs", "1.28.0", false, true, true, true},
        {"no version", QVariant(), true, true, false, true},
    };
    if (file) {
        cases << Case{"unreadable version, with costs", unreadable, true, true, false, false}
              << Case{"unreadable version, without costs", unreadable, false, true, false, false};
    }
    // Every job has 2 line hours times 3 men (6 hours), 1.5 outlet hours, 0.5 hanger hours and own
    // costs of 100, 20 and 5, so each sum can be told apart.
    int n = 0;
    for (const Case &k : cases)
        InsertJob(conn, QString("C%1").arg(n++),
                  {{"LumarestVersion", k.version}, {"CostsIncluded", k.included}, {"FabLine", 2.0},
                   {"MenLine", 3}, {"FabOutlets", 1.5}, {"FabHanger", 0.5}, {"FabCost", 100.0},
                   {"WeldCost", 20.0}, {"HgrCost", 5.0}});

    // The header query is reopened with no date filter, so every job can be located by JobID.
    auto r = makeRun();
    // Every job of the schedule, shipped or not.
    r->adsSchedHeader->close();
    r->adsSchedHeader->setSql("SELECT * FROM JobHeader ORDER BY JobID", {});
    r->adsSchedHeader->open();
    const int line = r->columns.ColumnField.indexOf("FabLine");
    const int outlets = r->columns.ColumnField.indexOf("FabOutlets");
    const int men = r->columns.ColumnField.indexOf("MenLine");
    ASSERT_GE(line, 0);
    n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Fresh pages for each case, so the cost sums and CostsAllowed start from ResetTotals.
        TReportPages p;
        p.ResetTotals(*r);
        ASSERT_TRUE(r->adsSchedHeader->locate("JobID", QString("C%1").arg(n++)));
        p.AccumulateReportTotals(*r, ReportScope::Period);
        const QVector<double> &t2 = r->columns.PeriodTotals2;
        if (!k.allowedAfter) {
            // The plain value, not hours x crew.
            EXPECT_DOUBLE_EQ(t2.value(line), 2.0);
        } else {
            // Costed at the rates, the crew multiplies the line hours: 2 times 3 gives 6.
            EXPECT_DOUBLE_EQ(t2.value(line), k.atRates ? 6.0 : 0.0);
        }
        EXPECT_DOUBLE_EQ(t2.value(outlets), k.atRates ? 1.5 : 0.0);
        EXPECT_DOUBLE_EQ(t2.value(men), k.atRates ? 3.0 : 0.0) << "every numeric column";
        // PeriodTotals holds hours times crew, 6, whichever way the job is costed.
        EXPECT_DOUBLE_EQ(r->columns.PeriodTotals.value(line), 6.0);
        EXPECT_DOUBLE_EQ(p.Costs.FabCostSum, k.ownCosts ? 100.0 : 0.0);
        EXPECT_DOUBLE_EQ(p.Costs.WeldCostSum, k.ownCosts ? 20.0 : 0.0);
        EXPECT_DOUBLE_EQ(p.Costs.HgrCostSum, k.ownCosts ? 5.0 : 0.0);
        EXPECT_EQ(p.Costs.CostsAllowed, k.allowedAfter);
        // The day and week scopes leave the period's costs alone.
        r->columns.PeriodTotals2.fill(0);
        p.AccumulateReportTotals(*r, ReportScope::Day);
        EXPECT_DOUBLE_EQ(r->columns.PeriodTotals2.value(line), 0.0);
    }

    if (file) {
        // Once a job's fields fail, every later job is costed at the rates and
        // no own costs are summed, for the window's life.
        TReportPages p;
        p.ResetTotals(*r);
        // The last case is an unreadable one, so this accumulation turns CostsAllowed off.
        ASSERT_TRUE(r->adsSchedHeader->locate("JobID", QString("C%1").arg(cases.size() - 1)));
        p.AccumulateReportTotals(*r, ReportScope::Period);
        ASSERT_FALSE(p.Costs.CostsAllowed);
        ASSERT_TRUE(r->adsSchedHeader->locate("JobID", "C2"));
        // ResetTotals leaves CostsAllowed off. So C2, which alone would sum own costs and skip the
        // rates, now adds 6 hours at the rates and no fab cost.
        p.ResetTotals(*r);
        p.AccumulateReportTotals(*r, ReportScope::Period);
        EXPECT_FALSE(p.Costs.CostsAllowed);
        EXPECT_DOUBLE_EQ(r->columns.PeriodTotals2.value(line), 6.0);
        EXPECT_DOUBLE_EQ(p.Costs.FabCostSum, 0.0);
    }
}

TEST_P(ReportCostsTest, AScheduleWithoutTheVersionFieldCostsEveryJobAtTheRates)
{
    // The job is inserted while the column exists, then the column is dropped so the run opens a
    // schedule without it.
    InsertJob(conn, "J1", {{"CostsIncluded", true}, {"FabLine", 2.0}, {"MenLine", 3}, {"FabCost", 100.0}});
    conn.execute("ALTER TABLE JobHeader DROP COLUMN LumarestVersion");
    auto r = makeRun();
    r->adsSchedHeader->close();
    r->adsSchedHeader->setSql("SELECT * FROM JobHeader", {});
    r->adsSchedHeader->open();
    ASSERT_TRUE(r->adsSchedHeader->locate("JobID", "J1"));
    const int line = r->columns.ColumnField.indexOf("FabLine");
    pages.ResetTotals(*r);
    pages.AccumulateReportTotals(*r, ReportScope::Period);
    EXPECT_FALSE(pages.Costs.CostsAllowed);
    // As with an unreadable version: plain 2 in PeriodTotals2, 6 in PeriodTotals, and no own
    // costs.
    EXPECT_DOUBLE_EQ(r->columns.PeriodTotals2.value(line), 2.0);
    EXPECT_DOUBLE_EQ(r->columns.PeriodTotals.value(line), 6.0);
    EXPECT_DOUBLE_EQ(pages.Costs.FabCostSum, 0.0);
}

// --- the cost totals and the efficiency page ------------------------------------------------------------

TEST_P(ReportCostsTest, BreakdownPageOfTheWorkedExample)
{
    insertListedJobs();
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    breakdown("80", "25", "");
    const QString text = tally();
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
    // 100 is 60 fab plus 40 hanger hours, split between the two uncosted counters.
    EXPECT_DOUBLE_EQ(pages.fFabHangerHours, 100.0);
    EXPECT_DOUBLE_EQ(pages.Costs.UncostedFabHours + pages.Costs.UncostedHangerHours, 100.0);

    // Cost totals: fab 50 x 60, weld 40 x 20, hanger 50 x 40.
    const QStringList cost = LinesWith(text, "Cost Totals:");
    ASSERT_EQ(cost.size(), 1) << text.toStdString();
    // The total 5800 is 3000 plus 800 plus 2000.
    EXPECT_EQ(Squeezed(cost[0]), "Cost Totals: $3000.00 $800.00 $2000.00 $5800.00");
    // Non-Outlet is fab plus hanger: 3000 plus 2000.
    EXPECT_EQ(Squeezed(LinesWith(text, "Non-Outlet:").value(0)), "Non-Outlet: $5000.00");
    // Each cost starts where its hourly value started.
    const QString hourly = LinesWith(text, "Hourly Totals:").value(0);
    // The hour total 120:00 is 60 plus 20 plus 40. Within two characters, each money value starts
    // where its hourly value starts, so the costs stand under their columns.
    for (const auto &[hours, money] : {std::pair{"60:00", "$3000.00"}, {"20:00", "$800.00"},
                                       {"40:00", "$2000.00"}, {"120:00", "$5800.00"}}) {
        SCOPED_TRACE(money);
        const qsizetype h = hourly.indexOf(hours), m = cost[0].indexOf(money);
        ASSERT_GE(h, 0) << hourly.toStdString();
        EXPECT_LE(std::abs(h - m), 2) << hourly.toStdString() << "\n" << cost[0].toStdString();
    }

    // The efficiency page on a page of its own.
    const int pagesInPdf = pdf_tools::InfoValue(pdf_tools::Info(pdf), "Pages").toInt();
    const QString page = pdf_tools::PageText(pdf, pagesInPdf);
    EXPECT_TRUE(page.contains("Efficiency Report"));
    EXPECT_FALSE(pdf_tools::PageText(pdf, 1).contains("Efficiency Report"));
    // Without the marker file, the title carries no diagnostic values.
    EXPECT_FALSE(page.contains("fFabHangerHours"));
    const QString layout = text.mid(text.indexOf("Efficiency Report"));
    EXPECT_EQ(Squeezed(LinesWith(layout, "per Listing").value(0)),
              "Fab & Hangers per Listing Fab & Hangers Actual Weld per Listing Weld Actual Misc Actual");
    // Listed 100 fab and hanger hours against an actual 80, listed 20 weld hours against 25, and
    // no misc hours.
    EXPECT_EQ(Squeezed(LinesWith(layout, "100:00").value(0)), "100:00 80:00 20:00 25:00 0:00");
    // 100 over 80 gives 125%, and 50 times (100 minus 80) gives +1000.
    EXPECT_EQ(Squeezed(LinesWith(layout, "Fab Efficiency").value(0)), "Fab Efficiency 125.00% Fab Cost +$1000.00");
    // 20 over 25 gives 80%, and 40 times (20 minus 25) gives -200.
    EXPECT_EQ(Squeezed(LinesWith(layout, "Weld Efficiency").value(0)), "Weld Efficiency 80.00% Weld Cost -$200.00");
    EXPECT_TRUE(LinesWith(layout, "Non Productive").isEmpty());
    // 120 listed hours over 105 actual gives 114.29%, and +1000 minus 200 gives +800.
    EXPECT_EQ(Squeezed(LinesWith(layout, "Total shop").value(0)), "Total shop 114.29% Total Cost +$800.00");
    EXPECT_TRUE(pdf_tools::PageText(pdf, pagesInPdf).contains("End of printout"));
}

TEST_P(ReportCostsTest, NonProductiveHoursShowAboveAHundredthOnly)
{
    insertListedJobs();
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    struct Case {
        const char *misc;
        const char *row;     // the non-productive row, or empty for none
        const char *total;
    };
    // Misc hours join the actual total and are charged at the fab rate: 0.02 times 50 is 1, 2.5
    // times 50 is 125, and 120 over 107.5 is 111.63%. At 0.01 the percent still counts them (120
    // over 105.01 is 114.27%), but neither the row nor its cost appears, so the total stays +800.
    const Case cases[]{
        {"0.01", "", "Total shop 114.27% Total Cost +$800.00"},
        {"0.02", "Non Productive Cost -$1.00", "Total shop 114.26% Total Cost +$799.00"},
        {"2.5", "Non Productive Cost -$125.00", "Total shop 111.63% Total Cost +$675.00"},
    };
    int i = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.misc);
        breakdown("80", "25", k.misc);
        // A distinct PDF name for each case.
        const QString text = tally(QString("np%1").arg(i++));
        const QStringList rows = LinesWith(text, "Non Productive Cost");
        if (*k.row) {
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(Squeezed(rows[0]), k.row);
        } else {
            EXPECT_TRUE(rows.isEmpty());
        }
        EXPECT_EQ(Squeezed(LinesWith(text, "Total shop").value(0)), k.total);
    }
}

TEST_P(ReportCostsTest, BlankOrUnreadableActualHoursGiveNA)
{
    insertListedJobs();
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    // No fab actual: the fab cost of the cost totals line goes into the total.
    breakdown("", "25", "abc");
    QString text = tally("nofab");
    EXPECT_EQ(Squeezed(LinesWith(text, "Fab Efficiency").value(0)), "Fab Efficiency N/A");
    // With the fab actual blank, only the weld 25 counts as actual: 120 over 25 is 480%. The total
    // cost is the fab cost 3000 plus the weld variance of -200.
    EXPECT_EQ(Squeezed(LinesWith(text, "Total shop").value(0)), "Total shop 480.00% Total Cost +$2800.00");
    // The text abc reads as no hours.
    EXPECT_DOUBLE_EQ(pages.Costs.ActualNonProductiveHours, 0.0);

    breakdown("x", "", "");
    text = tally("none");
    EXPECT_EQ(Squeezed(LinesWith(text, "Weld Efficiency").value(0)), "Weld Efficiency N/A");
    // With no readable actual hours at all, weld and the total both show N/A.
    EXPECT_EQ(Squeezed(LinesWith(text, "Total shop").value(0)), "Total shop N/A");
}

TEST_P(ReportCostsTest, OverallPageSplitsTheActualHoursAsListed)
{
    insertListedJobs();
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    ReportCostChoices &c = pages.Costs.choices;
    c.EfficiencyReport = true;
    c.EffBreakdown = false;
    c.EffOverall = true;
    c.TotalHrs = "96";
    // Weld actual 96 x 20 / 120 = 16, fab actual 80: 50 x 20 + 40 x 4.
    QString text = tally("overall");
    EXPECT_TRUE(text.contains("Efficiency Report"));
    EXPECT_EQ(Squeezed(LinesWith(text, "Hours per Listing").value(0)), "Hours per Listing Total Hours Actual");
    // Listed 120 is 60 plus 20 plus 40.
    EXPECT_EQ(Squeezed(LinesWith(text, "96:00").value(0)), "120:00 96:00");
    // 120 over 96 gives 125%, and 1000 plus 160 gives 1160.
    EXPECT_EQ(Squeezed(LinesWith(text, "Total shop").value(0)), "Total shop 125.00% Total Cost +$1160.00");
    // The overall page has no rows for each trade.
    EXPECT_TRUE(LinesWith(text, "Fab Efficiency").isEmpty());

    c.TotalHrs = "";
    text = tally("overall-blank");
    EXPECT_EQ(Squeezed(LinesWith(text, "Total shop").value(0)), "Total shop N/A");
}

TEST_P(ReportCostsTest, OverallPageWithNothingListedShowsNA)
{
    // Own costs alone, no listed hours.
    InsertJob(conn, "J1", {{"LumarestVersion", "1.28.0"}, {"CostsIncluded", true}, {"FabCost", 75.0},
                           {"WeldCost", 25.0}, {"HgrCost", 0.0}});
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    ReportCostChoices &c = pages.Costs.choices;
    c.EfficiencyReport = true;
    c.EffBreakdown = false;
    c.EffOverall = true;
    c.TotalHrs = "10";
    const QString text = tally("overall-nothing");
    // Only the job's own costs make up the line: 75 plus 25 plus 0 gives 100.
    EXPECT_EQ(Squeezed(LinesWith(text, "Cost Totals:").value(0)), "Cost Totals: $75.00 $25.00 $0.00 $100.00");
    // With no listed hours there is nothing to divide, so the page shows N/A.
    EXPECT_EQ(Squeezed(LinesWith(text, "Total shop").value(0)), "Total shop N/A");
}

TEST_P(ReportCostsTest, MissingMaterialDatabaseLeavesTheJobCostsAlone)
{
    insertListedJobs();
    breakdown("80", "25", "");
    // No job costs either: nothing after the hourly totals.
    QString text = tally("missing");
    // Exactly one message box, naming the path that was looked for. The rates stay 0 and J1's own
    // costs are never summed.
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.boxes[0].text, "Unable to locate Burden rate file: " + matl);
    EXPECT_EQ(f.prompter.boxes[0].caption, "Costs not included");
    EXPECT_TRUE(text.contains("Hourly Totals:"));
    EXPECT_FALSE(text.contains("Cost Totals"));
    EXPECT_FALSE(text.contains("Efficiency Report"));

    // A job with its own costs: the cost line holds them alone.
    InsertJob(conn, "J3", {{"LumarestVersion", "1.28.0"}, {"CostsIncluded", true}, {"FabCost", 120.5},
                           {"WeldCost", 30.0}, {"HgrCost", 10.0}});
    text = tally("missing-own");
    // J3's own costs alone: 120.50 plus 30 plus 10 gives 160.50. Non-Outlet is fab plus hanger,
    // 130.50.
    EXPECT_EQ(Squeezed(LinesWith(text, "Cost Totals:").value(0)), "Cost Totals: $120.50 $30.00 $10.00 $160.50");
    EXPECT_EQ(Squeezed(LinesWith(text, "Non-Outlet:").value(0)), "Non-Outlet: $130.50");
    // The page with rates 0: the variances are the job costs.
    EXPECT_EQ(Squeezed(LinesWith(text, "Fab Efficiency").value(0)), "Fab Efficiency 125.00% Fab Cost +$130.50");
    EXPECT_EQ(Squeezed(LinesWith(text, "Total shop").value(0)), "Total shop 114.29% Total Cost +$160.50");
}

TEST_P(ReportCostsTest, AWarehouseMissingOrMarkedTestHasNoRatesAndNoMessage)
{
    insertListedJobs();
    // The branch only as a test row, and its code in another spelling.
    WriteMaterialDatabase(matl, {{kCode, 50, 40, true, 1}, {"0102", 70, 60, false, 2}, {" 0101", 9, 9, false, 3}});
    breakdown("80", "25", "");
    QString text = tally("test-row");
    // Unlike a missing file, a branch without usable rates raises no box.
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
    EXPECT_FALSE(text.contains("Cost Totals"));
    EXPECT_FALSE(text.contains("Efficiency Report"));
    EXPECT_DOUBLE_EQ(pages.Costs.rates.FabAbsorption, 0.0);

    // A 1.28.0 job without costs: its hours are costed at the rates and its own costs are summed
    // too.
    InsertJob(conn, "J3", {{"LumarestVersion", "1.28.0"}, {"CostsIncluded", false}, {"FabCost", 10.0},
                           {"WeldCost", 5.0}, {"HgrCost", 1.0}, {"FabLine", 4.0}});
    text = tally("test-row-own");
    // Its hours are costed at the rates (0 here) and its own costs count too.
    EXPECT_EQ(Squeezed(LinesWith(text, "Cost Totals:").value(0)), "Cost Totals: $10.00 $5.00 $1.00 $16.00");
    // 60 from J1 plus J3's 4 line hours, which have no crew.
    EXPECT_DOUBLE_EQ(pages.Costs.UncostedFabHours, 64.0);
    EXPECT_TRUE(text.contains("Efficiency Report"));
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
}

TEST_P(ReportCostsTest, UnreadableMaterialDatabaseShowsTheSecurityMessage)
{
    insertListedJobs();
    // A large own cost, to show the cents survive through to the PDF.
    InsertJob(conn, "J3", {{"LumarestVersion", "1.28.0"}, {"CostsIncluded", true}, {"FabCost", 1234567.89}});
    QFile out(matl);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Plain text where the database should be, so opening it fails.
    out.write("not a database at all, only some text");
    out.close();
    const QString text = tally("garbled");
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    // The message separates its parts with CR LF pairs.
    EXPECT_EQ(f.prompter.boxes[0].text, "Please check the security settings for file\r\n\r\n" + matl
                                            + "\r\n\r\nas this computer can not open the file.");
    EXPECT_EQ(f.prompter.boxes[0].caption, "Security Problem");
    // Rates 0; the large amount keeps its cents.
    EXPECT_EQ(Squeezed(LinesWith(text, "Cost Totals:").value(0)),
              "Cost Totals: $1234567.89 $0.00 $0.00 $1234567.89");
    EXPECT_FALSE(text.contains("Efficiency Report")) << "the box is not checked";
}

TEST_P(ReportCostsTest, WithoutHourColumnsTheJobsHoursAreCostedAtFixedPlaces)
{
    // A grid with no hour columns at all.
    setGrid({"JobNumber", "Project Name", "Priority"});
    insertListedJobs();
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    // The hours come from each job's own fields, whatever columns are
    // printed: fab 60 and hanger 40 at 50, weld 20 at 40.
    const QString text = tally("fixed");
    EXPECT_EQ(Squeezed(LinesWith(text, "Cost Totals:").value(0)),
              "Cost Totals: Fab: $3000.00 Weld: $800.00 Hanger: $2000.00 Total: $5800.00")
        << text.toStdString();

    InsertJob(conn, "J3", {{"LumarestVersion", "1.28.0"}, {"CostsIncluded", true}, {"FabCost", 12.0},
                           {"WeldCost", 3.0}, {"HgrCost", 1.5}});
    const QString own = tally("fixed-own");
    // The values move right of the line's label.
    EXPECT_EQ(Squeezed(LinesWith(own, "Cost Totals:").value(0)),
              "Cost Totals: Fab: $3012.00 Weld: $803.00 Hanger: $2001.50 Total: $5816.50")
        << own.toStdString();
    // 3012 plus 2001.50 gives 5013.50.
    EXPECT_EQ(Squeezed(LinesWith(own, "Non-Outlet:").value(0)), "Non-Outlet: $5013.50");
}

// A set with a fab column but no weld (Outlets) column: the weld hours are
// still costed, and no value prints unlabelled in the first column.
TEST_P(ReportCostsTest, WithoutAWeldColumnTheWeldHoursAreCosted)
{
    // The grid has the fab line and hanger columns but no outlet columns.
    setGrid({"JobNumber", "Project Name", "MenLine", "FabLine", "FabHanger", "PostedHours"});
    insertListedJobs();
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    breakdown("100", "20", "0");
    const QString text = tally("noweld");
    EXPECT_EQ(Squeezed(LinesWith(text, "Cost Totals:").value(0)),
              "Cost Totals: Fab: $3000.00 Weld: $800.00 Hanger: $2000.00 Total: $5800.00")
        << text.toStdString();
    // The weld hours still print on the hourly line, with a label.
    EXPECT_TRUE(LinesWith(text, "Hourly Totals:").value(0).contains("Weld: 20:00")) << text.toStdString();
    // Weld: 40 x (20 listed - 20 actual) = 0; fab: 50 x (60 + 40 - 100) = 0.
    EXPECT_TRUE(Squeezed(LinesWith(text, "Weld Efficiency").value(0)).contains("Weld Cost +$0.00"))
        << text.toStdString();
    EXPECT_TRUE(Squeezed(LinesWith(text, "Fab Efficiency").value(0)).contains("Fab Cost +$0.00"))
        << text.toStdString();
}

TEST_P(ReportCostsTest, DiagnosticsFollowTheTitleWithTheMarkerFile)
{
    insertListedJobs();
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    breakdown("80", "25", "");
    // An empty file is enough; only its presence is checked.
    QFile marker(QDir(ProgramFolder).filePath("dunel.XXX"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const QString text = tally("diagnostics");
    const QString title = LinesWith(text, "Efficiency Report").value(0);
    // The title is followed by the two hour counters in hours and minutes.
    EXPECT_EQ(Squeezed(title), "Efficiency Report fFabHangerHours = 100:00 fWeldOutletHours = 20:00");
}

TEST_P(ReportCostsTest, OtherReportsAndAnUncheckedBoxPrintNoCosts)
{
    insertListedJobs();
    WriteMaterialDatabase(matl, {{kCode, 50, 40}});
    // With the box unchecked, no cost line is printed even though the rates exist.
    pages.Costs.choices.MatlMdb = false;
    EXPECT_FALSE(tally("unchecked").contains("Cost Totals"));

    pages.Costs.choices.MatlMdb = true;
    auto r = makeRun();
    ReportRunChoices c;
    // A range report over the same month prints no costs and raises no message, although the box
    // is checked.
    c.kind = ReportKind::Range;
    c.RangeFrom = Serial(12, 1);
    c.RangeTo = Serial(12, 31);
    c.PdfName = f.folders.root() + "out/range";
    ctx.GroupByWeek = false;
    r->RunJobReport(c);
    const QString text = pdf_tools::LayoutText(f.folders.root() + "out/range.pdf");
    EXPECT_FALSE(text.contains("Cost Totals"));
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
}

// The name generator gives the File and Server suffixes to the test names.
INSTANTIATE_TEST_SUITE_P(Stores, ReportCostsTest, ::testing::Values(Store::File, Store::Server),
                         [](const auto &info) { return info.param == Store::File ? "File" : "Server"; });

// --- burden rates and amounts ----------------------------------------------------------------------------

TEST(BurdenRates, TestRowsAndOtherSpellingsAreLeftOut)
{
    TestFolders folders;
    const QString path = folders.root() + "Matl.db";
    // Rows: lowercase ab01 at SortOrder 0, a test AB01 row, AB01 at SortOrders 3 and 1, and CD02.
    WriteMaterialDatabase(path, {{"ab01", 7, 7, false, 0},
                                 {"AB01", 9, 9, true, 0},
                                 {"AB01", 5, 4, false, 3},
                                 {"AB01", 6, 3, false, 1},
                                 {"CD02", 2, 1, false, 0}});
    struct Case {
        const char *warehouse;
        BurdenRatesRead how;
        double fab, weld;
    };
    // The match is exact. Ab01 differs in case and AB0 is only a prefix, and AB01 skips the
    // lowercase row even though that row is at SortOrder 0.
    const Case cases[]{
        {"AB01", BurdenRatesRead::Found, 6, 3},   // the first by SortOrder, the Test row left out
        {"CD02", BurdenRatesRead::Found, 2, 1},
        {"Ab01", BurdenRatesRead::NoBranch, 0, 0},
        {"AB0", BurdenRatesRead::NoBranch, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.warehouse);
        // how is preset to a value the call must overwrite, so each expectation proves it was
        // written.
        BurdenRatesRead how = BurdenRatesRead::NoFile;
        const BurdenRates r = ReadBurdenRates(path, k.warehouse, &how);
        EXPECT_EQ(how, k.how);
        EXPECT_DOUBLE_EQ(r.FabAbsorption, k.fab);
        EXPECT_DOUBLE_EQ(r.WeldAbsorption, k.weld);
    }

    // A warehouse only on a Test row counts as missing.
    WriteMaterialDatabase(path, {{"EF03", 9, 9, true, 0}});
    // Preset to Found so the NoBranch result must come from the call.
    BurdenRatesRead how = BurdenRatesRead::Found;
    EXPECT_DOUBLE_EQ(ReadBurdenRates(path, "EF03", &how).FabAbsorption, 0.0);
    EXPECT_EQ(how, BurdenRatesRead::NoBranch);

    // The failures, each with rates 0.
    EXPECT_DOUBLE_EQ(ReadBurdenRates(folders.root() + "none.mdb", "AB01", &how).FabAbsorption, 0.0);
    EXPECT_EQ(how, BurdenRatesRead::NoFile);
    const QString text = folders.root() + "text.mdb";
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    // A text file, whatever its opening words, is not a database.
    t.write("Standard Jet DB but not really");
    t.close();
    EXPECT_DOUBLE_EQ(ReadBurdenRates(text, "AB01", &how).FabAbsorption, 0.0);
    EXPECT_EQ(how, BurdenRatesRead::NotADatabase);
    // A Jet file that hangs the reader: not a database, within the limit.
    QFile genuine(QStringLiteral(TARNWICK_SOURCE_ROOT "/../shared/fixtures/jet/DateTestDatabase.mdb"));
    if (genuine.open(QIODevice::ReadOnly)) {
        const QString damaged = folders.root() + "damaged.mdb";
        QFile d(damaged);
        ASSERT_TRUE(d.open(QIODevice::WriteOnly));
        d.write(JetWithLoopingCatalog(genuine.readAll()));
        d.close();
        how = BurdenRatesRead::Found;
        EXPECT_DOUBLE_EQ(ReadBurdenRates(damaged, "AB01", &how).FabAbsorption, 0.0);
        EXPECT_EQ(how, BurdenRatesRead::NotADatabase);
    } else if (qEnvironmentVariable("TARNWICK_REQUIRE_FIXTURES") == "1") {
        ADD_FAILURE() << "Jet fixture missing";
    }
    const QString other = folders.root() + "other.db";
    {
        Connection c;
        c.open(SqliteConnectionSettings(other));
        c.execute("CREATE TABLE Items (Code TEXT)");
    }
    // A SQLite file without a Branches table gives NoTable.
    EXPECT_DOUBLE_EQ(ReadBurdenRates(other, "AB01", &how).WeldAbsorption, 0.0);
    EXPECT_EQ(how, BurdenRatesRead::NoTable);
    // A folder is no file.
    ReadBurdenRates(folders.root(), "AB01", &how);
    EXPECT_EQ(how, BurdenRatesRead::NoFile);
}

TEST(CostAmounts, MoneyKeepsItsCentsAtAnySize)
{
    struct Case {
        double amount;
        const char *plain, *signedText, *total;
    };
    // -0.001 rounds to zero: the plain text drops the sign, the signed text keeps the minus, and
    // the total shows a plus. 0.125 gives 0.12. 131072.01 and -262145.37 lie at or above 2 to the
    // 17th and 2 to the 18th, where a float steps by 1/64 and 1/32.
    const Case cases[]{
        {1234.5, "1234.50", "+$1234.50", "+$1234.50"},
        {-87.25, "-87.25", "-$87.25", "-$87.25"},
        {0, "0.00", "+$0.00", "+$0.00"},
        {-0.001, "0.00", "-$0.00", "+$0.00"},
        {1234567.89, "1234567.89", "+$1234567.89", "+$1234567.89"},
        {-262145.37, "-262145.37", "-$262145.37", "-$262145.37"},
        {131072.01, "131072.01", "+$131072.01", "+$131072.01"},
        {0.125, "0.12", "+$0.12", "+$0.12"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.amount);
        EXPECT_EQ(CostTwoDecimals(k.amount), k.plain);
        EXPECT_EQ(SignedAmount(k.amount), k.signedText);
        EXPECT_EQ(TotalAmount(k.amount), k.total);
    }
    // Single precision loses the cents there.
    EXPECT_EQ(FormatTwoDecimals(float(1234567.89)), "1234567.88");
    // Below that size both give the same text.
    for (double x : {0.0, 1.0, 12.34, 999.99, 4096.5, 65535.25, -123.45})
        EXPECT_EQ(CostTwoDecimals(x), FormatTwoDecimals(float(x))) << x;
}

} // namespace
