#pragma once
// The one rule for symbolic links met on the way to a file the program
// reaches through a shared folder: a schedule, its copies, and the files
// written beside it. Every user of a file schedule may write its folder, so
// a link there may be another account's. A link is followed only when it
// was made by the account the program runs as, by root, or by the account
// that owns what it leads to (a link hands on no more than its maker
// holds). A folder's owner is no reason to trust a link in it: the owner of
// a shop user's folder can re-point every link there. A dangling link of
// another account leads to nothing its maker owns and is not followed.
//
// The rule is checked by one walk that holds what it checks: each part of
// the name is opened once (O_PATH|O_NOFOLLOW) from the folder held before
// it, so that a folder renamed or swapped after the walk leads nowhere
// else. The walk answers the last folder it reached, held open, and the last
// part's name; everything the program then does there goes through that
// descriptor (the *At calls of HeldFolder), never through the name again.
// SQLite reaches the held folder through its /proc/self/fd name, which the
// kernel resolves to the open folder itself (platform/db/HeldSqliteVfs.h).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/types.h>

// A folder the walk reached, held open (O_PATH|O_CLOEXEC) for as long as a
// TrustedPath, a connection or a copy keeps it. Names given to its calls are
// single parts (no "/"); no call follows a link at the name.
class HeldFolder {
public:
    HeldFolder(int fd, QString path);
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    int fd() const { return m_fd; }
    // The folder's name as the walk read it: for messages and the log only.
    const QString &path() const { return m_path; }
    // path() joined with a name, for messages.
    QString shown(const QString &name) const;

    // "/proc/self/fd/<n>" and "/proc/self/fd/<n>/<name>": names the kernel
    // resolves through the descriptor, for SQLite alone.
    QString procPath() const;
    QString procPath(const QString &name) const;
    // True when procPath() leads to this very folder (a system without /proc
    // has no such name, and SQLite cannot be kept in the folder).
    bool procReachable() const;

    // openat with O_NOFOLLOW|O_CLOEXEC added; -1 with errno set.
    int openAt(const QString &name, int flags, mode_t mode = 0) const;
    // fstatat with AT_SYMLINK_NOFOLLOW; false with errno set.
    bool statAt(const QString &name, struct stat *st) const;
    bool renameAt(const QString &from, const QString &to) const;
    bool renameAt(const QString &from, const HeldFolder &toFolder, const QString &to) const;
    bool removeAt(const QString &name) const;        // unlinkat, a file or a link
    bool removeFolderAt(const QString &name) const;  // unlinkat AT_REMOVEDIR
    bool linkAt(const QString &from, const QString &to) const;
    bool makeFolderAt(const QString &name, mode_t mode) const;
    // The entries (no "." or ".."), listed through a descriptor of the
    // folder opened from the held one; ok false when it could not be read.
    QStringList entries(bool *ok = nullptr) const;
    // The entry whose name equals name ignoring case (the exact spelling
    // preferred), whatever its kind; empty when none.
    QString findIgnoringCase(const QString &name) const;
    bool sync() const;
    // The folder itself (fstat of the held descriptor).
    bool statSelf(struct stat *st) const;

private:
    int m_fd;
    QString m_path;
};
using HeldFolderPtr = std::shared_ptr<const HeldFolder>;

struct TrustedPath {
    QString path;               // absolute, no link in it; its last part may be missing
    bool missing = false;       // the last part does not exist (yet)
    QString error;              // why it was not resolved; empty when it was
    QString untrustedLink;      // the link that refused it, if one did
    uid_t untrustedOwner = 0;   // and the account that made that link
    // The folder the last part is in, held, and that part's name; for
    // HoldTrustedFolder the folder itself, name empty.
    HeldFolderPtr folder;
    QString name;
    struct stat st {};          // the last part itself (not followed) when present
    bool ok() const { return error.isEmpty(); }
    // folder->procPath(name): what SQLite is given.
    QString heldPath() const;
};

// The account's name (its number when it has none), for messages and the log.
QString AccountName(uid_t uid);
// The group's name, or its number when it has none.
QString GroupName(gid_t gid);

// True when a link made by that account is followed whatever it leads to:
// the program's own account or root.
bool LinkMakerTrusted(uid_t maker);

// The whole name resolved from "/", every link met (in the configured
// folders too) followed only by the rule above; its last part too.
TrustedPath ResolveTrustedPath(const QString &path);

// The name's folder resolved so, the last part kept as it stands: for a
// file replaced at its own name, whatever the name holds.
TrustedPath ResolveTrustedFolder(const QString &path);

// A name in a folder the caller holds, by the same rule: a file, a folder
// or nothing at the name is answered in that folder without a new walk; a
// link there is followed by the rule from the name's full text (a folder
// swapped since the caller's walk then leads only where the rule allows).
// keepLast: the last part is not followed (as ResolveTrustedFolder).
TrustedPath ResolveTrustedPathAt(const HeldFolderPtr &folder, const QString &name, bool keepLast = false);

// The folder itself resolved so and held (name empty). makeMissing: levels
// that do not exist are made (mkdirat, that mode less the umask) and walked
// into the same way (a level removed each time it is made refuses the walk
// after a few tries); otherwise a missing folder fails.
TrustedPath HoldTrustedFolder(const QString &path, bool makeMissing = false, mode_t mode = 0777);

// Tests only: called each time a walk has answered, with what it answered,
// before the caller uses it (a folder swapped there must change nothing).
// An empty function switches it off.
void SetTrustedWalkSeam(std::function<void(const TrustedPath &)> seam);

// Tests only: called each time a walk has made a missing level (the folder
// it is in, its name), before the walk opens it. A level gone again before
// it is opened is made again, a few times at most; then the walk is refused
// with that reason. An empty function switches it off.
void SetTrustedMadeFolderSeam(std::function<void(const HeldFolder &, const QString &)> seam);

// "The link X was made by another account and is not followed; nothing was
// written."
QString UntrustedLinkText(const QString &link);

// Logs a refusal by a link, naming the account that made it; what: the
// operation refused.
void LogUntrustedLink(const TrustedPath &resolved, const QString &what);

// Reads a regular file at the name (its folder resolved by the rule, the
// name itself never followed: a link, or anything that is not a regular
// file, counts as no file; nothing waits on a FIFO or a device). st gets
// the file's status when it was read; at most maxBytes are read (a longer
// file is read to that bound).
enum class NameRead { Read, Missing, Failed };
NameRead ReadFileAtName(const QString &path, QByteArray *bytes, struct stat *st = nullptr, QString *error = nullptr,
                        qint64 maxBytes = -1);
// The same in a held folder.
NameRead ReadFileAt(const HeldFolder &folder, const QString &name, QByteArray *bytes, struct stat *st = nullptr,
                    QString *error = nullptr, qint64 maxBytes = -1);
// Reads every byte (up to maxBytes when not negative) from a descriptor.
bool ReadAllBytes(int fd, QByteArray *bytes, QString *error = nullptr, qint64 maxBytes = -1);

// Appends bytes to the log file at the name with O_APPEND|O_NOFOLLOW (made,
// as a new file's mode less the umask, when missing), opened through its
// held folder. A link at the name, a folder refused by the rule or anything
// but a regular file refuses it: false with the reason in error, nothing
// written.
bool AppendToFileAtName(const QString &path, const QByteArray &bytes, QString *error = nullptr);
