// The label service client against a scripted HTTPS stand-in.
#include "common/ErrorLog.h"
#include "common/ProgramGlobals.h"
#include "integrations/Quillo.h"
#include "common/DateTexts.h"
#include "tests/support/FakeLabelService.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Drives the label service client functions against a FakeLabelService that listens on HTTPS with
// certificates made once for the suite, and checks both what each call sends and what it leaves in
// the shared globals. Each test's SetUp points ProgramFolder at fresh folders and writes a
// Site.ini with host, key, time-out and CA file. It also resets QuilloRequestOk,
// QuilloTransportFailed, QuilloLastResponse and the other globals the client writes, so a test
// sees only its own calls. Table-driven tests run each operation and each border case with one
// route and one call per row. Further tests cover number texts, unreadable answers that throw
// QuilloAnswerError, network failures that only set flags, configuration errors, where the key may
// go, and the caller's event loop during a request.
const QByteArray kApiKey = "5d0c7a1e-2b3f-4c6d-9e8f-a0b1c2d3e4f5";

// Returns the whole file, or an empty array when it can't be opened for reading; the caller gets
// no error in either case.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds the server side of the handshake from a generated PEM certificate and its elliptic-curve
// key, with VerifyNone so the server never asks the client for a certificate. Whether the client
// accepts this server depends only on which certificate Site.ini names as CaFile.
QSslConfiguration ServerTls(const TestCertificate &certificate)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(ReadAll(certificate.certificate), QSsl::Pem));
    tls.setPrivateKey(QSslKey(ReadAll(certificate.key), QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

// Certificates live for the whole suite in static members, while folders and the FakeLabelService
// are made anew for each test, so routes and recorded requests never carry over between tests.
class QuilloClientTest : public ::testing::Test {
protected:
    // trusted is the certificate that writeSite names as CaFile and that the normal service
    // presents; stranger is made the same way but never named, so a server presenting it fails the
    // client's verification.
    static void SetUpTestSuite()
    {
        certificates = std::make_unique<QTemporaryDir>();
        trusted = MakeTestCertificate(certificates->path() + "/trusted");
        stranger = MakeTestCertificate(certificates->path() + "/stranger");
    }
    // Deleting the temporary directory removes both certificate files; trusted and stranger keep
    // paths that no longer exist after this.
    static void TearDownTestSuite() { certificates.reset(); }

    // A fatal failure in SetUp skips the test body, so a failed certificate build or an unopened
    // port is reported here rather than as a later, unrelated failure.
    void SetUp() override
    {
        ASSERT_TRUE(trusted.ok()) << trusted.error.toStdString();
        ASSERT_TRUE(stranger.ok()) << stranger.error.toStdString();
        // The client reads Site.ini from the program folder, so this must be set before writeSite
        // and before any call.
        ProgramFolder = folders.programFolder();
        service = std::make_unique<FakeLabelService>(ServerTls(trusted));
        ASSERT_TRUE(service->isListening());
        writeSite(service->host());
        // Each global the client writes starts from a known value; QuilloLastResponse gets
        // "before" so a test can tell an untouched value from one a call wrote.
        SuppressErrorReports = false;
        QuilloRequestOk = false;
        QuilloTransportFailed = false;
        QuilloLastResponse = "before";
        QuilloLastJson.clear();
        QuilloOrgAdmins.clear();
        QuilloOrgAdminIds.clear();
    }

    // Rewrites Site.ini whole, so every call replaces host, key and time-out together, and CaFile
    // always names the trusted certificate. An empty host or key is written as an empty value,
    // which the unconfigured-service tests depend on.
    void writeSite(const QString &host, const QByteArray &key = kApiKey, int timeoutSeconds = 10)
    {
        folders.writeFile("program/Site.ini", "[Quillo]\nHost=" + host.toUtf8() + "\nApiKey=" + key
                                                  + "\nTimeoutSeconds=" + QByteArray::number(timeoutSeconds)
                                                  + "\nCaFile=" + trusted.certificate.toUtf8() + "\n");
    }

    // Every file under the test's folders except the site file the test wrote.
    QStringList filesHoldingKey() const
    {
        QStringList found;
        // Hidden files and every subfolder are searched, so anything written anywhere under the
        // root is caught.
        QDirIterator it(folders.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Site.ini has to hold the key, so it is skipped; a hit in any other file means the
            // key was written out.
            if (path.endsWith("/Site.ini"))
                continue;
            if (ReadAll(path).contains(kApiKey))
                found << path;
        }
        return found;
    }

    static inline std::unique_ptr<QTemporaryDir> certificates;
    static inline TestCertificate trusted;
    static inline TestCertificate stranger;
    TestFolders folders;
    std::unique_ptr<FakeLabelService> service;
};

// Results as one text so one table covers every operation.
QString Flag(bool b) { return b ? "True" : "False"; }

// One row per client operation: the route the service answers, the call to make, and what that
// call must send, return and keep. call wraps each operation so every result compares as text.
struct OperationCase {
    const char *name;
    QByteArray method;
    QByteArray path;
    QByteArray answer;
    std::function<QString()> call;
    QByteArray sent;     // request body; empty for none
    // Expected return of call; boolean operations go through Flag first.
    QString result;
    bool stored;         // answer kept in QuilloLastResponse
};

// Every operation sends exactly one request carrying the API key and a JSON content type, whatever
// its method, and leaves the failure and suppression flags clear.
TEST_F(QuilloClientTest, EachOperationSendsItsRequestAndReadsItsResult)
{
    const QList<OperationCase> cases{
        {"GetOrganization", "GET", "/v1/organizations", R"({"id":"org-1","admins":["u1","u2"]})",
         [] { return GetOrganization(); }, "", "org-1", true},
        {"FindUserIdByEmail", "GET", "/v1/users/ann@x.com", R"({"uuid":"u-7"})",
         [] { return FindUserIdByEmail("Ann@X.com"); }, "", "u-7", true},
        {"GetUserEmail", "GET", "/v1/users/u-7", R"({"email":"ann@x.com"})",
         [] { return GetUserEmail("u-7"); }, "", "ann@x.com", true},
        {"AddLabelAttachment", "POST", "/v1/bits/L1/attachments", R"({"result":"att-9","ok":10})",
         [] { return AddLabelAttachment("L1", "Plan \"A\"", "QUJD"); },
         R"({"type":"DOCUMENT","title":"Plan \"A\"","file":"QUJD"})", "att-9", true},
        {"GetLabel", "GET", "/v1/bits/L1", R"({"name":"B1","latitude":51.5})",
         [] { return GetLabel("L1"); }, "", R"({"name":"B1","latitude":51.5})", false},
        {"CreateProject", "POST", "/v1/projects", R"({"id":"p-1"})",
         [] {
             // CreateProject copies QuilloOrgAdmins into its body as it stands, so it is set
             // inside the call; the expected body carries the same array text.
             QuilloOrgAdmins = R"(["u1","u2"])";
             return CreateProject("Job 12");
         },
         R"({"name":"Job 12","privateLabels":false,"membersCanInvite":true,"admins":["u1","u2"]})", "p-1", true},
        {"GetProjects", "GET", "/v1/projects", R"([{"id":"p-1","name":"Job 12"}])",
         [] { return GetProjects(); }, "", R"([{"id":"p-1","name":"Job 12"}])", true},
        {"GetProject", "GET", "/v1/projects/p-1", R"({"members":["/users/u1"]})",
         [] { return GetProject("p-1"); }, "", R"({"members":["/users/u1"]})", false},
        {"DeleteLabel", "DELETE", "/v1/bits/L1", "whatever it says", [] { return Flag(DeleteLabel("L1")); }, "",
         "True", false},
        {"DeleteProject", "DELETE", "/v1/projects/p-1", "", [] { return Flag(DeleteProject("p-1")); }, "", "True",
         false},
        {"GetProjectLabelIds", "GET", "/v1/projects/p-1/bits", R"([{"id":"L1"},{"id":"L2"}])",
         [] {
             // "stale" is seeded so the expected "2:L1,L2" proves the list is replaced rather than
             // appended to.
             QStringList ids{"stale"};
             const int count = GetProjectLabelIds("p-1", ids);
             return QString::number(count) + ":" + ids.join(',');
         },
         "", "2:L1,L2", true},
        {"GetLatestLabelScan", "GET", "/v1/bits/L1/logs",
         R"([{"time":5,"loggerName":"a"},{"time":9,"loggerName":"b"},{"time":7,"loggerName":"c"}])",
         [] {
             // Seeds the call must overwrite; of the answer's times 5, 9 and 7 the largest, 9,
             // wins and brings its logger b.
             qint64 time = -1;
             QString logger = "stale";
             GetLatestLabelScan("L1", time, logger);
             return QString::number(time) + " " + logger;
         },
         "", "9 b", false},
        {"DeleteLabelAttachment", "DELETE", "/v1/bits/L1/attachments/att-9", "{}",
         [] { return Flag(DeleteLabelAttachment("L1", "att-9")); }, "", "True", false},
    };
    for (const OperationCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Only this row's request may be recorded, because the check below wants exactly one.
        service->clearRequests();
        service->setRoute(c.method, c.path, FakeRoute{200, c.answer});
        // Both globals start at "before" so rows with stored false, or with no body, prove the
        // call left them alone.
        QuilloLastResponse = "before";
        QuilloLastJson = "before";
        EXPECT_EQ(c.call(), c.result);
        EXPECT_TRUE(QuilloRequestOk);
        EXPECT_FALSE(QuilloTransportFailed);
        EXPECT_FALSE(SuppressErrorReports);
        EXPECT_EQ(QuilloLastResponse, c.stored ? QString::fromUtf8(c.answer) : QString("before"));
        // QuilloLastJson takes the body of a POST; for the GET and DELETE rows it must stay
        // untouched.
        EXPECT_EQ(QuilloLastJson, c.sent.isEmpty() ? QString("before") : QString::fromUtf8(c.sent));
        const QList<FakeRequest> seen = service->requests();
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].header("x-api-key"), kApiKey);
        EXPECT_EQ(seen[0].header("content-type"), "application/json");
        EXPECT_EQ(seen[0].body, c.sent);
        // POST bodies go with a content-length equal to the body size and no chunked
        // transfer-encoding.
        if (c.method == "POST") {
            EXPECT_EQ(seen[0].header("content-length"), QByteArray::number(c.sent.size()));
            EXPECT_TRUE(seen[0].header("transfer-encoding").isEmpty());
        }
    }
    // GetOrganization also keeps the administrators.
    service->setRoute("GET", "/v1/organizations", FakeRoute{200, R"({"id":"org-1","admins":["u1","u2"]})"});
    // The organization answer also fills QuilloOrgAdmins with the admins array as JSON text and
    // QuilloOrgAdminIds with the parsed ids.
    EXPECT_EQ(GetOrganization(), "org-1");
    EXPECT_EQ(QuilloOrgAdmins, R"(["u1","u2"])");
    EXPECT_EQ(QuilloOrgAdminIds, QStringList({"u1", "u2"}));
}

