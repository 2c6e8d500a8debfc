// The grouping proxy: groups, order inside groups, expand state, visible
// rows, summaries, and its model behaviour under change.
#include "platform/grid/GridGroupModel.h"
#include "tests/platform/grid/GridTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

namespace {

// Column indexes into the source model; ColumnCount is the number of columns FillRows creates.
enum Col { Label, Day, Week, Qty, Hours, Priority, ColumnCount };

// Shorthand for a null cell.
QVariant N() { return QVariant(); }

// Rows: label, day, week key, qty, hours, priority.
QList<QVariantList> SampleRows()
{
    // A and E have no day or week. B and F fall on 03-03 at different times, and with C they share
    // week 03-07. D is alone on 03-09 in week 03-14.
    return {
        {"A", N(), N(), 1, 0.5, 2},
        {"B", DayValue(2021, 3, 3, 10, 30), DayValue(2021, 3, 7), 10, 1.25, 1},
        {"C", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 100, 2.5, 3},
        {"D", DayValue(2021, 3, 9), DayValue(2021, 3, 14), 1000, 4.0, 1},
        {"E", N(), N(), 10000, 8.125, 1},
        {"F", DayValue(2021, 3, 3, 8, 0), DayValue(2021, 3, 7), 5, 0.0, 9},
    };
}

class GridGroupModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FillRows(m_source, SampleRows(), ColumnCount);
        // The proxy is attached only after the source is filled with the sample rows.
        m_model.setSourceModel(&m_source);
    }

    // Week is the outer level and day the inner one.
    void groupByWeekAndDay() { m_model.setGroupColumns({Week, Day}); }

    // Edits go through setData on EditRole, so the proxy reacts to the source's dataChanged.
    void setCell(int row, int column, const QVariant &v) { m_source.item(row, column)->setData(v, Qt::EditRole); }

    QStandardItemModel m_source;
    GridGroupModel m_model;
};

TEST_F(GridGroupModelTest, NonDateAndNullValuesGoToTheNoDateGroupFirst)
{
    // FillRows refills the source: only these five labels appear below. A date-like string, a
    // number and a null all land in the no-date group; only the date values form day groups.
    FillRows(m_source,
             {{"dated", DayValue(2021, 3, 3)},
              {"text", QString("2021-03-01")},
              {"number", 44256.0},
              {"null", N()},
              {"qdate", QDate(2021, 3, 2)}},
             ColumnCount);
    m_model.setGroupColumns({Day});
    // In GroupTree text, brackets are groups with their key first, "-" is the no-date key, and the
    // labels are records in order.
    EXPECT_EQ(GroupTree(m_model, Label), "[- text number null ] [2021-03-02 qdate ] [2021-03-03 dated ]");
}

TEST_F(GridGroupModelTest, WithoutGroupingTheRowsAreTheSourceRows)
{
    EXPECT_EQ(m_model.groupCount(), 0);
    EXPECT_EQ(GroupTree(m_model, Label), "A B C D E F");
    // Qty descending gives 10000 E, 1000 D, 100 C, 10 B, 5 F, 1 A.
    m_model.setSortKeys({{Qty, Qt::DescendingOrder}});
    EXPECT_EQ(GroupTree(m_model, Label), "E D C B F A");
    // sort(-1) brings back the source order.
    m_model.sort(-1);
    EXPECT_EQ(GroupTree(m_model, Label), "A B C D E F");
}

TEST_F(GridGroupModelTest, SortInsideGroupsIsStableAndPerGroup)
{
    groupByWeekAndDay();
    // B at 10:30 and F at 08:00 share the 03-03 group, so days are compared without their time.
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A E ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 B F ] ] [2021-03-14 [2021-03-09 D ] ]");
    m_model.setSortKeys({{Priority, Qt::AscendingOrder}});
    // Priority ascending reverses A(2) and E(1); B(1) before F(9) already holds.
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- E A ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 B F ] ] [2021-03-14 [2021-03-09 D ] ]");
    m_model.setSortKeys({{Priority, Qt::DescendingOrder}});
    // Descending puts A(2) before E(1) and F(9) before B(1), each within its own day group only.
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A E ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 F B ] ] [2021-03-14 [2021-03-09 D ] ]");
    // Equal priorities keep the source order in both directions.
    setCell(5, Priority, 1);
    m_model.setSortKeys({{Priority, Qt::AscendingOrder}});
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- E A ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 B F ] ] [2021-03-14 [2021-03-09 D ] ]");
    m_model.setSortKeys({{Priority, Qt::DescendingOrder}});
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A E ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 B F ] ] [2021-03-14 [2021-03-09 D ] ]");
    // Text sorts ignoring case; nulls first ascending, last descending.
    setCell(0, Label, "b");
    setCell(4, Label, N());
    m_model.setSortKeys({{Label, Qt::AscendingOrder}});
    EXPECT_EQ(m_model.groupSourceRows(m_model.groupOfSourceRow(0)), QVector<int>({4, 0}));
    m_model.setSortKeys({{Label, Qt::DescendingOrder}});
    EXPECT_EQ(m_model.groupSourceRows(m_model.groupOfSourceRow(0)), QVector<int>({0, 4}));
}

