// The branches window over a real branch list: one selected branch whatever
// is ticked or edited, the manager's choice with the selection put back, the
// report's choice of warehouses, the location checks and the validity check
// of file and server branches (against the throwaway PostgreSQL server), and
// the server password kept in the user's password file, not in the list.
#include "admin/AdminServices.h"
#include "admin/BranchesFrm.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/BranchList.h"
#include "platform/WindowMessages.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridHeader.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "tests/admin/AdminWindowEvents.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/BoxOnScreen.h"
#include "tests/support/TestConnections.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Checks the text helpers without a window. These cover the singular or plural in the
// unavailable-locations label, branch-code padding, reading a truck-run day list, and splitting a
// location into its folder and file parts.
TEST(BranchesRules, LabelCodesDaysAndLocationParts)
{
    EXPECT_EQ(BadFolderText(1), "1 Location Unavailable");
    EXPECT_EQ(BadFolderText(3), "3 Locations Unavailable");
    EXPECT_EQ(BadFolderText(0), "0 Locations Unavailable");

    // Short numeric codes are padded with leading zeros, so "7" becomes "0007". Anything not
    // numeric, and the empty string, becomes "0000". Codes of four or more characters are kept as
    // typed, so "00123" keeps all five.
    const std::pair<const char *, const char *> codes[] = {
        {"12", "0012"}, {"7", "0007"}, {"AB", "0000"}, {"", "0000"}, {"0101", "0101"}, {"00123", "00123"}};
    for (const auto &[typed, stored] : codes)
        EXPECT_EQ(PaddedBranchCode(typed), stored) << typed;

    EXPECT_EQ(TruckRunDaysOf("Mon,Wed,Fri"), QStringList({"Mon", "Wed", "Fri"}));
    // Day names are trimmed and capitalised, so " sun , mon " reads as Sun and Mon.
    EXPECT_EQ(TruckRunDaysOf(" sun , mon "), QStringList({"Sun", "Mon"}));
    EXPECT_TRUE(TruckRunDaysOf("None selected").isEmpty());
    EXPECT_TRUE(TruckRunDaysOf("Mon,Funday").isEmpty());   // unreadable: none ticked
    EXPECT_TRUE(TruckRunDaysOf("").isEmpty());

    // The folder part keeps its trailing slash. A bare file name has an empty folder part.
    EXPECT_EQ(BranchFolderPart("/d/b/job.qsd"), "/d/b/");
    EXPECT_EQ(BranchFolderPart("/d/b/"), "/d/b/");
    EXPECT_EQ(BranchFolderPart("job.qsd"), "");
    // A location ending in a slash has no file name, so job.qsd is assumed.
    EXPECT_EQ(BranchFilePart("/d/b/"), "job.qsd");
    EXPECT_EQ(BranchFilePart("/d/b/North.qsd"), "North.qsd");
}

// Points PGPASSFILE at the given path for as long as the object lives. On destruction it puts the
// previous value back, or unsets the variable if it was unset before.
class PgPassFile {
public:
    explicit PgPassFile(const QString &path) : m_old(qgetenv("PGPASSFILE")) { qputenv("PGPASSFILE", path.toUtf8()); }
    ~PgPassFile()
    {
        // qgetenv gives a null array only when the variable is unset, which tells "unset" apart
        // from "set to empty".
        if (m_old.isNull())
            qunsetenv("PGPASSFILE");
        else
            qputenv("PGPASSFILE", m_old);
    }

private:
    QByteArray m_old;
};

// Builds the same list of three branches for each test. 0101 and 0202 are file branches with real
// schedule files, and 0101 is the one selected row. 0303 is a server branch with a server address,
// a database and a user but no folder. Each test opens the window itself through open(), and
// helpers read the results back from the list file.
class BranchesWindow : public ::testing::Test {
protected:
    WarehouseFixture fx;
    std::unique_ptr<Connection> list;
    Connection check;
    // Stands for the main window's branch list. It is opened before the window is handed it, so
    // closing can be checked to reopen it.
    Dataset mainBranches;
    std::unique_ptr<TfrmBranches> frm;
    // Both flags are passed to the window by pointer, so the window can write them back. The
    // rights test expects showSql to be set by the View All SQL button.
    bool showSql = false;
    bool forced = false;
    QString north, south;   // schedule files of 0101 and 0202

    void SetUp() override
    {
        north = fx.makeFileBranch("0101", false);
        south = fx.makeFileBranch("0202", false);
        fx.makeList({{"0101", "North", north, true},
                     {"0202", "South", south},
                     {"0303", "Server", "", false, true, "localhost:1", "sched", "kim"}});
        // This connection stays open for the whole test and is the one the window edits rows
        // through.
        list = OpenSqlite(fx.listPath());
        mainBranches.setConnection(list.get());
        mainBranches.setSql("SELECT * FROM Branches ORDER BY Warehouse");
        mainBranches.open();
    }
    // Destroys the window first, before the connections and folders it points into.
    void TearDown() override { frm.reset(); }

