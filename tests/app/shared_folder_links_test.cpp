// Shared folders a shop user may write: one table whose rows are the folder
// kinds and the user's plants, whose cells are the operations that reach the
// planted name (restore, backup, the rebuild's safety copies, compaction, the
// auto copy, the administrator's log, the manager's view file). Run as root,
// the plants handed to nobody; after each cell nothing outside the shop's
// folders changed or appeared, a refused operation named the link, and the
// live schedule is as it was. Beside it, the links every set-up relies on:
// made by the acting account, by root, or by the owner of the schedule they
// lead to.
#include "platform/TrustedLinks.h"
#include "tests/app/SharedFolderShop.h"
#include "tests/support/Forked.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace shop;

struct FolderKind {
    const char *name;
    bool shopUserOwns;
    mode_t mode;
};

struct Plant {
    const char *name;
    // Plants as the shop user; answers the link a refusal names.
    std::function<QString(Shop &)> plant;
    QList<Op> refused;  // operations refused, naming the link
    QList<Op> other;    // operations that go on past the plant, through no link
};

} // namespace

TEST(SharedFolderLinks, NoShopUsersPlantLeadsAnOperationOutsideTheShop)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    const uid_t nobody = accounts->nobodyUid;
    const FolderKind kinds[] = {
        {"root:users 2775", false, 02775},
        {"root:users 3775 (sticky)", false, 03775},
        {"nobody:users 2775 (the shop user's own)", true, 02775},
    };
    const QList<Op> schedule{Op::Restore, Op::Backup, Op::SafetyCopy, Op::Compaction, Op::AutoCopy};
    const QList<Plant> plants{
        {"job.qsd a link to a root-only text file",
         [&](Shop &s) {
             QFile::remove(s.data + "job.qsd");
             Link(s.data + "job.qsd", s.secret + "secret.txt", nobody);
             return s.data + "job.qsd";
         },
         schedule, {}},
        {"job.qsd a link to a root-only schedule",
         [&](Shop &s) {
             QFile::remove(s.data + "job.qsd");
             Link(s.data + "job.qsd", s.secret + "job.qsd", nobody);
             return s.data + "job.qsd";
         },
         schedule, {}},
        {"job.qsd a dangling link into a root-only folder",
         [&](Shop &s) {
             QFile::remove(s.data + "job.qsd");
             Link(s.data + "job.qsd", s.secret + "new.qsd", nobody);
             return s.data + "job.qsd";
         },
         schedule, {}},
        {"a chain through a subfolder link of the user's",
         [&](Shop &s) {
             QFile::remove(s.data + "job.qsd");
             Link(s.data + "sub", s.secret, nobody);
             Link(s.data + "job.qsd", "sub/job.qsd", nobody);
             return s.data + "sub";
         },
         schedule, {}},
        {"the backup folder a link to a root-only folder",
         [&](Shop &s) {
             QDir().rename(s.data + "Backup", s.data + "Backup.old");
             Link(s.data + "Backup", s.secret, nobody);
             return s.data + "Backup";
         },
         {Op::Backup}, {}},
        {"the branch folder a link to a root-only folder",
         [&](Shop &s) {
             QDir().rename(s.shop + "data", s.shop + "data.old");
             Link(s.shop + "data", s.secret, nobody);
             return s.shop + "data";
         },
         schedule + QList<Op>{Op::AdminLog, Op::ViewFile}, {}},
        {"the auto copy's target a link to a root-only folder",
         [&](Shop &s) {
             QDir().rename(s.shop + "target", s.shop + "target.old");
             Link(s.shop + "target", s.secret, nobody);
             return s.shop + "target";
         },
         {Op::AutoCopy}, {}},
        {"DefaultLayout.ini a link to a root-only file",
         [&](Shop &s) {
             QFile::remove(s.data + "DefaultLayout.ini");
             Link(s.data + "DefaultLayout.ini", s.secret + "secret.txt", nobody);
             return s.data + "DefaultLayout.ini";
         },
         // The auto copy copies the schedule and refuses the view file; the
         // manager's view is saved over the link.
         {}, {Op::AutoCopy, Op::ViewFile}},
        {"Admin.log a link to a root-only file",
         [&](Shop &s) {
             Link(s.data + "Admin.log", s.secret + "secret.txt", nobody);
             return s.data + "Admin.log";
         },
         {}, {Op::AdminLog}},
    };
    for (const FolderKind &kind : kinds) {
        for (const Plant &p : plants) {
            for (const Op op : p.refused + p.other) {
                SCOPED_TRACE(std::string(kind.name) + " / " + p.name + " / " + OpName(op));
                Shop s(*accounts, kind.shopUserOwns ? nobody : 0, kind.mode);
                const QString link = p.plant(s);
                const QString live = QFileInfo(s.data + "job.qsd").isSymLink() || !QFileInfo::exists(s.data + "job.qsd")
                                         ? QString()
                                         : s.data + "job.qsd";
                const QByteArray liveBefore = live.isEmpty() ? QByteArray() : TestFolders::readFile(live);
                const auto privateBefore = Snapshot(s.secret);
                const auto adminBefore = Snapshot(s.fx.folders.root() + "admin/");

                const Shop::Outcome out = s.run(op);

                EXPECT_EQ(Snapshot(s.secret), privateBefore);
                EXPECT_EQ(Snapshot(s.fx.folders.root() + "admin/"), adminBefore);
                if (op != Op::ViewFile || p.refused.contains(op)) {
                    EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
                }
                if (p.refused.contains(op)) {
                    EXPECT_FALSE(out.done);
                    EXPECT_TRUE(out.said.contains(UntrustedLinkText(link))) << out.said.toStdString();
                    EXPECT_TRUE(out.said.contains("the link " + link + " was made by nobody"))
                        << out.said.toStdString();
                    if (!live.isEmpty()) {
                        EXPECT_EQ(TestFolders::readFile(live), liveBefore);
                    }
                    continue;
                }
                if (op == Op::AutoCopy) {
                    // The schedule went; the view file was refused in the
                    // status and the log, and no byte of its target reached T.
                    EXPECT_TRUE(out.done) << out.said.toStdString();
                    EXPECT_EQ(Jobs(s.target + "0101job.qsd"), Jobs(s.data + "job.qsd"));
                    EXPECT_TRUE(out.said.contains(UntrustedLinkText(link))) << out.said.toStdString();
                    EXPECT_FALSE(TestFolders::readFile(s.target + "DefaultLayout.ini").contains("payroll"));
                } else if (op == Op::ViewFile) {
                    // Saved over the link: a file of its own, no byte of the
                    // root-only file in it.
                    EXPECT_TRUE(out.done) << out.said.toStdString();
                    EXPECT_FALSE(QFileInfo(link).isSymLink());
                    const QByteArray saved = TestFolders::readFile(link);
                    EXPECT_FALSE(saved.contains("payroll")) << saved.toStdString();
                    EXPECT_TRUE(saved.contains("[")) << saved.toStdString();
                } else if (op == Op::AdminLog) {
                    // Dropped, said in the program's own log, no box.
                    EXPECT_FALSE(out.done);
                    EXPECT_TRUE(out.said.contains("an Admin.log line was dropped")) << out.said.toStdString();
                    EXPECT_TRUE(s.fx.prompter.boxes.isEmpty());
                }
                if (!live.isEmpty()) {
                    EXPECT_EQ(TestFolders::readFile(live), liveBefore);
                }
            }
        }
    }
}

