// The daily copy's timing and the copy of one branch, on temporary source and
// target folders with the clock set and no waits.
#include "admin/AutoCopy.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/SqliteInPlace.h"
#include "platform/DateSerial.h"
#include "platform/db/Dataset.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/HeldFolderSwap.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgressObserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace {

// --- timing ----------------------------------------------------------------------

struct IntervalCase {
    // IANA zone name handed to QTimeZone; the loop asserts that it is valid before any figure is
    // checked.
    const char *zone;
    // The daily run time, written as AutoCopyIntervalMs reads it, for example "3:00 AM".
    const char *time;
    const char *now;   // local wall clock, ISO
    // Expected milliseconds from now until the next run. For example, 02:00 to 3:00 AM is
    // 3,600,000, and 15:00 to 3:00 AM is 12 hours, or 43,200,000.
    qint64 ms;
};

TEST(AutoCopyInterval, RunsAtTheNextLocalOccurrence)
{
    // Berlin 2:30 AM from 02:30 on the 28th: the next 02:30 does not exist, so the run falls at
    // 03:00 CEST, 23.5 real hours later (84,600,000). On the night the clock goes back, from 00:00
    // the first 02:30 is 2.5 hours away (9,000,000).
    const IntervalCase cases[] = {
        {"UTC", "3:00 AM", "2026-06-10T02:00:00", 3600000},
        {"UTC", "3:00 AM", "2026-06-10T03:00:00", 86400000},   // equal: tomorrow
        {"UTC", "3:00 AM", "2026-06-10T15:00:00", 43200000},
        {"UTC", "11:30 PM", "2026-06-10T23:29:59", 1000},
        // The night the clock goes forward (02:00 CET -> 03:00 CEST): 23 hours.
        {"Europe/Berlin", "3:00 AM", "2026-03-28T03:00:00", 23LL * 3600000},
        // A time in the skipped hour runs when the gap ends.
        {"Europe/Berlin", "2:30 AM", "2026-03-29T01:00:00", 3600000},
        {"Europe/Berlin", "2:30 AM", "2026-03-28T02:30:00", 84600000},  // to 03:00 CEST
        // The night it goes back: 25 hours; a repeated time runs once, at the first.
        {"Europe/Berlin", "3:00 AM", "2026-10-24T03:00:00", 25LL * 3600000},
        {"Europe/Berlin", "2:30 AM", "2026-10-25T00:00:00", 9000000},
        {"America/New_York", "3:00 AM", "2026-11-01T00:00:00", 4LL * 3600000},
    };
    // Each case is checked against its own zone, so one machine covers every zone without changing
    // its own setting.
    for (const IntervalCase &c : cases) {
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid()) << c.zone;
        // The ISO text carries no offset. setTimeZone then keeps the wall-clock fields and places
        // them in the case's zone, so "now" is that local time there.
        QDateTime now = QDateTime::fromString(QString::fromLatin1(c.now), Qt::ISODate);
        now.setTimeZone(zone);
        // The zone, time and now are streamed so that a failure names its case.
        EXPECT_EQ(AutoCopyIntervalMs(QString::fromLatin1(c.time), now, zone), c.ms) << c.zone << " " << c.time
                                                                                   << " at " << c.now;
    }
}

// The one-argument form is expected to read the program's clock set by ScopedTestClock below, not
// the machine's clock.
TEST(AutoCopyInterval, ProgramClockGivesTheSameFigure)
{
    // 02:00:00 by the program's clock, whatever the machine's zone.
    ScopedTestClock clock(DateSerialFromQDateTime(QDateTime(QDate(2026, 6, 10), QTime(2, 0))));
    // 02:00 to 3:00 AM on a June day gives one hour.
    const qint64 ms = AutoCopyIntervalMs(QStringLiteral("3:00 AM"));
    // An hour, or two/none on a machine whose zone changes that night (June: none do).
    EXPECT_EQ(ms, 3600000);
}

// --- paths ------------------------------------------------------------------------

