/*
 * Keeps one row per user in a schedule's Users table and coordinates the program copies that share
 * that row. RegisterUserSession purges earlier days' rows on the first call after a database opens
 * and then appends the user's row. RemoveUserSessions, and at close RemoveUserSessionsFromCache
 * across every cached branch connection, delete those rows again. UserCopyLock holds one shared
 * lock file per user name and schedule key, so a closing copy can tell whether it is the last one
 * before its row goes. UserSessionCommands wires the change-details and view-users items, pausing
 * background timers around the modal windows that hooks supply.
 */
#include "app/UserSessions.h"

#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/ProgramGlobals.h"
#include "common/SqlDialect.h"
#include "common/SystemInfo.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QApplication>
#include <QCursor>

#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Code of a cache entry that was replaced; such entries are skipped at close.
const QString kIgnore = QStringLiteral("Ignore");

// The warehouse condition of a server schedule; empty for a file schedule.
void WarehouseWhere(bool isSql, const QString &warehouse, const QString &lead, QString &sql, QVariantList &values)
{
    // Only a server schedule with a warehouse gets a condition, and the warehouse is bound as a
    // parameter; a file schedule's Users table needs no filter.
    if (isSql && !warehouse.isEmpty()) {
        sql += lead + QStringLiteral("Warehouse=?");
        values << warehouse;
    }
}

bool ConnectionOpen(const Dataset *ds)
{
    // A null dataset or a null connection both count as closed.
    return ds && ds->connection() && ds->connection()->isOpen();
}

void CancelQuietly(Dataset *ds)
{
    // Drops a half-made edit; an error thrown by cancel is swallowed so it can't escape the
    // caller's catch handler.
    try {
        if (ds->isEditing())
            ds->cancel();
    } catch (...) {
    }
}

// Opens the user rows of the scope in the dataset and deletes the name's.
int DeleteRowsOf(Dataset &ds, bool isSql, const QString &warehouse, const QString &userName)
{
    QString sql = QStringLiteral("SELECT * FROM Users");
    QVariantList values;
    WarehouseWhere(isSql, warehouse, QStringLiteral(" WHERE "), sql, values);
    sql += QStringLiteral(" ORDER BY UserName");
    // When the same query with the same values is already open, the rows are refreshed with
    // requery instead of being reopened.
    if (ds.isOpen() && ds.sql() == sql && ds.boundValues() == values) {
        ds.requery();
    } else {
        ds.setSql(sql, values);
        ds.open();
    }
    LocateOptions ci;
    ci.caseInsensitive = true;
    int deleted = 0;
    // Each locate finds the next matching name ignoring case, and remove deletes it, so the loop
    // ends when no row of the name is left; rows "Ann" and "ANN" give 2.
    while (ds.locate(QStringLiteral("UserName"), userName, ci)) {
        ds.remove();
        ++deleted;
    }
    return deleted;
}

// Shows the wait cursor while it lives. release restores the cursor early, and the flag keeps the
// destructor from restoring it a second time.
class HourGlass {
public:
    HourGlass() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~HourGlass() { release(); }
    void release()
    {
        if (m_on)
            QApplication::restoreOverrideCursor();
        m_on = false;
    }

private:
    bool m_on = true;
};

} // namespace

UserSessionScope UserSessionScopeOf(const WarehouseSession &session)
{
    UserSessionScope s;
    s.users = session.adsUsers;
    // The schedule type, warehouse and file location come from program globals; the dataset and
    // server names come from the session.
    s.isSqlServer = IsSqlServer;
    s.warehouse = CurrentWarehouse;
    s.dataFolder = DataFolder;
    s.scheduleFileName = ScheduleFileName;
    s.sqlServer = session.CurrentSqlServer;
    s.sqlDatabase = session.CurrentSqlDatabase;
    return s;
}

QString UserSessionIdent()
{
    return ProgramVersion + BetaSuffix + QStringLiteral("   ") + ProgramFolder;
}

