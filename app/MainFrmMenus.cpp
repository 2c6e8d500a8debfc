/*
 * Builds the main window's File, Options and Help menus and runs their commands. A child object
 * named "Menus", one per window, makes any item no other part made, sorts each menu into a fixed
 * order, then connects items to its own handlers and to other parts' commands. Items are always
 * found by case-insensitive object name, so creation order between parts does not matter. Many
 * commands pause the background timers, show a modal window through the replaceable `windows`
 * functions with setup passed in global structs that are reset afterwards, and resume the timers
 * unless the schedule got suspended.
 */
#include "app/MainFrmMenus.h"
#include "app/MainFrmQuilloProjects.h"
#include "integrations/EmailDefaultsFrm.h"
#include "integrations/EmailSending.h"

#include "admin/BranchesFrm.h"
#include "admin/DriversFrm.h"
#include "admin/FolderChangeFrm.h"
#include "admin/SQLImportFrm.h"
#include "admin/UserFrm.h"
#include "admin/UsersFrm.h"
#include "admin/XLSschedPipeProdTransferFrm.h"
#include "admin/WarehousesFrm.h"

#include "app/MainFrm.h"
#include "app/MainFrmBundlingCommands.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmProgramUpdate.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "app/MainFrmViews.h"
#include "grid/JobGrid.h"
#include "app/ProgramEntry.h"
#include "app/TopLevelErrorHandler.h"
#include "app/RightsVisibility.h"
#include "app/UserSessions.h"
#include "common/DateTexts.h"
#include "common/HelpTopics.h"
#include "common/MessageBoxes.h"
#include "common/PasswordHash.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/SiteSettings.h"
#include "common/Splash.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "jobs/JobStoreRules.h"
#include "platform/BaseDialog.h"
#include "platform/DateSerial.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "reports/ReportColumns.h"
#include "reports/ReportServices.h"
#include "app/MainFrmProgramUpdate.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QDir>
#include <QDateEdit>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>

Q_LOGGING_CATEGORY(lcMenus, "tarnwick.menus")

bool SqlImportUnlocked = false;

namespace {

// Line break used inside multi-line message texts.
const QString CRLF = QStringLiteral("\r\n");

// A date read straight from a row: storage text on the file store. A job
// without a date shows none, as its grid cell does (not the "0/0/0000" of
// the no-date day).
QString RowDateText(const QVariant &value)
{
    // A null value or a blank string gives an empty text rather than a date.
    if (IsNullValue(value) || (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty()))
        return QString();
    double serial = 0;
    // A string is read as stored date text and, if it parses, shown as a short date from its
    // serial. Other strings and non-string values go through VarToDateStr.
    if (value.typeId() == QMetaType::QString && StorageTextToDateSerial(value.toString(), serial))
        return ShortDateText(serial);
    return VarToDateStr(value);
}

// Writes one value into the schedule's settings row; a refused post is
// cancelled and shown, and the caller keeps its old state.
bool PostSettingsRowValue(Dataset *sys, const QString &field, const QVariant &value)
{
    // Opens the dataset if needed and always writes its first row.
    try {
        if (!sys->isOpen())
            sys->open();
        sys->first();
        sys->edit();
        sys->setValue(field, value);
        sys->post();
        return true;
    } catch (const DbError &e) {
        // A failure while cancelling is swallowed, so the message still shows the post's own
        // error.
        try {
            if (sys->isEditing())
                sys->cancel();
        } catch (...) {
        }
        // false tells the caller to keep its old state and not apply the value.
        TopMessage(e.message(), ScheduleTexts::PostFailedCaption);
        return false;
    }
}

} // namespace

bool CheckSqlImportPassword(const QString &answer, const QString &siteFile)
{
    // An empty siteFile means the default site settings file.
    const SiteSettings site(siteFile.isEmpty() ? SiteSettingsFile() : siteFile);
    const QString stored = site.passwordHash(SitePassword::SqlImport);
    // An empty stored hash or an empty answer never matches, so a site without this password keeps
    // SQL import locked.
    if (stored.isEmpty() || answer.isEmpty())
        return false;
    // The answer is lowercased before the compare, so "Secret" and "secret" test the same.
    return PasswordMatchesHash(stored, answer.toLower());
}

const QStringList &FileMenuOrder()
{
    // Object names in display order. orderMenus matches them case-insensitively. Names nobody
    // created, such as ones not made in createItems, are simply left out of the menu.
    static const QStringList order{
        QStringLiteral("mnuFileReports"),
        QStringLiteral("mnuFileMenPerArea"),
        QStringLiteral("mnuFileWarehouseSQLsettings"),
        QStringLiteral("mnuFileDatabaseSelection"),
        QStringLiteral("mnuFileUpdateWarehouseSelection"),
        QStringLiteral("mnuFileBackup"),
        QStringLiteral("mnuFilePurgeolddata"),
        QStringLiteral("mnuFileRecurringEvent"),
        QStringLiteral("mnuFileImportTK1"),
        QStringLiteral("mnuFileExporttoXLS"),
        QStringLiteral("mnuFileWarninglevelofPipeScrapPercent"),
        QStringLiteral("mnuFileScrap"),
        QStringLiteral("mnuFileQuilloProjects"),
        QStringLiteral("mnuFileProjectsonQuilloserver"),
        QStringLiteral("mnuFileDriverManagement"),
        QStringLiteral("mnuFileAdjustJOBfilelocationsglobally"),
        QStringLiteral("mnuFileDashAboveRebuild"),
        QStringLiteral("mnuFileRebuildRepaircurrentdatabase"),
        QStringLiteral("mnuFileAssignShippeddatefromShipdate"),
        QStringLiteral("mnuFileDashAboveRequests"),
        QStringLiteral("mnuFileExitRequest"),
        QStringLiteral("mnuFileLeaveONrequest"),
        QStringLiteral("mnuFileViewUsers"),
        QStringLiteral("mnuFileSetFabShippedDateGrouping"),
        QStringLiteral("mnuFileAutoCopy"),
        QStringLiteral("mnuFileDashAboveUpdateCheck"),
        QStringLiteral("mnuFileProgramUpdateCheck"),
        QStringLiteral("mnuFileAllowBundling"),
        QStringLiteral("mnuFileExit"),
    };
    // Built once on the first call; callers get the same list each time.
    return order;
}

const QStringList &OptionsMenuOrder()
{
    // Several names here, such as the capability items, are not made in createItems and must come
    // from other parts to appear.
    static const QStringList order{
        QStringLiteral("mnuOptionsAskforBranchLocation"),
        QStringLiteral("mnuOptionsKeepratio"),
        QStringLiteral("mnuOptionsLumarestdefaultstosenddata"),
        QStringLiteral("mnuOptionsAllowMultipleDayDistribution"),
        QStringLiteral("mnuOptionsConfirmDateReassignment"),
        QStringLiteral("mnuOptionsEditingCapabilities"),
        QStringLiteral("mnuOptionsManagerofaDriver"),
        QStringLiteral("mnuOptionsAssociateCapabilities"),
        QStringLiteral("mnuOptionsAdministrativeCapabilities"),
        QStringLiteral("mnuOptionsSystemAdministrativeCapabilities"),
        QStringLiteral("mnuOptionsPLCAdminstrator"),
        QStringLiteral("mnuOptionsManager"),
        QStringLiteral("mnuOptionsDashAboveChangeusername"),
        QStringLiteral("mnuOptionsChangeusername"),
        QStringLiteral("mnuOptionsEmailParameters"),
        QStringLiteral("mnuOptionsIncSearch"),
        QStringLiteral("mnuOptionsSendmessagetoBundling0"),
        QStringLiteral("mnuOptionsSQLImport"),
    };
    return order;
}

