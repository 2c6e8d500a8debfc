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

// The box text for a repair of path that failed for want of that right: the
// file, what this account may not write, and whom to ask. Empty when the
// failure did not come of a missing right (a damaged file among them, or a
// failure that is no refusal to write): the caller shows its usual box.
QString WriteRightBoxText(const QString &path, const QString &failure);

// Whether a failure is SQLite's word on a damaged file ("database disk image
// is malformed", "file is not a database").
bool FailureSaysCorrupt(const QString &failure);

// A sentence that this account may not write path either; empty where it may.
QString AlsoMayNotWriteText(const QString &path);

// The box after a repair where the opening met a stopped writer's journal
// (journalName) that this account may only read: the road that needs no
// right, an account that may write the file opening the branch.
QString ReadOnlyRollbackBoxText(const QString &path, const QString &journalName);
