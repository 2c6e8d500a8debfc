#include "platform/xls/XlsFormula.h"

#include "platform/xls/BiffRecords.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace xlsformula {

namespace {

using biff::get16;
using biff::get32;

// Token ids.
enum : quint8 {
    // Ids below 0x20 are operators and fixed-size constants. The classed ids from 0x20 up are
    // listed in their reference-class form, so a switch on baseOf(id) covers the value and array
    // variants of the same token.
    tExp = 0x01, tTbl = 0x02, tAdd = 0x03, tSub = 0x04, tMul = 0x05, tDiv = 0x06, tPower = 0x07,
    tConcat = 0x08, tLT = 0x09, tLE = 0x0A, tEQ = 0x0B, tGE = 0x0C, tGT = 0x0D, tNE = 0x0E,
    tIsect = 0x0F, tUnion = 0x10, tRange = 0x11, tUplus = 0x12, tUminus = 0x13, tPercent = 0x14,
    tParen = 0x15, tMissArg = 0x16, tStr = 0x17, tExtended = 0x18, tAttr = 0x19, tErr = 0x1C,
    tBool = 0x1D, tInt = 0x1E, tNum = 0x1F,
    // Operand and function tokens, reference class; the value class adds 0x20, the array class 0x40.
    tArray = 0x20, tFunc = 0x21, tFuncVar = 0x22, tName = 0x23, tRef = 0x24, tArea = 0x25,
    tMemArea = 0x26, tMemErr = 0x27, tMemNoMem = 0x28, tMemFunc = 0x29, tRefErr = 0x2A,
    tAreaErr = 0x2B, tRefN = 0x2C, tAreaN = 0x2D, tNameX = 0x39, tRef3d = 0x3A, tArea3d = 0x3B,
    tRefErr3d = 0x3C, tAreaErr3d = 0x3D
};
// A class is added to a reference-class id to form the token that is written. For example, tRef
// 0x24 + ClassV 0x20 gives 0x44, and baseOf(0x44) = (0x44 & 0x1F) | 0x20 = 0x24 again.
constexpr quint8 ClassR = 0x00, ClassV = 0x20, ClassA = 0x40;
// Must equal SUM's index in the functions table. It is used to write the one-argument short form
// and to map that form back in canonical().
constexpr int SumFunction = 4;

// The base (reference-class) id of a classed token, or the id itself.
quint8 baseOf(quint8 t) { return t >= 0x20 ? quint8((t & 0x1F) | 0x20) : t; }

// Built-in functions: index, name, fewest and most arguments, and the
// operand class of each argument (the last letter repeats): R reference,
// V value, A array.
struct Function {
    // The number stored in tFunc and tFuncVar tokens; lookups by index return the first match.
    int index;
    const char *name;
    // When these are equal, the function is written as a fixed-count tFunc token; otherwise it is
    // a tFuncVar token that carries its own argument count.
    int minArgs, maxArgs;
    // One letter per argument. Arguments past the string's end take its last letter (see
    // argClass).
    const char *classes;
};
// Indexes are sparse and not in a contiguous range, so every lookup is a linear scan. A function
// missing from this table is refused by the compiler, the text reader and the evaluator alike.
const Function functions[] = {
    {0, "COUNT", 0, 30, "R"}, {1, "IF", 2, 3, "VRR"}, {2, "ISNA", 1, 1, "V"},
    {3, "ISERROR", 1, 1, "V"}, {4, "SUM", 0, 30, "R"}, {5, "AVERAGE", 1, 30, "R"},
    {6, "MIN", 1, 30, "R"}, {7, "MAX", 1, 30, "R"}, {8, "ROW", 0, 1, "R"}, {9, "COLUMN", 0, 1, "R"},
    {10, "NA", 0, 0, "V"}, {11, "NPV", 2, 30, "VR"}, {12, "STDEV", 1, 30, "R"},
    {13, "DOLLAR", 1, 2, "V"}, {14, "FIXED", 1, 3, "V"}, {15, "SIN", 1, 1, "V"},
    {16, "COS", 1, 1, "V"}, {17, "TAN", 1, 1, "V"}, {18, "ATAN", 1, 1, "V"}, {19, "PI", 0, 0, "V"},
    {20, "SQRT", 1, 1, "V"}, {21, "EXP", 1, 1, "V"}, {22, "LN", 1, 1, "V"}, {23, "LOG10", 1, 1, "V"},
    {24, "ABS", 1, 1, "V"}, {25, "INT", 1, 1, "V"}, {26, "SIGN", 1, 1, "V"}, {27, "ROUND", 2, 2, "V"},
    {28, "LOOKUP", 2, 3, "VR"}, {29, "INDEX", 2, 4, "RV"}, {30, "REPT", 2, 2, "V"},
    {31, "MID", 3, 3, "V"}, {32, "LEN", 1, 1, "V"}, {33, "VALUE", 1, 1, "V"}, {34, "TRUE", 0, 0, "V"},
    {35, "FALSE", 0, 0, "V"}, {36, "AND", 1, 30, "R"}, {37, "OR", 1, 30, "R"}, {38, "NOT", 1, 1, "V"},
    {39, "MOD", 2, 2, "V"}, {46, "VAR", 1, 30, "R"}, {48, "TEXT", 2, 2, "V"}, {56, "PV", 3, 5, "V"},
    {57, "FV", 3, 5, "V"}, {58, "NPER", 3, 5, "V"}, {59, "PMT", 3, 5, "V"}, {60, "RATE", 3, 6, "V"},
    {61, "MIRR", 3, 3, "RV"}, {62, "IRR", 1, 2, "RV"}, {63, "RAND", 0, 0, "V"},
    {64, "MATCH", 2, 3, "VRR"}, {65, "DATE", 3, 3, "V"}, {66, "TIME", 3, 3, "V"}, {67, "DAY", 1, 1, "V"},
    {68, "MONTH", 1, 1, "V"}, {69, "YEAR", 1, 1, "V"}, {70, "WEEKDAY", 1, 2, "V"},
    {71, "HOUR", 1, 1, "V"}, {72, "MINUTE", 1, 1, "V"}, {73, "SECOND", 1, 1, "V"},
    {74, "NOW", 0, 0, "V"}, {75, "AREAS", 1, 1, "R"}, {76, "ROWS", 1, 1, "R"},
    {77, "COLUMNS", 1, 1, "R"}, {78, "OFFSET", 3, 5, "RV"}, {82, "SEARCH", 2, 3, "V"},
    {86, "TYPE", 1, 1, "V"}, {97, "ATAN2", 2, 2, "V"}, {98, "ASIN", 1, 1, "V"}, {99, "ACOS", 1, 1, "V"},
    {100, "CHOOSE", 2, 30, "VR"}, {101, "HLOOKUP", 3, 4, "VRRV"}, {102, "VLOOKUP", 3, 4, "VRRV"},
    {105, "ISREF", 1, 1, "R"}, {109, "LOG", 1, 2, "V"}, {111, "CHAR", 1, 1, "V"},
    {112, "LOWER", 1, 1, "V"}, {113, "UPPER", 1, 1, "V"}, {114, "PROPER", 1, 1, "V"},
    {115, "LEFT", 1, 2, "V"}, {116, "RIGHT", 1, 2, "V"}, {117, "EXACT", 2, 2, "V"},
    {118, "TRIM", 1, 1, "V"}, {119, "REPLACE", 4, 4, "V"}, {120, "SUBSTITUTE", 3, 4, "V"},
    {121, "CODE", 1, 1, "V"}, {124, "FIND", 2, 3, "V"}, {126, "ISERR", 1, 1, "V"},
    {127, "ISTEXT", 1, 1, "V"}, {128, "ISNUMBER", 1, 1, "V"}, {129, "ISBLANK", 1, 1, "V"},
    {130, "T", 1, 1, "R"}, {131, "N", 1, 1, "R"}, {140, "DATEVALUE", 1, 1, "V"},
    {141, "TIMEVALUE", 1, 1, "V"}, {142, "SLN", 3, 3, "V"}, {143, "SYD", 4, 4, "V"},
    {144, "DDB", 4, 5, "V"}, {148, "INDIRECT", 1, 2, "V"}, {162, "CLEAN", 1, 1, "V"},
    {169, "COUNTA", 0, 30, "R"}, {183, "PRODUCT", 0, 30, "R"}, {184, "FACT", 1, 1, "V"},
    {190, "ISNONTEXT", 1, 1, "V"}, {193, "STDEVP", 1, 30, "R"}, {194, "VARP", 1, 30, "R"},
    {197, "TRUNC", 1, 2, "V"}, {198, "ISLOGICAL", 1, 1, "V"}, {212, "ROUNDUP", 2, 2, "V"},
    {213, "ROUNDDOWN", 2, 2, "V"}, {216, "RANK", 2, 3, "VRV"}, {219, "ADDRESS", 2, 5, "V"},
    {220, "DAYS360", 2, 3, "V"}, {221, "TODAY", 0, 0, "V"}, {227, "MEDIAN", 1, 30, "R"},
    {228, "SUMPRODUCT", 1, 30, "A"}, {229, "SINH", 1, 1, "V"}, {230, "COSH", 1, 1, "V"},
    {231, "TANH", 1, 1, "V"}, {279, "EVEN", 1, 1, "V"}, {285, "FLOOR", 2, 2, "V"},
    {288, "CEILING", 2, 2, "V"}, {298, "ODD", 1, 1, "V"}, {325, "LARGE", 2, 2, "RV"},
    {326, "SMALL", 2, 2, "RV"}, {336, "CONCATENATE", 0, 30, "V"}, {337, "POWER", 2, 2, "V"},
    {342, "RADIANS", 1, 1, "V"}, {343, "DEGREES", 1, 1, "V"}, {344, "SUBTOTAL", 2, 30, "VR"},
    {345, "SUMIF", 2, 3, "RVR"}, {346, "COUNTIF", 2, 2, "RV"}, {347, "COUNTBLANK", 1, 1, "R"},
};

// Returns null for an index not in the table, and every caller then refuses the token or the
// formula.
const Function *functionByIndex(int index)
{
    for (const Function &f : functions)
        if (f.index == index)
            return &f;
    return nullptr;
}

// Ignores case, so "sum" and "Sum" both find SUM. The text reader always writes the table's
// upper-case spelling.
const Function *functionByName(const QString &name)
{
    for (const Function &f : functions)
        if (name.compare(QLatin1String(f.name), Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

// Picks the class for the argument at position arg. For IF ("VRR"), argument 0 is a value and
// argument 1 a reference. For SUM ("R"), argument 7 reuses the last letter and is a reference.
quint8 argClass(const Function &f, int arg)
{
    const int n = int(qstrlen(f.classes));
    const char c = f.classes[arg < n ? arg : n - 1];
    return c == 'R' ? ClassR : c == 'A' ? ClassA : ClassV;
}

// Used both ways. Code bytes map to texts when reading tokens. When compiling, each text is
// matched case-insensitively as a prefix; no text here is a prefix of another, so the order of the
// table does not change the match.
const std::pair<quint8, const char *> errorCodes[] = {
    {0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"},
    {0x1D, "#NAME?"}, {0x24, "#NUM!"}, {0x2A, "#N/A"}};

// A short text that reads back as the same double.
QString numberText(double d)
{
    // Tries 15, then 16, then 17 significant digits and takes the first that reads back as d. For
    // example, 0.1 stops at 15 as "0.1". An exponent is upper-cased ("1e+20" becomes "1E+20"),
    // which the compiler's number reader accepts.
    for (int precision : {15, 16, 17}) {
        const QString s = QString::number(d, 'g', precision);
        if (s.toDouble() == d)
            return s.contains(u'e') ? s.toUpper() : s;
    }
    // Reached only when no precision reads back as d, as for a NaN, which never compares equal to
    // itself.
    return QString::number(d, 'g', 17);
}

QString cellText(quint16 row, quint16 colField)
{
    // Bit 0x4000 marks a relative column, 0x8000 a relative row, and the low byte is the column.
    // Row 4 with field 0xC002 gives "C5"; with field 0x0002 it gives "$C$5".
    const bool colRel = colField & 0x4000, rowRel = colField & 0x8000;
    return (colRel ? QString() : QStringLiteral("$")) + columnLetters(colField & 0xFF)
           + (rowRel ? QString() : QStringLiteral("$")) + QString::number(int(row) + 1);
}

bool simpleSheetName(const QString &s)
{
    // A leading digit or an empty name always needs quotes.
    if (s.isEmpty() || s[0].isDigit())
        return false;
    // Spaces, hyphens and other punctuation force quotes.
    for (QChar c : s)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'.'))
            return false;
    // A name that reads as a cell address needs quotes.
    int i = 0;
    // Counts the leading letters. One to three letters followed only by digits look like a cell
    // address: "AB12" is quoted, while "Sheet1" (five letters) and "ABCD1" are not.
    while (i < s.size() && s[i].isLetter())
        ++i;
    // i < s.size() requires at least one character after the letters, so an all-letter name such
    // as "Data" is not treated as an address here.
    if (i > 0 && i <= 3 && i < s.size()) {
        bool digits = true;
        for (int k = i; k < s.size(); ++k)
            digits = digits && s[k].isDigit();
        if (digits)
            return false;
    }
    // TRUE and FALSE, in any case, would read back as Booleans, so they are quoted as well.
    return s.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) != 0
           && s.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) != 0;
}

QString sheetPrefix(const QString &sheet)
{
    if (simpleSheetName(sheet))
        return sheet + u'!';
    QString q = sheet;
    // Quotes inside the name are doubled, so it's becomes 'it''s'!, which the compiler's quoted()
    // reads back as one quote.
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + QStringLiteral("'!");
}

// The string of a PtgStr (ShortXLUnicodeString) at p.
QString tokenString(const QByteArray &t, qsizetype at)
{
    // Byte at+1 is the character count and bit 0 of byte at+2 marks two-byte characters, which
    // start at at+3. tokenLength has already checked that all these bytes lie inside t.
    const int n = quint8(t[at + 1]);
    const bool wide = quint8(t[at + 2]) & 1;
    QString s;
    for (int i = 0; i < n; ++i)
        s.append(QChar(wide ? get16(t.constData() + at + 3 + 2 * i) : quint8(t[at + 3 + i])));
    return s;
}

} // namespace

