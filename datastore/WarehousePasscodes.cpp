#include "datastore/WarehousePasscodes.h"

#include "common/ProgramGlobals.h"
#include "platform/IniStore.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace {

const QString kSection = QStringLiteral("Passcode");
const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kIterations = 120000;
constexpr int kKeyLength = 32;

QByteArray Derive(const QString &passcode, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, passcode.toUtf8(), salt, iterations,
                                              kKeyLength);
}

QString KeyName()
{
    return RegistryKeyName.isEmpty() ? QStringLiteral("Tarnwick") : RegistryKeyName;
}

} // namespace

QString HashPasscode(const QString &passcode)
{
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kScheme)
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(Derive(passcode, salt, kIterations).toBase64()));
}

bool PasscodeMatchesHash(const QString &stored, const QString &passcode)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts.at(1).toInt(&ok);
    if (!ok || iterations < 1 || iterations > 10000000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts.at(3).toLatin1());
    if (salt.isEmpty() || expected.size() != kKeyLength)
        return false;
    const QByteArray got = Derive(passcode, salt, iterations);
    // Constant-time comparison.
    unsigned char diff = 0;
    for (int i = 0; i < kKeyLength; ++i)
        diff |= static_cast<unsigned char>(got.at(i) ^ expected.at(i));
    return diff == 0;
}

RememberedPasscode CheckRememberedPasscode(const QString &warehouse, const QString &passcode)
{
    IniStore ini = IniStore::forKey(KeyName());
    if (!ini.isReadable())
        return RememberedPasscode::Failure;
    const QString stored = ini.readString(kSection, warehouse);
    if (stored.isEmpty())
        return RememberedPasscode::Differs;
    return PasscodeMatchesHash(stored, passcode) ? RememberedPasscode::Matches : RememberedPasscode::Differs;
}

bool RememberPasscode(const QString &warehouse, const QString &passcode)
{
    IniStore ini = IniStore::forKey(KeyName());
    if (!ini.isReadable())
        return false;
    if (!ini.writeString(kSection, warehouse, HashPasscode(passcode)))
        return false;
    return ini.save();
}
