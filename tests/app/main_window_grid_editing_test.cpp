// Editing in the job grid of the main window, on the sample program folder:
// who may open an editor, a confirmed edit reaching the file whatever comes
// next, the save-error message of a refused post and the selection the
// multi-row commands walk.
#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "grid/JobGridPaint.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/SampleProgramFolder.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace branches_test;

namespace {

// These rights are copied into the window's settings by start(). The default there is {true,
// false}: administrator without editing rights.
struct Rights {
    bool admin = false;
    bool editing = false;
};

// Each test builds its window through start(). The helpers below focus cells and confirm edits,
// and each case that needs a clean window resets it.
class GridEditingWindowTest : public GridEditingWindowFixture {
protected:
    // board: the sample branch becomes warehouse "None".
    TfrmMain &start(Rights rights = {true, false}, bool board = false)
    {
        // The rights are captured by value, so the set-up lambda holds no reference to start()'s
        // parameter. Passing true for board turns the sample branch into warehouse "None".
        return startGridWindow(
            [rights](TfrmMain &w) {
                w.Settings.rights.AdminRights = rights.admin;
                w.Settings.rights.EditingRights = rights.editing;
            },
            board);
    }
    int boxesCaptioned(const QString &caption) const
    {
        // Adding the bool comparison counts 1 for each box whose caption matches exactly.
        int n = 0;
        for (const PromptRequest &r : prompter.boxes)
            n += r.caption == caption;
        return n;
    }
    // Moves the grid's focus to another job than this one.
    void leaveRow(qint64 id)
    {
        // The search runs from the last visible row upward. It takes the first row that maps to a
        // data row (a non-negative source row) other than the job's. If there is none, the focus
        // stays where it is.
        for (int v = tv().visibleRowCount() - 1; v >= 0; --v) {
            const int src = tv().sourceRowOf(v);
            if (src >= 0 && src != list().rowOfId(id)) {
                tv().setFocusedVisibleRow(v);
                return;
            }
        }
    }
    // Types the text into the job's cell and confirms it with Enter.
    void typeAndEnter(qint64 id, const char *columnName, const QString &text)
    {
        // The cell must be focusable, and an editor must open with the text. After Enter the
        // editor has to be closed, though the dataset row may still be in edit mode.
        ASSERT_TRUE(focusCell(id, columnName));
        tv().setFocus();
        ASSERT_TRUE(tv().startEditing(text));
        ASSERT_TRUE(tv().activeEditor());
        QTest::keyClick(tv().activeEditor()->widget(), Qt::Key_Return);
        ASSERT_FALSE(tv().isEditing());
    }
};

} // namespace

// --- editing rights --------------------------------------------------------------------------

TEST_F(GridEditingWindowTest, EditorsOpenOnlyWhereTheRightsAllow)
{
    // pieces tells whether an editor may open on LinePieces, and fabDate whether one may open on
    // PlannedDlvDate.
    struct Case {
        const char *name;
        Rights rights;
        bool pieces, fabDate;
    };
    // Editing rights open only the pieces column. An administrator without editing rights opens
    // both. With no rights, neither opens.
    const Case cases[] = {
        {"no rights", {false, false}, false, false},
        {"editing rights", {false, true}, true, false},
        {"administrator", {true, false}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rights);
        ASSERT_TRUE(list().isOpen());
        const qint64 id = firstJob();
        ASSERT_TRUE(focusCell(id, "colLinePieces"));
        EXPECT_EQ(tv().startEditing(QStringLiteral("5")), c.pieces);
        // Each editor is cancelled, so nothing is posted between one check and the next.
        tv().cancelEditing();
        ASSERT_TRUE(focusCell(id, "colPlannedDlvDate"));
        EXPECT_EQ(tv().startEditing(), c.fabDate);
        tv().cancelEditing();
        // The window is destroyed and its events drained, so the next case starts a new window
        // with its own rights.
        window.reset();
        Drain();
    }
}

TEST_F(GridEditingWindowTest, ALockedColumnStaysLockedUntilUnlocked)
{
    start();
    const qint64 id = firstJob();
    // The column is locked by its name. The unlock below uses the upper-case name, so a name in
    // any case must reach the same column.
    editing().SetJobColumnEditable(QStringLiteral("colMenLine"), false);
    ASSERT_TRUE(focusCell(id, "colMenLine"));
    EXPECT_FALSE(tv().startEditing(QStringLiteral("2")));
    editing().SetJobColumnEditable(QStringLiteral("COLMENLINE"), true);
    EXPECT_TRUE(tv().startEditing(QStringLiteral("2")));
    tv().cancelEditing();
}

