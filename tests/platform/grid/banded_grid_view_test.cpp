// The banded grid view: hit tests and geometry, selection order, moving the
// focus across two rows of cells, editing with the validate hook, row drag,
// the header's sorting, hiding and chooser, incremental search.
#include "common/Prompter.h"
#include "platform/grid/BandedGridHeader.h"
#include "platform/grid/GridEditors.h"
#include "tests/platform/grid/GridViewTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

using F = GridViewFixture;

// Each TEST_F builds a new fixture, so a layout, hook or dataset change made in one test never
// reaches another.
class BandedGridViewTest : public ::testing::Test {
protected:
    GridViewFixture f;
};

TEST_F(BandedGridViewTest, RowsFollowTheGroupsAndRecordsHoldTwoCellRows)
{
    // Three groups give a header and a footer each (six rows), plus seven records, for 13.
    ASSERT_EQ(f.view.visibleRowCount(), 13);
    const GridRowKind H = GridRowKind::GroupHeader, R = GridRowKind::Record, Ft = GridRowKind::GroupFooter;
    // Kinds in the order of the fixture's visible-row map.
    const GridRowKind kinds[] = {H, R, R, R, Ft, H, R, R, Ft, H, R, R, Ft};
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(f.view.rowKind(i), kinds[i]) << "row " << i;
    EXPECT_EQ(f.view.rowRect(0).height(), 18) << "group rows are 18 high";
    const int cell = f.view.cellRowHeight();
    // Main holds two rows of cells (Label and Qty, then Note), so a record is two cell rows high.
    EXPECT_EQ(f.view.rowRect(1).height(), 2 * cell) << "two rows of cells per record";
    // QRect::bottom is inclusive, so +1 means the rows touch with no gap.
    EXPECT_EQ(f.view.rowRect(2).top(), f.view.rowRect(1).bottom() + 1);

    const QRect label = f.view.cellRect(1, F::Label);
    const QRect note = f.view.cellRect(1, F::Note);
    const QRect extra = f.view.cellRect(1, F::Extra);
    // Note is first in Main's second row, so it sits right under Label and shares its left edge.
    EXPECT_EQ(note.top(), label.bottom() + 1) << "second row of cells under the first";
    EXPECT_EQ(note.left(), label.left());
    // Extra is alone in More's single row and is stretched over both cell rows of the record.
    EXPECT_EQ(extra.height(), 2 * cell) << "a band with one row of cells fills the record";
    EXPECT_TRUE(f.view.cellRect(1, F::Day).isNull()) << "hidden column";
    EXPECT_TRUE(f.view.cellRect(0, F::Label).isNull()) << "group rows have no cells";
    EXPECT_TRUE(f.view.cellRect(99, F::Label).isNull());
    // x 0 to 9 is the row indicator, so the fixed band's first column starts at x 10.
    EXPECT_EQ(label.left(), f.view.rowIndicatorWidth()) << "the fixed band starts after the 10 px indicator";
    EXPECT_EQ(f.view.rowIndicatorWidth(), 10);
}

TEST_F(BandedGridViewTest, HitTestTable)
{
    const QRect row0 = f.view.rowRect(0);
    const QRect last = f.view.rowRect(12);
    struct Case {
        const char *what;
        QPoint point;
        GridHitKind kind;
        int visibleRow;
        int column;
        int sourceRow;
    };
    // Expected kind, visible row, column and source row for each point. Visible rows map to source
    // rows by the fixture's table: visible 6 is B1 (source 3) and visible 7 is B2 (source 4).
    const Case cases[] = {
        {"label cell", f.cellCenter(1, F::Label), GridHitKind::Cell, 1, F::Label, 0},
        {"qty cell", f.cellCenter(2, F::Qty), GridHitKind::Cell, 2, F::Qty, 1},
        {"note cell (second row)", f.cellCenter(3, F::Note), GridHitKind::Cell, 3, F::Note, 2},
        {"extra, lower half", f.view.cellRect(6, F::Extra).center() + QPoint(0, f.view.cellRowHeight() / 2),
         GridHitKind::Cell, 6, F::Extra, 3},
        {"row indicator", f.indicatorPoint(7), GridHitKind::RowIndicator, 7, -1, 4},
        {"expand button", QPoint(10 + 3 + 4, row0.center().y()), GridHitKind::ExpandButton, 0, F::Day, -1},
        {"group row text", QPoint(200, row0.center().y()), GridHitKind::GroupRow, 0, F::Day, -1},
        {"group footer cell", f.cellCenter(4, F::Qty), GridHitKind::GroupFooter, 4, F::Qty, -1},
        {"below the rows", QPoint(100, last.bottom() + 5), GridHitKind::Empty, -1, -1, -1},
        {"outside the viewport", QPoint(-3, 5), GridHitKind::None, -1, -1, -1},
    };
    // Without this, the "below the rows" point would fall outside the viewport and hit None
    // instead of Empty.
    ASSERT_LT(last.bottom() + 5, f.vp()->height()) << "the view must be taller than its rows";
    for (const Case &c : cases) {
        const GridHitInfo h = f.view.hitTest(c.point);
        // Cast to int so gtest can print the enum on failure.
        EXPECT_EQ(int(h.kind), int(c.kind)) << c.what;
        EXPECT_EQ(h.visibleRow, c.visibleRow) << c.what;
        // Column is compared only where the table names one or the hit is a cell. The indicator,
        // empty and outside cases leave it unchecked.
        if (c.column >= 0 || c.kind == GridHitKind::Cell) {
            EXPECT_EQ(h.column, c.column) << c.what;
        }
        EXPECT_EQ(h.sourceRow, c.sourceRow) << c.what;
    }
}

