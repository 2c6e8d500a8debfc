// The grid's editors: date with no date, the pop-up date editor opened from
// code, the pattern editor, list and lookup editors inside the view, editor
// colours, and placing an editor over a cell.
#include "platform/grid/GridEditors.h"
#include "tests/platform/grid/GridViewTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

namespace {

using F = GridViewFixture;

// Builds the expected value for a date-only cell: a TDateTime holding just the serial day from
// EncodeDateSerial, with no fraction, so tests can compare its .value exactly.
QVariant Day(int y, int m, int d)
{
    return QVariant::fromValue(TDateTime(EncodeDateSerial(y, m, d)));
}

TEST(GridDateEditor, ReadsShortDatesAndAllowsNoDate)
{
    GridDateEditor e;
    // The value carries three quarters of a day as a time, and the editor's text keeps only the
    // date part.
    e.setValue(QVariant::fromValue(TDateTime(EncodeDateSerial(2024, 3, 4) + 0.75)));
    EXPECT_EQ(e.text(), "3/4/2024") << "no time of day";
    // One row per typed text: whether blank input is allowed, whether value() should succeed, and
    // the expected result, where a null QVariant means no date.
    struct Case {
        const char *text;
        bool allowBlank;
        bool ok;
        QVariant value;
    };
    // The cases cover a plain date, one with surrounding spaces that still reads, blank text
    // accepted only when allowBlank is true, an impossible month and day, and a word that is not a
    // date.
    const Case cases[] = {
        {"3/4/2024", true, true, Day(2024, 3, 4)},
        {" 12/31/2023 ", true, true, Day(2023, 12, 31)},
        {"", true, true, QVariant()},
        {"", false, false, QVariant()},
        {"13/45/2024", true, false, QVariant()},
        {"tomorrow", true, false, QVariant()},
    };
    // The same editor serves every case, so allowBlank is set again before each text.
    for (const Case &c : cases) {
        e.setAllowBlank(c.allowBlank);
        e.lineEdit()->setText(c.text);
        QVariant v;
        QString error;
        EXPECT_EQ(e.value(v, error), c.ok) << c.text;
        if (c.ok) {
            // An accepted blank gives a null QVariant, not a date, so null-ness is compared first
            // and value<TDateTime>() is read only for dated results.
            EXPECT_EQ(v.isNull(), c.value.isNull()) << c.text;
            if (!c.value.isNull()) {
                EXPECT_EQ(v.value<TDateTime>().value, c.value.value<TDateTime>().value) << c.text;
            }
        } else {
            // A refused text must also leave a message in error.
            EXPECT_FALSE(error.isEmpty()) << c.text;
        }
    }
}

TEST(GridPopupDateEditor, OpensItsCalendarFromCodeAndReportsWhileOpen)
{
    QWidget host;
    host.resize(400, 300);
    GridPopupDateEditor e(&host);
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);
    // The editor is built as a hidden child of host and becomes visible only once openAt places
    // it.
    EXPECT_FALSE(e.isVisible()) << "hidden until placed";
    QList<bool> openWhenChanged;
    QVariantList values;
    // The lambda records isDropDownOpen at the moment valueChanged fires. This shows whether the
    // value is reported before or after the drop-down closes.
    QObject::connect(&e, &GridDateEditor::valueChanged, &e, [&](const QVariant &v) {
        openWhenChanged << e.isDropDownOpen();
        values << v;
    });
    QSignalSpy closed(&e, &GridDateEditor::dropDownClosed);
    // A null value with the last argument true opens the drop-down at once, and the given rect
    // becomes the editor's exact geometry.
    e.openAt(QRect(20, 40, 120, 20), QVariant(), true);
    EXPECT_TRUE(e.isVisible());
    EXPECT_EQ(e.geometry(), QRect(20, 40, 120, 20));
    EXPECT_TRUE(e.isDropDownOpen());
    EXPECT_EQ(e.text(), "") << "no date";

