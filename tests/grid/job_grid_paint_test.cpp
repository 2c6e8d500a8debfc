// The schedule grid's painting rules over rows held in memory: content
// styles of every column rule, display texts, group rows and footer colours.

#include "grid/JobGridPaint.h"

#include "jobs/rules/SplitTotals.h"
#include "platform/DateSerial.h"

#include <QStringList>
#include "tests/support/TestCaseNames.h"
#include <gtest/gtest.h>

#include <functional>

namespace {

// Field names for the in-memory source: every JobField, plus the line, hours, name and date fields
// the column rules read. With these, MakeJobPaintColumn finds a value index for each tested
// column.
QStringList PaintFields()
{
    QStringList f;
    for (int i = 0; i < int(JobField::Count); ++i)
        f << JobFieldName(JobField(i));
    f << "LinePieces" << "LineDone" << "LineToDo" << "FabCntLine" << "FabLeftLine" << "FabHoursLine"
      << "ShipVia" << "CompanyName" << "JobNumber" << "Orrery" << "PlannedDlvWeek" << "FabHours" << "PostedHours"
      << "FabEfficiency" << "UploadDate" << "HdHours";
    return f;
}

// A serial date wrapped as a QVariant. Date(2021, 3, 4) is the date that board texts show as "Thu
// 3/4".
QVariant Date(int y, int m, int d) { return QVariant::fromValue(TDateTime(EncodeDateSerial(y, m, d))); }

// The BadCk string: 51 '0's with a '1' at the 1-based flag position of field, which must lie
// within 1..51.
QString BadCkWith(const QString &field)
{
    QString s(51, QLatin1Char('0'));
    s[BadCkFlagPosition(field) - 1] = QLatin1Char('1');
    return s;
}

// Owns what JobGridPaintEnv points to. The running flag and the view switches are referenced by
// pointer, so an Env must outlive any rules that use its env.
struct Env {
    bool running = false;
    ViewSwitches view;
    JobGridPaintEnv env;
    QStringList legends;
    Env()
    {
        env.RecordRulesRunning = &running;
        env.view = &view;
        // Keeps each legend once, in the order first asked for. The style table compares this list
        // exactly, so order matters, e.g. {"lblError", "lblToDo"}.
        env.showLegend = [this](const QString &l) {
            if (!legends.contains(l))
                legends << l;
        };
    }
};

// Board colours for cases that set board: white base content, a bold outer group style with black
// text, and #33cccc for day totals and date groups. Cases without board keep the rules' default
// colours.
JobGridModeColours BoardColours()
{
    JobGridModeColours c;
    c.DayTotalsColour = QColor(0x33, 0xCC, 0xCC);
    c.WeekTotalsColour = QColor(0x00, 0xFF, 0x00);
    c.StyleBaseContent = GridCellStyle{QColor(Qt::white), QColor(), false};
    c.StyleOuterGroup = GridCellStyle{QColor(0x00, 0xFF, 0x00), Qt::black, true};
    c.StyleBoardDateGroup = GridCellStyle{QColor(0x33, 0xCC, 0xCC), QColor(), true};
    return c;
}

// One style expectation: the row's values, the column, focus and editing flags, the layout, an
// optional set-up of the environment, and the expected background, text colour, legends and bold.
struct StyleCase {
    const char *what;
    QVariantHash row;
    QString column;                 // empty: the rules without a column
    bool focusedRow = false;
    bool focusedCell = false;
    bool editing = false;
    bool focusedColumn = false;
    bool board = false;
    std::function<void(Env &)> setUp;
    QString background;
    QString text;                   // empty: not checked ("default")
    QStringList legends;
    int bold = -1;                  // -1: not checked
};

class StyleTable : public ::testing::TestWithParam<StyleCase> {};

// Builds a one-row source, resolves the field indexes, binds the column, and compares
// JobCellStyle's result. The background and the legend list are always checked; text and bold only
// when the case sets them.
TEST_P(StyleTable, PaintsTheCellInTheRulesStyle)
{
    const StyleCase &c = GetParam();
    Env e;
    if (c.setUp)
        c.setUp(e);
    // A fresh source and Env per case, so legends and switches never carry over between cases.
    MemoryPaintSource source(PaintFields());
    const int row = source.addRow(c.row);
    JobPaintFields fields;
    fields.resolve(source);
    // The field is the column name minus its "col" prefix, except ProjectName, whose field has a
    // space. An empty column gives no field and, below, a null column pointer, leaving only the
    // row-wide rules.
    const QString field = c.column.isEmpty() ? QString() : c.column.mid(3);
    const JobPaintColumn column = MakeJobPaintColumn(c.column, field == "ProjectName" ? "Project Name" : field, source);

    JobPaintRules rules;
    rules.env = &e.env;
    rules.boardMode = c.board;
    if (c.board)
        rules.colours = BoardColours();
    JobPaintCell cell;
    cell.row = JobPaintRow{&source, &fields, row};
    cell.column = c.column.isEmpty() ? nullptr : &column;
    cell.focusedRow = c.focusedRow;
    cell.focusedCell = c.focusedCell;
    cell.editing = c.editing;
    cell.focusedColumn = c.focusedColumn;

    const GridCellStyle s = JobCellStyle(rules, cell);
    EXPECT_EQ(s.background.name(), c.background) << c.what;
    if (!c.text.isEmpty()) {
        EXPECT_EQ(s.text.name(), c.text) << c.what;
    }
    // Compared as a whole list, so an extra legend or a different order fails.
    EXPECT_EQ(e.legends, c.legends) << c.what;
    if (c.bold >= 0) {
        EXPECT_EQ(s.bold, bool(c.bold)) << c.what;
    }
}

// Colour names as QColor::name() writes them: lower-case #rrggbb.
const QString kBase = "#e8dd95", kGold = "#e8b70d", kNavy = "#000080", kSilver = "#c0c0c0", kGrey = "#808080",
              kYellow = "#ffff00", kOverDone = "#fa857e", kOrange = "#e78314", kWhite = "#ffffff", kBlack = "#000000",
              kRed = "#ff0000";

// Fills the four fields every case needs; the rest keep their defaults.
StyleCase Case(const char *what, QVariantHash row, const QString &column, const QString &bg)
{
    StyleCase c;
    c.what = what;
    c.row = std::move(row);
    c.column = column;
    c.background = bg;
    return c;
}
// Takes the case by value, applies a tweak and returns the copy, so optional fields can be set
// inline in the table.
StyleCase With(StyleCase c, std::function<void(StyleCase &)> f)
{
    f(c);
    return c;
}

// Cases are grouped by rule. Across groups, a focused cell is navy unless it is being edited, a
// focused row is gold, and shipped rows turn silver with the shipped legend.
std::vector<StyleCase> StyleCases()
{
    std::vector<StyleCase> v;
    const QVariantHash shipped{{"ShippedDate", Date(2026, 3, 2)}};
    // rows and flags
    v.push_back(Case("plain cell", {}, "colWeight", kBase));
    v.push_back(With(Case("shipped", shipped, "colWeight", kSilver), [](StyleCase &c) {
        c.text = kBlack;
        c.legends = {"lblShipped"};
    }));
    v.push_back(With(Case("shipped focused row", shipped, "colWeight", kGrey), [](StyleCase &c) {
        c.focusedRow = true;
        c.text = kBlack;
        c.legends = {"lblShipped"};
    }));
    // On a shipped focused row the grey wins over a flag colour for Weight; only Company Name lets
    // the flag through (see the company cases).
    v.push_back(With(Case("shipped focused row with a flag colour stays grey",
                          {{"ShippedDate", Date(2026, 3, 2)}, {"Flagged", true}, {"Color", 0xFF0000}}, "colWeight",
                          kGrey),
                     [](StyleCase &c) {
                         c.focusedRow = true;
                         c.legends = {"lblShipped"};
                     }));
    // Color is read with red in the low byte: 0xFF0000 gives #0000ff with white text, and 0x00FFFF
    // gives #ffff00 with black text.
    v.push_back(With(Case("flag colour: Windows int 0xFF0000 is blue, white text",
                          {{"Flagged", true}, {"Color", 0xFF0000}}, "colWeight", "#0000ff"),
                     [](StyleCase &c) { c.text = kWhite; }));
    v.push_back(With(Case("flag colour: 0x00FFFF is yellow, black text", {{"Flagged", 1}, {"Color", 0x00FFFF}},
                          "colWeight", kYellow),
                     [](StyleCase &c) { c.text = kBlack; }));
    // -1 and values above 0xFFFFFF count as no colour, and a colour without Flagged is ignored;
    // all three keep the base.
    v.push_back(Case("flag colour -1 is no colour", {{"Flagged", true}, {"Color", -1}}, "colWeight", kBase));
    v.push_back(Case("flag colour beyond 0xFFFFFF keeps the base", {{"Flagged", true}, {"Color", 0x1000000}},
                     "colWeight", kBase));
    v.push_back(Case("colour without the flag", {{"Flagged", false}, {"Color", 0xFF}}, "colWeight", kBase));
    v.push_back(With(Case("focused row", {}, "colWeight", kGold), [](StyleCase &c) { c.focusedRow = true; }));
    v.push_back(With(Case("focused cell", {}, "colWeight", kNavy), [](StyleCase &c) {
        c.focusedRow = c.focusedCell = true;
        c.text = kWhite;
    }));
    // Editing takes the focused cell back to the focused-row gold.
    v.push_back(With(Case("focused cell being edited", {}, "colWeight", kGold), [](StyleCase &c) {
        c.focusedRow = c.focusedCell = c.editing = true;
    }));
    // While record rules are running the base style is kept, even on a shipped row, and no legend
    // is asked for.
    v.push_back(With(Case("record rules running: base even when shipped", shipped, "colLineToDo", kBase),
                     [](StyleCase &c) { c.setUp = [](Env &e) { e.running = true; }; }));

    // quantities
    v.push_back(Case("To Do 0 of 5 keeps the base", {{"LineToDo", 0}, {"LinePieces", 5}}, "colLineToDo", kBase));
    // To Do: 0 keeps the base, 3 of 5 is yellow with the to-do legend, a negative value is over
    // done, and without LinePieces nothing applies. Done follows the same pattern: equal to pieces
    // keeps the base, fewer is yellow, negative is over done.
    v.push_back(With(Case("To Do 3 of 5", {{"LineToDo", 3}, {"LinePieces", 5}}, "colLineToDo", kYellow),
                     [](StyleCase &c) { c.legends = {"lblToDo"}; }));
    v.push_back(Case("To Do -2 is over done", {{"LineToDo", -2}, {"LinePieces", 5}}, "colLineToDo", kOverDone));
    v.push_back(Case("To Do 3 without pieces", {{"LineToDo", 3}}, "colLineToDo", kBase));
    v.push_back(Case("Done equal to pieces", {{"LineDone", 5}, {"LinePieces", 5}}, "colLineDone", kBase));
    v.push_back(With(Case("Done 3 of 5", {{"LineDone", 3}, {"LinePieces", 5}}, "colLineDone", kYellow),
                     [](StyleCase &c) { c.legends = {"lblToDo"}; }));
    v.push_back(Case("Done -1 is over done", {{"LineDone", -1}, {"LinePieces", 0}}, "colLineDone", kOverDone));
    // A done job greys its quantity cells, with white text on Done. Ship Via is grey only while
    // the Done columns are hidden; ShowDone brings back the base.
    v.push_back(With(Case("done job: Done cell grey, white text",
                          {{"Done", true}, {"LineDone", 3}, {"LinePieces", 5}}, "colLineDone", kGrey),
                     [](StyleCase &c) { c.text = kWhite; }));
    v.push_back(Case("done job: To Do cell grey", {{"Done", true}, {"LineToDo", 2}, {"LinePieces", 5}}, "colLineToDo",
                     kGrey));
    v.push_back(Case("done job: Ship Via grey while Done columns hidden", {{"Done", true}}, "colShipVia", kGrey));
    v.push_back(With(Case("done job: Ship Via plain with Done columns shown", {{"Done", true}}, "colShipVia", kBase),
                     [](StyleCase &c) { c.setUp = [](Env &e) { e.view.ShowDone = true; }; }));
    // BadCk is checked per field: the orange error colour applies only when the flag of the cell's
    // own field is set.
    v.push_back(With(Case("bad family total", {{"BadCk", BadCkWith("LinePieces")}, {"LinePieces", 5}},
                          "colLinePieces", kOrange),
                     [](StyleCase &c) {
                         c.text = kWhite;
                         c.legends = {"lblError"};
                     }));
    v.push_back(Case("bad total flag of another field", {{"BadCk", BadCkWith("LineDone")}, {"LinePieces", 5}},
                     "colLinePieces", kBase));
    // When the to-do rule also applies, it sets the colour, but both legends are still asked for,
    // error first.
    v.push_back(With(Case("to-do rule wins over the bad total",
                          {{"BadCk", BadCkWith("LineDone")}, {"LineDone", 3}, {"LinePieces", 5}}, "colLineDone",
                          kYellow),
                     [](StyleCase &c) { c.legends = {"lblError", "lblToDo"}; }));
    // In board mode the quantity rules give way to the board's white base content.
    v.push_back(With(Case("board mode: no quantity colours", {{"LineToDo", 3}, {"LinePieces", 5}}, "colLineToDo",
                          kWhite),
                     [](StyleCase &c) { c.board = true; }));

    // job number
    v.push_back(Case("marked part", {{"SplitLevel", 2}, {"Marked", true}}, "colJobNumber", "#8080e6"));
    // Job number: split level 1 and a marked level 2 each have a colour. A lister job is red only
    // while its dates are empty; one ToBeShipped date brings back the base.
    v.push_back(Case("split part", {{"SplitLevel", 1}}, "colJobNumber", "#a6caf0"));
    v.push_back(Case("lister job without dates", {{"LastModifiedByLister", true}}, "colJobNumber", kRed));
    v.push_back(Case("lister job with a date", {{"LastModifiedByLister", true}, {"ToBeShipped", Date(2026, 1, 5)}},
                     "colJobNumber", kBase));
    // The focused cell's navy wins over the split colour.
    v.push_back(With(Case("job number focused cell", {{"SplitLevel", 1}}, "colJobNumber", kNavy),
                     [](StyleCase &c) { c.focusedRow = c.focusedCell = true; }));
    // A done, shipped job shows silver on Job #: the done greys are not applied here, but the
    // shipped colour and legend are.
    v.push_back(With(Case("job number: ordinary rule without column (no done colours)",
                          {{"Done", true}, {"ShippedDate", Date(2026, 1, 1)}}, "colJobNumber", kSilver),
                     [](StyleCase &c) { c.legends = {"lblShipped"}; }));
    v.push_back(With(Case("orrery focused cell", shipped, "colOrrery", kNavy), [](StyleCase &c) {
        c.focusedRow = c.focusedCell = true;
        c.legends = {"lblShipped"};
    }));

    // project name
    v.push_back(With(Case("revision from the lister",
                          {{"LastModifiedByLister", true}, {"JobID", "REV1002"}}, "colProjectName", "#f76017"),
                     [](StyleCase &c) { c.legends = {"lblRevision"}; }));
    // The revision colour is dropped while Project Name is the focused column, and no legend is
    // asked for.
    v.push_back(With(Case("revision while Project Name is the focused column",
                          {{"LastModifiedByLister", true}, {"JobID", "REV1002"}}, "colProjectName", kBase),
                     [](StyleCase &c) { c.focusedColumn = true; }));
    // Notes colour Project Name with white text; a focused cell still turns navy.
    v.push_back(With(Case("job with notes", {{"Notes", "call first"}}, "colProjectName", "#800080"),
                     [](StyleCase &c) { c.text = kWhite; }));
    v.push_back(With(Case("job with notes, focused cell", {{"Notes", "call first"}}, "colProjectName", kNavy),
                     [](StyleCase &c) { c.focusedRow = c.focusedCell = true; }));
    // With bundling allowed, a job whose ID is missing from JobFileFolders shows red.
    v.push_back(With(Case("bundling: no file folder known for the job", {{"ID", 7}}, "colProjectName", kRed),
                     [](StyleCase &c) { c.setUp = [](Env &e) { e.env.BundlingAllowed = true; }; }));
    v.push_back(With(Case("bundling: file folder known for the job", {{"ID", 7}}, "colProjectName", kBase),
                     [](StyleCase &c) {
                         c.setUp = [](Env &e) {
                             e.env.BundlingAllowed = true;
                             e.env.JobFileFolders.insert(7, "/srv/jobs/7");
                         };
                     }));
    // When IsSqlServer is set, a JobFileFolders entry is not enough: the cell stays red.
    v.push_back(With(Case("bundling on the server: empty FileFolder", {{"ID", 7}}, "colProjectName", kRed),
                     [](StyleCase &c) {
                         c.setUp = [](Env &e) {
                             e.env.BundlingAllowed = e.env.IsSqlServer = true;
                             e.env.JobFileFolders.insert(7, "/srv/jobs/7");
                         };
                     }));

    // company name
    v.push_back(Case("company: flag colour", {{"Flagged", true}, {"Color", 0x00FF00}}, "colCompanyName", "#00ff00"));
    // On Company Name the flag colour wins even on a shipped focused row.
    v.push_back(With(Case("company: flag colour wins over shipped focused row",
                          {{"Flagged", true}, {"Color", 0x00FF00}, {"ShippedDate", Date(2026, 1, 1)}},
                          "colCompanyName", "#00ff00"),
                     [](StyleCase &c) { c.focusedRow = true; }));
    // Flagged without a usable colour, Company Name falls back: navy on the focused cell, silver
    // rather than gold on the focused row.
    v.push_back(With(Case("company: flagged without colour, focused cell", {{"Flagged", true}, {"Color", -1}},
                          "colCompanyName", kNavy),
                     [](StyleCase &c) { c.focusedRow = c.focusedCell = true; }));
    v.push_back(With(Case("company: flagged without colour, focused row", {{"Flagged", true}, {"Color", -1}},
                          "colCompanyName", kSilver),
                     [](StyleCase &c) { c.focusedRow = true; }));

    // truck colour, scrap, driver, planned date
    v.push_back(Case("truck Red", {{"TruckColorCode", "Red"}}, "colTruckColorCode", kRed));
    v.push_back(With(Case("truck Maroon, white text", {{"TruckColorCode", "Maroon"}}, "colTruckColorCode", "#800000"),
                     [](StyleCase &c) { c.text = kWhite; }));
    // Truck colour names match by exact case: "Red" paints, "red" keeps the base.
    v.push_back(Case("truck red in lower case", {{"TruckColorCode", "red"}}, "colTruckColorCode", kBase));
    // Scrap paints red only above 10; exactly 10 keeps the base, and a focused cell stays navy.
    v.push_back(Case("scrap above the warning", {{"MaxPipeScrapPercent", 12.5}}, "colMaxPipeScrapPercent", kRed));
    v.push_back(Case("scrap at the warning", {{"MaxPipeScrapPercent", 10}}, "colMaxPipeScrapPercent", kBase));
    v.push_back(With(Case("scrap above the warning, focused cell", {{"MaxPipeScrapPercent", 30}},
                          "colMaxPipeScrapPercent", kNavy),
                     [](StyleCase &c) { c.focusedRow = c.focusedCell = true; }));
    // DriverColours entries are keyed "AB:"; for a repeated key the last entry wins, and colour 0
    // means no colour.
    v.push_back(With(Case("driver colour, last entry wins", {{"Driver", "AB"}}, "colDriver", "#00ff00"),
                     [](StyleCase &c) {
                         c.setUp = [](Env &e) { e.env.DriverColours = {{"AB:", 0xFF}, {"CD:", 0xFF0000}, {"AB:", 0x00FF00}}; };
                     }));
    v.push_back(With(Case("driver colour 0 is no colour", {{"Driver", "AB"}}, "colDriver", kBase),
                     [](StyleCase &c) { c.setUp = [](Env &e) { e.env.DriverColours = {{"AB:", 0}}; }; }));
    // The planned date is gold with black text, and bold only outside board mode and off the
    // focused row.
    v.push_back(With(Case("planned date: gold, bold", {}, "colPlannedDlvDate", kGold), [](StyleCase &c) {
        c.bold = 1;
        c.text = kBlack;
    }));
    v.push_back(With(Case("planned date in board mode: not bold", {}, "colPlannedDlvDate", kGold), [](StyleCase &c) {
        c.board = true;
        c.bold = 0;
    }));
    v.push_back(With(Case("planned date focused row", {}, "colPlannedDlvDate", kGold), [](StyleCase &c) {
        c.focusedRow = true;
        c.bold = 0;
    }));

    // efficiency columns
    v.push_back(Case("total fab hours: white", {}, "colFabHours", kWhite));
    // Efficiency columns have backgrounds of their own and ignore the flag colour.
    v.push_back(Case("fab efficiency: grey", {}, "colFabEfficiency", "#d6d6d6"));
    v.push_back(Case("posted hours: grey", {}, "colPostedHours", "#d6d6d6"));
    v.push_back(Case("area fab efficiency: grey", {}, "colFabEfficiencyLine", "#d6d6d6"));
    v.push_back(Case("efficiency ignores the flag colour", {{"Flagged", true}, {"Color", 0xFF}}, "colFabHoursLine",
                     kWhite));
    // The bad fab hours sum is flagged orange, with the error legend, only while
    // ShowEfficiencyDetail is on.
    v.push_back(With(Case("bad fab hours sum with the detail shown", {{"BadFabHoursSum", true}}, "colFabHours",
                          kOrange),
                     [](StyleCase &c) {
                         c.legends = {"lblError"};
                         c.setUp = [](Env &e) { e.view.ShowEfficiencyDetail = true; };
                     }));
    v.push_back(Case("bad fab hours sum without the detail", {{"BadFabHoursSum", true}}, "colFabHours", kWhite));
    // A shipped job keeps the efficiency grey in normal mode but turns silver in board mode; both
    // ask for the shipped legend.
    v.push_back(With(Case("efficiency of a shipped job", shipped, "colFabEfficiency", "#d6d6d6"),
                     [](StyleCase &c) { c.legends = {"lblShipped"}; }));
    v.push_back(With(Case("efficiency of a shipped job in board mode", shipped, "colFabEfficiency", kSilver),
                     [](StyleCase &c) {
                         c.board = true;
                         c.legends = {"lblShipped"};
                     }));
    return v;
}

// Each instance is named from its what text.
INSTANTIATE_TEST_SUITE_P(JobGridPaint, StyleTable, ::testing::ValuesIn(StyleCases()), CaseNameFrom(&StyleCase::what));

// With no column, only row-wide rules run: the flag colour 0x0000FF gives #ff0000, while the to-do
// rule, which needs a column, adds no legend.
TEST(JobGridPaint, WithoutColumnOnlyTheRowSteps)
{
    Env e;
    MemoryPaintSource source(PaintFields());
    const int row = source.addRow({{"LineToDo", 3}, {"LinePieces", 5}, {"Flagged", true}, {"Color", 0x0000FF}});
    JobPaintFields fields;
    fields.resolve(source);
    JobPaintRules rules;
    rules.env = &e.env;
    JobPaintCell cell;
    cell.row = JobPaintRow{&source, &fields, row};
    EXPECT_EQ(JobContentStyle(rules, cell, rules.colours.StyleBaseContent).background.name(), "#ff0000");
    EXPECT_TRUE(e.legends.isEmpty());
}

// A source holding only ID: the column's field is absent, so valueIndex is -1 and its reads count
// as null, leaving the base. A row index past the source's rows keeps the base as well.
TEST(JobGridPaint, UnknownFieldsReadAsNullAndKeepTheBase)
{
    Env e;
    MemoryPaintSource source({"ID"});   // none of the fields the rules read
    const int row = source.addRow({{"ID", 1}});
    JobPaintFields fields;
    fields.resolve(source);
    const JobPaintColumn column = MakeJobPaintColumn("colLineDone", "LineDone", source);
    EXPECT_EQ(column.valueIndex, -1);
    JobPaintRules rules;
    rules.env = &e.env;
    JobPaintCell cell;
    cell.row = JobPaintRow{&source, &fields, row};
    cell.column = &column;
    EXPECT_EQ(JobCellStyle(rules, cell).background.name(), kBase);
    cell.row.row = 99;   // a row that is not there
    EXPECT_EQ(JobCellStyle(rules, cell).background.name(), kBase);
}

// --- texts ----------------------------------------------------------------------------------------------

struct TextCase {
    const char *what;
    QVariantHash row;
    QString column;
    QString field;       // bound field; defaults to the name without "col"
    QString textIn;
    QString expected;
    bool board = false;
};

class TextTable : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTable, ShowsTheDisplayText)
{
    const TextCase &c = GetParam();
    Env e;
    MemoryPaintSource source(PaintFields());
    const int row = source.addRow(c.row);
    JobPaintFields fields;
    fields.resolve(source);
    // isNull separates {} from "": a null field takes the column name minus "col", while an empty
    // one binds no field, as the line efficiency cases need.
    const JobPaintColumn column =
        MakeJobPaintColumn(c.column, c.field.isNull() ? c.column.mid(3) : c.field, source);
    JobPaintRules rules;
    rules.env = &e.env;
    rules.boardMode = c.board;
    JobPaintCell cell;
    cell.row = JobPaintRow{&source, &fields, row};
    cell.column = &column;
    EXPECT_EQ(JobCellDisplayText(rules, cell, c.textIn), c.expected) << c.what;
}