    BranchesWindowSetup setup(bool admin = true)
    {
        BranchesWindowSetup s;
        s.aconLocations = list.get();
        s.aconTarnwickCk = &check;
        s.mainBranches = &mainBranches;
        s.mainWindow = &fx.target;
        // A single flag grants both admin and system-admin rights, so these tests never mix them.
        s.AdminRights = admin;
        s.SysAdminRights = admin;
        s.ShowBranchSqlSettings = &showSql;
        s.DialogsForcedClosed = &forced;
        return s;
    }
    // Both modes are set before show(), and settle() lets queued events run so the grid is filled
    // before anything is checked.
    void open(bool manager = false, bool report = false, bool admin = true)
    {
        frm = std::make_unique<TfrmBranches>(nullptr, setup(admin));
        frm->ManagerMode = manager;
        if (report)
            frm->SetBranchesReportSelectionMode(true);
        frm->show();
        settle();
    }
    void close() { CloseWithOk(*frm); }
    static void settle() { SettleWindowEvents(); }
    // Writes straight to the list file through a fresh connection, bypassing the window. The code
    // is appended as the last bound value to match the trailing WHERE placeholder. Tests call it
    // before open(), or requery afterwards, so the window sees the change.
    void set(const QString &code, const QString &assignments, const QVariantList &values)
    {
        QVariantList v = values;
        v << code;
        OpenSqlite(fx.listPath())->execute("UPDATE Branches SET " + assignments + " WHERE Warehouse = ?", v);
    }
    // Reads through a new connection, so it sees only what has reached the list file, not what the
    // window still holds.
    QVariant stored(const QString &code, const char *field)
    {
        return OpenSqlite(fx.listPath())
            ->scalar(QStringLiteral("SELECT %1 FROM Branches WHERE Warehouse = ?").arg(QLatin1String(field)), {code});
    }
    // Returns, in code order, the codes whose given flag column is non-zero. It serves Selected,
    // ReportMultWhse and BadFolder alike.
    QStringList selectedCodes(const char *field = "Selected")
    {
        QStringList out;
        for (const QVariantList &r : OpenSqlite(fx.listPath())
                                         ->rows(QStringLiteral("SELECT Warehouse FROM Branches WHERE %1 <> 0 ORDER BY "
                                                               "Warehouse")
                                                    .arg(QLatin1String(field))))
            out << r.value(0).toString();
        return out;
    }
    BandedGridView &tv() { return *frm->tvBranches; }
    // Returns the dataset record index of a code, compared trimmed, or -1 if the code is absent.
    // Records need not match visible grid rows, which is why callers map through
    // visibleRowOfSource.
    int rowOf(const QString &code)
    {
        for (int r = 0; r < frm->adsBranches->recordCount(); ++r)
            if (VarToTrimmedStr(frm->adsBranches->value(r, "Warehouse")) == code)
                return r;
        return -1;
    }
    QRect cell(const QString &code, const char *column)
    {
        return tv().cellRect(tv().visibleRowOfSource(rowOf(code)), frm->column(column));
    }
    QString shown(const QString &code, const char *column)
    {
        return tv().cellText(tv().visibleRowOfSource(rowOf(code)), frm->column(column));
    }
    void click(const QString &code, const char *column)
    {
        // Scrolled into view first, as a user would: the columns are wider
        // than the screen.
        QRect r = cell(code, column);
        ASSERT_TRUE(r.isValid()) << column;
        QScrollBar *hs = tv().horizontalScrollBar();
        if (r.right() >= tv().viewport()->width())
            hs->setValue(hs->value() + r.right() + 1 - tv().viewport()->width());
        else if (r.left() < tv().rowIndicatorWidth())
            hs->setValue(hs->value() - (tv().rowIndicatorWidth() - r.left()));
        // The cell rectangle is taken again because scrolling moved it.
        r = cell(code, column);
        QTest::mouseClick(tv().viewport(), Qt::LeftButton, {}, r.center());
        settle();
    }
    // Focuses the grid cell and also moves the dataset cursor to the same record. Handlers that
    // work on the current record then act on this branch.
    void focus(const QString &code, const char *column = "colBranchesFolder")
    {
        ASSERT_TRUE(tv().setFocusedVisibleRow(tv().visibleRowOfSource(rowOf(code))));
        tv().setFocusedColumn(frm->column(column));
        frm->adsBranches->moveTo(rowOf(code));
    }
    // Returns false when no editor starts, as for a read-only column, or when the editor is not a
    // line edit. Otherwise it returns whether the commit was accepted.
    bool typeInto(const QString &code, const char *column, const QString &text)
    {
        focus(code, column);
        if (!tv().startEditing())
            return false;
        auto *editor = qobject_cast<QLineEdit *>(tv().activeEditor()->widget());
        if (!editor)
            return false;
        editor->setText(text);
        const bool ok = tv().commitEditing();
        settle();
        return ok;
    }
    // Asks the band layout rather than the widgets, so the answer does not depend on where the
    // grid is scrolled.
    bool columnShown(const char *column) { return tv().bandLayout()->column(frm->column(column)).visible; }
    // Posts the same message the window uses to check a branch's location, aimed at the focused
    // branch. Any prompts that follow are answered from the queues of fx.prompter, and settle()
    // delivers the message.
    void validate(const QString &code)
    {
        focus(code);
        PostMessage(frm.get(), WM_BRANCHVALIDATE);
        settle();
    }
    // Matches message boxes recorded by the prompter by caption only.
    bool shownBox(const QString &caption)
    {
        for (const PromptRequest &b : fx.prompter.boxes)
            if (b.caption == caption)
                return true;
        return false;
    }
};