    auto *calendar = e.findChild<QCalendarWidget *>();
    ASSERT_NE(calendar, nullptr);
    // Emitting the calendar's clicked signal directly acts as a pick of 7 June 2024.
    emit calendar->clicked(QDate(2024, 6, 7));
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values[0].value<TDateTime>().value, EncodeDateSerial(2024, 6, 7));
    // The single recorded flag is true, so valueChanged came while still open; the drop-down then
    // closed and dropDownClosed fired once.
    EXPECT_EQ(openWhenChanged, QList<bool>({true})) << "reported while still dropped down";
    EXPECT_FALSE(e.isDropDownOpen());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(e.text(), "6/7/2024");

    // "Clear" chooses no date.
    e.showDropDown();
    // The Clear button is found by its text among the editor's push buttons; if several matched,
    // the last one would win.
    auto buttons = e.findChildren<QPushButton *>();
    QPushButton *clear = nullptr;
    for (QPushButton *b : buttons)
        if (b->text() == "Clear")
            clear = b;
    ASSERT_NE(clear, nullptr);
    // Clear reports a null value, empties the text and closes the drop-down, giving the second
    // dropDownClosed.
    clear->click();
    ASSERT_EQ(values.size(), 2);
    EXPECT_TRUE(values[1].isNull());
    EXPECT_EQ(e.text(), "");
    EXPECT_EQ(closed.count(), 2);

    // The spies start after the drop-down steps, so they count only the two key presses below.
    QSignalSpy enter(&e, &GridDateEditor::enterPressed);
    QSignalSpy escape(&e, &GridDateEditor::escapePressed);
    QTest::keyClick(e.lineEdit(), Qt::Key_Return);
    QTest::keyClick(e.lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(enter.count(), 1);
    EXPECT_EQ(escape.count(), 1);
}

TEST(GridMaskEditor, TypingFollowsThePattern)
{
    QWidget host;
    GridMaskEditor e(&host);
    // The pattern allows digits, then at most one of the separators . : /, then up to two digits.
    e.setPattern("[0-9]*[.:/]?[0-9]{0,2}");
    host.show();
    e.openAt(QRect(0, 0, 80, 20), "");
    // Trace: "12" fits, ":" is the separator and "34" the two digits. "5" would be a third digit,
    // "x" fits nowhere and "." would be a second separator, so all three are refused and "12:34"
    // remains.
    QTest::keyClicks(&e, "12:345x.");
    EXPECT_EQ(e.text(), "12:34");
    QSignalSpy enter(&e, &GridMaskEditor::enterPressed);
    QSignalSpy escape(&e, &GridMaskEditor::escapePressed);
    QTest::keyClick(&e, Qt::Key_Enter);
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_EQ(enter.count(), 1);
    EXPECT_EQ(escape.count(), 1);
    // An empty pattern lifts the restriction, and typing appends at the cursor after the existing
    // "12:34".
    e.setPattern(QString());
    QTest::keyClicks(&e, "abc");
    EXPECT_EQ(e.text(), "12:34abc") << "no pattern: anything";
}

class GridViewEditorsTest : public ::testing::Test {
protected:
    // A fresh GridViewFixture for each test, so edits made in one test do not reach the next.
    GridViewFixture f;
};

