// The VFS the write-back opens its files through: gathered writes and reads
// ahead must leave files byte for byte as the default VFS does, through
// spills, rollbacks and WAL mode.
#include "datastore/SqliteBufferedVfs.h"
#include "datastore/SqliteHandle.h"
#include "datastore/SqliteInPlace.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace {

void Exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::string Text(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
}

// A file of rows big enough to span many read-ahead blocks, some pages freed.
void MakeFile(const QString &path, int pageSize, int rows, const char *seed)
{
    SqliteHandle h;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    Exec(h.db, QByteArray("PRAGMA page_size=" + QByteArray::number(pageSize)).constData());
    Exec(h.db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, pad TEXT)");
    Exec(h.db, "CREATE INDEX t_name ON t(name)");
    const QByteArray insert = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                              + QByteArray::number(rows) + ") INSERT INTO t (name, pad) SELECT '" + seed
                              + "' || i, printf('%.*c', 200 + i % 300, 'x') FROM n";
    Exec(h.db, insert.constData());
    Exec(h.db, "DELETE FROM t WHERE id % 7 = 0");
}

// The plain backup of source into live through the default VFS.
void PlainWriteBack(const QString &live, const QString &source)
{
    SqliteHandle to, from;
    ASSERT_EQ(sqlite3_open_v2(live.toUtf8().constData(), &to.db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_open_v2(source.toUtf8().constData(), &from.db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_backup *b = sqlite3_backup_init(to.db, "main", from.db, "main");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(b), SQLITE_OK);
}

} // namespace

TEST(SqliteBufferedVfs, WriteBackLeavesTheBytesOfThePlainBackup)
{
    struct Case {
        const char *name;
        int pageSize;
        int liveRows;
        int sourceRows;
        const char *liveMode;
    } const cases[] = {
        {"same size", 4096, 3000, 3000, "DELETE"},
        {"live larger", 4096, 6000, 1500, "DELETE"},
        {"live smaller", 4096, 200, 5000, "DELETE"},
        {"small pages", 1024, 2000, 3000, "DELETE"},
        {"large pages", 65536, 2000, 3000, "DELETE"},
        {"live in WAL mode", 4096, 3000, 2500, "WAL"},
        {"live with a truncated journal", 4096, 3000, 2500, "TRUNCATE"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestFolders folders;
        const QString source = folders.dataFolder() + "source.qsd";
        const QString live = folders.dataFolder() + "live.qsd";
        const QString plain = folders.dataFolder() + "plain.qsd";
        MakeFile(source, k.pageSize, k.sourceRows, "new");
        MakeFile(live, k.pageSize, k.liveRows, "old");
        {
            SqliteHandle h;
            ASSERT_EQ(sqlite3_open_v2(live.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            Exec(h.db, QByteArray(QByteArray("PRAGMA journal_mode=") + k.liveMode).constData());
        }
        ASSERT_TRUE(QFile::copy(live, plain));

        QString error;
        if (QByteArray(k.liveMode) == "WAL") {
            // Another tool's WAL mode: the program opens no write-ahead log,
            // and writes nothing.
            EXPECT_FALSE(WriteBackSqliteInPlace(live, source, &error));
            EXPECT_EQ(error, "live.qsd is kept in write-ahead-log mode by another tool; set it back with PRAGMA "
                             "journal_mode=DELETE in that tool. Nothing was written.");
            EXPECT_EQ(Bytes(live), Bytes(plain));
            continue;
        }
        ASSERT_TRUE(WriteBackSqliteInPlace(live, source, &error)) << error.toStdString();
        PlainWriteBack(plain, source);
        EXPECT_EQ(Bytes(live), Bytes(plain));
        EXPECT_TRUE(SqliteFileIntegrityOk(live, &error)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(live + "-journal") && QByteArray(k.liveMode) == "DELETE");
    }
}

// Used as a connection's own VFS, with a cache small enough to spill pages
// (journal synced, database written mid-transaction) and a rollback that
// reads the journal back: the file ends as the default VFS leaves it.
TEST(SqliteBufferedVfs, SpillsAndRollbacksEndAsWithTheDefaultVfs)
{
    const char *vfs = SqliteBufferedVfsName();
    ASSERT_NE(vfs, nullptr);
    TestFolders folders;
    QByteArray results[2];
    for (int i = 0; i < 2; ++i) {
        const QString path = folders.dataFolder() + QString("file%1.qsd").arg(i);
        MakeFile(path, 4096, 3000, "base");
        SqliteHandle h;
        ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, i == 0 ? vfs : nullptr),
                  SQLITE_OK);
        Exec(h.db, "PRAGMA cache_size=20");
        Exec(h.db, "BEGIN");
        Exec(h.db, "UPDATE t SET pad = pad || 'changed' WHERE id % 3 = 0");
        // Read back inside the transaction what was written and spilled.
        EXPECT_EQ(Text(h.db, "SELECT COUNT(*) FROM t WHERE pad LIKE '%changed'"), "858");
        Exec(h.db, "ROLLBACK");
        EXPECT_EQ(Text(h.db, "SELECT COUNT(*) FROM t WHERE pad LIKE '%changed'"), "0");
        Exec(h.db, "BEGIN");
        Exec(h.db, "DELETE FROM t WHERE id % 5 = 0");
        Exec(h.db, "INSERT INTO t (name, pad) SELECT name || 'again', pad FROM t WHERE id < 400");
        Exec(h.db, "COMMIT");
        Exec(h.db, "VACUUM");
        EXPECT_EQ(Text(h.db, "PRAGMA integrity_check"), "ok");
        results[i] = Bytes(path);
    }
    ASSERT_FALSE(results[0].isEmpty());
    // The header's change counter and version-valid-for number count the
    // same transactions either way.
    EXPECT_EQ(results[0], results[1]);
}

// Another connection writes the file between this one's reads: what this one
// read ahead under its earlier lock is not served again (a file within one
// block of reads ahead, and one of many blocks).
TEST(SqliteBufferedVfs, ReadsAheadOnlyWhileTheLockIsHeld)
{
    const char *vfs = SqliteBufferedVfsName();
    ASSERT_NE(vfs, nullptr);
    struct Case {
        int rows;
        int row;
        const char *kept; // rows not deleted by MakeFile
    } const cases[] = {{40, 30, "35"}, {2000, 1500, "1715"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rows);
        TestFolders folders;
        const QString path = folders.dataFolder() + "shared.qsd";
        MakeFile(path, 4096, k.rows, "first");
        SqliteHandle reader, writer;
        ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &reader.db, SQLITE_OPEN_READONLY, vfs), SQLITE_OK);
        ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &writer.db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // No page cache of its own to hide a stale read.
        Exec(reader.db, "PRAGMA cache_size=1");
        const QByteArray one = "SELECT name FROM t WHERE id = " + QByteArray::number(k.row);
        EXPECT_EQ(Text(reader.db, one.constData()), "first" + std::to_string(k.row));
        for (const char *name : {"second", "third"}) {
            const QByteArray sql = QByteArray("UPDATE t SET name = '") + name + "' || id";
            Exec(writer.db, sql.constData());
            EXPECT_EQ(Text(reader.db, one.constData()), name + std::to_string(k.row));
            const QByteArray count = "SELECT COUNT(*) FROM t WHERE name LIKE '" + QByteArray(name) + "%'";
            EXPECT_EQ(Text(reader.db, count.constData()), k.kept);
        }
    }
}
