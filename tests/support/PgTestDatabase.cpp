/*
 * Creates and drops uniquely named PostgreSQL databases for tests, finding the server through the
 * TARNWICK_TEST_PG environment variables. Each admin statement goes through runAdmin, which opens
 * a fresh, uniquely named connection to the postgres maintenance database and removes it
 * afterwards. The constructor creates the database and then installs citext in it. The destructor
 * drops it only when creation succeeded.
 */
#include "tests/support/PgTestDatabase.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {
// A random suffix keeps simultaneous admin connections from colliding in Qt's connection registry.
QString adminConnectionName()
{
    return QStringLiteral("pgtest_admin_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
}

// Returns false, and fills error when one is given, if either the connection or the statement
// fails.
bool runAdmin(const QString &sql, QString *error)
{
    const QString name = adminConnectionName();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(qEnvironmentVariable("TARNWICK_TEST_PGHOST"));
        db.setPort(qEnvironmentVariableIntValue("TARNWICK_TEST_PGPORT"));
        db.setUserName(qEnvironmentVariable("TARNWICK_TEST_PGUSER"));
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok && error)
                *error = q.lastError().text();
        }
        db.close();
    }
    // The inner block ends db first, because removing a connection while a handle to it still
    // lives leaves it in use.
    QSqlDatabase::removeDatabase(name);
    return ok;
}
} // namespace

bool PgTestDatabase::serverConfigured()
{
    return !qEnvironmentVariableIsEmpty("TARNWICK_TEST_PGHOST");
}

bool PgTestDatabase::serverRequired()
{
    return qEnvironmentVariable("TARNWICK_REQUIRE_POSTGRES") == QLatin1String("1");
}

QString PgTestDatabase::host() const { return qEnvironmentVariable("TARNWICK_TEST_PGHOST"); }
int PgTestDatabase::port() const { return qEnvironmentVariableIntValue("TARNWICK_TEST_PGPORT"); }
QString PgTestDatabase::user() const { return qEnvironmentVariable("TARNWICK_TEST_PGUSER"); }

PgTestDatabase::PgTestDatabase(const QString &ctype)
{
    if (!serverConfigured()) {
        m_error = QStringLiteral("no PostgreSQL test server configured");
        return;
    }
    static QAtomicInt counter;
    // Process id, counter and UUID prefix, e.g. "tw_4211_0_3f9a1c2e", keep names distinct across
    // processes sharing the server and across objects in one process.
    m_name = QStringLiteral("tw_%1_%2_%3")
                 .arg(QCoreApplication::applicationPid())
                 .arg(counter.fetchAndAddRelaxed(1))
                 .arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    // PostgreSQL accepts a different LC_CTYPE only when copying template0.
    m_ok = runAdmin(ctype.isEmpty() ? QStringLiteral("CREATE DATABASE %1").arg(m_name)
                                    : QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 LC_CTYPE '%2'")
                                          .arg(m_name, ctype),
                    &m_error);
    if (m_ok) {
        // citext lives per database; the schema uses it for case-blind text.
        const QString name = adminConnectionName();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(host());
            db.setPort(port());
            db.setUserName(user());
            db.setDatabaseName(m_name);
            // m_ok rests on CREATE DATABASE alone; this step's outcome is not checked.
            if (db.open())
                QSqlQuery(db).exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS citext"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

PgTestDatabase::~PgTestDatabase()
{
    // WITH (FORCE) ends sessions still connected so the drop can proceed; failure is not reported.
    if (m_ok)
        runAdmin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name), nullptr);
}
