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
        // A quit an earlier test left behind once the application's own loop
        // had ended would end every modal loop at once: one run of that loop
        // takes it.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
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
    EXPECT_TRUE(FindMarkerIgnoringCase(DataFolder, "Force.Off").isEmpty());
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

namespace {

// Shows each box as a window of its own (no owner, as the program's boxes
// are) for a moment, then answers from the script.
class WindowedPrompter : public RecordingPrompter {
public:
    int messageBox(const PromptRequest &r) override
    {
        QWidget box;
        box.setWindowTitle(r.caption);
        box.show();
        QCoreApplication::processEvents();
        box.close();
        return RecordingPrompter::messageBox(r);
    }
};

} // namespace

// A restore run as the program runs it, in the application's own loop: the
// program keeps running with the branch open on the restored file, and the
// user's settings are saved when the main window is closed afterwards.
TEST_F(MainWindowBackupTest, ARestoreKeepsTheProgramRunning)
{
    WindowedPrompter windowed;
    auto shownBoxes = [&] {
        QStringList out;
        for (const PromptRequest &r : windowed.boxes)
            out << r.caption;
        return out.join(" | ").toStdString();
    };
    TfrmMain &w = startManager();
    ASSERT_TRUE(session().scheduleConnected()) << shownBoxes();
    w.Settings.rights.ManagedDatabaseFolder = DataFolder;
    const QString database = DataFolder + ScheduleFileName;
    const QString saved = DataFolder + "Backup/20240115_job.qsd";
    ASSERT_TRUE(QDir().mkpath(DataFolder + "Backup"));
    ASSERT_TRUE(QFile::copy(database, saved));
    const int savedJobs = OpenSqlite(saved)->scalar("SELECT COUNT(*) FROM JobHeader").toInt();
    ASSERT_GT(savedJobs, 0);
    file()->execute("DELETE FROM JobHeader");
    const int loadsBefore = loads;

    windowed.answers.push_back(IDYES);
    windowed.files.push_back({true, saved});
    whenOpen([](TfrmBackup &b) {
        b.edtReminderDays->setText("9");
        QTest::mouseClick(b.btnRestore, Qt::LeftButton);
    });

    bool closedByTest = false;
    bool visibleAfter = false;
    int jobsAfter = -1;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
        if (shown == 0 || !TBaseDialog::openDialogs().isEmpty() || loads == loadsBefore
            || PendingPostedMessages() != 0)
            return;
        watch.stop();
        visibleAfter = w.isVisible();
        jobsAfter = session().adsSchedHeader->isOpen() ? session().adsSchedHeader->recordCount() : -1;
        closedByTest = true;
        w.QuitOnClose = true;
        w.close();
    });
    QTimer::singleShot(0, &w, [&] {
        PostMessage(&w, WM_RUNBACKUP);
        watch.start();
    });
    QTimer::singleShot(20000, &w, [] { QCoreApplication::exit(3); });
    const int rc = QApplication::exec();

    EXPECT_TRUE(closedByTest) << "the program ended by itself after the restore, rc " << rc;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(visibleAfter);
    EXPECT_NE(shownBoxes().find("CONFIRMATION"), std::string::npos) << shownBoxes();
    EXPECT_EQ(shownBoxes().find("FAILURE"), std::string::npos) << shownBoxes();
    EXPECT_GT(loads, loadsBefore);
    EXPECT_EQ(jobsAfter, savedJobs);
    EXPECT_EQ(file()->scalar("SELECT COUNT(*) FROM JobHeader").toInt(), savedJobs);
    EXPECT_EQ(IniStore::forKey(RegistryKeyName).readString("Settings", "BackupDayReminder"), "9");
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

namespace {

// Keeps each box up for a moment while the program's posted messages run
// under it, as a real box does, and notes when one box opens over another.
class LingeringPrompter : public RecordingPrompter {
public:
    int open = 0;
    int overlapped = 0;
    int messageBox(const PromptRequest &r) override
    {
        if (open > 0)
            ++overlapped;
        ++open;
        QTest::qWait(40);
        --open;
        return RecordingPrompter::messageBox(r);
    }
};

} // namespace

// The start-up's backup question and the opening's purge question come one
// after the other: the backup first, then (after the backup window when the
// backup is taken) the purge.
class BackupThenPurgeTest : public MainWindowBackupTest {
protected:
    void run(int answer)
    {
        LingeringPrompter lingering;
        lingering.answers = {answer};
        int boxesWhenWindowOpened = -1;
        if (answer == IDYES)
            whenOpen([&](TfrmBackup &b) {
                boxesWhenWindowOpened = lingering.boxes.size();
                QTest::mouseClick(b.btnExit, Qt::LeftButton);
            });
        TfrmMain &w = startManager([](TfrmMain &m) {
            m.Settings.options.BackupReminderDays = 7;
            m.LastBackupText = "01/01/2024";
            m.Settings.options.LastPurgeDate = EncodeDateSerial(2023, 12, 1);
        });
        for (int i = 0; i < 30 && lingering.boxes.size() < 2; ++i) {
            Drain();
            QTest::qWait(20);
        }
        runUntilClosed();
        QStringList captions;
        for (const PromptRequest &r : lingering.boxes)
            captions << r.caption;
        EXPECT_EQ(captions, QStringList({"BACKUP NEEDED", "PURGE NEEDED"}));
        EXPECT_EQ(lingering.overlapped, 0);
        if (answer == IDYES) {
            EXPECT_EQ(shown, 1);
            EXPECT_EQ(boxesWhenWindowOpened, 1) << "the purge question waits for the backup window";
        }
        EXPECT_EQ(w.PurgeReminderHold, 0);
        EXPECT_FALSE(w.Branches->session.PurgeReminderPending);
        poller.reset();
        window.reset();
        Drain();
    }
};

TEST_F(BackupThenPurgeTest, BackupDeclined) { run(IDNO); }
TEST_F(BackupThenPurgeTest, BackupTaken) { run(IDYES); }
