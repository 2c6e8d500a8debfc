// The menus' commands on a server branch: Find Job searches the displayed
// jobs, then on request the whole database (every warehouse's jobs), and Warehouse SQL settings puts the open warehouse's row and
// the IsSQL flags right before its window shows.
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "common/DateTexts.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QAction>
#include <cmath>

using namespace branches_test;

namespace {

// Fixture for a server branch. Before each test it wires the schedule, rights, view options, grid
// paint, grid editing and menu parts of the main window onto the default hooks, so every window a
// test opens has all of them in place.
class MenusServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so the default hooks exist before the Install calls fill
        // them.
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallRightsWiring(DefaultMainWindowHooks());
        InstallViewOptionsWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
        InstallMenusWiring(DefaultMainWindowHooks());
    }
    // The server branch "0500" open, with the jobs added by `fill`.
    TfrmMain &openServerBranch(PgTestDatabase &db, Connection &c, const std::function<void(TfrmMain &)> &fill)
    {
        // Drain lets queued work from opening the branch finish before the admin-window hook is
        // replaced. Otherwise a late call could still reach the default hook.
        TfrmMain &w = openServerBranch0500(db, c, true, fill);
        Drain();
        // The replacement shows no window. It only records the window's caption in shownWindows
        // and returns 1, which the menu command takes as the window's result.
        MenusOf(w)->windows.showAdminWindow = [this](AdminWindow win, QWidget *) {
            shownWindows << AdminWindowCaption(win);
            return 1;
        };
        return w;
    }
    qint64 addJob(Connection &c, const QString &warehouse, const QString &number, double day, bool done = false)
    {
        // Inserts a JobHeader row in the given warehouse, with `day` as the planned delivery date
        // serial and JobID "JS-" plus the number. Done is stored as 1 or 0, and the new row's ID
        // is returned.
        return c.insertReturningId(
            "INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, PostedInTarnwick, "
            "\"project name\", CompanyName, JobID, JobNumber, SplitLevel, Warehouse, Done) "
            "VALUES (?,5,0,1,'Server Works','Acme',?,?,0,?,?)",
            {QVariant::fromValue(TDateTime(day)), "JS-" + number, number, warehouse, done ? 1 : 0});
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    // Formats each recorded message box as "caption: text", so a test can compare the last box in
    // one string.
    QStringList boxTexts() const
    {
        QStringList out;
        for (const PromptRequest &r : prompter.boxes)
            out << r.caption + ": " + r.text;
        return out;
    }
    // Captions of the admin windows the menu commands asked to show, in order.
    QStringList shownWindows;
};

} // namespace

