/*
 * Drives the download routines against two local HTTP servers, one as the target and one as a
 * forward proxy. It checks the files written, the requests each server saw, the progress bar
 * values and whether the proxy question was asked. DownloadTest::SetUp registers the routes and
 * resets the abort flag and the once-per-run proxy prompt, and TearDown clears them again.
 * ProxyEnvironment empties the proxy variables for a test and restores them after it.
 * ProxyPrompter records input-box captions. The manual proxy lives in an IniStore key that tests
 * set and read back.
 */
#include "common/InternetDownloads.h"

#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "platform/IniStore.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

// Both spellings of each name are listed because the tests expect the lower-case name to be read
// first and the upper-case one as a fallback.
constexpr const char *kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "no_proxy", "NO_PROXY"};

// The proxy variables of the environment: cleared for a test, put back after.
class ProxyEnvironment {
public:
    // Saves each variable before unsetting it; qgetenv gives a default-constructed (null) array
    // for an unset variable, which the destructor uses to tell unset from set-but-empty.
    ProxyEnvironment()
    {
        for (const char *name : kProxyVariables) {
            m_saved[name] = qgetenv(name);
            qunsetenv(name);
        }
    }
    // Puts back exactly what was there: variables that were unset are unset again, and the others
    // are restored to their saved bytes.
    ~ProxyEnvironment()
    {
        for (const auto &[name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name.c_str());
            else
                qputenv(name.c_str(), value);
        }
    }
    // Unsets the variables again without touching the saved values, so each table case starts from
    // none and the destructor still restores the originals.
    void clear()
    {
        for (const char *name : kProxyVariables)
            qunsetenv(name);
    }

private:
    std::map<std::string, QByteArray> m_saved;
};

// Also keeps the caption of every input box.
class ProxyPrompter : public RecordingPrompter {
public:
    // Captions in call order; tests expect it empty, or equal to the single "Proxy info", to prove
    // how often the question came.
    QStringList inputCaptions;
    bool inputBox(const QString &caption, const QString &prompt, QString &value,
                  bool masked) override
    {
        inputCaptions.append(caption);
        // Defers to the base so the answers queued in inputs still decide the result.
        return RecordingPrompter::inputBox(caption, prompt, value, masked);
    }
};

// A fixed seed gives the same bytes on every run, so the served body and the saved file compare
// byte for byte; seeds 1, 2 and 3 give the three different bodies.
QByteArray TestBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    // Left uninitialised because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// Returns an empty array when the file cannot be opened, so a missing target never equals a
// non-empty body.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A name no lookup can resolve: longer than the 255 octets DNS allows, so the
// resolver gives up on this machine and no query leaves it.
QString UnresolvableUrl(const QString &path)
{
    // Five labels of 60 'a' plus a dot make 305 characters, and with "invalid" the host is 312,
    // over the limit.
    return "http://" + (QString(60, 'a') + '.').repeated(5) + "invalid" + path;
}

QString ClosedPortUrl(const QString &path)
{
    // Uses a port the test server reports closed, so the connection is refused.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(LocalHttpServer::closedPort()).arg(path);
}

// Served with status 404 by the /missing route; the download still keeps it as the file, and
// FileHas404 is expected to find "404" in it.
const QByteArray kErrorPage = "<html><head><title>404 Not Found</title></head>\r\n"
                              "<body><h1>Not Found</h1></body></html>\r\n";

class DownloadTest : public ::testing::Test {
protected:
    // AbortRequested and the proxy prompt are program-wide, so they are reset in case an earlier
    // test left them set.
    void SetUp() override
    {
        AbortRequested = false;
        ResetProxyPrompt();
        ASSERT_TRUE(server.isListening());
        ASSERT_TRUE(proxy.isListening());
        // Both servers serve known.bin, so a request routed through the proxy also succeeds; the
        // other routes exist only on the target server.
        for (LocalHttpServer *s : {&server, &proxy})
            s->setRoute("/files/known.bin", HttpRoute{200, known});
        server.setRoute("/missing/setup.exe", HttpRoute{404, kErrorPage, "text/html"});
        HttpRoute slow;
        slow.body = slowBody;
        // 100 KiB in 1024-byte pieces 10 ms apart gives about a second of streaming, so the Abort
        // click made at 30 lands while the body is still arriving.
        slow.pieceSize = 1024;
        slow.pieceDelayMs = 10;
        server.setRoute("/slow.bin", slow);
        HttpRoute noLength;
        noLength.body = noLengthBody;
        // No Content-Length header, so only the expected size passed by the caller can scale the
        // bar.
        noLength.sendLength = false;
        server.setRoute("/nolength", noLength);
        target = folders.root() + "target.bin";
    }
    void TearDown() override
    {
        // Closes any progress form a test opened; the DeferredDelete flush then runs pending
        // deleteLater calls before the next test builds its own.
        CloseProgress();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AbortRequested = false;
        ResetProxyPrompt();
    }

