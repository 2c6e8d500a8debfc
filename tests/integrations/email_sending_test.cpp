// Sending a file by mail to the local SMTP test server: each kind of server
// (implicit TLS, STARTTLS with login, plain, the relay), checked on the
// message as received; and the failures, each leaving errorLog.xml beside
// Error.Log without the password.
#include "integrations/EmailSending.h"

#include "common/ErrorLog.h"
#include "common/ProgramGlobals.h"
#include "common/SecretTexts.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

namespace {

// An unreadable file gives an empty object, which load() takes to mean the test server is not
// running.
QJsonObject ReadJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A missing file reads as empty, so an absent error log counts as holding no text.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The listeners the fixture started.
struct SmtpTestServer {
    // Read from listeners.json in the server's state folder: listener names mapped to ports, plus
    // the account, password, certificate and messages folder.
    QJsonObject info;
    bool load() { info = ReadJson(QStringLiteral(TARNWICK_SMTP_STATE) + "/listeners.json"); return !info.isEmpty(); }
    // A listener missing from the file gives port 0.
    int port(const char *listener) const { return info.value(listener).toInt(); }
    QString password() const { return info.value("password").toString(); }
    QString account() const { return info.value("account").toString(); }
    QString certificate() const { return info.value("certificate").toString(); }
    // The received messages with this subject.
    QList<QJsonObject> messages(const QString &subject) const
    {
        QList<QJsonObject> out;
        const QDir dir(info.value("messages").toString());
        // Every stored message is scanned and matched on its Subject header; the unique subjects
        // keep cases and runs apart.
        for (const QString &name : dir.entryList({"*.json"}, QDir::Files)) {
            const QJsonObject m = ReadJson(dir.filePath(name));
            if (m.value("headers").toObject().value("Subject").toString() == subject)
                out << m;
        }
        return out;
    }
};

// Each entry is a [name, address] array, joined as "name <address>" so it can be compared as one
// string.
QStringList Pairs(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &p : v.toArray())
        out << p.toArray().at(0).toString() + " <" + p.toArray().at(1).toString() + ">";
    return out;
}

QStringList Strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &s : v.toArray())
        out << s.toString();
    return out;
}

// Every byte value, so that a wrong transfer encoding shows.
QByteArray PdfBytes()
{
    // A header, then 40 rounds of all 256 byte values (10240 bytes), then a trailer; the decoded
    // attachment must match these bytes exactly.
    QByteArray b("%PDF-1.4\n");
    for (int round = 0; round < 40; ++round)
        for (int i = 0; i < 256; ++i)
            b += char(i);
    b += "\n%%EOF\n";
    return b;
}

class EmailSendingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops the test early when listeners.json is missing or empty, instead of failing on
        // every connection.
        ASSERT_TRUE(server.load()) << "the SMTP test server is not running: run this test through ctest, "
                                      "whose fixture starts it";
        ProgramFolder = folders.programFolder();
        QDir().mkpath(ProgramFolder);
        // Trusts the test server's CA with a 20-second timeout; individual cases rewrite Site.ini
        // as they need.
        writeSite(server.certificate(), 20);
        attachment = folders.writeFile(folders.dataFolder() + "Tally Report.pdf", PdfBytes());
        // Port texts keep their meaning and reach the listeners.
        connectTo = {":465:127.0.0.1:" + QString::number(server.port("tls")),
                     ":587:127.0.0.1:" + QString::number(server.port("starttls")),
                     ":2525:127.0.0.1:" + QString::number(server.port("plain")),
                     ":2626:127.0.0.1:" + QString::number(server.port("offers")),
                     ":2727:127.0.0.1:" + QString::number(server.port("plainauth")),
                     ":25:127.0.0.1:" + QString::number(server.port("plain"))};
        // Installed for each test and cleared in TearDown; a test that adds a mapping passes the
        // whole list again.
        SetSmtpConnectToForTests(connectTo);
        // Removes a log left by an earlier test, so each test sees only the entries it caused.
        QFile::remove(EmailErrorLogPath());
    }
    void TearDown() override
    {
        SetSmtpConnectToForTests({});
        ForgetSecretTexts();
        ProgramFolder.clear();
    }
    // Builds the [Mail] section; writeSite("ca.pem", 2) gives
    // "[Mail]\nTimeoutSeconds=2\nCaFile=ca.pem\n", with any extra lines placed before CaFile and
    // CaFile left out when no file is given.
    void writeSite(const QString &caFile, int timeoutSeconds, const QByteArray &more = {})
    {
        QByteArray site = "[Mail]\nTimeoutSeconds=" + QByteArray::number(timeoutSeconds) + "\n" + more;
        if (!caFile.isEmpty())
            site += "CaFile=" + caFile.toUtf8() + "\n";
        folders.writeFile(ProgramFolder + "Site.ini", site);
    }
    EmailSettings settings() const
    {
        EmailSettings e;
        e.EmailName = QStringLiteral("Zo\u00eb Keller");
        e.EmailAddress = "zoe.keller@example.com";
        e.EmailSendTo = "first@example.com";
        e.EmailSendToCC = "second@example.com";
        e.EmailSendToCC2 = "third@example.com";
        e.EmailSendToChecked = true;
        e.EmailSendToCCChecked = true;
        e.EmailSendToCC2Checked = false;
        e.DefaultSmtpHost = "127.0.0.1";
        e.DefaultSmtpPort = "25";
        return e;
    }
    // The non-ASCII letter exercises header encoding, and the fresh UUID keeps messages from other
    // cases and runs from matching.
    static QString uniqueSubject(const QString &what)
    {
        return QStringLiteral("Tally f\u00fcr ") + what + " " + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    SmtpTestServer server;
    TestFolders folders;
    QString attachment;
    QStringList connectTo;
};

