// The multiple-warehouse pieces workbook over ten file branches of 3,000 jobs
// each (job rows and totals, then only the totals), written from the Reports
// window's run, against the same ten branch queries stepped through with
// every written field read and nothing written. Each reports its time per
// run, the ratio to the bare queries and the time per job row.
#include "BenchTiming.h"

#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ReportFrm.h"
#include "reports/ReportOutput.h"
#include "platform/HeapThresholds.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

// Ten branches of 3,000 jobs each: 30,000 job rows per report run.
constexpr int kBranches = 10;
constexpr int kJobsPerBranch = 3000;

// Answers every box with its default, silently.
struct QuietPrompter : Prompter {
    int boxes = 0;
    int messageBox(const PromptRequest &) override { return ++boxes, IDOK; }
    bool inputBox(const QString &, const QString &, QString &, bool) override { return false; }
    void progressStatus(int, const QString &) override {}
};

struct XlsFixture {
    QTemporaryDir dir;
    QStringList codes, schedules;
    std::unique_ptr<Connection> list;
    GridBandLayout layout;
    QuietPrompter prompter;

    XlsFixture()
    {
        // Installed before any report code runs. The destructor clears it, so no pointer to this
        // fixture's prompter outlives it.
        SetPrompter(&prompter);
        // A one-column layout, with the job number in a "Job" band. context() hands it to the
        // report window as its grid layout.
        GridColumn job;
        job.name = "colJobNumber";
        job.field = "JobNumber";
        job.band = layout.addBand(GridBand{"Job"});
        layout.addColumn(job);
        const QString root = dir.path() + "/";
        // Settings written during the run are redirected into the temporary folder.
        qputenv("XDG_CONFIG_HOME", (root + "config").toUtf8());
        ProgramFolder = root + "program/";
        QDir().mkpath(ProgramFolder);
        // The branch list file is created under ProgramFolder. The connection to it is kept open
        // for the fixture's life, since the report context refers to it.
        CreateBranchList(ProgramFolder + kBranchListFileName);
        list = std::make_unique<Connection>();
        ConnectionSettings ls;
        ls.filePath = ProgramFolder + kBranchListFileName;
        list->open(ls);

        const double first = EncodeDateSerial(2026, 1, 1);
        for (int b = 0; b < kBranches; ++b) {
            // Four-digit, zero-padded code: b = 0 gives "0001" and b = 9 gives "0010". It is used
            // as the folder name, the Warehouse value and the JobID prefix.
            const QString code = QString("%1").arg(b + 1, 4, 10, QLatin1Char('0'));
            const QString folder = root + "branches/" + code + "/";
            QDir().mkpath(folder);
            const QString schedule = folder + kScheduleFileName;
            CreateScheduleFile(schedule);
            Connection c;
            ConnectionSettings s;
            s.filePath = schedule;
            c.open(s);
            // One transaction per branch file for its 3,000 inserts.
            c.begin();
            for (int i = 0; i < kJobsPerBranch; ++i) {
                // Integer division spreads the jobs over the year. i = 0 falls on day 0 and i =
                // 2999 on day 364 (2999 × 365 / 3000 = 364.87, truncated), about eight jobs a day.
                const double day = first + (i * 365) / kJobsPerBranch;
                c.execute("INSERT INTO JobHeader (JobID, JobNumber, \"project name\", CompanyName, PlannedDlvDate, "
                          "Priority, SplitLevel, Warehouse, LineCombinedPieces, WeldedCombinedPieces, OutletsPieces, "
                          "Weight, FabLineCombined, FabWeldedCombined, FabOutlets) "
                          "VALUES (?,?,?,?,?,?,0,?,?,?,?,?,?,?,?)",
                          {QString("%1-%2").arg(code).arg(i), QString("J-%1").arg(i), QString("Project %1").arg(i),
                           QString("Company %1").arg(i % 97), QVariant::fromValue(TDateTime(day)), i % 9 + 1, code,
                           i % 50, i % 20, i % 7, (i % 40) * 25, (i % 5) * 0.5, (i % 7) * 0.25, (i % 3) * 0.5});
            }
            c.commit();
            // Each branch row names its schedule file and has ReportMultWhse set to 1.
            list->execute("INSERT INTO Branches (Warehouse, Name, Folder, SortOrder, ReportMultWhse, SqlSvr) "
                          "VALUES (?,?,?,?,1,0)",
                          {code, "Branch " + code, schedule, b + 1});
            codes << code;
            schedules << schedule;
        }
        // The opener returns true for every path and does nothing else.
        TheReportFileOpener() = [](const QString &) { return true; };
    }
    ~XlsFixture() { SetPrompter(nullptr); }

