#include "datastore/SqliteBufferedVfs.h"

#include "platform/db/HeldSqliteVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// The default VFS takes no single request of 128 KiB or more.
constexpr int kBlock = 1 << 16;
constexpr sqlite3_int64 kReadAlign = kBlock;

// What a layer that holds writes back may pass on of the file's own
// characteristics: with the sequential bit SQLite would skip the journal's
// sync before writing the database, and safe-append or atomic writes would
// let it skip journal work whose order this layer does not promise.
constexpr int kKeptCharacteristics =
    SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN | SQLITE_IOCAP_IMMUTABLE;

sqlite3_vfs *Base = nullptr;

struct BufferedFile {
    sqlite3_file base;
    sqlite3_file *real;
    bool gather;     // a main database, or a journal paired with one: writes gathered
    bool journal;    // a main journal: its header (offset 0) written at once
    bool readAhead;  // a main database: read ahead under a shared lock
    bool walSeen;    // the file was used in WAL mode: never read ahead again
    bool rollbackMode; // the header read under the current lock says rollback mode
    int lock;
    // The first failed flush: its bytes stay in writes, never written, and
    // every later use of the file fails with it until the file is closed.
    int error;
    // A main database's journal while that is open, and a journal's
    // database: both files of one pager, used under its connection.
    BufferedFile *pair;
    char *writes;
    sqlite3_int64 writeAt;
    int written;
    char *reads;
    sqlite3_int64 readAt;
    int read;
};

BufferedFile *Of(sqlite3_file *f)
{
    return reinterpret_cast<BufferedFile *>(f);
}

// Tests only: answers in place of sqlite3_database_file_object().
std::atomic<SqliteJournalDatabaseLookup> DatabaseLookup{nullptr};

void DropReads(BufferedFile *f)
{
    f->read = 0;
}

int Flush(BufferedFile *f);

// Before anything of a database reaches the file below, all that SQLite wrote
// to its journal before it does, whatever the sync setting.
int FlushJournal(BufferedFile *f)
{
    if (f->error)
        return f->error;
    if (f->journal || !f->pair)
        return SQLITE_OK;
    return Flush(f->pair);
}

int Flush(BufferedFile *f)
{
    if (f->error)
        return f->error;
    if (f->written == 0)
        return SQLITE_OK;
    int rc = FlushJournal(f);
    if (rc == SQLITE_OK)
        rc = f->real->pMethods->xWrite(f->real, f->writes, f->written, f->writeAt);
    if (rc != SQLITE_OK) {
        // Kept, not retried: SQLite may have taken the write as done, and a
        // database's bytes must not follow a journal that failed.
        f->error = rc;
        return rc;
    }
    f->written = 0;
    return SQLITE_OK;
}

void Unpair(BufferedFile *f)
{
    if (f->pair)
        f->pair->pair = nullptr;
    f->pair = nullptr;
}

int Close(sqlite3_file *file)
{
    BufferedFile *f = Of(file);
    const int flushed = Flush(f);
    Unpair(f);
    const int rc = f->real->pMethods->xClose(f->real);
    sqlite3_free(f->writes);
    sqlite3_free(f->reads);
    f->writes = f->reads = nullptr;
    f->written = 0;
    return flushed != SQLITE_OK ? flushed : rc;
}

// Fills the read-ahead block holding [at, at + amount) when the file may be
// read ahead; false when the read goes to the file itself.
bool FillReads(BufferedFile *f, sqlite3_int64 at, int amount)
{
    if (!f->readAhead || f->walSeen || f->lock < SQLITE_LOCK_SHARED || amount > kBlock / 2)
        return false;
    const sqlite3_int64 start = at - at % kReadAlign;
    if (start != 0 && !f->rollbackMode)
        return false;
    sqlite3_int64 size = 0;
    if (f->real->pMethods->xFileSize(f->real, &size) != SQLITE_OK)
        return false;
    const sqlite3_int64 n = std::min<sqlite3_int64>(kBlock, size - start);
    if (n <= 0 || at + amount > start + n)
        return false;
    if (!f->reads && !(f->reads = static_cast<char *>(sqlite3_malloc(kBlock))))
        return false;
    f->read = 0;
    if (f->real->pMethods->xRead(f->real, f->reads, int(n), start) != SQLITE_OK)
        return false;
    if (start == 0) {
        // Bytes 18 and 19 of the header: 1 in rollback mode, 2 in WAL mode.
        f->rollbackMode = n >= 20 && f->reads[18] == 1 && f->reads[19] == 1;
        if (!f->rollbackMode)
            return false;
    }
    f->readAt = start;
    f->read = int(n);
    return true;
}

