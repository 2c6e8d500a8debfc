#pragma once
// The job record rules where they meet the store: a RecordAccess over a
// dataset's current row, the before-post handler that derives every job row
// the job list (or a bulk pass) saves, PLC numbers handed out on the shared
// schedule, the copy of a job row into a new row of its family, the split
// family's totals check, the reset of done counts, Mark and UnMark, and the
// two grid validators that belong to the rules.
//
// Every value from a row, the user or another copy is bound as a parameter.
// The column lists are the program's own (built when a branch opens); they
// are checked to hold nothing but column names before they are pasted in.

#include "jobs/rules/JobRecordRules.h"
#include "jobs/rules/RecordAccess.h"

#include "common/Prompter.h"
#include "platform/WindowMessages.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Connection;
class Dataset;

// The column lists of JobHeader the routines select, as SQL texts
// ("ID, Priority, \"project name\", ...").
struct JobColumnLists {
    QString JobGridColumns;
    QString JobWorkColumns;
    QString JobHeaderInfoColumns;
    QString JobDetailColumns;
};

// True when the text is a plain list of column names: letters, digits, "_",
// blanks, commas, "*" and double-quoted names, nothing else.
bool IsPlainColumnList(const QString &columns);

// The current row of a dataset (with its pending edit) as a record. Writing
// needs the dataset in edit or insert state; a missing field raises
// DbError(FieldNotFound).
class DatasetRecord final : public RecordAccess {
public:
    explicit DatasetRecord(Dataset &dataset) : m_ds(dataset) {}

    bool hasField(const QString &name) const override;
    QVariant value(const QString &name) const override;
    bool isNull(const QString &name) const override;
    void setValue(const QString &name, const QVariant &value) override;
    void setNull(const QString &name) override;

private:
    Dataset &m_ds;
};

// A row of an open dataset edited in memory, as DatasetRecord edits the
// current row, for passes over every row: the rules run on it without the
// row being made current, and write() saves it with the statement and
// checks of a post (Dataset::updateRow). A missing field raises
// DbError(FieldNotFound) as the dataset does.
class DatasetRowEdit final : public RecordAccess {
public:
    explicit DatasetRowEdit(Dataset &dataset);

    // A fresh edit of the row, nothing assigned.
    void begin(int row);
    // As Dataset::setValue: converted and assigned, also when the row holds
    // the value already.
    void assign(int fieldIndex, const QVariant &value);
    // As assign, for a value an earlier assign of this field converted
    // already (a row edited again in a second pass): not converted again.
    void assignConverted(int fieldIndex, const QVariant &value);
    // Saves the assigned fields; nothing when none was assigned.
    // checkOriginals as Dataset::updateRow's.
    void write(bool checkOriginals = true);
    // The fields assigned since begin(), in the order assigned, and the value
    // each holds (as converted).
    const std::vector<int> &assignedIndexes() const { return m_assignedIndexes; }
    const QVariant &assignedValue(int index) const { return m_values[index]; }

    bool hasField(const QString &name) const override;
    QVariant value(const QString &name) const override;
    bool isNull(const QString &name) const override;
    void setValue(const QString &name, const QVariant &value) override;
    void setNull(const QString &name) override;
    const QVariant *valueInPlace(const QString &name) const override;

private:
    const QVariant &current(int index) const;
    int indexOf(const QString &name) const;
    void checkAssignable(int index) const;
    void markAssigned(int index);

    Dataset &m_ds;
    // Per field: can be written, is a single (read once per field list).
    std::vector<char> m_modifiable, m_single;
    quint64 m_fieldsGeneration = 0;
    int m_row = -1;
    QVector<QVariant> m_values;
    QVector<bool> m_assigned;
    std::vector<int> m_assignedIndexes;
};

// Marks the Boolean columns of JobHeader on a dataset (the server store
// keeps them as integers it cannot tell from numbers). Call before open.
void ApplyJobHeaderFieldTypes(Dataset &dataset);

// The ID of the dataset's current row; 0 when closed, empty or unreadable.
qint64 CurrentJobRowId(const Dataset &ds);
// Puts the dataset on the row with the ID (where it stands already, or
// found); false when the row is not loaded or cannot be reached.
bool OnJobRow(Dataset &ds, qint64 id);

// --- the before-post handler ------------------------------------------------

// Runs DeriveJobRecordFields on the dataset's current record. Does nothing
// when SkipRecordRules is set or the dataset is closed. A record lacking a
// field the rules need raises DbError(FieldNotFound), which ends the post.
JobRuleOutcome RunJobRecordRules(Dataset &dataset, JobRuleContext &ctx);
// The same on a row edited in memory.
JobRuleOutcome RunJobRecordRules(DatasetRowEdit &row, JobRuleContext &ctx);

using JobRuleOutcomeHandler = std::function<void(const JobRuleOutcome &)>;
// The context of the window the rules run for, asked at every post.
using JobRuleContextProvider = std::function<JobRuleContext *()>;

