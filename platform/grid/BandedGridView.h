#pragma once
// The banded grid view: draws the visible rows of a GridGroupModel (group
// rows, records, group footers) in the bands and columns of a GridBandLayout,
// with a banded header above, a footer bar for the grand totals below, a row
// indicator at the left and the bands fixed at the left kept in place while
// the others scroll sideways.
//
// Rows. A group row is groupRowHeight() high (18) with an expand button; a
// record is one cell row high per row of cells the layout's bands hold (one
// or two); a group footer mirrors the cell rows, each as high as its most
// summaries in one column. The top of every visible row is kept as a prefix
// sum, rebuilt only when rows appear or vanish, so painting and scrolling
// look at the visible rows alone, whatever the row count.
//
// Focus and selection. The focused row is a visible row (a record or a group
// row) and follows the dataset's current row both ways when the grouping
// model sits over a GridTableModel; the focused column is a column id.
// Selection holds records only, in the order they were selected.
//
// The view keeps the group model's sort keys and grouping equal to the
// layout's: a change of either in the layout is applied to the model.
//
// Editing. A click on the focused cell, a double click, F2 or typing (when
// incremental search is off) opens the column's editor over the cell; Enter
// and Tab write the value and move to the next cell, Esc drops it. A value is
// written through the model (GridTableModel::setData puts it into the
// dataset's pending edit) after the validate hook accepted it; columns whose
// editor asks for it are posted at once.
//
// Row drag is the view's own mouse handling: a press on a row indicator (or a
// mouse-down hook that asks for it) followed by a move starts it; the
// drag-over hook decides whether the row under the mouse takes it; a release
// over a row that accepts calls the drop hook; Esc cancels; the view scrolls
// while the mouse is near its top or bottom edge.

#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridEditors.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridHooks.h"
#include "platform/grid/GridPaintGuard.h"

#include <QAbstractItemView>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <vector>

class BandedGridHeader;
class BandedGridFooter;
class GridColumnChooser;
class GridRowSource;
class GridTableModel;

