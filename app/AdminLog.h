#pragma once
// "Admin.log": what system administrators changed for every user of a
// schedule, in the schedule's data folder (the program folder when there is
// none). Each entry is two lines: the date and time, " : Computer: ", the
// computer name, ", User: ", the login name; then two blanks and the text.

#include <QString>

inline const QString AdminLogFileName = QStringLiteral("Admin.log");

// DataFolder + "Admin.log", or ProgramFolder + "Admin.log" while DataFolder
// is empty; empty when both are.
QString AdminLogPath();

// Appends one entry, only while SysAdminRights is set and the text is not
// empty; the file is created when missing. A file that cannot be written is
// passed over (false), the entry is lost and nothing else happens.
bool WriteAdminLog(const QString &text);
// The entry's two lines (each ending in a line break).
QString AdminLogEntry(const QString &text);
