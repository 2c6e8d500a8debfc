// The main window: start-up chain, message table, date range, timers, the
// close path, forced closing of dialogs, and the program itself.
#include "app/JobDialogColumns.h"
#include "app/MainFrm.h"
#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "common/Splash.h"
#include "datastore/SampleProgramFolder.h"
#include "platform/BaseDialog.h"
#include "platform/DateSerial.h"
#include "platform/HeaderStrip.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Formats a message number the way the trace hook records it: "0x" and upper-case hex digits, so
// 1055 becomes "0x41F". Expected traces built with Names() must use this exact form or the list
// comparisons fail.
QString Hex(unsigned n)
{
    return QStringLiteral("0x") + QString::number(n, 16).toUpper();
}

// Runs every posted message and timer tick that is due.
void Drain()
{
    // Caps the loop at 200 passes so a handler that keeps posting new messages cannot hang a test.
    // It stops early once PendingPostedMessages() reports that nothing is queued.
    for (int i = 0; i < 200; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (PendingPostedMessages() == 0)
            break;
    }
    // One more pass after the count reaches zero, for events that the posted-message count does
    // not include.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The program-wide values a window reads or sets, put back after each test.
class MainWindowTest : public ::testing::Test {
protected:
    // Every program-wide flag a window reads or sets is reset before each test, so a value left by
    // an earlier test cannot change the start-up chain or the close path.
    void SetUp() override
    {
        SharedExe = false;
        TerminateRequested = false;
        SuppressErrorReports = false;
        DialogsForcedClosed = false;
        ShutdownTick = 0;
        ClearTestClock();
        // Only messages aimed at the main window are recorded. WM_CLOSE is recorded by name and
        // every other number by Hex(), which is what Names() and the literal "WM_CLOSE" in the
        // expectations compare against.
        SetMessageTraceHook([this](const QString &target, unsigned msg, WPARAM, LPARAM) {
            if (target == QLatin1String("frmMain"))
                trace.append(msg == WM_CLOSE ? QStringLiteral("WM_CLOSE") : Hex(msg));
        });
    }
    // The hook is removed first because its lambda captures this, and the fixture is destroyed
    // after TearDown. Resetting DefaultMainWindowHooks() stops hooks installed by one test from
    // reaching the next window.
    void TearDown() override
    {
        SetMessageTraceHook(nullptr);
        DefaultMainWindowHooks() = MainWindowHooks();
        SharedExe = false;
        TerminateRequested = false;
        SuppressErrorReports = false;
        DialogsForcedClosed = false;
        ShutdownTick = 0;
        // Flushes whatever is still queued after the test's windows were destroyed, so nothing is
        // delivered during the next test.
        Drain();
    }

    // A window as the program makes it, with the update check at start-up
    // switched as asked and the user's details complete.
    std::unique_ptr<TfrmMain> makeWindow(bool updateCheck = false, bool phone = true)
    {
        // QuitOnClose is off so that closing a window in a test does not end the test run. The
        // phone number is set by default because a missing phone puts WM_ASKUSERDETAILS at the
        // head of the start-up chain, as StartupChainVariants shows.
        auto w = std::make_unique<TfrmMain>();
        w->QuitOnClose = false;
        w->Settings.options.UpdateCheck = updateCheck;
        if (phone)
            w->Settings.user.CurrentUserPhone = QStringLiteral("555-0100");
        return w;
    }

    // Temporary program, config and data-home folders that the window and the free functions under
    // test read from and write to.
    TestFolders folders;
    // Records each message box the code asks for (caption, text, kind) and supplies the queued
    // answers, so no real box waits for input.
    RecordingPrompter prompter;
    // Main-window messages in arrival order, filled by the hook set up in SetUp.
    QStringList trace;
};

// Builds an expected trace from message numbers in the same hex form the hook records.
QStringList Names(std::initializer_list<unsigned> numbers)
{
    QStringList out;
    for (unsigned n : numbers)
        out.append(Hex(n));
    return out;
}

// --- start-up chain -----------------------------------------------------------

TEST_F(MainWindowTest, StartupChainWithoutUpdateCheckPostsTheBranchListFirst)
{
    // The update check is off, so the chain starts with WM_OPENBRANCHLIST. In the default order no
    // WM_ASKUSERDETAILS or WM_ARMAUTOCOPY appears, because the phone is set and no AutoCopy.xxx
    // marker is present.
    auto w = makeWindow(false);
    w->show();
    Drain();
    EXPECT_EQ(trace, Names({WM_OPENBRANCHLIST, WM_OPENWAREHOUSE, WM_EXPANDFOCUSEDGROUP, WM_ASKBRANCHLOCATION,
                            WM_STARTUPVIEW, WM_STOREDESIGNLAYOUT, WM_MULTIDAYMENUS}));
    EXPECT_TRUE(w->StartupComplete);
    // The request timer starts only after the chain has completed, with a 4000 ms interval.
    EXPECT_TRUE(w->RequestTimer->enabled());
    EXPECT_EQ(w->RequestTimer->interval(), 4000);
    EXPECT_FALSE(w->TerminateTimer->enabled()) << "the countdown runs only in shared-executable mode";
}

TEST_F(MainWindowTest, StartupChainVariants)
{
    struct Case {
        const char *name;
        bool phone;
        bool askBranch;
        bool autoCopyMarker;
        QStringList expected;
    };
    // Each case changes one start condition from the default chain and lists the full trace it
    // must give.
    const QList<Case> cases = {
        {"missing phone asks for the details first", false, false, false,
         Names({WM_ASKUSERDETAILS, WM_OPENBRANCHLIST, WM_OPENWAREHOUSE, WM_EXPANDFOCUSEDGROUP,
                WM_ASKBRANCHLOCATION, WM_STARTUPVIEW, WM_STOREDESIGNLAYOUT, WM_MULTIDAYMENUS})},
        // The branch is not opened; Database selection queues behind the chain.
        {"branch asked for at every start", true, true, false,
         Names({WM_OPENBRANCHLIST, WM_EXPANDFOCUSEDGROUP, WM_ASKBRANCHLOCATION, WM_STARTUPVIEW,
                WM_STOREDESIGNLAYOUT, WM_MULTIDAYMENUS, WM_DATABASESELECTION})},
        {"auto-copy computer arms the copy", true, false, true,
         Names({WM_OPENBRANCHLIST, WM_OPENWAREHOUSE, WM_EXPANDFOCUSEDGROUP, WM_ASKBRANCHLOCATION,
                WM_ARMAUTOCOPY, WM_STARTUPVIEW, WM_STOREDESIGNLAYOUT, WM_MULTIDAYMENUS})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The marker is read when the window is created, so a file left by the previous case would
        // turn on auto copy for this one.
        QFile::remove(folders.programFolder() + "AutoCopy.xxx");
        if (c.autoCopyMarker)
            folders.writeFile(folders.programFolder() + "AutoCopy.xxx", "");
        auto w = makeWindow(false, c.phone);
        w->Settings.user.CurrentUserName = QStringLiteral("tester");
        // Set before show(), because the chain reads this flag during the first showing.
        w->AskBranchLocationPending = c.askBranch;
        trace.clear();
        w->show();
        Drain();
        EXPECT_EQ(trace, c.expected);
        // AutoCopyMachine is a program-wide flag that window creation sets from the AutoCopy.xxx
        // marker.
        EXPECT_EQ(AutoCopyMachine, c.autoCopyMarker);
        if (c.askBranch) {
            // The chain clears the flag once it has asked, so the branch location is asked for
            // once per start.
            EXPECT_FALSE(w->AskBranchLocationPending) << "asked once";
        }
    }
}

// With the update check on, opening the branch list and checking for an update happen directly
// inside show() rather than through a posted message.
TEST_F(MainWindowTest, UpdateCheckAtStartOpensTheBranchListAtOnce)
{
    auto w = makeWindow(true);
    QStringList calls;
    // The trace is appended after the name. If any message had been recorded by then, the list
    // would be longer than two entries and the comparison below would fail, so the comparison also
    // proves that no message came first.
    w->Hooks.openBranchList = [&](TfrmMain &) { calls << "openBranchList" << trace; };
    w->Hooks.checkForProgramUpdate = [&](TfrmMain &) { calls << "checkForProgramUpdate"; };
    w->show();
    EXPECT_EQ(calls, QStringList({"openBranchList", "checkForProgramUpdate"}))
        << "both run during the first showing, before any message";
    Drain();
    // The chain continues from WM_OPENWAREHOUSE because the branch list was already opened during
    // the first showing.
    EXPECT_FALSE(trace.contains(Hex(WM_OPENBRANCHLIST)));
    EXPECT_EQ(trace, Names({WM_OPENWAREHOUSE, WM_EXPANDFOCUSEDGROUP, WM_ASKBRANCHLOCATION, WM_STARTUPVIEW,
                            WM_STOREDESIGNLAYOUT, WM_MULTIDAYMENUS}));
}

TEST_F(MainWindowTest, UpdateThatClosesTheProgramStopsTheStartup)
{
    // FrmSplash is a program-wide pointer. The test creates and deletes it itself, so the window
    // never owns it.
    FrmSplash = new TFrmSplash;
    FrmSplash->show();
    auto w = makeWindow(true);
    // Setting TerminateRequested inside the update check stands for an update that closes the
    // program. The chain must then post nothing and leave the request timer off.
    w->Hooks.checkForProgramUpdate = [](TfrmMain &) { TerminateRequested = true; };
    w->show();
    Drain();
    EXPECT_TRUE(trace.isEmpty()) << trace.join(' ').toStdString();
    EXPECT_FALSE(w->StartupComplete);
    EXPECT_FALSE(w->RequestTimer->enabled());
    EXPECT_TRUE(FrmSplash->isVisible()) << "the chain does not hide the splash";
    delete FrmSplash;
}

TEST_F(MainWindowTest, StartupViewHidesTheSplashAndChecksTheDefaultDataFolder)
{
    FrmSplash = new TFrmSplash;
    FrmSplash->show();
    auto w = makeWindow(false);
    QStringList calls;
    w->Hooks.restoreStartupView = [&](TfrmMain &) { calls << "restoreStartupView"; };
    // A relative path that is never created, so the check run by the start-up view cannot find or
    // create it and reports the problem through a prompt.
    DefaultDataFolder = QStringLiteral("relative/folder/");  // never created
    w->show();
    Drain();
    EXPECT_EQ(calls, QStringList({"restoreStartupView"}));
    // The start-up view step hides the splash. The previous test shows that a stopped chain never
    // reaches this step.
    EXPECT_FALSE(FrmSplash->isVisible());
    ASSERT_FALSE(prompter.boxes.isEmpty());
    EXPECT_EQ(prompter.boxes.last().caption, "Folder not available");
    EXPECT_EQ(prompter.boxes.last().text, "Unable to find or create folder:\r\nrelative/folder/");
    delete FrmSplash;
}

// The reminder appears only for users with manager rights, and only when the last backup is older
// than BackupReminderDays. It is a timed box, so a timeout answer counts as "no".
TEST_F(MainWindowTest, BackupReminderForManagers)
{
    struct Case {
        const char *name;
        QString lastBackup;
        int answer;
        bool asked;
        bool backupPosted;
    };
    const QList<Case> cases = {
        {"old backup, yes", "01/01/2000", IDYES, true, true},
        {"old backup, no answer", "01/01/2000", IDTIMEOUT, true, false},
        {"recent backup", ShortDateText(Today()), IDYES, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto w = makeWindow(false);
        w->Settings.rights.ManagerRights = true;
        w->Settings.options.BackupReminderDays = 7;
        // LastBackupText is both compared against the reminder period and quoted in the box text.
        // A backup dated today is within the 7 days and gives no box.
        w->LastBackupText = c.lastBackup;
        prompter.boxes.clear();
        // A single queued answer: IDYES posts the backup, IDTIMEOUT stands for the timed box
        // expiring without an answer.
        prompter.answers = {c.answer};
        trace.clear();
        w->show();
        Drain();
        QStringList captions;
        for (const PromptRequest &r : prompter.boxes)
            captions << r.caption;
        EXPECT_EQ(captions.contains("BACKUP NEEDED"), c.asked);
        if (c.asked) {
            EXPECT_EQ(prompter.boxes.first().text,
                      "You have not backed up your managed database since " + c.lastBackup
                          + "\r\nDo you wish to do so now?");
            EXPECT_EQ(prompter.boxes.first().kind, PromptKind::TimedMessageBox);
        }
        EXPECT_EQ(trace.contains(Hex(WM_RUNBACKUP)), c.backupPosted);
        if (c.backupPosted) {
            // The backup message must come directly after WM_ASKBRANCHLOCATION, so the reminder
            // sits at that point in the chain.
            EXPECT_EQ(trace.indexOf(Hex(WM_RUNBACKUP)), trace.indexOf(Hex(WM_ASKBRANCHLOCATION)) + 1);
        }
    }
}

// --- message table --------------------------------------------------------------

TEST_F(MainWindowTest, EveryNumberOfTheTableHasExactlyOneHandler)
{
    // Checks MainWindowMessages against the handler table registered on the window. Each number
    // must be listed once, have a handler, and refuse a second handler.
    auto w = makeWindow();
    MessageHandlerTable *table = MessageHandlerTable::of(w.get());
    ASSERT_NE(table, nullptr);
    QSet<unsigned> seen;
    for (const MessageName &m : MainWindowMessages) {
        SCOPED_TRACE(m.name);
        EXPECT_FALSE(seen.contains(m.number)) << "listed twice";
        seen.insert(m.number);
        EXPECT_TRUE(table->handles(m.number));
        // add() returns false for a number that already has a handler, so a later registration
        // cannot silently replace the window's own handler.
        EXPECT_FALSE(table->add(m.number, MessageHandlerTable::PlainHandler([] {})))
            << "a second handler must be refused";
    }
    // The table holds 54 distinct numbers, and any number outside it, such as 0x4FF, has no
    // handler.
    EXPECT_EQ(seen.size(), 54);
    EXPECT_FALSE(table->handles(0x4FF));
}

// A plain function pointer cannot capture state, so the handler below reaches the test's list
// through this global. It is null whenever no test is capturing.
QStringList *g_warnings = nullptr;
void CaptureWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Only warnings are collected. Debug and info output during the sends does not affect the
    // counts.
    if (g_warnings && type == QtWarningMsg)
        g_warnings->append(text);
}

// A bare window (no program wiring) logs each message without work once, by
// number and name, as a programming error; work given later replaces that.
TEST_F(MainWindowTest, UnhandledMessagesLogOnceAndWorkReplacesThem)
{
    auto w = makeWindow();
    QStringList warnings;
    g_warnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(CaptureWarnings);
    // Every message is sent twice, so the counts below can show that each unhandled number is
    // logged only on its first send.
    for (int pass = 0; pass < 2; ++pass)
        for (const MessageName &m : MainWindowMessages)
            SendMessage(w.get(), m.number, 0, 0);
    // The previous Qt message handler is put back before any expectation runs, so a failure is not
    // left writing into a list that has gone out of scope.
    qInstallMessageHandler(previous);
    g_warnings = nullptr;
    const QSet<unsigned> unhandled = w->UnhandledMessages();
    EXPECT_TRUE(unhandled.contains(WM_LOADSCHEDULE));
    EXPECT_TRUE(unhandled.contains(WM_OPENBRANCHLIST)) << "no branch list hook in a bare window";
    EXPECT_TRUE(unhandled.contains(WM_REGROUP));
    // WM_PAUSETIMERS, WM_STARTUPVIEW and WM_ASKBRANCHLOCATION are handled by the window itself, so
    // they never appear among the unhandled numbers, even without program wiring.
    EXPECT_FALSE(unhandled.contains(WM_PAUSETIMERS)) << "handled by the window itself";
    EXPECT_FALSE(unhandled.contains(WM_STARTUPVIEW));
    EXPECT_FALSE(unhandled.contains(WM_ASKBRANCHLOCATION));
    const QString load = "unhandled message " + Hex(WM_LOADSCHEDULE) + " WM_LOADSCHEDULE";
    EXPECT_EQ(warnings.filter(load).size(), 1) << warnings.join('\n').toStdString();
    // The number of warnings equals the size of the unhandled set, so across two passes each
    // unhandled number was logged exactly once.
    EXPECT_EQ(warnings.filter("unhandled message").size(), unhandled.size());

    int loads = 0;
    WPARAM focused = 0;
    // SetMessageWork accepts only numbers in the table. The work receives the delivered message,
    // including its wParam.
    EXPECT_TRUE(w->SetMessageWork(WM_LOADSCHEDULE, [&](WindowMessage &m) {
        ++loads;
        focused = m.wParam;
    }));
    EXPECT_FALSE(w->SetMessageWork(0x4FF, [](WindowMessage &) {})) << "outside the table";
    // The message is posted rather than sent, so it reaches the work only when Drain() runs the
    // queue. The wParam 1234 then shows up in focused.
    PostMessage(w.get(), WM_LOADSCHEDULE, 1234);
    Drain();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(focused, 1234);

    int opened = 0;
    // A hook assigned after the window has logged WM_OPENBRANCHLIST as unhandled still takes
    // effect on the next send.
    w->Hooks.openBranchList = [&](TfrmMain &) { ++opened; };
    SendMessage(w.get(), WM_OPENBRANCHLIST);
    EXPECT_EQ(opened, 1);
}

// --- creation -----------------------------------------------------------------------

TEST(DefaultDateRangeTest, MondayToSaturday)
{
    // DefaultDateRange returns Monday through Saturday of the current week, except on a Sunday,
    // which gives the week that follows. For example, a Wednesday gives the Monday two days
    // earlier, and the Saturday five days after that Monday.
    struct Case {
        QDate today, from, to;
    };
    const QList<Case> cases = {
        {QDate(2024, 6, 2), QDate(2024, 6, 3), QDate(2024, 6, 8)},     // Sunday: the coming week
        {QDate(2024, 6, 3), QDate(2024, 6, 3), QDate(2024, 6, 8)},     // Monday
        {QDate(2024, 6, 5), QDate(2024, 6, 3), QDate(2024, 6, 8)},     // Wednesday
        {QDate(2024, 6, 8), QDate(2024, 6, 3), QDate(2024, 6, 8)},     // Saturday: this week
        {QDate(2024, 6, 9), QDate(2024, 6, 10), QDate(2024, 6, 15)},   // next Sunday
        {QDate(2023, 12, 31), QDate(2024, 1, 1), QDate(2024, 1, 6)},   // over the year's end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString());
        double from = 0, to = 0;
        // Results come back as date serials through the two output parameters. They are converted
        // back to QDate so they can be compared by calendar day.
        DefaultDateRange(DateSerialFromQDate(c.today), from, to);
        EXPECT_EQ(DateSerialToQDate(from), c.from);
        EXPECT_EQ(DateSerialToQDate(to), c.to);
        EXPECT_EQ(DateSerialToQDate(from).dayOfWeek(), Qt::Monday);
    }
}

// The window reads the test clock when it is created and stores the default range in DateFrom and
// DateTo.
TEST_F(MainWindowTest, CreationSetsTheDateRangeFromTheClock)
{
    const QList<std::pair<QDate, QDate>> cases = {
        {QDate(2024, 6, 2), QDate(2024, 6, 3)},  // Sunday
        {QDate(2024, 6, 5), QDate(2024, 6, 3)},  // Wednesday
        {QDate(2024, 6, 8), QDate(2024, 6, 3)},  // Saturday
    };
    for (const auto &[today, monday] : cases) {
        // The 0.4 puts the clock partway through the day. The range must come out the same as at
        // the start of that day.
        ScopedTestClock clock(DateSerialFromQDate(today) + 0.4);
        auto w = makeWindow();
        EXPECT_EQ(DateSerialToQDate(w->DateFrom), monday) << today.toString().toStdString();
        EXPECT_EQ(DateSerialToQDate(w->DateTo), monday.addDays(5));
    }
}

TEST_F(MainWindowTest, CreationValues)
{
    // A Site.ini in the program folder supplies the server password. The user and database names
    // keep their built-in values.
    folders.writeFile(folders.programFolder() + "Site.ini",
                      "[Database]\nDefaultServerPassword=from-site-file\n");
    auto w = makeWindow();
    EXPECT_EQ(ProgramFolder, folders.programFolder());
    // The test program folder can be written to, so ChooseDefaultDataFolder keeps it as the data
    // folder.
    EXPECT_EQ(DefaultDataFolder, folders.programFolder()) << "the program folder can be written";
    EXPECT_EQ(ScheduleFileName, "job.qsd");
    EXPECT_EQ(HelpFile, folders.programFolder() + "Tarnwick.chm");
    EXPECT_EQ(w->CurrentSqlPassword, "from-site-file");
    EXPECT_EQ(w->CurrentSqlUser, "TarnwickUser");
    EXPECT_EQ(w->CurrentSqlDatabase, "Tarnwick");
    EXPECT_EQ(w->TruckColorNames,
              QStringList({"Red", "Blue", "Green", "Yellow", "Purple", "Fuchsia", "Aqua", "Maroon", "Orange",
                           "White"}));
    // One stored left position and one right position for each of 60 columns.
    EXPECT_EQ(w->ColumnLefts.size(), 60);
    EXPECT_EQ(w->ColumnRights.size(), 60);
    EXPECT_TRUE(w->lblVersion->text().startsWith("Version: "));
    EXPECT_TRUE(JobHeaderInfoColumns.endsWith("Orrery, Warehouse, Truck, BidNumber, ListerName"));
    EXPECT_TRUE(JobDetailColumns.startsWith(SqlIdentifier("Project Name")
                                            + ", JobNumber, CompanyName, ShipVia, FabCntLine,"));
    EXPECT_EQ(w->emptyViewText(), "No database connected.");
    EXPECT_EQ(w->minimumWidth(), 1020);
    EXPECT_EQ(w->minimumHeight(), 400);
    EXPECT_EQ(w->maximumWidth(), 2050);
    // The window has no system frame. It draws its own title strip, which the title-strip tests
    // below exercise.
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w->TimerUpdateCk->interval(), 300000);
    // The update-check timer is enabled at construction, before any start-up step runs, while the
    // terminate timer is only configured here.
    EXPECT_TRUE(w->TimerUpdateCk->enabled()) << "on at design";
    EXPECT_EQ(w->TimerTryToConnect->interval(), 5000);
    EXPECT_EQ(w->TerminateTimer->interval(), 10000);
    EXPECT_FALSE(w->lblSharedEXE->isVisibleTo(w.get()));
}

TEST(ChooseDefaultDataFolderTest, ProgramFolderUnlessItCannotBeWritten)
{
    TestFolders f;
    // A program folder that can be written to is used as is. Otherwise the data home is used, with
    // the given subfolder name and a trailing slash appended.
    EXPECT_EQ(ChooseDefaultDataFolder(f.programFolder(), "Tarnboard", "/data/home"), f.programFolder());
    EXPECT_EQ(ChooseDefaultDataFolder(f.root() + "missing", "Tarnboard", "/data/home"),
              "/data/home/Tarnboard/");
    // An empty program folder also falls back to the data home. A data home that already ends in a
    // slash does not get a second one.
    EXPECT_EQ(ChooseDefaultDataFolder(QString(), "Tarnboard", "/data/home/"), "/data/home/Tarnboard/");
    // Without a data home given, $XDG_DATA_HOME (set by TestFolders).
    EXPECT_EQ(ChooseDefaultDataFolder(f.root() + "missing", "Tarnboard"),
              f.root() + "datahome/Tarnboard/");
}

// At creation, files whose names begin with "updater" (in any case) and whose extension begins
// with ".old" are deleted from the program folder.
TEST_F(MainWindowTest, StaleUpdaterFilesAreDeletedAtCreation)
{
    const QString p = folders.programFolder();
    for (const char *name : {"Updater.OLD", "updater_2.old1", "UpdaterSetup.OLDexe", "Updater.exe", "MyUpdater.OLD",
                             "Tarnwick.OLD"})
        folders.writeFile(p + name, "x");
    // A folder that matches the pattern must survive, so only files are deleted.
    QDir().mkpath(p + "Updater.OLDfolder");
    auto w = makeWindow();
    QStringList left = QDir(p).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Site.ini is dropped from the listing so the comparison does not depend on whether the folder
    // holds one.
    left.removeAll("Site.ini");
    // Files that are kept: those with another prefix ("MyUpdater"), another base name, an
    // extension that does not start with ".old", and the folder.
    EXPECT_EQ(left, QStringList({"MyUpdater.OLD", "Tarnwick.OLD", "Updater.OLDfolder", "Updater.exe"}));
}

TEST(SessionMarkersTest, ReadIgnoringCaseAndNotInSharedMode)
{
    TestFolders f;
    const QString p = f.programFolder();
    for (const char *name : {"systemadmin.XXX", "AutoCopy.xxx", "RESTRICTED.xxx", "NoUserInfo.xxx",
                             "ShippedViaShip.xxx", "BrenVersion.exe", "NoManager.xxx", "dunel.xxx", "DUNEL.TXT"})
        f.writeFile(p + name, "");
    // The marker names are written in mixed case, and every one of them must still be found.
    SessionMarkers m = ReadSessionMarkers(p);
    EXPECT_FALSE(m.sharedExe);
    EXPECT_TRUE(m.sysAdmin && m.autoCopy && m.restricted && m.noUserInfo && m.shippedViaShip
                && m.installerPresent && m.noManager && m.makerTest && m.makerText);

    f.writeFile(p + "virtual.xxx", "");
    // Once virtual.xxx is present, the folder is treated as shared. Only the two test markers and
    // Terminate.xxx are still read.
    m = ReadSessionMarkers(p);
    EXPECT_TRUE(m.sharedExe);
    EXPECT_FALSE(m.sysAdmin || m.autoCopy || m.restricted || m.noUserInfo || m.shippedViaShip
                 || m.installerPresent || m.noManager)
        << "a shared folder's markers are not looked at";
    EXPECT_TRUE(m.makerTest && m.makerText);
    EXPECT_FALSE(m.terminate);
    f.writeFile(p + "Terminate.xxx", "");
    EXPECT_TRUE(ReadSessionMarkers(p).terminate);
    // MaintenanceExitAtStart needs both the shared marker and Terminate.xxx. A terminate marker
    // alone is left to the running countdown.
    EXPECT_TRUE(MaintenanceExitAtStart(p));
    // FindMarkerIgnoringCase returns the path of the file as it is actually named, here
    // "virtual.xxx", so removing that path deletes the real file.
    QFile::remove(FindMarkerIgnoringCase(p, "Virtual.xxx"));
    EXPECT_FALSE(MaintenanceExitAtStart(p)) << "Terminate.xxx alone lets the program start";
}

TEST(ProgramFolderProblemTest, MissingOrNotAFolder)
{
    TestFolders f;
    // An empty result means the folder can be used. A missing path, a path that is a file, and an
    // empty path each give a non-empty problem text.
    EXPECT_TRUE(ProgramFolderProblem(f.programFolder()).isEmpty());
    EXPECT_FALSE(ProgramFolderProblem(f.root() + "missing/").isEmpty());
    // writeFile returns the path it wrote, so a file rather than a folder is tested here.
    EXPECT_FALSE(ProgramFolderProblem(f.writeFile(f.root() + "file", "x")).isEmpty());
    EXPECT_FALSE(ProgramFolderProblem(QString()).isEmpty());
}

TEST_F(MainWindowTest, SharedModeShowsItsLabelAndIgnoresSessionMarkers)
{
    folders.writeFile(folders.programFolder() + "Virtual.xxx", "");
    folders.writeFile(folders.programFolder() + "AutoCopy.xxx", "");
    folders.writeFile(folders.programFolder() + "SystemAdmin.xxx", "");
    // Window creation reads SharedExe, so it is set before makeWindow().
    SharedExe = true;  // as the entry block decides
    auto w = makeWindow();
    EXPECT_TRUE(w->lblSharedEXE->isVisibleTo(w.get()));
    EXPECT_FALSE(AutoCopyMachine);
    // In shared mode the AutoCopy and SystemAdmin markers present in the folder are ignored, so
    // neither the program-wide flag nor the start markers are set.
    EXPECT_FALSE(StartMarkers.sysAdmin);
    w->show();
    Drain();
    // In shared mode the terminate countdown timer starts with the chain, and the auto copy is
    // never armed.
    EXPECT_TRUE(w->TerminateTimer->enabled());
    EXPECT_FALSE(trace.contains(Hex(WM_ARMAUTOCOPY)));
}

// --- timers ------------------------------------------------------------------------

TEST_F(MainWindowTest, PauseBackgroundTimers)
{
    // Each case gives the shared mode and the run flag passed to PauseBackgroundTimers, and the
    // expected state of the two timers and of BackgroundPaused.
    struct Case {
        bool shared, run;
        bool updateCk, hover, paused;
    };
    const QList<Case> cases = {
        {false, false, false, false, true},
        {false, true, true, true, false},
        {true, false, true, false, true},  // shared mode leaves the update timer alone
        {true, true, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("shared %1 run %2").arg(c.shared).arg(c.run).toStdString());
        SharedExe = c.shared;
        auto w = makeWindow();
        w->PauseBackgroundTimers(c.run);
        EXPECT_EQ(w->TimerUpdateCk->enabled(), c.updateCk);
        EXPECT_EQ(w->HoverTimer->enabled(), c.hover);
        EXPECT_EQ(w->BackgroundPaused, c.paused);
    }
    SharedExe = false;
    auto w = makeWindow();
    // WM_PAUSETIMERS pauses with wParam 0 and resumes only with wParam 1. Any other value, such as
    // 2, leaves the timers paused.
    SendMessage(w.get(), WM_PAUSETIMERS, 0);
    EXPECT_TRUE(w->BackgroundPaused);
    SendMessage(w.get(), WM_PAUSETIMERS, 2);
    EXPECT_TRUE(w->BackgroundPaused) << "only wParam 1 resumes";
    SendMessage(w.get(), WM_PAUSETIMERS, 1);
    EXPECT_FALSE(w->BackgroundPaused);
}

TEST_F(MainWindowTest, TerminateCountdownClosesTheWindow)
{
    SharedExe = true;
    auto w = makeWindow();
    w->show();
    Drain();
    // A tick with no Terminate.xxx does nothing, and the countdown stays at zero.
    w->TerminateTimerTimer();
    EXPECT_EQ(ShutdownTick, 0) << "no Terminate.xxx";
    // The number in the file is the number of seconds quoted in the notice. The first tick that
    // finds the file shows the notice and the please-exit label, and keeps the timer running.
    folders.writeFile(folders.programFolder() + "Terminate.xxx", "5\r\n");
    w->TerminateTimerTimer();
    EXPECT_EQ(ShutdownTick, 1);
    EXPECT_TRUE(w->lblPleaseExit->isVisible());
    ASSERT_FALSE(prompter.boxes.isEmpty());
    EXPECT_TRUE(prompter.boxes.last().text.startsWith("You must leave this program within 5 seconds"));
    EXPECT_TRUE(w->TerminateTimer->enabled());
    trace.clear();
    // The next tick ends the countdown. It requests termination, the window receives WM_CLOSE, and
    // the close path hides the window and stops the timer.
    w->TerminateTimerTimer();
    Drain();
    EXPECT_TRUE(TerminateRequested);
    EXPECT_EQ(trace, QStringList({"WM_CLOSE"}));
    EXPECT_TRUE(w->Terminating);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->TerminateTimer->enabled());
}

