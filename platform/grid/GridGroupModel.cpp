/*
 * Groups the rows of a source model into nested groups and shows them as one flat list of group
 * headers, records and group footers, with per-group and whole-table sums and counts. Each rebuild
 * caches every needed cell first: a key per group level, a sort cell per sort key, and a number
 * per summed column. It then sorts an order of source rows by those caches, cuts that order into
 * groups with contiguous record ranges, computes the summaries, and flattens the expanded part
 * into visible rows. Structural source changes become a full reset and rebuild. Data changes are
 * handled case by case, and changeStructure keeps persistent indexes on the same record or group
 * while rows renumber.
 */
#include "platform/grid/GridGroupModel.h"

#include "platform/DateSerial.h"
#include "platform/grid/GridRowSource.h"

#include <QDate>
#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Key of a cell that has no day, or that holds no text at a text level. As the smallest qint64 it
// sorts before every real key, so records without a key come first at their level.
constexpr qint64 kNoDateKey = std::numeric_limits<qint64>::min();

// Cells of different classes order by class: cells left as a default SortCell, then class 1
// (numbers and dates), then class 2 (text). Within a class, numbers compare by value and texts
// with QString::compare on the already case-folded text. Other equal classes compare equal.
int CompareCells(const GridGroupModel::SortCell &a, const GridGroupModel::SortCell &b)
{
    if (a.cls != b.cls)
        return a.cls < b.cls ? -1 : 1;
    if (a.cls == 1)
        return a.num < b.num ? -1 : (b.num < a.num ? 1 : 0);
    if (a.cls == 2)
        return a.text.compare(b.text);
    return 0;
}

// A lasting empty vector, so the functions that return a reference to summary items have something
// to return for an unknown group or column.
const QVector<GridSummaryItem> &NoItems()
{
    static const QVector<GridSummaryItem> none;
    return none;
}

}  // namespace

// A text group gives its text and a day group a TDateTime of its day. A group whose records have
// no key gives null.
QVariant GridGroup::value() const
{
    if (textKey)
        return hasDate ? QVariant(text) : QVariant();
    return hasDate ? QVariant::fromValue(TDateTime(double(day))) : QVariant();
}

GridGroupModel::GridGroupModel(QObject *parent) : QAbstractProxyModel(parent) {}

GridGroupModel::~GridGroupModel() = default;

// --- source ----------------------------------------------------------------------

void GridGroupModel::setSourceModel(QAbstractItemModel *source)
{
    // The old source is disconnected inside the reset so its signals no longer drive this model.
    // m_fast is null when the source is not a GridRowSource, and cells are then read through
    // data(EditRole). Expand state is not kept, because the groups belong to another source.
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    m_fast = dynamic_cast<GridRowSource *>(source);
    connectSource();
    rebuild(false);
    endResetModel();
    emit summariesChanged();
    emit regrouped();
}

