// A file beside a schedule that the held SQLite layer refuses (a journal the
// shop user made beside root's file, a write-ahead log another tool keeps)
// is told as that refusal, its reason and what to do, wherever it is met:
// the branch opening asks for no repair and calls nothing corrupted, nor do
// the branch selection window's test opening, a repair's compaction, the
// backup and the restore. A file that is no database still gets the
// question. Run as root, the shop user being nobody of group users.
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/app/PlantedJournals.h"

#include "admin/BackupFrm.h"
#include "admin/BranchesFrm.h"
#include "platform/db/HeldSqliteVfs.h"
#include "tests/admin/AdminWindowEvents.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include <sys/inotify.h>
#include <unistd.h>

using namespace branches_test;
using namespace shop;

namespace {

const QString kCRLF2 = QStringLiteral("\r\n\r\n");
// The reason today's refusal of the shop user's journal gives; what to do
// after it is the layer's own text, read back with HeldSqliteRefusalIn.
const QString kReason = QStringLiteral("was made by nobody, who may not write");
const QString kOpeningCaption = QStringLiteral("Possible Security or Corruption Problem");

// Answers as a user who wants the branch open: Yes to a question, OK to a
// box. atBox sees each box before it is answered.
class UserPrompter : public RecordingPrompter {
public:
    std::function<void(const PromptRequest &)> atBox;
    int messageBox(const PromptRequest &r) override
    {
        boxes.append(r);
        if (atBox)
            atBox(r);
        const unsigned buttons = r.flags & 0xFu;
        return buttons == MB_YESNO || buttons == MB_YESNOCANCEL ? IDYES : IDOK;
    }
    QString all() const
    {
        QStringList out;
        for (const PromptRequest &b : boxes)
            out << b.caption + ": " + b.text;
        return out.join(" | ");
    }
};

// The names made in a folder (created or moved in) while the watch lives:
// a request to leave or a copy withdrawn before the end still shows.
class FolderWatch {
public:
    explicit FolderWatch(const QString &folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, Enc(folder).constData(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~FolderWatch() { ::close(m_fd); }
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    QStringList made()
    {
        QStringList out;
        alignas(struct inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const struct inotify_event *>(buffer + at);
                if (e->len)
                    out << QString::fromLocal8Bit(e->name);
                at += ssize_t(sizeof(struct inotify_event) + e->len);
            }
        }
        return out;
    }

private:
    int m_fd;
};

// A box that tells the layer's refusal: its caption, OK only, the lead line
// (the file where the box names it), then the refusal exactly as the layer
// gave it, and none of the lines on security settings, damage or a repair.
void ExpectRefusalBox(const PromptRequest &box, const QString &caption, const QString &lead)
{
    EXPECT_EQ(box.caption.toStdString(), caption.toStdString());
    EXPECT_EQ(box.flags & 0xFu, unsigned(MB_OK));
    const QString refusal = HeldSqliteRefusalIn(box.text);
    EXPECT_TRUE(refusal.contains(kReason)) << box.text.toStdString();
    EXPECT_EQ(box.text.toStdString(), (lead.isEmpty() ? refusal : lead + kCRLF2 + refusal).toStdString());
    for (const char *misleading : {"security settings", "corrupted", "restore this database", "Attempt to Repair?",
                                   "other users accessing"})
        EXPECT_FALSE(box.text.contains(QLatin1String(misleading))) << misleading;
}

// The main window on the sample, whose data folder is shared with the shop's
// users (root:users 2775) and whose schedule is root's alone (0600); every
// box answered as a user would.
class RefusedOpening : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        QString why;
        const auto found = NobodyAndUsers(&why);
        if (!found)
            GTEST_SKIP() << why.toStdString();
        a = *found;
        UsersOffWaitMs = 0;
        writeSample();
        schedule = sample.scheduleFilePath;
        data = QFileInfo(schedule).absolutePath() + "/";
        Own(data, 0, a.usersGid, 02775);
        Own(schedule, 0, 0, 0600);
    }
    void plantUsersJournal()
    {
        Plant(schedule + "-journal", HotJournalOf(UsersImage(folders.root(), schedule)), a.nobodyUid, a.usersGid);
    }
    bool told(const QString &text) const { return user.all().contains(text); }

    OtherAccounts a{};
    QString data, schedule;
    UserPrompter user;
};

} // namespace

