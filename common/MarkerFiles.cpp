#include "common/MarkerFiles.h"

#include "common/CopyFileChecked.h"
#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

int ShutdownTick = 0;
int ShutdownTickLimit = 0;
int UsersOffWaitMs = 12000;

namespace {

const QString kTerminateFile = QStringLiteral("Terminate.xxx");
const QString kForceOffFile = QStringLiteral("Force.Off");
const QString kShutdownCaption = QStringLiteral("WARNING: PROGRAM WILL SOON TERMINATE");

// Waits while timers, posted messages and repaints keep running; input waits
// until the end so that no second command starts meanwhile.
void waitWithEvents(int ms)
{
    if (ms <= 0)
        return;
    if (!QCoreApplication::instance()) {
        QThread::msleep(ulong(ms));
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// A marker holds three short lines; nothing longer is read.
constexpr qint64 kMarkerBytes = 8192;
// Bounds the removal of case variants a user may keep making.
constexpr int kMaxMarkerRemovals = 64;

struct Marker {
    HeldFolderPtr folder;
    QString name;  // empty: none
    struct stat st {};
};

// The folder held by the rule for links; null when it cannot be reached so.
HeldFolderPtr holdFolder(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return nullptr;
    const TrustedPath held = HoldTrustedFolder(folder);
    return held.ok() ? held.folder : nullptr;
}

Marker findMarker(const HeldFolderPtr &folder, const QString &name)
{
    Marker m;
    if (!folder || name.isEmpty() || name.contains(QLatin1Char('/')))
        return m;
    const QString found = folder->findIgnoringCase(name);
    if (found.isEmpty() || !folder->statAt(found, &m.st))
        return m;
    m.folder = folder;
    m.name = found;
    return m;
}

// A regular marker's bytes, to the bound; anything else at the name is
// never opened for reading.
bool readMarker(const Marker &m, QByteArray *bytes, QString *error)
{
    if (!m.folder)
        return false;
    const QString shown = m.folder->shown(m.name);
    if (!S_ISREG(m.st.st_mode)) {
        if (error)
            *error = QStringLiteral("The file ") + shown + QStringLiteral(" is not a regular file; not read.");
        return false;
    }
    QString why;
    switch (ReadFileAt(*m.folder, m.name, bytes, nullptr, &why, kMarkerBytes)) {
    case NameRead::Read:
        return true;
    case NameRead::Missing:
        why = QStringLiteral("The file ") + shown + QStringLiteral(" is gone or is not a regular file; not read.");
        break;
    case NameRead::Failed:
        break;
    }
    if (error)
        *error = why;
    return false;
}

// The first count lines, without their line ends (a byte order mark before
// the first dropped); fewer when the text has fewer.
QList<QByteArray> firstLines(QByteArray bytes, int count)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QList<QByteArray> out;
    qsizetype from = 0;
    while (out.size() < count && from < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', from);
        const bool last = end < 0;
        if (last)
            end = bytes.size();
        QByteArray line = bytes.mid(from, end - from);
        while (line.endsWith('\r'))
            line.chop(1);
        out << line;
        from = end + 1;
    }
    return out;
}

bool parseOwner(const QByteArray &bytes, QString *computer, qint64 *pid, qint64 *madeMs, QString *bootId)
{
    const QList<QByteArray> lines = firstLines(bytes, 3);
    if (lines.size() < 3)
        return false;
    const QString line = QString::fromUtf8(lines[2]);
    if (!line.startsWith(QLatin1String("Owner: ")))
        return false;
    // Lines written before boots were named end after the time.
    const QStringList parts = line.mid(7).split(QStringLiteral(", "));
    if ((parts.size() != 3 && parts.size() != 4) || parts[0].trimmed().isEmpty())
        return false;
    bool ok = false;
    const qint64 id = parts[1].trimmed().toLongLong(&ok);
    if (!ok || id <= 0)
        return false;
    const QDateTime made = QDateTime::fromString(parts[2].trimmed(), Qt::ISODate);
    if (computer)
        *computer = parts[0].trimmed();
    if (pid)
        *pid = id;
    if (madeMs)
        *madeMs = made.isValid() ? made.toMSecsSinceEpoch() : 0;
    if (bootId)
        *bootId = parts.size() == 4 ? parts[3].trimmed() : QString();
    return true;
}

// This computer's own request whose process is gone, removed from the held
// folder: only a regular marker, and only the one that was read.
bool removeOwnStaleForceOff(const HeldFolderPtr &folder)
{
    const Marker m = findMarker(folder, kForceOffFile);
    QByteArray bytes;
    if (!readMarker(m, &bytes, nullptr))
        return false;  // unreadable, or no file: its remover decides
    QString computer, boot;
    qint64 pid = 0;
    if (!parseOwner(bytes, &computer, &pid, nullptr, &boot))
        return false;  // written before owners were named: its remover decides
    // Another or an unknown computer's request stays whatever its age: only
    // its maker or "Remove all Suspensions" takes it away.
    if (!OwnerProcessGone(computer, pid, boot))
        return false;
    struct stat now {};
    if (!m.folder->statAt(m.name, &now) || now.st_dev != m.st.st_dev || now.st_ino != m.st.st_ino)
        return false;  // replaced meanwhile: not the marker that was read
    return m.folder->removeAt(m.name);
}

// The folder a users-off request goes in, walked by the rule for links and
// held. Missing levels are made by that walk, and only for a request in an
// absolute local folder, so that a marker never lands relative to the
// working folder or on a made-up share.
TrustedPath holdUsersOffFolder(const QString &folder, bool on, QString *error)
{
    const bool makeable = on && folder.startsWith(QLatin1Char('/')) && !folder.startsWith(QLatin1String("//"));
    TrustedPath held = HoldTrustedFolder(folder, makeable);
    if (!held.ok()) {
        LogUntrustedLink(held, QStringLiteral("users-off request in ") + folder);
        if (error)
            *error = on && held.untrustedLink.isEmpty()
                         ? QStringLiteral("Could not create the folder ") + WithTrailingSlash(folder)
                               + QStringLiteral(": ") + held.error
                         : held.error;
    }
    return held;
}

QString kindText(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a file");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("an entry of unknown kind");
}

// Why a removal failed (err: its errno; 0 when the removals were cut short).
QString removalReason(int err)
{
    if (err == 0)
        return QStringLiteral("too many entries of that name to remove at once");
    if (err == ENOTEMPTY || err == EEXIST)
        return QStringLiteral("the folder holds other entries");
    return QString::fromLocal8Bit(std::strerror(err));
}

// What stays at a marker's name (st: its status, null when it could not be
// looked at), and why.
ForceOffLeft leftEntry(const HeldFolder &folder, const QString &name, const struct stat *st, const QString &reason)
{
    ForceOffLeft left;
    left.path = folder.shown(name);
    left.kind = st ? kindText(st->st_mode) : QStringLiteral("an entry that could not be looked at");
    if (st) {
        left.device = st->st_dev;
        left.inode = st->st_ino;
    }
    left.reason = reason;
    return left;
}

} // namespace

QString FindMarkerIgnoringCase(const QString &folder, const QString &name, struct stat *st)
{
    const Marker m = findMarker(holdFolder(folder), name);
    if (!m.folder)
        return QString();
    if (st)
        *st = m.st;
    return WithTrailingSlash(folder) + m.name;
}

bool ForceOffStanding(const QString &folder, QString *openedBy)
{
    if (openedBy)
        openedBy->clear();
    const Marker m = findMarker(holdFolder(folder), kForceOffFile);
    if (!m.folder)
        return false;
    QByteArray bytes;
    if (openedBy && readMarker(m, &bytes, nullptr)) {
        const QList<QByteArray> lines = firstLines(bytes, 1);
        if (!lines.isEmpty())
            *openedBy = QString::fromUtf8(lines.first()).trimmed();
    }
    return true;
}

bool CheckMaintenanceShutdown(QWidget *statusLabel, QString *readError)
{
    const Marker marker = findMarker(holdFolder(ProgramFolder), kTerminateFile);
    if (!marker.folder) {
        ShutdownTick = 0;
        if (statusLabel)
            statusLabel->setVisible(false);
        return false;
    }

    if (ShutdownTick == 0) {
        QByteArray bytes;
        QString error;
        if (!readMarker(marker, &bytes, &error)) {
            if (readError)
                *readError = error;
            return false;
        }
        const QList<QByteArray> lines = firstLines(bytes, 1);
        QString line = lines.isEmpty() ? QString() : QString::fromUtf8(lines.first().left(4095)).trimmed();
        bool ok = false;
        const int seconds = line.toInt(&ok, 10);
        if (ok) {
            ShutdownTickLimit = seconds / 10;
        } else {
            ShutdownTickLimit = 6;
            line = QStringLiteral("60");
        }
        if (statusLabel)
            statusLabel->setVisible(true);
        TimedNotice(QStringLiteral("You must leave this program within ") + line
                        + QStringLiteral(" seconds\r\nThis application will shut down for maintenance"
                                         "\r\nFinish your current work and exit the program"),
                    kShutdownCaption, 20);
        ShutdownTick = 1;
        return false;
    }

    const int t = ShutdownTick;
    const int n = ShutdownTickLimit;
    ShutdownTick = t + 1;
    if (t == n / 2) {
        TimedNotice(QStringLiteral("Termination in ") + QString::number((n - t) * 10)
                        + QStringLiteral(" seconds"),
                    kShutdownCaption, 5);
        return false;
    }
    if (t >= n) {
        TerminateRequested = true;
        return true;
    }
    return false;
}

bool RequestUsersOff(bool on, const QString &folder, QString *error)
{
    // Without a folder there is no schedule to protect; never fall back to
    // the working folder.
    if (folder.trimmed().isEmpty())
        return true;
    QString why;
    const TrustedPath held = holdUsersOffFolder(folder, on, &why);
    if (!held.ok()) {
        // No marker of this copy's can stand where it cannot reach.
        if (!on)
            UsersOffRequested = false;
        if (error)
            *error = why;
        return false;
    }
    return RequestUsersOffAt(on, held.folder, error);
}

bool RequestUsersOffAt(bool on, const HeldFolderPtr &folder, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // A withdrawal lets go of this copy's request whatever it meets: a flag
    // left set would keep the request poll from ever suspending this copy.
    if (!on)
        UsersOffRequested = false;
    if (!folder)
        return fail(QStringLiteral("No folder was named."));
    const HeldFolder &at = *folder;

    if (on)
        removeOwnStaleForceOff(folder);
    QString existing = at.findIgnoringCase(kForceOffFile);
    if (!existing.isEmpty()) {
        if (on)
            return true;  // somebody's request already stands
        // The name itself goes (unlinkat: a link there is removed, never
        // followed); a folder there stays and is reported.
        for (int removed = 0; !existing.isEmpty(); ++removed) {
            struct stat st {};
            const bool seen = at.statAt(existing, &st);
            if (removed >= kMaxMarkerRemovals || !at.removeAt(existing)) {
                const int err = removed >= kMaxMarkerRemovals ? 0 : errno;
                const QString reason = err == EISDIR ? QStringLiteral("a folder is not a request this copy wrote")
                                                     : removalReason(err);
                return fail(QStringLiteral("Could not remove ")
                            + leftEntry(at, existing, seen ? &st : nullptr, reason).text());
            }
            existing = at.findIgnoringCase(kForceOffFile);
        }
        return true;
    }
    if (!on)
        return true;

    ThePrompter().progressStatus(1, QStringLiteral("Suspending user access . ."));
    const QByteArray content = (QStringLiteral("Computer: ") + ComputerNameText()
                                + QStringLiteral(", User: ") + UserNameText()
                                + QStringLiteral("\nRequest to disconnect from job.qsd file\n")
                                + ForceOffOwnerLine() + QStringLiteral("\n"))
                                   .toUtf8();
    // Written whole under a name of its own and linked into place, so that a
    // copy killed half way never leaves a request without its owner line.
    const QString prefix = QStringLiteral(".TarnwickForceOff");
    RemoveStaleTemporariesAt(at, prefix);
    QString temp;
    const int fd = CreateOwnedTemporaryAt(at, prefix, &temp);
    if (fd < 0)
        return fail(QStringLiteral("Could not write ") + at.shown(kForceOffFile) + QStringLiteral(": ")
                    + QString::fromLocal8Bit(std::strerror(errno)));
    // Every user of the schedule reads who asked.
    QString why = ::fchmod(fd, NewFileMode()) == 0 ? WriteAllBytes(fd, content)
                                                   : QString::fromLocal8Bit(std::strerror(errno));
    if (::close(fd) != 0 && why.isEmpty())
        why = QString::fromLocal8Bit(std::strerror(errno));
    if (!why.isEmpty()) {
        at.removeAt(temp);
        return fail(QStringLiteral("Could not write ") + at.shown(kForceOffFile) + QStringLiteral(": ") + why);
    }
    if (!at.linkAt(temp, kForceOffFile)) {
        const int err = errno;
        struct stat st {};
        // Another copy's request arrived first; or a share without hard
        // links: moved into place unless one is there.
        if (err == EEXIST || at.statAt(kForceOffFile, &st)) {
            at.removeAt(temp);
            return true;
        }
        if (!at.renameAt(temp, kForceOffFile)) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            at.removeAt(temp);
            return fail(reason);
        }
    } else {
        at.removeAt(temp);
    }
    // This copy holds the request from now on: its own periodic check, which
    // may run during the wait, must not suspend it.
    UsersOffRequested = true;
    waitWithEvents(UsersOffWaitMs);
    return true;
}

