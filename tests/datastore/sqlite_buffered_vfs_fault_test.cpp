// The buffered VFS over a VFS that fails or ends the process at chosen calls:
// a failed write is never lost nor reported as success, and a process that
// dies at any point of a commit leaves each transaction wholly old or wholly
// new, as with the default VFS.
//
// Layers in this program: SQLite -> "seam-above" (notes which call SQLite
// made, to tell a size hint's flush from others) -> the buffered VFS ->
// "seam-below" (registered as the default VFS before the buffered one, so it
// is the buffered one's base: traces, fails and crashes) -> "unix".
#include "datastore/SqliteBufferedVfs.h"
#include "datastore/SqliteHandle.h"
#include "datastore/SqliteInPlace.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

enum class Kind { Other, Db, Journal };
enum class Op { None, Read, Write, Truncate, Sync, FileControl, Lock, Unlock, Close, Delete };

struct Call {
    Op op = Op::None;
    Kind kind = Kind::Other;
    sqlite3_int64 at = 0;
    int amount = 0;
    int control = 0;     // the file control's op
    bool zeros = false;  // a write of zero bytes only
};

// The call SQLite is making on the buffered layer (set by "seam-above").
thread_local Call Above;

// What "seam-below" does at a matching call: fail it once, or end the
// process (as a crash would: nothing the process holds reaches the file)
// before or after passing it on.
enum class Act { Fail, CrashBefore, CrashAfter };
constexpr int kCrashed = 86;

struct Rule {
    std::function<bool(const Call &)> match;
    Act act = Act::Fail;
    int error = SQLITE_IOERR_WRITE;
    int fired = 0;
};

Rule *Armed = nullptr;          // seam-below's rule, or none
int ExtraCharacteristics = 0;   // what seam-below adds to the file's own
std::vector<Call> Trace;        // seam-below's calls while tracing
std::vector<Call> TraceAbove;   // the call SQLite was making at each of them
bool Tracing = false;

struct Layer {
    sqlite3_vfs vfs;
    sqlite3_vfs *below;
    bool upper;
};

struct SeamFile {
    sqlite3_file base;
    sqlite3_file *real;
    Layer *layer;
    Kind kind;
};

SeamFile *Of(sqlite3_file *f)
{
    return reinterpret_cast<SeamFile *>(f);
}

// Runs one call through the layer: the upper one notes it, the lower one
// traces it and applies the armed rule.
template <typename Forward>
int Through(SeamFile *f, Call c, Forward forward)
{
    c.kind = f->kind;
    if (f->layer->upper) {
        const Call outer = Above;
        Above = c;
        const int rc = forward();
        Above = outer;
        return rc;
    }
    if (Tracing) {
        Trace.push_back(c);
        TraceAbove.push_back(Above);
    }
    Rule *rule = Armed && Armed->match(c) ? Armed : nullptr;
    if (rule) {
        // Fires once.
        Armed = nullptr;
        ++rule->fired;
        if (rule->act == Act::Fail)
            return rule->error;
        if (rule->act == Act::CrashBefore)
            _exit(kCrashed);
    }
    const int rc = forward();
    if (rule && rule->act == Act::CrashAfter)
        _exit(kCrashed);
    return rc;
}

int Close(sqlite3_file *file)
{
    SeamFile *f = Of(file);
    return Through(f, {Op::Close}, [&] { return f->real->pMethods->xClose(f->real); });
}

int Read(sqlite3_file *file, void *out, int amount, sqlite3_int64 at)
{
    SeamFile *f = Of(file);
    return Through(f, {Op::Read, Kind::Other, at, amount},
                   [&] { return f->real->pMethods->xRead(f->real, out, amount, at); });
}

int Write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 at)
{
    SeamFile *f = Of(file);
    Call c{Op::Write, Kind::Other, at, amount};
    const char *bytes = static_cast<const char *>(data);
    c.zeros = std::all_of(bytes, bytes + amount, [](char b) { return b == 0; });
    return Through(f, c, [&] { return f->real->pMethods->xWrite(f->real, data, amount, at); });
}

