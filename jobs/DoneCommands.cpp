/*
 * Splits a job's remaining work off to another day and sets jobs done, shipped or not done. Each
 * command has one form for the main window's job list and one for the multi-day dialog's family
 * dataset. The split commands read a snapshot of the current row's quantities through a scratch
 * dataset and compute done fractions from it. In one transaction, a first split turns the row into
 * the whole-job record (SplitLevel -1). A done part and a remaining part on the chosen day are
 * then written, new rows coming from DuplicateJobRecord. Any failure rolls back, reopens the
 * dataset on the row it showed and rethrows.
 */
#include "jobs/DoneCommands.h"

#include "jobs/QuantityEditStore.h"
#include "jobs/rules/JobRecordRules.h"
#include "jobs/rules/WorkAreas.h"

#include "common/DateTexts.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

namespace {

const QString kId = QStringLiteral("ID");
const QString kJobId = QStringLiteral("JobID");
const QString kSplitLevel = QStringLiteral("SplitLevel");
const QString kDone = QStringLiteral("Done");
const QString kMarked = QStringLiteral("Marked");
const QString kLastUpdated = QStringLiteral("LastUpdated");
const QString kLastModifiedByLister = QStringLiteral("LastModifiedByLister");
const QString kPlannedDlvDate = QStringLiteral("PlannedDlvDate");
const QString kPlannedDlvWeek = QStringLiteral("PlannedDlvWeek");
const QString kToBeShipped = QStringLiteral("ToBeShipped");
const QString kToBeShippedWeek = QStringLiteral("ToBeShippedWeek");
const QString kShippedDate = QStringLiteral("ShippedDate");

// Wraps a day serial as TDateTime, so date fields are written as dates rather than numbers.
QVariant DateValue(double day)
{
    return QVariant::fromValue(TDateTime(day));
}

// A context with a set Now gives every stamp of one command the same time; NoDate falls back to
// the clock.
double NowOf(const JobRuleContext &ctx)
{
    return ctx.Now != NoDate ? ctx.Now : Now();
}

QString CheckedColumns(const QString &columns)
{
    // An empty or blank list means every column. Any other text must be a plain column list,
    // because it is pasted into the SQL.
    const QString list = columns.trimmed().isEmpty() ? QStringLiteral("*") : columns;
    if (!IsPlainColumnList(list))
        throw DbError(DbErrorKind::Other, QStringLiteral("Invalid column list"));
    return list;
}

// One row of JobHeader by its ID through a scratch dataset.
void OpenRow(Dataset &ds, Connection &c, const QString &columns, qint64 id)
{
    ds.setConnection(&c);
    ApplyJobHeaderFieldTypes(ds);
    ds.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE ID = ?").arg(CheckedColumns(columns)), {id});
    ds.open();
    // A row gone since it was listed raises RowChanged, which the commands' catch blocks handle
    // like any other failure.
    if (ds.isEmpty())
        throw DbError(DbErrorKind::RowChanged, QStringLiteral("Job record %1 not found").arg(id));
}

QString DateGroupFieldOf(const QString &name)
{
    // Throws instead of answering empty, so a command stops before its transaction starts.
    const QString field = CanonicalDateGroupField(name);
    if (field.isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("Unknown date-basis field"));
    return field;
}

// The remaining part's dates: only the date-basis field, on the chosen day.
void MoveToDay(RecordAccess &r, const QString &field, double day, int weekKeyDay, bool writeWeekKeys)
{
    // Both dates and the shipped date are cleared first, so the part keeps a date only in the
    // date-basis field.
    r.setNull(kPlannedDlvDate);
    r.setNull(kToBeShipped);
    r.setValue(field, DateValue(day));
    r.setNull(kShippedDate);
    if (writeWeekKeys) {
        // The chosen field's week key is set through JobWeekKey and the other key is cleared,
        // matching the dates above.
        const QString week = field == kPlannedDlvDate ? kPlannedDlvWeek : kToBeShippedWeek;
        const QString other = field == kPlannedDlvDate ? kToBeShippedWeek : kPlannedDlvWeek;
        r.setValue(week, DateValue(JobWeekKey(day, weekKeyDay)));
        r.setNull(other);
    }
}

void SetDoneCountsToPieces(RecordAccess &r)
{
    // Each area's done count is set to its pieces: 12 pieces with 5 done becomes 12 done.
    for (WorkArea area : kWorkAreas)
        r.setInt(AreaFields(area).done, r.intValue(AreaFields(area).pieces));
}

// Reopens a dataset on the row it showed (a failed command's rows are read
// again as stored).
void ReopenOn(Dataset &ds, qint64 id)
{
    // Each step has its own catch, so a failed cancel does not stop the reread and nothing escapes
    // into the callers' catch blocks before their rethrow.
    try {
        if (ds.isEditing())
            ds.cancel();
    } catch (...) {
    }
    try {
        ds.close();
        ds.open();
        // An ID of 0 or below is not looked for.
        if (id > 0)
            ds.locateId(id);
    } catch (...) {
    }
}

struct ControlsSuspended {
    Dataset &ds;
    // Disables on construction and re-enables in the destructor, so controls come back on every
    // exit, a throw included.
    explicit ControlsSuspended(Dataset &d) : ds(d) { ds.disableControls(); }
    ~ControlsSuspended() { ds.enableControls(); }
};

// The outlet sizes of a part written past a dataset that does not hold them
// (the dialog's grid columns on a file store).
void WriteOutletSizes(Connection &c, const Dataset &ds, qint64 id, const RecordAccess &snapshot,
                      const DoneFractions &f, SplitShare share, const SplitShareModes &modes)
{
    // A dataset that holds the sizes already wrote them through its own post; the direct UPDATE is
    // only for one that does not.
    if (ds.hasField(QStringLiteral("OutletsPiecesS")))
        return;
    const QStringList sizes{QStringLiteral("OutletsPiecesS"), QStringLiteral("OutletsPiecesM"),
                            QStringLiteral("OutletsPiecesL")};
    // A record of just the three size columns, filled from the snapshot with this part's share.
    JobRecord part(sizes);
    WriteSplitShare(part, snapshot, f, share, modes);
    c.execute(QStringLiteral("UPDATE JobHeader SET OutletsPiecesS = ?, OutletsPiecesM = ?, OutletsPiecesL = ? "
                             "WHERE ID = ?"),
              {part.intValue(sizes[0]), part.intValue(sizes[1]), part.intValue(sizes[2]), id});
}

// The shipped day written into every row of the family that has none yet;
// withShipDate also gives a row without a ship date that day.
void SpreadShippedDay(Connection &c, const QString &columns, const QString &jobId, double day, bool withShipDate,
                      int weekKeyDay)
{
    Dataset family;
    family.setConnection(&c);
    ApplyJobHeaderFieldTypes(family);
    family.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE JobID = ?").arg(columns), {jobId});
    family.open();
    for (int i = 0; i < family.recordCount(); ++i) {
        family.moveTo(i);
        // Rows already shipped keep their own shipped date.
        if (!IsBlankDate(family.value(kShippedDate)))
            continue;
        family.edit();
        family.setValue(kShippedDate, DateValue(day));
        // Only with withShipDate does a row lacking a to-be-shipped date get the day and its week
        // key too.
        if (withShipDate && IsBlankDate(family.value(kToBeShipped))) {
            family.setValue(kToBeShipped, DateValue(day));
            family.setValue(kToBeShippedWeek, DateValue(JobWeekKey(day, weekKeyDay)));
        }
        family.post();
    }
}

SplitShareModes ModesOf(const JobRuleContext &ctx)
{
    // Carries the context's two combine settings into WriteSplitShare.
    return {ctx.LinesNipplesCombined, ctx.WeldMainsCombined};
}

}   // namespace

