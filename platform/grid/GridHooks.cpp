#include "platform/grid/GridHooks.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

void UseStyle(QPainter &painter, const GridCellStyle &style)
{
    QFont f = painter.font();
    if (f.bold() != style.bold) {
        f.setBold(style.bold);
        painter.setFont(f);
    }
    if (style.text.isValid())
        painter.setPen(style.text);
}

}   // namespace

void GridDrawCellRightAligned(QPainter &painter, const QRect &rect, const GridCellStyle &style,
                              const QString &text)
{
    painter.save();
    if (style.background.isValid())
        painter.fillRect(rect, style.background);
    UseStyle(painter, style);
    const QFontMetrics fm = painter.fontMetrics();
    const int right = rect.right() + 1 - 4;
    const int baseline = rect.bottom() + 1 - 3 - fm.descent();
    painter.setClipRect(rect);
    painter.drawText(QPoint(right - fm.horizontalAdvance(text), baseline), text);
    painter.restore();
}

void GridDrawCellText(QPainter &painter, const QRect &rect, const GridCellStyle &style, const QString &text,
                      Qt::Alignment alignment)
{
    painter.save();
    if (style.background.isValid())
        painter.fillRect(rect, style.background);
    UseStyle(painter, style);
    painter.setClipRect(rect);
    painter.drawText(rect.adjusted(2, 0, -2, 0), int(alignment) | Qt::TextSingleLine, text);
    painter.restore();
}
