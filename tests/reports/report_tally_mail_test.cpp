// The tally PDF mailed from the Reports window to the local SMTP test server:
// what reaches the server (subject, recipients, body, the PDF's bytes), the
// prompts for what is missing and what the answers leave in the e-mail
// values, the parameters window opened to send, and every failure's box.
#include "reports/ReportFrm.h"

#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SecretTexts.h"
#include "common/UpdateProgress.h"
#include "integrations/EmailDefaultsFrm.h"
#include "integrations/EmailSending.h"
#include "platform/DateSerial.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPageEvents.h"
#include "reports/ReportSettingsHooks.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/reports/ReportScheduleSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Mails a known PDF through TfrmReport::EmailTallyReport to a local SMTP test server, then reads
// back what the server stored. SetUp loads the server's listener ports and message folder, routes
// SMTP to the plain listener and writes the attachment. It opens the report schedule with one
// shipping month and fills ReportContext with two callbacks: a sender over the global e-mail
// values and an opener for the parameters window. Each test opens a window, sends through mail()
// with a unique subject, and checks the stored messages, the recording prompter's boxes and input
// prompts, and the global e-mail values. TearDown clears the globals that SetUp and the tests
// change.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Warehouse code for the schedule, the shipping month and the job row; the subjects carry it too.
const QString kCode = QStringLiteral("0101");

// Returns an empty object if the file cannot be opened or does not hold a JSON object; load()
// treats that as the server not running.
QJsonObject ReadJson(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The messages the fixture's server took, by subject.
struct SmtpTestServer {
    // Listener ports by name, plus under "messages" the folder where the server keeps each message
    // as its own .json file.
    QJsonObject info;
    // TARNWICK_SMTP_STATE is a compile-time string, and the listeners file exists only once the
    // server has started.
    bool load() { info = ReadJson(QStringLiteral(TARNWICK_SMTP_STATE) + "/listeners.json"); return !info.isEmpty(); }
    int port(const char *listener) const { return info.value(listener).toInt(); }
    // Rereads every stored message on each call, so mail from earlier runs is found too; unique
    // subjects keep the results apart.
    QList<QJsonObject> messages(const QString &subject) const
    {
        QList<QJsonObject> out;
        const QDir dir(info.value("messages").toString());
        for (const QString &name : dir.entryList({"*.json"}, QDir::Files)) {
            const QJsonObject m = ReadJson(dir.filePath(name));
            if (m.value("headers").toObject().value("Subject").toString() == subject)
                out << m;
        }
        return out;
    }
};

// A value that is not an array gives an empty list, because toArray() then yields an empty array.
QStringList Strings(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &s : v.toArray())
        out << s.toString();
    return out;
}

// Turns CRLF into LF so that expected bodies can be written with plain newlines.
QString Body(const QJsonObject &m)
{
    return m.value("body").toString().replace("\r\n", "\n");
}

// Decodes the single base64 attachment; no attachment or several give an empty array, which never
// equals PdfBytes().
QByteArray AttachmentBytes(const QJsonObject &m)
{
    const QJsonArray files = m.value("attachments").toArray();
    return files.size() == 1 ? QByteArray::fromBase64(files[0].toObject().value("data").toString().toLatin1())
                             : QByteArray();
}

// A PDF header and trailer around each byte value from 0 to 255, 9 + 256 + 7 = 272 bytes, so any
// change to the bytes on the way through alters what the tests compare.
QByteArray PdfBytes()
{
    QByteArray b("%PDF-1.4\n");
    for (int i = 0; i < 256; ++i)
        b += char(i);
    return b + "\n%%EOF\n";
}

// Page events that draw nothing; RowAfter sets valid to false after each row.
struct QuietEvents : ReportPageEvents {
    void ResetTotals(TReportRun &) override {}
    void PrintHeader(TReportRun &, ReportCanvas &) override {}
    void PrintFooter(TReportRun &, ReportCanvas &) override {}
    void RowPrint(TReportRun &, ReportCanvas &, bool &) override {}
    void RowAfter(TReportRun &, ReportCanvas &, bool &valid) override { valid = false; }
};

