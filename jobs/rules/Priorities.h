#pragma once
// Priorities inside a date group, as plain functions: the renumbering of a
// group with one job moved to a chosen place, the last priority of a group,
// the priority a new job gets after it, and the plan of the Up and Dn
// buttons. The store routines (jobs/DateGroupPriorities.h) read the rows,
// ask these for the plan and write it.
//
// Priorities run 1, 2, 3 ... in a group; 999 marks a job not placed yet and
// is never handed out; 1010 may be found in the data (a hand-picked job).

#include "jobs/rules/WorkAreas.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

inline constexpr int kUnplacedPriority = 999;
inline constexpr int kHandPickPriority = 1010;
inline const QString kHandPickText = QStringLiteral("Hand Pick");

// One row of a date group as the renumbering reads it.
struct DateGroupRow {
    qint64 id = 0;
    std::optional<int> priority;   // empty: null in the store
    QString projectName;
    QString orrery;
    std::optional<int> oldId;      // the staging value the row holds now
    // Pieces and done counts of the eight areas, in kWorkAreas order (null
    // read as 0); used for a row at 999 whose to-do counts are recomputed.
    std::array<int, 8> pieces{};
    std::array<int, 8> done{};
    std::array<std::optional<int>, 8> toDo{};
};

struct RenumberRequest {
    qint64 jobId = 0;
    int target = 0;              // above 0: the place wanted
    bool placeAtEnd = false;     // target 0 or less: true puts the job last
    bool noneWarehouseMode = false;
};

// What the renumbering writes into one row.
struct RenumberedRow {
    int index = 0;               // into the rows given
    qint64 id = 0;
    int oldId = 0;               // the staged place
    int priority = 0;            // the new priority
    // The eight to-do counts (pieces - done), for a row at 999 outside the
    // warehouse "None".
    std::optional<std::array<int, 8>> toDo;
    bool setHandPick = false;    // Orrery := "Hand Pick"

    // Anything differs from what the row holds.
    bool changes(const DateGroupRow &row) const;
};

struct RenumberPlan {
    int place = 1;               // the place the job was staged at
    // Every row of the group, in the new order (priority ascending).
    std::vector<RenumberedRow> rows;
};

// The order a group is renumbered from: Priority (null first), then the
// project name ignoring case, then ID.
bool DateGroupOrderLess(const DateGroupRow &a, const DateGroupRow &b);

// The place the job is staged at: the target when above 0; otherwise the
// group size, or with placeAtEnd false the job's own place (1-based) in the
// group's order when the job is in the group (first when its priority is
// null or below 1); at least 1.
int RenumberTargetPlace(const std::vector<DateGroupRow> &rowsInOrder, const RenumberRequest &request);

// Renumbers the group: the rows in DateGroupOrderLess order, the job taken
// out and put in at its place (after every other row when the place exceeds
// their count), then numbered 1, 2, 3 ... skipping 999.
RenumberPlan PlanDateGroupRenumbering(const std::vector<DateGroupRow> &rows, const RenumberRequest &request);

// The priority after n: n + 1, and 1000 in place of 999.
int NextPriorityAfter(int priority);
// The priorities 1, 2, 3 ... of a group of n rows (999 left out).
std::vector<int> GroupPriorities(int count);

// The last priority of a group from its rows not at 999 (nulls are not
// counted): the number of rows, or the highest priority when that is
// larger; 0 for an empty group.
int LastPriorityOf(const std::vector<std::optional<int>> &priorities);
int LastPriorityOf(int rowCount, std::optional<int> highestPriority);

// The priorities new jobs of one group get, in turn, after the group's last
// priority: each the next free one, never the same twice and never 999.
std::vector<int> NewJobPriorities(int lastPriority, int newJobs);

// The Up and Dn buttons. Each selected job, as the job list holds it.
struct SelectedPriorityJob {
    qint64 id = 0;
    // The whole day of the date-basis value; empty for no date.
    std::optional<qint64> groupDay;
    int priority = 0;            // stored priority (null read as 0)
};
// One renumbering the buttons ask for, in the order they run.
struct PriorityMoveStep {
    qint64 id = 0;
    int target = 0;
    bool placeAtEnd = false;
    bool operator==(const PriorityMoveStep &) const = default;
};
// Up: each job one place up (its priority - 1), in selection order; with
// Ctrl the selected jobs of each group take places 1, 2, 3 ... in selection
// order (the count restarts whenever a job's group differs from the one
// before it).
std::vector<PriorityMoveStep> PlanPriorityUp(const std::vector<SelectedPriorityJob> &selection, bool ctrl);
// Dn: in reverse selection order, each job one place down (its priority
// + 1); with Ctrl each job, in selection order, to the end of its group.
std::vector<PriorityMoveStep> PlanPriorityDown(const std::vector<SelectedPriorityJob> &selection, bool ctrl);
