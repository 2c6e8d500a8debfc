/*
 * Draws the banded header over a grid view's viewport, the footer bar of grand totals below it,
 * and a tool window that lists hidden bands and columns. All three read the owning view's geometry
 * (band geometry, column places, header row heights, horizontal offset) and share its x axis, so
 * fixed bands never shift and the others move left by the scroll offset. Header mouse handling is
 * a small state machine. A press picks either a resize, when near an edge, or a pending caption
 * press. Moving past the start-drag distance turns the press into a drag, and the release sorts,
 * moves or hides through the GridBandLayout. The footer paints through the view's footer-cell
 * painter and answers tool tips from the cut texts that painting records. GridAnswerToolTip is the
 * shared tool-tip path for header, footer and viewport.
 */
#include "platform/grid/BandedGridHeader.h"

#include "platform/grid/BandedGridView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kEdgeGrip = 3;        // pixels either side of an edge that resize
// A drag released more than 12 px outside the header on any side counts as off the header, which
// hides the column or band instead of moving it.
constexpr int kOffHeaderMargin = 12;

}   // namespace

bool GridAnswerToolTip(QEvent *event, QWidget *widget,
                       const std::function<QString(const QPoint &pos, QRect *area)> &hintAt)
{
    // A tip the program set on the widget takes precedence: returning false lets the normal event
    // handling show it.
    if (event->type() != QEvent::ToolTip || !widget->toolTip().isEmpty())
        return false;
    auto *help = static_cast<QHelpEvent *>(event);
    QRect area;
    const QString hint = hintAt(help->pos(), &area);
    // An empty hint hides any tip still showing and ignores the event, but still returns true so
    // the default handler adds nothing of its own.
    if (hint.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        // Passing the area keeps the tip up only while the cursor stays inside that rectangle.
        QToolTip::showText(help->globalPos(), hint, widget, area);
    }
    return true;
}

BandedGridHeader::BandedGridHeader(BandedGridView *view) : QWidget(view), m_view(view)
{
    // Tracking without a pressed button lets mouseMoveEvent switch to the split cursor whenever
    // the pointer nears an edge.
    setMouseTracking(true);
}

QSize BandedGridHeader::sizeHint() const
{
    // The width follows the viewport; the height is whatever updateGeometries last gave the
    // header.
    return QSize(m_view->viewport()->width(), height());
}

QRect BandedGridHeader::bandRect(int band) const
{
    // No layout, or band captions switched off (height 0), gives an empty rectangle, which also
    // means "no band caption row" to callers.
    if (!m_view->m_layout || m_view->m_bandHeaderHeight <= 0)
        return QRect();
    const int ind = m_view->rowIndicatorWidth();
    const int ho = m_view->horizontalOffset();
    for (const GridBandGeometry &b : m_view->m_geo.bands)
        if (b.band == band)
            return QRect(ind + b.x - (b.fixedLeft ? 0 : ho), 0, b.width, m_view->m_bandHeaderHeight);
    return QRect();
}

QRect BandedGridHeader::columnRect(int column) const
{
    if (column < 0 || column >= m_view->m_places.size() || m_view->m_places[column].bandIndex < 0)
        return QRect();
    const auto &p = m_view->m_places[column];
    int y = m_view->m_bandHeaderHeight;
    // The top is the band caption height plus the heights of the header rows above the column's
    // row. Band captions 20 px and rows {26, 26} put a row-1 column at y 46.
    for (int r = 0; r < p.row && r < m_view->m_headerRowHeights.size(); ++r)
        y += m_view->m_headerRowHeights[r];
    // A column on its band's last row reaches the header bottom, so shorter bands fill the height.
    // A 72 px header gives that row-1 column 72 − 46 = 26 px.
    const int h = p.lastRow ? height() - y : m_view->m_headerRowHeights.value(p.row, 0);
    return QRect(m_view->viewportX(p), y, p.width, h);
}

