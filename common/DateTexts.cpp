/*
 * Converts day serials to and from the program's fixed US texts and keys, and supplies the clock.
 * The formatters pass each serial through DecodeInRange or DayAndMs first, so a non-finite or
 * out-of-range serial yields a fixed fallback text and never reaches the calendar code. The
 * readers match whole texts against anchored regular expressions and build serials through QDate
 * or EncodeTimeSerial. Now() consults a process-wide test clock held in two atomics, which
 * SetTestClock, ClearTestClock and ScopedTestClock change. Today, CurrentYear and therefore
 * two-digit-year reading all follow that clock.
 */
#include "common/DateTexts.h"

#include "common/Rounding.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <atomic>
#include <cmath>

namespace {

constexpr qint64 kMsPerDay = 86400000;
// 0001-01-01 and the day after 9999-12-31 as serials.
constexpr double kFirstSerial = -693593.0;
constexpr double kEndSerial = 2958466.0;

// Test clock state: while the flag is set, Now() returns g_testClock. Both are atomics, so the
// clock can be set on one thread and read on another without a data race.
std::atomic<bool> g_testClockSet{false};
std::atomic<double> g_testClock{0.0};

// Day number and milliseconds into the day, the time taken from the absolute
// fraction and rounded to the millisecond (a round-up to midnight moves to the
// next day), as the stored date-time reads.
bool DayAndMs(double serial, qint64 &days, qint64 &ms)
{
    // Both outputs are zeroed first, so a rejected serial leaves day 0 at midnight; ClockOf
    // ignores the result and therefore reads 0:00:00 for NaN or infinity.
    days = 0;
    ms = 0;
    // Refusing magnitudes above 1e12 keeps the trunc and llround results well inside qint64.
    if (!std::isfinite(serial) || std::fabs(serial) > 1e12)
        return false;
    days = qint64(std::trunc(serial));
    // The time is taken from the absolute fraction because days is truncated toward zero: -1.25
    // gives days -1 and ms 0.25 × 86400000 = 21600000, six o'clock.
    ms = qint64(std::llround(std::fabs(serial - double(days)) * double(kMsPerDay)));
    // Rounding can reach a full day: 1.9999999999 rounds to 86400000 ms and becomes day 2 at 0 ms,
    // while a negative serial carries to the day below.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += serial < 0 ? -1 : 1;
    }
    return true;
}

// Calendar fields of a serial within 0001-01-01 .. 9999-12-31.
bool DecodeInRange(double serial, DateSerialParts &p)
{
    // The lower bound sits one day below kFirstSerial because a negative serial's day is its
    // truncated part, so -693593.5 still falls on day -693593; the decoded year is then checked
    // again.
    if (!std::isfinite(serial) || serial <= kFirstSerial - 1.0 || serial >= kEndSerial)
        return false;
    p = DecodeDateSerial(serial);
    return p.year >= 1 && p.year <= 9999;
}

// Hour, minute and second of a serial's time of day, with the milliseconds dropped.
struct Clock {
    int hour = 0, minute = 0, second = 0;
};

Clock ClockOf(double serial)
{
    qint64 days = 0, ms = 0;
    DayAndMs(serial, days, ms);
    Clock c;
    // After DayAndMs, ms is below 86400000, so hour stays within 0..23.
    c.hour = int(ms / 3600000);
    c.minute = int(ms / 60000 % 60);
    c.second = int(ms / 1000 % 60);
    return c;
}

// The date of a value for the date texts; false when blank or past 9999.
bool ValueDate(const QVariant &value, DateSerialParts &p)
{
    const double d = VarToDateDef(value);
    // The negated comparison also rejects NaN. Serial 2.0 is 1900-01-01 when day 0 is 1899-12-30,
    // so earlier serials and pure times of day count as blank.
    if (!(d >= 2.0))
        return false;
    return DecodeInRange(d, p);
}

