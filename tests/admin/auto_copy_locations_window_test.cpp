// The auto-copy window over a branch list in a test folder, with temporary
// sources and targets, the clock set and no waits: the settings it shows and
// stores, the folders typed or browsed, the copy of one branch, and what it
// reads back from the targets.
#include "admin/AdminServices.h"
#include "admin/AutoCopy.h"
#include "admin/AutoCopyLocations.h"
#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/QtPrompter.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridEditors.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/GridMenuAtPointer.h"
#include "tests/support/OtherAccounts.h"
#include "tests/support/PlantedEntries.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- the rules the window applies ---------------------------------------------------------

TEST(AutoCopyLocationsRules, StoredTimeSourceTargetAndStatusLines)
{
    // The seconds field is dropped from a stored h:mm:ss time, and a time already without seconds
    // comes back unchanged: "11:30:00 PM" gives "11:30 PM".
    EXPECT_EQ(AutoCopyTimeWithoutSeconds("3:00:00 AM"), "3:00 AM");
    EXPECT_EQ(AutoCopyTimeWithoutSeconds("11:30:00 PM"), "11:30 PM");
    EXPECT_EQ(AutoCopyTimeWithoutSeconds("3:00 AM"), "3:00 AM");
    // The stored 12-hour text becomes the editor's QTime, and 12 AM maps to hour 0, so "12:05 AM"
    // is 0:05.
    EXPECT_EQ(AutoCopyEditorTime("4:45 PM"), QTime(16, 45));
    EXPECT_EQ(AutoCopyEditorTime("12:05 AM"), QTime(0, 5));
    EXPECT_EQ(AutoCopyEditorTime("4:45"), QTime(3, 0));   // shorter than 7: the default
    // Empty text also falls below the length test and gives the 3:00 default rather than an
    // invalid time.
    EXPECT_EQ(AutoCopyEditorTime(""), QTime(3, 0));

    // Each case feeds one typed text to both normalisers: what the source keeps, and what the
    // target keeps.
    struct Case {
        const char *typed, *source, *target;
    };
    // Traced: "/d/src" gets a trailing "/" on both sides; " /d/a/Job.QSD " is trimmed, kept whole
    // as a source and cut to its folder "/d/a/" as a target; "Locations.mdb" is treated as a
    // folder by the source (a "/" is added) yet cut to "/d/a/" by the target; empty text stays
    // empty, not a lone "/".
    const Case cases[] = {
        {"/d/src", "/d/src/", "/d/src/"},
        {"/d/src/", "/d/src/", "/d/src/"},
        {" /d/a/Job.QSD ", "/d/a/Job.QSD", "/d/a/"},
        {"/d/a/Locations.mdb", "/d/a/Locations.mdb/", "/d/a/"},
        {"", "", ""},
    };
    // Streaming c.typed names the input in any failure message, since all cases share one
    // assertion.
    for (const Case &c : cases) {
        EXPECT_EQ(NormaliseCopySource(c.typed), c.source) << c.typed;
        EXPECT_EQ(NormaliseCopyTarget(c.typed), c.target) << c.typed;
    }

    // One LastCopy.txt line, whether it should count as a failure, and the comment stored for it.
    struct Line {
        const char *line;
        bool failure;
        const char *comment;
    };
    // The line ending "Successful" is the success here and is stored with "Copied: " in front;
    // "Failed", upper-case "FAILED" and a "Copy failure" line are failures stored as read, with a
    // trailing newline trimmed.
    const Line lines[] = {
        {"6/10/2026 3:00:01 AM Warehouse: 0101 : Successful", false,
         "Copied: 6/10/2026 3:00:01 AM Warehouse: 0101 : Successful"},
        {"6/10/2026 3:00:01 AM Warehouse: 0101 : Failed", true, "6/10/2026 3:00:01 AM Warehouse: 0101 : Failed"},
        {"6/10/2026 3:00:01 AM Warehouse: 0101 : FAILED\n", true, "6/10/2026 3:00:01 AM Warehouse: 0101 : FAILED"},
        {"Copy failure: 6/10/2026 3:00:01 AM", true, "Copy failure: 6/10/2026 3:00:01 AM"},
    };
    for (const Line &l : lines) {
        const CopiedStatus s = CopiedStatusOfLine(l.line);
        EXPECT_EQ(s.failure, l.failure) << l.line;
        EXPECT_EQ(s.comment, l.comment) << l.line;
    }
    // The singular "flag" is used for a count of 1; zero takes the plural like any larger count.
    EXPECT_EQ(SuspensionsRemovedText(0), "0 Force off flags removed");
    EXPECT_EQ(SuspensionsRemovedText(1), "1 Force off flag removed");
    EXPECT_EQ(SuspensionsRemovedText(3), "3 Force off flags removed");
}

// --- the window ------------------------------------------------------------------------------

void MakeSchedule(const QString &path, const QStringList &users = {}, const QStringList &loggedIn = {})
{
    // The schedule's folder is made first, as the target folders in these tests do not exist yet;
    // then a Users row per name, with the login taken by index, so a shorter loggedIn list binds a
    // default QString for the rest.
    QDir().mkpath(QFileInfo(path).path());
    CreateScheduleFile(path);
    auto c = OpenSqlite(path);
    for (int i = 0; i < users.size(); ++i)
        c->execute("INSERT INTO Users (UserName, LoggedIn) VALUES (?, ?)", {users[i], loggedIn.value(i)});
}

// ASSERT_TRUE in a void helper returns from the helper alone, so a failed open leaves the calling
// test running with the file unwritten.
void WriteText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The window over a three-branch list in a test folder, with a dataset opened on the list that the
// window is given as its main branches.
class AutoCopyLocationsWindow : public ::testing::Test {
protected:
    WarehouseFixture fx;
    // The list connection handed to the window; InsertBranch writes through the same connection,
    // so added branches land in the file the window reads.
    std::unique_ptr<Connection> list;
    Dataset mainBranches;
    std::unique_ptr<TfrmAutoCopyLocations> frm;
    std::unique_ptr<ScopedTestClock> clock;
    // These count the window's requests to stop (false) and start (true) the main window's timer,
    // made through setup.requestTimer.
    int pollStops = 0, pollStarts = 0;
    QString branchFolder;   // 0101's data folder