TEST_F(GridGroupModelTest, ExpandStateSurvivesARegroupWhereTheGroupStillExists)
{
    groupByWeekAndDay();
    const int week7 = m_model.groupAtPosition(0, 1);
    // groupOfSourceRow gives B's innermost group, the 03-03 day.
    const int day3 = m_model.groupOfSourceRow(1);
    m_model.setExpanded(day3, false);
    m_model.setExpanded(m_model.groupAtPosition(0, 3), false);   // week of 03-14
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A E ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 ] ] [2021-03-14 ]");
    // Collapsing the inner day leaves its week expanded.
    EXPECT_TRUE(m_model.isExpanded(week7));

    // D moves to another week: its old week disappears, the collapsed day stays collapsed.
    setCell(3, Day, DayValue(2021, 3, 1));
    setCell(3, Week, DayValue(2021, 3, 7));
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A E ] ] [2021-03-07 [2021-03-01 C D ] [2021-03-03 ] ]");
    // It comes back as a new group, expanded.
    setCell(3, Week, DayValue(2021, 3, 14));
    setCell(3, Day, DayValue(2021, 3, 9));
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A E ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 ] ] [2021-03-14 [2021-03-09 D ] ]");

    m_model.regroup();
    // A plain regroup keeps the 03-03 day collapsed; only with expandAllOnRegroup set does
    // everything open.
    EXPECT_FALSE(m_model.isExpanded(m_model.groupOfSourceRow(1)));

    m_model.setExpandAllOnRegroup(true);
    m_model.regroup();
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A E ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 B F ] ] [2021-03-14 [2021-03-09 D ] ]");
}

TEST_F(GridGroupModelTest, ExpandAllCollapseAllAndExpandToARecord)
{
    groupByWeekAndDay();
    m_model.collapseAll();
    EXPECT_EQ(GroupTree(m_model, Label), "[- ] [2021-03-07 ] [2021-03-14 ]");
    // With every group collapsed, F has no visible row, so -1.
    EXPECT_EQ(m_model.visibleRowOfSourceRow(5), -1);
    m_model.expandToSourceRow(5);
    // Only F's path opens: week 03-07 and day 03-03. The sibling day 03-01 stays collapsed.
    EXPECT_EQ(GroupTree(m_model, Label), "[- ] [2021-03-07 [2021-03-01 ] [2021-03-03 B F ] ] [2021-03-14 ]");
    const int row = m_model.visibleRowOfSourceRow(5);
    ASSERT_GE(row, 0);
    EXPECT_EQ(m_model.sourceRowOfVisibleRow(row), 5);
    // A visible index and its source index map both ways to the same record.
    EXPECT_EQ(m_model.mapToSource(m_model.index(row, Qty)).row(), 5);
    EXPECT_EQ(m_model.mapFromSource(m_source.index(5, Qty)), m_model.index(row, Qty));
    m_model.expandAll();
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A E ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 B F ] ] [2021-03-14 [2021-03-09 D ] ]");
}

TEST_F(GridGroupModelTest, FooterRowsFollowTheFooterMode)
{
    m_model.setGroupColumns({Day});
    auto kinds = [&] {
        QString s;
        for (int r = 0; r < m_model.visibleRowCount(); ++r)
            s += "RHF"[int(m_model.visibleRow(r).kind)];
        return s;
    };
    const int day1 = m_model.groupOfSourceRow(2);
    m_model.setExpanded(day1, false);
    // Day groups in order: no-date (A, E) gives HRRF, 03-01 collapsed gives HF, 03-03 (B, F) gives
    // HRRF and 03-09 (D) gives HRF.
    EXPECT_EQ(kinds(), "HRRFHFHRRFHRF");
    m_model.setGroupFooterMode(GridFooterMode::WhenExpanded);
    // WhenExpanded drops only the footer of the collapsed 03-01 group.
    EXPECT_EQ(kinds(), "HRRFHHRRFHRF");
    m_model.setGroupFooterMode(GridFooterMode::Hidden);
    EXPECT_EQ(kinds(), "HRRHHRRHR");
    m_model.setExpanded(day1, true);
    // Re-expanding 03-01 shows C under its header; footers stay hidden.
    EXPECT_EQ(kinds(), "HRRHRHRRHR");
}

