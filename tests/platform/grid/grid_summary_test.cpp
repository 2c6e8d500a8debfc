// Summary texts and the numbers sums take from values.
#include "platform/DateSerial.h"
#include "platform/grid/GridSummary.h"

#include <gtest/gtest.h>

namespace {

TEST(GridSummaryFormat, FormatsLikeTheGridDisplayFormats)
{
    struct Case {
        double value;
        const char *format;
        const char *expected;
    };
    // Halves round to even: 1234.5 gives 1,234 but 1235.5 gives 1,236, and -0.4 prints as 0
    // without a sign. A format with no digit placeholders prints as it stands. Quoted text is
    // literal, so its 0 is not a placeholder. An empty format prints the plain number.
    const Case cases[] = {
        {1234567.0, ",0", "1,234,567"},
        {1234.5, ",0", "1,234"},            // half to even
        {1235.5, ",0", "1,236"},
        {999.6, ",0", "1,000"},
        {0.0, ",0", "0"},
        {0.4, ",0", "0"},
        {-1234.0, ",0", "-1,234"},
        {-0.4, ",0", "0"},                  // no "-0"
        {12.0, "Day totals", "Day totals"},
        {12.0, "Displayed Totals", "Displayed Totals"},
        {12.0, "Week totals", "Week totals"},
        {3.5, "", "3.5"},
        {1234567.25, "", "1234567.25"},
        {2.0, "0.00", "2.00"},
        {2.345, "0.0#", "2.35"},            // 2.345 is stored a little above the tie
        {2.5, "0.0#", "2.5"},
        {1234.5, "#,##0.00", "1,234.50"},
        {7.0, "Total: ,0", "Total: 7"},
        {7.0, ",0 pcs", "7 pcs"},
        {7.0, "\"0 = none\" ,0", "0 = none 7"},
        {5.0, "000", "005"},
        {0.25, "#.##", ".25"},
    };
    for (const Case &c : cases) {
        // The trace names the format and value of the failing case.
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
        EXPECT_EQ(FormatGridSummary(c.value, QString::fromUtf8(c.format)).toStdString(), c.expected);
    }
}

// One format after another: each value follows the format it comes with.
TEST(GridSummaryFormat, EachCallTakesItsOwnFormat)
{
    // Alternating formats, and repeating one, shows that no format carries over from an earlier
    // call.
    EXPECT_EQ(FormatGridSummary(1234.0, QStringLiteral(",0")), QStringLiteral("1,234"));
    EXPECT_EQ(FormatGridSummary(1234.0, QStringLiteral("0.00")), QStringLiteral("1234.00"));
    EXPECT_EQ(FormatGridSummary(1234.0, QStringLiteral("0.00")), QStringLiteral("1234.00"));
    EXPECT_EQ(FormatGridSummary(1234.0, QStringLiteral("Week totals")), QStringLiteral("Week totals"));
    EXPECT_EQ(FormatGridSummary(1234.0, QStringLiteral(",0")), QStringLiteral("1,234"));
}

TEST(GridSummaryNumber, NumbersCountAndEverythingElseIsZero)
{
    // Numbers pass through and true counts as 1. A string counts only when it parses, after
    // trimming, as a finite number: " 12.5 " gives 12.5, while "12 pcs" and "nan" give 0. Null and
    // a TDateTime both give 0.
    EXPECT_EQ(GridSummaryNumber(QVariant(5)), 5.0);
    EXPECT_EQ(GridSummaryNumber(QVariant(2.25)), 2.25);
    EXPECT_EQ(GridSummaryNumber(QVariant(qlonglong(1) << 40)), double(qlonglong(1) << 40));
    EXPECT_EQ(GridSummaryNumber(QVariant(true)), 1.0);
    EXPECT_EQ(GridSummaryNumber(QVariant(QStringLiteral(" 12.5 "))), 12.5);
    EXPECT_EQ(GridSummaryNumber(QVariant(QStringLiteral("12 pcs"))), 0.0);
    EXPECT_EQ(GridSummaryNumber(QVariant(QStringLiteral("nan"))), 0.0);
    EXPECT_EQ(GridSummaryNumber(QVariant()), 0.0);
    EXPECT_EQ(GridSummaryNumber(QVariant::fromValue(TDateTime(45000.5))), 0.0);
}

}  // namespace
