/*
 * Tests AdminRequests, the periodic poll that reads the shared schedule's request flags and
 * maintenance markers and reacts by showing labels and boxes, posting window messages or
 * suspending the schedule. The fixture builds a schedule in a temporary data folder, opens its
 * system, Users and JobHeader tables on one connection and hands them, two labels, six flag
 * booleans and a set of hooks to an AdminRequests object. Tests drive time by setting the tick the
 * tickCount hook returns before each PollAdminRequests call, so thresholds can be hit to the
 * millisecond. Other program copies are acted out by a second connection writing the same file,
 * and maintenance by Force.Off files written into folders. The last test swaps in the real Qt
 * prompter and clicks its boxes from a timer.
 */
#include "app/AdminRequests.h"

#include "app/ProgramEntry.h"
#include "app/UserSessions.h"
#include "app/UserSettings.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/QtPrompter.h"
#include "common/UpdateProgress.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// Program-wide values the poll reads and sets, restored after each test.
struct SavedGlobals {
    // Each field copies its global when the fixture is constructed, which is before SetUp
    // overwrites the globals.
    QString dataFolder = DataFolder, fileName = ScheduleFileName;
    bool isSql = IsSqlServer, terminate = TerminateRequested, suppress = SuppressErrorReports,
         usersOff = UsersOffRequested, autoCopy = AutoCopyMachine;
    int shutdownTick = ShutdownTick;
    // As the fixture's first member, this object is destroyed last, after the AdminRequests
    // object, the datasets and the connection are gone, so nothing the tests built still reads the
    // values being restored.
    ~SavedGlobals()
    {
        // Runs before the globals are put back, while DataFolder and the rest still hold the
        // test's values.
        CloseProgress();
        DataFolder = dataFolder;
        ScheduleFileName = fileName;
        IsSqlServer = isSql;
        TerminateRequested = terminate;
        SuppressErrorReports = suppress;
        UsersOffRequested = usersOff;
        AutoCopyMachine = autoCopy;
        ShutdownTick = shutdownTick;
    }
};

// The exact text of the exit box; its CRLF line breaks are part of the comparison.
const QString kExitText = "There is a request that all users please exit this application for a short time.\r\n"
                          "This is usually to allow a data structure update.\r\n"
                          "The Red Exit request will no longer be displayed when this has been completed.";

class RequestPoll : public ::testing::Test {
protected:
    // The globals are set before the schedule is created and opened, because the poll and the
    // closeJobDatabase hook compare against DataFolder and ScheduleFileName.
    void SetUp() override
    {
        DataFolder = tf.dataFolder();
        ScheduleFileName = "job.qsd";
        IsSqlServer = false;
        TerminateRequested = false;
        SuppressErrorReports = false;
        UsersOffRequested = false;
        AutoCopyMachine = false;
        ShutdownTick = 0;
        QDir().mkpath(DataFolder);
        // The schedule gives the system, Users and JobHeader tables that the three datasets below
        // open on the shared connection.
        CreateScheduleFile(DataFolder + "job.qsd");
        conn.open(fileSettings());
        sys.setConnection(&conn);
        sys.setSql("SELECT * FROM system");
        sys.open();
        users.setConnection(&conn);
        users.setSql("SELECT * FROM Users ORDER BY UserName");
        users.open();
        header.setConnection(&conn);
        header.setSql("SELECT * FROM JobHeader");
        header.open();

        settings.user.CurrentUserName = "pat";
        // Both labels start hidden, so a test can tell that a poll showed them. They are owned by
        // window and kept as raw pointers.
        lblPleaseExit = new QLabel("Please Exit", &window);
        lblPleaseExit->hide();
        lblLeaveOn = new QLabel("Leave ON", &window);
        lblLeaveOn->hide();
        // Built only after the datasets and labels exist, since its pointer fields are filled in
        // straight after.
        req = std::make_unique<AdminRequests>(settings, &window);
        req->adsSchedHeader = &header;
        req->adsSchedSystem = &sys;
        req->adsUsers = &users;
        req->lblPleaseExit = lblPleaseExit;
        req->lblLeaveOn = lblLeaveOn;
        // Each flag points at a fixture boolean, so a test can set a guard before a poll and read
        // what the poll set afterwards.
        req->flags.InternalEdit = &internalEdit;
        req->flags.BackgroundPaused = &backgroundPaused;
        req->flags.ScheduleSuspended = &suspended;
        req->flags.ForcedDatabaseClose = &forcedClose;
        req->flags.ShopButtonsPending = &shopPending;
        req->flags.DialogsForcedClosed = &dialogsForced;
        // Messages are recorded instead of sent, so tests compare the exact list (for example only
        // WM_CLOSE).
        req->hooks.postMessage = [this](unsigned m) { posted << m; };
        // The poll reads time only through this hook, so pollAt decides what time each poll sees.
        req->hooks.tickCount = [this] { return tick; };
        req->hooks.setEmptyViewText = [this](const QString &t) { emptyText = t; };
        // Every close is recorded as folder plus file name. Only a close of the fixture's own
        // schedule really closes the datasets and connection, which lets tests check
        // conn.isOpen(). Closes of other cached branches are only recorded.
        req->hooks.closeJobDatabase = [this](const QString &folder, const QString &file) {
            closed << folder + file;
            if (folder == DataFolder && file == ScheduleFileName) {
                header.close();
                sys.close();
                users.close();
                conn.close();
            }
        };
    }

