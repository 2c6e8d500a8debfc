// "Purge old data" on a server branch: the reminder's message purges the open
// warehouse's old jobs only, another branch's jobs stay, there is no file to
// compact and the branch is opened again.
#include "admin/PurgeOldData.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmSchedule.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "platform/IniStore.h"
#include "tests/admin/PurgeFixture.h"
#include "tests/app/MainWindowBranchesSupport.h"

using namespace branches_test;
using namespace purge_test;

namespace {

// Server-branch fixture with the schedule wiring installed. UsersOffWaitMs is set to zero, so the
// purge's wait for users takes no time.
class PurgeServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        UsersOffWaitMs = 0;
    }
};

} // namespace

TEST_F(PurgeServerTest, TheOpenWarehousesOldJobsGoAndAnotherBranchsStay)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    // Both warehouses receive the purge fixture while the branch opens; the 0600 rows carry the
    // "other " prefix.
    TfrmMain &w = openServerBranch0500(db, c, true, [&](TfrmMain &) {
        FillPurgeFixture(c, "0500");
        FillPurgeFixture(c, "0600", "other ");
    });
    ASSERT_TRUE(IsSqlServer);
    ASSERT_EQ(CurrentWarehouse, "0500");
    // The other branch's jobs and scrap families are captured before the purge, so they can be
    // compared afterwards.
    const QStringList otherJobs = JobNames(c, "0600");
    const QStringList otherScrap = ScrapFamilies(c, "0600");
    int reloaded = 0;
    // The reload message's work is replaced so that the reopening's reload is counted. It still
    // loads the schedule with the message's wParam as the record ID.
    w.SetMessageWork(WM_LOADSCHEDULE, [&](WindowMessage &m) {
        ++reloaded;
        ScheduleOf(w)->LoadScheduleData(qint64(m.wParam));
    });
    const int boxesBefore = prompter.boxes.size();

    // The clock sits 0.4 of a day after PurgeToday(). The saved LastPurgeDate still equals that
    // whole day, so the time of day is dropped.
    ScopedTestClock clock(PurgeToday() + 0.4);
    // Answers the months prompt with OK and "14".
    prompter.inputs.push_back({true, "14"});
    PostMessage(&w, WM_RUNPURGE);
    Drain();

    EXPECT_EQ(prompter.inputPrompts.last(), PurgeTexts::MonthsPrompt);
    // Exactly one new box is expected: the completion message, whose count comes from
    // FixtureRemovedCount().
    ASSERT_EQ(prompter.boxes.size(), boxesBefore + 1) << boxes().toStdString();
    EXPECT_EQ(prompter.boxes.last().caption, "Purge Complete");
    EXPECT_EQ(prompter.boxes.last().text, QString::number(FixtureRemovedCount()) + " records were removed.");
    EXPECT_EQ(JobNames(c, "0500"), KeptNames());
    EXPECT_EQ(ScrapFamilies(c, "0500"), ScrapFamiliesLeft());
    EXPECT_EQ(JobNames(c, "0600"), otherJobs);
    EXPECT_EQ(ScrapFamilies(c, "0600"), otherScrap);
    EXPECT_EQ(w.Settings.options.LastPurgeDate, PurgeToday());
    EXPECT_EQ(IniStore::forKey("Tarnwick").readString("Settings", "LastPurgeDate"), "3/15/2024");
    // Nothing to compact on the server; the branch is opened again.
    EXPECT_TRUE(session().scheduleConnected());
    EXPECT_FALSE(w.BulkUpdate);
    EXPECT_FALSE(session().adsSchedHeader->controlsDisabled());
    EXPECT_EQ(reloaded, 1);
    EXPECT_EQ(CurrentWarehouse, "0500");
}
