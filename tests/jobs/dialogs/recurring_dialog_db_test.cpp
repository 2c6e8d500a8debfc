// The recurring events dialog over a SQLite schedule and a PostgreSQL
// schedule (there with a second warehouse whose events must stay as they
// are): the row order kept by Add, Delete and dragging, the picker, the
// colour choice, "Add ALL events Now" and what closing stores.
#include "jobs/dialogs/DateBox.h"
#include "jobs/dialogs/RecurringFrm.h"

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "grid/JobGridPaint.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "tests/jobs/dialogs/JobDialogTestSupport.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QDateEdit>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

using namespace jobdialog_test;

namespace {

// Encodes 3 March 2025, a Monday. The tests add 4 for that week's Friday, 7 for the next Monday
// and 11 for the Friday after it.
const double kMonday = EncodeDateSerial(2025, 3, 3);

// Runs each test once per store. `server()` switches the schedule query, the settings table and
// the rows of a second warehouse, W2.
class RecurringDialogTest : public JobDialogFixture {
protected:
    void SetUp() override
    {
        JobDialogFixture::SetUp();
        // Stops here if the base fixture failed or skipped the run, so nothing below touches a
        // connection that is not set up.
        if (HasFatalFailure() || IsSkipped())
            return;
        events.setConnection(c.get());
        // Hints that Selected and Show are read as booleans.
        events.setFieldTypeHint("Selected", FieldType::Boolean);
        events.setFieldTypeHint("Show", FieldType::Boolean);
        // On the server the list is limited to W1 through a bound parameter, so W2 rows never
        // enter the dataset. SQLite reads the whole table. Both are sorted by SortOrder, which the
        // row-order checks rely on.
        if (server())
            events.setSql("SELECT * FROM Recurring WHERE Warehouse=? ORDER BY SortOrder", {"W1"});
        else
            events.setSql("SELECT * FROM Recurring ORDER BY SortOrder");
        settings.setConnection(c.get());
        // The settings table is named differently on the two stores.
        settings.setSql(server() ? "SELECT * FROM JobSystem" : "SELECT * FROM system");
        settings.open();
        // Makes sure one settings row exists, so that closing the dialog has a row for
        // RecurringAuto, RecurringFrom and RecurringTo. On the server that row belongs to W1.
        if (settings.isEmpty()) {
            settings.append();
            if (server())
                settings.setValue("Warehouse", "W1");
            settings.post();
        }
        // Wires the dialog to the datasets, the auto-add flag, the INI key and the message sink
        // that the tests read back.
        services.events = &events;
        services.settings = &settings;
        services.RecurringAutoAdd = &autoAdd;
        services.Warehouse = "W1";
        services.server = server();
        services.programFolder = m_folders.programFolder();
        services.iniKey = "Tarnboard";
        services.mainWindow = &sink;
        // Records each range that "Add ALL events Now" passes on, in place of adding jobs, and
        // counts each reported failure.
        services.addAllNow = [this](double from, double to) { ranges << qMakePair(from, to); };
        services.reportFailure = [this](std::exception_ptr) { ++failures; };
    }