void GridGroupModel::connectSource()
{
    // Every insert, remove, move, layout change and reset of the source becomes one full reset of
    // this model through the begin/end pair. Only dataChanged is handled row by row, and header
    // changes pass straight through.
    QAbstractItemModel *s = sourceModel();
    if (!s)
        return;
    connect(s, &QAbstractItemModel::modelAboutToBeReset, this, &GridGroupModel::beginSourceReset);
    connect(s, &QAbstractItemModel::modelReset, this, &GridGroupModel::endSourceReset);
    connect(s, &QAbstractItemModel::rowsAboutToBeInserted, this, &GridGroupModel::beginSourceReset);
    connect(s, &QAbstractItemModel::rowsInserted, this, &GridGroupModel::endSourceReset);
    connect(s, &QAbstractItemModel::rowsAboutToBeRemoved, this, &GridGroupModel::beginSourceReset);
    connect(s, &QAbstractItemModel::rowsRemoved, this, &GridGroupModel::endSourceReset);
    connect(s, &QAbstractItemModel::rowsAboutToBeMoved, this, &GridGroupModel::beginSourceReset);
    connect(s, &QAbstractItemModel::rowsMoved, this, &GridGroupModel::endSourceReset);
    connect(s, &QAbstractItemModel::columnsAboutToBeInserted, this, &GridGroupModel::beginSourceReset);
    connect(s, &QAbstractItemModel::columnsInserted, this, &GridGroupModel::endSourceReset);
    connect(s, &QAbstractItemModel::columnsAboutToBeRemoved, this, &GridGroupModel::beginSourceReset);
    connect(s, &QAbstractItemModel::columnsRemoved, this, &GridGroupModel::endSourceReset);
    connect(s, &QAbstractItemModel::columnsAboutToBeMoved, this, &GridGroupModel::beginSourceReset);
    connect(s, &QAbstractItemModel::columnsMoved, this, &GridGroupModel::endSourceReset);
    connect(s, &QAbstractItemModel::layoutAboutToBeChanged, this, &GridGroupModel::beginSourceReset);
    connect(s, &QAbstractItemModel::layoutChanged, this, &GridGroupModel::endSourceReset);
    connect(s, &QAbstractItemModel::dataChanged, this, &GridGroupModel::onSourceDataChanged);
    connect(s, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    // A source destroyed first takes its rows along: the model is left with
    // none, and views over it reset, rather than keep rows of an object gone.
    connect(s, &QObject::destroyed, this, [this] { setSourceModel(nullptr); });
}

// Counts nested begin signals so that only the first one begins the reset. The cached cells stop
// being current as soon as any change starts.
void GridGroupModel::beginSourceReset()
{
    m_cellsCurrent = false;
    if (m_resetting++ == 0)
        beginResetModel();
}

// An end with no begin pending is ignored, and only the last of nested ends rebuilds. For example,
// two begins followed by an end leave the count at 1 and return. The rebuild keeps the expand
// state.
void GridGroupModel::endSourceReset()
{
    if (m_resetting == 0 || --m_resetting > 0)
        return;
    rebuild(true);
    endResetModel();
    emit summariesChanged();
    emit regrouped();
}

// A GridRowSource is read directly; any other source is read through its EditRole data. Without a
// source the cell is null.
QVariant GridGroupModel::cell(int row, int column) const
{
    if (m_fast)
        return m_fast->sourceValue(row, column);
    const QAbstractItemModel *s = sourceModel();
    if (!s)
        return QVariant();
    return s->data(s->index(row, column), Qt::EditRole);
}

// Returns a reference to the value the fast source holds when it gives one. Otherwise it copies
// the cell into the caller's scratch, so the result lives only as long as that scratch.
const QVariant &GridGroupModel::cellRef(int row, int column, QVariant &scratch) const
{
    if (m_fast)
        if (const QVariant *held = m_fast->sourceValueRef(row, column))
            return *held;
    scratch = cell(row, column);
    return scratch;
}

qint64 GridGroupModel::dayKey(int row, int column) const
{
    QVariant scratch;
    return DayKeyOf(cellRef(row, column, scratch));
}

// Only TDateTime, valid QDate and valid QDateTime values have a day, and anything else gives
// kNoDateKey. A serial that is not finite or beyond 1e15 in size also gives kNoDateKey. The serial
// is truncated toward zero, so 45123.75 gives 45123 and -1.5 gives -1.
qint64 GridGroupModel::DayKeyOf(const QVariant &v)
{
    double serial = 0.0;
    const QMetaType type = v.metaType();
    if (type == QMetaType::fromType<TDateTime>())
        serial = static_cast<const TDateTime *>(v.constData())->value;
    else if (type.id() == QMetaType::QDate && v.toDate().isValid())
        serial = DateSerialFromQDate(v.toDate());
    else if (type.id() == QMetaType::QDateTime && v.toDateTime().isValid())
        serial = DateSerialFromQDateTime(v.toDateTime());
    else
        return kNoDateKey;
    if (!std::isfinite(serial) || std::fabs(serial) > 1e15)
        return kNoDateKey;
    return qint64(std::trunc(serial));
}

QString GridGroupModel::textKey(int row, int column) const
{
    return TextKeyOf(cell(row, column));
}

// A null or invalid value gives a null string, which means no key. Otherwise the trimmed text is
// used, and a null result becomes an empty non-null string so a present but empty value forms its
// own group. For example, "  abc " gives "abc".
QString GridGroupModel::TextKeyOf(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    QString t = v.toString().trimmed();
    if (t.isNull())
        t = QStringLiteral("");
    return t;
}

// The level indexes m_groupColumns and must be in range.
bool GridGroupModel::isTextLevel(int level) const
{
    return groupKeyKind(m_groupColumns[level]) == GridGroupKeyKind::Text;
}

// Turns each row's text into its rank among the level's distinct non-null texts in
// QString::compare order, so text levels sort and split through m_keys like day levels. For
// example, texts [b, null, a, b] give keys [1, kNoDateKey, 0, 1]. The whole level is ranked in
// every call.
void GridGroupModel::rankTextLevel(int level)
{
    const std::vector<QString> &texts = m_texts[level];
    QStringList distinct;
    QSet<QString> seen;
    for (const QString &t : texts)
        if (!t.isNull() && !seen.contains(t)) {
            seen.insert(t);
            distinct << t;
        }
    std::sort(distinct.begin(), distinct.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    QHash<QString, qint64> rank;
    for (int i = 0; i < distinct.size(); ++i)
        rank.insert(distinct[i], i);
    std::vector<qint64> &keys = m_keys[level];
    for (size_t r = 0; r < texts.size(); ++r)
        keys[r] = texts[r].isNull() ? kNoDateKey : rank.value(texts[r]);
}

// Text levels compare the texts themselves, because ranks move when other texts change. Nullness
// is checked apart from content because a null and an empty QString compare equal with !=.
bool GridGroupModel::keyChanged(int level, int row) const
{
    const int column = m_groupColumns[level];
    if (isTextLevel(level)) {
        const QString now = textKey(row, column), was = m_texts[level][row];
        return now.isNull() != was.isNull() || now != was;
    }
    return dayKey(row, column) != m_keys[level][row];
}

GridGroupModel::SortCell GridGroupModel::sortCell(int row, int column) const
{
    return SortCellOf(cell(row, column));
}

// Null and invalid cells keep a default SortCell. Integers, bools, floating-point values and the
// three date types share class 1 as doubles, so dates and numbers in one column order together.
// Everything else is compared as case-folded text, so "Apple" and "apple" tie and fall to the next
// key.
GridGroupModel::SortCell GridGroupModel::SortCellOf(const QVariant &v)
{
    SortCell c;
    if (!v.isValid() || v.isNull())
        return c;
    const QMetaType type = v.metaType();
    switch (type.id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Bool: case QMetaType::Double: case QMetaType::Float:
        c.cls = 1;
        c.num = v.toDouble();
        return c;
    case QMetaType::QDate:
        c.cls = 1;
        c.num = DateSerialFromQDate(v.toDate());
        return c;
    case QMetaType::QDateTime:
        c.cls = 1;
        c.num = DateSerialFromQDateTime(v.toDateTime());
        return c;
    default:
        break;
    }
    if (type == QMetaType::fromType<TDateTime>()) {
        c.cls = 1;
        c.num = static_cast<const TDateTime *>(v.constData())->value;
        return c;
    }
    c.cls = 2;
    c.text = v.toString().toCaseFolded();
    return c;
}

double GridGroupModel::number(int row, int column) const
{
    QVariant scratch;
    return GridSummaryNumber(cellRef(row, column, scratch));
}

// The slot of a summed column in m_numberColumns, or -1 when no Sum item uses the column.
int GridGroupModel::slotOf(int column) const
{
    return int(m_numberColumns.indexOf(column));
}

// --- building --------------------------------------------------------------------

void GridGroupModel::rebuild(bool keepExpandState)
{
    // The row count and the number columns must be known before readRows, which sizes its buffers
    // by them.
    m_sourceRows = sourceModel() ? sourceModel()->rowCount() : 0;
    collectNumberColumns();
    readRows(true, true, true);
    regroupFromCache(keepExpandState);
}

void GridGroupModel::regroupFromCache(bool keepExpandState)
{
    // Collapsed groups are remembered by path rather than by id, because buildGroups renumbers the
    // groups. With m_expandAllOnRegroup set, none are remembered.
    QSet<GroupPath> collapsed;
    if (keepExpandState && !m_expandAllOnRegroup)
        for (int g = 0; g < m_groups.size(); ++g)
            if (!m_groups[g].expanded)
                collapsed.insert(m_paths[g]);
    // The order starts as the source order and is sorted only when there are group or sort keys.
    m_order.resize(m_sourceRows);
    std::iota(m_order.begin(), m_order.end(), 0);
    if (!m_groupColumns.isEmpty() || !m_sortKeys.isEmpty())
        sortRecords(0, m_sourceRows);
    buildGroups();
    // Groups whose path was collapsed before become collapsed again, and all other groups are
    // expanded.
    if (!collapsed.isEmpty())
        for (int g = 0; g < m_groups.size(); ++g)
            m_groups[g].expanded = !collapsed.contains(m_paths[g]);
    computeSummaries();
    flatten();
}

// Rereads the caches of one row. Each text level is ranked again as a whole, because a text that
// appears or disappears moves the ranks of the others.
void GridGroupModel::refreshCachedRow(int row)
{
    for (int l = 0; l < m_groupColumns.size(); ++l) {
        if (isTextLevel(l)) {
            m_texts[l][row] = textKey(row, m_groupColumns[l]);
            rankTextLevel(l);
        } else {
            m_keys[l][row] = dayKey(row, m_groupColumns[l]);
        }
    }
    for (int k = 0; k < m_sortKeys.size(); ++k)
        m_sortCells[k][row] = sortCell(row, m_sortKeys[k].column);
    for (int s = 0; s < m_numberColumns.size(); ++s)
        numberAt(s, row) = number(row, m_numberColumns[s]);
}

// One pass over the rows reading every cell wanted: the rows' values lie
// together, so reading row by row stays in the cache where reading column by
// column would not.
void GridGroupModel::readRows(bool keys, bool sortCells, bool numbers)
{
    // Only the selected caches are refilled. Unselected ones keep their contents, and their counts
    // of zero skip their loops below.
    const int n = m_sourceRows;
    const int levels = keys ? int(m_groupColumns.size()) : 0;
    const int sorts = sortCells ? int(m_sortKeys.size()) : 0;
    const int slotCount = numbers ? int(m_numberColumns.size()) : 0;
    QVector<bool> text(levels);
    // The buffers keep their storage from one read to the next: every entry
    // is written below, and fresh pages for each regroup cost page faults.
    if (keys) {
        // A day level's text vector is cleared, because buildGroups takes a non-empty m_texts[l]
        // to mean that the level is a text level.
        m_keys.resize(m_groupColumns.size());
        m_texts.resize(m_groupColumns.size());
        for (int l = 0; l < levels; ++l) {
            m_keys[l].resize(n);
            if ((text[l] = isTextLevel(l)))
                m_texts[l].resize(n);
            else
                m_texts[l].clear();
        }
    }
    if (sortCells)
        m_sortCells.assign(m_sortKeys.size(), std::vector<SortCell>(n));
    // Numbers are stored row by row: slot s of row r is at r * slotCount + s. With 3 slots, slot 1
    // of row 2 is at index 7.
    if (numbers)
        m_numbers.resize(size_t(n) * slotCount);
    double *numberRow = m_numbers.data();
    // The order of readColumns must match the order in which next() is consumed below: group
    // levels, then sort keys, then number columns.
    QVector<int> readColumns;
    for (int l = 0; l < levels; ++l)
        readColumns << m_groupColumns[l];
    for (int k = 0; k < sorts; ++k)
        readColumns << m_sortKeys[k].column;
    readColumns += m_numberColumns.mid(0, slotCount);
    // Cells are only known current while the source reports every change
    // and holds them; a computed cell may change with no report.
    bool held = m_fast && !m_fast->changesUnreported();
    for (int c : std::as_const(readColumns))
        held = held && !m_fast->computesColumn(c);
    // A full read sets the flag to whether the cells are held. A partial read can only keep or
    // clear the flag, never set it.
    m_cellsCurrent = (keys && sortCells && numbers ? true : m_cellsCurrent) && held;
    // The cells of a row come in one call where the source holds them.
    std::vector<const QVariant *> refs(readColumns.size(), nullptr);
    QVariant scratch;
    for (int r = 0; r < n; ++r) {
        // Two rows ahead: a row's values are about a page, so the processor
        // does not fetch the next one by itself.
        if (m_fast) {
            if (r + 2 < n)
                m_fast->prefetchCells(r + 2, readColumns);
            m_fast->sourceValueRefs(r, readColumns, refs.data());
        }
        int i = 0;
        // Each call takes the next column in readColumns order. The scratch copy is reused, so its
        // reference is used at once by the caller.
        auto next = [&]() -> const QVariant & {
            const QVariant *stored = refs[i];
            const int column = readColumns[i++];
            return stored ? *stored : (scratch = cell(r, column));
        };
        for (int l = 0; l < levels; ++l) {
            if (text[l])
                m_texts[l][r] = TextKeyOf(next());
            else
                m_keys[l][r] = DayKeyOf(next());
        }
        for (int k = 0; k < sorts; ++k)
            m_sortCells[k][r] = SortCellOf(next());
        for (int s = 0; s < slotCount; ++s)
            numberRow[s] = GridSummaryNumber(next());
        numberRow += slotCount;
    }
    // Ranking waits until every text of the level has been read.
    for (int l = 0; l < levels; ++l)
        if (text[l])
            rankTextLevel(l);
}

// Sorts the range [begin, end) of m_order by group keys level by level, then by sort keys in their
// own direction, then by source row. The last step keeps equal records in source order even though
// std::sort is not stable.
void GridGroupModel::sortRecords(int begin, int end)
{
    const int levels = int(m_keys.size());
    const auto &keys = m_keys;
    const auto &cells = m_sortCells;
    const QVector<GridSortKey> &sortKeys = m_sortKeys;
    auto less = [&](int a, int b) {
        for (int l = 0; l < levels; ++l) {
            const qint64 ka = keys[l][a], kb = keys[l][b];
            if (ka != kb)
                return ka < kb;
        }
        for (int k = 0; k < sortKeys.size(); ++k) {
            const int c = CompareCells(cells[k][a], cells[k][b]);
            if (c != 0)
                return sortKeys[k].order == Qt::AscendingOrder ? c < 0 : c > 0;
        }
        return a < b;
    };
    std::sort(m_order.begin() + begin, m_order.begin() + end, less);
}

// Walks the sorted order and, at each record, finds the first level whose key differs from the
// previous record. It closes the open groups from that level down and opens new ones. For example,
// keys (A,1),(A,1),(A,2),(B,2) open A and A/1 at 0, close A/1 and open A/2 at 2, and close A and
// A/2 and open B and B/2 at 3.
void GridGroupModel::buildGroups()
{
    const int n = m_sourceRows;
    const int levels = int(m_groupColumns.size());
    m_groups.clear();
    m_paths.clear();
    m_groupOfPath.clear();
    m_topGroups.clear();
    // Without group levels, every row keeps -1 as its group.
    m_leafOfRow.assign(n, -1);
    if (levels == 0)
        return;
    QVector<int> current(levels, -1);
    for (int pos = 0; pos < n; ++pos) {
        const int r = m_order[pos];
        int first = levels;
        if (pos == 0) {
            first = 0;
        } else {
            const int prev = m_order[pos - 1];
            for (int l = 0; l < levels; ++l)
                if (m_keys[l][r] != m_keys[l][prev]) {
                    first = l;
                    break;
                }
        }
        for (int l = first; l < levels; ++l) {
            if (current[l] >= 0)
                m_groups[current[l]].recordEnd = pos;
            GridGroup g;
            g.level = l;
            g.parent = l > 0 ? current[l - 1] : -1;
            g.column = m_groupColumns[l];
            const qint64 key = m_keys[l][r];
            g.hasDate = key != kNoDateKey;
            g.day = g.hasDate ? key : 0;
            // The level is a text level only when readRows filled its text vector.
            g.textKey = !m_texts[l].empty();
            qint64 pathKey = key;
            if (g.textKey && g.hasDate) {
                g.text = m_texts[l][r];
                // The rank moves when other texts come or go; the text does not.
                pathKey = qint64(qHash(g.text));
            }
            g.recordBegin = pos;
            g.recordEnd = pos;
            const int id = int(m_groups.size());
            // A path is the parent's path followed by this column and key. The same key under two
            // parents therefore gives two paths, and a path stays the same when regrouping
            // renumbers the ids.
            GroupPath path = g.parent >= 0 ? m_paths[g.parent] : GroupPath();
            path << g.column << pathKey;
            m_groups.append(g);
            m_paths.append(path);
            m_groupOfPath.insert(path, id);
            if (g.parent < 0)
                m_topGroups.append(id);
            else
                m_groups[g.parent].children.append(id);
            current[l] = id;
        }
        // A record belongs to the group of the deepest level open at its position.
        m_leafOfRow[r] = current[levels - 1];
    }
    // Groups still open at the end run to the last record.
    for (int l = 0; l < levels; ++l)
        if (current[l] >= 0)
            m_groups[current[l]].recordEnd = n;
}

// Only Sum items with a column need per-row numbers, since Count uses record counts. Each column
// gets one slot, footer items first, and readRows stores the numbers in this order.
void GridGroupModel::collectNumberColumns()
{
    m_numberColumns.clear();
    auto collect = [this](const QVector<GridSummaryItem> &items) {
        for (const GridSummaryItem &i : items)
            if (i.kind == GridSummaryKind::Sum && i.column >= 0 && !m_numberColumns.contains(i.column))
                m_numberColumns.append(i.column);
    };
    collect(m_footerItems);
    for (auto it = m_groupItems.cbegin(); it != m_groupItems.cend(); ++it)
        collect(it.value());
}

// Packs the sums of all groups into one array, where group g's items start at m_sumOffset[g]. For
// example, groups with 2, 0 and 1 items get offsets 0, 2 and 2, with 3 sums in all. This must run
// after buildGroups.
void GridGroupModel::layoutSummaryStorage()
{
    m_sumOffset.resize(m_groups.size());
    int total = 0;
    for (int g = 0; g < m_groups.size(); ++g) {
        m_sumOffset[g] = total;
        total += int(groupSummaryItems(g).size());
    }
    m_groupSums.assign(total, 0.0);
    m_footerSums.assign(m_footerItems.size(), 0.0);
}

void GridGroupModel::computeSummaries()
{
    layoutSummaryStorage();
    // Each sum adds its values in the same order as one column at a time
    // would (rows in source order for the footer, in group order for a
    // group), a whole row of values per step.
    const size_t width = size_t(m_numberColumns.size());
    std::vector<double> acc(width, 0.0);
    auto addRow = [&](int r) {
        const double *v = m_numbers.data() + size_t(r) * width;
        for (size_t s = 0; s < width; ++s)
            acc[s] += v[s];
    };
    // The footer adds every source row, because the row filter is not consulted here. Count is the
    // source row count.
    if (width > 0)
        for (int r = 0; r < m_sourceRows; ++r)
            addRow(r);
    for (int i = 0; i < m_footerItems.size(); ++i) {
        const GridSummaryItem &item = m_footerItems[i];
        if (item.kind == GridSummaryKind::Count) {
            m_footerSums[i] = m_sourceRows;
            continue;
        }
        const int s = slotOf(item.column);
        // A Sum item with no slot gives 0.
        m_footerSums[i] = s >= 0 ? acc[s] : 0.0;
    }
    for (int g = 0; g < m_groups.size(); ++g) {
        const GridGroup &grp = m_groups[g];
        const QVector<GridSummaryItem> &items = groupSummaryItems(g);
        if (items.isEmpty())
            continue;
        // A group adds its whole record range, which also covers the records of its child groups.
        // Rows are read only when the group has a Sum item.
        std::fill(acc.begin(), acc.end(), 0.0);
        if (width > 0 && std::any_of(items.cbegin(), items.cend(), [](const GridSummaryItem &i) { return i.kind == GridSummaryKind::Sum; }))
            for (int pos = grp.recordBegin; pos < grp.recordEnd; ++pos)
                addRow(m_order[pos]);
        for (int i = 0; i < items.size(); ++i) {
            double sum = 0.0;
            if (items[i].kind == GridSummaryKind::Count)
                sum = grp.recordCount();
            else if (const int s = slotOf(items[i].column); s >= 0)
                sum = acc[s];
            m_groupSums[m_sumOffset[g] + i] = sum;
        }
    }
}

void GridGroupModel::recomputeSums()
{
    // Only the numbers are read again. Group keys and order are unchanged, so groups keep their
    // ids and expand state.
    collectNumberColumns();
    readRows(false, false, true);
    computeSummaries();
}

bool GridGroupModel::footerShown(const GridGroup &g) const
{
    return m_footerMode == GridFooterMode::AlwaysVisible
           || (m_footerMode == GridFooterMode::WhenExpanded && g.expanded);
}

// Rebuilds the visible rows. Without grouping, the shown records appear in sorted order. With
// grouping, each top group is walked depth first: header, then, when expanded, either its child
// groups or its shown records, then its footer when footerShown allows it.
void GridGroupModel::flatten()
{
    m_rows.clear();
    m_rows.reserve(m_sourceRows + 2 * m_groups.size());
    m_visibleOfRow.assign(m_sourceRows, -1);
    // Groups inside collapsed parents keep -1 as header and footer row, which setExpanded relies
    // on.
    for (GridGroup &g : m_groups)
        g.headerRow = g.footerRow = -1;
    const int levels = int(m_groupColumns.size());
    if (levels == 0) {
        for (int r : std::as_const(m_order)) {
            if (!rowShown(r))
                continue;
            m_visibleOfRow[r] = int(m_rows.size());
            m_rows.append({GridRowKind::Record, 0, -1, r});
        }
        return;
    }
    // Recursion through a generic lambda that is given itself.
    auto emitGroup = [&](auto &self, int id) -> void {
        m_groups[id].headerRow = int(m_rows.size());
        m_rows.append({GridRowKind::GroupHeader, m_groups[id].level, id, -1});
        if (m_groups[id].expanded) {
            if (!m_groups[id].children.isEmpty()) {
                for (int c : std::as_const(m_groups[id].children))
                    self(self, c);
            } else {
                for (int pos = m_groups[id].recordBegin; pos < m_groups[id].recordEnd; ++pos) {
                    const int r = m_order[pos];
                    if (!rowShown(r))
                        continue;
                    m_visibleOfRow[r] = int(m_rows.size());
                    // Records sit one level below the deepest group level.
                    m_rows.append({GridRowKind::Record, levels, id, r});
                }
            }
        }
        if (footerShown(m_groups[id])) {
            m_groups[id].footerRow = int(m_rows.size());
            m_rows.append({GridRowKind::GroupFooter, m_groups[id].level, id, -1});
        }
    };
    for (int g : std::as_const(m_topGroups))
        emitGroup(emitGroup, g);
}

// The rows between a group's header and its footer when the group is expanded: a leaf's record
// count, or the subtree rows of each child.
int GridGroupModel::contentRows(int group) const
{
    const GridGroup &g = m_groups[group];
    if (g.children.isEmpty())
        return g.recordCount();
    int n = 0;
    for (int c : g.children)
        n += subtreeRows(c);
    return n;
}

// One header row, the content rows when expanded, and one footer row when footerShown allows it.
int GridGroupModel::subtreeRows(int group) const
{
    const GridGroup &g = m_groups[group];
    return 1 + (g.expanded ? contentRows(group) : 0) + (footerShown(g) ? 1 : 0);
}

GridGroupModel::GroupPath GridGroupModel::pathOf(int group) const
{
    return group >= 0 && group < m_paths.size() ? m_paths[group] : GroupPath();
}

// Wraps a change that renumbers rows in layoutAboutToBeChanged and layoutChanged. It keeps
// persistent indexes on the same record by source row, and on the same header or footer by group
// path, since ids and rows both change. An index whose target no longer shows becomes invalid.
template <typename F> void GridGroupModel::changeStructure(F &&change)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList from = persistentIndexList();
    struct Ref {
        GridRowKind kind;
        int sourceRow;
        GroupPath path;
        int column;
    };
    QVector<Ref> refs;
    refs.reserve(from.size());
    for (const QModelIndex &i : from) {
        Ref ref{GridRowKind::Record, -1, {}, i.column()};
        if (i.row() >= 0 && i.row() < m_rows.size()) {
            const GridVisibleRow &v = m_rows[i.row()];
            ref.kind = v.kind;
            ref.sourceRow = v.sourceRow;
            if (v.kind != GridRowKind::Record)
                ref.path = pathOf(v.group);
        }
        refs.append(ref);
    }
    change();
    QModelIndexList to;
    to.reserve(refs.size());
    for (const Ref &ref : std::as_const(refs)) {
        int row = -1;
        if (ref.kind == GridRowKind::Record) {
            row = visibleRowOfSourceRow(ref.sourceRow);
        } else if (const int g = m_groupOfPath.value(ref.path, -1); g >= 0) {
            row = ref.kind == GridRowKind::GroupHeader ? m_groups[g].headerRow : m_groups[g].footerRow;
        }
        to.append(row >= 0 ? index(row, ref.column) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    emit layoutChanged();
}

// --- configuration ---------------------------------------------------------------------

void GridGroupModel::setGroupColumns(const QVector<int> &columns, const QVector<GridGroupKeyKind> &kinds)
{
    // Kinds shorter than columns default to Day. Kinds stay in m_keyKinds after a column stops
    // being grouped. A changed kind clears m_groupColumns, so the other overload does not skip the
    // regroup for unchanged columns.
    bool kindChanged = false;
    for (int l = 0; l < columns.size(); ++l) {
        const GridGroupKeyKind k = l < kinds.size() ? kinds[l] : GridGroupKeyKind::Day;
        kindChanged = kindChanged || groupKeyKind(columns[l]) != k;
        m_keyKinds.insert(columns[l], k);
    }
    if (kindChanged)
        m_groupColumns.clear();   // groups again below
    setGroupColumns(columns);
}

void GridGroupModel::setGroupColumns(const QVector<int> &columns)
{
    if (columns == m_groupColumns)
        return;
    // A full reset, since every row can change. Only the group keys are read again, because the
    // cached sort cells and numbers do not depend on the group columns.
    beginResetModel();
    m_groupColumns = columns;
    readRows(true, false, false);
    regroupFromCache(true);
    endResetModel();
    emit summariesChanged();
    emit regrouped();
}

void GridGroupModel::setSortKeys(const QVector<GridSortKey> &keys)
{
    if (keys == m_sortKeys)
        return;
    changeStructure([&] {
        m_sortKeys = keys;
        // Only the sort cells are read again, with the expand state and summaries left as they
        // are.
        readRows(false, true, false);
        // Group ranges stay as they are: the sort keys come after the group keys.
        sortRecords(0, m_sourceRows);
        flatten();
    });
}

void GridGroupModel::setGroupFooterMode(GridFooterMode mode)
{
    if (mode == m_footerMode)
        return;
    // Only the visible rows change, so groups and sums stay as they are.
    changeStructure([&] {
        m_footerMode = mode;
        flatten();
    });
}

void GridGroupModel::setFooterSummary(const QVector<GridSummaryItem> &items)
{
    // No rows change, so only the sums are computed again.
    m_footerItems = items;
    recomputeSums();
    emit summariesChanged();
}

void GridGroupModel::setGroupSummary(int groupColumn, const QVector<GridSummaryItem> &items)
{
    // Summary items are kept per group column. An empty list removes the column's entry, and
    // footer rows are then repainted.
    if (items.isEmpty())
        m_groupItems.remove(groupColumn);
    else
        m_groupItems.insert(groupColumn, items);
    recomputeSums();
    for (const GridGroup &g : std::as_const(m_groups))
        if (g.footerRow >= 0 && columnCount() > 0)
            emit dataChanged(index(g.footerRow, 0), index(g.footerRow, columnCount() - 1));
    emit summariesChanged();
}

void GridGroupModel::clearGroupSummaries()
{
    m_groupItems.clear();
    recomputeSums();
    for (const GridGroup &g : std::as_const(m_groups))
        if (g.footerRow >= 0 && columnCount() > 0)
            emit dataChanged(index(g.footerRow, 0), index(g.footerRow, columnCount() - 1));
    emit summariesChanged();
}

const QVector<GridSummaryItem> &GridGroupModel::groupSummaryItemsOfColumn(int groupColumn) const
{
    const auto it = m_groupItems.constFind(groupColumn);
    return it == m_groupItems.cend() ? NoItems() : it.value();
}

void GridGroupModel::setRowFilter(RowFilter filter)
{
    // Only flatten runs here, so groups, record counts and sums are not computed again.
    changeStructure([&] {
        m_rowFilter = std::move(filter);
        flatten();
    });
}

void GridGroupModel::regroup()
{
    // Reads every cell again, keeping the expand state by path.
    changeStructure([&] { rebuild(true); });
    emit summariesChanged();
    emit regrouped();
}

void GridGroupModel::regroupReusingCells()
{
    const int rows = sourceModel() ? sourceModel()->rowCount() : 0;
    // The cached cells are reused only when they are known current, the row count is unchanged,
    // and the fast source reports its changes. Otherwise everything is read again.
    if (!m_cellsCurrent || rows != m_sourceRows || !m_fast || m_fast->changesUnreported()) {
        regroup();
        return;
    }
    changeStructure([&] { regroupFromCache(true); });
    emit summariesChanged();
    emit regrouped();
}

// --- summaries ------------------------------------------------------------------------------

double GridGroupModel::footerSummaryValue(int item) const
{
    // An out-of-range item gives 0.
    return item >= 0 && item < int(m_footerSums.size()) ? m_footerSums[item] : 0.0;
}

QString GridGroupModel::footerSummaryText(int item) const
{
    if (item < 0 || item >= m_footerItems.size())
        return QString();
    return FormatGridSummary(footerSummaryValue(item), m_footerItems[item].format);
}

const QVector<GridSummaryItem> &GridGroupModel::groupSummaryItems(int group) const
{
    if (group < 0 || group >= m_groups.size())
        return NoItems();
    return groupSummaryItemsOfColumn(m_groups[group].column);
}

double GridGroupModel::groupSummaryValue(int group, int item) const
{
    // Bounds are checked against the offsets as well as the groups.
    if (group < 0 || group >= m_groups.size() || group >= m_sumOffset.size() || item < 0
        || item >= groupSummaryItems(group).size())
        return 0.0;
    return m_groupSums[m_sumOffset[group] + item];
}

QString GridGroupModel::groupSummaryText(int group, int item) const
{
    const QVector<GridSummaryItem> &items = groupSummaryItems(group);
    if (item < 0 || item >= items.size())
        return QString();
    return FormatGridSummary(groupSummaryValue(group, item), items[item].format);
}

// --- groups and rows --------------------------------------------------------------------------

QVector<int> GridGroupModel::groupSourceRows(int group) const
{
    // The group's source rows in display order, including those of child groups and rows the
    // filter hides.
    if (group < 0 || group >= m_groups.size())
        return {};
    const GridGroup &g = m_groups[group];
    return m_order.mid(g.recordBegin, g.recordCount());
}

int GridGroupModel::groupOfSourceRow(int sourceRow) const
{
    // The deepest group of the row, or -1 without grouping or for an out-of-range row.
    return sourceRow >= 0 && sourceRow < int(m_leafOfRow.size()) ? m_leafOfRow[sourceRow] : -1;
}

int GridGroupModel::groupAtPosition(int level, int sourceRow) const
{
    // Climbs from the row's deepest group to its ancestor at the level. It gives -1 without
    // grouping or when no group has that level.
    int g = groupOfSourceRow(sourceRow);
    while (g >= 0 && m_groups[g].level > level)
        g = m_groups[g].parent;
    return g >= 0 && m_groups[g].level == level ? g : -1;
}

int GridGroupModel::visibleRowOfSourceRow(int sourceRow) const
{
    return sourceRow >= 0 && sourceRow < int(m_visibleOfRow.size()) ? m_visibleOfRow[sourceRow] : -1;
}

int GridGroupModel::sourceRowOfVisibleRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows[row].sourceRow : -1;
}

// --- expanding -------------------------------------------------------------------------------------

bool GridGroupModel::isExpanded(int group) const
{
    return group >= 0 && group < m_groups.size() && m_groups[group].expanded;
}

void GridGroupModel::setExpanded(int group, bool expanded)
{
    // A group with an out-of-range id, or already in the wanted state, changes nothing.
    if (group < 0 || group >= m_groups.size() || m_groups[group].expanded == expanded)
        return;
    const int header = m_groups[group].headerRow;
    if (header < 0) {
        // Inside a collapsed group: nothing visible changes.
        m_groups[group].expanded = expanded;
        return;
    }
    // The affected rows follow the header: the content rows, plus the footer when its visibility
    // follows expansion. For example, a leaf with 3 records whose header is row 10 in WhenExpanded
    // mode inserts or removes rows 11 to 14.
    const int count = contentRows(group) + (m_footerMode == GridFooterMode::WhenExpanded ? 1 : 0);
    if (count > 0) {
        // The begin must come before flatten, so that views see the old rows until the change is
        // announced.
        if (expanded)
            beginInsertRows(QModelIndex(), header + 1, header + count);
        else
            beginRemoveRows(QModelIndex(), header + 1, header + count);
    }
    m_groups[group].expanded = expanded;
    flatten();
    if (count > 0) {
        if (expanded)
            endInsertRows();
        else
            endRemoveRows();
    }
    // The header's expand state changes in place as well.
    if (columnCount() > 0)
        emit dataChanged(index(header, 0), index(header, columnCount() - 1), {GridGroupExpandedRole});
}

void GridGroupModel::expandAll()
{
    // Nothing changes when every group is already expanded, so no layout signals are sent.
    if (std::all_of(m_groups.cbegin(), m_groups.cend(), [](const GridGroup &g) { return g.expanded; }))
        return;
    changeStructure([&] {
        for (GridGroup &g : m_groups)
            g.expanded = true;
        flatten();
    });
}

void GridGroupModel::collapseAll()
{
    if (std::none_of(m_groups.cbegin(), m_groups.cend(), [](const GridGroup &g) { return g.expanded; }))
        return;
    changeStructure([&] {
        for (GridGroup &g : m_groups)
            g.expanded = false;
        flatten();
    });
}

void GridGroupModel::expandToSourceRow(int sourceRow)
{
    QVector<int> chain;
    // The chain is built from the top group down to the deepest group.
    for (int g = groupOfSourceRow(sourceRow); g >= 0; g = m_groups[g].parent)
        chain.prepend(g);
    // Top down, each header is already visible when its group is expanded, so every step is
    // announced as inserted rows.
    for (int g : std::as_const(chain))
        setExpanded(g, true);
}

// --- source changes ------------------------------------------------------------------------------------

void GridGroupModel::onSourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    // Any change clears the flag, so the next regroupReusingCells reads everything. During a
    // source reset nothing more is done, because the reset rebuilds. Rows are clipped to the
    // cached row count.
    m_cellsCurrent = false;
    if (m_resetting > 0 || !topLeft.isValid() || !bottomRight.isValid())
        return;
    const int r0 = std::max(0, topLeft.row()), r1 = std::min(bottomRight.row(), m_sourceRows - 1);
    const int c0 = topLeft.column(), c1 = bottomRight.column();
    if (r0 > r1)
        return;
    auto inRange = [&](int column) { return column >= c0 && column <= c1; };

    // A changed group key moves the record to another group: group again.
    for (int l = 0; l < m_groupColumns.size(); ++l) {
        if (!inRange(m_groupColumns[l]))
            continue;
        // The first row with a changed key triggers a refresh of the whole changed range and a
        // regroup.
        for (int r = r0; r <= r1; ++r)
            if (keyChanged(l, r)) {
                // Only the changed rows are read again; the others are as cached.
                changeStructure([&] {
                    for (int row = r0; row <= r1; ++row)
                        refreshCachedRow(row);
                    regroupFromCache(true);
                });
                emit summariesChanged();
                emit regrouped();
                return;
            }
    }

    // Sums move by the difference.
    QSet<int> touchedGroups;
    bool sumsChanged = false;
    for (int s = 0; s < m_numberColumns.size(); ++s) {
        const int column = m_numberColumns[s];
        if (!inRange(column))
            continue;
        for (int r = r0; r <= r1; ++r) {
            // The cached number moves to the new value and its difference is applied to the sums.
            // For example, a cached 5 that now reads 8 adds 3 to each matching footer sum and to
            // each matching sum of the row's groups.
            const double now = number(r, column);
            const double delta = now - numberAt(s, r);
            if (delta == 0.0)
                continue;
            numberAt(s, r) = now;
            sumsChanged = true;
            for (int i = 0; i < m_footerItems.size(); ++i)
                if (m_footerItems[i].kind == GridSummaryKind::Sum && m_footerItems[i].column == column)
                    m_footerSums[i] += delta;
            // From the row's deepest group up to its top group, since a parent's sums cover its
            // children's records.
            for (int g = groupOfSourceRow(r); g >= 0; g = m_groups[g].parent) {
                const QVector<GridSummaryItem> &items = groupSummaryItems(g);
                for (int i = 0; i < items.size(); ++i)
                    if (items[i].kind == GridSummaryKind::Sum && items[i].column == column) {
                        m_groupSums[m_sumOffset[g] + i] += delta;
                        touchedGroups.insert(g);
                    }
            }
        }
    }

    // A changed sort value re-sorts the record's own group.
    QSet<int> resort;
    bool resortAll = false;
    for (int k = 0; k < m_sortKeys.size(); ++k) {
        if (!inRange(m_sortKeys[k].column))
            continue;
        for (int r = r0; r <= r1; ++r) {
            SortCell now = sortCell(r, m_sortKeys[k].column);
            if (now == m_sortCells[k][r])
                continue;
            m_sortCells[k][r] = std::move(now);
            const int g = groupOfSourceRow(r);
            // Without grouping the record has no group, so the whole order is sorted again.
            if (g < 0)
                resortAll = true;
            else
                resort.insert(g);
        }
    }
    if (resortAll || !resort.isEmpty()) {
        changeStructure([&] {
            if (resortAll) {
                sortRecords(0, m_sourceRows);
            } else {
                // Only the group's own range is sorted, because sort keys come after group keys
                // and a record never leaves its group this way.
                for (int g : std::as_const(resort))
                    sortRecords(m_groups[g].recordBegin, m_groups[g].recordEnd);
            }
            flatten();
        });
    } else {
        // Without re-sorting, the change is forwarded row by row to visible rows only, skipping
        // hidden records.
        for (int r = r0; r <= r1; ++r) {
            const int v = visibleRowOfSourceRow(r);
            if (v >= 0)
                emit dataChanged(index(v, c0), index(v, c1));
        }
    }
    const int columns = columnCount();
    // The footers of groups whose sums moved are repainted.
    for (int g : std::as_const(touchedGroups))
        if (m_groups[g].footerRow >= 0 && columns > 0)
            emit dataChanged(index(m_groups[g].footerRow, 0), index(m_groups[g].footerRow, columns - 1));
    if (sumsChanged)
        emit summariesChanged();
}

// --- QAbstractItemModel ----------------------------------------------------------------------------------

QModelIndex GridGroupModel::index(int row, int column, const QModelIndex &parent) const
{
    // The rows form a flat list with no parents. Columns are the source's columns.
    if (parent.isValid() || row < 0 || column < 0 || row >= m_rows.size() || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex GridGroupModel::parent(const QModelIndex &) const
{
    return QModelIndex();
}

QModelIndex GridGroupModel::sibling(int row, int column, const QModelIndex &) const
{
    return index(row, column);
}

int GridGroupModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int GridGroupModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !sourceModel())
        return 0;
    return sourceModel()->columnCount();
}

bool GridGroupModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_rows.isEmpty() && columnCount() > 0;
}

