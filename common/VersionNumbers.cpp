#include "common/VersionNumbers.h"

#include "common/TextHelpers.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// A version part's leading digits. A run beyond 32 bits counts its first
// digit alone, as version texts have always been read (ParseIntText itself
// gives 0 there; a part never holds a sign, so only an overflow gives 0 for
// a run that starts with a digit other than "0").
qint64 VersionPart(const QString &part)
{
    const int v = ParseIntText(part);
    if (v != 0 || part.isEmpty() || !IsDigitChar(part.at(0)))
        return v;
    return part.at(0).unicode() - u'0';
}

QString DottedVersionLine(const QString &line)
{
    const QStringList parts = TrimBlanksAndControls(line).split(QLatin1Char('.'));
    if (parts.size() > 4)
        return QString();
    QStringList out;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 5)
            return QString();
        for (const QChar c : p)
            if (!IsDigitChar(c))
                return QString();
        const uint v = p.toUInt();
        if (v > 65535)
            return QString();
        out << QString::number(v);
    }
    while (out.size() < 4)
        out << QStringLiteral("0");
    return out.join(QLatin1Char('.'));
}

} // namespace

int VersionToInt(const QString &text)
{
    const QString kept = KeepNumberChars(text);
    if (!kept.contains(QLatin1Char('.')))
        return 0;
    const QStringList parts = kept.split(QLatin1Char('.'));
    auto part = [&](int i) { return VersionPart(parts.at(i)); };
    qint64 v = 0;
    if (parts.size() == 2) {
        v = part(0);
    } else if (parts.size() == 3 || part(3) == 0) {
        // A fourth part of value 0 ("0", "00", empty) is dropped: read as
        // four parts, "3.1.10.00" would order above every release.
        v = part(0) * 10000 + part(1) * 100 + part(2);
    } else {
        v = part(0) * 1000000 + part(1) * 10000 + part(2) * 100 + part(3);
    }
    // Parts are 0 to 99; wild input must not wrap around into a plausible version.
    return int(qBound(qint64(std::numeric_limits<int>::min()), v, qint64(std::numeric_limits<int>::max())));
}

QString IntToVersion(int n)
{
    if (n < 0)
        n = 0;
    const int partCount = n < 1000000 ? 3 : 4;
    const QString digits = TakeRight(PadLeftFixed(QString::number(n), partCount * 2, QStringLiteral("0")),
                                     partCount * 2);
    QStringList parts;
    for (int i = 0; i < partCount; ++i)
        parts << StripLeadingZeros(digits.mid(i * 2, 2));
    QString text = parts.join(QLatin1Char('.'));
    if (partCount == 4 && text.endsWith(QStringLiteral(".0")))
        text.chop(2);
    return text;
}

QString FileVersionText(const QString &fileName)
{
    if (fileName.isEmpty())
        return QString();
    QStringList candidates{fileName + QStringLiteral(".version")};
    const QFileInfo info(fileName);
    if (!info.suffix().isEmpty())
        candidates << info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".version");
    for (const QString &name : candidates) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        const QString line = QString::fromUtf8(file.readLine(256));
        return DottedVersionLine(line);
    }
    return QString();
}
