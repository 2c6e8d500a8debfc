// The main window's parts of the grid's look, on the sample program folder:
// the legend labels of a load, the hover notes box, the flag colour and the
// board's override notes, the LooseYN entry rule and the grid-look messages.
#include "app/MainFrm.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmSchedule.h"
#include "common/ColorValues.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/SampleProgramFolder.h"
#include "grid/JobGrid.h"
#include "platform/MessageNumbers.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QAction>
#include <QDate>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

using namespace branches_test;

namespace {

// Records the caption of each input box too.
class CaptionPrompter : public RecordingPrompter {
public:
    QStringList inputCaptions;
    // Caption and starting value are recorded before the base class runs, so inputValues holds
    // what the box opened with and not the answer the base may write into value.
    bool inputBox(const QString &caption, const QString &prompt, QString &value, bool masked) override
    {
        inputCaptions << caption;
        inputValues << value;
        return RecordingPrompter::inputBox(caption, prompt, value, masked);
    }
    QStringList inputValues;   // the value each box opened with
};

// Window fixture whose prompter is the recording CaptionPrompter, so every message and input box
// is captured. Seams are snapshotted after the schedule and grid-paint wiring is installed.
class GridPaintWindowTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        SetPrompter(&captions);
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        savedSeams = TheGridPaintSeams();
    }
    void TearDown() override
    {
        TheGridPaintSeams() = savedSeams;
        // ReportPdfFile is a global, so a path set by the PDF test would otherwise carry into
        // later tests.
        ReportPdfFile.clear();
        MainWindowFixture::TearDown();
        // The prompter is unset only after the base teardown, so anything shown while the window
        // closes still goes to captions.
        SetPrompter(nullptr);
    }
    // board: the sample branch becomes warehouse "None".
    TfrmMain &start(bool board = false)
    {
        // A fresh sample program folder is written with today's date. In board mode every Branches
        // row's Warehouse becomes 'None' before the window starts, so the window starts in that
        // mode.
        sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
        if (board) {
            auto c = OpenSqlite(sample.branchListPath);
            c->execute("UPDATE Branches SET Warehouse='None'");
        }
        return startWindow(1400, 700);
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    TMainGridPaint &paint() { return *GridPaintOf(*window); }
    Dataset &list() { return *schedule().session.adsSchedHeader; }
    BandedGridView &tv() { return *schedule().tvJob; }
    // The first listed job, focused.
    qint64 focusFirstJob()
    {
        // Moves the dataset cursor to its first record and reads the id the schedule reports as
        // focused; this relies on grid focus following the dataset cursor.
        list().first();
        return schedule().FocusedJobId();
    }
    // Moves the mouse over a cell of the job's row (or to a point).
    void moveMouseTo(const QPoint &pos)
    {
        // Builds a button-less move event with both local and global positions and sends it
        // synchronously to the grid's viewport, so hover handling has run when this returns.
        QMouseEvent e(QEvent::MouseMove, QPointF(pos), QPointF(tv().viewport()->mapToGlobal(pos)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(tv().viewport(), &e);
    }
    QPoint cellCentre(qint64 id, const QString &columnName)
    {
        // The dataset row of the id is mapped to its visible row, because grouping and sorting can
        // reorder rows. The row is then scrolled into view so cellRect lies inside the viewport.
        const int vrow = tv().visibleRowOfSource(list().rowOfId(id));
        tv().scrollToRow(vrow);
        return tv().cellRect(vrow, schedule().layoutJob.columnOf(columnName)).center();
    }
    QColor labelColour(QLabel *l)
    {
        // Samples pixel (1,1) of the label as rendered: a point on its background near the corner,
        // away from the caption text.
        const QImage img = l->grab().toImage();
        return img.pixelColor(1, 1);
    }

    CaptionPrompter captions;
    GridPaintSeams savedSeams;
};

} // namespace

// --- legend labels ---------------------------------------------------------------------

TEST_F(GridPaintWindowTest, LegendLabelsFollowTheLoadAndStandBesideTheCrewValues)
{
    TfrmMain &w = start();
    TMainGridPaint &p = paint();
    struct Expect {
        QLabel *label;
        const char *caption;
        QColor colour;
    };
    // Caption and background colour each legend label must show right after start.
    const QList<Expect> expected = {
        {p.lblShipped, "Shipped", QColor(0xC0, 0xC0, 0xC0)},      {p.lblError, "Error", QColor(0xE7, 0x83, 0x14)},
        {p.lblToDo, "ToDo", QColor(0xFF, 0xFF, 0x00)},             {p.lblOverDone, "Over Done", QColor(0xFA, 0x85, 0x7E)},
        {p.lblRevision, "Revision", QColor(0xF7, 0x60, 0x17)},     {p.lblDone, "Done", QColor(0x80, 0x80, 0x80)},
        {p.lblMarked, "Marked", QColor(0x80, 0x80, 0xE6)},         {p.lblMultiple, "Multiple day job", QColor(0xA6, 0xCA, 0xF0)},
        {p.lblLumarestUpdate, " Last Updated by Lumarest ", QColor(0xFF, 0x00, 0x00)},
    };
    for (const Expect &e : expected) {
        // Names the label in any failure inside the loop.
        SCOPED_TRACE(e.label->objectName().toStdString());
        EXPECT_EQ(e.label->text(), QString::fromLatin1(e.caption));
        EXPECT_EQ(labelColour(e.label), e.colour);
    }

    // A load shows what the rows hold: one job done, one marked day part,
    // one last written by the lister.
    auto c = file();
    // Row 0 becomes a done job, and row 1 a split, marked job last written by the lister. Every
    // other row is cleared, so these are the only findings the load can report.
    const qint64 a = list().value(0, "ID").toLongLong();
    const qint64 b = list().value(1, "ID").toLongLong();
    c->execute("UPDATE JobHeader SET Done=1 WHERE ID=?", {a});
    c->execute("UPDATE JobHeader SET SplitLevel=1, Marked=1, LastModifiedByLister=1 WHERE ID=?", {b});
    c->execute("UPDATE JobHeader SET Done=0, Marked=0, LastModifiedByLister=0, SplitLevel=0 WHERE ID NOT IN (?,?)",
               {a, b});
    // What the labels show as the load reports its findings (the grid's
    // painting may show more as soon as it paints).
    QStringList atLoad;
    // The existing legendChanged hook is chained, so the window's own handling runs first. The
    // visible labels are then snapshotted at the moment the load reports, before grid painting can
    // show more.
    const auto reported = schedule().hooks.legendChanged;
    schedule().hooks.legendChanged = [&](const ScheduleLegend &legend) {
        reported(legend);
        atLoad.clear();
        for (const Expect &e : expected)
            if (e.label->isVisible())
                atLoad << e.label->objectName();
    };
    // Shipped and Error are shown beforehand, so the check also proves that a load hides labels it
    // did not find.
    p.ShowLegend(QStringLiteral("lblShipped"));
    p.ShowLegend(QStringLiteral("lblError"));
    schedule().LoadScheduleData(0);
    QStringList wanted{"lblDone", "lblMarked", "lblMultiple", "lblLumarestUpdate"};
    // Over Done depends on the sample data, so it is expected only when the load reports it. It
    // comes first because atLoad follows the order of the expected list.
    if (schedule().Legend.overDone)
        wanted.insert(0, "lblOverDone");
    EXPECT_EQ(atLoad, wanted);

    // The painting rules show theirs; they stay until the next load.
    w.lblMenValues->setText(QStringLiteral("Men per Area:  Line 3  Nipple 2  Welded 4  Non Welded 1"));
    w.lblMenValues->adjustSize();
    p.ShowLegend(QStringLiteral("lblShipped"));
    p.ShowLegend(QStringLiteral("lblToDo"));
    ASSERT_TRUE(p.lblShipped->isVisible());
    // RequeryKeepPosition is not a load, so labels shown by painting stay visible through it.
    schedule().RequeryKeepPosition();
    EXPECT_TRUE(p.lblShipped->isVisible());
    QList<QLabel *> shown{w.lblMenValues};
    for (QLabel *l : {p.lblShipped, p.lblToDo, p.lblDone, p.lblMarked, p.lblMultiple, p.lblLumarestUpdate})
        shown << l;
    // Each shown label, the crew values included, must sit below the grid's bottom edge in window
    // coordinates and within the window's height. No two of them may overlap.
    for (int i = 0; i < shown.size(); ++i) {
        EXPECT_GE(shown[i]->y(), tv().mapTo(&w, QPoint(0, tv().height())).y()) << "under the grid";
        EXPECT_LE(shown[i]->geometry().bottom(), w.height());
        for (int j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << shown[i]->objectName().toStdString() << " / " << shown[j]->objectName().toStdString();
    }
    // A screenshot is saved beside the test binary for visual inspection of the layout.
    w.grab().save(QCoreApplication::applicationDirPath() + "/main_window_grid_paint_legend.png");

    // The next full load resets the legend to the load's own findings: the labels shown by
    // painting go, Done stays.
    schedule().LoadScheduleData(0);
    EXPECT_FALSE(atLoad.contains("lblShipped"));
    EXPECT_FALSE(atLoad.contains("lblToDo"));
    EXPECT_TRUE(atLoad.contains("lblDone"));
}

// --- the flag colour ---------------------------------------------------------------------

TEST_F(GridPaintWindowTest, FlagCommandStoresTheChosenColourOrLeavesTheJobUnflagged)
{
    TfrmMain &w = start();
    const qint64 id = focusFirstJob();
    ASSERT_GT(id, 0);
    auto c = file();
    // The job starts unflagged with a stored green colour, which the dialog should open on.
    c->execute("UPDATE JobHeader SET Flagged=0, Color=? WHERE ID=?", {0x00FF00, id});
    schedule().RequeryKeepPosition();
    list().locateId(id);

    struct Case {
        const char *name;
        bool confirm;
        QColor chosen;
        bool flaggedAfter;
        QVariant colourAfter;
    };
    // The cases run in order on the same job, so each starts where the last left off. A cancel
    // leaves the job unflagged and keeps the colour. A confirm flags it and stores 0x30<<16 |
    // 0x20<<8 | 0x10 = 0x302010. A click on the flagged job unflags it and stores 0.
    const QList<Case> cases = {
        {"cancelled", false, QColor(), false, 0x00FF00},
        // Blue in the high byte, as the colour is stored.
        {"confirmed", true, QColor(0x10, 0x20, 0x30), true, 0x302010},
        {"unflagged again", false, QColor(), false, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        int dialogs = 0;
        bool internalDuringDialog = false;
        QColor openedOn;
        // The seam counts dialogs and records InternalEdit and the colour the dialog opened on. It
        // then cancels or returns the case's colour.
        TheGridPaintSeams().chooseColour = [&](QWidget *, QColor &colour) {
            ++dialogs;
            internalDuringDialog = w.InternalEdit;
            openedOn = colour;
            if (!k.confirm)
                return false;
            colour = k.chosen;
            return true;
        };
        const bool wasFlagged = VarToBoolDef(list().value("Flagged"));
        const int colourBefore = VarToIntDef(stored(id, "Color"));
        paint().mnuPopUpFlagClick();
        // The dialog opens only when the job was not flagged; unflagging never asks.
        EXPECT_EQ(dialogs, wasFlagged ? 0 : 1);
        if (dialogs) {
            EXPECT_TRUE(internalDuringDialog);
            // The dialog opens on the stored value converted back with ColorFromValue.
            EXPECT_EQ(openedOn, ColorFromValue(colourBefore));
        }
        // On every path the command clears InternalEdit and leaves the dataset out of edit mode.
        EXPECT_FALSE(w.InternalEdit);
        EXPECT_FALSE(list().isEditing());
        EXPECT_EQ(VarToBoolDef(stored(id, "Flagged")), k.flaggedAfter);
        EXPECT_EQ(VarToIntDef(stored(id, "Color")), k.colourAfter.toInt());
        // The dataset's own value matches the file too, so the row was refreshed after the write.
        EXPECT_EQ(VarToBoolDef(list().value("Flagged")), k.flaggedAfter);
    }
    EXPECT_TRUE(captions.boxes.isEmpty()) << captions.lastCaption().toStdString();
}

TEST_F(GridPaintWindowTest, FlagOfARowChangedElsewhereIsReportedAndNotWritten)
{
    start();
    const qint64 id = focusFirstJob();
    auto c = file();
    c->execute("UPDATE JobHeader SET Flagged=0, Color=0 WHERE ID=?", {id});
    schedule().RequeryKeepPosition();
    list().locateId(id);
    // Another copy changes the job while the colour dialog is open.
    TheGridPaintSeams().chooseColour = [&](QWidget *, QColor &colour) {
        // While the dialog is open, a second connection changes the row's Color to 77. The row in
        // the file then no longer matches what the dataset read.
        c->execute("UPDATE JobHeader SET Color=? WHERE ID=?", {77, id});
        colour = QColor(0x10, 0x20, 0x30);
        return true;
    };
    paint().mnuPopUpFlagClick();
    // The conflict is reported with this caption; the edit is dropped, the flag is not written and
    // the other writer's 77 is kept.
    EXPECT_EQ(captions.lastCaption(), QStringLiteral("Unable to Post to file"));
    EXPECT_FALSE(list().isEditing());
    EXPECT_FALSE(window->InternalEdit);
    EXPECT_FALSE(VarToBoolDef(stored(id, "Flagged")));
    EXPECT_EQ(VarToIntDef(stored(id, "Color")), 77);
}

// --- the board's override notes ----------------------------------------------------------

TEST_F(GridPaintWindowTest, OverrideNotesStoreTrimmedTextAndBlankClears)
{
    start(true);
    ASSERT_TRUE(NoneWarehouseMode);
    ASSERT_TRUE(list().isOpen());
    const qint64 id = focusFirstJob();
    ASSERT_GT(id, 0);
    TMainGridPaint &p = paint();

    // Board mode shows the three items in the grid menu.
    p.PopupMenuGridPopup();
    EXPECT_TRUE(p.mnuPopUpEditHdsNote->isVisible());
    EXPECT_TRUE(p.mnuPopUpEditOutNote->isVisible());
    EXPECT_TRUE(p.mnuPopUpEditLocationNote->isVisible());
    EXPECT_EQ(p.mnuPopUpFlag->text(), GridPaintTexts::FlagItem);

    // Each case pairs a menu command, called through a member pointer, with the field it writes
    // and the caption and prompt of its input box.
    struct Case {
        void (TMainGridPaint::*command)();
        const char *field, *title, *prompt;
    };
    const QList<Case> cases = {
        {&TMainGridPaint::mnuPopUpEditHdsNoteClick, "HdsNote", "Hds Note",
         "Enter a short note that will be displayed over the Hds (Blank to eliminate)"},
        {&TMainGridPaint::mnuPopUpEditOutNoteClick, "OutNote", "Out Note",
         "Enter a short note that will be displayed over the Out date (Blank to eliminate)"},
        {&TMainGridPaint::mnuPopUpEditLocationNoteClick, "LocationNote", "Location Note",
         "Enter a short note that will be displayed over the Location (Blank to eliminate)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.field);
        // Recordings are cleared for each field, so the three-entry checks below see only this
        // command's boxes.
        captions.inputCaptions.clear();
        captions.inputPrompts.clear();
        captions.inputValues.clear();

        // Each queued entry is one box's answer: accepted, with the text given. Surrounding spaces
        // are trimmed before storing.
        captions.inputs.push_back({true, QStringLiteral("  ok 1 ")});
        (p.*k.command)();
        EXPECT_EQ(stored(id, k.field).toString(), QStringLiteral("ok 1"));

        // Cancel changes nothing; the box opens on the current note.
        captions.inputs.push_back({false, QStringLiteral("other")});
        (p.*k.command)();
        EXPECT_EQ(stored(id, k.field).toString(), QStringLiteral("ok 1"));

        // Text made only of spaces is stored as NULL, not as an empty string.
        captions.inputs.push_back({true, QStringLiteral("   ")});
        (p.*k.command)();
        EXPECT_TRUE(stored(id, k.field).isNull()) << stored(id, k.field).toString().toStdString();

        EXPECT_EQ(captions.inputCaptions, QStringList(3, QString::fromLatin1(k.title)));
        EXPECT_EQ(captions.inputPrompts, QStringList(3, QString::fromLatin1(k.prompt)));
        // The first box opens empty because the job has no note yet. Later ones open on the note
        // already stored.
        EXPECT_EQ(captions.inputValues, (QStringList{QString(), QStringLiteral("ok 1"), QStringLiteral("ok 1")}));
        EXPECT_FALSE(window->InternalEdit);
        EXPECT_FALSE(list().isEditing());
    }
}

TEST_F(GridPaintWindowTest, OverrideNoteItemsOnlyInBoardMode)
{
    start();
    paint().PopupMenuGridPopup();
    EXPECT_FALSE(paint().mnuPopUpEditHdsNote->isVisible());
    EXPECT_FALSE(paint().mnuPopUpEditOutNote->isVisible());
    EXPECT_FALSE(paint().mnuPopUpEditLocationNote->isVisible());
    EXPECT_TRUE(paint().mnuPopUpFlag->isVisible());
    // The object name and the action count pin the menu's makeup; QMenu::actions() also lists
    // hidden actions.
    EXPECT_EQ(paint().PopupMenuGrid->objectName(), QStringLiteral("PopupMenuGrid"));
    EXPECT_EQ(paint().PopupMenuGrid->actions().size(), 4);
}

// --- LooseYN -------------------------------------------------------------------------------

TEST_F(GridPaintWindowTest, LooseYNTakesOnlyYNBlankRuns)
{
    start(true);
    const int col = schedule().layoutJob.columnOf("colLooseYN");
    ASSERT_GE(col, 0);
    GridCellContext ctx;
    ctx.column = col;
    struct Case {
        QVariant typed;
        QVariant kept;
    };
    // Kept values are an optional Y, then an optional N, then at most one space, in that order.
    // Case matters, so "y" fails, and "NY", "Y N" and "YN  " with two spaces fail too. Every value
    // is accepted, but a failing one is replaced by a null.
    const QList<Case> cases = {
        {"Y", "Y"}, {"N", "N"}, {" ", " "}, {"YN", "YN"}, {"N ", "N "}, {"YN ", "YN "}, {"", ""},
        {"X", QVariant()}, {"NY", QVariant()}, {"y", QVariant()}, {"Y N", QVariant()}, {"YN  ", QVariant()},
    };
    for (const Case &k : cases) {
        QVariant v = k.typed;
        // validate edits v in place and is reached through the grid's hooks with only the column
        // set in the cell context.
        const GridValidation r = tv().hooks().validate(ctx, v);
        EXPECT_TRUE(r.accepted);
        EXPECT_EQ(v.isNull(), k.kept.isNull()) << k.typed.toString().toStdString();
        if (!k.kept.isNull()) {
            EXPECT_EQ(v.toString(), k.kept.toString()) << k.typed.toString().toStdString();
        }
    }
    // Other columns keep what was typed.
    ctx.column = schedule().layoutJob.columnOf("colProjectName");
    QVariant other = QStringLiteral("X");
    tv().hooks().validate(ctx, other);
    EXPECT_EQ(other.toString(), QStringLiteral("X"));
}

// --- hover -------------------------------------------------------------------------------------

TEST_F(GridPaintWindowTest, HoverOverProjectNameShowsNotesBoxOrHint)
{
    TfrmMain &w = start();
    ASSERT_GE(list().recordCount(), 2);
    // Row 0 gets notes and row 1 none. Both names hold an ampersand, to check how it is shown in
    // each place.
    const qint64 withNotes = list().value(0, "ID").toLongLong();
    const qint64 without = list().value(1, "ID").toLongLong();
    auto c = file();
    c->execute("UPDATE JobHeader SET Notes=?, \"project name\"=? WHERE ID=?",
               {QStringLiteral("Call before delivery"), QStringLiteral("Smith & Sons"), withNotes});
    c->execute("UPDATE JobHeader SET Notes=NULL, \"project name\"=? WHERE ID=?", {QStringLiteral("A & B"), without});
    schedule().RequeryKeepPosition();
    TMainGridPaint &p = paint();

    // No notes: the hint is the project name, no timer.
    moveMouseTo(cellCentre(without, "colProjectName"));
    // Without notes the hover hint is just the project name, and the hover timer is not started.
    EXPECT_EQ(tv().viewport()->toolTip(), QStringLiteral("A & B"));
    EXPECT_FALSE(w.HoverTimer->enabled());

    // Notes: the timer runs; its tick opens the notes box.
    const QPoint at = cellCentre(withNotes, "colProjectName");
    moveMouseTo(at);
    // With notes the plain hint is cleared and the timer waits to open the notes box.
    EXPECT_TRUE(tv().viewport()->toolTip().isEmpty());
    ASSERT_TRUE(w.HoverTimer->enabled());
    ASSERT_TRUE(w.Hooks.hoverTick);
    // The tick is called directly instead of waiting for the timer to fire.
    w.Hooks.hoverTick(w);
    EXPECT_TRUE(p.grbNotes->isVisible());
    // The ampersand is doubled in the group box title, because a single & in a Qt title marks a
    // shortcut.
    EXPECT_EQ(p.grbNotes->title(), QStringLiteral("Notes for: Smith && Sons"));
    EXPECT_EQ(p.MemoNotes->toPlainText(), QStringLiteral("Call before delivery"));
    EXPECT_TRUE(p.HoverPopupShown);
    // The box is kept inside the window, above the bottom less FormFrameAdjust and an 8-pixel
    // margin.
    EXPECT_LE(p.grbNotes->geometry().bottom(), w.height() - w.FormFrameAdjust - 8);
    // The change poll waits while it shows.
    ASSERT_TRUE(schedule().hooks.pollBlocked);
    EXPECT_TRUE(schedule().hooks.pollBlocked());

    // The same point keeps it; a move hides it.
    moveMouseTo(at);
    EXPECT_TRUE(p.grbNotes->isVisible());
    moveMouseTo(at + QPoint(3, 0));
    EXPECT_FALSE(p.grbNotes->isVisible());
    EXPECT_FALSE(p.HoverPopupShown);

    // A click on the box hides it.
    moveMouseTo(at);
    w.Hooks.hoverTick(w);
    ASSERT_TRUE(p.grbNotes->isVisible());
    // A click on the memo's viewport hides the box and lets the change poll run again.
    QTest::mouseClick(p.MemoNotes->viewport(), Qt::LeftButton);
    EXPECT_FALSE(p.grbNotes->isVisible());
    EXPECT_FALSE(schedule().hooks.pollBlocked());

    // A tick after the mouse left the cells shows nothing.
    moveMouseTo(QPoint(tv().viewport()->width() - 2, tv().viewport()->height() - 2));
    w.Hooks.hoverTick(w);
    EXPECT_FALSE(p.grbNotes->isVisible());
}

TEST_F(GridPaintWindowTest, BoardHoverShowsSpecialWeightAndLocationNote)
{
    TfrmMain &w = start(true);
    const qint64 id = focusFirstJob();
    auto c = file();
    // Weight 1234.4 is expected as "Wght= 1234", so its fraction is not shown.
    c->execute("UPDATE JobHeader SET Special=?, Weight=?, LocationNote=?, Location=? WHERE ID=?",
               {QStringLiteral("crate"), 1234.4, QStringLiteral("yard"), QStringLiteral("Bay 7"), id});
    schedule().RequeryKeepPosition();
    TMainGridPaint &p = paint();
    struct Case {
        const char *column, *text;
    };
    for (const Case &k : {Case{"colWeight", "Wght= 1234"}, Case{"colLocation", "Loc= Bay 7"}}) {
        SCOPED_TRACE(k.column);
        const int col = schedule().layoutJob.columnOf(k.column);
        ASSERT_GE(col, 0);
        // The column may be hidden in the board layout; it is shown first so its cell has a rect.
        if (!schedule().layoutJob.isColumnShown(col))
            schedule().layoutJob.setColumnVisible(col, true);
        // Scrolled into view: the board's columns may be wider than the window.
        tv().setFocusedColumn(col);
        QCoreApplication::processEvents();
        const QPoint at = cellCentre(id, k.column);
        moveMouseTo(at);
        ASSERT_TRUE(w.HoverTimer->enabled());
        w.Hooks.hoverTick(w);
        EXPECT_TRUE(p.edtPopupSpecial->isVisible());
        EXPECT_EQ(p.edtPopupSpecial->text(), QString::fromLatin1(k.text));
        // Even a one-pixel move hides the special box.
        moveMouseTo(at + QPoint(0, 1));
        EXPECT_FALSE(p.edtPopupSpecial->isVisible());
    }
}

// --- messages ----------------------------------------------------------------------------------

TEST_F(GridPaintWindowTest, MinWidthMessagesRaiseTheColumnsMinimum)
{
    TfrmMain &w = start();
    GridBandLayout &layout = schedule().layoutJob;
    struct Case {
        unsigned msg;
        const char *column;
    };
    for (const Case &k : {Case{WM_SETHDSMINWIDTH, "colHds"}, Case{WM_SETSHIPMINWIDTH, "colToBeShipped"}}) {
        SCOPED_TRACE(k.column);
        const int id = layout.columnOf(k.column);
        ASSERT_GE(id, 0);
        // wParam carries the new minimum width in pixels for the column each message names.
        SendMessage(&w, k.msg, 97);
        EXPECT_EQ(layout.column(id).minWidth, 97);
        // A width that is no width changes nothing.
        SendMessage(&w, k.msg, WPARAM(-5));
        SendMessage(&w, k.msg, 0);
        EXPECT_EQ(layout.column(id).minWidth, 97);
    }
    // UnhandledMessages lists messages the window received without a handler.
    EXPECT_FALSE(w.UnhandledMessages().contains(WM_SETHDSMINWIDTH));
    EXPECT_FALSE(w.UnhandledMessages().contains(WM_SETSHIPMINWIDTH));
}

TEST_F(GridPaintWindowTest, StoreDesignLayoutNarrowsFabHoursThenSaves)
{
    TfrmMain &w = start();
    int saves = 0;
    // The save hook is replaced by a counter, so nothing is written while the number of saves is
    // checked.
    w.Hooks.saveDesignLayout = [&](TfrmMain &) { ++saves; };
    GridBandLayout &layout = schedule().layoutJob;
    const int id = layout.columnOf("colFabHours");
    ASSERT_GE(id, 0);
    // The column is widened 40 pixels past its minimum. The message must narrow it back to exactly
    // the minimum, then save once.
    layout.setColumnWidth(id, layout.column(id).minWidth + 40);
    SendMessage(&w, WM_STOREDESIGNLAYOUT);
    EXPECT_EQ(layout.column(id).width, layout.column(id).minWidth);
    EXPECT_EQ(saves, 1);
}

TEST_F(GridPaintWindowTest, OpenReportPdfOpensOnlyAnExistingFile)
{
    TfrmMain &w = start();
    QStringList opened;
    TheGridPaintSeams().openFile = [&](const QString &path) {
        opened << path;
        return true;
    };
    const QString pdf = folders.root() + "report.pdf";
    // An empty path, a file that does not exist yet and a folder: the open seam must not be called
    // for any of them.
    for (const QString &path : {QString(), pdf, folders.root()}) {
        ReportPdfFile = path;
        SendMessage(&w, WM_OPENREPORTPDF);
    }
    EXPECT_TRUE(opened.isEmpty()) << opened.join(", ").toStdString();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Written so the path now names an existing file.
    f.write("%PDF-1.4\n");
    f.close();
    ReportPdfFile = pdf;
    SendMessage(&w, WM_OPENREPORTPDF);
    // The opener receives the absolute path of the file.
    EXPECT_EQ(opened, QStringList{QFileInfo(pdf).absoluteFilePath()});
}

TEST_F(GridPaintWindowTest, PostPendingEditPostsTheEditedRow)
{
    TfrmMain &w = start();
    const qint64 id = focusFirstJob();
    list().edit();
    list().setValue("Truck", QStringLiteral("T-9"));
    // The message posts the row left in edit mode, so the new truck value reaches the file.
    SendMessage(&w, WM_POSTPENDINGEDIT);
    EXPECT_FALSE(list().isEditing());
    EXPECT_EQ(stored(id, "Truck").toString(), QStringLiteral("T-9"));
    // Nothing pending: nothing happens.
    SendMessage(&w, WM_POSTPENDINGEDIT);
    EXPECT_TRUE(captions.boxes.isEmpty());
}

TEST_F(GridPaintWindowTest, DriverColoursAndFoldersReachThePaintingEnv)
{
    TfrmMain &w = start();
    TMainGridPaint &p = paint();
    // The painting values hold pointers to the window's view settings and the schedule's
    // RecordRulesRunning flag, not copies.
    EXPECT_EQ(p.env.view, &w.Settings.view);
    EXPECT_EQ(p.env.RecordRulesRunning, &schedule().ctx.RecordRulesRunning);
    ASSERT_TRUE(p.env.showLegend);
    // The env's showLegend callback is the one that shows legend labels on the window.
    p.env.showLegend(QStringLiteral("lblRevision"));
    EXPECT_TRUE(p.lblRevision->isVisible());

    auto c = file();
    // The drivers table is replaced. Each driver reaches DriverColours as its initials with ":"
    // appended, paired with its colour value, in the order shown.
    c->execute("DELETE FROM Drivers");
    c->execute("INSERT INTO Drivers (Initials, Color) VALUES (?,?)", {QStringLiteral("AB"), 255});
    c->execute("INSERT INTO Drivers (Initials, Color) VALUES (?,?)", {QStringLiteral("CD"), 0xFF0000});
    const qint64 id = list().value(0, "ID").toLongLong();
    c->execute("UPDATE JobHeader SET FileFolder=? WHERE ID=?", {QStringLiteral("/jobs/a"), id});
    // The drivers table is reopened and a load run, so the painting values see the new rows.
    schedule().session.OpenDriversTable();
    schedule().LoadScheduleData(0);
    const QVector<QPair<QString, int>> drivers{{"AB:", 255}, {"CD:", 0xFF0000}};
    EXPECT_EQ(p.env.DriverColours, drivers);
    // After the drivers window closes the table is read afresh.
    c->execute("UPDATE Drivers SET Color=? WHERE Initials=?", {0x00FF00, QStringLiteral("AB")});
    c->execute("INSERT INTO Drivers (Initials, Color) VALUES (?,?)", {QStringLiteral("EF"), 0x0000FF});
    // LoadDriverColours reads the table afresh: AB's change and the new EF both appear.
    p.LoadDriverColours();
    const QVector<QPair<QString, int>> changed{{"AB:", 0x00FF00}, {"CD:", 0xFF0000}, {"EF:", 0x0000FF}};
    EXPECT_EQ(p.env.DriverColours, changed);
    EXPECT_EQ(p.env.JobFileFolders.value(id), QStringLiteral("/jobs/a"));
    // SetJobFileFolder trims the folder before storing it under the job's id.
    p.SetJobFileFolder(id, QStringLiteral(" /jobs/b "));
    EXPECT_EQ(p.env.JobFileFolders.value(id), QStringLiteral("/jobs/b"));
}

TEST_F(GridPaintWindowTest, ShipDateChangeAndDriverCloseUpPostTheRow)
{
    start();
    struct Case {
        const char *column;
        bool byValueChanged;
        const char *truck;
    };
    // A ship-date change, raised through valueChanged, and a driver drop-down closing both post
    // the row left in edit mode.
    for (const Case &k : {Case{"colToBeShipped", true, "T-1"}, Case{"colDriver", false, "T-2"}}) {
        SCOPED_TRACE(k.column);
        const qint64 id = focusFirstJob();
        list().edit();
        list().setValue("Truck", QString::fromLatin1(k.truck));
        GridCellContext ctx;
        ctx.column = schedule().layoutJob.columnOf(k.column);
        ASSERT_GE(ctx.column, 0);
        if (k.byValueChanged)
            tv().hooks().valueChanged(ctx, QVariant());
        else
            tv().hooks().dropDownClosed(ctx);
        // Drain runs queued work, and the post happens there, not inside the hook call.
        Drain();
        EXPECT_FALSE(list().isEditing());
        EXPECT_EQ(stored(id, "Truck").toString(), QString::fromLatin1(k.truck));
    }
    // Another column's change waits for the grid's own post.
    list().edit();
    list().setValue("Truck", QStringLiteral("T-3"));
    GridCellContext other;
    other.column = schedule().layoutJob.columnOf("colProjectName");
    tv().hooks().valueChanged(other, QVariant());
    Drain();
    EXPECT_TRUE(list().isEditing());
    list().cancel();
}

TEST_F(GridPaintWindowTest, RightClickOnARowOpensTheGridMenu)
{
    start();
    const int vrow = tv().visibleRowOfSource(0);
    GridMouseDownInfo info;
    // A hit test at the centre of the project name cell of source row 0's visible row.
    info.hit = tv().hitTest(tv().cellRect(vrow, schedule().layoutJob.columnOf("colProjectName")).center());
    info.button = Qt::RightButton;
    info.globalPos = QPoint(100, 100);
    ASSERT_TRUE(tv().hooks().mouseDown);
    // A right-button press is taken by the hook, which returns true and opens the grid menu.
    EXPECT_TRUE(tv().hooks().mouseDown(info));
    EXPECT_TRUE(paint().PopupMenuGrid->isVisible());
    paint().PopupMenuGrid->hide();
    info.button = Qt::LeftButton;
    // A left-button press is left to the grid: the hook returns false and no menu opens.
    EXPECT_FALSE(tv().hooks().mouseDown(info));
    EXPECT_FALSE(paint().PopupMenuGrid->isVisible());
}

TEST_F(GridPaintWindowTest, ExpandFocusedGroupOpensTheGroupRowInFocus)
{
    TfrmMain &w = start();
    // With every group collapsed, visible row 0 must be a group header.
    tv().collapseAll();
    const int collapsedRows = tv().visibleRowCount();
    ASSERT_GT(collapsedRows, 0);
    ASSERT_EQ(tv().rowKind(0), GridRowKind::GroupHeader);
    tv().setFocusedVisibleRow(0);
    // The message expands the focused group, so more rows show and focus stays on its header at
    // row 0.
    SendMessage(&w, WM_EXPANDFOCUSEDGROUP);
    EXPECT_GT(tv().visibleRowCount(), collapsedRows);
    EXPECT_EQ(tv().focusedVisibleRow(), 0);
    // A focused record: nothing changes.
    const int rows = tv().visibleRowCount();
    // Focus moves to source row 0's visible row, or stays on row 0 if that row is not visible.
    // With a record focused, the message changes no row count.
    tv().setFocusedVisibleRow(tv().visibleRowOfSource(0) >= 0 ? tv().visibleRowOfSource(0) : 0);
    SendMessage(&w, WM_EXPANDFOCUSEDGROUP);
    EXPECT_EQ(tv().visibleRowCount(), rows);
    EXPECT_FALSE(w.UnhandledMessages().contains(WM_EXPANDFOCUSEDGROUP));
}
