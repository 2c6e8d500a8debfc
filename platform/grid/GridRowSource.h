#pragma once
// Direct cell access for the grouping model, so grouping and summaries do not
// go through QModelIndex and item roles for every cell.

#include <QVariant>
#include <QVector>

class GridRowSource {
public:
    virtual ~GridRowSource() = default;
    // The cell's value as the data layer holds it (no display text); null for
    // a row or column out of range.
    virtual QVariant sourceValue(int row, int column) const = 0;
    // The same value where the source holds it (not computed), without a
    // copy, valid until the source changes; null where it does not.
    virtual const QVariant *sourceValueRef(int /*row*/, int /*column*/) const { return nullptr; }
    // sourceValueRef for several cells of one row at once (null entries
    // where the source computes the cell); out holds one per column.
    virtual void sourceValueRefs(int row, const QVector<int> &columns, const QVariant **out) const
    {
        for (int i = 0; i < columns.size(); ++i)
            out[i] = sourceValueRef(row, columns[i]);
    }
    // True while the source holds changes it has not reported yet (views
    // suspended): cells read before may be out of date.
    virtual bool changesUnreported() const { return true; }
    // True where the column's cells are worked out on reading, so they can
    // change with nothing reported.
    virtual bool computesColumn(int /*column*/) const { return true; }
    // A hint that these cells of the row are read next; nothing changes.
    virtual void prefetchCells(int /*row*/, const QVector<int> & /*columns*/) const {}
};
