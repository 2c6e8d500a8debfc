// The File, Options and Help menus of the main window on the sample program
// folder: the items in their places over rights, markers and modes, the
// launchers against recording windows, Find Job, the scrap warning level, the
// shared "send data" setting, the SQL Import password and the Help items.
#include "app/MainFrmMenus.h"
#include "admin/DriversFrm.h"
#include "admin/FolderChangeFrm.h"
#include "admin/UserFrm.h"
#include "admin/UsersFrm.h"
#include "admin/XLSschedPipeProdTransferFrm.h"
#include "app/MainFrmQuilloProjects.h"
#include "app/MainFrmViewOptions.h"
#include "app/MainFrmViews.h"
#include "app/RightsVisibility.h"
#include "app/UserSessions.h"
#include "app/UserSettings.h"
#include "common/DateTexts.h"
#include "common/PasswordHash.h"
#include "common/ScheduleHelpers.h"
#include "common/SiteSettings.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "reports/ReportOutput.h"
#include "reports/ReportServices.h"
#include "reports/ReportSettingsHooks.h"
#include "integrations/EmailDefaultsFrm.h"
#include "integrations/EmailSending.h"
#include "integrations/ProgramUpdate.h"
#include "integrations/QuilloProjectsFrm.h"
#include "tests/app/MainWindowGridEditingSupport.h"
#include "tests/support/PdfTools.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <cmath>
#include <sys/stat.h>

using namespace branches_test;

namespace {

// Also records the caption and masking of each input box.
class MenuPrompter : public RecordingPrompter {
public:
    // One input box as the window asked for it. The prefill is copied from the value before the
    // base prompter overwrites it with a queued answer.
    struct Asked {
        QString caption, prompt, prefill;
        bool masked = false;
    };
    QList<Asked> asked;
    // Records the call first, because `value` is a reference that RecordingPrompter fills. It then
    // hands the call on, so the queued inputs still supply the answer.
    bool inputBox(const QString &caption, const QString &prompt, QString &value, bool masked) override
    {
        asked.append({caption, prompt, value, masked});
        return RecordingPrompter::inputBox(caption, prompt, value, masked);
    }
};

// Every message logged while it lives.
struct LogCapture {
    // A function-local static list, because the message handler below is a plain function pointer
    // and cannot capture any state.
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    // Every message type goes to the same list. The context is dropped, so only the text can be
    // checked.
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg) { lines() << msg; }
    // Clears lines left by an earlier capture, then installs the handler and keeps the previous
    // one so the destructor can put it back.
    LogCapture()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QtMessageHandler m_previous;
};

// Object names of every action in menu order, hidden items and separators included. This lets the
// full order be compared with the *MenuOrder lists.
QStringList Names(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << a->objectName();
    return out;
}

// Only the items a user would see: visible actions that are not separators.
QStringList Shown(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (a->isVisible() && !a->isSeparator())
            out << a->objectName();
    return out;
}

// What a recording window was handed when it showed.
struct Shown_ {
    QString window;
    int sortIndex = -2, sortOrder = -2;
    QString dateFromCaption;
    QDate from, to;
    QString scrapJob;
    bool oneJob = false;
    // Copied from the main window when the hook runs, so it shows whether background timers were
    // paused while that window was up.
    bool timersPaused = false;
    ReportContext report;
};

// Fixture over the sample program folder with menus and view options wired. Window hooks are
// replaced by recorders, and the global SQL Import unlock is cleared.
class MenusWindowTest : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallViewOptionsWiring(DefaultMainWindowHooks());
        InstallMenusWiring(DefaultMainWindowHooks());
        // Every box and input box goes to `ask`, so tests can queue answers and read what was
        // shown.
        SetPrompter(&ask);
        // SqlImportUnlocked is a global that stays set once the password is accepted, so each test
        // starts it cleared.
        SqlImportUnlocked = false;
    }
    // The base tear-down runs while `ask` is still the prompter. The session globals this
    // fixture's tests change are then reset for the next test.
    void TearDown() override
    {
        GridEditingWindowFixture::TearDown();
        SetPrompter(nullptr);
        RestrictedSession = false;
        SysAdminRights = false;
        StartMarkers = SessionMarkers();
        SqlImportUnlocked = false;
    }
    // The window of a user whose stored settings hold these rights.
    TfrmMain &startAs(const RightsSettings &rights)
    {
        // The settings are saved under RegistryKeyName before the window starts, so the window
        // reads these rights and user details as stored. Pat Lowry and 555-0100 are the details
        // the user-window test expects back.
        UserSettings s;
        s.rights = rights;
        s.user.CurrentUserName = QStringLiteral("Pat Lowry");
        s.user.CurrentUserPhone = QStringLiteral("555-0100");
        s.options.UpdateCheck = false;
        EXPECT_TRUE(SaveUserSettings(RegistryKeyName, s, UserSettingsContext()));
        TfrmMain &w = startGridWindow({});
        // The recorders go in after the window exists, because they are set on that window's
        // menus.
        recordWindows();
        return w;
    }
    TfrmMain &startAdmin()
    {
        RightsSettings r;
        r.AdminRights = true;
        return startAs(r);
    }
    TMainMenus &menus() { return *MenusOf(*window); }
    QAction *item(const QString &name) { return menus().item(name); }

    // The reports, admin and integration windows record what they were handed.
    void recordWindows()
    {
        // Each hook records a Shown_ and returns mrOk instead of showing a window. Tests therefore
        // see what each command handed over and whether the timers were paused at that moment.
        MenuWindowHooks &h = menus().windows;
        h.showReportWindow = [this](TBaseDialog &d) {
            Shown_ s;
            s.window = d.objectName();
            s.timersPaused = window->BackgroundPaused;
            // Only a report window has sort and report context fields to record. Scrap windows add
            // their date range, job and one-job check.
            if (auto *r = qobject_cast<TfrmReport *>(&d)) {
                s.sortIndex = r->sortColumnIndex();
                s.sortOrder = r->sortOrder();
                s.report = r->reportContext();
            }
            if (auto *sc = qobject_cast<TfrmScrap *>(&d)) {
                s.dateFromCaption = sc->lblDateFrom->text();
                s.from = sc->cxDateEditFrom->date();
                s.to = sc->cxDateEditTo->date();
                s.scrapJob = sc->scrapJob();
                s.oneJob = sc->chkOneJob->isChecked();
            }
            shown << s;
            return int(mrOk);
        };
        h.showAdminWindow = [this](AdminWindow w, QWidget *) {
            Shown_ s;
            s.window = AdminWindowCaption(w);
            s.timersPaused = window->BackgroundPaused;
            shown << s;
            return int(mrOk);
        };
        // The report-branches hook returns nothing, so only its name is recorded.
        h.showReportBranches = [this](QWidget *) {
            Shown_ s;
            s.window = QStringLiteral("Report branches");
            shown << s;
        };
        h.showIntegrationWindow = [this](IntegrationWindow w, QWidget *) {
            Shown_ s;
            s.window = IntegrationWindowCaption(w);
            s.timersPaused = window->BackgroundPaused;
            shown << s;
            return int(mrOk);
        };
        // The update check, help topics and About box are counted or listed instead of being run.
        h.checkForProgramUpdate = [this] { ++updateChecks; };
        h.showHelpTopic = [this](const QString &topic) {
            helpTopics << topic;
            return true;
        };
        h.showAboutBox = [this] { ++aboutBoxes; };
    }
    // A job of the sample warehouse on the day; its ID.
    qint64 addJob(const QString &number, double day, bool done = false, double shipped = 0)
    {
        auto c = file();
        return c->insertReturningId(
            "INSERT INTO JobHeader (PlannedDlvDate, ToBeShipped, Priority, LastModifiedByLister, PostedInTarnwick, "
            "\"project name\", CompanyName, JobID, JobNumber, SplitLevel, Warehouse, Done, ShippedDate) "
            "VALUES (?,?,5,0,1,?,?,?,?,0,'0001',?,?)",
            {QVariant::fromValue(TDateTime(day)), QVariant::fromValue(TDateTime(day + 1)),
             QStringLiteral("Menu Works"), QStringLiteral("Acme Piping"), QStringLiteral("  JM-%1  ").arg(number),
             number, done ? 1 : 0, shipped > 0 ? QVariant::fromValue(TDateTime(shipped)) : QVariant()});
    }
    void reload()
    {
        // Reloads the job list and drains queued work, so rows added since the window started show
        // in the grid.
        schedule().LoadScheduleData(0);
        Drain();
    }
    // Expands the job's group before mapping it to a visible row, so the job has a visible
    // position the grid can focus.
    void focus(qint64 id)
    {
        ASSERT_TRUE(list().locateId(id));
        const int row = list().rowOfId(id);
        schedule().groupJob.expandToSourceRow(row);
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(row));
    }
    // The first row's value of one column of the system table, or a null QVariant when that table
    // has no rows.
    QVariant systemValue(const QString &field)
    {
        auto c = file();
        const auto rows = c->rows("SELECT " + field + " FROM system");
        return rows.isEmpty() ? QVariant() : rows.first().value(0);
    }
    // Exactly these marker files in the program folder.
    void setMarkers(const QStringList &names)
    {
        for (const char *m : {"Restricted.xxx", "ShippedViaShip.xxx", "BrenVersion.exe", "Dunel.xxx"})
            QFile::remove(folders.programFolder() + m);
        for (const QString &m : names)
            folders.writeFile("program/" + m, "");
    }
    // Writes one value into Site.ini in the program folder and fails the test if the write or the
    // save fails.
    void setSite(const QString &section, const QString &name, const QString &value)
    {
        IniStore ini(folders.programFolder() + "Site.ini");
        ASSERT_TRUE(ini.writeString(section, name, value));
        ASSERT_TRUE(ini.save());
    }

    MenuPrompter ask;
    // Windows the menus asked to show, in order.
    QList<Shown_> shown;
    QStringList helpTopics;
    int updateChecks = 0;
    int aboutBoxes = 0;
};

} // namespace

