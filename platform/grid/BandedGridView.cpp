/*
 * A grid view over a GridGroupModel whose visible rows are records, group headers and group
 * footers, laid out in bands of columns by a GridBandLayout. rebuildGeometry turns the layout into
 * a place for each column. computeHeights derives cell, header-row and footer heights from the
 * font. rebuildRows builds the row tops as running sums, and updateGeometries sets the margins for
 * the header and footer widgets and the scroll ranges; layout changes run them in that order.
 * Focus is held both as a visible row and as a source row, and kept in step with a
 * GridTableModel's focused row. Selection is an ordered list plus a set of source rows outside
 * Qt's selection model. One GridCellEditor at a time sits over the focused cell, watched by the
 * event filter and committed through the validate hook and the model's setData. The m_hooks
 * callbacks let the program change texts, styles, painting, clicks and drags.
 */
#include "platform/grid/BandedGridView.h"

#include "common/DateTexts.h"
#include "common/Prompter.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridHeader.h"
#include "platform/grid/GridRowSource.h"
#include "platform/grid/GridTableModel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Colour of the lines at the right and bottom of each cell and footer cell.
const QColor kGridLine(0xC8, 0xC8, 0xC8);
// Colour of the 2 px bar drawn at the top of the row a drag would drop on.
const QColor kDropMarker(0x00, 0x00, 0x80);

}   // namespace

BandedGridView::BandedGridView(QWidget *parent) : QAbstractItemView(parent)
{
    // Header and footer are children of the view. updateGeometries later places them in the
    // viewport margins and shows them only when their height is above 0.
    m_header = new BandedGridHeader(this);
    m_footer = new BandedGridFooter(this);
    m_footer->hide();
    // Qt's own edit triggers and selection are switched off; editing starts through startEditing
    // and selection lives in m_selection/m_selected.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setTabKeyNavigation(true);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Qt's auto-scroll is off; row drags scroll through m_autoScroll instead.
    setAutoScroll(false);

    const QPalette pal = palette();
    // Default styles come from the palette; each style is background, text colour, bold.
    m_contentStyle = {pal.color(QPalette::Base), pal.color(QPalette::Text), false};
    m_selectionStyle = {pal.color(QPalette::Highlight), pal.color(QPalette::HighlightedText), false};
    m_groupStyle = {QColor(0xE4, 0xE4, 0xE4), pal.color(QPalette::Text), true};
    m_headerStyle = {pal.color(QPalette::Button), pal.color(QPalette::ButtonText), false};
    m_bandHeaderStyle = {pal.color(QPalette::Button).darker(110), pal.color(QPalette::ButtonText), false};
    m_footerStyle = {QColor(0xD8, 0xD8, 0xD8), pal.color(QPalette::Text), false};

    // The drag auto-scroll ticks every 40 ms while a drag is active.
    m_autoScroll.setInterval(40);
    connect(&m_autoScroll, &QTimer::timeout, this, &BandedGridView::autoScrollTick);
    // Heights are set before any model or layout, so the cell and bar heights are valid from the
    // start.
    computeHeights();
}

BandedGridView::~BandedGridView()
{
    // The chooser is created lazily by showColumnChooser, so it may not exist.
    if (m_chooser)
        delete m_chooser;
}

// --- model and layout -------------------------------------------------------------------------

void BandedGridView::setModel(QAbstractItemModel *model)
{
    auto *gm = qobject_cast<GridGroupModel *>(model);
    // Only a GridGroupModel is accepted. Any other model is refused with a warning and the current
    // model stays; a null model clears the view.
    if (model && !gm) {
        qWarning("BandedGridView: the model must be a GridGroupModel");
        return;
    }
    // The editor and any drag refer to rows of the old model, so both are ended before switching.
    closeEditor();
    cancelDrag();
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    if (m_table)
        disconnect(m_table, nullptr, this, nullptr);
    m_model = gm;
    m_table = nullptr;
    m_rowSource = nullptr;
    // Selections are source-row numbers of the old model, so they are dropped.
    m_selection.clear();
    m_selected.clear();
    QAbstractItemView::setModel(model);
    if (gm) {
        connect(gm, &QAbstractItemModel::layoutChanged, this, &BandedGridView::onModelStructureChanged);
        connect(gm, &QAbstractItemModel::rowsInserted, this, &BandedGridView::onModelStructureChanged);
        connect(gm, &QAbstractItemModel::rowsRemoved, this, &BandedGridView::onModelStructureChanged);
        // Summary changes alter no row heights, so a repaint of the viewport and the footer is
        // enough.
        connect(gm, &GridGroupModel::summariesChanged, this, [this] {
            viewport()->update();
            m_footer->update();
        });
        // A new source model needs the table and row-source pointers taken again.
        connect(gm, &QAbstractProxyModel::sourceModelChanged, this, [this] {
            attachSource();
            reset();
        });
        // When the model is destroyed, the source pointers go with it.
        connect(gm, &QObject::destroyed, this, [this] {
            if (m_table)
                disconnect(m_table, nullptr, this, nullptr);
            m_table = nullptr;
            m_rowSource = nullptr;
            reset();
        });
        attachSource();
        // The layout's sort keys and groups are pushed into the new model only when non-empty, so
        // a model's own settings stay when the layout has none.
        if (m_layout) {
            if (!m_layout->sortKeys().isEmpty())
                gm->setSortKeys(m_layout->sortKeys());
            if (!m_layout->groupColumns().isEmpty())
                gm->setGroupColumns(m_layout->groupColumns());
        }
    }
    reset();
}

void BandedGridView::attachSource()
{
    if (m_table)
        disconnect(m_table, nullptr, this, nullptr);
    // Drops the destroyed-connection to the previous source before watching the new one.
    disconnect(m_sourceGone);
    QAbstractItemModel *source = m_model ? m_model->sourceModel() : nullptr;
    m_table = qobject_cast<GridTableModel *>(source);
    // The row source is found with dynamic_cast, not qobject_cast; when present, sourceValue reads
    // from it instead of through model indexes.
    m_rowSource = dynamic_cast<const GridRowSource *>(source);
    if (m_table)
        connect(m_table, &GridTableModel::focusedRowChanged, this, &BandedGridView::onSourceFocusChanged);
    if (source)
        m_sourceGone = connect(source, &QObject::destroyed, this, [this] { m_rowSource = nullptr; });
}

GridTableModel *BandedGridView::tableModel() const
{
    return m_table;
}

void BandedGridView::setBandLayout(GridBandLayout *layout)
{
    if (m_layout)
        disconnect(m_layout, nullptr, this, nullptr);
    closeEditor();
    m_layout = layout;
    if (layout) {
        // Layout changes rebuild the view. Sorting and grouping changes are passed straight to the
        // model.
        connect(layout, &GridBandLayout::changed, this, &BandedGridView::onLayoutChanged);
        connect(layout, &GridBandLayout::sortingChanged, this, [this] {
            if (m_model && m_layout)
                m_model->setSortKeys(m_layout->sortKeys());
        });
        connect(layout, &GridBandLayout::groupingChanged, this, [this] {
            if (m_model && m_layout)
                m_model->setGroupColumns(m_layout->groupColumns());
        });
        connect(layout, &QObject::destroyed, this, [this] { onLayoutChanged(); });
        if (m_model) {
            // As in setModel, empty sort keys or groups in the layout leave the model's own.
            if (!layout->sortKeys().isEmpty())
                m_model->setSortKeys(layout->sortKeys());
            if (!layout->groupColumns().isEmpty())
                m_model->setGroupColumns(layout->groupColumns());
        }
    }
    onLayoutChanged();
}

void BandedGridView::relayout()
{
    onLayoutChanged();
}

void BandedGridView::onLayoutChanged()
{
    // Order matters: heights need the geometry's row count, and the row tops need the heights.
    rebuildGeometry();
    computeHeights();
    rebuildRows();
    // A focused column that is no longer shown moves to the first visible column, or -1 when none
    // is visible.
    if (m_focusColumn >= 0 && (!m_layout || !m_layout->isColumnShown(m_focusColumn)))
        m_focusColumn = m_visibleColumns.isEmpty() ? -1 : m_visibleColumns.first();
    if (m_focusColumn < 0 && !m_visibleColumns.isEmpty())
        m_focusColumn = m_visibleColumns.first();
    // The open editor follows its cell, or closes when its column has been hidden.
    if (m_editor) {
        if (m_layout && m_layout->isColumnShown(m_editColumn))
            placeEditor(visibleRowOfSource(m_editSource));
        else
            closeEditor();
    }
    updateGeometries();
    viewport()->update();
    m_header->update();
    m_footer->update();
    if (m_chooser)
        m_chooser->refresh();
}

void BandedGridView::onModelStructureChanged()
{
    // Column geometry is unchanged by row changes, so only heights, row tops and focus are redone.
    computeHeights();
    rebuildRows();
    // The focus follows its source row to the row's new position.
    remapFocus();
    if (m_editor) {
        // An edited row that is no longer visible (for example, collapsed away) closes the editor.
        const int vrow = visibleRowOfSource(m_editSource);
        if (vrow < 0)
            closeEditor();
        else
            placeEditor(vrow);
    }
    updateGeometries();
    viewport()->update();
    m_footer->update();
}

void BandedGridView::reset()
{
    QAbstractItemView::reset();
    closeEditor();
    if (m_dragState != DragState::None)
        cancelDrag();
    // Remembered so selectionOrderChanged is emitted only when a selection actually went away.
    const bool hadSelection = !m_selection.isEmpty();
    m_selection.clear();
    m_selected.clear();
    m_anchorSource = -1;
    m_searchText.clear();
    computeHeights();
    rebuildRows();
    // After a reset, the focus is taken from the table's focused row when there is one.
    syncFocusFromSource();
    updateGeometries();
    viewport()->update();
    m_footer->update();
    if (hadSelection)
        emit selectionOrderChanged();
}

void BandedGridView::rebuildGeometry()
{
    // The layout is asked for geometry at the width right of the row indicator.
    m_geo = m_layout ? m_layout->geometry(contentWidthAvailable()) : GridGeometry{};
    // Fixed bands wider than the view would hide their own columns past its
    // edge and every band behind them: they scroll with the others (the row
    // indicator stays) until the view is wide enough to hold them again.
    if (m_geo.fixedWidth > contentWidthAvailable()) {
        for (GridBandGeometry &b : m_geo.bands)
            b.fixedLeft = false;
        m_geo.fixedWidth = 0;
    }
    // One place per layout column. Columns the geometry does not place keep their default place,
    // and readers treat bandIndex < 0 as not shown.
    m_places = QVector<ColumnPlace>(m_layout ? m_layout->columnCount() : 0);
    for (int bi = 0; bi < m_geo.bands.size(); ++bi) {
        const GridBandGeometry &b = m_geo.bands[bi];
        for (int r = 0; r < b.rows.size(); ++r) {
            for (const GridColumnGeometry &c : b.rows[r]) {
                if (c.column < 0 || c.column >= m_places.size())
                    continue;
                ColumnPlace &p = m_places[c.column];
                p.bandIndex = bi;
                p.row = r;
                // The content x of a column is its band's x plus its x inside the band.
                p.x = b.x + c.x;
                p.width = c.width;
                p.fixed = b.fixedLeft;
                // In a band with rowCount 2, columns on row 1 are last-row columns and stretch to
                // the bottom of the record.
                p.lastRow = r == b.rowCount - 1;
            }
        }
    }
    // The visible order used for painting, Tab and Home/End comes from the layout, not from the
    // places.
    m_visibleColumns = m_layout ? m_layout->visibleColumns() : QVector<int>();
}

