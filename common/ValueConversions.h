#pragma once
// Safe conversions of values as datasets, settings and callers hand them over
// (QVariant: null, integer, real, boolean, date-time (TDateTime) or text).
// None of them throws: a null or unconvertible value gives a fixed default.
//
// Texts are the fixed US forms whatever the machine's locale: "." as the
// decimal point, dates month/day/year. The text of a date-time value is
// "M/D/YYYY h:nn:ss AM", the date left out on day 0 and the time left out at
// midnight (day 0 at midnight reads "12:00:00 AM").
//
// Text read as a number: optional sign, digits with an optional "." part and
// an optional exponent, blanks around it allowed; no thousands separators.
// A boolean reads as 1 or 0 where a number is wanted (as the stores keep it).

#include <QString>
#include <QVariant>

// The blank date (a day serial far before any real date).
constexpr double NoDate = -700000.0;

// Integer; reals, date-times and numeric text round to the nearest integer
// with halves to the even neighbour (2.5 -> 2, 3.5 -> 4). 0 for null, for
// anything unconvertible and for results outside the 32-bit range.
int VarToIntDef(const QVariant &value);
// Real; 0.0 for null or anything unconvertible. A date-time gives its serial.
double VarToFloatDef(const QVariant &value);
// A number is true when not 0; text "True"/"False" in any case, or a number
// as text. False for null or anything else.
bool VarToBoolDef(const QVariant &value);
// The value's text without leading and trailing blanks and control
// characters; empty for null.
QString VarToTrimmedStr(const QVariant &value);
// The value's text, untrimmed; empty for null. Reals in general format
// (FloatToGeneralStr); a single-precision value with the fewest digits that
// read back as the same single (6.3f gives "6.3").
QString VarToStrDef(const QVariant &value);
// Date-time serial: NoDate for null, for the texts "12:00:00 AM" and
// "12:00:00 PM" (the texts of the date-time values 0 and 0.5) and for what does
// not convert. Text goes through ParseDateTime (so undated text gives 0);
// other values are taken as their real number.
double VarToDateDef(const QVariant &value);
// Decimal text of VarToIntDef; "0" for null or unconvertible values.
QString VarToIntStr(const QVariant &value);
// The whole part of the value rounded to 2 decimals, with thousands
// separators: 1234.5 -> "1,234", 2.999 -> "3". "0" for null or unconvertible.
QString VarToGroupedIntStr(const QVariant &value);
// The real in general format (FloatToGeneralStr); "0" when it is 0, null or
// not a number.
QString VarToFloatStr(const QVariant &value);
// Short-date text of VarToDateDef ("M/D/YYYY"); a blank value gives the text
// of the NoDate day, "0/0/0000".
QString VarToDateStr(const QVariant &value);
// True for a null (or invalid) value.
bool IsNullValue(const QVariant &value);
// True when the value is null, unconvertible or below 2 (before 1900-01-01):
// NoDate, day 0, day 1 and pure times of day are all blank.
bool IsBlankDate(const QVariant &value);
// The value as a real when VarToFloatDef of it is above 0, else a null
// (typed double) value.
QVariant PositiveToVar(const QVariant &value);

// Helpers shared with the other text routines.

// General number format: up to 15 significant digits, no trailing zeros,
// "." as the decimal point; exponent form ("1E20", "1.5E-10") only when the
// decimal exponent is above 15 or the number is below 0.0001.
QString FloatToGeneralStr(double x);
// Removes leading and trailing characters up to and including the blank
// (blanks and control characters).
QString TrimBlanksAndControls(const QString &text);
// Reads trimmed text as a real in the number form above; false otherwise.
bool TryReadNumberText(const QString &text, double &result);
// The plain conversion of a value to a date-time serial: numbers and
// date-times as they are, text only when it is a short date and/or a time
// of day ("3/4/2021", "3/4/2021 2:30 PM", "14:30:05"). False for null and
// anything else.
bool TryVarToDateTime(const QVariant &value, double &serial);
// The value holds an integer or a real (not null).
bool IsNumberVariant(const QVariant &value);
// The value holds a date-time (TDateTime, QDateTime, QDate or QTime).
bool IsDateTimeVariant(const QVariant &value);
