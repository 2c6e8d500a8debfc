/*
 * Gives the main window its backup command. WM_RUNBACKUP and the File item both lead to
 * mnuFileBackupClick, which holds the purge reminder while runBackupWindow shows the backup window
 * with the main window hidden. The shared backup hooks let that window close the job database
 * through the branch session, mark users for clearing, reopen the warehouse by message and record
 * the last backup. Afterwards the hooks are reset, the background timers resume unless the
 * schedule is suspended, and any pending purge reminder is asked.
 */
#include "app/MainFrmBackup.h"

#include "admin/AdminServices.h"
#include "admin/BackupFrm.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/RightsVisibility.h"
#include "common/ProgramGlobals.h"
#include "common/SuppressErrorReportsGuard.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"

#include <QAction>
#include <QGuiApplication>

// A child of the main window named Backup, so BackupOf can find it.
TMainBackup::TMainBackup(TfrmMain &m) : QObject(&m), main(m)
{
    setObjectName(QStringLiteral("Backup"));
    main.SetMessageWork(WM_RUNBACKUP, [this](WindowMessage &) { mnuFileBackupClick(); });
    connectFileItem();
}

// m_itemConnected keeps later setup runs from adding a second connection once the item has been
// found.
void TMainBackup::connectFileItem()
{
    if (m_itemConnected)
        return;
    if (QAction *a = main.findChild<QAction *>(RightsItem::FileBackup)) {
        connect(a, &QAction::triggered, this, [this] { mnuFileBackupClick(); });
        m_itemConnected = true;
    }
}

TMainBackup::~TMainBackup() = default;

// PurgeReminderHold counts holders. A backup queued by the reminder brings that reminder's hold,
// which is released here. For example, from 1 the count goes to 2, then back to 1 when the flag
// clears, then to 0 after the window.
void TMainBackup::mnuFileBackupClick()
{
    // The purge question of the reopening comes after the backup window.
    ++main.PurgeReminderHold;
    if (main.BackupQueuedByReminder) {
        main.BackupQueuedByReminder = false;
        --main.PurgeReminderHold;
    }
    runBackupWindow();
    --main.PurgeReminderHold;
    // Asked only after the hold is released, so a reminder held back during the window is asked
    // now.
    main.AskPendingPurgeReminder();
}

void TMainBackup::runBackupWindow()
{
    if (main.ScheduleSuspended)
        return;
    // false pauses the background timers for as long as the backup window is open.
    main.PauseBackgroundTimers(false);

    BackupHooks &h = TheBackupHooks();
    UserSettings &s = main.Settings;
    h.ManagedWarehouse = s.rights.ManagedWarehouse;
    h.ManagedDatabaseFolder = s.rights.ManagedDatabaseFolder;
    // A pointer, so the backup window writes the reminder days straight into the user's options.
    h.BackupReminderDays = &s.options.BackupReminderDays;
    h.closeJobDatabase = [this](const QString &folder, const QString &file) {
        if (!main.Branches)
            return;
        main.Branches->SyncOptionsIn();
        main.Branches->session.CloseJobDatabase(folder, file);
        main.Branches->SyncOptionsOut();
    };
    h.clearUsersOnReopen = [this] { main.ClearUsersOnReopen = true; };
    h.openWarehouse = [this] { PostMessage(&main, WM_OPENWAREHOUSE); };
    h.backupRecorded = [this](const QString &last) {
        main.Settings.options.BackupLast = last;
        main.Settings.options.LastBackupText = last;
        main.LastBackupText = last;
    };

    // With the main window hidden, the backup window is the last one shown:
    // its closing must not end the program (the main window's close does).
    const bool quitOnLastClosed = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    {
        // Error reports are suppressed only while the main window hides.
        SuppressErrorReportsGuard quiet;
        main.hide();
    }
    ShowAdminWindow(AdminWindow::Backup, &main);
    // Reset so that the hooks, which capture this object, are not kept beyond the call.
    TheBackupHooks() = BackupHooks();

    // ScheduleSuspended is checked again after the window; timers resume only when it is clear.
    if (!main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
    main.show();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastClosed);
}

TMainBackup *BackupOf(TfrmMain &main)
{
    return main.findChild<TMainBackup *>(QStringLiteral("Backup"), Qt::FindDirectChildrenOnly);
}

void InstallBackupWiring(MainWindowHooks &hooks)
{
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        if (TMainBackup *b = BackupOf(m))
            b->connectFileItem();
        else
            new TMainBackup(m);
    });
}
