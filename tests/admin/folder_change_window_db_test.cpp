// The job-file folder window on both stores: the start part of a folder, the
// two edits, and "Change" rewriting the first occurrence of the current
// portion in every job's folder (every warehouse's on the server).
#include "admin/AdminServices.h"
#include "admin/FolderChangeFrm.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "tests/admin/AdminWindowTestSupport.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

// Paths starting with "//" keep only "//", the computer name and its slash. When nothing follows
// the computer, one character is dropped: "//PC1/" gives "//PC1" and "//PC1" gives "//PC". Other
// paths, and the empty path, come back unchanged.
TEST(FolderStartPart, ComputerPartOfAFolder)
{
    const struct {
        const char *path, *expected;
    } cases[] = {
        {"//PC1/share/x", "//PC1/"},
        {"//PC1/share/x/", "//PC1/"},
        {"//PC1/share", "//PC1/"},
        {"//PC1/", "//PC1"},          // only a computer: the last character goes
        {"//PC1", "//PC"},
        {"//", "//"},
        {"/home/jobs/a/", "/home/jobs/a/"},
        {"/home//jobs/a/", "/home//jobs/a/"},
        {"C:/jobs/", "C:/jobs/"},
        {"", ""},
    };
    // Streaming the path names the failing case in the test output.
    for (const auto &c : cases)
        EXPECT_EQ(FolderStartPart(c.path), QString(c.expected)) << c.path;
}

namespace {

class FolderChangeWindow : public ::testing::TestWithParam<TestStore> {
protected:
    SavedStoreGlobals saved;
    TestSchedule schedule;
    RecordingPrompter prompter;
    // Records the messages the window sends to the main window, so WM_REOPENSCHEDULE can be
    // checked.
    MessageRecorder mainWindow;
    std::unique_ptr<TfrmFolderChange> frm;

    // No warehouse is set here. The server-only suite sets CurrentWarehouse itself.
    void SetUp() override { OPEN_TEST_SCHEDULE(schedule, GetParam()); }
    void TearDown() override { frm.reset(); }

    // Returns the new row's ID, which folderOf uses to read the folder back.
    qint64 addJob(const QString &folder, const QString &warehouse = "W1")
    {
        if (schedule.server)
            return schedule.conn.insertReturningId("INSERT INTO JobHeader (Warehouse, JobID, FileFolder) VALUES (?, ?, ?)",
                                                   {warehouse, "J" + folder, folder});
        return schedule.conn.insertReturningId("INSERT INTO JobHeader (JobID, FileFolder) VALUES (?, ?)",
                                               {"J" + folder, folder});
    }
    void open()
    {
        FolderChangeWindowSetup setup;
        setup.connection = &schedule.conn;
        setup.mainWindow = &mainWindow;
        frm = std::make_unique<TfrmFolderChange>(nullptr, setup);
        frm->show();
        QApplication::processEvents();
    }
    void close()
    {
        frm->btnExit->click();
        QApplication::processEvents();
        EXPECT_FALSE(frm->isVisible());
    }
    // Any question this raises is answered from prompter.answers, so answers must be queued before
    // calling.
    void change(const QString &current, const QString &replacement)
    {
        frm->edtCurrent->setText(current);
        frm->edtNew->setText(replacement);
        frm->btnChange->click();
    }
    QString folderOf(qint64 id)
    {
        // Reads the stored folder through schedule.other(), not through the window's dataset.
        return schedule.other()->scalar("SELECT FileFolder FROM JobHeader WHERE ID=?", {id}).toString();
    }
};

} // namespace

