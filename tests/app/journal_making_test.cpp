// A write's journal appears at its name only with the schedule's access, so a
// copy killed at any instant leaves nothing that stops another account's
// posts; and a file that stands at the journal's name when a write begins is
// removed and replaced, or used only when every account that may read it may
// read the schedule, so that no page of the schedule reaches a descriptor
// another account keeps on it. Run as root, the shop users being nobody and
// daemon with the group users, in forked children.
#include "tests/app/CrashedWriters.h"

#include "platform/db/HeldSqliteVfs.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <csignal>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shop;
using namespace crashed;

namespace {

using JournalMaking = ShopUsers;

// Where the writer is killed: right after its journal appears at the name
// (made unnamed, then linked), or on a share's road (no unnamed files: made
// at its name) between the make and its access.
enum class KilledAt { Named, MadeOnShareRoad };

// The account (root when none) starts a write through the program's
// connection and is killed at that instant. True when it died there.
bool KillWriter(const QString &db, const std::optional<ForkedAccount> &as, KilledAt at)
{
    const ForkedResult r = RunForked(
        [&]() -> QByteArray {
            try {
                auto c = OpenSqlite(db);
                SetHeldJournalSeam([at](HeldJournalStep step) {
                    if (at == KilledAt::MadeOnShareRoad && step == HeldJournalStep::Unnamed)
                        return EOPNOTSUPP;
                    if (step == (at == KilledAt::Named ? HeldJournalStep::Named : HeldJournalStep::Made))
                        ::raise(SIGKILL);
                    return 0;
                });
                c->execute("INSERT INTO JobHeader (JobNumber) VALUES ('KILLED')");
                return "the write ended";
            } catch (const std::exception &e) {
                return QByteArray("the write failed: ") + e.what();
            }
        },
        as);
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) << r.answer.toStdString();
    return WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL;
}

// A shop user's descriptor kept on a file it put at the journal's name: the
// user runs its steps, opens the name to read and waits; read() gives every
// byte the descriptor then reads.
class KeptDescriptor {
public:
    KeptDescriptor(const ForkedAccount &as, const std::function<bool()> &steps, const QString &path)
        : m_child(
              as,
              [this, steps, p = Enc(path)] {
                  m_fd = steps() ? ::open(p.constData(), O_RDONLY | O_CLOEXEC) : -1;
                  return m_fd >= 0;
              },
              [this] {
                  QByteArray bytes;
                  char buffer[65536];
                  for (ssize_t got; (got = ::pread(m_fd, buffer, sizeof buffer, off_t(bytes.size()))) > 0;)
                      bytes.append(buffer, int(got));
                  return bytes;
              })
    {
    }

    bool ready() const { return m_child.ready(); }
    QByteArray read() { return m_child.finish(); }

private:
    int m_fd = -1;  // the child's
    PausedChild m_child;
};

// None of a schedule's bytes: no SQLite header, no job number of its own.
void ExpectNoneOfTheSchedules(const QByteArray &kept, const QByteArray &planted, const QStringList &tags)
{
    EXPECT_EQ(kept, planted);
    EXPECT_FALSE(kept.contains("SQLite format 3"));
    for (const QString &tag : tags)
        EXPECT_FALSE(kept.contains(tag.toUtf8())) << tag.toStdString();
}

// Root's own write on its connection (no operation), compaction and a
// restore, each over an empty file and one of 8,192 zero bytes.
void OnEachRoadAndPlant(const std::function<void(const std::optional<Op> &, const QByteArray &)> &run)
{
    for (const std::optional<Op> op : {std::optional<Op>(), std::optional(Op::Compaction), std::optional(Op::Restore)})
        for (const QByteArray &planted : {QByteArray(), QByteArray(8192, '\0')}) {
            SCOPED_TRACE(QStringLiteral("%1, a file of %2 bytes")
                             .arg(op ? OpName(*op) : "root's write")
                             .arg(planted.size())
                             .toStdString());
            run(op, planted);
        }
}

Shop::Outcome RootsWriteOr(Shop &s, const std::optional<Op> &op)
{
    if (op)
        return s.run(*op);
    Shop::Outcome out;
    try {
        OpenSqlite(s.data + "job.qsd")->execute("INSERT INTO JobHeader (JobNumber) VALUES ('ROOT')");
        out.done = true;
    } catch (const std::exception &e) {
        out.said = QString::fromUtf8(e.what());
    }
    return out;
}

} // namespace

