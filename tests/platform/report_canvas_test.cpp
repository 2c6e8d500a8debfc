// The report canvas: tabs, fonts, the page events over natural and forced
// page breaks, a paragraph across a page end, the detail shell and the busy
// flag on the recording back-end; a sample report read back from its PDF;
// the preview and a missing printer.
#include "platform/ReportCanvas.h"
#include "tests/support/PdfTools.h"
#include "tests/support/TestFolders.h"

#include <QApplication>
#include <QFontInfo>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace {

// Positions are in inches and come from arithmetic on widths and margins, so they are compared
// within this tolerance rather than exactly.
constexpr double kEps = 1e-9;

// Runs a body on the recording back-end of a letter page with half-inch margins.
class RecordingCanvas : public ::testing::Test {
protected:
    // gtest builds a new fixture for each TEST_F, so every test starts with its own canvas.
    ReportCanvas canvas;
    // The position test below finds these values on a letter page: the top, left and right margins
    // are 0.5, and the footer line sits 0.4 above the page foot (11 - 0.4).
    void SetUp() override { canvas.setMargins(0.5, 0.5, 0.5, 0.4); }
    // The returned reference points into the canvas, so the next run replaces what it shows; the
    // tab test reads each recording before it records again.
    const QVector<ReportOp> &record(const std::function<void(ReportCanvas &)> &body)
    {
        canvas.onPrint = body;
        EXPECT_EQ(canvas.runToRecording(), ReportRunResult::Done);
        return canvas.recording();
    }
    // Keeps the Text ops in recording order and drops page, line and other ops, so indexes count
    // only printed strings.
    static QVector<ReportOp> texts(const QVector<ReportOp> &ops)
    {
        QVector<ReportOp> out;
        for (const ReportOp &op : ops)
            if (op.kind == ReportOp::Text)
                out << op;
        return out;
    }
};

} // namespace

// Both an exact and a lower-case family name are looked up. The second check fails if the
// Liberation face is not installed and the font system substitutes another.
TEST(ReportFonts, ArialNarrowAndCourierNewResolveToTheirLiberationFaces)
{
    struct Case {
        const char *name;
        const char *face;
    };
    // The lower-case row shows that the lookup ignores case.
    const Case cases[] = {
        {"Arial", "Liberation Sans"},
        {"Arial Narrow", "Liberation Sans Narrow"},
        {"Courier New", "Liberation Mono"},
        {"courier new", "Liberation Mono"},
    };
    for (const Case &c : cases) {
        const QString family = ResolveReportFontFamily(c.name);
        EXPECT_EQ(family, c.face) << c.name;
        // The face is installed: the font system gives that very family.
        EXPECT_EQ(QFontInfo(QFont(family, 12)).family(), c.face) << c.name;
    }
    // A family with no mapping comes back unchanged.
    EXPECT_EQ(ResolveReportFontFamily("Liberation Serif"), "Liberation Serif");
}

