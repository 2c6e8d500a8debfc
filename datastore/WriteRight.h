#pragma once
// A change of a file that failed because this account may not write the file
// or its folder is told as that, with whom to ask, never as a damaged file:
// a restore from a backup would lose what was written since, and would not
// give the account the right it lacks.

#include <QString>

enum class MissingWriteRight { None, File, Folder, FileAndFolder };

// What this account may not write of path: read from the kernel's answer
// (faccessat W_OK with AT_EACCESS, access lists included) on the file and its
// folder, and from failure (SQLite's read-only refusal, EACCES or EPERM),
// which alone counts as the file. None when neither says so.
MissingWriteRight MissingWriteRightOf(const QString &path, const QString &failure = QString());

// The box text for a repair of path that failed for want of a right: the
// file, what this account may not read or write, and whom to ask. Empty for
// a damaged file (FailureSaysCorrupt, by the failure or SQLite's code), and
// where the kernel grants this account read and write on the file and
// write on its folder and the failure is no refusal to write: the caller
// shows its usual box.
QString WriteRightBoxText(const QString &path, const QString &failure, int code = 0);

// The program's own word on a file that failed its integrity check.
inline const QString IntegrityCheckFailedText = QStringLiteral("Integrity check failed");

// Whether a failure tells of a damaged file: SQLite's code (SQLITE_CORRUPT
// or SQLITE_NOTADB with their extended codes; 0 when not known) or text
// ("database disk image is malformed", "malformed database schema", "file is
// not a database"), or the program's integrity check.
bool FailureSaysCorrupt(const QString &failure, int code = 0);

// A sentence that this account may not write path either; empty where it may.
QString AlsoMayNotWriteText(const QString &path);

// The box after a repair where the opening met a stopped writer's journal
// (journalName) that this account may only read: the road that needs no
// right, an account that may write the file opening the branch.
QString ReadOnlyRollbackBoxText(const QString &path, const QString &journalName);