// --- the menus -----------------------------------------------------------------------------------

TEST_F(MenusWindowTest, EveryItemInItsPlace)
{
    TfrmMain &w = startAdmin();
    // Names counts hidden items too, so this pins the full order whatever the rights.
    EXPECT_EQ(Names(w.PopupMenuFile), FileMenuOrder());
    EXPECT_EQ(Names(w.PopupMenuOptions), OptionsMenuOrder());
    EXPECT_EQ(Names(w.PopupMenuHelp), HelpMenuOrder());
    // Items that are never shown are not made.
    for (const char *gone : {"mnuOptionsAutomaticallyaddweeklyTruckRun", "mnuFileSaveViewtoINIfile",
                             "mnuFileTestInternetDownload", "mnuOptionsEnableloggingforBundling"})
        EXPECT_EQ(w.findChild<QAction *>(gone), nullptr) << gone;

    // "&&" is Qt's escape for a literal ampersand in an action's text.
    const QHash<QString, QString> captions{
        {"mnuFileReports", "Reports"},
        {"mnuFileUpdateWarehouseSelection", "Update Database selection compared to Lumarest Matl.mdb"},
        {"mnuFileWarninglevelofPipeScrapPercent", "Warning level of Pipe Scrap Percent"},
        {"mnuFileSetFabShippedDateGrouping", "Set default Fab/Shipped Date grouping (System Admin only)"},
        {"mnuOptionsKeepratio", "Keep ratio of Operations, Hours, && Pieces when editing"},
        {"mnuOptionsEmailParameters", "Email parameters for sending to Brennvik"},
        {"mnuHelpechnicalSupport", "Technical Support"},
        {"mnuHelpTechnicalBrennvikITphone", "Brennvik IT phone"},
    };
    for (auto it = captions.cbegin(); it != captions.cend(); ++it)
        EXPECT_EQ(item(it.key())->text(), it.value()) << it.key().toStdString();
    // "Keep ratio ..." starts checked and is no setting.
    EXPECT_TRUE(item("mnuOptionsKeepratio")->isChecked());
    EXPECT_TRUE(menus().KeepRatio());
}

