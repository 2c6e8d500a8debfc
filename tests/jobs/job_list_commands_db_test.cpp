// Adding and deleting jobs and adding recurring events, over a SQLite
// schedule and a PostgreSQL schedule (there with a second warehouse whose
// rows must stay untouched).
#include "jobs/JobListCommands.h"

#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/JobStoreRules.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "tests/jobs/JobStoreTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace jobstore_test;

namespace {

// The dates of one week, beginning with Monday 2025-03-03, as whole day serials; tests add a
// fraction (kMonday + 0.5) where a date with a time of day is needed.
const double kMonday = EncodeDateSerial(2025, 3, 3);
const double kTuesday = kMonday + 1;
const double kWednesday = kMonday + 2;
const double kFriday = kMonday + 4;
const double kSunday = kMonday + 6;   // the week key of the Monday

// Records the follow-up messages the commands post.
class Follow : public QObject {
public:
    // Each of the four watched messages appends its number to got; any other message is ignored.
    // The handler table is parented to this object, so it lives and dies with it.
    Follow()
    {
        auto *t = new MessageHandlerTable(this);
        for (unsigned m : {WM_POLLCHANGES, WM_CHECKSPLITTOTALS, WM_RENUMBERPRIORITY, WM_REGROUP})
            t->add(m, [this](WindowMessage &w) { got << w.msg; });
    }
    // Posted events are delivered before got is read, so a message a command has just posted is
    // counted. got is then cleared, so each call returns only what arrived since the previous
    // call.
    QList<unsigned> drain()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QList<unsigned> out = got;
        got.clear();
        return out;
    }
    QList<unsigned> got;
};

// Runs once per store (see the instantiation at the end). The job list, the event list and the env
// handed to the commands all share the fixture's single connection c.
class JobListCommandsTest : public StoreFixture {
protected:
    // Returns early when the base fixture has failed or skipped. ctx.Now is fixed so results do
    // not depend on the clock, and the week keys checked later (Monday keyed to kSunday) rest on
    // WeekKeyDay.
    void SetUp() override
    {
        StoreFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        IsSqlServer = server();
        ctx.CurrentWarehouse = "W1";
        ctx.Now = EncodeDateSerial(2025, 6, 2);
        ctx.WeekKeyDay = 1;
        // env holds raw pointers to fixture members (ctx, follow, list, events), which live
        // exactly as long as the test does.
        env.dates.connection = c.get();
        env.dates.Warehouse = "W1";
        env.dates.ctx = &ctx;
        env.dates.target = &follow;
        env.dates.jobList = &list;
        env.events = &events;
        env.ListerName = "lister7";
        env.bumpChangeCounter = [this] { ++bumps; };
        // The session is built only for its JobGridColumns text, which is the column list every
        // job-list SELECT below uses.
        WarehouseSession session(nullptr);
        session.BuildJobHeaderColumnLists();
        env.dates.JobGridColumns = session.JobGridColumns;
        list.setConnection(c.get());
        // Field types are set before the record rules are attached, and the list's SQL is set
        // before anything opens it.
        ApplyJobHeaderFieldTypes(list);
        setListWhere(QString());
        AttachJobRecordRules(list, ctx);
        events.setConnection(c.get());
        // Selected and Show are hinted as booleans so they read as true or false rather than as
        // numbers.
        events.setFieldTypeHint("Selected", FieldType::Boolean);
        events.setFieldTypeHint("Show", FieldType::Boolean);
        // On the PostgreSQL store the events are filtered to W1 by a bound value, which keeps the
        // second warehouse's events out. On SQLite every event is read. Both stores order the
        // events by SortOrder.
        if (server())
            events.setSql("SELECT * FROM Recurring WHERE Warehouse = ? ORDER BY SortOrder", {"W1"});
        else
            events.setSql("SELECT * FROM Recurring ORDER BY SortOrder");
    }
    void TearDown() override
    {
        // IsSqlServer is a program-wide flag, so it is cleared here to stop it carrying into the
        // next test.
        IsSqlServer = false;
        StoreFixture::TearDown();
    }

