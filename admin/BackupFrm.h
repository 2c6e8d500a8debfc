#pragma once
// The manager's backup window: dated copies of the managed schedule into a
// backup folder, a saved copy put back in the schedule's place, and the
// number of days after which the start-up reminds the manager to back up.
// The main window hands in what it owns through TheBackupHooks() and hides
// itself while the window is open.

#include "platform/BaseDialog.h"

#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// What the main window lends the window while it is open (each optional).
struct BackupHooks {
    QString ManagedWarehouse;
    QString ManagedDatabaseFolder;      // with a trailing "/"
    int *BackupReminderDays = nullptr;  // shown at showing, set when the box is left
    // CloseJobDatabase(folder, file name): lets go of the file before it is copied.
    std::function<void(const QString &folder, const QString &file)> closeJobDatabase;
    // The next opening of the schedule clears its users (ClearUsersOnReopen).
    std::function<void()> clearUsersOnReopen;
    // WM_OPENWAREHOUSE to the main window.
    std::function<void()> openWarehouse;
    // A backup was copied; the short date text now stored as BackupLast.
    std::function<void(const QString &lastBackupText)> backupRecorded;
};
BackupHooks &TheBackupHooks();

namespace BackupTexts {
inline const QString Caption = QStringLiteral("Backup");
inline const QString Section = QStringLiteral("Settings");
inline const QString FolderValue = QStringLiteral("BackupFolder");
inline const QString LastValue = QStringLiteral("BackupLast");
inline const QString FileFilter = QStringLiteral("Schedule Files|*.qsd");
inline const QString FailureCaption = QStringLiteral("FAILURE");
inline const QString BackupFailed = QStringLiteral(
    "The file could not be copied.\r\nPlease be sure that there are not other users accessing the file.");
inline const QString RestoreFailed = QStringLiteral(
    "The file could not be copied.\r\nPlease be sure that there are not other users accessing the current file.");
} // namespace BackupTexts

// The folder's place as compared: its canonical path when it exists, else the
// cleaned absolute path, always with a trailing "/".
QString ComparableFolder(const QString &folder);
// The backup copy's name: folder + yyyymmdd of the day + "_" + file name.
QString BackupCopyName(const QString &folder, double day, const QString &fileName);

class TfrmBackup : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmBackup(QWidget *caller, const BackupHooks &hooks = TheBackupHooks());
    ~TfrmBackup() override;

    // --- controls ---------------------------------------------------------------
    QLabel *lblDescription;   // "Current Managed database for location: " + warehouse
    QLabel *lblDatabase;      // the database path
    QLabel *lblFolderCaption; // "Backup Folder (click to change)"
    QLabel *lblFolder;        // the backup folder
    QLabel *lblReminder;
    QLabel *lblReminderZero;
    QLineEdit *edtReminderDays;
    QPushButton *btnBackup;
    QPushButton *btnRestore;
    QPushButton *btnExit;

    // The managed database's path (ManagedDatabaseFolder + ScheduleFileName).
    QString DatabasePath() const;
    // The backup folder the label shows (stored at the next backup).
    QString BackupFolder() const;
    // The folder stored in the settings (DataFolder + "Backup/" when none).
    static QString StoredBackupFolder();

    void btnBackupClick();
    void btnRestoreClick();
    // A click on the folder label or its caption.
    void FolderClick();
    // Leaving the reminder box.
    void edtReminderDaysExit();

    // Closing leaves the reminder box too.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int box(const QString &text, const QString &caption, unsigned flags);

    BackupHooks m_hooks;
    bool m_reminderShown = false;
};
