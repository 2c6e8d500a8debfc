// Quantity edits within a split family (the Marked part, the whole-job
// record, "Keep ratio"), the verdict on typed done and to-do counts, and the
// done fractions and shares of a split by done pieces.

#include "jobs/rules/JobRecord.h"
#include "jobs/rules/QuantityEdits.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Values = std::vector<std::pair<QString, QVariant>>;

// Loads each name-value pair into a fresh JobRecord; the tests expect records built this way to
// report no changed fields, so changedFields afterwards shows only what the code under test wrote.
JobRecord Row(const Values &values)
{
    JobRecord r;
    for (const auto &[n, v] : values)
        r.loadValue(n, v);
    return r;
}

// The record passed along with this input already holds the new value; the input carries only the
// field's name, its value before the entry and whether Keep ratio is on.
QuantityEditInput Edit(const QString &field, float oldValue, bool keepRatio = false)
{
    QuantityEditInput in;
    in.EditFieldName = field;
    in.EditOldValue = oldValue;
    in.KeepRatio = keepRatio;
    return in;
}

// A day part of a family.
JobRecord Part(Values more, bool marked = false)
{
    // A day part: split level 1 and the Marked flag are loaded first, the test's own values after
    // them.
    Values v{{"SplitLevel", 1}, {"Marked", marked}};
    v.insert(v.end(), more.begin(), more.end());
    return Row(v);
}

}   // namespace

// --- companions and entries ----------------------------------------------------------------------

TEST(RatioCompanionsTest, EachOfAnAreasThreeQuantitiesNamesTheOtherTwo)
{
    // Each area's count, hours and pieces fields name the other two in a fixed order; lowercase
    // "hangerpieces" still matches and yields canonical names. Done, to-do, crew, weight and hours
    // fields, and the empty name, have no companions.
    const struct {
        const char *field, *first, *second;
    } cases[] = {
        {"FabCntLine", "FabLine", "LinePieces"},
        {"FabLine", "FabCntLine", "LinePieces"},
        {"LinePieces", "FabCntLine", "FabLine"},
        {"FabCntWeldedCombined", "FabWeldedCombined", "WeldedCombinedPieces"},
        {"hangerpieces", "FabCntHanger", "FabHanger"},
        {"FabOutlets", "FabCntOutlets", "OutletsPieces"},
        {"LineDone", "", ""},
        {"LineToDo", "", ""},
        {"MenLine", "", ""},
        {"Weight", "", ""},
        {"FabHoursLine", "", ""},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        const RatioCompanions r = GetRatioCompanionFields(QString::fromLatin1(c.field));
        EXPECT_EQ(r.first, QString::fromLatin1(c.first)) << c.field;
        EXPECT_EQ(r.second, QString::fromLatin1(c.second)) << c.field;
    }
}

TEST(CountEntryTest, AboveThePiecesOrBelowZeroIsRefusedWithItsText)
{
    // kind 0 is a done count, 1 a to-do count; both bounds are inclusive, so 10 of 10 and 0 of 0
    // pass with empty text.
    const struct {
        int kind, entered, pieces;
        bool refused;
        const char *text;
    } cases[] = {
        {0, 11, 10, true, "Done value can not be greater than number of pieces remaining."},
        {0, -1, 10, true, "Done value can not be less than zero."},
        {1, 11, 10, true, "To Do value can not be greater than number of pieces remaining."},
        {1, -1, 10, true, "To Do value can not be less than zero."},
        // Above the pieces wins over below zero when the pieces are negative.
        {0, -1, -2, true, "Done value can not be greater than number of pieces remaining."},
        {0, 10, 10, false, ""},
        {1, 0, 10, false, ""},
        {0, 0, 0, false, ""},
    };
    for (const auto &c : cases) {
        const CountEntryVerdict v = CheckCountEntry(c.kind, c.entered, c.pieces);
        EXPECT_EQ(v.refused, c.refused) << c.kind << ' ' << c.entered;
        EXPECT_EQ(v.text, QString::fromLatin1(c.text)) << c.kind << ' ' << c.entered;
    }
}

