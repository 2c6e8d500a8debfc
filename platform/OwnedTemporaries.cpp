/*
 * Names, recognises and clears away temporary files that record which process made them, and
 * writes files atomically through a held folder. Each temporary's name carries a computer label,
 * process id, boot id, UTC stamp and counter. ParseOwnedTemporary reads these back, so
 * RemoveStaleTemporariesAt deletes only a file whose maker on this computer is gone, or whose
 * stamp and last write are both over a day old. WriteFileAt clears stale temporaries, creates an
 * exclusive temporary, lets the caller's writer fill it, sets its mode, syncs it, checks the name
 * still leads to it, then renames it over the target. The AtName variants first resolve the path's
 * folder with ResolveTrustedFolder and log a failure.
 */
#include "platform/OwnedTemporaries.h"

#include "platform/TrustedLinks.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Age past which a temporary from any computer, even one whose process cannot be checked, counts
// as stale.
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
// Has no dots, so the stamp never splits the dot-separated parts of a temporary's name.
const QString kStampFormat = QStringLiteral("yyyyMMddHHmmsszzz");

QString WithSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

namespace {

// Returns the first line, lowercased and without dashes, or empty when the file cannot be opened
// or holds anything but hex digits; "AB-12" gives "ab12".
QString ReadIdFile(const char *path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromLatin1(f.readLine(256)).trimmed().toLower();
    text.remove(QLatin1Char('-'));
    for (const QChar ch : text)
        if (!ch.isDigit() && (ch < QLatin1Char('a') || ch > QLatin1Char('f')))
            return QString();
    return text;
}

// The machine id falls back to Qt's unique id when the file is missing or not hex; the boot id
// stays empty when unreadable.
ComputerIdentity RealIdentity()
{
    ComputerIdentity id;
    id.hostName = QSysInfo::machineHostName();
    id.machineId = ReadIdFile("/etc/machine-id");
    if (id.machineId.isEmpty())
        id.machineId = QString::fromLatin1(QSysInfo::machineUniqueId());
    id.bootId = ReadIdFile("/proc/sys/kernel/random/boot_id");
    return id;
}

QMutex g_identityMutex;
// Guarded by g_identityMutex; while set it replaces the real identity for every caller of
// ThisComputerIdentity.
ComputerIdentity *g_testIdentity = nullptr;

} // namespace

ComputerIdentity ThisComputerIdentity()
{
    {
        QMutexLocker lock(&g_identityMutex);
        if (g_testIdentity)
            return *g_testIdentity;
    }
    // Computed once, on the first call made without a test identity.
    static const ComputerIdentity real = RealIdentity();
    return real;
}

void SetComputerIdentityForTesting(const ComputerIdentity &identity)
{
    QMutexLocker lock(&g_identityMutex);
    delete g_testIdentity;
    // An identity with an empty host name clears the test identity, restoring the real one.
    g_testIdentity = identity.hostName.isEmpty() ? nullptr : new ComputerIdentity(identity);
}

QString OwnerComputerName()
{
    const ComputerIdentity id = ThisComputerIdentity();
    QString label;
    // The first part of the host name before any dot, with each character other than an ASCII
    // letter, digit or "-" turned into "_", so the label never holds a dot; "shop.local" gives
    // "shop".
    for (const QChar ch : id.hostName.section(QLatin1Char('.'), 0, 0))
        label += (ch.isLetterOrNumber() && ch.unicode() < 128) || ch == QLatin1Char('-') ? ch : QLatin1Char('_');
    if (label.isEmpty())
        label = QStringLiteral("unknown");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(id.hostName.toLower().toUtf8());
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(id.machineId.toUtf8());
    // The hash of the lowercased host name and machine id tells apart computers sharing a host
    // label; the result is the label, "-" and 16 hex characters.
    return label + QLatin1Char('-') + QString::fromLatin1(hash.result().toHex().left(16));
}

QString OwnerBootId()
{
    return ThisComputerIdentity().bootId;
}

bool ProcessIsRunning(qint64 pid)
{
    // Ids outside the positive pid_t range count as not running.
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    // Signal 0 only checks; any errno other than EPERM, such as ESRCH, gives false.
    return errno == EPERM;   // another account's process
}

bool OwnerProcessGone(const QString &computer, qint64 pid, const QString &bootId)
{
    // Only this computer's processes can be checked: a name from another computer, or an empty
    // one, is never gone here and is left to the age rule.
    if (computer.isEmpty() || computer.compare(OwnerComputerName(), Qt::CaseInsensitive) != 0)
        return false;
    const QString boot = OwnerBootId();
    // Made before this computer last started: the process id may have been
    // given to another since.
    if (!bootId.isEmpty() && !boot.isEmpty() && bootId.compare(boot, Qt::CaseInsensitive) != 0)
        return true;
    // Same boot, or a boot id unknown on either side: the process id alone decides.
    return !ProcessIsRunning(pid);
}

