#pragma once
// The user's e-mail parameters: sender, message text, three recipients and
// the own SMTP server. The main window owns them with the other per-user
// settings and hands them to whatever sends mail or edits them.

#include <QString>

struct EmailSettings {
    QString EmailAddress;
    QString EmailName;
    QString EmailBody;
    QString EmailSendTo;
    QString EmailSendToCC;
    QString EmailSendToCC2;
    bool EmailSendToChecked = true;
    bool EmailSendToCCChecked = false;
    bool EmailSendToCC2Checked = false;
    bool EmailSMTPUseCustom = false;
    QString EmailSMTPHost;
    QString EmailSMTPPort = QStringLiteral("25");
    bool EmailSMTPSSL = false;
    bool EmailSMTPAuthorization = false;
    QString EmailSMTPAuthAccount;
    QString EmailSMTPAuthPassword;           // never written into a file
    // The default mail relay (site settings; the test host in test mode).
    QString DefaultSmtpHost;
    QString DefaultSmtpPort = QStringLiteral("25");
    bool operator==(const EmailSettings &) const = default;
};
