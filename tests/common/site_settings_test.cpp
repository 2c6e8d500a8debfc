/*
 * Checks how SiteSettings reads the program folder's settings file. With the file absent it gives
 * defaults, and with a folder in its place it reports the file as unreadable. Values are found by
 * section and name regardless of case and are trimmed, bad numbers fall back, and relative CA
 * files are resolved against the program folder. The test also checks the template that
 * WriteSiteSettingsTemplate writes. The fixture points the global ProgramFolder at a TestFolders
 * program folder for each test and restores it and the working folder afterwards, so a
 * SiteSettings built without a path reads that folder's Site.ini; tests that pass a path bypass
 * this.
 */
#include "common/SiteSettings.h"

#include "common/ProgramGlobals.h"
#include "common/SecretTexts.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class SiteSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both are saved before being changed so TearDown can restore them;
        // NoProgramFolderMeansNoFile clears ProgramFolder and changes the working folder, and
        // later tests would otherwise inherit that.
        m_old = ProgramFolder;
        m_oldCwd = QDir::currentPath();
        ProgramFolder = tf.programFolder();
    }
    void TearDown() override
    {
        ProgramFolder = m_old;
        QDir::setCurrent(m_oldCwd);
    }
    // Gives each test its own program folder, whose path becomes ProgramFolder.
    TestFolders tf;
    QString m_old, m_oldCwd;
};

} // namespace

TEST_F(SiteSettingsTest, MissingFileGivesDefaults)
{
    EXPECT_EQ(SiteSettingsFile(), tf.programFolder() + "Site.ini");
    SiteSettings site;
    // A missing file still counts as readable: absence is not an error, only a file that cannot be
    // opened is.
    EXPECT_TRUE(site.isReadable());
    EXPECT_EQ(site.defaultServerPassword(), "");
    EXPECT_EQ(site.supportEmail(), "");
    EXPECT_EQ(site.testEmailAddress(), "");
    EXPECT_EQ(site.testSmtpHost(), "");
    // The text overload of SiteValue returns its third argument when the section or name is
    // absent.
    EXPECT_EQ(SiteValue("Support", "Phone", "none"), "none");
    EXPECT_FALSE(QFileInfo::exists(SiteSettingsFile()));  // reading never creates it
}

TEST_F(SiteSettingsTest, ValuesOfEachSection)
{
    tf.writeFile(tf.programFolder() + "Site.ini",
                 "; site settings\n"
                 "[Database]\nDefaultServerPassword = p@ss=word,1 \n"
                 "[support]\nemail=help@example.com\nPhone=555-0100\n"
                 "[Passwords]\nAdmin=pbkdf2-sha256$1000$c2FsdA==$aGFzaA==\n"
                 "[Test]\nEmailAddress=test@example.com\nSmtpHost=smtp.test.local\n");
    SiteSettings site;
    ASSERT_TRUE(site.isReadable());
    // Only the first '=' splits name from value, so the value keeps its inner '=' and ',' and
    // loses just the trailing space.
    EXPECT_EQ(site.defaultServerPassword(), "p@ss=word,1");
    EXPECT_EQ(site.supportEmail(), "help@example.com");
    EXPECT_EQ(site.testEmailAddress(), "test@example.com");
    EXPECT_EQ(site.testSmtpHost(), "smtp.test.local");
    // Names match regardless of case: "admin" finds Admin, and the lower-case [support] header
    // still serves supportEmail.
    EXPECT_EQ(site.value(SiteSection::Passwords, "admin"), "pbkdf2-sha256$1000$c2FsdA==$aGFzaA==");
    EXPECT_EQ(SiteValue(SiteSection::Support, "PHONE"), "555-0100");
    // An absent name gives the supplied default rather than an empty string.
    EXPECT_EQ(SiteValue(SiteSection::Support, "Fax", "n/a"), "n/a");
}

TEST_F(SiteSettingsTest, MailValues)
{
    // One [Mail] section body and what the four mail getters must return for it; allowPlainLogin
    // defaults to false so cases can omit it.
    struct Case {
        QByteArray mail;
        QString domain, caFile;
        int timeout;
        bool allowPlainLogin = false;
    };
    // Case 1: the domain is trimmed and lower-cased, and an absolute CaFile is kept. Case 2: a
    // relative CaFile is joined to the program folder, a timeout of 0 falls back to 60, and
    // AllowPlainLogin=1 is true. Case 3: a non-numeric timeout also falls back to 60, and "yes" is
    // not taken as true.
    const Case cases[] = {
        {"Domain= Brennvik.COM \nCaFile=/etc/mail/ca.pem\nTimeoutSeconds=15\n", "brennvik.com", "/etc/mail/ca.pem", 15},
        {"CaFile=ca.pem\nTimeoutSeconds=0\nAllowPlainLogin=1\n", "", tf.programFolder() + "ca.pem", 60, true},
        {"TimeoutSeconds=soon\nAllowPlainLogin=yes\n", "", "", 60, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mail.toStdString());
        // Each pass rewrites Site.ini with only this [Mail] section, so no value carries over from
        // the previous case.
        tf.writeFile(tf.programFolder() + "Site.ini", "[Mail]\n" + c.mail);
        SiteSettings site;
        EXPECT_EQ(site.mailDomain(), c.domain);
        EXPECT_EQ(site.mailCaFile(), c.caFile);
        EXPECT_EQ(site.mailTimeoutSeconds(), c.timeout);
        EXPECT_EQ(site.mailAllowPlainLogin(), c.allowPlainLogin);
    }
}

