// Grouping of rows read from a SQLite file and from a PostgreSQL database:
// the same table of cases against the expected group trees in both stores.
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"
#include "tests/platform/grid/GridTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestFolders.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <memory>

namespace {

enum class Store { Sqlite, Postgres };

// Indices into the table model's columns as GroupedItems binds them: Label 0, Day 1, Week 2, Qty
// 3, Priority 4. The order must match the setColumns list.
enum Col { Label, Day, Week, Qty, Priority };

// One item to insert. A null day or week goes in as SQL NULL. Qty is not given here because
// createItems derives it from the row's position.
struct Row {
    const char *label;
    QVariant day;
    QVariant week;
    int priority;
};

struct GroupingCase {
    const char *name;
    // The expected text is in the form GroupTree produces, as the cases show. Each group is
    // written as "[key children ]", with "-" for the null key, and leaf rows appear as their
    // labels.
    QList<Row> rows;                 // in dataset order
    bool groupByWeek;
    QVector<GridSortKey> sort;
    const char *expected;
};

// A null QVariant, inserted as NULL, which the cases expect under the "-" group key.
QVariant N() { return QVariant(); }

QList<GroupingCase> Cases()
{
    // A and E have no dates and are not adjacent in dataset order, yet they end up together in the
    // leading null group. With week grouping they sit inside a null day group within a null week
    // group.
    const QList<Row> mixed = {
        {"A", N(), N(), 2},
        {"B", DayValue(2021, 3, 3, 10, 30), DayValue(2021, 3, 7), 1},
        {"C", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 3},
        {"D", DayValue(2021, 3, 9), DayValue(2021, 3, 14), 1},
        {"E", N(), N(), 1},
    };
    // In TimeOfDay, three rows on 2021-03-03 at different times share one day group and stay in
    // dataset order "late early noon", since no sort key is set. In SortedByPriority, day
    // 2021-03-01 holds B(1), D(1) and A(3); the tie between B and D keeps dataset order, giving "B
    // D A".
    return {
        {"WeekOn", mixed, true, {},
         "[- [- A E ] ] [2021-03-07 [2021-03-01 C ] [2021-03-03 B ] ] [2021-03-14 [2021-03-09 D ] ]"},
        {"WeekOff", mixed, false, {}, "[- A E ] [2021-03-01 C ] [2021-03-03 B ] [2021-03-09 D ]"},
        {"NoDatesWeekOn", {{"A", N(), N(), 1}, {"B", N(), N(), 2}, {"C", N(), N(), 3}}, true, {},
         "[- [- A B C ] ]"},
        {"NoDatesWeekOff", {{"A", N(), N(), 1}, {"B", N(), N(), 2}}, false, {}, "[- A B ]"},
        {"TimeOfDayKeepsTheDayAndTheDatasetOrder",
         {{"late", DayValue(2021, 3, 3, 23, 59, 59, 999), DayValue(2021, 3, 7), 1},
          {"early", DayValue(2021, 3, 3, 0, 0, 0, 1), DayValue(2021, 3, 7), 1},
          {"noon", DayValue(2021, 3, 3, 12), DayValue(2021, 3, 7), 1},
          {"next", DayValue(2021, 3, 4), DayValue(2021, 3, 7), 1}},
         true, {}, "[2021-03-07 [2021-03-03 late early noon ] [2021-03-04 next ] ]"},
        {"RowsOutOfOrder",
         {{"A", DayValue(2021, 3, 15), DayValue(2021, 3, 21), 1},
          {"B", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 1},
          {"C", N(), N(), 1},
          {"D", DayValue(2021, 3, 15), DayValue(2021, 3, 21), 1},
          {"E", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 1}},
         true, {}, "[- [- C ] ] [2021-03-07 [2021-03-01 B E ] ] [2021-03-21 [2021-03-15 A D ] ]"},
        {"SortedByPriorityInsideGroups",
         {{"A", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 3},
          {"B", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 1},
          {"C", DayValue(2021, 3, 2), DayValue(2021, 3, 7), 999},
          {"D", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 1},
          {"E", DayValue(2021, 3, 2), DayValue(2021, 3, 7), 2}},
         true, {{Priority, Qt::AscendingOrder}}, "[2021-03-07 [2021-03-01 B D A ] [2021-03-02 E C ] ]"},
    };
}

// The items' rows in a dataset, its table model, and the grouping over it.
struct GroupedItems {
    // Opens the dataset, binds the five columns to the Items fields in Col order, then stacks the
    // grouping over the table. Each entry gives a column name, a field name and an empty caption;
    // the Week column reads the WeekKey field.
    explicit GroupedItems(Connection &conn)
    {
        ds.setConnection(&conn);
        ds.setSql("SELECT * FROM Items ORDER BY ID");
        ds.open();
        table.setColumns({{"colLabel", "Label", "", {}},
                          {"colDay", "Day", "", {}},
                          {"colWeek", "WeekKey", "", {}},
                          {"colQty", "Qty", "", {}},
                          {"colPriority", "Priority", "", {}}});
        table.setDataset(&ds);
        grouped.setSourceModel(&table);
    }