    // Inserts one Recurring row and returns its new ID. The four fixed columns overwrite any
    // same-named keys in `more`. Column names and bind values come from the same map walk, so they
    // stay paired.
    qint64 event(const QString &day, const QString &project, int sortOrder, const QString &wh = "W1",
                 QVariantMap more = {})
    {
        more.insert("DayOfWeek", day);
        more.insert("Project Name", project);
        more.insert("Warehouse", wh);
        more.insert("SortOrder", sortOrder);
        QStringList cols, marks;
        QVariantList binds;
        for (auto it = more.begin(); it != more.end(); ++it) {
            // Quotes names such as "Project Name" that contain a space.
            cols << SqlIdentifier(it.key());
            marks << "?";
            binds << it.value();
        }
        return c->insertReturningId(
            QString("INSERT INTO Recurring (%1) VALUES (%2)").arg(cols.join(", "), marks.join(", ")), binds);
    }
    // Five events of W1 ("E1" .. "E5" at 1 .. 5) and, on the server, three
    // of W2 at 1 .. 3.
    void fiveEvents()
    {
        // E3 is the only Wednesday event, so Add below it can show that the new row copies the
        // current row's weekday.
        for (int i = 1; i <= 5; ++i)
            ids << event(i == 3 ? "Wednesday" : "Monday", QString("E%1").arg(i), i);
        // The W2 rows reuse SortOrder 1 to 3, so any renumbering that leaks past W1 shows up as
        // changed W2 values.
        if (server())
            for (int i = 1; i <= 3; ++i)
                event("Monday", QString("OTHER%1").arg(i), i, "W2");
        // Opens only after the inserts, so the dataset sees every W1 row.
        events.open();
    }
    // project -> SortOrder of the warehouse's events, in SortOrder.
    QStringList order(const QString &wh = "W1")
    {
        QStringList out;
        // Reads the database directly rather than the dataset, so only stored values count. ID
        // breaks ties, so a duplicated SortOrder appears in insert order. A row with no project
        // prints as "=4".
        for (const QVariantList &r :
             c->rows(QString("SELECT %1, SortOrder FROM Recurring WHERE Warehouse = ? ORDER BY SortOrder, ID")
                         .arg(SqlIdentifier("Project Name")),
                     {wh}))
            out << r.value(0).toString() + "=" + r.value(1).toString();
        return out;
    }
    std::unique_ptr<TfrmRecurring> dialog()
    {
        // Builds a new dialog on each call, with no parent.
        return std::make_unique<TfrmRecurring>(nullptr, services);
    }
    // Looks up a grid column by its component name.
    int columnOf(TfrmRecurring &d, const char *name) { return d.column(QString::fromLatin1(name)); }

    Dataset events, settings;
    RecurringServices services;
    // Auto-add flag that the dialog reads and writes through `services.RecurringAutoAdd`.
    bool autoAdd = false;
    QList<QPair<double, double>> ranges;
    int failures = 0;
    // IDs of E1 to E5 in insert order, so `ids[2]` is E3 with SortOrder 3.
    QList<qint64> ids;
};

TEST_P(RecurringDialogTest, AddBelowRowThreeOpensAGapAndTakesTheCurrentWeekday)
{
    fiveEvents();
    auto d = dialog();
    // Makes E3 (SortOrder 3) current, so the new row goes at 4 and E4 and E5 move to 5 and 6.
    ASSERT_TRUE(events.locateId(ids[2]));
    d->mnuPopUpRecurringAddClick();
    const qint64 added = events.value("ID").toLongLong();
    EXPECT_FALSE(ids.contains(added));
    EXPECT_EQ(events.value("SortOrder").toInt(), 4);
    EXPECT_EQ(VarToTrimmedStr(events.value("DayOfWeek")), "Wednesday");
    EXPECT_EQ(VarToTrimmedStr(events.value("Warehouse")), "W1");
    EXPECT_EQ(order(), (QStringList{"E1=1", "E2=2", "E3=3", "=4", "E4=5", "E5=6"}));
    if (server()) {
        EXPECT_EQ(order("W2"), (QStringList{"OTHER1=1", "OTHER2=2", "OTHER3=3"}));
    }
}

TEST_P(RecurringDialogTest, PlusInTheListRunsAddAndAnEmptyListStartsOnMonday)
{
    events.open();
    auto d = dialog();
    // A plain "+" key press. The grid's key hook must report it as handled.
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::NoModifier, "+");
    ASSERT_TRUE(d->tvRecurring->hooks().keyPress(&plus));
    // With no rows there is no weekday to copy, so the first row gets SortOrder 1 and Monday.
    ASSERT_EQ(events.recordCount(), 1);
    EXPECT_EQ(events.value("SortOrder").toInt(), 1);
    EXPECT_EQ(VarToTrimmedStr(events.value("DayOfWeek")), "Monday");
}

