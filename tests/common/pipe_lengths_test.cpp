#include "common/NumberFormats.h"
#include "common/PipeLengths.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

std::string S(const QString &s) { return s.toStdString(); }

} // namespace

TEST(PipeLengths, RoundToQuarterInch)
{
    struct Case { float inches; float want; };
    const Case cases[] = {
        {3.125f, 3.0f},     // 3.12 after the 2-decimal rounding
        {3.13f, 3.25f},
        {3.9f, 3.999f},     // next whole inch once written with two decimals
        {3.375f, 3.5f},
        {3.625f, 3.5f},
        {3.875f, 3.999f},
        {3.24f, 3.25f},
        {3.1f, 3.0f},
        {0.0f, 0.0f},
        {-3.13f, -3.25f},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(RoundToInchFraction(c.inches), c.want) << c.inches;
    EXPECT_EQ(S(FormatTwoDecimals(RoundToInchFraction(3.9f))), "4.00");
}

TEST(PipeLengths, InchTexts)
{
    struct Case { QVariant value; const char *want; };
    const Case cases[] = {
        {QStringLiteral("6.3"), "6.25"},
        {QStringLiteral("-6.3"), "-6.25"},
        {QStringLiteral("5.9"), "6"},
        {QStringLiteral("0.03"), "0"},
        {QStringLiteral("6.5"), "6.5"},
        {QStringLiteral("6.75"), "6.75"},
        {QStringLiteral("006.25"), "6.25"},
        {QStringLiteral(" 6.6 "), "6.5"},
        {QString(), "0"},
        {QStringLiteral("abc"), "0"},
        {QVariant(6.3f), "6.25"},
        {QVariant(7.0), "7"},
        {QVariant(), "0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(S(FormatInchText(c.value)), c.want) << S(c.value.toString());
        EXPECT_EQ(S(CompleteQuarterText(c.value)), c.want) << S(c.value.toString());
    }

    EXPECT_EQ(S(FormatInchFraction(QStringLiteral("TBD"))), "TBD");
    EXPECT_EQ(S(FormatInchFraction(QStringLiteral("6.70"))), "6.75");
    EXPECT_EQ(S(FormatInchFraction(QStringLiteral("6.6"))), "6.5");

    struct Rounded { const char *text; const char *want; };
    const Rounded rounded[] = {
        {"6.25", "6.25"}, {"6.50", "6.5"}, {"6.75", "6.75"}, {"6.00", "6"}, {"7.00", "7"},
        {"12.00", "12"}, {"10.50", "10.5"}, {"6.5", "6.5"}, {"6", "6"}, {"6.254", "6.25"},
    };
    for (const auto &c : rounded)
        EXPECT_EQ(S(FormatRoundedInches(QString::fromUtf8(c.text))), c.want) << c.text;

    const Rounded cleaned[] = {
        {"007.5", "7.5"}, {"5-3", "53"}, {"1.2.5", "1.25"}, {"-5", "-5"}, {"-5-3", "53"},
        {"+5+", "5"}, {" 0 ", "0"}, {"1\\2\\3", "1\\23"}, {"000", "0"},
    };
    for (const auto &c : cleaned)
        EXPECT_EQ(S(CleanNumberText(QString::fromUtf8(c.text))), c.want) << c.text;
}

TEST(PipeLengths, FeetAndRemainder)
{
    EXPECT_EQ(InchesToFeet(24.0f), 2);
    EXPECT_EQ(InchesToFeet(23.999f), 2);
    EXPECT_EQ(InchesToFeet(23.99f), 1);
    EXPECT_EQ(InchesToFeet(11.9f), 0);
    EXPECT_THROW(InchesToFeet(1e12f), std::range_error);

    struct Case { float inches; float want; };
    const Case cases[] = {
        {30.3f, 6.3f}, {24.0f, 0.0f}, {23.999f, 0.0f}, {11.9f, 11.9f},
        {12.07f, 0.07f}, {30.256f, 6.25f},   // cut, not rounded
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(InchesRemainder(c.inches), c.want) << c.inches;
}

TEST(PipeLengths, FeetInchTexts)
{
    struct Case { float inches; const char *want; };
    const Case cases[] = {
        {30.3f, "2-6.25"},
        {24.0f, "2-0"},
        {23.999f, "2-0"},
        {11.9f, "1-0"},       // inches that round to a whole foot carry into the feet
        {35.95f, "3-0"},
        {47.9f, "4-0"},
        {23.997f, "2-0"},
        {0.0f, "0-0"},
        {6.0f, "0-6"},
        {12.0f, "1-0"},
        {18.5f, "1-6.5"},
        {18.75f, "1-6.75"},
        {13.125f, "1-1"},
        {13.13f, "1-1.25"},
        {-24.0f, "-2-0"},     // the sign stands before the feet
        {-30.3f, "-2-6.25"},
        {-5.0f, "-0-5"},
        {-0.01f, "0-0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(InchesToFeetInches(c.inches)), c.want) << c.inches;

    struct Back { const char *text; float want; };
    const Back back[] = {
        {"2-6.25", 30.25f}, {"2-6 1/2", 30.5f}, {"14.5", 14.5f}, {"1-0", 12.0f}, {"3-", 36.0f},
        {"-2-6.25", -30.25f}, {"abc", 0.0f}, {"", 0.0f}, {" 2-6 ", 30.0f},
    };
    for (const auto &c : back)
        EXPECT_FLOAT_EQ(FeetInchesToInches(QString::fromUtf8(c.text)), c.want) << c.text;

    for (float inches : {0.0f, 6.0f, 30.25f, 30.5f, 30.75f, 144.0f, 1199.75f, -30.25f})
        EXPECT_FLOAT_EQ(FeetInchesToInches(InchesToFeetInches(inches)), inches) << inches;
}

TEST(PipeLengths, FeetInchTextsOfLengthsBeyondTheFeetCounter)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float max = std::numeric_limits<float>::max();
    // 12 x 2^31 inches: the first float whose feet leave the 32-bit range.
    const float beyond = 25769803776.0f;
    const float longest = std::nextafter(beyond, 0.0f);   // 2147483477 feet 4 inches
    struct Case { float inches; const char *want; };
    const Case cases[] = {
        {inf, ""}, {-inf, ""}, {std::numeric_limits<float>::quiet_NaN(), ""},
        {max, ""}, {-max, ""}, {1e30f, ""}, {beyond, ""}, {-beyond, ""},
        {longest, "2147483477-4"}, {-longest, "-2147483477-4"},
        {1.2e9f, "100000000-0"},
    };
    for (const auto &c : cases) {
        QString text;
        EXPECT_NO_THROW(text = InchesToFeetInches(c.inches)) << c.inches;
        EXPECT_EQ(S(text), c.want) << c.inches;
    }
}

TEST(PipeLengths, TextsIgnoreTheLocale)
{
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(S(InchesToFeetInches(30.3f)), "2-6.25");
    EXPECT_EQ(S(FormatInchText(QVariant(6.3f))), "6.25");
    EXPECT_FLOAT_EQ(FeetInchesToInches(QStringLiteral("2-6.25")), 30.25f);
    QLocale::setDefault(QLocale::c());
}
