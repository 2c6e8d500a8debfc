#include "datastore/SqliteInPlace.h"

#include "datastore/SqliteBufferedVfs.h"
#include "datastore/SqliteHandle.h"
#include "datastore/WriteRight.h"
#include "platform/db/HeldSqliteVfs.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <atomic>
#include <functional>
#include <tuple>
#include <vector>

namespace {

bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString LastError(sqlite3 *db)
{
    return SqliteErrorText(db);
}

// Every file on the held VFS (or the buffered one over it): a held name
// stays in its folder, a plain one is refused when it holds a link.
bool OpenFile(SqliteHandle &h, const SqliteFileName &file, int flags, QString *error, const char *vfs = nullptr)
{
    if (!vfs)
        vfs = HeldSqliteVfsName();
    if (!vfs || (file.folder && !file.folder->procReachable()))
        return Fail(error, QStringLiteral("The file ") + file.shown
                               + QStringLiteral(" cannot be opened inside its folder: /proc is not available."));
    h.folder = file.folder;
    // A refusal an earlier statement survived is not this opening's.
    ClearHeldSqliteRefusal();
    if (sqlite3_open_v2(QFile::encodeName(file.open()).constData(), &h.db, flags, vfs) != SQLITE_OK)
        return Fail(error, LastError(h.db));
    sqlite3_busy_timeout(h.db, 10000);
    return true;
}

// A regular file at the name (a held one not followed).
bool IsFile(const SqliteFileName &file, struct stat *out = nullptr)
{
    struct stat st {};
    const bool ok = file.stat(&st) && S_ISREG(st.st_mode);
    if (ok && out)
        *out = st;
    return ok;
}

bool IntegrityOk(sqlite3 *db, QString *error)
{
    sqlite3_stmt *st = nullptr;
    ClearHeldSqliteRefusal();
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
        return Fail(error, LastError(db));
    QString first;
    const int rc = SqliteStep(st);
    if (rc == SQLITE_ROW)
        first = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    else
        first = LastError(db);
    sqlite3_finalize(st);
    if (first != QLatin1String("ok"))
        return Fail(error, IntegrityCheckFailedText + QStringLiteral(": ") + first);
    return true;
}

std::atomic<int> FailAfterPages{-1};

constexpr sqlite3_int64 kReadChunk = sqlite3_int64(1) << 20;

// A buffer of at least size bytes, filled from the file once before the read
// lock is taken (what it holds is read again under the lock). Memory new to
// the process is slow the first time the kernel copies into it, on some
// virtual machines even after the process wrote every page: filled by the
// same kind of read, the read under the lock copies into memory already
// mapped for it.
void PrepareReadBuffer(QByteArray &buffer, sqlite3_int64 size, sqlite3_file *file, sqlite3_int64 fileSize)
{
    if (buffer.size() < size)
        buffer = QByteArray(qsizetype(size), Qt::Uninitialized);
    const sqlite3_int64 end = std::min<sqlite3_int64>(fileSize, buffer.size());
    for (sqlite3_int64 at = 0; at < end; at += kReadChunk) {
        const int n = int(std::min(kReadChunk, end - at));
        if (file->pMethods->xRead(file, buffer.data() + at, n, at) != SQLITE_OK)
            break;
    }
}

// Called once the target's write lock is held, before any page is copied:
// false (with the reason in error) stops the copy with the target untouched.
using WhenLocked = std::function<bool(QString *error)>;

// One backup pass from one open file into another. code gets SQLite's result
// of a failed step (SQLITE_ERROR for a failure of whenLocked or of the
// injection).
bool Copy(sqlite3 *to, sqlite3 *from, QString *error, const WhenLocked &whenLocked = {}, int *code = nullptr)
{
    if (code)
        *code = SQLITE_OK;
    auto failed = [&](int rc, const QString &text) {
        if (code)
            *code = rc;
        return Fail(error, text);
    };
    sqlite3_backup *b = sqlite3_backup_init(to, "main", from, "main");
    if (!b)
        return failed(sqlite3_errcode(to), LastError(to));
    if (whenLocked) {
        // No page yet: the target's write transaction (its exclusive lock in
        // rollback mode) and the source's page count.
        const int step = sqlite3_backup_step(b, 0);
        if (step != SQLITE_OK) {
            sqlite3_backup_finish(b);
            return failed(step, LastError(to));
        }
        if (!whenLocked(error)) {
            // Unfinished: finishing rolls the untouched target's transaction back.
            sqlite3_backup_finish(b);
            if (code)
                *code = SQLITE_ERROR;
            return false;
        }
    }
    const int failAfter = FailAfterPages.exchange(-1);
    if (failAfter >= 0) {
        const int step = failAfter > 0 ? sqlite3_backup_step(b, failAfter) : SQLITE_OK;
        if (step != SQLITE_DONE) {
            // Unfinished: finishing rolls the target's write transaction back.
            sqlite3_backup_finish(b);
            return failed(SQLITE_ERROR, QStringLiteral("The copy was interrupted after %1 pages.").arg(failAfter));
        }
        sqlite3_backup_finish(b);
        return true;
    }
    const int step = sqlite3_backup_step(b, -1);
    const int done = sqlite3_backup_finish(b);
    if (step != SQLITE_DONE || done != SQLITE_OK)
        return failed(step != SQLITE_DONE ? step : done, LastError(to));
    return true;
}

// The first 100 bytes of an open file as they are in the file, read through
// SQLite's own handle of it (so under the locks that connection holds).
bool ReadHeader(sqlite3 *db, unsigned char (&header)[100])
{
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file
           && file->pMethods && file->pMethods->xFileSize(file, &size) == SQLITE_OK && size >= 100
           && file->pMethods->xRead(file, header, 100, 0) == SQLITE_OK;
}

// Bytes 18 and 19: 1 in rollback-journal mode, 2 in WAL mode.
bool RollbackMode(const unsigned char (&header)[100])
{
    return header[18] == 1 && header[19] == 1;
}

quint32 ChangeCounter(const unsigned char (&header)[100])
{
    return quint32(header[24]) << 24 | quint32(header[25]) << 16 | quint32(header[26]) << 8 | quint32(header[27]);
}

// The change counter of the open file, read inside a read transaction: a
// crashed writer's hot journal is rolled back first, and no commit is under
// way while the header is read. Refused in WAL mode.
bool ChangeCounterOfOpen(sqlite3 *db, const QString &path, quint32 *counter, QString *error)
{
    if (SqliteExec(db, "BEGIN; SELECT COUNT(*) FROM sqlite_master;") != SQLITE_OK)
        return Fail(error, LastError(db));
    unsigned char header[100];
    const bool read = ReadHeader(db, header);
    SqliteExec(db, "COMMIT");
    if (!read)
        return Fail(error, QStringLiteral("The file ") + path + QStringLiteral(" could not be read."));
    if (!RollbackMode(header))
        return Fail(error, QStringLiteral("The file ") + path + QStringLiteral(" is in WAL mode."));
    if (counter)
        *counter = ChangeCounter(header);
    return true;
}

} // namespace

