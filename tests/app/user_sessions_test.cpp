#include "app/UserSessions.h"

#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/SharedLockFile.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/Forked.h"
#include "tests/support/TestFolders.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ConnectionSettings FileAt(const QString &path)
{
    ConnectionSettings s;
    s.filePath = path;
    return s;
}

// A schedule file with its Users table, and the clock at 5/10/2024 9:00.
class UserSessionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldProgram = ProgramFolder;
        m_oldVersion = ProgramVersion;
        m_oldBeta = BetaSuffix;
        ProgramFolder = tf.programFolder();
        ProgramVersion = "3.1.14";
        BetaSuffix = "";
        path = tf.dataFolder() + "job.qsd";
        QDir().mkpath(tf.dataFolder());
        CreateScheduleFile(path);
        conn.open(FileAt(path));
        users.setConnection(&conn);
        scope.users = &users;
        scope.dataFolder = tf.dataFolder();
        scope.scheduleFileName = "job.qsd";
        pat.CurrentUserName = "pat";
        pat.CurrentUserPhone = "555-0101";
        pat.CurrentUserEmail = "pat@example.com";
        pat.CurrentUserLocation = "Shop 2";
    }
    void TearDown() override
    {
        ProgramFolder = m_oldProgram;
        ProgramVersion = m_oldVersion;
        BetaSuffix = m_oldBeta;
    }
    void insertUser(Connection &c, const QString &name, const QString &loggedIn)
    {
        c.execute("INSERT INTO Users (UserName, LoggedIn) VALUES (?, ?)", {name, loggedIn});
    }
    QStringList names(Connection &c)
    {
        QStringList out;
        for (const QVariantList &row : c.rows("SELECT UserName FROM Users ORDER BY UserName, ID"))
            out << row.value(0).toString();
        return out;
    }

    ScopedTestClock clock{EncodeDateSerial(2024, 5, 10) + EncodeTimeSerial(9, 0, 0)};
    TestFolders tf;
    QString path;
    Connection conn;
    Dataset users;
    UserSessionScope scope;
    UserDetails pat;
    QString m_oldProgram, m_oldVersion, m_oldBeta;
};

} // namespace

TEST_F(UserSessionsTest, OneRowPerUserAndYesterdaysPurgedAtTheFirstRegistration)
{
    insertUser(conn, "old", "2024-05-09 23:59:59.000");
    insertUser(conn, "early", "2024-05-10 00:00:01.000");
    ASSERT_TRUE(RegisterUserSession(scope, pat));
    EXPECT_TRUE(users.isOpen());
    EXPECT_EQ(names(conn), QStringList({"early", "pat"}));

    const QList<QVariantList> rows =
        conn.rows("SELECT Phone, Email, Location, Ident, LoggedIn FROM Users WHERE UserName='pat'");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toString(), "555-0101");
    EXPECT_EQ(rows[0][1].toString(), "pat@example.com");
    EXPECT_EQ(rows[0][2].toString(), "Shop 2");
    EXPECT_EQ(rows[0][3].toString(), "3.1.14   " + tf.programFolder());
    EXPECT_EQ(rows[0][4].toString(), "2024-05-10 09:00:00.000");

    // Again, and from a second copy of the same user: still one row.
    ASSERT_TRUE(RegisterUserSession(scope, pat));
    Connection second;
    second.open(FileAt(path));
    Dataset secondUsers;
    secondUsers.setConnection(&second);
    UserSessionScope secondScope = scope;
    secondScope.users = &secondUsers;
    UserDetails samePerson = pat;
    samePerson.CurrentUserName = "PAT";
    ASSERT_TRUE(RegisterUserSession(secondScope, samePerson));
    EXPECT_EQ(names(conn), QStringList({"early", "pat"}));

    // Only the first registration purges: a late row of yesterday stays now.
    insertUser(conn, "late", "2024-05-09 10:00:00.000");
    ASSERT_TRUE(RegisterUserSession(scope, pat));
    EXPECT_EQ(names(conn), QStringList({"early", "late", "pat"}));
}

TEST_F(UserSessionsTest, NothingWithoutAnOpenConnection)
{
    conn.close();
    EXPECT_FALSE(RegisterUserSession(scope, pat));
    EXPECT_EQ(RemoveUserSessions(scope, "pat"), 0);
    EXPECT_FALSE(users.isOpen());
    UserSessionScope none;
    EXPECT_FALSE(RegisterUserSession(none, pat));
}

