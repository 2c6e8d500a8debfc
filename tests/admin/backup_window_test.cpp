// The backup window driven as a manager would: dated copies, the folder
// choice, the reminder box and the restore, on temporary folders with the
// clock set.
#include "admin/BackupFrm.h"

#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/SqliteInPlace.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgressObserver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the inode number of path. The restore test compares it before and after, to show the
// restored rows were written into the existing file rather than a new file put at the same name.
ino_t Inode(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// Builds or refills a schedule. Existing rows are deleted first, so a second call on the same path
// holds only the new tag's rows: MakeSchedule(database, "later", 25) leaves later-0 through
// later-24. Each row carries 300 characters of notes so the file spans several pages.
void MakeSchedule(const QString &path, const QString &tag, int jobs)
{
    auto c = OpenSqlite(path);
    c->execute("CREATE TABLE IF NOT EXISTS JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobNumber TEXT, Notes TEXT)");
    c->execute("DELETE FROM JobHeader");
    // All inserts run in one transaction, so the rows land together at commit.
    c->begin();
    for (int i = 0; i < jobs; ++i)
        c->execute("INSERT INTO JobHeader (JobNumber, Notes) VALUES (?, ?)",
                   {QStringLiteral("%1-%2").arg(tag).arg(i), QString(300, QChar('n'))});
    c->commit();
}

// Lists JobNumber values in insertion (ID) order. Tests compare these lists to show that one file
// holds the same rows as another.
QStringList Jobs(const QString &path)
{
    auto c = OpenSqlite(path);
    QStringList out;
    for (const QVariantList &r : c->rows("SELECT JobNumber FROM JobHeader ORDER BY ID"))
        out << r.value(0).toString();
    return out;
}

// Each test gets a Managed folder under temporary folders holding job.qsd with 40 "live" rows, and
// globals pointing the program at it. Hooks record what the window asks of the rest of the program
// instead of doing it.
class BackupWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no wait, the request for users to leave does not hold the test up.
        UsersOffWaitMs = 0;
        managed = folders.root() + "Managed/";
        QDir().mkpath(managed);
        database = managed + "job.qsd";
        MakeSchedule(database, "live", 40);
        // The window reads these program globals; TearDown clears DataFolder again.
        DataFolder = managed;
        ScheduleFileName = "job.qsd";
        // The default backup folder is a Backup subfolder of the managed folder, and the window
        // shows it in lblFolder.
        backupFolder = managed + "Backup/";
        hooks.ManagedWarehouse = "0101";
        hooks.ManagedDatabaseFolder = managed;
        // The window reads and writes the reminder days through this pointer, so tests set and
        // check reminderDays directly.
        hooks.BackupReminderDays = &reminderDays;
        // Records each close request, and at that moment whether a Force.Off marker exists and
        // what the progress window shows. Tests use these to check that the marker and the
        // progress caption were in place before the database was closed.
        hooks.closeJobDatabase = [this](const QString &folder, const QString &file) {
            closed << folder + file;
            forceOffWhileClosing = !FindMarkerIgnoringCase(managed, "Force.Off").isEmpty();
            progressWhileClosing = frmUpdating ? frmUpdating->lblCaption->text() : QString();
        };
        // These stand in for clearing users, reopening the warehouse and recording the backup
        // date; tests count how often each was reached.
        hooks.clearUsersOnReopen = [this] { ++clearUsers; };
        hooks.openWarehouse = [this] { ++reopened; };
        hooks.backupRecorded = [this](const QString &last) { recorded << last; };
    }
    void TearDown() override
    {
        // Clears both failure injections so they do not carry into the next test. The window is
        // destroyed before the progress window is closed.
        InjectSqliteCopyFailure(-1);
        InjectReplacementFailure(false);
        window.reset();
        CloseProgress();
        DataFolder.clear();
    }

    // Each call replaces any earlier window with a fresh one built on the current hooks. It shows
    // the window and pumps events so it is painted before the test clicks.
    TfrmBackup &open()
    {
        window = std::make_unique<TfrmBackup>(nullptr, hooks);
        window->show();
        QApplication::processEvents();
        return *window;
    }
    // Reads a value from the Settings section of the program's stored settings, where the window
    // keeps BackupLast and BackupFolder.
    QString stored(const QString &name) const
    {
        return IniStore::forKey(RegistryKeyName).readString("Settings", name);
    }
    // Hidden files are included, so a leftover hidden temporary copy would also break the
    // comparison.
    QStringList backups() const { return QDir(backupFolder).entryList(QDir::Files | QDir::Hidden); }
    // Joins every recorded box as "caption: text", separated by " | ". An empty result means no
    // box was shown, and a non-empty one reads plainly in failure output.
    QString boxes() const
    {
        QStringList out;
        for (const PromptRequest &r : prompter.boxes)
            out << r.caption + ": " + r.text;
        return out.join(" | ");
    }
    // True while a Force.Off marker, matched ignoring case, remains in the managed folder.
    bool forceOffLeft() const { return !FindMarkerIgnoringCase(managed, "Force.Off").isEmpty(); }

    TestFolders folders;
    RecordingPrompter prompter;
    // The clock is fixed at 31 January 2024 plus 0.4 of a day. The day's backup is therefore named
    // 20240131_job.qsd and the last date is stored as 1/31/2024.
    ScopedTestClock clock{EncodeDateSerial(2024, 1, 31) + 0.4};
    QString managed, database, backupFolder;
    // Starts at 7, the value the window falls back to; a test may change it before open().
    int reminderDays = 7;
    BackupHooks hooks;
    QStringList closed, recorded;
    int clearUsers = 0, reopened = 0;
    bool forceOffWhileClosing = false;
    QString progressWhileClosing;
    std::unique_ptr<TfrmBackup> window;
};

} // namespace

