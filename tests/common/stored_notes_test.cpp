// Notes are stored with CR LF line ends and read back whatever ended their
// lines.
#include "common/StoredNotes.h"

#include <gtest/gtest.h>

TEST(StoredNotes, EveryLineEndEndsALineAndIsStoredAsCrLf)
{
    struct Case {
        const char *text;
        QStringList lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"one line", {"one line"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb", {"a", "b"}},            // LF only: no character is lost
        {"a\rb", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},      // a blank line is kept
        {"a\r\n\r\nb\r\n", {"a", "", "b", ""}},
        {"x\r\ny\nz\rw", {"x", "y", "z", "w"}},
        {"\n", {"", ""}},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(NoteLines(text), c.lines) << c.text;
        EXPECT_EQ(StoredNoteText(text), c.lines.join("\r\n")) << c.text;
        EXPECT_EQ(EditableNoteText(text), c.lines.join("\n")) << c.text;
    }
    // An editor's paragraph separators end lines too.
    EXPECT_EQ(StoredNoteText(QStringLiteral("a") + QChar(QChar::ParagraphSeparator) + "b"), "a\r\nb");
    EXPECT_EQ(EditableNoteValue(QVariant()), "");
    EXPECT_EQ(EditableNoteValue(QVariant(QStringLiteral("p\r\nq"))), "p\nq");
}
