/*
 * Ties the main window to its branch session. TMainBranches owns the WarehouseSession, the shop
 * button strip and the schedule rebuild, and routes window messages, main-window hooks, session
 * hooks and rebuild hooks to them. Session calls go through withOptions, which copies rights and
 * settings from the window into session.options first and copies results back afterwards, also
 * when the call throws. The session reports the title and empty-view text by signal, and shop
 * clicks come from the strip. InstallBranchWiring creates the object before the setup steps
 * chained before it run.
 */
#include "app/MainFrmBranches.h"
#include "admin/UsersFrm.h"

#include "admin/AdminServices.h"
#include "admin/BranchesFrm.h"
#include "app/MainFrm.h"
#include "app/ProgramEntry.h"
#include "app/UserSessions.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "platform/BaseDialog.h"
#include "platform/MessageNumbers.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>

#include <type_traits>

namespace {

// The sizing frame around the window's client area.
constexpr int kFrame = 3;

// The session gets pointers to the window's flags, so it reads and sets them live. It also gets
// the window's retry timer.
WarehouseSessionShared SharedWith(TfrmMain &m)
{
    WarehouseSessionShared s;
    s.Terminating = &m.Terminating;
    s.ScheduleSuspended = &m.ScheduleSuspended;
    s.ForcedDatabaseClose = &m.ForcedDatabaseClose;
    s.SqlDataTransferred = &m.SqlDataTransferred;
    s.TimerTryToConnect = m.TimerTryToConnect;
    return s;
}

// Only the Window role changes; the rest of the widget's palette is kept.
void SetBackground(QWidget *w, const QColor &color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color);
    w->setPalette(p);
}

// Without its branch list the program cannot go on: the application ends
// (Terminating is set already), once the message loop runs.
void EndProgram(TfrmMain &main)
{
    // Only when the window may quit on close. The exit with code 1 is queued, so it takes effect
    // inside the event loop.
    if (main.QuitOnClose)
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

} // namespace

// The hooks are installed after the signal connections, once every member exists.
TMainBranches::TMainBranches(TfrmMain &m)
    : main(m), session(&m, &m, SharedWith(m)), pnlShops(new TShopButtons(&m)), rebuild(session, &m, &m)
{
    setObjectName(QStringLiteral("Branches"));
    connect(pnlShops, &TShopButtons::shopClicked, this, &TMainBranches::ShopButtonClick);
    connect(&session, &WarehouseSession::emptyViewTextChanged, this,
            [this](const QString &text) { main.setEmptyViewText(text); });
    connect(&session, &WarehouseSession::titleChanged, this, &TMainBranches::ApplyTitle);
    registerWork();
    installHooks();
    installSessionHooks();
    installRebuildHooks();
}

// Resets the shared branches window setup, because its refresh hook captures this object.
TMainBranches::~TMainBranches()
{
    TheBranchesWindowSetup() = BranchesWindowSetup();
}

// Runs f between SyncOptionsIn and SyncOptionsOut. The guard's destructor does the copy-out after
// f's result is taken, and also when f throws, so the result comes back unchanged.
template <typename F>
auto TMainBranches::withOptions(F &&f)
{
    struct Out {
        TMainBranches *self;
        ~Out() { self->SyncOptionsOut(); }
    };
    SyncOptionsIn();
    Out out{this};
    return f();
}

void TMainBranches::SyncOptionsIn()
{
    WarehouseSessionOptions &o = session.options;
    const UserSettings &s = main.Settings;
    o.SysAdminRights = s.rights.SysAdminRights;
    o.AdminRights = s.rights.AdminRights;
    o.ManagerRights = s.rights.ManagerRights;
    o.PlcAdminRights = s.rights.PlcAdminRights;
    o.RestrictedSession = RestrictedSession;
    o.StartupComplete = main.StartupComplete;
    o.BundlingAllowed = s.options.BundlingAllowed;
    o.ManagedWarehouse = s.rights.ManagedWarehouse;
    o.ManagedDatabaseFolder = s.rights.ManagedDatabaseFolder;
    o.LastPurgeDate = s.options.LastPurgeDate;
    // Once done for this user it stays done, also across a nested call.
    o.WarehouseCodeFixDone = o.WarehouseCodeFixDone || s.options.WarehouseCodeFixDone;
    o.AskBranchLocationPending = main.AskBranchLocationPending;
    o.CurrentUserName = s.user.CurrentUserName;
}

