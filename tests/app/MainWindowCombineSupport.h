#pragma once
// Jobs the sibling program wrote into a warehouse whose Line/Nipple and
// Welded/NonWelded pairs are combined (the combined areas are the masters),
// not yet posted by this program, and what the load's record rules must make
// of them. The window runs the real load from its first start on.
#include "app/MainFrmSchedule.h"
#include "common/ScheduleHelpers.h"
#include "tests/app/MainWindowBranchesSupport.h"

#include <QStringList>
#include <cmath>

namespace combine_test {

using namespace branches_test;

// A job as the sibling writes it: only the combined masters and the parts it
// knows; the split parts, the to-do counts and the combined crew are not set.
inline qint64 InsertSiblingJob(Connection &c, const QString &warehouse, const QString &name)
{
    return c.insertReturningId(
        "INSERT INTO JobHeader (Priority, LastModifiedByLister, PostedInTarnwick, \"project name\", CompanyName, JobID, "
        "SplitLevel, Warehouse, LineCombinedPieces, NipplePieces, LineCombinedDone, NippleDone, FabLineCombined, "
        "FabNipple, FabCntLineCombined, FabCntNipple, MenLine, MenNipple, WeldedCombinedPieces, NonWeldedPieces, "
        "WeldedCombinedDone, NonWeldedDone, FabWeldedCombined, FabNonWelded, FabCntWeldedCombined, FabCntNonWelded, "
        "MenWelded, MenNonWelded) VALUES (1,1,0,?,?,?,0,?, 20,5,6,1,10.0,2.0,8,3,2,1, 30,10,4,2,12.0,4.0,9,4,3,1)",
        {name, QStringLiteral("Sibling Co"), name, warehouse});
}

// What differs from the combined-mode derivation of InsertSiblingJob's row
// (empty when it was derived as combined and posted here).
inline QStringList CombinedDerivationFaults(Connection &c, qint64 id)
{
    struct Expect {
        const char *column;
        double value;
    };
    static const Expect expected[] = {
        {"PostedInTarnwick", 1},
        // Line/Nipple: the combined master kept, the Line part derived from it.
        {"LineCombinedPieces", 20}, {"LinePieces", 15}, {"NipplePieces", 5},
        {"LineCombinedDone", 6}, {"LineDone", 5}, {"NippleDone", 1},
        {"LineCombinedToDo", 14}, {"LineToDo", 10}, {"NippleToDo", 4},
        {"FabLineCombined", 10}, {"FabCntLineCombined", 8}, {"FabCntLine", 5}, {"MenNipple", 2},
        // Welded/NonWelded likewise.
        {"WeldedCombinedPieces", 30}, {"WeldedPieces", 20}, {"NonWeldedPieces", 10},
        {"WeldedCombinedDone", 4}, {"WeldedDone", 2}, {"NonWeldedDone", 2},
        {"WeldedCombinedToDo", 26}, {"WeldedToDo", 18}, {"NonWeldedToDo", 8},
        {"FabWeldedCombined", 12}, {"FabCntWeldedCombined", 9}, {"FabCntWelded", 5}, {"MenNonWelded", 3},
    };
    QStringList faults;
    for (const Expect &e : expected) {
        const QVariant v = c.scalar(QStringLiteral("SELECT %1 FROM JobHeader WHERE ID=?").arg(e.column), {id});
        if (v.isNull() || std::abs(v.toDouble() - e.value) > 1e-4)
            faults << QStringLiteral("%1=%2 (want %3)").arg(e.column, v.isNull() ? "null" : v.toString()).arg(e.value);
    }
    // The parts' estimated hours add up to the combined master.
    const QVariantList fab =
        c.rows("SELECT FabLine, FabNipple, FabWelded, FabNonWelded FROM JobHeader WHERE ID=?", {id}).value(0);
    if (std::abs(fab.value(0).toDouble() + fab.value(1).toDouble() - 10) > 1e-4)
        faults << QStringLiteral("FabLine+FabNipple=%1").arg(fab.value(0).toDouble() + fab.value(1).toDouble());
    if (std::abs(fab.value(2).toDouble() + fab.value(3).toDouble() - 12) > 1e-4)
        faults << QStringLiteral("FabWelded+FabNonWelded=%1").arg(fab.value(2).toDouble() + fab.value(3).toDouble());
    return faults;
}

// The window with the branch and schedule parts; the combine flags start off,
// as in a fresh program.
class CombineModesTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        LinesNipplesCombined = false;
        WeldMainsCombined = false;
    }
    void TearDown() override
    {
        MainWindowBranchesTest::TearDown();
        LinesNipplesCombined = false;
        WeldMainsCombined = false;
    }
    // Started with the real load (MainWindowBranchesTest::start replaces it).
    TfrmMain &startWithLoad() { return startWindow(1400, 700); }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    // Only the given branch of the list is Selected.
    void selectOnly(const QString &code)
    {
        auto c = OpenSqlite(listPath());
        c->execute("UPDATE Branches SET Selected = CASE WHEN Warehouse = ? THEN 1 ELSE 0 END", {code});
    }
    static void setCrewFileCombined(const QString &crewFile, bool combined)
    {
        auto c = OpenSqlite(crewFile);
        c->execute("UPDATE System SET CombineLineNipple=?, CombineWeldNonWeld=?", {combined ? 1 : 0, combined ? 1 : 0});
    }
};

} // namespace combine_test
