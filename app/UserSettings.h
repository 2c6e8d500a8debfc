#pragma once
// Per-user settings: the main window's place, rights levels, user details,
// last branch, view switches and e-mail parameters, kept between runs in the
// user's INI keys (platform/IniStore.h). The main window owns one
// UserSettings, fills it with LoadUserSettings at creation, applies it, keeps
// it current while the program runs and hands it to SaveUserSettings at close.
// Saved views keep their view switches in keys of their own
// (TarnwickSavedA/B/C; "Default" is only read, so it gives every default).
//
// Every value is one row of UserSettingsTable(): key scope, section, name,
// type, default, use and the member it fills. Loading and saving only walk
// that table.
//
// The SMTP password is never written into a settings file: it goes to the
// user's secret store (common/SecretStore.h). A password still found in a file
// is used for the run and removed from the file at its next update.

#include "common/EmailSettings.h"
#include "grid/JobGridOptions.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

#include <variant>

class SecretStore;
struct FoundFile;

// --- Keys and sections -------------------------------------------------------

namespace SettingsKey {
inline const QString Product = QStringLiteral("Tarnwick");        // RegistryKeyName
inline const QString AppTitle = QStringLiteral("Tarnboard");      // AppTitle
inline const QString SavedA = QStringLiteral("TarnwickSavedA");
inline const QString SavedB = QStringLiteral("TarnwickSavedB");
inline const QString SavedC = QStringLiteral("TarnwickSavedC");
inline const QString Default = QStringLiteral("Default");         // read only
inline const QString Quillo = QStringLiteral("Quillo");
inline const QString BrennvikSql = QStringLiteral("BrennvikSQL");
} // namespace SettingsKey

namespace SettingsSection {
inline const QString Settings = QStringLiteral("Settings");
inline const QString Manager = QStringLiteral("Manager");
inline const QString Admin = QStringLiteral("Admin");
inline const QString Branches = QStringLiteral("Branches");
inline const QString Report = QStringLiteral("Report");
inline const QString Scrap = QStringLiteral("Scrap");
inline const QString Projects = QStringLiteral("Projects");
inline const QString Update = QStringLiteral("Update");
inline const QString Passcode = QStringLiteral("Passcode");
inline const QString Recurring = QStringLiteral("Recurring");
inline const QString XlsSettings = QStringLiteral("XLSSettings");
inline const QString Bundling = QStringLiteral("Bundling");
} // namespace SettingsSection

// The files beside the program.
inline const QString EmailParamsFileName = QStringLiteral("EmailParams.ini");
inline const QString EmailListFileName = QStringLiteral("Email.txt");
// The secret store's name for the SMTP password.
inline const QString SmtpPasswordSecretKey = QStringLiteral("EmailSMTPAuthPassword");

// --- The settings state ------------------------------------------------------

struct WindowSettings {
    int Left = 20;
    int Top = 20;
    int MainHeight = 600;
    int MainWidth = 1000;
    QString MainState = QStringLiteral("Normal");  // "Max": maximised
    bool operator==(const WindowSettings &) const = default;
};

struct RightsSettings {
    bool SysAdminRights = false;
    bool AdminRights = false;
    bool AssociateRights = false;
    bool EditingRights = false;
    bool ManagerRights = false;
    bool PlcAdminRights = false;
    bool DriverManager = false;          // "Manager of Drivers"
    QString ManagedDatabaseFolder;       // with a trailing "/"
    QString ManagedWarehouse;
    // "Manager of a Schedule database" may be used (no "NoManager.xxx").
    bool ManagerItemEnabled = true;
    bool operator==(const RightsSettings &) const = default;
};

struct UserDetails {
    QString CurrentUserName;
    QString CurrentUserPhone;
    QString CurrentUserEmail;
    QString CurrentUserLocation;
    bool operator==(const UserDetails &) const = default;
};

struct BranchSettings {
    QString CurrentWarehouse;       // last branch
    QString CurrentWarehouseName;
    QString CustomReportFolder;
    QString CustomReportFile = QStringLiteral("NONE");
    bool operator==(const BranchSettings &) const = default;
};

// Options menu items and the maintenance values.
struct OptionSettings {
    bool ViewSavesLocked = false;
    bool AskforBranchLocation = false;       // the menu item
    bool AskBranchLocationPending = false;   // set from it at load
    int BackupReminderDays = 7;
    double LastPurgeDate = 0;                // day serial
    QString BackupLast = QStringLiteral("01/01/2000");
    QString LastBackupText;                  // BackupLast for a manager, else today
    bool UpdateCheck = true;
    bool AdminIncSearch = false;
    bool AllowMultipleDayDistribution = true;
    bool ConfirmDateReassignment = false;
    bool BundlingLogEnabled = false;         // WriteLog
    bool BundlingAllowed = false;            // AllowBundling
    QString LumarestFolder;
    QString LastJobFileLocation;
    bool WarehouseCodeFixDone = false;       // 7974Fdf
    bool operator==(const OptionSettings &) const = default;
};

