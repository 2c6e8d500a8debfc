/*
 * Resolves a name into an open folder descriptor plus the final part's name by walking from / one
 * part at a time, each part opened with O_PATH and O_NOFOLLOW so every link is seen and judged
 * rather than followed by the system. A link made by root or the effective account is followed as
 * the system would follow it; another account's link is followed only when its target, resolved by
 * the same rule, is owned by the link's maker. The answer's folder stays open in a shared
 * HeldFolder, whose methods act on single plain names relative to that descriptor. The read and
 * append helpers open the final name through it and accept only regular files. Two settable hooks
 * see each successful answer and each folder the walk makes.
 */
#include "platform/TrustedLinks.h"

#include "platform/OwnedTemporaries.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcLinks, "tarnwick.links")

namespace {

// Every link met counts once across a whole walk, links inside a link's own target included;
// passing the limit fails the walk, which also ends links that lead to each other in a loop.
constexpr int kMaxLinks = 40;  // as the system's own limit on a chain
// How often a level the walk made is made again when it is gone before the
// walk could open it; somebody removing it each time ends the walk.
constexpr int kMaxMakes = 5;

// Names go to the system in the local file-name encoding, and listed entries come back through
// QFile::decodeName to match.
QByteArray Enc(const QString &name)
{
    return QFile::encodeName(name);
}

// Everything before the last slash: "/a/b" gives "/a", while "/a" (slash at 0) and "a" (no slash,
// -1) both give "/", so a relative name must be made absolute first.
QString FolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Avoids a doubled slash under "/": "/" and "etc" give "/etc", "/etc" and "x" give "/etc/x".
QString Joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Only text is joined; ".." parts are left for the walk to take from its held stack.
QString Absolute(const QString &path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
}

// Reads errno at the moment of the call, so callers take it before a close or other call that
// could change errno.
QString SystemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A single part of a name: no "/", not "." or "..", not empty.
bool PlainPart(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

// The answer for a link another account made: no folder, the link's shown name and its maker kept
// for LogUntrustedLink, and the text callers show.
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

// A function-local static, so the hook exists before its first use; set through
// SetTrustedWalkSeam.
std::function<void(const TrustedPath &)> &WalkSeam()
{
    static std::function<void(const TrustedPath &)> seam;
    return seam;
}

std::function<void(const HeldFolder &, const QString &)> &MadeSeam()
{
    static std::function<void(const HeldFolder &, const QString &)> seam;
    return seam;
}

// Only successful answers reach the walk hook; failures and refusals return unseen.
TrustedPath Answered(TrustedPath out)
{
    if (out.ok() && WalkSeam())
        WalkSeam()(out);
    return out;
}

// A fresh O_PATH descriptor of / for each walk and each absolute link; null when it cannot be
// opened, which callers turn into a failure.
HeldFolderPtr HoldRoot()
{
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? nullptr : std::make_shared<HeldFolder>(fd, QStringLiteral("/"));
}

// Empty parts and "." are dropped, ".." is kept: "/a//./b/../c" gives a, b, .., c.
QStringList PartsOf(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char('/')))
        if (!part.isEmpty() && part != QLatin1String("."))
            out << part;
    return out;
}

// Follow resolves a final link, Keep answers the final link itself, Folder requires the final part
// to be a folder and answers it held.
enum class Last { Follow, Keep, Folder };

struct WalkOptions {
    Last last = Last::Follow;
    // Only HoldTrustedFolder can set this; the other resolvers and the inner walk of a link leave
    // it false.
    bool makeMissing = false;
    mode_t mode = 0777;
};