    // The list must be closed before its SQL changes. SQLite's "1=1" gives the optional condition
    // a WHERE to join. For example, "PlannedDlvDate IS NOT NULL" yields "WHERE 1=1 AND
    // PlannedDlvDate IS NOT NULL ORDER BY PlannedDlvDate, Priority, ID". That order lists each
    // day's jobs by priority, with ID breaking ties.
    void setListWhere(const QString &condition)
    {
        list.close();
        list.setSql("SELECT " + env.dates.JobGridColumns + " FROM JobHeader WHERE "
                        + (server() ? QString("Warehouse = 'W1'") : QString("1=1"))
                        + (condition.isEmpty() ? QString() : " AND " + condition)
                        + " ORDER BY PlannedDlvDate, Priority, ID");
    }
    // Both lists are reopened so rows written straight through c since their last open show up in
    // them.
    void openAll()
    {
        list.close();
        list.open();
        events.close();
        events.open();
    }

    // DayOfWeek, Project Name and Warehouse overwrite any value of the same key in more. SortOrder
    // is kept when given; otherwise a per-test counter is used, so events come back in the order
    // they were inserted. Each column is quoted because "Project Name" holds a space. Returns the
    // new row's ID.
    qint64 event(const QString &day, const QString &project, QVariantMap more = {}, const QString &wh = "W1")
    {
        more.insert("DayOfWeek", day);
        more.insert("Project Name", project);
        more.insert("Warehouse", wh);
        if (!more.contains("SortOrder"))
            more.insert("SortOrder", ++sortOrder);
        QStringList cols, marks;
        QVariantList binds;
        for (auto it = more.begin(); it != more.end(); ++it) {
            cols << SqlIdentifier(it.key());
            marks << "?";
            binds << it.value();
        }
        return c->insertReturningId(
            QString("INSERT INTO Recurring (%1) VALUES (%2)").arg(cols.join(", "), marks.join(", ")), binds);
    }
    // Reads LastAdd through a fresh dataset so the value comes from the store, not from the
    // fixture's event list. A null becomes -700000.0, so "never added" can be compared as a plain
    // number.
    double lastAdd(qint64 eventId)
    {
        Dataset ds;
        ds.setConnection(c.get());
        ds.setSql("SELECT LastAdd FROM Recurring WHERE ID = ?", {eventId});
        ds.setFieldTypeHint("LastAdd", FieldType::DateTime);
        ds.open();
        const QVariant v = ds.value("LastAdd");
        return IsNullValue(v) ? -700000.0 : VarToDateDef(v);
    }
    // Warehouse and Orrery are always overwritten before the row is inserted.
    qint64 job(QVariantMap v, const QString &wh = "W1")
    {
        v.insert("Warehouse", wh);
        v.insert("Orrery", "ORR");
        return insertJob(v);
    }
    // IDs of every job with the given project name, in ascending ID order, on either warehouse.
    QList<qint64> jobsOf(const QString &project)
    {
        QList<qint64> ids;
        for (const QVariantList &r :
             c->rows(QString("SELECT ID FROM JobHeader WHERE %1 = ? ORDER BY ID").arg(SqlIdentifier("Project Name")),
                     {project}))
            ids << r.value(0).toLongLong();
        return ids;
    }
    // The first column of the first row, as an int; used both for counts and for reading a single
    // value.
    int count(const QString &sql, const QVariantList &binds = {}) { return c->scalar(sql, binds).toInt(); }

    JobRuleContext ctx;
    JobListEnv env;
    Dataset list, events;
    Follow follow;
    // Incremented by env.bumpChangeCounter, so it counts how many times a command bumped the
    // change counter.
    int bumps = 0;
    int sortOrder = 0;
};

// --- recurring events ------------------------------------------------------------------------------

struct DueCase {
    const char *name;
    const char *day;
    const char *project;
    double lastAdd;   // 0: none
    // Differs from jobAdded only when the event has no project name: the event was due, so added
    // is set, yet no job is made.
    bool jobAdded;
    bool addedFlag;   // an event of the weekday was due
};

