#pragma once
// A writer of a schedule killed in the middle of a transaction, its pages
// already in the file and its journal hot, and the copies that meet what it
// left: each in a forked child as the account asked, through the program's
// own connection (the held SQLite VFS). Also access lists set with libacl,
// and a view of the system's group list in which nobody is a member of
// users, made in a private mount namespace so that the real file is never
// touched. Run as root.
#include "tests/app/PlantedJournals.h"
#include "tests/app/SharedFolderShop.h"
#include "tests/support/Forked.h"

#include <QDataStream>
#include <QFile>

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace crashed {

using shop::Bytes;
using shop::Enc;

inline bool Exists(const QString &path)
{
    struct stat st {};
    return ::lstat(Enc(path).constData(), &st) == 0;
}

inline struct stat StatOf(const QString &path)
{
    struct stat st {};
    if (::lstat(Enc(path).constData(), &st) != 0)
        st.st_uid = uid_t(-1);
    return st;
}

// How every hot journal begins.
inline const QByteArray kJournalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);

// --- Access lists ---------------------------------------------------------

inline void SetAcl(const QString &path, const char *text, acl_type_t type = ACL_TYPE_ACCESS)
{
    acl_t acl = ::acl_from_text(text);
    ASSERT_NE(acl, nullptr) << text;
    const int rc = ::acl_set_file(Enc(path).constData(), type, acl);
    const int error = errno;
    ::acl_free(acl);
    ASSERT_EQ(rc, 0) << path.toStdString() << ": " << text << ": " << std::strerror(error);
}

