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
#include "app/MainFrmRights.h"
#include "app/AdminRequests.h"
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
#include "tests/support/LogCapture.h"

#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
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
    // The schedule loaded on T1 renumbered 4711, its family's sums already as
    // the totals check writes them, so that a check run later changes nothing.
    RoadJobs loadJob4711()
    {
        RoadJobs j = load();
        file()->execute("UPDATE JobHeader SET JobNumber = '4711' WHERE ID = ?", {j.T1});
        schedule().LoadScheduleData(j.T1);
        Drain();
        QuantitiesOf(*window)->CheckSplitTotals(j.T1);
        Drain();
        return j;
    }
    bool keepRatio() { return MenusOf(*window)->KeepRatio(); }
    // The rows after E's cell typed over and confirmed with Return inside the
    // row: what the other roads are held to.
    QStringList typedAndReturned(GridDriver &g, const char *column, const char *typed,
                                 qint64 RoadJobs::*job = &RoadJobs::E)
    {
        RoadJobs j = load();
        if (!g.type(j.*job, g.column(column), QString::fromLatin1(typed)))
            return {};
        QTest::keyClick(g.tv().activeEditor()->widget(), Qt::Key_Return);
        Drain();
        editing().PostPendingJobEdit();
        return WholeRows(*file());
    }
    QString warehouse;   // the sample branch's
};

