// The job record rules over in-memory records: both forms of the combined
// pairs, done caps, pieces to do, efficiency, the hours-sum check, hours
// left, week keys, stamps, warehouse and PLC numbers, crew rescales, and
// the multi-day dialog's subset.

#include "jobs/rules/JobRecord.h"
#include "jobs/rules/JobRecordRules.h"
#include "jobs/rules/WorkAreas.h"

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Values = std::vector<std::pair<QString, QVariant>>;

// A fixed clock value, passed to the rules through MakeContext, so tests can compare LastUpdated
// stamps exactly instead of reading the system clock.
const double kNow = EncodeDateSerial(2024, 5, 6) + EncodeTimeSerial(9, 15, 0);

// Builds a record that holds the full field set the rules need, then loads the given values. Tests
// that expect changedFields() to be empty rely on loaded values not counting as changes, so only
// what the rules write shows up there.
JobRecord MakeRecord(const Values &values)
{
    JobRecord r = JobRecord::ForJobRules();
    for (const auto &[name, v] : values)
        r.loadValue(name, v);
    return r;
}

// Default context for one run. Now is pinned to kNow, "0012" is the warehouse that blank Warehouse
// fields receive, and both combined-mode flags are off unless a test asks for them.
JobRuleContext MakeContext(bool linesCombined = false, bool weldsCombined = false)
{
    JobRuleContext ctx;
    ctx.Now = kNow;
    ctx.CurrentWarehouse = QStringLiteral("0012");
    ctx.LinesNipplesCombined = linesCombined;
    ctx.WeldMainsCombined = weldsCombined;
    return ctx;
}

// The pair's field names, so that one table serves Line/Nipple and
// Welded/NonWelded.
struct PairNames {
    // Passed to SCOPED_TRACE so a failure names the pair it came from.
    const char *label;
    // a and b are the first and second parts of the pair, and c is their combined area.
    AreaFieldNames a, b, c;
    // The mode flags to hand to MakeContext. CombinedPairs turns on only the flag that belongs to
    // its own pair.
    bool linesCombined, weldsCombined;
};

std::vector<PairNames> CombinedPairs()
{
    return {{"Line/Nipple", AreaFields(WorkArea::Line), AreaFields(WorkArea::Nipple),
             AreaFields(WorkArea::LineCombined), true, false},
            {"Welded/NonWelded", AreaFields(WorkArea::Welded), AreaFields(WorkArea::NonWelded),
             AreaFields(WorkArea::WeldedCombined), false, true}};
}

std::vector<PairNames> SeparatePairs()
{
    // Same field names with both flags cleared, so the parts are the masters and the combined area
    // is summed from them.
    std::vector<PairNames> p = CombinedPairs();
    for (PairNames &n : p)
        n.linesCombined = n.weldsCombined = false;
    return p;
}

double Serial(int y, int m, int d, int h = 0, int n = 0)
{
    return EncodeDateSerial(y, m, d) + EncodeTimeSerial(h, n, 0);
}

}   // namespace

// --- combined pairs: the combined area is the master ----------------------

TEST(JobRecordRulesTest, CombinedPairResplitsHoursAndOperations)
{
    // Each row gives combined, first and second values for estimated hours, operation counts and
    // actual hours, then the expected parts. In the first row the second part keeps 4 of the 10
    // estimated hours, so the first is derived as 10 - 4 = 6. Operations give 20 - 5 = 15 and
    // actual hours 3 - 1 = 2 the same way. In the third row the second's 5 operations exceed the
    // combined 3, so the first keeps 6 and the second would be 3 - 6 = -3. It ends at 0, with the
    // first capped at 3.
    struct Case {
        const char *name;
        double fabC, fabA, fabB;
        int cntC, cntA, cntB;
        double hrsC, hrsA, hrsB;
        double wantFabA, wantFabB;
        int wantCntA, wantCntB;
        double wantHrsA, wantHrsB;
    } cases[] = {
        // The second part stays, the first is derived.
        {"second stays", 10, 0, 4, 20, 0, 5, 3, 0, 1, 6, 4, 15, 5, 2, 1},
        // More operations on the second than in all: the first stays, the
        // second goes negative and is cleared; the first is capped.
        {"first stays, negative second", 10, 12, 0, 3, 1, 5, 0, 0, 0, 10, 0, 1, 2, 0, 0},
        // Negative operations move over and are capped.
        {"negative operations", 10, 4, 6, 3, 6, 5, 0, 0, 0, 4, 6, 3, 0, 0, 0},
        // Negative first-part hours move to the second, capped by the whole.
        {"negative first hours", 5, 0, 8, 4, 0, 2, 6, 0, 1, 0, 5, 2, 2, 5, 1},
    };
    // Both pairs run through the same rows, so the one re-split rule is checked for Line/Nipple
    // and for Welded/NonWelded.
    for (const PairNames &p : CombinedPairs()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(p.label) + ": " + c.name);
            JobRecord r = MakeRecord({{p.c.fab, c.fabC}, {p.a.fab, c.fabA}, {p.b.fab, c.fabB},
                                      {p.c.fabCnt, c.cntC}, {p.a.fabCnt, c.cntA}, {p.b.fabCnt, c.cntB},
                                      {p.c.fabHours, c.hrsC}, {p.a.fabHours, c.hrsA},
                                      {p.b.fabHours, c.hrsB}});
            JobRuleContext ctx = MakeContext(p.linesCombined, p.weldsCombined);
            // A failed run ends the whole test here, because the field checks below would only
            // repeat that failure.
            ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
            EXPECT_DOUBLE_EQ(r.floatValue(p.a.fab), c.wantFabA);
            EXPECT_DOUBLE_EQ(r.floatValue(p.b.fab), c.wantFabB);
            EXPECT_EQ(r.intValue(p.a.fabCnt), c.wantCntA);
            EXPECT_EQ(r.intValue(p.b.fabCnt), c.wantCntB);
            EXPECT_DOUBLE_EQ(r.floatValue(p.a.fabHours), c.wantHrsA);
            EXPECT_DOUBLE_EQ(r.floatValue(p.b.fabHours), c.wantHrsB);
        }
    }
}