// The list's entries (numeric ids), empty when the file has only its mode.
inline QString AclOf(const QString &path)
{
    if (::acl_extended_file_nofollow(Enc(path).constData()) != 1)
        return QString();
    acl_t acl = ::acl_get_file(Enc(path).constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return QStringLiteral("(unreadable)");
    char *text = ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    const QString out = QString::fromLatin1(text ? text : "(unreadable)");
    ::acl_free(text);
    ::acl_free(acl);
    return out;
}

// The entries of a list that name an account or a group ("user:65534:rw-").
inline QStringList NamedEntries(const QString &acl)
{
    QStringList out;
    for (const QString &entry : acl.split(QLatin1Char(','))) {
        const bool user = entry.startsWith("user:") && !entry.startsWith("user::");
        const bool group = entry.startsWith("group:") && !entry.startsWith("group::");
        if (user || group)
            out << entry;
    }
    return out;
}

// A journal the program made names every account and group the schedule's
// list names, with the same entry; it may name more (the schedule's group,
// the accounts and groups the schedule denies).
inline void ExpectNamesTheSchedulesEntries(const QString &journalAcl, const QString &dbAcl)
{
    const QStringList journal = NamedEntries(journalAcl);
    for (const QString &entry : NamedEntries(dbAcl))
        EXPECT_TRUE(journal.contains(entry)) << entry.toStdString() << " in " << journalAcl.toStdString();
}

// --- What a copy sees -----------------------------------------------------

struct Look {
    QString error;  // the opening's, the read's or the post's; empty when all worked
    QStringList jobs;
    bool ballast = false;  // the dead transaction's table is there
    QString integrity;

    QByteArray toBytes() const
    {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        out << error << jobs << ballast << integrity;
        return b;
    }
    static Look fromBytes(const QByteArray &b, const QString &ifNone)
    {
        Look l;
        QDataStream in(b);
        in >> l.error >> l.jobs >> l.ballast >> l.integrity;
        if (in.status() != QDataStream::Ok)
            l.error = ifNone;
        return l;
    }
};

inline void Tell(Look &l, const std::exception &e)
{
    const auto *db = dynamic_cast<const DbError *>(&e);
    l.error = db ? db->message() : QString::fromUtf8(e.what());
    if (l.error.isEmpty())
        l.error = QStringLiteral("(an error without a message)");
}

// Reads the jobs, posts one when asked, checks the file.
inline Look LookOn(Connection &c, const QString &post)
{
    Look l;
    try {
        for (const QVariantList &r : c.rows("SELECT JobNumber FROM JobHeader ORDER BY JobNumber"))
            l.jobs << r.value(0).toString();
        if (!post.isEmpty())
            c.execute("INSERT INTO JobHeader (JobNumber) VALUES (?)", {post});
        l.ballast = c.tableExists("Ballast");
        l.integrity = c.scalar("PRAGMA integrity_check").toString();
    } catch (const std::exception &e) {
        Tell(l, e);
    }
    return l;
}

inline Look LookAt(const QString &db, const QString &post = QString())
{
    try {
        auto c = OpenSqlite(db);
        return LookOn(*c, post);
    } catch (const std::exception &e) {
        Look l;
        Tell(l, e);
        return l;
    }
}

inline Look LookAs(const std::optional<ForkedAccount> &as, const QString &db, const QString &post = QString())
{
    if (!as)
        return LookAt(db, post);
    const ForkedResult r = RunForked([&] { return LookAt(db, post).toBytes(); }, as);
    return Look::fromBytes(r.answer, QStringLiteral("the copy ended without an answer (status %1)").arg(r.status));
}

inline std::string Shown(const Look &l)
{
    return QStringLiteral("error: %1\njobs: %2\nballast: %3\nintegrity: %4")
        .arg(l.error, l.jobs.join(','), l.ballast ? "yes" : "no", l.integrity)
        .toStdString();
}

// The dead transaction rolled back: the committed jobs, not its own.
inline void ExpectRolledBack(const Look &l, const QStringList &committed)
{
    EXPECT_TRUE(l.error.isEmpty()) << Shown(l);
    EXPECT_EQ(l.jobs, committed) << Shown(l);
    EXPECT_FALSE(l.ballast) << Shown(l);
    EXPECT_EQ(l.integrity, "ok") << Shown(l);
}

// --- A writer killed mid-transaction --------------------------------------

struct Crash {
    bool killed = false;    // died of SIGKILL once its pages were in the file
    QString said;           // what it answered when it did not get that far
    bool fileChanged = false;
    bool journalHot = false;  // the journal is there, begins with SQLite's magic
    struct stat journal {};
    QString journalAcl;
};

// The account (root when none) opens db through the program's connection,
// keeps a page cache of one page, rewrites every job and fills a new table
// until the file has grown by the transaction's own pages, and is killed.
inline Crash CrashWriter(const QString &db, const std::optional<ForkedAccount> &as)
{
    Crash out;
    const QByteArray before = Bytes(db);
    const QByteArray journal = Enc(db + "-journal"), file = Enc(db);
    int spilled[2];
    if (::pipe(spilled) != 0) {
        out.said = QStringLiteral("no pipe");
        return out;
    }
    const ForkedResult r = RunForked(
        [&]() -> QByteArray {
            ::close(spilled[0]);
            try {
                auto c = OpenSqlite(db);
                c->execute("PRAGMA cache_size=1");
                c->begin();
                c->execute("UPDATE JobHeader SET JobNumber = 'DEAD' || JobNumber");
                c->execute("CREATE TABLE Ballast (B BLOB)");
                struct stat st {};
                ::stat(file.constData(), &st);
                const off_t size = st.st_size;
                for (int i = 0; i < 2000; ++i) {
                    c->execute("INSERT INTO Ballast (B) VALUES (randomblob(3000))");
                    struct stat j {};
                    if (::stat(file.constData(), &st) == 0 && st.st_size >= size + 16 * 4096
                        && ::stat(journal.constData(), &j) == 0 && j.st_size > 0) {
                        ::fsync(spilled[1]);
                        if (::write(spilled[1], "S", 1) == 1)
                            ::raise(SIGKILL);
                        return "the spill could not be told";
                    }
                }
                return "the transaction's pages never reached the file";
            } catch (const std::exception &e) {
                Look l;
                Tell(l, e);
                return l.error.toUtf8();
            }
        },
        as);
    ::close(spilled[1]);
    char mark = 0;
    const bool told = ::read(spilled[0], &mark, 1) == 1 && mark == 'S';
    ::close(spilled[0]);
    out.killed = told && WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL;
    if (!out.killed)
        out.said = QStringLiteral("the writer was not killed mid-write (status %1): %2")
                       .arg(r.status)
                       .arg(QString::fromUtf8(r.answer));
    out.fileChanged = Bytes(db) != before;
    out.journal = StatOf(db + "-journal");
    out.journalHot = Bytes(db + "-journal").startsWith(kJournalMagic);
    out.journalAcl = AclOf(db + "-journal");
    return out;
}

inline std::string Shown(const Crash &c)
{
    return QStringLiteral("killed: %1 (%2); file changed: %3; journal hot: %4, %5:%6 %7 [%8]")
        .arg(c.killed)
        .arg(c.said)
        .arg(c.fileChanged)
        .arg(c.journalHot)
        .arg(c.journal.st_uid)
        .arg(c.journal.st_gid)
        .arg(c.journal.st_mode & 07777, 0, 8)
        .arg(c.journalAcl)
        .toStdString();
}

// False, with the failure said, when the writer did not leave a hot journal
// with its pages in the file: then there is nothing to test.
inline bool HotCrash(const Crash &c)
{
    const bool hot = c.killed && c.fileChanged && c.journalHot;
    if (!hot)
        ADD_FAILURE() << Shown(c);
    return hot;
}

// --- A child that waits between two steps --------------------------------

// A forked child, as an account, that runs its first step, tells whether it
// worked, and waits until let go to run its second, whose answer it sends
// back: a copy (or a descriptor) held open while the test acts.
class PausedChild {
public:
    PausedChild(const ForkedAccount &as, const std::function<bool()> &first,
                const std::function<QByteArray()> &second)
    {
        int ready[2], go[2], answer[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0 || ::pipe(answer) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            ::close(answer[0]);
            ::signal(SIGALRM, SIG_DFL);
            ::alarm(kForkedTimeoutSeconds);
            if (::setgroups(as.groups.size(), as.groups.data()) != 0 || ::setgid(as.gid) != 0
                || ::setuid(as.uid) != 0)
                ::_exit(2);
            const char mark = first() ? 'R' : 'E';
            char goMark = 0;
            if (::write(ready[1], &mark, 1) != 1 || ::read(go[0], &goMark, 1) != 1)
                ::_exit(3);
            const QByteArray said = second();
            const bool written = ::write(answer[1], said.constData(), size_t(said.size())) == said.size();
            ::_exit(written ? 0 : 3);
        }
        ::close(ready[1]);
        ::close(go[0]);
        ::close(answer[1]);
        m_go = go[1];
        m_answer = answer[0];
        char mark = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &mark, 1) == 1 && mark == 'R';
        ::close(ready[0]);
    }
    ~PausedChild() { finish(); }
    PausedChild(const PausedChild &) = delete;
    PausedChild &operator=(const PausedChild &) = delete;

    bool ready() const { return m_ready; }
    bool started() const { return m_pid > 0 || m_finished; }

    // Lets it run its second step, and takes what it said (once).
    QByteArray finish()
    {
        if (m_pid <= 0)
            return m_said;
        ::write(m_go, "G", 1);
        ::close(m_go);
        char buffer[65536];
        for (ssize_t got; (got = ::read(m_answer, buffer, sizeof buffer)) > 0;)
            m_said.append(buffer, int(got));
        ::close(m_answer);
        ::waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        m_finished = true;
        return m_said;
    }
    int status() const { return m_status; }

private:
    pid_t m_pid = -1;
    int m_go = -1, m_answer = -1, m_status = -1;
    bool m_ready = false, m_finished = false;
    QByteArray m_said;
};

