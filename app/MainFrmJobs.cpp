// The grid menu's "Add Job", "Delete Job" and "Add Recurring Event", the File
// menu's recurring events and the automatic addition of a day's events.
#include "app/MainFrmJobs.h"

#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "app/RightsVisibility.h"
#include "app/TopLevelErrorHandler.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/dialogs/RecurringFrm.h"
#include "platform/FlagScope.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Dataset.h"

#include <QAction>
#include <QPointer>

namespace I = RightsItem;

// Connects the grid menu's three actions and, when a menus part exists, the File menu's recurring
// event item. Missing actions are skipped. It also routes WM_RECURRINGAUTOADD to RecurringAutoAdd.
TMainJobs::TMainJobs(TfrmMain &m, TMainSchedule &s, TMainGridEditing &e)
    : QObject(&m), main(m), schedule(s), editing(e)
{
    // The object name is what JobsOf looks for.
    setObjectName(QStringLiteral("Jobs"));
    auto on = [this](QAction *a, void (TMainJobs::*slot)()) {
        if (a)
            connect(a, &QAction::triggered, this, slot);
    };
    on(editing.gridItem(I::PopUpAddJob), &TMainJobs::mnuPopUpAddJobClick);
    on(editing.gridItem(I::PopUpDeleteJob), &TMainJobs::mnuPopUpDeleteJobClick);
    on(editing.gridItem(I::PopUpAddRecurring), &TMainJobs::mnuPopUpAddRecurringClick);
    if (TMainMenus *menus = MenusOf(main))
        on(menus->item(I::FileRecurringEvent), &TMainJobs::mnuFileRecurringEventClick);
    main.SetMessageWork(WM_RECURRINGAUTOADD, [this](WindowMessage &) { RecurringAutoAdd(); });
}

TMainJobs::~TMainJobs() = default;

// A fresh environment is built for each command, from the schedule's current state. Its lambdas
// capture this and the session pointer, so an env must not be kept beyond the life of these parts.
JobListEnv TMainJobs::Env()
{
    JobListEnv env;
    env.dates = schedule.priorityEnv();
    env.events = schedule.session.adsRecurring;
    WarehouseSession *session = &schedule.session;
    env.menForArea = [session](const QString &area) { return session->GetMenForArea(area); };
    env.ListerName = main.Settings.user.CurrentUserName;
    env.bumpChangeCounter = [this] { schedule.BumpChangeCounter(); };
    return env;
}

void TMainJobs::reportFailure(const QString &where, std::exception_ptr failure)
{
    // Passes the where-text and the exception on to the top-level handler unchanged.
    HandleTopLevelException(where, failure);
}

// --- Add Job / Delete Job ----------------------------------------------------------------------------

void TMainJobs::mnuPopUpAddJobClick()
{
    // Without the schedule connection no job is added.
    if (!schedule.session.aconTarnwick())
        return;
    // The edit counts as internal while AddJob runs.
    FlagScope internal(main.InternalEdit, true);
    JobListEnv env = Env();
    AddJob(env);
}

void TMainJobs::mnuPopUpDeleteJobClick()
{
    if (!schedule.session.aconTarnwick())
        return;
    JobListEnv env = Env();
    try {
        // Deletes the grid-editing part's current selection. Any exception is reported instead of
        // leaving the slot.
        DeleteJobs(env, editing.SelectedIds, editing.SelectedCount);
    } catch (...) {
        reportFailure(QStringLiteral("TfrmMain.mnuPopUpDeleteJobClick"), std::current_exception());
    }
}

// --- recurring events -------------------------------------------------------------------------------------

void TMainJobs::RecurringAutoAdd()
{
    // Runs only while auto-add is on and the schedule is connected. The day comes from the
    // grid-editing part's RecurringAddDate.
    if (!schedule.RecurringAutoAdd || !schedule.session.aconTarnwick())
        return;
    try {
        JobListEnv env = Env();
        const RecurringAddResult r = AddRecurringJobsForDate(env, editing.RecurringAddDate);
        // Only the group of the last new job is renumbered, from base 0.
        if (!r.newIds.isEmpty())
            RenumberNewJobGroup(env, r.newIds.last(), 0);
    } catch (...) {
        reportFailure(QStringLiteral("TfrmMain.WMRecurringAutoAdd"), std::current_exception());
    }
}

void TMainJobs::AddRecurringRange(double from, double to)
{
    JobListEnv env = Env();
    // One env serves the whole range. Each day's events are added and that day's last new job's
    // group is renumbered before the next day. There is no catch here, so exceptions pass to the
    // caller.
    for (double day : RecurringRangeDays(from, to)) {
        const RecurringAddResult r = AddRecurringJobsForDate(env, day);
        if (!r.newIds.isEmpty())
            RenumberNewJobGroup(env, r.newIds.last(), 0);
    }
}

