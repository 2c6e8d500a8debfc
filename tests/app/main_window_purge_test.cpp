// The main window's "Purge old data" and compaction on the sample file
// branch: the File item and WM_RUNPURGE purge the old jobs, compact the file
// and open the branch again; a failing purge goes to the exception filter and
// leaves the schedule as it was; a failed display compacts the file and
// opens the branch again.
#include "admin/PurgeOldData.h"
#include "app/ExcDialogFilter.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmViewOptions.h"
#include "app/TopLevelErrorHandler.h"
#include "app/UserSettings.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QAction>
#include <QFileInfo>
#include <QUrl>

using namespace branches_test;

namespace {

// Grid-window fixture with the view-options and menu wiring. The exception filter hooks are reset,
// and mail opening is captured into mails, so error reports can be counted without anything being
// opened.
class PurgeWindowTest : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallViewOptionsWiring(DefaultMainWindowHooks());
        InstallMenusWiring(DefaultMainWindowHooks());
        UsersOffWaitMs = 0;
        ResetExcFilterHooks();
        // Returning true reports the mail as opened to the filter.
        TheExcFilterHooks().openMail = [this](const QUrl &url) {
            mails << url;
            return true;
        };
        ErrorReportOffered = false;
    }
    void TearDown() override
    {
        GridEditingWindowFixture::TearDown();
        ResetExcFilterHooks();
        ErrorReportOffered = false;
        SysAdminRights = false;
    }
    // The window of a system administrator.
    TfrmMain &startSysAdmin()
    {
        // The settings are saved under RegistryKeyName before the window starts, so the window
        // loads them with SysAdminRights on and UpdateCheck off.
        UserSettings s;
        s.rights.SysAdminRights = true;
        s.user.CurrentUserName = QStringLiteral("Pat Lowry");
        s.user.CurrentUserPhone = QStringLiteral("555-0100");
        s.options.UpdateCheck = false;
        EXPECT_TRUE(SaveUserSettings(RegistryKeyName, s, UserSettingsContext()));
        return startGridWindow({});
    }
    QAction *item(const QString &name) { return MenusOf(*window)->item(name); }
    // A job of the sample warehouse due and shipped on the day, in the family.
    qint64 addShipped(const QString &name, const QString &jobId, double shipped)
    {
        // Due 3 days before the shipped day, and shipped on it, in warehouse '0001'. Rows that
        // share a jobId form one family. Returns the new row's ID.
        return file()->insertReturningId(
            "INSERT INTO JobHeader (PlannedDlvDate, ToBeShipped, ShippedDate, Priority, LastModifiedByLister, "
            "PostedInTarnwick, \"project name\", CompanyName, JobID, JobNumber, SplitLevel, Warehouse) "
            "VALUES (?,?,?,5,0,1,?,'Acme Piping',?,?,0,'0001')",
            {QVariant::fromValue(TDateTime(shipped - 3)), QVariant::fromValue(TDateTime(shipped)),
             QVariant::fromValue(TDateTime(shipped)), name, jobId, name});
    }
    void addScrap(const QString &jobId)
    {
        file()->execute("INSERT INTO Scrap (JobID, Abbr, Warehouse) VALUES (?, 'P1', '0001')", {jobId});
    }
    void reload()
    {
        schedule().LoadScheduleData(0);
        Drain();
    }
    // Free pages in the schedule file: none right after a compaction.
    int freePages() { return file()->scalar("PRAGMA freelist_count").toInt(); }
    // 500 rows of 300 characters are committed in one transaction and then deleted. This leaves
    // free pages, so a later compaction shows as freePages() dropping to zero.
    void makeFreePages()
    {
        auto c = file();
        TransactionGuard tx(*c);
        for (int i = 0; i < 500; ++i)
            c->execute("INSERT INTO Drivers (Initials, Drivers, Warehouse) VALUES ('zz', ?, '0001')",
                       {QString(300, QLatin1Char('z'))});
        tx.commit();
        c->execute("DELETE FROM Drivers WHERE Initials='zz'");
    }
    int count(const QString &sql) { return file()->scalar(sql).toInt(); }
    int boxesCaptioned(const QString &caption)
    {
        int n = 0;
        for (const PromptRequest &r : prompter.boxes)
            n += r.caption == caption ? 1 : 0;
        return n;
    }
    QString storedLastPurge() { return IniStore::forKey("Tarnwick").readString("Settings", "LastPurgeDate"); }

    QList<QUrl> mails;
};

} // namespace

