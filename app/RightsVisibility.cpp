/*
 * Turns the rights table into changes on the main window. BuildRules fills one table that
 * VisibilityRules builds once and keeps. ReadRightsState gathers the rights from the settings, the
 * session and store values from the program-wide variables, and a few live check marks.
 * EvaluateVisibilityRules picks the rules of one stage and computes their outcomes in table order.
 * ApplyVisibilityRules then sends each outcome either to the named QActions and QWidgets of the
 * root's own window or to the callbacks in RightsTargets, and ApplyRightsStage chains these steps
 * for one stage.
 */
#include "app/RightsVisibility.h"

#include "app/ProgramEntry.h"
#include "app/UserSettings.h"
#include "common/ProgramGlobals.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QWidget>

namespace {

using S = RightsState;
using Stage = RuleStage;
using Target = RuleTarget;
using Effect = RuleEffect;

// These helpers are passed straight in as the when function of many rules, so changing one changes
// every rule that uses it; AorE, for example, drives grid editing, the editing pop-up items and
// the incremental search outcome.
bool AorS(const S &s) { return s.AdminRights || s.SysAdminRights; }
bool AorE(const S &s) { return s.AdminRights || s.EditingRights; }
bool AorSorM(const S &s) { return s.AdminRights || s.SysAdminRights || s.ManagerRights; }

// The caption function stays empty, so EvaluateVisibilityRules takes the on value of this rule
// from when alone.
VisibilityRule Show(Stage stage, const QString &name, std::function<bool(const S &)> when)
{
    return {stage, Target::Object, name, Effect::Visible, std::move(when), {}};
}

// Each name gets its own rule with the same stage and condition, in list order.
void AddShown(QList<VisibilityRule> &rules, Stage stage, std::initializer_list<QString> names,
              const std::function<bool(const S &)> &when)
{
    for (const QString &n : names)
        rules << Show(stage, n, when);
}

// Outcomes are applied in table order, so when two rules of one stage set the same effect on the
// same name, the later one decides. A name may also appear in several stages with different
// conditions; FileMenPerArea, for example, is decided at creation by AorSorM and again in
// ApplyUserRights by AorS and board mode.
QList<VisibilityRule> BuildRules()
{
    namespace I = RightsItem;
    QList<VisibilityRule> r;

    // --- creation of the main window ---
    const Stage c = Stage::Creation;
    // Example: a manager without admin rights in an unrestricted session passes AorSorM, so both
    // items show at creation.
    AddShown(r, c, {I::FileMenPerArea, I::FileRecurringEvent}, [](const S &s) { return !s.RestrictedSession && AorSorM(s); });
    AddShown(r, c, {I::FileImportTK1, I::FileDashAboveUpdateCheck}, [](const S &s) { return !s.RestrictedSession && AorS(s); });
    r << Show(c, I::FileProgramUpdateCheck, [](const S &s) { return !s.RestrictedSession && AorS(s) && !s.SharedExe; });
    r << Show(c, I::FileAllowBundling, [](const S &s) { return !s.RestrictedSession; });
    r << Show(c, I::FileWarninglevelofPipeScrapPercent, [](const S &s) { return !s.RestrictedSession && AorSorM(s); });
    r << Show(c, I::FileUpdateWarehouseSelection, [](const S &s) { return !s.RestrictedSession && s.SysAdminRights; });
    r << Show(c, I::FileAutoCopy, [](const S &s) { return s.AutoCopyMachine; });
    AddShown(r, c, {I::FileSetFabShippedDateGrouping, I::FileAdjustJOBfilelocationsglobally, I::OptionsSQLImport},
             [](const S &s) { return s.SysAdminRights; });
    r << Show(c, I::PopUpBundlingPDFreport, [](const S &s) { return !s.RestrictedSession && AorS(s); });
    // The condition is constant false, so this item is hidden at creation whatever the rights are.
    r << Show(c, I::OptionsAutomaticallyaddweeklyTruckRun, [](const S &) { return false; });
    AddShown(r, c, {I::OptionsAdministrativeCapabilities, I::OptionsEditingCapabilities},
             [](const S &s) { return !s.RestrictedSession; });
    r << Show(c, I::OptionsManager, [](const S &s) { return !s.RestrictedSession && s.AdminRights; });
    r << Show(c, I::OptionsEmailParameters, [](const S &s) { return !s.RestrictedSession && AorS(s); });
    r << Show(c, I::OptionsChangeusername, [](const S &s) { return !s.NoUserInfoSession; });

    // --- after the settings were loaded ---
    const Stage l = Stage::SettingsLoaded;
    r << Show(l, I::FileBackup, [](const S &s) { return s.ManagerRights; });
    // This is an Enabled rule, not a Visible one: when NoManagerMarker is set (ManagerItemEnabled
    // is off in the settings), the Manager item stays in the menu but greyed out.
    r << VisibilityRule{l, Target::Object, I::OptionsManager, Effect::Enabled,
                        [](const S &s) { return !s.NoManagerMarker; }, {}};

    // --- ApplyUserRights ---
    const Stage a = Stage::ApplyUserRights;
    // The GridEditing target has no object name; its outcome goes to
    // RightsTargets::setGridEditing.
    r << VisibilityRule{a, Target::GridEditing, QString(), Effect::Enabled, AorE, {}};
    r << Show(a, I::FileImportTK1, [](const S &s) { return !s.RestrictedSession && AorS(s); });
    r << Show(a, I::FileRecurringEvent, [](const S &s) { return !s.RestrictedSession && AorSorM(s); });
    // Rights switched on or off mid-run show it at once, as the mode layout would.
    r << Show(a, I::FileMenPerArea, [](const S &s) { return !s.RestrictedSession && AorS(s) && !s.NoneWarehouseMode; });
    r << Show(a, I::FileRebuildRepaircurrentdatabase, [](const S &s) { return s.AdminRights && !s.IsSqlServer; });
    r << Show(a, I::FileDashAboveRebuild, [](const S &s) { return s.AdminRights; });
    r << Show(a, I::FileLeaveONrequest, [](const S &s) { return s.AdminRights; });
    AddShown(r, a, {I::FileViewUsers, I::FileDashAboveRequests}, AorS);
    AddShown(r, a, {I::OptionsKeepratio, I::OptionsIncSearch, I::OptionsDashAboveChangeusername}, AorE);
    r << Show(a, I::OptionsLumarestdefaultstosenddata, [](const S &s) { return s.AdminRights; });
    // Admins get the item disabled, and together with the Checked rule below it also reads
    // checked, so they cannot clear it.
    r << VisibilityRule{a, Target::Object, I::OptionsEditingCapabilities, Effect::Enabled,
                        [](const S &s) { return !s.AdminRights; }, {}};
    // While A the item also reads checked; otherwise it shows the flag.
    r << VisibilityRule{a, Target::Object, I::OptionsEditingCapabilities, Effect::Checked, AorE, {}};
    AddShown(r, a, {I::PopUpFabDate, I::PopUpShipDate, I::PopUpShippedToday, I::PopUpShippedDate, I::PopUpDashAboveMultiple},
             [](const S &s) { return s.AdminRights; });
    AddShown(r, a, {I::PopUpChangeJOBfilefolder, I::PopUpScrapforthisjob, I::PopUpEditHds, I::PopUpRemoveRedLumarestindicator},
             AorE);
    AddShown(r, a, {I::PopUpEditNote, I::PopUpFlag}, [](const S &s) { return AorE(s) || s.AssociateRights; });
    AddShown(r, a,
             {I::PopUpMark, I::PopUpUnMark, I::PopUpViewHeaderInformation, I::PopUpViewScheduleDetails,
              I::PopUpViewLaborTallyReport},
             [](const S &s) { return !s.AssociateRights; });
    r << Show(a, I::PopUpManageMultiple, AorE);
    // Caption rules use caption instead of when. This text is never empty, so the caption is
    // rewritten each time the stage runs.
    r << VisibilityRule{a, Target::Object, I::PopUpManageMultiple, Effect::Caption, {}, [](const S &s) {
                            return s.AdminRights ? RightsCaption::ManageMultiple : RightsCaption::ViewMultiple;
                        }};
    AddShown(r, a,
             {I::PopUpAddJob, I::PopUpDeleteJob, I::PopupSetasDONE, I::PopupSetasNOTDONE, I::PopUpDashAboveDone,
              I::PopUpDashAboveAddJob},
             [](const S &s) { return s.AdminRights; });
    // Example: an admin with Show Done ticked, outside board mode and with multiple-day
    // distribution allowed sees the item; clearing any one of these hides it the next time the
    // stage runs.
    r << Show(a, I::PopUpSetasDONEandmoveremainingtoanotherday, [](const S &s) {
        return s.AdminRights && s.ShowDoneColumns && !s.NoneWarehouseMode && s.AllowMultipleDayDistribution;
    });
    // Example: with Show Done and Show To Do both off the caption is just SetAsDone; with either
    // one on, the tail is appended. The empty text returned in board mode makes
    // EvaluateVisibilityRules drop the outcome.
    r << VisibilityRule{a, Target::Object, I::PopupSetasDONE, Effect::Caption, {}, [](const S &s) {
                            if (s.NoneWarehouseMode)
                                return QString();  // board mode keeps its own caption
                            return RightsCaption::SetAsDone
                                   + (s.ShowDoneColumns || s.ShowToDoColumns ? RightsCaption::SetAsDoneTail : QString());
                        }};
    // The outcome goes to setIncrementalSearch. Users without A or E always get true; users with A
    // or E get true only while the item is ticked, so an editor with it unticked gets false.
    r << VisibilityRule{a, Target::IncrementalSearch, QString(), Effect::Enabled,
                        // "Incremental Search" is shown exactly when A or E.
                        [](const S &s) { return !AorE(s) || s.IncrementalSearchChecked; }, {}};
    r << Show(a, I::ViewShowPriority, [](const S &s) { return s.AdminRights; });
    // The priority label and buttons show only for admins, and only while bundling is not allowed.
    AddShown(r, a, {I::Priority, I::PriorityUp, I::PriorityDn},
             [](const S &s) { return s.AdminRights && !s.BundlingAllowed; });
    // There is one ColumnEditing rule per column; the column name travels to setColumnEditable.
    for (const QString &col : {I::ColPlannedDlvDate, I::ColToBeShipped, I::ColShippedDate})
        r << VisibilityRule{a, Target::ColumnEditing, col, Effect::Enabled, [](const S &s) { return s.AdminRights; }, {}};
    // Only a true outcome reaches the flag (see ApplyVisibilityRules), so once the flag is set it
    // stays set even if S is later lost.
    r << VisibilityRule{a, Target::BranchSqlSettings, QString(), Effect::Enabled,
                        [](const S &s) { return s.SysAdminRights; }, {}};

    // --- each time a menu opens ---
    r << Show(Stage::FileMenuOpens, I::FileDriverManagement, [](const S &s) { return s.DriverManager; });
    r << Show(Stage::FileMenuOpens, I::FileWarehouseSQLsettings, [](const S &s) { return s.SysAdminRights; });
    AddShown(r, Stage::ViewMenuOpens, {I::ViewGroupbyFabDate, I::ViewGroupByShipDate},
             [](const S &s) { return !s.IsSqlServer; });
    // OptionsManager is decided at creation and again here with the same condition, so a change of
    // rights reaches it by the next time the Options menu opens.
    r << Show(Stage::OptionsMenuOpens, I::OptionsManager, [](const S &s) { return !s.RestrictedSession && s.AdminRights; });
    return r;
}

// Returns the state of the first checkable action or button with the name in root's own window and
// skips matches that cannot be checked. With no root, or no checkable match, it returns the
// fallback taken from the settings. Example: ShowDone false in the settings but the View item
// ticked gives true.
bool CheckedUnder(const QObject *root, const QString &name, bool fallback)
{
    if (!root)
        return fallback;
    const QList<QObject *> found = FindNamedObjects(const_cast<QObject *>(root), name);
    for (QObject *o : found) {
        if (auto *act = qobject_cast<QAction *>(o); act && act->isCheckable())
            return act->isChecked();
        if (auto *btn = qobject_cast<QAbstractButton *>(o); btn && btn->isCheckable())
            return btn->isChecked();
    }
    return fallback;
}

// True when the object belongs to root's own window: no window other than a
// pop-up menu lies between them.
bool InRootWindow(const QObject *object, const QObject *root)
{
    // The walk goes up from the object's parent until it reaches root. A QMenu is a window of its
    // own in Qt, so menus are let through; otherwise no pop-up item would ever match.
    for (const QObject *p = object->parent(); p && p != root; p = p->parent()) {
        const auto *w = qobject_cast<const QWidget *>(p);
        if (w && w->isWindow() && !qobject_cast<const QMenu *>(w))
            return false;
    }
    return true;
}

// Returns whether the effect could be applied; ApplyVisibilityRules counts these. QAction is
// tested first because an action is not a widget. For widgets, Checked needs a QAbstractButton and
// Caption needs a label, a button or a menu (whose title is set); any other widget returns false
// and is left unchanged.
bool ApplyToObject(QObject *o, RuleEffect effect, bool on, const QString &text)
{
    if (auto *act = qobject_cast<QAction *>(o)) {
        switch (effect) {
        case Effect::Visible: act->setVisible(on); return true;
        case Effect::Enabled: act->setEnabled(on); return true;
        case Effect::Checked:
            // setCheckable must come first, because setChecked on an action that cannot be checked
            // has no effect.
            act->setCheckable(true);
            act->setChecked(on);
            return true;
        case Effect::Caption: act->setText(text); return true;
        }
        return false;
    }
    if (auto *w = qobject_cast<QWidget *>(o)) {
        switch (effect) {
        case Effect::Visible: w->setVisible(on); return true;
        case Effect::Enabled: w->setEnabled(on); return true;
        case Effect::Checked:
            if (auto *btn = qobject_cast<QAbstractButton *>(w)) {
                btn->setChecked(on);
                return true;
            }
            return false;
        case Effect::Caption:
            if (auto *lbl = qobject_cast<QLabel *>(w))
                lbl->setText(text);
            else if (auto *btn = qobject_cast<QAbstractButton *>(w))
                btn->setText(text);
            else if (auto *menu = qobject_cast<QMenu *>(w))
                menu->setTitle(text);
            else
                return false;
            return true;
        }
    }
    return false;
}

} // namespace