TEST_F(RecordingCanvas, TabsAlignInTheirCellsAndRestartOnEachLine)
{
    const QString t = QStringLiteral("Ab 12");
    // The width of t in the canvas's current font. The body sets it in each run, and the x lambdas
    // read it by reference after the run.
    double w = 0;
    struct Case {
        const char *what;
        std::function<void(ReportCanvas &)> setUp;   // tabs and printing; the text printed last is checked
        // The tab index the printed op carries; -1 means the text went past the last tab.
        int tab;
        std::function<double()> x;
    };
    // Worked positions, for a tab at 1 inch and 2 inches wide: left gives x = 1; right ends at 3,
    // so x = 3 - w; centre gives x = 1 + (2 - w) / 2. An inner margin of 0.1 narrows both edges,
    // to 1.1 and 2.9 - w. With addTab the first cell starts at the 0.5 left margin and runs to
    // 2.0, so the second ends at 4.0 - w.
    const Case cases[] = {
        {"left", [&](ReportCanvas &c) { c.setTab(1, 2); c.printTab(t); }, 0, [] { return 1.0; }},
        {"right", [&](ReportCanvas &c) { c.setTab(1, 2, ReportJustify::Right); c.printTab(t); }, 0,
         [&] { return 3.0 - w; }},
        {"centre", [&](ReportCanvas &c) { c.setTab(1, 2, ReportJustify::Center); c.printTab(t); }, 0,
         [&] { return 1.0 + (2.0 - w) / 2; }},
        {"left, inner margin", [&](ReportCanvas &c) { c.setTab(1, 2, ReportJustify::Left, 0.1); c.printTab(t); },
         0, [] { return 1.1; }},
        {"right, inner margin",
         [&](ReportCanvas &c) { c.setTab(1, 2, ReportJustify::Right, 0.1); c.printTab(t); }, 0,
         [&] { return 2.9 - w; }},
        {"added after the previous; the first at the left margin",
         [&](ReportCanvas &c) { c.addTab(1.5); c.addTab(2, ReportJustify::Right); c.skipTab(); c.printTab(t); }, 1,
         [&] { return 0.5 + 1.5 + 2 - w; }},
        {"a skipped tab",
         [&](ReportCanvas &c) { c.setTab(1, 1); c.setTab(2, 1); c.setTab(3, 1); c.skipTab(); c.skipTab(); c.printTab(t); },
         2, [] { return 3.0; }},
        {"saved and restored set",
         [&](ReportCanvas &c) {
             // A right-aligned tab at 4 inches and 1 wide, so it ends at 5; restoring it below
             // gives x = 5 - w.
             c.setTab(4, 1, ReportJustify::Right);
             c.saveTabs(1);
             // Clears the tabs and sets another one, so the check shows that restoreTabs replaces
             // the current set rather than adding to it.
             c.clearTabs();
             c.setTab(1, 1);
             c.restoreTabs(1);
             c.printTab(t);
         },
         0, [&] { return 5.0 - w; }},
        {"an unknown saved set leaves the tabs",
         [&](ReportCanvas &c) { c.setTab(2, 1); c.restoreTabs(7); c.printTab(t); }, 0, [] { return 2.0; }},
        {"new line restarts the tabs",
         [&](ReportCanvas &c) { c.setTab(1, 1); c.setTab(2, 1); c.printTab("x"); c.newLine(); c.printTab(t); }, 0,
         [] { return 1.0; }},
        {"line feed restarts the tabs",
         [&](ReportCanvas &c) { c.setTab(1, 1); c.setTab(2, 1); c.printTab("x"); c.lineFeed(); c.printTab(t); }, 0,
         [] { return 1.0; }},
        {"past the last tab the text goes on",
         [&](ReportCanvas &c) { c.setTab(1, 1); c.printTab("x"); c.printTab(t); }, -1, [] { return 2.0; }},
    };
    for (const Case &c : cases) {
        // Each case records again on the same canvas; the body measures first, then runs the
        // case's tab calls.
        const auto &ops = record([&](ReportCanvas &cv) {
            // The width is measured in the body, on the device the run prints to, so it matches
            // the width the recorded op uses.
            w = cv.textWidth(t);
            c.setUp(cv);
        });
        const QVector<ReportOp> printed = texts(ops);
        ASSERT_FALSE(printed.isEmpty()) << c.what;
        EXPECT_EQ(printed.last().text, t) << c.what;
        EXPECT_EQ(printed.last().tab, c.tab) << c.what;
        EXPECT_NEAR(printed.last().x, c.x(), kEps) << c.what;
    }
}

