#include "common/Processes.h"
#include "common/ProgramGlobals.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Processes, RunHiddenAndWaitKeepsEventsFlowing)
{
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(RunHiddenAndWait("/bin/sh", {"-c", "sleep 0.2"}));
    const qint64 elapsed = clock.elapsed();
    timer.stop();

    EXPECT_GE(elapsed, 190);  // it did wait for the helper to end
    EXPECT_GE(ticks, 3);      // and the timer fired meanwhile
}

// When the program closes down, the wait ends at once and the helper is left
// to finish its work.
TEST(Processes, RunHiddenAndWaitStopsWaitingWhenTheProgramCloses)
{
    TestFolders tf;
    const QString done = tf.root() + "done";
    QTimer::singleShot(50, [] { TerminateRequested = true; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(RunHiddenAndWait("/bin/sh", {"-c", "sleep 0.6; touch \"$0\"", done}));
    EXPECT_LT(clock.elapsed(), 500);
    TerminateRequested = false;
    EXPECT_FALSE(QFileInfo::exists(done));
    for (int i = 0; i < 150 && !QFileInfo::exists(done); ++i)
        QThread::msleep(20);
    EXPECT_TRUE(QFileInfo::exists(done));
}

TEST(Processes, StartFailuresAndArguments)
{
    TestFolders tf;
    EXPECT_FALSE(RunHiddenAndWait(tf.root() + "no-such-program", {}));
    EXPECT_FALSE(RunHiddenAndWait("", {}));
    EXPECT_FALSE(RunHidden(tf.root() + "no-such-program", {}));
    // A helper that fails still counts as started.
    EXPECT_TRUE(RunHiddenAndWait("/bin/sh", {"-c", "exit 3"}));

    // Arguments reach the program as they are: no shell reads them.
    const QString odd = tf.root() + "a b; touch injected $(touch injected2) `x`";
    EXPECT_TRUE(RunHiddenAndWait("/usr/bin/touch", {odd}));
    EXPECT_TRUE(QFileInfo::exists(odd));
    EXPECT_EQ(QDir(tf.root()).entryList(QDir::Files), QStringList({QFileInfo(odd).fileName()}));

    // RunHidden does not wait.
    const QString late = tf.root() + "late";
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(RunHidden("/bin/sh", {"-c", "sleep 0.3; touch \"$0\"", late}));
    EXPECT_LT(clock.elapsed(), 250);
    EXPECT_FALSE(QFileInfo::exists(late));
    for (int i = 0; i < 100 && !QFileInfo::exists(late); ++i)
        QThread::msleep(20);
    EXPECT_TRUE(QFileInfo::exists(late));
}

TEST(Processes, IsProcessRunning)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString name = QFileInfo(self).fileName();
    struct Case {
        QString nameOrPath;
        bool running;
    };
    const Case cases[] = {
        {name, true},
        {name.toUpper(), true},
        {self, true},
        {self.toUpper(), true},
        {QFileInfo(self).absolutePath() + "/./" + name, true},
        {"Tarnwick-NoSuchProgram-4711.EXE", false},
        {"/no/such/folder/" + name, false},
        {name.left(name.size() - 1), false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsProcessRunning(c.nameOrPath), c.running) << c.nameOrPath.toStdString();
}

// A program that has ended but whose parent has not collected it yet (an
// orphan waits for the system's first process) is no longer running.
TEST(Processes, AnEndedProgramNotYetCollectedIsNotRunning)
{
    TestFolders folders;
    const QString program = folders.root() + "EndedProbe.exe";
    ASSERT_TRUE(QFile::copy("/bin/true", program));
    QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
    const QByteArray path = QFile::encodeName(program);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char *const argv[] = {const_cast<char *>(path.constData()), nullptr};
        ::execv(path.constData(), argv);
        ::_exit(127);
    }
    // Wait for the child to end without collecting it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);

    EXPECT_FALSE(IsProcessRunning("EndedProbe.exe"));
    EXPECT_FALSE(IsProcessRunning(program));
    ::waitpid(child, nullptr, 0);
}

TEST(Processes, ShellErrorText)
{
    struct Case {
        int code;
        const char *text;
    };
    const Case cases[] = {
        {0, "The operating system is out of memory or resources."},
        {2, "The specified file was not found"},
        {5, "Windows 95 only: The operating system denied access to the specified file\""},
        {19, "Attempt to load a compressed application file\"."},
        {31, "There is no application associated with the given filename extension."},
        {32, "Windows 95 only: The specified dynamic-link library was not found."},
        {42, "Undocumented error (42)"},
        {-1, "Undocumented error (-1)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShellErrorText(c.code), QString::fromUtf8(c.text)) << c.code;
}

} // namespace
