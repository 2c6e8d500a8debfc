// The done commands and the quantity-edit follow-up over a SQLite schedule
// and a PostgreSQL schedule: the split by done pieces (first split, a day
// part split again, a failure half-way), "Set as DONE and Shipped" over a
// family, "Set as NOT DONE", the edit carried to the Marked part or the
// whole-job record, and the multi-day dialog's variants.
#include "jobs/DoneCommands.h"
#include "jobs/JobStoreRules.h"
#include "jobs/QuantityEditStore.h"

#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/rules/JobRecordRules.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "tests/jobs/JobStoreTestSupport.h"

#include <gtest/gtest.h>

using namespace jobstore_test;

namespace {

// The dates are fixed weekdays, so the expected week keys can be derived by counting days; kNewDay
// is one week after kDay.
const double kDay = EncodeDateSerial(2025, 3, 5);      // a Wednesday
const double kNewDay = EncodeDateSerial(2025, 3, 12);  // a Wednesday
const double kShipDay = EncodeDateSerial(2025, 3, 20);
const double kOtherDay = EncodeDateSerial(2025, 3, 25);
// A JobID from another program, with a quote in it.
const QString kFamily = QStringLiteral("F'1-2345");

// The schedule list and the command environment share one connection, one rule context and one
// message sink, so each command's writes and messages can be checked against the store directly.
class DoneCommandsTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // The base setup may skip or fail, for example when a store is not available; the rest of
        // the setup would then act on no connection.
        if (HasFatalFailure() || IsSkipped())
            return;
        ctx.CurrentWarehouse = "W1";
        // A fixed "now" and week key day keep the stamps and week dates the same on every run.
        ctx.Now = EncodeDateSerial(2025, 6, 2);
        ctx.WeekKeyDay = 1;
        WarehouseSession session(nullptr);
        // The column lists are built once and reused by the list's query and by both environments,
        // so all of them read the same columns.
        session.BuildJobHeaderColumnLists();
        env.columns.JobGridColumns = session.JobGridColumns;
        env.columns.JobWorkColumns = session.JobWorkColumns;
        env.dates.connection = c.get();
        env.dates.Warehouse = "W1";
        env.dates.ctx = &ctx;
        env.dates.target = &sink;
        env.dates.jobList = &list;
        env.dates.JobGridColumns = session.JobGridColumns;
        list.setConnection(c.get());
        ApplyJobHeaderFieldTypes(list);
        // Rows with a negative SplitLevel, the whole-job records, are left out of the list; the
        // remaining rows are ordered by date, then priority, then ID.
        list.setSql("SELECT " + session.JobGridColumns
                    + " FROM JobHeader WHERE SplitLevel IS NULL OR SplitLevel >= 0 ORDER BY PlannedDlvDate, Priority, ID");
        // With the record rules attached, posts made through the list also derive the row's
        // dependent fields.
        AttachJobRecordRules(list, ctx);
    }

    qint64 job(QVariantMap v)
    {
        // Every job goes to warehouse W1, and into the kFamily family unless the caller names
        // another JobID.
        v.insert("Warehouse", "W1");
        v.insert("Orrery", "ORR");
        if (!v.contains("JobID"))
            v.insert("JobID", kFamily);
        return insertJob(v);
    }
    void openOn(qint64 id)
    {
        // Closing and reopening picks up rows written directly through c; the ASSERT stops only
        // this helper, so the test then continues with the cursor where it was.
        list.close();
        list.open();
        ASSERT_TRUE(list.locateId(id));
    }
    QList<qint64> familyIds()
    {
        QList<qint64> ids;
        // The family's JobID, quote included, is bound as a parameter; rows come back in ID order,
        // which is the order of insertion.
        for (const QVariantList &r : c->rows("SELECT ID FROM JobHeader WHERE JobID = ? ORDER BY ID", {kFamily}))
            ids << r.value(0).toLongLong();
        return ids;
    }

    JobRuleContext ctx;
    JobCommandEnv env;
    Dataset list;
    MessageSink sink;
};

