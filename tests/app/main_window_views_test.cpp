// Saved views on a file schedule: views A-C round trips through the user's
// keys, the lock, view files named by the user, foreign and old files, the
// default view, the start-up view over two runs of the window and the
// manager's view chosen through the branch list.
#include "app/MainFrmRights.h"
#include "app/MainFrmViews.h"
#include "app/UserRights.h"
#include "app/UserSettings.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/BaseDialog.h"
#include "platform/IniStore.h"
#include "platform/grid/GridLayoutStore.h"
#include "tests/app/MainWindowViewOptionsSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>

using namespace view_options_test;

namespace {

// Reads a whole file as bytes. A file that cannot be opened reads as an empty array, so a key file
// that was never written compares as empty instead of failing the test at the open.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Path of the key file that holds one grid layout, named by the key prefix plus the view's name,
// such as "SavedLayoutB" or "DefaultLayout". Tests compare these files' bytes to tell whether a
// save wrote anything and what.
QString LayoutKeyFile(const QString &view)
{
    return IniStore::keyFilePath(ViewTexts::KeyPrefix + view);
}

// What a view keeps of a column, as text.
struct ColumnPlace {
    // Band, row and index give the column's place in the banded grid; width is in pixels. Together
    // with visibility and sort these are the parts of a column a saved view must bring back.
    int band, row, index, width;
    bool visible;
    GridSortOrder sort;
    // The defaulted comparison checks every member, so comparing two QList<ColumnPlace> checks a
    // whole view's columns in one expectation.
    bool operator==(const ColumnPlace &) const = default;
};

// Fixture for the file-schedule tests. Each test gets a window whose views panel and menu items
// are wired to the default main-window hooks.
class ViewsTest : public ViewOptionsFixture {
protected:
    void SetUp() override
    {
        ViewOptionsFixture::SetUp();
        // Runs after the base SetUp, so the wiring is in place before any window the test starts.
        InstallViewsWiring(DefaultMainWindowHooks());
    }

