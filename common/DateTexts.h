#pragma once
// Dates as day serials (platform/DateSerial.h) in the few fixed texts the
// program stores and shows, and the clock. Texts are US forms whatever the
// machine's locale: month/day/year with "/", English names, 12-hour clock
// with AM/PM in the long time.

#include <QString>
#include <QVariant>

// --- The clock -------------------------------------------------------------

// The local wall clock as a day serial (time of day as the fraction), or the
// test clock while one is set.
double Now();
// Now() without its time of day.
double Today();
// The year of Today().
int CurrentYear();
// Fixes Now() at the given serial until cleared (for tests).
void SetTestClock(double serial);
void ClearTestClock();

// Sets the test clock for its lifetime and puts the previous state back.
class ScopedTestClock {
public:
    explicit ScopedTestClock(double serial);
    ~ScopedTestClock();
    ScopedTestClock(const ScopedTestClock &) = delete;
    ScopedTestClock &operator=(const ScopedTestClock &) = delete;

private:
    bool m_wasSet;
    double m_previous;
};

// --- Fixed texts -----------------------------------------------------------

// "M/D/YYYY" (3/4/2021). A serial outside 1/1/0001..12/31/9999 (NoDate
// among them) or not finite gives "0/0/0000".
QString ShortDateText(double serial);
// "h:nn:ss AM" (12:00:00 AM, 6:30:05 PM); milliseconds are dropped.
QString LongTimeText(double serial);
// Short date, a blank and long time; the date left out on day 0 and the time
// left out at midnight, so day 0 at midnight reads "12:00:00 AM".
QString DateTimeText(double serial);

// Reads a short date: month/day/year with "/", one or two digits for month
// and day, the year as four digits or as one or two. A one- or two-digit
// year YY takes the century that puts it within [current year - 50,
// current year + 49] (with the clock in 2025: 75 -> 1975, 74 -> 2074).
// Month/day alone means the current year. Blanks around the text are
// allowed, nothing else. False for anything that is no valid date.
bool TryReadShortDate(const QString &text, double &serial);
// Reads "<short date>", "<short date> <time>" or "<time>", the time being
// h:nn or h:nn:ss, optionally followed by AM or PM (any case).
bool TryReadDateTimeText(const QString &text, double &serial);

// --- Date and time texts ---------------------------------------------------

// yyyymmdd of the value's date; 0 when blank (IsBlankDate) or past 9999.
int DateToYMDInt(const QVariant &value);
// DateToYMDInt as decimal text ("0" when blank).
QString DateToYMDStr(const QVariant &value);
// The date of a yyyymmdd key (month = characters 5-6, day 7-8, year 1-4 of
// its decimal text); NoDate when that is no valid date (0 included).
double YMDIntToDate(int key);
// "MM-DD-YYYY"; empty when blank.
QString DateToMDYDashStr(const QVariant &value);
// "MM/DD"; empty when blank (null, unreadable or before 1900-01-01).
QString DateToMonthDayStr(const QVariant &value);
// The date-time of ParseDateTime(text) as "mm/dd/yy hh:nn" (24-hour); empty
// for empty text.
QString DateTimeShortStr(const QString &text);
// "hh:nn:ss" (24-hour) of the value's time; empty when it does not convert
// to a date-time (null included).
QString TimeToHMSStr(const QVariant &value);
// "hhnn" of the value's time; "0000" when blank (so also for a pure time of day).
QString TimeToHHNNStr(const QVariant &value);
// Hours as h:mm: the whole hours truncated toward zero with thousands
// separators, the fraction as minutes rounded half to even (1.5 -> "1:30",
// 2.999 -> "3:00", 1234.25 -> "1,234:15"). Negative hours keep the sign on
// the hours only (-1.5 -> "-1:30", -0.5 -> "-0:30"); minutes that round to 60
// carry away from zero (-1.9999 -> "-2:00").
QString HoursToHMM(double hours);
// "Sunday" ... "Saturday".
QString WeekdayName(double date);
// A UTC date-time as local wall-clock time; the input unchanged when it
// cannot be converted.
double UtcToLocal(double utc);
// "1" or "0".
QString BoolToDigit(bool flag);
