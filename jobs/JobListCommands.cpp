/*
 * Runs the job list's Add Job and Delete Job commands and turns recurring events into jobs, all
 * through one JobListEnv: the schedule connection and job list come from env.dates, the events
 * from env.events. Adding appends through the job list, posts, requeries and returns to the new
 * row. Deleting walks the selected IDs, removes each row and its orphaned Scrap rows in one
 * transaction per row, and then renumbers the date group of whatever row is current.
 * AppendRecurringJob copies from the events' current row, so AddRecurringJobsForDate moves the
 * events cursor to each due event first and puts it back afterwards.
 */
#include "jobs/JobListCommands.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/Prompter.h"
#include "common/SqlDialect.h"
#include "common/SystemInfo.h"
#include "common/ValueConversions.h"
#include "jobs/JobStoreRules.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <QApplication>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const QString kId = QStringLiteral("ID");
const QString kJobId = QStringLiteral("JobID");
const QString kLastAdd = QStringLiteral("LastAdd");

// 0 stands for no row when closed or empty, so comparisons against a real ID fail instead of
// raising.
qint64 CurrentId(const Dataset &ds)
{
    if (!ds.isOpen() || ds.isEmpty())
        return 0;
    return ds.value(kId).toLongLong();
}

// Raises instead of returning null, so a command stops before it opens a transaction or writes
// anything.
Connection &ScheduleConnection(JobListEnv &env)
{
    if (!env.dates.connection)
        throw DbError(DbErrorKind::Connection, QStringLiteral("The schedule is not connected."));
    return *env.dates.connection;
}

Dataset &JobList(JobListEnv &env)
{
    if (!env.dates.jobList || !env.dates.jobList->isOpen())
        throw DbError(DbErrorKind::Other, QStringLiteral("The job list is not open."));
    return *env.dates.jobList;
}

// Leaves a half-made row behind without letting a second error hide the one being handled; any
// error from cancel is dropped.
void CancelQuietly(Dataset *ds)
{
    try {
        if (ds && ds->isEditing())
            ds->cancel();
    } catch (...) {
    }
}

// Moves the event's LastAdd to the day when it is earlier (by whole days) or
// empty; answers whether the row was changed.
bool MoveLastAddForward(Connection &c, qint64 eventId, double date)
{
    // Example: a stored LastAdd of 45000.6 is day 45000, and a date of 45001.3 compares as 45001,
    // so the row updates. A LastAdd of 45001.2 is the same day, so nothing changes. The stored
    // value is the full date, fraction included.
    const QString sql = QStringLiteral("UPDATE Recurring SET LastAdd = ? WHERE ID = ? AND (LastAdd IS NULL OR ")
                        + SqlDateOnly(kLastAdd, c.isServer()) + QStringLiteral(" < ?)");
    // Exactly one row changed means this call won the day. 0 means LastAdd was already on that day
    // or later, or no event has that ID.
    return c.execute(sql, {QVariant::fromValue(TDateTime(date)), eventId, qint64(std::trunc(date))}) == 1;
}

// The events as read again from the store, the current one kept.
void RefreshEvents(Dataset *events, qint64 keepId)
{
    // Requery and locate errors are dropped, so a refresh never replaces the error the caller is
    // raising; a keepId of 0 skips the locate.
    if (!events || !events->isOpen())
        return;
    try {
        events->requery();
        if (keepId > 0)
            events->locateId(keepId);
    } catch (const DbError &) {
    }
}

// Keeps the busy cursor for one scope; the destructor restores it on every exit, thrown ones
// included.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

// --- Add Job -------------------------------------------------------------------------------------------

