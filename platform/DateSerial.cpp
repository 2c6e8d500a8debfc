/*
 * Converts between day serials and calendar fields, Qt dates and the stored text form. Every
 * decoder goes through DecodeDateSerial, which splits a serial into a day truncated toward zero
 * and a millisecond count taken from the absolute fraction. Encoders join a day and a time through
 * CombineDateSerial in the same way, so the time of a negative serial runs away from zero and
 * decoding gives back the same fields.
 */
#include "platform/DateSerial.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

namespace {
constexpr qint64 kMsPerDay = 86400000;
// Far inside both qint64 and QDate's day range.
constexpr double kDecodableDays = 1e11;
}

double EncodeDateSerial(int year, int month, int day)
{
    const QDate d(year, month, day);
    if (!d.isValid())
        return 0.0;
    return double(d.toJulianDay() - kDateSerialJulianBase);
}

// Milliseconds since midnight over the milliseconds of a day: 12:00:00.000 is 43200000 / 86400000
// = 0.5. Fields are not range-checked here; callers check them first.
double EncodeTimeSerial(int hour, int minute, int second, int msec)
{
    return double(qint64(hour) * 3600000 + qint64(minute) * 60000 + qint64(second) * 1000 + msec)
           / double(kMsPerDay);
}

double CombineDateSerial(double dayNumber, double timeFraction)
{
    // Example: day -1 with fraction 0.25 gives -1.25, which DecodeDateSerial reads back as
    // 1899-12-29 06:00.
    return dayNumber < 0 ? dayNumber - timeFraction : dayNumber + timeFraction;
}

DateSerialParts DecodeDateSerial(double serial)
{
    DateSerialParts p;
    if (!std::isfinite(serial) || std::fabs(serial) >= kDecodableDays)
        return p;
    // For -1.25, days is -1 and ms is llround(0.25 * 86400000) = 21600000, which is 06:00:00.000.
    qint64 days = qint64(std::trunc(serial));
    qint64 ms = qint64(std::llround(std::fabs(serial - double(days)) * double(kMsPerDay)));
    if (ms >= kMsPerDay) {   // rounding reached midnight of the next day
        ms -= kMsPerDay;
        // A serial such as 1.99999999999 rounds to 86400000 ms; it becomes 00:00 of day 2 rather
        // than a 24:00 time.
        days += serial < 0 ? -1 : 1;
    }
    const QDate d = QDate::fromJulianDay(days + kDateSerialJulianBase);
    p.year = d.year();
    p.month = d.month();
    p.day = d.day();
    p.hour = int(ms / 3600000);
    p.minute = int(ms / 60000 % 60);
    p.second = int(ms / 1000 % 60);
    p.msec = int(ms % 1000);
    return p;
}

// The numeric bounds are only a quick filter one day wide on each side; the year test after
// decoding gives the exact answer. For example, 2958466.0 passes the filter but decodes to
// 10000-01-01 and is rejected.
bool DateSerialInRange(double serial)
{
    // 0100-01-01 is day -657434, 9999-12-31 day 2958465; the time of a
    // negative day counts away from zero.
    if (!(serial > -657436.0 && serial < 2958467.0))
        return false;
    const DateSerialParts p = DecodeDateSerial(serial);
    return p.year >= 100 && p.year <= 9999;
}

double DateSerialFromQDate(const QDate &d)
{
    return d.isValid() ? double(d.toJulianDay() - kDateSerialJulianBase) : 0.0;
}

double DateSerialFromQDateTime(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0.0;
    const QTime t = dt.time();
    return CombineDateSerial(DateSerialFromQDate(dt.date()),
                             EncodeTimeSerial(t.hour(), t.minute(), t.second(), t.msec()));
}

QDate DateSerialToQDate(double serial)
{
    const DateSerialParts p = DecodeDateSerial(serial);
    return QDate(p.year, p.month, p.day);
}

QDateTime DateSerialToQDateTime(double serial)
{
    const DateSerialParts p = DecodeDateSerial(serial);
    return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second, p.msec));
}

QString DateSerialToStorageText(double serial)
{
    const DateSerialParts p = DecodeDateSerial(serial);
    // Any field that does not fit its fixed digit count, such as a negative year, goes through
    // asprintf so that nothing is cut off or overwritten.
    if (p.year < 0 || p.year > 9999 || p.month < 0 || p.month > 99 || p.day < 0 || p.day > 99 || p.hour < 0
        || p.hour > 99 || p.minute < 0 || p.minute > 99 || p.second < 0 || p.second > 99 || p.msec < 0
        || p.msec > 999)
        return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                                 p.minute, p.second, p.msec);
    // Written digit by digit: whole files of dates pass through here.
    char16_t text[23];
    // Writes value right to left into exactly `digits` places, padding with zeros: month 3 with 2
    // digits gives "03".
    auto put = [&](int at, int value, int digits) {
        for (int d = digits - 1; d >= 0; --d, value /= 10)
            text[at + d] = char16_t(u'0' + value % 10);
    };
    const struct {
        int value, digits;
        char16_t after;
    } parts[] = {{p.year, 4, u'-'},   {p.month, 2, u'-'},  {p.day, 2, u' '}, {p.hour, 2, u':'},
                 {p.minute, 2, u':'}, {p.second, 2, u'.'}, {p.msec, 3, 0}};
    int at = 0;
    for (const auto &part : parts) {
        put(at, part.value, part.digits);
        at += part.digits;
        if (part.after)
            text[at++] = part.after;
    }
    return QString(reinterpret_cast<const QChar *>(text), 23);
}

bool StorageTextToDateSerial(const QString &text, double &serial)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(-?\d{1,4})-(\d{1,2})-(\d{1,2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?\s*$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid())
        return false;
    int h = m.captured(4).toInt(), n = m.captured(5).toInt(), s = m.captured(6).toInt();
    QString frac = m.captured(7);
    // The fraction is padded and cut to three digits: ".5" gives 500 ms and ".1234" gives 123.
    // Missing time captures convert to 0.
    int ms = frac.isEmpty() ? 0 : (frac + QStringLiteral("00")).left(3).toInt();
    // The regex allows two digits for the hour and for the minutes, so values such as 25 or 60 are
    // rejected here.
    if (h > 23 || n > 59 || s > 59)
        return false;
    serial = CombineDateSerial(DateSerialFromQDate(d), EncodeTimeSerial(h, n, s, ms));
    return true;
}
