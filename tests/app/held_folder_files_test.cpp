// The small files the program keeps in a shared folder (the auto copy's
// target folder, LastCopy.txt, DefaultLayout.ini and the date-stamped copy;
// Admin.log; the manager's view file) go to the folder the walk of the rule
// for links held, whatever the folder's name leads to afterwards. Run as
// root: right after the walk answered (its seam), the shop user's folder is
// exchanged (renameat2 RENAME_EXCHANGE) with that user's link to a root-only
// 0700 folder holding root 0600 files of the same names. Afterwards every
// entry there is as it was, nothing was made there, and the work was done
// in the real folder.
#include "admin/AutoCopy.h"
#include "app/AdminLog.h"
#include "app/UserSettings.h"
#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/TrustedLinks.h"
#include "platform/db/Dataset.h"
#include "tests/app/SharedFolderShop.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/OtherAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using shop::Enc;
using shop::Jobs;
using shop::kSecret;
using shop::Own;
using shop::Schedule;

// The shop's snapshot as plain text, so that a difference reads as text.
std::map<std::string, std::string> Snapshot(const QString &folder)
{
    std::map<std::string, std::string> out;
    for (const auto &[name, entry] : shop::Snapshot(folder))
        out[name.toStdString()] = entry.toStdString();
    return out;
}

QString Bare(const QString &folder)
{
    return folder.endsWith('/') ? folder.chopped(1) : folder;
}

// The shop: share/ (the users write it) holds the branch's data folder and
// the auto copy's target, root:users 2775; private/ is root's alone, with a
// root 0600 file of every name the operations use; share/.swap is the shop
// user's link to it.
struct Shop {
    WarehouseFixture fx;
    OtherAccounts a;
    QString share, data, target, secret, link;
    const QString stampedName = "06-09-2026_0101job.qsd";
    std::unique_ptr<Connection> list;
    Dataset branches;

    // The branch list of one branch 0101 that copies the data folder to
    // the target.
    Dataset &branchList()
    {
        shop::OpenAutoCopyList(fx, data, target, list, branches);
        return branches;
    }

    explicit Shop(const OtherAccounts &accounts) : a(accounts)
    {
        const QString root = fx.folders.root();
        ::chmod(Enc(root).constData(), 0755);
        share = root + "share/";
        data = share + "data/";
        target = share + "target/";
        secret = root + "private/";
        link = share + ".swap";
        for (const QString &f : {data, target, secret})
            QDir().mkpath(f);
        Own(share, 0, a.usersGid, 02777);
        for (const QString &f : {data, target})
            Own(f, 0, a.usersGid, 02775);
        Own(secret, 0, 0, 0700);
        Schedule(secret + "job.qsd", "PRIVATE", 3);
        for (const QString &name : {QStringLiteral("job.qsd-journal"), QStringLiteral("Admin.log"),
                                    QStringLiteral("DefaultLayout.ini"), QStringLiteral("LastCopy.txt"),
                                    QStringLiteral("0101job.qsd"), stampedName})
            fx.folders.writeFile(secret + name, kSecret);
        for (const QString &name : QDir(secret).entryList(QDir::Files | QDir::Hidden))
            Own(secret + name, 0, 0, 0600);
        EXPECT_EQ(::symlink(Enc(Bare(secret)).constData(), Enc(link).constData()), 0);
        EXPECT_EQ(::lchown(Enc(link).constData(), a.nobodyUid, a.nobodyGid), 0);
        Schedule(data + "job.qsd", "LIVE", 20);
        Own(data + "job.qsd", 0, a.usersGid, 0664);
        fx.folders.writeFile(data + "DefaultLayout.ini", "[Layout]\nShown=1\n");
        Own(data + "DefaultLayout.ini", 0, a.usersGid, 0664);
        UsersOffWaitMs = 0;
    }
    ~Shop() { SetTrustedWalkSeam({}); }

    // The folder at that name and the user's link change places (both ways).
    static void Exchange(const QString &folder, const QString &with)
    {
        ASSERT_EQ(::renameat2(AT_FDCWD, Enc(Bare(folder)).constData(), AT_FDCWD, Enc(with).constData(),
                              RENAME_EXCHANGE),
                  0)
            << folder.toStdString() << ": " << std::strerror(errno);
    }
};