// For five options, the live check mark under root wins over the stored setting, so a box changed
// in the window counts even while the settings still hold the old value.
RightsState ReadRightsState(const UserSettings &settings, const QObject *root)
{
    RightsState s;
    const RightsSettings &r = settings.rights;
    s.AdminRights = r.AdminRights;
    s.EditingRights = r.EditingRights;
    s.SysAdminRights = r.SysAdminRights;
    s.ManagerRights = r.ManagerRights;
    s.AssociateRights = r.AssociateRights;
    s.PlcAdminRights = r.PlcAdminRights;
    s.DriverManager = r.DriverManager;
    // The value is inverted: ManagerItemEnabled false gives NoManagerMarker true, which disables
    // the Manager item at SettingsLoaded.
    s.NoManagerMarker = !r.ManagerItemEnabled;
    s.RestrictedSession = RestrictedSession;
    s.AutoCopyMachine = AutoCopyMachine;
    s.NoUserInfoSession = NoUserInfoSession;
    s.SharedExe = SharedExe;
    s.IsSqlServer = IsSqlServer;
    s.NoneWarehouseMode = NoneWarehouseMode;
    s.BundlingAllowed = CheckedUnder(root, RightsItem::FileAllowBundling, settings.options.BundlingAllowed);
    s.ShowDoneColumns = CheckedUnder(root, RightsItem::ViewShowDone, settings.view.ShowDone);
    s.ShowToDoColumns = CheckedUnder(root, RightsItem::ViewShowToDo, settings.view.ShowToDo);
    s.AllowMultipleDayDistribution = CheckedUnder(root, RightsItem::OptionsAllowMultipleDayDistribution,
                                                  settings.options.AllowMultipleDayDistribution);
    s.IncrementalSearchChecked = CheckedUnder(root, RightsItem::OptionsIncSearch, settings.options.AdminIncSearch);
    return s;
}

