// Text rules of editing in the job grid.
#include "grid/JobGridEditRules.h"

#include <gtest/gtest.h>

// With ':' or '/', the hours are the part before it plus the minutes after it divided by 60, so
// "0:45" gives 0 + 45/60 = 0.75 and "2/30" gives 2.5; otherwise the text is read as a decimal;
// spaces around it are ignored and empty text gives 0.
TEST(JobGridEditRules, HoursEntriesReadAsHMmOrAsNumbers)
{
    struct Case {
        const char *text;
        double hours;
    } cases[] = {
        {"0:45", 0.75}, {"1:", 1.0},  {".5", 0.5},  {"2:30", 2.5}, {":30", 0.5},
        {"3.", 3.0},    {"7", 7.0},   {" 1:15 ", 1.25}, {"2/30", 2.5}, {"", 0.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(HoursEntryValue(QString::fromLatin1(c.text)), c.hours) << c.text;
}

TEST(JobGridEditRules, HoursPatternTakesDigitsAndOneSeparatorWithTwoDigitsAfter)
{
    // Empty text matches, and so does a separator with nothing or one or two digits after it;
    // "1:305" fails for its three digits after the separator.
    for (const char *ok : {"", "12", "1:", "1:30", ".5", "0.25", "2/3"})
        EXPECT_TRUE(HoursEntryPattern().match(QString::fromLatin1(ok)).hasMatch()) << ok;
    for (const char *bad : {"1a", "1:305", "1::3", "1.2.3", "-1", "1 30"})
        EXPECT_FALSE(HoursEntryPattern().match(QString::fromLatin1(bad)).hasMatch()) << bad;
    // A '/' typed into a closed cell opens the editor on "0:"; a digit opens it on that digit.
    EXPECT_EQ(HoursEditorStartText(QLatin1Char('/')), QStringLiteral("0:"));
    EXPECT_EQ(HoursEditorStartText(QLatin1Char('4')), QStringLiteral("4"));
    for (QChar c : QStringLiteral("0123456789.:/"))
        EXPECT_TRUE(IsHoursKey(c));
    for (QChar c : QStringLiteral("a -,"))
        EXPECT_FALSE(IsHoursKey(c));
}

// The leading digits make the number and whatever follows is ignored ("12kg" gives 12, "007" gives
// 7); text that starts with no digit, "-5" among it, is a note with value 0.
TEST(JobGridEditRules, SpecialEntryIsANumberOrANote)
{
    struct Case {
        const char *text;
        bool number;
        int value;
    } cases[] = {
        {"250", true, 250}, {"0", true, 0}, {"007", true, 7}, {"0 see note", true, 0},
        {"abc", false, 0},  {"", false, 0}, {"-5", false, 0}, {"12kg", true, 12},
    };
    for (const Case &c : cases) {
        const SpecialEntry e = ReadSpecialEntry(QString::fromLatin1(c.text));
        EXPECT_EQ(e.number, c.number) << c.text;
        EXPECT_EQ(e.value, c.value) << c.text;
    }
}

TEST(JobGridEditRules, SharedValidatorCoversItsThirtySevenColumns)
{
    // "COLNOTES" is given in capitals and still counts as one of the shared validator's columns.
    for (const char *name : {"colJobNumber", "colFabCntLine", "colHangerPieces", "colWeight", "colDriver",
                             "colTruckColorCode", "colFabHours", "COLNOTES"})
        EXPECT_TRUE(UsesSharedColumnValidator(QString::fromLatin1(name))) << name;
    // These columns are left out of the shared validator.
    for (const char *name : {"colLineToDo", "colLineDone", "colMenLine", "colPriority", "colPlannedDlvDate",
                             "colToBeShipped", "colOutletsPiecesS", "colPostedHours"})
        EXPECT_FALSE(UsesSharedColumnValidator(QString::fromLatin1(name))) << name;
}
