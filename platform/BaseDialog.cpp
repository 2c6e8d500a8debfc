/*
 * Implements a modal, frameless dialog that draws its own caption strip, close and minimize
 * buttons, border and drag-to-move; UseSystemFrame switches it to the native frame instead. Every
 * constructed dialog joins a static registry and leaves it on destruction, and allDialogs and
 * openDialogs read that registry. Closing always passes through done, which stores the result and
 * calls the process-wide close hook. Only if the dialog still exists after the hook does QDialog
 * finish. setModalResult defers that close to the event loop. On first show the dialog shrinks to
 * the work area and is centred over its caller's window.
 */
#include "platform/BaseDialog.h"

#include "platform/HeaderStrip.h"
#include "platform/WindowPlacement.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QList<TBaseDialog *> &Registry()
{
    // Holds plain pointers; each dialog's destructor removes it, so entries refer only to dialogs
    // that still exist.
    static QList<TBaseDialog *> dialogs;
    return dialogs;
}
// A single hook shared by all dialogs; it stays empty until setCloseHook is called.
TBaseDialog::CloseHook g_closeHook;

// A dialog wider or taller than the area shrinks to it, as far as its minimum
// size lets it (a dialog laid out for a larger screen then scrolls or packs
// its controls itself).
void ShrinkToArea(QWidget *dialog, const QRect &area)
{
    // Does nothing with no area, or when the window is minimized, maximized or full screen.
    if (area.isEmpty() || (dialog->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect frame = dialog->frameGeometry();
    // Frame decoration is subtracted from the area. For example, a 1280x720 area with a frame 20
    // wider and 40 taller than the client, and a 1400x600 dialog, gives limits of 1260 and 680, so
    // the dialog is resized to 1260x600.
    const int maxW = area.width() - (frame.width() - dialog->width());
    const int maxH = area.height() - (frame.height() - dialog->height());
    if (dialog->width() > maxW || dialog->height() > maxH)
        dialog->resize(qMin(dialog->width(), maxW), qMin(dialog->height(), maxH));
}
} // namespace

TBaseDialog::TBaseDialog(QWidget *caller, const QString &caption, bool freeOnClose)
    : QDialog(caller, Qt::Dialog | Qt::FramelessWindowHint),
      m_caller(caller),
      m_body(new QWidget(this)),
      m_messages(new MessageHandlerTable(this)),
      m_imgClose(new TCaptionButton(QStringLiteral("Close"), this)),
      m_imgMinimize(new TCaptionButton(QStringLiteral("Minimize"), this))
{
    setModal(true);
    if (freeOnClose)
        setAttribute(Qt::WA_DeleteOnClose);
    m_body->setObjectName(QStringLiteral("pnlBody"));
    auto *layout = new QVBoxLayout(this);
    // The top margin leaves room for the painted header strip, and the 1-pixel margins leave room
    // for the painted border.
    layout->setContentsMargins(1, HeaderHeight, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(m_body);
    connect(m_imgClose, &QAbstractButton::clicked, this, [this] { close(); });
    connect(m_imgMinimize, &QAbstractButton::clicked, this, [this] { showMinimized(); });
    setCaptionText(caption);
    // Registration happens at construction, so allDialogs includes dialogs that were never shown.
    Registry().append(this);
}

TBaseDialog::~TBaseDialog()
{
    Registry().removeAll(this);
}

void TBaseDialog::UseSystemFrame()
{
    m_framed = true;
    // Changing window flags hides a visible widget, so this belongs before the dialog is shown.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Margins drop to zero because headerRect is now empty; caption painting, header repaints and
    // header dragging stop with it.
    if (auto *l = qobject_cast<QVBoxLayout *>(layout()))
        l->setContentsMargins(0, 0, 0, 0);
    m_imgClose->hide();
    m_imgMinimize->hide();
}

void TBaseDialog::setCaptionText(const QString &caption)
{
    m_caption = caption;
    setWindowTitle(caption);
    // Only the header strip is repainted, and that rect is empty when framed.
    update(headerRect());
}

QRect TBaseDialog::headerRect() const
{
    if (m_framed)
        return QRect();
    return QRect(0, 0, width(), HeaderHeight);
}

void TBaseDialog::setModalResult(int result)
{
    m_modalResult = result;
    // mrNone stores the value without scheduling a close.
    if (result == mrNone)
        return;
    // Close after the current event (a button click, a message) has finished.
    QTimer::singleShot(0, this, [this] {
        // Checked again when the timer fires: a later setModalResult(mrNone), or a dialog already
        // hidden, cancels the close. The timer is tied to this dialog, so it does not fire after
        // the dialog is destroyed.
        if (m_modalResult != mrNone && isVisible())
            done(m_modalResult);
    });
}

int TBaseDialog::exec()
{
    // Cleared so that a result left over from an earlier run is not reused by a later
    // done(mrNone).
    m_modalResult = mrNone;
    return QDialog::exec();
}

void TBaseDialog::done(int result)
{
    // A call with mrNone keeps whatever result setModalResult stored.
    if (result != mrNone)
        m_modalResult = result;
    // If the hook destroys the dialog, the QPointer becomes null and QDialog::done is skipped.
    QPointer<TBaseDialog> self(this);
    if (g_closeHook)
        g_closeHook(this);
    if (self)
        QDialog::done(m_modalResult);
}

void TBaseDialog::reject()
{
    // Escape and the window's own close both go through reject, so the close hook runs for them
    // with mrCancel.
    done(mrCancel);
}

QList<TBaseDialog *> TBaseDialog::allDialogs()
{
    return Registry();
}

QList<TBaseDialog *> TBaseDialog::openDialogs()
{
    QList<TBaseDialog *> open;
    // Only visible dialogs count as open.
    for (TBaseDialog *d : Registry())
        if (d->isVisible())
            open.append(d);
    return open;
}

void TBaseDialog::setCloseHook(CloseHook hook)
{
    g_closeHook = std::move(hook);
}

void TBaseDialog::placeCaptionImages()
{
    if (m_framed)
        return;
    const QSize s = m_imgClose->sizeHint();
    // The buttons are centred vertically in the header, using the close button's size hint for
    // both. Close sits 4 pixels from the right edge and minimize 2 pixels to its left.
    const int y = (HeaderHeight - s.height()) / 2;
    m_imgClose->setGeometry(width() - 4 - s.width(), y, s.width(), s.height());
    m_imgMinimize->setGeometry(m_imgClose->x() - 2 - s.width(), y, s.width(), s.height());
    // Raising keeps both buttons above the body and the other children.
    m_imgClose->raise();
    m_imgMinimize->raise();
}

void TBaseDialog::paintEvent(QPaintEvent *event)
{
    if (m_framed) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter p(this);
    const bool active = isActiveWindow();
    PaintHeaderStrip(p, headerRect(), active);

    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // The caption ends 6 pixels before the minimize button and is elided to that width; a negative
    // width is taken as zero.
    const int textRight = m_imgMinimize->x() - 6;
    const QRect textRect(8, 0, qMax(0, textRight - 8), HeaderHeight);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(m_caption, Qt::ElideRight, textRect.width()));

    p.setPen(active ? QColor(0x12, 0x2E, 0x6B) : QColor(0x6E, 0x6E, 0x6E));
    p.setBrush(Qt::NoBrush);
    // The rect is shrunk by one pixel so the 1-pixel border is drawn inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TBaseDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placeCaptionImages();
}

void TBaseDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Shrinking and centring happen only on the first show, so later shows keep the dialog where
    // it was.
    if (!m_placed) {
        m_placed = true;
        // A dialog designed for a larger screen first shrinks to this one.
        QWidget *over = m_caller ? m_caller->window() : nullptr;
        // Uses the work area of the caller's window, or of the dialog itself when there is no
        // caller.
        ShrinkToArea(this, MonitorWorkArea(over ? over : this));
        CenterFormOver(this, over);
    }
    placeCaptionImages();
}

void TBaseDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        update(headerRect());
}

void TBaseDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && headerRect().contains(event->position().toPoint())) {
        m_dragging = true;
        // The offset from the frame's top-left to the cursor keeps the grab point under the
        // cursor. For example, a press 30 pixels right of the frame's left edge keeps the left
        // edge 30 pixels behind the cursor as it moves.
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void TBaseDialog::mouseMoveEvent(QMouseEvent *event)
{
    // The dialog moves only while the left button is still held after a press in the header.
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void TBaseDialog::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing the left button ends the drag; other releases go to QDialog.
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        event->accept();
        return;
    }
    QDialog::mouseReleaseEvent(event);
}
