// Two copies of the program on one schedule: an administrator's exit request
// in the settings row closes both non-administrator copies after their minute
// of notice, through the normal close path.
#include "datastore/SampleProgramFolder.h"
#include "platform/IniStore.h"
#include "platform/db/Connection.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Resolves the program to run. A TARNWICK_EXE path set at build time wins; otherwise the path is
// taken relative to the test binary's folder. The test skips when the resulting file is not
// executable.
QString TarnwickExe()
{
#ifdef TARNWICK_EXE
    return QStringLiteral(TARNWICK_EXE);
#else
    return QCoreApplication::applicationDirPath() + "/../../app/tarnwick";
#endif
}

// One launched copy: its user name, its own config folder ending in '/', and the process running
// it. The unique_ptr keeps each QProcess at a fixed address when copies are moved into the vector.
struct ProgramCopy {
    QString userName;
    QString configFolder;
    // This is the settings file startCopy writes before launch and the test reads after close. It
    // lies under configFolder, which startCopy passes as XDG_CONFIG_HOME.
    QString iniPath() const { return configFolder + "Tarnwick/Tarnwick.ini"; }
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
};

// Opens the schedule afresh on each call and returns every UserName in Users. The polling loop
// treats a DbError from here as "not ready yet".
QStringList UserNames(const QString &schedulePath)
{
    Connection db;
    ConnectionSettings cs;
    cs.filePath = schedulePath;
    db.open(cs);
    QStringList names;
    for (const QVariantList &row : db.rows("SELECT UserName FROM Users"))
        names << row.value(0).toString();
    return names;
}

class ExitRequestProcessTest : public ::testing::Test {
protected:
    // Kills any copy still running, waiting up to 5 s for each, so a failed assertion leaves no
    // program behind.
    void TearDown() override
    {
        for (ProgramCopy &c : copies) {
            if (c.process->state() != QProcess::NotRunning) {
                c.process->kill();
                c.process->waitForFinished(5000);
            }
        }
    }

    void startCopy(ProgramCopy &c)
    {
        // A user with details and no update check: nothing asks at start.
        {
            IniStore ini(c.iniPath());
            ini.writeString("Settings", "UserName", c.userName);
            ini.writeString("Settings", "UserPhone", "555-0100");
            ini.writeBool("Settings", "UpdateCheck", false);
            ASSERT_TRUE(ini.save()) << ini.saveError().toStdString();
        }
        // Each copy gets its own config, data and home folders, so the two never share settings.
        // Only the program folder, and the schedule in it, is common to both.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the windowed program run with no display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TARNWICK_PROGRAM_FOLDER", folders.programFolder());
        env.insert("XDG_CONFIG_HOME", c.configFolder);
        env.insert("XDG_DATA_HOME", folders.root() + "datahome-" + c.userName);
        env.insert("HOME", folders.root() + "home-" + c.userName);
        c.process->setProcessEnvironment(env);
        c.process->setProgram(TarnwickExe());
        c.process->start();
        ASSERT_TRUE(c.process->waitForStarted(10000)) << c.process->errorString().toStdString();
    }

    TestFolders folders;
    std::vector<ProgramCopy> copies;
};

TEST_F(ExitRequestProcessTest, BothNonAdministratorCopiesCloseAMinuteAfterTheRequest)
{
    if (!QFileInfo(TarnwickExe()).isExecutable())
        GTEST_SKIP() << "the tarnwick program was not built: " << TarnwickExe().toStdString();
    // Writes the sample program folder, dated today. Its scheduleFilePath is what the test polls
    // and later updates.
    const SampleFolderSummary sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());

    for (const char *name : {"alice", "bruno"}) {
        ProgramCopy c;
        c.userName = QString::fromLatin1(name);
        c.configFolder = folders.root() + "config-" + c.userName + "/";
        copies.push_back(std::move(c));
    }
    // Both copies are built before any starts, so references into the vector stay valid while they
    // run.
    for (ProgramCopy &c : copies)
        startCopy(c);

    // Both copies have opened the schedule and registered.
    QStringList names;
    QElapsedTimer clock;
    clock.start();
    // Polls every 250 ms, for up to 20 s, until both names appear in Users. A copy that exits
    // during the wait fails the test at once and shows its stderr.
    while (clock.elapsed() < 20000) {
        try {
            names = UserNames(sample.scheduleFilePath);
        } catch (const DbError &) {
            names.clear();  // not written yet, or locked for a moment
        }
        if (names.contains("alice", Qt::CaseInsensitive) && names.contains("bruno", Qt::CaseInsensitive))
            break;
        for (ProgramCopy &c : copies)
            ASSERT_EQ(c.process->state(), QProcess::Running)
                << c.userName.toStdString() << " ended early: " << c.process->readAllStandardError().toStdString();
        QThread::msleep(250);
    }
    // After the loop, names holds the last read, or is empty after a DbError, so the message shows
    // who had registered.
    ASSERT_TRUE(names.contains("alice", Qt::CaseInsensitive) && names.contains("bruno", Qt::CaseInsensitive))
        << "registered: " << names.join(", ").toStdString();

    // The administrator's request, as a sqlite3 shell would write it.
    const QDateTime requested = QDateTime::currentDateTime();
    {
        Connection db;
        ConnectionSettings cs;
        cs.filePath = sample.scheduleFilePath;
        db.open(cs);
        // Exactly one changed row is expected, so the system table holds a single row.
        ASSERT_EQ(db.execute("UPDATE system SET ExitRequest = 1"), 1);
    }
    clock.restart();

    // Each copy counts a minute from the first poll that saw the request.
    for (ProgramCopy &c : copies) {
        // Both waits share one 120 s budget from the request, and each gets at least 1 s. For
        // example, if alice closes at 62 s, bruno may take up to 58 s more.
        const qint64 left = std::max<qint64>(1000, 120000 - clock.elapsed());
        ASSERT_TRUE(c.process->waitForFinished(int(left)))
            << c.userName.toStdString() << " still running " << clock.elapsed() / 1000 << " s after the request";
        EXPECT_EQ(c.process->exitStatus(), QProcess::NormalExit) << c.userName.toStdString();
        EXPECT_EQ(c.process->exitCode(), 0)
            << c.userName.toStdString() << ": " << c.process->readAllStandardError().toStdString();
    }
    // The later of the two closes must come no sooner than 55 s after the update, 5 s under the
    // minute.
    EXPECT_GE(clock.elapsed(), 55000) << "a non-administrator gets a minute's notice";

    for (ProgramCopy &c : copies) {
        const QFileInfo ini(c.iniPath());
        EXPECT_GT(ini.lastModified(), requested) << c.userName.toStdString() << ": settings not saved at close";
        IniStore store(c.iniPath());
        // startCopy never wrote Warehouse, so this value shows the settings were saved through the
        // normal close.
        EXPECT_EQ(store.readString("Settings", "Warehouse"), "0001") << c.userName.toStdString();
        EXPECT_EQ(store.readString("Settings", "UserName"), c.userName);
    }
    // Each copy removes its own Users row on close, so the table ends empty.
    EXPECT_EQ(UserNames(sample.scheduleFilePath), QStringList()) << "Users rows left behind";
}

} // namespace