// One fixture for every test; its callbacks read and write the process-wide e-mail values, so each
// test starts from values() and TearDown clears them.
class TallyMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the server's state file every send would fail, so the test stops early and says
        // how to run it.
        ASSERT_TRUE(server.load()) << "the SMTP test server is not running: run this test through ctest";
        ProgramFolder = f.folders.programFolder();
        QDir().mkpath(ProgramFolder);
        f.folders.writeFile(ProgramFolder + "Site.ini", "[Mail]\nTimeoutSeconds=5\n");
        // Built from the plain listener's port and kept, so FailuresAreTold can restore it after
        // pointing at a closed port.
        relay = ":25:127.0.0.1:" + QString::number(server.port("plain"));
        SetSmtpConnectToForTests({relay});
        // The attachment that every mail() call sends; the tests compare the received bytes with
        // PdfBytes().
        attachment = f.folders.writeFile(f.folders.dataFolder() + "Tally.pdf", PdfBytes());
        OpenReportSchedule(false, f, nullptr, conn, ctx, kCode);
        // One shipping month for warehouse 0101. The PDF test expects its description as the
        // subject, and the date range below matches it.
        conn.execute(QStringLiteral("INSERT INTO MonthShips (MonthDesc, ShippedFrom, ShippedTo, Warehouse) VALUES (?,?,?,?)"),
                     {"March 2025", DateSerialToStorageText(EncodeDateSerial(2025, 3, 1)),
                      DateSerialToStorageText(EncodeDateSerial(2025, 3, 31)), kCode});
        // These dates produce kPeriodLine in each mailed body.
        ctx.jobQuery.DateFrom = EncodeDateSerial(2025, 3, 1);
        ctx.jobQuery.DateTo = EncodeDateSerial(2025, 3, 31);
        ctx.SysAdminRights = true;
        // The sender as the main window gives it: over the e-mail values.
        ctx.sendEmailWithAttachment = [this](const QString &subject, const QString &body, const QString &file,
                                             QString *why) {
            // The report must raise SuppressErrorReports around the send; mail() and TearDown
            // check that it is lowered again afterwards.
            EXPECT_TRUE(SuppressErrorReports);
            // Keeps the progress window's second status line, if that window is up, for the PDF
            // test to check.
            statusWhileSending = frmUpdating ? frmUpdating->lblStatus2->text() : QString();
            // Sends from a copy of the global values and writes the copy back, so changes the
            // sender makes to it are kept.
            EmailSettings e = EmailValues();
            const bool sent = SendEmailWithAttachment(e, subject, body, file, why);
            SetEmailValues(e);
            return sent;
        };
        // The parameters window opened to send, answered by `window`.
        ctx.emailParametersToSend = [this](QWidget *over) {
            // Counts openings; most tests expect zero when no detail is missing.
            ++windowShown;
            EmailSettings e = EmailValues();
            // Cancel is shown for this opening only and hidden again once ShowEmailDefaults
            // returns.
            EmailDefaultsShowCancel = true;
            EmailDefaultsCancelled = false;
            // Queued before ShowEmailDefaults, so it runs when the event loop next turns; if no
            // window exists then, it does nothing.
            QTimer::singleShot(0, [this] {
                TfrmEmailDefaults *d = frmEmailDefaults;
                if (!d)
                    return;
                windowOwner = d->parentWidget();
                sendCaption = d->btnExit->text();
                if (window)
                    window(*d);
            });
            ShowEmailDefaults(over, e, {});
            EmailDefaultsShowCancel = false;
            // The values are written back whether the window sent or cancelled; a false return
            // tells the report not to send.
            SetEmailValues(e);
            return !EmailDefaultsCancelled;
        };
        // Produced files are "opened" by returning success, so no viewer starts.
        TheReportFileOpener() = [](const QString &) { return true; };
        SetEmailValues(values());
        SuppressErrorReports = false;
    }
    void TearDown() override
    {
        // Every send path must lower SuppressErrorReports again, including the sender that throws.
        EXPECT_FALSE(SuppressErrorReports);
        SetSmtpConnectToForTests({});
        // Resets the process-wide values so later tests in the same run start from defaults.
        SetEmailValues(EmailSettings{});
        ForgetSecretTexts();
        CurrentWarehouse.clear();
        CurrentWarehouseName.clear();
    }
    // Full values with only the first of three recipients flagged and the local host as SMTP
    // server.
    static EmailSettings values()
    {
        EmailSettings e;
        e.EmailName = "Pat Keller";
        e.EmailAddress = "pat.keller@example.com";
        e.EmailBody = "Monthly tally.";
        e.EmailSendTo = "first@example.com";
        e.EmailSendToCC = "second@example.com";
        e.EmailSendToCC2 = "third@example.com";
        e.EmailSendToChecked = true;
        e.DefaultSmtpHost = "127.0.0.1";
        return e;
    }
    std::unique_ptr<TfrmReport> open()
    {
        auto w = std::make_unique<TfrmReport>(nullptr);
        w->setReportContext(ctx);
        w->setPageEvents(&events);
        // A fixed letter-size page, so layout does not depend on an installed printer.
        w->reportRun().defaultPrinterPage = [] { return QSizeF(8.5, 11); };
        w->show();
        // Lets the shown window handle pending events before the test drives it.
        QCoreApplication::processEvents();
        return w;
    }
    static QString subject(const QString &what)
    {
        // The UUID suffix makes each subject unique, so messages() finds only mail from this send.
        return "Tarnwick Tally: North 0101  " + what + " " + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    // Mails with the window's EmailTallyReport; the messages the server took.
    QList<QJsonObject> mail(TfrmReport &w, const QString &subj, const QString &body)
    {
        // Clears the prompter's records so that lastBox() and inputPrompts describe this send
        // only.
        f.prompter.boxes.clear();
        f.prompter.inputPrompts.clear();
        w.EmailTallyReport(subj, body, attachment);
        EXPECT_FALSE(SuppressErrorReports);
        return server.messages(subj);
    }
    // Text and caption of the last box, joined for one comparison.
    QString lastBox() const { return f.prompter.lastText() + " | " + f.prompter.lastCaption(); }

    WarehouseFixture f;
    SmtpTestServer server;
    Connection conn;
    ReportContext ctx;
    QuietEvents events;
    QString relay, attachment;
    // Times the parameters window was opened; the callback in SetUp increments it.
    int windowShown = 0;
    QWidget *windowOwner = nullptr;
    QString sendCaption;
    QString statusWhileSending;
    // What the test does in the parameters window; when empty, the queued callback only records
    // the owner and caption.
    std::function<void(TfrmEmailDefaults &)> window;
};

