#pragma once
// Free-text notes as the job rows store them: lines end with CR LF, as the
// notes already stored and their other readers expect. Text typed or read
// elsewhere may end its lines with CR LF, LF or CR; each ends a line.

#include <QString>
#include <QStringList>
#include <QVariant>

// The lines of a note; CR LF, LF and CR each end a line. An empty note has
// one empty line.
QStringList NoteLines(const QString &text);
// The note to store: its lines joined with CR LF.
QString StoredNoteText(const QString &text);
// The note for an editor: its lines joined with LF.
QString EditableNoteText(const QString &text);
// The stored note of a field value (null gives empty text).
QString EditableNoteValue(const QVariant &value);
