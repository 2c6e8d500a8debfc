#pragma once
// The exception log "Error.Log" beside the program: its one-line summary for
// the support e-mail and its archive copies.

#include <QString>

// The third line and the condensed location of the last summarised report.
extern QString LastErrorLine;
extern QString LastErrorLocation;

// The log's name and place: ProgramFolder + "Error.Log" (empty while
// ProgramFolder is not set).
inline const QString ErrorLogFileName = QStringLiteral("Error.Log");
QString ErrorLogPath();

// The exception report condensed to one line: the message lines without
// library frames, " *** ", then the call stack. Sets LastErrorLine and
// LastErrorLocation. A report that cannot be read, or one longer than
// kSmallFileBytes (common/FoundFiles.h: never read at all, and logged), gives
// empty text, changes neither value and puts the reason in error (when given).
QString SummarizeErrorLog(const QString &reportFile, QString *error = nullptr);

// Copies Error.Log into ProgramFolder + "<MMddhhmm>.LOG" under the header line
// "Tarnwick Version <version>  <date and time>". Returns the archive's full
// name, or empty text when there is no Error.Log or the archive cannot be
// created. Error.Log itself stays. Both go through the program folder as the
// walk of the rule for links holds it: only a regular file at the name is
// the log, and the archive replaces whatever stands at its name. A log
// longer than kSmallFileBytes is not read (logged), as one that cannot be
// read: its archive holds nothing.
QString ArchiveErrorLog();

// The text before "Main Thread ID =" with every library unit reference
// (" (Classes ... )", " (Forms ... )", ...) removed.
QString CondenseStackText(const QString &text);
// Every group that starts with marker (ignoring case) removed through the
// first ")" after it; a group without a closing ")" stays.
QString RemoveUnitRefs(const QString &text, const QString &marker);
// The text before the first marker (ignoring case); all of it when absent.
QString TextBefore(const QString &text, const QString &marker);
// The text from its first "(" on; all of it when there is none.
QString FromFirstParen(const QString &text);
// Every empty line removed: each run of line breaks (CR LF, or LF alone)
// becomes the first break of the run.
QString CollapseBlankLines(const QString &text);
