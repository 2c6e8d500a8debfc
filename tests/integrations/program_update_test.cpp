/*
 * Tests the program-update code at two levels: the pure decision, version-ordering, manifest and
 * signature functions, and whole CheckForProgramUpdate and InstallLatestVersion runs against two
 * local HTTP servers. The fixture resets the process-wide program globals before each test. It
 * writes a Site.ini that names both servers and the public key, and it wires the update context to
 * callbacks that only count or record. Helper programs (updater, version checker, installers) are
 * shell scripts that log their arguments beside themselves, so a started helper shows up as a log
 * file. The external signing tool makes keys once per suite and makes signatures and manifests on
 * demand.
 */
#include "integrations/ProgramUpdate.h"

#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/IniStore.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A key pair made by the signing tool, kept for the whole test program.
struct SigningKey {
    // Path of the secret key file; the tool writes it and signs with it.
    QString secretFile;
    // Whatever the tool prints on stdout for keygen, trimmed; tests decode it from base64 before
    // handing it to the reader and verifier.
    QString publicKey;
};

QString SignTool()
{
    // The tool's path is fixed at build time by the TARNWICK_SIGN_TOOL macro.
    return QStringLiteral(TARNWICK_SIGN_TOOL);
}

// The folder is joined to the name without a separator, so it must end in one. If the tool fails,
// publicKey stays empty, which SetUp then rejects.
SigningKey MakeKey(const QString &folder, const QString &name)
{
    SigningKey k;
    k.secretFile = folder + name;
    QProcess p;
    p.start(SignTool(), {QStringLiteral("keygen"), k.secretFile});
    // Waits up to 30 s; the public key is read from stdout only after the tool exits.
    p.waitForFinished(30000);
    k.publicKey = QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    return k;
}

// The tool run on the content written to a file: its command and the
// arguments after the file; what it writes beside the file under suffix.
QByteArray SignToolOutput(const SigningKey &key, const QByteArray &content, const QString &command,
                          const QStringList &after, const QString &suffix)
{
    // The payload and the tool's output live in this temporary folder, which is removed on return,
    // so the output must be read before then.
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/payload");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    f.close();
    QProcess p;
    // Argument order is the command, then the secret key file, then the payload file, then the
    // extra arguments.
    p.start(SignTool(), QStringList{command, key.secretFile, file} + after);
    p.waitForFinished(30000);
    // When the tool refuses its input it writes no output file, the open fails and an empty array
    // comes back. Tests use that empty result to detect a refusal.
    QFile out(file + suffix);
    out.open(QIODevice::ReadOnly);
    return out.readAll();
}

// The signature the tool makes for the content.
QByteArray Signature(const SigningKey &key, const QByteArray &content)
{
    return SignToolOutput(key, content, QStringLiteral("sign"), {}, QStringLiteral(".sig"));
}

// The signed manifest the tool makes for the content published under the
// name with the version.
QByteArray Manifest(const SigningKey &key, const QByteArray &content, const QString &name, const QString &version)
{
    // The manifest command takes the version before the published name.
    return SignToolOutput(key, content, QStringLiteral("manifest"), {version, name}, QStringLiteral(".manifest"));
}

// A route answering with the body, and status 200 unless told otherwise; a 404 route is how tests
// make a file missing.
HttpRoute Route(const QByteArray &body, int status = 200)
{
    HttpRoute r;
    r.body = body;
    r.status = status;
    return r;
}

QByteArray Payload(int size, char fill = 'x')
{
    QByteArray b(size, fill);
    b.replace(0, 9, "#!/bin/sh");  // content does not matter; no "404" inside
    return b;
}

// A script that writes its arguments, one a line, to <name>.log beside itself.
QByteArray ArgvLogger(const QString &logName)
{
    // Each argument goes on its own line, so an empty argument leaves an empty line. The log is
    // written beside the script's own path, and the redirect truncates it on each run. waitForLog
    // reads it from ProgramFolder.
    return "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$(dirname \"$0\")/"
           + logName.toUtf8() + "\"\n";
}

// Per-test fixture: two local servers, a recording prompter, a fresh update context, and counters
// that the context callbacks update.
class ProgramUpdateTest : public ::testing::Test {
public:
    // Keys are made once for the whole suite because keygen is a separate process. A second key
    // lets tests check that a signature made with the wrong key is refused.
    static void SetUpTestSuite()
    {
        keyDir = std::make_unique<QTemporaryDir>();
        key = MakeKey(keyDir->path() + '/', QStringLiteral("release.key"));
        otherKey = MakeKey(keyDir->path() + '/', QStringLiteral("other.key"));
    }
    // Removing the folder also deletes both secret key files.
    static void TearDownTestSuite() { keyDir.reset(); }

