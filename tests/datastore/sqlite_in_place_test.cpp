// Whole-file copies through SQLite's backup: the write-back into a file that
// another connection holds open, and the unchecked safety copy.
#include "datastore/SqliteInPlace.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

ino_t Inode(const QString &path)
{
    struct stat st {};
    ::stat(path.toUtf8().constData(), &st);
    return st.st_ino;
}

// The image is read through a descriptor of the caller's, as a copy's own
// temporary is.
// A statement run through SQLite's plain VFS, as another tool would run it.
void ExecPlain(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql;
}

bool MatchesImage(const QString &live, const QString &image)
{
    const int fd = ::open(QFile::encodeName(image).constData(), O_RDONLY | O_CLOEXEC);
    const bool matches = SqliteFileMatchesImage(live, fd);
    if (fd >= 0)
        ::close(fd);
    return matches;
}

void MakeFile(const QString &path, const QStringList &names)
{
    auto c = OpenSqlite(path);
    c->execute("CREATE TABLE t (name TEXT)");
    for (const QString &n : names)
        c->execute("INSERT INTO t (name) VALUES (?)", {n});
}

} // namespace

TEST(SqliteInPlace, WriteBackReachesAConnectionHoldingTheFileOpen)
{
    TestFolders folders;
    const QString live = folders.dataFolder() + "live.qsd";
    const QString source = folders.dataFolder() + "source.qsd";
    MakeFile(live, {"old"});
    MakeFile(source, {"new1", "new2"});
    const ino_t inode = Inode(live);

    auto holder = OpenSqlite(live);
    ASSERT_EQ(holder->scalar("SELECT name FROM t").toString(), "old");

    QString error;
    ASSERT_TRUE(WriteBackSqliteInPlace(live, source, &error)) << error.toStdString();
    EXPECT_EQ(Inode(live), inode);
    EXPECT_EQ(holder->scalar("SELECT COUNT(*) FROM t").toInt(), 2);
    EXPECT_EQ(holder->scalar("SELECT name FROM t ORDER BY name").toString(), "new1");
    // Its next write lands in the same file.
    holder->execute("INSERT INTO t (name) VALUES ('after')");
    EXPECT_EQ(OpenSqlite(live)->scalar("SELECT COUNT(*) FROM t").toInt(), 3);
}

TEST(SqliteInPlace, WriteBackRefusedWhileTheFileIsBusyLeavesItAsItWas)
{
    TestFolders folders;
    const QString live = folders.dataFolder() + "live.qsd";
    const QString source = folders.dataFolder() + "source.qsd";
    MakeFile(live, {"old"});
    MakeFile(source, {"new"});
    auto holder = OpenSqlite(live);
    holder->begin();
    holder->execute("INSERT INTO t (name) VALUES ('pending')");
    // The writer holds the file for longer than the wait: nothing is written.
    QString error;
    EXPECT_FALSE(WriteBackSqliteInPlace(live, source, &error));
    EXPECT_FALSE(error.isEmpty());
    holder->rollback();
    EXPECT_EQ(holder->scalar("SELECT name FROM t").toString(), "old");
}