TEST(JobRecordRulesTest, CombinedPairResplitsPieces)
{
    // Rows give combined, first and second pieces, then the expected first and second. {15,0,5}
    // derives the first as 15 - 5 = 10. In {3,1,5} the second's 5 exceeds the whole 3, so the
    // first stays at 1 and the second becomes 3 - 1 = 2. In {3,7,5} that derived second would be 3
    // - 7 = -4, so it is cleared and the first is capped at 3.
    struct Case {
        int piecesC, piecesA, piecesB, wantA, wantB;
    } cases[] = {
        {15, 0, 5, 10, 5},   // first derived
        {3, 1, 5, 1, 2},     // second derived when it exceeds the whole
        {3, 7, 5, 3, 0},     // derived second negative: moved over and capped
        {0, 0, 0, 0, 0},
    };
    for (const PairNames &p : CombinedPairs()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(p.label) + " " + std::to_string(c.piecesC) + "/"
                         + std::to_string(c.piecesA) + "/" + std::to_string(c.piecesB));
            JobRecord r = MakeRecord({{p.c.pieces, c.piecesC}, {p.a.pieces, c.piecesA}, {p.b.pieces, c.piecesB}});
            JobRuleContext ctx = MakeContext(p.linesCombined, p.weldsCombined);
            ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
            EXPECT_EQ(r.intValue(p.a.pieces), c.wantA);
            EXPECT_EQ(r.intValue(p.b.pieces), c.wantB);
        }
    }
}

TEST(JobRecordRulesTest, CombinedPairSplitsDoneAndNeverGoesNegative)
{
    // Pieces are fixed at 10 and 5, with the combined pieces set to their sum of 15. In "excess to
    // second" the first is derived as 14 - 2 = 12, which is over its 10 pieces, so 2 move across
    // and the second ends at 4 with 5 - 4 = 1 to do. In "shortfall to first" the second would be 3
    // - 5 = -2, so it is cleared and the first drops from 5 to 3.
    struct Case {
        const char *name;
        int piecesA, piecesB, doneC, doneA, doneB;
        int wantDoneA, wantDoneB, wantDoneC, wantToDoA, wantToDoB;
    } cases[] = {
        // First part derived, over its pieces: the excess goes to the second.
        {"excess to second", 10, 5, 14, 0, 2, 10, 4, 14, 0, 1},
        // Combined done above all pieces is capped first.
        {"combined capped", 10, 5, 20, 0, 0, 10, 5, 15, 0, 0},
        // Fewer done in all than on the second part: the second is derived.
        {"second derived", 10, 5, 3, 1, 4, 1, 2, 3, 9, 3},
        // ... and would go negative: the shortfall comes off the first part.
        {"shortfall to first", 10, 5, 3, 5, 5, 3, 0, 3, 7, 5},
        {"all done undone", 10, 5, 0, 4, 2, 0, 0, 0, 10, 5},
    };
    for (const PairNames &p : CombinedPairs()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(p.label) + ": " + c.name);
            JobRecord r = MakeRecord({{p.c.pieces, c.piecesA + c.piecesB}, {p.a.pieces, c.piecesA},
                                      {p.b.pieces, c.piecesB}, {p.c.done, c.doneC},
                                      {p.a.done, c.doneA}, {p.b.done, c.doneB}});
            JobRuleContext ctx = MakeContext(p.linesCombined, p.weldsCombined);
            ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
            EXPECT_EQ(r.intValue(p.a.done), c.wantDoneA);
            EXPECT_EQ(r.intValue(p.b.done), c.wantDoneB);
            EXPECT_EQ(r.intValue(p.c.done), c.wantDoneC);
            EXPECT_EQ(r.intValue(p.a.toDo), c.wantToDoA);
            EXPECT_EQ(r.intValue(p.b.toDo), c.wantToDoB);
            // The combined to-do uses the combined done after capping, e.g. 15 - 15 = 0 in
            // "combined capped".
            EXPECT_EQ(r.intValue(p.c.toDo), c.piecesA + c.piecesB - c.wantDoneC);
        }
    }
}

TEST(JobRecordRulesTest, CombinedPairTakesTheFirstCrewAndRescalesTheSecond)
{
    // Lines are combined and the crews differ, 4 on Line and 2 on Nipple. The run gives Nipple the
    // Line crew and rescales Nipple's hours before the combined values are split again.
    JobRecord r = MakeRecord({{"MenLine", 4}, {"MenNipple", 2}, {"FabLineCombined", 10.0},
                              {"FabNipple", 4.0}, {"FabCntLineCombined", 10}, {"FabCntNipple", 2},
                              {"FabHoursLineCombined", 6.0}, {"FabHoursNipple", 2.0}});
    JobRuleContext ctx = MakeContext(true, false);
    ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
    EXPECT_EQ(r.intValue("MenNipple"), 4);
    // Nipple hours rescaled by 2/4 before the re-split.
    EXPECT_DOUBLE_EQ(r.floatValue("FabNipple"), 2.0);
    EXPECT_DOUBLE_EQ(r.floatValue("FabHoursNipple"), 1.0);
    // Line then takes what is left of the combined values: 10 - 2 = 8 estimated hours and 6 - 1 =
    // 5 actual hours.
    EXPECT_DOUBLE_EQ(r.floatValue("FabLine"), 8.0);
    EXPECT_DOUBLE_EQ(r.floatValue("FabHoursLine"), 5.0);
    // The run consumes the crew request, but the old and new crew sizes it used stay readable on
    // the context.
    EXPECT_FALSE(ctx.crew.any());
    EXPECT_EQ(ctx.crew.MenOldValue, 2);
    EXPECT_EQ(ctx.crew.MenNewValue, 4);
}

// --- separate pairs: the parts are the masters -----------------------------

TEST(JobRecordRulesTest, SeparatePairCapsDoneAndSumsTheCombinedArea)
{
    // Both pairs run with their modes off. The first part's done of 12 is capped at its 10 pieces.
    // The combined area is rebuilt as sums, overwriting the stored 99: done 10 + 2 = 12, pieces
    // 15, to-do 3, operations 7, estimated 2.5 + 1.25 = 3.75 and actual 1.5 + 0.5 = 2.
    for (const PairNames &p : SeparatePairs()) {
        SCOPED_TRACE(p.label);
        JobRecord r = MakeRecord({{p.a.pieces, 10}, {p.a.done, 12}, {p.b.pieces, 5}, {p.b.done, 2},
                                  {p.a.fab, 2.5}, {p.b.fab, 1.25}, {p.a.fabCnt, 3}, {p.b.fabCnt, 4},
                                  {p.a.fabHours, 1.5}, {p.b.fabHours, 0.5}, {p.c.fab, 99.0},
                                  {p.a.men, 3}, {p.b.men, 1}});
        JobRuleContext ctx = MakeContext();
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        EXPECT_EQ(r.intValue(p.a.done), 10);
        EXPECT_EQ(r.intValue(p.a.toDo), 0);
        EXPECT_EQ(r.intValue(p.b.toDo), 3);
        EXPECT_EQ(r.intValue(p.c.done), 12);
        EXPECT_EQ(r.intValue(p.c.pieces), 15);
        EXPECT_EQ(r.intValue(p.c.toDo), 3);
        EXPECT_EQ(r.intValue(p.c.fabCnt), 7);
        EXPECT_DOUBLE_EQ(r.floatValue(p.c.fab), 3.75);
        EXPECT_DOUBLE_EQ(r.floatValue(p.c.fabHours), 2.0);
        EXPECT_EQ(r.intValue(p.b.men), 1);   // crews stay apart
        // No crew request is left on the context when the parts keep their own crews.
        EXPECT_FALSE(ctx.crew.any());
    }
}