// --- main window ----------------------------------------------------------------------------

SplitOffResult SplitOffRemaining(JobCommandEnv &env, double day)
{
    // ran stays false when the list is closed or empty or no connection is found; the connection
    // falls back to the list's own.
    SplitOffResult result;
    Dataset *list = env.dates.jobList;
    Connection *c = env.dates.connection ? env.dates.connection : (list ? list->connection() : nullptr);
    if (!list || !list->isOpen() || list->isEmpty() || !c)
        return result;
    JobRuleContext fallback;
    JobRuleContext &ctx = env.dates.ctx ? *env.dates.ctx : fallback;
    const QString field = DateGroupFieldOf(env.dates.DateGroupField);
    const QString work = CheckedColumns(env.columns.JobWorkColumns);
    // A pending edit is posted first, so the snapshot and the row's ID below see it.
    if (list->isEditing())
        list->post();
    const qint64 x = CurrentJobRowId(*list);
    result.jobId = x;

    // The quantities as they are when the command starts.
    Dataset snapshotSet;
    OpenRow(snapshotSet, *c, work, x);
    const JobRecord snapshot = RecordOfCurrentRow(snapshotSet);
    snapshotSet.close();
    result.fractions = ComputeDoneFractions(snapshot);
    const SplitShareModes modes = ModesOf(ctx);
    // SplitLevel 0 marks a first split; any other level makes the current row itself the done
    // part.
    result.firstSplit = VarToIntDef(list->value(kSplitLevel)) == 0;

    {
        ControlsSuspended suspended(*list);
        try {
            TransactionGuard guard(*c);
            qint64 d = x;
            if (result.firstSplit) {
                // The row becomes the whole-job record (its rules run).
                list->edit();
                list->setValue(kSplitLevel, -1);
                DatasetRecord whole(*list);
                SetAllCountsDone(whole);
                list->post();
                // Duplicated after the whole-job post, within the same transaction.
                d = DuplicateJobRecord(*c, x, env.columns, &ctx);
            }
            result.donePartId = d;
            {
                Dataset part;
                OpenRow(part, *c, work, d);
                part.edit();
                DatasetRecord r(part);
                r.setInt(kSplitLevel, 1);
                r.setDate(kLastUpdated, NowOf(ctx));
                r.setBool(kLastModifiedByLister, false);
                r.setBool(kDone, true);
                // The done part takes its share of the snapshot quantities, using fractions
                // computed before any write; its counts are then all set done.
                WriteSplitShare(r, snapshot, result.fractions, SplitShare::Done, modes);
                SetAllCountsDone(r);
                part.post();
            }
            // The remaining part is a second duplicate of x. It is moved to the chosen day with
            // its week keys and given the remaining share as to-do.
            const qint64 rem = DuplicateJobRecord(*c, x, env.columns, &ctx);
            result.remainingId = rem;
            {
                Dataset part;
                OpenRow(part, *c, work, rem);
                part.edit();
                DatasetRecord r(part);
                r.setInt(kSplitLevel, 1);
                r.setDate(kLastUpdated, NowOf(ctx));
                r.setBool(kLastModifiedByLister, false);
                MoveToDay(r, field, day, ctx.WeekKeyDay, true);
                r.setBool(kMarked, false);
                r.setBool(kDone, false);
                WriteSplitShare(r, snapshot, result.fractions, SplitShare::Remaining, modes);
                SetAllCountsToDo(r);
                part.post();
            }
            guard.commit();
        } catch (...) {
            // Rolled back: the list shows the job as stored again.
            ReopenOn(*list, x);
            throw;
        }
        // ran is set only after the commit; a failure above has already rethrown.
        result.ran = true;
        // Only a committed first split has a whole-job record to reset.
        if (result.firstSplit)
            PostMessage(env.dates.target, WM_RESETDONECOUNTS, WPARAM(x));

        // The remaining part goes last in its new date group.
        SuppressErrorReportsGuard quiet;
        // Error reports stay suppressed while the list is reopened and the group renumbered. A
        // failed close is ignored, so the open is still tried.
        try {
            list->close();
        } catch (...) {
        }
        list->open();
        list->locateId(result.remainingId);
        // The group is picked by the new day, so target 0 with placeAtEnd puts the remaining part
        // last there.
        RenumberDateGroupPriorities(env.dates, DateValue(day), result.remainingId, 0, true);
    }
    // Posted after the renumbering; a throw from the reopen ends the command before it.
    PostMessage(env.dates.target, WM_REQUERYSCHEDULE);
    return result;
}

