// The file schedule's whole-file passes over 20,000 jobs on SQLite, each of
// which holds the file's write lock for its whole run: the re-synch (every
// job re-posted through the record rules), the upgrade of a file at the
// oldest level (safety copies, schema steps, priorities, the rules, split
// totals, JobID checks, compaction), and a plain UPDATE of every row as the
// floor to compare them with.
#include "jobs/ScheduleRebuild.h"

#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/SchemaDdl.h"
#include "datastore/WarehouseSession.h"
#include "platform/db/Connection.h"

#include "bench/BenchFiles.h"
#include "bench/BenchMain.h"
#include "bench/BenchTiming.h"
#include "bench/BlockedWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// Makes one schedule file of kJobs jobs per schema level in a temporary folder, then runs each
// whole-file pass on a fresh working copy of it. ReSynchJobs gets an open connection,
// RebuildScheduleFile finds its file through the globals that Working sets, and the floor is one
// UPDATE in one transaction. The paired benchmarks sum the floor and the pass over iterations and
// report their ratio. While a pass runs, a BlockedWriter on the same file supplies a held-off
// figure, and the largest one is kept. Copying afresh each iteration makes every pass start from
// identical rows.
constexpr int kJobs = 20000;

// A file of 20,000 jobs at the level given, made once per level.
QString MakeFile(QTemporaryDir &dir, int level)
{
    const QString path = dir.path() + QStringLiteral("/level%1.qsd").arg(level);
    // Jobs come in pairs sharing a JobID, at split levels 1 and 2. Jobs 0 and 1 are both J0. Job
    // 13 is J6 at split level 2, with priority 14 and date 2025-02-10. The padded Truck value
    // means TRIM changes every row.
    return MadeScheduleFile(path, level, [&](Connection &c) {
        c.execute("INSERT INTO system (Version, VersionReSynch) VALUES (?, 0)", {level});
        for (int i = 0; i < kJobs; ++i)
            c.execute(
                "INSERT INTO JobHeader (JobNumber, \"project name\", JobID, SplitLevel, Priority, PlannedDlvDate, "
                "Truck, LinePieces, LineDone, WeldedPieces, FabHours) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {QString::number(i), QStringLiteral("Job %1").arg(i % 5000), QStringLiteral("J%1").arg(i / 2),
                 i % 2 ? 2 : 1, i % 40 + 1,
                 QStringLiteral("2025-%1-10 00:00:00.000").arg(i % 12 + 1, 2, 10, QChar('0')), QStringLiteral(" T "),
                 i % 40, i % 7, i % 30, 0.5 * (i % 61)});
    });
}

// The working copy of a made file, where the rebuild looks for it.
QString Working(QTemporaryDir &dir, const QString &made)
{
    const QString folder = dir.path() + QStringLiteral("/data/");
    // The folder is emptied first because QFile::copy does not overwrite an existing file.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile::copy(made, folder + QStringLiteral("job.qsd"));
    // These globals are what RebuildScheduleFile reads, so they must be set before it runs.
    DataFolder = folder;
    ScheduleFileName = QStringLiteral("job.qsd");
    return folder + QStringLiteral("job.qsd");
}

