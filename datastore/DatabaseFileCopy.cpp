#include "datastore/DatabaseFileCopy.h"

#include "datastore/SqliteHandle.h"
#include "datastore/SqliteInPlace.h"
#include "datastore/SqliteQuickCheck.h"
#include "datastore/WriteRight.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "platform/db/HeldSqliteVfs.h"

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
#include <optional>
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
    return SqliteErrorText(db);
}

// The file's status: the name itself in its held folder, a link not
// followed.
bool StatAt(const TrustedPath &at, struct stat *st)
{
    return at.folder && at.folder->statAt(at.name, st);
}

bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an existing file on the held VFS (a held name in its folder, a
// plain one refused when it holds a link); read-write where allowed, so
// that SQLite rolls a hot journal left by a crashed writer back before
// anything is read. expected: the file the walk found; another one opened
// meanwhile is refused before anything is read or written.
bool OpenExisting(SqliteHandle &h, const SqliteFileName &file, QString &error,
                  std::optional<struct stat> expected = std::nullopt)
{
    const char *vfs = HeldSqliteVfsName();
    const QString problem = HeldSqliteVfsProblem();
    if (!problem.isEmpty() || (file.folder && !file.folder->procReachable())) {
        error = QStringLiteral("The file ") + file.shown + QStringLiteral(" cannot be opened inside its folder: ")
                + (problem.isEmpty() ? QStringLiteral("/proc is not available.") : problem);
        return false;
    }
    h.folder = file.folder;
    const int flags = (file.writable() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW;
    // A refusal an earlier statement survived is not this opening's.
    ClearHeldSqliteRefusal();
    if (sqlite3_open_v2(QFile::encodeName(file.open()).constData(), &h.db, flags, vfs) != SQLITE_OK) {
        error = ErrorOf(h.db);
        return false;
    }
    if (expected && !SqliteOpenedFileIs(h.db, *expected)) {
        error = QStringLiteral("The file ") + file.shown
                + QStringLiteral(" changed while it was opened; nothing was written.");
        return false;
    }
    sqlite3_busy_timeout(h.db, 10000);
    return true;
}

// The first column of the first row of a statement; rc gets SQLite's code.
QString FirstValue(sqlite3 *db, const char *sql, int &rc)
{
    sqlite3_stmt *st = nullptr;
    ClearHeldSqliteRefusal();
    rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK)
        return QString();
    QString out;
    rc = SqliteStep(st);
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
        return IntegrityCheckFailedText + QStringLiteral(": ") + result;
    const QString jobs = FirstValue(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'JobHeader' COLLATE NOCASE", rc);
    if (rc != SQLITE_OK)
        return ErrorOf(db);
    if (jobs.isEmpty())
        return QStringLiteral("It holds no JobHeader table.");
    return QString();
}

QString ProblemOfFile(const SqliteFileName &file, bool quickCheckPassed, std::optional<struct stat> expected)
{
    struct stat st {};
    if (!file.stat(&st) || !S_ISREG(st.st_mode))
        return QStringLiteral("The file ") + file.shown + QStringLiteral(" does not exist.");
    SqliteHandle h;
    QString error;
    if (!OpenExisting(h, file, error, expected))
        return error;
    return ProblemOfOpen(h.db, quickCheckPassed);
}

// The source of a copy: its name in the folder its walk holds, and the file
// the walk found there.
struct Source {
    SqliteFileName file;
    struct stat st {};
};

QString Joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Gives the copy that replaces a file the file's owner and group where the
// system allows (both; else the group alone, which a user may give to a file
// when a member of it), so that the accounts that wrote the file through
// them still can. Answers what could not be kept, for the log once the copy
// is in place; empty when nothing was lost.
QString KeepOwnerAndGroup(int fd, const struct stat &old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return QString();
    if (now.st_uid == old.st_uid && now.st_gid == old.st_gid)
        return QString();
    if (::fchown(fd, old.st_uid, old.st_gid) == 0)
        return QString();
    if (now.st_gid != old.st_gid && ::fchown(fd, uid_t(-1), old.st_gid) == 0)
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

// --- temporaries ---------------------------------------------------------------

std::function<void(DatabaseCopySeam, const QString &)> &Seam()
{
    static std::function<void(DatabaseCopySeam, const QString &)> seam;
    return seam;
}

void AtSeam(DatabaseCopySeam at, const QString &name)
{
    if (Seam())
        Seam()(at, name);
}

// A new empty file in a folder with no link in its name, named for this
// computer and process so that a killed copy's is found again; held open
// and used through its descriptor, removed unless kept (and only while its
// name still holds it).
// A new empty file in the held folder, named for this computer and process
// so that a killed copy's is found again; held open and used through its
// descriptor, removed unless kept (and only while its name still holds it).
struct TempBeside {
    HeldFolderPtr folder;
    QString name;
    int fd = -1;
    mode_t freshMode = 0666;  // a new file's mode here: 0666 less the umask
    bool keep = false;
    // What the copy could not keep of the owner and group of the file it
    // replaces (logged once it has).
    QString ownerLost;
    TempBeside() = default;
    TempBeside(const TempBeside &) = delete;
    TempBeside &operator=(const TempBeside &) = delete;
    ~TempBeside()
    {
        if (!keep && folder && !name.isEmpty() && NameHoldsFileAt(*folder, name, fd)) {
            folder->removeAt(name);
            folder->removeAt(name + QStringLiteral("-journal"));
        }
        if (fd >= 0)
            ::close(fd);
    }
    // Its name for messages and the seams.
    QString path() const { return folder ? folder->shown(name) : QString(); }
    // What SQLite is given.
    SqliteFileName file() const { return SqliteFileName(folder, name); }
    bool make(const HeldFolderPtr &in, DatabaseCopyFailure *failure)
    {
        fd = CreateOwnedTemporaryAt(*in, kCopyTemporaryPrefix, &name);
        if (fd < 0)
            return Fail(failure, DatabaseCopyFailureKind::Failed,
                        QStringLiteral("Could not create a file in ") + in->path() + QStringLiteral(": ")
                            + QString::fromLocal8Bit(std::strerror(errno)));
        folder = in;
        freshMode = NewFileMode();
        return true;
    }
    // False, the temporary left where it is for the stale clean-up, when
    // its name no longer holds the file written.
    bool confirm(DatabaseCopyFailure *failure)
    {
        if (NameHoldsFileAt(*folder, name, fd))
            return true;
        keep = true;
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    QStringLiteral("The temporary file ") + path()
                        + QStringLiteral(" was replaced by another account; nothing was written."));
    }
    // The file as the descriptor holds it.
    std::optional<struct stat> status() const
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return std::nullopt;
        return st;
    }
};

// How a target is written.
enum class TargetWay { Replace, InPlace };

// A resolved live target: missing or "not a database" after SQLite's own
// hot-journal recovery: replaced; anything SQLite can work with: in place.
// st gets what is at the name now (the walk's file, or the copy refuses).
bool ClassifyTarget(const TrustedPath &target, TargetWay &way, struct stat &st, QString &error)
{
    if (!StatAt(target, &st)) {
        if (errno == ENOENT) {
            way = TargetWay::Replace;
            return true;
        }
        error = QStringLiteral("The target ") + target.path + QStringLiteral(" is not a file.");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("The target ") + target.path + QStringLiteral(" is not a file.");
        return false;
    }
    if (!target.missing && !SameFile(st, target.st)) {
        error = QStringLiteral("The file ") + target.path
                + QStringLiteral(" changed while it was opened; nothing was written.");
        return false;
    }
    SqliteHandle h;
    const char *vfs = HeldSqliteVfsName();
    const QString problem = HeldSqliteVfsProblem();
    h.folder = target.folder;
    if (!problem.isEmpty() || !target.folder->procReachable()) {
        error = QStringLiteral("The file ") + target.path + QStringLiteral(" cannot be opened inside its folder: ")
                + (problem.isEmpty() ? QStringLiteral("/proc is not available.") : problem);
        return false;
    }
    // A refusal an earlier statement survived is not this opening's.
    ClearHeldSqliteRefusal();
    if (sqlite3_open_v2(QFile::encodeName(target.heldPath()).constData(), &h.db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, vfs)
        != SQLITE_OK) {
        error = ErrorOf(h.db);
        return false;
    }
    if (!SqliteOpenedFileIs(h.db, st)) {
        error = QStringLiteral("The file ") + target.path
                + QStringLiteral(" changed while it was opened; nothing was written.");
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

// A new file's mode: the source's, less what the user's umask took off the
// fresh file (as a plain file copy does), so other accounts open a copy of a
// shared schedule as they open the schedule.
mode_t ModeForNewFile(const Source &source, mode_t fresh)
{
    const mode_t masked = 0666 & ~(fresh & 0666);
    const mode_t maskedExec = (masked & 0444) >> 2;
    return source.st.st_mode & 0777 & ~masked & ~maskedExec;
}

// The copy given, through its descriptor, what the file it will replace had
// (its owner and group where allowed, then its mode: a change of owner may
// clear set-id bits), or a new file's mode. replaced: what is at the
// target's name (not followed), none for a missing one or a copy to a name.
bool PrepareReplacement(const Source &source, const struct stat *replaced, TempBeside &temp)
{
    if (replaced)
        temp.ownerLost = KeepOwnerAndGroup(temp.fd, *replaced);
    const mode_t mode = replaced ? replaced->st_mode & 0777 : ModeForNewFile(source, temp.freshMode);
    if (::fchmod(temp.fd, mode) == 0)
        return true;
    // A share that decides every file's mode: the copy is kept when what it
    // shows grants no more than asked or than the file it copies grants.
    struct stat shown {};
    const mode_t granted = mode | (source.st.st_mode & 0777);
    return FileSystemKeepsItsAccess(errno) && ::fstat(temp.fd, &shown) == 0 && (shown.st_mode & 0777 & ~granted) == 0;
}

// The source's bytes taken under its read lock into a temporary in the held
// folder, and, when asked, checked there: the check of the copy is the
// check of the source as it was read, so a failure refuses the source. A
// copy that will replace a file is given its owner and mode, and flushed to
// disk while it is checked. replace: none for a copy written in place.
bool TakeSnapshot(const Source &source, const HeldFolderPtr &folder, bool check,
                  std::optional<const struct stat *> replace, TempBeside &temp, DatabaseCopyFailure *failure)
{
    if (!temp.make(folder, failure))
        return false;
    QString error;
    if (!SnapshotSqliteFile(source.file, temp.fd, temp.file(), &error, source.st))
        return Fail(failure, DatabaseCopyFailureKind::Failed, error);
    AtSeam(DatabaseCopySeam::TemporaryWritten, temp.path());
    std::future<bool> synced;
    if (replace) {
        if (!PrepareReplacement(source, *replace, temp))
            return Fail(failure, DatabaseCopyFailureKind::Failed,
                        QStringLiteral("The copy's permissions could not be set."));
        synced = std::async(std::launch::async, [fd = temp.fd] { return ::fsync(fd) == 0; });
    }
    if (check) {
        // No one else writes the copy: its tables are checked side by side,
        // on the file the descriptor holds.
        const std::optional<struct stat> own = temp.status();
        const QString problem = own ? ProblemOfFile(temp.file(), QuickCheckPassesOnThreads(temp.file()), own)
                                    : QStringLiteral("The copy could not be read back.");
        if (!problem.isEmpty()) {
            if (synced.valid())
                synced.wait();
            // A name swapped meanwhile is no fault of the source.
            if (!temp.confirm(failure))
                return false;
            return Fail(failure, DatabaseCopyFailureKind::SourceRefused, problem);
        }
    }
    if (synced.valid() && !synced.get())
        return Fail(failure, DatabaseCopyFailureKind::Failed, QStringLiteral("The copy could not be flushed to disk."));
    AtSeam(DatabaseCopySeam::TemporaryChecked, temp.path());
    return temp.confirm(failure);
}

std::atomic<bool> FailNextReplacement{false};

// The checked and flushed copy put in the target's place: the name in the
// held folder (the temporary's own), shown as target.path.
bool WriteReplacement(TempBeside &temp, const TrustedPath &target, DatabaseCopyFailure *failure)
{
    const HeldFolder &folder = *target.folder;
    // The next opener would roll a stale journal or write-ahead log of the
    // target's name into the new file.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString name = target.name + QLatin1String(suffix);
        if (!folder.removeAt(name) && errno != ENOENT)
            return Fail(failure, DatabaseCopyFailureKind::Failed,
                        QStringLiteral("The old ") + target.path + QLatin1String(suffix)
                            + QStringLiteral(" could not be removed."));
    }
    if (!temp.confirm(failure))
        return false;
    if (FailNextReplacement.exchange(false) || !temp.folder->renameAt(temp.name, folder, target.name))
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    QStringLiteral("The copy could not be renamed to ") + target.path + QStringLiteral("."));
    temp.keep = true;
    // Anyone who may write the folder may put another file at the name at
    // once: the copy is in place only while the name holds it.
    if (!NameHoldsFileAt(folder, target.name, temp.fd))
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    QStringLiteral("The copy renamed to ") + target.path
                        + QStringLiteral(" was replaced by another file at once."));
    folder.sync();
    // A sound file beats a damaged one even when the system keeps the
    // restoring user from giving it its owner: said where it can be found.
    if (!temp.ownerLost.isEmpty())
        qCWarning(lcDatabaseCopy).noquote() << "the file" << target.path << temp.ownerLost;
    return true;
}

