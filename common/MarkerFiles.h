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

#include <QList>
#include <QLoggingCategory>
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
// MarkerFilePresent (FoundFiles.h). st (when given) gets the entry's status
// (a link not followed). A data folder's request marker counts whatever
// stands at its name.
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
// folder there is left and reported) and clears UsersOffRequested, on every
// way out (a failed removal or a refused folder too).
// An empty folder does nothing. False (with the reason in error) when the
// folder or the file could not be made or written, or the folder is refused
// by the rule for links; nothing is left behind.
bool RequestUsersOff(bool on, const QString &folder, QString *error = nullptr);
// The same in a folder the caller's walk holds.
bool RequestUsersOffAt(bool on, const HeldFolderPtr &folder, QString *error = nullptr);

// A users-off request withdrawn in the folder it was written in: the folder
// is walked once, as RequestUsersOff walks it (its missing levels made), and
// held from the request to the withdrawal, so that a folder renamed or
// swapped meanwhile leaves no request of this copy's behind.
class HeldUsersOffRequest {
public:
    // Walks and holds the folder; false with the reason when the walk
    // refused it (a refusing link is logged). An empty folder holds nothing
    // and answers true: there is no schedule to protect.
    bool hold(const QString &folder, QString *error = nullptr);
    // RequestUsersOffAt(true) in the held folder.
    bool request(QString *error = nullptr);
    // hold, then request.
    bool request(const QString &folder, QString *error = nullptr);
    // RequestUsersOffAt(false) in the held folder. Without one no request
    // of this copy's can stand there: UsersOffRequested is cleared and true
    // answered. False with the reason (what stays at Force.Off) in error.
    bool withdraw(QString *error = nullptr);
    // The folder as held; null when nothing is.
    const HeldFolderPtr &folder() const { return m_held.folder; }
    const TrustedPath &held() const { return m_held; }

private:
    TrustedPath m_held;
    bool m_none = true;  // no folder named
};

// A request to leave that a maintenance made (made set once it was
// written), withdrawn once on every way out, the destructor too: one that
// stays is logged under the maintenance's category and its reason kept in
// failure for the box it closes with.
struct MadeUsersOffRequest {
    explicit MadeUsersOffRequest(const QLoggingCategory &category) : log(category) {}
    ~MadeUsersOffRequest() { withdraw(); }
    MadeUsersOffRequest(const MadeUsersOffRequest &) = delete;
    MadeUsersOffRequest &operator=(const MadeUsersOffRequest &) = delete;
    // True when nothing of this copy's stands (also when none was made).
    bool withdraw();

    HeldUsersOffRequest request;
    bool made = false;
    QString failure;
    const QLoggingCategory &log;
};

// The box a maintenance (the rebuild, compaction, the backup) closes with
// when its request to leave could not be withdrawn: error names what stays.
QString UsersOffNotWithdrawnText(const QString &error);
// The caption of the boxes that name a Force.Off that stays.
QString SuspensionNotRemovedCaption();

// An entry at Force.Off (any spelling) and its status, the entry itself.
struct ForceOffEntry {
    QString name;
    struct stat st {};
};
// Every entry at Force.Off in the folder, the exact spelling first, then the
// others in name order (the one FindMarkerIgnoringCase answers comes first).
QList<ForceOffEntry> ForceOffEntriesAt(const HeldFolder &folder);
// True when a Force.Off of any kind stands in the held folder.
bool ForceOffStandingAt(const HeldFolderPtr &folder);

// What stood at Force.Off and stays after a removal a person asked for.
struct ForceOffLeft {
    QString path;    // the entry's full name, as shown
    QString kind;    // "a folder", "a FIFO", "a symbolic link", "a file", ...
    QString reason;  // why it stays
    dev_t device = 0;
    ino_t inode = 0;
    // "<path> (<kind>): <reason>"
    QString text() const;
};
struct ForceOffRemoval {
    int removed = 0;           // entries removed
    QList<ForceOffLeft> left;  // entries that stay
    QString error;             // the folder could not be read: nothing was removed
    bool complete() const { return left.isEmpty() && error.isEmpty(); }
};
// The removal a person asks for ("Possible Unfinished Suspension" answered
// Yes, "Remove all Suspensions"): whatever stands at Force.Off in the held
// folder, every spelling, goes without being followed: a file, a link, a
// FIFO or a device with unlinkat, an empty folder with unlinkat
// AT_REMOVEDIR. A folder that holds something, and anything whose removal
// fails, stays and is answered in left, never passed over.
ForceOffRemoval RemoveForceOffAt(const HeldFolderPtr &folder);
// The box naming what a removal left: each entry, what it is, why it stays,
// and that it must be removed by hand.
QString ForceOffNotRemovedText(const ForceOffRemoval &removal);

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
