// The reports' CPR folder and file live in the main window's user settings:
// a change through the hooks shows there at once, is saved at close and is
// back at the next start.
#include "app/MainFrm.h"
#include "platform/WindowMessages.h"
#include "reports/ReportSettingsHooks.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {

void Drain()
{
    for (int i = 0; i < 200; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (PendingPostedMessages() == 0)
            break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

TEST(ReportSettingsHooksOfTheMainWindow, ChangesReachTheSettingsAndTheNextRun)
{
    TestFolders folders;
    RecordingPrompter prompter;
    DefaultMainWindowHooks() = MainWindowHooks();
    const QString reports = folders.root() + "reports/";
    {
        auto w = std::make_unique<TfrmMain>();
        w->QuitOnClose = false;
        w->Settings.user.CurrentUserPhone = QStringLiteral("555-0100");
        EXPECT_EQ(CustomReportFile(), "NONE");
        w->Settings.branch.CustomReportFolder = reports;
        EXPECT_EQ(CustomReportFolder(), reports);
        SetCustomReportFile(QStringLiteral("Week.CPR"));
        SetCustomReportFolder(reports + "cpr/");
        EXPECT_EQ(w->Settings.branch.CustomReportFile, "Week.CPR");
        EXPECT_EQ(w->Settings.branch.CustomReportFolder, reports + "cpr/");
        w->show();
        Drain();
        w->imgCloseClick();
        Drain();
    }
    // Without a main window the values are the run's own.
    EXPECT_EQ(CustomReportFile(), "NONE");

    auto next = std::make_unique<TfrmMain>();
    next->QuitOnClose = false;
    EXPECT_EQ(CustomReportFile(), "Week.CPR");
    EXPECT_EQ(CustomReportFolder(), reports + "cpr/");
    next.reset();
    DefaultMainWindowHooks() = MainWindowHooks();
}