TEST_P(FolderChangeWindow, ListsTheStoredFoldersAndStartsFromTheFirst)
{
    addJob("//Shop-PC/Jobs/B/");
    addJob("//Shop-PC/Jobs/A/");
    addJob("//Shop-PC/Jobs/A/");
    // The empty and the blank folders must not appear in the list, and the duplicate "A" folder
    // appears only once.
    addJob("");
    addJob("   ");
    open();
    EXPECT_EQ(frm->captionText(), "Change Bundling Folder names where .JOB files are located");
    // Listed sorted. B was added first but comes second.
    EXPECT_EQ(frm->listedFolders(), QStringList({"//Shop-PC/Jobs/A/", "//Shop-PC/Jobs/B/"}));
    // As stored, letter case kept.
    EXPECT_EQ(frm->edtCurrent->text(), "//Shop-PC/");
    EXPECT_EQ(frm->edtNew->text(), "//Shop-PC/");
    // Stays false until a change is written; the close below then sends no reopen message.
    EXPECT_FALSE(frm->FoldersChanged);
    frm->grab().save(QCoreApplication::applicationDirPath() + "/folder_change_window.png");

    // The list is for reading: a changed cell is refused and put back.
    BandedGridView *tv = frm->tvFolders;
    ASSERT_TRUE(tv->setFocusedVisibleRow(0));
    ASSERT_TRUE(tv->startEditing());
    qobject_cast<QLineEdit *>(tv->activeEditor()->widget())->setText("/elsewhere/");
    // The commit is refused and the edit is cancelled, so the grid leaves editing and the cell
    // keeps the stored value.
    EXPECT_FALSE(tv->commitEditing());
    QApplication::processEvents();
    EXPECT_FALSE(tv->isEditing());
    EXPECT_EQ(prompter.lastText(), "Do not change values in this area.");
    EXPECT_EQ(prompter.lastCaption(), "INVALID CHANGE");
    EXPECT_EQ(frm->listedFolders().first(), "//Shop-PC/Jobs/A/");
    EXPECT_FALSE(frm->adsFolders->isEditing());
    close();
    EXPECT_FALSE(mainWindow.received(WM_REOPENSCHEDULE));
}

TEST_P(FolderChangeWindow, NoStoredFolderLeavesBothEditsEmpty)
{
    addJob("");
    open();
    EXPECT_TRUE(frm->listedFolders().isEmpty());
    EXPECT_EQ(frm->edtCurrent->text(), "");
    EXPECT_EQ(frm->edtNew->text(), "");
    // Nothing typed: nothing to do.
    frm->btnChange->click();
    EXPECT_EQ(prompter.lastCaption(), "NOTHING TO DO");
    close();
}

TEST_P(FolderChangeWindow, ChangeRewritesTheFirstOccurrenceOfEveryJob)
{
    const qint64 a = addJob("//Old-PC/Jobs/A/");
    // Only the first "old-pc" is replaced. The later "old-pc/" in the path must survive.
    const qint64 twice = addJob("//old-pc/jobs/b/old-pc/x/");
    const qint64 other = addJob("/home/shop/jobs/");
    // The leading space goes: " //OLD-PC/c/" becomes "//New-PC/c/".
    const qint64 padded = addJob(" //OLD-PC/c/");
    open();
    // Set before the change; it is expected to be false again after close.
    SuppressErrorReports = true;
    prompter.answers.push_back(IDYES);   // the new computer is not reachable from here
    change("//old-pc/", "//New-PC/");
    // Exactly one question: the not-found prompt, answered Yes.
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "Path //New-PC/ not found\r\nChange anyway?");
    EXPECT_EQ(prompter.lastCaption(), "No such folder");
    // The low byte of the flags holds the button set and the icon.
    EXPECT_EQ(prompter.boxes.last().flags & 0xFF, unsigned(MB_YESNO | MB_ICONQUESTION));
    // Matched ignoring case; the new part stored as typed; the rest kept.
    EXPECT_EQ(folderOf(a), "//New-PC/Jobs/A/");
    EXPECT_EQ(folderOf(twice), "//New-PC/jobs/b/old-pc/x/");
    EXPECT_EQ(folderOf(other), "/home/shop/jobs/");
    EXPECT_EQ(folderOf(padded), "//New-PC/c/");
    EXPECT_TRUE(frm->FoldersChanged);
    EXPECT_EQ(frm->listedFolders().join(" | ").toStdString(),
              "//New-PC/c/ | //New-PC/Jobs/A/ | //New-PC/jobs/b/old-pc/x/ | /home/shop/jobs/");
    // The reopen message waits for the window to close.
    EXPECT_FALSE(mainWindow.received(WM_REOPENSCHEDULE));
    close();
    // The main window opens the schedule again at close.
    EXPECT_TRUE(mainWindow.received(WM_REOPENSCHEDULE));
    EXPECT_FALSE(SuppressErrorReports);
}

