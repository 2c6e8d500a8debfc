#pragma once
#include <QColor>

// The text colour for a cell painted in the colour: white when
// red + green + blue (each 0-255) is at most 384, else black.
QColor ContrastTextColor(const QColor &background);