bool OwnerIsStale(const QString &computer, qint64 pid, const QString &bootId, qint64 madeMs, qint64 maxAgeMs)
{
    if (OwnerProcessGone(computer, pid, bootId))
        return true;
    // A made time of zero or less never ages out.
    return madeMs > 0 && QDateTime::currentMSecsSinceEpoch() - madeMs > maxAgeMs;
}

QString OwnedTemporaryName(const QString &prefix)
{
    // Shared by all threads, so names made in the same millisecond by one process still differ.
    static QAtomicInt counter;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(kStampFormat);
    const QString boot = OwnerBootId();
    // Layout: prefix.computer.pid.boot.stamp-counter.tmp, with "0" as the boot part when none is
    // known.
    return prefix + QLatin1Char('.') + OwnerComputerName() + QLatin1Char('.')
           + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.')
           + (boot.isEmpty() ? QStringLiteral("0") : boot) + QLatin1Char('.') + stamp + QLatin1Char('-')
           + QString::number(counter.fetchAndAddRelaxed(1) + 1) + QStringLiteral(".tmp");
}

QString OwnedTemporaryPath(const QString &folder, const QString &prefix)
{
    return WithSlash(folder) + OwnedTemporaryName(prefix);
}

bool ParseOwnedTemporary(const QString &fileName, const QString &prefix, TemporaryOwner *owner)
{
    if (prefix.isEmpty() || !fileName.startsWith(prefix + QLatin1Char('.'))
        || !fileName.endsWith(QStringLiteral(".tmp")))
        return false;
    // Drops the prefix with its dot and the four characters of ".tmp"; "x.a.12.0.S-3.tmp" with
    // prefix "x" leaves "a.12.0.S-3", four parts.
    const QString rest = fileName.mid(prefix.size() + 1, fileName.size() - prefix.size() - 1 - 4);
    // Names written before boots were named have no boot part.
    const QStringList parts = rest.split(QLatin1Char('.'));
    if ((parts.size() != 3 && parts.size() != 4) || parts[0].isEmpty())
        return false;
    bool ok = false;
    const qint64 pid = parts[1].toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    QString boot;
    if (parts.size() == 4) {
        boot = parts[2];
        if (boot.isEmpty())
            return false;
        // "0" means no boot id was known, the same as a three-part name.
        if (boot == QLatin1String("0"))
            boot.clear();
    }
    // The stamp is the last part's text before "-"; the counter is ignored.
    const QDateTime made = QDateTime::fromString(parts.last().section(QLatin1Char('-'), 0, 0), kStampFormat);
    if (!made.isValid())
        return false;
    if (owner) {
        owner->computer = parts[0];
        owner->pid = pid;
        owner->bootId = boot;
        // Re-read as UTC, since names are stamped with UTC time.
        owner->madeMs = QDateTime(made.date(), made.time(), Qt::UTC).toMSecsSinceEpoch();
    }
    return true;
}

int RemoveStaleTemporariesAt(const HeldFolder &folder, const QString &prefix)
{
    if (prefix.isEmpty())
        return 0;
    int removed = 0;
    // Listed whole and matched by hand: a prefix may hold wildcard characters.
    const QStringList names = folder.entries();
    for (const QString &name : names) {
        TemporaryOwner o;
        if (!ParseOwnedTemporary(name, prefix, &o))
            continue;
        // Only a regular file at the name itself: a link, a FIFO or a
        // folder planted there is left alone.
        struct stat st {};
        if (!folder.statAt(name, &st) || !S_ISREG(st.st_mode))
            continue;
        // A long write elsewhere keeps its file fresh: age counts from the
        // later of the name's time and the last write.
        const qint64 written = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        if (!OwnerIsStale(o.computer, o.pid, o.bootId, qMax(o.madeMs, written), kDayMs))
            continue;
        // Only removed temporaries are counted; a journal beside one is removed whether or not the
        // temporary itself was.
        if (folder.removeAt(name))
            ++removed;
        // The journal SQLite left beside it, never followed either.
        const QString journal = name + QStringLiteral("-journal");
        struct stat js {};
        if (folder.statAt(journal, &js) && S_ISREG(js.st_mode))
            folder.removeAt(journal);
    }
    return removed;
}

int RemoveStaleTemporaries(const QString &folder, const QString &prefix)
{
    if (folder.isEmpty() || prefix.isEmpty())
        return 0;
    // When the folder cannot be held, the failure is logged and nothing is removed.
    const TrustedPath held = HoldTrustedFolder(folder);
    if (!held.ok()) {
        LogUntrustedLink(held, QStringLiteral("clean-up of ") + folder);
        return 0;
    }
    return RemoveStaleTemporariesAt(*held.folder, prefix);
}