AddJobResult AddJob(JobListEnv &env)
{
    // With no job list, id stays -1, no box is shown and no message is posted.
    AddJobResult result;
    Dataset *list = env.dates.jobList;
    if (!list)
        return result;
    // InternalEdit stays set for the whole command; a null context hands FlagScope nullptr.
    FlagScope internal(env.dates.ctx ? &env.dates.ctx->InternalEdit : nullptr, true);
    list->disableControls();
    try {
        if (!list->isOpen())
            list->open();
        list->append();
        QUuid guid;
        TGuidEx::NewGuid(guid);
        list->setValue(kJobId, TGuidEx::GuidText(guid));
        list->setValue(QStringLiteral("Warehouse"), env.dates.Warehouse);
        // Each crew field gets the lookup's count for its area name, or 1 when menForArea is
        // unset.
        for (const CrewAreaName &a : kNewJobCrewAreas) {
            const QString area = QString::fromLatin1(a.area);
            list->setValue(QString::fromLatin1(a.field), env.menForArea ? env.menForArea(area) : 1);
        }
        list->setValue(QStringLiteral("ListerName"), env.ListerName);
        // Both stores get a number: the server's column has no default.
        list->setValue(QStringLiteral("Priority"), 0);
        if (list->isEditing())
            list->post();
        // The ID is read after the post and before the requery; the requery moves the cursor, so
        // locateId returns to the stored row.
        result.id = list->value(kId).toLongLong();
        list->requery();
        list->locateId(result.id);
    } catch (const std::exception &) {
        result.failed = true;
        CancelQuietly(list);
    }
    list->enableControls();
    if (result.failed)
        AppTimedMessageBox(JobListTexts::AddFailed, JobListTexts::AddFailedCaption, MB_OK);
    // Decided by whether an ID was read, not by failure, so a posted row is always announced.
    if (result.id >= 0) {
        if (env.bumpChangeCounter)
            env.bumpChangeCounter();
        PostMessage(env.dates.target, WM_POLLCHANGES, 0, 0);
    }
    return result;
}

// --- Delete Job ------------------------------------------------------------------------------------------

QString DeleteJobsQuestion(int selectedCount)
{
    // Example: a count of 0 or 1 ends the question with "Job"; a count of 3 ends it with "3 Jobs".
    return JobListTexts::DeleteQuestion
           + (selectedCount < 2 ? QStringLiteral("Job") : QString::number(selectedCount) + QStringLiteral(" Jobs"));
}

void DeleteCurrentJobRow(JobListEnv &env)
{
    Connection &c = ScheduleConnection(env);
    Dataset &list = JobList(env);
    // Read before remove, while the list is still on the row being deleted.
    const QString jobId = VarToTrimmedStr(list.value(kJobId));
    // The remove and the Scrap delete commit together; a throw before commit leaves the guard
    // uncommitted.
    TransactionGuard guard(c);
    list.remove();
    // The family's other rows still need the scrap rows; an empty JobID
    // names no family.
    if (!jobId.isEmpty())
        c.execute(QStringLiteral("DELETE FROM Scrap WHERE JobID = ? AND NOT EXISTS "
                                 "(SELECT 1 FROM JobHeader WHERE JobID = ?)"),
                  {jobId, jobId});
    guard.commit();
}