class BandedGridView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit BandedGridView(QWidget *parent = nullptr);
    ~BandedGridView() override;

    // --- model and layout ---------------------------------------------------------
    // The model must be a GridGroupModel (anything else is refused).
    void setModel(QAbstractItemModel *model) override;
    GridGroupModel *groupModel() const { return m_model; }
    GridTableModel *tableModel() const;   // the group model's source, when it is one
    void setBandLayout(GridBandLayout *layout);
    GridBandLayout *bandLayout() const { return m_layout; }
    GridHooks &hooks() { return m_hooks; }

    // --- options -----------------------------------------------------------------------
    void setGroupRowHeight(int height);               // default 18
    int groupRowHeight() const { return m_groupRowHeight; }
    void setCellRowHeight(int height);                // 0: from the font
    int cellRowHeight() const { return m_cellHeight; }
    void setRowIndicatorVisible(bool on);             // default on, 10 px wide
    int rowIndicatorWidth() const { return m_indicatorVisible ? kIndicatorWidth : 0; }
    void setBandHeadersVisible(bool on);              // default on
    bool bandHeadersVisible() const { return m_bandHeadersVisible; }
    void setHeaderHeight(int height);                 // column caption rows; 0: from the captions
    void setFooterVisible(bool on);                   // the footer bar of the grand totals
    bool footerVisible() const { return m_footerVisible; }
    void setEmptyText(const QString &text);
    QString emptyText() const { return m_emptyText; }
    void setMultiSelect(bool on);                     // default on
    bool multiSelect() const { return m_multiSelect; }
    void setIncrementalSearch(bool on);               // default on
    bool incrementalSearch() const { return m_incSearch; }
    QString incrementalSearchText() const { return m_searchText; }
    void setUserCanHideColumns(bool on) { m_userCanHide = on; }
    bool userCanHideColumns() const { return m_userCanHide; }

    // View styles: content, selected rows, group rows, header, band header,
    // footer (group footers and the footer bar), in-cell editors.
    void setContentStyle(const GridCellStyle &s);
    GridCellStyle contentStyle() const { return m_contentStyle; }
    void setSelectionStyle(const GridCellStyle &s);
    void setGroupStyle(const GridCellStyle &s);
    GridCellStyle groupStyle() const { return m_groupStyle; }
    void setHeaderStyle(const GridCellStyle &s);
    GridCellStyle headerStyle() const { return m_headerStyle; }
    void setBandHeaderStyle(const GridCellStyle &s);
    GridCellStyle bandHeaderStyle() const { return m_bandHeaderStyle; }
    void setFooterStyle(const GridCellStyle &s);
    GridCellStyle footerStyle() const { return m_footerStyle; }
    void setEditorStyle(const GridCellStyle &s) { m_editorStyle = s; m_hasEditorStyle = true; }

    // Per column (by column id).
    void setColumnEditor(int column, const GridEditorSpec &spec);
    GridEditorSpec columnEditor(int column) const;
    void setColumnAlignment(int column, Qt::Alignment alignment);
    Qt::Alignment columnAlignment(int column) const;
    // Where a column's caption sits in its header cell; left and centred
    // vertically when none is set.
    void setColumnHeaderAlignment(int column, Qt::Alignment alignment);
    Qt::Alignment columnHeaderAlignment(int column) const;
    void setColumnHeaderStyle(int column, const GridCellStyle &style);
    void clearColumnHeaderStyle(int column);
    GridCellStyle columnHeaderStyle(int column) const;   // the view's when none is set

    // --- rows ------------------------------------------------------------------------------
    int visibleRowCount() const;
    GridRowKind rowKind(int visibleRow) const;
    int sourceRowOf(int visibleRow) const;            // -1 for group rows
    int visibleRowOfSource(int sourceRow) const;      // -1 when hidden
    int topVisibleRow() const;
    void setTopVisibleRow(int visibleRow);
    void scrollToRow(int visibleRow);
    // The text the view shows in a record cell (after the display-text hook).
    QString cellText(int visibleRow, int column) const;
    QString groupRowText(int visibleRow) const;
    // What a record cell shows (after the shown-text hook), and the text it
    // draws at its present width: elided or filled with "#" when it does not fit.
    GridShownText shownCellText(int visibleRow, int column) const;
    QString drawnCellText(int visibleRow, int column) const;
    // The hint at a point of the viewport: the full text of a record cell,
    // group row or group footer cell that does not fit; empty when all of it
    // shows. *area: the part of the viewport the hint belongs to.
    QString hintAt(const QPoint &viewportPos, QRect *area = nullptr) const;

    // --- focus ------------------------------------------------------------------------------
    int focusedVisibleRow() const { return m_focusRow; }
    int focusedSourceRow() const;                     // -1 when a group row or nothing is focused
    bool setFocusedVisibleRow(int visibleRow);        // false when refused (a pending post failed)
    int focusedColumn() const { return m_focusColumn; }
    void setFocusedColumn(int column);
    int focusedVisibleColumn() const;                 // visible index of the focused column; -1
    void setFocusedVisibleColumn(int visibleIndex);
    // Tab: the next cell (and the first cell of the next record after the last).
    void focusNextCell(bool forward = true);

    // --- selection ---------------------------------------------------------------------------
    QVector<int> selectedSourceRows() const { return m_selection; }   // in selection order
    QVector<qint64> selectedIds() const;                 // the rows' "ID" (GridTableModel)
    int selectedCount() const { return int(m_selection.size()); }
    bool isSourceRowSelected(int sourceRow) const { return m_selected.contains(sourceRow); }
    void clearRowSelection();
    void selectSourceRow(int sourceRow, bool keepOthers = true);

    // --- geometry and hit tests (viewport coordinates) ---------------------------------------------
    GridHitInfo hitTest(const QPoint &viewportPos) const;
    // A record cell or group footer cell; empty for a hidden column, a group
    // row or a row out of range. The row need not be scrolled into view.
    QRect cellRect(int visibleRow, int column) const;
    QRect rowRect(int visibleRow) const;
    // Places a widget (child of any widget of this window) over a cell.
    void placeOverCell(QWidget *widget, int visibleRow, int column) const;
    const GridGeometry &gridGeometry() const { return m_geo; }
    // Where a menu asked for by customContextMenuRequested opens on the
    // screen: the signal hands a point of the viewport (the header and the
    // footer sit in the view's margins), so it maps through the viewport.
    QPoint contextMenuScreenPos(const QPoint &requested) const;

    // --- editing -----------------------------------------------------------------------------------
    bool isColumnEditable(int column) const;
    // Opens the focused cell's editor (typed: the text typed to open it).
    bool startEditing(const QString &typed = QString());
    bool isEditing() const { return m_editor != nullptr; }
    GridCellEditor *activeEditor() const { return m_editor; }
    int editingColumn() const { return m_editor ? m_editColumn : -1; }
    int editingSourceRow() const { return m_editor ? m_editSource : -1; }
    // The editor's text differs from the one it opened with.
    bool editorTextChanged() const;
    // Writes the editor's value; false (editor kept open) when refused.
    bool commitEditing();
    void cancelEditing();

    // --- drag ----------------------------------------------------------------------------------------
    bool isDragging() const { return m_dragState == DragState::Active; }
    void cancelDrag();

    // --- header, footer, chooser ---------------------------------------------------------------------
    BandedGridHeader *header() const { return m_header; }
    BandedGridFooter *footerBar() const { return m_footer; }
    void showColumnChooser();
    GridColumnChooser *columnChooser() const;
    void expandAll();
    void collapseAll();
    // Lays rows and columns out again (after options changed outside the view).
    void relayout();

    // --- QAbstractItemView ---------------------------------------------------------------------------
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void reset() override;

