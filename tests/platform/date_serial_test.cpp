/*
 * Checks conversion between day serials and calendar parts or storage text "yyyy-MM-dd
 * hh:mm:ss.zzz". A day serial counts whole days from 1899-12-30, and its fraction is the part of a
 * day. Known serials are written as text and read back within 1e-8. Table cases cover the accepted
 * text forms, serials too large or not numbers, and the range that counts as storable.
 */
#include "platform/DateSerial.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <tuple>

TEST(DateSerial, KnownDaysAndTimes)
{
    EXPECT_EQ(EncodeDateSerial(1899, 12, 30), 0.0);
    // Day 1 is 1899-12-31, so 1900-01-01 is day 2.
    EXPECT_EQ(EncodeDateSerial(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDateSerial(2021, 3, 4), 44259.0);
    // 18 hours are 18/24 = 0.75 of a day.
    EXPECT_DOUBLE_EQ(EncodeTimeSerial(18, 0, 0), 0.75);

    struct Case { double serial; const char *text; };
    const Case cases[] = {
        {44259.0, "2021-03-04 00:00:00.000"},
        {44259.4375, "2021-03-04 10:30:00.000"},
        {0.5, "1899-12-30 12:00:00.000"},
        {-1.25, "1899-12-29 06:00:00.000"},   // negative days carry the time away from zero
        {-693593.0, "0001-01-01 00:00:00.000"},
        {2958465.0, "9999-12-31 00:00:00.000"},
        {44259.0 + 0.9999999999, "2021-03-05 00:00:00.000"}, // rounding reaches midnight
    };
    // Each case runs both ways: serial to text exactly, then text back to a serial within 1e-8.
    // The midnight case reads back as 44260, which is 1e-10 from its serial.
    for (const auto &c : cases) {
        EXPECT_EQ(DateSerialToStorageText(c.serial).toStdString(), c.text) << c.serial;
        // back starts at -1, so a parse that reports success without writing shows up as a
        // mismatch.
        double back = -1;
        ASSERT_TRUE(StorageTextToDateSerial(QString::fromLatin1(c.text), back)) << c.text;
        EXPECT_NEAR(back, c.serial, 1e-8) << c.text;
    }
}

TEST(DateSerial, StorageTextForms)
{
    double v = 0;
    EXPECT_TRUE(StorageTextToDateSerial("2021-03-04", v));
    EXPECT_EQ(v, 44259.0);
    EXPECT_TRUE(StorageTextToDateSerial("2021-03-04T06:00:00", v));
    EXPECT_DOUBLE_EQ(v, 44259.25);
    EXPECT_TRUE(StorageTextToDateSerial("2021-03-04 06:00:00.5", v));
    // Half a second is 500 ms, and a day holds 86400000 ms.
    EXPECT_DOUBLE_EQ(v, 44259.25 + 500.0 / 86400000.0);
    // Each text here must be refused: empty, letters, 30 February, hour 25, and the slash form.
    for (const char *bad : {"", "abc", "2021-02-30", "2021-03-04 25:00", "03/04/2021"})
        EXPECT_FALSE(StorageTextToDateSerial(QString::fromLatin1(bad), v)) << bad;
}

TEST(DateSerial, SerialsFarBeyondTheCalendarGiveDayZero)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Magnitudes from 1e11 days up, both infinities and NaN all decode to day zero with no time.
    for (double serial : {1e300, -1e300, std::numeric_limits<double>::max(), 9.3e18, -9.3e18, 1e11,
                          -1e11, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        const DateSerialParts p = DecodeDateSerial(serial);
        EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec),
                  std::make_tuple(1899, 12, 30, 0, 0, 0, 0))
            << serial;
        EXPECT_EQ(DateSerialToStorageText(serial).toStdString(), "1899-12-30 00:00:00.000") << serial;
    }
    // Short of that a serial decodes, whatever its year.
    EXPECT_EQ(DateSerialToStorageText(3e6).toStdString(), "10113-09-19 00:00:00.000");
}

TEST(DateSerial, RangeTheStoresHold)
{
    // first is negative, since year 100 lies before day zero.
    const double first = EncodeDateSerial(100, 1, 1), last = EncodeDateSerial(9999, 12, 31);
    struct Case { double serial; bool in; };
    // A negative serial keeps its whole part as the day and carries the fraction away from zero,
    // so first - 0.5 is 12:00 on first's own day. 0.9999999 of a day is 86399991.36 ms, still
    // inside that day. 0.99999999999 rounds to 86400000 ms and lands on the day before first, out
    // of range.
    const Case cases[] = {
        {0.0, true}, {44259.5, true}, {first, true}, {first - 0.5, true},   // 0100-01-01 12:00
        {first - 0.9999999, true}, {first - 1.0, false}, {first - 0.99999999999, false},
        {last, true}, {last + EncodeTimeSerial(23, 59, 59, 999), true},
        {last + 1.0, false}, {last + 0.99999999999, false},   // rounds to 10000-01-01
        {-700000.0, false}, {3e6, false}, {1e300, false}, {-1e300, false},
        {std::numeric_limits<double>::infinity(), false}, {std::numeric_limits<double>::quiet_NaN(), false},
    };
    // setprecision(17) prints enough digits to tell the near-boundary serials apart in a failure
    // message.
    for (const Case &c : cases)
        EXPECT_EQ(DateSerialInRange(c.serial), c.in) << std::setprecision(17) << c.serial;
}