// A Terminate.xxx that cannot be read (a folder, a FIFO at its name) starts
// no countdown and is logged once while it stands, not at every tick; one
// put in its place, or put back after it was gone, is logged again.
TEST_F(MainWindowTest, AnUnreadableTerminateMarkerIsLoggedOncePerEntry)
{
    SharedExe = true;
    auto w = makeWindow();
    const QString marker = folders.programFolder() + "Terminate.xxx";
    // The encoded file name is needed for the POSIX calls that make and remove the FIFO.
    const QByteArray name = QFile::encodeName(marker);
    // Counts the log lines reporting that the marker could not be read. Each step checks the
    // running total.
    auto logged = [] {
        return int(LogCapture::Lines().filter("Terminate.xxx could not be read").size());
    };
    LogCapture log;
    struct Step {
        const char *what;
        std::function<void()> change;
        int ticks;
        int loggedAfter;
    };
    // Each step changes what stands at the marker's name, then ticks several times. A total that
    // rises by at most one per step shows the log is written once per new entry, not once per
    // tick.
    const Step steps[] = {
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(marker)); }, 3, 1},
        {"a FIFO in its place", [&] {
             // Made while the folder stands, so that it is another entry.
             const QByteArray fifo = QFile::encodeName(folders.programFolder() + "fifo");
             // The FIFO is also a check that a tick returns with a FIFO at the marker name.
             // Opening it for reading with no writer would block the test.
             ASSERT_EQ(::mkfifo(fifo.constData(), 0666), 0);
             ASSERT_TRUE(QDir().rmdir(marker));
             ASSERT_EQ(::rename(fifo.constData(), name.constData()), 0);
         }, 3, 2},
        {"gone", [&] { ASSERT_EQ(::unlink(name.constData()), 0); }, 2, 2},
        {"a folder again", [&] { ASSERT_TRUE(QDir().mkpath(marker)); }, 2, 3},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Several ticks per step, so a log on every tick would push the count above the expected
        // total.
        for (int i = 0; i < step.ticks; ++i)
            w->TerminateTimerTimer();
        // An entry that cannot be read never starts a countdown, whatever stands at the name.
        EXPECT_EQ(ShutdownTick, 0);
        EXPECT_EQ(logged(), step.loggedAfter) << LogCapture::text().toStdString();
    }
    EXPECT_FALSE(TerminateRequested);
}

