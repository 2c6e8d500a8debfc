#pragma once
// Colours as the databases store them: classic integer colour values with red
// in the low byte, green in the middle and blue in the high byte (0x00BBGGRR),
// so 255 is red and 0xFF0000 is blue.

#include <QColor>

// The colour of a stored value; an invalid QColor for a value outside
// 0..0xFFFFFF (negative values mean "no colour").
QColor ColorFromValue(qint64 value);

// The stored value of a colour (alpha dropped); -1 for an invalid colour.
int ColorToValue(const QColor &color);
