#include "common/ReportCellFitting.h"

#include "platform/ReportCanvas.h"
#include "platform/TextFit.h"

#include <algorithm>
#include <optional>
#include <vector>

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

// The usable width of a tab cell (its width less its margins), less a blank
// when its text is to keep apart from its neighbours (a blank at each edge
// for a centred cell); none past the last cell.
std::optional<double> CellRoom(const ReportCanvas &r, int cell, bool apart)
{
    if (cell < 0 || cell >= r.tabs().size())
        return std::nullopt;
    const ReportTab &t = r.tabs()[cell];
    const double gap = apart ? (t.justify == ReportJustify::Center ? 2 : 1) * r.textWidth(QStringLiteral(" ")) : 0;
    return t.width - 2 * t.margin - gap;
}

std::optional<double> NextCellRoom(const ReportCanvas &r, bool apart)
{
    return CellRoom(r, r.tabCursor(), apart);
}

// A left-aligned cell after a right-aligned one: its text starts a blank in,
// as a report's texts after a number do (the number ends at the shared edge).
bool AfterRightAligned(const ReportCanvas &r, int cell)
{
    return cell > 0 && cell < r.tabs().size() && r.tabs()[cell].justify == ReportJustify::Left
           && r.tabs()[cell - 1].justify == ReportJustify::Right;
}

bool AfterRightAligned(const ReportCanvas &r)
{
    return AfterRightAligned(r, r.tabCursor());
}

// A code or value without its leading blanks, and how far in a left-aligned
// one starts in its cell: a blank after a right-aligned cell, or where the
// text asked for it with a leading blank.
QString ValueCore(const ReportCanvas &r, int cell, const QString &text, double *lead)
{
    QString core = text;
    while (core.startsWith(QLatin1Char(' ')))
        core.remove(0, 1);
    *lead = r.tabs()[cell].justify == ReportJustify::Left && (AfterRightAligned(r, cell) || core.size() < text.size())
                ? r.textWidth(QStringLiteral(" "))
                : 0;
    return core;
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
    double lead = 0;
    const QString core = ValueCore(r, r.tabCursor(), text, &lead);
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

void PrintTotalsCells(ReportCanvas &r, const QStringList &texts, double labelEnd)
{
    const int first = r.tabCursor();
    const int n = int(texts.size());
    const QVector<ReportTab> &tabs = r.tabs();
    const double size = r.fontSize();
    const double smallest = SmallestFittedSize(size);
    const double blank = r.textWidth(QStringLiteral(" "));
    const auto tabOf = [&](int i) { return first + i; };
    const auto inTable = [&](int i) { return tabOf(i) >= 0 && tabOf(i) < tabs.size(); };

    // Cells no widened total may take: those that print a total, those
    // under the row's label, and those a widened total took before.
    QVector<bool> taken(n);
    for (int i = 0; i < n; ++i)
        taken[i] = !inTable(i) || !texts[i].trimmed().isEmpty() || tabs[tabOf(i)].left < labelEnd - 1e-9;

    struct Widened {
        QString text;
        double x = 0, size = 0;
    };
    std::vector<std::optional<Widened>> widened(n);
    for (int i = 0; i < n; ++i) {
        if (!inTable(i) || texts[i].trimmed().isEmpty())
            continue;
        const int cell = tabOf(i);
        const ReportTab &t = tabs[cell];
        double lead = 0;
        const QString core = ValueCore(r, cell, texts[i], &lead);
        const bool fitsOwn = ShrinkToFit(r, core, *CellRoom(r, cell, true) - lead, 3, smallest);
        r.setFontSize(size);
        if (fitsOwn)
            continue;
        // The free cells on the side the text grows toward; a blank of the
        // row's font kept to the text beyond them (the label's, a total's).
        std::optional<Widened> w;
        if (t.justify == ReportJustify::Right) {
            int from = i;
            while (from > 0 && !taken[from - 1])
                --from;
            const double right = t.left + t.width - t.margin;
            if (from < i && ShrinkToFit(r, core, right - tabs[tabOf(from)].left - blank, 3, smallest)) {
                w = Widened{core, right - r.textWidth(core), r.fontSize()};
                for (int k = from; k < i; ++k)
                    taken[k] = taken[k] || tabs[tabOf(k)].left + tabs[tabOf(k)].width > w->x;
            }
        } else {
            int to = i;
            while (to + 1 < n && !taken[to + 1])
                ++to;
            const double start = t.left + t.margin + (t.justify == ReportJustify::Center ? blank : lead);
            const ReportTab &last = tabs[tabOf(to)];
            if (to > i && ShrinkToFit(r, core, last.left + last.width - blank - start, 3, smallest)) {
                w = Widened{core, start, r.fontSize()};
                const double end = start + r.textWidth(core);
                for (int k = i + 1; k <= to; ++k)
                    taken[k] = taken[k] || tabs[tabOf(k)].left < end;
            }
        }
        r.setFontSize(size);
        widened[i] = w;
    }

    for (int i = 0; i < n; ++i) {
        if (!widened[i]) {
            PrintFittedCell(r, texts[i], ReportCellFit::Value);
            continue;
        }
        r.setFontSize(widened[i]->size);
        r.printTabAt(widened[i]->text, widened[i]->x);
        r.setFontSize(size);
    }
}