TEST(JobRecordRulesTest, SingleAreasCapDone)
{
    // Areas outside the two pairs are capped on their own. Done 5 over 3 pieces becomes 3, done 9
    // over 8 becomes 8, and both leave 0 to do.
    JobRecord r = MakeRecord({{"HangerPieces", 3}, {"HangerDone", 5}, {"OutletsPieces", 8}, {"OutletsDone", 9}});
    JobRuleContext ctx = MakeContext();
    ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
    EXPECT_EQ(r.intValue("HangerDone"), 3);
    EXPECT_EQ(r.intValue("HangerToDo"), 0);
    EXPECT_EQ(r.intValue("OutletsDone"), 8);
    EXPECT_EQ(r.intValue("OutletsToDo"), 0);
}

// --- efficiency, hours check, hours left --------------------------------------

TEST(JobRecordRulesTest, EfficiencyIsEstimatedOverActualHours)
{
    // The estimates total 2 + 1 + 3 + 1 + 1 = 8 hours times scaleEstimates, and 8 over 10 actual
    // hours gives 0.8. Zero or negative actual hours, or zero estimates, give 0 instead of a
    // division. In every case the stored 7.0 is overwritten.
    struct Case {
        double fabHours;
        double scaleEstimates;
        double want;
    } cases[] = {{10, 1, 0.8}, {0, 1, 0}, {-5, 1, 0}, {10, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fabHours);
        JobRecord r = MakeRecord({{"FabLine", 2 * c.scaleEstimates}, {"FabNipple", 1 * c.scaleEstimates},
                                  {"FabWelded", 3 * c.scaleEstimates}, {"FabOutlets", 1 * c.scaleEstimates},
                                  {"FabHanger", 1 * c.scaleEstimates}, {"FabHours", c.fabHours},
                                  {"FabEfficiency", 7.0}});
        JobRuleContext ctx = MakeContext();
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        EXPECT_DOUBLE_EQ(r.floatValue("FabEfficiency"), c.want);
    }
}

TEST(JobRecordRulesTest, HourSumsAreKeptInSinglePrecision)
{
    // The run is 0.1 + 0.2 estimated hours over 1 actual hour. The efficiency equals the
    // float-rounded sum and differs from the double sum, which shows the estimates are summed in
    // single precision.
    JobRecord r = MakeRecord({{"FabLine", 0.1}, {"FabNipple", 0.2}, {"FabHours", 1.0}});
    JobRuleContext ctx = MakeContext();
    ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
    EXPECT_EQ(r.floatValue("FabEfficiency"), double(float(0.1 + 0.2)));
    EXPECT_NE(r.floatValue("FabEfficiency"), 0.1 + 0.2);
}

TEST(JobRecordRulesTest, HoursSumCheckComparesTheAreaActualHours)
{
    struct Case {
        bool linesCombined;
        double fabHours;
        bool want;
    } cases[] = {{false, 10, false}, {false, 10.002, true}, {false, 10.0005, false}, {false, 9.5, true},
                 {true, 10, false},  {true, 10.002, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fabHours) + (c.linesCombined ? " combined" : " separate"));
        // In combined mode the combined actual hours count, the parts follow.
        JobRecord r = MakeRecord({{"FabHoursLine", 4.0}, {"FabHoursNipple", 2.5},
                                  {"FabHoursLineCombined", c.linesCombined ? 6.5 : 99.0},
                                  {"FabHoursOutlets", 3.5}, {"FabHours", c.fabHours},
                                  {"BadFabHoursSum", !c.want}});
        JobRuleContext ctx = MakeContext(c.linesCombined, false);
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        EXPECT_EQ(r.boolValue("BadFabHoursSum"), c.want);
    }
}

TEST(JobRecordRulesTest, HoursLeftFollowPiecesStillToDo)
{
    // Hours left are the estimate times the share of pieces still to do: 8 x (4 - 3) / 4 = 2, and
    // 3 x (3 - 1) / 3 = 2. With no pieces the result is 0 rather than a division by zero, even
    // when some are done. The preset 77 is overwritten.
    struct Case {
        double fab;
        int pieces, done;
        double want;
    } cases[] = {{8, 4, 3, 2}, {8, 0, 0, 0}, {8, 0, 3, 0}, {8, 4, 0, 8}, {8, 4, 4, 0}, {3, 3, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pieces) + "/" + std::to_string(c.done));
        JobRecord r = MakeRecord({{"FabLine", c.fab}, {"LinePieces", c.pieces}, {"LineDone", c.done},
                                  {"FabOutlets", c.fab}, {"OutletsPieces", c.pieces}, {"OutletsDone", c.done},
                                  {"FabLeftLine", 77.0}});
        JobRuleContext ctx = MakeContext();
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        EXPECT_DOUBLE_EQ(r.floatValue("FabLeftLine"), c.want);
        EXPECT_DOUBLE_EQ(r.floatValue("FabLeftOutlets"), c.want);
        // Lines are separate and Nipple is empty, so the combined area sums to the same estimate,
        // pieces and done as Line and gets the same hours left.
        EXPECT_DOUBLE_EQ(r.floatValue("FabLeftLineCombined"), c.want);
    }
}

// --- week keys ------------------------------------------------------------------

