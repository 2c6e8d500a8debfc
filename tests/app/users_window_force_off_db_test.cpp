// The users window and the request poll together. On the server: after a
// system administrator looked at every warehouse's users and forced off a
// namesake in another warehouse, this copy's poll still reads only its own
// warehouse's rows and stays. On both stores: a poll run while the window's
// menu is open leaves the row the menu was opened on the one removed.
#include "admin/UsersFrm.h"
#include "app/AdminRequests.h"
#include "app/UserSettings.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "tests/admin/AdminWindowTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestConnections.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The main window's request poll over the Users dataset the window shows.
struct RequestPoll {
    RequestPoll(const QString &user, Dataset &users, Dataset &header, Dataset &sys)
    {
        settings.user.CurrentUserName = user;
        req.adsSchedHeader = &header;
        req.adsSchedSystem = &sys;
        req.adsUsers = &users;
        req.hooks.postMessage = [this](unsigned m) { posted << m; };
    }
    UserSettings settings;
    QWidget window;
    AdminRequests req{settings, &window};
    QList<unsigned> posted;
};

} // namespace

TEST(UsersWindowAndPoll, ANamesakeForcedOffInAnotherWarehouseLeavesThisCopyAlone)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    const bool wasSql = IsSqlServer, wasTerminate = TerminateRequested, wasSuppress = SuppressErrorReports;
    const QString wasWarehouse = CurrentWarehouse;
    IsSqlServer = true;
    CurrentWarehouse = "W1";
    RecordingPrompter prompter;
    Connection conn;
    conn.open(PgConnectionSettings(db));
    CreateServerSchedule(conn);
    const QString insert = "INSERT INTO Users (Warehouse, UserName, ForceOff) VALUES (?, ?, 0)";
    // This copy's own row is not there yet (it is written at the next load):
    // a search by name among every warehouse's rows would find the namesake.
    conn.execute(insert, {"W2", "pat"});
    conn.execute(insert, {"W1", "kim"});

    // The main window's Users dataset, as the session opens it.
    Dataset users, header, sys;
    users.setConnection(&conn);
    users.setSql("SELECT * FROM Users WHERE Warehouse=? ORDER BY UserName", {"W1"});
    users.open();
    RequestPoll poll("pat", users, header, sys);
    AdminRequests &req = poll.req;
    QList<unsigned> &posted = poll.posted;

    {
        UsersWindowSetup setup;
        setup.users = &users;
        setup.sysAdminRights = true;
        TfrmUsers frm(nullptr, setup);
        frm.show();
        frm.btnViewAll->click();
        QApplication::processEvents();
        // W2's pat, forced off from the all-warehouses list.
        Dataset *all = frm.shownUsers();
        int w2 = -1;
        for (int r = 0; r < all->recordCount(); ++r)
            if (VarToStrDef(all->value(r, "Warehouse")) == "W2")
                w2 = r;
        ASSERT_GE(w2, 0);
        BandedGridView *tv = frm.tvUsers;
        const QRect cell = tv->cellRect(tv->visibleRowOfSource(w2), frm.column("colForceOff"));
        QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, cell.center());
        frm.setModalResult(mrOk);
        QApplication::processEvents();
        ASSERT_FALSE(frm.isVisible());
    }
    ASSERT_EQ(conn.scalar("SELECT ForceOff FROM Users WHERE Warehouse='W2' AND UserName='pat'").toInt(), 1);

    req.PollAdminRequests();
    EXPECT_FALSE(posted.contains(WM_CLOSE));
    EXPECT_FALSE(TerminateRequested);

    // This warehouse's own row forced off does close it.
    conn.execute("INSERT INTO Users (Warehouse, UserName, ForceOff) VALUES ('W1', 'pat', 1)");
    req.PollAdminRequests();
    EXPECT_TRUE(posted.contains(WM_CLOSE));

    IsSqlServer = wasSql;
    TerminateRequested = wasTerminate;
    SuppressErrorReports = wasSuppress;
    CurrentWarehouse = wasWarehouse;
}

// A stale row removed by the administrator: a right click on it, the request
// poll (which requeries the shown dataset and looks up this user's own row)
// while the menu is open, then the item. The stale row goes, the own row stays.
class UsersWindowRemoveAndPoll : public ::testing::TestWithParam<TestStore> {
protected:
    SavedStoreGlobals saved;
    TestSchedule schedule;
    RecordingPrompter prompter;