bool FileIdentityOf(int fd, SqliteFileIdentity *identity)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (identity)
        *identity = SqliteFileIdentity{st.st_dev, st.st_ino};
    return true;
}

bool SqliteOpenedIdentity(sqlite3 *db, SqliteFileIdentity *identity)
{
    return FileIdentityOf(SqliteMainDescriptor(db, SqliteBufferedVfsName(), SqliteBufferedVfsBaseFile), identity);
}

void InjectSqliteCopyFailure(int afterPages)
{
    FailAfterPages = afterPages < 0 ? -1 : afterPages;
}

bool BackupSqliteFile(const SqliteFileName &source, const SqliteFileName &target, QString *error)
{
    if (!IsFile(source))
        return Fail(error, QStringLiteral("The file ") + source.shown + QStringLiteral(" does not exist."));
    struct stat st {};
    const bool existed = target.stat(&st);
    // Never a second in-place writer: a file with content is not written here.
    if (existed && (!S_ISREG(st.st_mode) || st.st_size > 0))
        return Fail(error, QStringLiteral("The file ") + target.shown + QStringLiteral(" exists already."));
    bool ok = false;
    {
        SqliteHandle from, to;
        ok = OpenFile(from, source, SQLITE_OPEN_READONLY, error)
             && OpenFile(to, target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)
             && Copy(to.db, from.db, error);
    }
    if (!ok && !existed)
        target.remove();
    return ok;
}