TEST(QuantityValuesTest, IntegerColumnsRoundHalfToEvenAndHoursStayAsComputed)
{
    // One record takes every write. Integer columns round half to even (10.5 to 10, 11.5 to 12,
    // 2.5 to 2, 3.5 to 4, -0.5 to 0) and other fractions to nearest (10.6 to 11), while FabLine
    // and FabHoursLine keep fractional values.
    JobRecord r;
    const struct {
        const char *field;
        double value;
        QVariant stored;
    } cases[] = {
        {"FabCntLine", 10.5, 10},  {"FabCntLine", 10.6, 11}, {"LinePieces", 11.5, 12}, {"LineDone", -0.5, 0},
        {"Weight", 400.5, 400},    {"MenLine", 2.5, 2},      {"OutletsPiecesS", 3.5, 4},
        {"FabLine", 10.5, 10.5},   {"FabHoursLine", 0.25, 0.25},
    };
    for (const auto &c : cases) {
        SetQuantity(r, QString::fromLatin1(c.field), c.value);
        EXPECT_EQ(r.value(QString::fromLatin1(c.field)).toDouble(), c.stored.toDouble()) << c.field << ' ' << c.value;
    }
    // Field names in the wrong case come back in their canonical case; a name that is not a
    // quantity comes back unchanged.
    EXPECT_EQ(CanonicalQuantityField("LineTodo"), "LineToDo");
    EXPECT_EQ(CanonicalQuantityField("weldeddone"), "WeldedDone");
    EXPECT_EQ(CanonicalQuantityField("Notes"), "Notes");
}

// --- the main window's follow-up -------------------------------------------------------------------

TEST(PropagateQuantityEditTest, APiecesEditIsAbsorbedByTheMarkedPart)
{
    // B's pieces already went from 10 to 14; the diff of 4 comes off the Marked part A, 20 to 16,
    // so the family still totals 30.
    JobRecord a = Part({{"LinePieces", 20}}, true);
    JobRecord b = Part({{"LinePieces", 14}});
    const QuantityEditOutcome o = PropagateQuantityEdit(b, &a, nullptr, Edit("LinePieces", 10));
    EXPECT_FLOAT_EQ(o.diff, 4.0f);
    EXPECT_TRUE(o.markedAbsorbed);
    EXPECT_EQ(a.intValue("LinePieces"), 16);
    EXPECT_EQ(a.intValue("LinePieces") + b.intValue("LinePieces"), 30);
}

TEST(PropagateQuantityEditTest, WithoutAMarkedPartAPiecesEditStaysWhereItWasMade)
{
    // With no Marked part, neither the whole-job record nor the edited part gets any further write
    // from a pieces edit.
    JobRecord whole = Row({{"SplitLevel", -1}, {"LinePieces", 30}});
    JobRecord b = Part({{"LinePieces", 14}});
    const QuantityEditOutcome o = PropagateQuantityEdit(b, nullptr, &whole, Edit("LinePieces", 10));
    EXPECT_FALSE(o.markedAbsorbed);
    EXPECT_FALSE(o.wholeTookUp);
    EXPECT_TRUE(whole.changedFields().isEmpty());
    EXPECT_EQ(b.changedFields(), QStringList{});
}