    void SetUp() override
    {
        UsersOffWaitMs = 0;
        // The clock is fixed at 9:00 on the day that status lines and logins are measured against;
        // DateTimeText(Now()) in the copy test reads this same clock.
        clock = std::make_unique<ScopedTestClock>(DateSerialFromQDateTime(QDateTime(QDate(2026, 6, 10), QTime(9, 0))));
        // Only 0101 gets a real branch, whose schedule path becomes its Folder; 0202 and 0303 get
        // no folder, which the browse test uses to reach the program folder.
        const QString schedule = fx.makeFileBranch("0101", false);
        branchFolder = QFileInfo(schedule).path() + "/";
        fx.makeList({{"0101", "North", schedule}, {"0202", "South", ""}, {"0303", "East", ""}});
        list = OpenSqlite(fx.listPath());
        mainBranches.setConnection(list.get());
        // Rows are ordered by SortOrder, so InsertBranch is given orders from 4 upwards to place
        // added branches after the first three.
        mainBranches.setSql("SELECT * FROM Branches ORDER BY SortOrder");
        mainBranches.open();
    }
    // The window is destroyed while the test folder, the list connection and the test clock still
    // exist, rather than at the end of the fixture's own destruction.
    void TearDown() override { frm.reset(); }

    QString root() const { return fx.folders.root(); }
    // The code is appended last, so the "?" in assignments take values in order and the final one
    // fills the WHERE. A separate connection writes straight to the file, so an open window sees
    // the change only after a requery, as in the browse test.
    void set(const QString &code, const QString &assignments, const QVariantList &values)
    {
        QVariantList v = values;
        v << code;
        OpenSqlite(fx.listPath())->execute("UPDATE Branches SET " + assignments + " WHERE Warehouse = ?", v);
    }
    // A new connection reads the file, so this sees only what the window has posted; field is
    // spliced into the SQL text and must be a column name.
    QVariant stored(const QString &code, const char *field)
    {
        return OpenSqlite(fx.listPath())
            ->scalar(QStringLiteral("SELECT %1 FROM Branches WHERE Warehouse = ?").arg(QLatin1String(field)), {code});
    }
    // The window is built from this setup: the list and dataset, the fixture's target as the main
    // window (it records the messages sent to it) and the timer callback.
    void open()
    {
        AutoCopyWindowSetup setup;
        setup.aconLocations = list.get();
        setup.mainBranches = &mainBranches;
        setup.mainWindow = &fx.target;
        // The conditional yields an lvalue, so whichever counter matches the request is
        // incremented.
        setup.requestTimer = [this](bool run) { ++(run ? pollStarts : pollStops); };
        frm = std::make_unique<TfrmAutoCopyLocations>(nullptr, setup);
        frm->show();
        // Pending events run before the test inspects the window, so showing has taken effect.
        QApplication::processEvents();
    }
    BandedGridView &tv() { return *frm->tvBranches; }
    // A linear search compares trimmed codes, as the stored code may carry padding; -1 means no
    // such branch.
    int rowOf(const QString &code)
    {
        for (int r = 0; r < frm->adsBranches->recordCount(); ++r)
            if (VarToStrDef(frm->adsBranches->value(r, "Warehouse")).trimmed() == code)
                return r;
        return -1;
    }
    // Dataset row to visible row to cell rectangle, as the view's row order need not match the
    // dataset's.
    QRect cell(const QString &code, const char *column)
    {
        return tv().cellRect(tv().visibleRowOfSource(rowOf(code)), frm->column(column));
    }
    QString shown(const QString &code, const char *column)
    {
        return tv().cellText(tv().visibleRowOfSource(rowOf(code)), frm->column(column));
    }
    // Focus the row and column, open the editor, set its text, commit. Each step that fails
    // returns false, including a column whose editor is no QLineEdit, so callers can assert on the
    // result.
    bool typeInto(const QString &code, const char *column, const QString &text)
    {
        if (!tv().setFocusedVisibleRow(tv().visibleRowOfSource(rowOf(code))))
            return false;
        tv().setFocusedColumn(frm->column(column));
        if (!tv().startEditing())
            return false;
        auto *editor = qobject_cast<QLineEdit *>(tv().activeEditor()->widget());
        if (!editor)
            return false;
        editor->setText(text);
        return tv().commitEditing();
    }
    void rightClick(const QString &code, const char *column)
    {
        // The click goes to the viewport, where the grid takes mouse input, at the centre of the
        // cell.
        QTest::mouseClick(tv().viewport(), Qt::RightButton, {}, cell(code, column).center());
    }
    // Visibility comes from the band layout's column entry, not from widget geometry.
    bool columnShown(const char *column) { return tv().bandLayout()->column(frm->column(column)).visible; }
};

