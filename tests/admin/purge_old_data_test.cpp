// "Purge old data" on a file schedule: the cutoff counted in whole months,
// the jobs and scrap rows removed, the questions, and a failure that leaves
// the schedule as it was.
#include "admin/PurgeOldData.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/db/DbError.h"
#include "tests/admin/PurgeFixture.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QFileInfo>
#include <cmath>
#include <gtest/gtest.h>

using namespace purge_test;

// Going back the given number of months keeps the day of the month, and a day the target month
// lacks rolls forward. 13 back from 2024-05-31 lands on the missing 2023-04-31, which becomes
// 2023-05-01; 12 back from 2024-02-29 lands on the missing 2023-02-29, which becomes 2023-03-01.
TEST(PurgeCutoffDay, CountsTheWholeMonthsBeforeTheCurrentOne)
{
    struct Case {
        double today;
        int months;
        double cutoff;
    } cases[] = {
        {Day(2024, 3, 15), 14, Day(2023, 1, 15)},   // 425 days
        {Day(2024, 3, 15), 12, Day(2023, 3, 15)},
        {Day(2024, 5, 31), 13, Day(2023, 5, 1)},    // 13 calendar months back would be 2023-04-30
        {Day(2024, 2, 29), 12, Day(2023, 3, 1)},
        {Day(2024, 3, 15) + 0.9, 14, Day(2023, 1, 15)},   // the time of day does not count
        {Day(2024, 1, 1), 12, Day(2023, 1, 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PurgeCutoffDay(c.today, c.months), c.cutoff)
            << ShortDateText(c.today).toStdString() << " keeping " << c.months << " gave "
            << ShortDateText(PurgeCutoffDay(c.today, c.months)).toStdString();
    // PurgeToday is stored as 3/15/2024 (see the command test), so this is the table's first row:
    // from 2023-01-15 to 2024-03-15 is 365 + 60 = 425 days.
    EXPECT_EQ(PurgeToday() - PurgeCutoffDay(PurgeToday(), kKeptMonths), 425);
}

// Old jobs go. Scrap rows go only for families that no remaining job holds. LaborTally rows of
// purged jobs stay, and no transaction is left open.
TEST(PurgeOldJobs, RemovesTheOldJobsAndTheScrapOfFamiliesNoJobHoldsAnyMore)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + "job.qsd";
    CreateScheduleFile(path);
    auto c = OpenSqlite(path);
    FillPurgeFixture(*c, "0101");
    const int labor = c->scalar("SELECT COUNT(*) FROM LaborTally").toInt();
    ASSERT_EQ(ScrapFamilies(*c, "0101"), ScrapFamiliesBefore());

    EXPECT_EQ(PurgeOldJobs(*c, PurgeCutoffDay(PurgeToday(), kKeptMonths), SqlCondition()), FixtureRemovedCount());
    EXPECT_EQ(JobNames(*c, "0101"), KeptNames());
    EXPECT_EQ(ScrapFamilies(*c, "0101"), ScrapFamiliesLeft());
    // Labor rows of purged jobs stay.
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM LaborTally").toInt(), labor);
    EXPECT_EQ(c->transactionDepth(), 0);

    // Run again: nothing older is left.
    EXPECT_EQ(PurgeOldJobs(*c, PurgeCutoffDay(PurgeToday(), kKeptMonths), SqlCondition()), 0);
    EXPECT_EQ(JobNames(*c, "0101"), KeptNames());
}

// Renaming Scrap lets the job deletion succeed and makes the scrap step throw DbError. Every job
// must be back, with no transaction left open.
TEST(PurgeOldJobs, AFailureAfterTheDeletionRollsEverythingBack)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + "job.qsd";
    CreateScheduleFile(path);
    auto c = OpenSqlite(path);
    FillPurgeFixture(*c, "0101");
    const QStringList before = JobNames(*c, "0101");
    c->execute("ALTER TABLE Scrap RENAME TO ScrapElsewhere");
    EXPECT_THROW(PurgeOldJobs(*c, PurgeCutoffDay(PurgeToday(), kKeptMonths), SqlCondition()), DbError);
    EXPECT_EQ(JobNames(*c, "0101"), before);
    EXPECT_EQ(c->transactionDepth(), 0);
}

