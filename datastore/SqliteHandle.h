#pragma once
// A connection of SQLite's own API, closed when it goes: for the file-level
// work (copies, checks) that runs beside the program's connections.

#include <sqlite3.h>

struct SqliteHandle {
    sqlite3 *db = nullptr;
    SqliteHandle() = default;
    SqliteHandle(const SqliteHandle &) = delete;
    SqliteHandle &operator=(const SqliteHandle &) = delete;
    ~SqliteHandle()
    {
        if (db)
            sqlite3_close(db);
    }
};