// Only these come back: the code-fix flag (which can only turn on), the managed folder, the
// pending location question, the current branch and the SQL connection. Rights are never written
// back.
void TMainBranches::SyncOptionsOut()
{
    const WarehouseSessionOptions &o = session.options;
    UserSettings &s = main.Settings;
    s.options.WarehouseCodeFixDone = s.options.WarehouseCodeFixDone || o.WarehouseCodeFixDone;
    s.rights.ManagedDatabaseFolder = o.ManagedDatabaseFolder;
    main.AskBranchLocationPending = o.AskBranchLocationPending;
    // The last branch is saved with the settings.
    if (!CurrentWarehouse.isEmpty()) {
        s.branch.CurrentWarehouse = CurrentWarehouse;
        s.branch.CurrentWarehouseName = CurrentWarehouseName;
    }
    // The window's SQL server, database and user follow the session only on SQL Server.
    if (IsSqlServer) {
        main.CurrentSqlServer = session.CurrentSqlServer;
        main.CurrentSqlDatabase = session.CurrentSqlDatabase;
        main.CurrentSqlUser = session.CurrentSqlUser;
    }
}

// --- messages ------------------------------------------------------------------

void TMainBranches::registerWork()
{
    // Each message listed runs its work inside withOptions. The shop buttons and the purge are
    // registered directly, without the options copy.
    auto on = [this](unsigned msg, std::function<void()> work) {
        main.SetMessageWork(msg, [this, work](WindowMessage &) { withOptions(work); });
    };
    on(WM_DATABASESELECTION, [this] { session.DatabaseSelection(); });
    on(WM_ASKBRANCHLOCATION, [this] { session.AskBranchLocation(); });
    on(WM_CLOSEJOBDATABASE, [this] { session.CloseJobDatabase(DataFolder, ScheduleFileName); });
    on(WM_CLOSEPROGRESS, [] { CloseProgress(); });
    on(WM_OPENRECURRING, [this] { session.OpenRecurringTable(); });
    on(WM_OPENDRIVERS, [this] { session.OpenDriversTable(); });
    on(WM_OPENPLC, [this] { session.OpenPlcTable(); });
    on(WM_SYNCWAREHOUSES, [this] { session.SyncWarehousesTable(); });
    on(WM_OPENCREWSIZES, [this] { session.OpenMenPerAreaTable(); });
    on(WM_RENAMEWAREHOUSE, [this] { session.RenameWarehouse(); });
    on(WM_OPENPROJECTS, [this] { OpenProjectsTable(session); });
    on(WM_OPENQUILLOLABELS, [this] { OpenQuilloLabelsTable(session); });
    on(WM_OPENUNFILTERED, [this] { OpenUnfilteredJobs(session); });
    on(WM_REQUERYUNFILTERED, [this] { RequeryUnfilteredJobs(session); });
    main.SetMessageWork(WM_BUILDSHOPBUTTONS, [this](WindowMessage &) { BuildShopButtons(); });
    main.SetMessageWork(WM_RUNPURGE, [this](WindowMessage &) { mnuFilePurgeolddataClick(); });
}

// Hooks of the window that are still empty; any set already stays.
void TMainBranches::installHooks()
{
    MainWindowHooks &h = main.Hooks;
    auto fill = [](MainWindowHooks::Step &step, MainWindowHooks::Step work) {
        if (!step)
            step = std::move(work);
    };
    fill(h.openBranchList, [this](TfrmMain &) { OpenBranchList(); });
    fill(h.openWarehouseDatabase, [this](TfrmMain &) { OpenWarehouseDatabase(); });
    fill(h.buildColumnLists, [this](TfrmMain &) { session.BuildJobHeaderColumnLists(); });
    // The window's retry timer is the session's: its tick reconnects.
    fill(h.tryToConnectTick, [this](TfrmMain &) { withOptions([this] { session.TimerTryToConnectTimer(); }); });
    // This hook returns a value, unlike the Step hooks, so it is filled by hand under the same
    // rule.
    if (!h.bundlingBlocksClose)
        h.bundlingBlocksClose = [this](TfrmMain &m) {
            return BundlingBlocksClose(bundling, m.Settings.options.BundlingAllowed, m.ForcedDatabaseClose);
        };
    fill(h.closeJobDatasets, [this](TfrmMain &) {
        // Controls are turned off on all three datasets before the header closes.
        for (Dataset *d : {session.adsSchedHeader, session.adsSchedSystem, session.adsMenPerArea})
            d->disableControls();
        CloseQuietly(session.adsSchedHeader);
    });
    // Every branch connection of the run: this user's Users rows go (unless
    // another copy of the user still runs on them), then the connection
    // closes.
    fill(h.removeUserSessions, [this](TfrmMain &m) {
        const QString user = m.Settings.user.CurrentUserName;
        // The predicate is true when releaseAsLastCopy refuses a schedule. Per the comment above,
        // that schedule's rows are then kept.
        RemoveUserSessionsFromCache(CachedScheduleConnections(session), user, true, [&m, &user](const QString &schedule) {
            return !m.CopyLock.releaseAsLastCopy(schedule, user);
        });
        // releaseAll runs after the removal, so locks that were not released as the last copy are
        // dropped as well.
        m.CopyLock.releaseAll();
    });
    fill(h.closeCrewData, [this](TfrmMain &) {
        CloseQuietly(session.adsMenPerArea);
        CloseQuietly(session.adsMenSystem);
        session.aconMenPerArea.close();
    });
}

