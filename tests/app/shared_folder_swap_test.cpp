// Shared folders held, not named: while root's operation runs, each folder
// of its path that a shop user may rename is exchanged (RENAME_EXCHANGE)
// with the user's link to a root-only folder: once just after a walk of the
// rule for links answered it (the walk's seam); for the instant of each open
// of a file there (open and openat interposed here, and SQLite's own open
// through the unix VFS's system call table, which the held VFS shares); and
// at the journal's open only. After each, every entry of the root-only
// folder is as it was, nothing appeared there, and the operation was done in
// the real folder, its result checked there: a refusal does not pass. A run
// without a swap counts the walks that answer there; the walk's swap is
// made after each of them in turn. The last lines printed sum up each run.
#include "platform/TrustedLinks.h"
#include "platform/db/HeldSqliteVfs.h"
#include "tests/app/SharedFolderShop.h"
#include "tests/support/Forked.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

using namespace shop;

// --- the swap --------------------------------------------------------------------

enum class SwapAt { Nowhere, Walk, EachOpen, JournalOpen };

// Gives each swap point the text used in the trace and in the summary; the empty return after the
// switch is reached only for a value outside the four enumerators.
const char *SwapName(SwapAt at)
{
    switch (at) {
    case SwapAt::Nowhere: return "no swap";
    case SwapAt::Walk: return "swapped after the walk";
    case SwapAt::EachOpen: return "swapped at each open";
    case SwapAt::JournalOpen: return "swapped at the journal's open";
    }
    return "";
}

// The one state shared by the interposed opens, the walk seam set in the first test, and
// SwapShop's arm and disarm; arm replaces it whole, so no count carries from one run to the next.
struct SwapState {
    SwapAt at = SwapAt::Nowhere;
    int parentFd = -1;       // the swapped folder's parent (O_PATH)
    // Names relative to parentFd, so one exchange call works whichever of the two entries
    // currently holds the real folder.
    QByteArray name, linkName;
    QByteArray namePrefix;   // the folder's name and "/"
    // Folders are matched by device and inode, not by name, so a descriptor of the real folder
    // still matches after the swap has moved it to the link's name.
    std::vector<std::pair<dev_t, ino_t>> inside;  // the folder and its subfolders
    // For example, 2 swaps after the second counted walk, leaving the first walk unswapped.
    int walkToSwap = 0;      // Walk: after which walk answering there (from 1)
    int walksSeen = 0;       // walks answering there
    // True while the folder's name leads to the root-only folder; Exchange flips it only when the
    // system accepted the exchange.
    bool swapped = false;
    // Counts only exchanges towards the link, so a swap and its swap back add one, not two.
    int swaps = 0;           // exchanges made towards the link
    int failures = 0;        // exchanges the system refused
};
SwapState g;
// A per-thread depth: the test's own opens and Around itself raise it, so an open made inside
// another never triggers a second swap.
thread_local int tInside = 0;  // the interposed calls pass through while set

void Exchange()
{
    // RENAME_EXCHANGE swaps the two entries atomically, so the same call both makes the swap and
    // undoes it; a refusal leaves the state as it was and is counted, and every run expects that
    // count to be zero.
    if (::renameat2(g.parentFd, g.name.constData(), g.parentFd, g.linkName.constData(), RENAME_EXCHANGE) != 0) {
        ++g.failures;
        return;
    }
    g.swapped = !g.swapped;
    if (g.swapped)
        ++g.swaps;
}

bool Inside(int fd)
{
    // A negative descriptor or one fstat cannot read is never inside; otherwise its identity is
    // compared with each held pair.
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    for (const auto &[dev, ino] : g.inside)
        if (st.st_dev == dev && st.st_ino == ino)
            return true;
    return false;
}

// An open of a file in the swapped folder: by its name, through a held
// folder's descriptor, or through that descriptor's /proc name. The walk's
// own looks (O_PATH) are the seam's part.
bool OpensThere(int dirfd, const char *path, int flags)
{
    // O_PATH opens are the walk's own looks and belong to the seam, not to this count; a null path
    // never matches.
    if (!path || (flags & O_PATH))
        return false;
    if (path[0] == '/') {
        static const char proc[] = "/proc/self/fd/";
        // For "/proc/self/fd/7/job.qsd" this parses 7 and needs a '/' after the digits, so the
        // bare folder name "/proc/self/fd/7" is not an open of a file there; descriptor 7 must
        // then be one of the held folders.
        if (std::strncmp(path, proc, sizeof proc - 1) == 0) {
            char *end = nullptr;
            const long fd = std::strtol(path + sizeof proc - 1, &end, 10);
            return end && *end == '/' && Inside(int(fd));
        }
        // The prefix ends in '/', so "/x/data/job.qsd" and anything under "/x/data/Backup/" match
        // while "/x/database" does not.
        return std::strncmp(path, g.namePrefix.constData(), size_t(g.namePrefix.size())) == 0;
    }
    // A relative name counts only when opened from a descriptor of a held folder; one relative to
    // the working directory never does.
    return dirfd != AT_FDCWD && Inside(dirfd);
}

