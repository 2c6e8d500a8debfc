#pragma once
// The one way a schedule file is copied: read through SQLite's online backup
// (a consistent copy while other copies of the program hold the file open or
// write to it), written so that no failure damages the target. The caller
// says which kind of copy it makes (DatabaseCopyKind); nothing is guessed
// from the name.
//
// Every user of a file schedule may write its folder, so no name there is
// taken for the copier's own:
// - Every link met on the way to the source, to the target and to their
//   folders is followed only by the rule of TrustedLinks.h (made by the
//   copying account, by root, or by the owner of what it leads to);
//   otherwise nothing is written and the reason names the link (the log
//   names the account that made it).
// - The walk holds the folder it reaches, and all the work there goes
//   through that descriptor, never through the name again: a folder swapped
//   after the walk leads nowhere else. SQLite opens the source, the target
//   and the temporaries through the held folder (HeldSqliteVfs.h), and each
//   file it opened is confirmed to be the one the walk found (device and
//   inode) before anything is read from it or written.
// - Temporaries are made in the held folder with O_CREAT|O_EXCL|O_NOFOLLOW
//   and mode 0600, written, given their owner, group and final mode through
//   their descriptor once complete, and confirmed to be the same file (fstat
//   of the descriptor against fstatat of the name, not followed) before they
//   are put to use and after they are renamed (renameat); a swapped one
//   refuses the copy and is left for the stale clean-up. A write in place
//   confirms that the file SQLite opened as its source is the temporary.
// - A file replaced by a temporary loses its stale -journal, -wal and -shm
//   first, so that the next opener rolls none of them into the new file.
//
// A copy to a name (DatabaseCopyKind::ToName: a backup, a date-stamped or a
// safety copy) never writes in place and never follows its name: whatever the
// name holds (a file, a hard link, a symbolic link, nothing) is replaced by a
// checked temporary renamed over it; only its folder is resolved. The new
// file has the copier's owner and the source's mode less the umask. It is
// refused only when the name itself is the source.
//
// A copy over a live schedule (DatabaseCopyKind::OverSchedule: a restore, the
// auto copy's target) follows the links of its whole name by the rule. The
// file reached so is written:
// - missing, or what SQLite calls "not a database": as a temporary file
//   beside it, checked, flushed, and renamed over it. A regular file replaced
//   so passes its mode, and its owner and group where the system allows
//   (both, else the group alone), to the copy; what could not be kept is
//   logged with the owner and group the file had and has. A link stays as it
//   was.
// - anything else (a schedule, even a damaged one): in place in one write
//   transaction of the file itself, so that other users that hold it open
//   keep a valid file and see the new rows. When that write fails on the
//   target's own damage (SQLite finds it malformed or no database, while the
//   source passed its check), the checked copy replaces it as above; the
//   replacement is logged, and a failed one's reason names the damage.
//
// With check on, the source must be a SQLite file that passes
// PRAGMA quick_check (PRAGMA integrity_check when it has an index, whose
// content quick_check does not compare with its table) and holds a JobHeader
// table before anything is written, and the written copy is checked alike.
// Check off copies a possibly damaged file as it is (the rebuild's safety
// copies).

#include <QString>

#include <functional>
#include <memory>

class HeldFolder;
struct TrustedPath;

enum class DatabaseCopyFailureKind {
    None,
    SourceRefused,  // the source failed its check (or is the target itself); nothing written
    Failed,         // the target is as it was
    TargetChanged,  // the in-place write committed, then the target failed its check
};

enum class DatabaseCopyKind {
    ToName,        // a copy under a name of its own: the name is replaced
    OverSchedule,  // over a live schedule: written in place, through trusted links
};

struct DatabaseCopyFailure {
    DatabaseCopyFailureKind kind = DatabaseCopyFailureKind::None;
    QString reason;
    // "source refused", "failed", "target changed" (empty for None).
    QString kindText() const;
};

// Copies source over target. False with the reason and its kind in failure
// (when given); on every failure the target is as it was (except
// TargetChanged) and no temporary file is left (but one whose name another
// account swapped, left for the stale clean-up).
bool CopyDatabaseFile(const QString &source, const QString &target, DatabaseCopyKind kind, bool check,
                      DatabaseCopyFailure *failure = nullptr);

// A copy to a name (DatabaseCopyKind::ToName) in a folder the caller holds
// (HoldTrustedFolder, which may have made it): the folder is not walked
// again; name is a single part.
bool CopyDatabaseFileTo(const QString &source, const std::shared_ptr<const HeldFolder> &folder, const QString &name,
                        bool check, DatabaseCopyFailure *failure = nullptr);

// The same with both ends already walked by the caller and held: the source
// as ResolveTrustedPath answers it, the target as ResolveTrustedPath (a copy
// over a schedule) or ResolveTrustedFolder / ResolveTrustedPathAt answer it.
// Nothing is walked again.
bool CopyDatabaseFileAt(const TrustedPath &source, const TrustedPath &target, DatabaseCopyKind kind, bool check,
                        DatabaseCopyFailure *failure = nullptr);

// Makes the next rename of a checked copy over its target fail, as a share
// refusing it would (tests of what that failure says and leaves); false
// switches it off.
void InjectReplacementFailure(bool on);

// Tests only: called where another account could swap a name during a copy,
// with that name: the temporary once written (before its owner and mode are
// set), the temporary once checked (before it is renamed or written into the
// target), and the live target's resolved name (before it is opened). An
// empty function switches it off.
enum class DatabaseCopySeam { TemporaryWritten, TemporaryChecked, TargetResolved };
void SetDatabaseCopySeam(std::function<void(DatabaseCopySeam, const QString &name)> seam);

// Why the file is no schedule file a check-on copy accepts (not SQLite,
// failing quick_check, or integrity_check when it has an index, or without
// JobHeader); empty when it is one. quickCheckPassed: the file passed
// quick_check another way already (QuickCheckPassesOnThreads), so the pragma
// is not run again (integrity_check still is).
QString ScheduleFileProblem(const QString &path, bool quickCheckPassed = false);

// The prefix of the compaction's working copy, an owned temporary beside the
// schedule.
QString CompactionTemporaryPrefix();
// The prefix of a new database file's temporary, made beside its name.
QString NewDatabaseTemporaryPrefix();
// Removes what a killed copy, compaction or creation of this computer left in a
// schedule's folder (their stale owned temporaries, as RemoveStaleTemporaries
// tells them), and, with the schedule's file name, in the folder of the file
// its links lead to when a copy over it would follow them. Answers how many
// went.
int RemoveStaleScheduleTemporaries(const QString &folder, const QString &scheduleFile = QString());
