/*
 * Each test runs the built password tool as a child process. The tool receives a site file path
 * and a password level name, and the password is fed on standard input. The tests then check the
 * stored hash through SiteSettings, verify that the rest of the file is untouched, and check the
 * exit codes of bad calls. Each test uses its own TestFolders, so the site files live under a
 * temporary root.
 */
#include "common/PasswordHash.h"
#include "common/SiteSettings.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// An exit code of -1 stands until a run fills it in.
struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

ToolRun RunTool(const QStringList &args, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral(TARNWICK_PASSWD_EXE), args);
    p.write(input);
    // Closing the write channel gives the tool end of input, so a run with "" or a missing newline
    // does not wait for more.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(PasswdTool, SetsALowerCaseHashAndKeepsTheRestOfTheFile)
{
    TestFolders tf;
    const QString site = tf.writeFile("program/Site.ini", "; site\n[Support]\nEmail=help@example.com\n"
                                                          "[Passwords]\nAdmin=old\n");
    // The level name is passed in lower case and the password in mixed case; the hash must match
    // the lower-cased "pulto".
    const ToolRun r = RunTool({site, "admin"}, "PuLto\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The password must not be echoed to either output stream, in any letter case.
    EXPECT_FALSE(r.out.contains("pulto", Qt::CaseInsensitive));
    EXPECT_FALSE(r.err.contains("pulto", Qt::CaseInsensitive));
    SiteSettings s(site);
    const QString stored = s.passwordHash(SitePassword::Admin);
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_TRUE(PasswordMatchesHash(stored, "pulto"));
    // The [Support] key written beside the password must survive the rewrite.
    EXPECT_EQ(s.supportEmail(), "help@example.com");
    QFile f(site);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.startsWith("; site"));
    EXPECT_FALSE(text.contains("PuLto"));
    EXPECT_FALSE(text.contains("pulto"));

    // A new file is made when there is none.
    const QString fresh = tf.root() + "fresh/Site.ini";
    // A CRLF line end is stripped, since the hash must match "quenribo4" without the carriage
    // return.
    ASSERT_EQ(RunTool({fresh, "PLCAdmin"}, "quenribo4\r\n").exitCode, 0);
    EXPECT_TRUE(PasswordMatchesHash(SiteSettings(fresh).passwordHash(SitePassword::PlcAdmin), "quenribo4"));

    // The SQL Import password is set the same way, in lower case.
    ASSERT_EQ(RunTool({fresh, "sqlimport"}, "Vestromi\n").exitCode, 0);
    EXPECT_TRUE(PasswordMatchesHash(SiteSettings(fresh).passwordHash(SitePassword::SqlImport), "vestromi"));
    // Setting a second level on the same file leaves the first level's hash in place.
    EXPECT_TRUE(PasswordMatchesHash(SiteSettings(fresh).passwordHash(SitePassword::PlcAdmin), "quenribo4"));
}

TEST(PasswdTool, RefusesBadCalls)
{
    TestFolders tf;
    const QString site = tf.root() + "Site.ini";
    // No password on the command line.
    EXPECT_EQ(RunTool({site, "Admin", "pulto"}, "").exitCode, 2);
    EXPECT_EQ(RunTool({site, "Boss"}, "pulto\n").exitCode, 2);
    EXPECT_EQ(RunTool({site, "Admin"}, "").exitCode, 1);      // nothing on standard input
    EXPECT_EQ(RunTool({site, "Admin"}, "\n").exitCode, 1);    // empty password
    EXPECT_EQ(RunTool({tf.root(), "Admin"}, "x\n").exitCode, 1);  // a folder
    // None of the refused runs may create the site file.
    EXPECT_FALSE(QFile::exists(site));
}

TEST(PasswdTool, OnTheSampleSiteFileOnlyTheLevelsLineChanges)
{
    TestFolders tf;
    const QString site = tf.programFolder() + "Site.ini";
    ASSERT_TRUE(WriteSiteSettingsTemplate(site));
    const ToolRun r = RunTool({site, "SysAdmin"}, "trovamek57\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(site);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList after = QString::fromUtf8(f.readAll()).split('\n');
    const QStringList before = SiteSettingsTemplate().split('\n');
    // Equal line counts show that no line was added or removed.
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        // mid(9) drops the 9 characters of "SysAdmin=", leaving the stored hash.
        if (before[i] == "SysAdmin=")
            EXPECT_TRUE(PasswordMatchesHash(after[i].mid(9), "trovamek57")) << after[i].toStdString();
        else
            EXPECT_EQ(after[i], before[i]);
    }
}