// --- selection --------------------------------------------------------------------------------

TEST_F(BranchesWindow, TickingASecondBranchLeavesOneSelectedRow)
{
    open();
    EXPECT_EQ(frm->lblCaption->text(), "Database of Scheduled jobs");
    // A tick on another row moves the single selection, so only 0202 remains ticked.
    click("0202", "colBranchesSelected");
    EXPECT_EQ(selectedCodes(), QStringList({"0202"}));
    click("0303", "colBranchesSelected");
    EXPECT_EQ(selectedCodes(), QStringList({"0303"}));
    // Unticking the only selected row leaves none, and selects nothing else.
    click("0303", "colBranchesSelected");
    EXPECT_TRUE(selectedCodes().isEmpty());
    close();
}

TEST_F(BranchesWindow, EditingAnUnselectedRowsServerColumnKeepsTheSelection)
{
    // Set before opening, so the SQL columns show and the View All SQL button stays hidden.
    showSql = true;
    open();
    ASSERT_TRUE(columnShown("colSQLServer"));
    EXPECT_FALSE(frm->btnViewAllSQL->isVisible());
    // Editing the server of an unselected row stores it and leaves 0101 selected. The change also
    // brings up the UPDATE INSTALL FILE box.
    ASSERT_TRUE(typeInto("0303", "colSQLServer", "db.example:5432"));
    EXPECT_EQ(stored("0303", "SQLServer").toString(), "db.example:5432");
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    EXPECT_TRUE(shownBox("UPDATE INSTALL FILE"));
    // The server flag of an unselected row too.
    click("0202", "colSqlSvr");
    EXPECT_TRUE(VarToBoolDef(stored("0202", "SqlSvr")));
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    close();
}

TEST_F(BranchesWindow, ReportSelectionTicksTheReportFlagAndKeepsTheSelection)
{
    // In report mode the Selected column ticks ReportMultWhse instead. Several rows can be ticked
    // there, while the stored Selected row stays 0101.
    open(false, true);
    EXPECT_EQ(frm->lblCaption->text(), "Available warehouses");
    EXPECT_TRUE(frm->btnMultWhseSelectAll->isVisible());
    EXPECT_FALSE(columnShown("colBranchesMainColor"));
    EXPECT_FALSE(columnShown("colSQLServer"));
    click("0202", "colBranchesSelected");
    EXPECT_EQ(selectedCodes("ReportMultWhse"), QStringList({"0202"}));
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    click("0303", "colBranchesSelected");
    EXPECT_EQ(selectedCodes("ReportMultWhse"), QStringList({"0202", "0303"}));
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    close();
}

TEST_F(BranchesWindow, ReportBranchWhoseFolderIsGoneIsUntickedWithAMessage)
{
    set("0202", "Folder = ?", {fx.folders.root() + "gone/job.qsd"});
    open(false, true);
    click("0202", "colBranchesSelected");
    EXPECT_TRUE(selectedCodes("ReportMultWhse").isEmpty());
    EXPECT_TRUE(VarToBoolDef(stored("0202", "BadFolder")));
    EXPECT_TRUE(shownBox("UNABLE TO LOCATE FOLDER"));
    close();
}

TEST_F(BranchesWindow, SelectAllTakesServerBranchesAndExistingFoldersThenClearAll)
{
    // Rebuilds the list with five kinds of branch: a selected file branch, a folder without a file
    // name, a server branch, a missing folder, and an empty location.
    list->execute("DELETE FROM Branches");
    InsertBranch(*list, {"0101", "North", north, true}, 1);
    InsertBranch(*list, {"0202", "Folder only", QFileInfo(south).path() + "/"}, 2);
    InsertBranch(*list, {"0303", "Server", "", false, true, "localhost:1", "sched", "kim"}, 3);
    InsertBranch(*list, {"0404", "Gone", fx.folders.root() + "gone/job.qsd"}, 4);
    InsertBranch(*list, {"0505", "Empty", ""}, 5);
    open(false, true);
    frm->btnMultWhseSelectAll->click();
    settle();
    // Select All takes the two existing locations and the server branch. It skips the missing and
    // the empty ones.
    EXPECT_EQ(selectedCodes("ReportMultWhse"), QStringList({"0101", "0202", "0303"}));
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    frm->btnMultWhseSelectNone->click();
    settle();
    EXPECT_TRUE(selectedCodes("ReportMultWhse").isEmpty());
    // Clearing the ticks removes no rows.
    EXPECT_EQ(frm->adsBranches->recordCount(), 5);
    close();
}

TEST_F(BranchesWindow, ManagerModeReturnsTheChoiceAndPutsTheOpeningSelectionBack)
{
    // In manager mode, ticking changes Selected only while the window is open. Closing reports the
    // choice and puts the opening selection back.
    open(true);
    EXPECT_EQ(frm->lblCaption->text(), "Manager's database setting");
    EXPECT_FALSE(columnShown("colBranchesMainColor"));
    click("0202", "colBranchesSelected");
    EXPECT_EQ(selectedCodes(), QStringList({"0202"}));
    close();
    // The reported folder is the folder part of the chosen branch's schedule file, with its
    // trailing slash.
    EXPECT_EQ(frm->ManagedDatabaseFolder, QFileInfo(south).path() + "/");
    EXPECT_EQ(frm->ManagedWarehouse, "0202");
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
}