const QStringList &HelpMenuOrder()
{
    static const QStringList order{
        QStringLiteral("mnuHelpHelpContents"),         QStringLiteral("mnuHelpechnicalSupport"),
        QStringLiteral("mnuHelpTechnicalBrennvikITphone"), QStringLiteral("mnuHelpInstalllatestversion"),
        QStringLiteral("mnuHelpDashAboveAbout"),       QStringLiteral("mnuHelpAbout"),
    };
    return order;
}

// For 15 this gives the caption followed by " (15%)".
QString ScrapLevelItemCaption(int percent)
{
    return MenuTexts::ScrapLevelCaption + QStringLiteral(" (") + QString::number(percent) + QStringLiteral("%)");
}

QString BranchUpdateInstructions()
{
    // The last line names the setup program as RegistryKeyName followed by "Setup.EXE".
    return QStringLiteral("This screen allows you to edit an Installation file named \"LocationsInit.mdb\"") + CRLF
           + QStringLiteral("Be sure to update the Version number if changes are made.") + CRLF
           + QStringLiteral("Although this file can be sent to a user to update their Branches table, it is "
                            "normally included in the ")
           + RegistryKeyName + QStringLiteral("Setup.EXE");
}

// --- construction ------------------------------------------------------------------------------

TMainMenus::TMainMenus(TfrmMain &m) : QObject(&m), main(m)
{
    // The object name is what MenusOf looks for.
    setObjectName(QStringLiteral("Menus"));
    // The workbook picker tells of each copy; nothing here needs it.
    main.SetMessageWork(WM_PICKERFILECOPIED, [](WindowMessage &) {});
    // Every command shows its windows through these function members, so replacing one changes how
    // that window opens for all commands that use it.
    windows.showReportWindow = [](TBaseDialog &d) { return d.exec(); };
    windows.runLaborTally = [](TfrmLaborTallyReport &r) { return r.RunLaborTallyReport(); };
    windows.showAdminWindow = [](AdminWindow w, QWidget *caller) { return ShowAdminWindow(w, caller); };
    windows.showReportBranches = [](QWidget *caller) { ShowBranchesForReport(caller); };
    // The e-mail parameters window edits the main window's parameters.
    auto emailContext = [this] {
        IntegrationWindowContext context;
        context.email = &main.Settings.email;
        context.emailServices.AdminRights = main.Settings.rights.AdminRights;
        // Reports the opposite of BackgroundPaused at the time the window asks.
        context.emailServices.timersRunning = [this] { return !main.BackgroundPaused; };
        context.emailServices.showHelpTopic = [this](const QString &topic) { return windows.showHelpTopic(topic); };
        return context;
    };
    windows.showIntegrationWindow = [emailContext](IntegrationWindow w, QWidget *caller) {
        return ShowIntegrationWindow(w, caller, emailContext());
    };
    windows.showEmailParametersToSend = [emailContext](QWidget *caller) {
        const IntegrationWindowContext context = emailContext();
        // These two globals are shared with the e-mail defaults window. Cancel is offered only on
        // this path and switched off again afterwards. The result is true unless the user
        // cancelled.
        EmailDefaultsShowCancel = true;
        EmailDefaultsCancelled = false;
        ShowEmailDefaults(caller, *context.email, context.emailServices);
        EmailDefaultsShowCancel = false;
        return !EmailDefaultsCancelled;
    };
    windows.checkForProgramUpdate = [this] {
        // A checkForProgramUpdate hook on the main window replaces the default check.
        if (main.Hooks.checkForProgramUpdate)
            main.Hooks.checkForProgramUpdate(main);
        else
            CheckForProgramUpdate(MainUpdateContext(main));
    };
    windows.installLatestVersion = [this] { InstallLatestVersion(MainUpdateContext(main)); };
    windows.showHelpTopic = [this](const QString &topic) { return ShowHelpTopic(&main, HelpFile, topic); };
    windows.showAboutBox = [this] { ShowAboutBox(&main); };
    // Order matters: the items must exist before they are sorted, connected and hooked, since all
    // three look them up by name.
    createItems();
    orderMenus();
    connectItems();
    wireHooks();
}

TMainMenus::~TMainMenus() = default;

QAction *TMainMenus::add(QMenu *menu, const QString &name, const QString &caption, bool checkable)
{
    // Owned by the menu, so that the rights rules find it under the window.
    auto *a = new QAction(caption, menu);
    // The name is the key that item(), orderMenus and the rights rules use.
    a->setObjectName(name);
    a->setCheckable(checkable);
    menu->addAction(a);
    return a;
}

QAction *TMainMenus::separator(QMenu *menu, const QString &name)
{
    auto *a = new QAction(menu);
    a->setSeparator(true);
    a->setObjectName(name);
    menu->addAction(a);
    return a;
}

QAction *TMainMenus::item(const QString &name) const
{
    // Searches File, then Options, then Help, and returns the first case-insensitive name match,
    // or null. Actions inside submenus are not searched.
    for (QMenu *menu : {main.PopupMenuFile, main.PopupMenuOptions, main.PopupMenuHelp})
        for (QAction *a : menu->actions())
            if (a->objectName().compare(name, Qt::CaseInsensitive) == 0)
                return a;
    return nullptr;
}

