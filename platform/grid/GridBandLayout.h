#pragma once
// Band layout of a grid: bands side by side, each holding one or two rows of
// cells; every column sits in one band, on one row, at one index in that row.
//
// Identities. A band's id and a column's id are the order they were added in
// and never change; a column's id is also its model column (GridTableModel
// binding index). Apart from that each column has
//   - its column-list index: its place in the view's column list, changed
//     only by setColumnListIndex();
//   - its visible index: its place among the visible columns in the order the
//     view shows them (bands fixed at the left first, then the other bands by
//     position; inside a band row 0 before row 1; inside a row by index).
//
// Design. What addBand()/addColumn() set up is the layout's design; it is
// kept apart, so that a stored layout that does not mention a band or column
// leaves it as designed (GridLayoutStore) and a column found in another band
// goes back to the band it was designed in (repairBandPlacement()).
//
// Geometry. With auto width the visible bands share the available width in
// proportion to their own widths, and in every band each row of cells shares
// the band's width in proportion to its columns' widths; no band or column
// gets less than its minimum. Without auto width the widths are as set.
//
// Every change sends changed() (once per beginUpdate()/endUpdate() batch);
// changes of sorting or grouping also sortingChanged() / groupingChanged().

#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QObject>
#include <QString>
#include <QVector>

class QFontMetrics;

constexpr int kGridBandRows = 2;            // rows of cells a band can hold
constexpr int kGridDefaultColumnWidth = 64;
constexpr int kGridDefaultMinWidth = 20;

enum GridColumnFlag {
    GridColumnEditable = 0x1,
    GridColumnSortable = 0x2,
    GridColumnGroupable = 0x4,
    GridColumnGroupFooter = 0x8,   // shows in group footers
    GridColumnDefaultFlags = 0xF,
};

enum class GridSortOrder { None, Ascending, Descending };

struct GridBand {
    QString caption;
    int tag = 0;
    bool visible = true;
    bool fixedLeft = false;        // drawn at the left, not scrolled
    bool onlyOwnColumns = true;    // the user cannot move columns in or out
    int width = 0;                 // 0: the width of its widest row of columns
};

struct GridColumn {
    QString name;                  // component name, e.g. "colJobNumber"
    QString field;                 // dataset field; empty for none
    QString caption;
    int band = 0;                  // band id
    int row = 0;                   // row of cells inside the band: 0 or 1
    int index = 0;                 // place inside that row
    bool visible = true;
    int width = kGridDefaultColumnWidth;
    int minWidth = kGridDefaultMinWidth;
    int flags = GridColumnDefaultFlags;
    int tag = 0;
    GridSortOrder sortOrder = GridSortOrder::None;
    int sortIndex = -1;            // place among the sorted columns; -1 when not sorted
    int groupIndex = -1;           // grouping level; -1 when not grouped
};

// Everything a layout holds; GridLayoutStore reads and writes it.
struct GridLayoutState {
    QVector<GridBand> bands;       // by band id
    QVector<int> bandOrder;        // band ids by position
    QVector<GridColumn> columns;   // by column id
    QVector<int> listOrder;        // column ids by column-list index
    bool autoWidth = true;
};

struct GridColumnGeometry {
    int column = -1;
    int x = 0;                     // from the band's left edge
    int width = 0;
};

struct GridBandGeometry {
    int band = -1;
    int x = 0;                     // from the left edge of the grid
    int width = 0;
    bool fixedLeft = false;
    int rowCount = 1;              // rows of cells that hold visible columns (at least 1)
    QVector<QVector<GridColumnGeometry>> rows;   // [row] -> visible columns left to right
};

struct GridGeometry {
    QVector<GridBandGeometry> bands;   // visible bands in display order
    int totalWidth = 0;
    int fixedWidth = 0;                // width of the bands fixed at the left
    int rowCount = 1;                  // the most rows of any visible band
};

// Read-only description for reports and transfers.
struct GridColumnInfo {
    int column = -1;
    QString name, field, caption;
    int width = 0;
    bool visible = true;
    GridSortOrder sortOrder = GridSortOrder::None;
    int sortIndex = -1;
    int groupIndex = -1;
    int listIndex = -1;
    int visibleIndex = -1;         // -1 when not shown
    int tag = 0;
};

struct GridBandInfo {
    int band = -1;
    QString caption;
    int tag = 0;
    bool visible = true;
    bool fixedLeft = false;
    int width = 0;                              // as set (0: from its columns)
    QVector<QVector<GridColumnInfo>> rows;      // [row] -> columns by index, hidden ones too
};

class GridBandLayout : public QObject {
    Q_OBJECT
public:
    explicit GridBandLayout(QObject *parent = nullptr);
    ~GridBandLayout() override;

    // --- design ------------------------------------------------------------------
    int addBand(const GridBand &band);            // returns the band id
    // Placed at column.band/row/index, moving later columns of that row on;
    // an unknown band is band 0. Returns the column id.
    int addColumn(const GridColumn &column);
    const GridLayoutState &designState() const { return m_design; }
    void resetToDesign();

