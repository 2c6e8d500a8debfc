// Priorities of a date group over a SQLite schedule and a PostgreSQL
// schedule: renumbering, the last priority, new jobs at 999, the message
// handlers and the Up/Dn buttons.
#include "jobs/DateGroupPriorities.h"

#include "common/ProgramGlobals.h"
#include "common/SqlDialect.h"
#include "common/ValueConversions.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"
#include "tests/jobs/JobStoreTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace jobstore_test;

namespace {

// The day whose group most tests renumber. kOtherDay is the next day and forms a second group,
// which a renumbering of kDay must leave alone.
const double kDay = EncodeDateSerial(2025, 3, 5);
const double kOtherDay = EncodeDateSerial(2025, 3, 6);

// Each test inserts its own jobs and reads the groups back with plain SQL. The results therefore
// do not depend on how the code under test reads them.
class DateGroupTest : public StoreFixture {
protected:
    void SetUp() override
    {
        // The base fixture may fail or skip, for example when a store cannot be reached. In that
        // case env stays unwired and the test body does not run.
        StoreFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // Both ctx and env name W1, so a group is the W1 jobs of one day. Rows of W2 act as the
        // other-warehouse controls.
        ctx.CurrentWarehouse = "W1";
        ctx.Now = EncodeDateSerial(2025, 6, 2);
        // env holds the fixture's connection, context and sink by pointer. These live as long as
        // the fixture, so env must not outlive it.
        env.connection = c.get();
        env.Warehouse = "W1";
        env.ctx = &ctx;
        env.target = &sink;
        // With "*" as the grid columns, the job list requery selects every column.
        env.JobGridColumns = "*";
    }

    // A job of warehouse W1 on a day (NoDate: no date).
    qint64 job(const QString &name, QVariant priority, double day = kDay, QVariantMap more = {})
    {
        // Name and priority always overwrite what `more` holds. Warehouse and Orrery keep a value
        // given in `more` and otherwise fall back to W1 and ORR.
        more.insert("Project Name", name);
        more.insert("Priority", priority);
        more.insert("Warehouse", more.value("Warehouse", "W1"));
        more.insert("Orrery", more.value("Orrery", "ORR"));
        // NoDate leaves PlannedDlvDate out of the insert, so the row lands in the group without a
        // date.
        if (day != NoDate)
            more.insert("PlannedDlvDate", Date(day + 0.4));   // a time of day: the group is the whole day
        return insertJob(more);
    }

    // Names in priority order of the group of W1 on the day, as "name:priority".
    QString group(double day = kDay, const QString &warehouse = "W1")
    {
        // Rows are read ordered by Priority and then ID, so ties show in ID order. The string
        // mirrors what is stored, for example "A:1 J:2 B:3".
        QStringList out;
        // For a dated group, SqlDateOnly drops the stored time of day. A row stored at kDay + 0.4
        // therefore compares equal to the whole-day serial qint64(day).
        for (const QVariantList &r :
             c->rows(QString("SELECT %1, Priority FROM JobHeader WHERE Warehouse = ? AND %2 ORDER BY Priority, ID")
                         .arg(SqlIdentifier("Project Name"),
                              day == NoDate ? QString("PlannedDlvDate IS NULL")
                                            : QString("%1 = %2").arg(SqlDateOnly("PlannedDlvDate", server()))
                                                  .arg(qint64(day))),
                     {warehouse}))
            out << r.value(0).toString() + ':' + r.value(1).toString();
        return out.join(' ');
    }

    // Builds a dataset like the main window's job list, ordered by date, priority and ID. Field
    // types are applied before open so the columns read back with their job header types.
    std::unique_ptr<Dataset> openJobList()
    {
        auto ds = std::make_unique<Dataset>();
        ds->setConnection(c.get());
        ApplyJobHeaderFieldTypes(*ds);
        ds->setSql("SELECT * FROM JobHeader ORDER BY PlannedDlvDate, Priority, ID");
        ds->open();
        return ds;
    }