TEST(AutoCopyPaths, SourceAsFolderOrScheduleFile)
{
    // TestFolders supplies a temporary root, so the folders made here do not outlive the test.
    TestFolders folders;
    const QString dir = folders.root() + "src/";
    QDir().mkpath(dir);
    // Opening for write creates an empty Other.qsd, so the path below names a schedule file that
    // exists.
    QFile(dir + "Other.qsd").open(QIODevice::WriteOnly);

    // The source is given without its trailing slash; the result adds one, and the target file is
    // the branch code followed by job.qsd ("0101" + "job.qsd").
    AutoCopyPaths p = AutoCopyPathsFor("0101", dir.chopped(1), "/t/x");
    EXPECT_EQ(p.source, dir);
    EXPECT_EQ(p.sourceFile, dir + "job.qsd");
    EXPECT_EQ(p.target, "/t/x/");
    EXPECT_EQ(p.targetFile, "/t/x/0101job.qsd");
    // A ".qsd" path that exists is the file; its folder is S.
    p = AutoCopyPathsFor("0101", dir + "Other.qsd", "/t/");
    EXPECT_EQ(p.source, dir);
    EXPECT_EQ(p.sourceFile, dir + "Other.qsd");
    // One that does not: S + job.qsd.
    p = AutoCopyPathsFor("0101", dir + "Missing.QSD", "/t/");
    EXPECT_EQ(p.sourceFile, dir + "job.qsd");
    // Empty inputs yield empty paths. The failure test maps that case to NotDefined.
    p = AutoCopyPathsFor("0101", "", "");
    EXPECT_TRUE(p.source.isEmpty());
    EXPECT_TRUE(p.target.isEmpty());
}

// --- the copy of one branch ---------------------------------------------------------

void MakeSchedule(const QString &path, const QString &tag, int jobs)
{
    // The parent folder is made first, so a schedule can be placed in a folder that does not exist
    // yet, such as src2/.
    QDir().mkpath(QFileInfo(path).path());
    auto c = OpenSqlite(path);
    c->execute("CREATE TABLE IF NOT EXISTS JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobNumber TEXT, "
               "Notes TEXT)");
    // Clearing the table means calling this again on an existing file leaves exactly `jobs` rows.
    c->execute("DELETE FROM JobHeader");
    // All inserts share one transaction.
    c->begin();
    for (int i = 0; i < jobs; ++i)
        c->execute("INSERT INTO JobHeader (JobNumber, Notes) VALUES (?, ?)",
                   {QStringLiteral("%1-%2").arg(tag).arg(i), QString(300, QChar('n'))});
    c->commit();
}

QStringList Jobs(const QString &path)
{
    // Rows are read in ID order, so comparing two lists checks both content and insert order.
    auto c = OpenSqlite(path);
    QStringList out;
    for (const QVariantList &r : c->rows("SELECT JobNumber FROM JobHeader ORDER BY ID"))
        out << r.value(0).toString();
    return out;
}

QString ReadLine(const QString &path)
{
    QFile f(path);
    // An unopenable or missing file yields an empty string rather than a failure.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Only the first line is read, with its newline trimmed.
    return QString::fromUtf8(f.readLine()).trimmed();
}

class AutoCopyBranchTest : public ::testing::Test {
protected:
    // Gives the temporary folders, the branch list file and the recorded message boxes used below.
    WarehouseFixture fx;
    // Separate connection to the branch list, used to set folders and to read back CopyFailure and
    // CopyComment.
    std::unique_ptr<Connection> list;
    // The branch rows that the copy reads through hooks.adsBranches. It must be requeried after
    // each folder change.
    Dataset branches;
    AutoCopyHooks hooks;
    // Count the requestTimer calls with false and with true respectively.
    int pollStops = 0, pollStarts = 0;
    std::unique_ptr<ScopedTestClock> clock;

    void SetUp() override
    {
        // No wait after users are asked to leave.
        UsersOffWaitMs = 0;
        // Fixes the clock at 2026-06-10 03:00, so every DateTimeText(Now()) stamp below is the
        // same text the copy wrote.
        clock = std::make_unique<ScopedTestClock>(DateSerialFromQDateTime(QDateTime(QDate(2026, 6, 10), QTime(3, 0))));
        // Two branches, 0101 North and 0202 South.
        fx.makeList({{"0101", "North", ""}, {"0202", "South", ""}});
        list = OpenSqlite(fx.listPath());
        // Marks every branch as active for copying.
        list->execute("UPDATE Branches SET ActiveCopy = 1");
        branches.setConnection(list.get());
        branches.setSql("SELECT * FROM Branches ORDER BY SortOrder");
        branches.open();
        hooks.adsBranches = &branches;
        // The ternary picks which counter to increment: true counts a start, false a stop.
        hooks.requestTimer = [this](bool run) { ++(run ? pollStarts : pollStops); };
    }
    // Clears any injected copy failure, so a failing test cannot pass its failure on to the next
    // one.
    void TearDown() override { InjectSqliteCopyFailure(-1); }

