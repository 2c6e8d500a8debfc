/*
 * Cell editors for the grid. CreateGridCellEditor builds a text, memo, date, list or lookup editor
 * from a GridEditorSpec. Each of these is loaded with setValue(), started from typed characters
 * with setTypedText(), and read back with value(), which fails with an error message when the text
 * cannot be read. The date editor pairs a line edit with a calendar popup and reports Enter,
 * Escape, losing focus and the popup closing through signals and the onDropDownClosed callback.
 * GridPopupDateEditor and GridMaskEditor start hidden and are shown over a cell rectangle by
 * openAt().
 */
#include "platform/grid/GridEditors.h"

#include "common/DateTexts.h"
#include "common/StoredNotes.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

// An invalid colour leaves its palette roles as they are, but bold is always set from the style,
// so a non-bold style clears bold on the editor.
void ApplyGridEditorStyle(QWidget *editor, const GridCellStyle &style)
{
    if (!editor)
        return;
    QPalette p = editor->palette();
    if (style.background.isValid()) {
        for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
            p.setColor(role, style.background);
    }
    if (style.text.isValid()) {
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            p.setColor(role, style.text);
    }
    editor->setPalette(p);
    // Without auto-fill the widget's background role is not painted, so the background colour set
    // above would not show.
    editor->setAutoFillBackground(true);
    QFont f = editor->font();
    f.setBold(style.bold);
    editor->setFont(f);
}

// Text and Memo share GridTextEditor, which tells them apart by spec.kind. None gives no editor,
// so callers must handle nullptr.
GridCellEditor *CreateGridCellEditor(const GridEditorSpec &spec, QWidget *parent)
{
    switch (spec.kind) {
    case GridEditorKind::None: return nullptr;
    case GridEditorKind::Text:
    case GridEditorKind::Memo: return new GridTextEditor(spec, parent);
    case GridEditorKind::Date: return new GridDateEditor(spec, parent);
    case GridEditorKind::List: return new GridListEditor(spec, parent);
    case GridEditorKind::Lookup: return new GridLookupEditor(spec, parent);
    }
    // Reached only for a kind value outside the listed cases.
    return nullptr;
}

namespace {

// The date serial is truncated, so the time of day is dropped; for example 45000.75 shows as the
// date of day 45000. Null or unconvertible values give empty text.
QString DateValueText(const QVariant &value)
{
    double serial = 0;
    if (IsNullValue(value) || !TryVarToDateTime(value, serial))
        return QString();
    return ShortDateText(std::trunc(serial));
}

// Leading and trailing spaces are ignored. Blank text gives a null value only when blanks are
// allowed; otherwise it fails. Any date that is read is stored as a whole day.
bool ReadDateText(const QString &text, bool allowBlank, QVariant &value, QString &error)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        if (!allowBlank) {
            error = QStringLiteral("A date is required.");
            return false;
        }
        value = QVariant();
        return true;
    }
    double serial = 0;
    if (!TryReadShortDate(t, serial)) {
        error = QStringLiteral("'%1' is not a valid date.").arg(t);
        return false;
    }
    value = QVariant::fromValue(TDateTime(std::trunc(serial)));
    return true;
}

// Empty text is stored as null, not as an empty string.
QVariant TextValue(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

}   // namespace

// --- text -------------------------------------------------------------------------------

GridTextEditor::GridTextEditor(const GridEditorSpec &spec, QWidget *parent)
    : QLineEdit(parent), m_upper(spec.upperCase), m_memo(spec.kind == GridEditorKind::Memo)
{
    setFrame(false);
    if (spec.maxLength > 0)
        setMaxLength(spec.maxLength);
    // textEdited fires only for user edits, not for setText(), so setValue() does not trigger
    // tidy(); setTypedText() calls it itself.
    connect(this, &QLineEdit::textEdited, this, [this] { tidy(); });
}

// Rewrites the text into memo line form and/or upper case, and sets the text only when that
// changes something. The cursor is put back at the same offset.
void GridTextEditor::tidy()
{
    QString t = QLineEdit::text();
    QString wanted = t;
    // A memo keeps the lines of its note, whatever ended them.
    if (m_memo)
        wanted = EditableNoteText(wanted);
    if (m_upper)
        wanted = wanted.toUpper();
    if (wanted != t) {
        const int pos = cursorPosition();
        setText(wanted);
        setCursorPosition(pos);
    }
}