TEST_F(JournalMaking, AWriterKilledAsItsJournalIsMadeLeavesNothingThatStopsAnother)
{
    struct Row {
        const char *name;
        mode_t folderMode;
        std::optional<ForkedAccount> writer;  // root when none
        ForkedAccount next;
        KilledAt at;
        const char *refused;  // the words of the next post's refusal; null when it works
    };
    const Row rows[] = {
        {"set-group-id folder, the shop user's writer killed as its journal appears", 02775, nobody, daemon,
         KilledAt::Named, nullptr},
        {"sticky folder, the shop user's writer killed as its journal appears", 03775, nobody, daemon,
         KilledAt::Named, nullptr},
        {"sticky folder, root's writer killed as its journal appears", 03775, std::nullopt, nobody, KilledAt::Named,
         nullptr},
        {"set-group-id folder, a share's road, killed between the make and the mode", 02775, nobody, daemon,
         KilledAt::MadeOnShareRoad, nullptr},
        {"sticky folder, a share's road, killed between the make and the mode", 03775, nobody, daemon,
         KilledAt::MadeOnShareRoad, "The folder lets only nobody (its owner) or root (the folder's owner) remove it"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, row.folderMode);
        const QString live = s.data + "job.qsd", journal = live + "-journal";
        Own(live, 0, a.usersGid, 0664);
        if (!KillWriter(live, row.writer, row.at))
            continue;
        // The journal stood at its name when the writer died.
        const struct stat left = StatOf(journal);
        ASSERT_TRUE(Exists(journal));
        EXPECT_EQ(left.st_size, 0);
        EXPECT_EQ(left.st_uid, row.writer ? row.writer->uid : 0u);
        EXPECT_EQ(left.st_mode & 0777, row.at == KilledAt::Named ? 0664u : 0600u);

        const Look next = LookAs(row.next, live, "NEXT");
        if (!row.refused) {
            ExpectRolledBack(next, Committed());
            QStringList jobs = Committed() << "NEXT";
            jobs.sort();
            EXPECT_EQ(Jobs(live), jobs);
        } else {
            EXPECT_TRUE(next.error.contains("job.qsd-journal beside job.qsd is empty")) << Shown(next);
            EXPECT_TRUE(next.error.contains(row.refused)) << Shown(next);
            EXPECT_EQ(Jobs(live), Committed());
        }
    }
}

// An empty journal of another account, which this account may not open to
// write, stands where a write's journal is made.
TEST_F(JournalMaking, AnEmptyJournalThisAccountMayNotWriteIsReplacedWhereTheFolderLets)
{
    for (const mode_t folderMode : {mode_t(02775), mode_t(03775)}) {
        SCOPED_TRACE(QStringLiteral("folder %1").arg(folderMode, 0, 8).toStdString());
        Shop s(a, 0, folderMode);
        const QString live = s.data + "job.qsd", journal = live + "-journal";
        Own(live, 0, a.usersGid, 0664);
        Plant(journal, QByteArray(), a.daemonUid, daemonGid, 0600);

        const Look post = LookAs(nobody, live, "POST");
        if (folderMode == 02775) {
            ExpectRolledBack(post, Committed());
            QStringList jobs = Committed() << "POST";
            jobs.sort();
            EXPECT_EQ(Jobs(live), jobs);
            EXPECT_FALSE(Exists(journal));
        } else {
            EXPECT_TRUE(post.error.contains("job.qsd-journal beside job.qsd is empty, but nobody may not write it"))
                << Shown(post);
            EXPECT_TRUE(post.error.contains("only daemon (its owner) or root (the folder's owner) remove it"))
                << Shown(post);
            EXPECT_TRUE(post.error.contains("removing it loses nothing, and writes work again")) << Shown(post);
            EXPECT_EQ(Jobs(live), Committed());
            EXPECT_EQ(OwnerOf(journal), a.daemonUid);
        }
    }
}