TEST(JobRecordRulesTest, WeekKeysFallOnTheWeekKeyDay)
{
    // With key day 1 a Wednesday or a Saturday moves forward to the next Sunday, and a Sunday late
    // in the evening keys to itself. Key day 2 moves the key to the Monday instead. A null date
    // gives a null week.
    struct Case {
        const char *name;
        QVariant date;
        int weekKeyDay;
        QVariant want;   // invalid: null
    } cases[] = {
        {"Wednesday", QVariant::fromValue(TDateTime(Serial(2021, 3, 3, 10, 30))), 1,
         QVariant(Serial(2021, 3, 7))},
        {"Sunday", QVariant::fromValue(TDateTime(Serial(2021, 3, 7, 23, 59))), 1, QVariant(Serial(2021, 3, 7))},
        {"Saturday", QVariant::fromValue(TDateTime(Serial(2021, 3, 6))), 1, QVariant(Serial(2021, 3, 7))},
        {"Monday key", QVariant::fromValue(TDateTime(Serial(2021, 3, 3))), 2, QVariant(Serial(2021, 3, 8))},
        {"null", QVariant(), 1, QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both week fields are preset to an unrelated day, so each case shows them being
        // overwritten or nulled.
        JobRecord r = MakeRecord({{"PlannedDlvDate", c.date}, {"ToBeShipped", c.date},
                                  {"PlannedDlvWeek", QVariant::fromValue(TDateTime(Serial(2000, 1, 2)))},
                                  {"ToBeShippedWeek", QVariant::fromValue(TDateTime(Serial(2000, 1, 2)))}});
        JobRuleContext ctx = MakeContext();
        ctx.WeekKeyDay = c.weekKeyDay;
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        for (const char *week : {"PlannedDlvWeek", "ToBeShippedWeek"}) {
            if (!c.want.isValid()) {
                EXPECT_TRUE(r.isNull(week)) << week;
            } else {
                // The key is stored with the TDateTime type, not as a plain double.
                EXPECT_EQ(r.value(week).metaType(), QMetaType::fromType<TDateTime>()) << week;
                EXPECT_EQ(r.dateValue(week), c.want.toDouble()) << week;
            }
        }
    }
}

TEST(JobRecordRulesTest, WeekKeyOfDaysAroundTheSerialOrigin)
{
    // Day 1 (1899-12-31) is a Sunday, day 0 a Saturday; times do not count.
    EXPECT_EQ(JobWeekKey(1.75, 1), 1.0);
    // A key never falls before its date: day 0 moves forward one day to day 1.
    EXPECT_EQ(JobWeekKey(0.0, 1), 1.0);
    EXPECT_EQ(JobWeekKey(-1.5, 1), 1.0);   // truncated toward zero: day -1 is a Friday
    // Key day 7 is Saturday here, so a Saturday date is its own key.
    EXPECT_EQ(JobWeekKey(-7.0, 7), -7.0);  // a Saturday key on a Saturday
}

TEST(JobRecordRulesTest, WeekKeyAgreesWithNextShipWeekday)
{
    // NextShipWeekdaySerial takes no key-day argument, so the global WeekKeyDay is set for each
    // pass and restored at the end.
    const int saved = WeekKeyDay;
    for (int keyDay = 1; keyDay <= 7; ++keyDay) {
        WeekKeyDay = keyDay;
        // Steps of 0.75 day land on varying times of day over a month that crosses a year end, and
        // this is repeated for every key day from 1 to 7.
        for (double d = EncodeDateSerial(2020, 12, 20); d < EncodeDateSerial(2021, 1, 20); d += 0.75)
            ASSERT_EQ(JobWeekKey(d, keyDay), NextShipWeekdaySerial(d)) << keyDay << " " << d;
    }
    WeekKeyDay = saved;
}

TEST(JobRecordRulesTest, ProgramSettingsFillTheContext)
{
    // ReadProgramSettings copies the program-wide settings into the context. The globals are
    // saved, set to known values and restored afterwards, so other tests see them unchanged.
    const bool savedServer = IsSqlServer, savedNone = NoneWarehouseMode;
    const bool savedLines = LinesNipplesCombined, savedWelds = WeldMainsCombined;
    const QString savedWarehouse = CurrentWarehouse;
    const int savedKey = WeekKeyDay;
    IsSqlServer = true;
    NoneWarehouseMode = true;
    LinesNipplesCombined = true;
    WeldMainsCombined = false;
    CurrentWarehouse = QStringLiteral("0042");
    WeekKeyDay = 2;
    JobRuleContext ctx;
    // Preset so the test shows that reading the settings leaves BulkUpdate as it was.
    ctx.BulkUpdate = true;
    ReadProgramSettings(ctx);
    EXPECT_TRUE(ctx.IsSqlServer);
    EXPECT_TRUE(ctx.NoneWarehouseMode);
    EXPECT_TRUE(ctx.LinesNipplesCombined);
    EXPECT_FALSE(ctx.WeldMainsCombined);
    EXPECT_EQ(ctx.CurrentWarehouse, "0042");
    EXPECT_EQ(ctx.WeekKeyDay, 2);
    EXPECT_TRUE(ctx.BulkUpdate);
    IsSqlServer = savedServer;
    NoneWarehouseMode = savedNone;
    LinesNipplesCombined = savedLines;
    WeldMainsCombined = savedWelds;
    CurrentWarehouse = savedWarehouse;
    WeekKeyDay = savedKey;
}

// --- stamps and modes --------------------------------------------------------------

TEST(JobRecordRulesTest, StampsFollowBulkUpdate)
{
    // A normal run clears LastModifiedByLister and sets LastUpdated to the context's Now. A bulk
    // update sets LastModifiedByLister to true and keeps the stored LastUpdated. The posted flag
    // ends up set in both modes.
    const double stored = Serial(2020, 1, 1, 8, 0);
    for (bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "normal");
        JobRecord r = MakeRecord({{"LastModifiedByLister", true},
                                  {"LastUpdated", QVariant::fromValue(TDateTime(stored))},
                                  {"PostedInTarnwick", false}});
        JobRuleContext ctx = MakeContext();
        ctx.BulkUpdate = bulk;
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        EXPECT_EQ(r.boolValue("LastModifiedByLister"), bulk);
        EXPECT_EQ(r.dateValue("LastUpdated"), bulk ? stored : kNow);
        EXPECT_TRUE(r.boolValue("PostedInTarnwick"));
    }
}

TEST(JobRecordRulesTest, NowUnsetReadsTheProgramClock)
{
    // With Now set to NoDate the rules take the time from the program clock. ScopedTestClock pins
    // that clock inside the block. Outside it the real time is used, checked here through
    // DeriveDistributionFields to lie between readings taken before and after the call.
    JobRuleContext ctx = MakeContext();
    ctx.Now = NoDate;
    {
        const double fixed = Serial(2023, 7, 14, 16, 45);
        ScopedTestClock clock(fixed);
        JobRecord r = MakeRecord({});
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        EXPECT_EQ(r.dateValue("LastUpdated"), fixed);
    }
    JobRecord r = MakeRecord({});
    const double before = DateSerialFromQDateTime(QDateTime::currentDateTime());
    ASSERT_TRUE(DeriveDistributionFields(r, ctx).ok());
    const double after = DateSerialFromQDateTime(QDateTime::currentDateTime());
    EXPECT_GE(r.dateValue("LastUpdated"), before);
    EXPECT_LE(r.dateValue("LastUpdated"), after);
}