// Makes the rules the dataset's before-post handler; onOutcome hears every
// run (the main window hides its "Error" legend when asked). The context
// must outlive the attachment.
void AttachJobRecordRules(Dataset &dataset, JobRuleContext &ctx, JobRuleOutcomeHandler onOutcome = {});
void AttachJobRecordRules(Dataset &dataset, JobRuleContextProvider provider,
                          JobRuleOutcomeHandler onOutcome = {});
void DetachJobRecordRules(Dataset &dataset);

// --- PLC numbers on the shared schedule --------------------------------------

// Takes the next number from the settings row's PlcNumber counter and
// advances it, in one statement, so that two copies never take the same
// number; atLeast moves the counter up first when it lies below. A counter
// of 0 or less hands out 1. Raises DbError when there is no settings row.
int TakePlcNumber(Connection &connection, int atLeast = 1);
// A JobHeader row (of any warehouse) carries the number.
bool PlcNumberInUse(Connection &connection, int number);
// The next number from the counter that no row uses: numbers found in use
// are passed over by taking further numbers from the counter, never by
// counting on past it. Runs in a savepoint of its own when a transaction is
// open, so a failure leaves that transaction usable. Empty on any failure.
std::optional<int> NextFreePlcNumber(Connection &connection);
// Points the context's PLC step at the connection (its NextPlcNumber hands
// out NextFreePlcNumber; PlcNumberInUse is left unset, as the numbers
// handed out are already free). The connection must outlive the context's
// use of it.
void InstallPlcNumbering(JobRuleContext &ctx, Connection &connection);

// --- split families ----------------------------------------------------------

// Copies a JobHeader row into a new row of the same family through the
// three column lists (grid, header info, detail) and returns the new ID.
// The outlet sizes, FileFolder, Bundles and pid are copied too where no list
// names them, so a copy is the same on both stores.
// Every value is kept, only ID differs; the record rules do not run.
// InternalEdit is set while it copies. The copy is one transaction: a
// failure leaves no half-copied row and raises DbError.
qint64 DuplicateJobRecord(Connection &connection, qint64 sourceId, const JobColumnLists &columns,
                          JobRuleContext *ctx = nullptr);

// The family is read with the fixed columns the check needs (ID, SplitLevel,
// the date-basis field, Priority and the compared quantities).
struct SplitCheckParams {
    QString DateGroupField = QStringLiteral("PlannedDlvDate");
    bool NoneWarehouseMode = false;
    bool BulkUpdate = false;          // no requery asked for
    QObject *target = nullptr;        // gets WM_REQUERYSCHEDULE
    qint64 RowId = 0;                 // the row whose family is checked; 0: the focused row
};
struct SplitCheckResult {
    bool ran = false;                 // false: nothing to check, nothing written
    QString badCk;                    // the text written
    QList<qint64> rowIds;             // the rows it was written into
    bool requeryPosted = false;
};
// The totals check of the job list's focused row, or of the row RowId names
// (WM_CHECKSPLITTOTALS): reads the family by its JobID, compares the day
// parts with the whole-job record and writes the same BadCk text into every row of the family, in
// one transaction, changing nothing else; then asks for a requery unless
// BulkUpdate. Nothing for a job that is not split, in the warehouse "None",
// or on an empty or closed list. A failure after the family was read
// raises DbError (nothing written).
SplitCheckResult CheckSplitTotals(Dataset &jobList, const SplitCheckParams &params);

// WM_RESETDONECOUNTS: the eight done counts of the row set to 0 (no record
// rules), with InternalEdit set meanwhile. False when no row has the ID.
bool ResetDoneCounts(Connection &connection, qint64 jobId, JobRuleContext *ctx = nullptr);

// "Mark as record to subtract from" on the job list's focused row: the
// family's Marked row among the loaded rows is unmarked, the focused row
// marked (both posts run the job list's rules), WM_REGROUP posted. Answers
// whether "Marked" is shown afterwards (always true).
bool MarkJobRecord(Dataset &jobList, QObject *target);
// "UnMark record": the focused row unmarked. Answers whether "Marked" stays
// shown (some loaded row still Marked).
bool UnMarkJobRecord(Dataset &jobList, JobRuleContext &ctx);

// --- grid validators -----------------------------------------------------------

// What a validator decided, showed and posted.
struct ValidatorVerdict {
    QVariant value;                   // the value the edit goes on with
    bool refused = false;             // the editor's error flag
    QList<PromptRequest> boxes;       // boxes shown, in order
    QList<WindowMessage> messages;    // messages posted, in order
};

// One edit whose follow-up (WM_APPLYQUANTITYEDIT) is on its way. The message
// carries it by its key (lParam), so that nothing the window records later
// changes what the follow-up does, nor which row it does it on.
struct PendingQuantityEdit {
    QString EditFieldName;
    double EditOldValue = 0.0;
    int EditColumnIndex = 0;          // the message's wParam: 0 for a crew size
    qint64 RowId = 0;                 // the edited row's ID
};

// The edits of one window whose follow-up has not run yet, by key (from 1;
// lParam 0 names no edited row). A follow-up run ahead of its message (the
// row is being left) takes its edit: the message then finds nothing.
class PendingQuantityEdits {
public:
    // Runs one follow-up: the edit (null: none named) and the wParam.
    using Apply = std::function<void(const PendingQuantityEdit *edit, WPARAM wParam)>;

