#include "datastore/SqliteQuickCheck.h"

#include "datastore/SqliteHandle.h"
#include "datastore/SqliteInPlace.h"
#include "platform/db/HeldSqliteVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <system_error>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

bool OpenReadOnly(SqliteHandle &h, const SqliteFileName &file)
{
    // A copy just taken: its name is never followed as a link, and a held
    // one is reached in its folder.
    const char *vfs = HeldSqliteVfsName();
    if (!vfs)
        return false;
    h.folder = file.folder;
    // A refusal an earlier statement survived is not this opening's.
    ClearHeldSqliteRefusal();
    return sqlite3_open_v2(QFile::encodeName(file.open()).constData(), &h.db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, vfs)
           == SQLITE_OK;
}

// The connection's main file as SQLite holds it open.
sqlite3_file *MainFile(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return nullptr;
    return file;
}

struct Statement {
    sqlite3_stmt *st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
    bool prepare(sqlite3 *db, const char *sql) { return sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK; }
};

bool FirstInt(sqlite3 *db, const char *sql, sqlite3_int64 &out)
{
    Statement s;
    if (!s.prepare(db, sql) || sqlite3_step(s.st) != SQLITE_ROW)
        return false;
    out = sqlite3_column_int64(s.st, 0);
    return true;
}

// quick_check of one table and its indexes: exactly one row, "ok".
bool TablePasses(sqlite3 *db, const QByteArray &table)
{
    char *sql = sqlite3_mprintf("PRAGMA quick_check(%Q)", table.constData());
    if (!sql)
        return false;
    Statement s;
    const bool prepared = s.prepare(db, sql);
    sqlite3_free(sql);
    if (!prepared || sqlite3_step(s.st) != SQLITE_ROW)
        return false;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s.st, 0));
    return text && qstrcmp(text, "ok") == 0 && sqlite3_step(s.st) == SQLITE_DONE;
}

quint32 BigEndian32(const unsigned char *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

struct Layout {
    sqlite3_int64 pageSize = 0;
    sqlite3_int64 pageCount = 0;
    sqlite3_int64 freePages = 0;
};

// Marks a page as used once; false for a page out of range or used again.
bool Mark(std::vector<std::uint8_t> &used, sqlite3_int64 page)
{
    if (page < 1 || page >= sqlite3_int64(used.size()) || used[size_t(page)])
        return false;
    used[size_t(page)] = 1;
    return true;
}

// Every page in exactly one b-tree (as dbstat walks them, overflow pages
// included), on the free list (trunks and leaves, as many as the header
// counts), or the page holding the lock byte.
bool EveryPageAccountedFor(sqlite3 *db, const Layout &layout)
{
    std::vector<std::uint8_t> used(size_t(layout.pageCount) + 1, 0);
    {
        Statement s;
        if (!s.prepare(db, "SELECT pageno FROM dbstat"))
            return false;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
            if (!Mark(used, sqlite3_column_int64(s.st, 0)))
                return false;
        if (rc != SQLITE_DONE)
            return false;
    }
    // The free list's pages read through the connection's own file: no
    // name is opened again.
    sqlite3_file *file = MainFile(db);
    if (!file)
        return false;
    std::vector<unsigned char> page(size_t(layout.pageSize));
    auto readPage = [&](sqlite3_int64 number) {
        return file->pMethods->xRead(file, page.data(), int(page.size()), (number - 1) * layout.pageSize)
               == SQLITE_OK;
    };
    bool ok = readPage(1);
    const sqlite3_int64 usable = layout.pageSize - (ok ? page[20] : 0);
    sqlite3_int64 trunk = ok ? BigEndian32(page.data() + 32) : 0;
    sqlite3_int64 counted = 0;
    while (ok && trunk != 0) {
        ok = counted < layout.freePages && Mark(used, trunk) && readPage(trunk);
        if (!ok)
            break;
        const sqlite3_int64 leaves = BigEndian32(page.data() + 4);
        ok = leaves <= usable / 4 - 2 && counted + 1 + leaves <= layout.freePages;
        for (sqlite3_int64 i = 0; ok && i < leaves; ++i)
            ok = Mark(used, BigEndian32(page.data() + 8 + 4 * i));
        counted += 1 + leaves;
        trunk = BigEndian32(page.data());
    }
    if (!ok || counted != layout.freePages)
        return false;
    const sqlite3_int64 lockBytePage = 0x40000000 / layout.pageSize + 1;
    if (lockBytePage <= layout.pageCount && !Mark(used, lockBytePage))
        return false;
    return std::all_of(used.begin() + 1, used.end(), [](std::uint8_t u) { return u != 0; });
}

} // namespace