TEST_F(GridEditingWindowTest, AnEditRecordsWhatIsEditedAndARowChangeEndsIt)
{
    start();
    const qint64 id = firstJob();
    // FabCntLine is first set and posted as 4, so the old value the editor records is known.
    list().edit();
    list().setValue("FabCntLine", 4);
    list().post();
    ASSERT_TRUE(focusCell(id, "colFabCntLine"));
    ASSERT_TRUE(tv().startEditing());
    EXPECT_TRUE(window->InternalEdit);
    EXPECT_EQ(schedule().EditState.EditFieldName, QStringLiteral("FabCntLine"));
    // The recorded old value is compared as the double 4.0.
    EXPECT_EQ(schedule().EditState.EditOldValue, 4.0);
    EXPECT_EQ(schedule().EditState.EditColumnIndex, schedule().layoutJob.columnOf("colFabCntLine"));
    // EditColumnIndex is the layout's column index, while EditColumnPosition is the column's place
    // among the visible columns.
    EXPECT_EQ(editing().EditColumnPosition, tv().focusedVisibleColumn());
    tv().cancelEditing();
    // The editor is already cancelled, but InternalEdit lasts until the focus leaves the row.
    leaveRow(id);
    EXPECT_FALSE(window->InternalEdit);
}

// --- no lost edit ---------------------------------------------------------------------------------

TEST_F(GridEditingWindowTest, AnEditConfirmedWithEnterReachesTheFileWhateverComesNext)
{
    enum class Next { Close, BranchSwitch, CtrlR, OtherWindow, FileMenu };
    struct Case {
        const char *name;
        Next next;
    };
    const Case cases[] = {
        {"close", Next::Close},
        {"branch switch", Next::BranchSwitch},
        {"Ctrl+R", Next::CtrlR},
        {"another window activated", Next::OtherWindow},
        {"File menu", Next::FileMenu},
    };
    // Each case starts a new window and writes 12, 13, 14, 15 or 16, so no case can pass on an
    // earlier case's value.
    int value = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        ASSERT_TRUE(list().isOpen());
        const qint64 id = firstJob();
        ++value;
        QWidget other;
        ASSERT_TRUE(window->isActiveWindow());
        typeAndEnter(id, "colFabCntLine", QString::number(value));
        ASSERT_TRUE(list().isEditing());
        // The row is still unposted here. The stored value differs from the typed one until the
        // next step posts it.
        ASSERT_NE(VarToIntDef(stored(id, "FabCntLine")), value);
        switch (c.next) {
        case Next::Close:
            window->close();
            break;
        case Next::BranchSwitch:
            schedule().session.SelectWarehouse();
            break;
        case Next::CtrlR:
            QTest::keyClick(&tv(), Qt::Key_R, Qt::ControlModifier);
            break;
        case Next::OtherWindow:
            other.show();
            QApplication::setActiveWindow(&other);
            break;
        case Next::FileMenu:
            // The File-menu case is driven by calling the pending-edit hook directly.
            window->Hooks.postPendingEdit(*window);
            break;
        }
        Drain();
        EXPECT_EQ(VarToIntDef(stored(id, "FabCntLine")), value);
        // Any box would mean the post was refused or reported. The last caption is printed on
        // failure.
        EXPECT_EQ(prompter.boxes.size(), 0) << prompter.lastCaption().toStdString();
        window.reset();
        Drain();
    }
}

TEST_F(GridEditingWindowTest, BranchSwitchHidesTheRowLegends)
{
    start();
    TMainGridPaint &p = *GridPaintOf(*window);
    // The four legends are shown by hand, so the switch has something to hide.
    for (QLabel *l : {p.lblLumarestUpdate, p.lblMultiple, p.lblMarked, p.lblDone})
        l->show();
    schedule().session.SelectWarehouse();
    for (QLabel *l : {p.lblLumarestUpdate, p.lblMultiple, p.lblMarked, p.lblDone})
        EXPECT_FALSE(l->isVisible()) << l->objectName().toStdString();
}

// --- save error -------------------------------------------------------------------------------------

TEST_F(GridEditingWindowTest, ARowChangedElsewhereGivesOneSaveErrorAndShowsTheStoredRow)
{
    start();
    const qint64 id = firstJob();
    typeAndEnter(id, "colFabCntLine", QStringLiteral("21"));
    ASSERT_TRUE(list().isEditing());
    // The program file is changed through a separate connection while the grid row holds 21.
    file()->execute("UPDATE JobHeader SET FabCntLine=33 WHERE ID=?", {id});

    // Leaving the row posts it; the post is refused.
    leaveRow(id);
    Drain();
    // One box is expected with the save-error caption and none with any other caption, carrying
    // the save-error text.
    EXPECT_EQ(boxesCaptioned(GridEditingTexts::SaveErrorCaption), 1);
    EXPECT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes.value(0).text, GridEditingTexts::SaveErrorText);
    EXPECT_EQ(VarToIntDef(stored(id, "FabCntLine")), 33);
    ASSERT_TRUE(list().isOpen());
    EXPECT_FALSE(list().isEditing());
    ASSERT_GE(list().rowOfId(id), 0);
    // The list is reopened from the file, so the grid shows 33 instead of the refused 21.
    EXPECT_EQ(VarToIntDef(list().value(list().rowOfId(id), "FabCntLine")), 33);

    // Ctrl+R afterwards works and reports nothing more.
    QTest::keyClick(&tv(), Qt::Key_R, Qt::ControlModifier);
    Drain();
    EXPECT_EQ(prompter.boxes.size(), 1);
    EXPECT_TRUE(list().isOpen());
}

