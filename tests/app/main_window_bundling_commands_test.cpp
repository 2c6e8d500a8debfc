// The Bundling commands in the main window on the sample program folder: the
// kind items start a session of their kind after the checks, "Allow
// Bundling", the test item and the sessions label, and the relaunch of
// sessions closed by force.
#include "app/MainFrmBundlingCommands.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmQuantities.h"
#include "app/MainFrmViewOptions.h"
#include "app/RightsVisibility.h"
#include "common/Processes.h"
#include "integrations/BundlingSessions.h"
#include "platform/MessageNumbers.h"
#include "tests/app/MainWindowGridEditingSupport.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace branches_test;
namespace I = RightsItem;

namespace {

// Grid-editing window fixture that also installs the view options, menus, quantities and Bundling
// command wirings, and can record the Bundling sessions a command would start instead of launching
// them.
class BundlingWindowTest : public GridEditingWindowFixture {
protected:
    // The base setup runs first; the wirings go onto the default hooks before any test calls
    // start(), so the window built there carries the Bundling commands and menus.
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallViewOptionsWiring(DefaultMainWindowHooks());
        InstallMenusWiring(DefaultMainWindowHooks());
        InstallQuantitiesWiring(DefaultMainWindowHooks());
        InstallBundlingCommandsWiring(DefaultMainWindowHooks());
    }
    // Dereferences the window, so it is only usable after start() has made it.
    TMainBundlingCommands &bundling() { return *BundlingCommandsOf(*window); }

    // The sibling program, a job file of the first job, and a record of the sessions started.
    qint64 prepare(bool recordStarts = true)
    {
        start();
        const QString lumarest = folders.root() + "lumarest/";
        folders.writeFile("lumarest/Lumarest.exe", "#!/bin/sh\n");
        QFile::setPermissions(lumarest + "Lumarest.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        folders.writeFile("lumarest/Lumarest.exe.version", "1.70.0\n");
        window->Settings.options.LumarestFolder = lumarest;
        jobs = folders.root() + "jobs/";
        QDir().mkpath(jobs);
        // The job id and the JobID text of the current list row; the JobID is copied into the job
        // file so the two match.
        const qint64 id = firstJob();
        const QString jobId = list().value("JobID").toString();
        {
            // The job file is a SQLite database holding one JobHeader row and one System row of
            // zeros; c goes out of scope at the end of this block, before the schedule row is
            // changed.
            auto c = OpenSqlite(jobs + "j1.job");
            c->execute("CREATE TABLE JobHeader (JobID TEXT, JobNumber TEXT, \"Project Name\" TEXT, CompanyName TEXT)");
            c->execute("CREATE TABLE System (BundlingInProgress INTEGER, CombineLinesNipples INTEGER, "
                       "CombineWeldMains INTEGER, CkBundling INTEGER)");
            c->execute("INSERT INTO JobHeader VALUES (?, '', '', '')", {jobId});
            c->execute("INSERT INTO System VALUES (0, 0, 0, 0)");
        }
        // Zero line pieces and five nipple pieces: with these values the Lines item stops at its
        // check while the Nipples item gets through to a session.
        file()->execute("UPDATE JobHeader SET LinePieces=0, NipplePieces=5, FileFolder=?, FileName='j1.job' WHERE ID=?",
                        {jobs, id});
        // After the requery the pending events are drained and the row is located again, so the
        // current row is the prepared job.
        schedule().RequeryKeepPosition();
        Drain();
        list().locateId(id);
        // With recordStarts false the session starter is left as it is, so a real process is
        // launched.
        if (recordStarts)
            bundling().startSession = [this](const QString &kind, const BundlingLaunchPlan &plan) {
            started << kind;
            plans << plan;
        };
        return id;
    }
    TfrmMain &start()
    {
        // Admin rights are set in the callback, before the window is shown.
        return startGridWindow([](TfrmMain &w) { w.Settings.rights.AdminRights = true; });
    }
    // Looks up a Bundling menu action by its object name.
    QAction *bundlingItem(const char *name) { return editing().bundlingItem(QString::fromLatin1(name)); }

    QString jobs;
    QStringList started;
    QList<BundlingLaunchPlan> plans;
};

} // namespace

