/*
 * Converts QVariant cell values into ints, reals, booleans, date serials and display text,
 * returning defaults instead of failing. KindOf sorts a variant into a few groups, and
 * TryVarToReal and DateTimeSerial turn the numeric and date groups into a double. The public
 * VarTo* functions build on these, reading Int, Double and QString values straight from the
 * variant's storage as a fast path. Number text must match a strict plain form before it is read,
 * and date text goes to the text parsers. Reals print with 15 significant digits. Date values that
 * would show as bare midnight or noon on day 0 count as no date.
 */
#include "common/ValueConversions.h"

#include "common/DateTexts.h"
#include "common/Rounding.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/TextParsers.h"
#include "platform/DateSerial.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// The coarse groups every conversion switches on. Other covers any type not listed in KindOf.
enum class Kind { Null, Bool, Integer, Unsigned, Real, DateTime, Text, Other };

// The TDateTime check comes first; its custom type id would otherwise fall through to Other.
Kind KindOf(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return Kind::Null;
    if (v.metaType() == QMetaType::fromType<TDateTime>())
        return Kind::DateTime;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::Char:
        return Kind::Integer;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        return Kind::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
    case QMetaType::QTime:
        return Kind::DateTime;
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
        return Kind::Text;
    default:
        return Kind::Other;
    }
}

// Serial of a date-time variant; false when it holds no valid one.
bool DateTimeSerial(const QVariant &v, double &serial)
{
    // The serial is written even when false is returned, so callers must check the result. A
    // TDateTime holding NaN or infinity counts as invalid.
    if (v.metaType() == QMetaType::fromType<TDateTime>()) {
        serial = v.value<TDateTime>().value;
        return std::isfinite(serial);
    }
    switch (v.typeId()) {
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        serial = DateSerialFromQDate(d);
        return d.isValid();
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        serial = DateSerialFromQDateTime(dt);
        return dt.isValid();
    }
    case QMetaType::QTime: {
        const QTime t = v.toTime();
        serial = EncodeTimeSerial(t.hour(), t.minute(), t.second(), t.msec());
        return t.isValid();
    }
    default:
        return false;
    }
}

// Byte arrays are decoded as UTF-8.
QString TextOf(const QVariant &v)
{
    if (v.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

// The value as a real: numbers, booleans (1/0), date-time serials and numeric
// text. False for null and anything else.
bool TryVarToReal(const QVariant &v, double &result)
{
    result = 0.0;
    switch (KindOf(v)) {
    case Kind::Null:
    case Kind::Other:
        return false;
    case Kind::Bool:
        result = v.toBool() ? 1.0 : 0.0;
        return true;
    case Kind::Integer:
        // Integers above 2^53 lose their low digits in the conversion to double.
        result = double(v.toLongLong());
        return true;
    case Kind::Unsigned:
        result = double(v.toULongLong());
        return true;
    case Kind::Real:
        result = v.toDouble();
        return true;
    case Kind::DateTime:
        return DateTimeSerial(v, result);
    case Kind::Text:
        return TryReadNumberText(TextOf(v), result);
    }
    return false;
}

// A single in general format with the fewest digits that read back as the
// same single: 6.3f is "6.3", not the "6.30000019073486" of its double.
QString SingleToGeneralStr(float x)
{
    if (!std::isfinite(x))
        return FloatToGeneralStr(double(x));
    char buf[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same float.
    // Example: 0.1f gives "0.1", where its double would print as "0.100000001490116".
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    bool ok = false;
    const double shortest = QString::fromLatin1(buf, res.ptr - buf).toDouble(&ok);
    return FloatToGeneralStr(ok ? shortest : double(x));
}

// Whole part (after rounding to 2 decimals) with thousands separators.
QString GroupedWholeText(double x)
{
    if (!std::isfinite(x))
        return QStringLiteral("0");
    // Locale-free fixed form, rounded on the exact binary value: "-1234.50".
    const QString fixed = QString::number(x, 'f', 2);
    // A value that rounds to zero loses its sign: -0.004 gives "-0.00", which becomes "0".
    bool negative = fixed.startsWith(QLatin1Char('-'));
    const QString body = negative ? fixed.mid(1) : fixed;
    if (body == QLatin1String("0.00"))
        negative = false;   // rounds to zero: no sign
    // The decimals are cut, not rounded again: 1234.99 gives "1,234", while 1234.996 first rounds
    // to "1235.00" and gives "1,235".
    const QString digits = body.left(body.size() - 3);   // cut the point and decimals
    QString grouped;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A comma goes before each digit whose count of remaining digits is a multiple of 3:
        // "1234567" becomes "1,234,567".
        if (i > 0 && (n - i) % 3 == 0)
            grouped += QLatin1Char(',');
        grouped += digits.at(i);
    }
    return negative ? QLatin1Char('-') + grouped : grouped;
}

} // namespace

// Strips every code unit at or below U+0020 (blanks, tabs, line breaks, NUL) from both ends and
// keeps the inner ones. All-blank text gives empty text.
QString TrimBlanksAndControls(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && text.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && text.at(e - 1).unicode() <= 0x20)
        --e;
    return text.mid(b, e - b);
}

