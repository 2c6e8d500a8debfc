/*
 * Checks the rules that decide, from a rights state and a stage, whether each menu item, button
 * and grid setting is shown, enabled, checked or captioned. A state is built from space-separated
 * tokens by State, and each table row asks FindRuleOutcome for one outcome by stage, item name and
 * effect, comparing its on flag or its caption text. ApplyVisibilityRules is then driven against
 * callback targets for the grid and against a real widget tree, where it finds objects by name.
 * ReadRightsState and ApplyRightsStage are checked to combine the settings, the program-wide mode
 * globals and the live check marks. The last test changes the globals RestrictedSession, SharedExe
 * and IsSqlServer and sets them back at its end.
 */
#include "app/RightsVisibility.h"

#include "app/ProgramEntry.h"
#include "app/UserSettings.h"
#include "common/ProgramGlobals.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

namespace I = RightsItem;

// A state from letters: A E S M As R, plus the named modes.
RightsState State(const QString &letters)
{
    // Starts from RightsState's own defaults and sets one flag per token; "NoMulti" is the only
    // token that sets a flag to false, so a row without it keeps AllowMultipleDayDistribution at
    // its default.
    RightsState s;
    // Empty parts are skipped, so "A  R" reads as "A R" and "" gives the default state untouched.
    const QStringList parts = letters.split(' ', Qt::SkipEmptyParts);
    for (const QString &p : parts) {
        // A token not in this chain records a non-fatal failure and is ignored, so a typo in a
        // table marks the test failed instead of quietly testing a state without that flag.
        if (p == "A") s.AdminRights = true;
        else if (p == "E") s.EditingRights = true;
        else if (p == "S") s.SysAdminRights = true;
        else if (p == "M") s.ManagerRights = true;
        else if (p == "As") s.AssociateRights = true;
        else if (p == "R") s.RestrictedSession = true;
        else if (p == "Shared") s.SharedExe = true;
        else if (p == "AutoCopy") s.AutoCopyMachine = true;
        else if (p == "NoUserInfo") s.NoUserInfoSession = true;
        else if (p == "NoManager") s.NoManagerMarker = true;
        else if (p == "Sql") s.IsSqlServer = true;
        else if (p == "Board") s.NoneWarehouseMode = true;
        else if (p == "Bundling") s.BundlingAllowed = true;
        else if (p == "Done") s.ShowDoneColumns = true;
        else if (p == "ToDo") s.ShowToDoColumns = true;
        else if (p == "NoMulti") s.AllowMultipleDayDistribution = false;
        else if (p == "IncSearch") s.IncrementalSearchChecked = true;
        else if (p == "Drivers") s.DriverManager = true;
        else ADD_FAILURE() << "unknown letter " << p.toStdString();
    }
    return s;
}

// One table row: the stage at which the rule is asked, the tokens for State, the item name from
// RightsItem, the effect asked for, and the on flag expected.
struct Case {
    RuleStage stage;
    const char *state;
    QString name;
    RuleEffect effect;
    bool expected;
};

// Names the row in failure messages, the stage printed as its underlying integer.
std::string Describe(const Case &c)
{
    return c.name.toStdString() + " with [" + c.state + "] at stage " + std::to_string(int(c.stage));
}

} // namespace

