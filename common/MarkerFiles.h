#pragma once
// Marker files that every running copy of the program watches:
// "Terminate.xxx" in the program folder starts a countdown after which every
// copy closes itself, and "Force.Off" in a schedule's data folder asks every
// other user of that schedule to leave. Marker files are found ignoring the
// case of their names, by listing their folder held by the rule for links
// (platform/TrustedLinks.h), and read only from a regular file at that name,
// never through a link and to a bound: anything else at a marker's name (a
// FIFO, a device, a folder, a link) is never opened for reading nor waited
// on, and counts as a marker that cannot be read.

#include "common/FoundFiles.h"
#include "platform/TrustedLinks.h"

#include <QString>

#include <sys/stat.h>

class QWidget;

// Countdown ticks seen since Terminate.xxx appeared; 0 = no countdown.
extern int ShutdownTick;
// Countdown length in ticks: the file's seconds div 10.
extern int ShutdownTickLimit;
// How long RequestUsersOff waits after writing Force.Off, so that the other
// copies (which look for it periodically) have time to leave. Tests shorten it.
extern int UsersOffWaitMs;

// The full path of what stands in the folder under a name equal to name
// ignoring case (the exact spelling preferred), whatever its kind: a file,
// a link (not followed, dangling or not), a folder, a FIFO; empty when
// nothing does, or when the folder is empty or cannot be reached by the rule
// for links. Each caller decides by what it does: a file the program makes
// only where the name is free finds it taken; a file to read or a marker
// whose presence is its meaning is looked for with FindFileToRead or
// MarkerFilePresent (FoundFiles.h).
QString FindFileIgnoringCase(const QString &folder, const QString &name);

// The same; st (when given) gets the entry's status (a link not followed).
// A data folder's request marker counts whatever stands at its name.
QString FindMarkerIgnoringCase(const QString &folder, const QString &name, struct stat *st = nullptr);

// True when a Force.Off of any kind stands in the folder; openedBy (when
// given) gets the first line of a regular marker ("Computer: ..., User:
// ..."), empty text when it has none or is not a regular file.
bool ForceOffStanding(const QString &folder, QString *openedBy = nullptr);

// One 10-second tick of the Terminate.xxx countdown. Shows or hides the
// status label (may be null) and the warnings. True when the program must
// close now (TerminateRequested is then set). A Terminate.xxx that cannot be
// read on the first tick leaves ShutdownTick at 0 and puts the reason in
// readError (when given).
bool CheckMaintenanceShutdown(QWidget *statusLabel = nullptr, QString *readError = nullptr);

// on: writes Force.Off into the folder (an absolute local folder's missing
// levels made by the walk of the rule for links), waits
// UsersOffWaitMs while events keep running, and holds the request
// (UsersOffRequested). A request already standing is left alone.
// off: removes Force.Off (its name, never what a link there leads to; a
// folder there is left and reported) and clears UsersOffRequested.
// An empty folder does nothing. False (with the reason in error) when the
// folder or the file could not be made or written, or the folder is refused
// by the rule for links; nothing is left behind.
bool RequestUsersOff(bool on, const QString &folder, QString *error = nullptr);
// The same in a folder the caller's walk holds.
bool RequestUsersOffAt(bool on, const HeldFolderPtr &folder, QString *error = nullptr);

// The third line of Force.Off: "Owner: <computer>, <process id>, <UTC time>,
// <boot id>" (the computer as OwnerComputerName names it; the first line,
// shown as "Opened by:", keeps the short computer name).
QString ForceOffOwnerLine();
// What that line of a Force.Off file says; false when it has none, or when
// the name holds no regular file. The boot is empty in a line written
// without one.
bool ReadForceOffOwner(const QString &marker, QString *computer, qint64 *pid, qint64 *madeMs,
                       QString *bootId = nullptr);
// Removes the folder's Force.Off when this computer wrote it and the process
// that wrote it no longer runs (a copy killed during its maintenance, or one
// that ran before the computer restarted); a marker of another or an unknown
// computer or of a running copy stays, as does anything at that name that is
// not a regular file. True when removed.
bool RemoveOwnStaleForceOff(const QString &folder);
// The same in a folder the caller's walk holds.
bool RemoveOwnStaleForceOffAt(const HeldFolderPtr &folder);

// The second line of a job file's lock file (who has the job checked out),
// found ignoring case; empty when the file is missing or cannot be read.
// owner (when given) gets the text after that line's " on ", or empty text
// when it has none. present (when given) is set when anything stands at the
// lock file's name (a lock that cannot be read still holds the job).
QString ReadLockOwner(const QString &lockFile, QString *owner = nullptr, bool *present = nullptr);
