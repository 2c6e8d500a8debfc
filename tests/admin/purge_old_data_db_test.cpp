// The purge on the shared server: only the open warehouse's old jobs go, with
// the scrap of their families; another branch's jobs and scrap stay, and a
// failure rolls the whole purge back.
#include "admin/PurgeOldData.h"
#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/WarehouseSession.h"
#include "platform/db/DbError.h"
#include "tests/admin/PurgeFixture.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <gtest/gtest.h>

using namespace purge_test;

namespace {

SqlCondition WarehouseFilter(const QString &code)
{
    return SqlCondition{QStringLiteral(" AND Warehouse=?"), {code}};
}

} // namespace

TEST(PurgeOldJobsOnTheServer, RemovesOnlyTheOpenWarehousesOldJobs)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    c.open(PgConnectionSettings(db));
    CreateServerSchedule(c);
    FillPurgeFixture(c, "0500");
    FillPurgeFixture(c, "0600", "other ");
    const QStringList otherJobs = JobNames(c, "0600");
    const QStringList otherScrap = ScrapFamilies(c, "0600");
    ASSERT_EQ(ScrapFamilies(c, "0500"), ScrapFamiliesBefore());

    const int cutoff = PurgeCutoffDay(PurgeToday(), kKeptMonths);
    EXPECT_EQ(PurgeOldJobs(c, cutoff, WarehouseFilter("0500")), FixtureRemovedCount());
    EXPECT_EQ(JobNames(c, "0500"), KeptNames());
    EXPECT_EQ(ScrapFamilies(c, "0500"), ScrapFamiliesLeft());
    EXPECT_EQ(JobNames(c, "0600"), otherJobs);
    EXPECT_EQ(ScrapFamilies(c, "0600"), otherScrap);
    // The scrap rows without a JobID stay in both.
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Scrap WHERE JobID=''").toInt(), 4);

    // The other branch's own purge.
    EXPECT_EQ(PurgeOldJobs(c, cutoff, WarehouseFilter("0600")), FixtureRemovedCount());
    EXPECT_EQ(JobNames(c, "0600"), KeptNames("other "));
}

TEST(PurgeOldJobsOnTheServer, AFailureAfterTheDeletionRollsEverythingBack)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    c.open(PgConnectionSettings(db));
    CreateServerSchedule(c);
    FillPurgeFixture(c, "0500");
    const QStringList before = JobNames(c, "0500");
    c.execute("ALTER TABLE Scrap RENAME TO ScrapElsewhere");
    EXPECT_THROW(PurgeOldJobs(c, PurgeCutoffDay(PurgeToday(), kKeptMonths), WarehouseFilter("0500")), DbError);
    EXPECT_EQ(JobNames(c, "0500"), before);
    EXPECT_EQ(c.transactionDepth(), 0);
    // The connection is usable afterwards.
    c.execute("ALTER TABLE ScrapElsewhere RENAME TO Scrap");
    EXPECT_EQ(PurgeOldJobs(c, PurgeCutoffDay(PurgeToday(), kKeptMonths), WarehouseFilter("0500")),
              FixtureRemovedCount());
}
