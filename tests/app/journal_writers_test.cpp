// Whoever may write a schedule, by its mode, its group or its access list,
// has a crashed write rolled back by the next copy of another account; an
// access list is read as the kernel reads it, so an entry's mask and a group
// entry the mode's group bits do not show decide who may write. Run as root,
// the shop user being nobody with the group users in a forked child.
#include "tests/app/CrashedWriters.h"

#include <gtest/gtest.h>

#include <optional>

#include <grp.h>
#include <pwd.h>

using namespace shop;
using namespace crashed;

namespace {

// A group no account has in the system's group list: a session's own.
constexpr gid_t kSessionGroup = 4711;

using JournalWriters = RootWithShopUser;

} // namespace

TEST_F(JournalWriters, ACrashedWriteOfTheSchedulesWritersIsPlayedBackByAnotherAccount)
{
    const ForkedAccount member{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    const ForkedAccount sessionGroup{a.nobodyUid, a.nobodyGid, {kSessionGroup}};
    const ForkedAccount alone{a.nobodyUid, a.nobodyGid, {}};
    const QByteArray nogroup = QByteArray::number(a.nobodyGid), session = QByteArray::number(kSessionGroup);
    const QByteArray groupEntry = "u::rw-,g::r--,g:" + nogroup + ":rw-,m::rw-,o::r--";
    const QByteArray sessionEntry = "u::rw-,g::r--,g:" + session + ":rw-,m::rw-,o::r--";

    struct Row {
        const char *name;
        gid_t folderGid;
        mode_t folderMode;
        const char *folderAcl;  // its access list and default list, when it has them
        const char *folderDefault;
        uid_t dbUid;
        gid_t dbGid;
        mode_t dbMode;
        const char *dbAcl;
        std::optional<ForkedAccount> writer;  // root when none
        std::optional<ForkedAccount> opener;  // root when none
        bool nobodyListed;                    // the opener's group list has nobody in users
        std::optional<gid_t> journalGid;      // the journal the writer's copy made
        std::optional<mode_t> journalMode;
    };
    const Row rows[] = {
        {"root's write on a root:users 0664 schedule, opened next by a member", a.usersGid, 02775, nullptr,
         nullptr, 0, a.usersGid, 0664, nullptr, std::nullopt, member, false, a.usersGid, 0664},
        {"a listed member's write in a set-group-id folder", a.usersGid, 02775, nullptr, nullptr, 0, a.usersGid,
         0664, nullptr, member, std::nullopt, true, a.usersGid, 0664},
        {"a listed member's write in a plain folder: the journal takes users", a.usersGid, 0775, nullptr, nullptr, 0,
         a.usersGid, 0664, nullptr, member, std::nullopt, true, a.usersGid, 0664},
        {"a member by the session only, set-group-id folder", a.usersGid, 02775, nullptr, nullptr, 0, a.usersGid,
         0664, nullptr, member, std::nullopt, false, a.usersGid, 0664},
        {"a member by the session only, plain folder", a.usersGid, 0775, nullptr, nullptr, 0, a.usersGid, 0664,
         nullptr, member, std::nullopt, false, a.usersGid, 0664},
        {"the user's write on the user's own file", a.usersGid, 02775, nullptr, nullptr, a.nobodyUid, a.nobodyGid,
         0644, nullptr, member, std::nullopt, false, std::nullopt, std::nullopt},
        {"a writer the file's list names: user:nobody:rw-", a.usersGid, 02775, nullptr, nullptr, 0, 0, 0644,
         "u::rw-,u:nobody:rw-,g::r--,m::rw-,o::r--", member, std::nullopt, false, std::nullopt, std::nullopt},
        {"a writer the file's list names by the writer's own group", a.usersGid, 02775, nullptr, nullptr, 0, 0, 0644,
         groupEntry.constData(), member, std::nullopt, false, std::nullopt, std::nullopt},
        {"a named group of the session only, in a folder of that group", kSessionGroup, 02775, nullptr, nullptr, 0, 0,
         0644, sessionEntry.constData(), sessionGroup, std::nullopt, false, std::nullopt, std::nullopt},
        {"a root:root 0666 file written by an account of another group", a.usersGid, 02775, nullptr, nullptr, 0, 0,
         0666, nullptr, member, std::nullopt, false, std::nullopt, 0666},
        {"a folder whose default list names the writer (and daemon), root's file naming the writer", 0, 0755,
         "u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::r-x", "u::rwx,u:nobody:rwx,u:daemon:rwx,g::r-x,m::rwx,o::r-x", 0, 0,
         0644, "u::rw-,u:nobody:rw-,g::r--,m::rw-,o::r--", alone, std::nullopt, false, std::nullopt, std::nullopt},
        {"a folder whose default list names the writer (and daemon), the writer's own file", 0, 0755,
         "u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::r-x", "u::rwx,u:nobody:rwx,u:daemon:rwx,g::r-x,m::rwx,o::r-x",
         a.nobodyUid, a.nobodyGid, 0644, "u::rw-,g::r--,o::r--", alone, std::nullopt, false, std::nullopt,
         std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, 02775);
        Own(s.data, 0, row.folderGid, row.folderMode);
        if (row.folderAcl) {
            SetAcl(s.data, row.folderAcl);
            SetAcl(s.data, row.folderDefault, ACL_TYPE_DEFAULT);
        }
        const QString live = s.data + "job.qsd";
        Own(live, row.dbUid, row.dbGid, row.dbMode);
        if (row.dbAcl)
            SetAcl(live, row.dbAcl);
        const QByteArray before = Bytes(live);
        const QString dbAcl = AclOf(live);

        const Crash crash = CrashWriter(live, row.writer);
        if (!HotCrash(crash))
            continue;
        if (row.journalGid) {
            EXPECT_EQ(crash.journal.st_gid, *row.journalGid) << Shown(crash);
        }
        if (row.journalMode) {
            EXPECT_EQ(crash.journal.st_mode & 07777, *row.journalMode) << Shown(crash);
        }
        // The database's entries, or none: never what the folder's default gave it.
        if (!crash.journalAcl.isEmpty()) {
            ExpectNamesTheSchedulesEntries(crash.journalAcl, dbAcl);
            EXPECT_FALSE(crash.journalAcl.contains("user:" + QString::number(a.daemonUid) + ":"))
                << Shown(crash);
        }

        const Look seen = row.nobodyListed ? LookAsRootWithNobodyListed(s.fx.folders.root() + "group", a.usersGid, live)
                                           : LookAs(row.opener, live);
        ExpectRolledBack(seen, Committed());
        EXPECT_EQ(Bytes(live), before);
        EXPECT_FALSE(Exists(live + "-journal"));
    }
}

// An entry of a file's list lets its account write only under the mask; the
// mode's group bits are the mask, not the owning group's entry.
TEST_F(JournalWriters, AnAccessListIsReadAsTheKernelReadsIt)
{
    const ForkedAccount member{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    const QByteArray nogroup = QByteArray::number(a.nobodyGid);
    const QByteArray userMaskRead = "u::rw-,u:nobody:rw-,g::r--,m::r--,o::r--";
    const QByteArray groupMaskRead = "u::rw-,g::r--,g:" + nogroup + ":rw-,m::r--,o::r--";
    const QByteArray daemonEntry = "u::rw-,u:" + QByteArray::number(a.daemonUid) + ":rw-,g::r--,m::rw-,o::r--";

    struct Row {
        const char *name;
        QByteArray dbAcl;
        gid_t journalGid;
        bool nobodyListed;    // root's copy sees nobody in users in the system's group list
        mode_t shownMode;     // what stat shows of the file with its list
    };
    const Row rows[] = {
        {"user:nobody:rw- under the mask r--", userMaskRead, a.nobodyGid, false, 0644},
        {"group:<nobody's group>:rw- under the mask r--", groupMaskRead, a.nobodyGid, false, 0644},
        {"user:daemon:rw-: the mode shows the group writing, its entry says r--", daemonEntry, a.usersGid, true,
         0664},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, row.nobodyListed ? a.usersGid : 0, 0644);
        SetAcl(live, row.dbAcl.constData());
        ASSERT_EQ(StatOf(live).st_mode & 0777, row.shownMode);

        // The kernel lets the shop user not even open it to write.
        const ForkedResult tried = RunForked(
            [&]() -> QByteArray {
                const int fd = ::open(Enc(live).constData(), O_WRONLY | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
                return fd >= 0 ? "opened" : errno == EACCES ? "refused" : "failed otherwise";
            },
            member);
        EXPECT_EQ(tried.answer, "refused");

        Plant(live + "-journal", HotJournalOf(UsersImage(s, live, "USER1")), a.nobodyUid, row.journalGid, 0644);
        const QByteArray before = Bytes(live), journal = Bytes(live + "-journal");
        const Look seen = row.nobodyListed ? LookAsRootWithNobodyListed(s.fx.folders.root() + "group", a.usersGid, live)
                                           : LookAt(live);
        EXPECT_FALSE(seen.error.startsWith("(set-up)")) << Shown(seen);
        EXPECT_TRUE(seen.error.contains("was made by nobody, who may not write job.qsd")) << Shown(seen);
        EXPECT_FALSE(seen.jobs.contains("USER1")) << Shown(seen);
        EXPECT_EQ(Bytes(live), before);
        EXPECT_EQ(Bytes(live + "-journal"), journal);
    }
}

// An entry that denies an account write takes it out of the group's and
// others' writers, as the kernel does: a journal or folder counts through
// the schedule's group or others only when it denies the same accounts.
TEST_F(JournalWriters, AnEntryThatDeniesIsTakenOutOfTheGroupAndOthers)
{
    const struct group *staffEntry = ::getgrnam("staff");
    ASSERT_NE(staffEntry, nullptr) << "the group staff";
    const gid_t staff = staffEntry->gr_gid;
    const QByteArray daemon = QByteArray::number(a.daemonUid), nobody = QByteArray::number(a.nobodyUid);
    const QByteArray denyDaemon = "u::rw-,u:" + daemon + ":r--,g::rw-,m::rw-,o::r--";
    const struct passwd *daemonEntry = ::getpwuid(a.daemonUid);
    const gid_t daemonGid = daemonEntry ? daemonEntry->pw_gid : a.daemonUid;

    // Refused: a journal of an account the schedule denies, at its name.
    struct Refused {
        const char *name;
        mode_t folderMode;
        gid_t folderGid, dbGid;
        mode_t dbMode;
        QByteArray dbAcl;
        ForkedAccount maker;
        gid_t journalGid;
        const char *words = nullptr;  // what the refusal must say, beside the journal's name
    };
    const Refused refused[] = {
        {"user:daemon:r-- on a root:users 0664 schedule, daemon a member by its session", 02775, a.usersGid,
         a.usersGid, 0664, denyDaemon, ForkedAccount{a.daemonUid, daemonGid, {a.usersGid}}, a.usersGid},
        {"a root:staff 0646 schedule in a 1777 folder, a member of staff's journal", 01777, 0, staff, 0646,
         QByteArray(), ForkedAccount{a.daemonUid, staff, {staff}}, staff},
        // The group the schedule denies is daemon's by its session alone: no
        // list tells it, so daemon counts through others only for itself.
        {"a root:staff 0646 schedule in a 1777 folder, daemon in staff by its session, a journal of its own group",
         01777, 0, staff, 0646, QByteArray(), ForkedAccount{a.daemonUid, daemonGid, {staff}}, daemonGid,
         "job.qsd denies the group staff the write it gives every other account, and whether daemon holds staff "
         "cannot be told from this account"},
    };
    for (const Refused &row : refused) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, 02775);
        Own(s.data, 0, row.folderGid, row.folderMode);
        const QString live = s.data + "job.qsd", journal = live + "-journal";
        Own(live, 0, row.dbGid, row.dbMode);
        if (!row.dbAcl.isEmpty())
            SetAcl(live, row.dbAcl.constData());
        // The member's own journal, made in its own session.
        const QByteArray hot = HotJournalOf(UsersImage(s, live, "MEMBER"));
        const ForkedResult made = RunForked(
            [&]() -> QByteArray {
                ::umask(002);
                const int fd = ::open(Enc(journal).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
                const bool written = fd >= 0 && ::write(fd, hot.constData(), size_t(hot.size())) == hot.size();
                if (fd >= 0)
                    ::close(fd);
                return written ? "made" : "not made";
            },
            row.maker);
        ASSERT_EQ(made.answer, "made");
        ASSERT_EQ(StatOf(journal).st_gid, row.journalGid);
        const QByteArray before = Bytes(live);

        const Look seen = LookAt(live);
        EXPECT_TRUE(seen.error.contains("job.qsd-journal")) << Shown(seen);
        if (row.words) {
            EXPECT_TRUE(seen.error.contains(row.words)) << Shown(seen);
            EXPECT_TRUE(seen.error.contains("Let daemon open this branch")) << Shown(seen);
            EXPECT_FALSE(seen.error.contains("who may not write")) << Shown(seen);
        }
        EXPECT_FALSE(seen.jobs.contains("MEMBER")) << Shown(seen);
        EXPECT_EQ(Bytes(live), before);
        EXPECT_EQ(Bytes(journal), hot);
    }

    // Played back: journals the program made, which carry the schedule's list.
    const ForkedAccount member{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    struct Played {
        const char *name;
        gid_t dbGid;
        mode_t dbMode;
        QByteArray dbAcl;
        std::optional<ForkedAccount> writer, opener;  // root when none
    };
    const Played played[] = {
        {"user:nobody:rw- beside the deny entry: nobody's crash, root's opening", a.usersGid, 0664,
         "u::rw-,u:" + daemon + ":r--,u:" + nobody + ":rw-,g::rw-,m::rw-,o::r--", member, std::nullopt},
        {"root's crash beside the deny entry, nobody's opening", a.usersGid, 0664, denyDaemon, std::nullopt, member},
        {"root:root 0666 with a deny entry: a crash of an account of another group, root's opening", 0, 0666,
         "u::rw-,u:" + daemon + ":r--,g::rw-,m::rw-,o::rw-", member, std::nullopt},
    };
    for (const Played &row : played) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, row.dbGid, row.dbMode);
        SetAcl(live, row.dbAcl.constData());
        const QByteArray before = Bytes(live);
        const Crash crash = CrashWriter(live, row.writer);
        if (!HotCrash(crash))
            continue;
        ExpectNamesTheSchedulesEntries(crash.journalAcl, AclOf(live));
        ExpectRolledBack(LookAs(row.opener, live), Committed());
        EXPECT_EQ(Bytes(live), before);
        EXPECT_FALSE(Exists(live + "-journal"));
    }
}