// Worked example: 4 of 10 line pieces done gives a ratio of 0.4, so the done part takes 4 pieces,
// 5 × 0.4 = 2.0 hours, 20 × 0.4 = 8 operations and 400 weight, and the remaining part takes 6,
// 3.0, 12 and 600. The original row becomes the whole-job record with level −1.
TEST_P(DoneCommandsTest, AFirstSplitGivesTheWholeJobRecordTheDonePartAndTheRemainingPartLastInItsGroup)
{
    const qint64 x = job({{"Project Name", "Split"}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 1},
                          {"SplitLevel", 0}, {"LinePieces", 10}, {"LineDone", 4}, {"LineToDo", 6},
                          {"FabLine", 5.0}, {"FabCntLine", 20}, {"Weight", 1000}, {"OutletsPiecesS", 0}});
    // A job in another family already sits on kNewDay with priority 1, so the moved part lands
    // after it, at priority 2.
    job({{"Project Name", "There"}, {"JobID", "other"}, {"PlannedDlvDate", Date(kNewDay)}, {"Priority", 1}});
    openOn(x);

    const SplitOffResult r = SplitOffRemaining(env, kNewDay);
    ASSERT_TRUE(r.ran);
    EXPECT_TRUE(r.firstSplit);
    const QList<WindowMessage> got = sink.drain();
    QList<unsigned> numbers;
    for (const WindowMessage &m : got)
        numbers << m.msg;
    ASSERT_TRUE(numbers.contains(WM_RESETDONECOUNTS));
    EXPECT_TRUE(numbers.contains(WM_REQUERYSCHEDULE));
    for (const WindowMessage &m : got) {
        if (m.msg == WM_RESETDONECOUNTS) {
            // The reset message names the original row, now the whole-job record.
            EXPECT_EQ(qint64(m.wParam), x);
        }
    }
    // The reset comes after the command, as its message would bring it.
    ASSERT_TRUE(ResetDoneCounts(*c, x, &ctx));

    // The two parts are created after the original row, done part first.
    EXPECT_EQ(familyIds(), (QList<qint64>{x, r.donePartId, r.remainingId}));
    EXPECT_EQ(intOf(x, "SplitLevel"), -1);
    EXPECT_EQ(intOf(x, "LinePieces"), 10);
    EXPECT_NEAR(valueOf(x, "FabLine").toDouble(), 5.0, 1e-6);
    EXPECT_EQ(intOf(x, "FabCntLine"), 20);
    EXPECT_EQ(intOf(x, "Weight"), 1000);
    EXPECT_EQ(intOf(x, "LineDone"), 0);

    const qint64 d = r.donePartId;
    EXPECT_EQ(intOf(d, "SplitLevel"), 1);
    EXPECT_EQ(intOf(d, "LinePieces"), 4);
    EXPECT_EQ(intOf(d, "LineDone"), 4);
    EXPECT_EQ(intOf(d, "LineToDo"), 0);
    EXPECT_NEAR(valueOf(d, "FabLine").toDouble(), 2.0, 1e-6);
    EXPECT_EQ(intOf(d, "FabCntLine"), 8);
    EXPECT_EQ(intOf(d, "Weight"), 400);
    EXPECT_EQ(intOf(d, "Done"), 1);
    EXPECT_EQ(dateOf(d, "PlannedDlvDate"), kDay);

    const qint64 rem = r.remainingId;
    EXPECT_EQ(intOf(rem, "SplitLevel"), 1);
    EXPECT_EQ(intOf(rem, "LinePieces"), 6);
    EXPECT_EQ(intOf(rem, "LineDone"), 0);
    EXPECT_EQ(intOf(rem, "LineToDo"), 6);
    EXPECT_NEAR(valueOf(rem, "FabLine").toDouble(), 3.0, 1e-6);
    EXPECT_EQ(intOf(rem, "FabCntLine"), 12);
    EXPECT_EQ(intOf(rem, "Weight"), 600);
    EXPECT_EQ(intOf(rem, "Done"), 0);
    EXPECT_EQ(dateOf(rem, "PlannedDlvDate"), kNewDay);
    // kNewDay is a Wednesday, so its Sunday week key lies 4 days later.
    EXPECT_EQ(dateOf(rem, "PlannedDlvWeek"), kNewDay + 4);   // the Sunday after
    EXPECT_TRUE(isNullOf(rem, "ToBeShipped"));
    EXPECT_EQ(intOf(rem, "Priority"), 2);                    // last in its new group
    // After the split the list's cursor stands on the remaining part.
    EXPECT_EQ(VarToIntDef(list.value("ID")), rem);
}

