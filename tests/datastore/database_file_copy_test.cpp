// The schedule file copy: what it refuses, how it writes each kind of
// target, and what a failure half way or another process holding the files
// leaves behind.
#include "datastore/DatabaseFileCopy.h"
#include "datastore/SqliteInPlace.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/Forked.h"
#include "tests/support/HeldFolderSwap.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherAccounts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

// --- the second process ----------------------------------------------------
//
// Run as this same test program with DATABASE_COPY_CHILD set: it reads one
// command a line and answers one line.
//   hold <file>    opens the file and keeps a read transaction on it
//   open <file>    opens the file (no transaction) as the target
//   count          rows of JobHeader in the target
//   insert <text>  one job written into the target
//   release        ends the read transaction
void RunChild()
{
    sqlite3 *held = nullptr;
    sqlite3 *target = nullptr;
    std::string line;
    auto answer = [](const std::string &text) { std::cout << text << std::endl; };
    while (std::getline(std::cin, line)) {
        const std::string cmd = line.substr(0, line.find(' '));
        const std::string arg = line.find(' ') == std::string::npos ? std::string() : line.substr(line.find(' ') + 1);
        if (cmd == "hold") {
            sqlite3_open_v2(arg.c_str(), &held, SQLITE_OPEN_READWRITE, nullptr);
            const int rc = sqlite3_exec(held, "BEGIN; SELECT COUNT(*) FROM JobHeader;", nullptr, nullptr, nullptr);
            answer(rc == SQLITE_OK ? "ok" : "ERR");
        } else if (cmd == "open") {
            sqlite3_open_v2(arg.c_str(), &target, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_busy_timeout(target, 5000);
            const int rc = sqlite3_exec(target, "SELECT COUNT(*) FROM JobHeader", nullptr, nullptr, nullptr);
            answer(rc == SQLITE_OK ? "ok" : "ERR");
        } else if (cmd == "count") {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(target, "SELECT COUNT(*) FROM JobHeader", -1, &st, nullptr);
            const bool ok = sqlite3_step(st) == SQLITE_ROW;
            answer(ok ? std::to_string(sqlite3_column_int(st, 0)) : std::string("ERR ") + sqlite3_errmsg(target));
            sqlite3_finalize(st);
        } else if (cmd == "insert") {
            const std::string sql = "INSERT INTO JobHeader (JobNumber) VALUES ('" + arg + "')";
            const int rc = sqlite3_exec(target, sql.c_str(), nullptr, nullptr, nullptr);
            answer(rc == SQLITE_OK ? "ok" : std::string("ERR ") + sqlite3_errmsg(target));
        } else if (cmd == "release") {
            const int rc = sqlite3_exec(held, "COMMIT", nullptr, nullptr, nullptr);
            answer(rc == SQLITE_OK ? "ok" : "ERR");
        }
    }
    sqlite3_close(held);
    sqlite3_close(target);
}

const bool kIsChild = [] {
    if (std::getenv("DATABASE_COPY_CHILD")) {
        RunChild();
        std::_Exit(0);
    }
    return false;
}();

class ChildProcess {
public:
    ChildProcess()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DATABASE_COPY_CHILD", "1");
        m_p.setProcessEnvironment(env);
        m_p.start(QCoreApplication::applicationFilePath(), {});
        m_p.waitForStarted();
    }
    ~ChildProcess()
    {
        m_p.closeWriteChannel();
        if (!m_p.waitForFinished(5000))
            m_p.kill();
    }
    QString run(const QString &command)
    {
        m_p.write((command + "\n").toUtf8());
        m_p.waitForBytesWritten();
        while (!m_p.canReadLine() && m_p.waitForReadyRead(5000)) {
        }
        return QString::fromUtf8(m_p.readLine()).trimmed();
    }

private:
    QProcess m_p;
};

// --- files -------------------------------------------------------------------

ino_t Inode(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// A schedule-like file: JobHeader with the jobs given and enough rows of a
// second table to span many pages.
void MakeSchedule(const QString &path, const QString &tag, int jobs = 50)
{
    auto c = OpenSqlite(path);
    c->execute("CREATE TABLE JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobNumber TEXT, Notes TEXT)");
    c->execute("CREATE TABLE LaborTally (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobID TEXT, Hours REAL)");
    c->begin();
    for (int i = 0; i < jobs; ++i)
        c->execute("INSERT INTO JobHeader (JobNumber, Notes) VALUES (?, ?)",
                   {QStringLiteral("%1-%2").arg(tag).arg(i), QString(200, QChar('a' + i % 26))});
    for (int i = 0; i < jobs * 4; ++i)
        c->execute("INSERT INTO LaborTally (JobID, Hours) VALUES (?, ?)", {tag + QString::number(i % jobs), i * 0.25});
    c->commit();
}

QStringList Jobs(const QString &path)
{
    auto c = OpenSqlite(path);
    QStringList out;
    for (const QVariantList &r : c->rows("SELECT JobNumber FROM JobHeader ORDER BY ID"))
        out << r.value(0).toString();
    out << "tally:" + c->scalar("SELECT COUNT(*) FROM LaborTally").toString();
    return out;
}

int PageSize(const QString &path)
{
    return OpenSqlite(path)->scalar("PRAGMA page_size").toInt();
}

// Garbage over the middle of a b-tree page: the header of the file stays
// readable, quick_check fails.
void DamagePage(const QString &path, int page)
{
    const int size = PageSize(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_GT(f.size(), qint64(page) * size);
    f.seek(qint64(page - 1) * size);
    f.write(QByteArray(size / 2, '\xEE'));
}

QString QuickCheck(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    QString out = "ERR";
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// A schedule with an index on JobNumber whose content no longer matches the
// table: one key in the index page is changed, the table and every page's
// structure left sound, so that quick_check passes it.
void MakeScheduleWithDamagedIndex(const QString &path)
{
    MakeSchedule(path, "idx", 30);
    int root = 0;
    {
        auto c = OpenSqlite(path);
        c->execute("CREATE INDEX JobHeaderNumber ON JobHeader (JobNumber)");
        root = c->scalar("SELECT rootpage FROM sqlite_master WHERE name = 'JobHeaderNumber'").toInt();
    }
    ASSERT_GT(root, 1);
    const int size = PageSize(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(qint64(root - 1) * size);
    QByteArray page = f.read(size);
    const qsizetype at = page.indexOf("idx-17");
    ASSERT_GE(at, 0) << "the key is not in the index's root page";
    page[at + 5] = '9';   // "idx-17" becomes "idx-19": out of order, and no such row
    f.seek(qint64(root - 1) * size);
    ASSERT_EQ(f.write(page), size);
}

// A real rollback journal of another file, as a crashed writer leaves it.
QByteArray HotJournalOf(const QString &scratch)
{
    MakeSchedule(scratch, "scratch", 40);
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(scratch).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN; UPDATE JobHeader SET Notes = 'x'; DELETE FROM LaborTally;",
                 nullptr, nullptr, nullptr);
    QFile j(scratch + "-journal");
    j.open(QIODevice::ReadOnly);
    const QByteArray journal = j.readAll();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return journal;
}

QStringList LeftOvers(const QString &folder)
{
    return QDir(folder).entryList({"*.tmp", "*.tmp-*", "*-journal"}, QDir::Files | QDir::Hidden);
}

class DatabaseFileCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = folders.dataFolder();
        QDir().mkpath(folder);
        source = folder + "job.qsd";
        MakeSchedule(source, "src");
    }
    void TearDown() override
    {
        InjectSqliteCopyFailure(-1);
        InjectReplacementFailure(false);
    }

    TestFolders folders;
    QString folder, source;
};

} // namespace