std::vector<TextCase> TextCases()
{
    // 2021-03-04 is shown as "Thu 3/4" in board mode.
    const QVariant thu = Date(2021, 3, 4);
    // Hours go from decimal to H:MM: 1.5 → 1:30, 1234.25 → 1,234:15, 0 → empty. Efficiency is a
    // fraction shown as a percent, 0.955 → 95.5%. The line efficiency is estimated over actual
    // hours, 10/8 → 125.0%, and empty without actual hours. Posted hours add the area hours, 1 +
    // 0.25 + 0.25 → 1:30. Dates lose their year and time; in board mode the date gains a weekday
    // or is replaced by an out note, the Hds note is appended after a colon, and Special replaces
    // the weight.
    return {
        {"est. hours", {{"FabLine", 1.5}}, "colFabLine", {}, "1.5", "1:30"},
        {"est. hours 0", {{"FabLine", 0}}, "colFabLine", {}, "0", ""},
        {"est. hours thousands", {{"FabLine", 1234.25}}, "colFabLine", {}, "1234.25", "1,234:15"},
        {"head count hours", {{"HdHours", 2.75}}, "colHdHours", {}, "2.75", "2:45"},
        {"hours left", {{"FabLeftLine", 2.25}}, "colFabLeftLine", {}, "2.25", "2:15"},
        {"hours left 0", {{"FabLeftLine", 0.0}}, "colFabLeftLine", {}, "0", ""},
        {"total fab eff", {{"FabEfficiency", 0.955}}, "colFabEfficiency", {}, "0.955", "95.5%"},
        {"total fab eff 0", {{"FabEfficiency", 0}}, "colFabEfficiency", {}, "0", ""},
        {"fab eff 10 est / 8 actual", {{"FabLine", 10}, {"FabHoursLine", 8}}, "colFabEfficiencyLine", "", "",
         "125.0%"},
        {"fab eff without actual hours", {{"FabLine", 10}, {"FabHoursLine", 0}}, "colFabEfficiencyLine", "", "", ""},
        {"posted hours: the areas' hours", {{"FabLine", 1}, {"FabNipple", 0.25}, {"FabHanger", 0.25}},
         "colPostedHours", {}, "", "1:30"},
        {"shipped date without year", {{"ShippedDate", thu}}, "colShippedDate", {}, "3/4/2021", "3/4"},
        {"upload date with time", {{"UploadDate", thu}}, "colUploadDate", {}, "3/4/2021 2:30:00 PM", "3/4"},
        {"empty date", {}, "colShippedDate", {}, "", ""},
        {"planned date", {{"PlannedDlvDate", thu}}, "colPlannedDlvDate", {}, "3/4/2021", "3/4"},
        {"planned date in board mode", {{"PlannedDlvDate", thu}}, "colPlannedDlvDate", {}, "3/4/2021", "Thu 3/4",
         true},
        {"out date in board mode", {{"ToBeShipped", thu}}, "colToBeShipped", {}, "3/4/2021", "Thu 3/4", true},
        {"out note in board mode", {{"ToBeShipped", thu}, {"OutNote", "On hold"}}, "colToBeShipped", {}, "3/4/2021",
         "On hold", true},
        {"out note outside board mode", {{"ToBeShipped", thu}, {"OutNote", "On hold"}}, "colToBeShipped", {},
         "3/4/2021", "3/4"},
        {"hds note", {{"Hds", 12}, {"HdsNote", "cut"}}, "colHds", {}, "12", "12:cut", true},
        {"hds note without hds", {{"Hds", 0}, {"HdsNote", "cut"}}, "colHds", {}, "0", "cut", true},
        {"hds without note", {{"Hds", 12}}, "colHds", {}, "12", "12", true},
        {"location note", {{"Location", "Bay 3"}, {"LocationNote", "Yard"}}, "colLocation", {}, "Bay 3", "Yard", true},
        {"weight special in board mode", {{"Weight", 1200}, {"Special", "See me"}}, "colWeight", {}, "1200", "See me",
         true},
        {"weight special outside board mode", {{"Weight", 1200}, {"Special", "See me"}}, "colWeight", {}, "1200",
         "1200"},
        {"max scrap 0", {{"MaxPipeScrapPercent", 0}}, "colMaxPipeScrapPercent", {}, "0", ""},
        {"max scrap", {{"MaxPipeScrapPercent", 12.5}}, "colMaxPipeScrapPercent", {}, "12.5", "12.5%"},
        {"other column unchanged", {{"ShipVia", "UPS"}}, "colShipVia", {}, "UPS", "UPS"},
    };
}

