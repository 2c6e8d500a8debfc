#pragma once
// SQLite kept inside a folder the walk of TrustedLinks.h holds open. The VFS
// "tarnwick-held" is the default one but for its full path names: a name
// "/proc/self/fd/<n>/<file>" (HeldFolder::procPath) is answered as it
// stands, so that the kernel resolves the folder through the descriptor at
// every open SQLite makes there: the database, its journal (made, written
// and removed at each write), the hot-journal check and the folder's sync.
// It never goes through the default VFS's own full path name, which would
// read the descriptor's link back into the folder's present name. Any other
// name is refused when it holds a link, as SQLITE_OPEN_NOFOLLOW does (Qt's
// driver takes no open flags but a URI's VFS).
//
// Other copies of the program opening the same file by its ordinary name
// share its locks (SQLite locks by the file's identity) and its journal (the
// same folder entry).
//
// What stands beside a database in a folder other accounts write is used
// only when it cannot change the database against its writers' rights. A
// main journal (played back, or reused at a write) is judged against the
// file the connection holds, which must still stand at its name, and used
// only when every account that may write it (owner, group, others, access
// list: the kernel's answer, acl(5), an entry that denies taking its account
// or group out of the group's and others' class) may write that file, or
// when every account that may write the folder may; a journal of two names
// never. This process's own account counts as a writer only where the
// kernel lets it write the file held open; another account counts through
// others only beside a file that denies no group. A journal is judged on
// its access as it stood before SQLite's open (which changes no journal's
// mode here), on the entry SQLite opened. A write's journal is made here
// and judged before it appears at its name (unnamed, then linked; on a share
// without unnamed files, made owner-only at its name): root's with the
// database's owner, group, mode and list, another account's with the
// database's group where it holds it, each class narrowed to what it has on
// the database, and the database's group and every account and group it
// denies named with their entries; where the file system keeps an access of
// its own, the journal is judged as it stands. A file already at the name
// when a write begins is removed and replaced where the folder lets this
// account; otherwise it is used only when every account that may read it may
// read the database (its maker counts so where every account that may write
// the folder may), and is told as holding no change when refused. A file put
// at the name while the write holds its lock is never used. One the folder
// will not let this account remove is emptied after the write. A
// write-ahead log and a super-journal are never opened, and no name but an
// opened database's and its own companions' is looked at or removed. While
// this VFS opens a file, the unix VFS's "open" takes nothing but a regular
// file or a folder and never waits on the name.
// SQLite reports a refusal as "unable to open database file"; the reason,
// with what to do, is kept for the caller's message when the statement
// failed on it (SqliteErrorText, TakeHeldSqliteRefusal, HeldSqliteRefusalIn)
// and logged once per entry.

#include "platform/OwnedTemporaries.h"

#include <QString>

#include <functional>

#include <sqlite3.h>
#include <sys/stat.h>

// The VFS's name; null when it could not be registered.
const char *HeldSqliteVfsName();

// Why a file cannot be kept in its held folder (no VFS, or a default VFS
// other than the unix one, whose files this layer reads); empty when it can.
QString HeldSqliteVfsProblem();

// A layer registered over this VFS hands it the way from its file to the
// one it wraps, so that a journal is judged against the database file the
// connection holds (reached through sqlite3_database_file_object()).
void RegisterSqliteLayerUnwrap(sqlite3_file *(*unwrap)(sqlite3_file *));

// Where a test stops or steers the making of a write's journal: before its
// unnamed make (a non-zero answer is taken as that make's error, as a share
// without unnamed files answers EOPNOTSUPP), right after a make at its name
// (before its access is given) and right after it appears with its access.
enum class HeldJournalStep { Unnamed, Made, Named };
void SetHeldJournalSeam(std::function<int(HeldJournalStep)> seam);

// A statement starts on this thread: a refusal an earlier one survived (a
// look refused, then the file gone) is dropped, never told with a later
// failure.
void ClearHeldSqliteRefusal();
// Whether a statement's (extended) error code is one a refusal gives.
bool IsHeldSqliteRefusalCode(int code);
// The reason the VFS refused a file beside db's main database in this
// thread's statement, taken when the statement failed with code and that
// code is a refusal's; empty otherwise (and the refusal dropped).
QString TakeHeldSqliteRefusal(sqlite3 *db, int code);
// sqlite3_step and sqlite3_exec (no callback), each a statement's start.
int SqliteStep(sqlite3_stmt *statement);
int SqliteExec(sqlite3 *db, const char *sql);
// The VFS's refusal (its reason and what to do) that a message carries, empty
// when it carries none: such a refusal is told as it is, never as a damaged
// file, and no repair is offered for it.
QString HeldSqliteRefusalIn(const QString &message);
// That reason when the last statement failed on it, else SQLite's own message.
QString SqliteErrorText(sqlite3 *db);

// A URI Qt's SQLite driver opens on the VFS (with QSQLITE_OPEN_URI).
QString HeldSqliteUri(const QString &name);

// The descriptor SQLite holds for the connection's main file: a unix file
// opened by this VFS or by the default one, or by the layer of that name
// whose base file unwrap gives (the layer is checked by name before its
// file is read as a unix one). -1 when it cannot be told.
int SqliteMainDescriptor(sqlite3 *db, const char *layer = nullptr,
                         sqlite3_file *(*unwrap)(sqlite3_file *) = nullptr);

// True when the file SQLite opened as the main database is the one st
// describes (device and inode).
bool SqliteOpenedFileIs(sqlite3 *db, const struct stat &st, const char *layer = nullptr,
                        sqlite3_file *(*unwrap)(sqlite3_file *) = nullptr);