TEST_P(FolderChangeWindow, ChangeToAnExistingFolderAsksNothing)
{
    const QString target = schedule.folders.root() + "moved/";
    QDir().mkpath(target);
    const qint64 a = addJob("/old/place/A/");
    open();
    change("/old/place/", target);
    // The target folder exists, so no not-found question is asked.
    EXPECT_TRUE(prompter.boxes.isEmpty());
    // "/old/place/A/" becomes the target folder followed by "A/".
    EXPECT_EQ(folderOf(a), target + "A/");
    close();
}

TEST_P(FolderChangeWindow, RefusalsChangeNothing)
{
    const qint64 a = addJob("//PC1/Jobs/A/");
    open();
    // Equal portions, compared ignoring case.
    change("//PC1/", "//pc1/");
    EXPECT_EQ(prompter.lastText(), "Locations are the same.");
    EXPECT_EQ(prompter.lastCaption(), "NOTHING TO DO");
    // A missing folder, not confirmed.
    prompter.answers.push_back(IDNO);
    change("//PC1/", "//PC2/");
    EXPECT_EQ(prompter.lastCaption(), "No such folder");
    // Nothing matches.
    prompter.answers.push_back(IDYES);
    change("//PC9/", "//PC2/");
    EXPECT_EQ(prompter.lastText(), "No matching current folder names found");
    EXPECT_EQ(prompter.lastCaption(), "Change not made");
    EXPECT_EQ(folderOf(a), "//PC1/Jobs/A/");
    EXPECT_FALSE(frm->FoldersChanged);
    close();
    EXPECT_FALSE(mainWindow.received(WM_REOPENSCHEDULE));
}

TEST_P(FolderChangeWindow, NewFolderTakesTheTrailingSlashAndCanBeBrowsed)
{
    const qint64 a = addJob("//PC1/Jobs/A/");
    open();
    frm->edtCurrent->setText("//PC1/");
    frm->edtNew->setText("//PC2");
    // The current portion ends with "/", so a trailing slash is added to the new one.
    frm->edtNewValidate();
    EXPECT_EQ(frm->edtNew->text(), "//PC2/");
    frm->edtCurrent->setText("//PC1");
    frm->edtNew->setText("//PC3");
    frm->edtNewValidate();
    // The current portion has no trailing slash, so the new one is left as typed.
    EXPECT_EQ(frm->edtNew->text(), "//PC3");

    // Double-click: the folder of the chosen job file.
    prompter.files.push_back({true, schedule.folders.root() + "Jobs2/Pipe 7.JOB"});
    QTest::mouseDClick(frm->edtNew, Qt::LeftButton);
    ASSERT_EQ(prompter.fileQuestions.size(), 1);
    EXPECT_EQ(prompter.fileQuestions[0].caption, "Locate folder of .JOB files");
    EXPECT_EQ(prompter.fileQuestions[0].kind, FileQuestionKind::OpenFile);
    const QString filter = prompter.fileQuestions[0].filter;
    EXPECT_TRUE(filter.startsWith("Lumarest Files|"));
    const QString pattern = filter.section('|', 1);
    for (const char *name : {"a.job", "B.JOB", "c.Job"})
        EXPECT_TRUE(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                        .match(name)
                        .hasMatch())
            << name;
    // The edit takes the chosen file's folder, with its trailing slash.
    EXPECT_EQ(frm->edtNew->text(), schedule.folders.root() + "Jobs2/");
    // A cancelled question keeps the edit.
    QTest::mouseDClick(frm->edtNew, Qt::LeftButton);
    EXPECT_EQ(frm->edtNew->text(), schedule.folders.root() + "Jobs2/");
    EXPECT_EQ(folderOf(a), "//PC1/Jobs/A/");
    close();
}

