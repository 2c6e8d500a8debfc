// A copy of the program killed at many points while it copies a schedule
// (a backup), runs the daily auto copy of a branch and writes a workbook:
// after the next run of the same work on this computer nothing it left
// (temporaries, Force.Off, journals) is still there, and every file is the
// old or the new one, whole.
#include "admin/AdminServices.h"
#include "admin/AutoCopy.h"
#include "common/MarkerFiles.h"
#include "datastore/DatabaseFileCopy.h"
#include "platform/db/Dataset.h"
#include "reports/ModXLS.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/types.h>

namespace {

constexpr int kJobs = 6000;
constexpr int kSheetRows = 2000;
const char *const kChildVariable = "TARNWICK_KILL_CHILD_ROOT";
const char *const kLiveChildVariable = "TARNWICK_KILL_LIVE_CHILD";

struct Work {
    QString root;
    QString src() const { return root + "src/"; }
    QString tgt() const { return root + "tgt/"; }
    QString backup() const { return root + "backup/"; }
    QString xls() const { return root + "xls/"; }
    QString list() const { return root + "program/" + kBranchListFileName; }
};

void MakeSource(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    auto c = OpenSqlite(path);
    c->execute("CREATE TABLE JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobNumber TEXT, Notes TEXT)");
    c->begin();
    for (int i = 0; i < kJobs; ++i)
        c->execute("INSERT INTO JobHeader (JobNumber, Notes) VALUES (?, ?)",
                   {QString::number(i), QString(300, QChar('a' + i % 26))});
    c->commit();
}

// One round of the work: a backup under a new name, the branch's auto copy,
// the workbook.
void RunRound(const Work &w, const QStringList &backupNames)
{
    for (const QString &name : backupNames)
        CopyDatabaseFile(w.src() + "job.qsd", w.backup() + name, DatabaseCopyKind::ToName, true);

    auto list = OpenSqlite(w.list());
    Dataset branches;
    branches.setConnection(list.get());
    branches.setSql("SELECT * FROM Branches ORDER BY SortOrder");
    branches.open();
    AutoCopyHooks hooks;
    hooks.adsBranches = &branches;
    AutoCopyWarehouse("0101", hooks);
    branches.close();

    TXLSmod m;
    if (m.CreateXlsWorkbook(w.xls() + "book.xls")) {
        for (int r = 0; r < kSheetRows; ++r)
            for (int c = 0; c < 6; ++c)
                m.SetXlsCell(r, c, r * 10 + c, TXLSmod::KindNumber);
        m.SaveXlsWorkbook();
    }
}

// Files of the work that are neither a finished file nor expected.
QStringList Leftovers(const Work &w)
{
    static const QRegularExpression finished(
        "^(src/(job\\.qsd|DefaultLayout\\.ini)|tgt/(0101job\\.qsd|\\d\\d-\\d\\d-\\d{4}_0101job\\.qsd|LastCopy\\.txt|"
        "DefaultLayout\\.ini)|backup/round-[01]\\.qsd|xls/book\\.xls)$");
    QStringList out;
    for (const QString &folder : {QStringLiteral("src/"), QStringLiteral("tgt/"), QStringLiteral("backup/"),
                                  QStringLiteral("xls/")})
        for (const QString &name : QDir(w.root + folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (!finished.match(folder + name).hasMatch())
                out << folder + name;
    return out;
}

// Finished files that are not whole: every schedule copy passes its check
// and holds every job; the workbook reads back with every row.
QStringList NotWhole(const Work &w)
{
    QStringList out;
    QStringList schedules{w.tgt() + "0101job.qsd"};
    for (const QString &name : QDir(w.tgt()).entryList({"?" "?-?" "?-?" "???_0101job.qsd"}, QDir::Files))
        schedules << w.tgt() + name;
    for (const QString &name : QDir(w.backup()).entryList({"*.qsd"}, QDir::Files))
        schedules << w.backup() + name;
    for (const QString &path : schedules) {
        const QString problem = ScheduleFileProblem(path);
        if (!problem.isEmpty() || OpenSqlite(path)->scalar("SELECT COUNT(*) FROM JobHeader").toInt() != kJobs)
            out << path + ": " + problem;
    }
    QProcess xlrd;
    xlrd.start("/usr/bin/python3", {"-c",   // the Debian interpreter, with python3-xlrd
                           "import sys, xlrd\n"
                           "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                           "print(s.nrows, int(s.cell_value(s.nrows - 1, 5)))\n",
                           w.xls() + "book.xls"});
    xlrd.waitForFinished(30000);
    const QString read = QString::fromUtf8(xlrd.readAllStandardOutput()).trimmed();
    if (read != QStringLiteral("%1 %2").arg(kSheetRows).arg((kSheetRows - 1) * 10 + 5))
        out << "book.xls: " + read + " " + QString::fromUtf8(xlrd.readAllStandardError());
    return out;
}

} // namespace

// The child: the work in rounds until it is killed.
TEST(KillChild, RunsTheWorkUntilKilled)
{
    const QString root = qEnvironmentVariable(kChildVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "run by KilledWork.LeavesNothingAfterTheNextRun";
    RecordingPrompter prompter;
    ProgramFolder = root + "program/";
    UsersOffWaitMs = 30;
    const Work w{root};
    for (int i = 0;; ++i) {
        // Two names in turn: at first a new file written beside and renamed,
        // then each written over in place.
        RunRound(w, {QStringLiteral("round-%1.qsd").arg(i % 2)});
        std::cout << "round " << i << std::endl;
    }
}

TEST(KilledWork, LeavesNothingAfterTheNextRun)
{
    WarehouseFixture fx;
    UsersOffWaitMs = 30;
    const Work w{fx.folders.root()};
    MakeSource(w.src() + "job.qsd");
    fx.folders.writeFile(w.src() + "DefaultLayout.ini", "[Layout]\n");
    QDir().mkpath(w.backup());
    QDir().mkpath(w.xls());
    fx.makeList({{"0101", "North", ""}});
    OpenSqlite(w.list())->execute("UPDATE Branches SET ActiveCopy = 1, FolderCopySource = ?, FolderCopyTarget = ?",
                                  {w.src(), w.tgt()});
    // The old files: one round before the kills.
    RunRound(w, {"round-0.qsd"});
    ASSERT_TRUE(Leftovers(w).isEmpty()) << Leftovers(w).join(", ").toStdString();
    ASSERT_TRUE(NotWhole(w).isEmpty()) << NotWhole(w).join(", ").toStdString();

    int kills = 0, killsLeavingSomething = 0, leftBefore = 0, leftAfter = 0, lost = 0;
    QStringList seen;
    for (int k = 0; k < 14; ++k) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVariable, w.root);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=KillChild.RunsTheWorkUntilKilled"});
        ASSERT_TRUE(child.waitForStarted());
        // Once it works, at a different point of its rounds each time.
        ASSERT_TRUE(child.waitForReadyRead(60000)) << "the child never finished a round";
        QThread::msleep(ulong(20 + (k * 97) % 700));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        ++kills;

        const QStringList before = Leftovers(w);
        leftBefore += int(before.size());
        killsLeavingSomething += before.isEmpty() ? 0 : 1;
        for (const QString &f : before)
            seen << QString(f).replace(QRegularExpression("\\d+"), "N");
        lost += int(NotWhole(w).size());   // the old or the new, whole, even before the next run

        // The next run of the same work: the same backups, the auto copy and
        // the workbook.
        RunRound(w, {"round-0.qsd", "round-1.qsd"});
        const QStringList after = Leftovers(w);
        leftAfter += int(after.size());
        EXPECT_TRUE(after.isEmpty()) << "kill " << k << ": " << after.join(", ").toStdString();
        const QStringList broken = NotWhole(w);
        lost += int(broken.size());
        EXPECT_TRUE(broken.isEmpty()) << "kill " << k << ": " << broken.join(", ").toStdString();
        // The next child's second backup is a new file again.
        QFile::remove(w.backup() + "round-1.qsd");
    }
    seen.removeDuplicates();
    std::cout << "kills " << kills << ", kills that left files " << killsLeavingSomething << " (" << leftBefore
              << " files: " << seen.join(", ").toStdString() << "), left after the next run " << leftAfter
              << ", lost or torn files " << lost << std::endl;
    RecordProperty("kills", kills);
    RecordProperty("left_before_next_run", leftBefore);
    RecordProperty("left_after_next_run", leftAfter);
    RecordProperty("lost_files", lost);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(leftAfter, 0);
    EXPECT_GT(killsLeavingSomething, 0) << "no kill landed inside the work: the test proves nothing";
}

// --- restores and compactions of the live schedule -------------------------

namespace {

// The branch's folder: its schedule, its crew file and the backup restored.
struct LiveWork {
    QString root;
    QString folder() const { return root + "branches/0101/"; }
    QString schedule() const { return folder() + kScheduleFileName; }
    QString backup() const { return root + "backup/job.qsd"; }
};

// Files in the live folder that are not the branch's own (nor the FIX copy
// an incomplete repair kept, when there is one).
QStringList LiveLeftovers(const LiveWork &w, bool fixKept = false)
{
    QStringList out;
    for (const QString &name : QDir(w.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name != kScheduleFileName && name != kCrewFileName && !(fixKept && name == QLatin1String("job.FIX")))
            out << name;
    return out;
}

void AddBulk(const QString &path, const QString &tag)
{
    auto c = OpenSqlite(path);
    c->execute("CREATE TABLE IF NOT EXISTS Bulk (ID INTEGER PRIMARY KEY, Tag TEXT, Notes TEXT)");
    c->begin();
    for (int i = 0; i < kJobs; ++i)
        c->execute("INSERT INTO Bulk (Tag, Notes) VALUES (?, ?)", {tag, QString(300, QChar('a' + i % 26))});
    c->commit();
}

} // namespace

// The child: restores of the backup over the live schedule and compactions
// of it, in turn, until it is killed.
TEST(KillChild, RestoresAndCompactsUntilKilled)
{
    const QString root = qEnvironmentVariable(kLiveChildVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "run by KilledWork.RestoreAndCompactionLeaveNothingAfterTheNextOpening";
    const LiveWork w{root};
    for (int i = 0;; ++i) {
        DatabaseCopyFailure failure;
        if (!CopyDatabaseFile(w.backup(), w.schedule(), DatabaseCopyKind::OverSchedule, true, &failure))
            std::cerr << "restore: " << failure.reason.toStdString() << std::endl;
        QString error;
        if (!CompactSqliteFileInPlace(w.schedule(), &error))
            std::cerr << "compaction: " << error.toStdString() << std::endl;
        std::cout << "round " << i << std::endl;
    }
}

// A copy killed while it restores the branch's schedule or compacts it:
// the next opening of the branch on this computer leaves nothing of it in
// the live folder, and a FIX copy kept by an incomplete repair stays.
TEST(KilledWork, RestoreAndCompactionLeaveNothingAfterTheNextOpening)
{
    WarehouseFixture fx;
    const LiveWork w{fx.folders.root()};
    const QString live = fx.makeFileBranch("0101");
    ASSERT_EQ(live, w.schedule());
    fx.makeList({{"0101", "North", live, true}});
    AddBulk(live, "old");
    QDir().mkpath(QFileInfo(w.backup()).absolutePath());
    ASSERT_TRUE(CopyDatabaseFile(live, w.backup(), DatabaseCopyKind::ToName, true));
    AddBulk(w.backup(), "backup");

    // The opening, and the user's row its load registers: a journal a
    // killed writer left before its first sync is no hot one (SQLite leaves
    // it), and goes with the first write.
    auto openBranch = [&fx] {
        auto s = fx.session();
        EXPECT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        const OpenWarehouseResult opened = s->OpenWarehouseDatabase();
        if (Connection *c = s->aconTarnwick(); c && c->isOpen()) {
            c->execute("INSERT INTO Users (UserName) VALUES (?)", {"Kill Test"});
            c->execute("DELETE FROM Users WHERE UserName = ?", {"Kill Test"});
        }
        return opened;
    };
    ASSERT_EQ(openBranch(), OpenWarehouseResult::Opened);
    ASSERT_TRUE(LiveLeftovers(w).isEmpty()) << LiveLeftovers(w).join(", ").toStdString();

    int killsLeavingSomething = 0;
    QStringList seen;
    for (int k = 0; k < 12; ++k) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kLiveChildVariable, w.root);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=KillChild.RestoresAndCompactsUntilKilled"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForReadyRead(60000)) << "the child never finished a round";
        QThread::msleep(ulong(10 + (k * 89) % 400));
        ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);