TEST_F(GridGroupModelTest, ModelContractHoldsThroughExpandSortEditAndRegroup)
{
    // With Fatal mode, the tester aborts on the first model-contract violation in any change that
    // follows.
    QAbstractItemModelTester tester(&m_model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    groupByWeekAndDay();
    // In each footer mode, groups are collapsed one by one forwards, expanded one by one
    // backwards, then collapsed and expanded all at once.
    for (GridFooterMode mode : {GridFooterMode::AlwaysVisible, GridFooterMode::WhenExpanded, GridFooterMode::Hidden}) {
        m_model.setGroupFooterMode(mode);
        for (int g = 0; g < m_model.groupCount(); ++g)
            m_model.setExpanded(g, false);
        for (int g = m_model.groupCount() - 1; g >= 0; --g)
            m_model.setExpanded(g, true);
        m_model.collapseAll();
        m_model.expandAll();
    }
    m_model.setGroupFooterMode(GridFooterMode::AlwaysVisible);
    // Collapsing removes rows (and their persistent indexes); from here on they move.
    QPersistentModelIndex recordF = m_model.index(m_model.visibleRowOfSourceRow(5), Qty);
    QPersistentModelIndex weekHeader = m_model.index(m_model.group(m_model.groupAtPosition(0, 3)).headerRow, 0);
    m_model.setSortKeys({{Priority, Qt::DescendingOrder}});
    EXPECT_EQ(recordF.row(), m_model.visibleRowOfSourceRow(5)) << "persistent index follows its record";
    // Priority is a sort key here, so this edit re-sorts only F's day group.
    setCell(5, Priority, 0);                          // re-sorts its day group
    EXPECT_EQ(recordF.row(), m_model.visibleRowOfSourceRow(5));
    // The two edits move F to day 03-10 in week 03-14, regrouping after each.
    setCell(5, Day, DayValue(2021, 3, 10));           // regroups
    setCell(5, Week, DayValue(2021, 3, 14));
    EXPECT_EQ(recordF.row(), m_model.visibleRowOfSourceRow(5));
    EXPECT_EQ(recordF.data(GridSourceRowRole).toInt(), 5);
    EXPECT_EQ(weekHeader.data(GridRowKindRole).toInt(), int(GridRowKind::GroupHeader));
    // The persistent header index still points at the 03-14 week header after F joined that week.
    EXPECT_EQ(DayText(weekHeader.data(GridGroupValueRole)), "2021-03-14") << "persistent index follows its group";
    // The new row has only three items, fewer than ColumnCount. Inserting, removing and sorting
    // the source, then switching group columns, all run under the tester.
    m_source.insertRow(2, {new QStandardItem("X"), new QStandardItem, new QStandardItem});
    m_source.removeRow(0);
    m_source.sort(Qty);
    m_model.setGroupColumns({Day});
    m_model.setGroupColumns({});
    m_model.setGroupColumns({Week, Day});
    m_model.regroup();
}

TEST_F(GridGroupModelTest, SummariesCountAndSumPerGroupAndForTheView)
{
    groupByWeekAndDay();
    // Each item names a column, a kind and a third field: for a Count it is the text shown, for a
    // Sum the number format.
    m_model.setFooterSummary({{Label, GridSummaryKind::Count, "Displayed Totals"},
                              {Qty, GridSummaryKind::Sum, ",0"},
                              {Hours, GridSummaryKind::Sum, ""}});
    m_model.setGroupSummary(Day, {{Label, GridSummaryKind::Count, "Day totals"},
                                  {Qty, GridSummaryKind::Sum, ",0"},
                                  {Priority, GridSummaryKind::Count, ",0"}});
    m_model.setGroupSummary(Week, {{Label, GridSummaryKind::Count, "Week totals"}, {Qty, GridSummaryKind::Sum, ",0"}});

    EXPECT_EQ(m_model.footerSummaryValue(0), 6);
    EXPECT_EQ(m_model.footerSummaryText(0), "Displayed Totals");
    // Qty sum: 1+10+100+1000+10000+5 = 11116, and ",0" adds the thousands separator. Hours:
    // 0.5+1.25+2.5+4+8.125+0 = 16.375, shown unformatted.
    EXPECT_EQ(m_model.footerSummaryText(1), "11,116");
    EXPECT_EQ(m_model.footerSummaryText(2), "16.375");

    const int day3 = m_model.groupOfSourceRow(1);
    const int week7 = m_model.groupAtPosition(0, 1);
    EXPECT_EQ(m_model.groupSummaryText(day3, 0), "Day totals");
    EXPECT_EQ(m_model.groupSummaryValue(day3, 0), 2);
    // Day 03-03 holds B and F: a count of 2 and a Qty sum of 10+5 = 15. Week 03-07 adds C, giving
    // 115.
    EXPECT_EQ(m_model.groupSummaryValue(day3, 1), 15);
    EXPECT_EQ(m_model.groupSummaryText(day3, 2), "2");
    EXPECT_EQ(m_model.groupSummaryText(week7, 0), "Week totals");
    EXPECT_EQ(m_model.groupSummaryValue(week7, 1), 115);
    const int noDateDay = m_model.groupOfSourceRow(0);
    // The no-date day holds A and E: 1+10000 gives "10,001".
    EXPECT_EQ(m_model.groupSummaryText(noDateDay, 1), "10,001");

    // The footer row shows the texts in their columns.
    const int footer = m_model.group(day3).footerRow;
    EXPECT_EQ(m_model.index(footer, Label).data().toString(), "Day totals");
    EXPECT_EQ(m_model.index(footer, Qty).data().toString(), "15");
    EXPECT_EQ(m_model.index(footer, Qty).data(GridSummaryValuesRole).toList(), QVariantList({15.0}));
    // No day item is set on Hours, so that footer cell has no data.
    EXPECT_FALSE(m_model.index(footer, Hours).data().isValid());
}

TEST_F(GridGroupModelTest, ADeltaAfterAnEditEqualsAFullRecount)
{
    groupByWeekAndDay();
    m_model.setFooterSummary({{Qty, GridSummaryKind::Sum, ",0"}, {Hours, GridSummaryKind::Sum, ""}});
    m_model.setGroupSummary(Day, {{Qty, GridSummaryKind::Sum, ",0"}, {Hours, GridSummaryKind::Sum, ""}});
    m_model.setGroupSummary(Week, {{Hours, GridSummaryKind::Sum, ""}, {Qty, GridSummaryKind::Sum, ",0"}});

    QSignalSpy sums(&m_model, &GridGroupModel::summariesChanged);
    QSignalSpy layout(&m_model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&m_model, &QAbstractItemModel::modelReset);
    QSignalSpy data(&m_model, &QAbstractItemModel::dataChanged);
    const struct Edit {
        int row, column;
        QVariant value;
    } edits[] = {
        {1, Qty, 12}, {1, Hours, 0.1}, {5, Qty, QString("abc")}, {0, Hours, N()}, {4, Qty, QString("7.5")},
        {2, Hours, true}, {3, Qty, -3},
    };
    for (const Edit &e : edits)
        setCell(e.row, e.column, e.value);
    // No edit touches a group or sort column, so rows neither move nor reset; each edit raises
    // summariesChanged once.
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(sums.count(), int(std::size(edits)));
    EXPECT_GT(data.count(), 0);

    QVector<double> footerDelta, groupDelta;
    for (int i = 0; i < 2; ++i)
        footerDelta << m_model.footerSummaryValue(i);
    for (int g = 0; g < m_model.groupCount(); ++g)
        for (int i = 0; i < 2; ++i)
            groupDelta << m_model.groupSummaryValue(g, i);

    // regroup recounts from scratch. The values are compared within 1e-9 because summing in a
    // different order can change the last bits.
    m_model.regroup();   // full recount
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(footerDelta[i], m_model.footerSummaryValue(i), 1e-9) << "footer item " << i;
    for (int g = 0, k = 0; g < m_model.groupCount(); ++g)
        for (int i = 0; i < 2; ++i, ++k)
            EXPECT_NEAR(groupDelta[k], m_model.groupSummaryValue(g, i), 1e-9) << "group " << g << " item " << i;
    EXPECT_EQ(m_model.footerSummaryValue(0), 12 + 100 - 3 + 7.5 + 1);
    EXPECT_EQ(m_model.footerSummaryText(0), "118");   // 117.5 to even
}

}  // namespace

