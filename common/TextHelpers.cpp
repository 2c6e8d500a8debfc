/*
 * Positions and counts are checked before each Qt call, so an out-of-range argument gives the
 * existing part of the text or empty text rather than an error. Searches go through FindFrom,
 * which makes an empty pattern "not found", and 1-based results add 1 to its index so "not found"
 * becomes 0. The building routines work on copies and leave their arguments unchanged.
 */
#include "common/TextHelpers.h"

#include "common/ValueConversions.h"

namespace {

const QString kNumberRunChars = QStringLiteral("0123456789./-");
const QString kNumberKeepChars = QStringLiteral("0123456789./");
const QString kPrintableChars = QStringLiteral(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890abcdefghijklmnopqrstuvwxyz .:;{}[]()!@#$%^&*-=+\\/?><,");

// Index (0-based) of the first occurrence at or after from, -1 when none or
// for an empty pattern.
qsizetype FindFrom(const QString &text, const QString &pattern, qsizetype from = 0)
{
    if (pattern.isEmpty())
        return -1;
    return text.indexOf(pattern, from, Qt::CaseSensitive);
}

// Only the characters found in allowed, in their order.
QString KeepOnly(const QString &text, const QString &allowed)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (allowed.contains(c))
            out += c;
    return out;
}

// Trailing blanks and control characters removed.
QString TrimBlanksRight(const QString &text)
{
    qsizetype to = text.size();
    // Every code up to 0x20 counts, so tabs, line breaks and other control characters go with the
    // blanks.
    while (to > 0 && text.at(to - 1).unicode() <= 0x20)
        --to;
    return text.left(to);
}

} // namespace

QString MidStr(const QString &text, int start, int count)
{
    if (count <= 0)
        return QString();
    if (start >= 1) {
        const qsizetype from = qsizetype(start) - 1;
        if (from >= text.size())
            return QString();
        return text.mid(from, qMin<qsizetype>(count, text.size() - from));
    }
    if (start == 0)
        return QString();
    // A negative start counts from the end: for "abcdef", start -3 and count 2 take "def" and then
    // "de"; a start beyond the length takes the whole text.
    const qint64 tailLength = qMin<qint64>(-qint64(start), text.size());
    return TakeLeft(text.right(tailLength), count);
}

QString VarMidStr(const QVariant &value, int start, int count)
{
    return MidStr(VarToTrimmedStr(value), start, count);
}

QString MidFrom(const QString &text, int start)
{
    // Start 0 or below returns the whole text, whereas MidStr returns empty text for start 0.
    if (start <= 1)
        return text;
    const qsizetype from = qsizetype(start) - 1;
    return from >= text.size() ? QString() : text.mid(from);
}

QString VarMidFrom(const QVariant &value, int start)
{
    return MidFrom(VarToStrDef(value), start);
}

QString TakeLeft(const QString &text, int n)
{
    if (n <= 0)
        return QString();
    return text.left(n);
}

QString TakeRight(const QString &text, int n)
{
    if (n <= 0)
        return QString();
    if (n >= text.size())
        return text;
    return text.right(n);
}

int PosIn(const QString &text, const QString &pattern)
{
    return int(FindFrom(text, pattern) + 1);
}

bool HasSubstr(const QString &text, const QString &pattern)
{
    return FindFrom(text, pattern) >= 0;
}

bool HasText(const QString &text, const QString &pattern, bool caseSensitive)
{
    if (caseSensitive)
        return HasSubstr(text, pattern);
    return HasSubstr(text.toLower(), pattern.toLower());
}

int LastPosOf(const QString &pattern, const QString &text)
{
    if (pattern.isEmpty())
        return 0;
    // Overlaps count: for "aaa" and pattern "aa" the last match starts at index 1, giving position
    // 2.
    return int(text.lastIndexOf(pattern, -1, Qt::CaseSensitive) + 1);
}

QString LeadingNumberChars(const QString &text)
{
    qsizetype n = 0;
    // The run stops at the first other character: "12/5/24 x" gives "12/5/24", and "-3.5kg" keeps
    // its minus, which KeepNumberChars drops.
    while (n < text.size() && kNumberRunChars.contains(text.at(n)))
        ++n;
    return text.left(n);
}

QString TrailingNumberChars(const QString &text)
{
    qsizetype from = text.size();
    while (from > 0 && kNumberRunChars.contains(text.at(from - 1)))
        --from;
    return text.mid(from);
}

QString KeepNumberChars(const QString &text)
{
    return KeepOnly(text, kNumberKeepChars);
}

int FirstCharCode(const QString &text)
{
    return text.isEmpty() ? 0 : text.at(0).unicode();
}