        const QStringList before = LiveLeftovers(w);
        killsLeavingSomething += before.isEmpty() ? 0 : 1;
        for (const QString &f : before)
            seen << QString(f).replace(QRegularExpression("\\d+"), "N");
        // Now and then a copy an incomplete repair kept earlier.
        const bool fixKept = k % 3 == 0;
        if (fixKept)
            ASSERT_TRUE(QFile::copy(w.backup(), w.folder() + "job.FIX"));

        EXPECT_EQ(openBranch(), OpenWarehouseResult::Opened) << "kill " << k;
        const QStringList after = LiveLeftovers(w, fixKept);
        EXPECT_TRUE(after.isEmpty()) << "kill " << k << ": " << after.join(", ").toStdString();
        EXPECT_TRUE(ScheduleFileProblem(w.schedule()).isEmpty()) << "kill " << k;
        if (fixKept)
            EXPECT_TRUE(QFileInfo::exists(w.folder() + "job.FIX")) << "kill " << k << ": the kept copy went";
        QFile::remove(w.folder() + "job.FIX");
    }
    seen.removeDuplicates();
    std::cout << "kills that left files in the live folder " << killsLeavingSomething << " ("
              << seen.join(", ").toStdString() << ")" << std::endl;
    EXPECT_GT(killsLeavingSomething, 0) << "no kill landed inside the work: the test proves nothing";
}
