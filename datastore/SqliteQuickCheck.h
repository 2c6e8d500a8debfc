#pragma once
// PRAGMA quick_check of a file no one else writes (a copy just taken),
// worked out on several threads: each table with its indexes is checked on a
// connection of its own while another accounts for every page of the file.

#include "datastore/SqliteHandle.h"

// True when the file passes PRAGMA quick_check as a whole would pass it. The
// name is opened on the held VFS without following a link (a held name in
// its folder); its bytes are read only through SQLite's own handles.
//
// The tables are checked one by one (quick_check(table)), which leaves out
// the file-wide checks: that every page belongs to exactly one b-tree or to
// the free list. Those are made here from the pages dbstat lists and the
// free list's own pages. False says only that this way did not show the file
// sound (a problem, an error, or a file it does not cover: in WAL mode or
// with auto-vacuum): the caller then runs the whole-file pragma for its answer.
bool QuickCheckPassesOnThreads(const SqliteFileName &path);
