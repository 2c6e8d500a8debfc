// A totals row's cells on the recording canvas: a total too wide for its own
// cell at every size takes the free cells beside it (those that print nothing
// and that the row's label does not reach), a blank clear of the label and of
// the next text; only where that room does not hold it either it reads as "#"
// marks in its own cell.
#include "common/ReportCellFitting.h"
#include "platform/ReportCanvas.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr double kRowSize = 8;
const QString kWide = QStringLiteral("12,345:00");   // about half an inch at 8 points
const QString kWeekLabel = QStringLiteral("Totals for Week ending: 12/04");

struct Cell {
    double width;   // inches; 0: the name cell, as wide as the label less nameShort
    ReportJustify justify;
    QString text;
    QString shown = {};   // what it reads as: "#" for marks; empty: the text itself
};

struct Case {
    const char *name;
    QString label;
    double nameShort;   // how far the label reaches past the name cell, inches
    QVector<Cell> cells;
    bool widened;       // a total printed beyond its own cell
};

const auto R = ReportJustify::Right;
const auto L = ReportJustify::Left;

TEST(ReportTotalsCells, WideTotalsTakeTheFreeRoomBesideThem)
{
    const Case cases[] = {
        {"right-aligned, over the free cells left of it", "Totals:", -0.2,
         {{0, L, ""}, {0.3, R, ""}, {0.3, R, ""}, {0.3, R, kWide}}, true},
        {"fits its own cell", "Totals:", -0.2, {{0, L, ""}, {0.3, R, ""}, {0.3, R, "9:00"}}, false},
        {"the cell left of it prints", "Totals:", -0.2,
         {{0, L, ""}, {0.3, R, ""}, {0.3, R, "5"}, {0.3, R, kWide, "#"}}, false},
        {"the label reaches the free cells", kWeekLabel, 0.35,
         {{0, L, ""}, {0.3, R, ""}, {0.3, R, ""}, {0.3, R, kWide, "#"}}, false},
        {"too little free room", "Totals:", -0.2, {{0, L, ""}, {0.05, R, ""}, {0.3, R, kWide, "#"}}, false},
        {"left-aligned, over the free cells right of it", "Totals:", -0.2,
         {{0, L, ""}, {0.3, L, kWide}, {0.3, R, ""}, {0.3, R, ""}, {0.3, R, "7"}}, true},
        {"two totals share the free cells between them", "Totals:", -0.2,
         {{0, L, ""}, {0.3, L, kWide}, {0.3, R, ""}, {0.3, R, ""}, {0.3, R, "98,765:00"}}, true},
        {"the free cells end at the next total", "Totals:", -0.2,
         {{0, L, ""}, {0.3, L, kWide, "#"}, {0.3, R, "3"}, {0.3, R, ""}}, false},
    };
    const QRegularExpression marks("^#+$");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        double blank = 0, labelEnd = 0;
        QVector<ReportTab> tabs;
        ReportCanvas r;
        r.setLandscape(true);
        r.onPrint = [&](ReportCanvas &c) {
            c.setFont("Arial", kRowSize);
            blank = c.textWidth(" ");
            c.clearTabs();
            for (const Cell &cell : k.cells)
                c.addTab(cell.width > 0 ? cell.width : c.textWidth(k.label) - k.nameShort, cell.justify);
            tabs = c.tabs();
            c.newLine();
            c.carriageReturn();
            c.print(k.label);
            labelEnd = c.xPos();
            QStringList texts;
            for (const Cell &cell : k.cells)
                texts << cell.text;
            PrintTotalsCells(c, texts, c.xPos());
            EXPECT_EQ(c.fontSize(), kRowSize);
        };
        ASSERT_EQ(r.runToRecording(), ReportRunResult::Done);

        QVector<ReportOp> ops;
        for (const ReportOp &op : r.recording())
            if (op.kind == ReportOp::Text && op.tab >= 0)
                ops << op;
        QVector<int> printing;   // the cells that print, in order
        for (int i = 0; i < k.cells.size(); ++i)
            if (!k.cells[i].text.isEmpty())
                printing << i;
        ASSERT_EQ(ops.size(), printing.size());
        bool widened = false;
        double previousEnd = labelEnd;   // the label's, then each total's
        for (int n = 0; n < ops.size(); ++n) {
            const ReportOp &op = ops[n];
            const Cell &cell = k.cells[printing[n]];
            const ReportTab &own = tabs[printing[n]];
            SCOPED_TRACE(cell.text.toStdString() + " as \"" + op.text.toStdString() + "\"");
            EXPECT_EQ(op.tab, printing[n]);
            if (cell.shown == "#") {
                EXPECT_TRUE(marks.match(op.text).hasMatch());
                EXPECT_EQ(op.fontSize, kRowSize);
            } else {
                EXPECT_EQ(op.text, cell.text);
                EXPECT_GE(op.fontSize, SmallestFittedSize(kRowSize) - 1e-9);
            }
            widened = widened || op.x < own.left - 1e-9 || op.x + op.width > own.left + own.width + 1e-9;
            // A blank of the row's font clear of the label and of the text before.
            EXPECT_GE(op.x, previousEnd + blank - 1e-9);
            previousEnd = op.x + op.width;
            // Over no other cell that prints.
            for (int other : printing) {
                if (other == printing[n])
                    continue;
                const ReportTab &t = tabs[other];
                EXPECT_TRUE(op.x + op.width <= t.left + 1e-9 || op.x >= t.left + t.width - 1e-9)
                    << "over the cell of " << k.cells[other].text.toStdString();
            }
        }
        EXPECT_EQ(widened, k.widened);
    }
}

} // namespace