// Swaps the folder once, at the first walk answered that `when` picks, and
// swaps it back when it goes out of scope (or by hand around work the test
// lets through).
struct SwapAtSeam {
    QString folder, link;
    bool swapped = false;
    int times = 0;  // swaps made at the seam

    SwapAtSeam(QString f, QString l, std::function<bool(const TrustedPath &)> when)
        : folder(std::move(f)), link(std::move(l))
    {
        SetTrustedWalkSeam([this, when](const TrustedPath &t) {
            if (!swapped && times == 0 && when(t)) {
                toggle();
                ++times;
            }
        });
    }
    ~SwapAtSeam()
    {
        SetTrustedWalkSeam({});
        if (swapped)
            toggle();
    }
    void toggle()
    {
        Shop::Exchange(folder, link);
        swapped = !swapped;
    }
};

bool Answers(const TrustedPath &t, const QString &path, const QString &name)
{
    return t.name == name && (name.isEmpty() ? t.path == Bare(path) : t.path == path + name);
}

class HeldFolderFiles : public ::testing::Test {
protected:
    std::optional<OtherAccounts> accounts;
    void SetUp() override
    {
        QString why;
        accounts = NobodyAndUsers(&why);
        if (!accounts)
            GTEST_SKIP() << why.toStdString();
    }
};

// --- the auto copy ------------------------------------------------------------------------

struct AutoCopyCase {
    const char *name;
    bool targetMissing;     // made by the walk
    bool timeStamped;
};

TEST_F(HeldFolderFiles, TheAutoCopysOwnFilesGoToItsHeldTargetFolder)
{
    const AutoCopyCase cases[] = {
        {"a previous copy kept under its date", false, true},
        {"the date-stamped copy removed after success", false, false},
        {"the missing target made by the walk", true, true},
    };
    for (const AutoCopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Shop s(*accounts);
        ScopedTestClock clock(DateSerialFromQDateTime(QDateTime(QDate(2026, 6, 10), QTime(3, 0))));
        AutoCopySettings settings = ReadAutoCopySettings();
        settings.TimeStampedBackups = c.timeStamped;
        WriteAutoCopySettings(settings);
        if (c.targetMissing) {
            ASSERT_TRUE(QDir(s.target).removeRecursively());
        } else {
            Schedule(s.target + "0101job.qsd", "OLD", 5);
            QFile old(s.target + "0101job.qsd");
            ASSERT_TRUE(old.open(QIODevice::ReadWrite));
            old.setFileTime(QDateTime(QDate(2026, 6, 9), QTime(3, 0)), QFileDevice::FileModificationTime);
        }
        Dataset &branches = s.branchList();
        const auto before = Snapshot(s.secret);

        AutoCopyOutcome outcome;
        {
            // Swapped once the target folder is held: the database copies
            // too work in the folder held.
            SwapAtSeam swap(s.target, s.link, [&](const TrustedPath &t) { return Answers(t, s.target, {}); });
            AutoCopyHooks hooks;
            hooks.adsBranches = &branches;
            outcome = AutoCopyWarehouse("0101", hooks);
            EXPECT_EQ(swap.times, 1);
            EXPECT_TRUE(swap.swapped);
        }

        EXPECT_EQ(outcome, AutoCopyOutcome::Copied);
        EXPECT_EQ(Snapshot(s.secret), before);
        EXPECT_TRUE(QFileInfo(s.link).isSymLink());
        EXPECT_EQ(Jobs(s.target + "0101job.qsd"), Jobs(s.data + "job.qsd"));
        QFile status(s.target + "LastCopy.txt");
        ASSERT_TRUE(status.open(QIODevice::ReadOnly));
        EXPECT_EQ(status.readAll(), (DateTimeText(Now()) + " Warehouse: 0101 : Successful\n").toUtf8());
        EXPECT_EQ(TestFolders::readFile(s.target + "DefaultLayout.ini"), "[Layout]\nShown=1\n");
        const bool kept = !c.targetMissing && c.timeStamped;
        EXPECT_EQ(QFileInfo::exists(s.target + s.stampedName), kept);
        if (kept) {
            EXPECT_EQ(Jobs(s.target + s.stampedName).size(), 5);
        }
        EXPECT_EQ(QDir(s.target).entryList({".Tarnwick*"}, QDir::Files | QDir::Hidden), QStringList());
    }
}

