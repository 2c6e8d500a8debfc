// The e-mail parameters window, driven offscreen as a user would: its look
// and widths, the recipient domain check, and that every close keeps the
// edits in the parameters it was handed.
#include "integrations/EmailDefaultsFrm.h"
#include "integrations/IntegrationServices.h"

#include "common/ProgramGlobals.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

int RightEdge(const QWidget *w, const QWidget *window)
{
    return w->mapTo(window, QPoint(w->width(), 0)).x();
}

class EmailDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramFolder = folders.programFolder();
        // The domain is written padded and in mixed case, yet the refusal text expects
        // "@brennvik.com", so the window must trim it and lower its case before comparing.
        folders.writeFile(ProgramFolder + "Site.ini", "[Mail]\nDomain= Brennvik.COM \n");
        email.EmailName = "Ann Lee";
        email.EmailAddress = "ann@brennvik.com";
        // The body holds CRLF line ends; the first test expects the editor to show them as plain
        // "\n".
        email.EmailBody = "Hello,\r\nthe tally.";
        email.EmailSendTo = "boss@brennvik.com";
        email.EmailSendToCC = "friend@elsewhere.org";
        email.EmailSendToCC2 = "";
        email.EmailSendToChecked = true;
        email.EmailSendToCCChecked = false;
        email.EmailSMTPUseCustom = true;
        email.EmailSMTPHost = "mail.example.com";
        email.EmailSMTPPort = "587";
        email.EmailSMTPSSL = true;
        email.EmailSMTPAuthorization = true;
        email.EmailSMTPAuthAccount = "ann";
        email.EmailSMTPAuthPassword = "Keyring-pw-5521";
        // EmailDefaultsShowCancel is a global the window reads when it is built, so it is reset
        // here to keep a test that sets it from leaking into the next.
        EmailDefaultsShowCancel = false;
    }
    // ProgramFolder is a global as well; clearing it keeps a later test from reading this test's
    // folder.
    void TearDown() override { ProgramFolder.clear(); }

    // Builds the window's hooks: timersRunning is captured by value, so each window gets a fixed
    // answer, and showHelpTopic records each topic in helpTopics and reports success, so the help
    // button is checked without opening anything.
    EmailDefaultsServices services(bool admin, bool timersRunning)
    {
        EmailDefaultsServices s;
        s.AdminRights = admin;
        s.timersRunning = [timersRunning] { return timersRunning; };
        s.showHelpTopic = [this](const QString &topic) {
            helpTopics << topic;
            return true;
        };
        return s;
    }

    TestFolders folders;
    RecordingPrompter prompter;
    EmailSettings email;
    QStringList helpTopics;
};

TEST_F(EmailDefaultsTest, ShowsTheParametersAndItsShowCustomWidths)
{
    TfrmEmailDefaults w(nullptr, email, services(false, false));
    w.show();
    // Lets the show and layout settle before any geometry is measured.
    QApplication::processEvents();
    EXPECT_EQ(w.captionText(), "Email Parameters");
    EXPECT_GE(w.width(), 337);
    EXPECT_GE(w.height(), 100);
    EXPECT_EQ(w.body()->palette().color(QPalette::Window), QColor(0xFF, 0xFB, 0xF0));
    EXPECT_EQ(w.edtName->text(), "Ann Lee");
    EXPECT_EQ(w.edtBody->toPlainText(), "Hello,\nthe tally.");
    EXPECT_EQ(w.edtHost->text(), "mail.example.com");
    EXPECT_EQ(w.edtPort->text(), "587");
    EXPECT_TRUE(w.chkSSL->isChecked());
    EXPECT_EQ(w.edtOutgoingServerPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.edtOutgoingServerPassword->text(), "Keyring-pw-5521");
    // With EmailDefaultsShowCancel false, Cancel is hidden and the exit button reads "Exit"; the
    // cancel test checks the other state, where it reads "Send".
    EXPECT_FALSE(w.btnCancel->isVisible());
    EXPECT_EQ(w.btnExit->text(), "Exit");
    // The boxes reach to 12 pixels from their group's right edge.
    for (QWidget *box : {static_cast<QWidget *>(w.edtName), static_cast<QWidget *>(w.edtBody),
                         static_cast<QWidget *>(w.edtSendToCC2)})
        EXPECT_EQ(box->x() + box->width(), box->parentWidget()->width() - 12) << box->objectName().toStdString();

    // Each step is a state of "show custom" and the group whose right edge should then set the
    // window's width. The order shown, hidden, shown checks that the window both shrinks and
    // grows.
    struct Step {
        bool checked;
        QWidget *edge;
    };
    for (const Step &s : {Step{true, w.grbSMTP}, Step{false, w.grbEmailParameters}, Step{true, w.grbSMTP}}) {
        SCOPED_TRACE(s.checked ? "shown" : "hidden");
        // A click is made only when the state differs, so the box's starting state does not
        // matter.
        if (w.chkShowCustom->isChecked() != s.checked)
            QTest::mouseClick(w.chkShowCustom, Qt::LeftButton);
        EXPECT_EQ(w.chkShowCustom->isChecked(), s.checked);
        // The window ends 13 pixels past the rightmost visible group: a group ending at x=600
        // gives a width of 613.
        EXPECT_EQ(w.width(), RightEdge(s.edge, &w) + 13);
        EXPECT_EQ(w.grbSMTP->isEnabled(), s.checked);
        // The bottom panel stays 20 pixels narrower than the window and sits flush with the bottom
        // of the body.
        EXPECT_EQ(w.pnlBottom->width(), w.width() - 20);
        EXPECT_LE(RightEdge(w.btnExit, &w), w.width());
        EXPECT_EQ(w.pnlBottom->y() + w.pnlBottom->height(), w.body()->height());
    }
    // Saves a picture for looking at by hand; nothing in the test reads it back.
    w.grab().save("email_defaults_window.png");

    QTest::mouseClick(w.btnMoreInfo, Qt::LeftButton);
    EXPECT_EQ(helpTopics, QStringList{"SMTP_settings.htm"});
    w.close();
}

