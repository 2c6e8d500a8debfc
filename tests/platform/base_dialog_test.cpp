/*
 * Tests a modal dialog base class together with helpers that place, centre, shrink and scale
 * windows. SampleDialog is a small TBaseDialog whose OK button only sets a modal result. exec
 * blocks in its own loop, so each action is queued on a single-shot timer before the call. A
 * result set while shown closes the dialog only after the current event, so the tests wait briefly
 * before checking visibility. A shared registry lists every dialog and every open one, and a close
 * hook sees each close. Screenshots go beside the test program.
 */
#include "platform/BaseDialog.h"
#include "platform/HeaderStrip.h"
#include "platform/WindowPlacement.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

QString ScreenshotFolder()
{
    // The test program runs inside the build folder.
    QDir dir(QCoreApplication::applicationDirPath());
    // mkpath also succeeds when the folder already exists, so repeated runs reuse it.
    dir.mkpath(QStringLiteral("screenshots"));
    return dir.filePath(QStringLiteral("screenshots"));
}

class SampleDialog : public TBaseDialog {
public:
    // The label and button are parented to body(), the area under the header, not to the dialog
    // itself.
    explicit SampleDialog(QWidget *caller, bool freeOnClose = false)
        : TBaseDialog(caller, QStringLiteral("Change Fab Date"), freeOnClose)
    {
        resize(320, 150);
        auto *layout = new QVBoxLayout(body());
        layout->addWidget(new QLabel(QStringLiteral("New date for the 3 selected jobs:"), body()));
        btnOk = new QPushButton(QStringLiteral("OK"), body());
        btnOk->setObjectName(QStringLiteral("btnOk"));
        layout->addWidget(btnOk);
        // The click only sets the result; hiding the dialog and ending exec follow from
        // setModalResult.
        connect(btnOk, &QPushButton::clicked, this, [this] { setModalResult(mrOk); });
    }
    // Left public so tests can click it directly.
    QPushButton *btnOk;
};

} // namespace

TEST(BaseDialog, ModalResultClosesTheDialogAndExecAnswersIt)
{
    QWidget caller;
    caller.setGeometry(100, 100, 600, 400);
    caller.show();
    SampleDialog dialog(&caller);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.isModal());

    // The timer's context is the dialog, so the click is delivered on the dialog's thread while
    // exec is running.
    QTimer::singleShot(20, &dialog, [&] { dialog.btnOk->click(); });
    EXPECT_EQ(dialog.exec(), mrOk);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.modalResult(), mrOk);

    // exec starts without a result; a result set from a message closes it too.
    dialog.messages().add(WM_USER + 5, [&](WindowMessage &m) { dialog.setModalResult(int(m.wParam)); });
    // The check runs inside the second exec, which shows the earlier mrOk was cleared when exec
    // started. The message carries mrYes in wParam for the handler.
    QTimer::singleShot(20, &dialog, [&] {
        EXPECT_EQ(dialog.modalResult(), mrNone);
        PostMessage(&dialog, WM_USER + 5, mrYes);
    });
    EXPECT_EQ(dialog.exec(), mrYes);

    // The close image and Escape answer Cancel.
    QTimer::singleShot(20, &dialog, [&] { dialog.closeImage()->click(); });
    // One dialog object serves four exec calls in a row.
    EXPECT_EQ(dialog.exec(), mrCancel);
    QTimer::singleShot(20, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    EXPECT_EQ(dialog.exec(), mrCancel);
}

TEST(BaseDialog, ResultSetWhileShownIsAppliedAfterTheCurrentEvent)
{
    SampleDialog dialog(nullptr);
    dialog.show();
    dialog.setModalResult(mrOk);
    // A 10 ms wait lets the event loop carry out the deferred close. result() then reports the
    // modal result.
    EXPECT_TRUE(dialog.isVisible());  // closing waits for the event loop
    QTest::qWait(10);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrOk);
}

