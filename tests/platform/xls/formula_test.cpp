#include "platform/xls/XlsFormula.h"

#include <QHash>

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace xlsformula;

// A workbook of three sheets, two of them reachable through sheet
// references, and two defined names.
Context testContext()
{
    // The lists are static so the capture-less lambdas below can use them and they outlive every
    // Context returned. "Summary" is given no reference index, so only the other two sheets can be
    // named in a formula.
    static const QStringList sheets{"Summary", "Order List", "Notes"};
    static const QStringList names{"Rate", "Print_Area"};
    Context c;
    // Reference 0 is "Order List" and 1 is "Notes". Any other index, including negatives, has no
    // sheet, which stands for a sheet in another workbook.
    c.sheetOfRef = [](int ref) -> std::optional<QString> {
        if (ref == 0)
            return sheets[1];
        if (ref == 1)
            return sheets[2];
        return std::nullopt;  // an external workbook
    };
    // This is the inverse of sheetOfRef and ignores case. -1 means the sheet has no reference, and
    // compile is expected to refuse such a name, as "Missing!A1" and "'Other Book'!A1" show below.
    c.refOfSheet = [](const QString &s) {
        if (s.compare(sheets[1], Qt::CaseInsensitive) == 0)
            return 0;
        if (s.compare(sheets[2], Qt::CaseInsensitive) == 0)
            return 1;
        return -1;
    };
    // Name indices start at 1: 1 is "Rate" and 2 is "Print_Area". Index 0 and anything past the
    // list have no name, which is why the token for name index 0 is refused further down.
    c.nameOf = [](int i) -> std::optional<QString> {
        if (i < 1 || i > names.size())
            return std::nullopt;
        return names[i - 1];
    };
    // Returns 0 for an unknown name. Because real indices start at 1, 0 can mean "not found", so
    // "Unknown" fails to compile.
    c.nameIndex = [](const QString &n) {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(n, Qt::CaseInsensitive) == 0)
                return i + 1;
        return 0;
    };
    return c;
}

// Compiles with the shared test context. A failure is recorded as a non-fatal expectation carrying
// the compiler's error text, and an empty byte array is returned so the calling loop moves on to
// its next case.
QByteArray compiled(const QString &text)
{
    QString error;
    const auto t = compile(text, testContext(), &error);
    EXPECT_TRUE(t.has_value()) << text.toStdString() << ": " << error.toStdString();
    return t.value_or(QByteArray());
}

// The tests write their expected tokens as hex strings, and this turns them into bytes.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Each family of tokens: the text, compiled, reads back as the same text.
TEST(XlsFormula, TextsCompileAndReadBackUnchanged)
{
    // Each text here is already in the canonical spelling the readers produce, such as upper-case
    // TRUE and "1.5E+20". Otherwise a correct compile would still fail the comparison.
    const char *texts[] = {
        // operators and precedence
        "D14+D21", "A1-B1*C1", "(A1-B1)*C1", "A1/B1^2", "-A1^2", "-(A1^2)", "A1%", "A1&\"x\"",
        "A1=B1", "A1<>B1", "A1<=B1", "A1>=2", "(A1+B1)/(C1-D1)", "A1-(B1-C1)", "2^3^2", "+A1",
        // constants
        "1", "65535", "65536", "0.5", "1.5E+20", "\"text\"", "\"say \"\"hi\"\"\"", "TRUE", "FALSE",
        "#DIV/0!", "#N/A",
        // references and areas with "$"
        "$A$1", "A$1", "$A1", "IV65536", "SUM($D$5:D13)", "A1:B2",
        // sheet-qualified
        "'Order List'!D4", "Notes!B1", "'Order List'!$D$13+Notes!B1", "SUM(Notes!A1:B2)",
        // names
        "Rate", "D13*Rate", "SUM(Print_Area)",
        // functions, fixed and variable, nested, missing arguments
        "SUM(D5:D13)", "SUM(D5:D13,F5:F13)", "SUM()", "IF(D13>10,1,0)", "IF(A1,B1)", "ROUND(A1,2)",
        "MAX(A1:A3,MIN(B1:B3))", "AVERAGE(A1:A9)", "COUNT(A1:A9)", "NOW()", "PI()", "ABS(-A1)",
        "VLOOKUP(A1,Notes!A1:B9,2,FALSE)", "CONCATENATE(\"a\",A1)", "IF(A1,,1)", "SUMIF(A1:A9,\">5\",B1:B9)",
        "DATE(2024,1,31)", "MOD(A1,7)",
    };
    for (const char *text : texts) {
        const QByteArray t = compiled(text);
        EXPECT_EQ(decompile(t, testContext()).value_or("<none>"), QString(text)) << text;
        EXPECT_EQ(closedText(t, testContext()).value_or("<none>"), QString(text)) << text;
    }
}

TEST(XlsFormula, TokensOfTheCommonFormsAreTheSpreadsheetProgramsOwn)
{
    // These expected bytes are compared whole, so compile must choose these exact token forms and
    // operand classes, not just any equivalent ones.
    struct Case { const char *text; const char *tokens; } cases[] = {
        // one-argument SUM in its short form: an area then the SUM attribute
        {"SUM(D5:D13)", "25" "0400" "0c00" "03c0" "03c0" "19100000"},
        {"D14+D21", "440d00" "03c0" "441400" "03c0" "03"},
        {"$A$1", "4400000000"},
        {"IF(A1,1,0)", "440000" "00c0" "1e0100" "1e0000" "42030100"},
        {"ROUND(A1,2)", "440000" "00c0" "1e0200" "411b00"},
        {"'Order List'!D4", "5a0000" "0300" "03c0"},
        {"Rate", "4301000000"},
        {"SUM(A1,B1)", "240000" "00c0" "240000" "01c0" "42020400"},
    };
    // Both sides are compared as hex, so a failure prints two readable strings.
    for (const Case &c : cases)
        EXPECT_EQ(compiled(c.text).toHex(), hex(c.tokens).toHex()) << c.text;
}

