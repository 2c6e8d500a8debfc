// The workbook file picker: the folder it starts in, the files it lists and
// preselects, Select and Abort, and Copy and Delete on the file list.
#include "admin/ImportFrm.h"
#include "common/ProgramGlobals.h"
#include "platform/MessageNumbers.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Each test starts from a fresh tree whose books/ folder holds Orders.xls, OLD.XLS and notes.txt.
// The three picker globals are saved here and put back in TearDown, so one test's PickerFolder or
// PickerFileName never reaches the next.
class ImportPicker : public ::testing::Test {
protected:
    TestFolders folders;
    RecordingPrompter prompter;
    MessageRecorder mainWindow;
    std::unique_ptr<TfrmImport> frm;
    // These are captured when the fixture is built, before SetUp overwrites them, so TearDown
    // restores what was there before the test.
    QString savedDefault = DefaultDataFolder, savedFolder = PickerFolder, savedFile = PickerFileName;
    // Ends with "/"; PickerFolder and the folder label are compared with it exactly, so the
    // trailing slash is part of what the form must produce.
    QString books;

    // notes.txt is written so the listing can be shown to leave out files that are not workbooks.
    // PickerFileName is cleared so nothing is preselected unless a test sets a name.
    void SetUp() override
    {
        DefaultDataFolder = folders.dataFolder();
        books = folders.root() + "books/";
        folders.writeFile("books/Orders.xls", "orders");
        folders.writeFile("books/OLD.XLS", "old");
        folders.writeFile("books/notes.txt", "notes");
        PickerFolder = books;
        PickerFileName.clear();
    }
    void TearDown() override
    {
        // The form is destroyed before the globals are restored, so its teardown still runs
        // against the test's values.
        frm.reset();
        DefaultDataFolder = savedDefault;
        PickerFolder = savedFolder;
        PickerFileName = savedFile;
    }
    void show()
    {
        // mainWindow receives the form's posted messages, which copied() counts. processEvents
        // lets the work queued by show() finish before a test asserts anything.
        frm = std::make_unique<TfrmImport>(nullptr, &mainWindow);
        frm->show();
        QApplication::processEvents();
    }
    void pick(const QString &name)
    {
        // A fatal assertion inside a void helper returns only from pick, not from the test; the
        // caller's later checks then fail on the missing selection.
        const QList<QListWidgetItem *> items = frm->lbxSourceFiles->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << name.toStdString();
        // Both the current item and the selection are set, so the form sees the pick whichever of
        // the two it reads.
        frm->lbxSourceFiles->setCurrentItem(items.first());
        items.first()->setSelected(true);
    }
    // Counts every WM_PICKERFILECOPIED received so far; tests clear mainWindow.messages before
    // each step to count only that step's copies.
    int copied() { return int(mainWindow.numbers().count(WM_PICKERFILECOPIED)); }
};

} // namespace

TEST_F(ImportPicker, StartsInTheDataFolderWhenTheFolderIsEmptyOrMissing)
{
    // The data folder is deleted before each start value, so each pass proves the form creates it
    // again. The form is reset at the end so the next pass builds a new one.
    for (const QString &start : {QString(), folders.root() + "nowhere/"}) {
        QDir(DefaultDataFolder).removeRecursively();
        PickerFolder = start;
        show();
        EXPECT_EQ(PickerFolder, DefaultDataFolder);
        EXPECT_TRUE(QFileInfo(DefaultDataFolder).isDir());  // made when missing
        EXPECT_EQ(frm->currentFolder(), DefaultDataFolder);
        frm.reset();
    }
}