// Walks the parts from the folders held in stack (its back the current one;
// ".." goes back to the one held before, never through a fresh lookup).
// links counts every link met, across the chains a link's own target opens.
// On success stack ends at the folder the answer is in (Last::Folder: the
// folder itself).
TrustedPath Walk(std::vector<HeldFolderPtr> &stack, QStringList pending, int &links, const WalkOptions &how)
{
    // Reset once a part opens, so the limit applies to one level at a time.
    int makes = 0;  // of the level now being walked into
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String("..")) {
            // At the root only one folder is held, so ".." stays there, as the system's own "/.."
            // is "/".
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        const bool last = pending.isEmpty();
        const HeldFolderPtr current = stack.back();
        const QString next = current->shown(part);
        // O_NOFOLLOW comes from openAt, so a link at this part opens as the link itself and its
        // status says so.
        const int fd = current->openAt(part, O_PATH);
        if (fd < 0) {
            // The missing level is made and the same part walked again, so the folder entered is
            // whatever stands at the name after mkdir; EEXIST means another process made it first
            // and is accepted.
            if (errno == ENOENT && how.makeMissing) {
                if (++makes > kMaxMakes)
                    return Failed(QStringLiteral("The folder ") + next
                                  + QStringLiteral(" could not be made: it was removed each time it was made (")
                                  + QString::number(kMaxMakes) + QStringLiteral(" times)."));
                if (!current->makeFolderAt(part, how.mode) && errno != EEXIST)
                    return Failed(QStringLiteral("The folder ") + next + QStringLiteral(" could not be made: ")
                                  + SystemError() + QStringLiteral("."));
                if (MadeSeam())
                    MadeSeam()(*current, part);
                pending.prepend(part);
                continue;
            }
            // A missing final name is an answer rather than a failure, unless a folder is
            // required: the caller gets the folder and the name to create.
            if (errno == ENOENT && last && how.last != Last::Folder) {
                TrustedPath out;
                out.path = next;
                out.missing = true;
                out.folder = current;
                out.name = part;
                return out;
            }
            if (errno == ENOENT && how.last == Last::Folder)
                return Failed(QStringLiteral("The folder ") + next + QStringLiteral(" could not be found."));
            // Any other error, including a middle part missing while following, fails with the
            // system's reason.
            return Failed(QStringLiteral("The folder ") + current->path() + QStringLiteral(" could not be reached: ")
                          + next + QStringLiteral(" ") + SystemError() + QStringLiteral("."));
        }
        makes = 0;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const QString why = SystemError();
            ::close(fd);
            return Failed(QStringLiteral("The file ") + next + QStringLiteral(" could not be read: ") + why);
        }
        // A link is resolved unless it is the final part and Keep asks for it; a kept final link
        // falls through and is answered with its own status.
        if (S_ISLNK(st.st_mode) && !(last && how.last == Last::Keep)) {
            // The maker from the descriptor's own status, the text through
            // it: one look at the name.
            char to[PATH_MAX];
            const ssize_t n = ::readlinkat(fd, "", to, sizeof to);
            ::close(fd);
            // The count rises before the checks, so a link that fails still counts; an empty text
            // or one filling the whole buffer (possibly cut off) is refused.
            if (++links > kMaxLinks || n <= 0 || size_t(n) >= sizeof to)
                return Failed(QStringLiteral("The link ") + next + QStringLiteral(" could not be followed."));
            const QString text = QFile::decodeName(QByteArray(to, int(n)));
            // Relative to the folder the link is in, as the system reads it.
            std::vector<HeldFolderPtr> from = stack;
            if (text.startsWith(QLatin1Char('/'))) {
                const HeldFolderPtr root = HoldRoot();
                if (!root)
                    return Failed(QStringLiteral("The folder / could not be reached."));
                from = {root};
            }
            const QStringList textParts = PartsOf(text);
            // A link made by root or this account is spliced in: its parts go before the rest, and
            // the walk goes on from the matching stack with the same link count.
            if (LinkMakerTrusted(st.st_uid)) {
                stack = from;
                pending = textParts + pending;
                continue;
            }
            // Another account's link: followed only to what its maker owns,
            // itself reached by the rule.
            WalkOptions inner;
            inner.last = Last::Follow;
            // A text with no parts, such as "/" alone, is refused as this link; otherwise the
            // inner walk runs on from, leaving it at the folder that contains the target.
            const TrustedPath target =
                textParts.isEmpty() ? Refused(next, st.st_uid) : Walk(from, textParts, links, inner);
            // A refusal met deeper inside the target is passed up unchanged, so the log names the
            // innermost link refused.
            if (!target.ok() && !target.untrustedLink.isEmpty())
                return target;
            // The target must exist and belong to the link's maker; anything else is reported as
            // this link refused.
            if (!target.ok() || target.missing || target.st.st_uid != st.st_uid)
                return Refused(next, st.st_uid);
            if (last && how.last != Last::Folder)
                return target;
            if (!S_ISDIR(target.st.st_mode))
                return Failed(QStringLiteral("The link ") + next + QStringLiteral(" leads to no folder."));
            // The target folder is opened again by name and compared by device and inode with the
            // status the inner walk saw, so the folder entered is the one that was judged; any
            // difference fails the walk.
            const int into = target.folder->openAt(target.name, O_PATH | O_DIRECTORY);
            struct stat now {};
            if (into < 0 || ::fstat(into, &now) != 0 || now.st_dev != target.st.st_dev
                || now.st_ino != target.st.st_ino) {
                if (into >= 0)
                    ::close(into);
                return Failed(QStringLiteral("The link ") + next + QStringLiteral(" could not be followed."));
            }
            stack = from;
            stack.push_back(std::make_shared<HeldFolder>(into, target.path));
            continue;
        }
        // The descriptor now belongs to the new HeldFolder, which closes it.
        if (S_ISDIR(st.st_mode) && (!last || how.last == Last::Folder)) {
            stack.push_back(std::make_shared<HeldFolder>(fd, next));
            continue;
        }
        ::close(fd);
        if (!last)
            return Failed(next + QStringLiteral(" is not a folder."));
        if (how.last == Last::Folder)
            return Failed(QStringLiteral("The folder ") + next + QStringLiteral(" could not be found."));
        // The O_PATH descriptor was closed; callers open the final name again through the held
        // folder.
        TrustedPath out;
        out.path = next;
        out.folder = current;
        out.name = part;
        out.st = st;
        return out;
    }
    // Ran out of parts on a folder: the answer is the folder itself.
    const HeldFolderPtr current = stack.back();
    TrustedPath out;
    out.path = current->path();
    // With a folder required, the answer is the held folder itself, with no name.
    if (how.last == Last::Folder) {
        out.folder = current;
        current->statSelf(&out.st);
        return out;
    }
    // A name that ends in a folder ("/", "a/.."): answered as that folder's
    // entry in the one held before it.
    if (stack.size() < 2) {
        return Failed(QStringLiteral("The name ") + out.path + QStringLiteral(" names no file."));
    }
    // "/tmp/x/.." holds root, tmp and x, then pops x: answered as "tmp" in the root folder.
    out.folder = stack[stack.size() - 2];
    out.name = out.path.mid(out.path.lastIndexOf(QLatin1Char('/')) + 1);
    current->statSelf(&out.st);
    return out;
}

