/*
 * Gives the main window its label-service project commands. Each command first gets the schedule
 * session through the branch part and stops unless a schedule is connected and its job list is
 * open. From there a command does one of three things: it opens the projects window for all jobs
 * or only the focused job; it loads the service's projects into `serverTables` for a second
 * window; or it finds the focused job's row in the project table and opens its bundle position on
 * the map. Each window is created on first use, held by a QPointer, and given the current rights
 * and branch at every opening. Each window gets WM_PROJECTSRELOAD after it shows.
 */
#include "app/MainFrmQuilloProjects.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"

#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/WarehouseSession.h"
#include "integrations/Quillo.h"
#include "integrations/QuilloProjectsFrm.h"
#include "integrations/QuilloServerView.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"

#include <QCheckBox>

// Parented to the main window, so it is destroyed with it.
TMainQuilloProjects::TMainQuilloProjects(TfrmMain &m) : QObject(&m), main(m)
{
    // QuilloProjectsOf finds this part by this name, so the name must stay as it is.
    setObjectName(QStringLiteral("QuilloProjects"));
}

TMainQuilloProjects::~TMainQuilloProjects()
{
    // The windows go before the tables they may still point at.
    delete frmProjects.data();
    // Deleting through a QPointer whose window is already gone deletes null, which does nothing.
    delete frmServerProjects.data();
}

WarehouseSession *TMainQuilloProjects::session() const
{
    // Null when the window has no branch part. The commands reach the session only after
    // scheduleOpen has checked it.
    return main.Branches ? &main.Branches->session : nullptr;
}

bool TMainQuilloProjects::scheduleOpen() const
{
    WarehouseSession *s = session();
    // The checks short-circuit left to right, so the header dataset is never reached through a
    // null session.
    return s && s->scheduleConnected() && s->adsSchedHeader->isOpen();
}

// A snapshot taken at call time. Each opening passes a fresh one, so rights changed since the
// window was created still apply.
ProjectsWindowSetup TMainQuilloProjects::windowSetup() const
{
    ProjectsWindowSetup setup;
    setup.session = session();
    setup.mainWindow = &main;
    setup.AdminRights = main.Settings.rights.AdminRights;
    setup.SysAdminRights = main.Settings.rights.SysAdminRights;
    setup.warehouseName = CurrentWarehouseName;
    return setup;
}

QString TMainQuilloProjects::currentJobValue(const QString &field) const
{
    WarehouseSession *s = session();
    // When there is no session, the list is closed or empty, or the field is absent, the result is
    // an empty string. Callers then cannot tell "no row" from "blank value", and they treat both
    // as missing.
    if (!s || !s->adsSchedHeader->isOpen() || s->adsSchedHeader->isEmpty() || !s->adsSchedHeader->hasField(field))
        return QString();
    return VarToTrimmedStr(s->adsSchedHeader->value(field));
}

// A non-empty `jobFilter` limits the window to that job and checks "one job". An empty one clears
// the filter and unchecks it. QuilloJobID always takes the focused job's JobID, whichever way the
// filter is set.
void TMainQuilloProjects::openLocal(const QString &jobFilter)
{
    HourGlass hg;
    QuilloJobID = currentJobValue(QStringLiteral("JobID"));
    ShowProgress(&main, QStringLiteral("Project Data"));
    if (!frmProjects)
        frmProjects = new TfrmProjects(windowSetup(), &main);
    else
        frmProjects->setSetup(windowSetup());   // rights and branch as they are now
    TfrmProjects &w = *frmProjects;
    if (jobFilter.isEmpty()) {
        w.chkOneJob->setChecked(false);
        w.ProjectsJobFilter.clear();
    } else {
        w.SetJobFilter(jobFilter);
        w.chkOneJob->setChecked(true);
    }
    w.SetLocalMode(true);
    // A window closed before keeps its old result, with which a forced close
    // would pass it by; one still showing may have a forced close pending.
    if (!w.isVisible())
        w.setModalResult(mrNone);
    w.show();
    // Posted rather than called, so the reload runs from the event loop after the window has been
    // shown.
    PostMessage(&w, WM_PROJECTSRELOAD);
}

void TMainQuilloProjects::mnuFileQuilloProjectsClick()
{
    if (!scheduleOpen())
        return;
    openLocal(QString());
}

void TMainQuilloProjects::mnuPopupBundlingQuilloClick()
{
    if (!scheduleOpen())
        return;
    // A job with a blank pid has no entry in the service's data, so only the message appears.
    if (currentJobValue(QStringLiteral("pid")).isEmpty()) {
        TopMessage(QuilloProjectTexts::NotIncluded, QuilloProjectTexts::NoQuilloCaption);
        return;
    }
    // The focused job's JobID becomes the filter, so the window opens on that single job.
    openLocal(currentJobValue(QStringLiteral("JobID")));
}

void TMainQuilloProjects::mnuFileProjectsonQuilloserverClick()
{
    LoadQuilloServerProjects();
}

