#include "common/MarkerFiles.h"

#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/SystemInfo.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstring>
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

bool readFirstLine(const QString &path, QString &line, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = f.errorString();
        return false;
    }
    QByteArray bytes = f.readLine(4096);
    if (f.error() != QFileDevice::NoError) {
        error = f.errorString();
        return false;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    line = QString::fromUtf8(bytes);
    return true;
}

} // namespace

QString FindFileIgnoringCase(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return QString();
    const QString dir = WithTrailingSlash(folder);
    if (QFileInfo(dir + name).isFile())
        return dir + name;
    const QStringList entries =
        QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &entry : entries)
        if (QString::compare(entry, name, Qt::CaseInsensitive) == 0)
            return dir + entry;
    return QString();
}

bool CheckMaintenanceShutdown(QWidget *statusLabel, QString *readError)
{
    const QString path = FindFileIgnoringCase(ProgramFolder, kTerminateFile);
    if (path.isEmpty()) {
        ShutdownTick = 0;
        if (statusLabel)
            statusLabel->setVisible(false);
        return false;
    }

    if (ShutdownTick == 0) {
        QString line, error;
        if (!readFirstLine(path, line, error)) {
            if (readError)
                *readError = error;
            return false;
        }
        line = line.trimmed();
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
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Without a folder there is no schedule to protect; never fall back to
    // the working folder.
    if (folder.trimmed().isEmpty())
        return true;
    // The marker goes only where the rule for links lets the folder lead.
    const TrustedPath resolved = ResolveTrustedPath(folder);
    if (!resolved.untrustedLink.isEmpty()) {
        LogUntrustedLink(resolved, QStringLiteral("users-off request in ") + folder);
        return fail(resolved.error);
    }
    // A folder still to be made is made as before.
    const QString dir = WithTrailingSlash(resolved.ok() && !resolved.missing ? resolved.path : folder);

    if (on)
        RemoveOwnStaleForceOff(dir);
    QString existing = FindFileIgnoringCase(dir, kForceOffFile);
    if (!existing.isEmpty()) {
        if (on)
            return true;  // somebody's request already stands
        UsersOffRequested = false;
        while (!existing.isEmpty()) {
            if (!QFile::remove(existing))
                return fail(QStringLiteral("Could not remove ") + existing);
            existing = FindFileIgnoringCase(dir, kForceOffFile);
        }
        return true;
    }
    if (!on) {
        UsersOffRequested = false;
        return true;
    }

    ThePrompter().progressStatus(1, QStringLiteral("Suspending user access . ."));
    // Only an existing folder or an absolute local one is used, so that a
    // marker never lands relative to the working folder or on a made-up share.
    if (!ForcePath(dir))
        return fail(QStringLiteral("Could not create the folder ") + dir);
    const QString path = dir + kForceOffFile;
    const QByteArray content = (QStringLiteral("Computer: ") + ComputerNameText()
                                + QStringLiteral(", User: ") + UserNameText()
                                + QStringLiteral("\nRequest to disconnect from job.qsd file\n")
                                + ForceOffOwnerLine() + QStringLiteral("\n"))
                                   .toUtf8();
    // Written whole under a name of its own and linked into place, so that a
    // copy killed half way never leaves a request without its owner line.
    const QString prefix = QStringLiteral(".TarnwickForceOff");
    RemoveStaleTemporaries(dir, prefix);
    QFile file(OwnedTemporaryPath(dir, prefix));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(file.errorString());
    if (file.write(content) != content.size() || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        file.remove();
        return fail(why);
    }
    file.close();
    const QByteArray temp = QFile::encodeName(file.fileName());
    const QByteArray target = QFile::encodeName(path);
    if (::link(temp.constData(), target.constData()) != 0) {
        const int why = errno;
        if (why == EEXIST) {
            file.remove();
            return true;  // another copy's request arrived first
        }
        // A share without hard links: moved into place unless one is there.
        if (QFileInfo::exists(path)) {
            file.remove();
            return true;
        }
        if (::rename(temp.constData(), target.constData()) != 0) {
            file.remove();
            return fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
    } else {
        file.remove();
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
    QFile f(marker);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    f.readLine(4096);
    f.readLine(4096);
    QByteArray bytes = f.readLine(4096);
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    const QString line = QString::fromUtf8(bytes);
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

bool RemoveOwnStaleForceOff(const QString &folder)
{
    const QString marker = FindFileIgnoringCase(WithTrailingSlash(folder), kForceOffFile);
    if (marker.isEmpty())
        return false;
    QString computer, boot;
    qint64 pid = 0;
    if (!ReadForceOffOwner(marker, &computer, &pid, nullptr, &boot))
        return false;   // written before owners were named: its remover decides
    // Another or an unknown computer's request stays whatever its age: only
    // its maker or "Remove all Suspensions" takes it away.
    if (!OwnerProcessGone(computer, pid, boot))
        return false;
    return QFile::remove(marker);
}

QString ReadLockOwner(const QString &lockFile, QString *owner)
{
    if (owner)
        owner->clear();
    QFile f(lockFile);
    if (lockFile.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    f.readLine(4096);
    QByteArray bytes = f.readLine(4096);
    if (f.error() != QFileDevice::NoError)
        return QString();
    while (bytes.endsWith('\n') || bytes.endsWith('\r'))
        bytes.chop(1);
    const QString line = QString::fromUtf8(bytes);
    if (owner) {
        const qsizetype on = line.indexOf(QLatin1String(" on "));
        if (on >= 0)
            *owner = line.mid(on + 4);
    }
    return line;
}