TEST(JobRecordRulesTest, SkipRecordRulesTouchesNothing)
{
    // Done above pieces and unequal crews in combined mode would each cause writes. With
    // SkipRecordRules set, though, the run reports ran as false, writes nothing, and leaves
    // InternalEdit and the preset crew flag as they were.
    JobRecord r = MakeRecord({{"LinePieces", 2}, {"LineDone", 5}, {"MenLine", 3}, {"MenNipple", 1}});
    JobRuleContext ctx = MakeContext(true, true);
    ctx.SkipRecordRules = true;
    ctx.InternalEdit = true;
    ctx.crew.MenChangedOutlets = true;
    const JobRuleOutcome out = DeriveJobRecordFields(r, ctx);
    EXPECT_FALSE(out.ran);
    EXPECT_TRUE(out.ok());
    EXPECT_TRUE(r.changedFields().isEmpty());
    EXPECT_TRUE(ctx.InternalEdit);
    EXPECT_TRUE(ctx.crew.MenChangedOutlets);
    EXPECT_FALSE(ctx.crew.MenChangedNipple);
}

TEST(JobRecordRulesTest, NoneWarehouseKeepsQuantitiesButMaintainsTheRest)
{
    // In none-warehouse mode quantities stay as stored. Done 5 over 3 pieces is not capped, the
    // stored to-do of 9 survives, and combined estimates and efficiency are not derived. Stamps,
    // the posted flag, the week key, a blank warehouse and the PLC number are still filled in.
    JobRecord r = MakeRecord({{"LinePieces", 3}, {"LineDone", 5}, {"LineToDo", 9}, {"FabLine", 4.0},
                              {"FabHours", 1.0}, {"BadCk", "....1"}, {"Warehouse", ""}, {"PlcNumber", 0},
                              {"PlannedDlvDate", QVariant::fromValue(TDateTime(Serial(2021, 3, 3)))}});
    JobRuleContext ctx = MakeContext(true, false);
    ctx.NoneWarehouseMode = true;
    ctx.IsSqlServer = true;
    ctx.NextPlcNumber = [] { return std::optional<int>(41); };
    ctx.InternalEdit = true;
    const JobRuleOutcome out = DeriveJobRecordFields(r, ctx);
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.hideErrorLegend);
    EXPECT_EQ(r.intValue("LineDone"), 5);
    EXPECT_EQ(r.intValue("LineToDo"), 9);
    EXPECT_TRUE(r.isNull("FabLineCombined"));
    EXPECT_TRUE(r.isNull("FabEfficiency"));
    EXPECT_EQ(r.dateValue("LastUpdated"), kNow);
    EXPECT_TRUE(r.boolValue("PostedInTarnwick"));
    EXPECT_EQ(r.dateValue("PlannedDlvWeek"), Serial(2021, 3, 7));
    EXPECT_EQ(r.textValue("Warehouse"), "0012");
    EXPECT_EQ(r.intValue("PlcNumber"), 41);
    // The completed run clears InternalEdit.
    EXPECT_FALSE(ctx.InternalEdit);
}

TEST(JobRecordRulesTest, NoneWarehouseNeedsOnlyTheFieldsItMaintains)
{
    // A record holding only the seven stamp and week fields is enough in none-warehouse mode. A
    // normal run refuses the same record and names BadCk as missing.
    JobRecord r(QStringList{"PostedInTarnwick", "LastUpdated", "LastModifiedByLister", "PlannedDlvDate",
                            "PlannedDlvWeek", "ToBeShipped", "ToBeShippedWeek"});
    JobRuleContext ctx = MakeContext();
    ctx.NoneWarehouseMode = true;
    EXPECT_TRUE(DeriveJobRecordFields(r, ctx).ok());
    ctx.NoneWarehouseMode = false;
    EXPECT_EQ(DeriveJobRecordFields(r, ctx).missingField, "BadCk");
}

TEST(JobRecordRulesTest, MissingFieldRefusesTheWholeRecord)
{
    // With one needed field removed, the run starts (ran is true) but refuses before any write.
    // The unequal crews therefore raise no request, InternalEdit stays set and the running flag is
    // down.
    QStringList names = JobRuleFieldNames();
    names.removeAll("FabLeftHanger");
    JobRecord r(names);
    r.loadValue("MenLine", 4);
    r.loadValue("MenNipple", 2);
    r.loadValue("LinePieces", 5);
    JobRuleContext ctx = MakeContext(true, false);
    ctx.InternalEdit = true;
    const JobRuleOutcome out = DeriveJobRecordFields(r, ctx);
    EXPECT_TRUE(out.ran);
    EXPECT_EQ(out.missingField, "FabLeftHanger");
    EXPECT_TRUE(r.changedFields().isEmpty());
    EXPECT_FALSE(ctx.crew.any());
    EXPECT_TRUE(ctx.InternalEdit);
    EXPECT_FALSE(ctx.RecordRulesRunning);

    // The crew fields of a pair are needed only while it is combined.
    names = JobRuleFieldNames();
    names.removeAll("MenNipple");
    JobRecord separate(names);
    EXPECT_TRUE(DeriveJobRecordFields(separate, ctx = MakeContext()).ok());
    EXPECT_EQ(DeriveJobRecordFields(separate, ctx = MakeContext(true, false)).missingField, "MenNipple");
}

TEST(JobRecordRulesTest, RunFlagsAndErrorLegend)
{
    // In these cases hideErrorLegend is set by a true BadFabHoursSum or by the third BadCk value.
    // A null BadCk or the second value leaves it clear.
    struct Case {
        QVariant badCk;
        bool badSum;
        bool want;
    } cases[] = {{QVariant(), false, false},
                 {QVariant("....0000000000.00000.0000000000.00000.00000.00000.0"), false, false},
                 {QVariant("....0000000000.00000.0000000000.00000.00000.00000.1"), false, true},
                 {QVariant(), true, true}};
    for (const Case &c : cases) {
        JobRecord r = MakeRecord({{"BadCk", c.badCk}, {"BadFabHoursSum", c.badSum}});
        JobRuleContext ctx = MakeContext();
        ctx.InternalEdit = true;
        const JobRuleOutcome out = DeriveJobRecordFields(r, ctx);
        EXPECT_EQ(out.hideErrorLegend, c.want);
        // Each completed run clears InternalEdit and leaves the running flag down.
        EXPECT_FALSE(ctx.InternalEdit);
        EXPECT_FALSE(ctx.RecordRulesRunning);
        EXPECT_EQ(r.value("BadCk"), c.badCk);   // read only
    }
}

// A record adapter that watches the running flag and can fail on a write.
class WatchingRecord : public RecordAccess {
public:
    // Keeps a reference to the context, which must outlive the adapter. Every field call is
    // delegated to a JobRecord with the full rule field set.
    WatchingRecord(JobRuleContext &ctx) : ctx(ctx), inner(JobRecord::ForJobRules()) {}
    bool hasField(const QString &n) const override { return inner.hasField(n); }
    QVariant value(const QString &n) const override { return inner.value(n); }
    bool isNull(const QString &n) const override { return inner.isNull(n); }
    void setValue(const QString &n, const QVariant &v) override
    {
        // Remembers whether any write happened while RecordRulesRunning was set.
        sawRunning = sawRunning || ctx.RecordRulesRunning;
        // A write to the field named in failOn throws, so a test can check that the flag is
        // lowered when the run exits by exception.
        if (n == failOn)
            throw std::runtime_error("write failed");
        inner.setValue(n, v);
    }
    void setNull(const QString &n) override { inner.setNull(n); }
    JobRuleContext &ctx;
    JobRecord inner;
    bool sawRunning = false;
    // Empty by default, so no write fails until a test names a field.
    QString failOn;
};