bool QuickCheckPassesOnThreads(const SqliteFileName &path)
{
    SqliteHandle first;
    if (!OpenReadOnly(first, path))
        return false;
    sqlite3_file *file = MainFile(first.db);
    sqlite3_int64 fileSize = 0;
    // Every connection must hold the file the first one opened.
    SqliteFileIdentity identity;
    if (!SqliteOpenedIdentity(first.db, &identity))
        return false;
    {
        // A file in WAL mode is left to the pragma: a read-only connection
        // would leave its -wal and -shm files behind. Read before any
        // statement, through the file SQLite opened.
        unsigned char header[100];
        if (!file || file->pMethods->xFileSize(file, &fileSize) != SQLITE_OK || fileSize < 100
            || file->pMethods->xRead(file, header, 100, 0) != SQLITE_OK || header[18] != 1 || header[19] != 1)
            return false;
    }
    Layout layout;
    sqlite3_int64 autoVacuum = -1;
    if (!FirstInt(first.db, "PRAGMA page_size", layout.pageSize) || layout.pageSize < 512
        || !FirstInt(first.db, "PRAGMA page_count", layout.pageCount) || layout.pageCount < 1
        || !FirstInt(first.db, "PRAGMA freelist_count", layout.freePages)
        || !FirstInt(first.db, "PRAGMA auto_vacuum", autoVacuum) || autoVacuum != 0)
        return false;
    // A header claiming pages the file does not hold is left to the pragma
    // (and no page table sized by it is made).
    if (layout.pageCount > fileSize / layout.pageSize)
        return false;
    // The schema's own table first, then every table with a b-tree (a
    // virtual table has none; its shadow tables are tables of their own).
    std::vector<QByteArray> tables{QByteArrayLiteral("sqlite_master")};
    {
        Statement s;
        if (!s.prepare(first.db, "SELECT name FROM sqlite_master WHERE type = 'table' AND rootpage <> 0"))
            return false;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(s.st, 0)));
        if (rc != SQLITE_DONE)
            return false;
    }

    // Task 0 is the page accounting, task i the table i - 1; each thread
    // takes the next task on a connection of its own until one fails.
    const size_t tasks = tables.size() + 1;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](sqlite3 *own) {
        SqliteHandle opened;
        if (!own) {
            SqliteFileIdentity same;
            if (!OpenReadOnly(opened, path) || !SqliteOpenedIdentity(opened.db, &same) || !(same == identity)) {
                failed = true;
                return;
            }
            own = opened.db;
        }
        for (size_t task = next++; task < tasks && !failed; task = next++) {
            const bool passed =
                task == 0 ? EveryPageAccountedFor(own, layout) : TablePasses(own, tables[task - 1]);
            if (!passed)
                failed = true;
        }
    };
    const size_t threads = std::min<size_t>({tasks, std::max(1u, std::thread::hardware_concurrency()), 4});
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work, nullptr);
        } catch (const std::system_error &) {
            break;   // fewer threads take the tasks
        }
    }
    work(first.db);
    for (std::thread &t : helpers)
        t.join();
    return !failed;
}
