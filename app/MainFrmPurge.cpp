// The main window's schedule maintenance: the compaction of the open file
// with the window's flags, job list and idle work, and File "Purge old data"
// (also WM_RUNPURGE, posted by the purge reminder of the branch opening).
#include "admin/PurgeOldData.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/TopLevelErrorHandler.h"

ScheduleMaintenanceHooks TMainBranches::MaintenanceHooks()
{
    ScheduleMaintenanceHooks h;
    h.progressOwner = &main;
    h.BulkUpdate = &main.BulkUpdate;
    h.ClearUsersOnReopen = &main.ClearUsersOnReopen;
    h.LastPurgeDate = &main.Settings.options.LastPurgeDate;
    h.jobListDisplay = [this](bool suspend) {
        if (suspend)
            session.adsSchedHeader->disableControls();
        else if (session.adsSchedHeader->controlsDisabled())
            session.adsSchedHeader->enableControls();
    };
    h.idleWork = [this](bool on) {
        if (on)
            main.InstallRegroupOnIdle();
        else
            main.RemoveRegroupOnIdle();
    };
    h.openWarehouseDatabase = [this] { OpenWarehouseDatabase(); };
    h.reportError = [](std::exception_ptr error) {
        HandleTopLevelException(QStringLiteral("mnuFilePurgeolddataClick (Purge old data)"), error);
    };
    h.messageTarget = &main;
    return h;
}

bool TMainBranches::CompactScheduleFile(bool suspend)
{
    return ::CompactScheduleFile(session, suspend, MaintenanceHooks());
}

void TMainBranches::mnuFilePurgeolddataClick()
{
    PurgeOldData(session, MaintenanceHooks());
}
