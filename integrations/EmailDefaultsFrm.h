#pragma once
// The e-mail parameters window: the user's name, address and message text,
// three recipients and the own SMTP server, edited on the parameters the
// opener hands in. Every close (Exit or Cancel) stores the boxes' values;
// the main window saves them with the other per-user settings.

#include "common/EmailSettings.h"
#include "integrations/IntegrationServices.h"
#include "platform/BaseDialog.h"

#include <QString>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace EmailDefaultsTexts {
inline const QString Caption = QStringLiteral("Email Parameters");
inline const QString NotValidCaption = QStringLiteral("Not Valid");
inline const QString NotValidText = QStringLiteral("E-mails must include addresses of @");
inline const QString HelpTopic = QStringLiteral("SMTP_settings.htm");
} // namespace EmailDefaultsTexts

// The window shows its Cancel button (set by the opener; only the tally
// mailing sets it), and the window was left with Cancel.
extern bool EmailDefaultsShowCancel;
extern bool EmailDefaultsCancelled;

// What the opener hands the window besides the parameters.
struct EmailDefaultsServices {
    bool AdminRights = false;
    // The main window's background timers run (not paused).
    std::function<bool()> timersRunning;
    // Opens a page of the program's help.
    std::function<bool(const QString &topicPage)> showHelpTopic;
};

class TfrmEmailDefaults : public TBaseDialog {
    Q_OBJECT
public:
    TfrmEmailDefaults(QWidget *caller, EmailSettings &email, const EmailDefaultsServices &services = {});
    ~TfrmEmailDefaults() override;

    QGroupBox *grbEmailParameters;
    QLabel *lblName, *lblEmail, *lblBody;
    QLineEdit *edtName, *edtEmail;
    QPlainTextEdit *edtBody;
    QGroupBox *grbSendTo;
    QCheckBox *chkSendTo, *chkSendToCC, *chkSendToCC2;
    QLineEdit *edtSendTo, *edtSendToCC, *edtSendToCC2;
    QGroupBox *grbSMTP;
    QLabel *lblHostOption, *lblCustom;
    QCheckBox *chkCustomSMTP;
    QLineEdit *edtHost, *edtPort;
    QGroupBox *grbOutgoingServer;
    QCheckBox *chkOutgoingServerAuthentication;
    QLineEdit *edtOutgoingServerAccountName, *edtOutgoingServerPassword;
    QCheckBox *chkSSL;
    QPushButton *btnMoreInfo;
    QWidget *pnlBottom;
    QCheckBox *chkShowCustom;
    QPushButton *btnExit, *btnCancel;
    QTimer *CkCloseTimer;

    void btnExitClick();
    void btnCancelClick();
    void btnMoreInfoClick();
    void chkShowCustomClick();
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void fillFromParameters();
    void storeParameters();
    void CkCloseTimerTimer();
    // The first checked recipient outside the mail domain; nullptr: all fit.
    QLineEdit *recipientOutsideDomain(const QString &domain) const;

    EmailSettings &m_email;
    EmailDefaultsServices m_services;
    bool m_stored = false;
};

// The open window (nullptr while none is open).
extern TfrmEmailDefaults *frmEmailDefaults;

// Creates the window over the parameters, centred over the caller, shows it
// modally and frees it; answers its modal result.
int ShowEmailDefaults(QWidget *caller, EmailSettings &email, const EmailDefaultsServices &services);

// What the main window hands a window it opens: the e-mail parameters
// window edits *email (nothing is opened without it).
struct IntegrationWindowContext {
    EmailSettings *email = nullptr;
    EmailDefaultsServices emailServices;
};
// The launcher of the integration windows with what they edit;
// EmailDefaults clears EmailDefaultsShowCancel first.
int ShowIntegrationWindow(IntegrationWindow window, QWidget *caller, const IntegrationWindowContext &context);