// Covers the rules met when the window is created, and after that the ones met once the settings
// are loaded. The rows show R hiding what S, A or M would show, with
// FileAdjustJOBfilelocationsglobally left to S alone.
TEST(RightsVisibility, CreationTable)
{
    const RuleStage C = RuleStage::Creation;
    const RuleEffect V = RuleEffect::Visible;
    // For example "A R" against FileRecurringEvent expects false while "S" expects true: the
    // restricted session overrides the admin right here.
    const QList<Case> cases{
        {C, "", I::FileMenPerArea, V, false},
        {C, "M", I::FileMenPerArea, V, true},
        {C, "S", I::FileRecurringEvent, V, true},
        {C, "A R", I::FileRecurringEvent, V, false},
        {C, "E", I::FileMenPerArea, V, false},
        {C, "A", I::FileImportTK1, V, true},
        {C, "M", I::FileImportTK1, V, false},
        {C, "S R", I::FileDashAboveUpdateCheck, V, false},
        {C, "S", I::FileDashAboveUpdateCheck, V, true},
        {C, "A", I::FileProgramUpdateCheck, V, true},
        {C, "A Shared", I::FileProgramUpdateCheck, V, false},
        {C, "", I::FileProgramUpdateCheck, V, false},
        {C, "", I::FileAllowBundling, V, true},
        {C, "A R", I::FileAllowBundling, V, false},
        {C, "M", I::FileWarninglevelofPipeScrapPercent, V, true},
        {C, "M R", I::FileWarninglevelofPipeScrapPercent, V, false},
        {C, "S", I::FileUpdateWarehouseSelection, V, true},
        {C, "A", I::FileUpdateWarehouseSelection, V, false},
        {C, "S R", I::FileUpdateWarehouseSelection, V, false},
        {C, "", I::FileAutoCopy, V, false},
        {C, "AutoCopy", I::FileAutoCopy, V, true},
        {C, "S", I::FileSetFabShippedDateGrouping, V, true},
        {C, "A", I::FileSetFabShippedDateGrouping, V, false},
        {C, "S R", I::FileAdjustJOBfilelocationsglobally, V, true},  // S alone decides
        {C, "A E M", I::OptionsSQLImport, V, false},
        {C, "A", I::PopUpBundlingPDFreport, V, true},
        {C, "A R", I::PopUpBundlingPDFreport, V, false},
        {C, "A S E M", I::OptionsAutomaticallyaddweeklyTruckRun, V, false},
        {C, "", I::OptionsAdministrativeCapabilities, V, true},
        {C, "R", I::OptionsEditingCapabilities, V, false},
        {C, "A", I::OptionsManager, V, true},
        {C, "S M", I::OptionsManager, V, false},
        {C, "A R", I::OptionsManager, V, false},
        {C, "S", I::OptionsEmailParameters, V, true},
        {C, "E", I::OptionsEmailParameters, V, false},
        {C, "", I::OptionsChangeusername, V, true},
        {C, "NoUserInfo", I::OptionsChangeusername, V, false},
        // After loading the settings.
        {RuleStage::SettingsLoaded, "M", I::FileBackup, V, true},
        {RuleStage::SettingsLoaded, "A S", I::FileBackup, V, false},
        {RuleStage::SettingsLoaded, "", I::OptionsManager, RuleEffect::Enabled, true},
        {RuleStage::SettingsLoaded, "NoManager", I::OptionsManager, RuleEffect::Enabled, false},
    };
    // The ASSERT ends the whole test at the first row whose name, stage and effect match no rule,
    // as o would then hold nothing worth comparing; later rows go unchecked.
    for (const Case &c : cases) {
        RuleOutcome o;
        ASSERT_TRUE(FindRuleOutcome(State(c.state), c.stage, c.name, c.effect, &o)) << Describe(c);
        EXPECT_EQ(o.on, c.expected) << Describe(c);
    }
}