QString ForceOffOwnerLine()
{
    QString line = QStringLiteral("Owner: ") + OwnerComputerName() + QStringLiteral(", ")
                   + QString::number(QCoreApplication::applicationPid()) + QStringLiteral(", ")
                   + QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString boot = OwnerBootId();
    if (!boot.isEmpty())
        line += QStringLiteral(", ") + boot;
    return line;
}

bool ReadForceOffOwner(const QString &marker, QString *computer, qint64 *pid, qint64 *madeMs, QString *bootId)
{
    const TrustedPath at = ResolveTrustedFolder(marker);
    if (!at.ok() || at.missing)
        return false;
    Marker m;
    m.folder = at.folder;
    m.name = at.name;
    m.st = at.st;
    QByteArray bytes;
    return readMarker(m, &bytes, nullptr) && parseOwner(bytes, computer, pid, madeMs, bootId);
}

bool RemoveOwnStaleForceOff(const QString &folder)
{
    return removeOwnStaleForceOff(holdFolder(folder));
}

bool RemoveOwnStaleForceOffAt(const HeldFolderPtr &folder)
{
    return folder && removeOwnStaleForceOff(folder);
}

bool HeldUsersOffRequest::hold(const QString &folder, QString *error)
{
    m_held = TrustedPath();
    m_none = folder.trimmed().isEmpty();
    if (m_none)
        return true;
    m_held = holdUsersOffFolder(folder, true, error);
    return m_held.ok();
}