TEST_F(MenusWindowTest, MenuStatesOverRightsMarkersAndModes)
{
    // One rights and marker combination. Each "shown" or "hidden" list names items that must, or
    // must not, be visible in that menu; an empty list checks nothing.
    struct Case {
        const char *name;
        bool admin, sysAdmin, manager, driverManager;
        QStringList markerFiles;
        QStringList fileShown, fileHidden, optionsShown, optionsHidden, helpShown, helpHidden;
    };
    // The markers the administrator case starts with. The restricted case uses Restricted.xxx
    // alone.
    const QStringList markers{"ShippedViaShip.xxx", "BrenVersion.exe", "Dunel.xxx"};
    const QList<Case> cases{
        {"plain user", false, false, false, false, {},
         {"mnuFileReports", "mnuFileDatabaseSelection", "mnuFileScrap", "mnuFileAllowBundling", "mnuFileExit"},
         {"mnuFileMenPerArea", "mnuFileWarninglevelofPipeScrapPercent", "mnuFileWarehouseSQLsettings",
          "mnuFileDriverManagement", "mnuFileAssignShippeddatefromShipdate", "mnuFileExporttoXLS", "mnuFileBackup",
          "mnuFilePurgeolddata", "mnuFileRebuildRepaircurrentdatabase", "mnuFileViewUsers", "mnuFileProgramUpdateCheck"},
         {"mnuOptionsAskforBranchLocation", "mnuOptionsConfirmDateReassignment"},
         {"mnuOptionsKeepratio", "mnuOptionsLumarestdefaultstosenddata", "mnuOptionsIncSearch",
          "mnuOptionsEmailParameters", "mnuOptionsSendmessagetoBundling0", "mnuOptionsManager",
          "mnuOptionsSQLImport"},
         {"mnuHelpHelpContents", "mnuHelpAbout"},
         {"mnuHelpInstalllatestversion"}},
        {"administrator with the markers", true, false, false, false, markers,
         {"mnuFileMenPerArea", "mnuFileWarninglevelofPipeScrapPercent", "mnuFileAssignShippeddatefromShipdate",
          "mnuFileRebuildRepaircurrentdatabase", "mnuFileViewUsers", "mnuFileProgramUpdateCheck",
          "mnuFileImportTK1"},
         {"mnuFileWarehouseSQLsettings", "mnuFileDriverManagement", "mnuFileUpdateWarehouseSelection"},
         {"mnuOptionsKeepratio", "mnuOptionsLumarestdefaultstosenddata", "mnuOptionsIncSearch",
          "mnuOptionsEmailParameters", "mnuOptionsSendmessagetoBundling0", "mnuOptionsManager"},
         {},
         {"mnuHelpInstalllatestversion"},
         {}},
        {"system administrator and manager of drivers", false, true, false, true, {},
         {"mnuFileWarehouseSQLsettings", "mnuFileDriverManagement", "mnuFileUpdateWarehouseSelection",
          "mnuFileSetFabShippedDateGrouping", "mnuFileAdjustJOBfilelocationsglobally"},
         {"mnuFileRebuildRepaircurrentdatabase"},
         {"mnuOptionsSQLImport", "mnuOptionsEmailParameters"},
         {"mnuOptionsLumarestdefaultstosenddata"},
         {},
         {}},
        {"restricted administrator", true, false, true, false, {"Restricted.xxx"},
         {"mnuFileReports", "mnuFileDatabaseSelection"},
         {"mnuFileMenPerArea", "mnuFileWarninglevelofPipeScrapPercent", "mnuFileAllowBundling",
          "mnuFileProgramUpdateCheck", "mnuFileImportTK1"},
         {},
         {"mnuOptionsEmailParameters", "mnuOptionsManager", "mnuOptionsAdministrativeCapabilities"},
         {},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Markers are written before the window starts, since each case builds a new window.
        setMarkers(c.markerFiles);
        RightsSettings r;
        r.AdminRights = c.admin;
        r.SysAdminRights = c.sysAdmin;
        r.ManagerRights = c.manager;
        r.DriverManager = c.driverManager;
        TfrmMain &w = startAs(r);
        // The File and Options menus apply their rules as they open.
        emit w.PopupMenuFile->aboutToShow();
        emit w.PopupMenuOptions->aboutToShow();
        const QStringList file = Shown(w.PopupMenuFile), options = Shown(w.PopupMenuOptions),
                          help = Shown(w.PopupMenuHelp);
        for (const QString &n : c.fileShown)
            EXPECT_TRUE(file.contains(n)) << n.toStdString();
        for (const QString &n : c.fileHidden)
            EXPECT_FALSE(file.contains(n)) << n.toStdString();
        for (const QString &n : c.optionsShown)
            EXPECT_TRUE(options.contains(n)) << n.toStdString();
        for (const QString &n : c.optionsHidden)
            EXPECT_FALSE(options.contains(n)) << n.toStdString();
        for (const QString &n : c.helpShown)
            EXPECT_TRUE(help.contains(n)) << n.toStdString();
        for (const QString &n : c.helpHidden)
            EXPECT_FALSE(help.contains(n)) << n.toStdString();
        // Hiding items never reorders the File menu.
        EXPECT_EQ(Names(w.PopupMenuFile), FileMenuOrder());
        // The window is destroyed and drained, so the next case starts a window that reads its own
        // rights and markers.
        window.reset();
        Drain();
    }
}

// With the second argument set to true the window starts in board mode, where Export to XLS shows
// for an administrator.
TEST_F(MenusWindowTest, BoardModeShowsExportToXls)
{
    RightsSettings r;
    r.AdminRights = true;
    UserSettings s;
    s.rights = r;
    s.user.CurrentUserPhone = QStringLiteral("555-0100");
    s.options.UpdateCheck = false;
    ASSERT_TRUE(SaveUserSettings(RegistryKeyName, s, UserSettingsContext()));
    TfrmMain &w = startGridWindow({}, /*board*/ true);
    EXPECT_TRUE(Shown(w.PopupMenuFile).contains("mnuFileExporttoXLS"));
}

// Each stored option shows as its item's check at start, and triggering an item flips the check
// and the matching field of w.Settings.
TEST_F(MenusWindowTest, ChecksFollowTheSettings)
{
    UserSettings s;
    s.user.CurrentUserPhone = QStringLiteral("555-0100");
    s.options.UpdateCheck = false;
    s.options.ConfirmDateReassignment = true;
    s.options.AllowMultipleDayDistribution = false;
    s.options.AdminIncSearch = true;
    s.options.BundlingAllowed = true;
    ASSERT_TRUE(SaveUserSettings(RegistryKeyName, s, UserSettingsContext()));
    TfrmMain &w = startGridWindow({});
    recordWindows();
    EXPECT_FALSE(item("mnuOptionsAskforBranchLocation")->isChecked());
    EXPECT_TRUE(item("mnuOptionsConfirmDateReassignment")->isChecked());
    EXPECT_FALSE(item("mnuOptionsAllowMultipleDayDistribution")->isChecked());
    EXPECT_TRUE(item("mnuOptionsIncSearch")->isChecked());
    EXPECT_TRUE(item("mnuFileAllowBundling")->isChecked());

    // A changed mark is what the settings keep.
    item("mnuOptionsAskforBranchLocation")->trigger();
    EXPECT_TRUE(w.Settings.options.AskforBranchLocation);
    item("mnuOptionsConfirmDateReassignment")->trigger();
    EXPECT_FALSE(w.Settings.options.ConfirmDateReassignment);
    item("mnuFileAllowBundling")->trigger();
    EXPECT_FALSE(w.Settings.options.BundlingAllowed);

    // Program Update Check runs the check when it becomes checked, only then.
    item("mnuFileProgramUpdateCheck")->setChecked(false);
    item("mnuFileProgramUpdateCheck")->trigger();
    EXPECT_EQ(updateChecks, 1);
    EXPECT_TRUE(w.Settings.options.UpdateCheck);
    item("mnuFileProgramUpdateCheck")->trigger();
    EXPECT_EQ(updateChecks, 1);
    EXPECT_FALSE(w.Settings.options.UpdateCheck);
}

// Saves a picture of the File menu for an administrator who is also a manager, once without and
// once with Restricted.xxx.
TEST_F(MenusWindowTest, FileMenuScreenshots)
{
    for (bool restricted : {false, true}) {
        setMarkers(restricted ? QStringList{"Restricted.xxx"} : QStringList());
        RightsSettings r;
        r.AdminRights = true;
        r.ManagerRights = true;
        TfrmMain &w = startAs(r);
        emit w.PopupMenuFile->aboutToShow();
        // The menu pops up at a point inside the window. Drain lets it lay out and paint before
        // grab() captures it.
        w.PopupMenuFile->popup(w.mapToGlobal(QPoint(40, 40)));
        Drain();
        const QString shot = QCoreApplication::applicationDirPath()
                             + (restricted ? "/main_window_file_menu_restricted.png" : "/main_window_file_menu_admin.png");
        // The picture goes beside the test program, named for the case.
        ASSERT_TRUE(w.PopupMenuFile->grab().save(shot));
        w.PopupMenuFile->hide();
        // The window is reset each time round the loop, so the second pass starts with the
        // restricted marker in place.
        window.reset();
        Drain();
    }
}

TEST_F(MenusWindowTest, TheBundlingMessageItemWithoutASessionDoesNothing)
{
    startAdmin();
    // The capture starts after the window is up, so only messages from the trigger below are
    // checked.
    LogCapture log;
    ask.boxes.clear();
    // Without a bundling session the message item does nothing, and says nothing.
    item("mnuOptionsSendmessagetoBundling0")->trigger();
    Drain();
    EXPECT_TRUE(ask.boxes.isEmpty());
    // No logged line says "unhandled", so triggering the item with no bundling session is not
    // reported as unknown work.
    EXPECT_TRUE(LogCapture::lines().filter("unhandled").isEmpty());
}

// The manager's item runs the saved views' manager command, which sets the
// item's check and caption itself.
class MenusWithViewsTest : public MenusWindowTest {
protected:
    // The views part is wired as well, because the manager item runs its command.
    void SetUp() override
    {
        MenusWindowTest::SetUp();
        InstallViewsWiring(DefaultMainWindowHooks());
    }
};

TEST_F(MenusWithViewsTest, ManagerItemRunsTheManagersCommand)
{
    TfrmMain &w = startAdmin();
    ASSERT_FALSE(DataFolder.isEmpty());
    TMainViews *views = ViewsOf(w);
    ASSERT_NE(views, nullptr);
    // Returns the open folder and warehouse instead of asking the user which branch to manage.
    views->chooseManagedBranch = [](QWidget *, Connection &) { return ManagedBranch{DataFolder, CurrentWarehouse}; };
    QAction *manager = item("mnuOptionsManager");
    manager->trigger();
    Drain();
    // The first trigger turns manager rights on, stores the managed folder, and writes
    // DefaultLayout.ini there.
    EXPECT_TRUE(w.Settings.rights.ManagerRights);
    EXPECT_EQ(w.Settings.rights.ManagedDatabaseFolder, DataFolder);
    EXPECT_TRUE(manager->isChecked());
    EXPECT_EQ(manager->text(), ManagerItemCaption(w.Settings.rights));
    EXPECT_TRUE(QFileInfo::exists(DataFolder + "DefaultLayout.ini"));

    // The second trigger turns them off again and stores "0" under Manager in the Tarnwick ini
    // store.
    manager->trigger();
    Drain();
    EXPECT_FALSE(w.Settings.rights.ManagerRights);
    EXPECT_FALSE(manager->isChecked());
    EXPECT_EQ(IniStore::forKey("Tarnwick").readString("Manager", "Manager"), "0");
}

TEST_F(MenusWindowTest, RebuildRepairRebuildsTheOpenScheduleInPlaceAndReopensIt)
{
    TfrmMain &w = startAdmin();
    ASSERT_FALSE(DataFolder.isEmpty());
    Dataset &jobs = *w.Branches->session.adsSchedHeader;
    const int listed = jobs.recordCount();
    ASSERT_GT(listed, 0);
    const QString schedule = DataFolder + ScheduleFileName;
    // stat's inode number is 0 when the call fails, so ASSERT_NE catches a missing schedule file.
    auto inodeOf = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t inode = inodeOf(schedule);
    ASSERT_NE(inode, ino_t(0));
    item("mnuFileRebuildRepaircurrentdatabase")->trigger();
    Drain();
    // The safety copies lie beside the file, which stays where it was.
    const QStringList copies = QDir(DataFolder).entryList({"*_" + ScheduleFileName, "*Orig*"}, QDir::Files);
    EXPECT_GE(copies.size(), 2) << copies.join(", ").toStdString();
    // The same inode at the same path means the schedule file kept its place rather than being
    // swapped for another file.
    EXPECT_EQ(inodeOf(schedule), inode);
    EXPECT_TRUE(jobs.isOpen());
    // The job list is open again after the rebuild and holds as many rows as before.
    EXPECT_EQ(jobs.recordCount(), listed);
}

// --- launchers ---------------------------------------------------------------------------------

TEST_F(MenusWindowTest, ReportsGetsTheVisiblePositionOfTheFirstSortedColumn)
{
    TfrmMain &w = startAdmin();
    GridBandLayout &layout = schedule().layoutJob;
    // With no column sorted, the report is handed index -1 and order 0.
    layout.clearSorting();
    item("mnuFileReports")->trigger();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].sortIndex, -1);
    EXPECT_EQ(shown[0].sortOrder, 0);
    // The timers were paused while the report window showed and are running again once it
    // returned.
    EXPECT_TRUE(shown[0].timersPaused);
    EXPECT_FALSE(w.BackgroundPaused);

    // A hidden column before it does not count.
    const QVector<int> visible = layout.visibleColumns();
    ASSERT_GE(visible.size(), 4);
    layout.setColumnVisible(visible[0], false);
    layout.setColumnSortOrder(visible[3], GridSortOrder::Descending);
    layout.setColumnSortOrder(visible[2], GridSortOrder::Ascending);
    shown.clear();
    item("mnuFileReports")->trigger();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].sortIndex, 1);   // visible[2], now the second shown column
    EXPECT_EQ(shown[0].sortOrder, 1);
    // The global report window pointer is cleared once the window has returned.
    EXPECT_EQ(frmReport, nullptr);

    // Nothing while suspended or without a schedule.
    shown.clear();
    // While the schedule is suspended the Reports item opens nothing.
    w.ScheduleSuspended = true;
    item("mnuFileReports")->trigger();
    w.ScheduleSuspended = false;
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(MenusWindowTest, ReportsGetsWhatTheReportRunReadsOfTheMainWindow)
{
    TfrmMain &w = startAdmin();
    TMainSchedule &s = schedule();
    item("mnuFileReports")->trigger();
    ASSERT_EQ(shown.size(), 1);
    // The report context must mirror the main window's schedule, connection, layout, grouping,
    // dates and view options, since the report run reads them from it.
    const ReportContext c = shown[0].report;
    Connection *conn = s.session.aconTarnwick();
    ASSERT_TRUE(conn);
    EXPECT_TRUE(c.scheduleOpen);
    EXPECT_EQ(c.scheduleSettings.filePath, conn->settings().filePath);
    EXPECT_EQ(c.branchList, &s.session.aconLocations);
    EXPECT_EQ(c.gridLayout, &s.layoutJob);
    EXPECT_GE(c.gridCaptionLines, 1);
    EXPECT_EQ(c.DateGroupField, s.DateGroupField);
    EXPECT_EQ(c.ViewGroupByFabDate, s.ViewGroupByFabDate);
    EXPECT_EQ(c.ShowFabNotLoad, w.Settings.view.ShowFabNotLoad);
    EXPECT_EQ(c.jobQuery.DateFrom, w.DateFrom);
    EXPECT_EQ(c.jobQuery.DateTo, w.DateTo);
    EXPECT_EQ(c.jobQuery.view.IncludeShipped, s.ViewOptions.IncludeShipped);
    EXPECT_EQ(c.jobQuery.columns, s.session.JobGridColumns);
    EXPECT_EQ(c.SysAdminRights, w.Settings.rights.SysAdminRights);

    // The e-mail parameters and the report's branches open their windows.
    ASSERT_TRUE(c.selectReportBranches && c.showEmailParameters && c.UpdateMaterialDatabase);
    ask.boxes.clear();
    shown.clear();
    c.showEmailParameters();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].window, IntegrationWindowCaption(IntegrationWindow::EmailDefaults));
    c.selectReportBranches();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].window, "Report branches");

    // The material update runs with the last check's values: with no
    // version list read nothing is offered, but a stored version of 0 is
    // read from the material file and stored.
    const QString matl = folders.root() + "lumarest/Matl.mdb";
    // Builds a material file whose System table holds AdminVersion 7. The registry points
    // MatlDirFile at it with a stored version of 0.
    QDir().mkpath(folders.root() + "lumarest");
    {
        auto m = OpenSqlite(matl);
        m->execute("CREATE TABLE System (AdminVersion INTEGER)");
        m->execute("INSERT INTO System (AdminVersion) VALUES (7)");
    }
    {
        IniStore ini = IniStore::forKey(RegistryKeyName);
        ini.writeString("Report", "MatlDirFile", matl);
        ini.writeInteger("Report", "MatlAdminVersion", 0);
        ini.save();
    }
    LumarestDataVersion = 0;
    c.UpdateMaterialDatabase();
    EXPECT_TRUE(ask.boxes.isEmpty());
    // No box was raised, and the stored version now reads 7, the value from the material file.
    EXPECT_EQ(IniStore::forKey(RegistryKeyName).readInteger("Report", "MatlAdminVersion", -1), 7);
}

