#include "platform/TrustedLinks.h"

#include "platform/OwnedTemporaries.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLinks, "tarnwick.links")

namespace {

constexpr int kMaxLinks = 40;  // as the system's own limit on a chain

QString FolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString Joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString Absolute(const QString &path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

TrustedPath Refused(const QString &link, uid_t maker)
{
    TrustedPath out;
    out.untrustedLink = link;
    out.untrustedOwner = maker;
    out.error = UntrustedLinkText(link);
    return out;
}

TrustedPath Failed(const QString &why)
{
    TrustedPath out;
    out.error = why;
    return out;
}

// Walks the parts from current (a folder with no link in it). links counts
// every link met, across the chains a link's own target opens.
TrustedPath Walk(QString current, QStringList pending, int &links)
{
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            current = FolderOf(current);
            continue;
        }
        const QString next = Joined(current, part);
        struct stat st {};
        if (::lstat(QFile::encodeName(next).constData(), &st) != 0) {
            if (errno == ENOENT && pending.isEmpty()) {
                TrustedPath out;
                out.path = next;
                out.missing = true;
                return out;
            }
            return Failed(QStringLiteral("The folder ") + FolderOf(next) + QStringLiteral(" could not be reached: ")
                          + next + QStringLiteral(" ") + SystemError() + QStringLiteral("."));
        }
        if (S_ISLNK(st.st_mode)) {
            char to[PATH_MAX];
            const ssize_t n = ::readlink(QFile::encodeName(next).constData(), to, sizeof to);
            if (++links > kMaxLinks || n <= 0 || size_t(n) >= sizeof to)
                return Failed(QStringLiteral("The link ") + next + QStringLiteral(" could not be followed."));
            const QString text = QFile::decodeName(QByteArray(to, int(n)));
            // Relative to the folder the link is in, as the system reads it.
            const QString base = text.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : current;
            QStringList textParts = text.split(QLatin1Char('/'));
            if (LinkMakerTrusted(st.st_uid)) {
                current = base;
                pending = textParts + pending;
                continue;
            }
            // Another account's link: followed only to what its maker owns,
            // itself reached by the rule.
            const TrustedPath target = Walk(base, textParts, links);
            if (!target.ok() && !target.untrustedLink.isEmpty())
                return target;
            struct stat reached {};
            if (!target.ok() || target.missing || ::lstat(QFile::encodeName(target.path).constData(), &reached) != 0
                || reached.st_uid != st.st_uid)
                return Refused(next, st.st_uid);
            if (!pending.isEmpty() && !S_ISDIR(reached.st_mode))
                return Failed(QStringLiteral("The link ") + next + QStringLiteral(" leads to no folder."));
            current = target.path;
            continue;
        }
        if (!pending.isEmpty() && !S_ISDIR(st.st_mode))
            return Failed(next + QStringLiteral(" is not a folder."));
        current = next;
    }
    TrustedPath out;
    out.path = current;
    return out;
}

} // namespace