TEST_F(BranchesWindow, ManagerModeAfterTheValidityCheckStillPutsTheSelectionBack)
{
    open(true);
    click("0202", "colBranchesSelected");
    // The validity check in between must not lose the remembered opening selection.
    frm->btnchkValidLocations->click();
    settle();
    close();
    EXPECT_EQ(frm->ManagedWarehouse, "0202");
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
}

TEST_F(BranchesWindow, ManagerModeWithNothingTickedGivesNoChoice)
{
    open(true);
    // With no row ticked at closing, both reported values stay empty.
    click("0101", "colBranchesSelected");   // unticked
    close();
    EXPECT_TRUE(frm->ManagedDatabaseFolder.isEmpty());
    EXPECT_TRUE(frm->ManagedWarehouse.isEmpty());
}

// --- locations --------------------------------------------------------------------------------

TEST_F(BranchesWindow, ChoosingAScheduleFileStoresItsPath)
{
    open();
    // With or without job.qsd in its name.
    const QString other = QFileInfo(south).path() + "/Other.qsd";
    ASSERT_TRUE(QFile::copy(south, other));
    // Each queued entry answers one file browse as accepted, with that path.
    fx.prompter.files.push_back({true, other});
    validate("0202");
    ASSERT_EQ(fx.prompter.fileQuestions.size(), 1);
    EXPECT_EQ(fx.prompter.fileQuestions[0].filter, "Schedule Files|*.qsd");
    // The browse offers schedule files named like *Job.qsd and starts in the branch's current
    // folder.
    EXPECT_EQ(fx.prompter.fileQuestions[0].fileName, "*Job.qsd");
    EXPECT_EQ(fx.prompter.fileQuestions[0].folder, QFileInfo(south).path() + "/");
    EXPECT_EQ(stored("0202", "Folder").toString(), other);
    EXPECT_FALSE(VarToBoolDef(stored("0202", "BadFolder")));
    // A second check with the original job.qsd puts the first location back.
    fx.prompter.files.push_back({true, south});
    validate("0202");
    EXPECT_EQ(stored("0202", "Folder").toString(), south);
    close();
}

TEST_F(BranchesWindow, AFolderTypedWithoutFileNameIsLookedForAsJobQsd)
{
    open();
    const QString folder = QFileInfo(south).path();
    // The folder is found because job.qsd exists there. It is stored with a trailing slash, and no
    // browse is needed.
    ASSERT_TRUE(typeInto("0202", "colBranchesFolder", folder));
    EXPECT_EQ(stored("0202", "Folder").toString(), folder + "/");
    EXPECT_FALSE(VarToBoolDef(stored("0202", "BadFolder")));
    EXPECT_FALSE(shownBox("File not found"));
    EXPECT_TRUE(fx.prompter.fileQuestions.isEmpty());
    close();
}

TEST_F(BranchesWindow, AMissingFolderIsMarkedReportedAndOffersTheBrowse)
{
    open();
    const QString gone = fx.folders.root() + "gone";
    // A folder that does not exist is still stored, with a slash added, but it is marked bad.
    ASSERT_TRUE(typeInto("0202", "colBranchesFolder", gone));
    EXPECT_EQ(stored("0202", "Folder").toString(), gone + "/");
    EXPECT_TRUE(VarToBoolDef(stored("0202", "BadFolder")));
    ASSERT_TRUE(shownBox("File not found"));
    // No file is queued, so the browse that follows counts as cancelled. With no queued answer,
    // the Omit Location question counts as No.
    EXPECT_EQ(fx.prompter.fileQuestions.size(), 1);   // cancelled
    EXPECT_TRUE(shownBox("Omit Location?"));          // timed out: No
    EXPECT_EQ(stored("0202", "Folder").toString(), gone + "/");
    close();
}

TEST_F(BranchesWindow, AFileInTheProgramFolderAsksForConfirmation)
{
    // The file is placed in the program folder itself to bring up the confirmation.
    const QString inProgram = ProgramFolder + "job.qsd";
    ASSERT_TRUE(QFile::copy(south, inProgram));
    open();
    // Yes: stored.
    fx.prompter.files.push_back({true, inProgram});
    // IDYES answers the confirmation, so the path is stored and the row stays selected.
    fx.prompter.answers.push_back(IDYES);
    validate("0101");
    EXPECT_TRUE(shownBox("CONFIRMATION"));
    EXPECT_EQ(stored("0101", "Folder").toString(), inProgram);
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    // No answer within the time: the row is unticked.
    fx.prompter.boxes.clear();
    // No answer is queued this time, so the row is unticked.
    fx.prompter.files.push_back({true, inProgram});
    validate("0101");
    EXPECT_TRUE(shownBox("CONFIRMATION"));
    EXPECT_TRUE(selectedCodes().isEmpty());
    close();
}