// With cutoff = PurgeCutoffDay(today, 14), both OLD-1 rows go: one at cutoff - 40 and one exactly
// at cutoff. SPL-1's part at cutoff - 1 also goes, which makes 3 removed. SPL-1's part at cutoff +
// 1 stays, so its family and scrap row are kept while OLD-1's scrap goes.
TEST_F(PurgeWindowTest, TheFileItemPurgesTheOldJobsCompactsAndOpensTheBranchAgain)
{
    TfrmMain &w = startSysAdmin();
    ASSERT_TRUE(list().isOpen());
    const double today = Today();
    const double cutoff = PurgeCutoffDay(today, 14);
    addShipped("Old whole family", "OLD-1", cutoff - 40);
    addShipped("Old whole family 2", "OLD-1", cutoff);
    addShipped("Old part of a split", "SPL-1", cutoff - 1);
    const qint64 laterPart = addShipped("Later part of the split", "SPL-1", cutoff + 1);
    addScrap("OLD-1");
    addScrap("SPL-1");
    // Free pages are made before the purge, so the compaction afterwards can be seen as a count of
    // zero.
    makeFreePages();
    reload();
    const int jobsBefore = count("SELECT COUNT(*) FROM JobHeader");
    const int listedBefore = list().recordCount();

    prompter.inputs.push_back({true, "14"});
    item("mnuFilePurgeolddata")->trigger();
    Drain();

    ASSERT_EQ(prompter.inputPrompts, QStringList({PurgeTexts::MonthsPrompt}));
    ASSERT_EQ(boxesCaptioned("Purge Complete"), 1);
    EXPECT_EQ(prompter.lastText(), "3 records were removed.");
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), jobsBefore - 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader WHERE JobID='OLD-1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Scrap WHERE JobID='OLD-1'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM Scrap WHERE JobID='SPL-1'"), 1);
    EXPECT_EQ(stored(laterPart, "\"project name\"").toString(), "Later part of the split");
    EXPECT_EQ(w.Settings.options.LastPurgeDate, today);
    EXPECT_EQ(storedLastPurge(), ShortDateText(today));
    // Compacted and opened again: the list is read anew, the window's
    // flags and idle work are back.
    EXPECT_EQ(freePages(), 0);
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "Force.Off"));
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "job.FIX"));
    EXPECT_TRUE(w.Branches->session.scheduleConnected());
    EXPECT_TRUE(list().isOpen());
    EXPECT_FALSE(list().controlsDisabled());
    // The visible record count is unchanged because every purged row lay outside the dates the
    // list shows.
    EXPECT_EQ(list().recordCount(), listedBefore) << "the old jobs lay outside the dates shown";
    EXPECT_FALSE(w.BulkUpdate);
    EXPECT_FALSE(SuppressErrorReports);
    EXPECT_FALSE(w.ClearUsersOnReopen) << "consumed by the load after the opening";
    EXPECT_TRUE(mails.isEmpty());
}

// A cancelled months prompt ({false, ""}) changes no jobs, dates or boxes. The message still
// counts as handled.
TEST_F(PurgeWindowTest, TheReminderMessageAsksTheSameQuestion)
{
    TfrmMain &w = startSysAdmin();
    const double lastPurge = w.Settings.options.LastPurgeDate;
    const int jobs = count("SELECT COUNT(*) FROM JobHeader");
    prompter.inputs.push_back({false, ""});
    PostMessage(&w, WM_RUNPURGE);
    Drain();
    EXPECT_EQ(prompter.inputPrompts, QStringList({PurgeTexts::MonthsPrompt}));
    EXPECT_FALSE(w.UnhandledMessages().contains(WM_RUNPURGE));
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), jobs);
    EXPECT_EQ(w.Settings.options.LastPurgeDate, lastPurge);
    EXPECT_EQ(boxesCaptioned("Purge Complete"), 0);

    // Nothing while the schedule is suspended.
    prompter.inputPrompts.clear();
    // While the schedule is suspended, the reminder message does not even ask.
    w.ScheduleSuspended = true;
    PostMessage(&w, WM_RUNPURGE);
    Drain();
    EXPECT_TRUE(prompter.inputPrompts.isEmpty());
    w.ScheduleSuspended = false;
}