    QString root() const { return fx.folders.root(); }
    void setFolders(const QString &code, const QString &source, const QString &target)
    {
        list->execute("UPDATE Branches SET FolderCopySource = ?, FolderCopyTarget = ? WHERE Warehouse = ?",
                      {source, target, code});
        // The dataset would otherwise keep the folders it read before the update.
        branches.requery();
    }
    QVariantList row(const QString &code)
    {
        // value(0) gives an empty list for an unknown code, so comment() returns "" and failed()
        // returns false.
        return list->rows("SELECT CopyFailure, CopyComment FROM Branches WHERE Warehouse = ?", {code}).value(0);
    }
    QString comment(const QString &code) { return row(code).value(1).toString(); }
    bool failed(const QString &code) { return row(code).value(0).toInt() != 0; }
};

TEST_F(AutoCopyBranchTest, CopiesWhileASecondProcessHoldsTheSourceOpen)
{
    const QString s1 = root() + "src1/", s2 = root() + "src2/", t1 = root() + "tgt1/", t2 = root() + "tgt2/";
    MakeSchedule(s1 + "job.qsd", "north", 60);
    MakeSchedule(s2 + "South.qsd", "south", 30);
    // An older target with 5 jobs, which should survive under a date-stamped name.
    MakeSchedule(t1 + "0101job.qsd", "old", 5);   // a previous copy to keep
    {
        QFile old(t1 + "0101job.qsd");
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        // Setting the date to 2026-06-09 gives the stamped name 06-09-2026_0101job.qsd checked
        // below. The scope closes the file before the copy.
        old.setFileTime(QDateTime(QDate(2026, 6, 9), QTime(3, 0)), QFileDevice::FileModificationTime);
    }
    fx.folders.writeFile("src1/DefaultLayout.ini", "[Layout]\n");
    setFolders("0101", s1, t1);
    // The source is given as a file here, and tgt2/ does not exist yet.
    setFolders("0202", s2 + "South.qsd", t2);   // the target folder is made

    // Another program holds the source open inside a read transaction.
    QProcess holder;
    // A separate sqlite3 process opens the source, so the copy must cope with a reader it does not
    // control.
    holder.start("sqlite3", {s1 + "job.qsd"});
    ASSERT_TRUE(holder.waitForStarted());
    holder.write("BEGIN; SELECT count(*) FROM JobHeader;\n");
    // Waiting for the count output ensures the read transaction is open before either copy starts.
    ASSERT_TRUE(holder.waitForReadyRead(5000));

    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::Copied);
    EXPECT_EQ(AutoCopyWarehouse("0202", hooks), AutoCopyOutcome::Copied);
    // The holder is only told to quit after both copies have returned.
    holder.write(".quit\n");
    holder.closeWriteChannel();
    holder.waitForFinished(5000);

    EXPECT_EQ(Jobs(t1 + "0101job.qsd"), Jobs(s1 + "job.qsd"));
    EXPECT_EQ(Jobs(t2 + "0202job.qsd"), Jobs(s2 + "South.qsd"));
    // The previous copy under its own file date.
    EXPECT_EQ(Jobs(t1 + "06-09-2026_0101job.qsd").size(), 5);
    // tgt2 had no previous target, so no job.OLD appears there.
    EXPECT_FALSE(QFile::exists(t2 + "job.OLD"));
    const QString stamp = DateTimeText(Now());
    // Status line format: stamp, "Warehouse:", code, then the result.
    EXPECT_EQ(ReadLine(t1 + "LastCopy.txt"), stamp + " Warehouse: 0101 : Successful");
    EXPECT_EQ(ReadLine(t2 + "LastCopy.txt"), stamp + " Warehouse: 0202 : Successful");
    EXPECT_EQ(comment("0101"), "Copied: " + stamp);
    EXPECT_FALSE(failed("0202"));
    // DefaultLayout.ini exists only in src1, and it reaches the target.
    EXPECT_TRUE(QFile::exists(t1 + "DefaultLayout.ini"));
    // No Force.Off remains in any of the four folders after the copies.
    for (const QString &d : {s1, s2, t1, t2})
        EXPECT_TRUE(FindMarkerIgnoringCase(d, "Force.Off").isEmpty()) << d.toStdString();
    // Each branch stops the timer once and starts it again once.
    EXPECT_EQ(pollStops, 2);
    EXPECT_EQ(pollStarts, 2);
}