TEST_P(JobListCommandsTest, AnEventIsAddedForADayOnlyWhenItsWeekdayMatchesAndItWasNotAddedForThatDayOrLater)
{
    // The add runs for kMonday + 0.5. "added for that day, earlier time of day" has LastAdd
    // kMonday + 0.25, which is before the requested moment yet adds nothing, so the comparison is
    // by day. "monday" in lower case does not match, so the weekday is compared case-sensitively.
    const DueCase cases[] = {
        {"never added", "Monday", "NEVER", 0, true, true},
        {"added a week before, late in the day", "Monday", "WEEKBEFORE", kMonday - 7 + 0.9, true, true},
        {"added for that day", "Monday", "SAMEDAY", kMonday, false, false},
        {"added for that day, earlier time of day", "Monday", "SAMEDAYTIME", kMonday + 0.25, false, false},
        {"added for a later day", "Monday", "LATER", kMonday + 7, false, false},
        {"weekday in lower case", "monday", "LOWER", 0, false, false},
        {"another weekday", "Tuesday", "TUESDAY", 0, false, false},
        {"no project name", "Monday", "", 0, false, true},
    };
    for (const DueCase &k : cases) {
        SCOPED_TRACE(k.name);
        // The cases share one fixture, so both tables are emptied at the start of each case.
        c->execute("DELETE FROM Recurring");
        c->execute("DELETE FROM JobHeader");
        QVariantMap more;
        // A lastAdd of 0 leaves the column null.
        if (k.lastAdd > 0)
            more.insert("LastAdd", Date(k.lastAdd));
        const qint64 e = event(k.day, k.project, more);
        // Kept so a case that adds nothing can show its LastAdd was left as it was.
        const double before = lastAdd(e);
        openAll();
        // The date a user types carries a time of day.
        const RecurringAddResult r = AddRecurringJobsForDate(env, kMonday + 0.5);
        EXPECT_EQ(r.added, k.addedFlag);
        EXPECT_EQ(r.newIds.size(), k.jobAdded ? 1 : 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), k.jobAdded ? 1 : 0);
        if (k.jobAdded) {
            // LastAdd stores the requested moment, time of day included, not the bare day.
            EXPECT_NEAR(lastAdd(e), kMonday + 0.5, 1e-6);
            EXPECT_EQ(list.value("ID").toLongLong(), r.newIds.value(0));   // the list is on the new job
        } else {
            EXPECT_EQ(lastAdd(e), before);
        }
    }
}

TEST_P(JobListCommandsTest, ARecurringJobCarriesTheEventsFieldsBothDatesItsColourAndANewJobId)
{
    // The padded " ACME " and "Acme Co " come back trimmed (found as "ACME", read as "Acme Co"). A
    // non-zero Color sets Flagged to 1, while Color 0 below leaves Color null and Flagged 0.
    const qint64 e = event("Monday", " ACME ", {{"CompanyName", "Acme Co "}, {"ShipVia", "Truck 4"},
                                                {"Truck", "T12"}, {"TruckColorCode", "Red"}, {"Color", 0x00FF00}});
    const qint64 plain = event("Monday", "PLAIN", {{"Color", 0}});
    // Only the server store filters events by warehouse, so the W2 event is added only there, to
    // show it is skipped.
    if (server())
        event("Monday", "OTHER WAREHOUSE", {}, "W2");
    openAll();
    const RecurringAddResult r = AddRecurringJobsForDate(env, kMonday);
    // Two jobs on both stores: the W2 event makes none.
    ASSERT_EQ(r.newIds.size(), 2);
    const qint64 id = jobsOf("ACME").value(0);
    EXPECT_EQ(valueOf(id, "CompanyName").toString(), "Acme Co");
    EXPECT_EQ(valueOf(id, "ShipVia").toString(), "Truck 4");
    EXPECT_EQ(valueOf(id, "Truck").toString(), "T12");
    EXPECT_EQ(valueOf(id, "TruckColorCode").toString(), "Red");
    EXPECT_EQ(intOf(id, "Color"), 0x00FF00);
    EXPECT_EQ(intOf(id, "Flagged"), 1);
    EXPECT_EQ(valueOf(id, "Warehouse").toString(), "W1");
    EXPECT_DOUBLE_EQ(dateOf(id, "PlannedDlvDate"), kMonday);
    EXPECT_DOUBLE_EQ(dateOf(id, "ToBeShipped"), kMonday);
    // The week keys come from the record rules.
    EXPECT_DOUBLE_EQ(dateOf(id, "PlannedDlvWeek"), kSunday);
    EXPECT_DOUBLE_EQ(dateOf(id, "ToBeShippedWeek"), kSunday);
    // A recurring job starts at priority 0.
    EXPECT_EQ(intOf(id, "Priority"), 0);
    const QString jobId = valueOf(id, "JobID").toString();
    // An upper-case GUID in 8-4-4-4-12 form, without braces.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(jobId)
                    .hasMatch())
        << jobId.toStdString();
    const qint64 p = jobsOf("PLAIN").value(0);
    EXPECT_TRUE(isNullOf(p, "Color"));
    EXPECT_EQ(intOf(p, "Flagged"), 0);
    EXPECT_NE(valueOf(p, "JobID").toString(), jobId);
    // The counter is bumped once per job added.
    EXPECT_EQ(bumps, 2);
    Q_UNUSED(e);
    Q_UNUSED(plain);
    if (server()) {
        EXPECT_TRUE(jobsOf("OTHER WAREHOUSE").isEmpty());
        // The other warehouse's event keeps a null LastAdd.
        EXPECT_EQ(count("SELECT COUNT(*) FROM Recurring WHERE Warehouse = 'W2' AND LastAdd IS NOT NULL"), 0);
    }
}

