#pragma once
// The main window's Bundling commands: the Bundling menu's items, the grid
// menu's PDF and .JOB folder items, "Allow Bundling", "Send message to
// Bundling 0", the sessions label's click, and the launch's checks in front
// of the session start.

#include "integrations/BundlingCommands.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QLabel;
class TfrmMain;
class TMainSchedule;
struct MainWindowHooks;

class TMainBundlingCommands : public QObject {
    Q_OBJECT
public:
    TMainBundlingCommands(TfrmMain &main, TMainSchedule &schedule);

    BundlingCommandEnv env;
    bool PdfRunPending = false;   // only without the sessions (a bare window)
    QLabel *lblFileLocationMissing = nullptr;

    // What follows the checks: the session start (the kind, or the plan's
    // relaunchSlot for a session closed by force).
    std::function<void(const QString &kind, const BundlingLaunchPlan &plan)> startSession;
    // The open sessions' count and the slots closed by force (consumed).
    std::function<int()> sessionCount;
    std::function<QList<int>()> forcedClosedSlots;

    void LaunchBundling(const QString &kind);
    void RelaunchForcedClosedBundling();

    void mnuFileAllowBundlingClick();
    void mnuSendmessagetoBundlingClick();
    void lblBundlingOpenClick();
    void mnuChangeJOBfilefolderClick();
    void mnuChangeLumarestfilefolderClick();
    // lblFileLocationMissing and the grid's .JOB folder item follow the option.
    void ShowBundlingAllowedControls();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TfrmMain &main;
    TMainSchedule &schedule;
    void connectItems();
};

TMainBundlingCommands *BundlingCommandsOf(TfrmMain &main);
void InstallBundlingCommandsWiring(MainWindowHooks &hooks);
