#pragma once
// An SQLite VFS over the default one that hands the file system fewer and
// larger requests, for whole-file copies through SQLite's backup: a page
// copy otherwise costs one read of the old page and three writes to the
// journal (page number, page, checksum), each a system call.
//
// - Writes that follow one another in a journal or a main database file are
//   gathered and written as one, before any other use of that file (a sync,
//   a read, its size, a truncation, a lock change, a file control, closing
//   it). Nothing is synced later than before, so SQLite's order of journal
//   sync, database writes and database sync stays as it was. A database seen
//   in WAL mode is written at once.
// - A main database file in rollback mode is read ahead a block at a time
//   while this connection holds at least a shared lock on it (no one else can
//   write it meanwhile); what was read ahead is dropped when the lock is, when
//   the file is written or truncated, and for good once the file is seen in
//   WAL mode (other processes write it under a shared lock).
//
// Every file is locked, synced and named by the default VFS as before.

// The VFS's name for sqlite3_open_v2 (registered on the first call; null
// when it could not be).
const char *SqliteBufferedVfsName();
