/*
 * Drives the six rights-level menu items. A table built once pairs each level with its item name,
 * captions, messages and site-file password entry, and RunCommand uses that table to toggle a
 * level. Switching a level off needs no password. Switching it on asks through a masked input box
 * and checks the answer against the hash stored in the site file. After each command the level's
 * flag in the shared RightsSettings equals its item's check mark; then the optional hooks run and
 * rightsChanged is emitted.
 */
#include "app/UserRights.h"

#include "app/ProgramEntry.h"
#include "app/RightsVisibility.h"
#include "app/UserSettings.h"
#include "common/MessageBoxes.h"
#include "common/PasswordHash.h"
#include "common/SiteSettings.h"
#include "common/SystemInfo.h"

#include <QAction>
#include <QMenu>

namespace {

// Entries follow the RightsLevel order. The tenth field, saysInvalid, is true only for the
// SysAdmin and PLC levels, so only those two report a wrong password as INVALID.
QList<RightsLevelTexts> BuildTexts()
{
    namespace I = RightsItem;
    const QString off = QStringLiteral("Option off");
    const QString accepted = QStringLiteral("Password Accepted");
    return {
        {RightsLevel::Editing, I::OptionsEditingCapabilities, QStringLiteral("Editing Capabilities"),
         QStringLiteral("Editing Password"), QStringLiteral("Enter password to enable Editing Capabilities"),
         QStringLiteral("Editing Capabilities now disabled"), off, QStringLiteral("Editing Capabilities now enabled"),
         accepted, false, SitePassword::Editing},
        {RightsLevel::DriverManager, I::OptionsManagerofaDriver, QStringLiteral("Manager of Drivers"),
         QStringLiteral("Drivers Password"), QStringLiteral("Enter password to enable Driver management rights"),
         QStringLiteral("This computer no longer has access to managing the Drivers table"),
         QStringLiteral("Manager OFF"), QStringLiteral("This computer now has access to managing the Drivers table"),
         QStringLiteral("Manager ON"), false, SitePassword::DriverManager},
        {RightsLevel::Associate, I::OptionsAssociateCapabilities, QStringLiteral("Associate Capabilities"),
         QStringLiteral("Associate Password"), QStringLiteral("Enter password to enable Associate rights"),
         QStringLiteral("Associate Capabilities now disabled"), off,
         QStringLiteral("Associate Capabilities now enabled"), accepted, false, SitePassword::Associate},
        {RightsLevel::Administrative, I::OptionsAdministrativeCapabilities, QStringLiteral("Administrative Capabilities"),
         QStringLiteral("Administrators Password"), QStringLiteral("Enter password to enable Administrator rights"),
         QStringLiteral("Administrative Capabilities now disabled"), off,
         QStringLiteral("Administrative Capabilities now enabled"), accepted, false, SitePassword::Admin},
        {RightsLevel::SystemAdministrative, I::OptionsSystemAdministrativeCapabilities,
         QStringLiteral("System Administrative Capabilities"), QStringLiteral("System Administrators Password"),
         QStringLiteral("Enter password to enable SysAdmin rights"),
         QStringLiteral("System Administrators Capabilities now disabled"), off,
         QStringLiteral("System Administrators Capabilities now enabled"), accepted, true, SitePassword::SysAdmin},
        {RightsLevel::PlcAdministrator, I::OptionsPLCAdminstrator, QStringLiteral("PLC Adminstrator"),
         QStringLiteral("PLC Administrators Password"), QStringLiteral("Enter password to enable PLC Admin rights"),
         QStringLiteral("PLC Administrators Capabilities now disabled"), off,
         QStringLiteral("PLC Administrators Capabilities now enabled"), accepted, true, SitePassword::PlcAdmin},
    };
}

const QList<RightsLevelTexts> &Texts()
{
    // Built on first use and shared by every later call, so the references that RightsLevelInfo
    // hands out stay valid for the rest of the run.
    static const QList<RightsLevelTexts> texts = BuildTexts();
    return texts;
}

} // namespace

const QList<RightsLevel> &RightsLevels()
{
    // The same order as BuildTexts; addItems and syncChecks walk this list, so it also sets the
    // menu order.
    static const QList<RightsLevel> levels{RightsLevel::Editing,        RightsLevel::DriverManager,
                                           RightsLevel::Associate,      RightsLevel::Administrative,
                                           RightsLevel::SystemAdministrative, RightsLevel::PlcAdministrator};
    return levels;
}