TEST_F(GridEditingWindowTest, ARowDeletedElsewhereIsReportedAndLeavesTheList)
{
    start();
    const qint64 id = firstJob();
    typeAndEnter(id, "colFabCntLine", QStringLiteral("21"));
    file()->execute("DELETE FROM JobHeader WHERE ID=?", {id});
    QTest::keyClick(&tv(), Qt::Key_R, Qt::ControlModifier);
    Drain();
    EXPECT_EQ(boxesCaptioned(GridEditingTexts::SaveErrorCaption), 1);
    ASSERT_TRUE(list().isOpen());
    EXPECT_LT(list().rowOfId(id), 0);
    // stored() gives "<no row>" once the job is missing from the file.
    EXPECT_EQ(stored(id, "FabCntLine").toString(), QStringLiteral("<no row>"));
}

TEST_F(GridEditingWindowTest, ARefusedPostDuringALoadIsStillReported)
{
    start();
    const qint64 id = firstJob();
    typeAndEnter(id, "colFabCntLine", QStringLiteral("21"));
    file()->execute("UPDATE JobHeader SET FabCntLine=33 WHERE ID=?", {id});
    // The load itself posts the pending edit. The refusal must still produce its box and leave the
    // other copy's 33 stored.
    schedule().LoadScheduleData(id);
    Drain();
    EXPECT_EQ(boxesCaptioned(GridEditingTexts::SaveErrorCaption), 1);
    EXPECT_EQ(VarToIntDef(stored(id, "FabCntLine")), 33);
}

TEST_F(GridEditingWindowTest, AGridMenuPostRefusedElsewhereGivesOneBox)
{
    start();
    const qint64 id = firstJob();
    // Flagged and Color are cleared, and the list is requeried so its row matches the file before
    // the menu runs.
    file()->execute("UPDATE JobHeader SET Flagged=0, Color=0 WHERE ID=?", {id});
    schedule().RequeryKeepPosition();
    list().locateId(id);
    // The seams are global. They are saved here and put back after the drain, so later tests get
    // the normal colour dialog.
    const GridPaintSeams saved = TheGridPaintSeams();
    // Another copy changes the job while the colour dialog is open.
    TheGridPaintSeams().chooseColour = [&](QWidget *, QColor &colour) {
        file()->execute("UPDATE JobHeader SET Color=? WHERE ID=?", {77, id});
        colour = QColor(0x10, 0x20, 0x30);
        return true;
    };
    GridPaintOf(*window)->mnuPopUpFlagClick();
    Drain();
    TheGridPaintSeams() = saved;
    EXPECT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(boxesCaptioned(GridEditingTexts::SaveErrorCaption), 1);
    // The refused post leaves the other copy's 77 stored.
    EXPECT_EQ(VarToIntDef(stored(id, "Color")), 77);
}

// --- selection ----------------------------------------------------------------------------------------

TEST_F(GridEditingWindowTest, SelectionGivesJobIdsInSelectionOrderOrTheFocusedJob)
{
    start();
    ASSERT_GE(list().recordCount(), 3);
    TMainGridEditing &e = editing();
    const qint64 focused = firstJob();
    // With the focus on the current row and no selection, one job is counted: the focused one.
    tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().row()));
    tv().clearRowSelection();
    EXPECT_EQ(e.GetSelectedJobIdsOfGrid(), 1);
    EXPECT_EQ(e.SelectedIds, QVector<qint64>{focused});

    const int last = list().recordCount() - 1;
    // The last row is selected before row 1, and the IDs must come back in that order, not in row
    // order.
    tv().selectSourceRow(last);
    tv().selectSourceRow(1);
    const QVector<qint64> expected = {list().value(last, "ID").toLongLong(), list().value(1, "ID").toLongLong()};
    EXPECT_EQ(e.GetSelectedJobIdsOfGrid(), 2);
    EXPECT_EQ(e.SelectedCount, 2);
    EXPECT_EQ(e.SelectedIds, expected);

    // The rows went away under a selection the view still holds: the
    // focused job alone, counted as one.
    schedule().tableJob.suspendViews();
    file()->execute("DELETE FROM JobHeader WHERE ID=?", {expected.first()});
    list().requery();
    // The selection now points at rows that went away, so the focused job alone is returned,
    // counted as one, and it is not the deleted job.
    EXPECT_EQ(e.GetSelectedJobIds(tv()), 1);
    EXPECT_EQ(e.SelectedIds.size(), 1);
    EXPECT_NE(e.SelectedIds.value(0), expected.first());
    schedule().tableJob.resumeViews();

    e.ClearGridSelection();
    EXPECT_EQ(tv().selectedCount(), 0);
}

// --- priority buttons -----------------------------------------------------------------------------------

