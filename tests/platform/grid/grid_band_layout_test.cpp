// The band layout engine: placement, indexes, sorting and grouping,
// geometry with auto width, header lines and the read API.
#include "platform/grid/GridBandLayout.h"
#include "tests/platform/grid/GridLayoutSample.h"

#include <QFont>
#include <QFontMetrics>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <numeric>

namespace {

class GridBandLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { BuildSampleLayout(m_layout); }
    // Returns the column ids of one row of a band in their index order, so each check compares a
    // whole row at once; visibleOnly is passed straight through.
    QVector<int> row(int band, int r, bool visibleOnly = false) const
    {
        return m_layout.bandRowColumns(band, r, visibleOnly);
    }
    GridBandLayout m_layout;
};

// Every band row keeps contiguous indexes 0..n-1, and each insert, move or removal renumbers the
// rows it touches.
TEST_F(GridBandLayoutTest, ColumnsKeepTheirPlacesAndMovesRenumberBothRows)
{
    EXPECT_EQ(row(bProject, 0), QVector<int>({cJobNumber, cProjectName, cCompanyName}));
    EXPECT_EQ(row(bProject, 1), QVector<int>({cFabHours}));
    EXPECT_EQ(row(bLine, 0), QVector<int>({cFabCntLine, cLinePieces, cFabLeftLine}));

    // A column added at an index pushes the later ones on.
    GridColumn extra;
    extra.name = "colOrrery";
    extra.band = bProject;
    extra.index = 1;
    // Inserting at index 1 shifts ProjectName and CompanyName one place right; addColumn returns
    // the id of the new column.
    const int orrery = m_layout.addColumn(extra);
    EXPECT_EQ(row(bProject, 0), QVector<int>({cJobNumber, orrery, cProjectName, cCompanyName}));

    // The efficiency columns move from row 1 to the front of row 0 and back.
    m_layout.moveColumn(cFabHours, bProject, 0, 0);
    // Row 1 of Project held only FabHours, so taking it to the front of row 0 leaves that row
    // empty.
    EXPECT_EQ(row(bProject, 0), QVector<int>({cFabHours, cJobNumber, orrery, cProjectName, cCompanyName}));
    EXPECT_TRUE(row(bProject, 1).isEmpty());
    m_layout.moveColumn(cFabHours, bProject, 1, 0);
    EXPECT_EQ(row(bProject, 0), QVector<int>({cJobNumber, orrery, cProjectName, cCompanyName}));
    // After the move back, the four remaining columns of row 0 are renumbered 0..3, so each index
    // equals its position.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m_layout.column(row(bProject, 0)[i]).index, i);

    // Into another band, index clamped; row clamped to 0..1.
    m_layout.moveColumn(cWeight, bProject, 7, 99);
    // Row 7 is clamped to the last row, 1, and index 99 to the end of that row, so Weight lands
    // after FabHours.
    EXPECT_EQ(m_layout.column(cWeight).band, bProject);
    EXPECT_EQ(m_layout.column(cWeight).row, 1);
    EXPECT_EQ(row(bProject, 1), QVector<int>({cFabHours, cWeight}));
    // The band Weight left closes its gap, so DayFull becomes index 0.
    EXPECT_EQ(row(bOther, 0), QVector<int>({cDayFull, cWeek}));
    EXPECT_EQ(m_layout.column(cDayFull).index, 0);

    // Bands hold only their own columns as far as the user is concerned.
    EXPECT_FALSE(m_layout.canUserMoveColumn(cJobNumber, bLine));
    // The user may move a column only within its own band: the move of JobNumber into the Line
    // band is refused, while the move within Project is allowed.
    EXPECT_TRUE(m_layout.canUserMoveColumn(cJobNumber, bProject));
}

