/*
 * Connects the File menu's import command to the job-file import and fills the import's
 * environment from the window's schedule session, flags, warehouse and crew lookup. The setup hook
 * gives each window one TMainImport, which ImportOf finds again by its object name.
 */
#include "app/MainFrmImport.h"

#include "app/MainFrm.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "app/RightsVisibility.h"
#include "common/ProgramGlobals.h"
#include "datastore/WarehouseSession.h"
#include "jobs/DateGroupPriorities.h"
#include "jobs/JobFileImport.h"
#include "platform/HookChain.h"

#include <QAction>

TMainImport::TMainImport(TfrmMain &m, TMainSchedule &s) : QObject(&m), main(m), schedule(s)
{
    // ImportOf looks the part up by this name among the window's direct children.
    setObjectName(QStringLiteral("Import"));
    // When the menus part or its item is absent, the command stays unconnected, so the menus
    // wiring must already have run.
    if (TMainMenus *menus = MenusOf(main))
        if (QAction *a = menus->item(RightsItem::FileImportTK1))
            connect(a, &QAction::triggered, this, &TMainImport::mnuFileImportTK1Click);
}

TMainImport::~TMainImport() = default;

void TMainImport::mnuFileImportTK1Click()
{
    ImportJobFile();
}

JobFileImportResult TMainImport::ImportJobFile()
{
    WarehouseSession &session = schedule.session;
    // The import gets a pointer to this local, so it is valid only during the call below.
    DateGroupEnv groups = schedule.priorityEnv();
    JobFileImportEnv env;
    env.connection = session.aconTarnwick();
    env.connected = session.scheduleConnected();
    env.ScheduleSuspended = &main.ScheduleSuspended;
    env.InternalEdit = &main.InternalEdit;
    env.Warehouse = CurrentWarehouse;
    env.owner = &main;
    env.target = &main;
    env.GetMenForArea = [&session](const QString &area) { return session.GetMenForArea(area); };
    env.dateGroups = &groups;
    return ::ImportJobFile(env);
}

TMainImport *ImportOf(TfrmMain &main)
{
    return main.findChild<TMainImport *>(QStringLiteral("Import"), Qt::FindDirectChildrenOnly);
}

void InstallImportWiring(MainWindowHooks &hooks)
{
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        // Checking ImportOf first keeps a repeated setup from adding a second part, and without a
        // schedule no part is made.
        if (!ImportOf(m) && s)
            new TMainImport(m, *s);
    });
}