// The target reached through a link the administrator made: the file it
// leads to is written and the link kept. LastCopy.txt and DefaultLayout.ini
// put there as links by another account: replaced, and what they led to left
// as it was.
TEST_F(AutoCopyBranchTest, ALinkedTargetIsWrittenThroughAndPlantedLinksAreReplaced)
{
    const QString s = root() + "s/", t = root() + "t/", real = root() + "real/";
    MakeSchedule(s + "job.qsd", "new", 40);
    MakeSchedule(real + "0101job.qsd", "old", 5);
    QDir().mkpath(t);
    // t/0101job.qsd is a link to the real file in real/.
    ASSERT_TRUE(QFile::link(real + "0101job.qsd", t + "0101job.qsd"));
    fx.folders.writeFile("s/DefaultLayout.ini", "[Layout]\nthe manager's\n");
    // May be null where no such account exists. The ownership change below is then skipped.
    const struct passwd *nobody = ::getpwnam("nobody");
    struct Planted {
        QString name;
        QString ledTo;
        QByteArray bytes;
    };
    const QList<Planted> planted{{AutoCopyTexts::StatusFile, root() + "elsewhere/status.txt", "someone's status\n"},
                                 {AutoCopyTexts::LayoutFile, root() + "elsewhere/layout.ini", "[Layout]\nsomeone's\n"}};
    for (const Planted &p : planted) {
        fx.folders.writeFile(p.ledTo, p.bytes);
        ASSERT_TRUE(QFile::link(p.ledTo, t + p.name));
        // Only root can give the links to another account, so elsewhere the links stay owned by
        // the test user.
        if (::geteuid() == 0 && nobody) {
            // gid_t(-1) leaves the group as it is. lchown changes the link itself, not what it
            // leads to.
            ASSERT_EQ(::lchown(QFile::encodeName(t + p.name).constData(), nobody->pw_uid, gid_t(-1)), 0);
        }
    }
    setFolders("0101", s, t);
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::Copied);

    EXPECT_TRUE(QFileInfo(t + "0101job.qsd").isSymLink());
    EXPECT_EQ(Jobs(real + "0101job.qsd"), Jobs(s + "job.qsd"));
    // Exactly one date-stamped copy appears, in t/ and not beside the real file.
    const QStringList stamped = QDir(t).entryList({"*_0101job.qsd"}, QDir::Files);
    ASSERT_EQ(stamped.size(), 1);
    EXPECT_EQ(Jobs(t + stamped[0]).size(), 5);
    for (const Planted &p : planted) {
        SCOPED_TRACE(p.name.toStdString());
        EXPECT_FALSE(QFileInfo(t + p.name).isSymLink());
        QFile ledTo(p.ledTo);
        ASSERT_TRUE(ledTo.open(QIODevice::ReadOnly));
        // The files the planted links led to keep their bytes.
        EXPECT_EQ(ledTo.readAll(), p.bytes);
    }
    EXPECT_EQ(ReadLine(t + AutoCopyTexts::StatusFile), DateTimeText(Now()) + " Warehouse: 0101 : Successful");
    QFile layout(t + AutoCopyTexts::LayoutFile);
    ASSERT_TRUE(layout.open(QIODevice::ReadOnly));
    // The layout now holds the source's text, not the planted file's text.
    EXPECT_EQ(layout.readAll(), "[Layout]\nthe manager's\n");
    // No leftover files matching either pattern, hidden ones included, remain in the target.
    EXPECT_EQ(QDir(t).entryList({".Tarnwick*", "Tarnwick*"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(AutoCopyBranchTest, EachCopyIsPrecededByItsStatusPainted)
{
    QWidget owner;
    owner.show();
    // With an owner widget given, the copy shows progress on it.
    hooks.progressOwner = &owner;
    const QString s1 = root() + "src1/", t1 = root() + "tgt1/";
    MakeSchedule(s1 + "job.qsd", "north", 20);
    MakeSchedule(t1 + "0101job.qsd", "old", 5);
    setFolders("0101", s1, t1);
    ProgressObserver seen;
    // Armed before the copy, so it records every caption and status painted during the branch.
    seen.arm();
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::Copied);
    EXPECT_EQ(seen.caption, AutoCopyTexts::Progress);
    // The date-stamped copy's status comes before the main copy's status, each preceded by the
    // location line.
    EXPECT_EQ(seen.statuses, (QStringList{"Location: 0101  North|Copying last backup Tarnwick file to Date Stamp",
                                          "Location: 0101  North|Copying Tarnwick file to target folder"}));
    // The progress display is hidden again once the branch ends.
    EXPECT_FALSE(ProgressVisible());
}

TEST_F(AutoCopyBranchTest, FailuresRecordTheirCommentAndLeaveTheTarget)
{
    const QString stamp = DateTimeText(Now());
    struct Case {
        const char *name;
        // Run after the folders are set, to break one thing before the copy.
        std::function<void(const QString &s, const QString &t)> arrange;
        bool emptySource = false, emptyTarget = false, targetUnderFile = false;
        AutoCopyOutcome outcome;
        QString comment;
    };
    const QList<Case> cases = {
        {"empty source", {}, true, false, false, AutoCopyOutcome::NotDefined, "Source/Target not defined: "},
        {"empty target", {}, false, true, false, AutoCopyOutcome::NotDefined, "Source/Target not defined: "},
        {"missing source", [](const QString &s, const QString &) { QFile::remove(s + "job.qsd"); }, false, false,
         false, AutoCopyOutcome::SourceNotFound, "Source not found: "},
        {"suspension in the source", [](const QString &s, const QString &) {
             // An existing Force.Off in the source is taken as a suspension already in force.
             QFile f(s + "Force.Off");
             f.open(QIODevice::WriteOnly);
         }, false, false, false, AutoCopyOutcome::SuspendActive, "Suspend already active: "},
        {"target cannot be made", {}, false, false, true, AutoCopyOutcome::TargetNotFound, "Target not found: "},
        {"copy failing half way", [this](const QString &, const QString &) {
             // Only the main copy gets the failure.
             hooks.copyDatabase = [](const QString &src, const QString &dst, DatabaseCopyKind kind, bool check,
                                     DatabaseCopyFailure *f) {
                 // A destination containing '_' is taken as the date-stamped copy and given no
                 // failure. The main copy gets injected failure 3.
                 InjectSqliteCopyFailure(dst.contains('_') ? -1 : 3);
                 return CopyDatabaseFile(src, dst, kind, check, f);
             };
         }, false,
         false, false, AutoCopyOutcome::CouldNotCopy, "Could not copy: "},
    };
    // n gives each case its own fsN/ftN folders. It is incremented before plainN is named, so
    // plain1 belongs to the first case.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString s = root() + QStringLiteral("fs%1/").arg(n), t = root() + QStringLiteral("ft%1/").arg(n);
        ++n;
        MakeSchedule(s + "job.qsd", "new", 200);
        // 7 old jobs. The check that 7 remain shows the target was left as it was.
        MakeSchedule(t + "0101job.qsd", "old", 7);
        QString target = t;
        if (c.targetUnderFile) {
            // A plain file at plainN, so the target plainN/sub/ can never be made as a folder.
            fx.folders.writeFile(QStringLiteral("plain%1").arg(n), "x");
            target = root() + QStringLiteral("plain%1/sub/").arg(n);
        }
        setFolders("0101", c.emptySource ? QString() : s, c.emptyTarget ? QString() : target);
        if (c.arrange)
            c.arrange(s, t);
        EXPECT_EQ(AutoCopyWarehouse("0101", hooks), c.outcome);
        // Resets the injection and the hook so that the next case runs a normal copy.
        InjectSqliteCopyFailure(-1);
        hooks.copyDatabase = {};
        EXPECT_TRUE(failed("0101"));
        EXPECT_EQ(comment("0101"), c.comment + stamp);
        EXPECT_EQ(Jobs(t + "0101job.qsd").size(), 7);
        // A Force.Off is left in the source only when it was there before, in the SuspendActive
        // case.
        EXPECT_EQ(!FindMarkerIgnoringCase(s, "Force.Off").isEmpty(), c.outcome == AutoCopyOutcome::SuspendActive);
        EXPECT_TRUE(FindMarkerIgnoringCase(t, "Force.Off").isEmpty());
        // Only a copy that started and failed writes a Failed status line.
        if (c.outcome == AutoCopyOutcome::CouldNotCopy) {
            EXPECT_EQ(ReadLine(t + "LastCopy.txt"), stamp + " Warehouse: 0101 : Failed");
        }
    }
    // None of these failures shows a message box.
    EXPECT_TRUE(fx.prompter.boxes.isEmpty());
}

TEST_F(AutoCopyBranchTest, APreviousCopyIsNeverReplacedWithoutItsDateStampedCopy)
{
    const QString stamp = DateTimeText(Now());
    const QString s = root() + "s/", t = root() + "t/";
    MakeSchedule(s + "job.qsd", "new", 50);
    MakeSchedule(t + "0101job.qsd", "old", 7);
    setFolders("0101", s, t);
    // The name is derived from the old target's file date, taken before anything changes.
    const QString stamped = DateStampedCopyName(t, "0101", t + "0101job.qsd");

    // The date-stamped copy fails: the branch fails, the target is untouched.
    hooks.copyDatabase = [](const QString &src, const QString &dst, DatabaseCopyKind kind, bool check,
                            DatabaseCopyFailure *f) {
        // Any '_' destination is treated as the stamped copy and reported as Failed without
        // writing.
        if (dst.contains('_')) {
            if (f)
                f->kind = DatabaseCopyFailureKind::Failed;
            return false;
        }
        return CopyDatabaseFile(src, dst, kind, check, f);
    };
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::CouldNotCopy);
    EXPECT_EQ(comment("0101"), "Could not copy: " + stamp);
    // With the stamped copy failed, the old 7-job target is not replaced.
    EXPECT_EQ(Jobs(t + "0101job.qsd").size(), 7);

    // Written, then failing its check: this run's date-stamped copy goes back.
    hooks.copyDatabase = [](const QString &src, const QString &dst, DatabaseCopyKind kind, bool check,
                            DatabaseCopyFailure *f) {
        const bool ok = CopyDatabaseFile(src, dst, kind, check, f);
        // The main copy of s/job.qsd to 0101job.qsd is written, then reported as TargetChanged,
        // which yields CopyFailure rather than CouldNotCopy.
        if (ok && dst.endsWith("/0101job.qsd") && src.endsWith("/s/job.qsd")) {
            if (f)
                f->kind = DatabaseCopyFailureKind::TargetChanged;
            return false;
        }
        return ok;
    };
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::CopyFailure);
    EXPECT_TRUE(failed("0101"));
    EXPECT_EQ(comment("0101"), "Copy failure: " + stamp);
    EXPECT_EQ(Jobs(t + "0101job.qsd").size(), 7);
    // In this case the status file holds the failure text alone, not the "Warehouse:" line.
    EXPECT_EQ(ReadLine(t + "LastCopy.txt"), "Copy failure: " + stamp);
    EXPECT_TRUE(FindMarkerIgnoringCase(t, "Force.Off").isEmpty());
    hooks.copyDatabase = {};

    // A damaged old target: nothing sound to keep, replaced without a date-stamped copy.
    QFile::remove(stamped);
    {
        QFile f(t + "0101job.qsd");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 4096 bytes of 'x' in place of a database leave nothing sound to keep.
        f.write(QByteArray(4096, 'x'));
    }
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::Copied);
    EXPECT_EQ(Jobs(t + "0101job.qsd").size(), 50);
    EXPECT_FALSE(QFile::exists(stamped));
    EXPECT_FALSE(failed("0101"));

    // No target: no date-stamped copy, and job.OLD (shared by every branch) untouched.
    const QString t2 = root() + "t2/";
    // A job.OLD is present before the copy, and its text must stay as it was.
    fx.folders.writeFile("t2/job.OLD", "someone else's");
    setFolders("0101", s, t2);
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::Copied);
    EXPECT_EQ(ReadLine(t2 + "job.OLD"), "someone else's");
    // t2/ holds no 0101job.qsd before the copy, so no stamped copy is made there.
    EXPECT_EQ(QDir(t2).entryList({"*_0101job.qsd"}, QDir::Files).size(), 0);
}