    // Built from tf rather than DataFolder, so it still names the file after a test clears
    // DataFolder.
    ConnectionSettings fileSettings() const
    {
        ConnectionSettings s;
        s.filePath = tf.dataFolder() + "job.qsd";
        return s;
    }
    // What another copy of the program writes.
    void otherCopy(const QString &sql, const QVariantList &values = {})
    {
        // A separate connection, so the change reaches the file and this copy sees it only when
        // the poll rereads the row.
        Connection other;
        other.open(fileSettings());
        other.execute(sql, values);
    }
    void pollAt(qint64 t)
    {
        // The tick is set first, because the poll reads the time through the hook during the call.
        tick = t;
        req->PollAdminRequests();
    }
    // Creates the folder if it is missing and returns the marker's path so a test can delete it
    // later. The QFile closes when it goes out of scope, after its name has been taken.
    QString writeForceOff(const QString &folder)
    {
        QDir().mkpath(folder);
        QFile f(folder + "Force.Off");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("admin on host\n");
        return f.fileName();
    }
    // Only boxes captioned REQUEST are counted; each bool comparison adds 0 or 1.
    int requestBoxes() const
    {
        int n = 0;
        for (const PromptRequest &b : prompter.boxes)
            n += b.caption == "REQUEST";
        return n;
    }

    SavedGlobals saved;
    TestFolders tf;
    RecordingPrompter prompter;
    QWidget window;
    QLabel *lblPleaseExit = nullptr, *lblLeaveOn = nullptr;
    Connection conn;
    Dataset sys, users, header;
    UserSettings settings;
    // Declared after the window, labels and datasets, so it is destroyed before the objects it
    // points at.
    std::unique_ptr<AdminRequests> req;
    qint64 tick = 0;
    QList<unsigned> posted;
    QStringList closed;
    QString emptyText;
    bool internalEdit = false, backgroundPaused = false, suspended = false, forcedClose = false, shopPending = false,
         dialogsForced = false;
};

} // namespace

