// "Purge old data" on a file schedule of 22,000 jobs, 20,000 of them shipped
// before the cutoff, in split families of two with two scrap rows each: the
// purge (jobs and the scrap of families no job holds any more, one
// transaction) against a plain DELETE of the same rows (the 20,000 jobs and
// their families' 20,000 scrap rows, by ID), both timed in the same loop on
// fresh copies of one file.
#include "admin/PurgeOldData.h"

#include "bench/BenchFiles.h"
#include "bench/BenchMain.h"
#include "bench/BenchTiming.h"
#include "datastore/WarehouseSession.h"
#include "datastore/SchemaDdl.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kOldJobs = 20000;
constexpr int kKeptJobs = 2000;

QString Made(QTemporaryDir &dir)
{
    const QString path = dir.path() + QStringLiteral("/made.qsd");
    return MadeScheduleFile(path, kCurrentSchemaVersion, [&](Connection &c) {
        const QVariant shipped = QVariant::fromValue(TDateTime(EncodeDateSerial(2022, 6, 1)));
        const QVariant due = QVariant::fromValue(TDateTime(EncodeDateSerial(2024, 6, 1)));
        // The old jobs come first, so that they are the IDs 1 to 20,000.
        for (int i = 0; i < kOldJobs + kKeptJobs; ++i) {
            const bool old = i < kOldJobs;
            const QString family = QStringLiteral("F-%1").arg(i / 2);
            c.execute(
                QStringLiteral("INSERT INTO JobHeader (\"project name\", JobID, ShippedDate, ToBeShipped, SplitLevel, "
                               "Priority) VALUES (?, ?, ?, ?, 0, 1)"),
                {QStringLiteral("Job %1").arg(i), family, old ? shipped : QVariant(), old ? QVariant() : due});
            if (i % 2 == 0)
                for (const char *abbr : {"P1", "P2"})
                    c.execute(QStringLiteral("INSERT INTO Scrap (JobID, Abbr, Pieces) VALUES (?, ?, 3)"),
                              {family, QLatin1String(abbr)});
        }
    });
}

std::unique_ptr<Connection> FreshCopy(QTemporaryDir &dir, const QString &made, const QString &name)
{
    const QString path = dir.path() + QLatin1Char('/') + name;
    QFile::remove(path);
    QFile::copy(made, path);
    auto c = std::make_unique<Connection>();
    c->open(FileSettings(path));
    return c;
}

void BM_PurgeVsPlainDelete(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString made = Made(dir);
    const int cutoff = int(EncodeDateSerial(2023, 1, 15));
    double purge = 0, plain = 0;
    for (auto _ : state) {
        auto a = FreshCopy(dir, made, QStringLiteral("purged.qsd"));
        auto b = FreshCopy(dir, made, QStringLiteral("plain.qsd"));
        int removed = 0;
        purge += Seconds([&] { removed = PurgeOldJobs(*a, cutoff, SqlCondition()); });
        if (removed != kOldJobs)
            state.SkipWithError("the purge did not remove the old jobs");
        // The old jobs and their families' scrap rows were made first.
        plain += Seconds([&] {
            TransactionGuard tx(*b);
            b->execute(QStringLiteral("DELETE FROM Scrap WHERE ID <= ?"), {kOldJobs});
            b->execute(QStringLiteral("DELETE FROM JobHeader WHERE ID <= ?"), {kOldJobs});
            tx.commit();
        });
        const QString left = QStringLiteral("SELECT (SELECT COUNT(*) FROM JobHeader), (SELECT COUNT(*) FROM Scrap)");
        if (a->rows(left) != b->rows(left))
            state.SkipWithError("the plain delete removed other rows than the purge");
    }
    ReportRatio(state, "purge_s", purge, "plain_delete_s", plain);
    state.counters["rows"] = kOldJobs;
}

BENCHMARK(BM_PurgeVsPlainDelete)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv) { return RunWidgetBenchmarks(argc, argv); }
