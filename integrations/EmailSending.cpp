/*
 * Sends one e-mail with one attached file over SMTP through libcurl, using the settings the
 * parameters window edits. SendEmailWithAttachment refreshes the relay from the site file, picks a
 * route with EmailSmtpRoute, checks host, port, sender, recipients and the file, then builds a
 * Transfer of byte arrays holding headers, body, attachment and TLS options.
 * RunTransferWithoutFreezing runs RunTransfer on a worker thread while the main thread spins a
 * local event loop. On failure the Outcome goes to an XML error log beside the error log, and a
 * reason scrubbed of secrets goes to the caller. A process-wide list of connect-to entries, set by
 * SetSmtpConnectToForTests, is copied into each transfer.
 */
#include "integrations/EmailSending.h"

#include "common/ErrorLog.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "common/SecretScrubbing.h"
#include "common/SecretTexts.h"
#include "common/SiteSettings.h"
#include "common/TextParsers.h"
#include "platform/OwnedTemporaries.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <QXmlStreamWriter>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

// Used only to report a failed write of the e-mail error log.
Q_LOGGING_CATEGORY(lcEmailSending, "tarnwick.email")

const QString CRLF = QStringLiteral("\r\n");
// The system's certificate folder: always trusted besides the site's CaFile.
const char *const kSystemCaPath = "/etc/ssl/certs";

// Created on first use and copied into each Transfer, so a change affects only sendings that start
// afterwards.
QStringList &ConnectToEntries()
{
    static QStringList entries;
    return entries;
}

// libcurl's global setup runs once per process; a concurrent first call waits until it is done.
// SendEmailWithAttachment calls this before each transfer.
void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only printable ASCII (0x20 to 0x7E) counts as plain; a tab or any other control character makes
// the text encoded. Empty text is plain.
bool IsPlainAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

// Without CR and LF, header text cannot start a new header line.
QString WithoutLineBreaks(const QString &text)
{
    QString out = text;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    return out;
}

// Encoded words of at most 75 characters, never splitting a character.
QString EncodedWords(const QString &text)
{
    constexpr int kMaxBytes = 45;  // 60 base64 characters in a 72-character word
    QStringList words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken as one character, so its four UTF-8 bytes never split across
        // two words.
        const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, len).toUtf8();
        // At most 45 bytes per word: base64 makes 60 characters, plus 10 for the prefix and 2 for
        // the suffix gives 72. Example: 23 two-byte characters give one word of 22 (44 bytes) and
        // one of 1.
        if (chunk.size() + bytes.size() > kMaxBytes) {
            words << QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(chunk.toBase64()) + QStringLiteral("?=");
            chunk.clear();
        }
        chunk += bytes;
        i += len;
    }
    // Empty text still gives one word with an empty payload.
    if (!chunk.isEmpty() || words.isEmpty())
        words << QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(chunk.toBase64()) + QStringLiteral("?=");
    return words.join(QLatin1Char(' '));
}

// Addresses are wrapped in angle brackets in the envelope and the headers, so a bracket or line
// break could change them.
bool UnsafeAddress(const QString &address)
{
    static const QRegularExpression bad(QStringLiteral("[\\r\\n<>]"));
    return address.contains(bad);
}

// Names written into the error log's security attribute.
QString SecurityName(SmtpSecurity s)
{
    switch (s) {
    case SmtpSecurity::StartTlsIfOffered: return QStringLiteral("STARTTLS when offered");
    case SmtpSecurity::StartTls: return QStringLiteral("STARTTLS");
    case SmtpSecurity::ImplicitTls: return QStringLiteral("TLS");
    }
    return QString();
}

// What one transfer needs, copied for the worker thread.
struct Transfer {
    SmtpRoute route;
    QString password;
    QByteArray sender;
    QList<QByteArray> recipients;
    QList<QByteArray> headers;
    QByteArray body;
    QByteArray attachment;
    QByteArray attachmentName;
    QByteArray attachmentType;
    QByteArray caFile;
    // Each entry is passed to libcurl's CONNECT_TO, which sends a connection for one host and port
    // to another.
    QList<QByteArray> connectTo;
    // Overwritten from the site file before each sending.
    long timeoutSeconds = 60;
};

struct Outcome {
    bool sent = false;
    int curlCode = 0;
    QString curlError;
    // The last SMTP reply code libcurl saw; 0 when none was read.
    long serverReply = 0;
    QString reason;
};