TEST_F(MenusWindowTest, TallyMailingWorksOnTheMainWindowsEmailParameters)
{
    TfrmMain &w = startAdmin();
    item("mnuFileReports")->trigger();
    ASSERT_EQ(shown.size(), 1);
    const ReportContext c = shown[0].report;
    // Both mail callbacks must be present, and the sending one exists exactly when this build can
    // send e-mail.
    ASSERT_TRUE(c.emailParametersToSend);
    ASSERT_EQ(bool(c.sendEmailWithAttachment), EmailSendingAvailable());
    ASSERT_TRUE(c.sendEmailWithAttachment) << "this build's mail library cannot send";

    // The reports read and write the main window's parameters.
    w.Settings.email = EmailSettings{};
    w.Settings.email.EmailName = QStringLiteral("Pat Lowry");
    w.Settings.email.EmailSendToCCChecked = true;
    w.Settings.email.DefaultSmtpHost = QStringLiteral("127.0.0.1");
    EXPECT_EQ(EmailValues().EmailName, "Pat Lowry");

    // The relay does not answer: the typed answers stay all the same.
    quint16 closedPort = 0;
    {
        // Listening on port 0 picks a free port. The server closes at the end of this block, so
        // that port refuses connections.
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        closedPort = s.serverPort();
    }
    SetSmtpConnectToForTests({":25:127.0.0.1:" + QString::number(closedPort)});
    const QString pdf = QDir(folders.root()).filePath("tally.pdf");
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The smallest file with a PDF header and end marker, so there is an attachment to send.
        f.write("%PDF-1.4\n%%EOF\n");
    }
    TfrmReport r(&w);
    r.setReportContext(c);
    ask.boxes.clear();
    // Queued answers: the sender's address, the first recipient, then Cancel for the next input
    // box.
    ask.inputs = {{true, "pat.lowry@example.com"}, {true, "first@example.com"}, {false, {}}};
    r.EmailTallyReport("Tarnwick Tally: test", "", pdf);
    SetSmtpConnectToForTests({});
    ASSERT_FALSE(ask.boxes.isEmpty());
    // The failure text, then the reason (the mail library's message).
    EXPECT_TRUE(ask.boxes.last().text.startsWith("The email was NOT successfully sent.\r\n"))
        << ask.boxes.last().text.toStdString();
    EXPECT_TRUE(ask.boxes.last().text.contains("connect", Qt::CaseInsensitive)) << ask.boxes.last().text.toStdString();
    // The typed address and recipient are kept after the failed send. The recipient is checked,
    // and CC is cleared even though it was set before.
    EXPECT_EQ(w.Settings.email.EmailAddress, "pat.lowry@example.com");
    EXPECT_EQ(w.Settings.email.EmailSendTo, "first@example.com");
    EXPECT_TRUE(w.Settings.email.EmailSendToChecked);
    EXPECT_FALSE(w.Settings.email.EmailSendToCCChecked);
    EXPECT_FALSE(SuppressErrorReports);

    // The parameters window opened to send shows Cancel and "Send" over the
    // window given; its Cancel answers false and still stores the boxes.
    QString exitCaption;
    bool cancelShown = false;
    QWidget *over = nullptr;
    // A zero-delay timer runs inside the parameters window's modal loop. It can therefore read
    // that window's controls, type a new name and press Cancel.
    QTimer::singleShot(0, [&] {
        TfrmEmailDefaults *d = frmEmailDefaults;
        ASSERT_TRUE(d);
        exitCaption = d->btnExit->text();
        cancelShown = !d->btnCancel->isHidden();
        over = d->parentWidget();
        d->edtName->setText("Pat Q. Lowry");
        d->btnCancel->click();
    });
    EXPECT_FALSE(c.emailParametersToSend(&r));
    EXPECT_EQ(exitCaption, "Send");
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(over, &r);
    // The show-Cancel flag is cleared after the window closes, so later openings show no Cancel.
    EXPECT_FALSE(EmailDefaultsShowCancel);
    EXPECT_EQ(w.Settings.email.EmailName, "Pat Q. Lowry");
}

