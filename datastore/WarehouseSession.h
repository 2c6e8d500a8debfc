#pragma once
// The branch list and the open branch's schedule, as the main window owns
// them: the branch-list connection and `adsBranches`, the connection cache
// (one connection per branch opened in the run; `aconTarnwick` is the current
// entry's), the check connection `aconTarnwickCk`, the crew connection, the
// schedule's datasets and the session values the opening sets.
//
// It is no widget. Work that must run after the current event has returned is
// posted to the message target (the main window); what the window itself
// shows (labels, menu items, columns, layouts) goes through the hooks, each
// optional. Boxes go through the prompter.

#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;
class TMessageTimer;

// A condition with the values it binds ("?" placeholders).
struct SqlCondition {
    QString sql;
    QVariantList values;
    bool isEmpty() const { return sql.isEmpty(); }
};

// Texts of the grid while no schedule shows.
namespace EmptyViewText {
inline const QString Loading = QStringLiteral("Loading Data");
inline const QString WarehouseUnavailable = QStringLiteral("Warehouse data unavailable");
inline const QString DataNotAvailable = QStringLiteral("Data not available");
inline const QString NoDatabase = QStringLiteral("No database connected.");
inline const QString Maintenance = QStringLiteral("Data is currently unavailable due to maintenance");
} // namespace EmptyViewText

enum class OpenBranchListResult {
    Opened,
    Terminate,    // the program must end (Terminating is set)
    CloseWindow,  // WM_CLOSE was posted to the message target
};

// How an opening ended (for the caller and the tests).
enum class OpenWarehouseResult {
    Opened,
    Terminating,
    NoSelection,          // no Selected row: tail with "Warehouse data unavailable"
    MissingSqlParameters,
    PasscodeRejected,     // wrong or cancelled passcode
    PasscodeFailure,      // the remembered passcode could not be read or written
    Suspended,            // Force.Off in the branch's folder
    FolderMissing,        // retry armed
    FileMissing,          // sent to Database selection / "not found."
    ConnectFailed,
    SettingsRowFailed,
};

// A branch that gets a shop button.
struct ShopBranch {
    QString code, name;
    bool isSql = false;
};
struct ShopButtonsData {
    bool skip = false;       // no list connection yet, or a build is running
    bool terminate = false;  // the list file is gone: the program ends
    QList<ShopBranch> branches;
};

// What the repair of a schedule file that cannot be opened achieved.
enum class RepairOutcome { NotRun, CompactFailed, RebuildFailed, Repaired };
// The outcome with why the compaction failed (empty when unknown): a refusal
// of the held SQLite layer is told as such, not as a damaged file.
struct RepairResult {
    RepairResult(RepairOutcome o = RepairOutcome::NotRun, const QString &failure = QString())
        : outcome(o), compactionFailure(failure)
    {
    }
    RepairOutcome outcome;
    QString compactionFailure;
};

// Values the main window keeps (user settings and rights); read at each call.
struct WarehouseSessionOptions {
    bool SysAdminRights = false;
    bool AdminRights = false;
    bool ManagerRights = false;
    bool PlcAdminRights = false;
    bool ViewOnlyMode = false;
    bool RestrictedSession = false;
    bool StartupComplete = false;
    bool BundlingAllowed = false;
    QString ManagedWarehouse;
    QString ManagedDatabaseFolder;    // set by the opening for a managed file branch
    double LastPurgeDate = 0;         // day serial
    bool WarehouseCodeFixDone = false;  // "7974Fdf"; set by the opening, saved by the window
    bool AskBranchLocationPending = false;
    QString CurrentUserName;
};

// The window's parts of the opening; any left empty does nothing.
struct WarehouseSessionHooks {
    // Database selection: the branches window, shown modally (true when shown).
    std::function<void()> showBranchesWindow;
    std::function<bool()> branchesWindowShowing;
    // Compaction and rebuild of a file that cannot be opened.
    std::function<RepairResult(const QString &folder, const QString &file)> repairScheduleFile;
    // The file schedule's version check after connecting.
    std::function<void()> checkScheduleVersion;
    // True when bundling sessions refuse the close of the schedule file.
    std::function<bool()> bundlingBlocksClose;
    std::function<void()> relaunchForcedClosedBundling;
    std::function<void(const QString &user)> removeUserSessions;
    std::function<void()> clearRequestIndicators;
    std::function<void(bool resume)> pauseBackgroundTimers;
    // Before a switch: post a pending edit, hide the status labels and panels.
    std::function<void()> beforeSwitch;
    // Database selection: lblPleaseExit / lblLeaveOn.
    std::function<void()> beforeDatabaseSelection;
    std::function<void()> clearScheduleLoaded;
    std::function<void(bool visible)> purgeItemVisible;
    std::function<void(bool visible)> databaseLabelVisible;
    std::function<void(int percent)> pipeScrapWarningChanged;
    // Tail: the mode layout; restoreStartupView when the mode changed.
    std::function<void(bool restoreStartupView)> applyModeLayout;
    std::function<void()> applyViewColumns;
    std::function<void()> loadDriverColours;
    std::function<void(bool run)> plcTimer;
    std::function<void(bool show)> outletSizeColumns;
    std::function<void(bool fabDate)> sortBasisChecked;
    std::function<void(bool nippleEditable, bool nonWeldedEditable)> crewColumnsEditable;
    std::function<void(const QString &caption, bool enabled)> menPerAreaItem;
    std::function<void()> updateMenPerAreaLabel;
    // True while the owner's backup question or backup runs: the purge
    // question then waits (PurgeReminderPending) until the owner asks it.
    std::function<bool()> holdPurgeReminder;
};

