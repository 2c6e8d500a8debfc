#pragma once
// Printing a text into the next tab cell of the current report, shrinking the
// font a little when the text is too wide for the cell.

#include <QString>

class ReportCanvas;

// The report the fitting routines print on; a report's page header sets it.
extern ReportCanvas *CurrentReport;

// Prints the text into the next tab cell of CurrentReport through
// FitTextToWidth, the width being the cell's usable width (tab width less its
// margins). Past the last cell the text is printed unchanged; with no current
// report nothing happens.
void ReportFitText(const QString &text);
// The same, the width a blank short of the cell's edges (a blank at each edge
// of a centred cell), so that a caption, number or date that must not be cut
// never touches its neighbours.
void ReportFitTextApart(const QString &text);

// Prints the text into the next tab cell of the report in the current font,
// cut a blank short of the cell's usable width (a centred text a blank short
// of each edge), and a left-aligned text after a right-aligned cell a blank
// in, so that neighbouring cells' texts never touch. Past the last cell the
// text is printed unchanged.
void PrintElidedCell(ReportCanvas &report, const QString &text);
// The same on CurrentReport; with no current report nothing happens.
void ReportElideText(const QString &text);

// Prints the text into the next tab cell of CurrentReport at up to three
// points smaller, stopping at the first size at which it fits. A text that
// fits at none of them is printed one point smaller when it has a blank
// inside, else three points smaller, and cut to the width. The font size is
// restored afterwards.
void FitTextToWidth(const QString &text, double width);