const QList<VisibilityRule> &VisibilityRules()
{
    // As a function-local static, the table is built on the first call (initialisation is
    // thread-safe in C++11) and shared by every later call.
    static const QList<VisibilityRule> rules = BuildRules();
    return rules;
}

// A caption rule is dropped when its text is empty or it has no caption function, so the object
// keeps its caption. Other rules take on from when, and on is false when when is empty.
QList<RuleOutcome> EvaluateVisibilityRules(const RightsState &state, RuleStage stage)
{
    QList<RuleOutcome> out;
    for (const VisibilityRule &rule : VisibilityRules()) {
        if (rule.stage != stage)
            continue;
        RuleOutcome o{rule.target, rule.name, rule.effect, false, QString()};
        if (rule.effect == Effect::Caption) {
            o.text = rule.caption ? rule.caption(state) : QString();
            if (o.text.isEmpty())
                continue;
            o.on = true;
        } else {
            o.on = rule.when && rule.when(state);
        }
        out << o;
    }
    return out;
}

bool FindRuleOutcome(const RightsState &state, RuleStage stage, const QString &name, RuleEffect effect,
                     RuleOutcome *outcome)
{
    // The whole stage is evaluated on every call, and the first outcome in table order with the
    // given effect and name (ignoring case) is returned. The outcome pointer may be null when the
    // caller only needs to know that a rule exists.
    for (const RuleOutcome &o : EvaluateVisibilityRules(state, stage))
        if (o.effect == effect && o.name.compare(name, Qt::CaseInsensitive) == 0) {
            if (outcome)
                *outcome = o;
            return true;
        }
    return false;
}

