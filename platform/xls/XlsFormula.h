#pragma once
// Excel 97 formulas (parsed token lists): token lengths, formula text from
// tokens, tokens from text, a check that text and tokens say the same, and
// an evaluator for cached results of simple formulas.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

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

// Work an evaluation may do, counted in tokens run, cells read (every cell
// of an area at each use) and characters of the texts joins make, compare
// or read as numbers. Names that use other names many times cost
// uses^depth: past the limit the formula is not computed. Work refused is
// not counted, so done stays at most one past the limit.
constexpr qint64 DefaultWorkLimit = 4'000'000;
struct WorkBudget {
    qint64 done = 0;
    qint64 limit = DefaultWorkLimit;
    bool exceeded() const { return done > limit; }
};
// The longest text a cell holds: a join that would make a longer one gives
// #VALUE!.
constexpr int MaxTextLength = 32'767;

// What an evaluation looks up besides cells.
struct Evaluation {
    int sheet = 0;           // the sheet the formula lives on
    // The cell being evaluated: the relative parts of a defined name count
    // from it (-1: unknown, and such a name is not computed).
    int row = -1;
    int column = -1;
    // An array formula: arithmetic on areas goes cell by cell.
    bool array = false;
    SheetOfRef sheets;
    CellValue cells;
    // Tokens of a defined name by its 1-based index.
    std::function<std::optional<QByteArray>(int index)> nameTokens;
    // The cell holds a SUBTOTAL formula (SUBTOTAL leaves those out).
    std::function<bool(int sheet, int row, int column)> isSubtotal;
    std::function<bool(int sheet, int row)> rowHidden;
    // The last row holding anything (areas are read only down to it).
    std::function<int(int sheet)> lastRow;
    // The work counted, shared with the evaluations of the cells it reads
    // so that theirs counts too; none: DefaultWorkLimit for this one alone.
    WorkBudget *budget = nullptr;
};

// The value a formula gives: references, areas, constants, arithmetic,
// "&" (texts up to MaxTextLength), comparisons, defined names, SUM,
// SUBTOTAL (1-5, 9 and 101-105, 109), IF, ROUND, AVERAGE, MIN, MAX, COUNT
// and COUNTA; an error value when the formula computes one; nothing for
// anything else, and nothing once the work passes the budget's limit.
std::optional<Value> evaluateValue(const QByteArray &tokens, const Evaluation &evaluation);
// The number alone (nothing for other results).
std::optional<double> evaluate(const QByteArray &tokens, int sheet, const SheetOfRef &sheets,
                               const CellValue &cells);
// The formula calls the built-in function of that index.
bool callsFunction(const QByteArray &tokens, int index);
constexpr int SubtotalFunctionIndex = 344;

// Rows inserted into a sheet: count rows at row of sheet, the rows from
// there down moving by count.
struct RowInsertion {
    int sheet = 0;
    int row = 0;
    int count = 0;
};
// The sheets (first, last) of an EXTERNSHEET entry of this workbook;
// nothing for another workbook.
using SheetsOfRef = std::function<std::optional<std::pair<int, int>>(int ref)>;
// The cell relative references (tRefN, tAreaN) of a conditional format or
// a validation count from: the top row of its first range before and after
// the insertion.
struct RelativeAnchor {
    int rowBefore = 0;
    int rowAfter = 0;
};
// Adjusts the references of a formula living on sheet home (-1: a defined
// name) to inserted rows: a row at or below the insertion moves down; an
// area starting above it and ending at or below it grows; whole-column areas
// and what lies wholly above stay. A relative row of a name is an offset
// from the cell using the name and keeps its meaning; a relative row of a
// formula with an anchor is placed against the anchor before the rule and
// counted from its new row after it. False (tokens partly changed) with the
// reason for what cannot be kept right: a data table, a 3-D reference
// spanning several sheets that include the edited one, a row pushed past
// the sheet's end, a token that cannot be walked.
bool adjustForInsertedRows(QByteArray &tokens, int home, const RowInsertion &insertion, const SheetsOfRef &sheetsOf,
                           QString *why, const RelativeAnchor *anchor = nullptr);
// Every area of the sheet ending on lastRow (and starting at or above it)
// grows by count rows; true when one did.
bool extendAreasEndingAt(QByteArray &tokens, int home, int sheet, int lastRow, int count,
                         const SheetsOfRef &sheetsOf);

// Column letters of a 0-based column ("A", "AB"), and a cell's A1 text.
QString columnLetters(int column);

} // namespace xlsformula
