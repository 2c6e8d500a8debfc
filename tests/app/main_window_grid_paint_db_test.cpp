// The flag colour command on a server branch: the colour is stored as the
// classic colour value and the job's folder reaches the painting values.
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmSchedule.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <cmath>

using namespace branches_test;

namespace {

// Fixture on top of the branches test: it wires the schedule and grid-paint parts onto the default
// main-window hooks. It then snapshots the grid-paint seams so any seam a test replaces, such as
// chooseColour, is put back afterwards.
class GridPaintServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        // Taken after both wirings are installed, so restoring returns the seams to their wired
        // state rather than to an unwired one.
        saved = TheGridPaintSeams();
    }
    void TearDown() override
    {
        // Seams are restored before the base teardown runs, so the window is torn down with its
        // usual seams.
        TheGridPaintSeams() = saved;
        MainWindowBranchesTest::TearDown();
    }
    GridPaintSeams saved;
};

} // namespace

TEST_F(GridPaintServerTest, FlagColourIsStoredOnTheServer)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    prepareServerSchedule(db, c);
    addServerBranch(db, "0500", "Server", 2);
    TfrmMain &w = start();
    // Routes WM_LOADSCHEDULE to LoadScheduleData with the message's wParam as its argument, so the
    // branch click below actually loads the schedule.
    w.SetMessageWork(WM_LOADSCHEDULE, [&w](WindowMessage &m) { ScheduleOf(w)->LoadScheduleData(qint64(m.wParam)); });
    // The planned delivery date is the day after the whole day of DateFrom. Flagged and Color
    // start at 0, and FileFolder "/jobs/j1" is the value the painting values must pick up for this
    // job id.
    const qint64 id = c.insertReturningId(
        "INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, PostedInTarnwick, \"project name\", "
        "CompanyName, JobID, SplitLevel, Warehouse, Flagged, Color, FileFolder) VALUES (?,5,0,1,?,?,?,0,?,0,0,?)",
        {QVariant::fromValue(TDateTime(std::floor(w.DateFrom) + 1)), QStringLiteral("Flag & Co"),
         QStringLiteral("Acme"), QStringLiteral("J-1"), QStringLiteral("0500"), QStringLiteral("/jobs/j1")});
    click("0500");
    // Any message boxes shown so far are printed on failure, to show why the branch did not switch
    // to the server.
    ASSERT_TRUE(IsSqlServer) << boxes().toStdString();
    Dataset &list = *session().adsSchedHeader;
    ASSERT_TRUE(list.isOpen());
    ASSERT_TRUE(list.locateId(id));
    TMainGridPaint &p = *GridPaintOf(w);
    EXPECT_TRUE(p.env.IsSqlServer);
    EXPECT_EQ(p.env.JobFileFolders.value(id), QStringLiteral("/jobs/j1"));

    // The colour dialog seam confirms red 0x00, green 0x80, blue 0xFF without showing a dialog.
    TheGridPaintSeams().chooseColour = [](QWidget *, QColor &colour) {
        colour = QColor(0x00, 0x80, 0xFF);
        return true;
    };
    p.mnuPopUpFlagClick();
    EXPECT_TRUE(VarToBoolDef(c.scalar("SELECT Flagged FROM JobHeader WHERE ID=?", {id})));
    // The stored value puts blue in the high byte: 0xFF<<16 | 0x80<<8 | 0x00 = 0xFF8000.
    EXPECT_EQ(c.scalar("SELECT Color FROM JobHeader WHERE ID=?", {id}).toInt(), 0xFF8000);
    // A second click on the now flagged job clears the flag and resets Color to 0.
    p.mnuPopUpFlagClick();
    EXPECT_FALSE(VarToBoolDef(c.scalar("SELECT Flagged FROM JobHeader WHERE ID=?", {id})));
    EXPECT_EQ(c.scalar("SELECT Color FROM JobHeader WHERE ID=?", {id}).toInt(), 0);
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxes().toStdString();
}
