// The grid menu's "View Header Information", "View Schedule Details" and
// "Manage distibution over muliple days": the job header, schedule detail
// and multi-day dialogs on the focused job.
#include "app/JobDialogColumns.h"
#include "app/ExcDialogFilter.h"
#include "app/MainFrm.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmSchedule.h"
#include "app/TopLevelErrorHandler.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/WarehouseSession.h"
#include "jobs/dialogs/HeaderFrm.h"
#include "jobs/dialogs/MultipleFrm.h"
#include "jobs/dialogs/SchedDetailFrm.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"

#include <QApplication>
#include <QPointer>

// Before a job dialog opens: the list's pending edit posted, the grid
// focused, the background timers paused.
void TMainGridEditing::prepareJobDialog()
{
    // Commits whatever edit the job list still holds before any dialog reads or changes the
    // focused job.
    PostPendingJobEdit();
    QWidget *grid = schedule.tvJob;
    // The grid only takes focus when it and its parent are both shown and enabled; otherwise the
    // focus stays where it is.
    if (grid && grid->isVisible() && grid->isEnabled() && grid->parentWidget()
        && grid->parentWidget()->isVisible() && grid->parentWidget()->isEnabled())
        grid->setFocus(Qt::OtherFocusReason);
    // false pauses the timers. Each caller resumes them after its dialog closes, but only when the
    // schedule is not suspended.
    main.PauseBackgroundTimers(false);
}

void TMainGridEditing::mnuPopUpViewHeaderInformationClick()
{
    // The dialogs work on the focused row of the job list. With the list closed or empty nothing
    // happens, not even the wait cursor.
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    // The wait cursor covers the slow part: building the dialog the first time and loading the
    // job's header.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    prepareJobDialog();
    // An existing frmHeader is reused. Only when there is none is a new dialog built and centred
    // from these services. The QPointer becomes null if the dialog is destroyed elsewhere.
    QPointer<TfrmHeader> dialog = frmHeader;
    if (!dialog) {
        HeaderDialogServices services;
        services.schedule = schedule.session.aconTarnwick();
        // The dialog is built for the job's JobID, trimmed. A reused dialog keeps the job it was
        // built with, and only gets the file name below.
        services.jobId = VarToTrimmedStr(ds.value(QStringLiteral("JobID")));
        services.columns = JobHeaderInfoColumns;
        services.columnsOld = JobHeaderInfoColumnsOld;
        services.branchListPath = ProgramFolder + kBranchListFileName;
        services.AdminRights = main.Settings.rights.AdminRights;
        services.IsSqlServer = IsSqlServer;
        services.CurrentUserName = main.Settings.user.CurrentUserName;
        services.mainWindow = &main;
        dialog = new TfrmHeader(&main, services);
        CenterFormOver(dialog, &main);
    }
    // New or reused, the dialog loads the header found by the row's FileName, trimmed.
    dialog->LoadHeaderForFile(VarToTrimmedStr(ds.value(QStringLiteral("FileName"))));
    // The normal cursor while the dialog shows.
    QApplication::restoreOverrideCursor();
    dialog->exec();
    // Deleting through the QPointer's data() is a no-op when the dialog was already destroyed
    // while it ran.
    delete dialog.data();
    // While the schedule is suspended the timers stay paused and no requery is asked for.
    // Otherwise the timers resume and the requery runs after this handler returns.
    if (!main.ScheduleSuspended) {
        main.PauseBackgroundTimers(true);
        PostMessage(&main, WM_REQUERYSCHEDULE);
    }
}

void TMainGridEditing::mnuPopUpViewScheduleDetailsClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    prepareJobDialog();
    QPointer<TfrmSchedDetail> dialog = frmSchedDetail;
    if (!dialog) {
        SchedDetailServices services;
        services.schedule = schedule.session.aconTarnwick();
        // The detail dialog gets the focused job's row ID, where the header dialog gets the JobID
        // text.
        services.jobRowId = schedule.FocusedJobId();
        services.columns = JobDetailColumns;
        services.AdminRights = main.Settings.rights.AdminRights;
        services.ShowFabNotLoad = main.Settings.view.ShowFabNotLoad;
        services.LinesNipplesCombined = LinesNipplesCombined;
        services.WeldMainsCombined = WeldMainsCombined;
        services.NoneWarehouseMode = NoneWarehouseMode;
        services.mainWindow = &main;
        dialog = new TfrmSchedDetail(&main, services);
        CenterFormOver(dialog, &main);
    }
    QApplication::restoreOverrideCursor();
    dialog->exec();
    delete dialog.data();
    // Unlike the header dialog, the timers resume through a posted message, which is queued behind
    // the requery.
    if (!main.ScheduleSuspended) {
        PostMessage(&main, WM_REQUERYSCHEDULE);
        PostMessage(&main, WM_PAUSETIMERS, 1);
    }
    // Posted whether or not the schedule is suspended.
    PostMessage(&main, WM_RESTORECURSOR);
}

