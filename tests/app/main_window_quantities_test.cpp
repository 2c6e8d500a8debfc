// The main window's quantity edits and done commands on the sample program
// folder: a refused done or to-do entry shown as an invalid entry (and not
// mistaken for the next error), an accepted entry's follow-up, the grid
// menu's move-remaining, done and not-done commands with their date prompts.
#include "app/ExcDialogFilter.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmQuantities.h"
#include "app/MainFrmSchedule.h"
#include "app/RightsVisibility.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "grid/JobGridPaint.h"
#include "integrations/BundlingSessions.h"
#include "jobs/DateDialogs.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridHooks.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QAction>
#include <QCalendarWidget>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace branches_test;

namespace {

// Grid-window fixture with the menus, dates and quantities wiring, and with a scripted date
// prompt.
class QuantitiesTest : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallMenusWiring(DefaultMainWindowHooks());
        InstallDatesWiring(DefaultMainWindowHooks());
        InstallQuantitiesWiring(DefaultMainWindowHooks());
    }
    TfrmMain &start()
    {
        TfrmMain &w = startGridWindow([](TfrmMain &m) { m.Settings.rights.AdminRights = true; });
        // Records the prompt's label and its initial date, floored to a whole day (NoDate if it
        // does not convert). With promptDay unset it cancels. Otherwise it selects promptDay,
        // presses the select button and returns OK.
        quantities().showDatePrompt = [this](TfrmGetDate &d) {
            promptTexts << d.lblSelect->text();
            double initial = 0;
            promptInitial = TryVarToDateTime(d.PromptDate, initial) ? std::floor(initial) : NoDate;
            if (!promptDay)
                return int(mrCancel);
            d.MonthCalendar1->setSelectedDate(DateSerialToQDate(*promptDay));
            d.btnSelectClick();
            return int(mrOk);
        };
        return w;
    }
    TMainQuantities &quantities() { return *QuantitiesOf(*window); }
    // Today's whole-day serial plus offset; day(1) is tomorrow.
    double day(int offset) const { return std::floor(Today()) + offset; }

    // The schedule holds one unsplit job: 10 line pieces, `done` of them done.
    qint64 oneJob(int done, bool isDone = false)
    {
        // All jobs are deleted, keeping the first row's warehouse, so the schedule holds only J-1,
        // due tomorrow. For example, oneJob(2) gives 10 pieces with 2 done and 8 to do.
        auto c = file();
        const QVariant warehouse = c->scalar("SELECT Warehouse FROM JobHeader");
        c->execute("DELETE FROM JobHeader");
        const qint64 id = c->insertReturningId(
            "INSERT INTO JobHeader (PlannedDlvDate, Priority, \"project name\", CompanyName, JobID, Warehouse, "
            "SplitLevel, LinePieces, LineDone, LineToDo, FabLine, FabCntLine, Weight, Done) "
            "VALUES (?,1,'Job','Co','J-1',?,0,10,?,?,5.0,20,1000,?)",
            {QVariant::fromValue(TDateTime(day(1))), warehouse, done, 10 - done, isDone ? 1 : 0});
        // Loading with the new ID makes the list position on the job.
        schedule().LoadScheduleData(id);
        Drain();
        return id;
    }
    QAction *item(const QString &name) { return editing().gridItem(name); }
    // Rows in J-1's family: 1 while unsplit, 3 after a split.
    int familySize() { return file()->scalar("SELECT COUNT(*) FROM JobHeader WHERE JobID = 'J-1'").toInt(); }

    QStringList promptTexts;
    double promptInitial = NoDate;
    std::optional<double> promptDay;
};

}   // namespace

