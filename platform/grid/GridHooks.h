#pragma once
// What a banded grid view asks of the program while it paints and while the
// user works in it. Every hook is optional; an unset hook leaves the view's
// own behaviour. The view knows nothing of the rows' meaning: a hook gets the
// visible row, the source (dataset) row and the column id (the model column,
// the same as the GridBandLayout column id) and reads what it needs itself.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>

class QFont;
class QFontMetrics;
class QKeyEvent;
class QPainter;

// Colours and font style of a cell, a group row, a footer cell or a header.
// An invalid colour leaves what was there.
struct GridCellStyle {
    QColor background;
    QColor text;
    bool bold = false;
    bool operator==(const GridCellStyle &o) const
    {
        return background == o.background && text == o.text && bold == o.bold;
    }
};

// How a text that is wider than its place gives way. A value is never cut:
// "180:1" for 180:15 or "1,33" for 1,330 reads as another number.
enum class GridTextFit {
    Elide,   // text: cut short at the end, "…" in place of the rest
    Fill,    // a number, hours value or date: "#" marks fill the place
};

// What a record cell shows: its text, how the text gives way, and whether
// it is drawn bold whatever the style says.
struct GridShownText {
    QString text;
    GridTextFit fit = GridTextFit::Elide;
    bool bold = false;
};

// A record cell being painted, edited or validated.
struct GridCellContext {
    int visibleRow = -1;
    int sourceRow = -1;
    int column = -1;          // column id; -1 for the whole row
    bool focusedRow = false;
    bool focusedCell = false;
    bool editing = false;     // the cell's editor is open
    bool selected = false;
};

// A group header row.
struct GridGroupContext {
    int visibleRow = -1;
    int group = -1;           // GridGroupModel group id
    int level = 0;            // 0 = outermost
    int column = -1;          // the level's grouping column
    QVariant value;           // the group's value (null for the no-date group)
    int recordCount = 0;
    bool expanded = true;
    bool focused = false;
};

// A footer cell: of a group footer row (group >= 0) or of the view's footer
// bar (group -1). Footer cells are drawn left to right, in visible column
// order, so a hook can carry a colour from one cell to the next.
struct GridFooterCellContext {
    int visibleRow = -1;      // -1 for the footer bar
    int group = -1;
    int level = -1;
    int column = -1;
    int cellIndex = 0;        // place of the cell in drawing order within its row
    QVariantList values;      // summary values of the column's items
    // Fill when every item of the column shows a number, Elide for a label.
    GridTextFit fit = GridTextFit::Elide;
};

enum class GridHitKind {
    None,             // outside the view
    Empty,            // inside the rows area, below the last row
    RowIndicator,     // the indicator of a record or group row
    Cell,             // a record cell
    RecordGap,        // a record row outside any cell (e.g. a band with fewer columns)
    GroupRow,         // a group header row, outside its expand button
    ExpandButton,     // a group row's expand button
    GroupFooter,      // a group footer row (column set when over a cell)
    Header,           // a column caption in the header (column set)
    BandHeader,       // a band caption in the header (band set)
    Footer,           // the footer bar (column set when over a cell)
};

struct GridHitInfo {
    GridHitKind kind = GridHitKind::None;
    int visibleRow = -1;      // rows: the visible row
    int sourceRow = -1;       // records: the source row
    int group = -1;           // group rows and footers: the group
    int column = -1;          // cells and captions: the column id
    int band = -1;            // cells and captions: the band id
    QPoint pos;               // viewport coordinates
    bool isRow() const
    {
        return kind == GridHitKind::RowIndicator || kind == GridHitKind::Cell || kind == GridHitKind::RecordGap
               || kind == GridHitKind::GroupRow || kind == GridHitKind::ExpandButton
               || kind == GridHitKind::GroupFooter;
    }
};

// A mouse press in the rows area, after the view has moved the focus.
struct GridMouseDownInfo {
    GridHitInfo hit;
    Qt::MouseButton button = Qt::LeftButton;
    Qt::KeyboardModifiers modifiers;
    QPoint globalPos;
    bool startDrag = false;   // set by the hook: a row drag begins once the mouse moves
};

// A row drag in progress.
struct GridDragInfo {
    int sourceRow = -1;       // the dragged record
    int visibleRow = -1;      // its visible row when the drag started
    GridHitInfo target;       // what is under the mouse
};

// The answer of the validate hook. A refusal keeps the editor open and shows
// the message (when there is one) through the prompter; an accepted edit
// writes the value the hook left in `value`.
struct GridValidation {
    bool accepted = true;
    QString message;
    QString caption;
    static GridValidation Accept() { return {}; }
    static GridValidation Refuse(const QString &message, const QString &caption = QString())
    {
        return {false, message, caption};
    }
};