TEST_F(DatabaseFileCopyTest, AnotherProcessHoldingBothFilesKeepsWorkingOnTheSameTarget)
{
    const QString target = folder + "target.qsd";
    MakeSchedule(target, "old", 10);
    const ino_t inode = Inode(target);

    ChildProcess other;
    ASSERT_EQ(other.run("hold " + source), "ok");
    ASSERT_EQ(other.run("open " + target), "ok");
    ASSERT_EQ(other.run("count"), "10");

    DatabaseCopyFailure failure;
    ASSERT_TRUE(CopyDatabaseFile(source, target, DatabaseCopyKind::OverSchedule, true, &failure))
        << failure.reason.toStdString();
    EXPECT_EQ(Jobs(target), Jobs(source));
    EXPECT_EQ(Inode(target), inode);

    // The other process sees the copy and its next write lands in the file.
    EXPECT_EQ(other.run("count"), "50");
    EXPECT_EQ(other.run("insert later"), "ok");
    EXPECT_EQ(other.run("release"), "ok");
    EXPECT_EQ(Inode(target), inode);
    EXPECT_EQ(Jobs(target).size(), Jobs(source).size() + 1);
    EXPECT_TRUE(Jobs(target).contains("later"));
    EXPECT_EQ(QuickCheck(target), "ok");
}

TEST_F(DatabaseFileCopyTest, AFailureHalfWayLeavesTheTargetsAsTheyWere)
{
    const QString oldTarget = folder + "old.qsd";
    MakeSchedule(oldTarget, "old", 30);
    const QStringList before = Jobs(oldTarget);

    InjectSqliteCopyFailure(3);
    DatabaseCopyFailure failure;
    EXPECT_FALSE(CopyDatabaseFile(source, oldTarget, DatabaseCopyKind::OverSchedule, true, &failure));
    EXPECT_EQ(failure.kind, DatabaseCopyFailureKind::Failed);
    EXPECT_EQ(failure.kindText(), "failed");
    EXPECT_EQ(Jobs(oldTarget), before);
    EXPECT_EQ(QuickCheck(oldTarget), "ok");

    const QString newTarget = folder + "new.qsd";
    InjectSqliteCopyFailure(3);
    EXPECT_FALSE(CopyDatabaseFile(source, newTarget, DatabaseCopyKind::OverSchedule, true, &failure));
    EXPECT_EQ(failure.kind, DatabaseCopyFailureKind::Failed);
    EXPECT_FALSE(QFile::exists(newTarget));
    EXPECT_EQ(LeftOvers(folder), QStringList());

    // Nothing injected any more: the same copies go through.
    EXPECT_TRUE(CopyDatabaseFile(source, oldTarget, DatabaseCopyKind::OverSchedule, true));
    EXPECT_TRUE(CopyDatabaseFile(source, newTarget, DatabaseCopyKind::OverSchedule, true));
    EXPECT_EQ(Jobs(oldTarget), Jobs(source));
    EXPECT_EQ(Jobs(newTarget), Jobs(source));
}