TEST_F(AutoCopyLocationsWindow, ShowsTheListAndTheSettingsAndStoresThemWhenClosed)
{
    set("0101", "LastLoggedIn = ?, LastUserName = ?, LastDateToday = ?", {"2026-06-01 08:00:00.000", "kim", 0});
    set("0202", "ActiveCopy = 1, CopyFailure = 1, CopyComment = ?", {"Could not copy: 6/9/2026 3:00:00 AM"});
    // The settings are written before open(), as the window reads them when it is created.
    AutoCopySettings s;
    s.AutoCopyTime = "4:45 PM";
    s.AutoCopyActive = true;
    s.TimeStampedBackups = false;
    WriteAutoCopySettings(s);
    open();

    EXPECT_EQ(frm->windowTitle(), "Auto Copy");
    EXPECT_EQ(frm->captionText(), "Auto Copy of Tarnwick databases (job.qsd files)");
    // The user status of the copies is reset at creation, as TRUE.
    EXPECT_TRUE(stored("0101", "LastLoggedIn").isNull());
    // After creation the user name is empty and LastDateToday is -1, apart from the 1, 0 and 2
    // seen in the user status test.
    EXPECT_EQ(stored("0101", "LastUserName").toString(), "");
    EXPECT_EQ(stored("0101", "LastDateToday").toInt(), -1);

    // "4:45 PM" is parsed to 16:45 and shown back in the same 12-hour form.
    EXPECT_EQ(frm->edtTime->time(), QTime(16, 45));
    EXPECT_EQ(frm->edtTime->text(), "4:45 PM");
    EXPECT_TRUE(frm->chkCopyActive->isChecked());
    EXPECT_FALSE(frm->chkTimeStamped->isChecked());

    // In SortOrder; the code trimmed; the user-status columns hidden until asked.
    ASSERT_EQ(frm->adsBranches->recordCount(), 3);
    // Row 0 is 0101 because the dataset follows SortOrder.
    EXPECT_EQ(VarToStrDef(frm->adsBranches->value(0, "Warehouse")), "0101");
    // The Folder column shows the branch's schedule path as given to makeList.
    EXPECT_EQ(shown("0101", "colFolder"), branchFolder + "job.qsd");
    EXPECT_EQ(shown("0202", "colComment"), "Could not copy: 6/9/2026 3:00:00 AM");
    const QStringList captions{"Whse", "Name", "Folder for Locations selection", "Copy",
                               "Source Location of File to Copy", "Target Location for copied file", "Last Copy"};
    const char *names[] = {"colWarehouse", "colName", "colFolder", "colActiveCopy", "colSource", "colTarget",
                           "colComment"};
    // captions and names are parallel arrays: index i pairs a caption with its column.
    for (int i = 0; i < captions.size(); ++i) {
        EXPECT_EQ(tv().bandLayout()->column(frm->column(names[i])).caption, captions[i]);
        EXPECT_TRUE(columnShown(names[i])) << names[i];
    }
    for (const char *hidden : {"colLoggedIn", "colUserName", "colActiveCount"})
        EXPECT_FALSE(columnShown(hidden)) << hidden;
    // Of the visible columns, Name, Source and Target stay editable; Copy is toggled by a click
    // instead, as the next test shows.
    for (const char *readOnly : {"colWarehouse", "colFolder", "colActiveCopy", "colComment"})
        EXPECT_FALSE(tv().isColumnEditable(frm->column(readOnly))) << readOnly;

    // A failed copy's comment is red; the focused row gold, its focused cell navy.
    const GridCellStyle base;
    // The two booleans are row focused and cell focused. 0202's comment is red because its
    // CopyFailure is set.
    EXPECT_EQ(frm->cellStyle(rowOf("0202"), frm->column("colComment"), false, false, base).text, QColor(Qt::red));
    EXPECT_NE(frm->cellStyle(rowOf("0101"), frm->column("colComment"), false, false, base).text, QColor(Qt::red));
    // An unfocused cell on a branch without a failure gets a white background over the base style.
    EXPECT_EQ(frm->cellStyle(rowOf("0101"), frm->column("colFolder"), false, false, base).background,
              QColor(Qt::white));
    EXPECT_EQ(frm->cellStyle(rowOf("0101"), frm->column("colName"), true, false, base).background,
              QColor(0xFF, 0xD7, 0x00));
    const GridCellStyle focused = frm->cellStyle(rowOf("0101"), frm->column("colName"), true, true, base);
    EXPECT_EQ(focused.background, QColor(0, 0, 0x80));
    EXPECT_EQ(focused.text, QColor(Qt::white));
    // The image is saved beside the test binary for inspection; whether the save worked is not
    // checked.
    frm->grab().save(QCoreApplication::applicationDirPath() + "/auto_copy_locations_window.png");

    // Closing stores the time without seconds and the two boxes, and asks
    // the main window to arm the copy again.
    frm->edtTime->setTime(QTime(4, 5));
    // With 4:05 set here, the stored time is expected as "4:05 AM": no leading zero on the hour,
    // minutes padded to two digits.
    frm->chkCopyActive->setChecked(false);
    frm->chkTimeStamped->setChecked(true);
    // Cleared so the check below counts only the messages sent on closing.
    fx.target.clear();
    QTest::mouseClick(frm->btnExit, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(frm->isVisible());
    s = ReadAutoCopySettings();
    EXPECT_EQ(s.AutoCopyTime, "4:05 AM");
    EXPECT_FALSE(s.AutoCopyActive);
    EXPECT_TRUE(s.TimeStampedBackups);
    // Exactly one message is expected: the request to arm the copy.
    EXPECT_EQ(fx.target.numbers(), QList<unsigned>{WM_ARMAUTOCOPY});
    // Closing also closes the window's branch dataset.
    EXPECT_FALSE(frm->adsBranches->isOpen());
}

TEST_F(AutoCopyLocationsWindow, AShortStoredTimeShowsTheDefault)
{
    AutoCopySettings s;
    // "9:15" is under seven characters, so the editor falls back to 3:00 AM, and closing writes
    // that default back over the short value.
    s.AutoCopyTime = "9:15";
    WriteAutoCopySettings(s);
    open();
    EXPECT_EQ(frm->edtTime->text(), "3:00 AM");
    frm->close();
    EXPECT_EQ(ReadAutoCopySettings().AutoCopyTime, "3:00 AM");
}

TEST_F(AutoCopyLocationsWindow, TypedFoldersAreNormalisedAndCopyIsStoredAtOnce)
{
    open();
    // "src" has no file extension, so it is stored as a folder with a "/".
    EXPECT_TRUE(typeInto("0101", "colSource", root() + "src"));
    // A file name typed as the target keeps only its folder, "copies/".
    EXPECT_TRUE(typeInto("0101", "colTarget", root() + "copies/0101job.qsd"));
    // A schedule-file name as the source is kept whole.
    EXPECT_TRUE(typeInto("0202", "colSource", root() + "b/Other.QSD"));
    EXPECT_TRUE(typeInto("0202", "colTarget", root() + "t2"));
    // Moving to 0303's row takes focus off 0202, which posts 0202's edits; 0303's Name is posted
    // only when the window closes.
    EXPECT_TRUE(typeInto("0303", "colName", "Eastern"));
    // Leaving the row posted it.
    EXPECT_EQ(stored("0101", "FolderCopySource").toString(), root() + "src/");
    EXPECT_EQ(stored("0101", "FolderCopyTarget").toString(), root() + "copies/");
    EXPECT_EQ(stored("0202", "FolderCopySource").toString(), root() + "b/Other.QSD");
    EXPECT_EQ(stored("0202", "FolderCopyTarget").toString(), root() + "t2/");

    // "Copy" is ticked by a click and stored without leaving the row.
    QTest::mouseClick(tv().viewport(), Qt::LeftButton, {}, cell("0202", "colActiveCopy").center());
    EXPECT_TRUE(VarToBoolDef(stored("0202", "ActiveCopy")));
    // The click posts at once and leaves the dataset out of edit state.
    EXPECT_FALSE(frm->adsBranches->isEditing());
    QTest::mouseClick(tv().viewport(), Qt::LeftButton, {}, cell("0202", "colActiveCopy").center());
    EXPECT_FALSE(VarToBoolDef(stored("0202", "ActiveCopy")));
    tv().setFocusedColumn(frm->column("colActiveCopy"));
    // Space on the focused Copy cell toggles it as a click does, and also stores it at once.
    QTest::keyClick(&tv(), Qt::Key_Space);
    EXPECT_TRUE(VarToBoolDef(stored("0202", "ActiveCopy")));

    // 0303's row was never left, so its Name reaches the file only when closing posts it.
    frm->close();
    EXPECT_EQ(stored("0303", "Name").toString(), "Eastern");
}

TEST_F(AutoCopyLocationsWindow, RightClickBrowsesForTheSourceFileAndTheTargetFolder)
{
    const QString src = root() + "src/";
    // The source folder must exist, as the second question starts in it once the stored source
    // names a file inside it.
    QDir().mkpath(src);
    open();
    RecordingPrompter &p = fx.prompter;

    // No source yet: the file question starts in the branch's folder.
    p.files.push_back({true, src + "Other.qsd"});
    rightClick("0101", "colSource");
    ASSERT_EQ(p.fileQuestions.size(), 1);
    EXPECT_EQ(p.fileQuestions[0].kind, FileQuestionKind::OpenFile);
    EXPECT_EQ(p.fileQuestions[0].folder, branchFolder);
    // The filter uses "description|pattern" form, and the name box is preset to "*job.qsd".
    EXPECT_EQ(p.fileQuestions[0].filter, "Schedule Files|*.qsd");
    EXPECT_EQ(p.fileQuestions[0].fileName, "*job.qsd");
    EXPECT_EQ(stored("0101", "FolderCopySource").toString(), src + "Other.qsd");
    // Cancelled: the folder it started in (the current value's) is stored.
    p.files.push_back({false, {}});
    // The stored source is now a file path; the question starts in its folder, and on cancel that
    // folder replaces the file path.
    rightClick("0101", "colSource");
    EXPECT_EQ(p.fileQuestions[1].folder, src);
    EXPECT_EQ(stored("0101", "FolderCopySource").toString(), src);

    // The target's folder question; the choice gets a trailing "/".
    p.files.push_back({true, root() + "t1"});
    rightClick("0101", "colTarget");
    ASSERT_EQ(p.fileQuestions.size(), 3);
    EXPECT_EQ(p.fileQuestions[2].kind, FileQuestionKind::Folder);
    EXPECT_EQ(p.fileQuestions[2].caption, "Target Folder");
    EXPECT_EQ(p.fileQuestions[2].folder, branchFolder);
    EXPECT_EQ(stored("0101", "FolderCopyTarget").toString(), root() + "t1/");

    // A branch with no folder, or one that is gone: the program folder.
    set("0202", "FolderCopyTarget = ?", {root() + "gone/"});
    frm->adsBranches->requery();
    p.files.push_back({false, {}});
    rightClick("0202", "colTarget");
    // A target folder that is gone falls back to ProgramFolder, and cancelling stores that
    // fallback as the target.
    EXPECT_EQ(p.fileQuestions[3].folder, ProgramFolder);
    EXPECT_EQ(stored("0202", "FolderCopyTarget").toString(), ProgramFolder);
    p.files.push_back({false, {}});
    // 0303 has neither a Folder nor a source, so it starts in ProgramFolder as well.
    rightClick("0303", "colSource");
    EXPECT_EQ(p.fileQuestions[4].folder, ProgramFolder);
    // Other columns ask nothing.
    rightClick("0303", "colName");
    // A right-click on Name asks no question, so the count stays at 5.
    EXPECT_EQ(p.fileQuestions.size(), 5);
}

// The grid's menu (its one item hidden, shown here to place the menu) opens
// at the pointer, not a header's height above it.
TEST_F(AutoCopyLocationsWindow, TheMenuOpensAtThePointer)
{
    open();
    // The item is made visible only so the menu has content and a size to place.
    frm->mnuCopyThisLocationNow->setVisible(true);
    for (const char *code : {"0101", "0303"}) {
        SCOPED_TRACE(code);
        // 0101 and 0303 are the first and last rows, checking placement at two heights in the
        // grid.
        grid_menu_test::ExpectMenuAtPointer(tv(), cell(code, "colName"), *frm->PopupMenu1);
    }
    // Right-clicks on Name open the menu without any file question.
    EXPECT_TRUE(fx.prompter.fileQuestions.isEmpty());
}

TEST_F(AutoCopyLocationsWindow, CopyHighlightedNowCopiesTheFocusedBranchAsEditedHere)
{
    // This folder does not exist yet; the copy creates it.
    const QString t = root() + "copies/";
    open();
    // The folders are typed here, after the main window read its list.
    ASSERT_TRUE(typeInto("0202", "colTarget", root() + "elsewhere"));
    ASSERT_TRUE(typeInto("0101", "colSource", branchFolder));
    // The last edit leaves focus on 0101's row, which is the branch copied.
    ASSERT_TRUE(typeInto("0101", "colTarget", t));
    QTest::mouseClick(frm->btnCopyNow, Qt::LeftButton);

    // The copy is named from the branch code followed by "job.qsd".
    EXPECT_TRUE(QFileInfo(t + "0101job.qsd").isFile());
    EXPECT_FALSE(QDir(root() + "elsewhere").exists());
    // The stamp comes from the fixed clock, so the exact comment can be built here.
    const QString stamp = DateTimeText(Now());
    EXPECT_EQ(stored("0101", "CopyComment").toString(), "Copied: " + stamp);
    EXPECT_EQ(shown("0101", "colComment"), "Copied: " + stamp);
    EXPECT_EQ(tv().focusedSourceRow(), rowOf("0101"));
    // No Force.Off is left in the source or the target after the copy.
    EXPECT_TRUE(FindMarkerIgnoringCase(branchFolder, "Force.Off").isEmpty());
    EXPECT_TRUE(FindMarkerIgnoringCase(t, "Force.Off").isEmpty());
    // The main window's timer is stopped once and started once around the copy.
    EXPECT_EQ(pollStops, 1);
    EXPECT_EQ(pollStarts, 1);
    EXPECT_TRUE(fx.prompter.boxes.isEmpty());

    // The hidden menu item runs the same; a branch without folders records it.
    ASSERT_TRUE(tv().setFocusedVisibleRow(tv().visibleRowOfSource(rowOf("0303"))));
    // trigger() runs the action even while the item is hidden.
    frm->mnuCopyThisLocationNow->trigger();
    // With no source or target, the failure is recorded with the same stamp, CopyFailure is set,
    // and focus stays on 0303.
    EXPECT_EQ(stored("0303", "CopyComment").toString(), "Source/Target not defined: " + stamp);
    EXPECT_TRUE(VarToBoolDef(stored("0303", "CopyFailure")));
    EXPECT_EQ(tv().focusedSourceRow(), rowOf("0303"));
}

TEST_F(AutoCopyLocationsWindow, CheckCopiedStatusReadsEachTargetsStatusLine)
{
    // A file where a folder should be: that target cannot be made.
    WriteText(root() + "blocked", "x");
    // One branch's setup for the check and the comment and failure flag it should end with.
    struct Branch {
        const char *code;
        bool active;
        QString target;
        QByteArray line;   // empty: no LastCopy.txt
        bool failure;
        QString comment;
    };
    const QString ok = "6/10/2026 3:00:01 AM Warehouse: 0101 : Successful";
    const QString failed = "6/10/2026 3:00:01 AM Warehouse: 0202 : Failed";
    const QList<Branch> branches{
        {"0101", true, root() + "t1/", ok.toUtf8() + "\n", false, "Copied: " + ok},
        {"0202", true, root() + "t2/", failed.toUtf8() + "\r\n", true, failed},
        {"0303", true, root() + "t3/", {}, true, "Target verifier not found"},
        {"0404", true, "", {}, true, "Target not defined"},
        {"0505", false, "", {}, false, ""},
        {"0606", true, root() + "blocked/sub/", {}, true, "Target not found"},
        {"0707", true, root() + "t7/", "Copy failure: 6/10/2026 3:00:02 AM\n", true,
         "Copy failure: 6/10/2026 3:00:02 AM"},
    };
    // Added branches take orders from 4 so they sort after the fixture's three.
    int order = 4;
    for (const Branch &b : branches) {
        // String comparison: codes above "0303" are the ones not yet in the list.
        if (QString(b.code) > "0303")
            InsertBranch(*list, {b.code, b.code, ""}, order++);
        set(b.code, "ActiveCopy = ?, FolderCopyTarget = ?, CopyComment = ?, CopyFailure = ?",
            {b.active ? 1 : 0, b.target, "old", b.failure ? 0 : 1});
        // Only branches with a line get a LastCopy.txt. 0303's t3 is never made here, yet it ends
        // with "Target verifier not found", while 0606 under the file "blocked" gets "Target not
        // found".
        if (!b.line.isEmpty())
            WriteText(b.target + "LastCopy.txt", b.line);
    }
    open();
    // The check replaces each "old" comment, and CopyFailure is preset to the opposite of its
    // expected value, so every branch's flag must be rewritten; the inactive 0505 ends cleared.
    QTest::mouseClick(frm->btnCheckStatus, Qt::LeftButton);
    for (const Branch &b : branches) {
        EXPECT_EQ(stored(b.code, "CopyComment").toString(), b.comment) << b.code;
        EXPECT_EQ(VarToBoolDef(stored(b.code, "CopyFailure")), b.failure) << b.code;
    }
    // The grid shows the failure line as read from the target.
    EXPECT_EQ(shown("0202", "colComment"), failed);

    // Read from a regular file at the name only: a link there (to a status
    // line elsewhere) or a folder is no status file.
    WriteText(root() + "elsewhere.txt", ok.toUtf8() + "\n");
    // The file is removed first, as QFile::link does not replace an existing name.
    QFile::remove(root() + "t1/LastCopy.txt");
    ASSERT_TRUE(QFile::link(root() + "elsewhere.txt", root() + "t1/LastCopy.txt"));
    QFile::remove(root() + "t2/LastCopy.txt");
    // mkpath makes a folder named LastCopy.txt in place of the file.
    QDir().mkpath(root() + "t2/LastCopy.txt");
    QTest::mouseClick(frm->btnCheckStatus, Qt::LeftButton);
    for (const char *code : {"0101", "0202"}) {
        // Both a link and a folder at the name read as no status file at all.
        EXPECT_EQ(stored(code, "CopyComment").toString(), "Target verifier not found") << code;
        EXPECT_TRUE(VarToBoolDef(stored(code, "CopyFailure"))) << code;
    }
}

TEST_F(AutoCopyLocationsWindow, UserStatusReadsTheCopiesWithoutChangingThem)
{
    const QString t1 = root() + "t1/", t2 = root() + "t2/", t3 = root() + "t3/", t5 = root() + "t5/";
    // Two sessions in 0101's copy, the older from an earlier month's same day.
    MakeSchedule(t1 + "0101job.qsd", {"pat", "kim"}, {"2026-06-10 07:30:00.000", "2026-05-10 18:00:00.000"});
    // A file at the copy's name that is no database: reported as "Unverified".
    WriteText(t2 + "0202job.qsd", QByteArray(4096, 'z'));   // no database
    QDir().mkpath(t3);                                      // no copy in it
    // A schedule with no Users rows: reported as "Unused".
    MakeSchedule(t5 + "0505job.qsd");                       // no sessions
    WriteText(root() + "blocked", "x");
    set("0101", "FolderCopyTarget = ?, CopyComment = ?, CopyFailure = 1", {t1, "old"});
    set("0202", "FolderCopyTarget = ?", {t2});
    set("0303", "FolderCopyTarget = ?", {t3});
    // 0404's target lies under the file "blocked", so its folder cannot exist: "Folder not found".
    InsertBranch(*list, {"0404", "Blocked", ""}, 4);
    set("0404", "FolderCopyTarget = ?", {root() + "blocked/x/"});
    InsertBranch(*list, {"0505", "Quiet", ""}, 5);
    set("0505", "FolderCopyTarget = ?", {t5});
    // 0606 has no target and ends with an empty user name.
    InsertBranch(*list, {"0606", "None", ""}, 6);
    // The modification time is kept to show that the read leaves the copy untouched.
    const QDateTime before = QFileInfo(t1 + "0101job.qsd").lastModified();
    const QByteArray garbage = QByteArray(4096, 'z');

    open();
    QTest::mouseClick(frm->btnUserStatus, Qt::LeftButton);

    // The reported user and login are the second session's; LastActiveCount counts both sessions.
    EXPECT_EQ(stored("0101", "LastUserName").toString(), "kim");
    EXPECT_EQ(stored("0101", "LastActiveCount").toInt(), 2);
    EXPECT_EQ(stored("0101", "LastDateToday").toInt(), 1);   // the 10th, as today
    // The second session's login is in another month yet on the clock's day of the month, which
    // LastDateToday 1 records.
    EXPECT_EQ(shown("0101", "colLoggedIn"), "5/10/2026 6:00:00 PM");
    // Reading a copy clears the branch's old comment and failure flag.
    EXPECT_EQ(stored("0101", "CopyComment").toString(), "");
    EXPECT_FALSE(VarToBoolDef(stored("0101", "CopyFailure")));
    struct Expect {
        const char *code, *user;
        int today;
    };
    // Missing or unreadable copies get the reason in the user column, 2 as the day status, a zero
    // count and a null login; 0606, with no target, gets an empty reason.
    for (const Expect &e : {Expect{"0202", "Unverified", 2}, Expect{"0303", "File not found", 2},
                            Expect{"0404", "Folder not found", 2}, Expect{"0505", "Unused", 2},
                            Expect{"0606", "", 2}}) {
        EXPECT_EQ(stored(e.code, "LastUserName").toString(), e.user) << e.code;
        EXPECT_EQ(stored(e.code, "LastDateToday").toInt(), e.today) << e.code;
        EXPECT_EQ(stored(e.code, "LastActiveCount").toInt(), 0) << e.code;
        EXPECT_TRUE(stored(e.code, "LastLoggedIn").isNull()) << e.code;
    }
    // Read only: nothing made or changed in the targets.
    EXPECT_FALSE(QFileInfo::exists(t3 + "0303job.qsd"));
    EXPECT_EQ(QFileInfo(t1 + "0101job.qsd").lastModified(), before);
    QFile f(t2 + "0202job.qsd");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);
    // Opening the copy leaves no other file beside it in the target.
    EXPECT_EQ(QDir(t1).entryList(QDir::Files), QStringList{"0101job.qsd"});

    // The user columns in place of the folders and the last copy.
    for (const char *col : {"colLoggedIn", "colUserName", "colActiveCount"})
        EXPECT_TRUE(columnShown(col)) << col;
    // Showing the user status swaps the column set: the folder, Copy, Source and comment columns
    // hide.
    for (const char *col : {"colFolder", "colActiveCopy", "colSource", "colComment"})
        EXPECT_FALSE(columnShown(col)) << col;
    EXPECT_EQ(shown("0101", "colActiveCount"), "2");
    // 0202's count is 0 and shows as a blank cell.
    EXPECT_EQ(shown("0202", "colActiveCount"), "");
    const GridCellStyle base;
    const int login = frm->column("colLoggedIn");
    // The login cell's background for a branch whose LastDateToday is 1.
    EXPECT_EQ(frm->cellStyle(rowOf("0101"), login, false, false, base).background, QColor(0x90, 0xEE, 0x90));
    frm->grab().save(QCoreApplication::applicationDirPath() + "/auto_copy_user_status.png");

    // A login from another day of the month shows red.
    OpenSqlite(t1 + "0101job.qsd")->execute("UPDATE Users SET LoggedIn = ? WHERE UserName = 'kim'",
                                            {"2026-06-09 18:00:00.000"});
    // Re-reading after the edit: the 9th is not the clock's day, so the day status falls to 0.
    QTest::mouseClick(frm->btnUserStatus, Qt::LeftButton);
    EXPECT_EQ(stored("0101", "LastDateToday").toInt(), 0);
    EXPECT_EQ(frm->cellStyle(rowOf("0101"), login, false, false, base).background, QColor(Qt::red));
    // 0606 (day status 2) keeps a white login cell.
    EXPECT_EQ(frm->cellStyle(rowOf("0606"), login, false, false, base).background, QColor(Qt::white));
}

