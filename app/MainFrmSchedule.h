#pragma once
// The main window's schedule: the job grid `tvJob` over the job list
// `adsSchedHeader`, grouped by week and day of the date-basis field, and the
// load, requery, reopen and change-counter poll that keep the list current,
// with the PLC piece-count import. Works on a WarehouseSession; the window's
// flags are shared when given, so one copy counts.
//
// Work of the main window's other parts (rights, user sessions, the request
// poll, the date basis of the grid's columns, compaction) comes in through
// the hooks; each may stay empty.

#include "datastore/ScheduleQuery.h"
#include "jobs/JobStoreRules.h"
#include "grid/JobGridOptions.h"
#include "jobs/rules/JobRecordRules.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class BandedGridView;
class TJobGrid;
class QWidget;
class TfrmMain;
class WarehouseSession;
struct MainWindowHooks;
struct DateGroupEnv;

// Legend labels of the window (shown when true).
struct ScheduleLegend {
    bool lumarestUpdate = false;   // lblLumarestUpdate: a row Lumarest changed
    bool multiple = false;         // lblMultiple: a day part (SplitLevel 1)
    bool marked = false;           // lblMarked
    bool done = false;             // lblDone
    bool overDone = false;         // lblOverDone: a negative to-do in the range
    bool operator==(const ScheduleLegend &) const = default;
};

struct ScheduleHooks {
    std::function<void()> applyUserRights;
    std::function<void()> registerUserSession;
    std::function<void()> pollAdminRequests;
    std::function<void()> applyDateBasis;       // the window's parts of the date basis
    // The switches and branch state the grid's layout reads; unset: the
    // branch's own state with the default switches.
    std::function<JobGridState()> gridState;
    std::function<bool()> compactScheduleFile;  // true when compacted
    std::function<void(const ScheduleLegend &)> legendChanged;
    std::function<void()> refreshBundlingCount;
    // Throws when the grid could not show the rows (a seam for the recovery).
    std::function<void()> displayCheck;
    // Whether the scrap window or the notes box shows (the poll waits).
    std::function<bool()> pollBlocked;
    // Posts the job list's pending edit before a requery or load; unset: a
    // refused post is dropped silently.
    std::function<void()> postPendingEdit;
    // Every run of the record rules on the job list.
    std::function<void(const JobRuleOutcome &)> ruleOutcome;
    // A reopen of the job list (WM_REOPENSCHEDULE) has run, whether or not
    // it opened the list.
    std::function<void()> reopened;
};

// Flags the schedule shares with its window; any left null is its own.
struct ScheduleShared {
    bool *Loading = nullptr;
    bool *InternalEdit = nullptr;
    bool *BulkUpdate = nullptr;
    bool *SkipRecordRules = nullptr;
    bool *ClearUsersOnReopen = nullptr;
    bool *BackgroundPaused = nullptr;
    double *DateFrom = nullptr;
    double *DateTo = nullptr;
};

class TMainSchedule : public QObject {
    Q_OBJECT
    struct OwnFlags {
        bool loading = false, internalEdit = false, bulkUpdate = false, skipRecordRules = false,
             clearUsersOnReopen = false, backgroundPaused = false;
        double dateFrom = 0, dateTo = 0;
    } m_own;

public:
    // target: gets the posted messages; gridParent: the grid's place.
    TMainSchedule(WarehouseSession &session, QObject *target, QWidget *gridParent, const ScheduleShared &shared = {},
                  QObject *parent = nullptr);
    ~TMainSchedule() override;

    WarehouseSession &session;
    ScheduleHooks hooks;

    // --- the grid -------------------------------------------------------------------
    GridTableModel tableJob;
    GridGroupModel groupJob;
    GridBandLayout layoutJob;
    BandedGridView *tvJob;
    TJobGrid *jobGrid = nullptr;   // the columns, bands and view rules of tvJob
    JobGridState GridState() const;
    void setEmptyViewText(const QString &text);

    // --- options ----------------------------------------------------------------------
    ScheduleViewOptions ViewOptions;
    QString CompanyNameFilter;
    bool ViewGroupByFabDate = true;     // "Sort by Fab Date"
    QString DateGroupField = QStringLiteral("PlannedDlvDate");
    bool SendToTarnwick = false, ExitRequest = false, LeaveOn = false, RecurringAutoAdd = false;

