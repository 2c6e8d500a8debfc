// Child program of the user-copy tests: one copy of the program's user
// session work in a process of its own. Usage:
//   app_user_copy_child <user name> <schedule>...
// with each schedule "file:<path of the schedule file>" or
// "pg:<host>|<port>|<database>|<user>|<warehouse>", either of them after
// "failed:" for a schedule whose load failed (connected and cached, never
// registered on). The copy holds its lock and registers on every other
// schedule, prints "ready", waits until its input ends, then runs the close
// path (rows removed where it is the user's last copy, connections closed)
// and prints "closed <rows removed>".
#include "app/UserSessions.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Opened {
    std::unique_ptr<Connection> connection = std::make_unique<Connection>();
    std::unique_ptr<Dataset> users = std::make_unique<Dataset>();
    UserSessionScope scope;
    CachedScheduleConnection entry;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: app_user_copy_child <user name> <schedule>...\n");
        return 2;
    }
    UserDetails user;
    user.CurrentUserName = args[1];
    UserCopyLock lock;
    std::vector<std::unique_ptr<Opened>> opened;
    try {
        for (int i = 2; i < args.size(); ++i) {
            auto o = std::make_unique<Opened>();
            ConnectionSettings cs;
            QString given = args[i];
            const bool loadFailed = given.startsWith(QLatin1String("failed:"));
            if (loadFailed)
                given = given.mid(7);
            if (given.startsWith(QLatin1String("file:"))) {
                const QFileInfo fi(given.mid(5));
                cs.filePath = fi.absoluteFilePath();
                o->scope.dataFolder = fi.absolutePath() + QLatin1Char('/');
                o->scope.scheduleFileName = fi.fileName();
                o->entry = {QStringLiteral("B") + QString::number(i), o->scope.dataFolder, o->scope.scheduleFileName,
                            false, nullptr};
            } else if (given.startsWith(QLatin1String("pg:"))) {
                const QStringList p = given.mid(3).split(QLatin1Char('|'));
                if (p.size() != 5)
                    return 2;
                cs.kind = StoreKind::Postgres;
                cs.host = p[0];
                cs.port = p[1].toInt();
                cs.database = p[2];
                cs.user = p[3];
                o->scope.isSqlServer = true;
                o->scope.sqlServer = p[0] + QLatin1Char(':') + p[1];
                o->scope.sqlDatabase = p[2];
                o->scope.warehouse = p[4];
                o->entry = {p[4], QString(), QString(), true, nullptr, o->scope.sqlServer, p[2]};
            } else {
                return 2;
            }
            o->connection->open(cs);
            o->users->setConnection(o->connection.get());
            o->scope.users = o->users.get();
            o->entry.connection = o->connection.get();
            if (loadFailed) {
                opened.push_back(std::move(o));
                continue;
            }
            if (!lock.hold(user.CurrentUserName, UserScheduleKey(o->scope))) {
                std::fprintf(stderr, "lock not held\n");
                return 3;
            }
            if (!RegisterUserSession(o->scope, user)) {
                std::fprintf(stderr, "not registered\n");
                return 4;
            }
            opened.push_back(std::move(o));
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 5;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
    }

    QList<CachedScheduleConnection> cache;
    for (const auto &o : opened) {
        o->users->close();
        cache << o->entry;
    }
    const int removed = RemoveUserSessionsFromCache(cache, user.CurrentUserName, true, [&](const QString &schedule) {
        return !lock.releaseAsLastCopy(schedule, user.CurrentUserName);
    });
    lock.releaseAll();
    std::printf("closed %d\n", removed);
    std::fflush(stdout);
    return 0;
}
