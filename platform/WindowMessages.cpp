#include "platform/WindowMessages.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <cstdio>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcMessages, "tarnwick.messages")

namespace {
// Posted messages may come from another thread (a socket reader).
std::atomic<int> g_pendingPosted{0};
MessageTraceHook g_traceHook;

// Timers whose tick waits for the pending messages to be taken, and whether a
// call to deliver their ticks is already on its way.
QMutex g_waitingMutex;
QList<TMessageTimer *> g_waitingTimers;
bool g_wakeQueued = false;

void DefaultExceptionHook(const QString &where, std::exception_ptr error)
{
    QString what = QStringLiteral("unknown exception");
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        what = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    std::fprintf(stderr, "Unhandled exception in %s: %s\n", qPrintable(where), qPrintable(what));
}

MessageExceptionHook g_exceptionHook = DefaultExceptionHook;

QString TargetName(QObject *target)
{
    if (!target)
        return QString();
    const QString name = target->objectName();
    return name.isEmpty() ? QString::fromLatin1(target->metaObject()->className()) : name;
}

QString MessageText(unsigned msg)
{
    return QStringLiteral("0x") + QString::number(msg, 16).toUpper();
}
} // namespace

WindowMessageEvent::WindowMessageEvent(unsigned msg, WPARAM wParam, LPARAM lParam, bool posted)
    : QEvent(eventType()), m_posted(posted), m_pending(posted)
{
    message.msg = msg;
    message.wParam = wParam;
    message.lParam = lParam;
    if (m_pending)
        ++g_pendingPosted;
}

WindowMessageEvent::~WindowMessageEvent()
{
    // A message never taken: delivered to an object without a handler table,
    // or dropped with its dead target.
    taken();
}

void WindowMessageEvent::taken()
{
    if (!m_pending)
        return;
    m_pending = false;
    if (--g_pendingPosted == 0)
        TMessageTimer::wakeWaitingTimers();
}

QEvent::Type WindowMessageEvent::eventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool PostMessage(QObject *target, unsigned msg, WPARAM wParam, LPARAM lParam)
{
    if (!target)
        return false;
    QCoreApplication::postEvent(target, new WindowMessageEvent(msg, wParam, lParam, true),
                                Qt::NormalEventPriority);
    return true;
}

qintptr SendMessage(QObject *target, unsigned msg, WPARAM wParam, LPARAM lParam)
{
    if (!target)
        return 0;
    WindowMessageEvent ev(msg, wParam, lParam);
    QCoreApplication::sendEvent(target, &ev);
    return ev.message.result;
}

int PendingPostedMessages()
{
    return g_pendingPosted.load();
}

void SetMessageTraceHook(MessageTraceHook hook)
{
    g_traceHook = std::move(hook);
}

void SetMessageExceptionHook(MessageExceptionHook hook)
{
    g_exceptionHook = hook ? std::move(hook) : MessageExceptionHook(DefaultExceptionHook);
}

void ResetMessageExceptionHook()
{
    g_exceptionHook = DefaultExceptionHook;
}

void RunMessageHandler(QObject *target, WindowMessage &message,
                       const std::function<void(WindowMessage &)> &handler)
{
    const QString name = TargetName(target);
    if (g_traceHook)
        g_traceHook(name, message.msg, message.wParam, message.lParam);
    if (!handler)
        return;
    try {
        handler(message);
    } catch (...) {
        const auto hook = g_exceptionHook;  // a hook may replace itself
        if (hook)
            hook(QStringLiteral("message %1 of %2").arg(MessageText(message.msg), name),
                 std::current_exception());
    }
}

// ---------------------------------------------------------------------------

MessageHandlerTable::MessageHandlerTable(QObject *owner)
    : QObject(owner), m_owner(owner)
{
    setObjectName(QStringLiteral("MessageHandlerTable"));
    if (m_owner)
        m_owner->installEventFilter(this);
}

MessageHandlerTable::~MessageHandlerTable() = default;

bool MessageHandlerTable::add(unsigned msg, Handler handler)
{
    if (!handler)
        return false;
    if (m_handlers.contains(msg)) {
        qCWarning(lcMessages).noquote() << "A second handler for message" << MessageText(msg)
                                        << "of" << TargetName(m_owner) << "was refused";
        return false;
    }
    m_handlers.insert(msg, std::move(handler));
    return true;
}

bool MessageHandlerTable::add(unsigned msg, PlainHandler handler)
{
    if (!handler)
        return false;
    return add(msg, Handler([h = std::move(handler)](WindowMessage &) { h(); }));
}

void MessageHandlerTable::dispatch(WindowMessage &message)
{
    const auto it = m_handlers.constFind(message.msg);
    if (it != m_handlers.constEnd()) {
        const Handler handler = it.value();  // the table may change while it runs
        RunMessageHandler(m_owner, message, handler);
        return;
    }
    if (message.msg == WM_CLOSE) {
        RunMessageHandler(m_owner, message, [this](WindowMessage &) {
            if (auto *w = qobject_cast<QWidget *>(m_owner))
                w->close();
        });
        return;
    }
    RunMessageHandler(m_owner, message, nullptr);
    if (!m_reportedUnknown.contains(message.msg)) {
        m_reportedUnknown.insert(message.msg);
        qCWarning(lcMessages).noquote() << "Message" << MessageText(message.msg) << "of"
                                        << TargetName(m_owner) << "has no handler; ignored";
    }
}

