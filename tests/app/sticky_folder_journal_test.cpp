// In a folder with the sticky bit, a copy that rolls back another account's
// dead write may not remove that account's journal: it empties it instead,
// so that no later read of any copy meets it hot again. Run as root, the
// shop users being nobody and daemon, each with the group users, in forked
// children.
#include "tests/app/CrashedWriters.h"

#include <gtest/gtest.h>

#include <optional>

using namespace shop;
using namespace crashed;

namespace {

using StickyFolderJournal = ShopUsers;

} // namespace

TEST_F(StickyFolderJournal, TheNextCopiesFinishADeadWritersJournal)
{
    struct Row {
        const char *name;
        mode_t folderMode;
        std::optional<ForkedAccount> writer;  // root when none
        ForkedAccount reader;                 // both the copy open before the crash and the one after
        bool journalMayStay;                  // emptied, where the readers may not remove it
    };
    const Row rows[] = {
        {"sticky folder, root's writer, nobody's copies", 03775, std::nullopt, nobody, true},
        {"sticky folder, nobody's writer, daemon's copies", 03775, nobody, daemon, true},
        {"set-group-id folder without the sticky bit: removed as ever", 02775, std::nullopt, nobody, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, row.folderMode);
        const QString live = s.data + "job.qsd";
        Own(live, 0, a.usersGid, 0664);
        const QString journal = live + "-journal";

        WaitingCopy before(live, row.reader, "BEFORE");
        ASSERT_TRUE(before.ready());
        const Crash crash = CrashWriter(live, row.writer);
        if (!HotCrash(crash))
            continue;

        const Look first = before.finish();
        ExpectRolledBack(first, Committed());
        const Look after = LookAs(row.reader, live, "AFTER");
        ExpectRolledBack(after, [] {
            QStringList jobs = Committed() << "BEFORE";
            jobs.sort();
            return jobs;
        }());
        if (row.journalMayStay) {
            EXPECT_TRUE(!Exists(journal) || StatOf(journal).st_size == 0) << StatOf(journal).st_size;
        } else {
            EXPECT_FALSE(Exists(journal));
        }

        // Root's next write and opening: the empty journal reused or removed.
        {
            Look rootWrite = LookAt(live, "ROOT");
            EXPECT_TRUE(rootWrite.error.isEmpty()) << Shown(rootWrite);
        }
        EXPECT_TRUE(!Exists(journal) || StatOf(journal).st_size == 0) << StatOf(journal).st_size;
        QStringList all = Committed() << "AFTER" << "BEFORE" << "ROOT";
        all.sort();
        ExpectRolledBack(LookAt(live), all);
        EXPECT_TRUE(!Exists(journal) || StatOf(journal).st_size == 0) << StatOf(journal).st_size;
    }
}

// A hot journal in a sticky folder that the reading copy may neither remove
// nor write: left for its owner to finish, with the words that say so, and
// nothing written.
TEST_F(StickyFolderJournal, AJournalTheReaderMayNotWriteIsLeftForItsOwner)
{
    struct Row {
        const char *name;
        uid_t owner;
        gid_t group;
        ForkedAccount reader;
        const char *told;
    };
    const Row rows[] = {
        {"root's journal root:root 0644, nobody reads", 0, 0, nobody, "let root open this branch"},
        {"nobody's journal nobody:users 0644, daemon reads: nobody, a member by its session only, may not write "
         "the schedule as the group list reads",
         a.nobodyUid, a.usersGid, daemon, "let an account that may write both files open this branch, as root may"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, 03775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, a.usersGid, 0664);
        Plant(live + "-journal", HotJournalOf(UsersImage(s, live, "OWNERS")), row.owner, row.group, 0644);
        const QByteArray before = Bytes(live), journal = Bytes(live + "-journal");

        const Look seen = LookAs(row.reader, live, "READER");
        EXPECT_FALSE(seen.error.isEmpty()) << Shown(seen);
        EXPECT_TRUE(seen.error.contains("job.qsd-journal")) << Shown(seen);
        EXPECT_TRUE(seen.error.contains(row.told, Qt::CaseInsensitive)) << Shown(seen);
        EXPECT_FALSE(seen.error.contains("disk I/O error")) << Shown(seen);
        EXPECT_EQ(Bytes(live), before);
        EXPECT_EQ(Bytes(live + "-journal"), journal);

        // Its owner's copy (root's stands in for nobody's: it may write both)
        // finishes it.
        const Look owners = LookAt(live);
        EXPECT_TRUE(owners.error.isEmpty()) << Shown(owners);
        EXPECT_TRUE(owners.jobs.contains("OWNERS")) << Shown(owners);
        EXPECT_FALSE(Exists(live + "-journal"));
    }
}

// Only an account that may write the folder can put a file there, and each
// of them may read the schedule: a dead writer's journal, emptied by the
// copy that rolled it back, is read by every account's next write, though
// its maker is a member of the schedule's group by its session only.
TEST_F(StickyFolderJournal, AnEmptiedJournalOfASessionOnlyMemberStopsNoPost)
{
    Shop s(a, 0, 03775);
    const QString live = s.data + "job.qsd", journal = live + "-journal";
    Own(live, 0, a.usersGid, 0660);
    const Crash crash = CrashWriter(live, nobody);
    if (!HotCrash(crash))
        return;

    ExpectRolledBack(LookAs(daemon, live), Committed());
    ASSERT_TRUE(Exists(journal));
    EXPECT_EQ(StatOf(journal).st_size, 0);
    EXPECT_EQ(OwnerOf(journal), a.nobodyUid);

    QStringList jobs = Committed();
    for (const auto &[who, post] : {std::pair{daemon, "DAEMON1"}, {daemon, "DAEMON2"}, {nobody, "NOBODY"}}) {
        SCOPED_TRACE(post);
        const Look l = LookAs(who, live, post);
        EXPECT_TRUE(l.error.isEmpty()) << Shown(l);
        jobs << post;
    }
    jobs.sort();
    EXPECT_EQ(Jobs(live), jobs);
}
