// The grid menu's row commands on a server branch: head count, the lister
// mark's removal, Mark with a family part outside the loaded dates, and the
// server-only "Where are bundles".
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmSchedule.h"
#include "app/RightsVisibility.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <cmath>

using namespace branches_test;

namespace {

// Checks the grid menu's row commands against a PostgreSQL branch rather than the sample folder.
// The fixture installs the schedule, paint and editing wirings on the default hooks. It opens
// branch 0500 with one job of family J-1, which the open callback seeds. Tests focus rows by ID so
// that a command acts on that row alone. Each test runs a command through the editing object,
// drains, then reads JobHeader through its own connection to see what reached the server.
class GridMenuServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
    }
    // The server branch open with one job of family "J-1"; its ID.
    qint64 openServerBranch(PgTestDatabase &db, Connection &c)
    {
        qint64 id = 0;
        // The job is inserted inside the open callback, one day after the window's first loaded
        // date, so it is in the list once the branch opens; Drain runs before the ID is returned.
        openServerBranch0500(db, c, true, [&](TfrmMain &w) { id = addJob(c, std::floor(w.DateFrom) + 1, 1); });
        Drain();
        return id;
    }
    qint64 addJob(Connection &c, double day, int splitLevel, int marked = 0)
    {
        // Every job goes to warehouse 0500 in family J-1 with 7 heads, the lister mark set and pid
        // 'P-7'; splitLevel and marked choose which part of the family it is.
        return c.insertReturningId(
            "INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, PostedInTarnwick, "
            "\"project name\", CompanyName, JobID, SplitLevel, Warehouse, Marked, Hds, pid) "
            "VALUES (?,5,1,1,?,?,?,?,?,?,7,'P-7')",
            {QVariant::fromValue(TDateTime(day)), QStringLiteral("Menu Co"), QStringLiteral("Acme"),
             QStringLiteral("J-1"), splitLevel, QStringLiteral("0500"), marked});
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    TMainGridEditing &editing() { return *GridEditingOf(*window); }
    BandedGridView &tv() { return *schedule().tvJob; }
    Dataset &list() { return *session().adsSchedHeader; }
    // A failed locate fails the test; the visible row comes from the source row, and clearing the
    // selection leaves the focused row as the command's only target.
    void focus(qint64 id)
    {
        ASSERT_TRUE(list().locateId(id));
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(id)));
        tv().clearRowSelection();
    }
};

} // namespace

TEST_F(GridMenuServerTest, RowCommandsWriteTheServerRow)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    const qint64 id = openServerBranch(db, c);
    focus(id);

    // The queued answer is what the head-count prompt receives, as if "20" were typed; the count
    // and its hours must then be on the server row.
    prompter.inputs.push_back({true, QStringLiteral("20")});
    editing().mnuPopUpEditHdsClick();
    Drain();
    EXPECT_EQ(c.scalar("SELECT Hds FROM JobHeader WHERE ID=?", {id}).toInt(), 20);
    EXPECT_DOUBLE_EQ(VarToFloatDef(c.scalar("SELECT HdHours FROM JobHeader WHERE ID=?", {id})), 1.0);

    // The menu on the server: the selection and "Where are bundles" for a job with a pid.
    focus(id);
    QMenu *menu = GridPaintOf(*window)->PopupMenuGrid;
    menu->popup(QPoint(10, 10));
    Drain();
    menu->hide();
    // The job carries pid 'P-7' and the branch is on the server, so "Where are bundles" shows
    // here.
    EXPECT_TRUE(editing().gridItem(RightsItem::PopupWherearebundles)->isVisible());
    EXPECT_EQ(editing().SelectedIds, QVector<qint64>{id});

    // addJob stored LastModifiedByLister as 1, so a false read proves the removal was written.
    editing().mnuPopUpRemoveRedLumarestindicatorClick();
    Drain();
    EXPECT_FALSE(VarToBoolDef(c.scalar("SELECT LastModifiedByLister FROM JobHeader WHERE ID=?", {id})));
}

TEST_F(GridMenuServerTest, MarkLeavesOneMarkedRowInTheFamily)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    const qint64 id = openServerBranch(db, c);
    // The family's Marked part lies far outside the loaded dates.
    const qint64 outside = addJob(c, std::floor(window->DateFrom) - 400, 2, 1);
    schedule().RequeryKeepPosition();
    Drain();
    ASSERT_LT(list().rowOfId(outside), 0);
    focus(id);
    editing().mnuPopUpMarkClick();
    Drain();
    // Exactly one marked row remains in J-1, and it is the focused part, so the older marked part
    // was cleared; the Marked label also shows.
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM JobHeader WHERE JobID='J-1' AND Marked<>0").toInt(), 1);
    EXPECT_TRUE(VarToBoolDef(c.scalar("SELECT Marked FROM JobHeader WHERE ID=?", {id})));
    EXPECT_TRUE(GridPaintOf(*window)->lblMarked->isVisibleTo(window.get()));
}
