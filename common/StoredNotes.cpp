/*
 * Splits note text into lines at CR LF, lone LF, lone CR and the Unicode paragraph and line
 * separators, then joins the lines with CR LF to store or LF to edit.
 */
#include "common/StoredNotes.h"

#include "common/ValueConversions.h"

QStringList NoteLines(const QString &text)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            // A CR directly followed by LF is one break: the LF is skipped so it adds no empty
            // line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            continue;
        }
        // The paragraph and line separators an editor may hand back.
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            lines << line;
            line.clear();
            continue;
        }
        line += c;
    }
    lines << line;
    return lines;
}

QString StoredNoteText(const QString &text) { return NoteLines(text).join(QLatin1String("\r\n")); }

QString EditableNoteText(const QString &text) { return NoteLines(text).join(QLatin1Char('\n')); }

QString EditableNoteValue(const QVariant &value) { return EditableNoteText(VarToStrDef(value)); }