TEST(BaseDialog, CentredOverItsCallerAndKeptOnTheMonitor)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect mon = screen->geometry();

    QWidget caller;
    // Odd sizes (601 by 401 against 321 by 151) make the halves non-integral, so the assertions
    // pin down rounding: 601 / 2 = 300 and 321 / 2 = 160.
    caller.setGeometry(mon.left() + 101, mon.top() + 81, 601, 401);
    caller.show();
    SampleDialog dialog(&caller);
    dialog.resize(321, 151);
    dialog.show();
    const QRect c = caller.frameGeometry();
    const QRect d = dialog.frameGeometry();
    // Centre points equal, halves rounded toward zero.
    EXPECT_EQ(d.left(), c.left() + c.width() / 2 - d.width() / 2);
    EXPECT_EQ(d.top(), c.top() + c.height() / 2 - d.height() / 2);
    // This closes the first dialog before the second one appears.
    dialog.setModalResult(mrCancel);
    QTest::qWait(10);

    // A caller near the right edge: the dialog stays on the monitor.
    caller.move(mon.right() - 200, mon.top() + 10);
    SampleDialog second(&caller);
    second.show();
    EXPECT_LE(second.frameGeometry().right(), mon.right());
    EXPECT_EQ(second.frameGeometry().right(), mon.right());
}

TEST(WindowPlacement, KeepFormOnMonitorMovesRightThenBottomThenLeftTop)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect mon = screen->geometry();
    QWidget form(nullptr, Qt::FramelessWindowHint);
    form.resize(300, 200);
    form.show();

    // 50 pixels beyond the right edge: moves back inside, top unchanged.
    form.move(mon.right() + 1 - 300 + 50, mon.top() + 40);
    KeepFormOnMonitor(&form);
    EXPECT_EQ(form.frameGeometry().right(), mon.right());
    EXPECT_EQ(form.frameGeometry().top(), mon.top() + 40);

    // Below the bottom edge.
    form.move(mon.left() + 10, mon.bottom() - 50);
    KeepFormOnMonitor(&form);
    // The bottom limit leaves room for the taskbar, so the bottom edge ends TaskbarHeight() above
    // the monitor's bottom.
    EXPECT_EQ(form.frameGeometry().bottom(), mon.bottom() - TaskbarHeight());

    // Taller and wider than the monitor: the top-left corner wins.
    form.resize(mon.width() + 100, mon.height() + 100);
    form.move(mon.left() + 20, mon.top() + 30);
    KeepFormOnMonitor(&form);
    EXPECT_EQ(form.frameGeometry().topLeft(), mon.topLeft());

    // A maximised form is left alone.
    QWidget big;
    // A maximised form keeps its position.
    big.showMaximized();
    const QPoint before = big.pos();
    KeepFormOnMonitor(&big);
    EXPECT_EQ(big.pos(), before);
}

TEST(WindowPlacement, KeepRectInTheFreePartOfAScreen)
{
    // A 1024 x 768 screen with a 27-pixel panel at the top.
    const QRect area(0, 27, 1024, 741);
    struct Case {
        const char *what;
        QRect in;
        QPoint topLeft;
    };
    // Worked numbers: 20 + 1020 = 1040 exceeds 1024, so x becomes 1024 - 1020 = 4, and y = 20 lies
    // under the panel, so it becomes 27. For "below the bottom", the area ends at 27 + 741 = 768
    // and 768 - 300 = 468.
    const QList<Case> cases = {
        {"first start at (20, 20), 1020 wide", QRect(20, 20, 1020, 600), QPoint(4, 27)},
        {"under the panel", QRect(100, 0, 400, 300), QPoint(100, 27)},
        {"below the bottom", QRect(100, 700, 400, 300), QPoint(100, 468)},
        {"inside", QRect(10, 40, 400, 300), QPoint(10, 40)},
        {"larger than the area: top-left wins", QRect(50, 50, 1100, 800), QPoint(0, 27)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QRect out = KeepRectInArea(c.in, area);
        EXPECT_EQ(out.topLeft(), c.topLeft);
        // Only the top-left moves; the size is always kept.
        EXPECT_EQ(out.size(), c.in.size());
    }
}

TEST(WindowPlacement, FitFormOnMonitorShrinksAFormLargerThanTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget form(nullptr, Qt::FramelessWindowHint);
    // The minimum width exceeds the area, so it has to drop to the area width for the form to
    // shrink. The minimum height of 100 already fits and stays.
    form.setMinimumSize(area.width() + 50, 100);
    form.setGeometry(area.left() + 30, area.top() + 30, area.width() + 50, area.height() + 80);
    FitFormOnMonitor(&form);
    EXPECT_EQ(form.frameGeometry(), area);
    EXPECT_EQ(form.minimumWidth(), area.width());
    EXPECT_EQ(form.minimumHeight(), 100);

    // One that fits only moves.
    QWidget small(nullptr, Qt::FramelessWindowHint);
    small.setGeometry(area.right() - 100, area.top() + 10, 300, 200);
    FitFormOnMonitor(&small);
    // A form that fits keeps its size and moves left until its right edge equals area.right().
    EXPECT_EQ(small.frameGeometry(), QRect(area.right() + 1 - 300, area.top() + 10, 300, 200));
}

TEST(WindowPlacement, CentreOnMonitorAndOnAPoint)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QRect mon = screen->geometry();
    QWidget form(nullptr, Qt::FramelessWindowHint);
    form.resize(301, 201);
    form.show();
    CenterFormOnMonitor(&form);
    // With 301 by 201 and integer division, the left edge is (width - 301) / 2 in from the
    // monitor's left.
    EXPECT_EQ(form.frameGeometry().left(), mon.left() + (mon.width() - 301) / 2);
    EXPECT_EQ(form.frameGeometry().top(), mon.top() + (mon.height() - 201) / 2);

    // The form's centre lands on the point: 301 / 2 = 150 to the left of it and 201 / 2 = 100
    // above it.
    CenterFormOnPoint(&form, mon.left() + 400, mon.top() + 300);
    EXPECT_EQ(form.frameGeometry().left(), mon.left() + 400 - 150);
    EXPECT_EQ(form.frameGeometry().top(), mon.top() + 300 - 100);
}