// What SQLite finds wrong with the target itself when it reads it: a
// reason when it is damaged (malformed, or not a database), empty when it
// reads as sound or could not be read for another cause (busy, locked).
QString TargetDamage(const TrustedPath &target, const struct stat &st)
{
    SqliteHandle h;
    QString error;
    if (!OpenExisting(h, SqliteFileName::Of(target), error, st))
        return QString();
    int rc = SQLITE_OK;
    const QString result = FirstValue(h.db, "PRAGMA quick_check", rc);
    if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
        return ErrorOf(h.db);
    if (rc == SQLITE_OK && result != QLatin1String("ok"))
        return IntegrityCheckFailedText + QStringLiteral(": ") + result;
    return QString();
}

// A damaged target the in-place write could not get through: the checked
// copy, synced, renamed over it.
bool ReplaceDamagedTarget(const Source &source, const TrustedPath &target, const QString &damage, TempBeside &temp,
                          DatabaseCopyFailure *failure)
{
    const QString damaged = QStringLiteral("The file ") + target.path + QStringLiteral(" is damaged (") + damage
                            + QStringLiteral(") and could not be replaced: ");
    struct stat old {};
    const bool exists = StatAt(target, &old);
    if (!PrepareReplacement(source, exists && S_ISREG(old.st_mode) ? &old : nullptr, temp))
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    damaged + QStringLiteral("The copy's permissions could not be set."));
    if (::fsync(temp.fd) != 0)
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    damaged + QStringLiteral("The copy could not be flushed to disk."));
    if (!WriteReplacement(temp, target, failure)) {
        if (failure)
            failure->reason = damaged + failure->reason;
        return false;
    }
    qCWarning(lcDatabaseCopy).noquote() << "the damaged file" << target.path << "(" + damage + ")"
                                        << "was replaced by a copy of" << source.file.shown;
    return true;
}

