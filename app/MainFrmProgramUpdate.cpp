/*
 * Gives the program update check what it needs of the main window, runs the periodic check of
 * TimerUpdateCk, and puts both into the main window's hooks. MainUpdateContext copies the current
 * flags and caption and adds callbacks that read the update timer, switch it, pause the background
 * timers, close dialogs, ask the window to close, or move the window aside. The timer tick and the
 * explicit check both build a fresh context each time, so each check sees the flags as they are
 * then.
 */
#include "app/MainFrmProgramUpdate.h"

#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/ProgramEntry.h"
#include "common/ProgramGlobals.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"

#include <QPointer>

ProgramUpdateContext MainUpdateContext(TfrmMain &main)
{
    ProgramUpdateContext c;
    c.restrictedSession = RestrictedSession;
    c.sharedExe = SharedExe;
    c.startupComplete = main.StartupComplete;
    c.onServer = IsSqlServer;
    c.locationsAdminVersion = main.Branches ? main.Branches->session.LocationsAdminVersion : 0;
    c.mainCaption = main.windowTitle();
    c.owner = &main;
    // The callbacks capture a QPointer and not the reference, so a window destroyed while a check
    // runs makes each of them do nothing, and timerOn then answers false.
    QPointer<TfrmMain> m(&main);
    c.timerOn = [m] { return m && m->TimerUpdateCk->enabled(); };
    // Whatever the caller asks, the timer comes on only when not in shared-executable mode and
    // while updates are not blocked; setTimer(true) with SharedExe set leaves it off.
    c.setTimer = [m](bool on) {
        if (m)
            m->TimerUpdateCk->setEnabled(on && !SharedExe && !UpdateCheckBlocked);
    };
    c.pauseBackgroundTimers = [m](bool run) {
        if (m) {
            m->PauseBackgroundTimers(run);
            // Resuming the background timers may switch TimerUpdateCk on again, so it is forced
            // off once more while updates are blocked.
            if (UpdateCheckBlocked)
                m->TimerUpdateCk->setEnabled(false);
        }
    };
    c.closeAllDialogs = [m] {
        if (m)
            m->CloseAllDialogs();
    };
    c.requestClose = [m] {
        if (m)
            PostMessage(m, WM_CLOSE);
    };
    c.leaveForWebSite = [m] {
        if (m) {
            // Position saving is turned off first so the spot at x = 5000, far to the right, is
            // not stored as the window's place.
            m->SaveWindowPosition = false;
            m->move(5000, m->y());
        }
    };
    return c;
}

void TimerUpdateCkTimer(TfrmMain &main)
{
    if (main.Loading || UpdateCheckRunning)
        return;
    // The timer is off for the whole check so no later tick can start a second check while this
    // one runs.
    main.TimerUpdateCk->setEnabled(false);
    if (SharedExe || UpdateCheckBlocked)
        return;
    CheckForProgramUpdate(MainUpdateContext(main));
    if (!TerminateRequested && !UpdateCheckBlocked)
        main.TimerUpdateCk->setEnabled(true);
}

void InstallProgramUpdateWiring(MainWindowHooks &hooks)
{
    hooks.checkForProgramUpdate = [](TfrmMain &m) { CheckForProgramUpdate(MainUpdateContext(m)); };
    hooks.updateCheckTick = [](TfrmMain &m) { TimerUpdateCkTimer(m); };
}