TEST_F(BundlingWindowTest, KindItemsStartTheirSessionAfterTheChecks)
{
    const qint64 id = prepare();
    // LinePieces is 0, so no session starts and a box explains why.
    bundlingItem("mnuBundlingLines")->trigger();
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(prompter.lastText(), "Zero Line pieces to tag");
    EXPECT_EQ(prompter.lastCaption(), "No pieces");

    // NipplePieces is 5, so one NIPPLE session is recorded, with a plan naming the job file and
    // the job header id.
    bundlingItem("mnuBundlingNipples")->trigger();
    ASSERT_EQ(started, QStringList{"NIPPLE"}) << prompter.lastText().toStdString();
    EXPECT_EQ(plans[0].jobPath, jobs + "j1.job");
    EXPECT_EQ(plans[0].jobHeaderId, id);

    // The PDF item of the grid menu: the run is pending, the label kind from the Bundling menu.
    editing().gridItem(I::PopUpBundlingPDFreport)->trigger();
    // The grid's PDF item and the menu's label item each add one kind after NIPPLE, and the PDF
    // run stays marked as pending.
    bundlingItem("mnuBundlingPDFreportbyLabel")->trigger();
    EXPECT_EQ(started, (QStringList{"NIPPLE", "ALLANDHANGER_PDF", "ALLANDHANGERLABEL_PDF"}));
    EXPECT_TRUE(window->Branches->bundling.PdfRunPending);

    // "Change .JOB file folder": the chosen folder is recorded and the grid's lookup follows.
    const QString other = folders.root() + "other/";
    // A j1.job must exist in the chosen folder; the file picked (any.job) only gives the folder,
    // and the stored FileName stays j1.job.
    folders.writeFile("other/j1.job", "x");
    prompter.files.push_back({true, other + "any.job"});
    bundlingItem("mnuBundlingChangeJOBfilefolder")->trigger();
    EXPECT_EQ(stored(id, "FileFolder").toString(), other);
    EXPECT_EQ(stored(id, "FileName").toString(), "j1.job");
    EXPECT_EQ(window->Settings.options.LastJobFileLocation, other);
    EXPECT_TRUE(schedule().JobFileLocationChanged);

    // "Change Lumarest file folder".
    folders.writeFile("newer/LUMAREST.EXE", "x");
    // The folder of the chosen executable becomes the new Lumarest folder.
    prompter.files.push_back({true, folders.root() + "newer/LUMAREST.EXE"});
    bundlingItem("mnuBundlingChangeLumarestfilefolder")->trigger();
    EXPECT_EQ(window->Settings.options.LumarestFolder, folders.root() + "newer/");
}

TEST_F(BundlingWindowTest, AllowBundlingAndTheSessionCommands)
{
    prepare();
    QAction *allow = MenusOf(*window)->item(I::FileAllowBundling);
    ASSERT_TRUE(allow);
    ASSERT_FALSE(allow->isChecked());
    // A session open: the option stays off.
    bundling().sessionCount = [] { return 1; };
    allow->trigger();
    EXPECT_EQ(prompter.lastText(), "Option can not be changed while Bundling screens are open");
    EXPECT_EQ(prompter.lastCaption(), "INVALID");
    EXPECT_FALSE(allow->isChecked());
    EXPECT_FALSE(window->Settings.options.BundlingAllowed);

    // No sessions: the option turns on, and the missing-location label and the grid's folder item
    // appear at once.
    bundling().sessionCount = [] { return 0; };
    allow->trigger();
    EXPECT_TRUE(window->Settings.options.BundlingAllowed);
    EXPECT_TRUE(bundling().lblFileLocationMissing->isVisibleTo(window.get()));
    EXPECT_EQ(bundling().lblFileLocationMissing->text(), "Job File Location Missing");
    EXPECT_TRUE(editing().gridItem(I::PopUpChangeJOBfilefolder)->isVisible());
    // At once, not at the next start: the grid's click and painting read it there.
    EXPECT_TRUE(GridPaintOf(*window)->env.BundlingAllowed);
    allow->trigger();
    EXPECT_FALSE(window->Settings.options.BundlingAllowed);
    EXPECT_FALSE(GridPaintOf(*window)->env.BundlingAllowed);
    EXPECT_FALSE(bundling().lblFileLocationMissing->isVisibleTo(window.get()));
    EXPECT_FALSE(editing().gridItem(I::PopUpChangeJOBfilefolder)->isVisible());

    // "Send message to Bundling 0" without a session does nothing.
    QAction *send = window->PopupMenuOptions->findChild<QAction *>("mnuOptionsSendmessagetoBundling0");
    ASSERT_TRUE(send);
    // The box count taken before the trigger shows that sending to a missing session adds no box.
    const int boxes = prompter.boxes.size();
    send->trigger();
    EXPECT_EQ(prompter.boxes.size(), boxes);

    // The sessions label: the user keeps the program open.
    bundling().sessionCount = [] { return 2; };
    prompter.answers.push_back(IDNO);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(window->lblBundlingOpen, &press);
    QApplication::sendEvent(window->lblBundlingOpen, &release);
    EXPECT_EQ(prompter.lastText(), "Tarnwick counts 2 Bundling sessions open.\r\nDo you wish to close Tarnwick anyway?");
    EXPECT_EQ(prompter.lastCaption(), "CLOSE?");
    EXPECT_FALSE(TerminateRequested);
}

TEST_F(BundlingWindowTest, SlotsClosedByForceRunTheirChecksAgain)
{
    prepare();
    // Slots 0 and 2 were closed by force; each relaunch is recorded with a kind one above its slot
    // ("1" and "3") and carries its slot number.
    bundling().forcedClosedSlots = [] { return QList<int>{0, 2}; };
    ASSERT_TRUE(schedule().session.hooks.relaunchForcedClosedBundling);
    schedule().session.hooks.relaunchForcedClosedBundling();
    ASSERT_EQ(plans.size(), 2);
    EXPECT_EQ(started, (QStringList{"1", "3"}));
    EXPECT_EQ(plans[0].relaunchSlot, 0);
    EXPECT_EQ(plans[1].relaunchSlot, 2);
    EXPECT_TRUE(plans[1].jobPath.isEmpty());   // the stored command carries the job
}

