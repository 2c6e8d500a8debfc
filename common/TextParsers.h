#pragma once
// Numbers, fractions, dates, clock times and hour quantities read from free
// text the way shop users type them. None of them throws.

#include <QString>
#include <QVariant>

// True for the digits "0" to "9" only (not the digits of other scripts).
inline bool IsDigitChar(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Integer from the leading digits of the value's trimmed text, cut at its
// first ".": "12.9" -> 12, "-7kg" -> -7; 0 for text that does not start with
// a digit or "-" and a digit, and for a run beyond the 32-bit range. A number
// value is cut toward zero (0 outside the 32-bit range).
int ParseIntText(const QVariant &value);
// Real read from text, with fractions: "12.5 ft" -> 12.5, "3/4" -> 0.75,
// "1 15/16" -> 1.9375, "-1 1/2" -> -1.5, "5/0" -> 5, "7/" -> 7, "1,250" -> 1,
// "1.2.3" -> 1.2; 0 for text that does not start with a digit, "." or "-"
// and a digit. A number value gives itself.
double ParseNumber(const QVariant &value);
// Date typed by a user: the short date (the text before the first blank),
// the same with "-" read as "/", the whole text with "." read as "/", six
// digits as MMDDYY, or a month name ("January" ... "December", as written)
// with the day before and the year after; today when nothing fits (a month
// name or six characters that make no valid date included). 0 for empty text.
double ParseDate(const QVariant &value);
// Date-time from a short date optionally followed by a blank and a time of
// day (ParseTimeOfDay). 0 for empty text, "/", "12/30/1899 12:00:00 AM",
// "-700000" and text starting "12:00:00"; an unreadable date part counts 0.
double ParseDateTime(const QVariant &value);
// Fraction of a day from hh:mm:ss optionally followed by a blank and "AM" or
// "PM"; 0 for empty text, "12:00:00 AM" in any case and text without two ":".
double ParseTimeOfDay(const QVariant &value);
// Hours from a number of hours or from h:mm ("7:3" is 7:03), optionally
// followed by AM or PM: "11:30 PM" -> 23.5, "12:15 AM" -> 0.25.
double ParseHoursText(const QString &text);
// Hours from h:mm or h:mm:ss, optionally followed by AM or PM.
double ParseClockToHours(const QString &text);
// True when the value's text reads as a short date.
bool IsValidDateText(const QVariant &value);
