#pragma once
// Temporary files written beside their final place, named for their owner so
// that what a killed copy of the program leaves behind is recognised and
// removed by the next run of the same operation:
//
//     <prefix>.<computer>.<process id>.<yyyyMMddHHmmsszzz>-<n>.tmp
//
// The prefix is the operation's own, the same for every file it writes in a
// folder, so that its next run there finds what a killed one left (a leading
// "." keeps the files hidden). A temporary is stale when it was made on this
// computer by a process that no longer runs, or when it is older than a day
// (a copy on another computer that died with it).

#include <QString>

// A new name in the folder (with or without a trailing "/") for this process;
// the file is not created.
QString OwnedTemporaryPath(const QString &folder, const QString &prefix);

// Removes the stale temporaries of that prefix in the folder (and a SQLite
// journal left beside one); the others' are left alone. Answers how many
// were removed.
int RemoveStaleTemporaries(const QString &folder, const QString &prefix);

// What the name of an owned temporary says of its maker; false for any other
// name or another prefix.
struct TemporaryOwner {
    QString computer;
    qint64 pid = 0;
    qint64 madeMs = 0;   // milliseconds since the epoch, UTC
};
bool ParseOwnedTemporary(const QString &fileName, const QString &prefix, TemporaryOwner *owner = nullptr);

// The short computer name as the owner fields carry it (the host name up to
// its first ".", at most 15 characters).
QString OwnerComputerName();
// True when a process of that id runs on this computer (whoever owns it).
bool ProcessIsRunning(qint64 pid);
// True when a marker or temporary of that owner is left over: this computer
// and the process gone, or (any computer) made more than maxAgeMs ago.
bool OwnerIsStale(const QString &computer, qint64 pid, qint64 madeMs, qint64 maxAgeMs);