    // ctx carries the flags checked after each call (BulkUpdate, SkipRecordRules,
    // NoneWarehouseMode). sink collects the window messages the code posts.
    JobRuleContext ctx;
    DateGroupEnv env;
    MessageSink sink;
};

// J starts at 3 and moves through a chain of targets, each starting from the previous order.
// Target 2 gives A J B C D. Target 5 puts J last and 1 puts it first. Target 9 lies past the five
// rows and acts as last. Target 0, with J already last, leaves it there. Target 3 puts it third,
// and atEnd with 0 moves it last again.
TEST_P(DateGroupTest, MovesWithinTheGroupWithoutStamps)
{
    // A carries LastModifiedByLister 1 so the check below can see that renumbering does not clear
    // it.
    job("A", 1, kDay, {{"LastModifiedByLister", 1}});
    job("B", 2);
    const qint64 j = job("J", 3);
    job("C", 4);
    job("D", 5);
    job("Other day", 1, kOtherDay);

    struct Step {
        int target;
        bool atEnd;
        const char *expected;
    };
    for (const Step &s : {Step{2, false, "A:1 J:2 B:3 C:4 D:5"}, Step{5, false, "A:1 B:2 C:3 D:4 J:5"},
                          Step{1, false, "J:1 A:2 B:3 C:4 D:5"}, Step{9, false, "A:1 B:2 C:3 D:4 J:5"},
                          Step{0, false, "A:1 B:2 C:3 D:4 J:5"}, Step{3, false, "A:1 B:2 J:3 C:4 D:5"},
                          Step{0, true, "A:1 B:2 C:3 D:4 J:5"}}) {
        // The date passed is kDay + 0.9, a different time of day from the stored kDay + 0.4. The
        // same five rows are still found.
        const RenumberResult r = RenumberDateGroupPriorities(env, Date(kDay + 0.9), j, s.target, s.atEnd);
        EXPECT_TRUE(r.ran);
        // rows counts only the five kDay jobs; Other day is not included.
        EXPECT_EQ(r.rows, 5);
        EXPECT_EQ(group().toStdString(), s.expected) << s.target;
    }
    EXPECT_EQ(group(kOtherDay), "Other day:1");
    // Renumbering must leave SkipRecordRules as it found it, false.
    EXPECT_FALSE(ctx.SkipRecordRules);
    // No stamps: the rows keep what they had.
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader WHERE LastUpdated IS NOT NULL").toInt(), 0);
    EXPECT_EQ(c->scalar("SELECT LastModifiedByLister FROM JobHeader WHERE Priority = 1 AND Orrery = 'ORR' AND "
                        "LastModifiedByLister = 1")
                  .toInt(),
              1);
    // J's last step left it at 5, and OldID still holds 5 after the call.
    EXPECT_EQ(intOf(j, "OldID"), 5);   // the staged place stays in the row
    // Without BulkUpdate the job list is reopened (none given here) and the grid regrouped.
    const QList<WindowMessage> got = sink.drain();
    ASSERT_FALSE(got.isEmpty());
    // With no job list in env, the posted messages start with a regroup and then an expand of the
    // focused group.
    EXPECT_EQ(got.first().msg, WM_REGROUP);
    EXPECT_EQ(got[1].msg, WM_EXPANDFOCUSEDGROUP);
}

TEST_P(DateGroupTest, TiesByNameIgnoringCaseThenId)
{
    // zulu at 1 is the moved job with target 0, so it stays first. The four jobs at 2 then sort by
    // name ignoring case, and the alpha/ALPHA tie falls to the lower ID.
    const qint64 z = job("zulu", 1);
    job("delta", 2);
    job("Bravo", 2);
    const qint64 a2 = job("alpha", 2);
    const qint64 a1 = job("ALPHA", 2);
    // Guards the trace above: alpha must have the lower ID to come before ALPHA.
    ASSERT_LT(a2, a1);
    RenumberDateGroupPriorities(env, Date(kDay), z, 0, false);
    EXPECT_EQ(group(), "zulu:1 alpha:2 ALPHA:3 Bravo:4 delta:5");
}

TEST_P(DateGroupTest, AThousandJobsNeverGet999AndOthersAreUntouched)
{
    // The thousand inserts run in one transaction, committed before the renumbering starts.
    c->begin();
    QList<qint64> ids;
    for (int i = 0; i < 1000; ++i)
        ids << job(QString("P%1").arg(i, 4, 10, QChar('0')), 1000 - i);   // stored in reverse
    job("Other day", 7, kOtherDay);
    job("No date", 4, NoDate);
    // The other-warehouse rows exist only on the PostgreSQL store. The second one sits at 999 with
    // piece counts, to show that the 999 handling stays inside its own warehouse.
    if (server()) {
        job("Other warehouse", 3, kDay, {{"Warehouse", "W2"}});
        job("Other warehouse 2", 999, kDay, {{"Warehouse", "W2"}, {"LinePieces", 5}, {"LineDone", 1}});
    }
    c->commit();
    const QStringList before = snapshot();

    // Moves P0000, now the highest stored, to the end of the group.
    const RenumberResult r = RenumberDateGroupPriorities(env, Date(kDay), ids.first(), 0, true);
    EXPECT_EQ(r.rows, 1000);
    EXPECT_EQ(r.failed, 0);
    QList<int> priorities;
    for (const QVariantList &row : c->rows(QString("SELECT Priority FROM JobHeader WHERE Warehouse = 'W1' AND %1 = ? "
                                                   "ORDER BY Priority")
                                               .arg(SqlDateOnly("PlannedDlvDate", server())),
                                           {qint64(kDay)}))
        priorities << row.value(0).toInt();
    ASSERT_EQ(priorities.size(), 1000);
    QList<int> expected;
    // GroupPriorities(1000) is the numbering 1..998, then 1000, 1001. 999 is skipped, so a
    // thousand rows end at 1001, as the three checks below spell out.
    for (int p : GroupPriorities(1000))
        expected << p;
    EXPECT_EQ(priorities, expected);
    EXPECT_EQ(priorities.at(997), 998);
    EXPECT_EQ(priorities.at(998), 1000);
    EXPECT_EQ(priorities.last(), 1001);
    EXPECT_EQ(intOf(ids.first(), "Priority"), 1001);   // placed at the end
    EXPECT_EQ(intOf(ids.last(), "Priority"), 1);
    // P0001 was stored at 999 but sorts by that number like any placed row. P0002..P0999 (998
    // rows) come before it, so it takes the 999th place, which is numbered 1000.
    EXPECT_EQ(intOf(ids.at(1), "Priority"), 1000);   // stored at 999: placed like any other row

    // Rows of other days and warehouses are as they were.
    const QStringList after = snapshot();
    // Only rows whose snapshot text names Other or No date are compared. The W1 rows of kDay have
    // changed and are skipped.
    for (const QString &row : before) {
        if (row.contains("project name=Other") || row.contains("project name=No date")) {
            EXPECT_TRUE(after.contains(row)) << row.toStdString();
        }
    }
}

TEST_P(DateGroupTest, RowsAt999And1010)
{
    // Line pieces 10 − 3 give LineToDo 7, and hanger 4 − 6 gives −2. With no nipple counts the
    // result is 0, matching the expectations at the end.
    auto pieces = [](QVariantMap m) {
        m.insert("LinePieces", 10);
        m.insert("LineDone", 3);
        m.insert("HangerPieces", 4);
        m.insert("HangerDone", 6);
        return m;
    };
    const qint64 a = job("A", 1, kDay, pieces({}));
    const qint64 fresh = job("Fresh", 999, kDay, pieces({}));
    // Picked's Orrery is null, while Keeps has its own ticket. Only Picked should be given "Hand
    // Pick".
    const qint64 picked = job("Picked", 1010, kDay, {{"Orrery", QVariant()}});
    const qint64 keeps = job("Keeps", 1010, kDay, {{"Orrery", "PT-9"}});

    // The warehouse "None": to-do counts left alone, hand pick still given.
    ctx.NoneWarehouseMode = true;
    // In None mode the 999 row's to-do counts stay null, while the 1010 rows still get the
    // hand-pick value. The two 1010 rows tie and fall in name order, Keeps before Picked.
    RenumberDateGroupPriorities(env, Date(kDay), a, 0, false);
    EXPECT_EQ(group(), "A:1 Fresh:2 Keeps:3 Picked:4");
    EXPECT_TRUE(isNullOf(fresh, "LineToDo"));
    EXPECT_EQ(valueOf(picked, "Orrery").toString(), "Hand Pick");
    EXPECT_EQ(valueOf(keeps, "Orrery").toString(), "PT-9");

    // Fresh is put back at 999 because the first pass renumbered it to 2, and only a row at 999
    // gets its to-do counts.
    c->execute("UPDATE JobHeader SET Priority = 999 WHERE ID = ?", {fresh});
    ctx.NoneWarehouseMode = false;
    RenumberDateGroupPriorities(env, Date(kDay), a, 0, false);
    EXPECT_EQ(intOf(fresh, "LineToDo"), 7);
    EXPECT_EQ(intOf(fresh, "HangerToDo"), -2);
    EXPECT_EQ(intOf(fresh, "NippleToDo"), 0);
    // A has the same piece counts but was not at 999, so its LineToDo stays null.
    EXPECT_TRUE(isNullOf(a, "LineToDo"));   // only rows at 999
    EXPECT_NE(intOf(fresh, "Priority"), 999);
}

TEST_P(DateGroupTest, NoDateGroupAndDayZero)
{
    // N1 at 5 and N2 at 9 form the dateless group, which a null date variant selects.
    const qint64 n1 = job("N1", 5, NoDate);
    job("N2", 9, NoDate);
    job("Dated", 1);
    RenumberDateGroupPriorities(env, QVariant(), n1, 0, true);
    EXPECT_EQ(group(NoDate), "N2:1 N1:2");
    EXPECT_EQ(group(), "Dated:1");
    // The value 0 is a day, not "no date": that group is empty.
    const RenumberResult r = RenumberDateGroupPriorities(env, QVariant(0), n1, 1, false);
    // Day serial 0 holds no jobs, so nothing is counted or written, and the dateless group keeps
    // N2:1 N1:2.
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(group(NoDate), "N2:1 N1:2");
}

TEST_P(DateGroupTest, FailedRowsAreReportedOnceAndThePassGoesOn)
{
    // The recording prompter captures message boxes instead of showing them, so they can be
    // counted below.
    RecordingPrompter prompter;
    // Both triggers reject any update of a row whose old Orrery is FAIL: one in PL/pgSQL, one with
    // SQLite's RAISE(ABORT).
    if (server()) {
        c->execute("CREATE FUNCTION refuse_update() RETURNS trigger AS $$ BEGIN "
                   "IF OLD.orrery = 'FAIL' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ "
                   "LANGUAGE plpgsql");
        c->execute("CREATE TRIGGER refuse BEFORE UPDATE ON JobHeader FOR EACH ROW EXECUTE FUNCTION refuse_update()");
    } else {
        c->execute("CREATE TRIGGER refuse BEFORE UPDATE ON JobHeader WHEN OLD.Orrery = 'FAIL' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    job("A", 1);
    const qint64 f1 = job("F1", 2, kDay, {{"Orrery", "FAIL"}});
    job("B", 3);
    const qint64 f2 = job("F2", 4, kDay, {{"Orrery", "FAIL"}});
    const qint64 j = job("J", 5);

    // J goes first, giving the order J A F1 B F2, numbered 1 to 5. F1 (3) and F2 (5) are refused
    // and keep 2 and 4. The group reads J:1 A:2 F1:2 B:4 F2:4, with two failures and one shared
    // error box.
    const RenumberResult r = RenumberDateGroupPriorities(env, Date(kDay), j, 1, false);
    EXPECT_EQ(r.failed, 2);
    EXPECT_TRUE(r.errorShown);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastCaption(), "Database error encountered");
    EXPECT_EQ(prompter.lastText(),
              "The administrator of this database may need to do a \"Rebuild/Repair current database\" on this file.");
    EXPECT_EQ(intOf(f1, "Priority"), 2);   // kept
    EXPECT_EQ(intOf(f2, "Priority"), 4);
    // OldID stays null on the refused row, because the failed update wrote none of its columns.
    EXPECT_TRUE(isNullOf(f1, "OldID"));
    EXPECT_EQ(intOf(j, "Priority"), 1);
    EXPECT_EQ(group(), "J:1 A:2 F1:2 B:4 F2:4");

    // The next call reports again.
    RenumberDateGroupPriorities(env, Date(kDay), j, 2, false);
    EXPECT_EQ(prompter.boxes.size(), 2);
}

// Two copies renumbering one group: the other copy locks the group's rows in
// the opposite order (last ID first), so that this copy's renumbering waits
// for it and the server breaks the deadlock on this side. One deadlock is
// tried again and the move is made; a second one is said in a timed box and
// nothing of the group changes.
TEST_P(DateGroupTest, DeadlockWithAnotherCopyIsTriedOnceMore)
{
    // SQLite has no row locks to wait on, so this test runs only on PostgreSQL.
    if (!server())
        GTEST_SKIP() << "row locks and deadlocks are the server's";
    RecordingPrompter prompter;
    for (int deadlocks : {1, 2}) {
        SCOPED_TRACE(deadlocks);
        c->execute("DELETE FROM JobHeader");
        const qint64 first = job("A", 1);
        job("B", 2);
        job("C", 3);
        const qint64 j = job("J", 4);
        const qint64 last = job("D", 5);
        const QString before = group();
        // The renumbering connection's backend pid lets the watcher see when that connection is
        // waiting on a lock.
        const qint64 myPid = c->scalar("SELECT pg_backend_pid()").toLongLong();
        prompter.boxes.clear();

        // holding is set once the other copy has locked the last row, or once it has failed.
        // Either way the wait below cannot spin forever.
        std::atomic<bool> holding{false};
        std::string otherError;
        std::thread otherCopy([&] {
            try {
                // o takes the locks and watch polls pg_stat_activity, since o cannot poll while
                // its lock request blocks.
                auto o = openConnection();
                auto watch = openConnection();
                // This side never breaks the deadlock itself.
                o->execute("SET deadlock_timeout = '20s'");
                o->execute("BEGIN");
                o->rows("SELECT ID FROM JobHeader WHERE ID = ? FOR UPDATE", {last});
                holding = true;
                for (int round = 0; round < deadlocks; ++round) {
                    // Wait until the renumbering waits for the last row...
                    for (int i = 0; i < 1000; ++i) {
                        if (watch->scalar("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = ? AND "
                                          "wait_event_type = 'Lock'",
                                          {myPid}).toInt() > 0)
                            break;
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    // ...then ask for the first, which it holds: a deadlock.
                    o->execute("SAVEPOINT other");
                    o->rows("SELECT ID FROM JobHeader WHERE ID = ? FOR UPDATE", {first});
                    // Once the server aborts the renumbering, o gets the lock on the first row.
                    // Rolling back to the savepoint releases that lock, so a retried renumbering
                    // can take the first row again and meet the same deadlock in the next round.
                    o->execute("ROLLBACK TO SAVEPOINT other");
                }
                // Holds the last row a little longer before committing, so the retried renumbering
                // still waits on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                o->execute("COMMIT");
            } catch (const std::exception &e) {
                otherError = e.what();
                holding = true;
            }
        });
        // The renumbering must not start before the last row is locked, or no deadlock could form.
        while (!holding)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const RenumberResult r = RenumberDateGroupPriorities(env, Date(kDay), j, 1, false);
        // Joining first means the group is read after the other copy has committed.
        otherCopy.join();
        EXPECT_EQ(otherError, "");
        // Drains this round's messages so they do not carry into the next round.
        sink.drain();
        if (deadlocks == 1) {
            EXPECT_TRUE(r.ran);
            EXPECT_EQ(group(), "J:1 A:2 B:3 C:4 D:5");
            EXPECT_TRUE(prompter.boxes.isEmpty());
        } else {
            EXPECT_FALSE(r.ran);
            EXPECT_EQ(group(), before);
            ASSERT_EQ(prompter.boxes.size(), 1);
            // Both the named constant and its literal text are checked.
            EXPECT_EQ(prompter.lastText(), kRenumberBusyText);
            EXPECT_EQ(prompter.lastText(),
                      "The priorities of this date could not be renumbered. Please refresh (Ctrl+R) and try again.");
            EXPECT_EQ(prompter.boxes.last().kind, PromptKind::TimedMessageBox);
        }
    }
}

TEST_P(DateGroupTest, LastPriorityOfAGroup)
{
    // C at 7 is the highest real priority. New at 999 and Null are not counted, nor are the other
    // day's 40 or W2's 50.
    job("A", 1);
    job("B", 2);
    job("C", 7);
    job("New", 999);
    job("Null", QVariant());
    job("Other day", 40, kOtherDay);
    if (server())
        job("Other warehouse", 50, kDay, {{"Warehouse", "W2"}});
    EXPECT_EQ(LastPriorityInDateGroup(env, Date(kDay)), 7);
    job("D", 1);
    job("E", 1);
    job("F", 1);
    job("G", 1);
    job("H", 1);
    // With A to H, eight rows hold placed priorities, more than the highest stored value of 7, and
    // the answer is 8.
    EXPECT_EQ(LastPriorityInDateGroup(env, Date(kDay)), 8);
    // A day with no jobs gives 0.
    EXPECT_EQ(LastPriorityInDateGroup(env, Date(EncodeDateSerial(2030, 1, 1))), 0);
    job("Blank", 3, NoDate);
    // A blank date (null, day 0 or 1) reads the group without a date.
    EXPECT_EQ(LastPriorityInDateGroup(env, QVariant()), 3);
    // Unlike the renumbering, LastPriorityInDateGroup reads day 0 as no date.
    EXPECT_EQ(LastPriorityInDateGroup(env, QVariant(0)), 3);
    env.DateGroupField = "Nonsense; DROP TABLE JobHeader";
    // A field name that is not a column makes the query fail with DbError instead of returning a
    // number.
    EXPECT_THROW(LastPriorityInDateGroup(env, Date(kDay)), DbError);
}

TEST_P(DateGroupTest, NewJobsGetTheNextFreePrioritiesInTurn)
{
    // Placed rows hold 1..5 on kDay, so the three new jobs at 999 must take 6, 7 and 8.
    for (int p = 1; p <= 5; ++p)
        job(QString("Placed %1").arg(p), p);
    QList<qint64> fresh;
    for (int i = 0; i < 3; ++i)
        fresh << job(QString("New %1").arg(i), 999, kDay,
                     {{"LastModifiedByLister", 1}, {"LinePieces", 8}, {"LineDone", 2},
                      {"Warehouse", server() ? "W1" : ""}});
    // A group whose last priority is 998.
    job("Last", 998, kOtherDay);
    // After last sits at 999 in a group whose last priority is 998. The next free priority skips
    // 999 and is 1000.
    const qint64 afterLast = job("After last", 999, kOtherDay);
    // A placed row with missing to-do counts.
    const qint64 broken = job("Broken", 1, EncodeDateSerial(2025, 3, 7), {{"NipplePieces", 4}, {"NippleDone", 1}});
    if (server())
        job("Other warehouse", 999, kDay, {{"Warehouse", "W2"}});

    auto list = openJobList();
    env.jobList = list.get();
    // Setting the flag false here lets the check after the call show that the pass left it false.
    SuppressErrorReports = false;
    const AssignResult r = AssignNewJobPriorities(env);
    EXPECT_TRUE(r.ran);
    // placed counts the four rows taken off 999: the three new jobs and After last.
    EXPECT_EQ(r.placed, 4);
    EXPECT_EQ(r.renumbered, 0);
    EXPECT_FALSE(ctx.BulkUpdate);
    EXPECT_FALSE(SuppressErrorReports);

    QList<int> given;
    for (qint64 id : fresh)
        given << intOf(id, "Priority");
    std::sort(given.begin(), given.end());
    EXPECT_EQ(given, (QList<int>{6, 7, 8}));
    EXPECT_EQ(intOf(afterLast, "Priority"), 1000);
    for (qint64 id : fresh) {
        EXPECT_EQ(intOf(id, "LineToDo"), 6);
        EXPECT_EQ(intOf(id, "LastModifiedByLister"), 1);   // stamps kept
        // PostedInTarnwick set to 1 shows the record rules ran on the placed rows.
        EXPECT_EQ(intOf(id, "PostedInTarnwick"), 1);        // the rules ran
        EXPECT_EQ(valueOf(id, "Warehouse").toString(), "W1");
    }
    EXPECT_EQ(intOf(broken, "NippleToDo"), 3);
    EXPECT_EQ(intOf(broken, "LineToDo"), 0);
    EXPECT_GE(r.repaired, 1);
    if (server()) {
        // The W2 row keeps 999 because the pass works only in env.Warehouse.
        EXPECT_EQ(c->scalar("SELECT Priority FROM JobHeader WHERE Warehouse = 'W2'").toInt(), 999);
    }
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader WHERE Priority = 999 AND Warehouse = 'W1'").toInt(), 0);
}

TEST_P(DateGroupTest, NewJobPassPutsItsFlagsBackOnAnError)
{
    job("New", 999);
    auto list = openJobList();
    env.jobList = list.get();
    // NoSuchColumn makes the job list requery fail. The DbError escapes, and BulkUpdate and
    // SuppressErrorReports must be back to false.
    env.JobGridColumns = "ID, NoSuchColumn";
    SuppressErrorReports = false;
    ctx.BulkUpdate = false;
    EXPECT_THROW(AssignNewJobPriorities(env), DbError);
    EXPECT_FALSE(ctx.BulkUpdate);
    EXPECT_FALSE(SuppressErrorReports);

    // A column list carrying a second statement must also throw. The row count of 1 shows nothing
    // was deleted.
    env.JobGridColumns = "ID); DELETE FROM JobHeader; --";
    EXPECT_THROW(AssignNewJobPriorities(env), DbError);
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader").toInt(), 1);
}

TEST_P(DateGroupTest, RenumberMessageHandlers)
{
    job("A", 1);
    const qint64 b = job("B", 2);
    const qint64 j = job("J", 3);
    job("X", 1, kOtherDay);
    const qint64 y = job("Y", 3, kOtherDay);
    job("Z", 4, kOtherDay);
    auto list = openJobList();
    env.jobList = list.get();

    // A job the list cannot locate: nothing renumbered.
    EXPECT_FALSE(HandleRenumberPriority(env, 777777, 1));
    EXPECT_EQ(group(), "A:1 B:2 J:3");

    // The list is left on B so the checks below show the handler reopened it on J.
    list->locateId(b);
    // The last argument is the target priority, so J goes to 1.
    EXPECT_TRUE(HandleRenumberPriority(env, WPARAM(j), 1));
    EXPECT_EQ(group(), "J:1 A:2 B:3");
    EXPECT_EQ(VarToIntDef(list->value("ID")), j);   // reopened on the job
    EXPECT_EQ(VarToIntDef(list->value("Priority")), 1);
    sink.drain();

    // −1 sends J to the end of its group.
    EXPECT_TRUE(HandleRenumberPriority(env, WPARAM(j), -1));
    EXPECT_EQ(group(), "A:1 B:2 J:3");

    // The group a job left is closed up (Y keeps its stored place).
    sink.drain();
    // 20250306 names kOtherDay's day. X:1 Y:3 Z:4 closes up to X:1 Y:2 Z:3, and the schedule is
    // asked to requery.
    HandleRenumberAfterDateMove(env, 20250306);
    EXPECT_EQ(group(kOtherDay), "X:1 Y:2 Z:3");
    EXPECT_EQ(sink.numbers().last(), WM_REQUERYSCHEDULE);
    (void)y;
}

TEST_P(DateGroupTest, TheGroupAJobLeftKeepsItsOrderWhenItsFirstRowStandsAfterAGap)
{
    // The job at 1 and 2 moved away: the group starts at 3.
    job("Y", 3, kOtherDay);
    job("Z", 5, kOtherDay);
    job("W", 6, kOtherDay);
    auto list = openJobList();
    env.jobList = list.get();
    // Y, Z and W at 3, 5 and 6 become 1, 2 and 3. Closing up keeps their order even when the first
    // row does not stand at 1.
    HandleRenumberAfterDateMove(env, 20250306);
    EXPECT_EQ(group(kOtherDay), "Y:1 Z:2 W:3");
    sink.drain();
}

TEST_P(DateGroupTest, UpAndDnButtons)
{
    QList<qint64> ids;
    // A to F take priorities 1 to 6 from the list's size as each is added.
    for (const char *n : {"A", "B", "C", "D", "E", "F"})
        ids << job(n, ids.size() + 1);
    const qint64 other = job("Other", 2, kOtherDay);
    job("Other first", 1, kOtherDay);
    auto list = openJobList();
    env.jobList = list.get();

    // The first flag means up and the second means all the way. E, B and F go to the top in the
    // order given, and the rest keep their order.
    MovePriorities(env, {ids[4], ids[1], ids[5]}, true, true);
    EXPECT_EQ(group(), "E:1 B:2 F:3 A:4 C:5 D:6");
    EXPECT_FALSE(ctx.BulkUpdate);
    // The list ends on F, the last id given.
    EXPECT_EQ(VarToIntDef(list->value("ID")), ids[5]);

    // The list still holds the priorities it was opened with: reopen it as
    // the next refresh would.
    list->close();
    list->open();
    // 888888 locates no job and is passed over.
    MovePriorities(env, {ids[0], other, 888888}, false, true);   // each to the end of its own group
    EXPECT_EQ(group(), "E:1 B:2 F:3 C:4 D:5 A:6");
    EXPECT_EQ(group(kOtherDay), "Other first:1 Other:2");

    list->close();
    list->open();
    // One step up: D swaps places with C.
    MovePriorities(env, {ids[3]}, true, false);
    EXPECT_EQ(group(), "E:1 B:2 F:3 D:4 C:5 A:6");
    list->close();
    list->open();
    MovePriorities(env, {ids[0]}, false, false);   // the last stays last
    EXPECT_EQ(group(), "E:1 B:2 F:3 D:4 C:5 A:6");
}

// Every test runs once on SQLite and once on PostgreSQL; StoreName names each instance.
INSTANTIATE_TEST_SUITE_P(Stores, DateGroupTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

}   // namespace
