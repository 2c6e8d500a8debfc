// Captions of the fabrication fields, week keys and the "True" text test.
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "platform/DateSerial.h"

#include <QDate>
#include <QDateTime>
#include <gtest/gtest.h>

namespace {

struct FlagsGuard {
    bool lines = LinesNipplesCombined, welds = WeldMainsCombined, none = NoneWarehouseMode;
    int weekDay = WeekKeyDay;
    ~FlagsGuard()
    {
        LinesNipplesCombined = lines;
        WeldMainsCombined = welds;
        NoneWarehouseMode = none;
        WeekKeyDay = weekDay;
    }
};

QVariant Serial(int y, int m, int d, int hh = 0, int mm = 0)
{
    return QVariant::fromValue(TDateTime(EncodeDateSerial(y, m, d) + EncodeTimeSerial(hh, mm, 0)));
}

QString Text(const QVariant &v)
{
    return v.isNull() ? QStringLiteral("null") : DateSerialToStorageText(v.value<TDateTime>().value);
}

} // namespace

TEST(FabFieldCaption, EveryNameOfTheTable)
{
    FlagsGuard g;
    LinesNipplesCombined = WeldMainsCombined = NoneWarehouseMode = false;
    const char *const cases[][2] = {
        {"FabCntLine", "Line Oper"}, {"LinePieces", "Line Pieces"}, {"LineToDo", "Line Pieces To Do"},
        {"LineDone", "Line Done"}, {"FabLine", "Line Hours"}, {"MenLine", "Line Men"},
        {"FabHoursLine", "Line Actual Hours"}, {"FabEfficiencyLine", "Line Fab Eff."},
        {"FabCntLineCombined", "Branchline / Nipple Oper"}, {"LineCombinedPieces", "Branchline / Nipple Pieces"},
        {"LineCombinedToDo", "Branchline / Nipple Pieces To Do"}, {"LineCombinedDone", "Branchline / Nipple Done"},
        {"FabLineCombined", "Branchline / Nipple Hours"}, {"FabHoursLineCombined", "Line /Nipple Actual Hours"},
        {"FabEfficiencyLineCombined", "Line /Nipple Fab Eff."},
        {"FabCntNipple", "Nipple Oper"}, {"NipplePieces", "Nipple Pieces"}, {"NippleToDo", "Nipple Pieces To Do"},
        {"NippleDone", "Nipple Done"}, {"FabNipple", "Nipple Hours"}, {"MenNipple", "Nipple Men"},
        {"FabHoursNipple", "Nipple Actual Hours"}, {"FabEfficiencyNipple", "Nipple Fab Eff."},
        {"FabCntWelded", "Welded Main Oper"}, {"WeldedPieces", "Welded Main Pieces"},
        {"WeldedToDo", "Welded Main Pieces To Do"}, {"WeldedDone", "Welded Main Done"},
        {"FabWelded", "Welded Main Hours"}, {"MenWelded", "Welded Men"}, {"FabHoursWelded", "Welded Actual Hours"},
        {"FabEfficiencyWelded", "Welded Fab Eff."},
        {"FabCntWeldedCombined", "Weld / Non Weld Main Oper"}, {"WeldedCombinedPieces", "Weld / Non Weld Main Pieces"},
        {"WeldedCombinedToDo", "Weld / Non Weld Main Pieces To Do"}, {"WeldedCombinedDone", "Weld / Non Weld Main Done"},
        {"FabWeldedCombined", "Weld / Non Weld Main Hours"}, {"FabHoursWeldedCombined", "Welded /Non Welded Actual Hours"},
        {"FabEfficiencyWeldedCombined", "Welded /Non Welded Fab Eff."},
        {"FabCntNonWelded", "Non Welded Main Oper"}, {"NonWeldedPieces", "Non Welded Main Pieces"},
        {"NonWeldedToDo", "Non Welded Main Pieces To Do"}, {"NonWeldedDone", "Non Welded Main Done"},
        {"FabNonWelded", "Non Welded Main Hours"}, {"MenNonWelded", "Non Welded Main Men"},
        {"FabHoursNonWelded", "Non Welded Actual Hours"}, {"FabEfficiencyNonWelded", "Non Welded Fab Eff."},
        {"FabCntOutlets", "Weld /Holes Oper"}, {"OutletsPieces", "Weld Outlets /Holes"},
        {"OutletsToDo", "Weld Outlets /Holes To Do"}, {"OutletsDone", "Weld Outlets /Holes Done"},
        {"FabOutlets", "Weld Outlet /Holes Hours"}, {"MenOutlets", "Weld Outlet Men"},
        {"FabHoursOutlets", "Outlets Actual Hours"}, {"FabEfficiencyOutlets", "Outlets Fab Eff."},
        {"FabCntHanger", "Hanger Oper"}, {"HangerPieces", "Hanger Pieces"}, {"HangerToDo", "Hanger Pieces To Do"},
        {"HangerDone", "Hanger Done"}, {"FabHanger", "Hanger Hours"}, {"MenHanger", "Hanger Men"},
        {"FabHoursHanger", "Hanger Actual Hours"}, {"FabEfficiencyHanger", "Hanger Fab Eff."},
        {"FabHours", "Total Fab Related Hours"}, {"PostedHours", "Total Posted Hours"},
        {"FabEfficiency", "Total Fab Eff."},
    };
    EXPECT_EQ(std::size(cases), 65u);
    for (const auto &c : cases)
        EXPECT_EQ(FabFieldCaption(c[0]), QString(c[1])) << c[0];

    // Names are matched exactly; names of other fields and areas without a crew column are empty.
    for (const char *other : {"fabcntline", "FABCNTLINE", "LineTodo", "MenLineCombined", "MenWeldedCombined",
                              "Priority", "", " FabLine", "FabLeftLine"})
        EXPECT_EQ(FabFieldCaption(other), QString()) << other;

    // In the warehouse "None" every name is empty.
    NoneWarehouseMode = true;
    for (const auto &c : cases)
        EXPECT_EQ(FabFieldCaption(c[0]), QString()) << c[0];
}

