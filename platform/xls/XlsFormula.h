#pragma once
// Excel 97 formulas (parsed token lists): token lengths, formula text from
// tokens, tokens from text, a check that text and tokens say the same, and
// an evaluator for cached results of simple formulas.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace xlsformula {

// What formulas look up in their workbook.
struct Context {
    // The sheet name an EXTERNSHEET entry points at, when it is a sheet of
    // this workbook.
    std::function<std::optional<QString>(int ref)> sheetOfRef;
    // The EXTERNSHEET entry of a sheet of this workbook (-1: none).
    std::function<int(const QString &sheet)> refOfSheet;
    // A defined name by its 1-based index, and back (0: none or ambiguous).
    std::function<std::optional<QString>(int index)> nameOf;
    std::function<int(const QString &name)> nameIndex;
};

// Bytes of the token at `at` (0 when unknown or cut short).
int tokenLength(const QByteArray &tokens, qsizetype at);
// Every token has a known length and the list ends on a token boundary.
bool tokensWellFormed(const QByteArray &tokens);

// The formula's text without "=", or nothing when a token has no text form
// here (array constants, external references, macro functions...).
std::optional<QString> decompile(const QByteArray &tokens, const Context &context);
// Tokens of a formula text (without "="), or nothing with a message.
std::optional<QByteArray> compile(const QString &text, const Context &context, QString *error);
// Tokens that compute the same thing: operand classes, spacing, parentheses
// and evaluation hints aside.
bool equivalent(const QByteArray &a, const QByteArray &b);
// The text only when compiling it gives equivalent tokens.
std::optional<QString> closedText(const QByteArray &tokens, const Context &context);

// Values met while evaluating.
struct Value {
    enum Kind { Empty, Number, Text, Bool, Error } kind = Empty;
    double number = 0;
    QString text;
};
// A cell's value (sheet index, row, column); nothing when it cannot be
// known (which makes the formula not computable).
using CellValue = std::function<std::optional<Value>(int sheet, int row, int column)>;
// The sheet index an EXTERNSHEET entry points at (-1: not this workbook).
using SheetOfRef = std::function<int(int ref)>;

// The number a formula of references, areas, constants, arithmetic and SUM
// gives; nothing for anything else or an error result.
std::optional<double> evaluate(const QByteArray &tokens, int sheet, const SheetOfRef &sheets,
                               const CellValue &cells);

// Column letters of a 0-based column ("A", "AB"), and a cell's A1 text.
QString columnLetters(int column);

} // namespace xlsformula
