// The program folder the users write (root:users 2775): what stands at
// job.qsd when the start copies the schedule template, and at the files the
// start reads there (the session markers, EmailParams.ini). The links a
// set-up relies on work: made by root, by the acting account or by the owner
// of what they lead to; another account's link is not followed, and nothing
// is copied over anything at the schedule's name. Run as root, the shop user
// being nobody of group users.
#include "app/ProgramEntry.h"
#include "app/UserSettings.h"
#include "common/ProgramGlobals.h"
#include "common/SecretStore.h"
#include "platform/IniStore.h"
#include "tests/app/SharedFolderShop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingPrompter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace shop;

// program/ (root:users 2775) with the schedule template; etc/ (root's own,
// 0755) with root's files a link may lead to, a schedule of 41 jobs among
// them; private/ (root 0700) with root's 0600 files of the same names;
// mine/ (the shop user's own) with the shop user's files.
struct ProgramShop {
    TestFolders tf;
    OtherAccounts a;
    QString program, etc, secret, mine;
    QString oldProgram;

    explicit ProgramShop(const OtherAccounts &accounts) : a(accounts)
    {
        ::chmod(Enc(tf.root()).constData(), 0755);
        program = tf.root() + "program/";
        etc = tf.root() + "etc/";
        secret = tf.root() + "private/";
        mine = tf.root() + "mine/";
        for (const QString &f : {program, etc, secret, mine})
            QDir().mkpath(f);
        Own(program, 0, a.usersGid, 02775);
        tf.writeFile(program + "TarnwickInit.mdb", "the shop's template");
        tf.writeFile(etc + "TarnwickInit.mdb", "root's template");
        Schedule(etc + "live.qsd", "LIVE", 41);
        tf.writeFile(etc + "Restricted.xxx", "");
        tf.writeFile(etc + "EmailParams.ini", "[Settings]\nEmailName=From root's file\n");
        Schedule(secret + "job.qsd", "PRIVATE");
        tf.writeFile(secret + "Restricted.xxx", "");
        tf.writeFile(secret + "EmailParams.ini", "[Settings]\nEmailName=Root only\n");
        tf.writeFile(secret + "secret.txt", kSecret);
        for (const char *name : {"job.qsd", "Restricted.xxx", "EmailParams.ini", "secret.txt"})
            Own(secret + name, 0, 0, 0600);
        Own(secret, 0, 0, 0700);
        tf.writeFile(mine + "Restricted.xxx", "");
        tf.writeFile(mine + "EmailParams.ini", "[Settings]\nEmailName=The shop user's own\n");
        for (const char *name : {"Restricted.xxx", "EmailParams.ini"})
            Own(mine + name, a.nobodyUid, a.usersGid, 0644);
        Own(mine, a.nobodyUid, a.usersGid, 0755);
        oldProgram = ProgramFolder;
        ProgramFolder = program;
    }
    ~ProgramShop() { ProgramFolder = oldProgram; }

    UserSettingsContext context() const
    {
        UserSettingsContext c;
        c.programFolder = program;
        c.computerName = "SHOPPC7";
        c.screens = {QRect(0, 0, 100000, 100000)};
        c.secrets = &secrets;
        return c;
    }
    mutable MemorySecretStore secrets;
};

QString LinkText(const QString &path)
{
    char to[4096];
    const ssize_t n = ::readlink(Enc(path).constData(), to, sizeof to);
    return n > 0 ? QFile::decodeName(QByteArray(to, int(n))) : QString();
}

int LinesNaming(const QString &link)
{
    return int(LogCapture::Lines().filter("the link " + link + " was made by").size());
}

} // namespace

