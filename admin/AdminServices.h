#pragma once
// What the main window calls in the administration subsystem: the compaction
// of a schedule file, and the administration windows (those not built yet
// say so when opened).

#include <QString>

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
};
QString AdminWindowCaption(AdminWindow window);
// Shows the window modally over the caller; it registers with the dialog list,
// so CloseAllDialogs closes it. Returns the modal result.
int ShowAdminWindow(AdminWindow window, QWidget *caller);
