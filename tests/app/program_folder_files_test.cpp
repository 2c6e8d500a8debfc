// Every file the program writes in a shared program folder (and the material
// update's archive in the default data folder) goes through the folder as
// the walk holds it, never through a link at its name. Run as root: the
// program folder is the users' (root:users 2775), beside it a root-only 0700
// folder of root 0600 files. Before each routine runs, the shop user
// (nobody) has put a link at every name it writes: to a root-only file, or
// dangling into the root-only folder. Afterwards the root-only folder is
// exactly as it was (nothing made there either), and each file the routine
// writes is a regular file of root's in the program folder with the
// program's new-file mode.
#include "app/ExcDialogFilter.h"
#include "app/TopLevelErrorHandler.h"
#include "common/ErrorLog.h"
#include "common/InternetDownloads.h"
#include "common/Prompter.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "common/UpdateProgress.h"
#include "integrations/EmailSending.h"
#include "integrations/MaterialUpdate.h"
#include "integrations/ProgramUpdate.h"
#include "platform/IniStore.h"
#include "platform/OwnedTemporaries.h"
#include "platform/ReportCanvas.h"
#include "reports/LaborTallyReportFrm.h"
#include "reports/ReportOutput.h"
#include "tests/app/SharedFolderShop.h"
#include "tests/support/Forked.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/TestConnections.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using shop::Enc;
using shop::kSecret;
using shop::Own;

enum class LinkKind { ToRootFile, Dangling };

const char *KindName(LinkKind kind)
{
    return kind == LinkKind::ToRootFile ? "a link to a root-only file" : "a dangling link into the root-only folder";
}

// The shop: program/ and data/ are the users' (root:users 2775), private/ is
// root's alone with root 0600 files; each routine's names in program/ (or
// data/) hold the shop user's links.
struct ProgramShop {
    WarehouseFixture fx;
    OtherAccounts a;
    QString program, data, secret, scratch;

    explicit ProgramShop(const OtherAccounts &accounts) : a(accounts)
    {
        const QString root = fx.folders.root();
        ::chmod(Enc(root).constData(), 0755);
        program = root + "program-share/";
        data = root + "data-share/";
        secret = root + "private/";
        scratch = root + "scratch/";
        for (const QString &f : {program, data, secret, scratch})
            QDir().mkpath(f);
        Own(program, 0, a.usersGid, 02775);
        Own(data, 0, a.usersGid, 02775);
        Own(secret, 0, 0, 0700);
        for (const char *name : {"payroll.txt", "Error.Log", "Tarnwick.pdf"}) {
            fx.folders.writeFile(secret + name, kSecret);
            Own(secret + name, 0, 0, 0600);
        }
        ProgramFolder = program;
        DefaultDataFolder = data;
        TerminateRequested = false;
        AbortRequested = false;
    }

    // The shop user's link at the name in the folder.
    void plant(const QString &folder, const QString &name, LinkKind kind)
    {
        const QString to = kind == LinkKind::ToRootFile ? secret + "payroll.txt" : secret + name;
        shop::Link(folder + name, to, a.nobodyUid);
    }
};

// What stands at a path, not followed.
struct Entry {
    bool present = false;
    struct stat st {};
};

Entry At(const QString &path)
{
    Entry e;
    e.present = ::lstat(Enc(path).constData(), &e.st) == 0;
    return e;
}

// A routine's outcome: the files it wrote (full path: the mode each must
// have) and the names it removed.
struct Outcome {
    std::map<QString, mode_t> written;
    QStringList gone;
};

struct Case {
    const char *name;
    // Names (in program/ unless given with "data:") that hold a link first.
    QStringList planted;
    // Of those, the names the shop user links again (once) as soon as the
    // program has cleared them while it waits for a download.
    QStringList raced;
    std::function<void(ProgramShop &)> prepare;
    std::function<Outcome(ProgramShop &)> run;
};

QString Folder(const ProgramShop &s, QString &name)
{
    if (name.startsWith("data:")) {
        name = name.mid(5);
        return s.data;
    }
    return s.program;
}

// The shop user at work while the program waits for the network: each name
// the program has cleared gets the link back, once, so that a file written
// by name afterwards would follow it.
struct Racer {
    ProgramShop &shop;
    LinkKind kind;
    QStringList pending;  // "folder\nname"
    QTimer timer;