// Like OperationCase, but ok gives the expected QuilloRequestOk, so failing answers and refused
// ids fit in the same table.
struct EdgeCase {
    const char *name;
    QByteArray method;
    QByteArray path;  // empty: no request may be sent
    FakeRoute route;
    std::function<QString()> call;
    QString result;
    bool ok;
};

// Border cases, one row each; the helpers seed stale values so every row shows what the call
// wrote, failures included.
TEST_F(QuilloClientTest, EdgeCasesAndNumberRules)
{
    // Seeds -1 and "stale"; rows expecting "0|" show the call resets both when no scan counts and
    // after an HTTP error.
    const auto scan = [](const QString &lid) {
        qint64 time = -1;
        QString logger = "stale";
        GetLatestLabelScan(lid, time, logger);
        return QString::number(time) + "|" + logger;
    };
    // Seeds "stale" so "0:" and "-1:" prove the list is emptied both for a project without labels
    // and on failure, where -1 is the count.
    const auto labelIds = [](const QString &pid) {
        QStringList ids{"stale"};
        const int count = GetProjectLabelIds(pid, ids);
        return QString::number(count) + ":" + ids.join(',');
    };
    // Only ASCII letters of an e-mail are lowered; a non-ASCII letter keeps its case and goes out
    // as percent-encoded UTF-8, and / ? # are encoded so the address stays one path segment.
    // Attachment answers are read between the first 11 and last 10 characters: 26 characters of
    // the earlier answer leave att-9, 21 leave nothing, 22 leave the twelfth, X. Tied largest scan
    // times keep the first, times at or below 0 never count, and a time above 2147483647 stays
    // whole. Ids ".", ".." and empty are refused unsent.
    const QList<EdgeCase> cases{
        {"upper-case e-mail", "GET", "/v1/users/ann@x.com", {200, R"({"uuid":"u1"})"},
         [] { return FindUserIdByEmail("Ann@X.com"); }, "u1", true},
        {"accented letters kept", "GET", "/v1/users/%C3%89va@x.com", {200, R"({"uuid":"u2"})"},
         [] { return FindUserIdByEmail(QString::fromUtf8("\xC3\x89va@X.com")); }, "u2", true},
        {"e-mail with / ? # is one segment", "GET", "/v1/users/a%2Fb%3Fc%23d@x.com", {200, R"({"uuid":"u3"})"},
         [] { return FindUserIdByEmail("a/b?c#d@x.com"); }, "u3", true},
        {"member missing", "GET", "/v1/users/u9", {200, R"({"name":"n"})"}, [] { return GetUserEmail("u9"); }, "",
         true},
        {"attachment answer of 21 characters", "POST", "/v1/bits/L1/attachments", {200, "123456789012345678901"},
         [] { return AddLabelAttachment("L1", "t", "f"); }, "", true},
        {"attachment answer of 22 characters", "POST", "/v1/bits/L1/attachments", {200, "12345678901X1234567890"},
         [] { return AddLabelAttachment("L1", "t", "f"); }, "X", true},
        {"attachment empty answer", "POST", "/v1/bits/L1/attachments", {200, ""},
         [] { return AddLabelAttachment("L1", "t", "f"); }, "", true},
        {"project without labels", "GET", "/v1/projects/p1/bits", {200, "[]"}, [=] { return labelIds("p1"); },
         "0:", true},
        {"label ids after HTTP 500", "GET", "/v1/projects/p1/bits", {500, "oops"}, [=] { return labelIds("p1"); },
         "-1:", false},
        {"no scans", "GET", "/v1/bits/L1/logs", {200, "[]"}, [=] { return scan("L1"); }, "0|", true},
        {"equal largest times: the first wins", "GET", "/v1/bits/L1/logs",
         {200, R"([{"time":3,"loggerName":"a"},{"time":7,"loggerName":"first"},{"time":7,"loggerName":"second"}])"},
         [=] { return scan("L1"); }, "7|first", true},
        {"times at or below 0 never count", "GET", "/v1/bits/L1/logs",
         {200, R"([{"time":-5,"loggerName":"neg"},{"time":0,"loggerName":"zero"}])"}, [=] { return scan("L1"); },
         "0|", true},
        {"a time past 2038 stays whole", "GET", "/v1/bits/L1/logs",
         {200, R"([{"time":1700000000,"loggerName":"x"},{"time":4102444800,"loggerName":"y"}])"},
         [=] { return scan("L1"); }, "4102444800|y", true},
        {"scans after HTTP 404", "GET", "/v1/bits/L1/logs", {404, "{}"}, [=] { return scan("L1"); }, "0|", false},
        {"integer id stays whole", "GET", "/v1/users/u5", {200, R"({"email":1700000000})"},
         [] { return GetUserEmail("u5"); }, "1700000000", true},
        {"coordinate keeps its digits", "GET", "/v1/users/u6", {200, R"({"email":-0.000012})"},
         [] { return GetUserEmail("u6"); }, "-0.000012", true},
        {"id ..", "", "", {}, [] { return GetLabel(".."); }, "", false},
        {"id .", "", "", {}, [] { return Flag(DeleteProject(".")); }, "False", false},
        {"empty id", "", "", {}, [] { return GetUserEmail(""); }, "", false},
        {"empty attachment id", "", "", {}, [] { return Flag(DeleteLabelAttachment("L1", "")); }, "False", false},
        {"delete after HTTP 500", "DELETE", "/v1/bits/L1", {500, ""}, [] { return Flag(DeleteLabel("L1")); },
         "False", false},
    };
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Routes and requests are cleared per row; rows with an empty path set no route, and their
        // request list must then stay empty.
        service->clearRoutes();
        service->clearRequests();
        if (!c.path.isEmpty())
            service->setRoute(c.method, c.path, c.route);
        QuilloLastResponse = "before";
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(QuilloRequestOk, c.ok);
        EXPECT_FALSE(QuilloTransportFailed);
        EXPECT_FALSE(SuppressErrorReports);
        // A failed call must not overwrite QuilloLastResponse, not even with an error body such as
        // "oops".
        if (!c.ok) {
            EXPECT_EQ(QuilloLastResponse, "before");
        }
        const QList<FakeRequest> seen = service->requests();
        if (c.path.isEmpty()) {
            EXPECT_TRUE(seen.isEmpty());
        } else {
            ASSERT_EQ(seen.size(), 1);
            EXPECT_EQ(seen[0].method, c.method);
            EXPECT_EQ(seen[0].path, c.path);
        }
    }
}