TEST_P(RecurringDialogTest, DeleteAsksClosesTheGapAndStaysOnTheNextRow)
{
    fiveEvents();
    auto d = dialog();
    ASSERT_TRUE(events.locateId(ids[2]));
    // The first delete is answered No, so all five rows stay.
    prompter.answers.push_back(IDNO);
    d->mnuPopUpRecurringDeleteClick();
    EXPECT_EQ(prompter.lastText(), "Are you sure you want to remove: \"E3 on Wednesday\" from the table?");
    EXPECT_EQ(prompter.lastCaption(), "Confirmation");
    EXPECT_EQ(order().size(), 5);

    // The second delete is answered Yes. E3 goes, E4 and E5 close up to 3 and 4, and the current
    // row moves to E4 (`ids[3]`).
    prompter.answers.push_back(IDYES);
    d->mnuPopUpRecurringDeleteClick();
    EXPECT_EQ(order(), (QStringList{"E1=1", "E2=2", "E4=3", "E5=4"}));
    EXPECT_EQ(events.value("ID").toLongLong(), ids[3]);
    if (server()) {
        EXPECT_EQ(order("W2"), (QStringList{"OTHER1=1", "OTHER2=2", "OTHER3=3"}));
    }
}

TEST_P(RecurringDialogTest, DraggingARowOntoAnotherTakesItsPlace)
{
    fiveEvents();
    auto d = dialog();
    GridDragInfo drag;
    // Drags E5 (SortOrder 5) onto E2 (SortOrder 2). E5 takes 2, E2 to E4 move down one, and the
    // dragged row stays current.
    drag.sourceRow = events.rowOfId(ids[4]);
    drag.target.kind = GridHitKind::Cell;
    drag.target.sourceRow = events.rowOfId(ids[1]);
    ASSERT_TRUE(d->DropRow(drag));
    EXPECT_EQ(order(), (QStringList{"E1=1", "E5=2", "E2=3", "E3=4", "E4=5"}));
    EXPECT_EQ(events.value("ID").toLongLong(), ids[4]);
    if (server()) {
        EXPECT_EQ(order("W2"), (QStringList{"OTHER1=1", "OTHER2=2", "OTHER3=3"}));
    }
    // Not in the picker.
    d->SetManualAddMode(true);
    // In the picker the same drop is refused.
    EXPECT_FALSE(d->DropRow(drag));
}