    LPARAM add(const PendingQuantityEdit &edit);
    std::optional<PendingQuantityEdit> take(LPARAM key);
    // The oldest edit of the row still pending; 0 when none.
    LPARAM oldestOfRow(qint64 rowId) const;
    bool isEmpty() const { return m_edits.empty(); }

    // WM_APPLYQUANTITYEDIT (wParam, lParam the key): the edit it names run,
    // without an edit for key 0; nothing when it already ran.
    void runMessage(WPARAM wParam, LPARAM key, const Apply &apply);
    // The edits still pending on the dataset's current row run now, oldest
    // first, each with its own column as wParam: the row is about to be
    // left. Not again from inside one of them.
    void runRow(const Dataset &rows, const Apply &apply);

private:
    std::vector<std::pair<LPARAM, PendingQuantityEdit>> m_edits;   // in posting order
    LPARAM m_next = 1;
    bool m_running = false;
};

// The edit context of a job grid (main window, multi-day dialog).
struct GridEditState {
    QString EditFieldName;
    double EditOldValue = 0.0;
    int EditColumnIndex = 0;
    PendingQuantityEdits Pending;
};

// Records the edit as pending on the dataset's current row and posts
// WM_APPLYQUANTITYEDIT (wParam the edit's EditColumnIndex, lParam its key)
// to the target; the key (0, nothing recorded, without a current row).
LPARAM PostQuantityEdit(const Dataset &rows, PendingQuantityEdits &pending, PendingQuantityEdit edit,
                        QObject *target, QList<WindowMessage> *posted = nullptr);
// The same for the edit the state records, with the state's column.
LPARAM PostQuantityEdit(const Dataset &rows, GridEditState &edit, QObject *target,
                        QList<WindowMessage> *posted = nullptr);

// The shared validator of the quantity and text columns: a negative pieces
// entry shows "Pieces for a job can not be less than zero. Please correct."
// and goes on with the stored value; the stored value of a numeric field is
// kept as EditOldValue; WM_APPLYQUANTITYEDIT (wParam EditColumnIndex, lParam
// the pending edit of the current row) is posted to the target.
ValidatorVerdict ValidateQuantityEdit(const Dataset &jobList, GridEditState &edit, const QVariant &entered,
                                      QObject *target);

struct FabDateEditState {
    bool NoneWarehouseMode = false;
    bool ConnectionOpen = true;
    QVariant LastValidatedFabDate = 0;   // 0 after every schedule load
    // The recurring-event check of a date (field name, date read with
    // ParseDate); the main window's QueueRecurringAutoAdd.
    std::function<void(const QString &, double)> QueueRecurringAutoAdd;
};
// The Fab date column's validator: an unreadable date shows "Could not
// recognize <text>" captioned "Invalid Date", refuses the entry and posts
// nothing. Otherwise (not in the warehouse "None", with the connection
// open) posts WM_REQUERYSCHEDULE, then, for a date other than the one
// accepted last, WM_RENUMBERPRIORITY (the row's ID, -1) and
// WM_RENUMBERAFTERDATEMOVE (the row's stored date as yyyymmdd); remembers
// the date and queues its recurring add.
ValidatorVerdict ValidateFabDateEdit(const Dataset &jobList, FabDateEditState &state, const QVariant &entered,
                                     QObject *target);

// The crew-size validator of one crew column (area one of the six crew
// areas): a negative entry shows "Men for a job can not be less than zero.
// Please correct." and goes on with the stored value; an entry that differs
// from the row's stored crew sets the area's flag with the old and new crew
// size (the hours are rescaled when the row is saved); WM_APPLYQUANTITYEDIT
// with wParam 0 and the current row's pending edit is posted to the target
// in every case.
ValidatorVerdict ValidateCrewSizeEdit(const Dataset &jobList, WorkArea area, CrewChangeFlags &crew,
                                      GridEditState &edit, const QVariant &entered, QObject *target);

// The crew areas in the order the warehouse's crews are applied to a job,
// with the word of their crew row.
struct CrewAreaWord {
    WorkArea area;
    QString word;   // "Branchline", "Nipple", "Welded Main", "Non Welded", "Welds", "Hangers"
};
const QList<CrewAreaWord> &CrewRowAreas();

// Gives every row of the job list the crew sizes menForArea answers for the
// six area words, rescaling each area's hours from the row's old crew (when
// both are non-zero), and saves the row through the list's own rules. The
// list's current row is left where the pass ended. A refused save raises its
// DbError and ends the pass; the rows saved before stay saved. Answers the
// number of rows saved.
int ApplyCrewToJobs(Dataset &jobList, JobRuleContext &ctx, const std::function<int(const QString &)> &menForArea);

// Texts of the two validators.
extern const QString kNegativePiecesText;   // "Pieces for a job can not be less than zero. Please correct."
extern const QString kNegativePiecesCaption; // "Value incorrect"
extern const QString kNegativeMenText;       // "Men for a job can not be less than zero. Please correct."
extern const QString kInvalidDateCaption;    // "Invalid Date"
