#pragma once
// Readers of typed numbers shared by the text, version, number and inch
// helpers. They follow the program's tolerant reading rules: leading digits
// count, anything unreadable gives 0, "." is always the decimal point and
// nothing here ever throws.

#include <QString>
#include <QVariant>

#include <charconv>
#include <limits>

namespace numtext {

// Leading and trailing blanks and control characters removed.
inline QString TrimBlanks(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text.at(from).unicode() <= 0x20)
        ++from;
    while (to > from && text.at(to - 1).unicode() <= 0x20)
        --to;
    return text.mid(from, to - from);
}

// Trailing blanks and control characters removed.
inline QString TrimBlanksRight(const QString &text)
{
    qsizetype to = text.size();
    while (to > 0 && text.at(to - 1).unicode() <= 0x20)
        --to;
    return text.left(to);
}

// The text of a value as the helpers read it: empty for null, reals in
// general form with "." (15 significant digits for doubles, the shortest
// exact form for singles), booleans as "True"/"False".
inline QString ValueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::Float: {
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, value.toFloat());
        return QString::fromLatin1(buf, res.ptr - buf);
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return value.toString();
    }
}

inline bool IsDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Integer from the leading digits of the trimmed text (cut at its first "."),
// with an optional leading "-". A run beyond the 32-bit range reads its first
// character alone (so a too long negative run gives 0).
inline int ParseIntText(const QString &value)
{
    QString s = TrimBlanks(value);
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        s.truncate(dot);
    if (s.isEmpty())
        return 0;
    const QChar first = s.at(0);
    if (first == QLatin1Char('-')) {
        if (s.size() < 2 || !IsDigit(s.at(1)))
            return 0;
    } else if (!IsDigit(first)) {
        return 0;
    }
    qsizetype end = 1;
    while (end < s.size() && IsDigit(s.at(end)))
        ++end;
    bool ok = false;
    const int v = s.left(end).toInt(&ok);
    if (ok)
        return v;
    return IsDigit(first) ? first.unicode() - '0' : 0;
}

// Real from typed text: fractions "n/d", mixed numbers "w n/d", "n/" as n,
// otherwise the leading run of digits and "." (up to a second ".").
inline double ParseNumber(const QString &value)
{
    QString raw = value;
    if (raw.isEmpty())
        raw = QStringLiteral("0");
    if (raw.startsWith(QLatin1Char('.')))
        raw.prepend(QLatin1Char('0'));
    const QString s = TrimBlanks(raw);
    if (s.isEmpty())
        return 0.0;
    const QChar first = s.at(0);
    if (first == QLatin1Char('-')) {
        if (s.size() < 2 || !IsDigit(s.at(1)))
            return 0.0;
    } else if (!IsDigit(first) && first != QLatin1Char('.')) {
        return 0.0;
    }

    const qsizetype slash = s.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const QString before = s.left(slash);
        const QString after = s.mid(slash + 1);
        if (slash == s.size() - 1)
            return ParseIntText(before);
        // Mixed number: a blank, then the numerator's digits, then "/".
        qsizetype numStart = slash;
        while (numStart > 0 && IsDigit(s.at(numStart - 1)))
            --numStart;
        if (numStart < slash && numStart > 0 && s.at(numStart - 1) == QLatin1Char(' ')) {
            const int whole = ParseIntText(s.left(numStart - 1));
            const int num = ParseIntText(s.mid(numStart, slash - numStart));
            const int den = ParseIntText(after);
            if (den == 0)
                return whole;
            return whole + double(num) / double(den);
        }
        const int den = ParseIntText(after);
        if (den == 0)
            return ParseIntText(before);
        return double(ParseIntText(before)) / double(den);
    }

    qsizetype end = 1;
    while (end < s.size() && (IsDigit(s.at(end)) || s.at(end) == QLatin1Char('.')))
        ++end;
    QString run = s.left(end);
    const qsizetype dot = run.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        run += QStringLiteral(".0");
    } else {
        const qsizetype second = run.indexOf(QLatin1Char('.'), dot + 1);
        if (second >= 0)
            run.truncate(second);
        run += QStringLiteral("0000");
    }
    bool ok = false;
    const double v = run.toDouble(&ok);
    return ok ? v : 0.0;
}

} // namespace numtext