TEST_F(GridEditingWindowTest, PriorityButtonsMoveTheSelectedJobsOnMouseRelease)
{
    start();
    TMainGridEditing &e = editing();
    EXPECT_EQ(e.btnPriorityUp->text(), QStringLiteral("Up"));
    EXPECT_EQ(e.btnPriorityUp->toolTip(), QStringLiteral("Use Ctrl to move to very top"));
    EXPECT_EQ(e.btnPriorityDn->text(), QStringLiteral("Dn"));
    EXPECT_EQ(e.btnPriorityDn->toolTip(), QStringLiteral("Use Ctrl to move to very bottom"));
    // The buttons are visible because start() makes the user an administrator.
    EXPECT_TRUE(e.btnPriorityUp->isVisible());   // an administrator's

    // Two days of jobs: A, B, C on the first, P, Q on the second.
    QHash<QString, qint64> ids;
    {
        auto c = file();
        // The branch's warehouse is read before the rows are deleted, so the new jobs belong to
        // the same branch.
        const QVariant warehouse = c->scalar("SELECT Warehouse FROM JobHeader");
        c->execute("DELETE FROM JobHeader");
        const QDate today = QDate::currentDate();
        const double d1 = EncodeDateSerial(today.year(), today.month(), today.day());
        int priority = 0;
        for (const char *name : {"A", "B", "C", "P", "Q"}) {
            // Byte order puts A, B and C before "P" on today and P and Q on the next day.
            const double day = QByteArray(name) < "P" ? d1 : d1 + 1;
            // Priority restarts at 1 with P, giving A1 B2 C3 and P1 Q2.
            priority = QByteArray(name) == "P" ? 1 : priority + 1;
            ids[name] = c->insertReturningId(
                "INSERT INTO JobHeader (PlannedDlvDate, Priority, \"project name\", CompanyName, JobID, Warehouse, "
                "SplitLevel) VALUES (?,?,?,?,?,?,0)",
                {QVariant::fromValue(TDateTime(day)), priority, QString::fromLatin1(name), QStringLiteral("Co"),
                 QString::fromLatin1(name), warehouse});
        }
    }
    // For the named jobs only, this returns "JobID:Priority" pairs ordered by priority and then
    // JobID.
    auto group = [&](const QStringList &names) {
        auto c = file();
        QStringList out;
        for (const QVariantList &r : c->rows("SELECT JobID, Priority FROM JobHeader ORDER BY Priority, JobID"))
            if (names.contains(r.value(0).toString()))
                out << r.value(0).toString() + ":" + r.value(1).toString();
        return out.join(' ');
    };
    // Each press reloads the schedule, selects the named jobs in the given order, and clicks with
    // the modifiers. The selection must be empty afterwards.
    auto press = [&](QPushButton *button, const QStringList &selected, Qt::KeyboardModifiers modifiers) {
        schedule().LoadScheduleData(0);
        Drain();
        tv().clearRowSelection();
        for (const QString &name : selected)
            tv().selectSourceRow(list().rowOfId(ids[name]));
        QTest::mouseClick(button, Qt::LeftButton, modifiers);
        Drain();
        EXPECT_EQ(tv().selectedCount(), 0);
    };

    // Ctrl+Up: the selected jobs of a group take its first places in turn.
    press(e.btnPriorityUp, {"C", "Q", "B"}, Qt::ControlModifier);
    EXPECT_EQ(group({"A", "B", "C"}), "B:1 C:2 A:3");
    EXPECT_EQ(group({"P", "Q"}), "Q:1 P:2");
    // Ctrl+Dn: each to the end of its group, in selection order.
    press(e.btnPriorityDn, {"B", "P", "C"}, Qt::ControlModifier);
    EXPECT_EQ(group({"A", "B", "C"}), "A:1 B:2 C:3");
    EXPECT_EQ(group({"P", "Q"}), "Q:1 P:2");
    // Up, and Ctrl with Shift is no Ctrl: one place each.
    press(e.btnPriorityUp, {"C", "P"}, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(group({"A", "B", "C"}), "A:1 C:2 B:3");
    EXPECT_EQ(group({"P", "Q"}), "P:1 Q:2");
    // Dn: one place each, the last staying last.
    press(e.btnPriorityDn, {"A", "C", "Q"}, Qt::NoModifier);
    EXPECT_EQ(group({"A", "B", "C"}), "B:1 A:2 C:3");
    EXPECT_EQ(group({"P", "Q"}), "P:1 Q:2");
    EXPECT_TRUE(tv().hasFocus());

    // The click alone does nothing.
    const QString before = group({"A", "B", "C"});
    tv().selectSourceRow(list().rowOfId(ids["A"]));
    e.btnPriorityUp->click();
    Drain();
    EXPECT_EQ(group({"A", "B", "C"}), before);
}

TEST_F(GridEditingWindowTest, UpTwiceInARowMovesTheShownJobTwoPlacesAndKeepsTheTopRow)
{
    start();
    TMainGridEditing &e = editing();
    // One day of 60 jobs, more than the window shows.
    QHash<QString, qint64> ids;
    {
        auto c = file();
        const QVariant warehouse = c->scalar("SELECT Warehouse FROM JobHeader");
        c->execute("DELETE FROM JobHeader");
        const QDate today = QDate::currentDate();
        const double day = EncodeDateSerial(today.year(), today.month(), today.day());
        // Job n gets priority n and the zero-padded name Jnn (J01 to J60), so name order and
        // priority order agree.
        for (int i = 1; i <= 60; ++i) {
            const QString name = QStringLiteral("J%1").arg(i, 2, 10, QLatin1Char('0'));
            ids[name] = c->insertReturningId(
                "INSERT INTO JobHeader (PlannedDlvDate, Priority, \"project name\", CompanyName, JobID, Warehouse, "
                "SplitLevel) VALUES (?,?,?,?,?,?,0)",
                {QVariant::fromValue(TDateTime(day)), i, name, QStringLiteral("Co"), name, warehouse});
        }
    }
    schedule().LoadScheduleData(0);
    Drain();
    // The jobs in the order the grid shows them.
    auto shown = [&] {
        QStringList out;
        for (int v = 0; v < tv().visibleRowCount(); ++v)
            if (tv().sourceRowOf(v) >= 0)
                out << list().value(tv().sourceRowOf(v), "JobID").toString();
        return out;
    };
    auto stored = [&](const char *name) {
        return file()->scalar("SELECT Priority FROM JobHeader WHERE ID=?", {ids[name]}).toInt();
    };
    tv().setTopVisibleRow(20);
    Drain();
    // The top row is read back, because the view may not put row 20 exactly at the top. Any top
    // above 0 shows the list is scrolled.
    const int top = tv().topVisibleRow();
    ASSERT_GT(top, 0);
    ASSERT_TRUE(tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(ids["J40"]))));
    // Focusing J40 may scroll the view, so the saved top row is put back before the presses.
    tv().setTopVisibleRow(top);
    Drain();

    // No reload in between: each press starts from what the grid shows.
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        QTest::mouseClick(e.btnPriorityUp, Qt::LeftButton);
        Drain();
        EXPECT_EQ(stored("J40"), 40 - press);
        const QStringList order = shown();
        EXPECT_EQ(order.indexOf("J40"), 39 - press) << order.join(' ').toStdString();
        EXPECT_EQ(schedule().FocusedJobId(), ids["J40"]);
        EXPECT_EQ(tv().focusedSourceRow(), list().rowOfId(ids["J40"]));
        // The moved job keeps the focus, and the view does not scroll.
        EXPECT_EQ(tv().topVisibleRow(), top);
    }
    EXPECT_EQ(stored("J38"), 39);
    EXPECT_EQ(stored("J39"), 40);
}

