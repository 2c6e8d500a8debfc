#include "platform/OwnedTemporaries.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <signal.h>

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;
const QString kStampFormat = QStringLiteral("yyyyMMddHHmmsszzz");

QString WithSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

QString OwnerComputerName()
{
    const QString host = QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0).left(15);
    return host.isEmpty() ? QStringLiteral("unknown") : host;
}

bool ProcessIsRunning(qint64 pid)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    if (::kill(pid_t(pid), 0) == 0)
        return true;
    return errno == EPERM;   // another account's process
}

bool OwnerIsStale(const QString &computer, qint64 pid, qint64 madeMs, qint64 maxAgeMs)
{
    if (computer.compare(OwnerComputerName(), Qt::CaseInsensitive) == 0 && !ProcessIsRunning(pid))
        return true;
    return madeMs > 0 && QDateTime::currentMSecsSinceEpoch() - madeMs > maxAgeMs;
}

QString OwnedTemporaryPath(const QString &folder, const QString &prefix)
{
    static QAtomicInt counter;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(kStampFormat);
    return WithSlash(folder) + prefix + QLatin1Char('.') + OwnerComputerName() + QLatin1Char('.')
           + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('.') + stamp + QLatin1Char('-')
           + QString::number(counter.fetchAndAddRelaxed(1) + 1) + QStringLiteral(".tmp");
}

bool ParseOwnedTemporary(const QString &fileName, const QString &prefix, TemporaryOwner *owner)
{
    if (prefix.isEmpty() || !fileName.startsWith(prefix + QLatin1Char('.'))
        || !fileName.endsWith(QStringLiteral(".tmp")))
        return false;
    const QString rest = fileName.mid(prefix.size() + 1, fileName.size() - prefix.size() - 1 - 4);
    const QStringList parts = rest.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[0].isEmpty())
        return false;
    bool ok = false;
    const qint64 pid = parts[1].toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    const QDateTime made = QDateTime::fromString(parts[2].section(QLatin1Char('-'), 0, 0), kStampFormat);
    if (!made.isValid())
        return false;
    if (owner) {
        owner->computer = parts[0];
        owner->pid = pid;
        owner->madeMs = QDateTime(made.date(), made.time(), Qt::UTC).toMSecsSinceEpoch();
    }
    return true;
}

int RemoveStaleTemporaries(const QString &folder, const QString &prefix)
{
    if (folder.isEmpty() || prefix.isEmpty())
        return 0;
    const QString dir = WithSlash(folder);
    int removed = 0;
    // Listed whole and matched by hand: a prefix may hold wildcard characters.
    const QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        TemporaryOwner o;
        if (!ParseOwnedTemporary(name, prefix, &o))
            continue;
        // A long write elsewhere keeps its file fresh: age counts from the
        // later of the name's time and the last write.
        const qint64 written = QFileInfo(dir + name).lastModified().toMSecsSinceEpoch();
        if (!OwnerIsStale(o.computer, o.pid, qMax(o.madeMs, written), kDayMs))
            continue;
        if (QFile::remove(dir + name))
            ++removed;
        QFile::remove(dir + name + QStringLiteral("-journal"));
    }
    return removed;
}
