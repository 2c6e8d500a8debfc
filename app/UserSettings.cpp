/*
 * Loads and saves the user's settings through a single table of rows. Each row ties an INI section
 * and key to a type, a default source, use flags, a save condition and an accessor into
 * UserSettings. LoadUserSettings reads the rows the key allows. For the product key it then
 * derives values, copies the schedule template if it is absent, reads the SMTP password, and lets
 * the e-mail params file, a test marker or the address list override what the key held.
 * SaveUserSettings writes the permitted rows, skipping window and user rows by condition. It keeps
 * the password in the secret store and then updates the params file and the manager's view file.
 * The same table drives the view INI files, and the rest of the file holds screen-placement and
 * caption helpers.
 */
#include "app/UserSettings.h"

#include "common/SecretStore.h"
#include "common/SecretTexts.h"
#include "common/CopyFileChecked.h"
#include "common/DateTexts.h"
#include "common/FoundFiles.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/SiteSettings.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "common/TextParsers.h"
#include "datastore/ScheduleQuery.h"
#include "platform/IniStore.h"
#include "platform/TrustedLinks.h"
#include "platform/WindowPlacement.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStringDecoder>
#include <QVariant>

#include <cstdio>

namespace {

// A member of the state, for the table.
#define MEMBER(path) +[](UserSettings &s) -> auto & { return s.path; }

using Scope = SettingScope;
using Type = SettingType;
using Cond = SettingCondition;
using Def = SettingDefault;

// Use flags combined in each row: UseRead rows are loaded and UseWrite rows saved. An R row such
// as BackupLast is read but never written back by SaveUserSettings, and a W row is written but
// never read.
constexpr unsigned RW = UseReadWrite;
constexpr unsigned R = UseRead;
constexpr unsigned W = UseWrite;
// View switches: every key and the view INI files.
constexpr unsigned VIEW = UseReadWrite | UseViewIniWrite | UseViewIniRead;

// Section shared by nearly every row; the manager rows use "Manager" and one write-only row uses
// "Admin".
const char *const S = "Settings";

// Built once, on first call, as a function-local static. Row order is the order in which every
// load reads and every save writes.
const QList<UserSettingDef> &BuildTable()
{
    // Row fields are: scope, section, key, type, where a missing value's default comes from, the
    // default text (used only by Def::Fixed), use flags, save condition and member accessor. An
    // empty {} accessor marks a row with no field in the state, whose saved value is its default.
    static const QList<UserSettingDef> table = {
        // Window.
        {Scope::Product, S, "Left", Type::Integer, Def::Fixed, "20", RW, Cond::WindowPlace, MEMBER(window.Left)},
        {Scope::Product, S, "Top", Type::Integer, Def::Fixed, "20", RW, Cond::WindowPlace, MEMBER(window.Top)},
        {Scope::Product, S, "MainHeight", Type::Integer, Def::Fixed, "600", RW, Cond::WindowSize, MEMBER(window.MainHeight)},
        {Scope::Product, S, "MainWidth", Type::Integer, Def::Fixed, "1000", RW, Cond::WindowSize, MEMBER(window.MainWidth)},
        {Scope::Product, S, "MainState", Type::Text, Def::Fixed, "Normal", RW, Cond::WindowState, MEMBER(window.MainState)},
        // Rights.
        {Scope::Product, S, "SA", Type::Bool, Def::SysAdminMarker, "", RW, Cond::None, MEMBER(rights.SysAdminRights)},
        {Scope::Product, S, "Admin", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(rights.AdminRights)},
        {Scope::Product, S, "Associate", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(rights.AssociateRights)},
        {Scope::Product, S, "EditingAdmin", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(rights.EditingRights)},
        {Scope::Product, S, "PLCAdmin", Type::Bool, Def::CurrentValue, "", RW, Cond::None, MEMBER(rights.PlcAdminRights)},
        {Scope::Product, "Manager", "Manager", Type::Bool, Def::Fixed, "0", R | UseManagerCommand, Cond::None, MEMBER(rights.ManagerRights)},
        {Scope::Product, "Manager", "ManagerFolderPath", Type::Text, Def::Fixed, "", R | UseManagerCommand, Cond::None, MEMBER(rights.ManagedDatabaseFolder)},
        {Scope::Product, "Manager", "ManagerLoc", Type::Text, Def::Fixed, "", R | UseManagerCommand, Cond::None, MEMBER(rights.ManagedWarehouse)},
        {Scope::Product, "Manager", "DriverManager", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(rights.DriverManager)},
        // User details.
        {Scope::Product, S, "UserName", Type::Text, Def::Fixed, "", RW, Cond::UserInfo, MEMBER(user.CurrentUserName)},
        {Scope::Product, S, "UserPhone", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(user.CurrentUserPhone)},
        {Scope::Product, S, "UserEmail", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(user.CurrentUserEmail)},
        {Scope::Product, S, "UserLocation", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(user.CurrentUserLocation)},
        // Last branch and the custom report.
        {Scope::Product, S, "Warehouse", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(branch.CurrentWarehouse)},
        {Scope::Product, S, "LocName", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(branch.CurrentWarehouseName)},
        {Scope::Product, S, "RptPath", Type::Text, Def::DefaultDataFolder, "", RW, Cond::None, MEMBER(branch.CustomReportFolder)},
        {Scope::Product, S, "RptCustomFile", Type::Text, Def::Fixed, "NONE", RW, Cond::None, MEMBER(branch.CustomReportFile)},
        // Options and maintenance.
        {Scope::Product, S, "SaveViewLocked", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(options.ViewSavesLocked)},
        {Scope::ProductReadAll, S, "AskforBranchLocation", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(options.AskforBranchLocation)},
        {Scope::Product, S, "BackupDayReminder", Type::Integer, Def::Fixed, "7", RW, Cond::None, MEMBER(options.BackupReminderDays)},
        {Scope::Product, S, "LastPurgeDate", Type::DateText, Def::TodayMinus90, "", R, Cond::None, MEMBER(options.LastPurgeDate)},
        {Scope::Product, S, "BackupLast", Type::Text, Def::Fixed, "01/01/2000", R, Cond::None, MEMBER(options.BackupLast)},
        {Scope::Product, S, "UpdateCheck", Type::Bool, Def::Fixed, "1", RW, Cond::None, MEMBER(options.UpdateCheck)},
        {Scope::Product, S, "AdminIncSearch", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(options.AdminIncSearch)},
        {Scope::Product, S, "AllowMultipleDayDistribution", Type::Bool, Def::Fixed, "1", RW, Cond::None, MEMBER(options.AllowMultipleDayDistribution)},
        {Scope::Product, S, "AllowBundling", Type::Bool, Def::Fixed, "0", RW, Cond::BundlingOption, MEMBER(options.BundlingAllowed)},
        {Scope::Product, S, "LumarestFolder", Type::Text, Def::ProgramFolder, "", RW, Cond::None, MEMBER(options.LumarestFolder)},
        {Scope::Product, S, "LastJobFileLocation", Type::Text, Def::ProgramFolder, "", RW, Cond::None, MEMBER(options.LastJobFileLocation)},
        {Scope::Product, S, "ConfirmDateReassignment", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(options.ConfirmDateReassignment)},
        {Scope::Product, S, "WriteLog", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(options.BundlingLogEnabled)},
        {Scope::Product, S, "7974Fdf", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(options.WarehouseCodeFixDone)},
        {Scope::Product, S, "TarnwicksFolderPath", Type::Text, Def::DataFolder, "", W, Cond::None, {}},
        {Scope::Product, "Admin", "FixOrphanedSplit", Type::Bool, Def::Fixed, "0", W, Cond::None, {}},
        // View filters and the company entry.
        {Scope::ProductReadAll, S, "IncludeUnassignedShipDates", Type::Bool, Def::Fixed, "1", RW, Cond::None, MEMBER(filters.IncludeUnassignedShipDates)},
        {Scope::ProductReadAll, S, "IncludeOnlyUnassignedShipDates", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(filters.IncludeOnlyUnassignedShipDates)},
        {Scope::ProductReadAll, S, "ExcludeUnassignedShipDates", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(filters.ExcludeUnassignedShipDates)},
        {Scope::ProductReadAll, S, "IncludeShippedJobs", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(filters.IncludeShippedJobs)},
        {Scope::ProductReadAll, S, "IncludeOnlyShippedJobs", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(filters.IncludeOnlyShippedJobs)},
        {Scope::ProductReadAll, S, "ShowDoneJobs", Type::Bool, Def::Fixed, "0", RW | UseViewIniWrite | UseViewIniRead, Cond::None, MEMBER(filters.ShowDoneJobs)},
        {Scope::ProductReadAll, S, "LimittoaCompanyName", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(filters.LimittoaCompanyName)},
        {Scope::ProductReadAll, S, "LimitCompanyNameInput", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(filters.CompanyNameEntry)},
        // Views panel.
        {Scope::Product, S, "ManagersView", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(views.ManagersView)},
        {Scope::Product, S, "OnstartshowSavedColumnsettings", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(views.OnstartshowSavedColumnsettings)},
        {Scope::Product, S, "DisplayViewSelectionbox", Type::Bool, Def::Fixed, "1", RW, Cond::None, MEMBER(views.DisplayViewSelectionbox)},
        {Scope::Product, S, "NameViewA", Type::Text, Def::Fixed, "ViewA", RW, Cond::None, MEMBER(views.NameViewA)},
        {Scope::Product, S, "NameViewB", Type::Text, Def::Fixed, "ViewB", RW, Cond::None, MEMBER(views.NameViewB)},
        {Scope::Product, S, "NameViewC", Type::Text, Def::Fixed, "ViewC", RW, Cond::None, MEMBER(views.NameViewC)},
        {Scope::Product, S, "StartupView", Type::Text, Def::Fixed, "A", RW, Cond::None, MEMBER(views.StartupView)},
        // View switches. ViewGroupbyFabDate is not read back from view files.
        {Scope::EveryKey, S, "ViewGroupbyFabDate", Type::Bool, Def::Fixed, "1", RW | UseViewIniWrite, Cond::None, MEMBER(view.ViewGroupByFabDate)},
        {Scope::EveryKey, S, "GroupbyWeek", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.GroupByWeek)},
        {Scope::EveryKey, S, "ShowPickTicketNumberColumn", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.ShowPickTicketNumberColumn)},
        {Scope::EveryKey, S, "ShowPiecesColumns", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.ShowPiecesColumns)},
        {Scope::EveryKey, S, "ShowHoursColumns", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.ShowHoursColumns)},
        {Scope::EveryKey, S, "ShowHoursLeftColumns", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowHoursLeftColumns)},
        {Scope::EveryKey, S, "ShowMenperArea", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowMenperArea)},
        {Scope::EveryKey, S, "ShowHangerdata", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.ShowHangerdata)},
        {Scope::EveryKey, S, "ShowPlannedDlvDate", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowPlannedDlvDate)},
        {Scope::EveryKey, S, "ShowToBeShippedDate", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowToBeShippedDate)},
        {Scope::EveryKey, S, "ShowShippedDate", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowShippedDate)},
        {Scope::EveryKey, S, "ShowUploadDate", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowUploadDate)},
        {Scope::EveryKey, S, "ShowDateReqdDate", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowDateReqdDate)},
        {Scope::EveryKey, S, "ShowTruck", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowTruck)},
        {Scope::EveryKey, S, "ShowTruckColorCode", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowTruckColorCode)},
        {Scope::EveryKey, S, "ShowMaxScrapPercent", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowMaxScrapPercent)},
        {Scope::EveryKey, S, "ShowUploadName", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.ShowUploadName)},
        {Scope::EveryKey, S, "ShowDriver", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.ShowDriver)},
        {Scope::EveryKey, S, "ShowHdHours", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowHdHours)},
        {Scope::EveryKey, S, "ShowPieces", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowPieces)},
        {Scope::EveryKey, S, "ShowDone", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowDone)},
        {Scope::EveryKey, S, "ShowToDo", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowToDo)},
        {Scope::EveryKey, S, "ShowPriority", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowPriority)},
        {Scope::EveryKey, S, "ShowPLC", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowPLC)},
        {Scope::EveryKey, S, "Showtotals", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.Showtotals)},
        {Scope::EveryKey, S, "ShowBundlingFileFolder", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowBundlingFileFolder)},
        {Scope::EveryKey, S, "ShowBundlingFileName", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowBundlingFileName)},
        {Scope::EveryKey, S, "ShowEfficiency", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowEfficiency)},
        {Scope::EveryKey, S, "ShowEfficiencyDetail", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowEfficiencyDetail)},
        {Scope::EveryKey, S, "ShowPostedHours", Type::Bool, Def::Fixed, "0", VIEW, Cond::None, MEMBER(view.ShowPostedHours)},
        {Scope::EveryKey, S, "ShipVia", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.ShipViaTitle)},
        {Scope::EveryKey, S, "PickTicket", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.PickTicketTitle)},
        {Scope::EveryKey, S, "ShowFabDateNotLoad", Type::Bool, Def::Fixed, "1", VIEW, Cond::None, MEMBER(view.ShowFabNotLoad)},
        // E-mail values: the product key and EmailParams.ini.
        {Scope::Email, S, "EmailAddress", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(email.EmailAddress)},
        {Scope::Email, S, "EmailName", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(email.EmailName)},
        {Scope::Email, S, "EmailBody", Type::Text, Def::Fixed, "", RW | UseParamsLineBreaks, Cond::None, MEMBER(email.EmailBody)},
        {Scope::Email, S, "EmailSendTo", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(email.EmailSendTo)},
        {Scope::Email, S, "EmailSendToCC", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(email.EmailSendToCC)},
        {Scope::Email, S, "EmailSendToCC2", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(email.EmailSendToCC2)},
        {Scope::Email, S, "EmailSendToChk", Type::Bool, Def::Fixed, "1", RW, Cond::None, MEMBER(email.EmailSendToChecked)},
        {Scope::Email, S, "EmailSendToCCChk", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(email.EmailSendToCCChecked)},
        {Scope::Email, S, "EmailSendToCC2Chk", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(email.EmailSendToCC2Checked)},
        {Scope::Email, S, "EmailSMTPuseCustom", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(email.EmailSMTPUseCustom)},
        {Scope::Email, S, "EmailSMTPHostQuorvane", Type::Text, Def::DefaultSmtpHost, "", RW, Cond::None, MEMBER(email.EmailSMTPHost)},
        {Scope::Email, S, "EmailSMTPPort", Type::Text, Def::DefaultSmtpPort, "", RW, Cond::None, MEMBER(email.EmailSMTPPort)},
        {Scope::Email, S, "EmailSMTPSSL", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(email.EmailSMTPSSL)},
        {Scope::Email, S, "EmailSMTPAuthorization", Type::Bool, Def::Fixed, "0", RW, Cond::None, MEMBER(email.EmailSMTPAuthorization)},
        {Scope::Email, S, "EmailSMTPAuthAccount", Type::Text, Def::Fixed, "", RW, Cond::None, MEMBER(email.EmailSMTPAuthAccount)},
        {Scope::Email, S, "EmailSMTPAuthPassword", Type::Secret, Def::Fixed, "", RW, Cond::None, MEMBER(email.EmailSMTPAuthPassword)},
    };
    return table;
}