// The journal a writer's copy makes passes the rule its copies judge by,
// wherever the kernel lets that writer write the schedule: its post works,
// and its crash is rolled back by another account's copy (or, where the
// schedule denies a group whose members only the kernel can tell, by the
// writer's own, and refused in words by root's).
TEST_F(JournalWriters, TheProgramsOwnJournalPassesItsRuleWhereverItsMakerMayWrite)
{
    const struct group *staffEntry = ::getgrnam("staff");
    ASSERT_NE(staffEntry, nullptr) << "the group staff";
    const gid_t staff = staffEntry->gr_gid;
    const struct passwd *daemonEntry = ::getpwuid(a.daemonUid);
    const gid_t daemonGid = daemonEntry ? daemonEntry->pw_gid : a.daemonUid;
    const ForkedAccount alone{a.nobodyUid, a.nobodyGid, {}};
    const ForkedAccount inStaff{a.nobodyUid, a.nobodyGid, {staff}};
    const ForkedAccount member{a.daemonUid, daemonGid, {a.usersGid}};
    const QByteArray staffId = QByteArray::number(staff);
    const char *nobodyFolder = "u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::r-x";
    const QByteArray staffFolder = "u::rwx,g::r-x,g:" + staffId + ":rwx,m::rwx,o::r-x";

    struct Row {
        const char *name;
        gid_t folderGid;
        mode_t folderMode;
        QByteArray folderAcl;  // its access list and the same default list
        uid_t dbUid;
        gid_t dbGid;
        mode_t dbMode;
        QByteArray dbAcl;
        ForkedAccount writer;
        std::optional<ForkedAccount> playback;  // root when none
        bool rootRefuses;  // the writer's own next copy plays it back; root's refuses
    };
    const Row rows[] = {
        {"a writer the list names, others denied", 0, 0755, nobodyFolder, 0, 0, 0640,
         "u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---", alone, std::nullopt, false},
        {"a writer the list names, others reading", 0, 0755, nobodyFolder, 0, 0, 0644,
         "u::rw-,u:nobody:rw-,g::r--,m::rw-,o::r--", alone, std::nullopt, false},
        {"a writer of a named group on a 0660 schedule", 0, 0755, staffFolder, 0, 0, 0660,
         "u::rw-,g::rw-,g:" + staffId + ":rw-,m::rw-,o::---", inStaff, std::nullopt, false},
        {"the owner outside the schedule's group, a sticky folder", 0, 01777, QByteArray(), a.nobodyUid, a.usersGid,
         0664, QByteArray(), alone, std::nullopt, false},
        {"root:staff 0646 written by an account outside staff", 0, 01777, QByteArray(), 0, staff, 0646, QByteArray(),
         alone, std::nullopt, true},
        {"the list's writer's crash played back by a member of the owning group", a.usersGid, 0775, nobodyFolder, 0,
         a.usersGid, 0660, "u::rw-,u:nobody:rw-,g::rw-,m::rw-,o::---", alone, member, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, 02775);
        Own(s.data, 0, row.folderGid, row.folderMode);
        if (!row.folderAcl.isEmpty()) {
            SetAcl(s.data, row.folderAcl.constData());
            SetAcl(s.data, row.folderAcl.constData(), ACL_TYPE_DEFAULT);
        }
        const QString live = s.data + "job.qsd";
        Own(live, row.dbUid, row.dbGid, row.dbMode);
        if (!row.dbAcl.isEmpty())
            SetAcl(live, row.dbAcl.constData());

        const Look post = LookAs(row.writer, live, "POST");
        EXPECT_TRUE(post.error.isEmpty()) << Shown(post);
        EXPECT_FALSE(post.error.contains("file system")) << Shown(post);
        QStringList committed = Committed() << "POST";
        committed.sort();
        ASSERT_EQ(Jobs(live), committed);
        const QByteArray before = Bytes(live);

        const Crash crash = CrashWriter(live, row.writer);
        if (!HotCrash(crash))
            continue;
        if (row.rootRefuses) {
            const Look root = LookAt(live);
            EXPECT_TRUE(root.error.contains("job.qsd denies the group staff")) << Shown(root);
            EXPECT_TRUE(root.error.contains("cannot be told from this account")) << Shown(root);
            EXPECT_FALSE(root.error.contains("who may not write")) << Shown(root);
            EXPECT_FALSE(root.error.contains("file system")) << Shown(root);
        }
        const Look seen = LookAs(row.rootRefuses ? std::optional(row.writer) : row.playback, live);
        ExpectRolledBack(seen, committed);
        EXPECT_FALSE(seen.error.contains("file system")) << Shown(seen);
        EXPECT_EQ(Bytes(live), before);
    }
}