void SetJobDoneAndShipped(JobCommandEnv &env, std::optional<double> shippedDay)
{
    Dataset *list = env.dates.jobList;
    Connection *c = env.dates.connection ? env.dates.connection : (list ? list->connection() : nullptr);
    if (!list || !list->isOpen() || list->isEmpty() || !c)
        return;
    JobRuleContext fallback;
    JobRuleContext &ctx = env.dates.ctx ? *env.dates.ctx : fallback;
    const qint64 x = CurrentJobRowId(*list);
    // Read before the edit, so the family's rows are found by the job's trimmed JobID; an empty
    // one means no spread.
    const QString jobId = VarToTrimmedStr(list->value(kJobId));
    const QString work = CheckedColumns(env.columns.JobWorkColumns);
    try {
        TransactionGuard guard(*c);
        if (!list->isEditing())
            list->edit();
        if (shippedDay) {
            list->setValue(kShippedDate, DateValue(*shippedDay));
            // A job shipped without a ship date gets the shipped day as its ship date too, with
            // its week key.
            if (list->isNull(kToBeShipped)) {
                list->setValue(kToBeShipped, DateValue(*shippedDay));
                list->setValue(kToBeShippedWeek, DateValue(JobWeekKey(*shippedDay, ctx.WeekKeyDay)));
            }
        }
        {
            // Set by hand rather than through FlagScope, so the catch below has to clear it on
            // failure.
            ctx.InternalEdit = true;
            DatasetRecord r(*list);
            SetDoneCountsToPieces(r);
            r.setBool(kDone, true);
            list->post();   // the record rules bring the to-do counts to 0
            ctx.InternalEdit = false;
        }
        // The current row was just posted with its shipped date, so the blank test passes over it
        // and only the family's other rows change.
        if (shippedDay && !jobId.isEmpty()) {
            FlagScope internal(ctx.InternalEdit, true);
            SpreadShippedDay(*c, work, jobId, *shippedDay, true, ctx.WeekKeyDay);
        }
        guard.commit();
    } catch (...) {
        // Cleared again here because a throw from the post skips the reset above.
        ctx.InternalEdit = false;
        ReopenOn(*list, x);
        throw;
    }
    // Posted only after a commit.
    PostMessage(env.dates.target, WM_REQUERYSCHEDULE);
}