TEST_F(AutoCopyBranchTest, WithoutTimeStampedBackupsTheStampedCopyGoesOnlyAfterSuccess)
{
    AutoCopySettings settings = ReadAutoCopySettings();
    settings.TimeStampedBackups = false;
    // Stored settings, so that AutoCopyWarehouse reads TimeStampedBackups as false.
    WriteAutoCopySettings(settings);
    const QString s = root() + "s/", t = root() + "t/";
    MakeSchedule(s + "job.qsd", "new", 80);
    MakeSchedule(t + "0101job.qsd", "old", 7);
    setFolders("0101", s, t);
    const QString stamped = DateStampedCopyName(t, "0101", t + "0101job.qsd");

    // Injected failure 2 applies to every copy unless the hook lifts it.
    InjectSqliteCopyFailure(2);
    // The stamped copy is small; only the main copy gets far enough to fail.
    hooks.copyDatabase = [](const QString &src, const QString &dst, DatabaseCopyKind kind, bool check,
                            DatabaseCopyFailure *f) {
        // The injection is lifted around the stamped copy and put back after it, so only the main
        // copy fails.
        if (dst.contains('_'))
            InjectSqliteCopyFailure(-1);
        const bool ok = CopyDatabaseFile(src, dst, kind, check, f);
        if (dst.contains('_'))
            InjectSqliteCopyFailure(2);
        return ok;
    };
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::CouldNotCopy);
    InjectSqliteCopyFailure(-1);
    // After the failure, the stamped copy is kept beside the old target.
    EXPECT_TRUE(QFile::exists(stamped));
    EXPECT_EQ(Jobs(t + "0101job.qsd").size(), 7);

    hooks.copyDatabase = {};
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::Copied);
    // After a successful copy, the stamped copy is removed.
    EXPECT_FALSE(QFile::exists(stamped));
    EXPECT_EQ(Jobs(t + "0101job.qsd").size(), 80);
}