int Truncate(sqlite3_file *file, sqlite3_int64 size)
{
    SeamFile *f = Of(file);
    return Through(f, {Op::Truncate, Kind::Other, size},
                   [&] { return f->real->pMethods->xTruncate(f->real, size); });
}

int Sync(sqlite3_file *file, int flags)
{
    SeamFile *f = Of(file);
    return Through(f, {Op::Sync}, [&] { return f->real->pMethods->xSync(f->real, flags); });
}

int FileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    SeamFile *f = Of(file);
    return f->real->pMethods->xFileSize(f->real, size);
}

int Lock(sqlite3_file *file, int level)
{
    SeamFile *f = Of(file);
    return Through(f, {Op::Lock, Kind::Other, level},
                   [&] { return f->real->pMethods->xLock(f->real, level); });
}

int Unlock(sqlite3_file *file, int level)
{
    SeamFile *f = Of(file);
    return Through(f, {Op::Unlock, Kind::Other, level},
                   [&] { return f->real->pMethods->xUnlock(f->real, level); });
}

int CheckReservedLock(sqlite3_file *file, int *out)
{
    SeamFile *f = Of(file);
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int FileControl(sqlite3_file *file, int op, void *arg)
{
    SeamFile *f = Of(file);
    Call c{Op::FileControl};
    c.control = op;
    return Through(f, c, [&] { return f->real->pMethods->xFileControl(f->real, op, arg); });
}

int SectorSize(sqlite3_file *file)
{
    SeamFile *f = Of(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int DeviceCharacteristics(sqlite3_file *file)
{
    SeamFile *f = Of(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real) | (f->layer->upper ? 0 : ExtraCharacteristics);
}

int ShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **out)
{
    SeamFile *f = Of(file);
    return f->real->pMethods->xShmMap(f->real, region, size, extend, out);
}

int ShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    SeamFile *f = Of(file);
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void ShmBarrier(sqlite3_file *file)
{
    SeamFile *f = Of(file);
    f->real->pMethods->xShmBarrier(f->real);
}

int ShmUnmap(sqlite3_file *file, int deleteFlag)
{
    SeamFile *f = Of(file);
    return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

const sqlite3_io_methods Methods = {
    2, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr,
};

Layer *LayerOf(sqlite3_vfs *vfs)
{
    return static_cast<Layer *>(vfs->pAppData);
}

int Open(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    SeamFile *f = Of(file);
    std::memset(f, 0, sizeof(SeamFile));
    f->layer = LayerOf(vfs);
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    f->kind = (flags & SQLITE_OPEN_MAIN_DB) ? Kind::Db : (flags & SQLITE_OPEN_MAIN_JOURNAL) ? Kind::Journal : Kind::Other;
    sqlite3_vfs *below = f->layer->below;
    const int rc = below->xOpen(below, name, f->real, flags, outFlags);
    f->base.pMethods = f->real->pMethods ? &Methods : nullptr;
    return rc;
}

int Delete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    Layer *layer = LayerOf(vfs);
    const std::string n = name;
    Call c{Op::Delete};
    c.kind = n.size() > 8 && n.compare(n.size() - 8, 8, "-journal") == 0 ? Kind::Journal : Kind::Other;
    if (layer->upper)
        return layer->below->xDelete(layer->below, name, syncDir);
    SeamFile none{};
    none.layer = layer;
    none.kind = c.kind;
    return Through(&none, c, [&] { return layer->below->xDelete(layer->below, name, syncDir); });
}

int Access(sqlite3_vfs *vfs, const char *name, int flags, int *out)
{
    sqlite3_vfs *below = LayerOf(vfs)->below;
    return below->xAccess(below, name, flags, out);
}

int FullPathname(sqlite3_vfs *vfs, const char *name, int n, char *out)
{
    sqlite3_vfs *below = LayerOf(vfs)->below;
    return below->xFullPathname(below, name, n, out);
}

int Randomness(sqlite3_vfs *vfs, int n, char *out)
{
    sqlite3_vfs *below = LayerOf(vfs)->below;
    return below->xRandomness(below, n, out);
}

int SleepFor(sqlite3_vfs *vfs, int micro)
{
    sqlite3_vfs *below = LayerOf(vfs)->below;
    return below->xSleep(below, micro);
}

int CurrentTime(sqlite3_vfs *vfs, double *out)
{
    sqlite3_vfs *below = LayerOf(vfs)->below;
    return below->xCurrentTime(below, out);
}

int CurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *out)
{
    sqlite3_vfs *below = LayerOf(vfs)->below;
    return below->xCurrentTimeInt64(below, out);
}

int GetLastError(sqlite3_vfs *vfs, int n, char *out)
{
    sqlite3_vfs *below = LayerOf(vfs)->below;
    return below->xGetLastError ? below->xGetLastError(below, n, out) : 0;
}

void Register(Layer &layer, const char *name, sqlite3_vfs *below, bool upper, bool makeDefault)
{
    layer.below = below;
    layer.upper = upper;
    sqlite3_vfs &v = layer.vfs;
    v.iVersion = 2;
    v.szOsFile = int(sizeof(SeamFile)) + below->szOsFile;
    v.mxPathname = below->mxPathname;
    v.zName = name;
    v.pAppData = &layer;
    v.xOpen = Open;
    v.xDelete = Delete;
    v.xAccess = Access;
    v.xFullPathname = FullPathname;
    v.xRandomness = Randomness;
    v.xSleep = SleepFor;
    v.xCurrentTime = CurrentTime;
    v.xGetLastError = GetLastError;
    v.xCurrentTimeInt64 = CurrentTimeInt64;
    ASSERT_EQ(sqlite3_vfs_register(&v, makeDefault ? 1 : 0), SQLITE_OK);
}

Layer Below{}, AboveLayer{};

// SQLite answers a journal's database with the file it opened, which for a
// file opened through "seam-above" is that layer's: the buffered layer's own
// is the one it wraps.
sqlite3_file *DatabaseBelowSeam(const char *journalName)
{
    sqlite3_file *db = sqlite3_database_file_object(journalName);
    return db && db->pMethods == &Methods ? Of(db)->real : db;
}

// The layers, set up before anything registers the buffered VFS; the name
// SQLite opens files by to go through all three.
const char *Layers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
        Register(Below, "seam-below", sqlite3_vfs_find("unix"), false, true);
        const char *buffered = SqliteBufferedVfsName();
        ASSERT_NE(buffered, nullptr);
        Register(AboveLayer, "seam-above", sqlite3_vfs_find(buffered), true, false);
    });
    SetSqliteBufferedVfsDatabaseLookup(DatabaseBelowSeam);
    return "seam-above";
}

