// The table model over a dataset: columns, focus, suspending and row updates.
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/GridRoles.h"
#include "platform/grid/GridTableModel.h"
#include "tests/support/TestFolders.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

class GridTableModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConnectionSettings s;
        s.filePath = m_folders.dataFolder() + "grid.qsd";
        m_conn.open(s);
        // Five rows R1..R5 with Qty 10..50 and Day 2021-03-01..05, read back in ID order.
        m_conn.execute("CREATE TABLE Items (ID INTEGER PRIMARY KEY AUTOINCREMENT, Label TEXT, Qty INTEGER, "
                       "Day DATETIME)");
        for (int i = 1; i <= 5; ++i)
            m_conn.execute("INSERT INTO Items (Label, Qty, Day) VALUES (?, ?, ?)",
                           {QString("R%1").arg(i), i * 10,
                            QVariant::fromValue(TDateTime(EncodeDateSerial(2021, 3, i)))});
        m_ds.setConnection(&m_conn);
        m_ds.setSql("SELECT * FROM Items ORDER BY ID");
        m_ds.open();
        // Each column gives a name, a field, a caption and an optional compute function. "label"
        // and "QTY" must match the Label and Qty fields, colMissing names no field, and colDouble
        // has no field but computes Qty * 2.
        m_model.setColumns({
            {"colLabel", "label", "Label", {}},
            {"colQty", "QTY", "Qty", {}},
            {"colMissing", "NoSuchField", "Missing", {}},
            {"colDouble", "", "Twice", [](const Dataset &d, int row) { return d.value(row, "Qty").toInt() * 2; }},
        });
        m_model.setDataset(&m_ds);
    }

    // The value as stored, read through the edit role.
    QVariant cell(int row, int column) const { return m_model.index(row, column).data(Qt::EditRole); }

    TestFolders m_folders;
    Connection m_conn;
    Dataset m_ds;
    GridTableModel m_model;
};

TEST_F(GridTableModelTest, OneRowPerRecordAndColumnsFromTheBindings)
{
    QAbstractItemModelTester tester(&m_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(m_model.rowCount(), 5);
    ASSERT_EQ(m_model.columnCount(), 4);
    // Row 2 is R3: Qty 30, doubled to 60.
    EXPECT_EQ(cell(2, 0).toString(), "R3");
    EXPECT_EQ(cell(2, 1).toInt(), 30);
    EXPECT_TRUE(cell(2, 2).isNull()) << "a missing field shows empty";
    EXPECT_EQ(cell(2, 3).toInt(), 60) << "computed column";
    EXPECT_EQ(m_model.fieldIndexOf(1), m_ds.fieldIndex("Qty"));
    // A column whose field is not in the dataset maps to -1.
    EXPECT_EQ(m_model.fieldIndexOf(2), -1);
    EXPECT_EQ(m_model.headerData(1, Qt::Horizontal).toString(), "Qty");
    EXPECT_EQ(m_model.headerData(1, Qt::Horizontal, GridColumnNameRole).toString(), "colQty");
    // Column names are looked up regardless of case.
    EXPECT_EQ(m_model.columnOf("COLQTY"), 1);
    // rowId reads the ID field, and rowOfId maps an ID back to its row.
    EXPECT_EQ(m_model.rowId(4), m_ds.value(4, "ID").toLongLong());
    EXPECT_EQ(m_model.rowOfId(m_model.rowId(3)), 3);
    // A row or column out of range reads as null.
    EXPECT_TRUE(m_model.sourceValue(99, 0).isNull());
    EXPECT_TRUE(m_model.sourceValue(0, 99).isNull());

    // Rebinding a column to another field reads the new field at once.
    QSignalSpy changed(&m_model, &QAbstractItemModel::dataChanged);
    // Rebinding colMissing to Day sends one dataChanged, and the cell then holds R1's day.
    m_model.setColumnField(2, "Day");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(cell(0, 2).value<TDateTime>().value, EncodeDateSerial(2021, 3, 1));
}

TEST_F(GridTableModelTest, FocusFollowsTheDatasetBothWays)
{
    QSignalSpy focus(&m_model, &GridTableModel::focusedRowChanged);
    EXPECT_EQ(m_model.focusedRow(), 0);
    // Setting focus moves the dataset, and moving the dataset changes focus. Each move emits one
    // signal carrying the new row.
    EXPECT_TRUE(m_model.setFocusedRow(3));
    EXPECT_EQ(m_ds.row(), 3);
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus.takeFirst().at(0).toInt(), 3);

    m_ds.last();
    EXPECT_EQ(m_model.focusedRow(), 4);
    ASSERT_EQ(focus.count(), 1);
    EXPECT_EQ(focus.takeFirst().at(0).toInt(), 4);

    // Rows outside 0..4 are refused, and the dataset stays on row 4.
    EXPECT_FALSE(m_model.setFocusedRow(5));
    EXPECT_FALSE(m_model.setFocusedRow(-1));
    EXPECT_EQ(m_ds.row(), 4);
}

