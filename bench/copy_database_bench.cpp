// Copies of a 20,000-job schedule (with its labor tally and scrap rows)
// through CopyDatabaseFile, checked as a backup is: to a new target, and in
// place over an older copy; each against cp of the same file followed by an
// fsync of the copy (the copy flushes its file too), the ratio taken to that.
// A writer on the source meanwhile measures the longest time the copy's read
// lock refused its writes in each copy (other users cannot write and their
// window waits); the counters give the first copy's apart (the first of the
// process when the case runs first: memory the process takes anew), and the
// 95th percentile and the longest of the later copies'. The longest stretch
// with no write at all, which also counts a commit waiting for the disk, is
// given beside it, and the same stretch while cp + fsync runs.
#include "bench/BenchFiles.h"
#include "bench/BenchTiming.h"
#include "bench/BlockedWriter.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/SchemaDdl.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/db/Connection.h"
#include "platform/HeapThresholds.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kJobs = 20000;
constexpr int kTallyPerJob = 8;
constexpr int kScrapPerJob = 3;

QTemporaryDir &Dir()
{
    static QTemporaryDir dir;
    return dir;
}

QString Source()
{
    const QString path = Dir().path() + QStringLiteral("/job.qsd");
    return MadeScheduleFile(path, kCurrentSchemaVersion, [&](Connection &c) {
        c.execute("INSERT INTO system (Version, VersionReSynch) VALUES (?, 0)", {kScheduleTemplateVersion});
        for (int i = 0; i < kJobs; ++i) {
            const QString job = QStringLiteral("J%1").arg(i);
            c.execute("INSERT INTO JobHeader (JobNumber, \"project name\", CompanyName, JobID, SplitLevel, Priority, "
                      "PlannedDlvDate, Truck, LinePieces, LineDone, WeldedPieces, FabHours, Notes, Warehouse) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {QString::number(100000 + i), QStringLiteral("Project %1 tower %2").arg(i % 5000).arg(i % 7),
                       QStringLiteral("Mechanical Contractor %1").arg(i % 300), job, 1, i % 40 + 1,
                       QStringLiteral("2025-%1-10 00:00:00.000").arg(i % 12 + 1, 2, 10, QChar('0')),
                       QStringLiteral("T1"), i % 40, i % 7, i % 30, 0.5 * (i % 61),
                       QStringLiteral("Call before delivery, dock %1").arg(i % 9), QStringLiteral("0101")});
            for (int t = 0; t < kTallyPerJob; ++t)
                c.execute(
                    "INSERT INTO LaborTally (JobID, SectionID, ListNo, Abbr, \"desc\", Finish, Size1, Size2, Qty, "
                    "PiecePerHour, Hrs, Warehouse) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {job, t + 1, QStringLiteral("L%1").arg(t), QStringLiteral("TEE"),
                     QStringLiteral("Tee reducing grooved %1 x %2").arg(t + 1).arg(t + 2), QStringLiteral("BLK"),
                     QStringLiteral("2"), QStringLiteral("1.5"), t * 3 + 1, 4.5, 0.25 * t, QStringLiteral("0101")});
            for (int k = 0; k < kScrapPerJob; ++k)
                c.execute("INSERT INTO Scrap (JobID, Abbr, SizeP, Finish, \"desc\", Kind, Type, ListNo, Pieces, "
                          "TotalPipeInches, Lengths, ScrapFt, ScrapPercent, PipeMaxLen, Line, MainWeld, Warehouse) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                          {job, QStringLiteral("PIPE"), QStringLiteral("4"), QStringLiteral("BLK"),
                           QStringLiteral("Pipe schedule 10 black"), QStringLiteral("Pipe"), QStringLiteral("Line"),
                           QStringLiteral("S%1").arg(k), 12 + k, 2400.5 + k, 10, 4 + k, 3 + k, 252.0, 1, 0,
                           QStringLiteral("0101")});
        }
    });
}

double CpSeconds(const QString &from, const QString &to)
{
    return Seconds([&] { QProcess::execute(QStringLiteral("cp"), {from, to}); });
}

// cp, then the copy flushed to disk.
double CpFsyncSeconds(const QString &from, const QString &to)
{
    return Seconds([&] {
        QProcess::execute(QStringLiteral("cp"), {from, to});
        const int fd = ::open(QFile::encodeName(to).constData(), O_RDWR);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    });
}