    // Starts the window, then loads the fixture jobs into its schedule. The load counters and
    // recorded message boxes are cleared at the end, so a test counts only the loads and boxes its
    // own steps cause.
    TfrmMain &start(const std::function<void(TfrmMain &)> &prepare = {})
    {
        // The sample branch list is written only when none exists. A test that built its own list
        // first, for example with a board branch, keeps that list.
        if (!QFileInfo::exists(folders.programFolder() + kBranchListFileName))
            writeSample();
        TfrmMain &w = startWindow(1400, 700, [this, prepare](TfrmMain &m) {
            // The load counter is hooked before any caller-given preparation runs inside the same
            // start-up callback.
            countLoads(m);
            if (prepare)
                prepare(m);
        });
        // An empty data folder means no file schedule was opened, as on the board. There is then
        // no schedule file to write jobs into.
        if (DataFolder.isEmpty())
            return w;
        auto c = OpenSqlite(DataFolder + ScheduleFileName);
        // The jobs are dated from the window's DateFrom, so they fall inside the range the
        // schedule shows. LoadScheduleData(0) then rereads them into the grid.
        WriteFixtureJobs(*c, w.DateFrom);
        schedule().LoadScheduleData(0);
        Drain();
        // Resets the counters after the fixture's own load, so a later check such as "one load on
        // restore" is not thrown off by start-up.
        loads = 0;
        loadIds.clear();
        prompter.boxes.clear();
        return w;
    }
    TMainViews &views() { return *ViewsOf(*window); }
    GridBandLayout &layout() { return schedule().layoutJob; }
    int col(const char *name) { return layout().columnOf(name); }
    // Copies the named column's layout fields into a ColumnPlace, so later changes to the grid do
    // not alter a value already taken.
    ColumnPlace place(const char *name)
    {
        const GridColumn &c = layout().column(col(name));
        return {c.band, c.row, c.index, c.width, c.visible, c.sortOrder};
    }
    // A view unlike the designed one: widths, order, a shown column, a sort.
    void arrangeViewB()
    {
        // Gives view B something of each kind a view keeps: two widths, ShipVia moved to the
        // front, the priority column shown through its switch and a descending sort. A restore
        // that misses any one of these is caught by viewBPlaces.
        layout().setColumnWidth(col("colCompanyName"), 211);
        layout().setColumnWidth(col("colProjectName"), 97);
        const GridColumn &shipVia = layout().column(col("colShipVia"));
        // Keeps ShipVia's own band and row and moves it only to index 0 of that row.
        layout().moveColumn(col("colShipVia"), shipVia.band, shipVia.row, 0);
        // Clicking the check box turns ShowPriority on from its starting state, which also shows
        // colPriority. The saved switches are later expected to hold "1".
        options().box("chkViewShowPriority")->click();
        layout().setColumnSortOrder(col("colProjectName"), GridSortOrder::Descending);
        Drain();
    }
    QList<ColumnPlace> viewBPlaces()
    {
        // The first three columns are the ones arrangeViewB changes directly. colPriority follows
        // the priority switch, and colWeight is not touched, so it shows side effects such as
        // shifted indices.
        return {place("colCompanyName"), place("colProjectName"), place("colShipVia"), place("colPriority"),
                place("colWeight")};
    }
    QString boxTexts() const
    {
        // Joins each recorded message box as "caption: text", so a failing check prints every box
        // that appeared.
        QStringList out;
        for (const PromptRequest &r : prompter.boxes)
            out << r.caption + ": " + r.text;
        return out.join(" | ");
    }
    // Every file of the user's configuration, with its bytes.
    QMap<QString, QByteArray> configFiles()
    {
        // Snapshot of the user's configuration folder, mapping each file path to its bytes. Two
        // equal snapshots mean no file was added, removed or changed in between.
        QMap<QString, QByteArray> out;
        QDirIterator it(folders.configFolder(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString p = it.next();
            out.insert(p, ReadAll(p));
        }
        return out;
    }
    // Screenshots are written next to the test executable.
    QString shots() const { return QCoreApplication::applicationDirPath() + "/"; }
    // The sample's own branch.
    static QString CurrentWarehouseCodeBeforeBoard() { return QStringLiteral("0001"); }
};

} // namespace

// Table of typed answers and the file names they give. A non-ini extension becomes .ini, and
// everything from the first dot is dropped: "a.b.txt" gives "a.ini", while "a.b.ini" stays whole.
// ".INI" keeps its letter case and blanks are trimmed. Any path part, a bare "..", an empty answer
// or blanks give an empty name.
TEST(ViewFileNames, TypedNamesBecomeFileNamesInTheFolder)
{
    const struct {
        const char *typed, *file;
    } cases[] = {
        {"May.txt", "May.ini"},   {"May", "May.ini"},       {"May.INI", "May.INI"}, {"a.b.ini", "a.b.ini"},
        {"a.b.txt", "a.ini"},     {"  May  ", "May.ini"},   {"../x", ""},           {"..", ""},
        {"sub/May.ini", ""},      {"sub\\May.ini", ""},     {"", ""},               {"   ", ""},
    };
    // Prints the typed text with a failing case, so the table row can be found.
    for (const auto &c : cases)
        EXPECT_EQ(ViewFileNameFromAnswer(c.typed), QString::fromLatin1(c.file)) << c.typed;
}

TEST_F(ViewsTest, ViewBRoundTripsThroughTheUsersKeysAndTheLockKeepsEveryFile)
{
    TfrmMain &w = start();
    TMainViews &v = views();
    // The branch list must be open for the schedule and its views panel to exist.
    ASSERT_TRUE(list().isOpen()) << boxTexts().toStdString();
    ASSERT_TRUE(v.pnlViews->isVisible());
    arrangeViewB();
    const QList<ColumnPlace> placesB = viewBPlaces();

    // Saves the current look as view B. The grab that follows is the reference image for the
    // restore below.
    v.btnSaveB->click();
    Drain();
    const QImage lookB = schedule().tvJob->grab().toImage();
    EXPECT_TRUE(lookB.save(shots() + "views_saved_b.png"));
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    // The layout goes to the SavedLayoutB key file, and the switches to a separate
    // "TarnwickSavedB" key. Both are checked here.
    const QString layoutFile = LayoutKeyFile("SavedLayoutB");
    const QByteArray savedLayout = ReadAll(layoutFile);
    const IniStore stored(layoutFile);
    // Only a layout in the banded format counts as a current view; an old or foreign layout is
    // refused or skipped on restore.
    EXPECT_TRUE(StoredGridLayoutHasBands(stored));
    EXPECT_EQ(IniStore::forKey("TarnwickSavedB").readString("Settings", "ShowPriority"), "1");

    // Another look, then view B again.
    layout().setColumnWidth(col("colCompanyName"), 120);
    layout().clearSorting();
    options().box("chkViewShowPriority")->click();
    const GridColumn &shipVia = layout().column(col("colShipVia"));
    layout().moveColumn(col("colShipVia"), shipVia.band, shipVia.row, 5);
    Drain();
    // Without a look that differs here, the restore below would prove nothing.
    ASSERT_NE(viewBPlaces(), placesB);
    // Cleared so the count below covers only the restore.
    loadIds.clear();
    v.btnRestoreB->click();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    EXPECT_EQ(viewBPlaces(), placesB);
    EXPECT_TRUE(w.Settings.view.ShowPriority);
    EXPECT_TRUE(options().box("chkViewShowPriority")->isChecked());
    EXPECT_FALSE(options().ViewRestoring);
    // A restore reloads the job list exactly once.
    EXPECT_EQ(loadIds.size(), 1);   // the job list reloads on the focused job
    const QImage lookAgain = schedule().tvJob->grab().toImage();
    EXPECT_TRUE(lookAgain.save(shots() + "views_restored_b.png"));
    // Pixel equality with the grab taken after the save shows the restored grid looks as it did
    // when saved.
    EXPECT_EQ(lookAgain, lookB);

    // Stored again as restored: the same file.
    v.btnSaveB->click();
    Drain();
    EXPECT_EQ(ReadAll(layoutFile).toStdString(), savedLayout.toStdString());

    // Locked: nothing is written anywhere.
    options().lblViewsClick();
    EXPECT_EQ(options().lblViews->text(), "Locked");
    EXPECT_EQ(v.btnSaveB->property("hotColor").value<QColor>(), QColor(0xC0, 0xC0, 0xC0));
    // Snapshot taken before any save is tried while locked.
    const QMap<QString, QByteArray> before = configFiles();
    // A changed width means any save that did go through would write different bytes.
    layout().setColumnWidth(col("colCompanyName"), 150);
    // All four save buttons, the manager's one included, must refuse with the same box and write
    // nothing.
    for (QPushButton *b : {v.btnSaveA, v.btnSaveB, v.btnSaveC, v.btnSaveMgr}) {
        prompter.boxes.clear();
        b->click();
        Drain();
        ASSERT_EQ(prompter.boxes.size(), 1) << b->objectName().toStdString();
        EXPECT_EQ(prompter.lastCaption(), "NOT SAVED");
        EXPECT_EQ(prompter.lastText(),
                  "View saving is currently Locked\r\nClick on the Locked label to Unlock Saves");
    }
    // Every configuration file is unchanged byte for byte.
    EXPECT_EQ(configFiles(), before);
    options().lblViewsClick();
    EXPECT_EQ(v.btnSaveB->property("hotColor").value<QColor>(), QColor(Qt::red));
}

// Restoring view C, which was never saved, gives the same "Old View format" refusal as an outdated
// layout file, and the grid keeps its columns.
TEST_F(ViewsTest, AViewNeverSavedIsAnOldFormatAndChangesNothing)
{
    start();
    const QList<ColumnPlace> before = viewBPlaces();
    views().btnRestoreC->click();
    Drain();
    ASSERT_EQ(prompter.boxes.size(), 1) << boxTexts().toStdString();
    EXPECT_EQ(prompter.lastText(), "Old View format");
    EXPECT_EQ(prompter.lastCaption(), "Can not load");
    EXPECT_EQ(viewBPlaces(), before);
}

TEST_F(ViewsTest, RenamingAViewTrimsTheNameAndRelaysThePanel)
{
    TfrmMain &w = start();
    TMainViews &v = views();
    // The answer has blanks on both sides, so the trimming can be seen.
    prompter.inputs.push_back({true, "  Shipping  "});
    QTest::mouseClick(v.lblViewA, Qt::LeftButton);
    Drain();
    EXPECT_EQ(prompter.inputPrompts.last(), "Enter a short name of the View to be saved with these buttons");
    EXPECT_EQ(v.lblViewA->text(), "Shipping");
    EXPECT_EQ(w.Settings.views.NameViewA, "Shipping");
    EXPECT_EQ(v.btnSaveA->toolTip(), "Save view: Shipping");
    EXPECT_EQ(v.btnRestoreA->toolTip(), "Restore view: Shipping");
    // Panel spacing: 4 pixels after a label, 3 after its save button and 2 before the next label.
    EXPECT_EQ(v.btnSaveA->x(), v.lblViewA->x() + v.lblViewA->width() + 4);
    EXPECT_EQ(v.btnRestoreA->x(), v.btnSaveA->x() + v.btnSaveA->width() + 3);
    EXPECT_EQ(v.lblViewB->x(), v.btnRestoreA->x() + v.btnRestoreA->width() + 2);
    // View C starts a second row 22 pixels below the first, which makes the two-row panel 46
    // pixels high.
    EXPECT_EQ(v.lblViewC->x(), v.lblViewA->x());
    EXPECT_EQ(v.lblViewC->y(), v.lblViewA->y() + 22);
    EXPECT_EQ(v.pnlViews->height(), 46);
    EXPECT_EQ(v.lblViewA->palette().color(QPalette::Window), QColor(Qt::white));
    // Only blanks leave an empty label; Cancel leaves it.
    prompter.inputs.push_back({true, "   "});
    v.lblViewBClick();
    EXPECT_EQ(v.lblViewB->text(), "");
    prompter.inputs.push_back({false, "x"});
    v.lblViewCClick();
    EXPECT_EQ(v.lblViewC->text(), "ViewC");
    EXPECT_TRUE(w.grab().save(shots() + "views_panel.png"));

    // Without the selection box and without managing: no panel.
    v.mnuViewDisplayViewSelectionbox->trigger();
    Drain();
    EXPECT_FALSE(w.Settings.views.DisplayViewSelectionbox);
    EXPECT_FALSE(v.pnlViews->isVisible());
}

TEST_F(ViewsTest, ViewFileNamesFromTheTypedAnswers)
{
    TfrmMain &w = start();
    TMainViews &v = views();
    // ShowDriver starts on, so after this click every saved file must hold ShowDriver=0, showing
    // that it stores the current switches.
    options().box("chkViewShowDriver")->click();   // off: the file must say so
    ASSERT_FALSE(w.Settings.view.ShowDriver);
    // Built only to check that the proposed name is not empty; the prompt text is checked below.
    const QString proposed = "View_" + ComputerNameText() + ".ini";
    const struct {
        const char *typed;
        // An empty file name marks a case where the command must end with no box and no file.
        const char *file;   // empty: the command ends
    } cases[] = {{"May.txt", "May.ini"}, {"May", "May.ini"}, {"June.INI", "June.INI"}, {"a.b.ini", "a.b.ini"},
                 {"../x", ""},           {"sub/x.ini", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        prompter.boxes.clear();
        // Removes any file from an earlier case, so what is checked was written by this save.
        QFile::remove(DataFolder + c.file);
        prompter.inputs.push_back({true, c.typed});
        v.mnuViewSaveCurrentViewInINIfile->trigger();
        Drain();
        // For the path answers, no x.ini may appear in the data folder's parent or in the test
        // root. This shows "../x" and "sub/x.ini" are not written out of the folder.
        if (!*c.file) {
            EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
            EXPECT_FALSE(QFileInfo::exists(folders.root() + "x.ini"));
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(DataFolder).dir().absolutePath() + "/x.ini"));
            continue;
        }
        const QString path = DataFolder + c.file;
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.lastCaption(), "File saved");
        EXPECT_EQ(prompter.lastText(), "Saved file:\r\n" + path);
        const IniStore file(path);
        EXPECT_TRUE(StoredGridLayoutHasBands(file));
        EXPECT_EQ(file.readString("Settings", "ShowDriver"), "0");
        // ShowHdHours was never touched, yet it is written, so a view file holds every switch and
        // not only the changed ones.
        EXPECT_TRUE(file.valueExists("Settings", "ShowHdHours"));
    }
    // The proposed name, and Cancel or an empty answer end the command.
    EXPECT_EQ(prompter.inputPrompts.last(), "Enter a file name for the View to be saved");
    // Cancel with a name, and OK with an empty answer, both end the command without a box or a
    // file.
    for (const RecordingPrompter::Input &in : {RecordingPrompter::Input{false, "Cancelled.ini"},
                                                RecordingPrompter::Input{true, ""}}) {
        prompter.boxes.clear();
        prompter.inputs.push_back(in);
        v.mnuViewSaveCurrentViewInINIfile->trigger();
        Drain();
        EXPECT_TRUE(prompter.boxes.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "Cancelled.ini"));
    EXPECT_FALSE(proposed.isEmpty());

    // Writing into an existing file keeps its other sections and keys.
    const QString kept = folders.writeFile("data-extra/Kept.ini", "[Notes]\nWho=Ann\n[Settings]\nExtra=7\n");
    ASSERT_TRUE(v.SaveGridViewToIni(kept));
    ASSERT_TRUE(SaveViewToIni(kept, w.Settings));
    const IniStore keptFile(kept);
    EXPECT_EQ(keptFile.readString("Notes", "Who"), "Ann");
    EXPECT_EQ(keptFile.readString("Settings", "Extra"), "7");
    EXPECT_TRUE(StoredGridLayoutHasBands(keptFile));
}

