/*
 * Builds the frameless splash window that also serves as the about box, and keeps the support
 * address and the disk-space check it shows. Its constructor does more than build the window: it
 * sets ProgramFolder, reads the program version and stores the program disk's free megabytes in
 * ProgramDriveFreeMB. A low-space warning button sits below the designed 250-pixel area and is
 * uncovered by growing the window in showEvent; while the warning is up, the hide message is
 * ignored until the user clicks it. ShowAboutBox creates the window if needed, runs it modal, then
 * deletes it and clears FrmSplash.
 */
#include "common/Splash.h"

#include "common/MailLinks.h"

#include "common/FileHelpers.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowPlacement.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStorageInfo>
#include <QUrlQuery>

// The one live splash window, or null; the destructor and ShowAboutBox reset it so it does not
// keep pointing at a deleted window.
TFrmSplash *FrmSplash = nullptr;

namespace {
constexpr int kWidth = 440;
constexpr int kHeight = 250;
// Height of the low-space button, added below kHeight when the window grows; kLowSpaceMB is a
// strict threshold, so 999 MB free warns and 1000 does not.
constexpr int kLowSpaceHeight = 34;
constexpr qint64 kLowSpaceMB = 1000;

QString g_supportAddress;
// When set, measures free space in place of FreeDiskMB; it is static, so it applies to every
// splash window made after it is set.
TFrmSplash::FreeSpaceProbe g_probe;

qint64 MeasureFreeMB(const QString &path)
{
    return g_probe ? g_probe(path) : FreeDiskMB(path);
}

// The disk a path is on, as the user sees it (its mount point).
QString DiskOf(const QString &path)
{
    // An invalid QStorageInfo or an empty root falls back to "/", so the text always names some
    // disk.
    QStorageInfo info(path);
    const QString root = info.isValid() ? info.rootPath() : QString();
    return root.isEmpty() ? QStringLiteral("/") : root;
}

QString SupportLineText()
{
    // SetSupportAddress trims the address, so a blank setting gives the administrator line here.
    return g_supportAddress.isEmpty()
               ? QStringLiteral("For support, contact your system administrator.")
               : QStringLiteral("Technical support: ") + g_supportAddress;
}

QLabel *MakeLabel(QWidget *parent, const char *name, int pointSize, bool bold)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    QFont f = label->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    label->setFont(f);
    return label;
}
} // namespace

void SetSupportAddress(const QString &address)
{
    g_supportAddress = address.trimmed();
}

QString SupportAddress()
{
    return g_supportAddress;
}

QUrl SupportMailUrl(const QString &address, const QString &version, const QString &body)
{
    return MailToUrl(address, QStringLiteral("Request for Technical Support for Tarnwick, Version: ") + version,
                     body);
}