TEST_P(JobListCommandsTest, AddingMondayToFridayTwiceGivesEachEventsJobOnce)
{
    event("Monday", "MON");
    event("Wednesday", "WED");
    event("Friday", "FRI");
    event("Friday", "FRI TWO");
    event("Saturday", "SAT");
    openAll();
    // The second pass adds nothing, because the first pass set each event's LastAdd to its day.
    // Saturday lies outside Monday to Friday, and the two Friday events each give one job.
    for (int pass = 0; pass < 2; ++pass)
        for (double d : RecurringRangeDays(kMonday, kFriday))
            AddRecurringJobsForDate(env, d);
    EXPECT_EQ(jobsOf("MON").size(), 1);
    EXPECT_EQ(jobsOf("WED").size(), 1);
    EXPECT_EQ(jobsOf("FRI").size(), 1);
    EXPECT_EQ(jobsOf("FRI TWO").size(), 1);
    EXPECT_TRUE(jobsOf("SAT").isEmpty());
    // The job is dated with the day of the range it was added for, not with the range's first day.
    EXPECT_DOUBLE_EQ(dateOf(jobsOf("WED").value(0), "PlannedDlvDate"), kWednesday);
}

TEST_P(JobListCommandsTest, TheRangeOfDaysRunsFromFromToToInclusiveAndNothingWithoutBothDates)
{
    EXPECT_EQ(RecurringRangeDays(kMonday, kMonday), QVector<double>{kMonday});
    // Times of day are dropped: kMonday + 0.3 to kWednesday + 0.1 gives the three whole days.
    EXPECT_EQ(RecurringRangeDays(kMonday + 0.3, kWednesday + 0.1), (QVector<double>{kMonday, kTuesday, kWednesday}));
    // A date of zero counts as missing, and a range running backwards yields no days.
    EXPECT_TRUE(RecurringRangeDays(0, kMonday).isEmpty());
    EXPECT_TRUE(RecurringRangeDays(kMonday, 0).isEmpty());
    EXPECT_TRUE(RecurringRangeDays(kFriday, kMonday).isEmpty());
}

TEST_P(JobListCommandsTest, ADayWithoutAnEventAddsNothingAndADateOfZeroNothing)
{
    event("Monday", "MON");
    openAll();
    EXPECT_FALSE(AddRecurringJobsForDate(env, kTuesday).added);
    // Neither call touches the store, so bumps stays at 0.
    EXPECT_FALSE(AddRecurringJobsForDate(env, 0).added);
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), 0);
    EXPECT_EQ(bumps, 0);
}

TEST_P(JobListCommandsTest, AnotherCopyThatReadTheEventsBeforeTheAdditionAddsNoSecondJob)
{
    const qint64 e = event("Monday", "ONCE");
    openAll();
    // The second copy's lists, read before the first copy adds.
    std::unique_ptr<Connection> c2 = openConnection();
    Dataset list2, events2;
    JobRuleContext ctx2 = ctx;
    JobListEnv env2 = env;
    env2.dates.connection = c2.get();
    env2.dates.ctx = &ctx2;
    env2.dates.jobList = &list2;
    env2.events = &events2;
    list2.setConnection(c2.get());
    ApplyJobHeaderFieldTypes(list2);
    list2.setSql(list.sql());
    AttachJobRecordRules(list2, ctx2);
    events2.setConnection(c2.get());
    // The SQL and bound values are copied, so on the server store the second list is filtered to
    // W1 too.
    events2.setSql(events.sql(), events.boundValues());
    list2.open();
    events2.open();

    ASSERT_EQ(AddRecurringJobsForDate(env, kMonday).newIds.size(), 1);
    // The second copy finds the event already added in the store: added is true but no job is
    // made. LastAdd stays kMonday rather than moving to kMonday + 0.75.
    const RecurringAddResult second = AddRecurringJobsForDate(env2, kMonday + 0.75);
    EXPECT_TRUE(second.added);
    EXPECT_TRUE(second.newIds.isEmpty());
    EXPECT_EQ(jobsOf("ONCE").size(), 1);
    EXPECT_DOUBLE_EQ(lastAdd(e), kMonday);
    // Its list now shows the event as added.
    EXPECT_DOUBLE_EQ(VarToDateDef(events2.value("LastAdd")), kMonday);
}

