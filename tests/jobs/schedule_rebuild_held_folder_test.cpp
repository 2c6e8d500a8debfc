// The rebuild works in the data folder it walked and holds: its safety copy
// "job.Orig" is aged, removed and made there, and its request to leave is
// withdrawn there, while a shop user exchanges the data folder with a link
// to a root-only folder (tests/support/HeldFolderSwap.h). The removal of the
// safety copy is caught here (unlink and unlinkat interposed): the folder is
// exchanged for the instant of that call. Run as root, the shop user being
// nobody of group users.
#include "jobs/ScheduleRebuild.h"

#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/HeldFolderSwap.h"
#include "tests/support/LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The exchange made around each removal of a name ending so.
struct RemovalSwap {
    std::function<bool()> exchange;  // empty: no swap armed
    const char *name = "job.Orig";
    int swaps = 0;
    int failures = 0;
};
RemovalSwap gSwap;
thread_local int tInside = 0;

bool NamesSafetyCopy(const char *path)
{
    if (!path)
        return false;
    const char *last = std::strrchr(path, '/');
    return std::strcmp(last ? last + 1 : path, gSwap.name) == 0;
}

int AroundRemoval(const char *path, const std::function<int()> &call)
{
    if (tInside || !gSwap.exchange || !NamesSafetyCopy(path))
        return call();
    ++tInside;
    const bool swapped = gSwap.exchange();
    swapped ? ++gSwap.swaps : ++gSwap.failures;
    const int out = call();
    const int saved = errno;
    if (swapped && !gSwap.exchange())
        ++gSwap.failures;
    --tInside;
    errno = saved;
    return out;
}

template <typename F> F Real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

// The program's removals and Qt's (which the executable's definitions take).
extern "C" {
int unlink(const char *path)
{
    static const auto real = Real<int (*)(const char *)>("unlink");
    return AroundRemoval(path, [&] { return real(path); });
}
int unlinkat(int dirfd, const char *path, int flags)
{
    static const auto real = Real<int (*)(int, const char *, int)>("unlinkat");
    return AroundRemoval(path, [&] { return real(dirfd, path, flags); });
}
}

