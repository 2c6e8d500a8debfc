/*
 * Runs table-driven checks on the string helpers and the version-number conversions. Each row
 * passes one input through a helper and compares the result, converted to std::string, with the
 * expected text. The substring, search, replace, field-walking, padding and cleaning tests fix the
 * edge behaviour: 1-based positions, clamping of negative or huge counts, empty arguments, and
 * characters beyond ASCII. The version tests check that dotted versions pack into integers and
 * unpack back. They also check how a "name.version" file placed next to a given path is read.
 */
#include "common/TextHelpers.h"
#include "common/VersionNumbers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

namespace {

// Converting to std::string lets EXPECT_EQ compare against C string literals and print both sides
// readably on failure.
std::string S(const QString &s) { return s.toStdString(); }

} // namespace

TEST(TextHelpers, SubstringsClampPositionsAndCounts)
{
    // Positions are 1-based, as the rows show: start 2 with count 10 on "abc" yields "bc".
    struct Case { const char *text; int start; int count; const char *want; };
    // The rows fit a start of zero or less mapping to length + start + 1, clamped to 1. For
    // "abcdef", -3 gives 6-3+1 = 4, so "de". Start 0 gives 7, past the end, so "". Start -10
    // clamps to 1, so "ab". INT_MIN clamps the same way without overflow.
    const Case cases[] = {
        {"abcdef", -3, 2, "de"},      // start <= 0 counts from the end
        {"abcdef", 0, 2, ""},
        {"abc", 2, 10, "bc"},         // count beyond the end yields what exists
        {"abcd", 3, 5, "cd"},
        {"abc", 4, 1, ""},            // start beyond the end
        {"abc", 1, 0, ""},
        {"abc", 1, -5, ""},
        {"abcdef", -10, 2, "ab"},     // more than the whole text from the end
        {"abc", INT_MIN, 2, "ab"},
        {"abc", INT_MAX, INT_MAX, ""},
        {"abc", 2, INT_MAX, "bc"},
        {"", 1, 3, ""},
    };
    // The streamed inputs name the failing row, since the rows share one assertion.
    for (const auto &c : cases)
        EXPECT_EQ(S(MidStr(QString::fromUtf8(c.text), c.start, c.count)), c.want)
            << c.text << " " << c.start << " " << c.count;

    // VarMidStr trims first, so "abcdef" is cut from position 2 for 3 characters.
    EXPECT_EQ(S(VarMidStr(QVariant(QStringLiteral("  abcdef \t")), 2, 3)), "bcd");   // trimmed
    // On the trimmed length 6, -2 maps to position 5, and the count of 5 is clipped to what
    // remains: "ef".
    EXPECT_EQ(S(VarMidStr(QVariant(QStringLiteral(" abcdef ")), -2, 5)), "ef");
    EXPECT_EQ(S(VarMidStr(QVariant(), 1, 3)), "");
    // A numeric variant is cut as its text "12345".
    EXPECT_EQ(S(VarMidStr(QVariant(12345), 2, 2)), "23");

    EXPECT_EQ(S(MidFrom(QStringLiteral("abcdef"), 3)), "cdef");
    // Unlike MidStr, a start of 0 here returns the whole text.
    EXPECT_EQ(S(MidFrom(QStringLiteral("abcdef"), 0)), "abcdef");
    EXPECT_EQ(S(MidFrom(QStringLiteral("abcdef"), 7)), "");
    // Unlike VarMidStr, no trimming happens, so the trailing blank survives.
    EXPECT_EQ(S(VarMidFrom(QVariant(QStringLiteral(" ab ")), 2)), "ab ");   // untrimmed

    // Counts are clamped to the range 0 to length at both ends.
    EXPECT_EQ(S(TakeLeft(QStringLiteral("abc"), 5)), "abc");
    EXPECT_EQ(S(TakeLeft(QStringLiteral("abc"), -1)), "");
    EXPECT_EQ(S(TakeRight(QStringLiteral("abc"), 2)), "bc");
    EXPECT_EQ(S(TakeRight(QStringLiteral("abc"), 10)), "abc");
    EXPECT_EQ(S(TakeRight(QStringLiteral("abc"), 0)), "");
}

