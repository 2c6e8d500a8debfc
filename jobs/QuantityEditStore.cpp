/*
 * Carries a quantity typed into a job grid on to the rest of that job's split family, and checks
 * count entries before they are accepted. ValidateCountEntry refuses or accepts an entry, records
 * the cell's old value and hands the edit to PostQuantityEdit. ApplyQuantityEdit (main job list)
 * and ApplyEditToMarked (multi-day dialog) then act only if the current row is still the edited
 * one. They snapshot rows into JobRecords, let the propagation rules change them, and write back
 * only the changed fields inside one transaction. Both then restore the remembered row and run the
 * split-totals check.
 */
#include "jobs/QuantityEditStore.h"

#include "jobs/rules/WorkAreas.h"

#include "common/ValueConversions.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <optional>

namespace {

const QString kId = QStringLiteral("ID");
const QString kJobId = QStringLiteral("JobID");
const QString kJobNumber = QStringLiteral("JobNumber");
const QString kMarked = QStringLiteral("Marked");
const QString kSplitLevel = QStringLiteral("SplitLevel");

// Puts the list back on the remembered row when it moved.
void Relocate(Dataset &ds, qint64 id)
{
    // Any error while relocating is swallowed, and an id of -1 (no row remembered) leaves the list
    // where it is; a list at eof is relocated even when the id would match.
    try {
        if (id >= 0 && ds.isOpen() && (ds.eof() || CurrentJobRowId(ds) != id))
            ds.locateId(id);
    } catch (const DbError &) {
    }
}

// A record with no changed fields causes no move and no post; otherwise the list moves to the row
// with this id.
void PostRowOf(Dataset &ds, const JobRecord &record, qint64 id)
{
    if (record.changedFields().isEmpty())
        return;
    // A vanished row throws, so the caller's catch cancels the edit and the commit further down is
    // never reached.
    if (CurrentJobRowId(ds) != id && !ds.locateId(id))
        throw DbError(DbErrorKind::RowChanged, QStringLiteral("Job record %1 not found").arg(id));
    if (!ds.isEditing())
        ds.edit();
    WriteChangedFields(record, ds);
    ds.post();
}

}   // namespace

JobRecord RecordOfRow(const Dataset &dataset, int row)
{
    QStringList names;
    for (int i = 0; i < dataset.fieldCount(); ++i)
        names << dataset.fieldName(i);
    // The record gets the dataset's field names in column order, so the index-based reads below
    // line up with the names.
    JobRecord rec(names);
    for (int i = 0; i < dataset.fieldCount(); ++i)
        rec.loadValue(names[i], dataset.value(row, i));
    return rec;
}

JobRecord RecordOfCurrentRow(const Dataset &dataset)
{
    QStringList names;
    for (int i = 0; i < dataset.fieldCount(); ++i)
        names << dataset.fieldName(i);
    JobRecord rec(names);
    // The current row with its pending edit.
    for (int i = 0; i < dataset.fieldCount(); ++i)
        rec.loadValue(names[i], dataset.value(i));
    return rec;
}

// DatasetRecord writes into the dataset's current row, so the caller must first have that row in
// edit; unchanged fields are left as they are.
void WriteChangedFields(const JobRecord &record, Dataset &dataset)
{
    DatasetRecord target(dataset);
    for (const QString &name : record.changedFields())
        target.setValue(name, record.value(name));
}

// --- main window --------------------------------------------------------------------------