GridHitInfo BandedGridHeader::hitTest(const QPoint &pos) const
{
    GridHitInfo h;
    h.pos = pos;
    if (!rect().contains(pos) || !m_view->m_layout)
        return h;
    const int ind = m_view->rowIndicatorWidth();
    const GridGeometry &geo = m_view->m_geo;
    // The fixed area is measured unscrolled; to the right of it the content x adds the horizontal
    // offset, matching how bandRect places bands.
    const bool inFixed = pos.x() < ind + geo.fixedWidth;
    const int cx = inFixed ? pos.x() - ind : pos.x() - ind + m_view->horizontalOffset();
    for (const GridBandGeometry &b : geo.bands) {
        // Only bands in the same area (fixed or scrolling) as the point can contain it.
        if (b.fixedLeft != inFixed || cx < b.x || cx >= b.x + b.width)
            continue;
        h.band = b.band;
        if (pos.y() < m_view->m_bandHeaderHeight) {
            h.kind = GridHitKind::BandHeader;
            return h;
        }
        int y = m_view->m_bandHeaderHeight;
        int row = 0;
        // The loop stops at the band's last row, so any point below it lands there. With captions
        // 20 px and rows 26 px, y 30 is row 0 and y 50 is row 1.
        for (; row < int(b.rows.size()) - 1; ++row) {
            y += m_view->m_headerRowHeights.value(row, 0);
            if (pos.y() < y)
                break;
        }
        for (const GridColumnGeometry &c : b.rows.value(row)) {
            if (cx >= b.x + c.x && cx < b.x + c.x + c.width) {
                h.kind = GridHitKind::Header;
                h.column = c.column;
                return h;
            }
        }
        // Inside a band but between columns, the result keeps the band and the default kind, and
        // no column.
        return h;
    }
    return h;
}

int BandedGridHeader::edgeAt(const QPoint &pos, bool *isBand) const
{
    // Only right edges resize. The value returned is the band or column id that mousePressEvent
    // stores as the resize target.
    const GridHitInfo h = hitTest(pos);
    *isBand = false;
    if (h.kind == GridHitKind::BandHeader) {
        const QRect r = bandRect(h.band);
        // r.right() + 1 is the x of the edge line itself; the grip reaches kEdgeGrip pixels either
        // side of it.
        if (std::abs(pos.x() - (r.right() + 1)) <= kEdgeGrip) {
            *isBand = true;
            return h.band;
        }
        return -1;
    }
    // The edge may belong to the column left of the point.
    for (int dx : {0, -kEdgeGrip - 1}) {
        // The second probe lies 4 px to the left. If column A's edge is at x 100 and the pointer
        // is at 102, the point hits column B, but the probe at 98 finds A, whose edge is within 3
        // px.
        const GridHitInfo c = dx == 0 ? h : hitTest(pos + QPoint(dx, 0));
        if (c.kind != GridHitKind::Header)
            continue;
        const QRect r = columnRect(c.column);
        if (std::abs(pos.x() - (r.right() + 1)) <= kEdgeGrip)
            return c.column;
    }
    return -1;
}

bool BandedGridHeader::offHeader(const QPoint &pos) const
{
    return pos.y() < -kOffHeaderMargin || pos.y() > height() + kOffHeaderMargin || pos.x() < -kOffHeaderMargin
           || pos.x() > width() + kOffHeaderMargin;
}

QString BandedGridHeader::drawnCaption(const QRect &rect, bool bold, const QString &caption, bool band,
                                       bool *cut) const
{
    QFont f = m_view->font();
    f.setBold(bold);
    const QFontMetrics fm(f);
    // The same 3 px side and 1 px top/bottom inset as paintCaption, so the cut test here matches
    // what is painted.
    const QRect tr = rect.adjusted(3, 1, -3, -1);
    if (band) {
        const QString shown = GridFitText(caption, fm, tr.width(), GridTextFit::Elide);
        if (cut)
            *cut = shown != caption;
        return shown;
    }
    // Column captions get as many lines as fit. A 40 px text height with font height 15 and line
    // spacing 16 gives 1 + 25/16 = 2 lines, and never fewer than 1.
    const int maxLines = std::max(1, 1 + (tr.height() - fm.height()) / std::max(1, fm.lineSpacing()));
    return GridFitCaption(caption, f, tr.width(), maxLines, cut).join(QLatin1Char('\n'));
}

