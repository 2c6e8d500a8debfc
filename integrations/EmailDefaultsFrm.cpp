/*
 * Builds and runs a modal dialog that edits an EmailSettings object held by reference. The
 * constructor creates every control, copies the settings into them and registers the window in
 * frmEmailDefaults. Each showing marks the window cancelled by default, shows Cancel and renames
 * Exit to Send when EmailDefaultsShowCancel is set, sets the width and starts a one-second timer.
 * Exit may refuse recipients outside the site's mail domain; Cancel only sets a modal result,
 * which the timer then turns into a close. done copies the boxes back into the settings at most
 * once per showing, guarded by m_stored.
 */
#include "integrations/EmailDefaultsFrm.h"

#include "common/MessageBoxes.h"
#include "common/SecretTexts.h"
#include "common/SiteSettings.h"
#include "platform/HeaderStrip.h"
#include "platform/WindowPlacement.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

// Read on each showing: when true, Cancel is visible and the Exit button reads Send.
bool EmailDefaultsShowCancel = false;
// Set true on every showing; only Exit, or a timer close whose result is not mrCancel, sets it
// false.
bool EmailDefaultsCancelled = false;
// Cleared by the destructor only while it still points at that window, so destroying an older
// window cannot wipe a newer one's entry.
TfrmEmailDefaults *frmEmailDefaults = nullptr;

namespace {
const QColor kCream(0xFF, 0xFB, 0xF0);
// Width of each of the three groups; the window width comes from the right edge of one of them
// plus 13.
constexpr int kGroupWidth = 330;
constexpr int kBoxRightGap = 12;   // boxes end this far from their group's right edge
// Height of every single-line box; reachRight changes only the width, so this height stays.
constexpr int kRowHeight = 21;
} // namespace

// fillFromParameters needs the controls, so buildControls must run first.
TfrmEmailDefaults::TfrmEmailDefaults(QWidget *caller, EmailSettings &email, const EmailDefaultsServices &services)
    : TBaseDialog(caller, EmailDefaultsTexts::Caption), m_email(email), m_services(services)
{
    setObjectName(QStringLiteral("frmEmailDefaults"));
    buildControls();
    fillFromParameters();
    frmEmailDefaults = this;
}

TfrmEmailDefaults::~TfrmEmailDefaults()
{
    if (frmEmailDefaults == this)
        frmEmailDefaults = nullptr;
}

// --- creation ---------------------------------------------------------------------------------------

