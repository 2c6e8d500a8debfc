#include "platform/WindowPlacement.h"

#include "platform/HeaderStrip.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QScreen *FormMonitor(QWidget *form)
{
    QScreen *screen = nullptr;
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

void KeepFormOnMonitor(QWidget *form)
{
    if (!form)
        return;
    if (form->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    QScreen *screen = FormMonitor(form);
    if (!screen)
        return;
    const QRect mon = screen->geometry();
    const int reserve = (screen == QGuiApplication::primaryScreen() && !TaskbarAutoHides())
                            ? TaskbarHeight() : 0;
    const QRect frame = form->frameGeometry();
    int left = frame.left();
    int top = frame.top();
    const int width = frame.width();
    const int height = frame.height();
    const int monRight = mon.left() + mon.width();
    const int monBottom = mon.top() + mon.height() - reserve;
    if (left + width > monRight)
        left = monRight - width;
    if (top + height > monBottom)
        top = monBottom - height;
    if (left < mon.left())
        left = mon.left();
    if (top < mon.top())
        top = mon.top();
    if (left != frame.left() || top != frame.top())
        form->move(left, top);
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
    const auto children = container->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        QFont font = child->font();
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
    const QString picture = wasMaximized ? QStringLiteral("Maximize") : QStringLiteral("Normal");
    if (auto *button = qobject_cast<TCaptionButton *>(captionImage))
        button->setGlyph(picture);
    if (captionImage)
        captionImage->setToolTip(picture);
}
