#pragma once
// The main window's saved views: the user's views A, B and C, the default
// view ("DefaultLayout", stored at every start), the start-up view, the
// manager's view of a file schedule (DefaultLayout.ini in its data folder)
// and view files the user names. A view is the grid's layout (kept by
// platform/grid/GridLayoutStore.h) with the view switches (app/UserSettings.h).
//
// Layouts of a view name live in the per-user key "Software\Tarnwick\<name>",
// section "Layouts"; their switches in the keys TarnwickSavedA to C.

#include "admin/AdminServices.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <functional>

class Connection;
class QAction;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;
class TMainSchedule;
class TMainViewOptions;
class TfrmMain;
struct MainWindowHooks;

class TMainViews : public QObject {
    Q_OBJECT
public:
    explicit TMainViews(TfrmMain &main);

    TfrmMain &main;

    // --- controls -------------------------------------------------------------------
    QWidget *pnlViews;
    QRect m_panelShown;   // the panel's place at the last layout (empty: hidden)
    QLabel *lblViewA, *lblViewB, *lblViewC, *lblMgr;
    QPushButton *btnSaveA, *btnSaveB, *btnSaveC, *btnSaveMgr;
    QPushButton *btnRestoreA, *btnRestoreB, *btnRestoreC, *btnRestoreMgr;
    QGroupBox *grbView;
    QRadioButton *rdoViewA, *rdoViewB, *rdoViewC;
    QAction *mnuViewRestoreDefaultcolumnsettings;
    QAction *mnuViewSaveCurrentViewInINIfile;
    QAction *mnuViewRestoreViewFromINIfile;
    QAction *mnuViewDisplayViewSelectionbox;
    QAction *mnuViewOnstartshowSavedColumnsettings;
    QAction *mnuViewManagersView;

    // --- state ----------------------------------------------------------------------
    bool SavingManagerView = false;
    // Cleared for the rest of the run when a layout could not be stored.
    bool ViewsAvailable = true;
    // The branches window in its manager-selection mode (replaceable by tests).
    std::function<ManagedBranch(QWidget *caller, Connection &branchList)> chooseManagedBranch;

    // --- operations -----------------------------------------------------------------
    void SaveGridView(const QString &name);
    // A view name, or the path of a view file (a name ending ".ini"). False
    // when the format check refused it (nothing changed).
    bool RestoreGridView(const QString &nameOrPath);
    bool SaveGridViewToIni(const QString &path);
    void RestoreViewFromIni(const QString &path);
    void RepairBandPlacement();
    void ArrangeViewsPanel();
    // The user manages the open file schedule.
    bool ManagesThisSchedule() const;
    // DataFolder + "DefaultLayout.ini" (empty without a data folder).
    QString ManagerViewFile() const;

    // --- handlers -------------------------------------------------------------------
    void btnSaveAClick() { saveView('A'); }
    void btnSaveBClick() { saveView('B'); }
    void btnSaveCClick() { saveView('C'); }
    void btnRestoreAClick() { restoreView('A'); }
    void btnRestoreBClick() { restoreView('B'); }
    void btnRestoreCClick() { restoreView('C'); }
    void lblViewAClick() { renameView('A'); }
    void lblViewBClick() { renameView('B'); }
    void lblViewCClick() { renameView('C'); }
    void rdoViewAMouseDown() { chooseStartupView('A'); }
    void rdoViewBMouseDown() { chooseStartupView('B'); }
    void rdoViewCMouseDown() { chooseStartupView('C'); }
    void mnuViewRestoreDefaultcolumnsettingsClick();
    void mnuViewOnstartshowSavedColumnsettingsClick();
    void mnuViewSaveCurrentViewInINIfileClick() { viewFileCommand(true); }
    void mnuViewRestoreViewFromINIfileClick() { viewFileCommand(false); }
    void mnuViewDisplayViewSelectionboxClick();
    void mnuViewManagersViewClick();
    // "Manager of a Schedule database" (an auto-check item): checked is its
    // new check. Also the rights' managerCommand hook (with false).
    void mnuOptionsManagerClick(bool checked);
    void btnSaveMgrClick();
    void btnRestoreMgrClick();
    void RestoreManagerView();   // WM_RESTOREMANAGERVIEW

    // Start-up: the designed or settled layout as "DefaultLayout" (not in
    // board mode); the start-up view (WM_STARTUPVIEW); the view after a mode
    // change at the end of a branch opening.
    void StoreDefaultLayout();
    void RestoreStartupView();
    void RestoreViewAfterModeChange();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TMainSchedule *schedule() const;
    TMainViewOptions *options() const;
    void buildPanel();
    void buildMenuItems();
    void buildStartupBox();
    void wire();
    void settingsLoaded();
    void saveView(char view);
    void restoreView(char view);
    void renameView(char view);
    void chooseStartupView(char view);
    void viewFileCommand(bool save);
    void saveManagerView();
    void afterSwitchesRead();
    void postLoadIfOpen();
    void placePanel();
    QLabel *viewLabel(char view) const;
    QString &viewName(char view) const;
    int message(const QString &text, const QString &caption);
};

// Makes every main window created from these hooks own a TMainViews (named
// "Views"). Install after the view-options wiring.
void InstallViewsWiring(MainWindowHooks &hooks);
// The window's views part (null when not installed).
TMainViews *ViewsOf(TfrmMain &main);

// The file name a typed view-file answer gives: trimmed; without "." it gets
// ".ini"; with a "." but not ending ".ini" (any case) it is cut before its
// first "." and gets ".ini". Empty (the command ends) for an empty answer or
// one with a path separator or "..".
QString ViewFileNameFromAnswer(const QString &answer);

namespace ViewTexts {
inline const QString KeyPrefix = QStringLiteral("Software\\Tarnwick\\");
inline const QString DefaultLayout = QStringLiteral("DefaultLayout");
inline const QString ManagerFileName = QStringLiteral("DefaultLayout.ini");
inline const QString OldFormat = QStringLiteral("Old View format");
inline const QString OldFormatCaption = QStringLiteral("Can not load");
inline const QString RegistryProblem = QStringLiteral(
    "There was a problem trying to read the settings from your Registry.  You may need to set your permissions.");
inline const QString RegistryProblemCaption = QStringLiteral("Registry problem");
inline const QString Locked =
    QStringLiteral("View saving is currently Locked\r\nClick on the Locked label to Unlock Saves");
inline const QString LockedCaption = QStringLiteral("NOT SAVED");
inline const QString NotChangedCaption = QStringLiteral("View not changed");
inline const QString NoManagerView = QStringLiteral("There is no Manager's view established for this database.");
inline const QString SaveMgrViewCaption = QStringLiteral("You should Save a Mgr View");
inline const QString NameCaption = QStringLiteral("View Name");
inline const QString RenamePrompt = QStringLiteral("Enter a short name of the View to be saved with these buttons");
inline const QString FilePrompt = QStringLiteral("Enter a file name for the View to be saved");
inline const QString FileSavedCaption = QStringLiteral("File saved");
inline const QString FileFilter = QStringLiteral("INI Files|*.INI");
} // namespace ViewTexts