// QuilloValueText turns a JSON value into text without losing digits: 9007199254740993 is 2^53+1,
// which a double can't hold exactly, and 1e-7 comes out in fixed notation as 0.0000001. null and a
// missing key give empty text, a boolean its JSON word, and an array its compact JSON.
TEST_F(QuilloClientTest, ValueTextsOfJsonNumbers)
{
    const QJsonObject o = QJsonDocument::fromJson(
                              R"({"t":1700000000,"big":9007199254740993,"lat":-0.000012,"small":1e-7,"x":51.5,)"
                              R"("b":true,"n":null,"a":["u1",2]})")
                              .object();
    EXPECT_EQ(QuilloValueText(o["t"]), "1700000000");
    EXPECT_EQ(QuilloValueText(o["big"]), "9007199254740993");
    EXPECT_EQ(QuilloValueText(o["lat"]), "-0.000012");
    EXPECT_EQ(QuilloValueText(o["small"]), "0.0000001");
    EXPECT_EQ(QuilloValueText(o["x"]), "51.5");
    EXPECT_EQ(QuilloValueText(o["b"]), "true");
    EXPECT_EQ(QuilloValueText(o["n"]), "");
    EXPECT_EQ(QuilloValueText(o["missing"]), "");
    EXPECT_EQ(QuilloValueText(o["a"]), R"(["u1",2])");

    // JsonStringArray keeps only the string members of the named array, so 3 is dropped; empty
    // text empties the list and unparsable text throws QuilloAnswerError.
    QStringList items{"stale"};
    JsonStringArray(R"({"admins":["u1",3,"u2"],"other":["z"]})", "admins", items);
    EXPECT_EQ(items, QStringList({"u1", "u2"}));
    JsonStringArray("", "admins", items);
    EXPECT_TRUE(items.isEmpty());
    EXPECT_THROW(JsonStringArray("{broken", "admins", items), QuilloAnswerError);
}

