/*
 * Computes where top-level widgets go on the screens the toolkit reports. FormMonitor chooses the
 * screen. MonitorWorkArea takes that screen's available geometry, and KeepRectInArea clamps a
 * frame rectangle into it. Every centring helper moves the form first and ends with
 * KeepFormOnMonitor, and FitFormOnMonitor shrinks the form before doing the same, so a form left
 * in the normal state ends inside the work area wherever it was placed. The remaining functions
 * read the primary screen, rescale child fonts or switch a form between maximised and normal.
 */
#include "platform/WindowPlacement.h"

#include "platform/HeaderStrip.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QScreen *FormMonitor(QWidget *form)
{
    QScreen *screen = nullptr;
    // The frame's centre decides, so a form straddling two monitors belongs to the one holding
    // more of its middle. When that point lies on no screen, the widget's own screen is used, and
    // the primary screen is the last fallback.
    if (form) {
        screen = QGuiApplication::screenAt(form->frameGeometry().center());
        if (!screen)
            screen = form->screen();
    }
    return screen ? screen : QGuiApplication::primaryScreen();
}

int TaskbarHeight()
{
    QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return 0;
    // Only the height difference counts: on a 1080-pixel screen whose available area is 1040 high
    // this gives 40. qMax keeps a negative difference from being returned.
    return qMax(0, primary->geometry().height() - primary->availableGeometry().height());
}

bool TaskbarAutoHides()
{
    return TaskbarHeight() == 0;
}

int ScreenDpi()
{
    QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? qRound(primary->logicalDotsPerInchX()) : 96;
}

QRect KeepRectInArea(const QRect &rect, const QRect &area)
{
    // The right and bottom edges are clamped before the left and top edges, so the left and top
    // clamps win. Example: rect (0,0) 2000x1200 in area (0,0) 1920x1040 moves left to -80 and up
    // to -160, then back to (0,0).
    QRect r = rect;
    if (r.right() > area.right())
        r.moveRight(area.right());
    if (r.bottom() > area.bottom())
        r.moveBottom(area.bottom());
    if (r.left() < area.left())
        r.moveLeft(area.left());
    if (r.top() < area.top())
        r.moveTop(area.top());
    return r;
}

QRect MonitorWorkArea(QWidget *form)
{
    QScreen *screen = FormMonitor(form);
    return screen ? screen->availableGeometry() : QRect();
}

namespace {
bool NormalState(QWidget *form)
{
    return !(form->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}
} // namespace

void KeepFormOnMonitor(QWidget *form)
{
    // Minimised, maximised and full-screen forms are positioned by the window system, so they are
    // left alone. An empty area (no screen) also leaves the form where it is.
    if (!form || !NormalState(form))
        return;
    const QRect area = MonitorWorkArea(form);
    if (area.isEmpty())
        return;
    // Panels may sit on any edge here, so the whole available area counts,
    // not only a reserve at the bottom of the primary monitor.
    const QRect frame = form->frameGeometry();
    const QRect kept = KeepRectInArea(frame, area);
    // The form is moved only when the clamp changed the corner, which avoids a move event when it
    // already fits.
    if (kept.topLeft() != frame.topLeft())
        form->move(kept.topLeft());  // a window's position is its frame's
}

void FitFormOnMonitor(QWidget *form)
{
    if (!form || !NormalState(form))
        return;
    const QRect area = MonitorWorkArea(form);
    if (area.isEmpty())
        return;
    // The frame (if any) around the client area takes its share of the area.
    const QRect frame = form->frameGeometry();
    // These are the frame widths: frame size minus client size. Example: an area of 1920x1040 with
    // a 1900x1100 client in a 1916x1139 frame gives maxW 1904 and maxH 1001, so the form is
    // resized to 1900x1001.
    const int frameW = frame.width() - form->width();
    const int frameH = frame.height() - form->height();
    const int maxW = area.width() - frameW;
    const int maxH = area.height() - frameH;
    if (form->width() > maxW || form->height() > maxH) {
        const int w = qMin(form->width(), maxW);
        const int h = qMin(form->height(), maxH);
        // The minimum size is lowered first, because resize cannot go below it and the form would
        // otherwise stay too big.
        form->setMinimumSize(qMin(form->minimumWidth(), w), qMin(form->minimumHeight(), h));
        form->resize(w, h);
    }
    KeepFormOnMonitor(form);
}

void CenterFormOver(QWidget *form, QWidget *other)
{
    if (!form)
        return;
    if (!other) {
        CenterFormOnMonitor(form);
        return;
    }
    const QRect o = other->frameGeometry();
    const QRect f = form->frameGeometry();
    // Halves use integer division, so for odd sizes the form sits up to one pixel left of or above
    // the exact centre.
    form->move(o.left() + o.width() / 2 - f.width() / 2, o.top() + o.height() / 2 - f.height() / 2);
    KeepFormOnMonitor(form);
}

void CenterFormOnMonitor(QWidget *form)
{
    if (!form)
        return;
    QScreen *screen = FormMonitor(form);
    if (!screen)
        return;
    const QRect mon = screen->geometry();
    const QRect f = form->frameGeometry();
    // This centres on the full monitor geometry, not the work area, and then clamps the form into
    // the work area.
    form->move(mon.left() + (mon.width() - f.width()) / 2, mon.top() + (mon.height() - f.height()) / 2);
    KeepFormOnMonitor(form);
}

void CenterFormOnPoint(QWidget *form, int x, int y)
{
    if (!form)
        return;
    const QRect f = form->frameGeometry();
    form->move(x - f.width() / 2, y - f.height() / 2);
    KeepFormOnMonitor(form);
}

void ScaleControlFonts(QWidget *container, int numerator, int denominator)
{
    if (!container || denominator == 0)
        return;
    // Only direct children are changed. Each child's font is set explicitly, so grandchildren that
    // inherit their font follow their parent's new font.
    const auto children = container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        QFont font = child->font();
        // Point size is used when the font has one, otherwise pixel size. Example: 9 pt at 4/3
        // becomes 12 pt and 8 pt at 96/120 becomes 6 pt. qMax keeps the result at 1 or more.
        if (font.pointSize() > 0)
            font.setPointSize(qMax(1, font.pointSize() * numerator / denominator));
        else if (font.pixelSize() > 0)
            font.setPixelSize(qMax(1, font.pixelSize() * numerator / denominator));
        child->setFont(font);
    }
}

void ApplyFormScale(QWidget *)
{
}

void ToggleMaximize(QWidget *captionImage, QWidget *form)
{
    if (!form)
        return;
    const bool wasMaximized = form->isMaximized();
    if (wasMaximized)
        form->showNormal();
    else
        form->showMaximized();
    // The picture names the next action: a form that was maximised is now normal and its button
    // offers "Maximize". The tooltip is set even when the widget is not a TCaptionButton.
    const QString picture = wasMaximized ? QStringLiteral("Maximize") : QStringLiteral("Normal");
    if (auto *button = qobject_cast<TCaptionButton *>(captionImage))
        button->setGlyph(picture);
    if (captionImage)
        captionImage->setToolTip(picture);
}