TEST_F(ViewsTest, AViewFileThatCannotBeWrittenSaysSoAndGetsNoSwitches)
{
    start();
    // A folder at the file's path makes the write fail.
    QDir().mkpath(DataFolder + "Blocked.ini");   // a folder where the file should go
    prompter.inputs.push_back({true, "Blocked"});
    views().mnuViewSaveCurrentViewInINIfile->trigger();
    Drain();
    ASSERT_EQ(prompter.boxes.size(), 1) << boxTexts().toStdString();
    // The box names the full path that could not be written, and the folder itself is left alone.
    EXPECT_EQ(prompter.lastText(), "The view file could not be written:\r\n" + DataFolder + "Blocked.ini");
    EXPECT_EQ(prompter.lastCaption(), "View not saved");
    EXPECT_TRUE(QFileInfo(DataFolder + "Blocked.ini").isDir());
}

TEST_F(ViewsTest, ViewFilesFromOtherProgramsOldOnesAndMissingOnes)
{
    TfrmMain &w = start();
    TMainViews &v = views();
    const QList<ColumnPlace> before = viewBPlaces();

    // Another program's layout: skipped without a word; the switches, in any
    // letter case and as 1/0 or true/false, are applied.
    const QString foreign = folders.writeFile(
        "data-files/Foreign.ini",
        "[Layouts]\nBands=TcxGridBandsEx\nWidth.colCompanyName=300\n"
        "[settings]\nshowpriority=True\nSHOWDRIVER=0\nShowHdHours=1\ngroupbyweek=false\nShowDoneJobs=TRUE\n");
    prompter.files.push_back({true, foreign});
    v.mnuViewRestoreViewFromINIfile->trigger();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    ASSERT_EQ(prompter.fileQuestions.size(), 1);
    // The open question filters *.INI files and starts in the schedule's data folder.
    EXPECT_EQ(prompter.fileQuestions.last().filter, "INI Files|*.INI");
    EXPECT_EQ(prompter.fileQuestions.last().folder, DataFolder);
    EXPECT_EQ(prompter.fileQuestions.last().kind, FileQuestionKind::OpenFile);
    EXPECT_TRUE(w.Settings.view.ShowPriority);
    EXPECT_FALSE(w.Settings.view.ShowDriver);
    EXPECT_TRUE(w.Settings.view.ShowHdHours);
    EXPECT_FALSE(w.Settings.view.GroupByWeek);
    // Switches also drive their menu items: GroupByWeek off unchecks its item, and ShowDoneJobs on
    // checks Include Done.
    EXPECT_FALSE(options().mnuViewGroupbyWeek->isChecked());
    EXPECT_TRUE(options().mnuViewIncludeDone->isChecked());
    // Column visibility follows the applied switches, while the foreign width of 300 is not taken.
    EXPECT_TRUE(layout().column(col("colPriority")).visible);
    EXPECT_FALSE(layout().column(col("colDriver")).visible);
    EXPECT_EQ(place("colCompanyName").width, before[0].width);
    // The restoring flag is cleared once the restore ends, even when the layout was skipped.
    EXPECT_FALSE(options().ViewRestoring);

    // An old file: nothing changes.
    const UserSettings settingsBefore = w.Settings;
    // A [Layouts] section without the format key counts as old. Its ShowPriority=0 is not applied
    // either: the whole settings object must stay as it was.
    const QString old = folders.writeFile("data-files/Old.ini", "[Layouts]\nColumns=12\n[Settings]\nShowPriority=0\n");
    prompter.files.push_back({true, old});
    v.mnuViewRestoreViewFromINIfile->trigger();
    Drain();
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), "Old View format");
    EXPECT_EQ(prompter.lastCaption(), "Can not load");
    EXPECT_EQ(w.Settings, settingsBefore);

    // A missing file.
    prompter.boxes.clear();
    const QString missing = DataFolder + "Gone.ini";
    prompter.files.push_back({true, missing});
    v.mnuViewRestoreViewFromINIfile->trigger();
    Drain();
    ASSERT_EQ(prompter.boxes.size(), 1);
    // A file that does not exist is refused with its full path named.
    EXPECT_EQ(prompter.lastText(), "File: " + missing + " not found.");
    EXPECT_EQ(prompter.lastCaption(), "View not changed");

    // Cancel: nothing.
    prompter.boxes.clear();
    // No file answer is queued here, and the command ends with no box and no change.
    v.mnuViewRestoreViewFromINIfile->trigger();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(w.Settings, settingsBefore);
}