INSTANTIATE_TEST_SUITE_P(JobGridPaint, TextTable, ::testing::ValuesIn(TextCases()), CaseNameFrom(&TextCase::what));

TEST(JobGridPaint, DrawnCellTexts)
{
    EXPECT_EQ(CommaNumberText("1234"), "1,234");
    EXPECT_EQ(CommaNumberText("1234567.4"), "1,234,567");
    EXPECT_EQ(CommaNumberText(""), "0");
    EXPECT_EQ(CommaNumberText("-12"), "-12");
    EXPECT_EQ(CommaNumberText("n/a"), "n/a");
    EXPECT_EQ(DrawnHoursText("0"), "");
    EXPECT_EQ(DrawnHoursText("2.5"), "2:30");
    EXPECT_EQ(DrawnHoursText("1:15"), "1:15");
    EXPECT_EQ(DrawnHoursText(""), "");
    EXPECT_EQ(DateTextWithoutYear("12/31/2025"), "12/31");
    EXPECT_EQ(DateTextWithoutYear("Dec"), "Dec");
}

// What a cell shows on screen and how it gives way in a narrow cell.
struct ShownCase {
    // One shown-text case: the display text in, the text expected out, its fit and boldness, the
    // layout, and the view's own fit for the column.
    const char *what;
    QVariantHash row;
    QString column;
    QString textIn;               // the display text
    QString expected;
    GridTextFit fit;
    bool bold = false;
    bool board = false;
    GridTextFit viewFit = GridTextFit::Elide;
};

