#pragma once
// What the main window calls in the administration subsystem: the compaction
// of a schedule file, and the launcher of the administration windows.

#include <QString>

#include <exception>
#include <functional>

class Connection;
class QObject;
class QWidget;
class WarehouseSession;

// How a whole-file copy is written back into a live SQLite file: as
// WriteBackSqliteInPlace with the live file's change counter read before the
// copy was taken (committed tells whether the write went through).
using SqliteWriteBack = std::function<bool(const QString &liveFile, const QString &sourceFile,
                                           quint32 changeCounter, QString *error, bool *committed)>;

// What the main window hands its schedule maintenance (compaction, purge):
// its flags and its job list's display. Any member may stay empty.
struct ScheduleMaintenanceHooks {
    QWidget *progressOwner = nullptr;
    bool *BulkUpdate = nullptr;
    bool *ClearUsersOnReopen = nullptr;
    double *LastPurgeDate = nullptr;              // the window's copy (day serial)
    std::function<void(bool suspend)> jobListDisplay;
    std::function<void(bool on)> idleWork;        // the window's regrouping when idle
    std::function<void()> openWarehouseDatabase;
    // An error of the purge, for the exception filter.
    std::function<void(std::exception_ptr)> reportError;
    QObject *messageTarget = nullptr;             // gets WM_REGROUP after a purge
    // Unset: WriteBackSqliteInPlace.
    SqliteWriteBack writeBack;
};

// Compacts the open file schedule: lets go of it (CloseJobDatabase), with
// suspend asks the other users off (Force.Off) for the time, and compacts the
// file in place, with the window's idle work off, BulkUpdate set and error
// reports silenced, each put back on every way out. True on the server at
// once (nothing to do) and when the file was compacted and checked; false on
// any error, the file then left as it was, except when the write-back went
// through and the file then failed its check: the "<name>.FIX" copy is kept
// and "Repair Incomplete" says so. The schedule stays closed; the caller
// opens it again. failure (when given) gets why it failed, empty otherwise.
bool CompactScheduleFile(WarehouseSession &session, bool suspend, const ScheduleMaintenanceHooks &hooks = {},
                         QString *failure = nullptr);

// The compaction of one SQLite file: VACUUM INTO an owned temporary beside it
// (CompactionTemporaryPrefix), an integrity check of the copy, then the copy
// written back into the same file through SQLite's backup (other copies that
// hold the file open see the new content; the file is never replaced under
// them), checked again. The write-back writes nothing when another copy
// committed to the file after its change counter was read, before the copy
// was taken; a file in WAL mode is not compacted. False, with the reason in
// error, on any failure. The copy is removed, except when the write-back
// committed and the file then failed its check: the copy then stays as the
// good one, renamed to "<name>.FIX" (or, when that rename fails, to
// "<name>.FIX-<time>", a name the clean-up of temporaries never takes), and
// fixKept (when given) is set; keptPath gets where it is.
bool CompactSqliteFileInPlace(const QString &path, QString *error = nullptr, bool *fixKept = nullptr,
                              const SqliteWriteBack &writeBack = {}, QString *keptPath = nullptr);

// Tests only: called with the resolved file between the compaction's copy
// and its write-back, where another account could swap the name; an empty
// function switches it off.
void SetCompactionSeam(std::function<void(const QString &resolvedFile)> seam);

// The FIX copy beside a file: its name with "FIX" in place of its extension.
QString CompactionCopyPath(const QString &path);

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
// so CloseAllDialogs closes it. Returns the modal result. A window that works
// on the main window's data takes it from its setup (TheUsersWindowSetup(),
// TheUserWindowSetup(), TheDriversWindowSetup(), TheFolderChangeWindowSetup()),
// which the launcher fills before and clears after; the user window leaves
// the details it closed with in its setup.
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
// caller (TheBranchesWindowSetup(), on branchList when that names no list):
// the row ticked when it closes is the choice, and the selection the list had
// at opening is put back.
ManagedBranch ShowBranchesForManager(QWidget *caller, Connection &branchList);