// Bijective base 26 on a 0-based column. Column 0 gives "A" and 25 gives "Z". For 26, c = 27 gives
// r 0 ('A') and c 1, then r 0 again, so the result is "AA". For 255, c = 256 gives 'V', then c 9
// gives 'I', so "IV".
QString columnLetters(int column)
{
    QString s;
    int c = column + 1;
    while (c > 0) {
        const int r = (c - 1) % 26;
        s.prepend(QChar(u'A' + r));
        c = (c - 1) / 26;
    }
    return s;
}

// The byte size of the token at 'at', or 0 for an unknown id, a position outside t, or a token cut
// short by t's end. Each pass in this file stops on 0, so an unreadable stream never moves a
// walker past its end.
int tokenLength(const QByteArray &t, qsizetype at)
{
    if (at < 0 || at >= t.size())
        return 0;
    const quint8 id = quint8(t[at]);
    int n = 0;
    // Classed ids share one size across their three classes, so they switch on baseOf.
    if (id >= 0x20) {
        switch (baseOf(id)) {
        case tArray: n = 8; break;
        case tFunc: n = 3; break;
        case tFuncVar: n = 4; break;
        case tName: n = 5; break;
        // One id byte plus a row and a column field, two bytes each; areas carry two of each.
        case tRef: case tRefErr: case tRefN: n = 5; break;
        case tArea: case tAreaErr: case tAreaN: n = 9; break;
        case tMemArea: case tMemErr: case tMemNoMem: n = 7; break;
        case tMemFunc: n = 3; break;
        // 3-D tokens put a two-byte sheet-reference index before the row and column fields.
        case tNameX: case tRef3d: case tRefErr3d: n = 7; break;
        case tArea3d: case tAreaErr3d: n = 11; break;
        default: return 0;
        }
    } else {
        switch (id) {
        case tExp: case tTbl: n = 5; break;
        case tAdd: case tSub: case tMul: case tDiv: case tPower: case tConcat: case tLT: case tLE:
        case tEQ: case tGE: case tGT: case tNE: case tIsect: case tUnion: case tRange: case tUplus:
        case tUminus: case tPercent: case tParen: case tMissArg: n = 1; break;
        // The size depends on the count and width flag, so those two bytes must exist before they
        // are read. For example, "abc" stored narrow takes 3 + 3 = 6 bytes, and stored wide 3 + 6
        // = 9.
        case tStr:
            if (at + 3 > t.size())
                return 0;
            n = 3 + quint8(t[at + 1]) * ((quint8(t[at + 2]) & 1) ? 2 : 1);
            break;
        case tAttr:
            if (at + 4 > t.size())
                return 0;
            n = 4;
            // A count at +2 is followed by count + 1 two-byte entries. A count of 3 makes 4 + 2 *
            // 4 = 12 bytes.
            if (quint8(t[at + 1]) & 0x04)  // choose: a jump table follows
                n += 2 * (get16(t.constData() + at + 2) + 1);
            break;
        case tErr: case tBool: n = 2; break;
        case tInt: n = 3; break;
        case tNum: n = 9; break;
        default: return 0;
        }
    }
    // This final bound lets every caller read all n bytes of a token without further checks.
    return at + n <= t.size() ? n : 0;
}

// Checks only that t splits exactly into known tokens. It does not check operand counts; an empty
// stream passes.
bool tokensWellFormed(const QByteArray &t)
{
    qsizetype at = 0;
    while (at < t.size()) {
        const int n = tokenLength(t, at);
        if (n == 0)
            return false;
        at += n;
    }
    return true;
}