void GridTextEditor::setValue(const QVariant &value)
{
    // Selecting all means the first key typed replaces the loaded value.
    setText(m_memo ? EditableNoteValue(value) : VarToStrDef(value));
    selectAll();
}

bool GridTextEditor::value(QVariant &value, QString &) const
{
    // A memo's lines are stored with CR LF line ends.
    value = TextValue(m_memo ? StoredNoteText(QLineEdit::text()) : QLineEdit::text());
    return true;
}

// setText() does not emit textEdited, so tidy() runs here explicitly. The cursor goes to the end
// so that further typing appends.
void GridTextEditor::setTypedText(const QString &text)
{
    setText(text);
    tidy();
    deselect();
    setCursorPosition(int(QLineEdit::text().size()));
}

// --- date -------------------------------------------------------------------------------

GridDateEditor::GridDateEditor(QWidget *parent) : QWidget(parent)
{
    build();
}

// allowBlank decides both whether value() accepts empty text and whether the popup's Clear button
// does anything.
GridDateEditor::GridDateEditor(const GridEditorSpec &spec, QWidget *parent) : QWidget(parent)
{
    build();
    m_allowBlank = spec.allowBlank;
    setButtonVisible(spec.showButton);
}

GridDateEditor::~GridDateEditor() = default;

void GridDateEditor::build()
{
    setFocusPolicy(Qt::StrongFocus);
    auto *lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    m_line = new QLineEdit(this);
    m_line->setFrame(false);
    // The filter sees keys before the line edit does, so Enter, Escape and F4/Alt+Down can be
    // taken over.
    m_line->installEventFilter(this);
    // Focus given to the editor goes to the line edit.
    setFocusProxy(m_line);
    lay->addWidget(m_line, 1);
    m_button = new QToolButton(this);
    m_button->setArrowType(Qt::DownArrow);
    // A click on the arrow does not take focus from the line, so it does not report editingLeft.
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setAutoRaise(true);
    lay->addWidget(m_button);
    connect(m_button, &QToolButton::clicked, this, [this] { showDropDown(); });

    // As a Qt::Popup the frame closes on a click outside it. Its Hide event, watched through the
    // filter installed below, drives popupHidden().
    m_popup = new QFrame(this, Qt::Popup);
    m_popup->setFrameShape(QFrame::StyledPanel);
    auto *pl = new QVBoxLayout(m_popup);
    pl->setContentsMargins(2, 2, 2, 2);
    m_calendar = new QCalendarWidget(m_popup);
    m_calendar->setGridVisible(true);
    pl->addWidget(m_calendar);
    auto *buttons = new QHBoxLayout;
    auto *today = new QPushButton(QStringLiteral("Today"), m_popup);
    auto *clear = new QPushButton(QStringLiteral("Clear"), m_popup);
    clear->setObjectName(QStringLiteral("btnClear"));
    today->setObjectName(QStringLiteral("btnToday"));
    buttons->addWidget(today);
    buttons->addStretch(1);
    buttons->addWidget(clear);
    pl->addLayout(buttons);
    m_popup->installEventFilter(this);
    connect(m_calendar, &QCalendarWidget::clicked, this,
            [this](QDate d) { choose(QVariant::fromValue(TDateTime(DateSerialFromQDate(d)))); });
    connect(m_calendar, &QCalendarWidget::activated, this,
            [this](QDate d) { choose(QVariant::fromValue(TDateTime(DateSerialFromQDate(d)))); });
    connect(today, &QPushButton::clicked, this, [this] { choose(QVariant::fromValue(TDateTime(Today()))); });
    // With blanks not allowed, Clear neither changes the value nor closes the popup.
    connect(clear, &QPushButton::clicked, this, [this] {
        if (m_allowBlank)
            choose(QVariant());
    });
}

void GridDateEditor::setButtonVisible(bool on)
{
    m_button->setVisible(on);
}

void GridDateEditor::setValue(const QVariant &value)
{
    m_line->setText(DateValueText(value));
    m_line->selectAll();
}

bool GridDateEditor::value(QVariant &value, QString &error) const
{
    return ReadDateText(m_line->text(), m_allowBlank, value, error);
}

