// The report run on both stores, with page events that record the jobs the
// canvas is handed: the seven kinds with their subtitles, the trucks of a
// delivery schedule, the display sort, the multiple-warehouse branches, the
// PDF file and the default printer.
#include "reports/RunJobReport.h"

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPageEvents.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/PdfTools.h"
#include "tests/reports/MultWhseReportSupport.h"
#include "tests/support/ProgressObserver.h"
#include "tests/reports/ReportScheduleSupport.h"
#include "tests/support/TestConnections.h"

#include <QDir>
#include <QFile>
#include <QPrinterInfo>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Readable texts in the failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The two stores each parameterised test runs on: the file database and the server database.
enum class Store { File, Server };

// The warehouse code of the open schedule, and the default warehouse of each inserted job.
const QString kCode = QStringLiteral("0101");

// The date as the job table stores it, e.g. DateText(12, 11) gives "2026-12-11 00:00:00.000".
QString DateText(int m, int d, int y = 2026)
{
    return QDate(y, m, d).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000");
}
// The same day as a date serial, for query bounds, choices and the test clock.
double Serial(int m, int d, int y = 2026) { return EncodeDateSerial(y, m, d); }

// Records what the run hands the page events; moves the rows on as the row
// printing does: the next row, the next truck, the next warehouse.
struct RecordingEvents : ReportPageEvents {
    QStringList rows;      // "JobID", "TRUCK:JobID" or "code:JobID"
    QStringList subtitles; // at each page header
    // Counts ResetTotals calls; each run is expected to reset its totals once.
    int resets = 0;
    // When set, each row is prefixed with the current truck.
    bool withTruck = false;
    // When set, each row is prefixed with the current branch's warehouse code, outside any truck
    // prefix.
    bool withWarehouse = false;

    void ResetTotals(TReportRun &) override { ++resets; }
    // Prints the subtitle so each page has text of its own, and records it to compare with the
    // run's subtitle.
    void PrintHeader(TReportRun &run, ReportCanvas &c) override
    {
        subtitles << run.ReportSubtitle;
        c.printLeft(run.ReportSubtitle, c.leftMargin());
    }
    void PrintFooter(TReportRun &, ReportCanvas &) override {}
    // Records nothing when the job list is closed, empty or past its end, so an empty selection
    // leaves rows empty. TruckIndex counts from 1: index 1 means TruckList[0], and index 0 adds no
    // prefix.
    void RowPrint(TReportRun &run, ReportCanvas &c, bool &) override
    {
        Dataset *ds = run.adsSchedHeader;
        if (!ds->isOpen() || ds->isEmpty() || ds->eof())
            return;
        QString id = VarToTrimmedStr(ds->value(QStringLiteral("JobID")));
        if (withTruck && run.TruckIndex >= 1)
            id = run.TruckList.value(run.TruckIndex - 1) + ":" + id;
        if (withWarehouse)
            id = VarToTrimmedStr(run.adsBranchesMultWhse->value(QStringLiteral("Warehouse"))) + ":" + id;
        rows << id;
        // Each id goes on its own line, so the PDF text can be searched for a job id.
        c.newLine();
        c.print(id);
    }
    // Moves to the next job and stays valid while one is left. At the end of the list it hands
    // over to the next warehouse in a multiple-warehouse run, otherwise to the next truck when a
    // truck list exists; valid takes their result. Without either, the run ends.
    void RowAfter(TReportRun &run, ReportCanvas &, bool &valid) override
    {
        Dataset *ds = run.adsSchedHeader;
        if (ds->isOpen() && !ds->isEmpty()) {
            ds->next();
            if (!ds->eof())
                return;
        }
        if (run.choices().kind == ReportKind::MultWhse)
            valid = run.NextWarehouse();
        else if (!run.TruckList.isEmpty())
            valid = run.NextTruck();
        else
            valid = false;
    }
};

// Dates are QVariants so that an unset date is inserted as NULL. The other fields get defaults in
// InsertJob or here.
struct Job {
    QString id;
    QVariant planned, toBeShipped, shipped;
    QString truck;
    int priority = 1;
    QString name;
    QVariant splitLevel;
    QString company = QStringLiteral("Acme");
    QString warehouse = kCode;
};

// All values are bound to placeholders, and the id serves as both JobID and JobNumber. An empty
// truck becomes NULL, and an empty name becomes "Project " plus the id.
void InsertJob(Connection &c, const Job &j)
{
    c.execute(QStringLiteral("INSERT INTO JobHeader (JobID, JobNumber, PlannedDlvDate, ToBeShipped, ShippedDate, Truck, "
                             "Priority, \"project name\", CompanyName, SplitLevel, Warehouse) "
                             "VALUES (?,?,?,?,?,?,?,?,?,?,?)"),
              {j.id, j.id, j.planned, j.toBeShipped, j.shipped, j.truck.isEmpty() ? QVariant() : QVariant(j.truck),
               j.priority, j.name.isEmpty() ? QStringLiteral("Project ") + j.id : j.name, j.company, j.splitLevel,
               j.warehouse});
}

