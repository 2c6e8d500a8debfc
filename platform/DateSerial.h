#pragma once
// Dates as day serial numbers counted from 1899-12-30 (day 0), with the time of
// day as the fraction. This is how the schedule stores and compares dates, and
// how date columns reach the program from either database.

#include <QMetaType>
#include <QString>

class QDate;
class QDateTime;

struct TDateTime {
    double value = 0.0;
    TDateTime() = default;
    explicit TDateTime(double v) : value(v) {}
    bool operator==(const TDateTime &o) const { return value == o.value; }
};
Q_DECLARE_METATYPE(TDateTime)

// Julian day number of day 0 (1899-12-30).
constexpr qint64 kDateSerialJulianBase = 2415019;

// Calendar fields of a serial. The day is the serial truncated toward zero and
// the time of day its absolute fraction, as the classic date-time type read it.
struct DateSerialParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

double EncodeDateSerial(int year, int month, int day);
double EncodeTimeSerial(int hour, int minute, int second, int msec = 0);
// Combines a day number and a time fraction the way the classic type does
// (negative days carry the time away from zero).
double CombineDateSerial(double dayNumber, double timeFraction);
// A serial that is not finite or lies beyond +-1e11 days (far past any
// calendar the program shows) gives the parts of day 0.
DateSerialParts DecodeDateSerial(double serial);
// True for a serial within 0100-01-01 00:00 .. 9999-12-31 23:59:59.999 once
// rounded to the millisecond: the dates the classic date type and both
// stores hold.
bool DateSerialInRange(double serial);
double DateSerialFromQDate(const QDate &d);
double DateSerialFromQDateTime(const QDateTime &dt);   // wall clock fields
QDate DateSerialToQDate(double serial);
QDateTime DateSerialToQDateTime(double serial);         // wall clock, no zone

// The text a date is stored as in both databases: "yyyy-MM-dd HH:mm:ss.zzz".
QString DateSerialToStorageText(double serial);
// Reads "yyyy-MM-dd", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH:mm:ss[.f...]" and the
// same with "T" between date and time. False for anything else.
bool StorageTextToDateSerial(const QString &text, double &serial);
