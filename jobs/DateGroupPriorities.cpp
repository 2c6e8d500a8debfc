/*
 * Renumbers, reads and assigns job priorities within the date groups of JobHeader, and answers the
 * messages and buttons that ask for this. MakeDateGroupCondition turns a date-basis value into the
 * WHERE text every routine uses. RenumberDateGroupPriorities reads a group under lock, hands its
 * rows to PlanDateGroupRenumbering and writes back only the rows the plan changes.
 * AssignNewJobPriorities, the message handlers and MovePriorities all go through it. Where they
 * call it repeatedly they set BulkUpdate, so it skips reopening the job list and posting messages.
 * Context flags are set through FlagScope and are put back on every exit.
 */
#include "jobs/DateGroupPriorities.h"

#include "jobs/rules/WorkAreas.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/SqlDialect.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/ValueConversions.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/FlagScope.h"

#include <QHash>

#include <cmath>
#include <limits>
#include <memory>

// Shown through ErrorOnce at most once per renumbering call, however many rows fail to write.
const QString kRenumberErrorText =
    QStringLiteral("The administrator of this database may need to do a \"Rebuild/Repair current database\" on this file.");
const QString kRenumberErrorCaption = QStringLiteral("Database error encountered");
// Shown only when a deadlock repeats on the second attempt, and only when stopOnFailure is off.
const QString kRenumberBusyText =
    QStringLiteral("The priorities of this date could not be renumbered. Please refresh (Ctrl+R) and try again.");

namespace {

const QString kId = QStringLiteral("ID");
const QString kPriority = QStringLiteral("Priority");

// Shows the database error once per call.
struct ErrorOnce {
    // Set by the first report; later reports of the same call return at once, and the flag becomes
    // RenumberResult::errorShown.
    bool shown = false;
    void report()
    {
        if (shown)
            return;
        shown = true;
        AppTimedMessageBox(kRenumberErrorText, kRenumberErrorCaption, MB_OK);
    }
};

// Answers 0 for a closed or empty dataset, so a comparison against a real job ID treats the list
// as not on that job.
qint64 CurrentId(const Dataset &ds)
{
    if (!ds.isOpen() || ds.isEmpty())
        return 0;
    return VarToIntDef(ds.value(kId));
}

// Keeps null apart from 0: a null priority or to-do count reaches the planner as empty rather than
// as the number 0.
std::optional<int> OptionalInt(const QVariant &v)
{
    if (IsNullValue(v))
        return std::nullopt;
    return VarToIntDef(v);
}

// Narrows a message parameter to int by saturating, never wrapping: 3000000000 becomes 2147483647
// and -3000000000 becomes -2147483648.
int ClampToInt(qint64 v)
{
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}

// The columns the renumbering reads, in this order.
const QStringList &RenumberColumns()
{
    // Built once on first use; the project name goes through SqlIdentifier because it holds a
    // space.
    static const QStringList cols = [] {
        QStringList c{kId, kPriority, QStringLiteral("OldID"), SqlIdentifier(QStringLiteral("Project Name")),
                      QStringLiteral("Orrery")};
        for (WorkArea a : kWorkAreas)
            c << AreaFields(a).toDo;
        for (WorkArea a : kWorkAreas)
            c << AreaFields(a).pieces;
        for (WorkArea a : kWorkAreas)
            c << AreaFields(a).done;
        return c;
    }();
    return cols;
}

// The offsets follow RenumberColumns: five fixed columns at 0 to 4, then to-do columns from 5,
// pieces from 13 and done from 21, eight per block.
DateGroupRow RowFrom(const QVariantList &v)
{
    DateGroupRow r;
    r.id = VarToIntDef(v.value(0));
    r.priority = OptionalInt(v.value(1));
    r.oldId = OptionalInt(v.value(2));
    r.projectName = VarToStrDef(v.value(3));
    r.orrery = VarToStrDef(v.value(4));
    for (int a = 0; a < 8; ++a) {
        r.toDo[size_t(a)] = OptionalInt(v.value(5 + a));
        r.pieces[size_t(a)] = VarToIntDef(v.value(13 + a));
        r.done[size_t(a)] = VarToIntDef(v.value(21 + a));
    }
    return r;
}

// Calls the progress callback only when one is set, so the routines run the same without a
// progress window.
void Status(const DateGroupEnv &env, const QString &text)
{
    if (env.progressStatus)
        env.progressStatus(text);
}

}   // namespace