TEST_F(BackupWindowTest, ShowsTheManagedDatabaseAndItsBackupFolder)
{
    TfrmBackup &w = open();
    EXPECT_EQ(w.captionText(), "Backup");
    EXPECT_EQ(w.lblDescription->text(), "Current Managed database for location: 0101");
    EXPECT_EQ(w.lblDatabase->text(), database);
    EXPECT_EQ(w.lblFolderCaption->text(), "Backup Folder (click to change)");
    EXPECT_EQ(w.lblFolder->text(), backupFolder);
    EXPECT_EQ(w.edtReminderDays->text(), "7");
    EXPECT_EQ(w.lblReminder->text(),
              "Remind me to backup when this many days have elapsed since the last backup");
    EXPECT_EQ(w.lblReminderZero->text(), "(Use a zero to never be reminded)");
    EXPECT_EQ(w.btnBackup->text(), "Backup");
    EXPECT_EQ(w.btnRestore->text(), "Restore");
    EXPECT_EQ(w.btnExit->text(), "Exit");
    // Saves a picture of the window beside the test binary for inspection by eye; the assertion
    // requires only that the save succeeds.
    ASSERT_TRUE(w.grab().save(QCoreApplication::applicationDirPath() + "/backup_window.png"));
    // Exit closes with mrOk without touching the database: no close request reaches the hooks.
    QTest::mouseClick(w.btnExit, Qt::LeftButton);
    EXPECT_EQ(w.modalResult(), mrOk);
    EXPECT_TRUE(closed.isEmpty());
}