bool RegisterUserSession(const UserSessionScope &scope, const UserDetails &user)
{
    Dataset *ds = scope.users;
    if (!ConnectionOpen(ds))
        return false;
    // 1. First registration since the database was opened: yesterday's rows go.
    if (!ds->isOpen()) {
        // A dataset that is still closed marks the first registration since the connection opened.
        try {
            QString sql = QStringLiteral("DELETE FROM Users WHERE ") + SqlDateOnly(QStringLiteral("LoggedIn"), scope.isSqlServer)
                          + QStringLiteral("<=?");
            // If Now() returns 45000.6, the bound value is 44999, so every row whose LoggedIn date
            // is 44999 or earlier is deleted.
            QVariantList values{qint64(std::floor(Now() - 1.0))};
            WarehouseWhere(scope.isSqlServer, scope.warehouse, QStringLiteral(" AND "), sql, values);
            ds->connection()->execute(sql, values);
            QString select = QStringLiteral("SELECT * FROM Users");
            QVariantList selectValues;
            WarehouseWhere(scope.isSqlServer, scope.warehouse, QStringLiteral(" WHERE "), select, selectValues);
            // Opening the dataset here means later calls skip the purge.
            ds->setSql(select + QStringLiteral(" ORDER BY UserName"), selectValues);
            ds->open();
        } catch (...) {
            // The dataset is opened last, so a failure at any earlier step leaves it closed and
            // the next call tries the purge again.
            return false;
        }
    }
    // 2.-3. This user's row, appended when missing.
    try {
        LocateOptions ci;
        ci.caseInsensitive = true;
        // On the server a row matches by warehouse and name; in a file schedule it matches by name
        // alone. Both comparisons ignore case.
        const bool found = scope.isSqlServer
                               ? ds->locate(QStringLiteral("Warehouse;UserName"),
                                            QVariantList{scope.warehouse, user.CurrentUserName}, ci)
                               : ds->locate(QStringLiteral("UserName"), user.CurrentUserName, ci);
        if (found)
            return true;
        ds->append();
        ds->setValue(QStringLiteral("UserName"), user.CurrentUserName);
        ds->setValue(QStringLiteral("Phone"), user.CurrentUserPhone);
        ds->setValue(QStringLiteral("Email"), user.CurrentUserEmail);
        ds->setValue(QStringLiteral("Location"), user.CurrentUserLocation);
        ds->setValue(QStringLiteral("LoggedIn"), QVariant::fromValue(TDateTime(Now())));
        ds->setValue(QStringLiteral("Ident"), UserSessionIdent());
        if (scope.isSqlServer)
            ds->setValue(QStringLiteral("Warehouse"), scope.warehouse);
        ds->post();
        return true;
    } catch (...) {
        // Cancels a half-filled append so that the dataset is not left in edit state.
        CancelQuietly(ds);
        return false;
    }
}

int RemoveUserSessions(const UserSessionScope &scope, const QString &userName)
{
    Dataset *ds = scope.users;
    if (!ConnectionOpen(ds))
        return 0;
    int deleted = 0;
    try {
        deleted = DeleteRowsOf(*ds, scope.isSqlServer, scope.warehouse, userName);
    } catch (...) {
        CancelQuietly(ds);
    }
    return deleted;
}

QList<CachedScheduleConnection> CachedScheduleConnections(const WarehouseSession &session)
{
    QList<CachedScheduleConnection> out;
    // Holds raw connection pointers taken from the cache entries, so the list must not outlive
    // those entries.
    for (const auto &e : session.ConnectionCache())
        out << CachedScheduleConnection{e->code, e->folder, e->file, e->isSql, e->connection.get(), e->server,
                                        e->database};
    return out;
}

int RemoveUserSessionsFromCache(const QList<CachedScheduleConnection> &cache, const QString &userName,
                                bool closeConnections, const std::function<bool(const QString &schedule)> &keepRows)
{
    int deleted = 0;
    // Asked once per schedule: two branches may name one file.
    QHash<QString, bool> kept;
    // keepRows is asked once per schedule key and its answer is cached, so two branches naming one
    // file get the same answer.
    auto keep = [&](const CachedScheduleConnection &e) {
        if (!keepRows)
            return false;
        const QString key = UserScheduleKey(e);
        auto it = kept.find(key);
        if (it == kept.end())
            it = kept.insert(key, keepRows(key));
        return it.value();
    };
    for (const CachedScheduleConnection &e : cache) {
        // Entries with an empty code, the Ignore code, no connection or a closed connection are
        // skipped and are not closed either.
        if (e.code.isEmpty() || e.code == kIgnore || !e.connection || !e.connection->isOpen())
            continue;
        if (!keep(e)) {
            // A temporary dataset on the entry's connection; for a server entry its code serves as
            // the warehouse.
            Dataset users;
            users.setConnection(e.connection);
            try {
                // Errors are swallowed per entry so that the remaining connections are still
                // processed.
                deleted += DeleteRowsOf(users, e.isSql, e.code, userName);
            } catch (...) {
            }
            try {
                users.close();
            } catch (...) {
            }
        }
        // A kept schedule's connection is closed as well; only its rows stay.
        if (closeConnections)
            e.connection->close();
    }
    return deleted;
}

// --- copies of one user ------------------------------------------------------

