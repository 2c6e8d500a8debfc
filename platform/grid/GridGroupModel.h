#pragma once
// Grouping proxy of a grid: groups the source rows (usually a GridTableModel)
// by the day of the date value of one or more grouping columns, sorts the
// records inside each group, keeps the summaries of every group and of the
// whole view, and presents the visible rows as one flat list: group header
// rows, record rows and group footer rows, in the order the view draws them.
//
// Grouping. Level 0 is the outermost. A level's key is of one of two kinds:
// the day (the day serial truncated toward zero) of the column's date value,
// where a null or non-date value (anything but TDateTime, QDate, QDateTime)
// falls into the level's no-date group; or the column's trimmed text,
// compared exactly (case included), where a null value falls into the
// level's null group. The no-date or null group comes first; groups are in
// ascending order.
//
// Order inside a group: the source order, unless sort keys are set; then the
// records of each group are sorted by them, stably (ties keep the source
// order). Sort values: nulls first, numbers and dates before text, text
// ignoring case; a descending key reverses all of that.
//
// Expand state belongs to a group's path (its grouping columns and keys) and
// survives a regroup as long as the group still exists; new groups start
// expanded. With setExpandAllOnRegroup(true) every regroup expands all.
//
// Summaries. One item list for the view footer (the grand total) and one per
// grouping column for the footers of that column's groups. Counts count the
// records; sums add GridSummaryNumber of each value. All values are computed
// in one pass when the rows are grouped; a change of one record moves the
// sums of its groups and of the grand total by the difference.
//
// Changes of the source: a reset, an insert or a removal regroups (model
// reset). A changed record whose group keys stay updates its sums by delta
// and, when it changes a sort value, re-sorts its own group (layoutChanged);
// a changed group key regroups from the values already read, with the
// changed record read again (layoutChanged, persistent indexes follow their
// records and groups).

#include "platform/grid/GridRoles.h"
#include "platform/grid/GridSummary.h"

#include <functional>
#include <QAbstractProxyModel>
#include <QHash>
#include <QVector>

#include <vector>

class GridRowSource;

enum class GridGroupKeyKind {
    Day,    // the day of a date value
    Text,   // the trimmed text, compared exactly
};

struct GridSortKey {
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    bool operator==(const GridSortKey &o) const { return column == o.column && order == o.order; }
};

enum class GridFooterMode {
    Hidden,          // no group footer rows
    WhenExpanded,    // a group's footer row shows while the group is expanded
    AlwaysVisible,   // a group's footer row shows whenever its header row shows
};

struct GridGroup {
    int level = 0;
    int parent = -1;              // -1 for level 0
    int column = -1;              // the grouping column of the level
    bool hasDate = false;         // false: the no-date group (a text level: the null group)
    qint64 day = 0;               // the day serial when hasDate (a text level: the text's rank)
    bool textKey = false;         // the level groups by text
    QString text;                 // the trimmed text when textKey and hasDate
    QVector<int> children;        // child groups in order (empty at the last level)
    int recordBegin = 0;          // range of the group's records in records()
    int recordEnd = 0;
    bool expanded = true;
    int headerRow = -1;           // visible row of the header; -1 when hidden
    int footerRow = -1;           // visible row of the footer; -1 when hidden
    int recordCount() const { return recordEnd - recordBegin; }
    // TDateTime of the day, or the text of a text level; null for the
    // no-date or null group.
    QVariant value() const;
};

struct GridVisibleRow {
    GridRowKind kind = GridRowKind::Record;
    int level = 0;        // group rows: the group's level; records: the level count
    int group = -1;       // group rows: the group; records: the leaf group (-1 without grouping)
    int sourceRow = -1;   // records only
};

class GridGroupModel : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit GridGroupModel(QObject *parent = nullptr);
    ~GridGroupModel() override;

    void setSourceModel(QAbstractItemModel *source) override;

    // --- configuration (each regroups or recounts at once) --------------------
    // Level 0 first; empty: no grouping. Each column keeps the key kind it
    // was last given (Day unless set), so a caller that knows only the
    // columns (the view following its layout) keeps the kinds.
    void setGroupColumns(const QVector<int> &columns);
    // The same with a key kind per level (missing ones: Day).
    void setGroupColumns(const QVector<int> &columns, const QVector<GridGroupKeyKind> &kinds);
    GridGroupKeyKind groupKeyKind(int column) const { return m_keyKinds.value(column, GridGroupKeyKind::Day); }
    const QVector<int> &groupColumns() const { return m_groupColumns; }
    int groupLevelCount() const { return int(m_groupColumns.size()); }
    void setSortKeys(const QVector<GridSortKey> &keys);  // empty: source order
    const QVector<GridSortKey> &sortKeys() const { return m_sortKeys; }
    // Rows the view leaves out: they keep their place among the source rows
    // and count in the sums, but get no visible row (as in a collapsed
    // group). Asked again at every regroup or reset; null shows every row.
    using RowFilter = std::function<bool(int sourceRow)>;
    void setRowFilter(RowFilter filter);
    void setExpandAllOnRegroup(bool on) { m_expandAllOnRegroup = on; }
    bool expandAllOnRegroup() const { return m_expandAllOnRegroup; }
    void setGroupFooterMode(GridFooterMode mode);
    GridFooterMode groupFooterMode() const { return m_footerMode; }

    void setFooterSummary(const QVector<GridSummaryItem> &items);
    void setGroupSummary(int groupColumn, const QVector<GridSummaryItem> &items);
    void clearGroupSummaries();
    const QVector<GridSummaryItem> &footerSummaryItems() const { return m_footerItems; }
    const QVector<GridSummaryItem> &groupSummaryItemsOfColumn(int groupColumn) const;

    // Reads the rows again and groups them, keeping the expand state
    // (layoutChanged; persistent indexes follow their records and groups).
    void regroup();
    // As regroup(), but the cells read last are used again when the source
    // has reported every change since and holds them itself (none computed).
    void regroupReusingCells();

    // --- summaries ------------------------------------------------------------
    double footerSummaryValue(int item) const;
    QString footerSummaryText(int item) const;
    // The items of a group are those of its grouping column.
    const QVector<GridSummaryItem> &groupSummaryItems(int group) const;
    double groupSummaryValue(int group, int item) const;
    QString groupSummaryText(int group, int item) const;

    // --- groups and records ------------------------------------------------------
    int groupCount() const { return int(m_groups.size()); }
    const GridGroup &group(int id) const { return m_groups[id]; }
    const QVector<int> &topGroups() const { return m_topGroups; }
    // Every source row in grouped and sorted order.
    const QVector<int> &records() const { return m_order; }
    QVector<int> groupSourceRows(int group) const;
    int groupOfSourceRow(int sourceRow) const;            // leaf group; -1
    int groupAtPosition(int level, int sourceRow) const;  // the row's group at a level; -1

    // --- visible rows (the flattened list the view draws) ----------------------------
    int visibleRowCount() const { return int(m_rows.size()); }
    const GridVisibleRow &visibleRow(int row) const { return m_rows[row]; }
    int visibleRowOfSourceRow(int sourceRow) const;       // -1 when hidden or out of range
    int sourceRowOfVisibleRow(int row) const;             // -1 for group rows

    // --- expanding ---------------------------------------------------------------------
    bool isExpanded(int group) const;
    void setExpanded(int group, bool expanded);            // rows inserted or removed
    void expandAll();
    void collapseAll();
    void expandToSourceRow(int sourceRow);                  // expands the row's groups

    // --- QAbstractItemModel ---------------------------------------------------------------
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;