TEST_F(ViewsTest, AViewFileMovesAViewToAnotherUser)
{
    TfrmMain &w = start();
    arrangeViewB();
    const QList<ColumnPlace> placesB = viewBPlaces();
    prompter.inputs.push_back({true, "Moved"});
    views().mnuViewSaveCurrentViewInINIfile->trigger();
    Drain();
    const QString path = DataFolder + "Moved.ini";
    ASSERT_TRUE(QFileInfo::exists(path));

    // Another user's configuration: a fresh window with the designed look.
    const QString dataFolder = DataFolder;
    window.reset();
    Drain();
    // A fresh configuration folder stands for another user, so the next window has none of the
    // first user's keys.
    qputenv("XDG_CONFIG_HOME", (folders.root() + "other-user/").toUtf8());
    start();
    ASSERT_EQ(DataFolder, dataFolder);
    // The new user starts with a look that differs from view B, so the restore below shows the
    // file carried it over.
    ASSERT_NE(viewBPlaces(), placesB);
    prompter.files.push_back({true, path});
    views().mnuViewRestoreViewFromINIfile->trigger();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    EXPECT_EQ(viewBPlaces(), placesB);
    EXPECT_TRUE(window->Settings.view.ShowPriority);
    (void)w;
}

TEST_F(ViewsTest, RestoreDefaultViewResetsTheFiltersTheCompanyAndTheSort)
{
    TfrmMain &w = start();
    TMainViewOptions &v = options();
    // The names listed at start are the default filters' result, to compare with after the reset.
    const QStringList defaults = listedNames();
    Trigger(v.mnuViewIncludeDone);
    Trigger(v.mnuViewIncludeShippedJobs);
    // Each of these steps changes something the default view must undo: two filters, a company
    // limit, a sort and a switch.
    LimitToCompany(v, prompter, "acme");
    layout().setColumnSortOrder(col("colProjectName"), GridSortOrder::Ascending);
    options().box("chkViewShowPriority")->click();
    Drain();
    // The changes must show in the list and the sort, or the reset below would prove nothing.
    ASSERT_NE(listedNames(), defaults);
    ASSERT_FALSE(layout().sortKeys().isEmpty());

    views().mnuViewRestoreDefaultcolumnsettings->trigger();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    EXPECT_EQ(listedNames(), defaults);
    // The company count label shows the number of listed rows, here as many as at start.
    EXPECT_EQ(companyCount(), QString::number(defaults.size()));
    EXPECT_TRUE(layout().sortKeys().isEmpty());
    EXPECT_TRUE(schedule().CompanyNameFilter.isEmpty());
    EXPECT_FALSE(v.mnuViewIncludeDone->isChecked());
    EXPECT_FALSE(v.mnuViewIncludeShippedJobs->isChecked());
    // Turning shipped jobs off leaves that item enabled, and unassigned ship dates are included by
    // default.
    EXPECT_TRUE(v.mnuViewIncludeShippedJobs->isEnabled());
    EXPECT_FALSE(v.mnuViewLimittoaCompanyName->isChecked());
    EXPECT_TRUE(v.mnuViewIncludeUnassignedShipDates->isChecked());
    // The default view also resets the switches, so the priority column is hidden again.
    EXPECT_FALSE(w.Settings.view.ShowPriority);   // the switches' defaults
    EXPECT_FALSE(layout().column(col("colPriority")).visible);
    // Rows in priority order again: the grid shows them as the list holds them.
    EXPECT_FALSE(v.ViewRestoring);
}

