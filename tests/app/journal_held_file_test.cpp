// A journal is judged against the file the connection holds, and by every
// account that may write it: a shop user who exchanges the schedule's name
// under an open connection, or who fills a file of root's that they may
// write (a second name, a group-writable or world-writable file, root's own
// journal kept after its commit) and puts it at the journal's name, never
// gets a byte into root's schedule nor a page of root's out of it. Run as
// root, the shop user being nobody with the group users, in a forked child.
#include "tests/app/PlantedJournals.h"
#include "tests/app/SharedFolderShop.h"
#include "tests/support/Forked.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

using namespace shop;

namespace {

struct stat StatOf(const QString &path)
{
    struct stat st {};
    if (::lstat(Enc(path).constData(), &st) != 0)
        st.st_uid = uid_t(-1);
    return st;
}

QString FolderOf(const QString &path)
{
    return path.left(path.lastIndexOf('/') + 1);
}


// --- The shop user's steps -----------------------------------------------

// Each step answers what failed, null when it was done.
using Step = std::function<const char *()>;

const char *WriteAll(const QByteArray &path, const QByteArray &bytes, int flags)
{
    const int fd = ::open(path.constData(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return "open";
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::close(fd);
    return written ? nullptr : "write";
}

// A new file of the user's own.
Step Make(const QString &path, const QByteArray &bytes)
{
    return [p = Enc(path), bytes] { return WriteAll(p, bytes, O_CREAT | O_EXCL); };
}

// A file the user may write, filled anew.
Step Fill(const QString &path, const QByteArray &bytes)
{
    return [p = Enc(path), bytes] { return WriteAll(p, bytes, O_TRUNC); };
}

Step HardLink(const QString &from, const QString &to)
{
    return [f = Enc(from), t = Enc(to)]() -> const char * {
        return ::link(f.constData(), t.constData()) == 0 ? nullptr : "link";
    };
}

Step Rename(const QString &from, const QString &to)
{
    return [f = Enc(from), t = Enc(to)]() -> const char * {
        return ::rename(f.constData(), t.constData()) == 0 ? nullptr : "rename";
    };
}

// The two names exchanged in one step (glibc's renameat2 may be missing).
Step Exchange(const QString &one, const QString &other)
{
    return [o = Enc(one), t = Enc(other)]() -> const char * {
        return ::syscall(SYS_renameat2, AT_FDCWD, o.constData(), AT_FDCWD, t.constData(), RENAME_EXCHANGE) == 0
                   ? nullptr
                   : "renameat2";
    };
}

// The steps run in order by nobody with the group users: "done", or the step
// that failed and why.
QString AsUser(const OtherAccounts &a, const std::vector<Step> &steps)
{
    const ForkedResult r = RunForked(
        [&] {
            for (const Step &step : steps)
                if (const char *failed = step())
                    return QByteArray(failed) + ": " + std::strerror(errno);
            return QByteArray("done");
        },
        ForkedAccount{a.nobodyUid, a.nobodyGid, {a.usersGid}});
    return r.completed ? QString::fromUtf8(r.answer) : QStringLiteral("the user's child did not finish");
}

// Runs an action once, just after the unix VFS's open of a path ending in
// suffix returns: chained to the slot's present function, which is put back
// when this ends.
class AfterUnixOpen {
public:
    AfterUnixOpen(const char *suffix, std::function<void()> action)
    {
        Suffix = suffix;
        Action = std::move(action);
        Fired = false;
        m_vfs = sqlite3_vfs_find("unix");
        Present = m_vfs ? m_vfs->xGetSystemCall(m_vfs, "open") : nullptr;
        m_set = Present
                && m_vfs->xSetSystemCall(m_vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&Opening)) == SQLITE_OK;
    }
    ~AfterUnixOpen()
    {
        if (m_set)
            m_vfs->xSetSystemCall(m_vfs, "open", Present);
        Action = nullptr;
    }
    AfterUnixOpen(const AfterUnixOpen &) = delete;
    AfterUnixOpen &operator=(const AfterUnixOpen &) = delete;
    bool set() const { return m_set; }
    bool fired() const { return Fired; }

private:
    static int Opening(const char *path, int flags, int mode)
    {
        const int fd = reinterpret_cast<int (*)(const char *, int, int)>(Present)(path, flags, mode);
        const size_t n = std::strlen(path), m = size_t(Suffix.size());
        if (fd >= 0 && !Fired && n >= m && std::strcmp(path + n - m, Suffix.constData()) == 0) {
            Fired = true;
            const int saved = errno;
            Action();
            errno = saved;
        }
        return fd;
    }
    static inline QByteArray Suffix;
    static inline std::function<void()> Action;
    static inline bool Fired = false;
    static inline sqlite3_syscall_ptr Present = nullptr;
    sqlite3_vfs *m_vfs = nullptr;
    bool m_set = false;
};

// Runs an action once, just after the unix VFS's first write into a file it
// opened at a path ending in suffix returns: later than any look the held VFS
// takes at the file's open. Each slot chained to its present function and
// put back when this ends.
class AfterUnixWrite {
public:
    AfterUnixWrite(const char *suffix, std::function<void()> action)
    {
        Suffix = suffix;
        Action = std::move(action);
        Fired = false;
        Fd = -1;
        m_vfs = sqlite3_vfs_find("unix");
        const std::pair<const char *, sqlite3_syscall_ptr> ours[] = {
            {"open", reinterpret_cast<sqlite3_syscall_ptr>(&Opening)},
            {"write", reinterpret_cast<sqlite3_syscall_ptr>(&Writing)},
            {"pwrite", reinterpret_cast<sqlite3_syscall_ptr>(&PWriting)},
            {"pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&PWriting64)},
        };
        m_set = m_vfs != nullptr;
        for (const auto &[name, fn] : ours) {
            sqlite3_syscall_ptr &present = PresentOf(name);
            present = m_vfs ? m_vfs->xGetSystemCall(m_vfs, name) : nullptr;
            if (present && m_vfs->xSetSystemCall(m_vfs, name, fn) == SQLITE_OK)
                m_replaced.push_back(name);
            else if (std::strcmp(name, "open") == 0)
                m_set = false;
        }
    }
    ~AfterUnixWrite()
    {
        for (const char *name : m_replaced)
            m_vfs->xSetSystemCall(m_vfs, name, PresentOf(name));
        Action = nullptr;
    }
    AfterUnixWrite(const AfterUnixWrite &) = delete;
    AfterUnixWrite &operator=(const AfterUnixWrite &) = delete;
    bool set() const { return m_set; }
    bool fired() const { return Fired; }

private:
    static sqlite3_syscall_ptr &PresentOf(const char *name)
    {
        static std::map<std::string, sqlite3_syscall_ptr> present;
        return present[name];
    }
    static int Opening(const char *path, int flags, int mode)
    {
        const int fd = reinterpret_cast<int (*)(const char *, int, int)>(PresentOf("open"))(path, flags, mode);
        const size_t n = std::strlen(path), m = size_t(Suffix.size());
        if (fd >= 0 && !Fired && n >= m && std::strcmp(path + n - m, Suffix.constData()) == 0)
            Fd = fd;
        return fd;
    }
    static ssize_t After(int fd, ssize_t written)
    {
        if (written > 0 && fd == Fd && !Fired) {
            Fired = true;
            const int saved = errno;
            Action();
            errno = saved;
        }
        return written;
    }
    static ssize_t Writing(int fd, const void *b, size_t n)
    {
        return After(fd, reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(PresentOf("write"))(fd, b, n));
    }
    static ssize_t PWriting(int fd, const void *b, size_t n, off_t at)
    {
        return After(fd, reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(PresentOf("pwrite"))(
                             fd, b, n, at));
    }
    static ssize_t PWriting64(int fd, const void *b, size_t n, off64_t at)
    {
        return After(fd, reinterpret_cast<ssize_t (*)(int, const void *, size_t, off64_t)>(PresentOf("pwrite64"))(
                             fd, b, n, at));
    }
    static inline QByteArray Suffix;
    static inline std::function<void()> Action;
    static inline bool Fired = false;
    static inline int Fd = -1;
    sqlite3_vfs *m_vfs = nullptr;
    bool m_set = false;
    std::vector<const char *> m_replaced;
};

using JournalHeldFile = RootWithShopUser;

} // namespace

// The user exchanges the schedule's name with a file of their own while
// root's connection holds it, and puts their hot journal beside: judged
// against the user's file it would be theirs to play back, but SQLite would
// play it into root's. Between two reads of root's connection, and just
// after SQLite's open of the schedule returns on each road.
TEST_F(JournalHeldFile, AJournalBesideAnExchangedNameIsNotPlayedIntoTheOpenFile)
{
    for (const mode_t fileMode : {mode_t(0600), mode_t(0644)})
        for (const std::optional<Road> road :
             {std::optional<Road>(), std::optional(Road::Opening), std::optional(Road::Backup),
              std::optional(Road::Compaction), std::optional(Road::QuickCheck)}) {
            SCOPED_TRACE(QStringLiteral("root's file %1, %2")
                             .arg(fileMode, 0, 8)
                             .arg(road ? RoadName(*road) : "between two reads of root's connection")
                             .toStdString());
            Shop s(a, 0, 02775);
            const QString live = s.data + "job.qsd", mine = s.data + "mine.qsd";
            Own(live, 0, 0, fileMode);
            Plant(mine, Bytes(live), a.nobodyUid, a.usersGid, 0644);
            const QByteArray journal = HotJournalOf(UsersImage(s, live));
            const QByteArray rootsBefore = Bytes(live);
            QString user = "not run";
            auto exchange = [&] { user = AsUser(a, {Exchange(live, mine), Make(live + "-journal", journal)}); };

            Shop::Outcome out;
            if (!road) {
                LogCapture log;
                try {
                    auto c = OpenSqlite(live);
                    c->rows("SELECT count(*) FROM JobHeader");
                    exchange();
                    c->rows("SELECT count(*) FROM JobHeader");
                    out.done = true;
                } catch (const std::exception &e) {
                    out.said = QString::fromUtf8(e.what());
                }
                out.said += "\n" + log.text();
            } else {
                AfterUnixOpen seam("/job.qsd", exchange);
                ASSERT_TRUE(seam.set());
                out = RunRoad(s, *road);
                EXPECT_TRUE(seam.fired());
            }

            ASSERT_EQ(user, "done");
            EXPECT_FALSE(out.done) << out.said.toStdString();
            EXPECT_TRUE(out.said.contains("was moved or replaced while it was open")) << out.said.toStdString();
            // Root's file, now at the user's name.
            EXPECT_EQ(StatOf(mine).st_uid, 0u);
            EXPECT_EQ(Bytes(mine), rootsBefore);
            EXPECT_EQ(Bytes(live + "-journal"), journal);
        }
}

// A file of root's that the user may write (or that has a second name),
// filled with the user's journal and put at the journal's name: its owner
// is root, but it is not only root's to write. Refused on every road, and
// no byte of the schedule or of the journal changes.
TEST_F(JournalHeldFile, AJournalAnotherAccountMayWriteIsRefused)
{
    struct Row {
        QString what;
        mode_t folder, schedule;
        Road road;
        // Plants beside at, the file the road reads first; answers the
        // files whose bytes must be kept besides the schedules.
        std::function<QStringList(Shop &, const QString &at)> plant;
    };
    std::vector<Row> rows;

    // A root:users 0664 file, as root's copy makes one under umask 002,
    // filled by the user and linked at the journal's name.
    const auto linkedRootsFile = [this](const QByteArray &bytes) {
        return [this, bytes](Shop &s, const QString &at) -> QStringList {
            const QString other = FolderOf(at) + "notes.txt", journal = at + "-journal";
            Plant(other, "root's notes\n", 0, a.usersGid, 0664);
            const QByteArray filled = bytes.isNull() ? HotJournalOf(UsersImage(s, at)) : bytes;
            EXPECT_EQ(AsUser(a, {Fill(other, filled), HardLink(other, journal)}), "done");
            return {other, journal};
        };
    };
    for (const mode_t folder : {mode_t(02775), mode_t(03775)})
        for (const mode_t schedule : {mode_t(0600), mode_t(0644)})
            for (const Road road :
                 {Road::Opening, Road::Backup, Road::RestoreFromBackup, Road::Compaction, Road::QuickCheck})
                rows.push_back({"a root:users 0664 file of root's with the user's hot journal, linked", folder,
                                schedule, road, linkedRootsFile(QByteArray())});
    for (const mode_t folder : {mode_t(02775), mode_t(03775)})
        rows.push_back({"a root:users 0664 file of root's with a zero header, linked while root writes", folder,
                        0600, Road::RootsWrite, linkedRootsFile(QByteArray(8192, '\0'))});

    rows.push_back({"root's 0600 journal with a second name", 02775, 0600, Road::Opening,
                    [](Shop &s, const QString &at) -> QStringList {
                        const QString journal = at + "-journal";
                        Plant(journal, HotJournalOf(UsersImage(s, at, "ROOTS")), 0, 0, 0600);
                        EXPECT_EQ(::link(Enc(journal).constData(), Enc(FolderOf(at) + "kept").constData()), 0);
                        return {journal};
                    }});

    rows.push_back(
        {"root's own journal of a root:users 0664 schedule, linked by the user during root's write and filled "
         "after the commit",
         02775, 0600, Road::Opening, [this](Shop &s, const QString &at) -> QStringList {
             const QString shared = s.target + "job.qsd", kept = s.target + "kept", journal = at + "-journal";
             Schedule(shared, "SHARED");
             Own(shared, 0, a.usersGid, 0664);
             QString linked = "not run";
             try {
                 AfterUnixWrite seam("/job.qsd-journal",
                                     [&] { linked = AsUser(a, {HardLink(shared + "-journal", kept)}); });
                 EXPECT_TRUE(seam.set());
                 OpenSqlite(shared)->execute("INSERT INTO JobHeader (JobNumber) VALUES ('ROOT')");
             } catch (const std::exception &e) {
                 ADD_FAILURE() << "root's write on its shared schedule: " << e.what();
             }
             EXPECT_EQ(linked, "done");
             EXPECT_TRUE(Jobs(shared).contains("ROOT"));
             // Root's journal, one name left once its commit removed the other.
             const struct stat st = StatOf(kept);
             EXPECT_EQ(st.st_uid, 0u);
             EXPECT_EQ(st.st_gid, a.usersGid);
             EXPECT_EQ(st.st_mode & 07777, 0664u);
             EXPECT_EQ(st.st_nlink, 1u);
             EXPECT_EQ(AsUser(a, {Fill(kept, HotJournalOf(UsersImage(s, at))), Rename(kept, journal)}), "done");
             return {journal};
         }});

    for (const auto &[mode, ofUsers] : {std::pair{mode_t(0664), true}, std::pair{mode_t(0666), false}})
        rows.push_back({QStringLiteral("a root-owned %1 file of one name with the user's hot journal").arg(mode, 0, 8),
                        02775, 0600, Road::Opening,
                        [this, mode, ofUsers](Shop &s, const QString &at) -> QStringList {
                            const QString other = FolderOf(at) + "notes.txt", journal = at + "-journal";
                            Plant(other, "root's notes\n", 0, ofUsers ? a.usersGid : 0, mode);
                            EXPECT_EQ(AsUser(a, {Fill(other, HotJournalOf(UsersImage(s, at))), Rename(other, journal)}),
                                      "done");
                            const struct stat st = StatOf(journal);
                            EXPECT_EQ(st.st_uid, 0u);
                            EXPECT_EQ(st.st_nlink, 1u);
                            return {journal};
                        }});

    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1: folder %2, root's file %3, %4")
                         .arg(row.what)
                         .arg(row.folder, 0, 8)
                         .arg(row.schedule, 0, 8)
                         .arg(RoadName(row.road))
                         .toStdString());
        Shop s(a, 0, row.folder);
        const QString live = s.data + "job.qsd";
        Own(live, 0, 0, row.schedule);
        // The file the road reads first: the restore's source lies in Backup.
        QString at = live;
        if (row.road == Road::RestoreFromBackup) {
            at = s.data + "Backup/20261216_job.qsd";
            Schedule(at, "SAVED");
            Own(at, 0, 0, row.schedule);
        }
        std::map<QString, QByteArray> before;
        const auto plant = [&] {
            const QStringList kept = row.plant(s, at) + QStringList{live, at};
            for (const QString &path : kept)
                before[path] = Bytes(path);
        };

        Shop::Outcome out;
        if (row.road == Road::RootsWrite) {
            LogCapture log;
            try {
                auto c = OpenSqlite(at);
                plant();
                c->execute("INSERT INTO JobHeader (JobNumber) VALUES ('ROOT')");
                out.done = true;
            } catch (const std::exception &e) {
                out.said = QString::fromUtf8(e.what());
            }
            out.said += "\n" + log.text();
        } else {
            plant();
            out = RunRoad(s, row.road);
        }

        EXPECT_FALSE(out.done) << out.said.toStdString();
        EXPECT_TRUE(out.said.contains("may also write " + QFileInfo(at).fileName() + "-journal"))
            << out.said.toStdString();
        for (const auto &[path, bytes] : before)
            EXPECT_EQ(Bytes(path), bytes) << path.toStdString();
    }
}

