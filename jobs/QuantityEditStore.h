#pragma once
// Quantity edits over the store: the follow-up of an edit in the main job
// list (WM_APPLYQUANTITYEDIT) and in the multi-day dialog's family dataset,
// and the validators of the done and to-do columns of both windows.
//
// The rows are copied into records, the follow-up is worked out by the
// plain rules (jobs/rules/QuantityEdits.h) and only what changed is written
// back, in one transaction. The JobID of a family is always bound.

#include "jobs/JobStoreRules.h"
#include "jobs/rules/JobRecord.h"
#include "jobs/rules/JobRecordRules.h"
#include "jobs/rules/QuantityEdits.h"

#include "platform/WindowMessages.h"

#include <QObject>
#include <QString>

#include <functional>

class Connection;
class Dataset;

// A row of a dataset copied into a record (every field, as loaded).
JobRecord RecordOfRow(const Dataset &dataset, int row);
JobRecord RecordOfCurrentRow(const Dataset &dataset);
// Writes the record's changed fields into the dataset's current row, which
// must be in edit or insert state.
void WriteChangedFields(const JobRecord &record, Dataset &dataset);

// --- main window -------------------------------------------------------------------------

struct QuantityEditEnv {
    Dataset *jobList = nullptr;       // the main job list, its record rules attached
    JobRuleContext *ctx = nullptr;    // InternalEdit, the crew-change flags
    QString Warehouse;                // bound on the shared server
    QString JobGridColumns;           // the whole-job record's columns
    QObject *target = nullptr;        // gets WM_REOPENSCHEDULE, WM_CHECKSPLITTOTALS
    bool KeepRatio = false;           // mnuOptionsKeepratio
    // Expands the grid's focused row when it is a group row.
    std::function<void()> expandFocusedGroup;
    // Set when the list is about to close: the family's totals check runs
    // through it on the spot instead of being posted, which would come too late.
    std::function<void(qint64 rowId)> checkSplitTotals;
    // Tells the user of a failed follow-up before the list is reopened.
    std::function<void(const QString &jobNumber, const QString &error)> reportFailure;
};

struct QuantityEditResult {
    bool ran = false;                 // false: the job list is closed
    bool skipped = false;             // the edit's row was not current: no row changed
    bool propagated = false;          // the edit was carried over (or the ratio applied)
    bool failed = false;              // an error: WM_REOPENSCHEDULE posted
    QString error;
    QString jobNumber;                // of the edited row, for the failure's text
    QuantityEditOutcome outcome;
};

// WM_APPLYQUANTITYEDIT of the main window, for the edit its message carries
// (null: a message that names no edited row). Only with that edit's row
// current: the crew rescale of the row, then for wParam > 0 and a quantity
// field the follow-up of the edit (Marked part among the loaded rows, else
// for a done or to-do count the whole-job record). A message without an
// edit, or whose row is no longer current (skipped), changes no row. A
// failure cancels the row, is reported (reportFailure) and WM_REOPENSCHEDULE
// is posted after. Then, in every case, the relocation, the group expansion
// and WM_CHECKSPLITTOTALS with the edited row's ID (0 without an edit), or
// checkSplitTotals run at once when it is set. The windows run a pending
// edit ahead of its message, on its row, before that row is left.
QuantityEditResult ApplyQuantityEdit(QuantityEditEnv &env, const PendingQuantityEdit *edit, WPARAM wParam);

// --- multi-day dialog --------------------------------------------------------------------

struct DistributionEditEnv {
    // The dialog's rows of one JobID, whole-job record first, with
    // DeriveDistributionFields as its before-post handler.
    Dataset *family = nullptr;
    QObject *dialog = nullptr;        // gets WM_CHECKSPLITTOTALS
    bool KeepRatio = true;            // the dialog's mnuOptionsKeepratio
};

struct DistributionEditResult {
    bool ran = false;
    bool skipped = false;             // the edit's row was not current: no row changed
    DistributionEditOutcome outcome;
};

// WM_APPLYQUANTITYEDIT of the multi-day dialog (ApplyEditToMarked), for the
// edit its message carries, on that edit's row only, as ApplyQuantityEdit.
// Errors are dropped; WM_CHECKSPLITTOTALS is posted to the dialog in every
// case.
DistributionEditResult ApplyEditToMarked(DistributionEditEnv &env, const PendingQuantityEdit *edit,
                                         WPARAM wParam);

// --- done and to-do validators -------------------------------------------------------------

struct CountEntryResult {
    bool refused = false;
    QString text;                     // QuantityErrorText when refused
    QList<WindowMessage> messages;    // posted when accepted
};

// colDonePropertiesValidate / colToDoPropertiesValidate of either window:
// an entry above the row's pieces of the area or below 0 is refused with its
// text and nothing is posted; otherwise the field's stored value becomes
// EditOldValue and WM_APPLYQUANTITYEDIT (wParam EditColumnIndex, lParam the
// current row's pending edit) is posted.
CountEntryResult ValidateCountEntry(const Dataset &rows, GridEditState &edit, const QVariant &entered,
                                    QObject *target);