    // Members are destroyed in reverse order: the tester first, then the grouping, then the table,
    // and the dataset last. Each watcher therefore goes before what it watches.
    Dataset ds;
    GridTableModel table;
    GridGroupModel grouped;
    // Fatal mode fails the test at the first consistency breach the grouped model reports while
    // the test changes it.
    QAbstractItemModelTester tester{&grouped, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Every test runs once with an SQLite file and once with a PostgreSQL database.
class GridGroupingDbTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        ConnectionSettings s;
        if (GetParam() == Store::Postgres) {
            m_pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*m_pg);
            s.kind = StoreKind::Postgres;
            s.host = m_pg->host();
            s.port = m_pg->port();
            s.user = m_pg->user();
            s.database = m_pg->databaseName();
        } else {
            // SQLite case: a file in the test's data folder.
            s.filePath = m_folders.dataFolder() + "grid.qsd";
        }
        m_conn.open(s);
    }

    void createItems(const QList<Row> &rows)
    {
        // Dropping first lets the case loop rebuild the table on the same connection for each
        // case.
        m_conn.execute("DROP TABLE IF EXISTS Items");
        // timestamp(3) keeps milliseconds in PostgreSQL, which the time-of-day case needs to round
        // trip with values like 23:59:59.999.
        if (GetParam() == Store::Postgres)
            m_conn.execute("CREATE TABLE Items (ID integer PRIMARY KEY, Label text, Day timestamp(3), "
                           "WeekKey timestamp(3), Qty integer, Priority integer)");
        else
            m_conn.execute("CREATE TABLE Items (ID INTEGER PRIMARY KEY, Label TEXT, Day DATETIME, "
                           "WeekKey DATETIME, Qty INTEGER, Priority INTEGER)");
        // IDs run 1..n in list order, so "ORDER BY ID" reads the rows back in list order. Qty is
        // id*10, so a three-row list gets 10, 20 and 30.
        int id = 0;
        for (const Row &r : rows) {
            ++id;
            m_conn.execute("INSERT INTO Items (ID, Label, Day, WeekKey, Qty, Priority) VALUES (?, ?, ?, ?, ?, ?)",
                           {id, QString::fromUtf8(r.label), r.day, r.week, id * 10, r.priority});
        }
    }

    // A, B on one day and C on the next, grouped by week and day.
    std::unique_ptr<GroupedItems> threeItemsByWeekAndDay()
    {
        // A and B fall on 2021-03-01 and C on 2021-03-02, all in week 2021-03-07. Qty comes out as
        // 10, 20, 30 and priorities as 1, 2, 1.
        createItems({{"A", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 1},
                     {"B", DayValue(2021, 3, 1), DayValue(2021, 3, 7), 2},
                     {"C", DayValue(2021, 3, 2), DayValue(2021, 3, 7), 1}});
        auto items = std::make_unique<GroupedItems>(m_conn);
        // Week outer, Day inner: one week group holding two day groups.
        items->grouped.setGroupColumns({Week, Day});
        return items;
    }

    TestFolders m_folders;
    std::unique_ptr<PgTestDatabase> m_pg;
    // Declared last, so the connection is closed before the PostgreSQL helper and the folders are
    // destroyed.
    Connection m_conn;
};

TEST_P(GridGroupingDbTest, GroupTreesMatchTheCases)
{
    for (const GroupingCase &c : Cases()) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh table and a fresh GroupedItems on the same connection.
        createItems(c.rows);
        GroupedItems items(m_conn);
        Dataset &ds = items.ds;
        GridGroupModel &grouped = items.grouped;
        grouped.setSortKeys(c.sort);
        if (c.groupByWeek)
            grouped.setGroupColumns({Week, Day});
        else
            grouped.setGroupColumns({Day});
        EXPECT_EQ(GroupTree(grouped, Label).toStdString(), c.expected);

        // A requery regroups to the same tree.
        ds.requery();
        // The requery re-reads the rows from the database.
        EXPECT_EQ(GroupTree(grouped, Label).toStdString(), c.expected);
    }
}