TEST_F(DatabaseFileCopyTest, EveryKindOfTargetReadsBackComplete)
{
    struct Case {
        const char *name;
        std::function<void(const QString &target)> make;
        bool sameInode;  // written in place
    };
    const QList<Case> cases{
        {"missing, with a stale journal of its name",
         [&](const QString &t) {
             const QByteArray journal = HotJournalOf(folder + "scratch.qsd");
             ASSERT_FALSE(journal.isEmpty());
             QFile j(t + "-journal");
             ASSERT_TRUE(j.open(QIODevice::WriteOnly));
             j.write(journal);
             QFile::remove(folder + "scratch.qsd");
         },
         false},
        {"a text file",
         [](const QString &t) {
             QFile f(t);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("not a schedule\n");
         },
         false},
        {"a schedule failing quick_check",
         [](const QString &t) {
             MakeSchedule(t, "old", 60);
             DamagePage(t, 4);
             ASSERT_NE(QuickCheck(t), "ok");
         },
         true},
        {"an empty file", [](const QString &t) { QFile f(t); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = folder + QStringLiteral("target%1.qsd").arg(++n);
        c.make(target);
        const ino_t inode = QFile::exists(target) ? Inode(target) : 0;
        DatabaseCopyFailure failure;
        ASSERT_TRUE(CopyDatabaseFile(source, target, DatabaseCopyKind::OverSchedule, true, &failure))
            << failure.reason.toStdString();
        EXPECT_EQ(failure.kind, DatabaseCopyFailureKind::None);
        EXPECT_EQ(Jobs(target), Jobs(source));
        EXPECT_EQ(QuickCheck(target), "ok");
        if (c.sameInode) {
            EXPECT_EQ(Inode(target), inode);
        }
        EXPECT_EQ(LeftOvers(folder), QStringList());
    }
}

// A source another tool keeps in WAL mode, its rows only in the log while
// that tool holds it: the program opens no write-ahead log, so the copy is
// refused with the reason and leaves nothing.
TEST_F(DatabaseFileCopyTest, ASourceInWalModeIsRefusedAndLeavesNothingBeside)
{
    const QString wal = folder + "wal.qsd";
    MakeSchedule(wal, "wal", 40);
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(wal).constData(), &writer, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode = WAL; INSERT INTO JobHeader (JobNumber) VALUES ('in the log');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(QFileInfo::exists(wal + "-wal"));
    auto bytes = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray log = bytes(wal + "-wal");
    const QString target = folder + "Backup/wal_copy.qsd";
    QDir().mkpath(folder + "Backup");
    DatabaseCopyFailure failure;
    EXPECT_FALSE(CopyDatabaseFile(wal, target, DatabaseCopyKind::ToName, true, &failure));
    EXPECT_TRUE(failure.reason.contains("wal.qsd-wal beside wal.qsd was not used")) << failure.reason.toStdString();
    EXPECT_TRUE(QDir(folder + "Backup").entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(bytes(wal + "-wal"), log);
    sqlite3_close(writer);
}

TEST_F(DatabaseFileCopyTest, SourcesThatAreNoScheduleAreRefusedBeforeAnythingIsWritten)
{
    const QString target = folder + "target.qsd";
    MakeSchedule(target, "old", 10);
    const QStringList before = Jobs(target);
    ::symlink(QFile::encodeName(source).constData(), QFile::encodeName(folder + "link.qsd").constData());
    ::link(QFile::encodeName(source).constData(), QFile::encodeName(folder + "hard.qsd").constData());

    struct Case {
        const char *name;
        std::function<QString()> make;  // the source
        QString target;
    };
    const QList<Case> cases{
        {"missing", [&] { return folder + "none.qsd"; }, target},
        {"a text file", [&] { return folders.writeFile("data/text.qsd", "hello\n"); }, target},
        {"no JobHeader",
         [&] {
             auto c = OpenSqlite(folder + "other.qsd");
             c->execute("CREATE TABLE t (a TEXT)");
             return folder + "other.qsd";
         },
         target},
        {"failing quick_check",
         [&] {
             MakeSchedule(folder + "damaged.qsd", "bad", 60);
             DamagePage(folder + "damaged.qsd", 4);
             return folder + "damaged.qsd";
         },
         target},
        {"an index whose content is damaged",
         [&] {
             const QString path = folder + "badindex.qsd";
             MakeScheduleWithDamagedIndex(path);
             EXPECT_EQ(QuickCheck(path), "ok") << "quick_check alone would pass it";
             return path;
         },
         target},
        {"the target itself", [&] { return source; }, source},
        {"the target by another path", [&] { return folder + "../data/job.qsd"; }, source},
        {"the target through a link", [&] { return folder + "link.qsd"; }, source},
        {"the target's second name", [&] { return folder + "hard.qsd"; }, source},
    };
    const QStringList sourceBefore = Jobs(source);
    QStringList sources;
    for (const Case &c : cases)
        sources << c.make();
    for (const DatabaseCopyKind kind : {DatabaseCopyKind::OverSchedule, DatabaseCopyKind::ToName})
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(kind == DatabaseCopyKind::ToName ? "to a name" : "over a schedule");
            DatabaseCopyFailure failure;
            EXPECT_FALSE(CopyDatabaseFile(sources[i], c.target, kind, true, &failure));
            EXPECT_EQ(failure.kind, DatabaseCopyFailureKind::SourceRefused);
            EXPECT_EQ(failure.kindText(), "source refused");
            EXPECT_FALSE(failure.reason.isEmpty());
            EXPECT_EQ(Jobs(target), before);
            EXPECT_EQ(Jobs(source), sourceBefore);
        }
    EXPECT_EQ(LeftOvers(folder), QStringList());
}

// A file with an index gets the whole check: a sound one is copied, one
// whose index no longer matches its table is refused with the check's answer.
TEST_F(DatabaseFileCopyTest, AFileWithAnIndexIsCheckedWhole)
{
    const QString indexed = folder + "indexed.qsd";
    MakeSchedule(indexed, "ix", 30);
    OpenSqlite(indexed)->execute("CREATE INDEX JobHeaderNumber ON JobHeader (JobNumber)");
    DatabaseCopyFailure failure;
    ASSERT_TRUE(CopyDatabaseFile(indexed, folder + "indexed-copy.qsd", DatabaseCopyKind::ToName, true, &failure))
        << failure.reason.toStdString();
    EXPECT_EQ(Jobs(folder + "indexed-copy.qsd"), Jobs(indexed));

    const QString damaged = folder + "badindex.qsd";
    MakeScheduleWithDamagedIndex(damaged);
    ASSERT_EQ(QuickCheck(damaged), "ok");
    const QStringList before = Jobs(folder + "indexed-copy.qsd");
    EXPECT_FALSE(CopyDatabaseFile(damaged, folder + "indexed-copy.qsd", DatabaseCopyKind::ToName, true, &failure));
    EXPECT_EQ(failure.kind, DatabaseCopyFailureKind::SourceRefused);
    EXPECT_TRUE(failure.reason.startsWith("Integrity check failed: ")) << failure.reason.toStdString();
    EXPECT_EQ(Jobs(folder + "indexed-copy.qsd"), before);
    EXPECT_FALSE(CopyDatabaseFile(damaged, folder + "new-copy.qsd", DatabaseCopyKind::ToName, true, &failure));
    EXPECT_FALSE(QFileInfo::exists(folder + "new-copy.qsd"));
    EXPECT_EQ(LeftOvers(folder), QStringList());
}

TEST_F(DatabaseFileCopyTest, ADamagedSourceIsCopiedAsItIsWithTheCheckOff)
{
    const QString damaged = folder + "damaged.qsd";
    MakeSchedule(damaged, "bad", 60);
    DamagePage(damaged, 4);
    const QString copy = folder + "2024-01-31@0930_damaged.qsd";
    DatabaseCopyFailure failure;
    EXPECT_FALSE(CopyDatabaseFile(damaged, copy, DatabaseCopyKind::ToName, true, &failure));
    EXPECT_FALSE(QFile::exists(copy));

    ASSERT_TRUE(CopyDatabaseFile(damaged, copy, DatabaseCopyKind::ToName, false, &failure))

        << failure.reason.toStdString();
    QFile a(damaged), b(copy);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    // Page for page the same (the header's change counter aside).
    EXPECT_EQ(a.readAll().mid(100), b.readAll().mid(100));
    // Over an existing copy too (replaced), still unchecked.
    MakeSchedule(folder + "older.qsd", "older", 5);
    EXPECT_TRUE(CopyDatabaseFile(damaged, folder + "older.qsd", DatabaseCopyKind::ToName, false, &failure))
        << failure.reason.toStdString();
    EXPECT_NE(QuickCheck(folder + "older.qsd"), "ok");
}

namespace {
mode_t ModeOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}
} // namespace

// A new copy takes the source's mode, less what the umask takes (a shared
// schedule's backup opens for the same accounts as the schedule); a target
// written over keeps its own.
TEST_F(DatabaseFileCopyTest, CopiesCarryTheSourcesModeOver)
{
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char *what;
        DatabaseCopyKind kind;
        mode_t source;
        int existingTarget;   // -1: none, 0: a file that is no database, else its mode
        mode_t expected;
    };
    const Case cases[] = {
        {"shared source, new copy", DatabaseCopyKind::ToName, 0664, -1, 0644},
        {"private source, new copy", DatabaseCopyKind::ToName, 0600, -1, 0600},
        {"group-readable source, new copy", DatabaseCopyKind::ToName, 0640, -1, 0640},
        {"new file at a live schedule's name", DatabaseCopyKind::OverSchedule, 0640, -1, 0640},
        {"a copy to a name over another file: a new file's mode", DatabaseCopyKind::ToName, 0664, 0600, 0644},
        {"no database at a live schedule's name: its mode stays", DatabaseCopyKind::OverSchedule, 0664, 0660, 0660},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), c.source), 0);
        const QString target = folder + QStringLiteral("copy%1.qsd").arg(++n);
        if (c.existingTarget >= 0) {
            folders.writeFile(target, "not a database at all, just text that is long enough to be read");
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), mode_t(c.existingTarget)), 0);
        }
        DatabaseCopyFailure f;
        ASSERT_TRUE(CopyDatabaseFile(source, target, c.kind, true, &f)) << f.reason.toStdString();
        EXPECT_EQ(ModeOf(target), c.expected) << std::oct << ModeOf(target);
        EXPECT_EQ(Jobs(target), Jobs(source));
    }
    ::umask(oldMask);
    EXPECT_TRUE(LeftOvers(folder).isEmpty()) << LeftOvers(folder).join(' ').toStdString();
}