namespace {

// Asks the schedule's suspension to start while the question shows.
class SuspendingPrompter : public RecordingPrompter {
public:
    // When set, the pointed-to flag is switched on while the question is open, as a suspension
    // arriving mid-question would.
    bool *suspend = nullptr;
    bool inputBox(const QString &caption, const QString &prompt, QString &value, bool masked) override
    {
        // Recorded before the base class writes the queued answer, so the value part is the
        // default text the purge offers, which is "14" in the test.
        asked << caption + "|" + prompt + "|" + value;
        if (suspend)
            *suspend = true;
        return RecordingPrompter::inputBox(caption, prompt, value, masked);
    }
    QStringList asked;
};

// The open file branch "0101" holding the fixture, the clock on the
// fixture's day, and hooks that record what the window would see.
class PurgeCommandTest : public ::testing::Test {
protected:
    // UsersOffWaitMs 0 removes the wait for users. The registry key name matches the one
    // storedLastPurge reads. The target is cleared so messages from opening the branch don't count
    // as the purge's.
    void SetUp() override
    {
        UsersOffWaitMs = 0;
        SuppressErrorReports = false;
        RegistryKeyName = QStringLiteral("Tarnwick");
        path = f.makeFileBranch("0101");
        FillPurgeFixture(*OpenSqlite(path), "0101");
        f.makeList({{"0101", "North", path, true}});
        s = f.session();
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
        f.target.clear();

        hooks.BulkUpdate = &bulkUpdate;
        hooks.ClearUsersOnReopen = &clearUsers;
        hooks.LastPurgeDate = &lastPurge;
        hooks.jobListDisplay = [this](bool suspend) { display << (suspend ? "suspend" : "resume"); };
        hooks.idleWork = [this](bool on) { idle << (on ? "on" : "off"); };
        // Counts each reopen and really reopens the schedule, so the scheduleConnected checks
        // afterwards hold.
        hooks.openWarehouseDatabase = [this] {
            ++reopened;
            s->OpenWarehouseDatabase();
        };
        // Rethrows the captured exception to read a DbError's message; any other exception type is
        // recorded as "?".
        hooks.reportError = [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const DbError &error) {
                reported << error.message();
            } catch (...) {
                reported << "?";
            }
        };
        hooks.messageTarget = &f.target;
    }
    std::unique_ptr<Connection> file() { return OpenSqlite(path); }
    QString storedLastPurge() { return IniStore::forKey("Tarnwick").readString("Settings", "LastPurgeDate"); }
    // Only the compaction turns the window's idle work off and on again.
    bool compacted() const { return idle == QStringList({"off", "on"}); }
    // Nothing changed: every job there, no setting, no compaction.
    void expectUntouched()
    {
        EXPECT_EQ(JobNames(*file(), "0101").size(), FixtureJobs().size());
        EXPECT_EQ(ScrapFamilies(*file(), "0101"), ScrapFamiliesBefore());
        EXPECT_EQ(storedLastPurge(), "");
        EXPECT_EQ(lastPurge, 0);
        EXPECT_FALSE(clearUsers);
        EXPECT_TRUE(idle.isEmpty()) << "no compaction";
        EXPECT_EQ(reopened, 0);
        EXPECT_TRUE(s->scheduleConnected());
        EXPECT_FALSE(f.target.received(WM_REGROUP));
    }

    WarehouseFixture f;
    // The clock sits at 10:30 on the fixture's day, so lastPurge equalling PurgeToday shows the
    // stored date drops the time of day.
    ScopedTestClock clock{PurgeToday() + 10.5 / 24};
    QString path;
    std::unique_ptr<WarehouseSession> s;
    ScheduleMaintenanceHooks hooks;
    bool bulkUpdate = false, clearUsers = false;
    double lastPurge = 0;
    int reopened = 0;
    QStringList display, idle, reported;
};

} // namespace

// The answer "14" removes exactly the fixture's removable jobs and shows a single timed box. The
// date is stored, users are cleared, and the schedule is compacted, reopened and regrouped.
TEST_F(PurgeCommandTest, KeepingFourteenMonthsRemovesTheOldJobsCompactsAndReopens)
{
    f.prompter.inputs.push_back({true, "14"});
    EXPECT_EQ(PurgeOldData(*s, hooks), FixtureRemovedCount());
    ASSERT_EQ(f.prompter.inputPrompts, QStringList({PurgeTexts::MonthsPrompt}));
    EXPECT_EQ(JobNames(*file(), "0101"), KeptNames());
    EXPECT_EQ(ScrapFamilies(*file(), "0101"), ScrapFamiliesLeft());
    ASSERT_FALSE(f.prompter.boxes.isEmpty());
    EXPECT_EQ(f.prompter.boxes.first().text, QString::number(FixtureRemovedCount()) + " records were removed.");
    EXPECT_EQ(f.prompter.boxes.first().caption, "Purge Complete");
    EXPECT_EQ(f.prompter.boxes.first().kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(storedLastPurge(), "3/15/2024");
    EXPECT_EQ(lastPurge, PurgeToday());
    EXPECT_TRUE(clearUsers);
    EXPECT_TRUE(compacted());
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(s->scheduleConnected());
    EXPECT_TRUE(f.target.received(WM_REGROUP));
    // The purge's suspension and the compaction's, each resumed.
    EXPECT_EQ(display, QStringList({"suspend", "resume", "suspend", "resume"}));
    EXPECT_FALSE(bulkUpdate);
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "Force.Off"));
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "job.FIX"));
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(PurgeCommandTest, TheAnswerIsReadAsANumberOfTwelveOrMore)
{
    // "12 months" reads as 12: the cutoff moves to 2023-03-15.
    f.prompter.inputs.push_back({true, "12 months"});
    const int removed = PurgeOldData(*s, hooks);
    const double cutoff = Day(2023, 3, 15);
    // kNoDate never counts as old, and floor drops the time of day, so a job shipped late on
    // 2023-03-15 is still on or before the cutoff.
    auto onOrBefore = [cutoff](double d) { return d != kNoDate && std::floor(d) <= cutoff; };
    QStringList kept;
    // A job is kept only when neither its shipped nor its to-be-shipped date is on or before the
    // 12-month cutoff.
    for (const FixtureJob &j : FixtureJobs())
        if (!onOrBefore(j.shipped) && !onOrBefore(j.toBeShipped))
            kept << j.name;
    EXPECT_EQ(JobNames(*file(), "0101"), kept);
    EXPECT_EQ(removed, FixtureJobs().size() - kept.size());
    EXPECT_GT(removed, FixtureRemovedCount());
}