// One deleter for the three libcurl types, picked by overload, for use in unique_ptr.
struct CurlFree {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
    void operator()(curl_mime *m) const { curl_mime_free(m); }
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

curl_slist *Append(curl_slist *list, const QByteArray &item)
{
    // libcurl answers NULL when it cannot append; the throw reaches the std::exception handler in
    // SendEmailWithAttachment.
    curl_slist *next = curl_slist_append(list, item.constData());
    if (!next)
        throw std::bad_alloc();
    return next;
}

Outcome RunTransfer(const Transfer &t)
{
    Outcome out;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        out.reason = QStringLiteral("The mail library could not be started.");
        return out;
    }
    CURL *c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, CurlFree> rcpt, headers, connectTo;
    for (const QByteArray &r : t.recipients)
        rcpt.reset(Append(rcpt.release(), r));
    for (const QByteArray &h : t.headers)
        headers.reset(Append(headers.release(), h));
    for (const QByteArray &e : t.connectTo)
        connectTo.reset(Append(connectTo.release(), e));

    std::unique_ptr<curl_mime, CurlFree> mime(curl_mime_init(c));
    // Two parts: the text as quoted-printable UTF-8 and the file as base64; libcurl assembles the
    // multipart message from them.
    curl_mimepart *text = curl_mime_addpart(mime.get());
    curl_mime_data(text, t.body.constData(), size_t(t.body.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    curl_mimepart *file = curl_mime_addpart(mime.get());
    curl_mime_data(file, t.attachment.constData(), size_t(t.attachment.size()));
    curl_mime_filename(file, t.attachmentName.constData());
    curl_mime_type(file, t.attachmentType.constData());
    curl_mime_encoder(file, "base64");

    // Implicit TLS uses the smtps scheme; every other mode uses smtp and leaves TLS to STARTTLS
    // through USE_SSL.
    const bool tls = t.route.security == SmtpSecurity::ImplicitTls;
    QString host = t.route.host;
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QByteArray url = ((tls ? QStringLiteral("smtps://") : QStringLiteral("smtp://")) + host + QLatin1Char(':')
                            + QString::number(t.route.port))
                               .toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Restricts the transfer to the two mail schemes.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its timeouts, as code on a worker thread needs.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // One value bounds both the connection and the whole transfer.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, t.timeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, t.timeoutSeconds);
    // A required TLS is never dropped: STARTTLS that the server does not
    // offer ends the sending before anything is sent.
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     t.route.security == SmtpSecurity::StartTlsIfOffered ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
    // The peer's certificate and host name are checked against the system folder and, when the
    // site sets one, its CaFile.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CAPATH, kSystemCaPath);
    if (!t.caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, t.caFile.constData());
    if (connectTo)
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
    // Declared outside the login branch so the buffers still exist when the transfer runs.
    QByteArray account, password;
    if (t.route.login) {
        account = t.route.account.toUtf8();
        password = t.password.toUtf8();
        curl_easy_setopt(c, CURLOPT_USERNAME, account.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        // Forces the LOGIN mechanism for authentication.
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, t.sender.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    // libcurl takes the mail headers through its HTTPHEADER option as well.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    // Blocks until the message is sent, refused or timed out.
    const CURLcode code = curl_easy_perform(c);
    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    // Zeroes this local copy of the password once the transfer is over.
    password.fill('\0');
    out.sent = code == CURLE_OK;
    out.curlCode = int(code);
    out.serverReply = reply;
    if (!out.sent) {
        out.curlError = QString::fromUtf8(errorBuffer);
        // The error buffer can stay empty; the code's generic text takes its place.
        if (out.curlError.isEmpty())
            out.curlError = QString::fromUtf8(curl_easy_strerror(code));
        out.reason = QStringLiteral("The message was not sent.");
        // A refused STARTTLS with a login gets a reason that names the site setting allowing a
        // plain login.
        if (code == CURLE_USE_SSL_FAILED && t.route.login)
            out.reason = QStringLiteral("The mail server offers no TLS (STARTTLS), and the password is not sent "
                                        "without it. Turn on SSL for a server that has it; [Mail] "
                                        "AllowPlainLogin=1 in Site.ini allows a login without TLS on a "
                                        "trusted network.");
    }
    return out;
}

// Runs the transfer on a worker thread; on the main thread a local event
// loop keeps the windows painting meanwhile.
Outcome RunTransferWithoutFreezing(const Transfer &t)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application, or off the main thread, the transfer just runs in place.
    if (!app || QThread::currentThread() != app->thread())
        return RunTransfer(t);
    Outcome out;
    QEventLoop loop;
    // The lambda writes out by reference; wait() below ensures the thread has ended before out is
    // read or the thread object is destroyed.
    std::unique_ptr<QThread> worker(QThread::create([&] { out = RunTransfer(t); }));
    // Queued, so quit is posted to the main thread's loop rather than called from the worker.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    // Painting and timers keep running, but clicks and keys wait until the transfer ends.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    return out;
}

void WriteEmailErrorLog(const SmtpRoute &route, const Outcome &outcome)
{
    // No error-log path means nothing is written.
    const QString path = EmailErrorLogPath();
    if (path.isEmpty())
        return;
    // Beside Error.Log in a folder every user may write: written through the
    // folder as the walk holds it, over whatever stands at the name.
    const auto write = [&](QIODevice &file) {
        QXmlStreamWriter xml(&file);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("errorLog"));
        xml.writeTextElement(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODate));
        xml.writeStartElement(QStringLiteral("server"));
        // Free text passes through ScrubSecrets; the password itself is never written.
        xml.writeAttribute(QStringLiteral("host"), ScrubSecrets(route.host));
        xml.writeAttribute(QStringLiteral("port"), QString::number(route.port));
        xml.writeAttribute(QStringLiteral("security"), SecurityName(route.security));
        xml.writeAttribute(QStringLiteral("login"), route.login ? QStringLiteral("LOGIN") : QStringLiteral("none"));
        xml.writeEndElement();
        xml.writeTextElement(QStringLiteral("reason"), ScrubSecrets(outcome.reason));
        if (outcome.curlCode != 0) {
            xml.writeStartElement(QStringLiteral("error"));
            xml.writeAttribute(QStringLiteral("code"), QString::number(outcome.curlCode));
            xml.writeCharacters(ScrubSecrets(outcome.curlError));
            xml.writeEndElement();
        }
        if (outcome.serverReply != 0)
            xml.writeTextElement(QStringLiteral("serverReply"), QString::number(outcome.serverReply));
        xml.writeEndElement();
        xml.writeEndDocument();
        // An empty string tells the writer the document was written.
        return xml.hasError() ? file.errorString() : QString();
    };
    QString error;
    if (!WriteFileAtName(path, write, QStringLiteral(".TarnwickMailLog"), &error))
        qCWarning(lcEmailSending).noquote() << error;
}

// Logs a reason with curlCode 0, so the log has no error element, and returns false so each check
// can return Fail(...) directly.
bool Fail(const SmtpRoute &route, const QString &reason)
{
    Outcome o;
    o.reason = reason;
    WriteEmailErrorLog(route, o);
    return false;
}

// The relay of the site file, when it names one; in the maker's test mode its
// test relay.
void RefreshRelayFromSite(EmailSettings &email, const SiteSettings &site)
{
    // With the marker file and a test host, only the host changes; the port stays as it was.
    if (MarkerFilePresent(ProgramFolder, QStringLiteral("Dunel.xxx"))
        && !site.testSmtpHost().isEmpty()) {
        email.DefaultSmtpHost = site.testSmtpHost();
        return;
    }
    // Without a site relay, the settings keep their current relay host and port.
    if (site.defaultSmtpHost().isEmpty())
        return;
    email.DefaultSmtpHost = site.defaultSmtpHost();
    email.DefaultSmtpPort = site.defaultSmtpPort();
}

} // namespace

