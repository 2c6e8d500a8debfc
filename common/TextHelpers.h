#pragma once
// Small text routines used to build SQL texts, file names, report lines and
// messages, and to take apart dates, numbers and log lines.
//
// Positions are 1-based. A position or count outside the text never raises:
// it yields the part of the text that exists. A routine whose argument may be
// a field value takes a QVariant and works on its text.

#include <QBuffer>
#include <QString>
#include <QVariant>

#include <memory>

// The line break of the program's messages and files.
inline const QString CRLF = QStringLiteral("\r\n");

// Substrings and searches.

// For start >= 1 the count characters from start; for start <= 0 the first
// count characters of the last -start characters (start 0 gives empty text).
QString MidStr(const QString &text, int start, int count);
// MidStr on the value's trimmed text.
QString VarMidStr(const QVariant &value, int start, int count);
// The rest of the text from start.
QString MidFrom(const QString &text, int start);
// The rest of the value's untrimmed text from start.
QString VarMidFrom(const QVariant &value, int start);
QString TakeLeft(const QString &text, int n);
// The last n characters; the whole text when n is at least its length.
QString TakeRight(const QString &text, int n);
// Position of the first occurrence, 0 when none (or for an empty pattern).
int PosIn(const QString &text, const QString &pattern);
// Case-sensitive; False for an empty pattern.
bool HasSubstr(const QString &text, const QString &pattern);
bool HasText(const QString &text, const QString &pattern, bool caseSensitive);
// Position of the last occurrence (overlapping occurrences count), 0 when none.
int LastPosOf(const QString &pattern, const QString &text);
// Leading / trailing run of characters from "0123456789./-".
QString LeadingNumberChars(const QString &text);
QString TrailingNumberChars(const QString &text);
// Every character not in "0123456789./" removed.
QString KeepNumberChars(const QString &text);
// Character code of the first character; 0 for empty text.
int FirstCharCode(const QString &text);
// True when the first character is a letter A to Z of either case.
bool StartsWithLetter(const QString &text);

// Building and cleaning.

// Every occurrence of oldText replaced, scanning on after each inserted text
// (so the inserted text is never scanned again); case-sensitive.
QString ReplaceAll(const QString &text, const QString &oldText, const QString &newText);
// The first occurrence removed again and again until none is left, the
// result trimmed after each removal.
QString RemoveAllOf(const QString &text, const QString &pattern);
// Length of text less the length of RemoveAllOf(text, pattern).
int CountOf(const QString &text, const QString &pattern);
// Removes each stretch from startMarker through the next endMarker (from the
// beginning of the text when there is no start marker before it).
QString RemoveBetween(const QString &startMarker, const QString &endMarker, const QString &text);
// The field from position up to the next delimiter, without delimiter
// characters; position moves past that delimiter and any run of delimiters
// right after it, or past the end. Read fields while position <= length.
QString NextField(const QString &text, const QString &delimiter, int &position);
QString RepeatStr(const QString &text, int n);
// n blanks; empty for n <= 0.
QString BlanksStr(int n);
inline QString SpacesStr(int n) { return BlanksStr(n); }
// Every CR and LF removed.
QString StripLineBreaks(const QString &text);
// Line breaks and trailing blanks removed, then padded with blanks or cut to
// exactly n characters.
QString PadRightFixed(const QString &text, int n);
// pad (a blank when empty) put in front until the text is at least n long,
// then its last n characters.
QString PadLeftFixed(const QString &text, int n, const QString &pad);
// Only letters, digits, the blank and .:;{}[]()!@#$%^&*-=+\/?>< and "," kept.
QString StripNonPrintable(const QString &text);
// A text a user typed for a query (a filter, a user name, a warehouse code):
// NUL and every other control character dropped, then cut to maxLength
// characters when maxLength > 0, never inside a surrogate pair.
QString CleanTypedText(const QString &text, int maxLength = 0);
// Leading "0" characters removed, at least one character kept.
QString StripLeadingZeros(const QString &text);
// The value's trimmed text without a final ".0".
QString DropPointZero(const QVariant &value);
// A new in-memory stream (UTF-8, positioned at the start) holding the text.
std::unique_ptr<QBuffer> TextToStream(const QString &text);

inline QString IifStr(bool flag, const QString &ifTrue, const QString &ifFalse)
{
    return flag ? ifTrue : ifFalse;
}
inline int IifInt(bool flag, int ifTrue, int ifFalse) { return flag ? ifTrue : ifFalse; }
inline double IifFloat(bool flag, double ifTrue, double ifFalse) { return flag ? ifTrue : ifFalse; }
inline quint8 IifByte(bool flag, quint8 ifTrue, quint8 ifFalse) { return flag ? ifTrue : ifFalse; }