// Turns tokens back into formula text by replaying them on a stack of text pieces, each tagged
// with the precedence of its outermost operator. Any unknown token, missing operand, unlisted
// function, unknown error code, or unresolved name or sheet gives nothing, as does a stream that
// does not end with exactly one item.
std::optional<QString> decompile(const QByteArray &t, const Context &ctx)
{
    // Precedence of what is on the stack: higher binds tighter.
    enum { PCompare = 1, PConcat = 2, PAdd = 3, PMul = 4, PPower = 5, PPercent = 6, PUnary = 7, POperand = 9 };
    // prec decides whether an operand must be wrapped in parentheses when an operator consumes it.
    struct Item { QString text; int prec; };
    std::vector<Item> stack;
    auto pop = [&stack]() { Item i = stack.back(); stack.pop_back(); return i; };
    auto wrap = [](const Item &i, bool need) { return need ? u'(' + i.text + u')' : i.text; };
    // Checks the argument count against the table and the stack depth before popping anything.
    // Prepending restores the written order, because the last argument is on top.
    auto functionCall = [&](int index, int argc) -> bool {
        const Function *f = functionByIndex(index);
        if (!f || argc < f->minArgs || argc > f->maxArgs || qsizetype(stack.size()) < argc)
            return false;
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args.prepend(pop().text);
        // A call is an operand, so it is never wrapped again.
        stack.push_back({QLatin1String(f->name) + u'(' + args.join(u',') + u')', POperand});
        return true;
    };

    qsizetype at = 0;
    while (at < t.size()) {
        const int len = tokenLength(t, at);
        if (len == 0)
            return std::nullopt;
        const char *p = t.constData() + at;
        const quint8 id = quint8(p[0]);
        const quint8 base = baseOf(id);
        switch (id >= 0x20 ? base : id) {
        case tAdd: case tSub: case tMul: case tDiv: case tPower: case tConcat:
        case tLT: case tLE: case tEQ: case tGE: case tGT: case tNE: {
            if (stack.size() < 2)
                return std::nullopt;
            // Built once and shared by all calls. Here id is below 0x20, so it is looked up
            // unclassed.
            static const QHash<int, std::pair<const char *, int>> ops = {
                {tAdd, {"+", PAdd}}, {tSub, {"-", PAdd}}, {tMul, {"*", PMul}}, {tDiv, {"/", PMul}},
                {tPower, {"^", PPower}}, {tConcat, {"&", PConcat}}, {tLT, {"<", PCompare}},
                {tLE, {"<=", PCompare}}, {tEQ, {"=", PCompare}}, {tGE, {">=", PCompare}},
                {tGT, {">", PCompare}}, {tNE, {"<>", PCompare}}};
            const auto op = ops.value(id);
            const Item right = pop(), left = pop();
            // The left side is wrapped only when it binds looser, the right side also when it
            // binds equally, because the compiler reads operators left to right. Tokens 1 2 - 3 -
            // give "1-2-3", while 1 2 3 - - give "1-(2-3)".
            stack.push_back({wrap(left, left.prec < op.second) + QLatin1String(op.first)
                                 + wrap(right, right.prec <= op.second),
                             op.second});
            break;
        }
        case tUplus: case tUminus: {
            if (stack.empty())
                return std::nullopt;
            const Item i = pop();
            // Unary signs bind tighter than '^' in the compiler (power reads unary operands), so
            // -2^2 prints unwrapped as "-2^2" and reads back as (-2)^2.
            stack.push_back({(id == tUplus ? u'+' : u'-') + wrap(i, i.prec < PUnary), PUnary});
            break;
        }
        case tPercent: {
            if (stack.empty())
                return std::nullopt;
            const Item i = pop();
            stack.push_back({wrap(i, i.prec < PPercent) + u'%', PPercent});
            break;
        }
        case tParen: {
            if (stack.empty())
                return std::nullopt;
            const Item i = pop();
            // Parentheses are tokens of their own, so the text shows exactly those the tokens
            // record and no others.
            stack.push_back({u'(' + i.text + u')', POperand});
            break;
        }
        // An empty text, so an omitted argument reads back as "IF(A1,,2)".
        case tMissArg: stack.push_back({QString(), POperand}); break;
        case tStr: {
            QString s = tokenString(t, at);
            // Doubled quotes are what the compiler's quoted() turns back into one.
            s.replace(u'"', QStringLiteral("\"\""));
            stack.push_back({u'"' + s + u'"', POperand});
            break;
        }
        case tAttr: {
            const quint8 kind = quint8(p[1]);
            // Flag 0x10 is the one-argument SUM form and wraps the top item. The other accepted
            // kinds add nothing to the text; any other attribute byte is refused.
            if (kind & 0x10) {  // SUM of one argument
                if (stack.empty())
                    return std::nullopt;
                const Item i = pop();
                stack.push_back({QStringLiteral("SUM(") + i.text + u')', POperand});
            } else if (!(kind & 0x40) && kind != 0x01 && kind != 0x02 && kind != 0x04 && kind != 0x08) {
                return std::nullopt;
            }
            break;
        }
        case tErr: {
            const char *text = nullptr;
            // An unknown code is refused here, while the evaluator shows it as #N/A.
            for (const auto &[code, name] : errorCodes)
                if (code == quint8(p[1]))
                    text = name;
            if (!text)
                return std::nullopt;
            stack.push_back({QLatin1String(text), POperand});
            break;
        }
        case tBool: stack.push_back({p[1] ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), POperand}); break;
        // tInt holds an unsigned 16-bit integer, so negative numbers arrive as tNum or through
        // tUminus.
        case tInt: stack.push_back({QString::number(get16(p + 1)), POperand}); break;
        case tNum: stack.push_back({numberText(biff::getF64(p + 1)), POperand}); break;
        case tFunc:
            // tFunc has no count byte, so only fixed-count functions are accepted and minArgs is
            // taken as the count.
            if (const Function *f = functionByIndex(get16(p + 1)); !f || f->minArgs != f->maxArgs
                                                                    || !functionCall(f->index, f->minArgs))
                return std::nullopt;
            break;
        case tFuncVar: {
            const quint16 index = get16(p + 2);
            // Byte 1 is the argument count and bytes 2 and 3 the index. A set high bit in either
            // is refused.
            if ((index & 0x8000) || (quint8(p[1]) & 0x80) || !functionCall(index, quint8(p[1]) & 0x7F))
                return std::nullopt;
            break;
        }
        case tName: {
            // Without a nameOf callback every name is refused, and the formula with it.
            const auto name = ctx.nameOf ? ctx.nameOf(int(get32(p + 1))) : std::nullopt;
            if (!name)
                return std::nullopt;
            stack.push_back({*name, POperand});
            break;
        }
        case tRef:
            // Field order is the row, then the column with its relative flags.
            stack.push_back({cellText(get16(p + 1), get16(p + 3)), POperand});
            break;
        case tArea:
            // An area stores both rows first, then both columns (p+1 r1, p+3 r2, p+5 c1, p+7 c2),
            // the same order reference() writes.
            stack.push_back({cellText(get16(p + 1), get16(p + 5)) + u':' + cellText(get16(p + 3), get16(p + 7)),
                             POperand});
            break;
        case tRef3d: case tArea3d: {
            // The two bytes at p+1 index the sheet references, resolved by the context. The error
            // and relative forms fall to the default case and are refused.
            const auto sheet = ctx.sheetOfRef ? ctx.sheetOfRef(get16(p + 1)) : std::nullopt;
            if (!sheet)
                return std::nullopt;
            const QString ref = base == tRef3d
                                    ? cellText(get16(p + 3), get16(p + 5))
                                    : cellText(get16(p + 3), get16(p + 7)) + u':' + cellText(get16(p + 5), get16(p + 9));
            stack.push_back({sheetPrefix(*sheet) + ref, POperand});
            break;
        }
        default:
            return std::nullopt;
        }
        at += len;
    }
    // Exactly one item must remain. Two operands with no operator left between them would leave
    // two and are refused.
    if (stack.size() != 1)
        return std::nullopt;
    return stack.back().text;
}

namespace {

// A recursive-descent compiler; each level appends the tokens of what it
// read, operands before their operator.
class Compiler {
public:
    // Keeps references to the text and the context. Each grammar level calls the next tighter one,
    // from comparison down to primary.
    Compiler(const QString &text, const Context &ctx) : s(text), ctx(ctx) {}

    // The top level asks for a value-class result. Any text left after a complete expression is
    // reported with up to ten of its characters.
    std::optional<QByteArray> run(QString *error)
    {
        skipSpace();
        if (pos >= s.size())
            return fail(error, QStringLiteral("The formula is empty."));
        if (!comparison(ClassV))
            return fail(error, message.isEmpty() ? QStringLiteral("The formula cannot be read.") : message);
        skipSpace();
        if (pos != s.size())
            return fail(error, QStringLiteral("Unexpected \"%1\" in the formula.").arg(s.mid(pos, 10)));
        return out;
    }

private:
    // The formula text, already trimmed by compile().
    const QString s;
    const Context &ctx;
    // The read position; each level advances it past what it takes.
    qsizetype pos = 0;
    // Tokens written so far, in evaluation order.
    QByteArray out;
    // The first failure reported, so the innermost and most specific cause is what the caller
    // sees.
    QString message;
    // Unary and parenthesised nesting, limited in unary() so that deep input cannot exhaust the
    // call stack.
    int depth = 0;

    std::optional<QByteArray> fail(QString *error, const QString &why)
    {
        if (error)
            *error = why;
        return std::nullopt;
    }
    // Keeps only the first message and returns false so a failure can be returned up the levels
    // directly.
    bool bad(const QString &why)
    {
        if (message.isEmpty())
            message = why;
        return false;
    }
    void skipSpace()
    {
        // Only the space character is skipped. Tabs and line breaks inside a formula stop the
        // parse.
        while (pos < s.size() && s[pos] == u' ')
            ++pos;
    }
    bool take(QStringView op)
    {
        skipSpace();
        // Matches the literal at pos after the spaces and consumes it only on a match.
        if (s.mid(pos, op.size()) == op) {
            pos += op.size();
            return true;
        }
        return false;
    }
    // The text quoted from pos, a doubled quote standing for one; the place
    // of the closing quote, or -1 when there is none.
    qsizetype quoted(QChar quote, QString &text) const
    {
        // For the text "a""b" it collects a"b and returns the place of the final quote. Running
        // off the end gives -1.
        for (qsizetype i = pos + 1; i < s.size(); ++i) {
            if (s[i] != quote) {
                text.append(s[i]);
            } else if (i + 1 < s.size() && s[i + 1] == quote) {
                text.append(quote);
                ++i;
            } else {
                return i;
            }
        }
        return -1;
    }
    void emit8(quint8 v) { out.append(char(v)); }
    // Little-endian, as the stored formats expect.
    void emit16(quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); }

    // One level of left-associative binary operators: the operands parsed by
    // the next level down, each operator written after its right operand.
    struct BinaryOp {
        const char16_t *text;
        quint8 token;
    };
    // Only the first operand gets the caller's class; later operands are value class. "1-2+3"
    // gives 1 2 - 3 +, each operator following its right operand, which makes the operators
    // left-associative.
    template <typename Next, size_t N>
    bool binaryLevel(quint8 cls, const BinaryOp (&ops)[N], Next next)
    {
        if (!(this->*next)(cls))
            return false;
        for (;;) {
            // take() consumes on a match and find_if stops at the first true, so exactly one
            // operator is taken and the table order decides between overlapping texts.
            const BinaryOp *op = std::find_if(std::begin(ops), std::end(ops),
                                              [this](const BinaryOp &o) { return take(o.text); });
            if (op == std::end(ops))
                return true;
            if (!(this->*next)(ClassV))
                return false;
            emit8(op->token);
        }
    }
    bool comparison(quint8 cls)
    {
        // The two-character operators first: "<" would take the start of "<=".
        static constexpr BinaryOp ops[] = {{u"<=", tLE}, {u">=", tGE}, {u"<>", tNE},
                                           {u"<", tLT},  {u">", tGT},  {u"=", tEQ}};
        return binaryLevel(cls, ops, &Compiler::concat);
    }
    bool concat(quint8 cls)
    {
        static constexpr BinaryOp ops[] = {{u"&", tConcat}};
        return binaryLevel(cls, ops, &Compiler::additive);
    }
    bool additive(quint8 cls)
    {
        static constexpr BinaryOp ops[] = {{u"+", tAdd}, {u"-", tSub}};
        return binaryLevel(cls, ops, &Compiler::multiplicative);
    }
    bool multiplicative(quint8 cls)
    {
        static constexpr BinaryOp ops[] = {{u"*", tMul}, {u"/", tDiv}};
        return binaryLevel(cls, ops, &Compiler::power);
    }
    bool power(quint8 cls)
    {
        static constexpr BinaryOp ops[] = {{u"^", tPower}};
        return binaryLevel(cls, ops, &Compiler::percent);
    }
    // Postfix '%' may repeat: "50%%" writes 50 followed by two tPercent tokens.
    bool percent(quint8 cls)
    {
        if (!unary(cls))
            return false;
        while (take(u"%"))
            emit8(tPercent);
        return true;
    }
    bool unary(quint8 cls)
    {
        // Each nested sign, and each parenthesis (which comes back here through primary), adds a
        // level. The 201st level is refused.
        if (++depth > 200)
            return bad(QStringLiteral("The formula is nested too deeply."));
        bool ok;
        // A sign's operand is always value class, and the sign is written after it: "--1" gives 1
        // tUminus tUminus.
        if (take(u"-")) {
            ok = unary(ClassV);
            if (ok)
                emit8(tUminus);
        } else if (take(u"+")) {
            ok = unary(ClassV);
            if (ok)
                emit8(tUplus);
        } else {
            ok = primary(cls);
        }
        --depth;
        return ok;
    }