bool EndsWith(const char *path, const char *tail)
{
    // A tail longer than the path is rejected before the pointer arithmetic; "x.qsd-journal" ends
    // with "-journal", "x.qsd" does not.
    const size_t n = std::strlen(path), t = std::strlen(tail);
    return n >= t && std::strcmp(path + n - t, tail) == 0;
}

int Around(int dirfd, const char *path, int flags, const std::function<int()> &call)
{
    // Calls straight through when nested, when no swap is armed, or when the parent folder could
    // not be held, including after disarm closes it.
    if (tInside || g.at == SwapAt::Nowhere || g.parentFd < 0)
        return call();
    ++tInside;
    // A walk begins at "/": the swap made after the one before goes back.
    if (g.at == SwapAt::Walk && g.swapped && path && std::strcmp(path, "/") == 0 && (flags & O_PATH))
        Exchange();
    // EachOpen swaps around any open of a file in the folder; JournalOpen only around an open
    // whose name ends in "-journal", such as a rollback journal beside a schedule.
    const bool here = (g.at == SwapAt::EachOpen && OpensThere(dirfd, path, flags))
                      || (g.at == SwapAt::JournalOpen && path && EndsWith(path, "-journal")
                          && OpensThere(dirfd, path, flags));
    // The guard keeps an exchange from undoing a swap that is already in place.
    if (here && !g.swapped)
        Exchange();
    // The real open runs while the folder's name leads to the root-only folder, so a name-based
    // open would land there.
    const int out = call();
    // errno is saved straight after the call because the swap back's renameat2 can overwrite it,
    // and a caller of a failed open reads errno.
    const int saved = errno;
    // Undone at once, so the swap lasts for exactly this one open.
    if (here && g.swapped)
        Exchange();
    --tInside;
    errno = saved;
    return out;
}

template <typename F> F Real(const char *name)
{
    // RTLD_NEXT finds the next definition after this executable, the C library's, so the
    // interposed functions can reach the real ones; a missing symbol yields a null pointer.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args)
{
    // The variadic mode is read only when the flags say one was passed; O_TMPFILE is compared
    // whole because its bits include O_DIRECTORY, so a plain directory open never reads an
    // argument that is not there.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

using OpenFn = int (*)(const char *, int, ...);
using OpenAtFn = int (*)(int, const char *, int, ...);

// SQLite's own open taken from the unix VFS table, kept both for SqliteOpen's calls and for the
// first test's cleanup, which puts it back.
sqlite3_syscall_ptr RealSqliteOpen = nullptr;

int SqliteOpen(const char *path, int flags, int mode)
{
    // SQLite passes paths resolved against the working directory, so the open is treated as
    // relative to AT_FDCWD.
    return Around(AT_FDCWD, path, flags,
                  [&] { return reinterpret_cast<int (*)(const char *, int, int)>(RealSqliteOpen)(path, flags, mode); });
}

// SQLite's opens, through the table every unix VFS shares: over the held
// VFS's own entry there, which is put back after.
bool InterposeSqliteOpen()
{
    // Initialising first registers SQLite's built-in VFSes, so "unix" can be found.
    sqlite3_initialize();
    HeldSqliteVfsName();
    sqlite3_vfs *unix = sqlite3_vfs_find("unix");
    if (!unix)
        return false;
    // Read only once: on a second call the table would already hold SqliteOpen, and reading it
    // again would lose the real open.
    if (!RealSqliteOpen)
        RealSqliteOpen = unix->xGetSystemCall(unix, "open");
    // Fails when the real entry is missing or SQLite refuses the replacement.
    return RealSqliteOpen
           && unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(&SqliteOpen)) == SQLITE_OK;
}

} // namespace

// The program's opens and Qt's (which the executable's definitions take).
extern "C" {
// Each of these four definitions reads the optional mode, resolves the C library's function once
// into a static, and routes the call through Around.
int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static const OpenFn real = Real<OpenFn>("open");
    return Around(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}
int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static const OpenFn real = Real<OpenFn>("open64");
    return Around(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}
// The folder descriptor is passed on, so an open relative to a held folder's descriptor is
// recognised as an open there.
int openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static const OpenAtFn real = Real<OpenAtFn>("openat");
    return Around(dirfd, path, flags, [&] { return real(dirfd, path, flags, mode); });
}
int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static const OpenAtFn real = Real<OpenAtFn>("openat64");
    return Around(dirfd, path, flags, [&] { return real(dirfd, path, flags, mode); });
}
}

