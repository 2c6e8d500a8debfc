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

#include <sys/types.h>

class HeldFolder;

bool CopyFileChecked(const QString &source, const QString &destination);

// Whether a copy replaces what stands at its target's name.
enum class CopyTarget { Replace, OnlyNew };

// The same inside held folders (platform/TrustedLinks.h): the source opened
// at its name with O_NOFOLLOW and read only when it is a regular file (a
// FIFO or device is never waited on), the copy written into an owned
// temporary made with O_EXCL beside the target and renamed over it, all
// through the folders' descriptors. The copy gets the mode the name-based
// copy gives it. OnlyNew: the copy is put at the name only while nothing
// stands there (a file, a link, a folder put there meanwhile stays, and the
// copy fails). False with the reason in error; the target is then as it
// was and no temporary is left.
bool CopyFileAt(const HeldFolder &sourceFolder, const QString &sourceName, const HeldFolder &targetFolder,
                const QString &targetName, QString *error = nullptr, CopyTarget target = CopyTarget::Replace);