    // Cell address at pos: [$]letters[$]digits; row and column 0-based.
    bool cellAt(qsizetype &p, int &row, int &col, quint16 &flags) const
    {
        // Starts with both parts relative. A '$' before the letters clears the column bit 0x4000;
        // a '$' before the digits clears the row bit 0x8000.
        qsizetype i = p;
        flags = 0xC000;  // both relative
        if (i < s.size() && s[i] == u'$') {
            flags &= ~0x4000;
            ++i;
        }
        const qsizetype lettersFrom = i;
        // Reads up to four ASCII letters so that three or four letters are seen and refused rather
        // than taken as part of a shorter address.
        while (i < s.size() && i - lettersFrom < 4 && s[i].isLetter() && s[i].unicode() < 128)
            ++i;
        const qsizetype letters = i - lettersFrom;
        if (letters < 1 || letters > 2)
            return false;
        col = 0;
        for (qsizetype k = lettersFrom; k < i; ++k)
            col = col * 26 + (s[k].toUpper().unicode() - u'A' + 1);
        --col;
        if (i < s.size() && s[i] == u'$') {
            flags &= ~0x8000;
            ++i;
        }
        const qsizetype digitsFrom = i;
        while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128)
            ++i;
        if (i == digitsFrom || i - digitsFrom > 5)
            return false;
        // At most five digits. "65536" gives row 65535, accepted, and "0" gives -1, refused.
        row = s.mid(digitsFrom, i - digitsFrom).toInt() - 1;
        if (col > 255 || row < 0 || row > 65535)
            return false;
        // Not followed by more of an identifier or a call.
        if (i < s.size() && (s[i].isLetterOrNumber() || s[i] == u'_' || s[i] == u'(' || s[i] == u'.'))
            return false;
        p = i;
        return true;
    }

    // A reference or area, optionally sheet-qualified (ref3d >= 0).
    bool reference(quint8 cls, int ref3d)
    {
        int r1, c1;
        quint16 f1;
        qsizetype p = pos;
        if (!cellAt(p, r1, c1, f1))
            return bad(QStringLiteral("A cell reference is not valid."));
        int r2 = r1, c2 = c1;
        quint16 f2 = f1;
        bool area = false;
        // The ':' must follow immediately; "A1 :B2" is not read as an area.
        if (p < s.size() && s[p] == u':') {
            qsizetype q = p + 1;
            if (!cellAt(q, r2, c2, f2))
                return bad(QStringLiteral("A cell range is not valid."));
            area = true;
            p = q;
        }
        pos = p;
        // The class is added to the base id. The 3-D index comes first and then the same field
        // layout that tokenLength sizes as 9 or 11 bytes for areas.
        const quint8 base = ref3d >= 0 ? (area ? tArea3d : tRef3d) : (area ? tArea : tRef);
        emit8(quint8(base + cls));
        if (ref3d >= 0)
            emit16(quint16(ref3d));
        if (area) {
            emit16(quint16(r1));
            emit16(quint16(r2));
            emit16(quint16(c1 | f1));
            emit16(quint16(c2 | f2));
        } else {
            emit16(quint16(r1));
            emit16(quint16(c1 | f1));
        }
        return true;
    }

    // Chooses the kind of operand from its first character: parenthesis, text, number, error
    // value, quoted sheet, '$' reference, or a word.
    bool primary(quint8 cls)
    {
        skipSpace();
        if (pos >= s.size())
            return bad(QStringLiteral("The formula ends too early."));
        const QChar c = s[pos];
        if (c == u'(') {
            ++pos;
            // The inner expression keeps the caller's class, and tParen is written after it so
            // that the text reader can show the parentheses again.
            if (!comparison(cls))
                return false;
            if (!take(u")"))
                return bad(QStringLiteral("A \")\" is missing."));
            emit8(tParen);
            return true;
        }
        if (c == u'"') {
            QString text;
            const qsizetype i = quoted(u'"', text);
            if (i < 0)
                return bad(QStringLiteral("A text in the formula has no closing quote."));
            // The count is one byte, so a longer text cannot be stored.
            if (text.size() > 255)
                return bad(QStringLiteral("A text in a formula holds at most 255 characters."));
            pos = i + 1;
            // Two-byte characters only when biff::fitsLatin1 says one byte per character is not
            // enough.
            const bool wide = !biff::fitsLatin1(text);
            emit8(tStr);
            emit8(quint8(text.size()));
            emit8(wide ? 1 : 0);
            out.append(biff::encodeChars(text, wide));
            return true;
        }
        if (c.isDigit() || c == u'.') {
            qsizetype i = pos;
            while (i < s.size() && (s[i].isDigit() || s[i] == u'.'))
                ++i;
            // An exponent is taken only when a digit follows its optional sign. In "1E" the 'E' is
            // left unread, and run() then reports it as unexpected.
            if (i < s.size() && (s[i] == u'E' || s[i] == u'e')) {
                qsizetype k = i + 1;
                if (k < s.size() && (s[k] == u'+' || s[k] == u'-'))
                    ++k;
                if (k < s.size() && s[k].isDigit()) {
                    i = k;
                    while (i < s.size() && s[i].isDigit())
                        ++i;
                }
            }
            bool ok = false;
            const double d = s.mid(pos, i - pos).toDouble(&ok);
            if (!ok || !std::isfinite(d))
                return bad(QStringLiteral("A number in the formula is not valid."));
            pos = i;
            // Whole numbers 0 to 65535 use the 3-byte tInt. For example, "42" gives tInt 42, while
            // "42.5" and "70000" give a 9-byte tNum.
            if (d == std::floor(d) && d >= 0 && d <= 65535) {
                emit8(tInt);
                emit16(quint16(d));
            } else {
                emit8(tNum);
                QByteArray b(8, '\0');
                biff::putF64(b, 0, d);
                out.append(b);
            }
            return true;
        }
        if (c == u'#') {
            // Matched case-insensitively, so "#n/a" is accepted and stored as its code.
            for (const auto &[code, name] : errorCodes)
                if (s.mid(pos).startsWith(QLatin1String(name), Qt::CaseInsensitive)) {
                    pos += qsizetype(qstrlen(name));
                    emit8(tErr);
                    emit8(code);
                    return true;
                }
            return bad(QStringLiteral("An error value in the formula is not valid."));
        }
        // The quoted sheet name must be followed directly by '!'.
        if (c == u'\'') {  // 'sheet name'!ref
            QString sheet;
            const qsizetype i = quoted(u'\'', sheet);
            if (i < 0)
                return bad(QStringLiteral("A sheet name has no closing quote."));
            if (i + 1 >= s.size() || s[i + 1] != u'!')
                return bad(QStringLiteral("A \"!\" must follow the sheet name."));
            pos = i + 2;
            return sheetReference(sheet, cls);
        }
        if (c == u'$')
            return reference(cls, -1);
        // The word may hold letters, digits, '_' and '.'. What follows decides its meaning: '!'
        // makes it a sheet, '(' (spaces allowed before it) a function call, otherwise it is tried
        // in turn as a cell address, TRUE or FALSE, and a defined name.
        if (c.isLetter() || c == u'_') {
            qsizetype i = pos;
            while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == u'_' || s[i] == u'.'))
                ++i;
            const QString word = s.mid(pos, i - pos);
            if (i < s.size() && s[i] == u'!') {
                pos = i + 1;
                return sheetReference(word, cls);
            }
            qsizetype k = i;
            while (k < s.size() && s[k] == u' ')
                ++k;
            if (k < s.size() && s[k] == u'(') {
                pos = k + 1;
                return call(word, cls);
            }
            {
                qsizetype p = pos;
                int r, col;
                quint16 f;
                // Only cellAt is tried on a copy of pos; reference() then parses again from pos
                // and moves it.
                if (cellAt(p, r, col, f))
                    return reference(cls, -1);
            }
            if (word.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0
                || word.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) {
                pos = i;
                emit8(tBool);
                // "TRUE" has four letters and "FALSE" five, which gives 1 and 0.
                emit8(word.size() == 4 ? 1 : 0);
                return true;
            }
            // Index 0 or a negative index counts as unknown, as does a missing nameIndex callback.
            const int index = ctx.nameIndex ? ctx.nameIndex(word) : 0;
            if (index <= 0)
                return bad(QStringLiteral("\"%1\" is not a name of this workbook.").arg(word));
            pos = i;
            emit8(quint8(tName + cls));
            // The index is written as four bytes, matching tName's 5-byte length in tokenLength.
            out.append(QByteArray(4, '\0'));
            biff::put32(out, out.size() - 4, quint32(index));
            return true;
        }
        return bad(QStringLiteral("Unexpected \"%1\" in the formula.").arg(c));
    }

    // A missing refOfSheet callback or a negative result refuses the whole reference.
    bool sheetReference(const QString &sheet, quint8 cls)
    {
        const int ref = ctx.refOfSheet ? ctx.refOfSheet(sheet) : -1;
        if (ref < 0)
            return bad(QStringLiteral("The sheet \"%1\" cannot be referred to.").arg(sheet));
        return reference(cls, ref);
    }

    // Every call is written in value class, whatever class the caller asked for.
    bool call(const QString &name, quint8 cls)
    {
        Q_UNUSED(cls);
        const Function *f = functionByName(name);
        if (!f)
            return bad(QStringLiteral("\"%1\" is not a known function.").arg(name));
        const qsizetype start = out.size();
        int argc = 0;
        skipSpace();
        if (!take(u")")) {
            for (;;) {
                skipSpace();
                // A ',' or ')' where an argument should start is an omitted argument, written as
                // tMissArg. So "IF(A1,,2)" gives A1, tMissArg, 2 and counts three arguments.
                if (pos < s.size() && (s[pos] == u',' || s[pos] == u')')) {
                    emit8(tMissArg);
                } else if (!comparison(argClass(*f, argc))) {
                    return false;
                }
                ++argc;
                if (take(u")"))
                    break;
                if (!take(u","))
                    return bad(QStringLiteral("A \",\" or \")\" is missing after an argument of %1.").arg(name));
            }
        }
        if (argc < f->minArgs || argc > f->maxArgs)
            return bad(QStringLiteral("%1 takes %2 to %3 arguments.").arg(name).arg(f->minArgs).arg(f->maxArgs));
        // One-argument SUM in its short form, as the spreadsheet program writes it.
        if (f->index == SumFunction && argc == 1 && out.size() > start && quint8(out[start]) != tMissArg) {
            emit8(tAttr);
            emit8(0x10);
            emit16(0);
        } else if (f->minArgs == f->maxArgs) {
            emit8(quint8(tFunc + ClassV));
            emit16(quint16(f->index));
        } else {
            emit8(quint8(tFuncVar + ClassV));
            emit8(quint8(argc));
            emit16(quint16(f->index));
        }
        return true;
    }
};

