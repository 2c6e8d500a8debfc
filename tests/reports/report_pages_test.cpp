// The cell rules of the report pages that need no store: fitting categories,
// alignment, totals texts, and the page header and footer on the recording
// canvas.
#include "reports/ReportPages.h"

#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/DateSerial.h"
#include "reports/ReportColumns.h"
#include "reports/RunJobReport.h"

#include <QLocale>

#include <gtest/gtest.h>

// Lets googletest print a QString as quoted text in a failed expectation, in place of its raw
// bytes.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// The table shows that a "Hours" or "Efficiency" word between "Fab" and the category word still
// gives that word's category, e.g. "FabHoursLineCombined" gives 3 and "FabEfficiencyNipple" gives
// 2. A bare "FabEfficiency" and a field without "Fab" give 0.
TEST(ReportPagesRules, FittingCategoriesByFieldName)
{
    const struct {
        const char *field;
        int category;
    } cases[] = {
        {"FabLine", 1},          {"FabNipple", 2},         {"FabLineCombined", 3}, {"FabHoursLineCombined", 3},
        {"FabWelded", 4},        {"FabNonWelded", 5},      {"FabWeldedCombined", 6}, {"FabEfficiencyOutlets", 7},
        {"FabLeftHanger", 8},    {"FabEfficiency", 0},     {"PostedHours", 0},     {"FabEfficiencyNipple", 2},
        {"FabEfficiencyNonWelded", 5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FittingCategoryOfField(c.field), c.category) << c.field;

    // Indexed by category number, so entry 0 is empty and words[1] to words[8] line up with
    // categories 1 to 8.
    const QStringList words{"", "Line", "Nipple", "LineCombined", "Welded", "NonWelded", "WeldedCombined", "Outlets",
                            "Hanger"};
    // Checks both directions for each category: the name of i, and that "Fab" plus that name maps
    // back to i. Category 0 has no name, so it takes no reverse check.
    for (int i = 0; i <= 8; ++i) {
        EXPECT_EQ(FittingCategoryName(i), i == 0 ? QString() : words[i]);
        if (i > 0) {
            EXPECT_EQ(FittingCategoryOfField("Fab" + words[i]), i);
        }
    }
    // Numbers on either side of the range 0 to 8 give an empty name, not a wrapped or clamped one.
    EXPECT_EQ(FittingCategoryName(9), QString());
    EXPECT_EQ(FittingCategoryName(-1), QString());
}

// Builds a column table with one column of each kind the alignment and totals rules tell apart.
// Tests address the columns by position, so the order of this list fixes indexes 0 to 8. Each
// field is also its own caption, with width 40.
ReportColumnTable Table()
{
    ReportColumnTable t;
    ResetReportColumns(t);
    const struct {
        const char *field;
        int type;
    } columns[] = {{"JobNumber", rtString},      {"LooseYN", rtString}, {"Priority", rtInteger},
                   {"FabLine", rtFloat},         {"PlannedDlvDate", rtDateTime}, {"Weight", rtFloat},
                   {"FabEfficiency", rtFloat},   {"LinePieces", rtLargeint}, {"FabCntLine", rtInteger}};
    for (const auto &c : columns)
        AddReportColumn(t, c.field, c.field, 40, c.type);
    return t;
}

// Each case names a column by index, its expected justification, a value, and the totals text for
// that value. An empty text means the column prints no total.
TEST(ReportPagesRules, AlignmentAndTotalsTextsByColumnKind)
{
    const ReportColumnTable t = Table();
    const struct {
        int column;
        ReportJustify justify;
        double value;
        const char *total;
    } cases[] = {
        {0, ReportJustify::Left, 5, ""},                 // text
        {1, ReportJustify::Center, 5, ""},               // LooseYN
        {2, ReportJustify::Right, 1234567, "1,234,567"}, // integer
        {3, ReportJustify::Right, 12.0 + 5.0 / 60, "12:05"},   // hours
        {4, ReportJustify::Center, EncodeDateSerial(2026, 3, 15), "03/15"},   // date
        {5, ReportJustify::Right, 1500.5, ""},           // a real Weight
        {6, ReportJustify::Right, 0.875, "0:52"},        // a real Fab field; its totals rows use the categories
        {7, ReportJustify::Right, 2500, "2,500"},
        {8, ReportJustify::Right, 3, "3"},               // an integer Fab field is no hours column
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ReportColumnJustify(t, c.column), c.justify) << c.column;
        EXPECT_EQ(TReportPages::FormatReportTotal(t, c.column, c.value), QString(c.total)) << c.column;
    }
    // A float Fab column counts as hours. The integer FabCnt column does not, which is why its
    // total above is a plain "3".
    EXPECT_TRUE(IsHoursReportColumn(t, 3));
    EXPECT_FALSE(IsHoursReportColumn(t, 8));
    // "Hours" right after "Fab" makes a field no crew-hours field, even with a category word after
    // it.
    EXPECT_TRUE(IsCrewHoursField("FabLineCombined"));
    EXPECT_TRUE(IsCrewHoursField("FabLeftWelded"));
    EXPECT_FALSE(IsCrewHoursField("FabHoursLine"));
    EXPECT_FALSE(IsCrewHoursField("FabHours"));
}