// --- A copy open before another's crash -----------------------------------

// A copy of the program, as an account, that opens db and reads it, then
// waits until let go to read and post once more: the copy that was running
// when another one died.
class WaitingCopy {
public:
    WaitingCopy(const QString &db, const ForkedAccount &as, const QString &post)
        : m_child(
              as,
              [this, db] {
                  try {
                      m_connection = OpenSqlite(db);
                      m_connection->rows("SELECT count(*) FROM JobHeader");
                  } catch (const std::exception &e) {
                      Tell(m_failed, e);
                  }
                  return m_failed.error.isEmpty();
              },
              [this, post] {
                  return (m_connection && m_failed.error.isEmpty() ? LookOn(*m_connection, post) : m_failed)
                      .toBytes();
              })
    {
    }

    bool ready() const { return m_child.ready(); }

    // Lets it read and post, and takes what it saw.
    Look finish()
    {
        if (!m_child.started())
            return Look::fromBytes({}, QStringLiteral("the copy did not start"));
        const QByteArray said = m_child.finish();
        return Look::fromBytes(said,
                               QStringLiteral("the copy ended without an answer (status %1)").arg(m_child.status()));
    }

private:
    // Live in the child only, set by its steps.
    std::unique_ptr<Connection> m_connection;
    Look m_failed;
    PausedChild m_child;
};