// --- Files and their state --------------------------------------------------

void Exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// Statements run in turn until one fails: that one's result code.
int RunUntilFailure(sqlite3 *db, const std::vector<std::string> &sqls, std::string *failed = nullptr)
{
    for (const std::string &sql : sqls) {
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            if (failed)
                *failed = sql + ": " + sqlite3_errmsg(db);
            return rc;
        }
    }
    return SQLITE_OK;
}

void MakeFile(const QString &path, int rows, const char *seed)
{
    QFile::remove(path);
    SqliteHandle h;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix"),
              SQLITE_OK);
    Exec(h.db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, pad TEXT)");
    const std::string insert = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                               + std::to_string(rows) + ") INSERT INTO t (v, pad) SELECT i * 7, '" + seed
                               + "' || printf('%.*c', 180 + i % 40, 'x') FROM n";
    Exec(h.db, insert.c_str());
}

// What a reader finds: rows, a checksum of every value, and whether SQLite
// finds the file whole.
struct State {
    long long rows = -1;
    unsigned long long sum = 0;
    bool intact = false;
    bool operator==(const State &o) const { return rows == o.rows && sum == o.sum && intact == o.intact; }
};

std::ostream &operator<<(std::ostream &out, const State &s)
{
    return out << "{rows " << s.rows << ", sum " << s.sum << (s.intact ? ", intact}" : ", damaged}");
}