// The week key day is Friday; the clock stands on Friday 12/18/2026.
const QList<Job> &StandardJobs()
{
    // Built once and shared by all tests. J6 has no planned date (unassigned), J7 is a split row
    // (level -1), J3 and J8 are shipped, J4 has no truck, and J2's truck is the lower-case "t2".
    static const QList<Job> jobs{
        {.id = "J1", .planned = DateText(12, 11), .truck = "T1", .priority = 1, .name = "Mango", .company = "Delta"},
        {.id = "J2", .planned = DateText(12, 12), .toBeShipped = DateText(12, 20), .truck = "t2", .name = "Kiwi",
         .company = "Charlie"},
        {.id = "J3", .planned = DateText(12, 18), .shipped = DateText(12, 15), .truck = "T1", .priority = 2,
         .name = "Zulu", .company = "Alpha"},
        {.id = "J4", .planned = DateText(12, 18), .priority = 1, .name = "Alpha", .company = "Zulu"},
        {.id = "J5", .planned = DateText(12, 19), .toBeShipped = DateText(12, 21), .truck = "T2", .name = "Lime"},
        {.id = "J6", .truck = "T3", .name = "Pear"},
        {.id = "J7", .planned = DateText(12, 12), .truck = "T1", .name = "Split", .splitLevel = -1},
        {.id = "J8", .planned = DateText(12, 10), .shipped = DateText(12, 5), .name = "Fig"},
    };
    return jobs;
}

class ReportRunTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        ProgramFolder = f.folders.programFolder();
        // 6 is the Friday key day named above.
        WeekKeyDay = 6;
        // Half a day past the serial of 12/18 puts the clock inside Friday 12/18, so the current
        // week ends that day.
        SetTestClock(Serial(12, 18) + 0.5);
        // The server case opens a test database first and checks it with the require macro before
        // the schedule is opened on it.
        if (GetParam() == Store::Server) {
            m_pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*m_pg);
        }
        OpenReportSchedule(GetParam() == Store::Server, f, m_pg.get(), conn, ctx, kCode);
        // These bounds and the unassigned filter give the Displayed kind its "12/1/2026 to
        // 12/31/2026 (No Unassigned Fab Dates)" subtitle.
        ctx.jobQuery.DateFrom = Serial(12, 1);
        ctx.jobQuery.DateTo = Serial(12, 31);
        ctx.jobQuery.view.ExcludeUnassigned = true;

        // The main grid: Job #, Posted Hours, Project Name.
        const int band = layout.addBand(GridBand{QStringLiteral("Job")});
        // Indexes 0, 1, 2 make SortColumnIndex 1 the Posted Hours column and 2 the Project Name
        // column in the display sort test.
        int index = 0;
        for (const auto &[name, field] : {std::pair{"colJobNumber", "JobNumber"}, std::pair{"colPostedHours", "PostedHours"},
                                           std::pair{"colProjectName", "Project Name"}}) {
            GridColumn c;
            c.name = name;
            c.field = field;
            c.caption = field;
            c.band = band;
            c.index = index++;
            layout.addColumn(c);
        }
        ctx.gridLayout = &layout;

        // The opener records each path and opens nothing, so tests can check which PDF would be
        // shown.
        opened.clear();
        TheReportFileOpener() = [this](const QString &path) {
            opened << path;
            return true;
        };
        for (const Job &j : StandardJobs())
            InsertJob(conn, j);
    }
    void TearDown() override
    {
        // Puts back an opener that opens nothing, so no later test records into this fixture's
        // list.
        TheReportFileOpener() = [](const QString &) { return true; };
        ResetReportGlobals();
    }

    // The fixed 8.5 by 11 printer page keeps the page size independent of the machine's printers.
    // CheckDefaultPrinter runs before OpenSchedule, in the same order for every run.
    std::unique_ptr<TReportRun> makeRun(QWidget *progressOwner = nullptr)
    {
        auto r = std::make_unique<TReportRun>(progressOwner);
        r->setContext(ctx);
        r->setPageEvents(&events);
        r->defaultPrinterPage = [] { return QSizeF(8.5, 11); };
        r->CheckDefaultPrinter();
        r->OpenSchedule();
        return r;
    }
    // The PDF name has no extension; the run adds ".pdf", as the checks on "out/report.pdf" show.
    ReportRunChoices pdfChoices(ReportKind kind)
    {
        ReportRunChoices c;
        c.kind = kind;
        c.PdfName = f.folders.root() + "out/report";
        c.MonthColStd = true;
        return c;
    }
    // Copies the outcome, truck list and subtitle before the run object goes away. The returned
    // rows come from the shared events, which gather across runs until a test replaces them.
    QStringList run(const ReportRunChoices &c)
    {
        auto r = makeRun();
        r->RunJobReport(c);
        last = r->lastOutcome();
        truckList = r->TruckList;
        subtitle = r->ReportSubtitle;
        return events.rows;
    }

    WarehouseFixture f;
    std::unique_ptr<PgTestDatabase> m_pg;
    Connection conn;
    ReportContext ctx;
    GridBandLayout layout;
    RecordingEvents events;
    QStringList opened;
    ReportRunOutcome last = ReportRunOutcome::Stopped;
    QStringList truckList;
    QString subtitle;
};