// --- The system's group list with nobody in users -------------------------

// In a forked child running as root: from here on, this process (alone)
// reads a group file that lists nobody in users. Empty when it does.
inline QString ListNobodyInUsers(const QString &scratch, gid_t usersGid)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("a private mount: ") + QString::fromLocal8Bit(std::strerror(errno));
    QByteArray groups;
    for (const QByteArray &line : Bytes("/etc/group").split('\n')) {
        if (line.startsWith("users:"))
            groups += line + (line.endsWith(':') ? "nobody" : ",nobody");
        else
            groups += line;
        groups += '\n';
    }
    QFile f(scratch);
    if (!f.open(QIODevice::WriteOnly) || f.write(groups) != groups.size())
        return QStringLiteral("the group file's copy could not be written");
    f.close();
    if (::mount(Enc(scratch).constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
        return QStringLiteral("bind mount: ") + QString::fromLocal8Bit(std::strerror(errno));
    gid_t list[64];
    int n = 64;
    bool listed = false;
    if (::getgrouplist("nobody", gid_t(65534), list, &n) >= 0)
        for (int i = 0; i < n; ++i)
            listed = listed || list[i] == usersGid;
    return listed ? QString() : QStringLiteral("nobody is still not listed in users");
}

// What root's copy sees of db where nobody is a listed member of users.
inline Look LookAsRootWithNobodyListed(const QString &scratch, gid_t usersGid, const QString &db)
{
    const ForkedResult r = RunForked([&] {
        const QString why = ListNobodyInUsers(scratch, usersGid);
        if (!why.isEmpty()) {
            Look l;
            l.error = QStringLiteral("(set-up) ") + why;
            return l.toBytes();
        }
        return LookAt(db).toBytes();
    });
    return Look::fromBytes(r.answer, QStringLiteral("the copy ended without an answer (status %1)").arg(r.status));
}

// Tests whose shop users are nobody and daemon, each with the group users.
class ShopUsers : public shop::RootWithShopUser {
protected:
    void SetUp() override
    {
        shop::RootWithShopUser::SetUp();
        if (IsSkipped())
            return;
        const struct passwd *pw = ::getpwuid(a.daemonUid);
        daemonGid = pw ? pw->pw_gid : a.daemonUid;
        nobody = ForkedAccount{a.nobodyUid, a.nobodyGid, {a.usersGid}};
        daemon = ForkedAccount{a.daemonUid, daemonGid, {a.usersGid}};
    }
    gid_t daemonGid = 0;
    ForkedAccount nobody{}, daemon{};
};

inline QStringList Committed(const QString &tag = QStringLiteral("LIVE"), int jobs = 20)
{
    QStringList out;
    for (int i = 0; i < jobs; ++i)
        out << tag + QString::number(i);
    out.sort();
    return out;
}

} // namespace crashed