// An answer of the wrong shape throws QuilloAnswerError: unparsable text, an object where the
// label list wants an array, and numbers where the scans want objects. After each throw
// SuppressErrorReports is back at the value it had before the call.
TEST_F(QuilloClientTest, UnreadableAnswersRaiseWithReportsRestored)
{
    service->setRoute("GET", "/v1/organizations", FakeRoute{200, "{not json"});
    service->setRoute("GET", "/v1/projects/p1/bits", FakeRoute{200, R"({"id":"L1"})"});
    service->setRoute("GET", "/v1/bits/L1/logs", FakeRoute{200, R"([1,2])"});
    EXPECT_THROW(GetOrganization(), QuilloAnswerError);
    EXPECT_FALSE(SuppressErrorReports);
    QStringList ids;
    EXPECT_THROW(GetProjectLabelIds("p1", ids), QuilloAnswerError);
    EXPECT_FALSE(SuppressErrorReports);
    qint64 time = 0;
    QString logger;
    EXPECT_THROW(GetLatestLabelScan("L1", time, logger), QuilloAnswerError);
    // A caller that already silenced reports keeps them silenced.
    SuppressErrorReports = true;
    EXPECT_THROW(GetOrganization(), QuilloAnswerError);
    EXPECT_TRUE(SuppressErrorReports);
    SuppressErrorReports = false;
}