// findChildren searches recursively, so actions and widgets nested under menus are found. An empty
// name returns nothing, which keeps unnamed objects from matching.
QList<QObject *> FindNamedObjects(QObject *root, const QString &name)
{
    QList<QObject *> out;
    if (!root || name.isEmpty())
        return out;
    const QList<QObject *> all = root->findChildren<QObject *>();
    for (QObject *o : all)
        if (o->objectName().compare(name, Qt::CaseInsensitive) == 0 && InRootWindow(o, root))
            out << o;
    return out;
}

// The named children are indexed once by lower-cased name, and then the outcomes are applied in
// table order. All objects that share a name change, and each one that changes counts. Targets
// that are not objects are skipped when their callback or pointer is empty, and they never count
// toward the result.
int ApplyVisibilityRules(QObject *root, const RightsState &state, RuleStage stage, const RightsTargets &targets)
{
    const QList<RuleOutcome> outcomes = EvaluateVisibilityRules(state, stage);
    // One walk over the children for all rules of the stage.
    QMultiHash<QString, QObject *> named;
    // With no root, only the targets that are not objects are served.
    if (root)
        for (QObject *o : root->findChildren<QObject *>())
            if (!o->objectName().isEmpty() && InRootWindow(o, root))
                named.insert(o->objectName().toLower(), o);
    int changed = 0;
    for (const RuleOutcome &o : outcomes) {
        switch (o.target) {
        case Target::Object:
            for (QObject *obj : named.values(o.name.toLower()))
                if (ApplyToObject(obj, o.effect, o.on, o.text))
                    ++changed;
            break;
        case Target::GridEditing:
            if (targets.setGridEditing)
                targets.setGridEditing(o.on);
            break;
        case Target::IncrementalSearch:
            if (targets.setIncrementalSearch)
                targets.setIncrementalSearch(o.on);
            break;
        case Target::ColumnEditing:
            if (targets.setColumnEditable)
                targets.setColumnEditable(o.name, o.on);
            break;
        case Target::BranchSqlSettings:
            if (o.on && targets.showBranchSqlSettings)
                *targets.showBranchSqlSettings = true;
            break;
        }
    }
    return changed;
}

// The state is read from the same window the rules are applied to, so check marks under that
// window feed the rules.
int ApplyRightsStage(QObject *window, const UserSettings &settings, RuleStage stage, const RightsTargets &targets)
{
    return ApplyVisibilityRules(window, ReadRightsState(settings, window), stage, targets);
}
