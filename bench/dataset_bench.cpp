// Reading a job-sized table through Dataset against the same SELECT stepped
// through by a plain QSqlQuery. SQLite, 50,000 rows of 200 mixed columns.
// BM_DatasetVsPlain times both in one loop and reports the ratio.
#include "BenchTiming.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/HeapThresholds.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 50000;
constexpr int kColumns = 200;   // ID and 199 others

// Picks a declared type by c % 10, so F13 is VARCHAR(20) and F10 is VARCHAR(40). The value switch
// in the constructor uses the same c % 10, so each column's values fit its type.
const char *TypeOfColumn(int c)
{
    static const char *const types[] = {"VARCHAR(40)", "INTEGER", "REAL", "VARCHAR(20)", "BOOLEAN",
                                        "DATETIME",    "TEXT",    "SINGLE", "INTEGER",   "MEMO"};
    return types[c % 10];
}

// Builds the 200-column table once in a temporary directory and keeps its connection open. Every
// benchmark reads from this connection.
struct Fixture {
    QTemporaryDir dir;
    Connection conn;
    QString sql = QStringLiteral("SELECT * FROM JobHeader");
    // Positions in a SELECT * row. ID is 0 and Fn is n, so these name F3, F2, F5 and F4 by index.
    int colNumber = 0, colHours = 0, colDate = 0, colDone = 0;

    Fixture()
    {
        ConnectionSettings s;
        s.filePath = dir.path() + "/job.qsd";
        conn.open(s);
        // ID is left out of the INSERT's column list, so SQLite assigns it. F1 is therefore
        // placeholder 0, which is why values are bound at c - 1.
        QStringList cols{QStringLiteral("ID INTEGER PRIMARY KEY AUTOINCREMENT")};
        QStringList names, marks;
        for (int c = 1; c < kColumns; ++c) {
            cols << QStringLiteral("F%1 %2").arg(c).arg(QLatin1String(TypeOfColumn(c)));
            names << QStringLiteral("F%1").arg(c);
            marks << QStringLiteral("?");
        }
        conn.execute(QStringLiteral("CREATE TABLE JobHeader (%1)").arg(cols.join(", ")));
        // All 50,000 inserts share one transaction, committed below. Otherwise each row would
        // commit on its own under SQLite's autocommit.
        TransactionGuard tx(conn);
        QSqlQuery q(conn.database());
        // Prepared once and reused for every row; only the bound values change.
        q.prepare(QStringLiteral("INSERT INTO JobHeader (%1) VALUES (%2)").arg(names.join(", "), marks.join(", ")));
        const double day = EncodeDateSerial(2024, 1, 1);
        for (int r = 0; r < kRows; ++r) {
            for (int c = 1; c < kColumns; ++c) {
                QVariant v;
                // The null pattern shifts with the row. Row 0, column 5 gives (0 + 5) % 5 == 0, so
                // v stays an empty QVariant.
                if ((r + c) % 5 != 0) {   // a fifth of the values null
                    switch (c % 10) {
                    case 0: case 3: case 6: case 9:
                        v = QStringLiteral("Job %1 col %2").arg(r).arg(c);
                        break;
                    case 1: case 8: v = r * 7 + c; break;
                    case 2: v = r * 0.25 + c; break;
                    // SINGLE values pass through float, so they carry only float precision.
                    case 7: v = double(float(r * 0.1)); break;
                    // BOOLEAN is stored as 0 or 1, alternating along the row.
                    case 4: v = (r + c) % 2; break;
                    // Dates are stored as text, at noon, (r % 300) days after 2024-01-01. Row 301
                    // gives day + 1 + 0.5.
                    case 5: v = DateSerialToStorageText(day + (r % 300) + 0.5); break;
                    }
                }
                q.bindValue(c - 1, v);
            }
            q.exec();
        }
        tx.commit();
        colNumber = 3;   // VARCHAR(20)
        colHours = 2;    // REAL
        colDate = 5;     // DATETIME
        colDone = 4;     // BOOLEAN
    }
};

Fixture &TheFixture()
{
    static Fixture f;
    return f;
}

// Reads five columns by index through a forward-only query, which need not keep passed rows. The
// date is taken only as text length, while DatasetPass converts it to TDateTime.
void PlainPass(Fixture &f)
{
    QSqlQuery q(f.conn.database());
    q.setForwardOnly(true);
    q.exec(f.sql);
    qint64 sum = 0;
    double hours = 0;
    while (q.next()) {
        sum += q.value(0).toLongLong();
        sum += q.value(f.colNumber).toString().size();
        hours += q.value(f.colHours).toDouble();
        sum += q.value(f.colDate).toString().size();
        sum += q.value(f.colDone).toInt();
    }
    // Keeps the sums alive so the reads that feed them are not dropped.
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(hours);
}

