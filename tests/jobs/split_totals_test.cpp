// Split families: the BadCk layout, the totals check (hours within 0.012 h
// in single precision, counts exactly), the family order, and the
// multi-day dialog's "Totals Off" test.

#include "jobs/rules/JobRecord.h"
#include "jobs/rules/SplitTotals.h"

#include "platform/DateSerial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

const QString kAllAgree = QStringLiteral("....0000000000.00000.0000000000.00000.00000.00000.0");

using Values = std::vector<std::pair<QString, QVariant>>;

JobRecord Row(const Values &values)
{
    JobRecord r;
    for (const auto &[n, v] : values)
        r.loadValue(n, v);
    return r;
}

std::vector<const RecordAccess *> Ptrs(const std::vector<JobRecord> &rows)
{
    std::vector<const RecordAccess *> p;
    for (const JobRecord &r : rows)
        p.push_back(&r);
    return p;
}

QString WithFlag(QString text, int position)
{
    text[position - 1] = QLatin1Char('1');
    return text;
}

}   // namespace

// Each entry pairs a field name with its 1-based BadCk position. The loop checks three things for
// every entry: the lookup by exact name, the lookup by lower-case name, and that the position
// holds '0' in kAllAgree.
TEST(BadCkLayoutTest, PositionsOfEveryNamedField)
{
    const std::pair<const char *, int> expected[] = {
        {"FabCntLine", 5},       {"FabCntLineCombined", 6}, {"LinePieces", 7},         {"LineToDo", 8},
        {"LineDone", 9},         {"LineCombinedPieces", 10}, {"LineCombinedToDo", 11}, {"LineCombinedDone", 12},
        {"FabLine", 13},         {"FabLineCombined", 14},    {"FabCntNipple", 16},     {"NipplePieces", 17},
        {"NippleToDo", 18},      {"NippleDone", 19},         {"FabNipple", 20},        {"FabCntWelded", 22},
        {"FabCntWeldedCombined", 23}, {"WeldedPieces", 24},  {"WeldedToDo", 25},       {"WeldedDone", 26},
        {"WeldedCombinedPieces", 27}, {"WeldedCombinedToDo", 28}, {"WeldedCombinedDone", 29},
        {"FabWelded", 30},       {"FabWeldedCombined", 31},  {"FabCntNonWelded", 33},  {"NonWeldedPieces", 34},
        {"NonWeldedToDo", 35},   {"NonWeldedDone", 36},      {"FabNonWelded", 37},     {"FabCntOutlets", 39},
        {"OutletsPieces", 40},   {"OutletsToDo", 41},        {"OutletsDone", 42},      {"FabOutlets", 43},
        {"FabCntHanger", 45},    {"HangerPieces", 46},       {"HangerToDo", 47},       {"HangerDone", 48},
        {"FabHanger", 49},       {"Weight", 51}};
    // Counting the table first guards it against a dropped or duplicated entry, so the loop below
    // covers the same 41 slots the layout reports.
    EXPECT_EQ(std::size(expected), 41u);
    EXPECT_EQ(BadCkLayout().size(), 41u);
    for (const auto &[name, pos] : expected) {
        EXPECT_EQ(BadCkFlagPosition(name), pos) << name;
        EXPECT_EQ(BadCkFlagPosition(QString(name).toLower()), pos) << name;
        EXPECT_EQ(kAllAgree.at(pos - 1), QLatin1Char('0')) << name;
    }
    // Names outside the layout map to position 1 rather than failing. This includes the empty
    // name, names that only share a prefix ("FabHoursLine") and names with a suffix ("LineDoneX").
    for (const char *other : {"", "Notes", "FabHours", "FabHoursLine", "MenLine", "LineDoneX"})
        EXPECT_EQ(BadCkFlagPosition(other), 1) << other;
    EXPECT_EQ(SplitTotalsFields().size(), 25);
}