TEST_F(GridTableModelTest, AnEditUpdatesItsRowOnly)
{
    QAbstractItemModelTester tester(&m_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&m_model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&m_model, &QAbstractItemModel::modelReset);
    // Editing row 2 must report only that row across all four columns, the computed one included
    // (31 * 2 = 62), and no reset.
    m_ds.moveTo(2);
    m_ds.edit();
    m_ds.setValue("Qty", 31);
    m_ds.post();
    EXPECT_EQ(reset.count(), 0);
    ASSERT_GE(changed.count(), 1);
    for (const QList<QVariant> &args : changed) {
        const QModelIndex tl = args.at(0).toModelIndex(), br = args.at(1).toModelIndex();
        EXPECT_EQ(tl.row(), 2);
        EXPECT_EQ(br.row(), 2);
        EXPECT_EQ(tl.column(), 0);
        EXPECT_EQ(br.column(), 3);
    }
    EXPECT_EQ(cell(2, 1).toInt(), 31);
    EXPECT_EQ(cell(2, 3).toInt(), 62);
}

TEST_F(GridTableModelTest, InsertAndDeleteArriveAsRowSignals)
{
    QAbstractItemModelTester tester(&m_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&m_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&m_model, &QAbstractItemModel::rowsRemoved);
    // The appended row becomes row 5. Removing row 1 (R2) shifts R3 up to row 1.
    m_ds.append();
    m_ds.setValue("Label", "R6");
    m_ds.post();
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(m_model.rowCount(), 6);
    EXPECT_EQ(cell(5, 0).toString(), "R6");
    m_ds.moveTo(1);
    m_ds.remove();
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(m_model.rowCount(), 5);
    EXPECT_EQ(cell(1, 0).toString(), "R3");
}

TEST_F(GridTableModelTest, SuspendedViewsHearNothingUntilOneResetAtResume)
{
    QAbstractItemModelTester tester(&m_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    struct Case {
        const char *name;
        bool viaDataset;
    };
    // Suspension entered through the model and through the dataset must behave alike. Each is
    // entered twice to test nesting.
    for (const Case c : {Case{"model suspend", false}, Case{"dataset disableControls", true}}) {
        SCOPED_TRACE(c.name);
        QSignalSpy any(&m_model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&m_model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&m_model, &QAbstractItemModel::rowsInserted);
        QSignalSpy focus(&m_model, &GridTableModel::focusedRowChanged);
        if (c.viaDataset) {
            m_ds.disableControls();
            m_ds.disableControls();   // nested
        } else {
            m_model.suspendViews();
            m_model.suspendViews();
        }
        m_ds.moveTo(1);
        m_ds.edit();
        m_ds.setValue("Qty", 77);
        m_ds.post();
        m_ds.append();
        m_ds.setValue("Label", "New");
        m_ds.post();
        m_ds.requery();
        // After the append the dataset holds six rows, but the model still reports five.
        EXPECT_EQ(m_model.rowCount(), 5) << "row count holds still while suspended";
        if (c.viaDataset)
            m_ds.enableControls();
        else
            m_model.resumeViews();
        // Only the outermost resume ends the suspension.
        EXPECT_EQ(resets.count(), 0) << "inner resume";
        if (c.viaDataset)
            m_ds.enableControls();
        else
            m_model.resumeViews();
        EXPECT_EQ(any.count(), 0);
        EXPECT_EQ(inserted.count(), 0);
        // Instead of the suppressed edits and insert, the outermost resume sends a single reset.
        // The row count then matches the dataset.
        EXPECT_EQ(resets.count(), 1);
        EXPECT_GE(focus.count(), 1);
        EXPECT_EQ(m_model.rowCount(), m_ds.recordCount());
        // Back to five rows for the next case.
        m_ds.locate("Label", "New");
        // Deletes the "New" row so the next case starts from five rows again.
        m_ds.remove();
    }
}

TEST_F(GridTableModelTest, ReopeningTheDatasetResolvesFieldsAgain)
{
    QAbstractItemModelTester tester(&m_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m_ds.close();
    // A closed dataset leaves no rows and no resolved fields.
    EXPECT_EQ(m_model.rowCount(), 0);
    EXPECT_EQ(m_model.fieldIndexOf(0), -1);
    // The new query has no ID and its fields in another order. Fields are found again by name, and
    // Qty > 20 leaves R3, R4 and R5.
    m_ds.setSql("SELECT Qty, Label FROM Items WHERE Qty > 20 ORDER BY ID");
    m_ds.open();
    EXPECT_EQ(m_model.rowCount(), 3);
    EXPECT_EQ(cell(0, 0).toString(), "R3");
    EXPECT_EQ(cell(0, 1).toInt(), 30);
    // Without an ID field, rowId gives 0.
    EXPECT_EQ(m_model.rowId(0), 0) << "no ID field";
}

}  // namespace
