#include "datastore/WriteRight.h"

#include "platform/TrustedLinks.h"

#include <QFile>
#include <QStringList>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString CRLF = QStringLiteral("\r\n");

// A read-only file system counts too: nothing this account does writes there.
bool Refused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

bool FailureSaysNoWrite(const QString &failure)
{
    if (failure.isEmpty())
        return false;
    // SQLite names every read-only refusal (rollback, directory, moved) by
    // its primary code's text.
    for (const QString &text : {QString::fromUtf8(sqlite3_errstr(SQLITE_READONLY)),
                                QString::fromLocal8Bit(std::strerror(EACCES)),
                                QString::fromLocal8Bit(std::strerror(EPERM))})
        if (failure.contains(text, Qt::CaseInsensitive))
            return true;
    return false;
}

struct KernelAnswer {
    bool file = false, folder = false;  // may not write it
    bool fileUnread = false;            // may not read the file
    uid_t fileOwner = uid_t(-1), folderOwner = uid_t(-1);
};

KernelAnswer AskKernel(const QString &path)
{
    KernelAnswer out;
    const TrustedPath resolved = ResolveTrustedPath(path);
    if (!resolved.ok() || !resolved.folder)
        return out;
    const HeldFolder &folder = *resolved.folder;
    if (!resolved.missing) {
        out.fileOwner = resolved.st.st_uid;
        const QByteArray name = QFile::encodeName(resolved.name);
        const auto denies = [&](int right) {
            return ::faccessat(folder.fd(), name.constData(), right, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0
                   && Refused(errno);
        };
        out.file = denies(W_OK);
        out.fileUnread = denies(R_OK);
    }
    struct stat st {};
    if (folder.statSelf(&st))
        out.folderOwner = st.st_uid;
    out.folder = ::faccessat(folder.fd(), ".", W_OK, AT_EACCESS) != 0 && Refused(errno);
    return out;
}

MissingWriteRight Of(const KernelAnswer &k, const QString &failure)
{
    if (k.file && k.folder)
        return MissingWriteRight::FileAndFolder;
    if (k.folder)
        return MissingWriteRight::Folder;
    if (k.file || FailureSaysNoWrite(failure))
        return MissingWriteRight::File;
    return MissingWriteRight::None;
}

} // namespace

MissingWriteRight MissingWriteRightOf(const QString &path, const QString &failure)
{
    return Of(AskKernel(path), failure);
}

bool FailureSaysCorrupt(const QString &failure, int code)
{
    const int primary = code & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        return true;
    // SQLite's texts for its two codes of damage (every extended code of
    // each is told by its primary's text), its word on a schema it cannot
    // read, and the program's own integrity check.
    const QString texts[] = {QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT)),
                             QString::fromUtf8(sqlite3_errstr(SQLITE_NOTADB)),
                             QStringLiteral("malformed database schema"), IntegrityCheckFailedText};
    for (const QString &text : texts)
        if (failure.contains(text, Qt::CaseInsensitive))
            return true;
    return false;
}

QString AlsoMayNotWriteText(const QString &path)
{
    if (!AskKernel(path).file)
        return QString();
    return QStringLiteral("This account (%1) also may not write it.").arg(AccountName(::geteuid()));
}

QString ReadOnlyRollbackBoxText(const QString &path, const QString &journalName)
{
    const KernelAnswer k = AskKernel(path);
    const QString as = k.fileOwner != uid_t(-1) && k.fileOwner != 0
                           ? AccountName(k.fileOwner) + QStringLiteral(", who owns it, or root may")
                           : QStringLiteral("root may");
    return QStringLiteral("The file ") + journalName + QStringLiteral(" beside") + CRLF + CRLF + path + CRLF + CRLF
           + QStringLiteral("holds the unfinished changes of a copy of the program that stopped while writing it. "
                            "This account (")
           + AccountName(::geteuid())
           + QStringLiteral(") may only read the file, so it cannot undo them; nothing was written.") + CRLF + CRLF
           + QStringLiteral("Let an account that may write the file open this branch (as ") + as
           + QStringLiteral("): its opening undoes those changes.");
}

