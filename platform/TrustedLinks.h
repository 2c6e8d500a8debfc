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
// Callers resolve a name once by this rule and then open the resolved name
// without following links (O_NOFOLLOW, SQLITE_OPEN_NOFOLLOW), so that a
// link put in place after the check is refused by the system.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

struct TrustedPath {
    QString path;               // absolute, no link in it; its last part may be missing
    bool missing = false;       // the last part does not exist (yet)
    QString error;              // why it was not resolved; empty when it was
    QString untrustedLink;      // the link that refused it, if one did
    uid_t untrustedOwner = 0;   // and the account that made that link
    bool ok() const { return error.isEmpty(); }
};

// The account's name (its number when it has none), for messages and the log.
QString AccountName(uid_t uid);

// True when a link made by that account is followed whatever it leads to:
// the program's own account or root.
bool LinkMakerTrusted(uid_t maker);

// The whole name resolved from "/", every link met (in the configured
// folders too) followed only by the rule above.
TrustedPath ResolveTrustedPath(const QString &path);

// The name's folder resolved so, the last part kept as it stands: for a
// file replaced at its own name, whatever the name holds.
TrustedPath ResolveTrustedFolder(const QString &path);

// "The link X was made by another account and is not followed; nothing was
// written."
QString UntrustedLinkText(const QString &link);

// Logs a refusal by a link, naming the account that made it; what: the
// operation refused.
void LogUntrustedLink(const TrustedPath &resolved, const QString &what);

// Reads a regular file at the name (its folder resolved by the rule, the
// name itself never followed: a link, or anything that is not a regular
// file, counts as no file). st gets the file's status when it was read.
enum class NameRead { Read, Missing, Failed };
NameRead ReadFileAtName(const QString &path, QByteArray *bytes, struct stat *st = nullptr, QString *error = nullptr);

// Opens the regular file the name leads to for reading: its links by the
// rule, the resolved name with O_NOFOLLOW. Answers the descriptor (the
// caller closes it) or -1 with the reason in error; st gets its status.
int OpenTrustedRegularFile(const QString &path, struct stat *st, QString *error = nullptr);

// Appends bytes to the log file at the name with O_APPEND|O_NOFOLLOW (made,
// as a new file's mode less the umask, when missing). A link at the name,
// a folder refused by the rule or anything but a regular file refuses it:
// false with the reason in error, nothing written.
bool AppendToFileAtName(const QString &path, const QByteArray &bytes, QString *error = nullptr);
