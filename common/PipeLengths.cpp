/*
 * Converts pipe lengths between float inches and display text. RoundToInchFraction snaps a length
 * to the quarter inch and FormatRoundedInches trims its two-decimal text. FormatInchText and
 * CompleteQuarterText build on both after CleanNumberText tidies the input. InchesToFeet and
 * InchesRemainder split a length using a 0.002-inch upward nudge, InchesToFeetInches joins the two
 * parts with a carry, and FeetInchesToInches reads such text back.
 */
#include "common/PipeLengths.h"

#include "common/NumberFormats.h"
#include "common/TextHelpers.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"

#include <cmath>
#include <limits>
#include <stdexcept>

float RoundToInchFraction(float inches)
{
    if (inches < 0)
        return -RoundToInchFraction(-inches);
    const double r = RoundDecimals(2, inches);
    const double w = std::trunc(r);
    // f is the fraction left after rounding to hundredths, and the 1/8 boundaries pick the nearest
    // quarter: 6.3 gives f 0.3, which is below 0.375, so the result is 6.25.
    const double f = r - w;
    // From 0.875 up the whole part is kept and 0.999 is added: 5.9 gives 5.999.
    double q = 0.999;
    if (f < 0.125)
        q = 0.0;
    else if (f < 0.375)
        q = 0.25;
    else if (f < 0.625)
        q = 0.5;
    else if (f < 0.875)
        q = 0.75;
    return float(w + q);
}

QString FormatInchFraction(const QString &inchText)
{
    if (StartsWithLetter(inchText))
        return inchText;
    const float inches = RoundToInchFraction(float(ParseNumber(inchText)));
    return FormatRoundedInches(FormatTwoDecimals(inches));
}

QString FormatRoundedInches(const QVariant &value)
{
    QString s = VarToTrimmedStr(value);
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        s.truncate(dot + 3);
        if (s.endsWith(QStringLiteral("01")))
            s.chop(2);
        // With two decimals, the last digit is dropped and a digit from 3 to 7 is restored as 5:
        // "6.25" stays, "6.50" becomes "6.5" and "6.00" becomes "6.0".
        if (s.size() - dot - 1 == 2) {
            const char16_t last = s.back().unicode();
            s.chop(1);
            if (last >= u'3' && last <= u'7')
                s += QLatin1Char('5');
        }
    }
    // This cut turns "6.0" from the step above into "6".
    const qsizetype pointZero = s.indexOf(QStringLiteral(".0"));
    if (pointZero >= 0)
        s.truncate(pointZero);
    return s;
}

QString FormatInchText(const QVariant &value)
{
    const bool negative = VarToTrimmedStr(value).startsWith(QLatin1Char('-'));
    QString s = CleanNumberText(value);
    if (s.startsWith(QLatin1Char('-')))
        s.remove(0, 1);
    // Empty text and sizes of at most 0.04 become "0.0", which formats as zero.
    if (s.isEmpty() || std::fabs(ParseNumber(s)) <= 0.04)
        s = QStringLiteral("0.0");
    s = FormatInchFraction(s);
    return negative ? QLatin1Char('-') + s : s;
}

QString CompleteQuarterText(const QVariant &value)
{
    QString s = FormatInchText(value);
    if (s.endsWith(QStringLiteral(".7")) || s.endsWith(QStringLiteral(".2")))
        s += QLatin1Char('5');
    return s;
}

QString CleanNumberText(const QVariant &value)
{
    // Example: "12-3" has a minus after its first character, so every minus goes, giving "123".
    // "1.2.3" keeps only its first point, giving "1.23".
    QString s = StripLeadingZeros(VarToTrimmedStr(value));
    for (const QChar sign : {QLatin1Char('+'), QLatin1Char('-')})
        if (s.indexOf(sign, 1) >= 0)
            s.remove(sign);
    for (const QChar c : {QLatin1Char('+'), QLatin1Char('-'), QLatin1Char('.'), QLatin1Char('\\')}) {
        const qsizetype first = s.indexOf(c);
        if (first < 0)
            continue;
        for (qsizetype i = s.size() - 1; i > first; --i)
            if (s.at(i) == c)
                s.remove(i, 1);
    }
    return s;
}

namespace {
// Lengths whose whole feet fit in 32 bits.
constexpr double kLongestInches = 12.0 * double(std::numeric_limits<int>::max());
} // namespace

int InchesToFeet(float inches)
{
    // Adding 0.002 before dividing lets a length a hair under a foot count as the next foot, so
    // 23.999 gives 2. The negated range test also rejects NaN.
    const double feet = std::trunc((double(inches) + 0.002) / 12.0);
    if (!(feet >= double(std::numeric_limits<int>::min()) && feet <= double(std::numeric_limits<int>::max())))
        throw std::range_error("InchesToFeet: length out of the 32-bit range");
    return int(feet);
}

float InchesRemainder(float inches)
{
    const double x = inches;
    // Worked example for 30.5: trunc(30.5/12) is 2, and 6.502 times 100 plus 0.001 is 650.201,
    // which is cut to 650, giving 6.5.
    const double beyond = (x + 0.002 - 12.0 * std::trunc(x / 12.0)) * 100.0 + 0.001;
    const double hundredths = std::trunc(beyond);
    // The foot here is taken without the nudge, so 23.999 gives 1200 hundredths. Returning 0
    // matches InchesToFeet, which already counts that length as 2 feet.
    if (hundredths == 1200.0)
        return 0.0f;
    return float(hundredths / 100.0);
}

QString InchesToFeetInches(float inches)
{
    if (!std::isfinite(inches) || std::fabs(double(inches)) >= kLongestInches)
        return QString();
    if (inches < 0) {
        // The feet rule nudges toward +infinity, so a negative length is shown
        // as its absolute value with the sign in front ("-2-0" for -24).
        const QString text = InchesToFeetInches(-inches);
        return text == QLatin1String("0-0") ? text : QLatin1Char('-') + text;
    }
    qint64 feet = InchesToFeet(inches);   // 64 bits: the carry below cannot overflow
    // 11.9 has feet 0 and a remainder of 11.9. Its quarter-inch text reaches 12, so the carry
    // below gives "1-0".
    QString rest = CompleteQuarterText(QVariant(InchesRemainder(inches)));
    // A remainder that rounds to a whole foot belongs to the feet.
    if (ParseNumber(rest) >= 12.0) {
        ++feet;
        rest = QStringLiteral("0");
    }
    return QString::number(feet) + QLatin1Char('-') + rest;
}

float FeetInchesToInches(const QString &text)
{
    QString s = TrimBlanksAndControls(text);
    // The sign of a negative length stands before its feet ("-2-6.25").
    const bool negative = s.startsWith(QLatin1Char('-'));
    if (negative)
        s.remove(0, 1);
    const qsizetype dash = s.indexOf(QLatin1Char('-'));
    // Feet before the first dash are read as an integer and inches after it as a number, so
    // "2-6.25" gives 30.25.
    const double inches = dash < 0
        ? ParseNumber(s)
        : double(ParseIntText(s.left(dash))) * 12.0 + ParseNumber(s.mid(dash + 1));
    return float(negative ? -inches : inches);
}