// The View menu's filter items and the company entry.
struct ViewFilters {
    bool IncludeUnassignedShipDates = true;
    bool IncludeOnlyUnassignedShipDates = false;
    bool ExcludeUnassignedShipDates = false;
    bool IncludeShippedJobs = false;
    bool IncludeOnlyShippedJobs = false;
    bool ShowDoneJobs = false;               // "Include Done jobs"
    bool LimittoaCompanyName = false;
    QString CompanyNameEntry;
    // The company filter text.
    QString companyFilter() const { return CompanyNameEntry.trimmed(); }
    bool operator==(const ViewFilters &) const = default;
};

// The views panel and the start-up view.
struct ViewNames {
    bool ManagersView = false;
    bool OnstartshowSavedColumnsettings = false;
    bool DisplayViewSelectionbox = true;
    QString NameViewA = QStringLiteral("ViewA");
    QString NameViewB = QStringLiteral("ViewB");
    QString NameViewC = QStringLiteral("ViewC");
    QString StartupView = QStringLiteral("A");
    bool operator==(const ViewNames &) const = default;
};

// The view switches (ViewSwitches) live with the grid they shape: grid/JobGridOptions.h.

struct UserSettings {
    WindowSettings window;
    RightsSettings rights;
    UserDetails user;
    BranchSettings branch;
    OptionSettings options;
    ViewFilters filters;
    ViewNames views;
    ViewSwitches view;
    EmailSettings email;
    bool operator==(const UserSettings &) const = default;
};

// What loading and saving need from the running program. The members start
// from the program-wide values when the context is made.
struct UserSettingsContext {
    UserSettingsContext();

    QString programFolder;        // ProgramFolder
    QString dataFolder;           // DataFolder: written as TarnwicksFolderPath
    QString defaultDataFolder;    // DefaultDataFolder: RptPath's default
    QString computerName;         // ComputerNameText()
    QString commandLineArgument;  // the first program argument
    bool noUserInfoSession = false;
    bool sharedExe = false;
    bool sysAdminMarker = false;  // SysAdminRights from "SystemAdmin.xxx": SA's default
    // Saving: the window's place is written while this is set...
    bool saveWindowPosition = true;
    // ...and Left and Top only while the main window is the active window.
    bool mainWindowActive = true;
    // Saving the manager's view: the switches also go to the schedule's
    // DefaultLayout.ini (Access schedules of the managed folder only).
    bool savingManagerView = false;
    bool isSqlServer = false;
    bool closing = false;
    // Available areas of the screens, primary first; empty: the real screens.
    QList<QRect> screens;
    // Where the SMTP password is kept; nullptr: UserSecretStore().
    SecretStore *secrets = nullptr;
};

// --- The table ---------------------------------------------------------------

enum class SettingType { Bool, Integer, Text, DateText, Secret };

enum class SettingScope {
    Product,         // the product key only
    ProductReadAll,  // read from the product key, written to every key (the filters)
    EveryKey,        // the view switches: every key
    Email,           // the product key and EmailParams.ini
};

enum SettingUse : unsigned {
    UseRead = 0x1,
    UseWrite = 0x2,
    UseReadWrite = UseRead | UseWrite,
    UseManagerCommand = 0x4,  // written only by SaveManagerSettings
    UseViewIniWrite = 0x8,    // written to view INI files (SaveViewToIni)
    UseViewIniRead = 0x10,    // read back from view INI files
    UseParamsLineBreaks = 0x20,  // EmailParams.ini holds each CR LF as a backquote
};

enum class SettingCondition {
    None,
    WindowPlace,     // Left, Top: written in the normal state, while saving the position, when active
    WindowSize,      // MainHeight, MainWidth: written in the normal state, while saving the position
    WindowState,     // MainState: written "Max" unless normal and saving the position
    UserInfo,        // not written in NoUserInfo mode
    BundlingOption,  // not read when the program argument is NOBUNDLING
};

enum class SettingDefault {
    Fixed,              // the table's text
    CurrentValue,       // what the member holds
    ProgramFolder,
    DefaultDataFolder,
    DataFolder,
    TodayMinus90,
    DefaultSmtpHost,
    DefaultSmtpPort,
    SysAdminMarker,
};

