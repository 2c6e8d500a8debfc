// The grid models on 20,000 job-like rows of about 130 columns, read from a
// SQLite file into a Dataset: grouping with summaries, sorting inside the
// groups, expanding every group and one record's edit, next to a plain copy
// of the same values into a vector. BM_RegroupVsPlainRead times a regroup
// and a plain read of the cells it groups and sums in one loop (ratio).
#include "BenchTiming.h"

#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"
#include "platform/HeapThresholds.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Row count for the inserts and for the direct ds.value(r, c) reads. kRows / 2 and kRows / 3 pick
// the edited and expanded records.
constexpr int kRows = 20000;
// Each area combines with eight patterns, giving 64 number columns.
const char *const kAreas[] = {"Line", "Nipple", "LineCombined", "Welded", "NonWelded", "WeldedCombined",
                              "Outlets", "Hanger"};

// Members are destroyed in reverse order. The grouped model goes first, then the table it reads,
// then the dataset, the connection and the directory.
struct Fixture {
    QTemporaryDir dir;
    Connection conn;
    Dataset ds;
    GridTableModel table;
    GridGroupModel grouped;
    QStringList columns;
    // Indices into columns, except qtyField, which comes from the dataset. The constructor
    // replaces the -1 starting values.
    int day = -1, week = -1, priority = -1, projectName = -1, qtyField = -1;

    Fixture()
    {
        ConnectionSettings s;
        s.filePath = dir.path() + "/bench.qsd";
        conn.open(s);

        // ID, dates and texts, then the eight areas' number columns, then fillers to about 130.
        QStringList ddl = {"ID INTEGER PRIMARY KEY", "PlannedDlvDate DATETIME", "PlannedDlvWeek DATETIME",
                           "Priority INTEGER", "\"Project Name\" TEXT", "CompanyName TEXT", "JobNumber TEXT",
                           "Weight REAL", "Notes TEXT"};
        // Patterns starting with "Fab" become REAL, except FabCnt%1, which also starts with "Fab".
        // So FabLeftWelded is REAL and WeldedPieces is INTEGER.
        const char *perArea[] = {"FabCnt%1", "Fab%1", "%1Pieces", "%1ToDo", "%1Done", "FabLeft%1", "Men%1",
                                 "FabHours%1"};
        for (const char *a : kAreas)
            for (const char *p : perArea)
                ddl << QString::fromLatin1(p).arg(QLatin1String(a)) + (QByteArray(p).startsWith("Fab") && QByteArray(p) != "FabCnt%1" ? " REAL" : " INTEGER");
        // 9 base columns plus 64 area columns make 73, so Extra0 to Extra56 fill up to 130. Every
        // third Extra is TEXT.
        for (int i = 0; ddl.size() < 130; ++i)
            ddl << QString("Extra%1 %2").arg(i).arg(i % 3 == 0 ? "TEXT" : "INTEGER");
        for (const QString &d : ddl)
            columns << d.section(' ', 0, d.startsWith('"') ? 1 : 0);
        conn.execute("CREATE TABLE Jobs (" + ddl.join(", ") + ")");

        // A fixed seed gives the same rows on every run.
        std::mt19937 rng(7);
        const double firstDay = EncodeDateSerial(2024, 1, 7);   // a Sunday
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks << "?";
        const QString insert = "INSERT INTO Jobs VALUES (" + marks.join(',') + ")";
        conn.begin();
        for (int r = 0; r < kRows; ++r) {
            QVariantList v;
            // One row in ten gets null dates.
            const bool dated = rng() % 10 != 0;
            const int dayOffset = int(rng() % 90);
            // A whole hour on one of 90 days from the first Sunday.
            const double when = firstDay + dayOffset + (rng() % 24) / 24.0;
            // Rounds the day offset up to a multiple of 7. Offset 0 keeps firstDay, offsets 1 to 7
            // give firstDay + 7, and offset 8 gives firstDay + 14.
            const double weekKey = firstDay + ((dayOffset + 6) / 7) * 7;
            v << r + 1 << (dated ? QVariant::fromValue(TDateTime(when)) : QVariant())
              << (dated ? QVariant::fromValue(TDateTime(weekKey)) : QVariant()) << int(rng() % 40 + 1)
              << QString("Project %1").arg(rng() % 5000) << QString("Company %1").arg(rng() % 300)
              << QString("J%1").arg(100000 + r) << double(rng() % 100000) / 10.0 << QString("note");
            // Fills the remaining columns to match the DDL types: text for every third Extra,
            // doubles for the REAL Fab columns, integers for the rest.
            while (v.size() < columns.size()) {
                const QString &name = columns[v.size()];
                if (name.startsWith("Extra") && name.mid(5).toInt() % 3 == 0)
                    v << QString("x%1").arg(rng() % 100);
                else if (name.startsWith("Fab") && !name.startsWith("FabCnt"))
                    v << double(rng() % 1000) / 8.0;
                else
                    v << int(rng() % 500);
            }
            conn.execute(insert, v);
        }
        conn.commit();

        ds.setConnection(&conn);
        ds.setSql("SELECT * FROM Jobs ORDER BY PlannedDlvDate, Priority, \"Project Name\", ID");
        ds.open();

        QVector<GridColumnBinding> bindings;
        for (const QString &c : std::as_const(columns))
            bindings.append({"col" + c, c, c, {}});
        table.setColumns(bindings);
        table.setDataset(&ds);
        day = columns.indexOf("PlannedDlvDate");
        week = columns.indexOf("PlannedDlvWeek");
        priority = columns.indexOf("Priority");
        projectName = columns.indexOf("\"Project Name\"");
        // FabCntLine's index in the dataset, the field the edit benchmark changes.
        qtyField = ds.fieldIndex("FabCntLine");

        // The job grid's summary sets: counts and about 50 sums per set.
        QVector<GridSummaryItem> items = {{projectName, GridSummaryKind::Count, "Day totals"}};
        const char *summed[] = {"FabCnt%1", "Fab%1", "%1ToDo", "FabLeft%1", "%1Done"};
        for (const char *p : summed)
            for (const char *a : kAreas)
                items.append({int(columns.indexOf(QString::fromLatin1(p).arg(QLatin1String(a)))), GridSummaryKind::Sum, ",0"});
        items.append({int(columns.indexOf("Weight")), GridSummaryKind::Sum, ",0"});
        items.append({int(columns.indexOf("CompanyName")), GridSummaryKind::Count, ""});
        grouped.setGroupColumns({week, day});
        grouped.setFooterSummary(items);
        // The same 43 items serve the footer and both group levels.
        grouped.setGroupSummary(day, items);
        grouped.setGroupSummary(week, items);
        grouped.setSourceModel(&table);
        ds.first();
    }
};

