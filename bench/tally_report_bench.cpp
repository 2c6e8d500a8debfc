// A tally by period over one year of a large file branch (25,000 shipped jobs,
// the standard columns and the hourly totals) written to a PDF, against a
// plain QPdfWriter loop over the same query drawing every row's printed
// fields as text, in the report's row font, at the report's column widths,
// row pitch and page (`ratio`); the bare query stepped through with every
// printed field read and nothing printed gives `ratio_to_query`. Then the
// same over half the year. Each reports its time per run and the time per
// row: the cost should grow with the rows, not faster.
#include "BenchFiles.h"
#include "BenchTiming.h"

#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/HeapThresholds.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/ReportCanvas.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ReportColumns.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPages.h"
#include "reports/RunJobReport.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kJobs = 25000;

struct TallyFixture {
    QTemporaryDir dir;
    QString schedule;
    // The main grid the table goes back to after a tally.
    GridBandLayout layout;

    TallyFixture()
    {
        GridColumn job;
        job.name = "colJobNumber";
        job.field = "JobNumber";
        job.band = layout.addBand(GridBand{"Job"});
        layout.addColumn(job);
        const QString root = dir.path() + "/";
        qputenv("XDG_CONFIG_HOME", (root + "config").toUtf8());
        ProgramFolder = root + "program/";
        QDir().mkpath(ProgramFolder);
        QDir().mkpath(root + "branch/");
        schedule = root + "branch/" + kScheduleFileName;
        CreateScheduleFile(schedule);
        Connection c;
        c.open(FileSettings(schedule));
        const double first = EncodeDateSerial(2026, 1, 1);
        c.begin();
        for (int i = 0; i < kJobs; ++i) {
            const double day = first + (i * 365) / kJobs;
            c.execute("INSERT INTO JobHeader (JobID, JobNumber, \"project name\", CompanyName, PlannedDlvDate, "
                      "ShippedDate, Priority, SplitLevel, MenLine, FabLine, FabNipple, FabWelded, FabOutlets, "
                      "FabHanger, FabHours, FabEfficiency, LinePieces, LineDone, NipplePieces, HangerPieces) "
                      "VALUES (?,?,?,?,?,?,?,0,?,?,?,?,?,?,?,?,?,?,?,?)",
                      {QString("job-%1").arg(i), QString("J-%1").arg(i), QString("Project %1").arg(i),
                       QString("Company %1").arg(i % 97), QVariant::fromValue(TDateTime(day)),
                       QVariant::fromValue(TDateTime(day + 1)), i % 9 + 1, i % 4 + 1, (i % 13) * 0.25,
                       (i % 5) * 0.5, (i % 7) * 0.25, (i % 3) * 0.75, (i % 4) * 0.5, (i % 11) * 0.5 + 1,
                       0.8 + (i % 5) * 0.05, i % 50, i % 40, i % 20, i % 10});
        }
        c.commit();
        TheReportFileOpener() = [](const QString &) { return true; };
    }

    ReportContext context() const
    {
        ReportContext ctx;
        ctx.scheduleSettings.filePath = schedule;
        ctx.scheduleOpen = true;
        ctx.jobQuery.columns = "*";
        ctx.gridLayout = &layout;
        return ctx;
    }
    ReportRunChoices choices(int months) const
    {
        ReportRunChoices c;
        c.kind = ReportKind::Month;
        c.MonthColStd = true;
        c.rdoMonthDateShipped = true;
        c.period = ReportPeriod{"Bench", EncodeDateSerial(2026, 1, 1),
                                EncodeDateSerial(2026, 1, 1) + (months == 12 ? 366 : 182)};
        c.PdfName = dir.path() + "/tally";
        return c;
    }
};

std::unique_ptr<TallyFixture> g_fixture;

TallyFixture &Fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<TallyFixture>();
    return *g_fixture;
}

// The report's pages, keeping the column table they print by.
struct PrintedColumnsPages : TReportPages {
    ReportColumnTable printed;
    double rowGap = 0;
    void PrintHeader(TReportRun &run, ReportCanvas &canvas) override
    {
        printed = run.columns;
        rowGap = ReportRowGap;
        TReportPages::PrintHeader(run, canvas);
    }
};

// The report's query opened on a connection of its own to the schedule file.
void OpenReportQuery(Connection &c, Dataset &ds, const QString &schedule, const ReportQuery &q)
{
    c.open(FileSettings(schedule));
    ds.setConnection(&c);
    ds.setSql(q.sql(), q.values());
    ds.open();
}