// The warning against shared data in the program folder recommends a folder
// outside it: the data folder the program falls back to, never the program
// folder (the default data folder whenever that can be written). With none
// outside, its second sentence is left out.
TEST_F(BranchesWindow, AFileInTheProgramFolderIsWarnedAboutWithAFolderOutsideIt)
{
    // Restores the globals and XDG_DATA_HOME when the test ends, even when an ASSERT returns
    // early.
    struct Restore {
        QString program = ProgramFolder, defaultData = DefaultDataFolder, title = AppTitle;
        QByteArray home = qgetenv("XDG_DATA_HOME");
        ~Restore()
        {
            ProgramFolder = program;
            DefaultDataFolder = defaultData;
            AppTitle = title;
            if (home.isNull())
                qunsetenv("XDG_DATA_HOME");
            else
                qputenv("XDG_DATA_HOME", home);
        }
    } restore;
    // Points the per-user data folder into the throwaway root. The expected fall-back is the
    // title's folder under it.
    const QString home = fx.folders.root() + "share";
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    AppTitle = "Tarnboard";
    const QString fallBack = home + "/Tarnboard/";
    struct Case {
        const char *what;
        QString program;
        QString recommended;  // empty: the second sentence left out
    };
    // In the first case the program folder differs from the fall-back, so the fall-back is
    // recommended. In the second they are the same, so there is no folder outside to recommend.
    const Case cases[] = {
        {"a program folder it can write", ProgramFolder, fallBack},
        {"the program folder being the fall-back folder itself", fallBack, QString()},
    };
    open();
    int shot = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir().mkpath(c.program + "shared"));
        ProgramFolder = c.program;
        DefaultDataFolder = c.program;  // what the program chooses for a folder it can write
        const QString inProgram = c.program + "shared/job.qsd";
        ASSERT_TRUE(QFile::copy(south, inProgram));
        fx.prompter.boxes.clear();
        fx.prompter.files.push_back({true, inProgram});
        validate("0202");

        QList<PromptRequest> warnings;
        for (const PromptRequest &b : fx.prompter.boxes)
            if (b.caption == "Warning")
                warnings << b;
        // Each case gives exactly one warning.
        ASSERT_EQ(warnings.size(), 1);
        QString expected = "Be aware that if you will be sharing this data over a network with others that the data "
                           "can NOT exist in the program folder \""
                           + c.program + "\" or any of its sub folders.";
        if (!c.recommended.isEmpty()) {
            expected += "\r\n\"" + c.recommended + "\" would be a more appropriate folder.";
            // A recommended folder is never inside the program folder.
            EXPECT_FALSE(c.recommended.startsWith(c.program));
        }
        EXPECT_EQ(warnings[0].text.toStdString(), expected.toStdString());
        // The 0xF0 mask keeps only the icon bits of the box flags, and these must name the
        // exclamation icon.
        EXPECT_EQ(warnings[0].flags & 0xF0u, unsigned(MB_ICONEXCLAMATION));
        EXPECT_EQ(stored("0202", "Folder").toString(), inProgram);
        // Shows the recorded box on the screen and saves an image of it. It must have been shown,
        // saved and drawn whole.
        const BoxOnScreen seen = ShowBoxOnScreen(warnings[0], QStringLiteral("program_folder_warning_%1.png").arg(++shot));
        EXPECT_TRUE(seen.shown && seen.saved);
        EXPECT_TRUE(seen.whole);
    }
    close();
}

TEST_F(BranchesWindow, AFileThatIsNoScheduleIsRefusedWithTheSecurityMessage)
{
    const QString junk = fx.folders.root() + "junk/job.qsd";
    QDir().mkpath(QFileInfo(junk).path());
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The content is not a database, so the location check must refuse it.
        f.write("not a database at all, just some words in a file");
    }
    open();
    fx.prompter.files.push_back({true, junk});
    validate("0202");
    EXPECT_TRUE(shownBox("Possible Security Problem"));
    // The refused file leaves the branch's previous location in place.
    EXPECT_EQ(stored("0202", "Folder").toString(), south);
    close();
}

TEST_F(BranchesWindow, AMissingFileChosenIsMarkedAndNeverCreated)
{
    const QString missing = QFileInfo(south).path() + "/Missing.qsd";
    open();
    fx.prompter.files.push_back({true, missing});
    validate("0202");
    // The chosen file is marked bad, but the old location is kept, and checking it did not create
    // the file.
    EXPECT_TRUE(VarToBoolDef(stored("0202", "BadFolder")));
    EXPECT_EQ(stored("0202", "Folder").toString(), south);
    EXPECT_FALSE(QFileInfo::exists(missing));
    close();
}

TEST_F(BranchesWindow, SelectingAFileBranchWithoutLocationUnticksItAndOffersTheBrowse)
{
    set("0202", "Folder = ?", {""});
    open();
    click("0202", "colBranchesSelected");
    // Ticking a file branch with an empty location warns and keeps the row unticked. It also
    // offers one browse.
    EXPECT_TRUE(shownBox("Location is empty"));
    EXPECT_FALSE(VarToBoolDef(stored("0202", "Selected")));
    EXPECT_EQ(fx.prompter.fileQuestions.size(), 1);
    close();
}