// Covers the rules applied when user rights are applied, then those applied as the File, View and
// Options menus open.
TEST(RightsVisibility, ApplyUserRightsTable)
{
    const RuleStage U = RuleStage::ApplyUserRights;
    const RuleEffect V = RuleEffect::Visible;
    // One item may carry several effects: OptionsEditingCapabilities is enabled only with E and
    // checked with A or E, so "A" gives disabled but checked.
    const QList<Case> cases{
        {U, "A", I::FileRebuildRepaircurrentdatabase, V, true},
        // Men Per Area follows a mid-run switch at once, as the mode layout sets it.
        {U, "A", I::FileMenPerArea, V, true},
        {U, "S", I::FileMenPerArea, V, true},
        {U, "E", I::FileMenPerArea, V, false},
        {U, "A R", I::FileMenPerArea, V, false},
        {U, "A Board", I::FileMenPerArea, V, false},
        {U, "A Sql", I::FileRebuildRepaircurrentdatabase, V, false},
        {U, "S", I::FileRebuildRepaircurrentdatabase, V, false},
        {U, "A Sql", I::FileDashAboveRebuild, V, true},
        {U, "A", I::FileLeaveONrequest, V, true},
        {U, "S", I::FileLeaveONrequest, V, false},
        {U, "S", I::FileViewUsers, V, true},
        {U, "E M", I::FileViewUsers, V, false},
        {U, "A", I::FileDashAboveRequests, V, true},
        {U, "E", I::OptionsKeepratio, V, true},
        {U, "S", I::OptionsIncSearch, V, false},
        {U, "A", I::OptionsDashAboveChangeusername, V, true},
        {U, "E", I::OptionsLumarestdefaultstosenddata, V, false},
        {U, "A", I::OptionsLumarestdefaultstosenddata, V, true},
        {U, "A", I::OptionsEditingCapabilities, RuleEffect::Enabled, false},
        {U, "E", I::OptionsEditingCapabilities, RuleEffect::Enabled, true},
        {U, "A", I::OptionsEditingCapabilities, RuleEffect::Checked, true},
        {U, "", I::OptionsEditingCapabilities, RuleEffect::Checked, false},
        {U, "E", I::OptionsEditingCapabilities, RuleEffect::Checked, true},
        {U, "A", I::PopUpFabDate, V, true},
        {U, "E S", I::PopUpShippedToday, V, false},
        {U, "A", I::PopUpDashAboveMultiple, V, true},
        {U, "E", I::PopUpChangeJOBfilefolder, V, true},
        {U, "As", I::PopUpScrapforthisjob, V, false},
        {U, "A", I::PopUpEditHds, V, true},
        {U, "As", I::PopUpEditNote, V, true},
        {U, "S M", I::PopUpFlag, V, false},
        {U, "", I::PopUpMark, V, true},
        {U, "A As", I::PopUpViewHeaderInformation, V, false},
        {U, "As", I::PopUpViewLaborTallyReport, V, false},
        {U, "E", I::PopUpManageMultiple, V, true},
        {U, "S", I::PopUpManageMultiple, V, false},
        {U, "A", I::PopUpAddJob, V, true},
        {U, "E", I::PopUpDeleteJob, V, false},
        {U, "E", I::PopupSetasNOTDONE, V, false},
        {U, "A", I::PopUpDashAboveAddJob, V, true},
        {U, "A Done", I::PopUpSetasDONEandmoveremainingtoanotherday, V, true},
        {U, "A", I::PopUpSetasDONEandmoveremainingtoanotherday, V, false},
        {U, "A Done Board", I::PopUpSetasDONEandmoveremainingtoanotherday, V, false},
        {U, "A Done NoMulti", I::PopUpSetasDONEandmoveremainingtoanotherday, V, false},
        {U, "E Done", I::PopUpSetasDONEandmoveremainingtoanotherday, V, false},
        {U, "A", I::ViewShowPriority, V, true},
        {U, "E", I::ViewShowPriority, V, false},
        {U, "A", I::Priority, V, true},
        {U, "A Bundling", I::PriorityUp, V, false},
        {U, "E", I::PriorityDn, V, false},
        // Menus as they open.
        {RuleStage::FileMenuOpens, "Drivers", I::FileDriverManagement, V, true},
        {RuleStage::FileMenuOpens, "A S", I::FileDriverManagement, V, false},
        {RuleStage::FileMenuOpens, "S", I::FileWarehouseSQLsettings, V, true},
        {RuleStage::FileMenuOpens, "A", I::FileWarehouseSQLsettings, V, false},
        {RuleStage::ViewMenuOpens, "", I::ViewGroupbyFabDate, V, true},
        {RuleStage::ViewMenuOpens, "Sql", I::ViewGroupByShipDate, V, false},
        {RuleStage::OptionsMenuOpens, "A", I::OptionsManager, V, true},
        {RuleStage::OptionsMenuOpens, "A R", I::OptionsManager, V, false},
    };
    for (const Case &c : cases) {
        RuleOutcome o;
        ASSERT_TRUE(FindRuleOutcome(State(c.state), c.stage, c.name, c.effect, &o)) << Describe(c);
        EXPECT_EQ(o.on, c.expected) << Describe(c);
    }
}

// Caption rules yield text in o.text rather than an on flag.
TEST(RightsVisibility, CaptionsFollowRightsAndColumns)
{
    const RuleStage U = RuleStage::ApplyUserRights;
    RuleOutcome o;
    ASSERT_TRUE(FindRuleOutcome(State("A"), U, I::PopUpManageMultiple, RuleEffect::Caption, &o));
    EXPECT_EQ(o.text, "Manage distibution over muliple days");
    ASSERT_TRUE(FindRuleOutcome(State("E"), U, I::PopUpManageMultiple, RuleEffect::Caption, &o));
    EXPECT_EQ(o.text, "View distibution over muliple days");

    ASSERT_TRUE(FindRuleOutcome(State("A"), U, I::PopupSetasDONE, RuleEffect::Caption, &o));
    EXPECT_EQ(o.text, "Set as DONE");
    for (const char *letters : {"A Done", "A ToDo", "Done ToDo"}) {
        ASSERT_TRUE(FindRuleOutcome(State(letters), U, I::PopupSetasDONE, RuleEffect::Caption, &o)) << letters;
        EXPECT_EQ(o.text, "Set as DONE and Shipped and set all Done values to remaining Pieces values") << letters;
    }
    // Board mode keeps the caption its layout gave.
    EXPECT_FALSE(FindRuleOutcome(State("A Done Board"), U, I::PopupSetasDONE, RuleEffect::Caption));
}

