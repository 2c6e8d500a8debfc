/*
 * Holds a grid layout's bands and columns: their order, widths, visibility, sorting and grouping.
 * Every change goes through a setter that keeps the state consistent, either directly or through
 * Normalize, and then reports what kind of change it was through notify; beginUpdate/endUpdate
 * pairs merge those reports into one. addBand and addColumn also copy the whole state into the
 * design snapshot, which resetToDesign and repairBandPlacement go back to. geometry turns the
 * state into pixel positions, with GridFitWidths sharing a width out first between bands and then
 * between the columns of each band row. describe, columnBindings, sortKeys and groupColumns give
 * read-only views of the same state.
 */
#include "platform/grid/GridBandLayout.h"

#include <QFontMetrics>
#include <QRect>

#include <algorithm>
#include <climits>
#include <cmath>

GridBandLayout::GridBandLayout(QObject *parent) : QObject(parent) {}

GridBandLayout::~GridBandLayout() = default;

// --- consistency ----------------------------------------------------------------

void GridBandLayout::Normalize(GridLayoutState &s)
{
    const int bandCount = int(s.bands.size());
    const int columnCount = int(s.columns.size());

    // Band order: a permutation of the band ids.
    QVector<int> order;
    // Ids that are out of range or repeated are dropped, and ids that are missing are appended in
    // id order. For example, with 3 bands a bandOrder of {2,2,5} becomes {2,0,1}.
    QVector<bool> seen(bandCount, false);
    for (int b : std::as_const(s.bandOrder))
        if (b >= 0 && b < bandCount && !seen[b]) {
            seen[b] = true;
            order.append(b);
        }
    for (int b = 0; b < bandCount; ++b)
        if (!seen[b])
            order.append(b);
    s.bandOrder = order;

    // Column places: a known band, row 0 or 1, indexes 0..n-1 in every row.
    for (GridColumn &c : s.columns) {
        // A column with an unknown band goes to band 0, and its width is raised to at least its
        // minimum.
        if (c.band < 0 || c.band >= bandCount)
            c.band = 0;
        c.row = std::clamp(c.row, 0, kGridBandRows - 1);
        c.width = std::max(c.width, c.minWidth);
    }
    // There is one bucket per (band, row), indexed band * kGridBandRows + row. There are always at
    // least one band's worth of buckets, so columns sent to band 0 have a bucket even when no
    // bands exist.
    QVector<QVector<int>> rows(std::max(bandCount, 1) * kGridBandRows);
    for (int id = 0; id < columnCount; ++id)
        rows[s.columns[id].band * kGridBandRows + s.columns[id].row].append(id);
    for (QVector<int> &r : rows) {
        // The stable sort keeps columns with equal indexes in id order, and the loop then
        // renumbers each row 0..n-1. For example, ids 1, 2, 3 with indexes 5, INT_MAX, 5 become
        // ids 1, 3, 2 with indexes 0, 1, 2.
        std::stable_sort(r.begin(), r.end(), [&](int a, int b) { return s.columns[a].index < s.columns[b].index; });
        for (int i = 0; i < r.size(); ++i)
            s.columns[r[i]].index = i;
    }

    // Column list: a permutation of the column ids.
    QVector<int> list;
    QVector<bool> listed(columnCount, false);
    for (int id : std::as_const(s.listOrder))
        if (id >= 0 && id < columnCount && !listed[id]) {
            listed[id] = true;
            list.append(id);
        }
    for (int id = 0; id < columnCount; ++id)
        if (!listed[id])
            list.append(id);
    s.listOrder = list;

    // Sort and group indexes: 0..n-1 in their order.
    QVector<int> sorted, grouped;
    // An unsorted column always ends up with sortIndex -1, and any negative groupIndex becomes -1.
    for (int id = 0; id < columnCount; ++id) {
        GridColumn &c = s.columns[id];
        if (c.sortOrder == GridSortOrder::None)
            c.sortIndex = -1;
        else
            sorted.append(id);
        if (c.groupIndex < 0)
            c.groupIndex = -1;
        else
            grouped.append(id);
    }
    // A sorted column whose sortIndex is negative sorts after all the others. Together with the
    // stable sort, ties keep id order, and the indexes are then closed up to 0..n-1.
    auto byIndex = [](int value) { return value < 0 ? INT_MAX : value; };
    std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
        return byIndex(s.columns[a].sortIndex) < byIndex(s.columns[b].sortIndex);
    });
    for (int i = 0; i < sorted.size(); ++i)
        s.columns[sorted[i]].sortIndex = i;
    std::stable_sort(grouped.begin(), grouped.end(),
                     [&](int a, int b) { return s.columns[a].groupIndex < s.columns[b].groupIndex; });
    for (int i = 0; i < grouped.size(); ++i)
        s.columns[grouped[i]].groupIndex = i;
}