// What a copy killed half way left in the folder (named for this computer
// and a process that is gone) is removed by the next copy into the folder;
// another computer's recent one and another operation's stay.
TEST_F(DatabaseFileCopyTest, StaleTemporariesOfTheTargetGoAtTheNextCopy)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmsszzz");
    const QString me = OwnerComputerName();
    // Left by a copy to another (date-stamped) name in the same folder.
    const QString stale = folder + "TarnwickCopy." + me + ".2147480000." + stamp + "-1.tmp";
    const QString elsewhere = folder + "TarnwickCopy.other-pc.4242." + stamp + "-1.tmp";
    const QString otherTarget = folder + "TarnwickWorkbook." + me + ".2147480000." + stamp + "-1.tmp";
    for (const QString &f : {stale, elsewhere, otherTarget})
        folders.writeFile(f, QByteArray(4096, 'x'));
    folders.writeFile(stale + "-journal", "j");
    ASSERT_TRUE(CopyDatabaseFile(source, folder + "backup.qsd", DatabaseCopyKind::ToName, true));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(stale + "-journal"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(QFileInfo::exists(otherTarget));
    // Copying in place over a schedule removes them too.
    folders.writeFile(stale, QByteArray(4096, 'x'));
    ASSERT_TRUE(CopyDatabaseFile(source, folder + "backup.qsd", DatabaseCopyKind::OverSchedule, true));
    EXPECT_FALSE(QFileInfo::exists(stale));
}

