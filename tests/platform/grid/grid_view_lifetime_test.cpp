// The view outliving what it shows: a grouping model or its table destroyed
// while the view stays (a window torn down part by part, a pending repaint or
// delayed reset arriving afterwards) leaves a view with no rows that paints,
// hit-tests and takes events without touching the destroyed objects.
#include "tools/grid-demo/GridDemoSetup.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct HeapGrid {
    GridDemoData data{40};
    GridBandLayout layout;
    GridTableModel *table = new GridTableModel;
    GridGroupModel *grouped = new GridGroupModel;
    BandedGridView view;
    int customer = -1;

    HeapGrid()
    {
        GridBand band;
        band.caption = "Orders";
        layout.addBand(band);
        int index = 0;
        for (const char *field : {"Customer", "Qty", "Day"}) {
            GridColumn c;
            c.name = QStringLiteral("col") + field;
            c.field = field;
            c.caption = field;
            c.index = index++;
            layout.addColumn(c);
        }
        customer = layout.columnOf("colCustomer");
        table->setColumns(layout.columnBindings());
        table->setDataset(&data.dataset);
        grouped->setSourceModel(table);
        grouped->setGroupSummary(layout.columnOf("colDay"), {{customer, GridSummaryKind::Count, "Day totals"}});
        layout.setColumnGroupIndex(layout.columnOf("colDay"), 0);
        view.setModel(grouped);
        view.setBandLayout(&layout);
        view.setFooterVisible(true);
        view.resize(500, 400);
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
    }
    ~HeapGrid()
    {
        delete grouped;
        delete table;
    }
    int firstRecord() const
    {
        for (int r = 0; r < view.visibleRowCount(); ++r)
            if (view.rowKind(r) == GridRowKind::Record)
                return r;
        return -1;
    }
    // What a user or the event loop may do to the view afterwards.
    void useTheView()
    {
        (void)view.grab();
        QApplication::processEvents();   // the delayed reset of a model gone
        (void)view.hitTest(QPoint(60, 60));
        (void)view.hintAt(QPoint(60, 60));
        view.resize(520, 420);
        (void)view.grab();
        view.expandAll();
    }
};

TEST(GridViewLifetime, AGroupingModelDestroyedBeforeTheViewLeavesNoRows)
{
    HeapGrid g;
    ASSERT_GT(g.view.visibleRowCount(), 0);
    delete g.grouped;
    g.grouped = nullptr;
    EXPECT_EQ(g.view.visibleRowCount(), 0);
    EXPECT_EQ(g.view.groupModel(), nullptr);
    g.useTheView();
    EXPECT_EQ(g.view.visibleRowCount(), 0);
    EXPECT_EQ(g.view.focusedSourceRow(), -1);
}

TEST(GridViewLifetime, ATableDestroyedUnderItsGroupingLeavesNoRows)
{
    HeapGrid g;
    const int record = g.firstRecord();
    ASSERT_GE(record, 0);
    ASSERT_FALSE(g.view.cellText(record, g.customer).isEmpty());
    delete g.table;
    g.table = nullptr;
    EXPECT_EQ(g.view.tableModel(), nullptr);
    EXPECT_EQ(g.view.visibleRowCount(), 0);
    EXPECT_EQ(g.view.cellText(record, g.customer), "");
    g.useTheView();
    EXPECT_EQ(g.view.visibleRowCount(), 0);
}

}   // namespace
