#pragma once
// A table model over a Dataset: one row per dataset row, in the dataset's
// order; one column per column binding, in the order given (the binding index
// is the column's identity for the grouping model and the band layout).
//
// A bound field is looked up once, when the dataset opens or the binding
// changes; a field the dataset does not have shows empty. A computed column
// takes its value from a callback instead.
//
// The focused record follows the dataset's current row and the other way
// round. While the views are suspended (suspendViews(), or the dataset's own
// disableControls()) the model sends no signals at all; the last resume sends
// one model reset.
//
// EditRole gives the dataset's values (TDateTime for dates, numbers, text);
// DisplayRole the same except dates, given as a wall-clock QDateTime for
// plain Qt views. The grid's own display texts belong to the view.

#include "platform/grid/GridRowSource.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

#include "platform/db/Dataset.h"

struct GridColumnBinding {
    using Compute = std::function<QVariant(const Dataset &, int row)>;
    QString name;      // component name, e.g. "colJobNumber"
    QString field;     // dataset field (any case); empty: none
    QString caption;   // header text
    Compute compute;   // when set, the column's value comes from here
};

class GridTableModel : public QAbstractTableModel, public GridRowSource {
    Q_OBJECT
public:
    explicit GridTableModel(QObject *parent = nullptr);
    ~GridTableModel() override;

    void setDataset(Dataset *dataset);   // resets the model
    Dataset *dataset() const { return m_dataset; }

    // --- columns ------------------------------------------------------------
    void setColumns(const QVector<GridColumnBinding> &columns);   // resets the model
    const QVector<GridColumnBinding> &columns() const { return m_columns; }
    int columnOf(const QString &name) const;      // by component name ignoring case; -1
    // Rebinding one column sends dataChanged for it (and headerDataChanged).
    void setColumnField(int column, const QString &field);
    void setColumnCaption(int column, const QString &caption);
    void setColumnCompute(int column, GridColumnBinding::Compute compute);
    int fieldIndexOf(int column) const;           // resolved dataset field; -1

    // --- records ------------------------------------------------------------
    QVariant sourceValue(int row, int column) const override;
    const QVariant *sourceValueRef(int row, int column) const override;
    void prefetchCells(int row, const QVector<int> &columns) const override;
    void sourceValueRefs(int row, const QVector<int> &columns, const QVariant **out) const override;
    bool changesUnreported() const override { return quiet() || m_inReset || m_pendingReset; }
    bool computesColumn(int column) const override
    {
        return column >= 0 && column < m_columns.size() && m_columns[column].compute;
    }
    qint64 rowId(int row) const;                  // the row's "ID"; 0 when absent
    int rowOfId(qint64 id) const;                 // -1 when absent

    // Focused record = the dataset's current row (-1 when empty or closed).
    int focusedRow() const;
    // Moves the dataset's cursor. Moving posts a pending edit first; a
    // DbError of that post propagates and leaves the cursor where it was.
    // False for a row out of range.
    bool setFocusedRow(int row);

    // --- suspending bound views ----------------------------------------------
    // Nested. No signals while suspended; the last resume resets the model once.
    void suspendViews();
    void resumeViews();
    bool viewsSuspended() const;

    // --- QAbstractItemModel ----------------------------------------------------
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;   // editable: a writable bound field
    // EditRole into the row's bound field: the row becomes the dataset's
    // current row (a pending edit of another row is posted), goes into edit
    // and takes the value, unposted. False, with the reason in
    // lastWriteError(), when the column has no writable field or the dataset
    // refuses the move or the value; an edit this call began is cancelled
    // again, so the row stays as it was.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QString lastWriteError() const { return m_lastWriteError; }

signals:
    void focusedRowChanged(int row);

private:
    void connectDataset();
    void resolveFields();
    int datasetRows() const;
    bool quiet() const;
    void onAboutToReset();
    void onReset();
    void onRowAboutToBeInserted(int row);
    void onRowInserted(int row);
    void onRowAboutToBeRemoved(int row);
    void onRowRemoved(int row);
    void onRowChanged(int row);
    void onCurrentRowChanged(int row);
    void fullReset();

    QPointer<Dataset> m_dataset;
    QVector<GridColumnBinding> m_columns;
    QVector<int> m_fieldIndex;
    int m_rowCount = 0;
    int m_suspend = 0;
    bool m_pendingReset = false;
    bool m_inReset = false;
    bool m_inInsert = false;
    bool m_inRemove = false;
    int m_keyField = -1;
    QString m_lastWriteError;
};
