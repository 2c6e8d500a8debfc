// The banded grid view over the demo's grouped orders (weeks, days, footers,
// two rows of cells, style and draw hooks), painted offscreen into an image:
// the whole view scrolled to the end, one scroll step, and one cell's edit
// through the view followed by the repaint. 2,000 and 20,000 rows: painting
// and a scroll step should cost the same for both.
#include "bench/BenchMain.h"
#include "tools/grid-demo/GridDemoSetup.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

struct ViewFixture {
    GridDemoData data;
    GridDemoGrouped demo;
    QImage image;
    explicit ViewFixture(int rows) : data(rows), demo(data.dataset), image(1000, 600, QImage::Format_ARGB32_Premultiplied)
    {
        demo.view->resize(1000, 600);
        demo.view->show();
        QApplication::processEvents();
    }
    BandedGridView &view() { return *demo.view; }
};

// Views and data are let go at the end of main, before the application: a
// widget destroyed after it (as a function's static would be) crashes.
std::map<int, std::unique_ptr<ViewFixture>> g_fixtures;

ViewFixture &Fixture(int rows)
{
    auto &f = g_fixtures[rows];
    if (!f)
        f = std::make_unique<ViewFixture>(rows);
    return *f;
}

void BM_PaintScrolledToEnd(benchmark::State &state)
{
    ViewFixture &f = Fixture(int(state.range(0)));
    QScrollBar *vs = f.view().verticalScrollBar();
    vs->setValue(vs->maximum());
    for (auto _ : state) {
        f.view().render(&f.image);
        benchmark::DoNotOptimize(f.image.constBits());
    }
    state.counters["visibleRows"] = f.view().visibleRowCount();
}

void BM_ScrollStepAndPaint(benchmark::State &state)
{
    ViewFixture &f = Fixture(int(state.range(0)));
    QScrollBar *vs = f.view().verticalScrollBar();
    const int middle = vs->maximum() / 2;
    vs->setValue(middle);
    int i = 0;
    for (auto _ : state) {
        vs->setValue(middle + ((++i % 2) ? vs->singleStep() : 0));
        f.view().viewport()->render(&f.image);
        benchmark::DoNotOptimize(f.image.constBits());
    }
}

void BM_EditOneCellAndRepaint(benchmark::State &state)
{
    ViewFixture &f = Fixture(int(state.range(0)));
    BandedGridView &v = f.view();
    QScrollBar *vs = v.verticalScrollBar();
    vs->setValue(vs->maximum() / 2);
    int row = v.topVisibleRow();
    while (v.rowKind(row) != GridRowKind::Record)
        ++row;
    v.setFocusedVisibleRow(row);
    v.setFocusedColumn(f.demo.col.qty);
    int i = 0;
    for (auto _ : state) {
        v.startEditing(QString::number(++i % 100));
        v.commitEditing();
        v.viewport()->render(&f.image);
        benchmark::DoNotOptimize(f.image.constBits());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    f.data.dataset.cancel();
}

BENCHMARK(BM_PaintScrolledToEnd)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStepAndPaint)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditOneCellAndRepaint)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}   // namespace

int main(int argc, char **argv)
{
    return RunWidgetBenchmarks(
        argc, argv,
        [] {
            Fixture(2000);   // build the data before timing
            Fixture(20000);
        },
        [] { g_fixtures.clear(); });
}