bool StartsWithLetter(const QString &text)
{
    if (text.isEmpty())
        return false;
    const char16_t c = text.at(0).unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

QString ReplaceAll(const QString &text, const QString &oldText, const QString &newText)
{
    if (oldText.isEmpty())
        return text;
    QString out;
    qsizetype scan = 0;
    for (;;) {
        const qsizetype hit = text.indexOf(oldText, scan, Qt::CaseSensitive);
        if (hit < 0)
            break;
        out += QStringView(text).mid(scan, hit - scan);
        out += newText;
        // Scanning resumes after the matched text, so replacing "a" with "aa" in "aa" gives "aaaa"
        // and ends.
        scan = hit + oldText.size();
    }
    out += QStringView(text).mid(scan);
    return out;
}

QString RemoveAllOf(const QString &text, const QString &pattern)
{
    if (pattern.isEmpty())
        return text;
    QString s = text;
    for (qsizetype hit = FindFrom(s, pattern); hit >= 0; hit = FindFrom(s, pattern)) {
        s.remove(hit, pattern.size());
        // Each removal is followed by TrimBlanksAndControls on the whole text, so blanks uncovered
        // at either end also go before the next search.
        s = TrimBlanksAndControls(s);
    }
    return s;
}

int CountOf(const QString &text, const QString &pattern)
{
    // Counts removed characters, not occurrences: "a,b,c" with "," gives 2, but a two-character
    // pattern found twice gives 4, and blanks lost to trimming add to the count.
    return int(text.size() - RemoveAllOf(text, pattern).size());
}

// The exception log's line cleaner relies on this too. A stretch starts only
// at a start marker that stands before the end marker: when the first end
// marker comes before the first start marker, or both begin at the same place
// (equal or overlapping markers), the text is left as it is. An empty end
// marker leaves the text as it is; an empty start marker means "from the
// beginning".
QString RemoveBetween(const QString &startMarker, const QString &endMarker, const QString &text)
{
    if (endMarker.isEmpty())
        return text;
    QString s = text;
    for (;;) {
        const qsizetype end = FindFrom(s, endMarker);       // -1 when none
        const qsizetype start = FindFrom(s, startMarker);   // -1 when none
        // For "a<b>c<d>e" with "<" and ">" the first pass removes "<b>" and the second "<d>",
        // leaving "ace"; an end marker before the first start marker stops the loop.
        if (end < 0 || end <= start)
            break;
        const qsizetype from = start < 0 ? 0 : start;
        s.remove(from, end + endMarker.size() - from);
    }
    return s;
}

QString NextField(const QString &text, const QString &delimiter, int &position)
{
    if (position < 1)
        position = 1;
    const qsizetype from = qsizetype(position) - 1;
    if (from >= text.size())
        return QString();
    const qsizetype hit = FindFrom(text, delimiter, from);
    if (hit < 0) {
        position = int(text.size() + 1);
        QString field = text.mid(from);
        for (const QChar c : delimiter)
            field.remove(c);
        return field;
    }
    QString field = text.mid(from, hit - from);
    for (const QChar c : delimiter)
        field.remove(c);
    qsizetype next = hit + delimiter.size();
    // Delimiters right after the first are skipped: in "a,,b" the first call returns "a" and sets
    // position 4, the next returns "b" and sets position 5, past the end.
    while (next < text.size() && QStringView(text).mid(next).startsWith(delimiter))
        next += delimiter.size();
    position = int(next + 1);
    return field;
}

QString RepeatStr(const QString &text, int n)
{
    if (n <= 0 || text.isEmpty())
        return QString();
    return text.repeated(n);
}

QString BlanksStr(int n)
{
    return n <= 0 ? QString() : QString(n, QLatin1Char(' '));
}

QString StripLineBreaks(const QString &text)
{
    QString out = text;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    return out;
}

QString PadRightFixed(const QString &text, int n)
{
    if (n <= 0)
        return QString();
    QString s = TrimBlanksRight(StripLineBreaks(text));
    if (s.size() >= n)
        return s.left(n);
    // Cut or padded to exactly n: "ab " with n 4 is trimmed to "ab" and becomes "ab" plus two
    // blanks.
    return s + BlanksStr(int(n - s.size()));
}

QString PadLeftFixed(const QString &text, int n, const QString &pad)
{
    if (n <= 0)
        return QString();
    const QString filler = pad.isEmpty() ? QStringLiteral(" ") : pad;
    QString s = text;
    // The whole pad is prepended each time, so a longer pad can overshoot and is cut from the
    // left: "7" with pad "ab" and n 4 gives "abab7", then "bab7".
    while (s.size() < n)
        s.prepend(filler);
    return TakeRight(s, n);
}

QString StripNonPrintable(const QString &text)
{
    return KeepOnly(text, kPrintableChars);
}

QString CleanTypedText(const QString &text, int maxLength)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.category() != QChar::Other_Control)
            out += c;
    if (maxLength > 0 && out.size() > maxLength) {
        qsizetype n = maxLength;
        // When the cut would leave a high surrogate last, one more character is dropped, so the
        // result can be maxLength - 1 long.
        if (out.at(n - 1).isHighSurrogate())
            --n;
        out.truncate(n);
    }
    return out;
}

QString StripLeadingZeros(const QString &text)
{
    qsizetype n = 0;
    // Stopping before the last character keeps one: "000" gives "0" and "007" gives "7"; empty
    // text stays empty.
    while (n < text.size() - 1 && text.at(n) == QLatin1Char('0'))
        ++n;
    return text.mid(n);
}

QString DropPointZero(const QVariant &value)
{
    QString s = VarToTrimmedStr(value);
    // Only a final ".0" goes: "12.0" gives "12", while "12.50" is unchanged.
    if (s.endsWith(QStringLiteral(".0"))) {
        s.chop(2);
        s = TrimBlanksAndControls(s);
    }
    return s;
}

std::unique_ptr<QBuffer> TextToStream(const QString &text)
{
    auto stream = std::make_unique<QBuffer>();
    // Opened for reading and writing at position 0; the caller owns the buffer.
    stream->setData(text.toUtf8());
    stream->open(QIODevice::ReadWrite);
    return stream;
}
