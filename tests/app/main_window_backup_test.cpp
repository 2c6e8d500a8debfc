// The main window's backup command: the File item, WM_RUNBACKUP and the
// start-up reminder open the backup window over a hidden main window with its
// timers paused; the schedule is open again afterwards.
#include "admin/BackupFrm.h"
#include "app/MainFrmBackup.h"
#include "app/MainFrmMenus.h"
#include "common/DateTexts.h"
#include "platform/BaseDialog.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "tests/app/MainWindowBranchesSupport.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

using namespace branches_test;

namespace {

class MainWindowBackupTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        UsersOffWaitMs = 0;
        InstallBackupWiring(DefaultMainWindowHooks());
    }

    // The manager of the sample's open branch.
    TfrmMain &startManager(const std::function<void(TfrmMain &)> &prepare = {})
    {
        writeSample();
        return startWindow(1200, 500, [this, prepare](TfrmMain &w) {
            w.SetMessageWork(WM_LOADSCHEDULE, [this](WindowMessage &) {
                session().adsSchedHeader->setSql("SELECT ID, JobID FROM JobHeader");
                session().adsSchedHeader->open();
                ++loads;
            });
            w.Settings.rights.ManagerRights = true;
            w.Settings.rights.ManagedWarehouse = "0001";
            if (prepare)
                prepare(w);
        });
    }

    void TearDown() override
    {
        poller.reset();
        MainWindowBranchesTest::TearDown();
    }

    // Acts on the backup window once it is open (it runs modally).
    void whenOpen(std::function<void(TfrmBackup &)> act)
    {
        poller = std::make_unique<QTimer>();
        QTimer *timer = poller.get();
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, act] {
            for (TBaseDialog *d : TBaseDialog::openDialogs())
                if (auto *b = qobject_cast<TfrmBackup *>(d)) {
                    timer->stop();
                    ++shown;
                    mainVisibleWhileOpen = window->isVisible();
                    pausedWhileOpen = window->BackgroundPaused;
                    act(*b);
                    return;
                }
        });
        timer->start();
    }
    void runUntilClosed()
    {
        for (int i = 0; i < 50 && (shown == 0 || !TBaseDialog::openDialogs().isEmpty()); ++i) {
            Drain();
            QTest::qWait(10);
        }
        Drain();
    }

    ScopedTestClock clock{EncodeDateSerial(2024, 1, 31) + 0.5};
    std::unique_ptr<QTimer> poller;
    int shown = 0;
    bool mainVisibleWhileOpen = true;
    bool pausedWhileOpen = false;
};

} // namespace

TEST_F(MainWindowBackupTest, TheBackupMessageRunsTheWindowOverAHiddenMainWindow)
{
    TfrmMain &w = startManager();
    ASSERT_TRUE(session().scheduleConnected()) << boxes().toStdString();
    const QString database = DataFolder + ScheduleFileName;
    w.Settings.rights.ManagedDatabaseFolder = DataFolder;
    const QString backups = DataFolder + "Backup/";
    const int loadsBefore = loads;

    whenOpen([](TfrmBackup &b) {
        EXPECT_EQ(b.lblDescription->text(), "Current Managed database for location: 0001");
        QTest::mouseClick(b.btnBackup, Qt::LeftButton);
    });
    PostMessage(&w, WM_RUNBACKUP);
    runUntilClosed();

    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(mainVisibleWhileOpen);
    EXPECT_TRUE(pausedWhileOpen);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.BackgroundPaused);
    // (the reopening's own reminders aside)
    EXPECT_FALSE(boxes().contains("FAILURE")) << boxes().toStdString();
    EXPECT_FALSE(boxes().contains("FOLDER UNAVAILABLE")) << boxes().toStdString();
    ASSERT_TRUE(QFile::exists(backups + "20240131_job.qsd"));
    EXPECT_EQ(OpenSqlite(backups + "20240131_job.qsd")->scalar("SELECT COUNT(*) FROM JobHeader"),
              file()->scalar("SELECT COUNT(*) FROM JobHeader"));
    EXPECT_EQ(w.LastBackupText, "1/31/2024");
    EXPECT_EQ(w.Settings.options.BackupLast, "1/31/2024");
    EXPECT_EQ(IniStore::forKey(RegistryKeyName).readString("Settings", "BackupLast"), "1/31/2024");
    EXPECT_TRUE(w.ClearUsersOnReopen);
    // Let go of for the copy, then opened again.
    EXPECT_TRUE(session().scheduleConnected());
    EXPECT_GT(loads, loadsBefore);
    EXPECT_TRUE(FindFileIgnoringCase(DataFolder, "Force.Off").isEmpty());
    EXPECT_EQ(database, DataFolder + ScheduleFileName);
}

TEST_F(MainWindowBackupTest, NothingWhileTheScheduleIsSuspended)
{
    TfrmMain &w = startManager();
    w.Settings.rights.ManagedDatabaseFolder = DataFolder;
    w.ScheduleSuspended = true;
    whenOpen([](TfrmBackup &b) { b.setModalResult(mrOk); });
    PostMessage(&w, WM_RUNBACKUP);
    Drain();
    QTest::qWait(50);
    Drain();
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.BackgroundPaused);
}

TEST_F(MainWindowBackupTest, TheReminderAndTheFileItemOpenTheWindow)
{
    InstallMenusWiring(DefaultMainWindowHooks());
    InstallBackupWiring(DefaultMainWindowHooks());
    // The reminder at the first showing, answered Yes; the window is left
    // with Exit after a zero was typed.
    prompter.answers.push_back(IDYES);
    whenOpen([](TfrmBackup &b) {
        b.edtReminderDays->setText("0");
        QTest::mouseClick(b.btnExit, Qt::LeftButton);
    });
    TfrmMain &w = startManager([](TfrmMain &m) {
        m.Settings.options.BackupReminderDays = 7;
        m.LastBackupText = "01/01/2024";
    });
    runUntilClosed();
    ASSERT_GE(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.boxes[0].caption, "BACKUP NEEDED");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(w.Settings.options.BackupReminderDays, 0);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.LastBackupText, "01/01/2024");

    // The File item; 45 days go back to 7.
    whenOpen([](TfrmBackup &b) {
        b.edtReminderDays->setText("45");
        QTest::mouseClick(b.btnExit, Qt::LeftButton);
    });
    QAction *item = w.findChild<QAction *>("mnuFileBackup");
    ASSERT_NE(item, nullptr);
    item->trigger();
    runUntilClosed();
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(w.Settings.options.BackupReminderDays, 7);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.BackgroundPaused);
}