struct GridHooks {
    // Painting. The style arrives holding the view's content style (and the
    // selection style for selected rows other than the focused one is put on
    // after the hook); the hook changes what it wants.
    std::function<void(const GridCellContext &, GridCellStyle &style)> cellStyle;
    // The text arrives as the view would show the value; the hook may replace it.
    std::function<void(const GridCellContext &, QString &text)> displayText;
    // What the cell shows on screen. It arrives holding the display text,
    // Fill for a value that is a number or a date and Elide for any other;
    // a hook changes it where the program draws the cell its own way (a
    // count with thousands separators, a note in place of a number). The
    // view draws it when no custom drawing does, and shows it in full as the
    // cell's hint when it does not fit.
    std::function<void(const GridCellContext &, GridShownText &shown)> shownText;
    // Draws the cell itself; true when it did (the view then draws nothing).
    // A hook that draws text draws what shownText gives, fitted to the cell
    // (GridDrawCellRightAligned, GridDrawCellText).
    std::function<bool(QPainter &, const QRect &, const GridCellContext &, const GridCellStyle &,
                       const QString &text)>
        customDrawCell;
    std::function<void(const GridGroupContext &, GridCellStyle &style)> groupStyle;
    std::function<void(const GridGroupContext &, QString &text)> groupText;
    // A footer cell; style and text arrive as the view would draw them. True
    // when the hook drew the cell itself; false leaves the drawing to the
    // view, with the style and text the hook left.
    std::function<bool(QPainter &, const QRect &, const GridFooterCellContext &, GridCellStyle &style,
                       QString &text)>
        customDrawFooterCell;

    // Input. A true result consumes the event: the view does nothing more.
    std::function<bool(GridMouseDownInfo &)> mouseDown;
    std::function<void(const GridHitInfo &)> mouseMove;
    std::function<bool(QKeyEvent *)> keyPress;
    std::function<void(QKeyEvent *)> keyUp;
    // A click on a column caption; true consumes it (no sorting).
    std::function<bool(int column, Qt::KeyboardModifiers)> headerClicked;

    // Editing. editingStarting may veto the editor (false).
    std::function<bool(const GridCellContext &)> editingStarting;
    std::function<GridValidation(const GridCellContext &, QVariant &value)> validate;
    // After the value was written into the row (through the model).
    std::function<void(const GridCellContext &, const QVariant &value)> valueChanged;
    // The drop-down of a list, lookup or date editor closed (after its value was taken).
    std::function<void(const GridCellContext &)> dropDownClosed;
    // The focus is about to leave the dataset's current record for another
    // one (a click, a key, Tab or Return past the row's end), after any open
    // editor was written and before the dataset moves: what an edit of the
    // record still has to do is done here, on that record.
    std::function<void()> rowLeaving;
    // A write or a post of the row failed; unset: the message goes to the prompter.
    std::function<void(const GridCellContext &, const QString &message)> writeFailed;

    // The user moved, hid or showed a column or band (header drag, chooser).
    std::function<void(int column)> columnPositionChanged;
    std::function<void(int band)> bandPositionChanged;

    // Row drag.
    std::function<void(const GridDragInfo &)> dragStarted;
    std::function<bool(const GridDragInfo &)> dragOver;   // unset: accepted over any row
    std::function<void(const GridDragInfo &)> drop;       // only over a row and when accepted
    std::function<void(const GridDragInfo &)> dragCancelled;
};

// --- fitting texts into their place --------------------------------------------------------
// The fit of a value by its type: numbers and dates fill, anything else
// (text, a boolean, null) elides.
GridTextFit GridValueFit(const QVariant &value);
// The text drawn for `text` in `width` pixels: the text itself when it fits;
// else, for Elide, its start and "…"; for Fill, as many "#" as fit. Each line
// of a text of several lines is fitted alone.
QString GridFitText(const QString &text, const QFontMetrics &metrics, int width, GridTextFit fit);
// The lines a caption is drawn in: word-wrapped into `width` pixels, at most
// maxLines (at least one) of them. A word wider than the width, or the rest
// of a caption that needs more lines, ends in "…"; *cut tells whether any
// of it gave way.
QStringList GridFitCaption(const QString &caption, const QFont &font, int width, int maxLines,
                           bool *cut = nullptr);
// The one line a record cell draws for `text`: line breaks as blanks, fitted
// into the cell less 6 pixels (the room either placement below leaves).
QString GridFitCellText(const QString &text, const QFontMetrics &metrics, const QRect &cell, GridTextFit fit);

// The placement the program's own drawn cells use: the cell filled with the
// style's background, the text right-aligned with its right edge 4 pixels
// inside the cell and its bottom 3 pixels above the cell's bottom. A text
// that does not fit gives way by `fit` (GridFitCellText). The text is clipped
// to the cell within the painter's clip (a scrolled band's, say).
void GridDrawCellRightAligned(QPainter &painter, const QRect &rect, const GridCellStyle &style,
                              const QString &text, GridTextFit fit = GridTextFit::Fill);
// Fills with the style's background (when valid) and draws the text, one
// line, in the style's colour and weight inside the rectangle less 2 pixels
// each side; a text that does not fit gives way by `fit` (GridFitCellText),
// clipped to the rectangle within the painter's clip.
void GridDrawCellText(QPainter &painter, const QRect &rect, const GridCellStyle &style, const QString &text,
                      Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
                      GridTextFit fit = GridTextFit::Elide);