TEST_F(EmailSendingTest, EachKindOfServerGetsTheMessageIntact)
{
    // portAfter is what EmailSMTPPort holds after sending, so the empty-port case shows that "25"
    // is written back.
    struct Case {
        const char *name;
        bool custom;
        QString host, port;
        bool ssl, login;
        bool checks[3];
        const char *listener;
        QStringList recipients;
        QString portAfter;
    };
    const QStringList firstTwo{"first@example.com", "second@example.com"};
    const Case cases[] = {
        {"SSL on 465: implicit TLS", true, "localhost", "465", true, true, {true, true, false}, "tls", firstTwo, "465"},
        {"SSL on 587: STARTTLS", true, "localhost", "587", true, true, {true, true, false}, "starttls", firstTwo, "587"},
        {"SSL off: plain", true, "127.0.0.1", "2525", false, false, {true, true, false}, "plain", firstTwo, "2525"},
        // Login and SSL of an own server without host are not used for the relay.
        {"own server without host: the relay", true, "", "587", true, true, {true, true, false}, "plain", firstTwo, "587"},
        {"empty port: 25", true, "127.0.0.1", "", false, false, {true, true, false}, "plain", firstTwo, "25"},
        {"only the third recipient", false, "", "25", false, false, {false, false, true}, "plain", {"third@example.com"}, "25"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EmailSettings e = settings();
        e.EmailSMTPUseCustom = c.custom;
        e.EmailSMTPHost = c.host;
        e.EmailSMTPPort = c.port;
        e.EmailSMTPSSL = c.ssl;
        e.EmailSMTPAuthorization = c.login;
        // Account and password are set in every case; whether they are used depends on login and
        // on the listener reached.
        e.EmailSMTPAuthAccount = server.account();
        e.EmailSMTPAuthPassword = server.password();
        e.EmailSendToChecked = c.checks[0];
        e.EmailSendToCCChecked = c.checks[1];
        e.EmailSendToCC2Checked = c.checks[2];
        const QString subject = uniqueSubject(c.name);
        // On failure, the error log is printed to explain why.
        ASSERT_TRUE(SendEmailWithAttachment(e, subject, "Tally attached.\r\nSecond line", attachment))
            << ReadAll(EmailErrorLogPath()).toStdString();
        EXPECT_EQ(e.EmailSMTPPort, c.portAfter);

        const QList<QJsonObject> got = server.messages(subject);
        ASSERT_EQ(got.size(), 1);
        const QJsonObject m = got.first();
        EXPECT_EQ(m.value("listener").toString(), c.listener);
        // A login is expected only when the case logs in and the message did not reach the plain
        // listener; the relay case asks for login but arrives without one.
        EXPECT_EQ(m.value("login").toString(), QString(c.login && c.listener != QString("plain") ? "mailer" : ""));
        EXPECT_EQ(m.value("mail_from").toString(), "zoe.keller@example.com");
        EXPECT_EQ(Strings(m.value("rcpt_tos")), c.recipients);
        QStringList toNames;
        for (const QString &r : c.recipients)
            toNames << r + " <" + r + ">";
        EXPECT_EQ(Pairs(m.value("to")), toNames);
        const QStringList sender{QStringLiteral("Zo\u00eb Keller <zoe.keller@example.com>")};
        EXPECT_EQ(Pairs(m.value("from")), sender);
        EXPECT_EQ(Pairs(m.value("reply_to")), sender);
        const QJsonObject headers = m.value("headers").toObject();
        EXPECT_FALSE(headers.value("Date").toString().isEmpty());
        // The Message-ID is built on the sender's domain.
        EXPECT_TRUE(headers.value("Message-ID").toString().endsWith("@example.com>"));
        // Line ends are normalised and trailing newlines dropped, so the check does not depend on
        // how the server stores the body; the text must end with a blank line, the sender's name
        // and address.
        QString body = m.value("body").toString().replace("\r\n", "\n");
        while (body.endsWith('\n'))
            body.chop(1);
        EXPECT_TRUE(body.endsWith(QStringLiteral("Tally attached.\nSecond line\n\nZo\u00eb Keller\nzoe.keller@example.com")))
            << body.toStdString();
        const QJsonArray files = m.value("attachments").toArray();
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files[0].toObject().value("filename").toString(), "Tally Report.pdf");
        // The encoding name is compared in lower case so that "BASE64" also passes.
        EXPECT_EQ(files[0].toObject().value("encoding").toString().toLower(), "base64");
        EXPECT_EQ(QByteArray::fromBase64(files[0].toObject().value("data").toString().toLatin1()), PdfBytes());
    }
    // No case failed, so no error log may have been written.
    EXPECT_FALSE(QFileInfo::exists(EmailErrorLogPath()));
}

