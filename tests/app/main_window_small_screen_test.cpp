// The main window on a small screen: from the first start on, the window the
// program shows lies inside the free part of its 1024 x 768 screen, with its
// caption images and the grid's scroll bar on the screen.
#include "platform/HeaderStrip.h"
#include "platform/WindowPlacement.h"
#include "tests/app/MainWindowViewOptionsSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

using namespace view_options_test;

namespace {

// Before the test program makes its QApplication: the platform gets one
// 1024 x 768 screen.
const bool kSmallScreen = [] {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen:configfile=") + TARNWICK_SMALL_SCREEN_CONFIG);
    return true;
}();

class SmallScreenTest : public ViewOptionsFixture {
protected:
    // Starts the window as the program does: the place the settings hold
    // (changed by `place` when given), then showStartPlace.
    TfrmMain &startAtStoredPlace(const std::function<void(WindowSettings &)> &place = {})
    {
        if (sample.branchListPath.isEmpty())
            writeSample();
        window.reset();
        Drain();
        window = std::make_unique<TfrmMain>();
        TfrmMain &w = *window;
        w.QuitOnClose = false;
        w.Settings.options.UpdateCheck = false;
        w.Settings.user.CurrentUserPhone = QStringLiteral("555-0100");
        if (place)
            place(w.Settings.window);
        w.showStartPlace();
        Drain();
        return w;
    }
    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    static QRect onScreen(const QWidget *c) { return QRect(c->mapToGlobal(QPoint(0, 0)), c->size()); }

    // The whole screen with the window where it is.
    static void saveScreen(TfrmMain &w, const QString &name)
    {
        QImage screen(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
        screen.fill(QColor(0x2F, 0x4F, 0x4F));
        QPainter p(&screen);
        p.drawPixmap(w.frameGeometry().topLeft(), w.grab());
        p.end();
        ASSERT_TRUE(screen.save(QCoreApplication::applicationDirPath() + "/" + name));
    }
};

} // namespace

TEST_F(SmallScreenTest, FirstStartLiesInsideTheScreen)
{
    ASSERT_TRUE(kSmallScreen);
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
    TfrmMain &w = startAtStoredPlace();
    ASSERT_NE(ScheduleOf(w), nullptr);
    ASSERT_TRUE(list().isOpen()) << boxes().toStdString();

    // The first start's place is (20, 20) at the designed 1020 x 600: moved
    // left until the right edge meets the screen's.
    EXPECT_EQ(w.size(), QSize(1020, 600));
    EXPECT_EQ(w.frameGeometry().topLeft(), QPoint(4, 20));
    EXPECT_TRUE(screenArea().contains(w.frameGeometry()));
    EXPECT_TRUE(screenArea().contains(onScreen(w.imgClose)));
    BandedGridView *grid = schedule().tvJob;
    ASSERT_TRUE(grid->isVisible());
    EXPECT_TRUE(screenArea().contains(onScreen(grid)));
    QScrollBar *bar = grid->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible()) << "the sample's jobs fill more than the window";
    EXPECT_TRUE(screenArea().contains(onScreen(bar)));
    saveScreen(w, "main_window_small_screen.png");

    // The title strip at this width, with SysAdmin switched on, the beta tag
    // and every status label of the upper line shown: no part of it lies
    // over another.
    w.lblVersion->setText(QStringLiteral("Version: 3.1.14 (SysAdmin)"));
    w.lblVersion->adjustSize();
    for (QLabel *l : {w.lblBeta, w.lblDatabase, w.lblPlcAdmin, w.lblSharedEXE, w.lblPleaseExit, w.lblLeaveOn})
        l->show();
    Drain();
    QStringList overlaps;
    QList<QWidget *> parts;
    for (QWidget *c : w.pnlHeader->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (c->isVisibleTo(w.pnlHeader) && !c->geometry().isEmpty())
            parts << c;
    for (int i = 0; i < parts.size(); ++i)
        for (int j = i + 1; j < parts.size(); ++j)
            if (parts[i]->geometry().intersects(parts[j]->geometry()))
                overlaps << parts[i]->objectName() + " / " + parts[j]->objectName();
    EXPECT_EQ(overlaps.join(", ").toStdString(), "");
    ASSERT_TRUE(w.pnlHeader->grab().save(QCoreApplication::applicationDirPath() + "/title_strip_small_screen.png"));
}

TEST_F(SmallScreenTest, APlaceFromALargerScreenComesOntoThisOne)
{
    struct Case {
        const char *what;
        QRect stored;   // Left, Top, MainWidth, MainHeight
        QSize size;     // the window's size afterwards
    };
    const QList<Case> cases = {
        {"off the right and bottom", QRect(1500, 900, 1200, 700), QSize(1024, 700)},
        {"above and left of the screen", QRect(-400, -300, 1020, 600), QSize(1020, 600)},
        {"taller and wider than the screen", QRect(10, 10, 1900, 1100), QSize(1024, 768)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TfrmMain &w = startAtStoredPlace([&c](WindowSettings &s) {
            s.Left = c.stored.left();
            s.Top = c.stored.top();
            s.MainWidth = c.stored.width();
            s.MainHeight = c.stored.height();
        });
        EXPECT_EQ(w.size(), c.size);
        EXPECT_TRUE(screenArea().contains(w.frameGeometry())) << w.frameGeometry().x() << "," << w.frameGeometry().y();
        EXPECT_TRUE(screenArea().contains(onScreen(w.imgClose)));
        EXPECT_TRUE(screenArea().contains(onScreen(schedule().tvJob->verticalScrollBar())));
    }
}