TEST(FabFieldCaption, CrewCaptionsFollowTheCombineFlags)
{
    FlagsGuard g;
    NoneWarehouseMode = false;
    const struct { bool lines, welds; const char *line, *welded; } cases[] = {
        {false, false, "Line Men", "Welded Men"},
        {true, false, "Line / Nipples Men", "Welded Men"},
        {false, true, "Line Men", "Weld / Non Weld Mains Men"},
        {true, true, "Line / Nipples Men", "Weld / Non Weld Mains Men"},
    };
    for (const auto &c : cases) {
        LinesNipplesCombined = c.lines;
        WeldMainsCombined = c.welds;
        EXPECT_EQ(FabFieldCaption("MenLine"), QString(c.line));
        EXPECT_EQ(FabFieldCaption("MenWelded"), QString(c.welded));
        EXPECT_EQ(FabFieldCaption("MenNipple"), "Nipple Men");
        EXPECT_EQ(FabFieldCaption("MenNonWelded"), "Non Welded Main Men");
    }
}

TEST(NextShipWeekday, WeekKeyIsTheSundayOnOrAfter)
{
    FlagsGuard g;
    WeekKeyDay = 1;
    const struct { QVariant in; const char *out; } cases[] = {
        {Serial(2021, 3, 3, 10, 30), "2021-03-07 00:00:00.000"},   // Wednesday, time dropped
        {Serial(2021, 3, 7), "2021-03-07 00:00:00.000"},           // a Sunday maps to itself
        {Serial(2021, 3, 7, 23, 59), "2021-03-07 00:00:00.000"},
        {Serial(2021, 3, 6, 8), "2021-03-07 00:00:00.000"},        // Saturday
        {Serial(2021, 3, 8), "2021-03-14 00:00:00.000"},           // Monday
        {Serial(2020, 12, 28), "2021-01-03 00:00:00.000"},         // over the year's end
        {Serial(1899, 12, 30), "1899-12-31 00:00:00.000"},         // day 0 was a Saturday
        {QVariant(EncodeDateSerial(2021, 3, 3) + 0.4375), "2021-03-07 00:00:00.000"},  // a plain serial
        {QVariant(QDate(2021, 3, 3)), "2021-03-07 00:00:00.000"},
        {QVariant(QDateTime(QDate(2021, 3, 3), QTime(10, 30))), "2021-03-07 00:00:00.000"},
        {QVariant(QStringLiteral("2021-03-03 10:30:00.000")), "2021-03-07 00:00:00.000"},  // storage text
    };
    for (const auto &c : cases) {
        const QVariant out = NextShipWeekday(c.in);
        ASSERT_EQ(out.metaType(), QMetaType::fromType<TDateTime>()) << c.out;
        EXPECT_EQ(Text(out), QString(c.out)) << c.in.toString().toStdString();
        QVariant viaOut(42);
        NextShipWeekday(c.in, viaOut);
        EXPECT_EQ(Text(viaOut), QString(c.out));
    }
}

TEST(NextShipWeekday, NullAndNonDatesGiveNull)
{
    for (const QVariant &v : {QVariant(), QVariant(QMetaType::fromType<QString>()),
                              QVariant(QMetaType::fromType<double>()), QVariant(QStringLiteral("soon")),
                              QVariant(QDate()), QVariant(QStringLiteral(""))}) {
        const QVariant out = NextShipWeekday(v);
        EXPECT_TRUE(out.isNull()) << v.toString().toStdString();
    }
}

TEST(NextShipWeekday, OtherWeekKeyDays)
{
    FlagsGuard g;
    const double wednesday = EncodeDateSerial(2021, 3, 3) + 0.75;
    const struct { int keyDay; QDate expected; } cases[] = {
        {1, QDate(2021, 3, 7)}, {2, QDate(2021, 3, 8)}, {4, QDate(2021, 3, 3)},
        {5, QDate(2021, 3, 4)}, {7, QDate(2021, 3, 6)},
    };
    for (const auto &c : cases) {
        WeekKeyDay = c.keyDay;
        EXPECT_EQ(NextShipWeekdaySerial(wednesday), DateSerialFromQDate(c.expected)) << c.keyDay;
    }
}

TEST(IsTrueText, ContainsTrueCaseSensitive)
{
    EXPECT_TRUE(IsTrueText("True"));
    EXPECT_TRUE(IsTrueText("Value=True;"));
    EXPECT_FALSE(IsTrueText("true"));
    EXPECT_FALSE(IsTrueText("TRUE"));
    EXPECT_FALSE(IsTrueText(""));
    EXPECT_FALSE(IsTrueText("Tru e"));
}