// Line worked example: 1 of 2 done gives 0.5, so the 3 operations split 1.5, rounded to 2 for the
// done part, leaving 1. Weight 1001 × 0.5 = 500.5 rounds to 500, leaving 501. Hours keep
// fractions: hangers 2.5 × 3/6 gives 1.25 for the remaining part.
TEST_P(DoneCommandsTest, OddCountsSplitIntoPartsThatAddUpAndTheTotalsCheckFlagsNothing)
{
    const qint64 x = job({{"Project Name", "Odd"}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 1},
                          {"SplitLevel", 0}, {"LinePieces", 2}, {"LineDone", 1}, {"FabCntLine", 3}, {"FabLine", 3.0},
                          {"NipplePieces", 7}, {"NippleDone", 2}, {"FabCntNipple", 9},
                          {"HangerPieces", 6}, {"HangerDone", 3}, {"FabCntHanger", 7}, {"FabHanger", 2.5},
                          {"OutletsPieces", 9}, {"OutletsDone", 3}, {"FabCntOutlets", 5}, {"OutletsPiecesS", 5},
                          {"Weight", 1001}});
    openOn(x);
    const SplitOffResult r = SplitOffRemaining(env, kNewDay);
    ASSERT_TRUE(r.ran);
    ASSERT_TRUE(ResetDoneCounts(*c, x, &ctx));
    // Counts add up to the whole; the done part keeps the half-to-even
    // rounding (3 x 0.5 = 1.5 gives 2, so 1 remains); hours keep fractions.
    for (const char *field : {"FabCntLine", "LinePieces", "FabCntNipple", "NipplePieces", "FabCntLineCombined",
                              "LineCombinedPieces", "FabCntHanger", "HangerPieces", "FabCntOutlets", "OutletsPieces",
                              "OutletsPiecesS", "Weight"})
        EXPECT_EQ(intOf(r.donePartId, field) + intOf(r.remainingId, field), intOf(x, field)) << field;
    EXPECT_EQ(intOf(r.donePartId, "FabCntLine"), 2);
    EXPECT_EQ(intOf(r.remainingId, "FabCntLine"), 1);
    EXPECT_EQ(intOf(r.donePartId, "Weight"), 500);
    EXPECT_EQ(intOf(r.remainingId, "Weight"), 501);
    EXPECT_NEAR(valueOf(r.donePartId, "FabLine").toDouble(), 1.5, 1e-6);
    EXPECT_NEAR(valueOf(r.remainingId, "FabLine").toDouble(), 1.5, 1e-6);
    EXPECT_NEAR(valueOf(r.remainingId, "FabHanger").toDouble(), 1.25, 1e-6);

    // The totals check that follows finds the family whole.
    list.close();
    list.open();
    ASSERT_TRUE(list.locateId(r.remainingId));
    // A bulk totals check run from the remaining part must flag no mismatch: neither its result
    // string nor any family row's BadCk may contain a '1'.
    SplitCheckParams params;
    params.BulkUpdate = true;
    const SplitCheckResult check = CheckSplitTotals(list, params);
    ASSERT_TRUE(check.ran);
    EXPECT_FALSE(check.badCk.contains('1')) << check.badCk.toStdString();
    for (qint64 id : familyIds())
        EXPECT_FALSE(valueOf(id, "BadCk").toString().contains('1')) << id;
}

