// The schema catalogue, its SQLite DDL and the upgrade steps on SQLite files.
#include "tests/datastore/SchemaTestSupport.h"
#include "tests/support/TestFolders.h"

#include <QSet>

using namespace schema_test;

namespace {

// Fixture for the SQLite tests: each call to fresh() names a new file in the test's data folder,
// so the shared checks can open as many separate stores as they need.
class SqliteSchema : public ::testing::Test {
protected:
    TestFolders folders;
    int counter = 0;
    FreshDatabase fresh = [this] {
        ConnectionSettings s;
        s.kind = StoreKind::Sqlite;
        // counter numbers the files db0.qsd, db1.qsd and so on, so no two calls return the same
        // path.
        s.filePath = folders.dataFolder() + QString("db%1.qsd").arg(counter++);
        return s;
    };
};

} // namespace

TEST(SchemaCatalogue, JobHeaderHasEveryColumnInOrder)
{
    const SchemaTable *t = FindSchemaTable(ScheduleServerStore, "JobHeader");
    ASSERT_NE(t, nullptr);
    // The server store's JobHeader has 197 columns; spots checks the name, type and size at chosen
    // positions.
    ASSERT_EQ(t->columns.size(), 197);
    const struct { int position; const char *name; SchemaType type; int size; } spots[] = {
        {1, "ID", SchemaType::AutoKey, 0},          {2, "Project Name", SchemaType::Text, 0},
        {5, "Orrery", SchemaType::Text, 9},          {14, "ShipToZip", SchemaType::Text, 6},
        {23, "Extra7", SchemaType::Text, 120},       {37, "ShipDate", SchemaType::Text, 610},
        {42, "PriceLabor", SchemaType::Real, 0},     {44, "Priority", SchemaType::Integer, 0},
        {45, "FabLine", SchemaType::Single, 0},      {52, "FabHanger", SchemaType::Single, 0},
        {53, "FabCntLine", SchemaType::Integer, 0},  {61, "MenLine", SchemaType::Integer, 0},
        {66, "MenHanger", SchemaType::Integer, 0},   {68, "JobID", SchemaType::Text, 36},
        {75, "PlannedDlvWeek", SchemaType::DateTime, 0}, {81, "LastModifiedByLister", SchemaType::Boolean, 0},
        {87, "LineBad", SchemaType::Boolean, 0},     {102, "CntHangerBad", SchemaType::Boolean, 0},
        {104, "BadCk", SchemaType::Text, 60},        {105, "LinePieces", SchemaType::Integer, 0},
        {118, "OutletsPiecesS", SchemaType::Integer, 0}, {123, "HangerDone", SchemaType::Integer, 0},
        {124, "LineToDo", SchemaType::Integer, 0},   {131, "HangerToDo", SchemaType::Integer, 0},
        {134, "Color", SchemaType::Integer, 0},      {143, "FabCost", SchemaType::Real, 0},
        {148, "HdHours", SchemaType::Single, 0},     {159, "LooseYN", SchemaType::Text, 1},
        {165, "FabHours", SchemaType::Single, 0},    {175, "FabEfficiencyLine", SchemaType::Single, 0},
        {183, "BadFabHoursSum", SchemaType::Boolean, 0}, {185, "MaxPipeScrapPercent", SchemaType::Integer, 0},
        {186, "FabLeftLine", SchemaType::Single, 0}, {193, "FabLeftHanger", SchemaType::Single, 0},
        {194, "Driver", SchemaType::Text, 4},        {195, "PlcNumber", SchemaType::Integer, 0},
        {196, "Bundles", SchemaType::Integer, 0},    {197, "pid", SchemaType::Text, 36},
    };
    for (const auto &s : spots) {
        // The positions count from 1, so position 1 is columns.at(0).
        const SchemaColumn &c = t->columns.at(s.position - 1);
        EXPECT_EQ(c.name, QString(s.name)) << s.position;
        EXPECT_EQ(c.type, s.type) << s.name;
        EXPECT_EQ(c.size, s.size) << s.name;
    }
    // Bundles and pid arrive at level 30112, while PlcNumber is already in the base schema.
    EXPECT_EQ(t->column("Bundles")->since, 30112);
    EXPECT_EQ(t->column("pid")->since, 30112);
    EXPECT_EQ(t->column("PlcNumber")->since, kBaseSchemaVersion);
}

TEST(SchemaCatalogue, TablesOfEachStore)
{
    // Each table is named as the given store spells it, so one entry shows as JobSystem on the
    // server and as system in a file.
    auto names = [](SchemaStore s) {
        QStringList out;
        for (const SchemaTable *t : SchemaTablesOf(s))
            out << t->nameIn(s);
        return out;
    };
    EXPECT_EQ(names(ScheduleFileStore),
              QStringList({"JobHeader", "system", "Users", "Drivers", "LaborTally", "MonthShips", "Recurring", "Scrap"}));
    EXPECT_EQ(names(ScheduleServerStore),
              QStringList({"JobHeader", "JobSystem", "Users", "Drivers", "LaborTally", "MonthShips", "Recurring",
                           "Scrap", "Warehouses", "PLC", "Men", "Project", "QuilloLabels"}));
    EXPECT_EQ(names(BranchListStore), QStringList({"Branches", "system"}));
    EXPECT_EQ(names(BranchTemplateStore), QStringList({"Branches", "system"}));
    EXPECT_EQ(names(CrewFileStore), QStringList({"Men", "System"}));
    // With a level, SchemaTablesOf lists only the tables that exist at that level. At 30113 that
    // is all 13 server tables; at the base version it is 10.
    EXPECT_EQ(names(ScheduleServerStore).size(), SchemaTablesOf(ScheduleServerStore, 30113).size());
    EXPECT_EQ(SchemaTablesOf(ScheduleServerStore, kBaseSchemaVersion).size(), 10);  // no Men, Project, QuilloLabels
}