    // --- bands ---------------------------------------------------------------------
    int bandCount() const { return int(m_state.bands.size()); }
    const GridBand &band(int id) const { return m_state.bands[id]; }
    int bandOfCaption(const QString &caption) const;   // ignoring case; -1
    int bandOfTag(int tag) const;                      // first band with the tag; -1
    void setBandVisible(int id, bool visible);
    void setBandWidth(int id, int width);
    void setBandCaption(int id, const QString &caption);
    void setBandFixedLeft(int id, bool fixed);
    void moveBand(int id, int position);
    int bandPosition(int id) const;
    const QVector<int> &bandOrder() const { return m_state.bandOrder; }
    QVector<int> displayBands(bool visibleOnly = true) const;  // fixed first, then by position

    // --- columns --------------------------------------------------------------------
    int columnCount() const { return int(m_state.columns.size()); }
    const GridColumn &column(int id) const { return m_state.columns[id]; }
    int columnOf(const QString &name) const;           // by component name ignoring case; -1
    void setColumnVisible(int id, bool visible);
    void setColumnWidth(int id, int width);           // not below the minimum width
    void setColumnMinWidth(int id, int minWidth);
    void setColumnCaption(int id, const QString &caption);
    void setColumnField(int id, const QString &field);
    void setColumnFlags(int id, int flags);
    void setColumnTag(int id, int tag);
    // Moves the column into a band row at an index (clamped), moving the
    // other columns of both rows up or down.
    void moveColumn(int id, int band, int row, int index);
    // Whether the user may drag the column into the band.
    bool canUserMoveColumn(int id, int band) const;
    int columnListIndex(int id) const;
    int columnAtListIndex(int listIndex) const;
    void setColumnListIndex(int id, int listIndex);
    // Columns of a band row by index.
    QVector<int> bandRowColumns(int band, int row, bool visibleOnly) const;
    bool isColumnShown(int id) const;                 // visible in a visible band
    QVector<int> visibleColumns() const;              // by visible index
    int visibleIndex(int id) const;                   // -1 when not shown
    int columnAtVisibleIndex(int visibleIndex) const; // -1

    // --- sorting and grouping --------------------------------------------------------
    // Ascending or descending keeps the column's place among the sorted
    // columns, or adds it last; None removes it.
    void setColumnSortOrder(int id, GridSortOrder order);
    void clearSorting();
    QVector<GridSortKey> sortKeys() const;            // by sort index, model columns
    // -1 removes the column from the grouping; otherwise it goes to that level.
    void setColumnGroupIndex(int id, int groupIndex);
    QVector<int> groupColumns() const;                // by group index

    // --- geometry ---------------------------------------------------------------------
    void setAutoWidth(bool on);
    bool autoWidth() const { return m_state.autoWidth; }
    GridGeometry geometry(int availableWidth) const;
    // Lines of header text each row of cells needs: the most any shown
    // column's caption takes, word-wrapped into its width less the padding.
    QVector<int> headerLineCounts(const GridGeometry &geometry, const QFontMetrics &metrics,
                                  int horizontalPadding = 4) const;

    // --- reading ------------------------------------------------------------------------
    QVector<GridBandInfo> describe() const;
    // Bindings for GridTableModel::setColumns, by column id.
    QVector<GridColumnBinding> columnBindings() const;

    // --- whole state ------------------------------------------------------------------------
    const GridLayoutState &state() const { return m_state; }
    // Takes a state of the same bands and columns (false and no change
    // otherwise); positions, list order and sort and group indexes are
    // made consistent first.
    bool setState(const GridLayoutState &state);
    // Every column held by a band other than its designed one goes back to
    // its designed band, on the row it had. True when a column moved.
    bool repairBandPlacement();

    void beginUpdate();
    void endUpdate();

signals:
    void changed();
    void sortingChanged();
    void groupingChanged();

private:
    enum Change { Layout = 1, Sorting = 2, Grouping = 4 };
    void notify(int change);
    static void Normalize(GridLayoutState &s);
    static void PlaceColumn(GridLayoutState &s, int id, int band, int row, int index);
    bool validColumn(int id) const { return id >= 0 && id < m_state.columns.size(); }
    bool validBand(int id) const { return id >= 0 && id < m_state.bands.size(); }

    GridLayoutState m_state;
    GridLayoutState m_design;
    int m_updateDepth = 0;
    int m_pending = 0;
};

// Widths of items sharing a total in proportion to their natural widths, none
// below its minimum; the minimums when the total is too small for them.
QVector<int> GridFitWidths(const QVector<int> &natural, const QVector<int> &minimum, int total);
// Lines a caption takes word-wrapped into a width (at least 1).
int GridCaptionLineCount(const QString &caption, int width, const QFontMetrics &metrics);
