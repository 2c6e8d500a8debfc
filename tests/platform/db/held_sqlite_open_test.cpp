// The held VFS's openings never wait on what stands at a name: a FIFO put at
// a database's or a journal's name between the look and SQLite's own open
// is refused at once, and SQLite's own openings of /dev/null (descriptors
// 0-2 closed) still pass. Each case runs in a forked child bounded by an
// alarm, so a hang fails the case instead of stopping the suite.
#include "platform/db/HeldSqliteVfs.h"
#include "tests/support/Forked.h"
#include "tests/support/TestFolders.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Enc(const QString &path)
{
    return QFile::encodeName(path);
}

void MakeDatabase(const QString &path, bool leaveHotJournal)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Enc(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE; CREATE TABLE t(v TEXT); "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                           "INSERT INTO t SELECT hex(randomblob(200)) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    if (!leaveHotJournal)
        return;
    // A hot journal the program's own account left: a writer that died
    // mid-transaction with pages spilled into the file.
    const ForkedResult dead = RunForked([&] {
        sqlite3 *w = nullptr;
        sqlite3_open_v2(Enc(path).constData(), &w, SQLITE_OPEN_READWRITE, HeldSqliteVfsName());
        sqlite3_exec(w, "PRAGMA cache_size=1; BEGIN; UPDATE t SET v = v || 'x';", nullptr, nullptr, nullptr);
        ::raise(SIGKILL);
        return QByteArray();
    });
    ASSERT_TRUE(WIFSIGNALED(dead.status));
    struct stat st {};
    ASSERT_EQ(::stat(Enc(path + "-journal").constData(), &st), 0);
    ASSERT_GT(st.st_size, 0);
}

// The FIFO put in place of the file whose name ends with Suffix, at SQLite's
// own open of it through the unix VFS's system-call table: the seam chains
// to the slot's present function.
std::string FifoFrom, SwapAt;
sqlite3_syscall_ptr PresentOpen = nullptr;

int SwappingOpen(const char *path, int flags, int mode)
{
    if (!SwapAt.empty() && std::strcmp(path, SwapAt.c_str()) == 0) {
        ::rename(FifoFrom.c_str(), SwapAt.c_str());
        SwapAt.clear();
    }
    return reinterpret_cast<int (*)(const char *, int, int)>(PresentOpen)(path, flags, mode);
}

// Runs sql on path through the held VFS in a child with a FIFO swapped in
// at SQLite's open of swapAt: "done", or SQLite's error.
ForkedResult RunWithFifoAt(const QString &path, const QString &swapAt, const QString &fifo, int openFlags,
                           const char *sql)
{
    return RunForked(
        [=] {
            HeldSqliteVfsName();
            sqlite3_vfs *unix = sqlite3_vfs_find("unix");
            PresentOpen = unix->xGetSystemCall(unix, "open");
            FifoFrom = Enc(fifo).toStdString();
            SwapAt = Enc(swapAt).toStdString();
            unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&SwappingOpen));
            sqlite3 *db = nullptr;
            int rc = sqlite3_open_v2(Enc(path).constData(), &db, openFlags, HeldSqliteVfsName());
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
            const QByteArray said = rc == SQLITE_OK ? QByteArray("done") : SqliteErrorText(db).toUtf8();
            sqlite3_close(db);
            unix->xSetSystemCall(unix, "open", PresentOpen);
            return said;
        },
        std::nullopt, 20);
}

} // namespace

TEST(HeldSqliteOpen, AFifoSwappedInAtSqlitesOpenIsRefusedAtOnce)
{
    struct Case {
        const char *what;
        bool hotJournal;
        QString swapSuffix;
        int flags;
    };
    const Case cases[] = {
        // SQLite's look at a hot journal opens it read-only: a FIFO would wait for a writer.
        {"the journal, at the hot-journal look", true, "-journal", SQLITE_OPEN_READONLY},
        {"the journal, at the playback", true, "-journal", SQLITE_OPEN_READWRITE},
        {"the schedule, read-only", false, "", SQLITE_OPEN_READONLY},
        {"the schedule, read-write", false, "", SQLITE_OPEN_READWRITE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestFolders folders;
        const QString path = folders.dataFolder() + "job.qsd";
        MakeDatabase(path, c.hotJournal);
        const QString fifo = folders.dataFolder() + "pipe";
        ASSERT_EQ(::mkfifo(Enc(fifo).constData(), 0666), 0);

        const ForkedResult r = RunWithFifoAt(path, path + c.swapSuffix, fifo, c.flags, "SELECT count(*) FROM t");

        EXPECT_FALSE(r.timedOut) << "the opening waited on the FIFO";
        EXPECT_TRUE(r.completed);
        EXPECT_NE(r.answer, QByteArray("done")) << "a FIFO was read as the file";
        struct stat st {};
        ASSERT_EQ(::lstat(Enc(path + c.swapSuffix).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the swap did not happen: the case tests nothing";
    }
}

TEST(HeldSqliteOpen, AScheduleOpensWithDescriptorsZeroToTwoClosed)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + "job.qsd";
    MakeDatabase(path, true);
    const ForkedResult r = RunForked(
        [&] {
            HeldSqliteVfsName();
            ::close(0);
            ::close(1);
            ::close(2);
            sqlite3 *db = nullptr;
            int rc = sqlite3_open_v2(Enc(path).constData(), &db, SQLITE_OPEN_READWRITE, HeldSqliteVfsName());
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(db, "INSERT INTO t VALUES ('after'); SELECT count(*) FROM t", nullptr, nullptr,
                                  nullptr);
            const QByteArray said = rc == SQLITE_OK ? QByteArray("done") : SqliteErrorText(db).toUtf8();
            sqlite3_close(db);
            return said;
        },
        std::nullopt, 20);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.answer, QByteArray("done"));
    // The dead writer's journal was played back, the row added after it kept.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Enc(path).constData(), &db, SQLITE_OPEN_READONLY, "unix"), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), sum(v LIKE '%x') FROM t", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 401);
    EXPECT_EQ(sqlite3_column_int(q, 1), 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
}