namespace {

// Damage of a live schedule that SQLite opens but finds malformed at its
// first read, so that no write in place gets through it.
void WriteAt(const QString &path, qint64 at, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray BigEndian(quint32 value, int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[size - 1 - i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

struct Damage {
    const char *name;
    std::function<void(const QString &path)> apply;
};

const QList<Damage> &LiveFileDamages()
{
    static const QList<Damage> damages{
        {"page count beyond the file",
         [](const QString &p) {
             const qint64 pages = QFileInfo(p).size() / PageSize(p);
             WriteAt(p, 28, BigEndian(quint32(pages + 7), 4));
         }},
        {"the file cut short",
         [](const QString &p) {
             const int size = PageSize(p);
             QFile f(p);
             ASSERT_TRUE(f.resize(f.size() - 3 * size));
         }},
        {"a damaged page size",
         [](const QString &p) { WriteAt(p, 16, BigEndian(quint32(PageSize(p) * 2), 2)); }},
    };
    return damages;
}

QString IntegrityCheck(const QString &path)
{
    QString error;
    return SqliteFileIntegrityOk(path, &error) ? QStringLiteral("ok") : error;
}

} // namespace

// A good copy over a live schedule SQLite finds malformed: the write in place
// fails on the target's own damage, so the checked copy replaces it whole.
TEST_F(DatabaseFileCopyTest, AGoodCopyReplacesALiveFileTooDamagedToWriteInPlace)
{
    int n = 0;
    for (const Damage &d : LiveFileDamages()) {
        SCOPED_TRACE(d.name);
        const QString target = folder + QStringLiteral("live%1.qsd").arg(++n);
        MakeSchedule(target, "old", 60);
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        d.apply(target);
        ASSERT_NE(QuickCheck(target), "ok");
        ASSERT_FALSE(ScheduleFileProblem(target).isEmpty());

        DatabaseCopyFailure failure;
        ASSERT_TRUE(CopyDatabaseFile(source, target, DatabaseCopyKind::OverSchedule, true, &failure))
            << failure.reason.toStdString();
        EXPECT_EQ(failure.kind, DatabaseCopyFailureKind::None);
        EXPECT_EQ(Jobs(target), Jobs(source));
        EXPECT_EQ(IntegrityCheck(target), "ok");
        EXPECT_TRUE(ScheduleFileProblem(target).isEmpty());
        EXPECT_EQ(QFileInfo(target).size(), QFileInfo(source).size());
        // The file it replaced kept its permissions for the new one.
        EXPECT_EQ(ModeOf(target), 0640u) << std::oct << ModeOf(target);
        EXPECT_EQ(LeftOvers(folder), QStringList());
    }
}

// When the replacement fails as well, the reason names the target's damage
// and the damaged file is left as it was.
TEST_F(DatabaseFileCopyTest, AFailedReplacementOfADamagedFileNamesTheDamage)
{
    const QString target = folder + "live.qsd";
    MakeSchedule(target, "old", 60);
    LiveFileDamages().first().apply(target);
    const QByteArray before = [&] {
        QFile f(target);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    InjectReplacementFailure(true);
    DatabaseCopyFailure failure;
    EXPECT_FALSE(CopyDatabaseFile(source, target, DatabaseCopyKind::OverSchedule, true, &failure));
    EXPECT_EQ(failure.kind, DatabaseCopyFailureKind::Failed);
    EXPECT_TRUE(failure.reason.startsWith("The file " + target + " is damaged (database disk image is malformed)"))
        << failure.reason.toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(LeftOvers(folder), QStringList());
}

namespace {

// The live file cut to half its pages: SQLite opens it and finds it
// malformed.
void CutInHalf(const QString &path)
{
    const int size = PageSize(path);
    QFile f(path);
    ASSERT_TRUE(f.resize(f.size() / size / 2 * size));
}

bool IsLink(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString LinkText(const QString &path)
{
    char to[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), to, sizeof to);
    return n > 0 ? QFile::decodeName(QByteArray(to, int(n))) : QString();
}

void MakeLink(const QString &link, const QString &to)
{
    ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(link).constData()), 0) << link.toStdString();
}

struct stat StatOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

// A restore whose live path is a symbolic link writes the file the link
// leads to (the one every other path and user opens) and leaves the link
// as it was; a link whose file is missing gets the copy at its file's name.
TEST_F(DatabaseFileCopyTest, ARestoreThroughALinkWritesTheFileTheLinkLeadsTo)
{
    QDir().mkpath(folder + "branch");
    QDir().mkpath(folder + "real");
    const QString backup = folder + "20240131_job.qsd";
    MakeSchedule(backup, "backup", 80);
    struct Case {
        const char *name;
        QString link;                                  // the live path the restore is given
        QString linkText;                              // what it points to, as written
        QStringList chain;                             // links between it and the file
        QString file;                                  // the file it leads to
        std::function<void(const QString &file)> make; // none: a link that leads nowhere
    };
    const QList<Case> cases{
        {"a damaged schedule cut in half", folder + "branch/job.qsd", "../real/job.qsd", {}, folder + "real/job.qsd",
         [](const QString &f) {
             MakeSchedule(f, "old", 120);
             CutInHalf(f);
         }},
        {"a file that is no database, through a second link", folder + "branch/job2.qsd", "job2-next.qsd",
         {folder + "branch/job2-next.qsd"}, folder + "real/job2.qsd",
         [&](const QString &f) { folders.writeFile(f, "not a schedule at all\n"); }},
        {"a missing file", folder + "branch/job3.qsd", folder + "real/job3.qsd", {}, folder + "real/job3.qsd", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.make) {
            c.make(c.file);
            ASSERT_FALSE(ScheduleFileProblem(c.file).isEmpty());
        }
        MakeLink(c.link, c.linkText);
        for (const QString &next : c.chain)
            MakeLink(next, "../real/" + QFileInfo(c.file).fileName());
        const QString linkTextBefore = LinkText(c.link);

        DatabaseCopyFailure failure;
        ASSERT_TRUE(CopyDatabaseFile(backup, c.link, DatabaseCopyKind::OverSchedule, true, &failure))
            << failure.reason.toStdString();
        EXPECT_TRUE(IsLink(c.link));
        EXPECT_EQ(LinkText(c.link), linkTextBefore);
        for (const QString &next : c.chain)
            EXPECT_TRUE(IsLink(next));
        EXPECT_FALSE(IsLink(c.file));
        EXPECT_EQ(IntegrityCheck(c.file), "ok");
        EXPECT_EQ(Jobs(c.file), Jobs(backup));
        EXPECT_EQ(Jobs(c.link), Jobs(backup));
        EXPECT_EQ(LeftOvers(folder + "branch"), QStringList());
        EXPECT_EQ(LeftOvers(folder + "real"), QStringList());
    }
}

namespace {
// A restore over live run where the test cannot watch it (a forked child):
// "ok" and what it logged, or "failed: " and the reason.
QByteArray RestoreAnswer(const QString &backup, const QString &live)
{
    LogCapture log;
    DatabaseCopyFailure failure;
    return CopyDatabaseFile(backup, live, DatabaseCopyKind::OverSchedule, true, &failure)
               ? "ok\n" + log.text().toUtf8()
               : "failed: " + failure.reason.toUtf8() + "\n" + log.text().toUtf8();
}
} // namespace

// A replaced file (damaged, or no database) owned by another account and
// group than the restoring one's: the copy keeps its owner, group and mode.
TEST_F(DatabaseFileCopyTest, AReplacedFileKeepsItsOwnerGroupAndMode)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    if (!other)
        GTEST_SKIP() << why.toStdString();
    const uid_t uid = other->nobodyUid;
    const gid_t gid = other->usersGid;
    struct Case {
        const char *name;
        mode_t mode;
        std::function<void(const QString &file)> make;
    };
    const QList<Case> cases{
        {"a damaged schedule cut in half", 0664,
         [](const QString &f) {
             MakeSchedule(f, "old", 120);
             CutInHalf(f);
         }},
        {"a file that is no database", 0660, [&](const QString &f) { folders.writeFile(f, "not a schedule\n"); }},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString live = folder + QStringLiteral("live%1.qsd").arg(++n);
        c.make(live);
        ASSERT_EQ(::chown(QFile::encodeName(live).constData(), uid, gid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(live).constData(), c.mode), 0);
        const ino_t before = Inode(live);
        LogCapture log;
        DatabaseCopyFailure failure;
        ASSERT_TRUE(CopyDatabaseFile(source, live, DatabaseCopyKind::OverSchedule, true, &failure))
            << failure.reason.toStdString();
        EXPECT_NE(Inode(live), before) << "the file was not replaced";
        const struct stat after = StatOf(live);
        EXPECT_EQ(after.st_uid, uid);
        EXPECT_EQ(after.st_gid, gid);
        EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
        EXPECT_EQ(Jobs(live), Jobs(source));
        EXPECT_FALSE(log.text().contains("could not keep")) << log.text().toStdString();
    }
    EXPECT_EQ(LeftOvers(folder), QStringList());
}

// Run as nobody (forked and dropped from root): the copy keeps the group of
// a damaged file when nobody belongs to it, and when neither owner nor group
// may be kept the restore still completes (a sound schedule beats a damaged
// one) and the log says what the file had and has.
TEST_F(DatabaseFileCopyTest, ARestoreThatMayNotKeepTheOwnerCompletesAndSaysSo)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    if (!other)
        GTEST_SKIP() << why.toStdString();
    const uid_t nobodyUid = other->nobodyUid;
    const gid_t nobodyGid = other->nobodyGid;
    const gid_t usersGid = other->usersGid;
    const QString nobodyGroup = QString::fromLocal8Bit(::getgrgid(nobodyGid) ? ::getgrgid(nobodyGid)->gr_name : "");
    // nobody reaches the folder and writes in it.
    ASSERT_EQ(::chmod(QFile::encodeName(folders.root()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0644), 0);

    struct Case {
        const char *name;
        bool inUsers;     // nobody belongs to the group users
        gid_t liveGroup;  // the damaged file's group (its owner: root)
        mode_t mode;
        gid_t groupAfter;
        QString logged;   // empty: nothing lost
    };
    const QList<Case> cases{
        {"the group kept, the owner not", true, usersGid, 0664, usersGid,
         "could not keep its owner: it had owner root and group users, it has owner nobody and group users"},
        {"neither kept", false, 0, 0666, nobodyGid,
         "could not keep its owner and group: it had owner root and group root, it has owner nobody and group "
             + nobodyGroup},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString live = folder + QStringLiteral("managed%1.qsd").arg(++n);
        MakeSchedule(live, "old", 120);
        CutInHalf(live);
        ASSERT_EQ(::chown(QFile::encodeName(live).constData(), 0, c.liveGroup), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(live).constData(), c.mode), 0);
        const ino_t before = Inode(live);

        const ForkedResult run = RunForked(
            [&] { return RestoreAnswer(source, live); },
            ForkedAccount{nobodyUid, nobodyGid, c.inUsers ? std::vector<gid_t>{usersGid} : std::vector<gid_t>{}});
        ASSERT_TRUE(run.completed) << "status " << run.status;
        const QString text = QString::fromUtf8(run.answer);
        ASSERT_TRUE(text.startsWith("ok\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("tarnwick.databasecopy: the file " + live + " " + c.logged)) << text.toStdString();

        EXPECT_NE(Inode(live), before) << "the file was not replaced";
        const struct stat after = StatOf(live);
        EXPECT_EQ(after.st_uid, nobodyUid);
        EXPECT_EQ(after.st_gid, c.groupAfter);
        EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
        EXPECT_EQ(IntegrityCheck(live), "ok");
        EXPECT_EQ(Jobs(live), Jobs(source));
        EXPECT_EQ(LeftOvers(folder), QStringList());
    }
}

namespace {

struct stat LstatOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// What a file another account's name led to must keep: its bytes, owner,
// group and mode.
struct Kept {
    QByteArray bytes;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    explicit Kept(const QString &path)
        : bytes(TestFolders::readFile(path)), uid(StatOf(path).st_uid), gid(StatOf(path).st_gid),
          mode(StatOf(path).st_mode)
    {
    }
    bool operator==(const Kept &o) const
    {
        return bytes == o.bytes && uid == o.uid && gid == o.gid && mode == o.mode;
    }
};

} // namespace

// A copy to a name (a backup, the rebuild's safety copies) replaces whatever
// the name holds, whoever put it there: the file a link or a second name led
// to stays as it was, nothing is made where a dangling link pointed, and the
// name holds a new checked file of the copier's with a new file's mode.
TEST_F(DatabaseFileCopyTest, ACopyToANameReplacesWhatTheNameHolds)
{
    const mode_t oldMask = ::umask(022);
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0664), 0);
    QDir().mkpath(folder + "Backup");
    const QString outside = folders.root() + "outside/";
    QDir().mkpath(outside);
    const QString text = folders.writeFile("outside/private.txt", "only its owner reads this\n");
    ASSERT_EQ(::chmod(QFile::encodeName(text).constData(), 0600), 0);
    const QString database = outside + "other.qsd";
    MakeSchedule(database, "other", 20);
    const QString nowhere = outside + "made-here.qsd";
    auto link = [](const QString &to) { return [to](const QString &at) { MakeLink(at, to); }; };
    struct Case {
        const char *name;
        QString at;                                 // the name copied to
        std::function<void(const QString &)> plant; // what is put at it first
        QString ledTo;                              // the file it led to (none: dangling)
        bool check;
    };
    const QList<Case> cases{
        {"a link at the backup name to a text file outside", folder + "Backup/20240131_job.qsd", link(text), text,
         true},
        {"a link at the backup name to a database outside", folder + "Backup/20240201_job.qsd", link(database),
         database, true},
        {"a dangling link at job.Orig", folder + "job.Orig", link(nowhere), QString(), false},
        {"a link at the stamped safety copy's name", folder + "2024-01-31@0930_job.qsd", link(text), text, false},
        {"a hard link at the backup name", folder + "Backup/20240202_job.qsd",
         [&](const QString &at) {
             ASSERT_EQ(::link(QFile::encodeName(text).constData(), QFile::encodeName(at).constData()), 0);
         },
         text, true},
        {"a link at the backup name to the live schedule", folder + "Backup/20240203_job.qsd", link(source), source,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(c.at);
        const std::optional<Kept> before = c.ledTo.isEmpty() ? std::nullopt : std::optional<Kept>(Kept(c.ledTo));
        DatabaseCopyFailure failure;
        ASSERT_TRUE(CopyDatabaseFile(source, c.at, DatabaseCopyKind::ToName, c.check, &failure))
            << failure.reason.toStdString();
        if (before) {
            EXPECT_TRUE(Kept(c.ledTo) == *before);
            EXPECT_FALSE(QFileInfo::exists(c.ledTo + "-journal"));
        }
        EXPECT_FALSE(QFileInfo::exists(nowhere));
        const struct stat st = LstatOf(c.at);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0644u) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(IntegrityCheck(c.at), "ok");
        EXPECT_EQ(Jobs(c.at), Jobs(source));
    }
    ::umask(oldMask);
    EXPECT_EQ(LeftOvers(folder), QStringList());
    EXPECT_EQ(LeftOvers(folder + "Backup"), QStringList());
    EXPECT_EQ(QDir(outside).entryList(QDir::Files | QDir::Hidden), (QStringList{"other.qsd", "private.txt"}));
}

// A restore follows a link only when the restoring account or root made it,
// or the account that made it owns what it leads to; any other link, at the name, in
// a chain or as a folder part, stops it before anything is written, and
// the failure names the link (the log its owner). Runs as root, dropping
// to nobody where the restoring account must be another than root.
TEST_F(DatabaseFileCopyTest, ARestoreFollowsOnlyLinksItsAccountRootOrTheTargetsOwnerMade)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    if (!other)
        GTEST_SKIP() << why.toStdString();
    const uid_t nobody = other->nobodyUid;
    const uid_t daemon = other->daemonUid;
    ASSERT_EQ(::chmod(QFile::encodeName(folders.root()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString backup = folder + "backup.qsd";
    MakeSchedule(backup, "backup", 30);
    ASSERT_EQ(::chmod(QFile::encodeName(backup).constData(), 0644), 0);

    auto owned = [](const QString &path, uid_t uid) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, gid_t(-1)), 0) << path.toStdString();
    };
    struct Link {
        QString at;     // under the case's folder
        QString to;
        uid_t owner;
    };
    struct Case {
        const char *name;
        bool asNobody;        // else the restore runs as root
        uid_t branchOwner;    // of branch/, which all may write
        QList<Link> links;
        QString untrusted;    // the link that stops it (none: followed)
        uid_t untrustedOwner;
        uid_t fileOwner = 0;  // of real/job.qsd
    };
    const QList<Case> cases{
        {"made by the restoring account", true, 0, {{"branch/job.qsd", "../real/job.qsd", nobody}}, {}, 0},
        {"owned by root", true, daemon, {{"branch/job.qsd", "../real/job.qsd", 0}}, {}, 0},
        // The folder's owner may re-point its links: only the owner of what
        // the link leads to makes it trusted.
        {"a third account's, in a folder it owns, to its own file", false, daemon,
         {{"branch/job.qsd", "../real/job.qsd", daemon}}, {}, 0, daemon},
        {"a third account's, in a folder it owns, to root's file", false, daemon,
         {{"branch/job.qsd", "../real/job.qsd", daemon}}, "branch/job.qsd", daemon},
        {"a third account's, in root's folder all may write", false, 0,
         {{"branch/job.qsd", "../real/job.qsd", daemon}}, "branch/job.qsd", daemon},
        {"a chain with one untrusted link", false, 0,
         {{"branch/job.qsd", "next.qsd", 0}, {"branch/next.qsd", "../real/job.qsd", daemon}}, "branch/next.qsd",
         daemon},
        {"an untrusted folder part under a trusted link", false, 0,
         {{"branch/job.qsd", "hop/job.qsd", 0}, {"branch/hop", "../real", daemon}}, "branch/hop", daemon},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = folder + QStringLiteral("case%1/").arg(++n);
        QDir().mkpath(dir + "branch");
        QDir().mkpath(dir + "real");
        for (const QString &sub : {dir, dir + "branch", dir + "real"})
            ASSERT_EQ(::chmod(QFile::encodeName(sub).constData(), sub == dir ? 0755 : 0777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(dir + "branch").constData(), c.branchOwner, gid_t(-1)), 0);
        const QString file = dir + "real/job.qsd";
        MakeSchedule(file, "old", 10);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
        owned(file, c.fileOwner);
        for (const Link &l : c.links) {
            MakeLink(dir + l.at, l.to);
            owned(dir + l.at, l.owner);
        }
        const QByteArray before = TestFolders::readFile(file);
        const QString live = dir + "branch/job.qsd";

        QString answer;
        if (c.asNobody) {
            const ForkedResult run = RunForked([&] { return RestoreAnswer(backup, live); },
                                               ForkedAccount{nobody, other->nobodyGid, {}});
            ASSERT_TRUE(run.completed) << "status " << run.status;
            answer = QString::fromUtf8(run.answer);
        } else {
            answer = QString::fromUtf8(RestoreAnswer(backup, live));
        }
        if (c.untrusted.isEmpty()) {
            EXPECT_TRUE(answer.startsWith("ok\n")) << answer.toStdString();
            EXPECT_EQ(Jobs(file), Jobs(backup));
        } else {
            const QString link = dir + c.untrusted;
            EXPECT_TRUE(answer.startsWith("failed: The link " + link + " was made by another account"))
                << answer.toStdString();
            EXPECT_TRUE(answer.contains("tarnwick.links: copy over " + live + ": the link " + link + " was made by "
                                        + QString::fromLocal8Bit(::getpwuid(c.untrustedOwner)->pw_name)))
                << answer.toStdString();
            EXPECT_EQ(TestFolders::readFile(file), before);
        }
        EXPECT_TRUE(IsLink(live));
        EXPECT_EQ(LeftOvers(dir + "branch"), QStringList());
        EXPECT_EQ(LeftOvers(dir + "real"), QStringList());
    }
}