TEST_F(RefusedOpening, TheUsersJournalIsToldWithWhatToDoAndNothingIsRepaired)
{
    plantUsersJournal();
    const auto before = Snapshot(data);
    const QByteArray journal = Bytes(schedule + "-journal");
    FolderWatch watch(data);
    start();
    const QStringList made = watch.made();

    EXPECT_FALSE(session().scheduleConnected());
    ASSERT_FALSE(user.boxes.isEmpty());
    EXPECT_EQ(user.boxes.size(), 1) << user.all().toStdString();
    ExpectRefusalBox(user.boxes[0], kOpeningCaption, schedule);
    EXPECT_FALSE(told("Database Corrupted")) << user.all().toStdString();
    // No request to leave, no safety copy, no journal of its own: the
    // folder got nothing, even for a moment, and lost nothing.
    EXPECT_TRUE(made.isEmpty()) << made.join(", ").toStdString();
    EXPECT_EQ(Snapshot(data), before);
    EXPECT_EQ(Bytes(schedule + "-journal"), journal);
    EXPECT_EQ(OwnerOf(schedule + "-journal"), a.nobodyUid);
}

// A repair asked for another reason whose compaction then meets the
// refusal: told as that refusal, never as a damaged file to restore.
TEST_F(RefusedOpening, ACompactionThatMeetsARefusalIsAnsweredWithIt)
{
    const QByteArray image = UsersImage(folders.root(), schedule);
    Plant(schedule, QByteArray(8192, 'z'), 0, 0, 0600);
    // Planted while the opening asks, before the repair runs.
    user.atBox = [&](const PromptRequest &box) {
        if (box.text.endsWith("Attempt to Repair?") && !QFile::exists(schedule + "-journal"))
            Plant(schedule + "-journal", HotJournalOf(image), a.nobodyUid, a.usersGid);
    };
    start();

    ASSERT_EQ(user.boxes.size(), 2) << user.all().toStdString();
    EXPECT_EQ(user.boxes[0].caption, kOpeningCaption);
    EXPECT_TRUE(user.boxes[0].text.endsWith("Attempt to Repair?"));
    ExpectRefusalBox(user.boxes[1], kOpeningCaption, schedule);
    EXPECT_FALSE(told("Database Corrupted")) << user.all().toStdString();
    EXPECT_EQ(Bytes(schedule), QByteArray(8192, 'z'));
    EXPECT_EQ(Bytes(schedule + "-journal"), HotJournalOf(image));
    EXPECT_EQ(OwnerOf(schedule + "-journal"), a.nobodyUid);
    EXPECT_TRUE(FindMarkerIgnoringCase(data, "Force.Off").isEmpty());
}

// Every other failure keeps its boxes: a file that is no database is
// offered the repair, whose compaction fails as on a damaged file.
TEST_F(RefusedOpening, AFileThatIsNoDatabaseStillGetsTheQuestion)
{
    Plant(schedule, QByteArray(8192, 'z'), 0, 0, 0600);
    start();

    ASSERT_EQ(user.boxes.size(), 2) << user.all().toStdString();
    EXPECT_EQ(user.boxes[0].caption, kOpeningCaption);
    EXPECT_EQ(user.boxes[0].flags & 0xFu, unsigned(MB_YESNO));
    EXPECT_TRUE(user.boxes[0].text.startsWith("Please check the security settings for file\r\n\r\n" + schedule))
        << user.boxes[0].text.toStdString();
    EXPECT_TRUE(user.boxes[0].text.contains("It is also possible that the database is corrupted."));
    EXPECT_TRUE(user.boxes[0].text.endsWith("Attempt to Repair?"));
    EXPECT_TRUE(HeldSqliteRefusalIn(user.boxes[0].text).isEmpty());
    EXPECT_EQ(user.boxes[1].caption, "Database Corrupted");
    EXPECT_EQ(user.boxes[1].text.toStdString(),
              ("Please contact your administrator to restore this database from a backup:\r\n\r\n" + schedule
               + "\r\n\r\nas the database appears to be corrupted.")
                  .toStdString());
    EXPECT_EQ(Bytes(schedule), QByteArray(8192, 'z'));
}

// A schedule another tool left in write-ahead-log mode, closed cleanly (no
// log beside it): told what to do about it, once in the log.
TEST_F(RefusedOpening, AScheduleLeftInWalModeIsToldWithWhatToDo)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(Enc(schedule).constData(), &db, SQLITE_OPEN_READWRITE, "unix"), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
    ASSERT_FALSE(QFile::exists(schedule + "-wal"));
    const QByteArray before = Bytes(schedule);
    const QString reason = "job.qsd is kept in write-ahead-log mode by another tool";
    LogCapture log;
    start();

    EXPECT_FALSE(session().scheduleConnected());
    ASSERT_EQ(user.boxes.size(), 1) << user.all().toStdString();
    EXPECT_EQ(user.boxes[0].caption, kOpeningCaption);
    EXPECT_EQ(user.boxes[0].flags & 0xFu, unsigned(MB_OK));
    EXPECT_TRUE(user.boxes[0].text.contains(reason
                                            + "; set it back with PRAGMA journal_mode=DELETE in that tool. Nothing "
                                              "was written."))
        << user.boxes[0].text.toStdString();
    EXPECT_EQ(log.text().count(reason), 1) << log.text().toStdString();
    EXPECT_EQ(Bytes(schedule), before);
    EXPECT_FALSE(QFile::exists(schedule + "-wal"));
}

