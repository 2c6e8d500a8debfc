// The main window's side of the program update: the periodic check of
// TimerUpdateCk, the start-up check hook and Help > "Install latest version".
#include "app/MainFrm.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmProgramUpdate.h"
#include "app/ProgramEntry.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "platform/WindowMessages.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fixture that builds a new main window against a local HTTP server. On both the main and the
// alternate host, that server answers the version list with an error page. Any update check
// therefore ends without learning a current version.
class MainWindowProgramUpdateTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Proxy variables are cleared so that proxy settings in the environment running the tests
        // cannot change where the checks' requests go.
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
        ProgramFolder = folders.programFolder();
        QDir().mkpath(ProgramFolder);
        // These globals are set again on every SetUp because TimerTicks calls SetUp once per case,
        // and its arrange steps change several of them.
        SharedExe = false;
        RestrictedSession = false;
        TerminateRequested = false;
        UpdateCheckRunning = false;
        UpdateCheckBlocked = false;
        ProgramVersion = QStringLiteral("1.2.3");
        IsBetaVersion = false;
        // The server answers the version list with an error page.
        server.setRoute("/Versions.txt", errorPage());
        server.setRoute("/alt/Versions.txt", errorPage());
        // MainHost is the server root and AltHost is its /alt path. A check that fails on the main
        // host therefore still makes a second request to the other error route.
        writeSite(server.authority());
        window = std::make_unique<TfrmMain>();
        window->QuitOnClose = false;
        // The update hooks must be wired before the timer ticks or the menu command runs, because
        // both reach the check through window->Hooks.
        InstallProgramUpdateWiring(window->Hooks);
    }
    void TearDown() override
    {
        // Besides being called by gtest, this runs directly between TimerTicks cases. Resetting
        // the window pointer and the flags twice is harmless.
        window.reset();
        SharedExe = false;
        TerminateRequested = false;
        UpdateCheckRunning = false;
        UpdateCheckBlocked = false;
    }
    static HttpRoute errorPage()
    {
        HttpRoute r;
        r.status = 500;
        r.contentType = "text/html";
        r.body = "<html><body>Internal Server Error</body></html>";
        return r;
    }
    // An empty mainHost writes an empty MainHost entry. The "no main host" case uses this to get a
    // tick that makes no request but keeps the timer on.
    void writeSite(const QString &mainHost)
    {
        folders.writeFile(QStringLiteral("program/Site.ini"),
                          "[Update]\nMainHost=" + mainHost.toUtf8() + "\nAltHost=" + server.authority().toUtf8()
                              + "/alt\n");
    }
    // Calls the timer's handler directly, so a test does not wait out the interval.
    void tick() { window->TimerUpdateCk->OnTimer(); }

    TestFolders folders;
    RecordingPrompter prompter;
    LocalHttpServer server;
    std::unique_ptr<TfrmMain> window;
};

// Each case rebuilds the fixture, applies its arrangement, enables the timer and ticks once. For
// example, "a check" expects 2 requests, main host then alternate, with the timer back on. The
// shared-executable and blocked cases expect none, and the timer is left off.
TEST_F(MainWindowProgramUpdateTest, TimerTicks)
{
    struct Case {
        const char *name;
        std::function<void(MainWindowProgramUpdateTest &)> arrange;
        int requests;       // reaching the server
        bool timerAfter;
    };
    const QList<Case> cases{
        {"a check", [](MainWindowProgramUpdateTest &) {}, 2, true},
        {"while loading", [](MainWindowProgramUpdateTest &t) { t.window->Loading = true; }, 0, true},
        {"while a check runs", [](MainWindowProgramUpdateTest &) { UpdateCheckRunning = true; }, 0, true},
        {"shared executable", [](MainWindowProgramUpdateTest &) { SharedExe = true; }, 0, false},
        {"no main host", [](MainWindowProgramUpdateTest &t) { t.writeSite(QString()); }, 0, true},
        {"the check cannot update", [](MainWindowProgramUpdateTest &) { UpdateCheckBlocked = true; }, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The server outlives SetUp, so its request log is cleared here. Otherwise earlier cases'
        // requests would be counted.
        server.clearRequests();
        c.arrange(*this);
        window->TimerUpdateCk->setEnabled(true);
        tick();
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(window->TimerUpdateCk->enabled(), c.timerAfter);
        // A check the timer started never asks: the timer is off while it runs.
        EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastCaption().toStdString();
    }
    // 300000 ms is a five-minute interval.
    EXPECT_EQ(window->TimerUpdateCk->interval(), 300000);
}

// Unlike a timer tick, the menu's check prompts. It tries both hosts, gets the error page twice
// and asks once under "Current Version Undetermined". UpdateCheckRunning is false again once it
// returns.
TEST_F(MainWindowProgramUpdateTest, CheckFromTheMenuAsksWhenTheListIsMissing)
{
    window->TimerUpdateCk->setEnabled(true);
    prompter.answers = {IDNO};
    window->Hooks.checkForProgramUpdate(*window);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastCaption(), "Current Version Undetermined");
    EXPECT_EQ(server.requests().size(), 2);  // main host, then the alternate
    EXPECT_FALSE(UpdateCheckRunning);
}

TEST_F(MainWindowProgramUpdateTest, HelpInstallLatestVersion)
{
    // The menus are built over the window, and the command is found by the item's object name.
    auto *menus = new TMainMenus(*window);
    QAction *item = menus->item(QStringLiteral("mnuHelpInstalllatestversion"));
    ASSERT_NE(item, nullptr);
    // No checker beside the program: asked, then told it failed; the program stays.
    prompter.answers = {IDYES};
    item->trigger();
    ASSERT_EQ(prompter.boxes.size(), 2);
    EXPECT_EQ(prompter.boxes[0].caption, "Load current application version");
    EXPECT_EQ(prompter.boxes[1].caption, "Failure");
    EXPECT_EQ(prompter.boxes[1].text, "Update was unsuccessful");
    EXPECT_FALSE(TerminateRequested);
    // No: nothing happens.
    prompter.answers = {IDNO};
    item->trigger();
    EXPECT_EQ(prompter.boxes.size(), 3);
    // Neither answer reaches the server. The Yes path fails before any request, and the No path
    // only adds its question box, for 3 boxes in all.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