// S-1 and S-2 fall inside the displayed dates. O'Brien-7 (done) and W-9 are dated 30 days after
// DateTo. W-9 also belongs to warehouse 0600, so only a whole-database search can reach it.
TEST_F(MenusServerTest, FindJobSearchesTheDisplayedJobsThenTheWholeDatabase)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    qint64 shownId = 0, otherShown = 0;
    double later = 0;
    TfrmMain &w = openServerBranch(db, c, [&](TfrmMain &m) {
        shownId = addJob(c, "0500", "S-1", std::floor(m.DateFrom) + 1);
        otherShown = addJob(c, "0500", "S-2", std::floor(m.DateFrom) + 2);
        later = std::floor(m.DateTo) + 30;
        addJob(c, "0500", "O'Brien-7", later, /*done*/ true);
        addJob(c, "0600", "W-9", later);
    });
    Dataset &list = *session().adsSchedHeader;
    // The focus starts on S-1, so a later unchanged focus can be told apart from a move.
    ASSERT_TRUE(list.locateId(shownId));
    schedule().tvJob->setFocusedVisibleRow(schedule().tvJob->visibleRowOfSource(list.rowOfId(shownId)));
    TMainGridEditing &g = *GridEditingOf(w);

    // A displayed job takes the focus.
    prompter.inputs.push_back({true, "S-2"});
    g.findJob();
    Drain();
    // A displayed job is found without any message box, and the focus moves to it.
    EXPECT_EQ(schedule().FocusedJobId(), otherShown);
    EXPECT_TRUE(prompter.boxes.isEmpty());

    // Outside the dates: its date and Done state; the focus stays.
    prompter.inputs.push_back({true, "O'Brien-7"});
    // IDYES answers the "search the entire database?" question raised because the job is not among
    // the displayed rows.
    prompter.answers.push_back(IDYES);
    g.findJob();
    Drain();
    // Two boxes: the question, then the result. The apostrophe in the number reaches the database
    // search and the job is still found.
    ASSERT_EQ(prompter.boxes.size(), 2);
    EXPECT_EQ(boxTexts().last(), "Job Found: Found job O'Brien-7 with a Fab date of " + ShortDateText(later)
                                     + "\r\nwhich is flagged as Done");
    // A job found only in the database is reported but not focused, so the focus stays on S-2.
    EXPECT_EQ(schedule().FocusedJobId(), otherShown);

    // The entire database holds another warehouse's jobs too.
    prompter.boxes.clear();
    prompter.inputs.push_back({true, "W-9"});
    prompter.answers.push_back(IDYES);
    g.findJob();
    Drain();
    ASSERT_EQ(prompter.boxes.size(), 2);
    // A job of another warehouse is found, and its message has no Done part because it was added
    // as not done.
    EXPECT_EQ(boxTexts().last(), "Job Found: Found job W-9 with a Fab date of " + ShortDateText(later));
    EXPECT_EQ(schedule().FocusedJobId(), otherShown);

    prompter.boxes.clear();
    prompter.inputs.push_back({true, "Z-404"});
    prompter.answers.push_back(IDYES);
    g.findJob();
    Drain();
    ASSERT_EQ(prompter.boxes.size(), 2);
    // With no match anywhere, the second box says so, and the focus is still left alone.
    EXPECT_EQ(boxTexts().last(), "Not Found: The Job Number Z-404 was not found in the database.");
    EXPECT_EQ(schedule().FocusedJobId(), otherShown);
}

// Removes the open warehouse's row and sets IsSQL on every other row. Running the command must
// then add the row back and set IsSQL to match each branch.
TEST_F(MenusServerTest, WarehouseSettingsAddTheOpenWarehouseAndSetIsSql)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    TfrmMain &w = openServerBranch(db, c, [](TfrmMain &) {});
    ASSERT_EQ(CurrentWarehouse, "0500");
    c.execute("DELETE FROM Warehouses WHERE Warehouse='0500'");
    c.execute("UPDATE Warehouses SET IsSQL=1");
    // At least one other warehouse row must remain, so the IsSQL reset below has a row to act on.
    ASSERT_FALSE(c.rows("SELECT Warehouse FROM Warehouses").isEmpty());

    // Chosen again while its window shows: nothing.
    MenusOf(w)->windows.showAdminWindow = [this, &w](AdminWindow win, QWidget *) {
        shownWindows << AdminWindowCaption(win);
        MenusOf(w)->item("mnuFileWarehouseSQLsettings")->trigger();
        return 1;
    };
    MenusOf(w)->item("mnuFileWarehouseSQLsettings")->trigger();
    // Only one caption is recorded, so the nested trigger did not open a second window.
    EXPECT_EQ(shownWindows, QStringList({AdminWindowCaption(AdminWindow::Warehouses)}));
    const auto added = c.rows("SELECT Name, IsSQL, OutletsGroupsShow, BundlingOutletsDone FROM Warehouses "
                              "WHERE Warehouse='0500'");
    ASSERT_EQ(added.size(), 1);
    // The re-added row is named "Server", has IsSQL set, and has both other flags clear.
    EXPECT_EQ(added[0].value(0).toString(), "Server");
    EXPECT_TRUE(VarToBoolDef(added[0].value(1)));
    EXPECT_FALSE(VarToBoolDef(added[0].value(2)));
    EXPECT_FALSE(VarToBoolDef(added[0].value(3)));
    // The sample's file branch is no server branch.
    const auto file = c.rows("SELECT IsSQL FROM Warehouses WHERE Warehouse='0001'");
    ASSERT_EQ(file.size(), 1);
    // The file branch had IsSQL forced to 1 above and reads false afterwards, so the command sets
    // the flag on existing rows as well as on the new one.
    EXPECT_FALSE(VarToBoolDef(file[0].value(0)));
}