TEST_F(BranchesWindow, CancelledBrowseWithYesBlanksTheLocation)
{
    open();
    // No file is queued, so the browse is cancelled, and Yes to Omit Location blanks the stored
    // location.
    fx.prompter.answers.push_back(IDYES);
    validate("0202");
    EXPECT_TRUE(shownBox("Omit Location?"));
    EXPECT_EQ(stored("0202", "Folder").toString(), "");
    close();
}

TEST_F(BranchesWindow, BranchCodeIsPaddedAndColourDaysAndPasscodeAreKept)
{
    open();
    // Typing 12 re-keys 0202 as 0012, and the rest of the row goes with it.
    ASSERT_TRUE(typeInto("0202", "colBranchesWarehouse", "12"));
    EXPECT_EQ(stored("0012", "Name").toString(), "South");
    frm->SetTruckRunDays(rowOf("0012"), {"Fri", "Mon"});
    // The days are stored in week order, whatever order they were given in.
    EXPECT_EQ(stored("0012", "AutoTruckRunDay").toString(), "Mon,Fri");
    set("0101", "AutoTruckRunDay = ?", {"None selected"});
    // Requeried so the window reads the value written behind its back. "None selected" shows as
    // blank.
    frm->adsBranches->requery();
    EXPECT_EQ(shown("0101", "colBranchesAutoTruckRunDay"), "");
    // The passcode stays in the list, shown masked.
    fx.prompter.inputs.push_back({true, "s3cret"});
    frm->EditPasscode(rowOf("0101"));
    settle();
    EXPECT_EQ(stored("0101", "Passcode").toString(), "s3cret");
    EXPECT_EQ(shown("0101", "colPasscode"), BranchesTexts::PasswordMask);
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    close();
}

TEST_F(BranchesWindow, RightsDecideWhatShowsAndWhatIsEditable)
{
    // Without rights, the truck-run, passcode and SQL columns are hidden and the code column is
    // read-only. The location column stays editable.
    open(false, false, false);
    EXPECT_FALSE(columnShown("colBranchesAutoTruckRun"));
    EXPECT_FALSE(columnShown("colPasscode"));
    EXPECT_FALSE(columnShown("colSQLServer"));
    EXPECT_TRUE(frm->btnViewAllSQL->isVisible());
    EXPECT_FALSE(tv().isColumnEditable(frm->column("colBranchesWarehouse")));
    EXPECT_TRUE(tv().isColumnEditable(frm->column("colBranchesFolder")));
    frm->btnViewAllSQL->click();
    settle();
    // The button writes through the shared flag and shows the SQL columns, and the button then
    // hides itself.
    EXPECT_TRUE(showSql);
    EXPECT_TRUE(columnShown("colSQLServer"));
    EXPECT_FALSE(frm->btnViewAllSQL->isVisible());
    close();
}

TEST_F(BranchesWindow, PaintsUnavailableLocationsRedAndEachBranchInItsColour)
{
    set("0202", "BadFolder = ?, MainColor = ?", {1, 0x0000FF});   // red as a Windows colour value
    open();
    EXPECT_EQ(frm->lblBadFolder->text(), "1 Location Unavailable");
    EXPECT_TRUE(frm->lblBadFolder->isVisible());
    // Focus goes to another row so that 0202 is drawn without the focus highlight.
    focus("0101", "colBranchesName");
    settle();
    const QImage image = tv().viewport()->grab().toImage();
    const QRect location = cell("0202", "colBranchesFolder");
    // The pixel is sampled near the bottom-right corner of the cell, away from any text.
    EXPECT_EQ(image.pixelColor(location.right() - 3, location.bottom() - 2), QColor(0xFF, 0x00, 0x00));
    const QRect colour = cell("0202", "colBranchesMainColor");
    EXPECT_EQ(image.pixelColor(colour.center()), QColor(0xFF, 0x00, 0x00));
    // The colour cell shows only its fill, with no text.
    EXPECT_EQ(shown("0202", "colBranchesMainColor"), "");
    // A server branch's location is silver.
    const QRect server = cell("0303", "colBranchesFolder");
    EXPECT_EQ(image.pixelColor(server.right() - 3, server.bottom() - 2), QColor(0xC0, 0xC0, 0xC0));
    frm->grab().save(QCoreApplication::applicationDirPath() + "/branches_window.png");
    close();
}

TEST_F(BranchesWindow, ADroppedRowTakesThePlaceOfTheRowItIsDroppedOn)
{
    open();
    GridDragInfo drag;
    drag.sourceRow = rowOf("0303");
    drag.visibleRow = tv().visibleRowOfSource(drag.sourceRow);
    // Dropping 0303 on the cell of 0101, which is first in the sort order, puts 0303 in its place.
    // The others move down one.
    drag.target = tv().hitTest(cell("0101", "colBranchesName").center());
    ASSERT_EQ(drag.target.kind, GridHitKind::Cell);
    frm->adsBranches->moveTo(drag.sourceRow);
    tv().hooks().drop(drag);
    settle();
    QStringList order;
    for (const QVariantList &r : list->rows("SELECT Warehouse FROM Branches ORDER BY SortOrder"))
        order << r.value(0).toString();
    EXPECT_EQ(order, QStringList({"0303", "0101", "0202"}));
    // The list itself stays in code order.
    EXPECT_EQ(rowOf("0101"), 0);
    close();
}