// A box that runs the event loop while it is up, as a real one does; what
// happens elsewhere meanwhile is whileUp.
struct LoopingPrompter : RecordingPrompter {
    bool inside = false;
    std::function<void()> whileUp;
    int messageBox(const PromptRequest &r) override
    {
        const int answer = RecordingPrompter::messageBox(r);
        inside = true;
        if (whileUp)
            whileUp();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        inside = false;
        return answer;
    }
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
        if (pressed.size() == 1 && pressed[0] == Qt::Key_Down) {
            EXPECT_TRUE(window->grab().save(QCoreApplication::applicationDirPath()
                                            + "/edit_roads_hours_editor_after_down.png"));
        }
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


TEST_F(EditRoadsTest, AFollowUpRunAsTheListClosesKeepsItsFamilysTotalsCheck)
{
    // T1's operations raised with Keep ratio on: J-T has no Marked part, so
    // its sums no longer match, which its rows' BadCk must say.
    struct Case {
        const char *name;
        bool confirmed;   // Return pressed, the follow-up still pending
        std::function<void()> close;
    };
    const Case cases[] = {
        {"a branch switch", false, [this] { schedule().session.SelectWarehouse(); }},
        {"a branch switch after Return", true, [this] { schedule().session.SelectWarehouse(); }},
        {"the window's close", false, [this] { window->close(); }},
        {"a maintenance suspension", true,
         [this] {
             QFile marker(DataFolder + "Force.Off");
             ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
             marker.close();
             RightsOf(*window)->requests->PollAdminRequests();
             EXPECT_TRUE(window->ScheduleSuspended);
             EXPECT_FALSE(list().isOpen());
             ASSERT_TRUE(QFile::remove(DataFolder + "Force.Off"));
             window->RequestTimer->setInterval(100);
             EXPECT_TRUE(QTest::qWaitFor([&] { return !window->ScheduleSuspended && list().isOpen(); }, 10000));
         }},
    };
    QStringList reference;
    {
        start();
        ASSERT_TRUE(keepRatio());
        GridDriver g(schedule());
        reference = typedAndReturned(g, "colFabCntLine", "40", &RoadJobs::T1);
        Drain();
        reference = WholeRows(*file());
        // T1, T2 and J-T's whole-job record.
        for (qint64 id : {qint64(103), qint64(105), qint64(109)})
            ASSERT_TRUE(RowOf(reference, id).contains(QRegularExpression("BadCk=\\S*1"))) << RowOf(reference, id).toStdString();
        window.reset();
        Drain();
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        GridDriver g(schedule());
        const RoadJobs j = load();
        ASSERT_TRUE(g.type(j.T1, g.column("colFabCntLine"), "40"));
        if (c.confirmed) {
            QTest::keyClick(g.tv().activeEditor()->widget(), Qt::Key_Return);
            ASSERT_FALSE(schedule().EditState.Pending.isEmpty());
        }
        c.close();
        Drain();
        EXPECT_EQ(WholeRows(*file()), reference);
        window.reset();
        Drain();
    }
}

TEST_F(EditRoadsTest, AFollowUpThatFailsIsToldOnceAndWritesNoRow)
{
    struct Case {
        const char *name;
        Road road;
        bool locked;   // another copy holds the file past the busy wait
    };
    const Case cases[] = {
        {"the whole-job record refused, left by Down", Road::Down, false},
        {"the whole-job record refused, Return", Road::ReturnInside, false},
        {"the file held past the wait, left by Down", Road::Down, true},
        {"the file held past the wait, Return", Road::ReturnInside, true},
    };
    start();
    GridDriver g(schedule());
    {
        LoopingPrompter boxes;
        int reopens = 0, reopensUnderTheBox = 0;
        SetMessageTraceHook([&](const QString &, unsigned msg, WPARAM, LPARAM) {
            if (msg == WM_REOPENSCHEDULE) {
                ++reopens;
                reopensUnderTheBox += boxes.inside ? 1 : 0;
            }
        });
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            RoadJobs j = loadJob4711();
            auto other = file();
            const int col = g.column("colLineDone");
            g.prepareColumns(col, c.road);
            Drain();
            const QStringList before = WholeRows(*other);
            if (c.locked)
                other->execute("BEGIN IMMEDIATE");
            else
                other->execute("CREATE TRIGGER refuse_whole BEFORE UPDATE ON JobHeader WHEN OLD.SplitLevel < 0 "
                               "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
            // The other copy is done by the time the user has read the box.
            boxes.whileUp = [&] {
                if (c.locked)
                    other->execute("ROLLBACK");
                else
                    other->execute("DROP TRIGGER refuse_whole");
                boxes.whileUp = nullptr;
            };
            boxes.boxes.clear();
            reopens = reopensUnderTheBox = 0;
            LogCapture log;
            // A done count: with no Marked part the whole-job record takes it up.
            ASSERT_TRUE(g.type(j.T1, col, "9"));
            g.leave(c.road, j.S1, col);
            Drain();

            ASSERT_EQ(boxes.boxes.size(), 1) << boxes.lastText().toStdString();
            EXPECT_EQ(boxes.lastCaption(), "SAVE ERROR");
            EXPECT_TRUE(boxes.lastText().startsWith("The entry for job 4711 was not saved.\r\n"))
                << boxes.lastText().toStdString();
            EXPECT_TRUE(boxes.lastText().contains(c.locked ? "locked" : "refused by the test"))
                << boxes.lastText().toStdString();
            EXPECT_EQ(LogCapture::Lines().filter("4711").size(), 1) << LogCapture::text().toStdString();
            EXPECT_EQ(WholeRows(*other), before);
            EXPECT_EQ(reopens, 1);
            EXPECT_EQ(reopensUnderTheBox, 0);
            EXPECT_EQ(g.focusedId(), c.road == Road::Down ? j.S1 : j.T1);
            EXPECT_TRUE(list().isOpen());
            for (int i = 0; i < schedule().layoutJob.columnCount(); ++i)
                schedule().layoutJob.setColumnVisible(i, true);
        }
        SetMessageTraceHook(nullptr);
    }
    SetPrompter(&prompter);
}

// Another copy holds the file past the busy wait, twice: a post refused
// elsewhere (a bundling report, the poll's pending post) is told by the
// save-error box; the user's later follow-up, refused with the very same
// text, still gets its own box naming the job.
TEST_F(EditRoadsTest, AFollowUpRefusedAfterAnotherPostWasRefusedGetsItsOwnBox)
{
    struct Case {
        const char *name;
        std::function<void(const RoadJobs &)> refusePost;
    };
    const Case cases[] = {
        {"after a bundling report's post",
         [this](const RoadJobs &j) {
             BundlingSessions &b = window->Branches->bundling;
             b.slotList.resize(1);
             b.slotList[0].jobId = j.T1;
             b.slotList[0].window = 500;
             // Three line pieces done on the focused job.
             SendMessage(window.get(), WM_BUNDLINGDONE, 21, 3);
         }},
        {"after the poll's pending post",
         [this](const RoadJobs &) {
             list().edit();
             list().setValue("Hds", 7);
             RightsOf(*window)->requests->PollAdminRequests();
         }},
    };
    start();
    GridDriver g(schedule());
    LoopingPrompter boxes;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RoadJobs j = loadJob4711();
        auto other = file();
        const int col = g.column("colLineDone");
        g.prepareColumns(col, Road::Down);
        Drain();
        const QStringList before = WholeRows(*other);
        // The other copy holds the file, and is done by the time the user
        // has read the box.
        bool held = false;
        auto hold = [&] {
            // The wait for a lock, shortened for the test.
            schedule().session.aconTarnwick()->execute("PRAGMA busy_timeout=200");
            other->execute("BEGIN EXCLUSIVE");
            held = true;
            boxes.whileUp = [&] {
                other->execute("ROLLBACK");
                held = false;
                boxes.whileUp = nullptr;
            };
        };
        boxes.boxes.clear();
        LogCapture log;
        hold();
        c.refusePost(j);
        Drain();
        ASSERT_EQ(boxes.boxes.size(), 1) << boxes.lastText().toStdString();
        EXPECT_EQ(boxes.lastCaption(), "SAVE ERROR");
        EXPECT_EQ(boxes.lastText(), GridEditingTexts::SaveErrorText);

        // Held again: a done count typed, the row left by Down.
        hold();
        ASSERT_TRUE(g.type(j.T1, col, "9"));
        g.leave(Road::Down, j.S1, col);
        Drain();
        if (held)
            other->execute("ROLLBACK");
        ASSERT_EQ(boxes.boxes.size(), 2) << boxes.lastText().toStdString();
        EXPECT_EQ(boxes.lastCaption(), "SAVE ERROR");
        EXPECT_TRUE(boxes.lastText().startsWith("The entry for job 4711 was not saved.\r\n"))
            << boxes.lastText().toStdString();
        // Both refusals carry the same text: only the post it belongs to
        // tells them apart.
        auto told = [](const char *after) {
            const QStringList lines = LogCapture::Lines().filter(QString::fromLatin1(after));
            return lines.size() == 1 ? lines[0].section(QString::fromLatin1(after), 1) : QString();
        };
        const QString refused = told(" was refused: "), notSaved = told(" was not saved: ");
        EXPECT_TRUE(refused.contains("locked")) << LogCapture::text().toStdString();
        EXPECT_EQ(refused, notSaved) << LogCapture::text().toStdString();
        EXPECT_TRUE(boxes.lastText().endsWith(notSaved)) << boxes.lastText().toStdString();
        EXPECT_EQ(WholeRows(*other), before);
        for (int i = 0; i < schedule().layoutJob.columnCount(); ++i)
            schedule().layoutJob.setColumnVisible(i, true);
    }
    SetPrompter(&prompter);
}