// Reading past the end of an empty or short text gives false rather than failing. Text beyond
// position 51 is ignored, and the name lookup ignores case ("fabline").
TEST(BadCkLayoutTest, FlagReadingToleratesShortTexts)
{
    EXPECT_FALSE(IsBadCkFlagSet(QString(), "Weight"));
    // "....1" is five characters long, so position 51 lies past its end.
    EXPECT_FALSE(IsBadCkFlagSet("....1", "Weight"));
    EXPECT_TRUE(IsBadCkFlagSet(WithFlag(kAllAgree, 51), "Weight"));
    EXPECT_TRUE(IsBadCkFlagSet(WithFlag(kAllAgree, 13) + "   ", "fabline"));
    // Other names look at position 1, which always holds ".".
    EXPECT_FALSE(IsBadCkFlagSet(QString(51, QLatin1Char('1')).replace(0, 1, "."), "Notes"));
}

// The whole row comes first. FabLine 8.0 = 5.0 + 3.0, FabCntHanger 7 = 3 + 4 and Weight 900 = 400
// + 500. WeldedCombinedPieces 12 = 12 + nothing, so a missing value counts as zero. LineDone and
// LineToDo disagree but are not compared.
TEST(SplitTotalsTest, AgreeingFamilyAndSingleRow)
{
    const Values whole{{"FabLine", 8.0}, {"FabCntHanger", 7}, {"WeldedCombinedPieces", 12}, {"Weight", 900},
                       {"LineDone", 5}, {"LineToDo", 3}};
    const std::vector<JobRecord> family{
        Row(whole),
        Row({{"FabLine", 5.0}, {"FabCntHanger", 3}, {"WeldedCombinedPieces", 12}, {"Weight", 400}, {"LineDone", 1}}),
        Row({{"FabLine", 3.0}, {"FabCntHanger", 4}, {"Weight", 500}, {"LineToDo", 9}})};
    EXPECT_EQ(ComputeSplitBadCk(Ptrs(family)), kAllAgree);
    // A family that has shrunk to one row is compared with itself.
    const std::vector<JobRecord> alone{Row(whole)};
    EXPECT_EQ(ComputeSplitBadCk(Ptrs(alone)), kAllAgree);
    // An empty family gives an empty text, not kAllAgree.
    EXPECT_EQ(ComputeSplitBadCk({}), QString());
}

// For every compared count slot, 10 against 6 + 5 = 11 is one piece off. That must set exactly
// that slot's flag and leave every other position at its agreeing value.
TEST(SplitTotalsTest, CountsMustAgreeExactly)
{
    for (const BadCkSlot &slot : BadCkLayout()) {
        if (!slot.compared || slot.hours)
            continue;
        SCOPED_TRACE(slot.field.toStdString());
        const std::vector<JobRecord> family{Row({{slot.field, 10}}), Row({{slot.field, 6}}), Row({{slot.field, 5}})};
        EXPECT_EQ(ComputeSplitBadCk(Ptrs(family)), WithFlag(kAllAgree, slot.position));
    }
}

// Only the second row gets 3 in each uncompared slot. A whole of 0 against parts summing to 3
// would flag them if they were checked.
TEST(SplitTotalsTest, DoneAndToDoAreNeverCompared)
{
    std::vector<JobRecord> family{Row({}), Row({})};
    for (const BadCkSlot &slot : BadCkLayout()) {
        if (!slot.compared)
            family[1].setInt(slot.field, 3);
    }
    EXPECT_EQ(ComputeSplitBadCk(Ptrs(family)), kAllAgree);
}

// Each case compares a whole with its parts. 8.0 against 4.005 + 3.99 is 0.005 off and passes,
// while 8.0 against 7.98 is 0.02 off and flags. 0.012f itself passes and the next float above it
// flags. "Negative side" (5.0 against 5.02) shows the difference is taken in both directions.
TEST(SplitTotalsTest, HoursAgreeWithinTheSinglePrecisionTolerance)
{
    struct Case {
        const char *name;
        double whole;
        std::vector<double> parts;
        bool flagged;
    } cases[] = {
        {"0.005 off", 8.0, {4.005, 3.99}, false},
        {"0.02 off", 8.0, {4.0, 3.98}, true},
        {"exactly 0.012f", double(0.012f), {0.0}, false},
        {"0.012 as a double", 0.012, {0.0}, false},
        {"just over 0.012f", double(std::nextafter(0.012f, 1.0f)), {0.0}, true},
        {"0.0121", 0.0121, {0.0}, true},
        {"negative side", 5.0, {5.0, 0.02}, true},
        {"stored single parts", double(10.3f), {double(3.1f), double(3.1f), double(4.1f)}, false},
    };
    // Every case runs against every hours slot, and each may flag only its own position.
    for (const BadCkSlot &slot : BadCkLayout()) {
        if (!slot.hours)
            continue;
        for (const Case &c : cases) {
            SCOPED_TRACE(slot.field.toStdString() + ": " + c.name);
            std::vector<JobRecord> family{Row({{slot.field, c.whole}})};
            for (double p : c.parts)
                family.push_back(Row({{slot.field, p}}));
            EXPECT_EQ(ComputeSplitBadCk(Ptrs(family)), c.flagged ? WithFlag(kAllAgree, slot.position) : kAllAgree);
        }
    }
}