int BandedGridView::footerLineCount(const QVector<GridSummaryItem> &items) const
{
    QHash<int, int> perColumn;
    int most = 1;
    // The line count is the largest number of summary items on any one column, at least 1. Items
    // on columns 3, 3 and 5 give 2.
    for (const GridSummaryItem &i : items)
        most = std::max(most, ++perColumn[i.column]);
    return most;
}

void BandedGridView::computeHeights()
{
    const QFontMetrics fm(font());
    // A set cell height wins; 0 means the font height plus 4.
    m_cellHeight = m_cellHeightSet > 0 ? m_cellHeightSet : fm.height() + 4;
    const int line = fm.lineSpacing();
    // Band captions take one line plus 6 px, and nothing when hidden or without a layout.
    m_bandHeaderHeight = m_bandHeadersVisible && m_layout ? fm.height() + 6 : 0;
    const int rows = std::max(1, m_geo.rowCount);
    m_headerRowHeights = QVector<int>(rows, 0);
    if (m_layout) {
        if (m_headerHeightSet > 0) {
            for (int r = 0; r < rows; ++r)
                m_headerRowHeights[r] = m_headerHeightSet / rows + (r == rows - 1 ? m_headerHeightSet % rows : 0);
        } else {
            const QVector<int> lines = m_layout->headerLineCounts(m_geo, fm, 6);
            for (int r = 0; r < rows; ++r)
                m_headerRowHeights[r] = lines.value(r, 1) * line + 6;
        }
    }
    m_footerUnit.clear();
    if (m_model) {
        // One footer unit per group level, tall enough for that level's summary lines plus 4 and
        // never below the cell height.
        for (int level = 0; level < m_model->groupLevelCount(); ++level) {
            const QVector<GridSummaryItem> &items =
                m_model->groupSummaryItemsOfColumn(m_model->groupColumns()[level]);
            m_footerUnit.append(std::max(m_cellHeight, footerLineCount(items) * line + 4));
        }
        // The grand-total bar gets the same rule from the footer summary items.
        m_barUnit = std::max(m_cellHeight, footerLineCount(m_model->footerSummaryItems()) * line + 4);
    } else {
        m_barUnit = m_cellHeight;
    }
}

int BandedGridView::footerCellHeight(int level) const
{
    // Level -1 is the grand-total bar. Levels past the computed ones fall back to the cell height.
    if (level < 0)
        return m_barUnit;
    return level < m_footerUnit.size() ? m_footerUnit[level] : m_cellHeight;
}

int BandedGridView::rowHeight(int visibleRow) const
{
    const GridVisibleRow &v = m_model->visibleRow(visibleRow);
    // Records and footers repeat their unit once per band row: a 20 px cell in a 2-row layout
    // gives 40 px records. Group headers keep a single fixed height.
    const int rows = std::max(1, m_geo.rowCount);
    switch (v.kind) {
    case GridRowKind::GroupHeader: return m_groupRowHeight;
    case GridRowKind::GroupFooter: return footerCellHeight(v.level) * rows;
    case GridRowKind::Record: break;
    }
    return m_cellHeight * rows;
}

void BandedGridView::rebuildRows()
{
    m_cutFooterTexts.clear();   // the rows they were keyed by are gone
    const int n = m_model ? m_model->visibleRowCount() : 0;
    // There are n + 1 tops; the last is the total height. Heights 40, 24, 40 give 0, 40, 64, 104.
    m_rowTop.assign(size_t(n) + 1, 0);
    int y = 0;
    for (int i = 0; i < n; ++i) {
        m_rowTop[size_t(i)] = y;
        y += rowHeight(i);
    }
    m_rowTop[size_t(n)] = y;
}

int BandedGridView::contentWidthAvailable() const
{
    return std::max(0, viewport()->width() - rowIndicatorWidth());
}

int BandedGridView::visibleRowAtContentY(int y) const
{
    const int n = int(m_rowTop.size()) - 1;
    // Points above the rows, at or below the total height, or with no rows at all, give -1.
    if (n <= 0 || y < 0 || y >= m_rowTop[size_t(n)])
        return -1;
    // upper_bound finds the first top above y, and the row before it holds y. With tops 0, 40, 64,
    // y 50 finds 64 (index 2), so the row is 1.
    const auto it = std::upper_bound(m_rowTop.begin(), m_rowTop.begin() + n, y);
    return int(it - m_rowTop.begin()) - 1;
}

void BandedGridView::updateGeometries()
{
    // Called by the base class during construction, before header and footer exist.
    if (!m_header || !m_footer) {   // still being built
        QAbstractItemView::updateGeometries();
        return;
    }
    const int headerH = m_layout ? m_bandHeaderHeight + [this] {
        int s = 0;
        for (int h : m_headerRowHeights)
            s += h;
        return s;
    }() : 0;
    // The footer is as tall as the bar unit times the band rows, plus 1 px; 0 when switched off.
    const int footerH = m_footerVisible ? m_barUnit * std::max(1, m_geo.rowCount) + 1 : 0;
    // Margins free space above and below the viewport, and the header and footer are set into it,
    // sharing the viewport's x and width.
    setViewportMargins(0, headerH, 0, footerH);
    const QRect vg = viewport()->geometry();
    m_header->setGeometry(vg.left(), vg.top() - headerH, vg.width(), headerH);
    m_header->setVisible(headerH > 0);
    m_footer->setGeometry(vg.left(), vg.bottom() + 1, vg.width(), footerH);
    m_footer->setVisible(footerH > 0);

    QScrollBar *vs = verticalScrollBar();
    // The vertical range is in pixels; one step is one record's height.
    vs->setRange(0, std::max(0, totalHeight() - viewport()->height()));
    vs->setPageStep(std::max(1, viewport()->height()));
    vs->setSingleStep(std::max(1, m_cellHeight * std::max(1, m_geo.rowCount)));
    const int scrollWidth = m_geo.totalWidth - m_geo.fixedWidth;
    const int avail = viewport()->width() - rowIndicatorWidth() - m_geo.fixedWidth;
    QScrollBar *hs = horizontalScrollBar();
    // Only the scrolling part scrolls, into the room right of the indicator and fixed bands. Total
    // 900, fixed 200, viewport 600, indicator 20: 700 to show in 380, so the range is 0..320.
    hs->setRange(0, std::max(0, scrollWidth - avail));
    hs->setPageStep(std::max(1, avail));
    hs->setSingleStep(20);
    QAbstractItemView::updateGeometries();
}

void BandedGridView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    // Layout geometry depends on the available width, and header line counts depend on the
    // geometry, so a resize redoes all of it.
    rebuildGeometry();
    computeHeights();
    rebuildRows();
    updateGeometries();
    if (m_editor)
        placeEditor(visibleRowOfSource(m_editSource));
}

void BandedGridView::scrollContentsBy(int, int)
{
    // Scrolling can happen before header and footer exist.
    if (!m_header || !m_footer)
        return;
    // The deltas are ignored: everything is repainted from the scroll-bar values, and the editor
    // is moved back over its cell.
    if (m_editor)
        placeEditor(visibleRowOfSource(m_editSource));
    viewport()->update();
    m_header->update();
    m_footer->update();
}

// --- options -------------------------------------------------------------------------------------

void BandedGridView::setGroupRowHeight(int height)
{
    // A group row is at least 1 px.
    m_groupRowHeight = std::max(1, height);
    onModelStructureChanged();
}

void BandedGridView::setCellRowHeight(int height)
{
    // 0 returns the cell height to the font-based value.
    m_cellHeightSet = std::max(0, height);
    onModelStructureChanged();
}

void BandedGridView::setRowIndicatorVisible(bool on)
{
    m_indicatorVisible = on;
    onLayoutChanged();
}

void BandedGridView::setBandHeadersVisible(bool on)
{
    m_bandHeadersVisible = on;
    onLayoutChanged();
}

void BandedGridView::setHeaderHeight(int height)
{
    // 0 returns header rows to heights computed from caption lines.
    m_headerHeightSet = std::max(0, height);
    onLayoutChanged();
}

void BandedGridView::setFooterVisible(bool on)
{
    m_footerVisible = on;
    // Only margins and the footer's visibility change, so the heights are not recomputed.
    updateGeometries();
    m_footer->update();
}

void BandedGridView::setEmptyText(const QString &text)
{
    m_emptyText = text;
    viewport()->update();
}

void BandedGridView::setMultiSelect(bool on)
{
    m_multiSelect = on;
    // Turning multi-select off keeps only the focused record selected, or nothing when the focus
    // is on a group row.
    if (!on && m_selection.size() > 1) {
        const int keep = focusedSourceRow();
        m_selection.clear();
        m_selected.clear();
        if (keep >= 0) {
            m_selection.append(keep);
            m_selected.insert(keep);
        }
        emit selectionOrderChanged();
        viewport()->update();
    }
}

void BandedGridView::setIncrementalSearch(bool on)
{
    m_incSearch = on;
    // Any typed search text is dropped when search is switched.
    m_searchText.clear();
}

void BandedGridView::setContentStyle(const GridCellStyle &s)
{
    m_contentStyle = s;
    viewport()->update();
}

void BandedGridView::setSelectionStyle(const GridCellStyle &s)
{
    m_selectionStyle = s;
    viewport()->update();
}

void BandedGridView::setGroupStyle(const GridCellStyle &s)
{
    m_groupStyle = s;
    viewport()->update();
}

void BandedGridView::setHeaderStyle(const GridCellStyle &s)
{
    m_headerStyle = s;
    m_header->update();
    viewport()->update();
}

void BandedGridView::setBandHeaderStyle(const GridCellStyle &s)
{
    m_bandHeaderStyle = s;
    m_header->update();
}

void BandedGridView::setFooterStyle(const GridCellStyle &s)
{
    m_footerStyle = s;
    viewport()->update();
    m_footer->update();
}

const BandedGridView::ColumnOptions *BandedGridView::options(int column) const
{
    const auto it = m_columnOptions.constFind(column);
    // Null when no option was ever set for the column; the pointer is only good until the option
    // hash is next changed.
    return it == m_columnOptions.constEnd() ? nullptr : &it.value();
}

void BandedGridView::setColumnEditor(int column, const GridEditorSpec &spec)
{
    // Setting any option creates the column's entry, with defaults for the others.
    m_columnOptions[column].editor = spec;
}

GridEditorSpec BandedGridView::columnEditor(int column) const
{
    const ColumnOptions *o = options(column);
    return o ? o->editor : GridEditorSpec{};
}

void BandedGridView::setColumnAlignment(int column, Qt::Alignment alignment)
{
    m_columnOptions[column].alignment = alignment;
    viewport()->update();
}

