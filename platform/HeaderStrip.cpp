/*
 * Paints the title strip and its caption buttons without image files. Each picture is a vertical
 * gradient with three stops. A strip is the left picture at a fixed width followed by the right
 * picture stretched over the rest. Each caption button draws a rounded face and a line glyph
 * chosen by its name, and it redraws on hover, on press and when its glyph changes.
 */
#include "platform/HeaderStrip.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

HeaderBitmap HeaderBitmapByName(const QString &name)
{
    // Names are compared without case, so "header1" also selects Header1. Anything unmatched,
    // including an empty name, falls to Header.
    if (name.compare(QLatin1String("Header1"), Qt::CaseInsensitive) == 0)
        return HeaderBitmap::Header1;
    if (name.compare(QLatin1String("HeaderGray"), Qt::CaseInsensitive) == 0)
        return HeaderBitmap::HeaderGray;
    if (name.compare(QLatin1String("Header1Gray"), Qt::CaseInsensitive) == 0)
        return HeaderBitmap::Header1Gray;
    return HeaderBitmap::Header;
}

void PaintHeaderBitmap(QPainter &painter, const QRect &rect, HeaderBitmap bitmap)
{
    // An empty rectangle paints nothing. This covers the right part of a strip that is no wider
    // than the left picture.
    if (rect.isEmpty())
        return;
    // Top light, bottom dark: a raised strip.
    QLinearGradient g(rect.topLeft(), rect.bottomLeft());
    switch (bitmap) {
    case HeaderBitmap::Header:
        g.setColorAt(0.0, QColor(0x6C, 0x93, 0xD0));
        g.setColorAt(0.45, QColor(0x2F, 0x5B, 0xA8));
        g.setColorAt(1.0, QColor(0x12, 0x2E, 0x6B));
        break;
    case HeaderBitmap::Header1:
        g.setColorAt(0.0, QColor(0x7A, 0x9E, 0xD8));
        g.setColorAt(0.45, QColor(0x3A, 0x66, 0xB2));
        g.setColorAt(1.0, QColor(0x1A, 0x38, 0x78));
        break;
    case HeaderBitmap::HeaderGray:
        g.setColorAt(0.0, QColor(0xC8, 0xC8, 0xC8));
        g.setColorAt(0.45, QColor(0x9A, 0x9A, 0x9A));
        g.setColorAt(1.0, QColor(0x6E, 0x6E, 0x6E));
        break;
    case HeaderBitmap::Header1Gray:
        g.setColorAt(0.0, QColor(0xD0, 0xD0, 0xD0));
        g.setColorAt(0.45, QColor(0xA4, 0xA4, 0xA4));
        g.setColorAt(1.0, QColor(0x78, 0x78, 0x78));
        break;
    }
    painter.fillRect(rect, g);
}

void PaintHeaderStrip(QPainter &painter, const QRect &rect, bool active)
{
    // Example: a strip 400 wide paints the left picture over 160 and the right picture over 240. A
    // strip 100 wide gives the left picture all 100, and the right rectangle is empty.
    const int headerWidth = qMin(rect.width(), 160);
    QRect left(rect.left(), rect.top(), headerWidth, rect.height());
    QRect rest(rect.left() + headerWidth, rect.top(), rect.width() - headerWidth, rect.height());
    PaintHeaderBitmap(painter, left, active ? HeaderBitmap::Header : HeaderBitmap::HeaderGray);
    PaintHeaderBitmap(painter, rest, active ? HeaderBitmap::Header1 : HeaderBitmap::Header1Gray);
}

TCaptionButton::TCaptionButton(const QString &glyph, QWidget *parent)
    : QAbstractButton(parent), m_glyph(glyph)
{
    // The object name is "img" followed by the glyph, for example "imgClose". It is fixed at
    // construction and setGlyph does not change it.
    setObjectName(QStringLiteral("img") + glyph);
    setToolTip(glyph);
    // With NoFocus a click on the strip image does not take the keyboard focus away from the
    // dialog's controls. The arrow cursor keeps the shape of the strip underneath from showing.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    resize(sizeHint());
}

void TCaptionButton::setGlyph(const QString &glyph)
{
    m_glyph = glyph;
    update();
}

QSize TCaptionButton::sizeHint() const
{
    // A fixed 18 by 16 size. The constructor applies it with resize(), because the button sits on
    // the strip without a layout.
    return QSize(18, 16);
}

void TCaptionButton::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void TCaptionButton::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void TCaptionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The face is inset by 1.5 so that the one-pixel outline falls on pixel centres and stays
    // inside the widget.
    QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const bool isClose = m_glyph.compare(QLatin1String("Close"), Qt::CaseInsensitive) == 0;
    QColor face = isClose ? QColor(0xC8, 0x3C, 0x32) : QColor(0x3A, 0x66, 0xB2);
    if (m_hover || isDown())
        face = face.lighter(isDown() ? 90 : 125);
    p.setPen(QPen(QColor(255, 255, 255, 170), 1));
    p.setBrush(face);
    p.drawRoundedRect(r, 3, 3);

    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The glyph box is inset further from the face, so each glyph's lines stay clear of the
    // rounded border.
    const QRectF g = r.adjusted(4.5, 3.5, -4.5, -3.5);
    if (isClose) {
        p.drawLine(g.topLeft(), g.bottomRight());
        p.drawLine(g.topRight(), g.bottomLeft());
    } else if (m_glyph.compare(QLatin1String("Minimize"), Qt::CaseInsensitive) == 0) {
        p.drawLine(QPointF(g.left(), g.bottom()), QPointF(g.right(), g.bottom()));
    } else if (m_glyph.compare(QLatin1String("Maximize"), Qt::CaseInsensitive) == 0) {
        p.drawRect(g);
    } else if (m_glyph.compare(QLatin1String("Normal"), Qt::CaseInsensitive) == 0) {
        // Two offset squares: the front one is drawn whole, and only the top and right edges of
        // the back one show behind it.
        const QRectF back = g.adjusted(2, 0, 0, -2);
        const QRectF front = g.adjusted(0, 2, -2, 0);
        p.drawRect(front);
        p.drawLine(back.topLeft(), back.topRight());
        p.drawLine(back.topRight(), back.bottomRight());
    } else {  // Refresh: an open circle with an arrow head
        QPainterPath path;
        path.arcMoveTo(g, 60);
        // The arc starts at 60 degrees and sweeps 290 degrees, leaving a 70-degree gap. The arrow
        // head is two short lines from the arc's end point.
        path.arcTo(g, 60, 290);
        p.drawPath(path);
        const QPointF tip = path.currentPosition();
        p.drawLine(tip, tip + QPointF(3, 0));
        p.drawLine(tip, tip + QPointF(0, -3));
    }
}