QuantityEditResult ApplyQuantityEdit(QuantityEditEnv &env, const PendingQuantityEdit *edit, WPARAM wParam)
{
    // A default result (ran false) is returned when there is no open list.
    QuantityEditResult result;
    Dataset *ds = env.jobList;
    if (!ds || !ds->isOpen())
        return result;
    result.ran = true;
    JobRuleContext fallback;
    // Without a caller context, a local one takes the InternalEdit flag, which is cleared again
    // after the catch below.
    JobRuleContext &ctx = env.ctx ? *env.ctx : fallback;
    ctx.InternalEdit = true;
    // -1 marks an empty list or one at eof; such a value never matches an edit's positive RowId.
    const qint64 remembered = ds->isEmpty() || ds->eof() ? -1 : CurrentJobRowId(*ds);
    // An edit is followed up on its own row only: a message without one, or
    // arriving once its row was left, changes no row.
    const bool onEditedRow = edit && edit->RowId > 0 && edit->RowId == remembered;
    // With no pending edit, skipped stays false and the crew and follow-up checks simply find
    // nothing to do.
    result.skipped = edit && !onEditedRow;
    if (result.skipped && wParam == 0)
        ctx.crew = CrewChangeFlags();   // its crew change cannot reach another row

    try {
        // The men-driven rescale of hours is posted on its own before the quantity follow-up reads
        // the row.
        if (onEditedRow && ctx.crew.any()) {
            if (!ds->isEditing())
                ds->edit();
            DatasetRecord current(*ds);
            RescaleHoursForMen(current, ctx);
            ds->post();
        }
        const QString field = onEditedRow ? CanonicalQuantityField(edit->EditFieldName) : QString();
        // Only a follow-up message (wParam above 0) for a known quantity field that this dataset
        // holds goes on.
        if (wParam > 0 && !field.isEmpty() && IsQuantityField(field) && ds->hasField(field)) {
            JobRecord edited = RecordOfCurrentRow(*ds);
            const qint64 editedId = VarToIntDef(edited.value(kId));
            const int kind = QuantityFieldKind(field);
            const int level = edited.intValue(kSplitLevel);
            const bool isMarked = edited.boolValue(kMarked);
            const QString jobId = edited.trimmedText(kJobId);

            // The family's Marked part among the loaded rows.
            std::optional<JobRecord> marked;
            qint64 markedId = 0;
            // Only a nonzero SplitLevel that is not itself Marked looks for a Marked sibling, the
            // first loaded row with the same JobID other than the edited one.
            if (level != 0 && !isMarked) {
                for (int r = 0; r < ds->recordCount(); ++r) {
                    if (VarToTrimmedStr(ds->value(r, kJobId)) != jobId || !VarToBoolDef(ds->value(r, kMarked)))
                        continue;
                    const qint64 id = VarToIntDef(ds->value(r, kId));
                    if (id == editedId)
                        continue;
                    marked = RecordOfRow(*ds, r);
                    markedId = id;
                    break;
                }
            }

            // The whole-job record, read by its bound JobID.
            Connection *c = ds->connection();
            Dataset wholeSet;
            std::optional<JobRecord> whole;
            // Example: level 1, kind 0, unmarked and no Marked sibling found, so whole is read;
            // with kind 2 it is read only when KeepRatio is set.
            const bool wantWhole =
                level != 0 && ((kind != 2 && !isMarked && !marked) || (kind == 2 && env.KeepRatio));
            if (wantWhole && c && !jobId.isEmpty()) {
                const QString columns = env.JobGridColumns.trimmed().isEmpty() ? QStringLiteral("*")
                                                                               : env.JobGridColumns;
                // The column list is spliced into the SQL text, so it is checked first; JobID and
                // Warehouse go in as bound values.
                if (!IsPlainColumnList(columns))
                    throw DbError(DbErrorKind::Other, QStringLiteral("Invalid column list"));
                QString sql = QStringLiteral("SELECT %1 FROM JobHeader WHERE JobID = ? AND SplitLevel < 0").arg(columns);
                QVariantList binds{jobId};
                // On a server connection with a Warehouse set, the whole-job row is also limited
                // to that warehouse.
                if (c->isServer() && !env.Warehouse.isEmpty()) {
                    sql += QStringLiteral(" AND Warehouse = ?");
                    binds << env.Warehouse;
                }
                wholeSet.setConnection(c);
                ApplyJobHeaderFieldTypes(wholeSet);
                wholeSet.setSql(sql, binds);
                wholeSet.open();
                // The first row of the query becomes the whole-job record; an empty result leaves
                // whole unset.
                if (!wholeSet.isEmpty())
                    whole = RecordOfCurrentRow(wholeSet);
            }

            QuantityEditInput input;
            input.EditFieldName = field;
            input.EditOldValue = float(edit->EditOldValue);
            input.KeepRatio = env.KeepRatio;
            result.outcome = PropagateQuantityEdit(edited, marked ? &*marked : nullptr, whole ? &*whole : nullptr,
                                                   input);
            result.propagated = result.outcome.markedAbsorbed || result.outcome.wholeTookUp
                                || result.outcome.ratioApplied;

            // Every row of the follow-up, or none of them.
            std::optional<TransactionGuard> guard;
            // Without a connection there is no guard, and each post below stands on its own.
            if (c)
                guard.emplace(*c);
            // The row may already be in edit from the typed value; a new edit starts only when the
            // follow-up changed something.
            if (!ds->isEditing() && !edited.changedFields().isEmpty())
                ds->edit();
            if (ds->isEditing()) {
                WriteChangedFields(edited, *ds);
                ds->post();   // the record rules run
            }
            // PostRowOf moves the list to the Marked row; Relocate below brings it back to the
            // edited one.
            if (marked && result.outcome.markedAbsorbed)
                PostRowOf(*ds, *marked, markedId);
            if (whole && result.outcome.wholeTookUp && !whole->changedFields().isEmpty()) {
                wholeSet.edit();
                WriteChangedFields(*whole, wholeSet);
                wholeSet.post();   // no record rules on the scratch dataset
            }
            if (guard)
                guard->commit();
        }
    } catch (const std::exception &e) {
        result.failed = true;
        result.error = QString::fromLocal8Bit(e.what());
        // A DbError's own message replaces the generic what() text.
        if (const auto *db = dynamic_cast<const DbError *>(&e))
            result.error = db->message();
        // The number as typed, before the cancel drops the row's edit.
        try {
            // The job number is read before cancel, so the box shows the number as typed.
            if (!ds->eof())
                result.jobNumber = VarToTrimmedStr(ds->value(kJobNumber));
        } catch (...) {
        }
        try {
            if (ds->isEditing())
                ds->cancel();
        } catch (...) {
        }
    }
    ctx.InternalEdit = false;
    if (result.failed) {
        // The box first, then the reopen: nothing requeries under it.
        if (env.reportFailure)
            env.reportFailure(result.jobNumber, result.error);
        PostMessage(env.target, WM_REOPENSCHEDULE);
    }
    // Relocate runs whether or not the follow-up failed.
    Relocate(*ds, remembered);
    if (env.expandFocusedGroup)
        env.expandFocusedGroup();
    // The edited job's family, wherever the focus goes meanwhile.
    const qint64 checked = edit ? edit->RowId : 0;
    // A caller callback runs the check at once; otherwise it is queued with the edited row's id,
    // or 0 when there was no edit.
    if (env.checkSplitTotals)
        env.checkSplitTotals(checked);
    else
        PostMessage(env.target, WM_CHECKSPLITTOTALS, WPARAM(checked));
    return result;
}