Qt::Alignment BandedGridView::columnAlignment(int column) const
{
    const ColumnOptions *o = options(column);
    return o ? o->alignment : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void BandedGridView::setColumnHeaderAlignment(int column, Qt::Alignment alignment)
{
    m_columnOptions[column].headerAlignment = alignment;
    m_header->update();
}

Qt::Alignment BandedGridView::columnHeaderAlignment(int column) const
{
    const ColumnOptions *o = options(column);
    return o ? o->headerAlignment : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void BandedGridView::setColumnHeaderStyle(int column, const GridCellStyle &style)
{
    ColumnOptions &o = m_columnOptions[column];
    o.headerStyle = style;
    // The flag, not the style's contents, marks a column style as set.
    o.hasHeaderStyle = true;
    m_header->update();
}

void BandedGridView::clearColumnHeaderStyle(int column)
{
    // Clearing keeps the entry (and its other options) and only turns the flag off.
    if (m_columnOptions.contains(column))
        m_columnOptions[column].hasHeaderStyle = false;
    m_header->update();
}

GridCellStyle BandedGridView::columnHeaderStyle(int column) const
{
    const ColumnOptions *o = options(column);
    // Columns without their own header style use the view's header style.
    return o && o->hasHeaderStyle ? o->headerStyle : m_headerStyle;
}

// --- rows ------------------------------------------------------------------------------------------

int BandedGridView::visibleRowCount() const
{
    // Counted from the row tops rebuildRows built, not from the model, so it stays in step with
    // the painted geometry.
    return int(m_rowTop.size()) - 1;
}

GridRowKind BandedGridView::rowKind(int visibleRow) const
{
    if (!m_model || visibleRow < 0 || visibleRow >= visibleRowCount())
        return GridRowKind::Record;
    return m_model->visibleRow(visibleRow).kind;
}

int BandedGridView::sourceRowOf(int visibleRow) const
{
    if (!m_model || visibleRow < 0 || visibleRow >= visibleRowCount())
        return -1;
    return m_model->sourceRowOfVisibleRow(visibleRow);
}

int BandedGridView::visibleRowOfSource(int sourceRow) const
{
    return m_model && sourceRow >= 0 ? m_model->visibleRowOfSourceRow(sourceRow) : -1;
}

int BandedGridView::topVisibleRow() const
{
    return visibleRowAtContentY(verticalOffset());
}

void BandedGridView::setTopVisibleRow(int visibleRow)
{
    if (visibleRow < 0 || visibleRow >= visibleRowCount())
        return;
    // The row's top becomes the top of the viewport.
    verticalScrollBar()->setValue(m_rowTop[size_t(visibleRow)]);
}

void BandedGridView::scrollToRow(int visibleRow)
{
    if (visibleRow < 0 || visibleRow >= visibleRowCount())
        return;
    const int top = m_rowTop[size_t(visibleRow)];
    const int bottom = m_rowTop[size_t(visibleRow) + 1];
    const int vo = verticalOffset();
    const int vh = viewport()->height();
    // Scrolls only when the row sticks out. Row 100..160 in a 120 px viewport at offset 0 scrolls
    // to min(100, 160 − 120) = 40. A row taller than the viewport is aligned at its top.
    if (top < vo)
        verticalScrollBar()->setValue(top);
    else if (bottom > vo + vh)
        verticalScrollBar()->setValue(std::min(top, bottom - vh));
}

QVariant BandedGridView::sourceValue(int sourceRow, int column) const
{
    // A row source answers directly by source row and column. Otherwise the source model's
    // EditRole value at that index is used.
    if (m_rowSource)
        return m_rowSource->sourceValue(sourceRow, column);
    const QAbstractItemModel *s = m_model ? m_model->sourceModel() : nullptr;
    return s ? s->index(sourceRow, column).data(Qt::EditRole) : QVariant();
}

QString BandedGridView::defaultText(const QVariant &value, int column) const
{
    if (value.isNull() || !value.isValid())
        return QString();
    // A TDateTime in a column with a date editor is cut to its whole part before ShortDateText.
    // Other values go through VarToStrDef.
    if (value.metaType() == QMetaType::fromType<TDateTime>()) {
        const ColumnOptions *o = options(column);
        if (o && o->editor.kind == GridEditorKind::Date)
            return ShortDateText(std::trunc(value.value<TDateTime>().value));
    }
    return VarToStrDef(value);
}

GridCellContext BandedGridView::cellContext(int vrow, int column) const
{
    GridCellContext c;
    c.visibleRow = vrow;
    c.sourceRow = sourceRowOf(vrow);
    c.column = column;
    // A focused cell needs both the focused row and the focused column. Editing applies only to
    // the editor's own source row and column.
    c.focusedRow = vrow >= 0 && vrow == m_focusRow;
    c.focusedCell = c.focusedRow && column >= 0 && column == m_focusColumn;
    c.editing = m_editor && c.sourceRow >= 0 && c.sourceRow == m_editSource && column == m_editColumn;
    c.selected = c.sourceRow >= 0 && m_selected.contains(c.sourceRow);
    return c;
}

GridGroupContext BandedGridView::groupContext(int vrow) const
{
    GridGroupContext c;
    const GridVisibleRow &v = m_model->visibleRow(vrow);
    const GridGroup &g = m_model->group(v.group);
    c.visibleRow = vrow;
    c.group = v.group;
    c.level = v.level;
    c.column = g.column;
    c.value = g.value();
    c.recordCount = g.recordCount();
    c.expanded = g.expanded;
    c.focused = vrow == m_focusRow;
    return c;
}

QString BandedGridView::cellText(int visibleRow, int column) const
{
    const int src = sourceRowOf(visibleRow);
    if (src < 0 || column < 0)
        return QString();
    QString text = defaultText(sourceValue(src, column), column);
    if (m_hooks.displayText)
        m_hooks.displayText(cellContext(visibleRow, column), text);
    return text;
}

GridShownText BandedGridView::shownTextOf(const GridCellContext &ctx, const QVariant &value,
                                          const QString &text) const
{
    GridShownText shown{text, GridValueFit(value), false};
    if (m_hooks.shownText)
        m_hooks.shownText(ctx, shown);
    return shown;
}

BandedGridView::CellLook BandedGridView::cellLook(int vrow, int column) const
{
    CellLook look;
    look.ctx = cellContext(vrow, column);
    const GridCellContext &ctx = look.ctx;
    GridCellStyle &st = look.style;
    st = m_contentStyle;
    // The focused cell takes the selection style, except while it is being edited.
    if (ctx.focusedCell && !ctx.editing)
        st = m_selectionStyle;
    if (m_hooks.cellStyle)
        m_hooks.cellStyle(ctx, st);
    // A hook's style without a text colour draws in the content style's.
    if (!st.text.isValid())
        st.text = m_contentStyle.text.isValid() ? m_contentStyle.text : palette().color(QPalette::Text);
    // Selected rows other than the focused one get the selection colours even over a hook's style;
    // the focused row keeps its own look.
    if (ctx.selected && !ctx.focusedRow) {
        st.background = m_selectionStyle.background;
        st.text = m_selectionStyle.text;
    }
    const QVariant value = sourceValue(ctx.sourceRow, column);
    look.text = defaultText(value, column);
    if (m_hooks.displayText)
        m_hooks.displayText(ctx, look.text);
    // The display-text hook runs first, then the shown-text hook decides the final text, its fit
    // and boldness.
    look.shown = shownTextOf(ctx, value, look.text);
    return look;
}

QFont BandedGridView::cellFont(bool bold) const
{
    QFont f = font();
    f.setBold(bold);
    return f;
}

GridShownText BandedGridView::shownCellText(int visibleRow, int column) const
{
    const int src = sourceRowOf(visibleRow);
    if (src < 0 || column < 0)
        return GridShownText{};
    const GridCellContext ctx = cellContext(visibleRow, column);
    const QVariant value = sourceValue(src, column);
    QString text = defaultText(value, column);
    if (m_hooks.displayText)
        m_hooks.displayText(ctx, text);
    return shownTextOf(ctx, value, text);
}

QString BandedGridView::drawnCellText(int visibleRow, int column) const
{
    const QRect r = cellRect(visibleRow, column);
    if (sourceRowOf(visibleRow) < 0 || r.isNull())
        return QString();
    const CellLook look = cellLook(visibleRow, column);
    // The same bold rule and fit as painting, so the result is what the cell shows.
    const QFontMetrics fm(cellFont(look.style.bold || look.shown.bold));
    return GridFitCellText(look.shown.text, fm, r, look.shown.fit);
}

QString BandedGridView::hintAt(const QPoint &viewportPos, QRect *area) const
{
    const GridHitInfo hit = hitTest(viewportPos);
    QString hint;
    QRect r;
    switch (hit.kind) {
    case GridHitKind::Cell: {
        r = cellRect(hit.visibleRow, hit.column);
        const CellLook look = cellLook(hit.visibleRow, hit.column);
        const QFontMetrics fm(cellFont(look.style.bold || look.shown.bold));
        // Fitting is redone with the painted font and fit; a hint appears only when the painted
        // text differs from the full text.
        if (GridFitCellText(look.shown.text, fm, r, look.shown.fit) != look.shown.text)
            hint = look.shown.text;
        break;
    }
    case GridHitKind::GroupRow:
    case GridHitKind::ExpandButton: {
        r = rowRect(hit.visibleRow);
        GridCellStyle st = m_groupStyle;
        if (m_hooks.groupStyle)
            m_hooks.groupStyle(groupContext(hit.visibleRow), st);
        const QString text = groupRowText(hit.visibleRow);
        // The text width is the row right of the expand button minus 6 px, the same room
        // paintGroupRow gives its text.
        const int width = std::max(0, r.right() - expandButtonRect(hit.visibleRow, r).right() - 6);
        if (GridFitText(text, QFontMetrics(cellFont(st.bold)), width, GridTextFit::Elide) != text)
            hint = text;
        break;
    }
    case GridHitKind::GroupFooter:
        if (hit.column >= 0) {
            r = cellRect(hit.visibleRow, hit.column);
            // Footer texts are not refitted; the last paint recorded which ones it cut, keyed by
            // visible row and column.
            hint = m_cutFooterTexts.value(qMakePair(hit.visibleRow, hit.column));
        }
        break;
    default:
        break;
    }
    if (area)
        *area = hint.isEmpty() ? QRect() : r;
    return hint;
}

QString BandedGridView::groupRowText(int visibleRow) const
{
    if (rowKind(visibleRow) != GridRowKind::GroupHeader)
        return QString();
    const GridGroupContext ctx = groupContext(visibleRow);
    QString caption;
    if (m_layout && ctx.column >= 0 && ctx.column < m_layout->columnCount())
        caption = m_layout->column(ctx.column).caption;
    QString text = caption + QStringLiteral(": ");
    // A text group value is shown as is; any other non-null value is read as a TDateTime and shown
    // as a short date.
    if (ctx.value.typeId() == QMetaType::QString)   // a text level
        text += ctx.value.toString();
    else if (!ctx.value.isNull())
        text += ShortDateText(ctx.value.value<TDateTime>().value);
    if (m_hooks.groupText)
        m_hooks.groupText(ctx, text);
    return text;
}

// --- geometry -----------------------------------------------------------------------------------------

int BandedGridView::viewportX(const ColumnPlace &p) const
{
    // The same placement as the header: fixed columns ignore the horizontal offset.
    return rowIndicatorWidth() + p.x - (p.fixed ? 0 : horizontalOffset());
}

QRect BandedGridView::cellRectInRow(int rowY, int rowH, int unit, int column) const
{
    if (column < 0 || column >= m_places.size() || m_places[column].bandIndex < 0)
        return QRect();
    const ColumnPlace &p = m_places[column];
    // Each band row below the first adds one unit. Row top 100, unit 20, row 1 gives y 120. A
    // last-row cell in a 40 px row is 100 + 40 − 120 = 20 px tall.
    const int y = rowY + p.row * unit;
    const int h = p.lastRow ? rowY + rowH - y : unit;
    return QRect(viewportX(p), y, p.width, h);
}

QRect BandedGridView::cellRect(int visibleRow, int column) const
{
    if (!m_model || visibleRow < 0 || visibleRow >= visibleRowCount())
        return QRect();
    const GridVisibleRow &v = m_model->visibleRow(visibleRow);
    // Group headers span the whole row and have no cells.
    if (v.kind == GridRowKind::GroupHeader)
        return QRect();
    // Records use the cell height as unit; group footers use their level's footer unit.
    const int unit = v.kind == GridRowKind::Record ? m_cellHeight : footerCellHeight(v.level);
    return cellRectInRow(m_rowTop[size_t(visibleRow)] - verticalOffset(), rowHeight(visibleRow), unit, column);
}

QRect BandedGridView::rowRect(int visibleRow) const
{
    if (!m_model || visibleRow < 0 || visibleRow >= visibleRowCount())
        return QRect();
    return QRect(0, m_rowTop[size_t(visibleRow)] - verticalOffset(), viewport()->width(), rowHeight(visibleRow));
}

void BandedGridView::placeOverCell(QWidget *widget, int visibleRow, int column) const
{
    if (!widget)
        return;
    QWidget *parent = widget->parentWidget();
    const QRect cell = cellRect(visibleRow, column);
    const QRect row = rowRect(visibleRow);
    if (row.isNull())
        return;
    // Viewport coordinates are mapped through global ones into the widget's parent, or left global
    // for a top-level widget.
    auto map = [&](const QPoint &p) {
        const QPoint global = viewport()->mapToGlobal(p);
        return parent ? parent->mapFromGlobal(global) : global;
    };
    if (cell.isNull()) {
        // No place of the column: only the row's top is known.
        widget->move(widget->x(), map(row.topLeft()).y());
        return;
    }
    widget->setGeometry(QRect(map(cell.topLeft()), cell.size()));
}

QPoint BandedGridView::contextMenuScreenPos(const QPoint &requested) const
{
    return viewport()->mapToGlobal(requested);
}

int BandedGridView::columnAtViewportX(int x, int yInRow, int unit, int *band) const
{
    const int ind = rowIndicatorWidth();
    const bool inFixed = x < ind + m_geo.fixedWidth;
    const int cx = inFixed ? x - ind : x - ind + horizontalOffset();
    for (const GridBandGeometry &b : m_geo.bands) {
        if (b.fixedLeft != inFixed || cx < b.x || cx >= b.x + b.width)
            continue;
        if (band)
            *band = b.band;
        // The band row comes from the height within the row: 30 px down with a 20 px unit is row
        // 1. Points below the last row are clamped into it.
        const int r = std::clamp(yInRow / std::max(1, unit), 0, int(b.rows.size()) - 1);
        if (r < 0)
            return -1;
        for (const GridColumnGeometry &c : b.rows[r])
            if (cx >= b.x + c.x && cx < b.x + c.x + c.width)
                return c.column;
        return -1;
    }
    return -1;
}

QRect BandedGridView::expandButtonRect(int vrow, const QRect &rowR) const
{
    const int level = m_model->visibleRow(vrow).level;
    const int size = 9;
    // A 9 px square, indented kLevelIndent per group level and vertically centred in the row.
    return QRect(rowIndicatorWidth() + 3 + level * kLevelIndent, rowR.y() + (rowR.height() - size) / 2, size, size);
}

GridHitInfo BandedGridView::hitTest(const QPoint &pos) const
{
    GridHitInfo h;
    h.pos = pos;
    if (!viewport()->rect().contains(pos) || !m_model)
        return h;
    const int vo = verticalOffset();
    const int vrow = visibleRowAtContentY(pos.y() + vo);
    // Below the last row, the point is in empty space: Empty, with no row.
    if (vrow < 0) {
        h.kind = GridHitKind::Empty;
        return h;
    }
    const GridVisibleRow &v = m_model->visibleRow(vrow);
    h.visibleRow = vrow;
    h.group = v.group;
    h.sourceRow = v.kind == GridRowKind::Record ? v.sourceRow : -1;
    const QRect rowR = rowRect(vrow);
    const int yIn = pos.y() - rowR.y();
    if (pos.x() < rowIndicatorWidth()) {
        // In the indicator strip, group footers still report GroupFooter, so they are never
        // treated as a row click.
        h.kind = v.kind == GridRowKind::GroupFooter ? GridHitKind::GroupFooter : GridHitKind::RowIndicator;
        return h;
    }
    switch (v.kind) {
    case GridRowKind::GroupHeader:
        h.column = m_model->group(v.group).column;
        // The button's hit area is 2 px wider on each side than the drawn box.
        h.kind = expandButtonRect(vrow, rowR).adjusted(-2, -2, 2, 2).contains(pos) ? GridHitKind::ExpandButton
                                                                                   : GridHitKind::GroupRow;
        break;
    case GridRowKind::GroupFooter:
        h.kind = GridHitKind::GroupFooter;
        h.column = columnAtViewportX(pos.x(), yIn, footerCellHeight(v.level), &h.band);
        break;
    case GridRowKind::Record:
        h.column = columnAtViewportX(pos.x(), yIn, m_cellHeight, &h.band);
        // A record point between columns is a RecordGap, still with its row and source row.
        h.kind = h.column >= 0 ? GridHitKind::Cell : GridHitKind::RecordGap;
        break;
    }
    return h;
}

// --- painting ------------------------------------------------------------------------------------------

bool BandedGridView::viewportEvent(QEvent *event)
{
    // A hint the program set on the viewport goes first; else a text that
    // gave way shows in full.
    if (GridAnswerToolTip(event, viewport(), [this](const QPoint &pos, QRect *area) { return hintAt(pos, area); }))
        return true;
    return QAbstractItemView::viewportEvent(event);
}

void BandedGridView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    p.setFont(font());
    const QRect area = event->rect();
    p.fillRect(area, palette().color(QPalette::Base));
    const int n = visibleRowCount();
    if (!m_model || n <= 0) {
        if (!m_emptyText.isEmpty()) {
            p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
            p.drawText(viewport()->rect().adjusted(4, 4, -4, -4), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                       m_emptyText);
        }
        return;
    }
    const int vo = verticalOffset();
    // Painting starts at the first row touching the damaged area and stops at the first row below
    // it; with no row there, nothing is painted.
    int first = visibleRowAtContentY(vo + std::max(0, area.top()));
    if (first < 0)
        first = n;
    for (int r = first; r < n; ++r) {
        const int y = m_rowTop[size_t(r)] - vo;
        if (y > area.bottom())
            break;
        const QRect rowR(0, y, viewport()->width(), m_rowTop[size_t(r) + 1] - m_rowTop[size_t(r)]);
        switch (m_model->visibleRow(r).kind) {
        case GridRowKind::Record: paintRecord(p, r, rowR); break;
        case GridRowKind::GroupHeader: paintGroupRow(p, r, rowR); break;
        case GridRowKind::GroupFooter: paintFooterRow(p, r, rowR); break;
        }
        // The indicator is drawn after the row, so it covers content scrolled under it.
        paintIndicator(p, r, rowR);
    }
    // The drop marker shows only while an active drag's target is a row that the drag-over check
    // accepted.
    if (m_dragState == DragState::Active && m_dragAccepted && m_drag.target.isRow()) {
        const QRect tr = rowRect(m_drag.target.visibleRow);
        p.fillRect(QRect(rowIndicatorWidth(), tr.top(), tr.width(), 2), kDropMarker);
    }
}

void BandedGridView::clipToBand(QPainter &p, const ColumnPlace &place, const QRect &rowR) const
{
    const int ind = rowIndicatorWidth();
    const int x0 = place.fixed ? ind : ind + m_geo.fixedWidth;
    const int x1 = place.fixed ? ind + m_geo.fixedWidth : viewport()->width();
    // Clips a cell to its band's area: scrolling cells cannot paint over fixed bands, and fixed
    // cells stay left of the scrolling area.
    p.setClipRect(QRect(x0, rowR.y(), std::max(0, x1 - x0), rowR.height()));
}

void BandedGridView::paintRecord(QPainter &p, int vrow, const QRect &rowR)
{
    const int vw = viewport()->width();
    for (int column : m_visibleColumns) {
        const ColumnPlace &place = m_places[column];
        if (place.bandIndex < 0)
            continue;
        const QRect r = cellRectInRow(rowR.y(), rowR.height(), m_cellHeight, column);
        // Cells scrolled fully out of the viewport are skipped.
        if (r.right() < 0 || r.left() >= vw)
            continue;
        p.save();
        clipToBand(p, place, rowR);
        paintCell(p, r, vrow, column);
        p.setPen(kGridLine);
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.restore();
    }
}

void BandedGridView::paintCell(QPainter &p, const QRect &r, int vrow, int column)
{
    // When the guard reports that the hook or drawing did not complete, the cell is filled with
    // the content background so no half-drawn cell remains.
    const bool painted = m_paintGuard.run(this, "cell", [&] {
        const CellLook look = cellLook(vrow, column);
        // A hook returning true has drawn the cell itself; otherwise the default text drawing
        // runs.
        const bool drawn =
            m_hooks.customDrawCell && m_hooks.customDrawCell(p, r, look.ctx, look.style, look.text);
        if (!drawn) {
            GridCellStyle st = look.style;
            st.bold = st.bold || look.shown.bold;
            GridDrawCellText(p, r, st, look.shown.text, columnAlignment(column), look.shown.fit);
        }
    });
    if (!painted)
        p.fillRect(r, m_contentStyle.background.isValid() ? m_contentStyle.background
                                                           : palette().color(QPalette::Base));
}

void BandedGridView::paintGroupRow(QPainter &p, int vrow, const QRect &rowR)
{
    const GridGroupContext ctx = groupContext(vrow);
    GridCellStyle st = m_groupStyle;
    QString text;
    if (!m_paintGuard.run(this, "group row", [&] {
            if (m_hooks.groupStyle)
                m_hooks.groupStyle(ctx, st);
            text = groupRowText(vrow);
        })) {
        st = m_groupStyle;
        text.clear();
    }
    const QRect content(rowIndicatorWidth(), rowR.y(), rowR.width() - rowIndicatorWidth(), rowR.height());
    p.save();
    p.fillRect(content, st.background.isValid() ? st.background : m_groupStyle.background);
    const QColor fg = st.text.isValid() ? st.text : palette().color(QPalette::Text);
    const QRect b = expandButtonRect(vrow, rowR);
    p.setPen(fg);
    p.drawRect(b.adjusted(0, 0, -1, -1));
    const int cy = b.top() + b.height() / 2;
    p.drawLine(b.left() + 2, cy, b.right() - 2, cy);
    // The box always has a minus; a collapsed group adds the vertical bar, making a plus.
    if (!ctx.expanded)
        p.drawLine(b.left() + b.width() / 2, b.top() + 2, b.left() + b.width() / 2, b.bottom() - 2);
    QFont f = font();
    f.setBold(st.bold);
    p.setFont(f);
    const QRect textR(b.right() + 6, rowR.y(), std::max(0, content.right() - b.right() - 6), rowR.height());
    p.drawText(textR, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               GridFitText(text, p.fontMetrics(), textR.width(), GridTextFit::Elide));
    p.setPen(kGridLine);
    p.drawLine(content.left(), rowR.bottom(), content.right(), rowR.bottom());
    p.restore();
}

void BandedGridView::paintFooterRow(QPainter &p, int vrow, const QRect &rowR)
{
    const GridVisibleRow &v = m_model->visibleRow(vrow);
    const QRect content(rowIndicatorWidth(), rowR.y(), rowR.width() - rowIndicatorWidth(), rowR.height());
    p.fillRect(content, m_footerStyle.background);
    paintFooterCells(p, rowR, footerCellHeight(v.level), v.group, v.level, vrow, m_model->groupSummaryItems(v.group),
                     false);
}

void BandedGridView::paintFooterCells(QPainter &p, const QRect &rowR, int unit, int group, int level, int vrow,
                                      const QVector<GridSummaryItem> &items, bool grand)
{
    // cellIndex numbers the placed visible columns in painting order, and the footer hook gets it
    // in its context.
    int cellIndex = 0;
    const int vw = viewport()->width();
    for (int column : m_visibleColumns) {
        const ColumnPlace &place = m_places[column];
        if (place.bandIndex < 0)
            continue;
        const QRect r = cellRectInRow(rowR.y(), rowR.height(), unit, column);
        GridFooterCellContext ctx;
        ctx.visibleRow = vrow;
        ctx.group = group;
        ctx.level = level;
        ctx.column = column;
        ctx.cellIndex = cellIndex++;
        QStringList texts;
        bool numbers = true;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].column != column)
                continue;
            // Every summary item on this column adds one line, so a column with two items draws
            // two lines.
            texts << (grand ? m_model->footerSummaryText(i) : m_model->groupSummaryText(group, i));
            ctx.values << (grand ? m_model->footerSummaryValue(i) : m_model->groupSummaryValue(group, i));
            numbers = numbers && GridSummaryShowsNumber(items[i].format);
        }
        // Cells that hold only numbers use the Fill fit; anything else, or no text at all, is
        // elided.
        ctx.fit = numbers && !texts.isEmpty() ? GridTextFit::Fill : GridTextFit::Elide;
        QString text = texts.join(QLatin1Char('\n'));
        GridCellStyle st = m_footerStyle;
        p.save();
        clipToBand(p, place, rowR);
        // Every cell goes through the hook, visible or not, so state carried
        // from cell to cell stays in drawing order.
        bool drawn = false;
        if (m_hooks.customDrawFooterCell && !m_paintGuard.run(this, "footer cell", [&] {
                drawn = m_hooks.customDrawFooterCell(p, r, ctx, st, text);
            })) {
            drawn = false;
            st = m_footerStyle;
            text.clear();
        }
        QString cutText;
        // Cells outside the viewport are not drawn, but their cut-text entry is still cleared
        // below.
        if (!drawn && r.right() >= 0 && r.left() < vw) {
            if (st.background.isValid())
                p.fillRect(r, st.background);
            p.setFont(cellFont(st.bold));
            p.setPen(st.text.isValid() ? st.text : palette().color(QPalette::Text));
            const QString shown = GridFitText(text, p.fontMetrics(), r.width() - 4, ctx.fit);
            p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, shown);
            if (shown != text)
                cutText = text;
        }
        // The bar keys its cut texts by column; group footers key them by visible row and column.
        // The hint code reads both maps.
        if (grand) {
            if (cutText.isEmpty())
                m_cutBarTexts.remove(column);
            else
                m_cutBarTexts.insert(column, cutText);
        } else if (cutText.isEmpty()) {
            m_cutFooterTexts.remove(qMakePair(vrow, column));
        } else {
            m_cutFooterTexts.insert(qMakePair(vrow, column), cutText);
        }
        p.setPen(kGridLine);
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.restore();
    }
}

