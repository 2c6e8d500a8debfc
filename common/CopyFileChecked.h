#pragma once
// A file copy that cannot destroy what it copies.
//
// CopyFileChecked(source, destination):
// - a destination that is an existing folder receives the source's file name;
// - when source and target are the same file (same path in another spelling,
//   the source's own folder as destination, or another name of the same file),
//   shows "Possible programming error, trying to copy <source> to itself."
//   captioned "Copy Request Error" and returns false without touching it;
// - otherwise copies into a temporary file beside the target and renames it
//   over the target, so a failed copy (missing or unreadable source, read or
//   write error, full disk) leaves the old target exactly as it was and no
//   temporary file behind.
// Never raises; false on any failure. The copy does not keep the source's date.
//
// Because the target is replaced by a rename, a process that holds the old
// target open keeps reading the old file. Never aim this at a file that other
// copies of the program hold open (a live schedule): ask them off through the
// "Force.Off" request first and copy only when they have let go.

#include <QString>

bool CopyFileChecked(const QString &source, const QString &destination);