struct TallyTimes {
    double printed = 0, stepped = 0, plainPdf = 0;
    int rows = 0;
};

// One run of the report, the bare query and the plain loop, each timed.
void RunTallyOnce(TallyFixture &f, int months, TallyTimes &t)
{
    double &printed = t.printed, &stepped = t.stepped, &plainPdf = t.plainPdf;
    int &rows = t.rows;
    {
        PrintedColumnsPages pages;
        TReportRun run;
        run.setContext(f.context());
        run.setPageEvents(&pages);
        run.defaultPrinterPage = [] { return QSizeF(8.5, 11); };
        run.CheckDefaultPrinter();
        run.OpenSchedule();
        printed += Seconds([&] { run.RunJobReport(f.choices(months)); });

        // The same query, every printed field read, nothing printed.
        const ReportQuery q = run.reportQuery();
        // The run hands the table back to the grid's columns when it ends.
        const ReportColumnTable &t = pages.printed;
        const QStringList fields = t.ColumnField;
        stepped += Seconds([&] {
            Connection c;
            Dataset ds;
            OpenReportQuery(c, ds, f.schedule, q);
            rows = ds.recordCount();
            for (ds.first(); !ds.eof(); ds.next())
                for (const QString &field : fields)
                    if (ds.hasField(field))
                        benchmark::DoNotOptimize(ds.value(field));
        });

        // The same query drawn plainly: each row's fields as their texts in
        // the report's row font, one line each, a new page when full.
        plainPdf += Seconds([&] {
            Connection c;
            Dataset ds;
            OpenReportQuery(c, ds, f.schedule, q);
            QVector<int> index;
            for (const QString &field : fields)
                index << ds.fieldIndex(field);
            QPdfWriter writer(f.dir.path() + "/plain.pdf");
            // The report's page: Letter across.
            writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape, QMarginsF()));
            writer.setResolution(1200);
            QPainter painter(&writer);
            QFont font(ResolveReportFontFamily(t.ReportFontName));
            font.setPointSizeF(t.ReportFontSize - 4);
            font.setBold(t.ReportFontBold);
            // As the report's canvas sets its fonts.
            font.setHintingPreference(QFont::PreferNoHinting);
            font.setKerning(false);
            painter.setFont(font);
            // The report's row pitch: its font's line and the gap below a row.
            const double dpi = 1200;
            const double line = QFontMetricsF(font, &writer).lineSpacing() / dpi + pages.rowGap;
            double y = 1.0;
            for (ds.first(); !ds.eof(); ds.next()) {
                double x = 0.25;
                for (int k = 0; k < index.size(); ++k) {
                    if (index[k] >= 0)
                        painter.drawText(QPointF(x * dpi, y * dpi), ds.value(index[k]).toString());
                    x += k < t.ColumnWidth.size() ? t.ColumnWidth[k] : 0.6;
                }
                y += line;
                if (y > 8.0) {
                    writer.newPage();
                    y = 1.0;
                }
            }
        });
    }
}

void BM_TallyToPdf(benchmark::State &state)
{
    TallyFixture &f = Fixture();
    TallyTimes t;
    for (auto _ : state)
        RunTallyOnce(f, int(state.range(0)), t);
    const double printed = t.printed, stepped = t.stepped, plainPdf = t.plainPdf;
    const int rows = t.rows;
    ReportRatio(state, "pdf_s", printed, "plain_pdf_s", plainPdf);
    state.counters["query_s"] = stepped / double(state.iterations());
    state.counters["ratio_to_query"] = stepped > 0 ? printed / stepped : 0;
    state.counters["rows"] = rows;
    state.counters["us_per_row"] = rows > 0 ? printed / double(state.iterations()) / rows * 1e6 : 0;
}

// Three repetitions each, reported with their best ("_min").
BENCHMARK(BM_TallyToPdf)
    ->Arg(12)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // As the program sets its heap at its start.
    SetProgramHeapThresholds();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The two lengths' repetitions interleaved unless told otherwise: a spell
    // of a slower machine then falls on both, not on one length's three.
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char *a) {
            return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
        }))
        args.push_back(interleave);
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // One untimed year first: whichever length ran first in a process paid for
    // growing its heap to the run's size, half again a row over the other
    // (the half-year too when it went first), which says nothing of the rows.
    TallyTimes warmUp;
    RunTallyOnce(Fixture(), 12, warmUp);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_fixture.reset();
    return 0;
}