QString BandedGridHeader::hintAt(const QPoint &pos, QRect *area) const
{
    const GridHitInfo h = hitTest(pos);
    GridBandLayout *layout = m_view->m_layout;
    QRect r;
    QString caption;
    bool cut = false;
    if (h.kind == GridHitKind::Header) {
        r = columnRect(h.column);
        caption = layout->column(h.column).caption;
        // The fitted text itself is discarded; the call is made only to learn whether the caption
        // was cut at its current size and style.
        drawnCaption(r, m_view->columnHeaderStyle(h.column).bold, caption, false, &cut);
    } else if (h.kind == GridHitKind::BandHeader) {
        r = bandRect(h.band);
        caption = layout->band(h.band).caption;
        drawnCaption(r, m_view->m_bandHeaderStyle.bold, caption, true, &cut);
    }
    if (area)
        *area = cut ? r : QRect();
    return cut ? caption : QString();
}

bool BandedGridHeader::event(QEvent *event)
{
    if (GridAnswerToolTip(event, this, [this](const QPoint &pos, QRect *area) { return hintAt(pos, area); }))
        return true;
    return QWidget::event(event);
}

void BandedGridHeader::paintCaption(QPainter &p, const QRect &r, const GridCellStyle &style, const QString &text,
                                    int sortGlyph, Qt::Alignment alignment) const
{
    // A style without a valid background falls back to the view's header background. The bevel
    // draws darker right and bottom edges and lighter top and left edges.
    const QColor bg = style.background.isValid() ? style.background : m_view->m_headerStyle.background;
    p.fillRect(r, bg);
    p.setPen(bg.darker(150));
    p.drawLine(r.topRight(), r.bottomRight());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.setPen(bg.lighter(130));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    QFont f = m_view->font();
    f.setBold(style.bold);
    p.setFont(f);
    const QColor fg = style.text.isValid() ? style.text : palette().color(QPalette::ButtonText);
    p.setPen(fg);
    const QRect tr = r.adjusted(3, 1, -3, -1);
    // The unadjusted rectangle is passed on purpose: drawnCaption applies the same inset itself.
    // sortGlyph < 0 marks a band caption, which is fitted on one line and centred.
    const QString shown = drawnCaption(r, style.bold, text, sortGlyph < 0);
    if (sortGlyph < 0) {
        p.drawText(tr, Qt::AlignCenter | Qt::TextSingleLine, shown);
        return;
    }
    // The sort arrow keeps its place at the right edge.
    p.drawText(sortGlyph > 0 ? tr.adjusted(0, 0, -9, 0) : tr, alignment, shown);
    if (sortGlyph > 0) {
        // The arrow is centred 6 px inside the right edge. Glyph 1 points up (apex at cy − 2) for
        // ascending, and 2 points down for descending.
        const int cx = r.right() - 6, cy = r.center().y();
        QPolygon tri;
        if (sortGlyph == 1)
            tri << QPoint(cx - 3, cy + 2) << QPoint(cx + 3, cy + 2) << QPoint(cx, cy - 2);
        else
            tri << QPoint(cx - 3, cy - 2) << QPoint(cx + 3, cy - 2) << QPoint(cx, cy + 2);
        p.setBrush(fg);
        p.drawPolygon(tri);
        p.setBrush(Qt::NoBrush);
    }
}

void BandedGridHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const GridCellStyle hs = m_view->m_headerStyle;
    p.fillRect(rect(), hs.background);
    GridBandLayout *layout = m_view->m_layout;
    if (!layout)
        return;
    const int ind = m_view->rowIndicatorWidth();
    const GridGeometry &geo = m_view->m_geo;
    // Bands that scroll first, the fixed ones over them.
    for (int pass = 0; pass < 2; ++pass) {
        const bool fixedPass = pass == 1;
        p.save();
        // Pass 0 clips scrolling bands to the area right of the fixed width, so they slide under
        // the fixed bands that pass 1 paints on top.
        const int x0 = fixedPass ? ind : ind + geo.fixedWidth;
        const int x1 = fixedPass ? ind + geo.fixedWidth : width();
        p.setClipRect(QRect(x0, 0, std::max(0, x1 - x0), height()));
        for (const GridBandGeometry &b : geo.bands) {
            if (b.fixedLeft != fixedPass)
                continue;
            const QRect br = bandRect(b.band);
            // bandRect is null when band captions are hidden, so only the column captions are
            // painted then.
            if (!br.isNull())
                paintCaption(p, br, m_view->m_bandHeaderStyle, layout->band(b.band).caption, -1);
            for (const auto &row : b.rows) {
                for (const GridColumnGeometry &c : row) {
                    const GridColumn &col = layout->column(c.column);
                    // Maps the column's sort order to paintCaption's glyph: 1 ascending, 2
                    // descending, 0 none.
                    const int glyph = col.sortOrder == GridSortOrder::Ascending    ? 1
                                      : col.sortOrder == GridSortOrder::Descending ? 2
                                                                                   : 0;
                    paintCaption(p, columnRect(c.column), m_view->columnHeaderStyle(c.column), col.caption, glyph,
                                 m_view->columnHeaderAlignment(c.column));
                }
            }
        }
        p.restore();
    }
    // The corner over the row indicator is painted after the bands, so scrolled captions passing
    // under it are covered.
    if (ind > 0) {
        const QRect corner(0, 0, ind, height());
        p.fillRect(corner, hs.background);
        p.setPen(hs.background.darker(150));
        p.drawLine(corner.topRight(), corner.bottomRight());
    }
    if (m_action == Action::DragColumn || m_action == Action::DragBand) {
        const bool band = m_action == Action::DragBand;
        const QRect src = band ? bandRect(m_pressHit.band) : columnRect(m_pressHit.column);
        const QString text = band ? layout->band(m_pressHit.band).caption : layout->column(m_pressHit.column).caption;
        QRect ghost = src;
        // The drag ghost is a copy of the pressed caption centred on the mouse x, at the source's
        // own height and 60 % opacity.
        ghost.moveCenter(QPoint(m_mousePos.x(), src.center().y()));
        p.setOpacity(0.6);
        paintCaption(p, ghost, band ? m_view->m_bandHeaderStyle : m_view->columnHeaderStyle(m_pressHit.column), text,
                     band ? -1 : 0,
                     band ? Qt::Alignment(Qt::AlignCenter) : m_view->columnHeaderAlignment(m_pressHit.column));
        p.setOpacity(1.0);
        // The red cross warns that releasing here (off the header) hides the column or band.
        if (offHeader(m_mousePos)) {
            p.setPen(QPen(Qt::red, 2));
            p.drawLine(ghost.topLeft(), ghost.bottomRight());
            p.drawLine(ghost.topRight(), ghost.bottomLeft());
        }
    }
}

void BandedGridHeader::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    m_pressPos = pos;
    m_mousePos = pos;
    // Each press starts from None. A non-left button or a missing layout stays None, so later
    // moves only update the cursor.
    m_action = Action::None;
    if (event->button() != Qt::LeftButton || !m_view->m_layout)
        return;
    // An open cell editor must commit first; if its value is refused, the press does nothing.
    if (m_view->isEditing() && !m_view->commitEditing())
        return;
    bool isBand = false;
    const int edge = edgeAt(pos, &isBand);
    GridBandLayout *layout = m_view->m_layout;
    // An edge under the pointer wins over the caption under it, so a press near a border always
    // resizes.
    if (edge >= 0) {
        m_resizeId = edge;
        if (isBand) {
            m_action = Action::ResizeBand;
            m_startWidth = bandRect(edge).width();
            // A band with no set width (0) takes its shown width as its natural width, so the
            // resize ratio starts at 1.
            m_startNatural = layout->band(edge).width > 0 ? layout->band(edge).width : m_startWidth;
        } else {
            m_action = Action::ResizeColumn;
            m_startWidth = columnRect(edge).width();
            m_startNatural = layout->column(edge).width;
        }
        return;
    }
    m_pressHit = hitTest(pos);
    if (m_pressHit.kind == GridHitKind::Header || m_pressHit.kind == GridHitKind::BandHeader)
        m_action = Action::Press;
}

