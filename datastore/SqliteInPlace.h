#pragma once
// Whole-file copies of SQLite files through SQLite's online backup, so that a
// file other copies of the program hold open is read and written under the
// file's own locks and never replaced under them.
//
// Files are named by SqliteFileName (SqliteHandle.h): a file in a shared
// folder by its held folder and its name there, so that SQLite's own work on
// it (the file, its journal, the folder's sync) stays in the folder the walk
// held; a plain name is refused when it holds a link. Messages name the file
// by its shown name.

#include "datastore/SqliteHandle.h"

#include <QString>

#include <optional>

#include <sys/types.h>

// Which file an open descriptor holds: its device and inode.
struct SqliteFileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const SqliteFileIdentity &) const = default;
};
// The identity of the file open on a descriptor; false when it cannot be had.
bool FileIdentityOf(int fd, SqliteFileIdentity *identity);
// The file SQLite holds open as the connection's main database (through the
// buffered VFS's base file too); false when it cannot be told.
bool SqliteOpenedIdentity(sqlite3 *db, SqliteFileIdentity *identity);

// Copies the source file's content into a new target file (missing, or
// empty as a fresh temporary file is), page by page under the source's read
// lock. The copy is not checked: a damaged file is copied as it is. False,
// with the reason in error, when the target holds anything already, when
// either file cannot be opened or the copy fails; a target made by a failed
// copy is removed. CopyDatabaseFile (DatabaseFileCopy.h) is the copy callers
// use.
bool BackupSqliteFile(const SqliteFileName &source, const SqliteFileName &target, QString *error = nullptr);

// As BackupSqliteFile, but the source's bytes are read whole inside one read
// transaction of it (after SQLite's own hot-journal recovery) and written
// with nothing else into the target, an empty file the caller made and holds
// open on targetFd: its bytes go through the descriptor, and a source in WAL
// mode goes through the backup into the target's name. Other writers of the source wait only for that read. The
// target is left for the caller to remove on failure.
// The source is a name whose links the caller resolved; with expectSource
// the file SQLite opened must be that one (device and inode), or nothing is
// written.
bool SnapshotSqliteFile(const SqliteFileName &source, int targetFd, const SqliteFileName &target,
                        QString *error = nullptr, std::optional<struct stat> expectSource = std::nullopt);

// Which names of a write-back are opened without following a link
// (SQLITE_OPEN_NOFOLLOW, which refuses a link anywhere in the name): a
// temporary of the caller's, and a live file whose links the caller resolved.
// (Every plain name is opened so now; a held one is in its folder.)
enum SqliteNoFollow : unsigned { FollowLinksOfBoth = 0, NoFollowSource = 1, NoFollowLive = 2 };

// Writes the source file's content back into the live file in one write
// transaction of the live file, then runs PRAGMA integrity_check on it
// (unless integrityCheck is off, for a caller checking it its own way). The
// live file is never replaced or renamed, so connections that hold it open
// stay valid and see the new content. False, with the reason in error, on any
// failure (a failed write leaves the live file as it was). committed, when
// given, tells whether the write itself went through, so a caller can tell a
// file left as it was from one changed and then failing its check.
// With unchangedSince (a change counter ReadSqliteChangeCounter read before
// the source was taken from the live file), the live file's write lock is
// taken before any page is copied and its counter read again under it: when
// it differs (another connection committed since) or the file is in WAL
// mode, nothing is written and the answer is false. failureCode gets SQLite's
// result code of a failed open or copy (SQLITE_ERROR for the refusals above).
// noFollow: the SqliteNoFollow names opened without following a link.
// expectLive, expectSource: the files the caller means (device and inode);
// when the descriptor SQLite opened for that name holds another file
// (swapped meanwhile), nothing is written and the answer is false.
bool WriteBackSqliteInPlace(const SqliteFileName &liveFile, const SqliteFileName &sourceFile, QString *error = nullptr,
                            bool *committed = nullptr, bool integrityCheck = true,
                            std::optional<quint32> unchangedSince = std::nullopt, int *failureCode = nullptr,
                            unsigned noFollow = FollowLinksOfBoth,
                            std::optional<SqliteFileIdentity> expectLive = std::nullopt,
                            std::optional<SqliteFileIdentity> expectSource = std::nullopt);

// The change counter of a SQLite file in rollback-journal mode (header bytes
// 24-27), read inside a read transaction of it, after SQLite's own recovery
// of a crashed writer's journal: every commit of any connection in that mode
// changes it. False, with the reason in error, when the file cannot be read
// or is in WAL mode (where commits need not change it).
bool ReadSqliteChangeCounter(const SqliteFileName &path, quint32 *counter, QString *error = nullptr);

// Makes the next page copy of BackupSqliteFile, SnapshotSqliteFile or
// WriteBackSqliteInPlace stop with an error after that many pages, as a lost
// disk or share would (tests of what a failure leaves behind). A negative count switches it off.
void InjectSqliteCopyFailure(int afterPages);

// "ok" from PRAGMA integrity_check of the file; otherwise false with the
// first problem it names in error. noFollow: a link at the name is refused
// (a temporary of the caller's).
bool SqliteFileIntegrityOk(const SqliteFileName &path, QString *error = nullptr, bool noFollow = false);

// True when the live file, read whole inside one read transaction of it,
// holds the image file's pages byte for byte, apart from the header fields
// a write of the image into it sets (bytes 24-27, 40-43 and 92-99). False
// when they differ, when the live file is in WAL mode (the file alone is not
// the database) or when either cannot be read: a caller that needs to know
// more checks the live file itself. The image is read through imageFd (the
// caller's own temporary, held open); the live file's name is not followed.
// expected: the live file meant; another one opened at the name answers false
// before anything of it is read.
bool SqliteFileMatchesImage(const SqliteFileName &liveFile, int imageFd,
                            std::optional<SqliteFileIdentity> expected = std::nullopt);

// A compacted copy of the file (VACUUM INTO) written to target, which must
// not exist or be an empty file (a temporary the caller made). path is a
// name whose links the caller resolved; the target is attached through the
// same VFS, so a held target stays in its folder. counter gets the file's
// change counter (as ReadSqliteChangeCounter), read through the same
// connection before the copy, and identity the file SQLite opened. False
// with the reason in error.
// expected: the file meant; another one opened at the name is refused before
// anything of it is read.
bool VacuumSqliteFileInto(const SqliteFileName &path, const SqliteFileName &target, QString *error = nullptr,
                          quint32 *counter = nullptr, SqliteFileIdentity *identity = nullptr,
                          std::optional<SqliteFileIdentity> expected = std::nullopt);
