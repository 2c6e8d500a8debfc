// Every kind of schedule report read back as the user sees it: a schedule
// with several jobs a day, long project and company names and long notes is
// written to a PDF, and no two words of a page may overlap, none may lie
// outside the page's margins. Page 1 of each kind is also rendered to a PNG
// in the build folder for a look.
#include "reports/ReportPages.h"

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/ReportCanvas.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/CprSettings.h"
#include "reports/ReportColumns.h"
#include "reports/ReportOutput.h"
#include "reports/RunJobReport.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/reports/MultWhseReportSupport.h"
#include "tests/reports/ReportJobRows.h"
#include "tests/reports/ReportColumnsSupport.h"
#include "tests/reports/ReportScheduleSupport.h"
#include "tests/support/PdfLayout.h"
#include "tests/support/PdfTools.h"
#include "tests/support/TestConnections.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kCode = QStringLiteral("0101");

const QStringList kProjects{"Harbor View Apartments Phase Two North Tower Renovation",
                            "Saint Bartholomew Regional Medical Center East Wing Addition",
                            "Riverside Logistics Distribution Warehouse Building C",
                            "Mountainview Elementary School Gymnasium and Cafeteria"};
const QStringList kCompanies{"Northline Fire Protection and Sprinkler Contractors Incorporated",
                             "Consolidated Mechanical Piping Systems of the Greater Metro Area",
                             "Allied Fire Suppression Services"};

// Four jobs a day on the work days of 12/1 to 12/16, a few without a date,
// every field of the report columns filled, long names everywhere.
void InsertSchedule(Connection &c, const QString &warehouse = kCode, int days = 12)
{
    c.execute("BEGIN");
    int n = 0;
    for (int d = 1; n < days * 4; ++d) {
        const QDate day(2026, 12, d);
        if (day.dayOfWeek() > 5)
            continue;
        for (int k = 0; k < 4; ++k, ++n) {
            const QString id = QString("%1-%2").arg(warehouse).arg(n, 3, 10, QChar('0'));
            JobFields f{{"Project Name", kProjects[n % kProjects.size()] + QString(" %1").arg(n)},
                        {"CompanyName", kCompanies[n % kCompanies.size()]},
                        {"PlannedDlvDate", DateText(12, d)},
                        {"ToBeShipped", DateText(12, d)},
                        {"ShippedDate", DateText(12, d)},
                        {"Priority", k + 1},
                        {"MenLine", 1 + n % 3},
                        {"FabLine", 12.25 + n},
                        {"MenOutlets", 2},
                        {"FabOutlets", 3.5 + k},
                        {"MenHanger", 1},
                        {"FabHanger", 2.75},
                        {"FabNipple", 1.5},
                        {"FabHours", 20.5 + n},
                        {"FabEfficiency", 0.875},
                        {"LinePieces", 1200 + n * 37},
                        {"LineDone", 1000 + n},
                        {"LineCombinedPieces", 1500 + n},
                        {"Weight", 12345.5},
                        {"Truck", k % 2 ? "T1" : "T2"}};
            if (n % 5 == 0)
                f.append(std::pair<QString, QVariant>{"Notes", "Deliver to the loading dock behind the north tower; call the site foreman one "
                                   "hour before arrival.\r\n\r\nSleeves for the second floor go first, the risers "
                                   "follow with the hangers of the third floor and the roof."});
            InsertJob(c, id, f, warehouse);
        }
    }
    for (int k = 0; k < 6; ++k)
        InsertJob(c, QString("%1-U%2").arg(warehouse).arg(k),
                  {{"Project Name", kProjects[k % kProjects.size()] + " unscheduled"},
                   {"CompanyName", kCompanies[k % kCompanies.size()]},
                   {"MenLine", 2},
                   {"FabLine", 4.5},
                   {"LinePieces", 300}},
                  warehouse);
    c.execute("COMMIT");
}