// Each case adjusts the choices and the context from a current-week PDF run, then checks the jobs,
// outcome, subtitle, one totals reset and the one opened PDF. Within a day the order follows
// priority: on 12/18, J4 (priority 1) comes before J3 (priority 2).
TEST_P(ReportRunTest, EachKindSelectsItsJobsInOrderWithItsSubtitle)
{
    const struct {
        const char *name;
        std::function<void(ReportRunChoices &, ReportContext &)> setup;
        QStringList jobs;
        QString subtitle;
    } cases[] = {
        {"jobs displayed under the View filters",
         [](ReportRunChoices &c, ReportContext &x) {
             c.kind = ReportKind::Displayed;
             x.LumarestUpdateShown = true;
         },
         {"J1", "J2", "J4", "J5"},
         "Fab dates: 12/1/2026 to 12/31/2026 (No Unassigned Fab Dates) (No Shipped Jobs) (Lumarest updates included)"},
        {"jobs displayed, shipped included, To Be Shipped basis",
         [](ReportRunChoices &c, ReportContext &x) {
             c.kind = ReportKind::Displayed;
             x.jobQuery.view.IncludeShipped = true;
             x.jobQuery.DateGroupField = x.DateGroupField = "ToBeShipped";
             x.ViewGroupByFabDate = false;
         },
         {"J2", "J5"},
         "To Be Shipped dates: 12/1/2026 to 12/31/2026 (No Unassigned To Be Shipped Dates) (Shipped Jobs Included)"},
        {"current week on the week key day: 8 days", [](ReportRunChoices &, ReportContext &) {},
         {"J1", "J2", "J4", "J3"}, "Fab Week: 12/18/2026 (Shipped and UnShipped jobs)"},
        {"chosen week: 7 days",
         [](ReportRunChoices &c, ReportContext &) {
             c.kind = ReportKind::RangeWeek;
             c.WeekDate = Serial(12, 18);
         },
         {"J2", "J4", "J3"}, "Fab week ending: 12/18/2026 (Shipped and UnShipped jobs)"},
        {"chosen week, unshipped only",
         [](ReportRunChoices &c, ReportContext &) {
             c.kind = ReportKind::RangeWeek;
             c.WeekDate = Serial(12, 18);
             c.ShippedJobs = false;
         },
         {"J2", "J4"}, "Fab week ending: 12/18/2026 (UnShipped jobs)"},
        {"current week, shipped only, Load wording",
         [](ReportRunChoices &c, ReportContext &x) {
             c.UnShippedJobs = false;
             x.ShowFabNotLoad = false;
         },
         {"J3"}, "Load Week: 12/18/2026 (Shipped jobs)"},
        {"unassigned", [](ReportRunChoices &c, ReportContext &) { c.kind = ReportKind::UnassignedJobs; }, {"J6"},
         "Unassigned Fab Date Jobs"},
        {"shipped range",
         [](ReportRunChoices &c, ReportContext &) {
             c.kind = ReportKind::Range;
             c.RangeFrom = Serial(12, 1);
             c.RangeTo = Serial(12, 16);
         },
         {"J8", "J3"}, "Shipped dates: 12/1/2026 to 12/16/2026"},
        {"period by shipped date",
         [](ReportRunChoices &c, ReportContext &) {
             c.kind = ReportKind::Month;
             c.period = ReportPeriod{" Dec 2026 ", Serial(12, 1), Serial(12, 16)};
         },
         {"J8", "J3"}, "Period: Dec 2026     Shipped dates: 12/1/2026 through 12/16/2026"},
        {"period by To Be Shipped date",
         [](ReportRunChoices &c, ReportContext &) {
             c.kind = ReportKind::Month;
             c.rdoMonthDateShipped = false;
             c.rdoMonthDateToBeShipped = true;
             c.period = ReportPeriod{"Dec", Serial(12, 1), Serial(12, 31)};
         },
         {"J2", "J5"}, "Period: Dec     To Be Shipped dates: 12/1/2026 through 12/31/2026"},
        {"period by Fab date, split rows left out",
         [](ReportRunChoices &c, ReportContext &) {
             c.kind = ReportKind::Month;
             c.rdoMonthDateShipped = false;
             c.rdoMonthDateOther = true;
             c.period = ReportPeriod{"Wk", Serial(12, 11), Serial(12, 12)};
         },
         {"J1", "J2"}, "Period: Wk     Fab dates: 12/11/2026 through 12/12/2026"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // The setups change the fixture's context, so it is restored after each case.
        ReportContext saved = ctx;
        ReportRunChoices c = pdfChoices(ReportKind::CurrentWeek);
        k.setup(c, ctx);
        // Fresh events, so each case's rows, subtitles and resets are its own.
        events = RecordingEvents();
        opened.clear();
        EXPECT_EQ(run(c), k.jobs);
        EXPECT_EQ(last, ReportRunOutcome::Done);
        EXPECT_EQ(subtitle, k.subtitle);
        EXPECT_EQ(events.resets, 1);
        ASSERT_FALSE(events.subtitles.isEmpty());
        EXPECT_EQ(events.subtitles.first(), k.subtitle);
        EXPECT_EQ(opened, QStringList{f.folders.root() + "out/report.pdf"});
        ctx = saved;
    }
}

TEST_P(ReportRunTest, NoJobGivesNothingToReportWritesNoPdfAndEndsOnTheSchedule)
{
    ReportRunChoices c = pdfChoices(ReportKind::RangeWeek);
    c.WeekDate = Serial(12, 18);
    // With neither shipped nor unshipped jobs chosen, no job can match.
    c.ShippedJobs = c.UnShippedJobs = false;   // neither: no job
    auto r = makeRun();
    r->RunJobReport(c);
    EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::NothingToReport);
    EXPECT_TRUE(events.rows.isEmpty());
    EXPECT_FALSE(QFile::exists(f.folders.root() + "out/report.pdf"));
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.boxes[0].text, "No entries found that meet these parameters.");
    EXPECT_EQ(f.prompter.boxes[0].caption, "Nothing to report");
    // Back on the main window's job list.
    EXPECT_TRUE(r->adsSchedHeader->isOpen());
    // The same four jobs the Displayed case lists, without the truck filter's UPPER.
    EXPECT_EQ(r->adsSchedHeader->recordCount(), 4);
    EXPECT_FALSE(r->adsSchedHeader->sql().contains("UPPER"));
}