TEST_F(PurgeCommandTest, ABelowTwelveAnswerIsRefusedAndChangesNothing)
{
    // Eleven, words, empty and negative answers each return -1 with one box and change nothing.
    // The empty display afterwards shows no suspension ever started.
    for (const QString &answer : {QStringLiteral("11"), QStringLiteral("none"), QStringLiteral(""), QStringLiteral("-14")}) {
        f.prompter.boxes.clear();
        f.prompter.inputs.push_back({true, answer});
        EXPECT_EQ(PurgeOldData(*s, hooks), -1) << answer.toStdString();
        ASSERT_EQ(f.prompter.boxes.size(), 1) << answer.toStdString();
        EXPECT_EQ(f.prompter.boxes.first().text, "Invalid entry");
        EXPECT_EQ(f.prompter.boxes.first().caption, "Entry must be a number of 12 or greater");
        expectUntouched();
    }
    EXPECT_TRUE(display.isEmpty());
}

TEST_F(PurgeCommandTest, CancelOrASuspensionDuringTheQuestionStops)
{
    // Cancel.
    f.prompter.inputs.push_back({false, ""});
    EXPECT_EQ(PurgeOldData(*s, hooks), -1);
    expectUntouched();
    EXPECT_TRUE(f.prompter.boxes.isEmpty());

    // The schedule suspended while the question showed.
    SuspendingPrompter asking;
    asking.suspend = &s->ScheduleSuspended;
    asking.inputs.push_back({true, "14"});
    EXPECT_EQ(PurgeOldData(*s, hooks), -1);
    EXPECT_EQ(asking.asked, QStringList({"Enter number of Months|" + PurgeTexts::MonthsPrompt + "|14"}));
    EXPECT_TRUE(asking.boxes.isEmpty());
    expectUntouched();

    // Suspended already, or no schedule: not even asked.
    asking.asked.clear();
    // ScheduleSuspended is still true from the previous step, so the purge stops before asking.
    asking.inputs.push_back({true, "14"});
    EXPECT_EQ(PurgeOldData(*s, hooks), -1);
    EXPECT_TRUE(asking.asked.isEmpty());
    s->ScheduleSuspended = false;
    s->aconTarnwick()->close();
    EXPECT_EQ(PurgeOldData(*s, hooks), -1);
    EXPECT_TRUE(asking.asked.isEmpty());
    EXPECT_TRUE(display.isEmpty());
}

// The job deletion goes through, the scrap step fails, and the whole purge rolls back. The failure
// is reported once and the display is resumed after its suspension. Once Scrap is restored, the
// next purge removes the usual count.
TEST_F(PurgeCommandTest, AFailedPurgeRollsBackReportsAndLeavesTheScheduleOpen)
{
    // The deletion of the jobs goes through; the scrap rows' then fails.
    file()->execute("ALTER TABLE Scrap RENAME TO ScrapElsewhere");
    f.prompter.inputs.push_back({true, "14"});
    EXPECT_EQ(PurgeOldData(*s, hooks), -1);
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.first().contains("Scrap", Qt::CaseInsensitive)) << reported.first().toStdString();
    EXPECT_EQ(JobNames(*file(), "0101").size(), FixtureJobs().size());
    EXPECT_EQ(display, QStringList({"suspend", "resume"}));
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    file()->execute("ALTER TABLE ScrapElsewhere RENAME TO Scrap");
    expectUntouched();
    // The schedule still works: the next purge goes through.
    f.prompter.inputs.push_back({true, "14"});
    EXPECT_EQ(PurgeOldData(*s, hooks), FixtureRemovedCount());
}