// Only .xls files are listed, whatever the extension's case, and notes.txt is left out. A name is
// preselected only when its case matches exactly.
TEST_F(ImportPicker, ListsWorkbooksInAnyCaseAndPreselectsOnlyAnExactName)
{
    PickerFileName = "orders.xls";  // another letter case
    show();
    EXPECT_EQ(frm->listedFiles(), (QStringList{"OLD.XLS", "Orders.xls"}));
    EXPECT_EQ(frm->lblSourceData->text(), books);
    EXPECT_EQ(frm->selectedFile(), "");
    EXPECT_FALSE(frm->btnImport->isEnabled());
    EXPECT_FALSE(frm->btnView->isVisible());
    // The handler is called directly because Import is disabled, and click() does nothing on a
    // disabled button.
    frm->btnImportClick();
    EXPECT_EQ(prompter.lastCaption(), "Select File");
    EXPECT_EQ(prompter.lastText(), "No file selected");
    frm.reset();

    PickerFileName = "Orders.xls";
    show();
    EXPECT_EQ(frm->selectedFile(), "Orders.xls");
    EXPECT_TRUE(frm->btnImport->isEnabled());
    EXPECT_TRUE(frm->btnView->isVisible());
}

// Abort returns 2 and leaves both globals unchanged even with OLD.XLS picked. Select returns 1,
// writes the picked name, and gives back the folder with a trailing "/".
TEST_F(ImportPicker, SelectHandsBackTheFileAndAbortKeepsBothValues)
{
    PickerFileName = "before.xls";
    show();
    pick("OLD.XLS");
    frm->btnAbort->click();
    QApplication::processEvents();
    EXPECT_EQ(frm->result(), 2);
    EXPECT_EQ(PickerFolder, books);
    EXPECT_EQ(PickerFileName, "before.xls");
    frm.reset();

    PickerFolder = folders.root() + "books";  // without the trailing "/"
    show();
    pick("OLD.XLS");
    frm->btnImport->click();
    QApplication::processEvents();
    EXPECT_EQ(frm->result(), 1);
    EXPECT_EQ(PickerFolder, books);
    EXPECT_EQ(PickerFileName, "OLD.XLS");
}

// Each answer has its extension replaced by .htj, so "Job.2024" becomes Job.htj. Answers that are
// empty, only an extension, or contain folder parts create nothing, post nothing and show no box.
TEST_F(ImportPicker, CopyUnderANewName)
{
    struct Case {
        const char *what;
        QString answer;
        QString created;        // empty: nothing new
        int posts;
        QStringList captions;   // boxes shown
    } cases[] = {
        {"dot cut", "Job.2024", "Job.htj", 1, {}},
        {"empty answer", "", "", 0, {}},
        {"only an extension", ".2024", "", 0, {}},
        {"a folder in the name", "a/b", "", 0, {}},
        {"a folder above", "../x", "", 0, {}},
    };
    for (const Case &c : cases) {
        show();
        pick("Orders.xls");
        prompter.boxes.clear();
        mainWindow.messages.clear();
        // Whatever the folder holds after the copy, minus this list, is the set of files this case
        // created.
        const QStringList before = QDir(books).entryList(QDir::Files);
        prompter.inputs.push_back({true, c.answer});
        frm->mnuCopyClick();
        QStringList made = QDir(books).entryList(QDir::Files);
        for (const QString &f : before)
            made.removeAll(f);
        EXPECT_EQ(made, c.created.isEmpty() ? QStringList() : QStringList{c.created}) << c.what;
        EXPECT_EQ(copied(), c.posts) << c.what;
        EXPECT_TRUE(prompter.boxes.isEmpty()) << c.what;
        // Checks that no x.htj or b.htj escaped above books/ through "../x" or "a/b".
        EXPECT_TRUE(QDir(folders.root()).entryList({"x*", "b*"}, QDir::Files).isEmpty()) << c.what;
        frm.reset();
    }
    // inputPrompts is never cleared, so its first entry is the prompt from the first case.
    EXPECT_EQ(prompter.inputPrompts.first(), "Enter name of new file to be created");
    QFile f(books + "Job.htj");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "orders");
}