    void SetUp() override
    {
        // Proxy variables are cleared so requests go straight to the local servers, whatever the
        // environment sets.
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        // Without a key, or with two equal keys, the wrong-key cases would prove nothing, so the
        // test stops here.
        ASSERT_FALSE(key.publicKey.isEmpty());
        ASSERT_NE(key.publicKey, otherKey.publicKey);
        // Tests build paths as ProgramFolder + name, so the folder value must end with a
        // separator.
        ProgramFolder = folders.programFolder();
        QDir().mkpath(ProgramFolder);
        ProgramVersion = QStringLiteral("1.2.3");
        // These globals are process-wide, and earlier tests change them, so each one is reset
        // here.
        IsBetaVersion = false;
        BetaSuffix.clear();
        TerminateRequested = false;
        UsersOffRequested = false;
        UpdateCheckRunning = false;
        UpdateCheckBlocked = false;
        prompter.boxes.clear();
        prompter.answers.clear();
        opened.clear();
        pauses.clear();
        // A running timer stands for a check the user started. When it is off, the check counts as
        // the periodic one, which asks nothing, as the error-page and web-site tests show.
        timer = true;
        dialogsClosed = closeRequests = leaves = 0;
        main.clearRequests();
        alt.clearRequests();
        // Clears every field, including flags such as restrictedSession and sharedExe, before the
        // callbacks are set again.
        context = ProgramUpdateContext();
        // The alternate host carries an "/alt" prefix, so requests that reach it can be told apart
        // by their path.
        writeSite(main.authority(), alt.authority() + QStringLiteral("/alt"), key.publicKey);

        context.mainCaption = QStringLiteral("Tarnwick 1.2.3");
        context.exeName = QStringLiteral("Tarnwick");
        context.timerOn = [this] { return timer; };
        context.setTimer = [this](bool on) { timer = on; };
        // Sets the timer flag and also records each call, so tests can check both the final state
        // and the order of pauses and resumes.
        context.pauseBackgroundTimers = [this](bool run) {
            timer = run;
            pauses << run;
        };
        context.closeAllDialogs = [this] { ++dialogsClosed; };
        context.requestClose = [this] { ++closeRequests; };
        context.leaveForWebSite = [this] { ++leaves; };
        // Always reports success, so any failure comes from the code under test, not from opening
        // the browser.
        context.openUrl = [this](const QString &url) {
            opened << url;
            return true;
        };
    }
    // Clears the flag so a request to terminate does not carry into the next test.
    void TearDown() override { TerminateRequested = false; }