// A file of root's that the user may read, renamed by the user to the
// journal's name with a descriptor kept on it: root's write, compaction and
// restore replace it, and the descriptor reads only what was planted.
TEST_F(JournalMaking, AFileAtTheJournalsNameIsReplacedBeforeAWritePutsPagesInIt)
{
    OnEachRoadAndPlant([&](const std::optional<Op> &op, const QByteArray &planted) {
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd", journal = live + "-journal", notes = s.data + "notes.txt";
        Own(live, 0, 0, 0600);
        Plant(notes, planted, 0, a.usersGid, 0644);
        KeptDescriptor kept(
            nobody, [n = Enc(notes), j = Enc(journal)] { return ::rename(n.constData(), j.constData()) == 0; },
            journal);
        ASSERT_TRUE(kept.ready());
        ASSERT_EQ(OwnerOf(journal), 0u);

        const Shop::Outcome out = RootsWriteOr(s, op);
        // Done, or refused in words.
        EXPECT_TRUE(out.done || out.said.contains("job.qsd")) << out.said.toStdString();
        if (out.done && !op) {
            EXPECT_TRUE(Jobs(live).contains("ROOT"));
        }
        if (out.done && op == Op::Restore) {
            EXPECT_EQ(Jobs(live), Committed("BACKUP"));
        }
        ExpectNoneOfTheSchedules(kept.read(), planted, {"LIVE", "BACKUP", "ROOT"});
    });
}

// In a sticky folder the write's account may not remove such a file: it is
// used only when every account that may read it may read the schedule.
TEST_F(JournalMaking, AFileAWriterMayNotRemoveIsUsedOnlyWhenItsReadersMayReadTheSchedule)
{
    for (const QByteArray &planted : {QByteArray(), QByteArray(8192, '\0')}) {
        SCOPED_TRACE(QStringLiteral("a file of %1 bytes").arg(planted.size()).toStdString());
        Shop s(a, 0, 03775);
        // Another branch's folder on the same file system, without the sticky bit.
        const QString other = s.shop + "other/", notes = other + "notes.txt";
        ASSERT_TRUE(QDir().mkpath(other));
        Own(other, 0, a.usersGid, 02775);
        Plant(notes, planted, 0, a.usersGid, 0644);
        const QString live = s.data + "job.qsd", journal = live + "-journal";
        Own(live, a.daemonUid, daemonGid, 0600);
        const QByteArray before = Bytes(live);
        KeptDescriptor kept(
            nobody, [n = Enc(notes), j = Enc(journal)] { return ::rename(n.constData(), j.constData()) == 0; },
            journal);
        ASSERT_TRUE(kept.ready());

        const Look post = LookAs(daemon, live, "DAEMON");
        EXPECT_TRUE(post.jobs.isEmpty() || post.jobs == Committed()) << Shown(post);
        EXPECT_TRUE(post.error.contains("job.qsd-journal")) << Shown(post);
        EXPECT_TRUE(post.error.contains("only root remove it")) << Shown(post);
        if (!planted.isEmpty()) {
            EXPECT_TRUE(post.error.contains("may also read job.qsd-journal but not job.qsd"))
                << Shown(post);
        }
        EXPECT_EQ(Bytes(live), before);
        ExpectNoneOfTheSchedules(kept.read(), planted, {"LIVE"});
    }
}

