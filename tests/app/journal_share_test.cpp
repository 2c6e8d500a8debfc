// A share whose files all show the owner, group and mode of its mount (as a
// shop's drive mounted with uid=, gid= and file_mode=, or vfat): the kernel
// lets only that owner change a file's mode or list, so a journal made there
// keeps the access the share gives it and is judged as it stands. Made for
// the test with FUSE (bindfs with the kernel's ownership checks). Run as
// root, the shop users being nobody and daemon with the group users.
#include "tests/app/CrashedWriters.h"


#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>

#include <grp.h>
#include <sys/mount.h>

using namespace shop;
using namespace crashed;

namespace {

// A FUSE share of source at mount, unmounted when this ends.
class Share {
public:
    Share(const QString &source, const QString &mount, const QStringList &options)
        : m_mount(mount)
    {
        const QString bindfs = QStandardPaths::findExecutable("bindfs");
        if (bindfs.isEmpty()) {
            m_why = "bindfs is not installed (scripts/setup installs it)";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "/dev/fuse cannot be used here";
            return;
        }
        QDir().mkpath(mount);
        QProcess p;
        p.start(bindfs, options + QStringList{source, mount});
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m_why = "bindfs did not mount the share: " + QString::fromLocal8Bit(p.readAllStandardError());
            return;
        }
        m_mounted = true;
    }
    ~Share()
    {
        if (m_mounted)
            ::umount2(Enc(m_mount).constData(), MNT_DETACH);
    }
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }

private:
    QString m_mount, m_why;
    bool m_mounted = false;
};

using JournalOnAShare = ShopUsers;

// What an account's copy answered of one operation.
std::string AsAccount(const ForkedAccount &as, const std::function<QString()> &work)
{
    const ForkedResult r = RunForked([&] { return work().toUtf8(); }, as);
    return r.completed ? r.answer.toStdString() : "the copy ended, status " + std::to_string(r.status);
}

} // namespace

TEST_F(JournalOnAShare, EveryAccountTheShareLetsWriteWritesTheSchedule)
{
    Shop s(a, 0, 02775);
    const QString source = s.fx.folders.root() + "share-source/", mount = s.fx.folders.root() + "share/";
    ASSERT_TRUE(QDir().mkpath(source + "Backup"));
    Schedule(source + "job.qsd", "LIVE");
    Own(source + "job.qsd", 0, 0, 0600);
    const Share share(source, mount,
                      {"-u", "root", "-g", "users", "-p", "0664,a+D", "-o", "default_permissions", "--chmod-ignore",
                       "--chown-ignore"});
    ASSERT_TRUE(share.mounted()) << share.why().toStdString();
    const QString live = mount + "job.qsd";
    const struct stat shown = StatOf(live);
    ASSERT_EQ(shown.st_uid, 0u);
    ASSERT_EQ(shown.st_gid, a.usersGid);
    ASSERT_EQ(shown.st_mode & 0777, 0664u);

    // The shop user's post, compaction and backup's copy.
    ExpectRolledBack(LookAs(nobody, live, "POST"), Committed());
    QStringList jobs = Committed() << "POST";
    jobs.sort();
    EXPECT_EQ(Jobs(live), jobs);
    EXPECT_EQ(AsAccount(nobody,
                        [&] {
                            QString error;
                            return CompactSqliteFileInPlace(live, &error) ? QStringLiteral("compacted") : error;
                        }),
              "compacted");
    EXPECT_EQ(AsAccount(nobody,
                        [&] {
                            DatabaseCopyFailure f;
                            return CopyDatabaseFile(live, mount + "Backup/20261216_job.qsd", DatabaseCopyKind::ToName,
                                                    true, &f)
                                       ? QStringLiteral("copied")
                                       : f.reason;
                        }),
              "copied");
    EXPECT_EQ(Jobs(mount + "Backup/20261216_job.qsd"), jobs);

    // A writer killed mid-transaction, played back by the other account.
    const Crash crash = CrashWriter(live, nobody);
    if (HotCrash(crash)) {
        ExpectRolledBack(LookAs(daemon, live, "NEXT"), jobs);
        QStringList after = jobs << "NEXT";
        after.sort();
        EXPECT_EQ(Jobs(live), after);
        EXPECT_FALSE(Exists(live + "-journal"));
    }
}

