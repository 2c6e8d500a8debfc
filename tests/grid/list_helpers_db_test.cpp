// The row-order helpers of the small lists over a real list table on both
// stores: gaps opened and closed, rows dragged up and down, a renumbering kept
// to one warehouse, a failed renumbering changing nothing, and the record
// copy into a target lacking fields.
#include "grid/ListHelpers.h"

#include "common/ValueConversions.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridHooks.h"
#include "tests/jobs/JobStoreTestSupport.h"

#include <gtest/gtest.h>

using namespace jobstore_test;

namespace {

class ListHelpersTest : public StoreFixture {
protected:
    // Rows 1 to n of the warehouse, named by their first SortOrder.
    void addRows(const QString &warehouse, int n)
    {
        // Each row's name is the warehouse plus its first SortOrder, so addRows("W1", 3) gives
        // W11:1 W12:2 W13:3; the name stays fixed while SortOrder changes, which makes every
        // renumbering visible in order().
        for (int i = 1; i <= n; ++i)
            c->execute("INSERT INTO Recurring (DayOfWeek, \"project name\", SortOrder, Warehouse) VALUES (?,?,?,?)",
                       {QStringLiteral("Monday"), QStringLiteral("%1%2").arg(warehouse).arg(i), i, warehouse});
    }
    // Opens a dataset over one warehouse's rows, ordered by SortOrder as a list grid shows them;
    // columns is pasted into the SELECT as given, so a test can leave out a field such as
    // SortOrder.
    std::unique_ptr<Dataset> list(const QString &warehouse = QStringLiteral("W1"),
                                  const QString &columns = QStringLiteral("*"))
    {
        auto ds = std::make_unique<Dataset>();
        ds->setConnection(c.get());
        ds->setSql("SELECT " + columns + " FROM Recurring WHERE Warehouse = ? ORDER BY SortOrder", {warehouse});
        ds->open();
        return ds;
    }
    // "name:SortOrder" of the warehouse's rows in their order.
    QString order(const QString &warehouse = QStringLiteral("W1"))
    {
        QStringList out;
        // ID breaks ties, so two rows left sharing a SortOrder still print in a fixed order and
        // the duplicate shows in the string.
        for (const QVariantList &r :
             c->rows("SELECT \"project name\", SortOrder FROM Recurring WHERE Warehouse = ? ORDER BY SortOrder, ID",
                     {warehouse}))
            out << r.value(0).toString() + ":" + r.value(1).toString();
        return out.join(' ');
    }
    // Makes the row with this SortOrder the dataset's current row and reports whether one was
    // found; the helpers under test act on the current row.
    bool atRow(Dataset &ds, int sortOrder)
    {
        return ds.locate(QStringLiteral("SortOrder"), sortOrder);
    }
};

TEST_P(ListHelpersTest, ShiftSortOrderOpensAndClosesGaps)
{
    auto empty = list();
    // On an empty list the shift writes nothing and returns 1.
    EXPECT_EQ(ShiftSortOrder(*empty, "Recurring", 1), 1);
    EXPECT_EQ(order(), "");

    addRows("W1", 5);
    auto ds = list();
    ASSERT_TRUE(atRow(*ds, 3));
    // With the cursor on SortOrder 3 and direction 1, only the rows after it move up, so 4 and 5
    // become 5 and 6; the returned 4 is the gap opened just below row 3.
    EXPECT_EQ(ShiftSortOrder(*ds, "Recurring", 1), 4);
    EXPECT_EQ(order(), "W11:1 W12:2 W13:3 W14:5 W15:6");

    // The gap is closed by hand behind the dataset's back, so requery must run before the next
    // locate can find SortOrder 3 again.
    c->execute("UPDATE Recurring SET SortOrder = SortOrder - 1 WHERE SortOrder > 4");
    ds->requery();
    ASSERT_TRUE(atRow(*ds, 3));
    // Direction 0 removes the current row W13 and pulls the later rows down, 4 and 5 to 3 and 4;
    // the table name in lower case is accepted too.
    EXPECT_EQ(ShiftSortOrder(*ds, "recurring", 0), 3);
    EXPECT_EQ(order(), "W11:1 W12:2 W14:3 W15:4");
}

TEST_P(ListHelpersTest, ShiftSortOrderKeepsToTheBoundWarehouse)
{
    addRows("W1", 5);
    addRows("W2", 5);
    auto ds = list();
    ASSERT_TRUE(atRow(*ds, 3));
    // The fourth argument names a field and a value that limit the renumbering; W2 holds the same
    // SortOrders 1 to 5 yet keeps them.
    EXPECT_EQ(ShiftSortOrder(*ds, "Recurring", 0, {QStringLiteral("Warehouse"), QStringLiteral("W1")}), 3);
    EXPECT_EQ(order("W1"), "W11:1 W12:2 W14:3 W15:4");
    EXPECT_EQ(order("W2"), "W21:1 W22:2 W23:3 W24:4 W25:5");
}

TEST_P(ListHelpersTest, ShiftSortOrderRefusesUnknownNames)
{
    addRows("W1", 3);
    auto ds = list();
    ASSERT_TRUE(atRow(*ds, 2));
    // A table name or bound field that is not a plain identifier must raise DbError and leave the
    // three rows as they were.
    EXPECT_THROW(ShiftSortOrder(*ds, "Recurring; DROP TABLE Recurring", 0), DbError);
    EXPECT_THROW(ShiftSortOrder(*ds, "Recurring", 0, {QStringLiteral("1=1 OR Warehouse"), QStringLiteral("W1")}),
                 DbError);
    EXPECT_EQ(order(), "W11:1 W12:2 W13:3");
}

TEST_P(ListHelpersTest, AFailedRenumberingKeepsTheDeletedRow)
{
    addRows("W1", 5);
    // The trigger is written per dialect, a plpgsql function on PostgreSQL and RAISE(ABORT) on
    // SQLite, so that every UPDATE on Recurring fails.
    if (server()) {
        c->execute("CREATE FUNCTION refuse_update() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
                   "LANGUAGE plpgsql");
        c->execute("CREATE TRIGGER refuse BEFORE UPDATE ON Recurring FOR EACH ROW EXECUTE FUNCTION refuse_update()");
    } else {
        c->execute("CREATE TRIGGER refuse BEFORE UPDATE ON Recurring BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    auto ds = list();
    ASSERT_TRUE(atRow(*ds, 3));
    // The delete and the renumbering stand or fall together: with the update refused, W13 is still
    // there and all five SortOrders are unchanged.
    EXPECT_THROW(ShiftSortOrder(*ds, "Recurring", 0), DbError);
    EXPECT_EQ(order(), "W11:1 W12:2 W13:3 W14:4 W15:5");
}

TEST_P(ListHelpersTest, DraggingARowRenumbersTheRowsBetween)
{
    struct Case {
        int from, onto;
        const char *after;
    };
    // Dragging 5 onto 2 pushes rows 2 to 4 down one place, 2 onto 5 pulls rows 3 to 5 up one, and
    // a drop on its own row changes nothing.
    for (const Case &k : {Case{5, 2, "W11:1 W15:2 W12:3 W13:4 W14:5"}, Case{2, 5, "W11:1 W13:2 W14:3 W15:4 W12:5"},
                          Case{3, 3, "W11:1 W12:2 W13:3 W14:4 W15:5"}}) {
        c->execute("DELETE FROM Recurring");
        addRows("W1", 5);
        auto ds = list();
        ASSERT_TRUE(atRow(*ds, k.onto));
        // MoveRowBySortOrder takes the drop target as a dataset row index, not as a SortOrder, so
        // the index is read before moving to the dragged row.
        const int target = ds->row();
        ASSERT_TRUE(atRow(*ds, k.from));
        const qint64 dragged = VarToIntDef(ds->value("ID"));
        MoveRowBySortOrder(*ds, target);
        EXPECT_EQ(order(), k.after) << k.from << " onto " << k.onto;
        // After the move the current row must still be the dragged record, checked by its ID.
        EXPECT_EQ(VarToIntDef(ds->value("ID")), dragged);
    }
}

TEST_P(ListHelpersTest, DropOnTheGridMovesOnlyOverARow)
{
    addRows("W1", 5);
    auto ds = list();
    BandedGridView view;
    GridDragInfo drag;
    // sourceRow counts dataset rows from 0, so 4 is W15, and the later target row 1 is W12.
    drag.sourceRow = 4;
    drag.target.kind = GridHitKind::None;   // no row under the point
    EXPECT_FALSE(DropRowOnGrid(view, *ds, drag));
    EXPECT_EQ(order(), "W11:1 W12:2 W13:3 W14:4 W15:5");

    drag.target.kind = GridHitKind::Cell;
    drag.target.sourceRow = 1;
    // Reads row 4's ID without moving the cursor.
    const qint64 dragged = VarToIntDef(ds->value(4, "ID"));
    EXPECT_TRUE(DropRowOnGrid(view, *ds, drag));
    EXPECT_EQ(order(), "W11:1 W15:2 W12:3 W13:4 W14:5");
    EXPECT_EQ(VarToIntDef(ds->value("ID")), dragged);
}

TEST_P(ListHelpersTest, AListWithoutSortOrderCannotMoveAndChangesNothing)
{
    addRows("W1", 5);
    auto ds = list("W1", "ID, \"project name\", Warehouse");
    // moveTo(4) puts the cursor on W15; without a SortOrder column the move must raise
    // FieldNotFound and leave the table untouched.
    ds->moveTo(4);
    try {
        MoveRowBySortOrder(*ds, 1);
        FAIL() << "moved without SortOrder";
    } catch (const DbError &e) {
        EXPECT_EQ(e.kind(), DbErrorKind::FieldNotFound);
    }
    EXPECT_EQ(order(), "W11:1 W12:2 W13:3 W14:4 W15:5");
}

TEST_P(ListHelpersTest, CopyRecordFieldsCopiesWhatTheTargetHas)
{
    addRows("W1", 2);
    // Only the source row gets Color and Truck, so the copied record shows which of its fields
    // reach the target.
    c->execute("UPDATE Recurring SET Color = 42, Truck = 'T9' WHERE SortOrder = 2");
    auto source = list();
    ASSERT_TRUE(atRow(*source, 2));
    auto target = list("W1", "ID, \"project name\", Color, SortOrder");
    // The copy appends a third row built from the source's current row and posts it; the target's
    // columns decide what arrives, so Truck and Warehouse, which it does not select, stay null.
    CopyRecordFields(*source, *target);
    EXPECT_FALSE(target->isEditing());
    const auto rows = c->rows("SELECT \"project name\", Color, SortOrder, Truck, Warehouse FROM Recurring ORDER BY ID");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[2].value(0).toString(), "W12");
    EXPECT_EQ(rows[2].value(1).toInt(), 42);
    EXPECT_EQ(rows[2].value(2).toInt(), 2);
    EXPECT_TRUE(rows[2].value(3).isNull());   // the target lacks Truck
    EXPECT_TRUE(rows[2].value(4).isNull());
}

TEST_P(ListHelpersTest, LocateSplitLevelRowFindsTheWholeJobRecord)
{
    // Two rows of one JobID: a split row first, then the whole-job row with SplitLevel -1, which
    // the locate must find although it comes second.
    insertJob({{"JobID", "{F}"}, {"SplitLevel", 1}});
    const qint64 whole = insertJob({{"JobID", "{F}"}, {"SplitLevel", -1}});
    Dataset ds;
    ds.setConnection(c.get());
    ds.setSql("SELECT ID, SplitLevel FROM JobHeader ORDER BY ID");
    ds.open();
    LocateSplitLevelRow(ds);
    EXPECT_EQ(VarToIntDef(ds.value("ID")), whole);
    // Once no row holds -1, the locate started from the last row must end on the first.
    c->execute("UPDATE JobHeader SET SplitLevel = 2 WHERE ID = ?", {whole});
    ds.requery();
    ds.last();
    LocateSplitLevelRow(ds);
    EXPECT_EQ(ds.row(), 0);
}

// Each test runs once on SQLite and once on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Stores, ListHelpersTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

} // namespace
