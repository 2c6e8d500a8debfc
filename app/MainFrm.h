#pragma once
// The main window: a borderless, resizable window with a painted title strip
// (menu labels, caption images, status labels), the schedule area below it,
// the background timers and the table of the window's private messages.
// Start-up runs in FormCreate (construction), FormShow (first showing) and
// the chain of messages FormShow posts; closing runs imgCloseClick and
// FormClose.
//
// The rest of the program's work (opening the branch list and the schedule,
// the grid, rights, requests, the update check...) comes in through
// MainWindowHooks and SetMessageWork, which the program's Install...Wiring
// routines fill for every window. Tests drive a bare window without them: a
// message of the table that has no work, a timer tick or the refresh command
// without its hook is then logged once as a programming error
// ("unhandled message 0x401 WM_OPENBRANCHLIST").

#include "app/UserSessions.h"
#include "app/UserSettings.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QMenu;
class QAction;
class QPushButton;
class TCaptionButton;
class TfrmMain;
class TMainBranches;

// Set by CloseAllDialogs when it closed at least one open dialog; a dialog
// that closes while it is set makes the main window let go of the schedule.
extern bool DialogsForcedClosed;
// The main window (nullptr while none exists).
extern TfrmMain *frmMain;

// What the rest of the program plugs into the main window. Every member may
// stay empty (a bare window in tests): the step then does nothing; an empty
// hook behind a message, a timer tick or the refresh command is logged as a
// programming error.
struct MainWindowHooks {
    using Step = std::function<void(TfrmMain &)>;

    // Runs once the window's controls, timers and message table exist and
    // before the rest of the creation: the place to call SetMessageWork and
    // to create the window's services.
    Step setup;

    // Creation.
    Step applyCreationMenus;     // menu visibility by rights
    Step buildColumnLists;       // the JobHeader column lists of the branch
    Step reapplyViewFilters;     // the View filters the settings turned on
    Step showDebugColumns;       // "Dunel.txt": the ID, split-level and priority columns

    // First showing and the start-up chain.
    Step applyUserRights;
    Step saveDesignLayout;       // the designed layout as the view "DefaultLayout"
    Step openBranchList;         // OpenBranchList (also WM_OPENBRANCHLIST)
    Step openWarehouseDatabase;  // OpenWarehouseDatabase (WM_OPENWAREHOUSE)
    Step checkForProgramUpdate;  // may set TerminateRequested
    Step restoreStartupView;     // WM_STARTUPVIEW: saved view / manager's view, ApplyView
    Step expandAllGroups;        // RegroupOnIdle

    // Title strip.
    Step closeSidePanels;
    Step refresh;                // imgRefreshClick
    Step postPendingEdit;        // before the File menu drops down
    // The close: as postPendingEdit, with each follow-up's totals check run
    // at once, as the list closes right after.
    Step settleEditsBeforeClose;

    // Timer ticks.
    Step pollAdminRequests;      // RequestTimer (skipped while Loading)
    Step updateCheckTick;        // TimerUpdateCk
    Step hoverTick;              // HoverTimer
    Step tryToConnectTick;       // TimerTryToConnect
    Step autoCopyTick;           // AutoCopyTimer
    Step plcTick;                // PLCTimer

    // Close path.
    std::function<bool(TfrmMain &)> bundlingBlocksClose;  // true refuses the close
    Step saveUserSettings;       // default: SaveUserSettings into the product key
    Step closeJobDatasets;
    Step clearRequestIndicators;
    Step removeUserSessions;     // every cached branch connection
    Step closeCrewData;
};