// Each public call starts a fresh stack and a fresh link count.
TrustedPath WalkFromRoot(const QString &path, const WalkOptions &how)
{
    const HeldFolderPtr root = HoldRoot();
    if (!root)
        return Failed(QStringLiteral("The folder / could not be reached."));
    std::vector<HeldFolderPtr> stack{root};
    int links = 0;
    return Walk(stack, PartsOf(Absolute(path)), links, how);
}

} // namespace

// --- HeldFolder ------------------------------------------------------------------

HeldFolder::HeldFolder(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

HeldFolder::~HeldFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// An empty name gives the folder's own path, so messages show the folder.
QString HeldFolder::shown(const QString &name) const
{
    return name.isEmpty() ? m_path : Joined(m_path, name);
}

// The descriptor as a name under /proc/self/fd, for calls that take only a path; heldPath builds
// on it.
QString HeldFolder::procPath() const
{
    return QStringLiteral("/proc/self/fd/") + QString::number(m_fd);
}

QString HeldFolder::procPath(const QString &name) const
{
    return name.isEmpty() ? procPath() : procPath() + QLatin1Char('/') + name;
}

// True only when /proc is mounted and its entry for the descriptor leads to this same folder,
// compared by device and inode.
bool HeldFolder::procReachable() const
{
    struct stat self {}, viaProc {};
    return ::fstat(m_fd, &self) == 0 && ::stat(Enc(procPath()).constData(), &viaProc) == 0
           && S_ISDIR(viaProc.st_mode) && self.st_dev == viaProc.st_dev && self.st_ino == viaProc.st_ino;
}

int HeldFolder::openAt(const QString &name, int flags, mode_t mode) const
{
    // Every method taking a name refuses anything but a single plain part with EINVAL, so no name
    // passed here reaches outside the held folder or through a link in a middle part.
    if (!PlainPart(name)) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(m_fd, Enc(name).constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool HeldFolder::statAt(const QString &name, struct stat *st) const
{
    if (!PlainPart(name)) {
        errno = EINVAL;
        return false;
    }
    struct stat own {};
    // AT_SYMLINK_NOFOLLOW gives a link's own status; a null st is allowed when only existence
    // matters.
    return ::fstatat(m_fd, Enc(name).constData(), st ? st : &own, AT_SYMLINK_NOFOLLOW) == 0;
}

bool HeldFolder::renameAt(const QString &from, const QString &to) const
{
    return renameAt(from, *this, to);
}

bool HeldFolder::renameAt(const QString &from, const HeldFolder &toFolder, const QString &to) const
{
    if (!PlainPart(from) || !PlainPart(to)) {
        errno = EINVAL;
        return false;
    }
    // Both names are single parts, one in each held folder, so the move stays between the two
    // folders actually held.
    return ::renameat(m_fd, Enc(from).constData(), toFolder.m_fd, Enc(to).constData()) == 0;
}

bool HeldFolder::removeAt(const QString &name) const
{
    if (!PlainPart(name)) {
        errno = EINVAL;
        return false;
    }
    // Flags 0 removes only non-folders; removeFolderAt passes AT_REMOVEDIR for empty folders.
    return ::unlinkat(m_fd, Enc(name).constData(), 0) == 0;
}

bool HeldFolder::removeFolderAt(const QString &name) const
{
    if (!PlainPart(name)) {
        errno = EINVAL;
        return false;
    }
    return ::unlinkat(m_fd, Enc(name).constData(), AT_REMOVEDIR) == 0;
}

bool HeldFolder::linkAt(const QString &from, const QString &to) const
{
    if (!PlainPart(from) || !PlainPart(to)) {
        errno = EINVAL;
        return false;
    }
    // Without AT_SYMLINK_FOLLOW a link at from is linked as the link itself, both names in this
    // folder.
    return ::linkat(m_fd, Enc(from).constData(), m_fd, Enc(to).constData(), 0) == 0;
}

bool HeldFolder::makeFolderAt(const QString &name, mode_t mode) const
{
    if (!PlainPart(name)) {
        errno = EINVAL;
        return false;
    }
    return ::mkdirat(m_fd, Enc(name).constData(), mode) == 0;
}

QStringList HeldFolder::entries(bool *ok) const
{
    QStringList out;
    // ok stays false until the whole listing has been read.
    if (ok)
        *ok = false;
    // An O_PATH descriptor cannot be listed: the folder itself is opened
    // from it.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return out;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    // errno is cleared before each readdir, so a null return with errno still 0 is the end of the
    // listing and anything else a read error.
    errno = 0;
    while (const dirent *e = ::readdir(dir)) {
        const char *n = e->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
            out << QFile::decodeName(QByteArray(n));
        errno = 0;
    }
    const bool read = errno == 0;
    ::closedir(dir);
    if (ok)
        *ok = read;
    return out;
}

QString HeldFolder::findIgnoringCase(const QString &name) const
{
    if (!PlainPart(name))
        return QString();
    // An exact name (a link included) wins without listing the folder.
    if (statAt(name, nullptr))
        return name;
    const QStringList all = entries();
    QString found;
    // Among several names differing only in case, the smallest by QString order is chosen, so the
    // answer does not depend on listing order; empty when none matches or listing fails.
    for (const QString &entry : all)
        if (QString::compare(entry, name, Qt::CaseInsensitive) == 0 && (found.isEmpty() || entry < found))
            found = entry;
    return found;
}

bool HeldFolder::sync() const
{
    // fsync needs a descriptor opened for reading, not the O_PATH one; syncing the folder makes
    // its new and renamed entries durable.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool HeldFolder::statSelf(struct stat *st) const
{
    return ::fstat(m_fd, st) == 0;
}

QString TrustedPath::heldPath() const
{
    // Empty when the answer holds no folder.
    return folder ? folder->procPath(name) : QString();
}

// --- the rule ----------------------------------------------------------------------

QString AccountName(uid_t uid)
{
    struct passwd entry {}, *found = nullptr;
    char buffer[4096];
    // Falls back to the number when there is no entry or the buffer is too small; GroupName does
    // the same.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString GroupName(gid_t gid)
{
    struct group entry {}, *found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

bool LinkMakerTrusted(uid_t maker)
{
    return maker == 0 || maker == ::geteuid();
}

TrustedPath ResolveTrustedPath(const QString &path)
{
    if (path.isEmpty())
        return Failed(QStringLiteral("No file was named."));
    // A final link is followed here, unlike ResolveTrustedFolder.
    return Answered(WalkFromRoot(path, WalkOptions{Last::Follow, false, 0777}));
}

TrustedPath ResolveTrustedFolder(const QString &path)
{
    const QString absolute = Absolute(path);
    // The text after the last slash must be a plain part: "/var/log" gives folder "/var" and name
    // "log", while "/a/" or "/a/.." is refused.
    const QString name = absolute.mid(absolute.lastIndexOf(QLatin1Char('/')) + 1);
    if (!PlainPart(name))
        return Failed(QStringLiteral("The name ") + path + QStringLiteral(" names no file."));
    TrustedPath folder = WalkFromRoot(FolderOf(absolute), WalkOptions{Last::Folder, false, 0777});
    if (!folder.ok()) {
        // A plain failure gets one general message; a refusal keeps its link text for the log.
        if (folder.untrustedLink.isEmpty())
            folder.error = QStringLiteral("The folder ") + FolderOf(absolute) + QStringLiteral(" could not be found.");
        return folder;
    }
    TrustedPath out;
    out.folder = folder.folder;
    out.name = name;
    out.path = out.folder->shown(name);
    // Only ENOENT marks the name missing; a name that exists is statted without following it, so a
    // link stays a link here.
    out.missing = !out.folder->statAt(name, &out.st) && errno == ENOENT;
    return Answered(out);
}

TrustedPath ResolveTrustedPathAt(const HeldFolderPtr &folder, const QString &name, bool keepLast)
{
    if (!folder || !PlainPart(name))
        return Failed(QStringLiteral("The name ") + name + QStringLiteral(" names no file."));
    TrustedPath out;
    out.folder = folder;
    out.name = name;
    out.path = folder->shown(name);
    if (!folder->statAt(name, &out.st)) {
        if (errno != ENOENT)
            return Failed(QStringLiteral("The file ") + out.path + QStringLiteral(" could not be read: ")
                          + SystemError());
        out.missing = true;
        return Answered(out);
    }
    // A final link that is not kept is resolved again from / by its shown path, not through the
    // held descriptor.
    if (keepLast || !S_ISLNK(out.st.st_mode))
        return Answered(out);
    return ResolveTrustedPath(out.path);
}

TrustedPath HoldTrustedFolder(const QString &path, bool makeMissing, mode_t mode)
{
    if (path.isEmpty())
        return Failed(QStringLiteral("No folder was named."));
    return Answered(WalkFromRoot(path, WalkOptions{Last::Folder, makeMissing, mode}));
}

void SetTrustedWalkSeam(std::function<void(const TrustedPath &)> seam)
{
    WalkSeam() = std::move(seam);
}

void SetTrustedMadeFolderSeam(std::function<void(const HeldFolder &, const QString &)> seam)
{
    MadeSeam() = std::move(seam);
}

QString UntrustedLinkText(const QString &link)
{
    return QStringLiteral("The link ") + link
           + QStringLiteral(" was made by another account and is not followed; nothing was written.");
}

void LogUntrustedLink(const TrustedPath &resolved, const QString &what)
{
    // Only refusals are logged; plain failures are left to the caller's own message.
    if (resolved.untrustedLink.isEmpty())
        return;
    // Each account named once: running as root, root is the program's own.
    const QString trusted = ::geteuid() == 0 ? QStringLiteral("root")
                                             : AccountName(::geteuid()) + QStringLiteral(" or root");
    qCWarning(lcLinks).noquote() << what + QStringLiteral(":") << "the link" << resolved.untrustedLink
                                 << "was made by" << AccountName(resolved.untrustedOwner)
                                 << QStringLiteral("(not by ") + trusted
                                        + QStringLiteral(", nor by the owner of what it leads to): not followed, "
                                                         "nothing written");
}

bool ReadAllBytes(int fd, QByteArray *bytes, QString *error, qint64 maxBytes)
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        qint64 room = qint64(sizeof buffer);
        // A negative maxBytes means no limit; otherwise reading stops at the limit without error:
        // 100000 reads 65536, then 34464, then stops, and a longer file is cut there.
        if (maxBytes >= 0)
            room = std::min(room, maxBytes - qint64(data.size()));
        if (room <= 0)
            break;
        const ssize_t got = ::read(fd, buffer, size_t(room));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (error)
                *error = SystemError();
            return false;
        }
        if (got == 0)
            break;
        data.append(buffer, int(got));
    }
    // bytes is set only when the whole read succeeded.
    if (bytes)
        *bytes = data;
    return true;
}

NameRead ReadFileAt(const HeldFolder &folder, const QString &name, QByteArray *bytes, struct stat *st,
                    QString *error, qint64 maxBytes)
{
    const QString shown = folder.shown(name);
    // O_NONBLOCK: a FIFO at the name is not waited on.
    const int fd = folder.openAt(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A link at the name counts as no file, as does a FIFO with no writer.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO)
            return NameRead::Missing;
        if (error)
            *error = QStringLiteral("The file ") + shown + QStringLiteral(" could not be read: ") + SystemError();
        return NameRead::Failed;
    }
    struct stat own {};
    // A name that opens as anything but a regular file, such as a folder or a FIFO, counts as
    // missing.
    if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
        ::close(fd);
        return NameRead::Missing;
    }
    QString why;
    QByteArray data;
    const bool read = ReadAllBytes(fd, &data, &why, maxBytes);
    ::close(fd);
    if (!read) {
        if (error)
            *error = QStringLiteral("The file ") + shown + QStringLiteral(" could not be read: ") + why;
        return NameRead::Failed;
    }
    // The outputs are written only on a successful read, so a failure leaves the caller's buffers
    // as they were.
    if (bytes)
        *bytes = data;
    if (st)
        *st = own;
    return NameRead::Read;
}

NameRead ReadFileAtName(const QString &path, QByteArray *bytes, struct stat *st, QString *error, qint64 maxBytes)
{
    const TrustedPath name = ResolveTrustedFolder(path);
    LogUntrustedLink(name, QStringLiteral("reading ") + path);
    // A refused link is logged above and returned as Failed with its text.
    if (!name.ok()) {
        if (error)
            *error = name.error;
        return NameRead::Failed;
    }
    return ReadFileAt(*name.folder, name.name, bytes, st, error, maxBytes);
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
    // Created with 0666 less the process's umask; O_APPEND puts each write at the end even when
    // other writers share the file.
    const int fd = name.folder->openAt(name.name, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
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
    // WriteAllBytes returns an empty text on success, so only a non-empty reason reaches failed.
    return why.isEmpty() || failed(QStringLiteral("Could not write ") + path + QStringLiteral(": ") + why);
}