void BandedGridView::paintIndicator(QPainter &p, int vrow, const QRect &rowR)
{
    if (!m_indicatorVisible)
        return;
    const QRect r(0, rowR.y(), kIndicatorWidth, rowR.height());
    p.fillRect(r, m_headerStyle.background);
    p.setPen(m_headerStyle.background.darker(140));
    p.drawLine(r.topRight(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    if (vrow == m_focusRow) {
        // The arrow is centred on the first cell-height band of the row, not on the whole
        // multi-row record.
        const int cy = r.top() + std::min(r.height(), m_cellHeight) / 2;
        const QPoint tri[3] = {QPoint(2, cy - 4), QPoint(2, cy + 4), QPoint(7, cy)};
        p.setPen(Qt::NoPen);
        p.setBrush(m_headerStyle.text.isValid() ? m_headerStyle.text : QColor(Qt::black));
        p.drawPolygon(tri, 3);
        p.setBrush(Qt::NoBrush);
    }
}

void BandedGridView::dataChanged(const QModelIndex &, const QModelIndex &, const QList<int> &)
{
    // Data changes leave row heights alone, so a repaint is enough.
    viewport()->update();
    m_footer->update();
}

// --- focus -------------------------------------------------------------------------------------------------

int BandedGridView::focusedSourceRow() const
{
    // Group rows have no source row, so they give -1.
    return rowKind(m_focusRow) == GridRowKind::Record ? sourceRowOf(m_focusRow) : -1;
}

bool BandedGridView::setFocusedVisibleRow(int visibleRow)
{
    if (visibleRow < 0 || visibleRow >= visibleRowCount())
        return false;
    return moveFocus(visibleRow, m_focusColumn, Qt::NoModifier, false);
}

void BandedGridView::setFocusedColumn(int column)
{
    if (!m_layout || column < 0 || column >= m_layout->columnCount() || !m_layout->isColumnShown(column))
        return;
    // Leaving the edited column needs the editor to commit; a refused value keeps the focus where
    // it is.
    if (m_editor && column != m_editColumn && !commitEditing())
        return;
    // With a focused row the full moveFocus path runs; without one only the column is set.
    if (m_focusRow >= 0) {
        moveFocus(m_focusRow, column, Qt::NoModifier, false);
        return;
    }
    if (column != m_focusColumn) {
        m_focusColumn = column;
        m_searchText.clear();
        emit focusedColumnChanged(column);
        viewport()->update();
    }
}

int BandedGridView::focusedVisibleColumn() const
{
    // The position in visible order, or -1 when the focused column is not shown.
    return int(m_visibleColumns.indexOf(m_focusColumn));
}

void BandedGridView::setFocusedVisibleColumn(int visibleIndex)
{
    if (visibleIndex >= 0 && visibleIndex < m_visibleColumns.size())
        setFocusedColumn(m_visibleColumns[visibleIndex]);
}

int BandedGridView::collapsedHeaderOf(int sourceRow) const
{
    if (!m_model || sourceRow < 0)
        return -1;
    // Levels are checked from the outermost, so the header of the outermost collapsed group is
    // returned, and callers use it as a visible row.
    for (int level = 0; level < m_model->groupLevelCount(); ++level) {
        const int g = m_model->groupAtPosition(level, sourceRow);
        if (g >= 0 && !m_model->group(g).expanded)
            return m_model->group(g).headerRow;
    }
    return -1;
}

bool BandedGridView::moveFocus(int vrow, int column, Qt::KeyboardModifiers modifiers, bool fromMouse,
                               bool touchSelection)
{
    const int n = visibleRowCount();
    if (!m_model || n <= 0 || vrow < 0 || vrow >= n)
        return false;
    // Group footers never take focus.
    if (rowKind(vrow) == GridRowKind::GroupFooter)
        return false;
    // A move to another cell commits the editor first; a failed commit cancels the move.
    if (m_editor && (vrow != m_focusRow || column != m_editColumn) && !commitEditing())
        return false;
    const int oldRow = m_focusRow;
    const int oldColumn = m_focusColumn;
    int src = sourceRowOf(vrow);
    if (src >= 0 && m_table && m_table->focusedRow() != src && m_hooks.rowLeaving) {
        // The hook may write rows: the target is found again by its key.
        const Dataset *ds = m_table->dataset();
        const bool keyed = ds && ds->hasField(Dataset::keyFieldName());
        const QVariant key = keyed ? ds->value(src, Dataset::keyFieldName()) : QVariant();
        m_hooks.rowLeaving();
        // If the key at the source row changed after the hook, the row was moved, so it is looked
        // up again by its id.
        if (keyed && ds->isOpen() && !key.isNull() && ds->value(src, Dataset::keyFieldName()) != key)
            src = ds->rowOfId(key.toLongLong());
        vrow = src >= 0 ? visibleRowOfSource(src) : -1;
        if (vrow < 0)
            return false;
    }
    if (src >= 0 && m_table && m_table->focusedRow() != src) {
        bool ok = true;
        QString error;
        // m_syncing makes onSourceFocusChanged ignore the table's own echo of this move.
        m_syncing = true;
        try {
            ok = m_table->setFocusedRow(src);
        } catch (const DbError &e) {
            ok = false;
            error = e.message();
        }
        m_syncing = false;
        if (!ok) {
            if (!error.isEmpty())
                reportWriteFailure(cellContext(oldRow, oldColumn), error);
            return false;
        }
        // Posting the row left may have regrouped.
        vrow = visibleRowOfSource(src);
        if (vrow < 0)
            return false;
    }
    m_focusRow = vrow;
    m_focusSource = src;
    // A column outside the layout leaves the focused column as it was.
    if (column >= 0 && m_layout && column < m_layout->columnCount())
        m_focusColumn = column;
    if (m_focusColumn != oldColumn)
        m_searchText.clear();

    const bool rowChanged = vrow != oldRow;
    // Selection is touched only on a row change, a mouse press or Shift. Keyboard moves inside one
    // row keep it.
    if (touchSelection && (rowChanged || fromMouse || (modifiers & Qt::ShiftModifier))) {
        const QVector<int> before = m_selection;
        const bool shift = modifiers & Qt::ShiftModifier;
        const bool ctrl = modifiers & Qt::ControlModifier;
        if (m_multiSelect && shift) {
            // The range starts from the anchor's current row, else the old focus, else the target
            // row. Ctrl with Shift adds the range to the selection.
            int anchor = m_anchorSource >= 0 ? visibleRowOfSource(m_anchorSource) : -1;
            if (anchor < 0)
                anchor = oldRow >= 0 ? oldRow : vrow;
            selectRange(anchor, vrow, ctrl);
        } else if (m_multiSelect && ctrl) {
            // Ctrl alone toggles a row only from the mouse; from the keyboard it moves the focus
            // and leaves the selection (Ctrl+Space toggles instead).
            if (fromMouse && src >= 0) {
                if (m_selected.contains(src)) {
                    m_selected.remove(src);
                    m_selection.removeOne(src);
                } else {
                    m_selected.insert(src);
                    m_selection.append(src);
                }
                m_anchorSource = src;
            }
        } else {
            m_selection.clear();
            m_selected.clear();
            if (src >= 0) {
                m_selection.append(src);
                m_selected.insert(src);
            }
            m_anchorSource = src;
        }
        // The signal fires only when the ordered list actually changed.
        if (m_selection != before)
            emit selectionOrderChanged();
    }
    scrollToRow(vrow);
    if (m_focusColumn >= 0)
        ensureColumnVisible(m_focusColumn);
    if (rowChanged)
        emit focusedRowChanged(vrow);
    if (m_focusColumn != oldColumn)
        emit focusedColumnChanged(m_focusColumn);
    viewport()->update();
    return true;
}

void BandedGridView::selectRange(int fromVrow, int toVrow, bool keepOthers)
{
    if (!keepOthers) {
        m_selection.clear();
        m_selected.clear();
    }
    const int step = toVrow >= fromVrow ? 1 : -1;
    // Both ends are included, in either direction, and rows are appended in walk order: 5 to 2
    // selects 5, 4, 3, 2. Non-record rows are skipped.
    for (int r = fromVrow;; r += step) {
        const int src = rowKind(r) == GridRowKind::Record ? sourceRowOf(r) : -1;
        if (src >= 0 && !m_selected.contains(src)) {
            m_selected.insert(src);
            m_selection.append(src);
        }
        if (r == toVrow)
            break;
    }
}

void BandedGridView::syncFocusFromSource()
{
    const int n = visibleRowCount();
    if (n <= 0) {
        m_focusRow = -1;
        m_focusSource = -1;
        return;
    }
    if (m_table) {
        const int src = m_table->focusedRow();
        int vrow = visibleRowOfSource(src);
        // A table row hidden in a collapsed group focuses that group's header; m_focusSource is
        // then -1.
        if (vrow < 0)
            vrow = collapsedHeaderOf(src);
        if (vrow >= 0) {
            m_focusRow = vrow;
            m_focusSource = rowKind(vrow) == GridRowKind::Record ? src : -1;
            return;
        }
    }
    // Without a table, or when its row is not found, the old focus is clamped into range and
    // stepped up off a group footer.
    m_focusRow = std::clamp(m_focusRow, 0, n - 1);
    if (rowKind(m_focusRow) == GridRowKind::GroupFooter)
        m_focusRow = std::max(0, m_focusRow - 1);
    m_focusSource = sourceRowOf(m_focusRow);
}

void BandedGridView::remapFocus()
{
    const int old = m_focusRow;
    const int n = visibleRowCount();
    if (n <= 0) {
        m_focusRow = -1;
    } else if (m_focusSource >= 0) {
        int vrow = visibleRowOfSource(m_focusSource);
        if (vrow < 0) {
            // A focused record now hidden in a collapsed group hands focus to the group header,
            // and the focus no longer follows a source row.
            vrow = collapsedHeaderOf(m_focusSource);
            m_focusSource = -1;
        }
        m_focusRow = vrow >= 0 ? vrow : std::clamp(m_focusRow, 0, n - 1);
    } else {
        m_focusRow = std::clamp(m_focusRow, 0, n - 1);
        if (rowKind(m_focusRow) == GridRowKind::GroupFooter)
            m_focusRow = std::max(0, m_focusRow - 1);
    }
    if (m_focusRow != old)
        emit focusedRowChanged(m_focusRow);
}

void BandedGridView::onSourceFocusChanged(int sourceRow)
{
    // Moves this view started itself are already reflected.
    if (m_syncing)
        return;
    if (m_editor && sourceRow != m_editSource)
        closeEditor();
    int vrow = visibleRowOfSource(sourceRow);
    if (vrow < 0 && sourceRow >= 0 && m_model) {
        // A row focused from outside inside collapsed groups is revealed by expanding them.
        m_model->expandToSourceRow(sourceRow);
        vrow = visibleRowOfSource(sourceRow);
    }
    if (vrow < 0 || vrow == m_focusRow)
        return;
    m_focusRow = vrow;
    m_focusSource = sourceRow;
    scrollToRow(vrow);
    emit focusedRowChanged(vrow);
    viewport()->update();
}

void BandedGridView::ensureColumnVisible(int column)
{
    if (column < 0 || column >= m_places.size() || m_places[column].bandIndex < 0)
        return;
    const ColumnPlace &p = m_places[column];
    // Fixed columns are always in view.
    if (p.fixed)
        return;
    // The offset is measured from the start of the scrolling area. Column at 500, 100 wide, fixed
    // 200, 380 px room, offset 0: 300..400 sticks out, so the offset becomes min(300, 400 − 380) =
    // 20.
    const int x0 = p.x - m_geo.fixedWidth;
    const int avail = viewport()->width() - rowIndicatorWidth() - m_geo.fixedWidth;
    const int ho = horizontalOffset();
    if (x0 < ho)
        horizontalScrollBar()->setValue(x0);
    else if (x0 + p.width > ho + avail)
        horizontalScrollBar()->setValue(std::min(x0, x0 + p.width - avail));
}

int BandedGridView::nextRowOfKind(int vrow, int step, bool recordsOnly) const
{
    const int n = visibleRowCount();
    for (int r = vrow + step; r >= 0 && r < n; r += step) {
        const GridRowKind k = rowKind(r);
        // Group footers are always skipped; group headers only when records are required. -1 means
        // no such row in that direction.
        if (k == GridRowKind::GroupFooter || (recordsOnly && k != GridRowKind::Record))
            continue;
        return r;
    }
    return -1;
}

void BandedGridView::focusNextCell(bool forward)
{
    if (m_visibleColumns.isEmpty() || m_focusRow < 0)
        return;
    const int idx = int(m_visibleColumns.indexOf(m_focusColumn));
    // From a group row, Tab goes to the first column of the next record and Shift+Tab to the last
    // column of the previous one.
    if (rowKind(m_focusRow) != GridRowKind::Record) {
        const int t = nextRowOfKind(m_focusRow, forward ? 1 : -1, true);
        if (t >= 0)
            moveFocus(t, forward ? m_visibleColumns.first() : m_visibleColumns.last(), Qt::NoModifier, false);
        return;
    }
    if (forward) {
        if (idx >= 0 && idx + 1 < m_visibleColumns.size()) {
            moveFocus(m_focusRow, m_visibleColumns[idx + 1], Qt::NoModifier, false);
        } else {
            // Past the last column, focus wraps to the first column of the next record row.
            const int t = nextRowOfKind(m_focusRow, 1, true);
            if (t >= 0)
                moveFocus(t, m_visibleColumns.first(), Qt::NoModifier, false);
        }
    } else {
        if (idx > 0) {
            moveFocus(m_focusRow, m_visibleColumns[idx - 1], Qt::NoModifier, false);
        } else {
            const int t = nextRowOfKind(m_focusRow, -1, true);
            if (t >= 0)
                moveFocus(t, m_visibleColumns.last(), Qt::NoModifier, false);
        }
    }
}

void BandedGridView::incrementalSearchKey(const QString &typed)
{
    if (m_focusColumn < 0)
        return;
    const QString wanted = m_searchText + typed;
    const int n = visibleRowCount();
    // The search starts at the focused row itself and wraps round, so the current row matches
    // again as the typed prefix grows.
    const int start = std::max(0, m_focusRow);
    for (int k = 0; k < n; ++k) {
        const int r = (start + k) % n;
        if (rowKind(r) != GridRowKind::Record)
            continue;
        // Matching is a case-insensitive prefix test on the display text. The search text grows
        // only when focus could move; a key matching nothing changes nothing.
        if (cellText(r, m_focusColumn).startsWith(wanted, Qt::CaseInsensitive)) {
            if (moveFocus(r, m_focusColumn, Qt::NoModifier, false))
                m_searchText = wanted;
            viewport()->update();
            return;
        }
    }
}

// --- selection -------------------------------------------------------------------------------------------------

QVector<qint64> BandedGridView::selectedIds() const
{
    QVector<qint64> ids;
    if (!m_table)
        return ids;
    // Ids come in selection order. Without a table the result is empty.
    ids.reserve(m_selection.size());
    for (int src : m_selection)
        ids.append(m_table->rowId(src));
    return ids;
}

void BandedGridView::clearRowSelection()
{
    if (m_selection.isEmpty())
        return;
    m_selection.clear();
    m_selected.clear();
    m_anchorSource = -1;
    emit selectionOrderChanged();
    viewport()->update();
}

void BandedGridView::selectSourceRow(int sourceRow, bool keepOthers)
{
    // Rows outside the model's records are ignored.
    if (!m_model || sourceRow < 0 || sourceRow >= m_model->records().size())
        return;
    // Without multi-select, other rows are always dropped.
    if (!keepOthers || !m_multiSelect) {
        m_selection.clear();
        m_selected.clear();
    }
    if (!m_selected.contains(sourceRow)) {
        m_selected.insert(sourceRow);
        m_selection.append(sourceRow);
    }
    // Emitted even when the row was already selected.
    emit selectionOrderChanged();
    viewport()->update();
}

void BandedGridView::expandAll()
{
    if (m_model)
        m_model->expandAll();
}

void BandedGridView::collapseAll()
{
    if (m_model)
        m_model->collapseAll();
}

void BandedGridView::toggleGroup(int vrow)
{
    if (rowKind(vrow) != GridRowKind::GroupHeader)
        return;
    const int g = m_model->visibleRow(vrow).group;
    m_model->setExpanded(g, !m_model->group(g).expanded);
}

// --- editing ------------------------------------------------------------------------------------------------------

bool BandedGridView::isColumnEditable(int column) const
{
    if (!m_layout || column < 0 || column >= m_layout->columnCount())
        return false;
    // Editable needs both the column's flag and an editor kind other than None.
    if (!(m_layout->column(column).flags & GridColumnEditable))
        return false;
    return columnEditor(column).kind != GridEditorKind::None;
}

bool BandedGridView::startEditing(const QString &typed)
{
    if (m_editor)
        return true;
    const int src = focusedSourceRow();
    const int column = m_focusColumn;
    if (src < 0 || column < 0 || !isColumnEditable(column) || !m_layout->isColumnShown(column))
        return false;
    // The model can still refuse editing for this row and column.
    if (!(m_model->flags(m_model->index(m_focusRow, column)) & Qt::ItemIsEditable))
        return false;
    GridCellContext ctx = cellContext(m_focusRow, column);
    ctx.editing = true;
    // The editingStarting hook can veto editing.
    if (m_hooks.editingStarting && !m_hooks.editingStarting(ctx))
        return false;
    scrollToRow(m_focusRow);
    ensureColumnVisible(column);
    // The editor is a child of the viewport, so cell rectangles in viewport coordinates place it
    // directly.
    GridCellEditor *ed = CreateGridCellEditor(columnEditor(column), viewport());
    if (!ed)
        return false;
    m_editor = ed;
    m_editSource = src;
    m_editColumn = column;
    // The serial marks a new editor, so deferred commits and validate calls from an earlier one
    // see a different number and drop out.
    ++m_editSerial;
    QWidget *w = ed->widget();
    ApplyGridEditorStyle(w, m_hasEditorStyle ? m_editorStyle : m_contentStyle);
    ed->setValue(sourceValue(src, column));
    // The starting text is kept so an untouched editor closes without writing anything.
    m_editInitialText = ed->text();
    // A key that started editing replaces the value with the typed text.
    if (!typed.isEmpty())
        ed->setTypedText(typed);
    ed->onDropDownClosed = [this] { onEditorDropDownClosed(); };
    // The editor and all its current child widgets pass their events through eventFilter.
    watchEditorWidget(w);
    placeEditor(m_focusRow);
    w->show();
    w->setFocus(Qt::OtherFocusReason);
    emit editingStarted(column);
    viewport()->update();
    return true;
}

void BandedGridView::placeEditor(int vrow)
{
    if (!m_editor)
        return;
    QWidget *w = m_editor->widget();
    const QRect cell = cellRect(vrow, m_editColumn);
    // The editor is sized to the cell even when only part of it is visible; the mask below hides
    // the covered part.
    w->setGeometry(cell);
    // An editor of a scrolled column shows only where its band does: not
    // over the fixed bands when the grid is scrolled with the editor open.
    const bool fixed = m_editColumn >= 0 && m_editColumn < m_places.size() && m_places[m_editColumn].fixed;
    QRect shown = cell;
    if (!fixed)
        shown.setLeft(std::max(cell.left(), rowIndicatorWidth() + m_geo.fixedWidth));
    if (shown == cell || cell.isEmpty())
        w->clearMask();
    else if (shown.isEmpty())
        w->setMask(QRegion(-1, -1, 1, 1));   // wholly under them (an empty mask would show it all)
    else
        w->setMask(QRegion(shown.translated(-cell.topLeft())));
}

void BandedGridView::watchEditorWidget(QWidget *w)
{
    w->installEventFilter(this);
    const QList<QWidget *> children = w->findChildren<QWidget *>();
    // Inner widgets get the filter too, so keys and clicks on them reach eventFilter; children
    // added later are not watched.
    for (QWidget *c : children)
        c->installEventFilter(this);
}

bool BandedGridView::isInsideEditor(QObject *object) const
{
    if (!m_editor)
        return false;
    auto *w = qobject_cast<QWidget *>(object);
    QWidget *ew = m_editor->widget();
    return w && (w == ew || ew->isAncestorOf(w));
}

bool BandedGridView::editorHasFocus() const
{
    if (!m_editor)
        return false;
    QWidget *f = QApplication::focusWidget();
    QWidget *ew = m_editor->widget();
    return f && (f == ew || ew->isAncestorOf(f));
}

void BandedGridView::refuse(const QString &message, const QString &caption)
{
    if (!message.isEmpty()) {
        PromptRequest r;
        r.kind = PromptKind::MessageBox;
        r.text = message;
        r.caption = caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption;
        r.flags = MB_OK | MB_ICONERROR;
        ThePrompter().messageBox(r);
    }
    // Focus goes back to the editor, so the user can correct the value.
    if (m_editor)
        m_editor->widget()->setFocus(Qt::OtherFocusReason);
}

void BandedGridView::reportWriteFailure(const GridCellContext &ctx, const QString &message)
{
    // A writeFailed hook replaces the message box.
    if (m_hooks.writeFailed) {
        m_hooks.writeFailed(ctx, message);
        return;
    }
    PromptRequest r;
    r.kind = PromptKind::MessageBox;
    r.text = message;
    r.caption = QGuiApplication::applicationDisplayName();
    r.flags = MB_OK | MB_ICONERROR;
    ThePrompter().messageBox(r);
}

bool BandedGridView::commitEditing()
{
    if (!m_editor)
        return true;
    // A commit started while another is running (for example, from a focus loss during its message
    // box) is refused.
    if (m_committing)
        return false;
    m_committing = true;
    struct Reset {
        bool &flag;
        // Clears the guard on every return path.
        ~Reset() { flag = false; }
    } resetFlag{m_committing};

    const int src = m_editSource;
    const int column = m_editColumn;
    QVariant value;
    QString error;
    // A value the editor cannot produce is refused with the editor's message, and the editor stays
    // open.
    if (!m_editor->value(value, error)) {
        refuse(error, QString());
        return false;
    }
    // Unchanged text closes the editor without validation or writing.
    if (m_editor->text() == m_editInitialText) {
        closeEditor();
        return true;
    }
    GridCellContext ctx = cellContext(visibleRowOfSource(src), column);
    ctx.editing = true;
    if (m_hooks.validate) {
        const int serial = m_editSerial;
        const GridValidation v = m_hooks.validate(ctx, value);
        // A box of the validator runs a loop, in which the editor may have
        // been cancelled: its value is not written then.
        if (serial != m_editSerial)
            return false;
        if (!v.accepted) {
            refuse(v.message, v.caption);
            return false;
        }
    }
    const int vrow = visibleRowOfSource(src);
    // Writing goes through the model at the row's current position; a row no longer visible counts
    // as a failed write.
    if (vrow < 0 || !m_model->setData(m_model->index(vrow, column), value, Qt::EditRole)) {
        reportWriteFailure(ctx, m_table ? m_table->lastWriteError() : QStringLiteral("The value could not be written"));
        if (m_editor)
            m_editor->widget()->setFocus(Qt::OtherFocusReason);
        return false;
    }
    const bool post = columnEditor(column).postImmediately;
    // The editor closes before posting, so a post that regroups or fails leaves no editor behind.
    closeEditor();
    // Posting happens only for columns set to post at once, and only while the dataset is in
    // editing state; a post failure is reported but the commit still counts as done.
    if (post && m_table && m_table->dataset() && m_table->dataset()->isEditing()) {
        try {
            m_table->dataset()->post();
        } catch (const DbError &e) {
            reportWriteFailure(cellContext(visibleRowOfSource(src), column), e.message());
        }
    }
    if (m_hooks.valueChanged)
        m_hooks.valueChanged(cellContext(visibleRowOfSource(src), column), value);
    return true;
}

bool BandedGridView::editorTextChanged() const
{
    return m_editor && m_editor->text() != m_editInitialText;
}

void BandedGridView::cancelEditing()
{
    closeEditor();
}

void BandedGridView::closeEditor()
{
    if (!m_editor)
        return;
    GridCellEditor *ed = m_editor;
    const int column = m_editColumn;
    // Read before the state is cleared, since editorHasFocus needs m_editor.
    const bool hadFocus = editorHasFocus();
    // State is cleared first, so anything that reacts to the hide below sees no open editor.
    m_editor = nullptr;
    m_editSource = -1;
    m_editColumn = -1;
    ++m_editSerial;
    ed->onDropDownClosed = nullptr;
    QWidget *w = ed->widget();
    w->removeEventFilter(this);
    for (QWidget *c : w->findChildren<QWidget *>())
        c->removeEventFilter(this);
    // Take the focus first: hiding a focused child would pass it on as a Tab.
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    // While the flag is set, focusNextPrevChild swallows the focus move that hiding would cause.
    m_closingEditor = true;
    w->hide();
    m_closingEditor = false;
    // Deleted later, because the editor may be closing from inside one of its own events.
    w->deleteLater();
    viewport()->update();
    emit editingFinished(column);
}

void BandedGridView::onEditorDropDownClosed()
{
    if (!m_editor)
        return;
    const int src = m_editSource;
    const int column = m_editColumn;
    // A closed drop-down commits at once; the hook runs only when the commit succeeded.
    if (!commitEditing())
        return;
    if (m_hooks.dropDownClosed)
        m_hooks.dropDownClosed(cellContext(visibleRowOfSource(src), column));
}

bool BandedGridView::focusNextPrevChild(bool next)
{
    // Keeps the focus on the grid while the editor is being hidden.
    if (m_closingEditor)
        return true;
    return QAbstractItemView::focusNextPrevChild(next);
}

bool BandedGridView::editorKey(QKeyEvent *e)
{
    // While a drop-down is open, every key stays with the editor.
    if (!m_editor || m_editor->isDropDownOpen())
        return false;
    const GridEditorKind kind = columnEditor(m_editColumn).kind;
    switch (e->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Tab and Return commit and move on only if the value was accepted; the key is consumed
        // either way.
        const bool forward = e->key() == Qt::Key_Tab && !(e->modifiers() & Qt::ShiftModifier);
        if (commitEditing())
            focusNextCell(forward);
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (commitEditing())
            focusNextCell(true);
        return true;
    case Qt::Key_Escape:
        cancelEditing();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Alt+Up/Down stay with the editor.
        if (e->modifiers() & Qt::AltModifier)
            return false;
        // Only text, memo and date editors give Up/Down to the grid to change rows; other kinds
        // keep the arrows.
        if (kind == GridEditorKind::Text || kind == GridEditorKind::Memo || kind == GridEditorKind::Date) {
            const int step = e->key() == Qt::Key_Up ? -1 : 1;
            if (commitEditing()) {
                const int t = nextRowOfKind(m_focusRow, step, false);
                if (t >= 0)
                    moveFocus(t, m_focusColumn, Qt::NoModifier, false);
            }
            return true;
        }
        return false;
    default: return false;
    }
}

bool BandedGridView::eventFilter(QObject *watched, QEvent *event)
{
    if (m_editor && isInsideEditor(watched)) {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (editorKey(static_cast<QKeyEvent *>(event)))
                return true;
            break;
        case QEvent::KeyRelease:
            if (m_hooks.keyUp)
                m_hooks.keyUp(static_cast<QKeyEvent *>(event));
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // A right click on the open editor is the grid's: the editor
            // closes as on leaving the cell and the grid's menu comes up. Once
            // the editor's own handling of the press is over.
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() != Qt::RightButton)
                break;
            const QPoint pos = static_cast<QWidget *>(watched)->mapTo(viewport(), me->position().toPoint());
            const Qt::KeyboardModifiers mods = me->modifiers();
            // The press is replayed on the grid from the event loop, after the editor has handled
            // its own press.
            QTimer::singleShot(0, this, [this, pos, mods] {
                pressAt(pos, viewport()->mapToGlobal(pos), Qt::RightButton, mods);
            });
            return true;
        }
        case QEvent::ContextMenu:
            // The editor's own menu (Undo, Cut, Copy ...) stays away from a
            // right click.
            if (static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Mouse)
                return true;
            break;
        case QEvent::FocusOut: {
            auto *fe = static_cast<QFocusEvent *>(event);
            // Focus lost to a popup, or while a drop-down is open, does not commit.
            if (fe->reason() == Qt::PopupFocusReason || m_editor->isDropDownOpen())
                break;
            const int serial = m_editSerial;
            QTimer::singleShot(0, this, [this, serial] {
                // The deferred commit drops out if the editor changed, a commit is running, focus
                // came back into the editor, or a popup opened meanwhile.
                if (!m_editor || serial != m_editSerial || m_committing || editorHasFocus()
                    || m_editor->isDropDownOpen() || QApplication::activePopupWidget())
                    return;
                commitEditing();
            });
            break;
        }
        default: break;
        }
    }
    return QAbstractItemView::eventFilter(watched, event);
}