TEST_P(JobListCommandsTest, TwoConnectionsAddingTheSameEventAtOnceGiveOneJob)
{
    event("Monday", "RACE");
    std::atomic<int> added{0};
    std::atomic<int> failures{0};
    // Each thread opens its own connection and lists. Any exception is caught and counted, because
    // one escaping a std::thread would end the process.
    auto copy = [&] {
        try {
            std::unique_ptr<Connection> conn = openConnection();
            Dataset l, ev;
            JobRuleContext cx = ctx;
            JobListEnv e;
            e.dates.connection = conn.get();
            e.dates.Warehouse = "W1";
            e.dates.ctx = &cx;
            e.dates.jobList = &l;
            e.events = &ev;
            l.setConnection(conn.get());
            ApplyJobHeaderFieldTypes(l);
            l.setSql(list.sql());
            AttachJobRecordRules(l, cx);
            ev.setConnection(conn.get());
            ev.setSql(events.sql(), events.boundValues());
            l.open();
            ev.open();
            added += int(AddRecurringJobsForDate(e, kMonday).newIds.size());
        } catch (...) {
            ++failures;
        }
    };
    // The list's SQL text is read by the copies.
    setListWhere(QString());
    // Both copies race on the same event, and exactly one job must come of it.
    std::thread a(copy), b(copy);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(jobsOf("RACE").size(), 1);
}