QString EmailErrorLogPath()
{
    // The e-mail log goes into the folder of the general error log; an empty error-log path gives
    // an empty path.
    const QString log = ErrorLogPath();
    if (log.isEmpty())
        return QString();
    return QFileInfo(log).dir().filePath(EmailErrorLogFileName);
}

QString MailHeaderText(const QString &text)
{
    const QString line = WithoutLineBreaks(text);
    // Example: "Report" stays as it is, while "Résumé" becomes one encoded word.
    return IsPlainAscii(line) ? line : EncodedWords(line);
}

QString MailAddressHeader(const QString &name, const QString &address)
{
    const QString n = WithoutLineBreaks(name).trimmed();
    // The address is not checked here; SendEmailWithAttachment rejects unsafe addresses first.
    const QString a = QLatin1Char('<') + address + QLatin1Char('>');
    if (n.isEmpty())
        return a;
    if (!IsPlainAscii(n))
        return EncodedWords(n) + QLatin1Char(' ') + a;
    QString quoted = n;
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    quoted.replace(QLatin1String("\""), QLatin1String("\\\""));
    return QLatin1Char('"') + quoted + QStringLiteral("\" ") + a;
}

QStringList EmailRecipients(const EmailSettings &email)
{
    QStringList out;
    // Order is To, CC, CC2; a row counts only when checked and not blank. Duplicates are kept.
    const std::pair<bool, QString> all[] = {{email.EmailSendToChecked, email.EmailSendTo},
                                            {email.EmailSendToCCChecked, email.EmailSendToCC},
                                            {email.EmailSendToCC2Checked, email.EmailSendToCC2}};
    for (const auto &[flag, address] : all)
        if (flag && !address.trimmed().isEmpty())
            out << address.trimmed();
    return out;
}

