/*
 * Keeps hashes of branch passcodes in a per-user settings store, with one value per warehouse code
 * in the section kSection. The store is chosen by the program's key name, or by a fixed fallback
 * when that name is empty. Hashing and matching go straight to the shared password routines. A
 * check reads the stored hash and compares it; a remember hashes afresh and saves.
 */
#include "datastore/WarehousePasscodes.h"

#include "common/PasswordHash.h"
#include "common/ProgramGlobals.h"
#include "platform/IniStore.h"

namespace {

const QString kSection = QStringLiteral("Passcode");

QString KeyName()
{
    return RegistryKeyName.isEmpty() ? QStringLiteral("Tarnwick") : RegistryKeyName;
}

} // namespace

QString HashPasscode(const QString &passcode)
{
    return HashPassword(passcode);
}

bool PasscodeMatchesHash(const QString &stored, const QString &passcode)
{
    return PasswordMatchesHash(stored, passcode);
}

RememberedPasscode CheckRememberedPasscode(const QString &warehouse, const QString &passcode)
{
    IniStore ini = IniStore::forKey(KeyName());
    if (!ini.isReadable())
        return RememberedPasscode::Failure;
    const QString stored = ini.readString(kSection, warehouse);
    // No stored value, including a value that was never remembered, counts as Differs, so the
    // caller asks for the passcode rather than failing.
    if (stored.isEmpty())
        return RememberedPasscode::Differs;
    return PasscodeMatchesHash(stored, passcode) ? RememberedPasscode::Matches : RememberedPasscode::Differs;
}

bool RememberPasscode(const QString &warehouse, const QString &passcode)
{
    IniStore ini = IniStore::forKey(KeyName());
    // A store that cannot be read is not written either, so an unreadable file is never replaced
    // by one holding just this value.
    if (!ini.isReadable())
        return false;
    if (!ini.writeString(kSection, warehouse, HashPasscode(passcode)))
        return false;
    return ini.save();
}
