// What another account plants beside a schedule in a shared folder: a hot
// rollback journal, a write-ahead log, a journal naming a "super-journal",
// a journal kept open to read what is written into it. None of it reaches a
// database its maker may not write, on any road that opens one; what the
// database's own users left is rolled back as SQLite does. Run as root, the
// shop user being nobody of group users.
#include "tests/app/PlantedJournals.h"

#include "platform/db/HeldSqliteVfs.h"
#include "tests/support/Forked.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace shop;

namespace {

using BesideScheduleFiles = RootWithShopUser;

} // namespace

TEST_F(BesideScheduleFiles, AShopUsersHotJournalIsNeverPlayedBack)
{
    for (const mode_t folderMode : {mode_t(02775), mode_t(03775)})
        for (const mode_t fileMode : {mode_t(0644), mode_t(0600)})
            for (const Road road :
                 {Road::Opening, Road::Backup, Road::RestoreFromBackup, Road::Compaction, Road::QuickCheck}) {
                SCOPED_TRACE(QStringLiteral("folder %1, root's file %2, %3")
                                 .arg(folderMode, 0, 8)
                                 .arg(fileMode, 0, 8)
                                 .arg(RoadName(road))
                                 .toStdString());
                Shop s(a, 0, folderMode);
                const QString live = s.data + "job.qsd";
                Own(live, 0, 0, fileMode);
                // The file the road reads first: the restore's source lies in Backup.
                QString planted = live;
                if (road == Road::RestoreFromBackup) {
                    planted = s.data + "Backup/20261216_job.qsd";
                    Schedule(planted, "SAVED");
                    Own(planted, 0, 0, fileMode);
                }
                Plant(planted + "-journal", HotJournalOf(UsersImage(s, planted)), a.nobodyUid, a.usersGid);
                const QByteArray liveBefore = Bytes(live), plantedBefore = Bytes(planted),
                                 journalBefore = Bytes(planted + "-journal");

                const Shop::Outcome out = RunRoad(s, road);

                EXPECT_FALSE(out.done);
                EXPECT_TRUE(out.said.contains(QFileInfo(planted).fileName()
                                              + "-journal beside " + QFileInfo(planted).fileName()
                                              + " was made by nobody, who may not write "
                                              + QFileInfo(planted).fileName()
                                              + "; it was not used and nothing was written."))
                    << out.said.toStdString();
                EXPECT_EQ(Bytes(live), liveBefore);
                EXPECT_EQ(Bytes(planted), plantedBefore);
                EXPECT_EQ(Bytes(planted + "-journal"), journalBefore);
                EXPECT_EQ(OwnerOf(planted + "-journal"), a.nobodyUid);
                // Logged once, however often SQLite asked for it.
                EXPECT_LE(out.said.count("was made by nobody, who may not write"), 2);
            }
}