Fixture &F()
{
    static Fixture f;
    return f;
}

void BM_PlainCopyIntoVector(benchmark::State &state)
{
    Fixture &f = F();
    const int columns = f.ds.fieldCount();
    for (auto _ : state) {
        std::vector<QVariant> copy;
        // 20,000 × 130 = 2,600,000 slots, reserved so push_back never reallocates.
        copy.reserve(size_t(kRows) * columns);
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < columns; ++c)
                copy.push_back(f.ds.value(r, c));
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["values"] = double(kRows) * columns;
}

// The cells a regroup reads (the two date keys and every summed column),
// each row's copied into vectors, with nothing grouped or added.
void PlainReadOfGroupedCells(Fixture &f, std::vector<double> &out)
{
    // The two date keys plus the footer's 41 Sum columns make 43 fields, so out holds 860,000
    // doubles.
    QVector<int> fields{f.ds.fieldIndex("PlannedDlvDate"), f.ds.fieldIndex("PlannedDlvWeek")};
    for (const GridSummaryItem &i : f.grouped.footerSummaryItems())
        if (i.kind == GridSummaryKind::Sum)
            fields << f.ds.fieldIndex(f.columns[i.column]);
    out.assign(size_t(kRows) * fields.size(), 0.0);
    size_t k = 0;
    for (int r = 0; r < kRows; ++r)
        for (int c : std::as_const(fields)) {
            const QVariant v = f.ds.value(r, c);
            out[k++] = v.metaType() == QMetaType::fromType<TDateTime>() ? v.value<TDateTime>().value : v.toDouble();
        }
}

