#pragma once
// The one way a schedule file is copied: read through SQLite's online backup
// (a consistent copy while other copies of the program hold the file open or
// write to it), written so that no failure damages the target.
//
// - A target that is a symbolic link is followed first (through a chain of
//   them): the file it leads to is written as below, at the name the last
//   link gives even when no file is there, and the link stays as it was.
// - A target that does not exist, or that SQLite calls "not a database", is
//   written as a temporary file beside it, checked, flushed, and renamed over
//   it (a stale rollback journal of the target's name is removed first, so
//   that the next opener cannot roll it into the new file). A file replaced
//   so passes its mode, and its owner and group where the system allows
//   (both, else the group alone), to the copy; what could not be kept is
//   logged with the owner and group the file had and has.
// - Any other target (a schedule, even a damaged one) is written in place in
//   one write transaction of the file itself: other users that hold it open
//   keep a valid file and see the new rows. When that write fails on the
//   target's own damage (SQLite finds it malformed or no database, while the
//   source passed its check), the checked copy replaces it as above; the
//   replacement is logged, and a failed one's reason names the damage.
//
// With check on, the source must be a SQLite file that passes
// PRAGMA quick_check (PRAGMA integrity_check when it has an index, whose
// content quick_check does not compare with its table) and holds a JobHeader
// table before anything is written, and the written copy is checked alike. Check off copies a possibly damaged
// file as it is (the rebuild's safety copies).

#include <QString>

enum class DatabaseCopyFailureKind {
    None,
    SourceRefused,  // the source failed its check (or is the target itself); nothing written
    Failed,         // the target is as it was
    TargetChanged,  // the in-place write committed, then the target failed its check
};

struct DatabaseCopyFailure {
    DatabaseCopyFailureKind kind = DatabaseCopyFailureKind::None;
    QString reason;
    // "source refused", "failed", "target changed" (empty for None).
    QString kindText() const;
};

// Copies source over target. False with the reason and its kind in failure
// (when given); on every failure the target is as it was (except
// TargetChanged) and no temporary file is left.
bool CopyDatabaseFile(const QString &source, const QString &target, bool check,
                      DatabaseCopyFailure *failure = nullptr);

// Makes the next rename of a checked copy over its target fail, as a share
// refusing it would (tests of what that failure says and leaves); false
// switches it off.
void InjectReplacementFailure(bool on);

// Why the file is no schedule file a check-on copy accepts (not SQLite,
// failing quick_check, or integrity_check when it has an index, or without
// JobHeader); empty when it is one. quickCheckPassed: the file passed
// quick_check another way already (QuickCheckPassesOnThreads), so the pragma
// is not run again (integrity_check still is).
QString ScheduleFileProblem(const QString &path, bool quickCheckPassed = false);

// True when both names reach the same file: equal paths, equal canonical
// paths, or the same inode.
bool SameDatabaseFile(const QString &a, const QString &b);

// The prefix of the compaction's working copy, an owned temporary beside the
// schedule.
QString CompactionTemporaryPrefix();
// Removes what a killed copy or compaction of this computer left in a
// schedule's folder (their stale owned temporaries, as RemoveStaleTemporaries
// tells them). Answers how many went.
int RemoveStaleScheduleTemporaries(const QString &folder);