TEST_F(ViewsTest, StartupViewComesBackBeforeTheFirstLoadAndNotOnTheBoard)
{
    // First run: view B saved, "On start" checked with B.
    TfrmMain &w = start();
    arrangeViewB();
    const QList<ColumnPlace> placesB = viewBPlaces();
    views().btnSaveB->click();
    // Turns on "On start: show Saved View", which shows the start-up group box.
    views().mnuViewOnstartshowSavedColumnsettings->trigger();
    Drain();
    EXPECT_TRUE(views().grbView->isVisible());
    EXPECT_EQ(views().grbView->title(), "View on Startup");
    // Short names: the box keeps its least width; the buttons are 24 pixels narrower.
    EXPECT_EQ(views().grbView->width(), 90);
    EXPECT_EQ(views().rdoViewA->width(), 66);
    EXPECT_TRUE(views().rdoViewA->isChecked());   // the letter A of a first run
    EXPECT_EQ(views().rdoViewB->text(), "ViewB");
    // Clicking B stores "B" as the start-up view; the manager's view stays off.
    QTest::mouseClick(views().rdoViewB, Qt::LeftButton);
    Drain();
    EXPECT_EQ(w.Settings.views.StartupView, "B");
    EXPECT_TRUE(w.Settings.views.OnstartshowSavedColumnsettings);
    EXPECT_FALSE(w.Settings.views.ManagersView);
    // The user's own switches differ from view B's.
    options().box("chkViewShowPriority")->click();
    ASSERT_FALSE(w.Settings.view.ShowPriority);
    ASSERT_TRUE(SaveUserSettings("Tarnwick", w.Settings));
    window.reset();
    Drain();

    // Second run: view B before the first load.
    QList<ColumnPlace> atFirstLoad;
    bool priorityAtFirstLoad = false;
    // Hooks the schedule load message to take view B's places and the priority switch at the first
    // load only. It then does the normal load with the message's parameter, so start-up goes on as
    // usual.
    TfrmMain &w2 = startWindow(1400, 700, [&](TfrmMain &m) {
        m.SetMessageWork(WM_LOADSCHEDULE, [&](WindowMessage &msg) {
            if (atFirstLoad.isEmpty()) {
                atFirstLoad = viewBPlaces();
                priorityAtFirstLoad = m.Settings.view.ShowPriority;
            }
            schedule().LoadScheduleData(qint64(msg.wParam));
        });
    });
    // The hook ran, so a load did happen during start-up.
    ASSERT_FALSE(atFirstLoad.isEmpty());
    // View B is already in place at the first load, not applied after it.
    EXPECT_EQ(atFirstLoad, placesB);
    EXPECT_TRUE(priorityAtFirstLoad);
    EXPECT_EQ(viewBPlaces(), placesB);
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    // The default view of this run is the start-up view as it stood.
    EXPECT_EQ(ReadAll(LayoutKeyFile("DefaultLayout")), ReadAll(LayoutKeyFile("SavedLayoutB")));
    (void)w2;
    window.reset();
    Drain();

    // Third run, on the board: no view is restored.
    const QString boardFile = makeFileBranch("None");
    addBranch({"None", "Board", boardFile, false, false, {}, {}, {}, {}, {}, 0xE0FFE0}, 2);
    OpenSqlite(listPath())->execute("UPDATE Branches SET Selected = CASE WHEN Warehouse = 'None' THEN 1 ELSE 0 END");
    TfrmMain &w3 = startWindow(1400, 700, [this](TfrmMain &m) { countLoads(m); });
    ASSERT_TRUE(NoneWarehouseMode) << boxTexts().toStdString();
    // Taken before the store message below, to show it writes nothing.
    const QByteArray defaultBefore = ReadAll(LayoutKeyFile("DefaultLayout"));
    // On the board no start-up view is applied, so the user's own switch, saved as off, stands.
    EXPECT_FALSE(w3.Settings.view.ShowPriority);
    // On the board the panel and the default and start-up items are hidden, while saving to a file
    // stays available.
    EXPECT_FALSE(views().pnlViews->isVisible());
    EXPECT_FALSE(views().mnuViewRestoreDefaultcolumnsettings->isVisible());
    EXPECT_FALSE(views().mnuViewOnstartshowSavedColumnsettings->isVisible());
    EXPECT_TRUE(views().mnuViewSaveCurrentViewInINIfile->isVisible());
    // The board's layout is not stored as the default view.
    PostMessage(&w3, WM_STOREDESIGNLAYOUT);
    Drain();
    EXPECT_EQ(ReadAll(LayoutKeyFile("DefaultLayout")), defaultBefore);
}