// Timeline: the request is first seen at 1000, which sets ExitRequestSince. The polls at 5000,
// 30000 and 61000 are at most 60000 ms after it and close nothing. At 61001 the gap is 60001 ms,
// so WM_CLOSE is posted.
TEST_F(RequestPoll, NonAdministratorIsClosedByTheFirstPollAfterSixtySeconds)
{
    pollAt(500);
    EXPECT_TRUE(lblPleaseExit->isHidden());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(SuppressErrorReports);  // a poll that ran to its end lowers it

    // Another copy asks everybody to leave; this copy sees it at the next tick.
    otherCopy("UPDATE system SET ExitRequest=1");
    // The first poll that sees the flag shows the label, ticks the menu item and opens one timed
    // box, and counts itself as poll 1.
    pollAt(1000);
    EXPECT_FALSE(lblPleaseExit->isHidden());
    EXPECT_TRUE(req->mnuFileExitRequest->isChecked());
    ASSERT_EQ(requestBoxes(), 1);
    EXPECT_EQ(prompter.boxes.last().text, kExitText);
    EXPECT_EQ(prompter.boxes.last().kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(req->ExitRequestPolls, 1);
    EXPECT_EQ(req->ExitRequestSince, 1000);

    for (qint64 t : {5000, 30000, 61000}) {
        pollAt(t);
        EXPECT_FALSE(posted.contains(WM_CLOSE)) << t;
    }
    EXPECT_EQ(requestBoxes(), 1);  // told once
    EXPECT_FALSE(TerminateRequested);
    pollAt(61001);
    EXPECT_EQ(posted, QList<unsigned>({WM_CLOSE}));
    EXPECT_TRUE(TerminateRequested);
    // Error reports stay suppressed once the close has been posted, unlike a poll that runs to its
    // end.
    EXPECT_TRUE(SuppressErrorReports);  // the close runs silent
}

// Polls every 4000 ms for ten minutes (151 polls). An administrator gets the label and a single
// box, but the close counter never starts.
TEST_F(RequestPoll, AdministratorIsToldButNeverClosed)
{
    settings.rights.AdminRights = true;
    otherCopy("UPDATE system SET ExitRequest=1");
    for (qint64 t = 0; t <= 600000; t += 4000)
        pollAt(t);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_FALSE(TerminateRequested);
    EXPECT_EQ(requestBoxes(), 1);
    EXPECT_FALSE(lblPleaseExit->isHidden());
    EXPECT_EQ(req->ExitRequestPolls, 0);
}

// Clearing the flag at 44000 resets the counter and hides the label. The new request at 50000
// restarts the minute: 110000 is exactly 60000 ms later and does nothing, while 110001 closes.
TEST_F(RequestPoll, ClearedRequestResetsTheCount)
{
    otherCopy("UPDATE system SET ExitRequest=1");
    pollAt(0);
    pollAt(40000);
    otherCopy("UPDATE system SET ExitRequest=0");
    pollAt(44000);
    EXPECT_EQ(req->ExitRequestPolls, 0);
    EXPECT_TRUE(lblPleaseExit->isHidden());
    EXPECT_FALSE(req->mnuFileExitRequest->isChecked());

    // A new request starts a new minute.
    otherCopy("UPDATE system SET ExitRequest=1");
    pollAt(50000);
    EXPECT_EQ(req->ExitRequestSince, 50000);
    EXPECT_EQ(requestBoxes(), 2);  // the label had gone, so the user is told again
    pollAt(100000);
    pollAt(110000);
    EXPECT_TRUE(posted.isEmpty());
    pollAt(110001);
    EXPECT_EQ(posted, QList<unsigned>({WM_CLOSE}));

    // A countdown of the shared folder keeps the label up.
    otherCopy("UPDATE system SET ExitRequest=0");
    // A nonzero ShutdownTick keeps the exit label shown even though the flag is now cleared.
    ShutdownTick = 2;
    pollAt(120000);
    EXPECT_FALSE(lblPleaseExit->isHidden());
}

// The menu check follows the LeaveOn flag for every user, but only a manager gets the label and
// the box, and the box is shown once while the flag stays set.
TEST_F(RequestPoll, LeaveOnIsShownToManagersOnly)
{
    otherCopy("UPDATE system SET LeaveOn=1");
    pollAt(0);
    EXPECT_TRUE(lblLeaveOn->isHidden());
    EXPECT_TRUE(req->mnuFileLeaveONrequest->isChecked());
    EXPECT_EQ(requestBoxes(), 0);

    settings.rights.ManagerRights = true;
    pollAt(4000);
    EXPECT_FALSE(lblLeaveOn->isHidden());
    ASSERT_EQ(requestBoxes(), 1);
    EXPECT_TRUE(prompter.lastText().startsWith("There is a request that you leave your computer ON at the end of the day.\r\n"));
    EXPECT_TRUE(prompter.lastText().contains("\r\n\r\nIf the Tarnwick database file (JOB.QSD) is not on this computer"));
    EXPECT_TRUE(prompter.lastText().endsWith("The Blue Leave ON request will no longer be displayed when this has been completed."));
    pollAt(8000);
    EXPECT_EQ(requestBoxes(), 1);

    otherCopy("UPDATE system SET LeaveOn=0");
    pollAt(12000);
    EXPECT_TRUE(lblLeaveOn->isHidden());
    EXPECT_FALSE(req->mnuFileLeaveONrequest->isChecked());
}

TEST_F(RequestPoll, ForceOffOnTheUsersRowClosesThisCopyOnly)
{
    // Only the current user's row (pat, from SetUp) counts. chris's ForceOff does not touch this
    // copy.
    otherCopy("INSERT INTO Users (UserName, ForceOff) VALUES (?, 1)", {"chris"});
    otherCopy("INSERT INTO Users (UserName, ForceOff) VALUES (?, 0)", {"pat"});
    pollAt(0);
    EXPECT_TRUE(posted.isEmpty());
    otherCopy("UPDATE Users SET ForceOff=1 WHERE UserName=?", {"pat"});
    pollAt(4000);
    EXPECT_EQ(posted, QList<unsigned>({WM_CLOSE}));
    EXPECT_TRUE(TerminateRequested);
    EXPECT_TRUE(forcedClose);
}

TEST_F(RequestPoll, ForceOffFileSuspendsAndItsRemovalReopens)
{
    // A posted job row gives the current record an ID, which the suspension stores as
    // SuspendedJobId.
    header.append();
    header.setValue("JobNumber", "J-1");
    header.post();
    const int jobId = header.value("ID").toInt();
    ASSERT_GT(jobId, 0);

    const QString marker = writeForceOff(DataFolder);
    // A marker in the data folder closes this copy's own schedule, posts WM_CHECKSUSPENSION, sets
    // the empty-view text and opens the Suspended progress form.
    pollAt(0);
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(forcedClose);
    EXPECT_EQ(closed, QStringList({DataFolder + "job.qsd"}));
    EXPECT_FALSE(conn.isOpen());
    EXPECT_EQ(posted, QList<unsigned>({WM_CHECKSUSPENSION}));
    EXPECT_EQ(emptyText, "Data is currently unavailable due to maintenance");
    EXPECT_EQ(req->SuspendedJobId, jobId);
    ASSERT_NE(frmUpdating, nullptr);
    EXPECT_EQ(frmUpdating->lblCaption->text(), "Suspended");
    EXPECT_EQ(frmUpdating->lblStatus->text(), "Job file access is temporarily suspended for maintenance.");
    EXPECT_EQ(frmUpdating->lblStatus2->text(), "File will automatically open when available");
    EXPECT_EQ(frmUpdating->lblStatus3->text(), "Folder: " + DataFolder);

    // While suspended the poll only watches the marker and stays silent.
    posted.clear();
    // Later polls while suspended neither close the schedule again nor post anything, and they
    // leave error reports suppressed.
    pollAt(4000);
    pollAt(8000);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(SuppressErrorReports);
    EXPECT_EQ(closed.size(), 1);

    // Set before the marker is removed, to show that reopening clears it.
    dialogsForced = true;
    ASSERT_TRUE(QFile::remove(marker));
    pollAt(12000);
    EXPECT_FALSE(suspended);
    EXPECT_EQ(posted, QList<unsigned>({WM_OPENWAREHOUSE}));
    EXPECT_EQ(frmUpdating, nullptr);
    EXPECT_FALSE(dialogsForced);
}

TEST_F(RequestPoll, OpenDialogsAreClosedBeforeTheScheduleIsLetGo)
{
    int dialogsClosed = 0, panelsClosed = 0;
    // This hook stands for dialogs that close asynchronously: it sets dialogsForced, and the poll
    // then leaves the schedule open.
    req->hooks.closeAllDialogs = [&] {
        ++dialogsClosed;
        dialogsForced = true;
    };
    req->hooks.closeSidePanels = [&] { ++panelsClosed; };
    backgroundPaused = true;
    writeForceOff(DataFolder);
    pollAt(0);
    EXPECT_EQ(dialogsClosed, 1);
    EXPECT_EQ(panelsClosed, 1);
    EXPECT_TRUE(suspended);
    // The closing dialogs post WM_CLOSEJOBDATABASE; the poll leaves it to them.
    EXPECT_TRUE(closed.isEmpty());
    // The WM_CLOSEJOBDATABASE handler is what finally closes the schedule.
    req->CloseJobDatabaseMessage();
    EXPECT_EQ(closed, QStringList({DataFolder + "job.qsd"}));
}

TEST_F(RequestPoll, MaintenanceSuspensionShowsPleaseExitAndPostsThePendingEdit)
{
    header.append();
    header.setValue("JobNumber", "J-2");
    int dialogsClosed = 0;
    req->hooks.closeAllDialogs = [&] { ++dialogsClosed; };
    // The pending insert of J-2 is posted before the suspension, so the row is in the file when
    // counted through conn.
    req->ShowMaintenanceSuspension();
    EXPECT_FALSE(header.isEditing());
    EXPECT_EQ(conn.scalar("SELECT count(*) FROM JobHeader WHERE JobNumber='J-2'").toInt(), 1);
    EXPECT_FALSE(lblPleaseExit->isHidden());
    EXPECT_EQ(dialogsClosed, 1);
    ASSERT_NE(frmUpdating, nullptr);
    EXPECT_EQ(frmUpdating->lblCaption->text(), "Suspended");
    EXPECT_EQ(frmUpdating->lblStatus3->text(), "Folder: " + DataFolder);
}

TEST_F(RequestPoll, NoMarkerLookedForOnTheServerOrWithoutDataFolder)
{
    writeForceOff(DataFolder);
    IsSqlServer = true;
    pollAt(0);
    EXPECT_FALSE(suspended);
    EXPECT_TRUE(closed.isEmpty());

    IsSqlServer = false;
    DataFolder.clear();
    // The working folder holds a marker, yet an empty DataFolder must not fall back to a relative
    // path. The working folder is set back at the end.
    QDir::setCurrent(tf.dataFolder());  // a marker in the working folder is not ours
    EXPECT_FALSE(AdminRequests::ForceOffInDataFolder());
    pollAt(4000);
    EXPECT_FALSE(suspended);
    EXPECT_TRUE(closed.isEmpty());
    QDir::setCurrent(tf.root());
}

TEST_F(RequestPoll, GuardsKeepTheSuppressionRaised)
{
    otherCopy("UPDATE system SET ExitRequest=1");
    // Each guard pairs a name with a setter and a clearer, so one loop can try every reason for
    // the poll to stop early.
    struct Guard {
        const char *what;
        std::function<void()> set, clear;
    };
    bool scrapOpen = false;
    req->hooks.scrapWindowOpen = [&] { return scrapOpen; };
    const QList<Guard> guards{
        {"InternalEdit", [this] { internalEdit = true; }, [this] { internalEdit = false; }},
        {"UsersOffRequested", [] { UsersOffRequested = true; }, [] { UsersOffRequested = false; }},
        {"scrap window", [&] { scrapOpen = true; }, [&] { scrapOpen = false; }},
    };
    // For every guard the poll returns before its end: the suppression raised at the start stays
    // up, and the exit request is neither shown nor counted.
    for (const Guard &g : guards) {
        SuppressErrorReports = false;
        g.set();
        pollAt(0);
        EXPECT_TRUE(SuppressErrorReports) << g.what;
        EXPECT_TRUE(lblPleaseExit->isHidden()) << g.what;
        EXPECT_EQ(req->ExitRequestPolls, 0) << g.what;
        g.clear();
    }
    // A maintenance request is honoured even while the program edits.
    internalEdit = true;
    writeForceOff(DataFolder);
    pollAt(0);
    EXPECT_TRUE(suspended);
}

TEST_F(RequestPoll, MaintenanceEndsTheProgramsEditAndNoFlagLocksTheUserOut)
{
    // What the grid's editors looked like when the poll cancelled them.
    struct Cancel {
        bool internalEdit, listEditing;
    };
    QList<Cancel> cancels;
    req->hooks.cancelGridEdits = [&] { cancels << Cancel{internalEdit, header.isEditing()}; };
    header.append();
    header.setValue("JobNumber", "J-3");

    // No maintenance: an edit of the program is not disturbed.
    internalEdit = true;
    // With no marker the program's edit and the pending header row are left untouched.
    pollAt(0);
    EXPECT_TRUE(cancels.isEmpty());
    EXPECT_TRUE(internalEdit);
    EXPECT_TRUE(header.isEditing());

    // The marker: the editors are cancelled before the pending edit is
    // posted, the flag is cleared and the copy suspended.
    const QString marker = writeForceOff(DataFolder);
    // A single cancel, taken while InternalEdit and the header edit were both still set. After the
    // poll InternalEdit is cleared and the schedule has been closed.
    pollAt(4000);
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_TRUE(cancels[0].internalEdit);
    EXPECT_TRUE(cancels[0].listEditing) << "cancelled before the pending edit was posted";
    EXPECT_FALSE(internalEdit);
    EXPECT_TRUE(suspended);
    EXPECT_EQ(closed, QStringList({DataFolder + "job.qsd"}));

    // A flag set again while suspended does not keep the schedule closed.
    internalEdit = true;
    posted.clear();
    ASSERT_TRUE(QFile::remove(marker));
    // Removing the marker reopens even though InternalEdit was set again during the suspension.
    pollAt(8000);
    EXPECT_FALSE(suspended);
    EXPECT_EQ(posted, QList<unsigned>({WM_OPENWAREHOUSE}));

    // The server store never looks at the marker: nothing is cancelled.
    cancels.clear();
    writeForceOff(DataFolder);
    // On the server store the marker is never read, so there is no cancel and no suspension.
    IsSqlServer = true;
    internalEdit = true;
    pollAt(12000);
    EXPECT_TRUE(cancels.isEmpty());
    EXPECT_TRUE(internalEdit);
    EXPECT_FALSE(suspended);
}

TEST_F(RequestPoll, OtherCachedFileBranchesUnderMaintenanceAreLetGo)
{
    const QString b = tf.root() + "b/", ignored = tf.root() + "ignored/", server = tf.root() + "server/",
                  maintained = tf.root() + "maintained/", quiet = tf.root() + "quiet/";
    // Markers go into b, ignored, server and maintained; quiet has none. The entry for the data
    // folder has no marker either.
    for (const QString &f : {b, ignored, server, maintained})
        writeForceOff(f);
    QDir().mkpath(quiet);
    req->hooks.cachedConnections = [&] {
        return QList<CachedScheduleConnection>{
            {"A", DataFolder, "job.qsd", false, &conn}, {"B", b, "job.qsd", false, nullptr},
            {"Ignore", ignored, "job.qsd", false, nullptr}, {"S", server, "", true, nullptr},
            {"", maintained, "", false, nullptr}, {"Q", quiet, "job.qsd", false, nullptr},
        };
    };
    // Only B's schedule is closed. The Ignore entry, the server entry and the unlabelled entry are
    // passed over despite their markers. The close counts as a forced close, but this copy itself
    // is not suspended.
    pollAt(0);
    EXPECT_EQ(closed, QStringList({b + "job.qsd"}));
    EXPECT_TRUE(forcedClose);
    EXPECT_FALSE(suspended);
}

TEST_F(RequestPoll, SettingsRowErrorsArePassedOver)
{
    otherCopy("UPDATE system SET ExitRequest=1");
    // With the connection closed the poll cannot read the settings row: it posts nothing and still
    // lowers the suppression, as a finished poll does.
    conn.close();  // the network went away
    pollAt(0);
    EXPECT_FALSE(SuppressErrorReports);
    EXPECT_TRUE(posted.isEmpty());
    // Back again: the next poll sees the request.
    conn.open(fileSettings());
    // The dataset is reopened on the restored connection before the next poll.
    sys.close();
    sys.open();
    pollAt(4000);
    EXPECT_FALSE(lblPleaseExit->isHidden());
}

TEST_F(RequestPoll, TimerTickWaitsForTheLoad)
{
    bool loading = true;
    req->flags.Loading = &loading;
    otherCopy("UPDATE system SET ExitRequest=1");
    // While Loading is set, a timer tick does not poll. A direct call, as the load makes, does.
    req->RequestTimerTimer();
    EXPECT_TRUE(lblPleaseExit->isHidden());
    req->PollAdminRequests();  // the load's own call runs
    EXPECT_FALSE(lblPleaseExit->isHidden());
    loading = false;
    // The label is hidden again so the next tick has to show it once more.
    lblPleaseExit->hide();
    req->RequestTimerTimer();
    EXPECT_FALSE(lblPleaseExit->isHidden());
}

TEST_F(RequestPoll, ShopButtonsRebuiltWhenPending)
{
    int rebuilt = 0;
    req->hooks.rebuildShopButtons = [&] { ++rebuilt; };
    pollAt(0);
    EXPECT_EQ(rebuilt, 0);
    shopPending = true;
    pollAt(4000);
    EXPECT_EQ(rebuilt, 1);
}

// Each row sets the rights, the auto-copy role and the marker's age. A box is expected only for an
// administrator, a system administrator or the auto-copy computer, and only when the marker is
// more than an hour old.
TEST_F(RequestPoll, UnfinishedSuspensionOfferedToAdministratorsOnly)
{
    struct Row {
        const char *who;
        bool admin, sysAdmin, autoCopy;
        double hoursOld;
        bool offered;
    };
    const QList<Row> rows{
        {"administrator", true, false, false, 2.0, true},
        {"system administrator", false, true, false, 1.5, true},
        {"auto-copy computer", false, false, true, 3.0, true},
        {"other user", false, false, false, 5.0, false},
        {"administrator, recent file", true, false, false, 0.5, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.who);
        DataFolder = tf.dataFolder();
        const QString marker = writeForceOff(DataFolder);
        const QDateTime fileTime = QFileInfo(marker).lastModified();
        // Date serials count days, so hoursOld/24 turns hours into days; 2.0 hours adds about
        // 0.0833.
        ScopedTestClock clock(DateSerialFromQDateTime(fileTime) + r.hoursOld / 24.0);
        settings.rights.AdminRights = r.admin;
        settings.rights.SysAdminRights = r.sysAdmin;
        AutoCopyMachine = r.autoCopy;
        prompter.boxes.clear();
        QList<bool> timer;
        req->hooks.requestTimer = [&](bool on) { timer << on; };
        // A queued No answers the box if one is shown; the queue is emptied afterwards so a row
        // with no box leaves nothing behind.
        prompter.answers.push_back(IDNO);
        req->CheckUnfinishedSuspension();
        prompter.answers.clear();
        if (!r.offered) {
            EXPECT_TRUE(prompter.boxes.isEmpty());
            EXPECT_TRUE(timer.isEmpty());
            continue;
        }
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.lastCaption(), "Possible Unfinished Suspension");
        EXPECT_EQ(prompter.lastText(), "The requested database has been suspended for over an hour:\r\n" + DataFolder
                                           + "job.qsd\r\n\r\nDo you wish to remove the Suspension?");
        // The low four bits of the flags select the button set, which must be Yes/No.
        EXPECT_EQ(prompter.boxes.last().flags & 0xF, unsigned(MB_YESNO));
        // The request timer is stopped for the box and started again after it.
        EXPECT_EQ(timer, QList<bool>({false, true}));
        EXPECT_TRUE(QFile::exists(marker));  // No keeps it
        EXPECT_EQ(DataFolder, tf.dataFolder());
    }
}