MessageHandlerTable *MessageHandlerTable::of(QObject *owner)
{
    if (!owner)
        return nullptr;
    return owner->findChild<MessageHandlerTable *>(QString(), Qt::FindDirectChildrenOnly);
}

bool MessageHandlerTable::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_owner && event->type() == WindowMessageEvent::eventType()) {
        auto *ev = static_cast<WindowMessageEvent *>(event);
        ev->taken();
        dispatch(ev->message);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

TMessageTimer::TMessageTimer(QObject *parent, int intervalMs)
    : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &TMessageTimer::postTick);
}

TMessageTimer::~TMessageTimer()
{
    QMutexLocker lock(&g_waitingMutex);
    g_waitingTimers.removeAll(this);
}

void TMessageTimer::setInterval(int ms)
{
    m_timer->setInterval(ms);
}

int TMessageTimer::interval() const
{
    return m_timer->interval();
}

void TMessageTimer::setEnabled(bool on)
{
    if (on) {
        if (!m_timer->isActive())
            m_timer->start();
        return;
    }
    m_timer->stop();
    ++m_generation;
    m_tickQueued = false;
    m_tickPosted = false;
    QMutexLocker lock(&g_waitingMutex);
    g_waitingTimers.removeAll(this);
}

bool TMessageTimer::enabled() const
{
    return m_timer->isActive();
}

void TMessageTimer::postTick()
{
    if (m_tickQueued) {
        // Held longer than the interval: queued once more, which also makes
        // the queue deliver what it was holding; the first copy to arrive
        // runs, the others are dropped.
        // One waiting behind the pending messages is queued so only after a
        // while: those messages may be held by the same loop.
        const qint64 patience = m_tickPosted ? m_timer->interval() : qMax(m_timer->interval(), 100);
        if (m_queuedSince.elapsed() > patience)
            queueTick();
        return;
    }
    m_tickQueued = true;
    m_queuedSince.start();
    if (PendingPostedMessages() > 0)
        waitForQuietQueue();
    else
        queueTick();
}

void TMessageTimer::queueTick()
{
    m_tickPosted = true;
    m_queuedSince.start();
    QCoreApplication::postEvent(this, new WindowMessageEvent(WM_TIMER, WPARAM(m_generation), LPARAM(++m_tickSerial)),
                                Qt::LowEventPriority);
}

void TMessageTimer::waitForQuietQueue()
{
    {
        QMutexLocker lock(&g_waitingMutex);
        if (!g_waitingTimers.contains(this))
            g_waitingTimers.append(this);
    }
    // The last pending message may have been taken meanwhile (another thread).
    if (PendingPostedMessages() == 0)
        wakeWaitingTimers();
}

void TMessageTimer::wakeWaitingTimers()
{
    {
        QMutexLocker lock(&g_waitingMutex);
        if (g_waitingTimers.isEmpty() || g_wakeQueued)
            return;
        g_wakeQueued = true;
    }
    // Queued rather than at once: the handler that has just taken the last
    // message may post the next one of its chain before it returns.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !QMetaObject::invokeMethod(app, &TMessageTimer::deliverWaitingTicks, Qt::QueuedConnection)) {
        QMutexLocker lock(&g_waitingMutex);
        g_wakeQueued = false;
    }
}

void TMessageTimer::deliverWaitingTicks()
{
    QList<TMessageTimer *> timers;
    {
        QMutexLocker lock(&g_waitingMutex);
        g_wakeQueued = false;
        // Still pending: the one that takes the last of them wakes us again.
        if (PendingPostedMessages() > 0)
            return;
        timers.swap(g_waitingTimers);
    }
    for (TMessageTimer *t : std::as_const(timers))
        t->queueTick();
}

bool TMessageTimer::event(QEvent *e)
{
    if (e->type() != WindowMessageEvent::eventType())
        return QObject::event(e);
    auto &m = static_cast<WindowMessageEvent *>(e)->message;
    if (m.msg != WM_TIMER || quint64(m.wParam) != m_generation)
        return true;  // a tick from before the timer was stopped
    if (!m_tickQueued || qint64(m.lParam) < m_firstLiveSerial)
        return true;  // a copy of a tick that has run already
    m_tickPosted = false;
    if (PendingPostedMessages() > 0) {
        // Posted messages come first: wait behind them (not queued again).
        waitForQuietQueue();
        return true;
    }
    m_tickQueued = false;
    m_firstLiveSerial = m_tickSerial + 1;
    RunMessageHandler(this, m, [this](WindowMessage &) {
        emit timeout();
        if (OnTimer)
            OnTimer();
    });
    return true;
}