TEST_F(EmailSendingTest, FailuresSendNothingAndLogWithoutThePassword)
{
    // It accepts TCP connections but never speaks, so a client waiting on it can only give up
    // through its timeout.
    QTcpServer silent;   // takes connections and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    SetSmtpConnectToForTests(connectTo + QStringList{":2600:127.0.0.1:" + QString::number(silent.serverPort())});

    // logged is a fragment expected in errorLog.xml; trustServer false puts the other CA in
    // Site.ini, and timeoutSeconds is 2 for the silent server to keep that case short.
    struct Case {
        const char *name;
        QString port;
        bool ssl;
        QString password;
        QString recipient;
        bool trustServer;
        int timeoutSeconds;
        const char *logged;   // in errorLog.xml
    };
    // Only the silent-server case uses this password, and no exchange happens there; the log must
    // still not contain it.
    const QString refusedPw = "Unused-pw-90417";
    const Case cases[] = {
        {"wrong password", "465", true, "Wrong-pw-31337", "first@example.com", true, 20, "<error code=\"67\""},
        {"refused recipient", "2626", false, server.password(), "refused@example.com", true, 20, "<serverReply>550<"},
        {"certificate of an unknown CA", "465", true, server.password(), "first@example.com", false, 20, "certificate"},
        {"no STARTTLS offered", "2525", true, server.password(), "first@example.com", true, 20, "STARTTLS"},
        {"a server that never answers", "2600", false, refusedPw, "first@example.com", true, 2, "<error code=\"28\""},
    };
    // Another throwaway CA: trusted, but not the one that signed the server's.
    const TestCertificate other = MakeTestCertificate(folders.root() + "other-ca");
    ASSERT_TRUE(other.ok()) << other.error.toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(EmailErrorLogPath());
        // Trusting the wrong CA makes the TLS handshake fail on the server's certificate.
        writeSite(c.trustServer ? server.certificate() : other.certificate, c.timeoutSeconds);
        EmailSettings e = settings();
        e.EmailSMTPUseCustom = true;
        e.EmailSMTPHost = "localhost";
        e.EmailSMTPPort = c.port;
        e.EmailSMTPSSL = c.ssl;
        e.EmailSMTPAuthorization = true;
        e.EmailSMTPAuthAccount = server.account();
        e.EmailSMTPAuthPassword = c.password;
        e.EmailSendTo = c.recipient;
        // Only the first recipient stays checked, so the case's own recipient is the one tried.
        e.EmailSendToCCChecked = false;
        const QString subject = uniqueSubject(c.name);
        EXPECT_FALSE(SendEmailWithAttachment(e, subject, "body", attachment));
        EXPECT_TRUE(server.messages(subject).isEmpty());
        const QString log = QString::fromUtf8(ReadAll(EmailErrorLogPath()));
        ASSERT_FALSE(log.isEmpty()) << "no " << EmailErrorLogPath().toStdString();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        // Neither the case's password nor the server's real one may appear in the log.
        EXPECT_FALSE(log.contains(c.password)) << log.toStdString();
        EXPECT_FALSE(log.contains(server.password()));
    }
    // Beside Error.Log, never in the working folder.
    EXPECT_EQ(QFileInfo(EmailErrorLogPath()).dir(), QFileInfo(ErrorLogPath()).dir());
    // The log file's name must not appear in the current folder either.
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(EmailErrorLogFileName)));
}