TEST_F(AutoCopyLocationsWindow, RemoveAllSuspensionsClearsTheSourceAndTargetFolders)
{
    const QString s1 = root() + "s1/", t1 = root() + "t1/", s2 = root() + "s2/", t3 = root() + "t3/";
    for (const QString &d : {s1, t1, s2, t3})
        QDir().mkpath(d);
    // 0101's source is given as this file; the flag is looked for in its folder s1.
    WriteText(s1 + "job.qsd", "x");
    // A source given as its file, one as a folder, a flag spelt otherwise.
    set("0101", "FolderCopySource = ?, FolderCopyTarget = ?", {s1 + "job.qsd", t1});
    set("0202", "FolderCopySource = ?", {s2});
    set("0303", "FolderCopyTarget = ?", {t3});
    WriteText(s1 + "Force.Off", "");
    WriteText(t1 + "Force.Off", "");
    WriteText(s2 + "FORCE.OFF", "");
    WriteText(t3 + "Force.Off", "");
    WriteText(branchFolder + "Force.Off", "");   // not a copy's folder: left alone
    open();
    // Four flags are expected to go: s1, t1, s2 (spelt in capitals) and t3; the branch folder's
    // flag is neither removed nor counted.
    QTest::mouseClick(frm->btnRemoveSuspensions, Qt::LeftButton);
    for (const QString &d : {s1, t1, s2, t3})
        EXPECT_TRUE(FindMarkerIgnoringCase(d, "Force.Off").isEmpty()) << d.toStdString();
    EXPECT_FALSE(FindMarkerIgnoringCase(branchFolder, "Force.Off").isEmpty());
    EXPECT_EQ(fx.prompter.lastText(), "4 Force off flags removed");
    EXPECT_EQ(fx.prompter.lastCaption(), "COMPLETED");
    // The result is shown in a timed message box captioned COMPLETED.
    EXPECT_EQ(fx.prompter.boxes.last().kind, PromptKind::TimedMessageBox);

    // Only t3's flag is recreated, so the singular text follows.
    WriteText(t3 + "Force.Off", "");
    QTest::mouseClick(frm->btnRemoveSuspensions, Qt::LeftButton);
    EXPECT_EQ(fx.prompter.lastText(), "1 Force off flag removed");

    // A link at the name goes itself, what it leads to stays; an empty
    // folder there goes too.
    WriteText(root() + "kept.txt", "x");
    // A link named Force.Off in t3, leading to kept.txt.
    ASSERT_TRUE(QFile::link(root() + "kept.txt", t3 + "Force.Off"));
    // An empty folder named Force.Off in s2.
    QDir().mkpath(s2 + "Force.Off");
    QTest::mouseClick(frm->btnRemoveSuspensions, Qt::LeftButton);
    EXPECT_EQ(fx.prompter.lastText(), "2 Force off flags removed");
    // The link itself is removed and its target stays.
    EXPECT_FALSE(QFileInfo(t3 + "Force.Off").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(root() + "kept.txt"));
    EXPECT_FALSE(QFileInfo::exists(s2 + "Force.Off"));
}