void BM_RegroupVsPlainRead(benchmark::State &state)
{
    Fixture &f = F();
    std::vector<double> out;
    double regroup = 0, plain = 0;
    for (auto _ : state) {
        // Both are timed in the same iteration. out is reused, and assign resets it each time.
        plain += Seconds([&] { PlainReadOfGroupedCells(f, out); });
        regroup += Seconds([&] { f.grouped.regroup(); });
    }
    benchmark::DoNotOptimize(out.data());
    ReportRatio(state, "regroup_s", regroup, "plain_s", plain);
    state.counters["rows"] = kRows;
    state.counters["columns"] = f.ds.fieldCount();
}

void BM_RegroupWithSummaries(benchmark::State &state)
{
    Fixture &f = F();
    for (auto _ : state)
        f.grouped.regroup();
    // Counts after the last regroup.
    state.counters["groups"] = f.grouped.groupCount();
    state.counters["visibleRows"] = f.grouped.visibleRowCount();
}

void BM_WeekGroupingOnOff(benchmark::State &state)
{
    Fixture &f = F();
    // Starts true, so the first iteration groups by day alone. After the loop both levels are
    // restored for the benchmarks that follow.
    bool week = true;
    for (auto _ : state) {
        week = !week;
        if (week)
            f.grouped.setGroupColumns({f.week, f.day});
        else
            f.grouped.setGroupColumns({f.day});
    }
    f.grouped.setGroupColumns({f.week, f.day});
}

void BM_SortInsideGroups(benchmark::State &state)
{
    Fixture &f = F();
    // Alternates the key so each call changes the order. Clearing the keys afterwards leaves the
    // source order.
    bool byName = false;
    for (auto _ : state) {
        byName = !byName;
        f.grouped.setSortKeys({{byName ? f.projectName : f.priority, Qt::AscendingOrder}});
    }
    f.grouped.setSortKeys({});
}

void BM_ExpandAll(benchmark::State &state)
{
    Fixture &f = F();
    for (auto _ : state) {
        // Collapsing is untimed, so each timed expandAll opens every group.
        state.PauseTiming();
        f.grouped.collapseAll();
        state.ResumeTiming();
        f.grouped.expandAll();
    }
}

void BM_ExpandOneDayGroup(benchmark::State &state)
{
    Fixture &f = F();
    // The group holding source row 10,000, toggled open and shut.
    const int g = f.grouped.groupOfSourceRow(kRows / 2);
    bool open = true;
    for (auto _ : state) {
        open = !open;
        f.grouped.setExpanded(g, open);
    }
    f.grouped.setExpanded(g, true);
}

void BM_UpdateOneRecordSums(benchmark::State &state)
{
    Fixture &f = F();
    // Record 10,000 stays in edit through the loop; cancel afterwards discards the values set.
    f.ds.moveTo(kRows / 2);
    f.ds.edit();
    int value = 0;
    for (auto _ : state)
        f.ds.setValue(f.qtyField, ++value);   // moves the sums of its groups by the difference
    f.ds.cancel();
}

void BM_MoveOneRecordToAnotherDay(benchmark::State &state)
{
    Fixture &f = F();
    f.ds.moveTo(kRows / 3);
    f.ds.edit();
    const int field = f.ds.fieldIndex("PlannedDlvDate");
    // Alternates between base + 9 and base: i = 1 gives +9, i = 2 gives +0. Only PlannedDlvDate
    // changes; PlannedDlvWeek keeps its value.
    const double base = EncodeDateSerial(2024, 2, 1);
    int i = 0;
    for (auto _ : state)   // regroups from the values already read
        f.ds.setValue(field, QVariant::fromValue(TDateTime(base + (++i % 2) * 9)));
    f.ds.cancel();
}

// Runs for at least one second of iterations rather than a fixed count.
BENCHMARK(BM_RegroupVsPlainRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainCopyIntoVector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegroupWithSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeekGroupingOnOff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortInsideGroups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandAll)->Unit(benchmark::kMillisecond);
// A single group toggle is timed in microseconds.
BENCHMARK(BM_ExpandOneDayGroup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateOneRecordSums)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveOneRecordToAnotherDay)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Stops with 1 on an unknown flag, before the data is built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    F();   // build the data before timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