namespace {

using RefusedInTheWindows = RootWithShopUser;

} // namespace

// The branch selection window's test opening of a chosen file: a refused
// journal beside it is told as such; a file that is no database keeps the
// box on security settings and a backup.
TEST_F(RefusedInTheWindows, TheBranchWindowsTestOpeningTellsTheRefusal)
{
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "the shop user's journal beside root's schedule" : "a file that is no database");
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        if (refused) {
            Own(live, 0, 0, 0600);
            Plant(live + "-journal", HotJournalOf(UsersImage(s, live)), a.nobodyUid, a.usersGid);
        } else {
            Plant(live, QByteArray(8192, 'z'), 0, 0, 0600);
        }
        const auto before = Snapshot(s.data);
        Connection check;
        bool showSql = false, forced = false;
        BranchesWindowSetup setup;
        setup.aconLocations = s.list.get();
        setup.aconTarnwickCk = &check;
        setup.mainBranches = &s.branches;
        setup.mainWindow = &s.fx.target;
        setup.AdminRights = setup.SysAdminRights = true;
        setup.ShowBranchSqlSettings = &showSql;
        setup.DialogsForcedClosed = &forced;
        TfrmBranches frm(nullptr, setup);
        frm.show();
        SettleWindowEvents();
        s.fx.prompter.boxes.clear();
        s.fx.prompter.files.push_back({true, live});
        frm.ValidateSelectedBranch();

        ASSERT_EQ(s.fx.prompter.boxes.size(), 1);
        const PromptRequest &box = s.fx.prompter.boxes[0];
        if (refused) {
            ExpectRefusalBox(box, "Possible Security Problem", live);
        } else {
            EXPECT_EQ(box.caption, "Possible Security Problem");
            EXPECT_EQ(box.flags & 0xFu, unsigned(MB_OK));
            EXPECT_EQ(box.text.toStdString(),
                      ("Please check the security settings for file\r\n\r\n" + live
                       + "\r\n\r\nas this computer can not open the file for writing.\r\n\r\nIt is also possible "
                         "that the database is corrupted,\r\nin which case you should contact your administrator to "
                         "restore this database from a backup.")
                          .toStdString());
        }
        EXPECT_EQ(OpenSqlite(s.fx.listPath())->scalar("SELECT Folder FROM Branches WHERE Warehouse = '0101'").toString(),
                  "");
        EXPECT_EQ(Snapshot(s.data), before);
        CloseWithOk(frm);
    }
}

// The backup of a schedule with the shop user's journal beside it, and the
// restore of a copy with one beside it or beside the schedule it replaces:
// the failure box says the refusal in place of the advice about other users.
TEST_F(RefusedInTheWindows, TheBackupAndTheRestoreTellTheRefusal)
{
    enum class Case { Backup, RestoreOfACopyWithAJournal, RestoreOverAScheduleWithAJournal };
    for (const Case c : {Case::Backup, Case::RestoreOfACopyWithAJournal, Case::RestoreOverAScheduleWithAJournal}) {
        SCOPED_TRACE(int(c));
        Shop s(a, 0, 02775);
        const QString live = s.data + "job.qsd";
        const QString saved = s.data + "Backup/20261216_job.qsd";
        Own(live, 0, 0, 0600);
        Schedule(saved, "SAVED");
        Own(saved, 0, 0, 0600);
        const QString beside = c == Case::RestoreOfACopyWithAJournal ? saved : live;
        Plant(beside + "-journal", HotJournalOf(UsersImage(s, beside)), a.nobodyUid, a.usersGid);
        const auto before = Snapshot(s.data);
        const auto savedBefore = Snapshot(s.data + "Backup/");
        DataFolder = s.data;
        ScheduleFileName = "job.qsd";
        BackupHooks hooks;
        hooks.ManagedWarehouse = "0101";
        hooks.ManagedDatabaseFolder = s.data;
        TfrmBackup frm(nullptr, hooks);
        frm.show();
        QApplication::processEvents();
        s.fx.prompter.boxes.clear();
        if (c == Case::Backup) {
            frm.btnBackupClick();
        } else {
            s.fx.prompter.answers.push_back(IDYES);
            s.fx.prompter.files.push_back({true, saved});
            frm.btnRestoreClick();
        }

        ASSERT_FALSE(s.fx.prompter.boxes.isEmpty());
        ExpectRefusalBox(s.fx.prompter.boxes.last(), BackupTexts::FailureCaption, "The file could not be copied.");
        EXPECT_EQ(Snapshot(s.data), before);
        EXPECT_EQ(Snapshot(s.data + "Backup/"), savedBefore);
        DataFolder.clear();
    }
}
