#include "common/MarkerFiles.h"

#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "tests/support/Forked.h"
#include "tests/support/HeldFolderSwap.h"
#include "tests/support/OtherAccounts.h"
#include "tests/support/PlantedEntries.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSysInfo>
#include <QTimer>

#include <gtest/gtest.h>
#include <iostream>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const char *const kCaption = "WARNING: PROGRAM WILL SOON TERMINATE";

QString firstWarning(const QString &seconds)
{
    return "You must leave this program within " + seconds
           + " seconds\r\nThis application will shut down for maintenance\r\n"
             "Finish your current work and exit the program";
}

class MarkerFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldProgramFolder = ProgramFolder;
        m_oldWait = UsersOffWaitMs;
        m_oldCwd = QDir::currentPath();
        ProgramFolder = tf.programFolder();
        ShutdownTick = 0;
        ShutdownTickLimit = 0;
        TerminateRequested = false;
        UsersOffRequested = false;
        UsersOffWaitMs = 0;
    }
    void TearDown() override
    {
        ProgramFolder = m_oldProgramFolder;
        UsersOffWaitMs = m_oldWait;
        TerminateRequested = false;
        UsersOffRequested = false;
        ShutdownTick = 0;
        QDir::setCurrent(m_oldCwd);
    }

    TestFolders tf;
    RecordingPrompter prompter;
    QString m_oldProgramFolder, m_oldCwd;
    int m_oldWait = 0;
};

} // namespace

TEST_F(MarkerFilesTest, FindMarkerIgnoringCase)
{
    const QString dir = tf.dataFolder();
    tf.writeFile(dir + "FORCE.off", "x");
    EXPECT_EQ(FindMarkerIgnoringCase(dir, "Force.Off"), dir + "FORCE.off");
    // Without the trailing "/" as well.
    EXPECT_EQ(FindMarkerIgnoringCase(tf.root() + "data", "force.OFF"), dir + "FORCE.off");
    // The exact spelling wins when both exist.
    tf.writeFile(dir + "Force.Off", "y");
    EXPECT_EQ(FindMarkerIgnoringCase(dir, "Force.Off"), dir + "Force.Off");

    EXPECT_EQ(FindMarkerIgnoringCase(dir, "Force.Of"), QString());
    EXPECT_EQ(FindMarkerIgnoringCase(dir, ""), QString());
    EXPECT_EQ(FindMarkerIgnoringCase("", "Force.Off"), QString());
    EXPECT_EQ(FindMarkerIgnoringCase(tf.root() + "missing/", "Force.Off"), QString());
    EXPECT_EQ(FindMarkerIgnoringCase(tf.root(), "data/Force.Off"), QString());
    // Whatever stands at the name is answered, its kind left to the caller:
    // a folder, a FIFO, a link to a file, a dangling link.
    QDir().mkpath(tf.programFolder() + "terminate.XXX");
    EXPECT_EQ(FindMarkerIgnoringCase(tf.programFolder(), "Terminate.xxx"), tf.programFolder() + "terminate.XXX");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + "fifo.xxx").constData(), 0666), 0);
    ASSERT_TRUE(QFile::link(dir + "Force.Off", dir + "link.xxx"));
    ASSERT_TRUE(QFile::link(dir + "gone", dir + "dangling.xxx"));
    for (const char *name : {"fifo.xxx", "link.xxx", "dangling.xxx"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FindMarkerIgnoringCase(dir, QString(name).toUpper()), dir + name);
        struct stat st {};
        EXPECT_EQ(FindMarkerIgnoringCase(dir, QString(name).toUpper(), &st), dir + name);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    EXPECT_EQ(FindMarkerIgnoringCase(tf.programFolder(), "Terminate.xxx"), tf.programFolder() + "terminate.XXX");
    EXPECT_EQ(FindMarkerIgnoringCase(tf.root() + "missing/", "Force.Off"), QString());
}

