#pragma once
// Keeps passwords and connection settings out of everything the error
// handling shows, stores or mails: key=value passwords, whole connection
// strings, the password part of a URL, and the secrets the program registers
// where it reads them (common/SecretTexts.h).

#include "common/SecretTexts.h"

#include <QString>

// The text with every secret replaced by "***" and every connection string by
// "<connection settings>". A lone UTF-16 surrogate in the text is replaced
// (U+FFFD) first, so that it cannot blind the patterns.
QString ScrubSecrets(const QString &text);