TEST_F(UserSessionsTest, RemoveDeletesEveryRowOfTheName)
{
    insertUser(conn, "pat", "2024-05-10 08:00:00.000");
    insertUser(conn, "Pat", "2024-05-10 08:30:00.000");
    insertUser(conn, "kim", "2024-05-10 08:00:00.000");
    EXPECT_EQ(RemoveUserSessions(scope, "pat"), 2);
    EXPECT_EQ(names(conn), QStringList({"kim"}));
    EXPECT_EQ(RemoveUserSessions(scope, "nobody"), 0);
}

TEST_F(UserSessionsTest, CloseRemovesFromEveryUsableCachedConnection)
{
    // Four schedules, each with a row of pat and of kim.
    std::vector<std::unique_ptr<Connection>> conns;
    QStringList paths;
    for (const char *name : {"a", "b", "ignored", "maintained"}) {
        const QString folder = tf.root() + name + "/";
        QDir().mkpath(folder);
        paths << folder + "job.qsd";
        CreateScheduleFile(paths.last());
        conns.push_back(std::make_unique<Connection>());
        conns.back()->open(FileAt(paths.last()));
        insertUser(*conns.back(), "pat", "2024-05-10 08:00:00.000");
        insertUser(*conns.back(), "kim", "2024-05-10 08:00:00.000");
    }
    Connection closedOne;  // a cached connection that is not open
    const QList<CachedScheduleConnection> cache{
        {"A", tf.root() + "a/", "job.qsd", false, conns[0].get()},
        {"B", tf.root() + "b/", "job.qsd", false, conns[1].get()},
        {"Ignore", tf.root() + "ignored/", "job.qsd", false, conns[2].get()},
        {"", QString(), QString(), false, conns[3].get()},
        {"C", tf.root() + "c/", "job.qsd", false, &closedOne},
    };
    EXPECT_EQ(RemoveUserSessionsFromCache(cache, "pat"), 2);
    EXPECT_FALSE(conns[0]->isOpen());
    EXPECT_FALSE(conns[1]->isOpen());
    EXPECT_TRUE(conns[2]->isOpen());
    EXPECT_TRUE(conns[3]->isOpen());
    for (int i = 0; i < 4; ++i) {
        Connection check;
        check.open(FileAt(paths[i]));
        EXPECT_EQ(names(check), i < 2 ? QStringList({"kim"}) : QStringList({"kim", "pat"})) << i;
    }
}

TEST_F(UserSessionsTest, ChangeUserDetailsMovesTheRow)
{
    UserSettings settings;
    settings.user = pat;
    UserSessionCommands commands(settings);
    EXPECT_EQ(commands.mnuOptionsChangeusername->text(), "Change user details (currently: pat)");
    EXPECT_EQ(commands.mnuOptionsChangeusername->objectName(), "mnuOptionsChangeusername");
    int shown = 0, splash = 0;
    QList<bool> timers;
    bool suspended = false;
    commands.hooks.scope = [this] { return scope; };
    commands.hooks.hideSplash = [&] { ++splash; };
    commands.hooks.pauseBackgroundTimers = [&](bool run) { timers << run; };
    commands.hooks.scheduleSuspended = [&] { return suspended; };
    commands.hooks.showUserWindow = [&] {
        ++shown;
        settings.user.CurrentUserName = "robin";
    };
    ASSERT_TRUE(RegisterUserSession(scope, settings.user));

    const bool oldNoInfo = NoUserInfoSession;
    NoUserInfoSession = true;
    commands.mnuOptionsChangeusernameClick();
    EXPECT_EQ(shown, 0);
    NoUserInfoSession = false;

    commands.mnuOptionsChangeusernameClick();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(splash, 1);
    EXPECT_EQ(timers, QList<bool>({false, true}));
    EXPECT_EQ(commands.mnuOptionsChangeusername->text(), "Change user details (currently: robin)");
    EXPECT_EQ(names(conn), QStringList({"robin"}));

    // Same name again: the rows stay; a suspended schedule keeps the timers off.
    suspended = true;
    timers.clear();
    commands.hooks.showUserWindow = [&] { ++shown; };
    commands.mnuOptionsChangeusernameClick();
    EXPECT_EQ(timers, QList<bool>({false}));
    EXPECT_EQ(names(conn), QStringList({"robin"}));

    // Without the schedule's connection nothing opens.
    conn.close();
    commands.mnuOptionsChangeusernameClick();
    EXPECT_EQ(shown, 2);
    NoUserInfoSession = oldNoInfo;
}

