#pragma once
// Passcodes that guard a server branch, remembered per user and warehouse in
// the section "Passcode" of the user's key "Tarnwick" (value named by the
// warehouse code). Only a salted PBKDF2-SHA256 hash is kept, never the
// passcode itself.

#include <QString>

// "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>" with a new salt.
QString HashPasscode(const QString &passcode);
// True when the stored text is a hash of the passcode.
bool PasscodeMatchesHash(const QString &stored, const QString &passcode);

enum class RememberedPasscode { Matches, Differs, Failure };

// Compares the passcode with the one remembered for the warehouse. Failure:
// the settings file cannot be read.
RememberedPasscode CheckRememberedPasscode(const QString &warehouse, const QString &passcode);
// Remembers the passcode (as a hash); false when it cannot be written.
bool RememberPasscode(const QString &warehouse, const QString &passcode);
