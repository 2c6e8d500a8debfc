// The main window's projects windows: a forced close of the dialogs closes
// the window over the schedule and spares the one over the service, and the
// commands do nothing while no schedule is open.
#include "app/MainFrm.h"
#include "app/MainFrmQuilloProjects.h"
#include "common/ProgramGlobals.h"
#include "integrations/QuilloProjectsFrm.h"
#include "platform/MessageNumbers.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace {

using branches_test::Drain;

// Each test starts with a fresh program folder and a cleared DialogsForcedClosed flag. TearDown
// clears the flag again and drains pending events, so nothing a test queued reaches the next test.
class QuilloProjectsWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ProgramFolder is pointed at the temporary folder before any window is built.
        ProgramFolder = folders.programFolder();
        DialogsForcedClosed = false;
    }
    void TearDown() override
    {
        DialogsForcedClosed = false;
        Drain();
    }
    std::unique_ptr<TfrmMain> makeWindow()
    {
        auto w = std::make_unique<TfrmMain>();
        w->QuitOnClose = false;
        return w;
    }
    TestFolders folders;
    RecordingPrompter prompter;
};

} // namespace

TEST_F(QuilloProjectsWindowsTest, AForcedCloseSparesTheServerView)
{
    auto w = makeWindow();
    auto *q = new TMainQuilloProjects(*w);
    ProjectsWindowSetup setup;
    setup.mainWindow = w.get();
    q->frmProjects = new TfrmProjects(setup, w.get());
    q->frmServerProjects = new TfrmProjects(setup, w.get());
    // Only the server-view window is marked as spared. CloseAllDialogs below must therefore hide
    // frmProjects and leave frmServerProjects shown.
    q->frmServerProjects->setSparedByCloseAll(true);
    q->frmProjects->SetLocalMode(true);
    q->frmServerProjects->SetLocalMode(false);
    q->frmProjects->show();
    q->frmServerProjects->show();
    // Both windows are shown before the close runs.
    Drain();

    w->CloseAllDialogs();
    Drain();
    EXPECT_TRUE(DialogsForcedClosed);
    EXPECT_FALSE(q->frmProjects->isVisible());
    EXPECT_TRUE(q->frmServerProjects->isVisible());
    // Both instances stay for the next opening.
    EXPECT_FALSE(q->frmProjects.isNull());
    EXPECT_FALSE(q->frmServerProjects.isNull());
}

// The window is built with no schedule open. Each of the five commands must return early, creating
// neither projects window.
TEST_F(QuilloProjectsWindowsTest, CommandsDoNothingWithoutASchedule)
{
    auto w = makeWindow();
    auto *q = new TMainQuilloProjects(*w);
    q->mnuFileQuilloProjectsClick();
    q->mnuPopupBundlingQuilloClick();
    q->mnuFileProjectsonQuilloserverClick();
    q->mnuPopupBundlingWherearebundlesClick();
    q->mnuPopupWherearebundlesClick();
    Drain();
    EXPECT_TRUE(q->frmProjects.isNull());
    EXPECT_TRUE(q->frmServerProjects.isNull());
    // An empty prompter shows that no command raised a message box either.
    EXPECT_TRUE(prompter.boxes.isEmpty());
}
