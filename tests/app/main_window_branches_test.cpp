// The main window with its branch part: the branch list and the selected
// branch open at start, the shop buttons switch between file branches, the
// retry of a missing folder, a missing schedule file, a missing branch list,
// the close path, and the program run on a sample folder.
#include "tests/app/MainWindowBranchesSupport.h"

#include "app/MainFrmSchedule.h"
#include "platform/IniStore.h"

#include <QFileInfo>
#include <QLabel>
#include <QProcess>

using namespace branches_test;

namespace {

const QColor kSampleColour(0xD2, 0xE6, 0xF5);  // the sample's MainColor 0xF5E6D2 (blue, green, red)

TEST_F(MainWindowBranchesTest, SampleFolderOpensItsBranchAtStart)
{
    writeSample();
    TfrmMain &w = start();
    WarehouseSession &s = session();

    EXPECT_TRUE(s.aconLocations.isOpen());
    EXPECT_TRUE(s.scheduleConnected()) << boxes().toStdString();
    EXPECT_FALSE(IsSqlServer);
    EXPECT_EQ(CurrentWarehouse, "0001");
    EXPECT_EQ(CurrentWarehouseName, "Sample");
    EXPECT_EQ(DataFolder, folders.programFolder() + "data/");
    EXPECT_EQ(ScheduleFileName, "job.qsd");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(s.adsSchedHeader->recordCount(), sample.jobCount);
    // The side tables behind the job list.
    EXPECT_TRUE(s.adsRecurring->isOpen());
    EXPECT_TRUE(s.adsDrivers->isOpen());
    EXPECT_TRUE(s.adsMenPerArea->isOpen());
    EXPECT_FALSE(s.MenPerAreaUnavailable);
    EXPECT_EQ(s.GetMenForArea("Hangers"), 1);
    EXPECT_EQ(boxes(), "");

    // Title and colours of the branch.
    EXPECT_EQ(w.lblTitle->text(), "Brennvik - Sample 0001");
    EXPECT_EQ(w.palette().color(QPalette::Window), kSampleColour);
    EXPECT_FALSE(w.lblDatabase->isVisible());
    EXPECT_EQ(w.Settings.branch.CurrentWarehouse, "0001");

    // One branch with a folder and no views panel: no buttons, and the grid
    // follows the strip without an empty band between.
    EXPECT_TRUE(w.Branches->pnlShops->buttons().isEmpty());
    EXPECT_FALSE(w.Branches->pnlShops->isVisible());
    EXPECT_EQ(w.GridTop(), TfrmMain::HeaderHeight + 2);
    EXPECT_EQ(w.grdJob->y(), 3 + TfrmMain::HeaderHeight + 2);
    EXPECT_EQ(w.grdJob->geometry().bottom(), w.height() - 3 - 18 - 1);

    // The chain's messages ran with work.
    const QSet<unsigned> unhandled = w.UnhandledMessages();
    for (unsigned msg : {WM_OPENBRANCHLIST, WM_OPENWAREHOUSE, WM_BUILDSHOPBUTTONS, WM_OPENRECURRING, WM_OPENDRIVERS,
                         WM_OPENPLC, WM_OPENPROJECTS, WM_OPENQUILLOLABELS, WM_OPENCREWSIZES, WM_CLOSEPROGRESS})
        EXPECT_FALSE(unhandled.contains(msg)) << std::hex << msg;
}

TEST_F(MainWindowBranchesTest, WithTheScheduleLoadTheSideTablesOpenAsInTheProgram)
{
    writeSample();
    addBranch({"0002", "Second", makeFileBranch("0002")}, 2);
    InstallScheduleWiring(DefaultMainWindowHooks());
    window = std::make_unique<TfrmMain>();
    TfrmMain &w = *window;
    w.QuitOnClose = false;
    w.Settings.options.UpdateCheck = false;
    w.Settings.user.CurrentUserPhone = QStringLiteral("555-0100");
    w.resize(1200, 500);
    w.show();
    Drain();
    WarehouseSession &s = session();
    EXPECT_EQ(boxes(), "");
    EXPECT_TRUE(s.adsSchedHeader->isOpen());
    EXPECT_GT(s.adsSchedHeader->recordCount(), 0) << "the load filters by the date range";
    EXPECT_TRUE(s.adsRecurring->isOpen());
    EXPECT_TRUE(s.adsDrivers->isOpen());
    EXPECT_TRUE(s.adsMenPerArea->isOpen());
    click("0002");
    EXPECT_EQ(CurrentWarehouse, "0002");
    EXPECT_TRUE(s.adsSchedHeader->isOpen());
    EXPECT_EQ(s.adsSchedHeader->recordCount(), 0);
    EXPECT_TRUE(s.adsRecurring->isOpen());
    EXPECT_EQ(boxes(), "");
    const QString shot = QCoreApplication::applicationDirPath() + "/main_window_branches_loaded.png";
    click("0001");
    ASSERT_TRUE(w.grab().save(shot));
    EXPECT_GT(s.adsSchedHeader->recordCount(), 0) << "the load filters by the date range";
}

TEST_F(MainWindowBranchesTest, OneCopyOfTheSharedFlagsAndTheRetryTimer)
{
    writeSample();
    TfrmMain &w = start();
    WarehouseSession &s = session();
    EXPECT_EQ(&s.Terminating, &w.Terminating);
    EXPECT_EQ(&s.ScheduleSuspended, &w.ScheduleSuspended);
    EXPECT_EQ(&s.ForcedDatabaseClose, &w.ForcedDatabaseClose);
    EXPECT_EQ(&s.SqlDataTransferred, &w.SqlDataTransferred);
    EXPECT_EQ(s.TimerTryToConnect, w.TimerTryToConnect);

    // The window's flag stops an opening.
    w.Terminating = true;
    EXPECT_EQ(w.Branches->OpenWarehouseDatabase(), OpenWarehouseResult::Terminating);
    w.Terminating = false;
    // What the session's closing clears, the window sees.
    w.ForcedDatabaseClose = true;
    SendMessage(&w, WM_CLOSEJOBDATABASE);
    EXPECT_FALSE(w.ForcedDatabaseClose);
    expectNothingOpen();
    EXPECT_FALSE(s.aconMenPerArea.isOpen());
}

TEST_F(MainWindowBranchesTest, ShopButtonsSwitchBetweenFileBranches)
{
    writeSample();
    const QString second = makeFileBranch("0002");
    const QString gone = folders.root() + "gone/job.qsd";
    addBranch({"0002", "Second", second, false, false, {}, {}, {}, {}, {}, 0xD0F0D0}, 2);
    addBranch({"0003", "Far Away", gone}, 3);
    addBranch({"0004", "No Folder", ""}, 4);
    TfrmMain &w = start();
    WarehouseSession &s = session();
    ASSERT_TRUE(s.scheduleConnected()) << boxes().toStdString();

    // One button per branch with a folder, the open one in its own colour.
    ASSERT_EQ(shopCodes(), QStringList({"0001", "0002", "0003"}));
    EXPECT_TRUE(w.Branches->pnlShops->isVisible());
    EXPECT_EQ(shopButton("0002")->toolTip(), "Second");
    EXPECT_EQ(ButtonColor(shopButton("0001")), TShopButtons::DefaultColor());
    EXPECT_EQ(ButtonColor(shopButton("0002")), QColor(Qt::white));
    // The panel sits between the title strip and the grid.
    const QRect panel = w.Branches->pnlShops->geometry();
    EXPECT_GE(panel.top(), w.pnlHeader->geometry().bottom() + 1);
    EXPECT_LT(panel.bottom(), w.grdJob->y());
    const QString shot = QCoreApplication::applicationDirPath() + "/main_window_branches.png";
    ASSERT_TRUE(w.grab().save(shot));

    // To the second branch.
    click("0002");
    EXPECT_EQ(CurrentWarehouse, "0002");
    EXPECT_EQ(w.lblTitle->text(), "Brennvik - Second 0002");
    EXPECT_EQ(DataFolder, QFileInfo(second).path() + "/");
    EXPECT_EQ(selectedInList(), "0002");
    EXPECT_TRUE(s.scheduleConnected());
    EXPECT_EQ(s.adsSchedHeader->connection(), s.aconTarnwick());
    EXPECT_EQ(s.adsSchedHeader->recordCount(), 0);
    EXPECT_TRUE(s.adsRecurring->isOpen());
    EXPECT_EQ(s.adsRecurring->connection(), s.aconTarnwick());
    EXPECT_TRUE(s.adsMenPerArea->isOpen());
    EXPECT_EQ(s.ConnectionCache().size(), 2u);
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(0xD0, 0xF0, 0xD0));
    // The buttons were made anew with the new branch marked.
    ASSERT_NE(shopButton("0002"), nullptr);
    EXPECT_EQ(ButtonColor(shopButton("0002")), TShopButtons::DefaultColor());
    EXPECT_EQ(ButtonColor(shopButton("0001")), QColor(Qt::white));