namespace {

QString FileScheduleKey(const QString &folder, const QString &file)
{
    // canonicalFilePath resolves links but is empty when the file doesn't exist; the cleaned
    // absolute path is used then.
    const QFileInfo fi(WithTrailingSlash(folder) + file);
    const QString canonical = fi.canonicalFilePath();
    return QStringLiteral("file:") + (canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical);
}

// The server compares names ignoring case, as the connection cache does.
QString ServerScheduleKey(const QString &server, const QString &database, const QString &warehouse)
{
    // Server "SRV", database "Db" and warehouse "W1" give "sql:srv\ndb\nw1". The newline keeps the
    // three parts from running together.
    return QStringLiteral("sql:") + server.toLower() + QLatin1Char('\n') + database.toLower() + QLatin1Char('\n')
           + warehouse.toLower();
}

// Without a runtime folder: one of the login's own under the temporary
// folder, which nobody else may own or open.
QString PrivateLockFolder()
{
    // The numeric user id in the name gives each login its own folder.
    const QString dir = QDir::tempPath() + QStringLiteral("/tarnwick-") + QString::number(::getuid());
    const QByteArray name = QFile::encodeName(dir);
    // An existing folder is accepted here but still goes through the check below.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st {};
    // lstat doesn't follow links, so a link, a folder owned by another user, or one open to group
    // or others gives an empty path.
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()
        || (st.st_mode & 077) != 0)
        return QString();
    return dir;
}

} // namespace

QString UserScheduleKey(const UserSessionScope &scope)
{
    return scope.isSqlServer ? ServerScheduleKey(scope.sqlServer, scope.sqlDatabase, scope.warehouse)
                             : FileScheduleKey(scope.dataFolder, scope.scheduleFileName);
}

QString UserScheduleKey(const CachedScheduleConnection &entry)
{
    return entry.isSql ? ServerScheduleKey(entry.server, entry.database, entry.code)
                       : FileScheduleKey(entry.folder, entry.file);
}

