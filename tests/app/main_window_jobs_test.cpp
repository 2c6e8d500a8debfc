// The main window's job commands on the sample program folder, driven as a
// user would: a Fab date typed into the grid adding the day's standing
// orders, "Add Job" and "Delete Job" from the grid menu, and a standing
// order picked for the clicked job.
#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmJobs.h"
#include "app/MainFrmSchedule.h"
#include "app/RightsVisibility.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/dialogs/RecurringFrm.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QAction>
#include <QTest>
#include <gtest/gtest.h>

using namespace branches_test;

namespace {

namespace I = RightsItem;

// The window starts with admin rights and the user "Pat Lister", the name the add-job test expects
// in ListerName.
class JobsWindowTest : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallJobsWiring(DefaultMainWindowHooks());
    }
    TfrmMain &start()
    {
        TfrmMain &w = startGridWindow([](TfrmMain &m) {
            m.Settings.rights.AdminRights = true;
            m.Settings.user.CurrentUserName = QStringLiteral("Pat Lister");
        });
        return w;
    }
    TMainJobs &jobs() { return *JobsOf(*window); }
    QAction *gridItem(const QString &name) { return editing().gridItem(name); }
    // Inserts a standing order for the current branch and returns its ID. day is a weekday name,
    // matched against the typed date's weekday.
    qint64 event(const QString &day, const QString &project, int sortOrder)
    {
        auto c = file();
        return c->insertReturningId("INSERT INTO Recurring (DayOfWeek, \"project name\", SortOrder, Warehouse) "
                                    "VALUES (?, ?, ?, ?)",
                                    {day, project, sortOrder, CurrentWarehouse});
    }
    // Rows come ordered by ID, so index 0 is the first added. The columns are ID, PlannedDlvDate,
    // Priority and JobID, in that order.
    QList<QVariantList> jobsNamed(const QString &project)
    {
        auto c = file();
        return c->rows("SELECT ID, PlannedDlvDate, Priority, JobID FROM JobHeader WHERE \"project name\" = ? ORDER BY ID",
                       {project});
    }
    // Reopening the session's events dataset lets it see rows written straight into the file by
    // event().
    void reopenEvents()
    {
        Dataset *e = schedule().session.adsRecurring;
        e->close();
        e->open();
    }
    // Types into the job's cell and confirms with Enter, then lets the
    // posted follow-up run.
    void type(qint64 id, const char *column, const QString &text)
    {
        ASSERT_TRUE(focusCell(id, column));
        tv().setFocus();
        ASSERT_TRUE(tv().startEditing());
        // The PlannedDlvDate cell opens a date editor; any other editor makes the cast null and
        // fails the test.
        auto *editor = dynamic_cast<GridDateEditor *>(tv().activeEditor()->widget());
        ASSERT_TRUE(editor);
        // Selecting all first makes the typed text replace the old date instead of adding to it.
        editor->lineEdit()->selectAll();
        QTest::keyClicks(editor->lineEdit(), text);
        QTest::keyClick(editor->lineEdit(), Qt::Key_Return);
        Drain();
        // Return must end editing. The extra Drains let the posted follow-up, and anything it
        // posts in turn, run.
        ASSERT_FALSE(tv().isEditing());
        Drain();
        Drain();
    }
};

TEST_F(JobsWindowTest, AFabDateTypedIntoTheGridAddsThatDaysStandingOrdersOnce)
{
    start();
    // Flooring Today gives the date serial without its time, and the same day is typed in short
    // date form.
    const double today = std::floor(Today());
    const QString typed = ShortDateText(today);
    event(WeekdayName(today), "STANDING", 1);
    // The event for the next weekday must not be added when today's date is typed.
    event(WeekdayName(today + 1), "NOT TODAY", 2);
    reopenEvents();
    list().first();
    const qint64 first = schedule().FocusedJobId();
    list().next();
    const qint64 second = schedule().FocusedJobId();

    // With auto-add off, typing the date only stores it; no standing order is added.
    schedule().RecurringAutoAdd = false;
    type(first, "colPlannedDlvDate", typed);
    EXPECT_DOUBLE_EQ(std::trunc(VarToDateDef(list().value(list().rowOfId(first), "PlannedDlvDate"))), today);
    EXPECT_TRUE(jobsNamed("STANDING").isEmpty());

    schedule().RecurringAutoAdd = true;
    type(second, "colPlannedDlvDate", typed);
    const QList<QVariantList> added = jobsNamed("STANDING");
    ASSERT_EQ(added.size(), 1);
    double day = 0;
    ASSERT_TRUE(StorageTextToDateSerial(added[0].value(1).toString(), day));
    EXPECT_DOUBLE_EQ(std::trunc(day), today);
    // 36 characters is the length of a UUID in its hyphenated text form.
    EXPECT_EQ(added[0].value(3).toString().size(), 36);
    // The new job heads its day.
    EXPECT_EQ(added[0].value(2).toInt(), 1);
    EXPECT_TRUE(jobsNamed("NOT TODAY").isEmpty());

    // The same day again adds nothing more.
    type(first, "colPlannedDlvDate", typed);
    // Typing the first job's date again, now with auto-add on, finds today's standing order
    // already added.
    EXPECT_EQ(jobsNamed("STANDING").size(), 1);
}

