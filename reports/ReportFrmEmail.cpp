// The tally PDF sent by e-mail: the sender and at least one recipient made
// known (the parameters window or a prompt for what is missing), the message
// composed and handed to the sender the main window gives, the outcome told
// in boxes owned by the Reports window.
#include "reports/ReportFrm.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "reports/ReportSettingsHooks.h"

#include <cmath>
#include <exception>

namespace {

const QString kFailure = QStringLiteral("FAILURE");
const QString kNotSent = QStringLiteral("The email was NOT sent.");

// A typed address with a control character (line break, tab and the like)
// could carry a second header or an SMTP command: it counts as not given.
bool HoldsControlCharacter(const QString &text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return false;
}

// An input box answer: false when cancelled or empty after trimming, and
// for an address also when it holds a control character.
bool Ask(const QString &caption, const QString &prompt, QString &value, bool address)
{
    QString answer = value;
    if (!ThePrompter().inputBox(caption, prompt, answer))
        return false;
    answer = answer.trimmed();
    if (answer.isEmpty() || (address && HoldsControlCharacter(answer)))
        return false;
    value = answer;
    return true;
}

} // namespace

void TfrmReport::EmailTallyReport(const QString &subject, const QString &body, const QString &attachment)
{
    SetProgressStatus2(QStringLiteral("Sending Email"));

    EmailSettings email = EmailValues();
    if (email.EmailName.isEmpty()) {
        bool sending = false;
        SetProgressVisible(false);
        {
            HourGlass hourglass;
            // The window writes the e-mail parameters itself on close.
            if (m_context.emailParametersToSend)
                sending = m_context.emailParametersToSend(this);
        }
        SetProgressVisible(true);
        if (!sending)
            return;
        email = EmailValues();
    }

    auto fail = [this] { TimedMessageBox(this, kNotSent, kFailure, MB_OK); };
    if (email.EmailAddress.isEmpty()) {
        CloseProgress();
        if (!Ask(QStringLiteral("Your Reply Email Address"), QStringLiteral("Enter your email address"),
                 email.EmailAddress, true)) {
            fail();
            return;
        }
        SetEmailValues(email);
    }
    if (email.EmailName.isEmpty()) {
        if (!Ask(QStringLiteral("Your personal name"), QStringLiteral("Enter your Name"), email.EmailName, false)) {
            fail();
            return;
        }
        SetEmailValues(email);
    }
    if (!email.EmailSendToChecked && !email.EmailSendToCCChecked && !email.EmailSendToCC2Checked) {
        email.EmailSendToChecked = true;
        SetEmailValues(email);
    }
    const QString toCaption = QStringLiteral("TO: Email Address");
    if (email.EmailSendToChecked && email.EmailSendTo.trimmed().isEmpty()) {
        if (!Ask(toCaption, QStringLiteral("Enter the email address this is to be sent to"), email.EmailSendTo, true)) {
            fail();
            return;
        }
        SetEmailValues(email);
    }
    struct Further {
        QString *address;
        bool *checked;
        const char *prompt;
    };
    for (const Further &r : {Further{&email.EmailSendToCC, &email.EmailSendToCCChecked,
                                     "Enter the second email address this is to be sent to"},
                             Further{&email.EmailSendToCC2, &email.EmailSendToCC2Checked,
                                     "Enter the third email address this is to be sent to"}}) {
        if (!*r.checked || !r.address->trimmed().isEmpty())
            continue;
        // Not given: this recipient is left out and stays left out.
        if (!Ask(toCaption, QLatin1String(r.prompt), *r.address, true))
            *r.checked = false;
        SetEmailValues(email);
    }
    const bool anyRecipient = (email.EmailSendToChecked && !email.EmailSendTo.trimmed().isEmpty())
                              || (email.EmailSendToCCChecked && !email.EmailSendToCC.trimmed().isEmpty())
                              || (email.EmailSendToCC2Checked && !email.EmailSendToCC2.trimmed().isEmpty());
    if (!anyRecipient) {
        CloseProgress();
        TimedMessageBox(this, QStringLiteral("There were no addresses specified to send this to."), kFailure, MB_OK);
        return;
    }

    bool sent = false;
    QString why;   // of a failed sending, shown after the failure text
    {
        SuppressErrorReportsGuard quiet;
        HourGlass hourglass;
        QString text = body;
        if (!text.isEmpty())
            text += CRLF + CRLF;
        double from = 0, to = 0;
        if (adsMonthShips->isOpen() && adsMonthShips->row() >= 0) {
            from = std::floor(VarToDateDef(adsMonthShips->value(QStringLiteral("ShippedFrom"))));
            to = std::floor(VarToDateDef(adsMonthShips->value(QStringLiteral("ShippedTo"))));
        }
        text += QStringLiteral("Attached is a Tally report file from the Brennvik Tarnwick program.") + CRLF
                + QStringLiteral("Shipped dates: ") + ShortDateText(from) + QStringLiteral(" through ")
                + ShortDateText(to);

        if (!m_context.sendEmailWithAttachment) {
            CloseProgress();
            TimedMessageBox(this, QStringLiteral("Sorry.  Email sending not available with this configuration."),
                            QStringLiteral("Email unavailable"), MB_OK);
            return;
        }
        try {
            sent = m_context.sendEmailWithAttachment(subject, text, attachment, &why);
        } catch (const std::exception &) {
            sent = false;
        }
        if (!sent) {
            SetProgressStatus3(QStringLiteral("   Email send failure"));
            CloseProgress();
        }
    }
    CloseProgress();
    if (sent)
        TimedMessageBox(this, QStringLiteral("Email was successful."), QStringLiteral("Email sent"), MB_OK);
    else
        TimedMessageBox(this,
                        QStringLiteral("The email was NOT successfully sent.")
                            + (why.isEmpty() ? QString() : QStringLiteral("\r\n") + why),
                        kFailure, MB_OK);
}
