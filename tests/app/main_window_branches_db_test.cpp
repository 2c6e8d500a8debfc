// The main window's shop buttons between a file branch and a server branch on
// PostgreSQL, and a server branch whose server is not there.
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QLabel>

using namespace branches_test;

namespace {

QString ServerText(const QString &host, int port)
{
    return port > 0 ? host + ":" + QString::number(port) : host;
}

TEST_F(MainWindowBranchesTest, ShopButtonsSwitchBetweenFileAndServerBranches)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    {
        Connection c;
        c.open(PgConnectionSettings(db));
        CreateServerSchedule(c);
        c.execute("INSERT INTO JobHeader (JobID, Warehouse) VALUES (?, ?)", {"A-1", "0500"});
        c.execute("INSERT INTO JobHeader (JobID, Warehouse) VALUES (?, ?)", {"B-1", "0600"});
    }
    writeSample();
    const QString server = ServerText(db.host(), db.port());
    // The server's password comes from ~/.pgpass or the site file; the test
    // server trusts its socket, so there is none.
    addBranch({"0500", "Server", "", false, true, server, db.databaseName(), db.user(), {}, {}, 0xE0E0FF}, 2);
    addBranch({"0600", "Stopped", "", false, true, ServerText(folders.root() + "no-server", db.port()),
               db.databaseName(), db.user()},
              3);
    TfrmMain &w = start();
    WarehouseSession &s = session();
    ASSERT_TRUE(s.scheduleConnected()) << boxes().toStdString();
    ASSERT_EQ(shopCodes(), QStringList({"0001", "0500", "0600"}));
    EXPECT_EQ(ButtonColor(shopButton("0500")), TShopButtons::SqlColor());
    EXPECT_FALSE(w.lblDatabase->isVisible());

    // To the server branch.
    click("0500");
    ASSERT_TRUE(s.scheduleConnected()) << boxes().toStdString();
    EXPECT_EQ(boxes(), "");
    EXPECT_TRUE(IsSqlServer);
    EXPECT_EQ(CurrentWarehouse, "0500");
    EXPECT_EQ(w.lblTitle->text(), "Brennvik - Server 0500");
    EXPECT_TRUE(w.lblDatabase->isVisible());
    EXPECT_EQ(w.CurrentSqlServer, server);
    EXPECT_EQ(w.CurrentSqlDatabase, db.databaseName());
    EXPECT_EQ(selectedInList(), "0500");
    // The job list and every side table hold this warehouse's rows only.
    EXPECT_EQ(s.adsSchedHeader->recordCount(), 1);
    EXPECT_EQ(s.adsSchedHeader->value("JobID").toString(), "A-1");
    EXPECT_TRUE(s.adsRecurring->isOpen());
    EXPECT_TRUE(s.adsDrivers->isOpen());
    EXPECT_TRUE(s.adsWarehouses->isOpen());
    EXPECT_EQ(s.adsWarehouses->recordCount(), 3) << "one Warehouses row per branch";
    EXPECT_TRUE(s.adsMenPerArea->isOpen());
    EXPECT_EQ(s.adsMenPerArea->recordCount(), 6);
    EXPECT_FALSE(s.MenPerAreaUnavailable);
    EXPECT_EQ(ButtonColor(shopButton("0500")), TShopButtons::CurrentSqlColor());
    EXPECT_EQ(ButtonColor(shopButton("0001")), QColor(Qt::white));

    // Back to the file branch on its cached connection.
    Connection *fileConnection = s.ConnectionCache()[0]->connection.get();
    click("0001");
    EXPECT_FALSE(IsSqlServer);
    EXPECT_EQ(s.aconTarnwick(), fileConnection);
    EXPECT_EQ(s.ConnectionCache().size(), 2u);
    EXPECT_TRUE(s.WarehouseSqlWhere().isEmpty());
    EXPECT_EQ(s.adsSchedHeader->recordCount(), sample.jobCount);
    EXPECT_FALSE(w.lblDatabase->isVisible());
    EXPECT_TRUE(s.adsRecurring->isOpen());

    // And to the server again: the cached server connection serves.
    Connection *serverConnection = s.ConnectionCache()[1]->connection.get();
    click("0500");
    EXPECT_EQ(s.aconTarnwick(), serverConnection);
    EXPECT_EQ(s.adsSchedHeader->recordCount(), 1);
    EXPECT_EQ(boxes(), "");

    // A server that is not there: its two boxes, nothing open, the retry armed.
    int selections = 0;
    s.hooks.showBranchesWindow = [&] { ++selections; };
    prompter.answers = {IDOK, IDNO};
    click("0600");
    ASSERT_EQ(prompter.boxes.size(), 2) << boxes().toStdString();
    EXPECT_TRUE(prompter.boxes[0].text.startsWith("Exception message = ")) << boxes().toStdString();
    EXPECT_TRUE(prompter.boxes[0].text.endsWith("\r\nwhen attempting to connect to SQL database for warehouse: 0600"));
    EXPECT_EQ(prompter.boxes[1].caption, "Error recovery");
    EXPECT_EQ(prompter.boxes[1].text, "Return to Database settings?");
    EXPECT_EQ(w.emptyViewText(), "No database connected.");
    EXPECT_EQ(w.lblTitle->text(), "");
    expectNothingOpen();
    EXPECT_TRUE(w.TimerTryToConnect->enabled());
    EXPECT_EQ(selections, 0) << "No was answered";
}

} // namespace