TEST_F(BackupWindowTest, ABackupIsTheDaysCopyAndASecondReplacesIt)
{
    TfrmBackup &w = open();
    ProgressObserver seen;
    // Armed before the click, so the observer catches the progress window's caption and status as
    // they were painted.
    seen.arm();
    QTest::mouseClick(w.btnBackup, Qt::LeftButton);
    EXPECT_EQ(boxes(), "");
    // The status was painted before the copy began.
    EXPECT_EQ(seen.caption, "Backup . .");
    EXPECT_EQ(seen.statuses, QStringList{"Backing up job . .|"});
    // The name is the clock's date as yyyymmdd, an underscore, then the schedule's file name.
    EXPECT_EQ(backups(), QStringList{"20240131_job.qsd"});
    EXPECT_EQ(Jobs(backupFolder + "20240131_job.qsd"), Jobs(database));
    EXPECT_EQ(closed, QStringList{database});
    // The request for users to leave existed while the database was closed, and the next check
    // shows it was removed afterwards.
    EXPECT_TRUE(forceOffWhileClosing);
    EXPECT_EQ(progressWhileClosing, "Backup . .");
    EXPECT_FALSE(forceOffLeft());
    EXPECT_EQ(clearUsers, 1);
    EXPECT_EQ(reopened, 1);
    // The date is recorded as month/day/year without leading zeros.
    EXPECT_EQ(recorded, QStringList{"1/31/2024"});
    EXPECT_EQ(stored("BackupLast"), "1/31/2024");
    EXPECT_EQ(stored("BackupFolder"), backupFolder);
    EXPECT_EQ(w.modalResult(), mrOk);

    // Later that day, with other rows.
    MakeSchedule(database, "later", 25);
    // The second backup on the same day gets the same name, so it overwrites the first copy
    // instead of adding a file.
    TfrmBackup &again = open();
    QTest::mouseClick(again.btnBackup, Qt::LeftButton);
    EXPECT_EQ(backups(), QStringList{"20240131_job.qsd"});
    EXPECT_EQ(Jobs(backupFolder + "20240131_job.qsd"), Jobs(database));
    EXPECT_EQ(Jobs(database).first(), "later-0");
    EXPECT_FALSE(forceOffLeft());
}

TEST_F(BackupWindowTest, AFailingCopyKeepsTheLastDateAndTheEarlierCopy)
{
    TfrmBackup &w = open();
    QTest::mouseClick(w.btnBackup, Qt::LeftButton);
    const QStringList first = Jobs(backupFolder + "20240131_job.qsd");
    IniStore ini = IniStore::forKey(RegistryKeyName);
    // An older stored date lets the test see that the failed backup does not record a new one.
    ini.writeString("Settings", "BackupLast", "1/2/2024");
    ini.save();
    recorded.clear();
    clearUsers = reopened = 0;

    MakeSchedule(database, "later", 40);
    // Injects a copy failure for the next backup; TearDown passes -1 to clear it.
    InjectSqliteCopyFailure(2);
    TfrmBackup &again = open();
    QTest::mouseClick(again.btnBackup, Qt::LeftButton);
    // The failure is the only box; the streamed text lists all boxes if more appear.
    ASSERT_EQ(prompter.boxes.size(), 1) << boxes().toStdString();
    EXPECT_EQ(prompter.lastCaption(), "FAILURE");
    EXPECT_TRUE(prompter.lastText().startsWith(
        "The file could not be copied.\r\nPlease be sure that there are not other users accessing the file."));
    EXPECT_EQ(stored("BackupLast"), "1/2/2024");
    EXPECT_EQ(stored("BackupFolder"), backupFolder);
    EXPECT_TRUE(recorded.isEmpty());
    // On failure, users are not cleared, yet the warehouse is still reopened.
    EXPECT_EQ(clearUsers, 0);
    // The copy step was reached: the schedule is opened again.
    EXPECT_EQ(reopened, 1);
    EXPECT_FALSE(forceOffLeft());
    EXPECT_EQ(backups(), QStringList{"20240131_job.qsd"});
    // The day's earlier copy keeps its rows: the failed copy did not overwrite it.
    EXPECT_EQ(Jobs(backupFolder + "20240131_job.qsd"), first);
    EXPECT_EQ(Jobs(database).first(), "later-0");
}