void BandedGridHeader::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    m_mousePos = pos;
    GridBandLayout *layout = m_view->m_layout;
    if (!layout)
        return;
    switch (m_action) {
    case Action::None: {
        bool isBand = false;
        setCursor(edgeAt(pos, &isBand) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
        return;
    }
    case Action::ResizeColumn:
    case Action::ResizeBand: {
        // The new shown width follows the mouse, and the layout width is scaled by the same ratio.
        // Start 100 shown, 80 natural, dragged +50: shown 150, natural lround(80·150/100) = 120.
        // Both stay at least 1.
        const int shown = std::max(1, m_startWidth + pos.x() - m_pressPos.x());
        const int natural = std::max(1, int(std::lround(double(m_startNatural) * shown / std::max(1, m_startWidth))));
        if (m_action == Action::ResizeColumn)
            layout->setColumnWidth(m_resizeId, natural);
        else
            layout->setBandWidth(m_resizeId, natural);
        return;
    }
    case Action::Press:
        // A press turns into a drag only after the platform's start-drag distance; shorter moves
        // keep it a click.
        if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        m_action = m_pressHit.kind == GridHitKind::BandHeader ? Action::DragBand : Action::DragColumn;
        // The fall-through lets the first drag move already set the cursor and paint the ghost.
        [[fallthrough]];
    case Action::DragColumn:
    case Action::DragBand:
        setCursor(offHeader(pos) ? Qt::ForbiddenCursor : Qt::ClosedHandCursor);
        update();
        return;
    }
}

void BandedGridHeader::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const Action action = m_action;
    // The action is cleared before any layout call, so the final update() no longer paints a drag
    // ghost.
    m_action = Action::None;
    unsetCursor();
    GridBandLayout *layout = m_view->m_layout;
    if (!layout || event->button() != Qt::LeftButton)
        return;
    switch (action) {
    case Action::Press:
        if (m_pressHit.kind == GridHitKind::Header) {
            const int column = m_pressHit.column;
            const Qt::KeyboardModifiers mods = event->modifiers();
            // The header-click hook runs before sorting; returning true consumes the click.
            if (m_view->m_hooks.headerClicked && m_view->m_hooks.headerClicked(column, mods))
                break;
            const GridColumn &c = layout->column(column);
            if (!(c.flags & GridColumnSortable))
                break;
            // Ctrl removes this column from the sort and leaves the other sort columns.
            if (mods & Qt::ControlModifier) {
                layout->setColumnSortOrder(column, GridSortOrder::None);
                break;
            }
            // Ascending flips to descending; descending or unsorted becomes ascending.
            const GridSortOrder next =
                c.sortOrder == GridSortOrder::Ascending ? GridSortOrder::Descending : GridSortOrder::Ascending;
            // Shift changes only this column's order and keeps the other sort columns.
            if (mods & Qt::ShiftModifier) {
                layout->setColumnSortOrder(column, next);
                break;
            }
            // A plain click makes this the only sort column. The clear and the set are bracketed
            // by beginUpdate/endUpdate.
            layout->beginUpdate();
            layout->clearSorting();
            layout->setColumnSortOrder(column, next);
            layout->endUpdate();
        }
        break;
    case Action::DragColumn: dropColumn(pos); break;
    case Action::DragBand: dropBand(pos); break;
    default: break;
    }
    update();
}

