#pragma once
// Window messages: numbered requests (number, wParam, lParam) that one window
// posts to another, or to itself, for work that must run after the current
// event has returned. Posted messages are handled strictly in posting order,
// also while a modal dialog or message box runs its own loop. Each window owns
// one MessageHandlerTable with one handler per number.

#include <QEvent>
#include <QHash>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>

class QTimer;

using WPARAM = qintptr;
using LPARAM = qintptr;

constexpr unsigned WM_CLOSE = 0x0010;
constexpr unsigned WM_TIMER = 0x0113;
constexpr unsigned WM_USER = 0x0400;

// One message as a handler sees it; a handler of a sent message may set result.
struct WindowMessage {
    unsigned msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    qintptr result = 0;
};

// The event that carries a message through the target's event queue.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(unsigned msg, WPARAM wParam, LPARAM lParam, bool posted = false);
    ~WindowMessageEvent() override;
    static QEvent::Type eventType();

    WindowMessage message;
    bool posted() const { return m_posted; }
    // The dispatcher has taken the message from the queue: it no longer counts
    // as pending, also while its handler runs a modal loop.
    void taken();

private:
    bool m_posted;
    bool m_pending;
};

// Queues the message at the end of the target's queue; false without a target.
bool PostMessage(QObject *target, unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Dispatches the message at once and returns the handler's result (0 when the
// target has no handler for it).
qintptr SendMessage(QObject *target, unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Posted messages not yet taken for dispatch (timer ticks excluded); a message
// whose handler is running is no longer pending.
int PendingPostedMessages();

// Called at every dispatch with (target object name, number, wParam, lParam).
using MessageTraceHook = std::function<void(const QString &, unsigned, WPARAM, LPARAM)>;
void SetMessageTraceHook(MessageTraceHook hook);

// Receives what a handler threw; the default writes it to standard error and
// the program goes on. The application installs its own top-level handler.
using MessageExceptionHook = std::function<void(const QString &where, std::exception_ptr error)>;
void SetMessageExceptionHook(MessageExceptionHook hook);
void ResetMessageExceptionHook();
// Runs a handler the way the dispatcher does: traced, exceptions to the hook.
void RunMessageHandler(QObject *target, WindowMessage &message,
                       const std::function<void(WindowMessage &)> &handler);

// The handlers of one window. Created as a child of the window it serves and
// watches that window's events, so any QObject can own one.
class MessageHandlerTable : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(WindowMessage &)>;
    using PlainHandler = std::function<void()>;

    explicit MessageHandlerTable(QObject *owner);
    ~MessageHandlerTable() override;

    // Registers the handler of a number. A second handler for the same number
    // is refused (false, and a warning is logged).
    bool add(unsigned msg, Handler handler);
    bool add(unsigned msg, PlainHandler handler);
    bool handles(unsigned msg) const { return m_handlers.contains(msg); }

    // Runs the handler of the message. WM_CLOSE without a handler of its own
    // closes the owning widget. An unknown number is logged once and ignored.
    void dispatch(WindowMessage &message);

    // The table of an object, or nullptr.
    static MessageHandlerTable *of(QObject *owner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QObject *m_owner;
    QHash<unsigned, Handler> m_handlers;
    QSet<unsigned> m_reportedUnknown;
};

// A timer whose tick is a message: the tick is queued behind every message
// already posted and waits until no posted message is pending, as a classic
// timer message does; ticks never pile up. A tick that finds messages pending
// waits, without being queued again, until the last of them has been taken,
// and is then queued once. A modal loop inside a handler lets ticks run as soon
// as nothing else is pending. (A message posted to an object whose thread runs
// no event loop would hold the ticks back: post only to objects of the
// user-interface thread.) A tick that has waited longer than the interval is
// queued again: a local wait loop entered by a handler that ran before it
// would otherwise hold it (and the timer) back until the loop ends, as the
// queue does not look at events it was already holding when the loop began.
class TMessageTimer : public QObject {
    Q_OBJECT
public:
    explicit TMessageTimer(QObject *parent = nullptr, int intervalMs = 1000);
    ~TMessageTimer() override;

    void setInterval(int ms);
    int interval() const;
    // Disabling drops a tick that is waiting in the queue.
    void setEnabled(bool on);
    bool enabled() const;

    std::function<void()> OnTimer;

signals:
    void timeout();

protected:
    bool event(QEvent *e) override;

private:
    friend class WindowMessageEvent;
    static void wakeWaitingTimers();
    static void deliverWaitingTicks();
    void postTick();
    void queueTick();
    void waitForQuietQueue();
    QTimer *m_timer;
    bool m_tickQueued = false;  // queued, or waiting for the pending messages
    quint64 m_generation = 0;  // changes when disabled, so stale ticks are dropped
    // Ticks queued carry a number; one queued again (it waited longer than
    // the interval) makes the copies queued before it stale.
    qint64 m_tickSerial = 0;
    qint64 m_firstLiveSerial = 0;
    bool m_tickPosted = false;  // on the event queue (not waiting for the messages)
    QElapsedTimer m_queuedSince;
};
