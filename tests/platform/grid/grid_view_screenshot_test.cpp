// Screenshots of the banded grid view, saved beside the test program: a band
// with two rows of cells (checked pixel by pixel), the demo's grouped,
// banded view, and the same with columns too narrow for their values.
#include "platform/grid/BandedGridHeader.h"
#include "tests/platform/grid/GridViewTestSupport.h"
#include "tools/grid-demo/GridDemoSetup.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using F = GridViewFixture;

QString ShotPath(const char *name)
{
    return QCoreApplication::applicationDirPath() + '/' + name;
}

TEST(GridViewScreenshot, SecondRowCellsLieUnderTheFirstRow)
{
    GridViewFixture f;
    const QColor red(0xFF, 0, 0), blue(0, 0, 0xFF), green(0, 0xC0, 0), yellow(0xFF, 0xFF, 0);
    // Text in the cell's own colour, so any pixel of a cell shows its colour.
    f.view.hooks().cellStyle = [&](const GridCellContext &c, GridCellStyle &s) {
        const QColor colour = c.column == F::Label ? red : c.column == F::Note ? blue : c.column == F::Qty ? green : yellow;
        s = {colour, colour, false};
    };
    const QImage img = f.view.grab().toImage();
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(img.save(ShotPath("grid_view_two_row_band.png")));

    const QPoint vp = f.vp()->mapTo(&f.view, QPoint(0, 0));
    auto pixel = [&](const QPoint &viewportPoint) { return img.pixelColor(viewportPoint + vp); };
    for (int vrow : {1, 2, 6, 11}) {
        const QRect label = f.view.cellRect(vrow, F::Label);
        const QRect qty = f.view.cellRect(vrow, F::Qty);
        const QRect note = f.view.cellRect(vrow, F::Note);
        const QRect extra = f.view.cellRect(vrow, F::Extra);
        EXPECT_EQ(pixel(label.center()), red) << "row " << vrow;
        EXPECT_EQ(pixel(qty.center()), green) << "row " << vrow;
        // Under the first row's cells, across the band's width, lies the second row.
        EXPECT_EQ(pixel(QPoint(label.center().x(), note.center().y())), blue) << "row " << vrow;
        EXPECT_EQ(pixel(QPoint(qty.center().x(), note.center().y())), blue) << "row " << vrow;
        EXPECT_GT(note.center().y(), label.bottom());
        // The one-row band fills both rows of cells.
        EXPECT_EQ(pixel(QPoint(extra.center().x(), label.center().y())), yellow);
        EXPECT_EQ(pixel(QPoint(extra.center().x(), note.center().y())), yellow);
    }
    // Group rows are painted in the group style, not as cells.
    const QColor group = f.view.groupStyle().background;
    EXPECT_EQ(pixel(QPoint(300, f.view.rowRect(5).center().y())), group);
}

TEST(GridViewScreenshot, DemoGroupedBandedView)
{
    GridDemoData data(60);
    GridDemoGrouped demo(data.dataset);
    BandedGridView &v = *demo.view;
    v.resize(1000, 600);
    v.show();
    (void)QTest::qWaitForWindowExposed(&v);
    const QImage img = v.grab().toImage();
    EXPECT_TRUE(img.save(ShotPath("grid_demo_grouped.png")));

    ASSERT_EQ(v.rowKind(0), GridRowKind::GroupHeader);
    ASSERT_EQ(v.rowKind(1), GridRowKind::GroupHeader);
    EXPECT_EQ(v.rowKind(2), GridRowKind::Record);
    EXPECT_TRUE(v.footerBar()->isVisible());
    EXPECT_EQ(v.groupRowText(0), "Week not yet assigned");
    const QPoint vp = v.viewport()->mapTo(&v, QPoint(0, 0));
    EXPECT_EQ(img.pixelColor(QPoint(400, v.rowRect(0).center().y()) + vp), QColor(0, 0, 0x80)) << "outer group row";
    EXPECT_EQ(img.pixelColor(QPoint(400, v.rowRect(1).center().y()) + vp), QColor(0xFF, 0, 0xFF)) << "no-date day";
    // A record's note (second row of the fixed band) lies under its customer.
    const QRect customer = v.cellRect(2, demo.col.customer);
    const QRect note = v.cellRect(2, demo.col.note);
    EXPECT_EQ(note.left(), customer.left());
    EXPECT_EQ(note.top(), customer.bottom() + 1);
}

TEST(GridViewScreenshot, NarrowColumnsFillNumbersAndElideText)
{
    GridDemoData data(60);
    GridDemoGrouped demo(data.dataset);
    BandedGridView &v = *demo.view;
    demo.layout.setAutoWidth(false);
    for (int c : {demo.col.customer, demo.col.item, demo.col.note})
        demo.layout.setColumnWidth(c, 48);
    for (int c : {demo.col.qty, demo.col.weight, demo.col.done, demo.col.shipped})
        demo.layout.setColumnWidth(c, 28);
    demo.layout.setColumnCaption(demo.col.weight, "Weight in Pounds");
    v.resize(700, 500);
    v.show();
    (void)QTest::qWaitForWindowExposed(&v);
    const QImage img = v.grab().toImage();
    EXPECT_TRUE(img.save(ShotPath("grid_demo_narrow.png")));

    int record = 0;
    while (v.rowKind(record) != GridRowKind::Record)
        ++record;
    const QString weight = v.drawnCellText(record, demo.col.weight);
    EXPECT_FALSE(weight.isEmpty());
    EXPECT_EQ(weight, QString(weight.size(), QLatin1Char('#'))) << weight.toStdString();
    EXPECT_EQ(v.hintAt(v.cellRect(record, demo.col.weight).center()), v.shownCellText(record, demo.col.weight).text);
    EXPECT_TRUE(v.drawnCellText(record, demo.col.customer).endsWith(QChar(0x2026)));
    // The grand total of the weights and the caption give way too.
    const QRect weightSum = v.footerBar()->cellRect(demo.col.weight);
    EXPECT_FALSE(v.footerBar()->hintAt(weightSum.center()).isEmpty());
    const QRect caption = v.header()->columnRect(demo.col.weight);
    EXPECT_EQ(v.header()->hintAt(caption.center()), "Weight in Pounds");
}

TEST(GridViewScreenshot, DemoPlainOneBandTable)
{
    GridDemoData data(30);
    GridDemoPlain demo(data.dataset);
    BandedGridView &v = *demo.view;
    v.resize(700, 400);
    v.show();
    (void)QTest::qWaitForWindowExposed(&v);
    EXPECT_TRUE(v.grab().save(ShotPath("grid_demo_plain.png")));
    ASSERT_EQ(v.visibleRowCount(), 30) << "records only: no group rows, no footers";
    for (int r = 0; r < v.visibleRowCount(); ++r)
        EXPECT_EQ(v.rowKind(r), GridRowKind::Record);
    EXPECT_EQ(v.rowRect(0).height(), v.cellRowHeight()) << "one row of cells";
    EXPECT_TRUE(v.header()->bandRect(0).isNull()) << "no band captions";
    EXPECT_EQ(v.cellText(0, demo.layout.columnOf("colID")), QString::number(demo.table.rowId(v.sourceRowOf(0))));
}

}   // namespace