// Numbers, hours, percentages and dates use Fill, so a narrow cell shows '#'; free text and texts
// carrying a note use Elide. A note that stands in for the value is bold. Columns without a rule
// of their own pass the view's fit through, as colPriority with Fill shows.
TEST(JobGridPaint, ShownTextsAndHowTheyGiveWay)
{
    const auto Fill = GridTextFit::Fill, Elide = GridTextFit::Elide;
    const ShownCase cases[] = {
        {"count drawn with separators", {{"FabCntLine", 1330}}, "colFabCntLine", "1330", "1,330", Fill},
        {"pieces", {{"LinePieces", 1330}}, "colLinePieces", "1330", "1,330", Fill},
        {"hours drawn as H:MM", {{"FabHours", 180.25}}, "colFabHours", "180.25", "180:15", Fill},
        {"weight", {{"Weight", 1330}}, "colWeight", "1330", "1,330", Fill},
        {"weight's special text in board mode", {{"Weight", 1330}, {"Special", "See me"}}, "colWeight", "See me",
         "See me", Elide, false, true},
        {"estimated hours", {{"FabLine", 1.5}}, "colFabLine", "1:30", "1:30", Fill},
        {"hours left", {{"FabLeftLine", 2.25}}, "colFabLeftLine", "2:15", "2:15", Fill},
        {"efficiency", {{"FabEfficiency", 0.955}}, "colFabEfficiency", "95.5%", "95.5%", Fill},
        {"posted hours without a field of its own", {{"FabLine", 1}}, "colPostedHours", "1:00", "1:00", Fill},
        {"a date", {{"ShippedDate", Date(2021, 3, 4)}}, "colShippedDate", "3/4", "3/4", Fill},
        {"an out date in board mode", {{"ToBeShipped", Date(2021, 3, 4)}}, "colToBeShipped", "Thu 3/4", "Thu 3/4",
         Fill, false, true},
        {"an out note in board mode", {{"ToBeShipped", Date(2021, 3, 4)}, {"OutNote", "On hold"}}, "colToBeShipped",
         "On hold", "On hold", Elide, true, true},
        {"head count", {{"Hds", 12}}, "colHds", "12", "12", Fill},
        {"head count with its note", {{"Hds", 12}, {"HdsNote", "cut"}}, "colHds", "12:cut", "12:cut", Elide},
        {"location", {{"Location", "Bay 3"}}, "colLocation", "Bay 3", "Bay 3", Elide},
        {"location note", {{"Location", "Bay 3"}, {"LocationNote", "Yard"}}, "colLocation", "Yard", "Yard", Elide,
         true},
        {"scrap percent", {{"MaxPipeScrapPercent", 12.5}}, "colMaxPipeScrapPercent", "12.5%", "12.5%", Fill},
        {"other column: the view's fit for text", {{"ShipVia", "UPS"}}, "colShipVia", "UPS", "UPS", Elide},
        {"other column: the view's fit for a number", {}, "colPriority", "7", "7", Fill, false, false, Fill},
    };
    // Each case builds its own Env and source, so no state from one case reaches the next.
    for (const ShownCase &c : cases) {
        Env e;
        MemoryPaintSource source(PaintFields());
        const int row = source.addRow(c.row);
        JobPaintFields fields;
        fields.resolve(source);
        const JobPaintColumn column = MakeJobPaintColumn(c.column, c.column.mid(3), source);
        JobPaintRules rules;
        rules.env = &e.env;
        rules.boardMode = c.board;
        JobPaintCell cell;
        cell.row = JobPaintRow{&source, &fields, row};
        cell.column = &column;
        const GridShownText shown = JobCellShownText(rules, cell, c.textIn, c.viewFit);
        EXPECT_EQ(shown.text, c.expected) << c.what;
        EXPECT_EQ(shown.fit, c.fit) << c.what;
        EXPECT_EQ(shown.bold, c.bold) << c.what;
    }
}