// Blanks are accepted and unreadable text gives null, so the calendar then opens on today.
QVariant GridDateEditor::currentValue() const
{
    QVariant v;
    QString error;
    return ReadDateText(m_line->text(), true, v, error) ? v : QVariant();
}

void GridDateEditor::setTypedText(const QString &text)
{
    m_line->setText(text);
    m_line->deselect();
    m_line->setCursorPosition(int(text.size()));
}

QString GridDateEditor::text() const
{
    return m_line->text();
}

bool GridDateEditor::isDropDownOpen() const
{
    return m_popupOpen;
}

// The flag is set before show() so that the focus leaving the line for the popup is not reported
// as editingLeft. The popup opens just below the editor's bottom-left corner.
void GridDateEditor::showDropDown()
{
    if (m_popupOpen)
        return;
    const QVariant v = currentValue();
    m_calendar->setSelectedDate(v.isNull() ? DateSerialToQDate(Today()) : DateSerialToQDate(v.value<TDateTime>().value));
    m_popup->adjustSize();
    m_popup->move(mapToGlobal(QPoint(0, height())));
    m_popupOpen = true;
    m_popup->show();
    m_calendar->setFocus(Qt::PopupFocusReason);
}

// Only hides the popup; the resulting Hide event clears m_popupOpen in popupHidden().
void GridDateEditor::closeDropDown()
{
    if (m_popupOpen)
        m_popup->hide();
}

// Listeners get valueChanged before the popup closes and dropDownClosed follows.
void GridDateEditor::choose(const QVariant &value)
{
    m_line->setText(DateValueText(value));
    emit valueChanged(value);   // while the calendar is still dropped down
    closeDropDown();
}

// Runs on each hide of the popup: after choose(), after a click outside, or after a key that
// closes it. The flag makes it act once per opening. Focus returns with PopupFocusReason, so it
// does not count as leaving the editor.
void GridDateEditor::popupHidden()
{
    if (!m_popupOpen)
        return;
    m_popupOpen = false;
    m_line->setFocus(Qt::PopupFocusReason);
    emit dropDownClosed();
    if (onDropDownClosed)
        onDropDownClosed();
}

bool GridDateEditor::eventFilter(QObject *watched, QEvent *event)
{
    // Returning false lets the popup handle its own Hide event as well.
    if (watched == m_popup && event->type() == QEvent::Hide) {
        popupHidden();
        return false;
    }
    if (watched == m_line) {
        if (event->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(event);
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
                emit enterPressed();
                // Consuming the key keeps the line edit from acting on it.
                return true;
            }
            if (k->key() == Qt::Key_Escape) {
                emit escapePressed();
                return true;
            }
            if (k->key() == Qt::Key_F4 || (k->key() == Qt::Key_Down && (k->modifiers() & Qt::AltModifier))) {
                showDropDown();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            auto *f = static_cast<QFocusEvent *>(event);
            // Focus moving into the popup, or lost while the popup is open, is not leaving the
            // edit.
            if (f->reason() != Qt::PopupFocusReason && !m_popupOpen)
                emit editingLeft();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            emit mouseReleased();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GridDateEditor::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    // Releases on the editor's own area, outside the line edit, are reported too.
    emit mouseReleased();
}

GridPopupDateEditor::GridPopupDateEditor(QWidget *parent) : GridDateEditor(parent)
{
    // Blanks are always allowed here, and the editor stays hidden until openAt().
    setAllowBlank(true);
    hide();
}

void GridPopupDateEditor::openAt(const QRect &rect, const QVariant &value, bool dropDown)
{
    // Geometry must be set before showDropDown(), which places the popup from the editor's height.
    setGeometry(rect);
    setValue(value);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    if (dropDown)
        showDropDown();
}

// --- list and lookup --------------------------------------------------------------------------

GridListEditor::GridListEditor(const GridEditorSpec &spec, QWidget *parent)
    : QComboBox(parent), m_upper(spec.upperCase), m_dropDownWidth(spec.dropDownWidth)
{
    setEditable(true);
    setFrame(false);
    // Typed text is never added as an item. value() reads currentText(), so text outside the list
    // is still accepted.
    setInsertPolicy(QComboBox::NoInsert);
    // Keeps at least one visible row even when the spec gives zero or less.
    setMaxVisibleItems(std::max(1, spec.dropDownRows));
    // A Lookup spec fills its items from spec.lookup in GridLookupEditor instead.
    if (spec.kind == GridEditorKind::List)
        addItems(spec.items);
    if (m_upper) {
        // Only user edits are upper-cased here; setTypedText() upper-cases its own text.
        connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString &t) {
            if (t != t.toUpper()) {
                const int pos = lineEdit()->cursorPosition();
                lineEdit()->setText(t.toUpper());
                lineEdit()->setCursorPosition(pos);
            }
        });
    }
}

