#pragma once
// The one-band grid of the small table windows (users, drivers, folders):
// a band layout, a table model over a dataset, the grouping model the view
// needs and the view itself, with the columns listed once. Also the check
// box a Boolean cell shows.

#include "platform/grid/GridEditors.h"
#include "platform/grid/GridHooks.h"

#include <QHash>
#include <QString>
#include <QVector>

class BandedGridView;
class Dataset;
class GridBandLayout;
class GridGroupModel;
class GridTableModel;
class QPainter;
class QWidget;

struct ListGridColumn {
    QString name;                 // component name, e.g. "colUserName"
    QString field;
    QString caption;
    int width = 80;
    bool editable = false;        // the view opens the editor below
    bool visible = true;
    GridEditorSpec editor;
};

struct ListGrid {
    GridBandLayout *layout = nullptr;
    GridTableModel *table = nullptr;
    GridGroupModel *grouped = nullptr;
    BandedGridView *view = nullptr;
    // The column id of a component name; -1 when none.
    int column(const QString &name) const;
};

// Builds the grid as a child of parent over the dataset (which may be null
// and given later with table->setDataset). Single selection, no incremental
// search, no footer.
ListGrid MakeListGrid(QWidget *parent, const QString &viewName, const QString &bandCaption,
                      const QVector<ListGridColumn> &columns, Dataset *dataset);

// Every column kept at least its design width and its caption's (with room
// for a sort arrow), and wide enough for the sample text given for it (by
// component name): a window narrower than the columns scrolls its grid
// sideways instead of cutting them. Uses the view's present font.
void KeepListGridWidths(const ListGrid &grid, const QVector<ListGridColumn> &columns,
                        const QHash<QString, QString> &samples = {});

// A Boolean cell: the style's background and a check box in the middle,
// ticked when the value reads as true (null: unticked).
void DrawGridCheckCell(QPainter &painter, const QRect &rect, const GridCellStyle &style, bool checked);
