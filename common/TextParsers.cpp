/*
 * Reads numbers, dates, times and hours from loosely written text or field values, giving 0 (or
 * today's date for some date forms) instead of raising on text it cannot read. Numeric variants
 * are read as numbers, not through their text. Date attempts go through TryReadShortDate under a
 * SuppressErrorReportsGuard, and times are added as fractions of a day.
 */
#include "common/TextParsers.h"

#include "common/DateTexts.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/ValueConversions.h"

#include <climits>
#include <cmath>

namespace {

// The text's first character is a digit, or "-" followed by a digit.
bool StartsWithNumber(const QString &t)
{
    if (t.isEmpty())
        return false;
    if (IsDigitChar(t.at(0)))
        return true;
    return t.at(0) == QLatin1Char('-') && t.size() > 1 && IsDigitChar(t.at(1));
}

QString DigitsOf(const QString &text)
{
    QString out;
    for (QChar c : text)
        if (IsDigitChar(c))
            out += c;
    return out;
}

// The day-half suffix rule of the hour readers.
double ApplyDayHalf(const QString &t, double hours)
{
    // "7:30 PM" becomes 19.5 and "12:15 AM" becomes 0.25; the suffix must be upper case and at the
    // very end, and an hour of 12 with PM is left as it is.
    if (t.endsWith(QLatin1String("PM")) && !t.startsWith(QLatin1String("12")))
        return hours + 12.0;
    if (t.startsWith(QLatin1String("12")) && t.endsWith(QLatin1String("AM")))
        return hours - 12.0;
    return hours;
}

// Hours from a number of hours or from h:mm ("7:3" is 7:03), with the
// seconds of h:mm:ss when asked for, then the day-half suffix.
double ClockHours(const QString &text, bool withSeconds)
{
    const QString t = TrimBlanksAndControls(text);
    double hours = 0.0;
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        hours = ParseNumber(t);
    } else {
        // Only the two characters after a colon are read as minutes or seconds, so "7:3" gives
        // 7.05 hours and "7:30 PM" reads "30".
        hours = ParseNumber(t.left(colon)) + ParseNumber(t.mid(colon + 1, 2)) / 60.0;
        const qsizetype second = withSeconds ? t.indexOf(QLatin1Char(':'), colon + 1) : -1;
        if (second >= 0)
            hours += ParseNumber(t.mid(second + 1, 2)) / 3600.0;
    }
    return ApplyDayHalf(t, hours);
}

const char *const kMonthNames[] = {"January", "February", "March",     "April",
                                   "May",     "June",     "July",      "August",
                                   "September", "October", "November", "December"};

} // namespace

int ParseIntText(const QVariant &value)
{
    if (IsNumberVariant(value)) {
        // A number is cut toward zero; its text could be in exponent form
        // ("1E-5"), which would read as its first digit.
        const double v = std::trunc(VarToFloatDef(value));
        // Cut toward zero: 3.9 gives 3 and -3.9 gives -3; a value outside the int range gives 0.
        return v >= INT_MIN && v <= INT_MAX ? int(v) : 0;
    }
    QString t = VarToTrimmedStr(value);
    const qsizetype dot = t.indexOf(QLatin1Char('.'));
    // Everything from the first dot on is dropped, and the digit run stops at the first other
    // character: "12.9" gives 12, "-7abc" gives -7.
    if (dot >= 0)
        t.truncate(dot);
    if (!StartsWithNumber(t))
        return 0;
    qsizetype end = 1;
    while (end < t.size() && IsDigitChar(t.at(end)))
        ++end;
    bool ok = false;
    const int v = t.left(end).toInt(&ok, 10);
    // A run beyond the 32-bit range reads as 0, never as a part of itself.
    return ok ? v : 0;
}

