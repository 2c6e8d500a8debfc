/*
 * Draws the label's text cut in the middle to fit its contents width, while text() keeps the whole
 * string. After each change of hint or text, the tooltip is rebuilt from the hint and, when the
 * text is a path, from the path as well.
 */
#include "platform/ElidedPathLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

TElidedPathLabel::TElidedPathLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    updateToolTip();
}

void TElidedPathLabel::setHint(const QString &hint)
{
    m_hint = hint;
    updateToolTip();
}

void TElidedPathLabel::setPath(const QString &path)
{
    m_isPath = true;
    setText(path);
    updateToolTip();
}

void TElidedPathLabel::setNoPath(const QString &text)
{
    m_isPath = false;
    setText(text);
    updateToolTip();
}

QString TElidedPathLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

// Example: the hint "Click to choose" with the path "/a/b" gives a two-line tooltip. An empty path
// or a text that is not a path gives the hint alone.
void TElidedPathLabel::updateToolTip()
{
    const QString path = m_isPath ? text() : QString();
    if (path.isEmpty())
        setToolTip(m_hint);
    else if (m_hint.isEmpty())
        setToolTip(path);
    else
        setToolTip(m_hint + QLatin1Char('\n') + path);
}

// Draws through the style in place of QLabel's own painting, so that what appears is shownText(),
// with the label's alignment, palette and enabled look.
void TElidedPathLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawItemText(&p, contentsRect(), int(alignment()), opt.palette, isEnabled(), shownText(),
                          foregroundRole());
}