QString UserCopyLockPath(const QString &userName, const QString &schedule, const QString &folder)
{
    // The folder is chosen in this order: the given folder, the runtime location, then the private
    // temporary folder; if none is available the result is empty and no lock can be taken.
    QString dir = folder;
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = PrivateLockFolder();
    if (dir.isEmpty())
        return QString();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // The computer name is kept to letters, digits and '-', the user name and
    // the schedule are digested: neither can reach outside the folder.
    QString computer;
    // For example, "PC 7.ü" becomes "PC_7__": the blank, the dot and the non-ASCII letter are each
    // replaced.
    for (const QChar ch : ComputerNameText())
        computer += (ch.isLetterOrNumber() && ch.unicode() < 128) || ch == QLatin1Char('-') ? ch : QLatin1Char('_');
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The name is lower-cased so that "Ann" and "ANN" share one file. The zero byte separates name
    // from schedule, so ("ab","c") and ("a","bc") digest differently.
    hash.addData(userName.toLower().toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(schedule.toUtf8());
    // The first 40 hex characters keep 160 of the digest's 256 bits.
    const QByteArray digest = hash.result().toHex().left(40);
    return dir + QStringLiteral("Tarnwick-") + computer + QLatin1Char('-') + QString::fromLatin1(digest)
           + QStringLiteral(".lock");
}

// Pairs a schedule key with the lock file held for it.
struct UserCopyLock::Held {
    QString schedule;
    SharedLockFile lock;
};

UserCopyLock::UserCopyLock(const QString &folder) : m_folder(folder) {}

UserCopyLock::~UserCopyLock() = default;

bool UserCopyLock::isHeld(const QString &schedule) const
{
    return !heldPath(schedule).isEmpty();
}

QString UserCopyLock::heldPath(const QString &schedule) const
{
    for (const auto &h : m_locks)
        if (h->schedule == schedule)
            return h->lock.path();
    return QString();
}

bool UserCopyLock::hold(const QString &userName, const QString &schedule)
{
    // Another name: every schedule's lock moves to that name's file.
    if (!m_locks.empty() && m_user.compare(userName, Qt::CaseInsensitive) != 0) {
        // A schedule whose lock can't be taken under the new name is left out and disappears when
        // m_locks is replaced.
        std::vector<std::unique_ptr<Held>> moved;
        for (auto &h : m_locks) {
            const QString path = UserCopyLockPath(userName, h->schedule, m_folder);
            if (!path.isEmpty() && h->lock.hold(path))
                moved.push_back(std::move(h));
        }
        m_locks = std::move(moved);
    }
    // m_user takes the new name even if the lock below can't be taken.
    m_user = userName;
    const QString path = UserCopyLockPath(userName, schedule, m_folder);
    // An entry that already holds this exact path is kept as it is; otherwise the schedule's entry
    // is removed before a fresh lock is tried.
    for (auto it = m_locks.begin(); it != m_locks.end(); ++it) {
        if ((*it)->schedule != schedule)
            continue;
        if ((*it)->lock.path() == path && (*it)->lock.isHeld())
            return true;
        m_locks.erase(it);
        break;
    }
    // No lock folder was available.
    if (path.isEmpty())
        return false;
    auto h = std::make_unique<Held>();
    h->schedule = schedule;
    // On failure the new entry is discarded, and the schedule is left without a lock.
    if (!h->lock.hold(path))
        return false;
    m_locks.push_back(std::move(h));
    return true;
}

bool UserCopyLock::releaseAsLastCopy(const QString &schedule, const QString &userName)
{
    // Not holding the schedule: the copy only asks whether anyone holds the file. With no lock
    // folder the answer is true, so the row can go.
    if (!isHeld(schedule)) {
        // Another running copy of the user on that schedule shares the row.
        const QString path = UserCopyLockPath(userName.isNull() ? m_user : userName, schedule, m_folder);
        return path.isEmpty() || SharedLockFile::hasNoHolder(path);
    }
    // With a name given, the lock is first moved to that name; if that fails, this copy counts as
    // the last one.
    if (!userName.isNull() && !hold(userName, schedule))
        return true;
    for (auto it = m_locks.begin(); it != m_locks.end(); ++it) {
        if ((*it)->schedule != schedule)
            continue;
        // Reports whether this copy was the last holder; the entry is removed either way.
        const bool last = (*it)->lock.releaseAsLast();
        m_locks.erase(it);
        return last;
    }
    return true;
}

void UserCopyLock::releaseAll()
{
    m_locks.clear();
}

QString UsersWindowCaption(const UserSessionScope &scope)
{
    // For example, database "Sched" on server "Srv1" gives "SQL: Sched + Srv1".
    if (scope.isSqlServer)
        return QStringLiteral("SQL: ") + scope.sqlDatabase + QStringLiteral(" + ") + scope.sqlServer;
    return scope.dataFolder + scope.scheduleFileName;
}

// --- the commands ------------------------------------------------------------

UserSessionCommands::UserSessionCommands(UserSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    // The caption is set by updateCaption at the end of the constructor.
    mnuOptionsChangeusername = new QAction(this);
    mnuOptionsChangeusername->setObjectName(QStringLiteral("mnuOptionsChangeusername"));
    connect(mnuOptionsChangeusername, &QAction::triggered, this, [this] { mnuOptionsChangeusernameClick(); });
    mnuFileViewUsers = new QAction(QStringLiteral("View Users"), this);
    mnuFileViewUsers->setObjectName(QStringLiteral("mnuFileViewUsers"));
    connect(mnuFileViewUsers, &QAction::triggered, this, [this] { mnuFileViewUsersClick(); });
    updateCaption();
}

void UserSessionCommands::updateCaption()
{
    mnuOptionsChangeusername->setText(UserDetailsItemCaption(m_settings.user));
}

void UserSessionCommands::mnuOptionsChangeusernameClick()
{
    if (NoUserInfoSession)
        return;
    // Without a scope hook the default scope has no dataset, so the command returns here.
    const UserSessionScope scope = hooks.scope ? hooks.scope() : UserSessionScope();
    if (!ConnectionOpen(scope.users))
        return;
    if (hooks.hideSplash)
        hooks.hideSplash();
    const QString oldName = m_settings.user.CurrentUserName;
    {
        // The wait cursor covers only the timer pause and is restored before the modal window
        // opens.
        HourGlass hg;
        if (hooks.pauseBackgroundTimers)
            hooks.pauseBackgroundTimers(false);
        hg.release();
        if (hooks.showUserWindow)
            hooks.showUserWindow();
    }
    updateCaption();
    // The comparison is case-sensitive, so a change of case alone also deletes the old rows and
    // registers the new details.
    if (m_settings.user.CurrentUserName != oldName) {
        RemoveUserSessions(scope, oldName);
        RegisterUserSession(scope, m_settings.user);
    }
    // Timers restart unless the scope hook's schedule reports itself suspended.
    if (hooks.pauseBackgroundTimers && !(hooks.scheduleSuspended && hooks.scheduleSuspended()))
        hooks.pauseBackgroundTimers(true);
}

void UserSessionCommands::mnuFileViewUsersClick()
{
    const UserSessionScope scope = hooks.scope ? hooks.scope() : UserSessionScope();
    // Unlike the change-details command, this one needs the dataset itself open, not just its
    // connection.
    if (!scope.users || !scope.users->isOpen())
        return;
    {
        HourGlass hg;
        if (hooks.pauseBackgroundTimers)
            hooks.pauseBackgroundTimers(false);
        hg.release();
        if (hooks.showUsersWindow)
            hooks.showUsersWindow(UsersWindowCaption(scope));
    }
    if (hooks.pauseBackgroundTimers && !(hooks.scheduleSuspended && hooks.scheduleSuspended()))
        hooks.pauseBackgroundTimers(true);
}
