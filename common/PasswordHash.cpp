/*
 * Passwords are stored as "scheme$iterations$salt$key", with the salt and key in base64 and the
 * key derived by PBKDF2 over SHA-256. HashPassword draws a fresh salt from the system generator
 * and derives the key. PasswordMatchesHash parses a stored entry, derives again with that entry's
 * salt and count, and compares. IsPasswordHash shares the same Parse, so an entry it rejects can
 * never match.
 */
#include "common/PasswordHash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace {

// More than this is a damaged entry, not a stronger one: refuse it rather
// than spin for minutes.
constexpr int kMaxIterations = 10000000;

QByteArray Derive(const QString &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt, iterations,
                                              PasswordHashKeyLength);
}

struct ParsedHash {
    int iterations = 0;
    QByteArray salt, key;
};

bool Parse(const QString &stored, ParsedHash &out)
{
    // Exactly four parts are needed, and the first must equal PasswordHashScheme.
    const QStringList parts = stored.trimmed().split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != PasswordHashScheme)
        return false;
    bool ok = false;
    out.iterations = parts.at(1).toInt(&ok);
    if (!ok || out.iterations < 1 || out.iterations > kMaxIterations)
        return false;
    const auto decode = [](const QString &text, QByteArray &bytes) {
        // With this option an invalid character fails the parse instead of being skipped.
        const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return false;
        bytes = *result;
        return true;
    };
    if (!decode(parts.at(2), out.salt) || !decode(parts.at(3), out.key))
        return false;
    // The key length check means the comparison loop never reads past either key.
    return !out.salt.isEmpty() && out.key.size() == PasswordHashKeyLength;
}

} // namespace

QString HashPassword(const QString &password, int iterations)
{
    // A count below 1 falls back to the default.
    if (iterations < 1)
        iterations = PasswordHashIterations;
    QByteArray salt(PasswordHashSaltLength, Qt::Uninitialized);
    // The salt is filled as 32-bit words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()),
                                          PasswordHashSaltLength / int(sizeof(quint32)));
    return QStringLiteral("%1$%2$%3$%4")
        .arg(PasswordHashScheme)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(Derive(password, salt, iterations).toBase64()));
}

bool IsPasswordHash(const QString &stored)
{
    ParsedHash parsed;
    return Parse(stored, parsed);
}

bool PasswordMatchesHash(const QString &stored, const QString &password)
{
    ParsedHash parsed;
    if (!Parse(stored, parsed))
        return false;
    const QByteArray got = Derive(password, parsed.salt, parsed.iterations);
    if (got.size() != PasswordHashKeyLength)
        return false;
    // Every byte is looked at whatever the first difference, so the time
    // taken says nothing about how much of the key matched.
    unsigned char diff = 0;
    for (int i = 0; i < PasswordHashKeyLength; ++i)
        diff |= static_cast<unsigned char>(got.at(i) ^ parsed.key.at(i));
    return diff == 0;
}
