// The View menu's filters over the same small job list on a server branch:
// the same combinations list the same jobs as on a file schedule, the typed
// company prefix bound and escaped on the server too.
#include "tests/app/MainWindowViewOptionsSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

using namespace view_options_test;

namespace {

class ViewOptionsServerTest : public ViewOptionsFixture {};

} // namespace

TEST_F(ViewOptionsServerTest, FilterCombinationsListTheRightJobsOnTheServer)
{
    // A server with a UTF-8 locale, as a shop's server is.
    PgTestDatabase db(QStringLiteral("C.utf8"));
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    prepareServerSchedule(db, c);
    addServerBranch(db, "0500", "Server", 2);
    addServerBranch(db, "0600", "Other", 3);
    TfrmMain &w = startWindow(1400, 700, [this](TfrmMain &m) { countLoads(m); });
    WriteFixtureJobs(c, w.DateFrom, "0500");
    // Another warehouse's job of the same company is never listed.
    WriteFixtureJobs(c, w.DateFrom, "0600");
    click("0500");
    ASSERT_TRUE(IsSqlServer) << boxes().toStdString();
    ASSERT_TRUE(list().isOpen());
    runFilterCases();

    // The PLC box is enabled on the server.
    options().mnuViewShowClick();
    EXPECT_TRUE(options().box("chkViewShowPLC")->isEnabled());
}