bool SnapshotSqliteFile(const SqliteFileName &source, int targetFd, const SqliteFileName &target, QString *error,
                        std::optional<struct stat> expectSource)
{
    if (!IsFile(source))
        return Fail(error, QStringLiteral("The file ") + source.shown + QStringLiteral(" does not exist."));
    struct stat made {};
    if (::fstat(targetFd, &made) != 0 || !S_ISREG(made.st_mode) || made.st_size > 0)
        return Fail(error, QStringLiteral("The file ") + target.shown + QStringLiteral(" exists already."));
    SqliteHandle from;
    const int flags = (source.writable() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW;
    if (!OpenFile(from, source, flags, error))
        return false;
    // Nothing is read from a file that is not the one meant.
    SqliteFileIdentity opened;
    if (expectSource
        && (!SqliteOpenedIdentity(from.db, &opened)
            || !(opened == SqliteFileIdentity{expectSource->st_dev, expectSource->st_ino})))
        return Fail(error, QStringLiteral("The file ") + source.shown
                               + QStringLiteral(" changed while it was opened; nothing was written."));
    QString mode;
    int pageSize = 4096;
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(from.db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK
            && SqliteStep(st) == SQLITE_ROW)
            mode = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))).toLower();
        sqlite3_finalize(st);
        if (sqlite3_prepare_v2(from.db, "PRAGMA page_size", -1, &st, nullptr) == SQLITE_OK
            && SqliteStep(st) == SQLITE_ROW)
            pageSize = std::max(512, sqlite3_column_int(st, 0));
        sqlite3_finalize(st);
    }
    if (mode == QLatin1String("wal")) {
        // The file alone is not the database: through the backup.
        SqliteHandle to;
        if (!OpenFile(to, target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, error))
            return false;
        // Only into the file the caller made and holds.
        if (!SqliteOpenedIdentity(to.db, &opened) || !(opened == SqliteFileIdentity{made.st_dev, made.st_ino}))
            return Fail(error, QStringLiteral("The file ") + target.shown
                                   + QStringLiteral(" is not the file made for the copy; nothing was written."));
        return Copy(to.db, from.db, error);
    }
    QFile out;
    if (!out.open(targetFd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return Fail(error, QStringLiteral("Could not write ") + target.shown + QStringLiteral(": ") + out.errorString());
    // Read through SQLite's own handle: closing another descriptor of the
    // file would drop the read lock.
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    const QString unreadable = QStringLiteral("The file ") + source.shown + QStringLiteral(" could not be read.");
    if (sqlite3_file_control(from.db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return Fail(error, unreadable);
    // The buffer is made and filled once before the read transaction
    // begins: other writers wait for the read alone, not for the memory
    // (tens of milliseconds for a fresh buffer of this size).
    constexpr sqlite3_int64 kHeldInMemory = sqlite3_int64(256) << 20;
    QByteArray bytes;
    PrepareReadBuffer(bytes, size <= kHeldInMemory ? size : kReadChunk, file, size);
    // The schema is read and parsed before the transaction too: inside it
    // SQLite then only checks that it is unchanged.
    SqliteExec(from.db, "SELECT COUNT(*) FROM sqlite_master");
    // A read transaction: a hot journal is rolled back first, and no writer
    // changes the file until it ends, so its bytes are one consistent state.
    if (SqliteExec(from.db, "BEGIN; SELECT COUNT(*) FROM sqlite_master;") != SQLITE_OK)
        return Fail(error, LastError(from.db));
    struct EndRead {
        sqlite3 *db;
        bool open = true;
        void end()
        {
            if (open)
                SqliteExec(db, "COMMIT");
            open = false;
        }
        ~EndRead() { end(); }
    } endRead{from.db};
    // The size again: the file may have grown before the transaction began.
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return Fail(error, unreadable);
    const int failAfter = FailAfterPages.exchange(-1);
    const sqlite3_int64 limit =
        failAfter >= 0 ? std::min<sqlite3_int64>(size, sqlite3_int64(failAfter) * pageSize) : size;
    const QString unwritable = QStringLiteral("Could not write ") + target.shown + QStringLiteral(": ");
    if (limit <= kHeldInMemory) {
        // Read whole and the read ended before anything is written: other
        // writers wait for the read alone. Only a file grown meanwhile
        // makes a larger buffer under the lock.
        if (limit > bytes.size())
            bytes.resize(qsizetype(limit));
        for (sqlite3_int64 at = 0; at < limit;) {
            const int n = int(std::min<sqlite3_int64>(kReadChunk, limit - at));
            if (file->pMethods->xRead(file, bytes.data() + at, n, at) != SQLITE_OK)
                return Fail(error, unreadable);
            at += n;
        }
        endRead.end();
        if (out.write(bytes.constData(), limit) != limit)
            return Fail(error, unwritable + out.errorString());
    } else {
        for (sqlite3_int64 at = 0; at < limit;) {
            const int n = int(std::min<sqlite3_int64>(kReadChunk, limit - at));
            if (file->pMethods->xRead(file, bytes.data(), n, at) != SQLITE_OK)
                return Fail(error, unreadable);
            if (out.write(bytes.constData(), n) != n)
                return Fail(error, unwritable + out.errorString());
            at += n;
        }
        endRead.end();
    }
    if (limit < size)
        return Fail(error, QStringLiteral("The copy was interrupted after %1 pages.").arg(failAfter));
    if (!out.flush())
        return Fail(error, unwritable + out.errorString());
    return true;
}

bool ReadSqliteChangeCounter(const SqliteFileName &path, quint32 *counter, QString *error)
{
    if (!IsFile(path))
        return Fail(error, QStringLiteral("The file ") + path.shown + QStringLiteral(" does not exist."));
    SqliteHandle h;
    return OpenFile(h, path, SQLITE_OPEN_READWRITE, error) && ChangeCounterOfOpen(h.db, path.shown, counter, error);
}

bool WriteBackSqliteInPlace(const SqliteFileName &liveFile, const SqliteFileName &sourceFile, QString *error,
                            bool *committed,
                            bool integrityCheck, std::optional<quint32> unchangedSince, int *failureCode,
                            unsigned noFollow, std::optional<SqliteFileIdentity> expectLive,
                            std::optional<SqliteFileIdentity> expectSource)
{
    if (committed)
        *committed = false;
    if (failureCode)
        *failureCode = SQLITE_OK;
    if (!IsFile(liveFile))
        return Fail(error, QStringLiteral("The file ") + liveFile.shown + QStringLiteral(" does not exist."));
    // An empty source would be written whole by the step that takes the lock.
    struct stat sourceStat {};
    if (unchangedSince && (!sourceFile.stat(&sourceStat) || sourceStat.st_size < 512))
        return Fail(error, QStringLiteral("The copy ") + sourceFile.shown + QStringLiteral(" holds no page."));
    SqliteHandle live, source;
    // Both through the buffered VFS: a page copied otherwise costs four system
    // calls before the commit writes it.
    const char *vfs = SqliteBufferedVfsName();
    const int liveFlags = SQLITE_OPEN_READWRITE | (noFollow & NoFollowLive ? SQLITE_OPEN_NOFOLLOW : 0);
    const int sourceFlags = SQLITE_OPEN_READONLY | (noFollow & NoFollowSource ? SQLITE_OPEN_NOFOLLOW : 0);
    for (auto [h, path, flags] :
         {std::tuple{&live, &liveFile, liveFlags}, std::tuple{&source, &sourceFile, sourceFlags}})
        if (!OpenFile(*h, *path, flags, error, vfs)) {
            if (failureCode)
                *failureCode = sqlite3_errcode(h->db);
            return false;
        }
    // Either name may have been swapped since the caller took its file: the
    // files SQLite holds open are the ones meant, or nothing is written.
    for (auto [h, path, expected] :
         {std::tuple{&live, &liveFile, &expectLive}, std::tuple{&source, &sourceFile, &expectSource}}) {
        SqliteFileIdentity opened;
        if (*expected && (!SqliteOpenedIdentity(h->db, &opened) || !(opened == **expected))) {
            if (failureCode)
                *failureCode = SQLITE_ERROR;
            return Fail(error, QStringLiteral("The file ") + path->shown
                                   + QStringLiteral(" is not the file its copy was taken for; it was left as it was."));
        }
    }
    // Page by page into the same file, in one write transaction of it; the
    // pages held in memory until the commit rather than spilled (each spill
    // syncs the journal once more).
    SqliteExec(live.db, "PRAGMA cache_size=-262144");
    // With the live file's write lock held no one commits to it any more:
    // a counter still as it was means nothing was committed since.
    WhenLocked unchanged;
    if (unchangedSince)
        unchanged = [&](QString *why) {
            unsigned char header[100];
            if (!ReadHeader(live.db, header))
                return Fail(why, QStringLiteral("The file ") + liveFile.shown + QStringLiteral(" could not be read."));
            if (!RollbackMode(header))
                return Fail(why, QStringLiteral("The file ") + liveFile.shown + QStringLiteral(" is in WAL mode."));
            if (ChangeCounter(header) != *unchangedSince)
                return Fail(why, QStringLiteral("The file ") + liveFile.shown
                                     + QStringLiteral(" was changed by another user after its copy was taken; "
                                                      "it was left as it was."));
            return true;
        };
    if (!Copy(live.db, source.db, error, unchanged, failureCode))
        return false;
    if (committed)
        *committed = true;
    return !integrityCheck || IntegrityOk(live.db, error);
}

bool SqliteFileMatchesImage(const SqliteFileName &liveFile, int imageFd, std::optional<SqliteFileIdentity> expected)
{
    struct stat image {};
    if (imageFd < 0 || ::fstat(imageFd, &image) != 0 || !S_ISREG(image.st_mode) || !IsFile(liveFile))
        return false;
    SqliteHandle live;
    const int flags = liveFile.writable() ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (!OpenFile(live, liveFile, flags | SQLITE_OPEN_NOFOLLOW, nullptr))
        return false;
    // Before the first read, which may roll a journal back into it.
    SqliteFileIdentity opened;
    if (expected && (!SqliteOpenedIdentity(live.db, &opened) || !(opened == *expected)))
        return false;
    {
        // In WAL mode the file alone is not the database.
        sqlite3_stmt *st = nullptr;
        QByteArray mode;
        if (sqlite3_prepare_v2(live.db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK
            && SqliteStep(st) == SQLITE_ROW)
            mode = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))).toLower();
        sqlite3_finalize(st);
        if (mode.isEmpty() || mode == "wal")
            return false;
    }
    // One read transaction: the file is one state while it is read.
    if (SqliteExec(live.db, "BEGIN; SELECT COUNT(*) FROM sqlite_master;") != SQLITE_OK)
        return false;
    struct EndRead {
        sqlite3 *db;
        ~EndRead() { SqliteExec(db, "COMMIT"); }
    } endRead{live.db};
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(live.db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK || size != image.st_size
        || size < 100)
        return false;
    constexpr sqlite3_int64 kChunk = sqlite3_int64(1) << 20;
    QByteArray mine(qsizetype(std::min(kChunk, size)), Qt::Uninitialized);
    QByteArray theirs(mine.size(), Qt::Uninitialized);
    for (sqlite3_int64 at = 0; at < size;) {
        const int n = int(std::min(kChunk, size - at));
        if (file->pMethods->xRead(file, mine.data(), n, at) != SQLITE_OK
            || ::pread(imageFd, theirs.data(), size_t(n), off_t(at)) != n)
            return false;
        if (at == 0) {
            // What the write into the live file sets in its header: the
            // change counter, the schema cookie, the number the version
            // stamp is valid for and SQLite's version.
            for (const auto &[from, to] : {std::pair{24, 28}, std::pair{40, 44}, std::pair{92, 100}})
                for (int i = from; i < to; ++i)
                    mine[i] = theirs[i] = 0;
        }
        if (std::memcmp(mine.constData(), theirs.constData(), size_t(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

bool SqliteFileIntegrityOk(const SqliteFileName &path, QString *error, bool noFollow)
{
    SqliteHandle h;
    if (!OpenFile(h, path, SQLITE_OPEN_READONLY | (noFollow ? SQLITE_OPEN_NOFOLLOW : 0), error))
        return false;
    return IntegrityOk(h.db, error);
}

bool VacuumSqliteFileInto(const SqliteFileName &path, const SqliteFileName &target, QString *error,
                          quint32 *counter, SqliteFileIdentity *identity, std::optional<SqliteFileIdentity> expected)
{
    // VACUUM INTO attaches the target with the file's own open flags.
    SqliteHandle src;
    if (!OpenFile(src, path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, error))
        return false;
    // The file is known before anything reads it (a read may roll its journal back).
    SqliteFileIdentity opened;
    if ((identity || expected) && !SqliteOpenedIdentity(src.db, &opened))
        return Fail(error, QStringLiteral("The file ") + path.shown + QStringLiteral(" could not be identified."));
    if (expected && !(opened == *expected))
        return Fail(error, QStringLiteral("The file ") + path.shown
                               + QStringLiteral(" changed while it was opened; nothing was written."));
    if (identity)
        *identity = opened;
    if (counter && !ChangeCounterOfOpen(src.db, path.shown, counter, error))
        return false;
    sqlite3_stmt *st = nullptr;
    ClearHeldSqliteRefusal();
    if (sqlite3_prepare_v2(src.db, "VACUUM INTO ?", -1, &st, nullptr) != SQLITE_OK)
        return Fail(error, LastError(src.db));
    // A held target's /proc name: the attachment goes through the same VFS.
    const QByteArray targetName = QFile::encodeName(target.open());
    sqlite3_bind_text(st, 1, targetName.constData(), targetName.size(), SQLITE_TRANSIENT);
    const int rc = SqliteStep(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        // SQLite's own text names the attached target by the name it was given.
        QString why = LastError(src.db);
        for (const SqliteFileName *f : {&target, &path})
            if (f->folder)
                why.replace(f->open(), f->shown);
        return Fail(error, why);
    }
    return true;
}