// What a shop user may put at a marker's name instead of a file: a FIFO, a
// link to a device, a folder. Nothing waits on it or reads from it: each
// reader answers within its child's alarm. Force.Off of any kind is a
// standing request of an unknown owner; the off request removes the name
// itself, never what a link leads to, and leaves a folder, reported.
TEST_F(MarkerFilesTest, NoMarkerReaderWaitsOnWhatStandsAtItsName)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    enum class Kind { Fifo, DeviceLink, Folder };
    struct Case {
        const char *what;
        Kind kind;
        QByteArray expected;
    };
    // standing | opened by | owner read | stale removed | request on | held | off | error | still there
    const Case cases[] = {
        {"a FIFO", Kind::Fifo, "1||0|0|1|0|1||0"},
        {"a link to /dev/zero", Kind::DeviceLink, "1||0|0|1|0|1||0"},
        {"a folder", Kind::Folder, "1||0|0|1|0|0|Could not remove|1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = tf.dataFolder() + "planted/";
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString marker = folder + "force.off";
        const QByteArray name = QFile::encodeName(marker);
        switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(name.constData(), 0666), 0);
            break;
        case Kind::DeviceLink:
            ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
            break;
        case Kind::Folder:
            ASSERT_EQ(::mkdir(name.constData(), 0775), 0);
            break;
        }
        // The shop user's own, where root can hand it over.
        if (other) {
            ASSERT_EQ(::lchown(name.constData(), other->nobodyUid, other->usersGid), 0);
        }
        const ForkedResult r = RunForked([&] {
            QString openedBy, computer, error;
            qint64 pid = 0;
            const bool standing = ForceOffStanding(folder, &openedBy);
            const bool owner = ReadForceOffOwner(marker, &computer, &pid, nullptr);
            const bool stale = RemoveOwnStaleForceOff(folder);
            UsersOffRequested = false;
            const bool on = RequestUsersOff(true, folder);
            const bool held = UsersOffRequested;
            const bool off = RequestUsersOff(false, folder, &error);
            struct stat st {};
            const bool there = ::lstat(name.constData(), &st) == 0;
            return QStringList{QString::number(standing), openedBy, QString::number(owner), QString::number(stale),
                               QString::number(on), QString::number(held), QString::number(off),
                               error.section(' ', 0, 2), QString::number(there)}
                .join('|')
                .toUtf8();
        });
        ASSERT_FALSE(r.timedOut) << "a marker reader waited on " << c.what;
        ASSERT_TRUE(r.completed) << r.status;
        EXPECT_EQ(r.answer, c.expected);
        // The device a link led to is untouched.
        struct stat zero {};
        ASSERT_EQ(::stat("/dev/zero", &zero), 0);
        EXPECT_TRUE(S_ISCHR(zero.st_mode));
    }
    if (!other)
        std::cout << "[  NOTE    ] planted as this account: " << why.toStdString() << std::endl;
}

TEST_F(MarkerFilesTest, AFifoAtTerminateXxxKeepsTheTickAtZero)
{
    const QByteArray fifo = QFile::encodeName(tf.programFolder() + "Terminate.XXX");
    QDir().mkpath(tf.programFolder());
    ASSERT_EQ(::mkfifo(fifo.constData(), 0666), 0);
    const ForkedResult r = RunForked([&] {
        QLabel label("Please Exit");
        label.setVisible(false);
        QString error;
        const bool close = CheckMaintenanceShutdown(&label, &error);
        return QStringList{QString::number(close), QString::number(ShutdownTick), QString::number(label.isHidden()),
                           QString::number(prompter.boxes.size()), QString::number(error.contains("not a regular file"))}
            .join('|')
            .toUtf8();
    });
    ASSERT_FALSE(r.timedOut) << "the countdown waited on a FIFO";
    ASSERT_TRUE(r.completed) << r.status;
    EXPECT_EQ(r.answer, "0|0|1|0|1");
}

TEST_F(MarkerFilesTest, CountdownByFirstLine)
{
    struct Notice {
        int tick;
        QString text;
        int timeoutMs;
    };
    struct Case {
        QByteArray content;
        int limit;
        QList<Notice> notices;
        int closeTick;
    };
    const QList<Case> cases = {
        {"60\n", 6, {{0, firstWarning("60"), 20000}, {3, "Termination in 30 seconds", 5000}}, 6},
        {"abc\n", 6, {{0, firstWarning("60"), 20000}, {3, "Termination in 30 seconds", 5000}}, 6},
        {"20", 2, {{0, firstWarning("20"), 20000}, {1, "Termination in 10 seconds", 5000}}, 2},
        {"5\nmore text\n", 0, {{0, firstWarning("5"), 20000}}, 1},
        {" 30 \r\n", 3, {{0, firstWarning("30"), 20000}, {1, "Termination in 20 seconds", 5000}}, 3},
        {"", 6, {{0, firstWarning("60"), 20000}, {3, "Termination in 30 seconds", 5000}}, 6},
        {"12.5", 6, {{0, firstWarning("60"), 20000}, {3, "Termination in 30 seconds", 5000}}, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content.constData());
        const QString file = tf.writeFile(tf.programFolder() + "Terminate.xxx", c.content);
        prompter.boxes.clear();
        ShutdownTick = 0;
        TerminateRequested = false;
        QLabel label("Please Exit");
        label.setVisible(false);

        QList<Notice> seen;
        int closedAt = -1;
        for (int tick = 0; tick <= 20 && closedAt < 0; ++tick) {
            const qsizetype before = prompter.boxes.size();
            const bool close = CheckMaintenanceShutdown(&label);
            if (tick == 0) {
                EXPECT_EQ(ShutdownTickLimit, c.limit);
                EXPECT_FALSE(label.isHidden());
            }
            for (qsizetype i = before; i < prompter.boxes.size(); ++i) {
                const PromptRequest &r = prompter.boxes.at(i);
                EXPECT_EQ(r.kind, PromptKind::Notice);
                EXPECT_EQ(r.caption, kCaption);
                EXPECT_TRUE(r.flags & MB_TOPMOST);
                seen.append({tick, r.text, r.timeoutMs});
            }
            EXPECT_EQ(TerminateRequested, close);
            if (close)
                closedAt = tick;
        }
        EXPECT_EQ(closedAt, c.closeTick);
        ASSERT_EQ(seen.size(), c.notices.size());
        for (qsizetype i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].tick, c.notices[i].tick);
            EXPECT_EQ(seen[i].text, c.notices[i].text);
            EXPECT_EQ(seen[i].timeoutMs, c.notices[i].timeoutMs);
        }
        QFile::remove(file);
    }
}

