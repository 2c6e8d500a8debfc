#include "common/ReportCellFitting.h"

#include "platform/ReportCanvas.h"
#include "platform/TextFit.h"

#include <algorithm>
#include <optional>

ReportCanvas *CurrentReport = nullptr;

namespace {

const QChar kEllipsis(0x2026);

// Tries the text one point smaller at a time, at most `steps` points and
// never below `smallest`, and stops at the first size at which it fits the
// width; the font is left at the last size tried. False when none fits.
bool ShrinkToFit(ReportCanvas &r, const QString &text, double width, int steps, double smallest)
{
    const double size = r.fontSize();
    if (r.fitsInWidth(text, width))
        return true;
    double last = size;
    for (int step = 1; step <= steps; ++step) {
        const double s = std::max(size - step, smallest);
        if (s >= last - 1e-9)
            break;
        r.setFontSize(s);
        last = s;
        if (r.fitsInWidth(text, width))
            return true;
    }
    return false;
}

// "#" marks filling the width in the report's current font.
QString Marks(const ReportCanvas &r, double width)
{
    return FillMarks(width, [&r](const QString &s) { return r.textWidth(s); });
}

void FitToWidth(const QString &text, double width, bool value)
{
    ReportCanvas *r = CurrentReport;
    if (!r)
        return;
    const double size = r->fontSize();
    const bool fits = ShrinkToFit(*r, text, width, 3, size - 3);
    QString shown = text;
    if (!fits && value) {
        // A value that is too wide even three points smaller is not printed
        // in part: the cell shows it does not fit.
        r->setFontSize(size);
        shown = Marks(*r, width);
    } else if (!fits) {
        r->setFontSize(text.trimmed().contains(QLatin1Char(' ')) ? size - 1 : size - 3);
        // What still does not fit is cut a blank short of the cell's edge,
        // never run into the next cell.
        shown = r->cutToWidth(text, width - r->textWidth(QStringLiteral(" ")));
    }
    r->printTab(shown);
    r->setFontSize(size);
}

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

// A left-aligned cell after a right-aligned one: its text starts a blank in,
// as a report's texts after a number do (the number ends at the shared edge).
bool AfterRightAligned(const ReportCanvas &r)
{
    const int cell = r.tabCursor();
    return cell > 0 && cell < r.tabs().size() && r.tabs()[cell].justify == ReportJustify::Left
           && r.tabs()[cell - 1].justify == ReportJustify::Right;
}

void FitNextCell(const QString &text, bool apart, bool value)
{
    ReportCanvas *r = CurrentReport;
    if (!r)
        return;
    if (const std::optional<double> room = NextCellRoom(*r, apart))
        FitToWidth(text, *room, value);
    else
        r->printTab(text);
}

} // namespace

void FitTextToWidth(const QString &text, double width)
{
    FitToWidth(text, width, false);
}

void FitValueToWidth(const QString &text, double width)
{
    FitToWidth(text, width, true);
}

void ReportFitText(const QString &text)
{
    FitNextCell(text, false, false);
}

void ReportFitTextApart(const QString &text)
{
    FitNextCell(text, true, false);
}

void ReportFitValue(const QString &text)
{
    FitNextCell(text, false, true);
}

void ReportFitValueApart(const QString &text)
{
    FitNextCell(text, true, true);
}

void PrintElidedCell(ReportCanvas &r, const QString &text)
{
    const std::optional<double> room = NextCellRoom(r, true);
    if (!room) {
        r.printTab(text);
        return;
    }
    QString shown = text;
    if (AfterRightAligned(r) && !shown.isEmpty() && !shown.startsWith(QLatin1Char(' ')))
        shown.prepend(QLatin1Char(' '));
    r.printTab(*room > 0 ? r.cutToWidth(shown, *room) : QString());
}

void ReportElideText(const QString &text)
{
    if (CurrentReport)
        PrintElidedCell(*CurrentReport, text);
}

double SmallestFittedSize(double rowSize)
{
    return rowSize * 0.75;
}

void PrintFittedCell(ReportCanvas &r, const QString &text, ReportCellFit fit)
{
    const std::optional<double> room = NextCellRoom(r, true);
    if (fit == ReportCellFit::Text || !room || text.trimmed().isEmpty()) {
        PrintElidedCell(r, text);
        return;
    }
    // The gaps are those of the row's font, whatever size the text is
    // printed in, so that a shrunk value keeps as far from its neighbours.
    const double size = r.fontSize();
    const double blank = r.textWidth(QStringLiteral(" "));
    QString core = text;
    while (core.startsWith(QLatin1Char(' ')))
        core.remove(0, 1);
    // A left-aligned one after a right-aligned cell starts a blank in.
    const double lead = r.tabs()[r.tabCursor()].justify == ReportJustify::Left
                                && (AfterRightAligned(r) || core.size() < text.size())
                            ? blank
                            : 0;
    const double width = *room - lead;

    QString shown = core;
    if (!ShrinkToFit(r, core, width, 3, SmallestFittedSize(size))) {
        if (fit == ReportCellFit::Code) {
            // Cut where the smallest size leaves it, marked as cut so that
            // the start of a code never reads as another code.
            const double w = width - r.textWidth(QString(kEllipsis));
            shown = w > 0 ? r.cutToWidth(core, w) + kEllipsis : QString();
        } else {
            r.setFontSize(size);
            shown = Marks(r, width);
        }
    }
    r.printTab(shown, lead);
    r.setFontSize(size);
}