TEST_P(JobListCommandsTest, APickedEventTakesTheClickedJobsPlaceWhateverItsLastAdd)
{
    struct PickCase {
        const char *name;
        double lastAdd;   // 0: none
    };
    // The event is a Thursday one, picked for a Monday: a pick ignores the weekday, and it ignores
    // LastAdd too.
    for (const PickCase &k : {PickCase{"never added", 0}, PickCase{"added for a later day", kMonday + 14},
                              PickCase{"added for that day", kMonday}}) {
        SCOPED_TRACE(k.name);
        c->execute("DELETE FROM Recurring");
        c->execute("DELETE FROM JobHeader");
        QList<qint64> day;
        // Six Monday jobs with priorities 1 to 6; day[4] has priority 5.
        for (int p = 1; p <= 6; ++p)
            day << job({{"Project Name", QString("JOB %1").arg(p)}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", p}});
        QVariantMap more;
        if (k.lastAdd > 0)
            more.insert("LastAdd", Date(k.lastAdd));
        const qint64 e = event("Thursday", "PICKED", more);
        const double before = lastAdd(e);
        openAll();
        ASSERT_TRUE(list.locateId(day[4]));   // the clicked job, at 5
        ASSERT_TRUE(events.locateId(e));
        // The new job is put in at priority 5 on kMonday. The renumbering then pushes the clicked
        // job and the one after it to 6 and 7, while the job at 4 keeps its place.
        const qint64 n = AppendRecurringJob(env, 5, kMonday, LastAddRule::Forward);
        ASSERT_GT(n, 0);
        ASSERT_TRUE(RenumberNewJobGroup(env, n, 5));
        EXPECT_EQ(intOf(n, "Priority"), 5);
        EXPECT_EQ(intOf(day[4], "Priority"), 6);
        EXPECT_EQ(intOf(day[5], "Priority"), 7);
        EXPECT_EQ(intOf(day[3], "Priority"), 4);
        EXPECT_DOUBLE_EQ(dateOf(n, "PlannedDlvDate"), kMonday);
        // LastAdd never goes back.
        EXPECT_DOUBLE_EQ(lastAdd(e), k.lastAdd > kMonday ? before : kMonday);
    }
}

TEST_P(JobListCommandsTest, APickForAnUndatedJobGivesAnUndatedJobAndLeavesLastAdd)
{
    const qint64 clicked = job({{"Project Name", "UNDATED"}, {"Priority", 999}});
    const qint64 e = event("Monday", "PICKED", {{"LastAdd", Date(kMonday)}});
    openAll();
    ASSERT_TRUE(list.locateId(clicked));
    ASSERT_TRUE(events.locateId(e));
    // -700000.0 stands for no date: the job comes back undated. With no renumbering, the 999
    // passed gives priority 1000, and LastAdd stays kMonday.
    const qint64 n = AppendRecurringJob(env, 999, -700000.0, LastAddRule::Forward);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(isNullOf(n, "PlannedDlvDate"));
    EXPECT_TRUE(isNullOf(n, "ToBeShipped"));
    EXPECT_EQ(intOf(n, "Priority"), 1000);
    EXPECT_DOUBLE_EQ(lastAdd(e), kMonday);
}

TEST_P(JobListCommandsTest, TheRenumberingAfterAnAdditionTakesTheNewJobsDayNotTheListsCurrentRow)
{
    const qint64 shown = job({{"Project Name", "SHOWN"}, {"PlannedDlvDate", Date(kTuesday)}, {"Priority", 4}});
    const qint64 other = job({{"Project Name", "MONDAY JOB"}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", 3}});
    event("Monday", "NEW");
    // The list shows Tuesday only: the new Monday job lies outside it.
    setListWhere("PlannedDlvDate >= '2025-03-04'");
    openAll();
    const RecurringAddResult r = AddRecurringJobsForDate(env, kMonday);
    ASSERT_EQ(r.newIds.size(), 1);
    // A place of 0 puts the new job first in the Monday group: new 1, then the Monday job 3
    // becomes 2. Tuesday's job keeps 4 because its day is not renumbered.
    ASSERT_TRUE(RenumberNewJobGroup(env, r.newIds.last(), 0));
    EXPECT_EQ(intOf(r.newIds.last(), "Priority"), 1);
    EXPECT_EQ(intOf(other, "Priority"), 2);
    EXPECT_EQ(intOf(shown, "Priority"), 4);
}

// --- Add Job / Delete Job ----------------------------------------------------------------------------

TEST_P(JobListCommandsTest, AddJobGivesAJobIdTheCrewsTheListerAndPriorityZeroAndBumpsTheCounter)
{
    openAll();
    QStringList asked;
    // Returns 2, 3, 4 and so on in asking order, so each area's answer can be matched to its Men
    // field below.
    env.menForArea = [&asked](const QString &area) {
        asked << area;
        return int(asked.size()) + 1;
    };
    const AddJobResult r = AddJob(env);
    ASSERT_FALSE(r.failed);
    ASSERT_GT(r.id, 0);
    EXPECT_EQ(asked, (QStringList{"Branchline", "Nipple", "Welded Main", "Non Welded", "Welds", "Hangers"}));
    int men = 2;
    for (const char *f : {"MenLine", "MenNipple", "MenWelded", "MenNonWelded", "MenOutlets", "MenHanger"})
        EXPECT_EQ(intOf(r.id, f), men++) << f;
    EXPECT_EQ(valueOf(r.id, "JobID").toString().size(), 36);
    EXPECT_EQ(valueOf(r.id, "JobID").toString(), valueOf(r.id, "JobID").toString().toUpper());
    EXPECT_FALSE(valueOf(r.id, "JobID").toString().contains('{'));
    EXPECT_EQ(valueOf(r.id, "ListerName").toString(), "lister7");
    EXPECT_EQ(valueOf(r.id, "Warehouse").toString(), "W1");
    EXPECT_FALSE(isNullOf(r.id, "Priority"));
    EXPECT_EQ(intOf(r.id, "Priority"), 0);
    EXPECT_TRUE(isNullOf(r.id, "PlannedDlvDate"));
    EXPECT_EQ(list.value("ID").toLongLong(), r.id);
    EXPECT_EQ(bumps, 1);
    EXPECT_TRUE(follow.drain().contains(WM_POLLCHANGES));
    // The command leaves InternalEdit cleared when it is done.
    EXPECT_FALSE(ctx.InternalEdit);
}

TEST_P(JobListCommandsTest, AddJobThatCannotPostShowsTheProblemBoxAndBumpsNothing)
{
    openAll();
    RecordingPrompter prompter;
    // A list over a query the store cannot write to.
    list.close();
    list.setSql("SELECT " + env.dates.JobGridColumns + " FROM JobHeader WHERE 1=0");
    list.open();
    list.setTableName("NoSuchTable");
    const AddJobResult r = AddJob(env);
    EXPECT_TRUE(r.failed);
    // A failed add reports id -1, shows the Problem box, bumps nothing and writes no row.
    EXPECT_EQ(r.id, -1);
    ASSERT_FALSE(prompter.boxes.isEmpty());
    EXPECT_EQ(prompter.lastText(), JobListTexts::AddFailed);
    EXPECT_EQ(prompter.lastCaption(), "Problem");
    EXPECT_EQ(bumps, 0);
    EXPECT_FALSE(follow.drain().contains(WM_POLLCHANGES));
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), 0);
}

TEST_P(JobListCommandsTest, DeletingThreeJobsOfThreeDaysRenumbersOnlyTheDayOfTheRowCurrentAfterwards)
{
    QList<qint64> ids;
    // Nine jobs, three per day: ids[0..2] Monday, ids[3..5] Tuesday, ids[6..8] Wednesday, with
    // priorities 1 to 3.
    for (double d : {kMonday, kTuesday, kWednesday})
        for (int p = 1; p <= 3; ++p)
            ids << job({{"Project Name", QString("J%1").arg(ids.size())}, {"PlannedDlvDate", Date(d)}, {"Priority", p}});
    if (server())
        job({{"Project Name", "W2"}, {"PlannedDlvDate", Date(kWednesday)}, {"Priority", 7}}, "W2");
    openAll();
    RecordingPrompter prompter;
    prompter.answers.push_back(IDYES);
    ASSERT_TRUE(list.locateId(ids[1]));
    // The middle job of each day goes; the count 3 is what the confirmation text shows.
    const DeleteJobsResult r = DeleteJobs(env, {ids[1], ids[4], ids[7]}, 3);
    EXPECT_EQ(r.deleted, 3);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "Are you sure you want to remove the selected 3 Jobs");
    EXPECT_EQ(prompter.lastCaption(), "Confirmation");
    const qint64 current = list.value("ID").toLongLong();
    // The current row ends up on Wednesday, so only Wednesday is closed up to 1 and 2.
    ASSERT_TRUE(current == ids[6] || current == ids[8]) << current;
    // Wednesday numbered 1, 2 again; Monday and Tuesday keep their gaps.
    EXPECT_EQ(intOf(ids[6], "Priority"), 1);
    EXPECT_EQ(intOf(ids[8], "Priority"), 2);
    EXPECT_EQ(intOf(ids[0], "Priority"), 1);
    EXPECT_EQ(intOf(ids[2], "Priority"), 3);
    EXPECT_EQ(intOf(ids[3], "Priority"), 1);
    EXPECT_EQ(intOf(ids[5], "Priority"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader WHERE Warehouse = 'W1'"), 6);
    if (server()) {
        // count() here reads the W2 job's priority, not a row count.
        EXPECT_EQ(count("SELECT Priority FROM JobHeader WHERE Warehouse = 'W2'"), 7);
    }
    EXPECT_TRUE(follow.drain().contains(WM_CHECKSPLITTOTALS));
}

TEST_P(JobListCommandsTest, AddingAndDeletingAJobKeepsTheOrderOfAGroupWithGaps)
{
    // Gaps as date moves, Shipped Today and Done leave them.
    const qint64 first = job({{"Project Name", "S26-133"}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", 3}});
    const qint64 second = job({{"Project Name", "A-2"}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", 4}});
    const qint64 third = job({{"Project Name", "A-3"}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", 5}});
    const qint64 fourth = job({{"Project Name", "A-4"}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", 6}});
    // The unassigned group first on both stores, as the grid shows it: the
    // new job's row is followed by S26-133.
    list.close();
    // Undated jobs sort first, as in the grid, so the added job is followed by S26-133.
    list.setSql("SELECT " + env.dates.JobGridColumns + " FROM JobHeader WHERE "
                + (server() ? QString("Warehouse = 'W1'") : QString("1=1"))
                + " ORDER BY CASE WHEN PlannedDlvDate IS NULL THEN 0 ELSE 1 END, PlannedDlvDate, Priority, ID");
    openAll();
    RecordingPrompter prompter;
    const AddJobResult added = AddJob(env);
    ASSERT_GT(added.id, 0);
    prompter.answers.push_back(IDYES);
    ASSERT_EQ(DeleteJobs(env, {added.id}, 1).deleted, 1);
    // After the undated job is deleted, the current row is the Monday group's first job, so the
    // Monday group 3, 4, 5, 6 is renumbered to 1, 2, 3, 4.
    ASSERT_EQ(list.value("ID").toLongLong(), first) << "the group's first row is current after the delete";
    EXPECT_EQ(intOf(first, "Priority"), 1);
    EXPECT_EQ(intOf(second, "Priority"), 2);
    EXPECT_EQ(intOf(third, "Priority"), 3);
    EXPECT_EQ(intOf(fourth, "Priority"), 4);

    // Deleting the first of the group keeps the order of the rest.
    c->execute("UPDATE JobHeader SET Priority = Priority * 2");
    list.requery();
    prompter.answers.push_back(IDYES);
    ASSERT_TRUE(list.locateId(first));
    ASSERT_EQ(DeleteJobs(env, {first}, 1).deleted, 1);
    EXPECT_EQ(intOf(second, "Priority"), 1);
    EXPECT_EQ(intOf(third, "Priority"), 2);
    EXPECT_EQ(intOf(fourth, "Priority"), 3);
}

TEST_P(JobListCommandsTest, ScrapRowsGoOnlyWithTheLastRowOfTheirJobIdAndAnEmptyJobIdDeletesNone)
{
    const qint64 whole = job({{"Project Name", "FAM"}, {"JobID", "FAM-1"}, {"SplitLevel", 1}});
    const qint64 part = job({{"Project Name", "FAM"}, {"JobID", "FAM-1"}, {"SplitLevel", 1}});
    const qint64 blank = job({{"Project Name", "BLANK"}, {"JobID", ""}});
    job({{"Project Name", "OTHER"}, {"JobID", "OTHER-1"}});
    // Two FAM-1 scrap rows, one OTHER-1 row and one with an empty JobID.
    for (const char *jobId : {"FAM-1", "FAM-1", "OTHER-1", ""})
        c->execute("INSERT INTO Scrap (JobID, Abbr) VALUES (?, 'X')", {QString::fromLatin1(jobId)});
    openAll();
    RecordingPrompter prompter;
    auto scrapOf = [this](const char *jobId) {
        return count("SELECT COUNT(*) FROM Scrap WHERE JobID = ?", {QString::fromLatin1(jobId)});
    };

    prompter.answers.push_back(IDYES);
    // Another FAM-1 job remains, so both FAM-1 scrap rows stay.
    DeleteJobs(env, {part}, 1);
    EXPECT_EQ(prompter.lastText(), "Are you sure you want to remove the selected Job");
    EXPECT_EQ(scrapOf("FAM-1"), 2);   // the family's whole-job row is left

    prompter.answers.push_back(IDYES);
    // The last FAM-1 job is gone, so its scrap rows go with it.
    DeleteJobs(env, {whole}, 1);
    EXPECT_EQ(scrapOf("FAM-1"), 0);

    prompter.answers.push_back(IDYES);
    // The empty JobID scrap row survives, and so do OTHER-1's.
    DeleteJobs(env, {blank}, 1);
    EXPECT_EQ(scrapOf(""), 1);
    EXPECT_EQ(scrapOf("OTHER-1"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), 1);
}

TEST_P(JobListCommandsTest, AConfirmationLeftToTimeOutOrAnsweredNoDeletesNothing)
{
    const qint64 a = job({{"Project Name", "KEEP"}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", 5}});
    openAll();
    RecordingPrompter prompter;
    // A timed-out box counts as a refusal, the same as No: nothing is deleted or renumbered, and
    // no split check is posted.
    for (int answer : {int(IDTIMEOUT), int(IDNO)}) {
        prompter.answers.push_back(answer);
        const DeleteJobsResult r = DeleteJobs(env, {a}, 1);
        EXPECT_FALSE(r.confirmed);
        EXPECT_EQ(r.deleted, 0);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), 1);
    EXPECT_EQ(intOf(a, "Priority"), 5);
    EXPECT_FALSE(follow.drain().contains(WM_CHECKSPLITTOTALS));
}

TEST_P(JobListCommandsTest, DeletingEveryListedRowRenumbersTheUnassignedGroup)
{
    const qint64 u1 = job({{"Project Name", "U1"}, {"Priority", 4}});
    const qint64 u2 = job({{"Project Name", "U2"}, {"Priority", 9}});
    const qint64 d1 = job({{"Project Name", "D1"}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", 1}});
    const qint64 d2 = job({{"Project Name", "D2"}, {"PlannedDlvDate", Date(kMonday)}, {"Priority", 2}});
    // Only dated jobs are listed, so deleting both leaves the list without a current row. The
    // undated group (4 and 9) is then the one closed up, to 1 and 2.
    setListWhere("PlannedDlvDate IS NOT NULL");
    openAll();
    RecordingPrompter prompter;
    prompter.answers.push_back(IDYES);
    ASSERT_TRUE(list.locateId(d1));
    DeleteJobs(env, {d1, d2}, 2);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(intOf(u1, "Priority"), 1);
    EXPECT_EQ(intOf(u2, "Priority"), 2);
}

// Every test runs once on SQLite and once on PostgreSQL, with StoreName naming each run.
INSTANTIATE_TEST_SUITE_P(Stores, JobListCommandsTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

} // namespace
