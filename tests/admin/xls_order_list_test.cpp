// Placement of jobs in the order-list sheet, the rows inserted for them and
// the day's subtotal taking them in, on a sheet held in memory.
#include "admin/XlsOrderList.h"
#include "common/TextHelpers.h"
#include "tests/admin/MemoryXlsSheet.h"

#include <gtest/gtest.h>

using namespace XlsOrderList;

namespace {

constexpr double Target = 45000;  // the first job's Out Date

// A week of the order list: the target day's jobs in rows 5 to 12 with their
// subtotal in row 13, the next day's jobs in rows 14 to 19 with their
// subtotal in row 20, and the next week from row 22.
void FillExampleWeek(MemoryXlsSheet &s)
{
    s.text("A4", "Week of");
    s.formula("D4", "D13+D20");
    s.formula("E4", "E13+E20");
    for (int row = 5; row <= 12; ++row) {
        s.text(QStringLiteral("A%1").arg(row), QStringLiteral("Customer %1").arg(row));
        s.text(QStringLiteral("U%1").arg(row), QStringLiteral("J%1").arg(row));
        s.number(QStringLiteral("D%1").arg(row), row);
        s.number(QStringLiteral("V%1").arg(row), Target);
    }
    s.text("B13", "Total");
    s.formula("D13", "SUM(D5:D12)");
    s.formula("E13", "SUM(E5:E12)");
    for (int row = 14; row <= 19; ++row) {
        s.text(QStringLiteral("A%1").arg(row), QStringLiteral("Later %1").arg(row));
        s.number(QStringLiteral("V%1").arg(row), Target + 1);
    }
    s.text("B20", "Total");
    s.formula("D20", "SUM(D15:D19)");
    s.text("A22", " week of ");
    s.formula("D22", "D30+D35");
    s.text("A23", "Next week");
    s.number("V23", Target + 7);
}

Placement Place(MemoryXlsSheet &s, int jobs, const QString &jobNumber = QStringLiteral("NEW1"),
                const DuplicateQuestion &ask = {})
{
    return FindOutDatePlacement(s, Target, jobs, jobNumber, ask);
}

} // namespace

TEST(XlsOrderListTexts, NumberPieces)
{
    EXPECT_EQ(LeadingNumberChars("15:D20)"), "15");
    EXPECT_EQ(LeadingNumberChars("D15"), "");
    EXPECT_EQ(LeadingNumberChars("13)"), "13");
    EXPECT_EQ(TrailingNumberChars("D13+D20"), "20");
    EXPECT_EQ(TrailingNumberChars("SUM(A1:A2)"), "");
    EXPECT_EQ(ReplaceAll("D13+D13", "D13", "D14"), "D14+D14");
}

TEST(XlsOrderListPlacement, TheDayAndWeekSubtotalsFollowAnInsertedJob)
{
    MemoryXlsSheet s;
    FillExampleWeek(s);
    const Placement p = Place(s, 1);
    ASSERT_EQ(p.kind, Placement::Insert);
    EXPECT_EQ(p.startRow + 1, 13);       // the row after the last target-date row
    EXPECT_EQ(p.matchWeekRow + 1, 4);
    EXPECT_EQ(p.lastFilledRow + 1, 23);  // the scan ran to its end

    Placement settled = p;
    SettlePlacement(s, settled, 1);
    EXPECT_EQ(settled.kind, Placement::Insert);
    InsertJobRows(s, p.startRow, 1);
    EXPECT_EQ(s.inserts, 1);
    EXPECT_EQ(s.show("D13"), "");
    EXPECT_EQ(s.show("B14"), "Total");
    EXPECT_EQ(s.show("D14"), "=SUM(D5:D13)");
    EXPECT_EQ(s.show("E14"), "=SUM(E5:E13)");
    EXPECT_EQ(s.show("D21"), "=SUM(D16:D20)");
    EXPECT_EQ(s.show("D4"), "=D14+D21");
    EXPECT_EQ(s.show("E4"), "=E14+E21");
    EXPECT_EQ(s.show("A23"), " week of ");
    EXPECT_EQ(s.show("D23"), "=D31+D36");
    EXPECT_EQ(s.show("A24"), "Next week");
    EXPECT_EQ(s.show("A12"), "Customer 12");  // rows above the insertion stay
    EXPECT_EQ(s.show("A15"), "Later 14");

    // The job's row is written into the gap.
    WriteJobRow(
        s, p.startRow,
        [](const QString &f) -> QVariant {
            if (f == "CompanyName") return "  New customer ";
            if (f == "JobNumber") return "NEW1";
            if (f == "ToBeShipped") return Target;
            if (f == "Hds") return 7;
            return QVariant();
        },
        {});
    EXPECT_EQ(s.show("A13"), "New customer");
    EXPECT_EQ(s.show("U13"), "NEW1");
    EXPECT_EQ(s.cell("V13")->value.toDouble(), Target);
    EXPECT_EQ(s.cell("V13")->format, "ddd m/d/yy");
    EXPECT_EQ(s.cell("D13")->value.toInt(), 7);
}

