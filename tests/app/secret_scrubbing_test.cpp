// The scrubber of error texts: every spelling of a password key, with and
// without a broken UTF-16 text around it, and the server passwords the program
// registers where it reads them.
#include "app/SecretScrubbing.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "datastore/BranchList.h"
#include "platform/db/Connection.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

namespace {

const QChar kLoneHigh(0xD800);
const QChar kLoneLow(0xDC00);

// A text that must not come out: each word of the password separately, so a
// value cut at its first blank is caught too.
void ExpectNoneOf(const QString &out, const QStringList &words)
{
    for (const QString &w : words)
        EXPECT_FALSE(out.contains(w)) << "left in: " << out.toStdString();
}

} // namespace

TEST(SecretScrubbing, EverySpellingOfAPasswordKeyGoesWithOrWithoutBrokenText)
{
    struct Case {
        QString in;
        QString kept;  // what stays readable around the secret
    };
    const Case cases[] = {
        {"[Database]\nDefaultServerPassword=Hunter 2xq\n[Support]", "DefaultServerPassword=***"},
        {"PGPASSWORD=Hunter2xq psql -h db1", "PGPASSWORD=***"},
        {R"({"user": "bob", "password": "Hunter 2xq"})", R"("password": ***)"},
        {R"({"password":"Hunter\"2xq"})", R"("password":***)"},
        {"login failed: password = 'Hunter 2xq'", "password = ***"},
        {"login failed: password=Hunter 2xq", "password=***"},
        {"open: Password=\"Hunter 2xq\";Server=db1", "open: <connection settings>"},
        {"db_pwd: Hunter 2xq", "db_pwd: ***"},
        {"Driver={PostgreSQL};PWD={Hunter;2xq}", "PWD=***"},
        {"sslpassword=Hunter2xq", "sslpassword=***"},
        {"Jet OLEDB:Database Password=Hunter2xq", "Database Password=***"},
        {"cannot open host=db1 user=bob password=Hunter 2xq sslmode=require", "cannot open <connection settings>"},
        {"postgresql://bob:Hunter2xq@db1:5432/sched", "postgresql://bob:***@db1"},
    };
    const std::function<QString(const QString &)> breakers[] = {
        [](const QString &s) { return s; },
        [](const QString &s) { return QStringLiteral("error ") + kLoneHigh + QStringLiteral(": ") + s; },
        [](const QString &s) { return s + QStringLiteral(" ") + kLoneLow; },
    };
    for (const Case &c : cases) {
        for (int b = 0; b < 3; ++b) {
            SCOPED_TRACE(c.in.toStdString() + " / form " + std::to_string(b));
            const QString out = ScrubSecrets(breakers[b](c.in));
            ExpectNoneOf(out, {"Hunter", "2xq"});
            EXPECT_TRUE(out.contains(c.kept)) << out.toStdString();
            EXPECT_FALSE(out.contains(kLoneHigh) || out.contains(kLoneLow)) << "made valid";
        }
    }

    // Ordinary texts stay as they are, a valid surrogate pair too.
    const QString plain = QStringLiteral(
        "FATAL:  password authentication failed for user \"bob\"; Field 'X' not found; a=b; job \U0001F600 done");
    EXPECT_EQ(ScrubSecrets(plain), plain);
    EXPECT_EQ(ScrubSecrets(QStringLiteral("bad ") + kLoneHigh), QStringLiteral("bad ") + QChar(QChar::ReplacementCharacter));
}

// Each place that reads a server password registers it, so a driver's message
// that carries the bare password is scrubbed too.
TEST(SecretScrubbing, ServerPasswordsAreRegisteredWhereTheyAreRead)
{
    TestFolders folders;
    const QString savedProgramFolder = ProgramFolder;
    ProgramFolder = folders.programFolder();
    const QByteArray savedPassFile = qgetenv("PGPASSFILE");
    const QString passFile = folders.root() + "pgpass";
    qputenv("PGPASSFILE", passFile.toUtf8());

    struct Case {
        const char *source;
        QString password;
        QString siteFile;  // Site.ini, or empty
        QString passFile;  // the password file's line, or empty
        QString listPassword;
    };
    const Case cases[] = {
        {"Site.ini", "Site-pw-4417", "[Database]\nDefaultServerPassword=Site-pw-4417\n", "", ""},
        {"~/.pgpass", "Pass-pw-9031", "", "*:*:sched:app:Pass-pw-9031\n", ""},
        {"branch list", "List-pw-5520", "", "", "List-pw-5520"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        ForgetSecretTexts();
        QFile::remove(folders.programFolder() + "Site.ini");
        QFile::remove(passFile);
        if (!c.siteFile.isEmpty())
            folders.writeFile(folders.programFolder() + "Site.ini", c.siteFile.toUtf8());
        if (!c.passFile.isEmpty()) {
            folders.writeFile(passFile, c.passFile.toUtf8());
            QFile(passFile).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // Where the password lives: nowhere else but in this source.
        ASSERT_FALSE(RegisteredSecretTexts().contains(c.password));

        // The connection a server branch makes; its folder name makes the
        // driver's message carry the password.
        const QString socketFolder = folders.root() + c.password;
        ConnectionSettings settings;
        settings.kind = StoreKind::Postgres;
        settings.host = socketFolder;
        settings.database = QStringLiteral("sched");
        settings.user = QStringLiteral("app");
        settings.password = ServerPasswordFor(c.listPassword, settings.host, 0, settings.database, settings.user);
        QString driverText;
        try {
            Connection connection;
            connection.open(settings);
            ADD_FAILURE() << "no server there";
        } catch (const DbError &e) {
            driverText = e.message();
        }
        ASSERT_TRUE(driverText.contains(c.password)) << driverText.toStdString();
        const QString out = ScrubSecrets(driverText);
        EXPECT_FALSE(out.contains(c.password)) << out.toStdString();
        EXPECT_TRUE(out.contains(QLatin1String("***"))) << out.toStdString();
    }

    // The site file's password, read where the main window reads it.
    ForgetSecretTexts();
    folders.writeFile(folders.programFolder() + "Site.ini", "[Database]\nDefaultServerPassword=Main-pw-7723\n");
    EXPECT_EQ(SiteSettings().defaultServerPassword(), QStringLiteral("Main-pw-7723"));
    EXPECT_EQ(ScrubSecrets(QStringLiteral("login with Main-pw-7723 refused")), QStringLiteral("login with *** refused"));

    ForgetSecretTexts();
    ProgramFolder = savedProgramFolder;
    if (savedPassFile.isNull())
        qunsetenv("PGPASSFILE");
    else
        qputenv("PGPASSFILE", savedPassFile);
}
