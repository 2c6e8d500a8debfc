/*
 * Pins down, case by case, how the program's value conversions turn variants of many kinds into
 * integers, floats, booleans, texts and date serials. The kinds are empty and typed-null variants,
 * texts, numbers, booleans, TDateTime serials, QDate, QDateTime and lists. Each test walks a table
 * of input and expected result, and labels a failure with Describe so the variant's type is
 * visible. Date values are day serials; the QDate(2021, 3, 4) case fixes 44259 as that day. The
 * last two tests check that the error-report suppression flag comes back as it was, and that texts
 * do not follow the Qt or C locale.
 */
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <clocale>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

namespace {

// Wraps the serial in TDateTime so the variant carries the program's date-time type rather than a
// double. The tables expect different results for the two: DT(0) is NoDate as a date, while a
// plain 0 stays 0.0.
QVariant DT(double serial) { return QVariant::fromValue(TDateTime(serial)); }
// A variant built from a metatype alone has a type but no given value, unlike QVariant(), which
// has no type at all. Both kinds are checked side by side.
QVariant TypedNull(QMetaType t) { return QVariant(t); }
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double k20210304 = 44259.0;

// Joins the type name and the text so a failing case reads, for example, "QString 12abc".
// typeName() is null for an invalid variant, hence the "invalid" fallback.
std::string Describe(const QVariant &v)
{
    return (QString::fromLatin1(v.typeName() ? v.typeName() : "invalid") + QLatin1Char(' ')
            + VarToStrDef(v))
        .toStdString();
}

// Number texts as typed or stored: a sign, digits with one point, an exponent;
// blanks and control characters around them do not count.
TEST(ValueConversions, ReadsOnlyPlainNumberTexts)
{
    // Blanks around the number are accepted. Grouping commas, hex, inf, nan and an exponent past
    // the double range (1e999) are all rejected.
    const struct {
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {"12", true, 12},        {"-12", true, -12},      {"+3.5", true, 3.5},    {"3.", true, 3},
        {".5", true, 0.5},       {"-.5", true, -0.5},     {"1e3", true, 1000},    {"1.5E-2", true, 0.015},
        {"2e+2", true, 200},     {" 7\t\n", true, 7},     {"0", true, 0},         {"", false, 0},
        {".", false, 0},         {"-", false, 0},         {"+.", false, 0},       {"e5", false, 0},
        {"1e", false, 0},        {"1e+", false, 0},       {"1.2.3", false, 0},    {"1,234", false, 0},
        {"12a", false, 0},       {"--1", false, 0},       {"1 2", false, 0},      {"0x10", false, 0},
        {"inf", false, 0},       {"nan", false, 0},       {"1e999", false, 0},
    };
    for (const auto &c : cases) {
        // Starts at -1 so a rejected text must actively write 0 rather than leave the output
        // untouched; every rejected case expects 0.
        double v = -1;
        EXPECT_EQ(TryReadNumberText(QString::fromLatin1(c.text), v), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

} // namespace

TEST(ValueConversions, VarToIntDef)
{
    struct Case { QVariant v; int expected; };
    // Halves round to even: 2.5→2, 3.5→4, -2.5→-2, -3.5→-4. Number texts round the same way, so
    // "12.5"→12 and "13.5"→14. Values outside int give 0 instead of clamping (5000000000, 1e10),
    // while exactly INT_MAX and INT_MIN pass. Date-times give their serial rounded the same way:
    // 44259.5→44260, 44258.5→44258.
    const Case cases[] = {
        {QVariant(), 0},
        {TypedNull(QMetaType::fromType<int>()), 0},
        {QString("abc"), 0},
        {QString(""), 0},
        {QString("   "), 0},
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {2.4999, 2},
        {QString(" 12 "), 12},
        {QString("12.5"), 12},
        {QString("13.5"), 14},
        {QString("-7"), -7},
        {QString("1e3"), 1000},
        {QString("1,234"), 0},
        {QString("12abc"), 0},
        {true, 1},
        {false, 0},
        {qlonglong(5000000000LL), 0},
        {qulonglong(3000000000ULL), 0},
        {uint(42), 42},
        {1e10, 0},
        {2147483647.0, INT_MAX},
        {-2147483648.0, INT_MIN},
        {kNaN, 0},
        {DT(44259.5), 44260},
        {DT(44258.5), 44258},
        {QDate(2021, 3, 4), 44259},
        {QStringList{"1"}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VarToIntDef(c.v), c.expected) << Describe(c.v);
}

TEST(ValueConversions, VarToFloatDefAndVarToBoolDef)
{
    struct FloatCase { QVariant v; double expected; };
    // Texts must be plain number syntax, so "1,5", "inf", "nan" and the overflowing "1e400" all
    // give 0. A QDateTime gives its serial: 6:00 is a quarter day, hence 44259.25.
    const FloatCase floats[] = {
        {QVariant(), 0.0},          {QString("abc"), 0.0},     {QString("12.5"), 12.5},
        {QString(" -0.5 "), -0.5},  {QString(".5"), 0.5},      {QString("5."), 5.0},
        {QString("1,5"), 0.0},      {QString("inf"), 0.0},     {QString("nan"), 0.0},
        {QString("1e400"), 0.0},    {true, 1.0},               {7, 7.0},
        {DT(44259.25), 44259.25},   {QDateTime(QDate(2021, 3, 4), QTime(6, 0)), 44259.25},
    };
    for (const auto &c : floats)
        EXPECT_DOUBLE_EQ(VarToFloatDef(c.v), c.expected) << Describe(c.v);

    struct BoolCase { QVariant v; bool expected; };
    // Numbers are true when non-zero. Texts "true"/"false" match in any case after trimming, and
    // other words such as "yes" are false. Numeric texts go by value, so "0.0" is false and "2.5"
    // is true. DT(0) is false and any later serial is true.
    const BoolCase bools[] = {
        {QVariant(), false},      {1, true},                 {0, false},
        {-1, true},               {0.5, true},               {0.0, false},
        {QString("True"), true},  {QString("FALSE"), false}, {QString(" true "), true},
        {QString("yes"), false},  {QString("1"), true},      {QString("0"), false},
        {QString("0.0"), false},  {QString("2.5"), true},    {QString(""), false},
        {true, true},             {DT(0), false},            {DT(44259), true},
        {TypedNull(QMetaType::fromType<bool>()), false},
    };
    for (const auto &c : bools)
        EXPECT_EQ(VarToBoolDef(c.v), c.expected) << Describe(c.v);
}

TEST(ValueConversions, TextsOfValues)
{
    struct Case { QVariant v; const char *trimmed; };
    // Trimming drops blanks and control characters at both ends, as the "\x01" after x shows. A
    // date-time with no fraction prints its date only, and one below a day prints its time only.
    // DT(-1.25) prints day -1 (12/29/1899, one before serial 0's 12/30/1899) with 6:00 AM, so the
    // time comes from the fraction's size, 0.25, not from -0.25.
    const Case cases[] = {
        {QString("  x  "), "x"},
        {QString("\t\r\n x\x01 "), "x"},
        {QVariant(), ""},
        {12, "12"},
        {qlonglong(-5000000000LL), "-5000000000"},
        {1.5, "1.5"},
        {double(0.1f), "0.100000001490116"},   // a single stored as double
        {true, "True"},
        {false, "False"},
        {DT(k20210304), "3/4/2021"},
        {DT(k20210304 + 0.75), "3/4/2021 6:00:00 PM"},
        {DT(k20210304 + 1.0 / 86400), "3/4/2021 12:00:01 AM"},
        {DT(0), "12:00:00 AM"},
        {DT(0.5), "12:00:00 PM"},
        {DT(0.25), "6:00:00 AM"},
        {DT(-1.25), "12/29/1899 6:00:00 AM"},
        {DT(NoDate), "0/0/0000"},
        {QDate(2021, 3, 4), "3/4/2021"},
        {QDateTime(QDate(2021, 12, 25), QTime(13, 5, 9)), "12/25/2021 1:05:09 PM"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VarToTrimmedStr(c.v).toStdString(), c.trimmed) << Describe(c.v);

    // VarToStrDef keeps blanks, unlike VarToTrimmedStr; an empty or typed-null variant gives an
    // empty string.
    EXPECT_EQ(VarToStrDef(QString("  x  ")), QString("  x  "));
    EXPECT_EQ(VarToStrDef(QVariant()), QString());
    EXPECT_EQ(VarToStrDef(TypedNull(QMetaType::fromType<QString>())), QString());

    // A single keeps its own digits; the same value widened to a double does not.
    struct Single { float x; const char *text; };
    // A float prints in its shortest form: 1e6f stays plain but 1e-5f becomes "1E-5". 16777216 is
    // 2^24, where a float still holds every whole number exactly.
    const Single singles[] = {
        {6.3f, "6.3"}, {0.1f, "0.1"}, {-2.25f, "-2.25"}, {6.29f, "6.29"},
        {1e6f, "1000000"}, {1e-5f, "1E-5"}, {0.0f, "0"}, {16777216.0f, "16777216"},
    };
    for (const auto &c : singles)
        EXPECT_EQ(VarToStrDef(QVariant(c.x)).toStdString(), c.text) << c.x;
    // Widened, the float's rounding error shows in the 15 significant digits that doubles print
    // with.
    EXPECT_EQ(VarToStrDef(QVariant(double(6.3f))), QString("6.30000019073486"));
}

TEST(ValueConversions, NumberTexts)
{
    struct Case { QVariant v; const char *floatStr; };
    // At most 15 significant digits: 1/3 keeps fifteen 3s, and 2/3 rounds its last digit to 7. A
    // whole number of up to 15 digits prints plainly, but 1e15 has 16 and switches to "1E15". The
    // exponent form has no plus sign and no leading zeros, and it starts below 0.0001.
    const Case cases[] = {
        {0, "0"},
        {QVariant(), "0"},
        {QString("abc"), "0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {100.0, "100"},
        {1234567.891, "1234567.891"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {123456789012345678.0, "1.23456789012346E17"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-1.5e-10, "-1.5E-10"},
        {QString("12.50"), "12.5"},
        {DT(44259.5), "44259.5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VarToFloatStr(c.v).toStdString(), c.floatStr) << Describe(c.v);

    struct IntCase { QVariant v; const char *intStr; const char *grouped; };
    // The plain text rounds like VarToIntDef (half to even) and gives "0" past int range, as with
    // 1e15. The grouped text prints that value in full. The grouped text also keeps 999.994 at 999
    // where the plain text rounds it to 1000; only 999.996 carries up to 1,000.
    const IntCase ints[] = {
        {QVariant(), "0", "0"},
        {QString("abc"), "0", "0"},
        {2.5, "2", "2"},
        {QString("-7"), "-7", "-7"},
        {1234.5, "1234", "1,234"},
        {2.999, "3", "3"},
        {999.996, "1000", "1,000"},
        {999.994, "1000", "999"},
        {1234567.0, "1234567", "1,234,567"},
        {-1234.5, "-1234", "-1,234"},
        {-0.001, "0", "0"},
        {123, "123", "123"},
        {QString("1234.5"), "1234", "1,234"},
        {1e15, "0", "1,000,000,000,000,000"},
    };
    for (const auto &c : ints) {
        EXPECT_EQ(VarToIntStr(c.v).toStdString(), c.intStr) << Describe(c.v);
        EXPECT_EQ(VarToGroupedIntStr(c.v).toStdString(), c.grouped) << Describe(c.v);
    }
}

TEST(ValueConversions, Dates)
{
    struct Case { QVariant v; double date; bool blank; };
    // A date-time that prints as a bare midnight or noon (0, 0.5) means no date, while 0.25 keeps
    // its serial. IsBlankDate holds for serials below 2, so 1/1/1900 at 2.0 is the first real
    // date. Unreadable text gives 0.0, not NoDate, while NaN and lists give NoDate.
    const Case cases[] = {
        {QVariant(), NoDate, true},
        {TypedNull(QMetaType::fromType<TDateTime>()), NoDate, true},
        {DT(0), NoDate, true},                      // a date-time field holding 0
        {DT(0.5), NoDate, true},                    // its text is "12:00:00 PM"
        {DT(0.25), 0.25, true},
        {DT(1), 1.0, true},                         // 1899-12-31
        {DT(1.99), 1.99, true},
        {DT(2), 2.0, false},                        // 1900-01-01
        {DT(NoDate), NoDate, true},
        {QString("12:00:00 AM"), NoDate, true},
        {QString(" 12:00:00 PM "), NoDate, true},
        {QString("1/5/2020 2:30:00 PM"), EncodeDateSerial(2020, 1, 5) + 14.5 / 24, false},
        {QString("3/4/2021"), k20210304, false},
        {QString("12/31/1899"), 1.0, true},
        {QString("1/1/1900"), 2.0, false},
        {QString("abc"), 0.0, true},
        {QString(""), 0.0, true},
        {44259, 44259.0, false},
        {44259.5, 44259.5, false},
        {0, 0.0, true},
        {QDate(2021, 3, 4), k20210304, false},
        {QDate(1899, 12, 31), 1.0, true},
        {kNaN, NoDate, true},
        {QStringList{"3/4/2021"}, NoDate, true},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(VarToDateDef(c.v), c.date) << Describe(c.v);
        EXPECT_EQ(IsBlankDate(c.v), c.blank) << Describe(c.v);
    }

    // A date-time value is NoDate exactly when its text is "12:00:00 AM" or "12:00:00 PM".
    for (double s : {0.0, 0.5, -0.5, 0.5 + 0.4 / 86400, 0.5 + 1.0 / 86400, 0.25, 1.0, 1.5, -1.0,
                     0.9999999999, 0.4999999999, 44259.5}) {
        // The loop ties NoDate to the text the same conversion prints. So 0.5 plus 0.4 s, shown as
        // "12:00:00 PM", must be NoDate, while 0.5 plus 1 s must not. Any change to how times
        // round to the second has to move VarToDateDef with it.
        const QString text = VarToTrimmedStr(DT(s));
        const bool zeroText = text == QLatin1String("12:00:00 AM") || text == QLatin1String("12:00:00 PM");
        EXPECT_EQ(VarToDateDef(DT(s)) == NoDate, zeroText) << s << " " << text.toStdString();
    }

    EXPECT_EQ(VarToDateStr(DT(k20210304 + 0.75)), QString("3/4/2021"));
    EXPECT_EQ(VarToDateStr(QVariant()), QString("0/0/0000"));   // the NoDate day
    // Unreadable text becomes serial 0, whose day is 12/30/1899, unlike the empty variant's NoDate
    // text.
    EXPECT_EQ(VarToDateStr(QString("abc")), QString("12/30/1899"));
}

TEST(ValueConversions, NullsAndPositives)
{
    EXPECT_TRUE(IsNullValue(QVariant()));
    EXPECT_TRUE(IsNullValue(TypedNull(QMetaType::fromType<int>())));
    EXPECT_FALSE(IsNullValue(QString("")));
    EXPECT_FALSE(IsNullValue(0));

    struct Case { QVariant v; bool positive; double value; };
    // Every result is a double variant, even the null one. Positive numbers and number texts keep
    // their value; zero, negatives, unreadable text and empty input become null.
    const Case cases[] = {
        {2.5, true, 2.5},          {QString("3"), true, 3.0}, {QString("0.01"), true, 0.01},
        {0, false, 0},             {-1, false, 0},            {QString("abc"), false, 0},
        {QVariant(), false, 0},    {QString("-2"), false, 0},
    };
    for (const auto &c : cases) {
        const QVariant r = PositiveToVar(c.v);
        EXPECT_EQ(!IsNullValue(r), c.positive) << Describe(c.v);
        EXPECT_EQ(r.metaType(), QMetaType::fromType<double>()) << Describe(c.v);
        if (c.positive) {
            EXPECT_DOUBLE_EQ(r.toDouble(), c.value);
        }
    }
}

TEST(ValueConversions, SuppressErrorReportsIsRestored)
{
    // The flag is process-wide, so its value is saved and put back for the tests that run after
    // this one.
    const bool before = SuppressErrorReports;
    // Runs with the flag both off and on, so a guard or conversion that sets or clears it
    // regardless of its old value is caught.
    for (bool start : {false, true}) {
        SuppressErrorReports = start;
        {
            SuppressErrorReportsGuard guard;
            EXPECT_TRUE(SuppressErrorReports);
            {
                SuppressErrorReportsGuard inner;
                EXPECT_TRUE(SuppressErrorReports);
            }
            // The inner guard restores the value it found on entry, which was already true.
            EXPECT_TRUE(SuppressErrorReports);   // an inner guard leaves it set
        }
        EXPECT_EQ(SuppressErrorReports, start);

        try {
            SuppressErrorReportsGuard guard;
            throw std::runtime_error("expected");
        } catch (const std::runtime_error &) {
        }
        EXPECT_EQ(SuppressErrorReports, start) << "restored on the exception path";

        // Every conversion that sets the flag puts it back as it found it.
        VarToIntDef(QString("abc"));
        VarToFloatDef(QString("abc"));
        VarToBoolDef(QString("abc"));
        VarToDateDef(QString("abc"));
        VarToIntStr(QString("abc"));
        VarToGroupedIntStr(QString("abc"));
        ParseDate(QString("whenever"));
        ParseDate(QString("banana"));
        ParseDateTime(QString("abc 1:2:3"));
        IsValidDateText(QString("abc"));
        EXPECT_EQ(SuppressErrorReports, start);
    }
    SuppressErrorReports = before;
}

// The same texts whatever the machine's or the program's locale.
TEST(ValueConversions, TextsIgnoreTheLocale)
{
    const QLocale savedDefault;
    // Copied into a std::string because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string savedC = std::setlocale(LC_ALL, nullptr);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Locale names differ between systems, so each is tried until setlocale stops returning null.
    // If none exists the C locale is unchanged and only the Qt default is German.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
        if (std::setlocale(LC_ALL, name))
            break;
    // Pins today to noon on 2025-06-15, so a date typed without a year ("March 4") takes 2025.
    ScopedTestClock clock(EncodeDateSerial(2025, 6, 15) + 0.5);

    EXPECT_EQ(VarToStrDef(1.5), QString("1.5"));
    EXPECT_DOUBLE_EQ(VarToFloatDef(QString("1.5")), 1.5);
    EXPECT_DOUBLE_EQ(VarToFloatDef(QString("1,5")), 0.0);
    EXPECT_EQ(VarToIntDef(QString("2.5")), 2);
    EXPECT_EQ(VarToGroupedIntStr(1234567.5), QString("1,234,567"));
    EXPECT_EQ(VarToFloatStr(0.00001), QString("1E-5"));
    EXPECT_EQ(VarToTrimmedStr(DT(k20210304 + 0.75)), QString("3/4/2021 6:00:00 PM"));
    EXPECT_DOUBLE_EQ(ParseNumber(QString("12.5 ft")), 12.5);
    EXPECT_DOUBLE_EQ(ParseDate(QString("3/4/2021")), k20210304);
    EXPECT_DOUBLE_EQ(ParseDate(QString("March 4")), EncodeDateSerial(2025, 3, 4));
    EXPECT_DOUBLE_EQ(ParseDateTime(QString("3/4/2021 6:00:00 PM")), k20210304 + 0.75);
    // 0.25 h is 15 minutes; the hours keep comma grouping even under German.
    EXPECT_EQ(HoursToHMM(1234.25), QString("1,234:15"));
    EXPECT_EQ(WeekdayName(k20210304), QString("Thursday"));
    // The short form is two-digit day, month and year with a 24-hour time.
    EXPECT_EQ(DateTimeShortStr(QString("3/4/2021 6:30:00 PM")), QString("03/04/21 18:30"));
    EXPECT_EQ(DateToMDYDashStr(DT(k20210304)), QString("03-04-2021"));

    // EXPECT failures do not return early, so both locales are always restored here.
    std::setlocale(LC_ALL, savedC.c_str());
    QLocale::setDefault(savedDefault);
}
