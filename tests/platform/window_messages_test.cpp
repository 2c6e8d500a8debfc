#include "platform/WindowMessages.h"

#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>
#include <sys/resource.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

constexpr unsigned MSG_A = WM_USER + 1;
constexpr unsigned MSG_B = WM_USER + 2;
constexpr unsigned MSG_C = WM_USER + 3;

// Runs the event loop until the condition holds or the time is up.
bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 2000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Collects the trace of every dispatch for one test.
struct TraceRecorder {
    QStringList lines;
    TraceRecorder()
    {
        SetMessageTraceHook([this](const QString &target, unsigned msg, WPARAM w, LPARAM l) {
            lines << QStringLiteral("%1:%2:%3:%4").arg(target).arg(msg, 0, 16).arg(w).arg(l);
        });
    }
    ~TraceRecorder() { SetMessageTraceHook(nullptr); }
};

// Captures warnings of the message layer.
QStringList *g_warnings = nullptr;
void CaptureWarnings(QtMsgType type, const QMessageLogContext &ctx, const QString &text)
{
    if (g_warnings && type == QtWarningMsg && ctx.category
        && QLatin1String(ctx.category) == QLatin1String("tarnwick.messages"))
        g_warnings->append(text);
}
struct WarningRecorder {
    QStringList lines;
    QtMessageHandler previous;
    WarningRecorder() : previous(qInstallMessageHandler(CaptureWarnings)) { g_warnings = &lines; }
    ~WarningRecorder()
    {
        g_warnings = nullptr;
        qInstallMessageHandler(previous);
    }
};

// Counts the ticks that reach a timer through its queue (delivered or not).
struct TickArrivals : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == WindowMessageEvent::eventType())
            ++count;
        return false;
    }
};

// CPU time of this process so far, user and system, in seconds.
double ProcessCpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

// Qt's posted events keep their posting order and are delivered inside nested
// loops, as a modal loop pumps a classic message queue: A runs, its nested loop
// handles B (posted before) and then C (posted inside the loop), then A ends.
TEST(WindowMessages, PostingOrderKeptAcrossNestedLoops)
{
    enum class Nested { EventLoop, ModalDialog };
    for (Nested kind : {Nested::EventLoop, Nested::ModalDialog}) {
        SCOPED_TRACE(kind == Nested::EventLoop ? "QEventLoop" : "QDialog::exec");
        QObject target;
        target.setObjectName(QStringLiteral("frmTarget"));
        MessageHandlerTable table(&target);
        QStringList order;
        table.add(MSG_A, [&] {
            order << "A begin";
            PostMessage(&target, MSG_C);
            if (kind == Nested::EventLoop) {
                QEventLoop loop;
                QTimer::singleShot(100, &loop, &QEventLoop::quit);
                loop.exec();
            } else {
                QDialog dialog;
                QTimer::singleShot(100, &dialog, &QDialog::accept);
                dialog.exec();
            }
            order << "A end";
        });
        table.add(MSG_B, [&] { order << "B"; });
        table.add(MSG_C, [&] { order << "C"; });

        PostMessage(&target, MSG_A);
        PostMessage(&target, MSG_B);
        ASSERT_TRUE(PumpUntil([&] { return order.contains("A end"); }));
        EXPECT_EQ(order, (QStringList{"A begin", "B", "C", "A end"}));
        EXPECT_EQ(PendingPostedMessages(), 0);
    }
}

TEST(WindowMessages, MessagesPostedByHandlersQueueBehindEarlierOnes)
{
    QObject target;
    MessageHandlerTable table(&target);
    QStringList order;
    table.add(MSG_A, [&] {
        order << "A";
        PostMessage(&target, MSG_C);
    });
    table.add(MSG_B, [&] { order << "B"; });
    table.add(MSG_C, [&] { order << "C"; });
    PostMessage(&target, MSG_A);
    PostMessage(&target, MSG_B);
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (QStringList{"A", "B", "C"}));
}