TEST_F(AutoCopyBranchTest, AStatusFileThatCannotBeMadeEndsTheBranch)
{
    const QString s = root() + "s/", t = root() + "t/";
    MakeSchedule(s + "job.qsd", "new", 10);
    // A folder named LastCopy.txt stops the status file from being made.
    QDir().mkpath(t + "LastCopy.txt");   // a folder in its place
    setFolders("0101", s, t);
    EXPECT_EQ(AutoCopyWarehouse("0101", hooks), AutoCopyOutcome::StatusNotWritten);
    // Even so, no Force.Off remains in either folder.
    EXPECT_TRUE(FindMarkerIgnoringCase(s, "Force.Off").isEmpty());
    EXPECT_TRUE(FindMarkerIgnoringCase(t, "Force.Off").isEmpty());
    // The timer is started again even though the branch ended early.
    EXPECT_EQ(pollStarts, 1);
}

TEST_F(AutoCopyBranchTest, AnUnknownWarehouseSaysSo)
{
    // A code absent from the branch list gives NotFound and one message box.
    EXPECT_EQ(AutoCopyWarehouse("9999", hooks), AutoCopyOutcome::NotFound);
    ASSERT_EQ(fx.prompter.boxes.size(), 1);
    EXPECT_EQ(fx.prompter.boxes[0].text, AutoCopyTexts::NoWarehouse);
    EXPECT_EQ(fx.prompter.boxes[0].caption, AutoCopyTexts::FailureCaption);
    EXPECT_EQ(pollStarts, 1);
}