// Another account swaps a name while the copy runs: the temporary's for a
// link to a root-only file, once written (before its owner and mode are
// set) or once checked (before its rename or its write into the target),
// or the live target's resolved name between its check and its opening.
// The root-only file keeps everything, and the copy is refused.
TEST_F(DatabaseFileCopyTest, ANameSwappedDuringTheCopyRefusesIt)
{
    const QString secretFolder = folders.root() + "private/";
    QDir().mkpath(secretFolder);
    const QString secret = folders.writeFile("private/secret.txt", "root's secret\n");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(secretFolder).constData(), 0700), 0);
    const Kept kept(secret);

    struct Case {
        const char *name;
        DatabaseCopyKind kind;
        bool check;
        DatabaseCopySeam seam;
        bool targetExists;  // a schedule at the target, else none
    };
    const QList<Case> cases{
        {"to a name, written", DatabaseCopyKind::ToName, true, DatabaseCopySeam::TemporaryWritten, false},
        {"to a name unchecked, written", DatabaseCopyKind::ToName, false, DatabaseCopySeam::TemporaryWritten, true},
        {"to a name, before the rename", DatabaseCopyKind::ToName, true, DatabaseCopySeam::TemporaryChecked, true},
        {"to a name unchecked, before the rename", DatabaseCopyKind::ToName, false,
         DatabaseCopySeam::TemporaryChecked, false},
        {"a new live file, written", DatabaseCopyKind::OverSchedule, true, DatabaseCopySeam::TemporaryWritten, false},
        {"a new live file, before the rename", DatabaseCopyKind::OverSchedule, true,
         DatabaseCopySeam::TemporaryChecked, false},
        {"in place, written", DatabaseCopyKind::OverSchedule, true, DatabaseCopySeam::TemporaryWritten, true},
        {"in place, before the write", DatabaseCopyKind::OverSchedule, true, DatabaseCopySeam::TemporaryChecked,
         true},
        {"the resolved live file", DatabaseCopyKind::OverSchedule, true, DatabaseCopySeam::TargetResolved, true},
        {"the resolved name of a new live file", DatabaseCopyKind::OverSchedule, true,
         DatabaseCopySeam::TargetResolved, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = folder + QStringLiteral("swapped%1.qsd").arg(++n);
        if (c.targetExists)
            MakeSchedule(target, "old", 10);
        const QByteArray before = TestFolders::readFile(target);
        QString swapped;
        SetDatabaseCopySeam([&](DatabaseCopySeam at, const QString &name) {
            if (at != c.seam || !swapped.isEmpty())
                return;
            swapped = name;
            ::unlink(QFile::encodeName(name).constData());
            MakeLink(name, secret);
        });
        DatabaseCopyFailure failure;
        EXPECT_FALSE(CopyDatabaseFile(source, target, c.kind, c.check, &failure));
        SetDatabaseCopySeam({});
        EXPECT_FALSE(swapped.isEmpty()) << "the seam never ran";
        EXPECT_EQ(failure.kind, DatabaseCopyFailureKind::Failed) << failure.reason.toStdString();
        EXPECT_TRUE(Kept(secret) == kept);
        if (c.seam != DatabaseCopySeam::TargetResolved) {
            EXPECT_EQ(TestFolders::readFile(target), before);
        }
        // What another account put in place of the temporary is left for the
        // clean-up of stale temporaries.
        QFile::remove(swapped);
    }
    EXPECT_EQ(LeftOvers(folder), QStringList());
}