// --- multi-day dialog -------------------------------------------------------------------

DistributionEditResult ApplyEditToMarked(DistributionEditEnv &env, const PendingQuantityEdit *edit, WPARAM wParam)
{
    // Even with no open family the dialog still gets its totals check.
    DistributionEditResult result;
    Dataset *ds = env.family;
    if (!ds || !ds->isOpen()) {
        PostMessage(env.dialog, WM_CHECKSPLITTOTALS);
        return result;
    }
    result.ran = true;
    // Controls stay off until after Relocate; every exception is caught, so enableControls is
    // always reached.
    ds->disableControls();
    const qint64 remembered = CurrentJobRowId(*ds);
    const bool onEditedRow = edit && edit->RowId > 0 && edit->RowId == remembered;
    result.skipped = edit && !onEditedRow;
    try {
        const QString field = onEditedRow ? CanonicalQuantityField(edit->EditFieldName) : QString();
        if (wParam > 0 && !field.isEmpty() && IsQuantityField(field) && ds->hasField(field)) {
            // The current row is read with its pending edit, the others as loaded; ids keeps each
            // row's ID at the same index.
            const int current = ds->row();
            std::vector<JobRecord> rows;
            std::vector<qint64> ids;
            for (int r = 0; r < ds->recordCount(); ++r) {
                rows.push_back(r == current ? RecordOfCurrentRow(*ds) : RecordOfRow(*ds, r));
                ids.push_back(VarToIntDef(rows.back().value(kId)));
            }
            std::vector<RecordAccess *> family;
            for (JobRecord &r : rows)
                family.push_back(&r);
            QuantityEditInput input;
            input.EditFieldName = field;
            input.EditOldValue = float(edit->EditOldValue);
            input.KeepRatio = env.KeepRatio;
            // The outcome's written list holds indexes into rows, matching family's order.
            result.outcome = PropagateDistributionEdit(family, current, input);

            std::optional<TransactionGuard> guard;
            if (Connection *c = ds->connection())
                guard.emplace(*c);
            // The edited row first: its pending entry and its follow-up in one post.
            if (ds->isEditing() || !rows[size_t(current)].changedFields().isEmpty()) {
                if (!ds->isEditing())
                    ds->edit();
                WriteChangedFields(rows[size_t(current)], *ds);
                ds->post();
            }
            // The current row was posted above, so it is skipped here.
            for (int i : result.outcome.written) {
                if (i != current)
                    PostRowOf(*ds, rows[size_t(i)], ids[size_t(i)]);
            }
            if (guard)
                guard->commit();
        }
    } catch (...) {
        // The dialog drops its follow-up's errors; the totals check still runs.
        try {
            if (ds->isEditing())
                ds->cancel();
        } catch (...) {
        }
    }
    Relocate(*ds, remembered);
    ds->enableControls();
    PostMessage(env.dialog, WM_CHECKSPLITTOTALS);
    return result;
}

// --- validators --------------------------------------------------------------------------------

CountEntryResult ValidateCountEntry(const Dataset &rows, GridEditState &edit, const QVariant &entered, QObject *target)
{
    CountEntryResult result;
    const QString field = CanonicalQuantityField(edit.EditFieldName);
    // A pieces field that cannot be read counts as 0 pieces.
    int pieces = 0;
    try {
        pieces = VarToIntDef(rows.value(AreaPiecesField(field)));
    } catch (const DbError &) {
        pieces = 0;
    }
    // Every field kind other than 1 is checked as kind 0.
    const int kind = QuantityFieldKind(field) == 1 ? 1 : 0;
    const CountEntryVerdict verdict = CheckCountEntry(kind, VarToIntDef(entered), pieces);
    // A refused entry returns before any old value is recorded or any edit is posted.
    if (verdict.refused) {
        result.refused = true;
        result.text = verdict.text;
        return result;
    }
    try {
        const QVariant v = rows.value(field);
        // Numbers and booleans become the old value; anything else, such as a null, counts as 0.0.
        edit.EditOldValue = IsNumberVariant(v) || v.typeId() == QMetaType::Bool ? VarToFloatDef(v) : 0.0;
    } catch (const DbError &) {
        edit.EditOldValue = 0.0;
    }
    // Messages raised while posting the edit are gathered into the result.
    PostQuantityEdit(rows, edit, target, &result.messages);
    return result;
}