TEST_F(ViewsTest, ViewMenuItemsStandInTheirPlaces)
{
    start();
    QStringList names;
    // Separators are skipped, so only the items' order is compared.
    for (QAction *a : window->PopupMenuView->actions())
        if (!a->isSeparator())
            names << a->objectName();
    // The eight view items must follow "Restore hidden columns" in this order.
    const int hidden = names.indexOf("mnuViewRestorehiddencolumns");
    ASSERT_GE(hidden, 0);
    EXPECT_EQ(names.mid(hidden, 8),
              QStringList({"mnuViewRestorehiddencolumns", "mnuViewRestoreDefaultcolumnsettings",
                           "mnuViewSaveCurrentViewInINIfile", "mnuViewRestoreViewFromINIfile",
                           "mnuViewRestoresortorder", "mnuViewDisplayViewSelectionbox",
                           "mnuViewOnstartshowSavedColumnsettings", "mnuViewManagersView"}));
    EXPECT_EQ(views().mnuViewDisplayViewSelectionbox->text(), "Display \"Views\" Selection box");
}

TEST_F(ViewsTest, ManagersViewChosenThroughTheSelectedRowServesAnotherUser)
{
    TfrmMain &w = start();
    TMainViews &v = views();
    ASSERT_FALSE(DataFolder.isEmpty());
    const QString dataFolder = DataFolder;
    // Without a manager's view: the restore button is off and the commands say so.
    v.ArrangeViewsPanel();
    EXPECT_FALSE(v.btnRestoreMgr->isEnabled());
    EXPECT_FALSE(v.btnSaveMgr->isVisible());
    v.mnuViewManagersView->trigger();
    Drain();
    ASSERT_EQ(prompter.boxes.size(), 1);
    // The command explains itself in a box and leaves its item unchecked.
    EXPECT_EQ(prompter.lastText(), "There is no Manager's view established for this database.");
    EXPECT_EQ(prompter.lastCaption(), "View not changed");
    EXPECT_FALSE(v.mnuViewManagersView->isChecked());

    // The manager's command: the branch list's Selected row is the choice.
    arrangeViewB();
    const QList<ColumnPlace> managerPlaces = viewBPlaces();
    prompter.boxes.clear();
    bool windowShown = false;
    // Runs once the event loop turns, which happens while the modal selection dialog is open. It
    // records whether the open dialog has that caption and closes it with OK; the branch list's
    // Selected row supplies the choice.
    QTimer::singleShot(0, [&] {
        for (TBaseDialog *d : TBaseDialog::openDialogs()) {
            windowShown = d->captionText() == "Database selection";
            d->setModalResult(mrOk);
        }
    });
    v.mnuOptionsManagerClick(true);
    Drain();
    EXPECT_TRUE(windowShown);
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    // The command grants manager rights for the current schedule and writes Manager=1 with the
    // folder and branch to the product key.
    EXPECT_TRUE(w.Settings.rights.ManagerRights);
    EXPECT_EQ(w.Settings.rights.ManagedDatabaseFolder, dataFolder);
    EXPECT_EQ(w.Settings.rights.ManagedWarehouse, CurrentWarehouse);
    const IniStore product = IniStore::forKey("Tarnwick");
    EXPECT_EQ(product.readString("Manager", "Manager"), "1");
    EXPECT_EQ(product.readString("Manager", "ManagerFolderPath"), dataFolder);
    EXPECT_EQ(product.readString("Manager", "ManagerLoc"), CurrentWarehouse);
    // The manager's view is written as DefaultLayout.ini in the schedule's data folder, with the
    // layout and the switches.
    const QString managerFile = dataFolder + "DefaultLayout.ini";
    const IniStore file(managerFile);
    EXPECT_TRUE(StoredGridLayoutHasBands(file));
    EXPECT_EQ(file.readString("Settings", "ShowPriority"), "1");
    EXPECT_TRUE(v.ManagesThisSchedule());
    EXPECT_TRUE(v.btnSaveMgr->isVisible());
    EXPECT_TRUE(v.btnRestoreMgr->isEnabled());
    // Background work is not left paused after the dialog.
    EXPECT_FALSE(w.BackgroundPaused);
    // Without the selection box the manager still has the Mgr controls, in
    // view A's place on a 24-pixel panel.
    v.mnuViewDisplayViewSelectionbox->trigger();
    Drain();
    EXPECT_TRUE(v.pnlViews->isVisible());
    EXPECT_EQ(v.pnlViews->height(), 24);
    EXPECT_FALSE(v.lblViewA->isVisible());
    EXPECT_EQ(v.lblMgr->pos(), v.lblViewA->pos());
    EXPECT_TRUE(w.grab().save(shots() + "views_manager_only.png"));
    // Turns the box back on, so the setting saved for this user is not left changed.
    v.mnuViewDisplayViewSelectionbox->trigger();
    Drain();

    // Another user of the schedule takes it over at start.
    window.reset();
    Drain();
    // A second user whose key has the manager's view switched on before its first start.
    qputenv("XDG_CONFIG_HOME", (folders.root() + "second-user/").toUtf8());
    {
        IniStore second = IniStore::forKey("Tarnwick");
        second.writeBool("Settings", "ManagersView", true);
        ASSERT_TRUE(second.save());
    }
    // Start-up applies the manager's view from the shared data folder: the manager's column places
    // and priority come back with no box.
    start();
    EXPECT_EQ(DataFolder, dataFolder);
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    EXPECT_TRUE(views().mnuViewManagersView->isChecked());
    EXPECT_EQ(viewBPlaces(), managerPlaces);
    EXPECT_TRUE(window->Settings.view.ShowPriority);
    // Not its manager: no save button, but the restore button works.
    EXPECT_FALSE(views().btnSaveMgr->isVisible());
    EXPECT_TRUE(views().btnRestoreMgr->isEnabled());

    // Switching managing off writes Manager = 0 and resets the caption.
    auto *item = new QAction("Manager of a Schedule database", window.get());
    item->setObjectName("mnuOptionsManager");
    item->setCheckable(true);
    item->setChecked(true);
    // Calls the manager command through the rights hooks, as when administrative capabilities are
    // switched off.
    RightsOf(*window)->rights->hooks.managerCommand();   // as "Administrative Capabilities" switched off
    EXPECT_EQ(IniStore::forKey("Tarnwick").readString("Manager", "Manager"), "0");
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(item->text(), "Manager of a Schedule database");
}