    Racer(ProgramShop &s, LinkKind k, const QStringList &names) : shop(s), kind(k)
    {
        for (QString name : names) {
            const QString folder = Folder(s, name);
            pending << folder + '\n' + name;
        }
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (qsizetype i = pending.size() - 1; i >= 0; --i) {
                const QString folder = pending[i].section('\n', 0, 0);
                const QString name = pending[i].section('\n', 1);
                struct stat st {};
                if (::lstat(Enc(folder + name).constData(), &st) == 0)
                    continue;
                shop.plant(folder, name, kind);
                pending.removeAt(i);
            }
        });
        timer.start(0);
    }
};

// The archive's names of this minute and the next: the routine takes the
// one of the minute it runs in.
QStringList ArchiveNames()
{
    const QDateTime now = QDateTime::currentDateTime();
    return {now.toString("MMddHHmm") + ".LOG", now.addSecs(60).toString("MMddHHmm") + ".LOG"};
}

QByteArray VersionList(int tarnwick, int updater)
{
    return "[Version]\r\nTarnwick=x\r\n[ZipVersion]\r\nTarnwick=" + QByteArray::number(tarnwick)
           + "\r\nUpdater=" + QByteArray::number(updater) + "\r\n[Size]\r\nTarnwick=10,000\r\n";
}

// Serves the content and its manifest signed with the key under the path.
void ServeSigned(LocalHttpServer &server, const QString &scratch, const QByteArray &path, const QByteArray &content,
                 const QByteArray &secretKey)
{
    const QString name = QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1));
    const QString file = scratch + name;
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    server.setRoute(path, HttpRoute{200, content});
    server.setRoute(path + ".manifest", HttpRoute{200, MakeUpdateManifest(file, name, "9.9.9", secretKey)});
}

class ProgramFolderFiles : public ::testing::Test {
protected:
    std::optional<OtherAccounts> accounts;
    std::function<bool(const QString &)> savedOpener;
    void SetUp() override
    {
        QString why;
        accounts = NobodyAndUsers(&why);
        if (!accounts)
            GTEST_SKIP() << why.toStdString();
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        ResetProxyPrompt();
        // A report's PDF is never handed to a viewer here.
        savedOpener = TheReportFileOpener();
        TheReportFileOpener() = [](const QString &) { return true; };
    }
    void TearDown() override
    {
        if (accounts)
            TheReportFileOpener() = savedOpener;
        CloseProgress();
        TerminateRequested = false;
        UsersOffRequested = false;
        UpdateCheckRunning = false;
        UpdateCheckBlocked = false;
    }
};

