#pragma once
// The main window's backup command: File "Backup Managed database" and the
// start-up reminder's WM_RUNBACKUP open the backup window while the main
// window is hidden and its background timers are paused.

#include <QObject>

class TfrmMain;
struct MainWindowHooks;

class TMainBackup : public QObject {
    Q_OBJECT
public:
    explicit TMainBackup(TfrmMain &main);
    ~TMainBackup() override;

    TfrmMain &main;

    // Nothing while the schedule is suspended for maintenance.
    void mnuFileBackupClick();
    // Connects the File item once it exists (again: nothing).
    void connectFileItem();

private:
    void runBackupWindow();
    bool m_itemConnected = false;
};

TMainBackup *BackupOf(TfrmMain &main);

// Makes every main window created from these hooks own a TMainBackup; its
// File item is connected by the first installation that runs after the
// menus' wiring.
void InstallBackupWiring(MainWindowHooks &hooks);
