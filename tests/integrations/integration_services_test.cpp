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
    EXPECT_EQ(none.CountRunningBundlingProcesses(), 0);
    EXPECT_TRUE(none.UpdateBundlingSessionLabel().isEmpty());
    EXPECT_FALSE(BundlingBlocksClose(none, true, false));
    EXPECT_FALSE(BundlingBlocksClose(none, true, true));
    none.slotList << BundlingSessions::Slot{999999999, nullptr, "x", false};   // a process long gone
    EXPECT_FALSE(BundlingBlocksClose(none, true, false));
    EXPECT_TRUE(prompter.boxes.isEmpty());

    MessageRecorder window;
    BundlingSessions running;
    running.waitStepMs = 1;
    running.slotList << BundlingSessions::Slot{QCoreApplication::applicationPid(), &window, "cmd", false};
    EXPECT_EQ(running.UpdateBundlingSessionLabel(), "Bundling screens open: 1");
    EXPECT_FALSE(BundlingBlocksClose(running, false, false));   // bundling not allowed
    EXPECT_TRUE(BundlingBlocksClose(running, true, false));
    EXPECT_EQ(prompter.lastText(), "You must first exit any Bundling processes.");
    EXPECT_EQ(prompter.lastCaption(), "Bundling in Progress");
    EXPECT_FALSE(BundlingBlocksClose(running, true, true));
    EXPECT_TRUE(running.slotList.first().closing);
    EXPECT_TRUE(running.closedByForce);
}

TEST(JobFileChecks, PiecesAndLocationOfTheFocusedJob)
{
    WarehouseFixture f;
    f.makeList({{"0101", "North", f.makeFileBranch("0101"), true}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    Connection &c = *s->aconTarnwick();
    c.execute("INSERT INTO JobHeader (JobID, NipplePieces, FileFolder, FileName) VALUES ('A', 3, '/jobs/', 'a.job')");
    c.execute("INSERT INTO JobHeader (JobID, NipplePieces, FileFolder) VALUES ('B', 0, '/jobs/')");
    EXPECT_FALSE(PiecesExist(*s));    // no job list
    EXPECT_FALSE(JobLocationExist(*s));
    s->adsSchedHeader->setConnection(&c);
    s->adsSchedHeader->setSql("SELECT ID, JobID, LinePieces, NipplePieces, WeldedPieces, NonWeldedPieces FROM JobHeader "
                              "ORDER BY JobID");
    s->adsSchedHeader->open();
    const qint64 idA = s->adsSchedHeader->value("ID").toLongLong();
    EXPECT_TRUE(PiecesExist(*s));
    EXPECT_TRUE(JobLocationExist(*s));
    EXPECT_EQ(GetJobFileFolder(*s, idA), "/jobs/");
    EXPECT_EQ(GetJobFileFolder(*s, 424242), QString());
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
    s->QuilloEnabled = true;
    OpenProjectsTable(*s);
    EXPECT_EQ(f.prompter.lastText(), "Could not connect to Project table\r\nPlease exit Tarnwick and try again");
    EXPECT_EQ(f.prompter.lastCaption(), "Possible Network Problem");
    OpenQuilloLabelsTable(*s);
    EXPECT_EQ(f.prompter.lastText(), "Could not connect to QuilloLabels table\r\nPlease exit Tarnwick and try again");
    OpenUnfilteredJobs(*s);   // server only
    EXPECT_FALSE(s->adsSchedHeaderUnfiltered->isOpen());
}
