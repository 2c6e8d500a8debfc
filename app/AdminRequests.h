#pragma once
// The requests with which an administrator reaches the other users of a
// schedule without a server: ExitRequest and LeaveOn on the settings row,
// ForceOff on a user's Users row, and the maintenance marker "Force.Off" in an
// file schedule's data folder, which suspends every other copy until it is
// removed. The main window's RequestTimer calls PollAdminRequests every 4
// seconds (not while Loading), and the schedule load calls it once.
//
// The poll reads ExitRequest and LeaveOn from the database on every tick
// (requerying the settings row), so a request written by another copy is
// seen. Errors of the settings row and the Users table are passed over; the
// next tick tries again.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <set>
#include <utility>

class Dataset;
class QAction;
class QMenu;
class QWidget;
struct CachedScheduleConnection;
struct UserSettings;

// The main window's members the poll reads and sets. Each points at the
// object's own storage until the main window points it at its member.
struct AdminRequestFlags {
    bool *InternalEdit = nullptr;
    bool *Loading = nullptr;
    bool *BackgroundPaused = nullptr;
    bool *ScheduleSuspended = nullptr;
    bool *ForcedDatabaseClose = nullptr;
    bool *ShopButtonsPending = nullptr;
    bool *DialogsForcedClosed = nullptr;
};

// The main window's parts; any may stay empty.
struct AdminRequestHooks {
    std::function<bool()> scrapWindowOpen;
    // The branch connection cache (CachedScheduleConnections of the session).
    std::function<QList<CachedScheduleConnection>()> cachedConnections;
    // CloseJobDatabase(folder, file) of the session.
    std::function<void(const QString &folder, const QString &file)> closeJobDatabase;
    std::function<void()> closeSidePanels;
    std::function<void()> closeAllDialogs;           // CloseAllDialogs
    // Cancels every open cell and pop-up editor of the job grid, dropping
    // what was typed and not confirmed, without focus events.
    std::function<void()> cancelGridEdits;
    // Runs the follow-ups of confirmed edits with their totals checks, ahead
    // of the schedule's close.
    std::function<void()> settleGridEdits;
    // Whether the job list's pending edit is held back: a refused post told
    // in a box, until the reopen that box posts has run.
    std::function<bool()> gridPostHeld;
    std::function<void()> rebuildShopButtons;        // WM_BUILDSHOPBUTTONS work
    std::function<void(const QString &text)> setEmptyViewText;
    std::function<void(bool on)> requestTimer;       // RequestTimer enabled
    // Posts a message to the main window; empty: PostMessage to messageTarget.
    std::function<void(unsigned msg)> postMessage;
    // Milliseconds of a monotonic clock; empty: the process's own.
    std::function<qint64()> tickCount;
};

class AdminRequests : public QObject {
    Q_OBJECT
public:
    // settings: the main window's (rights and user details); window: owner of
    // the progress window and the boxes, and the target of posted messages.
    AdminRequests(UserSettings &settings, QWidget *window, QObject *parent = nullptr);

    AdminRequestFlags flags;
    AdminRequestHooks hooks;
    QObject *messageTarget;

    // The session's datasets (may be null).
    Dataset *adsSchedHeader = nullptr;
    Dataset *adsSchedSystem = nullptr;
    Dataset *adsUsers = nullptr;
    // The red "Please Exit" and blue "Leave ON" labels (may be null).
    QWidget *lblPleaseExit = nullptr;
    QWidget *lblLeaveOn = nullptr;

    // File items: the separator above the request items and the two check
    // items ("User Exit Request" is hidden at design and no rule shows it).
    QAction *mnuFileDashAboveRequests;
    QAction *mnuFileExitRequest;
    QAction *mnuFileLeaveONrequest;
    // Appends the separator and the two items (reparented to the menu).
    void addItems(QMenu *menu);

    // Main window members of the requests.
    int ExitRequestPolls = 0;
    qint64 ExitRequestSince = 0;
    qint64 SuspendedJobId = 0;

    void PollAdminRequests();
    // RequestTimer's tick: the poll, skipped while the schedule loads (the
    // load calls the poll itself).
    void RequestTimerTimer();
    void ShowMaintenanceSuspension();
    void CheckUnfinishedSuspension();   // WM_CHECKSUSPENSION
    void ClearRequestIndicators();
    void mnuFileExitRequestClick();     // after the item toggled its check
    void mnuFileLeaveONrequestClick();
    void CloseJobDatabaseMessage();     // WM_CLOSEJOBDATABASE

    // "Force.Off" in DataFolder of a file schedule (never on the server, never
    // without a data folder).
    static bool ForceOffInDataFolder();

private:
    bool &flag(bool *AdminRequestFlags::*member);
    void post(unsigned msg);
    qint64 ticks() const;
    void showSuspendedProgress();
    void readSettingsRow();
    void checkForceOff();
    void setRequestField(const QString &field, QAction *item);
    bool showing(const QWidget *w) const;

    UserSettings &m_settings;
    QWidget *m_window;
    struct {
        bool InternalEdit = false, Loading = false, BackgroundPaused = false, ScheduleSuspended = false,
             ForcedDatabaseClose = false, ShopButtonsPending = false, DialogsForcedClosed = false;
    } m_own;
    // Entries at Force.Off (device, inode) that a Yes could not remove: told
    // once, not asked about again in this run.
    std::set<std::pair<quint64, quint64>> m_forceOffLeft;
};