TEST(PropagateQuantityEditTest, DoneAndToDoEditsMoveBetweenTheRowsAndKeepEachRowAddingUp)
{
    // Before the call B already holds its entry: the done cases load done 5 with the old to-do 8,
    // the to-do cases load to-do 5 with the old done 2. Either way done rose by 3, and B's partner
    // count follows to 5 and 5.
    struct Case {
        const char *name;
        const char *field;
        int oldValue;
        bool withMarked;
        // edited B after: done, to-do; Marked A after: done, to-do; whole after: done, to-do
        int bDone, bToDo, aDone, aToDo, wDone, wToDo;
    };
    // B: 10 pieces, done 2 (to do 8) before the edit; A: 10 pieces, done 6;
    // whole: 20 pieces, done 0.
    const Case cases[] = {
        {"done raised, Marked", "LineDone", 2, true, 5, 5, 3, 7, 0, 20},
        {"to-do lowered, Marked", "LineToDo", 8, true, 5, 5, 3, 7, 0, 20},
        {"done raised, no Marked", "LineDone", 2, false, 5, 5, 6, 4, 3, 17},
        {"to-do lowered, no Marked", "LineToDo", 8, false, 5, 5, 6, 4, 3, 17},
    };
    // With a Marked part the 3 done come off A (done 6 to 3, to-do 4 to 7) and the whole stays at
    // 0 and 20; without one the whole takes them (done 0 to 3, to-do 20 to 17) and A is untouched.
    for (const Case &c : cases) {
        // The field's suffix tells which of B's two counts holds the new entry.
        const bool done = QString::fromLatin1(c.field).endsWith("Done");
        JobRecord b = Part({{"LinePieces", 10}, {"LineDone", done ? 5 : 2}, {"LineToDo", done ? 8 : 5}});
        JobRecord a = Part({{"LinePieces", 10}, {"LineDone", 6}, {"LineToDo", 4}}, true);
        JobRecord whole = Row({{"SplitLevel", -1}, {"LinePieces", 20}, {"LineDone", 0}, {"LineToDo", 20}});
        PropagateQuantityEdit(b, c.withMarked ? &a : nullptr, &whole, Edit(c.field, float(c.oldValue)));
        EXPECT_EQ(b.intValue("LineDone"), c.bDone) << c.name;
        EXPECT_EQ(b.intValue("LineToDo"), c.bToDo) << c.name;
        EXPECT_EQ(a.intValue("LineDone"), c.aDone) << c.name;
        EXPECT_EQ(a.intValue("LineToDo"), c.aToDo) << c.name;
        EXPECT_EQ(whole.intValue("LineDone"), c.wDone) << c.name;
        EXPECT_EQ(whole.intValue("LineToDo"), c.wToDo) << c.name;
        // Each part's done and to-do still add up to its 10 pieces.
        EXPECT_EQ(b.intValue("LineDone") + b.intValue("LineToDo"), 10) << c.name;
        EXPECT_EQ(a.intValue("LineDone") + a.intValue("LineToDo"), 10) << c.name;
    }
}

TEST(PropagateQuantityEditTest, EditingTheMarkedPartItselfCarriesNothingOver)
{
    // A is the Marked part itself, its done edited from 2 to 5.
    JobRecord a = Part({{"LinePieces", 12}, {"LineDone", 5}, {"LineToDo", 5}}, true);
    JobRecord whole = Row({{"SplitLevel", -1}, {"LinePieces", 20}, {"LineDone", 0}});
    const QuantityEditOutcome o = PropagateQuantityEdit(a, nullptr, &whole, Edit("LineDone", 2));
    EXPECT_FALSE(o.markedAbsorbed);
    EXPECT_FALSE(o.wholeTookUp);
    EXPECT_TRUE(whole.changedFields().isEmpty());
    // The to-do moves by the edit's difference, not to pieces minus done: 5 - (5 - 2) = 2, where
    // 12 - 5 would give 7.
    EXPECT_EQ(a.intValue("LineToDo"), 2);   // only its own partner count follows
}