void BandedGridHeader::dropColumn(const QPoint &pos)
{
    GridBandLayout *layout = m_view->m_layout;
    const int column = m_pressHit.column;
    if (column < 0)
        return;
    if (offHeader(pos)) {
        // Dropping off the header hides the column only when users may hide columns and at least
        // one other visible column would remain.
        if (m_view->m_userCanHide && layout->visibleColumns().size() > 1) {
            layout->setColumnVisible(column, false);
            if (m_view->m_hooks.columnPositionChanged)
                m_view->m_hooks.columnPositionChanged(column);
        }
        return;
    }
    // The drop point is clamped into the header, so a release just past its border still targets
    // the nearest caption.
    const QPoint inside(std::clamp(pos.x(), 0, width() - 1), std::clamp(pos.y(), 0, height() - 1));
    const GridHitInfo t = hitTest(inside);
    if (t.kind != GridHitKind::Header || t.column == column)
        return;
    const GridColumn target = layout->column(t.column);
    const GridColumn moving = layout->column(column);
    // Moving to another band needs the layout's permission; moves inside a band always pass.
    if (target.band != moving.band && !layout->canUserMoveColumn(column, target.band))
        return;
    // The right half of the target caption inserts after it.
    int index = target.index + (inside.x() > columnRect(t.column).center().x() ? 1 : 0);
    // Within the same row, taking the column out shifts later indexes down by one. Moving index 1
    // onto the right half of index 3 gives 4, then 3.
    if (moving.band == target.band && moving.row == target.row && moving.index < index)
        --index;
    layout->moveColumn(column, target.band, target.row, index);
    if (m_view->m_hooks.columnPositionChanged)
        m_view->m_hooks.columnPositionChanged(column);
}

void BandedGridHeader::dropBand(const QPoint &pos)
{
    GridBandLayout *layout = m_view->m_layout;
    const int band = m_pressHit.band;
    if (band < 0)
        return;
    if (offHeader(pos)) {
        // A band is hidden only when users may hide and more than one band is shown.
        if (m_view->m_userCanHide && m_view->m_geo.bands.size() > 1) {
            layout->setBandVisible(band, false);
            if (m_view->m_hooks.bandPositionChanged)
                m_view->m_hooks.bandPositionChanged(band);
        }
        return;
    }
    const QPoint inside(std::clamp(pos.x(), 0, width() - 1), std::clamp(pos.y(), 0, height() - 1));
    const GridHitInfo t = hitTest(inside);
    // Fixed bands neither move nor take a dropped band, and a drop outside any band is ignored.
    if (t.band < 0 || t.band == band || layout->band(t.band).fixedLeft || layout->band(band).fixedLeft)
        return;
    // The dragged band takes the target band's position.
    layout->moveBand(band, layout->bandPosition(t.band));
    if (m_view->m_hooks.bandPositionChanged)
        m_view->m_hooks.bandPositionChanged(band);
}

void BandedGridHeader::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    // The menu's one entry calls the view's showColumnChooser, which creates the chooser when
    // needed and refreshes it.
    menu.addAction(QStringLiteral("Column Chooser..."), m_view, &BandedGridView::showColumnChooser);
    menu.exec(event->globalPos());
}

// --- footer bar ------------------------------------------------------------------------------------------

BandedGridFooter::BandedGridFooter(BandedGridView *view) : QWidget(view), m_view(view) {}

QRect BandedGridFooter::cellRect(int column) const
{
    // The footer is one row at y 0 as tall as the footer, with the bar unit as the height of each
    // band row.
    return m_view->cellRectInRow(0, height(), m_view->m_barUnit, column);
}

GridHitInfo BandedGridFooter::hitTest(const QPoint &pos) const
{
    GridHitInfo h;
    h.pos = pos;
    if (!rect().contains(pos))
        return h;
    // Every point inside counts as footer. The column is -1 between or beyond columns; the band is
    // set whenever a band is under x.
    h.kind = GridHitKind::Footer;
    h.column = m_view->columnAtViewportX(pos.x(), pos.y(), m_view->m_barUnit, &h.band);
    return h;
}