void TMainMenus::createItems()
{
    QMenu *f = main.PopupMenuFile;
    QMenu *o = main.PopupMenuOptions;
    QMenu *h = main.PopupMenuHelp;
    // The items other parts made are looked for by name; ours are made only
    // where none exists.
    auto make = [this](QMenu *menu, const QString &name, const QString &caption, bool checkable = false) {
        QAction *a = item(name);
        if (!a)
            a = add(menu, name, caption, checkable);
        return a;
    };

    make(f, QStringLiteral("mnuFileReports"), QStringLiteral("Reports"));
    make(f, QStringLiteral("mnuFileMenPerArea"), QStringLiteral("Men Per Area"));
    // setVisible(false) applies also when another part made the item first, since make returns the
    // existing one.
    make(f, QStringLiteral("mnuFileWarehouseSQLsettings"), QStringLiteral("Warehouse SQL settings"))->setVisible(false);
    make(f, QStringLiteral("mnuFileDatabaseSelection"), QStringLiteral("Database selection"));
    make(f, QStringLiteral("mnuFileUpdateWarehouseSelection"),
         QStringLiteral("Update Database selection compared to Lumarest Matl.mdb"));
    make(f, QStringLiteral("mnuFileBackup"), QStringLiteral("Backup Managed database"))->setVisible(false);
    make(f, QStringLiteral("mnuFilePurgeolddata"), QStringLiteral("Purge old data"))->setVisible(false);
    make(f, QStringLiteral("mnuFileRecurringEvent"), QStringLiteral("Recurring event management"));
    make(f, QStringLiteral("mnuFileImportTK1"), QStringLiteral("Import TK1 file"));
    // Shown in board mode only.
    make(f, QStringLiteral("mnuFileExporttoXLS"), QStringLiteral("Export to XLS"))->setVisible(false);
    make(f, QStringLiteral("mnuFileWarninglevelofPipeScrapPercent"), MenuTexts::ScrapLevelCaption);
    make(f, QStringLiteral("mnuFileScrap"), QStringLiteral("Scrap"));
    // Shown while the warehouse uses the label service.
    make(f, QStringLiteral("mnuFileQuilloProjects"), QStringLiteral("Quillo Projects in Tarnwick"))->setVisible(false);
    make(f, QStringLiteral("mnuFileProjectsonQuilloserver"), QStringLiteral("Quillo Projects on Quillo server"));
    make(f, QStringLiteral("mnuFileDriverManagement"), QStringLiteral("Driver Management"))->setVisible(false);
    make(f, QStringLiteral("mnuFileAdjustJOBfilelocationsglobally"),
         QStringLiteral("Adjust Bundling .JOB file locations globally"));
    // Separators are looked up first too, so a second run adds no duplicates.
    if (!item(QStringLiteral("mnuFileDashAboveRebuild")))
        separator(f, QStringLiteral("mnuFileDashAboveRebuild"));
    make(f, QStringLiteral("mnuFileRebuildRepaircurrentdatabase"), QStringLiteral("Rebuild/Repair current database"));
    make(f, QStringLiteral("mnuFileAssignShippeddatefromShipdate"), QStringLiteral("Assign Shipped date from Ship date"));
    make(f, QStringLiteral("mnuFileSetFabShippedDateGrouping"),
         QStringLiteral("Set default Fab/Shipped Date grouping (System Admin only)"));
    make(f, QStringLiteral("mnuFileAutoCopy"), QStringLiteral("Auto Copy database (Flag file users only)"))
        ->setVisible(false);
    if (!item(QStringLiteral("mnuFileDashAboveUpdateCheck")))
        separator(f, QStringLiteral("mnuFileDashAboveUpdateCheck"));
    make(f, QStringLiteral("mnuFileAllowBundling"), QStringLiteral("Allow Bundling"), true);

    make(o, QStringLiteral("mnuOptionsAskforBranchLocation"), QStringLiteral("Ask for Branch Location when opening program"),
         true);
    // A doubled ampersand shows as one "&" instead of marking a shortcut key.
    make(o, QStringLiteral("mnuOptionsKeepratio"), QStringLiteral("Keep ratio of Operations, Hours, && Pieces when editing"),
         true)
        ->setChecked(true);
    make(o, QStringLiteral("mnuOptionsLumarestdefaultstosenddata"),
         QStringLiteral("Lumarest defaults to send data to this program"), true);
    // The settings set this mark later in SettingsLoaded.
    make(o, QStringLiteral("mnuOptionsAllowMultipleDayDistribution"), QStringLiteral("Allow Multiple Day distribution"),
         true)
        ->setChecked(true);
    make(o, QStringLiteral("mnuOptionsConfirmDateReassignment"), QStringLiteral("Confirm Date reassignment"), true);
    make(o, QStringLiteral("mnuOptionsManager"), QStringLiteral("Manager of a Schedule database"), true);
    make(o, QStringLiteral("mnuOptionsEmailParameters"), QStringLiteral("Email parameters for sending to Brennvik"));
    make(o, QStringLiteral("mnuOptionsIncSearch"), QStringLiteral("Incremental Search (typing searches, mouse click edits)"),
         true);
    make(o, QStringLiteral("mnuOptionsSendmessagetoBundling0"), QStringLiteral("Send message to Bundling 0"));
    make(o, QStringLiteral("mnuOptionsSQLImport"), QStringLiteral("SQL Import"));

    make(h, QStringLiteral("mnuHelpHelpContents"), QStringLiteral("Help Contents"));
    make(h, QStringLiteral("mnuHelpechnicalSupport"), QStringLiteral("Technical Support"));
    make(h, QStringLiteral("mnuHelpTechnicalBrennvikITphone"), QStringLiteral("Brennvik IT phone"));
    make(h, QStringLiteral("mnuHelpInstalllatestversion"), QStringLiteral("Install latest version"));
    if (!item(QStringLiteral("mnuHelpDashAboveAbout")))
        separator(h, QStringLiteral("mnuHelpDashAboveAbout"));
    make(h, QStringLiteral("mnuHelpAbout"), QStringLiteral("About"));
}

// Puts each menu's items into their order; items of other parts that the
// order does not name stay, above the last item.
void TMainMenus::orderMenus()
{
    auto order = [](QMenu *menu, const QStringList &names) {
        QList<QAction *> all = menu->actions();
        QList<QAction *> ordered;
        for (const QString &name : names)
            for (QAction *a : all)
                if (a->objectName().compare(name, Qt::CaseInsensitive) == 0 && !ordered.contains(a)) {
                    ordered << a;
                    break;
                }
        QList<QAction *> others;
        for (QAction *a : all)
            if (!ordered.contains(a))
                others << a;
        // Items not in the order are inserted, in their old order, before the last ordered item.
        // For example [A,B,Exit] with others [X,Y] becomes [A,B,X,Y,Exit]. With no ordered items
        // they are just appended.
        if (!others.isEmpty() && !ordered.isEmpty())
            for (QAction *a : others)
                ordered.insert(ordered.size() - 1, a);
        else
            ordered << others;
        // removeAction only detaches the actions; the menu still owns them as their parent, so
        // re-adding them is sound.
        for (QAction *a : all)
            menu->removeAction(a);
        menu->addActions(ordered);
    };
    order(main.PopupMenuFile, FileMenuOrder());
    order(main.PopupMenuOptions, OptionsMenuOrder());
    order(main.PopupMenuHelp, HelpMenuOrder());
}