TEST(WindowMessages, SendDispatchesAtOnceWithArgumentsAndResult)
{
    QObject target;
    target.setObjectName(QStringLiteral("frmMain"));
    MessageHandlerTable table(&target);
    TraceRecorder trace;
    QStringList order;
    table.add(MSG_A, [&](WindowMessage &m) {
        order << QStringLiteral("A %1 %2").arg(m.wParam).arg(m.lParam);
        m.result = m.wParam + m.lParam;
    });
    table.add(MSG_B, [&] { order << "B"; });
    PostMessage(&target, MSG_B);
    EXPECT_EQ(SendMessage(&target, MSG_A, 40, 2), 42);
    EXPECT_EQ(order, QStringList{"A 40 2"});  // the posted one still waits
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(trace.lines, (QStringList{"frmMain:401:40:2", "frmMain:402:0:0"}));

    EXPECT_EQ(SendMessage(nullptr, MSG_A), 0);
    EXPECT_FALSE(PostMessage(nullptr, MSG_A));
}

TEST(WindowMessages, OneHandlerPerNumber)
{
    QObject target;
    MessageHandlerTable table(&target);
    WarningRecorder warnings;
    int first = 0, second = 0;
    EXPECT_TRUE(table.add(MSG_A, [&] { ++first; }));
    EXPECT_FALSE(table.add(MSG_A, [&] { ++second; }));
    EXPECT_FALSE(table.add(MSG_B, MessageHandlerTable::Handler()));  // an empty handler
    EXPECT_FALSE(table.handles(MSG_B));
    EXPECT_EQ(warnings.lines.size(), 1);
    SendMessage(&target, MSG_A);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(MessageHandlerTable::of(&target), &table);
}

TEST(WindowMessages, UnknownNumberIsLoggedOnceAndIgnored)
{
    QObject target;
    target.setObjectName(QStringLiteral("frmOther"));
    MessageHandlerTable table(&target);
    TraceRecorder trace;
    WarningRecorder warnings;
    int handled = 0;
    table.add(MSG_A, [&] { ++handled; });
    for (int i = 0; i < 3; ++i)
        PostMessage(&target, MSG_C, i);
    PostMessage(&target, MSG_A);
    SendMessage(&target, MSG_C);
    ASSERT_TRUE(PumpUntil([&] { return handled == 1; }));
    ASSERT_EQ(warnings.lines.size(), 1);
    EXPECT_TRUE(warnings.lines[0].contains("0x403")) << warnings.lines[0].toStdString();
    EXPECT_TRUE(warnings.lines[0].contains("frmOther"));
    EXPECT_EQ(trace.lines.size(), 5);  // unknown ones are traced too
}

TEST(WindowMessages, CloseGoesThroughTheQueue)
{
    QWidget window;
    window.show();
    MessageHandlerTable table(&window);
    QStringList order;
    table.add(MSG_A, [&] { order << "A"; });
    PostMessage(&window, MSG_A);
    PostMessage(&window, WM_CLOSE);
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(order, QStringList{"A"});

    // A window's own close handler replaces the default.
    QWidget other;
    other.show();
    MessageHandlerTable otherTable(&other);
    bool asked = false;
    otherTable.add(WM_CLOSE, [&] { asked = true; });
    PostMessage(&other, WM_CLOSE);
    ASSERT_TRUE(PumpUntil([&] { return asked; }));
    EXPECT_TRUE(other.isVisible());
}

