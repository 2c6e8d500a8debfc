#pragma once
// How a number, an hours value or a date gives way where its place is too
// narrow: "#" marks fill the place. A value is never cut short ("180:1" for
// 180:15 or "1,33" for 1,330 reads as another value). The grid's cells and
// the reports' cells both use it, each with its own measure of a text.

#include <QString>

#include <algorithm>

// As many "#" marks as the width holds, measured by advance(text).
template <typename Advance>
QString FillMarks(double width, Advance &&advance)
{
    const QChar hash(QLatin1Char('#'));
    const double one = advance(QString(hash));
    if (width <= 0 || one <= 0)
        return QString();
    int n = int(width / one);
    while (n > 0 && advance(QString(n, hash)) > width)
        --n;
    return QString(std::max(0, n), hash);
}