    void writeSite(const QString &mainHost, const QString &altHost, const QString &publicKey)
    {
        // Writes the [Update] section with MainHost, AltHost and PublicKey, each taken as given;
        // an empty host writes an empty value.
        folders.writeFile(QStringLiteral("program/Site.ini"),
                          "[Update]\nMainHost=" + mainHost.toUtf8() + "\nAltHost=" + altHost.toUtf8()
                              + "\nPublicKey=" + publicKey.toUtf8() + "\n");
    }
    // Gives owner read and write only, plus owner execute when asked. A non-executable helper is
    // how tests make a start fail.
    QString writeProgramFile(const QString &name, const QByteArray &content, bool executable)
    {
        const QString path = folders.writeFile(QStringLiteral("program/") + name, content);
        QFile::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable)
            p |= QFileDevice::ExeOwner;
        QFile::setPermissions(path, p);
        return path;
    }
    // Updater.exe (logging its arguments) with its version beside it.
    void installUpdater(const QByteArray &version = "1.0.0.0", bool executable = true)
    {
        writeProgramFile(QStringLiteral("Updater.exe"), ArgvLogger(QStringLiteral("updater-argv.log")), executable);
        // An empty version writes no .version file beside the updater; the updater tests count
        // that case as a current updater.
        if (!version.isEmpty())
            folders.writeFile(QStringLiteral("program/Updater.exe.version"), version + "\n");
    }
    // Serves the file and its signed manifest under the path.
    static void serveSigned(LocalHttpServer &server, const QByteArray &path, const QByteArray &content,
                            const SigningKey &by, const QString &version = QStringLiteral("1.2.4"))
    {
        // The manifest names the file by the last path segment, so "/alt/TarnwickSetup.exe" is
        // signed as "TarnwickSetup.exe". The default version 1.2.4 is newer than the running
        // 1.2.3.
        server.setRoute(path, Route(content));
        const QString name = QString::fromLatin1(path.mid(path.lastIndexOf('/') + 1));
        server.setRoute(path + ".manifest", Route(Manifest(by, content, name, version)));
    }
    // A version list with CRLF line ends. For example, versionList(10204) offers 10204, which the
    // decision table shows as version 1.2.4, against a running 1.2.3. The updater value defaults
    // to 0.
    static QByteArray versionList(int tarnwick, int updater = 0)
    {
        return "[Version]\r\nTarnwick=x\r\n[ZipVersion]\r\nTarnwick=" + QByteArray::number(tarnwick)
               + "\r\nUpdater=" + QByteArray::number(updater) + "\r\n[Size]\r\nTarnwick=10,000\r\n";
    }
    // Waits for a helper's argument log; its lines, or none after 10 s.
    QStringList waitForLog(const QString &name, int ms = 10000)
    {
        // Polls every 50 ms until the file has content or the time runs out. QTest::qWait keeps
        // the event loop turning, so asynchronous work in the code under test can go on while the
        // test waits.
        const QString path = ProgramFolder + name;
        for (int waited = 0; waited < ms; waited += 50) {
            QFile f(path);
            if (f.exists() && f.size() > 0) {
                QTest::qWait(100);  // let the script finish writing
                f.open(QIODevice::ReadOnly);
                QString text = QString::fromUtf8(f.readAll());
                // Drops the final newline so "a\nb\n" splits into two entries rather than three.
                text.chop(1);
                return text.split('\n');
            }
            QTest::qWait(50);
        }
        return {};
    }
    // Each box as "caption: text", so a whole sequence of prompts can be compared in one check.
    QStringList captions() const
    {
        QStringList list;
        for (const PromptRequest &r : prompter.boxes)
            list << r.caption + QStringLiteral(": ") + r.text;
        return list;
    }
    // Counts only exact path matches; a query string or percent-encoding would make a different
    // path.
    int requestsFor(const LocalHttpServer &server, const QByteArray &path) const
    {
        int n = 0;
        for (const HttpRequestSeen &r : server.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

    // Static so the keys made in SetUpTestSuite serve every test; the folder owns the key files.
    static inline std::unique_ptr<QTemporaryDir> keyDir;
    static inline SigningKey key, otherKey;
    TestFolders folders;
    LocalHttpServer main, alt;
    RecordingPrompter prompter;
    ProgramUpdateContext context;
    bool timer = true;
    QList<bool> pauses;
    int dialogsClosed = 0, closeRequests = 0, leaves = 0;
    QStringList opened;
};

TEST(ProgramUpdateDecision, VersionTable)
{
    struct Case {
        const char *name;
        QString running;
        bool beta;
        VersionList list;
        bool onServer;
        int template_;
        bool needed;
        QString versionText, setupFile;
    };
    auto list = [](int tarnwick, int beta = 0, int data = 0) {
        VersionList l;
        l.Tarnwick = tarnwick;
        l.TarnwickBeta = beta;
        l.TarnwickData = data;
        return l;
    };
    const QList<Case> cases{
        {"release, same version", "1.2.3", false, list(10203), false, 999999, false, "1.2.3", "TarnwickSetup.exe"},
        {"release, newer", "1.2.3", false, list(10204), false, 999999, true, "1.2.4", "TarnwickSetup.exe"},
        {"beta, its release is out", "1.2.3.4", true, list(10203, 1020304), false, 999999, true, "1.2.3",
         "TarnwickSetup.exe"},
        {"beta, newer beta", "1.2.3.4", true, list(10203, 1020305), false, 999999, true, "1.2.3.5",
         "TarnwickBetaSetup.EXE"},
        {"newer template on a file branch", "1.2.3", false, list(10203, 0, 5), false, 4, true, "1.2.3",
         "TarnwickSetup.exe"},
        {"server branch ignores the template", "1.2.3", false, list(10203, 0, 5), true, 4, false, "1.2.3",
         "TarnwickSetup.exe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalVersions local;
        SetRunningVersion(local, c.running, c.beta);
        local.onServer = c.onServer;
        local.t = c.template_;
        const UpdateDecision d = DecideProgramUpdate(c.list, local);
        EXPECT_EQ(d.needed, c.needed);
        EXPECT_EQ(d.versionText, c.versionText);
        EXPECT_EQ(d.setupFile, c.setupFile);
    }
    LocalVersions beta;
    SetRunningVersion(beta, QStringLiteral("1.2.3.4"), true);
    EXPECT_EQ(beta.betaRunning, 1020304);
    EXPECT_EQ(beta.v, 10202);
}

// The order a signed version must beat: the version comparison, with a
// release counting as newer than the betas of its own number.
TEST(ProgramUpdateDecision, SignedVersionOrder)
{
    struct Case {
        const char *running;
        bool beta;
        const char *offered;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.3", false, "1.2.4", true},      {"1.2.3", false, "1.2.3", false},
        {"1.2.3", false, "1.2.2", false},     {"1.2.3", false, "1.2.3.4", false},
        {"1.2.3", false, "1.2.4.1", true},    {"1.2.3.4", true, "1.2.3", true},
        {"1.2.3.4", true, "1.2.3.5", true},   {"1.2.3.4", true, "1.2.3.4", false},
        {"1.2.3.4", true, "1.2.3.3", false},  {"1.2.3.4", true, "1.2.2", false},
        {"1.2.3", false, "1.2.3.0", false},   {"3.1.14", false, "3.2.0", true},
        {"3.1.14", false, "3.1.10.00", false}, {"3.1.14.2", true, "3.1.10.00", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.running) + " / " + c.offered);
        LocalVersions local;
        SetRunningVersion(local, c.running, c.beta);
        // The offered text goes through VersionOrder, but the running side goes through
        // RunningVersionOrder, which also takes the beta flag into account.
        EXPECT_EQ(VersionOrder(c.offered) > RunningVersionOrder(local), c.newer);
    }
}

// Versions however written order by the values of their parts: a fourth
// part of value 0 is a release, any other a beta before its release.
TEST(ProgramUpdateDecision, VersionsOrderByTheirValues)
{
    // From lowest to highest; the spellings of one row are the same version.
    const QList<QStringList> ascending{
        {"3.1.4.2"},
        {"3.1.4", "3.1.4.0", "3.1.4.00"},
        {"3.1.10", "3.1.10.0", "3.1.10.00"},
        {"3.1.14.1"},
        {"3.1.14.2", "3.1.14.02"},
        {"3.1.14", "3.1.14.0", "3.1.14.00"},
        {"3.2.0.1"},
        {"3.2.0"},
    };
    for (int i = 0; i < ascending.size(); ++i)
        for (int j = 0; j < ascending.size(); ++j)
            for (const QString &a : ascending[i])
                for (const QString &b : ascending[j]) {
                    SCOPED_TRACE((a + " / " + b).toStdString());
                    EXPECT_EQ(VersionOrder(a) < VersionOrder(b), i < j);
                    EXPECT_EQ(VersionOrder(a) == VersionOrder(b), i == j);
                }
}

TEST_F(ProgramUpdateTest, ManifestBindsNameVersionAndHash)
{
    const QByteArray content = Payload(20000);
    const QString file = folders.writeFile(QStringLiteral("program/TarnwickSetup.exe"), content);
    // The reader and the verifier take the raw key bytes, not the base64 text the tool printed.
    const QByteArray pub = QByteArray::fromBase64(key.publicKey.toLatin1());
    const QByteArray text = Manifest(key, content, "TarnwickSetup.exe", "1.2.4");
    UpdateManifest m;
    QString why;
    // On failure, why holds the reason, which is printed with the assertion.
    ASSERT_TRUE(ReadUpdateManifest(text, pub, m, &why)) << why.toStdString();
    EXPECT_EQ(m.file, "TarnwickSetup.exe");
    EXPECT_EQ(m.version, "1.2.4");
    // The file name is matched without regard to case, so "tarnwicksetup.EXE" fits a manifest for
    // "TarnwickSetup.exe".
    EXPECT_TRUE(FileMatchesManifest(file, "tarnwicksetup.EXE", m));
    // The same bytes under another name fail, so a manifest cannot be reused for a different file.
    EXPECT_FALSE(FileMatchesManifest(file, "TarnwickBetaSetup.EXE", m));
    const QString other = folders.writeFile(QStringLiteral("program/Other.exe"), content + "x");
    // Content one byte longer fails the hash check and reports this exact reason.
    EXPECT_FALSE(FileMatchesManifest(other, "TarnwickSetup.exe", m, &why));
    EXPECT_EQ(why, "the file's SHA-256 differs from the manifest's");

    // A changed version, another key, a cut text: nothing is read.
    QByteArray raised = text;
    // Raising the version in the signed text breaks the signature, so the reader refuses it rather
    // than returning 9.2.4.
    raised.replace("Version=1.2.4", "Version=9.2.4");
    EXPECT_FALSE(ReadUpdateManifest(raised, pub, m));
    EXPECT_FALSE(ReadUpdateManifest(Manifest(otherKey, content, "TarnwickSetup.exe", "1.2.4"), pub, m));
    EXPECT_FALSE(ReadUpdateManifest(text.left(text.size() / 2), pub, m));
    EXPECT_FALSE(ReadUpdateManifest(QByteArray(), pub, m));
    // The tool refuses a version that is no 3- or 4-part number.
    EXPECT_TRUE(Manifest(key, content, "TarnwickSetup.exe", "1.2").isEmpty());
    EXPECT_TRUE(Manifest(key, content, "TarnwickSetup.exe", "1.2.3 beta").isEmpty());
    // Nor one whose text is not the value it stands for: leading zeros, a
    // line break after it.
    for (const char *version : {"3.1.10.00", "3.1.04", "03.1.4", "3.00.4", "3.1.4\n", "3.1.4\r\n", "3.1.4.2\n"})
        EXPECT_TRUE(Manifest(key, content, "TarnwickSetup.exe", version).isEmpty()) << version;
    // Canonical spellings, including a zero fourth part and two-digit parts, come back from the
    // reader exactly as they were signed.
    for (const char *version : {"3.1.10.0", "3.0.4", "0.1.0", "3.1.14.2", "99.99.99.99"}) {
        ASSERT_TRUE(ReadUpdateManifest(Manifest(key, content, "TarnwickSetup.exe", version), pub, m)) << version;
        EXPECT_EQ(m.version, version);
    }
}

TEST_F(ProgramUpdateTest, LocalValuesAndTheVersionList)
{
    // FTPExternalFiles missing: 999999, which never asks for an external-files update.
    EXPECT_EQ(ReadFtpExternalFiles(), 999999);
    // With 999999 stored locally, a list offering 5000 external files still needs no update.
    LocalVersions local;
    SetRunningVersion(local, QStringLiteral("1.2.3"), false);
    local.e = ReadFtpExternalFiles();
    VersionList l;
    l.Tarnwick = 10203;
    l.TarnwickExternalFiles = 5000;
    EXPECT_FALSE(DecideProgramUpdate(l, local).needed);
    // The value written is the value read back from the settings store.
    WriteFtpExternalFiles(4000);
    EXPECT_EQ(ReadFtpExternalFiles(), 4000);

    // Both flags give 999999 while no template file exists.
    EXPECT_EQ(TemplateVersion(ProgramFolder, false), 999999);  // no template file
    EXPECT_EQ(TemplateVersion(ProgramFolder, true), 999999);
    // A template file that exists but cannot be read as a database gives 0, not 999999.
    folders.writeFile(QStringLiteral("program/TarnwickInit.mdb"), "not a database at all");
    EXPECT_EQ(TemplateVersion(ProgramFolder, false), 0);

    // TarnwickData stays 0 because only LumarestData is listed. Sizes keep their digits and drop
    // commas, and the reading stops at the first other character: "1,234,567 bytes" gives 1234567
    // and "12x" gives 12.
    const QString file = folders.writeFile(
        QStringLiteral("program/Versions.ini"),
        "[Version]\n[ZipVersion]\nTarnwick=10204\nTarnwickBeta=1020305\nUpdater=20000\nLumarestData=7\n"
        "[Size]\nTarnwick=1,234,567 bytes\nLumarestData=12x\n[AltSuffix]\nSuffix=_B\n");
    const VersionList v = ReadVersionList(file);
    EXPECT_EQ(v.Tarnwick, 10204);
    EXPECT_EQ(v.TarnwickBeta, 1020305);
    EXPECT_EQ(v.Updater, 20000);
    EXPECT_EQ(v.TarnwickData, 0);
    EXPECT_EQ(v.SetupSize, 1234567);
    EXPECT_EQ(v.LumarestDataSize, 12);
    EXPECT_EQ(v.AltSuffix, "_B");
    // The suffix goes in before the extension.
    EXPECT_EQ(AltFileName(QStringLiteral("TarnwickSetup.exe"), QStringLiteral("_Alt")), "TarnwickSetup_Alt.exe");
}

TEST_F(ProgramUpdateTest, SignaturesOfTheToolVerifyOnlyTheirFile)
{
    const QByteArray content = Payload(20000);
    const QString file = folders.writeFile(QStringLiteral("program/f.bin"), content);
    const QByteArray pub = QByteArray::fromBase64(key.publicKey.toLatin1());
    // A signature verifies only for its own key, the exact content signed and a non-empty public
    // key.
    EXPECT_TRUE(VerifyFileSignature(file, Signature(key, content), pub));
    EXPECT_FALSE(VerifyFileSignature(file, Signature(otherKey, content), pub));
    EXPECT_FALSE(VerifyFileSignature(file, Signature(key, content + "y"), pub));
    EXPECT_FALSE(VerifyFileSignature(file, QByteArray(64, '\0'), pub));
    EXPECT_FALSE(VerifyFileSignature(file, Signature(key, content), QByteArray()));
    // The secret key file is the owner's alone.
    const QFileDevice::Permissions ownerGroupOther(0x7000 | 0x0070 | 0x0007);
    EXPECT_EQ(QFileInfo(key.secretFile).permissions() & ownerGroupOther,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // An existing file is never replaced.
    EXPECT_NE(QProcess::execute(SignTool(), {QStringLiteral("keygen"), key.secretFile}), 0);
    EXPECT_TRUE(VerifyFileSignature(file, Signature(key, content), pub));
}

TEST_F(ProgramUpdateTest, SignedSetupStartsTheUpdaterAndTheProgramAsksToClose)
{
    installUpdater();
    main.setRoute("/Versions.txt", Route(versionList(10204)));
    const QByteArray setup = Payload(10000);
    serveSigned(main, "/TarnwickSetup.exe", setup, key);

    CheckForProgramUpdate(context);

    const QStringList argv = waitForLog(QStringLiteral("updater-argv.log"));
    // Arguments 0–4 are the program path, the executable name, the downloaded installer, the
    // silent switch and the host URL. Argument 7 is empty and 8 is the main caption; 5 and 6 are
    // not checked.
    ASSERT_EQ(argv.size(), 9) << argv.join('|').toStdString();
    EXPECT_EQ(argv[0], ProgramFolder + "Tarnwick");
    EXPECT_EQ(argv[1], "Tarnwick");
    EXPECT_EQ(argv[2], ProgramFolder + "InstallTemp.exe");
    EXPECT_EQ(argv[3], "/verysilent");
    EXPECT_EQ(argv[4], "http://" + main.authority());
    EXPECT_EQ(argv[7], "");
    EXPECT_EQ(argv[8], "Tarnwick 1.2.3");
    // A started updater leads to exactly one close request, one close of all dialogs and one pause
    // of the background timers, which is never resumed.
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(TerminateRequested);
    EXPECT_TRUE(UsersOffRequested);
    EXPECT_EQ(dialogsClosed, 1);
    EXPECT_EQ(pauses, QList<bool>{false});
    // The setup is stored as InstallTemp.exe, byte for byte as served, and made executable.
    QFile temp(ProgramFolder + "InstallTemp.exe");
    ASSERT_TRUE(temp.open(QIODevice::ReadOnly));
    EXPECT_EQ(temp.readAll(), setup);
    EXPECT_TRUE(temp.permissions() & QFileDevice::ExeOwner);
    // The updater is copied to UpdaterRun.exe, and the copy keeps Updater.exe's permissions.
    EXPECT_EQ(QFile::permissions(ProgramFolder + "UpdaterRun.exe"), QFile::permissions(ProgramFolder + "Updater.exe"));
    EXPECT_TRUE(prompter.boxes.isEmpty()) << captions().join('\n').toStdString();
    // After the update the stored FTPExternalFiles value is 0.
    EXPECT_EQ(IniStore::forKey(AppTitle).readInteger("Settings", "FTPExternalFiles", -1), 0);
    // The list was asked for over https first, then over plain http.
    EXPECT_EQ(main.tlsHellosRefused(), 1);
    EXPECT_EQ(requestsFor(main, "/Versions.txt"), 1);
}

TEST_F(ProgramUpdateTest, SmallDownloadFailsAndTheNextAttemptFollows)
{
    // Started on the alternate host: its 9999 bytes fail with the size message,
    // then the main host's alternate name is tried.
    installUpdater();
    // The marker name differs in case from the one in the next test, so the code finds it whatever
    // its case.
    folders.writeFile(QStringLiteral("program/hostdomainname2.XXX"), "");
    alt.setRoute("/alt/Versions.txt", Route(versionList(10204)));
    serveSigned(alt, "/alt/TarnwickSetup.exe", Payload(9999), key);
    // The main host serves only the alternate name made with the "_Alt" suffix, the default when
    // the list gives none.
    serveSigned(main, "/TarnwickSetup_Alt.exe", Payload(10000), key);

    CheckForProgramUpdate(context);

    // The updater that finally runs still gets the alternate host's URL, with its prefix, because
    // the list came from there.
    EXPECT_EQ(waitForLog(QStringLiteral("updater-argv.log")).value(4), "http://" + alt.authority() + "/alt");
    EXPECT_EQ(captions(), QStringList{"Download failed: FileSize too small (9999)"});
    // The alternate host answered the list, so the main host is never asked for it.
    EXPECT_EQ(requestsFor(main, "/Versions.txt"), 0);
    EXPECT_EQ(closeRequests, 1);
}

TEST_F(ProgramUpdateTest, AlternateSuffixStaysOneFileName)
{
    // The list comes from the alternate host, which has no setup file: the
    // main host is asked for the alternate name.
    installUpdater();
    folders.writeFile(QStringLiteral("program/HostDomainName2.xxx"), "");
    // The suffix holds a slash and "..". The only request the main host sees has them
    // percent-encoded, so the name stays one path segment under the host.
    alt.setRoute("/alt/Versions.txt", Route(versionList(10204) + "[AltSuffix]\r\nSuffix=/../Other\r\n"));
    CheckForProgramUpdate(context);
    QStringList paths;
    for (const HttpRequestSeen &r : main.requests())
        paths << QString::fromLatin1(r.path);
    EXPECT_EQ(paths, QStringList{"/TarnwickSetup%2F..%2FOther.exe"});
    EXPECT_TRUE(prompter.boxes.isEmpty());  // not-found pages fail silently
    EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "InstallTemp.exe"));
    EXPECT_EQ(closeRequests, 0);
}