    // An old, read-only target: it must be gone whatever the download does.
    void writeOldTarget()
    {
        folders.writeFile(target, "old content");
        // Owner read only, so the cases that expect no file show the old target is removed even
        // so.
        QFile::setPermissions(target, QFileDevice::ReadOwner);
    }
    static QString manualProxy()
    {
        // Reads back the address stored under ManualProxy; the tests expect host and port there,
        // never credentials.
        return IniStore::forKey("ManualProxy").readString("Proxy", "Address");
    }
    static void setManualProxy(const QString &address)
    {
        IniStore store = IniStore::forKey("ManualProxy");
        store.writeString("Proxy", "Address", address);
        // ASSERT here ends only this helper, but it still marks the test failed when the key file
        // cannot be saved.
        ASSERT_TRUE(store.save());
    }
    QString deadProxy() const
    {
        // A closed port in host:port form, used both as a dead system proxy and as a typed answer
        // that does not work.
        return QStringLiteral("127.0.0.1:%1").arg(LocalHttpServer::closedPort());
    }

    TestFolders folders;
    ProxyEnvironment environment;
    ProxyPrompter prompter;
    // 50 KiB, 100 KiB and 5000 bytes; 5000 is not a multiple of 1024, which the no-length case
    // relies on.
    const QByteArray known = TestBytes(50 * 1024, 1);
    const QByteArray slowBody = TestBytes(100 * 1024, 2);
    const QByteArray noLengthBody = TestBytes(5000, 3);
    LocalHttpServer server;
    LocalHttpServer proxy;  // stands in for a forward proxy
    QWidget window;         // the program's main window, where a test shows it
    QString target;
};

} // namespace