TEST_F(ViewsTest, ManagersCommandWithNoRowSelectedChoosesNothing)
{
    TfrmMain &w = start();
    // Clears every row's Selected flag, so the branch list gives no choice.
    OpenSqlite(listPath())->execute("UPDATE Branches SET Selected = 0");
    auto *item = new QAction("Manager of a Schedule database", &w);
    item->setObjectName("mnuOptionsManager");
    item->setCheckable(true);
    item->setChecked(true);
    // Reads the choice from the branch list instead of showing the dialog.
    views().chooseManagedBranch = [](QWidget *, Connection &list) { return ManagedBranchFromList(list); };
    QList<unsigned> posted;
    // Records both messages, which must still be posted in this order though nothing was chosen.
    for (unsigned msg : {WM_BUILDSHOPBUTTONS, WM_ARMAUTOCOPY})
        w.SetMessageWork(msg, [&posted](WindowMessage &m) { posted << m.msg; });
    views().mnuOptionsManagerClick(true);
    Drain();
    EXPECT_EQ(posted, (QList<unsigned>{WM_BUILDSHOPBUTTONS, WM_ARMAUTOCOPY}));
    EXPECT_FALSE(w.Settings.rights.ManagerRights);
    EXPECT_TRUE(w.Settings.rights.ManagedWarehouse.isEmpty());
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(item->text(), "Manager of a Schedule database");
    // No manager's file is written, the rights stay off and the product key gets Manager=0.
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "DefaultLayout.ini"));
    EXPECT_EQ(IniStore::forKey("Tarnwick").readString("Manager", "Manager"), "0");
}