TEST(SchemaCatalogue, TablesAreWellFormed)
{
    // Every catalogue table must keep these rules: no two column names equal ignoring case,
    // exactly one AutoKey column, and an ID column. Each column's since must be at or above both
    // the previous column's since and the table's own, and every Boolean column must default to 0.
    for (const SchemaTable &t : SchemaCatalogue()) {
        SCOPED_TRACE(t.name.toStdString());
        QSet<QString> seen;
        int keys = 0;
        int lastSince = 0;
        for (const SchemaColumn &c : t.columns) {
            EXPECT_FALSE(seen.contains(c.name.toLower())) << c.name.toStdString();
            seen.insert(c.name.toLower());
            // Adds 1 for each AutoKey column, so the check after the loop catches both a missing
            // key and a second one.
            keys += c.type == SchemaType::AutoKey;
            // Columns are listed in the order the versions added them, so a
            // table brought up to date matches a new one column for column.
            EXPECT_GE(c.since, lastSince) << c.name.toStdString();
            EXPECT_GE(c.since, t.since) << c.name.toStdString();
            lastSince = c.since;
            if (c.type == SchemaType::Boolean) {
                EXPECT_EQ(c.defaultValue, QVariant(0));
            }
        }
        EXPECT_EQ(keys, 1);
        EXPECT_TRUE(t.column("ID"));
    }
    // Table lookup ignores case.
    const SchemaTable *w = FindSchemaTable(ScheduleServerStore, "warehouses");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->column("GroupByDate")->defaultValue, QVariant(QString("Fab")));
    // The server's JobSystem and the file's system are the same catalogue entry.
    EXPECT_EQ(FindSchemaTable(ScheduleServerStore, "jobsystem"), FindSchemaTable(ScheduleFileStore, "system"));
    // A server-only table is not found in the file store.
    EXPECT_EQ(FindSchemaTable(ScheduleFileStore, "Warehouses"), nullptr);
}

TEST(SchemaCatalogue, StepsRunOldestFirst)
{
    // Only the levels above the one given are returned, oldest first; at or past the newest step,
    // 30114, the list is empty.
    EXPECT_EQ(SchemaUpgradeLevels(ScheduleServerStore, 0),
              QList<int>({30108, 30109, 30110, 30111, 30112, 30113, 30114}));
    EXPECT_EQ(SchemaUpgradeLevels(ScheduleServerStore, 30108), QList<int>({30109, 30110, 30111, 30112, 30113, 30114}));
    EXPECT_EQ(SchemaUpgradeLevels(ScheduleServerStore, 30111), QList<int>({30112, 30113, 30114}));
    EXPECT_EQ(SchemaUpgradeLevels(ScheduleServerStore, 30114), QList<int>());
    EXPECT_EQ(SchemaUpgradeLevels(ScheduleServerStore, 40000), QList<int>());
    // The file store has only some of the steps, so above 30108 it runs 30109, 30112 and 30114.
    EXPECT_EQ(SchemaUpgradeLevels(ScheduleFileStore, 30108), QList<int>({30109, 30112, 30114}));
}

