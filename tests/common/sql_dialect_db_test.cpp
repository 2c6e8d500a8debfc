/*
 * Checks the SQL fragments from SqlDialect on two stores: their exact text in the SQLite and
 * server forms, and which form the argument-less overloads pick from IsSqlServer. It also checks
 * that they select the expected rows in an in-memory SQLite table and a PostgreSQL table.
 * FillTable creates table t from kRows, and CheckStore then runs each fragment against it and
 * compares day numbers and matching ids. The PostgreSQL test takes its connection settings from
 * PgTestDatabase and passes through TARNWICK_REQUIRE_PG before connecting.
 */
#include "common/ProgramGlobals.h"
#include "common/SqlDialect.h"
#include "tests/support/PgTestDatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

// Rows of one table t (id, d date-time, b boolean flag) and the day number
// SqlDateOnly must give for each.
struct Row { int id; const char *stored; int flag; qint64 day; bool isNull; };
// Day 0 is 1899-12-30, and any time within a day maps to that day's number, so rows 1 to 3 all
// give 44259. Row 5, six hours into the day before day 0, gives -1 because the time is dropped
// before counting rather than truncating a fraction toward 0. Row 7 stores NULL with flag 0.
const Row kRows[] = {
    {1, "2021-03-04 00:00:00.000", 1, 44259, false},
    {2, "2021-03-04 10:30:00.000", 0, 44259, false},
    {3, "2021-03-04 23:59:59.999", 1, 44259, false},
    {4, "1899-12-30 00:00:00.000", 0, 0, false},
    {5, "1899-12-29 06:00:00.000", 1, -1, false},   // before day 0: still its own day
    {6, "1900-01-01 12:00:00.000", 0, 2, false},
    {7, nullptr, 0, 0, true},
};

class ScopedConnection {
public:
    // A fresh name per object keeps connections from clashing across tests. The destructor drops
    // its own handle before removeDatabase, since Qt warns when a connection is removed while
    // still referenced.
    explicit ScopedConnection(const QString &driver)
        : m_name(QStringLiteral("sqldialect_%1").arg(QUuid::createUuid().toString(QUuid::Id128)))
    {
        m_db = QSqlDatabase::addDatabase(driver, m_name);
    }
    ~ScopedConnection()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase &db() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};

void Exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
}

void FillTable(QSqlDatabase &db, const QString &dateType)
{
    // The date column's type is passed in: text for SQLite, timestamp(3) for PostgreSQL.
    Exec(db, QStringLiteral("CREATE TABLE t (id integer PRIMARY KEY, d %1, b integer)").arg(dateType));
    for (const Row &r : kRows) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO t (id, d, b) VALUES (?, ?, ?)"));
        q.addBindValue(r.id);
        // Dates are always bound as text.
        q.addBindValue(r.isNull ? QVariant(QMetaType::fromType<QString>())
                                : QVariant(QString::fromLatin1(r.stored)));
        q.addBindValue(r.flag);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
}

QList<int> Ids(QSqlDatabase &db, const QString &where)
{
    QList<int> ids;
    QSqlQuery q(db);
    // The condition is pasted in as raw SQL, which is how the fragments are exercised inside a
    // WHERE clause.
    const QString sql = QStringLiteral("SELECT id FROM t WHERE %1 ORDER BY id").arg(where);
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    while (q.next())
        ids << q.value(0).toInt();
    return ids;
}