// Drives the grid through RightsTargets callbacks, with no widgets, so each call's argument can be
// recorded.
TEST(RightsVisibility, GridTargets)
{
    struct Row {
        const char *state;
        bool editing, incSearch, columnsEditable, branchSql;
    };
    const QList<Row> rows{
        {"", false, true, false, false},
        {"As", false, true, false, false},
        {"E", true, false, false, false},
        {"E IncSearch", true, true, false, false},
        {"A", true, false, true, false},
        {"A IncSearch", true, true, true, false},
        {"S", false, true, false, true},
        {"A S R", true, false, true, true},
    };
    for (const Row &r : rows) {
        // Each flag starts opposite to the expected value, so a row only passes if the rules
        // actually call the setter; branchSql starts false because it is set through a pointer
        // rather than a callback.
        bool editing = !r.editing, incSearch = !r.incSearch, branchSql = false;
        QMap<QString, bool> columns;
        RightsTargets t;
        t.setGridEditing = [&](bool on) { editing = on; };
        t.setIncrementalSearch = [&](bool on) { incSearch = on; };
        t.setColumnEditable = [&](const QString &c, bool on) { columns[c] = on; };
        t.showBranchSqlSettings = &branchSql;
        // With a null window only the targets are driven.
        ApplyVisibilityRules(nullptr, State(r.state), RuleStage::ApplyUserRights, t);
        EXPECT_EQ(editing, r.editing) << r.state;
        EXPECT_EQ(incSearch, r.incSearch) << r.state;
        // QMap keeps keys sorted, so this checks that exactly these three columns are set, in any
        // call order.
        EXPECT_EQ(columns.keys(), QStringList({"colPlannedDlvDate", "colShippedDate", "colToBeShipped"})) << r.state;
        // All three columns get one value, true only in rows holding A.
        for (bool on : columns)
            EXPECT_EQ(on, r.columnsEditable) << r.state;
        EXPECT_EQ(branchSql, r.branchSql) << r.state;
    }
    // Once shown, the branch window's server columns stay for the run.
    bool branchSql = true;
    // A pointer already true is left true when the state ("A" without S) would not show the server
    // columns.
    RightsTargets t;
    t.showBranchSqlSettings = &branchSql;
    ApplyVisibilityRules(nullptr, State("A"), RuleStage::ApplyUserRights, t);
    EXPECT_TRUE(branchSql);
}

// Applies the rules to a real widget tree, matching objects by name, and shows that a later call
// with another state turns earlier changes back.
TEST(RightsVisibility, AppliedByObjectNameInTheMainWindowOnly)
{
    QWidget window;
    auto *fileMenu = new QMenu(&window);
    auto *gridMenu = new QMenu(&window);
    QAction *viewUsers = fileMenu->addAction("View Users");
    viewUsers->setObjectName("mnuFileViewUsers");
    QAction *sep = fileMenu->addSeparator();
    sep->setObjectName("mnuFileDashAboveRequests");
    QAction *unmark = gridMenu->addAction("UnMark record");
    // The spelling differs from the rule's item name only in case; the lookup below finds
    // "MNUPOPUPUNMARK", so names are matched ignoring case.
    unmark->setObjectName("mnuPopupUnMark");  // other spelling, same item
    QAction *setDone = gridMenu->addAction("x");
    setDone->setObjectName("mnuPopupSetasDONE");
    // An action owned by the window, not by a menu.
    auto *editing = new QAction("Editing Capabilities", &window);
    editing->setObjectName("mnuOptionsEditingCapabilities");
    editing->setCheckable(true);
    auto *priority = new QLabel("Priority:", &window);
    priority->setObjectName("lblPriority");
    auto *up = new QPushButton(&window);
    up->setObjectName("btnPriorityUp");

    // The multi-day dialog reuses grid menu names: not ours to change.
    auto *dialog = new QDialog(&window);
    auto *dialogMenu = new QMenu(dialog);
    QAction *dialogUnmark = dialogMenu->addAction("UnMark record");
    dialogUnmark->setObjectName("mnuPopupUnMark");

    // The return value counts the objects changed; with "As S", View Users shows, UnMark and Set
    // as DONE hide, and Set as DONE still gets its short caption.
    const int changed = ApplyVisibilityRules(&window, State("As S"), RuleStage::ApplyUserRights);
    EXPECT_GT(changed, 0);
    EXPECT_TRUE(viewUsers->isVisible());
    EXPECT_TRUE(sep->isVisible());
    EXPECT_FALSE(unmark->isVisible());
    EXPECT_TRUE(dialogUnmark->isVisible());
    EXPECT_FALSE(setDone->isVisible());
    EXPECT_EQ(setDone->text(), "Set as DONE");
    EXPECT_TRUE(editing->isEnabled());
    EXPECT_FALSE(editing->isChecked());
    EXPECT_TRUE(priority->isHidden());
    EXPECT_TRUE(up->isHidden());

    ApplyVisibilityRules(&window, State("A ToDo"), RuleStage::ApplyUserRights);
    EXPECT_TRUE(viewUsers->isVisible());  // A alone shows it too
    EXPECT_TRUE(unmark->isVisible());
    EXPECT_TRUE(setDone->isVisible());
    EXPECT_EQ(setDone->text(), "Set as DONE and Shipped and set all Done values to remaining Pieces values");
    EXPECT_FALSE(editing->isEnabled());
    EXPECT_TRUE(editing->isChecked());
    EXPECT_FALSE(priority->isHidden());
    EXPECT_FALSE(up->isHidden());

    ApplyVisibilityRules(&window, State("E"), RuleStage::ApplyUserRights);
    EXPECT_FALSE(viewUsers->isVisible());
    EXPECT_FALSE(sep->isVisible());
    EXPECT_TRUE(editing->isEnabled());
    EXPECT_TRUE(editing->isChecked());

    // Items that do not exist yet are simply passed over.
    EXPECT_TRUE(FindNamedObjects(&window, "mnuPopUpAddJob").isEmpty());
    EXPECT_EQ(FindNamedObjects(&window, "MNUPOPUPUNMARK").size(), 1);
}