    // Back: the first branch's connection is used again.
    Connection *first = s.ConnectionCache()[0]->connection.get();
    click("0001");
    EXPECT_EQ(CurrentWarehouse, "0001");
    EXPECT_EQ(s.aconTarnwick(), first);
    EXPECT_EQ(s.ConnectionCache().size(), 2u);
    EXPECT_EQ(s.adsSchedHeader->recordCount(), sample.jobCount);
    EXPECT_EQ(w.lblTitle->text(), "Brennvik - Sample 0001");
    EXPECT_EQ(loads, 3);

    // The open branch's button opens nothing again.
    click("0001");
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(boxes(), "");

    // A branch whose folder is gone: its message once, nothing left open, and
    // the window's retry timer armed.
    click("0003");
    ASSERT_EQ(prompter.boxes.size(), 1) << boxes().toStdString();
    EXPECT_EQ(prompter.lastCaption(), "UNABLE TO LOCATE FOLDER");
    EXPECT_EQ(prompter.lastText(), "Could not find folder:\r\n" + folders.root() + "gone/\r\n");
    EXPECT_EQ(w.emptyViewText(), "Warehouse data unavailable");
    EXPECT_EQ(w.lblTitle->text(), "");
    expectNothingOpen();
    EXPECT_TRUE(w.TimerTryToConnect->enabled());

