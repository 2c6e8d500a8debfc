#include "datastore/DatabaseFileCopy.h"

#include "datastore/SqliteHandle.h"
#include "datastore/SqliteInPlace.h"
#include "datastore/SqliteQuickCheck.h"
#include "platform/OwnedTemporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <climits>
#include <cstdlib>
#include <future>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDatabaseCopy, "tarnwick.databasecopy")

namespace {

// The temporaries of every schedule copy in a folder share one prefix, so
// that the next copy into the folder (a backup or an auto copy under another
// date-stamped name) finds a killed one's.
const QString kCopyTemporaryPrefix = QStringLiteral("TarnwickCopy");

bool Fail(DatabaseCopyFailure *failure, DatabaseCopyFailureKind kind, const QString &reason)
{
    if (failure) {
        failure->kind = kind;
        failure->reason = reason;
    }
    return false;
}

QString ErrorOf(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
}

// Opens an existing file; read-write where allowed, so that SQLite rolls a
// hot journal left by a crashed writer back before anything is read.
bool OpenExisting(SqliteHandle &h, const QString &path, QString &error)
{
    const int flags = QFileInfo(path).isWritable() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &h.db, flags, nullptr) != SQLITE_OK) {
        error = ErrorOf(h.db);
        return false;
    }
    sqlite3_busy_timeout(h.db, 10000);
    return true;
}

// The first column of the first row of a statement; rc gets SQLite's code.
QString FirstValue(sqlite3 *db, const char *sql, int &rc)
{
    sqlite3_stmt *st = nullptr;
    rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return QString();
    QString out;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return out;
}

// quickCheckPassed: the file's quick_check was passed another way already.
QString ProblemOfOpen(sqlite3 *db, bool quickCheckPassed = false)
{
    int rc = SQLITE_OK;
    // quick_check does not compare an index with its table: a file that has
    // one gets the whole integrity_check.
    const bool hasIndex =
        !FirstValue(db, "SELECT 1 FROM sqlite_master WHERE type = 'index' LIMIT 1", rc).isEmpty();
    QString result;
    if (rc == SQLITE_OK) {
        if (hasIndex)
            result = FirstValue(db, "PRAGMA integrity_check", rc);
        else
            result = quickCheckPassed ? QStringLiteral("ok") : FirstValue(db, "PRAGMA quick_check", rc);
    }
    if (rc != SQLITE_OK) {
        if ((rc & 0xff) == SQLITE_NOTADB)
            return QStringLiteral("It is not a database file.");
        return ErrorOf(db);
    }
    if (result != QLatin1String("ok"))
        return QStringLiteral("Integrity check failed: ") + result;
    const QString jobs = FirstValue(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'JobHeader' COLLATE NOCASE", rc);
    if (rc != SQLITE_OK)
        return ErrorOf(db);
    if (jobs.isEmpty())
        return QStringLiteral("It holds no JobHeader table.");
    return QString();
}

struct stat StatOf(const QString &path, bool &ok)
{
    struct stat st {};
    ok = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    return st;
}

bool SyncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), folder ? (O_RDONLY | O_DIRECTORY) : O_RDWR);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The name with its folder resolved by the file system (links, ".."), the
// last part as it stands; unchanged when the folder cannot be resolved.
QString WithRealFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return path;
    const QByteArray folder = QFile::encodeName(slash == 0 ? QStringLiteral("/") : path.left(slash));
    char real[PATH_MAX];
    if (!::realpath(folder.constData(), real))
        return path;
    QString out = QFile::decodeName(real);
    if (!out.endsWith(QLatin1Char('/')))
        out += QLatin1Char('/');
    return out + path.mid(slash + 1);
}

// The file a target name leads to: a symbolic link (or a chain of them) is
// followed to the name its last link gives, whether or not a file is there,
// so that the copy is written where every other path to the file reads and
// the link stays a link.
bool FollowLinks(const QString &target, QString &resolved, QString &error)
{
    QString path = QDir::isAbsolutePath(target) ? target : QDir::currentPath() + QLatin1Char('/') + target;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        const QByteArray name = QFile::encodeName(path);
        if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = hops == 0 ? target : WithRealFolder(path);
            return true;
        }
        char to[PATH_MAX];
        const ssize_t n = ::readlink(name.constData(), to, sizeof to);
        if (n <= 0 || size_t(n) >= sizeof to)
            break;
        const QString next = QFile::decodeName(QByteArray(to, int(n)));
        // Relative to the folder the link is in, as the system reads it.
        path = QDir::isAbsolutePath(next) ? next : path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + next;
    }
    error = QStringLiteral("The link ") + target + QStringLiteral(" could not be followed.");
    return false;
}