// ReadRightsState reads the settings and the mode globals, then ApplyRightsStage reads and applies
// in one call.
TEST(RightsVisibility, StateFromSettingsModesAndCheckMarks)
{
    // Saved because ReadRightsState reads these globals and the test sets them.
    const bool oldRestricted = RestrictedSession, oldShared = SharedExe, oldSql = IsSqlServer;
    UserSettings settings;
    settings.rights.AdminRights = true;
    // Turning the manager item off appears in the state as NoManagerMarker set.
    settings.rights.ManagerItemEnabled = false;
    settings.view.ShowDone = true;
    settings.options.AdminIncSearch = false;
    RestrictedSession = true;
    SharedExe = false;
    IsSqlServer = true;
    RightsState s = ReadRightsState(settings);
    EXPECT_TRUE(s.AdminRights);
    EXPECT_TRUE(s.NoManagerMarker);
    EXPECT_TRUE(s.RestrictedSession);
    EXPECT_TRUE(s.IsSqlServer);
    EXPECT_TRUE(s.ShowDoneColumns);
    EXPECT_FALSE(s.IncrementalSearchChecked);

    // The live check marks win over the settings.
    QWidget window;
    auto *menu = new QMenu(&window);
    QAction *done = menu->addAction("Show Done columns");
    done->setObjectName("chkViewShowDone");
    done->setCheckable(true);
    done->setChecked(false);
    QAction *inc = menu->addAction("Incremental Search");
    inc->setObjectName("mnuOptionsIncSearch");
    inc->setCheckable(true);
    inc->setChecked(true);
    s = ReadRightsState(settings, &window);
    EXPECT_FALSE(s.ShowDoneColumns);
    EXPECT_TRUE(s.IncrementalSearchChecked);

    // One call per stage: settings, modes and check marks together.
    QAction *inc2 = inc;
    QAction *rebuild = menu->addAction("Rebuild/Repair current database");
    rebuild->setObjectName("mnuFileRebuildRepaircurrentdatabase");
    // IsSqlServer is still true here, so rebuild is hidden, as the table row "A Sql" expects.
    ApplyRightsStage(&window, settings, RuleStage::ApplyUserRights);
    EXPECT_FALSE(rebuild->isVisible());  // on the server
    EXPECT_TRUE(inc2->isVisible());
    // Only the global changes; the next call reads it afresh and shows rebuild again.
    IsSqlServer = false;
    ApplyRightsStage(&window, settings, RuleStage::ApplyUserRights);
    EXPECT_TRUE(rebuild->isVisible());

    // Restored so later tests start from the globals they had before this one.
    RestrictedSession = oldRestricted;
    SharedExe = oldShared;
    IsSqlServer = oldSql;
}