// equivalent judges whether two token sequences compute the same thing, not whether their bytes
// match. One hand-written SUM is equivalent to the compiled SUM(E5:E13) and a near copy is not, so
// a byte difference can decide the answer in either direction.
TEST(XlsFormula, ForeignFormsAreEquivalentWhenTheyComputeTheSame)
{
    // SUM as a variable-argument call with value-class area and a space hint.
    const QByteArray otherRows = hex("4500000c0004c004c0" "19400100" "42010400");
    EXPECT_FALSE(equivalent(otherRows, compiled("SUM(E5:E13)")));
    const QByteArray sameSum = hex("4504000c0004c004c0" "19400100" "42010400");
    EXPECT_TRUE(equivalent(sameSum, compiled("SUM(E5:E13)")));
    EXPECT_EQ(closedText(sameSum, testContext()).value_or("<none>"), QString("SUM(E5:E13)"));
    // An integer stored as a float, and parentheses the text needs anyway.
    const QByteArray floatOne = hex("1f000000000000f03f");
    EXPECT_TRUE(equivalent(floatOne, compiled("1")));
    // These tokens hold no parenthesis token. closedText must still write "(A1+B1)*2", because the
    // sum is computed before the multiplication and the plain text A1+B1*2 would mean something
    // else.
    const QByteArray noParen = hex("440000" "00c0" "440000" "01c0" "03" "1e0200" "05");
    EXPECT_EQ(closedText(noParen, testContext()).value_or("<none>"), QString("(A1+B1)*2"));
}

TEST(XlsFormula, WhatCannotBeWrittenBackHasNoText)
{
    // closedText must give no text at all for any of these, rather than a partial or guessed one.
    const QByteArray refused[] = {
        hex("3a02000000" "00c0"),  // a reference into another workbook
        hex("2300000000"),         // a name that does not exist (index 0)
        hex("0100000000"),         // part of an array formula
        hex("2a00000000"),         // a deleted reference (#REF!)
        hex("20000000000000" "00"),  // an array constant
        hex("42018000"),           // a macro function
        hex("1e0100" "1e0200"),    // two values left over
        hex("03"),                 // an operator without operands
        hex("1f0000"),             // cut short
    };
    for (const QByteArray &t : refused) {
        EXPECT_FALSE(closedText(t, testContext()).has_value()) << t.toHex().toStdString();
    }
}