void BM_ReSynch(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString made = MakeFile(dir, kCurrentSchemaVersion);
    QObject target;
    WarehouseSession session(&target);
    ScheduleRebuild rebuild(session, &target);
    for (auto _ : state) {
        // The copy and the open stay outside the timing, so only ReSynchJobs is measured.
        state.PauseTiming();
        Connection c;
        c.open(FileSettings(Working(dir, made)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(rebuild.ReSynchJobs(c));
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_UpgradeOldFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString made = MakeFile(dir, kBaseSchemaVersion);
    QObject target;
    WarehouseSession session(&target);
    ScheduleRebuild rebuild(session, &target);
    for (auto _ : state) {
        state.PauseTiming();
        Working(dir, made);
        state.ResumeTiming();
        benchmark::DoNotOptimize(rebuild.RebuildScheduleFile(kScheduleTemplateVersion));
        // RebuildIncomplete on the session is checked after each pass. If it is set, the run is
        // marked failed instead of reporting a time.
        if (session.RebuildIncomplete)
            state.SkipWithError("the rebuild did not complete");
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_PlainUpdateOfEveryRow(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString made = MakeFile(dir, kCurrentSchemaVersion);
    for (auto _ : state) {
        state.PauseTiming();
        Connection c;
        c.open(FileSettings(Working(dir, made)));
        state.ResumeTiming();
        // The guard wraps the UPDATE, and the explicit commit ends the transaction inside the
        // timed region.
        TransactionGuard tx(c);
        c.execute("UPDATE JobHeader SET Truck = TRIM(Truck)");
        tx.commit();
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

// Seconds times only the transaction; the copy and the open come before it. The connection closes
// on return, before the caller's next Working removes the folder.
double PlainUpdateSeconds(QTemporaryDir &dir, const QString &made)
{
    Connection c;
    c.open(FileSettings(Working(dir, made)));
    return Seconds([&] {
        TransactionGuard tx(c);
        c.execute("UPDATE JobHeader SET Truck = TRIM(Truck)");
        tx.commit();
    });
}

void BM_ReSynchVsPlainUpdate(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString made = MakeFile(dir, kCurrentSchemaVersion);
    QObject target;
    WarehouseSession session(&target);
    ScheduleRebuild rebuild(session, &target);
    double pass = 0, plain = 0, heldOff = 0;
    for (auto _ : state) {
        // The floor gets its own working copy first. Working then replaces it with a new copy for
        // the re-synch.
        plain += PlainUpdateSeconds(dir, made);
        Connection c;
        ConnectionSettings s;
        s.filePath = Working(dir, made);
        c.open(s);
        // Constructed after the connection is open and before the timed pass. Its stop() value
        // feeds held_off_s.
        BlockedWriter writer(s.filePath);
        pass += Seconds([&] { benchmark::DoNotOptimize(rebuild.ReSynchJobs(c)); });
        heldOff = std::max(heldOff, writer.stop());
    }
    ReportRatio(state, "resynch_s", pass, "plain_s", plain);
    state.counters["held_off_s"] = heldOff;
    state.counters["rows"] = kJobs;
}

void BM_UpgradeVsPlainUpdate(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString made = MakeFile(dir, kBaseSchemaVersion);
    // The floor runs on a current-level copy, while the upgrade starts from the base-level one.
    const QString current = MakeFile(dir, kCurrentSchemaVersion);
    QObject target;
    WarehouseSession session(&target);
    ScheduleRebuild rebuild(session, &target);
    double pass = 0, plain = 0, heldOff = 0;
    for (auto _ : state) {
        plain += PlainUpdateSeconds(dir, current);
        const QString path = Working(dir, made);
        BlockedWriter writer(path);
        pass += Seconds([&] { benchmark::DoNotOptimize(rebuild.RebuildScheduleFile(kScheduleTemplateVersion)); });
        heldOff = std::max(heldOff, writer.stop());
        if (session.RebuildIncomplete)
            state.SkipWithError("the rebuild did not complete");
    }
    ReportRatio(state, "upgrade_s", pass, "plain_s", plain);
    state.counters["held_off_s"] = heldOff;
    state.counters["rows"] = kJobs;
}

// UseRealTime reports wall-clock time rather than the CPU time of the benchmark thread.
BENCHMARK(BM_ReSynchVsPlainUpdate)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_UpgradeVsPlainUpdate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReSynch)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UpgradeOldFile)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainUpdateOfEveryRow)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // Passes a setup that sets UsersOffWaitMs to zero.
    return RunWidgetBenchmarks(argc, argv, [] { UsersOffWaitMs = 0; });
}