// Transport failures give each operation's failure value and set QuilloTransportFailed and
// QuilloServiceProblem instead of throwing.
TEST_F(QuilloClientTest, NetworkFailuresGiveFailureResultsNotExceptions)
{
    // A silent server: abandoned after the time-out.
    writeSite(service->host(), kApiKey, 1);
    // The route answers after 4000 ms, longer than the 1-second time-out just written, so the
    // client gives up first and the problem text names that time-out.
    service->setRoute("GET", "/v1/organizations", FakeRoute{200, R"({"id":"late"})", 4000});
    EXPECT_EQ(GetOrganization(), "");
    EXPECT_FALSE(QuilloRequestOk);
    EXPECT_TRUE(QuilloTransportFailed);
    EXPECT_EQ(QuilloLastResponse, "before");
    EXPECT_EQ(QuilloServiceProblem, "The Quillo label service at " + service->host()
                                        + " could not be reached: no answer within 1 seconds.");

    // Any HTTP answer clears the flag.
    service->setRoute("GET", "/v1/projects", FakeRoute{503, ""});
    // A 503 is still an HTTP answer: the request fails, but the transport flag and the problem
    // text are cleared.
    EXPECT_EQ(GetProjects(), "");
    EXPECT_FALSE(QuilloRequestOk);
    EXPECT_FALSE(QuilloTransportFailed);
    EXPECT_EQ(QuilloServiceProblem, "");

    // A closed port.
    quint16 closedPort = 0;
    {
        // Port 0 lets the system pick a free port; the server closes at the end of this block,
        // leaving that port with nothing listening, so the connect is refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    writeSite(QString("127.0.0.1:%1").arg(closedPort));
    EXPECT_FALSE(DeleteProject("p1"));
    EXPECT_FALSE(QuilloRequestOk);
    EXPECT_TRUE(QuilloTransportFailed);
    EXPECT_EQ(QuilloServiceProblem, QString("The Quillo label service at 127.0.0.1:%1 could not be reached: "
                                            "Connection refused.").arg(closedPort));

    // A certificate from a CA the client does not know.
    FakeLabelService impostor(ServerTls(stranger));
    ASSERT_TRUE(impostor.isListening());
    impostor.setRoute("GET", "/v1/projects", FakeRoute{200, "[]"});
    writeSite(impostor.host());
    QStringList ids{"stale"};
    // -1 with an emptied list is the failure result of GetProjectLabelIds.
    EXPECT_EQ(GetProjectLabelIds("p1", ids), -1);
    EXPECT_TRUE(ids.isEmpty());
    EXPECT_FALSE(QuilloRequestOk);
    EXPECT_TRUE(QuilloTransportFailed);
    EXPECT_TRUE(impostor.requests().isEmpty());
    EXPECT_FALSE(SuppressErrorReports);
}

// A site file without the service's host or key: every operation says which
// key is missing, and nothing is sent.
TEST_F(QuilloClientTest, AnUnconfiguredServiceNamesTheMissingKey)
{
    struct Case {
        QString host;
        QByteArray key;
        QString problem;
    };
    const Case cases[] = {
        {"", kApiKey, "The Quillo label service is not configured: Site.ini [Quillo] Host is empty."},
        {service->host(), "", "The Quillo label service is not configured: Site.ini [Quillo] ApiKey is empty."},
        {"bad host/x", kApiKey, "The Quillo label service is not configured: Site.ini [Quillo] Host is no host name."},
    };
    // The problem is checked again after a second operation, showing each call reports the same
    // text; a host with a slash or a space is "no host name".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.problem.toStdString());
        writeSite(c.host, c.key);
        EXPECT_EQ(GetProjects(), "");
        EXPECT_FALSE(QuilloRequestOk);
        EXPECT_EQ(QuilloServiceProblem, c.problem);
        EXPECT_EQ(FindUserIdByEmail("a@example.com"), "");
        EXPECT_EQ(QuilloServiceProblem, c.problem);
    }
    // Checked once after the loop: none of the cases may have sent anything.
    EXPECT_TRUE(service->requests().isEmpty());
}