TEST_F(BandedGridViewTest, FixedBandStaysWhileTheOthersScrollSideways)
{
    // With auto width off, set widths are kept as given, so a 900 px Extra overflows the viewport
    // and a horizontal range appears.
    f.layout.setAutoWidth(false);
    f.layout.setColumnWidth(F::Extra, 900);
    QScrollBar *hs = f.view.horizontalScrollBar();
    ASSERT_GT(hs->maximum(), 0);
    const QRect labelBefore = f.view.cellRect(1, F::Label);
    const QRect extraBefore = f.view.cellRect(1, F::Extra);
    hs->setValue(150);
    EXPECT_EQ(f.view.cellRect(1, F::Label), labelBefore);
    // Only the scrolled band moves, by exactly the scroll value.
    EXPECT_EQ(f.view.cellRect(1, F::Extra).left(), extraBefore.left() - 150);
    EXPECT_EQ(f.view.hitTest(f.cellCenter(1, F::Label)).column, F::Label);
    // A point over the fixed band hits the fixed band, not the scrolled one beneath.
    const QPoint overFixed(labelBefore.left() + 5, labelBefore.center().y());
    // After the scroll, a scrolled column may lie under this point too, but the hit goes to the
    // fixed column drawn on top.
    EXPECT_EQ(f.view.hitTest(overFixed).column, F::Label);
}

// The fixed band alone and wider than the view: it scrolls like any band
// (the row indicator stays), so the scroll bar and Right reach every column,
// each whole in turn; once the view holds the band, it is fixed again.
TEST_F(BandedGridViewTest, AFixedBandWiderThanTheViewScrollsUntilItFits)
{
    // Main is left as the only band, with Label, Qty and Extra in its first row. Their minimum
    // widths sum to 800 px.
    f.layout.setBandVisible(F::More, false);
    f.layout.setColumnMinWidth(F::Label, 300);
    f.layout.setColumnMinWidth(F::Qty, 300);
    f.layout.setColumnVisible(F::Note, false);
    f.layout.moveColumn(F::Extra, F::Main, 0, 2);
    f.layout.setColumnMinWidth(F::Extra, 200);
    QScrollBar *hs = f.view.horizontalScrollBar();
    const int ind = f.view.rowIndicatorWidth();
    const int bandMin = 800;   // Label + Qty + Extra
    // The width available to bands is the viewport minus the row indicator.
    auto avail = [&] { return f.vp()->width() - ind; };
    ASSERT_LT(avail(), bandMin);
    // Whole: inside the part of the viewport right of the indicator.
    auto whole = [&](int column) {
        const QRect r = f.view.cellRect(1, column);
        return !r.isNull() && r.left() >= ind && r.right() < f.vp()->width();
    };

    // A fixed band that cannot fit is laid out as a scrolling one: no band is fixed and the fixed
    // width is 0.
    const GridGeometry &geo = f.view.gridGeometry();
    ASSERT_EQ(geo.bands.size(), 1);
    EXPECT_FALSE(geo.bands[0].fixedLeft);
    EXPECT_EQ(geo.fixedWidth, 0);
    // The scroll range is exactly the overflow: band width minus available width.
    EXPECT_EQ(hs->maximum(), bandMin - avail());
    // The scroll bar: its ends show the first and the last column whole.
    hs->setValue(0);
    EXPECT_EQ(f.view.cellRect(1, F::Label).left(), ind);
    EXPECT_TRUE(whole(F::Label));
    hs->setValue(hs->maximum());
    EXPECT_TRUE(whole(F::Extra));
    // At the far end, Extra's last pixel is the viewport's last pixel.
    EXPECT_EQ(f.view.cellRect(1, F::Extra).right(), f.vp()->width() - 1);
    EXPECT_EQ(f.view.hitTest(f.cellCenter(1, F::Extra)).column, F::Extra);
    // The header scrolls with the cells, so Extra's caption and cells share a left edge.
    EXPECT_EQ(f.view.header()->columnRect(F::Extra).left(), f.view.cellRect(1, F::Extra).left());
    // The row indicator stays where it is.
    EXPECT_EQ(f.view.hitTest(f.indicatorPoint(1)).kind, GridHitKind::RowIndicator);

    // Right from the first column: each column comes into view whole.
    hs->setValue(hs->maximum());
    ASSERT_TRUE(f.view.setFocusedVisibleRow(1));
    f.view.setFocusedColumn(F::Label);
    EXPECT_EQ(hs->value(), 0);
    QList<int> walked = {f.view.focusedColumn()};
    EXPECT_TRUE(whole(F::Label));
    // At most five presses. The walk stops when Right leaves the focus where it was, which happens
    // at the last column.
    for (int i = 0; i < 5; ++i) {
        f.key(Qt::Key_Right);
        if (f.view.focusedColumn() == walked.last())
            break;
        walked << f.view.focusedColumn();
        EXPECT_TRUE(whole(walked.last())) << "column " << walked.last();
    }
    EXPECT_EQ(walked, QList<int>({F::Label, F::Qty, F::Extra}));

    // Wide enough for the band: fixed again; one pixel less: it scrolls.
    const int frame = f.view.width() - f.vp()->width();
    f.view.resize(ind + bandMin + frame, f.view.height());
    // Lets the resize reach the viewport and the layout before the geometry is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(avail(), bandMin);
    EXPECT_TRUE(f.view.gridGeometry().bands[0].fixedLeft);
    EXPECT_EQ(f.view.gridGeometry().fixedWidth, bandMin);
    EXPECT_EQ(hs->maximum(), 0);
    // One pixel short: the band scrolls again, with a range of 800 - 799 = 1.
    f.view.resize(ind + bandMin + frame - 1, f.view.height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.view.gridGeometry().bands[0].fixedLeft);
    EXPECT_EQ(hs->maximum(), 1);
}