TEST_F(MenusWindowTest, ScrapFromTheFileMenuStartsOnTheRightMonday)
{
    TfrmMain &w = startAdmin();
    // Pairs of "today" and the expected scrap start date.
    struct Day {
        QDate today, from;
    };
    // 12/14/2026 is a Monday.
    for (const Day &d : {Day{QDate(2026, 12, 14), QDate(2026, 12, 7)}, Day{QDate(2026, 12, 15), QDate(2026, 12, 14)},
                         Day{QDate(2026, 12, 20), QDate(2026, 12, 14)}}) {
        SCOPED_TRACE(d.today.toString(Qt::ISODate).toStdString());
        // The test clock is set to a time within the chosen day, so "today" is that date whatever
        // the real clock says.
        ScopedTestClock clock(DateSerialFromQDate(d.today) + 0.4);
        shown.clear();
        item("mnuFileScrap")->trigger();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].from, d.from);
        // The end date is the main window's DateTo, and the From label copies the main window's
        // label.
        EXPECT_EQ(shown[0].to, DateSerialToQDate(w.DateTo));
        EXPECT_EQ(shown[0].dateFromCaption, ViewOptionsOf(w)->lblDateFrom->text());
        EXPECT_FALSE(shown[0].oneJob);
        EXPECT_TRUE(shown[0].timersPaused);
        // The global scrap window pointer is cleared once the window has returned.
        EXPECT_EQ(frmScrap, nullptr);
    }
    EXPECT_FALSE(w.BackgroundPaused);
}

TEST_F(MenusWindowTest, ScrapForOneJobAndTheLaborTally)
{
    TfrmMain &w = startAdmin();
    const qint64 id = addJob("T-55", std::floor(w.DateFrom) + 1);
    reload();
    focus(id);
    editing().gridItem(RightsItem::PopUpScrapforthisjob)->trigger();
    ASSERT_EQ(shown.size(), 1);
    // The scrap window gets the focused job's trimmed JobID with the one-job box checked, over the
    // main window's whole date range.
    EXPECT_EQ(shown[0].scrapJob, "JM-T-55");
    EXPECT_TRUE(shown[0].oneJob);
    EXPECT_EQ(shown[0].from, DateSerialToQDate(w.DateFrom));
    EXPECT_EQ(shown[0].to, DateSerialToQDate(w.DateTo));

    struct Tally {
        QString job, project, company, number;
        bool paused = true;
        bool connected = false;
    } tally;
    // Replaces the report run and records what the tally window was given. It also records whether
    // the timers were paused and whether the global pointer named that window during the run.
    menus().windows.runLaborTally = [&](TfrmLaborTallyReport &r) {
        tally = {r.TallyJobID, r.TallyProjectName, r.TallyCompanyName, r.TallyJobNumber, w.BackgroundPaused, frmLaborTallyReport == &r};
        return true;
    };
    focus(id);
    editing().gridItem(RightsItem::PopUpViewLaborTallyReport)->trigger();
    EXPECT_EQ(tally.job, "JM-T-55");
    EXPECT_EQ(tally.project, "Menu Works");
    EXPECT_EQ(tally.company, "Acme Piping");
    EXPECT_EQ(tally.number, "T-55");
    EXPECT_FALSE(tally.paused);   // no timer pause
    EXPECT_TRUE(tally.connected);
    // The tally runs without pausing the timers, and the global pointer is cleared afterwards.
    EXPECT_EQ(frmLaborTallyReport, nullptr);
}

TEST_F(MenusWindowTest, TheLaborTallyReportWritesAndOpensItsPdf)
{
    TfrmMain &w = startAdmin();
    const qint64 id = addJob("T-56", std::floor(w.DateFrom) + 1);
    const qint64 empty = addJob("T-57", std::floor(w.DateFrom) + 1);
    reload();
    // One tally row for the job: 4.5 hours in section 5. The Welds area below gets 3 men.
    file()->execute("INSERT INTO LaborTally (JobID, SectionID, Qty, VantrelPartName, \"desc\", PiecePerHour, Hrs) "
                    "VALUES ('JM-T-56', 5, 12, 'W-2', 'Butt welds', 4, 4.5)");
    WarehouseSession &s = schedule().session;
    ASSERT_TRUE(s.aconMenPerArea.isOpen());
    s.aconMenPerArea.execute("UPDATE Men SET Men = 3 WHERE Area = 'Welds'");
    s.adsMenPerArea->requery();
    QStringList opened;
    const auto opener = TheReportFileOpener();
    // Records the path instead of opening the file, and reports success.
    TheReportFileOpener() = [&](const QString &path) { return opened << path, true; };

    focus(id);
    editing().gridItem(RightsItem::PopUpViewLaborTallyReport)->trigger();
    // The PDF is written to the program folder, named after the job's project with
    // "_LaborTally.pdf".
    const QString pdf = ProgramFolder + "Menu Works_LaborTally.pdf";
    EXPECT_EQ(opened, QStringList{pdf});
    EXPECT_EQ(frmLaborTallyReport, nullptr);
    const QString text = pdf_tools::LayoutText(pdf).simplified();
    EXPECT_TRUE(text.contains("Job: Menu Works")) << text.toStdString();
    // Worked case: 4.5 hours is shown as 4:30, and shared among 3 men it takes 1.5 hours, shown as
    // Welds 1:30.
    EXPECT_TRUE(text.contains("3 men to complete 4:30 hours requires: Welds 1:30")) << text.toStdString();
    EXPECT_TRUE(text.contains("Acme Piping"));

    opened.clear();
    focus(empty);
    editing().gridItem(RightsItem::PopUpViewLaborTallyReport)->trigger();
    // A job with no tally rows gets a box and no PDF is opened.
    EXPECT_EQ(ask.lastText(), "No Tally data to report");
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(frmLaborTallyReport, nullptr);
    // The real opener is put back for later tests.
    TheReportFileOpener() = opener;
}

TEST_F(MenusWindowTest, ExportToXlsLendsTheJobListAndGridToTheWindow)
{
    TfrmMain &w = startAdmin();
    XlsTransferWindowSetup lent;
    menus().windows.showAdminWindow = [&](AdminWindow, QWidget *) {
        // The transfer window's setup is copied while the window is "showing", because the command
        // clears it afterwards.
        lent = TheXlsTransferWindowSetup();
        return int(mrOk);
    };
    item("mnuFileExporttoXLS")->trigger();
    EXPECT_NE(lent.jobs, nullptr);
    EXPECT_NE(lent.tvJob, nullptr);
    EXPECT_EQ(lent.mainWindow, &w);
    EXPECT_EQ(TheXlsTransferWindowSetup().jobs, nullptr);  // taken back afterwards
    // The picker's copy notice has a handler, so it is not logged as unknown.
    EXPECT_TRUE(w.HasMessageWork(WM_PICKERFILECOPIED));
}

