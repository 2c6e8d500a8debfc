/*
 * Checks the number-to-text and text-to-number helpers against tables of inputs and expected
 * results. The tables cover halves rounded to even when the value is held exactly, the small nudge
 * RoundDecimals adds, which helpers keep a minus sign on a zero result, fractions and mixed
 * numbers in text, integer range checks, and text that ignores the default locale.
 */
#include "common/NumberFormats.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// Converts to std::string so gtest prints readable values when a comparison fails.
std::string S(const QString &s) { return s.toStdString(); }

} // namespace

TEST(NumberFormats, RoundDecimalsNudgesTheLastDigit)
{
    struct Case { int n; double x; double want; };
    // RoundDecimals rounds to n decimals, half to even, then moves 10^-(n+3) away from zero. For
    // example, 3.14159 at 2 becomes 3.14 and then 3.14001; 2.5 at 0 becomes 2 and then 2.001. A
    // negative n acts as 0.
    const Case cases[] = {
        {2, 3.14159, 3.14001},
        {0, 2.5, 2.001},          // half to even
        {0, 3.5, 4.001},
        {2, 0.125, 0.12001},
        {2, 0.375, 0.38001},
        {2, 0.001, 0.00001},
        {2, -3.14159, -3.14001},  // mirrored for negatives
        {-1, 2.4, 2.001},         // no decimals below 0
    };
    for (const auto &c : cases)
        EXPECT_NEAR(RoundDecimals(c.n, c.x), c.want, 1e-12) << c.n << " " << c.x;
    // Zero gets no nudge and stays exactly 0.
    EXPECT_EQ(RoundDecimals(2, 0.0), 0.0);
    // With 40 decimals, the nudge of 1e-43 is far below what a double holds next to 1.5.
    EXPECT_NEAR(RoundDecimals(40, 1.5), 1.5, 1e-12);   // more decimals than a real holds
}

