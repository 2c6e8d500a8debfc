/*
 * Builds and drives a single frameless, always-on-top progress window, held in the global
 * frmUpdating. ShowProgressAt creates the window over an owner on first use, and later calls reuse
 * it. The setters write straight into its labels and repaint at once, because the calling loop
 * does not return to the event loop. ProgressPump lets queued non-input events run during such a
 * loop, throttled through a shared timer that ShowProgressAt resets. CloseProgress clears the
 * global before it hides the window and defers deletion. The Abort button only sets
 * AbortRequested, which loops must poll.
 */
#include "common/UpdateProgress.h"

#include "common/ProgramGlobals.h"
#include "common/SuppressErrorReportsGuard.h"
#include "platform/WindowPlacement.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

// The destructor and CloseProgress both set this back to nullptr, so a dangling pointer to a
// deleted window is never left here.
TfrmUpdating *frmUpdating = nullptr;

namespace {
constexpr int kWidth = 420;
constexpr int kHeight = 160;
constexpr int kBarHeight = 14;
const QColor kOlive(0x80, 0x80, 0x00);
// Minimum gap between two throttled ProgressPump passes.
constexpr qint64 kPumpIntervalMs = 100;

// Time of the last throttled pump, shared by every call. An invalid timer means the next throttled
// pump runs at once.
QElapsedTimer &LastPump()
{
    static QElapsedTimer timer;
    return timer;
}

// Gate for the setters: a window that exists but was hidden through SetProgressVisible(false) gets
// no updates.
bool WindowShown()
{
    return frmUpdating && frmUpdating->isVisible();
}

// White text on the olive window colour, so each line blends into the window background.
QLabel *MakeLine(QWidget *parent, const char *name, int pointSize, bool bold)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    QFont f = label->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    pal.setColor(QPalette::Window, kOlive);
    label->setPalette(pal);
    // Presses on a line drag the window.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// repaint() paints synchronously, unlike update(), so the new text shows even while the caller
// never returns to the event loop.
void SetLine(QLabel *label, const QString &text)
{
    label->setText(text);
    label->repaint();
}
} // namespace

// The tool, frameless, stay-on-top and no-focus flags, together with WA_ShowWithoutActivating,
// keep the window from taking the keyboard focus away from the window the user is working in.
TfrmUpdating::TfrmUpdating(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("frmUpdating"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kOlive);
    setPalette(pal);
    resize(kWidth, kHeight);

    lblCaption = MakeLine(this, "lblCaption", 14, true);
    lblCaption->setAlignment(Qt::AlignCenter);
    lblCaption->setText(QStringLiteral("Updating . . ."));
    lblStatus = MakeLine(this, "lblStatus", 9, false);
    lblStatus2 = MakeLine(this, "lblStatus2", 9, false);
    lblStatus3 = MakeLine(this, "lblStatus3", 9, false);

    lblWarn = MakeLine(this, "lblWarn", 9, true);
    lblWarn->setAlignment(Qt::AlignCenter);
    lblWarn->setAutoFillBackground(true);
    QPalette warn = lblWarn->palette();
    warn.setColor(QPalette::Window, QColor(0xD0, 0x10, 0x10));
    lblWarn->setPalette(warn);
    // The warning strip, bar and Abort button all start hidden; only the procedural setters show
    // them.
    lblWarn->hide();

    cxProgressBar = new QProgressBar(this);
    cxProgressBar->setObjectName(QStringLiteral("cxProgressBar"));
    cxProgressBar->setRange(0, 100);
    cxProgressBar->setTextVisible(false);
    cxProgressBar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid #404000; background: #E8E8D0; }"
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
        " stop:0 #87CEEB, stop:1 #000080); }"));
    cxProgressBar->hide();

    btnAbort = new QPushButton(QStringLiteral("Abort"), this);
    btnAbort->setObjectName(QStringLiteral("btnAbort"));
    btnAbort->setFocusPolicy(Qt::NoFocus);
    btnAbort->hide();
    // The click only raises the global flag; nothing here stops the running operation.
    connect(btnAbort, &QPushButton::clicked, this, [] { AbortRequested = true; });

    // Runs last because layoutControls dereferences every child created above.
    layoutControls();
}

TfrmUpdating::~TfrmUpdating()
{
    if (frmUpdating == this)
        frmUpdating = nullptr;
}

// Fixed pixel positions: the bar sits flush with the bottom edge and the Abort button sits 4 px
// above it at the right. At 420x160 the bar covers y 146 to 159 and the button covers x 332 to
// 411, y 118 to 141.
void TfrmUpdating::layoutControls()
{
    const int w = width();
    const int h = height();
    lblWarn->setGeometry(0, 0, w, 18);
    lblCaption->setGeometry(8, 22, w - 16, 34);
    lblStatus->setGeometry(12, 62, w - 12 - 8, 18);
    lblStatus2->setGeometry(28, 80, w - 28 - 8, 18);
    lblStatus3->setGeometry(28, 98, w - 28 - 8, 18);
    btnAbort->setGeometry(w - 8 - 80, h - kBarHeight - 4 - 24, 80, 24);
    cxProgressBar->setGeometry(0, h - kBarHeight, w, kBarHeight);
}