// A write holds its lock from the removal of what stood at the journal's
// name to the link of its own journal: a file put there in between is no
// copy's journal. It is refused in words (it holds no change), and none of
// root's bytes reach a descriptor kept on it; a FIFO or a link there is
// refused at once.
TEST_F(JournalMaking, AFilePutAtTheNameWhileAWriteHoldsItsLockIsRefused)
{
    OnEachRoadAndPlant([&](const std::optional<Op> &op, const QByteArray &planted) {
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd", journal = live + "-journal", notes = s.data + "notes.txt";
        Own(live, 0, 0, 0600);
        Plant(notes, planted, 0, a.usersGid, 0644);
        // The shop user reads root's file and keeps it open.
        KeptDescriptor kept(nobody, [] { return true; }, notes);
        ASSERT_TRUE(kept.ready());
        // Put at the name (root stands in for the user who may rename
        // it there) as the write is about to make its journal.
        bool put = false;
        SetHeldJournalSeam([&](HeldJournalStep step) {
            if (step == HeldJournalStep::Unnamed && !put)
                put = ::rename(Enc(notes).constData(), Enc(journal).constData()) == 0;
            return 0;
        });
        const Shop::Outcome out = RootsWriteOr(s, op);
        SetHeldJournalSeam(nullptr);
        ASSERT_TRUE(put);
        if (!op) {
            EXPECT_FALSE(out.done);
            // Its owner is named as its owner only: who put it there is
            // not known (here root stood in for a shop user's rename).
            EXPECT_TRUE(out.said.contains("a file owned by root was put there while this copy was making its own"))
                << out.said.toStdString();
            EXPECT_TRUE(out.said.contains("It holds no change of job.qsd: removing it loses nothing, and writes work "
                                          "again."))
                << out.said.toStdString();
            for (const char *untrue : {"root put it there", "the branch opens again", "restore"})
                EXPECT_FALSE(out.said.contains(untrue)) << untrue << ": " << out.said.toStdString();
            EXPECT_EQ(Jobs(live), Committed());
        } else {
            EXPECT_TRUE(out.done || out.said.contains("job.qsd-journal")) << out.said.toStdString();
        }
        ExpectNoneOfTheSchedules(kept.read(), planted, {"LIVE", "BACKUP", "ROOT"});
    });

    // A FIFO or a link at the name: the words, at once.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd", journal = live + "-journal";
        Own(live, 0, 0, 0600);
        const ForkedResult r = RunForked([&]() -> QByteArray {
            SetHeldJournalSeam([&](HeldJournalStep step) {
                if (step == HeldJournalStep::Unnamed && !Exists(journal)) {
                    if (fifo)
                        ::mkfifo(Enc(journal).constData(), 0666);
                    else
                        ::symlink(Enc(s.secret + "job.qsd").constData(), Enc(journal).constData());
                }
                return 0;
            });
            try {
                OpenSqlite(live)->execute("INSERT INTO JobHeader (JobNumber) VALUES ('ROOT')");
                return "written";
            } catch (const std::exception &e) {
                return e.what();
            }
        });
        ASSERT_TRUE(r.completed) << r.status;
        EXPECT_TRUE(r.answer.contains("job.qsd-journal beside job.qsd is not a regular file")) << r.answer.toStdString();
        // Met while the branch is open: it says nothing of its opening.
        EXPECT_TRUE(r.answer.contains("Remove it, and job.qsd can be read and written again."))
            << r.answer.toStdString();
        ASSERT_EQ(::unlink(Enc(journal).constData()), 0);
        EXPECT_EQ(Jobs(live), Committed());
        EXPECT_EQ(Jobs(s.secret + "job.qsd"), Committed("PRIVATE"));
    }
}

// What a write finds standing at its journal's name and may not remove holds
// no change of the schedule (a hot journal was played back or refused when
// the read lock was taken): its refusal says that removing it loses nothing,
// never to restore or to give a write back.
TEST_F(JournalMaking, AFileAWriteMayNotRemoveIsToldAsHoldingNoChange)
{
    Shop s(a, 0, 01777);
    const QString live = s.data + "job.qsd", journal = live + "-journal";
    Own(live, 0, a.usersGid, 0664);
    // A member of users by its session only, killed as its journal appeared.
    if (!KillWriter(live, nobody, KilledAt::Named))
        return;
    ASSERT_EQ(StatOf(journal).st_size, 0);

    const Look next = LookAs(daemon, live, "NEXT");
    EXPECT_TRUE(next.error.contains("it was made by nobody, who may not write job.qsd")) << Shown(next);
    EXPECT_TRUE(next.error.contains("It holds no change of job.qsd: removing it loses nothing")) << Shown(next);
    EXPECT_TRUE(next.error.contains("The folder lets only nobody (its owner) or root (the folder's owner) remove it"))
        << Shown(next);
    EXPECT_FALSE(next.error.contains("restore")) << Shown(next);
    EXPECT_FALSE(next.error.contains("give it that write")) << Shown(next);
    EXPECT_EQ(Jobs(live), Committed());
}

// An account that may write the schedule but not add a file to its folder
// cannot make a write's journal: told in words, not as SQLite's "unable to
// open database file".
TEST_F(JournalMaking, AWriteWithoutTheRightToAddAFileToTheFolderSaysSo)
{
    Shop s(a, 0, 02755);
    const QString live = s.data + "job.qsd";
    Own(live, 0, a.usersGid, 0664);
    const Look post = LookAs(nobody, live, "POST");
    EXPECT_TRUE(post.error.contains("nobody may not add a file to the folder of job.qsd, which every write needs for "
                                    "its journal; ask root or the administrator for write on that folder."))
        << Shown(post);
    EXPECT_FALSE(post.error.contains("unable to open database file")) << Shown(post);
    EXPECT_EQ(Jobs(live), Committed());
}