QString AccountName(uid_t uid)
{
    struct passwd entry {}, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

bool LinkMakerTrusted(uid_t maker)
{
    return maker == 0 || maker == ::geteuid();
}

TrustedPath ResolveTrustedPath(const QString &path)
{
    if (path.isEmpty())
        return Failed(QStringLiteral("No file was named."));
    int links = 0;
    return Walk(QStringLiteral("/"), Absolute(path).split(QLatin1Char('/')), links);
}

TrustedPath ResolveTrustedFolder(const QString &path)
{
    const QString absolute = Absolute(path);
    const QString name = absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return Failed(QStringLiteral("The name ") + path + QStringLiteral(" names no file."));
    int links = 0;
    TrustedPath folder = Walk(QStringLiteral("/"), FolderOf(absolute).split(QLatin1Char('/')), links);
    if (!folder.ok())
        return folder;
    if (folder.missing)
        return Failed(QStringLiteral("The folder ") + FolderOf(absolute) + QStringLiteral(" could not be found."));
    struct stat st {};
    if (::stat(QFile::encodeName(folder.path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Failed(QStringLiteral("The folder ") + FolderOf(absolute) + QStringLiteral(" could not be found."));
    TrustedPath out;
    out.path = Joined(folder.path, name);
    struct stat at {};
    out.missing = ::lstat(QFile::encodeName(out.path).constData(), &at) != 0 && errno == ENOENT;
    return out;
}

QString UntrustedLinkText(const QString &link)
{
    return QStringLiteral("The link ") + link
           + QStringLiteral(" was made by another account and is not followed; nothing was written.");
}

void LogUntrustedLink(const TrustedPath &resolved, const QString &what)
{
    if (resolved.untrustedLink.isEmpty())
        return;
    qCWarning(lcLinks).noquote() << what + QStringLiteral(":") << "the link" << resolved.untrustedLink
                                 << "was made by" << AccountName(resolved.untrustedOwner)
                                 << "(not by" << AccountName(::geteuid())
                                 << "or root, nor by the owner of what it leads to): not followed, nothing written";
}

int OpenTrustedRegularFile(const QString &path, struct stat *st, QString *error)
{
    const TrustedPath resolved = ResolveTrustedPath(path);
    LogUntrustedLink(resolved, QStringLiteral("reading ") + path);
    if (!resolved.ok() || resolved.missing) {
        if (error)
            *error = resolved.ok() ? QStringLiteral("The file ") + path + QStringLiteral(" does not exist.")
                                   : resolved.error;
        return -1;
    }
    const int fd = ::open(QFile::encodeName(resolved.path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat own {};
    if (fd < 0 || ::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
        if (error)
            *error = QStringLiteral("The file ") + path + QStringLiteral(" could not be opened as a file.");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (st)
        *st = own;
    return fd;
}

NameRead ReadFileAtName(const QString &path, QByteArray *bytes, struct stat *st, QString *error)
{
    auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return NameRead::Failed;
    };
    const TrustedPath name = ResolveTrustedFolder(path);
    LogUntrustedLink(name, QStringLiteral("reading ") + path);
    if (!name.ok())
        return failed(name.error);
    const int fd = ::open(QFile::encodeName(name.path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A link at the name counts as no file.
        if (errno == ENOENT || errno == ELOOP)
            return NameRead::Missing;
        return failed(QStringLiteral("The file ") + path + QStringLiteral(" could not be read: ") + SystemError());
    }
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
        ::close(fd);
        return NameRead::Missing;
    }
    QFile in;
    QByteArray data;
    const bool read = in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
                      && (data = in.readAll(), in.error() == QFileDevice::NoError);
    if (!in.isOpen())
        ::close(fd);
    if (!read)
        return failed(QStringLiteral("The file ") + path + QStringLiteral(" could not be read: ") + in.errorString());
    if (bytes)
        *bytes = data;
    if (st)
        *st = own;
    return NameRead::Read;
}

bool AppendToFileAtName(const QString &path, const QByteArray &bytes, QString *error)
{
    auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const TrustedPath name = ResolveTrustedFolder(path);
    LogUntrustedLink(name, QStringLiteral("appending to ") + path);
    if (!name.ok())
        return failed(name.error);
    const int fd = ::open(QFile::encodeName(name.path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed(errno == ELOOP ? QStringLiteral("A link stands at ") + path + QStringLiteral("; not followed.")
                                     : QStringLiteral("Could not open ") + path + QStringLiteral(": ") + SystemError());
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
        ::close(fd);
        return failed(QStringLiteral("The file ") + path + QStringLiteral(" is not a file."));
    }
    const QString why = WriteAllBytes(fd, bytes);
    ::close(fd);
    return why.isEmpty() || failed(QStringLiteral("Could not write ") + path + QStringLiteral(": ") + why);
}
