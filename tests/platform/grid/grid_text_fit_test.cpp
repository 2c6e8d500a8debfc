// Texts wider than their place: a number, hours value or date fills the cell
// with "#" (never a cut "180:1" for 180:15), text ends in "…", captions
// elide on their last line, and the full text shows as the hint.
#include "platform/grid/BandedGridHeader.h"
#include "tests/platform/grid/GridViewTestSupport.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include <functional>

namespace {

using F = GridViewFixture;
// The single character U+2026 that elided cell text and captions end in; the checks look for this
// one character rather than three dots.
const QChar kEllipsis(0x2026);

// --- the fitting rules alone ------------------------------------------------------------------------

struct FitCase {
    const char *what;
    QString text;
    // Fill means a value that does not fit is replaced by '#' characters, and Elide means text is
    // cut and ends in the ellipsis.
    GridTextFit fit;
    // The width is computed from the metrics at run time so every case holds under any font; for
    // example, Hashes(m, 2) is exactly the room for "##".
    std::function<int(const QFontMetrics &)> width;
    QString expected;
};

// The pixel width of n '#' characters in this font; a Fill value given this width must come out as
// exactly n hashes.
int Hashes(const QFontMetrics &fm, int n) { return fm.horizontalAdvance(QString(n, QLatin1Char('#'))); }

TEST(GridFitText, NumbersFillWithHashesAndTextElides)
{
    const QFontMetrics fm(QApplication::font());
    // Worked case: "180:15" given the width of "##" becomes "##", not a cut "18"; any width below
    // one hash, including zero, leaves nothing at all.
    const FitCase cases[] = {
        {"hours that fit stay", "180:15", GridTextFit::Fill,
         [](const QFontMetrics &m) { return m.horizontalAdvance("180:15"); }, "180:15"},
        {"hours in two hashes' width", "180:15", GridTextFit::Fill, [](const QFontMetrics &m) { return Hashes(m, 2); },
         "##"},
        {"a count in three hashes' width", "1,330", GridTextFit::Fill, [](const QFontMetrics &m) { return Hashes(m, 3); },
         "###"},
        {"a date in two hashes' width", "12/14", GridTextFit::Fill, [](const QFontMetrics &m) { return Hashes(m, 2); },
         "##"},
        {"no room at all", "1,330", GridTextFit::Fill, [](const QFontMetrics &) { return 0; }, ""},
        {"less than one hash", "1,330", GridTextFit::Fill, [](const QFontMetrics &m) { return Hashes(m, 1) - 1; }, ""},
        {"text that fits stays", "Harbor Trade", GridTextFit::Elide,
         [](const QFontMetrics &m) { return m.horizontalAdvance("Harbor Trade"); }, "Harbor Trade"},
        {"text ends in an ellipsis", "Harbor Trade", GridTextFit::Elide,
         [](const QFontMetrics &m) { return m.horizontalAdvance(QStringLiteral("Harbor") + QChar(0x2026)); },
         QStringLiteral("Harbor") + QChar(0x2026)},
        {"lines fit alone", "12\n1,330", GridTextFit::Fill,
         [](const QFontMetrics &m) { return std::max(m.horizontalAdvance("12"), Hashes(m, 2)); }, "12\n##"},
        {"empty text", "", GridTextFit::Fill, [](const QFontMetrics &) { return 0; }, ""},
    };
    for (const FitCase &c : cases) {
        const int width = c.width(fm);
        // GridFitText measures with the given metrics and fits each line of the text into the
        // width by the chosen rule.
        const QString shown = GridFitText(c.text, fm, width, c.fit);
        // An elided result cannot be compared exactly, because where the text is cut depends on
        // glyph widths.
        if (c.fit == GridTextFit::Elide && c.expected.endsWith(kEllipsis)) {
            // Where the text ends depends on the font: its start, then "…".
            EXPECT_TRUE(shown.endsWith(kEllipsis)) << c.what;
            // At least one character of the text must remain before the ellipsis.
            EXPECT_GE(shown.size(), 2) << c.what;
            // chopped(1) drops the ellipsis; what remains must be a prefix of the source text, so
            // nothing was reordered or invented.
            EXPECT_TRUE(c.text.startsWith(shown.chopped(1))) << c.what;
        } else {
            EXPECT_EQ(shown, c.expected) << c.what;
        }
        // Each line is checked on its own: in "12\n1,330" the "12" stays as it is and only "1,330"
        // turns into two hashes.
        for (const QString &line : shown.split('\n'))
            EXPECT_LE(fm.horizontalAdvance(line), width) << c.what;
    }
}

// GridValueFit chooses the fit from the QVariant's type: int, qlonglong, double and TDateTime
// fill, while string, bool and an invalid variant elide.
TEST(GridFitText, ValueTypesChooseTheFit)
{
    EXPECT_EQ(GridValueFit(QVariant(1330)), GridTextFit::Fill);
    EXPECT_EQ(GridValueFit(QVariant(qlonglong(1330))), GridTextFit::Fill);
    EXPECT_EQ(GridValueFit(QVariant(180.25)), GridTextFit::Fill);
    EXPECT_EQ(GridValueFit(QVariant::fromValue(TDateTime(45000))), GridTextFit::Fill);
    EXPECT_EQ(GridValueFit(QVariant(QStringLiteral("1330"))), GridTextFit::Elide) << "text is text, whatever it holds";
    EXPECT_EQ(GridValueFit(QVariant(true)), GridTextFit::Elide);
    EXPECT_EQ(GridValueFit(QVariant()), GridTextFit::Elide);
}

// The cell's width is the value's width plus 6, so the test relies on 6 pixels of horizontal
// padding; at one pixel narrower the value no longer fits.
TEST(GridFitText, CellTextIsOneLineInsideTheCellsPadding)
{
    const QFontMetrics fm(QApplication::font());
    const QRect cell(0, 0, fm.horizontalAdvance("1,330") + 6, 18);
    EXPECT_EQ(GridFitCellText("1,330", fm, cell, GridTextFit::Fill), "1,330");
    // adjusted(0, 0, -1, 0) narrows the cell by a single pixel.
    const QString short1 = GridFitCellText("1,330", fm, cell.adjusted(0, 0, -1, 0), GridTextFit::Fill);
    EXPECT_FALSE(short1.isEmpty());
    // Comparing with a string of '#' of the same length proves every character is a hash, whatever
    // count the font allows.
    EXPECT_EQ(short1, QString(short1.size(), QLatin1Char('#'))) << "one pixel short: no cut digits";
    // A line break in cell text becomes a space, because a cell shows one line.
    EXPECT_EQ(GridFitCellText("a\nb", fm, QRect(0, 0, 200, 18), GridTextFit::Elide), "a b");
}

struct CaptionCase {
    const char *what;
    QString caption;
    QString widthOf;   // the width is this text's
    // The largest number of lines the caption may wrap onto.
    int maxLines;
    QStringList expected;
    // Whether GridFitCaption should report through its flag that something had to be elided.
    bool cut;
};

TEST(GridFitCaption, WrapsAndElidesWhatHasNoRoom)
{
    const QFont font = QApplication::font();
    const QFontMetrics fm(font);
    const QString e(kEllipsis);
    const CaptionCase cases[] = {
        {"fits on one line", "Qty", "Quantity", 2, {"Qty"}, false},
        {"wraps at words", "Quantity Ordered", "Quantity", 2, {"Quantity", "Ordered"}, false},
        {"the rest elides on the last line", "Quantity Ordered", "Quantity", 1, {"Quantity" + e}, true},
        {"a word too wide elides", "Pieces", "Pie" + e, 2, {"Pie" + e}, true},
    };
    for (const CaptionCase &c : cases) {
        // The flag starts as the opposite of the expected answer, so a GridFitCaption that never
        // sets it fails the check.
        bool cut = !c.cut;
        // With the width of "Quantity", the caption "Quantity Ordered" wraps after its first word,
        // or elides when only one line is allowed.
        const int width = fm.horizontalAdvance(c.widthOf);
        const QStringList lines = GridFitCaption(c.caption, font, width, c.maxLines, &cut);
        EXPECT_EQ(cut, c.cut) << c.what;
        // ASSERT rather than EXPECT, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(lines.size(), c.expected.size()) << c.what;
        for (int i = 0; i < lines.size(); ++i) {
            EXPECT_LE(fm.horizontalAdvance(lines[i]), width) << c.what;
            if (c.expected[i].endsWith(kEllipsis)) {
                // Where the line ends depends on the font: the caption's start, then "…".
                EXPECT_TRUE(lines[i].endsWith(kEllipsis)) << c.what;
                EXPECT_TRUE(c.caption.startsWith(lines[i].chopped(1))) << c.what;
            } else {
                EXPECT_EQ(lines[i], c.expected[i]) << c.what;
            }
        }
    }
}

// --- the view ---------------------------------------------------------------------------------------

// Columns fixed at narrow widths; the Qty of A1 made wide.
class NarrowGridTest : public ::testing::Test {
protected:
    GridViewFixture f;
    void SetUp() override
    {
        f.ds.edit();   // row 0 is current
        // A seven-digit quantity, too long for the 30-pixel Qty column set below.
        f.ds.setValue("Qty", 1234567);
        f.ds.setValue("Label", "Harbor Trade Mills");
        f.ds.post();
        // Automatic widths are switched off, so the fixed widths below are kept as set.
        f.layout.setAutoWidth(false);
        f.layout.setColumnWidth(F::Qty, 30);
        f.layout.setColumnWidth(F::Label, 44);
        f.layout.setColumnWidth(F::Note, 60);   // the band's second row no wider than its first
        // Lets the view take in the layout changes before the tests query it.
        QApplication::processEvents();
    }
    // Paints the view, so the footers' hints are known.
    void paint() { (void)f.view.grab(); }
};

TEST_F(NarrowGridTest, CellsShowHashesOrAnEllipsisAndTheHintHoldsTheValue)
{
    // Visible row 1 shows the record that SetUp edited.
    const int a1 = 1;
    // shownCellText gives the value's full text with its fit, while drawnCellText gives what is
    // painted after fitting.
    EXPECT_EQ(f.view.shownCellText(a1, F::Qty).fit, GridTextFit::Fill) << "an integer field";
    EXPECT_EQ(f.view.shownCellText(a1, F::Label).fit, GridTextFit::Elide) << "a text field";

    const QString qty = f.view.drawnCellText(a1, F::Qty);
    ASSERT_FALSE(qty.isEmpty());
    EXPECT_EQ(qty, QString(qty.size(), QLatin1Char('#'))) << "never a cut number: " << qty.toStdString();
    const QString label = f.view.drawnCellText(a1, F::Label);
    EXPECT_TRUE(label.endsWith(kEllipsis)) << label.toStdString();
    EXPECT_TRUE(QString("Harbor Trade Mills").startsWith(label.chopped(1)));

    // The hint holds the full text whenever the drawn text was cut.
    EXPECT_EQ(f.view.hintAt(f.cellCenter(a1, F::Qty)), "1234567");
    EXPECT_EQ(f.view.hintAt(f.cellCenter(a1, F::Label)), "Harbor Trade Mills");
    // Row 2's value fits in 30 pixels, so it is drawn unchanged and gives no hint.
    EXPECT_EQ(f.view.drawnCellText(2, F::Qty), "20") << "a value that fits is drawn as it is";
    EXPECT_EQ(f.view.hintAt(f.cellCenter(2, F::Qty)), "") << "no hint for what shows in full";
}

TEST_F(NarrowGridTest, FooterSumsFillAndLabelsElide)
{
    // Footer hints exist only after a paint, so the view is painted before they are read.
    paint();
    const int footer = 4;   // day 1's footer: "Day totals" under Label, the sum under Qty
    ASSERT_EQ(f.view.rowKind(footer), GridRowKind::GroupFooter);
    // The hint shows the footer's full sum, including the widened value, with group separators.
    EXPECT_EQ(f.view.hintAt(f.cellCenter(footer, F::Qty)), "1,234,617");
    EXPECT_EQ(f.view.hintAt(f.cellCenter(footer, F::Label)), "Day totals");

    // Wide enough again: no hints.
    f.layout.setColumnWidth(F::Qty, 200);
    f.layout.setColumnWidth(F::Label, 200);
    paint();
    EXPECT_EQ(f.view.hintAt(f.cellCenter(footer, F::Qty)), "");
    EXPECT_EQ(f.view.hintAt(f.cellCenter(footer, F::Label)), "");
}

TEST_F(NarrowGridTest, HeaderCaptionsElideWithTheirHint)
{
    f.layout.setColumnCaption(F::Qty, "Quantity");   // one word, wider than the column
    QApplication::processEvents();
    BandedGridHeader *h = f.view.header();
    const QRect r = h->columnRect(F::Qty);
    bool cut = false;
    // drawnCaption returns the caption as it is drawn in the rectangle and sets cut when it was
    // elided.
    const QString shown = h->drawnCaption(r, false, "Quantity", false, &cut);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(shown.endsWith(kEllipsis)) << shown.toStdString();
    EXPECT_EQ(h->hintAt(r.center()), "Quantity");
    EXPECT_EQ(h->hintAt(h->columnRect(F::Extra).center()), "") << "a caption that fits";
}

TEST_F(NarrowGridTest, TheToolTipShowsTheFullValueUnlessTheProgramSetsItsOwn)
{
    // Hides any tooltip left over, so an old text cannot satisfy the check.
    QToolTip::hideText();
    const QPoint pos = f.cellCenter(1, F::Qty);
    // A ToolTip help event at the cell's centre, carrying its global position as well.
    QHelpEvent help(QEvent::ToolTip, pos, f.vp()->mapToGlobal(pos));
    QApplication::sendEvent(f.vp(), &help);
    EXPECT_EQ(QToolTip::text(), "1234567");

    QToolTip::hideText();
    // A tooltip set by the program on the viewport takes precedence over the cell's own hint.
    f.vp()->setToolTip("Harbor project");
    QHelpEvent again(QEvent::ToolTip, pos, f.vp()->mapToGlobal(pos));
    QApplication::sendEvent(f.vp(), &again);
    EXPECT_EQ(QToolTip::text(), "Harbor project");
    // Hidden again so later tests start without a visible tooltip.
    QToolTip::hideText();
}

}   // namespace