signals:
    void focusedRowChanged(int visibleRow);
    void focusedColumnChanged(int column);
    void selectionOrderChanged();
    void editingStarted(int column);
    void editingFinished(int column);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class BandedGridHeader;
    friend class BandedGridFooter;
    friend class GridColumnChooser;

    static constexpr int kIndicatorWidth = 10;
    static constexpr int kLevelIndent = 14;

    struct ColumnPlace {
        int bandIndex = -1;   // in m_geo.bands; -1 when not shown
        int row = 0;          // row of cells
        int x = 0;            // content x (from the left of the first band)
        int width = 0;
        bool fixed = false;
        bool lastRow = true;  // the band's last row of cells: stretches to the record's height
    };
    struct ColumnOptions {
        GridEditorSpec editor;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        Qt::Alignment headerAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        GridCellStyle headerStyle;
        bool hasHeaderStyle = false;
    };
    enum class DragState { None, Pending, Active };

    // layout
    void attachSource();
    void onLayoutChanged();
    void onModelStructureChanged();
    void rebuildRows();
    void rebuildGeometry();
    void computeHeights();
    void placeChildren();
    int contentWidthAvailable() const;
    int rowHeight(int visibleRow) const;
    int rowTop(int visibleRow) const { return m_rowTop[visibleRow]; }
    int totalHeight() const { return m_rowTop.empty() ? 0 : m_rowTop.back(); }
    int visibleRowAtContentY(int y) const;
    int viewportX(const ColumnPlace &p) const;
    QRect cellRectInRow(int rowY, int rowHeight, int cellUnit, int column) const;
    int columnAtViewportX(int x, int yInRow, int unit, int *band) const;
    int footerCellHeight(int level) const;            // level -1: the footer bar
    int footerLineCount(const QVector<GridSummaryItem> &items) const;
    const ColumnOptions *options(int column) const;

    // painting
    struct CellLook {
        GridCellContext ctx;
        GridCellStyle style;
        QString text;            // the display text
        GridShownText shown;
    };
    CellLook cellLook(int vrow, int column) const;
    GridShownText shownTextOf(const GridCellContext &ctx, const QVariant &value, const QString &text) const;
    QFont cellFont(bool bold) const;
    void paintRecord(QPainter &p, int vrow, const QRect &rowR);
    // One record cell's content, through the hooks; drawn empty when a hook throws.
    void paintCell(QPainter &p, const QRect &r, int vrow, int column);
    void paintGroupRow(QPainter &p, int vrow, const QRect &rowR);
    void paintFooterRow(QPainter &p, int vrow, const QRect &rowR);
    void paintIndicator(QPainter &p, int vrow, const QRect &r);
    void paintFooterCells(QPainter &p, const QRect &rowR, int unit, int group, int level, int vrow,
                          const QVector<GridSummaryItem> &items, bool grand);
    void clipToBand(QPainter &p, const ColumnPlace &place, const QRect &rowR) const;
    QRect expandButtonRect(int vrow, const QRect &rowR) const;
    GridCellContext cellContext(int vrow, int column) const;
    GridGroupContext groupContext(int vrow) const;
    QString defaultText(const QVariant &value, int column) const;
    QVariant sourceValue(int sourceRow, int column) const;

    // focus and selection
    bool moveFocus(int vrow, int column, Qt::KeyboardModifiers modifiers, bool fromMouse,
                   bool touchSelection = true);
    int collapsedHeaderOf(int sourceRow) const;   // header row of the outermost collapsed group; -1
    void toggleGroup(int vrow);
    void syncFocusFromSource();
    void onSourceFocusChanged(int sourceRow);
    void remapFocus();
    void selectRange(int fromVrow, int toVrow, bool keepOthers);
    void ensureColumnVisible(int column);
    int nextRowOfKind(int vrow, int step, bool recordsOnly) const;
    void incrementalSearchKey(const QString &text);

    // editing
    void closeEditor();
    void refuse(const QString &message, const QString &caption);
    void reportWriteFailure(const GridCellContext &ctx, const QString &message);
    bool editorKey(QKeyEvent *event);
    void onEditorDropDownClosed();
    void watchEditorWidget(QWidget *w);
    void placeEditor(int visibleRow);
    // A mouse press at a viewport point (the mouse's, or a right click on the editor).
    void pressAt(const QPoint &pos, const QPoint &globalPos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);   // over its cell, shown only where its band shows
    bool isInsideEditor(QObject *object) const;
    bool editorHasFocus() const;

    // drag
    void updateDrag(const QPoint &pos);
    void finishDrag(const QPoint &pos);
    void autoScrollTick();

    // The model, its source and the layout may be destroyed before the view
    // (a window torn down part by part): the view then shows no rows.
    QPointer<GridGroupModel> m_model;
    QPointer<GridTableModel> m_table;
    QPointer<GridBandLayout> m_layout;
    const GridRowSource *m_rowSource = nullptr;   // the model's source; cleared when it is destroyed
    QMetaObject::Connection m_sourceGone;
    GridHooks m_hooks;
    GridPaintGuard m_paintGuard;

    BandedGridHeader *m_header = nullptr;
    BandedGridFooter *m_footer = nullptr;
    QPointer<GridColumnChooser> m_chooser;

    // options
    int m_groupRowHeight = 18;
    int m_cellHeightSet = 0;
    int m_cellHeight = 18;
    bool m_indicatorVisible = true;
    bool m_bandHeadersVisible = true;
    int m_headerHeightSet = 0;
    bool m_footerVisible = false;
    QString m_emptyText;
    bool m_multiSelect = true;
    bool m_incSearch = true;
    bool m_userCanHide = true;
    GridCellStyle m_contentStyle, m_selectionStyle, m_groupStyle, m_headerStyle, m_bandHeaderStyle, m_footerStyle,
        m_editorStyle;
    bool m_hasEditorStyle = false;
    QHash<int, ColumnOptions> m_columnOptions;

    // geometry
    GridGeometry m_geo;
    QVector<ColumnPlace> m_places;        // by column id
    QVector<int> m_visibleColumns;        // by visible index
    std::vector<int> m_rowTop;            // visible row -> content y; one more entry for the end
    QVector<int> m_footerUnit;            // per group level: footer cell row height
    int m_barUnit = 0;                    // footer bar cell row height
    // Footer cells whose text gave way when last painted, for their hints:
    // a footer cell's text comes from its hook in drawing order only.
    QHash<QPair<int, int>, QString> m_cutFooterTexts;   // (visible row, column) -> full text
    QHash<int, QString> m_cutBarTexts;                  // footer bar: column -> full text
    int m_bandHeaderHeight = 0;
    QVector<int> m_headerRowHeights;      // per row of cells

    // focus, selection
    int m_focusRow = -1;
    int m_focusSource = -1;
    int m_focusColumn = -1;
    bool m_syncing = false;
    QVector<int> m_selection;             // source rows in selection order
    QSet<int> m_selected;
    int m_anchorSource = -1;              // source row of the range anchor
    QString m_searchText;

    // editing
    GridCellEditor *m_editor = nullptr;
    int m_editSource = -1;
    int m_editColumn = -1;
    int m_editSerial = 0;
    QString m_editInitialText;
    bool m_committing = false;
    bool m_closingEditor = false;
    int m_pressFocusedRow = -1;           // focus before the press, for click-to-edit
    int m_pressFocusedColumn = -1;
    bool m_pressOnCell = false;

    // drag
    DragState m_dragState = DragState::None;
    GridDragInfo m_drag;
    bool m_dragAccepted = false;
    QPoint m_pressPos;
    QPoint m_lastMousePos;
    QTimer m_autoScroll;
};