TEST(PropagateQuantityEditTest, KeepRatio)
{
    // edited holds the values after the entry, whole is loaded only for a day part, and fabCnt,
    // fab and pieces are the expected results.
    struct Case {
        const char *name;
        int level;
        const char *field;
        float oldValue;
        Values edited;      // after the entry
        Values whole;
        int fabCnt;
        double fab;
        int pieces;
    };
    // The other two fields scale by new over old. Unsplit: count 10 to 12 is x1.2, so hours 5 to 6
    // and pieces 40 to 48. Old value 0 scales nothing. Day part: hours 2 to 2.5 is x1.25, count 4
    // to 5, pieces 8 to 10. Half to even: x1.25 gives pieces 52.5, stored 52, and 57.5, stored 58.
    // Last case: x1.06 turns 10 pieces into 10.6, stored 11, and a count of 0 stays 0.
    const Case cases[] = {
        {"unsplit job", 0, "FabCntLine", 10, {{"FabCntLine", 12}, {"FabLine", 5.0}, {"LinePieces", 40}}, {}, 12, 6.0, 48},
        {"old value 0", 0, "FabCntLine", 0, {{"FabCntLine", 12}, {"FabLine", 5.0}, {"LinePieces", 40}}, {}, 12, 5.0, 40},
        {"day part", 1, "FabLine", 2.0f, {{"FabCntLine", 4}, {"FabLine", 2.5}, {"LinePieces", 8}},
         {{"FabCntLine", 20}, {"FabLine", 10.0}, {"LinePieces", 40}}, 5, 2.5, 10},
        {"0.01 written as 0", 0, "FabCntLine", 1, {{"FabCntLine", 2}, {"FabLine", 0.005}, {"LinePieces", 0}}, {}, 2, 0.0, 0},
        {"half to even", 0, "FabCntLine", 4, {{"FabCntLine", 5}, {"FabLine", 1.0}, {"LinePieces", 42}}, {}, 5, 1.25, 52},
        {"half to even, up", 0, "FabCntLine", 4, {{"FabCntLine", 5}, {"FabLine", 1.0}, {"LinePieces", 46}}, {}, 5, 1.25, 58},
        {"10.6 to 11", 0, "FabLine", 1.0f, {{"FabCntLine", 0}, {"FabLine", 1.06}, {"LinePieces", 10}}, {}, 0, 1.06, 11},
    };
    for (const Case &c : cases) {
        Values v{{"SplitLevel", c.level}, {"Marked", false}};
        v.insert(v.end(), c.edited.begin(), c.edited.end());
        JobRecord edited = Row(v);
        Values w{{"SplitLevel", -1}};
        w.insert(w.end(), c.whole.begin(), c.whole.end());
        JobRecord whole = Row(w);
        // The whole-job record is passed only for a day part, and even then it must stay
        // unwritten.
        PropagateQuantityEdit(edited, nullptr, c.level ? &whole : nullptr, Edit(c.field, c.oldValue, true));
        EXPECT_EQ(edited.intValue("FabCntLine"), c.fabCnt) << c.name;
        // In the "0.01 written as 0" case doubling 0.005 hours would give 0.01, and the test
        // expects 0 stored.
        EXPECT_NEAR(edited.floatValue("FabLine"), c.fab, 1e-5) << c.name;
        EXPECT_EQ(edited.intValue("LinePieces"), c.pieces) << c.name;
        EXPECT_TRUE(whole.changedFields().isEmpty()) << c.name;
    }
}

TEST(PropagateQuantityEditTest, KeepRatioOffOrAnotherKindLeavesTheCompanions)
{
    // With Keep ratio off, a count change from 10 to 12 leaves the pieces at 40.
    JobRecord r = Row({{"SplitLevel", 0}, {"FabCntLine", 12}, {"FabLine", 5.0}, {"LinePieces", 40}});
    PropagateQuantityEdit(r, nullptr, nullptr, Edit("FabCntLine", 10, false));
    EXPECT_EQ(r.intValue("LinePieces"), 40);
    JobRecord d = Row({{"SplitLevel", 0}, {"LineDone", 3}, {"LineToDo", 7}, {"FabLine", 5.0}, {"LinePieces", 10}});
    // A done edit with Keep ratio on scales nothing; only the to-do follows, by the difference: 7
    // - (3 - 2) = 6.
    PropagateQuantityEdit(d, nullptr, nullptr, Edit("LineDone", 2, true));
    EXPECT_DOUBLE_EQ(d.floatValue("FabLine"), 5.0);
    EXPECT_EQ(d.intValue("LineToDo"), 6);
}