TEST_F(ProgramUpdateTest, UnverifiedSetupNeverRuns)
{
    // Expected message for a setup whose manifest is missing or does not match. A valid manifest
    // with a version that is not newer adds a second line naming both versions.
    const QString refused = QStringLiteral("Download failed: The update file could not be verified.");
    struct Case {
        const char *name;
        bool served;         // the manifest exists
        bool tampered;       // the file differs from what was signed
        bool otherKey;
        QString version;     // signed in the manifest
        QString forName;     // the file the manifest names; empty: the served name
        QString message;
    };
    const QString older = refused + "\r\nIts signed version 1.2.2 is not newer than the running version 1.2.3.";
    const QString same = refused + "\r\nIts signed version 1.2.3 is not newer than the running version 1.2.3.";
    const QList<Case> cases{
        {"no manifest", false, false, false, "1.2.4", "", refused},
        {"hash of another file", true, true, false, "1.2.4", "", refused},
        {"signed with another key", true, false, true, "1.2.4", "", refused},
        {"manifest of another file name", true, false, false, "1.2.4", "UpdaterSetup.exe", refused},
        {"older release signed with the right key", true, false, false, "1.2.2", "", older},
        {"same version signed with the right key", true, false, false, "1.2.3", "", same},
        {"beta below the running release", true, false, false, "1.2.3.9", "", refused + "\r\nIts signed version 1.2.3.9 is not newer than the running version 1.2.3."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        closeRequests = 0;
        TerminateRequested = false;
        installUpdater();
        main.setRoute("/Versions.txt", Route(versionList(10204)));
        const QByteArray setup = Payload(20000);
        // When tampered, the served bytes differ from the bytes the manifest was signed over.
        const QByteArray served = c.tampered ? Payload(20000, 'y') : setup;
        // Every host and name the attempts try answers the same way.
        for (const QByteArray &path : {QByteArray("/TarnwickSetup.exe"), QByteArray("/TarnwickSetup_Alt.exe")}) {
            // The manifest is always made from the untampered setup, with the chosen key, name and
            // version. Only the served file and the availability of the manifest vary between
            // cases.
            const QByteArray manifest = Manifest(c.otherKey ? otherKey : key, setup,
                                                 c.forName.isEmpty() ? QString::fromLatin1(path.mid(1)) : c.forName,
                                                 c.version);
            ASSERT_FALSE(manifest.isEmpty());
            main.setRoute(path, Route(served));
            alt.setRoute("/alt" + path, Route(served));
            // Without a manifest, each manifest route answers 404, so every attempt meets a
            // missing manifest.
            main.setRoute(path + ".manifest", Route(c.served ? manifest : QByteArray("gone"), c.served ? 200 : 404));
            alt.setRoute("/alt" + path + ".manifest", Route(c.served ? manifest : QByteArray("gone"), c.served ? 200 : 404));
        }
        timer = true;
        CheckForProgramUpdate(context);
        // Gives any helper that might wrongly start 300 ms to write its log before the checks that
        // nothing ran.
        QTest::qWait(300);

        EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "updater-argv.log"));
        EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "InstallTemp.exe"));
        EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "UpdaterRun.exe"));
        EXPECT_EQ(closeRequests, 0);
        EXPECT_FALSE(TerminateRequested);
        EXPECT_FALSE(UsersOffRequested);
        // One refusal per attempt: main host, alternate name, alternate host.
        EXPECT_EQ(captions(), QStringList(3, c.message));
        EXPECT_TRUE(timer);  // the periodic check goes on
    }
}