// --- mouse ------------------------------------------------------------------------------------------------------

void BandedGridView::mousePressEvent(QMouseEvent *event)
{
    pressAt(event->position().toPoint(), event->globalPosition().toPoint(), event->button(), event->modifiers());
}

void BandedGridView::pressAt(const QPoint &pos, const QPoint &globalPos, Qt::MouseButton button,
                             Qt::KeyboardModifiers modifiers)
{
    m_searchText.clear();
    // A press commits an open editor first; a refused value blocks the press.
    if (m_editor && !commitEditing())
        return;
    // Presses during an active drag are ignored.
    if (m_dragState == DragState::Active)
        return;
    if (!hasFocus())
        setFocus(Qt::MouseFocusReason);
    GridHitInfo hit = hitTest(pos);
    m_pressPos = pos;
    m_lastMousePos = pos;
    m_pressOnCell = false;
    // The focus before the press is kept, so the release can tell a click on the already-focused
    // cell.
    m_pressFocusedRow = m_focusRow;
    m_pressFocusedColumn = m_focusColumn;
    m_dragState = DragState::None;

    GridMouseDownInfo info;
    info.hit = hit;
    info.button = button;
    info.modifiers = modifiers;
    info.globalPos = globalPos;

    if (hit.kind == GridHitKind::ExpandButton) {
        toggleGroup(hit.visibleRow);
        if (m_hooks.mouseDown)
            m_hooks.mouseDown(info);
        return;
    }
    if (hit.isRow() && hit.kind != GridHitKind::GroupFooter) {
        // A press outside a cell (indicator, group row) keeps the focused column.
        const int column = hit.kind == GridHitKind::Cell ? hit.column : m_focusColumn;
        const Qt::KeyboardModifiers mods = modifiers & (Qt::ShiftModifier | Qt::ControlModifier);
        // A right click inside the selection keeps it, so a menu can act on it.
        const bool keep = button != Qt::LeftButton && hit.sourceRow >= 0 && m_selected.contains(hit.sourceRow);
        // Modifiers apply only to the left button. A failed focus move (refused commit or table
        // write) ends the press.
        if (!moveFocus(hit.visibleRow, column, button == Qt::LeftButton ? mods : Qt::NoModifier, true, !keep))
            return;
        // Hit again, because moving the focus can regroup or scroll the rows.
        hit = hitTest(pos);
        info.hit = hit;
    }
    // A mouseDown hook returning true stops default handling; it can still ask for a row drag
    // through info.startDrag.
    if (m_hooks.mouseDown && m_hooks.mouseDown(info)) {
        if (info.startDrag && hit.sourceRow >= 0) {
            m_dragState = DragState::Pending;
            m_drag = GridDragInfo{hit.sourceRow, hit.visibleRow, hit};
        }
        return;
    }
    if (button == Qt::LeftButton && hit.sourceRow >= 0
        && (info.startDrag || hit.kind == GridHitKind::RowIndicator)) {
        m_dragState = DragState::Pending;
        m_drag = GridDragInfo{hit.sourceRow, hit.visibleRow, hit};
    }
    if (hit.kind == GridHitKind::Cell && button == Qt::LeftButton
        && !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier)))
        m_pressOnCell = true;
}

