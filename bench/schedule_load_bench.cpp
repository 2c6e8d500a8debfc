// The schedule load of 20,000 jobs from a schedule file into the job grid
// (settings row, passes, job query, dataset, grouping by week and day, first
// paint offscreen), beside the bare SELECT of the same rows stepped through
// QSqlQuery with every value read. BM_LoadVsBareSelect times both in one
// loop and reports the ratio.
#include "BenchTiming.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "app/MainFrmSchedule.h"
#include "common/ProgramGlobals.h"
#include "datastore/BranchList.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "platform/HeapThresholds.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// Builds one shared fixture on first use: a temporary branch folder holding a schedule file of
// kJobs jobs, a branch list that points at it, an open warehouse session, and a TMainSchedule
// placed in an offscreen widget. Each load pass reloads the jobs with LoadScheduleData, regroups
// them and renders tvJob into a fixed image. The bare pass runs the SQL the schedule last built
// and reads every column of every row. All three benchmarks use the same fixture, so whichever
// runs first builds it, before its timed loop starts.
constexpr int kJobs = 20000;

// Members are destroyed in reverse order, so schedule goes before the session it was built on,
// both go before area and target, and the temporary folder outlives everything opened inside it.
struct LoadFixture {
    QTemporaryDir dir;
    QObject target;
    QWidget area;
    std::unique_ptr<WarehouseSession> session;
    std::unique_ptr<TMainSchedule> schedule;
    QImage image{1400, 800, QImage::Format_ARGB32_Premultiplied};

    LoadFixture()
    {
        const QString root = dir.path() + "/";
        // Points the config home into the temporary folder, so settings written during the run
        // land there.
        qputenv("XDG_CONFIG_HOME", (root + "config").toUtf8());
        ProgramFolder = root + "program/";
        QDir().mkpath(ProgramFolder);
        const QString folder = root + "branch/";
        QDir().mkpath(folder);
        CreateScheduleFile(folder + kScheduleFileName);
        CreateCrewFile(folder + kCrewFileName, "0001");
        CreateBranchList(ProgramFolder + kBranchListFileName);
        {
            Connection list;
            ConnectionSettings s;
            s.filePath = ProgramFolder + kBranchListFileName;
            list.open(s);
            // The one branch row ties warehouse code 0001, the code the crew file was made with,
            // to this folder's schedule file.
            list.execute("INSERT INTO Branches (Warehouse, Name, Folder, Selected, MainColor, SortOrder, SqlSvr) VALUES "
                         "('0001', 'Bench', ?, 1, 16777215, 1, 0)",
                         {folder + kScheduleFileName});
        }
        {
            Connection c;
            ConnectionSettings s;
            s.filePath = folder + kScheduleFileName;
            c.open(s);
            c.execute("UPDATE system SET Spare1=1");
            const double monday = EncodeDateSerial(2026, 3, 2);
            // All kJobs inserts sit in one transaction, committed after the loop.
            c.begin();
            for (int i = 0; i < kJobs; ++i) {
                // Jobs cycle Monday to Saturday of one week, and each run of six shares a
                // priority. Job 7 lands on monday+1 with priority 2 and company 7; job 97 lands on
                // monday+1 with priority 17 and company 0.
                const double day = monday + i % 6;
                c.execute("INSERT INTO JobHeader (PlannedDlvDate, PlannedDlvWeek, Priority, \"project name\", CompanyName, "
                          "JobNumber, JobID, SplitLevel, PostedInTarnwick, LastModifiedByLister, LinePieces, LineToDo, "
                          "FabHoursLine, FabHours) VALUES (?,?,?,?,?,?,?,0,1,0,?,?,?,?)",
                          {QVariant::fromValue(TDateTime(day)), QVariant::fromValue(TDateTime(monday + 6)),
                           i / 6 + 1, QString("Project %1").arg(i), QString("Company %1").arg(i % 97),
                           QString("J-%1").arg(i), QString("job-%1").arg(i), i % 50, i % 50, (i % 13) * 0.25,
                           (i % 13) * 0.25});
            }
            c.commit();
        }
        session = std::make_unique<WarehouseSession>(&target);
        session->OpenBranchList();
        session->OpenWarehouseDatabase();
        area.resize(1400, 800);
        schedule = std::make_unique<TMainSchedule>(*session, &target, &area);
        // Monday to Saturday covers every planned day written above.
        schedule->DateFrom = EncodeDateSerial(2026, 3, 2);
        schedule->DateTo = EncodeDateSerial(2026, 3, 7);
        // Pending events are handled once here, before any pass is timed.
        area.show();
        QApplication::processEvents();
    }
};

