/*
 * Exercises the splash window TFrmSplash and the support mail link. It checks how SupportMailUrl
 * builds and refuses mailto URLs and what the splash shows for the version, database version and
 * free disk space. It also checks how the splash answers the hide and centre messages, and how
 * ShowAboutBox reuses or makes a splash as a modal About box. Free space comes from a probe
 * injected through setFreeSpaceProbe, so each test chooses the program and system disk figures.
 * The fixture sets a support address and clears DataVersionText, and afterwards removes the probe
 * and address and deletes any leftover FrmSplash. UrlCatcher takes mailto links in place of the
 * desktop, and StackingWatch records raise and activate events.
 */
#include "common/ProgramGlobals.h"
#include "common/Splash.h"
#include "platform/MessageNumbers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

// Fixed start of the mail subject; the version text follows it directly.
const QString kSubjectStart = QStringLiteral("Request for Technical Support for Tarnwick, Version: ");

// Receives the URLs the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Routes mailto URLs to open() so clicks are recorded instead of starting a mail program; the
    // destructor removes the handler so later tests are unaffected.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class SplashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSupportAddress(QStringLiteral("support@example.com"));
        DataVersionText.clear();
    }
    void TearDown() override
    {
        // Removing the probe makes later splashes measure real disks; deleting FrmSplash covers a
        // test that stopped before the About box freed it.
        TFrmSplash::setFreeSpaceProbe(nullptr);
        SetSupportAddress(QString());
        DataVersionText.clear();
        delete FrmSplash;
    }
    static void Pretend(qint64 programMB, qint64 systemMB)
    {
        // Answers systemMB for the root path "/" and programMB for any other path, so either disk
        // can be made low on its own; 0 is the unknown figure used by
        // UnknownFreeSpaceShowsTheSupportLine.
        TFrmSplash::setFreeSpaceProbe([=](const QString &path) {
            return path == QStringLiteral("/") ? systemMB : programMB;
        });
    }
};

// Root of the disk holding the program folder, the name the free-space label and low-space button
// show.
QString DiskOfProgram()
{
    QStorageInfo info(ResolveProgramFolder());
    return info.rootPath();
}

} // namespace

TEST(SupportMailUrl, DecodesToTheSubjectAndBody)
{
    struct Case { const char *version; const char *body; };
    // The bodies hold characters with meaning in a URL query ('&', '=', '+', '%', '?', '#'),
    // newlines and non-Latin letters; each must decode unchanged apart from LF becoming CR LF.
    const Case cases[] = {
        {"3.1.14", ""},
        {"3.1.14 BETA", "Line one\nA&B=C + 100% done?\n#hash"},
        {"3.1.14.2", "Ünïcödé text, commas; and \"quotes\""},
    };
    for (const Case &c : cases) {
        const QString version = QString::fromUtf8(c.version);
        const QString body = QString::fromUtf8(c.body);
        const QUrl url = SupportMailUrl(QStringLiteral("help.desk@example.com"), version, body);
        ASSERT_TRUE(url.isValid()) << c.version;
        EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
        EXPECT_EQ(url.path(), QStringLiteral("help.desk@example.com"));
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), kSubjectStart + version);
        QString wantBody = body;
        // Line ends in the body are sent as CR LF, so the expected body converts each LF.
        wantBody.replace('\n', QLatin1String("\r\n"));
        EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), wantBody);
        // An empty body adds no body item, which is why the encoded '&' count is 0 then and 1
        // otherwise.
        EXPECT_EQ(query.hasQueryItem("body"), !body.isEmpty());
        // Nothing a mail program could misread is left bare.
        const QString encoded = QString::fromLatin1(url.toEncoded());
        // In the encoded form spaces, '+' and '#' must all be percent-encoded, and the only bare
        // '?' is the one that starts the query.
        EXPECT_FALSE(encoded.contains(' '));
        EXPECT_FALSE(encoded.contains('+'));
        EXPECT_FALSE(encoded.contains('#'));
        EXPECT_EQ(encoded.count('&'), body.isEmpty() ? 0 : 1);
        EXPECT_EQ(encoded.count('?'), 1);
    }
}