// The hooks every new main window starts with (the program fills them before
// it creates the window).
MainWindowHooks &DefaultMainWindowHooks();

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int HeaderHeight = 44;

    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    MainWindowHooks Hooks;
    UserSettings Settings;
    // This copy's share in its user's Users rows (held from the first
    // registration until the close path lets go of it).
    UserCopyLock CopyLock;
    // The branch list, the open branch's schedule and the shop buttons
    // (InstallBranchWiring); null in a bare window.
    std::unique_ptr<TMainBranches> Branches;

    // --- messages -------------------------------------------------------------
    MessageHandlerTable &messages() { return *m_messages; }
    using MessageWork = std::function<void(WindowMessage &)>;
    // Gives a number of the table its work (replacing earlier work). False
    // for a number outside the table.
    bool SetMessageWork(unsigned msg, MessageWork work);
    bool HasMessageWork(unsigned msg) const { return m_work.contains(msg); }
    // Numbers that came without work (each logged once as a programming error).
    QSet<unsigned> UnhandledMessages() const { return m_unhandled; }

    // --- operations -------------------------------------------------------------
    void PauseBackgroundTimers(bool run);
    void CloseAllDialogs();
    void RegroupOnIdle();
    // Installs RegroupOnIdle as the idle handler (again after dialogs that
    // replaced it).
    void InstallRegroupOnIdle();
    // Takes RegroupOnIdle off while a dialog runs (InstallRegroupOnIdle puts it back).
    void RemoveRegroupOnIdle();
    // Sets RegroupPending; the idle handler expands the groups once.
    void RequestRegroup();
    void OpenBranchList();
    // One tick of the Terminate.xxx countdown; when it runs out, open dialogs
    // and boxes are closed and the window is asked to close.
    void TerminateTimerTimer();
    // Shows the window at the place and in the state the settings hold.
    void showStartPlace();

    // Title strip commands.
    void imgCloseClick();
    void imgMaximizeClick();
    void imgMinimizeClick();
    void imgRefreshClick();
    void lblMenuClick(QLabel *label, QMenu *menu);

    // --- state ------------------------------------------------------------------
    bool StartupComplete = false;
    bool Terminating = false;
    bool ScheduleSuspended = false;
    bool InternalEdit = false;
    bool Loading = false;
    bool ForcedDatabaseClose = false;
    bool BulkUpdate = false;
    bool SkipRecordRules = false;
    bool BackgroundPaused = false;
    bool SaveWindowPosition = true;
    bool AskBranchLocationPending = false;
    bool ShopButtonsPending = false;
    bool RegroupPending = false;
    bool BundlingLogEnabled = false;
    bool ClearUsersOnReopen = false;
    bool SqlDataTransferred = false;
    bool ShowBranchSqlSettings = false;
    // The Terminate.xxx (device, inode) whose failed reading was logged: each
    // such entry is logged once while it stands, not at every tick.
    std::optional<std::pair<quint64, quint64>> UnreadTerminateLogged;
    int BundlingPingCount = 0;
    int FormFrameAdjust = 0;
    // False keeps the application running after the window closed (tests).
    bool QuitOnClose = true;
    // Above 0 while the backup question or the backup window is up: the
    // purge question of an opening waits for AskPendingPurgeReminder.
    int PurgeReminderHold = 0;
    bool BackupQueuedByReminder = false;  // a hold that the backup command lets go
    void AskPendingPurgeReminder();
    QString LastBackupText;
    QStringList TruckColorNames;
    QVector<int> ColumnLefts;
    QVector<int> ColumnRights;
    // The grid's date range (day serials).
    double DateFrom = 0;
    double DateTo = 0;
    // Server login defaults, replaced when a server branch opens. The
    // password comes from the site settings and is never logged or shown.
    QString CurrentSqlServer;
    QString CurrentSqlDatabase;
    QString CurrentSqlUser;
    QString CurrentSqlPassword;

    // --- controls ---------------------------------------------------------------
    QWidget *pnlHeader;
    QLabel *imgQRV;
    QLabel *lblQRVtitle;
    QLabel *lblVersion;
    QLabel *lblTitle;
    QLabel *lblPriority;
    QLabel *lblFile;
    QLabel *lblView;
    QLabel *lblOptions;
    QLabel *lblHelp;
    TCaptionButton *imgRefresh;
    TCaptionButton *imgMinimize;
    TCaptionButton *imgMaximize;
    TCaptionButton *imgClose;
    QLabel *lblLeaveOn;
    QLabel *lblAutoCopy;
    QLabel *lblBeta;
    QLabel *lblBundlingOpen;
    QLabel *lblDatabase;
    QLabel *lblPlcAdmin;
    QLabel *lblSharedEXE;
    QLabel *lblPleaseExit;
    QWidget *grdJob;        // the schedule area; the grid goes inside
    QLabel *lblEmptyView;   // shown while no schedule is shown
    QLabel *lblMenValues = nullptr;
    QPushButton *btnError;

    QMenu *PopupMenuFile;
    QMenu *PopupMenuView;
    QMenu *PopupMenuOptions;
    QMenu *PopupMenuHelp;
    QAction *mnuFileProgramUpdateCheck;
    QAction *mnuFileExit;

    TMessageTimer *RequestTimer;
    TMessageTimer *TerminateTimer;
    TMessageTimer *TimerUpdateCk;
    TMessageTimer *HoverTimer;
    TMessageTimer *TimerTryToConnect;
    TMessageTimer *AutoCopyTimer;
    TMessageTimer *PLCTimer;
    TMessageTimer *ChangeCntTimer;

    // The grid's top in client coordinates (the shop buttons move it down);
    // never above the title strip's bottom. The grid reaches down to the
    // status line.
    void SetGridTop(int top);
    // Places the labels and images of the title strip from their measured
    // sizes (again whenever the version or branch title changes size).
    void LayoutTitleStrip();
    int GridTop() const { return m_gridTop; }

    bool headerGray() const { return m_headerGray; }
    // The header strip shown active or grey (also while a dialog shows).
    void FormActivate();
    void FormDeactivate();
    void setEmptyViewText(const QString &text);
    QString emptyViewText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void createControls();
    void createTimers();
    void registerMessages();
    void FormCreate();
    void FormShow();
    void FormClose(QCloseEvent *event);
    void FormResize();
    void PlaceGrid();
    void StatusLineFollowsBackground();
    void GenericHeaderMouseDown(QMouseEvent *event);
    void GenericHeaderDblClick();
    void StartupView();
    void AskBranchLocation();
    void BackupReminder();
    void RestartAfterRefusedClose();
    void runStep(const MainWindowHooks::Step &step);
    void unhandled(const WindowMessage &message);
    void armIdleCheck();

    MessageHandlerTable *m_messages;
    QHash<unsigned, MessageWork> m_work;
    QSet<unsigned> m_unhandled;
    QSet<QString> m_unhandledHooks;
    bool m_shown = false;
    bool m_headerGray = false;
    bool m_layingOutStrip = false;
    int m_gridTop = 0;
    bool m_idleInstalled = false;
    bool m_idleArmed = false;
    // Timers that imgCloseClick stopped, restarted when the close is refused.
    struct StoppedByClose {
        bool valid = false;
        bool request = false;
        bool updateCheck = false;
        bool autoCopy = false;
        bool tryToConnect = false;
        bool changeCnt = false;
    } m_stoppedByClose;
    // Dragging and resizing without a system frame.
    bool m_dragging = false;
    QPoint m_dragOffset;
    Qt::Edges m_resizeEdges;
    QRect m_resizeStart;
    QPoint m_resizeOrigin;
};