TEST_P(FolderChangeWindow, ADatabaseErrorEndsTheChangeWithTheJobsBeforeItChanged)
{
    const qint64 a = addJob("//PC1/a/");
    const qint64 b = addJob("//PC1/b/");
    const qint64 c = addJob("//PC1/c/");
    // The store refuses the second job's new folder.
    if (schedule.server) {
        // The trigger raises an error for any update whose new folder ends in "/b/", so only job
        // b's update fails.
        schedule.conn.execute("CREATE FUNCTION refuse_b() RETURNS trigger AS $$ BEGIN "
                              "IF NEW.FileFolder LIKE '%/b/' THEN RAISE EXCEPTION 'refused'; END IF; "
                              "RETURN NEW; END $$ LANGUAGE plpgsql");
        schedule.conn.execute("CREATE TRIGGER refuse_b BEFORE UPDATE ON JobHeader FOR EACH ROW "
                              "EXECUTE FUNCTION refuse_b()");
    } else {
        schedule.conn.execute("CREATE TRIGGER refuse_b BEFORE UPDATE ON JobHeader WHEN NEW.FileFolder LIKE '%/b/' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    open();
    prompter.answers.push_back(IDYES);
    frm->edtCurrent->setText("//PC1/");
    frm->edtNew->setText("//PC2/");
    // The error goes on to the program's exception reporting.
    EXPECT_THROW(frm->btnChangeClick(), DbError);
    // Job a was written before the failure and stays written. Job c is never reached.
    EXPECT_EQ(folderOf(a), "//PC2/a/");
    EXPECT_EQ(folderOf(b), "//PC1/b/");
    EXPECT_EQ(folderOf(c), "//PC1/c/");
    // The list shows what is stored and works again.
    EXPECT_FALSE(frm->adsFolders->controlsDisabled());
    EXPECT_EQ(frm->listedFolders().join(" | ").toStdString(), "//PC1/b/ | //PC1/c/ | //PC2/a/");
    // The override cursor must be gone after the error.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    close();
    // What was written is picked up by the main window.
    EXPECT_TRUE(mainWindow.received(WM_REOPENSCHEDULE));
}

INSTANTIATE_TEST_SUITE_P(BothStores, FolderChangeWindow, ::testing::Values(TestStore::Sqlite, TestStore::Postgres),
                         StoreName);

// On the server every warehouse's jobs change.
class FolderChangeWindowServer : public FolderChangeWindow {};

TEST_P(FolderChangeWindowServer, EveryWarehouseChanges)
{
    // Set to W1, yet the W2 job is expected to be listed and changed as well.
    CurrentWarehouse = "W1";
    const qint64 mine = addJob("//PC1/Jobs/A/", "W1");
    const qint64 theirs = addJob("//PC1/Jobs/Z/", "W2");
    open();
    EXPECT_EQ(frm->listedFolders().size(), 2);
    prompter.answers.push_back(IDYES);
    change("//PC1/", "//PC2/");
    EXPECT_EQ(folderOf(mine), "//PC2/Jobs/A/");
    EXPECT_EQ(folderOf(theirs), "//PC2/Jobs/Z/");
    close();
}

INSTANTIATE_TEST_SUITE_P(Server, FolderChangeWindowServer, ::testing::Values(TestStore::Postgres), StoreName);