bool HeldUsersOffRequest::request(QString *error)
{
    if (m_none)
        return true;
    if (!m_held.ok()) {
        if (error)
            *error = m_held.error;
        return false;
    }
    return RequestUsersOffAt(true, m_held.folder, error);
}

bool HeldUsersOffRequest::request(const QString &folder, QString *error)
{
    return hold(folder, error) && request(error);
}

bool MadeUsersOffRequest::withdraw()
{
    if (!made)
        return true;
    made = false;
    if (request.withdraw(&failure))
        return true;
    qCWarning(log).noquote() << "the request to leave was not withdrawn:" << failure;
    return false;
}

bool HeldUsersOffRequest::withdraw(QString *error)
{
    if (m_none)
        return true;
    if (!m_held.folder) {
        UsersOffRequested = false;
        return true;
    }
    return RequestUsersOffAt(false, m_held.folder, error);
}

QString UsersOffNotWithdrawnText(const QString &error)
{
    return QStringLiteral("The request for all users to leave could not be withdrawn:") + CRLF + error + CRLF + CRLF
           + QStringLiteral("It must be removed by hand; until then every user of this schedule stays suspended.");
}

QString SuspensionNotRemovedCaption()
{
    return QStringLiteral("SUSPENSION NOT REMOVED");
}