void TMainMenus::connectItems()
{
    // A name with no item is skipped without a connection.
    auto on = [this](const QString &name, void (TMainMenus::*handler)()) {
        if (QAction *a = item(name))
            connect(a, &QAction::triggered, this, handler);
    };
    on(QStringLiteral("mnuFileReports"), &TMainMenus::mnuFileReportsClick);
    on(QStringLiteral("mnuFileWarehouseSQLsettings"), &TMainMenus::mnuFileWarehouseSQLsettingsClick);
    on(QStringLiteral("mnuFileDatabaseSelection"), &TMainMenus::mnuFileDatabaseSelectionClick);
    on(QStringLiteral("mnuFileUpdateWarehouseSelection"), &TMainMenus::mnuFileUpdateWarehouseSelectionClick);
    on(QStringLiteral("mnuFileExporttoXLS"), &TMainMenus::mnuFileExportToXLSClick);
    on(QStringLiteral("mnuFileWarninglevelofPipeScrapPercent"), &TMainMenus::mnuFileWarninglevelofPipeScrapPercentClick);
    on(QStringLiteral("mnuFileScrap"), &TMainMenus::mnuFileScrapClick);
    on(QStringLiteral("mnuFileDriverManagement"), &TMainMenus::mnuFileDriverManagementClick);
    on(QStringLiteral("mnuFileAdjustJOBfilelocationsglobally"), &TMainMenus::mnuFileAdjustJOBfilelocationsgloballyClick);
    on(QStringLiteral("mnuFileProgramUpdateCheck"), &TMainMenus::mnuFileProgramUpdateCheckClick);
    on(QStringLiteral("mnuHelpInstalllatestversion"), &TMainMenus::mnuHelpInstalllatestversionClick);
    on(QStringLiteral("mnuFileAllowBundling"), &TMainMenus::mnuFileAllowBundlingClick);
    on(QStringLiteral("mnuOptionsLumarestdefaultstosenddata"), &TMainMenus::mnuOptionsLumarestdefaultstosenddataClick);
    on(QStringLiteral("mnuOptionsEmailParameters"), &TMainMenus::mnuOptionsEmailParametersClick);
    on(QStringLiteral("mnuOptionsSQLImport"), &TMainMenus::mnuOptionsSQLImportClick);
    // The manager's command sets the item's check and caption itself.
    if (QAction *a = item(QStringLiteral("mnuOptionsManager")))
        connect(a, &QAction::triggered, this, [this](bool checked) {
            if (TMainViews *views = ViewsOf(main))
                views->mnuOptionsManagerClick(checked);
        });
    if (QAction *a = item(QStringLiteral("mnuFileRebuildRepaircurrentdatabase")))
        connect(a, &QAction::triggered, this, [this] {
            // Without a branches part the click does nothing.
            if (main.Branches)
                main.Branches->mnuFileRebuildRepaircurrentdatabaseClick();
        });
    if (QAction *a = item(QStringLiteral("mnuFilePurgeolddata")))
        connect(a, &QAction::triggered, this, [this] {
            if (main.Branches)
                main.Branches->mnuFilePurgeolddataClick();
        });
    // The label service's projects windows.
    if (QAction *a = item(QStringLiteral("mnuFileQuilloProjects")))
        connect(a, &QAction::triggered, this, [this] {
            if (TMainQuilloProjects *q = QuilloProjectsOf(main))
                q->mnuFileQuilloProjectsClick();
        });
    if (QAction *a = item(QStringLiteral("mnuFileProjectsonQuilloserver")))
        connect(a, &QAction::triggered, this, [this] {
            if (TMainQuilloProjects *q = QuilloProjectsOf(main))
                q->mnuFileProjectsonQuilloserverClick();
        });
    on(QStringLiteral("mnuHelpHelpContents"), &TMainMenus::mnuHelpHelpContentsClick);
    on(QStringLiteral("mnuHelpechnicalSupport"), &TMainMenus::mnuHelpechnicalSupportClick);
    on(QStringLiteral("mnuHelpTechnicalBrennvikITphone"), &TMainMenus::mnuHelpTechnicalBrennvikITphoneClick);
    on(QStringLiteral("mnuHelpAbout"), &TMainMenus::mnuHelpAboutClick);

    // Check items kept in the settings follow their marks.
    auto keep = [this](const QString &name, bool OptionSettings::*member) {
        if (QAction *a = item(name))
            connect(a, &QAction::toggled, this, [this, member](bool on) { main.Settings.options.*member = on; });
    };
    keep(QStringLiteral("mnuOptionsAskforBranchLocation"), &OptionSettings::AskforBranchLocation);
    keep(QStringLiteral("mnuOptionsAllowMultipleDayDistribution"), &OptionSettings::AllowMultipleDayDistribution);
    keep(QStringLiteral("mnuOptionsConfirmDateReassignment"), &OptionSettings::ConfirmDateReassignment);
    keep(QStringLiteral("mnuOptionsIncSearch"), &OptionSettings::AdminIncSearch);

    // The grid editing part's two Options commands.
    if (TMainGridEditing *g = GridEditingOf(main)) {
        if (QAction *a = item(QStringLiteral("mnuOptionsAllowMultipleDayDistribution")))
            connect(a, &QAction::triggered, g, [g] { g->mnuOptionsAllowMultipleDayDistributionClick(); });
        if (QAction *a = item(QStringLiteral("mnuOptionsIncSearch")))
            connect(a, &QAction::triggered, g, [g] { g->mnuOptionsIncSearchClick(); });
        // The grid menu's two launchers.
        if (QAction *a = g->gridItem(RightsItem::PopUpScrapforthisjob))
            connect(a, &QAction::triggered, this, &TMainMenus::mnuPopUpScrapforthisjobClick);
        if (QAction *a = g->gridItem(RightsItem::PopUpViewLaborTallyReport))
            connect(a, &QAction::triggered, this, &TMainMenus::mnuPopUpViewLaborTallyReportClick);
        // The grid-editing part's find command is served by FindJobByNumber.
        g->findJob = [this] { FindJobByNumber(); };
    }
}

void TMainMenus::wireHooks()
{
    MainWindowHooks &h = main.Hooks;
    // The check marks come from the settings before the rights rules read them.
    h.applyCreationMenus = [this, previous = h.applyCreationMenus](TfrmMain &m) {
        SettingsLoaded();
        if (previous)
            previous(m);
    };
    // Each load (and rights change): the shared "send data" setting.
    ChainAfter(h.applyUserRights, [this](TfrmMain &) {
        // The mark shows the schedule part's SendToTarnwick. Without a schedule part or the item
        // nothing changes.
        if (TMainSchedule *s = schedule())
            if (QAction *a = item(RightsItem::OptionsLumarestdefaultstosenddata))
                a->setChecked(s->SendToTarnwick);
    });

    // Only a session that exists at construction gets these hooks.
    if (WarehouseSession *s = session()) {
        WarehouseSessionHooks &sh = s->hooks;
        // The session decides when the purge item shows.
        sh.purgeItemVisible = [this](bool visible) {
            if (QAction *a = item(QStringLiteral("mnuFilePurgeolddata")))
                a->setVisible(visible);
        };
        // The session sets the Men Per Area item's caption and whether it can be used.
        sh.menPerAreaItem = [this](const QString &caption, bool enabled) {
            if (QAction *a = item(RightsItem::FileMenPerArea)) {
                a->setText(caption);
                a->setEnabled(enabled);
            }
        };
        // The session's branches window opens over the main window.
        sh.showBranchesWindow = [this] { windows.showAdminWindow(AdminWindow::Branches, &main); };
    }
    if (TMainRights *r = RightsOf(main)) {
        UserSessionHooks &uh = r->sessions->hooks;
        // The details go to the window and come back as it closed.
        uh.showUserWindow = [this] {
            UserDetails &u = main.Settings.user;
            // The global setup is filled from the settings, the window shown, its edited details
            // copied back into the settings, and the setup reset so no stale state remains for the
            // next caller.
            UserWindowSetup &setup = TheUserWindowSetup();
            setup.details = {u.CurrentUserName, u.CurrentUserPhone, u.CurrentUserEmail, u.CurrentUserLocation};
            setup.dialogsForcedClosed = [] { return DialogsForcedClosed; };
            windows.showAdminWindow(AdminWindow::User, &main);
            const UserWindowDetails d = TheUserWindowSetup().details;
            u = {d.CurrentUserName, d.CurrentUserPhone, d.CurrentUserEmail, d.CurrentUserLocation};
            TheUserWindowSetup() = UserWindowSetup();
        };
        uh.showUsersWindow = [this](const QString &caption) {
            UsersWindowSetup &setup = TheUsersWindowSetup();
            // With no session the window gets no users dataset.
            setup.users = session() ? session()->adsUsers : nullptr;
            setup.caption = caption;
            setup.sysAdminRights = main.Settings.rights.SysAdminRights;
            windows.showAdminWindow(AdminWindow::Users, &main);
            // Reset after the window closes, as with the other setup globals.
            TheUsersWindowSetup() = UsersWindowSetup();
        };
    }
}