signals:
    // Footer or group summary values changed (after a recount or a delta).
    void summariesChanged();
    // The groups were built again.
    void regrouped();

public:
    // A cached sort value: class 0 null, 1 number or date, 2 text (case-folded).
    struct SortCell {
        int cls = 0;
        double num = 0.0;
        QString text;
        bool operator==(const SortCell &o) const { return cls == o.cls && num == o.num && text == o.text; }
    };
    using GroupPath = QVector<qint64>;

private:
    // Building, without model signals.
    void rebuild(bool keepExpandState);            // reads every cell wanted again
    void regroupFromCache(bool keepExpandState);   // groups the values already read
    void refreshCachedRow(int row);
    void readRows(bool keys, bool sortCells, bool numbers);
    void collectNumberColumns();
    void sortRecords(int begin, int end);
    void buildGroups();
    void computeSummaries();
    void flatten();
    bool rowShown(int sourceRow) const { return !m_rowFilter || m_rowFilter(sourceRow); }
    void layoutSummaryStorage();

    QVariant cell(int row, int column) const;
    // The cell as the source holds it, else its copy in scratch.
    const QVariant &cellRef(int row, int column, QVariant &scratch) const;
    qint64 dayKey(int row, int column) const;
    static qint64 DayKeyOf(const QVariant &v);
    QString textKey(int row, int column) const;   // null QString for a null value
    static QString TextKeyOf(const QVariant &v);
    bool isTextLevel(int level) const;
    void rankTextLevel(int level);                // keys of a text level from its texts
    bool keyChanged(int level, int row) const;
    SortCell sortCell(int row, int column) const;
    static SortCell SortCellOf(const QVariant &v);
    double number(int row, int column) const;
    GroupPath pathOf(int group) const;
    int contentRows(int group) const;
    int subtreeRows(int group) const;
    bool footerShown(const GridGroup &g) const;
    void recomputeSums();

    template <typename F> void changeStructure(F &&change);
    void onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void beginSourceReset();
    void endSourceReset();
    void connectSource();

    int slotOf(int column) const;
    double &numberAt(int slot, int row) { return m_numbers[size_t(row) * m_numberColumns.size() + slot]; }

    GridRowSource *m_fast = nullptr;   // the source, when it offers direct cell access
    QVector<int> m_groupColumns;
    QVector<GridSortKey> m_sortKeys;
    bool m_expandAllOnRegroup = false;
    GridFooterMode m_footerMode = GridFooterMode::AlwaysVisible;
    QVector<GridSummaryItem> m_footerItems;
    QHash<int, QVector<GridSummaryItem>> m_groupItems;

    int m_sourceRows = 0;
    std::vector<std::vector<qint64>> m_keys;          // [level][row]
    std::vector<std::vector<QString>> m_texts;       // [level][row]; text levels only
    QHash<int, GridGroupKeyKind> m_keyKinds;          // by column
    std::vector<std::vector<SortCell>> m_sortCells;  // [key][row]
    QVector<int> m_numberColumns;                     // columns summed anywhere
    // [row * slots + slot]: a row's summed values lie together, so a group's
    // sums are one pass over its rows.
    std::vector<double> m_numbers;

    QVector<int> m_order;           // source rows in grouped order
    QVector<GridGroup> m_groups;
    QVector<GroupPath> m_paths;     // path of each group
    QHash<GroupPath, int> m_groupOfPath;
    QVector<int> m_topGroups;
    std::vector<int> m_leafOfRow;   // [row] -> leaf group
    QVector<int> m_sumOffset;       // [group] -> first sum in m_groupSums
    std::vector<double> m_groupSums;
    std::vector<double> m_footerSums;

    QVector<GridVisibleRow> m_rows;
    std::vector<int> m_visibleOfRow;   // [source row] -> visible row

    int m_resetting = 0;
    bool m_cellsCurrent = false;   // the cached cells are as the source holds them
    RowFilter m_rowFilter;
};