TEST_F(ProgramFolderFiles, NoLinkAtANameTheProgramWritesIsFollowed)
{
    const mode_t fresh = NewFileMode();
    const mode_t executable = fresh | S_IRUSR | S_IXUSR;
    LocalHttpServer server;
    ASSERT_TRUE(server.isListening());
    QByteArray publicKey, secretKey;
    ASSERT_TRUE(MakeSigningKeyPair(publicKey, secretKey));

    const std::vector<Case> cases = {
        {"the error report, over Error.Log and an old log of another spelling",
         {"Error.Log", "error.LOG"},
         {},
         nullptr,
         [](ProgramShop &s) {
             EXPECT_TRUE(StoreErrorReport("EAccessViolation: test report"));
             EXPECT_EQ(TestFolders::readFile(s.program + "Error.Log"), "EAccessViolation: test report\n");
             return Outcome{{{s.program + "Error.Log", NewFileMode()}}, {"error.LOG"}};
         }},
        {"the error log's archive",
         ArchiveNames(),
         {},
         [](ProgramShop &s) {
             s.fx.folders.writeFile(s.program + "Error.Log", "a report\n");
             Own(s.program + "Error.Log", 0, 0, 0644);
         },
         [](ProgramShop &s) {
             const QString archive = ArchiveErrorLog();
             EXPECT_TRUE(ArchiveNames().contains(archive.mid(s.program.size()))) << archive.toStdString();
             EXPECT_TRUE(TestFolders::readFile(archive).endsWith("\na report\n")) << archive.toStdString();
             return Outcome{{{archive, NewFileMode()}}, {}};
         }},
        {"the e-mail error log",
         {EmailErrorLogFileName},
         {},
         nullptr,
         [](ProgramShop &s) {
             EmailSettings email;
             QString why;
             EXPECT_FALSE(SendEmailWithAttachment(email, "subject", "body", QString(), &why));
             EXPECT_EQ(why, "No SMTP server is set.");
             EXPECT_TRUE(TestFolders::readFile(s.program + EmailErrorLogFileName).contains("No SMTP server is set."));
             return Outcome{{{s.program + EmailErrorLogFileName, NewFileMode()}}, {}};
         }},
        {"the labor tally's PDF under its default name",
         {"North_LaborTally.pdf"},
         {},
         nullptr,
         [](ProgramShop &s) {
             Connection conn;
             conn.open(SqliteConnectionSettings(s.fx.makeFileBranch("0101", false)));
             conn.execute("INSERT INTO LaborTally (JobID, SectionID, Qty, VantrelPartName, \"desc\", PiecePerHour, "
                          "Hrs) VALUES ('J-1', 5, 12, 'W-2', 'Butt welds', 4, 3.0)");
             TfrmLaborTallyReport w(nullptr);
             w.TallyJobID = "J-1";
             w.TallyProjectName = "North";
             w.GetMenForArea = [](const QString &) { return 2; };
             w.SetLaborTallyConnection(conn);
             EXPECT_TRUE(w.RunLaborTallyReport()) << s.fx.prompter.lastText().toStdString();
             EXPECT_TRUE(TestFolders::readFile(s.program + "North_LaborTally.pdf").startsWith("%PDF"));
             return Outcome{{{s.program + "North_LaborTally.pdf", NewFileMode()}}, {}};
         }},
        {"a report's PDF under Tarnwick.pdf",
         {"Tarnwick.pdf"},
         {},
         nullptr,
         [](ProgramShop &s) {
             const QString file = ProgramFolder + "Tarnwick.pdf";
             EXPECT_EQ(PrepareReportFile(file, true), ReportFileState::Ready);
             ReportCanvas canvas;
             canvas.onPrint = [](ReportCanvas &c) { c.print("Tarnwick report"); };
             EXPECT_EQ(canvas.runToPdf(file), ReportRunResult::Done);
             EXPECT_TRUE(TestFolders::readFile(s.program + "Tarnwick.pdf").startsWith("%PDF"));
             return Outcome{{{file, NewFileMode()}}, {}};
         }},
        {"the program update's downloads, the updater's copy and its leftovers",
         {"Versions.ini", "UpdaterSetup.exe", "UpdaterSetup.exe.manifest", "InstallTemp.exe",
          "InstallTemp.exe.manifest", "UpdaterRun.exe", "InstDir.ini"},
         {"Versions.ini", "UpdaterSetup.exe", "UpdaterSetup.exe.manifest", "InstallTemp.exe",
          "InstallTemp.exe.manifest"},
         [&](ProgramShop &s) {
             s.fx.folders.writeFile(s.program + "Site.ini", "[Update]\nMainHost=" + server.authority().toUtf8()
                                                                 + "\nPublicKey=" + publicKey.toBase64() + "\n");
             s.fx.folders.writeFile(s.program + "Updater.exe", "#!/bin/sh\nexit 0\n");
             Own(s.program + "Updater.exe", 0, 0, 0755);
             s.fx.folders.writeFile(s.program + "Updater.exe.version", "1.0.0.0\n");
             server.setRoute("/Versions.txt", HttpRoute{200, VersionList(10204, 20000)});
             ServeSigned(server, s.scratch, "/UpdaterSetup.exe", "#!/bin/sh\nexit 0\n", secretKey);
             QByteArray setup(10000, 'x');
             setup.replace(0, 9, "#!/bin/sh");
             ServeSigned(server, s.scratch, "/TarnwickSetup.exe", setup, secretKey);
         },
         [&](ProgramShop &s) {
             ProgramVersion = "1.2.3";
             IsBetaVersion = false;
             int closeRequests = 0;
             ProgramUpdateContext context;
             context.exeName = "Tarnwick";
             context.timerOn = [] { return true; };
             context.requestClose = [&closeRequests] { ++closeRequests; };
             context.openUrl = [](const QString &) { return true; };
             CheckForProgramUpdate(context);
             EXPECT_EQ(closeRequests, 1) << "the updater was not started";
             return Outcome{{{s.program + "Versions.ini", fresh},
                             {s.program + "UpdaterSetup.exe", executable},
                             {s.program + "InstallTemp.exe", executable},
                             {s.program + "UpdaterRun.exe", 0755}},
                            {"UpdaterSetup.exe.manifest", "InstallTemp.exe.manifest", "InstDir.ini"}};
         }},
        {"the version checker's copy",
         {"BrenVersion.exe"},
         {},
         [](ProgramShop &s) {
             s.fx.folders.writeFile(s.program + "BrenVersionX.exe", "#!/bin/sh\nexit 0\n");
             Own(s.program + "BrenVersionX.exe", 0, 0, 0755);
         },
         [](ProgramShop &s) {
             EXPECT_TRUE(InstallVersionChecker());
             return Outcome{{{s.program + "BrenVersion.exe", 0755}}, {"BrenVersionX.exe"}};
         }},
        {"the material update's archive in the default data folder",
         {"data:BrenMatl.zip"},
         {"data:BrenMatl.zip"},
         [&](ProgramShop &s) {
             s.fx.folders.writeFile(s.scratch + "Matl.mdb", "the working material file");
             IniStore ini = IniStore::forKey(RegistryKeyName);
             ini.writeString("Report", "MatlDirFile", s.scratch + "Matl.mdb");
             ini.writeInteger("Report", "MatlAdminVersion", 3);
             ini.save();
             // No archive libzip reads: the download stays, the update fails.
             server.setRoute("/BrenMatl.zip", HttpRoute{200, QByteArray(12000, 'z')});
             s.fx.prompter.answers.push_back(IDNO);
         },
         [&](ProgramShop &s) {
             QWidget owner;
             MaterialUpdateSource source;
             source.updateHost = server.authority();
             source.lumarestDataVersion = 5;
             source.lumarestDataSize = 12000;
             source.owner = &owner;
             source.openUrl = [](const QString &) { return true; };
             EXPECT_FALSE(UpdateMaterialDatabaseFrom(source));
             EXPECT_EQ(TestFolders::readFile(s.data + "BrenMatl.zip"), QByteArray(12000, 'z'));
             return Outcome{{{s.data + "BrenMatl.zip", NewFileMode()}}, {}};
         }},
        {"the fatal-signal report of a crashing copy, its program folder swapped after the start",
         {"Error.Log"},
         {},
         nullptr,
         [](ProgramShop &s) {
             // After the handler is installed, the program folder's name is
             // exchanged with the shop user's link to the root-only folder:
             // the report must still go to the folder held at the start.
             const QString folder = s.program.chopped(1);
             const QString swap = s.fx.folders.root() + ".swap";
             shop::Link(swap, s.secret.chopped(1), s.a.nobodyUid);
             const auto exchange = [&] {
                 return ::renameat2(AT_FDCWD, Enc(folder).constData(), AT_FDCWD, Enc(swap).constData(),
                                    RENAME_EXCHANGE) == 0;
             };
             const ForkedResult crash = RunForked([&] {
                 const struct rlimit noCore {0, 0};
                 ::setrlimit(RLIMIT_CORE, &noCore);
                 InstallFatalSignalHandlers(ErrorLogPath());
                 if (!exchange())
                     return QByteArray("not exchanged");
                 ::raise(SIGSEGV);
                 return QByteArray("not ended");
             });
             EXPECT_TRUE(WIFSIGNALED(crash.status) && WTERMSIG(crash.status) == SIGSEGV)
                 << crash.status << " " << crash.answer.toStdString();
             struct stat st {};
             if (::lstat(Enc(folder).constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
                 EXPECT_TRUE(exchange());
             }
             EXPECT_TRUE(TestFolders::readFile(s.program + "Error.Log").contains("(signal SIGSEGV)"));
             return Outcome{{{s.program + "Error.Log", NewFileMode()}}, {}};
         }},
    };

    for (const Case &c : cases) {
        for (const LinkKind kind : {LinkKind::ToRootFile, LinkKind::Dangling}) {
            SCOPED_TRACE(std::string(c.name) + ", " + KindName(kind));
            ProgramShop s(*accounts);
            server.clearRequests();
            if (c.prepare)
                c.prepare(s);
            for (QString name : c.planted) {
                const QString folder = Folder(s, name);
                s.plant(folder, name, kind);
            }
            const auto before = shop::Snapshot(s.secret);

            Outcome out;
            {
                Racer racer(s, kind, c.raced);
                out = c.run(s);
                EXPECT_TRUE(racer.pending.isEmpty()) << "not raced: " << racer.pending.join(", ").toStdString();
            }

            EXPECT_EQ(shop::Snapshot(s.secret), before) << "the root-only folder changed";
            for (const auto &[path, mode] : out.written) {
                const Entry e = At(path);
                if (!e.present) {
                    ADD_FAILURE() << path.toStdString() << " was not written";
                    continue;
                }
                EXPECT_TRUE(S_ISREG(e.st.st_mode)) << path.toStdString() << " is no regular file";
                EXPECT_EQ(e.st.st_mode & 07777, mode) << path.toStdString();
                EXPECT_EQ(e.st.st_uid, 0u) << path.toStdString();
                EXPECT_TRUE(path.startsWith(s.program) || path.startsWith(s.data)) << path.toStdString();
            }
            for (const QString &name : out.gone)
                EXPECT_FALSE(At(s.program + name).present) << name.toStdString() << " is left";
        }
    }
}

} // namespace
