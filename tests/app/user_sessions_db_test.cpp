/*
 * Checks the Users rows of server schedules on a Postgres test database; TARNWICK_REQUIRE_PG
 * handles the case where no such database is available. Each row is keyed by warehouse and user
 * name, and registration, removal and the close path must each touch only their own warehouse.
 */
#include "app/UserSessions.h"

#include "common/DateTexts.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/PgTestDatabase.h"

#include <gtest/gtest.h>

namespace {

ConnectionSettings PgSettings(const PgTestDatabase &db)
{
    ConnectionSettings s;
    s.kind = StoreKind::Postgres;
    s.host = db.host();
    s.port = db.port();
    s.database = db.databaseName();
    s.user = db.user();
    return s;
}

// Rows come out as "warehouse/user", sorted so that list comparisons do not depend on insertion
// order.
QStringList Rows(Connection &c)
{
    QStringList out;
    for (const QVariantList &r :
         c.rows("SELECT Warehouse, UserName FROM Users ORDER BY Warehouse, UserName, ID"))
        out << r.value(0).toString() + "/" + r.value(1).toString();
    return out;
}

UserSessionScope ServerScope(Dataset &users, const QString &warehouse)
{
    UserSessionScope s;
    s.users = &users;
    s.isSqlServer = true;
    s.warehouse = warehouse;
    return s;
}

} // namespace

TEST(UserSessionsServer, OneRowPerUserAndWarehouse)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    // The clock is set to 9:00 on the day after the "old" rows.
    ScopedTestClock clock(EncodeDateSerial(2024, 5, 10) + EncodeTimeSerial(9, 0, 0));
    Connection c;
    c.open(PgSettings(db));
    CreateServerSchedule(c);
    const QString insert = "INSERT INTO Users (Warehouse, UserName, LoggedIn) VALUES (?, ?, ?)";
    c.execute(insert, {"W1", "old", "2024-05-09 23:00:00.000"});
    c.execute(insert, {"W2", "old", "2024-05-09 23:00:00.000"});
    c.execute(insert, {"W1", "kim", "2024-05-10 07:00:00.000"});

    UserDetails pat;
    pat.CurrentUserName = "pat";
    pat.CurrentUserPhone = "555-0101";
    Dataset w1Users, w2Users;
    w1Users.setConnection(&c);
    w2Users.setConnection(&c);
    // The first registration on W1 removes only W1's rows from an earlier day, which is why W2/old
    // stays.
    ASSERT_TRUE(RegisterUserSession(ServerScope(w1Users, "W1"), pat));
    // Only W1's rows of yesterday went.
    EXPECT_EQ(Rows(c), QStringList({"W1/kim", "W1/pat", "W2/old"}));
    ASSERT_TRUE(RegisterUserSession(ServerScope(w2Users, "W2"), pat));
    EXPECT_EQ(Rows(c), QStringList({"W1/kim", "W1/pat", "W2/pat"}));
    ASSERT_TRUE(RegisterUserSession(ServerScope(w1Users, "W1"), pat));
    // Registering again on W1 keeps a single row for pat.
    EXPECT_EQ(Rows(c), QStringList({"W1/kim", "W1/pat", "W2/pat"}));
    // left(19) compares only up to the seconds of the stored time.
    EXPECT_EQ(c.scalar("SELECT LoggedIn FROM Users WHERE Warehouse='W2' AND UserName='pat'").toString().left(19),
              "2024-05-10T09:00:00");

    // A warehouse code is a value, never SQL.
    Dataset odd;
    odd.setConnection(&c);
    // The quote is kept as data; the row is stored under exactly "W'1".
    ASSERT_TRUE(RegisterUserSession(ServerScope(odd, "W'1"), pat));
    EXPECT_EQ(c.scalar("SELECT count(*) FROM Users WHERE Warehouse=?", {"W'1"}).toInt(), 1);
    c.execute("DELETE FROM Users WHERE Warehouse=?", {"W'1"});

    // The close path takes the warehouse from each cache entry.
    Connection second;
    second.open(PgSettings(db));
    const QList<CachedScheduleConnection> cache{{"W1", QString(), QString(), true, &second}};
    // The close path removes only W1's row, returns 1 and closes the cached connection.
    EXPECT_EQ(RemoveUserSessionsFromCache(cache, "pat"), 1);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(Rows(c), QStringList({"W1/kim", "W2/pat"}));

    // RemoveUserSessions keeps to the scope's warehouse too.
    c.execute(insert, {"W1", "pat", "2024-05-10 08:00:00.000"});
    // Removing through W2's scope deletes only the W2 row; the W1 row inserted just before stays.
    EXPECT_EQ(RemoveUserSessions(ServerScope(w2Users, "W2"), "pat"), 1);
    EXPECT_EQ(Rows(c), QStringList({"W1/kim", "W1/pat"}));
}
