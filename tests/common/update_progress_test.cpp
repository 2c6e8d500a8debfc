/*
 * Drives the global progress-window functions against a real, shown owner widget and inspects the
 * single window kept in frmUpdating. The fixture resets the TerminateRequested and AbortRequested
 * globals around each test. Teardown closes the window and flushes deferred deletes, so no window
 * carries into the next test. The tests cover when a window is created and where it is placed, and
 * how setters act while shown or hidden. They also cover the abort button, dragging, and how often
 * ProgressPump processes queued events.
 */
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TerminateRequested = false;
        AbortRequested = false;
        // The owner is placed at a fixed offset on the primary screen, so the placement checks
        // work with known geometry.
        const QRect mon = QGuiApplication::primaryScreen()->geometry();
        owner.setGeometry(mon.left() + 100, mon.top() + 200, 800, 500);
        owner.show();
    }
    void TearDown() override
    {
        CloseProgress();
        // CloseProgress only schedules deletion (see CloseFreesTheWindow), so deferred deletes are
        // run here before the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TerminateRequested = false;
        AbortRequested = false;
    }
    QWidget owner;
};

// Calls every setter once, to show that none of them acts without a window or while it is hidden.
void CallEverySetter()
{
    SetProgressCaption("caption");
    SetProgressStatus("s1");
    SetProgressStatus2("s2");
    SetProgressStatus3("s3");
    SetProgressWarning("warn");
    ShowProgressBar(true);
    ShowAbortButton(true);
}

} // namespace

TEST_F(ProgressTest, NothingShownWithoutOwnerOrWhileTerminating)
{
    // Without an owner no window is created. With no window, setters do nothing and ProgressBar
    // returns null.
    ShowProgress(nullptr, "Loading");
    EXPECT_EQ(frmUpdating, nullptr);
    CallEverySetter();
    SetProgressVisible(true);
    EXPECT_FALSE(ProgressVisible());
    EXPECT_EQ(ProgressBar(), nullptr);
    CloseProgress();  // nothing open: nothing happens

    // A pending termination blocks both ShowProgress and ShowProgressAt.
    TerminateRequested = true;
    ShowProgress(&owner, "Loading");
    ShowProgressAt(&owner, "Loading", 50);
    EXPECT_EQ(frmUpdating, nullptr);
    EXPECT_FALSE(ProgressVisible());
}

TEST_F(ProgressTest, OneWindowCentredOverTheOwnerAndMovedUp)
{
    const bool savedSuppress = SuppressErrorReports;
    ShowProgress(&owner, "Opening branch");
    ASSERT_NE(frmUpdating, nullptr);
    EXPECT_EQ(SuppressErrorReports, savedSuppress);
    EXPECT_TRUE(ProgressVisible());
    EXPECT_EQ(frmUpdating->lblCaption->text(), QStringLiteral("Opening branch"));
    const Qt::WindowFlags f = frmUpdating->windowFlags();
    EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f & Qt::FramelessWindowHint);
    // The window stays on top and frameless, and it appears without taking activation from the
    // owner.
    EXPECT_TRUE(frmUpdating->testAttribute(Qt::WA_ShowWithoutActivating));

    const QRect o = owner.frameGeometry();
    const QRect w = frmUpdating->frameGeometry();
    // The window is centred horizontally on the owner's frame, then raised by half its own height.
    // For an owner frame 500 high and a window 100 high, its top is 250 - 50 - 50 = 150 below the
    // owner's top.
    EXPECT_EQ(w.left(), o.left() + o.width() / 2 - w.width() / 2);
    EXPECT_EQ(w.top(), o.top() + o.height() / 2 - w.height() / 2 - w.height() / 2);

    // A second call reuses the window: new caption, status lines cleared.
    TfrmUpdating *first = frmUpdating;
    SetProgressStatus("Reading jobs");
    SetProgressStatus2("row 10");
    SetProgressStatus3("of 20");
    ShowProgress(&owner, "Loading schedule");
    EXPECT_EQ(frmUpdating, first);
    EXPECT_EQ(frmUpdating->lblCaption->text(), QStringLiteral("Loading schedule"));
    EXPECT_TRUE(frmUpdating->lblStatus->text().isEmpty());
    EXPECT_TRUE(frmUpdating->lblStatus2->text().isEmpty());
    EXPECT_TRUE(frmUpdating->lblStatus3->text().isEmpty());

    // An empty caption keeps what is shown.
    SetProgressStatus("kept");
    // A null owner is accepted while a window is open. An empty caption changes nothing and,
    // unlike a real caption, clears no status line.
    ShowProgress(nullptr, "");
    EXPECT_EQ(frmUpdating->lblCaption->text(), QStringLiteral("Loading schedule"));
    EXPECT_EQ(frmUpdating->lblStatus->text(), QStringLiteral("kept"));
}

