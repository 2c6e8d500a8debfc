#pragma once
// Which menu items, buttons and grid options each rights level may see, as
// data: one table of rules, each naming its target by object name (matched
// ignoring case), the moment it is applied and a condition over the rights,
// the session modes, the store and a few options.
//
// The rules reach every QAction and QWidget of the main window that carries
// the name, whoever created it; an item that does not exist (its part not
// wired, as in some tests) is skipped, so each part only has to create its
// item under the name below. Objects inside
// another window (a dialog owned by the main window) are never touched: the
// multi-day dialog's menu reuses some of the grid menu's names.

#include <QList>
#include <QString>

#include <functional>

class QObject;
struct UserSettings;

// Object names of the items the rules reach.
namespace RightsItem {
// File menu.
inline const QString FileMenPerArea = QStringLiteral("mnuFileMenPerArea");
inline const QString FileRecurringEvent = QStringLiteral("mnuFileRecurringEvent");
inline const QString FileImportTK1 = QStringLiteral("mnuFileImportTK1");
inline const QString FileDashAboveUpdateCheck = QStringLiteral("mnuFileDashAboveUpdateCheck");
inline const QString FileProgramUpdateCheck = QStringLiteral("mnuFileProgramUpdateCheck");
inline const QString FileAllowBundling = QStringLiteral("mnuFileAllowBundling");
inline const QString FileWarninglevelofPipeScrapPercent = QStringLiteral("mnuFileWarninglevelofPipeScrapPercent");
inline const QString FileUpdateWarehouseSelection = QStringLiteral("mnuFileUpdateWarehouseSelection");
inline const QString FileAutoCopy = QStringLiteral("mnuFileAutoCopy");
inline const QString FileSetFabShippedDateGrouping = QStringLiteral("mnuFileSetFabShippedDateGrouping");
inline const QString FileAdjustJOBfilelocationsglobally = QStringLiteral("mnuFileAdjustJOBfilelocationsglobally");
inline const QString FileBackup = QStringLiteral("mnuFileBackup");
inline const QString FileRebuildRepaircurrentdatabase = QStringLiteral("mnuFileRebuildRepaircurrentdatabase");
inline const QString FileDashAboveRebuild = QStringLiteral("mnuFileDashAboveRebuild");
inline const QString FileDashAboveRequests = QStringLiteral("mnuFileDashAboveRequests");
inline const QString FileExitRequest = QStringLiteral("mnuFileExitRequest");
inline const QString FileLeaveONrequest = QStringLiteral("mnuFileLeaveONrequest");
inline const QString FileViewUsers = QStringLiteral("mnuFileViewUsers");
inline const QString FileDriverManagement = QStringLiteral("mnuFileDriverManagement");
inline const QString FileWarehouseSQLsettings = QStringLiteral("mnuFileWarehouseSQLsettings");
// View menu.
inline const QString ViewGroupbyFabDate = QStringLiteral("mnuViewGroupbyFabDate");
inline const QString ViewGroupByShipDate = QStringLiteral("mnuViewGroupByShipDate");
inline const QString ViewShowPriority = QStringLiteral("chkViewShowPriority");
inline const QString ViewShowDone = QStringLiteral("chkViewShowDone");
inline const QString ViewShowToDo = QStringLiteral("chkViewShowToDo");
// Options menu.
inline const QString OptionsKeepratio = QStringLiteral("mnuOptionsKeepratio");
inline const QString OptionsLumarestdefaultstosenddata = QStringLiteral("mnuOptionsLumarestdefaultstosenddata");
inline const QString OptionsAllowMultipleDayDistribution = QStringLiteral("mnuOptionsAllowMultipleDayDistribution");
inline const QString OptionsAutomaticallyaddweeklyTruckRun = QStringLiteral("mnuOptionsAutomaticallyaddweeklyTruckRun");
inline const QString OptionsEditingCapabilities = QStringLiteral("mnuOptionsEditingCapabilities");
inline const QString OptionsManagerofaDriver = QStringLiteral("mnuOptionsManagerofaDriver");
inline const QString OptionsAssociateCapabilities = QStringLiteral("mnuOptionsAssociateCapabilities");
inline const QString OptionsAdministrativeCapabilities = QStringLiteral("mnuOptionsAdministrativeCapabilities");
inline const QString OptionsSystemAdministrativeCapabilities =
    QStringLiteral("mnuOptionsSystemAdministrativeCapabilities");
inline const QString OptionsPLCAdminstrator = QStringLiteral("mnuOptionsPLCAdminstrator");
inline const QString OptionsManager = QStringLiteral("mnuOptionsManager");
inline const QString OptionsDashAboveChangeusername = QStringLiteral("mnuOptionsDashAboveChangeusername");
inline const QString OptionsChangeusername = QStringLiteral("mnuOptionsChangeusername");
inline const QString OptionsEmailParameters = QStringLiteral("mnuOptionsEmailParameters");
inline const QString OptionsIncSearch = QStringLiteral("mnuOptionsIncSearch");
inline const QString OptionsSQLImport = QStringLiteral("mnuOptionsSQLImport");
// Grid menu.
inline const QString PopUpFabDate = QStringLiteral("mnuPopUpFabDate");
inline const QString PopUpShipDate = QStringLiteral("mnuPopUpShipDate");
inline const QString PopUpShippedToday = QStringLiteral("mnuPopUpShippedToday");
inline const QString PopUpShippedDate = QStringLiteral("mnuPopUpShippedDate");
inline const QString PopUpRemoveRedLumarestindicator = QStringLiteral("mnuPopUpRemoveRedLumarestindicator");
inline const QString PopUpChangeJOBfilefolder = QStringLiteral("mnuPopUpChangeJOBfilefolder");
inline const QString PopUpScrapforthisjob = QStringLiteral("mnuPopUpScrapforthisjob");
// The separator after "Scrap for this job", above the multi-day item.
inline const QString PopUpDashAboveMultiple = QStringLiteral("mnuPopUpDashAboveMultiple");
inline const QString PopUpManageMultiple = QStringLiteral("mnuPopUpManageMultiple");
inline const QString PopUpMark = QStringLiteral("mnuPopUpMark");
inline const QString PopUpUnMark = QStringLiteral("mnuPopUpUnMark");
inline const QString PopUpFlag = QStringLiteral("mnuPopUpFlag");
inline const QString PopUpEditNote = QStringLiteral("mnuPopUpEditNote");
inline const QString PopUpEditHds = QStringLiteral("mnuPopUpEditHds");
inline const QString PopUpDashAboveDone = QStringLiteral("mnuPopUpDashAboveDone");
inline const QString PopUpSetasDONEandmoveremainingtoanotherday =
    QStringLiteral("mnuPopUpSetasDONEandmoveremainingtoanotherday");
inline const QString PopupSetasDONE = QStringLiteral("mnuPopupSetasDONE");
inline const QString PopupSetasNOTDONE = QStringLiteral("mnuPopupSetasNOTDONE");
inline const QString PopUpDashAboveAddJob = QStringLiteral("mnuPopUpDashAboveAddJob");
inline const QString PopUpAddJob = QStringLiteral("mnuPopUpAddJob");
inline const QString PopUpDeleteJob = QStringLiteral("mnuPopUpDeleteJob");
inline const QString PopUpViewHeaderInformation = QStringLiteral("mnuPopUpViewHeaderInformation");
inline const QString PopUpViewScheduleDetails = QStringLiteral("mnuPopUpViewScheduleDetails");
inline const QString PopUpViewLaborTallyReport = QStringLiteral("mnuPopUpViewLaborTallyReport");
inline const QString PopUpBundlingPDFreport = QStringLiteral("mnuPopUpBundlingPDFreport");
inline const QString PopUpAddRecurring = QStringLiteral("mnuPopUpAddRecurring");
inline const QString PopupWherearebundles = QStringLiteral("mnuPopupWherearebundles");
// Title strip.
inline const QString Priority = QStringLiteral("lblPriority");
inline const QString PriorityUp = QStringLiteral("btnPriorityUp");
inline const QString PriorityDn = QStringLiteral("btnPriorityDn");
// Grid columns whose editing the rights decide.
inline const QString ColPlannedDlvDate = QStringLiteral("colPlannedDlvDate");
inline const QString ColToBeShipped = QStringLiteral("colToBeShipped");
inline const QString ColShippedDate = QStringLiteral("colShippedDate");
} // namespace RightsItem