// What a shop user leaves at Force.Off in the copies' folders: an empty
// folder, a FIFO and the user's link go (the link's target untouched) and are
// counted; a folder holding a file stays and is named apart in the same box,
// with what it is, why it stays and that it must be removed by hand. The
// real box is grabbed.
TEST_F(AutoCopyLocationsWindow, RemoveAllSuspensionsNamesWhatCannotBeRemovedApart)
{
    // why receives the reason when no other accounts are available; other is then empty, and the
    // note at the end reports it.
    QString why;
    const std::optional<OtherAccounts> other = NobodyAndUsers(&why);
    // The file the planted link leads to; it must survive the removal.
    const QString target = root() + "kept/root.txt";
    WriteText(target, "root's file\n");
    struct Case {
        const char *what;
        QString folder;
        Planted kind;
        bool removed;
    };
    const QString s1 = root() + "s1/", t1 = root() + "t1/", s2 = root() + "s2/", t3 = root() + "t3/";
    // One kind per copy folder; removed says whether nothing should be left at the name
    // afterwards.
    const Case cases[] = {
        {"an empty folder", s1, Planted::EmptyFolder, true},
        {"a folder holding a file", t1, Planted::FolderWithFile, false},
        {"a FIFO", s2, Planted::Fifo, true},
        {"another account's link", t3, Planted::OthersLink, true},
    };
    set("0101", "FolderCopySource = ?, FolderCopyTarget = ?", {s1, t1});
    set("0202", "FolderCopySource = ?", {s2});
    set("0303", "FolderCopyTarget = ?", {t3});
    for (const Case &c : cases) {
        ASSERT_TRUE(QDir().mkpath(c.folder));
        // Plant puts the given kind at folder + "Force.Off"; the link kind leads to target and
        // uses other.
        Plant(c.kind, c.folder + "Force.Off", target, other);
    }
    // How a kept entry is named: its path, its kind in parentheses, then the reason.
    const QString left = t1 + "Force.Off (a folder): the folder holds other entries";
    open();
    QTest::mouseClick(frm->btnRemoveSuspensions, Qt::LeftButton);
    // The count and the list of kept entries share one box.
    ASSERT_EQ(fx.prompter.boxes.size(), 1);
    EXPECT_EQ(fx.prompter.lastCaption(), "COMPLETED");
    EXPECT_EQ(fx.prompter.lastText(),
              "3 Force off flags removed\r\n\r\nNot removed, each must be removed by hand:\r\n" + left);
    // The mask keeps the icon bits of the flags, compared with the warning icon.
    EXPECT_EQ(fx.prompter.boxes.last().flags & 0xF0, unsigned(MB_ICONWARNING));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        struct stat st {};
        // lstat examines the name itself, not what a link leads to; a non-zero result means
        // nothing is left there.
        EXPECT_EQ(::lstat(QFile::encodeName(c.folder + "Force.Off").constData(), &st) != 0, c.removed);
    }
    // The file inside the kept folder is unchanged.
    EXPECT_EQ(TestFolders::readFile(t1 + "Force.Off/" + kPlantedInside), kPlantedInsideText);
    EXPECT_EQ(TestFolders::readFile(target), "root's file\n");
    // The folder the link led to gains nothing and loses nothing.
    EXPECT_EQ(QDir(root() + "kept").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"root.txt"});

    // Once more on the screen: the folder is still named, nothing counted.
    const int savedTimeout = MessageTimeoutMs;
    // A long timeout, so the real box does not close itself before the poll grabs it.
    MessageTimeoutMs = 60000;
    // The real Qt prompter replaces the recording one until SetPrompter restores it below.
    InstallQtPrompter();
    QString shown;
    bool grabbed = false;
    // The click below returns only once the box closes, so this timer runs inside the box's modal
    // loop to find and close it.
    auto *poll = new QTimer;
    poll->setInterval(5);
    // poll is captured by value so the slot can stop it; deleteLater defers its deletion until the
    // slot has returned.
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        shown = box->windowTitle() + ": " + box->text();
        grabbed = box->grab().save(QCoreApplication::applicationDirPath() + "/remove_all_suspensions.png");
        // Clicking OK ends the modal loop, letting the click below return.
        box->button(QMessageBox::Ok)->click();
    });
    poll->start();
    QTest::mouseClick(frm->btnRemoveSuspensions, Qt::LeftButton);
    MessageTimeoutMs = savedTimeout;
    SetPrompter(&fx.prompter);
    // The folder holding a file is still there, so nothing is counted yet it is named again.
    EXPECT_EQ(shown, "COMPLETED: 0 Force off flags removed\r\n\r\nNot removed, each must be removed by hand:\r\n" + left);
    EXPECT_TRUE(grabbed);
    if (!other)
        std::cout << "[  NOTE    ] planted as this account: " << why.toStdString() << std::endl;
}

