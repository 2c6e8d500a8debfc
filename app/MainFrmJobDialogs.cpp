// The grid menu's "View Header Information" and "View Schedule Details": the
// job header and schedule detail dialogs on the focused job.
#include "app/JobDialogColumns.h"
#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmSchedule.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/WarehouseSession.h"
#include "jobs/dialogs/HeaderFrm.h"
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
    PostPendingJobEdit();
    QWidget *grid = schedule.tvJob;
    if (grid && grid->isVisible() && grid->isEnabled() && grid->parentWidget()
        && grid->parentWidget()->isVisible() && grid->parentWidget()->isEnabled())
        grid->setFocus(Qt::OtherFocusReason);
    main.PauseBackgroundTimers(false);
}

void TMainGridEditing::mnuPopUpViewHeaderInformationClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    prepareJobDialog();
    QPointer<TfrmHeader> dialog = frmHeader;
    if (!dialog) {
        HeaderDialogServices services;
        services.schedule = schedule.session.aconTarnwick();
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
    dialog->LoadHeaderForFile(VarToTrimmedStr(ds.value(QStringLiteral("FileName"))));
    // The normal cursor while the dialog shows.
    QApplication::restoreOverrideCursor();
    dialog->exec();
    delete dialog.data();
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
    if (!main.ScheduleSuspended) {
        PostMessage(&main, WM_REQUERYSCHEDULE);
        PostMessage(&main, WM_PAUSETIMERS, 1);
    }
    PostMessage(&main, WM_RESTORECURSOR);
}