TEST_F(BranchesWindow, ARestrictedSessionWithoutRightsEditsNoLocationAndNoColour)
{
    // The restricted session is built from the no-rights setup, so neither the location nor the
    // code column can be edited.
    frm = std::make_unique<TfrmBranches>(nullptr, [this] {
        BranchesWindowSetup s = setup(false);
        s.RestrictedSession = true;
        return s;
    }());
    frm->show();
    settle();
    EXPECT_FALSE(tv().isColumnEditable(frm->column("colBranchesFolder")));
    EXPECT_FALSE(tv().isColumnEditable(frm->column("colBranchesWarehouse")));
    // Selecting still works.
    click("0202", "colBranchesSelected");
    EXPECT_EQ(selectedCodes(), QStringList({"0202"}));
    close();
}

// --- the validity check and the server password ------------------------------------------------

TEST_F(BranchesWindow, ValidityCheckConnectsToServerBranchesAndCountsTheBadOnes)
{
    // Needs the throwaway PostgreSQL database, and the macro guards the rest of the test on it.
    PgTestDatabase pg;
    TARNWICK_REQUIRE_PG(pg);
    list->execute("DELETE FROM Branches");
    InsertBranch(*list, {"0101", "North", north, true}, 1);
    InsertBranch(*list, {"0202", "Gone", fx.folders.root() + "gone/job.qsd"}, 2);
    // The good server branch uses the test server's own address, database and user. The bad one
    // differs only in naming a database that does not exist.
    InsertBranch(*list, {"0303", "Good server", "", false, true, pg.serverAddress(), pg.databaseName(), pg.user()}, 3);
    InsertBranch(*list, {"0404", "Bad server", "", false, true, pg.serverAddress(), "no_such_database_x", pg.user()},
                 4);
    InsertBranch(*list, {"0505", "Empty", ""}, 5);
    open();
    EXPECT_FALSE(frm->lblBadFolder->isVisible());
    // Focus is left on the empty row to check that the cursor comes back to it after the check.
    focus("0505");
    frm->btnchkValidLocations->click();
    settle();
    // Only the missing folder and the unknown database count. The empty location is not counted as
    // bad.
    EXPECT_EQ(frm->badFolderCount(), 2);
    EXPECT_EQ(frm->lblBadFolder->text(), "2 Locations Unavailable");
    EXPECT_TRUE(frm->lblBadFolder->isVisible());
    EXPECT_EQ(selectedCodes("BadFolder"), QStringList({"0202", "0404"}));
    EXPECT_EQ(VarToTrimmedStr(frm->adsBranches->value("Warehouse")), "0505");   // back on its row
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    close();
    // The label at the next opening counts the marked rows.
    open();
    EXPECT_EQ(frm->lblBadFolder->text(), "2 Locations Unavailable");
    close();
}

TEST_F(BranchesWindow, ValidityCheckTestsLocationsOffTheWindowThreadAndStaysResponsive)
{
    // A server port with nothing listening, and a share that does not answer
    // (its test held up well past the window's limit).
    const QString hung = fx.folders.root() + "hung/";
    QDir().mkpath(hung);
    list->execute("DELETE FROM Branches");
    InsertBranch(*list, {"0101", "North", north, true}, 1);
    InsertBranch(*list, {"0202", "Hung share", hung + "job.qsd"}, 2);
    InsertBranch(*list, {"0303", "Dead server", "", false, true, "127.0.0.1:1", "sched", "kim"}, 3);
    open();
    // A 400 ms limit against a 2000 ms hold on the hung folder makes a waited-out test show up as
    // a long run.
    frm->LocationTestLimitMs = 400;
    BranchLocationTestHook = [hung](const QString &location) {
        if (location.startsWith(hung))
            QThread::msleep(2000);
    };
    struct Seen {
        int ticks = 0;
        bool enabled = false;
        QStringList statuses;
    } seen;
    // click() runs the whole check synchronously, so this timer can fire only if events keep being
    // processed during the check. Each firing also records whether the window was ever enabled and
    // what the progress window showed.
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++seen.ticks;
        seen.enabled = seen.enabled || frm->isEnabled();
        if (frmUpdating && frmUpdating->isVisible()) {
            frmUpdating->grab();   // it paints meanwhile
            seen.statuses << frmUpdating->lblStatus2->text();
        }
        // A second press while the check runs starts nothing.
        frm->btnchkValidLocationsClick();
    });
    watch.start();
    QElapsedTimer clock;
    clock.start();
    frm->btnchkValidLocations->click();
    const qint64 took = clock.elapsed();
    watch.stop();
    BranchLocationTestHook = nullptr;
    settle();

    // More than five 20 ms ticks means events ran for at least about 100 ms of the check.
    EXPECT_GT(seen.ticks, 5);
    EXPECT_FALSE(seen.enabled);
    EXPECT_TRUE(seen.statuses.contains("Warehouse: 0202"));
    EXPECT_TRUE(frm->isEnabled());
    // The hung share cost its limit, not its two seconds; the dead port
    // answered at once.
    EXPECT_LT(took, 1500);
    EXPECT_EQ(frm->badFolderCount(), 2);
    EXPECT_EQ(selectedCodes("BadFolder"), QStringList({"0202", "0303"}));
    EXPECT_EQ(frm->lblBadFolder->text(), "2 Locations Unavailable");
    close();
}