TEST_F(ProgramUpdateTest, NewerFilesWithTheSameProgramMayReinstallItsVersion)
{
    // The list offers newer external files only: the setup of the running
    // version is accepted, an older one is not.
    for (const char *version : {"1.2.3", "1.2.2"}) {
        SCOPED_TRACE(version);
        prompter.boxes.clear();
        closeRequests = 0;
        TerminateRequested = false;
        // Removes the previous round's log, so the older version's round cannot see the first
        // round's log.
        QFile::remove(ProgramFolder + "updater-argv.log");
        installUpdater();
        IniStore ini = IniStore::forKey(AppTitle);
        // Stored 5 against a listed 6 makes an update needed even though the listed Tarnwick 10203
        // is the running 1.2.3.
        ini.writeInteger("Settings", "FTPExternalFiles", 5);
        ini.save();
        main.setRoute("/Versions.txt",
                      Route("[Version]\r\n[ZipVersion]\r\nTarnwick=10203\r\nTarnwickExternalFiles=6\r\n"));
        serveSigned(main, "/TarnwickSetup.exe", Payload(10000), key, QString::fromLatin1(version));
        serveSigned(main, "/TarnwickSetup_Alt.exe", Payload(10000), key, QString::fromLatin1(version));
        serveSigned(alt, "/alt/TarnwickSetup.exe", Payload(10000), key, QString::fromLatin1(version));
        CheckForProgramUpdate(context);
        const bool same = QByteArray(version) == "1.2.3";
        // Waits the full 10 s only when a start is expected, and 300 ms otherwise.
        EXPECT_EQ(waitForLog(QStringLiteral("updater-argv.log"), same ? 10000 : 300).isEmpty(), !same);
        EXPECT_EQ(closeRequests, same ? 1 : 0);
    }
}