TEST_P(ReportRunTest, TrucksAreReportedOneAfterAnother)
{
    events.withTruck = true;
    ReportRunChoices c = pdfChoices(ReportKind::CurrentWeek);
    c.JobDelivery = true;

    // Typed trucks are trimmed, upper-cased and kept in typed order, so T2 comes first. J2's truck
    // "t2" matches T2; J5 is on T2 too but planned 12/19, after the week.
    c.Truck = " t2,T1 ";
    EXPECT_EQ(run(c), (QStringList{"T2:J2", "T1:J1", "T1:J3"}));
    EXPECT_EQ(truckList, (QStringList{"T2", "T1"}));

    // None typed: every truck of the selection in upper-cased order; the job
    // without a truck is left out.
    events = RecordingEvents();
    events.withTruck = true;
    c.Truck.clear();
    // With no truck typed, the list is every truck of the selection upper-cased and sorted. J4 has
    // no truck and is left out. J7's T1 adds nothing, since it is a split row.
    EXPECT_EQ(run(c), (QStringList{"T1:J1", "T1:J3", "T2:J2"}));
    EXPECT_EQ(truckList, (QStringList{"T1", "T2"}));

    // The first trucks typed have no jobs: the schedule starts at the next.
    events = RecordingEvents();
    events.withTruck = true;
    c.kind = ReportKind::UnassignedJobs;
    // The empty entry between the commas is skipped. T1 and T2 have no unassigned job, so the
    // first truck with rows is T3.
    c.Truck = "T1,,T2, T3";
    EXPECT_EQ(run(c), (QStringList{"T3:J6"}));
    EXPECT_EQ(last, ReportRunOutcome::Done);

    // No truck has a job: nothing to report.
    events = RecordingEvents();
    c.Truck = "T8,T9";
    EXPECT_TRUE(run(c).isEmpty());
    EXPECT_EQ(last, ReportRunOutcome::NothingToReport);

    // A delivery schedule is not made in the tally.
    events = RecordingEvents();
    events.withTruck = true;
    c.kind = ReportKind::Month;
    c.Truck = "T9";
    c.period = ReportPeriod{"Dec", Serial(12, 11), Serial(12, 12)};
    c.rdoMonthDateShipped = false;
    c.rdoMonthDateOther = true;
    // The typed T9 is ignored in the tally, and the rows carry no truck prefix, so no truck was
    // made current.
    EXPECT_EQ(run(c), (QStringList{"J1", "J2"}));
}

