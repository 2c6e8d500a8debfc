#include "app/UserSessions.h"

#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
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
#include <QStandardPaths>
#include <QApplication>
#include <QCursor>

#include <cmath>

namespace {

const QString kIgnore = QStringLiteral("Ignore");

// The warehouse condition of a server schedule; empty for a file schedule.
void WarehouseWhere(bool isSql, const QString &warehouse, const QString &lead, QString &sql, QVariantList &values)
{
    if (isSql && !warehouse.isEmpty()) {
        sql += lead + QStringLiteral("Warehouse=?");
        values << warehouse;
    }
}

bool ConnectionOpen(const Dataset *ds)
{
    return ds && ds->connection() && ds->connection()->isOpen();
}

void CancelQuietly(Dataset *ds)
{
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
    if (ds.isOpen() && ds.sql() == sql && ds.boundValues() == values) {
        ds.requery();
    } else {
        ds.setSql(sql, values);
        ds.open();
    }
    LocateOptions ci;
    ci.caseInsensitive = true;
    int deleted = 0;
    while (ds.locate(QStringLiteral("UserName"), userName, ci)) {
        ds.remove();
        ++deleted;
    }
    return deleted;
}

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
        try {
            QString sql = QStringLiteral("DELETE FROM Users WHERE ") + SqlDateOnly(QStringLiteral("LoggedIn"), scope.isSqlServer)
                          + QStringLiteral("<=?");
            QVariantList values{qint64(std::floor(Now() - 1.0))};
            WarehouseWhere(scope.isSqlServer, scope.warehouse, QStringLiteral(" AND "), sql, values);
            ds->connection()->execute(sql, values);
            QString select = QStringLiteral("SELECT * FROM Users");
            QVariantList selectValues;
            WarehouseWhere(scope.isSqlServer, scope.warehouse, QStringLiteral(" WHERE "), select, selectValues);
            ds->setSql(select + QStringLiteral(" ORDER BY UserName"), selectValues);
            ds->open();
        } catch (...) {
            return false;
        }
    }
    // 2.-3. This user's row, appended when missing.
    try {
        LocateOptions ci;
        ci.caseInsensitive = true;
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
    for (const auto &e : session.ConnectionCache())
        out << CachedScheduleConnection{e->code, e->folder, e->file, e->isSql, e->connection.get()};
    return out;
}

int RemoveUserSessionsFromCache(const QList<CachedScheduleConnection> &cache, const QString &userName,
                                bool closeConnections, bool keepRows)
{
    int deleted = 0;
    for (const CachedScheduleConnection &e : cache) {
        if (e.code.isEmpty() || e.code == kIgnore || !e.connection || !e.connection->isOpen())
            continue;
        if (!keepRows) {
            Dataset users;
            users.setConnection(e.connection);
            try {
                deleted += DeleteRowsOf(users, e.isSql, e.code, userName);
            } catch (...) {
            }
            try {
                users.close();
            } catch (...) {
            }
        }
        if (closeConnections)
            e.connection->close();
    }
    return deleted;
}

// --- copies of one user ------------------------------------------------------

QString UserCopyLockPath(const QString &userName, const QString &folder)
{
    QString dir = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : folder;
    if (dir.isEmpty())
        return QString();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // The computer name is kept to letters, digits and '-', the user name is
    // digested: neither can reach outside the folder.
    QString computer;
    for (const QChar ch : ComputerNameText())
        computer += (ch.isLetterOrNumber() && ch.unicode() < 128) || ch == QLatin1Char('-') ? ch : QLatin1Char('_');
    const QByteArray digest =
        QCryptographicHash::hash(userName.toLower().toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return dir + QStringLiteral("Tarnwick-") + computer + QLatin1Char('-') + QString::fromLatin1(digest)
           + QStringLiteral(".lock");
}

UserCopyLock::UserCopyLock(const QString &folder) : m_folder(folder) {}

bool UserCopyLock::hold(const QString &userName)
{
    const QString path = UserCopyLockPath(userName, m_folder);
    if (path.isEmpty()) {
        m_lock.release();
        return false;
    }
    if (m_lock.isHeld() && m_lock.path() == path)
        return true;
    return m_lock.hold(path);
}

bool UserCopyLock::releaseAsLastCopy(const QString &userName)
{
    if (!m_lock.isHeld())
        return true;
    if (!userName.isNull() && !hold(userName))
        return true;
    return m_lock.releaseAsLast();
}

QString UsersWindowCaption(const UserSessionScope &scope)
{
    if (scope.isSqlServer)
        return QStringLiteral("SQL: ") + scope.sqlDatabase + QStringLiteral(" + ") + scope.sqlServer;
    return scope.dataFolder + scope.scheduleFileName;
}

// --- the commands ------------------------------------------------------------

UserSessionCommands::UserSessionCommands(UserSettings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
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
    const UserSessionScope scope = hooks.scope ? hooks.scope() : UserSessionScope();
    if (!ConnectionOpen(scope.users))
        return;
    if (hooks.hideSplash)
        hooks.hideSplash();
    const QString oldName = m_settings.user.CurrentUserName;
    {
        HourGlass hg;
        if (hooks.pauseBackgroundTimers)
            hooks.pauseBackgroundTimers(false);
        hg.release();
        if (hooks.showUserWindow)
            hooks.showUserWindow();
    }
    updateCaption();
    if (m_settings.user.CurrentUserName != oldName) {
        RemoveUserSessions(scope, oldName);
        RegisterUserSession(scope, m_settings.user);
    }
    if (hooks.pauseBackgroundTimers && !(hooks.scheduleSuspended && hooks.scheduleSuspended()))
        hooks.pauseBackgroundTimers(true);
}

void UserSessionCommands::mnuFileViewUsersClick()
{
    const UserSessionScope scope = hooks.scope ? hooks.scope() : UserSessionScope();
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
