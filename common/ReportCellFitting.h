#pragma once
// Printing a text into the next tab cell of the current report, shrinking the
// font a little when the text is too wide for the cell.

#include <QString>
#include <QStringList>

class ReportCanvas;

// The report the fitting routines print on; a report's page header sets it.
extern ReportCanvas *CurrentReport;

// Prints the text into the next tab cell of CurrentReport through
// FitTextToWidth, the width being the cell's usable width (tab width less its
// margins). Past the last cell the text is printed unchanged; with no current
// report nothing happens.
void ReportFitText(const QString &text);
// The same, the width a blank short of the cell's edges (a blank at each edge
// of a centred cell), so that a caption never touches its neighbours.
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
// The same for a number, an hours value, a date or a length: one that fits
// at none of the sizes fills the cell with "#" marks in the current size,
// never printed in part.
void FitValueToWidth(const QString &text, double width);
// ReportFitText and ReportFitTextApart for such values.
void ReportFitValue(const QString &text);
void ReportFitValueApart(const QString &text);

// What a schedule report's cell holds, and so how it gives way when it is
// wider than its cell.
enum class ReportCellFit {
    Text,    // names, notes, captions: cut a blank short of the cell
    Code,    // job numbers, pick tickets: shrunk, then cut with "…"
    Value,   // numbers, hours, dates, percentages: shrunk, then "#" marks
};

// The smallest size a row's value is shrunk to: three quarters of the row's
// font (3 points for 4-point rows).
double SmallestFittedSize(double rowSize);

// Prints the text into the next tab cell of the report. A text as
// PrintElidedCell prints it. A code or a value is printed whole a blank apart
// from its neighbours (a blank at each edge of a centred cell, a blank in
// after a right-aligned cell), one point smaller at a time down to
// SmallestFittedSize where it does not fit; where it fits at none, a code is
// cut with "…" in the smallest size and a value fills the cell with "#"
// marks in the row's size. The font size is restored afterwards.
void PrintFittedCell(ReportCanvas &report, const QString &text, ReportCellFit fit);

// Prints a totals row's cells into the report's tab cells from the next one
// on, each a value as PrintFittedCell prints it. A total that fits its own
// cell at no size down to SmallestFittedSize may take the free room beside
// it first: the run of neighbouring cells on the side its text grows toward
// (left of a right-aligned total, right of a left-aligned or centred one)
// that print nothing and that the row's label, ending at labelEnd, does not
// reach, a blank of the row's font short of the text beyond them. Only a
// total that fits there at none of the sizes either is printed as "#" marks
// in its own cell.
void PrintTotalsCells(ReportCanvas &report, const QStringList &texts, double labelEnd);