using BoolMember = bool &(*)(UserSettings &);
using IntMember = int &(*)(UserSettings &);
using TextMember = QString &(*)(UserSettings &);
using DateMember = double &(*)(UserSettings &);
// std::monostate: a value only written, from its default.
using SettingMember = std::variant<std::monostate, BoolMember, IntMember, TextMember, DateMember>;

struct UserSettingDef {
    SettingScope scope;
    const char *section;
    const char *name;
    SettingType type;
    SettingDefault defaultFrom;
    const char *defaultText;  // Fixed defaults: "1"/"0", a number or text
    unsigned use;             // SettingUse flags
    SettingCondition condition;
    SettingMember member;
};

const QList<UserSettingDef> &UserSettingsTable();

// --- Loading and saving ------------------------------------------------------

bool IsProductKey(const QString &key);
// The command-line argument NOBUNDLING, in any letter case.
bool IsNoBundlingArgument(const QString &argument);

// A state holding every default (what a first run loads).
UserSettings DefaultUserSettings(const UserSettingsContext &context = UserSettingsContext());

// Reads the key into the state. The product key gives everything; any other
// key gives the view switches only. A settings file that exists but cannot be
// read shows "A problem occurred while reading the settings file <path>"
// captioned "Registry Repair may be needed" and leaves the values it holds
// unread; the e-mail values are still read. False in that case.
bool LoadUserSettings(const QString &key, UserSettings &settings,
                      const UserSettingsContext &context = UserSettingsContext());
// Writes the state into the key ("Default" is never written). Failures are
// reported on standard error and stop nothing; false when anything failed.
bool SaveUserSettings(const QString &key, const UserSettings &settings,
                      const UserSettingsContext &context = UserSettingsContext());
// The Manager command's values of section Manager (Manager, ManagerFolderPath,
// ManagerLoc) in the product key.
bool SaveManagerSettings(const UserSettings &settings,
                         const UserSettingsContext &context = UserSettingsContext());
// What a view file that cannot be written says: that file, and where it is.
QString ViewFileNotWrittenText(const QString &path);
inline const QString ViewFileNotWrittenCaption = QStringLiteral("View not saved");
// Writes the view switches to section Settings of a view INI file. On
// failure: ViewFileNotWrittenText(path) captioned "View not saved"; false.
bool SaveViewToIni(const QString &path, const UserSettings &settings);
// Reads the view switches back from a view INI file's section Settings
// (ViewGroupbyFabDate is not read from view files). False when the file
// cannot be read; the switches then keep their values.
bool ReadViewSwitchesFromIni(const QString &path, UserSettings &settings);

// --- File rules --------------------------------------------------------------

// EmailBody as EmailParams.ini holds it: each CR LF a backquote, and back.
QString EmailBodyToParamsText(const QString &body);
QString EmailBodyFromParamsText(const QString &text);
// Email.txt, found to read (common/FoundFiles.h): clears the two copy
// addresses, then each of the first three lines that holds "@" (trimmed)
// becomes EmailSendTo, EmailSendToCC and EmailSendToCC2. False when the file
// cannot be read (nothing changes).
bool ApplyEmailListFile(const FoundFile &file, EmailSettings &email);
// When the program folder holds "TarnwickInit.mdb" (a file, or a link the
// rule for links follows to one) and nothing at all named "job.qsd" (names
// ignoring case): copies the template to "job.qsd", never over anything put
// there meanwhile. True when it copied.
bool CopyScheduleTemplateIfMissing(const QString &programFolder);

// --- Window place and captions -----------------------------------------------

// Moves the rectangle back onto the area of the screen holding its centre
// (the first, primary, when none does): right edge, then bottom, left, top,
// so a rectangle larger than the screen ends at the screen's top-left corner.
// No areas: the rectangle unchanged.
QRect KeepRectOnScreens(const QRect &rect, const QList<QRect> &areas);
// Available areas of the program's screens, primary first.
QList<QRect> AvailableScreenAreas();
// The window's centre, posted to the splash window.
QPoint WindowCentre(const WindowSettings &window);

QString ShipViaItemCaption(bool shipViaTitle);
QString ShipViaColumnCaption(bool shipViaTitle);
QString PickTicketItemCaption(bool pickTicketTitle);
QString PickTicketCheckCaption(bool pickTicketTitle);
QString PickTicketColumnCaption(bool pickTicketTitle);
QString FabDateItemCaption(bool showFabNotLoad);
// "Change user details (currently: <name>)".
QString UserDetailsItemCaption(const UserDetails &user);
// "Manager of a Schedule database" with " (<code>)" for a manager of a branch.
QString ManagerItemCaption(const RightsSettings &rights);