TEST_F(GridBandLayoutTest, ListIndexIsKeptApartFromTheVisibleIndex)
{
    // The visible order runs band by band and, within a band, through row 0 before row 1; for
    // example, FabHours follows the three row-0 columns of Project.
    EXPECT_EQ(m_layout.visibleColumns(),
              QVector<int>({cJobNumber, cProjectName, cCompanyName, cFabHours, cFabCntLine, cLinePieces, cFabLeftLine,
                            cFabHoursLine, cFabCntNipple, cNipplePieces, cWeight}));
    // The list index is a separate order: putting Weight at 0 pushes JobNumber to 1, while Weight
    // keeps visible index 10.
    m_layout.setColumnListIndex(cWeight, 0);
    EXPECT_EQ(m_layout.columnListIndex(cWeight), 0);
    EXPECT_EQ(m_layout.columnListIndex(cJobNumber), 1);
    EXPECT_EQ(m_layout.columnAtListIndex(0), cWeight);
    EXPECT_EQ(m_layout.visibleIndex(cWeight), 10) << "the list order does not move the column on screen";

    // A hidden column drops out of the visible order, so CompanyName goes from 2 to 1 and
    // ProjectName reports -1. It keeps its list slot, so the list runs Weight 0, JobNumber 1,
    // ProjectName 2, CompanyName 3.
    m_layout.setColumnVisible(cProjectName, false);
    EXPECT_EQ(m_layout.visibleIndex(cCompanyName), 1);
    EXPECT_EQ(m_layout.columnListIndex(cCompanyName), 3);
    EXPECT_EQ(m_layout.visibleIndex(cProjectName), -1);

    // The fixed band stays first wherever it is placed; a hidden band hides its columns.
    m_layout.moveBand(bProject, 3);
    m_layout.moveBand(bNipple, 0);
    // bandOrder records the order as requested, while displayBands always puts the fixed Project
    // band first.
    EXPECT_EQ(m_layout.bandOrder(), QVector<int>({bNipple, bLine, bOther, bProject}));
    EXPECT_EQ(m_layout.displayBands(), QVector<int>({bProject, bNipple, bLine, bOther}));
    EXPECT_EQ(m_layout.columnAtVisibleIndex(0), cJobNumber);
    // Project contributes three visible columns (JobNumber, CompanyName and FabHours, with
    // ProjectName hidden), so index 3 is the first Nipple column.
    EXPECT_EQ(m_layout.columnAtVisibleIndex(3), cFabCntNipple);
    m_layout.setBandVisible(bNipple, false);
    EXPECT_FALSE(m_layout.isColumnShown(cFabCntNipple));
    // With Nipple hidden, its columns are no longer shown and visible index 3 passes to the Line
    // band.
    EXPECT_EQ(m_layout.columnAtVisibleIndex(3), cFabCntLine);
    EXPECT_EQ(m_layout.columnAtVisibleIndex(99), -1);
}