void TfrmEmailDefaults::buildControls()
{
    minimizeImage()->hide();
    // The body paints its cream background only because auto-fill is on; without it the palette's
    // Window colour is not drawn.
    QWidget *b = body();
    b->setAutoFillBackground(true);
    QPalette pal = b->palette();
    pal.setColor(QPalette::Window, kCream);
    b->setPalette(pal);

    // adjustSize after the move sizes each label to its text. Labels that are not kept in a member
    // stay owned by their parent group.
    auto label = [](QWidget *parent, const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, parent);
        l->setObjectName(QLatin1String(name));
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    // The width of 100 is provisional; reachRight later widens the boxes that need it.
    auto edit = [](QWidget *parent, const char *name, int x, int y) {
        auto *e = new QLineEdit(parent);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(x, y, 100, kRowHeight);
        return e;
    };
    auto check = [](QWidget *parent, const char *name, const QString &text, int x, int y) {
        auto *c = new QCheckBox(text, parent);
        c->setObjectName(QLatin1String(name));
        c->move(x, y);
        c->adjustSize();
        return c;
    };
    auto group = [](QWidget *parent, const char *name, const QString &title, const QRect &r) {
        auto *g = new QGroupBox(title, parent);
        g->setObjectName(QLatin1String(name));
        g->setGeometry(r);
        return g;
    };
    // Boxes reach to 12 pixels from the right edge of their group.
    auto reachRight = [](QWidget *box) {
        // Example: edtName at x=10 in a 330-wide group becomes 330-12-10 = 308 wide; edtSendTo at
        // x=32 becomes 286; edtPort at x=240 becomes 78.
        box->resize(box->parentWidget()->width() - kBoxRightGap - box->x(), box->height());
    };

    // The sender and the message text.
    grbEmailParameters = group(b, "grbEmailParameters", QStringLiteral("Email Parameters"), {8, 6, kGroupWidth, 268});
    QGroupBox *g = grbEmailParameters;
    lblName = label(g, "lblName", QStringLiteral("Your Name:"), 10, 22);
    edtName = edit(g, "edtName", 10, 38);
    lblEmail = label(g, "lblEmail", QStringLiteral("Your Email address:"), 10, 64);
    edtEmail = edit(g, "edtEmail", 10, 80);
    lblBody = label(g, "lblBody", QStringLiteral("Message Body text:"), 10, 106);
    edtBody = new QPlainTextEdit(g);
    edtBody->setObjectName(QStringLiteral("edtBody"));
    edtBody->setGeometry(10, 122, 100, 56);
    label(g, "lblExample", QStringLiteral("Example:"), 10, 184);
    label(g, "lblExample1", QStringLiteral("You may contact me at 555/555-5555. "), 24, 200);
    label(g, "lblExample2", QStringLiteral("Your Company Name"), 24, 215);
    label(g, "lblExample3", QStringLiteral("123 Main St"), 24, 230);
    label(g, "lblExample4", QStringLiteral("Los Angeles CA 99999"), 24, 245);
    // The casts give the initializer list one element type, since the three boxes are of different
    // classes.
    for (QWidget *box : {static_cast<QWidget *>(edtName), static_cast<QWidget *>(edtEmail),
                         static_cast<QWidget *>(edtBody)})
        reachRight(box);

    // The recipients.
    grbSendTo = group(b, "grbSendTo", QStringLiteral("Brennvik Send To email addresses"), {8, 280, kGroupWidth, 104});
    g = grbSendTo;
    // The recipient check boxes have no text; their address box sits beside them at x=32.
    chkSendTo = check(g, "chkSendTo", QString(), 10, 24);
    edtSendTo = edit(g, "edtSendTo", 32, 22);
    chkSendToCC = check(g, "chkSendToCC", QString(), 10, 50);
    edtSendToCC = edit(g, "edtSendToCC", 32, 48);
    chkSendToCC2 = check(g, "chkSendToCC2", QString(), 10, 76);
    edtSendToCC2 = edit(g, "edtSendToCC2", 32, 74);
    for (QLineEdit *box : {edtSendTo, edtSendToCC, edtSendToCC2})
        reachRight(box);
    // The memo looks like the recipient boxes.
    QPalette memo = edtBody->palette();
    // Only the Base colour is copied, so the memo keeps the rest of its own palette.
    memo.setColor(QPalette::Base, edtSendTo->palette().color(QPalette::Base));
    edtBody->setPalette(memo);

    // The own SMTP server.
    grbSMTP = group(b, "grbSMTP", QStringLiteral("Custom sending parameters"), {346, 6, kGroupWidth, 378});
    g = grbSMTP;
    lblHostOption = label(g, "lblHostOption",
                          QStringLiteral("If the default SMTP settings do not allow you to send email from this "
                                         "program, you can try entering the SMTP settings used in your email program."),
                          10, 20);
    lblHostOption->setWordWrap(true);
    // The geometry set after wrapping is turned on fixes the width at 310, so the text breaks onto
    // the 48-pixel-high area.
    lblHostOption->setGeometry(10, 20, kGroupWidth - 20, 48);
    chkCustomSMTP = check(g, "chkCustomSMTP", QStringLiteral("Use the following SMTP parameters"), 10, 72);
    label(g, "lblHost", QStringLiteral("Outgoing mail SMTP server host"), 10, 98);
    edtHost = edit(g, "edtHost", 10, 114);
    edtHost->resize(220, kRowHeight);
    label(g, "lblPort", QStringLiteral("Port:"), 240, 98);
    edtPort = edit(g, "edtPort", 240, 114);
    reachRight(edtPort);
    // The nested group spans y 144 to 260 inside grbSMTP; chkSSL follows it at 268 in grbSMTP
    // itself, not in the nested group.
    grbOutgoingServer = group(g, "grbOutgoingServer", QStringLiteral("Outgoing Mail Server"), {10, 144, kGroupWidth - 20, 116});
    QGroupBox *o = grbOutgoingServer;
    chkOutgoingServerAuthentication =
        check(o, "chkOutgoingServerAuthentication", QStringLiteral("Server requires Authentication"), 10, 22);
    label(o, "lblAccountName", QStringLiteral("Account Name:"), 10, 52);
    edtOutgoingServerAccountName = edit(o, "edtOutgoingServerAccountName", 110, 50);
    // Inside the 310-wide nested group, the account box at x=110 becomes 310-12-110 = 188 wide.
    reachRight(edtOutgoingServerAccountName);
    label(o, "lblPassword", QStringLiteral("Password:"), 10, 82);
    edtOutgoingServerPassword = edit(o, "edtOutgoingServerPassword", 110, 80);
    edtOutgoingServerPassword->setEchoMode(QLineEdit::Password);
    reachRight(edtOutgoingServerPassword);
    chkSSL = check(g, "chkSSL", QStringLiteral("Server requires a secure connection (SSL)"), 10, 268);
    lblCustom = label(g, "lblCustom",
                      QStringLiteral("If using the Custom SMTP settings, they should be set up as they exist in your "
                                     "email program."),
                      10, 296);
    lblCustom->setWordWrap(true);
    lblCustom->setGeometry(10, 296, kGroupWidth - 20, 34);
    btnMoreInfo = new QPushButton(QStringLiteral("More Info"), g);
    btnMoreInfo->setObjectName(QStringLiteral("btnMoreInfo"));
    // Not auto-default, so pressing Enter in a box does not press it; the bottom buttons are set
    // the same way.
    btnMoreInfo->setAutoDefault(false);
    // Right-aligned 10 pixels inside the group: x = 330-10-80 = 240.
    btnMoreInfo->setGeometry(kGroupWidth - 10 - 80, 340, 80, 25);
    connect(btnMoreInfo, &QPushButton::clicked, this, &TfrmEmailDefaults::btnMoreInfoClick);

    // The bottom panel.
    pnlBottom = new QWidget(b);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    chkShowCustom = check(pnlBottom, "chkShowCustom", QStringLiteral("Show Custom sending Parameters"), 4, 8);
    // Starts checked, so the first layout in showEvent uses the full width with the SMTP group
    // shown.
    chkShowCustom->setChecked(true);
    btnExit = new QPushButton(QStringLiteral("Exit"), pnlBottom);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlBottom);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    // Hidden until showEvent reads EmailDefaultsShowCancel.
    btnCancel->hide();
    connect(btnExit, &QPushButton::clicked, this, &TfrmEmailDefaults::btnExitClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmEmailDefaults::btnCancelClick);
    connect(chkShowCustom, &QCheckBox::clicked, this, &TfrmEmailDefaults::chkShowCustomClick);

    CkCloseTimer = new QTimer(this);
    CkCloseTimer->setObjectName(QStringLiteral("CkCloseTimer"));
    // Started in showEvent and stopped in CkCloseTimerTimer or done; each tick checks the modal
    // result.
    CkCloseTimer->setInterval(1000);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmEmailDefaults::CkCloseTimerTimer);

    setMinimumSize(337, 100);
    // The body ends below the groups with the bottom panel's 40 pixels.
    const int height = HeaderHeight + 1 + grbSendTo->geometry().bottom() + 1 + 6 + 40;
    // The right edge of grbSMTP in window coordinates, plus a 13-pixel margin; chkShowCustomClick
    // recomputes this width on each showing.
    resize(grbSMTP->mapTo(this, QPoint(grbSMTP->width(), 0)).x() + 13, height);
}