namespace {

// Whom to ask: the owners named (never this account itself), then the
// administrator.
QString AskWhom(const QStringList &owners)
{
    QStringList all = owners;
    all << QStringLiteral("your administrator");
    return all.size() == 1 ? all.first()
                           : all.mid(0, all.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(", or ")
                                 + all.last();
}

// The box for a file this account may not read: a file that cannot be read
// cannot be checked or compacted, and says nothing of damage.
QString ReadRightBoxText(const QString &path, const KernelAnswer &k)
{
    const uid_t self = ::geteuid();
    const QString account = AccountName(self);
    QStringList owners;
    if (k.fileOwner != uid_t(-1) && k.fileOwner != self)
        owners << AccountName(k.fileOwner) + QStringLiteral(", who owns the file");
    if (k.folder && k.folderOwner != uid_t(-1) && k.folderOwner != self && k.folderOwner != k.fileOwner)
        owners << AccountName(k.folderOwner) + QStringLiteral(", who owns its folder");
    return QStringLiteral("This computer can not read the file") + CRLF + CRLF + path + CRLF + CRLF
           + QStringLiteral("as this account (") + account
           + (k.folder ? QStringLiteral(") may neither read it nor write its folder")
                       : QStringLiteral(") may not read it"))
           + QStringLiteral(", so it could not be repaired; it was left as it was.") + CRLF + CRLF
           + QStringLiteral("Please ask ") + AskWhom(owners) + QStringLiteral(" to let ") + account
           + (k.folder ? QStringLiteral(" read and write the file and write its folder.")
                       : QStringLiteral(" read and write the file."));
}

} // namespace

QString WriteRightBoxText(const QString &path, const QString &failure, int code)
{
    // A damaged file is told as damaged, whatever this account's right.
    // Every other failure is judged by the kernel's answer: SQLite's
    // "unable to open" carries no reason of its own.
    if (FailureSaysCorrupt(failure, code))
        return QString();
    const KernelAnswer k = AskKernel(path);
    if (k.fileUnread)
        return ReadRightBoxText(path, k);
    const MissingWriteRight missing = Of(k, failure);
    if (missing == MissingWriteRight::None)
        return QString();
    const uid_t self = ::geteuid();
    const QString account = AccountName(self);
    QString lacks, what;
    // Whom to ask besides the administrator: the owner of what may not be
    // written, unless that is this account itself.
    QStringList owners;
    auto owner = [&](uid_t uid, const QString &of) {
        if (uid != uid_t(-1) && uid != self)
            owners << AccountName(uid) + QStringLiteral(", who owns ") + of;
    };
    switch (missing) {
    case MissingWriteRight::File:
        lacks = QStringLiteral("may not write it");
        what = QStringLiteral("the file");
        owner(k.fileOwner, QStringLiteral("the file"));
        break;
    case MissingWriteRight::Folder:
        lacks = QStringLiteral("may not write its folder");
        what = QStringLiteral("its folder");
        owner(k.folderOwner, QStringLiteral("the folder"));
        break;
    case MissingWriteRight::FileAndFolder:
        lacks = QStringLiteral("may write neither it nor its folder");
        what = QStringLiteral("the file and its folder");
        if (k.fileOwner == k.folderOwner) {
            owner(k.fileOwner, QStringLiteral("both"));
        } else {
            owner(k.fileOwner, QStringLiteral("the file"));
            owner(k.folderOwner, QStringLiteral("the folder"));
        }
        break;
    case MissingWriteRight::None: break;
    }
    const QString ask = AskWhom(owners);
    return QStringLiteral("This computer can not write the file") + CRLF + CRLF + path + CRLF + CRLF
           + QStringLiteral("as this account (") + account + QStringLiteral(") ") + lacks
           + QStringLiteral(", so it could not be repaired; it was left as it was.") + CRLF + CRLF
           + QStringLiteral("Please ask ") + ask + QStringLiteral(" to let ") + account + QStringLiteral(" write ")
           + what + QLatin1Char('.');
}
