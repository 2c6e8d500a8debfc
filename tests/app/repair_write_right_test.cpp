// A shop user whose branch opening is asked "Attempt to Repair?" because
// this account may not write the schedule: Yes ends in a box on the road that
// needs no right (an account that may write the file opens the branch),
// never in "Database Corrupted" and a restore from a backup, which would lose
// what was written since. A damaged file stays "Database Corrupted", whatever
// the user may write. The opening runs as the shop user (nobody of group
// users) in a forked child, with the program's compaction as its repair. Run
// as root.
#include "tests/app/CrashedWriters.h"
#include "tests/app/PlantedJournals.h"

#include "admin/AdminServices.h"
#include "tests/support/BoxOnScreen.h"
#include "tests/support/BoxesFromChild.h"
#include "tests/support/Forked.h"

#include <QDataStream>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

using namespace shop;

namespace {

const QString kCRLF2 = QStringLiteral("\r\n\r\n");
const QString kQuestionCaption = QStringLiteral("Possible Security or Corruption Problem");

struct Said {
    QList<PromptRequest> boxes;
    QString failure;  // the child's, when it gave no answer
    QString all() const
    {
        QStringList out{failure};
        for (const PromptRequest &b : boxes)
            out << b.caption + ": " + b.text;
        return out.join(" | ");
    }
};

// The branch opening of the shop's data folder by the account, every
// question answered Yes, the repair being the program's compaction (or
// failing with failure, where one is given).
Said OpenAndRepairAs(Shop &s, const ForkedAccount &as, const QString &failure = QString())
{
    if (!QFile::exists(s.data + kCrewFileName))
        CreateCrewFile(s.data + kCrewFileName, "0101");
    s.list->execute("UPDATE Branches SET Folder = ?, Selected = 1", {s.data + kScheduleFileName});
    // The account's own copy of the program: its branch list its own.
    const QString program = s.fx.folders.programFolder();
    Own(program, as.uid, as.gid, 0755);
    Own(s.fx.listPath(), as.uid, as.gid, 0644);
    const ForkedResult r = RunForked(
        [&] {
            s.fx.prompter.boxes.clear();
            s.fx.prompter.answers = {IDYES};
            QWidget owner;
            owner.show();
            WarehouseSession session(&s.fx.target, &owner);
            session.hooks.repairScheduleFile = [&session, &failure](const QString &,
                                                                    const QString &) -> RepairResult {
                if (!failure.isEmpty())
                    return {RepairOutcome::CompactFailed, failure};
                QString compaction;
                if (!CompactScheduleFile(session, true, ScheduleMaintenanceHooks(), &compaction))
                    return {RepairOutcome::CompactFailed, compaction};
                return RepairOutcome::Repaired;
            };
            QByteArray out;
            QDataStream put(&out, QIODevice::WriteOnly);
            if (session.OpenBranchList() != OpenBranchListResult::Opened) {
                put << QStringLiteral("the branch list did not open: ") + s.fx.prompter.lastText();
                return out;
            }
            CurrentWarehouse = "0101";
            session.SelectWarehouse();
            session.OpenWarehouseDatabase();
            put << QString();
            PutBoxes(put, s.fx.prompter.boxes);
            return out;
        },
        as);
    Said said;
    QDataStream get(r.answer);
    get >> said.failure;
    said.boxes = GetBoxes(get);
    if (!r.completed || get.status() != QDataStream::Ok)
        said.failure += QStringLiteral(" (the child ended with status %1)").arg(r.status);
    return said;
}

using RepairWithoutTheRightToWrite = RootWithShopUser;

} // namespace