// Creates and opens a new Dataset on every call, so its time includes the open as well as the walk
// over the rows.
void DatasetPass(Fixture &f)
{
    Dataset ds;
    ds.setConnection(&f.conn);
    ds.setSql(f.sql);
    ds.open();
    qint64 sum = 0;
    double hours = 0;
    for (ds.first(); !ds.eof(); ds.next()) {
        sum += ds.value(0).toLongLong();
        sum += ds.value(f.colNumber).toString().size();
        hours += ds.value(f.colHours).toDouble();
        hours += ds.value(f.colDate).value<TDateTime>().value;
        sum += ds.value(f.colDone).toBool();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(hours);
}

void BM_DatasetVsPlain(benchmark::State &state)
{
    // The first call builds the 50,000-row table, outside any timing.
    Fixture &f = TheFixture();
    // One pass of each first, untimed: the first grows the heap to the rows'
    // size and reads the file into the cache, which later passes find done.
    PlainPass(f);
    DatasetPass(f);
    // Both passes run in the same iteration, one after the other, so they see the same cache and
    // heap. ReportRatio receives the totals.
    double plain = 0, dataset = 0;
    for (auto _ : state) {
        plain += Seconds([&] { PlainPass(f); });
        dataset += Seconds([&] { DatasetPass(f); });
    }
    ReportRatio(state, "dataset_s", dataset, "plain_s", plain);
    state.counters["rows"] = kRows;
    state.counters["columns"] = kColumns;
}

// Does the same reads as PlainPass, inline, and reports rows per second through SetItemsProcessed.
void BM_PlainQuery(benchmark::State &state)
{
    Fixture &f = TheFixture();
    for (auto _ : state) {
        QSqlQuery q(f.conn.database());
        q.setForwardOnly(true);
        q.exec(f.sql);
        qint64 sum = 0;
        double hours = 0;
        while (q.next()) {
            sum += q.value(0).toLongLong();
            sum += q.value(f.colNumber).toString().size();
            hours += q.value(f.colHours).toDouble();
            sum += q.value(f.colDate).toString().size();
            sum += q.value(f.colDone).toInt();
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(hours);
    }
    // Each iteration reads every row, so five iterations count 250,000 items.
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Dataset(benchmark::State &state)
{
    Fixture &f = TheFixture();
    for (auto _ : state) {
        Dataset ds;
        ds.setConnection(&f.conn);
        ds.setSql(f.sql);
        ds.open();
        qint64 sum = 0;
        double hours = 0;
        for (ds.first(); !ds.eof(); ds.next()) {
            sum += ds.value(0).toLongLong();
            sum += ds.value(f.colNumber).toString().size();
            hours += ds.value(f.colHours).toDouble();
            hours += ds.value(f.colDate).value<TDateTime>().value;
            sum += ds.value(f.colDone).toBool();
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(hours);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The same reads by field name, as most of the program's code reads.
void BM_DatasetByName(benchmark::State &state)
{
    Fixture &f = TheFixture();
    for (auto _ : state) {
        Dataset ds;
        ds.setConnection(&f.conn);
        ds.setSql(f.sql);
        ds.open();
        qint64 sum = 0;
        double hours = 0;
        for (ds.first(); !ds.eof(); ds.next()) {
            // Five name lookups per row, 250,000 per pass, on top of the reads by index.
            sum += ds.value(QStringLiteral("ID")).toLongLong();
            sum += ds.value(QStringLiteral("F3")).toString().size();
            hours += ds.value(QStringLiteral("F2")).toDouble();
            hours += ds.value(QStringLiteral("F5")).value<TDateTime>().value;
            sum += ds.value(QStringLiteral("F4")).toBool();
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(hours);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Requery of an open dataset (the refresh path).
void BM_DatasetRequery(benchmark::State &state)
{
    Fixture &f = TheFixture();
    // Opened once, outside the loop, so only requery is timed. Nothing is read after it.
    Dataset ds;
    ds.setConnection(&f.conn);
    ds.setSql(f.sql);
    ds.open();
    for (auto _ : state)
        ds.requery();
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

// Fixed at five iterations, since each pass already reads all 50,000 rows of 200 columns.
BENCHMARK(BM_DatasetVsPlain)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainQuery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Dataset)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DatasetByName)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DatasetRequery)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