TEST_F(ProgramUpdateTest, UnwritableProgramFolderSendsNoRequest)
{
    installUpdater();
    main.setRoute("/Versions.txt", Route(versionList(10204)));
    serveSigned(main, "/TarnwickSetup.exe", Payload(10000), key);
    // A folder below a plain file: nobody, root included, can make a file there.
    context.siteFile = ProgramFolder + "Site.ini";
    // writeFile returns the path of a plain file, and "/program/" is appended to it.
    ProgramFolder = folders.writeFile(QStringLiteral("plain"), "x") + "/program/";

    CheckForProgramUpdate(context);

    // Neither host gets a request, so the write check comes before any download.
    EXPECT_TRUE(main.requests().isEmpty());
    EXPECT_TRUE(alt.requests().isEmpty());
    EXPECT_EQ(captions(), QStringList{"ERROR RUNNING UPDATER: Administrator rights not available for this Windows user"});
    EXPECT_FALSE(timer);
    // The check is left blocked and not running, and the timer is off, so later periodic checks do
    // not retry.
    EXPECT_TRUE(UpdateCheckBlocked);
    EXPECT_FALSE(UpdateCheckRunning);
    EXPECT_EQ(closeRequests, 0);
}

TEST_F(ProgramUpdateTest, UpdaterThatCannotStartKeepsTheProgramRunning)
{
    // The copy to UpdaterRun.exe keeps these permissions, so it cannot be started either.
    installUpdater("1.0.0.0", false);  // not executable: the copy is not either
    main.setRoute("/Versions.txt", Route(versionList(10204)));
    serveSigned(main, "/TarnwickSetup.exe", Payload(10000), key);

    CheckForProgramUpdate(context);

    EXPECT_EQ(captions(), QStringList{"ERROR RUNNING UPDATER: Administrator rights not available for this Windows user"});
    EXPECT_FALSE(TerminateRequested);
    EXPECT_EQ(closeRequests, 0);
    EXPECT_FALSE(UsersOffRequested);
    EXPECT_FALSE(timer);  // the periodic check stays off
    EXPECT_TRUE(UpdateCheckBlocked);
    // The background timers are paused and then resumed with true, which sets timer back on. The
    // timer still ends off, so the periodic check is switched off after the resume.
    EXPECT_EQ(pauses, (QList<bool>{false, true}));
}