// Copies the values unchanged; storeParameters trims most of them on the way back.
void TfrmEmailDefaults::fillFromParameters()
{
    edtName->setText(m_email.EmailName);
    edtEmail->setText(m_email.EmailAddress);
    edtBody->setPlainText(m_email.EmailBody);
    edtSendTo->setText(m_email.EmailSendTo);
    edtSendToCC->setText(m_email.EmailSendToCC);
    edtSendToCC2->setText(m_email.EmailSendToCC2);
    chkSendTo->setChecked(m_email.EmailSendToChecked);
    chkSendToCC->setChecked(m_email.EmailSendToCCChecked);
    chkSendToCC2->setChecked(m_email.EmailSendToCC2Checked);
    chkCustomSMTP->setChecked(m_email.EmailSMTPUseCustom);
    edtHost->setText(m_email.EmailSMTPHost);
    edtPort->setText(m_email.EmailSMTPPort);
    chkSSL->setChecked(m_email.EmailSMTPSSL);
    chkOutgoingServerAuthentication->setChecked(m_email.EmailSMTPAuthorization);
    edtOutgoingServerAccountName->setText(m_email.EmailSMTPAuthAccount);
    edtOutgoingServerPassword->setText(m_email.EmailSMTPAuthPassword);
}

// --- showing ----------------------------------------------------------------------------------------

