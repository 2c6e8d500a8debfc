#pragma once
// Editors of the banded grid: the in-cell editors the view opens over a cell
// (text, one-line memo, date, editable list, two-column lookup) and two
// editors the program places over a cell itself (a date editor that allows
// no date and drops its calendar down from code, and a line editor with an
// input pattern).
//
// Values: text editors give their text (empty text: null); the date editors
// give a TDateTime day or null; list and lookup editors give the chosen text
// or key (empty: null).

#include "platform/grid/GridHooks.h"

#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include <functional>

class QCalendarWidget;
class QFrame;
class QToolButton;

enum class GridEditorKind { None, Text, Memo, Date, List, Lookup };

struct GridLookupItem {
    QString key;           // the value written and shown in the cell
    QString description;   // the second column of the list
};

struct GridEditorSpec {
    GridEditorKind kind = GridEditorKind::Text;
    int maxLength = 0;                // text and memo: 0 = no limit
    bool upperCase = false;           // text, list, lookup: typed text becomes upper case
    bool allowBlank = true;           // date: an empty editor means no date
    bool showButton = true;           // date: the drop-down button
    QStringList items;                // list
    QVector<GridLookupItem> lookup;   // lookup rows
    int dropDownRows = 8;             // list and lookup: rows shown in the drop-down
    int dropDownWidth = 0;            // list and lookup: drop-down width; 0 = the editor's
    bool postImmediately = false;     // the row is posted as soon as the value is written
};

// Colours and font style of an editor from a style.
void ApplyGridEditorStyle(QWidget *editor, const GridCellStyle &style);

// What the view needs of an in-cell editor.
class GridCellEditor {
public:
    virtual ~GridCellEditor() = default;
    virtual QWidget *widget() = 0;
    virtual void setValue(const QVariant &value) = 0;
    // The editor's value; false with a message when its text does not read.
    virtual bool value(QVariant &value, QString &error) const = 0;
    // Replaces the text by what the user typed to open the editor.
    virtual void setTypedText(const QString &text) = 0;
    virtual QString text() const = 0;
    virtual bool isDropDownOpen() const { return false; }
    virtual void showDropDown() {}
    // Called when the editor's drop-down closes.
    std::function<void()> onDropDownClosed;
};

// Creates the in-cell editor of a spec (nullptr for GridEditorKind::None).
GridCellEditor *CreateGridCellEditor(const GridEditorSpec &spec, QWidget *parent);

// --- in-cell editors --------------------------------------------------------------------

class GridTextEditor : public QLineEdit, public GridCellEditor {
    Q_OBJECT
public:
    GridTextEditor(const GridEditorSpec &spec, QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    void setValue(const QVariant &value) override;
    bool value(QVariant &value, QString &error) const override;
    void setTypedText(const QString &text) override;
    QString text() const override { return QLineEdit::text(); }

private:
    void tidy();
    bool m_upper = false;
    bool m_memo = false;
};

// A date with an optional "no date": a line for M/D/YYYY text, a button and
// a drop-down calendar with "Today" and "Clear".
class GridDateEditor : public QWidget, public GridCellEditor {
    Q_OBJECT
public:
    explicit GridDateEditor(QWidget *parent = nullptr);
    GridDateEditor(const GridEditorSpec &spec, QWidget *parent = nullptr);
    ~GridDateEditor() override;

    QWidget *widget() override { return this; }
    // TDateTime (any date-time value) or null; the time of day is dropped.
    void setValue(const QVariant &value) override;
    bool value(QVariant &value, QString &error) const override;
    void setTypedText(const QString &text) override;
    QString text() const override;
    bool isDropDownOpen() const override;
    void showDropDown() override;

    void setAllowBlank(bool on) { m_allowBlank = on; }
    bool allowBlank() const { return m_allowBlank; }
    void setButtonVisible(bool on);
    QLineEdit *lineEdit() const { return m_line; }
    // The value as last read from the text (null when empty or unreadable).
    QVariant currentValue() const;
    void closeDropDown();

signals:
    // A date or "no date" was chosen in the calendar (sent while it is still open)
    // or the text now reads as another value.
    void valueChanged(const QVariant &value);
    void dropDownClosed();
    void enterPressed();
    void escapePressed();
    // The editor and its calendar lost the keyboard focus.
    void editingLeft();
    // A mouse button was released over the editor.
    void mouseReleased();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void build();
    void choose(const QVariant &value);
    void popupHidden();
    QLineEdit *m_line = nullptr;
    QToolButton *m_button = nullptr;
    QFrame *m_popup = nullptr;
    QCalendarWidget *m_calendar = nullptr;
    bool m_allowBlank = true;
    bool m_popupOpen = false;
};

// The date editor the program lays over a cell by code: hidden until
// placed, allows no date, drops its calendar down from code.
class GridPopupDateEditor : public GridDateEditor {
    Q_OBJECT
public:
    explicit GridPopupDateEditor(QWidget *parent = nullptr);
    // Shows the editor over the rectangle (in its parent's coordinates) with
    // the value, focuses it and, when asked, drops the calendar down.
    void openAt(const QRect &rect, const QVariant &value, bool dropDown = true);
};

class GridListEditor : public QComboBox, public GridCellEditor {
    Q_OBJECT
public:
    GridListEditor(const GridEditorSpec &spec, QWidget *parent = nullptr);
    QWidget *widget() override { return this; }
    void setValue(const QVariant &value) override;
    bool value(QVariant &value, QString &error) const override;
    void setTypedText(const QString &text) override;
    QString text() const override { return currentText(); }
    bool isDropDownOpen() const override { return m_open; }
    void showDropDown() override { showPopup(); }
    void showPopup() override;
    void hidePopup() override;

protected:
    bool m_upper = false;
    bool m_open = false;
    int m_dropDownWidth = 0;
};

// A list of key and description; the key is the value.
class GridLookupEditor : public GridListEditor {
    Q_OBJECT
public:
    GridLookupEditor(const GridEditorSpec &spec, QWidget *parent = nullptr);
    void showPopup() override;
};

// --- editors placed by code ---------------------------------------------------------------

// A line editor with an input pattern (a regular expression the whole text
// must match while typing; empty: anything).
class GridMaskEditor : public QLineEdit {
    Q_OBJECT
public:
    explicit GridMaskEditor(QWidget *parent = nullptr);
    void setPattern(const QString &pattern);
    QString pattern() const { return m_pattern; }
    // Shows the editor over the rectangle (parent coordinates) with the text,
    // focused, the cursor at the end or the whole text selected.
    void openAt(const QRect &rect, const QString &text, bool selectAll = false);

signals:
    void enterPressed();
    void escapePressed();
    void editingLeft();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_pattern;
};