TEST_F(ProgramUpdateTest, OlderUpdaterIsReplacedFromItsSignedInstaller)
{
    struct Case {
        const char *name;
        QByteArray sidecar;     // Updater.exe's version; empty: none
        bool signedByKey;
        bool installerRuns;
    };
    const QList<Case> cases{
        {"older updater, signed installer", "1.0.0.0", true, true},
        {"older updater, installer of another key", "1.0.0.0", false, false},
        {"current updater", "2.0.0.0", true, false},
        {"no version beside the updater counts as current", "", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Files from the previous case are removed so that a missing installer or log in this case
        // means nothing ran.
        QFile::remove(ProgramFolder + "Updater.exe.version");
        QFile::remove(ProgramFolder + "setup-argv.log");
        QFile::remove(ProgramFolder + "UpdaterSetup.exe");
        main.clearRequests();
        prompter.boxes.clear();
        TerminateRequested = false;
        installUpdater(c.sidecar);
        // The list's Updater value is 20000. With no setup file served, the program update fails
        // after the updater step.
        main.setRoute("/Versions.txt", Route(versionList(10204, 20000)));
        // The installer is a script logging to setup-argv.log, signed with the right key or with
        // the other key.
        serveSigned(main, "/UpdaterSetup.exe", ArgvLogger("setup-argv.log"), c.signedByKey ? key : otherKey);
        // No setup file: the update itself fails after the updater step.
        CheckForProgramUpdate(context);

        const QStringList argv = waitForLog(QStringLiteral("setup-argv.log"), c.installerRuns ? 10000 : 300);
        if (c.installerRuns) {
            // A verified installer gets the silent switch, no restart, and the program folder as
            // its target.
            EXPECT_EQ(argv, (QStringList{"/verysilent", "/NORESTART", "/DIR=" + ProgramFolder}));
        } else {
            EXPECT_TRUE(argv.isEmpty());
            // A refused installer is not left in the program folder.
            EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "UpdaterSetup.exe"));
        }
        EXPECT_EQ(requestsFor(main, "/UpdaterSetup.exe"), QString(c.sidecar).startsWith("1.") ? 1 : 0);
    }
}

TEST_F(ProgramUpdateTest, VersionListAnsweredByAnErrorPage)
{
    for (bool timerOn : {true, false}) {
        SCOPED_TRACE(timerOn ? "timer on" : "timer off");
        main.clearRequests();
        alt.clearRequests();
        prompter.boxes.clear();
        // The main host answers the list with an error page and status 503, and the alternate host
        // has no route for it.
        main.setRoute("/Versions.txt", Route("<html><body>Service Unavailable</body></html>", 503));
        timer = timerOn;
        // The queued answer says yes to the prompt, if one comes.
        prompter.answers = {IDYES};
        CheckForProgramUpdate(context);
        prompter.answers.clear();

        // Each host is asked for the list exactly once.
        EXPECT_EQ(requestsFor(main, "/Versions.txt"), 1);
        EXPECT_EQ(requestsFor(alt, "/alt/Versions.txt"), 1);  // the alternate host after the main one
        if (timerOn) {
            ASSERT_EQ(prompter.boxes.size(), 1);
            // Only a check with the timer on shows the prompt; answering yes opens the main host's
            // site.
            EXPECT_EQ(prompter.lastCaption(), "Current Version Undetermined");
            EXPECT_EQ(opened.value(0), "http://" + main.authority());
        } else {
            EXPECT_TRUE(prompter.boxes.isEmpty());
        }
        EXPECT_FALSE(UpdateCheckRunning);
        opened.clear();
    }
}