// A log another tool left beside a file the copy replaces: valid committed
// frames of a file of the same page size. Replayed into the new file they
// would change its rows; the copy removes it, and its index, first.
TEST_F(DatabaseFileCopyTest, AReplacedFileLosesAStaleWriteAheadLogBesideIt)
{
    const QString other = folder + "other.qsd";
    ASSERT_TRUE(QFile::copy(source, other));
    QByteArray wal, shm;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(other).constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                               "UPDATE JobHeader SET JobNumber = 'from the log';",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        wal = TestFolders::readFile(other + "-wal");
        shm = TestFolders::readFile(other + "-shm");
        sqlite3_close(db);
    }
    ASSERT_FALSE(wal.isEmpty());
    ASSERT_FALSE(shm.isEmpty());
    struct Case {
        const char *name;
        DatabaseCopyKind kind;
        QString target;
    };
    QDir().mkpath(folder + "Backup");
    MakeSchedule(folder + "Backup/20240131_job.qsd", "older backup", 5);
    const QList<Case> cases{
        {"a restore where the live file is missing", DatabaseCopyKind::OverSchedule, folder + "live.qsd"},
        {"a second backup of the day", DatabaseCopyKind::ToName, folder + "Backup/20240131_job.qsd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        folders.writeFile(c.target + "-wal", wal);
        folders.writeFile(c.target + "-shm", shm);
        DatabaseCopyFailure failure;
        ASSERT_TRUE(CopyDatabaseFile(source, c.target, c.kind, true, &failure)) << failure.reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.target + "-wal"));
        EXPECT_FALSE(QFileInfo::exists(c.target + "-shm"));
        EXPECT_EQ(Jobs(c.target), Jobs(source));
    }
}