// Read through the plain default VFS, which rolls back a journal left hot.
State Read(const QString &path)
{
    State s;
    SqliteHandle h;
    if (sqlite3_open_v2(path.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK)
        return s;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h.db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        s.intact = std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok") == 0;
    sqlite3_finalize(st);
    st = nullptr;
    if (sqlite3_prepare_v2(h.db, "SELECT id, v, pad FROM t ORDER BY id", -1, &st, nullptr) != SQLITE_OK)
        return s;
    unsigned long long hash = 1469598103934665603ull;
    auto mix = [&hash](const void *data, size_t n) {
        for (size_t i = 0; i < n; ++i)
            hash = (hash ^ static_cast<const unsigned char *>(data)[i]) * 1099511628211ull;
    };
    long long rows = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < 2; ++c) {
            const sqlite3_int64 v = sqlite3_column_int64(st, c);
            mix(&v, sizeof v);
        }
        mix(sqlite3_column_text(st, 2), size_t(sqlite3_column_bytes(st, 2)));
        ++rows;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        return s;
    s.rows = rows;
    s.sum = hash;
    return s;
}

// The same read from another process (its own locks, its own view of the
// file), as a second copy of the program would make it.
State ReadElsewhere(const QString &path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const State s = Read(path);
        const ssize_t n = write(fds[1], &s, sizeof s);
        _exit(n == ssize_t(sizeof s) ? 0 : 1);
    }
    close(fds[1]);
    State s;
    const bool got = pid > 0 && read(fds[0], &s, sizeof s) == ssize_t(sizeof s);
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : State{};
}

bool IsDbWrite(const Call &c)
{
    return c.op == Op::Write && c.kind == Kind::Db;
}

} // namespace

// One write failing once, where SQLite does and does not look at the result
// of the call that sends it to the file: the statement or its commit fails,
// and the file reads as before the transaction in another process, while the
// failed connection is still open and after it is closed.
TEST(SqliteBufferedVfsFaults, AWriteFailingOnceFailsItsTransaction)
{
    const char *vfs = Layers();
    const std::string grow = "INSERT INTO t (v, pad) SELECT v + 1, pad || 'more' FROM t";
    struct Case {
        const char *name;
        std::vector<std::string> setup;
        std::vector<std::string> transaction;
        std::function<bool(const Call &)> match;
    } const cases[] = {
        {"a database write behind the size hint of a cache spill",
         {"PRAGMA cache_size=10"},
         {"BEGIN", grow, grow, "COMMIT"},
         [](const Call &c) {
             return IsDbWrite(c) && Above.op == Op::FileControl && Above.control == SQLITE_FCNTL_SIZE_HINT;
         }},
        {"the zeroed header of a PERSIST journal at synchronous=OFF",
         {"PRAGMA journal_mode=PERSIST", "PRAGMA synchronous=OFF", "UPDATE t SET v = v + 1 WHERE id = 1"},
         {"UPDATE t SET v = -v, pad = 'changed'"},
         [](const Call &c) { return c.op == Op::Write && c.kind == Kind::Journal && c.at == 0 && c.zeros; }},
        {"a plain database write",
         {},
         {"BEGIN", "UPDATE t SET v = -v, pad = 'changed'", "COMMIT"},
         IsDbWrite},
        {"a plain database write at synchronous=OFF",
         {"PRAGMA synchronous=OFF"},
         {"BEGIN", "UPDATE t SET v = -v, pad = 'changed'", "COMMIT"},
         IsDbWrite},
        {"a journal write behind a database write at synchronous=OFF",
         {"PRAGMA synchronous=OFF"},
         {"BEGIN", "UPDATE t SET v = -v, pad = 'changed'", "COMMIT"},
         [](const Call &c) { return c.op == Op::Write && c.kind == Kind::Journal && c.at > 0 && Above.kind == Kind::Db; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestFolders folders;
        const QString path = folders.dataFolder() + "live.qsd";
        MakeFile(path, 3000, "old");
        State before;
        {
            SqliteHandle h;
            ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, vfs), SQLITE_OK);
            for (const std::string &sql : k.setup)
                Exec(h.db, sql.c_str());
            before = Read(path);
            ASSERT_TRUE(before.intact);
            Rule rule{k.match, Act::Fail, SQLITE_IOERR_WRITE};
            Armed = &rule;
            std::string failed;
            const int rc = RunUntilFailure(h.db, k.transaction, &failed);
            Armed = nullptr;
            ASSERT_EQ(rule.fired, 1) << "the write to fail was never made";
            EXPECT_NE(rc, SQLITE_OK) << "the failed write was reported as done";
            EXPECT_EQ(rc & 0xff, SQLITE_IOERR) << failed;
            EXPECT_EQ(ReadElsewhere(path), before);
        }
        EXPECT_EQ(ReadElsewhere(path), before);
        EXPECT_EQ(Read(path), before);
    }
}