TEST(PropagateQuantityEditTest, KeepRatioOnADayPartTakesTheCompanionsFromTheMarkedPart)
{
    // B's hours 5 to 6 is x1.2: count 10 to 12, pieces 20 to 24. The Marked part A gives up the
    // same amounts: hours 5 to 4, count 10 to 8, pieces 20 to 16, and the whole stays unwritten.
    JobRecord b = Part({{"FabCntLine", 10}, {"FabLine", 6.0}, {"LinePieces", 20}});
    JobRecord a = Part({{"FabCntLine", 10}, {"FabLine", 5.0}, {"LinePieces", 20}}, true);
    JobRecord whole = Row({{"SplitLevel", -1}, {"FabCntLine", 20}, {"FabLine", 10.0}, {"LinePieces", 40}});
    PropagateQuantityEdit(b, &a, &whole, Edit("FabLine", 5.0f, true));
    EXPECT_EQ(b.intValue("FabCntLine"), 12);
    EXPECT_EQ(b.intValue("LinePieces"), 24);
    EXPECT_NEAR(a.floatValue("FabLine"), 4.0, 1e-6);
    EXPECT_EQ(a.intValue("FabCntLine"), 8);
    EXPECT_EQ(a.intValue("LinePieces"), 16);
    EXPECT_TRUE(whole.changedFields().isEmpty());
}

// --- the multi-day dialog's follow-up ------------------------------------------------------------------

TEST(PropagateDistributionEditTest, TheMarkedRowTakesUpTheEdit)
{
    // edited indexes the family vector; newValue is written into that row before the call, while
    // the old value travels in the edit input.
    struct Case {
        const char *name;
        int edited;          // index in the family
        const char *field;
        float oldValue;
        QVariant newValue;
        int markedAfter;     // the Marked row's value of the field afterwards
    };
    // Family: whole (0), part (1), Marked part (2).
    const Case cases[] = {
        {"crew raised 2 to 3", 1, "MenLine", 2, 3, 1},
        {"crew raised 2 to 5: the Marked crew stops at nobody", 1, "MenLine", 2, 5, 0},
        {"whole-job pieces raised by 2", 0, "LinePieces", 20, 22, 8},
        {"pieces raised past the Marked part's: it may go below 0", 1, "LinePieces", 10, 23, -3},
    };
    // The Marked row absorbs the difference: crew 2 to 3 takes it from 2 to 1, while 2 to 5 would
    // take it to -1 and it stops at 0; whole pieces 20 to 22 take it from 10 to 8; a part's pieces
    // 10 to 23 take it to -3, as pieces are not held at 0.
    for (const Case &c : cases) {
        std::vector<JobRecord> rows{
            Row({{"SplitLevel", -1}, {"Marked", false}, {"MenLine", 2}, {"LinePieces", 20}}),
            Part({{"MenLine", 2}, {"LinePieces", 10}}),
            Part({{"MenLine", 2}, {"LinePieces", 10}}, true),
        };
        rows[size_t(c.edited)].setValue(c.field, c.newValue);
        // The family is handed over as RecordAccess pointers into rows, so results are read
        // straight from rows afterwards.
        std::vector<RecordAccess *> family{&rows[0], &rows[1], &rows[2]};
        const DistributionEditOutcome o = PropagateDistributionEdit(family, c.edited, Edit(c.field, c.oldValue, true));
        EXPECT_TRUE(o.markedAbsorbed) << c.name;
        EXPECT_EQ(rows[2].intValue(c.field), c.markedAfter) << c.name;
        // The written list must name index 2, the Marked row.
        EXPECT_NE(std::find(o.written.begin(), o.written.end(), 2), o.written.end()) << c.name;
    }
}

