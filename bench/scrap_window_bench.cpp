// The pipe scrap window on a branch file of 50,000 Scrap rows of 5,000 jobs:
// opening it (the query and the roll-up), once with maxima to change and once
// with none, and switching to Summary; each against the plain SELECT of the
// same rows (the window's columns, date range and order) stepped through.
// The counters give both times, their ratio and the rows.
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "reports/ScrapFrm.h"

#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include "bench/BenchTiming.h"
#include "platform/HeapThresholds.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

// Fills one SQLite schedule file with kJobs jobs of kRowsPerJob Scrap rows each, then times
// TfrmScrap against a hand-written SELECT of the same join. Opening runs FormShow on a new window
// each iteration. The jobs' MaxPipeScrapPercent is either reset to 0 first or left as it is.
// BM_SwitchToSummary times only the Summary click on a window that is already shown. Each
// iteration compares the window's record count with the plain read's row count and fails the run
// if they differ. Plain reads, window creation and teardown run with benchmark timing paused, but
// the plain reads are timed on their own with Seconds.
constexpr int kJobs = 5000;
constexpr int kRowsPerJob = 10;
// Every job's planned date falls in December 2026, inside this range, so the date filter keeps all
// 50,000 Scrap rows.
const QDate kFrom(2026, 11, 1), kTo(2027, 1, 31);

// Message boxes get IDNO, input boxes return false, and progress is ignored, so the window never
// waits on a user.
class QuietPrompter : public Prompter {
public:
    int messageBox(const PromptRequest &) override { return IDNO; }
    bool inputBox(const QString &, const QString &, QString &, bool) override { return false; }
    void progressStatus(int, const QString &) override {}
};

struct World {
    QTemporaryDir dir;
    QuietPrompter prompter;
    Connection conn;

    World()
    {
        // Installed before any window exists, so every prompt the window raises goes through the
        // quiet prompter.
        SetPrompter(&prompter);
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        ProgramFolder = dir.path() + '/';
        const QString file = dir.path() + "/job.qsd";
        CreateScheduleFile(file);
        ConnectionSettings s;
        s.filePath = file;
        conn.open(s);
        TransactionGuard tx(conn);
        for (int j = 0; j < kJobs; ++j) {
            // For j=42 this gives JOB-00042, planned for 2026-12-15 (day 1 + 42 % 28).
            const QString job = QStringLiteral("JOB-%1").arg(j, 5, 10, QLatin1Char('0'));
            conn.execute("INSERT INTO JobHeader (JobID, PlannedDlvDate, \"project name\", CompanyName, "
                         "MaxPipeScrapPercent) VALUES (?, ?, ?, ?, 0)",
                         {job, QDate(2026, 12, 1 + j % 28).toString("yyyy-MM-dd") + " 00:00:00.000",
                          "Project " + job, "Acme"});
            for (int r = 0; r < kRowsPerJob; ++r)
                conn.execute("INSERT INTO Scrap (JobID, Finish, Abbr, SizeP, Pieces, TotalPipeInches, Lengths, "
                             "PipeMaxLen, ScrapFt, ScrapPercent, Line, MainWeld) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                             {job, r % 2 ? "BLACK" : "GALV", QStringLiteral("A%1").arg(r % 7), QString::number(r % 4 + 1),
                              r + 1, 600.0 + r, 3, r % 3 ? QVariant(21.0) : QVariant(), r % 5, (j + r) % 30,
                              r % 2, (r + 1) % 2});
        }
        tx.commit();
    }
    // Puts every job back to 0, so the next show again has maxima to change.
    void resetMaxima() { conn.execute("UPDATE JobHeader SET MaxPipeScrapPercent=0"); }

    // Makes a new, unshown window on the shared connection, with admin rights and the kFrom to kTo
    // range set in its date edits.
    std::unique_ptr<TfrmScrap> window()
    {
        auto w = std::make_unique<TfrmScrap>(nullptr);
        ScrapWindowSetup s;
        s.connection = &conn;
        s.sysAdminRights = true;
        w->setScrapSetup(s);
        w->cxDateEditFrom->setDate(kFrom);
        w->cxDateEditTo->setDate(kTo);
        return w;
    }
    // The plain reading the window is measured against: the window's own 22
    // columns of the join, its date range and its order (the Summary's or the
    // detail's), every value read. Returns the rows read.
    int plainSelect(bool summary)
    {
        const QString order = summary ? QStringLiteral(" ORDER BY Scrap.Finish, Scrap.Line, Scrap.Abbr, Scrap.SizeP")
                                      : QStringLiteral(" ORDER BY JobHeader.PlannedDlvDate, JobHeader.\"project name\", "
                                                       "Scrap.Finish, Scrap.Line, Scrap.Abbr, Scrap.SizeP");
        // Turns the delivery date into a whole day count, which is compared with the int day
        // serials of kFrom and kTo.
        const QString day = QStringLiteral("CAST(julianday(date(JobHeader.PlannedDlvDate)) - 2415018.5 AS INTEGER)");
        // The LEFT JOIN with the IS NULL branch also keeps Scrap rows that have no matching job.
        QSqlQuery q = conn.query(
            QStringLiteral("SELECT Scrap.JobID AS JobID, Scrap.Abbr, Scrap.SizeP, Scrap.Finish, Scrap.\"desc\", "
                           "Scrap.Kind, Scrap.Type, Scrap.ListNo, Scrap.ID AS ID, Scrap.Pieces, Scrap.TotalPipeInches, "
                           "Scrap.Lengths, Scrap.ScrapFt, Scrap.ScrapPercent, Scrap.PipeMaxLen, Scrap.Line, "
                           "Scrap.MainWeld, JobHeader.JobID AS HeaderJobID, JobHeader.PlannedDlvDate AS PlannedDlvDate, "
                           "JobHeader.\"project name\" AS \"project name\", JobHeader.CompanyName AS CompanyName, "
                           "JobHeader.Warehouse AS HeaderWarehouse "
                           "FROM Scrap LEFT JOIN JobHeader ON Scrap.JobID = JobHeader.JobID "
                           "WHERE (((%1 >= ?) AND (%1 <= ?)) OR JobHeader.PlannedDlvDate IS NULL)")
                    .arg(day)
                + order,
            {int(DateSerialFromQDate(kFrom)), int(DateSerialFromQDate(kTo))});
        const int columns = q.record().count();
        int n = 0;
        while (q.next()) {
            for (int c = 0; c < columns; ++c)
                benchmark::DoNotOptimize(q.value(c));
            ++n;
        }
        return n;
    }
};
// Set in main once the World is built, and cleared before it goes out of scope.
World *TheWorld = nullptr;