// The PDF and its page 1 rendered next to the test program, to be looked at.
void RenderFirstPage(const QString &pdf, const QString &name)
{
    const QString out = QDir::currentPath() + "/layout-" + name;
    QFile::remove(out + ".pdf");
    QFile::copy(pdf, out + ".pdf");
    QProcess p;
    p.start("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, out});
    p.waitForFinished(60000);
}

// The margins of the report PDFs (left, top, right, bottom in inches).
pdf_layout::Margins ReportMargins() { return {0.25, 0.375, 0.25, ReportBottomMarginTenths / 10.0}; }

void ExpectCleanLayout(const QString &pdf, const QString &name, int minPages = 1)
{
    ASSERT_TRUE(QFile::exists(pdf)) << pdf.toStdString();
    RenderFirstPage(pdf, name);
    const int pages = pdf_tools::InfoValue(pdf_tools::Info(pdf), "Pages").toInt();
    EXPECT_GE(pages, minPages) << name.toStdString();
    const QStringList problems = pdf_layout::LayoutProblems(pdf, ReportMargins());
    EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ": " << problems.size() << " faults, first:\n"
                                    << problems.mid(0, 12).join('\n').toStdString();
}

class ReportLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramFolder = f.folders.programFolder();
        WeekKeyDay = 6;
        SetTestClock(Serial(12, 18) + 0.5);
        ProgramVersion = "3.1.14";
        OpenReportSchedule(false, f, nullptr, conn, ctx, kCode);
        CurrentWarehouseName = "Harbor Industrial Park Fabrication Shop";
        ctx.jobQuery.DateFrom = Serial(12, 1);
        ctx.jobQuery.DateTo = Serial(12, 31);
        ctx.ShowGrandTotals = true;
        // The main window shows the shipped jobs too: the displayed jobs are
        // every job of the fixture.
        ctx.jobQuery.view.IncludeShipped = true;
        setGrid({"JobNumber", "Project Name", "CompanyName", "Priority", "MenLine", "FabLine", "MenOutlets",
                 "FabOutlets", "FabHanger", "FabHours", "LinePieces", "LineDone", "FabEfficiency", "ToBeShipped",
                 "PostedHours"});
        TheReportFileOpener() = [](const QString &) { return true; };
        InsertSchedule(conn);
    }
    void TearDown() override
    {
        ResetReportGlobals();
    }
    void setGrid(const QStringList &fields)
    {
        layout = MakeReportGridLayout(fields);
        ctx.gridLayout = layout.get();
    }
    // A material file with the branch's absorption rates, for the cost totals.
    void useMatlFile()
    {
        const QString matl = f.folders.root() + "Matl.mdb";
        Connection m;
        m.open(SqliteConnectionSettings(matl));
        m.execute("CREATE TABLE Branches (Warehouse TEXT, BranchName TEXT, FabAbsorption REAL, WeldAbsorption REAL, "
                  "Test INTEGER, SortOrder INTEGER)");
        m.execute("INSERT INTO Branches VALUES (?, 'Harbor', 45.5, 62.25, 0, 1)", {kCode});
        pages.Costs.choices.MatlMdb = true;
        pages.Costs.choices.MatlFile = matl;
    }
    ReportRunChoices choices(ReportKind kind, const QString &name)
    {
        ReportRunChoices c;
        c.kind = kind;
        c.PdfName = f.folders.root() + "out/" + name;
        c.RangeFrom = Serial(12, 1);
        c.RangeTo = Serial(12, 31);
        c.WeekDate = Serial(12, 11);
        c.period = ReportPeriod{"December 2026", Serial(12, 1), Serial(12, 31)};
        return c;
    }
    // The run drawn by the pages, or by events that pass to them.
    QString run(const ReportRunChoices &c, ReportPageEvents *events = nullptr)
    {
        TReportRun r;
        r.setContext(ctx);
        r.setPageEvents(events ? events : &pages);
        r.defaultPrinterPage = [] { return QSizeF(8.5, 11); };
        r.CheckDefaultPrinter();
        r.OpenSchedule();
        r.DefineColumns(1);
        r.RunJobReport(c);
        EXPECT_EQ(r.lastOutcome(), ReportRunOutcome::Done);
        // The run goes back to the main grid's columns: the tally's own are
        // made again to be read.
        if (c.kind == ReportKind::Month && (c.MonthColCustom || c.MonthColStd))
            r.DefineColumns(c.MonthColCustom ? 2 : 0);
        lastColumns = r.columns;
        return ReportPdfFile;
    }

    WarehouseFixture f;
    Connection conn;
    ReportContext ctx;
    std::unique_ptr<GridBandLayout> layout;
    TReportPages pages;
    ReportColumnTable lastColumns;   // of the last run
};