TEST(PropagateDistributionEditTest, KeepRatioFollowsTheWholeJobsProportion)
{
    // A part's hours 2 -> 3 against a whole of 10 h and 20 operations: the
    // part gains 2 operations (20 x 1/10), and the Marked part gives them up.
    std::vector<JobRecord> rows{
        Row({{"SplitLevel", -1}, {"Marked", false}, {"FabCntLine", 20}, {"FabLine", 10.0}, {"LinePieces", 40}}),
        Part({{"FabCntLine", 4}, {"FabLine", 3.0}, {"LinePieces", 8}}),
        Part({{"FabCntLine", 16}, {"FabLine", 8.0}, {"LinePieces", 32}}, true),
    };
    std::vector<RecordAccess *> family{&rows[0], &rows[1], &rows[2]};
    // The part's record already holds 3 h. Pieces follow the same proportion: the whole has 4
    // pieces per hour, so the part goes 8 to 12 and the Marked part 32 to 28, with its hours 8 to
    // 7 and count 16 to 14.
    PropagateDistributionEdit(family, 1, Edit("FabLine", 2.0f, true));
    EXPECT_EQ(rows[1].intValue("FabCntLine"), 6);
    EXPECT_EQ(rows[1].intValue("LinePieces"), 12);
    EXPECT_NEAR(rows[2].floatValue("FabLine"), 7.0, 1e-6);
    EXPECT_EQ(rows[2].intValue("FabCntLine"), 14);
    EXPECT_EQ(rows[2].intValue("LinePieces"), 28);
    EXPECT_TRUE(rows[0].changedFields().isEmpty());
}

TEST(PropagateDistributionEditTest, ADoneEditOfADayPartWithoutAMarkedRowGoesToTheWholeJobRecord)
{
    std::vector<JobRecord> rows{
        Row({{"SplitLevel", -1}, {"Marked", false}, {"LinePieces", 20}, {"LineDone", 0}, {"LineToDo", 20}}),
        Part({{"LinePieces", 10}, {"LineDone", 5}, {"LineToDo", 8}}),
    };
    std::vector<RecordAccess *> family{&rows[0], &rows[1]};
    // The part's done went 2 to 5; with no Marked row the whole takes the 3 (done 0 to 3, to-do 20
    // to 17) and markedAbsorbed is still true. The part's to-do follows, 8 to 5.
    const DistributionEditOutcome o = PropagateDistributionEdit(family, 1, Edit("LineDone", 2));
    EXPECT_TRUE(o.markedAbsorbed);
    EXPECT_EQ(rows[0].intValue("LineDone"), 3);
    EXPECT_EQ(rows[0].intValue("LineToDo"), 17);
    EXPECT_EQ(rows[1].intValue("LineToDo"), 5);
    // The whole-job record's own done edit goes nowhere.
    std::vector<JobRecord> again{
        Row({{"SplitLevel", -1}, {"Marked", false}, {"LinePieces", 20}, {"LineDone", 3}, {"LineToDo", 20}}),
        Part({{"LinePieces", 10}, {"LineDone", 2}, {"LineToDo", 8}}),
    };
    std::vector<RecordAccess *> f2{&again[0], &again[1]};
    // Index 0 is the whole-job record itself: markedAbsorbed is false and the part is not written.
    const DistributionEditOutcome o2 = PropagateDistributionEdit(f2, 0, Edit("LineDone", 0));
    EXPECT_FALSE(o2.markedAbsorbed);
    EXPECT_TRUE(again[1].changedFields().isEmpty());
}

// --- fractions and shares ---------------------------------------------------------------------------

TEST(DoneFractionsTest, EachAreaItsOwnShareHeldWithinZeroAndOne)
{
    const DoneFractions f = ComputeDoneFractions(Row({{"LinePieces", 10},
                                                     {"LineDone", 4},
                                                     {"HangerPieces", 4},
                                                     {"HangerDone", 1},
                                                     {"FabWelded", 3.0},   // hours, no pieces
                                                     {"OutletsPieces", 2},
                                                     {"OutletsDone", 5},   // above the pieces
                                                     {"NipplePieces", 3},
                                                     {"NippleDone", -1}}));
    EXPECT_FLOAT_EQ(f.of(WorkArea::Line), 0.4f);
    EXPECT_FLOAT_EQ(f.of(WorkArea::Hanger), 0.25f);
    EXPECT_FLOAT_EQ(f.of(WorkArea::Welded), 0.0f);
    EXPECT_FLOAT_EQ(f.of(WorkArea::Outlets), 1.0f);
    EXPECT_FLOAT_EQ(f.of(WorkArea::Nipple), 0.0f);
    EXPECT_FLOAT_EQ(f.MaxDoneFraction, 1.0f);
    // Zero pieces give a fraction of 0, not a division by zero, even with done 3.
    const DoneFractions none = ComputeDoneFractions(Row({{"LinePieces", 0}, {"LineDone", 3}}));
    EXPECT_FLOAT_EQ(none.MaxDoneFraction, 0.0f);
}

