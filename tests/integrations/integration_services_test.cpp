// The bundling close check, the job-file and piece checks, and the label
// service's tables as the main window uses them.
#include "integrations/IntegrationServices.h"
#include "platform/WindowMessages.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <gtest/gtest.h>

TEST(BundlingSessionsTest, CloseCheck)
{
    RecordingPrompter prompter;
    BundlingSessions none;
    // With bundling allowed but no slots, the count stays 0 and neither an ordinary nor a forced
    // close is blocked.
    none.CountRunningBundlingProcesses(true);
    EXPECT_EQ(none.BundlingProcessCount, 0);
    EXPECT_FALSE(BundlingBlocksClose(none, true, false));
    EXPECT_FALSE(BundlingBlocksClose(none, true, true));
    none.slotList.resize(1);
    // A slot holding a pid that is no longer running must not count, so the close check goes
    // through and clears the stale open flag without showing any box.
    none.AdoptProcess(0, 999999999);   // a process long gone
    none.BundlingSessionsOpen = true;  // as the label last said
    EXPECT_FALSE(BundlingBlocksClose(none, true, false));
    EXPECT_FALSE(none.BundlingSessionsOpen);
    EXPECT_TRUE(prompter.boxes.isEmpty());

    BundlingSessions running;
    running.waitStepMs = 1;
    running.slotList.resize(1);
    // The test's own pid is surely alive, so this slot counts as a running bundling process.
    running.AdoptProcess(0, QCoreApplication::applicationPid());
    running.CountRunningBundlingProcesses(false);
    EXPECT_EQ(running.BundlingProcessCount, 0);   // bundling not allowed
    running.CountRunningBundlingProcesses(true);
    running.UpdateBundlingSessionLabel();
    EXPECT_EQ(running.BundlingProcessCount, 1);
    // FindBundlingSlot returns the slot index for a known key and -1 for an unknown one.
    EXPECT_EQ(running.FindBundlingSlot(0), 0);
    EXPECT_EQ(running.FindBundlingSlot(5), -1);
    EXPECT_FALSE(BundlingBlocksClose(running, false, false));   // bundling not allowed
    // Allowed and not forced, one live session blocks the close, and the prompter records the
    // warning box.
    EXPECT_TRUE(BundlingBlocksClose(running, true, false));
    EXPECT_EQ(prompter.lastText(), "You must first exit any Bundling processes.");
    EXPECT_EQ(prompter.lastCaption(), "Bundling in Progress");
    // Forced: a session that never reported its window is not asked.
    EXPECT_FALSE(BundlingBlocksClose(running, true, true));
    // After the forced pass the slot's window is still 0, and no relaunch has been queued.
    EXPECT_EQ(running.slotList.first().window, 0u);
    EXPECT_FALSE(running.RelaunchBundlingPending);
}

TEST(JobFileChecks, PiecesAndLocationOfTheFocusedJob)
{
    WarehouseFixture f;
    f.makeList({{"0101", "North", f.makeFileBranch("0101"), true}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    Connection &c = *s->aconTarnwick();
    // Job A has pieces and a full file location; job B has no pieces and no FileName, so each
    // check can be seen failing on its own.
    c.execute("INSERT INTO JobHeader (JobID, NipplePieces, FileFolder, FileName) VALUES ('A', 3, '/jobs/', 'a.job')");
    c.execute("INSERT INTO JobHeader (JobID, NipplePieces, FileFolder) VALUES ('B', 0, '/jobs/')");
    // Before adsSchedHeader has a focused row, both checks report false.
    EXPECT_FALSE(PiecesExist(*s));    // no job list
    EXPECT_FALSE(JobLocationExist(*s));
    s->adsSchedHeader->setConnection(&c);
    // Ordering by JobID makes A the current row after open, and next() then moves to B.
    s->adsSchedHeader->setSql("SELECT ID, JobID, LinePieces, NipplePieces, WeldedPieces, NonWeldedPieces FROM JobHeader "
                              "ORDER BY JobID");
    s->adsSchedHeader->open();
    const qint64 idA = s->adsSchedHeader->value("ID").toLongLong();
    EXPECT_TRUE(PiecesExist(*s));
    EXPECT_TRUE(JobLocationExist(*s));
    EXPECT_EQ(GetJobFileFolder(*s, idA), "/jobs/");
    // An ID with no JobHeader row gives an empty QString.
    EXPECT_EQ(GetJobFileFolder(*s, 424242), QString());
    // The global mode overrides real pieces, so it is reset at once to keep later checks
    // unaffected.
    NoneWarehouseMode = true;
    EXPECT_FALSE(PiecesExist(*s));
    NoneWarehouseMode = false;
    s->adsSchedHeader->next();
    EXPECT_FALSE(PiecesExist(*s));
    EXPECT_FALSE(JobLocationExist(*s));   // no file name
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM JobHeader").toInt(), 2);   // reads only

    // The label service's tables: only while enabled; a missing table is reported.
    OpenProjectsTable(*s);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    // While QuilloEnabled is off, opening does nothing; once it is on, the fixture database has
    // neither table, so each open reports a network-problem box.
    s->QuilloEnabled = true;
    OpenProjectsTable(*s);
    EXPECT_EQ(f.prompter.lastText(), "Could not connect to Project table\r\nPlease exit Tarnwick and try again");
    EXPECT_EQ(f.prompter.lastCaption(), "Possible Network Problem");
    OpenQuilloLabelsTable(*s);
    EXPECT_EQ(f.prompter.lastText(), "Could not connect to QuilloLabels table\r\nPlease exit Tarnwick and try again");
    OpenUnfilteredJobs(*s);   // server only
    EXPECT_FALSE(s->adsSchedHeaderUnfiltered->isOpen());
}
