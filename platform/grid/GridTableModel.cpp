/*
 * Serves a Dataset's rows as a flat Qt table and as a GridRowSource for the grouping model. Each
 * column binding's field name is resolved to a field index whenever the dataset, the bindings or a
 * reset changes. Dataset signals are translated into the matching model signals. While the model
 * is quiet (its own suspend counter, or the dataset's disabled controls), changes are only flagged
 * in m_pendingReset, and the last resumeViews sends one full reset. m_rowCount is the row count
 * last reported to views, and the data roles check rows against it. Edits go through the dataset's
 * cursor: move, edit, then set the value.
 */
#include "platform/grid/GridTableModel.h"

#include "platform/DateSerial.h"
#include "platform/db/Dataset.h"
#include "platform/grid/GridRoles.h"

#include <QDateTime>

#include <exception>

GridTableModel::GridTableModel(QObject *parent) : QAbstractTableModel(parent) {}

GridTableModel::~GridTableModel() = default;

void GridTableModel::setDataset(Dataset *dataset)
{
    // The old dataset's signals to this model are disconnected before the switch. The reset around
    // the switch covers any change still pending, so the pending flag is cleared.
    if (m_dataset == dataset)
        return;
    if (m_dataset)
        disconnect(m_dataset, nullptr, this, nullptr);
    beginResetModel();
    m_dataset = dataset;
    connectDataset();
    resolveFields();
    m_rowCount = datasetRows();
    m_pendingReset = false;
    endResetModel();
}

void GridTableModel::connectDataset()
{
    if (!m_dataset)
        return;
    connect(m_dataset, &Dataset::aboutToReset, this, &GridTableModel::onAboutToReset);
    connect(m_dataset, &Dataset::reset, this, &GridTableModel::onReset);
    connect(m_dataset, &Dataset::rowAboutToBeInserted, this, &GridTableModel::onRowAboutToBeInserted);
    connect(m_dataset, &Dataset::rowInserted, this, &GridTableModel::onRowInserted);
    connect(m_dataset, &Dataset::rowAboutToBeRemoved, this, &GridTableModel::onRowAboutToBeRemoved);
    connect(m_dataset, &Dataset::rowRemoved, this, &GridTableModel::onRowRemoved);
    connect(m_dataset, &Dataset::rowChanged, this, &GridTableModel::onRowChanged);
    connect(m_dataset, &Dataset::currentRowChanged, this, &GridTableModel::onCurrentRowChanged);
    // Once the dataset is destroyed the QPointer reads null. The model is reset to empty, and the
    // field indexes keep one entry per column.
    connect(m_dataset, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_rowCount = 0;
        m_fieldIndex.fill(-1);
        m_keyField = -1;
        endResetModel();
    });
}

int GridTableModel::datasetRows() const
{
    // A closed dataset counts as zero rows.
    return m_dataset && m_dataset->isOpen() ? m_dataset->recordCount() : 0;
}

void GridTableModel::resolveFields()
{
    // After this, m_fieldIndex has one entry per column, which lets other code index it by any
    // valid column. Unbound columns and unknown fields get -1.
    m_fieldIndex.resize(m_columns.size());
    for (int c = 0; c < m_columns.size(); ++c)
        m_fieldIndex[c] = m_dataset && !m_columns[c].field.isEmpty() ? m_dataset->fieldIndex(m_columns[c].field) : -1;
    m_keyField = m_dataset ? m_dataset->fieldIndex(Dataset::keyFieldName()) : -1;
}

// --- columns ------------------------------------------------------------------

void GridTableModel::setColumns(const QVector<GridColumnBinding> &columns)
{
    beginResetModel();
    m_columns = columns;
    resolveFields();
    m_rowCount = datasetRows();
    endResetModel();
}

int GridTableModel::columnOf(const QString &name) const
{
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].name.compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

void GridTableModel::setColumnField(int column, const QString &field)
{
    // The model sends nothing when the field is unchanged. Otherwise it looks up the one field and
    // refreshes the whole column.
    if (column < 0 || column >= m_columns.size() || m_columns[column].field == field)
        return;
    m_columns[column].field = field;
    m_fieldIndex[column] = m_dataset && !field.isEmpty() ? m_dataset->fieldIndex(field) : -1;
    if (!quiet() && m_rowCount > 0)
        emit dataChanged(index(0, column), index(m_rowCount - 1, column));
}

void GridTableModel::setColumnCaption(int column, const QString &caption)
{
    if (column < 0 || column >= m_columns.size() || m_columns[column].caption == caption)
        return;
    m_columns[column].caption = caption;
    if (!quiet())
        emit headerDataChanged(Qt::Horizontal, column, column);
}

void GridTableModel::setColumnCompute(int column, GridColumnBinding::Compute compute)
{
    if (column < 0 || column >= m_columns.size())
        return;
    m_columns[column].compute = std::move(compute);
    if (!quiet() && m_rowCount > 0)
        emit dataChanged(index(0, column), index(m_rowCount - 1, column));
}

int GridTableModel::fieldIndexOf(int column) const
{
    return column >= 0 && column < m_fieldIndex.size() ? m_fieldIndex[column] : -1;
}

