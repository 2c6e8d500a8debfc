#pragma once
// Sending one message with one file attached over SMTP (libcurl): to the
// user's own server when one is set, otherwise to the site's mail relay.
// Certificates are always verified and a required TLS is never dropped; a
// server that does not answer within the site's time-out ends the sending.
// A failed sending leaves its reasons in "errorLog.xml" beside Error.Log,
// scrubbed of every secret.

#include "common/EmailSettings.h"

#include <QString>
#include <QStringList>

inline const QString EmailErrorLogFileName = QStringLiteral("errorLog.xml");

// Sends subject, body and the file to each flagged, non-empty recipient.
// True when the server accepted the message; otherwise why names the reason
// (never a secret). An own server's empty port is set to "25" in the
// parameters. The site file's [Mail] values are read at each sending. Waits
// in a local event loop (no user input) when called on the program's main
// thread, so windows keep painting.
bool SendEmailWithAttachment(EmailSettings &email, const QString &subject, const QString &body,
                             const QString &attachmentPath, QString *why = nullptr);

// Whether mail can be sent at all here: the mail library speaks SMTP.
bool EmailSendingAvailable();

// Where a failed sending writes its reasons; empty while there is no program
// folder (nothing is written then).
QString EmailErrorLogPath();

// How a sending reaches its server, as worked out from the parameters. A
// login never goes without TLS unless the site file allows it ([Mail]
// AllowPlainLogin=1); without a login STARTTLS is used when offered.
enum class SmtpSecurity { StartTlsIfOffered, StartTls, ImplicitTls };
struct SmtpRoute {
    QString host;
    int port = 25;
    SmtpSecurity security = SmtpSecurity::StartTlsIfOffered;
    bool login = false;           // AUTH LOGIN with the account and password
    QString account;
};
SmtpRoute EmailSmtpRoute(EmailSettings &email, bool allowPlainLogin = false);

// Header texts: CR and LF removed; text that is not plain printable ASCII is
// written as RFC 2047 encoded words (UTF-8, base64).
QString MailHeaderText(const QString &text);
// "name" <address>, the name quoted or encoded; the bare address without a name.
QString MailAddressHeader(const QString &name, const QString &address);
// The recipients of the message: each flagged, non-empty address, trimmed,
// in the order first, second, third.
QStringList EmailRecipients(const EmailSettings &email);

// Tests only: libcurl's connect-to list ("HOST:PORT:CONNECT-TO-HOST:PORT"),
// so that a port text such as "465" reaches a local test listener.
void SetSmtpConnectToForTests(const QStringList &entries);
