#pragma once
// The rights levels of this computer's user and the Options commands that
// switch them: each asks for the level's password (a masked input box), whose
// salted hash the site file keeps in [Passwords] (common/SiteSettings.h). A
// level without an entry there cannot be switched on, and its prompt says so
// once answered. What the user types is compared in lower case and never
// logged or shown.
//
// The flags live in the main window's settings (UserSettings::rights), which
// are loaded at start and written back at close, so a level stays on for the
// user until switched off.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
struct RightsSettings;

enum class RightsLevel { Editing, DriverManager, Associate, Administrative, SystemAdministrative, PlcAdministrator };

struct RightsLevelTexts {
    RightsLevel level;
    QString objectName;     // the Options item
    QString itemCaption;
    QString inputCaption;   // the password box
    QString prompt;
    QString offText, offCaption;   // switched off (and, for "Manager of Drivers", a wrong password)
    QString onText, onCaption;     // right password
    bool saysInvalid;       // a wrong password says "Password was incorrect" / "INVALID"
    QString siteName;       // the value name in [Passwords]
};

// The levels in the Options menu's order.
const QList<RightsLevel> &RightsLevels();
const RightsLevelTexts &RightsLevelInfo(RightsLevel level);

// True when the answer, in lower case, is the level's password in the site
// file (ProgramFolder + "Site.ini", or siteFile when given). A missing or
// damaged entry never matches.
bool CheckRightsPassword(RightsLevel level, const QString &answer, const QString &siteFile = QString());

// True when the site file holds a password for the level (an entry that is
// not empty).
bool RightsPasswordSet(RightsLevel level, const QString &siteFile = QString());

namespace RightsTexts {
// A rights prompt answered for a level without a password in the site file.
inline const QString NoPasswordSet = QStringLiteral("No password is set for this level in Site.ini.");
} // namespace RightsTexts

// "Version: " + ProgramVersion + BetaSuffix, with " (SysAdmin)" while on.
QString VersionLabelText(bool sysAdmin);

// The flag of a level in the settings.
bool &RightsFlag(RightsSettings &rights, RightsLevel level);

// What a rights command does besides the flag and its boxes; any may be empty.
struct RightsCommandHooks {
    // ApplyUserRights of the main window (after every command).
    std::function<void()> applyUserRights;
    // "Manager of a Schedule database" was unchecked: run its command, which
    // switches the manager right off. Empty: the right is cleared here.
    std::function<void()> managerCommand;
    // PLC Administrator: ChangeCntTimer stopped first; afterwards PLCTimer on
    // exactly while the right is on, and WM_OPENPLC posted.
    std::function<void()> stopChangeCntTimer;
    std::function<void(bool run)> plcTimer;
    std::function<void()> postOpenPlc;
    // System Administrative: the new lblVersion text.
    std::function<void(const QString &text)> versionLabel;
};

// The six Options items of the rights levels and their commands.
class UserRights : public QObject {
    Q_OBJECT
public:
    // root: where the "Manager of a Schedule database" item is looked for by
    // name (usually the main window); may be null.
    UserRights(RightsSettings &rights, QObject *root, QObject *parent = nullptr);

    RightsCommandHooks hooks;

    QAction *item(RightsLevel level) const;
    QAction *mnuOptionsEditingCapabilities;
    QAction *mnuOptionsManagerofaDriver;
    QAction *mnuOptionsAssociateCapabilities;
    QAction *mnuOptionsAdministrativeCapabilities;
    QAction *mnuOptionsSystemAdministrativeCapabilities;
    QAction *mnuOptionsPLCAdminstrator;

    // Appends the six items to the menu in their order (the items are
    // reparented to the menu).
    void addItems(QMenu *menu);
    // Check marks from the flags (after the settings were loaded).
    void syncChecks();

    // The click on a level's item. Returns the level's state afterwards.
    bool RunCommand(RightsLevel level);
    bool mnuOptionsEditingCapabilitiesClick() { return RunCommand(RightsLevel::Editing); }
    bool mnuOptionsManagerofaDriverClick() { return RunCommand(RightsLevel::DriverManager); }
    bool mnuOptionsAssociateCapabilitiesClick() { return RunCommand(RightsLevel::Associate); }
    bool mnuOptionsAdministrativeCapabilitiesClick() { return RunCommand(RightsLevel::Administrative); }
    bool mnuOptionsSystemAdministrativeCapabilitiesClick() { return RunCommand(RightsLevel::SystemAdministrative); }
    bool mnuOptionsPLCAdminstratorClick() { return RunCommand(RightsLevel::PlcAdministrator); }

    // The site file the passwords are read from; empty: ProgramFolder's Site.ini.
    QString siteFile;

signals:
    void rightsChanged(RightsLevel level, bool on);

private:
    bool askPassword(const RightsLevelTexts &t);
    void managerOff();

    RightsSettings &m_rights;
    QObject *m_root;
};
