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
        out.file = ::faccessat(folder.fd(), QFile::encodeName(resolved.name).constData(), W_OK,
                               AT_EACCESS | AT_SYMLINK_NOFOLLOW)
                       != 0
                   && Refused(errno);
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

bool FailureSaysCorrupt(const QString &failure)
{
    // SQLite's texts for its two codes of damage (every extended code of
    // each is told by its primary's text).
    for (const int code : {SQLITE_CORRUPT, SQLITE_NOTADB})
        if (failure.contains(QString::fromUtf8(sqlite3_errstr(code)), Qt::CaseInsensitive))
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

QString WriteRightBoxText(const QString &path, const QString &failure)
{
    // A damaged file is told as damaged, whatever this account's right; any
    // other failure but a refusal to write keeps its own box.
    if (FailureSaysCorrupt(failure) || (!failure.isEmpty() && !FailureSaysNoWrite(failure)))
        return QString();
    const KernelAnswer k = AskKernel(path);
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
    owners << QStringLiteral("your administrator");
    const QString ask = owners.size() == 1 ? owners.first()
                                           : owners.mid(0, owners.size() - 1).join(QStringLiteral(", "))
                                                 + QStringLiteral(", or ") + owners.last();
    return QStringLiteral("This computer can not write the file") + CRLF + CRLF + path + CRLF + CRLF
           + QStringLiteral("as this account (") + account + QStringLiteral(") ") + lacks
           + QStringLiteral(", so it could not be repaired; it was left as it was.") + CRLF + CRLF
           + QStringLiteral("Please ask ") + ask + QStringLiteral(" to let ") + account + QStringLiteral(" write ")
           + what + QLatin1Char('.');
}