QString CanonicalDateGroupField(const QString &name)
{
    // Trims and ignores case, then answers the program's spelling, so " tobeshipped " gives
    // "ToBeShipped". Only these two names pass, which keeps any other text out of the SQL the
    // field name is pasted into.
    for (const QString &f : {QStringLiteral("PlannedDlvDate"), QStringLiteral("ToBeShipped")}) {
        if (name.trimmed().compare(f, Qt::CaseInsensitive) == 0)
            return f;
    }
    return {};
}

std::optional<qint64> DateGroupDay(const QVariant &dateValue)
{
    if (IsNullValue(dateValue))
        return std::nullopt;
    // Numbers and date-times are read as day serials directly; any other value goes through date
    // conversion.
    const double d = (IsNumberVariant(dateValue) || IsDateTimeVariant(dateValue)) ? VarToFloatDef(dateValue)
                                                                                  : VarToDateDef(dateValue);
    // An infinite or NaN serial is given day 0, not the null group.
    if (!std::isfinite(d))
        return qint64(0);
    // Truncation is toward zero: 45123.75 gives 45123, and -0.5 gives 0.
    return qint64(std::trunc(d));
}

DateGroupCondition MakeDateGroupCondition(const DateGroupEnv &env, const QVariant &dateValue, bool blankAsNull)
{
    const QString field = CanonicalDateGroupField(env.DateGroupField);
    if (field.isEmpty())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Unknown date group field"));
    const bool server = env.connection && env.connection->isServer();
    DateGroupCondition c;
    const std::optional<qint64> day = DateGroupDay(dateValue);
    // With blankAsNull, a value that IsBlankDate counts as blank takes the IS NULL form even if it
    // converts to a day. Without it, only a null value does. The !day test below keeps a null
    // value in the null form either way.
    const bool nullForm = blankAsNull ? IsBlankDate(dateValue) : !day.has_value();
    if (nullForm || !day) {
        c.sql = SqlIsNullTest(field, server);
    } else {
        c.sql = SqlDateOnly(field, server) + QStringLiteral(" = ?");
        c.values << *day;
    }
    // Only the server store holds several warehouses, so only there is the warehouse code bound as
    // a value after the day.
    if (server) {
        c.sql += QStringLiteral(" AND Warehouse = ?");
        c.values << env.Warehouse;
    }
    return c;
}

