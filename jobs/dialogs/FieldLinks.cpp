/*
 * Ties line edits, tick boxes and memos to named fields of one dataset's current row. Each link
 * call records a Link (guarded editor pointer, field, kind) and connects one editor signal:
 * textEdited for text and integer edits, editingFinished for dates (through dateLeft), clicked for
 * tick boxes and textChanged for memos. Every one of these ends in write, which asks beforeWrite,
 * passes the value to writeField and then calls afterWrite. load and loadOne fill the editors from
 * the row with m_loading raised, so the change signals this causes write nothing back.
 */
#include "jobs/dialogs/FieldLinks.h"

#include "common/DateTexts.h"
#include "common/StoredNotes.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cmath>

DialogFieldLinks::DialogFieldLinks(Dataset &dataset, QObject *parent) : QObject(parent), m_ds(dataset) {}

// Linear search by editor pointer; the first tie found wins.
DialogFieldLinks::Link *DialogFieldLinks::find(const QWidget *editor)
{
    for (Link &l : m_links)
        if (l.editor == editor)
            return &l;
    return nullptr;
}

const DialogFieldLinks::Link *DialogFieldLinks::find(const QWidget *editor) const
{
    for (const Link &l : m_links)
        if (l.editor == editor)
            return &l;
    return nullptr;
}

QString DialogFieldLinks::fieldOf(const QWidget *editor) const
{
    const Link *l = find(editor);
    return l ? l->field : QString();
}

// Linking an editor that already has a tie only changes its field and kind. The signal connected
// at the first tie stays in place.
void DialogFieldLinks::link(QLineEdit *editor, const QString &field, Kind kind)
{
    if (Link *l = find(editor)) {
        l->field = field;
        l->kind = kind;
        return;
    }
    m_links.append({editor, field, kind});
    if (kind == Kind::Date) {
        connect(editor, &QLineEdit::editingFinished, this, [this, editor] { dateLeft(editor); });
        return;
    }
    // textEdited comes only from typing, not from setText, so a load and the upper-casing below
    // cause no further write. setText moves the cursor to the end, which is why its position is
    // put back.
    connect(editor, &QLineEdit::textEdited, this, [this, editor](const QString &typed) {
        const Link *l = find(editor);
        if (!l)
            return;
        QString text = typed;
        if (l->kind == Kind::UpperText && text != text.toUpper()) {
            const int cursor = editor->cursorPosition();
            text = text.toUpper();
            editor->setText(text);
            editor->setCursorPosition(cursor);
        }
        // Blank or all-space text stores null; any other text goes through ParseIntText.
        if (l->kind == Kind::Integer)
            write(editor, text.trimmed().isEmpty() ? QVariant() : QVariant(ParseIntText(text)));
        else
            write(editor, text);
    });
}

void DialogFieldLinks::link(QCheckBox *box, const QString &field)
{
    m_links.append({box, field, Kind::Check});
    connect(box, &QCheckBox::clicked, this, [this, box](bool on) { write(box, on); });
}

void DialogFieldLinks::link(QPlainTextEdit *memo, const QString &field)
{
    m_links.append({memo, field, Kind::Memo});
    // textChanged also fires for setPlainText during a load, so this check keeps the note
    // conversion and the write out of a load.
    connect(memo, &QPlainTextEdit::textChanged, this, [this, memo] {
        if (!m_loading)
            write(memo, StoredNoteText(memo->toPlainText()));
    });
}

void DialogFieldLinks::load()
{
    for (const Link &l : m_links)
        loadOne(l.editor);
}

// Nothing happens when the editor has no tie, when it is gone (the QPointer is null), or when the
// dataset is closed or has no row. A field that cannot be read leaves the editor as it was.
void DialogFieldLinks::loadOne(QWidget *editor)
{
    const Link *l = find(editor);
    if (!l || !l->editor || !m_ds.isOpen() || m_ds.isEmpty())
        return;
    FlagScope loading(m_loading, true);
    QVariant v;
    try {
        v = m_ds.value(l->field);
    } catch (const DbError &) {
        return;
    }
    // The kind chooses the widget cast. Check and Memo ties come from the tick-box and memo
    // overloads; the other kinds come from the line-edit one.
    switch (l->kind) {
    case Kind::Text:
    case Kind::UpperText: static_cast<QLineEdit *>(editor)->setText(VarToStrDef(v)); break;
    case Kind::Integer: static_cast<QLineEdit *>(editor)->setText(IsNullValue(v) ? QString() : VarToIntStr(v)); break;
    case Kind::Date: {
        const double d = VarToDateDef(v);
        static_cast<QLineEdit *>(editor)->setText(IsBlankDate(v) ? QString() : ShortDateText(d));
        break;
    }
    case Kind::Check: static_cast<QCheckBox *>(editor)->setChecked(VarToBoolDef(v)); break;
    case Kind::Memo: static_cast<QPlainTextEdit *>(editor)->setPlainText(EditableNoteValue(v)); break;
    }
}

// setText clears the modified flag, so leaving a box without typing writes nothing. Clearing the
// flag here keeps a second editingFinished (Enter, then leaving) from writing again.
void DialogFieldLinks::dateLeft(QLineEdit *editor)
{
    const Link *l = find(editor);
    if (!l || m_loading || !editor->isModified())
        return;
    editor->setModified(false);
    const QString text = editor->text().trimmed();
    if (text.isEmpty()) {
        write(editor, QVariant());
        return;
    }
    double serial = 0;
    if (!TryReadShortDate(text, serial)) {
        loadOne(editor);
        return;
    }
    // Kept with the time of day the stored value had.
    double stored = 0;
    try {
        stored = VarToDateDef(m_ds.value(l->field));
    } catch (const DbError &) {
    }
    // Only the day is written, at midnight. For a stored 45000.75, a typed day of 45000 writes
    // nothing, while 45001 writes 45001.0 and the box is rewritten in short form.
    double day = std::floor(serial);
    if (stored > -700000.0 + 1 && std::floor(stored) == day)
        return;
    write(editor, QVariant::fromValue(TDateTime(day)));
    editor->setText(ShortDateText(day));
}

// A closed or empty dataset gives false without calling onError. Edit is started only when the row
// is not already in edit, so earlier edits wait in the row together until the dialog posts.
bool DialogFieldLinks::writeField(const QString &field, const QVariant &value)
{
    if (!m_ds.isOpen() || m_ds.isEmpty())
        return false;
    try {
        if (!m_ds.isEditing())
            m_ds.edit();
        m_ds.setValue(field, value);
        return true;
    } catch (const DbError &e) {
        if (onError)
            onError(e);
        return false;
    }
}

// Writes are dropped while loading and when beforeWrite refuses the value. afterWrite runs only
// when writeField took the value.
void DialogFieldLinks::write(QWidget *editor, const QVariant &value)
{
    const Link *l = find(editor);
    if (!l || m_loading)
        return;
    if (beforeWrite && !beforeWrite(editor, value))
        return;
    if (writeField(l->field, value) && afterWrite)
        afterWrite(editor);
}