// Beside root's 0600 file: what else another account may leave, and what a
// legitimate maker's journal may still not do.
TEST_F(BesideScheduleFiles, NothingElseBesideTheFileReachesIt)
{
    {
        SCOPED_TRACE("the shop user's write-ahead log");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, 0, 0600);
        // The user's WAL-mode copy with one row added, its log taken while open.
        const QString copy = s.fx.folders.root() + "walcopy.qsd";
        ASSERT_TRUE(QFile::copy(live, copy));
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(Enc(copy).constData(), &db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                               "INSERT INTO JobHeader (JobNumber) VALUES ('USERWAL');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        const QByteArray wal = Bytes(copy + "-wal");
        sqlite3_close(db);
        ASSERT_FALSE(wal.isEmpty());
        Plant(live + "-wal", wal, a.nobodyUid, a.usersGid);
        const QByteArray before = Bytes(live);
        const Shop::Outcome out = OpenBranch(s);
        EXPECT_FALSE(out.done) << out.said.toStdString();
        EXPECT_TRUE(out.said.contains("job.qsd-wal beside job.qsd was not used")) << out.said.toStdString();
        EXPECT_EQ(Bytes(live), before);
        EXPECT_EQ(OwnerOf(live + "-wal"), a.nobodyUid);
    }
    {
        SCOPED_TRACE("a journal its maker may play back, naming a root-only file as its super-journal");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, 0, 0600);
        Plant(live + "-journal", HotJournalOf(UsersImage(s, live), Enc(s.secret + "secret.txt")), 0, 0);
        OpenSqlite(live)->rows("SELECT count(*) FROM JobHeader");
        EXPECT_EQ(Bytes(s.secret + "secret.txt"), kSecret);
    }
    {
        SCOPED_TRACE("a zero-header journal of the shop user's, held open while root writes");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, 0, 0600);
        Plant(live + "-journal", QByteArray(8192, '\0'), a.nobodyUid, a.usersGid, 0666);
        const int held = ::open(Enc(live + "-journal").constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const QByteArray before = Bytes(live);
        QString said;
        try {
            auto c = OpenSqlite(live);
            c->execute("INSERT INTO JobHeader (JobNumber) VALUES ('ROOT')");
        } catch (const std::exception &e) {
            said = QString::fromUtf8(e.what());
        }
        EXPECT_TRUE(said.contains("was made by nobody")) << said.toStdString();
        EXPECT_EQ(Bytes(live), before);
        QByteArray seen(16384, 'x');
        const ssize_t n = ::pread(held, seen.data(), size_t(seen.size()), 0);
        ::close(held);
        EXPECT_EQ(seen.left(int(n)), QByteArray(8192, '\0'));
    }
}

// The journals the database's own users leave are rolled back as SQLite
// rolls them back.
TEST_F(BesideScheduleFiles, ALegitimateMakersJournalIsPlayedBack)
{
    {
        SCOPED_TRACE("the shop user's journal beside the shop user's own file");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, a.nobodyUid, a.nobodyGid, 0644);
        Plant(live + "-journal", HotJournalOf(UsersImage(s, live)), a.nobodyUid, a.nobodyGid);
        const Shop::Outcome out = OpenBranch(s);
        EXPECT_TRUE(out.done) << out.said.toStdString();
        EXPECT_TRUE(Jobs(live).contains("USER1"));
        EXPECT_FALSE(QFile::exists(live + "-journal"));
    }
    {
        SCOPED_TRACE("root's journal beside root's file");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, 0, 0600);
        Plant(live + "-journal", HotJournalOf(UsersImage(s, live, "ROOTS")), 0, 0);
        const Shop::Outcome out = OpenBranch(s);
        EXPECT_TRUE(out.done) << out.said.toStdString();
        EXPECT_TRUE(Jobs(live).contains("ROOTS"));
    }
    {
        SCOPED_TRACE("a member of the file's group, beside a group-writable file");
        // The system's group list need not name a member of users: the row
        // runs in a child whose private mount namespace puts over /etc/group
        // a copy that lists daemon in users. The system's file is never
        // touched.
        const struct passwd *pw = ::getpwuid(a.daemonUid);
        ASSERT_NE(pw, nullptr);
        const QByteArray member = pw->pw_name;
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, a.usersGid, 0664);
        Plant(live + "-journal", HotJournalOf(UsersImage(s, live, "MEMBER")), a.daemonUid, a.usersGid);
        const QByteArray systemGroups = Bytes("/etc/group");
        QByteArray groups;
        for (const QByteArray &line : systemGroups.split('\n')) {
            const QList<QByteArray> fields = line.split(':');
            QByteArray kept = line;
            if (fields.size() == 4 && fields[2].toUInt() == a.usersGid)
                kept = fields[0] + ":" + fields[1] + ":" + fields[2] + ":"
                       + (fields[3].isEmpty() ? member : fields[3] + "," + member);
            if (!kept.isEmpty())
                groups += kept + "\n";
        }
        const QString groupCopy = s.fx.folders.root() + "group";
        Plant(groupCopy, groups, 0, 0);
        const ForkedResult r = RunForked([&] {
            ::testing::TestPartResultArray failures;
            QByteArray answer;
            {
                ::testing::ScopedFakeTestPartResultReporter reporter(&failures);
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount(Enc(groupCopy).constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
                    return QByteArray("no private group file: ") + std::strerror(errno);
                const struct group *users = ::getgrgid(a.usersGid);
                bool listed = false;
                for (char **m = users ? users->gr_mem : nullptr; m && *m; ++m)
                    listed = listed || member == *m;
                if (!listed)
                    return QByteArray("the private group file does not list ") + member;
                const Shop::Outcome out = OpenBranch(s);
                answer = out.done ? QByteArray("opened") : "refused: " + out.said.toUtf8();
            }
            for (int i = 0; i < failures.size(); ++i)
                answer += QByteArray("\n") + failures.GetTestPartResult(i).summary();
            return answer;
        });
        ASSERT_FALSE(r.timedOut);
        ASSERT_TRUE(r.completed) << r.status;
        EXPECT_EQ(r.answer, "opened");
        EXPECT_TRUE(Jobs(live).contains("MEMBER"));
        EXPECT_FALSE(QFile::exists(live + "-journal"));
        EXPECT_EQ(Bytes("/etc/group"), systemGroups);
    }
}