// What a writer on the source met while a copy ran: the longest stretch its
// writes were refused by the copy's lock, and the longest with no write at all
// (which counts a commit waiting for the disk the copy is flushing).
struct WriterGaps {
    std::vector<double> locked, noWrite;
    void add(BlockedWriter &w)
    {
        noWrite.push_back(w.stop());
        locked.push_back(w.lockedOut());
    }
};

// A writer on the source while `cp` + `fsync` of it runs: the baseline's own
// stretch with no write.
double CpFsyncWriteGap(const QString &from, const QString &to)
{
    QFile::remove(to);
    BlockedWriter writer(from);
    CpFsyncSeconds(from, to);
    return writer.stop();
}

void Report(benchmark::State &state, double copy, double cp, double cpFsync, const WriterGaps &gaps,
            double cpFsyncGap)
{
    ReportRatio(state, "copy_s", copy, "cp_fsync_s", cpFsync);
    state.counters["cp_s"] = cp / double(state.iterations());
    state.counters["ratio_to_cp"] = cp > 0 ? copy / cp : 0;
    std::vector<double> locks = gaps.locked;
    if (!gaps.noWrite.empty()) {
        state.counters["first_write_gap_s"] = gaps.noWrite.front();
        state.counters["write_gap_max_s"] = *std::max_element(gaps.noWrite.begin(), gaps.noWrite.end());
    }
    state.counters["cp_fsync_write_gap_s"] = cpFsyncGap;
    if (!locks.empty()) {
        state.counters["first_source_lock_s"] = locks.front();
        locks.erase(locks.begin());
    }
    std::sort(locks.begin(), locks.end());
    if (!locks.empty()) {
        // The nearest rank.
        const size_t rank = size_t(std::ceil(0.95 * double(locks.size())));
        state.counters["source_lock_p95_s"] = locks[std::max<size_t>(rank, 1) - 1];
        state.counters["source_lock_max_s"] = locks.back();
    }
    state.counters["bytes"] = double(QFile(Source()).size());
}

void BM_CopyToNewTarget(benchmark::State &state)
{
    const QString source = Source();
    const QString target = Dir().path() + QStringLiteral("/Backup/20240131_job.qsd");
    QDir().mkpath(Dir().path() + QStringLiteral("/Backup"));
    double copy = 0, cp = 0, cpFsync = 0;
    WriterGaps gaps;
    for (auto _ : state) {
        QFile::remove(target);
        BlockedWriter writer(source);
        copy += Seconds([&] {
            if (!CopyDatabaseFile(source, target, DatabaseCopyKind::ToName, true))
                state.SkipWithError("the copy failed");
        });
        gaps.add(writer);
        QFile::remove(target);
        cp += CpSeconds(source, target);
        QFile::remove(target);
        cpFsync += CpFsyncSeconds(source, target);
    }
    Report(state, copy, cp, cpFsync, gaps, CpFsyncWriteGap(source, target));
}

void BM_CopyInPlaceOverOlderCopy(benchmark::State &state)
{
    const QString source = Source();
    const QString target = Dir().path() + QStringLiteral("/Backup/older_job.qsd");
    const QString cpTarget = Dir().path() + QStringLiteral("/Backup/cp_job.qsd");
    QDir().mkpath(Dir().path() + QStringLiteral("/Backup"));
    double copy = 0, cp = 0, cpFsync = 0;
    WriterGaps gaps;
    for (auto _ : state) {
        state.PauseTiming();
        // An older copy: the same file with a month of changes.
        QFile::remove(target);
        QFile::copy(source, target);
        {
            Connection c;
            c.open(FileSettings(target));
            c.execute("DELETE FROM LaborTally WHERE ID % 5 = 0");
            c.execute("UPDATE JobHeader SET Notes = 'older' WHERE ID % 3 = 0");
        }
        QFile::remove(cpTarget);
        QFile::copy(target, cpTarget);
        state.ResumeTiming();
        BlockedWriter writer(source);
        copy += Seconds([&] {
            if (!CopyDatabaseFile(source, target, DatabaseCopyKind::OverSchedule, true))
                state.SkipWithError("the copy failed");
        });
        gaps.add(writer);
        cp += CpSeconds(source, cpTarget);
        cpFsync += CpFsyncSeconds(source, cpTarget);
    }
    Report(state, copy, cp, cpFsync, gaps, CpFsyncWriteGap(source, cpTarget));
}

BENCHMARK(BM_CopyToNewTarget)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CopyInPlaceOverOlderCopy)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    SetProgramHeapThresholds();   // as the program sets its heap at its start
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
