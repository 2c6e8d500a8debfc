#pragma once
// The File, Options and Help menus of the main window, item by item, and the
// commands they run: the launchers that open the windows of the reports,
// administration and integration parts, the scrap warning level, Find Job
// and the Help items; and the grid menu's two launchers (scrap for the job,
// its labor tally report).
//
// Each item is a QAction named after its handler's stem (mnuFileReports for
// mnuFileReportsClick), so the rights rules reach it by name.

#include "admin/AdminServices.h"
#include "integrations/IntegrationServices.h"
#include "reports/ReportContext.h"
#include "reports/ScrapFrm.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class Connection;
class QAction;
class QMenu;
class TBaseDialog;
class TfrmLaborTallyReport;
class TfrmMain;
class TMainSchedule;
class WarehouseSession;
struct MainWindowHooks;

// The SQL Import password was accepted once in this run.
extern bool SqlImportUnlocked;

// True when the answer, in lower case, is the SQL Import password of the site
// file (ProgramFolder + "Site.ini", or siteFile when given). No entry never
// matches.
bool CheckSqlImportPassword(const QString &answer, const QString &siteFile = QString());

// The menus' item names in their order (the separators included).
// Find Job's search of the entire database: the answer for the first row of
// JobHeader with the job number, whatever its warehouse ("Found job ..."),
// or empty when no row has it. Raises DbError when the table cannot be read.
QString FindJobInDatabase(Connection &c, const QString &columns, const QString &jobNumber,
                          const QString &dateGroupField);

const QStringList &FileMenuOrder();
const QStringList &OptionsMenuOrder();
const QStringList &HelpMenuOrder();

// How the launchers show the other parts' windows; each defaults to the real
// window (tests put recorders in their place).
struct MenuWindowHooks {
    // A window of the reports part, modally; its result.
    std::function<int(TBaseDialog &)> showReportWindow;
    // The labor tally report of the prepared window.
    std::function<bool(TfrmLaborTallyReport &)> runLaborTally;
    std::function<int(AdminWindow, QWidget *)> showAdminWindow;
    std::function<int(IntegrationWindow, QWidget *)> showIntegrationWindow;
    // The e-mail parameters window opened by the tally mailing to send (its
    // Cancel shown); true unless it was cancelled.
    std::function<bool(QWidget *)> showEmailParametersToSend;
    // The branches window choosing the multiple-warehouse report's branches.
    std::function<void(QWidget *)> showReportBranches;
    std::function<void()> checkForProgramUpdate;
    // Help > "Install latest version" (asks first).
    std::function<void()> installLatestVersion;
    // A help topic page; false when it could not be shown.
    std::function<bool(const QString &topicPage)> showHelpTopic;
    std::function<void()> showAboutBox;
};

namespace MenuTexts {
inline const QString ScrapLevelCaption = QStringLiteral("Warning level of Pipe Scrap Percent");
inline const QString ScrapLevelInputCaption = QStringLiteral("Enter 10 for 10%");
inline const QString ScrapLevelPrompt = QStringLiteral("Enter  level for warning of bad scrap percentage");
inline const QString FindCaption = QStringLiteral("Search");
inline const QString FindPrompt = QStringLiteral("Enter Job Number to find");
inline const QString NotFoundCaption = QStringLiteral("Not Found");
inline const QString JobFoundCaption = QStringLiteral("Job Found");
inline const QString SqlImportCaption = QStringLiteral("SQL Import Password");
inline const QString SqlImportPrompt = QStringLiteral("Enter password to open SQL import");
inline const QString InstructionsCaption = QStringLiteral("INSTRUCTIONS");
inline const QString ItPhoneCaption = QStringLiteral("Phone Brennvik IT");
inline const QString ItPhonePrefix = QStringLiteral("Brennvik IT support: ");
inline const QString ItPhoneNotSet =
    QStringLiteral("no telephone number is set.\r\n\r\nThe number is the value ITPhone in the section [Support] of %1.");
inline const QString ScrapProgress = QStringLiteral("Scrap Data");
inline const QString DriversProgress = QStringLiteral("Drivers Data");
inline const QString WarehouseSqlCaption = QStringLiteral("Warehouse SQL settings");
inline const QString WarehouseSqlServerOnly = QStringLiteral("Warehouse SQL settings apply to a server schedule only.");
} // namespace MenuTexts