int Read(sqlite3_file *file, void *out, int amount, sqlite3_int64 at)
{
    BufferedFile *f = Of(file);
    const int rc = Flush(f);
    if (rc != SQLITE_OK)
        return rc;
    const bool held = f->read > 0 && at >= f->readAt && at + amount <= f->readAt + f->read;
    if (held || FillReads(f, at, amount)) {
        std::memcpy(out, f->reads + (at - f->readAt), size_t(amount));
        return SQLITE_OK;
    }
    return f->real->pMethods->xRead(f->real, out, amount, at);
}

int Write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 at)
{
    BufferedFile *f = Of(file);
    DropReads(f);
    int rc = FlushJournal(f);
    if (rc != SQLITE_OK)
        return rc;
    // In WAL mode others read the database file while this one checkpoints
    // into it: written at once.
    if (!f->gather || f->walSeen)
        return f->real->pMethods->xWrite(f->real, data, amount, at);
    if (f->written > 0 && at == f->writeAt + f->written && f->written + amount <= kBlock) {
        std::memcpy(f->writes + f->written, data, size_t(amount));
        f->written += amount;
        return SQLITE_OK;
    }
    rc = Flush(f);
    if (rc != SQLITE_OK)
        return rc;
    // A journal's header is where a transaction starts and ends (a PERSIST
    // journal's zeroed header is its commit): SQLite hears how that write
    // went, never only xClose.
    if (amount >= kBlock / 2 || (f->journal && at == 0)
        || (!f->writes && !(f->writes = static_cast<char *>(sqlite3_malloc(kBlock)))))
        return f->real->pMethods->xWrite(f->real, data, amount, at);
    std::memcpy(f->writes, data, size_t(amount));
    f->writeAt = at;
    f->written = amount;
    return SQLITE_OK;
}