// A scrolled column half under the fixed band: its fill, its text (drawn by
// the view or by the program's right-aligned placement) and its open editor
// show only right of the fixed band.
TEST_F(BandedGridViewTest, ScrolledColumnDrawsNothingOverTheFixedBand)
{
    f.layout.setAutoWidth(false);
    f.layout.setColumnWidth(F::Extra, 900);
    // The two colours counted below. Only Extra's cells are given them.
    const QColor mark(255, 0, 0), fill(255, 255, 0);
    f.view.hooks().cellStyle = [&](const GridCellContext &c, GridCellStyle &s) {
        if (c.column == F::Extra)
            s = GridCellStyle{fill, mark, false};
    };
    // Sixty W's make the text wide enough that a wrongly placed draw would spill under the fixed
    // band.
    f.view.hooks().displayText = [](const GridCellContext &c, QString &t) {
        if (c.column == F::Extra)
            t = QString(60, QLatin1Char('W'));
    };
    QScrollBar *hs = f.view.horizontalScrollBar();
    // setValue(60) below needs a range above 60.
    ASSERT_GT(hs->maximum(), 60);
    // fixedRight is the first x right of the indicator and the fixed band, where scrolled columns
    // may show.
    const int fixedRight = f.view.rowIndicatorWidth() + f.view.gridGeometry().fixedWidth;
    // At scroll 0 Extra starts at fixedRight, so a 60 px scroll leaves its left edge under the
    // fixed band but still inside the viewport.
    ASSERT_GT(fixedRight, 60);
    // Pixels of the scrolled column's colours inside the fixed band.
    auto markedInFixed = [&] {
        const QImage img = f.vp()->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < std::min(fixedRight, img.width()); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c == mark || c == fill;
            }
        return n;
    };
    // Once with the view's own cell drawing, once with the right-aligned program draw, which must
    // be clipped the same way.
    for (const bool programDraws : {false, true}) {
        SCOPED_TRACE(programDraws ? "drawn by the program" : "drawn by the view");
        f.view.hooks().customDrawCell = [&](QPainter &p, const QRect &r, const GridCellContext &c,
                                            const GridCellStyle &st, const QString &t) {
            // Returning false leaves the cell to the view's own drawing.
            if (!programDraws || c.column != F::Extra)
                return false;
            GridDrawCellRightAligned(p, r, st, t, GridTextFit::Elide);
            return true;
        };
        hs->setValue(60);
        QCoreApplication::processEvents();
        const QRect cell = f.view.cellRect(1, F::Extra);
        ASSERT_LT(cell.left(), fixedRight) << "the cell lies half under the fixed band";
        EXPECT_EQ(markedInFixed(), 0);
        // Its part right of the fixed band still shows.
        const QImage img = f.vp()->grab().toImage();
        int shown = 0;
        // Scans the cell's centre line right of the fixed band for its fill, so the check cannot
        // pass by drawing nothing.
        for (int x = fixedRight; x < std::min(cell.right(), img.width()); ++x)
            shown += img.pixelColor(x, cell.center().y()) == fill;
        EXPECT_GT(shown, 0);
    }

    // An editor open on the scrolled column, the grid scrolled on.
    f.view.hooks().customDrawCell = nullptr;
    hs->setValue(0);
    QCoreApplication::processEvents();
    // The editor is opened at scroll 0, where Extra is whole, and the grid is scrolled only
    // afterwards.
    f.view.setFocusedVisibleRow(1);
    f.view.setFocusedColumn(F::Extra);
    ASSERT_TRUE(f.view.startEditing());
    QWidget *editor = f.view.activeEditor()->widget();
    hs->setValue(60);
    QCoreApplication::processEvents();
    ASSERT_LT(editor->geometry().left(), fixedRight);
    // An empty mask means the whole widget shows. Otherwise the mask, in the parent's coordinates,
    // must start at or right of fixedRight.
    const QRegion shows = editor->mask().isEmpty() ? QRegion(editor->rect()) : editor->mask();
    EXPECT_GE(shows.translated(editor->pos()).boundingRect().left(), fixedRight);
    EXPECT_FALSE(shows.isEmpty());
    // Back in full view, the whole editor shows again.
    hs->setValue(0);
    QCoreApplication::processEvents();
    // The mask is removed once the editor is clear of the fixed band.
    EXPECT_TRUE(editor->mask().isEmpty());
    f.view.cancelEditing();
}

TEST_F(BandedGridViewTest, CtrlAndShiftSelectionKeepsTheOrder)
{
    // Source rows: A1 0, A2 1, A3 2, B1 3, B2 4, C1 5, C2 6.
    f.click(f.cellCenter(1, F::Label));
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({0}));
    // Ctrl-clicks add in click order: visible 10 is C1 (source 6 - 1 = 5) and visible 6 is B1
    // (source 3).
    f.click(f.cellCenter(10, F::Label), Qt::ControlModifier);
    f.click(f.cellCenter(6, F::Qty), Qt::ControlModifier);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({0, 5, 3}));
    // IDs are source rows plus one.
    EXPECT_EQ(f.view.selectedIds(), QVector<qint64>({1, 6, 4}));
    f.click(f.cellCenter(10, F::Label), Qt::ControlModifier);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({0, 3})) << "Ctrl-click again drops the row";

    // Shift from the anchor: records only, from the anchor toward the click.
    f.click(f.cellCenter(2, F::Label));
    // Shift-click on B2 (visible 7) takes the records between, skipping the footer at 4 and the
    // header at 5.
    f.click(f.cellCenter(7, F::Label), Qt::ShiftModifier);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({1, 2, 3, 4}));
    // Down from visible 7 passes the footer at 8 and stops on the header at 9, which adds nothing.
    f.key(Qt::Key_Down, Qt::ShiftModifier);   // over the footer to the group row of day 3
    EXPECT_EQ(f.view.focusedVisibleRow(), 9);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({1, 2, 3, 4}));
    // The next Down reaches C1 (visible 10, source 5), which is appended.
    f.key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({1, 2, 3, 4, 5}));

    // Anchor on C2 (source 6). Shift-click upward on A3 lists rows from the anchor toward the
    // click.
    f.click(f.cellCenter(11, F::Label));
    f.click(f.cellCenter(3, F::Label), Qt::ShiftModifier);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({6, 5, 4, 3, 2})) << "upward range in its own order";
    // Ctrl+Shift adds a range to what is selected.
    f.click(f.cellCenter(1, F::Label), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({6, 5, 4, 3, 2, 1, 0}));

    // A group row is never selected; clicking it drops the selection.
    f.click(QPoint(200, f.view.rowRect(5).center().y()));
    EXPECT_TRUE(f.view.selectedSourceRows().isEmpty());
    EXPECT_EQ(f.view.focusedVisibleRow(), 5);
    EXPECT_EQ(f.view.focusedSourceRow(), -1);

    f.click(f.cellCenter(6, F::Label));
    // The click selected B1 and focused it, so the first Ctrl+Space removes it and the second puts
    // it back.
    f.key(Qt::Key_Space, Qt::ControlModifier, " ");
    EXPECT_TRUE(f.view.selectedSourceRows().isEmpty()) << "Ctrl+Space toggles the focused record";
    f.key(Qt::Key_Space, Qt::ControlModifier, " ");
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({3}));
    f.view.clearRowSelection();
    EXPECT_EQ(f.view.selectedCount(), 0);

    // Without multi-select Ctrl and Shift select one row.
    f.view.setMultiSelect(false);
    f.click(f.cellCenter(1, F::Label));
    f.click(f.cellCenter(2, F::Label), Qt::ControlModifier);
    f.click(f.cellCenter(3, F::Label), Qt::ShiftModifier);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({2}));
}