TEST(WindowMessages, HandlerExceptionsGoToTheHookAndDispatchGoesOn)
{
    QObject target;
    target.setObjectName(QStringLiteral("frmThrow"));
    MessageHandlerTable table(&target);
    QStringList caught;
    SetMessageExceptionHook([&](const QString &where, std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &ex) {
            caught << where + " / " + QString::fromLatin1(ex.what());
        }
    });
    bool after = false;
    table.add(MSG_A, []() { throw std::runtime_error("boom"); });
    table.add(MSG_B, [&] { after = true; });
    PostMessage(&target, MSG_A);
    PostMessage(&target, MSG_B);
    ASSERT_TRUE(PumpUntil([&] { return after; }));
    ResetMessageExceptionHook();
    ASSERT_EQ(caught.size(), 1);
    EXPECT_TRUE(caught[0].contains("0x401")) << caught[0].toStdString();
    EXPECT_TRUE(caught[0].contains("frmThrow"));
    EXPECT_TRUE(caught[0].endsWith("boom"));

    // The default hook reports and carries on.
    bool again = false;
    table.add(MSG_C, [&] { again = true; });
    PostMessage(&target, MSG_A);
    PostMessage(&target, MSG_C);
    ASSERT_TRUE(PumpUntil([&] { return again; }));
}

