#include "datastore/ScheduleDatabase.h"
#include "datastore/ScheduleQuery.h"
#include "tests/datastore/ScheduleQueryTestSupport.h"
#include "tests/support/PgTestDatabase.h"

#include <gtest/gtest.h>

TEST(ScheduleQueryServer, ListedJobs)
{
    // A server with a UTF-8 locale, as a shop's server is: it folds accented
    // letters as the program does.
    PgTestDatabase db(QStringLiteral("C.utf8"));
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    ConnectionSettings s;
    s.kind = StoreKind::Postgres;
    s.host = db.host();
    s.port = db.port();
    s.user = db.user();
    s.database = db.databaseName();
    c.open(s);
    CreateServerSchedule(c);
    SeedJobHeader(c);
    for (const QueryCase &qc : QueryCases()) {
        const ScheduleQuery q = BuildScheduleQuery(CaseInput(qc, true));
        EXPECT_EQ(ListedIds(c, q), qc.ids) << qc.name << "\n" << q.sql.toStdString();
    }
}
