// The schema on the PostgreSQL store: generated tables, upgrade steps, the
// advisory lock.
#include "tests/datastore/SchemaTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <list>

using namespace schema_test;

namespace {

// Fixture for the PostgreSQL tests: each call to fresh() makes a new test database and returns the
// settings that open it.
class PgSchema : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no server configured the test is skipped, or fails instead when the run requires a
        // server; FAIL() returns before the skip is reached.
        if (!PgTestDatabase::serverConfigured()) {
            if (PgTestDatabase::serverRequired())
                FAIL() << "PostgreSQL test server required but not configured";
            GTEST_SKIP() << "*** NO POSTGRESQL SERVER: PostgreSQL test SKIPPED ***";
        }
    }
    // std::list keeps each database at a fixed address as more are added, so the reference taken
    // from back() stays valid, and every database is kept until the fixture ends.
    std::list<PgTestDatabase> databases;
    FreshDatabase fresh = [this] {
        databases.emplace_back();
        const PgTestDatabase &db = databases.back();
        EXPECT_TRUE(db.ok()) << db.error().toStdString();
        return PgConnectionSettings(db);
    };
};

} // namespace

TEST_F(PgSchema, GeneratedSchemaHoldsTheCatalogue)
{
    CheckGeneratedSchema(fresh, ScheduleServerStore);
    auto c = Open(fresh());
    CreateServerSchedule(*c);
    c->execute("INSERT INTO JobHeader (JobNumber, \"project name\") VALUES (?, ?)", {QString("AB-1"), QString("Harbor")});
    // citext columns compare ignoring case, so ab-1 and HARBOR both find the row inserted as AB-1
    // and Harbor.
    EXPECT_EQ(c->scalar("SELECT count(*) FROM JobHeader WHERE JobNumber = ? AND \"project name\" = ?",
                        {QString("ab-1"), QString("HARBOR")}).toInt(), 1);
    // A Warehouses row inserted without GroupByDate takes the column default, 'Fab'.
    EXPECT_EQ(c->scalar("SELECT GroupByDate FROM Warehouses WHERE ID = ?",
                        {c->insertReturningId("INSERT INTO Warehouses (Warehouse) VALUES (?)", {QString("0001")})})
                  .toString(),
              "Fab");
}

TEST_F(PgSchema, FreshEqualsOldestUpgraded) { CheckFreshEqualsUpgraded(fresh); }
TEST_F(PgSchema, StartingLevels) { CheckStartingLevels(fresh); }
TEST_F(PgSchema, UpgradeTwiceChangesNothing) { CheckUpgradeTwice(fresh); }
TEST_F(PgSchema, EmptyDatabaseGetsWholeSchema) { CheckEmptyDatabase(fresh); }
TEST_F(PgSchema, StaleWeekKeysCleared) { CheckWeekKeysCleared(fresh); }
TEST_F(PgSchema, PidGuardedOnItsOwn) { CheckPidGuardedAlone(fresh); }
TEST_F(PgSchema, FailedUpgradeChangesNothing) { CheckFailedUpgradeChangesNothing(fresh); }
TEST_F(PgSchema, ConcurrentUpgradesBothSucceed) { CheckConcurrentUpgrades(fresh); }

TEST_F(PgSchema, OnlyTheStepsAboveTheVersionRun)
{
    // A database at 30111 that lacks a 30110 column does not get it: only the
    // steps above its version run.
    auto c = Open(fresh());
    BuildAtVersion(*c, 30111);
    c->execute("ALTER TABLE Warehouses DROP COLUMN GroupByDate");
    UpgradeSqlSchema(*c);
    EXPECT_FALSE(c->columnExists("Warehouses", "GroupByDate"));
    EXPECT_TRUE(c->columnExists("Warehouses", "Quillo"));
}

TEST_F(PgSchema, OldCrewTableDropped)
{
    auto c = Open(fresh());
    BuildAtVersion(*c, kBaseSchemaVersion);
    // A leftover MenPerArea table at the base version must be dropped by the upgrade, named in its
    // list of changes, and replaced by Men.
    c->execute("CREATE TABLE MenPerArea (ID integer, Area citext, Men integer)");
    const SchemaUpgradeResult r = UpgradeSqlSchema(*c);
    EXPECT_FALSE(c->tableExists("MenPerArea"));
    EXPECT_TRUE(r.changes.contains("drop table MenPerArea"));
    EXPECT_TRUE(c->tableExists("Men"));
}

TEST_F(PgSchema, ServerScheduleIsMadeOnce)
{
    auto c = Open(fresh());
    CreateServerSchedule(*c);
    EXPECT_EQ(c->scalar("SELECT Version FROM JobSystem").toInt(), kCurrentSchemaVersion);
    const QStringList before = SchemaDump(*c);
    // A second creation on a database that already holds a schedule must throw DbError. The schema
    // dump, the single JobSystem row and the version level must all stay unchanged.
    try {
        CreateServerSchedule(*c);
        ADD_FAILURE() << "made twice";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains("holds a schedule table")) << e.message().toStdString();
    }
    EXPECT_EQ(SchemaDump(*c), before);
    EXPECT_EQ(c->scalar("SELECT count(*) FROM JobSystem").toInt(), 1);
    // The version is already current, so the upgrade has nothing to do.
    EXPECT_FALSE(UpgradeSqlSchema(*c).upgraded());
}