TEST_F(UserSessionsTest, ViewUsersCaptionAndCondition)
{
    UserSettings settings;
    UserSessionCommands commands(settings);
    QString caption;
    commands.hooks.scope = [this] { return scope; };
    commands.hooks.showUsersWindow = [&](const QString &c) { caption = c; };
    commands.mnuFileViewUsersClick();
    EXPECT_TRUE(caption.isEmpty());  // the Users dataset is not open yet
    ASSERT_TRUE(RegisterUserSession(scope, pat));
    commands.mnuFileViewUsers->trigger();
    EXPECT_EQ(caption, tf.dataFolder() + "job.qsd");

    UserSessionScope server = scope;
    server.isSqlServer = true;
    server.sqlDatabase = "tarnwick";
    server.sqlServer = "db.example:5432";
    EXPECT_EQ(UsersWindowCaption(server), "SQL: tarnwick + db.example:5432");
}

// The lock of copies of one user: whoever lets go while another holder of the
// same user's file on the same schedule remains is not the last; other
// users' and other schedules' files are apart.
TEST(UserCopyLockTest, TheLastHolderOfAUsersFileIsTheLastCopy)
{
    TestFolders tf;
    const QString a = "file:/data/a/job.qsd", b = "file:/data/b/job.qsd";
    struct Case {
        const char *name;
        QString first, second;   // user names of two copies
        QString secondSchedule;  // the first copy is on a
        bool secondLastWhileFirstHolds;
    };
    const Case cases[] = {
        {"same user", "Pat Lowry", "Pat Lowry", a, false},
        {"same user, other case", "Pat Lowry", "PAT LOWRY", a, false},
        {"another user", "Pat Lowry", "Kim", a, true},
        {"same user, another schedule", "Pat Lowry", "Pat Lowry", b, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        UserCopyLock first, second;
        ASSERT_TRUE(first.hold(k.first, a));
        ASSERT_TRUE(second.hold(k.second, k.secondSchedule));
        EXPECT_TRUE(first.heldPath(a).startsWith(tf.runtimeFolder())) << first.heldPath(a).toStdString();
        EXPECT_EQ(second.releaseAsLastCopy(k.secondSchedule), k.secondLastWhileFirstHolds);
        EXPECT_FALSE(second.isHeld());
        EXPECT_TRUE(first.releaseAsLastCopy(a));
    }

    // A copy that changes its user name moves to that name's file.
    UserCopyLock copy, other;
    ASSERT_TRUE(copy.hold("Pat Lowry", a));
    ASSERT_TRUE(other.hold("Kim", a));
    ASSERT_TRUE(copy.hold("Kim", a));
    EXPECT_EQ(copy.heldPath(a), UserCopyLockPath("Kim", a));
    EXPECT_FALSE(other.releaseAsLastCopy(a));
    EXPECT_TRUE(copy.releaseAsLastCopy(a));
    // A copy whose user was renamed since it registered is asked about the
    // new name at close, on every schedule it holds.
    UserCopyLock renamed, kim;
    ASSERT_TRUE(renamed.hold("Pat Lowry", a));
    ASSERT_TRUE(renamed.hold("Pat Lowry", b));
    ASSERT_TRUE(kim.hold("Kim", b));
    EXPECT_TRUE(renamed.releaseAsLastCopy(a, "Kim"));
    EXPECT_FALSE(renamed.releaseAsLastCopy(b, "Kim"));
    EXPECT_TRUE(kim.releaseAsLastCopy(b, "Kim"));
    // A copy that never registered on a schedule (its load failed) holds
    // nothing there: the row stays while another copy of the user holds that
    // schedule's lock, and goes once none does.
    UserCopyLock none, holder;
    EXPECT_FALSE(none.isHeld());
    EXPECT_TRUE(none.releaseAsLastCopy(a, "Pat Lowry"));   // no copy holds it now
    ASSERT_TRUE(holder.hold("Pat Lowry", a));
    EXPECT_FALSE(none.releaseAsLastCopy(a, "Pat Lowry"));
    EXPECT_FALSE(none.releaseAsLastCopy(a, "PAT LOWRY"));
    EXPECT_TRUE(none.releaseAsLastCopy(a, "Kim"));          // another user's row
    EXPECT_TRUE(none.releaseAsLastCopy(b, "Pat Lowry"));    // another schedule
    EXPECT_FALSE(none.isHeld());
    // Asking took nothing from the holder, which is still the last copy.
    EXPECT_TRUE(holder.isHeld(a));
    EXPECT_TRUE(holder.releaseAsLastCopy(a));
    EXPECT_TRUE(none.releaseAsLastCopy(a, "Pat Lowry"));
    // Without a name: the name the copy holds its other locks under.
    UserCopyLock onA, alsoOnB;
    ASSERT_TRUE(onA.hold("Pat Lowry", a));
    ASSERT_TRUE(alsoOnB.hold("Pat Lowry", b));
    EXPECT_FALSE(onA.releaseAsLastCopy(b));
    EXPECT_TRUE(onA.isHeld(a));
    EXPECT_TRUE(alsoOnB.releaseAsLastCopy(b));
    EXPECT_TRUE(onA.releaseAsLastCopy(b));
    EXPECT_TRUE(onA.releaseAsLastCopy(a));

    // One lock per schedule: letting go of one keeps the others.
    UserCopyLock both, onB;
    ASSERT_TRUE(both.hold("Pat Lowry", a));
    ASSERT_TRUE(both.hold("Pat Lowry", b));
    ASSERT_TRUE(onB.hold("Pat Lowry", b));
    EXPECT_NE(both.heldPath(a), both.heldPath(b));
    EXPECT_TRUE(both.releaseAsLastCopy(a));
    EXPECT_TRUE(both.isHeld(b));
    EXPECT_FALSE(both.releaseAsLastCopy(b));
    EXPECT_TRUE(onB.releaseAsLastCopy(b));
}

TEST(UserCopyLockTest, TheFileStaysInsideItsFolder)
{
    TestFolders tf;
    const QString a = "file:/data/a/job.qsd";
    for (const QString &name : {QStringLiteral("../../etc/passwd"), QStringLiteral("a/b"), QStringLiteral("")}) {
        for (const QString &schedule : {a, QStringLiteral("file:/../../x/y"), QStringLiteral("sql:h\n../d\nW1")}) {
            const QString path = UserCopyLockPath(name, schedule, tf.root() + "locks");
            EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(tf.root() + "locks").absolutePath()) << path.toStdString();
            EXPECT_TRUE(QFileInfo(path).fileName().startsWith("Tarnwick-")) << path.toStdString();
            EXPECT_TRUE(path.endsWith(".lock"));
        }
    }
    EXPECT_NE(UserCopyLockPath("Pat", a), UserCopyLockPath("Kim", a));
    EXPECT_EQ(UserCopyLockPath("Pat", a), UserCopyLockPath("pat", a));
    EXPECT_NE(UserCopyLockPath("Pat", a), UserCopyLockPath("Pat", "file:/data/b/job.qsd"));
}

