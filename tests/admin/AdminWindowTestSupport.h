#pragma once
// A schedule database of either store for the administration windows' tests:
// a SQLite schedule file in a test folder, or a fresh database on the
// throwaway PostgreSQL server.
#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/db/Connection.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <memory>

enum class TestStore { Sqlite, Postgres };

inline std::string StoreName(const ::testing::TestParamInfo<TestStore> &info)
{
    return info.param == TestStore::Sqlite ? "Sqlite" : "Postgres";
}

// The program-wide values the windows read, restored afterwards.
struct SavedStoreGlobals {
    bool isSql = IsSqlServer, suppress = SuppressErrorReports;
    QString warehouse = CurrentWarehouse;
    ~SavedStoreGlobals()
    {
        IsSqlServer = isSql;
        SuppressErrorReports = suppress;
        CurrentWarehouse = warehouse;
    }
};

struct TestSchedule {
    TestFolders folders;
    std::unique_ptr<PgTestDatabase> pg;
    Connection conn;
    bool server = false;

    // For a server store, call TARNWICK_REQUIRE_PG(*schedule.pg) after this.
    void create(TestStore store)
    {
        server = store == TestStore::Postgres;
        IsSqlServer = server;
        if (server) {
            pg = std::make_unique<PgTestDatabase>();
            return;
        }
        const QString path = folders.dataFolder() + "job.qsd";
        QDir().mkpath(folders.dataFolder());
        CreateScheduleFile(path);
        conn.open(SqliteConnectionSettings(path));
    }
    // The server database's tables, once the server is known to be there.
    void createServerTables()
    {
        conn.open(PgConnectionSettings(*pg));
        CreateServerSchedule(conn);
    }
    // Another copy of the program's connection to the same database.
    std::unique_ptr<Connection> other() const
    {
        auto c = std::make_unique<Connection>();
        c->open(server ? PgConnectionSettings(*pg) : SqliteConnectionSettings(folders.dataFolder() + "job.qsd"));
        return c;
    }
};

// Opens the store in a test's SetUp: skips (or fails) without a server.
#define OPEN_TEST_SCHEDULE(schedule, store)                                                 \
    do {                                                                                   \
        (schedule).create(store);                                                          \
        if ((store) == TestStore::Postgres) {                                              \
            TARNWICK_REQUIRE_PG(*(schedule).pg);                                           \
            (schedule).createServerTables();                                               \
        }                                                                                  \
    } while (0)