// What the session shares with its owner, so that one copy counts: the main
// window's flags and its retry timer. Each one left null, the session keeps
// its own. The owner's timer tick must call TimerTryToConnectTimer.
struct WarehouseSessionShared {
    bool *Terminating = nullptr;
    bool *ScheduleSuspended = nullptr;
    bool *ForcedDatabaseClose = nullptr;
    bool *SqlDataTransferred = nullptr;
    TMessageTimer *TimerTryToConnect = nullptr;
};

class WarehouseSession : public QObject {
    Q_OBJECT
    // Storage of the flags not shared; declared before the references to them.
    struct OwnFlags {
        bool terminating = false, scheduleSuspended = false, forcedDatabaseClose = false,
             sqlDataTransferred = false;
    } m_ownFlags;

public:
    // target: receives the posted messages; progressOwner: owner of the
    // progress window (may be null).
    explicit WarehouseSession(QObject *target, QWidget *progressOwner = nullptr, QObject *parent = nullptr);
    WarehouseSession(QObject *target, QWidget *progressOwner, const WarehouseSessionShared &shared,
                     QObject *parent = nullptr);
    ~WarehouseSession() override;

    WarehouseSessionOptions options;
    WarehouseSessionHooks hooks;

    // --- branch list --------------------------------------------------------
    OpenBranchListResult OpenBranchList();
    Connection aconLocations;
    Dataset *adsBranches;
    int LocationsAdminVersion = 0;
    bool BranchListReplaced = false;
    QString branchListPath() const;
    // `SqlSvr` of the code's row; false when none.
    bool WarehouseIsSql(const QString &code);
    // The branches with a folder or on the server, by code (the shop buttons);
    // leaves `adsBranches` on its normal query.
    ShopButtonsData ShopButtonBranches();
    bool BuildingShopButtons = false;

    // --- switching ----------------------------------------------------------
    // True when only the grid is to be focused (the branch is open already).
    bool ShopButtonClick(const QString &code);
    void SelectWarehouse();
    void DatabaseSelection();       // "Database selection", WM_DATABASESELECTION
    // What Database selection does to the open branch before its window
    // shows: request labels, retry timer, title and colour cleared (also run
    // by the branch-list windows' launchers).
    void ClearOpenBranchIndicators();
    void AskBranchLocation();       // WM_ASKBRANCHLOCATION
    void TimerTryToConnectTimer();  // the retry timer's tick
    TMessageTimer *TimerTryToConnect;
    bool ConnectRetryPending = false;

    // --- opening ------------------------------------------------------------
    OpenWarehouseResult OpenWarehouseDatabase();
    void CloseJobDatabase(const QString &folder, const QString &file);
    // "PURGE NEEDED" of the managed file branch when its month has no purge yet.
    void PurgeReminder();
    bool PurgeReminderPending = false;
    // The owner's flags when shared (WarehouseSessionShared).
    bool &Terminating;
    bool &ScheduleSuspended;
    bool &ForcedDatabaseClose;
    bool &SqlDataTransferred;
    bool DateBasisChanged = false;
    // Set while a rebuild of the schedule file has not been committed; the
    // branch list then leaves the date basis alone.
    bool RebuildIncomplete = false;
    QString LastOpenedWarehouse;
    int RememberedChangeCnt = 0;
    int RememberedChangePlcCnt = 0;
    int PipeScrapWarningPercent = 10;
    QColor BranchMainColor = Qt::white;
    QString CurrentSqlServer, CurrentSqlDatabase, CurrentSqlUser;

    // The warehouse conditions of a server branch (empty otherwise).
    SqlCondition WarehouseSqlWhere() const;   // " WHERE Warehouse=?"
    SqlCondition WarehouseSqlFilter() const;  // " AND Warehouse=?"

    QString emptyViewText() const { return m_emptyViewText; }
    // "Brennvik[ - <name> <code>]" with BranchMainColor.
    void ApplyBranchTitle();
    QString titleText() const { return m_title; }

