#pragma once
// Salted password hashes: the rights passwords of the site file and any
// other secret the program only has to recognise, never to read back.
//
// Form: "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>", a
// 32-byte PBKDF2-HMAC-SHA256 key over the UTF-8 text.

#include <QString>

inline const QString PasswordHashScheme = QStringLiteral("pbkdf2-sha256");
constexpr int PasswordHashIterations = 120000;
constexpr int PasswordHashKeyLength = 32;
constexpr int PasswordHashSaltLength = 16;

// A new hash of the password with a fresh random salt. iterations below 1
// give the default.
QString HashPassword(const QString &password, int iterations = PasswordHashIterations);
// True when the stored text is a well-formed hash of the password. Malformed
// or empty text never matches; the key is compared in constant time.
bool PasswordMatchesHash(const QString &stored, const QString &password);
// True when the text has the hash's form (scheme, iteration count, salt and
// key of the right length).
bool IsPasswordHash(const QString &stored);