// A process of the copy ends (as in a crash: what it holds in memory never
// reaches the file) at each point of a commit; the next reader recovers the
// file to the transaction's old or new state, whole, and the process is
// checked to have ended at that very point.
TEST(SqliteBufferedVfsFaults, ACrashAtAnyPointLeavesEachTransactionWhole)
{
    Layers();
    const char *buffered = SqliteBufferedVfsName();
    enum class Work { Statements, WriteBack };
    struct Point {
        const char *name;
        Act act;
        std::function<bool(const Call &)> match;
    };
    const Point journalSync{"the journal's sync", Act::CrashAfter,
                            [](const Call &c) { return c.op == Op::Sync && c.kind == Kind::Journal; }};
    const Point firstDbWrite{"the first database write", Act::CrashAfter, IsDbWrite};
    const Point dbSync{"the database sync", Act::CrashAfter,
                       [](const Call &c) { return c.op == Op::Sync && c.kind == Kind::Db; }};
    const Point journalDelete{"before the journal's deletion", Act::CrashBefore,
                              [](const Call &c) { return c.op == Op::Delete && c.kind == Kind::Journal; }};
    const Point fcntlSync{"the SQLITE_FCNTL_SYNC file control", Act::CrashAfter, [](const Call &c) {
                              return c.op == Op::FileControl && c.kind == Kind::Db
                                     && c.control == SQLITE_FCNTL_SYNC;
                          }};
    struct Case {
        Work work;
        const char *synchronous;
        int cacheSize;
        Point point;
        bool secondConnection = false; // another connection of this process has the file open
    };
    std::vector<Case> cases;
    for (const char *sync : {"FULL", "NORMAL"})
        for (const Point &p : {journalSync, firstDbWrite, dbSync, journalDelete})
            cases.push_back({Work::Statements, sync, 0, p});
    for (const Point &p : {fcntlSync, firstDbWrite})
        cases.push_back({Work::Statements, "OFF", 0, p});
    // Pages spilled mid-transaction: the database written before the commit.
    cases.push_back({Work::Statements, "OFF", 10, firstDbWrite});
    cases.push_back({Work::Statements, "FULL", 10, firstDbWrite});
    // Another connection of the same process opened the file after the one
    // writing: the writer's journal still goes before its own database.
    cases.push_back({Work::Statements, "OFF", 0, firstDbWrite, true});
    // The copy in place itself, at its own settings.
    for (const Point &p : {journalSync, firstDbWrite, dbSync, journalDelete})
        cases.push_back({Work::WriteBack, nullptr, 0, p});

    // Pages changed last in the journal are the file's first ones: the first
    // block of database writes holds pages journaled last.
    const std::vector<std::string> statements = {
        "BEGIN",
        "UPDATE t SET v = v * 3 + 1, pad = substr(pad, 2) || 'n' WHERE id > 100",
        "DELETE FROM t WHERE id % 11 = 0 AND id > 100",
        "UPDATE t SET v = v * 3 + 1, pad = 'first ' || pad WHERE id <= 100",
        "COMMIT",
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.work == Work::WriteBack ? "write-back" : "statements") + " at "
                     + (k.synchronous ? k.synchronous : "its own setting") + ", cache "
                     + std::to_string(k.cacheSize) + ", " + k.point.name
                     + (k.secondConnection ? ", a second connection open" : ""));
        TestFolders folders;
        const QString live = folders.dataFolder() + "live.qsd";
        const QString source = folders.dataFolder() + "source.qsd";
        const QString plain = folders.dataFolder() + "plain.qsd";
        MakeFile(live, 2000, "old");
        State oldState = Read(live), newState;
        if (k.work == Work::WriteBack) {
            MakeFile(source, 2500, "new");
            newState = Read(source);
        } else {
            ASSERT_TRUE(QFile::copy(live, plain));
            {
                SqliteHandle h;
                ASSERT_EQ(sqlite3_open_v2(plain.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, "unix"),
                          SQLITE_OK);
                ASSERT_EQ(RunUntilFailure(h.db, statements), SQLITE_OK);
            }
            newState = Read(plain);
        }
        ASSERT_TRUE(oldState.intact);
        ASSERT_TRUE(newState.intact);
        ASSERT_NE(oldState, newState);

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Rule rule{k.point.match, k.point.act};
            if (k.work == Work::WriteBack) {
                Armed = &rule;
                WriteBackSqliteInPlace(live, source);
                _exit(0);
            }
            sqlite3 *db = nullptr;
            if (sqlite3_open_v2(live.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, buffered) != SQLITE_OK)
                _exit(2);
            const std::string pragmas = std::string("PRAGMA journal_mode=DELETE; PRAGMA synchronous=")
                                        + k.synchronous
                                        + (k.cacheSize ? "; PRAGMA cache_size=" + std::to_string(k.cacheSize) : "");
            if (sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                _exit(3);
            sqlite3 *other = nullptr;
            if (k.secondConnection
                && (sqlite3_open_v2(live.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, buffered) != SQLITE_OK
                    || sqlite3_exec(other, "SELECT COUNT(*) FROM t", nullptr, nullptr, nullptr) != SQLITE_OK))
                _exit(4);
            Armed = &rule;
            RunUntilFailure(db, statements);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCrashed)
            << "the process did not end at its point (status " << status << ")";
        const State after = Read(live);
        EXPECT_TRUE(after == oldState || after == newState)
            << after << " is neither the old " << oldState << " nor the new " << newState;
    }
}