TEST_F(JobsWindowTest, AddJobAndDeleteJobFromTheGridMenu)
{
    start();
    const int before = list().recordCount();
    gridItem(I::PopUpAddJob)->trigger();
    Drain();
    ASSERT_EQ(list().recordCount(), before + 1);
    const qint64 id = schedule().FocusedJobId();
    EXPECT_EQ(VarToTrimmedStr(stored(id, "ListerName")), "Pat Lister");
    // The new job gets Priority 0, stored as a value rather than left null.
    EXPECT_EQ(stored(id, "Priority").toInt(), 0);
    EXPECT_FALSE(stored(id, "Priority").isNull());
    EXPECT_EQ(stored(id, "JobID").toString().size(), 36);
    EXPECT_FALSE(window->InternalEdit);

    // The selection is set directly, so Delete Job acts on the job just added.
    editing().SelectedIds = {id};
    editing().SelectedCount = 1;
    // The queued IDYES answers the confirmation box shown by Delete Job.
    prompter.answers.push_back(IDYES);
    gridItem(I::PopUpDeleteJob)->trigger();
    Drain();
    EXPECT_EQ(prompter.lastText(), "Are you sure you want to remove the selected Job");
    EXPECT_EQ(stored(id, "ID").toString(), "<no row>");
    EXPECT_EQ(list().recordCount(), before);
}

TEST_F(JobsWindowTest, APickedStandingOrderTakesTheClickedJobsDayAndPlace)
{
    start();
    // The clicked job: a dated job of the list.
    qint64 clicked = 0;
    // The clicked job is the first dated job whose Priority lies from 1 to 998, so it has a real
    // place on its day.
    for (int r = 0; r < list().recordCount() && !clicked; ++r)
        if (!IsNullValue(list().value(r, "PlannedDlvDate")) && VarToIntDef(list().value(r, "Priority")) > 0
            && VarToIntDef(list().value(r, "Priority")) < 999)
            clicked = list().value(r, "ID").toLongLong();
    ASSERT_GT(clicked, 0);
    const int place = stored(clicked, "Priority").toInt();
    double day = 0;
    ASSERT_TRUE(StorageTextToDateSerial(stored(clicked, "PlannedDlvDate").toString(), day));
    // The event's weekday is Friday, yet the added job must take the clicked job's date, not
    // Friday's.
    event("Friday", "PICKED", 1);
    reopenEvents();
    ASSERT_TRUE(list().locateId(clicked));

    QString caption;
    // This replaces the dialog's run. It checks that one event is listed, ticks row 0 and closes
    // with OK.
    jobs().showDialog = [&caption](TfrmRecurring &d) {
        caption = d.captionText();
        Dataset &events = *d.findChild<BandedGridView *>("tvRecurring")->tableModel()->dataset();
        EXPECT_EQ(events.recordCount(), 1);
        d.colRecurringSelectedPropertiesChange(0);
        d.done(mrOk);
        return int(mrOk);
    };
    gridItem(I::PopUpAddRecurring)->trigger();
    Drain();
    EXPECT_EQ(caption, "Adding a Recurring Event Manually to the Jobs database");
    const QList<QVariantList> added = jobsNamed("PICKED");
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].value(2).toInt(), place);
    // The picked job takes the clicked job's place, and the clicked job moves down one: place 3
    // gives 3 to the new job and 4 to the clicked one.
    EXPECT_EQ(stored(clicked, "Priority").toInt(), place + 1);
    double stamp = 0;
    ASSERT_TRUE(StorageTextToDateSerial(added[0].value(1).toString(), stamp));
    EXPECT_DOUBLE_EQ(std::trunc(stamp), std::trunc(day));
    // The events list is back on its own query: every event, by SortOrder.
    EXPECT_TRUE(schedule().session.adsRecurring->sql().contains("SortOrder"));
}

} // namespace