TEST_F(BranchesWindow, APasswordTypedLandsInThePasswordFileNotInTheList)
{
    const QString passFile = fx.folders.root() + "pgpass";
    // PGPASSFILE points at a throwaway file for this test only.
    PgPassFile env(passFile);
    showSql = true;
    set("0303", "SQLServer = ?, SQLDatabase = ?, SQLUser = ?", {"db.example:5433", "sched", "kim"});
    open();
    EXPECT_EQ(shown("0303", "colSQLPassword"), "");
    fx.prompter.inputs.push_back({true, "pa:ss"});
    click("0303", "colSQLPassword");
    QFile f(passFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The entry follows the libpq password-file layout of host, port, database, user and password.
    // The colon inside the password is escaped with a backslash.
    EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), "db.example:5433:sched:kim:pa\\:ss");
    EXPECT_TRUE(stored("0303", "SQLPassword").toString().isEmpty());
    EXPECT_EQ(shown("0303", "colSQLPassword"), BranchesTexts::PasswordMask);
    EXPECT_EQ(selectedCodes(), QStringList({"0101"}));
    close();
}

// On the 1024 x 768 screen with the SQL columns shown, the window keeps to
// the screen and its grid scrolls sideways: every column keeps its design
// width or its caption's, every caption and every branch code is drawn
// whole, each column reached by scrolling.
TEST_F(BranchesWindow, SqlColumnsOnA1024ScreenScrollSidewaysWithCodesAndCaptionsWhole)
{
    // The test needs a primary screen of exactly 1024 by 768.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1024, 768));
    // A fourth, server branch whose code is the word None, so a four-letter code is checked as
    // well.
    InsertBranch(*list, {"None", "Board", "", false, true, "localhost:1", "board", "kim"}, 4);
    showSql = true;
    open();
    ASSERT_TRUE(columnShown("colSQLServer"));
    EXPECT_LE(frm->frameGeometry().width(), 1024);
    GridBandLayout &l = *tv().bandLayout();
    const int rows = frm->adsBranches->recordCount();
    ASSERT_EQ(rows, 4);
    QScrollBar *hs = tv().horizontalScrollBar();
    EXPECT_GT(hs->maximum(), 0) << "the columns are wider than the screen";
    EXPECT_TRUE(hs->isVisible());
    auto save = [this](const char *name) {
        EXPECT_TRUE(frm->grab().save(QCoreApplication::applicationDirPath() + "/" + name));
    };
    save("branches_sql_1024_left.png");

    const int whse = frm->column("colBranchesWarehouse");
    // Every failure is collected, so one run lists all clipped columns, captions and codes.
    QStringList cut;
    ASSERT_TRUE(tv().setFocusedVisibleRow(tv().visibleRowOfSource(0)));
    for (int c : l.visibleColumns()) {
        const GridColumn &col = l.column(c);
        // The design width, the caption's, and the four characters of a code.
        EXPECT_GE(tv().header()->columnRect(c).width(), col.minWidth) << col.name.toStdString();
        EXPECT_GE(col.minWidth, tv().fontMetrics().horizontalAdvance(col.caption)) << col.name.toStdString();
        // Focusing a column is expected to scroll it fully between the row indicator and the right
        // edge of the viewport.
        tv().setFocusedColumn(c);
        const QRect head = tv().header()->columnRect(c);
        if (head.left() < tv().rowIndicatorWidth() || head.right() >= tv().viewport()->width())
            cut << col.name + " not reached";
        // The caption as the header would draw it in that width, which differs from the caption
        // when it is cut short.
        const QString caption =
            tv().header()->drawnCaption(head, tv().columnHeaderStyle(c).bold, col.caption, false);
        if (caption != col.caption)
            cut << col.name + " caption \"" + caption + "\"";
        for (int r = 0; r < rows && c == whse; ++r) {
            const int v = tv().visibleRowOfSource(r);
            if (tv().drawnCellText(v, c) != tv().cellText(v, c))
                cut << "code \"" + tv().drawnCellText(v, c) + "\" of " + tv().cellText(v, c);
        }
    }
    EXPECT_TRUE(cut.isEmpty()) << cut.join("; ").toStdString();
    // The last visible column is visited last, so the scroll bar must end at its maximum.
    EXPECT_EQ(hs->value(), hs->maximum()) << "the last column reached at the right end";
    save("branches_sql_1024_right.png");
    // The codes read apart.
    QStringList codes;
    for (int r = 0; r < rows; ++r)
        codes << tv().drawnCellText(tv().visibleRowOfSource(r), whse);
    // Each record's code is drawn in full and in code order.
    EXPECT_EQ(codes, QStringList({"0101", "0202", "0303", "None"}));
    close();
}

TEST_F(BranchesWindow, ClosingWritesThePositionAndReopensTheMainList)
{
    open();
    // The position set here must come back in a new window built after closing.
    frm->move(40, 50);
    close();
    // Closing reopens the main window's branch list.
    EXPECT_TRUE(mainBranches.isOpen());
    frm.reset();
    frm = std::make_unique<TfrmBranches>(nullptr, setup());
    EXPECT_EQ(frm->pos(), QPoint(40, 50));
}

} // namespace