QString TwoDigits(int n)
{
    // Pads to at least two digits without truncating: 5 gives "05", while 123 stays "123".
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

bool ReadClockText(const QString &text, double &fraction)
{
    static const QRegularExpression re(QStringLiteral(
        "^([0-9]{1,2}):([0-9]{1,2})(?::([0-9]{1,2}))?(?:[ \\t]*([AaPp])[Mm])?$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    int h = m.captured(1).toInt();
    const int n = m.captured(2).toInt();
    const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    const QString half = m.captured(4).toUpper();
    // The regex bounds only the digit counts, so the ranges are checked here: "7:60" fails.
    if (n > 59 || s > 59)
        return false;
    if (half.isEmpty()) {
        if (h > 23)
            return false;
    } else {
        // With an AM/PM marker the hour must be 0..12: "12:30 AM" becomes 0:30, "12:05 PM" stays
        // 12:05, "1:00 pm" becomes 13:00 and "0:15 AM" stays 0:15.
        if (h > 12)
            return false;
        if (half == QLatin1String("P") && h < 12)
            h += 12;
        else if (half == QLatin1String("A") && h == 12)
            h = 0;
    }
    fraction = EncodeTimeSerial(h, n, s);
    return true;
}

} // namespace

// --- The clock -------------------------------------------------------------

double Now()
{
    // While the flag is set, the wall clock is not consulted at all.
    if (g_testClockSet.load())
        return g_testClock.load();
    return DateSerialFromQDateTime(QDateTime::currentDateTime());
}

double Today()
{
    return std::floor(Now());
}

int CurrentYear()
{
    return DecodeDateSerial(Today()).year;
}

void SetTestClock(double serial)
{
    // The value is stored before the flag is raised, so a reader that sees the flag set also sees
    // the new value.
    g_testClock.store(serial);
    g_testClockSet.store(true);
}

void ClearTestClock()
{
    g_testClockSet.store(false);
}

// The previous state is captured before SetTestClock overwrites it, so nested scopes unwind back
// to each other's values.
ScopedTestClock::ScopedTestClock(double serial)
    : m_wasSet(g_testClockSet.load()), m_previous(g_testClock.load())
{
    SetTestClock(serial);
}

ScopedTestClock::~ScopedTestClock()
{
    // A clock that was clear before is cleared again rather than set back to the stale stored
    // value.
    if (m_wasSet)
        SetTestClock(m_previous);
    else
        ClearTestClock();
}

// --- Fixed texts -----------------------------------------------------------

QString ShortDateText(double serial)
{
    DateSerialParts p;
    if (!DecodeInRange(serial, p))
        return QStringLiteral("0/0/0000");
    // Month and day are not padded, while the year is padded to four digits: March 4 of year 5
    // gives "3/4/0005".
    return QStringLiteral("%1/%2/%3")
        .arg(p.month)
        .arg(p.day)
        .arg(p.year, 4, 10, QLatin1Char('0'));
}

QString LongTimeText(double serial)
{
    const Clock c = ClockOf(serial);
    // Hour 0 reads as 12 AM, hour 12 as 12 PM and hour 13 as 1 PM.
    const int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    return QStringLiteral("%1:%2:%3 %4")
        .arg(h12)
        .arg(TwoDigits(c.minute), TwoDigits(c.second),
             c.hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString DateTimeText(double serial)
{
    DateSerialParts p;
    // An out-of-range serial goes to ShortDateText, which gives "0/0/0000".
    if (!DecodeInRange(serial, p))
        return ShortDateText(serial);
    const bool dayZero = p.year == 1899 && p.month == 12 && p.day == 30;
    const bool midnight = p.hour == 0 && p.minute == 0 && p.second == 0;
    // Day zero is tested before midnight, so any time on 1899-12-30, midnight included, prints
    // without a date.
    if (dayZero)
        return LongTimeText(serial);
    if (midnight)
        return ShortDateText(serial);
    return ShortDateText(serial) + QLatin1Char(' ') + LongTimeText(serial);
}

bool TryReadShortDate(const QString &text, double &serial)
{
    static const QRegularExpression re(
        QStringLiteral("^([0-9]{1,2})/([0-9]{1,2})(?:/([0-9]+))?$"));
    const auto m = re.match(TrimBlanksAndControls(text));
    if (!m.hasMatch())
        return false;
    const int month = m.captured(1).toInt();
    const int day = m.captured(2).toInt();
    const QString yearText = m.captured(3);
    int year = 0;
    // A missing year group takes the year from the clock, including the test clock.
    if (!m.hasCaptured(3) || yearText.isEmpty()) {
        year = CurrentYear();
    } else if (yearText.size() <= 2) {
        // A two-digit year falls into the 100-year window that starts 50 years back. With the
        // clock in 2030 the base is 1980, so "05" first gives 1905, which is below the base and
        // moves to 2005, while "85" stays 1985.
        const int centuryBase = CurrentYear() - 50;
        year = yearText.toInt() + centuryBase / 100 * 100;
        if (year < centuryBase)
            year += 100;
    } else if (yearText.size() == 4) {
        year = yearText.toInt();
    } else {
        // A year of three digits, or of more than four, is refused.
        return false;
    }
    const QDate d(year, month, day);
    // QDate rejects year 0 and dates such as 2/30, and the explicit bounds hold the year to
    // 1..9999.
    if (!d.isValid() || year < 1 || year > 9999)
        return false;
    serial = DateSerialFromQDate(d);
    return true;
}

bool TryReadDateTimeText(const QString &text, double &serial)
{
    const QString t = TrimBlanksAndControls(text);
    if (t.isEmpty())
        return false;
    double date = 0.0, time = 0.0;
    // Only the first blank splits the text. If the part before it is no date, the whole text is
    // retried as a date and then as a time, so "7:05 PM" reads as a time.
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    if (blank >= 0 && TryReadShortDate(t.left(blank), date)) {
        // Once a date has been read before the blank, the rest must be a time: "3/4/2021 noon"
        // fails and does not fall back.
        if (!ReadClockText(TrimBlanksAndControls(t.mid(blank + 1)), time))
            return false;
        serial = CombineDateSerial(date, time);
        return true;
    }
    if (TryReadShortDate(t, date)) {
        serial = date;
        return true;
    }
    if (ReadClockText(t, time)) {
        serial = time;
        return true;
    }
    return false;
}

// --- Date and time texts ---------------------------------------------------

int DateToYMDInt(const QVariant &value)
{
    DateSerialParts p;
    if (!ValueDate(value, p))
        return 0;
    // For example, 2021-03-04 gives 20210304.
    return p.year * 10000 + p.month * 100 + p.day;
}

QString DateToYMDStr(const QVariant &value)
{
    return QString::number(DateToYMDInt(value));
}

double YMDIntToDate(int key)
{
    if (key <= 0)
        return NoDate;
    const QString s = QString::number(key);
    // Key 20210304 becomes "03/04/2021" and is validated by TryReadShortDate. A key of fewer than
    // eight digits, such as 210304, becomes "04//2103", which fails and gives NoDate.
    const QString mdy = s.mid(4, 2) + QLatin1Char('/') + s.mid(6, 2) + QLatin1Char('/') + s.left(4);
    double serial = 0.0;
    return TryReadShortDate(mdy, serial) ? serial : NoDate;
}

QString DateToMDYDashStr(const QVariant &value)
{
    DateSerialParts p;
    if (!ValueDate(value, p))
        return QString();
    return TwoDigits(p.month) + QLatin1Char('-') + TwoDigits(p.day) + QLatin1Char('-')
           + QString::number(p.year).rightJustified(4, QLatin1Char('0'));
}

QString DateToMonthDayStr(const QVariant &value)
{
    DateSerialParts p;
    if (!ValueDate(value, p))
        return QString();
    return TwoDigits(p.month) + QLatin1Char('/') + TwoDigits(p.day);
}

QString DateTimeShortStr(const QString &text)
{
    // Blank text returns empty before ParseDateTime is called, and an unreadable or out-of-range
    // result also gives empty text.
    if (TrimBlanksAndControls(text).isEmpty())
        return QString();
    DateSerialParts p;
    if (!DecodeInRange(ParseDateTime(text), p))
        return QString();
    // The year is cut to two digits with year % 100, so 2005 and 1905 both print "05".
    return TwoDigits(p.month) + QLatin1Char('/') + TwoDigits(p.day) + QLatin1Char('/')
           + TwoDigits(p.year % 100) + QLatin1Char(' ') + TwoDigits(p.hour) + QLatin1Char(':')
           + TwoDigits(p.minute);
}

QString TimeToHMSStr(const QVariant &value)
{
    double serial = 0.0;
    // A value that does not convert gives empty text. The time is first rounded to the millisecond
    // by ClockOf, and then the milliseconds are dropped.
    if (!TryVarToDateTime(value, serial))
        return QString();
    const Clock c = ClockOf(serial);
    return TwoDigits(c.hour) + QLatin1Char(':') + TwoDigits(c.minute) + QLatin1Char(':')
           + TwoDigits(c.second);
}

QString TimeToHHNNStr(const QVariant &value)
{
    const double d = VarToDateDef(value);
    // Unlike TimeToHMSStr, this goes through VarToDateDef and the same 2.0 blank test that
    // ValueDate uses.
    if (!(d >= 2.0))
        return QStringLiteral("0000");
    const Clock c = ClockOf(d);
    return TwoDigits(c.hour) + TwoDigits(c.minute);
}

QString HoursToHMM(double hours)
{
    if (!std::isfinite(hours))
        return QStringLiteral("0:00");
    // Worked out on the magnitude, so that -0.5 reads -0:30, not 0:30.
    const double magnitude = std::fabs(hours);
    double whole = std::trunc(magnitude);
    int minutes = int(RoundHalfEven(static_cast<long double>(magnitude - whole) * 60.0L));
    // Minutes that round to 60 carry into the hours: 0.99999 hours gives 59.9994 minutes, which
    // rounds to 60 and reads "1:00".
    if (minutes >= 60) {
        whole += 1.0;
        minutes = 0;
    }
    const QString text = VarToGroupedIntStr(whole) + QLatin1Char(':') + TwoDigits(minutes);
    // The sign is shown only when something nonzero is printed: -0.001 hours rounds to 0 minutes
    // and reads "0:00", not "-0:00".
    return hours < 0 && (whole > 0 || minutes > 0) ? QLatin1Char('-') + text : text;
}

QString WeekdayName(double date)
{
    static const char *const names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    qint64 days = 0, ms = 0;
    // A non-finite or huge serial gives empty text.
    if (!DayAndMs(date, days, ms))
        return QString();
    // Day 0 (1899-12-30) was a Saturday.
    const qint64 index = ((days % 7) + 7 + 6) % 7;
    return QString::fromLatin1(names[index]);
}

double UtcToLocal(double utc)
{
    DateSerialParts p;
    if (!DecodeInRange(utc, p))
        return utc;
    // The decoded parts are rebuilt as a UTC QDateTime, and toLocalTime applies the machine's zone
    // rules, daylight saving included, for that instant.
    const QDateTime u(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec),
                      Qt::UTC);
    const QDateTime local = u.toLocalTime();
    if (!u.isValid() || !local.isValid())
        return utc;
    return DateSerialFromQDateTime(local);
}

QString BoolToDigit(bool flag)
{
    return flag ? QStringLiteral("1") : QStringLiteral("0");
}