bool SetJobNotDone(Dataset &jobList, JobRuleContext &ctx)
{
    if (!jobList.isOpen() || jobList.isEmpty())
        return false;
    const qint64 remembered = CurrentJobRowId(jobList);
    // InternalEdit is set around the post and cleared on both ways out.
    ctx.InternalEdit = true;
    try {
        if (!jobList.isEditing())
            jobList.edit();
        jobList.setValue(kDone, false);
        jobList.post();
    } catch (...) {
        ctx.InternalEdit = false;
        try {
            // The failed edit is cancelled, any failure of the cancel ignored, before the first
            // error is rethrown.
            jobList.cancel();
        } catch (...) {
        }
        throw;
    }
    ctx.InternalEdit = false;
    bool anyDone = false;
    // The scan stops at the first row still done; three rows where only the current one was done
    // answer false.
    for (int r = 0; r < jobList.recordCount() && !anyDone; ++r)
        anyDone = VarToBoolDef(jobList.value(r, kDone));
    // The remembered row is located again after the scan.
    if (remembered > 0)
        jobList.locateId(remembered);
    return anyDone;
}

// --- multi-day dialog -------------------------------------------------------------------------

DistributionSplitResult MoveRemainingToAnotherDay(DistributionCommandEnv &env, double day)
{
    DistributionSplitResult result;
    Dataset *ds = env.family;
    Connection *c = env.connection ? env.connection : (ds ? ds->connection() : nullptr);
    if (!ds || !ds->isOpen() || ds->isEmpty() || !c)
        return result;
    if (ds->isEditing())
        ds->post();
    // Level 0 leads to a first split below; a negative level returns with ran false.
    const int level = VarToIntDef(ds->value(kSplitLevel));
    // The family's totals row stays what it is.
    if (level < 0)
        return result;
    JobRuleContext fallback;
    JobRuleContext &ctx = env.ctx ? *env.ctx : fallback;
    const QString field = DateGroupFieldOf(env.DateGroupField);
    const qint64 x = CurrentJobRowId(*ds);

    // The work columns hold the outlet sizes on every store.
    Dataset snapshotSet;
    OpenRow(snapshotSet, *c, CheckedColumns(env.columns.JobWorkColumns), x);
    const JobRecord snapshot = RecordOfCurrentRow(snapshotSet);
    snapshotSet.close();
    const DoneFractions fractions = ComputeDoneFractions(snapshot);
    const SplitShareModes modes = ModesOf(ctx);
    result.firstSplit = level == 0;

    {
        ControlsSuspended suspended(*ds);
        try {
            TransactionGuard guard(*c);
            qint64 d = x;
            if (result.firstSplit) {
                ds->edit();
                ds->setValue(kSplitLevel, -1);
                ds->post();
                d = DuplicateJobRecord(*c, x, env.columns, &ctx);
                // Reopened so the dataset holds the new duplicate, then located back on x to reset
                // the whole record's done counts.
                ds->close();
                ds->open();
                if (!ds->locateId(x))
                    throw DbError(DbErrorKind::RowChanged, QStringLiteral("Job record %1 not found").arg(x));
                ds->edit();
                DatasetRecord whole(*ds);
                ResetDoneCounts(whole);
                ds->post();
            }
            result.donePartId = d;
            // For a first split d is the duplicate; otherwise d is x, the current part itself.
            if (!ds->locateId(d))
                throw DbError(DbErrorKind::RowChanged, QStringLiteral("Job record %1 not found").arg(d));
            ds->edit();
            {
                DatasetRecord r(*ds);
                r.setInt(kSplitLevel, 1);
                r.setBool(kDone, true);
                WriteSplitShare(r, snapshot, fractions, SplitShare::Done, modes);
            }
            ds->post();
            // Written after the post because the dialog's columns may lack the outlet sizes.
            WriteOutletSizes(*c, *ds, d, snapshot, fractions, SplitShare::Done, modes);

            const qint64 rem = DuplicateJobRecord(*c, x, env.columns, &ctx);
            result.remainingId = rem;
            // Reopened again so the second duplicate can be located and edited.
            ds->close();
            ds->open();
            if (!ds->locateId(rem))
                throw DbError(DbErrorKind::RowChanged, QStringLiteral("Job record %1 not found").arg(rem));
            ds->edit();
            {
                DatasetRecord r(*ds);
                r.setInt(kSplitLevel, 1);
                // Unlike the main window's split, no week keys are written here and no LastUpdated
                // or LastModifiedByLister stamp is set.
                MoveToDay(r, field, day, ctx.WeekKeyDay, false);
                r.setBool(kMarked, false);
                r.setBool(kDone, false);
                WriteSplitShare(r, snapshot, fractions, SplitShare::Remaining, modes);
                // The remaining part's done counts are reset, as the whole record's were above.
                ResetDoneCounts(r);
            }
            ds->post();
            WriteOutletSizes(*c, *ds, rem, snapshot, fractions, SplitShare::Remaining, modes);
            guard.commit();
        } catch (...) {
            ReopenOn(*ds, x);
            throw;
        }
        result.ran = true;
    }
    // Posted only after a commit; nothing is renumbered here, and the dialog is asked to check its
    // split totals.
    PostMessage(env.dialog, WM_CHECKSPLITTOTALS);
    return result;
}