// The copy over a live target whose links were resolved and whose folder is
// held: what a killed copy left beside it goes first, then it is replaced or
// written in place, all in that folder.
bool CopyOverResolvedTarget(const Source &source, const TrustedPath &target, bool check,
                            DatabaseCopyFailure *failure)
{
    RemoveStaleTemporariesAt(*target.folder, kCopyTemporaryPrefix);

    TargetWay way = TargetWay::InPlace;
    struct stat live {};
    QString error;
    if (!ClassifyTarget(target, way, live, error))
        return Fail(failure, DatabaseCopyFailureKind::Failed, error);
    TempBeside temp;
    if (way == TargetWay::Replace) {
        struct stat old {};
        const bool exists = StatAt(target, &old);
        // Owner and mode only from a regular file.
        if (!TakeSnapshot(source, target.folder, check, exists && S_ISREG(old.st_mode) ? &old : nullptr, temp,
                          failure))
            return false;
        return WriteReplacement(temp, target, failure);
    }
    if (!TakeSnapshot(source, target.folder, check, std::nullopt, temp, failure))
        return false;

    // The copy's own check of the target stands for the write's: the same
    // file is not checked twice.
    int code = SQLITE_OK;
    SqliteFileIdentity own;
    if (!FileIdentityOf(temp.fd, &own))
        return Fail(failure, DatabaseCopyFailureKind::Failed, QStringLiteral("The copy could not be read back."));
    const SqliteFileName liveName = SqliteFileName::Of(target);
    if (!WriteBackSqliteInPlace(liveName, temp.file(), &error, nullptr, false, std::nullopt, &code,
                                NoFollowSource | NoFollowLive, SqliteFileIdentity{live.st_dev, live.st_ino}, own)) {
        // The source passed its check, so a malformed file met on the way is
        // the target's own damage: no write in place gets through it, the
        // checked copy replaces it.
        if (check && ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB)) {
            const QString damage = TargetDamage(target, live);
            if (!damage.isEmpty())
                return ReplaceDamagedTarget(source, target, damage, temp, failure);
        }
        return Fail(failure, DatabaseCopyFailureKind::Failed, error);
    }
    // The snapshot passed its check: a target holding the same pages passes
    // it too. It is checked itself only when it holds anything else (another
    // user wrote it meanwhile) or its pages are not all in the file.
    if (check && !SqliteFileMatchesImage(liveName, temp.fd, SqliteFileIdentity{live.st_dev, live.st_ino})) {
        const QString problem = ProblemOfFile(liveName, false, live);
        if (!problem.isEmpty())
            return Fail(failure, DatabaseCopyFailureKind::TargetChanged, problem);
    }
    return true;
}