DeleteJobsResult DeleteJobs(JobListEnv &env, const QVector<qint64> &selectedIds, int selectedCount)
{
    DeleteJobsResult result;
    result.asked = true;
    // Any answer other than Yes, a timeout included, returns with asked true and confirmed false.
    if (AppTimedMessageBox(DeleteJobsQuestion(selectedCount), JobListTexts::Confirmation, MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return result;
    result.confirmed = true;
    Dataset *list = env.dates.jobList;
    if (!list)
        return result;
    // The focused row stands for an empty selection.
    const int count = int(std::min<qsizetype>(selectedIds.size(), std::max(selectedCount, 1)));
    WaitCursor wait;
    std::exception_ptr failure;
    try {
        for (int i = 0; i < count; ++i) {
            const qint64 id = selectedIds.at(i);
            // Locates only when not already there. The second check skips an ID that is no longer
            // in the list rather than deleting whatever row is current.
            if (CurrentId(*list) != id)
                list->locateId(id);
            if (CurrentId(*list) != id)
                continue;
            DeleteCurrentJobRow(env);
            ++result.deleted;
        }
    } catch (...) {
        // The error is kept, not raised, so the renumbering below still runs; the requery brings
        // the list back to stored rows after the cancel.
        failure = std::current_exception();
        CancelQuietly(list);
        try {
            if (list->isOpen())
                list->requery();
        } catch (...) {
        }
    }
    // The group of the row now current is numbered 1, 2, ... again, that
    // row kept in its place; an empty list leaves the unassigned group.
    try {
        QVariant dateValue;
        qint64 id = 0;
        if (list->isOpen() && !list->isEmpty()) {
            // With no usable group field, dateValue stays invalid, and an empty list leaves id at
            // 0.
            const QString field = CanonicalDateGroupField(env.dates.DateGroupField);
            if (!field.isEmpty())
                dateValue = list->value(field);
            id = CurrentId(*list);
        }
        RenumberDateGroupPriorities(env.dates, dateValue, id, 0, false);
    } catch (...) {
        // A loop failure takes precedence; a renumbering error is raised only when the loop
        // succeeded.
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    // Reached only without any failure, because a stored failure is raised just above.
    PostMessage(env.dates.target, WM_CHECKSPLITTOTALS, 0, 0);
    return result;
}

// --- recurring events ---------------------------------------------------------------------------------------

qint64 AppendRecurringJob(JobListEnv &env, int priority, double date, LastAddRule rule)
{
    // No events, or no current event, adds nothing and answers 0.
    if (!env.events || !env.events->isOpen() || env.events->isEmpty())
        return 0;
    Dataset &ev = *env.events;
    const QString project = VarToTrimmedStr(ev.value(QStringLiteral("Project Name")));
    if (project.isEmpty())
        return 0;
    // A date of 0 or less makes an undated job. A claim needs a day, so Claim with no date adds
    // nothing.
    const bool dated = date > 0;
    if (rule == LastAddRule::Claim && !dated)
        return 0;
    Connection &c = ScheduleConnection(env);
    Dataset &list = JobList(env);
    const qint64 eventId = CurrentId(ev);
    const int color = VarToIntDef(ev.value(QStringLiteral("Color")));

    qint64 newId = 0;
    {
        // The claim, the new row and the Forward move share this transaction. The early return of
        // 0 leaves it uncommitted.
        TransactionGuard guard(c);
        if (rule == LastAddRule::Claim && !MoveLastAddForward(c, eventId, date))
            return 0;   // another addition has the day
        try {
            list.append();
            list.setValue(QStringLiteral("Warehouse"), env.dates.Warehouse);
            list.setValue(QStringLiteral("Project Name"), project);
            for (const char *f : {"CompanyName", "ShipVia", "Truck", "TruckColorCode"}) {
                const QString name = QString::fromLatin1(f);
                list.setValue(name, VarToTrimmedStr(ev.value(name)));
            }
            if (color > 0)
                list.setValue(QStringLiteral("Color"), color);
            list.setValue(QStringLiteral("Flagged"), color > 0);
            list.setValue(QStringLiteral("PlannedDlvDate"), PositiveToVar(date));
            list.setValue(QStringLiteral("ToBeShipped"), PositiveToVar(date));
            // 999 is kept for jobs not yet placed.
            list.setValue(QStringLiteral("Priority"), priority == 999 ? 1000 : priority);
            QUuid guid;
            TGuidEx::NewGuid(guid);
            list.setValue(kJobId, TGuidEx::GuidText(guid));
            list.post();
            newId = list.value(kId).toLongLong();
            // Under Forward the job stays whatever the update answers; LastAdd changes only when
            // it is empty or on an earlier day.
            if (rule == LastAddRule::Forward && dated)
                MoveLastAddForward(c, eventId, date);
            guard.commit();
        } catch (...) {
            // After a post, the requery drops the rolled-back row from the list before the error
            // is raised again.
            CancelQuietly(&list);
            if (newId > 0) {
                // Posted, then undone with the transaction.
                try {
                    list.requery();
                } catch (...) {
                }
            }
            throw;
        }
    }
    // The list is requeried only after commit and then moved to the new row; the change counter is
    // bumped only on success.
    list.requery();
    if (newId >= 0 && CurrentId(list) != newId)
        list.locateId(newId);
    if (env.bumpChangeCounter)
        env.bumpChangeCounter();
    return newId;
}

RecurringAddResult AddRecurringJobsForDate(JobListEnv &env, double date)
{
    RecurringAddResult result;
    // Undated days or closed events give an empty result.
    if (!(date > 0) || !env.events || !env.events->isOpen())
        return result;
    Dataset &ev = *env.events;
    const QString name = WeekdayName(date);
    const qint64 day = qint64(std::trunc(date));
    // The due events first: the store's LastAdd decides in the end.
    QVector<qint64> due;
    for (int r = 0; r < ev.recordCount(); ++r) {
        if (VarToTrimmedStr(ev.value(r, QStringLiteral("DayOfWeek"))) != name)
            continue;
        const QVariant last = ev.value(r, kLastAdd);
        // A quick filter on the loaded values. Example: for day 45001, a LastAdd of 45001.8 is
        // skipped and 45000.2 is due. The claim in AppendRecurringJob still decides against the
        // store.
        if (!IsNullValue(last) && qint64(std::trunc(VarToDateDef(last))) >= day)
            continue;
        // IDs are gathered first because each addition reads the events' current row, which the
        // loop below moves.
        due << ev.value(r, kId).toLongLong();
    }
    if (due.isEmpty())
        return result;
    const qint64 keep = CurrentId(ev);
    try {
        for (qint64 id : due) {
            if (!ev.locateId(id))
                continue;
            // Set for every due event that was found, even when its claim fails and no job is
            // added.
            result.added = true;
            if (const qint64 n = AppendRecurringJob(env, 0, date, LastAddRule::Claim); n > 0)
                result.newIds << n;
        }
    } catch (...) {
        // The events are reread and the starting event restored on both the error path and the
        // normal path.
        RefreshEvents(&ev, keep);
        throw;
    }
    RefreshEvents(&ev, keep);
    return result;
}

bool RenumberNewJobGroup(JobListEnv &env, qint64 newId, int target)
{
    // Without a group field or a real ID there is nothing to renumber.
    const QString field = CanonicalDateGroupField(env.dates.DateGroupField);
    if (newId <= 0 || field.isEmpty())
        return false;
    Dataset read;
    read.setConnection(&ScheduleConnection(env));
    ApplyJobHeaderFieldTypes(read);
    // Reads the group value from the store through its own dataset, so the job list's cursor is
    // not moved.
    read.setSql(QStringLiteral("SELECT ID, %1 FROM JobHeader WHERE ID = ?").arg(field), {newId});
    read.open();
    if (read.isEmpty())
        return false;
    const QVariant dateValue = read.value(field);
    read.close();
    // Answers whether the renumbering ran.
    return RenumberDateGroupPriorities(env.dates, dateValue, newId, target, false).ran;
}

QVector<double> RecurringRangeDays(double from, double to)
{
    QVector<double> days;
    // Any day of 0 or less gives no days.
    if (!(from > 0) || !(to > 0))
        return days;
    const qint64 first = qint64(std::trunc(from)), last = qint64(std::trunc(to));
    // Whole days from first to last. Example: from 3.7 to 5.2 gives 3, 4 and 5; first later than
    // last gives none.
    for (qint64 d = first; d <= last; ++d)
        days << double(d);
    return days;
}