void SetDistributionDoneAndShipped(DistributionCommandEnv &env, std::optional<double> shippedDay)
{
    Dataset *ds = env.family;
    Connection *c = env.connection ? env.connection : (ds ? ds->connection() : nullptr);
    if (!ds || !ds->isOpen() || ds->isEmpty() || !c)
        return;
    const qint64 x = CurrentJobRowId(*ds);
    const QString jobId = VarToTrimmedStr(ds->value(kJobId));
    // The spread uses the grid columns, checked before the transaction opens.
    const QString grid = CheckedColumns(env.columns.JobGridColumns);
    try {
        TransactionGuard guard(*c);
        if (!ds->isEditing())
            ds->edit();
        DatasetRecord r(*ds);
        // The job's own to-be-shipped date is left as it is, and the spread below does not fill it
        // either.
        if (shippedDay)
            r.setValue(kShippedDate, DateValue(*shippedDay));
        SetDoneCountsToPieces(r);
        r.setBool(kDone, true);
        ds->post();
        if (shippedDay && !jobId.isEmpty())
            SpreadShippedDay(*c, grid, jobId, *shippedDay, false, 0);
        guard.commit();
    } catch (...) {
        ReopenOn(*ds, x);
        throw;
    }
    // The other rows were written past the dialog's dataset: read them again,
    // so that a later edit there does not meet values it no longer holds.
    ReopenOn(*ds, x);
}

bool SetDistributionNotDone(DistributionCommandEnv &env)
{
    // No context flag is set here, unlike SetJobNotDone.
    Dataset *ds = env.family;
    if (!ds || !ds->isOpen() || ds->isEmpty())
        return false;
    const qint64 remembered = CurrentJobRowId(*ds);
    try {
        if (!ds->isEditing())
            ds->edit();
        ds->setValue(kDone, false);
        ds->post();
    } catch (...) {
        try {
            ds->cancel();
        } catch (...) {
        }
        throw;
    }
    // Answers whether any row of the family is still done; the scan stops at the first one found.
    bool anyDone = false;
    for (int r = 0; r < ds->recordCount() && !anyDone; ++r)
        anyDone = VarToBoolDef(ds->value(r, kDone));
    if (remembered > 0)
        ds->locateId(remembered);
    return anyDone;
}