SmtpRoute EmailSmtpRoute(EmailSettings &email, bool allowPlainLogin)
{
    SmtpRoute r;
    // The custom server is used only when it is chosen and has a host; otherwise the relay is used
    // even with the box checked.
    if (email.EmailSMTPUseCustom && !email.EmailSMTPHost.trimmed().isEmpty()) {
        r.host = email.EmailSMTPHost.trimmed();
        // Writes 25 back into the settings when the custom port is empty.
        if (email.EmailSMTPPort.isEmpty())
            email.EmailSMTPPort = QStringLiteral("25");
        // Whatever ParseIntText returns is range-checked by SendEmailWithAttachment.
        r.port = ParseIntText(email.EmailSMTPPort);
        if (email.EmailSMTPAuthorization) {
            r.login = true;
            r.account = email.EmailSMTPAuthAccount;
        }
        // "SSL" off means TLS not required: STARTTLS is still used when
        // offered, and required for a login unless the site allows plain.
        if (!email.EmailSMTPSSL)
            r.security = r.login && !allowPlainLogin ? SmtpSecurity::StartTls : SmtpSecurity::StartTlsIfOffered;
        else if (email.EmailSMTPPort == QLatin1String("465"))
            r.security = SmtpSecurity::ImplicitTls;
        else
            r.security = SmtpSecurity::StartTls;
        return r;
    }
    // The relay: no login; STARTTLS when offered.
    r.host = email.DefaultSmtpHost.trimmed();
    r.port = ParseIntText(email.DefaultSmtpPort);
    // A blank relay port means 25 whatever ParseIntText returned.
    if (email.DefaultSmtpPort.trimmed().isEmpty())
        r.port = 25;
    return r;
}