// The requests to leave are withdrawn in the folders they were written in:
// the source folder exchanged with a shop user's link to a root-only folder
// once both requests were written leaves no request in the real source, and
// root's own Force.Off in the root-only folder as it was. A source request a
// shop user replaced by a folder holding a file is logged; the branch's row
// keeps the copy's own result.
TEST_F(AutoCopyBranchTest, TheRequestsAreWithdrawnInTheFoldersTheyWereWrittenIn)
{
    QString why;
    const std::optional<OtherAccounts> accounts = NobodyAndUsers(&why);
    // The test needs other accounts; without them it is skipped, reporting why.
    if (!accounts)
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char *what;
        bool swap;      // the source exchanged with the link
        bool withdrawn;
    };
    const Case cases[] = {
        {"the source swapped after the requests were written", true, true},
        {"the source's request replaced by a shop user's folder holding a file", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestFolders folders;
        // swap.data is the source in use and swap.secret the root-only folder. swapData exchanges
        // the source for a link to the secret folder.
        HeldFolderSwap swap(folders.root(), *accounts);
        const QString t = folders.root() + "target/";
        MakeSchedule(swap.data + "job.qsd", "live", 12);
        swap.secretFile(swap.secret + "Force.Off", "Computer: ROOT-PC, User: root\n");
        swap.secretFile(swap.secret + "job.qsd", "root's own\n");
        // Snapshot of the root-only folder, compared after the copy to show it was left as it was.
        const QStringList secretBefore = FolderState(swap.secret);
        setFolders("0101", swap.data, t);
        bool requested = false;
        hooks.copyDatabase = [&](const QString &from, const QString &to, DatabaseCopyKind kind, bool check,
                                 DatabaseCopyFailure *f) {
            const bool copied = CopyDatabaseFile(from, to, kind, check, f);
            // Checked right after the main copy, while both Force.Off requests should still exist.
            requested = QFileInfo(swap.data + "Force.Off").isFile() && QFileInfo(t + "Force.Off").isFile();
            if (c.swap) {
                EXPECT_TRUE(swap.swapData());
            } else {
                QFile::remove(swap.data + "Force.Off");
                // Force.Off becomes a folder holding a file, owned by nobody and the users group,
                // so it cannot be removed as a file.
                QDir().mkpath(swap.data + "Force.Off");
                folders.writeFile(swap.data + "Force.Off/mine.txt", "x");
                ::lchown(QFile::encodeName(swap.data + "Force.Off").constData(), accounts->nobodyUid,
                         accounts->usersGid);
            }
            return copied;
        };
        LogCapture log;
        const AutoCopyOutcome outcome = AutoCopyWarehouse("0101", hooks);
        // Puts the folders back before the checks read them.
        swap.restore();
        hooks.copyDatabase = {};

        // In both cases the branch's result stays Copied, whatever happened to the requests.
        EXPECT_EQ(outcome, AutoCopyOutcome::Copied) << log.text().toStdString();
        EXPECT_TRUE(requested);
        EXPECT_EQ(FolderState(swap.secret).join('\n').toStdString(), secretBefore.join('\n').toStdString());
        EXPECT_EQ(Jobs(t + "0101job.qsd").size(), 12);
        EXPECT_TRUE(FindMarkerIgnoringCase(t, "Force.Off").isEmpty());
        EXPECT_FALSE(failed("0101"));
        EXPECT_EQ(comment("0101"), "Copied: " + DateTimeText(Now()));
        // Selects the log lines that report a request left in place.
        const QStringList told = LogCapture::Lines().filter("request to leave was not withdrawn");
        if (c.withdrawn) {
            EXPECT_TRUE(FindMarkerIgnoringCase(swap.data, "Force.Off").isEmpty());
            EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
        } else {
            EXPECT_TRUE(QFileInfo(swap.data + "Force.Off").isDir());
            // Exactly one such line, naming the source's Force.Off and noting that it is a folder.
            ASSERT_EQ(told.size(), 1) << log.text().toStdString();
            EXPECT_TRUE(told[0].contains("auto copy of 0101 the source's request to leave was not withdrawn: Could "
                                         "not remove " + swap.data + "Force.Off (a folder)"))
                << told[0].toStdString();
        }
        // Checked per case: no request to users remains flagged after the branch.
        EXPECT_FALSE(UsersOffRequested);
    }
}

} // namespace