bool CopyOverSchedule(const Source &source, const QString &target, bool check, DatabaseCopyFailure *failure)
{
    const TrustedPath live = ResolveTrustedPath(target);
    if (!live.ok()) {
        LogUntrustedLink(live, QStringLiteral("copy over ") + target);
        return Fail(failure, DatabaseCopyFailureKind::Failed, live.error);
    }
    if (!live.missing && SameFile(live.st, source.st))
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused,
                    QStringLiteral("The file ") + source.file.shown + QStringLiteral(" cannot be copied onto itself."));
    AtSeam(DatabaseCopySeam::TargetResolved, live.path);
    return CopyOverResolvedTarget(source, live, check, failure);
}

// A new file at the name in the held folder, whatever it holds: never
// written in place, never followed. shownTarget: the name as the caller gave
// it.
bool CopyToHeldName(const Source &source, const TrustedPath &resolved, const QString &shownTarget, bool check,
                    DatabaseCopyFailure *failure)
{
    // The name itself (not what a link there leads to) is the source.
    struct stat st {};
    const bool exists = StatAt(resolved, &st);
    if (exists && SameFile(st, source.st))
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused,
                    QStringLiteral("The file ") + source.file.shown + QStringLiteral(" cannot be copied onto itself."));
    if (exists && S_ISDIR(st.st_mode))
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    QStringLiteral("The target ") + shownTarget + QStringLiteral(" is not a file."));
    RemoveStaleTemporariesAt(*resolved.folder, kCopyTemporaryPrefix);
    TempBeside temp;
    if (!TakeSnapshot(source, resolved.folder, check, nullptr, temp, failure))
        return false;
    return WriteReplacement(temp, resolved, failure);
}