// A share that gives new files a wider mode than the schedule's: the
// journal it makes may be written by every account, and is refused in the
// file system's words, whether the kernel refused this account the mode
// change or the share answered it with success and changed nothing (its
// owner's copy and root's): no other copy stopped, nothing is left to
// remove or restore.
TEST_F(JournalOnAShare, AJournalTheShareGivesAWiderAccessIsRefusedAndRemoved)
{
    struct Row {
        const char *what;
        const char *shareOwner;
        std::optional<ForkedAccount> poster;  // root when none
    };
    const Row rows[] = {
        {"another account's post on root's share", "root", nobody},
        {"the share's owner's post", "nobody", nobody},
        {"root's post on the shop user's share", "nobody", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Shop s(a, 0, 02775);
        const QString source = s.fx.folders.root() + "share-source/", mount = s.fx.folders.root() + "share/";
        ASSERT_TRUE(QDir().mkpath(source));
        Own(source, 0, 0, 0777);
        Schedule(source + "job.qsd", "LIVE");
        Own(source + "job.qsd", 0, 0, 0664);
        const Share share(source, mount,
                          {"-u", row.shareOwner, "-g", "users", "--create-with-perms=0666", "-o",
                           "default_permissions", "--chmod-ignore", "--chown-ignore"});
        ASSERT_TRUE(share.mounted()) << share.why().toStdString();
        const QString live = mount + "job.qsd";
        const QByteArray before = Bytes(live);

        const Look post = LookAs(row.poster, live, "POST");
        EXPECT_TRUE(post.error.contains("job.qsd-journal could not be made beside job.qsd: the folder's file system "
                                        "gives new files an owner and access of its own and kept them"))
            << Shown(post);
        EXPECT_TRUE(post.error.contains("Every account could write it but not job.qsd")) << Shown(post);
        for (const char *untrue : {"unable to open database file", "stopped", "restore", "give them that write"})
            EXPECT_FALSE(post.error.contains(untrue)) << untrue << ": " << Shown(post);
        EXPECT_FALSE(Exists(live + "-journal"));
        EXPECT_FALSE(Exists(source + "job.qsd-journal"));
        EXPECT_EQ(Bytes(live), before);
    }
}

// Every file the program writes on such a share keeps what the share shows:
// the shop user, as the manager, saves the view file, and its auto copy
// writes the target's files, though the kernel refuses it any change of a
// new file's mode there.
TEST_F(JournalOnAShare, EveryFileTheProgramWritesKeepsTheSharesAccess)
{
    Shop s(a, 0, 02775);
    const QString source = s.fx.folders.root() + "share-source/";
    ASSERT_EQ(::rename(Enc(s.shop).constData(), Enc(source).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(s.shop));
    const Share share(source, s.shop,
                      {"-u", "root", "-g", "users", "-p", "0664,a+D", "-o", "default_permissions", "--chmod-ignore",
                       "--chown-ignore"});
    ASSERT_TRUE(share.mounted()) << share.why().toStdString();
    ASSERT_EQ(StatOf(s.data + "DefaultLayout.ini").st_uid, 0u);

    for (const Op op : {Op::ViewFile, Op::AutoCopy}) {
        SCOPED_TRACE(OpName(op));
        EXPECT_EQ(AsAccount(nobody,
                            [&] {
                                const Shop::Outcome out = s.run(op);
                                return out.done ? QStringLiteral("done") : out.said;
                            }),
                  "done");
    }
    // What the share shows, whoever wrote it.
    for (const QString &file : {s.data + "DefaultLayout.ini", s.target + "LastCopy.txt", s.target + "0101job.qsd"}) {
        SCOPED_TRACE(file.toStdString());
        const struct stat st = StatOf(file);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0664u);
    }
    EXPECT_TRUE(Bytes(s.data + "DefaultLayout.ini").contains("["));
    EXPECT_EQ(Jobs(s.target + "0101job.qsd"), Jobs(s.data + "job.qsd"));
}

// A file system without access lists (here a share that keeps no extended
// attributes): a write's journal cannot name the group the schedule denies,
// so the write is refused with words that say what of the schedule's access
// prevents it; a schedule that denies no group is written as ever.
TEST_F(JournalOnAShare, AJournalThatCannotNameADeniedGroupIsRefusedInWords)
{
    const struct group *staffEntry = ::getgrnam("staff");
    ASSERT_NE(staffEntry, nullptr) << "the group staff";
    const gid_t staff = staffEntry->gr_gid;
    const ForkedAccount alone{a.nobodyUid, a.nobodyGid, {}};
    Shop s(a, 0, 02775);
    const QString source = s.fx.folders.root() + "share-source/", mount = s.fx.folders.root() + "share/";
    ASSERT_TRUE(QDir().mkpath(source));
    Own(source, 0, 0, 01777);
    Schedule(source + "denies.qsd", "LIVE");
    Own(source + "denies.qsd", 0, staff, 0646);
    Schedule(source + "job.qsd", "LIVE");
    Own(source + "job.qsd", a.nobodyUid, a.nobodyGid, 0664);
    const Share share(source, mount, {"--xattr-none", "-o", "default_permissions"});
    ASSERT_TRUE(share.mounted()) << share.why().toStdString();

    const QString denies = mount + "denies.qsd";
    const QByteArray before = Bytes(denies);
    const Look refused = LookAs(alone, denies, "POST");
    EXPECT_TRUE(refused.error.contains("denies.qsd denies the group staff what it gives every other account, and "
                                       "the folder's file system keeps no access lists"))
        << Shown(refused);
    EXPECT_FALSE(Exists(denies + "-journal"));
    EXPECT_EQ(Bytes(denies), before);

    const Look written = LookAs(alone, mount + "job.qsd", "POST");
    EXPECT_TRUE(written.error.isEmpty()) << Shown(written);
    QStringList jobs = Committed() << "POST";
    jobs.sort();
    EXPECT_EQ(Jobs(mount + "job.qsd"), jobs);
}