TEST_F(GridBandLayoutTest, SortingAndGroupingKeepTheirOrder)
{
    // The spies count emissions of each signal from here on.
    QSignalSpy sorting(&m_layout, &GridBandLayout::sortingChanged);
    QSignalSpy grouping(&m_layout, &GridBandLayout::groupingChanged);
    QSignalSpy changed(&m_layout, &GridBandLayout::changed);
    m_layout.setColumnSortOrder(cWeight, GridSortOrder::Descending);
    m_layout.setColumnSortOrder(cJobNumber, GridSortOrder::Ascending);
    // Changing the direction of an existing key keeps its place in sortKeys, so Weight stays ahead
    // of JobNumber.
    m_layout.setColumnSortOrder(cWeight, GridSortOrder::Ascending);   // keeps its place
    EXPECT_EQ(m_layout.sortKeys(), QVector<GridSortKey>({{cWeight, Qt::AscendingOrder}, {cJobNumber, Qt::AscendingOrder}}));
    m_layout.setColumnSortOrder(cWeight, GridSortOrder::None);
    // Removing Weight's key renumbers JobNumber from sortIndex 1 to 0.
    EXPECT_EQ(m_layout.column(cJobNumber).sortIndex, 0);
    // Each of the four calls above emits once, including the change of direction and the removal.
    EXPECT_EQ(sorting.count(), 4);
    m_layout.clearSorting();
    EXPECT_TRUE(m_layout.sortKeys().isEmpty());

    // Group by week then day; without week only the day remains.
    m_layout.beginUpdate();
    // Week inserted at group index 0 pushes DayFull to 1, which gives the order Week, DayFull.
    m_layout.setColumnGroupIndex(cDayFull, 0);
    m_layout.setColumnGroupIndex(cWeek, 0);
    m_layout.endUpdate();
    // Between beginUpdate and endUpdate the two changes are batched into a single groupingChanged.
    EXPECT_EQ(grouping.count(), 1);
    EXPECT_EQ(m_layout.groupColumns(), QVector<int>({cWeek, cDayFull}));
    m_layout.setColumnGroupIndex(cWeek, -1);
    // Setting -1 removes Week from grouping, and DayFull renumbers to 0.
    EXPECT_EQ(m_layout.groupColumns(), QVector<int>({cDayFull}));
    EXPECT_EQ(m_layout.column(cDayFull).groupIndex, 0);

    // Clears earlier emissions so that only the batch below is counted.
    changed.clear();
    m_layout.beginUpdate();
    m_layout.setColumnVisible(cWeight, false);
    m_layout.setColumnWidth(cJobNumber, 90);
    m_layout.setBandVisible(bLine, false);
    // Inside the update block changed is held back, and endUpdate then emits it once for all three
    // edits.
    EXPECT_EQ(changed.count(), 0);
    m_layout.endUpdate();
    EXPECT_EQ(changed.count(), 1);
}

TEST(GridFitWidths, SharesInProportionAndRespectsMinimums)
{
    struct Case {
        const char *name;
        QVector<int> natural, minimum;
        int total;
        QVector<int> expected;
    };
    // Worked case three: the proportional shares of 100 are 50, 5 and 45. The 5 is below its
    // minimum, so it is fixed at 30, and the remaining 70 is split 200:180 into 36.8 and 33.2,
    // which round to 37 and 33. Leftover pixels go to the largest fractions, so 100/3 gives 34,
    // 33, 33 and 11/2 gives 6, 5.
    const Case cases[] = {
        {"grow in proportion", {100, 50, 50}, {10, 10, 10}, 400, {200, 100, 100}},
        {"shrink in proportion", {100, 100}, {10, 10}, 100, {50, 50}},
        {"minimum holds, others share the rest", {200, 20, 180}, {10, 30, 10}, 100, {37, 30, 33}},
        {"too narrow: minimums", {100, 100}, {60, 70}, 50, {60, 70}},
        {"exactly the minimums", {100, 100}, {60, 70}, 130, {60, 70}},
        {"pixels left over go to the largest fractions", {1, 1, 1}, {0, 0, 0}, 100, {34, 33, 33}},
        {"zero widths share equally", {0, 0}, {0, 0}, 11, {6, 5}},
        {"nothing to share", {}, {}, 100, {}},
        {"natural below minimum counts as the minimum", {5, 100}, {50, 0}, 150, {50, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVector<int> w = GridFitWidths(c.natural, c.minimum, c.total);
        EXPECT_EQ(w, c.expected);
        // The sum check applies only when total exceeds the minimums; otherwise the result is the
        // minimums and can exceed total, as in 60+70 against 50.
        if (!w.isEmpty() && c.total > std::accumulate(c.minimum.begin(), c.minimum.end(), 0)) {
            EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), c.total);
        }
    }
}