    // --- state --------------------------------------------------------------------------
    bool &Loading;
    bool &InternalEdit;
    bool &BulkUpdate;
    bool &SkipRecordRules;
    bool &ClearUsersOnReopen;
    bool &BackgroundPaused;
    double &DateFrom;
    double &DateTo;
    bool DropInProgress = false;
    bool ScheduleLoadedOnce = false;
    bool MissingFileNoticeShown = false;
    bool JobFileLocationChanged = false;
    int LoadFailureCount = 0;
    int TopRowIndex = -1;
    qint64 SuspendedJobId = 0;
    QString UnassignedDateFilter, ShippedFilter;
    ScheduleLegend Legend;
    QString lastJobQuery() const { return m_lastQuery; }
    int ReopenRetryDelayMs = 1000;
    JobRuleContext ctx;
    GridEditState EditState;           // the grid's edit in progress (quantity validator)
    FabDateEditState FabDateState;     // the Fab date validator's memory

    // --- operations ----------------------------------------------------------------------
    void LoadScheduleData(qint64 focusId);     // WM_LOADSCHEDULE
    void RequeryKeepPosition();                // WM_REQUERYSCHEDULE
    void ReopenSchedule();                     // WM_REOPENSCHEDULE
    void PollChangeCounters(bool callerRequeries);   // WM_POLLCHANGES
    void Refresh();                            // imgRefreshClick
    void ImportPlcCounts(bool plcAdminRights); // PLCTimer
    void BumpChangeCounter();
    void Regroup(int topRow);                  // WM_REGROUP
    void AssignNewPriorities();                // WM_ASSIGNNEWPRIORITIES
    void RenumberPriority(qintptr jobId, qintptr position);   // WM_RENUMBERPRIORITY
    void RenumberAfterDateMove(qintptr oldDate);              // WM_RENUMBERAFTERDATEMOVE
    // The focused job's ID; 0 when none.
    qint64 FocusedJobId() const;
    // Sets the grouping and the day column to the date basis.
    void ApplyDateBasis();
    // What the priority routines work on, with the rules' context current.
    DateGroupEnv priorityEnv();
    // The job list's query input as the load builds it.
    ScheduleQueryInput queryInput() const;

private:
    void buildGrid(QWidget *parent);
    void post(unsigned msg, qintptr wParam = 0, qintptr lParam = 0);
    void postPendingEdit();
    bool normalisationPasses(bool postedPass);
    void checkOverDone(const ScheduleQueryInput &in);
    void reportReadFailure(std::exception_ptr failure, const QString &where, const QString &intro);
    void setLegend();
    void syncContext();

    std::unique_ptr<TJobGrid> m_jobGrid;
    QPointer<QObject> m_target;
    QString m_lastQuery;
    bool m_postErrorShown = false;
};

// The open branch's part of the grid's state (the combine modes, the store,
// the board, the outlet sizes of the session when given); default switches.
JobGridState BranchGridState(const WarehouseSession *session);

// Makes every main window created from these hooks own a TMainSchedule in
// its schedule area, handling WM_LOADSCHEDULE, WM_REQUERYSCHEDULE,
// WM_REOPENSCHEDULE, WM_POLLCHANGES, WM_ASSIGNNEWPRIORITIES,
// WM_RENUMBERPRIORITY, WM_RENUMBERAFTERDATEMOVE and WM_REGROUP, the refresh
// image and the PLC timer. Install after the branch wiring.
void InstallScheduleWiring(MainWindowHooks &hooks);
// The window's schedule (null when not installed).
TMainSchedule *ScheduleOf(TfrmMain &main);

// Texts of the load.
namespace ScheduleTexts {
inline const QString NoDataInDates = QStringLiteral("No data available within the specified dates.");
inline const QString PostFailedCaption = QStringLiteral("Unable to Post to file");
inline const QString DataReadCaption = QStringLiteral("Data Read problem");
inline const QString DatabaseUnavailable = QStringLiteral("Database Unavailable");
inline const QString UnableToConnect = QStringLiteral("Unable to connect to database");
} // namespace ScheduleTexts