TEST(NumberFormats, FixedDecimals)
{
    struct Case { int n; double x; const char *want; };
    // Output is fixed-point with no thousands separator. The sign stays on a result whose digits
    // are all 0. 2.675 is held just below the half, so it rounds down; a negative n acts as 0.
    const Case cases[] = {
        {2, 0.003, "0.00"},
        {2, -0.003, "-0.00"},       // the sign stays when the digits are all 0
        {0, 15.4, "15"},
        {1, 2.25, "2.2"},
        {2, 1234.567, "1234.57"},   // no thousands separator
        {2, 2.675, "2.67"},         // held as 2.67499999..., below the half
        {2, 0.125, "0.12"},
        {2, 0.375, "0.38"},
        {0, 2.5, "2"},
        {0, 3.5, "4"},
        {2, 0.0, "0.00"},
        {0, 0.0, "0"},
        {0, -0.4, "-0"},
        {2, -7.0, "-7.00"},
        {3, 0.05, "0.050"},
        {2, 1e6, "1000000.00"},
        {2, 123456789012.345, "123456789012.35"},
        {-2, 2.5, "2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(FormatDecimals(c.n, c.x)), c.want) << c.n << " " << c.x;
}

TEST(NumberFormats, TwoDecimals)
{
    struct Case { float x; const char *want; };
    // Unlike FormatDecimals, -0.001f comes out without a sign.
    const Case cases[] = {
        {3.0f, "3.00"}, {2.5f, "2.50"}, {-1.239f, "-1.24"}, {0.125f, "0.12"}, {7.0f, "7.00"},
        {1234.5f, "1234.50"}, {-87.25f, "-87.25"}, {2.675f, "2.67"}, {0.375f, "0.38"},
        {3.999f, "4.00"}, {-0.001f, "0.00"}, {0.0f, "0.00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(FormatTwoDecimals(c.x)), c.want) << c.x;

    // Text is read as a mixed number or fraction, trailing units are dropped, and unreadable text
    // counts as 0.
    EXPECT_EQ(S(FormatTextTwoDecimals(QStringLiteral("1 1/2"))), "1.50");
    EXPECT_EQ(S(FormatTextTwoDecimals(QStringLiteral("3/4"))), "0.75");
    EXPECT_EQ(S(FormatTextTwoDecimals(QStringLiteral("abc"))), "0.00");
    EXPECT_EQ(S(FormatTextTwoDecimals(QStringLiteral("12.5 ft"))), "12.50");
    // A negative mixed number is minus the whole and the fraction.
    EXPECT_EQ(S(FormatTextTwoDecimals(QStringLiteral("-1 1/2"))), "-1.50");
    EXPECT_EQ(S(FormatUpTo4Decimals(QStringLiteral("-2 1/4"), false)), "-2.25");
}

TEST(NumberFormats, RoundToTextAndValue)
{
    struct Case { double x; int n; const char *want; };
    // RoundToText gives the shortest text with no trailing zeros. A tiny value of either sign
    // gives "0", not "-0". Halves go to even, so 2.5 gives 2 and -2.5 gives -2.
    const Case cases[] = {
        {0.0000005, 2, "0"},
        {-0.000001, 3, "0"},
        {2.71828, 3, "2.718"},
        {2.5, 0, "2"},
        {3.5, 0, "4"},
        {-2.5, 0, "-2"},
        {2.5, 3, "2.5"},          // shortest text, no padding
        {-2.71828, 2, "-2.72"},
        {1.0, 2, "1"},
        {0.000002, 2, "0"},
        {0.125, 2, "0.12"},
        {123999.0, 4, "123999"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(RoundToText(c.x, c.n)), c.want) << c.x << " " << c.n;

    // RoundValue returns a number, not text, with the same half-to-even rule (2.5 gives 2.0).
    EXPECT_DOUBLE_EQ(RoundValue(2.71828, 2), 2.72);
    EXPECT_DOUBLE_EQ(RoundValue(2.5, 0), 2.0);
    EXPECT_DOUBLE_EQ(RoundValue(-1.006, 2), -1.01);
}

TEST(NumberFormats, UpTo4DecimalsAndTrailingZeros)
{
    struct Case { const char *text; bool emptyForZero; const char *want; };
    // The text is rounded to 4 decimals and zeros are trimmed. A fourth decimal of 9 then carries,
    // so 2.49989 becomes 2.4999 and then 2.5, and 0.00989 becomes 0.0099 and then 0.01. A zero
    // result gives "" when emptyForZero is set.
    const Case cases[] = {
        {"12.3456789", false, "12.3457"},
        {"0", true, ""},
        {"0", false, "0"},
        {"123999", false, "123999"},   // a long whole number stays
        {"12345", false, "12345"},
        {"2.49989", false, "2.5"},     // "2.4999" carries up
        {"0.00989", false, "0.01"},
        {"1.99991", false, "2"},
        {"-2.49989", false, "-2.5"},   // the carry goes away from zero
        {"1.2345", false, "1.2345"},   // four decimals are left alone
        {"5.00", false, "5."},         // only zeros after the point leave the point
        {"5.10", false, "5.1"},
        {"0.00001", true, ""},
        {"0.00001", false, "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(FormatUpTo4Decimals(QString::fromUtf8(c.text), c.emptyForZero)), c.want) << c.text;

    // Surrounding blanks are trimmed, and a point left bare is dropped too ("5.00" gives "5"),
    // unlike FormatUpTo4Decimals, which leaves "5.". Whole numbers keep their zeros.
    EXPECT_EQ(S(TrimTrailingZeros(QStringLiteral(" 5.500 "))), "5.5");
    EXPECT_EQ(S(TrimTrailingZeros(QStringLiteral("5.00"))), "5");
    EXPECT_EQ(S(TrimTrailingZeros(QStringLiteral("500"))), "500");
    EXPECT_EQ(S(TrimTrailingZeros(QStringLiteral("0.0"))), "0");
}

TEST(NumberFormats, RoundTextToIntAndCeilInt)
{
    struct Case { const char *text; const char *want; };
    const Case cases[] = {
        {"2.5", "3"}, {"-2.7", "-2"}, {"2.49", "2"}, {"abc", "0"}, {"1 1/2", "2"}, {"7", "7"},
        {"-0.4", "0"}, {"-1 1/2", "-1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(RoundTextToInt(QString::fromUtf8(c.text))), c.want) << c.text;

    // CeilInt rounds up, so -1.5 gives -1. 3e9 is above the int range, and that value or NaN
    // throws std::range_error.
    EXPECT_EQ(CeilInt(-1.5f), -1);
    EXPECT_EQ(CeilInt(2.0f), 2);
    EXPECT_EQ(CeilInt(2.01f), 3);
    EXPECT_EQ(CeilInt(0.0f), 0);
    EXPECT_THROW(CeilInt(3e9f), std::range_error);
    EXPECT_THROW(CeilInt(std::numeric_limits<float>::quiet_NaN()), std::range_error);
}

TEST(NumberFormats, FractionTexts)
{
    struct Case { const char *text; double want; };
    // Empty, blank or unreadable text gives 0, as does division by zero. Units after the number
    // are ignored, and a mixed number adds its whole part to the fraction.
    const Case cases[] = {
        {"", 0.0},
        {"   ", 0.0},
        {"3/4", 0.75},
        {"5/8 in", 0.625},
        {"12", 12.0},
        {"2.5 ft", 2.5},
        {"1 1/2", 1.5},      // a mixed number keeps its whole part apart
        {"2 3/8 in", 2.375},
        {"abc 1/2", 0.5},
        {"x", 0.0},
        {"3/0", 0.0},
        {".", 0.0},          // digits that form no number read as 0
        {"1.2.3", 0.0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(ParseFractionText(QString::fromUtf8(c.text)), c.want, 1e-4) << c.text;

    EXPECT_EQ(VarParseFraction(QVariant()), 0.0);
    EXPECT_NEAR(VarParseFraction(QVariant(QStringLiteral("3/4"))), 0.75, 1e-9);
    EXPECT_NEAR(VarParseFraction(QVariant(2.5)), 2.5, 1e-3);
    // The small double must come back exactly, so it is not read back through scientific text.
    EXPECT_DOUBLE_EQ(VarParseFraction(QVariant(0.00001)), 0.00001);  // not read through "1E-5"
    // Positive means the parsed value is above 0 after trimming; an empty or unreadable variant
    // gives false.
    EXPECT_TRUE(VarFractionPositive(QVariant(QStringLiteral(" 12 "))));
    EXPECT_TRUE(VarFractionPositive(QVariant(QStringLiteral("1/8"))));
    EXPECT_FALSE(VarFractionPositive(QVariant(QStringLiteral("0"))));
    EXPECT_FALSE(VarFractionPositive(QVariant(QStringLiteral("abc"))));
    EXPECT_FALSE(VarFractionPositive(QVariant()));
}

TEST(NumberFormats, TextsIgnoreTheLocale)
{
    // A German default locale would write a decimal comma and grouping dots, but every text here
    // must still use '.'. The default is reset to C at the end.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(S(FormatDecimals(2, 1234.567)), "1234.57");
    EXPECT_EQ(S(FormatTwoDecimals(2.5f)), "2.50");
    EXPECT_EQ(S(FormatTextTwoDecimals(QStringLiteral("1234.5"))), "1234.50");
    EXPECT_EQ(S(RoundToText(2.71828, 3)), "2.718");
    EXPECT_EQ(S(FormatUpTo4Decimals(QStringLiteral("12.3456789"), false)), "12.3457");
    EXPECT_EQ(S(RoundTextToInt(QStringLiteral("2.5"))), "3");
    EXPECT_NEAR(ParseFractionText(QStringLiteral("2.5")), 2.5, 1e-3);
    EXPECT_DOUBLE_EQ(RoundValue(2.71828, 2), 2.72);
    QLocale::setDefault(QLocale::c());
}