TEST(XlsFormula, CompileRefusesWhatItCannotWrite)
{
    // The cases cover empty text, unclosed calls, dangling operators, unknown functions and names,
    // sheets with no reference, an unclosed string, too few arguments, and cells beyond the grid.
    // IV65536 compiles in the round-trip test, while IW1 and A65537 do not.
    const char *bad[] = {"", "SUM(", "A1+", "NOSUCHFUNC(1)", "Unknown", "'Other Book'!A1", "Missing!A1",
                         "\"open", "ROUND(1)", "IW1", "A65537", "1+*2", "A1 B1"};
    for (const char *text : bad) {
        QString error;
        EXPECT_FALSE(compile(text, testContext(), &error).has_value()) << text;
        // The error text must be filled in on every refusal, not just the result left empty.
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(XlsFormula, TokenLengthsOfEveryFamily)
{
    // tokenLength gives the byte length of the token at the offset. 0 means the token cannot be
    // walked: its kind is unknown, or its bytes run past the end of the data, as the shortened
    // twins of longer cases show.
    struct Case { const char *tokens; int length; } cases[] = {
        {"03", 1}, {"15", 1}, {"16", 1}, {"1e0100", 3}, {"1f000000000000f03f", 9}, {"1d01", 2},
        {"1c07", 2}, {"1702006162", 5}, {"17020161006200", 7}, {"1702016100", 0},
        {"19100000", 4}, {"19040200040008001000", 10}, {"190402000400080010", 0}, {"4400000000", 5}, {"2500000000000000ff", 9},
        {"6500000000000000ff", 9}, {"3a000000000000", 7}, {"3b0000000000000000ff00", 11},
        {"2300000000", 5}, {"390000000000ff", 7}, {"411b00", 3}, {"42010400", 4}, {"0100000000", 5},
        {"2c00000000", 5}, {"2d00000000000000ff", 9}, {"26000000000400", 7}, {"2900ff", 3},
        {"ff", 0}, {"18", 0}, {"44", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokenLength(hex(c.tokens), 0), c.length) << c.tokens;
}

TEST(XlsFormula, EvaluatesReferencesAreasArithmeticAndSum)
{
    // Sheet 0: A1..A3 = 1, 2, 3; B1 text; C1 empty. Sheet 1: A1 = 10.
    const CellValue cells = [](int sheet, int row, int col) -> std::optional<Value> {
        if (sheet == 1)
            return row == 0 && col == 0 ? Value{Value::Number, 10, {}} : Value{};
        if (col == 0 && row < 3)
            return Value{Value::Number, double(row + 1), {}};
        if (col == 1 && row == 0)
            return Value{Value::Text, 0, "x"};
        // Any formula that touches column D, even inside SUM, must come out without a result.
        if (col == 3)
            return std::nullopt;  // a cell that cannot be known
        return Value{};
    };
    // Only reference 1 resolves, and it resolves to sheet 1. Since testContext compiles Notes as
    // reference 1, "SUM(A1:A3)+Notes!A1" gives 1+2+3+10 = 16.
    const SheetOfRef sheets = [](int ref) { return ref == 1 ? 1 : -1; };
    // Worked values: "SUM(A1:B3,5)" = 1+2+3+5 = 11, because the text in B1 and the empty cells add
    // nothing. "C1+1" = 1, because an empty cell counts as 0. "-A3^2" = 9, so negation binds
    // before the power. Text operands, dividing by an empty cell, joining, and a bare area all
    // give no number.
    struct Case { const char *text; std::optional<double> expected; } cases[] = {
        {"SUM(A1:A3)", 6}, {"A1+A2*A3", 7}, {"(A1+A2)*A3", 9}, {"-A3^2", 9}, {"A3/A2", 1.5},
        {"SUM(A1:B3,5)", 11}, {"SUM(A1:A3)+Notes!A1", 16}, {"C1+1", 1}, {"A1%", 0.01},
        {"B1+1", std::nullopt}, {"A1/C1", std::nullopt}, {"D1+1", std::nullopt},
        {"SUM(D1:D2)", std::nullopt}, {"ROUND(A1,0)", 1}, {"A1&A2", std::nullopt},
        {"A1:A3", std::nullopt},
    };
    for (const Case &c : cases) {
        // evaluate takes the formula's home sheet, here 0, which unqualified references use.
        const auto r = evaluate(compiled(c.text), 0, sheets, cells);
        EXPECT_EQ(r, c.expected) << c.text;
    }
}

} // namespace

namespace {

// Two rows inserted at spreadsheet row 13 (index 12) of "Order List"
// (sheet 1, EXTERNSHEET entry 0); entry 1 is "Notes" (sheet 2), entry 2 spans
// sheets 0 to 2, entry 3 sheets 2 to 3, entry 4 another workbook.
std::optional<std::pair<int, int>> testSheets(int ref)
{
    // Maps each reference entry to its first and last sheet. Entry 4 and above give nullopt,
    // meaning another workbook, whose references no insertion may touch.
    switch (ref) {
    case 0: return std::make_pair(1, 1);
    case 1: return std::make_pair(2, 2);
    case 2: return std::make_pair(0, 2);
    case 3: return std::make_pair(2, 3);
    default: return std::nullopt;
    }
}

} // namespace

TEST(XlsFormula, InsertedRowsMoveTheReferencesBelowThemByOneRule)
{
    // As the cases show, two rows go in at zero-based row 12 (spreadsheet row 13) of sheet 1.
    const RowInsertion ins{1, 12, 2};
    // home is the sheet holding the formula. Other (sheet 0) keeps unqualified references still,
    // so D22 stays there. Name (-1) has no home sheet, so only references qualified with "Order
    // List" move in a defined name.
    constexpr int Edited = 1, Other = 0, Name = -1;
    struct Case {
        const char *what;
        int home;
        const char *text;
        const char *expected;
    } cases[] = {
        {"above", Edited, "D12", "D12"},
        {"at the insertion row", Edited, "D13", "D15"},
        {"below", Edited, "D14*2", "D16*2"},
        {"absolute row and column", Edited, "$D$13+D$14+$D14", "$D$15+D$16+$D16"},
        {"area ending above", Edited, "SUM(D5:D12)", "SUM(D5:D12)"},
        {"area ending at", Edited, "SUM(D5:D13)", "SUM(D5:D15)"},
        {"area spanning", Edited, "SUBTOTAL(9,$D$5:$D$20)", "SUBTOTAL(9,$D$5:$D$22)"},
        {"area starting at", Edited, "SUM(D13:D20)", "SUM(D15:D22)"},
        {"area below", Edited, "SUM(D14:AB20)", "SUM(D16:AB22)"},
        {"whole column", Edited, "SUM(D1:D65536)", "SUM(D1:D65536)"},
        {"area reaching the sheet's end", Edited, "SUM(D5:D65536)", "SUM(D5:D65536)"},
        {"the edited sheet by name", Edited, "'Order List'!D13+'Order List'!D5:D12", "'Order List'!D15+'Order List'!D5:D12"},
        {"another sheet", Edited, "Notes!D13+SUM(Notes!A1:A20)", "Notes!D13+SUM(Notes!A1:A20)"},
        {"from another sheet", Other, "'Order List'!D22+D22", "'Order List'!D24+D22"},
        {"an area from another sheet", Other, "SUM('Order List'!D5:D13)", "SUM('Order List'!D5:D15)"},
        {"a defined name", Name, "'Order List'!$A$1:$AC$21", "'Order List'!$A$1:$AC$23"},
        {"a defined name elsewhere", Name, "Notes!$B$1", "Notes!$B$1"},
        {"texts, names and functions untouched", Edited, "IF(Rate>1,\"D13\",ROUND(D13,0))&\"x\"",
         "IF(Rate>1,\"D13\",ROUND(D15,0))&\"x\""},
        // An area stored last row first is the same area; its order is kept.
        {"reversed area spanning", Edited, "SUM(D20:D5)", "SUM(D22:D5)"},
        {"reversed area starting at", Edited, "SUM(D20:D13)", "SUM(D22:D15)"},
        {"reversed area ending above", Edited, "SUM(D12:D5)", "SUM(D12:D5)"},
        {"reversed area from another sheet", Other, "SUM('Order List'!D20:D5)", "SUM('Order List'!D22:D5)"},
        {"reversed defined name", Name, "'Order List'!$A$21:$AC$1", "'Order List'!$A$23:$AC$1"},
    };
    // Each case compiles the text, adjusts it in place, and reads it back. The rule traced in the
    // cases: a row at or below index 12 moves down by 2 whether or not it carries "$". So D13
    // becomes D15 while D12 stays, and an area moves only the ends that lie at or below the
    // insertion.
    for (const Case &c : cases) {
        QByteArray t = compiled(c.text);
        QString why;
        // ASSERT stops the test at the first refusal and prints the reason. Every case here is
        // expected to be accepted.
        ASSERT_TRUE(adjustForInsertedRows(t, c.home, ins, testSheets, &why)) << c.what << ": " << why.toStdString();
        // Rows already ending at 65536 stay put instead of overflowing: whole columns and areas
        // reaching the sheet's end come back unchanged.
        EXPECT_EQ(decompile(t, testContext()).value_or("<none>"), c.expected) << c.what;
    }

    // Tokens written by hand: an array member's anchor, 3-D spans, refusals.
    struct Raw {
        const char *what;
        int home;
        const char *tokens;
        const char *expected;  // nullptr: refused
        const char *reason;
    } raws[] = {
        {"array member anchored below", Edited, "010e000300", "0110000300", ""},
        {"array member anchored above", Edited, "010b000300", "010b000300", ""},
        {"3-D span without the edited sheet", Other, "3a03000c0003c0", "3a03000c0003c0", ""},
        {"other workbook", Other, "3a04000c0003c0", "3a04000c0003c0", ""},
        {"3-D span over the edited sheet", Other, "3a02000c0003c0", nullptr, "3-D"},
        {"data table", Edited, "020c000300", nullptr, "data table"},
        {"cell pushed past the end", Edited, "24feff03c0", nullptr, "65,536"},
        {"area pushed past the end", Edited, "25fdfffeff03c003c0", nullptr, "65,536"},
        {"stored range list", Edited, "2600000000020019", nullptr, "range list"},
        {"a token that cannot be walked", Edited, "24feff", nullptr, "cannot read"},
    };
    // These cases are written as raw bytes because the compiler does not produce them. An expected
    // nullptr means the adjustment must refuse, and reason is a phrase the refusal text must
    // contain.
    for (const Raw &r : raws) {
        QByteArray t = hex(r.tokens);
        QString why;
        // On refusal the tokens may be left in any state, so only the reason text is checked for
        // those cases.
        const bool ok = adjustForInsertedRows(t, r.home, ins, testSheets, &why);
        // Success must match exactly the cases that carry an expected result. A refusal is never
        // silent and an acceptance is never wrong.
        EXPECT_EQ(ok, r.expected != nullptr) << r.what;
        if (r.expected) {
            EXPECT_EQ(t.toHex(), QByteArray(r.expected)) << r.what;
        } else {
            // Refusals explain themselves, for example with "65,536" when a reference would be
            // pushed beyond the last row. A test can only check such a reason by substring.
            EXPECT_TRUE(why.contains(QLatin1String(r.reason))) << r.what << ": " << why.toStdString();
        }
    }
}

TEST(XlsFormula, RelativeRowsOfNamesFormatsAndValidationsFollowInsertedRows)
{
    // Two rows at spreadsheet row 11 of "Order List" (entry 0, sheet 1).
    const RowInsertion ins{1, 10, 2};
    // A format or validation over D5:D20 (stays), and one over D30:D40
    // (moves to D32:D42).
    const RelativeAnchor staying{4, 4}, moving{29, 31};
    // The anchors give the first range's top row before and after the insertion: D5 (index 4)
    // stays at index 4 and D30 (index 29) moves to 31. Insertion is at index 10 of sheet 1.
    constexpr int Edited = 1, Name = -1;
    struct Case {
        const char *what;
        int home;
        const RelativeAnchor *anchor;
        const char *tokens;
        const char *expected;
    } cases[] = {
        // Names: row fields with the relative flag are offsets and stay.
        {"name: the cell above (offset -1)", Name, nullptr, "3a0000ffff0480", "3a0000ffff0480"},
        {"name: twenty rows down (offset +20)", Name, nullptr, "3a00001400fec0", "3a00001400fec0"},
        {"name: absolute row below", Name, nullptr, "3a00000e000300", "3a000010000300"},
        {"name: absolute row above", Name, nullptr, "3a000001000700", "3a000001000700"},
        {"name: absolute area spanning", Name, nullptr, "3b00000400130003000300", "3b00000400150003000300"},
        {"name: relative area", Name, nullptr, "3b0000fcff0500038003c0", "3b0000fcff0500038003c0"},
        {"name: absolute top, relative end", Name, nullptr, "3b00000e00050003000380", "3b00001000050003000380"},
        // Formats and validations: offsets from the first range's top-left cell.
        {"tRefN below (D21 from D5)", Edited, &staying, "2c1000" "00c0", "2c1200" "00c0"},
        {"tRefN above (D6 from D5)", Edited, &staying, "2c0100" "00c0", "2c0100" "00c0"},
        {"tRefN absolute row ($D$21 form)", Edited, &staying, "2c1400" "0300", "2c1600" "0300"},
        {"tAreaN spanning (Z5:Z20 from C5)", Edited, &staying, "2d00000f00" "17c017c0", "2d00001100" "17c017c0"},
        {"tAreaN, value class", Edited, &staying, "4d00000f00" "17c017c0", "4d00001100" "17c017c0"},
        {"tAreaN stored last row first (Z20:Z5 from C5)", Edited, &staying, "2d0f000000" "17c017c0",
         "2d11000000" "17c017c0"},
        {"tRefN above from a moving range (D5 from D30)", Edited, &moving, "2ce7ff" "00c0", "2ce5ff" "00c0"},
        {"tRefN below from a moving range (D21 from D30)", Edited, &moving, "2cf7ff" "00c0", "2cf7ff" "00c0"},
        {"tRefN without an anchor", Edited, nullptr, "2c1000" "00c0", "2c1000" "00c0"},
    };
    // Relative rows in names stay fixed as offsets. Absolute rows at or after index 10 move by 2.
    // For formats, an offset from an anchor is rewritten so its target follows the insertion. D21
    // from D5: the target moves and the anchor does not, so the offset grows by 2. D5 from D30:
    // the anchor moves and the target does not, so the offset shrinks by 2. D21 from D30: both
    // move, so the offset is unchanged. Without an anchor nothing is rewritten.
    for (const Case &c : cases) {
        QByteArray t = hex(c.tokens);
        QString why;
        // The anchor is an extra trailing argument. The name cases pass nullptr, like the earlier
        // test that omits it.
        ASSERT_TRUE(adjustForInsertedRows(t, c.home, ins, testSheets, &why, c.anchor)) << c.what << ": "
                                                                                       << why.toStdString();
        EXPECT_EQ(t.toHex(), QByteArray(c.expected)) << c.what;
    }
}

// Relative parts of a name count from the cell being evaluated. With each cell holding
// 1000*row+column, the value read reveals which cell was reached.
TEST(XlsFormula, NamesWithRelativePartsCountFromTheEvaluatedCell)
{
    // Sheet 1 through entry 0: each cell holds 1000 * row + column.
    Evaluation e;
    e.sheet = 1;
    e.sheets = [](int ref) { return ref == 0 ? 1 : -1; };
    e.cells = [](int, int row, int col) -> std::optional<Value> {
        return Value{Value::Number, 1000.0 * row + col, {}};
    };
    // Supplies each defined name's tokens by index. Indices without tokens give nullopt.
    e.nameTokens = [](int index) -> std::optional<QByteArray> {
        switch (index) {
        case 1: return hex("3a0000ffff00c0");  // the cell above
        case 2: return hex("3a00001400fec0");  // 20 rows down, 2 columns left
        case 3: return hex("3a00000e000300");  // $D$15
        case 4: return hex("3b0000ffff0000" "00c000c0");  // the row above and this one, this column
        default: return std::nullopt;
        }
    };
    struct Case {
        const char *what;
        const char *tokens;
        int row, column;
        std::optional<double> expected;
    } cases[] = {
        {"the cell above E14", "2301000000", 13, 4, 12004},
        {"twenty rows below F1", "2302000000", 0, 5, 20003},
        {"an absolute name anywhere", "2303000000", 13, 4, 14003},
        {"an absolute name without a cell", "2303000000", -1, -1, 14003},
        {"the row above row 1 wraps to the sheet's end", "2301000000", 0, 4, 65535004},
        {"a relative name without a cell", "2301000000", -1, -1, std::nullopt},
        {"a relative area in SUM", "2304000000" "19100000", 3, 2, 2002.0 + 3002},
    };
    for (const Case &c : cases) {
        // A row and column of -1 mean there is no evaluated cell. Absolute names still compute
        // then, but relative ones give no value.
        e.row = c.row;
        e.column = c.column;
        const auto v = evaluateValue(hex(c.tokens), e);
        if (!c.expected) {
            EXPECT_FALSE(v.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << c.what;
        EXPECT_EQ(v->number, *c.expected) << c.what;
    }
}

TEST(XlsFormula, ArrayFormulasComputeCellByCell)
{
    // A1:A3 = 1, 2, 3; B1:B3 = 10, 20, 30; C1:C2 = 5, 6; D1 = "x".
    Evaluation e;
    e.sheet = 0;
    e.sheets = [](int) { return -1; };
    e.cells = [](int, int row, int col) -> std::optional<Value> {
        if (col == 0 && row < 3)
            return Value{Value::Number, double(row + 1), {}};
        if (col == 1 && row < 3)
            return Value{Value::Number, 10.0 * (row + 1), {}};
        if (col == 2 && row < 2)
            return Value{Value::Number, double(row + 5), {}};
        if (col == 3 && row == 0)
            return Value{Value::Text, 0, "x"};
        return Value{};
    };
    // array turns on per-cell arithmetic over areas, as in an array formula.
    e.array = true;
    struct Case {
        const char *text;
        Value::Kind kind;  // Empty: not computed
        double number;
    } cases[] = {
        {"SUM(A1:A3*B1:B3)", Value::Number, 140},
        {"SUM(A1:A3*2)+1", Value::Number, 13},
        {"SUM(-(A1:A3))", Value::Number, -6},
        {"SUM((A1:A3>1)*B1:B3)", Value::Number, 50},
        {"SUM(A1:A3/(A1:A3-2))", Value::Error, 0},
        {"SUM(A1:A3*D1)", Value::Error, 0},
        {"SUM(A1:A3*C1:C2)", Value::Empty, 0},  // padded with #N/A: left to the spreadsheet
        {"A1:A3*B1:B3", Value::Number, 10},       // a one-cell array shows the first value
    };
    for (const Case &c : cases) {
        const auto v = evaluateValue(compiled(c.text), e);
        if (c.kind == Value::Empty) {
            EXPECT_FALSE(v.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->kind, c.kind) << c.text;
        if (c.kind == Value::Number) {
            EXPECT_EQ(v->number, c.number) << c.text;
        }
    }
    // Outside an array formula an area is no operand of arithmetic.
    e.array = false;
    // With array off, the same formula gives no value instead of an array result.
    EXPECT_FALSE(evaluateValue(compiled("SUM(A1:A3*B1:B3)"), e).has_value());
}

TEST(XlsFormula, TheDaySubtotalGrowsOverTheNewRows)
{
    struct Case {
        const char *text;
        const char *expected;
    } cases[] = {
        {"SUM(D5:D12)", "SUM(D5:D14)"},
        {"SUBTOTAL(9,D5:D12)+SUM(E5:E12)", "SUBTOTAL(9,D5:D14)+SUM(E5:E14)"},
        {"SUM(D5:D11)", "SUM(D5:D11)"},      // ends elsewhere
        {"D12", "D12"},                      // a single cell is no range
        {"SUM(Notes!D5:D12)", "SUM(Notes!D5:D12)"},
        {"SUM('Order List'!D5:D12)", "SUM('Order List'!D5:D14)"},
        {"SUM(D12:D5)", "SUM(D14:D5)"},      // stored last row first: the same area
        {"SUM(D11:D5)", "SUM(D11:D5)"},
    };
    for (const Case &c : cases) {
        QByteArray t = compiled(c.text);
        // As the cases show, areas on sheet 1 whose stored last row is index 11 (spreadsheet row
        // 12) grow by two rows. A reversed area grows at its first stored row, since that one is
        // the bottom. Single cells, other sheets and other end rows stay.
        extendAreasEndingAt(t, 1, 1, 11, 2, testSheets);
        EXPECT_EQ(decompile(t, testContext()).value_or("<none>"), c.expected) << c.text;
    }
}

TEST(XlsFormula, EvaluatesTheFunctionsOfOrderLists)
{
    // Sheet 0: A1..A4 = 1, 2, 3, "x"; A5 SUBTOTAL-formula cell 100; B1 TRUE;
    // sheet 1 ("Order List" through entry 0): A1 = 10. Name 1 ("Rate") reads
    // Notes!A1 (entry 1: sheet 2) = 2.5.
    const CellValue cells = [](int sheet, int row, int col) -> std::optional<Value> {
        if (sheet == 1)
            return row == 0 && col == 0 ? Value{Value::Number, 10, {}} : Value{};
        if (sheet == 2)
            return row == 0 && col == 0 ? Value{Value::Number, 2.5, {}} : Value{};
        if (col == 0 && row < 3)
            return Value{Value::Number, double(row + 1), {}};
        if (col == 0 && row == 3)
            return Value{Value::Text, 0, "x"};
        if (col == 0 && row == 4)
            return Value{Value::Number, 100, {}};
        if (col == 1 && row == 0)
            return Value{Value::Bool, 1, {}};
        if (col == 3)
            return std::nullopt;
        return Value{};
    };
    Evaluation e;
    e.sheet = 0;
    // Entry 0 is sheet 1 and entry 1 is sheet 2. Rate reads Notes!A1 = 2.5 through entry 1.
    e.sheets = [](int ref) { return ref == 0 ? 1 : ref == 1 ? 2 : -1; };
    e.cells = cells;
    e.nameTokens = [](int index) -> std::optional<QByteArray> {
        if (index == 1)
            return hex("3a010000000000");  // Notes!$A$1
        return std::nullopt;
    };
    // Marks A5 as a SUBTOTAL cell. SUBTOTAL skips it, so SUBTOTAL(9,A1:A5) = 1+2+3 = 6, while
    // SUM(A1:A5) counts it: 1+2+3+100 = 106.
    e.isSubtotal = [](int sheet, int row, int col) { return sheet == 0 && row == 4 && col == 0; };
    struct Case {
        const char *text;
        Value::Kind kind;  // Empty: not computed
        double number;
        // The trailing underscore keeps this field apart from the formula text.
        const char *text_;
    } cases[] = {
        {"SUM(A1:A5)", Value::Number, 106, ""},
        {"SUBTOTAL(9,A1:A5)", Value::Number, 6, ""},
        {"SUBTOTAL(109,A1:A4)", Value::Number, 6, ""},
        {"SUBTOTAL(1,A1:A3)", Value::Number, 2, ""},
        {"SUBTOTAL(7,A1:A3)", Value::Empty, 0, ""},
        {"AVERAGE(A1:A4)", Value::Number, 2, ""},
        {"MIN(A1:A4,5)", Value::Number, 1, ""},
        {"MAX(A1:A3,-1)", Value::Number, 3, ""},
        {"MAX(C1:C3)", Value::Number, 0, ""},
        {"COUNT(A1:A4,B1)", Value::Number, 3, ""},
        {"COUNTA(A1:A4,B1:C2)", Value::Number, 5, ""},
        {"IF(A1>0,\"yes\",\"no\")", Value::Text, 0, "yes"},
        {"IF(A4=\"X\",A2,A3)", Value::Number, 2, ""},
        {"IF(A1>5,1)", Value::Bool, 0, ""},
        {"IF(B1,SUM(A1:A3),1/0)", Value::Number, 6, ""},
        {"ROUND(A3/7,2)", Value::Number, 0.43, ""},
        {"ROUND(2.675,2)", Value::Number, 2.68, ""},
        {"ROUND(-2.5,0)", Value::Number, -3, ""},
        {"ROUND(1234.5,-2)", Value::Number, 1200, ""},
        {"A1&\"-\"&A4&B1&2.5", Value::Text, 0, "1-xTRUE2.5"},
        {"A1<A2", Value::Bool, 1, ""},
        {"A4>A3", Value::Bool, 1, ""},  // text sorts after numbers
        {"A4<>\"X\"", Value::Bool, 0, ""},
        {"C1=0", Value::Bool, 1, ""},
        {"'Order List'!A1*Rate", Value::Number, 25, ""},
        {"SUM('Order List'!A1:B2)+Rate", Value::Number, 12.5, ""},
        {"A1/0", Value::Error, 0, ""},
        {"AVERAGE(C1:C2)", Value::Error, 0, ""},
        {"SUM(A1:A4)+A4", Value::Error, 0, ""},
        {"D1+1", Value::Empty, 0, ""},
        {"VLOOKUP(1,A1:A3,1)", Value::Empty, 0, ""},
        {"Print_Area", Value::Empty, 0, ""},
    };
    for (const Case &c : cases) {
        const auto v = evaluateValue(compiled(c.text), e);
        if (c.kind == Value::Empty) {
            EXPECT_FALSE(v.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(v->kind, c.kind) << c.text;
        if (c.kind == Value::Number || c.kind == Value::Bool) {
            // A DOUBLE_EQ match allows a few units of last-place error in results like
            // ROUND(3/7,2) = 0.43.
            EXPECT_DOUBLE_EQ(v->number, c.number) << c.text;
        }
        if (c.kind == Value::Text) {
            EXPECT_EQ(v->text, QString::fromUtf8(c.text_)) << c.text;
        }
    }
}

TEST(XlsFormula, DigitsAndFunctionNumbersOutOfRangeAreNotComputed)
{
    // A1 = 1.25; B1:B3 infinity, minus infinity, NaN. Left uncomputed (the
    // spreadsheet program computes them), never converted out of range.
    Evaluation e;
    e.sheet = 0;
    e.sheets = [](int) { return -1; };
    // A1 is 1.25 and A2 is 2. B1..B3 hold infinity, minus infinity and NaN, which feed into digit
    // and function-number arguments.
    e.cells = [](int, int row, int col) -> std::optional<Value> {
        if (col == 0)
            return Value{Value::Number, row == 0 ? 1.25 : 2.0, {}};
        const double special[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
        return col == 1 && row < 3 ? Value{Value::Number, special[row], {}} : Value{};
    };
    struct Case {
        const char *text;
        std::optional<double> expected;
    } cases[] = {
        {"ROUND(A1,1)", 1.3},
        {"ROUND(A1,15)", 1.25},
        {"ROUND(A1,-15)", 0},
        {"ROUND(A1,16)", std::nullopt},
        {"ROUND(A1,-16)", std::nullopt},
        {"ROUND(A1,1E10)", std::nullopt},
        {"ROUND(A1,-1E10)", std::nullopt},
        {"ROUND(A1,B1)", std::nullopt},
        {"ROUND(A1,B2)", std::nullopt},
        {"ROUND(A1,B3)", std::nullopt},
        {"SUBTOTAL(9,A1:A2)", 3.25},
        {"SUBTOTAL(1E10,A1:A2)", std::nullopt},
        {"SUBTOTAL(-1E10,A1:A2)", std::nullopt},
        {"SUBTOTAL(B1,A1:A2)", std::nullopt},
        {"SUBTOTAL(B3,A1:A2)", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto v = evaluateValue(compiled(c.text), e);
        if (!c.expected) {
            EXPECT_FALSE(v.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(v->number, *c.expected) << c.text;
    }
}

TEST(XlsFormula, AnEvaluationStopsOnItsWorkBudget)
{
    // Sheet 0 through entry 0, every cell 1. Name 1 is $A$1 or A1:A1000;
    // each further name adds up the one before it `uses` times.
    int uses = 0;
    QByteArray first;
    qint64 reads = 0;
    Evaluation e;
    e.sheet = 0;
    e.sheets = [](int ref) { return ref == 0 ? 0 : -1; };
    e.cells = [&reads](int, int, int) -> std::optional<Value> {
        ++reads;
        return Value{Value::Number, 1, {}};
    };
    // Name 1 returns whatever first holds. Each higher name is its predecessor added to itself
    // `uses` times, so the cells read grow as uses^(depth-1).
    e.nameTokens = [&](int index) -> std::optional<QByteArray> {
        if (index == 1)
            return first;
        QByteArray t;
        for (int k = 0; k < uses; ++k)
            t += hex("4300000000").replace(1, 1, QByteArray(1, char(index - 1))) + (k > 0 ? hex("03") : QByteArray());
        return t;
    };
    // The cell and area tokens are those the comment above describes: $A$1, and A1:A1000 summed.
    const QByteArray cell = hex("3a00000000" "0000"), area = hex("3b0000" "0000" "e703" "0000" "0000" "19100000");
    struct Case {
        const char *what;
        QByteArray name1;
        int uses;
        int name;  // the name the formula reads
        qint64 limit;
        std::optional<double> expected;
    } cases[] = {
        {"three uses, four deep", cell, 3, 4, DefaultWorkLimit, 27},
        {"1,300 uses, four deep: 1,300^3 cells", cell, 1300, 4, DefaultWorkLimit, std::nullopt},
        {"1,300 uses, two deep", cell, 1300, 2, DefaultWorkLimit, 1300},
        // An area is one token but a thousand cells at each of its ten uses.
        {"ten uses of a 1,000-cell area within 11,000", area, 10, 2, 11000, 10000},
        {"ten uses of a 1,000-cell area past 9,000", area, 10, 2, 9000, std::nullopt},
    };
    for (const Case &c : cases) {
        first = c.name1;
        uses = c.uses;
        reads = 0;
        WorkBudget budget;
        budget.limit = c.limit;
        e.budget = &budget;
        const auto v = evaluateValue(hex("4300000000").replace(1, 1, QByteArray(1, char(c.name))), e);
        // The budget must report being exceeded exactly when no value is expected. Stopping is
        // never silent and never happens without cause.
        EXPECT_EQ(budget.exceeded(), !c.expected) << c.what;
        // The reads never pass the limit, so the evaluation stops before the read that would
        // exceed it, not afterwards.
        EXPECT_LE(reads, c.limit) << c.what;
        if (!c.expected) {
            EXPECT_FALSE(v.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << c.what;
        EXPECT_EQ(v->number, *c.expected) << c.what;
    }

    // Without a budget of its own an evaluation gets the default one, which
    // still reads the largest area an evaluation reads (30 columns down the
    // whole sheet).
    e.budget = nullptr;
    reads = 0;
    const auto whole = evaluateValue(compiled("SUM(A1:AD65536)"), e);
    ASSERT_TRUE(whole.has_value());
    // 30 columns × 65,536 rows of 1 = 1,966,080 reads, within the default limit.
    EXPECT_EQ(whole->number, 30.0 * 65536);
    first = cell;
    uses = 1300;
    // Name 4 with 1,300 uses again needs 1,300^3 reads, more than even the default budget allows.
    EXPECT_FALSE(evaluateValue(hex("4304000000"), e).has_value());
}

TEST(XlsFormula, TextsAreChargedTheirCharactersAndJoinsStopAtTheLongestCellText)
{
    // A1 32,000 characters, B1 767, C1 768, B2 "x"; D1:D1000 100 each.
    const QString a(32000, 'a'), b(767, 'b'), c(768, 'c'), d(100, 'd');
    Evaluation e;
    e.sheet = 0;
    e.sheets = [](int ref) { return ref == 0 ? 0 : -1; };
    e.cells = [&](int, int row, int column) -> std::optional<Value> {
        if (column == 3)
            return row < 1000 ? Value{Value::Text, 0, d} : Value{};
        if (row == 0 && column <= 2)
            return Value{Value::Text, 0, column == 0 ? a : column == 1 ? b : c};
        if (row == 1 && column == 1)
            return Value{Value::Text, 0, "x"};
        return Value{};
    };
    // Joined means the join produced text, and ValueError means #VALUE!. True and Number stand for
    // the comparison and SUM cases.
    enum Outcome { Joined, ValueError, OverBudget, True, Number };
    struct Case {
        const char *text;
        bool array;
        qint64 limit;
        Outcome outcome;
        int length;                 // of the joined text
        qint64 minWork, maxWork;   // counted
    } cases[] = {
        {"A1&B1", false, DefaultWorkLimit, Joined, MaxTextLength, MaxTextLength, MaxTextLength + 10},
        // Refused before the text is built: not charged.
        {"A1&C1", false, DefaultWorkLimit, ValueError, 0, 0, 10},
        {"A1&B1&B2", false, DefaultWorkLimit, ValueError, 0, MaxTextLength, MaxTextLength + 10},
        {"B1&12.5", false, DefaultWorkLimit, Joined, 771, 771, 781},
        {"A1&B1", false, 32000, OverBudget, 0, 0, 32001},
        // Each element of an array join: 1,000 texts of 101 characters.
        {"D1:D1000&B2", true, 200000, Joined, 101, 101000, 102100},
        {"D1:D1000&B2", true, 100000, OverBudget, 0, 0, 100001},
        // Compared, or read as a number, a text costs its characters too.
        {"A1=A1", false, DefaultWorkLimit, True, 0, 32000, 32010},
        {"A1=A1", false, 30000, OverBudget, 0, 0, 30001},
        {"A1+1", false, DefaultWorkLimit, ValueError, 0, 32000, 32010},
        {"A1+1", false, 30000, OverBudget, 0, 0, 30001},
        {"SUM(\"12.5\",1)", false, 100, Number, 0, 4, 14},  // 13.5
    };
    for (const Case &k : cases) {
        WorkBudget budget;
        budget.limit = k.limit;
        e.budget = &budget;
        e.array = k.array;
        const auto v = evaluateValue(compiled(k.text), e);
        EXPECT_EQ(budget.exceeded(), k.outcome == OverBudget) << k.text;
        // Work is checked as a range, since steps other than characters may add a few units above
        // the characters charged.
        EXPECT_GE(budget.done, k.minWork) << k.text;
        EXPECT_LE(budget.done, k.maxWork) << k.text;
        // Over budget, no value comes back at all, not even an error value.
        if (k.outcome == OverBudget) {
            EXPECT_FALSE(v.has_value()) << k.text;
            continue;
        }
        ASSERT_TRUE(v.has_value()) << k.text;
        if (k.outcome == ValueError) {
            EXPECT_EQ(v->kind, Value::Error) << k.text;
            EXPECT_EQ(v->text, "#VALUE!") << k.text;
            continue;
        }
        if (k.outcome == True) {
            EXPECT_EQ(v->kind, Value::Bool) << k.text;
            EXPECT_EQ(v->number, 1) << k.text;
            continue;
        }
        if (k.outcome == Number) {
            EXPECT_EQ(v->number, 13.5) << k.text;
            continue;
        }
        EXPECT_EQ(v->kind, Value::Text) << k.text;
        EXPECT_EQ(v->text.size(), k.length) << k.text;
    }
    e.array = false;
    e.budget = nullptr;
    // With the default budget, the full 32,767-character join is returned intact, and numbers join
    // in their shortest text form, "12.5".
    EXPECT_EQ(evaluateValue(compiled("A1&B1"), e)->text, a + b);
    EXPECT_EQ(evaluateValue(compiled("B1&12.5"), e)->text, b + "12.5");
}
