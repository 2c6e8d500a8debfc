// The server passwords the program registers where it reads them: a driver's
// message that carries the bare password is scrubbed too.
#include "common/SecretScrubbing.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "datastore/BranchList.h"
#include "platform/db/Connection.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <gtest/gtest.h>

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