// The cases run in order on one fixture: the second renames back the database the first moved
// away.
TEST_F(BackupWindowTest, AMissingDatabaseOrFolderStopsWithItsMessage)
{
    struct Case {
        const char *name;
        std::function<void(TfrmBackup &)> prepare;
        QString caption;
        QString text;
    };
    // A plain file named blocker, so no folder can be created beneath it.
    const QString blocker = folders.writeFile("blocker", "a file where a folder should be\n");
    const QList<Case> cases{
        {"missing database", [&](TfrmBackup &) { QFile::rename(database, database + ".away"); }, "FILE NOT FOUND",
         "Could not backup the file."},
        {"folder that cannot be made",
         [&](TfrmBackup &w) {
             QFile::rename(database + ".away", database);
             w.lblFolder->setText(blocker + "/Backup/");
         },
         "FOLDER UNAVAILABLE", "Could not create or find the folder: " + blocker + "/Backup/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        TfrmBackup &w = open();
        c.prepare(w);
        QTest::mouseClick(w.btnBackup, Qt::LeftButton);
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.lastCaption(), c.caption);
        EXPECT_EQ(prompter.lastText(), c.text);
        // The window stays open. Nothing was closed or reopened, no marker or date was left, and
        // no progress window remains (frmUpdating is null).
        EXPECT_EQ(w.modalResult(), mrNone);
        EXPECT_TRUE(closed.isEmpty());
        EXPECT_EQ(reopened, 0);
        EXPECT_FALSE(forceOffLeft());
        EXPECT_EQ(stored("BackupLast"), "");
        EXPECT_EQ(frmUpdating, nullptr);
    }
}

TEST_F(BackupWindowTest, AnotherUsersStandingRequestIsLeftInPlace)
{
    // A marker already present, with two lines in it; the backup still runs and the existing
    // marker stays.
    const QString forceOff = folders.writeFile("Managed/Force.Off", "admin\nother\n");
    TfrmBackup &w = open();
    QTest::mouseClick(w.btnBackup, Qt::LeftButton);
    EXPECT_EQ(backups(), QStringList{"20240131_job.qsd"});
    EXPECT_TRUE(QFile::exists(forceOff));
}

// The backup's request to leave replaced by a shop user's folder holding a
// file while the copy runs cannot be withdrawn: logged and named in the box
// the backup closes with, after which the branch is opened again as always.
TEST_F(BackupWindowTest, ARequestThatCannotBeWithdrawnIsToldInTheClosingBox)
{
    // The hook swaps the backup's marker file for a folder holding a file while the database is
    // closed, so removing the request afterwards fails.
    const QString marker = managed + "Force.Off";
    hooks.closeJobDatabase = [&](const QString &, const QString &) {
        // At this point the marker the backup wrote is a plain file.
        EXPECT_TRUE(QFileInfo(marker).isFile());
        QFile::remove(marker);
        QDir().mkpath(marker);
        folders.writeFile(marker + "/mine.txt", "x");
    };
    TfrmBackup &w = open();
    LogCapture log;
    QTest::mouseClick(w.btnBackup, Qt::LeftButton);
    EXPECT_EQ(backups(), QStringList{"20240131_job.qsd"});
    const QString error = "Could not remove " + marker + " (a folder): a folder is not a request this copy wrote";
    // The removal error is wrapped by UsersOffNotWithdrawnText and shown under SUSPENSION NOT
    // REMOVED as the only box.
    EXPECT_EQ(boxes(), "SUSPENSION NOT REMOVED: " + UsersOffNotWithdrawnText(error));
    // Exactly one log line carries the error text.
    EXPECT_EQ(LogCapture::Lines().filter("tarnwick.backup: the request to leave was not withdrawn: " + error).size(), 1)
        << log.text().toStdString();
    EXPECT_TRUE(QFileInfo(marker).isDir());
    // The global flag is cleared even though the marker folder stays.
    EXPECT_FALSE(UsersOffRequested);
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(w.modalResult(), mrOk);
}

