#include "app/UserSessions.h"

#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/TestFolders.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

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
// same user's file remains is not the last; other users' files are apart.
TEST(UserCopyLockTest, TheLastHolderOfAUsersFileIsTheLastCopy)
{
    TestFolders tf;
    struct Case {
        const char *name;
        QString first, second;   // user names of two copies
        bool secondLastWhileFirstHolds;
    };
    const Case cases[] = {
        {"same user", "Pat Lowry", "Pat Lowry", false},
        {"same user, other case", "Pat Lowry", "PAT LOWRY", false},
        {"another user", "Pat Lowry", "Kim", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        UserCopyLock first, second;
        ASSERT_TRUE(first.hold(k.first));
        ASSERT_TRUE(second.hold(k.second));
        EXPECT_TRUE(first.heldPath().startsWith(tf.runtimeFolder())) << first.heldPath().toStdString();
        EXPECT_EQ(second.releaseAsLastCopy(), k.secondLastWhileFirstHolds);
        EXPECT_FALSE(second.isHeld());
        EXPECT_TRUE(first.releaseAsLastCopy());
    }

    // A copy that changes its user name moves to that name's file.
    UserCopyLock copy, other;
    ASSERT_TRUE(copy.hold("Pat Lowry"));
    ASSERT_TRUE(other.hold("Kim"));
    ASSERT_TRUE(copy.hold("Kim"));
    EXPECT_EQ(copy.heldPath(), UserCopyLockPath("Kim"));
    EXPECT_FALSE(other.releaseAsLastCopy());
    EXPECT_TRUE(copy.releaseAsLastCopy());
    // A copy whose user was renamed since it registered is asked about the
    // new name at close.
    UserCopyLock renamed, kim;
    ASSERT_TRUE(renamed.hold("Pat Lowry"));
    ASSERT_TRUE(kim.hold("Kim"));
    EXPECT_FALSE(renamed.releaseAsLastCopy("Kim"));
    EXPECT_TRUE(kim.releaseAsLastCopy("Kim"));
    // A copy that never registered holds nothing and leaves the rows to go.
    UserCopyLock none;
    EXPECT_FALSE(none.isHeld());
    EXPECT_TRUE(none.releaseAsLastCopy());
}

TEST(UserCopyLockTest, TheFileStaysInsideItsFolder)
{
    TestFolders tf;
    for (const QString &name : {QStringLiteral("../../etc/passwd"), QStringLiteral("a/b"), QStringLiteral("")}) {
        const QString path = UserCopyLockPath(name, tf.root() + "locks");
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(tf.root() + "locks").absolutePath()) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("Tarnwick-")) << path.toStdString();
        EXPECT_TRUE(path.endsWith(".lock"));
    }
    EXPECT_NE(UserCopyLockPath("Pat"), UserCopyLockPath("Kim"));
    EXPECT_EQ(UserCopyLockPath("Pat"), UserCopyLockPath("pat"));
}
