// The renumbering of a date group, the last priority of a group, new-job
// priorities and the plan of the Up and Dn buttons, as plain functions.
#include "jobs/rules/Priorities.h"

#include <QString>
#include <QStringList>

#include "tests/support/TestCaseNames.h"
#include <gtest/gtest.h>

#include <map>

namespace {

DateGroupRow Row(qint64 id, std::optional<int> priority, const QString &name, const QString &orrery = QStringLiteral("X1"))
{
    DateGroupRow r;
    r.id = id;
    r.priority = priority;
    r.projectName = name;
    r.orrery = orrery;
    return r;
}

// The group as "name:priority" in the new order.
QString Renumbered(const std::vector<DateGroupRow> &rows, const RenumberPlan &plan)
{
    // Plan rows come in the new group order and point back into the input by index, so this prints
    // the input's names in that order with the priority each is given, e.g. "A:1 J:2 B:3 C:4 D:5"
    // for J moved to 2.
    QStringList out;
    for (const RenumberedRow &r : plan.rows)
        out << rows[size_t(r.index)].projectName + ':' + QString::number(r.priority);
    return out.join(' ');
}

// Staged places by name.
std::map<QString, int> Staged(const std::vector<DateGroupRow> &rows, const RenumberPlan &plan)
{
    // Collects each plan row's oldId under its row's name so a whole staging compares as one map;
    // with duplicate names only the last row would survive.
    std::map<QString, int> out;
    for (const RenumberedRow &r : plan.rows)
        out[rows[size_t(r.index)].projectName] = r.oldId;
    return out;
}

// A 1, B 2, J 3, C 4, D 5 (J has ID 30), given out of order.
std::vector<DateGroupRow> FiveJobs()
{
    // Sorted by priority the group reads A, B, J, C, D; listing it scrambled makes the expected
    // strings prove that the plan orders by priority, not by input position.
    return {Row(40, 4, "C"), Row(10, 1, "A"), Row(50, 5, "D"), Row(30, 3, "J"), Row(20, 2, "B")};
}

// One move of job J: target and placeAtEnd go straight into the request, expected is the group as
// Renumbered prints it, and label tells failing cases apart.
struct MoveCase {
    const char *label;
    int target;
    bool placeAtEnd;
    const char *expected;
};

class RenumberMoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(RenumberMoveTest, MovesJobJ)
{
    const MoveCase &c = GetParam();
    const auto rows = FiveJobs();
    RenumberRequest req;
    // Job 30 is J, which stands third in the group before every move.
    req.jobId = 30;
    req.target = c.target;
    req.placeAtEnd = c.placeAtEnd;
    EXPECT_EQ(Renumbered(rows, PlanDateGroupRenumbering(rows, req)).toStdString(), c.expected) << c.label;
}

// The cases pin the target rules: a target past the group (9) lands J at the end, 0 or a negative
// target keeps J at place 3, placeAtEnd with target 0 sends J last, and a positive target beats
// placeAtEnd (2 with placeAtEnd puts J second).
INSTANTIATE_TEST_SUITE_P(
    Moves, RenumberMoveTest,
    ::testing::Values(MoveCase{"backward to 2", 2, false, "A:1 J:2 B:3 C:4 D:5"},
                      MoveCase{"to first", 1, false, "J:1 A:2 B:3 C:4 D:5"},
                      MoveCase{"forward to 4", 4, false, "A:1 B:2 C:3 J:4 D:5"},
                      MoveCase{"to the end", 5, false, "A:1 B:2 C:3 D:4 J:5"},
                      MoveCase{"beyond the end", 9, false, "A:1 B:2 C:3 D:4 J:5"},
                      MoveCase{"keep place", 0, false, "A:1 B:2 J:3 C:4 D:5"},
                      MoveCase{"negative keeps place", -4, false, "A:1 B:2 J:3 C:4 D:5"},
                      MoveCase{"place at end", 0, true, "A:1 B:2 C:3 D:4 J:5"},
                      MoveCase{"place at end, target wins", 2, true, "A:1 J:2 B:3 C:4 D:5"}),
    CaseNameFrom(&MoveCase::label));

// Besides the order, checks the plan's place and the oldId staged for each row when J moves back
// to 2: A 1, J 2, B 3, then C 5 and D 6 although C and D are renumbered 4 and 5.
TEST(RenumberTest, StagingOfAMoveBackward)
{
    const auto rows = FiveJobs();
    RenumberRequest req;
    req.jobId = 30;
    req.target = 2;
    const RenumberPlan plan = PlanDateGroupRenumbering(rows, req);
    EXPECT_EQ(plan.place, 2);
    const std::map<QString, int> expected{{"A", 1}, {"J", 2}, {"B", 3}, {"C", 5}, {"D", 6}};
    EXPECT_EQ(Staged(rows, plan), expected);
}

TEST(RenumberTest, StoredPriorityBelowOneMakesTheJobFirst)
{
    // J's stored 0 sorts before A's 1, so with the default request J keeps its sorted place, which
    // is first; the rerun with -7 shows any value below 1 does the same.
    std::vector<DateGroupRow> rows{Row(1, 1, "A"), Row(2, 2, "B"), Row(3, 0, "J"), Row(4, 3, "C")};
    RenumberRequest req;
    req.jobId = 3;
    EXPECT_EQ(Renumbered(rows, PlanDateGroupRenumbering(rows, req)), "J:1 A:2 B:3 C:4");
    rows[2].priority = -7;
    EXPECT_EQ(Renumbered(rows, PlanDateGroupRenumbering(rows, req)), "J:1 A:2 B:3 C:4");
}

// Target 0 without PlaceAtEnd keeps the job where it stands in the group's
// order, whatever gaps the priorities have (left by date moves, Shipped
// Today and Done).
struct KeepPlaceCase {
    const char *label;
    // Rows in input order with their stored priorities; the job to renumber is named by its
    // project name.
    std::vector<std::pair<const char *, std::optional<int>>> group;   // name, priority
    const char *job;
    const char *expected;
};

class RenumberKeepPlaceTest : public ::testing::TestWithParam<KeepPlaceCase> {};

TEST_P(RenumberKeepPlaceTest, TheJobKeepsItsPlace)
{
    const KeepPlaceCase &c = GetParam();
    std::vector<DateGroupRow> rows;
    qint64 id = 0;
    RenumberRequest req;
    // Each name gets the next ID from 1 in listed order, so a case only names its job; req.jobId
    // is set only if that name appears in the group.
    for (const auto &[name, priority] : c.group) {
        rows.push_back(Row(++id, priority, QLatin1String(name)));
        if (QLatin1String(name) == QLatin1String(c.job))
            req.jobId = id;
    }
    EXPECT_EQ(Renumbered(rows, PlanDateGroupRenumbering(rows, req)).toStdString(), c.expected) << c.label;
}

// Every case closes the gaps to 1..n: values below 1 sort first and before a null ("J:1 N:2 A:3"),
// a null sorts before any positive priority, 999 sorts after ordinary values and before 1010 (P at
// 1010 ends after New at 999), and equal priorities fall back to name order ("a" before "b").
INSTANTIATE_TEST_SUITE_P(
    Gaps, RenumberKeepPlaceTest,
    ::testing::Values(
        KeepPlaceCase{"first of 3 4 5 6", {{"S26-133", 3}, {"B", 4}, {"C", 5}, {"D", 6}}, "S26-133",
                      "S26-133:1 B:2 C:3 D:4"},
        KeepPlaceCase{"third of 3 4 5 6", {{"A", 3}, {"B", 4}, {"C", 5}, {"D", 6}}, "C", "A:1 B:2 C:3 D:4"},
        KeepPlaceCase{"last of 2 9", {{"A", 2}, {"Z", 9}}, "Z", "A:1 Z:2"},
        KeepPlaceCase{"first after a deleted first", {{"B", 2}, {"C", 3}, {"D", 4}}, "B", "B:1 C:2 D:3"},
        KeepPlaceCase{"below 1 comes first", {{"A", 2}, {"J", 0}, {"B", 5}}, "J", "J:1 A:2 B:3"},
        KeepPlaceCase{"null comes first", {{"A", 2}, {"N", std::nullopt}, {"B", 5}}, "N", "N:1 A:2 B:3"},
        KeepPlaceCase{"below 1 before a null", {{"N", std::nullopt}, {"A", 2}, {"J", -3}}, "J", "J:1 N:2 A:3"},
        KeepPlaceCase{"999 stays at the end", {{"A", 4}, {"New", 999}, {"B", 7}}, "New", "A:1 B:2 New:3"},
        KeepPlaceCase{"1010 stays at the end", {{"P", 1010}, {"New", 999}, {"A", 4}}, "P", "A:1 New:2 P:3"},
        KeepPlaceCase{"equal priorities by name", {{"b", 5}, {"a", 5}, {"c", 8}}, "b", "a:1 b:2 c:3"}));

TEST(RenumberTest, PlaceAtEndInAGroupOfFour)
{
    // With placeAtEnd and no target, J leaves place 2 for place 4 and B and C close up to 2 and 3.
    const std::vector<DateGroupRow> rows{Row(1, 1, "A"), Row(2, 2, "J"), Row(3, 3, "B"), Row(4, 4, "C")};
    RenumberRequest req;
    req.jobId = 2;
    req.placeAtEnd = true;
    EXPECT_EQ(Renumbered(rows, PlanDateGroupRenumbering(rows, req)), "A:1 B:2 C:3 J:4");
}

TEST(RenumberTest, TiesBrokenByNameIgnoringCaseThenId)
{
    const std::vector<DateGroupRow> rows{Row(9, 2, "delta"), Row(5, 2, "Bravo"), Row(7, 2, "alpha"),
                                         Row(3, 2, "ALPHA"), Row(1, 1, "zulu"), Row(2, std::nullopt, "null")};
    RenumberRequest req;   // a job not in the group: only closes up
    req.jobId = 999999;
    const RenumberPlan plan = PlanDateGroupRenumbering(rows, req);
    QList<qint64> ids;
    for (const RenumberedRow &r : plan.rows)
        ids << r.id;
    // Null priority first, then 1, then the ties: alpha (ID 3, 7), Bravo, delta.
    EXPECT_EQ(ids, (QList<qint64>{2, 1, 3, 7, 5, 9}));
    // After closing up, the priorities run 1..6 with no gap, ties included.
    for (size_t i = 0; i < plan.rows.size(); ++i)
        EXPECT_EQ(plan.rows[i].priority, int(i) + 1);
}

TEST(RenumberTest, AThousandRowsSkip999)
{
    std::vector<DateGroupRow> rows;
    // Rows at priorities 1..1001; names padded to four digits ("P0001") so name order matches
    // number order.
    for (int i = 1; i <= 1001; ++i)
        rows.push_back(Row(i, i, QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0'))));
    RenumberRequest req;
    req.jobId = 1;   // keep its place
    const RenumberPlan plan = PlanDateGroupRenumbering(rows, req);
    ASSERT_EQ(plan.rows.size(), 1001u);
    // Counting places 1..1001, the 999th row (index 998) skips 999 and takes 1000, which pushes
    // the last row to 1002.
    EXPECT_EQ(plan.rows[997].priority, 998);
    EXPECT_EQ(plan.rows[998].priority, 1000);
    EXPECT_EQ(plan.rows[999].priority, 1001);
    EXPECT_EQ(plan.rows[1000].priority, 1002);
    for (const RenumberedRow &r : plan.rows)
        EXPECT_NE(r.priority, 999);
    // A group of 1000 likewise ends at 1001 because 999 is left out.
    EXPECT_EQ(GroupPriorities(1000).back(), 1001);
}

TEST(RenumberTest, RowsAt999And1010)
{
    // The 999 row carries eight pieces and done counts; its expected to-do is pieces minus done
    // per slot, not clamped: 10-3=7, 7-8=-1, and the stored null in slot 0 does not stop slot 0
    // getting 7.
    DateGroupRow newJob = Row(5, 999, "New");
    newJob.pieces = {10, 4, 14, 3, 2, 5, 7, 1};
    newJob.done = {3, 0, 3, 1, 2, 0, 8, 0};
    newJob.toDo = {std::nullopt, 0, 0, 0, 0, 0, 0, 0};
    // Two rows sit at 1010: Picked has a blank orrery, Kept has one. Both stay behind New at 999,
    // ordered by name.
    const std::vector<DateGroupRow> rows{Row(1, 1, "A"), Row(2, 1010, "Picked", "   "),
                                         Row(3, 1010, "Kept", "ORR123"), newJob, Row(4, 2, "B")};
    RenumberRequest req;
    // B (ID 4) keeps its place, so the plan only closes up: A 1, B 2.
    req.jobId = 4;

    const RenumberPlan plan = PlanDateGroupRenumbering(rows, req);
    EXPECT_EQ(Renumbered(rows, plan), "A:1 B:2 New:3 Kept:4 Picked:5");
    for (const RenumberedRow &r : plan.rows) {
        const DateGroupRow &row = rows[size_t(r.index)];
        // Only the 1010 row with the blank orrery gets setHandPick, and only the 999 row gets new
        // to-do counts.
        EXPECT_EQ(r.setHandPick, row.projectName == "Picked") << row.projectName.toStdString();
        EXPECT_EQ(r.toDo.has_value(), row.projectName == "New") << row.projectName.toStdString();
        if (r.toDo) {
            EXPECT_EQ(*r.toDo, (std::array<int, 8>{7, 4, 11, 2, 0, 5, -1, 1}));
        }
    }

    // The warehouse "None" keeps the to-do counts, and still hand-picks.
    req.noneWarehouseMode = true;
    // With noneWarehouseMode no row gets to-do counts, while the blank-orrery 1010 row is still
    // flagged.
    for (const RenumberedRow &r : PlanDateGroupRenumbering(rows, req).rows) {
        EXPECT_FALSE(r.toDo.has_value());
        EXPECT_EQ(r.setHandPick, rows[size_t(r.index)].projectName == "Picked");
    }
}

TEST(RenumberTest, UnchangedRowsAreNotRewritten)
{
    std::vector<DateGroupRow> rows{Row(1, 1, "A"), Row(2, 2, "B")};
    // oldId is set here to match each row's ID; Row leaves it at its default.
    rows[0].oldId = 1;
    rows[1].oldId = 2;
    RenumberRequest req;
    req.jobId = 1;
    // A keeps place 1 and B place 2, matching what is stored, so no plan row reports a change.
    const RenumberPlan plan = PlanDateGroupRenumbering(rows, req);
    for (const RenumberedRow &r : plan.rows)
        EXPECT_FALSE(r.changes(rows[size_t(r.index)]));
    req.target = 2;
    const RenumberPlan moved = PlanDateGroupRenumbering(rows, req);
    // Moving A to 2 puts B first, so B's priority goes from 2 to 1 and that row reports a change.
    EXPECT_TRUE(moved.rows[0].changes(rows[size_t(moved.rows[0].index)]));
}

TEST(LastPriorityTest, Groups)
{
    // 999 is not counted (7, not 999) while 1010 is; {1,1,1} gives 3, so three rows at 1 still
    // report a last place of 3; an empty group gives 0 and a null is passed over.
    EXPECT_EQ(LastPriorityOf({1, 2, 7, 999}), 7);
    EXPECT_EQ(LastPriorityOf({1, 1, 1}), 3);
    EXPECT_EQ(LastPriorityOf(std::vector<std::optional<int>>{}), 0);
    EXPECT_EQ(LastPriorityOf({1010, 1}), 1010);   // 1010 counts like any other
    EXPECT_EQ(LastPriorityOf({std::nullopt, 2}), 2);
    // The two-argument form: 0 with null gives 0, 4 with 2 gives 4.
    EXPECT_EQ(LastPriorityOf(0, std::nullopt), 0);
    EXPECT_EQ(LastPriorityOf(4, 2), 4);
}

TEST(LastPriorityTest, NextPriority)
{
    EXPECT_EQ(NextPriorityAfter(0), 1);
    EXPECT_EQ(NextPriorityAfter(5), 6);
    // 999 is never handed out: after 998 comes 1000.
    EXPECT_EQ(NextPriorityAfter(998), 1000);
    EXPECT_EQ(NextPriorityAfter(1000), 1001);
}

TEST(LastPriorityTest, NewJobsAtTheEndInTurn)
{
    EXPECT_EQ(NewJobPriorities(5, 1), (std::vector<int>{6}));
    EXPECT_EQ(NewJobPriorities(5, 3), (std::vector<int>{6, 7, 8}));
    // New jobs take the next priorities in turn, skipping 999 (after 997 come 998, 1000, 1001);
    // zero jobs give an empty list.
    EXPECT_EQ(NewJobPriorities(997, 3), (std::vector<int>{998, 1000, 1001}));
    EXPECT_EQ(NewJobPriorities(998, 1), (std::vector<int>{1000}));
    EXPECT_TRUE(NewJobPriorities(3, 0).empty());
}

// The button plans, and what they do to a group when run in turn.
std::vector<SelectedPriorityJob> Select(const std::vector<DateGroupRow> &group, const QList<qint64> &ids, qint64 day = 45000)
{
    // Keeps the selection's order, not the group's; an ID not in the group adds nothing, a null
    // priority is passed as 0, and all jobs share one day unless the caller passes another.
    std::vector<SelectedPriorityJob> out;
    for (qint64 id : ids) {
        for (const DateGroupRow &r : group) {
            if (r.id == id)
                out.push_back({id, day, r.priority.value_or(0)});
        }
    }
    return out;
}

// Runs the steps over one group as the store would: each renumbers the
// group as it then stands.
QString RunSteps(std::vector<DateGroupRow> group, const std::vector<PriorityMoveStep> &steps)
{
    // The group is a copy, so each step sees the priorities written by the steps before it, as a
    // store would after each write, while the caller's group stays untouched.
    for (const PriorityMoveStep &s : steps) {
        RenumberRequest req;
        req.jobId = s.id;
        req.target = s.target;
        req.placeAtEnd = s.placeAtEnd;
        const RenumberPlan plan = PlanDateGroupRenumbering(group, req);
        for (const RenumberedRow &r : plan.rows)
            group[size_t(r.index)].priority = r.priority;
    }
    // Sorting by DateGroupOrderLess turns the final priorities into the printed order.
    std::sort(group.begin(), group.end(), DateGroupOrderLess);
    QStringList out;
    for (const DateGroupRow &r : group)
        out << r.projectName;
    return out.join(' ');
}

std::vector<DateGroupRow> SixJobs()
{
    // Priorities equal IDs, so A..F stand at 1..6.
    return {Row(1, 1, "A"), Row(2, 2, "B"), Row(3, 3, "C"), Row(4, 4, "D"), Row(5, 5, "E"), Row(6, 6, "F")};
}

TEST(PriorityButtonsTest, UpAndDown)
{
    const auto g = SixJobs();
    // Up: one place each, in selection order.
    EXPECT_EQ(RunSteps(g, PlanPriorityUp(Select(g, {4}), false)), "A B D C E F");
    EXPECT_EQ(RunSteps(g, PlanPriorityUp(Select(g, {1}), false)), "A B C D E F");   // first stays first
    // Dn: reverse selection order, one place each.
    EXPECT_EQ(RunSteps(g, PlanPriorityDown(Select(g, {2, 3}), false)), "A D B C E F");
    EXPECT_EQ(RunSteps(g, PlanPriorityDown(Select(g, {6}), false)), "A B C D E F");   // last stays last
}

TEST(PriorityButtonsTest, CtrlMovesToTheTopAndBottom)
{
    // E goes to 1, then B to 2, then F to 3, each step against the group as the earlier ones left
    // it.
    const auto g = SixJobs();
    // Ctrl+Up: places 1, 2, 3 in selection order.
    const auto up = PlanPriorityUp(Select(g, {5, 2, 6}), true);
    EXPECT_EQ(up, (std::vector<PriorityMoveStep>{{5, 1, false}, {2, 2, false}, {6, 3, false}}));
    EXPECT_EQ(RunSteps(g, up), "E B F A C D");
    // Ctrl+Dn: each to the end in selection order, the last selected last.
    const auto dn = PlanPriorityDown(Select(g, {2, 5, 1}), true);
    // Ctrl+Dn gives placeAtEnd steps with target 0 in selection order: B, then E, then A go last,
    // so A, selected last, ends last.
    EXPECT_EQ(dn, (std::vector<PriorityMoveStep>{{2, 0, true}, {5, 0, true}, {1, 0, true}}));
    EXPECT_EQ(RunSteps(g, dn), "C D F B E A");
}

TEST(PriorityButtonsTest, CtrlUpCountsRestartPerGroup)
{
    // Days 100, then 101, then 100 again, and one job with no day.
    std::vector<SelectedPriorityJob> sel{{1, 100, 4}, {2, 100, 5}, {3, 101, 2}, {4, 101, 3}, {5, 100, 9},
                                         {6, std::nullopt, 3}};
    const auto steps = PlanPriorityUp(sel, true);
    std::vector<int> targets;
    for (const auto &s : steps)
        targets.push_back(s.target);
    // The count starts over whenever a job's day differs from the previous one's, so job 5, back
    // on day 100 after day 101, gets 1 rather than 3, and the job with no day gets 1.
    EXPECT_EQ(targets, (std::vector<int>{1, 2, 1, 2, 1, 1}));
}

TEST(PriorityButtonsTest, PlainStepsUseStoredPriorities)
{
    std::vector<SelectedPriorityJob> sel{{7, 100, 3}, {8, 100, 1}};
    // Plain Up asks for the stored priority minus 1: 3 gives 2, 1 gives 0, and target 0 keeps the
    // job first. Plain Dn runs in reverse selection order and asks for plus 1: job 8 from 1 to 2,
    // then job 7 from 3 to 4.
    EXPECT_EQ(PlanPriorityUp(sel, false), (std::vector<PriorityMoveStep>{{7, 2, false}, {8, 0, false}}));
    EXPECT_EQ(PlanPriorityDown(sel, false), (std::vector<PriorityMoveStep>{{8, 2, false}, {7, 4, false}}));
}

}   // namespace