    // The retry through the window's timer stays silent while the folder is
    // gone, and opens the branch once it is back.
    w.TimerTryToConnect->OnTimer();
    Drain();
    EXPECT_EQ(prompter.boxes.size(), 1) << boxes().toStdString();
    EXPECT_TRUE(w.TimerTryToConnect->enabled());
    expectNothingOpen();
    QDir().mkpath(folders.root() + "gone");
    CreateScheduleFile(gone);
    CreateCrewFile(folders.root() + "gone/" + kCrewFileName, "0003");
    w.TimerTryToConnect->OnTimer();
    Drain();
    EXPECT_TRUE(s.scheduleConnected()) << boxes().toStdString();
    EXPECT_EQ(CurrentWarehouse, "0003");
    EXPECT_EQ(w.lblTitle->text(), "Brennvik - Far Away 0003");
    EXPECT_FALSE(w.TimerTryToConnect->enabled());
    EXPECT_TRUE(s.adsRecurring->isOpen());
}

TEST_F(MainWindowBranchesTest, MissingScheduleFileSendsToDatabaseSelection)
{
    writeSample();
    QDir().mkpath(folders.root() + "empty");
    addBranch({"0007", "Empty", folders.root() + "empty/job.qsd"}, 2);
    TfrmMain &w = start();
    WarehouseSession &s = session();
    // The branches window: the user picks the sample branch.
    int shown = 0;
    s.hooks.showBranchesWindow = [&] {
        ++shown;
        s.aconLocations.execute("UPDATE Branches SET Selected = CASE WHEN Warehouse = '0001' THEN 1 ELSE 0 END");
    };

    click("0007");
    ASSERT_GE(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "File JOB.QSD location not found");
    EXPECT_EQ(prompter.boxes[0].text, "Please select where the file JOB.QSD is located in the following step.");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(prompter.boxes.size(), 1) << boxes().toStdString();
    // Database selection opened the branch chosen there.
    EXPECT_EQ(CurrentWarehouse, "0001");
    EXPECT_TRUE(s.scheduleConnected());
    EXPECT_EQ(w.lblTitle->text(), "Brennvik - Sample 0001");
    EXPECT_FALSE(QFileInfo::exists(folders.root() + "empty/job.qsd")) << "nothing is made in its place";
}

