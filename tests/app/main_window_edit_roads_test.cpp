// An edit in the job grid lands on the job that was edited, with its whole
// follow-up, whatever road the user leaves the cell by: the rows left by a
// click, a right click, an arrow key or Tab/Return past the row's end end as
// with Return inside the row, and no other row changes. The pop-up editors
// keep the focused row while they are open, and a branch switch or a
// bundling report that meets another focused job changes no other job.
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmCrew.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmQuantities.h"
#include "app/MainFrmSchedule.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "integrations/BundlingSessions.h"
#include "jobs/rules/JobRecordRules.h"
#include "platform/MessageNumbers.h"
#include "tests/app/EditRoadsSupport.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace branches_test;
using namespace edit_roads;

namespace {

class EditRoadsTest : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallEditFollowUpWiring();
    }
    void TearDown() override
    {
        GridEditingWindowFixture::TearDown();
        LinesNipplesCombined = false;
    }
    TfrmMain &start(bool board = false)
    {
        TfrmMain &w = startGridWindow([](TfrmMain &m) { m.Settings.rights.AdminRights = true; }, board);
        w.resize(1024, 768);
        Drain();
        return w;
    }
    double day(int offset) const { return std::floor(Today()) + offset; }
    // The schedule written afresh and loaded, focused on the job.
    RoadJobs load(qint64 focus = 0)
    {
        auto c = file();
        if (warehouse.isEmpty())
            warehouse = c->scalar("SELECT Warehouse FROM JobHeader").toString();
        RoadJobs j = WriteRoadJobs(*c, warehouse, day(1));
        ReadProgramSettings(schedule().ctx);
        schedule().LoadScheduleData(focus > 0 ? focus : j.E);
        Drain();
        return j;
    }
    bool keepRatio() { return MenusOf(*window)->KeepRatio(); }
    // The rows after E's cell typed over and confirmed with Return inside the
    // row: what the other roads are held to.
    QStringList typedAndReturned(GridDriver &g, const char *column, const char *typed)
    {
        RoadJobs j = load();
        if (!g.type(j.E, g.column(column), QString::fromLatin1(typed)))
            return {};
        QTest::keyClick(g.tv().activeEditor()->widget(), Qt::Key_Return);
        Drain();
        editing().PostPendingJobEdit();
        return WholeRows(*file());
    }
    QString warehouse;   // the sample branch's
};

}   // namespace

TEST_F(EditRoadsTest, AnEditLandsOnItsJobWhateverRoadLeavesIt)
{
    start();
    ASSERT_TRUE(keepRatio());   // checked at start
    GridDriver g(schedule());
    RoadTable t{g};
    t.load = [this] { return load(); };
    t.rows = [this] { return WholeRows(*file()); };
    t.postPending = [this] { editing().PostPendingJobEdit(); };
    RunRoadTable(t);
}

TEST_F(EditRoadsTest, ThePopUpEditorsKeepTheirRowAndWriteTheirJobOnly)
{
    start();
    GridDriver g(schedule());
    TMainGridEditing &e = editing();
    const int col = g.column("colFabLine");
    auto open = [&](const RoadJobs &j) {
        g.tv().setFocus();
        ASSERT_TRUE(g.tv().setFocusedVisibleRow(g.vrowOf(j.E)));
        g.tv().setFocusedColumn(col);
        QTest::keyClick(&g.tv(), '6');
        ASSERT_TRUE(e.edtPopupHours->isVisible());
    };
    // Typed and confirmed at once.
    RoadJobs j = load();
    open(j);
    QTest::keyClick(e.edtPopupHours, Qt::Key_Return);
    Drain();
    editing().PostPendingJobEdit();
    auto c = file();
    const QStringList reference = WholeRows(*c);
    EXPECT_NE(WholeRow(*c, j.E).indexOf("FabLine=6 "), -1) << WholeRow(*c, j.E).toStdString();

    const std::vector<std::pair<const char *, std::vector<Qt::Key>>> keys = {
        {"Down", {Qt::Key_Down}},
        {"Up", {Qt::Key_Up}},
        {"Page Down", {Qt::Key_PageDown}},
        {"Page Up", {Qt::Key_PageUp}},
        {"Down, Page Down, Up", {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Up}},
    };
    for (const auto &[name, pressed] : keys) {
        SCOPED_TRACE(name);
        j = load();
        open(j);
        const QRect over = e.edtPopupHours->geometry();
        for (Qt::Key k : pressed)
            QTest::keyClick(e.edtPopupHours, k);
        Drain();
        // Still over the job it was opened on, the grid's row unmoved.
        EXPECT_TRUE(e.edtPopupHours->isVisible());
        EXPECT_EQ(g.focusedId(), j.E);
        EXPECT_EQ(e.edtPopupHours->geometry(), over);
        EXPECT_EQ(e.edtPopupHours->text(), "6");
        if (pressed.size() == 1 && pressed[0] == Qt::Key_Down)
            EXPECT_TRUE(window->grab().save(QCoreApplication::applicationDirPath()
                                            + "/edit_roads_hours_editor_after_down.png"));
        QTest::keyClick(e.edtPopupHours, Qt::Key_Return);
        Drain();
        editing().PostPendingJobEdit();
        EXPECT_EQ(WholeRows(*c), reference);
    }
}