TEST_F(BandedGridViewTest, TabAndEnterWalkBothRowsOfABandThenTheNextRecord)
{
    f.click(f.cellCenter(1, F::Label));
    ASSERT_EQ(f.view.focusedColumn(), int(F::Label));
    // The dataset's current row follows the focused record.
    ASSERT_EQ(f.ds.row(), 0);
    struct Step {
        int key;
        int row;
        int column;
        int visibleIndex;
    };
    // Each step gives the key, then the expected visible row, column and place among visible
    // columns. Tab and Enter go Label, Qty, Note (Main's second row), Extra, then the next
    // record's Label. Backtab steps back across records.
    const Step steps[] = {
        {Qt::Key_Tab, 1, F::Qty, 1},      {Qt::Key_Tab, 1, F::Note, 2},    // into the band's second row
        {Qt::Key_Tab, 1, F::Extra, 3},    {Qt::Key_Tab, 2, F::Label, 0},   // next record
        {Qt::Key_Return, 2, F::Qty, 1},   {Qt::Key_Enter, 2, F::Note, 2},
        {Qt::Key_Return, 2, F::Extra, 3}, {Qt::Key_Return, 3, F::Label, 0},
        {Qt::Key_Backtab, 2, F::Extra, 3},
    };
    for (const Step &s : steps) {
        // Backtab is sent with Shift, as a real Shift+Tab arrives.
        f.key(s.key, s.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(f.view.focusedVisibleRow(), s.row) << "key " << s.key;
        EXPECT_EQ(f.view.focusedColumn(), s.column) << "key " << s.key;
        EXPECT_EQ(f.view.focusedVisibleColumn(), s.visibleIndex);
    }
    // From the last cell of a group's last record over the footer and the
    // next group row to the next record; the dataset follows.
    f.view.setFocusedVisibleRow(3);
    f.view.setFocusedVisibleColumn(3);
    // Tab skips day 1's footer (4) and day 2's header (5) and lands on B1 at 6. The dataset and a
    // single-row selection follow.
    f.key(Qt::Key_Tab);
    EXPECT_EQ(f.view.focusedVisibleRow(), 6);
    EXPECT_EQ(f.view.focusedColumn(), int(F::Label));
    EXPECT_EQ(f.ds.row(), 3);
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({3}));
}

TEST_F(BandedGridViewTest, FocusFollowsTheDatasetBothWays)
{
    // Source row 5 is C1, shown at visible 10.
    f.ds.moveTo(5);
    EXPECT_EQ(f.view.focusedVisibleRow(), 10);
    f.click(f.cellCenter(7, F::Qty));
    EXPECT_EQ(f.ds.row(), 4);
    // A collapsed group takes the focus of its hidden record; moving the
    // dataset into a collapsed group expands it.
    f.click(QPoint(10 + 3 + 4, f.view.rowRect(5).center().y()));   // the expand button of day 2
    EXPECT_EQ(f.view.visibleRowCount(), 11) << "the footer stays";
    // The focused B2 is hidden, so the focus moves to its group's header.
    EXPECT_EQ(f.view.rowKind(f.view.focusedVisibleRow()), GridRowKind::GroupHeader);
    // Moving the dataset to B1 expands day 2 again and focuses B1 at visible 6.
    f.ds.moveTo(3);
    EXPECT_EQ(f.view.visibleRowCount(), 13);
    EXPECT_EQ(f.view.focusedVisibleRow(), 6);
}

