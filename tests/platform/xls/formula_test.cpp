#include "platform/xls/XlsFormula.h"

#include <QHash>

#include <gtest/gtest.h>

namespace {

using namespace xlsformula;

// A workbook of three sheets, two of them reachable through sheet
// references, and two defined names.
Context testContext()
{
    static const QStringList sheets{"Summary", "Order List", "Notes"};
    static const QStringList names{"Rate", "Print_Area"};
    Context c;
    c.sheetOfRef = [](int ref) -> std::optional<QString> {
        if (ref == 0)
            return sheets[1];
        if (ref == 1)
            return sheets[2];
        return std::nullopt;  // an external workbook
    };
    c.refOfSheet = [](const QString &s) {
        if (s.compare(sheets[1], Qt::CaseInsensitive) == 0)
            return 0;
        if (s.compare(sheets[2], Qt::CaseInsensitive) == 0)
            return 1;
        return -1;
    };
    c.nameOf = [](int i) -> std::optional<QString> {
        if (i < 1 || i > names.size())
            return std::nullopt;
        return names[i - 1];
    };
    c.nameIndex = [](const QString &n) {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].compare(n, Qt::CaseInsensitive) == 0)
                return i + 1;
        return 0;
    };
    return c;
}

QByteArray compiled(const QString &text)
{
    QString error;
    const auto t = compile(text, testContext(), &error);
    EXPECT_TRUE(t.has_value()) << text.toStdString() << ": " << error.toStdString();
    return t.value_or(QByteArray());
}

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Each family of tokens: the text, compiled, reads back as the same text.
TEST(XlsFormula, TextsCompileAndReadBackUnchanged)
{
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
    for (const Case &c : cases)
        EXPECT_EQ(compiled(c.text).toHex(), hex(c.tokens).toHex()) << c.text;
}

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
    const QByteArray noParen = hex("440000" "00c0" "440000" "01c0" "03" "1e0200" "05");
    EXPECT_EQ(closedText(noParen, testContext()).value_or("<none>"), QString("(A1+B1)*2"));
}

TEST(XlsFormula, WhatCannotBeWrittenBackHasNoText)
{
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
    const char *bad[] = {"", "SUM(", "A1+", "NOSUCHFUNC(1)", "Unknown", "'Other Book'!A1", "Missing!A1",
                         "\"open", "ROUND(1)", "IW1", "A65537", "1+*2", "A1 B1"};
    for (const char *text : bad) {
        QString error;
        EXPECT_FALSE(compile(text, testContext(), &error).has_value()) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
}

TEST(XlsFormula, TokenLengthsOfEveryFamily)
{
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
        if (col == 3)
            return std::nullopt;  // a cell that cannot be known
        return Value{};
    };
    const SheetOfRef sheets = [](int ref) { return ref == 1 ? 1 : -1; };
    struct Case { const char *text; std::optional<double> expected; } cases[] = {
        {"SUM(A1:A3)", 6}, {"A1+A2*A3", 7}, {"(A1+A2)*A3", 9}, {"-A3^2", 9}, {"A3/A2", 1.5},
        {"SUM(A1:B3,5)", 11}, {"SUM(A1:A3)+Notes!A1", 16}, {"C1+1", 1}, {"A1%", 0.01},
        {"B1+1", std::nullopt}, {"A1/C1", std::nullopt}, {"D1+1", std::nullopt},
        {"SUM(D1:D2)", std::nullopt}, {"ROUND(A1,0)", 1}, {"A1&A2", std::nullopt},
        {"A1:A3", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto r = evaluate(compiled(c.text), 0, sheets, cells);
        EXPECT_EQ(r, c.expected) << c.text;
    }
}

} // namespace