// When the countdown runs out, open dialogs and boxes are closed with the close
// request, so that none of them holds the program.
TEST_F(MainWindowTest, TerminateCountdownClosesOpenDialogsAndBoxes)
{
    SharedExe = true;
    auto w = makeWindow();
    w->show();
    Drain();
    folders.writeFile(folders.programFolder() + "Terminate.xxx", "5\r\n");
    // The first tick only shows the notice. Open boxes are left alone until the countdown runs
    // out.
    w->TerminateTimerTimer();
    EXPECT_EQ(prompter.closeOpenBoxesCalls, 0) << "not before the countdown has run out";
    // A modal dialog opened during the countdown. The QPointer becomes null once the dialog is
    // deleted.
    auto *notes = new TBaseDialog(w.get(), QStringLiteral("Notes"), true);
    notes->show();
    QPointer<TBaseDialog> notesAlive(notes);
    w->TerminateTimerTimer();
    EXPECT_TRUE(TerminateRequested);
    // Running out of the countdown asks the prompter to close its open boxes once, and gives the
    // open dialog the OK result.
    EXPECT_EQ(prompter.closeOpenBoxesCalls, 1);
    // The dialog may already be gone by this point. If it is not, its result must already be mrOk.
    EXPECT_TRUE(notesAlive.isNull() || notes->modalResult() == mrOk);
    Drain();
    // After the queue runs, the dialog has been deleted and the window has closed through the
    // close path.
    EXPECT_TRUE(notesAlive.isNull());
    EXPECT_TRUE(w->Terminating);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(MainWindowTest, RegroupRunsWhenIdleOnceInstalled)
{
    auto w = makeWindow();
    int expanded = 0;
    w->Hooks.expandAllGroups = [&](TfrmMain &) { ++expanded; };
    // A regroup requested before the first showing does nothing, because the idle handler that
    // runs it is installed when the window is first shown.
    w->RequestRegroup();
    Drain();
    EXPECT_EQ(expanded, 0) << "installed at the first showing";
    w->show();
    Drain();
    // The regroup runs when the program is idle, not inside Drain(), so the test waits for it with
    // a time limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return expanded == 1; }, 2000));
    EXPECT_FALSE(w->RegroupPending);
    // Two requests before the idle run set one pending flag, so they lead to a single expand.
    w->RequestRegroup();
    w->RequestRegroup();
    EXPECT_TRUE(QTest::qWaitFor([&] { return expanded == 2; }, 2000));
    // The short wait gives a second, unwanted expand the chance to happen before the count is
    // checked.
    QTest::qWait(20);
    EXPECT_EQ(expanded, 2) << "once per request, however often it was asked";
}

// --- close path ----------------------------------------------------------------------

TEST_F(MainWindowTest, RefusedCloseRestartsWhatTheCloseCommandStopped)
{
    struct Case {
        bool shared;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.shared ? "shared" : "own copy");
        SharedExe = c.shared;
        auto w = makeWindow();
        int vetoes = 0;
        // The veto always returns true, so every close is refused. The counter shows it was asked
        // exactly once.
        w->Hooks.bundlingBlocksClose = [&](TfrmMain &) { return ++vetoes > 0; };
        bool saved = false;
        w->Hooks.saveUserSettings = [&](TfrmMain &) { saved = true; };
        w->show();
        Drain();
        // These two timers are turned on by hand so the test can see both that the close command
        // stops them and that a refused close restarts them.
        w->AutoCopyTimer->setEnabled(true);
        w->TimerTryToConnect->setEnabled(true);
        ASSERT_TRUE(w->RequestTimer->enabled());
        ASSERT_TRUE(w->TimerUpdateCk->enabled());
        trace.clear();

        // The close command stops the background timers synchronously, before WM_CLOSE is handled.
        w->imgCloseClick();
        EXPECT_FALSE(w->RequestTimer->enabled());
        EXPECT_FALSE(w->TimerUpdateCk->enabled());
        EXPECT_FALSE(w->AutoCopyTimer->enabled());
        EXPECT_FALSE(w->TimerTryToConnect->enabled());
        Drain();

        EXPECT_EQ(vetoes, 1);
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Terminating);
        EXPECT_FALSE(saved) << "a refused close saves nothing";
        EXPECT_TRUE(w->RequestTimer->enabled());
        // After the refusal, the update-check timer restarts only in a copy of its own. In shared
        // mode it stays off, while the request and connect timers restart in both modes.
        EXPECT_EQ(w->TimerUpdateCk->enabled(), !c.shared);
        EXPECT_TRUE(w->TimerTryToConnect->enabled());
        // Refusing the close posts WM_ARMAUTOCOPY, so the auto copy is armed again after WM_CLOSE.
        EXPECT_EQ(trace, QStringList({"WM_CLOSE", Hex(WM_ARMAUTOCOPY)})) << "the auto copy is armed anew";
    }
}