// Inserts the column at index in the target row, clamped so that an index past the end appends it,
// and renumbers that row. The band and row are not checked here; callers validate them. When the
// column changed rows, its old row is renumbered too, so no gap is left behind.
void GridBandLayout::PlaceColumn(GridLayoutState &s, int id, int band, int row, int index)
{
    GridColumn &c = s.columns[id];
    const int oldBand = c.band, oldRow = c.row;
    // Lists the other columns of a row in index order. The column being placed is excluded, so its
    // own stale index never counts.
    auto rowIds = [&](int b, int r) {
        QVector<int> ids;
        for (int i = 0; i < s.columns.size(); ++i)
            if (i != id && s.columns[i].band == b && s.columns[i].row == r)
                ids.append(i);
        std::stable_sort(ids.begin(), ids.end(), [&](int a, int x) { return s.columns[a].index < s.columns[x].index; });
        return ids;
    };
    QVector<int> target = rowIds(band, row);
    target.insert(std::clamp(index, 0, int(target.size())), id);
    c.band = band;
    c.row = row;
    for (int i = 0; i < target.size(); ++i)
        s.columns[target[i]].index = i;
    if (oldBand != band || oldRow != row) {
        const QVector<int> old = rowIds(oldBand, oldRow);
        for (int i = 0; i < old.size(); ++i)
            s.columns[old[i]].index = i;
    }
}

// While an update is open, the change flags are only collected in m_pending. Otherwise changed is
// always emitted, followed by sortingChanged and/or groupingChanged when their flags are set.
void GridBandLayout::notify(int change)
{
    if (m_updateDepth > 0) {
        m_pending |= change;
        return;
    }
    emit changed();
    if (change & Sorting)
        emit sortingChanged();
    if (change & Grouping)
        emit groupingChanged();
}

void GridBandLayout::beginUpdate()
{
    ++m_updateDepth;
}

void GridBandLayout::endUpdate()
{
    // An endUpdate with no matching beginUpdate is ignored. Only the outermost endUpdate reports
    // the collected flags, and m_pending is cleared before that report goes out.
    if (m_updateDepth == 0 || --m_updateDepth > 0)
        return;
    const int pending = std::exchange(m_pending, 0);
    if (pending)
        notify(pending);
}

// --- design ------------------------------------------------------------------------

int GridBandLayout::addBand(const GridBand &band)
{
    // The new band's id is its position in bands, and it is appended last in the band order. The
    // design snapshot becomes the whole present state.
    const int id = int(m_state.bands.size());
    m_state.bands.append(band);
    m_state.bandOrder.append(id);
    m_design = m_state;
    notify(Layout);
    return id;
}

int GridBandLayout::addColumn(const GridColumn &column)
{
    // The band is checked, the row clamped and the widths made consistent before the column is
    // stored. PlaceColumn then puts it at the requested index within its row.
    const int id = int(m_state.columns.size());
    GridColumn c = column;
    if (!validBand(c.band))
        c.band = 0;
    c.row = std::clamp(c.row, 0, kGridBandRows - 1);
    c.minWidth = std::max(0, c.minWidth);
    c.width = std::max(c.width, c.minWidth);
    c.index = INT_MAX;   // not yet in its row
    m_state.columns.append(c);
    m_state.listOrder.append(id);
    PlaceColumn(m_state, id, c.band, c.row, column.index);
    Normalize(m_state);
    m_design = m_state;
    // Sorting and Grouping are reported only when the new column arrives already sorted or
    // grouped.
    notify(Layout | (c.sortOrder != GridSortOrder::None ? Sorting : 0) | (c.groupIndex >= 0 ? Grouping : 0));
    return id;
}

// setState refuses a state whose band or column count differs. The snapshot is retaken by every
// addBand and addColumn, so its counts match the present state.
void GridBandLayout::resetToDesign()
{
    setState(m_design);
}

// --- bands ----------------------------------------------------------------------------