// This account's own journal counts as a writer's only where the kernel lets
// this process write the schedule: a journal of its own beside a file it may
// not write is refused as any maker's, by its own copy as by root's; a
// member of the schedule's group by its session alone rolls its own crash
// back.
TEST_F(JournalWriters, AnAccountsOwnJournalCountsWhereTheKernelLetsItWrite)
{
    const ForkedAccount member{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    {
        SCOPED_TRACE("the user's own hot journal beside root's root:root 0644 schedule");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd", journal = live + "-journal";
        Own(live, 0, 0, 0644);
        Plant(journal, HotJournalOf(UsersImage(s, live, "PLANTED")), a.nobodyUid, a.usersGid, 0644);
        const QByteArray before = Bytes(live), planted = Bytes(journal);
        for (const std::optional<ForkedAccount> &opener : {std::optional(member), std::optional<ForkedAccount>()}) {
            SCOPED_TRACE(opener ? "nobody's opening" : "root's opening");
            const Look seen = LookAs(opener, live);
            EXPECT_TRUE(seen.error.contains("was made by nobody, who may not write job.qsd")) << Shown(seen);
            EXPECT_FALSE(seen.jobs.contains("PLANTED")) << Shown(seen);
            EXPECT_EQ(Bytes(live), before);
            EXPECT_EQ(Bytes(journal), planted);
        }
    }
    {
        SCOPED_TRACE("a member by its session only rolls its own crash back");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, a.usersGid, 0664);
        const QByteArray before = Bytes(live);
        const Crash crash = CrashWriter(live, member);
        if (HotCrash(crash)) {
            ExpectRolledBack(LookAs(member, live), Committed());
            EXPECT_EQ(Bytes(live), before);
            EXPECT_FALSE(Exists(live + "-journal"));
        }
    }
}
