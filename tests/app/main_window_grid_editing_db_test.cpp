// Editing in the job grid on a server branch: a confirmed edit reaches the
// server whatever comes next, and a row another connection changed gives one
// save-error message and shows the stored row.
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmSchedule.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QTest>
#include <cmath>

using namespace branches_test;

namespace {

// Each test gets a fresh fixture. The base set-up runs first, then the schedule, grid-paint and
// grid-editing handlers are installed into the default hook set. There is no rights wiring here,
// unlike MaintenanceServerTest below.
class GridEditingServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
    }
    // The server branch open with one job; its ID.
    qint64 openServerBranch(PgTestDatabase &db, Connection &c)
    {
        // The ID is written from inside the callback, because the job's date needs the window's
        // DateFrom. It stays 0 if the callback is never called.
        qint64 id = 0;
        TfrmMain &w = openServerBranch0500(db, c, false, [&](TfrmMain &w) {
            // The job is dated the day after the whole-day part of DateFrom, so it falls inside
            // the shown range. For example, DateFrom 45000.6 gives a floor of 45000 and a
            // PlannedDlvDate of 45001.
            id = c.insertReturningId(
                "INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, PostedInTarnwick, "
                "\"project name\", CompanyName, JobID, SplitLevel, Warehouse, FabCntLine) "
                "VALUES (?,5,0,1,?,?,?,0,?,2)",
                {QVariant::fromValue(TDateTime(std::floor(w.DateFrom) + 1)), QStringLiteral("Edit Co"),
                 QStringLiteral("Acme"), QStringLiteral("J-1"), QStringLiteral("0500")});
        });
        // The window is made active and events are drained before editing is switched on. The
        // focus and key clicks in typeAndEnter depend on an active window.
        w.activateWindow();
        QApplication::setActiveWindow(&w);
        Drain();
        GridEditingOf(w)->SetGridEditing(true);
        return id;
    }
    // These are shorthands. list() is the session's schedule-header dataset whose rows the job
    // grid shows.
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    BandedGridView &tv() { return *schedule().tvJob; }
    Dataset &list() { return *session().adsSchedHeader; }
    void typeAndEnter(qint64 id, const QString &text)
    {
        // The column is made visible first, because a hidden column has no cell to focus.
        const int column = schedule().layoutJob.columnOf("colFabCntLine");
        schedule().layoutJob.setColumnVisible(column, true);
        // The job is located in the dataset, and its dataset row is mapped to the grid's visible
        // row before it is focused.
        ASSERT_TRUE(list().locateId(id));
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(id)));
        tv().setFocusedColumn(column);
        tv().setFocus();
        // startEditing with text opens the cell editor holding that text, and Return confirms it.
        // The assertion after it shows the row is still in dataset edit mode, not yet posted to
        // the server. The tests check that whatever comes next posts it.
        ASSERT_TRUE(tv().startEditing(text));
        QTest::keyClick(tv().activeEditor()->widget(), Qt::Key_Return);
        ASSERT_TRUE(list().isEditing());
    }
};

// The window as the program wires it, request poll included.
class MaintenanceServerTest : public MainWindowBranchesTest {
protected:
    // This is the same wiring as GridEditingServerTest plus the rights wiring, so the request poll
    // runs as it does in the program.
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallRightsWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
    }
};

} // namespace

TEST_F(MaintenanceServerTest, AMaintenanceMarkerLeavesAServerCopyAlone)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    qint64 id = 0;
    TfrmMain &w = openServerBranch0500(db, c, true, [&](TfrmMain &w) {
        id = c.insertReturningId(
            "INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, PostedInTarnwick, "
            "\"project name\", CompanyName, JobID, SplitLevel, Warehouse, FabCntLine) VALUES (?,5,0,1,?,?,?,0,?,2)",
            {QVariant::fromValue(TDateTime(std::floor(w.DateFrom) + 1)), QStringLiteral("Edit Co"),
             QStringLiteral("Acme"), QStringLiteral("J-1"), QStringLiteral("0500")});
    });
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    Drain();
    ASSERT_TRUE(IsSqlServer) << boxes().toStdString();
    // The poll is set to 100 ms, so the ten-interval wait below covers about ten polls (1000 ms).
    w.RequestTimer->setInterval(100);
    ASSERT_TRUE(w.RequestTimer->enabled());
    // A marker wherever a file copy of this program would look for one.
    for (const QString &folder : {DataFolder, folders.programFolder(), QFileInfo(sample.scheduleFilePath).path() + "/"}) {
        if (folder.isEmpty())
            continue;
        QFile f(folder + "Force.Off");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << folder.toStdString();
        f.write("Computer: SHOP-PC2, User: admin\nRequest to disconnect from job.qsd file\n");
    }

    BandedGridView &grid = *ScheduleOf(w)->tvJob;
    TMainSchedule &s = *ScheduleOf(w);
    const int column = s.layoutJob.columnOf("colFabCntLine");
    s.layoutJob.setColumnVisible(column, true);
    ASSERT_TRUE(session().adsSchedHeader->locateId(id));
    grid.setFocusedVisibleRow(grid.visibleRowOfSource(session().adsSchedHeader->rowOfId(id)));
    grid.setFocusedColumn(column);
    grid.setFocus();
    // A digit typed straight onto the grid opens the cell editor holding that digit.
    QTest::keyClick(&grid, '7');
    ASSERT_TRUE(grid.isEditing());
    // The marker is left in place through about ten polls. On a server branch the schedule must
    // not be suspended and the open editor must survive with its text.
    QTest::qWait(10 * w.RequestTimer->interval());
    EXPECT_FALSE(w.ScheduleSuspended);
    ASSERT_TRUE(grid.isEditing());
    EXPECT_TRUE(w.InternalEdit);
    EXPECT_EQ(grid.activeEditor()->text(), "7");
    QTest::keyClick(grid.activeEditor()->widget(), Qt::Key_Return);
    // The pending edit is posted through the hook. It is then read back through the separate
    // connection, which sees only what reached the server.
    w.Hooks.postPendingEdit(w);
    EXPECT_EQ(c.scalar("SELECT FabCntLine FROM JobHeader WHERE ID=?", {id}).toInt(), 7);
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxes().toStdString();
}

