#pragma once
// Small files beside a schedule written through the folder a walk of the
// rule for links holds (TrustedLinks.h): the content goes into an owned
// temporary made in that folder (O_CREAT|O_EXCL|O_NOFOLLOW), renamed over the
// name there, so that a folder renamed or swapped after the walk receives
// nothing and a link at the name is replaced, never written through.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class HeldFolder;

// Removes the stale owned temporaries of that prefix in the held folder (and
// a SQLite journal left beside one), as RemoveStaleTemporaries does by name.
// Answers how many went.
int RemoveStaleTemporariesAt(const HeldFolder &folder, const QString &prefix);

// ReplaceFileAtName in a held folder: the new file gets the mode of the
// regular file it replaces, else a new file's (NewFileMode), at most maxMode,
// and is confirmed at the name after the rename. False with the reason in
// error; the name is then as it was.
bool ReplaceFileAt(const HeldFolder &folder, const QString &name, const QByteArray &bytes, const QString &prefix,
                   QString *error = nullptr, mode_t maxMode = 0777);