// --- records --------------------------------------------------------------------

QVariant GridTableModel::sourceValue(int row, int column) const
{
    // The row is checked against the dataset's current count, not m_rowCount, so reads during a
    // suspension see current data.
    if (!m_dataset || column < 0 || column >= m_columns.size() || row < 0 || row >= m_dataset->recordCount())
        return QVariant();
    const GridColumnBinding &b = m_columns[column];
    // Only std::exception is caught here, and it turns the cell empty. Other exceptions pass to
    // the caller.
    if (b.compute) {
        try {
            return b.compute(*m_dataset, row);
        } catch (const std::exception &) {
            return QVariant();   // a failing computed cell shows empty
        }
    }
    const int f = m_fieldIndex[column];
    if (f < 0 || f >= m_dataset->fieldCount())
        return QVariant();
    return m_dataset->value(row, f);
}

const QVariant *GridTableModel::sourceValueRef(int row, int column) const
{
    // Computed columns and unbound columns have no stored value to point at, so they give null.
    if (!m_dataset || column < 0 || column >= m_columns.size() || m_columns[column].compute)
        return nullptr;
    const int f = m_fieldIndex[column];
    if (f < 0 || f >= m_dataset->fieldCount())
        return nullptr;
    return &m_dataset->valueRef(row, f);
}

void GridTableModel::sourceValueRefs(int row, const QVector<int> &columns, const QVariant **out) const
{
    // When the dataset exposes the row's stored values as an array, each pointer is that array's
    // start plus the field index. Otherwise the model falls back to one sourceValueRef per cell.
    const QVariant *stored = m_dataset ? m_dataset->storedValues(row) : nullptr;
    if (!stored) {
        GridRowSource::sourceValueRefs(row, columns, out);
        return;
    }
    const int fields = m_dataset->fieldCount();
    for (int i = 0; i < columns.size(); ++i) {
        const int c = columns[i];
        const int f = c >= 0 && c < m_columns.size() && !m_columns[c].compute ? m_fieldIndex[c] : -1;
        out[i] = f >= 0 && f < fields ? stored + f : nullptr;
    }
}

void GridTableModel::prefetchCells(int row, const QVector<int> &columns) const
{
    // A hint only: it touches the stored values of bound fields in range and changes nothing.
    const QVariant *stored = m_dataset ? m_dataset->storedValues(row) : nullptr;
    if (!stored)
        return;
    const int fields = m_dataset->fieldCount();
    for (int c : columns) {
        const int f = c >= 0 && c < m_fieldIndex.size() ? m_fieldIndex[c] : -1;
        if (f >= 0 && f < fields)
            __builtin_prefetch(stored + f);
    }
}

qint64 GridTableModel::rowId(int row) const
{
    // Gives 0 when the dataset has no key field or the row is out of range.
    if (!m_dataset || m_keyField < 0 || m_keyField >= m_dataset->fieldCount() || row < 0
        || row >= m_dataset->recordCount())
        return 0;
    return m_dataset->value(row, m_keyField).toLongLong();
}

int GridTableModel::rowOfId(qint64 id) const
{
    return m_dataset && m_dataset->isOpen() ? m_dataset->rowOfId(id) : -1;
}

int GridTableModel::focusedRow() const
{
    return m_dataset && m_dataset->isOpen() ? m_dataset->row() : -1;
}

bool GridTableModel::setFocusedRow(int row)
{
    if (!m_dataset || !m_dataset->isOpen() || row < 0 || row >= m_dataset->recordCount())
        return false;
    // Staying on the current row succeeds without calling moveTo. Otherwise the result is whatever
    // moveTo returns.
    if (row == m_dataset->row())
        return true;
    return m_dataset->moveTo(row);
}

// --- suspending -------------------------------------------------------------------

bool GridTableModel::quiet() const
{
    return m_suspend > 0 || (m_dataset && m_dataset->controlsDisabled());
}

void GridTableModel::suspendViews()
{
    ++m_suspend;
}

void GridTableModel::resumeViews()
{
    // An unmatched resume is ignored. Example: after two suspends, the first resume only lowers
    // the counter, and the second resets the model and announces the focused row, because cursor
    // moves during the suspension were not sent.
    if (m_suspend == 0)
        return;
    if (--m_suspend > 0)
        return;
    fullReset();
    emit focusedRowChanged(focusedRow());
}

bool GridTableModel::viewsSuspended() const
{
    return m_suspend > 0;
}

void GridTableModel::fullReset()
{
    beginResetModel();
    resolveFields();
    m_rowCount = datasetRows();
    m_pendingReset = false;
    endResetModel();
}

// --- dataset signals ------------------------------------------------------------------

void GridTableModel::onAboutToReset()
{
    // While quiet, only the pending flag is set. m_inReset keeps a second aboutToReset from
    // calling beginResetModel twice before reset arrives.
    if (quiet()) {
        m_pendingReset = true;
        return;
    }
    if (!m_inReset) {
        m_inReset = true;
        beginResetModel();
    }
}