    void SetUp() override
    {
        OPEN_TEST_SCHEDULE(schedule, GetParam());
        CurrentWarehouse = "W1";
    }
    void addUser(const QString &name)
    {
        if (schedule.server)
            schedule.conn.execute("INSERT INTO Users (Warehouse, UserName, ForceOff) VALUES ('W1', ?, 0)", {name});
        else
            schedule.conn.execute("INSERT INTO Users (UserName, ForceOff) VALUES (?, 0)", {name});
    }
    QStringList storedNames()
    {
        QStringList names;
        auto other = schedule.other();
        for (const QString &n : QStringList{"ann", "kim", "pat"})
            if (other->scalar("SELECT count(*) FROM Users WHERE UserName=?", {n}).toInt() > 0)
                names << n;
        return names;
    }
};

TEST_P(UsersWindowRemoveAndPoll, TheRowTheMenuWasOpenedOnIsRemoved)
{
    const bool wasTerminate = TerminateRequested;
    addUser("ann");
    addUser("kim");   // stale: not actually using the program
    addUser("pat");   // this copy's own row
    Dataset users, header, sys;
    users.setConnection(&schedule.conn);
    if (schedule.server)
        users.setSql("SELECT * FROM Users WHERE Warehouse=? ORDER BY UserName", {"W1"});
    else
        users.setSql("SELECT * FROM Users ORDER BY UserName");
    users.open();
    RequestPoll poll("PAT", users, header, sys);   // the row is found ignoring case
    AdminRequests &req = poll.req;
    const QList<unsigned> &posted = poll.posted;

    UsersWindowSetup setup;
    setup.users = &users;
    setup.sysAdminRights = true;
    TfrmUsers frm(nullptr, setup);
    frm.show();
    QApplication::processEvents();
    BandedGridView *tv = frm.tvUsers;
    // The focus starts elsewhere (on the first row).
    ASSERT_TRUE(tv->setFocusedVisibleRow(tv->visibleRowOfSource(0)));
    int kim = -1;
    for (int r = 0; r < users.recordCount(); ++r)
        if (VarToStrDef(users.value(r, "UserName")) == "kim")
            kim = r;
    ASSERT_GE(kim, 0);
    const QRect cell = tv->cellRect(tv->visibleRowOfSource(kim), frm.column("colUserName"));
    ASSERT_FALSE(cell.isEmpty());
    QTest::mousePress(tv->viewport(), Qt::RightButton, {}, cell.center());
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, cell.center(), tv->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(tv->viewport(), &menuEvent);
    QTest::mouseRelease(tv->viewport(), Qt::RightButton, {}, cell.center());
    ASSERT_TRUE(frm.PopupMenu1->isVisible());
    EXPECT_EQ(VarToStrDef(users.value(tv->focusedSourceRow(), "UserName")), "kim");

    // The 4-second poll, with the menu still open.
    req.PollAdminRequests();
    EXPECT_FALSE(posted.contains(WM_CLOSE));
    EXPECT_EQ(VarToStrDef(users.value("UserName")), "kim") << "the poll moved the shared cursor";

    QAction *item = frm.Removeerroneoususerentrynotactuallyusingprogram;
    QTest::mouseClick(frm.PopupMenu1, Qt::LeftButton, {}, frm.PopupMenu1->actionGeometry(item).center());
    QApplication::processEvents();
    EXPECT_EQ(storedNames(), QStringList({"ann", "pat"}));
    EXPECT_TRUE(prompter.boxes.isEmpty());

    // Even with the cursor moved away meanwhile, the menu's row is the one
    // removed.
    addUser("kim");
    users.requery();
    kim = users.rowOfId(schedule.other()->scalar("SELECT max(ID) FROM Users").toLongLong());
    ASSERT_GE(kim, 0);
    const QRect again = tv->cellRect(tv->visibleRowOfSource(kim), frm.column("colUserName"));
    QTest::mousePress(tv->viewport(), Qt::RightButton, {}, again.center());
    QContextMenuEvent second(QContextMenuEvent::Mouse, again.center(), tv->viewport()->mapToGlobal(again.center()));
    QApplication::sendEvent(tv->viewport(), &second);
    ASSERT_TRUE(frm.PopupMenu1->isVisible());
    ASSERT_TRUE(users.locate("UserName", "ann"));
    QTest::mouseClick(frm.PopupMenu1, Qt::LeftButton, {}, frm.PopupMenu1->actionGeometry(item).center());
    QApplication::processEvents();
    EXPECT_EQ(storedNames(), QStringList({"ann", "pat"}));

    frm.setModalResult(mrOk);
    QApplication::processEvents();
    TerminateRequested = wasTerminate;
}

INSTANTIATE_TEST_SUITE_P(BothStores, UsersWindowRemoveAndPoll, ::testing::Values(TestStore::Sqlite, TestStore::Postgres),
                         StoreName);