// Text levels: trimmed texts compared exactly, ascending, the null group
// first; a date level beside them keeps grouping by day.
TEST_F(GridGroupModelTest, TextLevelsGroupByTrimmedTextExactlyWithNullFirst)
{
    FillRows(m_source,
             {{"r0", N(), N(), 1},
              {"r1", QString("SCH40 "), QString("Tee"), 2},
              {"r2", QString("BLACK"), QString("Elb"), 4},
              {"r3", N(), QString("Tee"), 8},
              {"r4", QString(" SCH40"), QString("Elb"), 16},
              {"r5", QString("black"), QString(""), 32},
              {"r6", QString("BLACK"), QString("Elb"), 64}},
             ColumnCount);
    // The second list gives each level its key kind; both levels group by text here.
    m_model.setGroupColumns({Day, Week}, {GridGroupKeyKind::Text, GridGroupKeyKind::Text});
    EXPECT_EQ(m_model.groupKeyKind(Day), GridGroupKeyKind::Text);
    // Spaces are trimmed, so "SCH40 " and " SCH40" join. Case is kept, so "BLACK" and "black" stay
    // apart, with "black" after "SCH40". An empty week text forms its own group, apart from the
    // null group.
    EXPECT_EQ(GroupTree(m_model, Label),
              "[- [- r0 ] [Tee r3 ] ] [BLACK [Elb r2 r6 ] ] [SCH40 [Elb r4 ] [Tee r1 ] ] [black [ r5 ] ]");
    // The group's key and its source rows.
    const int black = m_model.topGroups().at(1);
    // A text group is marked textKey, and its value is the trimmed text.
    EXPECT_TRUE(m_model.group(black).textKey);
    EXPECT_EQ(m_model.group(black).value().toString(), "BLACK");
    EXPECT_TRUE(m_model.group(m_model.topGroups().at(0)).value().isNull());
    EXPECT_EQ(m_model.groupSourceRows(black), (QVector<int>{2, 6}));

    // The view following its layout passes the columns alone: the kinds stay.
    m_model.setGroupColumns({});
    m_model.setGroupColumns({Day, Week});
    // Passing the columns alone keeps the Text kinds, so "black" is still the fourth top group.
    EXPECT_EQ(m_model.topGroups().size(), 4);
    EXPECT_EQ(m_model.group(m_model.topGroups().at(3)).value().toString(), "black");

    // A changed text moves its record to another group.
    setCell(5, Day, QString("BLACK"));
    // The lower-case group empties and vanishes, and r5's empty-week group sorts before Elb inside
    // BLACK.
    EXPECT_EQ(GroupTree(m_model, Label),
              "[- [- r0 ] [Tee r3 ] ] [BLACK [ r5 ] [Elb r2 r6 ] ] [SCH40 [Elb r4 ] [Tee r1 ] ]");

    // Back to day keys for the same column.
    m_model.setGroupColumns({Day}, {GridGroupKeyKind::Day});
    EXPECT_EQ(m_model.topGroups().size(), 1);   // no value is a date
}