TEST(SplitShareTest, TheDonePartAndTheRemainingPartOfAJob)
{
    // Each case splits one snapshot two ways; modes go to WriteSplitShare, and done and remaining
    // list the fields expected in each part.
    struct Case {
        const char *name;
        SplitShareModes modes;
        Values snapshot;
        Values done;        // expected in the done part
        Values remaining;   // expected in the remaining part
    };
    const Case cases[] = {
        {"line 4 of 10",
         {},
         {{"LinePieces", 10}, {"LineDone", 4}, {"FabLine", 5.0}, {"FabCntLine", 20}, {"Weight", 1000}},
         {{"LinePieces", 4}, {"FabLine", 2.0}, {"FabCntLine", 8}, {"Weight", 400}, {"LineCombinedPieces", 4},
          {"FabCntLineCombined", 8}},
         {{"LinePieces", 6}, {"FabLine", 3.0}, {"FabCntLine", 12}, {"Weight", 600}, {"LineCombinedPieces", 6}}},
        {"two areas: weight by the larger",
         {},
         {{"LinePieces", 10}, {"LineDone", 4}, {"HangerPieces", 4}, {"HangerDone", 1}, {"FabCntHanger", 8},
          {"Weight", 1000}},
         {{"LinePieces", 4}, {"HangerPieces", 1}, {"FabCntHanger", 2}, {"Weight", 400}},
         {{"LinePieces", 6}, {"HangerPieces", 3}, {"FabCntHanger", 6}, {"Weight", 600}}},
        {"hours without pieces all remain",
         {},
         {{"FabWelded", 3.0}, {"LinePieces", 10}, {"LineDone", 5}},
         {{"FabWelded", 0.0}, {"FabWeldedCombined", 0.0}},
         {{"FabWelded", 3.0}, {"FabWeldedCombined", 3.0}}},
        {"a half: the done part rounds to even, the remaining part takes the rest",
         {},
         {{"LinePieces", 2}, {"LineDone", 1}, {"FabCntLine", 3}, {"FabLine", 3.0}, {"Weight", 5}},
         {{"FabCntLine", 2}, {"FabLine", 1.5}, {"Weight", 2}, {"FabCntLineCombined", 2}},
         {{"FabCntLine", 1}, {"FabLine", 1.5}, {"Weight", 3}, {"FabCntLineCombined", 1}}},
        {"odd counts in every area add up",
         {},
         {{"LinePieces", 3}, {"LineDone", 1}, {"FabCntLine", 5}, {"NipplePieces", 7}, {"NippleDone", 2},
          {"FabCntNipple", 9}, {"HangerPieces", 6}, {"HangerDone", 3}, {"FabCntHanger", 7}, {"Weight", 1001},
          {"OutletsPieces", 9}, {"OutletsDone", 3}, {"OutletsPiecesS", 5}, {"OutletsPiecesL", 4}},
         {{"LinePieces", 1}, {"FabCntLine", 2}, {"NipplePieces", 2}, {"FabCntNipple", 3}, {"HangerPieces", 3},
          {"FabCntHanger", 4}, {"Weight", 500}, {"OutletsPieces", 3}, {"OutletsPiecesS", 2}, {"OutletsPiecesL", 1},
          {"LineCombinedPieces", 3}, {"FabCntLineCombined", 5}},
         {{"LinePieces", 2}, {"FabCntLine", 3}, {"NipplePieces", 5}, {"FabCntNipple", 6}, {"HangerPieces", 3},
          {"FabCntHanger", 3}, {"Weight", 501}, {"OutletsPieces", 6}, {"OutletsPiecesS", 3}, {"OutletsPiecesL", 3},
          {"LineCombinedPieces", 7}, {"FabCntLineCombined", 9}}},
        {"combined: the combined area adds up",
         {true, false},
         {{"LineCombinedPieces", 5}, {"LineCombinedDone", 1}, {"FabCntLineCombined", 3}},
         {{"LineCombinedPieces", 1}, {"FabCntLineCombined", 1}, {"FabCntLine", 1}},
         {{"LineCombinedPieces", 4}, {"FabCntLineCombined", 2}, {"FabCntLine", 2}, {"FabCntNipple", 0}}},
        {"lines and nipples combined",
         {true, false},
         {{"LineCombinedPieces", 10}, {"LineCombinedDone", 5}, {"FabLineCombined", 4.0}, {"FabCntLineCombined", 6},
          {"LinePieces", 7}, {"NipplePieces", 3}, {"FabNipple", 1.0}},
         {{"LinePieces", 5}, {"LineCombinedPieces", 5}, {"FabLine", 2.0}, {"FabCntLine", 3}, {"NipplePieces", 0},
          {"FabNipple", 0.0}, {"FabCntNipple", 0}},
         {{"LinePieces", 5}, {"FabLine", 2.0}, {"NipplePieces", 0}}},
        {"outlet sizes",
         {},
         {{"OutletsPieces", 10}, {"OutletsDone", 5}, {"OutletsPiecesS", 4}, {"OutletsPiecesM", 6}},
         {{"OutletsPieces", 5}, {"OutletsPiecesS", 2}, {"OutletsPiecesM", 3}},
         {{"OutletsPieces", 5}, {"OutletsPiecesS", 2}, {"OutletsPiecesM", 3}}},
    };
    for (const Case &c : cases) {
        const JobRecord snap = Row(c.snapshot);
        const DoneFractions f = ComputeDoneFractions(snap);
        for (const SplitShare share : {SplitShare::Done, SplitShare::Remaining}) {
            // Each share is written into a fresh record whose outlet sizes start at 0, so every
            // checked value comes from this one write.
            JobRecord part = Row({{"OutletsPiecesS", 0}, {"OutletsPiecesM", 0}, {"OutletsPiecesL", 0}});
            // With modes {true, false} the line-combined fraction drives the split: 1 of 5 gives
            // 0.2, so 3 operations split 1 and 2 and FabCntLine takes the same values; with 5 of
            // 10 the line fields take half the combined ones (2.0 h, 3 operations) and the nipple
            // fields are zeroed.
            WriteSplitShare(part, snap, f, share, c.modes);
            const Values &expected = share == SplitShare::Done ? c.done : c.remaining;
            // Only the fields a case lists are checked, as floats within 1e-5.
            for (const auto &[field, v] : expected)
                EXPECT_NEAR(part.floatValue(field), v.toDouble(), 1e-5)
                    << c.name << (share == SplitShare::Done ? " done " : " remaining ") << field.toStdString();
        }
    }
}

TEST(SplitShareTest, CountsOfTheTwoParts)
{
    // No HangerDone or HangerToDo is loaded; the calls below write them.
    JobRecord r = Row({{"LinePieces", 6}, {"LineDone", 2}, {"HangerPieces", 3}});
    SetAllCountsDone(r);
    // Setting all done makes each area's done equal its pieces and its to-do 0.
    EXPECT_EQ(r.intValue("LineDone"), 6);
    EXPECT_EQ(r.intValue("LineToDo"), 0);
    EXPECT_EQ(r.intValue("HangerDone"), 3);
    SetAllCountsToDo(r);
    EXPECT_EQ(r.intValue("LineDone"), 0);
    // Setting all to do reverses it: done 0, to-do equal to the pieces.
    EXPECT_EQ(r.intValue("LineToDo"), 6);
    EXPECT_EQ(r.intValue("HangerToDo"), 3);
}
