#pragma once
// An SQLite VFS over the default one that hands the file system fewer and
// larger requests, for whole-file copies through SQLite's backup: a page
// copy otherwise costs one read of the old page and three writes to the
// journal (page number, page, checksum), each a system call.
//
// - Writes that follow one another in a journal or a main database file are
//   gathered and written as one, before any other use of that file (a sync,
//   a read, its size, a truncation, a lock change, a file control, closing
//   it). A journal's header (offset 0: where a transaction starts, and a
//   PERSIST journal's commit) is written at once. Before anything of a main
//   database is written, synced or truncated, all gathered in the journal of
//   the same connection is written first, so bytes reach the kernel in
//   SQLite's own order whatever the sync setting; nothing is synced later
//   than before. A database seen in WAL mode is written at once.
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
