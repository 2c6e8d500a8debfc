// What a refused journal's or log's box tells the user to do is true for
// the case at hand and can be followed: no account is sent to open a branch
// it may not write, no advice plays back a journal or log the rule refused,
// a restore is advised only after the journal's removal, and every removal
// says what it costs when the journal is a stopped copy's own. Run as root,
// the shop user being nobody of group users.
#include "tests/app/CrashedWriters.h"

#include "tests/support/BoxOnScreen.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include <unistd.h>

using namespace shop;
using namespace crashed;

namespace {

using RefusalAdvice = RootWithShopUser;

// The opening's one box, as the user reads it.
QString OpeningBox(Shop &s)
{
    const Shop::Outcome out = OpenBranch(s);
    EXPECT_FALSE(out.done) << out.said.toStdString();
    EXPECT_EQ(s.fx.prompter.boxes.size(), 1) << out.said.toStdString();
    return s.fx.prompter.boxes.isEmpty() ? QString() : s.fx.prompter.boxes.last().text;
}

// The untrue words no box may hold.
void ExpectNothingUntrue(const QString &box)
{
    const std::string shown = box.toStdString();
    EXPECT_FALSE(box.contains("the program never leaves such a journal")) << shown;
    // Met on an open branch too: what a removal gives says nothing of an opening.
    EXPECT_FALSE(box.contains("the branch opens again")) << shown;
    const int restore = box.indexOf("restore");
    if (restore >= 0) {
        const int removal = box.indexOf(QRegularExpression("remove job\\.qsd-(journal|wal)"));
        EXPECT_TRUE(removal >= 0 && removal < restore) << shown;
    }
    // Every removal of a journal with what it costs.
    if (box.contains("-journal") && box.contains("remove it")) {
        EXPECT_TRUE(box.contains("removing it keeps that copy's unfinished changes in job.qsd")) << shown;
    }
}

} // namespace