// The start's template copy: only where nothing at all stands at job.qsd.
// Root's link to a schedule (in any spelling), a dangling link, a folder,
// the shop user's link: each left as it is with what it leads to, nothing
// copied. The template itself is read through root's link, never through
// the shop user's link to a root-only file.
TEST(ProgramFolderLinks, TheScheduleTemplateIsCopiedOnlyWhereNothingStandsAtJobQsd)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char *what;
        std::function<void(ProgramShop &)> plant;
        QByteArray copied;  // job.qsd's bytes after the start; empty: nothing copied
        int logged;         // lines naming the shop user's link
    };
    const uid_t nobody = accounts->nobodyUid;
    const Case cases[] = {
        {"nothing at the name", [](ProgramShop &) {}, "the shop's template", 0},
        {"root's link to a schedule of 41 jobs",
         [](ProgramShop &s) { Link(s.program + "job.qsd", s.etc + "live.qsd", 0); }, "", 0},
        {"root's link to it spelt JOB.QSD",
         [](ProgramShop &s) { Link(s.program + "JOB.QSD", s.etc + "live.qsd", 0); }, "", 0},
        {"root's dangling link", [](ProgramShop &s) { Link(s.program + "job.qsd", s.etc + "gone.qsd", 0); }, "", 0},
        {"a folder", [](ProgramShop &s) { ASSERT_TRUE(QDir().mkpath(s.program + "job.qsd")); }, "", 0},
        {"the shop user's link to a root-only schedule",
         [nobody](ProgramShop &s) { Link(s.program + "job.qsd", s.secret + "job.qsd", nobody); }, "", 0},
        {"the shop user's dangling link into the root-only folder",
         [nobody](ProgramShop &s) { Link(s.program + "job.qsd", s.secret + "new.qsd", nobody); }, "", 0},
        {"the template through root's link", [](ProgramShop &s) {
             ASSERT_TRUE(QFile::remove(s.program + "TarnwickInit.mdb"));
             Link(s.program + "TarnwickInit.mdb", s.etc + "TarnwickInit.mdb", 0);
         }, "root's template", 0},
        {"the template through the shop user's link to a root-only file", [nobody](ProgramShop &s) {
             ASSERT_TRUE(QFile::remove(s.program + "TarnwickInit.mdb"));
             Link(s.program + "TarnwickInit.mdb", s.secret + "secret.txt", nobody);
         }, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgramShop s(*accounts);
        RecordingPrompter prompter;
        c.plant(s);
        const auto programBefore = Snapshot(s.program);
        const auto etcBefore = Snapshot(s.etc);
        const auto secretBefore = Snapshot(s.secret);

        LogCapture log;
        UserSettings settings;
        LoadUserSettings("Tarnwick", settings, s.context());
        EXPECT_FALSE(CopyScheduleTemplateIfMissing(s.program)) << "a second start copies nothing";

        EXPECT_EQ(Snapshot(s.etc), etcBefore);
        EXPECT_EQ(Snapshot(s.secret), secretBefore);
        auto programAfter = Snapshot(s.program);
        if (c.copied.isEmpty()) {
            EXPECT_EQ(programAfter, programBefore);
        } else {
            struct stat st {};
            ASSERT_EQ(::lstat(Enc(s.program + "job.qsd").constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(TestFolders::readFile(s.program + "job.qsd"), c.copied);
            programAfter.erase("job.qsd");
            EXPECT_EQ(programAfter, programBefore);
        }
        EXPECT_EQ(Jobs(s.etc + "live.qsd").size(), 41);
        EXPECT_EQ(LinesNaming(s.program + "TarnwickInit.mdb"), c.logged) << log.text().toStdString();
        EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
    }
}

// Restricted.xxx and EmailParams.ini read at the start: a regular file, or a
// link made by root or by the owner of what it leads to, is read as before
// (and the parameters saved back into the file the link leads to, the link
// kept); the shop user's link to a root-only file is not read, logged once
// however often the start looks, and nothing in the root-only folder
// changes.
TEST(ProgramFolderLinks, TheStartReadsMarkersAndMailParametersThroughTheLinksTheRuleFollows)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    const uid_t nobody = accounts->nobodyUid;
    struct Case {
        const char *what;
        std::function<QString(ProgramShop &)> place;  // the folder the links lead to; empty: regular files
        uid_t maker;
        bool read;
        int logged;
    };
    const Case cases[] = {
        {"regular files", [](ProgramShop &) { return QString(); }, 0, true, 0},
        {"root's links to root's files", [](ProgramShop &s) { return s.etc; }, 0, true, 0},
        {"the shop user's links to the shop user's own files", [](ProgramShop &s) { return s.mine; }, nobody, true,
         0},
        {"the shop user's links to root-only files", [](ProgramShop &s) { return s.secret; }, nobody, false, 1},
        {"root's dangling links", [](ProgramShop &s) { return s.etc + "gone/"; }, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProgramShop s(*accounts);
        RecordingPrompter prompter;
        const QString to = c.place(s);
        const QStringList names{"Restricted.xxx", "EmailParams.ini"};
        for (const QString &name : names) {
            if (to.isEmpty())
                s.tf.writeFile(s.program + name, TestFolders::readFile(s.etc + name));
            else
                Link(s.program + name, to + name, c.maker);
        }
        const QString readFrom = to.isEmpty() ? s.program + "EmailParams.ini" : to + "EmailParams.ini";
        const QString expectedName = c.read ? IniStore(readFrom).readString("Settings", "EmailName") : QString();
        const auto secretBefore = Snapshot(s.secret);

        LogCapture log;
        UserSettings settings;
        for (int start = 0; start < 2; ++start) {
            EXPECT_EQ(ReadSessionMarkers(s.program).restricted, c.read);
            LoadUserSettings("Tarnwick", settings, s.context());
            EXPECT_EQ(settings.email.EmailName, expectedName);
        }
        settings.email.EmailName = "Saved at close";
        EXPECT_TRUE(SaveUserSettings("Tarnwick", settings, s.context()));

        if (c.read) {
            EXPECT_EQ(IniStore(readFrom).readString("Settings", "EmailName"), "Saved at close");
        }
        for (const QString &name : names) {
            SCOPED_TRACE(name.toStdString());
            struct stat st {};
            ASSERT_EQ(::lstat(Enc(s.program + name).constData(), &st), 0);
            EXPECT_EQ(S_ISLNK(st.st_mode), !to.isEmpty());
            if (!to.isEmpty()) {
                EXPECT_EQ(st.st_uid, c.maker);
                EXPECT_EQ(LinkText(s.program + name), to + name);
            }
            EXPECT_EQ(LinesNaming(s.program + name), c.logged) << log.text().toStdString();
        }
        EXPECT_EQ(Snapshot(s.secret), secretBefore);
        EXPECT_FALSE(QFileInfo::exists(s.etc + "gone"));
        EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
    }
}