// Trucks with letters beyond ASCII: both sides of the comparison are folded
// by the store, so every job is printed under its truck and a typed truck
// finds its jobs in any case; spellings that fold alike are one truck,
// headed by Qt's upper case.
TEST_P(ReportRunTest, TrucksBeyondAsciiAreFoldedAlikeOnBothStores)
{
    // J1 and J3 get two spellings of one word; J2, J4 and the new J9 get trucks of their own.
    for (const auto &[job, truck] : {std::pair{"J1", "\u00E9cole"}, std::pair{"J3", "\u00C9COLE"},
                                     std::pair{"J2", "\u00D6lwerk"}, std::pair{"J4", "T1"}})
        conn.execute("UPDATE JobHeader SET Truck = ? WHERE JobID = ?", {QString::fromUtf8(truck), QString(job)});
    InsertJob(conn, {.id = "J9", .planned = DateText(12, 14), .truck = QString::fromUtf8("Stra\u00DFe"), .name = "Street"});
    const QString ecole = QString::fromUtf8("\u00C9COLE"), olwerk = QString::fromUtf8("\u00D6LWERK");
    ReportRunChoices c = pdfChoices(ReportKind::CurrentWeek);
    c.JobDelivery = true;

    const struct {
        const char *name;
        QString typed;
        QStringList rows;
    } cases[] = {
        {"none typed: every truck once, in folded order", "",
         {"STRASSE:J9", "T1:J4", ecole + ":J1", ecole + ":J3", olwerk + ":J2"}},
        {"typed in lower case", QString::fromUtf8("\u00E9cole"), {ecole + ":J1", ecole + ":J3"}},
        {"typed in upper case", ecole, {ecole + ":J1", ecole + ":J3"}},
        {"two typed", QString::fromUtf8("\u00F6lwerk, t1"), {olwerk + ":J2", "T1:J4"}},
        {"the sharp s typed", QString::fromUtf8("stra\u00DFe"), {"STRASSE:J9"}},
        {"control characters dropped", QString::fromUtf8("\u00E9c") + QChar(0) + QString::fromUtf8("ole\t\n"),
         {ecole + ":J1", ecole + ":J3"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        events = RecordingEvents();
        events.withTruck = true;
        c.Truck = k.typed;
        EXPECT_EQ(run(c), k.rows);
        EXPECT_EQ(last, ReportRunOutcome::Done);
    }
}

// A typed truck with a quote is bound as a value and still matches its lower-case spelling.
// withTruck is off, so rows have no prefix.
TEST_P(ReportRunTest, TrucksWithQuotesAndNoTruckAtAll)
{
    ReportRunChoices c = pdfChoices(ReportKind::CurrentWeek);
    c.JobDelivery = true;
    InsertJob(conn, {.id = "J9", .planned = DateText(12, 14), .truck = "o'neil", .name = "Quote"});
    c.Truck = "O'Neil";
    EXPECT_EQ(run(c), QStringList{"J9"});

    // No job of the selection has a truck: all are reported without one.
    conn.execute("UPDATE JobHeader SET Truck = NULL");
    events = RecordingEvents();
    c.Truck.clear();
    // With every truck NULL there is no truck list, and J9 (12/14) falls by date between J2 and
    // J4.
    EXPECT_EQ(run(c), (QStringList{"J1", "J2", "J9", "J4", "J3"}));
    EXPECT_TRUE(truckList.isEmpty());

    // Delivery unchecked on the board of warehouse None.
    NoneWarehouseMode = true;
    conn.execute("UPDATE JobHeader SET Truck = 'T1' WHERE JobID = 'J1'");
    events = RecordingEvents();
    c.Truck = "T5";
    EXPECT_EQ(run(c), (QStringList{"J1", "J2", "J9", "J4", "J3"}));
}

TEST_P(ReportRunTest, DisplaySortTakesTheGridsColumn)
{
    ReportRunChoices c = pdfChoices(ReportKind::CurrentWeek);
    c.DisplaySort = true;
    // The grid column at index 2 with order 2 sorts descending. Dates stay first, so only the two
    // 12/18 jobs change places.
    ctx.SortColumnIndex = 2;   // Project Name
    ctx.SortColumnOrder = 2;   // descending
    // Within 12/18: Zulu (J3) before Alpha (J4).
    EXPECT_EQ(run(c), (QStringList{"J1", "J2", "J3", "J4"}));

    // A tally with Std columns sorts by the grid's column too (the standard
    // table's third column is the company).
    events = RecordingEvents();
    c.kind = ReportKind::Month;
    c.rdoMonthDateShipped = false;
    c.rdoMonthDateOther = true;
    c.period = ReportPeriod{"Wk", Serial(12, 18), Serial(12, 18)};
    // The tally takes the display sort too: J3 before J4, against the J4, J3 of the priority order
    // used below.
    EXPECT_EQ(run(c), (QStringList{"J3", "J4"}));

    // Posted hours is no job column: no display sort.
    events = RecordingEvents();
    ctx.SortColumnIndex = 1;
    EXPECT_EQ(run(c), (QStringList{"J4", "J3"}));

    // Unchecked, or no sorted column: the date and priority order.
    events = RecordingEvents();
    ctx.SortColumnIndex = 2;
    c.DisplaySort = false;
    EXPECT_EQ(run(c), (QStringList{"J4", "J3"}));
    events = RecordingEvents();
    c.DisplaySort = true;
    ctx.SortColumnOrder = 1;
    // Ascending order gives the same J4, J3 as the priority order, so the sort still runs but
    // changes nothing here.
    EXPECT_EQ(run(c), (QStringList{"J4", "J3"}));   // Alpha before Zulu ascending
}

TEST_P(ReportRunTest, PdfFileNameReplacementAndPageSize)
{
    // A dot in a folder name stays; the file gets ".pdf".
    ReportRunChoices c = pdfChoices(ReportKind::CurrentWeek);
    c.PdfName = f.folders.root() + "a.b/rep";
    run(c);
    const QString file = f.folders.root() + "a.b/rep.pdf";
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(opened, QStringList{file});
    const QString info = pdf_tools::Info(file);
    // 792 by 612 points is 11 by 8.5 inches at 72 points an inch: landscape, though the printer
    // page given in makeRun is 8.5 by 11.
    EXPECT_TRUE(pdf_tools::InfoValue(info, "Page size").startsWith("792 x 612")) << info.toStdString();
    EXPECT_TRUE(pdf_tools::LayoutText(file).contains("J4"));

    // An old file is replaced; a name with an extension is cut at its dot.
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
    old.write("old content");
    old.close();
    events = RecordingEvents();
    opened.clear();
    // The name is cut at the first dot of its file part, so "rep.v2.txt" becomes "rep.pdf". The
    // old file's content is overwritten.
    c.PdfName = f.folders.root() + "a.b/rep.v2.txt";
    run(c);
    QFile again(file);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_TRUE(again.read(4) == "%PDF");
    EXPECT_EQ(opened, QStringList{file});
}

TEST_P(ReportRunTest, UnwritablePdfGivesItsMessageAndOpensNothing)
{
    // A plain file named "plain" makes "plain/rep.pdf" impossible to create, since its folder is a
    // file.
    QFile blocker(f.folders.root() + "plain");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ReportRunChoices c = pdfChoices(ReportKind::CurrentWeek);
    c.PdfName = f.folders.root() + "plain/rep";
    auto r = makeRun();
    r->RunJobReport(c);
    EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::Stopped);
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.boxes[0].text, "Unable to create file: " + f.folders.root() + "plain/rep.pdf");
    EXPECT_EQ(f.prompter.boxes[0].caption, "File path/name problem");
    EXPECT_TRUE(r->adsSchedHeader->isOpen());
}

