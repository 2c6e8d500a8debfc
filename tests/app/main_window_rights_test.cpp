// The main window with its branch, schedule and rights parts, started on the
// sample program folder: the rights and request items in its menus, the
// user's Users row after the load, and an administrator's exit request
// closing a user's copy.
#include "app/AdminRequests.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/ProgramEntry.h"
#include "app/UserRights.h"
#include "app/UserSessions.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/SampleProgramFolder.h"
#include "platform/MessageNumbers.h"
#include "reports/ScrapFrm.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QLabel>
#include <QMenu>
#include <gtest/gtest.h>

using namespace branches_test;

namespace {

QStringList Names(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << a->objectName();
    return out;
}

class RightsWindowTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallRightsWiring(DefaultMainWindowHooks());
    }
    TfrmMain &start(bool admin = false)
    {
        WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
        return startWindow(1400, 700, [this, admin](TfrmMain &w) {
            w.Settings.user.CurrentUserName = QStringLiteral("Pat Lowry");
            w.Settings.rights.AdminRights = admin;
            requests().hooks.tickCount = [this] { return clock; };
        });
    }
    AdminRequests &requests() { return *RightsOf(*window)->requests; }
    std::unique_ptr<Connection> other() { return OpenSqlite(DataFolder + ScheduleFileName); }
    int usersRows(const QString &name)
    {
        auto c = other();
        return c->rows("SELECT UserName FROM Users WHERE UserName = ?", {name}).size();
    }

    // An exit request written by another copy: told at once, closed 60 s
    // later unless an administrator.
    void runExitRequest(bool admin)
    {
        const bool closes = !admin;
        TfrmMain &w = start(admin);
        ASSERT_FALSE(DataFolder.isEmpty());
        other()->execute("UPDATE system SET ExitRequest = 1");
        w.Hooks.pollAdminRequests(w);
        Drain();
        EXPECT_TRUE(w.lblPleaseExit->isVisible());
        EXPECT_TRUE(requests().mnuFileExitRequest->isChecked());
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(TerminateRequested);

        clock += 30000;
        w.Hooks.pollAdminRequests(w);
        Drain();
        EXPECT_TRUE(w.isVisible());

        clock += 31000;
        w.Hooks.pollAdminRequests(w);
        Drain();
        EXPECT_EQ(!w.isVisible(), closes);
        EXPECT_EQ(TerminateRequested, closes);
        bool told = false;
        for (const PromptRequest &r : prompter.boxes)
            told = told || r.caption == QLatin1String("REQUEST");
        EXPECT_TRUE(told);
    }

    qint64 clock = 1000000;
};

} // namespace

TEST_F(RightsWindowTest, MenusCarryTheRightsAndRequestItems)
{
    TfrmMain &w = start();
    const QStringList options = Names(w.PopupMenuOptions);
    const QStringList expectedTail = {"mnuOptionsEditingCapabilities", "mnuOptionsManagerofaDriver",
                                      "mnuOptionsAssociateCapabilities", "mnuOptionsAdministrativeCapabilities",
                                      "mnuOptionsSystemAdministrativeCapabilities", "mnuOptionsPLCAdminstrator",
                                      "mnuOptionsDashAboveChangeusername", "mnuOptionsChangeusername"};
    ASSERT_GE(options.size(), expectedTail.size());
    EXPECT_EQ(options.mid(options.size() - expectedTail.size()), expectedTail) << options.join(',').toStdString();

    const QStringList file = Names(w.PopupMenuFile);
    for (const char *name : {"mnuFileDashAboveRequests", "mnuFileExitRequest", "mnuFileLeaveONrequest", "mnuFileViewUsers"})
        EXPECT_TRUE(file.contains(QLatin1String(name))) << name;
    // "Exit" stays the last item.
    EXPECT_EQ(file.last(), QStringLiteral("mnuFileExit"));
    EXPECT_LT(file.indexOf("mnuFileExitRequest"), file.indexOf("mnuFileViewUsers"));

}

TEST_F(RightsWindowTest, RightsChangeReachesTheSessionAndTheVersionLabel)
{
    TfrmMain &w = start();
    ASSERT_TRUE(w.Branches);
    EXPECT_FALSE(w.Branches->session.options.AdminRights);
    UserRights &r = *RightsOf(w)->rights;
    // A level switched on elsewhere (the command after its password) tells the window.
    w.Settings.rights.AdminRights = true;
    emit r.rightsChanged(RightsLevel::Administrative, true);
    EXPECT_TRUE(w.Branches->session.options.AdminRights);
    r.hooks.versionLabel(QStringLiteral("Version: test (SysAdmin)"));
    EXPECT_EQ(w.lblVersion->text(), QStringLiteral("Version: test (SysAdmin)"));
}

TEST_F(RightsWindowTest, LoadRegistersTheUserAndCloseRemovesTheRow)
{
    TfrmMain &w = start();
    ASSERT_FALSE(DataFolder.isEmpty());
    ASSERT_TRUE(w.Branches->session.adsSchedHeader->isOpen());
    EXPECT_EQ(usersRows("Pat Lowry"), 1);
    w.close();
    Drain();
    EXPECT_EQ(usersRows("Pat Lowry"), 0);
}

