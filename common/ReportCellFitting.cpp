#include "common/ReportCellFitting.h"

#include "platform/ReportCanvas.h"

#include <optional>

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

namespace {
// The usable width of the report's next tab cell (its width less its margins),
// less a blank when its text is to keep apart from its neighbours (a blank at
// each edge for a centred cell); none past the last cell.
std::optional<double> NextCellRoom(ReportCanvas &r, bool apart)
{
    const int cell = r.tabCursor();
    if (cell < 0 || cell >= r.tabs().size())
        return std::nullopt;
    const ReportTab &t = r.tabs()[cell];
    const double gap = apart ? (t.justify == ReportJustify::Center ? 2 : 1) * r.textWidth(QStringLiteral(" ")) : 0;
    return t.width - 2 * t.margin - gap;
}

void FitNextCell(const QString &text, bool apart)
{
    ReportCanvas *r = CurrentReport;
    if (!r)
        return;
    if (const std::optional<double> room = NextCellRoom(*r, apart))
        FitTextToWidth(text, *room);
    else
        r->printTab(text);
}
} // namespace

void ReportFitText(const QString &text)
{
    FitNextCell(text, false);
}

void ReportFitTextApart(const QString &text)
{
    FitNextCell(text, true);
}

void PrintElidedCell(ReportCanvas &r, const QString &text)
{
    const std::optional<double> room = NextCellRoom(r, true);
    if (!room) {
        r.printTab(text);
        return;
    }
    const int cell = r.tabCursor();
    const ReportTab &t = r.tabs()[cell];
    // A left-aligned text after a right-aligned cell starts a blank in, as a
    // report's texts after a number do: the number ends at the shared edge.
    QString shown = text;
    if (t.justify == ReportJustify::Left && cell > 0 && r.tabs()[cell - 1].justify == ReportJustify::Right
        && !shown.isEmpty() && !shown.startsWith(QLatin1Char(' ')))
        shown.prepend(QLatin1Char(' '));
    r.printTab(*room > 0 ? r.cutToWidth(shown, *room) : QString());
}

void ReportElideText(const QString &text)
{
    if (CurrentReport)
        PrintElidedCell(*CurrentReport, text);
}