TEST_F(RefusalAdvice, EachRefusalAdvisesWhatIsTrueForItsCase)
{
    const ForkedAccount member{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    struct Row {
        const char *name;
        std::function<void(Shop &, const QString &live)> make;
        QStringList told;     // each in the box
        QStringList untrue;   // none in the box
    };
    const QStringList giveBack{"nobody may not write job.qsd now",
                               "give it that write on job.qsd again, and the next opening undoes that copy's unfinished changes",
                               "or remove job.qsd-journal and then restore job.qsd from a backup made before"};
    const QStringList noPlayBack{"let nobody open", "with that tool", "PRAGMA journal_mode=DELETE"};
    const std::vector<Row> rows = {
        {"a stranger's journal beside root:root 0644",
         [this](Shop &s, const QString &live) {
             Own(live, 0, 0, 0644);
             Plant(live + "-journal", HotJournalOf(UsersImage(s, live)), a.nobodyUid, a.usersGid, 0644);
         },
         giveBack, noPlayBack},
        {"a member's crashed write whose group write was taken away after the crash",
         [&](Shop &, const QString &live) {
             Own(live, 0, a.usersGid, 0664);
             ASSERT_TRUE(HotCrash(CrashWriter(live, member)));
             Own(live, 0, a.usersGid, 0640);
         },
         giveBack, noPlayBack},
        {"a session-only member's crashed journal in a 1777 folder",
         [&](Shop &s, const QString &live) {
             Own(s.data, 0, 0, 01777);
             Own(live, 0, a.usersGid, 0664);
             ASSERT_TRUE(HotCrash(CrashWriter(live, member)));
         },
         giveBack, noPlayBack},
        {"root's journal with a second name",
         [](Shop &s, const QString &live) {
             Own(live, 0, 0, 0600);
             Plant(live + "-journal", HotJournalOf(UsersImage(s, live, "ROOTS")), 0, 0, 0600);
             ASSERT_EQ(::link(Enc(live + "-journal").constData(), Enc(s.data + "kept").constData()), 0);
         },
         {"Whoever holds its other name may also write job.qsd-journal",
          "remove job.qsd-journal and then restore job.qsd from a backup made before that copy stopped"},
         {"let root open", "with that tool", "PRAGMA journal_mode=DELETE"}},
        {"a journal others may write",
         [](Shop &s, const QString &live) {
             Own(live, 0, 0, 0600);
             Plant(live + "-journal", HotJournalOf(UsersImage(s, live, "ROOTS")), 0, 0, 0666);
         },
         {"Every account may also write job.qsd-journal",
          "remove job.qsd-journal and then restore job.qsd from a backup made before that copy stopped"},
         {"let root open", "with that tool", "PRAGMA journal_mode=DELETE"}},
        {"a log beside a schedule in rollback mode",
         [this](Shop &, const QString &live) {
             Own(live, 0, 0, 0600);
             Plant(live + "-wal", QByteArray(4096, 'w'), a.nobodyUid, a.usersGid, 0644);
         },
         {"job.qsd is not in write-ahead-log mode", "it belongs to nobody",
          "Remove job.qsd-wal before any tool opens job.qsd"},
         {"with that tool", "PRAGMA journal_mode=DELETE", "let nobody open"}},
        {"a schedule in write-ahead-log mode with no log",
         [](Shop &, const QString &live) {
             sqlite3 *db = nullptr;
             ASSERT_EQ(sqlite3_open_v2(Enc(live).constData(), &db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
             ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
             ASSERT_FALSE(QFile::exists(live + "-wal"));
         },
         {"job.qsd is kept in write-ahead-log mode by another tool; set it back with PRAGMA journal_mode=DELETE in "
          "that tool. Nothing was written."},
         {"remove", "restore"}},
        {"a schedule in write-ahead-log mode with the log its owner's tool left",
         [](Shop &, const QString &live) {
             // The tool's copy ends without closing: its committed work stays in the log.
             const ForkedResult r = RunForked([&]() -> QByteArray {
                 sqlite3 *db = nullptr;
                 if (sqlite3_open_v2(Enc(live).constData(), &db, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK)
                     return "not opened";
                 sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
                 sqlite3_exec(db, "INSERT INTO JobHeader (JobNumber) VALUES ('TOOL')", nullptr, nullptr, nullptr);
                 return "left";
             });
             ASSERT_EQ(r.answer, "left");
             ASSERT_GT(QFileInfo(live + "-wal").size(), 0);
         },
         {"set it back with PRAGMA journal_mode=DELETE in that tool",
          "job.qsd-wal holds work that tool committed, which removing it would lose: let root open job.qsd with that "
          "tool"},
         {"Remove job.qsd-wal", "restore"}},
    };
    int shot = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        row.make(s, live);
        if (HasFatalFailure())
            return;
        const QByteArray before = Bytes(live);
        const QString box = OpeningBox(s);
        for (const QString &words : row.told)
            EXPECT_TRUE(box.contains(words)) << words.toStdString() << "\nin: " << box.toStdString();
        for (const QString &words : row.untrue)
            EXPECT_FALSE(box.contains(words, Qt::CaseInsensitive))
                << words.toStdString() << "\nin: " << box.toStdString();
        ExpectNothingUntrue(box);
        EXPECT_EQ(Bytes(live), before);
        // The box on the screen: its reason and what to do readable, nothing cut.
        if (!s.fx.prompter.boxes.isEmpty()) {
            const BoxOnScreen seen =
                ShowBoxOnScreen(s.fx.prompter.boxes.last(), QStringLiteral("refusal_advice_%1.png").arg(++shot));
            EXPECT_TRUE(seen.shown && seen.saved && seen.whole);
            EXPECT_EQ(seen.text, box);
        }
    }
}

// A group whose write on the schedule was taken away after a member's copy
// died mid-write: the member's own copy and root's both offer to give that
// write back, a restore is advised only to an account that may write the
// schedule, and following the give-back rolls the dead write back.
TEST_F(RefusalAdvice, TheGiveBackRoadIsOfferedForAGroupThatLostItsWrite)
{
    const ForkedAccount member{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    const QByteArray users = QByteArray::number(a.usersGid);
    struct Row {
        const char *name;
        gid_t dbGid;
        QByteArray before, after;  // the access when the copy died, and after the change
    };
    const Row rows[] = {
        {"chmod 644 on a root:users 0664 schedule", a.usersGid, "u::rw-,g::rw-,o::r--", "u::rw-,g::r--,o::r--"},
        {"the entry g:users:rw- set to r-- on a root:root schedule", 0,
         "u::rw-,g::r--,g:" + users + ":rw-,m::rw-,o::r--", "u::rw-,g::r--,g:" + users + ":r--,m::rw-,o::r--"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        Own(live, 0, row.dbGid, 0644);
        SetAcl(live, row.before.constData());
        const QByteArray committed = Bytes(live);
        if (!HotCrash(CrashWriter(live, member)))
            continue;
        SetAcl(live, row.after.constData());
        const QByteArray torn = Bytes(live);

        const Look own = LookAs(member, live);
        const Look roots = LookAt(live);
        for (const Look *l : {&own, &roots}) {
            EXPECT_TRUE(l->error.contains("give it that write on job.qsd again, and the next opening undoes that "
                                          "copy's unfinished changes"))
                << Shown(*l);
            ExpectNothingUntrue(l->error);
        }
        // Only an account that may write the schedule is sent to remove the
        // journal and restore.
        EXPECT_TRUE(own.error.contains("let an account that may write job.qsd, as root may, remove job.qsd-journal "
                                       "and then restore job.qsd"))
            << Shown(own);
        EXPECT_FALSE(own.error.contains("; or remove job.qsd-journal")) << Shown(own);
        EXPECT_TRUE(roots.error.contains("or remove job.qsd-journal and then restore job.qsd")) << Shown(roots);
        EXPECT_EQ(Bytes(live), torn);

        // The write given back: the next opening rolls the dead write back.
        SetAcl(live, row.before.constData());
        ExpectRolledBack(LookAs(member, live), Committed());
        EXPECT_EQ(Bytes(live), committed);
    }
}