TEST(WindowPlacement, ScaleFontsAndToggleMaximize)
{
    QWidget container;
    auto *a = new QLabel(QStringLiteral("a"), &container);
    QFont f = a->font();
    f.setPointSize(10);
    a->setFont(f);
    // Scaling from 96 to 120 takes the size as 10 * 96 / 120 = 8.
    ScaleControlFonts(&container, 96, 120);
    EXPECT_EQ(a->font().pointSize(), 8);  // 10 * 96 div 120

    QWidget form;
    form.show();
    TCaptionButton image(QStringLiteral("Maximize"));
    // Each toggle flips the form's state and swaps the image's glyph and tooltip to name the
    // action the next click would take.
    ToggleMaximize(&image, &form);
    EXPECT_TRUE(form.isMaximized());
    EXPECT_EQ(image.glyph(), QStringLiteral("Normal"));
    EXPECT_EQ(image.toolTip(), QStringLiteral("Normal"));
    ToggleMaximize(&image, &form);
    EXPECT_FALSE(form.isMaximized());
    EXPECT_EQ(image.glyph(), QStringLiteral("Maximize"));
    EXPECT_EQ(image.toolTip(), QStringLiteral("Maximize"));
}

TEST(BaseDialog, RegistryDeleteOnCloseAndCloseHook)
{
    QStringList closed;
    // The hook captures the local list by reference, so it is cleared at the end; otherwise later
    // closes would write into a destroyed list.
    TBaseDialog::setCloseHook([&](TBaseDialog *d) { closed << d->captionText(); });
    QPointer<SampleDialog> onDemand = new SampleDialog(nullptr, true);
    SampleDialog kept(nullptr);
    EXPECT_TRUE(TBaseDialog::allDialogs().contains(onDemand.data()));
    // allDialogs holds every constructed dialog, while openDialogs holds only shown ones, in the
    // order they were shown.
    EXPECT_TRUE(TBaseDialog::openDialogs().isEmpty());
    onDemand->show();
    kept.show();
    EXPECT_EQ(TBaseDialog::openDialogs(), (QList<TBaseDialog *>{onDemand.data(), &kept}));

    // What the main window does to close every open dialog.
    for (TBaseDialog *d : TBaseDialog::openDialogs())
        if (d->modalResult() == mrNone)
            d->setModalResult(mrOk);
    QTest::qWait(10);
    // A dialog created with freeOnClose is removed through a deferred delete. Flushing
    // DeferredDelete events lets the QPointer turn null before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(onDemand.isNull());
    EXPECT_FALSE(kept.isVisible());
    // The hook fired once for each of the two closes, including the one for the deleted dialog.
    EXPECT_EQ(closed.size(), 2);
    EXPECT_EQ(TBaseDialog::allDialogs(), QList<TBaseDialog *>{&kept});
    TBaseDialog::setCloseHook(nullptr);
}