void TMainBranches::installSessionHooks()
{
    WarehouseSessionHooks &h = session.hooks;
    // Taken once; the showing check compares each open dialog's object name with this caption.
    const QString branchesCaption = AdminWindowCaption(AdminWindow::Branches);
    h.showBranchesWindow = [this] { ShowAdminWindow(AdminWindow::Branches, &main); };
    // The refresh reads the rights each time it runs, not when it is installed. Its pointers into
    // the session and the window are cleared when the destructor resets this setup.
    TheBranchesWindowSetup().refresh = [this](BranchesWindowSetup &s) {
        s.aconLocations = &session.aconLocations;
        s.aconTarnwickCk = &session.aconTarnwickCk;
        s.mainBranches = session.adsBranches;
        s.mainWindow = &main;
        s.AdminRights = main.Settings.rights.AdminRights;
        s.SysAdminRights = main.Settings.rights.SysAdminRights;
        s.RestrictedSession = RestrictedSession;
        s.ShowBranchSqlSettings = &main.ShowBranchSqlSettings;
        s.DialogsForcedClosed = &DialogsForcedClosed;
    };
    h.branchesWindowShowing = [branchesCaption] {
        for (TBaseDialog *d : TBaseDialog::openDialogs())
            if (d->objectName() == branchesCaption)
                return true;
        return false;
    };
    // Compaction, then the rebuild of every table in place.
    h.repairScheduleFile = [this](const QString &, const QString &) -> RepairResult {
        // Why the compaction failed goes back: a refusal of a file beside
        // the schedule is told as it is.
        QString failure;
        // The schedule paths passed in are unused; the compaction works on the session's own
        // schedule.
        if (!::CompactScheduleFile(session, true, MaintenanceHooks(), &failure))
            return {RepairOutcome::CompactFailed, failure};
        syncRebuild();
        // A rebuild that returns true but leaves RebuildIncomplete set still counts as failed.
        if (!rebuild.RebuildScheduleFile(0) || session.RebuildIncomplete)
            return RepairOutcome::RebuildFailed;
        return RepairOutcome::Repaired;
    };
    h.checkScheduleVersion = [this] {
        syncRebuild();
        rebuild.CheckScheduleVersion();
    };
    h.bundlingBlocksClose = [this] {
        return BundlingBlocksClose(bundling, main.Settings.options.BundlingAllowed, main.ForcedDatabaseClose);
    };
    h.removeUserSessions = [this](const QString &user) { RemoveUserSessions(UserSessionScopeOf(session), user); };
    h.clearRequestIndicators = [this] {
        if (main.Hooks.clearRequestIndicators)
            main.Hooks.clearRequestIndicators(main);
    };
    h.pauseBackgroundTimers = [this](bool run) { main.PauseBackgroundTimers(run); };
    h.beforeDatabaseSelection = [this] {
        main.lblPleaseExit->setVisible(ShutdownTick > 0);
        main.lblLeaveOn->hide();
    };
    h.databaseLabelVisible = [this](bool visible) { main.lblDatabase->setVisible(visible); };
    h.plcTimer = [this](bool run) { main.PLCTimer->setEnabled(run); };
    // The session sees the reminder as held while any holder keeps the count above zero.
    h.holdPurgeReminder = [this] { return main.PurgeReminderHold > 0; };
}

void TMainBranches::installRebuildHooks()
{
    ScheduleRebuildHooks &h = rebuild.hooks;
    // Controls are re-enabled only when they are disabled, so an unmatched resume does nothing.
    h.jobListControls = [this](bool suspend) {
        if (suspend)
            session.adsSchedHeader->disableControls();
        else if (session.adsSchedHeader->controlsDisabled())
            session.adsSchedHeader->enableControls();
    };
    h.clearRequestIndicators = [this] {
        if (main.Hooks.clearRequestIndicators)
            main.Hooks.clearRequestIndicators(main);
    };
    h.requestLabels = [this](bool pleaseExit, bool leaveOn) {
        main.lblPleaseExit->setVisible(pleaseExit);
        main.lblLeaveOn->setVisible(leaveOn);
    };
    h.showUsersWindow = [this](Dataset &users, const QString &caption) {
        UsersWindowSetup &setup = TheUsersWindowSetup();
        setup.users = &users;
        setup.caption = caption;
        setup.sysAdminRights = main.Settings.rights.SysAdminRights;
        ShowAdminWindow(AdminWindow::Users, &main);
        TheUsersWindowSetup() = UsersWindowSetup();
    };
}

