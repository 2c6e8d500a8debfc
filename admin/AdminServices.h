#pragma once
// What the main window calls in the administration subsystem: the compaction
// of a schedule file, and the administration windows (those not built yet
// say so when opened).

#include <QString>

class Connection;
class QWidget;
class WarehouseSession;

// Compacts the open file schedule: lets go of it (CloseJobDatabase), with
// suspend asks the other users off (Force.Off) for the time, and compacts the
// file in place. True on the server (nothing to do) and when the file was
// compacted and checked; false on any error, the file then left as it was.
// The schedule stays closed; the caller opens it again.
bool CompactScheduleFile(WarehouseSession &session, bool suspend, QWidget *progressOwner = nullptr);

// The compaction of one SQLite file: VACUUM INTO "<name>.FIX" beside it, an
// integrity check of the copy, then the copy written back into the same file
// through SQLite's backup (other copies that hold the file open see the new
// content; the file is never replaced under them), checked again. False, with
// the reason in error, on any failure; the FIX file is removed either way.
bool CompactSqliteFileInPlace(const QString &path, QString *error = nullptr);

// The administration windows the main window opens.
enum class AdminWindow {
    Branches,        // TfrmBranches: Database selection
    AutoCopy,        // TfrmAutoCopyLocations
    XlsTransfer,     // TfrmXLSschedPipeProdTransfer
    BranchUpdate,    // TfrmBranchUpdate
    Drivers,         // TfrmDrivers
    SqlImport,       // TfrmSQLimport
    FolderChange,    // TfrmFolderChange
    Warehouses,      // TfrmWarehouses
    User,            // TfrmUser
    Users,           // TfrmUsers
    Backup,          // TfrmBackup (what it needs comes through TheBackupHooks())
};
QString AdminWindowCaption(AdminWindow window);
// Shows the window modally over the caller; it registers with the dialog list,
// so CloseAllDialogs closes it. Returns the modal result.
int ShowAdminWindow(AdminWindow window, QWidget *caller);

// The manager's choice of a schedule: the folder part, with a trailing "/",
// of the branch's Folder (empty when the row's Folder is blank), and its
// Warehouse code; both empty when no row is marked Selected.
struct ManagedBranch {
    QString folder;
    QString warehouse;
};
// The choice as the branch list holds it: its row marked Selected (the first
// by ID when several are). Read failures give no choice.
ManagedBranch ManagedBranchFromList(Connection &branchList);
// The branches window in its manager-selection mode, shown modally over the
// caller; when it closes, the choice is read from the branch list. Until the
// window is built its stand-in says so and the list's current Selected row
// is the choice.
ManagedBranch ShowBranchesForManager(QWidget *caller, Connection &branchList);