TEST_F(ProgressTest, TopPlacesTheTopEdge)
{
    const QRect mon = QGuiApplication::primaryScreen()->geometry();
    // The third argument is the absolute top coordinate of the window frame.
    ShowProgressAt(&owner, "Starting", mon.top() + 333);
    ASSERT_NE(frmUpdating, nullptr);
    EXPECT_EQ(frmUpdating->frameGeometry().top(), mon.top() + 333);
}

TEST_F(ProgressTest, SettersShowTheirTexts)
{
    ShowProgress(&owner, "Copying");
    SetProgressStatus("one");
    SetProgressStatus2("two");
    SetProgressStatus3("three");
    EXPECT_EQ(frmUpdating->lblStatus->text(), QStringLiteral("one"));
    EXPECT_EQ(frmUpdating->lblStatus2->text(), QStringLiteral("two"));
    EXPECT_EQ(frmUpdating->lblStatus3->text(), QStringLiteral("three"));

    // The caption setter clears lines 2 and 3 only.
    SetProgressCaption("Compacting");
    EXPECT_EQ(frmUpdating->lblCaption->text(), QStringLiteral("Compacting"));
    EXPECT_EQ(frmUpdating->lblStatus->text(), QStringLiteral("one"));
    EXPECT_TRUE(frmUpdating->lblStatus2->text().isEmpty());
    EXPECT_TRUE(frmUpdating->lblStatus3->text().isEmpty());

    // The warning line stays hidden until a warning is set.
    EXPECT_FALSE(frmUpdating->lblWarn->isVisible());
    SetProgressWarning("Slow network");
    EXPECT_TRUE(frmUpdating->lblWarn->isVisible());
    EXPECT_EQ(frmUpdating->lblWarn->text(), QStringLiteral("Slow network"));

    EXPECT_FALSE(frmUpdating->cxProgressBar->isVisible());
    ShowProgressBar(true);
    EXPECT_TRUE(frmUpdating->cxProgressBar->isVisible());
    // The bar is exposed so a caller can set its value directly.
    EXPECT_EQ(ProgressBar(), frmUpdating->cxProgressBar);
    ProgressBar()->setValue(40);
    ShowAbortButton(true);
    EXPECT_TRUE(frmUpdating->btnAbort->isVisible());
    EXPECT_EQ(frmUpdating->btnAbort->text(), QStringLiteral("Abort"));

    // The screenshot is written next to the test binary for visual checking, so that directory
    // must be writable.
    QImage shot = frmUpdating->grab().toImage();
    QDir dir(QCoreApplication::applicationDirPath());
    dir.mkpath("screenshots");
    EXPECT_TRUE(shot.save(dir.filePath("screenshots/progress_window.png")));

    ShowProgressBar(false);
    ShowAbortButton(false);
    EXPECT_FALSE(frmUpdating->cxProgressBar->isVisible());
    EXPECT_FALSE(frmUpdating->btnAbort->isVisible());
}

TEST_F(ProgressTest, HiddenWindowIgnoresSettersUntilShownAgain)
{
    ShowProgress(&owner, "Loading");
    SetProgressStatus("before");
    SetProgressVisible(false);
    EXPECT_FALSE(ProgressVisible());
    ASSERT_NE(frmUpdating, nullptr);  // hidden, not closed
    // While hidden, every setter is ignored, including the caption, warning and abort button,
    // though the window still exists.
    CallEverySetter();
    EXPECT_EQ(frmUpdating->lblStatus->text(), QStringLiteral("before"));
    EXPECT_EQ(frmUpdating->lblCaption->text(), QStringLiteral("Loading"));
    EXPECT_TRUE(frmUpdating->lblStatus2->text().isEmpty());
    EXPECT_TRUE(frmUpdating->btnAbort->isHidden());
    EXPECT_TRUE(frmUpdating->lblWarn->isHidden());

    SetProgressVisible(true);
    EXPECT_TRUE(ProgressVisible());
    SetProgressStatus("after");
    EXPECT_EQ(frmUpdating->lblStatus->text(), QStringLiteral("after"));
}

