/*
 * Checks the parsers that turn loosely typed text or QVariant values into integers, numbers, day
 * serials, times of day and hours. Tests that depend on the current date install ScopedTestClock
 * with a fixed moment. Rows that fall back to today or fill in the current year then have fixed
 * expected values. Dates are compared as day serials from EncodeDateSerial, and times as fractions
 * of a day.
 */
#include "common/DateTexts.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <climits>
#include <gtest/gtest.h>

namespace {
// Wraps a serial in a TDateTime variant, so a parser receives a date value rather than text.
QVariant DT(double serial) { return QVariant::fromValue(TDateTime(serial)); }
// The serial the rows expect for "3/4/2021" in its several spellings.
const double k20210304 = 44259.0;
// The clock of these tests: 2025-06-15 10:00.
const double kNow = EncodeDateSerial(2025, 6, 15) + 10.0 / 24;
// The date alone, which unparseable date rows fall back to.
const double kToday = EncodeDateSerial(2025, 6, 15);
} // namespace

TEST(TextParsers, ParseIntText)
{
    struct Case { QVariant v; int expected; };
    // An optional "-" and digits are read after trimming, stopping at the first other character.
    // "+" and a leading "." give 0. Values outside 32-bit range give 0 rather than a truncated
    // value. Numeric variants truncate toward zero.
    const Case cases[] = {
        {QString("12.9"), 12},
        {QString("-7kg"), -7},
        {QString("-x"), 0},
        {QString(".5"), 0},
        {QString("99999999999"), 0},      // beyond 32 bits: 0, not its first digit
        {QString("-99999999999"), 0},
        {QString("2147483647"), INT_MAX},
        {QString("-2147483648"), INT_MIN},
        {QString("2147483648"), 0},
        {QString(""), 0},
        {QVariant(), 0},
        {QString("  42abc "), 42},
        {QString("abc"), 0},
        {QString("-"), 0},
        {QString("-.5"), 0},
        {QString("007"), 7},
        {QString("1-2"), 1},
        {QString("+5"), 0},
        {12.9, 12},
        {-3.7, -3},
        {-3, -3},
        {1e-5, 0},          // a number is not read through its text "1E-5"
        {1e20, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseIntText(c.v), c.expected) << VarToStrDef(c.v).toStdString();
}

TEST(TextParsers, ParseNumber)
{
    struct Case { QVariant v; double expected; };
    // "whole num/den" adds the fraction, and a leading "-" negates the whole sum. A zero or
    // missing denominator keeps the numerator: "5/0" gives 5. A comma ends the number, and "-.5"
    // gives 0 although ".5" gives 0.5.
    const Case cases[] = {
        {QString(""), 0.0},
        {QVariant(), 0.0},
        {QString(".5"), 0.5},
        {QString("-.5"), 0.0},
        {QString("3/4"), 0.75},
        {QString("1 1/2"), 1.5},
        {QString("1 15/16"), 1.9375},
        {QString("5/0"), 5.0},
        {QString("7/"), 7.0},
        {QString("abc"), 0.0},
        {QString("12.5 ft"), 12.5},
        {QString("1,250"), 1.0},
        {QString("5."), 5.0},
        {QString("1.2.3"), 1.2},
        {QString("-1 1/2"), -1.5},       // the whole part's sign covers the fraction
        {QString("-3/4"), -0.75},
        {QString("2 3/0"), 2.0},
        {QString("  8 "), 8.0},
        {QString("-5"), -5.0},
        {QString("1.5/"), 1.0},
        {QString("3/4/5"), 0.75},        // the denominator's reading stops at the next "/"
        {QString("1 1/2 in"), 1.5},
        {QString("-"), 0.0},
        {QString("x1"), 0.0},
        {2.25, 2.25},
        {1e-5, 1e-5},       // a number is not read through its text "1E-5"
        {1e20, 1e20},
        {7, 7.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ParseNumber(c.v), c.expected) << VarToStrDef(c.v).toStdString();
}

TEST(TextParsers, ParseDate)
{
    ScopedTestClock clock(kNow);
    struct Case { QVariant v; double expected; };
    // "/", "-" and "." separate month/day/year, and six digits read as mmddyy. Two-digit years
    // split between 75 (1975) and 74 (2074). Month names must be capitalized as written. Anything
    // invalid, including the year-first form, falls back to today. Empty or null gives 0.
    const Case cases[] = {
        {QString("3/4/2021"), k20210304},
        {QString("3-4-2021"), k20210304},
        {QString("3.4.2021"), k20210304},
        {QString("030421"), k20210304},
        {QString("03-04-21"), k20210304},
        {QString("ab-cd-ef"), kToday},              // six characters that make no date
        {QString("3/4/2021 10:30"), k20210304},     // anything after the first blank dropped
        {QString(" 3/4/21 "), k20210304},
        {QString("3/4"), EncodeDateSerial(2025, 3, 4)},
        {QString("3/4/75"), EncodeDateSerial(1975, 3, 4)},
        {QString("3/4/74"), EncodeDateSerial(2074, 3, 4)},
        {QString("March 4"), EncodeDateSerial(2025, 3, 4)},
        {QString("March 4, 2021"), k20210304},
        {QString("4 March 2021"), k20210304},
        {QString("December 25 2020"), EncodeDateSerial(2020, 12, 25)},
        {QString("march 4"), kToday},               // month names as written
        {QString("February 30"), kToday},
        {QString("March"), kToday},
        {QString("banana"), kToday},
        {QString("whenever"), kToday},
        {QString("13/4/2021"), kToday},
        {QString("2021-03-04"), kToday},
        {QString(""), 0.0},
        {QVariant(), 0.0},
        {DT(k20210304), k20210304},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(ParseDate(c.v), c.expected) << VarToStrDef(c.v).toStdString();
}

TEST(TextParsers, ParseDateTimeAndTimeOfDay)
{
    ScopedTestClock clock(kNow);
    struct Case { QVariant v; double expected; };
    // A time alone, empty text or an unreadable date like "/" gives 0. "abc 6:00:00 AM" still
    // yields its time, 0.25. A time is added only when it has seconds.
    const Case dateTimes[] = {
        {QString(""), 0.0},
        {QString("12/30/1899 12:00:00 AM"), 0.0},
        {QString("-700000"), 0.0},
        {QString("12:00:00 PM"), 0.0},
        {QString("12:00:00"), 0.0},
        {QString("/"), 0.0},
        {QString("/ 6:00:00 AM"), 0.0},
        {QString("3/4/2021"), k20210304},
        {QString("3/4/2021 6:30:00 PM"), k20210304 + 18.5 / 24},
        {QString("1/5/2020 2:30:00 PM"), EncodeDateSerial(2020, 1, 5) + 14.5 / 24},
        {QString("abc 6:00:00 AM"), 0.25},
        {QString("3/4/2021 junk"), k20210304},
        {QString("3/4/2021 10:30"), k20210304},     // a time needs two ":"
        {DT(k20210304 + 0.75), k20210304 + 0.75},
    };
    for (const auto &c : dateTimes)
        EXPECT_DOUBLE_EQ(ParseDateTime(c.v), c.expected) << VarToStrDef(c.v).toStdString();

    // 12 AM maps to hour 0 and 12 PM stays 12. Other PM hours add 12. Text without seconds gives
    // 0.
    const Case times[] = {
        {QString("12:00:00 AM"), 0.0},
        {QString("12:00:00 am"), 0.0},
        {QString("6:30:00 PM"), 18.5 / 24},
        {QString("12:30:00 PM"), 12.5 / 24},
        {QString("12:30:00 AM"), 0.5 / 24},
        {QString("00:00:05"), 5.0 / 86400},
        {QString("1:02:03 AM"), (1 + 2 / 60.0 + 3 / 3600.0) / 24},
        {QString("23:59:59"), (23 + 59 / 60.0 + 59 / 3600.0) / 24},
        {QString("6:30:00 pm"), 6.5 / 24},           // only "PM" as written turns the day
        {QString("6:30"), 0.0},
        {QString(""), 0.0},
        {QVariant(), 0.0},
    };
    for (const auto &c : times)
        EXPECT_DOUBLE_EQ(ParseTimeOfDay(c.v), c.expected) << VarToStrDef(c.v).toStdString();
}

TEST(TextParsers, HoursAndClockTimes)
{
    struct Case { const char *text; double hours; double clock; };
    // ParseHoursText ignores seconds, but ParseClockToHours adds them: "1:30:36" is 1 + 30/60 +
    // 36/3600 = 1.51. "7:3" means 3 minutes, so 7.05.
    const Case cases[] = {
        {"7.5", 7.5, 7.5},
        {"7:3", 7.05, 7.05},
        {"7:30", 7.5, 7.5},
        {"11:30 PM", 23.5, 23.5},
        {"12:15 PM", 12.25, 12.25},
        {"12:15 AM", 0.25, 0.25},
        {"3:00 AM", 3.0, 3.0},
        {"7 PM", 19.0, 19.0},
        {"1 1/2", 1.5, 1.5},
        {"1:30:36", 1.5, 1.51},
        {"12:15:36 PM", 12.25, 12.26},
        {"7:05:30", 7 + 5 / 60.0, 7 + 5 / 60.0 + 30 / 3600.0},
        {" 2 ", 2.0, 2.0},
        {"", 0.0, 0.0},
        {"abc", 0.0, 0.0},
    };
    for (const auto &c : cases) {
        // The tolerance covers sums of fractions that are not exact in binary.
        EXPECT_NEAR(ParseHoursText(QString(c.text)), c.hours, 1e-12) << c.text;
        EXPECT_NEAR(ParseClockToHours(QString(c.text)), c.clock, 1e-12) << c.text;
    }
}

TEST(TextParsers, IsValidDateText)
{
    ScopedTestClock clock(kNow);
    struct Case { QVariant v; bool valid; };
    // Only "/" is accepted, with a four-digit, two-digit or omitted year. Leap years are checked.
    // A time part, or a date value carrying a time fraction, makes the text invalid.
    const Case cases[] = {
        {QString("3/4/2021"), true},    {QString("3/4/21"), true},    {QString("3/4"), true},
        {QString(" 3/4/2021 "), true},  {QString("2/29/2024"), true}, {QString("2/29/2021"), false},
        {QString("13/1/2021"), false},  {QString("3/4/202"), false},  {QString("3-4-2021"), false},
        {QString("abc"), false},        {QString(""), false},         {QVariant(), false},
        {QString("3/4/2021 1:00"), false},
        {DT(k20210304), true},          {DT(k20210304 + 0.5), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsValidDateText(c.v), c.valid) << VarToStrDef(c.v).toStdString();
}