TEST(WindowMessages, MessagesToADeadTargetAreDropped)
{
    auto *target = new QObject;
    MessageHandlerTable *table = new MessageHandlerTable(target);
    int handled = 0;
    table->add(MSG_A, [&] { ++handled; });
    PostMessage(target, MSG_A);
    PostMessage(target, MSG_A);
    EXPECT_EQ(PendingPostedMessages(), 2);
    delete target;
    EXPECT_EQ(PendingPostedMessages(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

// A timer tick waits behind a running chain of posted messages.
TEST(MessageTimer, TickWaitsBehindAChainOfPostedMessages)
{
    QObject target;
    MessageHandlerTable table(&target);
    TraceRecorder trace;
    QStringList order;
    int chain = 0;
    table.add(MSG_A, [&] {
        order << QStringLiteral("A%1").arg(++chain);
        if (chain < 5) {
            PostMessage(&target, MSG_A);
            QThread::msleep(5);  // long enough for the timer to come due
        }
    });
    TMessageTimer timer(nullptr, 0);
    timer.setObjectName(QStringLiteral("RequestTimer"));
    TickArrivals arrivals;
    timer.installEventFilter(&arrivals);
    timer.OnTimer = [&] {
        order << "tick";
        timer.setEnabled(false);
    };
    timer.setEnabled(true);
    PostMessage(&target, MSG_A);
    ASSERT_TRUE(PumpUntil([&] { return order.contains("tick"); }));
    EXPECT_EQ(order, (QStringList{"A1", "A2", "A3", "A4", "A5", "tick"}));
    EXPECT_TRUE(trace.lines.last().startsWith("RequestTimer:113:"));
    // Queued when it came due at most, and once more when the chain ended:
    // never once per link of the chain.
    EXPECT_LE(arrivals.count, 2);
}

// A handler that sits in a modal loop for 3 s (a nested event loop, a message
// box): the thread idles meanwhile, and a timer ticks inside the loop whenever
// no posted message waits; a chain of messages run inside the loop still goes
// before the tick.
TEST(MessageTimer, TicksRunInsideAModalLoopWithoutSpinning)
{
    enum class Nested { EventLoop, MessageBox };
    for (Nested kind : {Nested::EventLoop, Nested::MessageBox}) {
        SCOPED_TRACE(kind == Nested::EventLoop ? "QEventLoop" : "QMessageBox::exec");
        QObject target;
        MessageHandlerTable table(&target);
        QStringList order;
        bool inLoop = false;
        bool done = false;
        int ticksInLoop = 0;
        TMessageTimer timer(nullptr, 100);
        timer.OnTimer = [&] {
            order << "tick";
            if (inLoop)
                ++ticksInLoop;
        };
        table.add(MSG_A, [&] {
            inLoop = true;
            // Half a second in, a chain of five messages starts inside the loop.
            QTimer::singleShot(500, &target, [&] { PostMessage(&target, MSG_B); });
            if (kind == Nested::EventLoop) {
                QEventLoop loop;
                QTimer::singleShot(3000, &loop, &QEventLoop::quit);
                loop.exec();
            } else {
                QMessageBox box(QMessageBox::Warning, QStringLiteral("Error"), QStringLiteral("Wrong password"),
                                QMessageBox::Ok);
                QTimer::singleShot(3000, &box, &QMessageBox::accept);
                box.exec();
            }
            inLoop = false;
            done = true;
        });
        int links = 0;
        table.add(MSG_B, [&] {
            order << QStringLiteral("B%1").arg(++links);
            if (links < 5) {
                PostMessage(&target, MSG_B);
                QThread::msleep(40);  // the five links outlast two intervals
            }
        });
        timer.setEnabled(true);
        const double cpuBefore = ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        PostMessage(&target, MSG_A);
        ASSERT_TRUE(PumpUntil([&] { return done; }, 10000));
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double seconds = wall.elapsed() / 1000.0;
        timer.setEnabled(false);

        EXPECT_LT(cpu, 0.5 * seconds) << cpu << " s of CPU in " << seconds << " s";
        EXPECT_GE(ticksInLoop, 10) << order.join(' ').toStdString();
        const qsizetype first = order.indexOf("B1");
        const qsizetype last = order.indexOf("B5");
        ASSERT_GE(first, 0);
        ASSERT_GT(last, first);
        EXPECT_FALSE(order.mid(first, last - first).contains("tick")) << order.join(' ').toStdString();
        ASSERT_LT(last + 1, order.size());
        EXPECT_EQ(order.at(last + 1), "tick") << "the tick that came due in the chain follows it";
        EXPECT_EQ(PendingPostedMessages(), 0);
    }
}

TEST(MessageTimer, TicksDoNotPileUpAndStopDropsAQueuedTick)
{
    QObject target;
    MessageHandlerTable table(&target);
    int ticks = 0;
    TMessageTimer timer(nullptr, 1);
    timer.OnTimer = [&] { ++ticks; };
    bool blocked = false;
    // A handler that blocks well past several intervals: one tick follows it.
    table.add(MSG_A, [&] {
        QThread::msleep(30);
        blocked = true;
    });
    timer.setEnabled(true);
    PostMessage(&target, MSG_A);
    ASSERT_TRUE(PumpUntil([&] { return blocked && ticks > 0; }));
    timer.setEnabled(false);
    const int seen = ticks;
    QTest::qWait(30);
    EXPECT_EQ(ticks, seen);

    // Stopped while its tick is queued: the tick is dropped.
    timer.setInterval(0);
    timer.setEnabled(true);
    QTest::qWait(0);  // lets the tick be queued
    timer.setEnabled(false);
    const int before = ticks;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, before);
    EXPECT_FALSE(timer.enabled());
}

// A handler that enters a local wait loop (a download, the wait for users to
// leave) right after its timer's tick was queued: the queue holds the events
// it had when the loop began, so the tick is queued again once it has waited
// an interval, and the timer keeps ticking inside the loop.
TEST(MessageTimer, TickQueuedBeforeAWaitLoopKeepsTicking)
{
    QObject target;
    MessageHandlerTable table(&target);
    int ticks = 0, ticksInLoop = 0;
    bool inLoop = false, done = false;
    TMessageTimer timer(nullptr, 50);
    timer.OnTimer = [&] {
        ++ticks;
        if (inLoop)
            ++ticksInLoop;
    };
    table.add(MSG_A, [&] {
        inLoop = true;
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        inLoop = false;
        done = true;
    });
    // The message comes from a timer that comes due with the tick, so that the
    // tick and the message wait in the queue together, the message first.
    QTimer starter;
    starter.setSingleShot(true);
    starter.setInterval(50);
    QObject::connect(&starter, &QTimer::timeout, &target, [&] { PostMessage(&target, MSG_A); });
    timer.setEnabled(true);
    starter.start();
    QThread::msleep(80);   // both due at the next look at the timers
    ASSERT_TRUE(PumpUntil([&] { return done; }, 5000));
    timer.setEnabled(false);
    EXPECT_GE(ticksInLoop, 8) << ticks;
    // One tick per interval at most: the copies queued again never run twice.
    EXPECT_LE(ticks, 25);
}