TEST_F(MarkerFilesTest, RemovingTheFileCancelsTheCountdown)
{
    QLabel label("Please Exit");
    label.setVisible(false);
    // No file: nothing happens and the label stays hidden.
    EXPECT_FALSE(CheckMaintenanceShutdown(&label));
    EXPECT_EQ(ShutdownTick, 0);
    EXPECT_TRUE(label.isHidden());
    EXPECT_TRUE(prompter.boxes.isEmpty());

    // Found whatever the case of its name.
    const QString file = tf.writeFile(tf.programFolder() + "TERMINATE.XXX", "60");
    for (int tick = 0; tick < 4; ++tick)
        EXPECT_FALSE(CheckMaintenanceShutdown(&label));
    EXPECT_EQ(ShutdownTick, 4);
    EXPECT_FALSE(label.isHidden());
    EXPECT_EQ(prompter.boxes.size(), 2);

    QFile::remove(file);
    EXPECT_FALSE(CheckMaintenanceShutdown(&label));
    EXPECT_EQ(ShutdownTick, 0);
    EXPECT_TRUE(label.isHidden());
    EXPECT_FALSE(TerminateRequested);

    // Put back: a new countdown from its first warning.
    tf.writeFile(tf.programFolder() + "Terminate.xxx", "20");
    EXPECT_FALSE(CheckMaintenanceShutdown(&label));
    EXPECT_EQ(prompter.lastText(), firstWarning("20"));
    EXPECT_EQ(ShutdownTick, 1);
    EXPECT_FALSE(CheckMaintenanceShutdown(nullptr));  // no label is fine too
    EXPECT_TRUE(CheckMaintenanceShutdown(nullptr));
    EXPECT_TRUE(TerminateRequested);
}

