// The quick check on threads: it passes exactly the sound files the
// whole-file PRAGMA quick_check passes, and no damaged one.
#include "datastore/SqliteQuickCheck.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

namespace {

// ASSERT_EQ inside a helper returns only from this helper, not from the calling test, so a failed
// statement is recorded and the test goes on; SQLite's own message, or an empty text, is attached
// to the failure.
void Exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
}

// Returns column 0 of the first row as an integer, or -1 when the statement does not prepare or
// yields no row, so a caller cannot tell a missing row from a real -1.
qint64 FirstInt(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // Read-write: a read-only connection leaves a WAL file's -wal and -shm.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *st = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

// Only the first row is read: on a sound file quick_check yields the single row "ok", and on a
// damaged one its first problem; a statement that fails to prepare or step gives SQLite's error
// text instead, which never equals "ok".
std::string WholeFileQuickCheck(const QString &path)
{
    sqlite3 *db = nullptr;
    // Read-write: a read-only connection leaves a WAL file's -wal and -shm.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt *st = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK) {
        const int rc = sqlite3_step(st);
        result = rc == SQLITE_ROW ? reinterpret_cast<const char *>(sqlite3_column_text(st, 0)) : sqlite3_errmsg(db);
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}

// Two tables (one with an index, one whose name needs quoting), long texts
// on overflow pages, and a free list of a trunk with leaves.
enum class Kind { Plain, AutoVacuum, Wal };

// Builds the same content for every kind; only the journal or vacuum setting differs, so each
// damage case starts from a known layout.
void MakeFile(const QString &path, Kind kind)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // auto_vacuum must be set before the first table exists to take effect, so it runs ahead of
    // the CREATE statements.
    if (kind == Kind::AutoVacuum)
        Exec(db, "PRAGMA auto_vacuum = FULL");
    if (kind == Kind::Wal)
        Exec(db, "PRAGMA journal_mode = WAL");
    // 3000 rows with 200-character notes fill many leaf pages; the 9000-character text spills onto
    // overflow pages; deleting IDs 500 to 2000 empties pages in the middle of the table, which go
    // to the free list unless auto-vacuum moves them out at commit.
    Exec(db, "CREATE TABLE jobs (ID INTEGER PRIMARY KEY, name TEXT, notes TEXT);"
             "CREATE INDEX jobs_name ON jobs (name);"
             "CREATE TABLE \"it's\" (x TEXT);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
             "INSERT INTO jobs (ID, name, notes) SELECT i, 'job ' || i, printf('%.*c', 200, 'n') FROM n;"
             "INSERT INTO \"it's\" VALUES (printf('%.*c', 9000, 'x'));"
             "DELETE FROM jobs WHERE ID BETWEEN 500 AND 2000;");
    sqlite3_close(db);
}

// The page of a table's b-tree that dbstat lists at that place.
qint64 PageOf(const QString &path, const char *table, int nth)
{
    // dbstat lists pages in its own order; OFFSET nth picks one leaf of the named table, and
    // FirstInt's -1 comes back if the table has fewer leaves.
    const std::string sql = std::string("SELECT pageno FROM dbstat WHERE name = '") + table
                            + "' AND pagetype = 'leaf' LIMIT 1 OFFSET " + std::to_string(nth);
    return FirstInt(path, sql.c_str());
}

// Writes in place at the byte offset; an offset at or past the end grows the file, which the "page
// in no b-tree" case relies on.
void Patch(const QString &path, qint64 at, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(at);
    f.write(bytes);
}

// SQLite stores header and page integers big-endian, so the most significant byte goes first.
QByteArray BigEndian32(quint32 v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(bytes, 4);
}

// Decodes a big-endian 4-byte integer from the 100-byte SQLite header at the given offset, for
// example 28 (page count), 32 (first free-list trunk page) or 36 (free-page count).
quint32 HeaderInt(const QString &path, int at)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray h = f.read(100);
    return (quint32(uchar(h[at])) << 24) | (quint32(uchar(h[at + 1])) << 16) | (quint32(uchar(h[at + 2])) << 8)
           | quint32(uchar(h[at + 3]));
}

struct Case {
    const char *name;
    Kind kind;
    std::function<void(const QString &path)> damage;
    bool pragmaPasses;
    bool threadsPass;
};

} // namespace

TEST(SqliteQuickCheck, PassesTheSoundFilesThePragmaPassesAndNoDamagedOne)
{
    const std::vector<Case> cases{
        {"sound", Kind::Plain, [](const QString &) {}, true, true},
        {"sound with auto-vacuum, left to the pragma", Kind::AutoVacuum, [](const QString &) {}, true, false},
        {"sound in WAL mode, left to the pragma", Kind::Wal, [](const QString &) {}, true, false},
        {"a table's leaf page overwritten", Kind::Plain,
         [](const QString &p) { Patch(p, (PageOf(p, "jobs", 3) - 1) * 4096 + 3, QByteArray("\xff\xff", 2)); }, false,
         false},
        {"a page in no b-tree and not free", Kind::Plain,
         [](const QString &p) {
             // The header page count is read, one zeroed 4096-byte page is appended after the last
             // page, and the count is raised by one, so the new page belongs to no b-tree and is
             // not on the free list.
             const quint32 pages = HeaderInt(p, 28);
             Patch(p, qint64(pages) * 4096, QByteArray(4096, '\0'));
             Patch(p, 28, BigEndian32(pages + 1));
         },
         false, false},
        {"the header claiming pages the file does not hold", Kind::Plain,
         [](const QString &p) { Patch(p, 28, BigEndian32(HeaderInt(p, 28) + 100000)); }, false, false},
        {"the free list one page longer in the header than it is", Kind::Plain,
         [](const QString &p) { Patch(p, 36, BigEndian32(HeaderInt(p, 36) + 1)); }, false, false},
        {"a table's page also on the free list", Kind::Plain,
         [](const QString &p) {
             // The first free-list trunk page comes from header offset 32; its bytes 8 to 11 hold
             // the first leaf entry, which is overwritten with a page the jobs table still uses,
             // so that page is both in use and free.
             const quint32 trunk = HeaderInt(p, 32);
             Patch(p, (qint64(trunk) - 1) * 4096 + 8, BigEndian32(quint32(PageOf(p, "jobs", 0))));
         },
         false, false},
    };
    TestFolders folders;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own numbered file, so the directory listing below matches only that
        // case's file and whatever was left beside it.
        const QString path = folders.dataFolder() + QStringLiteral("check%1.qsd").arg(++n);
        MakeFile(path, c.kind);
        // Under full auto-vacuum the deleted rows leave no free pages, so the free-list check
        // applies only to the other kinds; more than two free pages gives a trunk with leaves for
        // the free-list cases to damage.
        if (c.kind != Kind::AutoVacuum) {
            ASSERT_GT(FirstInt(path, "PRAGMA freelist_count"), 2);
        }
        c.damage(path);
        EXPECT_EQ(QuickCheckPassesOnThreads(path), c.threadsPass);
        // Nothing is left beside the file.
        EXPECT_EQ(QDir(folders.dataFolder())
                      .entryList({QStringLiteral("check%1.qsd*").arg(n)}, QDir::Files)
                      .join(' ')
                      .toStdString(),
                  QFileInfo(path).fileName().toStdString());
        EXPECT_EQ(WholeFileQuickCheck(path) == "ok", c.pragmaPasses) << WholeFileQuickCheck(path);
    }
}