TEST_F(MenusWindowTest, AdminWindowsPauseTheTimersAndResumeUnlessSuspended)
{
    TfrmMain &w = startAdmin();
    struct Launch {
        const char *item;
        QString window;
    };
    const QList<Launch> launches{
        {"mnuFileExporttoXLS", AdminWindowCaption(AdminWindow::XlsTransfer)},
        {"mnuFileDriverManagement", AdminWindowCaption(AdminWindow::Drivers)},
        {"mnuOptionsEmailParameters", IntegrationWindowCaption(IntegrationWindow::EmailDefaults)},
    };
    for (bool suspended : {false, true}) {
        for (const Launch &l : launches) {
            SCOPED_TRACE(std::string(l.item) + (suspended ? " suspended" : ""));
            shown.clear();
            // The timers are paused before each launch. After the window returns they are running
            // again, unless the schedule was marked suspended, in which case they stay paused.
            w.PauseBackgroundTimers(true);
            w.ScheduleSuspended = suspended;
            item(l.item)->trigger();
            w.ScheduleSuspended = false;
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0].window, l.window);
            EXPECT_TRUE(shown[0].timersPaused);
            EXPECT_EQ(w.BackgroundPaused, suspended);
        }
    }

    // The folder change runs without a timer pause.
    shown.clear();
    w.PauseBackgroundTimers(true);
    // The folder-change window is shown with the timers running.
    item("mnuFileAdjustJOBfilelocationsglobally")->trigger();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].window, AdminWindowCaption(AdminWindow::FolderChange));
    EXPECT_FALSE(shown[0].timersPaused);
}

TEST_F(MenusWindowTest, CommandsThatNeedAScheduleDoNothingWithoutOne)
{
    TfrmMain &w = startAdmin();
    // The schedule is closed, so no command below has a schedule to act on.
    w.Branches->session.CloseJobDatabase(DataFolder, ScheduleFileName);
    Drain();
    ASSERT_FALSE(w.Branches->session.scheduleConnected());
    for (const char *name : {"mnuFileReports", "mnuFileExporttoXLS", "mnuFileScrap", "mnuFileDriverManagement",
                             "mnuFileAdjustJOBfilelocationsglobally", "mnuFileWarninglevelofPipeScrapPercent"})
        item(name)->trigger();
    editing().findJob();
    EXPECT_TRUE(shown.isEmpty());
    // No window was shown and no input box was asked, Find Job's search box included.
    EXPECT_TRUE(ask.asked.isEmpty());
}

TEST_F(MenusWindowTest, BranchUpdateShowsItsInstructionsFirst)
{
    startAdmin();
    item("mnuFileUpdateWarehouseSelection")->trigger();
    Drain();
    ASSERT_FALSE(ask.boxes.isEmpty());
    // The instructions box comes before the window opens.
    EXPECT_EQ(ask.boxes.first().caption, "INSTRUCTIONS");
    EXPECT_EQ(ask.boxes.first().text,
              "This screen allows you to edit an Installation file named \"LocationsInit.mdb\"\r\n"
              "Be sure to update the Version number if changes are made.\r\n"
              "Although this file can be sent to a user to update their Branches table, it is normally included "
              "in the TarnwickSetup.EXE");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].window, AdminWindowCaption(AdminWindow::BranchUpdate));
    // The branch opens again afterwards.
    EXPECT_TRUE(window->Branches->session.scheduleConnected());
}

TEST_F(MenusWindowTest, AdminWindowsAreHandedTheMainWindowsData)
{
    TfrmMain &w = startAdmin();
    WarehouseSession &s = w.Branches->session;
    UserWindowSetup user;
    UsersWindowSetup users;
    DriversWindowSetup drivers;
    FolderChangeWindowSetup folders;
    // Copies each setup while its window is "showing". For the user window it also replaces the
    // details, as if the user had edited them before closing.
    menus().windows.showAdminWindow = [&](AdminWindow win, QWidget *) {
        if (win == AdminWindow::User) {
            user = TheUserWindowSetup();
            // The window closed with other details.
            TheUserWindowSetup().details = {"Robin Vale ", "555-0199", "robin@example.com", "Yard"};
        }
        if (win == AdminWindow::Users)
            users = TheUsersWindowSetup();
        if (win == AdminWindow::Drivers)
            drivers = TheDriversWindowSetup();
        if (win == AdminWindow::FolderChange)
            folders = TheFolderChangeWindowSetup();
        return int(mrOk);
    };
    item("mnuOptionsChangeusername")->trigger();
    EXPECT_EQ(user.details.CurrentUserName, "Pat Lowry");
    EXPECT_EQ(user.details.CurrentUserPhone, "555-0100");
    // The user window is handed a callable that reports the global DialogsForcedClosed flag as it
    // is when called.
    ASSERT_TRUE(user.dialogsForcedClosed);
    DialogsForcedClosed = true;
    EXPECT_TRUE(user.dialogsForcedClosed());
    DialogsForcedClosed = false;
    // The details came back, untrimmed, and the session rows follow the new name.
    EXPECT_EQ(w.Settings.user.CurrentUserName, "Robin Vale ");
    EXPECT_EQ(w.Settings.user.CurrentUserLocation, "Yard");
    EXPECT_EQ(item("mnuOptionsChangeusername")->text(), "Change user details (currently: Robin Vale )");
    auto c = file();
    EXPECT_EQ(c->scalar("SELECT count(*) FROM Users WHERE UserName='Pat Lowry'").toInt(), 0);
    EXPECT_EQ(c->scalar("SELECT count(*) FROM Users WHERE UserName='Robin Vale '").toInt(), 1);
    // The user window's setup is reset to empty details after the window returns.
    EXPECT_EQ(TheUserWindowSetup().details, UserWindowDetails());

    item("mnuFileViewUsers")->trigger();
    // The users window gets the session's user list and the schedule's full path as its caption,
    // with system admin rights off for this user.
    EXPECT_EQ(users.users, s.adsUsers);
    EXPECT_EQ(users.caption, DataFolder + ScheduleFileName);
    EXPECT_FALSE(users.sysAdminRights);
    // The users window's setup is cleared once that window returns.
    EXPECT_EQ(TheUsersWindowSetup().users, nullptr);

    item("mnuFileDriverManagement")->trigger();
    EXPECT_EQ(drivers.drivers, s.adsDrivers);
    item("mnuFileAdjustJOBfilelocationsglobally")->trigger();
    // The folder-change window gets the schedule connection and the main window, and the
    // connection is cleared afterwards.
    EXPECT_EQ(folders.connection, s.aconTarnwick());
    EXPECT_EQ(folders.mainWindow, &w);
    EXPECT_EQ(TheFolderChangeWindowSetup().connection, nullptr);
}

TEST_F(MenusWindowTest, UserWindowsOpenThroughTheSessionHooks)
{
    startAdmin();
    ASSERT_TRUE(RightsOf(*window));
    UserSessionHooks &h = RightsOf(*window)->sessions->hooks;
    // Both session hooks must be set before they are called.
    ASSERT_TRUE(h.showUserWindow && h.showUsersWindow);
    h.showUserWindow();
    h.showUsersWindow("SQL: x + y");
    // The two session hooks open the User and Users windows through the same recording hook.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].window, AdminWindowCaption(AdminWindow::User));
    EXPECT_EQ(shown[1].window, AdminWindowCaption(AdminWindow::Users));

    // The session's purge and crew hooks reach their File items.
    WarehouseSessionHooks &sh = window->Branches->session.hooks;
    // The session's hooks set the purge item's visibility and the crew item's caption and enabled
    // state on the File menu.
    sh.purgeItemVisible(true);
    EXPECT_TRUE(item("mnuFilePurgeolddata")->isVisible());
    sh.menPerAreaItem("Men Per Area (missing MenPerArea.mdb)", false);
    EXPECT_EQ(item("mnuFileMenPerArea")->text(), "Men Per Area (missing MenPerArea.mdb)");
    EXPECT_FALSE(item("mnuFileMenPerArea")->isEnabled());
}

