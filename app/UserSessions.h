#pragma once
// Who is using a schedule: one row per user in its `Users` table (on the
// shared server one per user and warehouse), written at every schedule load,
// removed when this copy lets go of the schedule or closes, and purged of the
// rows of earlier days at the first registration after a database was opened.
// An administrator's ForceOff on a row closes that user's copy (the request
// poll, app/AdminRequests.h).
//
// Errors of the Users table are passed over: the next load or poll tries again.
// Every value (user name, warehouse code, dates) is bound as a parameter.

#include "app/UserSettings.h"
#include "platform/SharedLockFile.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class Connection;
class Dataset;
class QAction;
class QMenu;
class WarehouseSession;

// Where the current schedule's Users rows are.
struct UserSessionScope {
    Dataset *users = nullptr;  // adsUsers, bound to the schedule connection
    bool isSqlServer = false;  // IsSqlServer
    QString warehouse;         // CurrentWarehouse (server only)
    // For the users window's caption.
    QString dataFolder, scheduleFileName;
    QString sqlServer, sqlDatabase;
};

// The scope of the session's open schedule.
UserSessionScope UserSessionScopeOf(const WarehouseSession &session);

// ProgramVersion + BetaSuffix + three blanks + ProgramFolder.
QString UserSessionIdent();

// Only while the Users dataset's connection is open. The first call after the
// database was opened (the dataset still closed) deletes the rows registered
// before today (of this warehouse on the server) and opens the dataset; then
// appends this user's row unless one is there. True when the row is there
// afterwards.
bool RegisterUserSession(const UserSessionScope &scope, const UserDetails &user);

// Opens the users of the schedule (of the warehouse on the server) in the
// dataset and deletes every row of the user name. Only while the dataset's
// connection is open. Returns the rows deleted (errors: what was deleted
// until then).
int RemoveUserSessions(const UserSessionScope &scope, const QString &userName);

// Copies of the program run by one user on one computer share that user's
// Users rows. Each copy that registered holds a shared lock on one file per
// user name and computer in the user's runtime folder; at close the rows go
// only when the copy can take that lock exclusively, that is when no other
// copy of the user still runs. Copies are never counted by process name.
class UserCopyLock {
public:
    // folder: where the lock files are; empty: the user's runtime folder.
    explicit UserCopyLock(const QString &folder = QString());

    // Holds the lock of the user name (letting go of another name's). False
    // when it cannot be held.
    bool hold(const QString &userName);
    bool isHeld() const { return m_lock.isHeld(); }
    QString heldPath() const { return m_lock.path(); }
    // At close: lets go of the lock; true when this copy was the last one of
    // its user, or when no lock was held (the rows are this copy's alone).
    // With a user name, a copy that registered asks about that name's file
    // (the name may have changed since).
    bool releaseAsLastCopy(const QString &userName = QString());

private:
    QString m_folder;
    SharedLockFile m_lock;
};
// The lock file of a user name on this computer in the folder (the user's
// runtime folder when empty): "Tarnwick-" + computer + "-" + a digest of the
// name compared ignoring case, as the Users rows match it.
QString UserCopyLockPath(const QString &userName, const QString &folder = QString());

// One connection of the branch connection cache.
struct CachedScheduleConnection {
    QString code;       // "Ignore": replaced; empty: closed for maintenance
    QString folder, file;
    bool isSql = false; // the entry's own flag
    Connection *connection = nullptr;
};
QList<CachedScheduleConnection> CachedScheduleConnections(const WarehouseSession &session);

// The close path: removes the user's rows from every cached connection that is
// open, not marked "Ignore" and not closed for maintenance (empty code); on a
// server entry only those of the entry's warehouse. Each connection is closed
// afterwards when closeConnections is set. Errors of one connection never stop
// the others. Returns the rows deleted.
// keepRows: another copy of the user still runs; only the connections close.
int RemoveUserSessionsFromCache(const QList<CachedScheduleConnection> &cache, const QString &userName,
                                bool closeConnections = true, bool keepRows = false);

// The caption of the users window: "SQL: " + database + " + " + server on the
// server, else the schedule file's path.
QString UsersWindowCaption(const UserSessionScope &scope);

// What the two commands need from the main window; any may stay empty.
struct UserSessionHooks {
    std::function<UserSessionScope()> scope;
    std::function<void()> hideSplash;                       // WMSplashHide
    std::function<void(bool run)> pauseBackgroundTimers;    // PauseBackgroundTimers
    std::function<bool()> scheduleSuspended;                // ScheduleSuspended
    // The user window TfrmUser, modal over the main window; it edits the
    // settings' user details.
    std::function<void()> showUserWindow;
    // The users window TfrmUsers, modal over the main window, with its caption.
    std::function<void(const QString &caption)> showUsersWindow;
};

// Options "Change user details (currently: <name>)" and File "View Users".
class UserSessionCommands : public QObject {
    Q_OBJECT
public:
    explicit UserSessionCommands(UserSettings &settings, QObject *parent = nullptr);

    UserSessionHooks hooks;
    QAction *mnuOptionsChangeusername;
    QAction *mnuFileViewUsers;

    // "Change user details" (also WM_ASKUSERDETAILS). Nothing in a session
    // without user details or while the Users connection is closed.
    void mnuOptionsChangeusernameClick();
    // "View Users": only while the Users dataset is open.
    void mnuFileViewUsersClick();
    // The item's caption from the current user name.
    void updateCaption();

private:
    UserSettings &m_settings;
};