QString AccountName(uid_t uid)
{
    struct passwd entry {}, *found = nullptr;
    char buffer[4096];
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

// Gives the copy that replaces a file the file's owner and group where the
// system allows (both; else the group alone, which a user may give to a file
// when a member of it), so that the accounts that wrote the file through
// them still can. Answers what could not be kept, for the log once the copy
// is in place; empty when nothing was lost.
QString KeepOwnerAndGroup(const QString &copy, const struct stat &old)
{
    const QByteArray path = QFile::encodeName(copy);
    struct stat now {};
    if (::stat(path.constData(), &now) != 0)
        return QString();
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return QString();
    if (::chown(path.constData(), old.st_uid, old.st_gid) == 0)
        return QString();
    if (now.st_gid != old.st_gid && ::chown(path.constData(), uid_t(-1), old.st_gid) == 0)
        now.st_gid = old.st_gid;
    const bool ownerLost = now.st_uid != old.st_uid;
    const bool groupLost = now.st_gid != old.st_gid;
    const QString lost = ownerLost && groupLost ? QStringLiteral("its owner and group")
                         : ownerLost            ? QStringLiteral("its owner")
                                                : QStringLiteral("its group");
    return QStringLiteral("could not keep ") + lost + QStringLiteral(": it had owner ") + AccountName(old.st_uid)
           + QStringLiteral(" and group ") + GroupName(old.st_gid) + QStringLiteral(", it has owner ")
           + AccountName(now.st_uid) + QStringLiteral(" and group ") + GroupName(now.st_gid);
}

// How a target is written.
enum class TargetWay { Replace, InPlace };

// Missing or "not a database" after SQLite's own hot-journal recovery:
// replaced; anything SQLite can work with: in place.
bool ClassifyTarget(const QString &target, TargetWay &way, QString &error)
{
    const QFileInfo info(target);
    if (!info.exists()) {
        way = TargetWay::Replace;
        return true;
    }
    if (!info.isFile()) {
        error = QStringLiteral("The target ") + target + QStringLiteral(" is not a file.");
        return false;
    }
    SqliteHandle h;
    if (sqlite3_open_v2(QFile::encodeName(target).constData(), &h.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = ErrorOf(h.db);
        return false;
    }
    sqlite3_busy_timeout(h.db, 10000);
    int rc = SQLITE_OK;
    FirstValue(h.db, "SELECT COUNT(*) FROM sqlite_master", rc);
    if ((rc & 0xff) == SQLITE_NOTADB) {
        way = TargetWay::Replace;
        return true;
    }
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED || (rc & 0xff) == SQLITE_CANTOPEN
        || (rc & 0xff) == SQLITE_IOERR || (rc & 0xff) == SQLITE_PERM || (rc & 0xff) == SQLITE_READONLY) {
        error = ErrorOf(h.db);
        return false;
    }
    // A readable schedule, or a damaged one: its users may hold it open.
    way = TargetWay::InPlace;
    return true;
}

// The mode the new file gets: a replaced target keeps its own; a new one
// takes the source's, less what the user's umask took off the fresh file
// (as a plain file copy does), so other accounts open a copy of a shared
// schedule as they open the schedule.
mode_t ModeForReplacement(const QString &source, const QString &target, mode_t fresh)
{
    bool ok = false;
    const struct stat old = StatOf(target, ok);
    if (ok)
        return old.st_mode & 07777;
    const struct stat src = StatOf(source, ok);
    if (!ok)
        return fresh & 0666;
    const mode_t masked = 0666 & ~(fresh & 0666);
    const mode_t maskedExec = (masked & 0444) >> 2;
    return src.st_mode & 0777 & ~masked & ~maskedExec;
}

// A new empty file beside the target, named for this computer and process
// so that a killed copy's is found again, removed unless kept.
struct TempBeside {
    QString path;
    mode_t freshMode = 0600;
    bool keep = false;
    // What the copy could not keep of the owner and group of the file it
    // replaces (logged once it has).
    QString ownerLost;
    ~TempBeside()
    {
        if (keep || path.isEmpty())
            return;
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-journal"));
    }
    bool make(const QString &target, DatabaseCopyFailure *failure)
    {
        const QString folder = QFileInfo(target).absolutePath();
        const QString candidate = OwnedTemporaryPath(folder, kCopyTemporaryPrefix);
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return Fail(failure, DatabaseCopyFailureKind::Failed,
                        QStringLiteral("Could not create a file in ") + folder + QStringLiteral(": ")
                            + QString::fromLocal8Bit(std::strerror(errno)));
        path = candidate;
        struct stat fresh {};
        if (::fstat(fd, &fresh) == 0)
            freshMode = fresh.st_mode;
        ::close(fd);
        return true;
    }
};

// The copy given what the file it will replace had (its owner and group
// where allowed, then its mode: a change of owner may clear set-id bits), or
// for a new file the source's mode as ModeForReplacement gives it.
bool PrepareReplacement(const QString &source, const QString &target, TempBeside &temp)
{
    bool exists = false;
    const struct stat old = StatOf(target, exists);
    if (exists)
        temp.ownerLost = KeepOwnerAndGroup(temp.path, old);
    return ::chmod(QFile::encodeName(temp.path).constData(), ModeForReplacement(source, target, temp.freshMode)) == 0;
}

// The source's bytes taken under its read lock into a file beside the
// target, and, when asked, checked there: the check of the copy is the
// check of the source as it was read, so a failure refuses the source. A
// copy that will replace the target is flushed to disk while it is checked.
bool TakeSnapshot(const QString &source, const QString &target, bool check, TargetWay way, TempBeside &temp,
                  DatabaseCopyFailure *failure)
{
    if (!temp.make(target, failure))
        return false;
    QString error;
    if (!SnapshotSqliteFile(source, temp.path, &error))
        return Fail(failure, DatabaseCopyFailureKind::Failed, error);
    std::future<bool> synced;
    if (way == TargetWay::Replace) {
        if (!PrepareReplacement(source, target, temp))
            return Fail(failure, DatabaseCopyFailureKind::Failed,
                        QStringLiteral("The copy's permissions could not be set."));
        synced = std::async(std::launch::async, [path = temp.path] { return SyncPath(path, false); });
    }
    if (check) {
        // No one else writes the copy: its tables are checked side by side.
        const QString problem = ScheduleFileProblem(temp.path, QuickCheckPassesOnThreads(temp.path));
        if (!problem.isEmpty()) {
            if (synced.valid())
                synced.wait();
            return Fail(failure, DatabaseCopyFailureKind::SourceRefused, problem);
        }
    }
    if (synced.valid() && !synced.get())
        return Fail(failure, DatabaseCopyFailureKind::Failed, QStringLiteral("The copy could not be flushed to disk."));
    return true;
}

std::atomic<bool> FailNextReplacement{false};

// The checked and flushed copy put in the target's place.
bool WriteReplacement(TempBeside &temp, const QString &target, DatabaseCopyFailure *failure)
{
    // The next opener would roll a stale journal of the target's name into
    // the new file.
    const QString journal = target + QStringLiteral("-journal");
    if (QFileInfo::exists(journal) && !QFile::remove(journal))
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    QStringLiteral("The old journal ") + journal + QStringLiteral(" could not be removed."));
    if (FailNextReplacement.exchange(false)
        || ::rename(QFile::encodeName(temp.path).constData(), QFile::encodeName(target).constData()) != 0)
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    QStringLiteral("The copy could not be renamed to ") + target + QStringLiteral("."));
    temp.keep = true;
    SyncPath(QFileInfo(target).absolutePath(), true);
    // A sound file beats a damaged one even when the system keeps the
    // restoring user from giving it its owner: said where it can be found.
    if (!temp.ownerLost.isEmpty())
        qCWarning(lcDatabaseCopy).noquote() << "the file" << target << temp.ownerLost;
    return true;
}