// The lock file is opened once in its held folder, its name never followed:
// a FIFO there is refused without waiting on it; a shop user's link there is
// neither followed nor locked through; the folder's name swapped once the
// lock is held changes nothing about what is held.
TEST(UserCopyLockTest, OnlyARegularFileAtTheLocksNameIsHeld)
{
    TestFolders tf;
    const QString folder = tf.root() + "locks/";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString a = "file:/data/a/job.qsd";
    const QString path = UserCopyLockPath("Pat", a, folder);
    const QByteArray name = QFile::encodeName(path);

    ASSERT_EQ(::mkfifo(name.constData(), 0666), 0);
    const ForkedResult fifo = RunForked([&] {
        UserCopyLock lock(folder);
        const bool held = lock.hold("Pat", a);
        const bool free = SharedLockFile::hasNoHolder(path);
        return QByteArray::number(held) + "|" + QByteArray::number(free);
    });
    ASSERT_FALSE(fifo.timedOut) << "the lock waited on a FIFO";
    ASSERT_TRUE(fifo.completed) << fifo.status;
    EXPECT_EQ(fifo.answer, "0|0");
    ASSERT_EQ(::unlink(name.constData()), 0);

    // A link at the name, even to a file of this account's, is not followed.
    const QString other = tf.writeFile("other.lock", "");
    ASSERT_TRUE(QFile::link(other, path));
    SharedLockFile viaLink;
    EXPECT_FALSE(viaLink.hold(path));
    EXPECT_FALSE(SharedLockFile::hasNoHolder(path));
    SharedLockFile onOther;
    ASSERT_TRUE(onOther.hold(other));
    EXPECT_TRUE(onOther.releaseAsLast());
    ASSERT_EQ(::unlink(name.constData()), 0);

    // Held, then the folder's name moved and a new folder put in its place:
    // the lock stays on the file first opened.
    UserCopyLock held(folder);
    ASSERT_TRUE(held.hold("Pat", a));
    ASSERT_TRUE(QDir().rename(tf.root() + "locks", tf.root() + "moved"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString moved = tf.root() + "moved/" + QFileInfo(path).fileName();
    EXPECT_FALSE(SharedLockFile::hasNoHolder(moved));
    EXPECT_TRUE(SharedLockFile::hasNoHolder(path));
    EXPECT_TRUE(held.releaseAsLastCopy(a));
    EXPECT_TRUE(SharedLockFile::hasNoHolder(moved));
}

// Without a runtime folder the lock lives in a folder of the login's own.
TEST(UserCopyLockTest, WithoutARuntimeFolderAPrivateOneIsUsed)
{
    TestFolders tf;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // Qt makes one of the login's own under the temporary folder, as the
    // program does when Qt gives none.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", (tf.root() + "tmp").toUtf8());
    QDir().mkpath(tf.root() + "tmp");
    const QString path = UserCopyLockPath("Pat", "file:/data/a/job.qsd");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(tf.root() + "tmp/")) << path.toStdString();
    const QFileInfo folder(QFileInfo(path).absolutePath());
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                      | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    UserCopyLock lock;
    EXPECT_TRUE(lock.hold("Pat", "file:/data/a/job.qsd"));
    lock.releaseAll();
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
}

// The schedule a row belongs to: one file however it is reached, one
// server branch whatever the case of its names.
TEST(UserCopyLockTest, ScheduleKeys)
{
    TestFolders tf;
    QDir().mkpath(tf.root() + "a");
    CreateScheduleFile(tf.root() + "a/job.qsd");
    ASSERT_TRUE(QFile::link(tf.root() + "a", tf.root() + "link"));
    auto file = [](const QString &folder, const QString &name) {
        UserSessionScope s;
        s.dataFolder = folder;
        s.scheduleFileName = name;
        return UserScheduleKey(s);
    };
    auto server = [](const QString &srv, const QString &db, const QString &warehouse) {
        UserSessionScope s;
        s.isSqlServer = true;
        s.sqlServer = srv;
        s.sqlDatabase = db;
        s.warehouse = warehouse;
        return UserScheduleKey(s);
    };
    const QString a = file(tf.root() + "a/", "job.qsd");
    EXPECT_EQ(file(tf.root() + "link/", "job.qsd"), a);
    EXPECT_EQ(file(tf.root() + "a/../a", "job.qsd"), a);
    EXPECT_NE(file(tf.root() + "b/", "job.qsd"), a);
    EXPECT_EQ(server("DB:5432", "Tarnwick", "w1"), server("db:5432", "tarnwick", "W1"));
    EXPECT_NE(server("db:5432", "tarnwick", "W1"), server("db:5432", "tarnwick", "W2"));
    EXPECT_NE(server("db:5432", "tarnwick", "W1"), server("db:5432", "other", "W1"));
    EXPECT_NE(server("db:5432", "tarnwick", "W1"), server("db2:5432", "tarnwick", "W1"));
    // A cache entry names the same schedule as the scope it was opened for.
    CachedScheduleConnection e{"W1", QString(), QString(), true, nullptr, "db:5432", "tarnwick"};
    EXPECT_EQ(UserScheduleKey(e), server("db:5432", "tarnwick", "W1"));
    CachedScheduleConnection f{"A", tf.root() + "link/", "job.qsd", false, nullptr};
    EXPECT_EQ(UserScheduleKey(f), a);
}
