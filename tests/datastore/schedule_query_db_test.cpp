#include "datastore/ScheduleDatabase.h"
#include "datastore/ScheduleQuery.h"
#include "tests/datastore/ScheduleQueryTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <gtest/gtest.h>

TEST(ScheduleQueryServer, ListedJobs)
{
    // A server with a UTF-8 locale, as a shop's server is: it folds accented
    // letters as the program does.
    PgTestDatabase db(QStringLiteral("C.utf8"));
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    c.open(PgConnectionSettings(db));
    CreateServerSchedule(c);
    SeedJobHeader(c);
    for (const QueryCase &qc : QueryCases()) {
        const ScheduleQuery q = BuildScheduleQuery(CaseInput(qc, true));
        EXPECT_EQ(ListedIds(c, q), qc.ids) << qc.name << "\n" << q.sql.toStdString();
    }
}

// The test server's own databases, as the set-up script makes a shop's: a
// UTF-8 character type, so that the company filter folds "ÉCOLE" to "école".
TEST(ScheduleQueryServer, NonAsciiCompanyFilterOnTheServersDefaultDatabase)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    c.open(PgConnectionSettings(db));
    const QString ctype =
        c.scalar(QStringLiteral("SELECT datctype FROM pg_database WHERE datname = current_database()")).toString();
    EXPECT_TRUE(ctype.contains(QStringLiteral("utf"), Qt::CaseInsensitive)) << ctype.toStdString();
    CreateServerSchedule(c);
    SeedJobHeader(c);
    for (const QueryCase &qc : QueryCases()) {
        if (!QString::fromLatin1(qc.name).startsWith(QLatin1String("company")))
            continue;
        const ScheduleQuery q = BuildScheduleQuery(CaseInput(qc, true));
        EXPECT_EQ(ListedIds(c, q), qc.ids) << qc.name << "\n" << q.sql.toStdString();
    }
}
