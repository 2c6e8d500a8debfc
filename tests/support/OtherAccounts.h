#pragma once
// The accounts nobody and daemon and the group users that the owner and link
// tests hand files to; none, with the reason, unless running as root on a
// system that has them.
#include <QString>

#include <optional>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

struct OtherAccounts {
    uid_t nobodyUid;
    gid_t nobodyGid;
    gid_t usersGid;
    uid_t daemonUid;  // a third account, neither the program's nor root
};

inline std::optional<OtherAccounts> NobodyAndUsers(QString *why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("only root can hand files to other accounts and drop to one");
        return std::nullopt;
    }
    // Each look-up reuses one static entry: its fields are taken at once.
    OtherAccounts found{};
    const struct passwd *nobody = ::getpwnam("nobody");
    if (nobody)
        found.nobodyUid = nobody->pw_uid, found.nobodyGid = nobody->pw_gid;
    const struct group *users = ::getgrnam("users");
    if (users)
        found.usersGid = users->gr_gid;
    const struct passwd *daemon = ::getpwnam("daemon");
    if (daemon)
        found.daemonUid = daemon->pw_uid;
    if (!nobody || !users || !daemon) {
        *why = QStringLiteral("the system has no account nobody or daemon or no group users");
        return std::nullopt;
    }
    return found;
}
