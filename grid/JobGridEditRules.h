#pragma once
// Text rules of editing in the job grid: which columns share the quantity
// validator, what the hours pop-up editor takes and what its text is worth,
// and what the board's special editor makes of its text.

#include <QRegularExpression>
#include <QString>

// The columns whose entries go through the shared validator (component names,
// compared ignoring case).
bool UsesSharedColumnValidator(const QString &columnName);

// The characters that open the hours editor when typed over an hours column.
bool IsHoursKey(QChar c);
// The keys that move a grid's focused row (Up, Down, Page Up, Page Down): a
// pop-up editor over a cell keeps them, as a one-line box does, so that the
// row it writes to stays the row it stands over.
bool IsRowMoveKey(int key);
// The text the hours editor accepts as typed, in full.
const QRegularExpression &HoursEntryPattern();
// The editor's text as it opens from the typed character ("/" opens "0:").
QString HoursEditorStartText(QChar typed);
// The hours a confirmed entry stands for: trimmed; "0" before a leading and
// after a trailing ":" or "."; with ":" read as H:MM, else as a number.
double HoursEntryValue(const QString &text);

// The board's special editor's entry: a positive whole number, or 0 for a
// text starting with "0"; `number` false for any other text (a note).
struct SpecialEntry {
    bool number = false;
    int value = 0;
};
SpecialEntry ReadSpecialEntry(const QString &text);
