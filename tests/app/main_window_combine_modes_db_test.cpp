// Rows the sibling program wrote into a server warehouse whose `Warehouses`
// row combines both pairs are derived in combined mode by the very first load,
// and by the first load after a switch from an uncombined warehouse.
#include "tests/app/MainWindowCombineSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

using namespace combine_test;

namespace {

class CombineModesServerTest : public CombineModesTest {
protected:
    // The server schedule with warehouse "0500" combined and "0600" not, both
    // branches of the list.
    void prepare(const PgTestDatabase &db, Connection &c)
    {
        prepareServerSchedule(db, c);
        const std::pair<const char *, bool> warehouses[] = {{"0001", false}, {"0500", true}, {"0600", false}};
        for (const auto &[code, combined] : warehouses)
            c.execute("INSERT INTO Warehouses (Warehouse, Name, CombineLineNipple, CombineWeldNonWeld) VALUES (?,?,?,?)",
                      {QString(code), QString(code), combined ? 1 : 0, combined ? 1 : 0});
        addServerBranch(db, "0500", "Combined", 2);
        addServerBranch(db, "0600", "Separate", 3);
    }
};

} // namespace

TEST_F(CombineModesServerTest, FirstStartDerivesSiblingRowsInTheCombinedMode)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    prepare(db, c);
    selectOnly("0500");
    const qint64 id = InsertSiblingJob(c, "0500", "Written by the sibling");
    startWithLoad();
    ASSERT_TRUE(IsSqlServer) << boxes().toStdString();
    ASSERT_TRUE(session().adsSchedHeader->isOpen()) << boxes().toStdString();
    EXPECT_TRUE(LinesNipplesCombined);
    EXPECT_TRUE(WeldMainsCombined);
    EXPECT_EQ(CombinedDerivationFaults(c, id).join(", ").toStdString(), "");
}

TEST_F(CombineModesServerTest, SwitchFromAnUncombinedWarehouseDerivesInTheCombinedMode)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    prepare(db, c);
    selectOnly("0600");
    const qint64 id = InsertSiblingJob(c, "0500", "Sibling row");
    const qint64 separate = InsertSiblingJob(c, "0600", "Row of the uncombined warehouse");
    startWithLoad();
    ASSERT_EQ(CurrentWarehouse, "0600") << boxes().toStdString();
    EXPECT_FALSE(LinesNipplesCombined);
    // The uncombined warehouse's row was derived with its parts as masters.
    EXPECT_EQ(c.scalar("SELECT LineCombinedPieces FROM JobHeader WHERE ID=?", {separate}).toInt(), 5);
    EXPECT_EQ(c.scalar("SELECT PostedInTarnwick FROM JobHeader WHERE ID=?", {id}).toInt(), 0);

    click("0500");
    ASSERT_EQ(CurrentWarehouse, "0500") << boxes().toStdString();
    EXPECT_TRUE(LinesNipplesCombined);
    EXPECT_TRUE(WeldMainsCombined);
    EXPECT_EQ(CombinedDerivationFaults(c, id).join(", ").toStdString(), "");
}