TEST_F(EditRoadsTest, TheBoardsEditorKeepsItsRowAndWritesItsJobOnly)
{
    start(true);
    ASSERT_TRUE(NoneWarehouseMode);
    GridDriver g(schedule());
    TMainGridEditing &e = editing();
    struct Case {
        const char *column, *typed, *field, *value;
    } cases[] = {
        {"colHds", "abc", "HdsNote", "abc"},
        {"colWeight", "250", "Weight", "250"},
    };
    auto c = file();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.column);
        RoadJobs j = load();
        const QStringList before = WholeRows(*c);
        schedule().layoutJob.setColumnVisible(g.column(k.column), true);
        g.tv().setFocus();
        ASSERT_TRUE(g.tv().setFocusedVisibleRow(g.vrowOf(j.E)));
        g.tv().setFocusedColumn(g.column(k.column));
        ASSERT_EQ(g.tv().focusedColumn(), g.column(k.column));
        ASSERT_EQ(g.focusedId(), j.E);
        // A click on the cell opens it with the cell's value selected.
        g.clickCell(j.E, g.column(k.column), Qt::LeftButton);
        ASSERT_TRUE(e.edtPopupSpecial->isVisible());
        QTest::keyClicks(e.edtPopupSpecial, QString::fromLatin1(k.typed));
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Up, Qt::Key_PageUp})
            QTest::keyClick(e.edtPopupSpecial, key);
        Drain();
        EXPECT_TRUE(e.edtPopupSpecial->isVisible());
        EXPECT_EQ(g.focusedId(), j.E);
        QTest::keyClick(e.edtPopupSpecial, Qt::Key_Return);
        Drain();
        editing().PostPendingJobEdit();
        EXPECT_EQ(VarToStrDef(stored(j.E, k.field)), QString::fromLatin1(k.value));
        const QStringList after = WholeRows(*c);
        for (qint64 id : {j.P, j.T1, j.S1, j.T2, j.C, j.S2})
            EXPECT_EQ(WholeRow(*c, id), before[int(id - j.P)]) << id;
    }
}

TEST_F(EditRoadsTest, AQuantityTypedBeforeABranchSwitchKeepsItsFollowUp)
{
    start();
    GridDriver g(schedule());
    const QStringList reference = typedAndReturned(g, "colFabCntLine", "20");
    RoadJobs j = load();
    ASSERT_TRUE(g.type(j.E, g.column("colFabCntLine"), "20"));
    schedule().session.SelectWarehouse();
    Drain();
    auto c = file();
    EXPECT_EQ(WholeRows(*c), reference);
    EXPECT_TRUE(schedule().EditState.Pending.isEmpty());
}

TEST_F(EditRoadsTest, ABundlingReportMeetingAnotherFocusedJobChangesNoOtherJob)
{
    start();
    RoadJobs j = load();
    auto c = file();
    c->execute("UPDATE JobHeader SET BadCk = 'stale'");
    schedule().LoadScheduleData(j.S1);
    Drain();
    const QStringList before = WholeRows(*c);
    BundlingSessions &b = window->Branches->bundling;
    b.slotList.resize(1);
    b.slotList[0].jobId = j.S1;
    b.slotList[0].window = 500;
    ASSERT_EQ(schedule().FocusedJobId(), j.S1);
    // Three line pieces done on the focused job; the focus moves on before
    // the follow-up runs.
    SendMessage(window.get(), WM_BUNDLINGDONE, 21, 3);
    ASSERT_TRUE(list().locateId(j.T1));
    Drain();
    EXPECT_EQ(stored(j.S1, "LineDone").toInt(), 3);
    // The booked job's family checked, no other row changed.
    for (qint64 id : {j.S1, j.S2, j.wholeS})
        EXPECT_NE(stored(id, "BadCk").toString(), "stale") << id;
    for (qint64 id : {j.P, j.E, j.T1, j.T2, j.C, j.wholeT})
        EXPECT_EQ(WholeRow(*c, id), before[int(id - j.P)]) << id;
}

