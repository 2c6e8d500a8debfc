// The job list of a server branch: the load's bound warehouse condition and
// the change counter of the warehouse's row, which places new jobs at once.
#include "app/MainFrmSchedule.h"
#include "datastore/ScheduleCounters.h"
#include "platform/DateSerial.h"

#include <cmath>
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

using namespace branches_test;

namespace {

// Before each test starts its window, the fixture installs the schedule wiring into the default
// hooks.
class ScheduleServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    // The row is inserted as last modified by the lister and not yet posted, so the load's posting
    // pass handles it. The name also serves as JobID, and the apostrophe in the company name is
    // used by the filter checks below. The function returns the new row's ID.
    qint64 insertJob(Connection &c, const QString &warehouse, double date, int priority, const QString &name)
    {
        return c.insertReturningId("INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, "
                                   "PostedInTarnwick, \"project name\", CompanyName, JobID, SplitLevel, Warehouse) "
                                   "VALUES (?,?,1,0,?,?,?,0,?)",
                                   {QVariant::fromValue(TDateTime(date)), priority, name, QStringLiteral("O'Brien"), name,
                                    warehouse});
    }
};

} // namespace

TEST_F(ScheduleServerTest, ServerBranchListsItsJobsAndPlacesNewOnesWhenTheCounterRises)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    prepareServerSchedule(db, c);
    // The two branches use different warehouses. Branch 0500 must list only its own warehouse's
    // jobs.
    addServerBranch(db, "0500", "Server", 2);
    addServerBranch(db, "0600", "Other", 3);
    TfrmMain &w = start();
    // The job ID is passed in wParam, and LoadScheduleData uses it to choose the focused row.
    w.SetMessageWork(WM_LOADSCHEDULE, [this](WindowMessage &m) { schedule().LoadScheduleData(qint64(m.wParam)); });
    // The date is the day after DateFrom's whole day. For example, DateFrom 45000.6 gives 45001.
    const double today = std::floor(w.DateFrom) + 1;
    const qint64 mine = insertJob(c, "0500", today, 1, "Mine");
    // Priority 999 marks a job that has not been placed. Theirs must keep it after warehouse
    // 0500's counter rises.
    const qint64 theirs = insertJob(c, "0600", today, 999, "Theirs");
    click("0500");
    ASSERT_TRUE(IsSqlServer) << boxes().toStdString();
    Dataset &list = *session().adsSchedHeader;
    ASSERT_TRUE(list.isOpen());
    EXPECT_GE(list.rowOfId(mine), 0);
    EXPECT_LT(list.rowOfId(theirs), 0);
    // The warehouse condition is a bound parameter, not text spliced into the query.
    EXPECT_TRUE(schedule().lastJobQuery().contains("Warehouse=?"));
    EXPECT_TRUE(c.scalar("SELECT PostedInTarnwick FROM JobHeader WHERE ID=?", {mine}).toBool());

    // Equal counter: listed by the requery, not placed.
    const qint64 quiet = insertJob(c, "0500", today, 999, "Quiet");
    schedule().Refresh();
    Drain();
    EXPECT_GE(list.rowOfId(quiet), 0);
    EXPECT_EQ(c.scalar("SELECT Priority FROM JobHeader WHERE ID=?", {quiet}).toInt(), 999);

    // The warehouse's counter rose: placed at once, other warehouses untouched.
    c.execute("UPDATE Warehouses SET ChangeCnt=COALESCE(ChangeCnt,0)+1 WHERE Warehouse='0500'");
    schedule().Refresh();
    Drain();
    EXPECT_NE(c.scalar("SELECT Priority FROM JobHeader WHERE ID=?", {quiet}).toInt(), 999);
    ASSERT_GE(list.rowOfId(quiet), 0);
    EXPECT_NE(list.value(list.rowOfId(quiet), "Priority").toInt(), 999);
    // Only the row of the warehouse whose counter rose is placed. Warehouse 0600's job keeps
    // priority 999.
    EXPECT_EQ(c.scalar("SELECT Priority FROM JobHeader WHERE ID=?", {theirs}).toInt(), 999);

    // A company prefix typed by the user is bound, quote and all.
    schedule().CompanyNameFilter = "o'br";
    // "o'br" finds "O'Brien", so the prefix is matched ignoring case, and the apostrophe is bound.
    schedule().LoadScheduleData(0);
    EXPECT_GE(list.rowOfId(mine), 0);
    schedule().CompanyNameFilter = "o'br%x";
    schedule().LoadScheduleData(0);
    // "o'br%x" finds nothing, so the % in the prefix is not a wildcard. The empty result still
    // leaves the list open.
    EXPECT_EQ(list.recordCount(), 0);
    EXPECT_TRUE(list.isOpen());
}