TEST_P(ReportRunTest, DefaultPrinterSizesThePageAndPdfNeedsNone)
{
    auto r = makeRun();
    r->defaultPrinterPage = [] { return QSizeF(8.5, 14); };
    EXPECT_TRUE(r->CheckDefaultPrinter());
    // The longer side of the 8.5 by 14 printer page becomes the width.
    EXPECT_DOUBLE_EQ(r->ReportPageWidth, 14);
    EXPECT_DOUBLE_EQ(r->ReportPageHeight, 8.5);

    // No printer on the machine: the page stays 11 x 8.5, Print is not
    // available, Create PDF works.
    r->defaultPrinterPage = []() -> QSizeF { throw NoPrinterError(); };
    EXPECT_FALSE(r->CheckDefaultPrinter());
    EXPECT_FALSE(r->PrintAvailable);
    EXPECT_DOUBLE_EQ(r->ReportPageWidth, 11);
    EXPECT_DOUBLE_EQ(r->ReportPageHeight, 8.5);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.boxes[0].text, "There was a problem trying to access the default printer.");
    EXPECT_EQ(f.prompter.boxes[0].caption, "PRINTER ERROR");

    ReportRunChoices c = pdfChoices(ReportKind::UnassignedJobs);
    r->RunJobReport(c);
    EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::Done);
    const QString info = pdf_tools::Info(f.folders.root() + "out/report.pdf");
    EXPECT_TRUE(pdf_tools::InfoValue(info, "Page size").startsWith("792 x 612")) << info.toStdString();

    // Printing without a printer: "Printer Busy", nothing opened.
    if (QPrinterInfo::defaultPrinter().isNull()) {
        opened.clear();
        r->ReportToPrinter = true;
        r->RunJobReport(c);
        EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::Stopped);
        EXPECT_EQ(f.prompter.boxes.last().text, "Printer is not available to generate report..");
        EXPECT_EQ(f.prompter.boxes.last().caption, "Printer Busy");
        EXPECT_TRUE(opened.isEmpty());
    }
}

TEST_P(ReportRunTest, TallyMailingHandOff)
{
    QStringList mailed;
    auto r = makeRun();
    // The hook receives the mail subject and the PDF path; the subject holds the warehouse name,
    // its code and the period label.
    r->hooks.EmailTallyReport = [&](const QString &subject, const QString &file) { mailed << subject << file; };
    CurrentWarehouseName = "North";
    ReportRunChoices c = pdfChoices(ReportKind::Month);
    c.period = ReportPeriod{" Dec 2026 ", Serial(12, 1), Serial(12, 16)};
    c.EmailTally = true;
    r->RunJobReport(c);
    CurrentWarehouseName.clear();
    EXPECT_EQ(mailed, (QStringList{"Tarnwick Tally: North 0101  Dec 2026", f.folders.root() + "out/report.pdf"}));

    // An empty period list stops the run.
    c.period.reset();
    r->RunJobReport(c);
    EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::Stopped);
    EXPECT_EQ(f.prompter.boxes.last().text, "No Month selection made.");
    EXPECT_EQ(f.prompter.boxes.last().caption, "Nothing to report");
    EXPECT_EQ(mailed.size(), 2);
}

