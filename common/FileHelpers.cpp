/*
 * Answers file and folder questions through QFileInfo, QStorageInfo and QDir, returning sentinels
 * instead of raising errors: -1 or 0 for sizes and free space, NoDate for dates, and false or
 * empty text otherwise. A path that does not exist yet is resolved to its nearest existing
 * ancestor, so its free space and file system type can still be asked. Network detection combines
 * UNC spelling, a mutex-guarded list of configured prefixes and the mounted file system's type.
 * User questions go through the prompter.
 */
#include "common/FileHelpers.h"

#include "common/Prompter.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

namespace {

// Guards g_networkPrefixes, which SetNetworkPathPrefixes can replace while IsNetworkPath reads it.
QMutex g_prefixLock;
QStringList g_networkPrefixes;

// The path itself when it exists, else the nearest existing folder above it.
QString NearestExisting(const QString &path)
{
    // A relative path is first made absolute against the current directory. The walk then climbs
    // one parent at a time, so "/data/new/sub" with only /data present yields "/data".
    QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!p.isEmpty() && !QFileInfo::exists(p)) {
        const QString up = QFileInfo(p).absolutePath();
        // At the root the parent equals the path, so a missing root ends the walk with empty text.
        if (up == p)
            return QString();
        p = up;
    }
    return p;
}

bool IsUncPath(const QString &path)
{
    return path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"));
}

} // namespace

bool PathExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo::exists(path);
}

qint64 FileSizeOf(const QString &fileName)
{
    if (fileName.isEmpty())
        return -1;
    const QFileInfo info(fileName);
    // A folder or a missing name gives -1, and a file that cannot be opened for reading also gives
    // -1.
    if (!info.exists() || info.isDir())
        return -1;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.size();
}

double FileDateOf(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (fileName.isEmpty() || !info.exists())
        return NoDate;
    // The modification time is converted to local time first, matching Now(), which also reads the
    // local clock.
    return DateSerialFromQDateTime(info.lastModified().toLocalTime());
}

QString FallbackDataFolder(const QString &appTitle, const QString &dataHome)
{
    // The data home is chosen in this order: the given dataHome, then XDG_DATA_HOME, then
    // ~/.local/share. With neither set, home /home/u and title App, the result is
    // "/home/u/.local/share/App/".
    QString home = dataHome;
    if (home.isEmpty())
        home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    return WithTrailingSlash(QDir::cleanPath(home)) + appTitle + QLatin1Char('/');
}

QString WithTrailingSlash(const QString &path)
{
    // Empty text stays empty, so a root "/" is never made out of nothing.
    if (path.isEmpty() || path.endsWith('/'))
        return path;
    return path + '/';
}

QString WithoutTrailingSlash(const QString &path)
{
    // Only one slash is removed: "a//" gives "a/", and "/" gives empty text.
    if (path.endsWith('/'))
        return path.left(path.size() - 1);
    return path;
}

QString TextBeforeFirstDot(const QString &text)
{
    const qsizetype dot = text.indexOf('.');
    return dot < 0 ? text : text.left(dot);
}

QString TempFolder()
{
    return WithTrailingSlash(QDir::tempPath());
}

bool ForcePath(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    // The root "/" strips to empty text, so the check falls back to "/".
    const QString bare = WithoutTrailingSlash(folder);
    if (QFileInfo(bare.isEmpty() ? QStringLiteral("/") : bare).isDir())
        return true;
    // Only absolute local paths are created; a share that is not there (or a
    // path relative to wherever we happen to run) must not be invented.
    if (!folder.startsWith('/') || IsUncPath(folder))
        return false;
    const QString clean = QDir::cleanPath(folder);
    // The result of mkpath is not used; the folder's presence afterwards decides, so one created
    // meanwhile by another process also counts.
    QDir().mkpath(clean);
    return QFileInfo(clean).isDir();
}

