// A server branch on PostgreSQL: the opening, the schema upgrade, the
// warehouse settings, the crew defaults, and the fills that two copies may run
// at the same moment.
#include "common/ScheduleHelpers.h"
#include "datastore/SchemaUpgrade.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// Runs the work in n threads, each with its own connection, all starting together.
void RunTogether(const PgTestDatabase &db, int n, const std::function<void(Connection &)> &work)
{
    // Each thread opens its own connection, counts itself ready, and spins until all n are ready,
    // so the work in every thread starts at nearly the same moment; a DbError is counted and
    // reported instead of ending the thread.
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    QList<QThread *> threads;
    for (int i = 0; i < n; ++i)
        threads << QThread::create([&] {
            try {
                Connection c;
                c.open(PgConnectionSettings(db));
                ++ready;
                while (ready.load() < n)
                    QThread::yieldCurrentThread();
                work(c);
            } catch (const DbError &e) {
                ++failures;
                ADD_FAILURE() << e.message().toStdString();
            }
        });
    for (QThread *t : threads)
        t->start();
    // Each thread is waited for before it is deleted, since destroying a QThread that is still
    // running is not allowed.
    for (QThread *t : threads) {
        t->wait();
        delete t;
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

TEST(WarehouseSessionDb, ServerBranchOpensAndFillsWarehouses)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    {
        Connection c;
        c.open(PgConnectionSettings(db));
        // The schedule tables are created on a separate connection that closes before the session
        // opens the database.
        CreateServerSchedule(c);
    }
    WarehouseFixture f;
    const QString file = f.makeFileBranch("0101");
    // 0500 is a server branch on the test database and is selected; 0101 is a file branch with its
    // own schedule file.
    f.makeList({{"0500", "Server", "", true, true, db.serverAddress(), db.databaseName(), db.user()},
                {"0101", "File", file, false}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened)
        << f.prompter.lastText().toStdString();
    EXPECT_TRUE(IsSqlServer);
    EXPECT_TRUE(s->scheduleConnected());
    // The warehouse code is bound as a value and not written into the SQL text.
    EXPECT_EQ(s->WarehouseSqlWhere().sql, " WHERE Warehouse=?");
    EXPECT_EQ(s->WarehouseSqlWhere().values, QVariantList{"0500"});
    EXPECT_EQ(s->WarehouseSqlFilter().sql, " AND Warehouse=?");
    Connection &c = *s->aconTarnwick();
    // Every branch, file branches too, has its Warehouses row.
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Warehouses").toInt(), 2);

    // Settings of the warehouse row.
    c.execute("UPDATE Warehouses SET OutletsGroupsShow = 1, GroupByDate = 'fab', Quillo = 1, ChangeCnt = 7 "
              "WHERE Warehouse = '0500'");
    bool outletColumns = false;
    // The hook records what ApplyWarehouseSettings passes for the outlet size columns, so the test
    // can check it without a window.
    s->hooks.outletSizeColumns = [&](bool on) { outletColumns = on; };
    s->ApplyWarehouseSettings("0500");
    EXPECT_TRUE(s->ShowOutletSizes);
    EXPECT_TRUE(outletColumns);
    EXPECT_FALSE(s->SortByFabDate);   // "fab" is not "Fab"
    EXPECT_TRUE(s->QuilloEnabled);
    EXPECT_EQ(s->WarehouseChangeCnt(), 7);

    // Crew rows are made for the warehouses without any.
    s->adsSchedHeader->setConnection(&c);
    s->adsSchedHeader->setSql("SELECT ID FROM JobHeader");
    s->adsSchedHeader->open();
    s->OpenMenPerAreaTable();
    EXPECT_FALSE(s->MenPerAreaUnavailable) << f.prompter.lastText().toStdString();
    // Six default areas for each of the two warehouses give 12 rows, while the crew dataset shows
    // only the six of 0500.
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Men").toInt(), 12);
    EXPECT_EQ(s->adsMenPerArea->recordCount(), 6);
    c.execute("UPDATE Men SET Men = 4 WHERE Warehouse = '0500' AND Area = 'Hangers'");
    c.execute("UPDATE Men SET Men = 9 WHERE Warehouse = '0101' AND Area = 'Hangers'");
    s->adsMenPerArea->requery();
    // 0101's Hangers row is set to 9 but the answer is 4, so the lookup reads only the open
    // warehouse's row.
    EXPECT_EQ(s->GetMenForArea("Hangers"), 4);
    // The warehouse's own rows only, the word in any case; an empty crew is 0.
    c.execute("UPDATE Men SET Men = 5 WHERE Warehouse = '0500' AND Area = 'Branchline'");
    c.execute("UPDATE Men SET Men = 7 WHERE Warehouse = '0101' AND Area = 'Branchline'");
    c.execute("UPDATE Men SET Men = NULL WHERE Warehouse = '0500' AND Area = 'Welds'");
    s->adsMenPerArea->requery();
    const struct {
        const char *area;
        int men;
    } crews[] = {{"Branchline", 5}, {"BranchLine", 5}, {"HANGERS", 4}, {"Welds", 0}, {"No such area", 1}};
    for (const auto &k : crews)
        EXPECT_EQ(s->GetMenForArea(k.area), k.men) << k.area;

    // The same branch again: no reconnect.
    Connection *first = s->aconTarnwick();
    // Opening the same branch again reuses the cached connection instead of reconnecting.
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_EQ(s->aconTarnwick(), first);
    EXPECT_EQ(s->ConnectionCache().size(), 1u);

    // Rename with a failing statement moves nothing.
    c.execute("INSERT INTO Drivers (Initials, Warehouse) VALUES ('AB', '0500')");
    // With Scrap gone, one statement of the rename fails; the counts that follow show the rows
    // already moved were rolled back.
    c.execute("DROP TABLE Scrap");
    EXPECT_THROW(s->RenameWarehouseRows("0500", "0600"), DbError);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Drivers WHERE Warehouse = '0500'").toInt(), 1);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Men WHERE Warehouse = '0500'").toInt(), 6);
}