void GridListEditor::setValue(const QVariant &value)
{
    const QString t = VarToStrDef(value);
    // MatchFixedString matches ignoring case. No match gives -1, which clears the current item,
    // and setEditText() then shows the text anyway.
    const int i = findText(t, Qt::MatchFixedString);
    setCurrentIndex(i);
    setEditText(t);
    lineEdit()->selectAll();
}

bool GridListEditor::value(QVariant &value, QString &) const
{
    value = TextValue(currentText());
    return true;
}

void GridListEditor::setTypedText(const QString &text)
{
    setEditText(m_upper ? text.toUpper() : text);
    lineEdit()->deselect();
    lineEdit()->setCursorPosition(int(currentText().size()));
}

void GridListEditor::showPopup()
{
    // The flag is set before the base call so that hidePopup() knows the popup was opened.
    m_open = true;
    QComboBox::showPopup();
    // The popup window is widened to the spec's width but never made narrower than the combo box.
    if (m_dropDownWidth > 0 && view() && view()->window())
        view()->window()->resize(std::max(m_dropDownWidth, width()), view()->window()->height());
}

void GridListEditor::hidePopup()
{
    QComboBox::hidePopup();
    // hidePopup() can be called without the popup having been opened through showPopup(); only a
    // real close is reported.
    if (!m_open)
        return;
    m_open = false;
    // The chosen item becomes current after the popup hides: report afterwards.
    QTimer::singleShot(0, this, [this] {
        if (onDropDownClosed)
            onDropDownClosed();
    });
}

GridLookupEditor::GridLookupEditor(const GridEditorSpec &spec, QWidget *parent) : GridListEditor(spec, parent)
{
    // Column 0 holds the key and column 1 the description. With model column 0, the edit text and
    // the value are the key.
    auto *model = new QStandardItemModel(0, 2, this);
    for (const GridLookupItem &item : spec.lookup)
        model->appendRow({new QStandardItem(item.key), new QStandardItem(item.description)});
    auto *tree = new QTreeView(this);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setAllColumnsShowFocus(true);
    tree->header()->hide();
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    setModel(model);
    setView(tree);
    setModelColumn(0);
}

void GridLookupEditor::showPopup()
{
    if (auto *tree = qobject_cast<QTreeView *>(view())) {
        // Columns are fitted to their contents on every opening.
        tree->resizeColumnToContents(0);
        tree->resizeColumnToContents(1);
    }
    GridListEditor::showPopup();
}

// --- mask -------------------------------------------------------------------------------------

GridMaskEditor::GridMaskEditor(QWidget *parent) : QLineEdit(parent)
{
    hide();
}

void GridMaskEditor::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    // An empty pattern removes input checking. Otherwise the regular-expression validator blocks
    // input that cannot become a match.
    if (pattern.isEmpty()) {
        setValidator(nullptr);
        return;
    }
    setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), this));
}

void GridMaskEditor::openAt(const QRect &rect, const QString &text, bool selectAllText)
{
    setGeometry(rect);
    setText(text);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    // selectAllText chooses between replacing the whole text and appending at the end.
    if (selectAllText)
        selectAll();
    else
        setCursorPosition(int(this->text().size()));
}

void GridMaskEditor::keyPressEvent(QKeyEvent *event)
{
    // Enter and Escape are consumed and reported; every other key gets the normal line-edit
    // handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit enterPressed();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        emit escapePressed();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void GridMaskEditor::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Focus lost to a popup, such as a context menu, does not end the edit.
    if (event->reason() != Qt::PopupFocusReason)
        emit editingLeft();
}