TEST(TextHelpers, Searches)
{
    // PosIn returns a 1-based position, and 0 both when there is no match and when the needle is
    // empty.
    EXPECT_EQ(PosIn(QStringLiteral("a-b-c"), QStringLiteral("-")), 2);
    EXPECT_EQ(PosIn(QStringLiteral("abc"), QStringLiteral("x")), 0);
    EXPECT_EQ(PosIn(QStringLiteral("abc"), QString()), 0);

    // HasSubstr is case-sensitive. HasText's third argument switches case sensitivity on. An empty
    // needle is false for both.
    EXPECT_FALSE(HasSubstr(QStringLiteral("ABC"), QStringLiteral("b")));
    EXPECT_TRUE(HasSubstr(QStringLiteral("ABC"), QStringLiteral("B")));
    EXPECT_FALSE(HasSubstr(QStringLiteral("ABC"), QString()));
    EXPECT_TRUE(HasText(QStringLiteral("ABC"), QStringLiteral("b"), false));
    EXPECT_FALSE(HasText(QStringLiteral("ABC"), QStringLiteral("b"), true));
    EXPECT_FALSE(HasText(QStringLiteral("ABC"), QString(), false));

    // The needle comes first here, unlike PosIn. The last "/" in "1/2/2021" is at 1-based position
    // 4.
    EXPECT_EQ(LastPosOf(QStringLiteral("/"), QStringLiteral("1/2/2021")), 4);
    EXPECT_EQ(LastPosOf(QStringLiteral("aa"), QStringLiteral("aaa")), 2);   // overlapping
    EXPECT_EQ(LastPosOf(QStringLiteral("x"), QStringLiteral("abc")), 0);
    EXPECT_EQ(LastPosOf(QString(), QStringLiteral("abc")), 0);

    // The leading run keeps digits, "/", "-" and "."; a blank or letter ends it.
    EXPECT_EQ(S(LeadingNumberChars(QStringLiteral("12/5-3.5 ft"))), "12/5-3.5");
    EXPECT_EQ(S(LeadingNumberChars(QStringLiteral("ft 12"))), "");
    EXPECT_EQ(S(TrailingNumberChars(QStringLiteral("Rev 3.1.4"))), "3.1.4");
    EXPECT_EQ(S(TrailingNumberChars(QStringLiteral("3 ft"))), "");
    // The expected text drops the "-" of "beta-2" and the comma and blank. Digits, "." and "/"
    // from anywhere are joined together.
    EXPECT_EQ(S(KeepNumberChars(QStringLiteral("v3.1.4 beta-2, 1/2"))), "3.1.421/2");

    EXPECT_EQ(FirstCharCode(QStringLiteral("A")), 65);
    // An empty string yields 0 rather than failing.
    EXPECT_EQ(FirstCharCode(QString()), 0);
    EXPECT_TRUE(StartsWithLetter(QStringLiteral("abc")));
    EXPECT_TRUE(StartsWithLetter(QStringLiteral("Zed")));
    EXPECT_FALSE(StartsWithLetter(QStringLiteral("1a")));
    EXPECT_FALSE(StartsWithLetter(QStringLiteral(" a")));
    // A first character beyond ASCII counts as no letter, and so does a leading blank or digit.
    EXPECT_FALSE(StartsWithLetter(QString::fromUtf8("\u00c9t\u00e9")));
    EXPECT_FALSE(StartsWithLetter(QString()));
}

