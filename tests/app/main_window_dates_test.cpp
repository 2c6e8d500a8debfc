// The main window's date commands on the sample program folder: the pop-up
// date editor over the selected jobs (week keys, places in the new group,
// the confirmation and its words), the quantity follow-up after a date
// command, Shipped Today, dragging a job onto another row, and the two File
// menu launchers.
#include "app/ExcDialogFilter.h"
#include "app/MainFrm.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/DateDialogs.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridHooks.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QAction>
#include <QCalendarWidget>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace branches_test;

namespace {

struct Job {
    const char *name;
    int dayOffset;   // from today; < -100: no Fab date
    int priority;
};

// Fixture for the date commands on the sample folder. Jobs are built by name, dates are read back
// as day serials, and chosen window messages can be recorded instead of run.
class DatesTest : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallMenusWiring(DefaultMainWindowHooks());
        InstallDatesWiring(DefaultMainWindowHooks());
    }
    TfrmMain &start(bool admin = true)
    {
        // The callback sets the window's rights once it starts.
        return startGridWindow([admin](TfrmMain &w) { w.Settings.rights.AdminRights = admin; });
    }
    TMainDates &dates() { return *DatesOf(*window); }
    double day(int offset) const { return std::floor(Today()) + offset; }

    // The schedule holds exactly these jobs (each its own family).
    void jobs(std::initializer_list<Job> list)
    {
        // The warehouse is read from an existing row before every row is deleted.
        auto c = file();
        const QVariant warehouse = c->scalar("SELECT Warehouse FROM JobHeader");
        c->execute("DELETE FROM JobHeader");
        ids.clear();
        // Every job has SplitLevel 0, LinePieces of 10 × priority (so A at priority 1 gets 10) and
        // LineDone 0. A dated job gets its ship-week key from NextShipWeekdaySerial, and an offset
        // below -100 leaves both dates null.
        for (const Job &j : list)
            ids[j.name] = c->insertReturningId(
                "INSERT INTO JobHeader (PlannedDlvDate, PlannedDlvWeek, Priority, \"project name\", CompanyName, "
                "JobID, Warehouse, SplitLevel, LinePieces, LineDone) VALUES (?,?,?,?,?,?,?,0,?,0)",
                {j.dayOffset < -100 ? QVariant() : QVariant::fromValue(TDateTime(day(j.dayOffset))),
                 j.dayOffset < -100 ? QVariant()
                                    : QVariant::fromValue(TDateTime(NextShipWeekdaySerial(day(j.dayOffset)))),
                 j.priority, QString::fromLatin1(j.name), QStringLiteral("Co"), QString::fromLatin1(j.name),
                 warehouse, 10 * j.priority});
        // LoadScheduleData is called with 0, so no job id is passed to focus.
        schedule().LoadScheduleData(0);
        Drain();
    }
    void focus(const char *name)
    {
        const qint64 id = ids.value(name);
        // ASSERT inside a void helper ends only this helper, so the caller goes on without a
        // focused row.
        ASSERT_TRUE(list().locateId(id));
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(id)));
        tv().clearRowSelection();
    }
    // Selects the jobs in this order and opens the grid menu (which gathers them).
    void select(std::initializer_list<const char *> names)
    {
        // The first name gives the focused row, whose date the editor starts from.
        focus(*names.begin());
        for (const char *n : names)
            tv().selectSourceRow(list().rowOfId(ids.value(n)));
        QMenu &menu = *GridPaintOf(*window)->PopupMenuGrid;
        menu.popup(QPoint(10, 10));
        Drain();
        menu.hide();
        Drain();
    }
    // The jobs of a day (no date: offset < -100) as "name:priority" in priority order.
    QString group(int offset)
    {
        QStringList out;
        // An offset below -100 matches the jobs with no date. Otherwise, date() compares calendar
        // days bound as storage text.
        const QString where = offset < -100 ? QString("PlannedDlvDate IS NULL")
                                            : QString("date(PlannedDlvDate) = date(?)");
        const QVariantList binds = offset < -100 ? QVariantList() : QVariantList{DateSerialToStorageText(day(offset))};
        for (const QVariantList &r :
             file()->rows("SELECT JobID, Priority FROM JobHeader WHERE " + where + " ORDER BY Priority, ID", binds))
            out << r.value(0).toString() + ":" + r.value(1).toString();
        return out.join(' ');
    }
    // Text values are parsed as storage text, and other values are converted with
    // TryVarToDateTime. A null field or a failed parse answers NoDate.
    double dateOf(const char *name, const QString &field)
    {
        double serial = NoDate;
        const QVariant v = stored(ids.value(name), field);
        if (v.isNull())
            return NoDate;
        if (v.metaType().id() == QMetaType::QString)
            return StorageTextToDateSerial(v.toString(), serial) ? serial : NoDate;
        if (!TryVarToDateTime(v, serial))
            return NoDate;
        return serial;
    }
    // Records the messages of these numbers (their work is replaced).
    void record(std::initializer_list<unsigned> numbers)
    {
        // The message's work is replaced, so a recorded message only lands in `seen` and has no
        // effect.
        for (unsigned n : numbers)
            window->SetMessageWork(n, [this](WindowMessage &m) { seen << m; });
    }
    QList<unsigned> seenNumbers() const
    {
        QList<unsigned> out;
        for (const WindowMessage &m : seen)
            out << m.msg;
        return out;
    }
    void typeDate(const QString &text)
    {
        // The text is set, and Return commits it as if typed.
        dates().cboPopupShipDate->setText(text);
        QTest::keyClick(dates().cboPopupShipDate, Qt::Key_Return);
        Drain();
    }
    QHash<QString, qint64> ids;
    QList<WindowMessage> seen;
};