TEST(ReportPagesRules, NumbersKeepTheirUsFormsInAnyLocale)
{
    // A default-constructed QLocale copies the current default, so it can be restored at the end.
    // Without that, the German default would leak into later tests.
    const QLocale keep;
    // German groups with dots, so the checks below show that grouping ignores the default locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(GroupedWholeNumber(1234567), "1,234,567");
    EXPECT_EQ(GroupedWholeNumber(-2500), "-2,500");
    // 999.6 is rounded to the nearest whole number before grouping, giving "1,000".
    EXPECT_EQ(GroupedWholeNumber(999.6), "1,000");
    QLocale::setDefault(keep);
}

TEST(ReportPagesRules, TotalsStartEmptyAndResetByScope)
{
    TReportRun run;
    run.columns = Table();
    TReportPages pages;
    pages.fFabHours = 3;
    pages.WeekCount = 4;
    pages.ReportTotalsDone = true;
    // Starts from nonzero values so the checks show that ResetTotals clears them. WeekCount
    // restarts at 1, not 0.
    pages.ResetTotals(run);
    EXPECT_EQ(pages.fFabHours, 0);
    EXPECT_EQ(pages.WeekCount, 1);
    EXPECT_FALSE(pages.ReportTotalsDone);
    // ResetTotals also sizes the category totals to kReportCategoryLists lists of
    // kReportCategories zeros each.
    ASSERT_EQ(run.columns.CategoryTotals.size(), kReportCategoryLists);
    for (const QVector<double> &list : run.columns.CategoryTotals)
        EXPECT_EQ(list, QVector<double>(kReportCategories, 0));

    // Each totals list gets its own fill value, so the checks below show which list each reset
    // clears.
    run.columns.DayTotals.fill(1);
    run.columns.WeekTotals.fill(2);
    run.columns.PeriodTotals.fill(3);
    run.columns.PeriodTotals2.fill(4);
    // The week reset clears WeekTotals and leaves DayTotals as they were.
    TReportPages::ResetWeekTotals(run.columns);
    EXPECT_EQ(run.columns.DayTotals.value(0), 1);
    EXPECT_EQ(run.columns.WeekTotals.value(0), 0);
    // The period reset clears both period lists and still leaves DayTotals untouched.
    pages.ResetPeriodTotals(run.columns);
    EXPECT_EQ(run.columns.PeriodTotals.value(2), 0);
    EXPECT_EQ(run.columns.PeriodTotals2.value(2), 0);
    EXPECT_EQ(run.columns.DayTotals.value(2), 1);
}

// The header of a page after the last job: the title lines alone; a long
// subtitle in the smaller size; the footer's page, version and end texts.
TEST(ReportPagesRules, HeaderAndFooterOnTheRecordingCanvas)
{
    // The header and footer texts come from these globals. They are cleared at the end so no other
    // test sees them.
    CurrentWarehouse = "0101";
    CurrentWarehouseName = "Harbor";
    ProgramVersion = "3.1.14";
    BetaSuffix = " beta";
    TReportRun run;
    run.columns = Table();
    TReportPages pages;
    ReportCanvas canvas;
    // An 11 by 8.5 landscape page.
    canvas.setPageSize(11, 8.5);
    canvas.setMargins(0.25, 0.25, 0.375, 0.4);
    canvas.onPrintHeader = [&](ReportCanvas &c) { pages.PrintHeader(run, c); };
    canvas.onPrintFooter = [&](ReportCanvas &c) { pages.PrintFooter(run, c); };
    // The print step only starts one new page, so each run records two pages that carry header and
    // footer but no job rows.
    canvas.onPrint = [](ReportCanvas &c) { c.newPage(); };

    // The two subtitle lengths sit on either side of the limit where the subtitle drops from 8 to
    // 7 point. The 78-long run also marks the totals as done, so its footers carry the end text.
    for (const int length : {77, 78}) {
        run.ReportSubtitle = QString(length, 'S');
        pages.ReportTotalsDone = length == 78;
        ASSERT_EQ(canvas.runToRecording(), ReportRunResult::Done);
        QStringList texts;
        // Only text operations are kept; lines and other drawing operations are skipped.
        for (const ReportOp &op : canvas.recording()) {
            if (op.kind != ReportOp::Text)
                continue;
            texts << op.text;
            if (op.text == run.ReportSubtitle) {
                EXPECT_EQ(op.fontSize, length > 77 ? 7 : 8);
            }
            if (op.text == "Tarnboard") {
                EXPECT_EQ(op.fontSize, 14);
                EXPECT_TRUE(op.bold);
            }
        }
        // One title per page, so two pages give two titles.
        EXPECT_EQ(texts.count("Tarnboard"), 2);   // two pages
        EXPECT_TRUE(texts.contains("Brennvik - Harbor 0101"));
        EXPECT_TRUE(texts.contains("Page 1"));
        EXPECT_TRUE(texts.contains("Page 2"));
        EXPECT_TRUE(texts.contains("3.1.14 beta"));
        // No job list: the end of the data; the end text once totals are done.
        EXPECT_EQ(texts.count("End of printout"), length == 78 ? 2 : 0);
        // No caption line after the last job.
        EXPECT_FALSE(texts.contains("JobNumber"));
    }
    CurrentWarehouse.clear();
    CurrentWarehouseName.clear();
    ProgramVersion.clear();
    BetaSuffix.clear();
}

} // namespace