// Splitting a day part that is already split leaves the whole-job record untouched and sends no
// reset. The part keeps its ID as the done part and is renumbered to level 1, and the fully done
// hangers stay with it. Its 10 line pieces with 5 done split 5 and 5, and the family grows from 4
// rows to 5.
TEST_P(DoneCommandsTest, SplittingDayPartThreeLeavesTheWholeJobRecordAlone)
{
    const qint64 whole = job({{"SplitLevel", -1}, {"PlannedDlvDate", Date(kDay)}, {"LinePieces", 30}});
    job({{"SplitLevel", 1}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 1}, {"LinePieces", 10}});
    job({{"SplitLevel", 2}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 2}, {"LinePieces", 10}});
    const qint64 third = job({{"SplitLevel", 3}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 3},
                              {"LinePieces", 10}, {"LineDone", 5}, {"HangerPieces", 4}, {"HangerDone", 4}});
    const QStringList wholeBefore = snapshot();
    openOn(third);

    const SplitOffResult r = SplitOffRemaining(env, kNewDay);
    ASSERT_TRUE(r.ran);
    EXPECT_FALSE(r.firstSplit);
    EXPECT_FALSE(sink.numbers().contains(WM_RESETDONECOUNTS));
    EXPECT_EQ(r.donePartId, third);
    EXPECT_EQ(intOf(third, "SplitLevel"), 1);
    EXPECT_EQ(intOf(third, "Done"), 1);
    EXPECT_EQ(intOf(third, "LinePieces"), 5);
    EXPECT_EQ(intOf(third, "HangerPieces"), 4);
    EXPECT_EQ(intOf(r.remainingId, "SplitLevel"), 1);
    EXPECT_EQ(intOf(r.remainingId, "LinePieces"), 5);
    EXPECT_EQ(intOf(r.remainingId, "HangerPieces"), 0);
    EXPECT_EQ(dateOf(r.remainingId, "PlannedDlvDate"), kNewDay);
    EXPECT_EQ(intOf(whole, "LinePieces"), 30);
    EXPECT_EQ(familyIds().size(), 5);
    EXPECT_EQ(snapshot().first(), wholeBefore.first());
}