TEST_F(RequestPoll, RemovingAnUnfinishedSuspensionReopensTheBranch)
{
    settings.rights.SysAdminRights = true;
    const QString marker = writeForceOff(DataFolder);
    pollAt(0);
    ASSERT_TRUE(suspended);
    ScopedTestClock clock(DateSerialFromQDateTime(QFileInfo(marker).lastModified()) + 2.0 / 24.0);
    // Yes deletes the marker, clears DataFolder, shows "Loading Data" and closes the progress
    // form. The next poll then finds no marker and posts WM_OPENWAREHOUSE.
    prompter.answers.push_back(IDYES);
    req->CheckUnfinishedSuspension();
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(DataFolder.isEmpty());
    EXPECT_EQ(emptyText, "Loading Data");
    EXPECT_EQ(frmUpdating, nullptr);
    posted.clear();
    pollAt(4000);
    EXPECT_FALSE(suspended);
    EXPECT_EQ(posted, QList<unsigned>({WM_OPENWAREHOUSE}));

    // Never on the server.
    IsSqlServer = true;
    DataFolder = tf.dataFolder();
    writeForceOff(DataFolder);
    prompter.boxes.clear();
    req->CheckUnfinishedSuspension();
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_F(RequestPoll, RequestItemsWriteTheSettingsRow)
{
    // Reads the stored value through a fresh connection, so it sees what is in the file rather
    // than the dataset's cached row.
    auto stored = [this](const char *field) {
        Connection other;
        other.open(fileSettings());
        return other.scalar(QStringLiteral("SELECT %1 FROM system").arg(field)).toInt();
    };
    req->mnuFileLeaveONrequest->trigger();
    EXPECT_TRUE(req->mnuFileLeaveONrequest->isChecked());
    EXPECT_EQ(stored("LeaveOn"), 1);
    EXPECT_FALSE(lblLeaveOn->isHidden());
    req->mnuFileExitRequest->trigger();
    EXPECT_EQ(stored("ExitRequest"), 1);
    EXPECT_FALSE(lblPleaseExit->isHidden());
    req->mnuFileExitRequest->trigger();
    EXPECT_EQ(stored("ExitRequest"), 0);
    EXPECT_TRUE(lblPleaseExit->isHidden());

    // Another copy changed the value since it was read: the post fails and
    // the check mark goes back.
    otherCopy("UPDATE system SET LeaveOn=0");
    // The dataset still holds LeaveOn=1, so the item unchecks a value the file no longer has. The
    // post fails, the check mark goes back and the edit is cancelled.
    req->mnuFileLeaveONrequest->trigger();  // unchecking what this copy saw as set
    EXPECT_TRUE(req->mnuFileLeaveONrequest->isChecked());
    EXPECT_FALSE(sys.isEditing());

    // No settings row open: nothing written, the check mark goes back.
    sys.close();
    req->mnuFileExitRequest->trigger();
    EXPECT_FALSE(req->mnuFileExitRequest->isChecked());
    EXPECT_EQ(stored("ExitRequest"), 0);
}

TEST_F(RequestPoll, ClearRequestIndicators)
{
    lblPleaseExit->show();
    lblLeaveOn->show();
    req->mnuFileExitRequest->setChecked(true);
    req->mnuFileLeaveONrequest->setChecked(true);
    req->ClearRequestIndicators();
    EXPECT_TRUE(lblPleaseExit->isHidden());
    EXPECT_TRUE(lblLeaveOn->isHidden());
    EXPECT_FALSE(req->mnuFileExitRequest->isChecked());
    EXPECT_FALSE(req->mnuFileLeaveONrequest->isChecked());
    // With a countdown running, the exit label stays shown after clearing.
    ShutdownTick = 1;
    req->ClearRequestIndicators();
    EXPECT_FALSE(lblPleaseExit->isHidden());
    EXPECT_FALSE(req->mnuFileExitRequest->isVisible());  // hidden at design
}

namespace {

// Runs the action on the next modal box once it shows.
void WhenBoxShows(const std::function<void(QMessageBox *)> &action)
{
    // The timer has no parent. It checks every 5 ms for an active modal QMessageBox.
    auto *poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // It stops and deletes itself before running the action, so an action can install the
            // next watcher without this one firing on the same box again.
            poll->stop();
            poll->deleteLater();
            action(box);
        }
    });
    poll->start();
}

} // namespace