// Items not found are skipped, both for visibility and for check marks.
void TMainMenus::SettingsLoaded()
{
    // The marker files were read by now.
    auto show = [this](const QString &name, bool on) {
        if (QAction *a = item(name))
            a->setVisible(on);
    };
    // Both items stay hidden while running a shared executable, whatever the other marker says.
    show(QStringLiteral("mnuFileAssignShippeddatefromShipdate"), StartMarkers.shippedViaShip && !StartMarkers.sharedExe);
    show(QStringLiteral("mnuHelpInstalllatestversion"), StartMarkers.installerPresent && !StartMarkers.sharedExe);
    // Shown only with the test marker.
    show(QStringLiteral("mnuOptionsSendmessagetoBundling0"), StartMarkers.makerTest);

    // Each setChecked here also fires the toggled handlers, which store the same value back.
    const OptionSettings &o = main.Settings.options;
    auto check = [this](const QString &name, bool on) {
        if (QAction *a = item(name))
            a->setChecked(on);
    };
    check(QStringLiteral("mnuOptionsAskforBranchLocation"), o.AskforBranchLocation);
    check(QStringLiteral("mnuOptionsAllowMultipleDayDistribution"), o.AllowMultipleDayDistribution);
    check(QStringLiteral("mnuOptionsConfirmDateReassignment"), o.ConfirmDateReassignment);
    check(QStringLiteral("mnuOptionsIncSearch"), o.AdminIncSearch);
    check(QStringLiteral("mnuFileAllowBundling"), o.BundlingAllowed);
    // The Manager mark follows ManagerRights, not the options.
    check(QStringLiteral("mnuOptionsManager"), main.Settings.rights.ManagerRights);
}

bool TMainMenus::KeepRatio() const
{
    // With no such item the ratio is not kept.
    QAction *a = item(RightsItem::OptionsKeepratio);
    return a && a->isChecked();
}

// --- helpers ---------------------------------------------------------------------------------

WarehouseSession *TMainMenus::session() const
{
    // The session belongs to the branches part, so it is null without one and callers check it.
    return main.Branches ? &main.Branches->session : nullptr;
}

TMainSchedule *TMainMenus::schedule() const
{
    return ScheduleOf(main);
}

bool TMainMenus::scheduleOpen() const
{
    WarehouseSession *s = session();
    // True only with a session whose schedule is connected.
    return s && s->scheduleConnected();
}