int GridBandLayout::bandOfCaption(const QString &caption) const
{
    // Returns the first band whose caption matches, ignoring case, or -1 when none does.
    for (int b = 0; b < m_state.bands.size(); ++b)
        if (m_state.bands[b].caption.compare(caption, Qt::CaseInsensitive) == 0)
            return b;
    return -1;
}

int GridBandLayout::bandOfTag(int tag) const
{
    for (int b = 0; b < m_state.bands.size(); ++b)
        if (m_state.bands[b].tag == tag)
            return b;
    return -1;
}

void GridBandLayout::setBandVisible(int id, bool visible)
{
    if (!validBand(id) || m_state.bands[id].visible == visible)
        return;
    m_state.bands[id].visible = visible;
    notify(Layout);
}

void GridBandLayout::setBandWidth(int id, int width)
{
    // A negative width is stored as 0. A width of 0 lets geometry take the band's width from its
    // columns.
    if (!validBand(id) || m_state.bands[id].width == std::max(0, width))
        return;
    m_state.bands[id].width = std::max(0, width);
    notify(Layout);
}

void GridBandLayout::setBandCaption(int id, const QString &caption)
{
    if (!validBand(id) || m_state.bands[id].caption == caption)
        return;
    m_state.bands[id].caption = caption;
    notify(Layout);
}

void GridBandLayout::setBandFixedLeft(int id, bool fixed)
{
    if (!validBand(id) || m_state.bands[id].fixedLeft == fixed)
        return;
    m_state.bands[id].fixedLeft = fixed;
    notify(Layout);
}

// position is a place in the band order, clamped to the last place, and the bands in between shift
// over. For example, with order {0,1,2}, moveBand(0, 9) gives {1,2,0}.
void GridBandLayout::moveBand(int id, int position)
{
    if (!validBand(id))
        return;
    QVector<int> &order = m_state.bandOrder;
    const int from = int(order.indexOf(id));
    const int to = std::clamp(position, 0, int(order.size()) - 1);
    if (from == to)
        return;
    order.move(from, to);
    notify(Layout);
}

int GridBandLayout::bandPosition(int id) const
{
    return int(m_state.bandOrder.indexOf(id));
}

// Fixed-left bands come first, then the others, and each group keeps the band order. This is why
// fixed bands start at x 0 in geometry.
QVector<int> GridBandLayout::displayBands(bool visibleOnly) const
{
    QVector<int> fixed, other;
    for (int b : m_state.bandOrder) {
        if (visibleOnly && !m_state.bands[b].visible)
            continue;
        (m_state.bands[b].fixedLeft ? fixed : other).append(b);
    }
    return fixed + other;
}

// --- columns ----------------------------------------------------------------------------