TEST_F(RecordingCanvas, FontsClearTheirStylesAndComeBackFromTheirSlots)
{
    const auto &ops = record([](ReportCanvas &c) {
        c.setFont("Arial", 14);
        c.setBold(true);
        c.setUnderline(true);
        // Slot 1 keeps the name, size, bold and underline; t[1] and t[2] show all four come back.
        c.saveFont(1);
        // Changing the font drops bold and underline, so "plain" prints without either.
        c.setFont("Courier New", 9);
        c.print("plain");
        c.restoreFont(1);
        c.print("saved");
        // Slot 42 was never saved, so the font from slot 1 stays in force.
        c.restoreFont(42);
        c.print("still saved");
    });
    const QVector<ReportOp> t = texts(ops);
    ASSERT_EQ(t.size(), 3);
    EXPECT_EQ(t[0].fontName, "Courier New");
    EXPECT_FALSE(t[0].bold);
    EXPECT_FALSE(t[0].underline);
    for (int i : {1, 2}) {
        EXPECT_EQ(t[i].fontName, "Arial");
        EXPECT_EQ(t[i].fontSize, 14);
        EXPECT_TRUE(t[i].bold);
        EXPECT_TRUE(t[i].underline);
    }
    // Text is measured on the device: bold is wider, and the next text follows.
    EXPECT_NEAR(t[2].x, t[1].x + t[1].width, kEps);
}

TEST_F(RecordingCanvas, TheSameTextInAnotherFontIsMeasuredInThatFont)
{
    // Widths are kept per font across font changes (a page's header fonts,
    // then the row font again): a right-aligned text in each font ends at its
    // tab's edge, however often the fonts take turns, also past the number
    // of fonts kept.
    struct Font {
        const char *name;
        double size;
        bool bold;
    };
    // Ten fonts that differ in family, size or boldness, so each one needs its own measurement.
    const QVector<Font> fonts{{"Arial", 8, false},        {"Arial", 8, true},         {"Arial", 14, false},
                              {"Courier New", 8, false},  {"Times New Roman", 8, false}, {"Arial", 6, false},
                              {"Arial", 9, false},        {"Arial", 10, true},        {"Arial Narrow", 8, false},
                              {"Courier New", 12, true}};
    const QString t = QStringLiteral("Wide fit 1,234");
    // Each font's width measured alone, on a canvas of its own.
    QVector<double> alone;
    // A new canvas for each font, so its width cannot come from a value kept for some other font.
    for (const Font &f : fonts) {
        ReportCanvas fresh;
        fresh.setFont(f.name, f.size);
        fresh.setBold(f.bold);
        alone << fresh.textWidth(t);
    }
    ASSERT_NE(alone[0], alone[1]);   // bold is wider: the fonts tell apart
    ASSERT_NE(alone[0], alone[2]);
    // The order returns to font 0 between other fonts and after all ten, so widths kept from
    // earlier lines are reused after many changes.
    const QVector<int> order{0, 1, 0, 2, 0, 3, 4, 5, 6, 7, 8, 9, 0, 1, 9, 2, 0};
    const auto &ops = record([&](ReportCanvas &c) {
        // A right-aligned cell from 1 to 6 inches: each text should start at 6 - its width.
        c.setTab(1, 5, ReportJustify::Right);
        for (int i : order) {
            c.setFont(fonts[i].name, fonts[i].size);
            c.setBold(fonts[i].bold);
            c.printTab(t);
            // newLine restarts the tabs, so every line prints in tab 0.
            c.newLine();
        }
    });
    const QVector<ReportOp> printed = texts(ops);
    ASSERT_EQ(printed.size(), order.size());
    for (int k = 0; k < order.size(); ++k) {
        const int i = order[k];
        EXPECT_NEAR(printed[k].width, alone[i], kEps) << fonts[i].name << " " << fonts[i].size << " line " << k;
        // Checked against the width measured alone, so each line uses its own font's width and not
        // one left over from the previous line.
        EXPECT_NEAR(printed[k].x, 6.0 - alone[i], kEps) << fonts[i].name << " " << fonts[i].size << " line " << k;
    }
}