void TMainGridEditing::mnuPopUpManageMultipleClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // These are prepareJobDialog's steps without the grid focus, plus removing the regroup-on-idle
    // work. That work is installed again once the dialog closes.
    PostPendingJobEdit();
    main.RemoveRegroupOnIdle();
    main.PauseBackgroundTimers(false);
    // Reads a field as trimmed text. A list without that field gives an empty string instead of
    // reading a missing column.
    auto text = [&ds](const char *field) {
        return ds.hasField(QLatin1String(field)) ? VarToTrimmedStr(ds.value(QLatin1String(field))) : QString();
    };
    // JobID is read before the dialog runs, because afterwards it is used to put the list back on
    // this job.
    const QString jobId = text("JobID");
    QPointer<TfrmMultiple> dialog = frmMultiple;
    if (!dialog) {
        // The column lists are built on first need, if no earlier step built them.
        if (JobDetailColumns.isEmpty())
            BuildJobDialogColumnLists();
        MultipleServices services;
        services.schedule = schedule.session.aconTarnwick();
        services.JobID = jobId;
        services.JobNumber = text("JobNumber");
        // CompanyName goes through VarToStrDef untrimmed, unlike the other text fields.
        services.CompanyName = ds.hasField(QStringLiteral("CompanyName"))
                                   ? VarToStrDef(ds.value(QStringLiteral("CompanyName")))
                                   : QString();
        services.Orrery = text("Orrery");
        services.columns.JobGridColumns = schedule.session.JobGridColumns;
        services.columns.JobWorkColumns = schedule.session.JobWorkColumns;
        services.columns.JobHeaderInfoColumns = JobHeaderInfoColumns;
        services.columns.JobDetailColumns = JobDetailColumns;
        services.DateGroupField = schedule.DateGroupField;
        services.mainGrid = &schedule.layoutJob;
        services.AdminRights = main.Settings.rights.AdminRights;
        services.ShowFabNotLoad = main.Settings.view.ShowFabNotLoad;
        services.ShowDone = main.Settings.view.ShowDone;
        services.ShowToDo = main.Settings.view.ShowToDo;
        services.mainWidth = main.width();
        services.mainWindow = &main;
        // Invalid entries go to the exception filter's message path. Failures go to the top-level
        // handler with std::current_exception(), so the dialog must call reportFailure from inside
        // a catch block, or the pointer is null.
        services.reportInvalidEntry = [](const QString &text) { TheExcDialogFilter().FilterExceptionMessage(text); };
        services.reportFailure = [](const QString &where) {
            HandleTopLevelException(where, std::current_exception());
        };
        // When a drag in the dialog ends, the dates part's dragged job ID is cleared to 0. Without
        // a dates part nothing happens.
        services.dragEnded = [this] {
            if (TMainDates *dates = DatesOf(main))
                dates->DraggedJobId = 0;
        };
        dialog = new TfrmMultiple(&main, services);
        CenterFormOver(dialog, &main);
    }
    // An error shown while the dialog is up brings the dialog back in front.
    ExcFilterHooks &filter = TheExcFilterHooks();
    // The previous hook is kept and restored right after exec, so this override holds only while
    // the dialog runs.
    const auto savedAfterBox = filter.afterBoxShown;
    // The hook holds the QPointer, so once the dialog is deleted it does nothing.
    filter.afterBoxShown = [dialog] {
        if (dialog && dialog->isVisible())
            PostMessage(dialog, WM_DIALOGTOFRONT);
    };
    dialog->exec();
    filter.afterBoxShown = savedAfterBox;
    delete dialog.data();
    main.InstallRegroupOnIdle();
    // The wait cursor stays on through exec here, so it is restored afterwards if one is still
    // set.
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    // While suspended, the job is not refocused, nothing is reopened or regrouped, and the timers
    // stay paused.
    if (main.ScheduleSuspended)
        return;
    // Moving back to the job is best-effort. Any exception from locate is swallowed, so the reopen
    // and regroup are still posted.
    try {
        if (ds.isOpen())
            ds.locate(QStringLiteral("JobID"), jobId);
    } catch (...) {
    }
    // Both run after this handler returns, in the order posted. The timers resume at once.
    PostMessage(&main, WM_REOPENSCHEDULE);
    PostMessage(&main, WM_REGROUP);
    main.PauseBackgroundTimers(true);
}
