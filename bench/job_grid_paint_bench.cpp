// The schedule grid with 20,000 jobs painted offscreen: every painting rule
// installed (styles, display texts, drawn number and hour cells, group rows,
// footer colours) against the same view with the view's default hooks.
// The *VsDefault cases time both views in one loop and report the ratio.
#include "BenchMain.h"
#include "BenchTiming.h"
#include "grid/JobGridPaint.h"
#include "tests/support/TwentyThousandJobs.h"

#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Number of job rows written into the schedule file. The two VsDefault cases also report it as
// their "rows" counter.
constexpr int kJobs = 20000;

// Members are built in order: the temporary folder exists before the connection opens a file in
// it, and the connection is open before the dataset uses it. Destruction runs in reverse, so the
// dataset goes first and the folder last.
struct Schedule {
    QTemporaryDir dir;
    Connection conn;
    Dataset dataset;
    Schedule()
    {
        ConnectionSettings s;
        s.filePath = dir.path() + QStringLiteral("/job.qsd");
        conn.open(s);
        schedule_fixture::WriteJobSchedule(conn, kJobs);
        dataset.setConnection(&conn);
        // Rows come sorted by delivery date, then priority, then ID, so both grids show them in
        // the same order.
        dataset.setSql(QStringLiteral("SELECT * FROM JobHeader ORDER BY PlannedDlvDate, Priority, ID"));
        dataset.open();
    }
};

std::unique_ptr<Schedule> g_schedule;

// Builds the schedule on first use. Both grid fixtures then share this single dataset.
Schedule &TheSchedule()
{
    if (!g_schedule)
        g_schedule = std::make_unique<Schedule>();
    return *g_schedule;
}

// One grid view with its models. The view is declared after the layout, table and group models and
// before the grid, so it is destroyed after the grid and before the models it points at.
struct GridFixture {
    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    std::unique_ptr<BandedGridView> view = std::make_unique<BandedGridView>();
    std::unique_ptr<TJobGrid> grid;
    // Its address goes to the painter's environment as RecordRulesRunning. It stays false
    // throughout.
    bool running = false;
    JobGridState state;
    JobGridPaintEnv env;
    std::shared_ptr<JobGridPainter> painter;
    // Same size as the view, so render() fills the whole image.
    QImage image{1500, 800, QImage::Format_ARGB32_Premultiplied};

    // With rules false, env and painter stay empty and the view paints with its default hooks. The
    // group model wraps the table before the view gets it. The grid is built before the dataset is
    // attached.
    explicit GridFixture(bool rules)
    {
        groups.setSourceModel(&table);
        view->setModel(&groups);
        grid = std::make_unique<TJobGrid>(layout, table, groups, view.get());
        table.setDataset(&TheSchedule().dataset);
        // Every column flag is switched on before the layout is applied, so both fixtures get the
        // same full set of columns.
        state.view.ShowPieces = state.view.ShowToDo = state.view.ShowDone = true;
        state.view.ShowTruckColorCode = state.view.ShowMaxScrapPercent = state.view.ShowPlannedDlvDate = true;
        state.view.ShowEfficiency = state.view.ShowEfficiencyDetail = true;
        grid->ApplyModeLayout(state);
        grid->ApplyView(state);
        grid->ApplyDateBasis(state);
        grid->SetShowGrandTotals(true);
        if (rules) {
            env.RecordRulesRunning = &running;
            env.view = &state.view;
            env.BundlingAllowed = true;
            // A single driver colour entry, so colour lookups have one prefix to match.
            env.DriverColours = {{QStringLiteral("AB:"), 0x00FF00}};
            // Both callbacks do nothing, so calls made while painting have no effect outside the
            // view.
            env.showLegend = [](const QString &) {};
            env.post = [](unsigned, int) {};
            painter = InstallJobGridPaint(*grid, env);
        }
        // Showing, expanding every group and draining the event queue here settles layout work
        // before any timing starts.
        view->resize(1500, 800);
        view->show();
        view->expandAll();
        QApplication::processEvents();
    }
};

// One fixture per mode, built once and reused by every benchmark.
std::unique_ptr<GridFixture> g_plain, g_painted;

