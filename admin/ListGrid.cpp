/*
 * Builds, sizes and paints parts of the one-band list grids. MakeListGrid creates a band layout, a
 * table model bound to the layout's column bindings and the dataset, a group model over the table,
 * and a view over the group model, all parented to the given widget. KeepListGridWidths then
 * raises each column's minimum width on that same layout. DrawGridCheckCell paints a Boolean cell
 * on its own. The layout is the shared piece: column ids and widths both go through it, so
 * KeepListGridWidths needs a grid that MakeListGrid built.
 */
#include "admin/ListGrid.h"

#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

int ListGrid::column(const QString &name) const
{
    // A default-constructed ListGrid has no layout, so every name answers -1 for it.
    return layout ? layout->columnOf(name) : -1;
}

ListGrid MakeListGrid(QWidget *parent, const QString &viewName, const QString &bandCaption,
                      const QVector<ListGridColumn> &columns, Dataset *dataset)
{
    ListGrid g;
    g.layout = new GridBandLayout(parent);
    GridBand band;
    band.caption = bandCaption;
    g.layout->addBand(band);
    // Columns get consecutive indexes in list order, so view column i is columns[i] in the editor
    // loop further down.
    int index = 0;
    for (const ListGridColumn &c : columns) {
        GridColumn col;
        col.name = c.name;
        col.field = c.field;
        col.caption = c.caption;
        col.band = 0;
        col.index = index++;
        col.width = c.width;
        col.visible = c.visible;
        // Every column is sortable; only the editable ones also get the editable flag.
        col.flags = GridColumnSortable | (c.editable ? GridColumnEditable : 0);
        g.layout->addColumn(col);
    }
    g.table = new GridTableModel(parent);
    // The table is bound only after every column is in the layout, so the bindings cover them all.
    g.table->setColumns(g.layout->columnBindings());
    g.table->setDataset(dataset);
    g.grouped = new GridGroupModel(parent);
    g.grouped->setSourceModel(g.table);
    g.view = new BandedGridView(parent);
    g.view->setObjectName(viewName);
    g.view->setModel(g.grouped);
    g.view->setBandLayout(g.layout);
    g.view->setBandHeadersVisible(false);
    g.view->setMultiSelect(false);
    g.view->setIncrementalSearch(false);
    g.view->setFooterVisible(false);
    g.view->setUserCanHideColumns(false);
    // A column that isn't editable has its editor kind forced to None even when its spec names
    // one, so the editable flag alone decides.
    for (int i = 0; i < columns.size(); ++i) {
        GridEditorSpec spec = columns[i].editor;
        if (!columns[i].editable)
            spec.kind = GridEditorKind::None;
        g.view->setColumnEditor(i, spec);
    }
    return g;
}

void KeepListGridWidths(const ListGrid &grid, const QVector<ListGridColumn> &columns,
                        const QHash<QString, QString> &samples)
{
    if (!grid.layout || !grid.view)
        return;
    // Measured bold, the wider of the two looks a header or a cell may take.
    QFont bold = grid.view->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // For a caption measuring 50 pixels, the header needs at least 50 + 17 = 67 pixels.
    constexpr int kCaptionRoom = 6 + 9 + 2;   // the header's padding, a sort arrow, a spare pair
    constexpr int kCellRoom = 6 + 2;          // the cell's padding, a spare pair
    grid.layout->beginUpdate();
    for (const ListGridColumn &c : columns) {
        const int id = grid.column(c.name);
        // A name the layout doesn't know is skipped rather than given a width.
        if (id < 0)
            continue;
        // Width 80 with a caption measuring 30 gives max(80, 47) = 80; a sample measuring 100 then
        // raises it to 108.
        int least = c.width;
        if (!c.caption.isEmpty())
            least = std::max(least, fm.horizontalAdvance(c.caption) + kCaptionRoom);
        if (samples.contains(c.name))
            least = std::max(least, fm.horizontalAdvance(samples.value(c.name)) + kCellRoom);
        grid.layout->setColumnMinWidth(id, least);
    }
    grid.layout->endUpdate();
}

void DrawGridCheckCell(QPainter &painter, const QRect &rect, const GridCellStyle &style, bool checked)
{
    // With an invalid background colour, whatever is already painted under the cell stays.
    if (style.background.isValid())
        painter.fillRect(rect, style.background);
    QStyleOptionButton box;
    const QStyle *st = QApplication::style();
    const int w = st->pixelMetric(QStyle::PM_IndicatorWidth);
    const int h = st->pixelMetric(QStyle::PM_IndicatorHeight);
    // Centred in the cell: in a 40 by 20 cell at (0,0) with a 13 by 13 indicator, the box is
    // placed at (13,3).
    box.rect = QRect(rect.x() + (rect.width() - w) / 2, rect.y() + (rect.height() - h) / 2, w, h);
    box.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
    st->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter);
}