TEST_F(BandedGridViewTest, RefusedEditKeepsTheEditorAndLeavesTheDataUnchanged)
{
    RecordingPrompter prompter;
    QStringList validated;
    QVariantList changed;
    bool replace = false;
    // Records each validation as "sourceRow:column:value". It refuses unless replace is set, in
    // which case it swaps the value for "Q1" and accepts.
    f.view.hooks().validate = [&](const GridCellContext &c, QVariant &value) {
        validated << QString("%1:%2:%3").arg(c.sourceRow).arg(c.column).arg(value.toString());
        if (replace) {
            value = QStringLiteral("Q1");
            return GridValidation::Accept();
        }
        return GridValidation::Refuse("Label taken", "Check");
    };
    f.view.hooks().valueChanged = [&](const GridCellContext &c, const QVariant &v) {
        EXPECT_EQ(c.column, int(F::Label));
        changed << v;
    };

    f.click(f.cellCenter(1, F::Label));
    // The first click focuses the cell. A click on the already focused cell opens the editor.
    f.click(f.cellCenter(1, F::Label));   // a click on the focused cell edits it
    ASSERT_TRUE(f.view.isEditing());
    auto *editor = qobject_cast<QLineEdit *>(f.view.activeEditor()->widget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "A1");
    // The typed text replaces "A1" in the editor.
    QTest::keyClicks(editor, "ZZ");
    QTest::keyClick(editor, Qt::Key_Return);
    // Source row 0, column 0 (Label), with the typed value.
    EXPECT_EQ(validated, QStringList({"0:0:ZZ"}));
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "Label taken");
    EXPECT_EQ(prompter.lastCaption(), "Check");
    EXPECT_TRUE(f.view.isEditing()) << "the editor stays open with its text";
    EXPECT_EQ(editor->text(), "ZZ");
    // A refused value never reaches the dataset: no edit is begun and valueChanged is not called.
    EXPECT_EQ(f.ds.value(0, "Label").toString(), "A1");
    EXPECT_FALSE(f.ds.isEditing());
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(f.view.focusedColumn(), int(F::Label)) << "the focus stays on the cell";

    // Esc drops the typed text.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(f.view.isEditing());
    EXPECT_EQ(f.ds.value(0, "Label").toString(), "A1");

    // An accepting hook may replace the value; it is written into the row at once.
    replace = true;
    // Starting with a character opens the editor with that character as its text.
    ASSERT_TRUE(f.view.startEditing("X"));
    editor = qobject_cast<QLineEdit *>(f.view.activeEditor()->widget());
    EXPECT_EQ(editor->text(), "X") << "the typed character replaces the text";
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(f.view.isEditing());
    EXPECT_EQ(f.ds.value(0, "Label").toString(), "Q1");
    // The accepted value sits in the dataset's open edit. Only post() below writes it to the
    // table.
    EXPECT_TRUE(f.ds.isEditing()) << "written into the pending edit, not posted";
    EXPECT_EQ(changed, QVariantList({"Q1"}));
    EXPECT_EQ(f.view.focusedColumn(), int(F::Qty)) << "Enter went on to the next cell";
    f.ds.post();
    EXPECT_EQ(f.conn.scalar("SELECT Label FROM Items WHERE ID = 1").toString(), "Q1");
}

TEST_F(BandedGridViewTest, AnEditorCancelledWhileItsValueIsValidatedWritesNothing)
{
    f.click(f.cellCenter(1, F::Label));
    ASSERT_TRUE(f.view.startEditing());
    // The editor reports the source row it edits, and -1 once it is gone.
    EXPECT_EQ(f.view.editingSourceRow(), 0);
    EXPECT_FALSE(f.view.editorTextChanged());
    QTest::keyClicks(f.view.activeEditor()->widget(), "Z");
    EXPECT_TRUE(f.view.editorTextChanged());
    // The validator's box runs a loop in which the editor is cancelled.
    f.view.hooks().validate = [&](const GridCellContext &, QVariant &) {
        f.view.cancelEditing();
        return GridValidation::Accept();
    };
    EXPECT_FALSE(f.view.commitEditing());
    EXPECT_FALSE(f.view.isEditing());
    EXPECT_EQ(f.view.editingSourceRow(), -1);
    EXPECT_FALSE(f.ds.isEditing());
    EXPECT_EQ(f.ds.value(0, "Label").toString(), "A1");
}

TEST_F(BandedGridViewTest, ValueTheDatasetRefusesKeepsTheEditorAndTheRow)
{
    RecordingPrompter prompter;
    f.click(f.cellCenter(2, F::Qty));
    // Text into Qty, an INTEGER column, which the dataset refuses when it is written.
    ASSERT_TRUE(f.view.startEditing("abc"));
    // Tab tries to commit the text. The refusal shows a box quoting the value, and the editor
    // stays open.
    QTest::keyClick(f.view.activeEditor()->widget(), Qt::Key_Tab);
    EXPECT_TRUE(f.view.isEditing());
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_TRUE(prompter.lastText().contains("abc")) << prompter.lastText().toStdString();
    EXPECT_FALSE(f.ds.isEditing()) << "the edit the write began is cancelled";
    // Row 1's Qty is (1 + 1) * 10 = 20, unchanged.
    EXPECT_EQ(f.ds.value(1, "Qty").toInt(), 20);
    f.view.cancelEditing();

    // A vetoing editing-starting hook opens no editor; a column without an editor neither.
    f.view.hooks().editingStarting = [](const GridCellContext &c) { return c.column != F::Qty; };
    EXPECT_FALSE(f.view.startEditing());
    GridEditorSpec none;
    none.kind = GridEditorKind::None;
    // An editor kind of None leaves Extra with no editor at all.
    f.view.setColumnEditor(F::Extra, none);
    f.view.setFocusedColumn(F::Extra);
    EXPECT_FALSE(f.view.startEditing());
    f.view.setFocusedColumn(F::Label);
    EXPECT_TRUE(f.view.startEditing());
}

TEST_F(BandedGridViewTest, PostImmediatelyWritesTheRowToTheStore)
{
    GridEditorSpec spec;
    spec.postImmediately = true;
    // postImmediately posts each accepted value straight to the store. upperCase and maxLength act
    // on the typing.
    spec.upperCase = true;
    spec.maxLength = 4;
    f.view.setColumnEditor(F::Label, spec);
    f.click(f.cellCenter(6, F::Label));
    // Visible 6 is B1, ID 4. The start character "b" plus "xyzw" becomes "BXYZ": upper case, cut
    // at four.
    ASSERT_TRUE(f.view.startEditing("b"));
    auto *editor = qobject_cast<QLineEdit *>(f.view.activeEditor()->widget());
    QTest::keyClicks(editor, "xyzw");
    EXPECT_EQ(editor->text(), "BXYZ") << "upper case, four characters at most";
    // Tab commits, and the row is posted at once, so no dataset edit is left open.
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_FALSE(f.ds.isEditing());
    EXPECT_EQ(f.conn.scalar("SELECT Label FROM Items WHERE ID = 4").toString(), "BXYZ");
}