// Captions the rules give.
namespace RightsCaption {
inline const QString ManageMultiple = QStringLiteral("Manage distibution over muliple days");
inline const QString ViewMultiple = QStringLiteral("View distibution over muliple days");
inline const QString SetAsDone = QStringLiteral("Set as DONE");
inline const QString SetAsDoneTail = QStringLiteral(" and Shipped and set all Done values to remaining Pieces values");
} // namespace RightsCaption

// What the rules look at.
struct RightsState {
    // Rights levels.
    bool AdminRights = false;        // A
    bool EditingRights = false;      // E
    bool SysAdminRights = false;     // S
    bool ManagerRights = false;      // M
    bool AssociateRights = false;    // As
    bool PlcAdminRights = false;
    bool DriverManager = false;      // "Manager of Drivers" checked
    // Session modes.
    bool RestrictedSession = false;  // R
    bool AutoCopyMachine = false;
    bool NoUserInfoSession = false;
    bool SharedExe = false;
    bool NoManagerMarker = false;    // "NoManager.xxx" outside shared-executable mode
    // Store and options.
    bool IsSqlServer = false;
    bool NoneWarehouseMode = false;  // board mode
    bool BundlingAllowed = false;
    bool ShowDoneColumns = false;
    bool ShowToDoColumns = false;
    bool AllowMultipleDayDistribution = true;
    bool IncrementalSearchChecked = false;
};