void BandedGridView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    m_lastMousePos = pos;
    if (m_dragState == DragState::Pending && (event->buttons() & Qt::LeftButton)
        && (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragState = DragState::Active;
        m_pressOnCell = false;
        if (m_hooks.dragStarted)
            m_hooks.dragStarted(m_drag);
        m_autoScroll.start();
    }
    if (m_dragState == DragState::Active) {
        updateDrag(pos);
        return;
    }
    if (m_hooks.mouseMove)
        m_hooks.mouseMove(hitTest(pos));
}

void BandedGridView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dragState == DragState::Active) {
        finishDrag(pos);
        return;
    }
    m_dragState = DragState::None;
    if (m_pressOnCell && event->button() == Qt::LeftButton) {
        const GridHitInfo hit = hitTest(pos);
        // Editing starts only when the cell released on is the focused one and was already focused
        // before the press, so the first click on a cell only focuses it.
        if (hit.kind == GridHitKind::Cell && hit.visibleRow == m_focusRow && hit.column == m_focusColumn
            && m_pressFocusedRow == m_focusRow && m_pressFocusedColumn == m_focusColumn)
            startEditing();
    }
    m_pressOnCell = false;
}

void BandedGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const GridHitInfo hit = hitTest(event->position().toPoint());
    if (hit.kind == GridHitKind::GroupRow || hit.kind == GridHitKind::ExpandButton) {
        toggleGroup(hit.visibleRow);
        return;
    }
    // Double-clicking the focused cell also starts editing.
    if (hit.kind == GridHitKind::Cell && event->button() == Qt::LeftButton && hit.visibleRow == m_focusRow
        && hit.column == m_focusColumn)
        startEditing();
}

