/*
 * Converts QColor to and from stored 0x00BBGGRR integers: 0xFF is red, out-of-range values and
 * invalid colours give none.
 */
#include "common/ColorValues.h"

QColor ColorFromValue(qint64 value)
{
    if (value < 0 || value > 0xFFFFFF)
        return QColor();
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

int ColorToValue(const QColor &color)
{
    if (!color.isValid())
        return -1;
    const QColor rgb = color.toRgb();
    return rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16);
}