// Two copies of one user on one computer share the user's Users row: the
// copy that closes while the other still runs leaves it. The other copy is a
// second holder of the lock in this process, or another process holding it.
TEST_F(RightsWindowTest, TwoCopiesOfOneUserTheFirstKeepsItsRowUntilItCloses)
{
    const SampleFolderSummary sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
    UserSessionScope where;
    where.dataFolder = QFileInfo(sample.scheduleFilePath).absolutePath() + "/";
    where.scheduleFileName = QFileInfo(sample.scheduleFilePath).fileName();
    const QString schedule = UserScheduleKey(where);
    auto startCopy = [this]() -> TfrmMain & {
        return startWindow(1400, 700, [](TfrmMain &w) { w.Settings.user.CurrentUserName = QStringLiteral("Pat Lowry"); });
    };
    for (const bool otherProcess : {false, true}) {
        SCOPED_TRACE(otherProcess ? "another process" : "another holder");
        const QString lockPath = UserCopyLockPath(QStringLiteral("Pat Lowry"), schedule);
        ASSERT_FALSE(lockPath.isEmpty());
        // The first copy, already running on the user's row.
        UserCopyLock firstCopy;
        QProcess firstProcess;
        if (otherProcess) {
            if (QStandardPaths::findExecutable(QStringLiteral("flock")).isEmpty())
                GTEST_SKIP() << "no flock program to hold the lock from another process";
            // Holds the shared lock until its input ends.
            firstProcess.start(QStringLiteral("flock"), {QStringLiteral("-s"), lockPath, QStringLiteral("cat")});
            ASSERT_TRUE(firstProcess.waitForStarted(5000));
            QElapsedTimer wait;
            wait.start();
            while (!QFileInfo::exists(lockPath) && wait.elapsed() < 5000)
                QThread::msleep(20);
        } else {
            ASSERT_TRUE(firstCopy.hold(QStringLiteral("pat lowry"), schedule));   // the rows match names ignoring case
        }

        // The second copy starts, shares the row and closes.
        TfrmMain &w = startCopy();
        ASSERT_FALSE(DataFolder.isEmpty());
        EXPECT_EQ(usersRows("Pat Lowry"), 1);
        EXPECT_EQ(w.CopyLock.heldPath(schedule), lockPath);
        w.close();
        Drain();
        EXPECT_EQ(usersRows("Pat Lowry"), 1) << "the first copy still runs";
        for (const auto &e : w.Branches->session.ConnectionCache())
            EXPECT_FALSE(e->connection->isOpen()) << "the connections close all the same";

        // Once the first copy has ended, the copy that closes last removes the row.
        if (otherProcess) {
            firstProcess.closeWriteChannel();
            ASSERT_TRUE(firstProcess.waitForFinished(5000));
        } else {
            EXPECT_TRUE(firstCopy.releaseAsLastCopy(schedule));
        }
        window.reset();
        TfrmMain &last = startCopy();
        EXPECT_EQ(usersRows("Pat Lowry"), 1);
        last.close();
        Drain();
        EXPECT_EQ(usersRows("Pat Lowry"), 0);
        window.reset();
    }
}

TEST_F(RightsWindowTest, ExitRequestClosesAUserAfterAMinute)
{
    runExitRequest(false);
}

TEST_F(RightsWindowTest, ExitRequestOnlyTellsAnAdministrator)
{
    runExitRequest(true);
}

// While the scrap window is open the request poll and the change poll read
// nothing: a maintenance request must not close it mid-edit. Both go on once
// it is closed.
TEST_F(RightsWindowTest, TheScrapWindowHoldsTheRequestAndChangePolls)
{
    TfrmMain &w = start();
    ASSERT_FALSE(DataFolder.isEmpty());
    TMainSchedule *schedule = ScheduleOf(w);
    ASSERT_NE(schedule, nullptr);
    ASSERT_TRUE(requests().hooks.scrapWindowOpen);
    EXPECT_FALSE(requests().hooks.scrapWindowOpen());
    other()->execute("UPDATE system SET ExitRequest = 1");
    // Another copy changed the schedule.
    other()->execute("UPDATE system SET ChangeCnt = COALESCE(ChangeCnt, 0) + 1");
    const int remembered = schedule->session.RememberedChangeCnt;
    {
        TfrmScrap scrap(&w);
        EXPECT_TRUE(requests().hooks.scrapWindowOpen());
        w.Hooks.pollAdminRequests(w);
        schedule->PollChangeCounters(false);
        Drain();
        EXPECT_FALSE(w.lblPleaseExit->isVisible());
        EXPECT_FALSE(requests().mnuFileExitRequest->isChecked());
        EXPECT_EQ(schedule->session.RememberedChangeCnt, remembered);
    }
    EXPECT_FALSE(requests().hooks.scrapWindowOpen());
    w.Hooks.pollAdminRequests(w);
    schedule->PollChangeCounters(false);
    Drain();
    EXPECT_TRUE(w.lblPleaseExit->isVisible());
    EXPECT_GT(schedule->session.RememberedChangeCnt, remembered);
}