TEST_F(MainWindowTest, AcceptedCloseSavesAndCleansUpInOrder)
{
    auto w = makeWindow();
    QStringList steps;
    w->Hooks.bundlingBlocksClose = [&](TfrmMain &) {
        steps << "veto";
        return false;
    };
    // An exception from closing the job datasets must not stop the close. Every later step still
    // runs, in order.
    w->Hooks.closeJobDatasets = [&](TfrmMain &) {
        steps << "closeJobDatasets";
        throw std::runtime_error("dataset already gone");
    };
    w->Hooks.clearRequestIndicators = [&](TfrmMain &) { steps << "clearRequestIndicators"; };
    // Records the state seen while sessions are removed. By this step Terminating and
    // SuppressErrorReports are both already set.
    w->Hooks.removeUserSessions = [&](TfrmMain &m) {
        steps << QStringLiteral("removeUserSessions terminating=%1 suppress=%2")
                     .arg(m.Terminating)
                     .arg(SuppressErrorReports);
    };
    w->Hooks.closeCrewData = [&](TfrmMain &) { steps << "closeCrewData"; };
    w->show();
    Drain();
    w->imgCloseClick();
    Drain();
    EXPECT_EQ(steps, QStringList({"veto", "closeJobDatasets", "clearRequestIndicators",
                                  "removeUserSessions terminating=1 suppress=1", "closeCrewData"}));
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->Terminating);
    // Saving the settings creates the per-user settings file under the config folder.
    EXPECT_TRUE(QFileInfo::exists(folders.configFolder() + "Tarnwick/Tarnwick.ini"))
        << "the per-user settings are saved into the product key";
    // After an accepted close, every background timer is stopped.
    for (TMessageTimer *t : {w->RequestTimer, w->TimerUpdateCk, w->AutoCopyTimer, w->TerminateTimer})
        EXPECT_FALSE(t->enabled());
}