// 11 exceeds the 10 pieces, and -1 is below zero, for both columns. Each entry is refused inside
// the editor with one timed box carrying a hand icon. EditValueRejected stays false, and after
// cancelling the stored 2 done and 8 to do are unchanged.
TEST_F(QuantitiesTest, ARefusedDoneEntryShowsAnInvalidEntryAndWritesNothing)
{
    start();
    const qint64 id = oneJob(2);
    const struct {
        const char *column, *typed, *text;
    } cases[] = {
        {"colLineDone", "11", "Done value can not be greater than number of pieces remaining."},
        {"colLineDone", "-1", "Done value can not be less than zero."},
        {"colLineToDo", "11", "To Do value can not be greater than number of pieces remaining."},
        {"colLineToDo", "-1", "To Do value can not be less than zero."},
    };
    for (const auto &c : cases) {
        prompter.boxes.clear();
        EXPECT_FALSE(typeAndEnter(id, c.column, QString::fromLatin1(c.typed))) << c.column << c.typed;
        // The cell stays in its editor with the entry refused.
        EXPECT_TRUE(tv().isEditing());
        ASSERT_EQ(prompter.boxes.size(), 1) << c.column << c.typed;
        EXPECT_EQ(prompter.boxes[0].caption, "INVALID ENTRY");
        EXPECT_EQ(prompter.boxes[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(prompter.boxes[0].kind, PromptKind::TimedMessageBox);
        EXPECT_TRUE(prompter.boxes[0].flags & MB_ICONHAND);
        EXPECT_FALSE(EditValueRejected);
        tv().cancelEditing();
        Drain();
        EXPECT_EQ(stored(id, "LineDone").toInt(), 2);
        EXPECT_EQ(stored(id, "LineToDo").toInt(), 8);
    }
    // The next error is judged on its own.
    prompter.boxes.clear();
    // After the refusals, an I/O error still gets its own "Drive error" box. This shows the
    // refusals left nothing that changes how the filter treats the next error.
    TheExcDialogFilter().FilterExceptionMessage(QStringLiteral("EInOutError: I/O error 21"));
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "Drive error");
}

TEST_F(QuantitiesTest, AnAcceptedDoneEntryKeepsTheRowAddingUp)
{
    start();
    const qint64 id = oneJob(2);
    // 6 done out of 10 pieces: after the post, LineToDo becomes 4 and the remembered old value is
    // the previous 2.
    ASSERT_TRUE(typeAndEnter(id, "colLineDone", "6"));
    editing().PostPendingJobEdit();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(stored(id, "LineDone").toInt(), 6);
    EXPECT_EQ(stored(id, "LineToDo").toInt(), 4);
    EXPECT_EQ(schedule().EditState.EditOldValue, 2.0);
}

// From oneJob(4) with the prompt answered day(5), the prompt starts at day(2), the row's day(1)
// plus one. The family grows to 3 rows. The original becomes the SplitLevel -1 whole-job row with
// 10 pieces and 0 done. There is a done row of 4 pieces and a not-done SplitLevel 1 row of 6, that
// is 10 - 4.
TEST_F(QuantitiesTest, MoveRemainingAsksTheNewDateAndSplitsTheJob)
{
    start();
    const qint64 id = oneJob(4);
    ASSERT_TRUE(list().locateId(id));
    promptDay = day(5);
    item(RightsItem::PopUpSetasDONEandmoveremainingtoanotherday)->trigger();
    Drain();
    EXPECT_EQ(promptTexts, QStringList{"Enter new Fab date"});
    EXPECT_EQ(promptInitial, day(2));   // the row's date + 1
    EXPECT_EQ(familySize(), 3);
    // The whole-job record's done counts were reset after the command.
    EXPECT_EQ(stored(id, "SplitLevel").toInt(), -1);
    EXPECT_EQ(stored(id, "LineDone").toInt(), 0);
    EXPECT_EQ(stored(id, "LinePieces").toInt(), 10);
    EXPECT_EQ(file()->scalar("SELECT LinePieces FROM JobHeader WHERE JobID = 'J-1' AND Done = 1").toInt(), 4);
    EXPECT_EQ(file()->scalar("SELECT LinePieces FROM JobHeader WHERE JobID = 'J-1' AND SplitLevel = 1 AND Done = 0")
                  .toInt(),
              6);
    EXPECT_FALSE(window->BackgroundPaused);
}

TEST_F(QuantitiesTest, AnAbortedPromptChangesNothing)
{
    start();
    const qint64 id = oneJob(4);
    ASSERT_TRUE(list().locateId(id));
    // With no promptDay, both prompts are cancelled, so neither command changes the job.
    promptDay.reset();
    item(RightsItem::PopUpSetasDONEandmoveremainingtoanotherday)->trigger();
    item(RightsItem::PopupSetasDONE)->trigger();
    Drain();
    EXPECT_EQ(promptTexts, (QStringList{"Enter new Fab date", "Enter Shipped date"}));
    EXPECT_EQ(familySize(), 1);
    EXPECT_EQ(stored(id, "Done").toInt(), 0);
    EXPECT_EQ(stored(id, "LineDone").toInt(), 4);
    EXPECT_TRUE(stored(id, "ShippedDate").isNull());
}

TEST_F(QuantitiesTest, DoneAndShippedThenNotDone)
{
    start();
    // Done and shipped rows stay in the list, so the job can be located again for the not-done
    // command.
    schedule().ViewOptions.IncludeDone = true;
    schedule().ViewOptions.IncludeShipped = true;
    const qint64 id = oneJob(4);
    ASSERT_TRUE(list().locateId(id));
    promptDay = day(3);
    item(RightsItem::PopupSetasDONE)->trigger();
    Drain();
    EXPECT_EQ(promptTexts, QStringList{"Enter Shipped date"});
    // The shipped-date prompt starts at today, day(0). Marking done sets all 10 pieces done and
    // none to do.
    EXPECT_EQ(promptInitial, day(0));
    EXPECT_EQ(stored(id, "Done").toInt(), 1);
    EXPECT_EQ(stored(id, "LineDone").toInt(), 10);
    EXPECT_EQ(stored(id, "LineToDo").toInt(), 0);
    EXPECT_FALSE(stored(id, "ShippedDate").isNull());

    ASSERT_TRUE(list().locateId(id));
    item(RightsItem::PopupSetasNOTDONE)->trigger();
    Drain();
    // Not done clears Done but leaves LineDone at 10 and hides the done label.
    EXPECT_EQ(stored(id, "Done").toInt(), 0);
    EXPECT_EQ(stored(id, "LineDone").toInt(), 10);
    EXPECT_FALSE(GridPaintOf(*window)->lblDone->isVisible());
}

TEST_F(QuantitiesTest, TheDropOfAPartlyDoneJobSplitsIt)
{
    start();
    // The dates wiring supplies SplitOffRemaining, which a drop on another day calls.
    EXPECT_TRUE(bool(DatesOf(*window)->SplitOffRemaining));
    const qint64 id = oneJob(4);
    ASSERT_TRUE(list().locateId(id));
    DatesOf(*window)->SplitOffRemaining(QVariant::fromValue(TDateTime(day(7))));
    Drain();
    EXPECT_EQ(familySize(), 3);
    // date() compares days only, so the time part of the stored value does not matter. Exactly one
    // of the 3 rows lands on day(7).
    EXPECT_EQ(file()->scalar("SELECT COUNT(*) FROM JobHeader WHERE JobID = 'J-1' AND date(PlannedDlvDate) = date(?)",
                             {DateSerialToStorageText(day(7))})
                  .toInt(),
              1);
}

TEST_F(QuantitiesTest, AFailedSplitLeavesTheJobAndReachesTheExceptionFilter)
{
    start();
    const qint64 id = oneJob(4);
    // The trigger aborts any update that sets Done to 1. The split therefore fails part-way and
    // must leave one unsplit row with 4 done.
    file()->execute("CREATE TRIGGER refuse_done BEFORE UPDATE OF Done ON JobHeader WHEN NEW.Done = 1 "
                    "BEGIN SELECT RAISE(ABORT, 'refused by the store'); END");
    QList<QUrl> mails;
    TheExcFilterHooks().openMail = [&mails](const QUrl &url) {
        mails << url;
        return true;
    };
    ErrorReportOffered = false;
    ASSERT_TRUE(list().locateId(id));
    promptDay = day(5);
    item(RightsItem::PopUpSetasDONEandmoveremainingtoanotherday)->trigger();
    Drain();
    // The hook is cleared before the checks, because its lambda refers to the local mails list,
    // which ends with this test.
    TheExcFilterHooks().openMail = nullptr;
    EXPECT_EQ(familySize(), 1);
    EXPECT_EQ(stored(id, "SplitLevel").toInt(), 0);
    EXPECT_EQ(stored(id, "LineDone").toInt(), 4);
    // No reset reached the job: its done counts are as they were.
    EXPECT_EQ(mails.size(), 1);
    EXPECT_TRUE(ErrorReportOffered);
    ErrorReportOffered = false;
}

TEST_F(QuantitiesTest, ABundlingDoneReportIsBookedOnTheFocusedJobAndFollowedUp)
{
    start();
    const qint64 id = oneJob(2);
    // A session runs on the job (its process is not needed for the booking).
    BundlingSessions &b = window->Branches->bundling;
    // One session slot holds the job with a nonzero window. That slot is what the done report is
    // matched against.
    b.slotList.resize(1);
    b.slotList[0].jobId = id;
    b.slotList[0].window = 500;
    ASSERT_TRUE(list().locateId(id));
    // The report's 3 brings LineDone from 2 to 5. It is booked as a pending edit whose old value
    // is 5, and it is posted on the next Drain.
    SendMessage(window.get(), WM_BUNDLINGDONE, 21, 3);
    // The follow-up carries the booked field, its value and the job.
    const LPARAM key = schedule().EditState.Pending.oldestOfRow(id);
    ASSERT_NE(key, 0);
    {
        // take() runs on a copy, so the real pending list keeps the edit for Drain to post.
        PendingQuantityEdits copy = schedule().EditState.Pending;
        const std::optional<PendingQuantityEdit> edit = copy.take(key);
        EXPECT_EQ(edit->EditFieldName, "LineDone");
        EXPECT_EQ(edit->EditOldValue, 5.0);
        EXPECT_EQ(edit->EditColumnIndex, ColumnIndexOfField(*schedule().jobGrid, "LineDone"));
    }
    Drain();
    EXPECT_TRUE(schedule().EditState.Pending.isEmpty());
    EXPECT_EQ(stored(id, "LineDone").toInt(), 5);
    EXPECT_EQ(stored(id, "LineToDo").toInt(), 5);   // the record rules ran on the post

    // A report for a job no session holds changes nothing.
    PostMessage(window.get(), WM_BUNDLINGDONE, WPARAM(21000000LL * 100 + 99), 3);
    Drain();
    EXPECT_EQ(stored(id, "LineDone").toInt(), 5);
    EXPECT_TRUE(prompter.boxes.isEmpty());
    // The session's end frees the slot and the label.
    b.BundlingProcessCount = 1;
    PostMessage(window.get(), WM_BUNDLINGCLOSED, 0, 0);
    Drain();
    EXPECT_EQ(b.slotList[0].window, 0u);
    EXPECT_EQ(b.BundlingProcessCount, 0);
    EXPECT_FALSE(window->lblBundlingOpen->isVisible());
    EXPECT_TRUE(window->lblFile->isEnabled());

    // A load recounts: a running session (this very process stands in) shows
    // on the label and holds the File label.
    window->Settings.options.BundlingAllowed = true;
    // Adopting the test's own running process gives the load a live session to count.
    b.AdoptProcess(0, QCoreApplication::applicationPid());
    schedule().LoadScheduleData(id);
    Drain();
    EXPECT_EQ(b.BundlingProcessCount, 1);
    EXPECT_TRUE(b.BundlingSessionsOpen);
    EXPECT_EQ(window->lblBundlingOpen->text(), "Bundling screens open: 1");
    b.enableShopControls(false);
    EXPECT_FALSE(window->lblFile->isEnabled());
    // With bundling not allowed, the next load clears BundlingSessionsOpen and enables the File
    // label again.
    window->Settings.options.BundlingAllowed = false;
    schedule().LoadScheduleData(id);
    Drain();
    EXPECT_FALSE(b.BundlingSessionsOpen);
    EXPECT_TRUE(window->lblFile->isEnabled());
}