// Pins which columns the program draws and with which rule. colNippleToDo, colFabLine and
// colPriority map to None.
TEST(JobGridPaint, ColumnsDrawnByTheProgram)
{
    MemoryPaintSource source(PaintFields());
    const struct {
        const char *name;
        JobDrawRule draw;
    } cases[] = {
        {"colFabCntLine", JobDrawRule::CommaNumber},     {"colLinePieces", JobDrawRule::CommaNumber},
        {"colHangerPieces", JobDrawRule::CommaNumber},   {"colWeldedCombinedDone", JobDrawRule::CommaNumber},
        {"colLineToDo", JobDrawRule::CommaNumber},       {"colNippleToDo", JobDrawRule::None},
        {"colOutletsPiecesL", JobDrawRule::CommaNumber}, {"colFabHours", JobDrawRule::HoursHHMM},
        {"colFabHoursOutlets", JobDrawRule::HoursHHMM},  {"colFabLine", JobDrawRule::None},
        {"colWeight", JobDrawRule::Weight},              {"colLocation", JobDrawRule::Location},
        {"colToBeShipped", JobDrawRule::ToBeShipped},    {"colPriority", JobDrawRule::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(int(MakeJobPaintColumn(c.name, QString(c.name).mid(3), source).draw), int(c.draw)) << c.name;
}

// --- group rows ---------------------------------------------------------------------------------------------

TEST(JobGridPaint, GroupRowTexts)
{
    // A Thursday and a Saturday. Week rows count back from the Saturday given to the Sunday six
    // days earlier.
    const QVariant thu = Date(2021, 3, 4);
    const QVariant sat = Date(2021, 3, 6);
    // fab picks Fabrication or Load, toBeShipped switches to the To Be Shipped wording, and board
    // renames that wording to Out. A null value gives the not-assigned text.
    const struct {
        JobGroupKind kind;
        bool toBeShipped, fab, board;
        QVariant value;
        const char *expected;
    } cases[] = {
        {JobGroupKind::Day, false, true, false, thu, "Thursday 3/4"},
        {JobGroupKind::Day, false, true, false, QVariant(), "Unassigned Fab Date"},
        {JobGroupKind::Day, false, false, false, QVariant(), "Unassigned Load Date"},
        {JobGroupKind::Day, true, true, false, QVariant(), "Unassigned To Be Shipped Date"},
        {JobGroupKind::Day, true, true, true, QVariant(), "Unassigned Out Date"},
        {JobGroupKind::Week, false, true, false, sat, "Week Fabrication: 02/28/21 through 3/6/2021"},
        {JobGroupKind::Week, false, false, false, sat, "Week Load: 02/28/21 through 3/6/2021"},
        {JobGroupKind::Week, true, true, false, sat, "Week of To Be Shipped date: 02/28/21 through 3/6/2021"},
        {JobGroupKind::Week, true, true, true, sat, "Week of Out date: 02/28/21 through 3/6/2021"},
        {JobGroupKind::Week, false, true, false, QVariant(), "Fabrication date not yet assigned"},
        {JobGroupKind::Week, false, false, false, QVariant(), "Load date not yet assigned"},
        {JobGroupKind::Week, true, true, false, QVariant(), "To Be Shipped date not yet assigned"},
        {JobGroupKind::Week, true, true, true, QVariant(), "Out date not yet assigned"},
    };
    // Week texts write the start as MM/dd/yy and the end as M/d/yyyy: 3/6/2021 gives "02/28/21
    // through 3/6/2021".
    for (const auto &c : cases)
        EXPECT_EQ(JobGroupRowText(c.kind, c.toBeShipped, c.fab, c.board, c.value), c.expected);
}

// The second argument is the group level. At level 1 a dated group keeps the base and an
// unassigned one is #ff00ff. Level 0 is navy with white text in normal mode. Board mode takes its
// date and outer group colours from BoardColours.
TEST(JobGridPaint, GroupRowStyles)
{
    JobPaintRules normal;
    JobPaintRules board;
    board.boardMode = true;
    board.colours = BoardColours();
    const QVariant day = Date(2021, 3, 4);
    EXPECT_EQ(JobGroupStyle(normal, 1, day).background.name(), kBase);
    EXPECT_EQ(JobGroupStyle(normal, 1, QVariant()).background.name(), "#ff00ff");   // unassigned day under weeks
    EXPECT_EQ(JobGroupStyle(normal, 0, QVariant()).background.name(), kNavy);       // days alone: outer level
    EXPECT_EQ(JobGroupStyle(normal, 0, QVariant()).text.name(), kWhite);
    EXPECT_EQ(JobGroupStyle(normal, 0, day).background.name(), kNavy);
    EXPECT_EQ(JobGroupStyle(board, 1, day).background.name(), "#33cccc");
    EXPECT_EQ(JobGroupStyle(board, 1, QVariant()).background.name(), "#ff00ff");
    EXPECT_EQ(JobGroupStyle(board, 0, day).background.name(), "#00ff00");
    EXPECT_EQ(JobGroupStyle(board, 0, day).text.name(), kBlack);
}

// --- footers --------------------------------------------------------------------------------------------

struct FooterCell {
    // caption names the footer cell's column, text is what the painter is given, and shown and
    // background are what it must return.
    QString caption;
    JobFooterRule rule;
    QString text;
    QString background;
    QString shown;
    bool bold;
};

// Feeds the cells of one row in order, each with its position as index, through the same painter,
// so whatever the painter keeps from earlier cells of the row applies to later ones. Every cell
// starts from the light green plain style.
void ExpectFooterRow(JobFooterPainter &painter, const JobPaintRules &rules, const std::vector<FooterCell> &cells,
                     const char *what)
{
    const GridCellStyle plain = JobGridViewStyles::cxSLtGrnBlk;
    for (int i = 0; i < int(cells.size()); ++i) {
        const auto out = painter.cell(rules, i, cells[i].caption, cells[i].rule, plain, cells[i].text);
        EXPECT_EQ(out.style.background.name(), cells[i].background) << what << " cell " << i;
        EXPECT_EQ(out.text, cells[i].shown) << what << " cell " << i;
        EXPECT_EQ(out.style.bold, cells[i].bold) << what << " cell " << i;
    }
}

// A row's colour is decided by its label cell: cells before the label stay plain, and cells from
// it on take the row colour. Week rows are white; in the example, Pieces To Do 3 turns yellow,
// Pieces shows nothing, and Hours 2.5 becomes 2:30.
TEST(JobGridPaint, FooterRowsTakeTheirColourFromTheLabelCellOn)
{
    JobPaintRules rules;
    JobFooterPainter painter;
    // The day colour equals plain, so a day row starting at its label looks plain throughout.
    const QString plain = "#c0dcc0", day = "#c0dcc0", week = "#ffffff", shown = "#bab172";
    const auto P = JobFooterRule::Plain;
    const auto H = JobFooterRule::Hours;
    ExpectFooterRow(painter, rules,
                    {{"Job #", P, "", plain, "", false},
                     {"Project Name", P, "Week totals", week, "Week totals", true},
                     {"Pieces To Do", P, "0", week, "0", false},
                     {"Pieces To Do", P, "3", kYellow, "3", false},
                     {"Pieces", P, "12", week, "", false},
                     {"Total Est. Hours", H, "2.5", week, "2:30", false},
                     {"Hours Left", H, "1:15", week, "1:15", false}},
                    "week row");
    // The next row starts plain again: its first cells are not white.
    ExpectFooterRow(painter, rules,
                    {{"Job #", P, "", plain, "", false},
                     {"Project Name", P, "Displayed Totals", shown, "Displayed Totals", true},
                     {"Done", P, "5", shown, "5", false}},
                    "grand total row");
    // This row starts with its label at index 0, so the day colour applies from the first cell.
    ExpectFooterRow(painter, rules,
                    {{"Project Name", P, "Day totals", day, "Day totals", true},
                     {"Company Name", P, "", day, "", false}},
                    "day row");

    // In board mode the day totals row takes DayTotalsColour (#33cccc) from the board colours,
    // with its label under "Job Name".
    JobPaintRules board;
    board.boardMode = true;
    board.colours = BoardColours();
    ExpectFooterRow(painter, board,
                    {{"Job #", P, "", plain, "", false},
                     {"Job Name", P, "Day totals", "#33cccc", "Day totals", true},
                     {"Hanger Pieces", P, "12", "#33cccc", "12", false}},
                    "board day row");
}

}   // namespace