TEST_F(SiteSettingsTest, LabelServiceValues)
{
    struct Case {
        QByteArray quillo;
        QString host, key, caFile;
        int timeout;
    };
    // Host and key lose their outer spaces, and a relative CaFile resolves as in the mail section.
    // A negative timeout falls back to 60 just as zero does for mail, and an empty section gives
    // empty strings and 60.
    const Case cases[] = {
        {"Host= labels.example.com:8443 \nApiKey= k-123-456 \nCaFile=/etc/ca.pem\nTimeoutSeconds=5\n",
         "labels.example.com:8443", "k-123-456", "/etc/ca.pem", 5},
        {"CaFile=ca.pem\nTimeoutSeconds=-3\n", "", "", tf.programFolder() + "ca.pem", 60},
        {"", "", "", "", 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quillo.toStdString());
        tf.writeFile(tf.programFolder() + "Site.ini", "[Quillo]\n" + c.quillo);
        SiteSettings site;
        EXPECT_EQ(site.quilloHost(), c.host);
        EXPECT_EQ(site.quilloApiKey(), c.key);
        EXPECT_EQ(site.quilloCaFile(), c.caFile);
        EXPECT_EQ(site.quilloTimeoutSeconds(), c.timeout);
    }
    // The key is a secret the error handling scrubs.
    EXPECT_TRUE(RegisteredSecretTexts().contains("k-123-456"));
}

TEST_F(SiteSettingsTest, UpdateServerValues)
{
    const QString path = tf.writeFile("program/Site.ini",
                                      "[Update]\nMainHost= updates.example.com:8080/ \n"
                                      "AltHost=mirror.example.com/tarnwick//\nPublicKey= a2V5 \n");
    const SiteSettings s(path);
    // Trailing slashes are stripped, both of the alternate host's two, while an inner path and a
    // port are kept; the public key is trimmed like other values.
    EXPECT_EQ(s.updateMainHost(), "updates.example.com:8080");
    EXPECT_EQ(s.updateAltHost(), "mirror.example.com/tarnwick");
    EXPECT_EQ(s.updatePublicKey(), "a2V5");
    // A path to a file that does not exist yields empty update values rather than an error.
    const SiteSettings none(tf.programFolder() + "missing.ini");
    EXPECT_TRUE(none.updateMainHost().isEmpty());
    EXPECT_TRUE(none.updatePublicKey().isEmpty());
}

TEST_F(SiteSettingsTest, NoProgramFolderMeansNoFile)
{
    // A Site.ini in the working folder is never read in place of the program's.
    tf.writeFile(tf.root() + "Site.ini", "[Support]\nEmail=wrong@example.com\n");
    QDir::setCurrent(tf.root());
    // With ProgramFolder empty there is no settings path at all, so the Site.ini placed in the
    // working folder is ignored and the email stays empty.
    ProgramFolder.clear();
    EXPECT_EQ(SiteSettingsFile(), "");
    SiteSettings site;
    // Having no path at all still reports readable, just as a missing file does.
    EXPECT_TRUE(site.isReadable());
    EXPECT_EQ(site.supportEmail(), "");
}

TEST_F(SiteSettingsTest, UnreadableFileIsReported)
{
    // A folder named Site.ini makes the path exist but unreadable as a file. That is what sets
    // isReadable false and fills loadError; filePath still names the path tried and values fall
    // back to empty.
    QDir().mkpath(tf.programFolder() + "Site.ini");  // a folder where the file should be
    SiteSettings site;
    EXPECT_FALSE(site.isReadable());
    EXPECT_FALSE(site.loadError().isEmpty());
    EXPECT_EQ(site.filePath(), tf.programFolder() + "Site.ini");
    EXPECT_EQ(site.supportEmail(), "");
}

