#pragma once
// Priorities in a date group, over the schedule store: the renumbering of a
// group with one job moved, the last priority of a group, the placing of
// new jobs still at 999, and the handlers of the renumbering messages and
// of the Up and Dn buttons.
//
// A date group is every row of the open warehouse whose date-basis field
// falls on one day, or every row where it is null. On the shared server the
// warehouse code is bound (Warehouse = ?); a file schedule holds one
// warehouse and has no such condition.

#include "jobs/JobStoreRules.h"
#include "jobs/rules/JobRecordRules.h"
#include "jobs/rules/Priorities.h"

#include "platform/WindowMessages.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class Connection;
class Dataset;

// What the priority routines work on.
struct DateGroupEnv {
    Connection *connection = nullptr;             // the schedule connection
    QString DateGroupField = QStringLiteral("PlannedDlvDate");   // or "ToBeShipped"
    QString Warehouse;                            // the open warehouse's code
    JobRuleContext *ctx = nullptr;                // SkipRecordRules, BulkUpdate, NoneWarehouseMode
    Dataset *jobList = nullptr;                   // the main job list (reopened after a renumbering)
    QObject *target = nullptr;                    // gets WM_REGROUP, 0x40F, WM_REQUERYSCHEDULE
    int TopRowIndex = 0;                          // handed to WM_REGROUP
    QString JobGridColumns;                       // the new-job pass's columns
    // A status line while a progress window is open (the project name of
    // each row, "Completed").
    std::function<void(const QString &)> progressStatus;
    // For a caller whose own transaction must fail as a whole (the schedule
    // rebuild): the first row that cannot be written, or a group that cannot
    // be read, raises its DbError, the group's writes undone, and no box shows.
    bool stopOnFailure = false;
};

// "PlannedDlvDate" or "ToBeShipped" spelt as the program spells them;
// empty for any other name.
QString CanonicalDateGroupField(const QString &name);

// The WHERE text of a date group and its bound values. blankAsNull picks the
// null form for any blank date (IsBlankDate); otherwise only for a null
// value. Raises DbError for an unknown date-basis field.
struct DateGroupCondition {
    QString sql;
    QVariantList values;
};
DateGroupCondition MakeDateGroupCondition(const DateGroupEnv &env, const QVariant &dateValue, bool blankAsNull);
// The whole day of a date-basis value (truncated toward zero); empty for a
// null value.
std::optional<qint64> DateGroupDay(const QVariant &dateValue);

// The texts of the database error a renumbering reports once per call.
extern const QString kRenumberErrorText;
extern const QString kRenumberErrorCaption;   // "Database error encountered"
// Shown (timed) when the group stayed locked in a deadlock with another copy
// after one more try; nothing was renumbered.
extern const QString kRenumberBusyText;

struct RenumberResult {
    bool ran = false;          // false: closed job list, or the group could not be read
    int rows = 0;              // rows in the group
    int written = 0;           // rows whose values changed
    int failed = 0;            // rows whose write failed (they keep their values)
    bool errorShown = false;
};

// Renumbers the group of the date-basis value v with job j at place t (see
// PlanDateGroupRenumbering). Runs with SkipRecordRules set, so no stamps are
// written; the group's writes are one transaction with a savepoint per row,
// so a row that fails keeps its values and the pass goes on ("Database
// error encountered" once per call). Unless BulkUpdate, the job list is
// reopened on job j and WM_REGROUP and 0x40F are posted.
RenumberResult RenumberDateGroupPriorities(DateGroupEnv &env, const QVariant &v, qint64 jobId, int target,
                                           bool placeAtEnd);

// The last priority of the group of v: the number of its rows not at 999,
// or their highest priority when larger; 0 for an empty group. Raises
// DbError when the query fails.
int LastPriorityInDateGroup(const DateGroupEnv &env, const QVariant &v);

struct AssignResult {
    bool ran = false;
    int placed = 0;            // new jobs given a priority by their own post
    int renumbered = 0;        // new jobs placed by renumbering their group
    int repaired = 0;          // rows whose to-do counts were derived again
};
// Gives every job of the open warehouse still at 999 the next free priority
// at the end of its group, in turn, through the record rules with
// BulkUpdate set (stamps kept); a job whose post fails is placed by
// renumbering its group. Then derives the rows whose to-do counts are null.
// BulkUpdate and SuppressErrorReports are put back on every way out.
AssignResult AssignNewJobPriorities(DateGroupEnv &env);

// WM_RENUMBERPRIORITY: job wParam to place lParam (below 0: the end of its
// group) in the group of the job list's current row. A job the list cannot
// locate is passed over. False when nothing was renumbered.
bool HandleRenumberPriority(DateGroupEnv &env, WPARAM jobId, LPARAM position);
// WM_RENUMBERAFTERDATEMOVE: closes up the group a job left (wParam its old
// date as yyyymmdd, 0 for none), then posts WM_REQUERYSCHEDULE.
void HandleRenumberAfterDateMove(DateGroupEnv &env, WPARAM oldDate);

// The Up and Dn buttons over the selected jobs' IDs (ctrl: the shift state
// is exactly Ctrl). Selected jobs the job list cannot locate are passed
// over. Runs with BulkUpdate set; the last selected job is made current and
// WM_REGROUP posted. Answers the steps run.
std::vector<PriorityMoveStep> MovePriorities(DateGroupEnv &env, const QList<qint64> &selectedIds, bool up,
                                             bool ctrl);