bool CopyToName(const Source &source, const QString &target, bool check, DatabaseCopyFailure *failure)
{
    const TrustedPath resolved = ResolveTrustedFolder(target);
    if (!resolved.ok()) {
        LogUntrustedLink(resolved, QStringLiteral("copy to ") + target);
        return Fail(failure, DatabaseCopyFailureKind::Failed, resolved.error);
    }
    return CopyToHeldName(source, resolved, target, check, failure);
}

// The source walked by the rule for links, then opened once in the folder
// its walk holds, confirmed to be the file the walk found: a writer's hot
// journal is rolled back first. The full check runs on the copy taken
// later, not under the source's lock.
bool TakeResolvedSource(const QString &sourceName, const TrustedPath &from, bool check, Source &source,
                        DatabaseCopyFailure *failure);

bool TakeSource(const QString &sourceName, bool check, Source &source, TrustedPath &from,
                DatabaseCopyFailure *failure)
{
    from = ResolveTrustedPath(sourceName);
    return TakeResolvedSource(sourceName, from, check, source, failure);
}

bool TakeResolvedSource(const QString &sourceName, const TrustedPath &from, bool check, Source &source,
                        DatabaseCopyFailure *failure)
{
    if (!from.ok()) {
        LogUntrustedLink(from, QStringLiteral("copy of ") + sourceName);
        return Fail(failure, from.untrustedLink.isEmpty() ? DatabaseCopyFailureKind::SourceRefused
                                                          : DatabaseCopyFailureKind::Failed,
                    from.error);
    }
    if (from.missing || !S_ISREG(from.st.st_mode))
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused,
                    QStringLiteral("The file ") + sourceName + QStringLiteral(" does not exist."));
    source = Source{SqliteFileName::Of(from), from.st};
    SqliteHandle h;
    QString error;
    if (!OpenExisting(h, source.file, error, source.st))
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused, error);
    int rc = SQLITE_OK;
    FirstValue(h.db, "PRAGMA schema_version", rc);
    if (check && rc != SQLITE_OK)
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused,
                    (rc & 0xff) == SQLITE_NOTADB ? QStringLiteral("It is not a database file.") : ErrorOf(h.db));
    return true;
}

} // namespace

