#pragma once
// Fixed-decimal texts and the program's rounding rule. Every rounding takes
// the value times 10^n, rounds it to the nearest integer with halves to the
// even neighbour (0.125 gives 0.12, 0.375 gives 0.38) and builds the decimal
// text from that integer, so a shown value never carries floating-point
// noise. Texts always use "." and no thousands separators, whatever the
// locale.

#include <QString>
#include <QVariant>

// x rounded to n decimals plus 10^-(n+3), so that a later truncation or
// shortest-text conversion keeps the last wanted digit (RoundDecimals(2,
// 3.14159) is 3.14001); 0 stays 0. A negative x is rounded as its absolute
// value and nudged away from zero.
double RoundDecimals(int n, double x);
// |x| rounded to n decimals with exactly n decimals (no point for n = 0), "-"
// in front when x < 0, also when the digits are all 0 ("-0.00").
QString FormatDecimals(int n, double x);
// x rounded to 2 decimals with exactly two decimals ("3.00", "-1.24").
QString FormatTwoDecimals(float x);
// FormatTwoDecimals of the number read from the text.
QString FormatTextTwoDecimals(const QString &numberText);
// "0" when |x| <= 0.000001; for n < 1 the whole number x rounds to;
// otherwise the shortest text of x rounded to n decimals ("2.5", "2.718").
QString RoundToText(double x, int n);
// RoundToText read back as a real.
double RoundValue(double x, int n);
// At most four decimals: a longer text is rounded to four decimals (a result
// ending in "99" is carried up: 2.4999 gives 2.5), then trailing zeros after
// the "." are dropped ("5.00" gives "5."). With emptyForZero, "0" gives "".
QString FormatUpTo4Decimals(const QString &numberText, bool emptyForZero);
// Trimmed; with a ".", trailing "0" characters and then a final "." removed.
QString TrimTrailingZeros(const QString &text);
// Whole part of the number, plus 1 when the fraction is at least 0.5
// (negative values are cut toward zero: "-2.7" gives "-2").
QString RoundTextToInt(const QString &numberText);
// The smallest integer not below x. Throws std::range_error beyond the
// 32-bit range.
int CeilInt(float x);
// A number with an optional "n/d" fraction, other characters dropped first
// ("3/4" gives 0.75, "5/8 in" 0.625, "1 1/2" 1.5); 0 for empty text, a zero
// denominator or digits that do not form a number.
double ParseFractionText(const QString &text);
// ParseFractionText of the value's text; 0 for null.
double VarParseFraction(const QVariant &value);
// True when ParseFractionText of the value's trimmed text is above 0.
bool VarFractionPositive(const QVariant &value);