TEST_F(GridEditingServerTest, AConfirmedEditReachesTheServerWhateverComesNext)
{
    enum class Next { Close, CtrlR, OtherWindow };
    const struct {
        const char *name;
        Next next;
    } cases[] = {{"Ctrl+R", Next::CtrlR}, {"another window activated", Next::OtherWindow}, {"close", Next::Close}};
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    const qint64 id = openServerBranch(db, c);
    ASSERT_TRUE(IsSqlServer) << boxes().toStdString();
    // The value goes 41, 42, 43, one per case. A value posted by an earlier case therefore cannot
    // pass a later case's check.
    int value = 40;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ++value;
        typeAndEnter(id, QString::number(value));
        // This is a new top-level widget on each pass, destroyed at the end of the pass. In the
        // OtherWindow case it takes activation away from the main window.
        QWidget other;
        switch (k.next) {
        case Next::CtrlR:
            QTest::keyClick(&tv(), Qt::Key_R, Qt::ControlModifier);
            break;
        case Next::OtherWindow:
            other.show();
            QApplication::setActiveWindow(&other);
            break;
        case Next::Close:
            window->close();
            break;
        }
        Drain();
        // The value is read through the second connection, so it counts only if the edit was
        // posted to the server.
        EXPECT_EQ(c.scalar("SELECT FabCntLine FROM JobHeader WHERE ID=?", {id}).toInt(), value);
        // The main window is made active again, so the next case's key clicks reach the grid.
        if (k.next == Next::OtherWindow) {
            QApplication::setActiveWindow(window.get());
            Drain();
        }
    }
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxes().toStdString();
}

TEST_F(GridEditingServerTest, ARowChangedByAnotherConnectionGivesOneSaveError)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    const qint64 id = openServerBranch(db, c);
    typeAndEnter(id, QStringLiteral("9"));
    // The other connection changes the row after Enter but before the pending edit is posted. The
    // post that Ctrl+R causes then conflicts with the stored row.
    c.execute("UPDATE JobHeader SET FabCntLine=33 WHERE ID=?", {id});
    QTest::keyClick(&tv(), Qt::Key_R, Qt::ControlModifier);
    Drain();
    // Exactly one box is expected. A second report of the same refusal would fail here.
    ASSERT_EQ(prompter.boxes.size(), 1) << boxes().toStdString();
    EXPECT_EQ(prompter.boxes[0].caption, GridEditingTexts::SaveErrorCaption);
    EXPECT_EQ(prompter.boxes[0].text, GridEditingTexts::SaveErrorText);
    EXPECT_EQ(c.scalar("SELECT FabCntLine FROM JobHeader WHERE ID=?", {id}).toInt(), 33);
    // After the refusal the list is open again, out of edit mode, and shows the other connection's
    // 33 instead of the typed 9.
    ASSERT_TRUE(list().isOpen());
    EXPECT_FALSE(list().isEditing());
    EXPECT_EQ(VarToIntDef(list().value(list().rowOfId(id), "FabCntLine")), 33);

    // A deleted row: the list reopens without it.
    typeAndEnter(id, QStringLiteral("8"));
    // This time the row is deleted under a pending edit. The second refused post adds the second
    // box.
    c.execute("DELETE FROM JobHeader WHERE ID=?", {id});
    QTest::keyClick(&tv(), Qt::Key_R, Qt::ControlModifier);
    Drain();
    EXPECT_EQ(prompter.boxes.size(), 2) << boxes().toStdString();
    EXPECT_TRUE(list().isOpen());
    // A negative row index means the reopened list no longer holds the job.
    EXPECT_LT(list().rowOfId(id), 0);
}