void TMainBranches::syncRebuild()
{
    rebuild.AdminRights = main.Settings.rights.AdminRights;
    rebuild.ManagerRights = main.Settings.rights.ManagerRights;
}

void TMainBranches::mnuFileRebuildRepaircurrentdatabaseClick()
{
    // Runs only for a file schedule. The warehouse database reopens whether or not the first
    // compaction succeeded.
    if (main.ScheduleSuspended || IsSqlServer)
        return;
    rebuild.ManualRebuild = true;
    syncRebuild();
    if (CompactScheduleFile(true)) {
        // "3.01.14" is version 30114.
        rebuild.RebuildScheduleFile(QString(DataVersionText).remove(QLatin1Char('.')).toInt());
        // A second compaction after the rebuild; its result is not checked.
        CompactScheduleFile(true);
        main.ClearUsersOnReopen = true;
    }
    OpenWarehouseDatabase();
    // Cleared only after the reopen, so OpenWarehouseDatabase still runs with ManualRebuild set.
    rebuild.ManualRebuild = false;
}

// --- work ----------------------------------------------------------------------

void TMainBranches::OpenBranchList()
{
    // A Terminate result ends the program; every other result is ignored.
    if (withOptions([this] { return session.OpenBranchList(); }) == OpenBranchListResult::Terminate)
        EndProgram(main);
}

OpenWarehouseResult TMainBranches::OpenWarehouseDatabase()
{
    return withOptions([this] { return session.OpenWarehouseDatabase(); });
}

void TMainBranches::BuildShopButtons()
{
    // Cleared first, so a WM_BUILDSHOPBUTTONS queued during the build starts a new build.
    main.ShopButtonsPending = false;
    ShopLayoutInput in;
    in.windowWidth = main.width();
    in.formFrameAdjust = main.FormFrameAdjust;
    // The buttons go right of the views panel, or at its place when it is hidden.
    const QWidget *views = main.findChild<QWidget *>(QStringLiteral("pnlViews"), Qt::FindDirectChildrenOnly);
    in.viewsVisible = views && views->isVisibleTo(&main);
    in.viewsLeft = views ? views->x() : kFrame;
    in.viewsWidth = in.viewsVisible ? views->width() : 0;
    // For example, a visible views panel at x 3 that is 200 wide puts the strip at x 209. With no
    // panel the strip goes to x 3, and with a hidden panel it goes to the panel's own x. Either
    // way y is kFrame plus HeaderHeight plus 1.
    pnlShops->move(in.viewsVisible ? in.viewsLeft + in.viewsWidth + 6 : in.viewsLeft,
                   kFrame + TfrmMain::HeaderHeight + 1);
    const ShopLayoutResult r = withOptions([this, &in] { return pnlShops->BuildShopButtons(session, in); });
    // A session that must end stops the layout here, before any background or grid change.
    if (r.terminate) {
        EndProgram(main);
        return;
    }
    // When nothing was built, the background and grid top stay as they were.
    if (!r.built)
        return;
    SetBackground(pnlShops, session.BranchMainColor);
    pnlShops->raise();
    // Nothing below the strip (one branch, no views panel): no empty band.
    main.SetGridTop(r.rows == 0 && !in.viewsVisible ? TfrmMain::HeaderHeight + 2 : r.gridTop + GridTopOffset);
}

void TMainBranches::ShopButtonClick(const QString &code)
{
    // The job grid takes the focus only when the session reports the click as handled.
    if (withOptions([this, &code] { return session.ShopButtonClick(code); }))
        main.grdJob->setFocus();
}

void TMainBranches::ApplyTitle(const QString &text, const QColor &color)
{
    main.lblTitle->setText(text);
    main.lblTitle->adjustSize();
    // One colour paints both the window and the shop strip, so the two match.
    SetBackground(&main, color);
    SetBackground(pnlShops, color);
}

// ---------------------------------------------------------------------------------

void InstallBranchWiring(MainWindowHooks &hooks)
{
    // The previous setup step is captured and runs after m.Branches exists, so wiring installed
    // earlier can use it. A second run keeps the existing object.
    const MainWindowHooks::Step previous = hooks.setup;
    hooks.setup = [previous](TfrmMain &m) {
        if (!m.Branches)
            m.Branches = std::make_unique<TMainBranches>(m);
        if (previous)
            previous(m);
    };
}
