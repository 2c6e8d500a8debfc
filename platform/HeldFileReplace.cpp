#include "platform/HeldFileReplace.h"

#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include <QDateTime>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

QString SystemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The name a new owned temporary of this process takes, without a folder.
QString TemporaryName(const QString &prefix)
{
    const QString path = OwnedTemporaryPath(QStringLiteral("/"), prefix);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name in the folder (not followed) is the file open on fd.
bool NameHoldsFileAt(const HeldFolder &folder, const QString &name, int fd)
{
    struct stat open {}, named {};
    return fd >= 0 && ::fstat(fd, &open) == 0 && folder.statAt(name, &named) && S_ISREG(named.st_mode)
           && SameFile(open, named);
}

} // namespace

int RemoveStaleTemporariesAt(const HeldFolder &folder, const QString &prefix)
{
    if (prefix.isEmpty())
        return 0;
    int removed = 0;
    for (const QString &name : folder.entries()) {
        TemporaryOwner o;
        if (!ParseOwnedTemporary(name, prefix, &o))
            continue;
        struct stat st {};
        if (!folder.statAt(name, &st) || S_ISDIR(st.st_mode))
            continue;
        // A long write elsewhere keeps its file fresh: age counts from the
        // later of the name's time and the last write.
        const qint64 written = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (!OwnerIsStale(o.computer, o.pid, o.bootId, qMax(o.madeMs, written), kDayMs))
            continue;
        if (folder.removeAt(name))
            ++removed;
        folder.removeAt(name + QStringLiteral("-journal"));
    }
    return removed;
}

bool ReplaceFileAt(const HeldFolder &folder, const QString &name, const QByteArray &bytes, const QString &prefix,
                   QString *error, mode_t maxMode)
{
    const QString shown = folder.shown(name);
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Could not write ") + shown + QStringLiteral(": ") + why;
        return false;
    };
    RemoveStaleTemporariesAt(folder, prefix);
    // The old file's mode only from a regular file: a link's says nothing
    // of what it leads to.
    struct stat old {};
    const bool replacesFile = folder.statAt(name, &old) && S_ISREG(old.st_mode);
    if (!replacesFile && errno == EINVAL)
        return fail(QStringLiteral("the name is no file name."));
    const mode_t mode = (replacesFile ? old.st_mode & 0777 : NewFileMode()) & maxMode;
    const QString temp = TemporaryName(prefix);
    const int fd = folder.openAt(temp, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        const QString why = SystemError(errno);
        if (error)
            *error = QStringLiteral("Could not create a file in ") + folder.path() + QStringLiteral(": ") + why;
        return false;
    }
    bool renamed = false;
    QString why = WriteAllBytes(fd, bytes);
    if (why.isEmpty() && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        why = SystemError(errno);
    // Another user of the folder may swap the temporary's name meanwhile: a
    // name that is no longer ours is left for the stale clean-up.
    const bool ours = NameHoldsFileAt(folder, temp, fd);
    if (why.isEmpty() && !ours)
        why = QStringLiteral("The temporary file ") + folder.shown(temp) + QStringLiteral(" was replaced by another.");
    if (why.isEmpty()) {
        renamed = folder.renameAt(temp, name);
        if (!renamed)
            why = SystemError(errno);
        else if (!NameHoldsFileAt(folder, name, fd))
            why = QStringLiteral("The name was taken by another file after the rename.");
        else
            folder.sync();
    }
    if (!renamed && ours)
        folder.removeAt(temp);
    ::close(fd);
    return why.isEmpty() || fail(why);
}