TEST_F(ViewsTest, ManagersViewCommandsDoNothingOnTheServer)
{
    start();
    TMainViews &v = views();
    // The server flag is forced on over a file schedule: every manager's view command must then do
    // nothing, show no box and leave restore disabled.
    IsSqlServer = true;
    v.mnuViewManagersView->trigger();
    v.btnRestoreMgrClick();
    v.RestoreManagerView();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    v.ArrangeViewsPanel();
    EXPECT_FALSE(v.btnRestoreMgr->isEnabled());
    EXPECT_FALSE(v.ManagesThisSchedule());
    // Resets the global flag so later tests run on a file schedule.
    IsSqlServer = false;
}

TEST_F(ViewsTest, ALayoutThatCannotBeStoredHidesTheViewsForTheRun)
{
    start();
    TMainViews &v = views();
    // A folder where view A's layout file should go makes that save fail.
    QDir().mkpath(LayoutKeyFile("SavedLayoutA"));   // a folder where the file should go
    v.btnSaveA->click();
    Drain();
    // The failure shows no box. Instead views are marked unavailable and hidden with the
    // default-view item.
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
    EXPECT_FALSE(v.ViewsAvailable);
    EXPECT_FALSE(v.pnlViews->isVisible());
    EXPECT_FALSE(v.mnuViewRestoreDefaultcolumnsettings->isVisible());
    // Toggling the selection box twice does not bring the panel back during this run.
    v.mnuViewDisplayViewSelectionbox->trigger();
    v.mnuViewDisplayViewSelectionbox->trigger();
    Drain();
    EXPECT_FALSE(v.pnlViews->isVisible());
}

TEST_F(ViewsTest, LeavingTheBoardBringsTheStartupViewElseTheDefaultView)
{
    // The sample is written first so start() keeps the branch list with the board added.
    writeSample();
    const QString boardFile = makeFileBranch("None");
    addBranch({"None", "Board", boardFile, false, false, {}, {}, {}, {}, {}, 0xE0FFE0}, 2);
    start();
    TMainViews &v = views();
    // The first three columns, the ones view B changes, as they stand at start.
    const QList<ColumnPlace> atStart = viewBPlaces().mid(0, 3);
    arrangeViewB();
    const QList<ColumnPlace> placesB = viewBPlaces();
    v.btnSaveB->click();
    Drain();

    // Without a start-up view: this run's default view.
    click("None");
    ASSERT_TRUE(NoneWarehouseMode) << boxTexts().toStdString();
    EXPECT_FALSE(v.pnlViews->isVisible());
    click(CurrentWarehouseCodeBeforeBoard());
    ASSERT_FALSE(NoneWarehouseMode);
    EXPECT_TRUE(v.pnlViews->isVisible());
    EXPECT_EQ(viewBPlaces().mid(0, 3), atStart);

    // With "On start: show Saved View" and B: view B.
    v.mnuViewOnstartshowSavedColumnsettings->trigger();
    v.rdoViewBMouseDown();
    Drain();
    click("None");
    ASSERT_TRUE(NoneWarehouseMode);
    click(CurrentWarehouseCodeBeforeBoard());
    ASSERT_FALSE(NoneWarehouseMode);
    EXPECT_EQ(viewBPlaces(), placesB);
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxTexts().toStdString();
}

namespace {

using ViewsProgramRunTest = branches_test::ProgramRunFixture;

// The program itself, started with "On start: show Saved View" and view B
// stored: the default view it stores at the end of its start-up is view B.
TEST_F(ViewsProgramRunTest, TheProgramStartsWithTheStartupView)
{
    // The program's folder, the user's key with the start-up view set to B, view B's layout with a
    // width of 277, and its switches are all written before the program starts.
    WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
    const QString config = folders.configFolder() + "Tarnwick/";
    folders.writeFile("config/Tarnwick/Tarnwick.ini",
                      "[Settings]\nUserName=Ann\nUserPhone=555-0100\nUpdateCheck=0\n"
                      "OnstartshowSavedColumnsettings=1\nStartupView=B\n");
    folders.writeFile("config/Tarnwick/Software/Tarnwick/SavedLayoutB.ini",
                      "[Layouts]\nFormat=TcxGridBands\nLayoutVersion=1\n"
                      "Column.colCompanyName=band=0;row=0;index=3;visible=1;width=277;sort=none;sortIndex=-1;group=-1\n");
    folders.writeFile("config/Tarnwick/TarnwickSavedB.ini", "[Settings]\nShowPriority=1\n");
    const QString defaultLayout = config + "Software/Tarnwick/DefaultLayout.ini";
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    // The default view is stored twice: the design at the first showing, then
    // the layout after the start-up view.
    QString column;
    // Polls every 100 ms for up to 300 tries, about 30 seconds, until the default layout holds
    // width 277. The first store holds the design and only the later one holds view B.
    for (int i = 0; i < 300 && !column.contains("width=277"); ++i) {
        QTest::qWait(100);
        column = IniStore(defaultLayout).readString("Layouts", "Column.colCompanyName");
    }
    // On failure, prints the last column text read and the program's error output.
    EXPECT_TRUE(column.contains("width=277")) << column.toStdString() << "\n"
                                              << process.readAllStandardError().toStdString();
}

} // namespace
