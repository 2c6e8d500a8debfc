#pragma once
// The parts of a banded grid view around its rows: the banded header (band
// captions over the word-wrapped column captions), the footer bar of the
// grand totals, and the chooser that shows hidden columns and bands again.
//
// Header mouse work: a drag of a column caption's right edge resizes the
// column (a band caption's edge the band); a drag of a caption moves the
// column inside its band (to another band only where the layout lets the
// user) or, dropped away from the header, hides it; the same for a band
// caption; a click sorts by the column (Shift adds it to the sort, Ctrl
// removes it) unless the header-click hook consumes the click; the right
// button offers the column chooser.

#include "platform/grid/GridHooks.h"

#include <QWidget>

class BandedGridView;
class QHelpEvent;
#include <functional>

class QListWidget;

// Answers a tool-tip event on a widget without a hint of the program's own
// with the hint hintAt gives over its area (an empty hint hides any tip that
// shows); false for any other event.
bool GridAnswerToolTip(QEvent *event, QWidget *widget,
                       const std::function<QString(const QPoint &pos, QRect *area)> &hintAt);

class BandedGridHeader : public QWidget {
    Q_OBJECT
public:
    explicit BandedGridHeader(BandedGridView *view);
    // Header coordinates (the header lies over the view's viewport, same x).
    GridHitInfo hitTest(const QPoint &pos) const;
    QRect columnRect(int column) const;   // empty when the column is not shown
    QRect bandRect(int band) const;       // the band's caption; empty when hidden or no band captions
    QSize sizeHint() const override;
    // The text a caption draws in its place: column captions word-wrapped
    // into as many lines as fit, band captions on one line; what does not
    // fit ends in "…".
    QString drawnCaption(const QRect &rect, bool bold, const QString &caption, bool band, bool *cut = nullptr) const;
    // The full caption under a point when it does not fit; empty otherwise.
    QString hintAt(const QPoint &pos, QRect *area = nullptr) const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    enum class Action { None, Press, ResizeColumn, ResizeBand, DragColumn, DragBand };
    // The column (or band, when *isBand) whose right edge is within 3 px; -1.
    int edgeAt(const QPoint &pos, bool *isBand) const;
    bool offHeader(const QPoint &pos) const;
    void dropColumn(const QPoint &pos);
    void dropBand(const QPoint &pos);
    void paintCaption(QPainter &p, const QRect &r, const GridCellStyle &style, const QString &text, int sortGlyph,
                      Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) const;

    BandedGridView *m_view;
    Action m_action = Action::None;
    GridHitInfo m_pressHit;
    QPoint m_pressPos;
    QPoint m_mousePos;
    int m_resizeId = -1;
    int m_startWidth = 0;      // displayed width at the press
    int m_startNatural = 0;    // layout width at the press
};

class BandedGridFooter : public QWidget {
    Q_OBJECT
public:
    explicit BandedGridFooter(BandedGridView *view);
    QRect cellRect(int column) const;     // footer coordinates; empty when not shown
    GridHitInfo hitTest(const QPoint &pos) const;
    // The full text of the cell under a point when it did not fit when last
    // painted; empty otherwise.
    QString hintAt(const QPoint &pos, QRect *area = nullptr) const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    BandedGridView *m_view;
};

// Lists the hidden columns and bands of the view's layout; a double click
// (or "Show") shows the chosen one again.
class GridColumnChooser : public QWidget {
    Q_OBJECT
public:
    explicit GridColumnChooser(BandedGridView *view);
    void refresh();
    QListWidget *list() const { return m_list; }
    // Shows the item at the row of the list; false when there is none.
    bool showItem(int listRow);

private:
    BandedGridView *m_view;
    QListWidget *m_list = nullptr;
};