// A login never crosses the network in the clear unless the site allows it;
// without a login STARTTLS is used where the server offers it. "SSL" off.
TEST_F(EmailSendingTest, LoginNeedsTlsUnlessTheSiteAllowsPlain)
{
    // An empty listener means the send is refused and nothing arrives; starttls is what the server
    // records for the session.
    struct Case {
        const char *name;
        QString port;
        bool login;
        QByteArray site;          // more [Mail] lines
        const char *listener;     // empty: refused, nothing sent
        bool starttls;
    };
    // A login is refused only when the server offers no STARTTLS and the site does not allow plain
    // login; without a login, STARTTLS is still used whenever offered.
    const Case cases[] = {
        {"login, server offers STARTTLS", "2626", true, "", "offers", true},
        {"login, server without TLS", "2727", true, "", "", false},
        {"login, server without TLS, site allows plain", "2727", true, "AllowPlainLogin=1\n", "plainauth", false},
        {"login, server offers STARTTLS, site allows plain", "2626", true, "AllowPlainLogin=1\n", "offers", true},
        {"no login, server offers STARTTLS", "2626", false, "", "offers", true},
        {"no login, server without TLS", "2525", false, "", "plain", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(EmailErrorLogPath());
        writeSite(server.certificate(), 20, c.site);
        EmailSettings e = settings();
        e.EmailSMTPUseCustom = true;
        e.EmailSMTPHost = "localhost";
        e.EmailSMTPPort = c.port;
        e.EmailSMTPSSL = false;
        e.EmailSMTPAuthorization = c.login;
        e.EmailSMTPAuthAccount = server.account();
        e.EmailSMTPAuthPassword = server.password();
        const QString subject = uniqueSubject(c.name);
        QString why;
        const bool sent = SendEmailWithAttachment(e, subject, "body", attachment, &why);
        const QList<QJsonObject> got = server.messages(subject);
        // The refusal must explain itself, naming the site setting that would allow it, without
        // showing the password in the reason or in the log.
        if (QByteArray(c.listener).isEmpty()) {
            EXPECT_FALSE(sent);
            EXPECT_TRUE(got.isEmpty());
            EXPECT_TRUE(why.contains("the password is not sent without it")) << why.toStdString();
            EXPECT_TRUE(why.contains("AllowPlainLogin=1")) << why.toStdString();
            EXPECT_FALSE(why.contains(server.password()));
            EXPECT_FALSE(ReadAll(EmailErrorLogPath()).contains(server.password().toUtf8()));
            continue;
        }
        ASSERT_TRUE(sent) << why.toStdString();
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].value("listener").toString(), c.listener);
        EXPECT_EQ(got[0].value("starttls").toBool(), c.starttls);
        EXPECT_EQ(got[0].value("login").toString(), QString(c.login ? "mailer" : ""));
    }
}

// The site's relay is read at each sending, and a failure says why.
TEST_F(EmailSendingTest, SiteRelayIsReadAtEachSendingAndAFailureSaysWhy)
{
    EmailSettings e = settings();
    // The settings still carry a stale relay, so the send must use SmtpHost from Site.ini, read at
    // send time.
    e.DefaultSmtpHost = "stale.invalid";   // what the start read
    writeSite(server.certificate(), 20, "SmtpHost=127.0.0.1\nSmtpPort=2626\n");
    const QString first = uniqueSubject("relay read now");
    QString why;
    ASSERT_TRUE(SendEmailWithAttachment(e, first, "body", attachment, &why)) << why.toStdString();
    ASSERT_EQ(server.messages(first).size(), 1);
    EXPECT_EQ(server.messages(first)[0].value("listener").toString(), "offers");

    // The relay moved to a port where nothing listens: the reason is the
    // mail library's message.
    QTcpServer gone;
    // Opening a listener and closing it again yields a local port where nothing now listens.
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = gone.serverPort();
    gone.close();
    SetSmtpConnectToForTests(connectTo + QStringList{":2800:127.0.0.1:" + QString::number(closed)});
    writeSite(server.certificate(), 20, "SmtpHost=127.0.0.1\nSmtpPort=2800\n");
    const QString second = uniqueSubject("relay gone");
    EXPECT_FALSE(SendEmailWithAttachment(e, second, "body", attachment, &why));
    // The reason handed back mentions the failed connection.
    EXPECT_TRUE(why.contains("connect", Qt::CaseInsensitive)) << why.toStdString();
    EXPECT_TRUE(server.messages(second).isEmpty());
}

