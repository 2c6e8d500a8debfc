#pragma once
// A file beside a database that the held SQLite layer refused (a journal
// another account made, a write-ahead log) is told as that refusal, its
// reason and what to do, in place of a box's lines on security settings or a
// damaged file: the file is intact, and a repair or a restore from a backup
// would meet the same refusal or lose what was written since.

#include <QString>

// The box text for the held layer's refusal that message carries: lead (the
// line naming the file, may be empty), a blank line, then the refusal. Empty
// when the message carries none: the caller shows its usual box.
QString HeldRefusalBoxText(const QString &message, const QString &lead = QString());
