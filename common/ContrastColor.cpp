/*
 * Picks white text for dark backgrounds; gray 128,128,128 sums to 384, still white.
 */
#include "common/ContrastColor.h"

QColor ContrastTextColor(const QColor &background)
{
    const QColor c = background.toRgb();
    return c.red() + c.green() + c.blue() <= 384 ? QColor(Qt::white) : QColor(Qt::black);
}