void GridTableModel::onReset()
{
    // Finishes a reset that onAboutToReset began. A reset that arrives without that announcement,
    // outside a quiet spell, is wrapped whole in fullReset.
    if (m_inReset) {
        m_inReset = false;
        resolveFields();
        m_rowCount = datasetRows();
        m_pendingReset = false;
        endResetModel();
        return;
    }
    if (quiet()) {
        m_pendingReset = true;
        return;
    }
    fullReset();
}

void GridTableModel::onRowAboutToBeInserted(int row)
{
    // A single-row insert cannot be reported while quiet or inside a reset, so it is folded into a
    // later reset.
    if (quiet() || m_inReset) {
        m_pendingReset = true;
        return;
    }
    m_inInsert = true;
    beginInsertRows(QModelIndex(), row, row);
}

void GridTableModel::onRowInserted(int)
{
    // An inserted row is only reported if its begin was sent. m_rowCount is reread between begin
    // and end, so the count changes inside the insert.
    if (!m_inInsert)
        return;
    m_inInsert = false;
    m_rowCount = datasetRows();
    endInsertRows();
}

void GridTableModel::onRowAboutToBeRemoved(int row)
{
    // Removal follows the same pairing as insertion: begin and end are sent only as a pair.
    if (quiet() || m_inReset) {
        m_pendingReset = true;
        return;
    }
    m_inRemove = true;
    beginRemoveRows(QModelIndex(), row, row);
}

void GridTableModel::onRowRemoved(int)
{
    if (!m_inRemove)
        return;
    m_inRemove = false;
    m_rowCount = datasetRows();
    endRemoveRows();
}

void GridTableModel::onRowChanged(int row)
{
    if (quiet() || m_inReset) {
        m_pendingReset = true;
        return;
    }
    // The row is checked against the reported count, so a row views do not know yet is never
    // announced.
    if (row < 0 || row >= m_rowCount || m_columns.isEmpty())
        return;
    emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
}

void GridTableModel::onCurrentRowChanged(int row)
{
    // While quiet, cursor moves are dropped; resumeViews announces the focused row afterwards.
    if (quiet())
        return;
    emit focusedRowChanged(row);
}

// --- model ------------------------------------------------------------------------------

int GridTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rowCount;
}

int GridTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant GridTableModel::data(const QModelIndex &index, int role) const
{
    // Rows are checked against the count views were told, not the dataset's live count.
    if (!index.isValid() || index.row() >= m_rowCount || index.column() >= m_columns.size())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        // Plain views get a date-time they can show; EditRole keeps the serial.
        const QVariant v = sourceValue(index.row(), index.column());
        if (v.metaType() == QMetaType::fromType<TDateTime>())
            return DateSerialToQDateTime(v.value<TDateTime>().value);
        return v;
    }
    case Qt::EditRole:
        return sourceValue(index.row(), index.column());
    case GridRowKindRole:
        return int(GridRowKind::Record);
    // Model rows are dataset rows one for one, so the source row is the index's own row.
    case GridSourceRowRole:
        return index.row();
    default:
        return QVariant();
    }
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= m_columns.size())
            return QVariant();
        if (role == Qt::DisplayRole)
            return m_columns[section].caption;
        if (role == GridColumnNameRole)
            return m_columns[section].name;
        return QVariant();
    }
    // Vertical headers show 1-based row numbers.
    if (role == Qt::DisplayRole && section >= 0 && section < m_rowCount)
        return section + 1;
    return QVariant();
}

Qt::ItemFlags GridTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    const int field = index.column() < m_fieldIndex.size() ? m_fieldIndex[index.column()] : -1;
    // A cell is editable only when it is bound to a field, is not computed, and the dataset allows
    // that field to be changed.
    if (m_dataset && field >= 0 && !m_columns[index.column()].compute && m_dataset->canModify(field))
        f |= Qt::ItemIsEditable;
    return f;
}

bool GridTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The error is cleared on every call, so after a success it is empty.
    m_lastWriteError.clear();
    if (role != Qt::EditRole || !index.isValid() || index.row() >= m_rowCount || !m_dataset
        || !(flags(index) & Qt::ItemIsEditable)) {
        m_lastWriteError = QStringLiteral("The cell cannot be written");
        return false;
    }
    const int field = m_fieldIndex[index.column()];
    bool began = false;
    try {
        // moveTo may post another row's pending edit first. A false result means the dataset could
        // not move to that row.
        if (m_dataset->row() != index.row() && !m_dataset->moveTo(index.row())) {
            m_lastWriteError = QStringLiteral("Row not found");
            return false;
        }
        // The model remembers whether it started the edit, so on failure it cancels only an edit
        // it began itself and leaves a caller's own edit open.
        if (!m_dataset->isEditing()) {
            m_dataset->edit();
            began = true;
        }
        // The value stays unposted; posting is left to the dataset's later move or post.
        m_dataset->setValue(field, value);
        return true;
    } catch (const DbError &e) {
        m_lastWriteError = e.message();
        if (began) {
            // A DbError from cancel is swallowed, so lastWriteError keeps the message of the first
            // failure.
            try {
                m_dataset->cancel();
            } catch (const DbError &) {
            }
        }
        return false;
    }
}