// Whatever the file below reports, the layer that holds writes back never
// claims sequential, safe-append or atomic writes (SQLite would skip the
// journal's sync or the journal itself), and passes on the rest it may.
TEST(SqliteBufferedVfsFaults, CharacteristicsPromiseNoOrderTheLayerDoesNotKeep)
{
    const char *vfs = Layers();
    constexpr int kWithheld = SQLITE_IOCAP_SEQUENTIAL | SQLITE_IOCAP_SAFE_APPEND | SQLITE_IOCAP_ATOMIC
                              | SQLITE_IOCAP_ATOMIC512 | SQLITE_IOCAP_ATOMIC1K | SQLITE_IOCAP_ATOMIC2K
                              | SQLITE_IOCAP_ATOMIC4K | SQLITE_IOCAP_ATOMIC8K | SQLITE_IOCAP_ATOMIC16K
                              | SQLITE_IOCAP_ATOMIC32K | SQLITE_IOCAP_ATOMIC64K | SQLITE_IOCAP_BATCH_ATOMIC;
    constexpr int kKept =
        SQLITE_IOCAP_POWERSAFE_OVERWRITE | SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN | SQLITE_IOCAP_IMMUTABLE;
    TestFolders folders;
    const QString path = folders.dataFolder() + "live.qsd";
    MakeFile(path, 500, "old");
    for (const int reported : {0, kWithheld, kWithheld | kKept, SQLITE_IOCAP_SEQUENTIAL | SQLITE_IOCAP_SAFE_APPEND}) {
        SCOPED_TRACE(reported);
        ExtraCharacteristics = 0;
        SqliteHandle h;
        ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, vfs), SQLITE_OK);
        // Reported once the file is open: an immutable file is opened read-only.
        ExtraCharacteristics = reported;
        Exec(h.db, "BEGIN IMMEDIATE");
        Exec(h.db, "UPDATE t SET v = v + 1 WHERE id < 50");
        sqlite3_file *db = nullptr, *journal = nullptr;
        ASSERT_EQ(sqlite3_file_control(h.db, "main", SQLITE_FCNTL_FILE_POINTER, &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_file_control(h.db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal), SQLITE_OK);
        ASSERT_TRUE(db && db->pMethods && journal && journal->pMethods);
        for (sqlite3_file *file : {db, journal}) {
            const int seen = file->pMethods->xDeviceCharacteristics(file);
            EXPECT_EQ(seen & kWithheld, 0);
            EXPECT_EQ(seen & reported & kKept, reported & kKept);
        }
        // And SQLite acts on it: at synchronous=FULL the journal is synced
        // before the database is first written.
        Trace.clear();
        Tracing = true;
        Exec(h.db, "COMMIT");
        Tracing = false;
        const auto firstDbWrite = std::find_if(Trace.begin(), Trace.end(), IsDbWrite);
        ASSERT_NE(firstDbWrite, Trace.end());
        EXPECT_TRUE(std::any_of(Trace.begin(), firstDbWrite,
                                [](const Call &c) { return c.op == Op::Sync && c.kind == Kind::Journal; }));
    }
    ExtraCharacteristics = 0;
}

