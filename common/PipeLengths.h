#pragma once
// Pipe lengths: inches held as single-precision reals, shown rounded to the
// quarter inch (whole, .25, .5, .75) and in the shop's feet-inch notation
// "F-I" (whole feet, "-", inches with at most two decimals, e.g. "2-6.25").

#include <QString>
#include <QVariant>

// The length rounded to the quarter inch after rounding it to 2 decimals:
// w + 1/8 gives w, w + 3/8 and w + 5/8 give w + 0.5, w + 7/8 gives w + 0.999
// (shown as the next whole inch while its whole part still belongs to w).
// A negative length is rounded as its absolute value.
float RoundToInchFraction(float inches);
// A text starting with a letter unchanged; otherwise the number rounded to
// the quarter inch in display form ("6", "6.25", "6.5", "6.75").
QString FormatInchFraction(const QString &inchText);
// Display form of a two-decimal inch text ("6.50" gives "6.5", "6.00" "6").
QString FormatRoundedInches(const QVariant &value);
// The inch text of a value: cleaned, rounded to the quarter inch, the sign
// kept; at most 0.04 in size shows "0" ("6.3" gives "6.25", "5.9" gives "6").
QString FormatInchText(const QVariant &value);
// FormatInchText with a final ".7" or ".2" completed to ".75" or ".25".
QString CompleteQuarterText(const QVariant &value);
// Trimmed text without leading zeros; a "+" or "-" after the first character
// removes every "+" or "-"; of "+", "-", "." and "\" only the first stays.
QString CleanNumberText(const QVariant &value);
// Whole feet of a length. Throws std::range_error beyond the 32-bit range.
int InchesToFeet(float inches);
// The inches beyond the whole feet, cut (not rounded) to 2 decimals; a
// remainder of exactly 12 gives 0.
float InchesRemainder(float inches);
// "F-I" text of a length. Inches that round up to a whole foot carry into
// the feet (11.9 gives "1-0"); a negative length gets "-" before its feet.
// Never throws: a length that is not finite, or whose whole feet do not fit
// in 32 bits, gives an empty text.
QString InchesToFeetInches(float inches);
// Inches of an "F-I" text ("2-6 1/2" gives 30.5); a text without "-" is
// read as inches; a leading "-" makes the length negative.
float FeetInchesToInches(const QString &text);