#undef MEMBER

// Table names and default texts are plain ASCII literals, so a Latin-1 conversion gives them
// exactly.
QString Text(const char *s)
{
    return QString::fromLatin1(s);
}

// Joins with exactly one slash: "C:/Prog" and "C:/Prog/" both give "C:/Prog/Site.ini". An empty
// folder gives an empty path rather than "/Site.ini".
QString InFolder(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return QString();
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Flushed at once so the text reaches stderr even if the process ends soon after.
void ReportError(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

// The value a missing setting takes.
QVariant DefaultValue(const UserSettingDef &d, UserSettings &s, const UserSettingsContext &ctx)
{
    // Chooses the default by the row's source; only Fixed looks at the default text.
    switch (d.defaultFrom) {
    case SettingDefault::Fixed:
        // Fixed text is parsed per type. Bool is true only for exactly "1". Integer uses toInt, so
        // a non-numeric text gives 0. DateText goes through ParseDate, and Text and Secret return
        // the text as it is.
        switch (d.type) {
        case SettingType::Bool: return Text(d.defaultText) == QLatin1String("1");
        case SettingType::Integer: return Text(d.defaultText).toInt();
        case SettingType::DateText: return ParseDate(Text(d.defaultText));
        case SettingType::Text:
        case SettingType::Secret: return Text(d.defaultText);
        }
        break;
    // CurrentValue returns the field's present value, so a missing key leaves the state as it was
    // (used by PLCAdmin). A row with no member gives an empty QVariant.
    case SettingDefault::CurrentValue:
        return std::visit(
            [&s](auto member) -> QVariant {
                if constexpr (std::is_same_v<decltype(member), std::monostate>)
                    return QVariant();
                else
                    return QVariant::fromValue(member(s));
            },
            d.member);
    // Folder defaults come from the context, which takes them from the program globals when it is
    // constructed.
    case SettingDefault::ProgramFolder: return ctx.programFolder;
    case SettingDefault::DefaultDataFolder: return ctx.defaultDataFolder;
    case SettingDefault::DataFolder: return ctx.dataFolder;
    // Subtracts 90 from Today(); for example 45000 gives 44910. DateText fields hold this value as
    // a double.
    case SettingDefault::TodayMinus90: return Today() - 90;
    // Host and port defaults are read from the state, so ReadSiteMailDefaults must have filled
    // them before the e-mail rows are read.
    case SettingDefault::DefaultSmtpHost: return s.email.DefaultSmtpHost;
    case SettingDefault::DefaultSmtpPort: return s.email.DefaultSmtpPort;
    case SettingDefault::SysAdminMarker: return ctx.sysAdminMarker;
    }
    // Reached only for a source or type value outside the listed cases.
    return QVariant();
}

// Converts the value to the member's own type; a DateMember takes it as a double. A row with no
// member is ignored, so reading it changes nothing in the state.
void SetMember(const UserSettingDef &d, UserSettings &s, const QVariant &value)
{
    std::visit(
        [&](auto member) {
            using M = decltype(member);
            if constexpr (std::is_same_v<M, BoolMember>)
                member(s) = value.toBool();
            else if constexpr (std::is_same_v<M, IntMember>)
                member(s) = value.toInt();
            else if constexpr (std::is_same_v<M, TextMember>)
                member(s) = value.toString();
            else if constexpr (std::is_same_v<M, DateMember>)
                member(s) = value.toDouble();
        },
        d.member);
}

// A row with no member reports its default instead of a field. This is how the write-only rows get
// a value to save, for example the data folder from the context.
QVariant MemberValue(const UserSettingDef &d, UserSettings &s, const UserSettingsContext &ctx)
{
    if (std::holds_alternative<std::monostate>(d.member))
        return DefaultValue(d, s, ctx);
    return std::visit(
        [&s](auto member) -> QVariant {
            if constexpr (std::is_same_v<decltype(member), std::monostate>)
                return QVariant();
            else
                return QVariant::fromValue(member(s));
        },
        d.member);
}

// Reads one (non-secret) value from the store into the state.
void ReadEntry(const IniStore &ini, const UserSettingDef &d, UserSettings &s,
               const UserSettingsContext &ctx)
{
    const QString section = Text(d.section);
    const QString name = Text(d.name);
    // The default is computed against the state before the read, which is what gives CurrentValue
    // rows their "unchanged" behaviour.
    const QVariant def = DefaultValue(d, s, ctx);
    switch (d.type) {
    case SettingType::Bool: SetMember(d, s, ini.readBool(section, name, def.toBool())); break;
    case SettingType::Integer: SetMember(d, s, ini.readInteger(section, name, def.toInt())); break;
    case SettingType::Text: SetMember(d, s, ini.readString(section, name, def.toString())); break;
    // A date is parsed only when the key exists. A missing key takes the default as a double
    // rather than parsing an empty text.
    case SettingType::DateText:
        SetMember(d, s, ini.valueExists(section, name) ? ParseDate(ini.readString(section, name))
                                                       : def.toDouble());
        break;
    case SettingType::Secret: break;  // never from a file alone (see ReadSecret)
    }
}

// Returns the store's write result. Callers other than SaveViewToIni ignore it and rely on the
// later save().
bool WriteEntry(IniStore &ini, const UserSettingDef &d, const QVariant &value)
{
    const QString section = Text(d.section);
    const QString name = Text(d.name);
    switch (d.type) {
    case SettingType::Bool: return ini.writeBool(section, name, value.toBool());
    case SettingType::Integer: return ini.writeInteger(section, name, value.toInt());
    case SettingType::Text: return ini.writeString(section, name, value.toString());
    // Dates are written as short date text and turned back into a number by ParseDate on the next
    // load.
    case SettingType::DateText: return ini.writeString(section, name, ShortDateText(value.toDouble()));
    case SettingType::Secret:
        // A password found in a file leaves it at the file's next update.
        ini.deleteKey(section, name);
        return true;
    }
    // Only for a type value outside the listed cases.
    return false;
}

// A secret store placed in the context takes precedence; otherwise the per-user store is used.
SecretStore &SecretsOf(const UserSettingsContext &ctx)
{
    return ctx.secrets ? *ctx.secrets : UserSecretStore();
}

// E-mail rows are never read here, because ReadEmailValues and ReadEmailParamsFile handle them. A
// key other than the product key supplies only EveryKey rows. ProductReadAll rows are read from
// the product key alone, although any key may store them.
bool Readable(const UserSettingDef &d, bool productKey)
{
    if (!(d.use & UseRead) || d.scope == SettingScope::Email)
        return false;
    return productKey || d.scope == SettingScope::EveryKey;
}

// Manager-command rows are saved only by SaveManagerSettings. Other keys accept EveryKey and
// ProductReadAll rows, and e-mail rows are therefore written only to the product key.
bool Writable(const UserSettingDef &d, bool productKey)
{
    if (!(d.use & UseWrite) || (d.use & UseManagerCommand))
        return false;
    if (productKey)
        return true;
    return d.scope == SettingScope::EveryKey || d.scope == SettingScope::ProductReadAll;
}

// Any state text other than "Max" counts as normal, including the default "Normal" and unexpected
// text.
bool NormalWindowState(const WindowSettings &w)
{
    return w.MainState != QLatin1String("Max");
}

// The stored manager folder with a trailing "/"; a stored file path gives its folder.
QString ManagedFolderOf(const QString &stored)
{
    // Surrounding spaces are dropped before the path is examined.
    const QString t = stored.trimmed();
    // An empty value stays empty and a value ending in "/" is returned unchanged.
    if (t.isEmpty() || t.endsWith(QLatin1Char('/')))
        return t;
    const QFileInfo info(t);
    // A path naming an existing file, or a path that does not exist and whose last part has a dot,
    // is cut back to its folder: "D:/Data/job.qsd" gives "D:/Data/". A bare name without a slash
    // gives "". Otherwise "D:/Data" gives "D:/Data/".
    if (info.isFile() || (!info.isDir() && info.fileName().contains(QLatin1Char('.'))))
        return t.left(t.lastIndexOf(QLatin1Char('/')) + 1);
    return t + QLatin1Char('/');
}

bool NoManagerMarker(const UserSettingsContext &ctx)
{
    // The marker file counts only when the program does not run as a shared executable.
    return !ctx.sharedExe
           && MarkerFilePresent(ctx.programFolder, QStringLiteral("NoManager.xxx"));
}

void ReadSiteMailDefaults(UserSettings &s, const UserSettingsContext &ctx)
{
    // Read from Site.ini in the program folder.
    const SiteSettings site(InFolder(ctx.programFolder, QStringLiteral("Site.ini")));
    s.email.DefaultSmtpHost = site.defaultSmtpHost();
    s.email.DefaultSmtpPort = site.defaultSmtpPort();
}

// The values a load derives from what it read.
void ApplyDerivedValues(UserSettings &s, const UserSettingsContext &ctx)
{
    // Screen areas supplied in the context replace the live screens. Without a GUI application the
    // live list is empty and the stored position stays as it is.
    const QList<QRect> areas = ctx.screens.isEmpty() ? AvailableScreenAreas() : ctx.screens;
    // Only the position of the adjusted rectangle is kept; width and height stay as stored.
    const QRect place = KeepRectOnScreens(
        QRect(s.window.Left, s.window.Top, s.window.MainWidth, s.window.MainHeight), areas);
    s.window.Left = place.left();
    s.window.Top = place.top();

    const bool noManager = NoManagerMarker(ctx);
    // The marker both disables the manager menu item and clears a manager right read from the key.
    s.rights.ManagerItemEnabled = !noManager;
    if (noManager)
        s.rights.ManagerRights = false;
    // The stored manager folder is normalised to a folder with a trailing slash, which
    // SaveUserSettings later compares with the data folder.
    s.rights.ManagedDatabaseFolder = ManagedFolderOf(s.rights.ManagedDatabaseFolder);

    // Typed texts that reach queries keep no control characters (a NUL cuts a
    // server statement).
    s.user.CurrentUserName = CleanTypedText(s.user.CurrentUserName);
    s.branch.CurrentWarehouse = CleanTypedText(s.branch.CurrentWarehouse);
    // The company entry is also cut to the filter's maximum length.
    s.filters.CompanyNameEntry = CleanTypedText(s.filters.CompanyNameEntry, CompanyFilterMaxLength());
    // The computer name is used when the session carries no user info, or when the name is empty
    // after cleaning.
    if (ctx.noUserInfoSession || s.user.CurrentUserName.isEmpty())
        s.user.CurrentUserName = ctx.computerName;

    // A working copy of the ask flag, separate from the stored setting.
    s.options.AskBranchLocationPending = s.options.AskforBranchLocation;
    // Managers see the stored backup text; everyone else sees today's date as short date text.
    s.options.LastBackupText = s.rights.ManagerRights ? s.options.BackupLast : ShortDateText(Today());
    // NOBUNDLING forces bundling off even where the row was read, as it is in DefaultUserSettings.
    if (IsNoBundlingArgument(ctx.commandLineArgument))
        s.options.BundlingAllowed = false;
    // A company entry without the company filter switched on is discarded.
    if (!s.filters.LimittoaCompanyName)
        s.filters.CompanyNameEntry.clear();
}

void ReadEmailValues(const IniStore &ini, UserSettings &s, const UserSettingsContext &ctx)
{
    for (const UserSettingDef &d : UserSettingsTable()) {
        // Only readable e-mail rows; non-secret rows take their values from the product key.
        if (d.scope != SettingScope::Email || !(d.use & UseRead))
            continue;
        if (d.type != SettingType::Secret) {
            ReadEntry(ini, d, s, ctx);
            continue;
        }
        // The user's secret store first; a password still left in the file
        // from before is used for this run.
        QString value = DefaultValue(d, s, ctx).toString();
        // An empty optional from the store falls back to the file's key, and then to the Fixed
        // default "".
        if (const std::optional<QString> kept = SecretsOf(ctx).read(SmtpPasswordSecretKey))
            value = *kept;
        else if (ini.valueExists(Text(d.section), Text(d.name)))
            value = ini.readString(Text(d.section), Text(d.name));
        // Never shown in an error text, wherever it turns up.
        RegisterSecretText(value);
        // The password is set on the state only after it has been registered as secret text.
        SetMember(d, s, value);
    }
}

// Values found here override those read from the product key.
void ReadEmailParamsFile(const FoundFile &found, UserSettings &s, const UserSettingsContext &ctx)
{
    // Bounded as the other small files: a longer one is not read.
    const IniStore file(found.folder, found.name, found.path, kSmallFileBytes);
    // An unreadable or oversized file is reported, and the state keeps the key's values.
    if (!file.isReadable()) {
        ReportError(QStringLiteral("Could not read %1: %2").arg(found.path, file.loadError()));
        return;
    }
    for (const UserSettingDef &d : UserSettingsTable()) {
        if (d.scope != SettingScope::Email || !(d.use & UseRead))
            continue;
        if (d.type == SettingType::Secret) {
            // Only a password the file holds replaces the user's own; the
            // program never writes one there.
            if (file.valueExists(Text(d.section), Text(d.name)))
                SetMember(d, s, file.readString(Text(d.section), Text(d.name)));
            continue;
        }
        // A key absent from the params file sets the field to the row's default, not to the
        // product key's value: a missing EmailSendToChk becomes true again.
        ReadEntry(file, d, s, ctx);
        // The body is kept on one INI line with backticks for line breaks; it is turned back into
        // CRLF here.
        if (d.use & UseParamsLineBreaks)
            SetMember(d, s, EmailBodyFromParamsText(MemberValue(d, s, ctx).toString()));
    }
}

// The params file is applied first, unless the session has no user info. The test marker and the
// address list then override it, and they exclude each other.
void ApplyEmailFiles(UserSettings &s, const UserSettingsContext &ctx)
{
    if (!ctx.noUserInfoSession) {
        const FoundFile params = FindFileToRead(ctx.programFolder, EmailParamsFileName);
        if (params.found())
            ReadEmailParamsFile(params, s, ctx);
    }
    // With the marker present, only non-empty test values from Site.ini replace the address and
    // host.
    if (MarkerFilePresent(ctx.programFolder, QStringLiteral("Dunel.xxx"))) {
        // The maker's test mode: mail goes to the maker's test address and relay.
        const SiteSettings site(InFolder(ctx.programFolder, QStringLiteral("Site.ini")));
        if (!site.testEmailAddress().isEmpty())
            s.email.EmailSendTo = site.testEmailAddress();
        if (!site.testSmtpHost().isEmpty())
            s.email.DefaultSmtpHost = site.testSmtpHost();
        // Returning here means the address list file is not applied in test mode.
        return;
    }
    const FoundFile list = FindFileToRead(ctx.programFolder, EmailListFileName);
    // A list file that cannot be read is reported but does not stop the load.
    if (list.found() && !ApplyEmailListFile(list, s.email))
        ReportError(QStringLiteral("Could not read %1").arg(list.path));
}

bool WriteEmailParamsFile(const FoundFile &found, UserSettings &s, const UserSettingsContext &ctx)
{
    // Saved where it was read: in the folder of the file a followed link
    // leads to, the name there replaced by a new file of the old one's mode.
    const QString path = found.path;
    // Opened with the same size bound as on reading.
    IniStore file(found.folder, found.name, path, kSmallFileBytes);
    // Nothing is written when the existing file cannot be loaded, so the caller's ok becomes
    // false.
    if (!file.isReadable()) {
        ReportError(QStringLiteral("Could not update %1: %2").arg(path, file.loadError()));
        return false;
    }
    for (const UserSettingDef &d : UserSettingsTable()) {
        // Only writable e-mail rows; the secret row deletes any password key from the file.
        if (d.scope != SettingScope::Email || !(d.use & UseWrite))
            continue;
        QVariant value = MemberValue(d, s, ctx);
        // CRLF in the body becomes a backtick, so "Hi\r\nBye" is stored as "Hi`Bye".
        if (d.use & UseParamsLineBreaks)
            value = EmailBodyToParamsText(value.toString());
        // Per-row results are not checked; only save() decides success.
        WriteEntry(file, d, value);
    }
    if (!file.save()) {
        ReportError(QStringLiteral("Could not update %1: %2").arg(path, file.saveError()));
        return false;
    }
    return true;
}

// The MB_ flags ask for a topmost, foreground, system-modal box with a single OK button.
void ShowTopMessage(const QString &text, const QString &caption)
{
    PromptRequest request;
    request.kind = PromptKind::TopMessageBox;
    request.text = text;
    request.caption = caption;
    request.flags = MB_OK | MB_TOPMOST | MB_SETFOREGROUND | MB_SYSTEMMODAL;
    ThePrompter().messageBox(request);
}

} // namespace

// The public route to the table; every load, save and view-file routine iterates it.
const QList<UserSettingDef> &UserSettingsTable()
{
    return BuildTable();
}

// Folders and the computer name are taken from the program globals when the context is built; the
// other fields keep their defaults.
UserSettingsContext::UserSettingsContext()
    : programFolder(ProgramFolder), dataFolder(DataFolder), defaultDataFolder(DefaultDataFolder),
      computerName(ComputerNameText())
{
}

bool IsProductKey(const QString &key)
{
    // Case-insensitive, so any capitalisation of the product key name matches.
    return key.compare(SettingsKey::Product, Qt::CaseInsensitive) == 0;
}

bool IsNoBundlingArgument(const QString &argument)
{
    // Whole-argument, case-insensitive match: "nobundling" matches but "NOBUNDLING2" does not.
    return argument.compare(QLatin1String("NOBUNDLING"), Qt::CaseInsensitive) == 0;
}

// Produces settings as if no key held a value. Every readable non-secret row, including e-mail and
// manager rows, is read from a store built on an empty path. Derived values are then applied as on
// a product-key load.
UserSettings DefaultUserSettings(const UserSettingsContext &context)
{
    UserSettings s;
    // Must come first so the e-mail host and port rows find their defaults.
    ReadSiteMailDefaults(s, context);
    const IniStore empty{QString()};
    for (const UserSettingDef &d : UserSettingsTable())
        if ((d.use & UseRead) && d.type != SettingType::Secret)
            ReadEntry(empty, d, s, context);
    ApplyDerivedValues(s, context);
    return s;
}

bool LoadUserSettings(const QString &key, UserSettings &settings, const UserSettingsContext &ctx)
{
    const bool product = IsProductKey(key);
    // Maps the key name to the INI file that stands in for it.
    const QString path = IniStore::keyFilePath(key);
    // Read only: loading never creates or changes a file. A file that cannot
    // be read gives no values, so everything it would hold takes its default.
    const IniStore ini(path);
    const bool readable = ini.isReadable();
    // The load continues after the message, so every row takes its default.
    if (!readable)
        ShowTopMessage(QStringLiteral("A problem occurred while reading the settings file ") + path,
                       QStringLiteral("Registry Repair may be needed"));

    // Only the product key carries the site's mail defaults and the e-mail rows that use them.
    if (product)
        ReadSiteMailDefaults(settings, ctx);
    for (const UserSettingDef &d : UserSettingsTable()) {
        if (!Readable(d, product))
            continue;
        // Under NOBUNDLING the bundling row is not read and keeps its previous value.
        // ApplyDerivedValues then forces it off for the product key.
        if (d.condition == SettingCondition::BundlingOption
            && IsNoBundlingArgument(ctx.commandLineArgument))
            continue;
        ReadEntry(ini, d, settings, ctx);
    }
    // Other keys get no derived values, template copy or e-mail handling.
    if (!product)
        return readable;

    // Order matters: derived values come from the key's values. The e-mail values are read from
    // the key and then overridden by the params, test or list files.
    ApplyDerivedValues(settings, ctx);
    CopyScheduleTemplateIfMissing(ctx.programFolder);
    ReadEmailValues(ini, settings, ctx);
    ApplyEmailFiles(settings, ctx);
    return readable;
}

// Returns false if any part failed; later parts are still attempted after an earlier failure.
bool SaveUserSettings(const QString &key, const UserSettings &settings, const UserSettingsContext &ctx)
{
    // The default view's key is never written, and the call reports false.
    if (key.compare(SettingsKey::Default, Qt::CaseInsensitive) == 0)
        return false;  // the default view's key is only ever read
    const bool product = IsProductKey(key);
    // Copied because MemberValue takes a non-const reference.
    UserSettings s = settings;
    bool ok = true;

    IniStore ini(IniStore::keyFilePath(key));
    // Window values are saved only in the normal state and when the context allows it. With
    // saveWindowPosition false a "Normal" window is still saved as "Max".
    const bool normal = NormalWindowState(s.window) && ctx.saveWindowPosition;
    for (const UserSettingDef &d : UserSettingsTable()) {
        if (!Writable(d, product))
            continue;
        // The value is computed before the condition, so WindowState can replace it.
        QVariant value = MemberValue(d, s, ctx);
        switch (d.condition) {
        // The position also requires the main window to be active; the size does not.
        case SettingCondition::WindowPlace:
            if (!normal || !ctx.mainWindowActive)
                continue;
            break;
        case SettingCondition::WindowSize:
            if (!normal)
                continue;
            break;
        case SettingCondition::WindowState:
            if (!normal)
                value = QStringLiteral("Max");
            break;
        // Sessions without user info never overwrite the stored user name.
        case SettingCondition::UserInfo:
            if (ctx.noUserInfoSession)
                continue;
            break;
        case SettingCondition::None:
        case SettingCondition::BundlingOption:
            break;
        }
        // An empty password removes the kept one. A failed write is reported, and the save carries
        // on with the result false.
        if (d.type == SettingType::Secret) {
            const QString password = value.toString();
            SecretStore &secrets = SecretsOf(ctx);
            if (password.isEmpty()) {
                secrets.remove(SmtpPasswordSecretKey);
            } else if (!secrets.write(SmtpPasswordSecretKey, password)) {
                ReportError(QStringLiteral(
                    "The SMTP password could not be kept in the user's secret store; "
                    "it is kept for this run only."));
                ok = false;
            }
        }
        // For the secret row this deletes any password key still in the file.
        WriteEntry(ini, d, value);
    }
    // If the file could not be loaded, nothing is saved and every write above is lost.
    if (!ini.isReadable()) {
        ReportError(QStringLiteral("Could not write the settings file %1: %2")
                        .arg(ini.filePath(), ini.loadError()));
        ok = false;
    } else if (!ini.save()) {
        ReportError(QStringLiteral("Could not write the settings file %1: %2")
                        .arg(ini.filePath(), ini.saveError()));
        ok = false;
    }
    if (!product)
        return ok;

    // Only an existing params file is updated; it is not created.
    if (!ctx.noUserInfoSession) {
        // Only an existing file is updated; the program never creates one.
        const FoundFile params = FindFileToRead(ctx.programFolder, EmailParamsFileName);
        if (params.found() && !WriteEmailParamsFile(params, s, ctx))
            ok = false;
    }

    if (ctx.savingManagerView) {
        // The view is written only for a file database whose data folder equals the stored managed
        // folder, ignoring case: "D:/Data/" matches "d:/data/".
        const bool managedHere =
            !ctx.isSqlServer && !ctx.dataFolder.isEmpty()
            && ctx.dataFolder.compare(s.rights.ManagedDatabaseFolder, Qt::CaseInsensitive) == 0;
        if (managedHere) {
            if (!SaveViewToIni(InFolder(ctx.dataFolder, QStringLiteral("DefaultLayout.ini")), s))
                ok = false;
        } else if (!ctx.closing) {
            ShowTopMessage(QStringLiteral("Only the Manger of this database can save the view for this file."),
                           QStringLiteral("Invalid Action"));
        }
    }
    return ok;
}

// Writes only the manager-command rows, always to the product key. These are the rows
// SaveUserSettings skips.
bool SaveManagerSettings(const UserSettings &settings, const UserSettingsContext &ctx)
{
    UserSettings s = settings;
    IniStore ini(IniStore::keyFilePath(SettingsKey::Product));
    for (const UserSettingDef &d : UserSettingsTable())
        if (d.use & UseManagerCommand)
            WriteEntry(ini, d, MemberValue(d, s, ctx));
    // The error text carries the load error if the file could not be read, and otherwise the save
    // error.
    if (!ini.isReadable() || !ini.save()) {
        ReportError(QStringLiteral("Could not write the settings file %1: %2")
                        .arg(ini.filePath(), ini.isReadable() ? ini.saveError() : ini.loadError()));
        return false;
    }
    return true;
}

QString ViewFileNotWrittenText(const QString &path)
{
    // Lines are joined with CRLF for the message box.
    const QString text = QStringLiteral("The view file could not be written:\r\n") + path;
    // A link the rule for links refused is named.
    const TrustedPath resolved = ResolveTrustedFolder(path);
    // The resolver's error is appended only when it names a refused link.
    return resolved.untrustedLink.isEmpty() ? text : text + QStringLiteral("\r\n\r\n") + resolved.error;
}

bool SaveViewToIni(const QString &path, const UserSettings &settings)
{
    UserSettings s = settings;
    // A default context is enough here, because it is passed only to MemberValue.
    const UserSettingsContext unused;
    // View files are placed as the schedule's files are.
    IniStore file(path, IniPlace::BesideSchedule);
    bool ok = file.isReadable();
    if (ok) {
        for (const UserSettingDef &d : UserSettingsTable())
            if (d.use & UseViewIniWrite)
                ok = WriteEntry(file, d, MemberValue(d, s, unused)) && ok;
        // The file is saved only if every write succeeded.
        ok = ok && file.save();
    }
    if (!ok)
        ShowTopMessage(ViewFileNotWrittenText(path), ViewFileNotWrittenCaption);
    return ok;
}

// Reads only the UseViewIniRead rows. A key missing from the view file resets its switch to the
// table default, not to the current value.
bool ReadViewSwitchesFromIni(const QString &path, UserSettings &settings)
{
    const IniStore file(path, IniPlace::BesideSchedule);
    // An unreadable file leaves the settings untouched and reports false.
    if (!file.isReadable())
        return false;
    const UserSettingsContext unused;
    for (const UserSettingDef &d : UserSettingsTable())
        if (d.use & UseViewIniRead)
            ReadEntry(file, d, settings, unused);
    return true;
}

QString EmailBodyToParamsText(const QString &body)
{
    // Inverse of EmailBodyFromParamsText for bodies that use CRLF line breaks.
    return QString(body).replace(QLatin1String("\r\n"), QLatin1String("`"));
}

// Each backtick becomes CRLF: "Hi`Bye" gives "Hi\r\nBye".
QString EmailBodyFromParamsText(const QString &text)
{
    return QString(text).replace(QLatin1Char('`'), QLatin1String("\r\n"));
}

bool ApplyEmailListFile(const FoundFile &file, EmailSettings &email)
{
    // Three short lines are all it holds; nothing longer is read.
    constexpr qint64 kListBytes = 65536;
    QByteArray data;
    // On any read failure the e-mail settings are left untouched and false is returned.
    if (ReadFoundFile(file, &data, nullptr, kListBytes) != NameRead::Read)
        return false;
    // The file is decoded as UTF-8; if it is not valid UTF-8 it is read as Latin-1 instead.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    if (utf8.hasError())
        text = QString::fromLatin1(data);
    // CRLF and lone CR both become "\n", so files saved with any line ending split the same way.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));

    // Both CC fields are cleared first, but the To field keeps its value unless line one gives an
    // address.
    email.EmailSendToCC.clear();
    email.EmailSendToCC2.clear();
    QString *targets[] = {&email.EmailSendTo, &email.EmailSendToCC, &email.EmailSendToCC2};
    // Line one sets To, line two CC and line three CC2; anything further is ignored. For example,
    // "a@x", "" and "b@y" give To a@x, an empty CC and CC2 b@y.
    for (int i = 0; i < 3 && i < lines.size(); ++i) {
        const QString address = lines.at(i).trimmed();
        // A line without "@" is ignored, so a blank CC line leaves that field cleared.
        if (address.contains(QLatin1Char('@')))
            *targets[i] = address;
    }
    return true;
}

// Returns true only when a copy was made. The target folder is held for the whole operation so
// that both look-ups and the copy work on the same folder.
bool CopyScheduleTemplateIfMissing(const QString &programFolder)
{
    if (programFolder.isEmpty())
        return false;
    const TrustedPath held = HoldTrustedFolder(programFolder);
    // Any refused link is logged once before the result is checked.
    LogUntrustedLinkOnce(held, QStringLiteral("copying the schedule template in ") + programFolder);
    if (!held.ok())
        return false;
    // Anything at the schedule's name (a file, anyone's link, a dangling
    // link, a folder) is a schedule somebody put there: nothing is copied
    // over it.
    const QString schedule = QStringLiteral("job.qsd");
    if (!held.folder->findIgnoringCase(schedule).isEmpty())
        return false;
    // The source is looked up in the same held folder.
    const FoundFile source = FindFileToReadAt(held.folder, QStringLiteral("TarnwickInit.mdb"));
    if (!source.found())
        return false;
    // Copied only while the name stays free: one put there meanwhile stays,
    // as one there before would have.
    QString why;
    if (!CopyFileAt(*source.folder, source.name, *held.folder, schedule, &why, CopyTarget::OnlyNew)) {
        // A failure caused by a file appearing at the name meanwhile is not reported.
        if (!held.folder->findIgnoringCase(schedule).isEmpty())
            return false;
        ReportError(QStringLiteral("Could not copy %1 to %2: %3")
                        .arg(source.path, held.folder->shown(schedule), why));
        return false;
    }
    return true;
}

// Picks the first area that contains the rectangle's centre, and otherwise the first area, which
// AvailableScreenAreas makes the primary screen. With screens (0,0,1920,1040) and
// (1920,0,1920,1040), a centre at (2500,300) picks the second.
QRect KeepRectOnScreens(const QRect &rect, const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return rect;
    QRect area = areas.first();
    for (const QRect &a : areas) {
        if (a.contains(rect.center())) {
            area = a;
            break;
        }
    }
    return KeepRectInArea(rect, area);
}

QList<QRect> AvailableScreenAreas()
{
    QList<QRect> areas;
    // Without a GUI application there are no screens to ask, and the list is empty.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return areas;
    QScreen *primary = QGuiApplication::primaryScreen();
    // The primary screen goes first, so it is the fallback in KeepRectOnScreens.
    if (primary)
        areas.append(primary->availableGeometry());
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            areas.append(screen->availableGeometry());
    return areas;
}

QPoint WindowCentre(const WindowSettings &window)
{
    // Integer halves: Left 20 and width 1000 give x 520.
    return QPoint(window.Left + window.MainWidth / 2, window.Top + window.MainHeight / 2);
}

namespace {

// The menu item that swaps a column's title between its two names.
QString ChangeTitleCaption(const QString &shown, const QString &other)
{
    // The caption names the current title first and the one it would switch to second.
    return QStringLiteral("Change \"%1\" title to \"%2\"").arg(shown, other);
}

} // namespace

QString ShipViaItemCaption(bool shipViaTitle)
{
    // For example, true gives Change "Ship Via" title to "City".
    return ChangeTitleCaption(ShipViaColumnCaption(shipViaTitle), ShipViaColumnCaption(!shipViaTitle));
}

QString ShipViaColumnCaption(bool shipViaTitle)
{
    // The column's title under each value of the switch.
    return shipViaTitle ? QStringLiteral("Ship Via") : QStringLiteral("City");
}

QString PickTicketItemCaption(bool pickTicketTitle)
{
    // For example, true gives Change "Pick Ticket Number" title to "Loose".
    return ChangeTitleCaption(PickTicketColumnCaption(pickTicketTitle), PickTicketColumnCaption(!pickTicketTitle));
}

QString PickTicketCheckCaption(bool pickTicketTitle)
{
    // The check box follows the current title: false gives "Show Loose column".
    return QStringLiteral("Show %1 column").arg(PickTicketColumnCaption(pickTicketTitle));
}

QString PickTicketColumnCaption(bool pickTicketTitle)
{
    // The column's title under each value of the switch.
    return pickTicketTitle ? QStringLiteral("Pick Ticket Number") : QStringLiteral("Loose");
}

QString FabDateItemCaption(bool showFabNotLoad)
{
    // The caption names the change that choosing the item would make.
    return showFabNotLoad ? QStringLiteral("Change \"Fab Date\" to \"Load Date\"")
                          : QStringLiteral("Change \"Load Date\" to \"Fab Date\"");
}

QString UserDetailsItemCaption(const UserDetails &user)
{
    // Shows the current user name, which after a load may be the computer name.
    return QStringLiteral("Change user details (currently: ") + user.CurrentUserName + QLatin1Char(')');
}

QString ManagerItemCaption(const RightsSettings &rights)
{
    // The warehouse is named only when the user holds the manager right and a warehouse is stored.
    if (rights.ManagerRights && !rights.ManagedWarehouse.isEmpty())
        return QStringLiteral("Manager of a Schedule database (") + rights.ManagedWarehouse + QLatin1Char(')');
    return QStringLiteral("Manager of a Schedule database");
}