QString BandedGridFooter::hintAt(const QPoint &pos, QRect *area) const
{
    const GridHitInfo h = hitTest(pos);
    // The text comes from what the last paint recorded as cut in m_cutBarTexts, so no fitting is
    // redone here.
    const QString hint = h.column >= 0 ? m_view->m_cutBarTexts.value(h.column) : QString();
    if (area)
        *area = hint.isEmpty() ? QRect() : cellRect(h.column);
    return hint;
}

bool BandedGridFooter::event(QEvent *event)
{
    if (GridAnswerToolTip(event, this, [this](const QPoint &pos, QRect *area) { return hintAt(pos, area); }))
        return true;
    return QWidget::event(event);
}

void BandedGridFooter::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(m_view->font());
    p.fillRect(rect(), m_view->m_footerStyle.background);
    if (m_view->m_model)
        m_view->paintFooterCells(p, QRect(0, 0, width(), height()), m_view->m_barUnit, -1, -1, -1,
                                 m_view->m_model->footerSummaryItems(), true);
    const int ind = m_view->rowIndicatorWidth();
    // The indicator strip is painted over after the cells in the header colour, matching the
    // header's corner.
    if (ind > 0)
        p.fillRect(QRect(0, 0, ind, height()), m_view->m_headerStyle.background);
}

// --- chooser ---------------------------------------------------------------------------------------------

GridColumnChooser::GridColumnChooser(BandedGridView *view) : QWidget(view, Qt::Tool), m_view(view)
{
    // The chooser is a tool window owned by the view.
    setWindowTitle(QStringLiteral("Customize"));
    auto *lay = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    lay->addWidget(m_list);
    auto *buttons = new QHBoxLayout;
    auto *show = new QPushButton(QStringLiteral("Show"), this);
    buttons->addStretch(1);
    buttons->addWidget(show);
    lay->addLayout(buttons);
    // Double-clicking and the Show button both go through showItem with a list row.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) { showItem(m_list->row(item)); });
    connect(show, &QPushButton::clicked, this, [this] { showItem(m_list->currentRow()); });
    // Only the initial size; the layouts let the user resize it.
    resize(220, 300);
}

void GridColumnChooser::refresh()
{
    m_list->clear();
    GridBandLayout *layout = m_view->m_layout;
    if (!layout)
        return;
    // Bands are listed before columns; only hidden entries are listed.
    for (int b = 0; b < layout->bandCount(); ++b) {
        if (layout->band(b).visible)
            continue;
        auto *item = new QListWidgetItem(QStringLiteral("Band: ") + layout->band(b).caption, m_list);
        // A band is stored as -1 − b, so band 0 is -1 and band 2 is -3, keeping bands apart from
        // column ids, which are ≥ 0.
        item->setData(Qt::UserRole, -1 - b);
    }
    for (int c = 0; c < layout->columnCount(); ++c) {
        const GridColumn &col = layout->column(c);
        if (col.visible)
            continue;
        // A column without a caption is listed by its name.
        auto *item = new QListWidgetItem(col.caption.isEmpty() ? col.name : col.caption, m_list);
        item->setData(Qt::UserRole, c);
    }
}

bool GridColumnChooser::showItem(int listRow)
{
    GridBandLayout *layout = m_view->m_layout;
    QListWidgetItem *item = m_list->item(listRow);
    // An invalid list row (such as -1 when nothing is current) returns false.
    if (!layout || !item)
        return false;
    const int v = item->data(Qt::UserRole).toInt();
    if (v >= 0) {
        layout->setColumnVisible(v, true);
        if (m_view->m_hooks.columnPositionChanged)
            m_view->m_hooks.columnPositionChanged(v);
    } else {
        // Undoes the band encoding: -3 gives band 2.
        layout->setBandVisible(-1 - v, true);
        if (m_view->m_hooks.bandPositionChanged)
            m_view->m_hooks.bandPositionChanged(-1 - v);
    }
    // The list is rebuilt, so the shown entry disappears from it.
    refresh();
    return true;
}