RenumberResult RenumberDateGroupPriorities(DateGroupEnv &env, const QVariant &v, qint64 jobId, int target,
                                           bool placeAtEnd)
{
    RenumberResult result;
    // ran stays false when a given job list is closed or there is no connection; a missing job
    // list alone does not stop the pass.
    if ((env.jobList && !env.jobList->isOpen()) || !env.connection)
        return result;
    JobRuleContext fallback;
    // Without a caller context the flags are set on a local one, so SkipRecordRules and BulkUpdate
    // then matter only inside this call.
    JobRuleContext &ctx = env.ctx ? *env.ctx : fallback;
    Connection &c = *env.connection;
    ErrorOnce error;

    {
        // Written straight to the rows: no record rules, no stamps.
        FlagScope skip(ctx.SkipRecordRules, true);

        std::unique_ptr<TransactionGuard> guard;
        QList<QVariantList> data;
        // A deadlock with another copy renumbering the same group is tried
        // once more; the server has undone this side's transaction.
        for (int attempt = 0;; ++attempt) {
            try {
                // Built inside the try, so an unknown date-basis field raises DbError and takes
                // the same path as a failed read.
                const DateGroupCondition cond = MakeDateGroupCondition(env, v, false);
                QString sql = QStringLiteral("SELECT %1 FROM JobHeader WHERE %2")
                                  .arg(RenumberColumns().join(QStringLiteral(", ")), cond.sql);
                // The group stays as read until it is written: SQLite holds the
                // write lock from the start of the transaction, the server locks
                // the rows, always in the same order so that two copies
                // renumbering one group wait for each other instead of
                // deadlocking.
                if (c.isServer())
                    sql += QStringLiteral(" ORDER BY ID FOR UPDATE");
                // The transaction opens before the read, so the rows read are the rows later
                // written, under the same lock.
                guard = std::make_unique<TransactionGuard>(c);
                data = c.rows(sql, cond.values);
                break;
            } catch (const DbError &e) {
                // Dropping the guard ends this attempt's transaction before a retry or a return.
                guard.reset();
                if (e.isDeadlock() && attempt == 0)
                    continue;
                if (env.stopOnFailure)
                    throw;
                if (e.isDeadlock())
                    AppTimedMessageBox(kRenumberBusyText, kRenumberErrorCaption, MB_OK | MB_ICONWARNING);
                // After a read failure the groups are still redrawn while ran stays false;
                // FlagScope puts SkipRecordRules back as the function returns.
                PostMessage(env.target, WM_REGROUP, 0, env.TopRowIndex);
                return result;
            }
        }

        std::vector<DateGroupRow> rows;
        rows.reserve(size_t(data.size()));
        for (const QVariantList &r : data)
            rows.push_back(RowFrom(r));
        result.rows = int(rows.size());
        RenumberRequest request;
        request.jobId = jobId;
        request.target = target;
        request.placeAtEnd = placeAtEnd;
        request.noneWarehouseMode = ctx.NoneWarehouseMode;
        // Each planned row names its index in rows, its ID, and the OldID and priority to write.
        // It also carries to-do counts and the hand-pick mark when those are to change.
        const RenumberPlan plan = PlanDateGroupRenumbering(rows, request);

        // The SET text for all to-do columns, built once per call and appended only for rows whose
        // plan carries to-do counts. It follows kWorkAreas order, like the values bound after it.
        const QString toDoSet = [] {
            QStringList s;
            for (WorkArea a : kWorkAreas)
                s << AreaFields(a).toDo + QStringLiteral(" = ?");
            return QStringLiteral(", ") + s.join(QStringLiteral(", "));
        }();
        for (const RenumberedRow &r : plan.rows) {
            const DateGroupRow &row = rows[size_t(r.index)];
            // The status line names every planned row, including those skipped as unchanged.
            Status(env, row.projectName);
            // Rows the plan leaves as they are cost no write and are not counted in written.
            if (!r.changes(row))
                continue;
            QString sql = QStringLiteral("UPDATE JobHeader SET OldID = ?, Priority = ?");
            QVariantList binds{r.oldId, r.priority};
            if (r.toDo) {
                sql += toDoSet;
                for (int n : *r.toDo)
                    binds << n;
            }
            if (r.setHandPick) {
                sql += QStringLiteral(", Orrery = ?");
                binds << kHandPickText;
            }
            sql += QStringLiteral(" WHERE ID = ?");
            binds << r.id;
            // A savepoint per row: a row that fails keeps its values and
            // leaves the rest of the group's writes standing.
            bool open = false;
            try {
                c.begin();
                open = true;
                c.execute(sql, binds);
                c.commit();
                ++result.written;
            } catch (const DbError &) {
                if (open)
                    c.rollback();
                if (env.stopOnFailure)
                    throw;
                ++result.failed;
                error.report();
            }
        }
        try {
            // Only this commit of the outer transaction makes the per-row writes last.
            guard->commit();
        } catch (const DbError &) {
            guard.reset();
            if (env.stopOnFailure)
                throw;
            // A failed outer commit loses every row's write, so all rows count as failed and none
            // as written.
            result.failed = result.rows;
            result.written = 0;
            error.report();
        }
        Status(env, QStringLiteral("Completed"));
        result.ran = true;
    }

    // Under BulkUpdate the list is left as it is and no messages are posted. This runs after the
    // scope above has put SkipRecordRules back.
    if (!ctx.BulkUpdate) {
        if (env.jobList) {
            Dataset &list = *env.jobList;
            // Controls are disabled for the reopen and enabled again even when it fails, because
            // the error is swallowed inside the try.
            list.disableControls();
            try {
                list.close();
                list.open();
                // Brings the moved job back as the current row.
                list.locateId(jobId);
            } catch (const DbError &) {
            }
            list.enableControls();
        }
        PostMessage(env.target, WM_REGROUP, 0, env.TopRowIndex);
        PostMessage(env.target, WM_EXPANDFOCUSEDGROUP);
    }
    result.errorShown = error.shown;
    return result;
}

int LastPriorityInDateGroup(const DateGroupEnv &env, const QVariant &v)
{
    if (!env.connection)
        throw DbError(DbErrorKind::Connection, QStringLiteral("No schedule connection"));
    // Here a blank date counts as the null group, unlike the renumbering read.
    const DateGroupCondition cond = MakeDateGroupCondition(env, v, true);
    // Rows still at kUnplacedPriority are left out of both the count and the maximum. Rows at 1, 1
    // and 2 give a count of 3 against a maximum of 2, so 3; rows at 1, 2 and 7 give 7.
    const QList<QVariantList> rows = env.connection->rows(
        QStringLiteral("SELECT COUNT(*), MAX(Priority) FROM JobHeader WHERE %1 AND Priority <> %2")
            .arg(cond.sql)
            .arg(kUnplacedPriority),
        cond.values);
    if (rows.isEmpty())
        return 0;
    return LastPriorityOf(VarToIntDef(rows.first().value(0)), OptionalInt(rows.first().value(1)));
}