QVariant GridGroupModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_rows.size())
        return QVariant();
    const GridVisibleRow &v = m_rows[index.row()];
    // These grid roles answer for every kind of row.
    switch (role) {
    case GridRowKindRole: return int(v.kind);
    case GridGroupLevelRole: return v.level;
    case GridGroupIdRole: return v.group;
    case GridSourceRowRole: return v.sourceRow;
    default: break;
    }
    if (v.kind == GridRowKind::Record) {
        const QAbstractItemModel *s = sourceModel();
        // Record rows pass every other role to the source cell.
        return s ? s->data(s->index(v.sourceRow, index.column()), role) : QVariant();
    }
    const GridGroup &g = m_groups[v.group];
    if (v.kind == GridRowKind::GroupHeader) {
        switch (role) {
        case GridGroupValueRole: return g.value();
        case GridGroupExpandedRole: return g.expanded;
        case GridGroupRecordCountRole: return g.recordCount();
        case Qt::DisplayRole:
            // The header text shows only in column 0, and only for a group with a key: the text,
            // or the QDate of the day.
            if (index.column() != 0 || !g.hasDate)
                return QVariant();
            return g.textKey ? QVariant(g.text) : QVariant(DateSerialToQDate(double(g.day)));
        default: return QVariant();
        }
    }
    // Footer row: the summaries of the group's items in this column.
    if (role == Qt::DisplayRole || role == GridSummaryValuesRole) {
        const QVector<GridSummaryItem> &items = groupSummaryItems(v.group);
        QStringList texts;
        QVariantList values;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].column != index.column())
                continue;
            texts << groupSummaryText(v.group, i);
            values << groupSummaryValue(v.group, i);
        }
        if (role == GridSummaryValuesRole)
            return values;
        return texts.isEmpty() ? QVariant() : QVariant(texts.join('\n'));
    }
    if (role == GridGroupValueRole)
        return g.value();
    return QVariant();
}