TEST_F(MarkerFilesTest, CountdownNeedsAProgramFolder)
{
    // A Terminate.xxx in the working folder means nothing without a program folder.
    tf.writeFile(tf.root() + "Terminate.xxx", "5");
    QDir::setCurrent(tf.root());
    ProgramFolder.clear();
    EXPECT_FALSE(CheckMaintenanceShutdown());
    EXPECT_FALSE(CheckMaintenanceShutdown());
    EXPECT_EQ(ShutdownTick, 0);
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_F(MarkerFilesTest, UnreadableTerminateFileKeepsTickAtZero)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    const QString file = tf.writeFile(tf.programFolder() + "Terminate.xxx", "60");
    QFile::setPermissions(file, QFileDevice::WriteOwner);
    QString error;
    EXPECT_FALSE(CheckMaintenanceShutdown(nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ShutdownTick, 0);
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_F(MarkerFilesTest, RequestUsersOffWritesAndRemovesTheRequest)
{
    const QString folder = tf.dataFolder() + "branch/one/";  // levels created
    EXPECT_TRUE(RequestUsersOff(true, folder));
    const QString file = folder + "Force.Off";
    ASSERT_TRUE(QFileInfo::exists(file));
    const QString host = QSysInfo::machineHostName().section('.', 0, 0).left(15);
    const QStringList lines = QString::fromUtf8(fileText(file)).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("Computer: " + host + ", User: ")) << qPrintable(lines[0]);
    EXPECT_GT(lines[0].size(), QString("Computer: " + host + ", User: ").size());
    // The same names the rest of the program shows.
    EXPECT_EQ(lines[0], "Computer: " + ComputerNameText() + ", User: " + UserNameText());
    EXPECT_EQ(lines[1], "Request to disconnect from job.qsd file");
    // The owner: the computer named whole, process id, time, boot.
    EXPECT_TRUE(lines[2].startsWith("Owner: " + OwnerComputerName() + ", "
                                    + QString::number(QCoreApplication::applicationPid()) + ", "))
        << qPrintable(lines[2]);
    QString computer, boot;
    qint64 pid = 0, made = 0;
    ASSERT_TRUE(ReadForceOffOwner(file, &computer, &pid, &made, &boot));
    EXPECT_EQ(computer, OwnerComputerName());
    EXPECT_EQ(boot, OwnerBootId());
    EXPECT_EQ(pid, QCoreApplication::applicationPid());
    EXPECT_LE(std::abs(made - QDateTime::currentMSecsSinceEpoch()), 5000);
    EXPECT_EQ(lines[3], "");
    // Its own running process's request is no stale one.
    EXPECT_FALSE(RemoveOwnStaleForceOff(folder));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(UsersOffRequested);
    EXPECT_EQ(prompter.statusLines, QStringList{"1:Suspending user access . ."});

    // Off removes it and clears the flag; a folder without "/" is the same folder.
    EXPECT_TRUE(RequestUsersOff(false, tf.dataFolder() + "branch/one"));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(UsersOffRequested);

    // Off with no file only clears the flag.
    UsersOffRequested = true;
    EXPECT_TRUE(RequestUsersOff(false, folder));
    EXPECT_FALSE(UsersOffRequested);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(MarkerFilesTest, StandingRequestIsLeftAlone)
{
    const QString other = tf.writeFile(tf.dataFolder() + "FORCE.OFF", "Computer: PC9, User: ann\n");
    prompter.statusLines.clear();
    EXPECT_TRUE(RequestUsersOff(true, tf.dataFolder()));
    EXPECT_EQ(fileText(other), "Computer: PC9, User: ann\n");
    EXPECT_FALSE(UsersOffRequested);
    EXPECT_TRUE(prompter.statusLines.isEmpty());
    EXPECT_EQ(QDir(tf.dataFolder()).entryList(QDir::Files), QStringList{"FORCE.OFF"});

    // Withdrawing removes the request whatever the case of its name.
    UsersOffRequested = true;
    EXPECT_TRUE(RequestUsersOff(false, tf.dataFolder()));
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_FALSE(UsersOffRequested);
}

TEST_F(MarkerFilesTest, EmptyOrUnusableFolderWritesNothing)
{
    // An empty folder must not put the request into the working folder.
    QDir::setCurrent(tf.root());
    EXPECT_TRUE(RequestUsersOff(true, ""));
    EXPECT_TRUE(RequestUsersOff(true, "  "));
    EXPECT_FALSE(QFileInfo::exists(tf.root() + "Force.Off"));
    EXPECT_FALSE(UsersOffRequested);
    EXPECT_TRUE(prompter.statusLines.isEmpty());
    UsersOffRequested = true;
    EXPECT_TRUE(RequestUsersOff(false, ""));
    EXPECT_TRUE(UsersOffRequested);

    // A folder that cannot be made: no request, flag unchanged, reason given.
    UsersOffRequested = false;
    tf.writeFile("blocker", "a file, not a folder");
    QString error;
    EXPECT_FALSE(RequestUsersOff(true, tf.root() + "blocker/data/", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(UsersOffRequested);

    // A relative folder that does not exist is not created under the working folder.
    EXPECT_FALSE(RequestUsersOff(true, "relative/data/"));
    EXPECT_FALSE(QFileInfo::exists(tf.root() + "relative"));
    EXPECT_FALSE(UsersOffRequested);

    // A share that is not there is not made up as a local folder.
    const QString share = "//tarnwick-no-such-server-" + QString::number(::getpid());
    error.clear();
    EXPECT_FALSE(RequestUsersOff(true, share + "/data/", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(share.mid(1)));
    EXPECT_FALSE(UsersOffRequested);
}

TEST_F(MarkerFilesTest, WaitKeepsEventsRunning)
{
    UsersOffWaitMs = 300;
    bool timerRan = false;
    bool heldDuringWait = false;
    bool fileDuringWait = false;
    const QString folder = tf.dataFolder();
    QTimer::singleShot(20, [&] {
        timerRan = true;
        heldDuringWait = UsersOffRequested;
        fileDuringWait = QFileInfo::exists(folder + "Force.Off");
    });
    bool postedRan = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { postedRan = true; },
                              Qt::QueuedConnection);
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(RequestUsersOff(true, folder));
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(postedRan);
    EXPECT_TRUE(fileDuringWait);
    // The copy holds its own request while it waits, so its own periodic
    // check does not suspend it.
    EXPECT_TRUE(heldDuringWait);
    EXPECT_TRUE(UsersOffRequested);
}

TEST_F(MarkerFilesTest, ReadLockOwner)
{
    const QString lock = tf.writeFile("job.Loc", "LOCKED\r\nJohn Smith on SHOP-PC7\r\nmore\r\n");
    QString owner;
    EXPECT_EQ(ReadLockOwner(lock, &owner), "John Smith on SHOP-PC7");
    EXPECT_EQ(owner, "SHOP-PC7");
    EXPECT_EQ(ReadLockOwner(lock), "John Smith on SHOP-PC7");

    const QString plain = tf.writeFile("plain.Loc", "x\nJane\n");
    EXPECT_EQ(ReadLockOwner(plain, &owner), "Jane");
    EXPECT_EQ(owner, "");

    const QString oneLine = tf.writeFile("one.Loc", "only one line");
    owner = "stale";
    EXPECT_EQ(ReadLockOwner(oneLine, &owner), "");
    EXPECT_EQ(owner, "");
    EXPECT_EQ(ReadLockOwner(tf.root() + "missing.Loc", &owner), "");
    EXPECT_EQ(ReadLockOwner("", &owner), "");
    EXPECT_EQ(ReadLockOwner(tf.root(), &owner), "");  // a folder

    // Found whatever the case of its name; anything at that name holds the
    // job, but only a regular file is read, and nothing waits on a FIFO.
    bool present = false;
    EXPECT_EQ(ReadLockOwner(tf.root() + "JOB.loc", &owner, &present), "John Smith on SHOP-PC7");
    EXPECT_TRUE(present);
    EXPECT_EQ(ReadLockOwner(tf.root() + "missing.Loc", &owner, &present), "");
    EXPECT_FALSE(present);
    ASSERT_EQ(::mkfifo(QFile::encodeName(tf.root() + "fifo.Loc").constData(), 0666), 0);
    ASSERT_TRUE(QFile::link(lock, tf.root() + "link.Loc"));
    QDir().mkpath(tf.root() + "folder.Loc");
    for (const char *name : {"FIFO.loc", "link.Loc", "folder.Loc"}) {
        SCOPED_TRACE(name);
        const ForkedResult r = RunForked([&] {
            QString o;
            bool p = false;
            const QString line = ReadLockOwner(tf.root() + name, &o, &p);
            return (line + "|" + o + "|" + QString::number(p)).toUtf8();
        });
        ASSERT_FALSE(r.timedOut);
        ASSERT_TRUE(r.completed) << r.status;
        EXPECT_EQ(r.answer, "||1");
    }
}

// The request's missing levels are made by the walk that holds them; a
// shop user's link on the way is refused, and nothing is made or written
// where it leads, on or off.
TEST_F(MarkerFilesTest, RequestUsersOffMakesItsLevelsAndRefusesAUsersLink)
{
    const QString made = tf.dataFolder() + "new/level/";
    EXPECT_TRUE(RequestUsersOff(true, made));
    EXPECT_TRUE(QFileInfo(made + "Force.Off").isFile());
    EXPECT_EQ(QDir(made).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"Force.Off"});
    EXPECT_TRUE(RequestUsersOff(false, made));
    EXPECT_FALSE(QFileInfo::exists(made + "Force.Off"));

    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    if (!other)
        GTEST_SKIP() << why.toStdString();
    // Root's folder, and the user's link to it in the data folder.
    const QString rootOnly = tf.root() + "rootonly/";
    ASSERT_TRUE(QDir().mkpath(rootOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
    const QString link = tf.dataFolder() + "branch";
    ASSERT_TRUE(QFile::link(rootOnly, link));
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), other->nobodyUid, other->usersGid), 0);
    for (const QString &folder : {link + "/", link + "/deeper/"}) {
        SCOPED_TRACE(folder.toStdString());
        UsersOffRequested = false;
        QString error;
        EXPECT_FALSE(RequestUsersOff(true, folder, &error));
        EXPECT_EQ(error, UntrustedLinkText(link));
        EXPECT_FALSE(UsersOffRequested);
        tf.writeFile(rootOnly + "Force.Off", "root's own\n");
        UsersOffRequested = true;
        error.clear();
        EXPECT_FALSE(RequestUsersOff(false, folder, &error));
        EXPECT_EQ(error, UntrustedLinkText(link));
        // No request of this copy's can stand where the walk cannot lead.
        EXPECT_FALSE(UsersOffRequested);
        EXPECT_EQ(fileText(rootOnly + "Force.Off"), "root's own\n");
        EXPECT_EQ(QDir(rootOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"Force.Off"});
        QFile::remove(rootOnly + "Force.Off");
    }
}

// The branch folder exchanged (renameat2) with a shop user's link to a
// root-only folder just after the walk has held it: Force.Off is written,
// read and removed in the folder held, and the root-only folder keeps every
// byte.
TEST_F(MarkerFilesTest, ForceOffIsWrittenReadAndRemovedInTheFolderHeld)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    const QString branch = tf.dataFolder() + "branch";
    const QString rootOnly = tf.root() + "rootonly";
    const QString swapped = tf.dataFolder() + "users-link";
    ASSERT_TRUE(QDir().mkpath(branch));
    ASSERT_TRUE(QDir().mkpath(rootOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
    const QByteArray rootsMarker = "Computer: ROOT-PC, User: root\nRequest to disconnect from job.qsd file\n";
    tf.writeFile(rootOnly + "/Force.Off", rootsMarker);
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly + "/Force.Off").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(rootOnly, swapped));
    if (other) {
        ASSERT_EQ(::lchown(QFile::encodeName(swapped).constData(), other->nobodyUid, other->usersGid), 0);
    }
    auto exchange = [&] {
        return ::renameat2(AT_FDCWD, QFile::encodeName(branch).constData(), AT_FDCWD,
                           QFile::encodeName(swapped).constData(), RENAME_EXCHANGE)
               == 0;
    };
    // Once per operation, as soon as the walk has answered the branch folder.
    bool armed = false, exchanged = false;
    SetTrustedWalkSeam([&](const TrustedPath &held) {
        if (armed && held.folder && held.folder->path() == branch) {
            armed = false;
            exchanged = exchange();
        }
    });
    struct SeamOff {
        ~SeamOff() { SetTrustedWalkSeam({}); }
    } seamOff;
    auto run = [&](const std::function<void()> &operation) {
        armed = true;
        exchanged = false;
        operation();
        ASSERT_TRUE(exchanged);
        ASSERT_TRUE(exchange());  // back: the branch at its name again
        EXPECT_EQ(fileText(rootOnly + "/Force.Off"), rootsMarker);
        EXPECT_EQ(QDir(rootOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"Force.Off"});
    };

    run([&] { EXPECT_TRUE(RequestUsersOff(true, branch)); });
    EXPECT_TRUE(UsersOffRequested);
    const QByteArray ours = fileText(branch + "/Force.Off");
    EXPECT_TRUE(ours.startsWith("Computer: " + ComputerNameText().toUtf8())) << ours.constData();

    QString openedBy;
    run([&] { EXPECT_TRUE(ForceOffStanding(branch, &openedBy)); });
    EXPECT_EQ(openedBy, "Computer: " + ComputerNameText() + ", User: " + UserNameText());

    run([&] { EXPECT_TRUE(RequestUsersOff(false, branch)); });
    EXPECT_FALSE(UsersOffRequested);
    EXPECT_FALSE(QFileInfo::exists(branch + "/Force.Off"));
    if (!other)
        std::cout << "[  NOTE    ] the link is this account's: " << why.toStdString() << std::endl;
}

// A Force.Off left by a copy that was killed during its maintenance: this
// computer's, its process gone, goes at the next request (and at the next
// opening of the branch or auto copy, which call the same routine); another
// computer's, a running process's or one without an owner line stays.
TEST_F(MarkerFilesTest, OwnStaleForceOffIsRemovedOthersStay)
{
    const QString gone = "2147480000";   // above any process id
    const QString running = QString::number(QCoreApplication::applicationPid());
    struct Case {
        const char *what;
        QString third;
        bool removed;
    };
    const Case cases[] = {
        {"this computer, process gone", "Owner: " + OwnerComputerName() + ", " + gone + ", 2026-01-01T00:00:00Z", true},
        {"this computer, process running", "Owner: " + OwnerComputerName() + ", " + running + ", 2026-01-01T00:00:00Z",
         false},
        {"another computer", "Owner: elsewhere-pc, " + gone + ", 2026-01-01T00:00:00Z", false},
        {"no owner line", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = tf.dataFolder() + "stale/";
        QDir().mkpath(folder);
        const QString file = tf.writeFile(folder + "Force.Off",
                                          ("Computer: x, User: y\nRequest to disconnect from job.qsd file\n" + c.third
                                           + "\n")
                                              .toUtf8());
        EXPECT_EQ(RemoveOwnStaleForceOff(folder), c.removed);
        EXPECT_EQ(QFileInfo::exists(file), !c.removed);
        // A new request over a stale marker is made (and so held) by this copy.
        UsersOffRequested = false;
        EXPECT_TRUE(RequestUsersOff(true, folder));
        EXPECT_EQ(UsersOffRequested, c.removed);
        if (c.removed) {
            QString computer;
            qint64 pid = 0;
            ASSERT_TRUE(ReadForceOffOwner(file, &computer, &pid, nullptr));
            EXPECT_EQ(pid, QCoreApplication::applicationPid());
        }
        QFile::remove(file);
        UsersOffRequested = false;
    }
}

// Two computers whose host names share their first 15 characters, or that
// kept one default name: neither takes the other's Force.Off for its own
// stale one, live or not; this computer's stale one still goes, also one
// whose process id was given to another process after a restart. The
// "Computer:" line keeps the short name the users are shown.
TEST_F(MarkerFilesTest, AnotherComputersForceOffIsNeverTakenForOurs)
{
    struct BackToThisComputer {
        ~BackToThisComputer() { SetComputerIdentityForTesting({}); }
    } back;
    const QString boot1 = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b01", boot2 = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b02";
    const ComputerIdentity one{"shop-workstation-1", "11111111111111111111111111111111", boot1};
    const ComputerIdentity two{"shop-workstation-2", "22222222222222222222222222222222", boot2};
    const ComputerIdentity twin{"shop-workstation-1", "33333333333333333333333333333333", boot1};
    const ComputerIdentity twoRestarted{two.hostName, two.machineId, boot1};
    const qint64 running = QCoreApplication::applicationPid();
    const qint64 gone = 2147480000;
    struct Case {
        const char *what;
        ComputerIdentity maker;
        qint64 pid;
        ComputerIdentity remover;
        bool removed;
    };
    const Case cases[] = {
        {"a computer whose name begins alike, running", one, running, two, false},
        {"a computer whose name begins alike, process gone", one, gone, two, false},
        {"a computer of the same name, running", one, running, twin, false},
        {"a computer of the same name, process gone", one, gone, twin, false},
        {"this computer, process gone", two, gone, two, true},
        {"this computer, running", two, running, two, false},
        {"this computer before its restart, the id given to another process", twoRestarted, running, two, true},
    };
    const QString folder = tf.dataFolder() + "twins/";
    QDir().mkpath(folder);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetComputerIdentityForTesting(c.maker);
        QString owner = ForceOffOwnerLine();
        owner.replace(", " + QString::number(running) + ", ", ", " + QString::number(c.pid) + ", ");
        const QString file = tf.writeFile(
            folder + "Force.Off",
            ("Computer: " + ComputerNameText() + ", User: y\nRequest to disconnect from job.qsd file\n" + owner + "\n")
                .toUtf8());
        SetComputerIdentityForTesting(c.remover);
        EXPECT_EQ(RemoveOwnStaleForceOff(folder), c.removed);
        EXPECT_EQ(QFileInfo::exists(file), !c.removed);
        QFile::remove(file);
    }

    // The owner names carry the whole first label and tell the machines apart.
    SetComputerIdentityForTesting({"shop-workstation-1.example.com", one.machineId, boot1});
    const QString whole = OwnerComputerName();
    EXPECT_TRUE(whole.startsWith("shop-workstation-1-")) << whole.toStdString();
    EXPECT_FALSE(whole.contains('.'));
    SetComputerIdentityForTesting(one);
    const QString first = OwnerComputerName();
    SetComputerIdentityForTesting(twin);
    EXPECT_NE(OwnerComputerName(), first);
    SetComputerIdentityForTesting(two);
    EXPECT_NE(OwnerComputerName(), first);
    // What the users are shown stays the short name.
    SetComputerIdentityForTesting({});
    EXPECT_LE(ComputerNameText().size(), 15);
}

namespace {

// What a shop user leaves at Force.Off, made as that user where root can
// hand it over (the entry's owner is never a reason to follow or keep it).
} // namespace

// The removal a person asks for takes whatever stands at Force.Off without
// following it; what cannot go (a folder that holds something) stays, named
// with what it is and why, its device and inode given, never passed over.
TEST_F(MarkerFilesTest, ARemovalAskedForTakesWhateverStandsAtForceOffAndNamesWhatStays)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    const QString target = tf.writeFile(tf.root() + "kept/target.txt", "root's file\n");
    for (const PlantedEntry &p : kPlanted) {
        SCOPED_TRACE(p.what);
        const QString folder = tf.dataFolder() + "planted/";
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString marker = folder + "force.OFF";
        Plant(p.kind, marker, target, other);
        struct stat planted {};
        ASSERT_EQ(::lstat(QFile::encodeName(marker).constData(), &planted), 0);

        const TrustedPath held = HoldTrustedFolder(folder);
        ASSERT_TRUE(held.ok()) << held.error.toStdString();
        const QList<ForceOffEntry> entries = ForceOffEntriesAt(*held.folder);
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries[0].name, "force.OFF");
        EXPECT_EQ(entries[0].st.st_ino, planted.st_ino);
        EXPECT_TRUE(ForceOffStandingAt(held.folder));

        const ForceOffRemoval r = RemoveForceOffAt(held.folder);
        struct stat after {};
        const bool stays = ::lstat(QFile::encodeName(marker).constData(), &after) == 0;
        EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        if (p.kind == Planted::FolderWithFile) {
            EXPECT_EQ(r.removed, 0);
            ASSERT_EQ(r.left.size(), 1);
            EXPECT_EQ(r.left[0].text(), marker + " (a folder): the folder holds other entries");
            EXPECT_EQ(r.left[0].device, planted.st_dev);
            EXPECT_EQ(r.left[0].inode, planted.st_ino);
            EXPECT_FALSE(r.complete());
            EXPECT_TRUE(stays);
            EXPECT_EQ(fileText(marker + "/" + kPlantedInside), kPlantedInsideText);
            EXPECT_EQ(ForceOffNotRemovedText(r),
                      "The suspension could not be removed:\r\n" + marker
                          + " (a folder): the folder holds other entries\r\n\r\nIt must be removed by hand; until "
                            "then every user of this schedule stays suspended.");
        } else {
            EXPECT_EQ(r.removed, 1);
            EXPECT_TRUE(r.left.isEmpty());
            EXPECT_TRUE(r.complete());
            EXPECT_FALSE(stays);
            EXPECT_FALSE(ForceOffStandingAt(held.folder));
        }
        // What a link led to is untouched.
        EXPECT_EQ(fileText(target), "root's file\n");
        EXPECT_EQ(QDir(tf.root() + "kept").entryList(QDir::Files), QStringList{"target.txt"});
    }

    // Every spelling goes in one removal; the exact one is listed first.
    const QString folder = tf.dataFolder() + "spellings/";
    ASSERT_TRUE(QDir().mkpath(folder + "FORCE.OFF/inner"));
    tf.writeFile(folder + "Force.Off", "x");
    tf.writeFile(folder + "force.off", "y");
    ASSERT_TRUE(QDir().mkpath(folder + "Force.OFF"));
    const TrustedPath held = HoldTrustedFolder(folder);
    ASSERT_TRUE(held.ok());
    QStringList names;
    for (const ForceOffEntry &e : ForceOffEntriesAt(*held.folder))
        names << e.name;
    EXPECT_EQ(names, QStringList({"Force.Off", "FORCE.OFF", "Force.OFF", "force.off"}));
    const ForceOffRemoval r = RemoveForceOffAt(held.folder);
    EXPECT_EQ(r.removed, 3);
    ASSERT_EQ(r.left.size(), 1);
    EXPECT_EQ(r.left[0].path, folder + "FORCE.OFF");
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"FORCE.OFF"});
    EXPECT_FALSE(RemoveForceOffAt(nullptr).complete());
    if (!other)
        std::cout << "[  NOTE    ] planted as this account: " << why.toStdString() << std::endl;
}