TEST(WarehouseSessionDb, PasswordLeftInTheListIsUsedThenCleared)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    {
        Connection c;
        c.open(PgConnectionSettings(db));
        CreateServerSchedule(c);
    }
    WarehouseFixture f;
    // The last field carries a password left in the branch list; after the opening the list's
    // SQLPassword is NULL.
    f.makeList({{"0500", "Server", "", true, true, db.serverAddress(), db.databaseName(), db.user(), "left-over"}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_TRUE(s->aconLocations.scalar("SELECT SQLPassword FROM Branches").isNull());
}

TEST(WarehouseSessionDb, TwoCopiesFillWarehousesOnce)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    {
        Connection c;
        c.open(PgConnectionSettings(db));
        CreateServerSchedule(c);
    }
    const QList<QPair<QString, QString>> branches{{"0101", "North"}, {"0202", "South"}, {"0303", "East"}};
    // The race is repeated three times, and each round first empties both tables so every fill
    // starts from nothing.
    for (int round = 0; round < 3; ++round) {
        {
            Connection c;
            c.open(PgConnectionSettings(db));
            c.execute("DELETE FROM Warehouses");
            c.execute("DELETE FROM Men");
        }
        // Both copies fill the same three codes and add 0101's crew rows at once; the counts of 3
        // warehouses and 6 crew rows show that neither copy doubled the other's rows.
        RunTogether(db, 2, [&](Connection &c) {
            FillWarehousesTable(c, branches, false);
            AddDefaultCrewRowsOnce(c, "0101");
        });
        Connection c;
        c.open(PgConnectionSettings(db));
        EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Warehouses").toInt(), 3);
        EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Men").toInt(), 6);
    }
    // After a replaced list: missing codes added, codes no longer listed dropped.
    Connection c;
    c.open(PgConnectionSettings(db));
    // With a replaced list, 0404 is added and 0202 and 0303 are dropped; the returned 1 matches
    // the one code added.
    EXPECT_EQ(FillWarehousesTable(c, {{"0101", "North"}, {"0404", "West"}}, true), 1);
    EXPECT_EQ(c.rows("SELECT Warehouse FROM Warehouses ORDER BY Warehouse"),
              (QList<QVariantList>{{"0101"}, {"0404"}}));
    EXPECT_EQ(FillWarehousesTable(c, {{"0909", "Other"}}, false), 0);   // not empty: unchanged
}

// A server warehouse's combine flags: its own `Warehouses` row, the first row
// (by ID) when it has none, nothing from an empty table; the opening reads
// them before it posts the load.
TEST(WarehouseSessionDb, CombineFlagsComeFromTheWarehousesRow)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    c.open(PgConnectionSettings(db));
    CreateServerSchedule(c);
    // An empty Warehouses table gives no flags at all.
    EXPECT_FALSE(ReadCombineFlags(c, "0500").has_value());
    c.execute("INSERT INTO Warehouses (Warehouse, Name, CombineLineNipple, CombineWeldNonWeld) VALUES "
              "('0700', 'First', 0, 1), ('0500', 'Server', 1, 0), ('0600', 'Other', 0, 0)");
    struct Row {
        const char *warehouse;
        bool lines, welds;
    };
    // 0999 has no row of its own, so it takes the first row by ID, 0700, whose flags 0 and 1 read
    // as lines false and welds true.
    for (const Row &r : {Row{"0500", true, false}, Row{"0600", false, false}, Row{"0999", false, true},
                         Row{"0700", false, true}}) {
        SCOPED_TRACE(r.warehouse);
        const std::optional<CombineFlags> flags = ReadCombineFlags(c, r.warehouse);
        ASSERT_TRUE(flags.has_value());
        EXPECT_EQ(flags->linesNipples, r.lines);
        EXPECT_EQ(flags->weldMains, r.welds);
    }

    WarehouseFixture f;
    f.makeList({{"0500", "Server", "", true, true, db.serverAddress(), db.databaseName(), db.user()}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    // The globals are preset opposite to 0500's row, so the checks show the opening overwrote
    // them; they are reset afterwards because they outlive the test.
    LinesNipplesCombined = false;
    WeldMainsCombined = true;
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened) << f.prompter.lastText().toStdString();
    ASSERT_TRUE(f.target.received(WM_LOADSCHEDULE));
    EXPECT_TRUE(LinesNipplesCombined);
    EXPECT_FALSE(WeldMainsCombined);
    LinesNipplesCombined = false;
    WeldMainsCombined = false;
}