TEST(TextHelpers, ReplaceAndRemove)
{
    struct Case { const char *text, *oldText, *newText, *want; };
    // The text is scanned left to right. Scanning resumes after each inserted text, so "a" to "aa"
    // doubles once instead of looping, and "aaa" with "aa" matches only once. An empty old text
    // leaves the input unchanged.
    const Case cases[] = {
        {"a-b-c", "-", "/", "a/b/c"},
        {"ABC", "b", "x", "ABC"},          // case-sensitive
        {"aa", "a", "aa", "aaaa"},         // inserted text is not scanned again
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "x", "abc"},
        {"O'Brien's", "'", "''", "O''Brien''s"},
        {"", "a", "b", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(ReplaceAll(QString::fromUtf8(c.text), QString::fromUtf8(c.oldText),
                               QString::fromUtf8(c.newText))), c.want) << c.text;

    // RemoveAllOf also trims the result. It keeps removing until no match remains: "aabb" loses
    // "ab" to leave "ab", which is then removed too.
    EXPECT_EQ(S(RemoveAllOf(QStringLiteral(" a-b "), QStringLiteral("-"))), "ab");
    EXPECT_EQ(S(RemoveAllOf(QStringLiteral("aabb"), QStringLiteral("ab"))), "");   // removal exposes another
    EXPECT_EQ(S(RemoveAllOf(QStringLiteral("x y"), QString())), "x y");
    EXPECT_EQ(CountOf(QStringLiteral("1/2/2021"), QStringLiteral("/")), 2);
    EXPECT_EQ(CountOf(QStringLiteral("a,b,c"), QStringLiteral(";")), 0);

    // Each row gives the start marker, end marker, input and expected result.
    struct Between { const char *start, *end, *text, *want; };
    // Each start marker, the text up to the next end marker and that marker are removed
    // repeatedly: "x:12]y:3]z" becomes "xyz". A missing or empty start counts as the text's
    // beginning. Removal stops when the first end lies before the first start, when no end
    // remains, or when both markers are found at one place.
    const Between between[] = {
        {":", "]", "x:12]y:3]z", "xyz"},
        {":", "]", "ab]c", "c"},             // no start marker: from the beginning
        {":", "]", "a]b:c]d", "a]b:c]d"},    // first end marker before the first start marker
        {":", "]", "a:b", "a:b"},
        {":", "]", "plain", "plain"},
        {"", "]", "ab]c]d", "d"},
        {":", "", "a:b]c", "a:b]c"},
        {"<<", ">>", "a<<x>>b<<y>>c", "abc"},
        {"|", "|", "a|b|c", "a|b|c"},         // markers at the same place start nothing
    };
    for (const auto &c : between)
        EXPECT_EQ(S(RemoveBetween(QString::fromUtf8(c.start), QString::fromUtf8(c.end),
                                  QString::fromUtf8(c.text))), c.want) << c.text;
}

TEST(TextHelpers, NextFieldWalksDelimitedText)
{
    // A step holds the field a call returns and the position it leaves behind.
    struct Step { const char *field; int position; };
    struct Case { const char *text; const char *delimiter; std::vector<Step> steps; };
    // Runs of delimiters after a field are skipped, so "a,,b" goes from "a" straight to position
    // 4. A delimiter at the starting position yields one empty field instead. In the CRLF row,
    // "l2" ends at 6, and both following pairs are skipped to reach 11. An empty delimiter returns
    // the rest of the text.
    const Case cases[] = {
        {"a,,b", ",", {{"a", 4}, {"b", 5}}},
        {",a", ",", {{"", 2}, {"a", 3}}},              // delimiter at the position: empty field
        {"a,b,", ",", {{"a", 3}, {"b", 5}}},
        {"one", ",", {{"one", 4}}},
        {"l1\r\nl2\r\n\r\nl3", "\r\n", {{"l1", 5}, {"l2", 11}, {"l3", 13}}},
        {"x;y", "", {{"x;y", 4}}},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        int position = 1;
        for (const auto &step : c.steps) {
            // ASSERT ends the whole test, so a row that overshoots cannot go on to read past the
            // end.
            ASSERT_LE(position, text.size()) << c.text;
            EXPECT_EQ(S(NextField(text, QString::fromUtf8(c.delimiter), position)), step.field) << c.text;
            EXPECT_EQ(position, step.position) << c.text;
        }
        // A position past the end is the signal for a caller's loop to stop.
        EXPECT_GT(position, text.size()) << c.text;
    }

    // Positions outside the text never raise.
    int position = 0;
    // Position 0 is read as 1, and the call advances past the first comma to 3.
    EXPECT_EQ(S(NextField(QStringLiteral("a,b"), QStringLiteral(","), position)), "a");
    EXPECT_EQ(position, 3);
    position = 99;
    EXPECT_EQ(S(NextField(QStringLiteral("a,b"), QStringLiteral(","), position)), "");
    // Past the end, the position is left unchanged, and it already ends a caller's loop.
    EXPECT_EQ(position, 99);
    position = 1;
    EXPECT_EQ(S(NextField(QString(), QStringLiteral(","), position)), "");
    // Even on empty text the position moves forward, so a walking loop terminates.
    EXPECT_GT(position, 0);
}