TEST(XlsOrderListPlacement, TwoInsertedJobsMoveEveryReferenceByTwo)
{
    MemoryXlsSheet s;
    FillExampleWeek(s);
    const Placement p = Place(s, 2);
    ASSERT_EQ(p.kind, Placement::Insert);
    InsertJobRows(s, p.startRow, 2);
    EXPECT_EQ(s.show("D15"), "=SUM(D5:D14)");
    EXPECT_EQ(s.show("D22"), "=SUM(D17:D21)");
    EXPECT_EQ(s.show("D4"), "=D15+D22");
    EXPECT_EQ(s.show("D24"), "=D32+D37");
    EXPECT_EQ(s.show("A25"), "Next week");
}

TEST(XlsOrderListPlacement, TargetDateLastFillsTheRowsAfterItOrFindsNothing)
{
    auto lastDateSheet = [](MemoryXlsSheet &s) {
        s.text("A4", "week of");
        for (int row = 5; row <= 8; ++row) {
            s.text(QStringLiteral("A%1").arg(row), "Customer");
            s.number(QStringLiteral("V%1").arg(row), row < 7 ? Target - 1 : Target);
        }
    };
    {
        MemoryXlsSheet s;
        lastDateSheet(s);
        Placement p = Place(s, 2);
        ASSERT_EQ(p.kind, Placement::Fill);
        EXPECT_EQ(p.startRow + 1, 9);
        SettlePlacement(s, p, 2);
        EXPECT_EQ(p.kind, Placement::Fill);  // rows 9 and 10 hold nothing
    }
    for (int jobs : {1, 2}) {
        // The day's subtotal right after it (nothing in A and B): never
        // written over, it moves down and takes the new rows in.
        SCOPED_TRACE(jobs);
        MemoryXlsSheet s;
        lastDateSheet(s);
        s.text("C9", "Day total");
        s.formula("D9", "SUM(D5:D8)");
        s.formula("E9", "SUBTOTAL(9,E5:E8)");
        s.formula("D4", "D9");
        s.text("A11", "week of");
        Placement p = Place(s, jobs);
        ASSERT_EQ(p.kind, Placement::Fill);
        SettlePlacement(s, p, jobs);
        ASSERT_EQ(p.kind, Placement::Insert);
        EXPECT_EQ(p.startRow + 1, 9);
        InsertJobRows(s, p.startRow, jobs);
        const QString total = QString::number(9 + jobs);
        EXPECT_EQ(s.show("C" + total), "Day total");
        EXPECT_EQ(s.show("D" + total), QStringLiteral("=SUM(D5:D%1)").arg(8 + jobs));
        EXPECT_EQ(s.show("E" + total), QStringLiteral("=SUBTOTAL(9,E5:E%1)").arg(8 + jobs));
        EXPECT_EQ(s.show("D4"), "=D" + total);
        EXPECT_EQ(s.show("D9"), "");
        EXPECT_EQ(s.show("A" + QString::number(11 + jobs)), "week of");
    }
    {
        MemoryXlsSheet s;
        lastDateSheet(s);
        EXPECT_EQ(Place(s, 10).kind, Placement::Fill);
        EXPECT_EQ(Place(s, 11).kind, Placement::Nothing);
    }
    {
        MemoryXlsSheet s;  // no row of the target date
        lastDateSheet(s);
        EXPECT_EQ(FindOutDatePlacement(s, Target + 30, 1, "X", {}).kind, Placement::Nothing);
        EXPECT_EQ(FindOutDatePlacement(s, Target - 30, 1, "X", {}).kind, Placement::Nothing);
    }
    {
        MemoryXlsSheet s;  // empty sheet
        EXPECT_EQ(Place(s, 1).kind, Placement::Nothing);
    }
}