namespace {

// [+-]digits[.digits] or [+-].digits, then an optional [eE][+-]digits; read
// by hand, as the grid asks it of every number cell it paints.
bool IsPlainNumberText(const QString &t)
{
    const qsizetype n = t.size();
    qsizetype i = 0;
    auto digits = [&] {
        const qsizetype from = i;
        while (i < n && t.at(i) >= QLatin1Char('0') && t.at(i) <= QLatin1Char('9'))
            ++i;
        return i - from;
    };
    // Examples: ".5", "5." and "-1.5e3" pass; ".", "e5", "1e", "1,5" and text with blanks around
    // it fail.
    if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
        ++i;
    const qsizetype whole = digits();
    if (i < n && t.at(i) == QLatin1Char('.')) {
        ++i;
        if (digits() == 0 && whole == 0)
            return false;
    } else if (whole == 0) {
        return false;
    }
    if (i < n && (t.at(i) == QLatin1Char('e') || t.at(i) == QLatin1Char('E'))) {
        ++i;
        if (i < n && (t.at(i) == QLatin1Char('+') || t.at(i) == QLatin1Char('-')))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == n;
}

}  // namespace

bool TryReadNumberText(const QString &text, double &result)
{
    result = 0.0;
    const QString t = TrimBlanksAndControls(text);
    if (!IsPlainNumberText(t))
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);   // QString::toDouble is locale-free
    // Overflowing text such as "1e999" fails here rather than giving infinity.
    if (!ok || !std::isfinite(v))
        return false;
    result = v;
    return true;
}

bool IsDateTimeVariant(const QVariant &value)
{
    return !IsNullValue(value) && KindOf(value) == Kind::DateTime;
}

bool IsNumberVariant(const QVariant &value)
{
    const Kind k = KindOf(value);
    return k == Kind::Integer || k == Kind::Unsigned || k == Kind::Real;
}

bool TryVarToDateTime(const QVariant &value, double &serial)
{
    serial = 0.0;
    switch (KindOf(value)) {
    case Kind::Null:
    case Kind::Other:
        return false;
    case Kind::Text:
        // Other kinds use their real value as the serial, so the number 45000 gives 45000 and true
        // gives 1.
        return TryReadDateTimeText(TrimBlanksAndControls(TextOf(value)), serial);
    default: {
        double r = 0.0;
        if (!TryVarToReal(value, r) || !std::isfinite(r))
            return false;
        serial = r;
        return true;
    }
    }
}

QString FloatToGeneralStr(double x)
{
    if (std::isnan(x))
        return QStringLiteral("NAN");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    if (x == 0.0)
        return QStringLiteral("0");
    // 15 significant digits, correctly rounded, in a locale-free form.
    const QString e = QString::number(std::fabs(x), 'e', 14);   // d.dddddddddddddde+XX
    const qsizetype ePos = e.indexOf(QLatin1Char('e'));
    QString digits = e.left(ePos);
    digits.remove(QLatin1Char('.'));
    const int exp10 = e.mid(ePos + 1).toInt();
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    const int pointPos = exp10 + 1;   // digits before the decimal point
    QString out;
    if (pointPos > 15 || pointPos < -3) {
        out = digits.left(1);
        if (digits.size() > 1)
            out += QLatin1Char('.') + digits.mid(1);
        out += QLatin1Char('E') + QString::number(exp10);
    } else if (pointPos <= 0) {
        out = QStringLiteral("0.") + QString(-pointPos, QLatin1Char('0')) + digits;
    } else if (digits.size() <= pointPos) {
        // Example: 1200 gives digits "12" and pointPos 4, which pads to "1200".
        out = digits + QString(pointPos - digits.size(), QLatin1Char('0'));
    } else {
        out = digits.left(pointPos) + QLatin1Char('.') + digits.mid(pointPos);
    }
    return x < 0 ? QLatin1Char('-') + out : out;
}