// --- dialogs ---------------------------------------------------------------------------

class TfrmGetDate : public TBaseDialog {
    Q_OBJECT
public:
    using TBaseDialog::TBaseDialog;
};

TEST_F(MainWindowTest, CloseAllDialogsSetsResultsAndLetsGoOfTheSchedule)
{
    auto w = makeWindow();
    // With no dialog open, the program-wide flag stays false.
    w->CloseAllDialogs();
    EXPECT_FALSE(DialogsForcedClosed) << "nothing was open";

    // Four cases: an open modal dialog, an open date prompt, an open dialog that already has a
    // result, and a dialog that was never shown.
    auto *notes = new TBaseDialog(w.get(), QStringLiteral("Notes"), true);
    auto *date = new TfrmGetDate(w.get(), QStringLiteral("Date"), true);
    auto *done = new TBaseDialog(w.get(), QStringLiteral("Done"), false);
    auto *hidden = new TBaseDialog(w.get(), QStringLiteral("Hidden"), false);
    notes->show();
    date->show();
    done->show();
    // Setting a result hides the dialog, as the assertion below checks. It is shown again with
    // mrNo still set.
    done->setModalResult(mrNo);
    Drain();
    ASSERT_FALSE(done->isVisible());
    done->show();  // open again with its old result
    QPointer<TBaseDialog> notesAlive(notes), dateAlive(date);
    // The finished signal must carry the same result that CloseAllDialogs assigns.
    QObject::connect(notes, &QDialog::finished, [&](int r) { EXPECT_EQ(r, mrOk); });
    QObject::connect(date, &QDialog::finished, [&](int r) { EXPECT_EQ(r, mrCancel); });
    trace.clear();

    w->CloseAllDialogs();
    EXPECT_TRUE(DialogsForcedClosed);
    EXPECT_EQ(notes->modalResult(), mrOk);
    // A dialog of the date-prompt class is closed with Cancel instead of OK.
    EXPECT_EQ(date->modalResult(), mrCancel) << "the date prompt is cancelled";
    EXPECT_EQ(done->modalResult(), mrNo) << "a result already set stays";
    EXPECT_EQ(hidden->modalResult(), mrNone) << "not open";
    Drain();
    // The two dialogs given a forced result are deleted once the queue runs. The test still owns
    // done and hidden and deletes them itself.
    EXPECT_TRUE(notesAlive.isNull() && dateAlive.isNull());
    // The window receives WM_CLOSEJOBDATABASE twice, matching the two dialogs that were given a
    // forced result.
    EXPECT_EQ(trace, QStringList({Hex(WM_CLOSEJOBDATABASE), Hex(WM_CLOSEJOBDATABASE)}));
    delete done;
    delete hidden;
}