TEST(XlsOrderListPlacement, OneJobBeforeADaySubtotalWithoutLabelsInAAndB)
{
    // The usual layout: the subtotal row reads as unfilled, so one job would
    // have filled it; it is inserted before it instead.
    MemoryXlsSheet s;
    FillExampleWeek(s);
    s.cells.remove(MemoryXlsSheet::At("B13"));
    s.text("C13", "Day total");
    Placement p = Place(s, 1);
    ASSERT_EQ(p.kind, Placement::Fill);
    EXPECT_EQ(p.startRow + 1, 13);
    SettlePlacement(s, p, 1);
    ASSERT_EQ(p.kind, Placement::Insert);
    InsertJobRows(s, p.startRow, 1);
    EXPECT_EQ(s.show("C14"), "Day total");
    EXPECT_EQ(s.show("D14"), "=SUM(D5:D13)");
    EXPECT_EQ(s.show("D21"), "=SUM(D16:D20)");
    EXPECT_EQ(s.show("D4"), "=D14+D21");
    EXPECT_EQ(s.show("D23"), "=D31+D36");
}

TEST(XlsOrderListPlacement, RowModeInsertsWhereTheRowsHoldAnything)
{
    struct Case {
        const char *what;
        int row;  // spreadsheet row
        int jobs;
        bool inserted;
    } cases[] = {
        {"below the list", 30, 2, false},
        {"inside the list", 10, 2, true},
        {"one of the rows holds a cell", 20, 2, true},
        {"a blank formatted cell is no content", 26, 1, false},
    };
    for (const Case &c : cases) {
        MemoryXlsSheet s;
        FillExampleWeek(s);
        s.cells[MemoryXlsSheet::At("D26")] = MemoryXlsSheet::Make(1, QVariant());
        EXPECT_EQ(RoomAtRow(s, c.row - 1, c.jobs), c.row - 1) << c.what;
        EXPECT_EQ(s.inserts, c.inserted ? 1 : 0) << c.what;
        if (c.row == 10) {
            EXPECT_EQ(s.show("A12"), "Customer 10");
            EXPECT_EQ(s.show("D15"), "=SUM(D5:D14)");  // the day's range spans the new rows
            EXPECT_EQ(s.show("D4"), "=D15+D22");
        }
    }
    // What cannot follow the rows refuses them, with the sheet as it was.
    MemoryXlsSheet s;
    FillExampleWeek(s);
    s.number("A65536", 1);
    const auto before = s.cells;
    EXPECT_THROW(RoomAtRow(s, 9, 2), XlsRowsRefused);
    EXPECT_EQ(s.cells.size(), before.size());
    EXPECT_EQ(s.show("D13"), "=SUM(D5:D12)");
}

TEST(XlsOrderListPlacement, AOneThousandNineHundredFourSheetMatchesTheSameRows)
{
    MemoryXlsSheet plain, early;
    FillExampleWeek(plain);
    early.dateOffset = 1462;
    FillExampleWeek(early);
    for (auto it = early.cells.begin(); it != early.cells.end(); ++it)
        if (it.key().second == ColumnV)
            it->value = it->value.toDouble() - 1462;
    const Placement a = Place(plain, 1), b = Place(early, 1);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.startRow, b.startRow);
    EXPECT_EQ(a.lastFilledRow, b.lastFilledRow);
}