TEST_F(AutoCopyLocationsWindow, TheLauncherOpensTheWindowFromItsSetup)
{
    // The launcher builds the window from this shared setup; it is reset below so later tests do
    // not see this list or target.
    AutoCopyWindowSetup &setup = TheAutoCopyWindowSetup();
    setup.aconLocations = list.get();
    setup.mainWindow = &fx.target;
    // The window runs modally: acted on once it is open.
    QTimer poll;
    poll.setInterval(10);
    int shown = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Each tick scans the open dialogs for this window once it is visible.
        for (TBaseDialog *d : TBaseDialog::openDialogs())
            if (auto *w = qobject_cast<TfrmAutoCopyLocations *>(d); w && w->isVisible()) {
                poll.stop();
                ++shown;
                EXPECT_EQ(w->adsBranches->recordCount(), 3);
                // Exit ends the modal run, so ShowAdminWindow returns mrOk.
                w->btnExit->click();
            }
    });
    poll.start();
    fx.target.clear();
    EXPECT_EQ(ShowAdminWindow(AdminWindow::AutoCopy, nullptr), int(mrOk));
    // The poll stops on first sight, so the window is handled exactly once.
    EXPECT_EQ(shown, 1);
    TheAutoCopyWindowSetup() = AutoCopyWindowSetup();
    EXPECT_TRUE(fx.target.received(WM_ARMAUTOCOPY));
}