TEST(SupportMailUrl, RefusesMalformedAddresses)
{
    // Covers empty or blank input, a missing or doubled '@', and an empty local part or domain. It
    // also covers spaces, and text that would add recipients or headers through query characters,
    // CR LF, a fragment or a comma; every one must give an invalid URL.
    for (const char *bad : {"", "  ", "nobody", "a@b@c", "@example.com", "x@", "a b@example.com",
                            "x@example.com?cc=evil@example.com", "x@example.com&bcc=y@z",
                            "x@example.com\r\nBcc: y@z", "x@example.com#frag", "x@a.com,y@b.com"}) {
        EXPECT_FALSE(SupportMailUrl(QString::fromLatin1(bad), "1.0").isValid()) << bad;
    }
}

TEST_F(SplashTest, ShowsVersionDataVersionAndFreeSpace)
{
    Pretend(52000, 52000);
    DataVersionText = QStringLiteral("30114");
    TFrmSplash splash;
    EXPECT_EQ(splash.lblTitle->text(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(splash.lblVersion->text(), QStringLiteral("Version  ") + QStringLiteral(TARNWICK_VERSION));
    EXPECT_EQ(splash.lblDataVersion->text(), QStringLiteral("Database version: 30114"));
    // Building the splash stores the program disk's free megabytes in the global
    // ProgramDriveFreeMB.
    EXPECT_EQ(ProgramDriveFreeMB, 52000);
    EXPECT_EQ(splash.lblStats->text(), DiskOfProgram() + QStringLiteral(": hard disk space = 52000 Meg free"));
    EXPECT_FALSE(splash.lowSpaceShowing());
    EXPECT_TRUE(splash.btnLowFreeSpace->isHidden());
    EXPECT_TRUE(splash.btnExit->isHidden());
    EXPECT_TRUE(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    // Building the splash also sets ProgramFolder from ResolveProgramFolder().
    EXPECT_EQ(ProgramFolder, ResolveProgramFolder());

    // Centred on the monitor, 200 pixels up.
    const QRect mon = QGuiApplication::primaryScreen()->geometry();
    const QRect g = splash.frameGeometry();
    EXPECT_EQ(g.left(), mon.left() + (mon.width() - g.width()) / 2);
    EXPECT_EQ(g.top(), qMax(mon.top(), mon.top() + (mon.height() - g.height()) / 2 - 200));

    splash.show();
    QDir dir(QCoreApplication::applicationDirPath());
    dir.mkpath("screenshots");
    // The screenshot is saved in a screenshots folder beside the test program.
    EXPECT_TRUE(splash.grab().save(dir.filePath("screenshots/splash.png")));
}

TEST_F(SplashTest, UnknownFreeSpaceShowsTheSupportLine)
{
    Pretend(0, 0);
    TFrmSplash splash;
    // With no free-space figure the stats label shows the support address instead, and an empty
    // DataVersionText leaves the database-version label blank.
    EXPECT_EQ(splash.lblStats->text(), QStringLiteral("Technical support: support@example.com"));
    EXPECT_TRUE(splash.lblDataVersion->text().isEmpty());
    EXPECT_FALSE(splash.lowSpaceShowing());
}

TEST_F(SplashTest, LowSpaceButtonKeepsTheSplashUp)
{
    // 900 MB free on the program disk counts as low while the system disk's 50000 does not, so the
    // button names the program's disk.
    Pretend(900, 50000);
    TFrmSplash splash;
    ASSERT_TRUE(splash.lowSpaceShowing());
    EXPECT_EQ(splash.btnLowFreeSpace->text(), QStringLiteral("Please free up some disk space on ") + DiskOfProgram()
                                                  + QStringLiteral(": (Click here to close this screen)"));
    const int designed = splash.height();
    splash.show();
    // Showing the splash grows it beyond its designed height to hold the button, and the text plus
    // 16 pixels of margin must fit the button's width so none is cut off.
    EXPECT_GT(splash.height(), designed);  // grown to hold the button
    EXPECT_TRUE(splash.rect().contains(splash.btnLowFreeSpace->geometry()));
    const QPushButton *b = splash.btnLowFreeSpace;
    EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 16, b->width());  // whole text shows

    QDir dir(QCoreApplication::applicationDirPath());
    dir.mkpath("screenshots");
    EXPECT_TRUE(splash.grab().save(dir.filePath("screenshots/splash_low_space.png")));

    // While the low-space button shows, the hide message is ignored; qWait lets the posted message
    // arrive first. Only clicking the button hides the splash and the button.
    PostMessage(&splash, WMSplashHide);
    QTest::qWait(10);
    EXPECT_TRUE(splash.isVisible());

    QTest::mouseClick(splash.btnLowFreeSpace, Qt::LeftButton);
    EXPECT_FALSE(splash.isVisible());
    EXPECT_TRUE(splash.btnLowFreeSpace->isHidden());
}

TEST_F(SplashTest, LowSystemDiskIsReportedToo)
{
    // Here only the system disk is low (700 against 5000), so the button names "/" instead.
    Pretend(5000, 700);
    TFrmSplash splash;
    ASSERT_TRUE(splash.lowSpaceShowing());
    EXPECT_EQ(splash.btnLowFreeSpace->text(),
              QStringLiteral("Please free up some disk space on /: (Click here to close this screen)"));
}

TEST_F(SplashTest, HideAndCentreMessages)
{
    Pretend(52000, 52000);
    TFrmSplash splash;
    splash.show();
    const QRect mon = QGuiApplication::primaryScreen()->geometry();
    const QPoint centre(mon.left() + 500, mon.top() + 400);
    // WMSplashCenter carries the centre point as its two arguments; the frame is placed so its
    // middle, by integer halves of its size, lands on that point.
    PostMessage(&splash, WMSplashCenter, centre.x(), centre.y());
    QTest::qWait(10);
    const QRect g = splash.frameGeometry();
    EXPECT_EQ(g.left(), centre.x() - g.width() / 2);
    EXPECT_EQ(g.top(), centre.y() - g.height() / 2);

    PostMessage(&splash, WMSplashHide);
    QTest::qWait(10);
    EXPECT_FALSE(splash.isVisible());
}

TEST_F(SplashTest, ClickingTheSupportLineOpensTheMail)
{
    Pretend(52000, 52000);
    UrlCatcher catcher;
    TFrmSplash splash;
    splash.show();
    // Clicking the support label hands exactly one mailto URL to the catcher, its subject built
    // from the splash's versionText().
    QTest::mouseClick(splash.lblWebAddr, Qt::LeftButton);
    ASSERT_EQ(catcher.opened.size(), 1);
    const QUrl url = catcher.opened.first();
    EXPECT_EQ(url.path(), QStringLiteral("support@example.com"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded),
              kSubjectStart + splash.versionText());

    // Without a support address the line opens nothing.
    SetSupportAddress(QString());
    // A splash built after the address is cleared opens nothing when clicked, so the count stays
    // 1.
    TFrmSplash plain;
    plain.show();
    QTest::mouseClick(plain.lblWebAddr, Qt::LeftButton);
    EXPECT_EQ(catcher.opened.size(), 1);
}

TEST_F(SplashTest, AboutBoxShowsExitAndFreesTheSplash)
{
    Pretend(52000, 52000);
    // The timer fires inside ShowAboutBox's modal loop, records that the start-up splash became
    // modal with Exit visible, and clicks Exit. The QPointer then shows the splash was deleted,
    // and FrmSplash must be cleared.
    FrmSplash = new TFrmSplash;
    QPointer<TFrmSplash> startup = FrmSplash;
    bool exitShown = false;
    QTimer::singleShot(30, [&] {
        ASSERT_FALSE(startup.isNull());
        exitShown = startup->btnExit->isVisible() && startup->isModal();
        QTest::mouseClick(startup->btnExit, Qt::LeftButton);
    });
    ShowAboutBox();
    EXPECT_TRUE(exitShown);
    EXPECT_TRUE(startup.isNull());
    EXPECT_EQ(FrmSplash, nullptr);

    // Without a splash window one is made for the About box.
    QTimer::singleShot(30, [] {
        // With FrmSplash null, ShowAboutBox makes its own box; it is found as the active modal
        // widget and FrmSplash is null again afterwards.
        auto *box = qobject_cast<TFrmSplash *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        box->btnExit->click();
    });
    ShowAboutBox();
    EXPECT_EQ(FrmSplash, nullptr);

    // Owned by the calling window, in front of it.
    QWidget caller;
    caller.resize(800, 600);
    caller.show();
    bool inFront = false;
    QTimer::singleShot(30, [&] {
        auto *box = qobject_cast<TFrmSplash *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // Passing a caller makes it the box's parent while the box stays a separate window whose
        // native window is transient for the caller's, which keeps it in front.
        inFront = box->parentWidget() == &caller && box->isWindow() && box->windowHandle()
                  && box->windowHandle()->transientParent() == caller.windowHandle();
        box->btnExit->click();
    });
    ShowAboutBox(&caller);
    EXPECT_TRUE(inFront);
    EXPECT_EQ(FrmSplash, nullptr);
}

// What happens to a window: raised while it shows, and activated.
class StackingWatch : public QObject {
public:
    // Watches through an event filter that never consumes an event (it returns false).
    explicit StackingWatch(QWidget *w) { w->installEventFilter(this); }
    bool raisedWhileShown = false, activated = false;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *w = static_cast<QWidget *>(o);
        // A z-order change counts only if the window is visible at that moment; activation counts
        // whenever it happens.
        if (e->type() == QEvent::ZOrderChange && w->isVisible())
            raisedWhileShown = true;
        else if (e->type() == QEvent::WindowActivate)
            activated = true;
        return false;
    }
};

// The splash, made at start-up before the main window, is raised and made
// active as About before it runs: in front of the main window, taking the
// keys and the mouse, and the main window waits for it.
TEST_F(SplashTest, AboutIsRaisedAndActiveInFrontOfTheMainWindow)
{
    Pretend(52000, 52000);
    // The start-up's splash: shown before the main window, then hidden.
    FrmSplash = new TFrmSplash;
    FrmSplash->show();
    // Processing events lets the show take effect before hiding, as for a splash that really
    // appeared at start-up.
    QApplication::processEvents();
    FrmSplash->hide();
    QWidget main;
    main.setWindowTitle(QStringLiteral("Tarnwick"));
    main.resize(1000, 700);
    main.show();
    main.activateWindow();
    // The main window must already be active, so the About box has to take activation from it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    StackingWatch watch(FrmSplash);
    bool raised = false, activated = false, active = false, modal = false;
    // 50 ms into the modal loop the box must be the active modal widget, the active window and
    // Qt's modal window, and must already have been raised while visible and activated; the
    // results are checked after ShowAboutBox returns.
    QTimer::singleShot(50, [&] {
        auto *box = qobject_cast<TFrmSplash *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        raised = watch.raisedWhileShown;
        activated = watch.activated;
        active = QApplication::activeWindow() == box && box->isActiveWindow();
        // modalWindow() is also required to be non-null so that two null handles do not pass as
        // equal.
        modal = QGuiApplication::modalWindow() == box->windowHandle() && QGuiApplication::modalWindow();
        box->btnExit->click();
    });
    ShowAboutBox(&main);
    EXPECT_TRUE(raised);
    EXPECT_TRUE(activated);
    EXPECT_TRUE(active);
    EXPECT_TRUE(modal);
    EXPECT_EQ(FrmSplash, nullptr);
}

#include "splash_test.moc"