TEST_P(RecurringDialogTest, ThePickerListsEachOrderOnceAndLeavesOtherWarehousesAlone)
{
    // Two ACME rows share truck T1 and one has T2. With the empty project and BETA, the picker
    // should show three rows: one per project and truck, with no empty project.
    event("Monday", "ACME", 1, "W1", {{"CompanyName", "Acme"}, {"Truck", "T1"}});
    const qint64 thursday = event("Thursday", "ACME", 2, "W1", {{"CompanyName", "Acme"}, {"Truck", "T1"}});
    event("Friday", "ACME", 3, "W1", {{"CompanyName", "Acme"}, {"Truck", "T2"}});
    event("Monday", "", 4);
    event("Tuesday", "BETA", 5);
    if (server())
        event("Monday", "OTHER", 1, "W2", {{"Selected", 1}, {"Show", 0}});
    events.open();
    // Kept so the check after the picker closes can compare against this query.
    const QString ownSql = events.sql();
    auto d = dialog();
    d->SetManualAddMode(true);
    EXPECT_EQ(d->captionText(), "Adding a Recurring Event Manually to the Jobs database");
    QStringList listed;
    for (int r = 0; r < events.recordCount(); ++r)
        listed << VarToTrimmedStr(events.value(r, "Project Name")) + "/" + VarToTrimmedStr(events.value(r, "Truck"));
    EXPECT_EQ(listed, (QStringList{"ACME/T1", "ACME/T2", "BETA/"}));
    // The Thursday ACME/T1 duplicate is stored as hidden (Show 0) rather than deleted.
    EXPECT_EQ(c->scalar("SELECT Show FROM Recurring WHERE ID = ?", {thursday}).toInt(), 0);
    if (server()) {
        EXPECT_EQ(c->scalar("SELECT Selected FROM Recurring WHERE Warehouse = 'W2'").toInt(), 1);
        EXPECT_EQ(c->scalar("SELECT Show FROM Recurring WHERE Warehouse = 'W2'").toInt(), 0);
    }
    // The picker hides the weekday column and shows the Selected column.
    EXPECT_FALSE(d->tvRecurring->bandLayout()->isColumnShown(columnOf(*d, "colRecurringDayOfWeek")));
    EXPECT_TRUE(d->tvRecurring->bandLayout()->isColumnShown(columnOf(*d, "colRecurringSelected")));

    // Clicking Select on BETA chooses it and closes the dialog.
    const int beta = events.rowOfId(c->scalar(QString("SELECT ID FROM Recurring WHERE %1 = 'BETA'")
                                                  .arg(SqlIdentifier("Project Name")))
                                        .toLongLong());
    // Clicks BETA's Selected cell inside RunModal. The returned value is the dialog's result code.
    const int result = RunModal(*d, [&] {
        BandedGridView &tv = *d->tvRecurring;
        const QRect cell = tv.cellRect(tv.visibleRowOfSource(beta), columnOf(*d, "colRecurringSelected"));
        QTest::mouseClick(tv.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_TRUE(d->EventChosen);
    // Expects BETA's ID while the list is still open, else -1.
    EXPECT_EQ(d->ChosenEventId, events.isOpen() ? c->scalar(QString("SELECT ID FROM Recurring WHERE %1 = 'BETA'")
                                                                  .arg(SqlIdentifier("Project Name")))
                                                      .toLongLong()
                                                : -1);
    // The list has its own query back.
    EXPECT_EQ(events.sql(), ownSql);
    EXPECT_EQ(events.recordCount(), 5);
}

TEST_P(RecurringDialogTest, ClosingStoresTheSwitchTheRangeAndTheSizeAlsoAfterThePicker)
{
    // Each pass writes the opposite switch, other dates and another width. The picker pass cannot
    // pass on values the editor pass left behind.
    for (bool picker : {false, true}) {
        SCOPED_TRACE(picker ? "picker" : "editor");
        fiveEvents();
        autoAdd = picker;
        auto d = dialog();
        if (picker)
            d->SetManualAddMode(true);
        // The box is set against the current flag: unchecked when the flag is true, checked when
        // false. The stored result can only come from the box.
        d->chkAutoAdd->setChecked(!picker);
        TfrmRecurring::SetDate(d->cxDateEditFrom, kMonday + (picker ? 7 : 0));
        TfrmRecurring::SetDate(d->cxDateEditTo, kMonday + (picker ? 11 : 4));
        d->resize(700 + (picker ? 10 : 0), 420);
        // Closing with OK stores the switch, both dates and the size. `requery` then reads what
        // was written.
        d->done(mrOk);
        settings.requery();
        EXPECT_EQ(VarToBoolDef(settings.value("RecurringAuto")), !picker);
        EXPECT_EQ(autoAdd, !picker);
        EXPECT_DOUBLE_EQ(VarToDateDef(settings.value("RecurringFrom")), kMonday + (picker ? 7 : 0));
        EXPECT_DOUBLE_EQ(VarToDateDef(settings.value("RecurringTo")), kMonday + (picker ? 11 : 4));
        // The width and height go to the "Recurring" section under the fixture's "Tarnboard" key.
        const IniStore ini = IniStore::forKey("Tarnboard");
        EXPECT_EQ(ini.readInteger("Recurring", "MainWidth", 0), 700 + (picker ? 10 : 0));
        EXPECT_EQ(ini.readInteger("Recurring", "MainHeight", 0), 420);
        // A new dialog starts from them.
        auto again = dialog();
        EXPECT_EQ(again->width(), 700 + (picker ? 10 : 0));
        EXPECT_EQ(again->chkAutoAdd->isChecked(), !picker);
        EXPECT_DOUBLE_EQ(TfrmRecurring::DateOf(again->cxDateEditFrom), kMonday + (picker ? 7 : 0));
        again->done(mrOk);
        // Clears both warehouses' rows and closes the list, so the next pass's `fiveEvents` starts
        // empty and reopens it.
        c->execute("DELETE FROM Recurring");
        ids.clear();
        events.close();
    }
}

TEST_P(RecurringDialogTest, AddAllNowNeedsBothDatesInOrderAndReportsAFailure)
{
    events.open();
    auto d = dialog();
    // A From of 0 counts as no date. The button then does nothing and shows no message.
    TfrmRecurring::SetDate(d->cxDateEditFrom, 0);
    TfrmRecurring::SetDate(d->cxDateEditTo, kMonday);
    d->btnAddNowClick();
    EXPECT_TRUE(ranges.isEmpty());
    EXPECT_TRUE(prompter.boxes.isEmpty());

    // From is one day after To, so the range is refused with a message.
    TfrmRecurring::SetDate(d->cxDateEditFrom, kMonday + 1);
    d->btnAddNowClick();
    EXPECT_TRUE(ranges.isEmpty());
    EXPECT_EQ(prompter.lastText(), "To date is earlier than From date.");
    EXPECT_EQ(prompter.lastCaption(), "Process not completed");

    // Equal dates are allowed and are passed on as given.
    TfrmRecurring::SetDate(d->cxDateEditFrom, kMonday);
    d->btnAddNowClick();
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0], qMakePair(kMonday, kMonday));

    RecurringServices failing = services;
    // Throws on the call. The dialog must hand the error to `reportFailure` once and not leave an
    // override cursor set.
    failing.addAllNow = [](double, double) { throw DbError(DbErrorKind::Other, "lost"); };
    TfrmRecurring f(nullptr, failing);
    TfrmRecurring::SetDate(f.cxDateEditFrom, kMonday);
    TfrmRecurring::SetDate(f.cxDateEditTo, kMonday);
    f.btnAddNowClick();
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    f.done(mrOk);
    d->done(mrOk);
}

TEST_P(RecurringDialogTest, DatesAreTakenAsTypedAndATextThatIsNoDateIsTold)
{
    events.open();
    auto d = dialog();
    d->show();
    QApplication::processEvents();
    // Typed as the user types them, slashes and all; Enter takes the text.
    auto type = [&](TDateBox *box, const QString &text) {
        box->lineEdit()->selectAll();
        QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
        QTest::keyClicks(box->lineEdit(), text);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    };
    type(d->cxDateEditFrom, "12/21/2026");
    // A two-digit year is read as 2026. The box keeps the text as typed.
    type(d->cxDateEditTo, "12/23/26");
    EXPECT_EQ(d->cxDateEditFrom->date(), QDate(2026, 12, 21));
    EXPECT_EQ(d->cxDateEditFrom->lineEdit()->text(), "12/21/2026");
    EXPECT_EQ(d->cxDateEditTo->date(), QDate(2026, 12, 23));
    EXPECT_TRUE(prompter.boxes.isEmpty());
    d->btnAddNowClick();
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0], qMakePair(EncodeDateSerial(2026, 12, 21), EncodeDateSerial(2026, 12, 23)));

    // A text that is no date is told once and not taken; "Add ALL events Now" tells it again and adds nothing.
    type(d->cxDateEditTo, "12212026");
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(),
              "Please enter a Valid date or use the selection options on the Down arrow of the calendar");
    EXPECT_EQ(prompter.lastCaption(), "Not a valid date");
    EXPECT_EQ(d->cxDateEditTo->date(), QDate(2026, 12, 23));
    d->btnAddNowClick();
    EXPECT_EQ(prompter.boxes.size(), 2);
    EXPECT_EQ(ranges.size(), 1);

    // An empty box holds no date, and its calendar opens on today.
    type(d->cxDateEditTo, "");
    EXPECT_FALSE(d->cxDateEditTo->date().isValid());
    EXPECT_EQ(TfrmRecurring::DateOf(d->cxDateEditTo), 0);
    d->cxDateEditTo->showCalendar();
    const QDate today = DateSerialToQDate(Today());
    EXPECT_EQ(d->cxDateEditTo->calendarWidget()->yearShown(), today.year());
    EXPECT_EQ(d->cxDateEditTo->calendarWidget()->monthShown(), today.month());
    // Picking a day sets the date and closes the popup.
    emit d->cxDateEditTo->calendarWidget()->clicked(QDate(2026, 12, 24));
    EXPECT_EQ(d->cxDateEditTo->date(), QDate(2026, 12, 24));
    EXPECT_FALSE(d->cxDateEditTo->calendarPopup()->isVisible());
    d->done(mrOk);
}

