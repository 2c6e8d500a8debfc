#include "common/NumberFormats.h"

#include "common/Rounding.h"
#include "common/TextHelpers.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"

#include <cmath>
#include <stdexcept>

namespace {

// Beyond this the scaled value has no fraction left to round and no longer
// fits the integer the digits are built from.
constexpr long double kMaxScaled = 1e18L;
constexpr int kMaxDecimals = 15;

long double PowerOfTen(int n)
{
    long double p = 1.0L;
    for (int i = 0; i < n; ++i)
        p *= 10.0L;
    return p;
}

// x * 10^n rounded to an integer, halves to the even neighbour. The product
// is taken in extended precision, so 2.675 (held as 2.67499999...) stays
// below the half. False when the result does not fit.
bool ScaledRound(long double x, int n, qint64 &k)
{
    if (!std::isfinite(x) || n > kMaxDecimals)
        return false;
    const long double r = RoundHalfEven(x * PowerOfTen(n));
    if (std::fabs(r) >= kMaxScaled)
        return false;
    k = qint64(r);
    return true;
}

// Decimal text of |k| with a "." before its last n digits ("0.05" for k = 5,
// n = 2); no point for n = 0.
QString DigitsWithPoint(qint64 k, int n)
{
    QString digits = QString::number(k < 0 ? -k : k);
    if (n <= 0)
        return digits;
    if (digits.size() < n + 1)
        digits = QString(n + 1 - digits.size(), QLatin1Char('0')) + digits;
    digits.insert(digits.size() - n, QLatin1Char('.'));
    return digits;
}

// Cuts a number text after its n-th decimal (before the point for n = 0).
QString CutDecimals(const QString &text, int n)
{
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return text;
    return n <= 0 ? text.left(dot) : text.left(dot + 1 + n);
}

QString ShortestText(double x)
{
    return TrimTrailingZeros(QString::number(x, 'f', kMaxDecimals));
}

} // namespace

double RoundDecimals(int n, double x)
{
    if (x == 0.0 || !std::isfinite(x))
        return x;
    if (x < 0)
        return -RoundDecimals(n, -x);
    if (n < 0)
        n = 0;
    const double nudge = std::pow(10.0, -(n + 3));
    qint64 k = 0;
    if (!ScaledRound(x, n, k))
        return x + nudge;
    QString text = QString::number(k);
    if (text.size() < n)
        text = QString(n - text.size(), QLatin1Char('0')) + text;
    text.insert(text.size() - n, QLatin1Char('.'));
    return ParseNumber(text) + nudge;
}

QString FormatDecimals(int n, double x)
{
    if (!std::isfinite(x))
        return QString::number(x);
    if (n < 0)
        n = 0;
    const QString sign = x < 0 ? QStringLiteral("-") : QString();
    const double d = std::fabs(x);
    qint64 k = 0;
    if (!ScaledRound(d, n, k))
        return sign + QString::number(d, 'f', n);
    return sign + DigitsWithPoint(k, n);
}

QString FormatTwoDecimals(float x)
{
    qint64 k = 0;
    if (!ScaledRound(x, 2, k))
        return QString::number(double(x), 'f', 2);
    return (k < 0 ? QStringLiteral("-") : QString()) + DigitsWithPoint(k, 2);
}

QString FormatTextTwoDecimals(const QString &numberText)
{
    return FormatTwoDecimals(float(ParseNumber(numberText)));
}

QString RoundToText(double x, int n)
{
    if (!std::isfinite(x))
        return QString::number(x);
    if (std::fabs(x) <= 0.000001)
        return QStringLiteral("0");
    if (n < 1) {
        const double r = double(RoundHalfEven(x));
        return r == 0.0 ? QStringLiteral("0") : QString::number(r, 'f', 0);
    }
    qint64 k = 0;
    if (!ScaledRound(x, n, k))
        return CutDecimals(ShortestText(x), n);
    if (k == 0)
        return QStringLiteral("0");
    return (k < 0 ? QStringLiteral("-") : QString()) + TrimTrailingZeros(DigitsWithPoint(k, n));
}

