// The daily copy on the auto-copy computer as the main window runs it: the
// arming of the timer and its label, and the run over the marked branches,
// on the sample's branch list with temporary sources and targets.
#include "admin/AutoCopy.h"
#include "admin/AutoCopyLocations.h"
#include "app/MainFrmAutoCopy.h"
#include "app/MainFrmMenus.h"
#include "app/ProgramEntry.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "platform/DateSerial.h"
#include "reports/ScrapFrm.h"
#include "tests/app/MainWindowBranchesSupport.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

using namespace branches_test;

namespace {

// Fixture for the auto-copy tests. SetUp arms this computer as the copy computer, with active
// settings and a fixed clock. Each test then marks branches in the list file and calls arm() or
// OnTimer() directly rather than waiting for real time.
class MainWindowAutoCopyTest : public MainWindowBranchesTest {
protected:
    // Pins Now() at 2:00 AM so every timer interval the tests expect is a known number of hours.
    // It is kept for the whole test so DateTimeText(Now()) matches the stamp the run writes.
    std::unique_ptr<ScopedTestClock> clock;

    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        // Both pauses are zeroed so the run and the edits finish inside the test without real
        // waits.
        UsersOffWaitMs = 0;
        AutoCopyEditPauseMs = 0;
        AutoCopyMachine = true;
        // Installed before start() so the window built by each test already has the auto-copy
        // handlers.
        InstallAutoCopyWiring(DefaultMainWindowHooks());
        // At 2:00 AM the default 3:00 AM copy is one hour away, which gives the 3600000 ms checked
        // below.
        clock = std::make_unique<ScopedTestClock>(DateSerialFromQDateTime(QDateTime(QDate(2026, 6, 10), QTime(2, 0))));
        AutoCopySettings s;
        s.AutoCopyActive = true;
        // Active from the start, so whether arming happens depends only on the marked branches and
        // the machine flag.
        WriteAutoCopySettings(s);
    }
    void TearDown() override
    {
        // Cleared here so this global flag does not reach tests outside this fixture.
        AutoCopyMachine = false;
        MainWindowBranchesTest::TearDown();
    }
    // Opens a fresh SQLite connection to the branch list file for each statement. That is why
    // arm() must requery the window's dataset afterwards.
    void setBranches(const QString &sql, const QVariantList &values = {})
    {
        auto c = OpenSqlite(listPath());
        c->execute(sql, values);
    }
    QString comment(const QString &code)
    {
        auto c = OpenSqlite(listPath());
        // QList::value returns a default value when there is no row, so an unknown warehouse
        // yields an empty string rather than failing.
        return c->rows("SELECT CopyComment FROM Branches WHERE Warehouse = ?", {code}).value(0).value(0).toString();
    }
    void arm()
    {
        AutoCopyMachine = true;   // the start-up reads it from the program folder
        // The marks were written through another connection, and the window's branch dataset only
        // sees them after a requery.
        session().adsBranches->requery();
        PostMessage(window.get(), WM_ARMAUTOCOPY);
        // Runs the posted arming message now, so the checks that follow see its effect.
        Drain();
    }
    QColor labelColour()
    {
        // Reads the label's own rendering near its corner, which is where its background colour
        // shows.
        const QImage img = window->lblAutoCopy->grab().toImage();
        return img.pixelColor(1, 1);
    }
};

TEST_F(MainWindowAutoCopyTest, ArmingFollowsTheSettingsAndTheMarkedBranches)
{
    writeSample();
    TfrmMain &w = start();
    ASSERT_NE(AutoCopyOf(w), nullptr);
    ASSERT_TRUE(w.HasMessageWork(WM_ARMAUTOCOPY));
    ASSERT_TRUE(ReadAutoCopySettings().AutoCopyActive);
    // Active, but no branch marked: timer off, label hidden.
    arm();
    EXPECT_FALSE(w.AutoCopyTimer->enabled());
    EXPECT_FALSE(w.lblAutoCopy->isVisible());

    setBranches("UPDATE Branches SET ActiveCopy = 1, CopyFailure = 0");
    arm();
    EXPECT_TRUE(w.AutoCopyTimer->enabled());
    // From 2:00 AM to 3:00 AM is one hour: 3600000 ms.
    EXPECT_EQ(w.AutoCopyTimer->interval(), 3600000);
    EXPECT_TRUE(w.lblAutoCopy->isVisible());
    EXPECT_EQ(w.lblAutoCopy->text(), "Auto Copy @ 3:00 AM");
    EXPECT_EQ(labelColour(), QColor(0, 255, 0));

    // A failed branch turns the label red.
    setBranches("UPDATE Branches SET CopyFailure = 1 WHERE SortOrder = 1");
    AutoCopySettings s = ReadAutoCopySettings();
    s.AutoCopyTime = "03:00 PM";
    WriteAutoCopySettings(s);
    arm();
    EXPECT_EQ(w.lblAutoCopy->text(), "Auto Copy @ 3:00 PM");
    // From 2:00 AM to 3:00 PM is 13 hours.
    EXPECT_EQ(w.AutoCopyTimer->interval(), 13 * 3600000);
    EXPECT_EQ(labelColour(), QColor(Qt::red));

    // Switched off, on another computer, or while closing: nothing armed.
    s.AutoCopyActive = false;
    WriteAutoCopySettings(s);
    arm();
    EXPECT_FALSE(w.AutoCopyTimer->enabled());
    EXPECT_FALSE(w.lblAutoCopy->isVisible());
    s.AutoCopyActive = true;
    WriteAutoCopySettings(s);
    AutoCopyMachine = false;
    // Posted directly, because arm() would set AutoCopyMachine back to true.
    PostMessage(window.get(), WM_ARMAUTOCOPY);
    Drain();
    EXPECT_FALSE(w.AutoCopyTimer->enabled());
    // With the window closing, arming is skipped even though the settings and the machine flag
    // allow it.
    w.Terminating = true;
    arm();
    EXPECT_FALSE(w.AutoCopyTimer->enabled());
    w.Terminating = false;
}