TEST_F(MainWindowBranchesTest, MissingBranchListEndsTheRun)
{
    TfrmMain &w = start();
    ASSERT_GE(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "Can not continue");
    EXPECT_EQ(prompter.boxes[0].text, "Missing file " + folders.programFolder() + "Locations.mdb");
    EXPECT_TRUE(w.Terminating);
    EXPECT_FALSE(session().aconLocations.isOpen());
    expectNothingOpen();
    EXPECT_EQ(w.emptyViewText(), "No database connected.");
    EXPECT_EQ(prompter.boxes.size(), 1) << boxes().toStdString();
}

TEST_F(MainWindowBranchesTest, CloseLetsGoOfEveryBranchAndSavesTheLastOne)
{
    writeSample();
    addBranch({"0002", "Second", makeFileBranch("0002")}, 2);
    TfrmMain &w = start();
    WarehouseSession &s = session();
    click("0002");
    ASSERT_EQ(s.ConnectionCache().size(), 2u);
    // A row of this user in each schedule, as the load registers it.
    w.Settings.user.CurrentUserName = "tester";
    for (const auto &e : s.ConnectionCache())
        e->connection->execute("INSERT INTO Users (UserName, Warehouse) VALUES (?, ?)", {"tester", e->code});

    w.close();
    Drain();
    for (const auto &e : s.ConnectionCache())
        EXPECT_FALSE(e->connection->isOpen()) << e->code.toStdString();
    EXPECT_FALSE(s.adsSchedHeader->isOpen());
    EXPECT_FALSE(s.aconMenPerArea.isOpen());
    for (const QString &file : {sample.scheduleFilePath, folders.root() + "branches/0002/job.qsd"}) {
        auto c = OpenSqlite(file);
        EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM Users WHERE UserName = 'tester'").toInt(), 0) << file.toStdString();
    }
    IniStore ini(folders.configFolder() + "Tarnwick/Tarnwick.ini");
    EXPECT_EQ(ini.readString("Settings", "Warehouse", ""), "0002");
}

// --- the program ------------------------------------------------------------------

using BranchProgramRunTest = ProgramRunFixture;

TEST_F(BranchProgramRunTest, RunsOnTheSampleFolder)
{
    WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
    QProcessEnvironment env = process.processEnvironment();
    env.insert("QT_LOGGING_RULES", "tarnwick.main.info=true");
    process.setProcessEnvironment(env);
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    EXPECT_FALSE(process.waitForFinished(5000)) << "ended early: " << process.readAllStandardError().toStdString();
    process.kill();
    process.waitForFinished(5000);
    // Every message, tick and command of the start had its work: the
    // program's wirings leave nothing unhandled.
    const QString log = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_FALSE(log.contains("unhandled")) << log.toStdString();
}

TEST_F(BranchProgramRunTest, EndsWithoutABranchList)
{
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    // The "Can not continue" box closes itself after 8 seconds.
    ASSERT_TRUE(process.waitForFinished(40000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
}

} // namespace