TEST_F(DownloadTest, DownloadsIntoTheFileWithProgressAndAbort)
{
    // The progress form is shown over the window; frmUpdating, which it sets, is read back for its
    // bar and warning label.
    window.show();
    ShowProgress(&window, "Checking for updates");
    ShowProgressBar(true);
    ShowAbortButton(true);
    SetProgressWarning("Check Firewall settings for target.bin");
    ASSERT_NE(frmUpdating, nullptr);
    QProgressBar *bar = frmUpdating->cxProgressBar;
    QLabel *warning = frmUpdating->lblWarn;

    // Body: the file equals the served bytes; NoFile: the target is gone; Prefix: a leading part
    // of the body stays after an abort.
    enum class Kept { Body, NoFile, Prefix };
    struct Case {
        const char *name;
        QString url;
        bool withBar;
        qint64 expectedSize;
        bool abortAt30;  // press Abort once the bar shows 30
        bool result;
        Kept kept;
        QByteArray body;
        std::vector<int> barValues;  // checked when given
    };
    std::vector<int> everyTwo;
    // With 50 KiB expected, each 1024-byte block moves the bar 1024/51200 = 2%, so fifty blocks
    // give 2, 4, ... 100.
    for (int v = 2; v <= 100; v += 2)
        everyTwo.push_back(v);
    // Traced: the error page is one short block, which counts as 1024 of 51200, so 2, then 100 at
    // the end. The slow case expects 10 KiB, so each block is 10%: 10, 20, 30, then Abort, then
    // 100. No length with 5000 expected gives 1024/5000 = 20.48 → 20, 40.96 → 41, 61.44 → 61,
    // 81.92 → 82, then 100. Expected size 0 shows only the final 100, and no bar records nothing.
    const std::vector<Case> cases = {
        {"known file", server.url("/files/known.bin"), true, 50 * 1024, false, true, Kept::Body,
         known, everyTwo},
        {"error page", server.url("/missing/setup.exe"), true, 50 * 1024, false, true, Kept::Body,
         kErrorPage, {2, 100}},
        {"refused port", ClosedPortUrl("/files/known.bin"), true, 50 * 1024, false, false,
         Kept::NoFile, {}, {}},
        {"not http", "file://" + QDir::rootPath() + "etc/hostname", true, 100, false, false,
         Kept::NoFile, {}, {}},
        {"abort while streaming", server.url("/slow.bin"), true, 10 * 1024, true, false,
         Kept::Prefix, slowBody, {10, 20, 30, 100}},
        {"expected size 0", server.url("/files/known.bin"), true, 0, false, true, Kept::Body, known,
         {100}},
        {"no bar", server.url("/files/known.bin"), false, 50 * 1024, false, true, Kept::Body,
         known, {}},
        // Every block counts as 1024 bytes: the fifth would be 102 and stops at 100.
        {"no length, small size", server.url("/nolength"), true, 5000, false, true, Kept::Body,
         noLengthBody, {20, 41, 61, 82, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the read-only old file, so the NoFile cases prove a failed
        // download deletes the old content.
        writeOldTarget();
        AbortRequested = false;
        // Reset to 0 so valueChanged fires even when a case's only value is 100, which the
        // previous case may have left on the bar.
        bar->setValue(0);
        // Shown again so the check after the call sees whether this download hid it.
        warning->show();
        // If a proxy question came, it would take this answer instead of blocking; the captions
        // check below is what catches it.
        prompter.inputs.push_back({true, proxy.authority()});  // never to be asked here
        std::vector<int> values;
        const QMetaObject::Connection recording =
            QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int v) {
                values.push_back(v);
                if (c.abortAt30 && v >= 30 && !AbortRequested)
                    QTest::mouseClick(frmUpdating->btnAbort, Qt::LeftButton);
            });

        EXPECT_EQ(DownloadUrlToFile(c.url, target, c.withBar ? bar : nullptr, warning,
                                    c.expectedSize),
                  c.result);
        // Disconnected so the next case's setValue(0) is not recorded here.
        QObject::disconnect(recording);

        const QByteArray saved = ReadAll(target);
        switch (c.kept) {
        case Kept::Body:
            EXPECT_EQ(saved, c.body);
            break;
        case Kept::NoFile:
            EXPECT_FALSE(QFileInfo::exists(target));
            break;
        case Kept::Prefix:
            EXPECT_GE(saved.size(), 3 * 1024);
            EXPECT_LT(saved.size(), c.body.size());
            EXPECT_TRUE(c.body.startsWith(saved));
            break;
        }
        EXPECT_EQ(values, c.barValues);
        for (int v : values)
            EXPECT_LE(v, 100);
        // The warning is expected hidden only when data arrived with a bar and a positive expected
        // size; no bar, size 0 and failed cases leave it shown, while the aborted case, which kept
        // data, hides it.
        const bool dataWithBar = c.withBar && c.expectedSize > 0 && c.kept != Kept::NoFile;
        EXPECT_EQ(warning->isHidden(), dataWithBar);
        EXPECT_TRUE(prompter.inputCaptions.isEmpty());
        // Drops the unused answer so it cannot serve a later case.
        prompter.inputs.clear();
    }
    EXPECT_TRUE(FileHas404(folders.writeFile("page.html", kErrorPage)));
    // With the environment cleared and no manual proxy stored, every request in the table went
    // straight to the server.
    EXPECT_TRUE(proxy.requests().isEmpty());
}

TEST_F(DownloadTest, RequestNamesTheProgramAndAsksTheServerItself)
{
    ASSERT_TRUE(DownloadUrl(server.url("/files/known.bin"), target));
    // One request only: the first attempt goes direct and is not repeated.
    ASSERT_EQ(server.requests().size(), 1);
    const HttpRequestSeen &r = server.requests().first();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/files/known.bin");
    // The User-Agent is expected to be the running executable's file name.
    EXPECT_EQ(r.header("User-Agent"),
              QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8());
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    // The file is asked for fresh and without content encoding, so the saved bytes can equal the
    // served ones.
    EXPECT_EQ(r.header("Accept-Encoding"), "identity");
}

TEST_F(DownloadTest, TargetThatCannotBeCreatedRaises)
{
    // A missing parent folder is not created: the call throws DownloadError rather than returning
    // false.
    EXPECT_THROW(DownloadUrl(server.url("/files/known.bin"), folders.root() + "no/such/dir/t.bin"),
                 DownloadError);
    const QString folderInTheWay = folders.root() + "folder.bin";
    ASSERT_TRUE(QDir().mkpath(folderInTheWay));
    EXPECT_THROW(DownloadUrl(server.url("/files/known.bin"), folderInTheWay), DownloadError);
    // The folder standing at the target name survives the failed call.
    EXPECT_TRUE(QFileInfo(folderInTheWay).isDir());
}

