// The before-post path of the job list: 10,000 posts of job rows through a
// Dataset on a SQLite schedule file, with the record rules attached and
// without them, and the rules alone over the dataset's rows (no write).
// Reported per record. The posts of one pass share a transaction, as a bulk
// path's do, so the figures show the program's work rather than the disk's.
// The rows are inserted raw; a schedule's rows have been through the rules
// when they were last written, so each fixture posts every row once through
// them before timing (the plain fixture too, so both hold the same rows).
// BM_PostRulesVsPlain times both in one loop and reports the ratio.
#include "BenchTiming.h"

#include "jobs/JobStoreRules.h"
#include "jobs/rules/WorkAreas.h"

#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/HeapThresholds.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kJobs = 10000;

struct Fixture {
    QTemporaryDir dir;
    Connection conn;
    Dataset jobs;
    JobRuleContext ctx;

    Fixture()
    {
        const QString path = dir.path() + "/job.qsd";
        CreateScheduleFile(path);
        ConnectionSettings s;
        s.filePath = path;
        conn.open(s);
        const double base = EncodeDateSerial(2025, 1, 6);
        QStringList cols{QStringLiteral("\"project name\""), QStringLiteral("Priority"),
                         QStringLiteral("PlannedDlvDate"), QStringLiteral("Warehouse"), QStringLiteral("FabHours")};
        for (WorkArea a : kWorkAreas) {
            const AreaFieldNames &f = AreaFields(a);
            cols << f.pieces << f.done << f.fab << f.fabCnt << f.fabHours;
        }
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i)
            marks << QStringLiteral("?");
        const QString insert =
            QStringLiteral("INSERT INTO JobHeader (%1) VALUES (%2)").arg(cols.join(", "), marks.join(", "));
        TransactionGuard tx(conn);
        for (int i = 0; i < kJobs; ++i) {
            QVariantList v{QStringLiteral("Job %1").arg(i), i % 40 + 1,
                           QVariant::fromValue(TDateTime(base + i % 200 + 0.5)), QStringLiteral("W1"), 0.5 * (i % 61)};
            for (int k = 0; k < 8; ++k)
                v << (i + 7 * k) % 40 << (i + 3 * k) % 45 << 0.25 * ((i + k) % 33) << (i + 5 * k) % 50
                  << 0.2 * ((i + 2 * k) % 29);
            conn.execute(insert, v);
        }
        tx.commit();

        jobs.setConnection(&conn);
        ApplyJobHeaderFieldTypes(jobs);
        jobs.setSql(QStringLiteral("SELECT * FROM JobHeader ORDER BY ID"));
        jobs.open();
        ctx.CurrentWarehouse = QStringLiteral("W1");
        ctx.Now = EncodeDateSerial(2025, 6, 2);
        AttachJobRecordRules(jobs, ctx);
        postAll(1);
        DetachJobRecordRules(jobs);
    }

    void postAll(int pass)
    {
        TransactionGuard tx(conn);
        for (int r = 0; r < jobs.recordCount(); ++r) {
            jobs.moveTo(r);
            jobs.edit();
            jobs.setValue(QStringLiteral("Notes"), pass % 2 ? QStringLiteral("odd") : QStringLiteral("even"));
            jobs.post();
        }
        tx.commit();
    }
};

void BM_PostWithRecordRules(benchmark::State &state)
{
    Fixture f;
    AttachJobRecordRules(f.jobs, f.ctx);
    int pass = 0;
    for (auto _ : state)
        f.postAll(pass++);
    state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_PostWithoutRules(benchmark::State &state)
{
    Fixture f;
    int pass = 0;
    for (auto _ : state)
        f.postAll(pass++);
    state.SetItemsProcessed(state.iterations() * kJobs);
}

// Both paths in one loop, each on its own file: a pass of 10,000 posts with
// the rules, then one without.
void BM_PostRulesVsPlain(benchmark::State &state)
{
    Fixture withRules, plain;
    AttachJobRecordRules(withRules.jobs, withRules.ctx);
    double rules = 0, bare = 0;
    int pass = 0;
    for (auto _ : state) {
        rules += Seconds([&] { withRules.postAll(pass); });
        bare += Seconds([&] { plain.postAll(pass); });
        ++pass;
    }
    ReportRatio(state, "rules_s", rules, "plain_s", bare);
    state.counters["rows"] = kJobs;
    state.counters["columns"] = withRules.jobs.fieldCount();
}

// The rules over each row in edit state, the edit then cancelled.
void BM_RecordRulesOnDatasetRows(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state) {
        for (int r = 0; r < f.jobs.recordCount(); ++r) {
            f.jobs.moveTo(r);
            f.jobs.edit();
            const JobRuleOutcome out = RunJobRecordRules(f.jobs, f.ctx);
            benchmark::DoNotOptimize(out.ran);
            f.jobs.cancel();
        }
    }
    state.SetItemsProcessed(state.iterations() * kJobs);
}

}   // namespace

BENCHMARK(BM_PostRulesVsPlain)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_PostWithRecordRules)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PostWithoutRules)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RecordRulesOnDatasetRows)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