// "Warning level of Pipe Scrap Percent (<n>%)".
QString ScrapLevelItemCaption(int percent);
// The text of the branch update window's instructions.
QString BranchUpdateInstructions();

class TMainMenus : public QObject {
    Q_OBJECT
public:
    explicit TMainMenus(TfrmMain &main);
    ~TMainMenus() override;

    TfrmMain &main;
    MenuWindowHooks windows;

    // The item of a menu by name (ignoring case); null when none.
    QAction *item(const QString &name) const;

    // --- File ---------------------------------------------------------------------------
    void mnuFileReportsClick();
    void mnuFileWarehouseSQLsettingsClick();
    void mnuFileDatabaseSelectionClick();
    void mnuFileUpdateWarehouseSelectionClick();
    void mnuFileExportToXLSClick();
    void mnuFileWarninglevelofPipeScrapPercentClick();
    void mnuFileScrapClick();
    void mnuFileDriverManagementClick();
    void mnuFileAdjustJOBfilelocationsgloballyClick();
    void mnuFileProgramUpdateCheckClick();
    void mnuFileAllowBundlingClick();
    // --- grid menu launchers -----------------------------------------------------------
    void mnuPopUpScrapforthisjobClick();
    void mnuPopUpViewLaborTallyReportClick();
    // --- Options --------------------------------------------------------------------------
    void mnuOptionsLumarestdefaultstosenddataClick();
    void mnuOptionsEmailParametersClick();
    void mnuOptionsSQLImportClick();
    // "Keep ratio of Operations, Hours, && Pieces when editing" (not stored).
    bool KeepRatio() const;
    // --- Help -----------------------------------------------------------------------------
    void mnuHelpHelpContentsClick();
    void mnuHelpechnicalSupportClick();
    void mnuHelpTechnicalBrennvikITphoneClick();
    void mnuHelpAboutClick();
    void mnuHelpInstalllatestversionClick();

    // The F key in the grid.
    void FindJobByNumber();

    // The check marks from the settings and the items the marker files
    // decide (once both were read at creation).
    void SettingsLoaded();

private:
    void createItems();
    void orderMenus();
    void connectItems();
    void wireHooks();
    QAction *add(QMenu *menu, const QString &name, const QString &caption, bool checkable = false);
    QAction *separator(QMenu *menu, const QString &name);
    // The launcher pattern around a window: hourglass while it is prepared,
    // timers paused, show, timers resumed unless the schedule is suspended
    // (always when resumeAlways).
    void launch(const std::function<void()> &show, bool resumeAlways = false);
    template <typename W, typename Prepare>
    int showReportWindow(Prepare prepare);
    int showAdmin(AdminWindow window);
    bool scheduleOpen() const;
    WarehouseSession *session() const;
    TMainSchedule *schedule() const;
    ScrapWindowSetup scrapSetup() const;   // what the scrap window gets from the main window
    // What the reports window reads of the main window.
    ReportContext reportContext(int sortIndex, int sortOrder) const;
    void fixWarehousesRows();
    void reopenBranchesAndOpen(bool open);

    QHash<QString, QAction *> m_items;   // lower-case names
    bool m_warehousesShowing = false;
};

// Makes every main window created from these hooks own a TMainMenus (object
// name "Menus"). Install after the rights and grid editing wiring.
void InstallMenusWiring(MainWindowHooks &hooks);
// The window's menu part (null when not installed).
TMainMenus *MenusOf(TfrmMain &main);