// Tokens reduced to what they compute, one entry per token.
std::optional<std::vector<QByteArray>> canonical(const QByteArray &t)
{
    std::vector<QByteArray> items;
    qsizetype at = 0;
    while (at < t.size()) {
        const int len = tokenLength(t, at);
        if (len == 0)
            return std::nullopt;
        const quint8 id = quint8(t[at]);
        QByteArray item = t.mid(at, len);
        // Dropping the class bits lets a value-class reference match a reference-class one.
        if (id >= 0x20)
            item[0] = char(baseOf(id));
        if (id == tParen || (id == tAttr && !(quint8(t[at + 1]) & 0x10))) {
            at += len;
            continue;
        }
        if (id == tAttr) {  // short SUM
            // The bytes 0x22, 1, 4, 0 are what a tFuncVar call of SUM (index 4, little-endian)
            // with one argument reduces to below.
            item = QByteArray(1, char(tFuncVar)).append(char(1)).append(char(SumFunction)).append(char(0));
        } else if (baseOf(id) == tFunc && id >= 0x20) {
            const Function *f = functionByIndex(get16(t.constData() + at + 1));
            if (!f)
                return std::nullopt;
            // The table's fixed count stands in for the count byte that tFunc lacks.
            item = QByteArray(1, char(tFuncVar)).append(char(f->minArgs));
            item.append(t.mid(at + 1, 2));
        } else if (id == tInt) {
            QByteArray b(9, '\0');
            b[0] = char(tNum);
            biff::putF64(b, 1, double(get16(t.constData() + at + 1)));
            item = b;
        } else if (id == tStr) {
            // Dropping the count and width bytes makes narrow and wide storage of the same text
            // equal.
            item = QByteArray(1, char(tStr)).append(tokenString(t, at).toUtf8());
        }
        items.push_back(item);
        at += len;
    }
    return items;
}

} // namespace

// Surrounding whitespace of any kind is trimmed first. A result longer than 1800 token bytes is
// refused.
std::optional<QByteArray> compile(const QString &text, const Context &context, QString *error)
{
    QString body = text.trimmed();
    Compiler c(body, context);
    auto tokens = c.run(error);
    if (tokens && tokens->size() > 1800) {
        if (error)
            *error = QStringLiteral("The formula is too long.");
        return std::nullopt;
    }
    return tokens;
}

// False when either side cannot be read; otherwise the token-by-token lists are compared.
bool equivalent(const QByteArray &a, const QByteArray &b)
{
    const auto ca = canonical(a), cb = canonical(b);
    return ca && cb && *ca == *cb;
}

// Returns formula text only when compiling it again gives tokens that canonical() finds equal, so
// text shown for editing reads back to the same meaning. Tokens the compiler never writes, such as
// tRefN, already fail in the text reader.
std::optional<QString> closedText(const QByteArray &tokens, const Context &context)
{
    const auto text = decompile(tokens, context);
    if (!text)
        return std::nullopt;
    const auto back = compile(*text, context, nullptr);
    if (!back || !equivalent(tokens, *back))
        return std::nullopt;
    return text;
}