TEST_F(RepairWithoutTheRightToWrite, IsToldAsTheMissingRightNeverAsADamagedFile)
{
    enum class Beside { Nothing, RootsCrashedJournal, UsersOwnJournal, NotADatabase, NotADatabaseReadOnly, Malformed };
    struct Case {
        const char *what;
        Beside beside;
        mode_t folderMode;
        QString expected;  // the last box, exactly; empty: no question asked
        QString caption;
        gid_t group = 0;         // the schedule's
        mode_t mode = 0644;      // the schedule's
        QString failure = {};    // the repair's, in place of the compaction's
    };
    const struct group *staffEntry = ::getgrnam("staff");
    ASSERT_NE(staffEntry, nullptr) << "the group staff";
    const gid_t staff = staffEntry->gr_gid;
    const ForkedAccount nobody{a.nobodyUid, a.nobodyGid, {a.usersGid}};
    const QString corrupted = "Please contact your administrator to restore this database from a backup:" + kCRLF2
                              + "%1" + kCRLF2 + "as the database appears to be corrupted.";
    // A stopped writer's journal the user may only read: undone by the
    // opening of an account that may write the file, which needs no right.
    const QString rollback = "The file job.qsd-journal beside" + kCRLF2 + "%1" + kCRLF2
                             + "holds the unfinished changes of a copy of the program that stopped while writing it. "
                               "This account (nobody) may only read the file, so it cannot undo them; nothing was "
                               "written."
                             + kCRLF2 + "Let an account that may write the file open this branch (as root may): its "
                                        "opening undoes those changes.";
    // A sound schedule the user may not read: the right is told, never a
    // damage a restore would "mend" at the cost of every post since.
    const QString unread = "This computer can not read the file" + kCRLF2 + "%1" + kCRLF2
                           + "as this account (nobody) may not read it, so it could not be repaired; it was left as "
                             "it was."
                           + kCRLF2 + "Please ask root, who owns the file, or your administrator to let nobody read "
                                      "and write the file.";
    const Case cases[] = {
        {"root's schedule alone: read, nothing asked", Beside::Nothing, 02775, {}, {}},
        {"a sound root:root 0600 schedule", Beside::Nothing, 02775, unread, "Possible Security Problem", 0, 0600},
        {"a sound root:staff 0640 schedule, the user outside staff", Beside::Nothing, 02775, unread,
         "Possible Security Problem", staff, 0640},
        {"the integrity check failed on a schedule the user may read but not write", Beside::RootsCrashedJournal,
         02775, corrupted + kCRLF2 + "This account (nobody) also may not write it.", "Database Corrupted", 0, 0644,
         "Integrity check failed: row 7 missing from index"},
        {"root's crashed writer's hot journal beside root's schedule", Beside::RootsCrashedJournal, 02775, rollback,
         "Possible Security Problem"},
        {"the user's own journal beside root's schedule in root's folder", Beside::UsersOwnJournal, 0755, rollback,
         "Possible Security Problem"},
        // Where the user may write the folder, its own journal beside a
        // schedule it may not write is any maker's: refused, no question.
        {"the user's own journal beside root's schedule in the shop's folder", Beside::UsersOwnJournal, 02775,
         "was made by nobody, who may not write job.qsd", {}},
        // Damage stays damage, whatever the user may write.
        {"a file the user may not write that is no database", Beside::NotADatabaseReadOnly, 02775,
         corrupted + kCRLF2 + "This account (nobody) also may not write it.", "Database Corrupted"},
        {"a malformed schedule the user may not write", Beside::Malformed, 02775,
         corrupted + kCRLF2 + "This account (nobody) also may not write it.", "Database Corrupted"},
        {"a file the user may write that is no database", Beside::NotADatabase, 02775, corrupted,
         "Database Corrupted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Shop s(a, 0, c.folderMode);
        const QString live = s.data + "job.qsd";
        Own(live, 0, c.group, c.mode);
        switch (c.beside) {
        case Beside::Nothing: break;
        case Beside::RootsCrashedJournal:
            if (!crashed::HotCrash(crashed::CrashWriter(live, std::nullopt)))
                continue;
            break;
        case Beside::UsersOwnJournal:
            Plant(live + "-journal", HotJournalOf(UsersImage(s, live)), a.nobodyUid, a.usersGid, 0644);
            break;
        case Beside::NotADatabase: Plant(live, QByteArray(8192, 'z'), 0, a.usersGid, 0664); break;
        case Beside::NotADatabaseReadOnly: Plant(live, QByteArray(8192, 'z'), 0, 0, 0644); break;
        case Beside::Malformed: {
            // The schema's page past its header overwritten.
            QByteArray bytes = Bytes(live);
            bytes.replace(100, 60, QByteArray(60, '\xff'));
            Plant(live, bytes, 0, 0, 0644);
            break;
        }
        }
        const QByteArray before = Bytes(live), journal = Bytes(live + "-journal");

        const Said said = OpenAndRepairAs(s, nobody, c.failure);

        ASSERT_TRUE(said.failure.isEmpty()) << said.failure.toStdString();
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(said.boxes.isEmpty()) << said.all().toStdString();
            continue;
        }
        if (c.caption.isEmpty()) {
            ASSERT_EQ(said.boxes.size(), 1) << said.all().toStdString();
            EXPECT_TRUE(said.boxes[0].text.contains(c.expected)) << said.all().toStdString();
            EXPECT_FALSE(said.boxes[0].text.contains("Attempt to Repair?")) << said.all().toStdString();
            EXPECT_EQ(said.boxes[0].flags & 0xFu, unsigned(MB_OK));
            EXPECT_EQ(Bytes(live), before);
            EXPECT_EQ(Bytes(live + "-journal"), journal);
            continue;
        }
        ASSERT_EQ(said.boxes.size(), 2) << said.all().toStdString();
        EXPECT_EQ(said.boxes[0].caption, kQuestionCaption);
        EXPECT_EQ(said.boxes[0].flags & 0xFu, unsigned(MB_YESNO));
        EXPECT_TRUE(said.boxes[0].text.endsWith("Attempt to Repair?")) << said.boxes[0].text.toStdString();
        const PromptRequest &last = said.boxes[1];
        EXPECT_EQ(last.caption, c.caption);
        EXPECT_EQ(last.text.toStdString(), c.expected.arg(live).toStdString());
        if (c.caption != "Database Corrupted") {
            EXPECT_EQ(last.flags & 0xFu, unsigned(MB_OK));
            // The question's own line on a possible damage stays; what
            // follows it names none.
            for (const char *untrue : {"corrupted", "from a backup"})
                EXPECT_FALSE((last.caption + last.text).contains(QLatin1String(untrue), Qt::CaseInsensitive))
                    << untrue;
            const BoxOnScreen seen = ShowBoxOnScreen(last, QStringLiteral("repair_write_right_%1.png")
                                                               .arg(int(c.beside)));
            EXPECT_TRUE(seen.shown && seen.saved);
            EXPECT_TRUE(seen.whole);
            EXPECT_EQ(seen.text, last.text);
        }
        // Nothing was written: the file and what lies beside it stay.
        EXPECT_EQ(Bytes(live), before);
        EXPECT_EQ(Bytes(live + "-journal"), journal);
        EXPECT_TRUE(FindMarkerIgnoringCase(s.data, "Force.Off").isEmpty());
    }
}