// A trigger refuses any update that sets Done to 1, so the command throws part way through. The
// snapshot, the list's position and values, and a transaction depth of 0 show that the earlier
// writes were rolled back and no messages were posted.
TEST_P(DoneCommandsTest, AFailureAfterTheFirstCopyLeavesTheJobAsItWasAndPostsNothing)
{
    const qint64 x = job({{"Project Name", "Fails"}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 1},
                          {"LinePieces", 10}, {"LineDone", 4}, {"LineToDo", 6}, {"FabLine", 5.0}});
    // The store refuses marking any row done: the done part's write fails,
    // after the whole-job record was written and the copy made.
    if (server()) {
        // PostgreSQL needs a trigger function plus the trigger; SQLite raises the abort inside the
        // trigger body.
        c->execute("CREATE FUNCTION refuse_done() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
                   "LANGUAGE plpgsql");
        c->execute("CREATE TRIGGER refuse_done BEFORE UPDATE ON JobHeader FOR EACH ROW WHEN (NEW.Done = 1) "
                   "EXECUTE FUNCTION refuse_done()");
    } else {
        c->execute("CREATE TRIGGER refuse_done BEFORE UPDATE OF Done ON JobHeader WHEN NEW.Done = 1 "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    const QStringList before = snapshot();
    openOn(x);

    EXPECT_THROW(SplitOffRemaining(env, kNewDay), DbError);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(sink.numbers().isEmpty());
    ASSERT_TRUE(list.isOpen());
    EXPECT_EQ(VarToIntDef(list.value("ID")), x);
    EXPECT_EQ(VarToIntDef(list.value("SplitLevel")), 0);
    EXPECT_EQ(VarToIntDef(list.value("LineDone")), 4);
    EXPECT_EQ(c->transactionDepth(), 0);
}

// The current part gets Done, done counts equal to its pieces, and the ship date as both shipped
// and to-be-shipped date. kShipDay is a Thursday, so its Sunday key is 3 days later. The rest of
// the family only takes a ShippedDate where it had none and a ToBeShipped likewise, and is not
// marked done.
TEST_P(DoneCommandsTest, DoneAndShippedGivesTheFamilyTheShippedDateWhereItHadNone)
{
    const qint64 whole = job({{"SplitLevel", -1}, {"LinePieces", 30}});
    const qint64 a = job({{"SplitLevel", 1}, {"PlannedDlvDate", Date(kDay)}, {"LinePieces", 10}, {"LineDone", 2},
                          {"HangerPieces", 3}});
    const qint64 b = job({{"SplitLevel", 2}, {"PlannedDlvDate", Date(kDay)}, {"ToBeShipped", Date(kOtherDay)},
                          {"LinePieces", 10}});
    const qint64 shipped = job({{"SplitLevel", 3}, {"PlannedDlvDate", Date(kDay)}, {"ShippedDate", Date(kDay)},
                                {"LinePieces", 10}});
    openOn(a);

    SetJobDoneAndShipped(env, kShipDay);
    EXPECT_TRUE(sink.numbers().contains(WM_REQUERYSCHEDULE));
    EXPECT_EQ(intOf(a, "Done"), 1);
    EXPECT_EQ(intOf(a, "LineDone"), 10);
    EXPECT_EQ(intOf(a, "LineToDo"), 0);
    EXPECT_EQ(intOf(a, "HangerDone"), 3);
    EXPECT_EQ(dateOf(a, "ShippedDate"), kShipDay);
    EXPECT_EQ(dateOf(a, "ToBeShipped"), kShipDay);
    EXPECT_EQ(dateOf(a, "ToBeShippedWeek"), kShipDay + 3);   // the Sunday after a Thursday
    EXPECT_EQ(dateOf(whole, "ShippedDate"), kShipDay);
    EXPECT_EQ(dateOf(whole, "ToBeShipped"), kShipDay);
    EXPECT_EQ(dateOf(b, "ShippedDate"), kShipDay);
    EXPECT_EQ(dateOf(b, "ToBeShipped"), kOtherDay);
    EXPECT_EQ(dateOf(shipped, "ShippedDate"), kDay);
    for (qint64 id : {whole, b, shipped})
        EXPECT_EQ(intOf(id, "Done"), 0) << id;

    // Without a date given (the row had one), the family gets none.
    const qint64 lone = job({{"JobID", "lone'x"}, {"SplitLevel", 1}, {"PlannedDlvDate", Date(kDay)},
                             {"ShippedDate", Date(kDay)}, {"LinePieces", 4}});
    const qint64 sibling = job({{"JobID", "lone'x"}, {"SplitLevel", 2}, {"PlannedDlvDate", Date(kDay)}});
    openOn(lone);
    SetJobDoneAndShipped(env, std::nullopt);
    EXPECT_EQ(intOf(lone, "LineDone"), 4);
    EXPECT_TRUE(isNullOf(sibling, "ShippedDate"));
}

// Clearing Done keeps the done counts and the shipped date, and the list stays on the same row;
// the call returns false here.
TEST_P(DoneCommandsTest, NotDoneKeepsTheDoneCounts)
{
    const qint64 a = job({{"PlannedDlvDate", Date(kDay)}, {"Done", 1}, {"LinePieces", 10}, {"LineDone", 10},
                          {"ShippedDate", Date(kDay)}});
    openOn(a);
    EXPECT_FALSE(SetJobNotDone(list, ctx));
    EXPECT_EQ(intOf(a, "Done"), 0);
    EXPECT_EQ(intOf(a, "LineDone"), 10);
    EXPECT_EQ(dateOf(a, "ShippedDate"), kDay);
    EXPECT_EQ(VarToIntDef(list.value("ID")), a);
}

// The test edits the done count on part b and checks where the difference goes: to the whole-job
// record, to a Marked part, or nowhere.
TEST_P(DoneCommandsTest, AnEditIsCarriedToTheMarkedPartOrTheWholeJobRecord)
{
    const qint64 whole = job({{"SplitLevel", -1}, {"LinePieces", 20}, {"LineDone", 0}, {"LineToDo", 20}});
    const qint64 a = job({{"SplitLevel", 1}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 1}, {"LinePieces", 10},
                          {"LineDone", 6}, {"LineToDo", 4}});
    const qint64 b = job({{"SplitLevel", 2}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 2}, {"LinePieces", 10},
                          {"LineDone", 2}, {"LineToDo", 8}});
    QuantityEditEnv q;
    q.jobList = &list;
    q.ctx = &ctx;
    q.Warehouse = "W1";
    q.JobGridColumns = env.columns.JobGridColumns;
    q.target = &sink;
    PendingQuantityEdit edit;
    edit.EditFieldName = "LineDone";
    edit.EditOldValue = 2;
    edit.EditColumnIndex = 7;
    edit.RowId = b;

    // No Marked part: the whole-job record takes the done count up.
    openOn(b);
    list.edit();
    list.setValue("LineDone", 5);
    // Worked example: b goes from 2 to 5 done, +3, leaving 5 to do; with no Marked part the
    // whole-job record takes the +3, 0 to 3 done and 20 to 17 to do, and part a is untouched.
    QuantityEditResult r = ApplyQuantityEdit(q, &edit, 7);
    EXPECT_FALSE(r.failed) << r.error.toStdString();
    QList<WindowMessage> got = sink.drain();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].msg, WM_CHECKSPLITTOTALS);
    EXPECT_EQ(got[0].wParam, WPARAM(b));   // the edited job's family
    EXPECT_EQ(intOf(b, "LineDone"), 5);
    EXPECT_EQ(intOf(b, "LineToDo"), 5);
    EXPECT_EQ(intOf(whole, "LineDone"), 3);
    EXPECT_EQ(intOf(whole, "LineToDo"), 17);
    EXPECT_EQ(intOf(a, "LineDone"), 6);

    // A Marked among the loaded rows gives the done count up instead.
    c->execute("UPDATE JobHeader SET Marked = 1 WHERE ID = ?", {a});
    openOn(b);
    edit.EditOldValue = 5;
    list.edit();
    list.setValue("LineDone", 7);
    // b goes from 5 to 7, +2; the Marked part a gives up 2 done, 6 to 4, and gains 2 to do, 4 to
    // 6, while the whole-job record stays at 3.
    r = ApplyQuantityEdit(q, &edit, 7);
    EXPECT_FALSE(r.failed) << r.error.toStdString();
    EXPECT_EQ(intOf(b, "LineDone"), 7);
    EXPECT_EQ(intOf(a, "LineDone"), 4);
    EXPECT_EQ(intOf(a, "LineToDo"), 6);
    EXPECT_EQ(intOf(whole, "LineDone"), 3);
    EXPECT_EQ(VarToIntDef(list.value("ID")), b);

    // wParam 0: nothing carried over, the totals check still asked for.
    sink.drain();
    list.edit();
    list.setValue("LineDone", 9);
    edit.EditOldValue = 7;
    // In these calls the third argument matches EditColumnIndex 7; with 0 nothing is carried over,
    // and cancel then drops the pending 9.
    r = ApplyQuantityEdit(q, &edit, 0);
    EXPECT_FALSE(r.propagated);
    EXPECT_EQ(sink.numbers(), QList<unsigned>{WM_CHECKSPLITTOTALS});
    EXPECT_EQ(intOf(a, "LineDone"), 4);
    list.cancel();

    // An edit whose row is no longer current changes no row, and a message
    // naming no edited row changes none either; the totals check is still
    // asked for the edited job.
    const QStringList before = snapshot();
    for (const bool withEdit : {true, false}) {
        sink.drain();
        openOn(a);
        edit.EditOldValue = 4;
        // With the cursor on a while the edit names b, the edit is skipped; with no edit at all
        // nothing is skipped but nothing is carried either. In both cases no row changes and
        // exactly one totals check is sent.
        r = ApplyQuantityEdit(q, withEdit ? &edit : nullptr, 7);
        EXPECT_FALSE(r.failed) << r.error.toStdString();
        EXPECT_EQ(r.skipped, withEdit);
        EXPECT_FALSE(r.propagated);
        got = sink.drain();
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].msg, WM_CHECKSPLITTOTALS);
        EXPECT_EQ(got[0].wParam, withEdit ? WPARAM(b) : WPARAM(0));
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(VarToIntDef(list.value("ID")), a);
    }
}