// A copy's temporary is readable by its maker alone until it is complete:
// seen right after it is written, in a restore over a schedule (written in
// place), over a missing file and in a copy to a name (both renamed into
// place), and the copy then has its final mode.
TEST_F(DatabaseFileCopyTest, ATemporaryIsReadableByItsMakerAloneUntilComplete)
{
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0644), 0);
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char *name;
        DatabaseCopyKind kind;
        bool existing;
        mode_t finalMode;
    };
    const Case cases[] = {
        {"a restore over a schedule", DatabaseCopyKind::OverSchedule, true, 0664},
        {"a restore over a missing file", DatabaseCopyKind::OverSchedule, false, 0644},
        {"a backup", DatabaseCopyKind::ToName, false, 0644},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = folder + QStringLiteral("temp%1.qsd").arg(++n);
        if (c.existing) {
            MakeSchedule(target, "old", 10);
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0664), 0);
        }
        QList<mode_t> seen;
        SetDatabaseCopySeam([&](DatabaseCopySeam at, const QString &name) {
            if (at == DatabaseCopySeam::TemporaryWritten)
                seen << (StatOf(name).st_mode & 07777);
        });
        DatabaseCopyFailure failure;
        const bool copied = CopyDatabaseFile(source, target, c.kind, true, &failure);
        SetDatabaseCopySeam({});
        ASSERT_TRUE(copied) << failure.reason.toStdString();
        EXPECT_EQ(seen, QList<mode_t>{0600});
        EXPECT_EQ(StatOf(target).st_mode & 07777, c.finalMode) << std::oct << (StatOf(target).st_mode & 07777);
        EXPECT_EQ(Jobs(target), Jobs(source));
    }
    ::umask(oldMask);
    EXPECT_EQ(LeftOvers(folder), QStringList());
}

// A folder of the share swapped for the shop user's link to a root-only
// folder once the copy's walk has held it (at the walk's seam), or at each
// seam of the copy: the copy lands in the real folder, and the root-only
// folder keeps every entry as it was (owner, group, mode, bytes) with nothing
// made there.
TEST_F(DatabaseFileCopyTest, AFolderSwappedAfterItsWalkLeadsTheCopyNowhereElse)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    enum class Op { Restore, RestoreOverNoDatabase, Backup, BackupOfSwappedSource, BackupIntoMadeFolder };
    enum class Swapped { Data, Backup };
    enum class At { Walk, TargetResolved, TemporaryWritten, TemporaryChecked };
    struct Case {
        const char *name;
        Op op;
        Swapped swapped;
        At at;
    };
    const QList<Case> cases{
        {"restore in place, at the walk", Op::Restore, Swapped::Data, At::Walk},
        {"restore in place, once resolved", Op::Restore, Swapped::Data, At::TargetResolved},
        {"restore in place, once written", Op::Restore, Swapped::Data, At::TemporaryWritten},
        {"restore in place, before the write", Op::Restore, Swapped::Data, At::TemporaryChecked},
        {"restore over no database, at the walk", Op::RestoreOverNoDatabase, Swapped::Data, At::Walk},
        {"restore over no database, before the rename", Op::RestoreOverNoDatabase, Swapped::Data,
         At::TemporaryChecked},
        {"backup, its Backup folder at the walk", Op::Backup, Swapped::Backup, At::Walk},
        {"backup, its Backup folder once written", Op::Backup, Swapped::Backup, At::TemporaryWritten},
        {"backup, its Backup folder before the rename", Op::Backup, Swapped::Backup, At::TemporaryChecked},
        {"backup, its source's folder at the walk", Op::BackupOfSwappedSource, Swapped::Data, At::Walk},
        {"backup, its source's folder once written", Op::BackupOfSwappedSource, Swapped::Data,
         At::TemporaryWritten},
        {"first backup, the folder it made", Op::BackupIntoMadeFolder, Swapped::Data, At::Walk},
    };
    const QString copyName = "20260101_job.qsd";
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = folders.root() + QStringLiteral("swap%1/").arg(++n);
        HeldFolderSwap swap(root, *accounts);
        // Root's files of the names the copies use.
        MakeSchedule(swap.secret + "job.qsd", "root", 5);
        swap.secretFile(swap.secret + "job.qsd", TestFolders::readFile(swap.secret + "job.qsd"));
        swap.secretFile(swap.secret + "job.qsd-journal", "root's journal");
        swap.secretFile(swap.secretBackup + copyName, "root's backup");
        const QStringList secretBefore = FolderState(swap.secret);

        const QString live = swap.data + "job.qsd";
        const QString restored = root + "chosen.qsd";
        MakeSchedule(restored, "chosen", 30);
        if (c.op == Op::RestoreOverNoDatabase) {
            folders.writeFile(live.mid(folders.root().size()), QByteArray(8192, 'x'));
        } else {
            MakeSchedule(live, "live", 20);
        }
        if (c.op == Op::BackupIntoMadeFolder) {
            ASSERT_TRUE(QDir(swap.backup).removeRecursively());
        }
        const QString out = root + "out/";
        QDir().mkpath(out);

        const bool restore = c.op == Op::Restore || c.op == Op::RestoreOverNoDatabase;
        const QStringList expected = Jobs(restore || c.op == Op::BackupIntoMadeFolder ? restored : live);
        const QString result = restore                              ? live
                               : c.op == Op::BackupOfSwappedSource ? out + copyName
                                                                   : swap.backup + copyName;

        const QString swappedFolder = c.swapped == Swapped::Data ? swap.data : swap.backup;
        bool swapped = false;
        auto swapNow = [&] {
            if (swapped)
                return;
            swapped = true;
            EXPECT_TRUE(c.swapped == Swapped::Data ? swap.swapData() : swap.swapBackup());
        };
        SetTrustedWalkSeam([&](const TrustedPath &walked) {
            if (c.at == At::Walk && walked.path.startsWith(swappedFolder.chopped(1)))
                swapNow();
        });
        SetDatabaseCopySeam([&](DatabaseCopySeam at, const QString &) {
            if ((c.at == At::TargetResolved && at == DatabaseCopySeam::TargetResolved)
                || (c.at == At::TemporaryWritten && at == DatabaseCopySeam::TemporaryWritten)
                || (c.at == At::TemporaryChecked && at == DatabaseCopySeam::TemporaryChecked))
                swapNow();
        });
        DatabaseCopyFailure failure;
        bool copied = false;
        if (restore) {
            copied = CopyDatabaseFile(restored, live, DatabaseCopyKind::OverSchedule, true, &failure);
        } else if (c.op == Op::BackupIntoMadeFolder) {
            const TrustedPath made = HoldTrustedFolder(swap.backup.chopped(1), true);
            EXPECT_TRUE(made.ok()) << made.error.toStdString();
            copied = made.ok() && CopyDatabaseFileTo(restored, made.folder, copyName, true, &failure);
        } else {
            copied = CopyDatabaseFile(live, result, DatabaseCopyKind::ToName, true, &failure);
        }
        SetTrustedWalkSeam({});
        SetDatabaseCopySeam({});
        EXPECT_TRUE(swapped) << "the seam never ran";
        swap.restore();
        EXPECT_TRUE(copied) << failure.reason.toStdString();
        EXPECT_EQ(FolderState(swap.secret), secretBefore);
        EXPECT_EQ(Jobs(result), expected);
        EXPECT_EQ(LeftOvers(swap.data), QStringList());
        EXPECT_EQ(LeftOvers(swap.backup), QStringList());
    }
}