TEST(TextHelpers, BuildingAndPadding)
{
    EXPECT_EQ(S(RepeatStr(QStringLiteral("ab"), 3)), "ababab");
    EXPECT_EQ(S(RepeatStr(QStringLiteral("ab"), 0)), "");
    // Negative counts give empty text, as with zero.
    EXPECT_EQ(S(RepeatStr(QStringLiteral("ab"), -2)), "");
    EXPECT_EQ(S(BlanksStr(3)), "   ");
    EXPECT_EQ(S(BlanksStr(-1)), "");
    EXPECT_EQ(S(SpacesStr(2)), "  ");
    // Carriage returns and line feeds are removed wherever they stand, not only at the end.
    EXPECT_EQ(S(StripLineBreaks(QStringLiteral("a\r\nb\nc\r"))), "abc");

    // Line breaks are stripped before padding. Longer text is cut to the width, trailing blanks
    // included, and width 0 gives empty.
    EXPECT_EQ(S(PadRightFixed(QStringLiteral("ab\r\n"), 4)), "ab  ");
    EXPECT_EQ(S(PadRightFixed(QStringLiteral("abcdef"), 3)), "abc");
    EXPECT_EQ(S(PadRightFixed(QStringLiteral("ab   "), 3)), "ab ");
    EXPECT_EQ(S(PadRightFixed(QString(), 2)), "  ");
    EXPECT_EQ(S(PadRightFixed(QStringLiteral("x"), 0)), "");

    EXPECT_EQ(S(PadLeftFixed(QStringLiteral("7"), 2, QStringLiteral("0"))), "07");
    // Too-long text keeps its rightmost characters.
    EXPECT_EQ(S(PadLeftFixed(QStringLiteral("12345"), 3, QStringLiteral("0"))), "345");
    EXPECT_EQ(S(PadLeftFixed(QStringLiteral("7"), 3, QString())), "  7");
    // The pad is repeated in front and the rightmost width characters kept: "…abab7" cut to 4
    // gives "bab7". An empty pad means blanks.
    EXPECT_EQ(S(PadLeftFixed(QStringLiteral("7"), 4, QStringLiteral("ab"))), "bab7");
    EXPECT_EQ(S(PadLeftFixed(QStringLiteral("7"), 0, QStringLiteral("0"))), "");

    // The tab and the characters _ " ' | ~ ` are dropped. The next row shows that letters, digits,
    // blank and the listed punctuation are kept.
    EXPECT_EQ(S(StripNonPrintable(QString::fromUtf8("a\tb_c\"d'e|f~g`h"))), "abcdefgh");
    const QString kept = QStringLiteral("Az09 .:;{}[]()!@#$%^&*-=+\\/?><,");
    EXPECT_EQ(S(StripNonPrintable(kept)), S(kept));

    // An all-zero text keeps one "0", but a zero before a point is dropped.
    EXPECT_EQ(S(StripLeadingZeros(QStringLiteral("000"))), "0");
    EXPECT_EQ(S(StripLeadingZeros(QStringLiteral("007"))), "7");
    EXPECT_EQ(S(StripLeadingZeros(QStringLiteral("0.5"))), ".5");
    EXPECT_EQ(S(StripLeadingZeros(QStringLiteral("100"))), "100");
    EXPECT_EQ(S(StripLeadingZeros(QString())), "");

    // The value is trimmed, and a trailing ".0" is dropped along with blanks before it. A real
    // fraction such as ".05" stays.
    EXPECT_EQ(S(DropPointZero(QVariant(QStringLiteral(" 12.0 ")))), "12");
    EXPECT_EQ(S(DropPointZero(QVariant(QStringLiteral("1 .0")))), "1");
    EXPECT_EQ(S(DropPointZero(QVariant(QStringLiteral("12.05")))), "12.05");
    EXPECT_EQ(S(DropPointZero(QVariant(5.0))), "5");
    EXPECT_EQ(S(DropPointZero(QVariant())), "");

    // The stream's bytes, read back as UTF-8, must equal the original text, so CRLF and non-ASCII
    // characters pass through unchanged.
    auto stream = TextToStream(QString::fromUtf8("line 1\r\nZ\u00fcrich"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(QString::fromUtf8(stream->readAll()), QString::fromUtf8("line 1\r\nZ\u00fcrich"));

    // Each Iif variant returns the second argument when the condition is true and the third
    // otherwise.
    EXPECT_EQ(S(IifStr(true, QStringLiteral("y"), QStringLiteral("n"))), "y");
    EXPECT_EQ(IifInt(false, 1, 2), 2);
    EXPECT_DOUBLE_EQ(IifFloat(true, 1.5, 2.5), 1.5);
    EXPECT_EQ(IifByte(false, 1, 255), 255);
}

// Texts typed for a query lose NUL and the other control characters, and a
// limit never cuts a character in half.
TEST(TextHelpers, CleanTypedText)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");   // one character, two UTF-16 units
    // A limit of 0 means no cut. The limit counts UTF-16 units, so a surrogate pair that would end
    // past the limit is dropped whole.
    struct Row {
        const char *name;
        QString typed;
        int limit;
        QString expected;
    };
    // ESC and DEL are removed while "[0m" stays. Quotes, "%" and "_" are kept, so cleaning does
    // not escape query syntax.
    const QList<Row> rows = {
        {"plain", QStringLiteral("O'Brien %_"), 0, QStringLiteral("O'Brien %_")},
        {"NUL inside", QStringLiteral("Ac") + QChar(0) + QStringLiteral("me"), 0, QStringLiteral("Acme")},
        {"C0 controls", QStringLiteral("a\tb\r\nc\x1b[0md\x7f"), 0, QStringLiteral("abc[0md")},
        {"C1 control", QStringLiteral("x") + QChar(0x85) + QStringLiteral("y"), 0, QStringLiteral("xy")},
        {"accents kept", QString::fromUtf8("\xC3\x89" "cole \xC3\xBC"), 0, QString::fromUtf8("\xC3\x89" "cole \xC3\xBC")},
        {"cut", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {"cut after cleaning", QStringLiteral("\x01\x02" "abc"), 2, QStringLiteral("ab")},
        {"pair kept whole", QStringLiteral("ab") + smile, 4, QStringLiteral("ab") + smile},
        {"pair not split", QStringLiteral("abc") + smile, 4, QStringLiteral("abc")},
        {"only controls", QString(3, QChar(0)), 5, QString()},
    };
    for (const Row &r : rows)
        EXPECT_EQ(S(CleanTypedText(r.typed, r.limit)), S(r.expected)) << r.name;
}

TEST(VersionNumbers, VersionToIntAndBack)
{
    struct Case { const char *text; int value; };
    const Case toInt[] = {
        {"3.1", 3},                 // two parts: the first part alone
        {"3.1.4", 30104},
        {"3.1.4.0", 30104},         // a fourth part "0" is dropped
        {"3.1.10.00", 30110},       // and so is any other of value 0
        {"3.1.4.", 30104},
        {"3.1.4.02", 3010402},      // a fourth part is read by its value
        {"3.1.4.2", 3010402},
        {"v3.1.4 beta", 30104},
        {"7", 0},
        {"", 0},
        {"3.1.14", 30114},
        {"1.62.1.0", 16201},
        {"3.1.4.2.9", 3010402},     // a fifth part is ignored
        {"99999999999.1.1", 90101}, // a part beyond 32 bits reads its first digit
    };
    for (const auto &c : toInt)
        EXPECT_EQ(VersionToInt(QString::fromUtf8(c.text)), c.value) << c.text;

    // Up to six digits unpack as three two-digit parts, and longer values as four. A zero fourth
    // part is omitted, so 3010400 gives "3.1.4". Digits beyond eight are lost.
    const Case toText[] = {
        {"3.1.4", 30104}, {"3.1.4.2", 3010402}, {"1.2.3", 10203}, {"0.1.0", 100},
        {"3.1.4", 3010400}, {"3.1.14", 30114}, {"0.0.0", 0}, {"12.34.56.78", 12345678},
        {"23.45.67.89", 123456789},   // only the last eight digits
    };
    for (const auto &c : toText)
        EXPECT_EQ(S(IntToVersion(c.value)), c.text) << c.value;

    // These values survive a round trip, including 990909 as "99.9.9".
    for (int n : {30114, 30104, 3010402, 100, 12345678, 990909})
        EXPECT_EQ(VersionToInt(IntToVersion(n)), n) << n;
    for (const char *v : {"3.1.14", "3.1.4", "0.1.0", "3.1.4.2", "12.34.56.78"})
        EXPECT_EQ(S(IntToVersion(VersionToInt(QString::fromUtf8(v)))), v);
}

TEST(VersionNumbers, FileVersionTextReadsTheSidecarFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An ASSERT inside the lambda only returns from the lambda. The failure is still recorded, and
    // the test goes on.
    auto write = [&](const QString &name, const QByteArray &content) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    // "Tool" finds "Tool.version" and "Other.exe" finds "Other.version". "Lumarest.EXE" is read
    // through "Lumarest.EXE.version", so both the full name plus ".version" and the name with its
    // extension replaced are found.
    write(QStringLiteral("Lumarest.EXE.version"), "3.01.14\n");
    write(QStringLiteral("Tool.version"), "1.2.3.4\r\nnot this line\n");
    write(QStringLiteral("Other.version"), "5.0.0.1");
    write(QStringLiteral("Beta.version"), "beta\n");
    write(QStringLiteral("Empty.version"), "");
    write(QStringLiteral("Five.version"), "1.2.3.4.5\n");

    EXPECT_EQ(S(FileVersionText(dir.filePath(QStringLiteral("Lumarest.EXE")))), "3.1.14.0");
    EXPECT_EQ(S(FileVersionText(dir.filePath(QStringLiteral("Tool")))), "1.2.3.4");
    EXPECT_EQ(S(FileVersionText(dir.filePath(QStringLiteral("Other.exe")))), "5.0.0.1");
    EXPECT_EQ(S(FileVersionText(dir.filePath(QStringLiteral("Missing.exe")))), "");
    // Non-numeric, empty or five-part contents give empty text, as does a missing file or an empty
    // path.
    EXPECT_EQ(S(FileVersionText(dir.filePath(QStringLiteral("Beta")))), "");
    EXPECT_EQ(S(FileVersionText(dir.filePath(QStringLiteral("Empty")))), "");
    EXPECT_EQ(S(FileVersionText(dir.filePath(QStringLiteral("Five")))), "");
    EXPECT_EQ(S(FileVersionText(QString())), "");
}