// Each case sets the label's folder and queues one answer for the folder dialog. It then clicks
// the caption and checks the box shown, if any, and the folder the window keeps.
TEST_F(BackupWindowTest, TheFolderChoice)
{
    const QString other = folders.root() + "Elsewhere";
    QDir().mkpath(other);
    // A symbolic link to the managed folder: choosing it must be recognised as the database's own
    // folder.
    QFile::link(QDir::cleanPath(managed), folders.root() + "LinkToManaged");
    struct Case {
        const char *name;
        QString current;        // the label's folder before the click
        bool answer;            // the folder question answered
        QString chosen;
        QString caption;        // of the one box shown; empty: none
        QString text;
        QString label;          // the label's folder afterwards
    };
    // A network path that does not exist. With it as the current folder, a cancelled dialog still
    // gives the UNABLE TO LOCATE FOLDER box, and the label keeps the path.
    const QString network = "//server/share/Backup/";
    // Missing but creatable. The check after the loop shows the window made this folder even
    // though another was then chosen.
    const QString creatable = folders.root() + "New/Backup/";
    const QList<Case> cases{
        {"the database's own folder", backupFolder, true, QDir::cleanPath(managed), "INVALID",
         "The folder can not be the same as the folder where the database already exists..\r\nPlease re-assign.",
         backupFolder},
        {"the own folder in another case", backupFolder, true, folders.root() + "managed", "INVALID",
         "The folder can not be the same as the folder where the database already exists..\r\nPlease re-assign.",
         backupFolder},
        {"the own folder through a link", backupFolder, true, folders.root() + "LinkToManaged", "INVALID",
         "The folder can not be the same as the folder where the database already exists..\r\nPlease re-assign.",
         backupFolder},
        {"another folder", backupFolder, true, other, "", "", other + "/"},
        {"cancelled", backupFolder, false, "", "", "", backupFolder},
        {"a missing network path", network, false, "", "UNABLE TO LOCATE FOLDER",
         "The folder " + network + " could not be found."
             "\r\n\r\nPlease make sure that the computer on the network is on and available.\r\nPlease re-assign.",
         network},
        {"a missing folder that can be made", creatable, true, other, "", "", other + "/"},
        {"a missing folder that cannot be made", folders.writeFile("file", "x") + "/Backup/", false, "",
         "Folder Unavailable", "Unable to find or create folder: \r\n" + folders.root() + "file/Backup/",
         folders.root() + "file/Backup/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        prompter.fileQuestions.clear();
        // Each queued dialog answer is a pair: whether the dialog was accepted, and the folder
        // chosen.
        prompter.files.push_back({c.answer, c.chosen});
        TfrmBackup &w = open();
        w.lblFolder->setText(c.current);
        QTest::mouseClick(w.lblFolderCaption, Qt::LeftButton);
        ASSERT_EQ(prompter.fileQuestions.size(), 1);
        EXPECT_EQ(prompter.fileQuestions[0].kind, FileQuestionKind::Folder);
        // The dialog opens at the label's current folder.
        EXPECT_EQ(prompter.fileQuestions[0].folder, c.current);
        if (c.caption.isEmpty()) {
            EXPECT_EQ(boxes(), "");
        } else {
            ASSERT_EQ(prompter.boxes.size(), 1);
            EXPECT_EQ(prompter.lastCaption(), c.caption);
            EXPECT_EQ(prompter.lastText(), c.text);
        }
        // An accepted folder is kept with a trailing slash: other becomes other + "/".
        EXPECT_EQ(w.BackupFolder(), c.label);
        prompter.files.clear();
    }
    EXPECT_TRUE(QDir(creatable).exists());
    // The label answers a click on itself too.
    prompter.files.push_back({true, other});
    TfrmBackup &w = open();
    QTest::mouseClick(w.lblFolder, Qt::LeftButton);
    EXPECT_EQ(w.BackupFolder(), other + "/");
}

// Values 0 through 31 are kept, anything else becomes 7, and the leading number of typed text
// counts ("12 days" gives 12, empty text gives 0). The box shows the typed text when it is kept
// and "7" when reset.
TEST_F(BackupWindowTest, ReminderDaysOutsideTheRangeGoBackToSeven)
{
    const QList<std::pair<QString, int>> cases{{"45", 7}, {"0", 0}, {"31", 31}, {"32", 7}, {"-1", 7},
                                               {"12 days", 12}, {"", 0}};
    for (const auto &[typed, expected] : cases) {
        SCOPED_TRACE(typed.toStdString());
        // Starting at 3 makes the box's first value differ from every expected result.
        reminderDays = 3;
        TfrmBackup &w = open();
        EXPECT_EQ(w.edtReminderDays->text(), "3");
        w.edtReminderDays->setFocus();
        w.edtReminderDays->clear();
        QTest::keyClicks(w.edtReminderDays, typed);
        // Return commits the typed value to reminderDays.
        QTest::keyClick(w.edtReminderDays, Qt::Key_Return);
        EXPECT_EQ(reminderDays, expected);
        const QString shown = expected == 7 ? QStringLiteral("7") : typed;
        EXPECT_EQ(w.edtReminderDays->text(), shown);
    }
    // Closing the window leaves the box as well.
    TfrmBackup &w = open();
    // Text set without Return is stored when the window closes.
    w.edtReminderDays->setText("14");
    w.setModalResult(mrOk);
    QApplication::processEvents();
    EXPECT_EQ(reminderDays, 14);
}

TEST_F(BackupWindowTest, ARestorePutsTheChosenCopyInPlace)
{
    QDir().mkpath(backupFolder);
    const QString saved = backupFolder + "20240115_job.qsd";
    MakeSchedule(saved, "saved", 30);
    // Both the inode and an open connection are taken before the restore; their state afterwards
    // shows the copy was written into the same file.
    const ino_t inode = Inode(database);
    auto holder = OpenSqlite(database);
    ASSERT_EQ(holder->scalar("SELECT COUNT(*) FROM JobHeader").toInt(), 40);

    // IDYES answers the confirmation, and the queued file answer picks the saved copy in the
    // dialog.
    prompter.answers.push_back(IDYES);
    prompter.files.push_back({true, saved});
    TfrmBackup &w = open();
    // The window is painted again after the file dialog, before the copy.
    QObject context;
    QString firstJobAtPass;
    // A queued call on a plain QObject runs only when events are pumped during the click's
    // handling. Its read of "live-0" proves it ran while the live rows were still in place.
    QMetaObject::invokeMethod(&context, [&] { firstJobAtPass = Jobs(database).value(0); }, Qt::QueuedConnection);
    QTest::mouseClick(w.btnRestore, Qt::LeftButton);
    EXPECT_EQ(firstJobAtPass, "live-0");
    ASSERT_GE(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "CONFIRMATION");
    EXPECT_EQ(prompter.boxes[0].text, "Do you want to replace the Manager's database with a selected Backup?");
    EXPECT_EQ(prompter.boxes.size(), 1) << boxes().toStdString();
    ASSERT_EQ(prompter.fileQuestions.size(), 1);
    EXPECT_EQ(prompter.fileQuestions[0].kind, FileQuestionKind::OpenFile);
    EXPECT_EQ(prompter.fileQuestions[0].folder, backupFolder);
    // The filter uses the "description|pattern" form.
    EXPECT_EQ(prompter.fileQuestions[0].filter, "Schedule Files|*.qsd");
    EXPECT_EQ(closed, QStringList{database});
    EXPECT_EQ(Jobs(database), Jobs(saved));
    EXPECT_EQ(Inode(database), inode);
    // A connection that held the file open reads the restored rows and
    // writes on into the same file.
    EXPECT_EQ(holder->scalar("SELECT COUNT(*) FROM JobHeader").toInt(), 30);
    holder->execute("INSERT INTO JobHeader (JobNumber) VALUES ('after')");
    EXPECT_EQ(Jobs(database).last(), "after");
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(w.modalResult(), mrOk);
    EXPECT_FALSE(forceOffLeft());
    // A restore does not clear users.
    EXPECT_EQ(clearUsers, 0);
}

// A live schedule SQLite finds malformed (its header counts pages beyond
// the file's end): the restore replaces it with the chosen copy, and only a
// replacement that fails as well says so, naming the damage.
TEST_F(BackupWindowTest, ARestoreReplacesADamagedLiveSchedule)
{
    QDir().mkpath(backupFolder);
    const QString saved = backupFolder + "20240115_job.qsd";
    MakeSchedule(saved, "saved", 30);
    // Rewrites the 4-byte big-endian page count at offset 28 of the SQLite header to five more
    // pages than the file holds. A 20-page file, for example, then claims 25.
    auto damage = [this] {
        const int pageSize = OpenSqlite(database)->scalar("PRAGMA page_size").toInt();
        QFile f(database);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const quint32 pages = quint32(f.size() / pageSize + 5);
        const char count[4] = {char(pages >> 24), char(pages >> 16), char(pages >> 8), char(pages)};
        f.seek(28);
        f.write(count, 4);
    };
    // The failing round runs first; its damaged file is removed, and the next round's MakeSchedule
    // makes a sound one before damaging it again.
    for (const bool replacementFails : {true, false}) {
        SCOPED_TRACE(replacementFails ? "the replacement fails" : "replaced");
        MakeSchedule(database, "live", 40);
        damage();
        QString problem;
        // Only the passing round prints the reason written to problem.
        ASSERT_FALSE(SqliteFileIntegrityOk(database, &problem));
        QFile f(database);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray damaged = f.readAll();
        f.close();
        InjectReplacementFailure(replacementFails);
        prompter.boxes.clear();
        prompter.answers.push_back(IDYES);
        prompter.files.push_back({true, saved});
        TfrmBackup &w = open();
        QTest::mouseClick(w.btnRestore, Qt::LeftButton);
        EXPECT_EQ(w.modalResult(), mrOk);
        if (replacementFails) {
            // Two boxes: the confirmation, then the failure, which names the damage and the
            // injected rename error.
            ASSERT_EQ(prompter.boxes.size(), 2) << boxes().toStdString();
            EXPECT_EQ(prompter.lastCaption(), "FAILURE");
            EXPECT_EQ(prompter.lastText(),
                      "The file could not be copied.\r\nPlease be sure that there are not other users accessing the "
                      "current file.\r\n\r\nThe file "
                          + database
                          + " is damaged (database disk image is malformed) and could not be replaced: The copy "
                            "could not be renamed to "
                          + database + ".");
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // The damaged live file is left byte for byte as it was.
            EXPECT_EQ(f.readAll(), damaged);
            f.close();
            // Back to a sound live file for the next round.
            QFile::remove(database);
        } else {
            EXPECT_EQ(prompter.boxes.size(), 1) << boxes().toStdString();
            EXPECT_EQ(Jobs(database), Jobs(saved));
            EXPECT_TRUE(SqliteFileIntegrityOk(database, &problem)) << problem.toStdString();
        }
        // Neither round leaves temporary copies or SQLite journal files in the managed folder.
        EXPECT_TRUE(QDir(managed).entryList({"Tarnwick*", "*-journal"}, QDir::Files | QDir::Hidden).isEmpty());
    }
    // The warehouse is reopened once per round, whether the replacement failed or not.
    EXPECT_EQ(reopened, 2);
}

TEST_F(BackupWindowTest, ARestoreOfANonScheduleFileChangesNothing)
{
    // A text file carrying the schedule extension. The restore fails on it and leaves the live
    // rows unchanged, but still reopens the warehouse.
    const QString text = folders.writeFile("Managed/Backup/notes.qsd", "these are notes, not a schedule\n");
    const QStringList before = Jobs(database);
    prompter.answers.push_back(IDYES);
    prompter.files.push_back({true, text});
    TfrmBackup &w = open();
    QTest::mouseClick(w.btnRestore, Qt::LeftButton);
    ASSERT_EQ(prompter.boxes.size(), 2) << boxes().toStdString();
    EXPECT_EQ(prompter.lastCaption(), "FAILURE");
    EXPECT_TRUE(prompter.lastText().startsWith("The file could not be copied.\r\nPlease be sure that there are not "
                                               "other users accessing the current file."));
    EXPECT_EQ(Jobs(database), before);
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(w.modalResult(), mrOk);
}

TEST_F(BackupWindowTest, ARestoreNotConfirmedOrWithoutAFileDoesNothing)
{
    const QStringList before = Jobs(database);
    // IDNO and IDTIMEOUT stop at the confirmation. IDYES reaches the file dialog, which has no
    // queued answer here.
    for (int answer : {IDNO, IDTIMEOUT, IDYES}) {
        prompter.answers.push_back(answer);
        TfrmBackup &w = open();
        QTest::mouseClick(w.btnRestore, Qt::LeftButton);
        // The window stays open in every case.
        EXPECT_EQ(w.modalResult(), mrNone);
    }
    // Only the confirmed one asked for a file, and it was cancelled.
    EXPECT_EQ(prompter.fileQuestions.size(), 1);
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_EQ(reopened, 0);
    EXPECT_EQ(Jobs(database), before);
}

// A link another user put at the day's backup name: the backup replaces it
// and leaves the file it led to as it was.
TEST_F(BackupWindowTest, ABackupReplacesALinkAtItsName)
{
    // A link at the day's backup name leads to a file outside the backup folder.
    QDir().mkpath(backupFolder);
    const QString elsewhere = folders.writeFile("Elsewhere/notes.txt", "not the backup's to write\n");
    ASSERT_TRUE(QFile::link(elsewhere, backupFolder + "20240131_job.qsd"));
    TfrmBackup &w = open();
    QTest::mouseClick(w.btnBackup, Qt::LeftButton);
    EXPECT_EQ(boxes(), "");
    // The backup name is now a regular file, not a link.
    EXPECT_FALSE(QFileInfo(backupFolder + "20240131_job.qsd").isSymLink());
    EXPECT_EQ(Jobs(backupFolder + "20240131_job.qsd"), Jobs(database));
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file the link led to is unchanged.
    EXPECT_EQ(f.readAll(), "not the backup's to write\n");
    EXPECT_EQ(backups(), QStringList{"20240131_job.qsd"});
}

// The managed schedule's name made a link by another account in a folder
// all may write (runs as root, which may give the link to nobody): the
// restore writes nothing, its failure names the link and says another
// account made it, and the log names that account.
TEST_F(BackupWindowTest, ARestoreThroughAnotherAccountsLinkWritesNothing)
{
    // Only root can give a link to another account.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a link to another account";
    const struct passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    QDir().mkpath(backupFolder);
    const QString saved = backupFolder + "20240115_job.qsd";
    MakeSchedule(saved, "saved", 30);
    const QString elsewhere = folders.root() + "Elsewhere/job.qsd";
    QDir().mkpath(folders.root() + "Elsewhere");
    MakeSchedule(elsewhere, "elsewhere", 12);
    QFile::remove(database);
    ASSERT_TRUE(QFile::link(elsewhere, database));
    // lchown changes the owner of the link itself, not its target; gid -1 leaves the group
    // unchanged.
    ASSERT_EQ(::lchown(QFile::encodeName(database).constData(), nobody->pw_uid, gid_t(-1)), 0);
    // The managed folder becomes writable by every account, the setting this test describes.
    ASSERT_EQ(::chmod(QFile::encodeName(managed).constData(), 0777), 0);
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    LogCapture log;
    prompter.answers.push_back(IDYES);
    prompter.files.push_back({true, saved});
    TfrmBackup &w = open();
    QTest::mouseClick(w.btnRestore, Qt::LeftButton);
    ASSERT_EQ(prompter.boxes.size(), 2) << boxes().toStdString();
    EXPECT_EQ(prompter.lastCaption(), "FAILURE");
    EXPECT_EQ(prompter.lastText(), "The file could not be copied.\r\nPlease be sure that there are not other users "
                                   "accessing the current file.\r\n\r\nThe link "
                                       + database
                                       + " was made by another account and is not followed; nothing was written.");
    // The log names the account that owns the link.
    EXPECT_TRUE(log.text().contains("the link " + database + " was made by nobody")) << log.text().toStdString();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // The link itself is left in place, still pointing elsewhere.
    EXPECT_TRUE(QFileInfo(database).isSymLink());
    EXPECT_TRUE(QDir(managed).entryList({"Tarnwick*", "*-journal"}, QDir::Files | QDir::Hidden).isEmpty());
    // The warehouse is reopened even though nothing was written.
    EXPECT_EQ(reopened, 1);
    EXPECT_EQ(w.modalResult(), mrOk);
}