// --- look ----------------------------------------------------------------------------------

TEST_F(MainWindowTest, ScreenshotOfTheMainWindow)
{
    auto w = makeWindow();
    // Shows the window, then turns on the optional labels and resizes by 10 pixels so the strip is
    // laid out again with them visible.
    w->resize(1200, 500);
    w->show();
    Drain();
    w->lblSharedEXE->show();
    w->lblPleaseExit->show();
    w->lblLeaveOn->show();
    w->lblTitle->setText(QStringLiteral("Brennvik - Sample Branch 0001"));
    w->resize(1210, 500);  // lay out again with the texts
    Drain();
    // Caption images at the right edge: Close 4 pixels in, the rest touching.
    EXPECT_EQ(w->imgClose->geometry().right(), w->pnlHeader->width() - 5);
    EXPECT_EQ(w->imgMaximize->geometry().right() + 1, w->imgClose->x());
    EXPECT_EQ(w->imgRefresh->geometry().right() + 1, w->imgMinimize->x());
    // A right edge plus 3 equal to the next x leaves two empty columns between the database label
    // and the refresh image.
    EXPECT_EQ(w->lblDatabase->geometry().right() + 3, w->imgRefresh->x());
    EXPECT_EQ(w->lblLeaveOn->geometry().right(), w->pnlHeader->width() - 3);
    // The image is saved next to the test binary for inspection. A failed save fails the test.
    const QString path = QCoreApplication::applicationDirPath() + "/main_window.png";
    ASSERT_TRUE(w->grab().save(path));
}