// After a gathered write fails to go out (here behind a size hint, whose
// result SQLite ignores), every later use of the file answers with that
// error; unlocking and closing still reach the file below, and the kept
// bytes are never written later.
TEST(SqliteBufferedVfsFaults, AFailedFlushIsLatchedUntilTheFileCloses)
{
    const char *vfs = Layers();
    TestFolders folders;
    const QString path = folders.dataFolder() + "live.qsd";
    MakeFile(path, 200, "old");
    const State before = Read(path);
    SqliteHandle h;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, vfs), SQLITE_OK);
    Exec(h.db, "SELECT COUNT(*) FROM t");
    sqlite3_file *file = nullptr;
    ASSERT_EQ(sqlite3_file_control(h.db, "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
    ASSERT_TRUE(file && file->pMethods);
    const sqlite3_io_methods *m = file->pMethods;

    // Page 2 written back as it is, gathered; the size hint sends it out.
    ASSERT_EQ(m->xLock(file, SQLITE_LOCK_SHARED), SQLITE_OK);
    QByteArray page(4096, 0);
    ASSERT_EQ(m->xRead(file, page.data(), page.size(), 4096), SQLITE_OK);
    ASSERT_EQ(m->xLock(file, SQLITE_LOCK_RESERVED), SQLITE_OK);
    ASSERT_EQ(m->xLock(file, SQLITE_LOCK_EXCLUSIVE), SQLITE_OK);
    Trace.clear();
    Tracing = true;
    ASSERT_EQ(m->xWrite(file, page.constData(), page.size(), 4096), SQLITE_OK);
    EXPECT_TRUE(std::none_of(Trace.begin(), Trace.end(), IsDbWrite)) << "the write was not gathered";
    Rule rule{IsDbWrite, Act::Fail, SQLITE_IOERR_WRITE};
    Armed = &rule;
    sqlite3_int64 size = 1 << 20;
    EXPECT_EQ(m->xFileControl(file, SQLITE_FCNTL_SIZE_HINT, &size), SQLITE_IOERR_WRITE);
    Armed = nullptr;
    ASSERT_EQ(rule.fired, 1);
    Trace.clear();

    constexpr int kLatched = SQLITE_IOERR_WRITE;
    EXPECT_EQ(m->xWrite(file, page.constData(), page.size(), 8192), kLatched);
    EXPECT_EQ(m->xRead(file, page.data(), page.size(), 0), kLatched);
    EXPECT_EQ(m->xSync(file, SQLITE_SYNC_NORMAL), kLatched);
    EXPECT_EQ(m->xTruncate(file, 4096 * 3), kLatched);
    EXPECT_EQ(m->xFileSize(file, &size), kLatched);
    EXPECT_EQ(m->xLock(file, SQLITE_LOCK_EXCLUSIVE), kLatched);
    EXPECT_EQ(m->xFileControl(file, SQLITE_FCNTL_SYNC, nullptr), kLatched);
    EXPECT_EQ(m->xUnlock(file, SQLITE_LOCK_NONE), kLatched);
    // The lock was let go: another process reads the file as it was.
    EXPECT_EQ(ReadElsewhere(path), before);
    sqlite3_close(h.db);
    h.db = nullptr;
    Tracing = false;
    auto seen = [](Op op) {
        return std::any_of(Trace.begin(), Trace.end(), [op](const Call &c) { return c.op == op && c.kind == Kind::Db; });
    };
    EXPECT_TRUE(seen(Op::Unlock));
    EXPECT_TRUE(seen(Op::Close));
    EXPECT_FALSE(seen(Op::Write));
    EXPECT_FALSE(seen(Op::Sync));
    EXPECT_FALSE(seen(Op::Truncate));
    EXPECT_FALSE(seen(Op::Lock));
    EXPECT_EQ(Read(path), before);
}

// A journal whose database the lookup does not answer with the layer's own
// file (another layer's file, or none) is written straight through: each of
// its writes reaches the file below as SQLite makes it, and the transaction
// ends as with the default VFS. Paired, the same journal is gathered.
TEST(SqliteBufferedVfsFaults, AJournalOfAnotherFileIsWrittenThrough)
{
    const char *vfs = Layers();
    struct Case {
        const char *name;
        SqliteJournalDatabaseLookup lookup;
        bool gathered;
    } const cases[] = {
        {"SQLite's answer, the layer above's file", [](const char *name) { return sqlite3_database_file_object(name); },
         false},
        {"no file", [](const char *) -> sqlite3_file * { return nullptr; }, false},
        {"the layer's own file", DatabaseBelowSeam, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TestFolders folders;
        const QString path = folders.dataFolder() + "live.qsd";
        const QString plain = folders.dataFolder() + "plain.qsd";
        MakeFile(path, 2000, "old");
        ASSERT_TRUE(QFile::copy(path, plain));
        const char *change = "UPDATE t SET v = v * 3 + 1, pad = substr(pad, 2) || 'n' WHERE id % 3 = 0";
        {
            SqliteHandle h;
            ASSERT_EQ(sqlite3_open_v2(plain.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
            Exec(h.db, change);
        }
        SetSqliteBufferedVfsDatabaseLookup(k.lookup);
        {
            SqliteHandle h;
            ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &h.db, SQLITE_OPEN_READWRITE, vfs), SQLITE_OK);
            Exec(h.db, "PRAGMA synchronous=OFF");
            Trace.clear();
            TraceAbove.clear();
            Tracing = true;
            Exec(h.db, change);
            Tracing = false;
        }
        SetSqliteBufferedVfsDatabaseLookup(DatabaseBelowSeam);
        int journalWrites = 0, asMade = 0;
        for (size_t i = 0; i < Trace.size(); ++i) {
            const Call &c = Trace[i];
            if (c.op != Op::Write || c.kind != Kind::Journal)
                continue;
            ++journalWrites;
            const Call &a = TraceAbove[i];
            asMade += a.op == Op::Write && a.kind == Kind::Journal && a.at == c.at && a.amount == c.amount;
        }
        ASSERT_GT(journalWrites, 0);
        if (k.gathered)
            EXPECT_LT(asMade, journalWrites) << "the journal was not gathered";
        else
            EXPECT_EQ(asMade, journalWrites) << "a journal write did not go through as SQLite made it";
        EXPECT_EQ(Read(path), Read(plain));
    }
}