std::unique_ptr<LoadFixture> g_fixture;

// Creates the fixture lazily. QApplication already exists by then, because main constructs it
// before running benchmarks.
LoadFixture &Fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<LoadFixture>();
    return *g_fixture;
}

void BM_LoadIntoGrid(benchmark::State &state)
{
    LoadFixture &f = Fixture();
    for (auto _ : state) {
        f.schedule->LoadScheduleData(-1);
        f.schedule->Regroup(0);
        f.schedule->tvJob->render(&f.image);
        benchmark::DoNotOptimize(f.image.constBits());
    }
    // Taken after the loop, so the counters describe the last pass.
    state.counters["rows"] = f.session->adsSchedHeader->recordCount();
    state.counters["visibleRows"] = f.schedule->tvJob->visibleRowCount();
}

void LoadPass(LoadFixture &f)
{
    f.schedule->LoadScheduleData(-1);
    f.schedule->Regroup(0);
    f.schedule->tvJob->render(&f.image);
    benchmark::DoNotOptimize(f.image.constBits());
}

// Reads each column of each row so every value is fetched. Returns the number of rows stepped
// through.
int BareSelectPass(LoadFixture &f, const QString &sql)
{
    QSqlQuery q = f.session->aconTarnwick()->query(sql);
    const int cols = q.record().count();
    int rows = 0;
    while (q.next()) {
        for (int i = 0; i < cols; ++i)
            benchmark::DoNotOptimize(q.value(i));
        ++rows;
    }
    return rows;
}

void BM_LoadVsBareSelect(benchmark::State &state)
{
    LoadFixture &f = Fixture();
    // One untimed load first, so lastJobQuery holds the SQL that the timed loads run.
    f.schedule->LoadScheduleData(-1);
    const QString sql = f.schedule->lastJobQuery();
    double load = 0, bare = 0;
    int rows = 0;
    for (auto _ : state) {
        // Each iteration times the bare read first and the load second, adding both into running
        // totals over the 8 iterations.
        bare += Seconds([&] { rows = BareSelectPass(f, sql); });
        load += Seconds([&] { LoadPass(f); });
    }
    ReportRatio(state, "load_s", load, "select_s", bare);
    state.counters["rows"] = rows;
    state.counters["columns"] = f.session->adsSchedHeader->fieldCount();
}

void BM_BareSelect(benchmark::State &state)
{
    LoadFixture &f = Fixture();
    f.schedule->LoadScheduleData(-1);
    const QString sql = f.schedule->lastJobQuery();
    Connection *c = f.session->aconTarnwick();
    int rows = 0;
    for (auto _ : state) {
        QSqlQuery q = c->query(sql);
        const int cols = q.record().count();
        rows = 0;
        while (q.next()) {
            for (int i = 0; i < cols; ++i)
                benchmark::DoNotOptimize(q.value(i));
            ++rows;
        }
    }
    state.counters["rows"] = rows;
}

// Benchmarks run in registration order, so the ratio benchmark builds the fixture.
BENCHMARK(BM_LoadVsBareSelect)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadIntoGrid)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    // Set before QApplication is constructed, so widgets can be created and painted without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The fixture holds widgets, so it is released while app still exists.
    g_fixture.reset();
    return 0;
}