void TMainMenus::launch(const std::function<void()> &show, bool resumeAlways)
{
    // The timers pause before the window. Afterwards they resume if resumeAlways is set or the
    // schedule is not suspended by then.
    main.PauseBackgroundTimers(false);
    show();
    if (resumeAlways || !main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
}

// The window is built and prepared under the hour glass, which ends with the inner block before
// the window shows. The window is deleted after it closes, and its result is returned.
template <typename W, typename Prepare>
int TMainMenus::showReportWindow(Prepare prepare)
{
    W *w = nullptr;
    {
        HourGlass hg;
        w = new W(&main);
        CenterFormOver(w, &main);
        prepare(*w);
    }
    const int result = windows.showReportWindow(*w);
    delete w;
    return result;
}

int TMainMenus::showAdmin(AdminWindow window)
{
    return windows.showAdminWindow(window, &main);
}

// --- File ------------------------------------------------------------------------------------

void TMainMenus::mnuFileReportsClick()
{
    if (main.ScheduleSuspended || !scheduleOpen())
        return;
    TMainSchedule *s = schedule();
    // The reports window indexes its column table with the position among the
    // grid's visible columns.
    int index = -1, order = 0;
    if (s) {
        const QVector<int> shown = s->layoutJob.visibleColumns();
        for (int i = 0; i < shown.size(); ++i) {
            const GridSortOrder so = s->layoutJob.column(shown[i]).sortOrder;
            if (so != GridSortOrder::None) {
                index = i;
                order = so == GridSortOrder::Ascending ? 1 : 2;
                break;
            }
        }
    }
    // session() is non-null here, since scheduleOpen returned true.
    Dataset *list = session()->adsSchedHeader;
    launch([&] {
        // The job list's controls stay off while the reports window runs. Pending events are
        // processed before they are turned back on.
        list->disableControls();
        showReportWindow<TfrmReport>([&](TfrmReport &w) {
            frmReport = &w;
            w.setReportContext(reportContext(index, order));
        });
        QCoreApplication::processEvents();
        list->enableControls();
    });
    // Regroup only when the schedule is not suspended.
    if (!main.ScheduleSuspended)
        PostMessage(&main, WM_REGROUP);
}

void TMainMenus::mnuFileExportToXLSClick()
{
    if (!scheduleOpen())
        return;
    // The global setup is filled, the window shown, then the setup reset.
    launch([this] {
        XlsTransferWindowSetup &setup = TheXlsTransferWindowSetup();
        setup.jobs = session() ? session()->adsSchedHeader : nullptr;
        setup.tvJob = schedule() ? schedule()->tvJob : nullptr;
        setup.mainWindow = &main;
        setup.dialogsForcedClosed = [] { return DialogsForcedClosed; };
        showAdmin(AdminWindow::XlsTransfer);
        TheXlsTransferWindowSetup() = XlsTransferWindowSetup();
    });
}

// Collects sort, rights, view switches, connection, grid layout and callbacks into one value the
// reports window works from.
ReportContext TMainMenus::reportContext(int sortIndex, int sortOrder) const
{
    ReportContext c;
    c.SortColumnIndex = sortIndex;
    c.SortColumnOrder = sortOrder;
    c.SysAdminRights = main.Settings.rights.SysAdminRights;
    const ViewSwitches &v = main.Settings.view;
    c.ShowFabNotLoad = v.ShowFabNotLoad;
    c.GroupByWeek = v.GroupByWeek;
    c.PickTicketTitle = v.PickTicketTitle;
    c.ShipViaTitle = v.ShipViaTitle;
    if (WarehouseSession *s = session()) {
        if (Connection *conn = s->aconTarnwick()) {
            // Set only when the schedule connection exists.
            c.scheduleSettings = conn->settings();
            c.scheduleOpen = conn->isOpen();
        }
        c.branchList = &s->aconLocations;
        c.warehouseWhere = s->WarehouseSqlWhere();
    }
    if (TMainSchedule *sc = schedule()) {
        c.jobQuery = sc->queryInput();
        c.gridLayout = &sc->layoutJob;
        if (sc->tvJob)
            c.gridCaptionLines = GridHeaderTextLines(*sc->tvJob);
        c.DateGroupField = sc->DateGroupField;
        c.ViewGroupByFabDate = sc->ViewGroupByFabDate;
        // False without a job grid.
        c.ShowGrandTotals = sc->jobGrid && sc->jobGrid->ShowGrandTotals();
        c.LumarestUpdateShown = sc->Legend.lumarestUpdate;
    }
    // The label's visibility, when the grid-paint part has the label, overrides the legend's
    // value.
    if (TMainGridPaint *p = GridPaintOf(main); p && p->lblLumarestUpdate)
        c.LumarestUpdateShown = !p->lblLumarestUpdate->isHidden();
    // Windows of other parts of the program the reports window opens.
    c.selectReportBranches = [this] {
        // The active window is the parent when there is one, so the branches window opens over the
        // reports window; otherwise over the main window.
        QWidget *caller = QApplication::activeWindow();
        if (windows.showReportBranches)
            windows.showReportBranches(caller ? caller : &main);
    };
    c.showEmailParameters = [this] {
        QWidget *caller = QApplication::activeWindow();
        windows.showIntegrationWindow(IntegrationWindow::EmailDefaults, caller ? caller : &main);
    };
    c.UpdateMaterialDatabase = [this] { UpdateMaterialDatabase(MainUpdateContext(main)); };
    // The tally mailing opens the parameters window to send, and sends over
    // the user's parameters.
    c.emailParametersToSend = [this](QWidget *over) { return windows.showEmailParametersToSend(over ? over : &main); };
    // Without e-mail sending, the reports window gets no send function.
    if (EmailSendingAvailable())
        c.sendEmailWithAttachment = [this](const QString &subject, const QString &body, const QString &attachment,
                                           QString *why) {
            return SendEmailWithAttachment(main.Settings.email, subject, body, attachment, why);
        };
    return c;
}

ScrapWindowSetup TMainMenus::scrapSetup() const
{
    // Without a session the scrap window gets no connection or job list.
    ScrapWindowSetup setup;
    WarehouseSession *s = session();
    if (s) {
        setup.connection = s->aconTarnwick();
        setup.jobList = s->adsSchedHeader;
        setup.pipeScrapWarningPercent = s->PipeScrapWarningPercent;
    }
    if (TMainSchedule *sc = schedule()) {
        setup.dateGroupField = sc->DateGroupField;
        setup.viewGroupByFabDate = sc->ViewGroupByFabDate;
    }
    setup.sysAdminRights = main.Settings.rights.SysAdminRights;
    setup.showFabNotLoad = main.Settings.view.ShowFabNotLoad;
    setup.mainWindow = &main;
    return setup;
}

void TMainMenus::mnuFileScrapClick()
{
    if (!scheduleOpen())
        return;
    TMainViewOptions *v = ViewOptionsOf(main);
    // Empty when there is no view-options part.
    const QString fromCaption = v ? v->lblDateFrom->text() : QString();
    const double to = main.DateTo;
    // The Monday after the week key of a week ago: last Monday on a Monday.
    const double from = NextShipWeekdaySerial(Today() - 8) + 1;
    launch([&] {
        // The progress box stays up while the window is built, and closes inside prepare, before
        // the window shows.
        ShowProgress(&main, MenuTexts::ScrapProgress);
        showReportWindow<TfrmScrap>([&](TfrmScrap &w) {
            w.setScrapSetup(scrapSetup());
            w.lblDateFrom->setText(fromCaption);
            w.cxDateEditTo->setDate(DateSerialToQDate(to));
            w.cxDateEditFrom->setDate(DateSerialToQDate(from));
            CloseProgress();
        });
    });
}

void TMainMenus::mnuPopUpScrapforthisjobClick()
{
    WarehouseSession *s = session();
    if (!s || !s->adsSchedHeader->isOpen() || s->adsSchedHeader->isEmpty())
        return;
    TMainViewOptions *v = ViewOptionsOf(main);
    const QString fromCaption = v ? v->lblDateFrom->text() : QString();
    // The job and dates are read before the window opens, so the window works on the job focused
    // at the click.
    const QString jobId = VarToTrimmedStr(s->adsSchedHeader->value(QStringLiteral("JobID")));
    // Both ends come from the main window's range, unlike the File menu's scrap report.
    const double from = main.DateFrom, to = main.DateTo;
    launch([&] {
        ShowProgress(&main, MenuTexts::ScrapProgress);
        showReportWindow<TfrmScrap>([&](TfrmScrap &w) {
            w.setScrapSetup(scrapSetup());
            w.lblDateFrom->setText(fromCaption);
            w.cxDateEditFrom->setDate(DateSerialToQDate(from));
            w.cxDateEditTo->setDate(DateSerialToQDate(to));
            w.SetScrapJob(jobId);
            // Ticked so the report covers only this job.
            w.chkOneJob->setChecked(true);
            CloseProgress();
        });
    });
}

void TMainMenus::mnuPopUpViewLaborTallyReportClick()
{
    WarehouseSession *s = session();
    if (!s || !s->adsSchedHeader->isOpen() || s->adsSchedHeader->isEmpty())
        return;
    Dataset *ds = s->adsSchedHeader;
    // The report needs the job list's own connection open; otherwise nothing happens.
    Connection *c = ds->connection();
    if (!c || !c->isOpen())
        return;
    // No timer pause: the report runs and is gone.
    QPointer<TfrmLaborTallyReport> w = frmLaborTallyReport;
    // An existing frmLaborTallyReport is reused; otherwise a new one is made and stored there.
    if (!w) {
        w = new TfrmLaborTallyReport(&main);
        frmLaborTallyReport = w;
        CenterFormOver(w, &main);
    }
    // The form goes on every way out, also when its connection fails.
    struct FreeForm {
        QPointer<TfrmLaborTallyReport> &form;
        ~FreeForm()
        {
            delete form.data();
            frmLaborTallyReport = nullptr;
            QGuiApplication::restoreOverrideCursor();
        }
    } freeForm{w};
    // freeForm's destructor restores this cursor on every way out, including an exception from the
    // connection or the run.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    w->TallyJobID = VarToTrimmedStr(ds->value(QStringLiteral("JobID")));
    w->TallyProjectName = VarToTrimmedStr(ds->value(QStringLiteral("Project Name")));
    w->TallyCompanyName = VarToTrimmedStr(ds->value(QStringLiteral("CompanyName")));
    w->TallyJobNumber = VarToTrimmedStr(ds->value(QStringLiteral("JobNumber")));
    // The report asks the session for men per area through this callback.
    w->GetMenForArea = [s](const QString &area) { return s->GetMenForArea(area); };
    w->SetLaborTallyConnection(*c);
    windows.runLaborTally(*w);
}

void TMainMenus::mnuFileUpdateWarehouseSelectionClick()
{
    // The instructions show, modal, before anything is cleared.
    TopMessage(BranchUpdateInstructions(), MenuTexts::InstructionsCaption);
    if (WarehouseSession *s = session())
        s->ClearOpenBranchIndicators();
    main.PauseBackgroundTimers(false);
    showAdmin(AdminWindow::BranchUpdate);
    // The branch list is reloaded even when suspended; only the warehouse reopen and the timers
    // depend on it.
    reopenBranchesAndOpen(!main.ScheduleSuspended);
}

void TMainMenus::reopenBranchesAndOpen(bool open)
{
    WarehouseSession *s = session();
    if (s) {
        // A failed reload is shown, and the steps after it still run.
        try {
            s->adsBranches->close();
            s->adsBranches->open();
        } catch (const DbError &e) {
            TopMessage(e.message(), QStringLiteral("Branch list"));
        }
    }
    // With open false the timers stay paused.
    if (!open)
        return;
    main.PauseBackgroundTimers(true);
    if (main.Branches)
        main.Branches->OpenWarehouseDatabase();
}

void TMainMenus::mnuFileDatabaseSelectionClick()
{
    SendMessage(&main, WM_DATABASESELECTION);
}

void TMainMenus::mnuFileDriverManagementClick()
{
    if (!scheduleOpen())
        return;
    // The progress box is shown and closed at once, before the drivers window.
    launch([this] {
        ShowProgress(&main, MenuTexts::DriversProgress);
        CloseProgress();
        TheDriversWindowSetup().drivers = session()->adsDrivers;
        showAdmin(AdminWindow::Drivers);
        TheDriversWindowSetup() = DriversWindowSetup();
    });
    // Driver colours reload and a requery is posted even when the schedule is suspended.
    if (TMainGridPaint *p = GridPaintOf(main))
        p->LoadDriverColours();
    PostMessage(&main, WM_REQUERYSCHEDULE);
}

void TMainMenus::mnuFileAdjustJOBfilelocationsgloballyClick()
{
    if (!scheduleOpen())
        return;
    Dataset *list = session()->adsSchedHeader;
    // No timer pause here. The job list's controls are off while the window runs.
    list->disableControls();
    FolderChangeWindowSetup &setup = TheFolderChangeWindowSetup();
    setup.connection = session()->aconTarnwick();
    setup.mainWindow = &main;
    showAdmin(AdminWindow::FolderChange);
    TheFolderChangeWindowSetup() = FolderChangeWindowSetup();
    QCoreApplication::processEvents();
    list->enableControls();
}

void TMainMenus::mnuFileWarehouseSQLsettingsClick()
{
    // Set while the window runs, so a second trigger during its modal loop returns at once.
    if (m_warehousesShowing)
        return;
    // The window edits the server's Warehouses table, which a file schedule lacks.
    if (!IsSqlServer) {
        TopMessage(MenuTexts::WarehouseSqlServerOnly, MenuTexts::WarehouseSqlCaption);
        return;
    }
    const QString caption = AdminWindowCaption(AdminWindow::Warehouses);
    // Also returns when a visible dialog already has the Warehouses caption as its object name.
    for (TBaseDialog *d : TBaseDialog::openDialogs())
        if (d->objectName() == caption && d->isVisible())
            return;
    WarehouseSession *s = session();
    m_warehousesShowing = true;
    launch([&] {
        if (s) {
            s->ClearOpenBranchIndicators();
            fixWarehousesRows();
        }
        WarehousesWindowSetup &setup = TheWarehousesWindowSetup();
        setup.session = s;
        setup.mainWindow = &main;
        setup.AdminRights = main.Settings.rights.AdminRights;
        setup.SysAdminRights = main.Settings.rights.SysAdminRights;
        setup.RestrictedSession = RestrictedSession;
        setup.reportError = [](std::exception_ptr e) {
            HandleTopLevelException(QStringLiteral("TfrmWarehouses.mnuPopUpWarehouseDeleteClick"), e);
        };
        showAdmin(AdminWindow::Warehouses);
        TheWarehousesWindowSetup() = WarehousesWindowSetup();
        // The current warehouse's settings are applied again after the window closes.
        if (s)
            s->ApplyWarehouseSettings(CurrentWarehouse);
    });
    m_warehousesShowing = false;
}

// The window's list must hold the open warehouse, and each row's IsSQL must
// say whether the branch list has that code on the server.
void TMainMenus::fixWarehousesRows()
{
    WarehouseSession *s = session();
    Connection *c = s ? s->aconTarnwick() : nullptr;
    // Runs only on an open server connection with a current warehouse code.
    if (!c || !c->isOpen() || !c->isServer() || CurrentWarehouse.isEmpty())
        return;
    try {
        // The insert and the updates share one transaction, committed only when all succeed.
        TransactionGuard tx(*c);
        const auto rows = c->rows(QStringLiteral("SELECT ID, Warehouse FROM Warehouses ORDER BY Warehouse"));
        bool found = false;
        // The warehouse code is compared exactly, with case.
        for (const QVariantList &r : rows)
            if (r.value(1).toString() == CurrentWarehouse)
                found = true;
        // A missing current warehouse is added with its name, both flags 0 and IsSQL 1.
        if (!found)
            c->execute(QStringLiteral("INSERT INTO Warehouses (Warehouse, Name, OutletsGroupsShow, BundlingOutletsDone, "
                                      "IsSQL) VALUES (?, ?, 0, 0, 1)"),
                       {CurrentWarehouse, CurrentWarehouseName});
        // The rows are read again, so an inserted row gets its IsSQL set too.
        for (const QVariantList &r : c->rows(QStringLiteral("SELECT ID, Warehouse FROM Warehouses ORDER BY Warehouse")))
            c->execute(QStringLiteral("UPDATE Warehouses SET IsSQL=? WHERE ID=?"),
                       {s->WarehouseIsSql(r.value(1).toString()) ? 1 : 0, r.value(0)});
        tx.commit();
    } catch (const DbError &) {
        TopMessage(QStringLiteral("Could not connect to Warehouses table") + CRLF
                       + QStringLiteral("Please exit Tarnwick and try again"),
                   QStringLiteral("Possible Network Problem"));
    }
}

void TMainMenus::mnuFileWarninglevelofPipeScrapPercentClick()
{
    WarehouseSession *s = session();
    if (!s || !scheduleOpen())
        return;
    QString answer = QString::number(s->PipeScrapWarningPercent);
    // The box starts with the current percentage. Cancel leaves everything as it is.
    if (!ThePrompter().inputBox(MenuTexts::ScrapLevelInputCaption, MenuTexts::ScrapLevelPrompt, answer))
        return;
    // A value ParseIntText reads as 0 or less is ignored.
    const int level = ParseIntText(answer);
    if (level <= 0)
        return;
    // The value is stored first. The in-memory level, hook and caption change only after a good
    // post, so 25 gives the caption with " (25%)".
    if (!PostSettingsRowValue(s->adsSchedSystem, QStringLiteral("MaxPipeScrapPercentWarning"), level))
        return;
    s->PipeScrapWarningPercent = level;
    if (s->hooks.pipeScrapWarningChanged)
        s->hooks.pipeScrapWarningChanged(level);
    if (QAction *a = item(RightsItem::FileWarninglevelofPipeScrapPercent))
        a->setText(ScrapLevelItemCaption(level));
    PostMessage(&main, WM_REQUERYSCHEDULE);
}

void TMainMenus::mnuFileProgramUpdateCheckClick()
{
    QAction *a = item(RightsItem::FileProgramUpdateCheck);
    // The check mark becomes the setting. A missing item counts as unchecked.
    main.Settings.options.UpdateCheck = a && a->isChecked();
    if (main.Settings.options.UpdateCheck)
        windows.checkForProgramUpdate();
}

void TMainMenus::mnuHelpInstalllatestversionClick()
{
    if (windows.installLatestVersion)
        windows.installLatestVersion();
}

void TMainMenus::mnuFileAllowBundlingClick()
{
    // A bundling commands part, when present, handles the whole click.
    if (TMainBundlingCommands *b = BundlingCommandsOf(main)) {
        b->mnuFileAllowBundlingClick();
        return;
    }
    QAction *a = item(RightsItem::FileAllowBundling);
    // Otherwise the setting follows the mark, then rights, the men-per-area label and grid values
    // are refreshed.
    main.Settings.options.BundlingAllowed = a && a->isChecked();
    if (main.Branches)
        main.Branches->SyncOptionsIn();
    if (main.Hooks.applyUserRights)
        main.Hooks.applyUserRights(main);
    if (TMainViewOptions *v = ViewOptionsOf(main))
        v->UpdateMenPerAreaLabel();
    if (TMainGridPaint *p = GridPaintOf(main))
        p->RefreshValues();
}

// --- Options ---------------------------------------------------------------------------------

void TMainMenus::mnuOptionsLumarestdefaultstosenddataClick()
{
    QAction *a = item(RightsItem::OptionsLumarestdefaultstosenddata);
    WarehouseSession *s = session();
    if (!a || !s)
        return;
    // The mark already shows the click. On a closed connection or a failed post it is flipped
    // back, so it keeps matching the stored value.
    const bool wanted = a->isChecked();
    Dataset *sys = s->adsSchedSystem;
    Connection *c = sys->connection();
    if (!c || !c->isOpen()) {
        a->setChecked(!wanted);
        return;
    }
    if (!PostSettingsRowValue(sys, QStringLiteral("SendToTarnwick"), wanted)) {
        a->setChecked(!wanted);
        return;
    }
    // The schedule part's copy changes only after the value is stored.
    if (TMainSchedule *sch = schedule())
        sch->SendToTarnwick = wanted;
}

void TMainMenus::mnuOptionsEmailParametersClick()
{
    launch([this] { windows.showIntegrationWindow(IntegrationWindow::EmailDefaults, &main); });
}

void TMainMenus::mnuOptionsSQLImportClick()
{
    if (!SqlImportUnlocked) {
        QString answer;  // a cancelled box answers empty
        if (!ThePrompter().inputBox(MenuTexts::SqlImportCaption, MenuTexts::SqlImportPrompt, answer, /*masked*/ true))
            answer.clear();
        const bool ok = CheckSqlImportPassword(answer);
        // The typed text is overwritten with spaces once checked.
        answer.fill(QLatin1Char(' '));
        if (!ok)
            return;
        // A global flag: once unlocked, no password is asked again for the rest of the run.
        SqlImportUnlocked = true;
    }
    // Cleared first, so only a transfer done in this window leads to reopening the warehouse.
    main.SqlDataTransferred = false;
    SqlImportHooks &h = TheSqlImportHooks();
    // The hooks point into the main window's fields, so the window's server, database, user and
    // password land there.
    h.branchList = main.Branches ? &main.Branches->session.aconLocations : nullptr;
    h.mainWindow = &main;
    h.SqlDataTransferred = &main.SqlDataTransferred;
    h.CurrentSqlServer = &main.CurrentSqlServer;
    h.CurrentSqlDatabase = &main.CurrentSqlDatabase;
    h.CurrentSqlUser = &main.CurrentSqlUser;
    h.CurrentSqlPassword = &main.CurrentSqlPassword;
    // resumeAlways: the timers resume even if the schedule is suspended.
    launch(
        [this] {
            showAdmin(AdminWindow::SqlImport);
            TheSqlImportHooks() = SqlImportHooks();
            if (main.SqlDataTransferred && main.Branches)
                main.Branches->OpenWarehouseDatabase();
        },
        /*resumeAlways*/ true);
}

// --- Help ------------------------------------------------------------------------------------

void TMainMenus::mnuHelpHelpContentsClick()
{
    windows.showHelpTopic(QStringLiteral("Welcome.htm"));
}

void TMainMenus::mnuHelpechnicalSupportClick()
{
    windows.showHelpTopic(QStringLiteral("Technical_Support.htm"));
}

void TMainMenus::mnuHelpTechnicalBrennvikITphoneClick()
{
    // Reads the default site settings file.
    const SiteSettings site;
    const QString phone = site.itSupportPhone().trimmed();
    // Without a number the box says where the number belongs.
    TopMessage(MenuTexts::ItPhonePrefix
                   + (phone.isEmpty() ? MenuTexts::ItPhoneNotSet.arg(QDir::toNativeSeparators(site.filePath()))
                                      : phone),
               MenuTexts::ItPhoneCaption);
}

void TMainMenus::mnuHelpAboutClick()
{
    windows.showAboutBox();
}

// --- Find Job --------------------------------------------------------------------------------

QString FindJobInDatabase(Connection &c, const QString &columns, const QString &jobNumber,
                          const QString &dateGroupField)
{
    // The whole table, every warehouse's jobs: a job of another branch is
    // found too.
    const QString cols = columns.isEmpty() || !IsPlainColumnList(columns)
                             ? QStringLiteral("ID, PlannedDlvDate, ToBeShipped, ShippedDate, Done")
                             : columns;
    // Uses the caller's column list only when IsPlainColumnList accepts it, otherwise the five
    // default columns. The job number is bound as a parameter. Only the first row, the lowest ID,
    // is reported.
    const auto rows = c.rows(QStringLiteral("SELECT ") + cols + QStringLiteral(" FROM JobHeader WHERE JobNumber=? ORDER BY ID"),
                             {jobNumber});
    if (rows.isEmpty())
        return QString();
    // Names are trimmed before the case-insensitive compare. A field not in the list gives an
    // empty QVariant.
    const QStringList names = cols.split(QLatin1Char(','));
    auto field = [&](const QString &name) {
        for (int i = 0; i < names.size(); ++i)
            if (names[i].trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return rows.first().value(i);
        return QVariant();
    };
    // With "ToBeShipped" the reply reads "Found job N with a ToBe Shipped date of" and the
    // ToBeShipped column. Any other grouping says "Fab" and reads PlannedDlvDate.
    const bool toBeShipped = dateGroupField.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) == 0;
    QString reply = QStringLiteral("Found job ") + jobNumber + QStringLiteral(" with a ")
                    + (toBeShipped ? QStringLiteral("ToBe Shipped") : QStringLiteral("Fab")) + QStringLiteral(" date of ")
                    + RowDateText(field(toBeShipped ? QStringLiteral("ToBeShipped") : QStringLiteral("PlannedDlvDate")));
    if (VarToBoolDef(field(QStringLiteral("Done"))))
        reply += CRLF + QStringLiteral("which is flagged as Done");
    const QVariant shipped = field(QStringLiteral("ShippedDate"));
    if (!IsNullValue(shipped))
        reply += QStringLiteral(" and is flagged as shipped on ") + RowDateText(shipped);
    return reply;
}

void TMainMenus::FindJobByNumber()
{
    WarehouseSession *s = session();
    TMainSchedule *sch = schedule();
    if (!s || !sch || !s->adsSchedHeader->isOpen())
        return;
    QString text;
    if (!ThePrompter().inputBox(MenuTexts::FindCaption, MenuTexts::FindPrompt, text))
        return;
    Dataset *list = s->adsSchedHeader;
    // Kept so the list can return to this job when the search leaves the displayed jobs.
    const qint64 focused = sch->FocusedJobId();
    list->disableControls();
    // A match in the displayed jobs: its group is expanded, the grid focuses its row, and a
    // regroup is posted.
    if (list->locate(QStringLiteral("JobNumber"), text)) {
        // The row is found through the located record's key field. Controls are turned back on
        // before the grid is moved.
        const int row = list->rowOfId(list->value(Dataset::keyFieldName()).toLongLong());
        list->enableControls();
        sch->groupJob.expandToSourceRow(row);
        sch->tvJob->setFocusedVisibleRow(sch->tvJob->visibleRowOfSource(row));
        PostMessage(&main, WM_REGROUP);
        return;
    }
    // Not in the displayed jobs: the user chooses whether to search the whole table.
    const int answer = AppTimedMessageBox(QStringLiteral("The Job Number ") + text
                                              + QStringLiteral(" was not found in the displayed jobs.") + CRLF
                                              + QStringLiteral("Do you wish to search the entire database?"),
                                          MenuTexts::NotFoundCaption, MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES) {
        Connection *c = s->aconTarnwick();
        if (c && c->isOpen()) {
            try {
                const QString reply = FindJobInDatabase(*c, s->JobWorkColumns, text, sch->DateGroupField);
                if (reply.isEmpty())
                    TopMessage(QStringLiteral("The Job Number ") + text + QStringLiteral(" was not found in the database."),
                               MenuTexts::NotFoundCaption);
                else
                    TopMessage(reply, MenuTexts::JobFoundCaption);
            } catch (const DbError &e) {
                TopMessage(e.message(), ScheduleTexts::DataReadCaption);
            }
        }
    }
    // Whatever the answer, the list returns to the job focused before the search.
    if (focused)
        list->locateId(focused);
    list->enableControls();
    PostMessage(&main, WM_REGROUP);
}

// --- installation ----------------------------------------------------------------------------

TMainMenus *MenusOf(TfrmMain &main)
{
    // Only direct children named "Menus" of the main window are found.
    return main.findChild<TMainMenus *>(QStringLiteral("Menus"), Qt::FindDirectChildrenOnly);
}

void InstallMenusWiring(MainWindowHooks &hooks)
{
    // Runs after the earlier setup steps. A window that already has a menus part gets no second
    // one.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        if (!MenusOf(m))
            new TMainMenus(m);
    });
}
