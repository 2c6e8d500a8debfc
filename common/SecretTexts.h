#pragma once
// The secrets the program has read (server passwords from the site file, the
// user's password file or the branch list). Each is registered where it is
// read, so that every text the error handling shows, stores or mails can be
// scrubbed of it even where no "password=" stands in front of it.

#include <QString>
#include <QStringList>

// A secret that must never be written out. Texts shorter than 3 characters are
// not taken (they would blot out ordinary words); key=value scrubbing still
// covers them.
void RegisterSecretText(const QString &secret);
void ForgetSecretTexts();
// Every registered secret, the longest first.
QStringList RegisteredSecretTexts();