void InjectReplacementFailure(bool on)
{
    FailNextReplacement = on;
}

void SetDatabaseCopySeam(std::function<void(DatabaseCopySeam, const QString &)> seam)
{
    Seam() = std::move(seam);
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

QString ScheduleFileProblem(const QString &path, bool quickCheckPassed)
{
    const TrustedPath resolved = ResolveTrustedPath(path);
    if (!resolved.ok()) {
        LogUntrustedLink(resolved, QStringLiteral("check of ") + path);
        return resolved.error;
    }
    if (resolved.missing || !S_ISREG(resolved.st.st_mode))
        return QStringLiteral("The file ") + resolved.path + QStringLiteral(" does not exist.");
    return ProblemOfFile(SqliteFileName::Of(resolved), quickCheckPassed, resolved.st);
}

bool CopyDatabaseFile(const QString &sourceName, const QString &target, DatabaseCopyKind kind, bool check,
                      DatabaseCopyFailure *failure)
{
    if (failure)
        *failure = DatabaseCopyFailure();
    if (sourceName.isEmpty() || target.isEmpty())
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused, QStringLiteral("No file was named."));
    Source source{QString(), {}};
    TrustedPath from;
    if (!TakeSource(sourceName, check, source, from, failure))
        return false;
    return kind == DatabaseCopyKind::ToName ? CopyToName(source, target, check, failure)
                                            : CopyOverSchedule(source, target, check, failure);
}