// Each kind, with the notes where a kind prints them and with one week a
// page where a kind pages by week.
TEST_F(ReportLayoutTest, EveryKindReadsCleanly)
{
    struct Case {
        const char *name;
        ReportKind kind;
        bool notes = false;
        bool weekPaged = false;
        int minPages = 1;
        std::function<void(ReportRunChoices &)> tune = {};
    };
    const Case cases[] = {
        {"day", ReportKind::Displayed, false, false, 2},
        {"range-notes", ReportKind::Range, true, false, 3},
        {"week", ReportKind::RangeWeek},
        {"current-week", ReportKind::CurrentWeek},
        {"range", ReportKind::Range, false, true, 3},
        {"unassigned", ReportKind::UnassignedJobs},
        {"delivery", ReportKind::Range, false, false, 2,
         [](ReportRunChoices &c) {
             c.JobDelivery = true;
             c.Truck = "T1,T2";
         }},
        {"tally-view", ReportKind::Month, false, false, 2},
        {"tally-std", ReportKind::Month, false, false, 2, [](ReportRunChoices &c) { c.MonthColStd = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pages.IncludeNotes = c.notes;
        ReportRunChoices choice = choices(c.kind, c.name);
        choice.WeekPaged = c.weekPaged;
        if (c.tune)
            c.tune(choice);
        const QString pdf = run(choice);
        ExpectCleanLayout(pdf, c.name, c.minPages);
        const QString text = pdf_tools::LayoutText(pdf);
        EXPECT_TRUE(text.contains("Tarnboard"));
        if (c.notes) {
            EXPECT_TRUE(text.contains("* Note:"));
        }
    }
}

// The custom tally with every column of the settings file: the widest table,
// in the narrow font.
TEST_F(ReportLayoutTest, CustomTallyWithEveryColumn)
{
    CprFolderFixture cpr;
    cpr.useLines("all.cpr", CprFileLines(AllChecked()).mid(1));
    ReportRunChoices c = choices(ReportKind::Month, "tally-custom");
    c.MonthColCustom = true;
    ExpectCleanLayout(run(c), "tally-custom");
}

// The tally with its cost totals and the efficiency page.
TEST_F(ReportLayoutTest, TallyCostsAndEfficiencyPage)
{
    useMatlFile();
    pages.Costs.choices.EfficiencyReport = true;
    pages.Costs.choices.EffBreakdown = true;
    pages.Costs.choices.ActualFab = "1500";
    pages.Costs.choices.ActualWeld = "400";
    pages.Costs.choices.ActualMisc = "35";
    const QString pdf = run(choices(ReportKind::Month, "tally-costs"));
    ExpectCleanLayout(pdf, "tally-costs", 2);
    const QString text = pdf_tools::LayoutText(pdf);
    EXPECT_TRUE(text.contains("Cost Totals:"));
    EXPECT_TRUE(text.contains("Efficiency Report"));
    const int last = pdf_tools::InfoValue(pdf_tools::Info(pdf), "Pages").toInt();
    RenderFirstPage(pdf, "tally-costs-first");
    QProcess p;
    p.start("pdftoppm", {"-png", "-r", "60", "-f", QString::number(last), "-l", QString::number(last), "-singlefile",
                         pdf, QDir::currentPath() + "/layout-tally-costs-last"});
    p.waitForFinished(60000);
}

// A column set without the weld and hanger columns: the hourly and cost
// values at the fixed places, clear of their labels and within the page.
TEST_F(ReportLayoutTest, FixedPlacesWithoutWeldOrHangerColumns)
{
    useMatlFile();
    for (const QStringList &grid : {QStringList{"JobNumber", "Project Name", "CompanyName", "MenLine", "FabLine",
                                                "LinePieces"},
                                    QStringList{"JobNumber", "Priority"}}) {
        SCOPED_TRACE(grid.join(',').toStdString());
        setGrid(grid);
        const QString name = QString("tally-fixed-%1").arg(grid.size());
        const QString pdf = run(choices(ReportKind::Month, name));
        ExpectCleanLayout(pdf, name);
        const QString text = pdf_tools::LayoutText(pdf);
        EXPECT_TRUE(text.contains("Total: ")) << text.toStdString();
        EXPECT_TRUE(text.contains("Weld: $")) << text.toStdString();
    }
}

// The tally's totals rows in the small fonts of the main grid's and the
// custom column sets, and in the standard set's: no rule strikes a word (the
// rule above "Totals:", the one between it and the hourly totals), no word of
// a row runs over its column's edge, and the words of a line stand at least a
// blank apart.
TEST_F(ReportLayoutTest, TallyTotalsRulesClearTheirRowsAndCellsKeepApart)
{
    CprFolderFixture cpr;
    cpr.useLines("all.cpr", CprFileLines(AllChecked()).mid(1));
    struct Case {
        const char *name;
        std::function<void(ReportRunChoices &)> tune;
        QStringList grid = {};   // the main grid's columns, when not the fixture's
    };
    // The main grid with many columns: the View set in its smallest fonts.
    const QStringList wide{"JobNumber", "Project Name", "CompanyName", "Priority", "MenLine", "FabLine", "MenOutlets",
                           "FabOutlets", "MenHanger", "FabHanger", "FabNipple", "FabHours", "LinePieces", "LineDone",
                           "LineCombinedPieces", "FabEfficiency", "Weight", "ToBeShipped", "ShippedDate",
                           "PlannedDlvDate", "Truck", "PostedHours"};
    const Case cases[] = {
        {"tally-rules-view", [](ReportRunChoices &) {}},
        {"tally-rules-view-wide", [](ReportRunChoices &) {}, wide},
        {"tally-rules-view-medium", [](ReportRunChoices &) {}, wide.mid(0, 16)},
        {"tally-rules-custom", [](ReportRunChoices &c) { c.MonthColCustom = true; }},
        {"tally-rules-std", [](ReportRunChoices &c) { c.MonthColStd = true; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        if (!k.grid.isEmpty())
            setGrid(k.grid);
        ReportRunChoices c = choices(ReportKind::Month, k.name);
        k.tune(c);
        const QString pdf = run(c);
        ASSERT_TRUE(QFile::exists(pdf));
        RenderFirstPage(pdf, k.name);
        const int last = pdf_tools::InfoValue(pdf_tools::Info(pdf), "Pages").toInt();
        QProcess p;
        p.start("pdftoppm", {"-png", "-r", "150", "-f", QString::number(last), "-l", QString::number(last),
                             "-singlefile", pdf, QDir::currentPath() + "/layout-" + k.name + "-last"});
        p.waitForFinished(60000);

        EXPECT_EQ(pdf_layout::StruckWords(pdf), QStringList());
        const QVector<QVector<pdf_layout::Rule>> rules = pdf_layout::ReadRules(pdf);
        ASSERT_EQ(rules.size(), last);
        // The heading rule of each page, the rule above "Totals:" and the one
        // above the hourly totals on the last.
        ASSERT_GE(rules[last - 1].size(), 3);

        // A blank of the rows' font in points (of the faces the report
        // embeds: Liberation Sans, and its Narrow for the widest tables),
        // less the rounding of the boxes.
        const ReportColumnTable &t = lastColumns;
        const double em = t.ReportFontName.contains("Narrow") ? 0.2275 : 0.2778;
        const double blank = em * (t.ReportFontSize - 4) * 0.9;
        ASSERT_GT(blank, 0.5);
        EXPECT_EQ(pdf_layout::TouchingWords(pdf, blank), QStringList());
        // The rows of page 1, below its heading rule, against the columns' edges.
        QVector<double> edges;
        double x = 0.25;
        for (int i = 0; i < t.ColumnCount; ++i)
            edges << (x += t.ColumnWidth[i]) * 72;
        const double bottom = rules[0].size() > 1 ? rules[0][1].y : 612 - ReportBottomMarginTenths / 10.0 * 72 - 8;
        EXPECT_EQ(pdf_layout::TouchingWords(pdf, blank, edges, rules[0][0].y, bottom, 0), QStringList());
    }
}

// --- values printed whole ---------------------------------------------------------------------------

// What a value column's words may read: its formatted values, whole, or the
// "#" marks of a value too wide for its cell. A value cut short ("23:3",
// "1,20", "12/0", "101:") matches none.
QRegularExpression ValuePattern(const ReportColumnTable &t, int column)
{
    const QString f = t.ColumnField[column];
    const int type = t.ColumnType[column];
    const QString grouped = R"(-?\d{1,3}(,\d{3})*)";
    QString p;
    if (f.contains("FabEfficiency"))
        p = R"(-?\d+\.\d%)";
    else if (f == "PostedHours" || (!IsIntegerReportType(type) && f.contains("Fab")))
        p = grouped + ":\\d{2}";
    else if (IsIntegerReportType(type))
        p = grouped;
    else if (IsDateReportType(type))
        p = R"(\d{2}/\d{2})";
    else
        return {};
    return QRegularExpression("^(" + p + "|#+)$");
}

// The words of a report's value columns, below each page's captions rule
// (the title lines, captions, headings and hourly totals left out): those
// that read as no formatted value of their column, those printed smaller
// than three quarters of the rows' font, and every word read.
struct ValueWords {
    int values = 0, shrunk = 0, marked = 0;
    QStringList wrong, small;
    QSet<QString> seen;
};

ValueWords ReadValueWords(const QString &pdf, const ReportColumnTable &t, double rowSize)
{
    ValueWords out;
    const QVector<pdf_layout::Page> pages = pdf_layout::ReadPages(pdf);
    const QVector<QVector<pdf_layout::Rule>> rules = pdf_layout::ReadRules(pdf);
    EXPECT_EQ(rules.size(), pages.size());
    // The value columns' cells, in points.
    struct Cell {
        double left, right;
        QRegularExpression pattern;
        QString field;
    };
    QVector<Cell> cells;
    double x = 0.25;
    for (int i = 0; i < t.ColumnCount; ++i) {
        const QRegularExpression pattern = ValuePattern(t, i);
        if (!pattern.pattern().isEmpty())
            cells << Cell{x * 72, (x + t.ColumnWidth[i]) * 72, pattern, t.ColumnField[i]};
        x += t.ColumnWidth[i];
    }
    EXPECT_GE(cells.size(), 3);
    // A word's box is as tall as its font's ascent and descent: 1.117 of the
    // size in the faces the report embeds.
    const double rowHeight = rowSize * 1.117;
    const double smallest = 0.75 * rowHeight - 0.15;
    for (int n = 0; n < pages.size() && n < rules.size(); ++n) {
        if (rules[n].isEmpty())
            continue;
        const double top = rules[n][0].y;   // the captions' rule
        // The hourly totals' lines put their labels in the columns before
        // their values, the warehouse totals theirs over the first columns
        // (up to the warehouse's code, the word after "Warehouse:").
        QVector<QPair<double, double>> labels;   // a line's middle, where its label ends
        const QVector<pdf_layout::Word> &words = pages[n].words;
        for (int i = 0; i < words.size(); ++i) {
            const pdf_layout::Word &w = words[i];
            if (w.text == "Hourly" || w.text.compare("Hgrs:", Qt::CaseInsensitive) == 0)
                labels << qMakePair(w.box.center().y(), 1e9);
            else if (w.text == "Warehouse:" && i + 1 < words.size())
                labels << qMakePair(w.box.center().y(), words[i + 1].box.right());
        }
        // The footer's line.
        const double bottom = pages[n].height - ReportBottomMarginTenths / 10.0 * 72 - 2;
        const auto inLabel = [&labels](const pdf_layout::Word &w) {
            for (const auto &[y, end] : labels)
                if (std::abs(w.box.center().y() - y) < 1 && w.box.left() <= end)
                    return true;
            return false;
        };
        for (const pdf_layout::Word &w : pages[n].words) {
            if (w.box.top() < top || w.box.bottom() > bottom || w.box.height() > rowHeight + 0.3 || inLabel(w))
                continue;
            for (const Cell &cell : cells) {
                if (w.box.left() < cell.left - 0.25 || w.box.right() > cell.right + 0.25)
                    continue;
                ++out.values;
                out.seen << w.text;
                if (!cell.pattern.match(w.text).hasMatch())
                    out.wrong << QString("page %1 %2: \"%3\"").arg(n + 1).arg(cell.field, w.text);
                out.shrunk += w.box.height() < rowHeight - 0.15;
                out.marked += w.text.startsWith('#');
                if (w.box.height() < smallest)
                    out.small << QString("page %1 %2: \"%3\" %4 pt tall")
                                     .arg(n + 1)
                                     .arg(cell.field, w.text)
                                     .arg(w.box.height(), 0, 'f', 2);
            }
        }
    }
    return out;
}

// --- totals rows read back ----------------------------------------------------------------------

// The page events of a run that also note the cells each day, week and
// period totals row is due to print: the totals as they stand just before
// the step that prints and empties them.
class TotalsRowsWatch : public ReportPageEvents {
public:
    explicit TotalsRowsWatch(TReportPages &pages) : m_pages(pages) {}
    // Per scope (day, week, period), the rows in the order they print.
    QVector<QStringList> rows[3];

    void ResetTotals(TReportRun &run) override { m_pages.ResetTotals(run); }
    void PrintHeader(TReportRun &run, ReportCanvas &c) override { m_pages.PrintHeader(run, c); }
    void PrintFooter(TReportRun &run, ReportCanvas &c) override { m_pages.PrintFooter(run, c); }
    void RowPrint(TReportRun &run, ReportCanvas &c, bool &valid) override { m_pages.RowPrint(run, c, valid); }
    void RowAfter(TReportRun &run, ReportCanvas &c, bool &valid) override
    {
        const ReportColumnTable &t = run.columns;
        const ReportScope scopes[] = {ReportScope::Day, ReportScope::Week, ReportScope::Period};
        const QVector<double> *totals[] = {&t.DayTotals, &t.WeekTotals, &t.PeriodTotals};
        const auto held = [](const QVector<double> &v) { return std::any_of(v.begin(), v.end(), [](double x) { return x != 0; }); };
        QStringList cells[3];
        bool before[3];
        for (int s = 0; s < 3; ++s) {
            for (int col : m_pages.PrintedColumns(run))
                cells[s] << m_pages.TotalsCell(run, scopes[s], col);
            before[s] = held(*totals[s]);
        }
        // An undated week is emptied without a row.
        const bool weekRow = !run.CurrentWeekKey.isNull();
        m_pages.RowAfter(run, c, valid);
        for (int s = 0; s < 3; ++s)
            if (before[s] && !held(*totals[s]) && (s != 1 || weekRow))
                rows[s] << cells[s];
    }

private:
    TReportPages &m_pages;
};

// A totals row of the PDF: its label's words, and the words right of it in
// the order they stand.
struct PrintedTotalsRow {
    QString label;
    QStringList values;
    QVector<double> lefts;   // of the values' boxes, points
    double labelRight = 0;   // points
    double labelGap = 1e9;   // from the label's end to the first value, points
    double minGap = 1e9;     // the closest two values, points
};

// The totals rows of each kind (0 day, 1 week, 2 period) in the PDF: lines
// that start with "Day Totals" or "Unassigned Totals", "Totals for Week
// ending: <date>", or "Totals:".
QVector<PrintedTotalsRow> ReadTotalsRows(const QString &pdf, int kind)
{
    QVector<PrintedTotalsRow> out;
    for (const pdf_layout::Page &page : pdf_layout::ReadPages(pdf)) {
        // The page's lines, left to right.
        QVector<QVector<pdf_layout::Word>> lines;
        for (const pdf_layout::Word &w : page.words) {
            auto line = std::find_if(lines.begin(), lines.end(), [&w](const QVector<pdf_layout::Word> &l) {
                return std::abs(l.first().box.bottom() - w.box.bottom()) < 1.2;
            });
            if (line == lines.end())
                lines.append({w});
            else
                line->append(w);
        }
        std::sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) {
            return a.first().box.top() < b.first().box.top();
        });
        for (QVector<pdf_layout::Word> &line : lines) {
            std::sort(line.begin(), line.end(), [](const auto &a, const auto &b) { return a.box.left() < b.box.left(); });
            QStringList words;
            for (const pdf_layout::Word &w : line)
                words << w.text;
            int labelWords = 0;
            if (kind == 0 && words.size() >= 2 && (words[0] == "Day" || words[0] == "Unassigned") && words[1] == "Totals")
                labelWords = 2;
            else if (kind == 1 && words.mid(0, 4) == QStringList{"Totals", "for", "Week", "ending:"})
                labelWords = 5;
            else if (kind == 2 && !words.isEmpty() && words[0] == "Totals:")
                labelWords = 1;
            if (labelWords == 0 || words.size() < labelWords)
                continue;
            PrintedTotalsRow row;
            row.label = words.mid(0, labelWords).join(' ');
            row.labelRight = line[labelWords - 1].box.right();
            row.values = words.mid(labelWords);
            for (int i = labelWords; i < line.size(); ++i)
                row.lefts << line[i].box.left();
            if (labelWords < line.size())
                row.labelGap = line[labelWords].box.left() - line[labelWords - 1].box.right();
            for (int i = labelWords + 1; i < line.size(); ++i)
                row.minGap = std::min(row.minGap, line[i].box.left() - line[i - 1].box.right());
            out << row;
        }
    }
    return out;
}

// The totals rows of a kind against the cells they were due to print: every
// total whole, read back as its value in column order, each a blank of the
// row's font (less the rounding of the boxes) clear of the label and of the
// next text. A total wider than its cell reaches only over cells left of it
// that print nothing (its totals are right-aligned); it may read as "#"
// marks only where no free room lies beside it: the cell left of it prints a
// total too, or the label reaches it. Counts the totals printed beyond their
// cells.
void ExpectTotalsRowsWhole(const QString &pdf, int kind, const QVector<QStringList> &due,
                           const ReportColumnTable &t, double blank, int *widened = nullptr)
{
    const char *names[] = {"day", "week", "period"};
    SCOPED_TRACE(names[kind]);
    QVector<double> cellLeft;   // points
    double x = 0.25;
    for (int i = 0; i < t.ColumnCount; ++i) {
        cellLeft << x * 72;
        x += t.ColumnWidth[i];
    }
    const QVector<PrintedTotalsRow> printed = ReadTotalsRows(pdf, kind);
    ASSERT_EQ(printed.size(), due.size());
    ASSERT_FALSE(due.isEmpty());
    for (int r = 0; r < printed.size(); ++r) {
        const std::string label = printed[r].label.toStdString() + " (row " + std::to_string(r) + ")";
        ASSERT_EQ(due[r].size(), cellLeft.size());
        QVector<int> columns;   // of the totals printed
        for (int c = 0; c < due[r].size(); ++c)
            if (!due[r][c].trimmed().isEmpty())
                columns << c;
        ASSERT_EQ(printed[r].values.size(), columns.size()) << label << ": " << printed[r].values.join(' ').toStdString();
        for (int k = 0; k < columns.size(); ++k) {
            const int c = columns[k];
            const QString &word = printed[r].values[k];
            const std::string what = label + ": " + due[r][c].toStdString();
            if (word.startsWith('#')) {
                const bool taken = c > 0
                                   && (!due[r][c - 1].trimmed().isEmpty() || cellLeft[c - 1] < printed[r].labelRight);
                EXPECT_TRUE(taken) << what << " marked with free room beside it";
                continue;
            }
            EXPECT_EQ(word, due[r][c].trimmed()) << label;
            if (printed[r].lefts[k] >= cellLeft[c] - 0.25)
                continue;
            if (widened)
                ++*widened;
            for (int o = 0; o < c; ++o) {
                if (cellLeft[o + 1] > printed[r].lefts[k] + 0.25) {
                    EXPECT_TRUE(due[r][o].trimmed().isEmpty()) << what << " printed over the total of column " << o;
                }
            }
        }
        EXPECT_GE(printed[r].labelGap, blank) << label;
        EXPECT_GE(printed[r].minGap, blank) << label;
    }
}

struct WideCase {
    const char *name;
    ReportKind kind;
    QStringList grid;          // the main grid's columns; empty for the custom tally's
    double rowSize;            // the rows' font the set is printed in (0: the set's own)
    bool weekPaged = false;
    bool standard = false;     // the tally's standard set
};

// Wide column sets in their small fonts, in the kinds with date, week and
// unassigned totals: every value printed is whole or "#" marks, the named
// cells whole, none smaller than three quarters of its row's font; no rule
// strikes a word and the words of neighbouring cells keep a blank apart.
TEST_F(ReportLayoutTest, WideColumnSetsPrintEveryValueWhole)
{
    CprFolderFixture cpr;
    cpr.useLines("all.cpr", CprFileLines(AllChecked()).mid(1));
    ctx.GroupByWeek = true;
    const QStringList wide{"JobNumber", "Project Name", "CompanyName", "Priority", "MenLine", "FabLine", "MenOutlets",
                           "FabOutlets", "MenHanger", "FabHanger", "FabNipple", "FabHours", "LinePieces", "LineDone",
                           "LineCombinedPieces", "FabEfficiency", "Weight", "ToBeShipped", "ShippedDate",
                           "PlannedDlvDate", "Truck", "PostedHours"};
    const QStringList medium = wide.mid(0, 16);
    const WideCase cases[] = {
        {"wide-custom-tally", ReportKind::Month, {}, 4},
        {"std-tally", ReportKind::Month, {}, 0, false, true},
        {"wide22-displayed", ReportKind::Displayed, wide, 4},
        {"wide22-week", ReportKind::RangeWeek, wide, 4},
        {"wide22-range", ReportKind::Range, wide, 4},
        {"wide22-range-paged", ReportKind::Range, wide, 4, true},
        {"wide16-displayed", ReportKind::Displayed, medium, 5},
        {"wide16-week", ReportKind::RangeWeek, medium, 5},
        {"wide16-range", ReportKind::Range, medium, 5},
    };
    for (const WideCase &k : cases) {
        SCOPED_TRACE(k.name);
        if (!k.grid.isEmpty())
            setGrid(k.grid);
        const bool customTally = k.kind == ReportKind::Month && k.grid.isEmpty() && !k.standard;
        ReportRunChoices c = choices(k.kind, k.name);
        c.MonthColCustom = customTally;
        c.MonthColStd = k.standard;
        c.WeekPaged = k.weekPaged;
        c.WeekDate = Serial(12, 4);
        TotalsRowsWatch watch(pages);
        const QString pdf = run(c, &watch);
        ExpectCleanLayout(pdf, k.name);
        const ReportColumnTable &t = lastColumns;
        const double rowSize = k.rowSize > 0 ? k.rowSize : t.ReportFontSize - 4;
        ASSERT_DOUBLE_EQ(t.ReportFontSize - 4, rowSize);
        const ValueWords v = ReadValueWords(pdf, t, rowSize);
        EXPECT_GT(v.values, 50);
        EXPECT_EQ(v.wrong, QStringList());
        EXPECT_EQ(v.small, QStringList());
        const QSet<QString> &seen = v.seen;
        // The custom set's narrow columns shrink values to fit, and mark the
        // widest totals.
        if (customTally) {
            EXPECT_GT(v.shrunk, 100);
            EXPECT_GT(v.marked, 0);
        }
        // Cells that fit are whole: the first job's planned hours, pieces and
        // date, another's actual hours; the period's weld hours and pieces.
        QStringList named{"12:15", "1,200"};
        if (customTally || k.grid.contains("PlannedDlvDate"))
            named << "12/01";
        if (k.kind == ReportKind::Month && !k.standard)
            named << "23:30";
        if (k.kind != ReportKind::RangeWeek)
            named << "480:00" << "99,336";
        for (const QString &v : named)
            EXPECT_TRUE(seen.contains(v)) << v.toStdString();

        EXPECT_EQ(pdf_layout::StruckWords(pdf), QStringList());
        const double em = t.ReportFontName.contains("Narrow") ? 0.2275 : 0.2778;
        EXPECT_EQ(pdf_layout::TouchingWords(pdf, em * rowSize * 0.9), QStringList());

        // Every total of the totals rows whole, a total too wide for its own
        // cell in the free cells beside it, clear of the label and the next
        // text: the day and week rows, and the period's (a report of one
        // week prints none).
        int widened = 0;
        if (k.kind != ReportKind::Month) {
            ExpectTotalsRowsWhole(pdf, 0, watch.rows[0], t, em * rowSize * 0.9, &widened);
            ExpectTotalsRowsWhole(pdf, 1, watch.rows[1], t, em * rowSize * 0.9, &widened);
        }
        if (k.kind != ReportKind::RangeWeek)
            ExpectTotalsRowsWhole(pdf, 2, watch.rows[2], t, em * rowSize * 0.9, &widened);
        // The tally's "Total Fab Related Hours" (2,112:00) over the free
        // name cells left of it.
        if (customTally) {
            EXPECT_GE(widened, 1);
        }

        const QString text = pdf_tools::LayoutText(pdf);
        if (k.kind == ReportKind::Displayed) {
            EXPECT_TRUE(text.contains("Unassigned Totals"));
        }
        if (k.kind != ReportKind::Month) {
            EXPECT_TRUE(text.contains("Day Totals"));
            EXPECT_TRUE(text.contains("Totals for Week ending:"));
        }
    }
}

// --- multiple warehouses ------------------------------------------------------------------------

class ReportLayoutWarehouses : public MultWhseReportTest {
protected:
    void makeBranches() override
    {
        const QString first = f.makeFileBranch("0101", false);
        const QString second = f.makeFileBranch("0202", false);
        for (const auto &[code, folder] : {std::pair{QString("0101"), first}, std::pair{QString("0202"), second}}) {
            Connection file;
            file.open(SqliteConnectionSettings(folder));
            InsertSchedule(file, code, code == "0101" ? 14 : 4);
        }
        InsertSchedule(server, "0303", 3);
        f.makeList({{.code = "0101", .folder = first},
                    {.code = "0202", .folder = second},
                    {.code = "0303", .sql = true, .server = pg.serverAddress(), .database = pg.databaseName(),
                     .user = pg.user()}});
        list = OpenSqlite(f.listPath());
        layout = MakeReportGridLayout({"JobNumber", "Project Name", "CompanyName", "LinePieces", "LineDone",
                                       "LineCombinedPieces", "Weight"});
        ctx.gridLayout = layout.get();
    }

    std::unique_ptr<GridBandLayout> layout;
};

TEST_F(ReportLayoutWarehouses, EveryVariantReadsCleanly)
{
    ExpectCleanLayout(run(false, false, "mult-whse"), "mult-whse", 2);
    ExpectCleanLayout(run(false, true, "mult-whse-paged"), "mult-whse-paged", 3);
    ExpectCleanLayout(run(true, false, "mult-whse-totals"), "mult-whse-totals");
}

// The pieces of each warehouse and their totals: whole, shrunk or marked,
// never a part of a number; no two cells' words touch, no rule strikes one.
TEST_F(ReportLayoutWarehouses, ValuesPrintedWhole)
{
    for (const bool totalsOnly : {false, true}) {
        SCOPED_TRACE(totalsOnly);
        const QString name = totalsOnly ? "mult-whse-wide-totals" : "mult-whse-wide";
        const QString pdf = run(totalsOnly, false, name);
        ExpectCleanLayout(pdf, name);
        const ReportColumnTable &t = lastColumns;
        const ValueWords v = ReadValueWords(pdf, t, t.ReportFontSize - 4);
        EXPECT_GE(v.values, totalsOnly ? 9 : 50);
        EXPECT_EQ(v.wrong, QStringList());
        EXPECT_EQ(v.small, QStringList());
        const double em = t.ReportFontName.contains("Narrow") ? 0.2275 : 0.2778;
        // Above the footer, whose 6 points may be smaller than the rows'.
        const double bottom = 612 - ReportBottomMarginTenths / 10.0 * 72 - 8;
        EXPECT_EQ(pdf_layout::TouchingWords(pdf, em * (t.ReportFontSize - 4) * 0.9, {}, 0, bottom), QStringList());
        EXPECT_EQ(pdf_layout::StruckWords(pdf), QStringList());
    }
}

} // namespace