const RightsLevelTexts &RightsLevelInfo(RightsLevel level)
{
    // Linear search over the table. A level not in the table falls back to the Editing entry, so
    // callers always get a reference.
    for (const RightsLevelTexts &t : Texts())
        if (t.level == level)
            return t;
    return Texts().first();
}

bool CheckRightsPassword(RightsLevel level, const QString &answer, const QString &siteFile)
{
    // An empty siteFile selects the default site file. A new SiteSettings is built on each call
    // rather than kept between calls.
    const SiteSettings site(siteFile.isEmpty() ? SiteSettingsFile() : siteFile);
    const QString stored = site.passwordHash(RightsLevelInfo(level).siteName);
    // A level with no stored hash, or an empty answer such as a cancelled box, is never accepted,
    // so a level without a password can't be switched on.
    if (stored.isEmpty() || answer.isEmpty())
        return false;
    // The answer is lower-cased first, so "Secret" and "SECRET" are checked as the same text
    // "secret".
    return PasswordMatchesHash(stored, answer.toLower());
}

bool RightsPasswordSet(RightsLevel level, const QString &siteFile)
{
    const SiteSettings site(siteFile.isEmpty() ? SiteSettingsFile() : siteFile);
    // RunCommand uses this to tell a missing password apart from a wrong one.
    return !site.passwordHash(RightsLevelInfo(level).siteName).isEmpty();
}

QString VersionLabelText(bool sysAdmin)
{
    // With sysAdmin true the result is "Version: " + ProgramVersion + BetaSuffix + " (SysAdmin)";
    // with false the suffix is left off.
    return QStringLiteral("Version: ") + ProgramVersion + BetaSuffix
           + (sysAdmin ? QStringLiteral(" (SysAdmin)") : QString());
}

// Returns a reference so that RunCommand can write the level's state straight into the shared
// settings.
bool &RightsFlag(RightsSettings &rights, RightsLevel level)
{
    switch (level) {
    case RightsLevel::Editing: return rights.EditingRights;
    case RightsLevel::DriverManager: return rights.DriverManager;
    case RightsLevel::Associate: return rights.AssociateRights;
    case RightsLevel::Administrative: return rights.AdminRights;
    case RightsLevel::SystemAdministrative: return rights.SysAdminRights;
    case RightsLevel::PlcAdministrator: return rights.PlcAdminRights;
    }
    // Reached only for a value outside the enum; it falls back to the Editing flag.
    return rights.EditingRights;
}

UserRights::UserRights(RightsSettings &rights, QObject *root, QObject *parent)
    : QObject(parent), m_rights(rights), m_root(root)
{
    // Each action is parented to this object until addItems moves it to the menu. Its triggered
    // signal runs RunCommand, and the returned state is dropped.
    auto make = [this](RightsLevel level) {
        const RightsLevelTexts &t = RightsLevelInfo(level);
        auto *a = new QAction(t.itemCaption, this);
        a->setObjectName(t.objectName);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, level] { RunCommand(level); });
        return a;
    };
    mnuOptionsEditingCapabilities = make(RightsLevel::Editing);
    mnuOptionsManagerofaDriver = make(RightsLevel::DriverManager);
    mnuOptionsAssociateCapabilities = make(RightsLevel::Associate);
    mnuOptionsAdministrativeCapabilities = make(RightsLevel::Administrative);
    mnuOptionsSystemAdministrativeCapabilities = make(RightsLevel::SystemAdministrative);
    mnuOptionsPLCAdminstrator = make(RightsLevel::PlcAdministrator);
    // The marks reflect the flags as they are now; if the settings are loaded later, syncChecks
    // has to run again.
    syncChecks();
}

QAction *UserRights::item(RightsLevel level) const
{
    switch (level) {
    case RightsLevel::Editing: return mnuOptionsEditingCapabilities;
    case RightsLevel::DriverManager: return mnuOptionsManagerofaDriver;
    case RightsLevel::Associate: return mnuOptionsAssociateCapabilities;
    case RightsLevel::Administrative: return mnuOptionsAdministrativeCapabilities;
    case RightsLevel::SystemAdministrative: return mnuOptionsSystemAdministrativeCapabilities;
    case RightsLevel::PlcAdministrator: return mnuOptionsPLCAdminstrator;
    }
    return nullptr;
}

