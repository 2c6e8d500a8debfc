/*
 * Fits cell, caption and multi-line texts into a pixel width and draws the program's own cells
 * with a style. Drawing goes UseStyle, then GridFitCellText, which joins lines with OneLine and
 * hands the result to FitLine. FitLine either elides or fills with marks. GridFitCaption instead
 * word-wraps with a QTextLayout and measures each line with the caption font. Both drawing helpers
 * wrap their work in painter save/restore, so the font, pen and clip they set do not reach the
 * caller.
 */
#include "platform/grid/GridHooks.h"

#include "platform/DateSerial.h"
#include "platform/TextFit.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace {

// Room a cell's text leaves: 2 pixels at the left and 4 at the right (the
// right-aligned placement's inset), so both placements fit the same width.
constexpr int kCellTextPadding = 6;

// Sets the font only when the weight differs, which avoids a font change per cell. An invalid text
// colour keeps the current pen. Callers save the painter first, because both changes persist on
// it.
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

// The fit test comes before the width test, so an empty line always comes back unchanged, even at
// width 0. Any other line comes back empty when the width is 0 or less.
QString FitLine(const QString &line, const QFontMetrics &fm, int width, GridTextFit fit)
{
    if (fm.horizontalAdvance(line) <= width)
        return line;
    if (width <= 0)
        return QString();
    if (fit == GridTextFit::Elide)
        return fm.elidedText(line, Qt::ElideRight, width);
    // FillMarks gets the width and a measuring function built on the same metrics, so the marks
    // are sized in the cell's font.
    return FillMarks(width, [&fm](const QString &s) { return fm.horizontalAdvance(s); });
}

// Line breaks drawn as blanks, as a one-line text shows them.
QString OneLine(const QString &text)
{
    QString s = text;
    // The replacement is done in place, one character for one, so the length and any offsets into
    // the text stay valid.
    for (QChar &c : s)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator)
            c = QLatin1Char(' ');
    return s;
}

void ChopTrailingSpace(QString &s)
{
    // QChar::isSpace also holds for line separators, so the blank or separator a wrapped line ends
    // on is dropped before measuring.
    while (!s.isEmpty() && s.back().isSpace())
        s.chop(1);
}

}   // namespace

GridTextFit GridValueFit(const QVariant &value)
{
    // TDateTime is a registered custom type, and its id is not a compile-time constant. It
    // therefore cannot be a case label and is compared in the default branch.
    switch (value.metaType().id()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Double: case QMetaType::Float:
    case QMetaType::QDate: case QMetaType::QDateTime: case QMetaType::QTime:
        return GridTextFit::Fill;
    default:
        return value.metaType() == QMetaType::fromType<TDateTime>() ? GridTextFit::Fill : GridTextFit::Elide;
    }
}

QString GridFitText(const QString &text, const QFontMetrics &metrics, int width, GridTextFit fit)
{
    // Only '\n' splits the text. A text without one, including one with only '\r', is fitted as a
    // single line without building a list.
    if (!text.contains(QLatin1Char('\n')))
        return FitLine(text, metrics, width, fit);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = FitLine(line, metrics, width, fit);
    return lines.join(QLatin1Char('\n'));
}

QStringList GridFitCaption(const QString &caption, const QFont &font, int width, int maxLines, bool *cut)
{
    // Clamping means a zero or negative width or line count still lays out and returns at least
    // one line.
    width = std::max(1, width);
    maxLines = std::max(1, maxLines);
    if (cut)
        *cut = false;
    // The same word wrap as the painter's, so the lines are the ones the
    // header's height was worked out for.
    QString text = caption;
    // Turning '\n' into a line separator keeps the caption one paragraph that the layout breaks at
    // those points.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QVector<int> starts;
    layout.beginLayout();
    // Each line gets the full width, and only its start offset is kept. The size appended after
    // the loop closes the last line, so line i spans starts[i] up to starts[i + 1].
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
    }
    layout.endLayout();
    starts.append(int(text.size()));

    const QFontMetrics fm(font);
    QStringList out;
    const int lineCount = int(starts.size()) - 1;
    for (int i = 0; i < lineCount && i < maxLines; ++i) {
        const bool rest = i == maxLines - 1 && lineCount > maxLines;
        QString s = rest ? OneLine(text.mid(starts[i])) : text.mid(starts[i], starts[i + 1] - starts[i]);
        ChopTrailingSpace(s);
        if (rest) {
            // The last line that shows carries the start of the rest, and
            // ends in "…" even where the rest began after a line break.
            const QString more = s + QChar(0x2026);
            // When the text plus "…" fits, it is used as is. Otherwise it is cut at the right to
            // the width, so it still ends in "…".
            s = fm.horizontalAdvance(more) <= width ? more : fm.elidedText(more + QChar(0x2026), Qt::ElideRight, width);
            if (cut)
                *cut = true;
        } else if (fm.horizontalAdvance(s) > width) {
            s = fm.elidedText(s, Qt::ElideRight, width);
            if (cut)
                *cut = true;
        }
        out << s;
    }
    // Guarantees callers at least one entry, an empty one, when the layout produced no lines.
    if (out.isEmpty())
        out << QString();
    return out;
}

QString GridFitCellText(const QString &text, const QFontMetrics &metrics, const QRect &cell, GridTextFit fit)
{
    // The width is clamped at 0, so a cell narrower than 6 pixels draws nothing unless the text is
    // empty.
    return FitLine(OneLine(text), metrics, std::max(0, cell.width() - kCellTextPadding), fit);
}

void GridDrawCellRightAligned(QPainter &painter, const QRect &rect, const GridCellStyle &style,
                              const QString &text, GridTextFit fit)
{
    painter.save();
    if (style.background.isValid())
        painter.fillRect(rect, style.background);
    UseStyle(painter, style);
    const QFontMetrics fm = painter.fontMetrics();
    const QString shown = GridFitCellText(text, fm, rect, fit);
    // rect.right() + 1 is one past the last pixel. The baseline sits 3 pixels above the bottom
    // less the descent. For example, a rect at y 0 with height 20 and a descent of 4 gives 20 - 3
    // - 4 = 13, so descenders end 3 pixels above the bottom.
    const int right = rect.right() + 1 - 4;
    const int baseline = rect.bottom() + 1 - 3 - fm.descent();
    // Within the clip already set (the band's): a cell scrolled under the
    // fixed band must not draw over it.
    painter.setClipRect(rect, Qt::IntersectClip);
    // The x position is the right edge less the fitted text's width, so the text ends exactly at
    // the inset.
    painter.drawText(QPoint(right - fm.horizontalAdvance(shown), baseline), shown);
    painter.restore();
}

void GridDrawCellText(QPainter &painter, const QRect &rect, const GridCellStyle &style, const QString &text,
                      Qt::Alignment alignment, GridTextFit fit)
{
    painter.save();
    if (style.background.isValid())
        painter.fillRect(rect, style.background);
    UseStyle(painter, style);
    const QString shown = GridFitCellText(text, painter.fontMetrics(), rect, fit);
    painter.setClipRect(rect, Qt::IntersectClip);
    // The text is drawn in the rect less 2 pixels each side, but it was fitted to the rect less 6.
    // That leaves the same text width as the right-aligned placement.
    painter.drawText(rect.adjusted(2, 0, -2, 0), int(alignment) | Qt::TextSingleLine, shown);
    painter.restore();
}