// All four steps run on one form with Orders.xls picked. Each step queues its own name and yes/no
// answer.
TEST_F(ImportPicker, CopyOverAnExistingFileTheSameFileAndAFailedCopy)
{
    folders.writeFile("books/Job.htj", "older");
    show();
    pick("Orders.xls");

    // Overwrite declined: nothing happens.
    prompter.inputs.push_back({true, "Job"});
    prompter.answers = {IDNO};
    frm->mnuCopyClick();
    EXPECT_EQ(prompter.lastCaption(), "Overwrite?");
    EXPECT_EQ(prompter.lastText(), "File: " + books + "Job.htj already exists.\r\nReplace with selected file?");
    EXPECT_EQ(copied(), 0);

    // Accepted: replaced.
    prompter.inputs.push_back({true, "Job.x"});
    prompter.answers = {IDYES};
    frm->mnuCopyClick();
    EXPECT_EQ(copied(), 1);
    QFile job(books + "Job.htj");
    ASSERT_TRUE(job.open(QIODevice::ReadOnly));
    EXPECT_EQ(job.readAll(), "orders");
    job.close();

    // The same file under another name: only the copy's own message.
    mainWindow.messages.clear();
    prompter.boxes.clear();
    // QFile::link fails when the link name already exists, so any earlier Same.htj is removed
    // first.
    QFile::remove(books + "Same.htj");
    // Same.htj is a link to Orders.xls, so the copy targets its own source: an Overwrite? box,
    // then Copy Request Error, and the copied message is still posted.
    ASSERT_TRUE(QFile::link(books + "Orders.xls", books + "Same.htj"));
    prompter.inputs.push_back({true, "Same"});
    prompter.answers = {IDYES};
    frm->mnuCopyClick();
    QStringList captions;
    for (const PromptRequest &r : prompter.boxes)
        captions << r.caption;
    EXPECT_EQ(captions, (QStringList{"Overwrite?", "Copy Request Error"}));
    EXPECT_EQ(copied(), 1);

    // A source gone meanwhile: the copy problem, and still the message.
    mainWindow.messages.clear();
    prompter.boxes.clear();
    // The file is picked and then removed, so the list still names a source that no longer exists
    // when the copy runs.
    pick("OLD.XLS");
    QFile::remove(books + "OLD.XLS");
    prompter.inputs.push_back({true, "Gone"});
    frm->mnuCopyClick();
    EXPECT_EQ(prompter.lastCaption(), "Copy Problem");
    EXPECT_EQ(prompter.lastText(), "There was a problem trying copy the file\r\n" + books
                                       + "OLD.XLS\r\n that may be opened elsewhere.\r\n\r\nSuggestion is to close "
                                       + AppTitle + " and try again.");
    EXPECT_EQ(copied(), 1);
    EXPECT_FALSE(QFileInfo::exists(books + "Gone.htj"));
}

TEST_F(ImportPicker, DeleteAsksFirst)
{
    show();
    pick("OLD.XLS");
    prompter.answers = {IDNO};
    frm->mnuDeleteClick();
    EXPECT_EQ(prompter.lastCaption(), "Confirmation");
    EXPECT_EQ(prompter.lastText(), "Are you sure you want to delete " + books + "OLD.XLS ?");
    EXPECT_TRUE(QFileInfo::exists(books + "OLD.XLS"));
    // Owner-read-only permissions do not stop the confirmed delete, and the list is refreshed
    // without the file.
    QFile(books + "OLD.XLS").setPermissions(QFileDevice::ReadOwner);
    prompter.answers = {IDYES};
    frm->mnuDeleteClick();
    EXPECT_FALSE(QFileInfo::exists(books + "OLD.XLS"));
    EXPECT_EQ(frm->listedFiles(), QStringList{"Orders.xls"});
}

// The file question starts in the current folder with an Excel filter. The picked file's folder,
// with a trailing "/", becomes the current folder, and its name becomes the selection.
TEST_F(ImportPicker, NetworkPicksAFileAnywhere)
{
    folders.writeFile("share/deep/Customer.xls", "c");
    show();
    prompter.files.push_back({true, folders.root() + "share/deep/Customer.xls"});
    frm->btnNetworkClick();
    ASSERT_EQ(prompter.fileQuestions.size(), 1);
    EXPECT_EQ(prompter.fileQuestions.first().filter, "Excel Files (*.xls)|*.xls|All Files|*.*");
    EXPECT_EQ(prompter.fileQuestions.first().folder, books);
    EXPECT_EQ(frm->currentFolder(), folders.root() + "share/deep/");
    EXPECT_EQ(frm->selectedFile(), "Customer.xls");
}