TEST_F(GridGroupModelTest, FilteredRowsGetNoVisibleRowButKeepTheirPlace)
{
    // Warning mode reports contract violations without stopping the test.
    QAbstractItemModelTester tester(&m_model, QAbstractItemModelTester::FailureReportingMode::Warning);
    auto hide = [this](const QString &labels) {
        m_model.setRowFilter([this, labels](int row) {
            // A row stays visible only if its label is not found in the labels string; with an
            // empty string, no row is hidden.
            return !labels.contains(m_source.item(row, Label)->data(Qt::EditRole).toString());
        });
    };
    hide("BE");
    EXPECT_EQ(GroupTree(m_model, Label), "A C D F");
    EXPECT_EQ(m_model.visibleRowOfSourceRow(1), -1);
    // B is filtered out, so C, source row 2, takes visible row 1.
    EXPECT_EQ(m_model.visibleRowOfSourceRow(2), 1);
    // Grouped and sorted again, the filter still holds.
    groupByWeekAndDay();
    // Grouping keeps the filter: E is missing from the no-date day and B from 03-03.
    EXPECT_EQ(GroupTree(m_model, Label), "[- [- A ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 F ] ] [2021-03-14 [2021-03-09 D ] ]");
    m_model.setGroupColumns({});
    hide(QString());
    EXPECT_EQ(GroupTree(m_model, Label), "A B C D E F");
    // A null filter removes filtering, so all six rows are visible.
    m_model.setRowFilter(nullptr);
    EXPECT_EQ(m_model.visibleRowCount(), 6);
}
