// The users window and the request poll together on the server: after a
// system administrator looked at every warehouse's users and forced off a
// namesake in another warehouse, this copy's poll still reads only its own
// warehouse's rows and stays.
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
#include "tests/support/PgTestDatabase.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestConnections.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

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
    UserSettings settings;
    settings.user.CurrentUserName = "pat";
    QWidget window;
    AdminRequests req(settings, &window);
    req.adsSchedHeader = &header;
    req.adsSchedSystem = &sys;
    req.adsUsers = &users;
    QList<unsigned> posted;
    req.hooks.postMessage = [&](unsigned m) { posted << m; };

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