void UserRights::addItems(QMenu *menu)
{
    // With a null menu the actions stay parented to this object and are added nowhere.
    if (!menu)
        return;
    for (RightsLevel level : RightsLevels()) {
        QAction *a = item(level);
        // Owned by the menu, so that the rules find them under the main window.
        a->setParent(menu);
        menu->addAction(a);
    }
}

void UserRights::syncChecks()
{
    // Only copies each flag to its check mark; no hooks run and no signal is emitted.
    for (RightsLevel level : RightsLevels())
        item(level)->setChecked(RightsFlag(m_rights, level));
}

bool UserRights::askPassword(const RightsLevelTexts &t)
{
    QString answer;  // empty default; a cancelled box answers empty
    // The box returns false when cancelled, and clearing then makes sure nothing the user typed is
    // checked.
    if (!ThePrompter().inputBox(t.inputCaption, t.prompt, answer, /*masked*/ true))
        answer.clear();
    const bool ok = CheckRightsPassword(t.level, answer, siteFile);
    // Overwrites the typed text with blanks in this string's buffer before it goes out of scope.
    answer.fill(QLatin1Char(' '));
    return ok;
}

void UserRights::managerOff()
{
    // Unchecks every object found under m_root with the manager item's name; objects that are not
    // actions are skipped.
    for (QObject *o : FindNamedObjects(m_root, RightsItem::OptionsManager))
        if (auto *a = qobject_cast<QAction *>(o))
            a->setChecked(false);
    // With the managerCommand hook set, that command clears the manager right; without it, the
    // flag is cleared here directly.
    if (hooks.managerCommand)
        hooks.managerCommand();
    else
        m_rights.ManagerRights = false;
}

bool UserRights::RunCommand(RightsLevel level)
{
    const RightsLevelTexts &t = RightsLevelInfo(level);
    bool &flag = RightsFlag(m_rights, level);
    QAction *act = item(level);
    // For the PLC level, the change-count timer is stopped before any box is shown.
    if (level == RightsLevel::PlcAdministrator && hooks.stopChangeCntTimer)
        hooks.stopChangeCntTimer();

    bool on = false;
    // A level that is on goes off with no password asked.
    if (flag) {
        act->setChecked(false);
        TopMessage(t.offText, t.offCaption);
    } else if (askPassword(t)) {
        on = true;
        act->setChecked(true);
        TopMessage(t.onText, t.onCaption);
    } else {
        // A failed attempt leaves the item unchecked. For example, a wrong Associate password with
        // a password set shows nothing: saysInvalid is false and the level is not DriverManager.
        act->setChecked(false);
        // Without a password in the site file no answer can be right: say
        // so rather than call the answer wrong.
        if (!RightsPasswordSet(level, siteFile))
            TopMessage(RightsTexts::NoPasswordSet, t.inputCaption);
        else if (t.saysInvalid)
            TopMessage(QStringLiteral("Password was incorrect"), QStringLiteral("INVALID"));
        else if (level == RightsLevel::DriverManager)
            TopMessage(t.offText, t.offCaption);
    }
    // The check mark decides the state: the flag is copied from it, so flag and mark agree after
    // every command.
    flag = act->isChecked();
    on = flag;

    // DriverManager returns here, so none of the hooks below run for it, not even applyUserRights.
    if (level == RightsLevel::DriverManager) {
        emit rightsChanged(level, on);
        return on;
    }
    // Losing Administrative rights also drops the schedule manager right when it was on.
    if (level == RightsLevel::Administrative && !on && m_rights.ManagerRights)
        managerOff();
    if (level == RightsLevel::SystemAdministrative) {
        // The new state is also stored in SysAdminRights, and the label hook gets the version text
        // with or without the SysAdmin suffix.
        SysAdminRights = on;
        if (hooks.versionLabel)
            hooks.versionLabel(VersionLabelText(on));
    }
    if (level == RightsLevel::PlcAdministrator) {
        // plcTimer gets the new state, so the PLC timer runs only while the right is on; the
        // open-PLC hook runs whether the right went on or off.
        if (hooks.plcTimer)
            hooks.plcTimer(on);
        if (hooks.postOpenPlc)
            hooks.postOpenPlc();
    }
    // Runs for every level except DriverManager, before listeners receive rightsChanged.
    if (hooks.applyUserRights)
        hooks.applyUserRights();
    emit rightsChanged(level, on);
    return on;
}