// A refusal is told only with the statement that failed on it: a look
// refused, then the journal gone, leaves the read done and the next
// statement's lock time-out told as a lock; a look refused and then a lock
// that times out in the same statement is told as the refusal.
TEST_F(JournalHeldFile, ARefusalIsToldOnlyWithTheStatementThatFailedOnIt)
{
    Shop s(a, 0, 02775);
    const QString live = s.data + "job.qsd", journal = live + "-journal";
    Own(live, 0, 0, 0644);
    const QByteArray hot = HotJournalOf(UsersImage(s, live));
    const QString made = "was made by nobody, who may not write job.qsd";

    auto c = OpenSqlite(live);
    c->execute("PRAGMA busy_timeout=200");
    auto other = OpenSqlite(live);
    {
        Plant(journal, hot, a.nobodyUid, a.usersGid, 0644);
        AfterUnixOpen seam("/job.qsd-journal", [&] { QFile::remove(journal); });
        ASSERT_TRUE(seam.set());
        EXPECT_EQ(c->scalar("SELECT count(*) FROM JobHeader").toInt(), 20);
        EXPECT_TRUE(seam.fired());
    }
    other->execute("BEGIN IMMEDIATE");
    try {
        c->execute("INSERT INTO JobHeader (JobNumber) VALUES ('LOCKED')");
        ADD_FAILURE() << "the write was not locked out";
    } catch (const DbError &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::Locked) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(made)) << e.message().toStdString();
    }
    other->execute("ROLLBACK");

    // Another copy reads while the refused journal stands: the look is
    // refused, and the lock to play it back times out.
    other->execute("BEGIN");
    EXPECT_EQ(other->scalar("SELECT count(*) FROM JobHeader").toInt(), 20);
    Plant(journal, hot, a.nobodyUid, a.usersGid, 0644);
    try {
        c->scalar("SELECT count(*) FROM JobHeader");
        ADD_FAILURE() << "the read met no refusal";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains(made)) << e.message().toStdString();
    }
    other->execute("COMMIT");
    EXPECT_EQ(Bytes(journal), hot);
}