// --- SQL Import ----------------------------------------------------------------------------------

TEST_F(MenusWindowTest, SqlImportAsksOncePerRunAndKeepsNoAnswer)
{
    RightsSettings r;
    r.SysAdminRights = true;
    TfrmMain &w = startAs(r);
    // '%' and '!' are in neither base64 (the stored hashes) nor a temporary
    // name, so the answer cannot turn up in a file or a log line by chance.
    setSite(SiteSection::Passwords, SitePassword::SqlImport, HashPassword("q%z!v"));
    LogCapture log;

    // Cancel and a wrong answer open nothing.
    ask.inputs.push_back({false, {}});
    item("mnuOptionsSQLImport")->trigger();
    ask.inputs.push_back({true, "q%z"});
    item("mnuOptionsSQLImport")->trigger();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_FALSE(SqlImportUnlocked);
    ASSERT_EQ(ask.asked.size(), 2);
    EXPECT_EQ(ask.asked[0].caption, "SQL Import Password");
    EXPECT_EQ(ask.asked[0].prompt, "Enter password to open SQL import");
    // The password box is masked.
    EXPECT_TRUE(ask.asked[0].masked);

    // The right one, in any case, opens it; then it is not asked again.
    ask.inputs.push_back({true, "Q%Z!V"});
    w.ScheduleSuspended = true;
    item("mnuOptionsSQLImport")->trigger();
    w.ScheduleSuspended = false;
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].window, AdminWindowCaption(AdminWindow::SqlImport));
    EXPECT_TRUE(shown[0].timersPaused);
    // The timers resume after the window returns even though the schedule was marked suspended,
    // unlike the launchers tested above.
    EXPECT_FALSE(w.BackgroundPaused);   // resumed even while suspended
    EXPECT_TRUE(SqlImportUnlocked);
    item("mnuOptionsSQLImport")->trigger();
    EXPECT_EQ(shown.size(), 2);
    // With the flag set, the second trigger opens the window without a third password box; the
    // three boxes are the two earlier ones and the accepted one.
    EXPECT_EQ(ask.asked.size(), 3);

    // Neither the log nor any file of the run holds the answer.
    w.close();
    Drain();
    for (const QString &line : LogCapture::lines())
        EXPECT_FALSE(line.contains("q%z!v", Qt::CaseInsensitive)) << line.toStdString();
    QDirIterator it(folders.root(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Each file's bytes are lowercased, so any case of the answer would be found.
        EXPECT_FALSE(f.readAll().toLower().contains("q%z!v")) << f.fileName().toStdString();
    }
}

TEST_F(MenusWindowTest, SqlImportWithoutAStoredPasswordStaysShut)
{
    startAdmin();
    // With no stored hash in Site.ini, even a typed answer leaves SQL Import shut.
    ask.inputs.push_back({true, "qzv"});
    item("mnuOptionsSQLImport")->trigger();
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_FALSE(SqlImportUnlocked);
}

// --- Find Job ------------------------------------------------------------------------------------

TEST_F(MenusWindowTest, FindJobFocusesADisplayedJob)
{
    TfrmMain &w = startAdmin();
    const qint64 first = addJob("F-100", std::floor(w.DateFrom) + 1);
    const qint64 quoted = addJob("O'Brien-7", std::floor(w.DateFrom) + 2);
    reload();
    focus(first);
    ASSERT_EQ(schedule().FocusedJobId(), first);

    // A number with an apostrophe is found among the displayed jobs and gets the focus, with no
    // message box.
    ask.inputs.push_back({true, "O'Brien-7"});
    editing().findJob();
    Drain();
    EXPECT_EQ(schedule().FocusedJobId(), quoted);
    // The grid's focused row maps back to the job's row in the list.
    EXPECT_EQ(tv().sourceRowOf(tv().focusedVisibleRow()), list().rowOfId(quoted));
    EXPECT_TRUE(ask.boxes.isEmpty());
    ASSERT_EQ(ask.asked.size(), 1);
    EXPECT_EQ(ask.asked[0].caption, "Search");
    EXPECT_EQ(ask.asked[0].prompt, "Enter Job Number to find");

    // Cancel does nothing.
    ask.inputs.push_back({false, {}});
    editing().findJob();
    Drain();
    EXPECT_EQ(schedule().FocusedJobId(), quoted);
    EXPECT_TRUE(ask.boxes.isEmpty());
}

