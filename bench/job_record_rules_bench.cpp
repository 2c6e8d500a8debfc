// The job record rules over 100,000 in-memory job records (the size of a
// large schedule load that re-posts every row), reported per record.

#include "jobs/rules/JobRecord.h"
#include "jobs/rules/JobRecordRules.h"
#include "jobs/rules/SplitTotals.h"
#include "jobs/rules/WorkAreas.h"

#include "platform/DateSerial.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Records built once per benchmark run. The per_record counter divides the time across this many.
constexpr int kRecords = 100000;

// Values come from the record index i and the area counter k, so every run builds the same
// records. For i = 10 and k = 0: pieces 10, done 10, fab 2.5, fabCnt 10, fabHours 2.0. Every fifth
// record has no PlannedDlvDate and every tenth has an empty Warehouse.
std::vector<JobRecord> MakeRecords()
{
    std::vector<JobRecord> records;
    records.reserve(kRecords);
    const double base = EncodeDateSerial(2024, 1, 1);
    for (int i = 0; i < kRecords; ++i) {
        JobRecord r = JobRecord::ForJobRules();
        // k follows the order of kWorkAreas and offsets each area's values.
        int k = 0;
        for (WorkArea area : kWorkAreas) {
            const AreaFieldNames &f = AreaFields(area);
            const int pieces = (i + 7 * k) % 40;
            r.loadValue(f.pieces, pieces);
            r.loadValue(f.done, (i + 3 * k) % 45);
            r.loadValue(f.fab, 0.25 * ((i + k) % 33));
            r.loadValue(f.fabCnt, (i + 5 * k) % 50);
            r.loadValue(f.fabHours, 0.2 * ((i + 2 * k) % 29));
            // Only areas with a non-empty men field name get a men value, here 1 to 3.
            if (!f.men.isEmpty())
                r.loadValue(f.men, 1 + (i + k) % 3);
            ++k;
        }
        r.loadValue("FabHours", 0.5 * (i % 61));
        if (i % 5 != 0)
            r.loadValue("PlannedDlvDate", QVariant::fromValue(TDateTime(base + i % 400 + 0.5)));
        r.loadValue("ToBeShipped", QVariant::fromValue(TDateTime(base + i % 300)));
        r.loadValue("Warehouse", i % 10 == 0 ? QString() : QStringLiteral("0012"));
        r.loadValue("BadCk", QStringLiteral("....0000000000.00000.0000000000.00000.00000.00000.0"));
        records.push_back(std::move(r));
    }
    return records;
}

void RunRules(benchmark::State &state, bool linesCombined, bool weldsCombined)
{
    // Building the records happens outside the timed loop. Later passes run over the same records,
    // so they start from whatever the previous pass left in them.
    std::vector<JobRecord> records = MakeRecords();
    JobRuleContext ctx;
    ctx.Now = EncodeDateSerial(2024, 5, 6);
    ctx.CurrentWarehouse = QStringLiteral("0012");
    ctx.LinesNipplesCombined = linesCombined;
    ctx.WeldMainsCombined = weldsCombined;
    for (auto _ : state) {
        for (JobRecord &r : records) {
            const JobRuleOutcome out = DeriveJobRecordFields(r, ctx);
            benchmark::DoNotOptimize(out.ran);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    // kIsRate with kInvert turns the record count into seconds per record.
    state.counters["per_record"] = benchmark::Counter(double(state.iterations()) * kRecords,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DeriveJobRecordFields_Separate(benchmark::State &state)
{
    RunRules(state, false, false);
}
BENCHMARK(BM_DeriveJobRecordFields_Separate)->Unit(benchmark::kMillisecond);

void BM_DeriveJobRecordFields_Combined(benchmark::State &state)
{
    RunRules(state, true, true);
}
BENCHMARK(BM_DeriveJobRecordFields_Combined)->Unit(benchmark::kMillisecond);

// The totals check of a ten-day family, for comparison.
void BM_ComputeSplitBadCk_TenParts(benchmark::State &state)
{
    std::vector<JobRecord> records = MakeRecords();
    // Only the first eleven records are kept. Pointers are taken after the resize, so the vector
    // is never reallocated under them.
    records.resize(11);
    std::vector<const RecordAccess *> family;
    for (const JobRecord &r : records)
        family.push_back(&r);
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeSplitBadCk(family));
}
BENCHMARK(BM_ComputeSplitBadCk_TenParts);

}   // namespace

BENCHMARK_MAIN();
