// The schedule grid with 20,000 jobs painted offscreen: every painting rule
// installed (styles, display texts, drawn number and hour cells, group rows,
// footer colours) against the same view with the view's default hooks.
// The *VsDefault cases time both views in one loop and report the ratio.
#include "BenchTiming.h"
#include "grid/JobGridPaint.h"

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
#include <random>

namespace {

constexpr int kJobs = 20000;

struct Schedule {
    QTemporaryDir dir;
    Connection conn;
    Dataset dataset;
    Schedule()
    {
        ConnectionSettings s;
        s.filePath = dir.path() + QStringLiteral("/job.qsd");
        conn.open(s);
        conn.execute(QStringLiteral(
            "CREATE TABLE JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobID TEXT, JobNumber TEXT, "
            "\"project name\" TEXT, CompanyName TEXT, Weight REAL, ShipVia TEXT, PlannedDlvDate DATETIME, "
            "ToBeShipped DATETIME, PlannedDlvWeek DATETIME, ShippedDate DATETIME, Flagged BOOLEAN, Color INTEGER, "
            "Done BOOLEAN, Marked BOOLEAN, SplitLevel INTEGER, BadCk TEXT, Notes TEXT, LastModifiedByLister BOOLEAN, "
            "LinePieces INTEGER, LineToDo INTEGER, LineDone INTEGER, FabCntLine INTEGER, FabLine REAL, "
            "NipplePieces INTEGER, NippleToDo INTEGER, NippleDone INTEGER, FabCntNipple INTEGER, FabNipple REAL, "
            "OutletsPieces INTEGER, OutletsToDo INTEGER, OutletsDone INTEGER, FabCntOutlets INTEGER, "
            "Priority INTEGER, TruckColorCode TEXT, Driver TEXT, MaxPipeScrapPercent REAL)"));
        std::mt19937 rng(7);
        const double first = EncodeDateSerial(2026, 11, 1);   // a Sunday
        conn.begin();
        for (int r = 0; r < kJobs; ++r) {
            const int offset = int(rng() % 56);
            const double day = first + offset;
            const double week = first + (offset / 7) * 7 + 6;
            const int pieces = int(rng() % 40);
            const int done = int(rng() % (pieces + 2)) - 1;
            conn.execute(
                QStringLiteral("INSERT INTO JobHeader (JobID, JobNumber, \"project name\", CompanyName, Weight, "
                               "ShipVia, PlannedDlvDate, ToBeShipped, PlannedDlvWeek, ShippedDate, Flagged, Color, "
                               "Done, Marked, SplitLevel, BadCk, Notes, LastModifiedByLister, LinePieces, LineToDo, "
                               "LineDone, FabCntLine, FabLine, NipplePieces, NippleToDo, NippleDone, FabCntNipple, "
                               "FabNipple, OutletsPieces, OutletsToDo, OutletsDone, FabCntOutlets, Priority, "
                               "TruckColorCode, Driver, MaxPipeScrapPercent) "
                               "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                {QStringLiteral("J-%1").arg(r), QString::number(10000 + r), QStringLiteral("Project %1").arg(r),
                 QStringLiteral("Company %1").arg(r % 50), double(rng() % 90000) / 10.0,
                 QStringLiteral("UPS"), QVariant::fromValue(TDateTime(day)), QVariant::fromValue(TDateTime(day + 1)),
                 QVariant::fromValue(TDateTime(week)),
                 r % 9 == 0 ? QVariant::fromValue(TDateTime(day + 2)) : QVariant(), r % 11 == 0 ? 1 : 0,
                 int(rng() % 0xFFFFFF), r % 13 == 0 ? 1 : 0, r % 17 == 0 ? 1 : 0, r % 7 == 0 ? 1 : 0,
                 r % 19 == 0 ? QStringLiteral("0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0") : QString(),
                 r % 5 == 0 ? QStringLiteral("note") : QString(), r % 23 == 0 ? 1 : 0, pieces, pieces - done, done,
                 int(rng() % 5000), double(rng() % 400) / 4.0, pieces, pieces - done, done, int(rng() % 5000),
                 double(rng() % 400) / 4.0, pieces, pieces - done, done, int(rng() % 5000), r % 40 + 1,
                 r % 3 == 0 ? QStringLiteral("Red") : QStringLiteral("Blue"), QStringLiteral("AB"),
                 double(rng() % 200) / 10.0});
        }
        conn.commit();
        dataset.setConnection(&conn);
        dataset.setSql(QStringLiteral("SELECT * FROM JobHeader ORDER BY PlannedDlvDate, Priority, ID"));
        dataset.open();
    }
};

std::unique_ptr<Schedule> g_schedule;

Schedule &TheSchedule()
{
    if (!g_schedule)
        g_schedule = std::make_unique<Schedule>();
    return *g_schedule;
}

struct GridFixture {
    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    std::unique_ptr<BandedGridView> view = std::make_unique<BandedGridView>();
    std::unique_ptr<TJobGrid> grid;
    bool running = false;
    JobGridState state;
    JobGridPaintEnv env;
    std::shared_ptr<JobGridPainter> painter;
    QImage image{1500, 800, QImage::Format_ARGB32_Premultiplied};

    explicit GridFixture(bool rules)
    {
        groups.setSourceModel(&table);
        view->setModel(&groups);
        grid = std::make_unique<TJobGrid>(layout, table, groups, view.get());
        table.setDataset(&TheSchedule().dataset);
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
            env.DriverColours = {{QStringLiteral("AB:"), 0x00FF00}};
            env.showLegend = [](const QString &) {};
            env.post = [](unsigned, int) {};
            painter = InstallJobGridPaint(*grid, env);
        }
        view->resize(1500, 800);
        view->show();
        view->expandAll();
        QApplication::processEvents();
    }
};

std::unique_ptr<GridFixture> g_plain, g_painted;

GridFixture &Fixture(bool rules)
{
    auto &f = rules ? g_painted : g_plain;
    if (!f)
        f = std::make_unique<GridFixture>(rules);
    return *f;
}

void BM_PaintMiddle(benchmark::State &state)
{
    GridFixture &f = Fixture(state.range(0) != 0);
    QScrollBar *vs = f.view->verticalScrollBar();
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
        vs->setValue(middle + ((++i % 2) ? vs->singleStep() : 0));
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Fixture(false);   // build the data and both views before timing
    Fixture(true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Views and data go before the application does.
    g_plain.reset();
    g_painted.reset();
    g_schedule.reset();
    return 0;
}
