#include "common/ReportCellFitting.h"

#include "platform/ReportCanvas.h"

ReportCanvas *CurrentReport = nullptr;

void FitTextToWidth(const QString &text, double width)
{
    ReportCanvas *r = CurrentReport;
    if (!r)
        return;
    const double size = r->fontSize();
    bool fits = r->fitsInWidth(text, width);
    for (int step = 1; !fits && step <= 3; ++step) {
        r->setFontSize(size - step);
        fits = r->fitsInWidth(text, width);
    }
    if (!fits)
        r->setFontSize(text.trimmed().contains(QLatin1Char(' ')) ? size - 1 : size - 3);
    // What still does not fit is cut a blank short of the cell's edge, never
    // run into the next cell.
    r->printTab(fits ? text : r->cutToWidth(text, width - r->textWidth(QStringLiteral(" "))));
    r->setFontSize(size);
}

void ReportFitText(const QString &text)
{
    ReportCanvas *r = CurrentReport;
    if (!r)
        return;
    const int cell = r->tabCursor();
    if (cell < 0 || cell >= r->tabs().size()) {
        r->printTab(text);
        return;
    }
    const ReportTab &t = r->tabs()[cell];
    FitTextToWidth(text, t.width - 2 * t.margin);
}

void PrintElidedCell(ReportCanvas &r, const QString &text)
{
    const int cell = r.tabCursor();
    if (cell < 0 || cell >= r.tabs().size()) {
        r.printTab(text);
        return;
    }
    const ReportTab &t = r.tabs()[cell];
    // A left-aligned text after a right-aligned cell starts a blank in, as a
    // report's texts after a number do: the number ends at the shared edge.
    QString shown = text;
    if (t.justify == ReportJustify::Left && cell > 0 && r.tabs()[cell - 1].justify == ReportJustify::Right
        && !shown.isEmpty() && !shown.startsWith(QLatin1Char(' ')))
        shown.prepend(QLatin1Char(' '));
    const double blank = r.textWidth(QStringLiteral(" "));
    const double room = t.width - 2 * t.margin - (t.justify == ReportJustify::Center ? 2 : 1) * blank;
    r.printTab(room > 0 ? r.cutToWidth(shown, room) : QString());
}

void ReportElideText(const QString &text)
{
    if (CurrentReport)
        PrintElidedCell(*CurrentReport, text);
}