// The dialog gets a pointer to the schedule's RecurringAutoAdd flag, so switching auto-add in the
// dialog changes the flag RecurringAutoAdd checks.
TfrmRecurring *TMainJobs::createDialog()
{
    RecurringServices s;
    s.events = schedule.session.adsRecurring;
    s.settings = schedule.session.adsSchedSystem;
    s.RecurringAutoAdd = &schedule.RecurringAutoAdd;
    s.Warehouse = CurrentWarehouse;
    s.server = IsSqlServer;
    s.programFolder = ProgramFolder;
    s.iniKey = AppTitle;
    s.mainWindow = &main;
    s.TruckColorNames = main.TruckColorNames;
    s.addAllNow = [this](double from, double to) { AddRecurringRange(from, to); };
    s.reportFailure = [this](std::exception_ptr e) { reportFailure(QStringLiteral("TfrmRecurring.btnAddNowClick"), e); };
    // The flag is read each time the dialog asks, not once at creation.
    s.dialogsForcedClosed = [] { return DialogsForcedClosed; };
    auto *dialog = new TfrmRecurring(&main, s);
    CenterFormOver(dialog, &main);
    return dialog;
}

void TMainJobs::mnuFileRecurringEventClick()
{
    if (!schedule.session.scheduleConnected())
        return;
    main.PauseBackgroundTimers(false);
    {
        // Uses frmRecurring when set, otherwise a new dialog. Either way it is deleted after it
        // closes, and the QPointer makes that delete a no-op if the dialog was already destroyed.
        QPointer<TfrmRecurring> dialog = frmRecurring ? frmRecurring : createDialog();
        // A showDialog set by the owner replaces exec.
        if (showDialog)
            showDialog(*dialog);
        else
            dialog->exec();
        delete dialog.data();
    }
    // While suspended, the events are not reloaded and the timers stay paused.
    if (main.ScheduleSuspended)
        return;
    Dataset *events = schedule.session.adsRecurring;
    // Closing and reopening reloads the events the dialog may have changed. A database error is
    // ignored, and the timers still resume.
    try {
        events->close();
        events->open();
    } catch (const DbError &) {
    }
    main.PauseBackgroundTimers(true);
}

void TMainJobs::mnuPopUpAddRecurringClick()
{
    Dataset &jobs = *schedule.session.adsSchedHeader;
    if (!schedule.session.aconTarnwick() || !jobs.isOpen())
        return;
    main.PauseBackgroundTimers(false);
    bool chosen = false;
    qint64 eventId = 0;
    {
        QPointer<TfrmRecurring> dialog = frmRecurring ? frmRecurring : createDialog();
        // In manual add mode, EventChosen and ChosenEventId report the picked event after the
        // dialog closes.
        dialog->SetManualAddMode(true);
        if (showDialog)
            showDialog(*dialog);
        else
            dialog->exec();
        // The choice is read before the delete. If the dialog is already gone, chosen stays false
        // and nothing is added.
        if (dialog) {
            chosen = dialog->EventChosen;
            eventId = dialog->ChosenEventId;
        }
        delete dialog.data();
    }
    if (chosen) {
        try {
            Dataset *events = schedule.session.adsRecurring;
            // The chosen event must still be in the open events dataset; locateId moves the
            // dataset onto it before the job is appended.
            if (events->isOpen() && events->locateId(eventId)) {
                // The new job takes the focused job's priority and date-group day. With an empty
                // list it gets priority 0 and NoDate.
                const bool rows = !jobs.isEmpty();
                const int priority = rows ? VarToIntDef(jobs.value(QStringLiteral("Priority"))) : 0;
                const QVariant day = rows ? jobs.value(schedule.DateGroupField) : QVariant();
                // A null date cell also gives NoDate.
                const double date = IsNullValue(day) ? NoDate : VarToDateDef(day);
                JobListEnv env = Env();
                const qint64 id = AppendRecurringJob(env, priority, date, LastAddRule::Forward);
                if (id > 0)
                    RenumberNewJobGroup(env, id, priority == 999 ? 1000 : priority);
            }
        } catch (...) {
            reportFailure(QStringLiteral("TfrmMain.mnuPopUpAddRecurringClick"), std::current_exception());
        }
    }
    // Timers resume unless the schedule was suspended meanwhile.
    if (!main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
}

// --- wiring ------------------------------------------------------------------------------------------------

TMainJobs *JobsOf(TfrmMain &main)
{
    // Only direct children named "Jobs" of the main window are found.
    return main.findChild<TMainJobs *>(QStringLiteral("Jobs"), Qt::FindDirectChildrenOnly);
}

void InstallJobsWiring(MainWindowHooks &hooks)
{
    // Runs after the earlier setup steps. A window that already has a jobs part gets no second
    // one, and without the schedule or grid-editing part none is made.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        TMainGridEditing *e = GridEditingOf(m);
        if (!JobsOf(m) && s && e)
            new TMainJobs(m, *s, *e);
    });
}