int GridBandLayout::columnOf(const QString &name) const
{
    for (int c = 0; c < m_state.columns.size(); ++c)
        if (m_state.columns[c].name.compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

void GridBandLayout::setColumnVisible(int id, bool visible)
{
    if (!validColumn(id) || m_state.columns[id].visible == visible)
        return;
    m_state.columns[id].visible = visible;
    notify(Layout);
}

// A width below the column's minimum is raised to the minimum. Nothing is reported when the stored
// width stays the same.
void GridBandLayout::setColumnWidth(int id, int width)
{
    if (!validColumn(id))
        return;
    GridColumn &c = m_state.columns[id];
    const int w = std::max(width, c.minWidth);
    if (c.width == w)
        return;
    c.width = w;
    notify(Layout);
}

// A negative minimum becomes 0, and the width is raised when it falls below the new minimum.
void GridBandLayout::setColumnMinWidth(int id, int minWidth)
{
    if (!validColumn(id))
        return;
    GridColumn &c = m_state.columns[id];
    const int m = std::max(0, minWidth);
    if (c.minWidth == m)
        return;
    c.minWidth = m;
    c.width = std::max(c.width, m);
    notify(Layout);
}

void GridBandLayout::setColumnCaption(int id, const QString &caption)
{
    if (!validColumn(id) || m_state.columns[id].caption == caption)
        return;
    m_state.columns[id].caption = caption;
    notify(Layout);
}

void GridBandLayout::setColumnField(int id, const QString &field)
{
    if (!validColumn(id) || m_state.columns[id].field == field)
        return;
    m_state.columns[id].field = field;
    notify(Layout);
}

void GridBandLayout::setColumnFlags(int id, int flags)
{
    if (!validColumn(id) || m_state.columns[id].flags == flags)
        return;
    m_state.columns[id].flags = flags;
    notify(Layout);
}

void GridBandLayout::setColumnTag(int id, int tag)
{
    if (!validColumn(id) || m_state.columns[id].tag == tag)
        return;
    m_state.columns[id].tag = tag;
    notify(Layout);
}

// The row is clamped here and the index is clamped in PlaceColumn, so only a bad id or band is
// refused. Layout is reported only when the band, row or index actually changed.
void GridBandLayout::moveColumn(int id, int band, int row, int index)
{
    if (!validColumn(id) || !validBand(band))
        return;
    row = std::clamp(row, 0, kGridBandRows - 1);
    const GridColumn before = m_state.columns[id];
    PlaceColumn(m_state, id, band, row, index);
    const GridColumn &after = m_state.columns[id];
    if (before.band != after.band || before.row != after.row || before.index != after.index)
        notify(Layout);
}

// A column can always move within its own band. It can move to another band only when neither band
// is marked onlyOwnColumns.
bool GridBandLayout::canUserMoveColumn(int id, int band) const
{
    if (!validColumn(id) || !validBand(band))
        return false;
    const int from = m_state.columns[id].band;
    if (from == band)
        return true;
    return !m_state.bands[from].onlyOwnColumns && !m_state.bands[band].onlyOwnColumns;
}

int GridBandLayout::columnListIndex(int id) const
{
    return int(m_state.listOrder.indexOf(id));
}

int GridBandLayout::columnAtListIndex(int listIndex) const
{
    return listIndex >= 0 && listIndex < m_state.listOrder.size() ? m_state.listOrder[listIndex] : -1;
}

// Works like moveBand, but on the column list order that Normalize keeps as a permutation of the
// column ids.
void GridBandLayout::setColumnListIndex(int id, int listIndex)
{
    if (!validColumn(id))
        return;
    const int from = columnListIndex(id);
    const int to = std::clamp(listIndex, 0, int(m_state.listOrder.size()) - 1);
    if (from == to)
        return;
    m_state.listOrder.move(from, to);
    notify(Layout);
}

// Returns the columns of one band row, ordered by index.
QVector<int> GridBandLayout::bandRowColumns(int band, int row, bool visibleOnly) const
{
    QVector<int> ids;
    for (int id = 0; id < m_state.columns.size(); ++id) {
        const GridColumn &c = m_state.columns[id];
        if (c.band == band && c.row == row && (!visibleOnly || c.visible))
            ids.append(id);
    }
    std::sort(ids.begin(), ids.end(),
              [&](int a, int b) { return m_state.columns[a].index < m_state.columns[b].index; });
    return ids;
}

bool GridBandLayout::isColumnShown(int id) const
{
    // A column counts as shown only when both the column and its band are visible.
    return validColumn(id) && m_state.columns[id].visible && m_state.bands.value(m_state.columns[id].band).visible;
}

// Builds the display order: band by band with fixed bands first, row 0 before row 1, and by index
// within a row. The list is rebuilt on every call, including every call to visibleIndex and
// columnAtVisibleIndex.
QVector<int> GridBandLayout::visibleColumns() const
{
    QVector<int> ids;
    for (int b : displayBands(true))
        for (int r = 0; r < kGridBandRows; ++r)
            ids += bandRowColumns(b, r, true);
    return ids;
}

int GridBandLayout::visibleIndex(int id) const
{
    return int(visibleColumns().indexOf(id));
}

int GridBandLayout::columnAtVisibleIndex(int visibleIndex) const
{
    const QVector<int> ids = visibleColumns();
    return visibleIndex >= 0 && visibleIndex < ids.size() ? ids[visibleIndex] : -1;
}

// --- sorting and grouping ------------------------------------------------------------------

void GridBandLayout::setColumnSortOrder(int id, GridSortOrder order)
{
    // A column that was unsorted gets INT_MAX, which Normalize renumbers to the last place. For
    // example, with sort indexes 0 and 1 it gets 2. Switching between ascending and descending
    // keeps its place, and clearing the order leaves a gap that Normalize closes.
    if (!validColumn(id) || m_state.columns[id].sortOrder == order)
        return;
    GridColumn &c = m_state.columns[id];
    if (order == GridSortOrder::None) {
        c.sortIndex = -1;
    } else if (c.sortOrder == GridSortOrder::None) {
        c.sortIndex = INT_MAX;   // last
    }
    c.sortOrder = order;
    Normalize(m_state);
    notify(Layout | Sorting);
}

void GridBandLayout::clearSorting()
{
    bool any = false;
    for (GridColumn &c : m_state.columns)
        if (c.sortOrder != GridSortOrder::None) {
            c.sortOrder = GridSortOrder::None;
            c.sortIndex = -1;
            any = true;
        }
    if (any)
        notify(Layout | Sorting);
}

QVector<GridSortKey> GridBandLayout::sortKeys() const
{
    // Returns the sorted columns in sortIndex order, with the layout's descending mapped to
    // Qt::DescendingOrder and everything else to ascending.
    QVector<int> ids;
    for (int id = 0; id < m_state.columns.size(); ++id)
        if (m_state.columns[id].sortOrder != GridSortOrder::None)
            ids.append(id);
    std::sort(ids.begin(), ids.end(),
              [&](int a, int b) { return m_state.columns[a].sortIndex < m_state.columns[b].sortIndex; });
    QVector<GridSortKey> keys;
    for (int id : std::as_const(ids))
        keys.append({id, m_state.columns[id].sortOrder == GridSortOrder::Descending ? Qt::DescendingOrder
                                                                                     : Qt::AscendingOrder});
    return keys;
}

void GridBandLayout::setColumnGroupIndex(int id, int groupIndex)
{
    if (!validColumn(id))
        return;
    // The column is removed and, when groupIndex is not negative, inserted at that position,
    // clamped to the end. A negative groupIndex ungroups it. For example, grouping {4,7} with
    // setColumnGroupIndex(2, 0) becomes {2,4,7}, and all indexes are then rewritten 0..n-1.
    QVector<int> grouped = groupColumns();
    const QVector<int> before = grouped;
    grouped.removeAll(id);
    if (groupIndex >= 0)
        grouped.insert(std::clamp(groupIndex, 0, int(grouped.size())), id);
    if (grouped == before)
        return;
    for (GridColumn &c : m_state.columns)
        c.groupIndex = -1;
    for (int i = 0; i < grouped.size(); ++i)
        m_state.columns[grouped[i]].groupIndex = i;
    notify(Layout | Grouping);
}

QVector<int> GridBandLayout::groupColumns() const
{
    QVector<int> ids;
    for (int id = 0; id < m_state.columns.size(); ++id)
        if (m_state.columns[id].groupIndex >= 0)
            ids.append(id);
    std::sort(ids.begin(), ids.end(),
              [&](int a, int b) { return m_state.columns[a].groupIndex < m_state.columns[b].groupIndex; });
    return ids;
}

// --- geometry --------------------------------------------------------------------------------

void GridBandLayout::setAutoWidth(bool on)
{
    if (m_state.autoWidth == on)
        return;
    m_state.autoWidth = on;
    notify(Layout);
}

// Shares total between the items in proportion to their natural widths, stretching or shrinking
// them, but never below their minimums. When total does not exceed the sum of the minimums, the
// minimums are returned unchanged even if they overflow total. When every free natural width is 0,
// the free items share equally.
QVector<int> GridFitWidths(const QVector<int> &natural, const QVector<int> &minimum, int total)
{
    const int n = int(natural.size());
    QVector<int> mins(n), nat(n);
    long long sumMin = 0;
    for (int i = 0; i < n; ++i) {
        mins[i] = std::max(0, minimum.value(i));
        nat[i] = std::max(natural[i], mins[i]);
        sumMin += mins[i];
    }
    if (n == 0 || total <= sumMin)
        return mins;
    QVector<bool> atMin(n, false);
    QVector<double> w(n, 0.0);
    // Each pass pins any item whose share fell below its minimum to that minimum and shares the
    // rest again. For example, natural {100,300}, minimum {90,0} and total 200 give 50 and 150 in
    // the first pass. The first item is pinned at 90, and the second pass gives the other 110.
    for (;;) {
        double remaining = total;
        double sumFree = 0.0;
        int free = 0;
        for (int i = 0; i < n; ++i) {
            if (atMin[i]) {
                remaining -= mins[i];
            } else {
                sumFree += nat[i];
                ++free;
            }
        }
        bool settled = true;
        for (int i = 0; i < n; ++i) {
            if (atMin[i]) {
                w[i] = mins[i];
                continue;
            }
            w[i] = sumFree > 0 ? nat[i] * remaining / sumFree : remaining / free;
            if (w[i] < mins[i]) {
                atMin[i] = true;
                settled = false;
            }
        }
        if (settled)
            break;
    }
    // Whole pixels: floors, then the pixels left over to the largest fractions.
    QVector<int> out(n);
    long long used = 0;
    QVector<int> order(n);
    for (int i = 0; i < n; ++i) {
        out[i] = std::max(mins[i], int(std::floor(w[i] + 1e-9)));
        used += out[i];
        order[i] = i;
    }
    // Stable sort, so items with equal fractions take the spare pixels in index order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return w[a] - out[a] > w[b] - out[b]; });
    for (int k = 0; used < total && k < n; ++k, ++used)
        ++out[order[k]];
    return out;
}

GridGeometry GridBandLayout::geometry(int availableWidth) const
{
    GridGeometry g;
    const QVector<int> bands = displayBands(true);
    QVector<int> natural, minimum;
    QVector<QVector<QVector<int>>> rowsOfBand;
    // A band's natural width is its widest row's sum of column widths, and its minimum is the
    // widest row's sum of minimums. A band width set above 0 replaces the natural width, but never
    // goes below the minimum.
    for (int b : bands) {
        QVector<QVector<int>> rows;
        int nat = 0, min = 0;
        for (int r = 0; r < kGridBandRows; ++r) {
            const QVector<int> ids = bandRowColumns(b, r, true);
            int rowNat = 0, rowMin = 0;
            for (int id : ids) {
                rowNat += std::max(m_state.columns[id].width, m_state.columns[id].minWidth);
                rowMin += m_state.columns[id].minWidth;
            }
            nat = std::max(nat, rowNat);
            min = std::max(min, rowMin);
            rows.append(ids);
        }
        if (m_state.bands[b].width > 0)
            nat = m_state.bands[b].width;
        natural.append(std::max(nat, min));
        minimum.append(min);
        rowsOfBand.append(rows);
    }
    // Bands are fitted to availableWidth only when autoWidth is on and availableWidth is positive;
    // otherwise each band keeps its natural width.
    const QVector<int> widths =
        m_state.autoWidth && availableWidth > 0 ? GridFitWidths(natural, minimum, availableWidth) : natural;
    int x = 0;
    for (int i = 0; i < bands.size(); ++i) {
        GridBandGeometry bg;
        bg.band = bands[i];
        bg.x = x;
        bg.width = widths[i];
        bg.fixedLeft = m_state.bands[bands[i]].fixedLeft;
        // rowCount is the last row of cells that has columns, plus one, and is at least 1. Each
        // row's columns are fitted to the band's width, so they fill it exactly unless their
        // minimums exceed it.
        bg.rowCount = 1;
        for (int r = 0; r < kGridBandRows; ++r) {
            const QVector<int> &ids = rowsOfBand[i][r];
            if (!ids.isEmpty())
                bg.rowCount = r + 1;
            QVector<int> colNat, colMin;
            for (int id : ids) {
                colNat.append(m_state.columns[id].width);
                colMin.append(m_state.columns[id].minWidth);
            }
            const QVector<int> colWidths = GridFitWidths(colNat, colMin, bg.width);
            QVector<GridColumnGeometry> row;
            int cx = 0;
            for (int k = 0; k < ids.size(); ++k) {
                row.append({ids[k], cx, colWidths[k]});
                cx += colWidths[k];
            }
            bg.rows.append(row);
        }
        // Trailing empty rows of cells are dropped, so a band's rows match its rowCount.
        while (bg.rows.size() > bg.rowCount)
            bg.rows.removeLast();
        x += bg.width;
        // Fixed bands come first from displayBands, so fixedWidth is also the x where the
        // scrolling bands begin.
        if (bg.fixedLeft)
            g.fixedWidth += bg.width;
        g.rowCount = std::max(g.rowCount, bg.rowCount);
        g.bands.append(bg);
    }
    g.totalWidth = x;
    return g;
}

int GridCaptionLineCount(const QString &caption, int width, const QFontMetrics &metrics)
{
    if (caption.isEmpty())
        return 1;
    // Lays the caption out word-wrapped in a very tall box at least 1 pixel wide. An empty caption
    // counts as one line.
    const QRect r = metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, caption);
    // n lines are one line's height plus n - 1 line spacings high.
    const int spacing = std::max(1, metrics.lineSpacing());
    // For example, with a line height of 13, a spacing of 15 and a box 43 high, the count is 1 +
    // round(30 / 15) = 3.
    return std::max(1, 1 + int(std::lround(double(r.height() - metrics.height()) / spacing)));
}

QVector<int> GridBandLayout::headerLineCounts(const GridGeometry &geometry, const QFontMetrics &metrics,
                                              int horizontalPadding) const
{
    // Gives each row of cells the most caption lines of any column in that row, across all bands.
    // Widths are measured after the padding is taken off. Rows beyond geometry.rowCount are
    // ignored.
    QVector<int> lines(geometry.rowCount, 1);
    for (const GridBandGeometry &b : geometry.bands)
        for (int r = 0; r < b.rows.size() && r < lines.size(); ++r)
            for (const GridColumnGeometry &c : b.rows[r])
                lines[r] = std::max(lines[r], GridCaptionLineCount(m_state.columns[c.column].caption,
                                                                   c.width - horizontalPadding, metrics));
    return lines;
}

// --- reading ---------------------------------------------------------------------------------------

QVector<GridBandInfo> GridBandLayout::describe() const
{
    // Covers every band in display order and every column, hidden ones included. visibleIndex is
    // -1 for a column that is not shown.
    const QVector<int> shown = visibleColumns();
    QVector<GridBandInfo> out;
    for (int b : displayBands(false)) {
        const GridBand &band = m_state.bands[b];
        GridBandInfo info;
        info.band = b;
        info.caption = band.caption;
        info.tag = band.tag;
        info.visible = band.visible;
        info.fixedLeft = band.fixedLeft;
        info.width = band.width;
        for (int r = 0; r < kGridBandRows; ++r) {
            QVector<GridColumnInfo> row;
            for (int id : bandRowColumns(b, r, false)) {
                const GridColumn &c = m_state.columns[id];
                GridColumnInfo ci;
                ci.column = id;
                ci.name = c.name;
                ci.field = c.field;
                ci.caption = c.caption;
                ci.width = c.width;
                ci.visible = c.visible;
                ci.sortOrder = c.sortOrder;
                ci.sortIndex = c.sortIndex;
                ci.groupIndex = c.groupIndex;
                ci.listIndex = columnListIndex(id);
                ci.visibleIndex = int(shown.indexOf(id));
                ci.tag = c.tag;
                row.append(ci);
            }
            info.rows.append(row);
        }
        // Trailing empty rows of cells are dropped, but at least one row is always kept.
        while (info.rows.size() > 1 && info.rows.last().isEmpty())
            info.rows.removeLast();
        out.append(info);
    }
    return out;
}

QVector<GridColumnBinding> GridBandLayout::columnBindings() const
{
    // One binding per column, in id order, with the last member left default.
    QVector<GridColumnBinding> out;
    out.reserve(m_state.columns.size());
    for (const GridColumn &c : m_state.columns)
        out.append({c.name, c.field, c.caption, {}});
    return out;
}

// --- whole state -------------------------------------------------------------------------------------

bool GridBandLayout::setState(const GridLayoutState &state)
{
    // Only a state with the same band and column counts is accepted, so ids keep their meaning.
    // The new state is normalized before it is stored.
    if (state.bands.size() != m_state.bands.size() || state.columns.size() != m_state.columns.size())
        return false;
    GridLayoutState next = state;
    Normalize(next);
    const QVector<GridSortKey> sortBefore = sortKeys();
    const QVector<int> groupBefore = groupColumns();
    m_state = next;
    // Layout is always reported, even when nothing changed. Sorting and Grouping are reported only
    // when the sort keys or the group columns differ from before.
    int change = Layout;
    if (sortKeys() != sortBefore)
        change |= Sorting;
    if (groupColumns() != groupBefore)
        change |= Grouping;
    notify(change);
    return true;
}

bool GridBandLayout::repairBandPlacement()
{
    bool moved = false;
    // Each column sitting outside its design band is moved back to it, keeping its row and,
    // clamped to that band row, its index. Design bands that are no longer valid are skipped.
    // Layout is reported once, and only when a column moved.
    for (int id = 0; id < m_state.columns.size(); ++id) {
        const int designed = m_design.columns.value(id).band;
        const GridColumn &c = m_state.columns[id];
        if (c.band == designed || !validBand(designed))
            continue;
        PlaceColumn(m_state, id, designed, c.row, c.index);
        moved = true;
    }
    if (moved)
        notify(Layout);
    return moved;
}