TEST(SchemaDdl, TypeNamesOfBothDialects)
{
    const SchemaTable *w = FindSchemaTable(ScheduleServerStore, "Warehouses");
    const SchemaTable *j = FindSchemaTable(ScheduleServerStore, "JobHeader");
    const SchemaTable *l = FindSchemaTable(ScheduleServerStore, "LaborTally");
    // SQLite writes text columns COLLATE NOCASE and keeps VARCHAR sizes, while PostgreSQL uses
    // citext with no size. Booleans become BOOLEAN DEFAULT 0 in SQLite and smallint DEFAULT 0 in
    // PostgreSQL. Project Name and Desc come out quoted and in lower case.
    const struct { const SchemaColumn *c; const char *sqlite; const char *pg; } cases[] = {
        {j->column("ID"), "ID INTEGER PRIMARY KEY AUTOINCREMENT", "ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"},
        {j->column("Priority"), "Priority INTEGER", "Priority integer"},
        {j->column("Done"), "Done BOOLEAN DEFAULT 0", "Done smallint DEFAULT 0"},
        {j->column("FabLine"), "FabLine FLOAT", "FabLine real"},
        {j->column("FabCost"), "FabCost DOUBLE", "FabCost double precision"},
        {j->column("LastUpdated"), "LastUpdated DATETIME", "LastUpdated timestamp(3)"},
        {j->column("Notes"), "Notes TEXT COLLATE NOCASE", "Notes citext"},
        {j->column("Orrery"), "Orrery VARCHAR(9) COLLATE NOCASE", "Orrery citext"},
        {j->column("Project Name"), "\"project name\" TEXT COLLATE NOCASE", "\"project name\" citext"},
        {l->column("Desc"), "\"desc\" VARCHAR(50) COLLATE NOCASE", "\"desc\" citext"},
        {w->column("GroupByDate"), "GroupByDate VARCHAR(13) COLLATE NOCASE DEFAULT 'Fab'", "GroupByDate citext DEFAULT 'Fab'"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.c);
        // A definition is the column's name followed by its type and any default, as used inside
        // CREATE TABLE and ADD COLUMN.
        EXPECT_EQ(ColumnDefinitionSql(*c.c, SqlDialect::Sqlite), QString(c.sqlite));
        EXPECT_EQ(ColumnDefinitionSql(*c.c, SqlDialect::Postgres), QString(c.pg));
    }
    // AddColumnSql wraps that same definition text in one ALTER TABLE statement.
    EXPECT_EQ(AddColumnSql(*w, ScheduleServerStore, *w->column("Quillo"), SqlDialect::Postgres),
              "ALTER TABLE Warehouses ADD COLUMN Quillo smallint DEFAULT 0");
    // The PostgreSQL schema first enables citext, which every text column needs.
    EXPECT_EQ(CreateSchemaSql(ScheduleServerStore, SqlDialect::Postgres).first(),
              "CREATE EXTENSION IF NOT EXISTS citext");
    // The version table takes its store's own name in each dialect.
    EXPECT_TRUE(CreateTableSql(*FindSchemaTable(ScheduleServerStore, "JobSystem"), ScheduleServerStore,
                               SqlDialect::Postgres)
                    .startsWith("CREATE TABLE JobSystem (Version integer, "));
    EXPECT_TRUE(CreateTableSql(*FindSchemaTable(ScheduleFileStore, "system"), ScheduleFileStore, SqlDialect::Sqlite)
                    .startsWith("CREATE TABLE system (Version INTEGER, "));
    // The upgrade's intermediate tables lack the later columns.
    EXPECT_FALSE(CreateTableSql(*FindSchemaTable(ScheduleServerStore, "QuilloLabels"), ScheduleServerStore,
                                SqlDialect::Postgres, 30112)
                     .contains("attachment "));
}

TEST_F(SqliteSchema, GeneratedSchemaHoldsTheCatalogue)
{
    // Each SQLite store's generated schema is checked against the catalogue.
    for (SchemaStore s : {ScheduleFileStore, BranchListStore, BranchTemplateStore, CrewFileStore}) {
        SCOPED_TRACE(int(s));
        CheckGeneratedSchema(fresh, s);
    }
    // Text compares ignoring case.
    auto c = Open(fresh());
    // With NOCASE on the text columns, ab-1 and HARBOR find the row inserted as AB-1 and Harbor.
    CreateSchemaTables(*c, ScheduleFileStore);
    c->execute("INSERT INTO JobHeader (JobNumber, \"project name\") VALUES (?, ?)", {QString("AB-1"), QString("Harbor")});
    EXPECT_EQ(c->scalar("SELECT count(*) FROM JobHeader WHERE JobNumber = ? AND \"project name\" = ?",
                        {QString("ab-1"), QString("HARBOR")}).toInt(), 1);
}

TEST_F(SqliteSchema, FreshEqualsOldestUpgraded) { CheckFreshEqualsUpgraded(fresh); }
TEST_F(SqliteSchema, StartingLevels) { CheckStartingLevels(fresh); }
TEST_F(SqliteSchema, UpgradeTwiceChangesNothing) { CheckUpgradeTwice(fresh); }
TEST_F(SqliteSchema, EmptyDatabaseGetsWholeSchema) { CheckEmptyDatabase(fresh); }
TEST_F(SqliteSchema, StaleWeekKeysCleared) { CheckWeekKeysCleared(fresh); }
TEST_F(SqliteSchema, PidGuardedOnItsOwn) { CheckPidGuardedAlone(fresh); }
TEST_F(SqliteSchema, FailedUpgradeChangesNothing) { CheckFailedUpgradeChangesNothing(fresh); }
TEST_F(SqliteSchema, ConcurrentUpgradesBothSucceed) { CheckConcurrentUpgrades(fresh); }

TEST_F(SqliteSchema, NewerVersionIsLeftAlone)
{
    auto c = Open(fresh());
    // 30200 is above the newest known step, 30114.
    BuildAtVersion(*c, 30200);
    // A file at that level is left alone: nothing is upgraded, fromVersion reports 30200, and the
    // stored version still reads 30200.
    const SchemaUpgradeResult r = UpgradeSqlSchema(*c);
    EXPECT_FALSE(r.upgraded());
    EXPECT_EQ(r.fromVersion, 30200);
    EXPECT_EQ(ReadSchemaVersion(*c, ScheduleFileStore), 30200);
}