// --- the pop-up date editor ----------------------------------------------------------------------------

TEST_F(DatesTest, ThreeJobsGivenANewFabDateEndTheNewGroupInSelectionOrder)
{
    start();
    // A to E are on today in places 1 to 5, and X and Y are two days on.
    jobs({{"A", 0, 1}, {"B", 0, 2}, {"C", 0, 3}, {"D", 0, 4}, {"E", 0, 5}, {"X", 2, 1}, {"Y", 2, 2}});
    select({"C", "A", "E"});
    EXPECT_EQ(dates().cboPopupShipDate->isVisible(), false);
    dates().mnuPopUpFabDateClick();
    EXPECT_TRUE(dates().cboPopupShipDate->isVisible());
    EXPECT_TRUE(dates().cboPopupShipDate->droppedDown());
    EXPECT_EQ(dates().PopupDateField, "PlannedDlvDate");
    // The editor starts from the focused row's date: C's date, today.
    EXPECT_EQ(dates().cboPopupShipDate->date(), std::optional<double>(day(0)));   // the focused row's date
    typeDate(ShortDateText(day(2)));

    // Confirmation of date changes is off by default, so no box is asked.
    EXPECT_TRUE(prompter.boxes.isEmpty());   // confirmation off
    EXPECT_TRUE(dates().PopupDateChanged);
    for (const char *n : {"A", "C", "E"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(dateOf(n, "PlannedDlvDate"), day(2));
        EXPECT_EQ(dateOf(n, "PlannedDlvWeek"), NextShipWeekdaySerial(day(2)));
        // The week key for two days on falls on a Sunday.
        EXPECT_EQ(DateSerialToQDate(dateOf(n, "PlannedDlvWeek")).dayOfWeek(), Qt::Sunday);
    }
    // The moved jobs follow X and Y in selection order: C, then A, then E.
    EXPECT_EQ(group(2), "X:1 Y:2 C:3 A:4 E:5");
    EXPECT_EQ(group(0), "B:2 D:4");   // the group left keeps its numbers
}

TEST_F(DatesTest, AnEmptiedEditorAsksWithUnassignedAndClearsOnlyOnYes)
{
    start();
    // N has no date. It shows where cleared jobs land.
    jobs({{"A", 0, 1}, {"B", 0, 2}, {"C", 0, 3}, {"N", -1000, 1}});
    window->Settings.options.ConfirmDateReassignment = true;
    select({"A", "B"});
    dates().mnuPopUpFabDateClick();

    prompter.answers = {IDNO};
    // An empty text means the date is being cleared, and the confirmation says "Unassigned". Only
    // the first selected job, A, is named in the box.
    typeDate(QString());
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].text, "Reassign Fab date to\r\nUnassigned for job:\r\nA");
    EXPECT_EQ(prompter.boxes[0].caption, "CONFIRMATION");
    // The confirmation is a timed box.
    EXPECT_EQ(prompter.boxes[0].kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(group(0), "A:1 B:2 C:3");
    EXPECT_FALSE(dates().PopupDateChanged);

    // Left to time out: no change either.
    typeDate(QString());
    EXPECT_EQ(group(0), "A:1 B:2 C:3");

    prompter.answers = {IDYES};
    typeDate(QString());
    for (const char *n : {"A", "B"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(dateOf(n, "PlannedDlvDate"), NoDate);
        EXPECT_EQ(dateOf(n, "PlannedDlvWeek"), NoDate);
    }
    // The cleared jobs follow N in the no-date group, taking places 2 and 3.
    EXPECT_EQ(group(-1000), "N:1 A:2 B:3");
}

TEST_F(DatesTest, EachCommandAsksWithItsOwnWord)
{
    start();
    jobs({{"A", 0, 1}});
    window->Settings.options.ConfirmDateReassignment = true;
    struct Case {
        const char *name;
        // Pointer to the TMainDates command that opens the editor.
        void (TMainDates::*command)();
        bool showFab;
        // ShowFabNotLoad chooses only the word for PlannedDlvDate, "Fab" or "Load". The ship-date
        // and shipped-date commands both ask with "To Be Shipped".
        const char *field;
        const char *word;
    };
    const Case cases[] = {
        {"Fab", &TMainDates::mnuPopUpFabDateClick, true, "PlannedDlvDate", "Fab"},
        {"Load", &TMainDates::mnuPopUpFabDateClick, false, "PlannedDlvDate", "Load"},
        {"to be shipped", &TMainDates::mnuPopUpShipDateClick, true, "ToBeShipped", "To Be Shipped"},
        {"to be shipped after Load", &TMainDates::mnuPopUpShipDateClick, false, "ToBeShipped", "To Be Shipped"},
        {"shipped", &TMainDates::mnuPopUpShippedDateClick, true, "ShippedDate", "To Be Shipped"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        window->Settings.view.ShowFabNotLoad = k.showFab;
        select({"A"});
        (dates().*k.command)();
        EXPECT_EQ(dates().PopupDateField, k.field);
        prompter.boxes.clear();
        // Each case answers No, so no date is written.
        prompter.answers = {IDNO};
        typeDate(ShortDateText(day(1)));
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.boxes[0].text,
                  QString("Reassign %1 date to\r\n%2 for job:\r\nA").arg(k.word, ShortDateText(day(1))));
        // Escape closes the editor before the next case opens it again.
        QTest::keyClick(dates().cboPopupShipDate, Qt::Key_Escape);
        Drain();
    }
    // After all five refusals the dates are as they were built.
    EXPECT_EQ(dateOf("A", "PlannedDlvDate"), day(0));
    EXPECT_TRUE(stored(ids["A"], "ToBeShipped").isNull());
    EXPECT_TRUE(stored(ids["A"], "ShippedDate").isNull());
}

TEST_F(DatesTest, AQuantityCellFocusedChangesNoQuantityOfTheJobsGivenADate)
{
    start();
    jobs({{"A", 0, 1}, {"B", 0, 2}, {"X", 2, 1}});
    // LinePieces was inserted as 10 × priority: A has 10 and B has 20.
    ASSERT_EQ(stored(ids["A"], "LinePieces").toInt(), 10);
    ASSERT_EQ(stored(ids["B"], "LinePieces").toInt(), 20);
    select({"A", "B"});
    const int column = schedule().layoutJob.columnOf("colLinePieces");
    ASSERT_GE(column, 0);
    // The quantity column is made visible and focused, so the date command opens while a quantity
    // cell has the focus.
    schedule().layoutJob.setColumnVisible(column, true);
    tv().setFocusedColumn(column);
    ASSERT_EQ(tv().focusedColumn(), column);
    record({WM_APPLYQUANTITYEDIT});
    dates().mnuPopUpFabDateClick();
    // The focused quantity field is taken as the edit field when the command opens.
    EXPECT_EQ(schedule().EditState.EditFieldName, "LinePieces");
    typeDate(ShortDateText(day(2)));
    // One follow-up for the whole command, with no column: relocation and
    // the totals check only.
    ASSERT_EQ(seen.size(), 1);
    // wParam 0 names no column, so no quantity is applied to the moved jobs.
    EXPECT_EQ(seen[0].wParam, WPARAM(0));
    EXPECT_EQ(stored(ids["A"], "LinePieces").toInt(), 10);
    EXPECT_EQ(stored(ids["B"], "LinePieces").toInt(), 20);
    EXPECT_EQ(dateOf("A", "PlannedDlvDate"), day(2));
    EXPECT_EQ(dateOf("B", "PlannedDlvDate"), day(2));
}

TEST_F(DatesTest, TheShippedDateCommandWritesTheShippedDateOnly)
{
    start();
    jobs({{"A", 0, 1}, {"B", 0, 2}});
    select({"B"});
    // Three messages are recorded so the test can check which ones this command sends.
    record({WM_RENUMBERPRIORITY, WM_RECURRINGAUTOADD, WM_APPLYQUANTITYEDIT});
    dates().mnuPopUpShippedDateClick();
    typeDate(ShortDateText(day(-1)));
    EXPECT_EQ(dateOf("B", "ShippedDate"), day(-1));
    EXPECT_TRUE(stored(ids["B"], "ToBeShipped").isNull());
    EXPECT_TRUE(stored(ids["B"], "ToBeShippedWeek").isNull());
    EXPECT_EQ(dateOf("B", "PlannedDlvDate"), day(0));
    // The shipped date sends only the quantity follow-up: no renumbering and no recurring add.
    EXPECT_EQ(seenNumbers(), QList<unsigned>{WM_APPLYQUANTITYEDIT});
    // The group is untouched because the planned date did not change.
    EXPECT_EQ(group(0), "A:1 B:2");
}

TEST_F(DatesTest, TheToBeShippedCommandWritesItsWeekKeyAndQueuesTheRecurringAdd)
{
    start();
    jobs({{"A", 0, 1}});
    // The schedule is grouped by to-be-shipped date, so this command moves A between groups.
    schedule().DateGroupField = "ToBeShipped";
    select({"A"});
    record({WM_RENUMBERPRIORITY, WM_RECURRINGAUTOADD, WM_APPLYQUANTITYEDIT});
    dates().mnuPopUpShipDateClick();
    typeDate(ShortDateText(day(3)));
    EXPECT_EQ(dateOf("A", "ToBeShipped"), day(3));
    EXPECT_EQ(dateOf("A", "ToBeShippedWeek"), NextShipWeekdaySerial(day(3)));
    EXPECT_EQ(seenNumbers(), (QList<unsigned>{WM_RENUMBERPRIORITY, WM_RECURRINGAUTOADD, WM_APPLYQUANTITYEDIT}));
    // The renumber message carries the job's id in wParam and -1 in lParam.
    EXPECT_EQ(seen[0].wParam, WPARAM(ids["A"]));
    EXPECT_EQ(seen[0].lParam, LPARAM(-1));
    // The recurring add takes the date just written.
    EXPECT_EQ(GridEditingOf(*window)->RecurringAddDate, day(3));
}

TEST_F(DatesTest, EscapeAndTheCalendarEndTheEditorWithoutWriting)
{
    start();
    jobs({{"A", 0, 1}});
    select({"A"});
    dates().mnuPopUpFabDateClick();
    TPopupDateEdit *editor = dates().cboPopupShipDate;
    // Paging months writes nothing.
    editor->calendar()->showNextMonth();
    Drain();
    EXPECT_EQ(dateOf("A", "PlannedDlvDate"), day(0));
    QTest::keyClick(editor, Qt::Key_Escape);
    Drain();
    EXPECT_FALSE(dates().PopupDateChanged);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(dateOf("A", "PlannedDlvDate"), day(0));

    // A day picked in the dropped-down calendar is written, and the editor closes.
    dates().mnuPopUpFabDateClick();
    ASSERT_TRUE(editor->droppedDown());
    // The signal is emitted directly, as a click on that day in the calendar would emit it.
    emit editor->calendar()->clicked(DateSerialToQDate(day(1)));
    Drain();
    EXPECT_EQ(dateOf("A", "PlannedDlvDate"), day(1));
    EXPECT_FALSE(editor->isVisible());
}

TEST_F(DatesTest, LeavingTheEditorAfterAToBeShippedDateInTheBoardExportsTheWorkbook)
{
    // The second argument starts the window in the mode with no warehouse, which the assert
    // confirms.
    startGridWindow([](TfrmMain &w) { w.Settings.rights.AdminRights = true; }, true);
    ASSERT_TRUE(NoneWarehouseMode);
    jobs({{"A", 0, 1}});
    QList<AdminWindow> opened;
    // Admin windows are recorded instead of shown.
    MenusOf(*window)->windows.showAdminWindow = [&](AdminWindow w, QWidget *) {
        opened << w;
        return 0;
    };
    // Left without a date written: no export.
    select({"A"});
    dates().mnuPopUpShipDateClick();
    // Leaving the editor before any date is written exports nothing.
    dates().cboPopupShipDateExit();
    EXPECT_TRUE(opened.isEmpty());

    dates().mnuPopUpShipDateClick();
    typeDate(ShortDateText(day(1)));
    // Leaving twice after one written date opens the transfer window once.
    dates().cboPopupShipDateExit();   // the editor loses the focus (once)
    dates().cboPopupShipDateExit();
    EXPECT_EQ(opened, QList<AdminWindow>{AdminWindow::XlsTransfer});
    EXPECT_EQ(dateOf("A", "ToBeShipped"), day(1));
}

// --- Shipped Today ----------------------------------------------------------------------------------------

TEST_F(DatesTest, ShippedTodaySetsTheShippedDateAndAnEmptyToBeShippedWithItsPlace)
{
    start();
    // T sits on today at place 998. S and U are tomorrow's, and S already has a to-be-shipped date
    // five days on.
    jobs({{"T", 0, 998}, {"S", 1, 1}, {"U", 1, 2}});
    file()->execute("UPDATE JobHeader SET ToBeShipped=?, ToBeShippedWeek=? WHERE ID=?",
                    {DateSerialToStorageText(day(5)), DateSerialToStorageText(NextShipWeekdaySerial(day(5))),
                     ids["S"]});
    schedule().RequeryKeepPosition();
    Drain();
    select({"S", "U"});
    record({WM_REQUERYSCHEDULE});
    dates().mnuPopUpShippedTodayClick();
    // InternalEdit is already cleared before the queued work is drained.
    EXPECT_FALSE(window->InternalEdit);
    Drain();
    EXPECT_EQ(seenNumbers(), QList<unsigned>{WM_REQUERYSCHEDULE});
    // Set: only the shipped date.
    EXPECT_EQ(dateOf("S", "ShippedDate"), day(0));
    // A job that already had a to-be-shipped date gets only its shipped date and keeps its place.
    EXPECT_EQ(dateOf("S", "ToBeShipped"), day(5));
    EXPECT_EQ(stored(ids["S"], "Priority").toInt(), 1);
    // Empty: today, its week key and the place after 998 (1000).
    EXPECT_EQ(dateOf("U", "ShippedDate"), day(0));
    EXPECT_EQ(dateOf("U", "ToBeShipped"), day(0));
    EXPECT_EQ(dateOf("U", "ToBeShippedWeek"), NextShipWeekdaySerial(day(0)));
    // U gets today as its to-be-shipped date and is placed after T's 998, at 1000.
    EXPECT_EQ(stored(ids["U"], "Priority").toInt(), 1000);
}

TEST_F(DatesTest, AFailedShippedTodayPostSaysSoAndGoesOn)
{
    start();
    jobs({{"A", 0, 1}, {"B", 0, 2}});
    select({"A", "B"});
    // Another copy deleted A: its post fails, B still ships.
    file()->execute("DELETE FROM JobHeader WHERE ID=?", {ids["A"]});
    dates().mnuPopUpShippedTodayClick();
    Drain();
    bool problem = false;
    // The first box with caption "Problem" must carry the database text. Other boxes are not
    // checked.
    for (const PromptRequest &r : prompter.boxes)
        if (r.caption == "Problem") {
            problem = true;
            EXPECT_EQ(r.text, "There was a problem connecting to the database.\r\n\r\n"
                              "Change not made.  Please try again.");
        }
    EXPECT_TRUE(problem);
    EXPECT_EQ(dateOf("B", "ShippedDate"), day(0));
}

TEST_F(DatesTest, AValidatedShippedDateRequeriesTheScheduleWhileConnected)
{
    start();
    jobs({{"A", 0, 1}});
    record({WM_REQUERYSCHEDULE});
    // The validation hook is called directly for A's row, in the shipped-date column.
    GridCellContext cell;
    cell.sourceRow = list().rowOfId(ids["A"]);
    cell.column = schedule().layoutJob.columnOf("colShippedDate");
    ASSERT_GE(cell.column, 0);
    QVariant value = ShortDateText(day(0));
    // An accepted shipped date in this column queues a schedule requery.
    EXPECT_TRUE(tv().hooks().validate(cell, value).accepted);
    Drain();
    EXPECT_EQ(seenNumbers(), QList<unsigned>{WM_REQUERYSCHEDULE});
    // Another column: not this validator's.
    seen.clear();
    cell.column = schedule().layoutJob.columnOf("colCompanyName");
    value = QStringLiteral("Co");
    // In any other column this validator sends nothing.
    tv().hooks().validate(cell, value);
    Drain();
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(DatesTest, TheEditorOpensOverTheFocusedRowFromItsAnchorColumn)
{
    start();
    jobs({{"A", 0, 1}});
    select({"A"});
    const int weight = schedule().layoutJob.columnOf("colWeight");
    ASSERT_GE(weight, 0);
    schedule().layoutJob.setColumnVisible(weight, true);
    Drain();
    dates().mnuPopUpShippedDateClick();
    const QRect cell = tv().cellRect(tv().focusedVisibleRow(), weight);
    // The editor's x is the weight column's cell left edge on the focused row, mapped from the
    // viewport into the window.
    EXPECT_EQ(dates().cboPopupShipDate->x(), tv().viewport()->mapTo(window.get(), cell.topLeft()).x());
    QTest::keyClick(dates().cboPopupShipDate, Qt::Key_Escape);
    Drain();
    // Its column hidden: the editor stands at 400.
    schedule().layoutJob.setColumnVisible(weight, false);
    Drain();
    dates().mnuPopUpShippedDateClick();
    // With the weight column hidden, the editor stands at x 400.
    EXPECT_EQ(dates().cboPopupShipDate->x(), 400);
}

// --- drag and drop ---------------------------------------------------------------------------------------------

class DropTest : public DatesTest {
protected:
    // Drags from one row and drops on another. A null target drops on row -1, a row with no job.
    void drop(const char *dragged, const char *target)
    {
        dates().tvJobStartDrag(list().rowOfId(ids.value(dragged)));
        EXPECT_EQ(dates().DraggedJobId, ids.value(dragged));
        dates().tvJobDragDrop(target ? list().rowOfId(ids.value(target)) : -1);
        // Right after the drop, DropInProgress equals the admin right, and the draining below must
        // clear it again.
        EXPECT_EQ(schedule().DropInProgress, window->Settings.rights.AdminRights);
        Drain();
        EXPECT_FALSE(schedule().DropInProgress);
        // Once the drop is done, the dragged id is reset to 0.
        EXPECT_EQ(dates().DraggedJobId, 0);
    }
};

TEST_F(DropTest, WithinTheGroupOntoPlaceTwo)
{
    start();
    jobs({{"A", 0, 1}, {"B", 0, 2}, {"C", 0, 3}, {"D", 0, 4}, {"E", 0, 5}});
    window->Settings.options.ConfirmDateReassignment = true;
    // A drop within its own day asks nothing, even with confirmation on. D takes B's place 2, and
    // B and C move down one place.
    drop("D", "B");
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(group(0), "A:1 D:2 B:3 C:4 E:5");
}

TEST_F(DropTest, OntoItsOwnRowNothingChanges)
{
    start();
    jobs({{"A", 0, 1}, {"B", 0, 2}, {"C", 0, 3}});
    record({WM_RENUMBERPRIORITY, WM_RENUMBERAFTERDATEMOVE});
    drop("B", "B");
    // A drop onto its own row sends neither renumber message.
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(group(0), "A:1 B:2 C:3");
}

TEST_F(DropTest, OntoAnotherDayRenumbersBothGroups)
{
    start();
    jobs({{"A", 0, 1}, {"B", 0, 2}, {"C", 0, 3}, {"X", 2, 1}, {"Y", 2, 2}});
    window->Settings.options.ConfirmDateReassignment = false;
    drop("B", "Y");
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(group(0), "A:1 C:2");
    // Both days are renumbered: A and C close up the old day, and B takes Y's place on the new
    // day.
    EXPECT_EQ(group(2), "X:1 B:2 Y:3");
    EXPECT_EQ(dateOf("B", "PlannedDlvWeek"), NextShipWeekdaySerial(day(2)));
}

TEST_F(DropTest, TheConfirmationAnsweredNoMovesNothing)
{
    start();
    jobs({{"A", 0, 1}, {"X", 2, 1}});
    window->Settings.options.ConfirmDateReassignment = true;
    prompter.answers = {IDNO};
    drop("A", "X");
    ASSERT_EQ(prompter.boxes.size(), 1);
    // The drop asks with the same text as the editor, naming the target's day and the job.
    EXPECT_EQ(prompter.boxes[0].text, "Reassign Fab date to\r\n" + ShortDateText(day(2)) + " for job:\r\nA");
    EXPECT_EQ(group(0), "A:1");
}

TEST_F(DropTest, OntoAGroupRowNothingMoves)
{
    start();
    jobs({{"A", 0, 1}, {"X", 2, 1}});
    record({WM_RENUMBERPRIORITY, WM_RENUMBERAFTERDATEMOVE});
    // Row -1 has no job, so nothing moves and nothing is renumbered.
    drop("A", nullptr);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(group(0), "A:1");
}

TEST_F(DropTest, ACancelledDragLeavesTheScheduleFreeToLoad)
{
    start();
    jobs({{"A", 0, 1}, {"X", 2, 1}});
    GridHooks &h = tv().hooks();
    GridDragInfo info;
    info.sourceRow = list().rowOfId(ids["A"]);
    h.dragStarted(info);
    // The flag is set by hand after the drag starts. The cancel must still clear it.
    schedule().DropInProgress = true;   // as a drop on its way out would leave it
    h.dragCancelled(info);
    Drain();
    EXPECT_FALSE(schedule().DropInProgress);
    // A reload runs and shows a row added meanwhile.
    const qint64 added = file()->insertReturningId(
        "INSERT INTO JobHeader (PlannedDlvDate, Priority, \"project name\", JobID, Warehouse) "
        "SELECT PlannedDlvDate, 2, 'Z', 'Z', Warehouse FROM JobHeader WHERE ID=?",
        {ids["A"]});
    schedule().LoadScheduleData(0);
    Drain();
    EXPECT_GE(list().rowOfId(added), 0);
}

TEST_F(DropTest, WithoutAdministratorRightsNoDragIsAccepted)
{
    start(false);
    jobs({{"A", 0, 1}, {"X", 2, 1}});
    GridDragInfo info;
    info.sourceRow = list().rowOfId(ids["A"]);
    // Without administrative rights the drag-over is refused, and a drop does not move the job.
    EXPECT_FALSE(dates().tvJobDragOver(info));
    drop("A", "X");
    EXPECT_EQ(group(0), "A:1");
    // The same drag is accepted once the rights are granted.
    window->Settings.rights.AdminRights = true;
    EXPECT_TRUE(dates().tvJobDragOver(info));
}

TEST_F(DropTest, AJobWithDonePiecesIsAskedAboutAPartialMove)
{
    start();
    jobs({{"A", 0, 1}, {"X", 2, 1}});
    // Four pieces of A are done, so a move to another day asks about a partial move.
    file()->execute("UPDATE JobHeader SET LineDone=4 WHERE ID=?", {ids["A"]});
    schedule().RequeryKeepPosition();
    Drain();
    window->Settings.options.AllowMultipleDayDistribution = true;
    QList<double> splits;
    // The split is recorded with its target serial instead of being made.
    dates().SplitOffRemaining = [&](const QVariant &v) {
        double serial = 0;
        TryVarToDateTime(v, serial);
        splits << serial;
    };
    prompter.answers = {IDYES};
    drop("A", "X");
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].text, "Do you wish to just move the portions not yet DONE?");
    EXPECT_EQ(prompter.boxes[0].caption, "Leave Done portions at original date?");
    EXPECT_NE(prompter.boxes[0].kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(splits, QList<double>{day(2)});
    // Yes splits off the rest at X's day and leaves A in place.
    EXPECT_EQ(group(0), "A:1");   // split, not moved

    prompter.boxes.clear();
    prompter.answers = {IDNO};
    drop("A", "X");
    EXPECT_EQ(prompter.boxes.size(), 1);
    // No moves the whole job: A takes X's place 1 and X moves to 2.
    EXPECT_EQ(group(2), "A:1 X:2");
}

TEST_F(DropTest, TheFilterSeesADropInProgress)
{
    start();
    ASSERT_TRUE(bool(TheExcFilterHooks().context));
    schedule().DropInProgress = true;
    // The exception filter reads DropInProgress live through the hooks' context.
    EXPECT_TRUE(TheExcFilterHooks().context().dropInProgress);
    schedule().DropInProgress = false;
    EXPECT_FALSE(TheExcFilterHooks().context().dropInProgress);
    // The hooks are reset so later tests start without this window's context.
    ResetExcFilterHooks();
}

// --- File menu ----------------------------------------------------------------------------------------------

TEST_F(DatesTest, TheLaunchersShowTheirDialogsOnlyWhileTheScheduleIsOpen)
{
    start();
    QStringList shown;
    bool pausedMeanwhile = false;
    dates().showDialog = [&](QDialog &d) {
        shown << d.objectName();
        // Records whether background work was paused while the dialog showed.
        pausedMeanwhile = window->BackgroundPaused;
        return int(mrCancel);
    };
    // While the schedule is suspended, both launchers show nothing.
    window->ScheduleSuspended = true;
    dates().mnuFileAssignShippeddatefromShipdateClick();
    dates().mnuFileSetFabShippedDateGroupingClick();
    EXPECT_TRUE(shown.isEmpty());
    window->ScheduleSuspended = false;
    MenusOf(*window)->item("mnuFileAssignShippeddatefromShipdate")->trigger();
    EXPECT_TRUE(pausedMeanwhile);
    MenusOf(*window)->item("mnuFileSetFabShippedDateGrouping")->trigger();
    // With the schedule open, each menu item shows its own dialog, named by object name.
    EXPECT_EQ(shown, QStringList({"frmShippedViaShip", "frmGetFabShipped"}));
    // The pause ends when the dialog closes.
    EXPECT_FALSE(window->BackgroundPaused);
}

TEST_F(DatesTest, TheBulkShippedDateOfTheWindowReopensTheJobList)
{
    start();
    jobs({{"A", 0, 1}, {"B", 0, 2}});
    // Only A gets a to-be-shipped date, so only A is in the bulk range.
    file()->execute("UPDATE JobHeader SET ToBeShipped=? WHERE ID=?", {DateSerialToStorageText(day(0)), ids["A"]});
    schedule().RequeryKeepPosition();
    Drain();
    dates().showDialog = [&](QDialog &d) {
        auto &dialog = static_cast<TfrmShippedViaShip &>(d);
        // The range from three days back to three days on includes A's date, today.
        dialog.SetRange(day(-3), day(3));
        dialog.btnSetShippedDateClick();
        return dialog.modalResult();
    };
    dates().mnuFileAssignShippeddatefromShipdateClick();
    EXPECT_EQ(dateOf("A", "ShippedDate"), day(0));
    // B had no to-be-shipped date, so it gets no shipped date.
    EXPECT_EQ(dateOf("B", "ShippedDate"), NoDate);
    // The reopened list no longer holds the shipped job (shipped jobs are not shown).
    EXPECT_TRUE(list().isOpen());
    EXPECT_FALSE(list().controlsDisabled());
    // The reopened list drops A, which is now shipped, and keeps B.
    EXPECT_LT(list().rowOfId(ids["A"]), 0);
    EXPECT_GE(list().rowOfId(ids["B"]), 0);
    EXPECT_FALSE(schedule().SkipRecordRules);
}

} // namespace