// A write-back told the change counter read before its source was taken
// writes only into a file no one committed to since: the counter is read
// again once the write lock is held, so a commit that makes it wait counts.
TEST(SqliteInPlace, WriteBackOnlyIntoAFileUnchangedSinceItsCounterWasRead)
{
    TestFolders folders;
    const QString live = folders.dataFolder() + "live.qsd";
    const QString source = folders.dataFolder() + "source.qsd";
    MakeFile(live, {"old"});
    MakeFile(source, {"new1", "new2"});
    auto names = [&] {
        QStringList out;
        for (const QVariantList &r : OpenSqlite(live)->rows("SELECT name FROM t ORDER BY rowid"))
            out << r.value(0).toString();
        return out;
    };
    quint32 counter = 0;
    QString error;
    ASSERT_TRUE(ReadSqliteChangeCounter(live, &counter, &error)) << error.toStdString();

    // Another connection holds the write lock with an insert pending and
    // commits it while the write-back waits for the lock.
    std::atomic<bool> holding{false};
    std::thread other([&] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(live).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO t (name) VALUES ('theirs');", nullptr, nullptr, nullptr);
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    while (!holding)
        std::this_thread::yield();
    bool committed = true;
    int code = SQLITE_OK;
    EXPECT_FALSE(WriteBackSqliteInPlace(live, source, &error, &committed, true, counter, &code));
    other.join();
    EXPECT_FALSE(committed);
    EXPECT_EQ(code, SQLITE_ERROR);
    EXPECT_EQ(error, "The file " + live + " was changed by another user after its copy was taken; it was left as it was.");
    EXPECT_EQ(names(), QStringList({"old", "theirs"}));
    EXPECT_FALSE(QFile::exists(live + "-journal"));

    // Read again, with no one writing: the write goes through.
    ASSERT_TRUE(ReadSqliteChangeCounter(live, &counter, &error)) << error.toStdString();
    EXPECT_TRUE(WriteBackSqliteInPlace(live, source, &error, &committed, true, counter, &code)) << error.toStdString();
    EXPECT_TRUE(committed);
    EXPECT_EQ(names(), QStringList({"new1", "new2"}));

    // In WAL mode (another tool's) commits need not change the counter, and
    // the program opens no write-ahead log: never written.
    const QString wal = folders.dataFolder() + "wal.qsd";
    MakeFile(wal, {"old"});
    EXPECT_TRUE(ReadSqliteChangeCounter(wal, &counter, &error));
    ExecPlain(wal, "PRAGMA journal_mode = WAL");
    const QString noLog = "wal.qsd is kept in write-ahead-log mode by another tool; set it back with PRAGMA "
                          "journal_mode=DELETE in that tool. Nothing was written.";
    EXPECT_FALSE(ReadSqliteChangeCounter(wal, nullptr, &error));
    EXPECT_EQ(error, noLog);
    EXPECT_FALSE(WriteBackSqliteInPlace(wal, source, &error, &committed, true, counter));
    EXPECT_EQ(error, noLog);
    ExecPlain(wal, "PRAGMA journal_mode = DELETE");
    EXPECT_EQ(OpenSqlite(wal)->scalar("SELECT name FROM t").toString(), "old");
}

TEST(SqliteInPlace, MissingFilesAreRefused)
{
    TestFolders folders;
    const QString file = folders.dataFolder() + "file.qsd";
    MakeFile(file, {"a"});
    QString error;
    EXPECT_FALSE(WriteBackSqliteInPlace(folders.dataFolder() + "none.qsd", file, &error));
    EXPECT_FALSE(BackupSqliteFile(folders.dataFolder() + "none.qsd", folders.dataFolder() + "copy.qsd", &error));
    EXPECT_FALSE(QFile::exists(folders.dataFolder() + "copy.qsd"));
}

TEST(SqliteInPlace, BackupCopiesADamagedFileUnchecked)
{
    TestFolders folders;
    const QString file = folders.dataFolder() + "file.qsd";
    const QString copy = folders.dataFolder() + "copy.qsd";
    MakeFile(file, {"a", "b"});
    {
        auto c = OpenSqlite(file);
        c->execute("CREATE TABLE u (a TEXT, b TEXT)");
        c->execute("INSERT INTO u (a, b) VALUES ('1', '2')");
        c->execute("CREATE INDEX ix ON u(a)");
        c->execute("PRAGMA writable_schema=ON");
        c->execute("UPDATE sqlite_master SET sql='CREATE INDEX ix ON u(b)' WHERE name='ix'");
    }
    ASSERT_FALSE(SqliteFileIntegrityOk(file));
    QString error;
    ASSERT_TRUE(BackupSqliteFile(file, copy, &error)) << error.toStdString();
    EXPECT_EQ(OpenSqlite(copy)->scalar("SELECT COUNT(*) FROM t").toInt(), 2);
    EXPECT_FALSE(SqliteFileIntegrityOk(copy));
}

// After a write-back the live file holds the image's pages but for the header
// fields the write sets; a change by anyone else, a file of another size or
// one in WAL mode does not pass for the image.
TEST(SqliteInPlace, LiveFileMatchesTheImageItWasWrittenFrom)
{
    TestFolders folders;
    const QString live = folders.dataFolder() + "live.qsd";
    const QString image = folders.dataFolder() + "image.qsd";
    MakeFile(live, {"old", "older"});
    MakeFile(image, {"new"});
    {
        auto c = OpenSqlite(image);
        for (int i = 0; i < 500; ++i)
            c->execute("INSERT INTO t (name) VALUES (?)", {QString("row %1").arg(i).repeated(8)});
    }
    EXPECT_FALSE(MatchesImage(live, image));
    QString error;
    ASSERT_TRUE(WriteBackSqliteInPlace(live, image, &error, nullptr, false)) << error.toStdString();
    // The write itself set the change counter and the schema cookie.
    QFile a(live), b(image);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_NE(a.read(100), b.read(100));
    a.close();
    b.close();
    EXPECT_TRUE(MatchesImage(live, image));

    struct Case {
        const char *name;
        const char *sql;
    } const changes[] = {
        {"a row changed", "UPDATE t SET name = 'changed' WHERE rowid = 300"},
        {"a row added", "INSERT INTO t (name) VALUES ('added')"},
        {"WAL mode", "PRAGMA journal_mode=WAL"},
    };
    for (const Case &k : changes) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(WriteBackSqliteInPlace(live, image, &error, nullptr, false)) << error.toStdString();
        ASSERT_TRUE(MatchesImage(live, image));
        ExecPlain(live, k.sql);
        EXPECT_FALSE(MatchesImage(live, image));
        ExecPlain(live, "PRAGMA journal_mode=DELETE");
    }
    EXPECT_FALSE(MatchesImage(live, folders.dataFolder() + "none.qsd"));
}