AssignResult AssignNewJobPriorities(DateGroupEnv &env)
{
    AssignResult result;
    // Unlike the renumbering, this needs a caller context, because it attaches the record rules to
    // it.
    if ((env.jobList && !env.jobList->isOpen()) || !env.connection || !env.ctx)
        return result;
    // The column list is pasted into the SQL, so anything but a plain list raises before a query
    // runs.
    if (!IsPlainColumnList(env.JobGridColumns))
        throw DbError(DbErrorKind::Other, QStringLiteral("Invalid column list"));
    const QString field = CanonicalDateGroupField(env.DateGroupField);
    if (field.isEmpty())
        throw DbError(DbErrorKind::FieldNotFound, QStringLiteral("Unknown date group field"));
    Connection &c = *env.connection;
    JobRuleContext &ctx = *env.ctx;

    // Put back on every way out, an error of a query included.
    SuppressErrorReportsGuard quiet;
    FlagScope bulk(ctx.BulkUpdate, true);

    QString warehouse;
    QVariantList warehouseValues;
    if (c.isServer()) {
        warehouse = QStringLiteral(" AND Warehouse = ?");
        warehouseValues << env.Warehouse;
    }

    Dataset ds;
    ds.setConnection(&c);
    ApplyJobHeaderFieldTypes(ds);
    // Declared after ds, so the record rules are detached before ds is destroyed, on every way out
    // including a throw.
    struct Detach {
        Dataset &ds;
        ~Detach() { DetachJobRecordRules(ds); }
    } detach{ds};
    ds.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE Priority = %2%3")
                  .arg(env.JobGridColumns)
                  .arg(kUnplacedPriority)
                  .arg(warehouse),
              warehouseValues);
    ds.open();
    // Attached after the open, so the record rules run on each post below.
    AttachJobRecordRules(ds, ctx);
    result.ran = true;

    for (int r = 0; r < ds.recordCount(); ++r) {
        ds.moveTo(r);
        const qint64 id = VarToIntDef(ds.value(kId));
        const QVariant v = ds.value(field);
        bool placed = false;
        {
            // The last priority is read and the job placed after it in one
            // transaction, so each new job of a group gets the next number.
            TransactionGuard guard(c);
            // LastPriorityInDateGroup raises on a failed query outside the try. That ends the
            // whole pass, with BulkUpdate and error reports put back.
            const int p = NextPriorityAfter(LastPriorityInDateGroup(env, v));
            try {
                ds.edit();
                ds.setValue(kPriority, p);
                for (WorkArea a : kWorkAreas) {
                    const AreaFieldNames &f = AreaFields(a);
                    // Each area's to-do count starts as pieces less done, with a null count read
                    // as 0.
                    ds.setValue(f.toDo, VarToIntDef(ds.value(f.pieces)) - VarToIntDef(ds.value(f.done)));
                }
                ds.post();
                guard.commit();
                placed = true;
            } catch (const DbError &) {
                // A failed post can leave the row in edit; cancelling lets the next moveTo go
                // ahead.
                if (ds.isEditing())
                    ds.cancel();
            }
        }
        if (placed) {
            ++result.placed;
        } else {
            Status(env, QStringLiteral("Altering Priorities of data"));
            // With BulkUpdate set, the renumbering neither reopens the job list nor posts
            // messages. Target 0 with placeAtEnd puts the job last in its group.
            RenumberDateGroupPriorities(env, v, id, 0, true);
            ++result.renumbered;
        }
        ds.locateId(id);
    }

    // Rows with a to-do count missing: the record rules derive them all.
    QStringList nullTests;
    // Only these six to-do columns are tested. ds is closed and reopened on the new query with the
    // record rules still attached.
    for (const char *name : {"LineToDo", "NippleToDo", "WeldedToDo", "NonWeldedToDo", "OutletsToDo", "HangerToDo"})
        nullTests << SqlIsNullTest(QLatin1String(name), c.isServer());
    ds.close();
    ds.setSql(QStringLiteral("SELECT %1 FROM JobHeader WHERE (%2)%3")
                  .arg(env.JobGridColumns, nullTests.join(QStringLiteral(" OR ")), warehouse),
              warehouseValues);
    ds.open();
    const QString nippleToDo = AreaFields(WorkArea::Nipple).toDo;
    for (int r = 0; r < ds.recordCount(); ++r) {
        ds.moveTo(r);
        ds.edit();
        // Writing the nipple to-do count back, a null as 0, puts the row in edit so that its post
        // runs the record rules.
        ds.setValue(nippleToDo, VarToIntDef(ds.value(nippleToDo)));
        ds.post();
        // Counted per row posted; a failed post raises out of the pass.
        ++result.repaired;
    }
    ds.close();
    return result;
}

