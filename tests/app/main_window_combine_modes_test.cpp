// Rows the sibling program wrote into a file branch whose crew file combines
// both pairs are derived in combined mode by the very first load, and by the
// first load after a switch from an uncombined branch: the branch opening
// reads the combine flags before it posts the load.
#include "tests/app/MainWindowCombineSupport.h"

using namespace combine_test;

TEST_F(CombineModesTest, FirstStartDerivesSiblingRowsInTheCombinedMode)
{
    writeSample();
    setCrewFileCombined(sample.crewFilePath, true);
    const qint64 id = InsertSiblingJob(*OpenSqlite(sample.scheduleFilePath), "0001", "Written by the sibling");
    startWithLoad();
    ASSERT_TRUE(session().adsSchedHeader->isOpen()) << boxes().toStdString();
    EXPECT_TRUE(LinesNipplesCombined);
    EXPECT_TRUE(WeldMainsCombined);
    EXPECT_EQ(CombinedDerivationFaults(*OpenSqlite(sample.scheduleFilePath), id).join(", ").toStdString(), "");
}

TEST_F(CombineModesTest, SwitchFromAnUncombinedBranchDerivesInTheCombinedMode)
{
    writeSample();   // "0001", uncombined, selected
    const QString combined = makeFileBranch("0002");
    setCrewFileCombined(QFileInfo(combined).path() + "/" + kCrewFileName, true);
    addBranch({"0002", "Combined", combined}, 2);
    const qint64 id = InsertSiblingJob(*OpenSqlite(combined), "0002", "Sibling row");
    startWithLoad();
    ASSERT_TRUE(session().adsSchedHeader->isOpen()) << boxes().toStdString();
    EXPECT_FALSE(LinesNipplesCombined);

    click("0002");
    ASSERT_EQ(CurrentWarehouse, "0002") << boxes().toStdString();
    EXPECT_TRUE(LinesNipplesCombined);
    EXPECT_TRUE(WeldMainsCombined);
    EXPECT_EQ(CombinedDerivationFaults(*OpenSqlite(combined), id).join(", ").toStdString(), "");

    // And back: the uncombined branch's flags before its load.
    click("0001");
    EXPECT_FALSE(LinesNipplesCombined);
    EXPECT_FALSE(WeldMainsCombined);
}