int Truncate(sqlite3_file *file, sqlite3_int64 size)
{
    BufferedFile *f = Of(file);
    DropReads(f);
    int rc = Flush(f);
    if (rc == SQLITE_OK)
        rc = FlushJournal(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xTruncate(f->real, size);
}

int Sync(sqlite3_file *file, int flags)
{
    BufferedFile *f = Of(file);
    int rc = Flush(f);
    if (rc == SQLITE_OK)
        rc = FlushJournal(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xSync(f->real, flags);
}

int FileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    BufferedFile *f = Of(file);
    const int rc = Flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xFileSize(f->real, size);
}

int Lock(sqlite3_file *file, int level)
{
    BufferedFile *f = Of(file);
    if (f->lock < SQLITE_LOCK_SHARED) {
        DropReads(f);
        f->rollbackMode = false;
    }
    const int flushed = Flush(f);
    if (flushed != SQLITE_OK)
        return flushed;
    const int rc = f->real->pMethods->xLock(f->real, level);
    if (rc == SQLITE_OK)
        f->lock = std::max(f->lock, level);
    return rc;
}

int Unlock(sqlite3_file *file, int level)
{
    BufferedFile *f = Of(file);
    const int flushed = Flush(f);
    // Once the lock is let go (even to a shared one), what was read ahead is
    // not trusted again.
    DropReads(f);
    f->rollbackMode = false;
    // Let go of even after a failure: other processes then find the journal
    // hot and roll it back.
    const int rc = f->real->pMethods->xUnlock(f->real, level);
    f->lock = std::min(f->lock, level);
    return flushed != SQLITE_OK ? flushed : rc;
}

int CheckReservedLock(sqlite3_file *file, int *out)
{
    BufferedFile *f = Of(file);
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int FileControl(sqlite3_file *file, int op, void *arg)
{
    BufferedFile *f = Of(file);
    // Some of these (the size hint, the end of a checkpoint) are sent with
    // their result ignored: a failed flush here is latched for the calls
    // that follow.
    const int rc = Flush(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file *file)
{
    BufferedFile *f = Of(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int DeviceCharacteristics(sqlite3_file *file)
{
    BufferedFile *f = Of(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real) & kKeptCharacteristics;
}

int ShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    BufferedFile *f = Of(file);
    f->walSeen = true;
    DropReads(f);
    const int flushed = Flush(f);
    if (flushed != SQLITE_OK)
        return flushed;
    if (f->real->pMethods->iVersion < 2 || !f->real->pMethods->xShmMap)
        return SQLITE_IOERR;
    return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}

int ShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    BufferedFile *f = Of(file);
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void ShmBarrier(sqlite3_file *file)
{
    BufferedFile *f = Of(file);
    f->real->pMethods->xShmBarrier(f->real);
}

int ShmUnmap(sqlite3_file *file, int deleteFlag)
{
    BufferedFile *f = Of(file);
    return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

// Version 2: no memory map, every read goes through Read.
const sqlite3_io_methods Methods = {
    2, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr,
};

// The database file of the journal SQLite opens by this name, when it is a
// file of this layer.
BufferedFile *DatabaseOfJournal(sqlite3_filename name)
{
    const SqliteJournalDatabaseLookup lookup = DatabaseLookup.load();
    sqlite3_file *db = lookup ? lookup(name) : sqlite3_database_file_object(name);
    return db && db->pMethods == &Methods ? Of(db) : nullptr;
}

int Open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    BufferedFile *f = Of(file);
    std::memset(f, 0, sizeof(BufferedFile));
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    const bool mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    f->journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    f->gather = mainDb;
    f->readAhead = mainDb;
    const int rc = Base->xOpen(Base, name, f->real, flags, outFlags);
    f->base.pMethods = f->real->pMethods ? &Methods : nullptr;
    if (rc != SQLITE_OK || !f->journal || !name)
        return rc;
    // A journal is gathered only once its database is known to be this
    // layer's file, which then sends it out before its own bytes; any other
    // is written straight through, so a miss costs speed, never order.
    BufferedFile *db = DatabaseOfJournal(name);
    if (!db)
        return rc;
    if (BufferedFile *before = db->pair) {
        // One pager has one journal: should another still be open, it goes
        // out now and is not gathered again.
        Flush(before);
        before->gather = false;
        before->pair = nullptr;
    }
    f->gather = true;
    f->pair = db;
    db->pair = f;
    return rc;
}

int Delete(sqlite3_vfs *, const char *name, int syncDir)
{
    return Base->xDelete(Base, name, syncDir);
}

int Access(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return Base->xAccess(Base, name, flags, out);
}

int FullPathname(sqlite3_vfs *, const char *name, int n, char *out)
{
    return Base->xFullPathname(Base, name, n, out);
}

void *DlOpen(sqlite3_vfs *, const char *name)
{
    return Base->xDlOpen(Base, name);
}

void DlError(sqlite3_vfs *, int n, char *out)
{
    Base->xDlError(Base, n, out);
}

void (*DlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return Base->xDlSym(Base, handle, symbol);
}

void DlClose(sqlite3_vfs *, void *handle)
{
    Base->xDlClose(Base, handle);
}

int Randomness(sqlite3_vfs *, int n, char *out)
{
    return Base->xRandomness(Base, n, out);
}

int Sleep(sqlite3_vfs *, int micro)
{
    return Base->xSleep(Base, micro);
}

int CurrentTime(sqlite3_vfs *, double *out)
{
    return Base->xCurrentTime(Base, out);
}

int GetLastError(sqlite3_vfs *, int n, char *out)
{
    return Base->xGetLastError ? Base->xGetLastError(Base, n, out) : 0;
}

int CurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return Base->xCurrentTimeInt64(Base, out);
}

sqlite3_vfs Vfs{};

} // namespace

void SetSqliteBufferedVfsDatabaseLookup(SqliteJournalDatabaseLookup lookup)
{
    DatabaseLookup = lookup;
}

sqlite3_file *SqliteBufferedVfsBaseFile(sqlite3_file *file)
{
    return file && file->pMethods == &Methods ? Of(file)->real : file;
}

const char *SqliteBufferedVfsName()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        if (sqlite3_initialize() != SQLITE_OK)
            return;
        // Over the VFS that keeps a held folder's files in that folder.
        const char *held = HeldSqliteVfsName();
        Base = held ? sqlite3_vfs_find(held) : nullptr;
        // Shared memory (iVersion 2) and the 64-bit clock are what this
        // forwards; a default VFS without them is used as it is.
        if (!Base || Base->iVersion < 2 || !Base->xCurrentTimeInt64)
            return;
        Vfs.iVersion = 2;
        Vfs.szOsFile = int(sizeof(BufferedFile)) + Base->szOsFile;
        Vfs.mxPathname = Base->mxPathname;
        Vfs.zName = "tarnwick-buffered";
        Vfs.xOpen = Open;
        Vfs.xDelete = Delete;
        Vfs.xAccess = Access;
        Vfs.xFullPathname = FullPathname;
        Vfs.xDlOpen = DlOpen;
        Vfs.xDlError = DlError;
        Vfs.xDlSym = DlSym;
        Vfs.xDlClose = DlClose;
        Vfs.xRandomness = Randomness;
        Vfs.xSleep = Sleep;
        Vfs.xCurrentTime = CurrentTime;
        Vfs.xGetLastError = GetLastError;
        Vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        registered = sqlite3_vfs_register(&Vfs, 0) == SQLITE_OK;
        // A journal's database is judged below as the file this layer wraps.
        if (registered)
            RegisterSqliteLayerUnwrap(SqliteBufferedVfsBaseFile);
    });
    return registered ? "tarnwick-buffered" : nullptr;
}
