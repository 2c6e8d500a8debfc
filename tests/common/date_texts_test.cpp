/*
 * Tests date helpers on serial day numbers, where 0 is 12/30/1899 at midnight and the fraction is
 * the time of day. The tests cover fixed US-style texts, reading dates with a two-digit-year
 * window tied to the clock, YYYYMMDD keys, time strings, hours as H:MM, weekday names, UTC to
 * local time, and the clock itself. ScopedTestClock pins Now() and nests, and ScopedTimeZone sets
 * TZ for one block.
 */
#include "common/DateTexts.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <QDateTime>
#include <cmath>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>

namespace {
// Wraps a serial as a TDateTime variant, so the helpers see a date type and not a plain number.
QVariant DT(double serial) { return QVariant::fromValue(TDateTime(serial)); }
// 44259 days after 12/30/1899 is March 4, 2021.
const double k20210304 = 44259.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string Describe(const QVariant &v)
{
    // Only used to label failing cases.
    return VarToStrDef(v).toStdString();
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
public:
    // Remembers whether TZ was set and its old value before overwriting it; tzset makes the C
    // library read TZ again.
    explicit ScopedTimeZone(const char *tz)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // An unset TZ is unset again rather than left set to an empty value.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};
} // namespace

TEST(DateTexts, FixedTexts)
{
    struct Case { double serial; const char *date; const char *time; const char *dateTime; };
    // The date is left out of the date-time text when it is the zero date, and the time when it is
    // midnight. -1.25 is day -1 plus 0.25, so 6 AM on 12/29/1899. One day past 12/31/9999, NoDate
    // and NaN all give the blank "0/0/0000".
    const Case cases[] = {
        {k20210304, "3/4/2021", "12:00:00 AM", "3/4/2021"},
        {k20210304 + 0.75, "3/4/2021", "6:00:00 PM", "3/4/2021 6:00:00 PM"},
        {k20210304 + 0.5, "3/4/2021", "12:00:00 PM", "3/4/2021 12:00:00 PM"},
        {k20210304 + 13.5 / 24, "3/4/2021", "1:30:00 PM", "3/4/2021 1:30:00 PM"},
        {k20210304 + 0.999999999999, "3/5/2021", "12:00:00 AM", "3/5/2021"},   // rounds to midnight
        {0.0, "12/30/1899", "12:00:00 AM", "12:00:00 AM"},
        {0.25, "12/30/1899", "6:00:00 AM", "6:00:00 AM"},
        {2.0, "1/1/1900", "12:00:00 AM", "1/1/1900"},
        {-1.25, "12/29/1899", "6:00:00 AM", "12/29/1899 6:00:00 AM"},
        {-693593.0, "1/1/0001", "12:00:00 AM", "1/1/0001"},
        {2958465.0, "12/31/9999", "12:00:00 AM", "12/31/9999"},
        {2958466.0, "0/0/0000", "12:00:00 AM", "0/0/0000"},
        {NoDate, "0/0/0000", "12:00:00 AM", "0/0/0000"},
        {kNaN, "0/0/0000", "12:00:00 AM", "0/0/0000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ShortDateText(c.serial).toStdString(), c.date) << c.serial;
        EXPECT_EQ(LongTimeText(c.serial).toStdString(), c.time) << c.serial;
        EXPECT_EQ(DateTimeText(c.serial).toStdString(), c.dateTime) << c.serial;
    }
}

TEST(DateTexts, ReadingShortDatesAndTimes)
{
    {
        ScopedTestClock clock(EncodeDateSerial(2025, 6, 15));
        struct Case { const char *text; bool ok; double serial; };
        // With the clock in 2025, two-digit years fall from 2025 - 50 = 1975 to 2025 + 49 = 2074.
        // So 75 reads as 1975 and 74 as 2074, and a date with no year takes the clock's year.
        const Case cases[] = {
            {"3/4/2021", true, k20210304},
            {"03/04/2021", true, k20210304},
            {"3/4/21", true, k20210304},
            {"1/2/75", true, EncodeDateSerial(1975, 1, 2)},   // current year - 50
            {"1/2/74", true, EncodeDateSerial(2074, 1, 2)},   // current year + 49
            {"1/2/5", true, EncodeDateSerial(2005, 1, 2)},
            {"3/4", true, EncodeDateSerial(2025, 3, 4)},
            {"2/29/2024", true, EncodeDateSerial(2024, 2, 29)},
            {"2/29/2025", false, 0},
            {"0/4/2021", false, 0},
            {"3/4/202", false, 0},
            {"3/4/20210", false, 0},
            {"3/4/0000", false, 0},
            {"003/4/2021", false, 0},
            {"3/4/2021 1:00", false, 0},
            {"3-4-2021", false, 0},
            {"", false, 0},
        };
        for (const auto &c : cases) {
            double serial = -1;
            EXPECT_EQ(TryReadShortDate(QString(c.text), serial), c.ok) << c.text;
            if (c.ok) {
                EXPECT_DOUBLE_EQ(serial, c.serial) << c.text;
            }
        }
    }
    {
        // The window moves with the clock.
        ScopedTestClock clock(EncodeDateSerial(2040, 1, 1));
        double serial = 0;
        // With the clock in 2040 the window is 1990 to 2089: 89 reads as 2089 and 90 as 1990.
        ASSERT_TRUE(TryReadShortDate(QString("1/2/89"), serial));
        EXPECT_DOUBLE_EQ(serial, EncodeDateSerial(2089, 1, 2));
        ASSERT_TRUE(TryReadShortDate(QString("1/2/90"), serial));
        EXPECT_DOUBLE_EQ(serial, EncodeDateSerial(1990, 1, 2));
    }

    struct Case { const char *text; bool ok; double serial; };
    // A time alone gives a bare fraction on the zero date. 12 AM is 0 and 12:30 am is 0.5 / 24. An
    // hour of 13 with PM is rejected.
    const Case dateTimes[] = {
        {"3/4/2021 2:30 PM", true, k20210304 + 14.5 / 24},
        {"3/4/2021 14:30:05", true, k20210304 + (14.5 + 5 / 3600.0) / 24},
        {"14:30:05", true, (14.5 + 5 / 3600.0) / 24},
        {"12:00 AM", true, 0.0},
        {"12:30 am", true, 0.5 / 24},
        {"3/4/2021", true, k20210304},
        {"3/4/2021 25:00", false, 0},
        {"13:00 PM", false, 0},
        {"3/4/2021 abc", false, 0},
        {"abc", false, 0},
    };
    for (const auto &c : dateTimes) {
        double serial = -1;
        EXPECT_EQ(TryReadDateTimeText(QString(c.text), serial), c.ok) << c.text;
        if (c.ok) {
            EXPECT_NEAR(serial, c.serial, 1e-9) << c.text;
        }
    }
}

TEST(DateTexts, DateKeysAndTexts)
{
    struct Case { QVariant v; int ymd; const char *dash; const char *monthDay; };
    // Dates before 1900-01-01, such as serial 1 or a pure time of 0.5, give key 0 and blank texts,
    // as do unreadable text and an empty variant.
    const Case cases[] = {
        {DT(k20210304), 20210304, "03-04-2021", "03/04"},
        {DT(k20210304 + 0.99), 20210304, "03-04-2021", "03/04"},
        {DT(EncodeDateSerial(2021, 12, 25)), 20211225, "12-25-2021", "12/25"},
        {DT(EncodeDateSerial(2021, 3, 7)), 20210307, "03-07-2021", "03/07"},
        {QString("3/4/2021"), 20210304, "03-04-2021", "03/04"},
        {DT(2), 19000101, "01-01-1900", "01/01"},
        {DT(1), 0, "", ""},                // before 1900-01-01: blank
        {DT(0.5), 0, "", ""},
        {DT(NoDate), 0, "", ""},
        {DT(2958466.0), 0, "", ""},       // past 9999
        {QVariant(), 0, "", ""},
        {QString("abc"), 0, "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DateToYMDInt(c.v), c.ymd) << Describe(c.v);
        // A blank date gives "0", since it is the number of key 0.
        EXPECT_EQ(DateToYMDStr(c.v), QString::number(c.ymd)) << Describe(c.v);
        EXPECT_EQ(DateToMDYDashStr(c.v).toStdString(), c.dash) << Describe(c.v);
        EXPECT_EQ(DateToMonthDayStr(c.v).toStdString(), c.monthDay) << Describe(c.v);
    }

    struct KeyCase { int key; double date; };
    // A key must be a real calendar date: 2023 has no February 29, month 13 is invalid, and 123
    // has too few digits, so each gives NoDate. Valid keys round-trip.
    const KeyCase keys[] = {
        {20210304, k20210304}, {19000101, 2.0},   {20240229, EncodeDateSerial(2024, 2, 29)},
        {20230229, NoDate},    {20211340, NoDate}, {0, NoDate}, {-20210304, NoDate},
        {123, NoDate},
    };
    for (const auto &c : keys) {
        EXPECT_DOUBLE_EQ(YMDIntToDate(c.key), c.date) << c.key;
        if (c.date != NoDate) {
            EXPECT_EQ(DateToYMDInt(DT(YMDIntToDate(c.key))), c.key) << c.key;
        }
    }
}

TEST(DateTexts, TimeTexts)
{
    struct Case { QVariant v; const char *hms; const char *hhnn; };
    // HHNN is "0000" whenever the date part is blank, even with a time of day, while HMS still
    // shows the time.
    const Case cases[] = {
        {DT(k20210304 + 0.75), "18:00:00", "1800"},
        {DT(k20210304 + 9.5 / 24), "09:30:00", "0930"},
        {DT(k20210304 + (23 + 59 / 60.0 + 59 / 3600.0) / 24), "23:59:59", "2359"},
        {DT(k20210304), "00:00:00", "0000"},
        {DT(0.5), "12:00:00", "0000"},          // a pure time of day is a blank date
        {0.25, "06:00:00", "0000"},
        {DT(-1.25), "06:00:00", "0000"},
        {QString("2:30 PM"), "14:30:00", "0000"},
        {QString("3/4/2021 2:30:00 PM"), "14:30:00", "1430"},
        {QString("abc"), "", "0000"},
        {QVariant(), "", "0000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TimeToHMSStr(c.v).toStdString(), c.hms) << Describe(c.v);
        EXPECT_EQ(TimeToHHNNStr(c.v).toStdString(), c.hhnn) << Describe(c.v);
    }

    ScopedTestClock clock(EncodeDateSerial(2025, 6, 15));
    struct ShortCase { const char *text; const char *expected; };
    // Unreadable text gives the zero date 12/30/1899 shortened to "12/30/99 00:00", while empty or
    // blank text gives an empty string.
    const ShortCase shorts[] = {
        {"3/4/2021 6:30:00 PM", "03/04/21 18:30"},
        {"12/25/1999", "12/25/99 00:00"},
        {"abc", "12/30/99 00:00"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto &c : shorts)
        EXPECT_EQ(DateTimeShortStr(QString(c.text)).toStdString(), c.expected) << c.text;
}

TEST(DateTexts, HoursToHMM)
{
    struct Case { double hours; const char *text; };
    // Hours round to whole minutes, ties to even. 2.999 h is 179.94 min, which becomes 180, so
    // "3:00". 1/120 h is half a minute, which becomes 0, and 3/120 h is 1.5 min, which becomes 2.
    const Case cases[] = {
        {1.5, "1:30"},
        {2.999, "3:00"},
        {1234.25, "1,234:15"},
        {0.9999, "1:00"},
        {2.0, "2:00"},
        {0.0, "0:00"},
        {0.1, "0:06"},
        {1.0 / 120, "0:00"},       // half a minute: to the even neighbour 0
        {3.0 / 120, "0:02"},       // one and a half minutes: to 2
        {1234567.5, "1,234,567:30"},
        {-1.5, "-1:30"},
        {-0.5, "-0:30"},           // below an hour the sign still shows
        {-1.0 / 120, "0:00"},      // rounds to nothing: no sign
        {-1234.75, "-1,234:45"},
        {-1.9999, "-2:00"},        // carries away from zero
        {kNaN, "0:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HoursToHMM(c.hours).toStdString(), c.text) << c.hours;
}

TEST(DateTexts, WeekdaysDigitsAndZones)
{
    const char *const week[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
    const double sunday = EncodeDateSerial(2024, 1, 7);
    // January 7, 2024 is a Sunday. The 0.3 shows the time of day is ignored, and 14 days check the
    // wrap over two weeks.
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(WeekdayName(sunday + i + 0.3).toStdString(), week[i % 7]) << i;
    EXPECT_EQ(WeekdayName(k20210304), QString("Thursday"));
    // Serial 0, 12/30/1899, is a Saturday, so 1 is Sunday and -1 is Friday.
    EXPECT_EQ(WeekdayName(0), QString("Saturday"));
    EXPECT_EQ(WeekdayName(1), QString("Sunday"));
    EXPECT_EQ(WeekdayName(-1), QString("Friday"));

    EXPECT_EQ(BoolToDigit(true), QString("1"));
    EXPECT_EQ(BoolToDigit(false), QString("0"));

    {
        // In POSIX TZ the sign is inverted, so -2 is two hours east. 12:00 UTC becomes 14:00, and
        // 23:00 UTC becomes 01:00 the next day.
        ScopedTimeZone tz("XYZ-2");   // two hours east of UTC, no daylight saving
        EXPECT_NEAR(UtcToLocal(k20210304 + 0.5), k20210304 + 14.0 / 24, 1e-9);
        EXPECT_NEAR(UtcToLocal(k20210304 + 23.0 / 24), k20210304 + 1 + 1.0 / 24, 1e-9);
    }
    {
        // US Eastern rules. Noon UTC in January is 7:00 under standard time, and in July it is
        // 8:00 under daylight time.
        ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_NEAR(UtcToLocal(EncodeDateSerial(2021, 1, 15) + 0.5),
                    EncodeDateSerial(2021, 1, 15) + 7.0 / 24, 1e-9);
        EXPECT_NEAR(UtcToLocal(EncodeDateSerial(2021, 7, 15) + 0.5),
                    EncodeDateSerial(2021, 7, 15) + 8.0 / 24, 1e-9);
    }
    EXPECT_EQ(UtcToLocal(NoDate), NoDate);   // cannot be converted: unchanged
    EXPECT_TRUE(std::isnan(UtcToLocal(kNaN)));
}

TEST(DateTexts, TheClock)
{
    // Without a test clock, Now follows real local time within five seconds.
    const double real = DateSerialFromQDateTime(QDateTime::currentDateTime());
    EXPECT_NEAR(Now(), real, 5.0 / 86400);

    const double t1 = EncodeDateSerial(2025, 6, 15) + 0.75;
    {
        ScopedTestClock clock(t1);
        EXPECT_DOUBLE_EQ(Now(), t1);
        EXPECT_DOUBLE_EQ(Today(), EncodeDateSerial(2025, 6, 15));
        EXPECT_EQ(CurrentYear(), 2025);
        {
            // An inner clock overrides the outer one only for its own block.
            ScopedTestClock inner(EncodeDateSerial(1999, 12, 31) + 0.5);
            EXPECT_EQ(CurrentYear(), 1999);
        }
        EXPECT_DOUBLE_EQ(Now(), t1);   // the outer clock comes back
    }
    EXPECT_NEAR(Now(), DateSerialFromQDateTime(QDateTime::currentDateTime()), 5.0 / 86400);
}