QList<ForceOffEntry> ForceOffEntriesAt(const HeldFolder &folder)
{
    QList<ForceOffEntry> out;
    QStringList names;
    for (const QString &entry : folder.entries())
        if (QString::compare(entry, kForceOffFile, Qt::CaseInsensitive) == 0)
            names << entry;
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const bool aExact = a == kForceOffFile, bExact = b == kForceOffFile;
        return aExact != bExact ? aExact : a < b;
    });
    for (const QString &name : names) {
        ForceOffEntry e;
        e.name = name;
        if (folder.statAt(name, &e.st))
            out << e;
    }
    return out;
}

bool ForceOffStandingAt(const HeldFolderPtr &folder)
{
    return folder && !folder->findIgnoringCase(kForceOffFile).isEmpty();
}

QString ForceOffLeft::text() const
{
    return path + QStringLiteral(" (") + kind + QStringLiteral("): ") + reason;
}

ForceOffRemoval RemoveForceOffAt(const HeldFolderPtr &folder)
{
    ForceOffRemoval out;
    if (!folder) {
        out.error = QStringLiteral("No folder was named.");
        return out;
    }
    bool listed = false;
    errno = 0;
    const QStringList entries = folder->entries(&listed);
    if (!listed) {
        const int err = errno;
        out.error = QStringLiteral("The folder ") + folder->path() + QStringLiteral(" could not be read")
                    + (err ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)) : QString());
        return out;
    }
    int tried = 0;
    for (const QString &name : entries) {
        if (QString::compare(name, kForceOffFile, Qt::CaseInsensitive) != 0)
            continue;
        struct stat st {};
        if (++tried > kMaxMarkerRemovals) {
            out.left << leftEntry(*folder, name, folder->statAt(name, &st) ? &st : nullptr, removalReason(0));
            continue;
        }
        // Each entry by its own kind, never followed; one that changed kind
        // between the look and the removal is looked at once more.
        bool removed = false;
        int err = 0;
        bool seen = false;
        for (int attempt = 0; attempt < 2 && !removed; ++attempt) {
            seen = folder->statAt(name, &st);
            if (!seen) {
                err = errno;
                break;
            }
            removed = S_ISDIR(st.st_mode) ? folder->removeFolderAt(name) : folder->removeAt(name);
            err = removed ? 0 : errno;
            if (err != EISDIR && err != ENOTDIR)
                break;
        }
        if (removed)
            ++out.removed;
        else if (err != ENOENT)  // gone meanwhile: nothing stays
            out.left << leftEntry(*folder, name, seen ? &st : nullptr, removalReason(err));
    }
    return out;
}