TEST_P(GridGroupingDbTest, EditsThroughTheDatasetMoveSumsAndGroups)
{
    const auto items = threeItemsByWeekAndDay();
    Dataset &ds = items->ds;
    GridGroupModel &grouped = items->grouped;
    // The footer sums Qty over all rows. At Day level, summary item 0 counts Label and item 1 sums
    // Qty.
    grouped.setFooterSummary({{Qty, GridSummaryKind::Sum, ",0"}});
    grouped.setGroupSummary(Day, {{Label, GridSummaryKind::Count, "Day totals"}, {Qty, GridSummaryKind::Sum, ",0"}});
    // Source row 0 is A. Its day group holds A and B, so the Qty sum is 10 + 20 = 30.
    const int day1 = grouped.groupOfSourceRow(0);
    EXPECT_EQ(grouped.groupSummaryValue(day1, 1), 30);

    // Row 1 is B. Setting its Qty to 2000 gives a day sum of 10 + 2000 = 2010 and a footer of 10 +
    // 2000 + 30 = 2040.
    ds.moveTo(1);
    ds.edit();
    ds.setValue("Qty", 2000);
    ds.post();
    EXPECT_EQ(grouped.groupSummaryText(day1, 1), "2,010");
    EXPECT_EQ(grouped.footerSummaryText(0), "2,040");

    ds.edit();
    // B moves to 2021-03-02 09:00, joining C's day. That group then sums 2000 + 30 = 2030 over a
    // count of 2.
    ds.setValue("Day", DayValue(2021, 3, 2, 9));
    ds.post();
    EXPECT_EQ(GroupTree(grouped, Label), "[2021-03-07 [2021-03-01 A ] [2021-03-02 B C ] ]");
    EXPECT_EQ(grouped.groupSummaryValue(grouped.groupOfSourceRow(1), 1), 2030);
    EXPECT_EQ(grouped.groupSummaryValue(grouped.groupOfSourceRow(1), 0), 2);
}

// A regroup that reuses the cells it read reads them again wherever they
// may have changed without a report: views suspended, or a computed column.
TEST_P(GridGroupingDbTest, RegroupReusingCellsReadsAgainWhatMayHaveChanged)
{
    const auto items = threeItemsByWeekAndDay();
    Dataset &ds = items->ds;
    GridTableModel &table = items->table;
    GridGroupModel &grouped = items->grouped;
    grouped.setFooterSummary({{Qty, GridSummaryKind::Sum, ",0"}, {Priority, GridSummaryKind::Sum, ",0"}});
    grouped.regroupReusingCells();
    // 10 + 20 + 30 = 60.
    EXPECT_EQ(grouped.footerSummaryValue(0), 60);

    // Edits while the views are suspended are not reported until they resume.
    table.suspendViews();
    ds.moveTo(0);
    ds.edit();
    ds.setValue("Qty", 500);
    ds.setValue("Day", DayValue(2021, 3, 2));
    ds.post();
    // The edit to A was not reported, but the regroup still sees Qty 500 and the new day. The
    // footer is 500 + 20 + 30 = 550, and A precedes C in the 2021-03-02 group because A is row 0.
    grouped.regroupReusingCells();
    EXPECT_EQ(grouped.footerSummaryValue(0), 550);
    EXPECT_EQ(GroupTree(grouped, Label).toStdString(), "[2021-03-07 [2021-03-01 B ] [2021-03-02 A C ] ]");
    table.resumeViews();
    EXPECT_EQ(grouped.footerSummaryValue(0), 550);

    // A computed column may change with nothing reported.
    int bonus = 0;
    // The computed Priority is the stored priority plus bonus. With bonus 0 it sums 1 + 2 + 1 = 4;
    // each of the 3 rows adds b, so b = 20 gives 64.
    table.setColumnCompute(Priority, [&bonus](const Dataset &d, int row) {
        return QVariant(d.value(row, "Priority").toInt() + bonus);
    });
    EXPECT_EQ(grouped.footerSummaryValue(1), 4);
    for (int b : {10, 20}) {
        bonus = b;
        grouped.regroupReusingCells();
        EXPECT_EQ(grouped.footerSummaryValue(1), 4 + 3 * b);
    }

    // Reported edits keep the reused cells current.
    ds.moveTo(2);
    ds.edit();
    ds.setValue("Qty", 7);
    ds.post();
    grouped.regroupReusingCells();
    // Row 2 is C, whose Qty drops from 30 to 7, so the footer is 500 + 20 + 7 = 527.
    EXPECT_EQ(grouped.footerSummaryValue(0), 527);
}

INSTANTIATE_TEST_SUITE_P(Stores, GridGroupingDbTest, ::testing::Values(Store::Sqlite, Store::Postgres),
                         [](const ::testing::TestParamInfo<Store> &info) {
                             // Gives the two instantiations readable names in the test output.
                             return info.param == Store::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