// --- the multi-day dialog ------------------------------------------------------------------

class DistributionCommandsTest : public DoneCommandsTest {
protected:
    void openFamily()
    {
        // The family query has no SplitLevel filter, so the whole-job record is included and sorts
        // first at level −1. Each post through it derives the distribution fields with the
        // dialog's own context.
        family.close();
        family.setConnection(c.get());
        ApplyJobHeaderFieldTypes(family);
        family.setSql("SELECT " + env.columns.JobGridColumns
                          + " FROM JobHeader WHERE JobID = ? ORDER BY SplitLevel, PlannedDlvDate, Priority, ID",
                      {kFamily});
        family.setBeforePost([this](Dataset &d) {
            DatasetRecord r(d);
            DeriveDistributionFields(r, dialogCtx);
        });
        family.open();
        denv.family = &family;
        denv.connection = c.get();
        denv.columns = env.columns;
        denv.ctx = &dialogCtx;
        denv.dialog = &sink;
    }
    Dataset family;
    JobRuleContext dialogCtx;
    DistributionCommandEnv denv;
};

// Worked example: 5 of 10 outlets done gives 0.5, so both parts get 5 pieces, S 4 → 2 and M 6 → 3.
// Unlike SplitOffRemaining, the remaining part keeps the copied priority 3.
TEST_P(DistributionCommandsTest, MoveRemainingSplitsWithTheOutletSizesAndRefusesTheWholeJobRecord)
{
    const qint64 x = job({{"PlannedDlvDate", Date(kDay)}, {"Priority", 3}, {"OutletsPieces", 10},
                          {"OutletsDone", 5}, {"OutletsPiecesS", 4}, {"OutletsPiecesM", 6}, {"FabCntOutlets", 10}});
    openFamily();
    ASSERT_TRUE(family.locateId(x));
    const DistributionSplitResult r = MoveRemainingToAnotherDay(denv, kNewDay);
    ASSERT_TRUE(r.ran);
    EXPECT_TRUE(r.firstSplit);
    EXPECT_TRUE(sink.numbers().contains(WM_CHECKSPLITTOTALS));
    EXPECT_EQ(intOf(x, "SplitLevel"), -1);
    EXPECT_EQ(intOf(x, "OutletsDone"), 0);
    for (qint64 id : {r.donePartId, r.remainingId}) {
        EXPECT_EQ(intOf(id, "SplitLevel"), 1) << id;
        EXPECT_EQ(intOf(id, "OutletsPieces"), 5) << id;
        EXPECT_EQ(intOf(id, "OutletsPiecesS"), 2) << id;
        EXPECT_EQ(intOf(id, "OutletsPiecesM"), 3) << id;
    }
    EXPECT_EQ(intOf(r.donePartId, "Done"), 1);
    EXPECT_EQ(intOf(r.remainingId, "OutletsDone"), 0);
    EXPECT_EQ(intOf(r.remainingId, "OutletsToDo"), 5);
    EXPECT_EQ(dateOf(r.remainingId, "PlannedDlvDate"), kNewDay);
    EXPECT_EQ(intOf(r.remainingId, "Priority"), 3);   // keeps the copied priority

    // The whole-job record keeps its place as the family's totals row.
    const QStringList before = snapshot();
    openFamily();
    ASSERT_TRUE(family.locateId(x));
    // A second move on the row now at level −1 does not run and writes nothing.
    EXPECT_FALSE(MoveRemainingToAnotherDay(denv, kNewDay).ran);
    EXPECT_EQ(snapshot(), before);
}

