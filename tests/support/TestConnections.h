#pragma once
// Connection settings for the test stores: the throwaway PostgreSQL database
// and a SQLite file.
#include "platform/db/Connection.h"
#include "tests/support/PgTestDatabase.h"

#include <QString>

inline ConnectionSettings PgConnectionSettings(const PgTestDatabase &db)
{
    ConnectionSettings s;
    s.kind = StoreKind::Postgres;
    s.host = db.host();
    s.port = db.port();
    s.user = db.user();
    s.database = db.databaseName();
    return s;
}

inline ConnectionSettings SqliteConnectionSettings(const QString &path)
{
    ConnectionSettings s;
    s.filePath = path;
    return s;
}