    // The first branch serves as the open schedule. The date range covers all of 2026, matching
    // the jobs' dates.
    ReportContext context() const
    {
        ReportContext ctx;
        ctx.scheduleSettings.filePath = schedules.first();
        ctx.scheduleOpen = true;
        ctx.branchList = list.get();
        ctx.jobQuery.columns = "*";
        ctx.jobQuery.DateFrom = EncodeDateSerial(2026, 1, 1);
        ctx.jobQuery.DateTo = EncodeDateSerial(2026, 12, 31);
        ctx.gridLayout = &layout;
        return ctx;
    }
};

std::unique_ptr<XlsFixture> g_fixture;

// Built on first use and shared by both argument values.
XlsFixture &Fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<XlsFixture>();
    return *g_fixture;
}

void BM_MultWhseWorkbook(benchmark::State &state)
{
    XlsFixture &f = Fixture();
    // Arg 0 writes job rows and totals; Arg 1 writes totals only.
    const bool totalsOnly = state.range(0) != 0;
    double written = 0, stepped = 0;
    int rows = 0;
    // The fields the stepped pass reads from every row.
    const QStringList fields{"Warehouse", "PlannedDlvDate", "JobNumber", "Project Name", "CompanyName",
                             "LineCombinedPieces", "WeldedCombinedPieces", "OutletsPieces", "Weight",
                             "FabLineCombined", "FabWeldedCombined", "FabOutlets"};
    for (auto _ : state) {
        // Each iteration gets a new report window, closed by done(0) at the end of the iteration.
        TfrmReport w(nullptr);
        w.setReportContext(f.context());
        w.FormShow();
        ReportRunChoices c;
        c.kind = ReportKind::MultWhse;
        c.MultWhsePick = "Fab";
        c.MultWhseFrom = EncodeDateSerial(2026, 1, 1);
        c.MultWhseTo = EncodeDateSerial(2026, 12, 31);
        c.MultWhsePDF = false;
        c.MultWhseXLS = true;
        c.MultWhseTotalsOnly = totalsOnly;
        c.PdfName = f.dir.path() + "/pieces";
        // Only RunJobReport is timed; setting up the window is not.
        written += Seconds([&] { w.reportRun().RunJobReport(c); });
        if (!QFileInfo::exists(w.reportRun().MultWhseXlsFile))
            state.SkipWithError("the workbook was not written");

        // The same ten queries, every written field read, nothing written.
        ReportQuery q = w.reportRun().MultWhseSql;
        // Reset on every iteration, so the rows counter holds one run's total rather than a
        // running sum.
        rows = 0;
        stepped += Seconds([&] {
            for (int b = 0; b < kBranches; ++b) {
                q.conditions.last().values = {f.codes[b]};
                Connection conn;
                ConnectionSettings s;
                s.filePath = f.schedules[b];
                // Opened read-only; this pass writes nothing.
                s.readOnly = true;
                conn.open(s);
                Dataset ds;
                ds.setConnection(&conn);
                ds.setSql(q.sql(), q.values());
                ds.open();
                rows += ds.recordCount();
                for (ds.first(); !ds.eof(); ds.next())
                    for (const QString &field : fields)
                        benchmark::DoNotOptimize(ds.value(field));
            }
        });
        w.done(0);
    }
    ReportRatio(state, "xls_s", written, "query_s", stepped);
    state.counters["rows"] = rows;
    // Example: two iterations totalling 3.0 s over 30,000 rows give 1.5 s per run, or 50 µs per
    // row. With no rows the result is 0.
    state.counters["us_per_row"] = rows > 0 ? written / double(state.iterations()) / rows * 1e6 : 0;
}

// UseRealTime reports wall-clock time.
BENCHMARK(BM_MultWhseWorkbook)
    ->ArgName("totals_only")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    // Set before the QApplication exists, so the report window needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The fixture is reset before the application is destroyed at return.
    g_fixture.reset();
    return 0;
}