TEST_F(GridViewEditorsTest, DateEditInACellWritesAtOnceAndTheGroupsFollow)
{
    f.layout.setColumnVisible(F::Day, true);
    GridEditorSpec date;
    date.kind = GridEditorKind::Date;
    // postImmediately posts the value to the dataset when the edit ends. The test checks this
    // through f.ds.isEditing() and a SQL read-back.
    date.postImmediately = true;
    f.view.setColumnEditor(F::Day, date);
    EXPECT_EQ(f.view.cellText(1, F::Day), "5/1/2024") << "a date column shows the date alone";
    f.view.setFocusedVisibleRow(1);
    f.view.setFocusedColumn(F::Day);
    ASSERT_TRUE(f.view.startEditing());
    auto *editor = dynamic_cast<GridDateEditor *>(f.view.activeEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "5/1/2024");
    // Selecting all first makes the typed text replace "5/1/2024" instead of being added to it.
    editor->lineEdit()->selectAll();
    QTest::keyClicks(editor->lineEdit(), "5/3/2024");
    QTest::keyClick(editor->lineEdit(), Qt::Key_Return);
    EXPECT_FALSE(f.view.isEditing());
    EXPECT_FALSE(f.ds.isEditing()) << "posted at once";
    // The stored value is read back through SQL, and left(10) keeps only the yyyy-MM-dd part.
    EXPECT_EQ(f.conn.scalar("SELECT Day FROM Items WHERE ID = 1").toString().left(10), "2024-05-03");
    // A1 left day 1 for day 3: [d1] A2 A3 F [d2] B1 B2 F [d3] A1 C1 C2 F.
    EXPECT_EQ(f.view.visibleRowCount(), 13);
    EXPECT_EQ(f.view.sourceRowOf(1), 1);
    // Counting from 0 in the layout above, visible row 8 is the [d3] header, so its group's source
    // rows are 0, 5 and 6, in the order A1 C1 C2.
    EXPECT_EQ(f.view.groupModel()->groupSourceRows(f.view.groupModel()->visibleRow(8).group), QVector<int>({0, 5, 6}));

    // An unreadable date is refused with a message and the editor stays.
    RecordingPrompter prompter;
    f.view.setFocusedVisibleRow(1);
    f.view.setFocusedColumn(F::Day);
    // The string passed to startEditing becomes the editor's starting text, here a date that
    // cannot be read.
    ASSERT_TRUE(f.view.startEditing("5/99"));
    QTest::keyClick(dynamic_cast<GridDateEditor *>(f.view.activeEditor())->lineEdit(), Qt::Key_Return);
    // Return on the unreadable text leaves the editor open and shows exactly one message box
    // through the prompter.
    EXPECT_TRUE(f.view.isEditing());
    EXPECT_EQ(prompter.boxes.size(), 1);
    // Cancelling closes the still-open editor without writing anything.
    f.view.cancelEditing();
}

TEST_F(GridViewEditorsTest, ListAndLookupEditorsTakeTheirColoursAndReportTheDropDown)
{
    GridEditorSpec list;
    list.kind = GridEditorKind::List;
    list.items = {"Red", "Blue", "Green"};
    f.view.setColumnEditor(F::Note, list);
    // As the checks below show, the style's first colour becomes the editor's Base palette colour
    // and the true flag makes its font bold.
    f.view.setEditorStyle({QColor(0xE8, 0xB7, 0x0D), Qt::black, true});
    QList<int> closedColumns;
    // The hook collects the column of each drop-down close, so the test can wait for the close
    // notification.
    f.view.hooks().dropDownClosed = [&](const GridCellContext &c) { closedColumns << c.column; };

    f.view.setFocusedVisibleRow(2);
    f.view.setFocusedColumn(F::Note);
    ASSERT_TRUE(f.view.startEditing());
    auto *combo = qobject_cast<QComboBox *>(f.view.activeEditor()->widget());
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    // The combo opens on the cell's current text, "note A2", even though it is none of the three
    // items.
    EXPECT_EQ(combo->currentText(), "note A2");
    EXPECT_EQ(combo->palette().color(QPalette::Base), QColor(0xE8, 0xB7, 0x0D));
    EXPECT_TRUE(combo->font().bold());
    combo->showPopup();
    EXPECT_TRUE(f.view.activeEditor()->isDropDownOpen());
    combo->setCurrentIndex(1);
    combo->hidePopup();
    // QTRY_COMPARE keeps processing events until the list matches or times out, since the close
    // may be reported only after events run.
    QTRY_COMPARE(closedColumns, QList<int>({F::Note}));
    EXPECT_FALSE(f.view.isEditing()) << "the choice is taken when the drop-down closes";
    EXPECT_EQ(f.ds.value(1, "Note").toString(), "Blue");

    GridEditorSpec lookup;
    lookup.kind = GridEditorKind::Lookup;
    // upperCase makes typed letters upper-case, so the starting "c" plus a typed "d" reads "CD".
    lookup.upperCase = true;
    lookup.lookup = {{"AB", "Alan Baker"}, {"CD", "Cora Dunn"}};
    f.view.setColumnEditor(F::Label, lookup);
    f.view.setFocusedColumn(F::Label);
    ASSERT_TRUE(f.view.startEditing("c"));
    combo = qobject_cast<QComboBox *>(f.view.activeEditor()->widget());
    ASSERT_NE(combo, nullptr);
    // The lookup model has one row per entry with two columns, key then description; row 1, column
    // 1 is the second entry's description.
    EXPECT_EQ(combo->model()->columnCount(), 2) << "key and description";
    EXPECT_EQ(combo->model()->index(1, 1).data().toString(), "Cora Dunn");
    QTest::keyClicks(combo->lineEdit(), "d");
    EXPECT_EQ(combo->currentText(), "CD") << "typed in upper case";
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
    // Return commits the key, not the description, to the dataset.
    EXPECT_EQ(f.ds.value(1, "Label").toString(), "CD");
}

