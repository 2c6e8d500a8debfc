// The arithmetic of the day commands over plain records: the even division,
// the daily-capacity move and the range rule of the two entry boxes.
#include "jobs/dialogs/MultipleFrmDays.h"
#include "jobs/rules/JobRecord.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Builds a record on the MarkedPartFields list with the crew fields, the outlet sizes and every
// Marked-part field loaded as 0. It then loads the given values over them. Later loads win, so a
// field named in values replaces its zero, and a case only has to name the fields it checks.
JobRecord Record(const QVariantMap &values)
{
    JobRecord r(MarkedPartFields());
    for (const char *f : {"MenLine", "MenNipple", "MenWelded", "MenNonWelded", "MenOutlets", "MenHanger",
                             "OutletsPiecesS", "OutletsPiecesM", "OutletsPiecesL"})
        r.loadValue(f, 0);
    for (const QString &f : MarkedPartFields())
        r.loadValue(f, 0);
    for (auto it = values.begin(); it != values.end(); ++it)
        r.loadValue(it.key(), it.value());
    return r;
}

// Text outside 1 to 50, and empty text, comes back as "1". Text in range comes back exactly as
// typed, so leading zeros survive: "007" stays "007", "50" stays "50" and "51" becomes "1".
TEST(DayEntryRangeTest, OutOfRangeBecomesOne)
{
    const struct {
        const char *typed, *kept;
    } cases[] = {{"0", "1"}, {"51", "1"}, {"60", "1"}, {"", "1"}, {"1", "1"}, {"50", "50"}, {"8", "8"}, {"007", "007"}};
    for (const auto &c : cases)
        EXPECT_EQ(DayEntryInRange(c.typed), c.kept) << c.typed;
}

// Each case splits the whole value into parts: each of the parts - 1 new days is computed from the
// untouched whole, and the Marked part keeps the rest. LinePieces 10 in 3 gives 3 a day and leaves
// 10 - 6 = 4, and Weight 100 in 3 gives 33 and leaves 34. Halves go to the even number: 5 in 2
// gives 2 and leaves 3, while 7 in 2 gives 4 and leaves 3. Hours fields are not rounded, so
// FabHanger 1.0 in 3 gives a third a day.
TEST(EvenDivisionTest, NewDaysGetTheRoundedShareAndTheMarkedPartKeepsTheRest)
{
    struct Case {
        const char *field;
        QVariant whole;
        int parts;
        QVariant day;       // each new day
        QVariant kept;      // the Marked part after all new days
    };
    const Case cases[] = {
        {"LinePieces", 10, 3, 3, 4}, {"LineDone", 4, 3, 1, 2}, {"FabCntLine", 7, 3, 2, 3},
        {"FabLine", 9.0, 3, 3.0, 3.0}, {"NipplePieces", 5, 2, 2, 3}, {"WeldedPieces", 7, 2, 4, 3},
        {"Weight", 100, 3, 33, 34}, {"FabHanger", 1.0, 3, 1.0f / 3.0f, 1.0f - 2.0f * (1.0f / 3.0f)},
    };
    for (const Case &c : cases) {
        const JobRecord whole = Record({{c.field, c.whole}, {"OutletsPiecesS", 6}});
        JobRecord marked = whole;
        // Each day starts as a fresh copy of the whole record, while marked is passed to every
        // call, so the shares it loses add up across the days.
        for (int d = 1; d < c.parts; ++d) {
            JobRecord day = whole;
            DivideDayEvenly(whole, c.parts, day, marked, {});
            if (IsHoursField(c.field))
                EXPECT_FLOAT_EQ(float(day.floatValue(c.field)), c.day.toFloat()) << c.field;
            else
                EXPECT_EQ(day.intValue(c.field), c.day.toInt()) << c.field;
            // The small outlet size is divided too: 6 in 3 gives 2 a day and 6 in 2 gives 3.
            EXPECT_EQ(day.intValue("OutletsPiecesS"), c.parts == 3 ? 2 : 3);
        }
        if (IsHoursField(c.field))
            EXPECT_FLOAT_EQ(float(marked.floatValue(c.field)), c.kept.toFloat()) << c.field;
        else
            EXPECT_EQ(marked.intValue(c.field), c.kept.toInt()) << c.field;
        // The Marked part's outlet sizes are not reduced.
        EXPECT_EQ(marked.intValue("OutletsPiecesS"), 6);
    }
}

// With both combine modes on, the combined fields are the ones divided (10 in 2 gives 5, 8 in 2
// gives 4) and their plain pairs stay as copied. MarkedWriteBackFields follows the same modes: it
// lists the combined field when its mode is on and the plain one when it is off.
TEST(EvenDivisionTest, CombinedAreasAreDividedInsteadOfTheirPairs)
{
    const JobRecord whole = Record({{"LinePieces", 10}, {"LineCombinedPieces", 10}, {"WeldedPieces", 8},
                                    {"WeldedCombinedPieces", 8}, {"NonWeldedPieces", 4}});
    JobRecord marked = whole;
    JobRecord day = whole;
    DivideDayEvenly(whole, 2, day, marked, {true, true});
    EXPECT_EQ(day.intValue("LineCombinedPieces"), 5);
    EXPECT_EQ(day.intValue("LinePieces"), 10);   // left as copied
    EXPECT_EQ(day.intValue("WeldedCombinedPieces"), 4);
    EXPECT_EQ(day.intValue("WeldedPieces"), 8);
    EXPECT_EQ(day.intValue("NonWeldedPieces"), 2);   // divided in both modes
    EXPECT_TRUE(MarkedWriteBackFields({true, true}).contains("LineCombinedPieces"));
    EXPECT_FALSE(MarkedWriteBackFields({true, true}).contains("LinePieces"));
    EXPECT_TRUE(MarkedWriteBackFields({}).contains("FabWelded"));
    EXPECT_FALSE(MarkedWriteBackFields({}).contains("FabWeldedCombined"));
}