TEST_F(RecordingCanvas, PositionsMoveInInchesFromTheBaseline)
{
    double lineHeight = 0, home = 0;
    const auto &ops = record([&](ReportCanvas &c) {
        // 0.1 inch per line; the first check below expects it exactly.
        lineHeight = c.lineHeight();
        // The first baseline is the top margin plus one line: 0.5 + 0.1 = 0.6.
        home = c.yPos();
        // printLeft starts at 2, printRight ends at 6, and printCenter centres on 4, as t[0] to
        // t[2] check.
        c.printLeft("L", 2);
        c.printRight("R", 6);
        c.printCenter("C", 4);
        // newLine adds 0.1, then moveDown and moveUp add a net 0.25 - 0.05 = 0.2. "down" starts at
        // the 0.5 left margin with a baseline of 0.6 + 0.1 + 0.2 = 0.9.
        c.newLine();
        c.moveDown(0.25);
        c.moveUp(0.05);
        c.print("down");
        // gotoXY takes absolute page inches, not values relative to the margins.
        c.gotoXY(3, 5);
        c.print("there");
        c.setPen(2, ReportPenStyle::DashDot);
        // The end point is 8.5 - 0.25 = 8.25, checked as x2 along with the pen set just before.
        c.line(c.leftMargin(), 6, c.pageWidth() - 0.25, 6);
        // Footers share the baseline 11 - 0.4 = 10.6. Left starts at 0.5, right ends at 8.0, and
        // centre sits on (0.5 + 8.0) / 2 = 4.25.
        c.printFooter("left", ReportJustify::Left);
        c.printFooter("right", ReportJustify::Right);
        c.printFooter("mid", ReportJustify::Center);
    });
    EXPECT_DOUBLE_EQ(lineHeight, 0.1) << "10 lines per inch";
    EXPECT_NEAR(home, 0.5 + 0.1, kEps) << "the first line of the page";
    const QVector<ReportOp> t = texts(ops);
    ASSERT_EQ(t.size(), 8);
    EXPECT_NEAR(t[0].x, 2, kEps);
    EXPECT_NEAR(t[1].x + t[1].width, 6, kEps);
    EXPECT_NEAR(t[2].x + t[2].width / 2, 4, kEps);
    EXPECT_NEAR(t[3].x, 0.5, kEps);
    EXPECT_NEAR(t[3].y, home + 0.1 + 0.2, kEps);
    EXPECT_NEAR(t[4].x, 3, kEps);
    EXPECT_NEAR(t[4].y, 5, kEps);
    // Footers sit on the bottom margin's line within the margins.
    EXPECT_NEAR(t[5].x, 0.5, kEps);
    EXPECT_NEAR(t[5].y, 11 - 0.4, kEps);
    EXPECT_NEAR(t[6].x + t[6].width, 8.5 - 0.5, kEps);
    EXPECT_NEAR(t[7].x + t[7].width / 2, 4.25, kEps);
    const auto line = std::find_if(ops.begin(), ops.end(), [](const ReportOp &op) { return op.kind == ReportOp::Line; });
    ASSERT_NE(line, ops.end());
    EXPECT_EQ(line->penWidth, 2);
    EXPECT_EQ(line->penStyle, ReportPenStyle::DashDot);
    EXPECT_NEAR(line->x2, 8.25, kEps);
}