GridFixture &Fixture(bool rules)
{
    // Chooses the slot by mode and builds the fixture if it is still empty.
    auto &f = rules ? g_painted : g_plain;
    if (!f)
        f = std::make_unique<GridFixture>(rules);
    return *f;
}

void BM_PaintMiddle(benchmark::State &state)
{
    // Arg 0 gives the view with default hooks; any other value gives the view with every rule
    // installed.
    GridFixture &f = Fixture(state.range(0) != 0);
    QScrollBar *vs = f.view->verticalScrollBar();
    // Half of the scrollbar maximum puts the painted rows in the middle of the 20,000 rather than
    // at the top.
    vs->setValue(vs->maximum() / 2);
    for (auto _ : state) {
        f.view->render(&f.image);
        benchmark::DoNotOptimize(f.image.constBits());
    }
    state.SetLabel(state.range(0) ? "every rule" : "default hooks");
    state.counters["visibleRows"] = f.view->visibleRowCount();
}

void BM_ScrollStepAndPaint(benchmark::State &state)
{
    GridFixture &f = Fixture(state.range(0) != 0);
    QScrollBar *vs = f.view->verticalScrollBar();
    const int middle = vs->maximum() / 2;
    int i = 0;
    for (auto _ : state) {
        // The scroll position alternates. When i is 1 it goes to middle plus one single step, when
        // i is 2 back to middle, and so on. Each iteration therefore repaints a moved viewport.
        vs->setValue(middle + ((++i % 2) ? vs->singleStep() : 0));
        // Only the viewport is rendered, not the headers or scrollbars around it.
        f.view->viewport()->render(&f.image);
        benchmark::DoNotOptimize(f.image.constBits());
    }
    state.SetLabel(state.range(0) ? "every rule" : "default hooks");
}

void BM_PaintVsDefault(benchmark::State &state)
{
    GridFixture &plain = Fixture(false), &ruled = Fixture(true);
    for (GridFixture *f : {&plain, &ruled})
        f->view->verticalScrollBar()->setValue(f->view->verticalScrollBar()->maximum() / 2);
    double rules = 0, bare = 0;
    for (auto _ : state) {
        // The plain view is timed first in each iteration, then the ruled one. Each total collects
        // seconds over all iterations.
        bare += Seconds([&] { plain.view->render(&plain.image); });
        rules += Seconds([&] { ruled.view->render(&ruled.image); });
    }
    ReportRatio(state, "rules_s", rules, "default_s", bare);
    state.counters["rows"] = kJobs;
    state.counters["columns"] = ruled.groups.columnCount();
}

void BM_ScrollStepVsDefault(benchmark::State &state)
{
    GridFixture &plain = Fixture(false), &ruled = Fixture(true);
    double rules = 0, bare = 0;
    int i = 0;
    // The lambda reads i by reference. i is incremented once per iteration before both calls, so
    // in a given iteration both views scroll to the same position.
    auto step = [&i](GridFixture &f) {
        QScrollBar *vs = f.view->verticalScrollBar();
        vs->setValue(vs->maximum() / 2 + ((i % 2) ? vs->singleStep() : 0));
        f.view->viewport()->render(&f.image);
    };
    for (auto _ : state) {
        ++i;
        bare += Seconds([&] { step(plain); });
        rules += Seconds([&] { step(ruled); });
    }
    ReportRatio(state, "rules_s", rules, "default_s", bare);
    state.counters["rows"] = kJobs;
    state.counters["columns"] = ruled.groups.columnCount();
}

BENCHMARK(BM_PaintVsDefault)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ScrollStepVsDefault)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PaintMiddle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStepAndPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}   // namespace

int main(int argc, char **argv)
{
    return RunWidgetBenchmarks(
        argc, argv,
        [] {
            Fixture(false);   // build the data and both views before timing
            Fixture(true);
        },
        // Views and data go before the application does.
        [] {
            // Both fixtures are reset before the schedule, because each table model holds a
            // pointer to the schedule's dataset.
            g_plain.reset();
            g_painted.reset();
            g_schedule.reset();
        });
}