TEST_F(MainWindowAutoCopyTest, TheDailyRunCopiesEveryMarkedBranchAndArmsAgain)
{
    writeSample();
    const QString s2 = makeFileBranch("0777");
    // A second file branch at sort order 9, so the run has to cover more than the open branch.
    addBranch({"0777", "Copied", s2}, 9);
    const QString t1 = folders.root() + "copies/a/", t2 = folders.root() + "copies/b/";
    TfrmMain &w = start();
    // Read after start(), which opens the sample's branch and sets these globals.
    const QString s1 = DataFolder;   // the open branch's folder
    const QString code1 = CurrentWarehouse;
    setBranches("UPDATE Branches SET ActiveCopy = 1, FolderCopySource = ?, FolderCopyTarget = ? WHERE Warehouse = ?",
                {s1, t1, code1});
    setBranches("UPDATE Branches SET ActiveCopy = 1, FolderCopySource = ?, FolderCopyTarget = ? WHERE Warehouse = ?",
                {s2, t2, "0777"});
    arm();
    ASSERT_TRUE(w.AutoCopyTimer->enabled());

    AutoCopyMachine = true;
    // Fires the daily run at once instead of waiting out the interval.
    w.AutoCopyTimer->OnTimer();
    const QString stamp = DateTimeText(Now());
    EXPECT_EQ(comment(code1), "Copied: " + stamp);
    EXPECT_EQ(comment("0777"), "Copied: " + stamp);
    // Each copy lands in its target folder, named by warehouse code followed by "job.qsd".
    EXPECT_TRUE(QFile::exists(t1 + code1 + "job.qsd"));
    EXPECT_TRUE(QFile::exists(t2 + "0777job.qsd"));
    // None of the source or target folders may keep a Force.Off marker after the run.
    for (const QString &d : {s1, t1, t2})
        EXPECT_TRUE(FindMarkerIgnoringCase(d, "Force.Off").isEmpty());
    // The schedule's reopening and the re-arming happen in posted messages, so they are drained
    // before checking.
    Drain();
    // Reopened and armed for tomorrow's copy.
    EXPECT_TRUE(session().scheduleConnected());
    EXPECT_TRUE(w.AutoCopyTimer->enabled());
    EXPECT_TRUE(prompter.boxes.isEmpty());
}

TEST_F(MainWindowAutoCopyTest, NothingRunsWhileTheScrapWindowIsOpen)
{
    writeSample();
    // With the menus, and the File item wired after them.
    InstallMenusWiring(DefaultMainWindowHooks());
    InstallAutoCopyWiring(DefaultMainWindowHooks());
    TfrmMain &w = start();
    const QString t1 = folders.root() + "copies/a/";
    setBranches("UPDATE Branches SET ActiveCopy = 1, FolderCopySource = ?, FolderCopyTarget = ?", {DataFolder, t1});
    arm();
    const int interval = w.AutoCopyTimer->interval();
    {
        // The scrap window lives only inside this block and is destroyed before the checks below.
        TfrmScrap scrap(&w);
        ASSERT_TRUE(ScrapWindowOpen());
        AutoCopyMachine = true;
        w.AutoCopyTimer->OnTimer();
    }
    // The target folder was never created, so no copy ran while the scrap window was open.
    EXPECT_FALSE(QDir(t1).exists());
    EXPECT_TRUE(w.AutoCopyTimer->enabled());
    // An unchanged interval shows the timer was left as it was rather than armed again.
    EXPECT_EQ(w.AutoCopyTimer->interval(), interval);
    EXPECT_TRUE(session().scheduleConnected());
}

