#include "common/CopyFileChecked.h"

#include "common/Prompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <exception>
#include <sys/stat.h>

namespace {

constexpr qint64 kBlockSize = 8192;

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

QString CleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool SameFile(const QString &source, const QString &target)
{
    if (CleanAbsolute(source) == CleanAbsolute(target))
        return true;
    const QString cs = QFileInfo(source).canonicalFilePath();
    const QString ct = QFileInfo(target).canonicalFilePath();
    if (!cs.isEmpty() && cs == ct)
        return true;
    return SameInode(source, target);
}

// The mode the copy gets: a replaced target keeps its own; a new one takes
// the source's (so a copied helper program stays executable and a private
// file stays private), less what the user's umask took off the fresh file.
mode_t ModeForCopy(int sourceFd, int tempFd, const QString &target)
{
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0)
        return st.st_mode & 07777;
    struct stat src {};
    struct stat tmp {};
    if (::fstat(sourceFd, &src) != 0 || ::fstat(tempFd, &tmp) != 0)
        return 0600;
    const mode_t masked = 0666 & ~(tmp.st_mode & 0666);  // removed by the umask
    const mode_t maskedExec = (masked & 0444) >> 2;
    return src.st_mode & 0777 & ~masked & ~maskedExec;
}

bool CopyInto(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // QSaveFile writes a temporary file beside the target, renames it over the
    // target on commit and removes it when the copy is abandoned.
    QSaveFile out(target);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[kBlockSize];
    for (;;) {
        const qint64 got = in.read(buffer, kBlockSize);
        if (got < 0) {
            out.cancelWriting();
            return false;
        }
        if (got == 0)
            break;
        if (out.write(buffer, got) != got) {
            out.cancelWriting();
            return false;
        }
    }
    if (::fchmod(out.handle(), ModeForCopy(in.handle(), out.handle(), target)) != 0) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace

bool CopyFileChecked(const QString &source, const QString &destination)
{
    try {
        if (source.isEmpty() || destination.isEmpty())
            return false;
        QString target = destination;
        if (QFileInfo(destination).isDir()) {
            QString folder = destination;
            if (!folder.endsWith('/'))
                folder += '/';
            target = folder + QFileInfo(source).fileName();
        }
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