// --- pop-up editors ------------------------------------------------------------------------------------

TEST_F(GridEditingWindowTest, HoursTypedOverAnHoursColumnAreReadAsHMm)
{
    start();
    const qint64 id = firstJob();
    TMainGridEditing &e = editing();
    struct Case {
        const char *typed;
        double hours;
    } cases[] = {
        {"/45", 0.75}, {"1:", 1.0}, {".5", 0.5}, {"2:30", 2.5}, {"2/30", 2.5}, {"1x5", 15.0}, {"1:305", 1.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(focusCell(id, "colFabHours"));
        tv().setFocus();
        const QString typed = QString::fromLatin1(c.typed);
        // The first character is typed onto the grid, which opens the hours editor. The rest of
        // the text is typed into that editor.
        QTest::keyClick(&tv(), typed.front().toLatin1());
        ASSERT_TRUE(e.edtPopupHours->isVisible());
        EXPECT_TRUE(window->InternalEdit);
        EXPECT_EQ(schedule().EditState.EditFieldName, QStringLiteral("FabHours"));
        // Over the cell the view gives (a second-row cell: below the row's first).
        const int vrow = tv().focusedVisibleRow();
        // The editor covers exactly the view's cell rectangle. That cell lies below the top of its
        // row.
        EXPECT_EQ(e.edtPopupHours->geometry(), tv().cellRect(vrow, tv().focusedColumn()));
        EXPECT_GT(e.edtPopupHours->y(), tv().rowRect(vrow).top());
        QTest::keyClicks(e.edtPopupHours, typed.mid(1));
        if (typed == QLatin1String("2:30")) {
            // For the "2:30" case the window is saved as an image next to the test program.
            ASSERT_TRUE(window->grab().save(QCoreApplication::applicationDirPath() + "/grid_editing_hours_editor.png"));
        }
        QTest::keyClick(e.edtPopupHours, Qt::Key_Return);
        EXPECT_FALSE(e.edtPopupHours->isVisible());
        EXPECT_FALSE(window->InternalEdit);
        // The value is already in the dataset row. Writing it to the file is checked once, after
        // the loop.
        EXPECT_DOUBLE_EQ(list().value("FabHours").toDouble(), c.hours);
        // The next column gets the focus.
        const int column = tv().focusedVisibleColumn();
        Drain();
        // The move to the next column arrives only after the event queue is drained.
        EXPECT_EQ(tv().focusedVisibleColumn(), column + 1);
    }
    window->Hooks.postPendingEdit(*window);
    // The last case, "1:305", is the value that gets posted, so 1.5 is stored.
    EXPECT_DOUBLE_EQ(stored(id, "FabHours").toDouble(), 1.5);

    // Esc leaves the value alone.
    ASSERT_TRUE(focusCell(id, "colFabHours"));
    QTest::keyClick(&tv(), '3');
    ASSERT_TRUE(e.edtPopupHours->isVisible());
    QTest::keyClick(e.edtPopupHours, Qt::Key_Escape);
    EXPECT_FALSE(e.edtPopupHours->isVisible());
    // Esc closes the editor without putting the row into edit mode.
    EXPECT_FALSE(list().isEditing());

    // Over "Total Posted Hours" a digit opens nothing.
    ASSERT_TRUE(focusCell(id, "colPostedHours"));
    QTest::keyClick(&tv(), '5');
    EXPECT_FALSE(e.edtPopupHours->isVisible());
    EXPECT_FALSE(window->InternalEdit);
}

TEST_F(GridEditingWindowTest, OnlyAnAdministratorTypesIntoThePopUpEditors)
{
    start({false, true});
    const qint64 id = firstJob();
    ASSERT_TRUE(focusCell(id, "colFabHours"));
    tv().setFocus();
    QTest::keyClick(&tv(), '2');
    // Editing rights without administrator rights open no hours editor.
    EXPECT_FALSE(editing().edtPopupHours->isVisible());
}

TEST_F(GridEditingWindowTest, BoardEditorTakesNumbersForTheValueAndTextForTheNote)
{
    start({true, false}, true);
    ASSERT_TRUE(NoneWarehouseMode);
    const qint64 id = firstJob();
    TMainGridEditing &e = editing();
    {
        auto c = file();
        // The starting values are set in the file and the list is requeried, so each case below
        // starts from known values.
        c->execute("UPDATE JobHeader SET Weight=40, Special=NULL, Location='Bay 1', LocationNote=NULL WHERE ID=?", {id});
    }
    schedule().RequeryKeepPosition();
    Drain();
    list().locateId(id);

    // Clicking opens the editor with the value selected; typing replaces it.
    auto clickAndEnter = [&](const char *columnName, const QString &text) {
        ASSERT_TRUE(focusCell(id, columnName));
        // The click lands at the centre of the focused cell, in viewport coordinates.
        const QPoint at = tv().cellRect(tv().focusedVisibleRow(), tv().focusedColumn()).center();
        QTest::mouseClick(tv().viewport(), Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(e.edtPopupSpecial->isVisible());
        EXPECT_TRUE(e.edtPopupSpecial->hasSelectedText());
        QTest::keyClicks(e.edtPopupSpecial, text);
        QTest::keyClick(e.edtPopupSpecial, Qt::Key_Return);
        EXPECT_FALSE(e.edtPopupSpecial->isVisible());
        Drain();
        // Each entry is posted at once, so stored() can read it.
        window->Hooks.postPendingEdit(*window);
    };
    struct Case {
        const char *column, *text, *field, *value;
        const char *otherField, *otherValue;
    } cases[] = {
        {"colWeight", "abc", "Special", "abc", "Weight", "40"},
        {"colWeight", "250", "Weight", "250", "Special", "abc"},
        {"colWeight", "0", "Weight", "0", "Special", "abc"},
        {"colLocation", "Bay 7", "Location", "Bay 7", "LocationNote", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.text);
        clickAndEnter(c.column, QString::fromLatin1(c.text));
        EXPECT_EQ(VarToStrDef(stored(id, c.field)), QString::fromLatin1(c.value));
        EXPECT_EQ(VarToStrDef(stored(id, c.otherField)), QString::fromLatin1(c.otherValue));
    }
    // With a note, the Location entry becomes the note.
    file()->execute("UPDATE JobHeader SET LocationNote='see office' WHERE ID=?", {id});
    schedule().RequeryKeepPosition();
    Drain();
    list().locateId(id);
    clickAndEnter("colLocation", QStringLiteral("Dock"));
    EXPECT_EQ(VarToStrDef(stored(id, "LocationNote")), QStringLiteral("Dock"));
    EXPECT_EQ(VarToStrDef(stored(id, "Location")), QStringLiteral("Bay 7"));

    // A letter typed over the weight opens the editor with it.
    ASSERT_TRUE(focusCell(id, "colWeight"));
    tv().setFocus();
    // A letter typed onto the weight cell opens the editor holding that letter. Esc closes it.
    QTest::keyClick(&tv(), 'x');
    ASSERT_TRUE(e.edtPopupSpecial->isVisible());
    EXPECT_EQ(e.edtPopupSpecial->text(), QStringLiteral("x"));
    QTest::keyClick(e.edtPopupSpecial, Qt::Key_Escape);
    EXPECT_FALSE(e.edtPopupSpecial->isVisible());
}

TEST_F(GridEditingWindowTest, APopUpValueForAJobNoLongerListedChangesNothing)
{
    start({true, false}, true);
    const qint64 id = firstJob();
    const QVariant weight = stored(id, "Weight");
    // The popup's state is set by hand, as though the weight editor had been confirmed.
    window->InternalEdit = true;
    schedule().EditState.EditFieldName = QStringLiteral("Weight");
    editing().SpecialValue = 999;
    // 987654321 stands for a job ID not in the list. Nothing is edited, the focus stays on the
    // same job, and the stored weight is unchanged.
    editing().ApplyPopupValue(987654321);
    EXPECT_FALSE(list().isEditing());
    EXPECT_EQ(schedule().FocusedJobId(), id);
    EXPECT_EQ(stored(id, "Weight"), weight);
}

// --- validators --------------------------------------------------------------------------------------------

TEST_F(GridEditingWindowTest, ValidatorsOfTheJobColumns)
{
    start();
    const qint64 id = firstJob();
    QList<WindowMessage> posted;
    // Each of these messages is recorded instead of handled, so no requery or renumbering runs
    // during the checks.
    for (unsigned msg : {WM_REQUERYSCHEDULE, WM_RENUMBERPRIORITY, WM_RENUMBERAFTERDATEMOVE, WM_RECURRINGAUTOADD,
                         WM_APPLYQUANTITYEDIT})
        window->SetMessageWork(msg, [&posted](WindowMessage &m) { posted << m; });
    // This returns the recorded message numbers in hex, separated by spaces, and clears the record
    // for the next check.
    auto numbers = [&] {
        QStringList out;
        for (const WindowMessage &m : posted)
            out << QString::number(m.msg, 16);
        posted.clear();
        return out.join(' ');
    };
    GridHooks &h = tv().hooks();
    // The grid's validate hook is called on the focused cell. The output is the value as the hook
    // left it, or "<refused>". The drain lets posted messages arrive before numbers() reads them.
    auto validate = [&](const char *columnName, const QVariant &entered, QVariant *out = nullptr) {
        ASSERT_TRUE(focusCell(id, columnName));
        GridCellContext cell;
        cell.column = tv().focusedColumn();
        cell.sourceRow = tv().focusedSourceRow();
        QVariant v = entered;
        const GridValidation r = h.validate(cell, v);
        if (out)
            *out = r.accepted ? v : QVariant(QStringLiteral("<refused>"));
        Drain();
    };

    // A negative pieces entry: told, and the stored count goes on.
    const QVariant pieces = stored(id, "LinePieces");
    QVariant v;
    // A negative count is reported in a box, and the stored count replaces the entry.
    validate("colLinePieces", -3, &v);
    EXPECT_EQ(prompter.lastCaption(), QStringLiteral("Value incorrect"));
    EXPECT_EQ(v.toString(), QString::number(VarToIntDef(pieces)));
    EXPECT_EQ(numbers(), "427");
    // A text column of the shared validator posts the follow-up too; a
    // quantity column outside it does not.
    validate("colJobNumber", QStringLiteral("J-77"), &v);
    EXPECT_EQ(v.toString(), QStringLiteral("J-77"));
    EXPECT_EQ(numbers(), "427");
    validate("colOutletsPiecesS", 4, &v);
    EXPECT_EQ(numbers(), "");

    // An unreadable Fab date is refused and told.
    const int boxes = prompter.boxes.size();
    // The box count before this call lets the check require exactly one new box.
    validate("colPlannedDlvDate", QStringLiteral("13/45/20"), &v);
    EXPECT_EQ(v.toString(), QStringLiteral("<refused>"));
    EXPECT_EQ(prompter.lastCaption(), QStringLiteral("Invalid Date"));
    EXPECT_EQ(prompter.boxes.size(), boxes + 1);
    EXPECT_EQ(numbers(), "");
    // A Fab date: requery, renumbering, the recurring events of the day (Fab
    // date basis); the same date again renumbers nothing.
    validate("colPlannedDlvDate", QStringLiteral("3/4/2031"));
    EXPECT_EQ(numbers(), "4cb 42a 42b 432");
    EXPECT_EQ(editing().RecurringAddDate, EncodeDateSerial(2031, 3, 4));
    validate("colPlannedDlvDate", QStringLiteral("3/4/2031"));
    EXPECT_EQ(numbers(), "4cb 432");

    // A typed priority renumbers the job's group.
    validate("colPriority", QStringLiteral("3"));
    // One message is expected, carrying the job ID and the typed priority 3.
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].msg, WM_RENUMBERPRIORITY);
    EXPECT_EQ(posted[0].wParam, id);
    EXPECT_EQ(posted[0].lParam, 3);
    posted.clear();

    // A To Be Shipped date queues the recurring events only on its own basis.
    struct Basis {
        const char *field;
        const char *expected;
    } bases[] = {{"PlannedDlvDate", ""}, {"ToBeShipped", "432"}};
    for (const Basis &b : bases) {
        SCOPED_TRACE(b.field);
        schedule().DateGroupField = QString::fromLatin1(b.field);
        editing().RecurringAddDate = 0;
        validate("colToBeShipped", QStringLiteral("5/6/2031"));
        EXPECT_EQ(numbers(), QString::fromLatin1(b.expected));
        // A non-empty expected string means the date was recorded. Otherwise it stays at 0.
        EXPECT_EQ(editing().RecurringAddDate, *b.expected ? EncodeDateSerial(2031, 5, 6) : 0.0);
    }
    // The field name is matched exactly, so the lower-case name posts nothing. With the exact name
    // and date 0, nothing is posted either.
    editing().QueueRecurringAutoAdd(QStringLiteral("tobeshipped"), 50000);   // the name exactly
    editing().QueueRecurringAutoAdd(QStringLiteral("ToBeShipped"), 0);
    EXPECT_EQ(numbers(), "");
}