void TMainQuilloProjects::LoadQuilloServerProjects()
{
    WarehouseSession *s = session();
    if (!scheduleOpen())
        return;
    // The service's projects are matched against the server's Project table.
    if (!IsSqlServer) {
        TopMessage(QStringLiteral("Quillo Projects on Quillo server apply to a server schedule only."),
                   QStringLiteral("Quillo Projects on Quillo server"));
        return;
    }
    // The argument means "run": false stops the background timers for the load. They restart right
    // away only when the load fails.
    main.PauseBackgroundTimers(false);
    // The window may show the tables about to be replaced: it lets go of them first.
    if (frmServerProjects)
        frmServerProjects->SetLocalMode(false);
    // The global-scope qualifier calls the free loader that fills `serverTables`. Without it the
    // call would resolve to this member function and call itself.
    if (!::LoadQuilloServerProjects(*s, serverTables, &main)) {
        main.PauseBackgroundTimers(true);
        return;
    }
    if (!frmServerProjects) {
        frmServerProjects = new TfrmProjects(windowSetup(), &main);
        frmServerProjects->setObjectName(QStringLiteral("frmServerProjects"));
        // The server window is named and set apart from the one created by openLocal.
        frmServerProjects->setSparedByCloseAll(true);
    } else {
        frmServerProjects->setSetup(windowSetup());
    }
    // The window now shows the newly loaded server datasets instead of its own.
    frmServerProjects->SetLocalMode(false, serverTables->ServerProjects, serverTables->ServerLabels);
    // Same reasoning as in openLocal.
    if (!frmServerProjects->isVisible())
        frmServerProjects->setModalResult(mrNone);
    frmServerProjects->show();
    // Its handler closes the progress window; the timers wait for the window to close.
    PostMessage(frmServerProjects.data(), WM_PROJECTSRELOAD);
}

void TMainQuilloProjects::mnuPopupBundlingWherearebundlesClick()
{
    WarehouseSession *s = session();
    if (!scheduleOpen())
        return;
    Dataset &project = *s->adsProject;
    const QString jobId = currentJobValue(QStringLiteral("JobID"));
    // If the project table already sits on the job, the locate is skipped and the cursor stays
    // where it is.
    const bool onIt = project.isOpen() && !project.isEmpty()
                      && VarToTrimmedStr(project.value(QStringLiteral("JobID"))) == jobId;
    // If the table is closed, empty, or has no row for the job, "not added" is shown.
    if (!onIt && !(project.isOpen() && !project.isEmpty() && project.locate(QStringLiteral("JobID"), jobId))) {
        TopMessage(QuilloProjectTexts::NotAdded, QuilloProjectTexts::NoQuilloCaption);
        return;
    }
    const QString latitude = VarToTrimmedStr(project.value(QStringLiteral("Latitude")));
    const QString longitude = VarToTrimmedStr(project.value(QStringLiteral("Longitude")));
    // A position that is no number counts as none.
    if (latitude.isEmpty() || !IsDecimalPosition(latitude) || !IsDecimalPosition(longitude)) {
        TopMessage(QuilloProjectTexts::NotScanned, QuilloProjectTexts::NoLocationCaption);
        return;
    }
    // Reached only when both coordinates pass IsDecimalPosition.
    OpenMapSearch(latitude, longitude);
}

// Unlike the bundling popup command, this one first requires the job to have a pid. It always
// locates. A job missing from the project table ends with "project not scanned", because the
// coordinates stay empty.
void TMainQuilloProjects::mnuPopupWherearebundlesClick()
{
    WarehouseSession *s = session();
    if (!scheduleOpen())
        return;
    if (currentJobValue(QStringLiteral("pid")).isEmpty()) {
        TopMessage(QuilloProjectTexts::NotIncluded, QuilloProjectTexts::NoQuilloCaption);
        return;
    }
    Dataset &project = *s->adsProject;
    const QString jobId = currentJobValue(QStringLiteral("JobID"));
    const bool found = project.isOpen() && !project.isEmpty() && project.locate(QStringLiteral("JobID"), jobId);
    const QString latitude = found ? VarToTrimmedStr(project.value(QStringLiteral("Latitude"))) : QString();
    const QString longitude = found ? VarToTrimmedStr(project.value(QStringLiteral("Longitude"))) : QString();
    if (latitude.isEmpty() || !IsDecimalPosition(latitude) || !IsDecimalPosition(longitude)) {
        TopMessage(QuilloProjectTexts::ProjectNotScanned, QuilloProjectTexts::NoLocationCaption);
        return;
    }
    OpenMapSearch(latitude, longitude);
}

TMainQuilloProjects *QuilloProjectsOf(TfrmMain &main)
{
    // Only direct children are searched. The result is null when the wiring was not installed.
    return main.findChild<TMainQuilloProjects *>(QStringLiteral("QuilloProjects"), Qt::FindDirectChildrenOnly);
}

void InstallQuilloProjectsWiring(MainWindowHooks &hooks)
{
    // Added after the setup steps already chained. The guard keeps a window to one instance even
    // if setup runs again.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        if (!QuilloProjectsOf(m))
            new TMainQuilloProjects(m);
    });
}