bool IsNullValue(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

QString VarToStrDef(const QVariant &value)
{
    // Text, read in place (a typed null holds the null text as well).
    if (value.typeId() == QMetaType::QString)
        return *static_cast<const QString *>(value.constData());
    switch (KindOf(value)) {
    case Kind::Null:
        return QString();
    case Kind::Bool:
        // VarToBoolDef reads these capitalised words back in any case.
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Integer:
        return QString::number(value.toLongLong());
    case Kind::Unsigned:
        return QString::number(value.toULongLong());
    case Kind::Real:
        if (value.typeId() == QMetaType::Float)
            return SingleToGeneralStr(value.toFloat());
        return FloatToGeneralStr(value.toDouble());
    case Kind::DateTime: {
        double serial = 0.0;
        // An invalid date-time gives empty text, the same as null.
        if (!DateTimeSerial(value, serial))
            return QString();
        return DateTimeText(serial);
    }
    case Kind::Text:
        return TextOf(value);
    case Kind::Other:
        return value.toString();
    }
    return QString();
}

QString VarToTrimmedStr(const QVariant &value)
{
    return TrimBlanksAndControls(VarToStrDef(value));
}

int VarToIntDef(const QVariant &value)
{
    // What a record mostly holds, read in place: the record rules ask for
    // hundreds of values a post. A typed null holds 0 as well.
    if (value.typeId() == QMetaType::Int)
        return *static_cast<const int *>(value.constData());
    SuppressErrorReportsGuard quiet;
    switch (KindOf(value)) {
    case Kind::Integer: {
        const qlonglong v = value.toLongLong();
        // Out-of-range values give 0 rather than being clamped: 3000000000 gives 0.
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max() ? int(v) : 0;
    }
    case Kind::Unsigned: {
        const qulonglong v = value.toULongLong();
        return v <= qulonglong(std::numeric_limits<int>::max()) ? int(v) : 0;
    }
    default: {
        double r = 0.0;
        int result = 0;
        // Reals, text, booleans and dates go through RoundHalfEvenToInt; a failed read or
        // conversion gives 0.
        if (TryVarToReal(value, r) && RoundHalfEvenToInt(r, result))
            return result;
        return 0;
    }
    }
}

double VarToFloatDef(const QVariant &value)
{
    switch (value.typeId()) {   // as in VarToIntDef
    case QMetaType::Double:
        return *static_cast<const double *>(value.constData());
    case QMetaType::Int:
        return *static_cast<const int *>(value.constData());
    default:
        break;
    }
    // All other kinds go through TryVarToReal, which gives 0 for null, unreadable text and
    // unlisted types.
    SuppressErrorReportsGuard quiet;
    double r = 0.0;
    return TryVarToReal(value, r) ? r : 0.0;
}

bool VarToBoolDef(const QVariant &value)
{
    SuppressErrorReportsGuard quiet;
    switch (KindOf(value)) {
    case Kind::Bool:
        return value.toBool();
    case Kind::Text: {
        const QString t = TrimBlanksAndControls(TextOf(value));
        // Any other text counts only as a number: "2" gives true, while "0.0" and "yes" give
        // false.
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
        double r = 0.0;
        return TryReadNumberText(t, r) && r != 0.0;
    }
    default: {
        double r = 0.0;
        return TryVarToReal(value, r) && r != 0.0;
    }
    }
}

double VarToDateDef(const QVariant &value)
{
    const Kind kind = KindOf(value);
    if (kind == Kind::Null)
        return NoDate;
    if (kind == Kind::Text) {
        const QString trimmed = TrimBlanksAndControls(TextOf(value));
        // Text that is exactly midnight or noon with no date means no date. Any other text goes to
        // ParseDateTime.
        if (trimmed == QLatin1String("12:00:00 AM") || trimmed == QLatin1String("12:00:00 PM"))
            return NoDate;
        SuppressErrorReportsGuard quiet;
        return ParseDateTime(value);
    }
    if (kind == Kind::DateTime) {
        // The date-time values whose text is "12:00:00 AM" or "12:00:00 PM":
        // day 0 at midnight or noon (milliseconds do not show in the text).
        double serial = 0.0;
        if (!DateTimeSerial(value, serial))
            return NoDate;
        // The size test only spares the decode for ordinary dates. The checks below keep day 0
        // only at 00:00 or 12:00 with zero minutes and seconds.
        if (std::fabs(serial) < 2.0) {
            const DateSerialParts p = DecodeDateSerial(serial);
            if (p.year == 1899 && p.month == 12 && p.day == 30 && p.minute == 0 && p.second == 0
                && (p.hour == 0 || p.hour == 12))
                return NoDate;
        }
        return serial;
    }
    SuppressErrorReportsGuard quiet;
    double r = 0.0;
    // Numbers are used as serials as they are; NaN and infinity give NoDate.
    if (!TryVarToReal(value, r) || !std::isfinite(r))
        return NoDate;
    return r;
}

QString VarToIntStr(const QVariant &value)
{
    return QString::number(VarToIntDef(value));
}

QString VarToGroupedIntStr(const QVariant &value)
{
    SuppressErrorReportsGuard quiet;
    double r = 0.0;
    // Null, unlisted types and non-numeric text give "0". Example: 1234567.891 gives "1,234,567".
    if (!TryVarToReal(value, r))
        return QStringLiteral("0");
    return GroupedWholeText(r);
}

QString VarToFloatStr(const QVariant &value)
{
    const double r = VarToFloatDef(value);
    if (r == 0.0)
        return QStringLiteral("0");
    return FloatToGeneralStr(r);
}

QString VarToDateStr(const QVariant &value)
{
    return ShortDateText(VarToDateDef(value));
}

bool IsBlankDate(const QVariant &value)
{
    const double d = VarToDateDef(value);
    // Example: a serial of 1.5 counts as blank, while 2.0 does not.
    return !(d >= 2.0);   // NaN counts as blank too
}

QVariant PositiveToVar(const QVariant &value)
{
    const double r = VarToFloatDef(value);
    if (r > 0.0)
        return QVariant(r);
    // Zero, negative and unreadable values become a null variant that keeps the double type,
    // rather than an invalid one.
    return QVariant(QMetaType::fromType<double>());
}