TEST_F(DownloadTest, SystemProxyOfTheEnvironmentCarriesTheFirstAttempt)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, QString>> variables;
        bool viaProxy;
    };
    // Wherever the dead proxy appears, the case expects the request to reach the server directly,
    // so that proxy was never chosen.
    const QString dead = "http://" + deadProxy();
    const std::vector<Case> cases = {
        {"http_proxy", {{"http_proxy", proxy.authority()}}, true},
        {"upper-case name only", {{"HTTP_PROXY", "http://" + proxy.authority() + "/"}}, true},
        {"lower-case name first", {{"http_proxy", proxy.authority()}, {"HTTP_PROXY", dead}}, true},
        {"https_proxy is not for http", {{"https_proxy", dead}}, false},
        {"no_proxy host goes direct",
         {{"http_proxy", dead}, {"no_proxy", "localhost, 127.0.0.1"}},
         false},
        {"no_proxy naming others", {{"http_proxy", proxy.authority()}, {"no_proxy", ".example.com"}},
         true},
        {"no_proxy *", {{"http_proxy", dead}, {"NO_PROXY", "*"}}, false},
        {"nothing set", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so variables from the previous row do not carry over.
        environment.clear();
        for (const auto &[name, value] : c.variables)
            qputenv(name, value.toUtf8());
        server.clearRequests();
        proxy.clearRequests();
        EXPECT_TRUE(DownloadUrl(server.url("/files/known.bin"), target));
        EXPECT_EQ(ReadAll(target), known);
        EXPECT_EQ(proxy.requests().size(), c.viaProxy ? 1 : 0);
        EXPECT_EQ(server.requests().size(), c.viaProxy ? 0 : 1);
        // Guarded so a missing proxy request fails only the count check above instead of calling
        // first() on an empty list.
        if (c.viaProxy && !proxy.requests().isEmpty()) {
            // A forward proxy receives the absolute URL as the request target, not just the path.
            EXPECT_EQ(proxy.requests().first().target,
                      server.url("/files/known.bin").toUtf8());
        }
    }
    EXPECT_TRUE(prompter.inputCaptions.isEmpty());
}

TEST_F(DownloadTest, DeadSystemProxyFallsBackToTheManualProxy)
{
    window.show();
    // The system proxy is on a closed port; the stored manual proxy is tried next without a
    // question, so the queued answer stays unused.
    qputenv("http_proxy", ("http://" + deadProxy()).toUtf8());
    setManualProxy(proxy.authority());
    prompter.inputs.push_back({true, proxy.authority()});

    EXPECT_TRUE(DownloadUrl(server.url("/files/known.bin"), target));
    EXPECT_EQ(ReadAll(target), known);
    EXPECT_EQ(proxy.requests().size(), 1);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(prompter.inputCaptions.isEmpty());
}

