// An edit in the job grid of a server branch lands on the job that was
// edited, with its whole follow-up, whatever road the user leaves the cell by.
#include "app/MainFrmCrew.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmQuantities.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "tests/app/EditRoadsSupport.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace branches_test;
using namespace edit_roads;

namespace {

// Runs the road table against a server branch; TearDown clears LinesNipplesCombined after the base
// teardown, so the next test starts with it false.
class EditRoadsServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallRightsWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
        InstallEditFollowUpWiring();
    }
    void TearDown() override
    {
        MainWindowBranchesTest::TearDown();
        LinesNipplesCombined = false;
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
};

} // namespace

TEST_F(EditRoadsServerTest, AnEditLandsOnItsJobWhateverRoadLeavesIt)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    // Tomorrow at midnight: floor drops the time part of Today's day count and +1 moves on a day,
    // so 45000.6 becomes 45001.
    const double day1 = std::floor(Today()) + 1;
    // The branch opens with the road jobs already written by the callback.
    TfrmMain &w = openServerBranch0500(db, c, true, [&](TfrmMain &) { WriteRoadJobs(c, "0500", day1); });
    w.resize(1024, 768);
    w.activateWindow();
    // The window is made active so that key clicks reach the grid.
    QApplication::setActiveWindow(&w);
    Drain();
    // On failure the texts of the boxes shown so far are printed.
    ASSERT_TRUE(IsSqlServer) << boxes().toStdString();
    GridEditingOf(w)->SetGridEditing(true);
    ASSERT_TRUE(MenusOf(w)->KeepRatio());
    GridDriver g(schedule());
    RoadTable t{g};
    // Each road writes the jobs afresh, rereads the program settings and loads the schedule
    // focused on E, so no road's edit carries into the next.
    t.load = [&] {
        const RoadJobs j = WriteRoadJobs(c, "0500", day1);
        ReadProgramSettings(schedule().ctx);
        schedule().LoadScheduleData(j.E);
        Drain();
        return j;
    };
    t.rows = [&] { return WholeRows(c); };
    // Posts any edit still pending, so the rows read next include it.
    t.postPending = [&] { GridEditingOf(w)->PostPendingJobEdit(); };
    RunRoadTable(t);
}