// A 302 to another HTTPS server is not followed: the request fails without a transport failure and
// the second server records nothing, so the key reaches only the configured host.
TEST_F(QuilloClientTest, KeyGoesOnlyToTheConfiguredHost)
{
    FakeLabelService elsewhere(ServerTls(trusted));
    ASSERT_TRUE(elsewhere.isListening());
    elsewhere.setRoute("GET", "/v1/projects", FakeRoute{200, "[]"});
    service->setRoute("GET", "/v1/projects",
                      FakeRoute{302, "", 0, "https://" + elsewhere.host().toUtf8() + "/v1/projects"});
    EXPECT_EQ(GetProjects(), "");
    EXPECT_FALSE(QuilloRequestOk);
    EXPECT_FALSE(QuilloTransportFailed);
    EXPECT_EQ(QuilloLastResponse, "before");
    EXPECT_EQ(service->requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // No host, no key or a host with a path in it: nothing is sent.
    service->clearRequests();
    // A host with a path or a user part is refused like an empty host or key, before any request.
    for (const auto &[host, key] : QList<QPair<QString, QByteArray>>{
             {"", kApiKey}, {service->host(), ""}, {service->host() + "/evil", kApiKey},
             {"user@" + service->host(), kApiKey}}) {
        SCOPED_TRACE(host.toStdString());
        writeSite(host, key);
        EXPECT_EQ(GetUserEmail("u1"), "");
        EXPECT_FALSE(QuilloRequestOk);
    }
    EXPECT_TRUE(service->requests().isEmpty());

    // Nothing the program wrote during the failures holds the key.
    writeSite(service->host(), kApiKey, 1);
    // An unparsable answer makes GetOrganization throw; afterwards neither stored text nor any
    // written file may contain the key.
    service->setRoute("GET", "/v1/organizations", FakeRoute{200, "{bad"});
    EXPECT_THROW(GetOrganization(), QuilloAnswerError);
    EXPECT_FALSE(QuilloLastResponse.contains(QString::fromUtf8(kApiKey)));
    EXPECT_FALSE(QuilloLastJson.contains(QString::fromUtf8(kApiKey)));
    // filesHoldingKey runs a second time only to list the offending files in the failure message.
    EXPECT_TRUE(filesHoldingKey().isEmpty()) << filesHoldingKey().join(", ").toStdString();
}

// The route delays 300 ms; a zero-time timer queued before the call must not fire during it,
// showing the client doesn't run the caller's event loop while it waits, and processEvents
// afterwards shows the timer was still pending.
TEST_F(QuilloClientTest, NothingOfTheCallersThreadRunsDuringARequest)
{
    service->setRoute("GET", "/v1/projects/p1", FakeRoute{200, R"({"members":[]})", 300});
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    EXPECT_EQ(GetProject("p1"), R"({"members":[]})");
    EXPECT_FALSE(timerRan);
    QCoreApplication::processEvents();
    EXPECT_TRUE(timerRan);
}

// GreatCircleKm gives 0 for equal points. The 180-degree case fixes the result at half a circle of
// diameter 12745.6 km; with that radius, 6372.8, one degree of latitude is 6372.8 × π / 180 ≈
// 111.23 km, within 0.05 of 111.2.
TEST(QuilloHelpers, GreatCircleAndUnixTime)
{
    EXPECT_DOUBLE_EQ(GreatCircleKm(52.1, 4.3, 52.1, 4.3), 0.0);
    EXPECT_NEAR(GreatCircleKm(10.0, 20.0, 11.0, 20.0), 111.2, 0.05);
    EXPECT_NEAR(GreatCircleKm(0.0, 0.0, 0.0, 180.0), 12745.6 * M_PI / 2, 1e-6);
    EXPECT_DOUBLE_EQ(UnixTimeToLocal(0), UtcToLocal(25569.0));
    // UnixTimeToLocal(0) equals UtcToLocal(25569.0) and 86400 seconds add exactly 1.0, so results
    // count days; 4102444800 is above 2147483647, the largest signed 32-bit value, and 4102444800
    // / 86400 = 47482 days.
    EXPECT_DOUBLE_EQ(UnixTimeToLocal(86400) - UnixTimeToLocal(0), 1.0);
    // Past the end of 32-bit seconds.
    EXPECT_DOUBLE_EQ(UnixTimeToLocal(4102444800LL) - UnixTimeToLocal(0), 47482.0);
}

} // namespace