int CreateOwnedTemporaryAt(const HeldFolder &folder, const QString &prefix, QString *name)
{
    const QString made = OwnedTemporaryName(prefix);
    // O_EXCL fails rather than reuse an existing name; mode 0600 keeps the file private until
    // WriteFileAt sets its final mode. A negative result means nothing was made.
    const int fd = folder.openAt(made, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 && name)
        *name = made;
    return fd;
}

mode_t ProcessUmask()
{
    // Linux says it in the process's status; elsewhere it is set back at once.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal: "0022" gives 022.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
    }
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask & 0777;
}

mode_t NewFileMode()
{
    // With umask 022 this gives 0644.
    return 0666 & ~ProcessUmask();
}

// Loops over partial writes and retries EINTR; a write of zero bytes is reported as EIO. Returns
// empty on success, else the error text.
QString WriteAllBytes(int fd, const QByteArray &bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return QString::fromLocal8Bit(std::strerror(n < 0 ? errno : EIO));
        at += n;
    }
    return {};
}

bool NameHoldsFileAt(const HeldFolder &folder, const QString &name, int fd)
{
    struct stat open {}, named {};
    // Same device and inode: the name still leads, as a regular file, to the very file the
    // descriptor has open.
    return fd >= 0 && ::fstat(fd, &open) == 0 && folder.statAt(name, &named) && S_ISREG(named.st_mode)
           && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool WriteFileAt(const HeldFolder &folder, const QString &target, const QString &path, const FileContentWriter &write,
                 const QString &prefix, QString *error, mode_t maxMode)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Temporaries of this prefix left by processes that are gone are cleared first, so failed
    // writes do not pile up.
    RemoveStaleTemporariesAt(folder, prefix);
    QString temp;
    const int fd = CreateOwnedTemporaryAt(folder, prefix, &temp);
    if (fd < 0)
        return fail(QStringLiteral("Could not create a file in ") + folder.path() + QStringLiteral(": ")
                    + QString::fromLocal8Bit(std::strerror(errno)));
    QString why;
    try {
        QFile file;
        // DontCloseHandle leaves the descriptor to this function, which still needs it for the
        // mode, fsync and the checks on the name.
        if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            why = file.errorString();
        } else {
            if (write)
                why = write(file);
            // A writer may close the device itself (a PDF writer does).
            if (why.isEmpty() && file.isOpen() && !file.flush())
                why = file.errorString();
            if (why.isEmpty() && file.error() != QFileDevice::NoError)
                why = file.errorString();
            file.close();
        }
    } catch (...) {
        // A throwing writer: the temporary is removed only when its name still leads to our file,
        // the descriptor is closed and the exception passes on.
        if (NameHoldsFileAt(folder, temp, fd))
            folder.removeAt(temp);
        ::close(fd);
        throw;
    }
    // The old file's mode only from a regular file: a link's says nothing
    // of what it leads to. Only the acting account's own file or root's
    // hands on its mode: another account's 0666 file in a shared folder
    // would otherwise make every file written over it writable by all.
    struct stat old {};
    const bool replacesFile = folder.statAt(target, &old) && S_ISREG(old.st_mode)
                              && (old.st_uid == ::geteuid() || old.st_uid == 0);
    // maxMode caps the result: an old 0666 file with maxMode 0644 gives 0644; a new file under
    // umask 022 gives 0644 & maxMode.
    const mode_t mode = (replacesFile ? old.st_mode & 0777 : NewFileMode()) & maxMode;
    // Synced before the rename, so the name never leads to content not yet on disk.
    if (why.isEmpty() && (!GiveNewFileMode(fd, mode) || ::fsync(fd) != 0))
        why = QString::fromLocal8Bit(std::strerror(errno));
    // A name swapped meanwhile is left alone, for the stale clean-up.
    const bool ours = NameHoldsFileAt(folder, temp, fd);
    if (why.isEmpty() && !ours)
        why = QStringLiteral("The temporary file ") + folder.shown(temp) + QStringLiteral(" was replaced by another.");
    bool renamed = false;
    if (why.isEmpty()) {
        // After a rename the target is checked again to lead to our file; only then is the folder
        // synced.
        renamed = folder.renameAt(temp, target);
        if (!renamed)
            why = QString::fromLocal8Bit(std::strerror(errno));
        else if (!NameHoldsFileAt(folder, target, fd))
            why = QStringLiteral("The name was taken by another file after the rename.");
        else
            folder.sync();
    }
    // The temporary is removed only when it was not renamed and its name still leads to our file.
    if (!renamed && ours)
        folder.removeAt(temp);
    ::close(fd);
    // True on success; otherwise the error names the path and the reason.
    return why.isEmpty() || fail(QStringLiteral("Could not write ") + path + QStringLiteral(": ") + why);
}