// A journal put at the name after the look at it is never the one used:
// SQLite opens the entry that was looked at, and the next look at the name
// refuses the other, then and at the next opening.
TEST_F(BesideScheduleFiles, AJournalSwappedInAfterTheLookIsNotUsed)
{
    Shop s(a, 0, 02775);
    const QString live = s.data + "job.qsd";
    Own(live, 0, 0, 0600);
    Plant(live + "-journal", HotJournalOf(UsersImage(s, live, "ROOTS")), 0, 0);
    Plant(s.data + "user-journal", HotJournalOf(UsersImage(s, live, "USER1")), a.nobodyUid, a.usersGid);
    const QByteArray users = Bytes(s.data + "user-journal");

    // Swapped in at SQLite's own open of the journal, after the look.
    static QByteArray From, To;
    static bool Swapped;
    From = Enc(s.data + "user-journal");
    To = Enc(live + "-journal");
    Swapped = false;
    static sqlite3_syscall_ptr RealOpen = nullptr;
    sqlite3_vfs *unix = sqlite3_vfs_find("unix");
    ASSERT_NE(unix, nullptr);
    RealOpen = unix->xGetSystemCall(unix, "open");
    auto swapping = +[](const char *path, int flags, int mode) -> int {
        const size_t n = std::strlen(path);
        if (!Swapped && n > 8 && std::strcmp(path + n - 8, "-journal") == 0) {
            Swapped = ::rename(From.constData(), To.constData()) == 0;
        }
        return reinterpret_cast<int (*)(const char *, int, int)>(RealOpen)(path, flags, mode);
    };
    ASSERT_EQ(unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(swapping)), SQLITE_OK);
    const Shop::Outcome first = OpenBranch(s);
    unix->xSetSystemCall(unix, "open", RealOpen);
    ASSERT_TRUE(Swapped);

    EXPECT_FALSE(first.done);
    EXPECT_TRUE(first.said.contains("job.qsd-journal beside job.qsd was made by nobody")) << first.said.toStdString();
    EXPECT_EQ(Bytes(live + "-journal"), users);
    EXPECT_EQ(OwnerOf(live + "-journal"), a.nobodyUid);

    const QByteArray before = Bytes(live);
    const Shop::Outcome next = OpenBranch(s);
    EXPECT_FALSE(next.done);
    EXPECT_TRUE(next.said.contains("job.qsd-journal beside job.qsd was made by nobody")) << next.said.toStdString();
    EXPECT_EQ(Bytes(live), before);
}