TEST_F(EmailDefaultsTest, RecipientsOutsideTheDomainKeepTheWindowOpenForAUserWhileTheTimersRun)
{
    // refused is true only when the user lacks admin rights and the timers run; an administrator,
    // or paused timers, lets an outside recipient through.
    struct Case {
        const char *name;
        bool admin, timersRunning;
        bool refused;
    };
    const Case cases[] = {
        {"user, timers running", false, true, true},
        {"administrator", true, true, false},
        {"timers paused", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        // Each case edits its own copy, so one case's saved edits never feed the next.
        EmailSettings e = email;
        TfrmEmailDefaults w(nullptr, e, services(c.admin, c.timersRunning));
        w.show();
        w.activateWindow();
        // The first recipient fits; the second, checked now, does not.
        QTest::mouseClick(w.chkSendToCC, Qt::LeftButton);
        QTest::mouseClick(w.btnExit, Qt::LeftButton);
        QApplication::processEvents();
        if (c.refused) {
            ASSERT_EQ(prompter.boxes.size(), 1);
            EXPECT_EQ(prompter.boxes[0].caption, "Not Valid");
            EXPECT_EQ(prompter.boxes[0].text, "E-mails must include addresses of @brennvik.com");
            // On refusal the focus goes to the offending address box, the window stays up and no
            // modal result is set yet.
            EXPECT_EQ(w.focusWidget(), w.edtSendToCC);
            EXPECT_TRUE(w.isVisible());
            EXPECT_EQ(w.modalResult(), mrNone);

            // Unchecked again, the window closes.
            QTest::mouseClick(w.chkSendToCC, Qt::LeftButton);
            QTest::mouseClick(w.btnExit, Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_EQ(prompter.boxes.size(), 1);
        } else {
            EXPECT_TRUE(prompter.boxes.isEmpty());
            // When not refused, the checked CC box reaches the settings handed in.
            EXPECT_TRUE(e.EmailSendToCCChecked);
        }
        EXPECT_EQ(w.modalResult(), mrOk);
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(EmailDefaultsCancelled);
    }
}

TEST_F(EmailDefaultsTest, CancelStillKeepsTheEdits)
{
    EmailDefaultsShowCancel = true;
    TfrmEmailDefaults w(nullptr, email, services(false, false));
    w.show();
    EXPECT_TRUE(w.btnCancel->isVisible());
    EXPECT_EQ(w.btnExit->text(), "Send");
    // The flag already reads true once the window shows, before any button is pressed; the exit
    // tests show it false after Exit.
    EXPECT_TRUE(EmailDefaultsCancelled);

    // Name, CC2 address and port are saved trimmed, while the body is kept exactly as typed,
    // spaces included.
    w.edtName->setText("  Ann B. Lee ");
    w.edtBody->setPlainText("  Kept as typed  ");
    w.edtSendToCC2->setText(" third@brennvik.com ");
    // CC2 is inside the domain and the timers are not running, so the domain check cannot stop the
    // close.
    QTest::mouseClick(w.chkSendToCC2, Qt::LeftButton);
    w.edtPort->setText(" 465 ");
    w.edtOutgoingServerPassword->setText("New-pw-7781");
    QTest::mouseClick(w.btnCancel, Qt::LeftButton);
    QApplication::processEvents();

    // Cancel gives mrCancel and closes, yet every edit still lands in the handed-in settings.
    EXPECT_EQ(w.modalResult(), mrCancel);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(EmailDefaultsCancelled);
    EXPECT_EQ(email.EmailName, "Ann B. Lee");
    EXPECT_EQ(email.EmailBody, "  Kept as typed  ");
    EXPECT_EQ(email.EmailSendToCC2, "third@brennvik.com");
    EXPECT_TRUE(email.EmailSendToCC2Checked);
    EXPECT_EQ(email.EmailSMTPPort, "465");
    EXPECT_EQ(email.EmailSMTPAuthPassword, "New-pw-7781");
    EmailDefaultsShowCancel = false;
}

TEST_F(EmailDefaultsTest, TheLauncherOpensTheWindowOverTheParametersHandedIn)
{
    EmailDefaultsShowCancel = true;   // the launcher clears it
    IntegrationWindowContext context;
    context.email = &email;
    context.emailServices = services(false, true);
    bool seen = false;
    // ShowIntegrationWindow returns only after the window closes, so the test's actions are queued
    // on a zero-delay timer that fires while the window is open.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(frmEmailDefaults, nullptr);
        seen = true;
        EXPECT_FALSE(frmEmailDefaults->btnCancel->isVisible());
        frmEmailDefaults->edtName->setText("Launched");
        // The CC box starts unchecked, so Exit passes even though the timers run for a user.
        QTest::mouseClick(frmEmailDefaults->btnExit, Qt::LeftButton);
    });
    EXPECT_EQ(ShowIntegrationWindow(IntegrationWindow::EmailDefaults, nullptr, context), mrOk);
    EXPECT_TRUE(seen);
    // After the launcher returns, the global window pointer is null again, the edit is in email
    // and no override cursor is left behind.
    EXPECT_EQ(frmEmailDefaults, nullptr);
    EXPECT_EQ(email.EmailName, "Launched");
    EXPECT_FALSE(EmailDefaultsCancelled);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