void TfrmEmailDefaults::showEvent(QShowEvent *event)
{
    // Ends the wait cursor that ShowEmailDefaults sets before building the window.
    QApplication::restoreOverrideCursor();
    EmailDefaultsCancelled = true;
    // Reset so that the close of this showing stores the boxes again.
    m_stored = false;
    btnCancel->setVisible(EmailDefaultsShowCancel);
    // The tally mailing opens the window to send.
    btnExit->setText(EmailDefaultsShowCancel ? QStringLiteral("Send") : QStringLiteral("Exit"));
    // Applies the width for the current state of chkShowCustom and positions the bottom panel
    // before the window appears.
    chkShowCustomClick();
    TBaseDialog::showEvent(event);
    // Started only after the window is shown, so a modal result set earlier takes effect at the
    // first tick.
    CkCloseTimer->start();
}

// Unchecked, the width ends at grbEmailParameters' right edge, which clips grbSMTP; disabling it
// also keeps its controls out of keyboard focus.
void TfrmEmailDefaults::chkShowCustomClick()
{
    const QWidget *edge = chkShowCustom->isChecked() ? static_cast<QWidget *>(grbSMTP)
                                                     : static_cast<QWidget *>(grbEmailParameters);
    grbSMTP->setEnabled(chkShowCustom->isChecked());
    const int w = edge->mapTo(this, QPoint(edge->width(), 0)).x() + 13;
    // The fixed width stops the user from resizing; resize keeps the current height.
    setFixedWidth(w);
    resize(w, height());
    // The bottom panel along the bottom edge, its buttons at its right.
    const int panelWidth = w - 20;
    // With the height from buildControls this is 430, so the panel sits at y 390.
    const int bodyHeight = height() - HeaderHeight - 1;
    pnlBottom->setGeometry(8, bodyHeight - 40, panelWidth, 40);
    const int bw = 75, bh = 25, top = 8;
    // Exit sits at the panel's right edge and Cancel 8 pixels to its left; for a panelWidth of
    // 650, Exit starts at x 575 and Cancel at 492.
    btnExit->setGeometry(panelWidth - bw, top, bw, bh);
    btnCancel->setGeometry(panelWidth - 2 * bw - 8, top, bw, bh);
    // Centres the check box vertically on the buttons' row.
    chkShowCustom->move(0, top + (bh - chkShowCustom->height()) / 2);
}

// --- buttons ----------------------------------------------------------------------------------------

QLineEdit *TfrmEmailDefaults::recipientOutsideDomain(const QString &domain) const
{
    const QString mark = QLatin1Char('@') + domain;
    const std::pair<QCheckBox *, QLineEdit *> rows[] = {
        {chkSendTo, edtSendTo}, {chkSendToCC, edtSendToCC}, {chkSendToCC2, edtSendToCC2}};
    for (const auto &[flag, box] : rows) {
        const QString address = box->text().trimmed();
        if (flag->isChecked() && !address.isEmpty() && !address.toLower().contains(mark))
            return box;
    }
    return nullptr;
}