// What SQLite finds wrong with the target itself when it reads it: a
// reason when it is damaged (malformed, or not a database), empty when it
// reads as sound or could not be read for another cause (busy, locked).
QString TargetDamage(const QString &target)
{
    SqliteHandle h;
    QString error;
    if (!OpenExisting(h, target, error))
        return QString();
    int rc = SQLITE_OK;
    const QString result = FirstValue(h.db, "PRAGMA quick_check", rc);
    if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
        return ErrorOf(h.db);
    if (rc == SQLITE_OK && result != QLatin1String("ok"))
        return QStringLiteral("Integrity check failed: ") + result;
    return QString();
}

// A damaged target the in-place write could not get through: the checked
// copy, synced, renamed over it.
bool ReplaceDamagedTarget(const QString &source, const QString &target, const QString &damage, TempBeside &temp,
                          DatabaseCopyFailure *failure)
{
    const QString damaged = QStringLiteral("The file ") + target + QStringLiteral(" is damaged (") + damage
                            + QStringLiteral(") and could not be replaced: ");
    if (!PrepareReplacement(source, target, temp))
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    damaged + QStringLiteral("The copy's permissions could not be set."));
    if (!SyncPath(temp.path, false))
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    damaged + QStringLiteral("The copy could not be flushed to disk."));
    if (!WriteReplacement(temp, target, failure)) {
        if (failure)
            failure->reason = damaged + failure->reason;
        return false;
    }
    qCWarning(lcDatabaseCopy).noquote() << "the damaged file" << target << "(" + damage + ")"
                                        << "was replaced by a copy of" << source;
    return true;
}

