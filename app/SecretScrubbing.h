#pragma once
// Keeps passwords and connection settings out of everything the error
// handling shows, stores or mails: key=value passwords, whole connection
// strings, the password part of a URL, and the secrets the program registers.

#include <QString>

// The text with every secret replaced by "***" and every connection string by
// "<connection settings>".
QString ScrubSecrets(const QString &text);

// A secret the program knows (a typed server password, ...) that must never be
// written out. Texts shorter than 3 characters are not taken (they would blot
// out ordinary words); key=value scrubbing still covers them.
void RegisterSecretText(const QString &secret);
void ForgetSecretTexts();