TEST_F(SiteSettingsTest, TemplateListsEveryValueExplainedAndEmpty)
{
    const QString path = tf.programFolder() + "Site.ini";
    QString error;
    ASSERT_TRUE(WriteSiteSettingsTemplate(path, &error)) << error.toStdString();

    // Every value the program reads, in its section.
    const QList<QPair<QString, QString>> read = {
        {"Database", "DefaultServerPassword"}, {"Database", "OwnServerFragments"}, {"Support", "Email"},
        {"Support", "ITPhone"},                {"Mail", "SmtpHost"},           {"Mail", "SmtpPort"},
        {"Mail", "Domain"},                    {"Mail", "CaFile"},             {"Mail", "TimeoutSeconds"},
        {"Mail", "AllowPlainLogin"},
        {"Quillo", "Host"},                    {"Quillo", "ApiKey"},           {"Quillo", "TimeoutSeconds"},
        {"Quillo", "CaFile"},                  {"Quillo", "MapHost"},
        {"Passwords", "Editing"},              {"Passwords", "Associate"},     {"Passwords", "Admin"},
        {"Passwords", "SysAdmin"},             {"Passwords", "PLCAdmin"},      {"Passwords", "DriverManager"},
        {"Passwords", "SqlImport"},            {"Lumarest", "MatlFolder"},
        {"Update", "MainHost"},                {"Update", "AltHost"},          {"Update", "PublicKey"},
        {"Test", "EmailAddress"},              {"Test", "SmtpHost"}};
    IniStore ini(path);
    ASSERT_TRUE(ini.isReadable());
    EXPECT_EQ(ini.readSections(), QStringList({"Database", "Support", "Mail", "Quillo", "Passwords", "Lumarest", "Update", "Test"}));
    QList<QPair<QString, QString>> listed;
    for (const SiteSettingsKey &k : SiteSettingsKeys())
        listed << qMakePair(k.section, k.name);
    EXPECT_EQ(listed, read);
    for (const auto &k : read) {
        SCOPED_TRACE((k.first + "/" + k.second).toStdString());
        // Each key must exist yet be empty; the "unset" default would show through if its line
        // were missing.
        EXPECT_TRUE(ini.valueExists(k.first, k.second));
        EXPECT_EQ(ini.readString(k.first, k.second, "unset"), "");
    }

    // Each value has its comment right above it; the file says how to set a
    // rights password.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    for (const auto &k : read) {
        // Searches for the bare "Name=" line starting at its own section header, so a name used in
        // several sections (TimeoutSeconds, CaFile, SmtpHost) is found in the right one. Requiring
        // more than 0 rejects both not found (-1) and a match on the first line, which has no line
        // above it.
        const int at = lines.indexOf(k.second + "=", lines.indexOf("[" + k.first + "]"));
        ASSERT_GT(at, 0) << k.second.toStdString();
        // The line directly above each value must be a "; " comment, keeping every explanation
        // attached to its value.
        EXPECT_TRUE(lines[at - 1].startsWith("; ")) << k.second.toStdString();
    }
    EXPECT_TRUE(lines.contains(";   tarnwick-passwd <this file> <level>"));
    // Where users cannot write the program folder, the update check is better left off.
    EXPECT_TRUE(lines.join('\n').contains("users cannot write the program folder"));

    // Read as the program reads it: every default, no password.
    SiteSettings site(path);
    EXPECT_EQ(site.defaultServerPassword(), "");
    EXPECT_EQ(site.defaultSmtpPort(), "25");
    EXPECT_EQ(site.mailDomain(), "");
    EXPECT_EQ(site.mailCaFile(), "");
    EXPECT_EQ(site.mailTimeoutSeconds(), 60);
    EXPECT_FALSE(site.mailAllowPlainLogin());   // a login needs TLS unless set
    EXPECT_TRUE(lines.join('\n').contains("the password is never sent in the clear"));
    EXPECT_EQ(site.supportEmail(), "");
    EXPECT_EQ(site.itSupportPhone(), "");
    for (const QString &level : {SitePassword::Editing, SitePassword::Associate, SitePassword::Admin,
                                 SitePassword::SysAdmin, SitePassword::PlcAdmin, SitePassword::DriverManager,
                                 SitePassword::SqlImport})
        EXPECT_EQ(site.passwordHash(level), "") << level.toStdString();

    // An existing file is never replaced.
    tf.writeFile(path, "[Passwords]\nAdmin=kept\n");
    // Writing over an existing file fails with an "exists already" error, and the Admin hash
    // written just before is still read back.
    EXPECT_FALSE(WriteSiteSettingsTemplate(path, &error));
    EXPECT_TRUE(error.contains("exists already")) << error.toStdString();
    EXPECT_EQ(SiteSettings(path).passwordHash(SitePassword::Admin), "kept");
}