namespace {

// --- the shop ----------------------------------------------------------------------

enum class Folder { Data, Backup, Target };

const char *FolderName(Folder f)
{
    switch (f) {
    case Folder::Data: return "the data folder";
    case Folder::Backup: return "its Backup folder";
    case Folder::Target: return "the auto copy's target";
    }
    return "";
}

// The dated copy's name that OldTarget asserts DateStampedCopyName gives the old target.
const QString kDated = QStringLiteral("12-16-2026_0101job.qsd");

// The shop of SharedFolderShop.h with the branch opened from its data folder
// (its crew file beside the schedule), and root's private folder holding
// root's files of every name the operations use. The shop user's links to
// it stand beside each folder they may rename.
struct SwapShop {
    Shop s;
    std::unique_ptr<WarehouseSession> session;
    // Opened before any swap is armed, so each keeps naming the real folder whatever its name
    // later leads to; indexed by int(Folder).
    int realFd[3] = {-1, -1, -1};  // each folder itself, held (O_PATH)

    explicit SwapShop(const OtherAccounts &a) : s(a, 0, 02775)
    {
        // The crew file is made group-writable for the users' group, like the other shared files.
        CreateCrewFile(s.data + kCrewFileName, "0101");
        Own(s.data + kCrewFileName, 0, a.usersGid, 0664);
        s.list->execute("UPDATE Branches SET Folder = ?, Selected = 1", {s.data + kScheduleFileName});
        AutoCopySettings settings;
        settings.TimeStampedBackups = true;
        // Time-stamped backups are on, so the auto copy keeps a dated copy of the old target; one
        // row turns them off in its prepare.
        WriteAutoCopySettings(settings);

        // Each root file is root's own and readable by root alone, so any write that reaches the
        // root-only folder changes one of them and shows in Changes.
        const auto rootFile = [&](const QString &name, const QByteArray &bytes) {
            s.fx.folders.writeFile(s.secret + name, bytes);
            Own(s.secret + name, 0, 0, 0600);
        };
        rootFile("job.qsd-journal", QByteArray(1024, 'J'));
        rootFile(AdminLogFileName, "root only: the administrator's log\n");
        rootFile(AutoCopyTexts::LayoutFile, "[Layout]\nSecret=payroll\n");
        rootFile(AutoCopyTexts::StatusFile, "root only: the last copy\n");
        // Root-only schedules under every schedule name the operations use, so a copy or open
        // through the swapped name would find one.
        for (const QString &name : {QStringLiteral("20261216_job.qsd"), QStringLiteral("0101job.qsd"), kDated}) {
            Schedule(s.secret + name, "PRIVATE");
            Own(s.secret + name, 0, 0, 0600);
        }
        // Each link belongs to the shop user and is named after its folder plus ".swap", the name
        // arm exchanges with and the run checks is still a link afterwards.
        Link(s.shop + "data.swap", s.secret, a.nobodyUid);
        Link(s.data + "Backup.swap", s.secret, a.nobodyUid);
        Link(s.shop + "target.swap", s.secret, a.nobodyUid);
        for (const Folder f : {Folder::Data, Folder::Backup, Folder::Target})
            realFd[int(f)] = ::open(Enc(path(f)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        UsersOffWaitMs = 0;
    }
    ~SwapShop()
    {
        session.reset();
        for (const int fd : realFd)
            if (fd >= 0)
                ::close(fd);
    }

    // Every path ends in '/', which arm relies on when it chops one character to find the folder's
    // own name.
    QString path(Folder f) const
    {
        switch (f) {
        case Folder::Data: return s.data;
        case Folder::Backup: return s.data + "Backup/";
        case Folder::Target: return s.target;
        }
        return {};
    }
    QString live() const { return s.data + kScheduleFileName; }

    // Arms the swap of folder f with its link.
    void arm(Folder f, SwapAt at, int walkToSwap)
    {
        // For a folder "/t/shop/data/": trimmed is "/t/shop/data", parent "/t/shop/", name "data",
        // linkName "data.swap" and namePrefix "/t/shop/data/".
        g = SwapState();
        const QString folder = path(f);
        const QString trimmed = folder.chopped(1);
        const QString parent = trimmed.left(trimmed.lastIndexOf('/') + 1);
        const QString name = trimmed.mid(parent.size());
        g.parentFd = ::open(Enc(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        g.name = Enc(name);
        g.linkName = Enc(name + ".swap");
        g.namePrefix = Enc(folder);
        struct stat st {};
        ::fstat(realFd[int(f)], &st);
        g.inside.push_back({st.st_dev, st.st_ino});
        // Backup lies inside the data folder and moves with it, so a descriptor of Backup also
        // counts as inside.
        if (f == Folder::Data) {
            ::fstat(realFd[int(Folder::Backup)], &st);
            g.inside.push_back({st.st_dev, st.st_ino});
        }
        g.walkToSwap = walkToSwap;
        // The swap point is set last; until then Around sees Nowhere and calls straight through.
        g.at = at;
    }
    // Puts every folder back at its name.
    void disarm()
    {
        ++tInside;
        // A Walk swap is undone only when a later walk begins at "/", so after the last walk the
        // folder can still be swapped here.
        if (g.swapped)
            Exchange();
        // Both the reset swap point and the closed parent make Around call straight through from
        // now on.
        g.at = SwapAt::Nowhere;
        if (g.parentFd >= 0)
            ::close(g.parentFd);
        g.parentFd = -1;
        --tInside;
    }

    // The branch list opened and the branch chosen, as at the program's
    // start; the opening itself is the operation.
    void chooseBranch()
    {
        session = s.fx.session();
        // Opening the list must succeed before any run; the branch chosen is the one the crew file
        // was made for.
        ASSERT_EQ(session->OpenBranchList(), OpenBranchListResult::Opened);
        CurrentWarehouse = "0101";
        session->SelectWarehouse();
    }
    // Writes through the real folder's descriptor, whatever its name holds.
    bool writeReal(Folder f, const QString &name, const QByteArray &bytes)
    {
        ++tInside;
        // No O_CREAT, so the file must already exist; O_NOFOLLOW refuses a link at that name, and
        // the raised depth keeps this open from being swapped.
        const int fd = ::openat(realFd[int(f)], Enc(name).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        // Succeeds only when every byte was written in one call.
        const bool ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (fd >= 0)
            ::close(fd);
        --tInside;
        return ok;
    }
    bool realHas(Folder f, const QString &name)
    {
        ++tInside;
        struct stat st {};
        // Without following links, so any entry at that name in the real folder counts, a link
        // included.
        const bool found = ::fstatat(realFd[int(f)], Enc(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        --tInside;
        return found;
    }
};

// done is set only when the operation reported success; said carries its own words for a failed
// expectation.
struct Result {
    bool done = false;
    QString said;
};

// The daily opening followed by an edit of the first job, posted.
Result OpenAndEdit(SwapShop &w)
{
    Result r;
    const OpenWarehouseResult opened = w.session->OpenWarehouseDatabase();
    r.said = QStringLiteral("opening: %1").arg(int(opened));
    // Any answer but Opened ends the run with done false and the answer's number in said.
    if (opened != OpenWarehouseResult::Opened)
        return r;
    try {
        w.session->adsSchedHeader->setConnection(w.session->aconTarnwick());
        // The first job by ID is edited, and the post is this run's write to the schedule.
        w.session->adsSchedHeader->setSql("SELECT ID, JobNumber FROM JobHeader ORDER BY ID");
        w.session->adsSchedHeader->open();
        w.session->adsSchedHeader->first();
        w.session->adsSchedHeader->edit();
        w.session->adsSchedHeader->setValue("JobNumber", "EDITED");
        w.session->adsSchedHeader->post();
        r.done = true;
    } catch (const std::exception &e) {
        r.said += QStringLiteral("; the edit: ") + QString::fromUtf8(e.what());
    }
    return r;
}

QStringList LiveJobs()
{
    QStringList out;
    // Sorted as text, so "LIVE10" comes before "LIVE2"; the checks compare joined strings, so
    // order matters.
    for (int i = 0; i < 20; ++i)
        out << "LIVE" + QString::number(i);
    out.sort();
    return out;
}

QStringList Tagged(const QString &tag)
{
    QStringList out;
    for (int i = 0; i < 20; ++i)
        out << tag + QString::number(i);
    out.sort();
    return out;
}

Result AutoCopy(SwapShop &w, const std::function<bool(const QString &, const QString &, DatabaseCopyKind, bool,
                                                       DatabaseCopyFailure *)> &copy = {})
{
    // The log is captured for the run, so said holds the outcome's number on its first line and
    // then the log's text.
    LogCapture log;
    AutoCopyHooks hooks;
    hooks.adsBranches = &w.s.branches;
    // An empty function by default; a given one replaces the database copy for the run.
    hooks.copyDatabase = copy;
    const AutoCopyOutcome outcome = AutoCopyWarehouse("0101", hooks);
    Result r;
    r.done = outcome == AutoCopyOutcome::Copied;
    r.said = QStringLiteral("outcome %1\n").arg(int(outcome)) + log.text();
    return r;
}

// The auto copy's previous target, dated 16 December 2026.
void OldTarget(SwapShop &w)
{
    const QString file = w.s.target + "0101job.qsd";
    Schedule(file, "OLD");
    Own(file, 0, w.s.a.usersGid, 0664);
    // The file's times are set so the dated name is derived from them, and the assertion fixes
    // that name as kDated for the rows that check it.
    const QDateTime when(QDate(2026, 12, 16), QTime(12, 0));
    struct utimbuf times {};
    times.actime = times.modtime = time_t(when.toSecsSinceEpoch());
    ASSERT_EQ(::utime(Enc(file).constData(), &times), 0);
    ASSERT_EQ(DateStampedCopyName(w.s.target, "0101", file), w.s.target + kDated);
}

// What changed among a folder's entries: empty when nothing did.
std::string Changes(const std::map<QString, QString> &before, const std::map<QString, QString> &after)
{
    // Entries are compared by name; for before {a: x} and after {a: y, b: z} this gives "a changed
    // (x -> y); b created (z)", each entry cut to 40 characters.
    QStringList out;
    for (const auto &[name, entry] : before) {
        const auto now = after.find(name);
        if (now == after.end())
            out << name + " removed";
        else if (now->second != entry)
            out << name + " changed (" + entry.left(40) + " -> " + now->second.left(40) + ")";
    }
    for (const auto &[name, entry] : after)
        if (!before.count(name))
            out << name + " created (" + entry.left(40) + ")";
    return out.join("; ").toStdString();
}

std::string JobsOf(const QString &path)
{
    // An unreadable file becomes text, so the comparison fails with the reason instead of ending
    // the run.
    try {
        return Jobs(path).join(",").toStdString();
    } catch (const std::exception &e) {
        return std::string("unreadable: ") + e.what();
    }
}

std::string Joined(const QStringList &jobs)
{
    return jobs.join(",").toStdString();
}

struct Row {
    const char *name;
    // Each folder listed is swapped in its own set of runs.
    QList<Folder> folders;
    // prepare runs before the snapshot of the root-only folder, so its own writes are not counted
    // as changes.
    std::function<void(SwapShop &)> prepare;  // before the swap is armed
    std::function<Result(SwapShop &)> run;
    std::function<void(SwapShop &, const Result &)> check;  // in the real folders
    bool journalOnly = false;  // swapped at the journal's open only
};

} // namespace

TEST(SharedFolderSwap, AFolderSwappedAfterTheCheckLeadsNowhereElse)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    // Without SQLite's open interposed, swaps at its opens would not happen, so the test cannot go
    // on.
    ASSERT_TRUE(InterposeSqliteOpen());
    // Puts the seam and SQLite's open back at scope end, even when an assertion returns early.
    struct Uninstall {
        ~Uninstall()
        {
            SetTrustedWalkSeam({});
            if (sqlite3_vfs *unix = sqlite3_vfs_find("unix"))
                unix->xSetSystemCall(unix, "open", RealSqliteOpen);
        }
    } uninstall;
    // Called as each walk answers; only walks that answered a held folder inside count, and the
    // chosen one swaps. With walkToSwap 2 the first is counted only, the second swaps, and the
    // next walk starting at "/" undoes it in Around.
    SetTrustedWalkSeam([](const TrustedPath &t) {
        if (g.parentFd < 0 || !t.folder || !Inside(t.folder->fd()))
            return;
        ++g.walksSeen;
        if (g.at == SwapAt::Walk && g.walksSeen == g.walkToSwap && !g.swapped)
            Exchange();
    });

    const auto opening = [](SwapShop &w) { w.chooseBranch(); };
    const auto edited = [](SwapShop &w, const Result &) {
        // The edit gives the first job by ID the number "EDITED", so the schedule holds every live
        // job but LIVE0, plus EDITED.
        QStringList want = LiveJobs();
        want.removeOne("LIVE0");
        want << "EDITED";
        want.sort();
        EXPECT_EQ(JobsOf(w.live()), Joined(want));
    };
    const auto restore = [](SwapShop &w) {
        DatabaseCopyFailure f;
        Result r;
        // The backup is copied over the live schedule with the check on; the failure's reason
        // becomes said.
        r.done = CopyDatabaseFile(w.s.backup, w.live(), DatabaseCopyKind::OverSchedule, true, &f);
        r.said = f.reason;
        return r;
    };
    const auto restored = [](SwapShop &w, const Result &) { EXPECT_EQ(JobsOf(w.live()), Joined(Tagged("BACKUP"))); };
    const auto copied = [](SwapShop &w, const Result &) {
        EXPECT_EQ(JobsOf(w.s.target + "0101job.qsd"), Joined(LiveJobs()));
        EXPECT_TRUE(TestFolders::readFile(w.s.target + AutoCopyTexts::StatusFile).contains("Successful"));
        EXPECT_EQ(TestFolders::readFile(w.s.target + AutoCopyTexts::LayoutFile),
                  TestFolders::readFile(w.s.data + AutoCopyTexts::LayoutFile));
    };
    const QList<Folder> data{Folder::Data};
    const QList<Folder> copyFolders{Folder::Data, Folder::Target};

    const QList<Row> rows{
        {"the daily opening and an edit's post", data, opening, OpenAndEdit, edited},
        {"the daily opening and an edit's post, swapped at the journal's open", data, opening, OpenAndEdit, edited,
         true},
        {"restore in place", data, {},
         restore,
         restored},
        {"restore over a damaged file",
         data,
         [](SwapShop &w) { w.s.fx.folders.writeFile(w.live(), QByteArray(4096, 'x')); },
         restore,
         restored},
        {"the backup",
         {Folder::Data, Folder::Backup},
         {},
         [](SwapShop &w) {
             DatabaseCopyFailure f;
             Result r;
             // Written in Backup under a name that a root-only schedule also has.
             r.done = CopyDatabaseFile(w.live(), w.s.data + "Backup/20261216_job.qsd", DatabaseCopyKind::ToName,
                                       true, &f);
             r.said = f.reason;
             return r;
         },
         [](SwapShop &w, const Result &) { EXPECT_EQ(JobsOf(w.s.data + "Backup/20261216_job.qsd"), Joined(LiveJobs())); }},
        {"compaction",
         data,
         [](SwapShop &w) {
             // Adds 200 blobs of 4000 bytes and drops them, leaving free pages, so after
             // compaction the file must be smaller than 800000 bytes.
             auto c = OpenSqlite(w.live());
             c->execute("CREATE TABLE Spare (Filler BLOB)");
             for (int i = 0; i < 200; ++i)
                 c->execute("INSERT INTO Spare VALUES (zeroblob(4000))");
             c->execute("DROP TABLE Spare");
         },
         [](SwapShop &w) {
             Result r;
             r.done = CompactSqliteFileInPlace(w.live(), &r.said);
             return r;
         },
         [](SwapShop &w, const Result &) {
             EXPECT_EQ(JobsOf(w.live()), Joined(LiveJobs()));
             EXPECT_LT(QFileInfo(w.live()).size(), 200 * 4000);
         }},
        {"the auto copy", copyFolders, {}, [](SwapShop &w) { return AutoCopy(w); }, copied},
        {"the auto copy's dated copy made", copyFolders, OldTarget, [](SwapShop &w) { return AutoCopy(w); },
         [&](SwapShop &w, const Result &r) {
             copied(w, r);
             EXPECT_EQ(JobsOf(w.s.target + kDated), Joined(Tagged("OLD")));
         }},
        {"the auto copy restored from its dated copy", copyFolders, OldTarget,
         [](SwapShop &w) {
             // The copy written, then failing its check.
             const QString source = w.live(), target = w.s.target + "0101job.qsd";
             // Only the schedule's copy to the target is replaced: junk is written into the real
             // target and TargetChanged reported, so the auto copy must put the dated copy back;
             // every other copy runs as usual.
             Result r = AutoCopy(w, [&w, source, target](const QString &from, const QString &to, DatabaseCopyKind kind,
                                                         bool check, DatabaseCopyFailure *f) {
                 if (from == source && to == target && kind == DatabaseCopyKind::OverSchedule) {
                     w.writeReal(Folder::Target, "0101job.qsd", QByteArray(4096, 'x'));
                     f->kind = DatabaseCopyFailureKind::TargetChanged;
                     f->reason = "the copy failed its check";
                     return false;
                 }
                 return CopyDatabaseFile(from, to, kind, check, f);
             });
             // Here the wanted result is a CopyFailure outcome, read from the first line of said.
             r.done = r.said.startsWith(QStringLiteral("outcome %1\n").arg(int(AutoCopyOutcome::CopyFailure)));
             return r;
         },
         [](SwapShop &w, const Result &) {
             EXPECT_EQ(JobsOf(w.s.target + "0101job.qsd"), Joined(Tagged("OLD")));
             EXPECT_TRUE(TestFolders::readFile(w.s.target + AutoCopyTexts::StatusFile).contains("Copy failure"));
         }},
        {"the auto copy's dated copy removed", copyFolders,
         [](SwapShop &w) {
             OldTarget(w);
             AutoCopySettings settings;
             // With time-stamped backups off, the check expects the dated copy to be gone.
             settings.TimeStampedBackups = false;
             WriteAutoCopySettings(settings);
         },
         [](SwapShop &w) { return AutoCopy(w); },
         [&](SwapShop &w, const Result &r) {
             copied(w, r);
             EXPECT_FALSE(QFileInfo::exists(w.s.target + kDated));
         }},
        {"the crew file", data, opening,
         [](SwapShop &w) {
             Result r = OpenAndEdit(w);
             if (!r.done)
                 return r;
             r.done = false;
             // The crew table is opened after the daily opening and edit, and a row is written to
             // it.
             w.session->OpenMenPerAreaTable();
             if (w.session->MenPerAreaUnavailable) {
                 r.said += QStringLiteral("; the crew file unavailable");
                 return r;
             }
             try {
                 w.session->aconMenPerArea.execute("UPDATE Men SET Men = 3 WHERE Area = 'Welds'");
                 r.done = true;
             } catch (const std::exception &e) {
                 r.said += QString::fromUtf8(e.what());
             }
             return r;
         },
         [](SwapShop &w, const Result &) {
             const auto rows = OpenSqlite(w.s.data + kCrewFileName)->rows("SELECT Men FROM Men WHERE Area = 'Welds'");
             ASSERT_EQ(rows.size(), 1);
             EXPECT_EQ(rows.first().value(0).toInt(), 3);
         }},
        {"Admin.log", data, {},
         [](SwapShop &w) {
             const Shop::Outcome o = w.s.run(Op::AdminLog);
             return Result{o.done, o.said};
         },
         [](SwapShop &w, const Result &) {
             EXPECT_TRUE(TestFolders::readFile(w.s.data + AdminLogFileName).contains("Changed the sorting."));
         }},
        {"the manager's view save", data, {},
         [](SwapShop &w) {
             const Shop::Outcome o = w.s.run(Op::ViewFile);
             return Result{o.done, o.said};
         },
         [](SwapShop &w, const Result &) {
             const QByteArray saved = TestFolders::readFile(w.s.data + AutoCopyTexts::LayoutFile);
             // The saved layout must be the program's own, not a copy of root's layout file, whose
             // "payroll" line must not appear.
             EXPECT_NE(saved, "[Layout]\nShown=1\n");
             EXPECT_TRUE(saved.contains("[")) << saved.toStdString();
             EXPECT_FALSE(saved.contains("payroll")) << saved.toStdString();
         }},
        {"Force.Off written", data, {},
         [](SwapShop &w) {
             Result r;
             const bool on = RequestUsersOff(true, w.s.data, &r.said);
             // Read through the real folder's descriptor, so it tells whether the request was
             // written in the real folder and not through a swapped name.
             const bool there = w.realHas(Folder::Data, "Force.Off");
             const bool off = RequestUsersOff(false, w.s.data, &r.said);
             r.done = on && there && off;
             r.said += QStringLiteral(" (on %1, in the real folder %2, off %3)").arg(on).arg(there).arg(off);
             return r;
         },
         [](SwapShop &w, const Result &) { EXPECT_FALSE(QFileInfo::exists(w.s.data + "Force.Off")); }},
        {"Force.Off read",
         data,
         [](SwapShop &w) {
             // The request is made group-writable and the branch chosen before arming, so only the
             // opening itself runs under the swap and must answer Suspended.
             w.s.fx.folders.writeFile(w.s.data + "Force.Off", "Maintenance by Kim\n");
             Own(w.s.data + "Force.Off", 0, w.s.a.usersGid, 0664);
             w.chooseBranch();
         },
         [](SwapShop &w) {
             Result r;
             const OpenWarehouseResult opened = w.session->OpenWarehouseDatabase();
             r.done = opened == OpenWarehouseResult::Suspended;
             r.said = QStringLiteral("opening: %1").arg(int(opened));
             return r;
         },
         [](SwapShop &w, const Result &) {
             EXPECT_EQ(TestFolders::readFile(w.s.data + "Force.Off"), "Maintenance by Kim\n");
         }},
    };

    // How each row and swap ended, for the summary below.
    QStringList summary;
    for (const Row &row : rows) {
        for (const Folder folder : row.folders) {
            // A run without a swap counts the walks that answer there: the
            // walk's swap is made after each in turn.
            int walks = 0;
            // Runs start with one unswapped run, which appends the rest while the loop goes on, so
            // the size is re-read each pass; three walks give Walk 1, Walk 2, Walk 3, then
            // EachOpen.
            QList<std::pair<SwapAt, int>> runs{{SwapAt::Nowhere, 0}};
            for (int pass = 0; pass < runs.size(); ++pass) {
                const auto [at, n] = runs[pass];
                const std::string where = std::string(row.name) + " / " + FolderName(folder) + " / " + SwapName(at)
                                          + (at == SwapAt::Walk ? " " + std::to_string(n) : std::string());
                SCOPED_TRACE(where);
                // The count of results recorded so far grows with each failure; comparing it after
                // the run tells whether this run failed.
                const int failedBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()
                                             ->total_part_count();
                // A fresh shop per run, so no run sees another's files.
                SwapShop w(*accounts);
                if (row.prepare)
                    row.prepare(w);
                const auto privateBefore = Snapshot(w.s.secret);

                w.arm(folder, at, n);
                Result result;
                try {
                    result = row.run(w);
                } catch (const std::exception &e) {
                    result.said = QStringLiteral("thrown: ") + QString::fromUtf8(e.what());
                }
                // Copied before disarm, which may swap back and clears the state's swap point and
                // parent.
                const SwapState seen = g;
                w.disarm();

                EXPECT_EQ(seen.failures, 0);
                EXPECT_EQ(Changes(privateBefore, Snapshot(w.s.secret)), "") << "in the root-only folder";
                // The shop user's link must still stand at its name after the run and the swap
                // back.
                EXPECT_TRUE(QFileInfo(w.path(folder).chopped(1) + ".swap").isSymLink());
                EXPECT_TRUE(result.done) << result.said.toStdString();
                try {
                    row.check(w, result);
                } catch (const std::exception &e) {
                    ADD_FAILURE() << "the check: " << e.what();
                }
                if (at == SwapAt::EachOpen || at == SwapAt::JournalOpen) {
                    // A run swapped at opens that made no swap would have tested nothing.
                    EXPECT_GT(seen.swaps, 0) << "no open was made in the folder";
                }
                if (at == SwapAt::Nowhere) {
                    walks = seen.walksSeen;
                    EXPECT_GT(walks, 0) << "no walk answered the folder";
                    // The journal-only row gets one run swapped at the journal's open; every other
                    // row gets a Walk run per counted walk and one swapped at each open.
                    if (row.journalOnly) {
                        runs << std::pair{SwapAt::JournalOpen, 0};
                    } else {
                        for (int i = 1; i <= walks; ++i)
                            runs << std::pair{SwapAt::Walk, i};
                        runs << std::pair{SwapAt::EachOpen, 0};
                    }
                }
                const bool failed = ::testing::UnitTest::GetInstance()->current_test_info()->result()
                                        ->total_part_count()
                                    != failedBefore;
                summary << QString::fromStdString(where) + (failed ? ": FAILED" : ": passed")
                               + QStringLiteral(" (walks %1, swaps %2)").arg(seen.walksSeen).arg(seen.swaps);
            }
        }
    }
    // Printed after every run, so these last lines sum up each one.
    for (const QString &line : summary)
        std::cout << line.toStdString() << "\n";
}

// Whatever the shop user leaves at Force.Off in the auto copy's source (S) or
// target (T) folder, the copy answers: a request standing in S holds it
// (nothing copied, the request left), one in T does not stop it; nothing
// waits on a FIFO or a device. Each run in a child bounded by its alarm.
TEST(SharedFolderSwap, TheAutoCopyAnswersWhateverStandsAtForceOff)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    struct Plant {
        const char *what;
        std::function<int(const QByteArray &)> plant;
    };
    // Each is made by root, then given to the shop user with lchown, so it stands as the user's
    // own.
    const Plant plants[] = {
        {"a FIFO", [](const QByteArray &n) { return ::mkfifo(n.constData(), 0666); }},
        {"a link to /dev/zero", [](const QByteArray &n) { return ::symlink("/dev/zero", n.constData()); }},
        {"a folder", [](const QByteArray &n) { return ::mkdir(n.constData(), 0775); }},
    };
    for (const Folder folder : {Folder::Data, Folder::Target}) {
        for (const Plant &p : plants) {
            SCOPED_TRACE(std::string(FolderName(folder)) + " / " + p.what);
            SwapShop w(*accounts);
            const QByteArray marker = Enc(w.path(folder) + "Force.Off");
            ASSERT_EQ(p.plant(marker), 0);
            ASSERT_EQ(::lchown(marker.constData(), accounts->nobodyUid, accounts->usersGid), 0);
            // Each run is in a child bounded by its alarm, so a copy blocked on a FIFO or device
            // ends as a timeout; only said's first line, the outcome, is passed back.
            const ForkedResult r = RunForked([&] {
                const Result copied = AutoCopy(w);
                return copied.said.section('\n', 0, 0).toUtf8();
            });
            ASSERT_FALSE(r.timedOut) << "the auto copy waited on " << p.what;
            ASSERT_TRUE(r.completed) << r.status;
            // A request in the data folder holds the copy, so no target file is made; one in the
            // target does not stop it.
            if (folder == Folder::Data) {
                EXPECT_EQ(r.answer, QStringLiteral("outcome %1").arg(int(AutoCopyOutcome::SuspendActive)).toUtf8());
                EXPECT_FALSE(QFileInfo::exists(w.s.target + "0101job.qsd"));
            } else {
                EXPECT_EQ(r.answer, QStringLiteral("outcome %1").arg(int(AutoCopyOutcome::Copied)).toUtf8());
                EXPECT_EQ(JobsOf(w.s.target + "0101job.qsd"), Joined(LiveJobs()));
            }
            if (folder == Folder::Data) {
                struct stat st {};
                // In the data folder the request must be left where it stands.
                EXPECT_EQ(::lstat(marker.constData(), &st), 0) << "the standing request was removed";
            }
        }
    }
}