TEST_F(MainWindowAutoCopyTest, TheLabelAndTheFileItemOpenTheLocationsWindowWhoseCloseArmsAgain)
{
    writeSample();
    // With the menus, and the File item wired after them.
    InstallMenusWiring(DefaultMainWindowHooks());
    InstallAutoCopyWiring(DefaultMainWindowHooks());
    TfrmMain &w = start();
    const QString t1 = folders.root() + "copies/a/";
    setBranches("UPDATE Branches SET ActiveCopy = 1, CopyFailure = 0");
    setBranches("UPDATE Branches SET FolderCopySource = ?, FolderCopyTarget = ? WHERE Warehouse = ?",
                {DataFolder, t1, CurrentWarehouse});
    arm();
    ASSERT_TRUE(w.lblAutoCopy->isVisible());
    ASSERT_EQ(w.AutoCopyTimer->interval(), 3600000);
    const bool polling = w.RequestTimer->enabled();
    const int branches = session().adsBranches->recordCount();
    int shown = 0;
    // Starts as the opposite of polling, so the later check fails unless act actually ran.
    bool pollingAfterCopy = !polling;
    // The window runs modally: acted on once it is open.
    QTimer poll;
    poll.setInterval(10);
    std::function<void(TfrmAutoCopyLocations &)> act;
    // Checks every 10 ms for the visible locations window. It stops itself before acting, so each
    // poll.start() handles exactly one opening.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (TBaseDialog *d : TBaseDialog::openDialogs())
            if (auto *frm = qobject_cast<TfrmAutoCopyLocations *>(d); frm && frm->isVisible()) {
                poll.stop();
                ++shown;
                EXPECT_EQ(frm->caller(), &w);
                EXPECT_EQ(frm->adsBranches->recordCount(), branches);
                act(*frm);
                // Closing the window with Exit is what arms the timer again for the new time.
                frm->btnExit->click();
            }
    });
    act = [&](TfrmAutoCopyLocations &frm) {
        // The open branch copied at once, into the main window's list.
        frm.btnCopyNow->click();
        pollingAfterCopy = w.RequestTimer->enabled();
        // 5:30 AM is 3.5 hours after the fixed 2:00 AM, so the interval becomes 3600000 * 7 / 2.
        frm.edtTime->setTime(QTime(5, 30));
    };
    poll.start();
    // The click opens the window modally, and the poll timer fires inside that modal loop.
    QTest::mouseClick(w.lblAutoCopy, Qt::LeftButton);
    Drain();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(QFileInfo(t1 + CurrentWarehouse + "job.qsd").isFile());
    EXPECT_EQ(comment(CurrentWarehouse), "Copied: " + DateTimeText(Now()));
    EXPECT_EQ(pollingAfterCopy, polling);
    // The time edit's value is saved as text without a leading zero.
    EXPECT_EQ(ReadAutoCopySettings().AutoCopyTime, "5:30 AM");
    // Armed again for the new time; the main window's list reopened.
    EXPECT_TRUE(w.AutoCopyTimer->enabled());
    EXPECT_EQ(w.AutoCopyTimer->interval(), 3600000 * 7 / 2);
    EXPECT_EQ(w.lblAutoCopy->text(), "Auto Copy @ 5:30 AM");
    EXPECT_TRUE(session().adsBranches->isOpen());
    EXPECT_TRUE(TBaseDialog::openDialogs().isEmpty());

    // The File item opens the same window.
    QAction *item = w.findChild<QAction *>("mnuFileAutoCopy");
    ASSERT_NE(item, nullptr);
    act = [](TfrmAutoCopyLocations &frm) { frm.edtTime->setTime(QTime(6, 0)); };
    poll.start();
    item->trigger();
    Drain();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(w.lblAutoCopy->text(), "Auto Copy @ 6:00 AM");
    // 6:00 AM is four hours after 2:00 AM.
    EXPECT_EQ(w.AutoCopyTimer->interval(), 4 * 3600000);
}

TEST_F(MainWindowAutoCopyTest, TheDailyRunLeavesNoForcedCloseBehind)
{
    writeSample();
    TfrmMain &w = start();
    setBranches("UPDATE Branches SET ActiveCopy = 1, FolderCopySource = ?, FolderCopyTarget = ?",
                {DataFolder, folders.root() + "copies/a/"});
    arm();
    // The schedule already let go of: the run has nothing to close, which
    // is what clears the flag otherwise.
    session().CloseJobDatabase(DataFolder, ScheduleFileName);
    ASSERT_FALSE(session().scheduleConnected());
    AutoCopyMachine = true;
    w.AutoCopyTimer->OnTimer();
    // The run found nothing to close, so it must not leave the forced-close flag set behind it.
    EXPECT_FALSE(w.ForcedDatabaseClose);
    Drain();
}

} // namespace