bool CopyDatabaseFileTo(const QString &sourceName, const HeldFolderPtr &folder, const QString &name, bool check,
                        DatabaseCopyFailure *failure)
{
    if (failure)
        *failure = DatabaseCopyFailure();
    if (sourceName.isEmpty() || !folder || name.isEmpty())
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused, QStringLiteral("No file was named."));
    Source source{QString(), {}};
    TrustedPath from;
    if (!TakeSource(sourceName, check, source, from, failure))
        return false;
    TrustedPath target;
    target.folder = folder;
    target.name = name;
    target.path = folder->shown(name);
    target.missing = !folder->statAt(name, &target.st);
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return Fail(failure, DatabaseCopyFailureKind::Failed,
                    QStringLiteral("The name ") + target.path + QStringLiteral(" names no file."));
    return CopyToHeldName(source, target, target.path, check, failure);
}

bool CopyDatabaseFileAt(const TrustedPath &from, const TrustedPath &target, DatabaseCopyKind kind, bool check,
                        DatabaseCopyFailure *failure)
{
    if (failure)
        *failure = DatabaseCopyFailure();
    if (from.path.isEmpty() || target.path.isEmpty())
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused, QStringLiteral("No file was named."));
    Source source{QString(), {}};
    if (!TakeResolvedSource(from.path, from, check, source, failure))
        return false;
    if (!target.ok()) {
        LogUntrustedLink(target, QStringLiteral("copy to ") + target.path);
        return Fail(failure, DatabaseCopyFailureKind::Failed, target.error);
    }
    if (kind == DatabaseCopyKind::ToName)
        return CopyToHeldName(source, target, target.path, check, failure);
    if (!target.missing && SameFile(target.st, source.st))
        return Fail(failure, DatabaseCopyFailureKind::SourceRefused,
                    QStringLiteral("The file ") + source.file.shown + QStringLiteral(" cannot be copied onto itself."));
    AtSeam(DatabaseCopySeam::TargetResolved, target.path);
    return CopyOverResolvedTarget(source, target, check, failure);
}

QString CompactionTemporaryPrefix()
{
    return QStringLiteral("TarnwickCompact");
}

QString NewDatabaseTemporaryPrefix()
{
    return QStringLiteral("TarnwickNew");
}

int RemoveStaleScheduleTemporaries(const QString &folder, const QString &scheduleFile)
{
    auto removeIn = [](const HeldFolder &f) {
        return RemoveStaleTemporariesAt(f, kCopyTemporaryPrefix) + RemoveStaleTemporariesAt(f, CompactionTemporaryPrefix())
               + RemoveStaleTemporariesAt(f, NewDatabaseTemporaryPrefix());
    };
    if (folder.isEmpty())
        return 0;
    const TrustedPath own = HoldTrustedFolder(folder);
    if (!own.ok()) {
        LogUntrustedLink(own, QStringLiteral("clean-up of ") + folder);
        return 0;
    }
    int removed = removeIn(*own.folder);
    if (scheduleFile.isEmpty())
        return removed;
    // A copy killed while it wrote through a trusted link left its temporary
    // beside the file the link leads to.
    const TrustedPath live = ResolveTrustedPath(Joined(folder, scheduleFile));
    struct stat there {}, here {};
    if (live.ok() && live.folder && live.folder->statSelf(&there) && own.folder->statSelf(&here)
        && !SameFile(there, here))
        removed += removeIn(*live.folder);
    return removed;
}