// Names of the shown parts of the title strip that overlap another one.
QStringList OverlappingStripParts(TfrmMain &w)
{
    // Only direct children of the strip count, and only those visible in it with a non-empty
    // rectangle, so hidden labels cannot produce false overlaps.
    QList<QWidget *> parts;
    for (QWidget *c : w.pnlHeader->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (c->isVisibleTo(w.pnlHeader) && !c->geometry().isEmpty())
            parts << c;
    QStringList out;
    // Each pair is checked once (j > i). A pair is reported as "name / name", in the order the
    // children were found.
    for (int i = 0; i < parts.size(); ++i)
        for (int j = i + 1; j < parts.size(); ++j)
            if (parts[i]->geometry().intersects(parts[j]->geometry()))
                out << parts[i]->objectName() + " / " + parts[j]->objectName();
    return out;
}

TEST_F(MainWindowTest, TitleStripLabelsNeverOverlapAtAnyFont)
{
    struct Case {
        const char *family;
        double scale;    // of every label's pixel size
        int width;
    };
    const QList<Case> cases = {
        {"Liberation Sans", 1.0, 1020}, {"DejaVu Sans", 1.0, 1020},  {"Liberation Serif", 1.0, 1020},
        {"DejaVu Sans", 1.25, 1200},    {"Liberation Sans", 1.4, 1300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family) + " x" + std::to_string(c.scale) + " at " + std::to_string(c.width));
        auto w = makeWindow();
        w->resize(c.width, 500);
        w->show();
        Drain();
        for (QWidget *l : w->pnlHeader->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
            QFont f = l->font();
            f.setFamily(QString::fromLatin1(c.family));
            // Only labels with a pixel size are scaled. Labels sized in points keep their size and
            // change only their family.
            if (f.pixelSize() > 0)
                f.setPixelSize(qRound(f.pixelSize() * c.scale));
            l->setFont(f);
        }
        // Everything the strip can show at once, with SysAdmin on: the
        // version label changes at run time as the rights command does it.
        w->lblBeta->show();
        for (QLabel *l : {w->lblDatabase, w->lblPlcAdmin, w->lblSharedEXE, w->lblPleaseExit, w->lblLeaveOn,
                          w->lblBundlingOpen})
            l->show();
        w->lblAutoCopy->setText(QStringLiteral("Auto Copy"));
        w->lblAutoCopy->show();
        w->lblTitle->setText(QStringLiteral("Brennvik - Sample Branch 0001"));
        w->lblTitle->adjustSize();
        // Resizing by one pixel makes the strip lay out again with the new fonts and texts.
        w->resize(c.width + 1, 500);
        Drain();
        // The version text is changed after layout and the strip is drained again, so the labels
        // must move to make room for the longer text.
        w->lblVersion->setText(QStringLiteral("Version: 3.1.14 (SysAdmin)"));
        w->lblVersion->adjustSize();
        Drain();
        // The overlap list is compared as a joined string, so a failure prints the names of the
        // overlapping parts.
        EXPECT_EQ(OverlappingStripParts(*w).join(", ").toStdString(), "");
        EXPECT_GT(w->lblFile->x(), w->lblVersion->geometry().right()) << "File right of the version";
        EXPECT_GT(w->lblFile->x(), w->lblBeta->geometry().right());
        // A branch title too long for the room left is shortened with "…",
        // never cut or drawn under the labels at the right.
        EXPECT_LE(w->lblTitle->geometry().right(), w->lblPleaseExit->x());
        // A tooltip with the full title is set only when the label is narrower than its text
        // needs. Otherwise it must be empty.
        if (w->lblTitle->width() < w->lblTitle->sizeHint().width())
            EXPECT_EQ(w->lblTitle->toolTip(), "Brennvik - Sample Branch 0001");
        else
            EXPECT_EQ(w->lblTitle->toolTip(), "");
        // Screenshots are saved only for the unscaled cases at the minimum width, one per font
        // family.
        if (c.scale == 1.0 && c.width == 1020) {
            const QString path = QCoreApplication::applicationDirPath() + "/title_strip_sysadmin_"
                                 + QString::fromLatin1(c.family).remove(' ') + ".png";
            ASSERT_TRUE(w->pnlHeader->grab().save(path));
        }
    }
}

// --- title strip --------------------------------------------------------------------------