// After Scrap is renamed, deleting the jobs succeeds but deleting their scrap fails. The unchanged
// job count shows the jobs' deletion did not stay. The report names the click handler and the
// table, one mail is offered, and the file is not compacted.
TEST_F(PurgeWindowTest, AFailingPurgeIsReportedAndLeavesTheScheduleAsItWas)
{
    TfrmMain &w = startSysAdmin();
    const double lastPurge = w.Settings.options.LastPurgeDate;
    addShipped("Old whole family", "OLD-1", PurgeCutoffDay(Today(), 14) - 40);
    reload();
    const int jobs = count("SELECT COUNT(*) FROM JobHeader");
    const int listed = list().recordCount();
    makeFreePages();
    // The jobs' deletion goes through, the scrap rows' fails.
    file()->execute("ALTER TABLE Scrap RENAME TO ScrapElsewhere");
    prompter.inputs.push_back({true, "14"});
    item("mnuFilePurgeolddata")->trigger();
    Drain();
    EXPECT_TRUE(LastExceptionReport().contains("mnuFilePurgeolddataClick")) << LastExceptionReport().toStdString();
    EXPECT_TRUE(LastExceptionReport().contains("Scrap")) << LastExceptionReport().toStdString();
    EXPECT_EQ(mails.size(), 1);
    EXPECT_EQ(boxesCaptioned("Purge Complete"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM JobHeader"), jobs);
    EXPECT_EQ(w.Settings.options.LastPurgeDate, lastPurge);
    EXPECT_EQ(storedLastPurge(), "");
    EXPECT_GT(freePages(), 0) << "not compacted";
    EXPECT_FALSE(w.ClearUsersOnReopen);
    EXPECT_TRUE(w.Branches->session.scheduleConnected());
    EXPECT_TRUE(list().isOpen());
    EXPECT_FALSE(list().controlsDisabled());
    EXPECT_EQ(list().recordCount(), listed);
    // The table gets its name back so that the fixture's later use of the file finds it.
    file()->execute("ALTER TABLE ScrapElsewhere RENAME TO Scrap");
}

// The display check throws once. The load then compacts the file, opens the branch again and shows
// the list, ending with no recorded load failure.
TEST_F(PurgeWindowTest, AFailedDisplayCompactsTheFileAndOpensTheBranchAgain)
{
    TfrmMain &w = startSysAdmin();
    const int listed = list().recordCount();
    ASSERT_GT(listed, 0);
    makeFreePages();
    ASSERT_GT(freePages(), 0);
    int failures = 1;
    schedule().hooks.displayCheck = [&failures] {
        // Post-decrement: the first call sees 1 and throws, the second sees 0 and passes. That
        // leaves -1, which proves the list was shown a second time.
        if (failures-- > 0)
            throw std::runtime_error("paint failed");
    };
    schedule().LoadScheduleData(0);
    Drain();
    EXPECT_EQ(failures, -1) << "the list was shown again";
    EXPECT_EQ(freePages(), 0) << "compacted";
    EXPECT_EQ(schedule().LoadFailureCount, 0);
    EXPECT_TRUE(w.Branches->session.scheduleConnected());
    EXPECT_TRUE(list().isOpen());
    EXPECT_EQ(list().recordCount(), listed);
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "Force.Off"));
    EXPECT_FALSE(w.BulkUpdate);
    EXPECT_EQ(boxesCaptioned(ScheduleTexts::DataReadCaption), 0);
}