void TfrmUpdating::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutControls();
}

void TfrmUpdating::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kOlive);
    p.setPen(QColor(0x40, 0x40, 0x00));  // thin border
    // The -1 adjustment keeps the right and bottom border lines inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TfrmUpdating::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // The cursor's offset from the window's top-left corner is kept, so the move handler can
        // place the frameless window under the cursor without a jump.
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TfrmUpdating::mouseMoveEvent(QMouseEvent *event)
{
    // The window moves only while the press started here and the left button is still down.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TfrmUpdating::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------

void ShowProgressAt(QWidget *owner, const QString &caption, int top)
{
    if (TerminateRequested)
        return;
    try {
        // A window is created only when none is open and an owner is given. An existing window
        // keeps its place, and top is ignored for it.
        if (!frmUpdating && owner) {
            frmUpdating = new TfrmUpdating;
            CenterFormOver(frmUpdating, owner->window());
            // Example: a window 160 px high is lifted 80 px from its centred spot.
            if (top <= 0)
                frmUpdating->move(frmUpdating->x(), frmUpdating->y() - frmUpdating->height() / 2);
            else
                frmUpdating->move(frmUpdating->x(), top);
            KeepFormOnMonitor(frmUpdating);
        }
        if (!frmUpdating)
            return;
        // Makes the next ProgressPump run at once, so the text just set gets painted without
        // waiting out the interval.
        LastPump().invalidate();
        if (!caption.isEmpty()) {
            frmUpdating->lblCaption->setText(caption);
            frmUpdating->lblStatus->clear();
            frmUpdating->lblStatus2->clear();
            frmUpdating->lblStatus3->clear();
        }
        SuppressErrorReportsGuard quiet;
        if (!frmUpdating->isVisible())
            frmUpdating->show();
        frmUpdating->raise();
        frmUpdating->repaint();
    } catch (...) {
        // Progress display never breaks the operation it reports on.
    }
}

void ShowProgress(QWidget *owner, const QString &caption)
{
    ShowProgressAt(owner, caption, 0);
}

void SetProgressCaption(const QString &text)
{
    if (!WindowShown())
        return;
    frmUpdating->lblCaption->setText(text);
    frmUpdating->lblStatus2->clear();
    frmUpdating->lblStatus3->clear();
    frmUpdating->repaint();
}

void SetProgressStatus(const QString &text)
{
    if (WindowShown())
        SetLine(frmUpdating->lblStatus, text);
}

void SetProgressStatus2(const QString &text)
{
    if (WindowShown())
        SetLine(frmUpdating->lblStatus2, text);
}

void SetProgressStatus3(const QString &text)
{
    if (WindowShown())
        SetLine(frmUpdating->lblStatus3, text);
}

void SetProgressWarning(const QString &text)
{
    if (!WindowShown())
        return;
    frmUpdating->lblWarn->setText(text);
    frmUpdating->lblWarn->show();
    frmUpdating->lblWarn->repaint();
}

void ShowProgressBar(bool show)
{
    if (!WindowShown())
        return;
    frmUpdating->cxProgressBar->setVisible(show);
    frmUpdating->repaint();
}

void ShowAbortButton(bool show)
{
    if (!WindowShown())
        return;
    frmUpdating->btnAbort->setVisible(show);
    frmUpdating->repaint();
}

void SetProgressVisible(bool visible)
{
    // Unlike the setters, this acts on a hidden window too, so a window hidden earlier can be
    // brought back.
    if (!frmUpdating)
        return;
    try {
        frmUpdating->setVisible(visible);
        if (visible)
            frmUpdating->raise();
    } catch (...) {
    }
}

bool ProgressVisible()
{
    return WindowShown();
}

void CloseProgress()
{
    TfrmUpdating *window = frmUpdating;
    if (!window)
        return;
    // Cleared before hiding, so every setter treats the window as gone at once, and the
    // destructor's own check finds nothing to clear.
    frmUpdating = nullptr;
    try {
        window->hide();
    } catch (...) {
    }
    // Deferred: a call from inside one of the window's own events stays safe.
    window->deleteLater();
}

QProgressBar *ProgressBar()
{
    return frmUpdating ? frmUpdating->cxProgressBar : nullptr;
}

void ProgressPump(bool now)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Pumps only on the application's main thread. Calls from worker threads, or before the
    // application object exists, do nothing.
    if (!app || QThread::currentThread() != app->thread())
        return;
    if (!now) {
        QElapsedTimer &last = LastPump();
        if (last.isValid() && last.elapsed() < kPumpIntervalMs)
            return;
        // The timer restarts only on throttled passes. Example: with throttled passes at 0 and 100
        // ms and a forced pass at 150 ms, a throttled call at 200 ms still runs.
        last.start();
    }
    // Timers stay out too: a timed command (a synch, a refresh) must not
    // start inside the operation that pumps.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::X11ExcludeTimers);
}