TEST_F(EmailSendingTest, BadParametersFailBeforeAnythingIsSent)
{
    struct Case {
        const char *name;
        // spoil changes the settings or the attachment path before sending; reason is expected in
        // the error log.
        std::function<void(EmailSettings &, QString &)> spoil;
        const char *reason;
    };
    const Case cases[] = {
        {"no recipient", [](EmailSettings &e, QString &) { e.EmailSendToChecked = e.EmailSendToCCChecked = false; },
         "No recipient"},
        {"no sender", [](EmailSettings &e, QString &) { e.EmailAddress = "  "; }, "No sender address"},
        {"missing file", [](EmailSettings &, QString &file) { file += ".gone"; }, "cannot be read"},
        {"sender with a line break", [](EmailSettings &e, QString &) { e.EmailAddress = "a@b.com\r\nRCPT TO:<x@y>"; },
         "sender address holds"},
        {"recipient with <", [](EmailSettings &e, QString &) { e.EmailSendToCC = "x@y.com> <evil@z.com"; },
         "recipient address holds"},
        {"relay not set", [](EmailSettings &e, QString &) { e.DefaultSmtpHost.clear(); }, "No SMTP server"},
        {"host with a path", [](EmailSettings &e, QString &) {
             e.EmailSMTPUseCustom = true;
             e.EmailSMTPHost = "evil.example/x";
         }, "not valid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(EmailErrorLogPath());
        EmailSettings e = settings();
        QString file = attachment;
        c.spoil(e, file);
        const QString subject = uniqueSubject(c.name);
        EXPECT_FALSE(SendEmailWithAttachment(e, subject, "body", file));
        EXPECT_TRUE(server.messages(subject).isEmpty());
        // Even though nothing is sent, each rejection is written to the error log with its reason.
        EXPECT_TRUE(QString::fromUtf8(ReadAll(EmailErrorLogPath())).contains(c.reason));
    }
}

TEST(MailHeaders, LineBreaksGoAndOtherTextIsEncoded)
{
    // Line breaks are dropped rather than encoded, so the text joins up on one line and cannot
    // start a new header.
    EXPECT_EQ(MailHeaderText("Tally\r\nBcc: x@y.com"), "TallyBcc: x@y.com");
    // A display name is quoted with its quotes escaped, an empty name gives the bare address in
    // angle brackets, and line breaks in a name are removed.
    EXPECT_EQ(MailAddressHeader("Ann \"A\" Lee", "ann@x.com"), "\"Ann \\\"A\\\" Lee\" <ann@x.com>");
    EXPECT_EQ(MailAddressHeader("", "ann@x.com"), "<ann@x.com>");
    EXPECT_EQ(MailAddressHeader("a\r\nb", "ann@x.com"), "\"ab\" <ann@x.com>");

    // A long text with characters of two and four bytes: every word short,
    // no character split, and the words give the text back.
    const QString text = QString("\u00c5ngstr\u00f6m ").repeated(8) + QString::fromUtf8("\xF0\x9F\x93\x84 end");
    const QString header = MailHeaderText(text);
    QByteArray decoded;
    for (const QString &word : header.split(' ')) {
        // Every encoded word is at most 75 characters.
        EXPECT_LE(word.size(), 75);
        ASSERT_TRUE(word.startsWith("=?UTF-8?B?") && word.endsWith("?=")) << word.toStdString();
        // Strips the 10-character "=?UTF-8?B?" prefix and the 2-character "?=" suffix before
        // decoding the base64.
        const QByteArray part = QByteArray::fromBase64(word.mid(10, word.size() - 12).toLatin1());
        // If a multi-byte character were split across words, the part would not survive a UTF-8
        // round trip.
        EXPECT_TRUE(QString::fromUtf8(part).toUtf8() == part) << "a character was split";
        decoded += part;
    }
    // The decoded parts, joined, give back the original text.
    EXPECT_EQ(QString::fromUtf8(decoded), text);
}

} // namespace