void Opening(benchmark::State &state, bool maximaToChange)
{
    World &w = *TheWorld;
    double window = 0, plain = 0;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The reset, the plain read and the window's construction all happen while benchmark
        // timing is paused.
        if (maximaToChange)
            w.resetMaxima();
        plain += Seconds([&] { rows = w.plainSelect(false); });
        auto frm = w.window();
        state.ResumeTiming();
        // Seconds wraps only FormShow, so window_s excludes building and destroying the window.
        window += Seconds([&] { frm->FormShow(); });
        state.PauseTiming();
        // The check runs while timing is paused, and it compares against the plain read of this
        // same iteration.
        if (frm->adsScrap->recordCount() != rows)
            state.SkipWithError("the plain query read other rows than the window");
        // The window is closed and destroyed before the next iteration builds a new one.
        frm->done(mrOk);
        frm.reset();
        state.ResumeTiming();
    }
    ReportRatio(state, "window_s", window, "plain_s", plain);
    state.counters["rows"] = rows;
}

void BM_OpenWithMaximaToChange(benchmark::State &state) { Opening(state, true); }
void BM_OpenWithNothingToChange(benchmark::State &state)
{
    TheWorld->window()->FormShow();   // the maxima are in place from here on
    Opening(state, false);
}

void BM_SwitchToSummary(benchmark::State &state)
{
    World &w = *TheWorld;
    double window = 0, plain = 0;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plain += Seconds([&] { rows = w.plainSelect(true); });
        auto frm = w.window();
        // Shown outside the timing, so only the switch is measured.
        frm->FormShow();
        state.ResumeTiming();
        window += Seconds([&] {
            // The button is checked first, and then the click handler is called directly.
            frm->rdoSummary->setChecked(true);
            frm->rdoSummaryClick();
        });
        state.PauseTiming();
        if (frm->adsScrap->recordCount() != rows)
            state.SkipWithError("the plain query read other rows than the window");
        frm->done(mrOk);
        frm.reset();
        state.ResumeTiming();
    }
    ReportRatio(state, "window_s", window, "plain_s", plain);
    state.counters["rows"] = rows;
}

} // namespace

// Benchmarks run in this order, so the run with maxima to change comes before the ones that rely
// on maxima already in place.
BENCHMARK(BM_OpenWithMaximaToChange)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenWithNothingToChange)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SwitchToSummary)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Built after QApplication and Initialize, and destroyed at the end of main while app is still
    // alive.
    World world;
    TheWorld = &world;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheWorld = nullptr;
    return 0;
}
