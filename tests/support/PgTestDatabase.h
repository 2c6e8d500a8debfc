#pragma once
// A fresh PostgreSQL database on the throwaway server that scripts/test starts.
// The server's address comes from TARNWICK_TEST_PGHOST (socket folder),
// TARNWICK_TEST_PGPORT and TARNWICK_TEST_PGUSER. Without them the PostgreSQL
// tests are skipped, loudly; with TARNWICK_REQUIRE_POSTGRES=1 (set by
// scripts/test) a missing server fails the test instead.
#include <QString>
#include <gtest/gtest.h>

class PgTestDatabase {
public:
    // Creates a database with a unique name; with a ctype (e.g. "C.utf8") its
    // character classes and case mapping are that locale's instead of the
    // server's default.
    explicit PgTestDatabase(const QString &ctype = QString());
    ~PgTestDatabase();  // drops it
    PgTestDatabase(const PgTestDatabase &) = delete;
    PgTestDatabase &operator=(const PgTestDatabase &) = delete;

    static bool serverConfigured();
    static bool serverRequired();
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString host() const;
    int port() const;
    // "host:port" as a branch row names its server (the host alone without a port).
    QString serverAddress() const
    {
        return port() > 0 ? host() + ":" + QString::number(port()) : host();
    }
    QString user() const;
    QString databaseName() const { return m_name; }

private:
    bool m_ok = false;
    QString m_name, m_error;
};

// Skips (or, when the server is required, fails) a test that needs PostgreSQL.
#define TARNWICK_REQUIRE_PG(db)                                                            \
    do {                                                                                   \
        if (!PgTestDatabase::serverConfigured()) {                                         \
            if (PgTestDatabase::serverRequired())                                          \
                FAIL() << "PostgreSQL test server required but not configured";           \
            GTEST_SKIP() << "*** NO POSTGRESQL SERVER: PostgreSQL test SKIPPED ***";       \
        }                                                                                  \
        ASSERT_TRUE((db).ok()) << (db).error().toStdString();                             \
    } while (0)