TFrmSplash::TFrmSplash(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_messages(new MessageHandlerTable(this))
{
    setObjectName(QStringLiteral("FrmSplash"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    resize(kWidth, kHeight);

    lblTitle = MakeLabel(this, "lblTitle", 24, true);
    lblTitle->setText(QStringLiteral("Tarnwick"));
    lblTitle->setStyleSheet(QStringLiteral("color: #1A3878;"));
    lblVersion = MakeLabel(this, "lblVersion", 10, false);
    lblDeveloped = MakeLabel(this, "lblDeveloped", 9, false);
    lblDeveloped->setText(QStringLiteral("Developed by Dunel Systems for fabrication shop scheduling"));
    lblCopyright = MakeLabel(this, "lblCopyright", 8, false);
    lblCopyright->setText(QStringLiteral("Copyright \u00A9 Dunel Systems. All rights reserved."));
    lblWebAddr = MakeLabel(this, "lblWebAddr", 9, false);
    lblStats = MakeLabel(this, "lblStats", 8, false);
    lblDataVersion = MakeLabel(this, "lblDataVersion", 8, false);

    btnExit = new QPushButton(QStringLiteral("Exit"), this);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    btnExit->hide();
    // Exit ends exec() with Accepted; the button stays hidden until ShowAboutBox shows it, so the
    // startup splash has no Exit.
    connect(btnExit, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

    btnLowFreeSpace = new QPushButton(this);
    btnLowFreeSpace->setObjectName(QStringLiteral("btnLowFreeSpace"));
    btnLowFreeSpace->setStyleSheet(QStringLiteral("color: #B00000; font-weight: bold;"));
    btnLowFreeSpace->hide();
    layoutControls();
    connect(btnLowFreeSpace, &QPushButton::clicked, this, [this] {
        // Clearing m_lowSpace before hiding lets later WMSplashHide messages hide the window
        // normally again.
        m_lowSpace = false;
        btnLowFreeSpace->hide();
        hide();
    });

    // The support line opens a mail to the support address.
    lblWebAddr->setText(SupportLineText());
    if (!g_supportAddress.isEmpty()) {
        lblWebAddr->setCursor(Qt::PointingHandCursor);
        lblWebAddr->setStyleSheet(QStringLiteral("color: #0000C0; text-decoration: underline;"));
    }
    // The filter turns a left-button release on the support line into a mail to the support
    // address; it is installed even without an address, and openSupportMail then opens the URL
    // only if it is valid.
    lblWebAddr->installEventFilter(this);

    // ProgramFolder must be set before measureDisk, which measures the disk that holds it.
    ProgramFolder = ResolveProgramFolder();
    ReadProgramVersion();
    m_version = ProgramVersion;
    lblVersion->setText(QStringLiteral("Version  ") + m_version);
    lblDataVersion->setText(DataVersionText.isEmpty()
                                ? QString()
                                : QStringLiteral("Database version: ") + DataVersionText);
    measureDisk();

    m_messages->add(WMSplashHide, [this] {
        // The low-space warning stays until the user clicks it.
        if (!m_lowSpace)
            hide();
    });
    // wParam and lParam carry the x and y of the point to centre on.
    m_messages->add(WMSplashCenter, [this](WindowMessage &m) {
        CenterFormOnPoint(this, int(m.wParam), int(m.lParam));
    });

    CenterFormOnMonitor(this);
    // Placed 200 pixels above centre, then pulled back onto the monitor if that moved it off.
    move(x(), y() - 200);
    KeepFormOnMonitor(this);
}

TFrmSplash::~TFrmSplash()
{
    if (FrmSplash == this)
        FrmSplash = nullptr;
}

void TFrmSplash::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    g_probe = std::move(probe);
}

void TFrmSplash::measureDisk()
{
    // Zero or less means the free space could not be measured; the stats line then shows the
    // support text instead, and no warning is raised.
    ProgramDriveFreeMB = MeasureFreeMB(ProgramFolder);
    if (ProgramDriveFreeMB <= 0) {
        lblStats->setText(SupportLineText());
        return;
    }
    const QString disk = DiskOf(ProgramFolder);
    lblStats->setText(QStringLiteral("%1: hard disk space = %2 Meg free").arg(disk).arg(ProgramDriveFreeMB));
    QString lowDisk;
    // Example: 800 MB free on the program disk warns for that disk without measuring "/"; with
    // 5000 MB there and 600 MB on "/", the warning names "/".
    if (ProgramDriveFreeMB < kLowSpaceMB) {
        lowDisk = disk;
    } else {
        // The system disk (the root file system) counts too.
        const qint64 systemMB = MeasureFreeMB(QStringLiteral("/"));
        if (systemMB > 0 && systemMB < kLowSpaceMB)
            lowDisk = QStringLiteral("/");
    }
    if (!lowDisk.isEmpty()) {
        m_lowSpace = true;
        btnLowFreeSpace->setText(QStringLiteral("Please free up some disk space on ") + lowDisk
                                 + QStringLiteral(": (Click here to close this screen)"));
        btnLowFreeSpace->show();
    }
}

void TFrmSplash::openSupportMail()
{
    // The version in the subject includes BetaSuffix.
    const QUrl url = SupportMailUrl(g_supportAddress, m_version + BetaSuffix);
    if (url.isValid())
        QDesktopServices::openUrl(url);
}

bool TFrmSplash::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lblWebAddr && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        openSupportMail();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmSplash::layoutControls()
{
    const int w = width() - 12;
    lblTitle->setGeometry(6, 14, w, 44);
    lblVersion->setGeometry(6, 60, w, 20);
    lblDeveloped->setGeometry(6, 92, w, 18);
    lblCopyright->setGeometry(6, 112, w, 18);
    lblWebAddr->setGeometry(6, 140, w, 20);
    lblStats->setGeometry(6, 172, w, 18);
    lblDataVersion->setGeometry(6, 192, w, 18);
    btnExit->setGeometry(width() / 2 - 40, kHeight - 36, 80, 26);
    // Starts at y = kHeight, just below the designed area, so it lies outside the window until
    // showEvent grows the height.
    btnLowFreeSpace->setGeometry(10, kHeight, width() - 20, kLowSpaceHeight);
}

void TFrmSplash::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    layoutControls();
}

void TFrmSplash::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // m_grown limits this to the first show with a warning; later shows keep the grown size.
    if (m_lowSpace && !m_grown) {
        // Room for the warning below the designed window, wide enough for
        // its whole text.
        m_grown = true;
        const int textWidth = btnLowFreeSpace->fontMetrics().horizontalAdvance(btnLowFreeSpace->text());
        // Example: text 500 pixels wide gives width 548 and height 250 + 34 + 8 = 292; a 300-pixel
        // text keeps the width at 440.
        const int newWidth = qMax(width(), textWidth + 48);
        const QPoint centre = frameGeometry().center();
        resize(newWidth, kHeight + kLowSpaceHeight + 8);
        // Re-centres horizontally on the old centre and keeps y, so the window grows downward.
        if (newWidth != kWidth)
            move(centre.x() - newWidth / 2, y());
        KeepFormOnMonitor(this);
    }
}

void TFrmSplash::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRect r = rect();
    // A 3-pixel frame: silver top and left, grey bottom and right.
    for (int i = 0; i < 3; ++i) {
        p.setPen(QColor(0xC0, 0xC0, 0xC0));
        p.drawLine(r.left() + i, r.top() + i, r.right() - i, r.top() + i);
        p.drawLine(r.left() + i, r.top() + i, r.left() + i, r.bottom() - i);
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawLine(r.left() + i, r.bottom() - i, r.right() - i, r.bottom() - i);
        p.drawLine(r.right() - i, r.top() + i, r.right() - i, r.bottom() - i);
    }
}

void ShowAboutBox(QWidget *owner)
{
    if (!FrmSplash)
        FrmSplash = new TFrmSplash;
    TFrmSplash *splash = FrmSplash;
    if (!owner)
        owner = QApplication::activeWindow();
    // Owned by the calling window, so that it shows in front of it.
    if (owner && owner != splash && splash->parentWidget() != owner)
        splash->setParent(owner, splash->windowFlags());
    CenterFormOver(splash, owner);
    splash->btnExit->show();
    // Shown, raised and made active before it runs: made before the main
    // window, it would open behind it where nothing restacks it (no window
    // manager) and the main window would wait for it, unseen.
    splash->hide();
    splash->setWindowModality(Qt::ApplicationModal);
    splash->show();
    splash->raise();
    splash->activateWindow();
    // exec() blocks until Exit calls done(); the window is then hidden, FrmSplash is cleared if it
    // still names it, and the object is deleted, so the next call builds a fresh one.
    splash->exec();
    splash->hide();
    if (FrmSplash == splash)
        FrmSplash = nullptr;
    delete splash;
}