double ParseNumber(const QVariant &value)
{
    if (IsNumberVariant(value))
        return VarToFloatDef(value);   // not through its text: "1E-5" would read as 1
    QString s = VarToStrDef(value);
    if (s.isEmpty())
        s = QStringLiteral("0");
    if (s.startsWith(QLatin1Char('.')))
        s.prepend(QLatin1Char('0'));
    const QString t = TrimBlanksAndControls(s);
    if (t.isEmpty())
        return 0.0;
    const QChar c0 = t.at(0);
    // A minus must be followed directly by a digit; any other start but a digit or a dot gives 0.
    if (c0 == QLatin1Char('-')) {
        if (!StartsWithNumber(t))
            return 0.0;
    } else if (!IsDigitChar(c0) && c0 != QLatin1Char('.')) {
        return 0.0;
    }

    const qsizetype slash = t.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        if (slash == t.size() - 1)
            return ParseIntText(t.left(slash));
        // Mixed number: whole, a blank, the numerator's digits, "/", denominator.
        qsizetype numStart = slash;
        while (numStart > 0 && IsDigitChar(t.at(numStart - 1)))
            --numStart;
        // A mixed number needs digits right before the slash and a blank before those: "-1 1/2"
        // gives whole -1, numerator 1, denominator 2.
        if (numStart < slash && numStart > 0 && t.at(numStart - 1) == QLatin1Char(' ')) {
            const QString wholeText = t.left(numStart - 1);
            const int whole = ParseIntText(wholeText);
            const int numerator = ParseIntText(t.mid(numStart, slash - numStart));
            const int denominator = ParseIntText(t.mid(slash + 1));
            if (denominator == 0)
                return whole;
            const double fraction = double(numerator) / double(denominator);
            // "-1 1/2" is minus one and a half, not -1 + 0.5.
            if (TrimBlanksAndControls(wholeText).startsWith(QLatin1Char('-')))
                return whole - fraction;
            return whole + fraction;
        }
        // Plain fraction; the denominator's reading stops at any further "/".
        const int numerator = ParseIntText(t.left(slash));
        const int denominator = ParseIntText(t.mid(slash + 1));
        if (denominator == 0)
            return numerator;
        // "3/4" gives 0.75; "1 /2" has no digits right before the slash, so it reads
        // ParseIntText("1 ") over 2, giving 0.5.
        return double(numerator) / double(denominator);
    }

    qsizetype end = 1;
    while (end < t.size() && (IsDigitChar(t.at(end)) || t.at(end) == QLatin1Char('.')))
        ++end;
    // The run keeps digits and dots after the first character; a second dot and what follows are
    // cut, so "1.2.3" reads 1.2 and "5." reads 5.
    QString run = t.left(end);
    const qsizetype firstDot = run.indexOf(QLatin1Char('.'));
    if (firstDot < 0) {
        run += QStringLiteral(".0");
    } else {
        run += QStringLiteral("0000");
        const qsizetype secondDot = run.indexOf(QLatin1Char('.'), firstDot + 1);
        if (secondDot >= 0)
            run.truncate(secondDot);
    }
    bool ok = false;
    const double v = run.toDouble(&ok);   // locale-free, "." as the point
    return ok ? v : 0.0;
}