TEST(ReportQueryText, ValuesAreBoundAndNamesComeFromFixedLists)
{
    ReportQuery q;
    // The warehouse value stays in values() and never enters the SQL text; the split condition has
    // no values.
    q.conditions << SqlCondition{"Warehouse=?", {"01'; DROP TABLE JobHeader; --"}} << SqlCondition{"SplitLevel>=0", {}};
    q.truck = "O'Neil";
    q.truckOrder = true;
    q.dateField = "ShippedDate";
    q.sortField = "\"project name\"";
    q.sortDescending = true;
    // The truck folded on both sides as the store folds case.
    q.server = true;
    EXPECT_EQ(q.sql(), "SELECT * FROM JobHeader WHERE (Warehouse=?) AND (SplitLevel>=0) AND (UPPER(Truck) = UPPER(?)) "
                       "ORDER BY UPPER(Truck), ShippedDate, \"project name\" DESC, Priority, \"project name\", ID");
    q.server = false;
    EXPECT_EQ(q.sql(), "SELECT * FROM JobHeader WHERE (Warehouse=?) AND (SplitLevel>=0) "
                       "AND (casefold(Truck) = casefold(?)) "
                       "ORDER BY casefold(Truck), ShippedDate, \"project name\" DESC, Priority, \"project name\", ID");
    EXPECT_EQ(q.values(), (QVariantList{"01'; DROP TABLE JobHeader; --", "O'Neil"}));
    // Adds the folded truck as a TruckFold column of the result.
    q.truckFoldColumn = true;
    EXPECT_TRUE(q.sql().startsWith("SELECT *, casefold(Truck) AS TruckFold FROM JobHeader WHERE"));

    ReportQuery plain;
    // Without conditions or order fields, only the default order and no values remain.
    EXPECT_EQ(plain.sql(), "SELECT * FROM JobHeader ORDER BY Priority, \"project name\", ID");
    EXPECT_TRUE(plain.values().isEmpty());
}

TEST_P(ReportRunTest, TheProgressWindowShowsAndRepaintsWhileTheRowsArePrinted)
{
    QWidget owner;
    owner.show();
    auto r = makeRun(&owner);
    ProgressObserver seen;
    seen.arm();
    int rowsThen = -1;
    QObject context;
    // The queued call runs the first time the event loop is serviced. A count of 1 shows that
    // events are processed right after the first row prints.
    QMetaObject::invokeMethod(&context, [&] { rowsThen = events.rows.size(); }, Qt::QueuedConnection);
    r->RunJobReport(pdfChoices(ReportKind::CurrentWeek));
    EXPECT_EQ(r->lastOutcome(), ReportRunOutcome::Done);
    EXPECT_EQ(events.rows, (QStringList{"J1", "J2", "J4", "J3"}));
    EXPECT_TRUE(seen.shown);
    EXPECT_EQ(seen.caption, "Reporting");
    EXPECT_EQ(seen.status, "Executing Report");
    EXPECT_EQ(rowsThen, 1);   // right after the first row
    // The progress window is gone once the run ends.
    EXPECT_FALSE(ProgressVisible());
}

// Names each instance after its store, so a failure shows File or Server.
INSTANTIATE_TEST_SUITE_P(Stores, ReportRunTest, ::testing::Values(Store::File, Store::Server),
                         [](const auto &info) { return info.param == Store::File ? "File" : "Server"; });

// --- multiple warehouses over both stores -----------------------------------------------------------