TEST_F(MainWindowTest, TitleStripCommands)
{
    auto w = makeWindow();
    int panelsClosed = 0;
    w->Hooks.closeSidePanels = [&](TfrmMain &) { ++panelsClosed; };
    w->show();
    Drain();

    // Clicking the File label closes the side panels and opens its menu 3 pixels below the label's
    // bottom edge.
    QTest::mouseClick(w->lblFile, Qt::LeftButton);
    EXPECT_TRUE(w->PopupMenuFile->isVisible());
    EXPECT_EQ(w->PopupMenuFile->pos(), w->lblFile->mapToGlobal(QPoint(0, w->lblFile->height() + 3)));
    EXPECT_EQ(panelsClosed, 1);
    w->PopupMenuFile->hide();
    QTest::mouseClick(w->lblHelp, Qt::LeftButton);
    EXPECT_TRUE(w->PopupMenuHelp->isVisible());
    w->PopupMenuHelp->hide();

    // The maximize image maximizes the window, and a double click on the strip title restores it.
    w->imgMaximize->click();
    EXPECT_TRUE(w->isMaximized());
    QTest::mouseDClick(w->lblQRVtitle, Qt::LeftButton);
    EXPECT_FALSE(w->isMaximized()) << "a double click on the strip toggles back";

    trace.clear();
    // The Exit menu command closes through WM_CLOSE, like the close image does.
    w->mnuFileExit->trigger();
    Drain();
    EXPECT_EQ(trace, QStringList({"WM_CLOSE"}));
    EXPECT_FALSE(w->isVisible());
}

TEST_F(MainWindowTest, HeaderTurnsGreyWhileInactiveUnlessSuspended)
{
    auto w = makeWindow();
    w->show();
    QWidget other;
    other.show();
    for (bool suspended : {false, true}) {
        SCOPED_TRACE(suspended ? "suspended" : "normal");
        w->ScheduleSuspended = false;
        // Activation goes through the window system, so each change is waited for with a time
        // limit.
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->isActiveWindow(); }, 2000));
        EXPECT_FALSE(w->headerGray());
        w->ScheduleSuspended = suspended;
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isActiveWindow(); }, 2000));
        // The header turns grey only while the window is inactive, unless the schedule is
        // suspended.
        EXPECT_EQ(w->headerGray(), !suspended);
    }
}

// --- the program ----------------------------------------------------------------------------


QStringList FolderListing(const QString &root)
{
    QStringList out;
    // Lists every entry, hidden ones included, with full paths through all subfolders. Sorting
    // makes the comparison independent of the order the directory is read in.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

using ProgramRunTest = branches_test::ProgramRunFixture;

// The fixture's process runs the real program against the test folders.
TEST_F(ProgramRunTest, SharedFolderUnderMaintenanceEndsAtOnceAndWritesNothing)
{
    folders.writeFile(folders.programFolder() + "Virtual.xxx", "");
    // A shared folder with a terminate marker makes the program end at start, without waiting out
    // the 60 in the file.
    folders.writeFile(folders.programFolder() + "terminate.XXX", "60\n");
    const QStringList before = FolderListing(folders.root());
    QElapsedTimer clock;
    clock.start();
    process.start();
    ASSERT_TRUE(process.waitForFinished(15000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_LT(clock.elapsed(), 10000);
    // Comparing the listing before and after shows that the early exit created, changed the name
    // of, or removed no entry anywhere under the test root.
    EXPECT_EQ(FolderListing(folders.root()), before);
}

TEST_F(ProgramRunTest, UnusableProgramFolderEndsWithAMessage)
{
    QProcessEnvironment env = process.processEnvironment();
    // The environment variable points the program at a folder that does not exist. The program
    // must exit with a non-zero code and name that folder on standard error.
    env.insert("TARNWICK_PROGRAM_FOLDER", folders.root() + "no-such-folder");
    process.setProcessEnvironment(env);
    process.start();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError()).contains("no-such-folder"));
}

TEST_F(ProgramRunTest, TerminateFileClosesTheSharedCopyAfterItsCountdown)
{
    // The program needs a branch list to keep running.
    WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
    folders.writeFile(folders.programFolder() + "Virtual.xxx", "");
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    // waitForFinished returning false after 3 s means the program is still running. If it did end,
    // its error output is printed.
    EXPECT_FALSE(process.waitForFinished(3000)) << "runs until told to end: "
                                                << process.readAllStandardError().toStdString();
    // The marker is written while the program runs, so the countdown starts on a later tick of its
    // terminate timer.
    folders.writeFile(folders.programFolder() + "Terminate.xxx", "5\n");
    // First tick within 10 s shows the 20-second notice; the next one closes.
    ASSERT_TRUE(process.waitForFinished(90000)) << "still running after the countdown";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(folders.configFolder() + "Tarnwick/Tarnwick.ini"))
        << "closed through the close path, which saves the settings";
}

// CPU time the process has used, in seconds (from /proc).
double ChildCpuSeconds(qint64 pid)
{
    // Reads the process's stat line. Returns -1 when the process has gone or the line is too
    // short.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses: state is the 3rd
    // field, utime the 14th and stime the 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // utime and stime are counted in clock ticks, and dividing by the ticks per second gives
    // seconds.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// A shared copy whose branch server cannot be reached sits on the connection
// error box, inside the handler that opens the branch: it idles there, its
// timers keep ticking, and Terminate.xxx still ends it after its countdown.
TEST_F(ProgramRunTest, TerminateFileEndsACopySittingOnAConnectionErrorBox)
{
    const SampleFolderSummary sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
    {
        // The handle lives only inside this block, so it is released before the program opens the
        // same branch list.
        auto list = OpenSqlite(sample.branchListPath);
        list->execute("UPDATE Branches SET Selected = 0");
        // After every branch is deselected, the only selected branch has a server path that does
        // not exist, so opening it at start-up fails with a connection error box.
        InsertBranch(*list, {"0700", "Server", "", true, true, folders.root() + "no-server", "sched", "app"}, 9);
    }
    folders.writeFile(folders.programFolder() + "Virtual.xxx", "");
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    EXPECT_FALSE(process.waitForFinished(5000)) << "runs until told to end: "
                                                << process.readAllStandardError().toStdString();
    const qint64 pid = process.processId();
    const double cpuBefore = ChildCpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    // Measures CPU time over five seconds of wall time while the program sits on the box.
    QThread::msleep(5000);
    const double cpu = ChildCpuSeconds(pid) - cpuBefore;
    // A failed read of the stat file gives -1 and stops the test here, instead of producing a
    // meaningless difference.
    ASSERT_GE(cpuBefore, 0);
    // Using less than half a CPU over the wait shows the program is blocked on the box rather than
    // spinning while it waits.
    EXPECT_LT(cpu, 0.5 * wall.elapsed() / 1000.0) << cpu << " s of CPU while it waits on the box";

    // The terminate timer keeps ticking under the box, so the marker still ends the program
    // through the close path, which saves the settings.
    folders.writeFile(folders.programFolder() + "Terminate.xxx", "5\n");
    // First tick within 10 s shows the 20-second notice; the next one closes.
    ASSERT_TRUE(process.waitForFinished(90000)) << "still running after the countdown";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QFileInfo::exists(folders.configFolder() + "Tarnwick/Tarnwick.ini"))
        << "closed through the close path, which saves the settings";
}

} // namespace

#include "main_window_test.moc"