TEST(SplitTotalsTest, PartsSummedInSinglePrecision)
{
    // Ten parts of 0.1: the single-precision running sum ends above 1, the
    // double sum just below. A whole between the two limits tells which sum
    // was compared.
    double doubleSum = 0.0;
    float singleSum = 0.0f;
    for (int i = 0; i < 10; ++i) {
        doubleSum += 0.1;
        // Each step adds in double and then rounds to float, giving the single-precision running
        // sum the check is expected to use.
        singleSum = float(double(singleSum) + 0.1);
    }
    // The whole is placed at the tolerance plus half the gap between the two sums, measured above
    // the double sum. It is over the tolerance from the double sum yet within it from the single
    // sum. The two ASSERTs confirm this on the running platform before the real check.
    const double whole = doubleSum + double(kSplitHoursTolerance) + (double(singleSum) - doubleSum) / 2;
    ASSERT_GT(whole - doubleSum, double(kSplitHoursTolerance));
    ASSERT_LE(whole - double(singleSum), double(kSplitHoursTolerance));

    std::vector<JobRecord> family{Row({{"FabHanger", whole}})};
    for (int i = 0; i < 10; ++i)
        family.push_back(Row({{"FabHanger", 0.1}}));
    EXPECT_FALSE(IsBadCkFlagSet(ComputeSplitBadCk(Ptrs(family)), "FabHanger"));
}

// The level -1 row is the whole: 10 nipple pieces against 6 + 5 = 11. Position 17 is NipplePieces.
TEST(SplitTotalsTest, ExtraPieceFlagsTheWholeFamily)
{
    const std::vector<JobRecord> rows{
        Row({{"ID", 1}, {"SplitLevel", -1}, {"NipplePieces", 10}}),
        Row({{"ID", 2}, {"SplitLevel", 1}, {"NipplePieces", 6}}),
        Row({{"ID", 3}, {"SplitLevel", 2}, {"NipplePieces", 5}})};
    // The second argument names the date field used to order the family before the whole is
    // chosen.
    const QString text = SplitFamilyBadCk(Ptrs(rows), "PlannedDlvDate");
    EXPECT_EQ(text, WithFlag(kAllAgree, 17));
    EXPECT_EQ(text.size(), kBadCkLength);
}

// Expected order: missing or empty SplitLevel comes first (15 and 16, by date 1 then 2), then
// level -1 (13), then level 1. Within level 1, the missing date (12) leads. Among the date-4 rows,
// the missing priority (14) precedes priority 1, and equal priorities fall back to ID (9 before
// 11). Level 2 (10) comes last.
TEST(SplitFamilyOrderTest, EmptyLevelFirstThenLevelDatePriorityId)
{
    const auto date = [](int d) { return QVariant::fromValue(TDateTime(EncodeDateSerial(2024, 5, d))); };
    std::vector<JobRecord> rows{
        Row({{"ID", 10}, {"SplitLevel", 2}, {"PlannedDlvDate", date(3)}, {"Priority", 1}}),
        Row({{"ID", 11}, {"SplitLevel", 1}, {"PlannedDlvDate", date(4)}, {"Priority", 1}}),
        Row({{"ID", 12}, {"SplitLevel", 1}, {"PlannedDlvDate", QVariant()}, {"Priority", 5}}),
        Row({{"ID", 13}, {"SplitLevel", -1}, {"PlannedDlvDate", date(9)}}),
        Row({{"ID", 14}, {"SplitLevel", 1}, {"PlannedDlvDate", date(4)}, {"Priority", QVariant()}}),
        Row({{"ID", 9}, {"SplitLevel", 1}, {"PlannedDlvDate", date(4)}, {"Priority", 1}}),
        Row({{"ID", 15}, {"SplitLevel", QVariant()}, {"PlannedDlvDate", date(1)}}),
        Row({{"ID", 16}, {"SplitLevel", ""}, {"PlannedDlvDate", date(2)}}),
    };
    std::vector<qint64> ids;
    // SplitFamilyOrder returns indices into rows, which are mapped back to IDs here.
    for (int i : SplitFamilyOrder(Ptrs(rows), "PlannedDlvDate"))
        ids.push_back(rows[size_t(i)].intValue("ID"));
    EXPECT_EQ(ids, (std::vector<qint64>{15, 16, 13, 12, 14, 9, 11, 10}));
}