// The test peer stands in for the sibling program.
TEST_F(BundlingWindowTest, KindStartsThePeerAndAForcedCloseStartsItAgain)
{
    QTemporaryDir runtime;
    // The peer and the sessions get a runtime folder that lasts only for this test.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const qint64 id = prepare(false);
    const QString lumarest = window->Settings.options.LumarestFolder;
    QFile::remove(lumarest + "Lumarest.exe");
    ASSERT_TRUE(QFile::copy(TARNWICK_BUNDLING_PEER, lumarest + "Lumarest.exe"));
    QFile::setPermissions(lumarest + "Lumarest.exe", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString log = folders.root() + "peer.log", script = folders.root() + "peer.script";
    // The peer's script gives the window value that the slot is expected to record.
    folders.writeFile("peer.script", "window 4660\nonclose answer\nstay 20000\n");
    qputenv("BUNDLING_PEER_LOG", log.toUtf8());
    qputenv("BUNDLING_PEER_SCRIPT", script.toUtf8());
    window->Settings.options.BundlingAllowed = true;
    BundlingSessions &b = window->Branches->bundling;
    // Returns no lines while the peer's log cannot be opened.
    auto logLines = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    };
    // Polls for up to 10 seconds while processing events, then reports the final check.
    auto waitFor = [&](const std::function<bool()> &done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        return done();
    };
    // Each "argc " line starts a new run, counted from 0 because seen starts at -1; the else keeps
    // those lines out of the collected "arg" lines.
    auto args = [&](int run) {
        QStringList out;
        int seen = -1;
        for (const QString &l : logLines()) {
            if (l.startsWith("argc "))
                ++seen;
            else if (seen == run && l.startsWith("arg"))
                out << l;
        }
        return out;
    };

    // The first run passes 7 arguments; the third is not checked here.
    bundlingItem("mnuBundlingNipples")->trigger();
    ASSERT_TRUE(waitFor([&] { return !b.slotList.isEmpty() && b.slotList[0].window == 4660; }))
        << logLines().join('\n').toStdString() << prompter.lastText().toStdString();
    EXPECT_EQ(b.BundlingProcessCount, 1);
    EXPECT_TRUE(window->lblBundlingOpen->isVisibleTo(window.get()));
    const QStringList first = args(0);
    ASSERT_EQ(first.size(), 7) << first.join('\n').toStdString();
    EXPECT_EQ(first[0], "arg1=BUNDLING_NIPPLE");
    EXPECT_EQ(first[1], "arg2=" + QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(first[3], "arg4=" + QString::number(id));
    EXPECT_EQ(first[4], "arg5=0");
    EXPECT_EQ(first[5], "arg6=ParamBeforeJob");
    EXPECT_EQ(first[6], "arg7=" + jobs + "j1.job");

    // A second start while it runs is refused.
    bundlingItem("mnuBundlingNipples")->trigger();
    EXPECT_EQ(prompter.lastText(), "Lumarest or Bundling already running.");
    // Neither can the option change.
    MenusOf(*window)->item(I::FileAllowBundling)->setChecked(true);
    MenusOf(*window)->item(I::FileAllowBundling)->trigger();
    EXPECT_EQ(prompter.lastCaption(), "INVALID");
    EXPECT_TRUE(MenusOf(*window)->item(I::FileAllowBundling)->isChecked());
    EXPECT_TRUE(window->Settings.options.BundlingAllowed);

    // Closed by force: the slot keeps its mark, and the reopening starts it again.
    b.waitStepMs = 50;
    EXPECT_FALSE(BundlingBlocksClose(b, true, true));
    ASSERT_TRUE(waitFor([&] { return !IsProcessRunning("Lumarest.exe") && b.BundlingProcessCount == 0; }));
    // The peer's last words (its end report) may still be on their way once
    // it has ended: let them be read before the session starts again.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // After the forced close the slot's window value is 1, the mark that the relaunch looks for.
    EXPECT_EQ(b.slotList[0].window, 1u);
    ASSERT_TRUE(schedule().session.hooks.relaunchForcedClosedBundling);
    schedule().session.hooks.relaunchForcedClosedBundling();
    ASSERT_TRUE(waitFor([&] { return b.slotList[0].window == 4660; })) << logLines().join('\n').toStdString();
    // The relaunch reuses the same slot and passes the same arguments as the first run.
    EXPECT_EQ(args(1), first);
    EXPECT_EQ(b.slotList.size(), 1);
    EXPECT_EQ(b.BundlingProcessCount, 1);

    // "Send message to Bundling 0" asks the first session to close.
    window->PopupMenuOptions->findChild<QAction *>("mnuOptionsSendmessagetoBundling0")->trigger();
    EXPECT_TRUE(waitFor([&] { return !IsProcessRunning("Lumarest.exe"); }));
    EXPECT_TRUE(logLines().contains("close-request"));
    // Turned off so that the option does not stay on after the test.
    window->Settings.options.BundlingAllowed = false;
}