// --- drag ---------------------------------------------------------------------------------------------------------

void BandedGridView::updateDrag(const QPoint &pos)
{
    m_drag.target = hitTest(pos);
    // A drop is accepted only on a row, and the dragOver hook, when set, must agree.
    m_dragAccepted = m_drag.target.isRow() && (!m_hooks.dragOver || m_hooks.dragOver(m_drag));
    viewport()->setCursor(m_dragAccepted ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
    viewport()->update();
}

void BandedGridView::finishDrag(const QPoint &pos)
{
    updateDrag(pos);
    const bool accepted = m_dragAccepted;
    const GridDragInfo info = m_drag;
    // Drag state is cleared before the drop or cancel hooks run, so they see the grid idle.
    m_dragState = DragState::None;
    m_dragAccepted = false;
    m_autoScroll.stop();
    viewport()->unsetCursor();
    viewport()->update();
    if (accepted) {
        if (m_hooks.drop)
            m_hooks.drop(info);
    } else if (m_hooks.dragCancelled) {
        m_hooks.dragCancelled(info);
    }
}

void BandedGridView::cancelDrag()
{
    const bool active = m_dragState == DragState::Active;
    m_dragState = DragState::None;
    m_dragAccepted = false;
    m_autoScroll.stop();
    viewport()->unsetCursor();
    viewport()->update();
    // A drag that was still pending never reported a start, so no cancel is reported either.
    if (active && m_hooks.dragCancelled)
        m_hooks.dragCancelled(m_drag);
}

void BandedGridView::autoScrollTick()
{
    if (m_dragState != DragState::Active) {
        m_autoScroll.stop();
        return;
    }
    const int margin = 16;
    const int y = m_lastMousePos.y();
    int step = 0;
    // Within 16 px of the top or bottom edge, the view scrolls by one cell height per tick.
    if (y < margin)
        step = -m_cellHeight;
    else if (y > viewport()->height() - margin)
        step = m_cellHeight;
    if (step == 0)
        return;
    QScrollBar *vs = verticalScrollBar();
    const int before = vs->value();
    vs->setValue(before + step);
    // The target is hit again only when the scroll moved, since the rows under the mouse changed.
    if (vs->value() != before)
        updateDrag(m_lastMousePos);
}

// --- keys ------------------------------------------------------------------------------------------------------------

void BandedGridView::keyPressEvent(QKeyEvent *event)
{
    // Escape during a drag cancels it before anything else sees the key.
    if (m_dragState != DragState::None && event->key() == Qt::Key_Escape) {
        cancelDrag();
        event->accept();
        return;
    }
    if (m_hooks.keyPress && m_hooks.keyPress(event)) {
        event->accept();
        return;
    }
    if (!m_model || visibleRowCount() <= 0) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    // Shift wins over Ctrl when both are held.
    const Qt::KeyboardModifiers selMods = shift ? Qt::ShiftModifier : (ctrl ? Qt::ControlModifier : Qt::NoModifier);
    const bool onGroup = rowKind(m_focusRow) == GridRowKind::GroupHeader;
    auto go = [&](int row) {
        if (row >= 0)
            moveFocus(row, m_focusColumn, selMods, false);
    };
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        m_searchText.clear();
        // Arrow keys step over group footers but stop on group headers.
        go(nextRowOfKind(m_focusRow < 0 ? -1 : m_focusRow, event->key() == Qt::Key_Up ? -1 : 1, false));
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        m_searchText.clear();
        const int dir = event->key() == Qt::Key_PageUp ? -1 : 1;
        const int from = std::max(0, m_focusRow);
        // Page keys jump one viewport height from the focused row's top; a focused row at y 400
        // with a 300 px viewport targets y 700, clamped into the content.
        const int y = m_rowTop[size_t(from)] + dir * viewport()->height();
        int t = visibleRowAtContentY(std::clamp(y, 0, std::max(0, totalHeight() - 1)));
        if (t >= 0 && rowKind(t) == GridRowKind::GroupFooter)
            t = nextRowOfKind(t, dir, false) >= 0 ? nextRowOfKind(t, dir, false) : nextRowOfKind(t, -dir, false);
        go(t);
        break;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
        m_searchText.clear();
        // Ctrl+Home/End go to the first or last focusable row; without Ctrl, to the first or last
        // visible column.
        if (ctrl) {
            const bool home = event->key() == Qt::Key_Home;
            go(home ? nextRowOfKind(-1, 1, false) : nextRowOfKind(visibleRowCount(), -1, false));
        } else if (!m_visibleColumns.isEmpty()) {
            setFocusedColumn(event->key() == Qt::Key_Home ? m_visibleColumns.first() : m_visibleColumns.last());
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        m_searchText.clear();
        const bool right = event->key() == Qt::Key_Right;
        if (onGroup) {
            const int g = m_model->visibleRow(m_focusRow).group;
            // On a group row, Right expands and Left collapses; each does nothing when the group
            // is already that way.
            if (m_model->group(g).expanded != right)
                toggleGroup(m_focusRow);
        } else {
            const int idx = focusedVisibleColumn();
            const int t = idx + (right ? 1 : -1);
            if (t >= 0 && t < m_visibleColumns.size())
                setFocusedColumn(m_visibleColumns[t]);
        }
        break;
    }
    case Qt::Key_Plus:
    case Qt::Key_Minus:
        // Off a group row, + and − are typed text.
        if (!onGroup)
            goto text;
        if (m_model->group(m_model->visibleRow(m_focusRow).group).expanded != (event->key() == Qt::Key_Plus))
            toggleGroup(m_focusRow);
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        m_searchText.clear();
        focusNextCell(event->key() == Qt::Key_Tab && !shift);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_searchText.clear();
        // Enter on a group row toggles it; otherwise it moves to the next cell.
        if (onGroup)
            toggleGroup(m_focusRow);
        else
            focusNextCell(true);
        break;
    case Qt::Key_F2:
        startEditing();
        break;
    case Qt::Key_Escape:
        // Nothing typed to drop: the key is the window's (a dialog's Cancel).
        if (m_searchText.isEmpty()) {
            event->ignore();
            return;
        }
        m_searchText.clear();
        viewport()->update();
        break;
    case Qt::Key_Backspace:
        // Backspace shortens the typed search; the focus stays where it is.
        if (m_incSearch && !m_searchText.isEmpty()) {
            m_searchText.chop(1);
            viewport()->update();
        }
        break;
    case Qt::Key_Space:
        if (ctrl && m_multiSelect) {
            const int src = focusedSourceRow();
            if (src >= 0) {
                if (m_selected.contains(src)) {
                    m_selected.remove(src);
                    m_selection.removeOne(src);
                } else {
                    m_selected.insert(src);
                    m_selection.append(src);
                }
                m_anchorSource = src;
                emit selectionOrderChanged();
                viewport()->update();
            }
            break;
        }
        // Plain or Shift+Space counts as typed text.
        goto text;
    default:
    text: {
        const QString t = event->text();
        // Only printable text without Ctrl, Alt or Meta is typed; anything else is left to the
        // parent.
        if (t.isEmpty() || !t.at(0).isPrint() || (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            event->ignore();
            return;
        }
        // Typed text searches when incremental search is on; otherwise it starts editing with that
        // text.
        if (m_incSearch)
            incrementalSearchKey(t);
        else
            startEditing(t);
        break;
    }
    }
    event->accept();
}

void BandedGridView::keyReleaseEvent(QKeyEvent *event)
{
    if (m_hooks.keyUp)
        m_hooks.keyUp(event);
    QAbstractItemView::keyReleaseEvent(event);
}

// --- chooser ---------------------------------------------------------------------------------------------------------

GridColumnChooser *BandedGridView::columnChooser() const
{
    return m_chooser;
}

void BandedGridView::showColumnChooser()
{
    // The chooser is created on first use and refreshed each time it is shown.
    if (!m_chooser)
        m_chooser = new GridColumnChooser(this);
    m_chooser->refresh();
    m_chooser->show();
    m_chooser->raise();
}

// --- QAbstractItemView -------------------------------------------------------------------------------------------------

QRect BandedGridView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != m_model)
        return QRect();
    // A group header's rectangle is the whole row.
    if (rowKind(index.row()) == GridRowKind::GroupHeader)
        return rowRect(index.row());
    return cellRect(index.row(), index.column());
}

void BandedGridView::scrollTo(const QModelIndex &index, ScrollHint)
{
    if (!index.isValid() || index.model() != m_model)
        return;
    scrollToRow(index.row());
    ensureColumnVisible(index.column());
}

QModelIndex BandedGridView::indexAt(const QPoint &point) const
{
    const GridHitInfo h = hitTest(point);
    if (!m_model || h.visibleRow < 0)
        return QModelIndex();
    // A point between columns maps to column 0 of its row.
    return m_model->index(h.visibleRow, std::max(0, h.column));
}

QModelIndex BandedGridView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    // Keyboard movement is handled in keyPressEvent, so Qt's cursor movement gets no index.
    return QModelIndex();
}

int BandedGridView::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int BandedGridView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool BandedGridView::isIndexHidden(const QModelIndex &index) const
{
    // Without a layout every index counts as hidden.
    return !m_layout || !m_layout->isColumnShown(index.column());
}

// Selection is kept in m_selection/m_selected, so Qt's rubber-band selection does nothing.
void BandedGridView::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) {}

QRegion BandedGridView::visualRegionForSelection(const QItemSelection &) const
{
    return QRegion();
}
