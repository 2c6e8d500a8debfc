#pragma once
// The main window's rights part: the rights levels of the Options menu, the
// user's session rows and the administrator's requests, with the stages of
// the visibility rules as the window is created, loads its settings, applies
// the user's rights and opens its menus.

#include <QObject>
#include <QString>

#include <functional>

class AdminRequests;
class TfrmMain;
class UserRights;
class UserSessionCommands;
struct MainWindowHooks;
struct RightsTargets;

class TMainRights : public QObject {
    Q_OBJECT
public:
    explicit TMainRights(TfrmMain &main);

    TfrmMain &main;
    UserRights *rights;
    UserSessionCommands *sessions;
    AdminRequests *requests;

    // After the settings were loaded: their rules, check marks and captions.
    void SettingsLoaded();
    // ApplyUserRights: first showing, every schedule load, every rights change.
    void ApplyUserRights();
    RightsTargets targets() const;
    // Where the grid's editing rules go (the grid editing part fills them).
    std::function<void(bool allowed)> gridEditingTarget;
    std::function<void(const QString &column, bool editable)> columnEditableTarget;
    std::function<void(bool on)> incrementalSearchTarget;

private:
    void addMenuItems();
    void wireRights();
    void wireSessions();
    void wireRequests();
    void wireWindow();
};

// Makes every main window created from these hooks own a TMainRights. Install
// after the branch and schedule wiring: it completes their hooks.
void InstallRightsWiring(MainWindowHooks &hooks);
// The window's rights part (null when not installed).
TMainRights *RightsOf(TfrmMain &main);