// The manager's view file read from S in the folder its walk held: swapped
// right after, the copy still carries the real file, no byte of root's.
TEST_F(HeldFolderFiles, TheAutoCopyReadsTheViewFileInTheFolderItsWalkHeld)
{
    Shop s(*accounts);
    Dataset &branches = s.branchList();
    const auto before = Snapshot(s.secret);
    AutoCopyOutcome outcome;
    {
        SwapAtSeam swap(s.data, s.link,
                        [&](const TrustedPath &t) { return Answers(t, s.data, AutoCopyTexts::LayoutFile); });
        AutoCopyHooks hooks;
        hooks.adsBranches = &branches;
        outcome = AutoCopyWarehouse("0101", hooks);
        EXPECT_EQ(swap.times, 1);
    }
    EXPECT_EQ(outcome, AutoCopyOutcome::Copied);
    EXPECT_EQ(Snapshot(s.secret), before);
    EXPECT_EQ(TestFolders::readFile(s.target + "DefaultLayout.ini"), "[Layout]\nShown=1\n");
}

// --- Admin.log and the view files ----------------------------------------------------------

TEST_F(HeldFolderFiles, AdminLogAndTheManagersViewGoToTheHeldDataFolder)
{
    struct Case {
        const char *name;
        QString file;
        std::function<bool(Shop &)> run;
        std::function<void(Shop &)> check;
    };
    const QList<Case> cases{
        {"Admin.log", "Admin.log",
         [](Shop &s) {
             SysAdminRights = true;
             DataFolder = s.data;
             const bool ok = WriteAdminLog("Changed the sorting.");
             SysAdminRights = false;
             return ok;
         },
         [](Shop &s) {
             const QByteArray log = TestFolders::readFile(s.data + "Admin.log");
             EXPECT_TRUE(log.contains("Changed the sorting.")) << log.toStdString();
         }},
        {"the manager's view save", "DefaultLayout.ini",
         [](Shop &s) { return SaveViewToIni(s.data + "DefaultLayout.ini", DefaultUserSettings()); },
         [](Shop &s) {
             // Its own lines kept, the switches added: read and written in
             // the one folder.
             const QByteArray saved = TestFolders::readFile(s.data + "DefaultLayout.ini");
             EXPECT_TRUE(saved.startsWith("[Layout]\nShown=1\n")) << saved.toStdString();
             EXPECT_GT(saved.count('\n'), 3) << saved.toStdString();
             EXPECT_TRUE(s.fx.prompter.boxes.isEmpty());
         }},
        {"a view file store beside the schedule", "DefaultLayout.ini",
         [](Shop &s) {
             IniStore ini(s.data + "DefaultLayout.ini", IniPlace::BesideSchedule);
             return ini.isReadable() && ini.writeString("Layout", "Width", "640") && ini.save();
         },
         [](Shop &s) {
             EXPECT_EQ(TestFolders::readFile(s.data + "DefaultLayout.ini"), "[Layout]\nShown=1\nWidth=640\n");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Shop s(*accounts);
        const auto before = Snapshot(s.secret);
        bool done = false;
        {
            SwapAtSeam swap(s.data, s.link, [&](const TrustedPath &t) { return Answers(t, s.data, c.file); });
            done = c.run(s);
            EXPECT_EQ(swap.times, 1);
        }
        EXPECT_TRUE(done);
        EXPECT_EQ(Snapshot(s.secret), before);
        EXPECT_TRUE(QFileInfo(s.link).isSymLink());
        c.check(s);
        EXPECT_EQ(QDir(s.data).entryList({".Tarnwick*"}, QDir::Files | QDir::Hidden), QStringList());
    }
}

} // namespace