QString ForceOffNotRemovedText(const ForceOffRemoval &removal)
{
    QString text = QStringLiteral("The suspension could not be removed:");
    if (!removal.error.isEmpty())
        text += CRLF + removal.error;
    for (const ForceOffLeft &left : removal.left)
        text += CRLF + left.text();
    return text + CRLF + CRLF
           + QStringLiteral("It must be removed by hand; until then every user of this schedule stays suspended.");
}

QString ReadLockOwner(const QString &lockFile, QString *owner, bool *present)
{
    if (owner)
        owner->clear();
    if (present)
        *present = false;
    if (lockFile.isEmpty())
        return QString();
    const TrustedPath at = ResolveTrustedFolder(lockFile);
    if (!at.ok())
        return QString();
    const Marker m = findMarker(at.folder, at.name);
    if (!m.folder)
        return QString();
    if (present)
        *present = true;
    QByteArray bytes;
    if (!readMarker(m, &bytes, nullptr))
        return QString();
    const QList<QByteArray> lines = firstLines(bytes, 2);
    if (lines.size() < 2)
        return QString();
    const QString line = QString::fromUtf8(lines[1].left(4095));
    if (owner) {
        const qsizetype on = line.indexOf(QLatin1String(" on "));
        if (on >= 0)
            *owner = line.mid(on + 4);
    }
    return line;
}