TEST_F(GridViewEditorsTest, PlacesAnEditorOverACellByCode)
{
    QWidget window;
    window.resize(700, 760);
    // The view sits inside a window at an offset, so a cell's viewport coordinates differ from
    // window coordinates, and placeOverCell has to map between them.
    f.view.setParent(&window);
    f.view.move(30, 20);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    GridMaskEditor editor(&window);
    f.view.placeOverCell(&editor, 6, F::Note);
    const QRect cell = f.view.cellRect(6, F::Note);
    // Expected: the cell rect's top-left mapped from the viewport to the window, with the cell's
    // own size.
    EXPECT_EQ(editor.geometry(), QRect(f.vp()->mapTo(&window, cell.topLeft()), cell.size()));
    // A hidden column has no place: only the row's top is taken.
    editor.setGeometry(5, 5, 50, 18);
    f.view.placeOverCell(&editor, 7, F::Day);
    // The x, width and height set just before stay at 5, 50 and 18; only y moves to row 7's top,
    // mapped into window coordinates.
    EXPECT_EQ(editor.geometry(), QRect(5, f.vp()->mapTo(&window, f.view.rowRect(7).topLeft()).y(), 50, 18));
    // The view is detached before window goes out of scope, because a QWidget deletes its children
    // and the view belongs to the fixture.
    f.view.setParent(nullptr);
}

}   // namespace

TEST(GridMemoEditor, KeepsTheLinesOfANoteAndStoresThemWithCrLf)
{
    GridEditorSpec spec;
    spec.kind = GridEditorKind::Memo;
    // A null parent is passed, and the unique_ptr owns the editor.
    std::unique_ptr<GridCellEditor> e(CreateGridCellEditor(spec, nullptr));
    auto *line = qobject_cast<QLineEdit *>(e->widget());
    ASSERT_NE(line, nullptr);
    // Each line-break form is read in, edited, and comes back out as CR LF.
    for (const char *stored : {"first\r\nsecond", "first\nsecond", "first\rsecond"}) {
        e->setValue(QString::fromLatin1(stored));
        // The user edits the note: its lines stay lines.
        line->end(false);
        QTest::keyClicks(line, "!");
        QVariant v;
        QString error;
        ASSERT_TRUE(e->value(v, error));
        EXPECT_EQ(v.toString(), "first\r\nsecond!") << stored;
    }
    // A null value set into the editor also comes out as a null value, not as an empty string.
    e->setValue(QVariant());
    QVariant v;
    QString error;
    ASSERT_TRUE(e->value(v, error));
    EXPECT_TRUE(v.isNull());
}