namespace {

// Function indexes from the functions table that call() computes; SUM uses the literal 4.
constexpr int CountFunction = 0, IfFunction = 1, AverageFunction = 5, MinFunction = 6, MaxFunction = 7,
              RoundFunction = 27, CountaFunction = 169, SubtotalFunction = 344;
// Limits names used inside names, so a name that refers to itself stops after 16 levels with no
// result.
constexpr int MaxNameDepth = 16;
// Limits the cells one area may give a statistical function, after rows past the sheet's last row
// are clipped.
constexpr qint64 MaxAreaCells = 2'000'000;
// Limits the cells an area may be turned into as an array operand.
constexpr qint64 MaxArrayCells = 200'000;

Value errorValue(const char *name) { return {Value::Error, 0, QLatin1String(name)}; }

// A number as the general format writes it into a text.
QString generalText(double d)
{
    if (d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(qint64(d));
    return QString::number(d, 'g', 15);
}

// An unread block of cells: a sheet number as the Evaluation callbacks use it, and inclusive
// 0-based rows and columns.
struct EvalArea {
    int sheet, r1, c1, r2, c2;
};

// One stack entry. It is an area left unread, an array of values, or a single value, and the flags
// tell the aggregate functions how to count it.
struct EvalItem {
    bool isArea = false;
    EvalArea area{};
    Value value;
    // An array formula's cell-by-cell result (rows x columns, row by row).
    bool isArray = false;
    int rows = 0, columns = 0;
    std::vector<Value> cells;
    // Set only for single-cell references; tally() then counts text and Boolean cells as values
    // but not as numbers.
    bool fromRef = false;  // the value of a referenced cell
    bool missing = false;  // an argument left out
};

// What a list of arguments holds, as the statistical functions count it.
struct Tally {
    double sum = 0, min = 0, max = 0;
    int numbers = 0, values = 0;
    std::optional<Value> error;
    // min and max are seeded by the first number, because numbers is still zero then.
    void add(double d)
    {
        sum += d;
        min = numbers ? std::min(min, d) : d;
        max = numbers ? std::max(max, d) : d;
        ++numbers;
        ++values;
    }
};

class Evaluator {
public:
    // A caller's budget lets several evaluations share one limit; without one, the evaluator's own
    // budget is used.
    explicit Evaluator(const Evaluation &e) : e(e), budget(e.budget ? e.budget : &own) {}

    std::optional<EvalItem> run(const QByteArray &t, int nameDepth);
    bool exceeded() const { return budget->exceeded(); }
    // Counts work; false, with nothing done, when it would pass the budget.
    bool spend(qint64 n) const
    {
        if (budget->exceeded() || n > budget->limit - budget->done) {
            budget->done = std::max(budget->done, budget->limit + 1);
            return false;
        }
        budget->done += n;
        return true;
    }

private:
    const Evaluation &e;
    WorkBudget own;
    WorkBudget *budget;

    // A text read as a number, charged its length first: a refused charge
    // reads as no number, and the evaluation stops on its budget.
    std::optional<double> textNumber(const QString &s) const
    {
        // Refusing here makes the text look like no number; evaluateValue still drops the whole
        // result because the budget is marked exceeded.
        if (!spend(s.size()))
            return std::nullopt;
        bool ok = false;
        const double d = s.trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    // A value as a number operand: nothing for an error (put in *err).
    std::optional<double> toNumber(const Value &v, Value *err) const
    {
        switch (v.kind) {
        case Value::Empty: return 0.0;
        case Value::Number: return v.number;
        case Value::Bool: return v.number != 0 ? 1.0 : 0.0;
        case Value::Text:
            if (const auto d = textNumber(v.text))
                return d;
            *err = errorValue("#VALUE!");
            return std::nullopt;
        default: *err = v; return std::nullopt;
        }
    }
    // A reference's cell: inside a name (and in tRefN/tAreaN) the relative
    // parts are offsets from the evaluated cell, wrapping round the sheet
    // as the file format does; nothing when that cell is not known.
    std::optional<std::pair<int, int>> place(int row, int columnField, bool offsets) const
    {
        int r = row, c = columnField & 0xFF;
        if (!offsets || !(columnField & 0xC000))
            return std::make_pair(r, c);
        if (e.row < 0 || e.column < 0)
            return std::nullopt;
        if (columnField & 0x8000)
            r = (e.row + qint16(quint16(row))) & 0xFFFF;
        if (columnField & 0x4000)
            c = (e.column + qint8(quint8(columnField & 0xFF))) & 0xFF;
        return std::make_pair(r, c);
    }
    // The cells of an item as an array operand (a single value is 1 x 1).
    std::optional<EvalItem> asArray(const EvalItem &i) const
    {
        // Arrays pass through as they are, and a single value becomes a 1 x 1 array.
        if (i.isArray)
            return i;
        EvalItem out;
        out.isArray = true;
        if (!i.isArea) {
            out.rows = out.columns = 1;
            out.cells.push_back(i.value);
            return out;
        }
        // A1:B3 gives 3 rows by 2 columns, read row by row into 6 cells. The size is checked and
        // charged before any cell is read.
        out.rows = i.area.r2 - i.area.r1 + 1;
        out.columns = i.area.c2 - i.area.c1 + 1;
        if (qint64(out.rows) * out.columns > MaxArrayCells || !spend(qint64(out.rows) * out.columns))
            return std::nullopt;
        for (int r = i.area.r1; r <= i.area.r2; ++r)
            for (int c = i.area.c1; c <= i.area.c2; ++c) {
                const auto v = e.cells(i.area.sheet, r, c);
                if (!v)
                    return std::nullopt;
                out.cells.push_back(*v);
            }
        return out;
    }
    // True for an array of other than one cell, or for an area of more than one cell.
    bool isMany(const EvalItem &i) const
    {
        return (i.isArray && i.cells.size() != 1)
               || (i.isArea && (i.area.r1 != i.area.r2 || i.area.c1 != i.area.c2));
    }
    // A single value out of an item: a one-cell area gives its cell.
    std::optional<Value> single(const EvalItem &i) const
    {
        if (i.isArray)
            return i.cells.size() == 1 ? std::optional<Value>(i.cells.front()) : std::nullopt;
        if (!i.isArea)
            return i.value;
        if (i.area.r1 != i.area.r2 || i.area.c1 != i.area.c2)
            return std::nullopt;  // implicit intersection is not computed here
        // Each cell read is charged one unit.
        if (!spend(1))
            return std::nullopt;
        return e.cells(i.area.sheet, i.area.r1, i.area.c1);
    }
    bool tallyArea(const EvalArea &a, Tally &t, bool subtotal, bool skipHidden) const
    {
        int r2 = a.r2;
        // Rows past the sheet's last used row are not read. A1:A65536 on a sheet whose last row is
        // 99 reads 100 cells, and a clipped end above r1 reads none.
        if (e.lastRow)
            r2 = std::min(r2, e.lastRow(a.sheet));
        // The limit and the charge come before any reading, so a huge area fails without partial
        // work.
        if (r2 >= a.r1 && (qint64(r2) - a.r1 + 1) * (qint64(a.c2) - a.c1 + 1) > MaxAreaCells)
            return false;
        if (r2 >= a.r1 && !spend((qint64(r2) - a.r1 + 1) * (qint64(a.c2) - a.c1 + 1)))
            return false;
        for (int r = a.r1; r <= r2; ++r) {
            // Rows are skipped only when skipping was asked for and the callback exists; the same
            // goes for subtotal cells below.
            if (skipHidden && e.rowHidden && e.rowHidden(a.sheet, r))
                continue;
            for (int c = a.c1; c <= a.c2; ++c) {
                if (subtotal && e.isSubtotal && e.isSubtotal(a.sheet, r, c))
                    continue;
                const auto v = e.cells(a.sheet, r, c);
                // A cell the callback cannot give stops the whole tally.
                if (!v)
                    return false;
                switch (v->kind) {
                case Value::Number: t.add(v->number); break;
                case Value::Error:
                    if (!t.error)
                        t.error = *v;
                    ++t.values;
                    break;
                case Value::Text: case Value::Bool: ++t.values; break;
                // Empty cells count neither as numbers nor as values.
                default: break;
                }
            }
        }
        return true;
    }
    // A referenced value or an array's element: a number counts as a number,
    // the first error is kept, anything else not empty only as a value.
    static void tallyReferenced(const Value &v, Tally &t)
    {
        if (v.kind == Value::Number)
            t.add(v.number);
        else if (v.kind == Value::Error) {
            if (!t.error)
                t.error = v;
            ++t.values;
        } else if (v.kind != Value::Empty)
            ++t.values;
    }
    // Direct values count as numbers when they read as numbers; referenced
    // text and Booleans only as values.
    bool tally(const std::vector<EvalItem> &args, size_t from, Tally &t, bool subtotal, bool skipHidden,
               bool countOnly) const
    {
        // Starts at 'from' so that SUBTOTAL can leave out its function number. Omitted arguments
        // add nothing.
        for (size_t k = from; k < args.size(); ++k) {
            const EvalItem &a = args[k];
            if (a.missing)
                continue;
            if (a.isArea) {
                if (!tallyArea(a.area, t, subtotal, skipHidden))
                    return false;
                continue;
            }
            // A direct value or an array under SUBTOTAL fails the whole call.
            if (subtotal)
                return false;  // SUBTOTAL takes references only
            if (a.isArray) {
                // An array's numbers count; its texts and Booleans are values.
                for (const Value &v : a.cells)
                    tallyReferenced(v, t);
                continue;
            }
            const Value &v = a.value;
            if (a.fromRef) {
                tallyReferenced(v, t);
                continue;
            }
            switch (v.kind) {
            // A direct TRUE counts as the number 1. With A1 holding 3, SUM(A1,"2",TRUE) is 3 + 2 +
            // 1 = 6, while SUM(A1) with A1 holding the text "2" is 0.
            case Value::Number: case Value::Bool: t.add(v.number); break;
            case Value::Text:
                if (const auto d = textNumber(v.text))
                    t.add(*d);
                else {
                    ++t.values;
                    // COUNT and COUNTA skip text that is not a number without taking an error from
                    // it.
                    if (!countOnly && !t.error)
                        t.error = errorValue("#VALUE!");
                }
                break;
            case Value::Error:
                ++t.values;
                if (!t.error)
                    t.error = v;
                break;
            default: ++t.values; break;
            }
        }
        return true;
    }
    static EvalItem of(const Value &v)
    {
        EvalItem i;
        i.value = v;
        return i;
    }
    static EvalItem number(double d)
    {
        // An infinite or NaN result becomes #NUM!.
        return std::isfinite(d) ? of({Value::Number, d, {}}) : of(errorValue("#NUM!"));
    }
    // The aggregate functions by SUBTOTAL's numbering (1 average, 2 count,
    // 3 count of values, 4 max, 5 min, 9 sum).
    std::optional<EvalItem> aggregate(int kind, const std::vector<EvalItem> &args, size_t from, bool subtotal,
                                      bool skipHidden) const
    {
        Tally t;
        // Counting functions return before the error test, so COUNT over a range holding #DIV/0!
        // still counts the numbers.
        if (!tally(args, from, t, subtotal, skipHidden, kind == 2 || kind == 3))
            return std::nullopt;
        switch (kind) {
        case 2: return number(t.numbers);
        case 3: return number(t.values);
        default: break;
        }
        if (t.error)
            return of(*t.error);
        switch (kind) {
        // With no numbers, AVERAGE gives #DIV/0!, while MAX and MIN give 0.
        case 1: return t.numbers ? number(t.sum / t.numbers) : of(errorValue("#DIV/0!"));
        case 4: return number(t.numbers ? t.max : 0);
        case 5: return number(t.numbers ? t.min : 0);
        case 9: return number(t.sum);
        // Kinds outside 1, 2, 3, 4, 5 and 9 give no result.
        default: return std::nullopt;
        }
    }
    // Rounds halves away from zero. For 2.675 to 2 digits, scaled is 267.49999999999997, whose
    // fraction lies within 1e-9 of 0.5, so it becomes 267 + 1 = 268 and the result is 2.68. For
    // -2.5 to 0 digits it gives -2 - 1 = -3.
    static double roundHalfAway(double x, int digits)
    {
        const double f = std::pow(10.0, digits);
        double scaled = x * f;
        // 2.675 is stored a hair below itself: a tie seen through that still rounds up.
        const double frac = std::fabs(scaled - std::trunc(scaled));
        if (std::fabs(frac - 0.5) < 1e-9)
            scaled = std::trunc(scaled) + (scaled < 0 ? -1 : 1);
        else
            scaled = std::round(scaled);
        return scaled / f;
    }
    // Only SUM, AVERAGE, MIN, MAX, COUNT, COUNTA, SUBTOTAL, IF and ROUND are computed. Any other
    // index gives nothing, and with it the whole evaluation. run() has already checked the counts
    // against the table, so args holds at least minArgs items.
    std::optional<EvalItem> call(int index, std::vector<EvalItem> &args) const
    {
        switch (index) {
        case 4: return aggregate(9, args, 0, false, false);
        case AverageFunction: return aggregate(1, args, 0, false, false);
        case MinFunction: return aggregate(5, args, 0, false, false);
        case MaxFunction: return aggregate(4, args, 0, false, false);
        case CountFunction: return aggregate(2, args, 0, false, false);
        case CountaFunction: return aggregate(3, args, 0, false, false);
        case SubtotalFunction: {
            // The function number must be a whole number from 1 to 11 or 101 to 111 whose last two
            // digits name a listed kind. 109 sums while skipping hidden rows, 9 sums them too, and
            // 6 is refused.
            const auto fv = single(args[0]);
            if (!fv || fv->kind != Value::Number || !(fv->number >= 1 && fv->number <= 111))
                return std::nullopt;
            const int fn = int(fv->number);
            const int kind = fn % 100;
            if (fv->number != fn || (fn > 11 && (fn < 101 || fn > 111)) || (kind != 1 && kind != 2 && kind != 3
                                                                             && kind != 4 && kind != 5 && kind != 9))
                return std::nullopt;
            return aggregate(kind, args, 1, true, fn > 100);
        }
        case IfFunction: {
            // The condition is one value: an error passes through, and text must read TRUE or
            // FALSE in any case, otherwise #VALUE!.
            const auto cv = single(args[0]);
            if (!cv)
                return std::nullopt;
            bool truth = false;
            switch (cv->kind) {
            case Value::Empty: truth = false; break;
            case Value::Number: case Value::Bool: truth = cv->number != 0; break;
            case Value::Text:
                if (cv->text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
                    truth = true;
                else if (cv->text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
                    truth = false;
                else
                    return of(errorValue("#VALUE!"));
                break;
            default: return of(*cv);
            }
            // A false condition with no third argument gives the Boolean FALSE.
            if (!truth && args.size() < 3)
                return of({Value::Bool, 0, {}});
            // Both branches were already computed by earlier tokens; the chosen item is returned
            // as it is and may still be an area.
            EvalItem chosen = args[truth ? 1 : 2];
            if (chosen.missing)
                return number(0);
            return chosen;
        }
        case RoundFunction: {
            const auto xv = single(args[0]), dv = single(args[1]);
            if (!xv || !dv)
                return std::nullopt;
            Value err;
            const auto x = toNumber(*xv, &err);
            if (!x)
                return of(err);
            const auto d = toNumber(*dv, &err);
            if (!d)
                return of(err);
            // The range is tested on the double: a huge or NaN count has no int.
            const double digits = std::trunc(*d);
            // A digit count outside -15 to 15 gives no result at all, not an error value.
            if (!(digits >= -15 && digits <= 15))
                return std::nullopt;
            return number(roundHalfAway(*x, int(digits)));
        }
        default: return std::nullopt;
        }
    }
    static Value numberValue(double d)
    {
        return std::isfinite(d) ? Value{Value::Number, d, {}} : errorValue("#NUM!");
    }
    // The result of an operator on two values; nothing once the budget is
    // passed. A join is charged the length of the text it makes, known
    // before the text is built.
    std::optional<Value> binary(quint8 id, const Value &a, const Value &b) const
    {
        // When both operands are errors, the left one is returned.
        if (a.kind == Value::Error || b.kind == Value::Error)
            return a.kind == Value::Error ? a : b;
        if (id == tConcat) {
            auto text = [](const Value &v) {
                return v.kind == Value::Number ? generalText(v.number)
                       : v.kind == Value::Bool ? QString(v.number != 0 ? "TRUE" : "FALSE")
                                               : v.text;
            };
            // Numbers are written as the general format does and Booleans as TRUE or FALSE, so
            // 1&TRUE gives "1TRUE".
            const QString x = text(a), y = text(b);
            const qint64 length = qint64(x.size()) + y.size();
            // A result over MaxTextLength is #VALUE! and costs nothing; otherwise its length is
            // charged before the text is built.
            if (length > MaxTextLength)
                return errorValue("#VALUE!");
            if (!spend(length))
                return std::nullopt;
            return Value{Value::Text, 0, x + y};
        }
        if (id >= tLT && id <= tNE) {
            const int c = compare(a, b);
            const bool r = id == tLT ? c < 0 : id == tLE ? c <= 0 : id == tEQ ? c == 0
                           : id == tGE ? c >= 0 : id == tGT ? c > 0 : c != 0;
            return Value{Value::Bool, r ? 1.0 : 0.0, {}};
        }
        Value err;
        const auto x = toNumber(a, &err);
        // The right operand is converted only when the left one was, so err holds the first
        // failure.
        const auto y = x ? toNumber(b, &err) : std::nullopt;
        if (!x || !y)
            return err;
        switch (id) {
        case tAdd: return numberValue(*x + *y);
        case tSub: return numberValue(*x - *y);
        case tMul: return numberValue(*x * *y);
        case tDiv: return *y == 0 ? errorValue("#DIV/0!") : numberValue(*x / *y);
        // Reached for tPower. 0^-1 gives an infinity, which numberValue turns into #NUM!.
        default: return numberValue(std::pow(*x, *y));
        }
    }
    Value unary(quint8 id, const Value &a) const
    {
        Value err;
        const auto x = toNumber(a, &err);
        if (!x)
            return err;
        // tPercent divides by 100: 50% gives 0.5.
        return numberValue(id == tUplus ? *x : id == tUminus ? -*x : *x / 100);
    }
    // Numbers, and all kinds other than text and Booleans, share the lowest rank.
    static int typeRank(const Value &v)

    {
        switch (v.kind) {
        case Value::Text: return 1;
        case Value::Bool: return 2;
        default: return 0;
        }
    }
    // -1, 0, 1 as the spreadsheet orders values (numbers, then texts, then
    // Booleans; an empty cell reads as the other side's zero). Texts are
    // charged the characters compared.
    int compare(Value a, Value b) const
    {
        // An empty side becomes the other side's zero: "" for text, FALSE for a Boolean, 0
        // otherwise. Two empties compare as 0 = 0.
        if (a.kind == Value::Empty)
            a = b.kind == Value::Text ? Value{Value::Text, 0, {}} : b.kind == Value::Bool ? Value{Value::Bool, 0, {}}
                                                                                             : Value{Value::Number, 0, {}};
        if (b.kind == Value::Empty)
            b = a.kind == Value::Text ? Value{Value::Text, 0, {}} : a.kind == Value::Bool ? Value{Value::Bool, 0, {}}
                                                                                             : Value{Value::Number, 0, {}};
        const int ra = typeRank(a), rb = typeRank(b);
        // Different ranks decide alone: 5 < "a" and "z" < TRUE are both true.
        if (ra != rb)
            return ra < rb ? -1 : 1;
        if (a.kind == Value::Text) {
            // A refused charge answers "equal", but the budget is then marked exceeded, so the
            // caller's result is dropped.
            if (!spend(std::min(a.text.size(), b.text.size())))
                return 0;
            const int c = a.text.compare(b.text, Qt::CaseInsensitive);
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    }
};

// Replays tokens on a stack of EvalItem, charging one unit per token. nameDepth counts names
// entered; inside a name, references are read as offsets from the evaluated cell.
std::optional<EvalItem> Evaluator::run(const QByteArray &t, int nameDepth)
{
    std::vector<EvalItem> stack;
    qsizetype at = 0;
    while (at < t.size()) {
        const int len = tokenLength(t, at);
        if (len == 0 || !spend(1))
            return std::nullopt;
        const char *p = t.constData() + at;
        const quint8 id = quint8(p[0]);
        const quint8 base = baseOf(id);
        switch (id >= 0x20 ? base : id) {
        case tAdd: case tSub: case tMul: case tDiv: case tPower: case tConcat:
        case tLT: case tLE: case tEQ: case tGE: case tGT: case tNE: {
            if (stack.size() < 2)
                return std::nullopt;
            const EvalItem bi = stack.back();
            stack.pop_back();
            const EvalItem ai = stack.back();
            stack.pop_back();
            // In an array formula, a multi-cell operand makes the operator work cell by cell, and
            // a 1 x 1 side is repeated. A1:A3*2 gives a 3 x 1 array of products.
            if (e.array && (isMany(ai) || isMany(bi))) {
                const auto a = asArray(ai), b = asArray(bi);
                if (!a || !b)
                    return std::nullopt;
                const bool oneA = a->cells.size() == 1, oneB = b->cells.size() == 1;
                // Arrays of different sizes are padded with #N/A: not computed here.
                if (!oneA && !oneB && (a->rows != b->rows || a->columns != b->columns))
                    return std::nullopt;
                EvalItem out;
                out.isArray = true;
                out.rows = oneA ? b->rows : a->rows;
                out.columns = oneA ? b->columns : a->columns;
                out.cells.reserve(size_t(out.rows) * size_t(out.columns));
                for (size_t k = 0; k < size_t(out.rows) * size_t(out.columns); ++k) {
                    auto v = binary(id, a->cells[oneA ? 0 : k], b->cells[oneB ? 0 : k]);
                    if (!v)
                        return std::nullopt;
                    out.cells.push_back(std::move(*v));
                }
                stack.push_back(std::move(out));
                break;
            }
            // Outside array formulas a multi-cell area cannot be made single, and the evaluation
            // gives nothing.
            const auto a = single(ai), b = single(bi);
            if (!a || !b)
                return std::nullopt;
            const auto v = binary(id, *a, *b);
            if (!v)
                return std::nullopt;
            stack.push_back(of(*v));
            break;
        }
        case tUplus: case tUminus: case tPercent: {
            if (stack.empty())
                return std::nullopt;
            const EvalItem ai = stack.back();
            stack.pop_back();
            // Array formulas apply the sign or percent to each cell and keep the shape.
            if (e.array && isMany(ai)) {
                auto a = asArray(ai);
                if (!a)
                    return std::nullopt;
                for (Value &v : a->cells)
                    v = unary(id, v);
                stack.push_back(std::move(*a));
                break;
            }
            const auto a = single(ai);
            if (!a)
                return std::nullopt;
            stack.push_back(of(unary(id, *a)));
            break;
        }
        // Parentheses only shape the text; evaluation order is already in the token order.
        case tParen: break;
        case tMissArg: {
            // A marker that IF turns into 0 and the aggregate functions skip.
            EvalItem i;
            i.missing = true;
            stack.push_back(i);
            break;
        }
        case tStr: stack.push_back(of({Value::Text, 0, tokenString(t, at)})); break;
        case tErr: {
            // An unknown code shows as #N/A instead of stopping the evaluation.
            const char *name = "#N/A";
            for (const auto &[code, text] : errorCodes)
                if (code == quint8(p[1]))
                    name = text;
            stack.push_back(of(errorValue(name)));
            break;
        }
        case tBool: stack.push_back(of({Value::Bool, double(quint8(p[1]) != 0), {}})); break;
        case tInt: stack.push_back(number(get16(p + 1))); break;
        case tNum: stack.push_back(number(biff::getF64(p + 1))); break;
        case tAttr: {
            const quint8 kind = quint8(p[1]);
            // The short form of a one-argument SUM is computed through the same call as tFuncVar
            // SUM.
            if (kind & 0x10) {  // SUM of one argument
                if (stack.empty())
                    return std::nullopt;
                std::vector<EvalItem> args{stack.back()};
                stack.pop_back();
                const auto r = call(4, args);
                if (!r)
                    return std::nullopt;
                stack.push_back(*r);
            } else if (kind & 0x04) {
                return std::nullopt;  // CHOOSE's jump table
            }
            // Volatile, IF and skip jumps, spaces: both branches are computed.
            break;
        }
        case tRef: case tRef3d: case tRefN: {
            // 3-D tokens map their two-byte sheet index through e.sheets; the others use the
            // evaluated sheet. A negative sheet stops the evaluation.
            const int target = base == tRef3d ? e.sheets(get16(p + 1)) : e.sheet;
            const char *q = base == tRef3d ? p + 3 : p + 1;
            if (target < 0)
                return std::nullopt;
            // Offsets apply inside names and for tRefN. The cell read is charged one unit.
            const auto cell = place(get16(q), get16(q + 2), nameDepth > 0 || base == tRefN);
            if (!cell || !spend(1))
                return std::nullopt;
            const auto v = e.cells(target, cell->first, cell->second);
            if (!v)
                return std::nullopt;
            EvalItem i = of(*v);
            i.fromRef = true;
            stack.push_back(i);
            break;
        }
        case tArea: case tArea3d: case tAreaN: {
            // Rows sit at q and q+2 and columns at q+4 and q+6. The cells are not read here but
            // later, by tally, asArray or single, as needed.
            const int target = base == tArea3d ? e.sheets(get16(p + 1)) : e.sheet;
            const char *q = base == tArea3d ? p + 3 : p + 1;
            if (target < 0)
                return std::nullopt;
            const bool offsets = nameDepth > 0 || base == tAreaN;
            const auto first = place(get16(q), get16(q + 4), offsets);
            const auto last = place(get16(q + 2), get16(q + 6), offsets);
            if (!first || !last)
                return std::nullopt;
            EvalItem i;
            i.isArea = true;
            i.area = {target, first->first, first->second, last->first, last->second};
            // An area stored with its last row or column first is refused here.
            if (i.area.r1 > i.area.r2 || i.area.c1 > i.area.c2)
                return std::nullopt;
            stack.push_back(i);
            break;
        }
        case tRefErr: case tAreaErr: case tRefErr3d: case tAreaErr3d:
            // References already marked invalid in the tokens give #REF! instead of stopping.
            stack.push_back(of(errorValue("#REF!")));
            break;
        case tName: {
            // A missing nameTokens callback, or a depth of 16, refuses the name. The name's
            // result, even an area, is pushed as it is.
            if (!e.nameTokens || nameDepth >= MaxNameDepth)
                return std::nullopt;
            const auto tokens = e.nameTokens(int(get32(p + 1)));
            if (!tokens)
                return std::nullopt;
            const auto r = run(*tokens, nameDepth + 1);
            if (!r)
                return std::nullopt;
            stack.push_back(*r);
            break;
        }
        case tFunc: case tFuncVar: {
            // tFunc has its index at p+1; tFuncVar has its count at p+1 and its index at p+2.
            const int index = base == tFunc ? get16(p + 1) : get16(p + 2) & 0x7FFF;
            const Function *f = functionByIndex(index);
            if (!f || (base == tFuncVar && (quint8(p[1]) & 0x80)))
                return std::nullopt;
            const int argc = base == tFunc ? f->minArgs : quint8(p[1]) & 0x7F;
            if (argc < f->minArgs || argc > f->maxArgs || qsizetype(stack.size()) < argc)
                return std::nullopt;
            // The top argc items, in written order, become the arguments.
            std::vector<EvalItem> args(stack.end() - argc, stack.end());
            stack.resize(stack.size() - size_t(argc));
            const auto r = call(index, args);
            if (!r)
                return std::nullopt;
            stack.push_back(*r);
            break;
        }
        default:
            return std::nullopt;
        }
        at += len;
    }
    // A well-formed formula leaves one item; anything else gives nothing.
    if (stack.size() != 1)
        return std::nullopt;
    return stack.back();
}

} // namespace

// Reduces the final item to one value. An omitted argument, an empty value and an empty single
// cell read as 0; an array gives its first cell, and a one-cell area the cell it names. A
// multi-cell area outside an array gives nothing.
std::optional<Value> evaluateValue(const QByteArray &tokens, const Evaluation &evaluation)
{
    Evaluator ev(evaluation);
    const auto item = ev.run(tokens, 0);
    // A charge refused in the last step still stops it.
    if (!item || ev.exceeded())
        return std::nullopt;
    if (item->missing)
        return Value{Value::Number, 0, {}};
    if (item->isArray) {
        // A one-cell array formula shows the array's first value.
        if (item->cells.empty())
            return std::nullopt;
        const Value &v = item->cells.front();
        return v.kind == Value::Empty ? Value{Value::Number, 0, {}} : v;
    }
    if (item->isArea) {
        if (item->area.r1 != item->area.r2 || item->area.c1 != item->area.c2 || !ev.spend(1))
            return std::nullopt;
        auto v = evaluation.cells(item->area.sheet, item->area.r1, item->area.c1);
        if (v && v->kind == Value::Empty)
            v = Value{Value::Number, 0, {}};
        return v;
    }
    if (item->value.kind == Value::Empty)
        return Value{Value::Number, 0, {}};
    return item->value;
}

// A shortcut for callers that want a number: text, Boolean and error results give nothing. Only
// the sheet, sheet mapping and cell callbacks are set, and the evaluator's own budget is used.
std::optional<double> evaluate(const QByteArray &t, int sheet, const SheetOfRef &sheets, const CellValue &cells)
{
    Evaluation e;
    e.sheet = sheet;
    e.sheets = sheets;
    e.cells = cells;
    const auto v = evaluateValue(t, e);
    if (!v || v->kind != Value::Number)
        return std::nullopt;
    return v->number;
}

// True when any tFunc or tFuncVar token, in any class, calls index. A one-argument SUM stored as
// tAttr is neither, so it is not found by index 4. The scan stops at the first unreadable token.
bool callsFunction(const QByteArray &t, int index)
{
    qsizetype at = 0;
    while (at < t.size()) {
        const int len = tokenLength(t, at);
        if (len == 0)
            return false;
        const quint8 id = quint8(t[at]);
        if (id >= 0x20 && ((baseOf(id) == tFunc && get16(t.constData() + at + 1) == index)
                           || (baseOf(id) == tFuncVar && (get16(t.constData() + at + 2) & 0x7FFF) == index)))
            return true;
        at += len;
    }
    return false;
}

// --- rows inserted into a sheet --------------------------------------------------------------

namespace {

// The rows of one reference or area after the insertion; false when a row
// would pass the sheet's end. An area stored with its last row first
// ("D295:D20") is the same area: the rule sees its rows in order and the
// stored order is kept.
bool shiftArea(int &r1, int &r2, const RowInsertion &ins)
{
    constexpr int Last = 65535;
    // The swapped call writes back through the same references, so each stored field gets its own
    // new row and the stored order is kept.
    if (r1 > r2)
        return shiftArea(r2, r1, ins);
    if (r1 == 0 && r2 == Last)
        return true;  // a whole column stays whole
    if (r2 < ins.row)
        return true;
    if (r1 >= ins.row)
        r1 += ins.count;
    if (r2 != Last)
        r2 += ins.count;  // an area reaching the sheet's end keeps reaching it
    return r1 <= Last && r2 <= Last;
}

} // namespace

// Moves row fields in t, in place, for references to the sheet ins.sheet. home is the formula's
// sheet, used for references without a sheet; a negative home moves only absolute rows in 3-D
// references. It refuses data tables, stored range lists, 3-D ranges over several sheets that
// include the edited one, rows pushed past 65535, and unreadable tokens, giving a reason in *why.
// On a refusal, tokens before the failing one have already been rewritten in t.
bool adjustForInsertedRows(QByteArray &t, int home, const RowInsertion &ins, const SheetsOfRef &sheetsOf,
                           QString *why, const RelativeAnchor *anchor)
{
    auto refuse = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    const QString pastEnd = QStringLiteral("a reference that would be pushed past row 65,536");
    qsizetype at = 0;
    while (at < t.size()) {
        const int len = tokenLength(t, at);
        if (len == 0)
            return refuse(QStringLiteral("a formula this program cannot read"));
        const quint8 id = quint8(t[at]);
        const quint8 kind = id >= 0x20 ? baseOf(id) : id;
        // A row at or below the insertion row moves down by the count: with ins.row 10 and count
        // 2, row 10 becomes 12 and row 9 stays. A result past 65535 fails.
        auto single = [&](qsizetype rowAt) {
            const int r = get16(t.constData() + rowAt);
            if (r >= ins.row) {
                if (r + ins.count > 65535)
                    return false;
                biff::put16(t, rowAt, quint16(r + ins.count));
            }
            return true;
        };
        auto area = [&](qsizetype rowAt) {
            int r1 = get16(t.constData() + rowAt), r2 = get16(t.constData() + rowAt + 2);
            if (!shiftArea(r1, r2, ins))
                return false;
            biff::put16(t, rowAt, quint16(r1));
            biff::put16(t, rowAt + 2, quint16(r2));
            return true;
        };
        // References whose rows may be relative (their flags in the column
        // fields): a name keeps its offsets and moves only its absolute rows;
        // with an anchor an offset is placed, moved by the rule and counted
        // again from the anchor's new row.
        auto rows = [&](qsizetype rowAt, qsizetype colAt, int n, bool placeable) {
            int r[2] = {0, 0};
            bool relative[2] = {false, false};
            for (int k = 0; k < n; ++k) {
                relative[k] = get16(t.constData() + colAt + 2 * k) & 0x8000;
                r[k] = get16(t.constData() + rowAt + 2 * k);
                if (relative[k] && placeable)
                    r[k] = (anchor->rowBefore + qint16(r[k])) & 0xFFFF;
            }
            // Without placing, relative rows stay as they are and only absolute rows move.
            const bool moves[2] = {!relative[0] || placeable, !relative[1] || placeable};
            if (n == 2 && moves[0] && moves[1]) {
                if (!shiftArea(r[0], r[1], ins))
                    return false;
            } else {
                for (int k = 0; k < n; ++k)
                    if (moves[k] && r[k] >= ins.row && !(n == 2 && r[k] == 65535)) {
                        r[k] += ins.count;
                        if (r[k] > 65535)
                            return false;
                    }
            }
            for (int k = 0; k < n; ++k)
                if (moves[k])
                    biff::put16(t, rowAt + 2 * k,
                                quint16(relative[k] && placeable ? (r[k] - anchor->rowAfter) & 0xFFFF : r[k]));
            return true;
        };
        // The sheet a 3-D token points at, when it is the edited one.
        auto onEditedSheet = [&](bool &refused) {
            refused = false;
            const auto sheets = sheetsOf ? sheetsOf(get16(t.constData() + at + 1)) : std::nullopt;
            if (!sheets)
                return false;
            if (sheets->first != sheets->second) {
                refused = std::min(sheets->first, sheets->second) <= ins.sheet
                          && ins.sheet <= std::max(sheets->first, sheets->second);
                return false;
            }
            return sheets->first == ins.sheet;
        };
        bool refused = false;
        switch (kind) {
        // The row field after the id is moved like a single reference.
        case tExp:
            if (home == ins.sheet && !single(at + 1))
                return refuse(pastEnd);
            break;
        case tTbl: return refuse(QStringLiteral("a data table"));
        case tMemArea: return refuse(QStringLiteral("a formula with a stored range list"));
        case tRef:
            if (home == ins.sheet && !single(at + 1))
                return refuse(pastEnd);
            break;
        case tArea:
            if (home == ins.sheet && !area(at + 1))
                return refuse(pastEnd);
            break;
        case tRefN:
            // Relative-form references change only when an anchor is given; without one they are
            // left unchanged.
            if (anchor && home == ins.sheet && !rows(at + 1, at + 3, 1, true))
                return refuse(pastEnd);
            break;
        case tAreaN:
            if (anchor && home == ins.sheet && !rows(at + 1, at + 5, 2, true))
                return refuse(pastEnd);
            break;
        case tRef3d: case tRefErr3d:
            // Error forms are never moved, but a multi-sheet one still triggers the refusal below.
            if (onEditedSheet(refused) && kind == tRef3d
                && !(home < 0 ? rows(at + 3, at + 5, 1, false) : single(at + 3)))
                return refuse(pastEnd);
            if (refused)
                return refuse(QStringLiteral("a 3-D reference spanning several sheets"));
            break;
        case tArea3d: case tAreaErr3d:
            if (onEditedSheet(refused) && kind == tArea3d
                && !(home < 0 ? rows(at + 3, at + 7, 2, false) : area(at + 3)))
                return refuse(pastEnd);
            if (refused)
                return refuse(QStringLiteral("a 3-D reference spanning several sheets"));
            break;
        default: break;
        }
        at += len;
    }
    return true;
}

// Areas on 'sheet' whose larger row is lastRow have that end moved down by count: rows 0..9 with
// lastRow 9 and count 2 become 0..11. Returns whether anything changed; an end that would pass
// 65535 is left alone, and an unreadable token ends the scan.
bool extendAreasEndingAt(QByteArray &t, int home, int sheet, int lastRow, int count, const SheetsOfRef &sheetsOf)
{
    bool changed = false;
    qsizetype at = 0;
    while (at < t.size()) {
        const int len = tokenLength(t, at);
        if (len == 0)
            return changed;
        const quint8 id = quint8(t[at]);
        const quint8 kind = id >= 0x20 ? baseOf(id) : id;
        qsizetype rowAt = -1;
        // Plain areas refer to the formula's own sheet, so they count only when home is the sheet.
        if (kind == tArea && home == sheet) {
            rowAt = at + 1;
        } else if (kind == tArea3d && sheetsOf) {
            const auto s = sheetsOf(get16(t.constData() + at + 1));
            // 3-D areas count only when their index names exactly that one sheet.
            if (s && s->first == sheet && s->second == sheet)
                rowAt = at + 3;
        }
        if (rowAt >= 0) {
            // An area stored last row first ends on its first row field.
            const int r1 = get16(t.constData() + rowAt), r2 = get16(t.constData() + rowAt + 2);
            const qsizetype endAt = r1 > r2 ? rowAt : rowAt + 2;
            // The row fields are compared raw, whether or not the rows are marked relative.
            if (std::max(r1, r2) == lastRow && lastRow + count <= 65535) {
                biff::put16(t, endAt, quint16(lastRow + count));
                changed = true;
            }
        }
        at += len;
    }
    return changed;
}

} // namespace xlsformula