// The program's own withdrawal lets go of its request on every way out: a
// folder at the name (left and reported), a folder refused by a link, a
// folder gone, no folder held; a copy whose flag stayed set would never be
// suspended by the request poll again.
TEST_F(MarkerFilesTest, EveryFailedWithdrawalClearsTheRequestFlag)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    const QString rootOnly = tf.root() + "rootonly/";
    ASSERT_TRUE(QDir().mkpath(rootOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
    const QString usersLink = tf.dataFolder() + "users-link";
    ASSERT_TRUE(QFile::link(rootOnly, usersLink));
    if (other) {
        ASSERT_EQ(::lchown(QFile::encodeName(usersLink).constData(), other->nobodyUid, other->usersGid), 0);
    }
    struct Case {
        const char *what;
        std::function<bool(QString *)> withdraw;
        const char *error;  // the error's start
        bool needsOther;
    };
    const QString withFolder = tf.dataFolder() + "with-folder/";
    ASSERT_TRUE(QDir().mkpath(withFolder + "Force.Off"));
    const Case cases[] = {
        {"a folder at Force.Off", [&](QString *e) { return RequestUsersOff(false, withFolder, e); },
         "Could not remove ", false},
        {"the same, in the folder held", [&](QString *e) {
             return RequestUsersOffAt(false, HoldTrustedFolder(withFolder).folder, e);
         }, "Could not remove ", false},
        {"a folder refused by another account's link",
         [&](QString *e) { return RequestUsersOff(false, usersLink + "/", e); }, "The link ", true},
        {"a folder gone", [&](QString *e) { return RequestUsersOff(false, tf.dataFolder() + "gone/", e); }, "", false},
        {"no folder held", [&](QString *e) { return RequestUsersOffAt(false, nullptr, e); }, "No folder was named.",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsOther && !other) {
            std::cout << "[  NOTE    ] " << c.what << " not run: " << why.toStdString() << std::endl;
            continue;
        }
        UsersOffRequested = true;
        QString error;
        EXPECT_FALSE(c.withdraw(&error));
        EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(UsersOffRequested);
    }
    // The folder stays, reported with what it is.
    EXPECT_TRUE(QFileInfo(withFolder + "Force.Off").isDir());
    QString error;
    RequestUsersOff(false, withFolder, &error);
    EXPECT_EQ(error, "Could not remove " + withFolder + "Force.Off (a folder): a folder is not a request this copy wrote");
    EXPECT_EQ(UsersOffNotWithdrawnText(error),
              "The request for all users to leave could not be withdrawn:\r\n" + error
                  + "\r\n\r\nIt must be removed by hand; until then every user of this schedule stays suspended.");

    // A held request whose folder the walk refused made nothing: its
    // withdrawal only lets go of the flag.
    if (other) {
        HeldUsersOffRequest request;
        EXPECT_FALSE(request.request(usersLink + "/"));
        EXPECT_EQ(request.folder(), nullptr);
        UsersOffRequested = true;
        EXPECT_TRUE(request.withdraw());
        EXPECT_FALSE(UsersOffRequested);
        EXPECT_TRUE(QDir(rootOnly).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
}

// The request is withdrawn in the folder it was written in: the data folder
// exchanged with a shop user's link to a root-only folder after the request
// was made leaves no request in the real folder, and the root-only folder
// (which holds root's own Force.Off) keeps every entry.
TEST_F(MarkerFilesTest, AHeldRequestIsWithdrawnInTheFolderItWasWrittenIn)
{
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    if (!other)
        GTEST_SKIP() << why.toStdString();
    HeldFolderSwap swap(tf.root(), *other);
    swap.secretFile(swap.secret + "Force.Off", "Computer: ROOT-PC, User: root\n");
    const QStringList secretBefore = FolderState(swap.secret);

    HeldUsersOffRequest request;
    ASSERT_TRUE(request.request(swap.data));
    EXPECT_TRUE(UsersOffRequested);
    EXPECT_TRUE(QFileInfo(swap.data + "Force.Off").isFile());
    ASSERT_TRUE(swap.swapData());
    QString error;
    EXPECT_TRUE(request.withdraw(&error)) << error.toStdString();
    EXPECT_FALSE(UsersOffRequested);
    EXPECT_EQ(FolderState(swap.secret), secretBefore);
    swap.restore();
    EXPECT_FALSE(QFileInfo::exists(swap.data + "Force.Off"));
    EXPECT_EQ(FolderState(swap.secret), secretBefore);
}