TEST(XlsOrderListPlacement, AJobAlreadyInTheSheetAsksFirst)
{
    struct Case {
        const char *what;
        bool answer;
        Placement::Kind expected;
    } cases[] = {{"Yes goes on", true, Placement::Insert}, {"No abandons", false, Placement::Abandoned}};
    for (const Case &c : cases) {
        MemoryXlsSheet s;
        FillExampleWeek(s);
        QList<int> asked;
        const Placement p = Place(s, 1, "J7", [&](int row) {
            asked.append(row + 1);
            return c.answer;
        });
        EXPECT_EQ(p.kind, c.expected) << c.what;
        EXPECT_EQ(asked, QList<int>{7}) << c.what;
    }
    // A job without a number is never looked for among the blank rows.
    MemoryXlsSheet s;
    FillExampleWeek(s);
    int asked = 0;
    EXPECT_EQ(Place(s, 1, QString(), [&](int) { return ++asked, false; }).kind, Placement::Insert);
    EXPECT_EQ(asked, 0);
}

TEST(XlsOrderListWriting, ColumnMapFormatsAndProtectedCells)
{
    MemoryXlsSheet s;
    s.cells[MemoryXlsSheet::At("G3")].isProtected = true;
    QStringList failed;
    const QMap<QString, QVariant> job{
        {"CompanyName", " Acme "}, {"ColorText", "Red"},    {"Project Name", "Tower"}, {"HdsNote", " 2x "},
        {"Here", "Y"},             {"UploadDate", 44000.0}, {"Nip", 4},                {"Drops", 0},
        {"JobNumber", "J-9 "},     {"OutNote", ""},         {"ToBeShipped", QVariant()}, {"LooseYN", "N"},
        {"LocationNote", ""},      {"Location", "Bay 2"},   {"Weight", 0},             {"Special", "Crane"},
    };
    WriteJobRow(s, 2, [&](const QString &f) { return job.value(f); }, [&](const QString &c) { failed << c; });
    // The value and the alignment of the protected cell each fail.
    EXPECT_EQ(failed, (QStringList{"G3", "G3"}));
    EXPECT_EQ(s.show("A3"), "Acme");
    EXPECT_EQ(s.show("D3"), "2x");
    EXPECT_EQ(s.cell("F3")->value.toDouble(), 44000.0);
    EXPECT_EQ(s.cell("F3")->format, "mm/dd/yy");
    EXPECT_EQ(s.cell("H3")->kind, 5);  // a count of 0 is an empty text
    EXPECT_EQ(s.show("H3"), "");
    EXPECT_EQ(s.cell("H3")->format, "###0");
    EXPECT_EQ(s.show("U3"), "J-9");
    EXPECT_EQ(s.show("V3"), "");  // no date: an empty text
    EXPECT_EQ(s.show("X3"), "Bay 2");
    EXPECT_EQ(s.show("Z3"), "Crane");
    EXPECT_EQ(s.cell("Z3")->alignment, 1);
    EXPECT_EQ(s.cell("B3")->alignment, 2);
    EXPECT_EQ(s.cell("H3")->alignment, 2);  // the column's centre wins over the count's right
    EXPECT_EQ(s.cell("U3")->alignment, 3);
    EXPECT_EQ(s.cell("A3")->alignment, 0);
    EXPECT_EQ(s.cell("J3"), nullptr);

    MemoryXlsSheet t;
    const QMap<QString, QVariant> heavy{{"Weight", 1200}, {"Special", "x"}, {"OutNote", " Hold "}};
    WriteJobRow(t, 0, [&](const QString &f) { return heavy.value(f); }, {});
    EXPECT_EQ(t.cell("Z1")->value.toInt(), 1200);
    EXPECT_EQ(t.cell("Z1")->alignment, 1);
    EXPECT_EQ(t.show("V1"), "Hold");
}