bool WarnIfCannotWrite(const QString &fileName)
{
    if (!PathExists(fileName))
        return false;
    // Opened for writing without truncating: the file is left as it is.
    QFile f(fileName);
    // A folder or other non-regular file at the name skips the open and gets the warning.
    if (QFileInfo(fileName).isFile() && f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return false;
    PromptRequest box;
    box.kind = PromptKind::MessageBox;
    box.text = fileName + QStringLiteral(" currently open by another application!");
    box.caption = QStringLiteral("Can not create file");
    box.flags = MB_OK;
    ThePrompter().messageBox(box);
    // True means the warning was shown.
    return true;
}

qint64 FolderFreeBytes(const QString &path)
{
    if (path.isEmpty())
        return -1;
    // A folder not yet created is measured on the volume of its nearest existing ancestor.
    const QString existing = NearestExisting(path);
    if (existing.isEmpty())
        return -1;
    const QStorageInfo storage(existing);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

qint64 FreeDiskMB(const QString &path)
{
    if (path.isEmpty() || IsNetworkPath(path))
        return 0;
    const qint64 bytes = FolderFreeBytes(path);
    if (bytes < 0)
        return 0;
    // One megabyte is always added: 0 bytes gives 1, 1048575 gives 1 and 1048576 gives 2, so a
    // readable local volume never reports 0.
    return bytes / 1048576 + 1;
}

bool IsNetworkFileSystemType(const QString &fsType)
{
    static const QStringList kNetworkTypes = {
        QStringLiteral("nfs"),    QStringLiteral("nfs4"),     QStringLiteral("cifs"),
        QStringLiteral("smb3"),   QStringLiteral("smbfs"),    QStringLiteral("ncpfs"),
        QStringLiteral("afs"),    QStringLiteral("coda"),     QStringLiteral("ceph"),
        QStringLiteral("glusterfs"), QStringLiteral("lustre"), QStringLiteral("davfs"),
        QStringLiteral("sshfs"),
    };
    // Names are compared trimmed and in lower case: "FUSE.rclone" reads as "rclone" and counts,
    // while plain "fuse" does not.
    QString type = fsType.trimmed().toLower();
    if (type.isEmpty())
        return false;
    // FUSE file systems are named "fuse.<helper>".
    if (type.startsWith(QLatin1String("fuse.")))
        type = type.mid(5);
    static const QStringList kFuseNetwork = {
        QStringLiteral("sshfs"),   QStringLiteral("davfs2"),  QStringLiteral("smbnetfs"),
        QStringLiteral("curlftpfs"), QStringLiteral("rclone"), QStringLiteral("glusterfs"),
        QStringLiteral("s3fs"),
    };
    return kNetworkTypes.contains(type) || kFuseNetwork.contains(type);
}

void SetNetworkPathPrefixes(const QStringList &prefixes)
{
    QMutexLocker lock(&g_prefixLock);
    g_networkPrefixes.clear();
    // Empty prefixes are dropped because startsWith with an empty prefix is true for every path.
    for (const QString &p : prefixes)
        if (!p.isEmpty())
            g_networkPrefixes.append(p);
}

QStringList NetworkPathPrefixes()
{
    QMutexLocker lock(&g_prefixLock);
    // A copy is returned, so IsNetworkPath loops over it without holding the lock.
    return g_networkPrefixes;
}

bool IsNetworkPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // The checks run cheapest first: UNC spelling, then the configured prefixes, then the file
    // system type of the nearest existing folder.
    if (IsUncPath(path))
        return true;
    for (const QString &prefix : NetworkPathPrefixes())
        if (path.startsWith(prefix))
            return true;
    const QString existing = NearestExisting(path);
    if (existing.isEmpty())
        return false;
    const QStorageInfo storage(existing);
    // A path with no existing ancestor, or one whose storage entry is invalid, counts as local.
    return storage.isValid() && IsNetworkFileSystemType(QString::fromLatin1(storage.fileSystemType()));
}

QString BrowseForFolder(const QString &title, const QString &startFolder)
{
    // Through the prompter's folder question, so tests can answer it.
    QString chosen;
    // A cancelled question gives empty text.
    if (!AskFolder(title, startFolder, chosen))
        return QString();
    return chosen;
}