double ParseDate(const QVariant &value)
{
    const QString whole = VarToTrimmedStr(value);
    if (whole.isEmpty())
        return 0.0;
    SuppressErrorReportsGuard quiet;

    // Only the text before the first blank is tried as a short date, first as written and then
    // with dashes as slashes; the third try uses the whole text with dots as slashes.
    QString first = whole;
    const qsizetype blank = first.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        first.truncate(blank);
    double d = 0.0;
    if (TryReadShortDate(first, d))
        return d;
    if (TryReadShortDate(QString(first).replace(QLatin1Char('-'), QLatin1Char('/')), d))
        return d;
    if (TryReadShortDate(QString(whole).replace(QLatin1Char('.'), QLatin1Char('/')), d))
        return d;

    const QString undashed = QString(whole).remove(QLatin1Char('-'));
    // Six characters once dashes are gone are taken as two-digit month, day and year: "03-15-24"
    // is tried as "03/15/24", and today's date is returned when that fails.
    if (undashed.size() == 6) {
        const QString mdy = undashed.mid(0, 2) + QLatin1Char('/') + undashed.mid(2, 2)
                            + QLatin1Char('/') + undashed.mid(4, 2);
        return TryReadShortDate(mdy, d) ? d : Today();
    }
    for (int m = 0; m < 12; ++m) {
        const QString name = QString::fromLatin1(kMonthNames[m]);
        // The first month name in list order wins; the day is the digits among the next two
        // characters, the year the digits after them or the current year: "March 5 2024" is tried
        // as "03/5/2024".
        const qsizetype pos = undashed.indexOf(name);   // as written, case counts
        if (pos < 0)
            continue;
        const QString rest = TrimBlanksAndControls(QString(undashed).remove(pos, name.size()));
        const QString day = DigitsOf(rest.left(2));
        QString year = DigitsOf(rest.mid(2));
        if (year.isEmpty())
            year = QString::number(CurrentYear());
        const QString mdy = QString::number(m + 1).rightJustified(2, QLatin1Char('0'))
                            + QLatin1Char('/') + day + QLatin1Char('/') + year;
        return TryReadShortDate(mdy, d) ? d : Today();
    }
    return Today();
}

double ParseDateTime(const QVariant &value)
{
    const QString t = VarToTrimmedStr(value);
    // These texts read as 0, as does any text starting with "12:00:00".
    if (t.isEmpty() || t == QLatin1String("12/30/1899 12:00:00 AM")
        || t == QLatin1String("-700000") || t.left(8) == QLatin1String("12:00:00"))
        return 0.0;
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    const QString datePart = blank >= 0 ? t.left(blank) : t;
    if (datePart == QLatin1String("/"))
        return 0.0;
    SuppressErrorReportsGuard quiet;
    double result = 0.0;
    if (!TryReadShortDate(datePart, result))
        result = 0.0;
    // The time is added even when the date part fails, so a text with an unreadable date yields
    // only its time fraction.
    if (blank >= 0)
        result += ParseTimeOfDay(t.mid(blank + 1));
    return result;
}

double ParseTimeOfDay(const QVariant &value)
{
    const QString t = VarToTrimmedStr(value);
    if (t.isEmpty() || t.compare(QLatin1String("12:00:00 AM"), Qt::CaseInsensitive) == 0)
        return 0.0;
    const qsizetype c1 = t.indexOf(QLatin1Char(':'));
    const qsizetype c2 = c1 >= 0 ? t.indexOf(QLatin1Char(':'), c1 + 1) : -1;
    // Seconds are required: "7:30 PM" has one colon and gives 0.
    if (c2 < 0)
        return 0.0;
    int hours = ParseIntText(t.left(c1));
    const int minutes = ParseIntText(t.mid(c1 + 1, c2 - c1 - 1));
    const int seconds = ParseIntText(t.mid(c2 + 1, 2));
    // The day half starts four characters after the second colon, so it needs two-digit seconds
    // and one blank: "7:05:09 PM" gives 19 hours, 5 minutes and 9 seconds, over 24.
    const QString half = t.mid(c2 + 4);
    if (half == QLatin1String("PM") && hours >= 1 && hours <= 11)
        hours += 12;
    else if (half == QLatin1String("AM") && hours == 12)
        hours = 0;
    return (hours + minutes / 60.0 + seconds / 3600.0) / 24.0;
}

double ParseHoursText(const QString &text)
{
    return ClockHours(text, false);
}

double ParseClockToHours(const QString &text)
{
    return ClockHours(text, true);
}

bool IsValidDateText(const QVariant &value)
{
    SuppressErrorReportsGuard quiet;
    double d = 0.0;
    return TryReadShortDate(VarToTrimmedStr(value), d);
}