TEST_F(MenusWindowTest, FindJobOutsideTheDatesAnswersWithItsDates)
{
    TfrmMain &w = startAdmin();
    const qint64 shownJob = addJob("F-200", std::floor(w.DateFrom) + 1);
    // Both jobs lie after DateTo, so neither is displayed. O'Brien-9 is done and was shipped three
    // days after its fab date.
    const double later = std::floor(w.DateTo) + 40;
    addJob("O'Brien-9", later, /*done*/ true, later + 3);
    addJob("F-301", later + 7);
    reload();
    focus(shownJob);

    struct Case {
        QString number;
        int answer;
        // The answer is queued before the number. It is used only if the "search the entire
        // database?" question is asked.
        QStringList texts;   // "caption: text" of the boxes
    };
    const QString fab = ShortDateText(later);
    const QList<Case> cases{
        {"O'Brien-9", IDYES,
         {"Not Found: The Job Number O'Brien-9 was not found in the displayed jobs.\r\n"
          "Do you wish to search the entire database?",
          "Job Found: Found job O'Brien-9 with a Fab date of " + fab + "\r\nwhich is flagged as Done"
              " and is flagged as shipped on " + ShortDateText(later + 3)}},
        {"F-301", IDYES,
         {"Not Found: The Job Number F-301 was not found in the displayed jobs.\r\n"
          "Do you wish to search the entire database?",
          "Job Found: Found job F-301 with a Fab date of " + ShortDateText(later + 7)}},
        {"Z-1", IDYES,
         {"Not Found: The Job Number Z-1 was not found in the displayed jobs.\r\n"
          "Do you wish to search the entire database?",
          "Not Found: The Job Number Z-1 was not found in the database."}},
        {"F-301", IDNO,
         {"Not Found: The Job Number F-301 was not found in the displayed jobs.\r\n"
          "Do you wish to search the entire database?"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number.toStdString());
        ask.boxes.clear();
        ask.answers.push_back(c.answer);
        ask.inputs.push_back({true, c.number});
        editing().findJob();
        Drain();
        QStringList texts;
        for (const PromptRequest &b : ask.boxes)
            texts << b.caption + ": " + b.text;
        // The texts are joined with " | ", so a failure shows the whole sequence of boxes.
        EXPECT_EQ(texts.join(" | ").toStdString(), c.texts.join(" | ").toStdString());
        // The focus stays.
        EXPECT_EQ(schedule().FocusedJobId(), shownJob);
    }
}

// --- scrap level and the shared setting ------------------------------------------------------------

TEST_F(MenusWindowTest, ScrapWarningLevel)
{
    startAdmin();
    WarehouseSession &s = window->Branches->session;
    const int before = s.PipeScrapWarningPercent;
    QAction *a = item("mnuFileWarninglevelofPipeScrapPercent");
    struct Case {
        bool accept;
        QString value;
    };
    // 0, a negative number, a non-number and Cancel change nothing.
    for (const Case &c : {Case{true, "0"}, Case{true, "-4"}, Case{true, "abc"}, Case{false, "15"}}) {
        SCOPED_TRACE(c.value.toStdString());
        ask.inputs.push_back({c.accept, c.value});
        a->trigger();
        EXPECT_EQ(s.PipeScrapWarningPercent, before);
        EXPECT_EQ(a->text(), "Warning level of Pipe Scrap Percent");
        EXPECT_EQ(VarToIntDef(systemValue("MaxPipeScrapPercentWarning")), VarToIntDef(QVariant()));
    }
    ASSERT_FALSE(ask.asked.isEmpty());
    // The box's caption and prompt are checked as the command shows them, and the box is prefilled
    // with the current percentage.
    EXPECT_EQ(ask.asked[0].caption, "Enter 10 for 10%");
    EXPECT_EQ(ask.asked[0].prompt, "Enter  level for warning of bad scrap percentage");
    EXPECT_EQ(ask.asked[0].prefill, QString::number(before));

    ask.inputs.push_back({true, "15"});
    a->trigger();
    EXPECT_EQ(s.PipeScrapWarningPercent, 15);
    // An accepted 15 is set in the session, added to the caption as "(15%)", and stored in the
    // system table.
    EXPECT_EQ(a->text(), "Warning level of Pipe Scrap Percent (15%)");
    EXPECT_EQ(VarToIntDef(systemValue("MaxPipeScrapPercentWarning")), 15);
}

TEST_F(MenusWindowTest, SendDataSettingFollowsTheCheck)
{
    startAdmin();
    // The item starts unchecked, and each trigger writes the new check to system.SendToTarnwick.
    QAction *a = item("mnuOptionsLumarestdefaultstosenddata");
    EXPECT_FALSE(a->isChecked());
    a->trigger();
    EXPECT_TRUE(VarToBoolDef(systemValue("SendToTarnwick")));
    a->trigger();
    EXPECT_FALSE(VarToBoolDef(systemValue("SendToTarnwick")));

    // Another copy's change shows after the next load.
    file()->execute("UPDATE system SET SendToTarnwick = 1");
    reload();
    EXPECT_TRUE(a->isChecked());
}

// --- Help ------------------------------------------------------------------------------------------

TEST_F(MenusWindowTest, HelpItems)
{
    startAdmin();
    // The IT phone number is read from the Support section of Site.ini.
    setSite(SiteSection::Support, "ITPhone", "555-0199");
    item("mnuHelpHelpContents")->trigger();
    item("mnuHelpechnicalSupport")->trigger();
    // The two help items open these help topics, in this order.
    EXPECT_EQ(helpTopics, QStringList({"Welcome.htm", "Technical_Support.htm"}));
    item("mnuHelpTechnicalBrennvikITphone")->trigger();
    ASSERT_FALSE(ask.boxes.isEmpty());
    EXPECT_EQ(ask.boxes.last().caption, "Phone Brennvik IT");
    EXPECT_EQ(ask.boxes.last().text, "Brennvik IT support: 555-0199");
    // Without a number the box says where the number belongs.
    setSite(SiteSection::Support, "ITPhone", "");
    item("mnuHelpTechnicalBrennvikITphone")->trigger();
    EXPECT_EQ(ask.boxes.last().caption, "Phone Brennvik IT");
    EXPECT_EQ(ask.boxes.last().text.toStdString(),
              ("Brennvik IT support: no telephone number is set.\r\n\r\nThe number is the value ITPhone in the "
               "section [Support] of " + SiteSettings().filePath() + ".").toStdString());
    // The About item shows the About box once.
    item("mnuHelpAbout")->trigger();
    EXPECT_EQ(aboutBoxes, 1);
}

// --- the commands of other parts -----------------------------------------------------------------

TEST_F(MenusWindowTest, AllowBundlingReappliesTheRights)
{
    TfrmMain &w = startAdmin();
    ASSERT_FALSE(w.lblPriority->isHidden());
    // The check is stored both in the window's settings and in the session's options.
    item("mnuFileAllowBundling")->trigger();
    EXPECT_TRUE(w.Settings.options.BundlingAllowed);
    EXPECT_TRUE(w.Branches->session.options.BundlingAllowed);
    // The priority buttons go while bundling is allowed, and so does the crew label.
    EXPECT_TRUE(w.lblPriority->isHidden());
    EXPECT_TRUE(w.lblMenValues->isHidden());
    item("mnuFileAllowBundling")->trigger();
    EXPECT_FALSE(w.lblPriority->isHidden());
}

TEST_F(MenusWindowTest, DatabaseSelectionShowsTheBranchesWindowAndReopens)
{
    TfrmMain &w = startAdmin();
    // Drain lets the branch reopen after the Branches window returns. The window is shown with the
    // timers paused, and afterwards the schedule is connected and the timers are running.
    item("mnuFileDatabaseSelection")->trigger();
    Drain();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].window, AdminWindowCaption(AdminWindow::Branches));
    EXPECT_TRUE(shown[0].timersPaused);
    EXPECT_TRUE(w.Branches->session.scheduleConnected());
    EXPECT_FALSE(w.BackgroundPaused);
}

// The windows over the server's own tables say once, on a file branch, that
// they are for a server schedule, open nothing, and leave the program free to
// close by the Terminate.xxx countdown.
TEST_F(MenusWindowTest, ServerOnlyWindowsOnAFileBranchSaySoOnce)
{
    InstallQuilloProjectsWiring(DefaultMainWindowHooks());
    RightsSettings r;
    r.AdminRights = true;
    r.SysAdminRights = true;
    TfrmMain &w = startAs(r);
    // The Quillo projects part is created by hand if the wiring left none, so its item has a
    // handler.
    if (!QuilloProjectsOf(w))
        new TMainQuilloProjects(w);
    ASSERT_FALSE(IsSqlServer);
    int opened = 0;
    // Counts any admin window a command tries to show.
    menus().windows.showAdminWindow = [&](AdminWindow, QWidget *) {
        ++opened;
        return int(mrOk);
    };
    struct Case {
        const char *item;
        QString caption, text;
    };
    const Case cases[] = {
        {"mnuFileWarehouseSQLsettings", "Warehouse SQL settings",
         "Warehouse SQL settings apply to a server schedule only."},
        {"mnuFileProjectsonQuilloserver", "Quillo Projects on Quillo server",
         "Quillo Projects on Quillo server apply to a server schedule only."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        ask.boxes.clear();
        item(c.item)->trigger();
        Drain();
        // Two drains around a short wait let deferred work run. The single box and the empty list
        // of open dialogs then hold after it.
        QTest::qWait(50);
        Drain();
        ASSERT_EQ(ask.boxes.size(), 1);
        EXPECT_EQ(ask.boxes[0].caption, c.caption);
        EXPECT_EQ(ask.boxes[0].text, c.text);
        EXPECT_TRUE(TBaseDialog::openDialogs().isEmpty());
    }
    EXPECT_EQ(opened, 0);
    // The server projects window was never created, and the timers were not left paused.
    EXPECT_TRUE(QuilloProjectsOf(w)->frmServerProjects.isNull());
    EXPECT_FALSE(w.BackgroundPaused);

    SharedExe = true;
    // A Terminate.xxx file is written in the program folder of a shared executable. Two timer
    // ticks then leave the window terminating and hidden, so the earlier boxes did not hold it
    // open.
    folders.writeFile(folders.programFolder() + "Terminate.xxx", "5\r\n");
    w.TerminateTimerTimer();
    w.TerminateTimerTimer();
    Drain();
    EXPECT_TRUE(w.Terminating);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MenusWindowTest, GridEditingOptionsReachTheGrid)
{
    TfrmMain &w = startAdmin();
    // Incremental search follows its item for an administrator.
    QAction *inc = item("mnuOptionsIncSearch");
    // The item is unchecked first, so the trigger turns incremental search on, both in the
    // settings and on the grid; a second trigger turns it off on the grid.
    inc->setChecked(false);
    inc->trigger();
    EXPECT_TRUE(w.Settings.options.AdminIncSearch);
    EXPECT_TRUE(tv().incrementalSearch());
    inc->trigger();
    EXPECT_FALSE(tv().incrementalSearch());

    // Multi-day distribution off hides the grid's multi-day item.
    item("mnuOptionsAllowMultipleDayDistribution")->trigger();
    Drain();
    EXPECT_FALSE(w.Settings.options.AllowMultipleDayDistribution);
    EXPECT_FALSE(editing().gridItem(RightsItem::PopUpManageMultiple)->isVisible());
}
