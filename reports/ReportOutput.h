#pragma once
// Writing a report to a PDF file and opening it: the file's name, clearing an
// old copy out of the way, and handing the result to the desktop's viewer.

#include "common/ReportMargins.h"

#include <QString>

#include <functional>

// The PDF name of a report file name: the folder part is kept as given; the
// file-name part gets ".pdf" appended when it has no ".", else it is cut
// before its first "." and ".pdf" appended ("a.b/r.v2.pdf" -> "a.b/r.pdf").
QString ReportPdfName(const QString &fileName);
// The same rule with another extension (".xls" for a workbook).
QString ReportFileWithExtension(const QString &fileName, const QString &extension);

// A text (a project name from the database) made one file-name component:
// "/", "\" and control characters become "_"; an empty text, "." and ".."
// become "_".
QString ReportFileComponent(const QString &text);

enum class ReportFileState {
    Ready,         // the report may be written: nothing stands at the name, or it can be replaced
    PathProblem,   // its folder could not be made ("File path/name problem" shown)
    InUse,         // the old file cannot be replaced ("File in use" shown)
};

// Makes way for a report file: with forcePath its folder is created first.
// What stands at the name is left as it is, to be replaced by the report's
// rename into place (ReportCanvas::runToPdf), so that a run that fails leaves
// the old file; it is only asked, through its folder as the walk of the rule
// for links holds it, whether it can be replaced (not a folder, not
// immutable, in a folder the account may write). Tells the user when either
// fails.
ReportFileState PrepareReportFile(const QString &file, bool forcePath);

// Tells the user that the report file could not be written.
void ReportFileNotWritten(const QString &file);

// The opener that hands a file to the desktop's viewer; tests put a recorder
// in its place.
std::function<bool(const QString &path)> &TheReportFileOpener();

// Hands an existing regular file to the opener; false for anything else or
// when the opener fails.
bool OpenReportFile(const QString &file);
