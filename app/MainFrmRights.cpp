/*
 * Gives the main window its rights part. The constructor creates three helpers owned by this
 * object: user rights, user sessions and admin requests. It places their menu items into the
 * Options and File menus, then fills each helper's hook and flag slots with lambdas and pointers
 * into the window and the branch session. wireWindow chains onto the window's creation and
 * apply-rights steps and registers message work. If the schedule part already exists, it also
 * fills that part's hooks. The branch and schedule parts are looked up once, during construction,
 * so only parts created before this one are wired in.
 */
#include "app/MainFrmRights.h"

#include "app/AdminRequests.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmSchedule.h"
#include "app/ProgramEntry.h"
#include "app/RightsVisibility.h"
#include "app/UserRights.h"
#include "app/UserSessions.h"
#include "common/ProgramGlobals.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/HookChain.h"
#include "reports/ScrapFrm.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

namespace {

// Compared case-insensitively with the '&' accelerator marks removed, so "Confirm &Date
// reassignment" matches.
const QString kConfirmDateReassignment = QStringLiteral("Confirm Date reassignment");

// The Options item after which the rights items go; null: at the end.
QAction *ConfirmDateItem(QMenu *menu)
{
    for (QAction *a : menu->actions())
        if (a->text().remove(QLatin1Char('&')).compare(kConfirmDateReassignment, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

// Moves the actions appended to the menu since `before` items to sit after `after`.
void MoveAfter(QMenu *menu, int before, QAction *after)
{
    if (!after)
        return;
    const QList<QAction *> all = menu->actions();
    const QList<QAction *> added = all.mid(before);
    const int at = all.indexOf(after);
    QAction *next = at + 1 < before ? all.at(at + 1) : nullptr;
    if (!next)
        return;
    for (QAction *a : added) {
        menu->removeAction(a);
        menu->insertAction(next, a);
    }
}

} // namespace

// All three helpers get this object as parent and are deleted with it. The menu items are added
// before the hooks are wired. wireRequests reads main.Branches at this point, so the branch part
// must already exist for its tables to be passed on.
TMainRights::TMainRights(TfrmMain &m)
    : QObject(&m),
      main(m),
      rights(new UserRights(m.Settings.rights, &m, this)),
      sessions(new UserSessionCommands(m.Settings, this)),
      requests(new AdminRequests(m.Settings, &m, this))
{
    setObjectName(QStringLiteral("Rights"));
    addMenuItems();
    wireRights();
    wireSessions();
    wireRequests();
    wireWindow();
}

RightsTargets TMainRights::targets() const
{
    RightsTargets t;
    // The three editing targets may still be empty functions here; the grid editing part fills
    // them.
    t.showBranchSqlSettings = &main.ShowBranchSqlSettings;
    t.setGridEditing = gridEditingTarget;
    t.setColumnEditable = columnEditableTarget;
    t.setIncrementalSearch = incrementalSearchTarget;
    return t;
}

void TMainRights::SettingsLoaded()
{
    // The SettingsLoaded rules run first, then the check marks and the caption are brought in line
    // with the loaded settings.
    ApplyRightsStage(&main, main.Settings, RuleStage::SettingsLoaded);
    rights->syncChecks();
    sessions->updateCaption();
}

void TMainRights::ApplyUserRights()
{
    ApplyRightsStage(&main, main.Settings, RuleStage::ApplyUserRights, targets());
}

void TMainRights::addMenuItems()
{
    QMenu *options = main.PopupMenuOptions;
    const int before = options->actions().size();
    // The rights items, a separator and "Change user name" are appended as one block, then moved
    // after "Confirm Date reassignment". If that item is missing, the block stays at the end.
    rights->addItems(options);
    QAction *dash = options->addSeparator();
    dash->setObjectName(QStringLiteral("mnuOptionsDashAboveChangeusername"));
    options->addAction(sessions->mnuOptionsChangeusername);
    MoveAfter(options, before, ConfirmDateItem(options));

    // The request items and "View Users" go above "Exit".
    QMenu *file = main.PopupMenuFile;
    const int fileBefore = file->actions().size();
    requests->addItems(file);
    file->addAction(sessions->mnuFileViewUsers);
    const QList<QAction *> all = file->actions();
    const int exitAt = all.indexOf(main.mnuFileExit);
    // The block moves only when Exit was among the original items. Otherwise the request items and
    // "View Users" stay at the end.
    if (exitAt >= 0 && exitAt < fileBefore) {
        for (QAction *a : all.mid(fileBefore)) {
            file->removeAction(a);
            file->insertAction(main.mnuFileExit, a);
        }
    }

    // The rules run again each time one of these menus is about to show, so every opening reflects
    // the current settings.
    connect(main.PopupMenuFile, &QMenu::aboutToShow, this,
            [this] { ApplyRightsStage(&main, main.Settings, RuleStage::FileMenuOpens); });
    connect(main.PopupMenuView, &QMenu::aboutToShow, this,
            [this] { ApplyRightsStage(&main, main.Settings, RuleStage::ViewMenuOpens); });
    connect(main.PopupMenuOptions, &QMenu::aboutToShow, this,
            [this] { ApplyRightsStage(&main, main.Settings, RuleStage::OptionsMenuOpens); });
}

void TMainRights::wireRights()
{
    RightsCommandHooks &h = rights->hooks;
    // Goes through the window's hook chain, so every chained step runs, including the one
    // wireWindow installs.
    h.applyUserRights = [this] {
        if (main.Hooks.applyUserRights)
            main.Hooks.applyUserRights(main);
    };
    h.versionLabel = [this](const QString &text) {
        main.lblVersion->setText(text);
        main.lblVersion->adjustSize();
    };
    h.stopChangeCntTimer = [this] { main.ChangeCntTimer->setEnabled(false); };
    h.plcTimer = [this](bool run) { main.PLCTimer->setEnabled(run); };
    h.postOpenPlc = [this] { PostMessage(&main, WM_OPENPLC); };
    // The program-wide flag and the schedule session's copies follow the
    // settings.
    connect(rights, &UserRights::rightsChanged, this, [this] {
        // SysAdminRights here is the program-wide flag, a separate copy that would otherwise keep
        // the old value.
        SysAdminRights = main.Settings.rights.SysAdminRights;
        if (main.Branches)
            main.Branches->SyncOptionsIn();
    });
}

void TMainRights::wireSessions()
{
    UserSessionHooks &h = sessions->hooks;
    // Without a branch part, the scope is a default-constructed UserSessionScope.
    h.scope = [this] { return main.Branches ? UserSessionScopeOf(main.Branches->session) : UserSessionScope(); };
    h.pauseBackgroundTimers = [this](bool run) { main.PauseBackgroundTimers(run); };
    h.scheduleSuspended = [this] { return main.ScheduleSuspended; };
}

void TMainRights::wireRequests()
{
    // These point at the window's own fields and at the global DialogsForcedClosed, so the helper
    // reads and writes the live values rather than copies.
    AdminRequestFlags &f = requests->flags;
    f.InternalEdit = &main.InternalEdit;
    f.Loading = &main.Loading;
    f.BackgroundPaused = &main.BackgroundPaused;
    f.ShopButtonsPending = &main.ShopButtonsPending;
    f.DialogsForcedClosed = &DialogsForcedClosed;
    // The window's flags are the ones the schedule session shares.
    f.ScheduleSuspended = &main.ScheduleSuspended;
    f.ForcedDatabaseClose = &main.ForcedDatabaseClose;
    requests->lblPleaseExit = main.lblPleaseExit;
    requests->lblLeaveOn = main.lblLeaveOn;

    AdminRequestHooks &h = requests->hooks;
    // The request poll waits while the scrap window is open: a maintenance
    // request would otherwise close it mid-edit.
    h.scrapWindowOpen = [] { return ScrapWindowOpen(); };
    // Filled only when a branch part exists at construction. The lambdas hold the branch part and
    // its session by pointer and reference, so they are valid only while that part lives.
    if (TMainBranches *b = main.Branches.get()) {
        WarehouseSession &s = b->session;
        requests->adsSchedHeader = s.adsSchedHeader;
        requests->adsSchedSystem = s.adsSchedSystem;
        requests->adsUsers = s.adsUsers;
        h.cachedConnections = [&s] { return CachedScheduleConnections(s); };
        // The job database is closed with SyncOptionsIn called before and SyncOptionsOut after, as
        // the rights-change handler also calls SyncOptionsIn before the session is used.
        h.closeJobDatabase = [b](const QString &folder, const QString &file) {
            b->SyncOptionsIn();
            b->session.CloseJobDatabase(folder, file);
            b->SyncOptionsOut();
        };
        h.rebuildShopButtons = [b] { b->BuildShopButtons(); };
    }
    h.closeSidePanels = [this] {
        if (main.Hooks.closeSidePanels)
            main.Hooks.closeSidePanels(main);
    };
    h.closeAllDialogs = [this] { main.CloseAllDialogs(); };
    h.requestTimer = [this](bool on) { main.RequestTimer->setEnabled(on); };
    // Sets the text on the window and on the schedule grid. ScheduleOf is looked up at each call,
    // so the grid is included even if the schedule part came later.
    h.setEmptyViewText = [this](const QString &text) {
        main.setEmptyViewText(text);
        if (TMainSchedule *s = ScheduleOf(main))
            s->setEmptyViewText(text);
    };
}

void TMainRights::wireWindow()
{
    MainWindowHooks &h = main.Hooks;
    // Runs after the settings were loaded.
    const MainWindowHooks::Step creation = h.applyCreationMenus;
    // The hook held before is called last, so earlier steps still run after this part's settings
    // and creation rules.
    h.applyCreationMenus = [this, creation](TfrmMain &m) {
        SettingsLoaded();
        ApplyRightsStage(&m, m.Settings, RuleStage::Creation);
        if (creation)
            creation(m);
    };
    const MainWindowHooks::Step applyRights = h.applyUserRights;
    // This part's rights are applied before any previously chained step.
    h.applyUserRights = [this, applyRights](TfrmMain &m) {
        ApplyUserRights();
        if (applyRights)
            applyRights(m);
    };
    h.pollAdminRequests = [this](TfrmMain &) { requests->PollAdminRequests(); };
    h.clearRequestIndicators = [this](TfrmMain &) { requests->ClearRequestIndicators(); };
    // Installed only when no other wiring has set one.
    if (!h.removeUserSessions)
        h.removeUserSessions = [](TfrmMain &m) {
            const QString user = m.Settings.user.CurrentUserName;
            if (m.Branches)
                RemoveUserSessionsFromCache(CachedScheduleConnections(m.Branches->session), user, true,
                                            [&m, &user](const QString &schedule) {
                                                return !m.CopyLock.releaseAsLastCopy(schedule, user);
                                            });
            // After the cached schedules are handled, every lock this copy still holds is
            // released, with or without a branch part.
            m.CopyLock.releaseAll();
        };

    // The branch part lets go of the schedule itself; the requests' work
    // does the same through its hook, for the current schedule.
    if (main.Branches)
        main.SetMessageWork(WM_CLOSEJOBDATABASE, [this](WindowMessage &) { requests->CloseJobDatabaseMessage(); });
    main.SetMessageWork(WM_CHECKSUSPENSION, [this](WindowMessage &) { requests->CheckUnfinishedSuspension(); });
    main.SetMessageWork(WM_ASKUSERDETAILS, [this](WindowMessage &) { sessions->mnuOptionsChangeusernameClick(); });

    // Every schedule load applies the rights, registers this user and polls.
    if (TMainSchedule *s = ScheduleOf(main)) {
        s->hooks.applyUserRights = [this] { main.Hooks.applyUserRights(main); };
        s->hooks.registerUserSession = [this] {
            if (main.Branches) {
                // This copy shares the user's row of this schedule from now on.
                const UserSessionScope scope = UserSessionScopeOf(main.Branches->session);
                // The copy lock is taken for this user and schedule before the session row is
                // registered.
                main.CopyLock.hold(main.Settings.user.CurrentUserName, UserScheduleKey(scope));
                RegisterUserSession(scope, main.Settings.user);
            }
        };
        s->hooks.pollAdminRequests = [this] { requests->PollAdminRequests(); };
    }
}

void InstallRightsWiring(MainWindowHooks &hooks)
{
    // Added after the setup steps already chained. The guard keeps one rights part per window.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        if (!RightsOf(m))
            new TMainRights(m);
    });
}

TMainRights *RightsOf(TfrmMain &main)
{
    // Only direct children named "Rights" are found. The result is null when the wiring is not
    // installed.
    return main.findChild<TMainRights *>(QStringLiteral("Rights"), Qt::FindDirectChildrenOnly);
}
