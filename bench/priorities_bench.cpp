// Renumbering a date group of 1,000 jobs in a SQLite schedule file: the
// renumbering (one transaction, a savepoint per row) against the same number
// of plain UPDATEs of Priority in one transaction. BM_RenumberVsPlainUpdates
// times both in one loop and gives their ratio.
#include "jobs/DateGroupPriorities.h"

#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QCoreApplication>
#include "bench/BenchTiming.h"
#include "platform/HeapThresholds.h"
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kJobs = 1000;

struct Fixture {
    QTemporaryDir dir;
    Connection conn;
    QList<qint64> ids;
    double day = EncodeDateSerial(2025, 3, 5);

    Fixture()
    {
        const QString path = dir.path() + "/job.qsd";
        CreateScheduleFile(path);
        ConnectionSettings s;
        s.filePath = path;
        conn.open(s);
        TransactionGuard tx(conn);
        for (int i = 0; i < kJobs; ++i) {
            ids << conn.insertReturningId(
                QStringLiteral("INSERT INTO JobHeader (\"project name\", Priority, PlannedDlvDate, Warehouse, "
                               "LinePieces, LineDone) VALUES (?, ?, ?, ?, ?, ?)"),
                {QStringLiteral("Job %1").arg(i, 4, 10, QLatin1Char('0')), i + 1,
                 QVariant::fromValue(TDateTime(day + 0.5)), QStringLiteral("W1"), 10, i % 10});
        }
        // Another day, left alone by both.
        for (int i = 0; i < kJobs; ++i)
            conn.execute(QStringLiteral("INSERT INTO JobHeader (Priority, PlannedDlvDate) VALUES (?, ?)"),
                         {i + 1, QVariant::fromValue(TDateTime(day + 1))});
        tx.commit();
    }
};

// Each pass moves the first job to the end and back, so every row of the
// group gets a new priority every time.
void BM_RenumberDateGroup(benchmark::State &state)
{
    Fixture f;
    JobRuleContext ctx;
    ctx.BulkUpdate = true;   // no job list to reopen
    DateGroupEnv env;
    env.connection = &f.conn;
    env.Warehouse = QStringLiteral("W1");
    env.ctx = &ctx;
    const QVariant v = QVariant::fromValue(TDateTime(f.day));
    bool toEnd = true;
    for (auto _ : state) {
        const RenumberResult r = RenumberDateGroupPriorities(env, v, f.ids.first(), toEnd ? kJobs : 1, false);
        benchmark::DoNotOptimize(r.written);
        toEnd = !toEnd;
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

// The plain counterpart: the same number of UPDATEs of Priority by ID, one
// transaction.
void PlainUpdates(Fixture &f, int shift)
{
    TransactionGuard tx(f.conn);
    for (int i = 0; i < kJobs; ++i)
        f.conn.execute(QStringLiteral("UPDATE JobHeader SET Priority = ? WHERE ID = ?"),
                       {(i + shift) % kJobs + 1, f.ids.at(i)});
    tx.commit();
}

void BM_PlainUpdates(benchmark::State &state)
{
    Fixture f;
    int shift = 0;
    for (auto _ : state) {
        PlainUpdates(f, shift);
        shift = 1 - shift;
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

// Each on a file of its own, so neither moves the other's rows.
void BM_RenumberVsPlainUpdates(benchmark::State &state)
{
    Fixture f, other;
    JobRuleContext ctx;
    ctx.BulkUpdate = true;
    DateGroupEnv env;
    env.connection = &f.conn;
    env.Warehouse = QStringLiteral("W1");
    env.ctx = &ctx;
    const QVariant v = QVariant::fromValue(TDateTime(f.day));
    bool toEnd = true;
    int shift = 0, rows = 0;
    double renumber = 0, plain = 0;
    for (auto _ : state) {
        renumber += Seconds([&] {
            const RenumberResult r = RenumberDateGroupPriorities(env, v, f.ids.first(), toEnd ? kJobs : 1, false);
            rows = r.rows;
        });
        plain += Seconds([&] { PlainUpdates(other, shift); });
        toEnd = !toEnd;
        shift = 1 - shift;
    }
    ReportRatio(state, "renumber_s", renumber, "plain_s", plain);
    state.counters["rows"] = rows;
}

}   // namespace

BENCHMARK(BM_RenumberDateGroup)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlainUpdates)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RenumberVsPlainUpdates)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