// The state from the settings and the program-wide values (session modes,
// store). When root is given, the check marks of "Show Done columns", "Show To
// Do columns", "Allow Multiple Day distribution", "Incremental Search" and
// "Allow Bundling" found under it replace the settings' values.
RightsState ReadRightsState(const UserSettings &settings, const QObject *root = nullptr);

enum class RuleStage {
    Creation,          // once, when the main window is created
    SettingsLoaded,    // after the per-user settings were loaded
    ApplyUserRights,   // first showing, every schedule load, every rights change
    FileMenuOpens,
    ViewMenuOpens,
    OptionsMenuOpens,
};

enum class RuleEffect { Visible, Enabled, Checked, Caption };

enum class RuleTarget {
    Object,             // QAction / QWidget by object name
    GridEditing,        // editing in the schedule grid
    IncrementalSearch,  // the grid's incremental search
    ColumnEditing,      // editing of one grid column (by column name)
    BranchSqlSettings,  // ShowBranchSqlSettings: only ever set, stays for the run
};

struct VisibilityRule {
    RuleStage stage;
    RuleTarget target;
    QString name;  // object or column name; empty for the other targets
    RuleEffect effect;
    std::function<bool(const RightsState &)> when;
    // Caption rules: the text; an empty text leaves the caption alone.
    std::function<QString(const RightsState &)> caption;
};

const QList<VisibilityRule> &VisibilityRules();

struct RuleOutcome {
    RuleTarget target;
    QString name;
    RuleEffect effect;
    bool on = false;  // Visible / Enabled / Checked
    QString text;     // Caption
};

// Every rule of the stage over the state, in table order (caption rules that
// leave the caption alone are left out).
QList<RuleOutcome> EvaluateVisibilityRules(const RightsState &state, RuleStage stage);
// The outcome for one object name and effect in the stage; false when no rule
// of the stage names it.
bool FindRuleOutcome(const RightsState &state, RuleStage stage, const QString &name, RuleEffect effect,
                     RuleOutcome *outcome = nullptr);

// Where the rules that are no object go; any member may stay empty.
struct RightsTargets {
    std::function<void(bool allowed)> setGridEditing;
    std::function<void(bool on)> setIncrementalSearch;
    std::function<void(const QString &column, bool editable)> setColumnEditable;
    bool *showBranchSqlSettings = nullptr;
};

// Applies the stage's rules to the objects under root (names ignoring case;
// objects of other windows left out) and to the targets. Returns how many
// objects were changed.
int ApplyVisibilityRules(QObject *root, const RightsState &state, RuleStage stage,
                         const RightsTargets &targets = RightsTargets());

// The stage's rules over the state read from the settings and the check marks
// under window (ReadRightsState): what the main window runs at creation, after
// loading the settings, in ApplyUserRights and as each menu opens.
int ApplyRightsStage(QObject *window, const UserSettings &settings, RuleStage stage,
                     const RightsTargets &targets = RightsTargets());

// The objects under root named name (ignoring case), leaving out those that
// belong to another window than root's.
QList<QObject *> FindNamedObjects(QObject *root, const QString &name);