namespace {

QByteArray Enc(const QString &path)
{
    return QFile::encodeName(path);
}

void MakeSchedule(const QString &path, const QString &tag)
{
    CreateScheduleFile(path);
    auto c = OpenSqlite(path);
    for (int i = 0; i < 5; ++i)
        c->execute("INSERT INTO JobHeader (JobNumber) VALUES (?)", {tag + QString::number(i)});
}

QStringList Jobs(const QString &path)
{
    QStringList out;
    try {
        for (const QVariantList &r : OpenSqlite(path)->rows("SELECT JobNumber FROM JobHeader ORDER BY JobNumber"))
            out << r.value(0).toString();
    } catch (const std::exception &e) {
        out << QStringLiteral("unreadable: ") + QString::fromUtf8(e.what());
    }
    return out;
}

std::string Text(const QStringList &lines)
{
    return lines.join('\n').toStdString();
}

QStringList Tagged(const QString &tag)
{
    QStringList out;
    for (int i = 0; i < 5; ++i)
        out << tag + QString::number(i);
    return out;
}

void Age(const QString &path, qint64 seconds)
{
    const struct timespec when = {time_t(QDateTime::currentSecsSinceEpoch() - seconds), 0};
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, Enc(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

// The shop of HeldFolderSwap.h with the branch's schedule in its data
// folder, root's own schedule-like files in the root-only folder, and the
// rebuild of that schedule, ready to run.
struct RebuildShop {
    WarehouseFixture f;
    OtherAccounts a;
    HeldFolderSwap swap;
    std::unique_ptr<WarehouseSession> session;
    std::unique_ptr<ScheduleRebuild> rebuild;

    explicit RebuildShop(const OtherAccounts &accounts) : a(accounts), swap(f.folders.root(), accounts)
    {
        UsersOffWaitMs = 0;
        UsersOffRequested = false;
        ::chmod(Enc(f.folders.root()).constData(), 0755);
        MakeSchedule(live(), "LIVE");
        ::chown(Enc(live()).constData(), 0, a.usersGid);
        ::chmod(Enc(live()).constData(), 0664);
        // Root's own, 3 days old, under the names the rebuild uses.
        MakeSchedule(swap.secret + "job.Orig", "PRIVATE");
        MakeSchedule(swap.secret + "job.qsd", "PRIVATE");
        for (const QString &name : {QStringLiteral("job.Orig"), QStringLiteral("job.qsd")}) {
            ::chmod(Enc(swap.secret + name).constData(), 0600);
            Age(swap.secret + name, 3 * 24 * 3600);
        }
        swap.secretFile(swap.secret + "Force.Off", "Computer: ROOT-PC, User: root\n");
        session = f.session();
        DataFolder = swap.data;
        ScheduleFileName = kScheduleFileName;
        rebuild = std::make_unique<ScheduleRebuild>(*session, &f.target);
        rebuild->ManualRebuild = true;
    }
    ~RebuildShop()
    {
        gSwap = RemovalSwap();
        swap.restore();
        DataFolder.clear();
        UsersOffRequested = false;
    }
    QString live() const { return swap.data + kScheduleFileName; }
    QStringList boxes() const
    {
        QStringList out;
        for (const PromptRequest &b : f.prompter.boxes)
            out << b.caption + ": " + b.text;
        return out;
    }
};

} // namespace

// The safety copy: one more than a day old is removed and made again in the
// real data folder, whatever the folder's name leads to at the removal; one
// less than a day old stays; a shop user's link at its name is no safety
// copy: replaced by the copy, what it leads to untouched.
TEST(ScheduleRebuildHeldFolder, TheSafetyCopyIsAgedRemovedAndMadeInTheFolderHeld)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    enum class Orig { OldCopy, FreshCopy, UsersLink };
    struct Case {
        const char *what;
        Orig orig;
        bool swapAtRemoval;
        bool renewed;  // the real job.Orig is a copy of the live schedule
    };
    const Case cases[] = {
        {"three days old, the folder swapped at its removal", Orig::OldCopy, true, true},
        {"three days old", Orig::OldCopy, false, true},
        {"an hour old", Orig::FreshCopy, false, false},
        {"a shop user's link to root's job.Orig", Orig::UsersLink, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RebuildShop shop(*accounts);
        const QString orig = shop.swap.data + "job.Orig";
        switch (c.orig) {
        case Orig::OldCopy:
        case Orig::FreshCopy:
            MakeSchedule(orig, "ORIG");
            ::chown(Enc(orig).constData(), 0, accounts->usersGid);
            Age(orig, c.orig == Orig::OldCopy ? 3 * 24 * 3600 : 3600);
            break;
        case Orig::UsersLink:
            ASSERT_EQ(::symlink(Enc(shop.swap.secret + "job.Orig").constData(), Enc(orig).constData()), 0);
            ASSERT_EQ(::lchown(Enc(orig).constData(), accounts->nobodyUid, accounts->usersGid), 0);
            Age(orig, 3 * 24 * 3600);
            break;
        }
        const QStringList secretBefore = FolderState(shop.swap.secret);
        if (c.swapAtRemoval)
            gSwap.exchange = [&shop] { return shop.swap.swapData(); };

        EXPECT_TRUE(shop.rebuild->RebuildScheduleFile(0)) << shop.rebuild->LastFailure.toStdString();
        const RemovalSwap seen = gSwap;
        gSwap = RemovalSwap();
        shop.swap.restore();

        EXPECT_EQ(seen.failures, 0);
        EXPECT_EQ(Text(FolderState(shop.swap.secret)), Text(secretBefore)) << "in the root-only folder";
        EXPECT_TRUE(QFileInfo(shop.swap.share + "swap").isSymLink());
        struct stat st {};
        ASSERT_EQ(::lstat(Enc(orig).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(Text(Jobs(orig)), Text(c.renewed ? Jobs(shop.live()) : Tagged("ORIG")));
        if (c.renewed) {
            EXPECT_LT(QDateTime::currentSecsSinceEpoch() - qint64(st.st_mtim.tv_sec), 600);
        }
        if (c.orig == Orig::OldCopy && c.swapAtRemoval) {
            EXPECT_GT(seen.swaps, 0) << "the safety copy was never removed";
        }
        EXPECT_FALSE(QFileInfo::exists(shop.swap.data + "Force.Off"));
        EXPECT_TRUE(shop.boxes().isEmpty()) << shop.boxes().join('\n').toStdString();
    }
}

// The request to leave is withdrawn in the folder it was written in: the
// data folder exchanged after the request was written (as the rebuild ends)
// leaves no request in the real folder and root's own Force.Off in the
// root-only folder as it was. A request a shop user replaced by a folder
// that holds something cannot go: it is logged and named in the box the
// rebuild closes with.
TEST(ScheduleRebuildHeldFolder, TheRequestToLeaveIsWithdrawnInTheFolderItWasWrittenIn)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char *what;
        std::function<void(RebuildShop &)> atTheEnd;  // when the rebuild gives the job list back
        bool withdrawn;
    };
    const Case cases[] = {
        {"the folder swapped after the request was written", [](RebuildShop &s) { s.swap.swapData(); }, true},
        {"the request replaced by a shop user's folder holding a file",
         [](RebuildShop &s) {
             const QString marker = s.swap.data + "Force.Off";
             QFile::remove(marker);
             QDir().mkpath(marker);
             s.f.folders.writeFile(marker + "/mine.txt", "x");
             ::lchown(Enc(marker).constData(), s.a.nobodyUid, s.a.usersGid);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RebuildShop shop(*accounts);
        const QStringList secretBefore = FolderState(shop.swap.secret);
        bool requestSeen = false, ran = false;
        shop.rebuild->hooks.jobListControls = [&](bool suspend) {
            if (suspend || ran)
                return;
            ran = true;
            requestSeen = QFileInfo(shop.swap.data + "Force.Off").isFile() && UsersOffRequested;
            c.atTheEnd(shop);
        };
        LogCapture log;
        EXPECT_TRUE(shop.rebuild->RebuildScheduleFile(0)) << shop.rebuild->LastFailure.toStdString();
        shop.swap.restore();

        EXPECT_TRUE(ran);
        EXPECT_TRUE(requestSeen) << "the request was not written before the end";
        EXPECT_FALSE(UsersOffRequested);
        EXPECT_EQ(Text(FolderState(shop.swap.secret)), Text(secretBefore)) << "in the root-only folder";
        EXPECT_EQ(Jobs(shop.live()).size(), 5);
        const QString marker = shop.swap.data + "Force.Off";
        if (c.withdrawn) {
            EXPECT_FALSE(QFileInfo::exists(marker));
            EXPECT_TRUE(shop.boxes().isEmpty()) << shop.boxes().join('\n').toStdString();
            continue;
        }
        EXPECT_TRUE(QFileInfo(marker).isDir());
        const QString error = "Could not remove " + marker + " (a folder): a folder is not a request this copy wrote";
        EXPECT_EQ(Text(shop.boxes()), Text({"SUSPENSION NOT REMOVED: " + UsersOffNotWithdrawnText(error)}));
        EXPECT_EQ(log.Lines().filter("the request to leave was not withdrawn").size(), 1) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains(error)) << log.text().toStdString();
    }
}
