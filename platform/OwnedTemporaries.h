#pragma once
// Temporary files written beside their final place, named for their owner so
// that what a killed copy of the program leaves behind is recognised and
// removed by the next run of the same operation:
//
//     <prefix>.<computer>.<process id>.<boot id>.<yyyyMMddHHmmsszzz>-<n>.tmp
//
// (the boot id "0" when it is unknown; names written before boots were named
// lack that part and are still read).
// The prefix is the operation's own, the same for every file it writes in a
// folder, so that its next run there finds what a killed one left (a leading
// "." keeps the files hidden). A temporary is stale when it was made on this
// computer by a process that no longer runs (or before the computer last
// started), or when it is older than a day (a copy on another computer that
// died with it). Computers are told apart by their whole host name and their
// machine identity, never by a shortened name: two computers whose names
// begin alike, or that kept one default name, never take each other's files
// for their own.

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/types.h>

class HeldFolder;
class QIODevice;

// A new name in the folder (with or without a trailing "/") for this process;
// the file is not created.
QString OwnedTemporaryPath(const QString &folder, const QString &prefix);
// The same name alone (no folder).
QString OwnedTemporaryName(const QString &prefix);

// Removes the stale temporaries of that prefix in the folder (and a SQLite
// journal left beside one); the others' are left alone. Answers how many
// were removed. The folder is held by the rule for links (TrustedLinks.h)
// and the work done through it (RemoveStaleTemporariesAt).
int RemoveStaleTemporaries(const QString &folder, const QString &prefix);
// The same in a held folder: listed through it, each entry's status taken
// without following it (only regular files go), removed with unlinkat.
int RemoveStaleTemporariesAt(const HeldFolder &folder, const QString &prefix);

// A new owned temporary in the held folder, made with openat
// O_CREAT|O_EXCL|O_NOFOLLOW so that it is never a file or link another
// account placed at its name, and readable by its maker alone until the
// caller gives it its final mode through the descriptor once it is
// complete. Answers its open descriptor, or -1 with errno set; name gets the
// temporary's name in the folder.
int CreateOwnedTemporaryAt(const HeldFolder &folder, const QString &prefix, QString *name);

// The process's umask, read without changing it.
mode_t ProcessUmask();
// A new file's mode: 0666 less the umask.
mode_t NewFileMode();

// Whether a change of a file's owner, mode or list failed because the file
// system keeps an access of its own (a share that shows every file with
// the owner and mode of its mount, or one without lists).
bool FileSystemKeepsItsAccess(int error);
// Gives a file this account has just made its mode; on a share that keeps
// its own access the file keeps what the share shows. False, with errno,
// when the change failed otherwise.
bool GiveNewFileMode(int fd, mode_t mode);

// True when the name itself in the held folder (fstatat, a link at it not
// followed) holds the file open on fd: a temporary is confirmed so before it
// is renamed or removed, since anyone who may write its folder may swap its
// name meanwhile.
bool NameHoldsFileAt(const HeldFolder &folder, const QString &name, int fd);
// Writes every byte to the descriptor; the system's reason when it could not.
QString WriteAllBytes(int fd, const QByteArray &bytes);

// What a writer puts into a new file through the device it is given (open
// for writing): the reason it could not, empty when it wrote everything.
using FileContentWriter = std::function<QString(QIODevice &file)>;

// Writes a file at the name in a held folder: write() fills a new owned
// temporary beside it (that prefix; made O_EXCL|O_NOFOLLOW, readable by its
// maker alone while it is written), which is flushed and renamed over
// whatever the name holds: a file, a hard link or a symbolic link is
// replaced, never written through. The new file gets the mode of the
// regular file it replaces when that file is the acting account's own or
// root's, else a new file's (NewFileMode), or at most maxMode when given,
// and is confirmed at the name after the rename. False
// with the reason in error (messages name path); the name is then as it
// was and no temporary is left. An exception out of write() leaves no
// temporary either and goes on to the caller.
bool WriteFileAt(const HeldFolder &folder, const QString &name, const QString &path, const FileContentWriter &write,
                 const QString &prefix, QString *error = nullptr, mode_t maxMode = 0777);
// The same at a path: its folder held by the rule for links (TrustedLinks.h),
// a refusal logged, and all the work done through it.
bool WriteFileAtName(const QString &path, const FileContentWriter &write, const QString &prefix,
                     QString *error = nullptr, mode_t maxMode = 0777);

// WriteFileAtName with the bytes as the whole content.
bool ReplaceFileAtName(const QString &path, const QByteArray &bytes, const QString &prefix, QString *error = nullptr,
                       mode_t maxMode = 0777);
// The same at a name in a held folder; messages name path.
bool ReplaceFileAt(const HeldFolder &folder, const QString &name, const QString &path, const QByteArray &bytes,
                   const QString &prefix, QString *error = nullptr, mode_t maxMode = 0777);

// Removes every entry whose name equals name ignoring case (a file, a link
// or anything else but a folder), never following one: the way is made for
// a file written anew. Answers how many went; false in ok when one could
// not be removed (a folder stands at the name, or the removal was refused).
int RemoveEverySpellingAt(const HeldFolder &folder, const QString &name, bool *ok = nullptr);

// Removes what stands at the path's name, a file or a link itself (never
// what a link leads to, never a folder), its folder held by the rule for
// links. True when nothing stands there afterwards; else false with the
// reason in error.
bool RemoveFileAtName(const QString &path, QString *error = nullptr);
// Gives the regular file at the path's name (its folder held so, a link at
// the name not followed) the mode change() makes of its present one (the
// permission bits, 0777 at most). False with the reason in error when no
// regular file stands there or its mode could not be set.
bool ChangeFileModeAtName(const QString &path, const std::function<mode_t(mode_t present)> &change,
                          QString *error = nullptr);

// What the name of an owned temporary says of its maker; false for any other
// name or another prefix.
struct TemporaryOwner {
    QString computer;
    qint64 pid = 0;
    QString bootId;      // empty in names written before boots were named
    qint64 madeMs = 0;   // milliseconds since the epoch, UTC
};
bool ParseOwnedTemporary(const QString &fileName, const QString &prefix, TemporaryOwner *owner = nullptr);

// What tells this computer apart: its whole host name, the machine's identity
// (/etc/machine-id) and the boot it runs in (empty when unknown).
struct ComputerIdentity {
    QString hostName;
    QString machineId;
    QString bootId;
};
ComputerIdentity ThisComputerIdentity();
// Tests stand in for another computer; an identity without a host name goes
// back to this computer's own.
void SetComputerIdentityForTesting(const ComputerIdentity &identity);

// This computer as the owner fields carry it: the host name's first label
// uncut, "-", and a digest of the whole host name and the machine identity
// (no "." in it, so that it fits a temporary's name). Compared whole.
QString OwnerComputerName();
// The boot as the owner fields carry it (hex digits), empty when unknown.
QString OwnerBootId();
// True when a process of that id runs on this computer (whoever owns it).
bool ProcessIsRunning(qint64 pid);
// True when the owner is this computer and its process is gone: the boot
// differs (both known) or no process of that id runs. Another or unknown
// computer's owner is never gone by this test.
bool OwnerProcessGone(const QString &computer, qint64 pid, const QString &bootId);
// True when a marker or temporary of that owner is left over: its process is
// gone (OwnerProcessGone), or (any computer) it was made more than maxAgeMs
// ago.
bool OwnerIsStale(const QString &computer, qint64 pid, const QString &bootId, qint64 madeMs, qint64 maxAgeMs);