TEST_F(EditRoadsTest, TheBoardsEditorKeepsANumberThroughTabAndDropsItOnAClickAway)
{
    start(true);
    GridDriver g(schedule());
    TMainGridEditing &e = editing();
    struct Case {
        const char *column, *field, *typed;
        bool clickAway;   // a click on another row instead of Return
    } cases[] = {
        {"colWeight", "Weight", "4321", false},
        {"colHds", "Hds", "7", false},
        {"colWeight", "Weight", "4321", true},
        {"colHds", "Hds", "7", true},
    };
    auto c = file();
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.column) + (k.clickAway ? ", a click away" : ", Tab, Shift+Tab, Return"));
        RoadJobs j = load();
        const QStringList before = WholeRows(*c);
        const int col = g.column(k.column);
        schedule().layoutJob.setColumnVisible(col, true);
        g.tv().setFocus();
        ASSERT_TRUE(g.tv().setFocusedVisibleRow(g.vrowOf(j.E)));
        g.tv().setFocusedColumn(col);
        g.clickCell(j.E, col, Qt::LeftButton);
        ASSERT_TRUE(e.edtPopupSpecial->isVisible());
        QTest::keyClicks(e.edtPopupSpecial, QString::fromLatin1(k.typed));
        if (k.clickAway) {
            g.clickCell(j.T1, schedule().layoutJob.visibleColumns().first(), Qt::LeftButton);
            Drain();
            editing().PostPendingJobEdit();
            EXPECT_EQ(WholeRows(*c), before);
            continue;
        }
        QTest::keyClick(e.edtPopupSpecial, Qt::Key_Tab);
        QTest::keyClick(e.edtPopupSpecial, Qt::Key_Backtab, Qt::ShiftModifier);
        Drain();
        EXPECT_TRUE(e.edtPopupSpecial->isVisible());
        EXPECT_EQ(g.tv().focusedColumn(), col);
        QTest::keyClick(e.edtPopupSpecial, Qt::Key_Return);
        Drain();
        editing().PostPendingJobEdit();
        EXPECT_EQ(VarToStrDef(stored(j.E, k.field)), QString::fromLatin1(k.typed));
        const QStringList after = WholeRows(*c);
        for (qint64 id : {j.P, j.T1, j.S1, j.T2, j.C, j.S2, j.wholeS, j.wholeT})
            EXPECT_EQ(RowOf(after, id), RowOf(before, id)) << id;
    }
}

TEST_F(EditRoadsTest, ABundlingReportRunsThePendingFollowUpOfTheRowInEditFirst)
{
    start();
    GridDriver g(schedule());
    RoadJobs j = load(104);
    BundlingSessions &b = window->Branches->bundling;
    b.slotList.resize(1);
    b.slotList[0].jobId = j.S1;
    b.slotList[0].window = 500;
    // S1's operations 4 -> 8 confirmed; its follow-up (S2, Marked, gives up
    // 4) not run yet when the report arrives.
    ASSERT_TRUE(g.type(j.S1, g.column("colFabCntLine"), "8"));
    QTest::keyClick(g.tv().activeEditor()->widget(), Qt::Key_Return);
    ASSERT_FALSE(schedule().EditState.Pending.isEmpty());
    SendMessage(window.get(), WM_BUNDLINGDONE, 21, 3);
    EXPECT_EQ(stored(j.S2, "FabCntLine").toInt(), 8);
    EXPECT_EQ(stored(j.S1, "FabCntLine").toInt(), 8);
    Drain();
    EXPECT_EQ(stored(j.S2, "FabCntLine").toInt(), 8);
    EXPECT_EQ(stored(j.S1, "LineDone").toInt(), 3);
    EXPECT_EQ(stored(j.S1, "FabCntLine").toInt(), 8);
}