TEST_P(RecurringDialogTest, ThePickersBannerShowsInFullAboveTheList)
{
    events.open();
    auto d = dialog();
    d->show();
    d->SetManualAddMode(true);
    QApplication::processEvents();
    QLabel *banner = d->lblDescription;
    EXPECT_EQ(banner->text(), RecurringTexts::PickerBanner);
    // The banner must be tall enough for its wrapped text and end above the drag panel.
    EXPECT_GE(banner->height(), banner->heightForWidth(banner->width()));
    EXPECT_LE(banner->geometry().bottom(), d->drgPnlRecurring->geometry().top());
    // Saves a picture of the picker next to the executable.
    EXPECT_TRUE(d->grab().save(QCoreApplication::applicationDirPath() + "/recurring_picker.png"));
    d->done(mrOk);
}

TEST_P(RecurringDialogTest, TheColourChoiceSetsOrRemovesTheEventsColour)
{
    fiveEvents();
    // The chooser gives these colours in turn. The invalid second one makes the chooser report no
    // choice.
    QList<QColor> answers{QColor(0x11, 0x22, 0x33), QColor()};
    services.chooseColor = [&answers](const QColor &, QColor &chosen) {
        chosen = answers.takeFirst();
        return chosen.isValid();
    };
    auto d = dialog();
    ASSERT_TRUE(events.locateId(ids[0]));
    d->mnuPopUpRecurringColorClick();
    // 0x112233 is stored as 0x332211, with red in the low byte.
    EXPECT_EQ(c->scalar("SELECT Color FROM Recurring WHERE ID = ?", {ids[0]}).toInt(), 0x332211);
    // After no colour is chosen, the dialog asks about removing the colour. The Yes answer stores
    // 0.
    prompter.answers.push_back(IDYES);
    d->mnuPopUpRecurringColorClick();
    EXPECT_EQ(prompter.lastText(), "Do you want to remove the color setting?");
    EXPECT_EQ(c->scalar("SELECT Color FROM Recurring WHERE ID = ?", {ids[0]}).toInt(), 0);
}