TEST_F(BandedGridViewTest, DragFromOneGroupToARowOfAnotherCallsTheDropHook)
{
    QList<GridDragInfo> started, drops, cancelled;
    f.view.hooks().dragStarted = [&](const GridDragInfo &d) { started << d; };
    f.view.hooks().drop = [&](const GridDragInfo &d) { drops << d; };
    f.view.hooks().dragCancelled = [&](const GridDragInfo &d) { cancelled << d; };

    // From A1's indicator to B1's Qty cell.
    const QPoint from = f.indicatorPoint(1);
    const QPoint to = f.cellCenter(6, F::Qty);
    f.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // A 20 px move with the button held starts the drag.
    f.mouse(QEvent::MouseMove, from + QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(f.view.isDragging());
    f.mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    f.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(f.view.isDragging());
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].sourceRow, 0);
    ASSERT_EQ(drops.size(), 1);
    EXPECT_EQ(drops[0].sourceRow, 0);
    // B1 is source row 3 at visible row 6, and the drop lands on its cell.
    EXPECT_EQ(drops[0].target.sourceRow, 3);
    EXPECT_EQ(drops[0].target.visibleRow, 6);
    EXPECT_EQ(int(drops[0].target.kind), int(GridHitKind::Cell));
    // The press on A1's indicator selected A1, and the drag and drop leave that selection as it
    // was.
    EXPECT_EQ(f.view.selectedSourceRows(), QVector<int>({0})) << "a drop changes no selection";

    // A drop below the rows does nothing.
    const QPoint empty(100, f.view.rowRect(12).bottom() + 10);
    f.mouse(QEvent::MouseButtonPress, f.indicatorPoint(2), Qt::LeftButton, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, empty, Qt::NoButton, Qt::LeftButton);
    f.mouse(QEvent::MouseButtonRelease, empty, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(drops.size(), 1);
    EXPECT_EQ(cancelled.size(), 1);

    // Esc cancels; a row the drag-over hook refuses takes no drop.
    f.mouse(QEvent::MouseButtonPress, f.indicatorPoint(2), Qt::LeftButton, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    // Esc during the drag cancels it, so the later release at a valid target drops nothing.
    f.key(Qt::Key_Escape);
    EXPECT_FALSE(f.view.isDragging());
    f.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(drops.size(), 1);
    EXPECT_EQ(cancelled.size(), 2);

    // The hook refuses C1 (source 5, visible 10), so a release on C1 calls no drop.
    f.view.hooks().dragOver = [](const GridDragInfo &d) { return d.target.sourceRow != 5; };
    f.mouse(QEvent::MouseButtonPress, f.indicatorPoint(2), Qt::LeftButton, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, f.cellCenter(10, F::Label), Qt::NoButton, Qt::LeftButton);
    f.mouse(QEvent::MouseButtonRelease, f.cellCenter(10, F::Label), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(drops.size(), 1);

    // A press on a cell drags only when the mouse-down hook asks for it.
    f.mouse(QEvent::MouseButtonPress, f.cellCenter(3, F::Label), Qt::LeftButton, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, f.cellCenter(11, F::Label), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(f.view.isDragging());
    f.mouse(QEvent::MouseButtonRelease, f.cellCenter(11, F::Label), Qt::LeftButton, Qt::NoButton);
    QList<GridHitKind> downs;
    // Asks for a drag only on cell hits. Returning false leaves the press to the view as well.
    f.view.hooks().mouseDown = [&](GridMouseDownInfo &m) {
        downs << m.hit.kind;
        m.startDrag = m.hit.kind == GridHitKind::Cell;
        return false;
    };
    f.mouse(QEvent::MouseButtonPress, f.cellCenter(3, F::Label), Qt::LeftButton, Qt::LeftButton);
    f.mouse(QEvent::MouseMove, f.cellCenter(11, F::Label), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(f.view.isDragging());
    f.mouse(QEvent::MouseButtonRelease, f.cellCenter(11, F::Label), Qt::LeftButton, Qt::NoButton);
    // The second drop is from A3 (source 2) to C2 (source 6).
    ASSERT_EQ(drops.size(), 2);
    EXPECT_EQ(drops[1].sourceRow, 2);
    EXPECT_EQ(drops[1].target.sourceRow, 6);
    // The hook ran once, for the single press made after it was set.
    EXPECT_EQ(downs, QList<GridHitKind>({GridHitKind::Cell}));
}

TEST_F(BandedGridViewTest, MouseDownHookSeesTheMovedFocusAndMayConsume)
{
    int focusedColumnSeen = -1;
    // Records the focused column as the hook runs. It returns true (consumed) only for the right
    // button.
    f.view.hooks().mouseDown = [&](GridMouseDownInfo &m) {
        focusedColumnSeen = f.view.focusedColumn();
        return m.button == Qt::RightButton;
    };
    f.click(f.cellCenter(2, F::Qty));
    // The focus had already moved to Qty when the hook ran.
    EXPECT_EQ(focusedColumnSeen, int(F::Qty));
    // A right click inside the selection keeps it (a menu acts on it).
    f.click(f.cellCenter(3, F::Qty), Qt::ShiftModifier);
    ASSERT_EQ(f.view.selectedCount(), 2);
    f.mouse(QEvent::MouseButtonPress, f.cellCenter(2, F::Label), Qt::RightButton, Qt::RightButton);
    f.mouse(QEvent::MouseButtonRelease, f.cellCenter(2, F::Label), Qt::RightButton, Qt::NoButton);
    // The right press lands inside the selection, so the selection stays, while the focus still
    // moves to Label.
    EXPECT_EQ(f.view.selectedCount(), 2);
    EXPECT_EQ(f.view.focusedColumn(), int(F::Label));
}

TEST_F(BandedGridViewTest, HeaderSortsHidesAndTheChooserShowsAgain)
{
    BandedGridHeader *h = f.view.header();
    QList<int> clicks;
    // Records each header click. Returning true for Extra consumes its click.
    f.view.hooks().headerClicked = [&](int column, Qt::KeyboardModifiers) {
        clicks << column;
        return column == F::Extra;   // this column's click clears the sort instead
    };
    const QPoint qty = h->columnRect(F::Qty).center();
    QTest::mouseClick(h, Qt::LeftButton, Qt::NoModifier, qty);
    EXPECT_EQ(f.layout.sortKeys(), QVector<GridSortKey>({{F::Qty, Qt::AscendingOrder}}));
    // The view passes the layout's sort keys to the grouped model.
    EXPECT_EQ(f.grouped.sortKeys(), f.layout.sortKeys()) << "the view applies the layout's sort";
    QTest::mouseClick(h, Qt::LeftButton, Qt::NoModifier, qty);
    EXPECT_EQ(f.layout.sortKeys(), QVector<GridSortKey>({{F::Qty, Qt::DescendingOrder}}));
    // Sorting is within groups: day 1's Qty values are 10, 20, 30, so descending puts A3 (source
    // 2) at visible row 1.
    EXPECT_EQ(f.view.sourceRowOf(1), 2) << "A3 first inside day 1";
    // Shift-click adds Label as a second key instead of replacing the sort.
    QTest::mouseClick(h, Qt::LeftButton, Qt::ShiftModifier, h->columnRect(F::Label).center());
    EXPECT_EQ(f.layout.sortKeys().size(), 2);
    QTest::mouseClick(h, Qt::LeftButton, Qt::NoModifier, h->columnRect(F::Extra).center());
    EXPECT_EQ(f.layout.sortKeys().size(), 2) << "consumed by the hook";
    // The hook is called for every click, including the one it consumes.
    EXPECT_EQ(clicks, QList<int>({F::Qty, F::Qty, F::Label, F::Extra}));

    // Header hit tests: band caption, captions of both rows of cells.
    EXPECT_EQ(int(h->hitTest(h->bandRect(F::More).center()).kind), int(GridHitKind::BandHeader));
    EXPECT_EQ(h->hitTest(h->columnRect(F::Note).center()).column, int(F::Note));
    // Note's caption lies in the header's second row, under Label's.
    EXPECT_EQ(h->columnRect(F::Note).top(), h->columnRect(F::Label).bottom() + 1);

    // Dragging Qty's caption off the header hides it.
    QList<int> moved;
    f.view.hooks().columnPositionChanged = [&](int c) { moved << c; };
    // Press on Qty's caption, move 30 px and then 200 px down with the button held, and release
    // off the header. This hides the column.
    QTest::mousePress(h, Qt::LeftButton, Qt::NoModifier, qty);
    QMouseEvent move(QEvent::MouseMove, QPointF(qty + QPoint(0, 30)), QPointF(h->mapToGlobal(qty + QPoint(0, 30))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h, &move);
    QMouseEvent off(QEvent::MouseMove, QPointF(qty + QPoint(0, 200)), QPointF(h->mapToGlobal(qty + QPoint(0, 200))),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h, &off);
    QTest::mouseRelease(h, Qt::LeftButton, Qt::NoModifier, qty + QPoint(0, 200));
    EXPECT_FALSE(f.layout.column(F::Qty).visible);
    // The position hook is called once, for the hidden column.
    EXPECT_EQ(moved, QList<int>({F::Qty}));
    EXPECT_TRUE(f.view.cellRect(1, F::Qty).isNull());

    // The chooser lists the hidden columns and shows Qty again.
    f.view.showColumnChooser();
    GridColumnChooser *chooser = f.view.columnChooser();
    ASSERT_NE(chooser, nullptr);
    // Both hidden columns are listed: Qty, and Day, which the fixture hides for grouping.
    ASSERT_EQ(chooser->list()->count(), 2) << "Qty and the hidden Day column";
    int qtyItem = -1;
    for (int i = 0; i < chooser->list()->count(); ++i)
        if (chooser->list()->item(i)->text() == "Qty")
            qtyItem = i;
    ASSERT_GE(qtyItem, 0);
    // Showing an item makes its column visible and takes it out of the list.
    EXPECT_TRUE(chooser->showItem(qtyItem));
    EXPECT_TRUE(f.layout.column(F::Qty).visible);
    EXPECT_EQ(chooser->list()->count(), 1);
    chooser->close();
}

// Where a caption's ink lies in its header cell: the first and last dark
// column and row, relative to the cell.
QRect CaptionInk(BandedGridHeader *h, int column)
{
    const QImage img = h->grab().toImage();
    // Inset by 2 px on each side to keep the cell's borders out of the scan.
    const QRect cell = h->columnRect(column).adjusted(2, 2, -2, -2);
    QRect ink;
    // Pixels with grey below 100 count as ink. Uniting 1x1 rects gives their bounding box,
    // relative to the inset cell; it stays null if none are found.
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            if (qGray(img.pixel(x, y)) < 100)
                ink |= QRect(x - cell.left(), y - cell.top(), 1, 1);
    return ink;
}

TEST_F(BandedGridViewTest, HeaderCaptionsFollowTheirAlignment)
{
    // A 120 px column leaves room for the caption to move between left and right.
    f.layout.setColumnWidth(F::Qty, 120);
    f.view.show();
    BandedGridHeader *h = f.view.header();
    // inner is the width of the inset cell that CaptionInk scans.
    const int inner = h->columnRect(F::Qty).width() - 4;
    const QRect left = CaptionInk(h, F::Qty);
    ASSERT_FALSE(left.isNull());
    // By default the ink starts within 6 px of the left.
    EXPECT_LT(left.left(), 6);

    f.view.setColumnHeaderAlignment(F::Qty, Qt::AlignRight | Qt::AlignBottom);
    EXPECT_EQ(f.view.columnHeaderAlignment(F::Qty), Qt::AlignRight | Qt::AlignBottom);
    const QRect right = CaptionInk(h, F::Qty);
    EXPECT_GT(right.right(), inner - 8) << "right-aligned ink ends near the right edge";
    // The same caption moved, not redrawn at another size.
    EXPECT_EQ(right.width(), left.width());
    EXPECT_GE(right.top(), left.top()) << "bottom alignment never raises the caption";
    EXPECT_EQ(f.view.columnHeaderAlignment(F::Label), Qt::AlignLeft | Qt::AlignVCenter) << "others keep the default";
}

TEST_F(BandedGridViewTest, HeaderReordersInsideABandRowOnly)
{
    BandedGridHeader *h = f.view.header();
    // Press, a 10 px move and then a move to the target with the button held, then release.
    auto drag = [&](const QPoint &from, const QPoint &to) {
        QTest::mousePress(h, Qt::LeftButton, Qt::NoModifier, from);
        for (const QPoint &p : {from + QPoint(10, 0), to}) {
            QMouseEvent m(QEvent::MouseMove, QPointF(p), QPointF(h->mapToGlobal(p)), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
            QApplication::sendEvent(h, &m);
        }
        QTest::mouseRelease(h, Qt::LeftButton, Qt::NoModifier, to);
    };
    const QRect qty = h->columnRect(F::Qty);
    // Label dropped near Qty's right edge goes after Qty in Main's first row.
    drag(h->columnRect(F::Label).center(), QPoint(qty.right() - 3, qty.center().y()));
    EXPECT_EQ(f.layout.bandRowColumns(F::Main, 0, true), QVector<int>({F::Qty, F::Label}));
    EXPECT_LT(f.view.cellRect(1, F::Qty).left(), f.view.cellRect(1, F::Label).left());
    // Not into another band: the layout holds bands to their own columns.
    drag(h->columnRect(F::Label).center(), h->columnRect(F::Extra).center());
    EXPECT_EQ(f.layout.column(F::Label).band, int(F::Main));
}

TEST_F(BandedGridViewTest, IncrementalSearchOnTheFocusedColumnSwitchable)
{
    f.click(f.cellCenter(1, F::Label));
    // Search runs on the focused Label column: "b" finds B1, the first label starting with it
    // (source 3).
    f.key(Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(f.view.focusedSourceRow(), 3);
    // The typed text grows to "b2", matching B2 (source 4).
    f.key(Qt::Key_2, Qt::NoModifier, "2");
    EXPECT_EQ(f.view.focusedSourceRow(), 4);
    EXPECT_EQ(f.view.incrementalSearchText(), "b2");
    // "b2x" matches nothing. The focus stays, and search keys never open the editor.
    f.key(Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_EQ(f.view.focusedSourceRow(), 4) << "no match: stays";
    EXPECT_FALSE(f.view.isEditing());

    f.view.setIncrementalSearch(false);
    // With search off, a typed character opens the editor with that character as its text.
    f.key(Qt::Key_Z, Qt::NoModifier, "z");
    ASSERT_TRUE(f.view.isEditing()) << "typing edits when search is off";
    EXPECT_EQ(f.view.activeEditor()->text(), "z");
    f.view.cancelEditing();
}

TEST_F(BandedGridViewTest, HooksChooseStylesAndTextsAndFootersDrawLeftToRight)
{
    f.view.hooks().displayText = [](const GridCellContext &c, QString &t) {
        if (c.column == F::Qty)
            t = "#" + t;
    };
    // Group text from the day of the group's value and its record count.
    f.view.hooks().groupText = [](const GridGroupContext &g, QString &t) {
        t = QString("Day %1 (%2)").arg(DateSerialToQDate(g.value.value<TDateTime>().value).day()).arg(g.recordCount);
    };
    // A2's Qty, 20, with the hook's prefix.
    EXPECT_EQ(f.view.cellText(2, F::Qty), "#20");
    EXPECT_EQ(f.view.groupRowText(5), "Day 2 (2)");
    QList<int> footerOrder;
    // Records the columns of day 1's footer in drawing order. It checks the summaries: Label's
    // count caption "Day totals", and Qty's sum 10 + 20 + 30 = 60 formatted with ",0".
    f.view.hooks().customDrawFooterCell = [&](QPainter &, const QRect &, const GridFooterCellContext &c,
                                              GridCellStyle &, QString &t) {
        if (c.group == f.view.groupModel()->visibleRow(4).group) {
            footerOrder << c.column;
            if (c.column == F::Label) {
                EXPECT_EQ(t, "Day totals");
            } else if (c.column == F::Qty) {
                EXPECT_EQ(t, "60");
            }
        }
        // Returning false leaves the drawing to the view.
        return false;
    };
    // The grab forces a paint, which is when the footer hook runs.
    f.view.grab();
    // Note and Extra, which have no summary, still get a footer cell in the order of the visible
    // columns.
    EXPECT_EQ(footerOrder, QList<int>({F::Label, F::Qty, F::Note, F::Extra})) << "visible column order";

    f.view.setEmptyText("Data not available");
    // A query with no rows, set on the table again so the view sees an empty dataset.
    f.ds.setSql("SELECT * FROM Items WHERE ID < 0");
    f.ds.open();
    f.table.setDataset(&f.ds);
    EXPECT_EQ(f.view.visibleRowCount(), 0);
    // With no rows nothing is focused, and any point inside the viewport hits Empty.
    EXPECT_EQ(f.view.focusedVisibleRow(), -1);
    EXPECT_EQ(int(f.view.hitTest(QPoint(50, 50)).kind), int(GridHitKind::Empty));
}

}   // namespace