// The period line that ctx's date range gives.
const QString kPeriodLine = QStringLiteral("Shipped dates: 3/1/2025 through 3/31/2025");

// Only flagged recipients receive the mail, and every one of them gets the body, the sender's
// signature and the exact PDF bytes.
TEST_F(TallyMailTest, OneAndThreeRecipientsGetTheBodyAndThePdf)
{
    auto w = open();
    struct Case {
        const char *name;
        bool cc, cc2;
        QStringList to;
    };
    const Case cases[] = {
        {"one", false, false, {"first@example.com"}},
        {"three", true, true, {"first@example.com", "second@example.com", "third@example.com"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EmailSettings e = values();
        // values() flags only the first recipient; these flags decide whether the second and third
        // join.
        e.EmailSendToCCChecked = c.cc;
        e.EmailSendToCC2Checked = c.cc2;
        SetEmailValues(e);
        const QString subj = subject(c.name);
        const QList<QJsonObject> got = mail(*w, subj, "Monthly tally.");
        ASSERT_EQ(got.size(), 1) << lastBox().toStdString();
        EXPECT_EQ(Strings(got[0].value("rcpt_tos")), c.to);
        EXPECT_EQ(got[0].value("mail_from").toString(), "pat.keller@example.com");
        EXPECT_TRUE(Body(got[0]).startsWith("Monthly tally.\n\nAttached is a Tally report file from the Brennvik "
                                            "Tarnwick program.\n" + kPeriodLine + "\n\nPat Keller\n"))
            << Body(got[0]).toStdString();
        EXPECT_EQ(AttachmentBytes(got[0]), PdfBytes());
        // A successful send ends with a timed box and needs no prompt or parameters window when
        // every value is filled.
        EXPECT_EQ(lastBox(), "Email was successful. | Email sent");
        EXPECT_EQ(f.prompter.boxes.last().kind, PromptKind::TimedMessageBox);
        EXPECT_TRUE(f.prompter.inputPrompts.isEmpty());
        EXPECT_EQ(windowShown, 0);
    }
}

// With no recipient flag set, the mail goes to the first address and that address's flag is
// switched on in the globals.
TEST_F(TallyMailTest, NoFlagSetSendsToTheFirstAndSwitchesItsFlagOn)
{
    auto w = open();
    EmailSettings e = values();
    e.EmailSendToChecked = false;
    SetEmailValues(e);
    const QString subj = subject("no flags");
    // An empty body is passed here.
    const QList<QJsonObject> got = mail(*w, subj, QString());
    ASSERT_EQ(got.size(), 1) << lastBox().toStdString();
    EXPECT_EQ(Strings(got[0].value("rcpt_tos")), QStringList{"first@example.com"});
    EXPECT_TRUE(EmailValues().EmailSendToChecked);
    // An empty body: the message starts with the attachment line.
    EXPECT_TRUE(Body(got[0]).startsWith("Attached is a Tally report file")) << Body(got[0]).toStdString();
}

// Blank details are asked for and stored; a cancelled prompt for a flagged recipient clears that
// recipient's flag.
TEST_F(TallyMailTest, MissingDetailsAreAskedForAndKept)
{
    auto w = open();
    EmailSettings e = values();
    e.EmailAddress.clear();
    e.EmailSendTo.clear();
    e.EmailSendToCC.clear();
    e.EmailSendToCCChecked = true;
    e.EmailSendToCC2Checked = true;   // third filled: not asked
    SetEmailValues(e);
    // Answers in prompt order: a padded reply address to check trimming, the first recipient, then
    // Cancel for the second.
    f.prompter.inputs = {{true, "  a.b+tally@example.com "}, {true, "first@example.com"}, {false, {}}};
    const QString subj = subject("asked");
    const QList<QJsonObject> got = mail(*w, subj, "x");
    ASSERT_EQ(got.size(), 1) << lastBox().toStdString();
    EXPECT_EQ(f.prompter.inputPrompts,
              (QStringList{"Enter your email address", "Enter the email address this is to be sent to",
                           "Enter the second email address this is to be sent to"}));
    EXPECT_EQ(got[0].value("mail_from").toString(), "a.b+tally@example.com");
    // The second recipient is dropped after its cancelled prompt; the third is kept because its
    // address was filled.
    EXPECT_EQ(Strings(got[0].value("rcpt_tos")), (QStringList{"first@example.com", "third@example.com"}));
    const EmailSettings after = EmailValues();
    EXPECT_EQ(after.EmailAddress, "a.b+tally@example.com");
    EXPECT_EQ(after.EmailSendTo, "first@example.com");
    EXPECT_FALSE(after.EmailSendToCCChecked);   // its prompt cancelled: stays cleared
    EXPECT_TRUE(after.EmailSendToCC2Checked);
    EXPECT_EQ(lastBox(), "Email was successful. | Email sent");

    // Next time the cleared second recipient is not asked for again.
    f.prompter.inputs.clear();
    ASSERT_EQ(mail(*w, subject("again"), "x").size(), 1);
    EXPECT_TRUE(f.prompter.inputPrompts.isEmpty());
}

// A cancelled or blank answer, or one with a line break or tab, for the reply or first address
// sends nothing and shows one failure box.
TEST_F(TallyMailTest, AnswersThatAreNotGivenSendNothing)
{
    auto w = open();
    struct Case {
        const char *name;
        bool noAddress, noTo;
        QList<RecordingPrompter::Input> inputs;
        QString box;
    };
    const QString notSent = "The email was NOT sent. | FAILURE";
    const Case cases[] = {
        {"reply address cancelled", true, false, {{false, {}}}, notSent},
        {"reply address blank", true, false, {{true, "   "}}, notSent},
        {"reply address with a line break", true, false, {{true, "pat@example.com\r\nBcc: x@example.com"}}, notSent},
        {"first recipient with CR LF", false, true, {{true, "first@example.com\r\nRCPT TO:<x@example.com>"}}, notSent},
        {"first recipient with a tab", false, true, {{true, "first@example.com\tx"}}, notSent},
        {"first recipient cancelled", false, true, {{false, {}}}, notSent},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EmailSettings e = values();
        if (c.noAddress)
            e.EmailAddress.clear();
        if (c.noTo)
            e.EmailSendTo.clear();
        SetEmailValues(e);
        f.prompter.inputs.assign(c.inputs.begin(), c.inputs.end());
        const QString subj = subject(c.name);
        EXPECT_TRUE(mail(*w, subj, "x").isEmpty());
        EXPECT_EQ(lastBox(), c.box);
        // One box only: the failure, with no success box after it.
        EXPECT_EQ(f.prompter.boxes.size(), 1);
        // A rejected answer must not be stored with its line break.
        EXPECT_FALSE(EmailValues().EmailSendTo.contains('\n'));
        EXPECT_FALSE(EmailValues().EmailAddress.contains('\n'));
    }

    // Only the second recipient flagged and its prompt cancelled: no address left.
    EmailSettings e = values();
    // The only flagged recipient has no address, and its prompt is cancelled, so its flag is
    // cleared and no recipient remains.
    e.EmailSendToChecked = false;
    e.EmailSendToCCChecked = true;
    e.EmailSendToCC.clear();
    SetEmailValues(e);
    f.prompter.inputs = {{false, {}}};
    EXPECT_TRUE(mail(*w, subject("none left"), "x").isEmpty());
    EXPECT_EQ(lastBox(), "There were no addresses specified to send this to. | FAILURE");
    EXPECT_FALSE(EmailValues().EmailSendToCCChecked);
}

// An empty name opens the parameters window first. Send is pressed there with the name still
// empty, so the name prompt follows the reply-address prompt.
TEST_F(TallyMailTest, AnyNameAndAPlusAddressAreTaken)
{
    auto w = open();
    // The name empty: the parameters window comes first; it is left with
    // Send without a name, so the name is asked for next.
    window = [](TfrmEmailDefaults &d) {
        d.edtName->clear();
        d.btnExit->click();
    };
    EmailSettings noName = values();
    noName.EmailName.clear();
    noName.EmailAddress.clear();
    SetEmailValues(noName);
    // Answers in prompt order; a plus address and a name with an apostrophe and a comma must both
    // pass through unchanged.
    f.prompter.inputs = {{true, "a.b+tally@example.com"}, {true, "Pat O'Neil, Jr."}};
    const QString subj = subject("name");
    const QList<QJsonObject> got = mail(*w, subj, "x");
    ASSERT_EQ(got.size(), 1) << lastBox().toStdString();
    EXPECT_EQ(windowShown, 1);
    EXPECT_EQ(sendCaption, "Send");
    // The parameters window's parent is the report window passed to the callback.
    EXPECT_EQ(windowOwner, w.get());
    EXPECT_EQ(f.prompter.inputPrompts, (QStringList{"Enter your email address", "Enter your Name"}));
    EXPECT_EQ(got[0].value("mail_from").toString(), "a.b+tally@example.com");
    // The signature is the name followed by the reply address.
    EXPECT_TRUE(Body(got[0]).contains("\nPat O'Neil, Jr.\na.b+tally@example.com")) << Body(got[0]).toStdString();
    EXPECT_EQ(EmailValues().EmailName, "Pat O'Neil, Jr.");
}

// Cancel in the parameters window stops the send without a box; Send uses the values edited in the
// window.
TEST_F(TallyMailTest, TheParametersWindowSendsOrCancels)
{
    auto w = open();
    EmailSettings e = values();
    e.EmailName.clear();
    SetEmailValues(e);

    // Cancelled: nothing sent and no box, even with everything filled in.
    window = [](TfrmEmailDefaults &d) {
        d.edtName->setText("Pat Keller");
        d.btnCancel->click();
    };
    const QString cancelled = subject("cancelled");
    EXPECT_TRUE(mail(*w, cancelled, "x").isEmpty());
    EXPECT_EQ(windowShown, 1);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    EXPECT_TRUE(f.prompter.inputPrompts.isEmpty());

    // Send: the window's values are read again and used.
    e.EmailName.clear();
    SetEmailValues(e);
    window = [](TfrmEmailDefaults &d) {
        d.edtName->setText("Robin Vale");
        d.edtSendTo->setText("window@example.com");
        d.btnExit->click();
    };
    const QString sent = subject("sent");
    const QList<QJsonObject> got = mail(*w, sent, "x");
    ASSERT_EQ(got.size(), 1) << lastBox().toStdString();
    EXPECT_EQ(windowShown, 2);
    EXPECT_EQ(Strings(got[0].value("rcpt_tos")), QStringList{"window@example.com"});
    EXPECT_EQ(EmailValues().EmailName, "Robin Vale");
    EXPECT_EQ(lastBox(), "Email was successful. | Email sent");
}

TEST_F(TallyMailTest, FailuresAreTold)
{
    auto w = open();
    // The relay not running: a port where nothing listens.
    quint16 closedPort = 0;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        closedPort = s.serverPort();
    }
    SetSmtpConnectToForTests({":25:127.0.0.1:" + QString::number(closedPort)});
    const QString subj = subject("stopped");
    EXPECT_TRUE(mail(*w, subj, "x").isEmpty());
    // The failure text, then the mail library's reason.
    EXPECT_TRUE(lastBox().startsWith("The email was NOT successfully sent.\r\n")) << lastBox().toStdString();
    EXPECT_TRUE(lastBox().endsWith(" | FAILURE"));
    EXPECT_TRUE(lastBox().contains("connect", Qt::CaseInsensitive)) << lastBox().toStdString();
    SetSmtpConnectToForTests({relay});

    // No sender with this configuration: nothing sent.
    ctx.sendEmailWithAttachment = nullptr;
    w->setReportContext(ctx);
    EXPECT_TRUE(mail(*w, subject("unavailable"), "x").isEmpty());
    EXPECT_EQ(f.prompter.lastText(), "Sorry.  Email sending not available with this configuration.");

    // A sender that throws is a failed sending.
    ctx.sendEmailWithAttachment = [](const QString &, const QString &, const QString &, QString *) -> bool {
        throw std::runtime_error("mail control failed");
    };
    w->setReportContext(ctx);
    EXPECT_TRUE(mail(*w, subject("throws"), "x").isEmpty());
    EXPECT_EQ(lastBox(), "The email was NOT successfully sent. | FAILURE");
}

// With the e-mail option on, the PDF button writes the tally PDF and mails that same file under
// the month's subject, showing a status while sending.
TEST_F(TallyMailTest, ATallyPdfWithTheOptionIsMailed)
{
    // The warehouse name goes into the subject below.
    CurrentWarehouseName = "North";
    // One job shipped inside the month, so the report has a row.
    conn.execute(QStringLiteral("INSERT INTO JobHeader (JobID, JobNumber, Warehouse, \"project name\", ShippedDate) "
                                "VALUES (?,?,?,?,?)"),
                 {"J1", "J1", kCode, "Project J1", DateSerialToStorageText(EncodeDateSerial(2025, 3, 10))});
    auto w = open();
    w->edtPDFname->setText(f.folders.root() + "out/tally.pdf");
    w->rdoMonth->setChecked(true);
    w->chkEmailTally->setChecked(true);
    // The subject is fixed rather than unique, so the count is taken first and the later check
    // looks for one more message.
    const QString subj = "Tarnwick Tally: North 0101  March 2025";
    const int before = server.messages(subj).size();
    f.prompter.boxes.clear();
    w->btnPDF->click();
    const QList<QJsonObject> got = server.messages(subj);
    ASSERT_EQ(got.size(), before + 1) << lastBox().toStdString();
    QFile pdf(f.folders.root() + "out/tally.pdf");
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    ASSERT_FALSE(bytes.isEmpty());
    // Several stored messages may share this subject, so any one of them carrying the file's bytes
    // passes.
    bool found = false;
    for (const QJsonObject &m : got)
        found = found || AttachmentBytes(m) == bytes;
    EXPECT_TRUE(found);
    EXPECT_TRUE(Body(got.last()).startsWith("Monthly tally.\n\nAttached is a Tally report file")) << Body(got.last()).toStdString();
    EXPECT_EQ(statusWhileSending, "Sending Email");
    // The progress window is gone once the send has finished.
    EXPECT_EQ(frmUpdating, nullptr);

    // Without the option: nothing mailed.
    w->chkEmailTally->setChecked(false);
    w->btnPDF->click();
    EXPECT_EQ(server.messages(subj).size(), before + 1);
}

} // namespace