void TfrmEmailDefaults::btnExitClick()
{
    // Cleared before the domain check; a refused Exit keeps the window open with the flag false
    // until the next showing resets it.
    EmailDefaultsCancelled = false;
    // A missing callback counts as timers not running, which skips the domain check.
    const bool timersRunning = m_services.timersRunning && m_services.timersRunning();
    if (timersRunning && !m_services.AdminRights) {
        // Read from the site file at each click; an empty mail domain skips the check.
        const QString domain = SiteSettings().mailDomain();
        if (!domain.isEmpty()) {
            if (QLineEdit *box = recipientOutsideDomain(domain)) {
                TopMessageBox(EmailDefaultsTexts::NotValidText + domain, EmailDefaultsTexts::NotValidCaption,
                              MB_OK | MB_ICONWARNING);
                // Focus goes to the first offending box, and the window stays open.
                box->setFocus();
                return;
            }
        }
    }
    // Closed at once (done, not a bare hide, so that the values are stored).
    setModalResult(mrOk);
    done(mrOk);
    // Lets pending events run before the click handler returns.
    QCoreApplication::processEvents();
}

void TfrmEmailDefaults::btnCancelClick()
{
    EmailDefaultsCancelled = true;
    // Does not close by itself: CkCloseTimerTimer sees the result within a second and closes the
    // window.
    setModalResult(mrCancel);
}

void TfrmEmailDefaults::btnMoreInfoClick()
{
    // The help callback is optional; without it the button does nothing.
    if (m_services.showHelpTopic)
        m_services.showHelpTopic(EmailDefaultsTexts::HelpTopic);
}

void TfrmEmailDefaults::CkCloseTimerTimer()
{
    // Polled each second: while no result is set, the window stays open.
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    // A forced close confirms the window without its recipient check: nobody
    // may be there to answer it.
    if (isVisible() && modalResult() != mrCancel)
        EmailDefaultsCancelled = false;
    close();
}

// --- closing ----------------------------------------------------------------------------------------

void TfrmEmailDefaults::storeParameters()
{
    // Set first, so a later done in the same showing does not store again.
    m_stored = true;
    m_email.EmailName = edtName->text().trimmed();
    m_email.EmailAddress = edtEmail->text().trimmed();
    m_email.EmailBody = edtBody->toPlainText();
    m_email.EmailSendTo = edtSendTo->text().trimmed();
    m_email.EmailSendToCC = edtSendToCC->text().trimmed();
    m_email.EmailSendToCC2 = edtSendToCC2->text().trimmed();
    m_email.EmailSendToChecked = chkSendTo->isChecked();
    m_email.EmailSendToCCChecked = chkSendToCC->isChecked();
    m_email.EmailSendToCC2Checked = chkSendToCC2->isChecked();
    m_email.EmailSMTPUseCustom = chkCustomSMTP->isChecked();
    m_email.EmailSMTPHost = edtHost->text().trimmed();
    m_email.EmailSMTPPort = edtPort->text().trimmed();
    m_email.EmailSMTPSSL = chkSSL->isChecked();
    m_email.EmailSMTPAuthorization = chkOutgoingServerAuthentication->isChecked();
    m_email.EmailSMTPAuthAccount = edtOutgoingServerAccountName->text().trimmed();
    m_email.EmailSMTPAuthPassword = edtOutgoingServerPassword->text().trimmed();
    // The stored password is registered as secret text once it is stored; the sending code
    // registers it again before each send.
    RegisterSecretText(m_email.EmailSMTPAuthPassword);
}

void TfrmEmailDefaults::done(int result)
{
    // Stopped first so the timer cannot try to close the window again after this.
    CkCloseTimer->stop();
    if (!m_stored)
        storeParameters();
    // The base dialog's close hook tells the main window after a forced close.
    TBaseDialog::done(result);
}

// The dialog lives on the stack, so its destructor clears frmEmailDefaults when exec returns. The
// wait cursor set here is restored in showEvent.
int ShowEmailDefaults(QWidget *caller, EmailSettings &email, const EmailDefaultsServices &services)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TfrmEmailDefaults dlg(caller, email, services);
    const int result = dlg.exec();
    return result;
}
