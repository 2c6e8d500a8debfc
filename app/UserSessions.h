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
#include <memory>
#include <vector>

class Connection;
class Dataset;
class QAction;
class QMenu;
class WarehouseSession;
struct CachedScheduleConnection;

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

// Which schedule a Users row belongs to, as copies of one user tell them
// apart: the schedule file's canonical path, or the server, database and
// warehouse.
QString UserScheduleKey(const UserSessionScope &scope);
QString UserScheduleKey(const CachedScheduleConnection &entry);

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
// Users row of each schedule. Each copy holds a shared lock on one file per
// user name, computer and schedule it registered on, in the user's runtime
// folder; at close a schedule's row goes only when the copy can take that
// schedule's lock exclusively, that is when no other copy of the user still
// runs on that schedule. Copies are never counted by process name. Only this
// computer's copies are seen: a copy of the same user on another computer
// that shares a row is not.
class UserCopyLock {
public:
    // folder: where the lock files are; empty: the user's runtime folder.
    explicit UserCopyLock(const QString &folder = QString());
    ~UserCopyLock();

    // Holds the lock of the user name on the schedule (a UserScheduleKey);
    // the locks of the other schedules stay, moved to the name when it
    // changed. False when it cannot be held.
    bool hold(const QString &userName, const QString &schedule);
    bool isHeld() const { return !m_locks.empty(); }
    bool isHeld(const QString &schedule) const;
    // The file held for the schedule; empty when none is.
    QString heldPath(const QString &schedule) const;
    // At close: lets go of the schedule's lock; true when this copy was the
    // last one of its user on that schedule. A copy that holds no lock there
    // (its load of the schedule failed, so it never registered) only asks:
    // true when no other copy of the user holds that schedule's lock. With
    // a user name, the copy asks about that name's file (the name may have
    // changed since it registered); without, about the name it holds its
    // locks under.
    bool releaseAsLastCopy(const QString &schedule, const QString &userName = QString());
    // Lets go of every lock.
    void releaseAll();

private:
    struct Held;
    QString m_folder;
    QString m_user;
    std::vector<std::unique_ptr<Held>> m_locks;
};
// The lock file of a user name on a schedule of this computer in the folder
// (the user's runtime folder when empty, or a folder private to the login
// when there is none): "Tarnwick-" + computer + "-" + a digest of the name,
// compared ignoring case as the Users rows match it, and of the schedule.
QString UserCopyLockPath(const QString &userName, const QString &schedule, const QString &folder = QString());

// One connection of the branch connection cache.
struct CachedScheduleConnection {
    QString code;       // "Ignore": replaced; empty: closed for maintenance
    QString folder, file;
    bool isSql = false; // the entry's own flag
    Connection *connection = nullptr;
    QString server, database;  // what a server entry was connected with
};
QList<CachedScheduleConnection> CachedScheduleConnections(const WarehouseSession &session);

// The close path: removes the user's rows from every cached connection that is
// open, not marked "Ignore" and not closed for maintenance (empty code); on a
// server entry only those of the entry's warehouse. Each connection is closed
// afterwards when closeConnections is set. Errors of one connection never stop
// the others. Returns the rows deleted.
// keepRows (when given) is asked once per schedule: true when another copy of
// the user still runs on it; its rows stay and only the connection closes.
int RemoveUserSessionsFromCache(const QList<CachedScheduleConnection> &cache, const QString &userName,
                                bool closeConnections = true,
                                const std::function<bool(const QString &schedule)> &keepRows = {});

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