TEST_F(GridBandLayoutTest, AutoWidthFillsTheViewPerBandAndRow)
{
    // All four widths hold the minimums, so auto width must fill each one exactly.
    for (int available : {300, 600, 1000, 2000}) {
        SCOPED_TRACE(available);
        const GridGeometry g = m_layout.geometry(available);
        ASSERT_EQ(g.bands.size(), 4);
        EXPECT_EQ(g.totalWidth, available);
        EXPECT_EQ(g.bands[0].band, bProject);
        EXPECT_TRUE(g.bands[0].fixedLeft);
        EXPECT_EQ(g.fixedWidth, g.bands[0].width);
        // rowCount is the largest number of rows any band has.
        EXPECT_EQ(g.rowCount, 2);
        int x = 0;
        for (const GridBandGeometry &b : g.bands) {
            // Bands are placed edge to edge from x = 0.
            EXPECT_EQ(b.x, x);
            x += b.width;
            for (const QVector<GridColumnGeometry> &cells : b.rows) {
                int cx = 0;
                for (const GridColumnGeometry &c : cells) {
                    // Cell x is relative to its band, and each non-empty row must add up to the
                    // band width.
                    EXPECT_EQ(c.x, cx);
                    EXPECT_GE(c.width, m_layout.column(c.column).minWidth) << c.column;
                    cx += c.width;
                }
                if (!cells.isEmpty()) {
                    EXPECT_EQ(cx, b.width) << "every row of cells fills its band";
                }
            }
        }
    }
    // Proportions: the Project band's row 0 holds 60:120:100.
    const GridGeometry wide = m_layout.geometry(1120);
    const QVector<GridColumnGeometry> &project = wide.bands[0].rows[0];
    EXPECT_EQ(project[0].width * 2, project[1].width);
    EXPECT_EQ(wide.bands[2].rowCount, 1) << "Nipple has no second row";
    EXPECT_EQ(wide.bands[2].rows.size(), 1);

    // Too narrow for the minimums: every column at its minimum, wider than the view.
    const GridGeometry narrow = m_layout.geometry(100);
    // At 100 pixels every column falls back to its minimum, which is 40 for ProjectName, and the
    // total overflows the view.
    EXPECT_EQ(narrow.bands[0].rows[0][1].width, 40);
    EXPECT_GT(narrow.totalWidth, 100);

    // Without auto width the widths are as set; a band width of its own stretches its rows.
    m_layout.setAutoWidth(false);
    m_layout.setBandWidth(bNipple, 200);
    const GridGeometry fixed = m_layout.geometry(5000);
    // With auto width off, Project is its columns' widths, 60+120+100 = 280. The available 5000 is
    // ignored, so totalWidth is just the sum of the bands.
    EXPECT_EQ(fixed.bands[0].width, 280);
    EXPECT_EQ(fixed.bands[1].width, 120);
    EXPECT_EQ(fixed.bands[2].width, 200);
    // A band width of its own stretches the columns of Nipple's single row to fill its 200 pixels.
    EXPECT_EQ(fixed.bands[2].rows[0][0].width, 100);
    EXPECT_EQ(fixed.totalWidth, 280 + 120 + 200 + 50);
}

TEST_F(GridBandLayoutTest, HeaderLinesGrowWhenCaptionsWrap)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    const QFontMetrics fm(font);
    const int word = fm.horizontalAdvance(QStringLiteral("Related"));
    EXPECT_EQ(GridCaptionLineCount(QStringLiteral("Total Fab Related Hours"), 1000, fm), 1);
    // A width just over one word leaves room for no two words together, so the four-word caption
    // takes at least three lines.
    EXPECT_GE(GridCaptionLineCount(QStringLiteral("Total Fab Related Hours"), word + 2, fm), 3);
    // An empty caption still takes one line.
    EXPECT_EQ(GridCaptionLineCount(QString(), 10, fm), 1);

    // headerLineCounts returns one count per header row, two here; at 4000 pixels no caption
    // wraps.
    const QVector<int> wide = m_layout.headerLineCounts(m_layout.geometry(4000), fm);
    EXPECT_EQ(wide, QVector<int>({1, 1}));
    const QVector<int> narrow = m_layout.headerLineCounts(m_layout.geometry(200), fm);
    ASSERT_EQ(narrow.size(), 2);
    EXPECT_GT(narrow[1], 1) << "\"Total Fab Related Hours\" wraps at its minimum width";
}