void CheckStore(QSqlDatabase &db, bool server)
{
    for (const Row &r : kRows) {
        QSqlQuery q(db);
        const QString sql = QStringLiteral("SELECT %1 FROM t WHERE id = ?").arg(SqlDateOnly("d", server));
        ASSERT_TRUE(q.prepare(sql)) << q.lastError().text().toStdString();
        q.addBindValue(r.id);
        ASSERT_TRUE(q.exec()) << sql.toStdString() << ": " << q.lastError().text().toStdString();
        ASSERT_TRUE(q.next());
        if (r.isNull) {
            EXPECT_TRUE(q.value(0).isNull()) << r.id;
        } else {
            EXPECT_EQ(q.value(0).toLongLong(), r.day) << r.stored;
            // Comparing as double as well makes sure the store returns a whole day rather than a
            // fraction that the integer conversion would hide.
            EXPECT_EQ(q.value(0).toDouble(), double(r.day)) << r.stored << ": a whole number";
        }
    }
    // Whole day numbers compare as date ranges.
    EXPECT_EQ(Ids(db, SqlDateOnly("d", server) + QStringLiteral(" = 44259")), (QList<int>{1, 2, 3}));
    EXPECT_EQ(Ids(db, SqlDateOnly("d", server) + QStringLiteral(" < 1")), (QList<int>{4, 5}));
    EXPECT_EQ(Ids(db, SqlIsNullTest("d", server)), (QList<int>{7}));
    EXPECT_EQ(Ids(db, QStringLiteral("NOT ") + SqlIsNullTest("d", server)),
              (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Ids(db, SqlIsTrue("b", server)), (QList<int>{1, 3, 5}));
    // The spaces around " b " are trimmed away, as the exact texts show. The false test compares
    // with 0, so row 7's flag of 0 matches even though its date is NULL.
    EXPECT_EQ(Ids(db, SqlBoolEquals(" b ", true, server)), (QList<int>{1, 3, 5}));
    EXPECT_EQ(Ids(db, SqlBoolEquals("b", false, server)), (QList<int>{2, 4, 6, 7}));
}

} // namespace

TEST(SqlDialect, TextsOfBothStores)
{
    // SQLite takes the date part and converts its Julian day to the day-0 count, while the server
    // form subtracts date from date, which yields whole days.
    EXPECT_EQ(SqlDateOnly("PlannedDlvDate", false),
              QString("CAST(julianday(date(PlannedDlvDate)) - 2415018.5 AS INTEGER)"));
    EXPECT_EQ(SqlDateOnly("PlannedDlvDate", true),
              QString("(CAST(PlannedDlvDate AS date) - DATE '1899-12-30')"));
    for (bool server : {false, true}) {
        EXPECT_EQ(SqlIsNullTest("ToBeShipped", server), QString("(ToBeShipped IS NULL)"));
        EXPECT_EQ(SqlIsTrue("Done", server), QString("Done=1"));
        EXPECT_EQ(SqlBoolEquals(" Done ", true, server), QString("Done=1"));
        EXPECT_EQ(SqlBoolEquals("Done", false, server), QString("Done=0"));
    }

    // Without the flag argument the open store decides.
    const bool saved = IsSqlServer;
    IsSqlServer = true;
    EXPECT_EQ(SqlDateOnly("d"), SqlDateOnly("d", true));
    EXPECT_EQ(SqlIsNullTest("d"), SqlIsNullTest("d", true));
    EXPECT_EQ(SqlIsTrue("d"), SqlIsTrue("d", true));
    EXPECT_EQ(SqlBoolEquals("d", true), SqlBoolEquals("d", true, true));
    IsSqlServer = false;
    EXPECT_EQ(SqlDateOnly("d"), SqlDateOnly("d", false));
    EXPECT_EQ(SqlBoolEquals(" d ", false), QString("d=0"));
    IsSqlServer = saved;
}

TEST(SqlDialect, SqliteStore)
{
    ScopedConnection c(QStringLiteral("QSQLITE"));
    c.db().setDatabaseName(QStringLiteral(":memory:"));
    ASSERT_TRUE(c.db().open()) << c.db().lastError().text().toStdString();
    FillTable(c.db(), QStringLiteral("text"));
    CheckStore(c.db(), false);
}

TEST(SqlDialect, PostgresStore)
{
    PgTestDatabase pg;
    TARNWICK_REQUIRE_PG(pg);
    ScopedConnection c(QStringLiteral("QPSQL"));
    c.db().setHostName(pg.host());
    c.db().setPort(pg.port());
    c.db().setUserName(pg.user());
    c.db().setDatabaseName(pg.databaseName());
    ASSERT_TRUE(c.db().open()) << c.db().lastError().text().toStdString();
    FillTable(c.db(), QStringLiteral("timestamp(3)"));
    CheckStore(c.db(), true);
}