TEST_F(DownloadTest, ProxyCredentialsServeTheConnectionOnly)
{
    // The proxy refuses any request lacking these Basic credentials.
    proxy.requireProxyCredentials("u:secret");
    // "Basic " plus the base64 of user:password, the form the proxy compares.
    const QByteArray authorization = "Basic " + QByteArray("u:secret").toBase64();

    // Credentials in the variable's user part are expected in Proxy-Authorization.
    qputenv("http_proxy", ("http://u:secret@" + proxy.authority()).toUtf8());
    EXPECT_TRUE(DownloadUrl(server.url("/files/known.bin"), target));
    EXPECT_EQ(ReadAll(target), known);
    ASSERT_FALSE(proxy.requests().isEmpty());
    EXPECT_EQ(proxy.requests().last().header("Proxy-Authorization"), authorization);

    // A proxy asking for credentials counts as a proxy failure: the typed
    // answer brings them, and only host and port are kept.
    window.show();
    // No credentials this time, so the first request is refused and that counts as a proxy
    // failure.
    qputenv("http_proxy", proxy.authority().toUtf8());
    proxy.clearRequests();
    prompter.inputs.push_back({true, "http://u:secret@" + proxy.authority() + "/"});
    EXPECT_TRUE(DownloadUrl(server.url("/files/known.bin"), target));
    EXPECT_EQ(ReadAll(target), known);
    EXPECT_EQ(prompter.inputCaptions, QStringList{"Proxy info"});
    // The first request went without the header, and the retry after the typed answer carried it.
    EXPECT_EQ(proxy.requests().first().header("Proxy-Authorization"), "");
    EXPECT_EQ(proxy.requests().last().header("Proxy-Authorization"), authorization);
    EXPECT_EQ(manualProxy(), proxy.authority());
    // The saved key file must not hold the password, even as part of a longer line.
    EXPECT_FALSE(ReadAll(IniStore::keyFilePath("ManualProxy")).contains("secret"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(DownloadTest, UnknownHostAsksProxyInfoOnceAndKeepsAWorkingAnswer)
{
    window.show();
    // The host cannot be resolved, so the direct attempt fails at lookup and the proxy question
    // follows.
    const QString url = UnresolvableUrl("/files/known.bin");
    prompter.inputs.push_back({true, "u:secret@127.0.0.1:" + QString::number(proxy.port())});

    EXPECT_TRUE(DownloadUrl(url, target));
    EXPECT_EQ(ReadAll(target), known);
    EXPECT_EQ(prompter.inputCaptions, QStringList{"Proxy info"});
    ASSERT_EQ(prompter.inputPrompts.size(), 1);
    EXPECT_TRUE(prompter.inputPrompts.first().contains("proxy address and port"));
    EXPECT_EQ(manualProxy(), proxy.authority());
    EXPECT_FALSE(ReadAll(IniStore::keyFilePath("ManualProxy")).contains("secret"));
    ASSERT_EQ(proxy.requests().size(), 1);
    // The proxy receives the full unresolvable URL and serves it from its own route.
    EXPECT_EQ(proxy.requests().first().target, url.toUtf8());

    // The remembered proxy serves the next call without a question.
    EXPECT_TRUE(DownloadUrl(url, target));
    EXPECT_EQ(ReadAll(target), known);
    // The stored proxy served the second call: two proxy requests, still one caption.
    EXPECT_EQ(proxy.requests().size(), 2);
    EXPECT_EQ(prompter.inputCaptions.size(), 1);

    // Once that proxy is gone, a failing call asks nothing more in this run.
    setManualProxy(deadProxy());
    prompter.inputs.push_back({true, proxy.authority()});
    EXPECT_FALSE(DownloadUrl(url, target));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(prompter.inputCaptions.size(), 1);
}

TEST_F(DownloadTest, CancelledOrFailingProxyInfoStoresNothing)
{
    window.show();
    struct Case {
        const char *name;
        RecordingPrompter::Input answer;
    };
    const std::vector<Case> cases = {
        {"cancelled", {false, proxy.authority()}},
        {"proxy that does not answer", {true, deadProxy()}},
        {"empty answer", {true, ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case so each answer gets its one question.
        ResetProxyPrompt();
        prompter.inputCaptions.clear();
        writeOldTarget();
        prompter.inputs = {c.answer};
        EXPECT_FALSE(DownloadUrl(UnresolvableUrl("/files/known.bin"), target));
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(prompter.inputCaptions.size(), 1);
        // Neither a cancelled, a failing nor an empty answer is saved.
        EXPECT_TRUE(manualProxy().isEmpty());

        // Asked once per run: a working answer would not be asked for now.
        prompter.inputs = {{true, proxy.authority()}};
        EXPECT_FALSE(DownloadUrl(UnresolvableUrl("/files/known.bin"), target));
        EXPECT_EQ(prompter.inputCaptions.size(), 1);
    }
    // The cancelled case named the live proxy, but cancelling meant it was never contacted.
    EXPECT_TRUE(proxy.requests().isEmpty());
}

TEST_F(DownloadTest, NoProxyInfoWithoutAWindow)
{
    // No visible top-level window: the download must fail without asking, even with an answer
    // queued.
    for (QWidget *w : QApplication::topLevelWidgets())
        ASSERT_FALSE(w->isVisible()) << w->metaObject()->className();
    prompter.inputs.push_back({true, proxy.authority()});
    EXPECT_FALSE(DownloadUrl(UnresolvableUrl("/files/known.bin"), target));
    EXPECT_TRUE(prompter.inputCaptions.isEmpty());
    EXPECT_TRUE(manualProxy().isEmpty());
}

TEST_F(DownloadTest, TlsCertificateErrorsAreNeverIgnored)
{
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        GTEST_SKIP() << "openssl is not installed: the TLS test cannot make its certificate";
    const QString key = folders.root() + "key.pem";
    const QString certificate = folders.root() + "cert.pem";
    QProcess make;
    make.start(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                         key, "-out", certificate});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const QSslCertificate cert(ReadAll(certificate), QSsl::Pem);
    ASSERT_FALSE(cert.isNull());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(cert);
    tls.setPrivateKey(QSslKey(ReadAll(key), QSsl::Ec, QSsl::Pem));
    // Given the TLS configuration, the local server answers https.
    LocalHttpServer secure(&tls);
    ASSERT_TRUE(secure.isListening());
    secure.setRoute("/files/known.bin", HttpRoute{200, known});

    window.show();
    writeOldTarget();
    prompter.inputs.push_back({true, proxy.authority()});
    // The untrusted certificate ends the download: a handshake starts, no request is read, the old
    // target is deleted and no proxy question comes.
    EXPECT_FALSE(DownloadUrl(secure.url("/files/known.bin"), target));
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_GE(secure.handshakesStarted(), 1);
    EXPECT_TRUE(secure.requests().isEmpty());
    EXPECT_TRUE(prompter.inputCaptions.isEmpty());

    // The same server once its certificate is trusted: https itself works.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(cert);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const bool trusted = DownloadUrl(secure.url("/files/known.bin"), target);
    // Restored right after the call and before the checks, so a failing expectation cannot leave
    // the certificate trusted for later tests.
    QSslConfiguration::setDefaultConfiguration(saved);
    EXPECT_TRUE(trusted);
    EXPECT_EQ(ReadAll(target), known);
}

TEST_F(DownloadTest, ContentLengthAskedWithHostAgent)
{
    EXPECT_EQ(UrlContentLength(server.url("/files/known.bin")), 50 * 1024);
    ASSERT_EQ(server.requests().size(), 1);
    // The length is asked with HEAD and the "Host Agent" User-Agent, not the executable's name.
    EXPECT_EQ(server.requests().first().method, "HEAD");
    EXPECT_EQ(server.requests().first().header("User-Agent"), "Host Agent");

    try {
        // A response without Content-Length throws rather than returning -1.
        UrlContentLength(server.url("/nolength"));
        ADD_FAILURE() << "a response without a length must raise";
    } catch (const DownloadError &e) {
        EXPECT_STREQ(e.what(), "The requested header was not found");
    }

    window.show();
    prompter.inputs.push_back({true, proxy.authority()});
    // Connection, lookup and parse failures all return -1 without a proxy question, even with a
    // window shown and an answer queued.
    EXPECT_EQ(UrlContentLength(ClosedPortUrl("/files/known.bin")), -1);
    EXPECT_EQ(UrlContentLength(UnresolvableUrl("/files/known.bin")), -1);
    EXPECT_EQ(UrlContentLength("not a url"), -1);
    EXPECT_TRUE(prompter.inputCaptions.isEmpty());
}

TEST_F(DownloadTest, DeleteUrlFileAsksForTheDeletionAndAnswersFalse)
{
    // False is expected even though the DELETE reached the server.
    EXPECT_FALSE(DeleteUrlFile(server.url("/Quillo/PDF/J1234.PDF")));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().method, "DELETE");
    EXPECT_EQ(server.requests().first().path, "/Quillo/PDF/J1234.PDF");
    EXPECT_EQ(server.requests().first().header("User-Agent"), "Host Agent");

    // Failures to connect or resolve return false and do not throw.
    EXPECT_NO_THROW(EXPECT_FALSE(DeleteUrlFile(ClosedPortUrl("/Quillo/PDF/J1234.PDF"))));
    EXPECT_NO_THROW(EXPECT_FALSE(DeleteUrlFile(UnresolvableUrl("/Quillo/PDF/J1234.PDF"))));
}

TEST_F(DownloadTest, ReadSystemProxyTakesHostAndPortFromTheEnvironment)
{
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> variables;
        const char *scheme;
        bool result;
        const char *host;
        int port;
    };
    // Port 80 when it is missing or not a number; https URLs read https_proxy and never fall back
    // to http_proxy.
    const std::vector<Case> cases = {
        {"host and port", {{"http_proxy", "proxy:8080"}}, "http", true, "proxy", 8080},
        {"scheme and slash", {{"http_proxy", "http://proxy:3128/"}}, "http", true, "proxy", 3128},
        {"credentials", {{"http_proxy", "http://u:p@proxy:3128"}}, "http", true, "proxy", 3128},
        {"no port", {{"http_proxy", "proxy"}}, "http", true, "proxy", 80},
        {"port not a number", {{"http_proxy", "proxy:abc"}}, "http", true, "proxy", 80},
        {"upper-case name only", {{"HTTP_PROXY", "upper:81"}}, "http", true, "upper", 81},
        {"lower-case name first", {{"http_proxy", "lower:82"}, {"HTTP_PROXY", "upper:81"}}, "http",
         true, "lower", 82},
        {"https URL", {{"http_proxy", "plain:80"}, {"https_proxy", "secure:8443"}}, "https", true,
         "secure", 8443},
        {"https URL, upper-case", {{"HTTPS_PROXY", "https://secure:8443"}}, "https", true,
         "secure", 8443},
        {"http URL ignores https_proxy", {{"https_proxy", "secure:8443"}}, "http", false, "", 0},
        {"nothing named", {}, "http", false, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        environment.clear();
        for (const auto &[name, value] : c.variables)
            qputenv(name, value);
        // Starts as "unchanged" with enabled true, so the false cases show enabled is cleared;
        // host and port are compared only when a proxy was found.
        QString host = "unchanged";
        int port = 0;
        bool enabled = true;
        EXPECT_EQ(ReadSystemProxy(host, port, enabled, c.scheme), c.result);
        EXPECT_EQ(enabled, c.result);
        if (c.result) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    environment.clear();
    qputenv("http_proxy", "proxy:8080");
    QString host;
    int port = 0;
    bool enabled = false;
    // With no scheme given, http_proxy is the variable read.
    EXPECT_TRUE(ReadSystemProxy(host, port, enabled));  // http by default
    EXPECT_EQ(host, "proxy");
}

TEST(UrlFileName, TextAfterTheLastSlashOrColon)
{
    struct Case { const char *url; const char *name; };
    // Text after the last '/' or ':', so a bare port is returned as the name and a trailing slash
    // gives an empty name.
    const Case cases[] = {
        {"http://update.example.com/files/setup.exe", "setup.exe"},
        {"http://update.example.com/files/", ""},
        {"setup.exe", "setup.exe"},
        {"C:setup.exe", "setup.exe"},
        {"http://host:8080", "8080"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UrlFileName(c.url), c.name) << c.url;
}

TEST(DownloadedFileChecks, VersionListAndNotFoundPage)
{
    TestFolders folders;
    struct Case {
        const char *name;
        QByteArray content;
        bool versionList;
        bool has404;
    };
    // 65534 'x' then "404" puts the digits at bytes 65534 to 65536, straddling the 64 KiB mark.
    QByteArray acrossChunks(64 * 1024 - 2, 'x');
    acrossChunks += "404";
    // Only the first line decides a version list: "[Version]" and "[ZipVersion]" match and so does
    // "[Zip", but lower case and a blank first line do not; "404" counts on any line.
    const std::vector<Case> cases = {
        {"version list", "[Version]\r\nTarnwick=3.1.14\r\n", true, false},
        {"part of the heading", "[Zip\n", true, false},
        {"zip heading", "[ZipVersion]\nBrenMatl=12\n", true, false},
        {"lower case", "[version]\n", false, false},
        {"HTML error page", kErrorPage, false, true},
        {"404 on a later line", "first\nsecond 404\n", false, true},
        {"404 across a chunk border", acrossChunks, false, true},
        {"empty file", "", false, false},
        {"blank first line", "\r\n[Version]\r\n", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folders.writeFile("check.txt", c.content);
        EXPECT_EQ(IsVersionListFile(file), c.versionList);
        EXPECT_EQ(FileHas404(file), c.has404);
    }
    const QString missing = folders.root() + "missing.txt";
    EXPECT_FALSE(IsVersionListFile(missing));
    EXPECT_FALSE(FileHas404(missing));

    // A file that exists but whose reading fails (even for root).
    const QString unreadable = QStringLiteral("/proc/self/mem");
    ASSERT_TRUE(QFileInfo(unreadable).isFile());
    EXPECT_THROW(IsVersionListFile(unreadable), DownloadError);
    EXPECT_FALSE(FileHas404(unreadable));
}