bool SendEmailWithAttachment(EmailSettings &email, const QString &subject, const QString &body,
                             const QString &attachmentPath, QString *why)
{
    // Registered before any step that could write a reason or log entry.
    RegisterSecretText(email.EmailSMTPAuthPassword);
    // Declared outside the try so the exception handler can log the route chosen so far.
    SmtpRoute route;
    // The reason, for the caller and errorLog.xml, without any secret.
    auto Fail = [&why](const SmtpRoute &r, const QString &reason) {
        if (why)
            *why = ScrubSecrets(reason);
        return ::Fail(r, reason);
    };
    try {
        // Read at each sending: the relay may have changed since the start.
        const SiteSettings site;
        RefreshRelayFromSite(email, site);
        route = EmailSmtpRoute(email, site.mailAllowPlainLogin());
        // Letters, digits, dot, underscore, hyphen and colon; the colon lets IPv6 literals
        // through, and RunTransfer brackets them.
        static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9._\\-:]+$"));
        if (route.host.isEmpty())
            return Fail(route, QStringLiteral("No SMTP server is set."));
        if (!hostName.match(route.host).hasMatch())
            return Fail(route, QStringLiteral("The SMTP server name is not valid."));
        if (route.port < 1 || route.port > 65535)
            return Fail(route, QStringLiteral("The SMTP port is not valid."));
        const QString sender = email.EmailAddress.trimmed();
        if (sender.isEmpty())
            return Fail(route, QStringLiteral("No sender address (Your Email address) is set."));
        if (UnsafeAddress(sender))
            return Fail(route, QStringLiteral("The sender address holds a line break, \"<\" or \">\"."));
        const QStringList recipients = EmailRecipients(email);
        if (recipients.isEmpty())
            return Fail(route, QStringLiteral("No recipient is checked and filled in."));
        for (const QString &r : recipients)
            if (UnsafeAddress(r))
                return Fail(route, QStringLiteral("A recipient address holds a line break, \"<\" or \">\"."));

        QFile file(attachmentPath);
        // An empty path, anything that is not a regular file, or a failed open all give the same
        // reason.
        if (attachmentPath.isEmpty() || !QFileInfo(attachmentPath).isFile() || !file.open(QIODevice::ReadOnly))
            return Fail(route, QStringLiteral("The file to attach cannot be read: ") + QFileInfo(attachmentPath).fileName());

        Transfer t;
        t.route = route;
        t.password = email.EmailSMTPAuthPassword;
        t.attachment = file.readAll();
        // readAll alone cannot show a read error, so the file's error state is checked.
        if (file.error() != QFileDevice::NoError)
            return Fail(route, QStringLiteral("The file to attach cannot be read: ") + QFileInfo(attachmentPath).fileName());
        // Line breaks and double quotes are removed because the name goes into the part's filename
        // parameter.
        t.attachmentName = WithoutLineBreaks(QFileInfo(attachmentPath).fileName()).remove(QLatin1Char('"')).toUtf8();
        // The type comes from the extension only; when none matches, octet-stream is used.
        t.attachmentType = QMimeDatabase().mimeTypeForFile(attachmentPath, QMimeDatabase::MatchExtension).name().toLatin1();
        if (t.attachmentType.isEmpty())
            t.attachmentType = "application/octet-stream";
        t.sender = (QLatin1Char('<') + sender + QLatin1Char('>')).toUtf8();
        QStringList to;
        for (const QString &r : recipients) {
            t.recipients << (QLatin1Char('<') + r + QLatin1Char('>')).toUtf8();
            to << MailAddressHeader(r, r);
        }
        const QString from = MailAddressHeader(email.EmailName, sender);
        const qsizetype at = sender.lastIndexOf(QLatin1Char('@'));
        QString domain = at >= 0 ? sender.mid(at + 1) : QString();
        if (domain.isEmpty())
            domain = QStringLiteral("localhost");
        t.headers << ("Date: " + QDateTime::currentDateTime().toString(Qt::RFC2822Date)).toUtf8()
                  << ("To: " + to.join(QStringLiteral(", "))).toUtf8() << ("From: " + from).toUtf8()
                  << ("Reply-To: " + from).toUtf8() << ("Subject: " + MailHeaderText(subject)).toUtf8()
                  << ("Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('@')
                      + domain + QLatin1Char('>'))
                         .toUtf8();
        // The name and address follow the body after a blank line. All line endings become CRLF:
        // "a\r\nb\rc\n" ends as "a\r\nb\r\nc\r\n".
        QString text = body + CRLF + CRLF + email.EmailName + CRLF + email.EmailAddress;
        text.replace(CRLF, QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        text.replace(QLatin1Char('\n'), CRLF);
        t.body = text.toUtf8();

        // encodeName gives the file-system encoding of the path that libcurl opens.
        t.caFile = QFile::encodeName(site.mailCaFile());
        t.timeoutSeconds = site.mailTimeoutSeconds();
        for (const QString &e : ConnectToEntries())
            t.connectTo << e.toUtf8();

        InitCurlOnce();
        const Outcome outcome = RunTransferWithoutFreezing(t);
        if (!outcome.sent) {
            WriteEmailErrorLog(route, outcome);
            // The generic reason is replaced by libcurl's error text for the caller; the log keeps
            // both.
            if (why)
                *why = ScrubSecrets(outcome.reason == QLatin1String("The message was not sent.") ? outcome.curlError
                                                                                               : outcome.reason);
        }
        return outcome.sent;
    } catch (const std::exception &e) {
        return Fail(route, QString::fromUtf8(e.what()));
    }
}

bool EmailSendingAvailable()
{
    // True only when the runtime libcurl lists smtp among its protocols, in any letter case.
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    if (!info || !info->protocols)
        return false;
    for (const char *const *p = info->protocols; *p; ++p)
        if (qstricmp(*p, "smtp") == 0)
            return true;
    return false;
}

void SetSmtpConnectToForTests(const QStringList &entries)
{
    // Replaces the whole list; an empty list removes every redirection for later sendings.
    ConnectToEntries() = entries;
}