// Worked example with KeepRatio: a's hours go from 2 to 3, ×1.5, so its operations become 4 → 6
// and its pieces 8 → 12. The extra hour comes from the Marked part m, 8 → 7, whose count and
// pieces scale by 7/8, 16 → 14 and 32 → 28. The whole-job record keeps its totals.
TEST_P(DistributionCommandsTest, TheDialogsEditFollowUpDoneAndNotDone)
{
    const qint64 whole = job({{"SplitLevel", -1}, {"FabLine", 10.0}, {"FabCntLine", 20}, {"LinePieces", 40}});
    const qint64 a = job({{"SplitLevel", 1}, {"PlannedDlvDate", Date(kDay)}, {"FabLine", 2.0}, {"FabCntLine", 4},
                          {"LinePieces", 8}});
    const qint64 m = job({{"SplitLevel", 2}, {"PlannedDlvDate", Date(kDay)}, {"Marked", 1}, {"FabLine", 8.0},
                          {"FabCntLine", 16}, {"LinePieces", 32}});
    openFamily();
    ASSERT_TRUE(family.locateId(a));
    family.edit();
    family.setValue("FabLine", 3.0);
    PendingQuantityEdit edit;
    edit.EditFieldName = "FabLine";
    edit.EditOldValue = 2.0;
    edit.RowId = a;
    DistributionEditEnv e;
    e.family = &family;
    e.dialog = &sink;
    e.KeepRatio = true;
    ApplyEditToMarked(e, &edit, 5);
    EXPECT_TRUE(sink.numbers().contains(WM_CHECKSPLITTOTALS));
    EXPECT_NEAR(valueOf(a, "FabLine").toDouble(), 3.0, 1e-6);
    EXPECT_EQ(intOf(a, "FabCntLine"), 6);
    EXPECT_EQ(intOf(a, "LinePieces"), 12);
    EXPECT_NEAR(valueOf(m, "FabLine").toDouble(), 7.0, 1e-6);
    EXPECT_EQ(intOf(m, "FabCntLine"), 14);
    EXPECT_EQ(intOf(m, "LinePieces"), 28);
    EXPECT_EQ(intOf(whole, "FabCntLine"), 20);

    ASSERT_TRUE(family.locateId(a));
    // In the dialog's variant every family row, including the whole-job record, gets the ship date
    // and a null ToBeShipped, and only the current part is marked done.
    SetDistributionDoneAndShipped(denv, kShipDay);
    EXPECT_EQ(intOf(a, "Done"), 1);
    EXPECT_EQ(intOf(a, "LineDone"), 12);
    for (qint64 id : {whole, a, m}) {
        EXPECT_EQ(dateOf(id, "ShippedDate"), kShipDay) << id;
        EXPECT_TRUE(isNullOf(id, "ToBeShipped")) << id;
    }
    // The dialog's rows were read again: another row can still be edited.
    ASSERT_TRUE(family.locateId(m));
    family.edit();
    family.setValue("Notes", "still editable");
    EXPECT_NO_THROW(family.post());

    ASSERT_TRUE(family.locateId(a));
    // Not done clears a's Done and keeps its 12 done, returning false here.
    EXPECT_FALSE(SetDistributionNotDone(denv));
    EXPECT_EQ(intOf(a, "Done"), 0);
    EXPECT_EQ(intOf(a, "LineDone"), 12);
}

// Both suites run once per store.
INSTANTIATE_TEST_SUITE_P(Stores, DoneCommandsTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);
INSTANTIATE_TEST_SUITE_P(Stores, DistributionCommandsTest, ::testing::Values(Store::Sqlite, Store::Postgres),
                         StoreName);

}   // namespace