// The Yes to "Possible Unfinished Suspension" meets a folder at Force.Off
// that holds something: the real box names it, what it is, why it stays and
// that it must be removed by hand; the branch stays suspended, and the same
// entry is not asked about again in this run; a new request beside it is
// asked about as before.
TEST_F(RequestPoll, AnEntryThatCannotBeRemovedIsToldOnceInItsOwnBox)
{
    // Force.Off is made a folder holding a file, so removing it must fail.
    settings.rights.AdminRights = true;
    const QString marker = DataFolder + "Force.Off";
    ASSERT_TRUE(QDir().mkpath(marker));
    tf.writeFile(marker + "/notes.txt", "the shop user's\n");
    pollAt(0);
    ASSERT_TRUE(suspended);
    // The marker was just created, so a clock two hours after now makes it older than an hour.
    ScopedTestClock clock(DateSerialFromQDateTime(QDateTime::currentDateTime()) + 2.0 / 24.0);

    // A long timeout keeps the timed box open until the watcher clicks it; the value is restored
    // after the call returns.
    const int savedTimeout = MessageTimeoutMs;
    MessageTimeoutMs = 60000;
    InstallQtPrompter();
    QStringList shown;
    bool screenshot = false;
    WhenBoxShows([&](QMessageBox *question) {
        shown << question->windowTitle() + ": " + question->text();
        QAbstractButton *yes = question->button(QMessageBox::Yes);
        ASSERT_NE(yes, nullptr);
        // Installed before Yes is clicked, because the second box opens modally inside that click
        // and only a watcher that is already running can reach it.
        WhenBoxShows([&](QMessageBox *told) {
            shown << told->windowTitle() + ": " + told->text();
            // The box's image is saved next to the test executable; the test only checks that the
            // save succeeded.
            screenshot = told->grab().save(QCoreApplication::applicationDirPath() + "/suspension_not_removed.png");
            told->button(QMessageBox::Ok)->click();
        });
        yes->click();
    });
    req->CheckUnfinishedSuspension();
    MessageTimeoutMs = savedTimeout;
    // The recording prompter is put back for the rest of the test.
    SetPrompter(&prompter);

    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith("Possible Unfinished Suspension: ")) << shown[0].toStdString();
    EXPECT_EQ(shown[1], "SUSPENSION NOT REMOVED: The suspension could not be removed:\r\n" + marker
                            + " (a folder): the folder holds other entries\r\n\r\nIt must be removed by hand; "
                              "until then every user of this schedule stays suspended.");
    EXPECT_TRUE(screenshot);
    EXPECT_TRUE(QFileInfo(marker).isDir());
    EXPECT_EQ(DataFolder, tf.dataFolder());
    EXPECT_NE(emptyText, "Loading Data");

    // Asked again (the poll's message, a later suspension): nothing asked.
    prompter.boxes.clear();
    prompter.answers.push_back(IDYES);
    req->CheckUnfinishedSuspension();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
    prompter.answers.clear();
    posted.clear();
    pollAt(4000);
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(posted.isEmpty());

    // A new request beside it (another spelling): that one is asked about.
    tf.writeFile(DataFolder + "FORCE.OFF", "admin on host\n");
    prompter.answers.push_back(IDNO);
    req->CheckUnfinishedSuspension();
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastCaption(), "Possible Unfinished Suspension");
}