TEST(ReportRunWarehouses, FileAndServerBranchesOneThatCannotOpenIsSkipped)
{
    WarehouseFixture f;
    PgTestDatabase pg;
    TARNWICK_REQUIRE_PG(pg);
    ProgramFolder = f.folders.programFolder();
    QStringList opened;
    TheReportFileOpener() = [&](const QString &path) {
        opened << path;
        return true;
    };

    // The open schedule is the server's; a file branch and a missing one
    // join it in the branch list.
    Connection server;
    // The server schedule is the open one; the file branch 0101 gets its own jobs.
    OpenServerSchedule(server, pg);
    const QString filePath = f.makeFileBranch("0101", false);
    Connection file;
    file.open(SqliteConnectionSettings(filePath));
    // F2 (12/2) comes before F1 (12/3) by date. F3 is a split row, and F4 is planned in November,
    // before the range.
    InsertJob(file, {.id = "F1", .planned = DateText(12, 3), .name = "B"});
    InsertJob(file, {.id = "F2", .planned = DateText(12, 2), .name = "A"});
    InsertJob(file, {.id = "F3", .planned = DateText(12, 2), .name = "S", .splitLevel = -1});
    InsertJob(file, {.id = "F4", .planned = DateText(11, 2), .name = "Old"});
    InsertJob(server, {.id = "S1", .planned = DateText(12, 4), .warehouse = "0202"});
    // S2 belongs to warehouse 0909, which is not in the branch list, so the server branch 0202
    // never reports it.
    InsertJob(server, {.id = "S2", .planned = DateText(12, 4), .warehouse = "0909"});   // another branch's
    InsertJob(server, {.id = "S3", .planned = DateText(12, 1), .shipped = DateText(12, 2), .warehouse = "0202"});

    // Branch order 0101, 0303, 0202; the 0303 folder does not exist, so that branch cannot be
    // opened.
    f.makeList({{.code = "0101", .folder = filePath},
                {.code = "0303", .folder = f.folders.root() + "gone/job.qsd"},
                {.code = "0202", .sql = true, .server = pg.serverAddress(), .database = pg.databaseName(),
                 .user = pg.user()}});
    auto list = OpenSqlite(f.listPath());

    GridBandLayout layout;
    GridColumn job;
    job.name = "colJobNumber";
    job.field = "JobNumber";
    job.band = layout.addBand(GridBand{"Job"});
    layout.addColumn(job);
    ReportContext ctx;
    ctx.gridLayout = &layout;
    PointAtServerSchedule(ctx, pg, "0202");
    RecordingEvents events;
    events.withWarehouse = true;
    TReportRun r;
    r.setContext(ctx);
    r.setPageEvents(&events);
    OpenBranchList(r, list.get());
    bool exported = false;
    QString exportedColumn;
    // Captures the first column field at export time, to show which column table is current while
    // the workbook is written.
    r.hooks.ExportMultWhseXls = [&] {
        exported = true;
        exportedColumn = r.columns.ColumnField.value(0);
    };
    r.OpenSchedule();

    ReportRunChoices c = MultWhseChoices(f.folders.root() + "multi");
    c.MultWhseXLS = true;
    c.UnShippedJobs = true;
    c.ShippedJobs = false;   // unshipped only: S3 is left out
    r.RunJobReport(c);

    EXPECT_EQ(events.rows, (QStringList{"0101:F2", "0101:F1", "0202:S1"}));
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.boxes[0].text, "Unable to open data for Warehouse 0303");
    EXPECT_EQ(f.prompter.boxes[0].caption, "Unable to report");
    EXPECT_EQ(events.subtitles.value(0), "Fab dates: 12/1/2026 to 12/31/2026");
    EXPECT_TRUE(exported);
    EXPECT_EQ(exportedColumn, "PlannedDlvDate");   // the pieces table
    // The branch code is a bound value; the SQL text never holds it.
    EXPECT_TRUE(r.MultWhseSql.values().contains(QVariant("0202")));   // the last branch's code, bound
    EXPECT_FALSE(r.MultWhseSql.sql().contains("0202"));
    EXPECT_EQ(r.MultWhseXlsFile, f.folders.root() + "multi.xls");
    EXPECT_EQ(opened, QStringList{f.folders.root() + "multi.pdf"});
    // After the run the columns are back to the main grid's single column.
    EXPECT_EQ(r.columns.ColumnField, QStringList{"JobNumber"});   // the main grid's table again

    // Afterwards the window is on the open schedule, in its dialect.
    EXPECT_TRUE(IsSqlServer);
    EXPECT_TRUE(r.aconTarnwick.isServer());
    EXPECT_EQ(r.aconTarnwick.settings().database, pg.databaseName());
    ASSERT_TRUE(r.adsSchedHeader->isOpen());
    // The open branch's schedule holds one job, S1.
    EXPECT_EQ(r.adsSchedHeader->recordCount(), 1);   // S1 of the open branch

    // Only the workbook: no PDF, no viewer; the first branch that cannot be
    // opened stops the report.
    events = RecordingEvents();
    opened.clear();
    exported = false;
    // With the PDF turned off, no rows print, no PDF is written and the opener is not called, but
    // the workbook is still exported.
    c.MultWhsePDF = false;
    c.PdfName = f.folders.root() + "xlsonly";
    r.RunJobReport(c);
    EXPECT_TRUE(exported);
    EXPECT_TRUE(events.rows.isEmpty());
    EXPECT_FALSE(QFile::exists(f.folders.root() + "xlsonly.pdf"));
    EXPECT_TRUE(opened.isEmpty());

    exported = false;
    // Removing 0101 makes 0303 the first branch. The branch list is reopened so the run sees the
    // deletion.
    list->execute("DELETE FROM Branches WHERE Warehouse = '0101'");
    r.adsBranchesMultWhse->close();
    r.adsBranchesMultWhse->open();
    // Cleared so the single message counted below comes from this run alone.
    f.prompter.boxes.clear();
    c.MultWhsePDF = true;
    r.RunJobReport(c);
    EXPECT_EQ(r.lastOutcome(), ReportRunOutcome::Stopped);
    EXPECT_TRUE(events.rows.isEmpty());
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.boxes[0].text, "Unable to open data for Warehouse 0303");
    EXPECT_TRUE(r.aconTarnwick.isServer());
    EXPECT_TRUE(r.adsSchedHeader->isOpen());
    EXPECT_TRUE(exported);   // a stopped run still writes the workbook

    // Restores the opener and the store flag, which this test changed for the whole program.
    TheReportFileOpener() = [](const QString &) { return true; };
    IsSqlServer = false;
}

} // namespace