bool GridGroupModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only record rows map to the source, so editing a header or footer returns false.
    const QModelIndex source = mapToSource(index);
    return source.isValid() && sourceModel()->setData(source, value, role);
}

QVariant GridGroupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    const QAbstractItemModel *s = sourceModel();
    if (!s)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return s->headerData(section, orientation, role);
    // Vertical headers of record rows come from the source row, and group rows get none.
    const int source = sourceRowOfVisibleRow(section);
    return source >= 0 ? s->headerData(source, orientation, role) : QVariant();
}

Qt::ItemFlags GridGroupModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    const GridVisibleRow &v = m_rows[index.row()];
    if (v.kind == GridRowKind::Record)
        return sourceModel()->flags(mapToSource(index)) | Qt::ItemNeverHasChildren;
    // Headers can be selected, while footers are only enabled.
    if (v.kind == GridRowKind::GroupHeader)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void GridGroupModel::sort(int column, Qt::SortOrder order)
{
    // A negative column clears the sort. Otherwise the single key replaces all others.
    if (column < 0)
        setSortKeys({});
    else
        setSortKeys({GridSortKey{column, order}});
}

QModelIndex GridGroupModel::mapToSource(const QModelIndex &proxyIndex) const
{
    // Header and footer rows have no source index.
    if (!proxyIndex.isValid() || proxyIndex.model() != this || proxyIndex.row() >= m_rows.size() || !sourceModel())
        return QModelIndex();
    const GridVisibleRow &v = m_rows[proxyIndex.row()];
    if (v.kind != GridRowKind::Record)
        return QModelIndex();
    return sourceModel()->index(v.sourceRow, proxyIndex.column());
}

QModelIndex GridGroupModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return QModelIndex();
    // Records that are filtered out or inside a collapsed group map to an invalid index.
    const int row = visibleRowOfSourceRow(sourceIndex.row());
    return row >= 0 ? index(row, sourceIndex.column()) : QModelIndex();
}