TEST(JobRecordRulesTest, RunningFlagIsSetOnlyDuringTheRun)
{
    JobRuleContext ctx = MakeContext();
    WatchingRecord r(ctx);
    // The record saw the flag raised during its writes, and the context has it lowered afterwards.
    ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
    EXPECT_TRUE(r.sawRunning);
    EXPECT_FALSE(ctx.RecordRulesRunning);

    // Failing the FabLeftLine write lets the exception pass out of DeriveJobRecordFields, and the
    // flag is still lowered.
    r.failOn = "FabLeftLine";
    EXPECT_THROW(DeriveJobRecordFields(r, ctx), std::runtime_error);
    EXPECT_FALSE(ctx.RecordRulesRunning);
}

// --- warehouse and PLC number -----------------------------------------------------

TEST(JobRecordRulesTest, WarehouseFilledWhenBlank)
{
    // A null, empty or all-space Warehouse is filled with the context's "0012", while a set value
    // is kept.
    struct Case {
        QVariant stored;
        QString want;
    } cases[] = {{QVariant(), "0012"}, {QVariant(""), "0012"}, {QVariant("  "), "0012"}, {QVariant("0007"), "0007"}};
    for (const Case &c : cases) {
        JobRecord r = MakeRecord({{"Warehouse", c.stored}});
        JobRuleContext ctx = MakeContext();
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        EXPECT_EQ(r.textValue("Warehouse"), c.want);
    }
    // A record without the field is saved without it.
    QStringList names = JobRuleFieldNames();
    names.removeAll("Warehouse");
    names.removeAll("PlcNumber");
    JobRecord bare(names);
    JobRuleContext ctx = MakeContext();
    // The server setup would hand out a PLC number, yet neither field is created on a record that
    // lacks it.
    ctx.IsSqlServer = true;
    ctx.NextPlcNumber = [] { return std::optional<int>(3); };
    EXPECT_TRUE(DeriveJobRecordFields(bare, ctx).ok());
    EXPECT_FALSE(bare.hasField("Warehouse"));
    EXPECT_FALSE(bare.hasField("PlcNumber"));
}

TEST(JobRecordRulesTest, PlcNumberOnTheServerSkipsNumbersInUse)
{
    // NextPlcNumber offers 100 and is called once per run. Numbers that PlcNumberInUse reports are
    // passed over, so 100 and 101 are skipped and 102 is taken. A stored 55 is kept without a
    // call, and off the server a null number reads as 0.
    const QList<int> used{100, 101, 103};
    int handedOut = 0;
    auto setUp = [&](JobRuleContext &ctx) {
        ctx.IsSqlServer = true;
        // handedOut counts calls to the number source.
        ctx.NextPlcNumber = [&] { ++handedOut; return std::optional<int>(100); };
        ctx.PlcNumberInUse = [&](int n) { return used.contains(n); };
    };
    struct Case {
        QVariant stored;
        bool server;
        int want;
        int handed;
    } cases[] = {{QVariant(), true, 102, 1}, {QVariant(0), true, 102, 1}, {QVariant(55), true, 55, 0},
                 {QVariant(), false, 0, 0}};
    for (const Case &c : cases) {
        handedOut = 0;
        JobRecord r = MakeRecord({{"PlcNumber", c.stored}});
        JobRuleContext ctx = MakeContext();
        setUp(ctx);
        ctx.IsSqlServer = c.server;
        ASSERT_TRUE(DeriveJobRecordFields(r, ctx).ok());
        EXPECT_EQ(r.intValue("PlcNumber"), c.want);
        EXPECT_EQ(handedOut, c.handed);
    }
}

TEST(JobRecordRulesTest, PlcNumberFailureLeavesZeroAndTheSaveGoesOn)
{
    // A throwing number source leaves PlcNumber at 0, yet the run succeeds and the other rules
    // still run, giving LineToDo 4.
    JobRecord r = MakeRecord({{"PlcNumber", 0}, {"LinePieces", 4}});
    JobRuleContext ctx = MakeContext();
    ctx.IsSqlServer = true;
    ctx.NextPlcNumber = []() -> std::optional<int> { throw std::runtime_error("settings row locked"); };
    const JobRuleOutcome out = DeriveJobRecordFields(r, ctx);
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(r.intValue("PlcNumber"), 0);
    EXPECT_EQ(r.intValue("LineToDo"), 4);

    // An empty optional from the source likewise leaves 0.
    ctx.NextPlcNumber = [] { return std::optional<int>(); };
    EXPECT_TRUE(DeriveJobRecordFields(r, ctx).ok());
    EXPECT_EQ(r.intValue("PlcNumber"), 0);
}

// --- crew-size rescale ---------------------------------------------------------------

TEST(JobRecordRulesTest, RescaleTakesOneFlagPerCall)
{
    // Two crew flags are pending: Outlets set directly, and Line set through request() with old 2
    // and new 4. Each call handles one area at the factor old/new = 0.5. The first call takes Line
    // (10 to 5, 6 to 3, combined 12 to 6) and the second takes Outlets.
    JobRecord r = MakeRecord({{"FabLine", 10.0}, {"FabHoursLine", 6.0}, {"FabLineCombined", 12.0},
                              {"FabOutlets", 9.0}, {"FabHoursOutlets", 3.0}, {"FabNipple", 2.0}});
    JobRuleContext ctx = MakeContext();
    ctx.crew.MenChangedOutlets = true;
    ctx.crew.request(WorkArea::Line, 2, 4);

    EXPECT_EQ(RescaleHoursForMen(r, ctx), WorkArea::Line);
    EXPECT_DOUBLE_EQ(r.floatValue("FabLine"), 5.0);
    EXPECT_DOUBLE_EQ(r.floatValue("FabHoursLine"), 3.0);
    EXPECT_DOUBLE_EQ(r.floatValue("FabLineCombined"), 6.0);
    EXPECT_DOUBLE_EQ(r.floatValue("FabNipple"), 2.0);   // not combined
    EXPECT_DOUBLE_EQ(r.floatValue("FabOutlets"), 9.0);
    EXPECT_FALSE(ctx.crew.MenChangedLine);
    EXPECT_TRUE(ctx.crew.MenChangedOutlets);

    EXPECT_EQ(RescaleHoursForMen(r, ctx), WorkArea::Outlets);   // same old/new still current
    EXPECT_DOUBLE_EQ(r.floatValue("FabOutlets"), 4.5);
    EXPECT_DOUBLE_EQ(r.floatValue("FabHoursOutlets"), 1.5);
    EXPECT_FALSE(ctx.crew.any());

    // With no flag left the call returns nullopt and writes nothing.
    EXPECT_EQ(RescaleHoursForMen(r, ctx), std::nullopt);
    EXPECT_DOUBLE_EQ(r.floatValue("FabLine"), 5.0);
}