// The copy over a target whose links were followed: what a killed copy left
// beside it goes first, then it is replaced or written in place.
bool CopyOverFollowedTarget(const QString &source, const QString &target, bool check, DatabaseCopyFailure *failure)
{
    RemoveStaleTemporaries(QFileInfo(target).absolutePath(), kCopyTemporaryPrefix);

    TargetWay way = TargetWay::InPlace;
    QString error;
    if (!ClassifyTarget(target, way, error))
        return Fail(failure, DatabaseCopyFailureKind::Failed, error);
    TempBeside temp;
    if (!TakeSnapshot(source, target, check, way, temp, failure))
        return false;
    if (way == TargetWay::Replace)
        return WriteReplacement(temp, target, failure);

    // The copy's own check of the target stands for the write's: the same
    // file is not checked twice.
    int code = SQLITE_OK;
    if (!WriteBackSqliteInPlace(target, temp.path, &error, nullptr, false, std::nullopt, &code)) {
        // The source passed its check, so a malformed file met on the way is
        // the target's own damage: no write in place gets through it, the
        // checked copy replaces it.
        if (check && ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB)) {
            const QString damage = TargetDamage(target);
            if (!damage.isEmpty())
                return ReplaceDamagedTarget(source, target, damage, temp, failure);
        }
        return Fail(failure, DatabaseCopyFailureKind::Failed, error);
    }
    // The snapshot passed its check: a target holding the same pages passes
    // it too. It is checked itself only when it holds anything else (another
    // user wrote it meanwhile) or its pages are not all in the file.
    if (check && !SqliteFileMatchesImage(target, temp.path)) {
        const QString problem = ScheduleFileProblem(target);
        if (!problem.isEmpty())
            return Fail(failure, DatabaseCopyFailureKind::TargetChanged, problem);
    }
    return true;
}

} // namespace

void InjectReplacementFailure(bool on)
{
    FailNextReplacement = on;
}

QString DatabaseCopyFailure::kindText() const
{
    switch (kind) {
    case DatabaseCopyFailureKind::None: return QString();
    case DatabaseCopyFailureKind::SourceRefused: return QStringLiteral("source refused");
    case DatabaseCopyFailureKind::Failed: return QStringLiteral("failed");
    case DatabaseCopyFailureKind::TargetChanged: return QStringLiteral("target changed");
    }
    return QString();
}

bool SameDatabaseFile(const QString &a, const QString &b)
{
    if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath()))
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    if (!ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath())
        return true;
    bool okA = false, okB = false;
    const struct stat sa = StatOf(a, okA);
    const struct stat sb = StatOf(b, okB);
    return okA && okB && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString ScheduleFileProblem(const QString &path, bool quickCheckPassed)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("The file ") + path + QStringLiteral(" does not exist.");
    SqliteHandle h;
    QString error;
    if (!OpenExisting(h, path, error))
        return error;
    return ProblemOfOpen(h.db, quickCheckPassed);
}

bool CopyDatabaseFile(const QString &source, const QString &target, bool check, DatabaseCopyFailure *failure)
{
    if (failure)
        *failure = DatabaseCopyFailure();
    if (source.isEmpty() || target.isEmpty())
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused, QStringLiteral("No file was named."));
    if (!QFileInfo(source).isFile())
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused,
                    QStringLiteral("The file ") + source + QStringLiteral(" does not exist."));
    if (SameDatabaseFile(source, target))
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused,
                    QStringLiteral("The file ") + source + QStringLiteral(" cannot be copied onto itself."));
    {
        // Opened once ahead: a writer's hot journal is rolled back first. The
        // full check runs on the copy taken below, not under the source's lock.
        SqliteHandle h;
        QString error;
        if (!OpenExisting(h, source, error))
            return Fail(failure, DatabaseCopyFailureKind::SourceRefused, error);
        int rc = SQLITE_OK;
        FirstValue(h.db, "PRAGMA schema_version", rc);
        if (check && rc != SQLITE_OK)
            return Fail(failure, DatabaseCopyFailureKind::SourceRefused,
                        (rc & 0xff) == SQLITE_NOTADB ? QStringLiteral("It is not a database file.") : ErrorOf(h.db));
    }

    // A link is followed before anything is written: what it leads to is
    // the file the other users open.
    QString error;
    QString followed;
    if (!FollowLinks(target, followed, error))
        return Fail(failure, DatabaseCopyFailureKind::Failed, error);
    return CopyOverFollowedTarget(source, followed, check, failure);
}

QString CompactionTemporaryPrefix()
{
    return QStringLiteral("TarnwickCompact");
}

int RemoveStaleScheduleTemporaries(const QString &folder)
{
    return RemoveStaleTemporaries(folder, kCopyTemporaryPrefix)
           + RemoveStaleTemporaries(folder, CompactionTemporaryPrefix());
}