// The Line cases show the rule. The threshold is crew x max hours, and a day takes the smaller of
// the threshold and the amount by which the Marked hours exceed it; nothing moves at or below it.
// So 20 with 1 x 8 moves min(8, 12) = 8, 12 moves min(8, 4) = 4, and 40 with 2 x 8 moves min(16,
// 24) = 16. Operations move in the whole record's ratio, so 8 of 40 hours carries 8 / 40 x 20 = 4.
TEST(CapacityMoveTest, MovesUpToOneDaysCapacityPerArea)
{
    struct Case {
        const char *what;
        const char *area;     // Line, Nipple, Hanger ...
        int crew;
        float maxHrs;
        float wholeHours;
        int wholeOps;
        QList<float> markedHours;   // the Marked hours before each day
        QList<float> dayHours;      // what each day gets
        QList<int> dayOps;
        bool moves;
    };
    const Case cases[] = {
        {"20 with 1 man, 8 h", "Line", 1, 8, 40, 20, {20}, {8}, {4}, true},
        {"12 with 1 man, 8 h", "Line", 1, 8, 40, 20, {12}, {4}, {2}, true},
        {"8 with 1 man, 8 h: nothing moves", "Line", 1, 8, 40, 20, {8}, {40}, {20}, false},
        {"three days from 40", "Line", 1, 8, 40, 20, {40, 32, 24}, {8, 8, 8}, {4, 4, 4}, true},
        {"Line threshold is crew x hours", "Line", 2, 8, 40, 20, {16}, {40}, {20}, false},
        {"Line crew 2 above its threshold", "Line", 2, 8, 40, 20, {40}, {16}, {8}, true},
        {"Nipple crew 2 between 8 and 16", "Nipple", 2, 8, 20, 10, {10}, {0}, {0}, true},
        {"whole-job hours 0", "Hanger", 1, 8, 0, 5, {20}, {8}, {0}, true},
    };
    for (const Case &c : cases) {
        const QString area = c.area;
        const QString fab = "Fab" + area, ops = "FabCnt" + area, men = "Men" + area;
        const JobRecord whole = Record({{fab, c.wholeHours}, {ops, c.wholeOps}, {men, c.crew}});
        // The Marked part starts at the first listed hours and 10 operations. The later entries of
        // markedHours are what each earlier move must have left.
        JobRecord marked = Record({{fab, c.markedHours.first()}, {ops, 10}});
        int markedOps = 10;
        for (int d = 0; d < c.dayHours.size(); ++d) {
            EXPECT_FLOAT_EQ(float(marked.floatValue(fab)), c.markedHours[d]) << c.what;
            JobRecord day = whole;
            EXPECT_EQ(MoveDayCapacity(whole, c.maxHrs, day, marked, {}), c.moves) << c.what;
            EXPECT_FLOAT_EQ(float(day.floatValue(fab)), c.dayHours[d]) << c.what << " day " << d;
            EXPECT_EQ(day.intValue(ops), c.dayOps[d]) << c.what << " day " << d;
            // markedOps is 10 less the operations of every day that moved, and it is unchanged
            // when nothing moves.
            if (c.moves)
                markedOps -= c.dayOps[d];
            EXPECT_EQ(marked.intValue(ops), markedOps) << c.what;
        }
    }
}

// With both modes on, capacity comes from the combined fields: 8 of the Marked 20 hours move,
// leaving 12. FabLine and FabNonWelded stay as copied in the day and untouched in the Marked part.
TEST(CapacityMoveTest, AreasFollowTheCombineModes)
{
    const JobRecord whole = Record({{"FabLine", 40.0}, {"FabLineCombined", 40.0}, {"MenLine", 1},
                                    {"FabWeldedCombined", 40.0}, {"MenWelded", 1}, {"FabNonWelded", 40.0},
                                    {"MenNonWelded", 1}});
    JobRecord marked = Record({{"FabLine", 20.0}, {"FabLineCombined", 20.0}, {"FabWeldedCombined", 20.0},
                               {"FabNonWelded", 20.0}});
    JobRecord day = whole;
    EXPECT_TRUE(MoveDayCapacity(whole, 8, day, marked, {true, true}));
    EXPECT_DOUBLE_EQ(day.floatValue("FabLineCombined"), 8.0);
    EXPECT_DOUBLE_EQ(day.floatValue("FabLine"), 40.0);        // not taken
    EXPECT_DOUBLE_EQ(day.floatValue("FabWeldedCombined"), 8.0);
    EXPECT_DOUBLE_EQ(day.floatValue("FabNonWelded"), 40.0);   // not taken
    EXPECT_DOUBLE_EQ(marked.floatValue("FabLineCombined"), 12.0);
    EXPECT_DOUBLE_EQ(marked.floatValue("FabLine"), 20.0);
}

TEST(DistributionFieldListTest, HoldsTheFortySevenQuantitiesInOrder)
{
    QStringList list = BuildDistributionFieldList();
    EXPECT_EQ(list.size(), 47);
    EXPECT_EQ(list.first(), "FabCntLine");
    EXPECT_EQ(list.last(), "Weight");
    EXPECT_EQ(list.filter(QRegularExpression("^Men")).size(), 6);
    // removeDuplicates returns how many names it removed, so 0 means all 47 names are distinct.
    EXPECT_EQ(list.removeDuplicates(), 0);
}

} // namespace
