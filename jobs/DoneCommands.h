#pragma once
// The three done commands of the grid menus over the store: "Set as DONE
// and move remaining pieces to another day" (the split by done pieces),
// "Set as DONE and Shipped" and "Set as NOT DONE", for the main job list
// and for the multi-day dialog's family dataset.
//
// The rows a command writes are written in one transaction: a failure
// leaves the job as it was and raises. The JobID of a family is bound.

#include "jobs/DateGroupPriorities.h"
#include "jobs/JobStoreRules.h"
#include "jobs/rules/QuantityEdits.h"

#include <QObject>
#include <QString>

#include <optional>

class Connection;
class Dataset;

// --- main window -----------------------------------------------------------------------------

struct JobCommandEnv {
    // The connection, the date-basis field, the warehouse, the rules'
    // context, the job list (its record rules attached) and the target of
    // the messages, as the priority routines take them.
    DateGroupEnv dates;
    // DuplicateJobRecord's lists; JobWorkColumns is the snapshot's.
    JobColumnLists columns;
};

struct SplitOffResult {
    bool ran = false;
    bool firstSplit = false;
    qint64 jobId = 0;          // the row split (the whole-job record after a first split)
    qint64 donePartId = 0;
    qint64 remainingId = 0;
    DoneFractions fractions;
};

// SplitOffRemaining(date) on the job list's current row: after a first
// split the row becomes the whole-job record and a copy the done part,
// otherwise the day part itself is the done part; a new remaining part goes
// to the day with the rest of the pieces, last in its date group. The rows
// are written in one transaction; after the commit WM_RESETDONECOUNTS (first
// split only) and WM_REQUERYSCHEDULE are posted and the new group
// renumbered. A failure rolls everything back, puts the job list back on
// the job and raises; nothing is posted.
SplitOffResult SplitOffRemaining(JobCommandEnv &env, double day);

// SetJobDoneAndShipped: the current row's done counts become its pieces and
// it is Done. With a shipped date (asked for when the row had none), the row
// and every row of its family without a shipped date get it, and a to-be-
// shipped date and week key where they had none. WM_REQUERYSCHEDULE
// follows. One transaction; a failure raises and changes nothing.
void SetJobDoneAndShipped(JobCommandEnv &env, std::optional<double> shippedDay);

// SetJobNotDone: the current row is no longer Done (its counts and dates
// stay). Answers whether some loaded row is still Done.
bool SetJobNotDone(Dataset &jobList, JobRuleContext &ctx);

// --- multi-day dialog ----------------------------------------------------------------------------

struct DistributionCommandEnv {
    // The dialog's rows of one JobID, whole-job record first, with
    // DeriveDistributionFields as its before-post handler.
    Dataset *family = nullptr;
    // The schedule connection (the family's own when unset).
    Connection *connection = nullptr;
    JobColumnLists columns;
    QString DateGroupField = QStringLiteral("PlannedDlvDate");
    JobRuleContext *ctx = nullptr;    // the dialog's (combine modes, InternalEdit)
    QObject *dialog = nullptr;        // gets WM_CHECKSPLITTOTALS
};

struct DistributionSplitResult {
    bool ran = false;          // false: nothing done (the whole-job record, an empty family)
    bool firstSplit = false;
    qint64 donePartId = 0;
    qint64 remainingId = 0;
};

// MoveRemainingToAnotherDay on the dialog's current row, after its date
// prompt. The whole-job record is refused (nothing done). The remaining
// part keeps the priority it was copied with. WM_CHECKSPLITTOTALS follows.
DistributionSplitResult MoveRemainingToAnotherDay(DistributionCommandEnv &env, double day);

// SetDistributionDoneAndShipped: the dialog's variant (no to-be-shipped
// dates written). The dialog's rows are read again afterwards.
void SetDistributionDoneAndShipped(DistributionCommandEnv &env, std::optional<double> shippedDay);

// SetDistributionNotDone. Answers whether some row of the family is still Done.
bool SetDistributionNotDone(DistributionCommandEnv &env);

// The prompt texts of the split's date.
namespace DoneCommandTexts {
inline const QString NewFabDate = QStringLiteral("Enter new Fab date");
inline const QString NewToBeShippedDate = QStringLiteral("Enter new To Be Shipped date");
inline const QString NewShipDate = QStringLiteral("Enter new Ship date");
inline const QString ShippedDate = QStringLiteral("Enter Shipped date");
} // namespace DoneCommandTexts
