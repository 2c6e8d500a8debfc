// Two copies of one user in two processes on two branches (warehouses) of one
// server: each branch's Users row goes when the last copy of the user on that
// branch closes.
#include "datastore/ScheduleDatabase.h"
#include "platform/db/Connection.h"
#include "tests/app/UserCopyProcessSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestFolders.h"

using namespace user_copies_test;

TEST(UserCopiesServer, EachBranchsRowGoesWithItsLastCopy)
{
    TestFolders tf;   // the copies' runtime folder
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    ConnectionSettings cs;
    cs.kind = StoreKind::Postgres;
    cs.host = db.host();
    cs.port = db.port();
    cs.database = db.databaseName();
    cs.user = db.user();
    Connection c;
    c.open(cs);
    CreateServerSchedule(c);
    const QMap<QString, QString> warehouses{{"A", "W1"}, {"B", "W2"}};
    auto schedule = [&](const QString &label) {
        return QStringLiteral("pg:") + db.host() + "|" + QString::number(db.port()) + "|" + db.databaseName() + "|"
               + db.user() + "|" + warehouses.value(label);
    };
    auto rowsOf = [&](const QString &label) {
        return c.scalar("SELECT count(*) FROM Users WHERE Warehouse = ? AND UserName = ?",
                        {warehouses.value(label), "Pat Lowry"})
            .toInt();
    };
    for (const CopiesCase &k : CopiesCases())
        RunCopiesCase(k, "Pat Lowry", schedule, rowsOf);
}