bool HandleRenumberPriority(DateGroupEnv &env, WPARAM jobId, LPARAM position)
{
    // The job's group is read from the job list, so an empty or closed list answers false.
    if (!env.jobList || !env.jobList->isOpen() || env.jobList->isEmpty())
        return false;
    Dataset &list = *env.jobList;
    const QString field = CanonicalDateGroupField(env.DateGroupField);
    if (field.isEmpty())
        return false;
    // The list is moved only when its current row is not already the job.
    if (CurrentId(list) != qint64(jobId) && !list.locateId(qint64(jobId)))
        return false;   // not in the list: its group is unknown
    const QVariant v = list.value(field);
    // A negative position means the end of the group: -1 gives target 0 with placeAtEnd, while 3
    // gives target 3.
    const int target = position >= 0 ? ClampToInt(position) : 0;
    // Answers ran, which is false when the group could not be read.
    return RenumberDateGroupPriorities(env, v, qint64(jobId), target, position < 0).ran;
}

void HandleRenumberAfterDateMove(DateGroupEnv &env, WPARAM oldDate)
{
    const QString field = CanonicalDateGroupField(env.DateGroupField);
    if (env.jobList && env.jobList->isOpen() && !field.isEmpty()) {
        Dataset &list = *env.jobList;
        if (oldDate > 0) {
            // The yyyymmdd number is turned into a date; a number that does not convert gives
            // NoDate, and no row is searched.
            const double date = YMDIntToDate(ClampToInt(oldDate));
            const std::optional<qint64> day = DateGroupDay(QVariant(date));
            int found = -1;
            if (date != NoDate) {
                // The first listed row whose day equals the old day stands for the group the job
                // left; if none is found, nothing is renumbered.
                for (int r = 0; r < list.recordCount() && found < 0; ++r) {
                    if (DateGroupDay(list.value(r, field)) == day)
                        found = r;
                }
            }
            if (found >= 0) {
                // The group is closed up with the found row kept in its place
                // (its priority may lie beyond the group's size).
                list.moveTo(found);
                RenumberDateGroupPriorities(env, list.value(field), CurrentId(list), 0, false);
            }
        } else if (!list.isEmpty() && !list.eof()) {
            // The value 0 is not null: the group of day 0, normally empty.
            RenumberDateGroupPriorities(env, QVariant(0), CurrentId(list), 0, false);
        }
    }
    // Posted on every path, even when nothing was renumbered or the list was closed.
    PostMessage(env.target, WM_REQUERYSCHEDULE);
}

std::vector<PriorityMoveStep> MovePriorities(DateGroupEnv &env, const QList<qint64> &selectedIds, bool up,
                                             bool ctrl)
{
    if (!env.jobList || !env.jobList->isOpen() || !env.ctx)
        return {};
    const QString field = CanonicalDateGroupField(env.DateGroupField);
    if (field.isEmpty())
        return {};
    Dataset &list = *env.jobList;
    // With BulkUpdate set, each renumbering skips its reopening and messages, so one WM_REGROUP is
    // posted at the end.
    FlagScope bulk(env.ctx->BulkUpdate, true);

    std::vector<SelectedPriorityJob> selection;
    QHash<qint64, QVariant> dates;
    // Each found job's day and priority feed the planner; its date-basis value is kept by ID for
    // the renumbering of its group.
    for (qint64 id : selectedIds) {
        if (!list.locateId(id))
            continue;
        const QVariant v = list.value(field);
        selection.push_back({id, DateGroupDay(v), VarToIntDef(list.value(kPriority))});
        dates.insert(id, v);
    }
    const std::vector<PriorityMoveStep> steps = up ? PlanPriorityUp(selection, ctrl) : PlanPriorityDown(selection, ctrl);
    for (const PriorityMoveStep &s : steps)
        RenumberDateGroupPriorities(env, dates.value(s.id), s.id, s.target, s.placeAtEnd);
    // The last selected job that was found becomes current.
    if (!selection.empty())
        list.locateId(selection.back().id);
    PostMessage(env.target, WM_REGROUP, 0, env.TopRowIndex);
    return steps;
}