double RoundValue(double x, int n)
{
    return TrimTrailingZeros(RoundToText(x, n)).toDouble();
}

QString FormatUpTo4Decimals(const QString &numberText, bool emptyForZero)
{
    QString s = TrimBlanksAndControls(numberText);
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    const bool tooLong = dot >= 0 ? s.size() - dot - 1 > 4 : s.size() > 4;
    if (tooLong) {
        s = RoundToText(ParseNumber(s), 4);
        const qsizetype p = s.indexOf(QLatin1Char('.'));
        if (p >= 0 && s.size() - p - 1 == 4 && s.endsWith(QStringLiteral("99"))) {
            // The raise goes away from zero, so -2.4999 carries to -2.5 as well.
            const double v = ParseNumber(s);
            s = RoundToText(v + (v < 0 ? -0.0001 : 0.0001), 4);
        }
    }
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
    }
    if (emptyForZero && s == QLatin1String("0"))
        return QString();
    return s;
}

QString TrimTrailingZeros(const QString &text)
{
    QString s = TrimBlanksAndControls(text);
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    return s;
}

QString RoundTextToInt(const QString &numberText)
{
    const double v = ParseNumber(numberText);
    double whole = std::trunc(v);
    if (v - whole >= 0.5)
        whole += 1.0;
    if (whole == 0.0)
        return QStringLiteral("0");
    return QString::number(whole, 'f', 0);
}

int CeilInt(float x)
{
    const double c = std::ceil(double(x));
    if (!(c >= double(std::numeric_limits<int>::min()) && c <= double(std::numeric_limits<int>::max())))
        throw std::range_error("CeilInt: value out of the 32-bit range");
    return int(c);
}

double ParseFractionText(const QString &text)
{
    const QString trimmed = TrimBlanksAndControls(text);
    if (trimmed.isEmpty())
        return 0.0;
    QString kept = KeepNumberChars(text);
    if (kept.isEmpty())
        kept = QStringLiteral("0");

    const qsizetype slash = kept.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        bool ok = false;
        const double v = kept.toDouble(&ok);
        if (!ok)
            return 0.0;   // "." alone, "1.2.3": no number
        const qsizetype dot = text.indexOf(QLatin1Char('.'));
        const qsizetype decimals = dot >= 0 ? text.size() - dot - 1 : text.size();
        return RoundDecimals(int(qMin<qsizetype>(decimals, 1000)), v);
    }

    const QString denominator = kept.mid(slash + 1);
    const bool zeroDenominator = ParseIntText(denominator) == 0;

    // A mixed number "w n/d": the blank before the numerator separates it
    // from the whole part instead of being dropped between them.
    const qsizetype textSlash = trimmed.indexOf(QLatin1Char('/'));
    qsizetype numStart = textSlash;
    while (numStart > 0 && IsDigitChar(trimmed.at(numStart - 1)))
        --numStart;
    if (numStart < textSlash && numStart > 0 && trimmed.at(numStart - 1) == QLatin1Char(' ')) {
        const QString whole = KeepNumberChars(trimmed.left(numStart - 1));
        if (!whole.isEmpty() && !whole.contains(QLatin1Char('/'))) {
            double v = ParseNumber(whole);
            if (!zeroDenominator)
                v += ParseNumber(trimmed.mid(numStart, textSlash - numStart))
                     / ParseNumber(denominator);
            return v;
        }
    }

    if (zeroDenominator)
        return 0.0;
    return ParseNumber(kept.left(slash)) / ParseNumber(denominator);
}

double VarParseFraction(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0.0;
    // A number is already a number; its text may be in exponent form.
    if (IsNumberVariant(value))
        return VarToFloatDef(value);
    return ParseFractionText(VarToStrDef(value));
}

bool VarFractionPositive(const QVariant &value)
{
    return ParseFractionText(VarToTrimmedStr(value)) > 0.0;
}