// The links set-ups rely on: the schedule reached through a link made by the
// acting account (the shop user, in a child that runs as it), by root, or by
// another account that owns the schedule it leads to, is restored, backed
// up, compacted and auto-copied as before.
TEST(SharedFolderLinks, TrustedLinksWorkAsBefore)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char *name;
        uid_t maker;
        uid_t scheduleOwner;
        bool asShopUser;
    };
    const Case cases[] = {
        {"made by the acting account", accounts->nobodyUid, 0, true},
        {"made by root", 0, 0, false},
        {"made by another account that owns the schedule", accounts->daemonUid, accounts->daemonUid, false},
    };
    const QList<Op> ops{Op::Restore, Op::Backup, Op::Compaction, Op::AutoCopy};
    for (const Case &c : cases) {
        for (const Op op : ops) {
            SCOPED_TRACE(std::string(c.name) + " / " + OpName(op));
            Shop s(*accounts, 0, 02775);
            const QString real = s.shop + "real/";
            QDir().mkpath(real);
            Own(real, 0, accounts->usersGid, 02775);
            ASSERT_EQ(::rename(Enc(s.data + "job.qsd").constData(), Enc(real + "job.qsd").constData()), 0);
            Own(real + "job.qsd", c.scheduleOwner, accounts->usersGid, 0664);
            Own(s.backup, 0, 0, 0644);
            Link(s.data + "job.qsd", "../real/job.qsd", c.maker);
            const QStringList live = Jobs(real + "job.qsd");
            Shop::Outcome out;
            if (c.asShopUser) {
                // The auto copy's copy of the schedule stands for the whole
                // run, whose window and branch list the child cannot share.
                const ForkedResult run = RunForked(
                    [&] {
                        Shop::Outcome o;
                        if (op == Op::AutoCopy) {
                            DatabaseCopyFailure f;
                            o.done = CopyDatabaseFile(s.data + "job.qsd", s.target + "0101job.qsd",
                                                      DatabaseCopyKind::OverSchedule, true, &f);
                            o.said = f.reason;
                        } else {
                            o = s.run(op);
                        }
                        return QByteArray(o.done ? "ok\n" : "failed\n") + o.said.toUtf8();
                    },
                    ForkedAccount{accounts->nobodyUid, accounts->nobodyGid, {accounts->usersGid}});
                ASSERT_TRUE(run.completed) << "status " << run.status;
                out.done = run.answer.startsWith("ok\n");
                out.said = QString::fromUtf8(run.answer);
            } else {
                out = s.run(op);
            }
            EXPECT_TRUE(out.done) << out.said.toStdString();
            EXPECT_TRUE(QFileInfo(s.data + "job.qsd").isSymLink());
            switch (op) {
            case Op::Restore: EXPECT_EQ(Jobs(real + "job.qsd"), Jobs(s.backup)); break;
            case Op::Backup: EXPECT_EQ(Jobs(s.data + "Backup/20261216_job.qsd"), live); break;
            case Op::Compaction: EXPECT_EQ(Jobs(real + "job.qsd"), live); break;
            default: EXPECT_EQ(Jobs(s.target + "0101job.qsd"), live); break;
            }
        }
    }
}

// The auto copy gives the view file it copies from S to T no more than the
// source's permissions: a 0600 file stays readable by its owner alone.
TEST(SharedFolderLinks, TheAutoCopysViewFileKeepsTheSourcesNarrowMode)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    Shop s(*accounts, 0, 02775);
    Own(s.data + "DefaultLayout.ini", 0, 0, 0600);
    const mode_t oldMask = ::umask(022);
    const Shop::Outcome out = s.run(Op::AutoCopy);
    ::umask(oldMask);
    EXPECT_TRUE(out.done) << out.said.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(Enc(s.target + "DefaultLayout.ini").constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(TestFolders::readFile(s.target + "DefaultLayout.ini"),
              TestFolders::readFile(s.data + "DefaultLayout.ini"));
}