TEST_F(RecordingCanvas, EveryPageHasItsHeaderAndFooterOverNaturalAndForcedBreaks)
{
    // The header runs as each page starts and the footer before it ends. This header also calls
    // newPage, which the expected order shows adds no page.
    canvas.onPrintHeader = [](ReportCanvas &c) {
        c.print(QStringLiteral("head %1").arg(c.pageNumber()));
        c.newPage();   // a page event starts no page of its own
        c.newLine();
    };
    canvas.onPrintFooter = [](ReportCanvas &c) {
        c.printFooter(QStringLiteral("foot %1").arg(c.pageNumber()), ReportJustify::Left);
    };
    // 150 words, far more than fit below the start point, so the paragraph breaks onto a new page
    // on its own.
    QString longText;
    for (int i = 0; i < 150; ++i)
        longText += QStringLiteral("word%1 ").arg(i);
    const auto &ops = record([&](ReportCanvas &c) {
        c.print("body 1");
        c.newPage();                                   // forced
        // A position just above the bottom limit makes the paragraph reach the page end after a
        // line or two.
        c.gotoY(c.bottomLimit() - 0.15);
        c.printParagraph(longText.trimmed(), 1, 3);    // natural, through the paragraph
    });
    QStringList order;
    // Records the page start and end events and the header, footer and "body 1" texts in order;
    // paragraph lines are left out.
    for (const ReportOp &op : ops) {
        switch (op.kind) {
        case ReportOp::PageStart: order << QStringLiteral("start %1").arg(op.page); break;
        case ReportOp::PageEnd: order << QStringLiteral("end %1").arg(op.page); break;
        case ReportOp::Text:
            if (op.text.startsWith("head") || op.text.startsWith("foot") || op.text == "body 1")
                order << op.text;
            break;
        default: break;
        }
    }
    // Each page reads start, header, footer, end. Page 2 comes from the forced break and page 3
    // from the paragraph.
    const QStringList expected = {"start 1", "head 1", "body 1", "foot 1", "end 1", "start 2", "head 2",
                                  "foot 2", "end 2", "start 3", "head 3", "foot 3", "end 3"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(canvas.pageCount(), 3);
}

TEST_F(RecordingCanvas, AParagraphWrapsBetweenItsEdgesAndGoesOnAcrossAPageEnd)
{
    double headerBottom = 0;
    // headerBottom ends up as the y after the header's line, where the first body line of a page
    // is expected.
    canvas.onPrintHeader = [&](ReportCanvas &c) {
        c.print("Header");
        c.newLine();
        headerBottom = c.yPos();
    };
    QStringList words;
    for (int i = 0; i < 60; ++i)
        words << QStringLiteral("w%1").arg(i);
    // A word longer than the 1.2 inch column (1 to 2.2), which has to be split into pieces.
    words[10] = QStringLiteral("Averyveryverylongwordthatcannotfitononeline");
    // Two parts with an empty line between them, to check that the blank line survives wrapping.
    const QString text = words.mid(0, 30).join(' ') + "\n\n" + words.mid(30).join(' ');
    const auto &ops = record([&](ReportCanvas &c) {
        // Starts a few lines above the bottom limit, so the paragraph continues on page 2.
        c.gotoY(c.bottomLimit() - 0.25);
        c.printParagraph(text, 1, 2.2);
        c.print("after");
    });
    QStringList printed;
    QVector<ReportOp> lines;
    for (const ReportOp &op : texts(ops)) {
        if (op.text == "Header" || op.text == "after")
            continue;
        lines << op;
        printed << op.text;
    }
    ASSERT_GT(lines.size(), 4);
    // Every line starts on the left edge, ends no later than the right edge, and has its baseline
    // on or above the bottom margin line.
    for (const ReportOp &op : lines) {
        EXPECT_NEAR(op.x, 1, kEps) << op.text.toStdString();
        EXPECT_LE(op.x + op.width, 2.2 + kEps) << op.text.toStdString();
        EXPECT_LE(op.y, canvas.pageHeight() - canvas.bottomMargin() + kEps) << op.text.toStdString();
    }
    // Nothing lost: the lines give the text again, the long word in pieces.
    QString all = printed.join(QString());
    all.remove(' ');
    QString expected = text;
    expected.remove(' ').remove('\n');
    EXPECT_EQ(all, expected);
    EXPECT_GT(std::count_if(printed.begin(), printed.end(), [](const QString &l) { return l.startsWith("Avery"); }), 0);
    // The blank line between the two parts is kept.
    const auto before = std::find_if(lines.begin(), lines.end(), [](const ReportOp &op) { return op.text.endsWith("w29"); });
    const auto after = std::find_if(lines.begin(), lines.end(), [](const ReportOp &op) { return op.text.startsWith("w30"); });
    ASSERT_TRUE(before != lines.end() && after != lines.end());
    // Only comparable on the same page: two line heights, 0.2, means the empty line took a line.
    if (before->page == after->page) {
        EXPECT_NEAR(after->y - before->y, 0.2, kEps);
    }
    // The paragraph went on on page 2, under the header.
    ASSERT_EQ(lines.last().page, 2);
    const auto firstOn2 = std::find_if(lines.begin(), lines.end(), [](const ReportOp &op) { return op.page == 2; });
    EXPECT_NEAR(firstOn2->y, headerBottom, kEps);
    EXPECT_EQ(texts(ops).last().text, "after");
    // The next print lands one line (0.1) below the paragraph's last line.
    EXPECT_NEAR(texts(ops).last().y, lines.last().y + 0.1, kEps) << "the line after the paragraph";
}

TEST_F(RecordingCanvas, TheDetailShellRunsWhileRowAfterKeepsItValidAndARunDoesNotNest)
{
    int row = 0;
    QStringList calls;
    ReportRunResult nested = ReportRunResult::Done;
    record([&](ReportCanvas &c) {
        // A run started from inside a running report returns Busy instead of nesting.
        nested = c.runToRecording();
        ReportDetailShell shell;
        shell.rowBefore = [&](ReportCanvas &, bool &) { calls << QStringLiteral("before %1").arg(row); };
        shell.rowPrint = [&](ReportCanvas &cv, bool &) {
            calls << QStringLiteral("print %1").arg(row);
            cv.print(QString::number(row));
            cv.newLine();
        };
        // rowAfter advances the row and clears valid once row reaches 3, so rows 0, 1 and 2 print
        // and the shell then stops.
        shell.rowAfter = [&](ReportCanvas &, bool &valid) {
            ++row;
            valid = row < 3;
        };
        c.runDetailShell(shell);
    });
    EXPECT_EQ(nested, ReportRunResult::Busy);
    // The busy flag is cleared once the outer run returns.
    EXPECT_FALSE(canvas.busy());
    EXPECT_EQ(calls, QStringList({"before 0", "print 0", "before 1", "print 1", "before 2", "print 2"}));
    // Only the three row numbers appear; the refused nested run printed nothing.
    EXPECT_EQ(texts(canvas.recording()).size(), 3);
}

// --- real output ----------------------------------------------------------------------------------

namespace {

// A landscape table of three columns over two pages.
void SampleReport(ReportCanvas &canvas)
{
    // An 11 by 8.5 inch page in landscape; the PDF check expects 792 x 612 points.
    canvas.setPageSize(11, 8.5);
    canvas.setLandscape(true);
    canvas.setMargins(0.25, 0.25, 0.375, 0.4);
    // The header builds the tab set on each page and saves it in slot 1: left from the margin, 2
    // wide; right, 1.5 wide; centred, 3 wide.
    canvas.onPrintHeader = [](ReportCanvas &c) {
        c.setFont("Arial", 14);
        c.setBold(true);
        c.print("Sample Report");
        c.newLine();
        c.newLine();
        c.setFont("Arial Narrow", 10);
        c.clearTabs();
        c.addTab(2);
        c.addTab(1.5, ReportJustify::Right);
        c.addTab(3, ReportJustify::Center);
        c.saveTabs(1);
    };
    canvas.onPrintFooter = [](ReportCanvas &c) {
        c.setFont("Arial", 8);
        c.printFooter("Page " + QString::number(c.pageNumber()), ReportJustify::Left);
        c.printFooter("Right footer", ReportJustify::Right);
    };
    // Three rows, then a dotted line and a forced break, so the report has two pages and both get
    // the header and footer.
    canvas.onPrint = [](ReportCanvas &c) {
        for (int row = 1; row <= 3; ++row) {
            // Brings back the header's tab set before each row; newLine restarts the tabs at the
            // first cell.
            c.restoreTabs(1);
            c.setFont("Courier New", 10);
            c.printTab(QStringLiteral("Row%1").arg(row));
            c.printTab(QString::number(row * 1000));
            c.printTab(QStringLiteral("centre%1").arg(row));
            c.newLine();
            c.newLine();
        }
        c.setPen(2, ReportPenStyle::Dotted);
        c.line(c.leftMargin(), c.yPos(), c.pageWidth() - 0.25, c.yPos());
        c.newPage();
        c.print("Second page text");
    };
}

} // namespace

TEST(ReportCanvasPdf, ASampleReportReadsBackWithItsPageSizeAndFonts)
{
    TestFolders folders;
    const QString file = folders.root() + "sample.pdf";
    ReportCanvas canvas;
    SampleReport(canvas);
    ASSERT_EQ(canvas.runToPdf(file), ReportRunResult::Done);
    EXPECT_EQ(canvas.pageCount(), 2);

    const QString info = pdf_tools::Info(file);
    EXPECT_EQ(pdf_tools::InfoValue(info, "Pages"), "2") << info.toStdString();
    // 11 by 8.5 inches at 72 points per inch is 792 x 612.
    EXPECT_TRUE(pdf_tools::InfoValue(info, "Page size").startsWith("792 x 612 pts")) << info.toStdString();

    const QString page1 = pdf_tools::PageText(file, 1);
    EXPECT_TRUE(page1.contains("Sample Report")) << page1.toStdString();
    // The regex allows any spacing between the cells, since spaces in the extracted text depend on
    // the tab positions.
    EXPECT_TRUE(page1.contains(QRegularExpression("Row1 +1000 +centre1"))) << page1.toStdString();
    EXPECT_TRUE(page1.contains(QRegularExpression("Row3 +3000 +centre3"))) << page1.toStdString();
    EXPECT_TRUE(page1.contains(QRegularExpression("Page 1 +Right footer"))) << page1.toStdString();
    const QString page2 = pdf_tools::PageText(file, 2);
    EXPECT_TRUE(page2.contains("Sample Report")) << "the header on the second page";
    EXPECT_TRUE(page2.contains("Second page text")) << page2.toStdString();
    EXPECT_TRUE(page2.contains("Page 2")) << page2.toStdString();

    const QString fonts = pdf_tools::Fonts(file);
    // The bold header, the narrow tab font, the row font and the footer font; a face counts as
    // embedded when a line of the font listing names it and contains the word "yes".
    for (const char *face : {"LiberationSans-Bold", "LiberationSansNarrow", "LiberationMono", "LiberationSans"}) {
        bool embedded = false;
        for (const QString &line : fonts.split('\n'))
            if (line.contains(face) && line.contains(QRegularExpression("\\byes\\b")))
                embedded = true;
        EXPECT_TRUE(embedded) << face << "\n" << fonts.toStdString();
    }
}

TEST(ReportCanvasPdf, AFileThatCannotBeWrittenFailsWithoutAReport)
{
    ReportCanvas canvas;
    bool printed = false;
    canvas.onPrint = [&](ReportCanvas &) { printed = true; };
    // The folder does not exist, so the run fails before onPrint is called and leaves the canvas
    // not busy.
    EXPECT_EQ(canvas.runToPdf("/nonexistent-folder/x/sample.pdf"), ReportRunResult::Failed);
    EXPECT_FALSE(printed);
    EXPECT_FALSE(canvas.busy());
}

TEST(ReportCanvasPrinter, NoDefaultPrinterIsAnAnswer)
{
    // The test only means anything on a machine with no default printer.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer";
    ReportCanvas canvas;
    bool printed = false;
    canvas.onPrint = [&](ReportCanvas &) { printed = true; };
    EXPECT_EQ(canvas.runToPrinter(), ReportRunResult::NoPrinter);
    EXPECT_FALSE(printed);
}

TEST(ReportCanvasPreview, ThePreviewRunsTheReportAtTheZoomAskedFor)
{
    ReportCanvas canvas;
    SampleReport(canvas);
    // 85 is read back below as a zoom factor of 0.85.
    canvas.setPreviewZoom(85);
    int pages = -1;
    double zoom = 0;
    // runToPreview blocks in a modal dialog, so this timer fires inside that dialog's event loop.
    // It waits until the dialog is the active modal widget and its preview has pages, reads the
    // count and zoom, then rejects the dialog so the run can return.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto *preview = dialog->findChild<QPrintPreviewWidget *>();
        if (!preview || preview->pageCount() == 0)
            return;
        pages = preview->pageCount();
        zoom = preview->zoomFactor();
        poll.stop();
        dialog->reject();
    });
    poll.start(50);
    EXPECT_EQ(canvas.runToPreview(nullptr), ReportRunResult::Done);
    EXPECT_EQ(pages, 2);
    EXPECT_NEAR(zoom, 0.85, 1e-6);
    EXPECT_FALSE(canvas.busy());
}