TEST_P(RecurringDialogTest, CellsTakeTheTruckColourTheEventsColourOrTheEventContentStyle)
{
    // "Red" with Color 0x0000FF is row 0. Lower-case "red" with no colour is row 1.
    event("Monday", "RED", 1, "W1", {{"TruckColorCode", "Red"}, {"Color", 0x0000FF}});
    event("Monday", "LOWER", 2, "W1", {{"TruckColorCode", "red"}});
    events.open();
    auto d = dialog();
    const GridHooks &h = d->tvRecurring->hooks();
    auto styleOf = [&](int row, const char *column, bool focusedRow, bool focusedCell) {
        GridCellContext cell;
        cell.sourceRow = row;
        cell.column = columnOf(*d, column);
        cell.focusedRow = focusedRow;
        cell.focusedCell = focusedCell;
        // Starts from white, so a hook that leaves the style alone would show as white.
        GridCellStyle s = JobGridStyles::cxWhite;
        h.cellStyle(cell, s);
        return s;
    };
    // The exact truck code "Red" gives its truck column the full red style.
    EXPECT_EQ(styleOf(0, "colRecurringTruckColorCode", false, false), JobGridStyles::cxRed);
    // A stored 0x0000FF reads as pure red (low byte red) in the Color column.
    EXPECT_EQ(styleOf(0, "colRecurringColor", false, false).background, QColor(0xFF, 0, 0));
    // "red" matches no truck colour, so that cell falls back to the content background.
    EXPECT_EQ(styleOf(1, "colRecurringTruckColorCode", false, false).background,
              JobGridModeColours().StyleBaseContent.background);
    // On the focused row, the focused cell is navy with white text and the other cells are gold
    // with black text.
    EXPECT_EQ(styleOf(1, "colRecurringProjectName", true, true), JobGridStyles::cxNavyBlueWht);
    EXPECT_EQ(styleOf(1, "colRecurringProjectName", true, false), JobGridStyles::cxSGoldBlk);
    EXPECT_FALSE(d->tvRecurring->bandLayout()->isColumnShown(columnOf(*d, "colRecurringID")));
}

// Runs every test against SQLite and PostgreSQL. `StoreName` names each run.
INSTANTIATE_TEST_SUITE_P(Stores, RecurringDialogTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

} // namespace
