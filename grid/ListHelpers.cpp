/*
 * Keeps the rows of a few named lists in the order of an integer SortOrder column, and copies a
 * row between datasets. ShiftSortOrder renumbers with SQL statements on the dataset's connection,
 * and accepts only table and scope names found in fixed lists. MoveRowBySortOrder instead
 * renumbers row by row inside the dataset through SetSortOrder. DropRowOnGrid makes the dragged
 * row current before calling MoveRowBySortOrder, which always moves the current row, and then
 * requeries.
 */
#include "grid/ListHelpers.h"

#include "common/ValueConversions.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridHooks.h"

#include <QStringList>

#include <memory>

namespace {

const QString kSortOrder = QStringLiteral("SortOrder");

// The lists that keep a SortOrder, and the fields a renumbering may be
// restricted by: names reach the SQL text only from here.
QString KnownName(const QStringList &known, const QString &name)
{
    // Returns the list's own spelling of the name, so the SQL text never carries the caller's
    // string; empty when no entry matches.
    for (const QString &k : known)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return k;
    return QString();
}

const QStringList &SortedTables()
{
    static const QStringList t = {QStringLiteral("Recurring"), QStringLiteral("Branches"), QStringLiteral("Men"),
                                  QStringLiteral("Warehouses")};
    return t;
}

const QStringList &ScopeFields()
{
    static const QStringList f = {QStringLiteral("Warehouse")};
    return f;
}

} // namespace

void SetSortOrder(Dataset &dataset, int value)
{
    dataset.edit();
    dataset.setValue(kSortOrder, value);
    dataset.post();
}

int ShiftSortOrder(Dataset &dataset, const QString &table, int mode, const SortOrderScope &scope)
{
    const QString t = KnownName(SortedTables(), table);
    if (t.isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("No ordered list named \"%1\".").arg(table));
    QString where;
    QVariantList scopeValues;
    if (!scope.field.isEmpty()) {
        const QString f = KnownName(ScopeFields(), scope.field);
        if (f.isEmpty())
            throw DbError(DbErrorKind::Other, QStringLiteral("A list cannot be ordered within \"%1\".").arg(scope.field));
        where = QStringLiteral(" AND %1 = ?").arg(f);
        scopeValues << scope.value;
    }
    // A pending edit is posted first, so the statements below work on the row as edited.
    if (dataset.isEditing())
        dataset.post();
    if (!dataset.isOpen() || dataset.isEmpty())
        return 1;
    Connection *c = dataset.connection();
    if (!c)
        throw DbError(DbErrorKind::Other, QStringLiteral("The list has no connection."));
    const int current = VarToIntDef(dataset.value(kSortOrder));
    TransactionGuard guard(*c);
    int n;
    // Example: current SortOrder 3 gives n = 4; every row at 4 or above moves up by one, leaving 4
    // free for the new row.
    if (mode > 0) {
        n = current + 1;
        c->execute(QStringLiteral("UPDATE %1 SET SortOrder = SortOrder + 1 WHERE SortOrder >= ?%2").arg(t, where),
                   QVariantList{n} + scopeValues);
    } else {
        // Example: deleting the row holding 3 turns the following 4 and 5 into 3 and 4, and the
        // answer is 3.
        n = current;
        const QVariant id = dataset.value(QStringLiteral("ID"));
        c->execute(QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(t), {id});
        c->execute(QStringLiteral("UPDATE %1 SET SortOrder = SortOrder - 1 WHERE SortOrder > ?%2").arg(t, where),
                   QVariantList{n} + scopeValues);
    }
    // The commit comes only after every statement has run.
    guard.commit();
    return n;
}

void MoveRowBySortOrder(Dataset &dataset, int targetRow)
{
    const int dragged = dataset.row();
    // Read before anything changes: a list without SortOrder fails here.
    const int d = VarToIntDef(dataset.value(dragged, kSortOrder));
    const int t = VarToIntDef(dataset.value(targetRow, kSortOrder));
    const qint64 draggedId = VarToIntDef(dataset.value(dragged, QStringLiteral("ID")));
    if (targetRow == dragged)
        return;
    // up when the target sorts before the dragged row; each row between then moves one place down
    // the list.
    const bool up = t < d;
    const int count = dataset.recordCount();
    dataset.disableControls();
    // Re-enables controls on every exit from here, exceptions included.
    struct Resume {
        Dataset &ds;
        ~Resume() { ds.enableControls(); }
    } resume{dataset};
    std::unique_ptr<TransactionGuard> guard;
    if (Connection *c = dataset.connection())
        guard = std::make_unique<TransactionGuard>(*c);
    const int limit = t;
    int r = up ? dragged - 1 : dragged + 1;
    if (r < 0 || r >= count)
        r = dragged;
    // Example, moving up: dragged SortOrder 5 and target 2. The rows holding 4, 3 and 2 become 5,
    // 4 and 3, the walk stops at the first row below 2, and the dragged row then takes 2. The walk
    // relies on rows in ascending SortOrder.
    while (r >= 0 && r < count) {
        const int so = VarToIntDef(dataset.value(r, kSortOrder));
        if (up ? so < limit : so > limit)
            break;
        dataset.moveTo(r);
        SetSortOrder(dataset, up ? so + 1 : so - 1);
        r += up ? -1 : 1;
    }
    // The walk moved the current row away, so the dragged row is found again by ID before it takes
    // the target's number.
    dataset.locateId(draggedId);
    SetSortOrder(dataset, t);
    if (guard)
        guard->commit();
    dataset.moveTo(targetRow);
    dataset.locateId(draggedId);
}

bool DropRowOnGrid(BandedGridView &view, Dataset &dataset, const GridDragInfo &drag)
{
    Q_UNUSED(view);
    // Only the grid's own row drag, and only over a row.
    if (drag.sourceRow < 0 || !drag.target.isRow() || drag.target.sourceRow < 0)
        return false;
    if (!dataset.isOpen() || drag.sourceRow >= dataset.recordCount() || drag.target.sourceRow >= dataset.recordCount())
        return false;
    // MoveRowBySortOrder moves the current row, so the dragged row is made current here; its ID is
    // kept to find it again after the requery.
    dataset.moveTo(drag.sourceRow);
    const qint64 id = VarToIntDef(dataset.value(QStringLiteral("ID")));
    try {
        MoveRowBySortOrder(dataset, drag.target.sourceRow);
    } catch (...) {
        dataset.requery();
        dataset.locateId(id);
        throw;
    }
    dataset.requery();
    dataset.locateId(id);
    return true;
}

void LocateSplitLevelRow(Dataset &dataset)
{
    if (!dataset.isOpen() || dataset.isEmpty())
        return;
    if (!dataset.locate(QStringLiteral("SplitLevel"), -1))
        dataset.first();
}

void CopyRecordFields(const Dataset &source, Dataset &target)
{
    try {
        // A target that refuses to append gets nothing copied.
        target.append();
    } catch (...) {
        return;
    }
    for (int i = 0; i < source.fieldCount(); ++i) {
        // Each field has its own try, so one failing field does not stop the others from being
        // copied.
        try {
            const QString name = source.fieldName(i);
            if (!target.hasField(name) || !target.canModify(name))
                continue;
            target.setValue(name, source.value(i));
        } catch (...) {
            // That field stays empty.
        }
    }
    try {
        target.post();
    } catch (...) {
        // Left in insert state for the caller.
    }
}
