#pragma once
// An SQLite VFS over the default one that hands the file system fewer and
// larger requests, for whole-file copies through SQLite's backup: a page
// copy otherwise costs one read of the old page and three writes to the
// journal (page number, page, checksum), each a system call.
//
// - Writes that follow one another in a main database file, or in a
//   rollback journal whose database is this layer's file (found by
//   sqlite3_database_file_object()), are gathered and written as one, before
//   any other use of that file (a sync, a read, its size, a truncation, a
//   lock change, a file control, closing it). A journal's header (offset 0:
//   where a transaction starts, and a PERSIST journal's commit) is written at
//   once; a journal whose database is not this layer's file is not gathered
//   at all. A database seen in WAL mode is written at once.
// - Order, whatever the sync setting: a journal's bytes reach the kernel
//   before any write, sync or truncation of its database does; a database's
//   gathered bytes reach it before the commit point (the journal's deletion,
//   truncation or zeroed header), because SQLite syncs the database or sends
//   it SQLITE_FCNTL_SYNC before that point and both send them out first.
//   Nothing is synced later than before. Beyond that, bytes gathered in one
//   file may reach the kernel later than SQLite wrote them.
// - A gathered write that fails is kept, never written, and its error is
//   latched: every later read, write, sync, truncation, size, lock, unlock,
//   file control and close of that file returns it until the file is closed
//   (SQLite ignores the result of some calls that send writes out, such as
//   the size hint and xClose). Unlocks and the close still reach the file
//   below, so locks are let go and a journal left hot is rolled back by the
//   next reader.
// - A main database file in rollback mode is read ahead a block at a time
//   while this connection holds at least a shared lock on it (no one else can
//   write it meanwhile); what was read ahead is dropped when the lock is, when
//   the file is written or truncated, and for good once the file is seen in
//   WAL mode (other processes write it under a shared lock).
// - The device characteristics passed on never include sequential,
//   safe-append or atomic writes.
//
// Every file is locked, synced and named by the default VFS as before.
// SQLITE_FCNTL_FILE_POINTER gives this layer's file: its xRead sends out
// what is gathered first and then reads the file (or the block read ahead
// under the lock held), and fails with the latched error after a failure.

// The VFS's name for sqlite3_open_v2 (registered on the first call; null
// when it could not be).
const char *SqliteBufferedVfsName();

struct sqlite3_file;

// The default VFS's file under one of this layer's files; any other file as
// it is.
sqlite3_file *SqliteBufferedVfsBaseFile(sqlite3_file *file);

// Tests only: answers in place of sqlite3_database_file_object() which file
// is the database of the journal SQLite opens by that name (the journal is
// still gathered only when the answer is this layer's file); null puts
// SQLite's call back.
using SqliteJournalDatabaseLookup = sqlite3_file *(*)(const char *journalName);
void SetSqliteBufferedVfsDatabaseLookup(SqliteJournalDatabaseLookup lookup);
