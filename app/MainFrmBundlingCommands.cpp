/*
 * Builds the window's Bundling command part, a QObject child of the window. It fills a
 * BundlingCommandEnv with pointers into the window's settings and schedule, and connects menu
 * actions, found by object name, to the shared command functions. A launch first passes
 * CheckBundlingLaunch, then goes through startSession. That either restarts a slot closed by force
 * or starts a new session in the branch part's BundlingSessions. The setup hook creates this part
 * once, after the schedule and grid-editing parts exist, and chains the rights update and the
 * session's relaunch hook to it. It also owns the red "Job File Location Missing" label and turns
 * left clicks on the sessions label into a close request.
 */
#include "app/MainFrmBundlingCommands.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmBundling.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "app/RightsVisibility.h"
#include "common/ProgramGlobals.h"
#include "datastore/WarehouseSession.h"
#include "integrations/BundlingSessions.h"
#include "integrations/IntegrationServices.h"
#include "app/ShopButtons.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>

namespace {

// Searches only the menu's own actions, not the items of its submenus, and compares object names
// without case. A null menu or no match gives nullptr, and the caller then connects nothing.
QAction *FindAction(QMenu *menu, const QString &name)
{
    if (!menu)
        return nullptr;
    for (QAction *a : menu->actions())
        if (a->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

QMenu *GridMenu(TfrmMain &main)
{
    TMainGridPaint *p = GridPaintOf(main);
    return p ? p->PopupMenuGrid : nullptr;
}

QMenu *BundlingMenu(TfrmMain &main)
{
    TMainGridEditing *e = GridEditingOf(main);
    return e ? e->PopupBundling : nullptr;
}

} // namespace

TMainBundlingCommands::TMainBundlingCommands(TfrmMain &m, TMainSchedule &s) : QObject(&m), main(m), schedule(s)
{
    setObjectName(QStringLiteral("BundlingCommands"));
    env.session = &schedule.session;
    env.mainWindow = &main;
    env.progressOwner = &main;
    env.LumarestFolder = &main.Settings.options.LumarestFolder;
    env.LastJobFileLocation = &main.Settings.options.LastJobFileLocation;
    env.JobFileLocationChanged = &schedule.JobFileLocationChanged;
    // By default this points at this object's own flag. It is redirected to the sessions' flag
    // just below when the window has a branch part.
    env.PdfRunPending = &PdfRunPending;
    env.jobFileFolderChanged = [this](qint64 id, const QString &folder) {
        if (TMainGridPaint *p = GridPaintOf(main))
            p->SetJobFileFolder(id, folder);
    };
    env.launchBundling = [this](const QString &kind) { LaunchBundling(kind); };

    // The sessions of this window.
    if (main.Branches)
        env.PdfRunPending = &main.Branches->bundling.PdfRunPending;
    // A relaunchSlot of 0 or more restarts that slot with the plan's executable. Any other plan
    // starts a new session from the kind, the job header id and path, and the window's x position.
    startSession = [this](const QString &kind, const BundlingLaunchPlan &plan) {
        if (!main.Branches)
            return;
        BundlingSessions &b = main.Branches->bundling;
        WireBundlingSessions(main, b);
        if (plan.relaunchSlot >= 0) {
            RestartBundlingSession(b, plan.relaunchSlot, plan.executable, &main);
            return;
        }
        BundlingStart start;
        start.kind = kind;
        start.jobId = plan.jobHeaderId;
        start.jobPath = plan.jobPath;
        start.mainLeft = main.x();
        start.lumarestFolder = main.Settings.options.LumarestFolder;
        start.window = &main;
        StartBundlingSession(b, start, main.Settings.options.LastJobFileLocation);
    };
    // Reports 0 while the window has no branch part, so callers treat that case as "no sessions
    // open".
    sessionCount = [this] { return main.Branches ? main.Branches->bundling.BundlingProcessCount : 0; };
    // Clears the pending flag as it reads it, so a second call before the next forced close
    // returns an empty list. The result holds the indexes of the slots whose window field is 1:
    // window values 0, 1, 1 give the list [1, 2].
    forcedClosedSlots = [this] {
        QList<int> marked;
        if (!main.Branches || !main.Branches->bundling.RelaunchBundlingPending)
            return marked;
        BundlingSessions &b = main.Branches->bundling;
        b.RelaunchBundlingPending = false;
        for (int i = 0; i < b.slotList.size(); ++i)
            if (b.slotList[i].window == 1)
                marked << i;
        return marked;
    };

    // The label is a child of pnlHeader, so its position is in header coordinates. It stays hidden
    // until ShowBundlingAllowedControls decides otherwise.
    lblFileLocationMissing = new QLabel(QStringLiteral("Job File Location Missing"), main.pnlHeader);
    lblFileLocationMissing->setObjectName(QStringLiteral("lblFileLocationMissing"));
    lblFileLocationMissing->setStyleSheet(QStringLiteral("color: red;"));
    lblFileLocationMissing->adjustSize();
    lblFileLocationMissing->hide();

    // Clicks on the sessions label arrive through eventFilter below, not through a signal.
    main.lblBundlingOpen->installEventFilter(this);
    connectItems();
    ShowBundlingAllowedControls();
}

void TMainBundlingCommands::connectItems()
{
    // An action that is not found is skipped without a message. The work function is copied into
    // the connection's lambda.
    auto on = [this](QAction *a, std::function<void()> work) {
        if (a)
            connect(a, &QAction::triggered, this, [work] { work(); });
    };
    QMenu *bundling = BundlingMenu(main);
    for (const BundlingKind &k : BundlingKinds()) {
        const BundlingKind *kind = &k;
        // Each kind's menu item is matched through the kind's item name, and the lambda keeps a
        // pointer to that kind's entry.
        on(FindAction(bundling, QString::fromLatin1(k.item)), [this, kind] { RunBundlingKindCommand(env, *kind); });
    }
    on(FindAction(bundling, QStringLiteral("mnuBundlingPDFreportbyTag")), [this] { RunBundlingPdfCommand(env, false); });
    on(FindAction(bundling, QStringLiteral("mnuBundlingPDFreportbyLabel")), [this] { RunBundlingPdfCommand(env, true); });
    on(FindAction(bundling, QStringLiteral("mnuBundlingChangeJOBfilefolder")), [this] { mnuChangeJOBfilefolderClick(); });
    on(FindAction(bundling, QStringLiteral("mnuBundlingChangeLumarestfilefolder")),
       [this] { mnuChangeLumarestfilefolderClick(); });
    QMenu *grid = GridMenu(main);
    on(FindAction(grid, RightsItem::PopUpBundlingPDFreport), [this] { RunBundlingPdfCommand(env, false); });
    on(FindAction(grid, RightsItem::PopUpChangeJOBfilefolder), [this] { mnuChangeJOBfilefolderClick(); });
    on(FindAction(main.PopupMenuOptions, QStringLiteral("mnuOptionsSendmessagetoBundling0")),
       [this] { mnuSendmessagetoBundlingClick(); });
}

void TMainBundlingCommands::LaunchBundling(const QString &kind)
{
    BundlingLaunchPlan plan;
    // CheckBundlingLaunch fills the plan. If it returns false, nothing is started.
    if (!CheckBundlingLaunch(env, kind, plan))
        return;
    if (startSession)
        startSession(kind, plan);
}

void TMainBundlingCommands::RelaunchForcedClosedBundling()
{
    if (!forcedClosedSlots)
        return;
    // Slot indexes count from 0, but the kind passed on is the slot plus 1, as text: slot 0 is
    // relaunched as kind "1".
    for (int slot : forcedClosedSlots())
        LaunchBundling(QString::number(slot + 1));
}

void TMainBundlingCommands::mnuChangeJOBfilefolderClick()
{
    SearchJobFile(env);
}

void TMainBundlingCommands::mnuChangeLumarestfilefolderClick()
{
    ChangeLumarestFileFolder(env);
}

void TMainBundlingCommands::mnuFileAllowBundlingClick()
{
    TMainMenus *menus = MenusOf(main);
    QAction *a = menus ? menus->item(RightsItem::FileAllowBundling) : nullptr;
    if (!a)
        return;
    // The triggered signal arrives after the item has already toggled, so this is the value the
    // user asked for.
    const bool checked = a->isChecked();
    // If AllowBundlingChanged refuses, it has been told whether sessions are open. The item is
    // then put back to the stored option under a signal blocker, so the reset does not trigger
    // this handler again.
    if (!AllowBundlingChanged(env, sessionCount && sessionCount() > 0, checked)) {
        const QSignalBlocker block(a);
        a->setChecked(main.Settings.options.BundlingAllowed);
        return;
    }
    // Order after acceptance: store the option, push it into the session, reapply rights, relabel,
    // update this part's controls, refresh the paint values, then requery.
    main.Settings.options.BundlingAllowed = checked;
    if (main.Branches)
        main.Branches->SyncOptionsIn();
    if (main.Hooks.applyUserRights)
        main.Hooks.applyUserRights(main);
    if (TMainViewOptions *v = ViewOptionsOf(main))
        v->UpdateMenPerAreaLabel();
    ShowBundlingAllowedControls();
    // The grid's click and painting read the option from the paint values.
    if (TMainGridPaint *p = GridPaintOf(main)) {
        p->RefreshValues();
        p->LoadJobFileFolders();
    }
    // The requery is posted, so it runs after this handler and the updates above have finished.
    PostMessage(&main, WM_REQUERYSCHEDULE, 0, 0);
}

void TMainBundlingCommands::ShowBundlingAllowedControls()
{
    const bool allowed = main.Settings.options.BundlingAllowed;
    lblFileLocationMissing->setVisible(allowed);
    if (allowed) {
        // Puts the label 6 px left of the sessions label at y 4, clamped at 0. With the sessions
        // label at x 300 and this label 150 wide, it goes to x 144.
        lblFileLocationMissing->move(qMax(0, main.lblBundlingOpen->x() - lblFileLocationMissing->width() - 6), 4);
        lblFileLocationMissing->raise();
    }
    // This only hides the item while the option is off; this method never makes it visible.
    if (QAction *a = FindAction(GridMenu(main), RightsItem::PopUpChangeJOBfilefolder); a && !allowed)
        a->setVisible(false);
}

void TMainBundlingCommands::mnuSendmessagetoBundlingClick()
{
    // Without a first session there is nobody to tell.
    if (!main.Branches || main.Branches->bundling.slotList.isEmpty())
        return;
    if (BundlingTransport *t = main.Branches->bundling.transport())
        t->RequestClose(0);
}

void TMainBundlingCommands::lblBundlingOpenClick()
{
    // If the user declines, or no count function is set, the question receives 0 and its answer
    // alone decides.
    if (!AskCloseWithBundlingOpen(sessionCount ? sessionCount() : 0))
        return;
    PostMessage(&main, WM_CLOSE, 0, 0);
    // The close is only queued by PostMessage, so this flag is already set when WM_CLOSE is
    // handled.
    TerminateRequested = true;
}

bool TMainBundlingCommands::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == main.lblBundlingOpen) {
        // Only the left button is handled here. Other buttons and events pass on to the default
        // filter.
        if (event->type() == QEvent::MouseButtonPress
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            return true;   // not a drag of the window
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // The release, not the press, counts as the click.
            lblBundlingOpenClick();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

TMainBundlingCommands *BundlingCommandsOf(TfrmMain &main)
{
    // Finds the part by the object name set in its constructor, among the window's direct children
    // only.
    return main.findChild<TMainBundlingCommands *>(QStringLiteral("BundlingCommands"), Qt::FindDirectChildrenOnly);
}

void InstallBundlingCommandsWiring(MainWindowHooks &hooks)
{
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        // Creates at most one part per window, and only when the schedule and grid-editing parts
        // already exist. Without them, setup leaves the window without Bundling commands.
        if (!s || BundlingCommandsOf(m) || !GridEditingOf(m))
            return;
        auto *b = new TMainBundlingCommands(m, *s);
        // After each rights application, the label and grid item are set again from the option.
        ChainAfter(m.Hooks.applyUserRights, [b](TfrmMain &) { b->ShowBundlingAllowedControls(); });
        // Replaces, rather than chains, the session's relaunch hook.
        s->session.hooks.relaunchForcedClosedBundling = [b] { b->RelaunchForcedClosedBundling(); };
    });
}
