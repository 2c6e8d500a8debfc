/*
 * Copies a regular file into a temporary in the target folder and then gives it the target name.
 * CopyFileChecked turns a folder destination into folder plus source name, refuses a copy onto
 * itself with a message box, and refuses folders. CopyInto then resolves both paths through the
 * trusted-link rules and hands the held folders to CopyFileAt. CopyFileAt streams the data in
 * blocks, sets the mode, fsyncs and closes before either replacing the target name or, with
 * CopyTarget::OnlyNew, placing the file only where nothing stands. Any failure removes the
 * temporary and returns false, with an optional message.
 */
#include "common/CopyFileChecked.h"

#include "common/Prompter.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bytes per read; a 150,000-byte file takes reads of 65536, 65536 and 18928 bytes, then one
// returning 0.
constexpr qint64 kBlockSize = 65536;
// Shared by the stale-removal and creation calls, so both act on the same temporaries.
const QString kCopyPrefix = QStringLiteral(".TarnwickFileCopy");

// Reads errno, so callers take it straight after the failing call, before a close or remove can
// change it.
QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// False if either path can't be stat'ed, so a target that doesn't exist yet never counts as the
// same file.
bool SameInode(const QString &a, const QString &b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0)
        return false;
    if (::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Cleaned but with links unresolved, so it also works on a target that doesn't exist.
QString CleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Cheapest test first: equal cleaned paths, then equal canonical paths, then the same device and
// inode, which also catches hard links.
bool SameFile(const QString &source, const QString &target)
{
    if (CleanAbsolute(source) == CleanAbsolute(target))
        return true;
    const QString cs = QFileInfo(source).canonicalFilePath();
    const QString ct = QFileInfo(target).canonicalFilePath();
    // canonicalFilePath is empty for a missing file, so two missing paths must not match here.
    if (!cs.isEmpty() && cs == ct)
        return true;
    return SameInode(source, target);
}

// The mode the copy gets: a replaced target keeps its own; a new one takes
// the source's (so a copied helper program stays executable and a private
// file stays private), less what the user's umask takes off a fresh file.
mode_t ModeForCopy(const struct stat &source, const HeldFolder &folder, const QString &target)
{
    struct stat st {};
    // A regular file already at the name keeps all its bits, including setuid, setgid and sticky
    // (07777).
    if (folder.statAt(target, &st) && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    // With umask 077, masked is 066 and maskedExec 011, so a 0755 source gives 0700; a masked read
    // bit also takes its execute bit.
    const mode_t masked = ProcessUmask() & 0666;
    const mode_t maskedExec = (masked & 0444) >> 2;
    return source.st_mode & 0777 & ~masked & ~maskedExec;
}

// Moves the temporary to the name only while nothing stands there: a rename
// that never replaces, or on a file system without one a hard link (which
// fails on any entry at the name) and the temporary's name removed.
bool PutAtFreeName(const HeldFolder &folder, const QString &temp, const QString &name)
{
    // Only a single entry of the held folder is allowed; errno is set because the caller reads it.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        errno = EINVAL;
        return false;
    }
    const QByteArray from = QFile::encodeName(temp), to = QFile::encodeName(name);
    if (::renameat2(folder.fd(), from.constData(), folder.fd(), to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL or ENOSYS means the no-replace rename isn't available; any other error, EEXIST
    // included, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (!folder.linkAt(temp, name))
        return false;
    // After the link the data has both names; removing the temporary's name leaves only the
    // target.
    folder.removeAt(temp);
    return true;
}

bool CopyInto(const QString &source, const QString &target)
{
    // The source's links by the rule for links; the target's folder so, its
    // own name replaced whatever it holds.
    const TrustedPath from = ResolveTrustedPath(source);
    LogUntrustedLink(from, QStringLiteral("copying ") + source);
    // Only the source must exist; the target only needs its folder.
    if (!from.ok() || from.missing)
        return false;
    const TrustedPath to = ResolveTrustedFolder(target);
    LogUntrustedLink(to, QStringLiteral("copying to ") + target);
    if (!to.ok())
        return false;
    return CopyFileAt(*from.folder, from.name, *to.folder, to.name);
}

} // namespace

bool CopyFileChecked(const QString &source, const QString &destination)
{
    // Exceptions from any step below become false.
    try {
        if (source.isEmpty() || destination.isEmpty())
            return false;
        QString target = destination;
        // A folder destination takes the source's name: /a/b.txt to /dst gives /dst/b.txt.
        if (QFileInfo(destination).isDir()) {
            QString folder = destination;
            if (!folder.endsWith('/'))
                folder += '/';
            target = folder + QFileInfo(source).fileName();
        }
        // Checked after the folder rewrite, so copying a file into its own folder is caught before
        // any temporary exists.
        if (SameFile(source, target)) {
            PromptRequest box;
            box.kind = PromptKind::MessageBox;
            box.text = QStringLiteral("Possible programming error, trying to copy ") + source
                       + QStringLiteral(" to itself.");
            box.caption = QStringLiteral("Copy Request Error");
            box.flags = MB_OK | MB_TOPMOST;
            ThePrompter().messageBox(box);
            return false;
        }
        if (QFileInfo(source).isDir())
            return false;
        return CopyInto(source, target);
    } catch (const std::exception &) {
        return false;
    } catch (...) {
        return false;
    }
}

bool CopyFileAt(const HeldFolder &sourceFolder, const QString &sourceName, const HeldFolder &targetFolder,
                const QString &targetName, QString *error, CopyTarget target)
{
    // Every failure returns through this; the message is set only when a pointer was given.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString shownSource = sourceFolder.shown(sourceName);
    const QString shownTarget = targetFolder.shown(targetName);
    struct stat seen {};
    if (!sourceFolder.statAt(sourceName, &seen))
        return fail(QStringLiteral("The file ") + shownSource + QStringLiteral(" could not be found: ") + SystemError());
    // Only a regular file is opened: nothing waits on a FIFO or a device.
    if (!S_ISREG(seen.st_mode))
        return fail(QStringLiteral("The file ") + shownSource + QStringLiteral(" is not a file."));
    // O_NONBLOCK keeps the open from waiting if the entry changed since the stat; the fstat then
    // checks the opened descriptor itself.
    const int in = sourceFolder.openAt(sourceName, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat src {};
    if (in < 0 || ::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
        const QString why = in < 0 ? SystemError() : QStringLiteral("not a file");
        if (in >= 0)
            ::close(in);
        return fail(QStringLiteral("The file ") + shownSource + QStringLiteral(" could not be opened: ") + why);
    }
    RemoveStaleTemporariesAt(targetFolder, kCopyPrefix);
    QString temp;
    // Made in the target folder so the later rename or link stays within that folder.
    const int out = CreateOwnedTemporaryAt(targetFolder, kCopyPrefix, &temp);
    if (out < 0) {
        const QString why = SystemError();
        ::close(in);
        return fail(QStringLiteral("The copy could not be made in ") + targetFolder.path() + QStringLiteral(": ")
                    + why);
    }
    // From here both descriptors are open and the temporary exists, so every failure closes both
    // and removes it, leaving the target name untouched.
    auto abandon = [&](const QString &why) {
        ::close(in);
        ::close(out);
        targetFolder.removeAt(temp);
        return fail(QStringLiteral("The file ") + shownSource + QStringLiteral(" could not be copied to ")
                    + shownTarget + QStringLiteral(": ") + why);
    };
    QByteArray buffer(int(kBlockSize), Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        // EINTR retries; other errors abandon; zero bytes means end of file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return abandon(SystemError());
        if (got == 0)
            break;
        // Wraps only the first got bytes without copying; an empty reason means everything was
        // written.
        const QString why = WriteAllBytes(out, QByteArray::fromRawData(buffer.constData(), int(got)));
        if (!why.isEmpty())
            return abandon(why);
    }
    // Mode and fsync come before the name moves, so the name gets data already on disk.
    if (::fchmod(out, ModeForCopy(src, targetFolder, targetName)) != 0 || ::fsync(out) != 0)
        return abandon(SystemError());
    ::close(in);
    // close can report a delayed write error, so the temporary is dropped on failure.
    if (::close(out) != 0) {
        const QString why = SystemError();
        targetFolder.removeAt(temp);
        return fail(QStringLiteral("The file ") + shownTarget + QStringLiteral(" could not be written: ") + why);
    }
    if (target == CopyTarget::OnlyNew) {
        if (!PutAtFreeName(targetFolder, temp, targetName)) {
            // EEXIST from either the rename or the link means the name was taken.
            const QString why = errno == EEXIST ? QStringLiteral("something else stands at that name") : SystemError();
            targetFolder.removeAt(temp);
            return fail(QStringLiteral("The file ") + shownTarget + QStringLiteral(" could not be made: ") + why);
        }
    } else if (!targetFolder.renameAt(temp, targetName)) {
        const QString why = SystemError();
        targetFolder.removeAt(temp);
        return fail(QStringLiteral("The file ") + shownTarget + QStringLiteral(" could not be replaced: ") + why);
    }
    // After the name change, so the folder's new entry is synced too; its outcome doesn't change
    // the result.
    targetFolder.sync();
    return true;
}