TEST_F(GridBandLayoutTest, DescribeListsBandsRowsAndColumns)
{
    m_layout.setColumnSortOrder(cWeight, GridSortOrder::Descending);
    m_layout.setColumnVisible(cCompanyName, false);
    m_layout.setBandVisible(bNipple, false);
    // describe lists bands in display order and keeps hidden bands and columns, marking them
    // invisible and giving them visible index -1.
    const QVector<GridBandInfo> bands = m_layout.describe();
    ASSERT_EQ(bands.size(), 4);
    EXPECT_EQ(bands[0].caption, "Project");
    EXPECT_TRUE(bands[0].fixedLeft);
    ASSERT_EQ(bands[0].rows.size(), 2);
    ASSERT_EQ(bands[0].rows[0].size(), 3);
    const GridColumnInfo &company = bands[0].rows[0][2];
    EXPECT_EQ(company.name, "colCompanyName");
    EXPECT_EQ(company.field, "CompanyName");
    EXPECT_EQ(company.caption, "Company Name");
    EXPECT_EQ(company.width, 100);
    EXPECT_FALSE(company.visible);
    EXPECT_EQ(company.visibleIndex, -1);
    EXPECT_EQ(bands[0].rows[1][0].name, "colFabHours");
    EXPECT_FALSE(bands[2].visible);
    EXPECT_EQ(bands[2].rows.size(), 1);
    // Weight is the only sort key, so its sortIndex is 0.
    const GridColumnInfo &weight = bands[3].rows[0][0];
    EXPECT_EQ(weight.sortOrder, GridSortOrder::Descending);
    EXPECT_EQ(weight.sortIndex, 0);
    EXPECT_EQ(weight.tag, 3);

    // The bindings are indexed by column id, one per column.
    const QVector<GridColumnBinding> bindings = m_layout.columnBindings();
    ASSERT_EQ(bindings.size(), m_layout.columnCount());
    EXPECT_EQ(bindings[cProjectName].field, "Project Name");
    EXPECT_EQ(bindings[cProjectName].name, "colProjectName");
}

TEST_F(GridBandLayoutTest, RepairPutsMisplacedColumnsBackInTheirDesignedBand)
{
    // These moves put LinePieces in the Nipple band and Weight in the Project band, outside the
    // bands they were designed for.
    m_layout.moveColumn(cLinePieces, bNipple, 1, 0);
    m_layout.moveColumn(cWeight, bProject, 0, 1);
    // repairBandPlacement returns true when it moved anything back; each column keeps its row and
    // the rows it leaves close up.
    EXPECT_TRUE(m_layout.repairBandPlacement());
    EXPECT_EQ(m_layout.column(cLinePieces).band, bLine);
    EXPECT_EQ(m_layout.column(cLinePieces).row, 1) << "keeps its row";
    EXPECT_EQ(m_layout.column(cWeight).band, bOther);
    EXPECT_EQ(m_layout.column(cWeight).row, 0);
    EXPECT_EQ(row(bProject, 0), QVector<int>({cJobNumber, cProjectName, cCompanyName}));
    // A column whose tag differs from its band's (the hours-left columns) is where it was designed.
    EXPECT_EQ(m_layout.column(cFabLeftLine).band, bLine);
    // Nothing is left to repair, so a second call returns false.
    EXPECT_FALSE(m_layout.repairBandPlacement());

    m_layout.setColumnWidth(cJobNumber, 5);
    // setColumnWidth clamps to the column's minimum width of 30.
    EXPECT_EQ(m_layout.column(cJobNumber).width, 30) << "not below the minimum";
    // resetToDesign restores designed widths and places, undoing both the width and the earlier
    // row moves.
    m_layout.resetToDesign();
    EXPECT_EQ(m_layout.column(cJobNumber).width, 60);
    EXPECT_EQ(m_layout.column(cLinePieces).row, 0);
}

}  // namespace