    // --- JobHeader column lists -----------------------------------------------
    void BuildJobHeaderColumnLists();
    QString JobGridColumnsBase, JobGridColumnsSqlExtra, JobGridColumns, JobWorkColumns;

    // --- connection cache -----------------------------------------------------
    struct CacheEntry {
        QString code;        // "Ignore": never reused; empty: closed for maintenance
        QString folder, file;
        bool isSql = false;
        int changeCnt = 0, changePlcCnt = 0;
        QString name;        // "aconTarnwick<n>"
        QString server, database, user;  // what it was connected with
        std::unique_ptr<Connection> connection;
    };
    const std::vector<std::unique_ptr<CacheEntry>> &ConnectionCache() const { return m_cache; }
    int CurrentCacheIndex = -1;
    Connection *aconTarnwick() const;   // the current entry's connection, or nullptr
    bool scheduleConnected() const;
    Connection aconTarnwickCk;
    Connection aconMenPerArea;

    // Datasets of the schedule connection.
    Dataset *adsSchedHeader, *adsHeaderSearch, *adsSchedHeaderUnfiltered, *adsSchedSystem, *adsUsers;
    Dataset *adsRecurring, *adsDrivers, *adsProject, *adsQuilloLabels, *adsPLC, *adsWarehouses;
    Dataset *adsMenPerArea, *adsMenSystem;
    Dataset *adsHeader, *adsSystem;   // of aconTarnwickCk

    // --- side tables (WM_OPENRECURRING ... WM_RENAMEWAREHOUSE) ------------------
    void OpenRecurringTable();
    void OpenDriversTable();
    void OpenPlcTable();
    void SyncWarehousesTable();
    void ApplyWarehouseSettings(const QString &code);
    int WarehouseChangeCnt();
    int WarehouseChangePlcCnt();
    void OpenMenPerAreaTable();
    // LinesNipplesCombined and WeldMainsCombined of the open warehouse, read
    // by the opening before it posts the load (whose record rules need them);
    // unchanged where the crew data cannot be read. OpenMenPerAreaTable
    // reads them again.
    void ReadCombineFlagsEarly();
    void AddWarehouseDefaults(const QString &code);
    void AddDefaultMenRows(const QString &code);
    void DeleteWarehouseRows(const QString &code);        // throws DbError, nothing deleted
    void RenameWarehouseRows(const QString &oldCode, const QString &newCode);  // throws, nothing moved
    void RenameWarehouse();   // WM_RENAMEWAREHOUSE with the two codes below
    int GetMenForArea(const QString &area);
    QString OldWarehouseCode, NewWarehouseCode;
    bool ShowOutletSizes = false;
    bool BundlingOutletsDone = true;
    bool SortByFabDate = true;
    bool QuilloEnabled = false;
    bool MenPerAreaUnavailable = false;

signals:
    void emptyViewTextChanged(const QString &text);
    void titleChanged(const QString &text, const QColor &color);

private:
    void setEmptyViewText(const QString &text);
    void post(unsigned msg, qintptr wParam = 0);
    void tail(bool previousMode);
    void closeScheduleDatasets();
    void bindScheduleDatasets(Connection *c);
    void reopenBranches(const QString &sql);
    void showTableFailure(const QString &table);
    ConnectionSettings serverSettings(const QString &listPassword) const;
    bool ensureBranchesOpen();

    QPointer<QObject> m_target;
    QPointer<QWidget> m_progressOwner;
    QString m_emptyViewText;
    QString m_title;
    std::vector<std::unique_ptr<CacheEntry>> m_cache;
    QString m_filterCode;   // the code the warehouse conditions bind
};

// Side-table helpers shared with the warehouses window and the tests. Each runs
// in one transaction under a lock (an advisory lock on the server, the write
// lock on a file), so two copies doing the same at once do it once.
//
// Fills `Warehouses` from the branch codes: every branch when the table is
// empty, else (addMissing) the codes it lacks, dropping rows of codes not in
// the list. Returns the number of rows added.
int FillWarehousesTable(Connection &schedule, const QList<QPair<QString, QString>> &branches, bool addMissing);
// Appends the six default crew rows of the warehouse unless it has crew rows
// (byWarehouse false: unless `Men` has any row). True when rows were added.
bool AddDefaultCrewRowsOnce(Connection &crew, const QString &warehouse, bool byWarehouse = true);
// The side tables that hold a warehouse's rows, in the order they are changed.
const QStringList &WarehouseSideTables();

// Whether the Line/Nipple and the Welded/NonWelded pair are combined.
struct CombineFlags {
    bool linesNipples = false;   // CombineLineNipple
    bool weldMains = false;      // CombineWeldNonWeld
};
// The combine flags of a warehouse: its `Warehouses` row on the server (the
// first row by ID when it has none), the `System` row of a crew file; nothing
// when there is no row. Throws DbError.
std::optional<CombineFlags> ReadCombineFlags(Connection &c, const QString &warehouse);