bool FileSystemKeepsItsAccess(int error)
{
    // Errors meaning the file system will not change a file's mode.
    return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP;
}

bool GiveNewFileMode(int fd, mode_t mode)
{
    if (::fchmod(fd, mode) == 0)
        return true;
    // A share that shows every file with its mount's owner and mode lets
    // only that owner change it: the new file is the share's, as every
    // file there is.
    return FileSystemKeepsItsAccess(errno);
}

bool WriteFileAtName(const QString &path, const FileContentWriter &write, const QString &prefix, QString *error,
                     mode_t maxMode)
{
    // Splits the path into a held folder and a name; on failure it is logged, the error passed on
    // and nothing written.
    const TrustedPath name = ResolveTrustedFolder(path);
    if (!name.ok()) {
        LogUntrustedLink(name, QStringLiteral("writing ") + path);
        if (error)
            *error = name.error;
        return false;
    }
    return WriteFileAt(*name.folder, name.name, path, write, prefix, error, maxMode);
}

namespace {

FileContentWriter BytesWriter(const QByteArray &bytes)
{
    // Holds the bytes by reference, so it is used only within the call that received them.
    return [&bytes](QIODevice &file) {
        // Empty on a full write, else the device's error text.
        return file.write(bytes) == bytes.size() ? QString() : file.errorString();
    };
}

} // namespace

bool ReplaceFileAt(const HeldFolder &folder, const QString &target, const QString &path, const QByteArray &bytes,
                   const QString &prefix, QString *error, mode_t maxMode)
{
    return WriteFileAt(folder, target, path, BytesWriter(bytes), prefix, error, maxMode);
}

bool ReplaceFileAtName(const QString &path, const QByteArray &bytes, const QString &prefix, QString *error,
                       mode_t maxMode)
{
    return WriteFileAtName(path, BytesWriter(bytes), prefix, error, maxMode);
}

// Removes each file whose name matches ignoring case, for up to 64 rounds; a folder at a match, or
// a failed removal other than ENOENT, stops it and sets ok false.
int RemoveEverySpellingAt(const HeldFolder &folder, const QString &name, bool *ok)
{
    int removed = 0;
    bool all = true;
    // Bounded: names made meanwhile by others are not chased for ever.
    for (int round = 0; round < 64; ++round) {
        const QString found = folder.findIgnoringCase(name);
        struct stat st {};
        if (found.isEmpty() || !folder.statAt(found, &st))
            break;
        if (S_ISDIR(st.st_mode)) {
            all = false;
            break;
        }
        if (folder.removeAt(found)) {
            ++removed;
        } else if (errno != ENOENT) {
            all = false;
            break;
        }
    }
    if (ok)
        *ok = all;
    return removed;
}

bool RemoveFileAtName(const QString &path, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const TrustedPath name = ResolveTrustedFolder(path);
    if (!name.ok()) {
        LogUntrustedLink(name, QStringLiteral("removing ") + path);
        return fail(name.error);
    }
    struct stat st {};
    if (!name.folder->statAt(name.name, &st))
        return errno == ENOENT || fail(QStringLiteral("Could not remove ") + path + QStringLiteral(": ")
                                       + QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISDIR(st.st_mode))
        return fail(QStringLiteral("Could not remove ") + path + QStringLiteral(": a folder of that name exists"));
    // A file removed by another meanwhile (ENOENT) also counts as success.
    if (!name.folder->removeAt(name.name) && errno != ENOENT)
        return fail(QStringLiteral("Could not remove ") + path + QStringLiteral(": ")
                    + QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}

// change receives the file's present permission bits; only the low 0777 bits of its result are
// applied.
bool ChangeFileModeAtName(const QString &path, const std::function<mode_t(mode_t present)> &change, QString *error)
{
    auto fail = [error, &path](const QString &why) {
        if (error)
            *error = QStringLiteral("Could not set the mode of ") + path + QStringLiteral(": ") + why;
        return false;
    };
    const TrustedPath name = ResolveTrustedFolder(path);
    if (!name.ok()) {
        LogUntrustedLink(name, QStringLiteral("setting the mode of ") + path);
        if (error)
            *error = name.error;
        return false;
    }
    // Opened at the name itself: a link there fails (O_NOFOLLOW), a FIFO is
    // not waited on, and the mode goes to the very file looked at.
    const int fd = name.folder->openAt(name.name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    bool done = false;
    QString why = QStringLiteral("not a file");
    // Anything but a regular file fails with "not a file".
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        done = ::fchmod(fd, change(st.st_mode & 0777) & 0777) == 0;
        if (!done)
            why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return done || fail(why);
}