TEST(SplitFamilyOrderTest, TheFirstInOrderIsTakenAsTheWhole)
{
    // No row at level -1: the lowest level, then the earliest date, is the whole.
    const auto date = [](int d) { return QVariant::fromValue(TDateTime(EncodeDateSerial(2024, 5, d))); };
    const std::vector<JobRecord> rows{
        Row({{"ID", 1}, {"SplitLevel", 2}, {"ToBeShipped", date(1)}, {"FabLine", 1.0}}),
        Row({{"ID", 2}, {"SplitLevel", 1}, {"ToBeShipped", date(8)}, {"FabLine", 2.0}}),
        Row({{"ID", 3}, {"SplitLevel", 1}, {"ToBeShipped", date(5)}, {"FabLine", 3.0}})};
    // Whole = ID 3 (3.0) against 2.0 + 1.0: agrees.
    EXPECT_EQ(SplitFamilyBadCk(Ptrs(rows), "ToBeShipped"), kAllAgree);
    // By the other date field every date is missing: ID 2 is the whole (2.0 vs 4.0).
    EXPECT_TRUE(IsBadCkFlagSet(SplitFamilyBadCk(Ptrs(rows), "PlannedDlvDate"), "FabLine"));
}

// One flag is set per case. A combined line flag counts only in combined mode, and FabCntLine only
// outside it. NipplePieces and FabNonWelded do not count in their shown modes. Hiding a column
// masks its own flag (FabOutlets) but not HangerPieces under FabHanger, nor Weight.
TEST(DistributionTotalsOffTest, MasksByPairModeAndHiddenColumns)
{
    struct Case {
        const char *field;
        bool linesCombined, weldsCombined;
        const char *hidden;
        bool off;
    } cases[] = {
        {nullptr, false, false, nullptr, false},
        {"FabLine", true, false, nullptr, false},
        {"NipplePieces", true, false, nullptr, false},
        {"FabCntLine", false, false, nullptr, true},
        {"LineCombinedPieces", false, false, nullptr, false},
        {"LineCombinedPieces", true, false, nullptr, true},
        {"FabNonWelded", false, true, nullptr, false},
        {"FabWeldedCombined", false, false, nullptr, false},
        {"FabCntWeldedCombined", true, true, nullptr, true},
        {"FabOutlets", true, true, nullptr, true},
        {"FabOutlets", true, true, "FabOutlets", false},
        {"HangerPieces", false, false, "FabHanger", true},
        {"Weight", true, true, "Weight", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field ? c.field : "none");
        const QString badCk = c.field ? WithFlag(kAllAgree, BadCkFlagPosition(c.field)) : kAllAgree;
        // When no column is hidden the std::function stays empty. The final call below leaves the
        // argument out entirely.
        std::function<bool(const QString &)> hidden;
        if (c.hidden)
            hidden = [&](const QString &f) { return f == QLatin1String(c.hidden); };
        EXPECT_EQ(DistributionTotalsOff(badCk, c.linesCombined, c.weldsCombined, hidden), c.off);
    }
    // Flags at to-do/done positions (never written) do not count.
    EXPECT_FALSE(DistributionTotalsOff(WithFlag(kAllAgree, 9), false, false));
}