TEST_F(GridEditingWindowTest, ARowInErrorHidesTheErrorLegendWhenPosted)
{
    start();
    const qint64 id = firstJob();
    TMainGridPaint &p = *GridPaintOf(*window);
    // The legend is shown by hand, so posting the row with BadCk set has something to hide.
    p.lblError->show();
    list().locateId(id);
    list().edit();
    list().setValue("BadCk", QStringLiteral("1"));
    list().post();
    EXPECT_FALSE(p.lblError->isVisible());
}

// --- mouse and keys ----------------------------------------------------------------------------------------

TEST_F(GridEditingWindowTest, KeysOfTheGrid)
{
    start();
    const qint64 id = firstJob();
    int finds = 0;
    // findJob is replaced by a counter, so the find keys can be counted.
    editing().findJob = [&finds] { ++finds; };
    // Typing searches here, as with "Incremental Search" checked.
    tv().setIncrementalSearch(true);
    ASSERT_TRUE(focusCell(id, "colProjectName"));
    tv().setFocus();
    QTest::keyClick(&tv(), Qt::Key_F);
    QTest::keyClick(&tv(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(finds, 2);
    // An F typed into the cell editor is text.
    ASSERT_TRUE(tv().startEditing(QStringLiteral("x")));
    // Inside the cell editor, F is text and does not start a find.
    QTest::keyClick(tv().activeEditor()->widget(), Qt::Key_F);
    EXPECT_EQ(finds, 2);
    tv().cancelEditing();

    window->InternalEdit = true;
    tv().setFocus();
    // Esc on the grid ends the program's own edit.
    QTest::keyClick(&tv(), Qt::Key_Escape);
    EXPECT_FALSE(window->InternalEdit);

    // Ctrl+R inside the cell editor refreshes too.
    int polls = 0, requeries = 0;
    // Only polls with wParam 1 are counted.
    window->SetMessageWork(WM_POLLCHANGES, [&polls](WindowMessage &m) { polls += m.wParam == 1; });
    window->SetMessageWork(WM_REQUERYSCHEDULE, [&requeries](WindowMessage &) { ++requeries; });
    ASSERT_TRUE(focusCell(id, "colProjectName"));
    ASSERT_TRUE(tv().startEditing(QStringLiteral("x")));
    // Ctrl+R pressed inside the editor must still give one poll and one requery.
    QTest::keyClick(tv().activeEditor()->widget(), Qt::Key_R, Qt::ControlModifier);
    Drain();
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(requeries, 1);
}

TEST_F(GridEditingWindowTest, MouseDownPopsUpTheMenuStartsRowDragsAndHidesOverlays)
{
    start();
    const qint64 id = firstJob();
    TMainGridPaint &p = *GridPaintOf(*window);
    GridHooks &h = tv().hooks();
    ASSERT_TRUE(focusCell(id, "colProjectName"));
    const int vrow = tv().focusedVisibleRow();
    const QRect cell = tv().cellRect(vrow, tv().focusedColumn());

    GridMouseDownInfo right;
    right.hit = tv().hitTest(cell.center());
    right.button = Qt::RightButton;
    right.globalPos = tv().viewport()->mapToGlobal(cell.center());
    p.grbNotes->show();
    // A right button press is handled: the grid menu appears and the notes box is hidden.
    EXPECT_TRUE(h.mouseDown(right));
    EXPECT_TRUE(p.PopupMenuGrid->isVisible());
    EXPECT_FALSE(p.grbNotes->isVisible());
    p.PopupMenuGrid->hide();

    // The row indicator starts a row drag; a left click on a cell by an
    // administrator too.
    GridMouseDownInfo indicator;
    // A point 2 px inside the row's left edge, at the cell's height, hits the row indicator.
    indicator.hit = tv().hitTest(QPoint(tv().rowRect(vrow).left() + 2, cell.center().y()));
    ASSERT_EQ(indicator.hit.kind, GridHitKind::RowIndicator);
    // The press is not consumed, but it asks for a row drag.
    EXPECT_FALSE(h.mouseDown(indicator));
    EXPECT_TRUE(indicator.startDrag);
    GridMouseDownInfo left;
    left.hit = right.hit;
    // This is the same cell as the right press, with the default button. By an administrator it
    // also starts a drag.
    EXPECT_FALSE(h.mouseDown(left));
    EXPECT_TRUE(left.startDrag);
    // Nothing while the program edits the row.
    window->InternalEdit = true;
    GridMouseDownInfo busy;
    busy.hit = right.hit;
    EXPECT_FALSE(h.mouseDown(busy));
    EXPECT_FALSE(busy.startDrag);
    window->InternalEdit = false;

    // The grid taking the focus hides the overlays.
    p.grbNotes->show();
    // The focus leaves the grid and comes back, so the grid gets a focus-in.
    window->setFocus();
    tv().setFocus();
    EXPECT_FALSE(p.grbNotes->isVisible());

    // A regroup of the rows asks for the groups to be expanded again.
    window->RegroupPending = false;
    schedule().groupJob.regroup();
    EXPECT_TRUE(window->RegroupPending);
}

TEST_F(GridEditingWindowTest, DriverAndTruckColourListsOpenInGold)
{
    start();
    const qint64 id = firstJob();
    for (const char *name : {"colDriver", "colTruckColorCode", "colShipVia"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(focusCell(id, name));
        ASSERT_TRUE(tv().startEditing());
        const QColor base = tv().activeEditor()->widget()->palette().color(QPalette::Base);
        // Driver and truck colour editors open on the gold style's background. Ship Via does not.
        const bool gold = QByteArray(name) != "colShipVia";
        EXPECT_EQ(base == JobGridStyles::cxSGoldBlk.background, gold) << base.name().toStdString();
        tv().cancelEditing();
    }
}
