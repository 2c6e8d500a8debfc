// The report column table: the four builds, the fitting across the page, the
// delivery rule, the field types from the catalogue, and the custom build's
// reading of CPR files with its messages.

#include "reports/ReportColumns.h"

#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/UpdateProgress.h"
#include "grid/JobGrid.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"
#include "tests/reports/ReportColumnsSupport.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>

namespace {

// Equals 10.225; every fitting test expects the scaled column widths to add up to exactly this,
// each column taking its share of it in proportion to its width in TotalWidth units.
constexpr double kUsable = 11.0 - 0.375 - 0.4;   // inches across an 11-inch page

// The 0.0 start keeps the sum in double; an integer 0 would make std::accumulate add into an int
// and drop the fractions of each inch width.
double Sum(const QVector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

// The standard input of a Tally by Period report.
ReportColumnInput Input()
{
    // Only the shipped button is set, so the standard build takes ShippedDate as its date basis;
    // the MultWhse field and word are read only by the multiple-warehouse build (mode 3).
    ReportColumnInput in;
    in.rdoMonthDateShipped = true;
    in.MultWhseDateField = QStringLiteral("ShippedDate");
    in.MultWhseDateWord = QStringLiteral("Shipped");
    return in;
}

// The constructor resets program globals that DefineReportColumns reads or writes, so each test
// starts from the same state. ReportRowGap starts at 0.5 so a test can see whether a build
// replaced it or left it alone.
struct Fixture : CprFolderFixture {
    ReportColumnTable table;
    Fixture()
    {
        NoneWarehouseMode = false;
        LinesNipplesCombined = false;
        WeldMainsCombined = false;
        ReportRowGap = 0.5;
    }
    // Rebuilds into the same table each time, so a second call in one test replaces the earlier
    // columns rather than adding to them.
    bool build(int mode, const ReportColumnInput &in = Input()) { return DefineReportColumns(table, mode, in); }
    // Each column's caption list holds CaptionLineCount entries padded with empty strings, and
    // index 0 is the bottom line; trimming the empty tail leaves only the words, bottom line
    // first.
    QStringList captionLines(int column) const
    {
        QStringList lines = table.ColumnCaption[column];
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    QStringList fields() const { return table.ColumnField; }
};

} // namespace

// The font, bold flag, row gap and caption line count are checked against the total width in
// units: 963 gives Arial 10, 513 gives bold Arial 12, and 3272 from every CPR entry gives Arial
// Narrow 8.
TEST(ReportColumnFitting, FontGapAndWidthsByTheTotalWidth)
{
    const struct {
        const char *name;
        int mode;
        std::function<void(Fixture &, ReportColumnInput &)> setup;
        int columns;
        double total;
        const char *font;
        int size;
        bool bold;
        double gap;
        int captionLines;
    } cases[] = {
        {"standard set", 0, [](Fixture &, ReportColumnInput &) {}, 17, 963, "Arial", 10, false, 0.06, 5},
        {"multiple warehouses", 3, [](Fixture &, ReportColumnInput &) {}, 7, 513, "Arial", 12, true, 0.09, 3},
        {"multiple warehouses, totals only", 3,
         [](Fixture &, ReportColumnInput &in) { in.MultWhseTotalsOnly = true; }, 4, 162, "Arial", 12, true, 0.09, 3},
        {"every CPR entry", 2,
         [](Fixture &f, ReportColumnInput &) { f.useLines("All.CPR", CprFileLines(AllChecked()).mid(1)); }, 81, 3272,
         "Arial Narrow", 8, false, 0.04, 5},
    };
    // A fresh Fixture per case keeps the globals set by one build from leaking into the next case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ReportColumnInput in = Input();
        // The setup may change the input (totals only) or point the fixture at a CPR file whose
        // lines are every entry checked, without its first line.
        c.setup(f, in);
        ASSERT_TRUE(f.build(c.mode, in));
        EXPECT_EQ(f.table.ColumnCount, c.columns);
        EXPECT_EQ(f.table.ColumnField.size(), c.columns);
        EXPECT_DOUBLE_EQ(f.table.TotalWidth, c.total);
        EXPECT_EQ(f.table.ReportFontName, c.font);
        EXPECT_EQ(f.table.ReportFontSize, c.size);
        EXPECT_EQ(f.table.ReportFontBold, c.bold);
        // ReportRowGap is a global that the build writes, so the 0.5 set by the fixture has to be
        // replaced by the case's gap.
        EXPECT_DOUBLE_EQ(ReportRowGap, c.gap);
        EXPECT_EQ(f.table.CaptionLineCount, c.captionLines);
        // Widths are scaled from units to inches, so rounding allows only near-equality. For the
        // standard set, the job number's 48 of 963 units gives 48 × 10.225 / 963 ≈ 0.5097 inches.
        EXPECT_NEAR(Sum(f.table.ColumnWidth), kUsable, 1e-9);
        EXPECT_NEAR(f.table.ColumnWidth[f.table.ColumnField.indexOf("JobNumber")], 48 * kUsable / c.total, 1e-9);
        for (int i = 0; i < c.columns; ++i) {
            EXPECT_EQ(f.table.ColumnCaption[i].size(), c.captionLines);
            // These builds leave every day total at zero and every column in the totals.
            EXPECT_EQ(f.table.DayTotals[i], 0);
            EXPECT_FALSE(f.table.ColumnNoTotal[i]);
        }
    }
}

// At 963 units, 0.531 inches is about 50 units and 0.403 is about 38. Those widths are narrow
// enough that both captions split.
TEST(ReportColumnFitting, StandardSetOnAnElevenInchPage)
{
    Fixture f;
    ASSERT_TRUE(f.build(0));
    EXPECT_EQ(f.fields().mid(0, 4), QStringList({"JobNumber", "Project Name", "CompanyName", "LineDone"}));
    // Column 14 carries the date-basis field, here ShippedDate from the shipped button, and its
    // caption puts the basis word under "Date".
    EXPECT_EQ(f.fields()[14], "ShippedDate");
    EXPECT_EQ(f.captionLines(14), QStringList({"Date", "Shipped"}));
    // City is one line, so it sits at index 0, the bottom line.
    EXPECT_EQ(f.table.ColumnCaption[15][0], "City");
    EXPECT_EQ(f.table.ColumnType[4], rtFloat);
    EXPECT_EQ(f.table.ColumnType[13], rtFloat);
    // "Weld / Non Weld Main Done" over three lines, top to bottom.
    EXPECT_NEAR(f.table.ColumnWidth[7], 0.531, 0.001);
    EXPECT_EQ(f.captionLines(7), QStringList({"Main Done", "/ Non Weld", "Weld"}));
    EXPECT_NEAR(f.table.ColumnWidth[4], 0.403, 0.001);
    EXPECT_EQ(f.captionLines(4), QStringList({"Hours", "Line"}));
    EXPECT_EQ(f.captionLines(0), QStringList({"Job #"}));
    // The totals label starts at the project name, after the job number.
    EXPECT_NEAR(f.table.TotalsLabelLeft, 48 * kUsable / 963, 1e-9);
}

TEST(ReportColumnFitting, CaptionSplitting)
{
    const struct {
        const char *caption;
        double width;
        int cpi;
        int lines;
        QStringList expected;   // line 0 first
    } cases[] = {
        {"Weld/NonWeld/MainDone", 0.3, 20, 5, {"Weld/NonWeld/MainDone"}},   // no blank: stays whole
        {"Line Hours", 0.403, 20, 1, {"Line Hours"}},                       // a single caption line
        {"Line Hours", 0.403, 20, 5, {"Hours", "Line"}},
        {"Job #", 0.5097, 20, 5, {"Job #"}},
        {"Job #", 0.15, 27, 5, {"#", "Job"}},
        // No blank from L - n on: the last blank before it.
        {"Ab Cdefghijklmnop", 0.3, 20, 5, {"Cdefghijklmnop", "Ab"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caption);
        QStringList lines(c.lines);
        lines[0] = QString::fromLatin1(c.caption);
        SplitReportCaption(lines, c.width, c.cpi);
        // Trailing empty lines are dropped so the expected lists name only lines with words.
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        EXPECT_EQ(lines, c.expected);
    }
}

// With a ToBeShipped basis, the multiple-warehouse build puts the date column first and joins its
// caption from the input's date word and "Date".
TEST(ReportColumnFitting, MultipleWarehouseColumnsAndPiecesPositions)
{
    Fixture f;
    ReportColumnInput in = Input();
    in.MultWhseDateField = QStringLiteral("ToBeShipped");
    in.MultWhseDateWord = QStringLiteral("To Be Shipped");
    ASSERT_TRUE(f.build(3, in));
    EXPECT_EQ(f.fields(), QStringList({"ToBeShipped", "JobNumber", "Project Name", "CompanyName", "LineCombinedPieces",
                                       "WeldedCombinedPieces", "OutletsPieces"}));
    // Only the words moved up are tested again; line 0 keeps the rest.
    EXPECT_EQ(f.table.ColumnCaption[0].join('|'), "Shipped Date|To Be|");
    // The build records the positions of the three pieces columns in globals. The totals-only
    // rebuild below shows that these positions follow the columns when earlier ones are dropped.
    EXPECT_EQ(LineCombinedPiecesColumn, 4);
    EXPECT_EQ(WeldedCombinedPiecesColumn, 5);
    EXPECT_EQ(OutletsPiecesColumn, 6);
    // 94 of the 513 units lie left of the label: the date and job-number columns before Project
    // Name.
    EXPECT_NEAR(f.table.TotalsLabelLeft, 94 * kUsable / 513, 1e-9);

    // Totals only keeps the job number and the three pieces columns, dropping the date and naming
    // columns.
    in.MultWhseTotalsOnly = true;
    ASSERT_TRUE(f.build(3, in));
    EXPECT_EQ(f.fields(), QStringList({"JobNumber", "LineCombinedPieces", "WeldedCombinedPieces", "OutletsPieces"}));
    EXPECT_EQ(LineCombinedPiecesColumn, 1);
    EXPECT_EQ(WeldedCombinedPiecesColumn, 2);
    EXPECT_EQ(OutletsPiecesColumn, 3);
    // No job-naming column: the label starts at the margin.
    EXPECT_EQ(f.table.TotalsLabelLeft, 0);
}

// The buttons are tried in order: shipped, to be shipped, done, other. Other yields ToBeShipped
// with "Out" when the input's NoneWarehouseMode is set. Otherwise it yields PlannedDlvDate, worded
// "Fab" or "Load" by ShowFabNotLoad. With no button checked, the earlier field and word stay.
TEST(ReportColumns, DateBasisFromTheFirstCheckedButton)
{
    const struct {
        bool shipped, toBeShipped, done, other, board, fabNotLoad;
        const char *field, *word;
    } cases[] = {
        {true, true, false, false, false, true, "ShippedDate", "Shipped"},
        {false, true, false, true, false, true, "ToBeShipped", "To Be Shipped"},
        {false, false, true, false, false, true, "Done", "Done"},
        {false, false, false, true, false, true, "PlannedDlvDate", "Fab"},
        {false, false, false, true, false, false, "PlannedDlvDate", "Load"},
        {false, false, false, true, true, true, "ToBeShipped", "Out"},
        {false, false, false, false, false, true, "Kept", "Kept"},   // none checked: kept
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        Fixture f;
        // Seeding "Kept" lets the last case show that nothing overwrote the date basis. Column 14
        // still takes that kept field.
        f.table.ReportDateField = f.table.ReportDateWord = QStringLiteral("Kept");
        ReportColumnInput in;
        in.rdoMonthDateShipped = c.shipped;
        in.rdoMonthDateToBeShipped = c.toBeShipped;
        in.rdoMonthDateDone = c.done;
        in.rdoMonthDateOther = c.other;
        in.NoneWarehouseMode = c.board;
        in.ShowFabNotLoad = c.fabNotLoad;
        ASSERT_TRUE(f.build(0, in));
        EXPECT_EQ(f.table.ReportDateField, c.field);
        EXPECT_EQ(f.table.ReportDateWord, c.word);
        EXPECT_EQ(f.table.ColumnField[14], c.field);
    }
}

// The annotated order is the order the rule's checks decide. For example, FabCntPiecesDone is a
// delivery column: its "Pieces" is matched before the counting words FabCnt and Done would exclude
// it.
TEST(ReportColumns, DeliveryRule)
{
    const struct {
        const char *field;
        int type;
        bool delivery;
    } cases[] = {
        {"LineDone", rtString, true},           // text first
        {"LinePieces", rtFloat, false},         // then floats and money
        {"HangerPieces", rtCurrency, false},
        {"LinePieces", rtInteger, true},        // then "Pieces"
        {"FabCntPiecesDone", rtInteger, true},
        {"FabCntLine", rtInteger, false},       // then the counting words
        {"LineToDo", rtInteger, false},
        {"NippleDone", rtInteger, false},
        {"MenLine", rtInteger, false},
        {"linetodo", rtInteger, true},          // case-sensitive
        {"Priority", rtInteger, true},
        {"Weight", rtInteger, true},
        {"MaxPipeScrapPercent", rtInteger, true},
        {"ShippedDate", rtDateTime, true},
        {"Done", rtBoolean, false},
    };
    // The type is passed on its own, so the same name can fall either way: LinePieces is in as an
    // integer but out as a float.
    for (const auto &c : cases)
        EXPECT_EQ(IsDeliveryColumn(QString::fromLatin1(c.field), c.type), c.delivery) << c.field << " " << c.type;
}

// ReportFieldType looks a field up in the named table's catalogue. An unknown field, an empty name
// and a table missing from the catalogue (Users) all give rtUnknown. Lower-case linetodo still
// resolves to an integer, unlike the case-sensitive delivery rule.
TEST(ReportColumns, FieldTypesFromTheCatalogue)
{
    const struct {
        const char *table, *field;
        int type;
    } cases[] = {
        {"JobHeader", "JobNumber", rtString},      {"JobHeader", "Project Name", rtString},
        {"JobHeader", "Priority", rtInteger},      {"JobHeader", "ID", rtInteger},
        {"JobHeader", "FabLine", rtFloat},         {"JobHeader", "FabCost", rtFloat},
        {"JobHeader", "Done", rtBoolean},          {"JobHeader", "ShippedDate", rtDateTime},
        {"JobHeader", "linetodo", rtInteger},      {"JobHeader", "PostedHours", rtFloat},
        {"JobHeader", "NoSuchField", rtUnknown},   {"JobHeader", "", rtUnknown},
        {"Scrap", "ScrapPercent", rtInteger},      {"Scrap", "TotalPipeInches", rtFloat},
        {"Scrap", "MainWeld", rtBoolean},          {"Scrap", "Desc", rtString},
        {"Scrap", "CompanyName", rtString},        {"Scrap", "PlannedDlvDate", rtDateTime},
        {"Scrap", "NoSuchField", rtUnknown},       {"Users", "UserName", rtUnknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReportFieldType(QString::fromLatin1(c.table), QString::fromLatin1(c.field)), c.type)
            << c.table << "." << c.field;
}

// Mode 1 over the schedule grid's own design.
TEST(ReportColumnsMainGrid, VisibleColumnsInBandOrder)
{
    // All columns are hidden first so only the listed ones can appear. The nipple band is then
    // hidden, and NippleDone is absent from the result. ShipVia is absent too, after its field is
    // set to a name the catalogue lacks.
    Fixture f;
    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    groups.setSourceModel(&table);
    TJobGrid grid(layout, table, groups);
    for (int id = 0; id < layout.columnCount(); ++id)
        layout.setColumnVisible(id, false);
    for (const char *c : {"colJobNumber", "colOrrery", "colProjectName", "colPriority", "colLooseYN", "colPostedHours",
                          "colLineDone", "colMenLine", "colFabEfficiencyLine", "colNippleDone", "colWeight",
                          "colToBeShipped", "colShipVia", "colTruck"})
        layout.setColumnVisible(grid.Column(QString::fromLatin1(c)), true);
    layout.setBandVisible(bandNipple, false);
    // The widths the report scales (the grid measures its own from its font).
    const QList<QPair<const char *, int>> widths = {
        {"colJobNumber", 70}, {"colOrrery", 60}, {"colProjectName", 170}, {"colPriority", 40},
        {"colPostedHours", 60}, {"colLineDone", 44}, {"colMenLine", 36}, {"colWeight", 60},
        {"colToBeShipped", 44}, {"colTruck", 50}};
    // The minimum width is cleared before the width is set, so each listed width holds at the
    // value the report scales.
    for (const auto &w : widths) {
        const int id = grid.Column(QString::fromLatin1(w.first));
        layout.setColumnMinWidth(id, 0);
        layout.setColumnWidth(id, w.second);
    }
    layout.setColumnCaption(grid.Column("colWeight"), "Total Weight Lbs");
    layout.setColumnField(grid.Column("colShipVia"), "NoSuchField");
    // A preset total shows that the build grows CategoryTotals to nine lists of nine without
    // wiping the 1.5 already there.
    f.table.CategoryTotals = {{1.5}};

    ReportColumnInput in = Input();
    in.gridLayout = &layout;
    in.gridCaptionLines = 1;
    ASSERT_TRUE(f.build(1, in));
    EXPECT_EQ(f.fields(), QStringList({"JobNumber", "Orrery", "Project Name", "Priority", "LooseYN", "PostedHours",
                                       "LineDone", "MenLine", "Weight", "ToBeShipped", "Truck"}));
    QStringList captions;
    for (const QStringList &c : f.table.ColumnCaption)
        captions << c.join('|');
    // One caption line: nothing is split.
    EXPECT_EQ(captions, QStringList({"Job #", "Pick Ticket Number", "Project Name", "Priority", "Loose",
                                     "Total Posted Hours", "Line Done", "Line Men", "Weight Lbs",
                                     "To Be Shipped Date", "Truck"}));
    EXPECT_EQ(f.table.CaptionLineCount, 1);
    // Loose and To Be Shipped come out at 32 and 46 units, not the values set above. The total is
    // 668, so Job # gets 70 × 10.225 / 668 ≈ 1.0715 inches.
    const double total = 70 + 60 + 170 + 40 + 32 + 60 + 44 + 36 + 60 + 46 + 50;
    EXPECT_DOUBLE_EQ(f.table.TotalWidth, total);
    const QVector<double> pixels = {70, 60, 170, 40, 32, 60, 44, 36, 60, 46, 50};
    for (int i = 0; i < pixels.size(); ++i)
        EXPECT_NEAR(f.table.ColumnWidth[i], pixels[i] * kUsable / total, 1e-9) << i;
    EXPECT_EQ(f.table.ColumnType, QVector<int>({rtString, rtString, rtString, rtInteger, rtString, rtFloat, rtInteger,
                                                rtInteger, rtInteger, rtDateTime, rtString}));
    // Only Priority and MenLine are left out of the totals.
    EXPECT_EQ(f.table.ColumnNoTotal,
              QVector<bool>({false, false, false, true, false, false, false, true, false, false, false}));
    // Each flag follows the delivery rule on the column's type. LineDone is an integer here and
    // has the word Done, so it is out, while as a string in DeliveryRule it was in.
    EXPECT_EQ(f.table.ColumnInDelivery,
              QVector<bool>({true, true, true, true, true, false, false, false, true, true, true}));
    EXPECT_NEAR(f.table.TotalsLabelLeft, 70 * kUsable / total, 1e-9);
    // The category totals: nine lists of nine, the values there kept.
    ASSERT_EQ(f.table.CategoryTotals.size(), 9);
    for (const QVector<double> &list : f.table.CategoryTotals)
        EXPECT_EQ(list.size(), 9);
    EXPECT_EQ(f.table.CategoryTotals[0][0], 1.5);
    EXPECT_EQ(f.table.ReportFontName, "Arial");
    EXPECT_TRUE(f.table.ReportFontBold);

    // With three caption lines the long captions are split.
    in.gridCaptionLines = 3;
    // With three lines the 18-character Pick Ticket caption splits, keeping "Number" at the
    // bottom. The third line stays empty as padding.
    ASSERT_TRUE(f.build(1, in));
    EXPECT_EQ(f.table.ColumnCaption[1], QStringList({"Number", "Pick Ticket", ""}));
    // Without a job-naming column the label starts at the margin.
    layout.setColumnVisible(grid.Column("colOrrery"), false);
    layout.setColumnVisible(grid.Column("colProjectName"), false);
    ASSERT_TRUE(f.build(1, in));
    EXPECT_EQ(f.table.TotalsLabelLeft, 0);
}

// GridHeaderTextLines measures the header of a shown view, not the layout. It needs a real
// BandedGridView sized wide enough to lay out its header.
TEST(ReportColumnsMainGrid, HeaderTextLinesOfTheLiveView)
{
    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    groups.setSourceModel(&table);
    BandedGridView view;
    view.setModel(&groups);
    TJobGrid grid(layout, table, groups, &view);
    view.resize(1200, 400);
    const int oneRow = GridHeaderTextLines(view);
    EXPECT_GE(oneRow, 1);
    // A shown second row of cells adds its own lines.
    layout.setColumnVisible(grid.Column("colPostedHours"), true);
    // The new size and the processed events let the header lay out again with the second row
    // before it is measured.
    view.resize(1201, 400);
    QApplication::processEvents();
    EXPECT_GT(GridHeaderTextLines(view), oneRow);
}

// Mode 2: which lines add columns, and the messages.
TEST(ReportColumnsCustom, LinesOfTheFile)
{
    const struct {
        const char *name;
        QStringList lines;
        QStringList fields;
    } cases[] = {
        {"area line before its group line", {"F LineDone: True", "G Line: True", "F NippleDone: True"}, {}},
        {"area line after its group line", {"G Line: True", "F LineDone: True"}, {"LineDone"}},
        {"project lines wherever they stand", {"F LineDone: True", "F JobNumber: True", "G Other: False"}, {"JobNumber"}},
        {"FabLine is not FabLineCombined",
         {"G Line: True", "G LineCombined: True", "F FabLineCombined: True", "F FabLine: True"},
         {"FabLineCombined", "FabLine"}},
        {"F FabHours: is not FabHoursLine", {"G Line: True", "F FabHoursLine: True", "F FabHours: True"},
         {"FabHoursLine", "FabHours"}},
        {"a False group line keeps the group on", {"G Line: True", "G Line: False", "F LineDone: True"}, {"LineDone"}},
        {"True anywhere, order of the file",
         {"G Other:True", "F Truck: yes True", "  ", "junk True", "F Weight: True", "G Outlets: True",
          "F FabOutlets: True", "F MenOutlets: True"},
         {"Truck", "Weight", "FabOutlets"}},
        {"combined crews", {"G WeldedCombined: True", "F MenWeldedCombined: True"}, {"MenWelded"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.useLines("Week.CPR", c.lines);
        // An empty expected list marks a file that yields no column; the build fails and shows the
        // "Invalid file" box.
        if (c.fields.isEmpty()) {
            EXPECT_FALSE(f.build(2));
            EXPECT_EQ(f.prompter.lastCaption(), "Invalid file");
        } else {
            ASSERT_TRUE(f.build(2));
            EXPECT_EQ(f.fields(), c.fields);
            EXPECT_TRUE(f.prompter.boxes.isEmpty());
        }
    }
}

// With both title flags and ShowFabNotLoad off, Orrery is captioned Loose, ShipVia City and the
// planned date Load Date. The planned date is typed rtDate here, where the catalogue gives
// DateTime.
TEST(ReportColumnsCustom, CaptionsWidthsAndTypesOfTheCustomSet)
{
    Fixture f;
    f.useLines("Week.CPR", {"G Line: True", "F FabLine: True", "F FabHoursLine: True", "F FabCntLine: True",
                            "F JobNumber: True", "F Orrery: True", "G Other: True", "F ShipVia: True",
                            "F PlannedDlvDate: True"});
    ReportColumnInput in = Input();
    in.PickTicketTitle = false;
    in.ShipViaTitle = false;
    in.ShowFabNotLoad = false;
    ASSERT_TRUE(f.build(2, in));
    EXPECT_EQ(f.fields(),
              QStringList({"FabLine", "FabHoursLine", "FabCntLine", "JobNumber", "Orrery", "ShipVia", "PlannedDlvDate"}));
    // Planned hours are typed as the standard set types them; actual hours stay whole.
    EXPECT_EQ(f.table.ColumnType, QVector<int>({rtFloat, rtInteger, rtInteger, rtString, rtString, rtString, rtDate}));
    // The seven widths total 293 units. The first four (164 units) end at Job #, where the totals
    // label begins.
    EXPECT_DOUBLE_EQ(f.table.TotalWidth, 38 + 40 + 38 + 48 + 49 + 40 + 40);
    QStringList bottom;
    for (int i = 0; i < f.table.ColumnCount; ++i) {
        QStringList lines = f.table.ColumnCaption[i];
        while (lines.last().isEmpty())
            lines.removeLast();
        // Index 0 is the bottom line, so reversing puts the top line first, and the join reads as
        // printed; for example {"Hours", "Line"} gives "Line Hours".
        std::reverse(lines.begin(), lines.end());
        bottom << lines.join(' ');
    }
    EXPECT_EQ(bottom, QStringList({"Line Hours", "Actual Line Hours", "Line Done", "Job #", "Loose", "City",
                                   "Load Date"}));
    EXPECT_EQ(f.table.TotalsLabelLeft, (38 + 40 + 38 + 48) * kUsable / f.table.TotalWidth);
}

// Each case first builds the standard set, then makes a custom build fail. The table, the row gap
// and the fonts must match the earlier build, with exactly one top message box shown. The progress
// window is closed only when no CPR file is chosen or it is gone.
TEST(ReportColumnsCustom, MessagesKeepThePreviousTable)
{
    const struct {
        const char *name;
        std::function<void(Fixture &)> setup;
        const char *text, *caption;
        bool progressClosed;
    } cases[] = {
        {"no file chosen", [](Fixture &f) { f.hookFile = "NONE"; },
         "Click on Custom in Columns box and then Save to a file", "Custom Period Report file (CPR) not selected", true},
        {"file gone", [](Fixture &f) { f.hookFile = "Gone.CPR"; },
         "Click on Custom in Columns box and then Save to a file", "Custom Period Report file (CPR) not selected", true},
        {"blank first line", [](Fixture &f) { f.useLines("Week.CPR", {"F JobNumber: True"}, "   "); },
         "There appears to be no data in this file", "Error reading file", false},
        {"empty file", [](Fixture &f) { f.useFile("Week.CPR", QByteArray()); },
         "There appears to be no data in this file", "Error reading file", false},
        {"other first line", [](Fixture &f) { f.useLines("Week.CPR", {"F JobNumber: True"}, "Settings"); },
         "This appears to be not be a Custom Period Report settings file", "Invalid file", false},
        {"only False lines", [](Fixture &f) { f.useLines("Week.CPR", CprFileLines(QVector<bool>(90)).mid(1)); },
         "This appears to be no columns defined in the Custom Period Report settings file", "Invalid file", false},
        {"group lines but no fields", [](Fixture &f) { f.useLines("Week.CPR", {"G Line: True", "G Other: True"}); },
         "This appears to be no columns defined in the Custom Period Report settings file", "Invalid file", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The standard build gives a filled table that the failed build must leave untouched.
        ASSERT_TRUE(f.build(0));
        const ReportColumnTable before = f.table;
        ReportRowGap = 0.5;
        QWidget owner;
        // Showing progress sets the global frmUpdating, whose null state afterwards tells whether
        // the failure closed the window.
        ShowProgress(&owner, QStringLiteral("Gathering Data"));
        ASSERT_NE(frmUpdating, nullptr);
        // The third useLines argument replaces the marker line at the head of the file.
        // CprFileLines of 90 false flags, minus its first line, gives a file whose entries are all
        // False.
        c.setup(f);
        ReportColumnInput in = Input();
        in.rdoMonthDateShipped = false;
        in.rdoMonthDateDone = true;
        EXPECT_FALSE(f.build(7, in));   // any other mode builds the custom set
        ASSERT_EQ(f.prompter.boxes.size(), 1);
        EXPECT_EQ(f.prompter.lastText(), c.text);
        EXPECT_EQ(f.prompter.lastCaption(), c.caption);
        EXPECT_EQ(f.prompter.boxes[0].kind, PromptKind::TopMessageBox);
        EXPECT_EQ(frmUpdating == nullptr, c.progressClosed);
        // Closing here means the next case starts with no progress window, whether the failure
        // closed it or not.
        CloseProgress();
        EXPECT_EQ(ReportRowGap, 0.5);
        EXPECT_EQ(f.table.ColumnField, before.ColumnField);
        EXPECT_EQ(f.table.ColumnWidth, before.ColumnWidth);
        EXPECT_EQ(f.table.ColumnCaption, before.ColumnCaption);
        EXPECT_EQ(f.table.ReportFontSize, before.ReportFontSize);
        // The date basis is taken before anything can fail.
        EXPECT_EQ(f.table.ReportDateField, "Done");
    }
}

// The marker "Custom Period Report settings" is accepted anywhere in the first line, with text
// before or after it.
TEST(ReportColumnsCustom, FirstLineMarkerAnywhere)
{
    for (const char *first : {"Tarnboard Custom Period Report settings:", "Custom Period Report settings",
                              "x Custom Period Report settings and more"}) {
        Fixture f;
        f.useLines("Week.CPR", {"F JobNumber: True"}, QString::fromLatin1(first));
        EXPECT_TRUE(f.build(2)) << first;
        EXPECT_EQ(f.fields(), QStringList({"JobNumber"}));
    }
    // The name's letter case does not matter.
    Fixture f;
    // The file on disk is week.cpr while the chosen name is week.CPR, and the build still finds
    // it.
    f.useLines("week.cpr", {"F JobNumber: True"});
    f.hookFile = "week.CPR";
    EXPECT_TRUE(f.build(2));
}

TEST(ReportColumnsMainGrid, NoVisibleColumnGivesTheNoColumnsMessage)
{
    // An empty layout has no visible column. Mode 1 then fails with the same no-columns message as
    // the custom file reader.
    Fixture f;
    GridBandLayout layout;
    ReportColumnInput in = Input();
    in.gridLayout = &layout;
    EXPECT_FALSE(f.build(1, in));
    EXPECT_EQ(f.prompter.lastText(), "This appears to be no columns defined in the Custom Period Report settings file");
}