TEST_F(ProgressTest, AbortSetsTheFlagAndNothingElse)
{
    ShowProgress(&owner, "Downloading");
    ShowAbortButton(true);
    SetProgressStatus("block 3");
    EXPECT_FALSE(AbortRequested);
    // Clicking Abort only raises the flag. A running loop must poll AbortRequested itself, since
    // the window stays open with its text unchanged.
    QTest::mouseClick(frmUpdating->btnAbort, Qt::LeftButton);
    EXPECT_TRUE(AbortRequested);
    EXPECT_TRUE(ProgressVisible());
    EXPECT_EQ(frmUpdating->lblStatus->text(), QStringLiteral("block 3"));
}

TEST_F(ProgressTest, CloseFreesTheWindow)
{
    ShowProgress(&owner, "Loading");
    QPointer<TfrmUpdating> window = frmUpdating;
    // frmUpdating is cleared at once, but the window object lives on hidden until deferred deletes
    // run. The QPointer shows this.
    CloseProgress();
    EXPECT_EQ(frmUpdating, nullptr);
    EXPECT_FALSE(ProgressVisible());
    EXPECT_EQ(ProgressBar(), nullptr);
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());

    // The next call with an owner opens a fresh window with its first caption.
    ShowProgress(&owner, "");
    ASSERT_NE(frmUpdating, nullptr);
    EXPECT_EQ(frmUpdating->lblCaption->text(), QStringLiteral("Updating . . ."));
}

TEST_F(ProgressTest, DraggedByAnyPress)
{
    ShowProgress(&owner, "Loading");
    const QPoint start = frmUpdating->pos();
    // A press on a text line reaches the window.
    const QPoint onLine = frmUpdating->lblStatus->geometry().center();
    // The labels do not take mouse presses, so a press on a text line reaches the window and
    // starts a drag.
    EXPECT_EQ(frmUpdating->childAt(onLine), nullptr);
    QTest::mousePress(frmUpdating, Qt::LeftButton, {}, onLine);
    // The move is built with the left button held, so the window treats it as a drag. The 15,25
    // offset must move the window by exactly that much.
    QMouseEvent move(QEvent::MouseMove, QPointF(onLine + QPoint(15, 25)),
                     frmUpdating->mapToGlobal(QPointF(onLine + QPoint(15, 25))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frmUpdating, &move);
    QTest::mouseRelease(frmUpdating, Qt::LeftButton, {}, onLine + QPoint(15, 25));
    EXPECT_EQ(frmUpdating->pos(), start + QPoint(15, 25));
}

// Counts the posted events it receives.
class EventCounter : public QObject {
public:
    // Counts User events, which shows whether a pump actually delivered the queue.
    int count = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User) {
            ++count;
            return true;
        }
        return QObject::event(e);
    }
};

TEST_F(ProgressTest, PumpRunsQueuedWorkAtMostEveryTenthOfASecond)
{
    EventCounter counter;
    ShowProgress(&owner, "Copying");
    // The first pump after the window opened runs at once.
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    ProgressPump();
    EXPECT_EQ(counter.count, 1);
    // A loop calling it once a row pays for one pass in 100 ms.
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    // These calls fall inside the 100 ms window after the first pump, so none of them runs the
    // queue. The 120 ms sleep leaves a margin past it.
    for (int i = 0; i < 1000; ++i)
        ProgressPump();
    EXPECT_EQ(counter.count, 1);
    QThread::msleep(120);
    ProgressPump();
    EXPECT_EQ(counter.count, 2);
    // Before one long step it runs at once, and the loop's pace stays.
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    // A forced pump runs at once. The following unforced call still waits for 100 ms after the
    // previous paced run at the sleep above.
    ProgressPump(true);
    EXPECT_EQ(counter.count, 3);
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    ProgressPump();
    EXPECT_EQ(counter.count, 3);
    QThread::msleep(120);
    ProgressPump();
    EXPECT_EQ(counter.count, 4);
    // Another thread never runs the window's queue.
    QCoreApplication::postEvent(&counter, new QEvent(QEvent::User));
    QThread::msleep(120);
    // The unique_ptr owns the thread object. wait() finishes the thread before the object is
    // destroyed, and a pump on that thread does not deliver the main thread's queue.
    std::unique_ptr<QThread> worker(QThread::create([] { ProgressPump(); }));
    worker->start();
    worker->wait();
    EXPECT_EQ(counter.count, 4);
    // Reopening the window pumps at once again; a due timer still waits.
    bool ticked = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticked = true; });
    timer.start(0);
    QThread::msleep(5);
    CloseProgress();
    ShowProgress(&owner, "Copying");
    ProgressPump();
    EXPECT_EQ(counter.count, 5);
    // The pump delivered the posted event but not the due zero-delay timer, which fires only under
    // processEvents.
    EXPECT_FALSE(ticked);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ticked);
}