TEST_F(ProgramUpdateTest, SkippedChecksSendNothingAndAskNothing)
{
    struct Case {
        const char *name;
        std::function<void(ProgramUpdateTest &)> arrange;
    };
    const QList<Case> cases{
        {"no main host", [](ProgramUpdateTest &t) { t.writeSite("", t.alt.authority() + "/alt", key.publicKey); }},
        {"restricted session", [](ProgramUpdateTest &t) { t.context.restrictedSession = true; }},
        {"shared executable", [](ProgramUpdateTest &t) { t.context.sharedExe = true; }},
        {"maker's test mode", [](ProgramUpdateTest &t) { t.folders.writeFile("program/DUNEL.xxx", ""); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again to give each case fresh state. It rewrites Site.ini and clears the
        // context, but it does not delete program files.
        SetUp();
        // A 404 route is set so that any request that does slip through is still recorded.
        main.setRoute("/Versions.txt", Route("<html>404</html>", 404));
        c.arrange(*this);
        timer = true;
        CheckForProgramUpdate(context);
        EXPECT_TRUE(main.requests().isEmpty());
        EXPECT_TRUE(alt.requests().isEmpty());
        EXPECT_TRUE(prompter.boxes.isEmpty());
        EXPECT_FALSE(UpdateCheckRunning);
        // The marker survives SetUp, so it is removed here to keep it from skipping later cases.
        QFile::remove(ProgramFolder + "DUNEL.xxx");
        context.restrictedSession = context.sharedExe = false;
    }
}

TEST_F(ProgramUpdateTest, AlternateHostMarkerReadsTheListThereFirst)
{
    // With the marker present, the list is read from the alternate host before the main one is
    // tried.
    folders.writeFile(QStringLiteral("program/HostDomainName2.xxx"), "");
    alt.setRoute("/alt/Versions.txt", Route(versionList(10203)));
    CheckForProgramUpdate(context);
    EXPECT_EQ(requestsFor(alt, "/alt/Versions.txt"), 1);
    EXPECT_TRUE(main.requests().isEmpty());
    // UpdateHost keeps the host that answered, with its prefix.
    EXPECT_EQ(UpdateHost, alt.authority() + "/alt");
    EXPECT_TRUE(prompter.boxes.isEmpty());  // no update needed
    // The downloaded list is saved as Versions.ini in the program folder.
    EXPECT_TRUE(QFileInfo::exists(ProgramFolder + "Versions.ini"));
}

TEST_F(ProgramUpdateTest, CheckerPathHandsOverToTheVersionChecker)
{
    // With a version checker present, it takes over, and the updater is not started.
    writeProgramFile(QStringLiteral("BrenVersion.exe"), ArgvLogger(QStringLiteral("checker-argv.log")), true);
    installUpdater();
    main.setRoute("/Versions.txt", Route(versionList(10204)));
    prompter.answers = {IDYES};

    CheckForProgramUpdate(context);

    // The checker gets only the executable name.
    EXPECT_EQ(waitForLog(QStringLiteral("checker-argv.log")), QStringList{"Tarnwick"});
    ASSERT_EQ(prompter.boxes.size(), 1);
    // The prompt names the running version in its caption and the listed version in its text; the
    // yes answer leads to closing.
    EXPECT_EQ(prompter.lastCaption(), "Update from Version 1.2.3");
    EXPECT_EQ(prompter.lastText(), "Version 1.2.4 is available.\r\nDo you wish to update?");
    EXPECT_EQ(closeRequests, 1);
    EXPECT_TRUE(TerminateRequested);
    EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "updater-argv.log"));
    // Nothing was downloaded but the list.
    for (const HttpRequestSeen &r : main.requests())
        EXPECT_EQ(r.path, "/Versions.txt");
}

TEST_F(ProgramUpdateTest, CheckerThatCannotStartSaysSo)
{
    // The checker is present but not executable, so starting it fails.
    writeProgramFile(QStringLiteral("BrenVersion.exe"), "#!/bin/sh\n", false);
    main.setRoute("/Versions.txt", Route(versionList(10204)));
    prompter.answers = {IDYES};
    CheckForProgramUpdate(context);
    // The first box is the update prompt; the second reports the failure.
    EXPECT_EQ(captions().value(1), "Failure: Update was unsuccessful");
    EXPECT_FALSE(TerminateRequested);
    EXPECT_EQ(closeRequests, 0);
    // After the failure the timer is back on and the program keeps running.
    EXPECT_TRUE(timer);
}

TEST_F(ProgramUpdateTest, WithoutCheckerOrUpdaterTheWebSiteIsOffered)
{
    main.setRoute("/Versions.txt", Route(versionList(10204)));
    prompter.answers = {IDYES};
    CheckForProgramUpdate(context);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastCaption(), "Update needed from Version 1.2.3");
    // With neither helper present, a yes answer opens the main host's site, asks the program to
    // close and reports leaving once.
    EXPECT_EQ(opened, QStringList{"http://" + main.authority()});
    EXPECT_EQ(closeRequests, 1);
    EXPECT_EQ(leaves, 1);

    // From the timer (which is off while it runs) nothing is asked.
    SetUp();
    main.setRoute("/Versions.txt", Route(versionList(10204)));
    timer = false;
    CheckForProgramUpdate(context);
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_F(ProgramUpdateTest, InstallLatestVersionStartsTheChecker)
{
    writeProgramFile(QStringLiteral("BrenVersion.exe"), ArgvLogger(QStringLiteral("checker-argv.log")), true);
    // In beta mode the checker receives the beta name.
    IsBetaVersion = true;
    prompter.answers = {IDYES};
    InstallLatestVersion(context);
    EXPECT_EQ(waitForLog(QStringLiteral("checker-argv.log")), QStringList{"TarnwickBeta"});
    EXPECT_EQ(prompter.lastCaption(), "Load current application version");
    EXPECT_EQ(closeRequests, 1);

    // Cleared so the second call starts as if no close was asked for; closeRequests is kept and
    // must stay 1.
    TerminateRequested = false;
    QFile::remove(ProgramFolder + "BrenVersion.exe");
    prompter.answers = {IDYES};
    InstallLatestVersion(context);
    // Without the checker the last box reports the failure, and no further close is asked for.
    EXPECT_EQ(captions().last(), "Failure: Update was unsuccessful");
    EXPECT_EQ(closeRequests, 1);
    IsBetaVersion = false;
}

} // namespace
