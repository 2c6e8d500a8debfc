// A 100-page tabular report written to a PDF by the report canvas (tab cells
// aligned by measured widths, header and footer events on every page),
// against a plain QPdfWriter loop drawing the same texts at fixed places.
// Both give their time per page.
#include "bench/BenchMain.h"
#include "platform/ReportCanvas.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// 100 pages of 40 rows and 8 columns: 32,000 cells per run.
constexpr int kPages = 100;
constexpr int kRowsPerPage = 40;
constexpr int kColumns = 8;

// Both benchmarks draw these texts. Column 0 gives "Job n"; otherwise the value is row × 37 +
// column × 1000, so row 2, column 3 gives 3074.
QString Cell(int row, int column)
{
    return column == 0 ? QStringLiteral("Job %1").arg(row) : QString::number(row * 37 + column * 1000);
}

void BM_CanvasTableToPdf(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/canvas.pdf";
    ReportCanvas canvas;
    canvas.setPageSize(11, 8.5);
    canvas.setLandscape(true);
    canvas.setMargins(0.25, 0.25, 0.375, 0.4);
    // Runs at the start of each page. The header changes the font, so the body font and tabs are
    // saved in slot 1 for onPrint to restore on every row.
    canvas.onPrintHeader = [](ReportCanvas &c) {
        c.setFont("Arial", 14);
        c.setBold(true);
        c.print("Tabular report");
        c.newLine();
        c.setFont("Arial", 8);
        c.clearTabs();
        c.addTab(2);
        for (int i = 1; i < kColumns; ++i)
            c.addTab(1, ReportJustify::Right, 0.05);
        c.saveTabs(1);
        c.saveFont(1);
    };
    canvas.onPrintFooter = [](ReportCanvas &c) {
        c.setFont("Arial", 6);
        c.printFooter("Page " + QString::number(c.pageNumber()), ReportJustify::Left);
        c.printFooter("Tarnwick", ReportJustify::Right);
    };
    canvas.onPrint = [](ReportCanvas &c) {
        for (int row = 0; row < kPages * kRowsPerPage; ++row) {
            // A new page starts every 40 rows, never before the first row. For example, row 40
            // starts page 2.
            if (row > 0 && row % kRowsPerPage == 0)
                c.newPage();
            c.restoreFont(1);
            c.restoreTabs(1);
            for (int col = 0; col < kColumns; ++col)
                c.printTab(Cell(row, col));
            c.newLine();
            c.moveDown(0.05);
        }
    };
    for (auto _ : state) {
        canvas.runToPdf(file);
        benchmark::DoNotOptimize(canvas.pageCount());
    }
    state.SetItemsProcessed(state.iterations() * kPages);
    // kIsRate with kInvert gives seconds per page.
    state.counters["per_page"] =
        benchmark::Counter(double(state.iterations() * kPages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainPdfWriterLoop(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/plain.pdf";
    for (auto _ : state) {
        // A new writer each iteration, so every pass writes a fresh file.
        QPdfWriter writer(file);
        writer.setResolution(1200);
        // Zero margins, so every drawText position includes its own 0.25-inch offset.
        writer.setPageLayout(QPageLayout(QPageSize(QSizeF(8.5, 11), QPageSize::Inch), QPageLayout::Landscape,
                                         QMarginsF(0, 0, 0, 0)));
        QPainter p(&writer);
        // Matches the writer's resolution, so a position in inches times dpi gives device units.
        const double dpi = 1200;
        QFont title("Liberation Sans");
        title.setPointSizeF(14);
        title.setBold(true);
        QFont body("Liberation Sans");
        body.setPointSizeF(8);
        QFont foot("Liberation Sans");
        foot.setPointSizeF(6);
        for (int page = 0; page < kPages; ++page) {
            if (page > 0)
                writer.newPage();
            p.setFont(title);
            p.drawText(QPointF(0.25 * dpi, 0.475 * dpi), "Tabular report");
            p.setFont(body);
            double y = 0.575;
            for (int r = 0; r < kRowsPerPage; ++r) {
                const int row = page * kRowsPerPage + r;
                for (int col = 0; col < kColumns; ++col)
                    p.drawText(QPointF((0.25 + (col == 0 ? 0 : 1 + col)) * dpi, y * dpi), Cell(row, col));
                y += 0.15;
            }
            p.setFont(foot);
            p.drawText(QPointF(0.25 * dpi, 8.1 * dpi), "Page " + QString::number(page + 1));
            p.drawText(QPointF(10 * dpi, 8.1 * dpi), "Tarnwick");
        }
        // Ends painting so the document is finished before the writer is destroyed.
        p.end();
    }
    state.SetItemsProcessed(state.iterations() * kPages);
    state.counters["per_page"] =
        benchmark::Counter(double(state.iterations() * kPages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_CanvasTableToPdf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainPdfWriterLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv) { return RunWidgetBenchmarks(argc, argv); }