TEST(JobRecordRulesTest, RescaleWithZeroOrEqualCrewOnlyClearsTheFlag)
{
    // A zero old or new crew, or equal crews, leave no rescale to apply. The flag is still
    // consumed and the area returned, but nothing is written.
    for (auto [oldMen, newMen] : {std::pair{0, 4}, std::pair{2, 0}, std::pair{3, 3}}) {
        JobRecord r = MakeRecord({{"FabHanger", 10.0}, {"FabHoursHanger", 6.0}});
        JobRuleContext ctx = MakeContext();
        ctx.crew.request(WorkArea::Hanger, oldMen, newMen);
        EXPECT_EQ(RescaleHoursForMen(r, ctx), WorkArea::Hanger);
        EXPECT_TRUE(r.changedFields().isEmpty());
        EXPECT_FALSE(ctx.crew.any());
    }
}

TEST(JobRecordRulesTest, RescaleOfACombinedPairCarriesTheSecondPart)
{
    // In combined mode, rescaling the first part also carries the second part and the combined
    // area. Old 3 and new 2 multiply every hours value by 3/2, e.g. 8 to 12 and 5 to 7.5, and the
    // second part's crew becomes 2.
    struct Case {
        WorkArea area;
        bool linesCombined, weldsCombined;
        const char *fabB, *hrsB, *menB, *fabC, *hrsC;
    } cases[] = {
        {WorkArea::Line, true, false, "FabNipple", "FabHoursNipple", "MenNipple", "FabLineCombined", "FabHoursLineCombined"},
        {WorkArea::Welded, false, true, "FabNonWelded", "FabHoursNonWelded", "MenNonWelded", "FabWeldedCombined", "FabHoursWeldedCombined"},
    };
    for (const Case &c : cases) {
        const AreaFieldNames &a = AreaFields(c.area);
        JobRecord r = MakeRecord({{a.fab, 8.0}, {a.fabHours, 4.0}, {c.fabB, 2.0}, {c.hrsB, 1.0},
                                  {c.fabC, 10.0}, {c.hrsC, 5.0}, {c.menB, 1}});
        JobRuleContext ctx = MakeContext(c.linesCombined, c.weldsCombined);
        ctx.crew.request(c.area, 3, 2);
        EXPECT_EQ(RescaleHoursForMen(r, ctx), c.area);
        const std::vector<std::pair<QString, double>> wants{
            {a.fab, 12.0}, {a.fabHours, 6.0}, {c.fabB, 3.0}, {c.hrsB, 1.5}, {c.fabC, 15.0}, {c.hrsC, 7.5}};
        for (const auto &[f, want] : wants)
            EXPECT_DOUBLE_EQ(r.floatValue(f), want) << f.toStdString();
        EXPECT_EQ(r.intValue(c.menB), 2);

        // The dialog's rescale touches estimated hours only.
        JobRecord d = MakeRecord({{a.fab, 8.0}, {a.fabHours, 4.0}, {c.fabB, 2.0}, {c.hrsB, 1.0}});
        // request() is needed again because the first rescale consumed the flag.
        ctx.crew.request(c.area, 3, 2);
        EXPECT_EQ(DistributionRescaleHoursForMen(d, ctx), c.area);
        EXPECT_DOUBLE_EQ(d.floatValue(a.fab), 12.0);
        EXPECT_DOUBLE_EQ(d.floatValue(c.fabB), 3.0);
        EXPECT_DOUBLE_EQ(d.floatValue(a.fabHours), 4.0);
        EXPECT_DOUBLE_EQ(d.floatValue(c.hrsB), 1.0);
        EXPECT_EQ(d.intValue(c.menB), 2);
    }
}

// The rules' own crew rescale works on the record being derived, not on
// whatever row the job list shows.
TEST(JobRecordRulesTest, CrewRescaleWorksOnTheRecordBeingDerived)
{
    // These are separate records, and focused already has equal crews.
    JobRecord loaded = MakeRecord({{"MenLine", 4}, {"MenNipple", 2}, {"FabLineCombined", 10.0},
                                   {"FabNipple", 4.0}, {"FabCntLineCombined", 5}});
    JobRecord focused = MakeRecord({{"MenLine", 4}, {"MenNipple", 4}, {"FabLineCombined", 10.0},
                                    {"FabNipple", 4.0}, {"FabCntLineCombined", 5}});
    JobRuleContext ctx = MakeContext(true, false);
    ASSERT_TRUE(DeriveJobRecordFields(loaded, ctx).ok());
    EXPECT_DOUBLE_EQ(loaded.floatValue("FabNipple"), 2.0);
    EXPECT_DOUBLE_EQ(loaded.floatValue("FabLine"), 8.0);
    EXPECT_TRUE(focused.changedFields().isEmpty());
}

// --- the multi-day dialog's subset ----------------------------------------------------

TEST(DistributionRulesTest, StampsAlwaysAndNothingBeyondTheSubset)
{
    // DeriveDistributionFields stamps even in a bulk update in none-warehouse mode and leaves the
    // posted flag false. It computes to-do without caps: 3 - 5 = -2 and 1 - 2 = -1. Combined done
    // and estimates are summed to 5 and 2.0, but actual hours, efficiency, hours left, the sum
    // check and the warehouse stay null. The week key is still set, and InternalEdit stays set.
    JobRecord r = MakeRecord({{"LastModifiedByLister", true}, {"PostedInTarnwick", false},
                              {"LinePieces", 3}, {"LineDone", 5}, {"HangerPieces", 1}, {"HangerDone", 2},
                              {"FabLine", 2.0}, {"FabHoursLine", 1.0}, {"FabHours", 1.0},
                              {"Warehouse", QVariant()},
                              {"ToBeShipped", QVariant::fromValue(TDateTime(Serial(2021, 3, 3)))}});
    JobRuleContext ctx = MakeContext();
    ctx.BulkUpdate = true;
    ctx.NoneWarehouseMode = true;
    ctx.InternalEdit = true;
    ASSERT_TRUE(DeriveDistributionFields(r, ctx).ok());
    EXPECT_FALSE(r.boolValue("LastModifiedByLister"));
    EXPECT_EQ(r.dateValue("LastUpdated"), kNow);
    EXPECT_FALSE(r.boolValue("PostedInTarnwick"));
    // No caps, no moves: the to-do count goes negative.
    EXPECT_EQ(r.intValue("LineDone"), 5);
    EXPECT_EQ(r.intValue("LineToDo"), -2);
    EXPECT_EQ(r.intValue("HangerToDo"), -1);
    EXPECT_EQ(r.intValue("LineCombinedDone"), 5);
    EXPECT_DOUBLE_EQ(r.floatValue("FabLineCombined"), 2.0);
    EXPECT_TRUE(r.isNull("FabHoursLineCombined"));
    EXPECT_TRUE(r.isNull("FabEfficiency"));
    EXPECT_TRUE(r.isNull("FabLeftLine"));
    EXPECT_TRUE(r.isNull("BadFabHoursSum"));
    EXPECT_TRUE(r.isNull("Warehouse"));
    EXPECT_EQ(r.dateValue("ToBeShippedWeek"), Serial(2021, 3, 7));
    EXPECT_TRUE(ctx.InternalEdit);
}