TEST_F(AutoCopyLocationsWindow, EscapeClosesTheWindowAsExitDoes)
{
    // Wherever the focus is: the grid (nothing typed to search), the time
    // editor, a check box or a button.
    const QList<std::pair<const char *, std::function<QWidget *()>>> focusOn = {
        {"grid", [this] { return static_cast<QWidget *>(&tv()); }},
        {"time", [this] { return static_cast<QWidget *>(frm->edtTime); }},
        {"check box", [this] { return static_cast<QWidget *>(frm->chkCopyActive); }},
        {"button", [this] { return static_cast<QWidget *>(frm->btnCheckStatus); }},
    };
    for (const auto &[what, target] : focusOn) {
        SCOPED_TRACE(what);
        // A fresh window for each focus target; it is destroyed at the end of each pass.
        open();
        frm->activateWindow();
        QWidget *w = target();
        w->setFocus();
        QApplication::processEvents();
        // Ticked, so reading back true shows that Escape stored the settings.
        frm->chkCopyActive->setChecked(true);
        fx.target.clear();
        QTest::keyClick(w, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(frm->isVisible());
        // Closed as by Exit: the settings stored and the copy armed again.
        EXPECT_TRUE(ReadAutoCopySettings().AutoCopyActive);
        EXPECT_TRUE(fx.target.received(WM_ARMAUTOCOPY));
        EXPECT_FALSE(frm->adsBranches->isOpen());
        frm.reset();
    }

    // A cell being edited: Escape drops the typed text and the window stays.
    open();
    ASSERT_TRUE(tv().setFocusedVisibleRow(tv().visibleRowOfSource(rowOf("0101"))));
    tv().setFocusedColumn(frm->column("colTarget"));
    // The editor opens with text already typed into it.
    ASSERT_TRUE(tv().startEditing("/elsewhere/"));
    QTest::keyClick(tv().activeEditor()->widget(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(tv().isEditing());
    EXPECT_TRUE(frm->isVisible());
    // The dropped text is never posted, so the stored target stays empty.
    EXPECT_EQ(stored("0101", "FolderCopyTarget").toString(), "");
}

} // namespace