TEST(BaseDialog, ASystemFramedDialogHasTheSystemsTitleBarAndStaysRegistered)
{
    SampleDialog dialog(nullptr);
    // With the system frame there is no painted header: the caption becomes the window title and
    // the caption images stay hidden.
    dialog.UseSystemFrame();
    EXPECT_TRUE(dialog.systemFramed());
    EXPECT_FALSE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(dialog.headerRect().isEmpty());
    EXPECT_EQ(dialog.windowTitle(), "Change Fab Date");
    dialog.show();
    QTest::qWait(10);
    EXPECT_FALSE(dialog.closeImage()->isVisible());
    EXPECT_FALSE(dialog.minimizeImage()->isVisible());
    // The body starts at the top: no painted strip above it.
    EXPECT_EQ(dialog.body()->geometry().top(), 0);
    // A press at the top does not drag the window.
    const QPoint start = dialog.pos();
    // At y = 5 a press would fall in the painted header, but here it must not drag the window.
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(60, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(90, 30), dialog.mapToGlobal(QPointF(90, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &move);
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(90, 30));
    EXPECT_EQ(dialog.pos(), start);

    // Closing every open dialog reaches it like any other.
    EXPECT_TRUE(TBaseDialog::openDialogs().contains(&dialog));
    for (TBaseDialog *d : TBaseDialog::openDialogs())
        if (d->modalResult() == mrNone)
            d->setModalResult(mrOk);
    QTest::qWait(10);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), mrOk);
}

TEST(BaseDialog, DraggedByItsHeaderOnly)
{
    SampleDialog dialog(nullptr);
    dialog.show();
    dialog.move(200, 200);
    const QPoint start = dialog.pos();
    // The press at (60, 10) falls in the header. The move to (90, 30) is sent with the left button
    // held and should shift the window by (30, 20).
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(60, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(90, 30), dialog.mapToGlobal(QPointF(90, 30)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &move);
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(90, 30));
    EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));

    // A press in the body does not move the window.
    const QPoint after = dialog.pos();
    // This press lies 40 pixels below the header, inside the body.
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(60, TBaseDialog::HeaderHeight + 40));
    QMouseEvent move2(QEvent::MouseMove, QPointF(90, 90), dialog.mapToGlobal(QPointF(90, 90)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &move2);
    EXPECT_EQ(dialog.pos(), after);
}

TEST(BaseDialog, ScreenshotActiveAndInactive)
{
    QWidget caller;
    caller.setGeometry(50, 50, 700, 500);
    caller.show();
    SampleDialog dialog(&caller);
    dialog.show();
    dialog.activateWindow();
    QTest::qWait(20);
    const QImage shot = dialog.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString folder = ScreenshotFolder();
    EXPECT_TRUE(shot.save(folder + QStringLiteral("/base_dialog.png")));

    // The strip is blue while active and grey while not (a point of the strip
    // between the caption text and the caption images).
    const QPoint probe(dialog.width() - 80, TBaseDialog::HeaderHeight / 2);
    const bool wasActive = dialog.isActiveWindow();
    const QColor stripActive = shot.pixelColor(probe);
    caller.activateWindow();
    QTest::qWait(20);
    const QImage inactive = dialog.grab().toImage();
    EXPECT_TRUE(inactive.save(folder + QStringLiteral("/base_dialog_inactive.png")));
    const QColor stripInactive = inactive.pixelColor(probe);
    // Some window managers refuse activation, so each colour check runs only when its state was
    // actually seen.
    if (wasActive) {
        EXPECT_GT(stripActive.blue(), stripActive.red() + 40);
    }
    if (!dialog.isActiveWindow()) {
        EXPECT_EQ(stripInactive.red(), stripInactive.blue());
    }
    // This fails only when the dialog was inactive at first yet still active after the caller was
    // activated.
    EXPECT_TRUE(wasActive || !dialog.isActiveWindow()) << "activation could not be observed";
}