TEST(DistributionRulesTest, CombinedPairWithoutActualHoursOrLeadingCaps)
{
    // With 2 men on Line and 1 on Nipple, Nipple takes a crew of 2 and only its estimate is
    // halved. Actual hours are neither rescaled nor split again. Operations and pieces follow the
    // combined values: 20 - 5 = 15 and 15 - 5 = 10.
    JobRecord r = MakeRecord({{"MenLine", 2}, {"MenNipple", 1}, {"FabLineCombined", 10.0}, {"FabNipple", 4.0},
                              {"FabHoursLineCombined", 3.0}, {"FabHoursNipple", 1.0}, {"FabHoursLine", 0.5},
                              {"FabCntLineCombined", 20}, {"FabCntNipple", 5},
                              {"LineCombinedPieces", 15}, {"NipplePieces", 5},
                              {"LineCombinedDone", 20}, {"NippleDone", 2}});
    JobRuleContext ctx = MakeContext(true, false);
    ASSERT_TRUE(DeriveDistributionFields(r, ctx).ok());
    EXPECT_EQ(r.intValue("MenNipple"), 2);
    EXPECT_DOUBLE_EQ(r.floatValue("FabNipple"), 2.0);   // 4 x 1/2, estimated only
    EXPECT_DOUBLE_EQ(r.floatValue("FabHoursNipple"), 1.0);
    EXPECT_DOUBLE_EQ(r.floatValue("FabLine"), 8.0);
    EXPECT_DOUBLE_EQ(r.floatValue("FabHoursLine"), 0.5);
    EXPECT_EQ(r.intValue("FabCntLine"), 15);
    EXPECT_EQ(r.intValue("LinePieces"), 10);
    // Combined done not capped at 15: Line takes 18, over its 10 pieces, and
    // the excess goes to Nipple.
    EXPECT_EQ(r.intValue("LineCombinedDone"), 20);
    EXPECT_EQ(r.intValue("LineDone"), 10);
    // Nipple gets its stored 2 plus Line's excess 8, so 10 over its 5 pieces, which leaves 5 - 10
    // = -5 to do.
    EXPECT_EQ(r.intValue("NippleDone"), 10);
    EXPECT_EQ(r.intValue("NippleToDo"), -5);
}

TEST(DistributionRulesTest, DerivedDoneNeverNegative)
{
    // Welds are combined and NonWelded done 5 exceeds the combined 3. NonWelded would be 3 - 5 =
    // -2, so it is cleared and Welded drops from 5 to 3.
    JobRecord r = MakeRecord({{"WeldedCombinedPieces", 15}, {"NonWeldedPieces", 5},
                              {"WeldedCombinedDone", 3}, {"NonWeldedDone", 5}, {"WeldedDone", 5}});
    JobRuleContext ctx = MakeContext(false, true);
    ASSERT_TRUE(DeriveDistributionFields(r, ctx).ok());
    EXPECT_EQ(r.intValue("WeldedDone"), 3);
    EXPECT_EQ(r.intValue("NonWeldedDone"), 0);
}

// --- field-name helpers ----------------------------------------------------------------

TEST(FieldNameHelpersTest, AreaFieldsFromDoneAndToDoNames)
{
    struct Case {
        const char *in, *pieces, *done, *toDo;
    } cases[] = {{"LineDone", "LinePieces", "LineDone", "LineToDo"},
                 {"WeldedCombinedToDo", "WeldedCombinedPieces", "WeldedCombinedDone", "WeldedCombinedToDo"},
                 {"Do", "Pieces", "Done", "ToDo"},
                 {"", "Pieces", "Done", "ToDo"}};
    for (const Case &c : cases) {
        EXPECT_EQ(AreaPiecesField(c.in), c.pieces) << c.in;
        EXPECT_EQ(AreaDoneField(c.in), c.done) << c.in;
        EXPECT_EQ(AreaToDoField(c.in), c.toDo) << c.in;
    }
}

TEST(FieldNameHelpersTest, QuantityFieldsAndKinds)
{
    struct Case {
        const char *name;
        bool quantity;
        int kind;
    } cases[] = {{"FabLine", true, 2},       {"FabCntHanger", true, 2}, {"LinePieces", true, 2},
                 {"NippleToDo", true, 1},    {"OutletsDone", true, 0},  {"MenWelded", true, 2},
                 {"Weight", true, 2},        {"Done", true, 0},         {"linepieces", false, 2},
                 {"fabline", false, 2},      {"Notes", false, 2},       {"", false, 2},
                 {"ToDoDone", true, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(IsQuantityField(c.name), c.quantity) << c.name;
        EXPECT_EQ(QuantityFieldKind(c.name), c.kind) << c.name;
    }
}

TEST(FieldNameHelpersTest, AreaFieldNames)
{
    // The combined area has no crew field of its own, which matches the pair rules taking the crew
    // from the first part.
    const AreaFieldNames &f = AreaFields(WorkArea::NonWelded);
    EXPECT_EQ(f.fab, "FabNonWelded");
    EXPECT_EQ(f.fabCnt, "FabCntNonWelded");
    EXPECT_EQ(f.fabHours, "FabHoursNonWelded");
    EXPECT_EQ(f.fabLeft, "FabLeftNonWelded");
    EXPECT_EQ(f.pieces, "NonWeldedPieces");
    EXPECT_EQ(f.done, "NonWeldedDone");
    EXPECT_EQ(f.toDo, "NonWeldedToDo");
    EXPECT_EQ(f.men, "MenNonWelded");
    EXPECT_TRUE(AreaFields(WorkArea::LineCombined).men.isEmpty());
}
