/*
 * Turns summary cells into numbers and summary totals into display text. GridSummaryNumber reads a
 * cell by its type id. FormatGridSummary parses the format into a prefix, one run of digit
 * placeholders and a suffix, rounds to the allowed decimals with halves to even, then trims and
 * pads the digits. Each thread caches the parse of the last format it used. GridSummaryShowsNumber
 * reuses the same parse without the cache.
 */
#include "platform/grid/GridSummary.h"

#include "common/Rounding.h"
#include "common/ValueConversions.h"


#include <algorithm>
#include <cmath>

double GridSummaryNumber(const QVariant &value)
{
    // The stored numbers are read in place: this runs for every summed cell
    // of a regroup, and the variant's conversions cost more than the sum.
    switch (value.metaType().id()) {
    // Int, Double and LongLong are read straight from the variant's storage, which is valid
    // because the type id was just checked.
    case QMetaType::Int: return *static_cast<const int *>(value.constData());
    case QMetaType::Double: return *static_cast<const double *>(value.constData());
    case QMetaType::LongLong: return double(*static_cast<const qlonglong *>(value.constData()));
    case QMetaType::Bool: return value.toBool() ? 1.0 : 0.0;
    case QMetaType::Float: return value.toFloat();
    case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::Short: case QMetaType::UShort:
        return value.toDouble();
    // Text that does not read as a number, or reads as infinity or NaN, adds 0.
    case QMetaType::QString: {
        double d = 0.0;
        return TryReadNumberText(value.toString(), d) && std::isfinite(d) ? d : 0.0;
    }
    default:
        return 0.0;
    }
}

namespace {

// The result of Parse: the text before and after the digit run, and the digit counts the run asks
// for.
struct ParsedFormat {
    QString prefix, suffix;
    bool thousands = false;
    int minInt = 0;        // "0" before the point
    int minDec = 0;        // "0" after the point
    int maxDec = 0;        // "0" and "#" after the point
    bool hasDigits = false;
    QString literal;       // the whole format as text (no digits)
};

// The first pass drops the quote characters and flags each quoted character, so a quoted "0" or
// "," stays literal text. An unclosed quote runs to the end of the format.
ParsedFormat Parse(const QString &format)
{
    // Characters with a flag telling whether they stood in quotes.
    QString chars;
    QVector<bool> quoted;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == '"' || c == '\'') {
            int end = int(format.indexOf(c, i + 1));
            if (end < 0)
                end = int(format.size());
            for (int j = i + 1; j < end; ++j) {
                chars += format[j];
                quoted.append(true);
            }
            // Jumps to the closing quote; the loop's ++i then steps past it.
            i = end;
            continue;
        }
        chars += c;
        quoted.append(false);
    }
    ParsedFormat f;
    auto isPlaceholder = [&](int i) { return !quoted[i] && (chars[i] == '0' || chars[i] == '#'); };
    auto inNumber = [&](int i) {
        return !quoted[i] && (chars[i] == '0' || chars[i] == '#' || chars[i] == ',' || chars[i] == '.');
    };
    // Finds the first unquoted "0" or "#", then widens the run over neighbouring digits, "," and
    // ".". For "Total: #,##0.0#" the prefix is "Total: " and the suffix is empty.
    int first = -1;
    for (int i = 0; i < chars.size() && first < 0; ++i)
        if (isPlaceholder(i))
            first = i;
    if (first < 0) {
        f.literal = chars;
        return f;
    }
    int begin = first, end = first;
    while (begin > 0 && inNumber(begin - 1))
        --begin;
    while (end + 1 < chars.size() && inNumber(end + 1))
        ++end;
    f.hasDigits = true;
    f.prefix = chars.left(begin);
    f.suffix = chars.mid(end + 1);
    // Worked example for "#,##0.0#": thousands is set and minInt=1; after the point, "0" gives
    // maxDec=1 and minDec=1, then "#" gives maxDec=2.
    bool afterPoint = false;
    for (int i = begin; i <= end; ++i) {
        const QChar c = chars[i];
        if (c == ',') {
            f.thousands = true;
        } else if (c == '.') {
            afterPoint = true;
        } else if (afterPoint) {
            ++f.maxDec;
            if (c == '0')
                f.minDec = f.maxDec;
        } else if (c == '0') {
            ++f.minInt;
        }
    }
    return f;
}

// Puts a comma wherever the digits still to come are a multiple of three, so "1234567" becomes
// "1,234,567".
QString Grouped(const QString &digits)
{
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    const int n = int(digits.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

// Example: 1234.5 under "#,##0.0#" gives the text "1234.50". Trimming leaves the decimals "5",
// grouping turns the whole part into "1,234", and the result is "1,234.5".
QString FormatGridSummary(double value, const QString &format)
{
    if (format.isEmpty())
        return FloatToGeneralStr(value);
    // Painting formats cell after cell with one format: keep its parse.
    thread_local QString lastFormat;
    thread_local ParsedFormat lastParsed;
    if (format != lastFormat) {
        lastParsed = Parse(format);
        lastFormat = format;
    }
    const ParsedFormat &f = lastParsed;
    if (!f.hasDigits)
        return f.literal;
    if (!std::isfinite(value))
        return f.prefix + FloatToGeneralStr(value) + f.suffix;

    // Decimals are capped at 15 for rounding. QString::number then writes exactly maxDec digits
    // after the point.
    const long double rounded = RoundHalfEven(static_cast<long double>(value), std::min(f.maxDec, 15));
    const bool negative = rounded < 0;
    const long double absValue = negative ? -rounded : rounded;
    // Exact decimal digits of the rounded value.
    QString text = QString::number(double(absValue), 'f', f.maxDec);
    QString intPart = text, decPart;
    const int point = int(text.indexOf('.'));
    if (point >= 0) {
        intPart = text.left(point);
        decPart = text.mid(point + 1);
    }
    // Trailing zeros are dropped only down to the count of "0" placeholders after the point.
    while (decPart.size() > f.minDec && decPart.endsWith('0'))
        decPart.chop(1);
    // With no "0" before the point, a zero whole part disappears: 0.5 under "#.00" gives ".50".
    if (intPart == QLatin1String("0") && f.minInt == 0)
        intPart.clear();
    while (intPart.size() < f.minInt)
        intPart.prepend('0');
    if (f.thousands)
        intPart = Grouped(intPart);
    QString number = intPart;
    if (!decPart.isEmpty())
        number += '.' + decPart;
    // Covers a value that trims to nothing at all, such as 0 under "#".
    if (number.isEmpty())
        number = QStringLiteral("0");
    // No minus sign is shown when every digit shown is zero, so a tiny negative value does not
    // read "-0.00".
    const bool allZero = std::none_of(number.cbegin(), number.cend(),
                                      [](QChar c) { return c >= QLatin1Char('1') && c <= QLatin1Char('9'); });
    return f.prefix + (negative && !allZero ? QStringLiteral("-") : QString()) + number + f.suffix;
}

// Parses the format on each call, without the cache.
bool GridSummaryShowsNumber(const QString &format)
{
    return format.isEmpty() || Parse(format).hasDigits;
}
