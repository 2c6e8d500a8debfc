#pragma once
// Adding and deleting jobs of the main job list, and the weekly recurring
// events that turn into jobs.
//
// A recurring event added for a day claims that day first: its LastAdd is
// moved to the day by a conditional update (whole days compared) in the same
// transaction as the new job, so two copies of the program adding one event
// for one day at once give one job. The picker adds its job in any case and
// moves LastAdd only forward.

#include "jobs/DateGroupPriorities.h"

#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

class Connection;
class Dataset;

namespace JobListTexts {
inline const QString AddFailed =
    QStringLiteral("There was a problem connecting to the database.\r\n\r\nNo addition made.  Please try again.");
inline const QString AddFailedCaption = QStringLiteral("Problem");
inline const QString DeleteQuestion = QStringLiteral("Are you sure you want to remove the selected ");
inline const QString Confirmation = QStringLiteral("Confirmation");
} // namespace JobListTexts

// The six crew areas of a new job: (field, area name of the crew lookup).
struct CrewAreaName {
    const char *field;
    const char *area;
};
inline constexpr CrewAreaName kNewJobCrewAreas[] = {
    {"MenLine", "Branchline"}, {"MenNipple", "Nipple"},   {"MenWelded", "Welded Main"},
    {"MenNonWelded", "Non Welded"}, {"MenOutlets", "Welds"}, {"MenHanger", "Hangers"},
};

struct JobListEnv {
    // The schedule connection, the date basis, the open warehouse, the rules'
    // context, the job list (adsSchedHeader, its record rules attached) and
    // the window that gets the follow-up messages.
    DateGroupEnv dates;
    Dataset *events = nullptr;               // adsRecurring
    std::function<int(const QString &)> menForArea;   // GetMenForArea; unset: 1
    QString ListerName;                      // CurrentUserName
    std::function<void()> bumpChangeCounter; // BumpChangeCounter
};

// --- Add Job / Delete Job -------------------------------------------------------------------------

struct AddJobResult {
    qint64 id = -1;        // the new row's ID; -1 when none was read
    bool failed = false;   // the "Problem" box was shown
};
// "Add Job": a new row with a new JobID, the warehouse, the six crews, the
// lister and priority 0, posted through the record rules; the list requeried
// and on the new row. InternalEdit is held meanwhile. A failure shows the
// "Problem" box; a row already posted stays. When an ID was read the change
// counter is bumped and WM_POLLCHANGES posted.
AddJobResult AddJob(JobListEnv &env);

// The question of "Delete Job" for the number of selected rows.
QString DeleteJobsQuestion(int selectedCount);

struct DeleteJobsResult {
    bool asked = false;
    bool confirmed = false;
    int deleted = 0;
};
// "Delete Job": after a Yes (a timed-out box deletes nothing), deletes the
// listed rows in order, each with the Scrap rows of its JobID once no row of
// that JobID is left. Then, also after a failure, renumbers the date group of
// the row current afterwards (that row kept in its place). WM_CHECKSPLITTOTALS
// follows a loop that did not fail; a failure is raised after the renumbering.
DeleteJobsResult DeleteJobs(JobListEnv &env, const QVector<qint64> &selectedIds, int selectedCount);

// Deletes one JobHeader row by the job list and the Scrap rows of its JobID
// when no row of it is left, in one transaction. The list must be on the row.
void DeleteCurrentJobRow(JobListEnv &env);

// --- recurring events -------------------------------------------------------------------------------

enum class LastAddRule {
    Claim,     // the day is claimed first; no job when another addition has it
    Forward,   // the job is added; LastAdd moves forward only (the picker)
};

// Appends a job from the events' current row for the day (0 or less: no
// date). Nothing is written for an event without a project name, or when the
// claim fails. Answers the new job's ID, 0 when none was added.
qint64 AppendRecurringJob(JobListEnv &env, int priority, double date, LastAddRule rule);

struct RecurringAddResult {
    bool added = false;        // an event of the weekday was due
    QVector<qint64> newIds;    // the jobs added, in order
};
// Appends a job for every event of the day's weekday not yet added for it or
// a later day (the events walked first to last; the current event kept).
RecurringAddResult AddRecurringJobsForDate(JobListEnv &env, double date);

// Renumbers the group of a new job, read from the store, with the job at the
// place given. False when the job is gone.
bool RenumberNewJobGroup(JobListEnv &env, qint64 newId, int target);

// The days of "Add ALL events Now", From to To; empty when either is not
// above 0 or From is later than To.
QVector<double> RecurringRangeDays(double from, double to);
