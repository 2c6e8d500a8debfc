// Saved views on a server branch: views A-C work as on a file schedule, the
// manager's view and its commands do nothing, and a view file is only
// checked for its format (neither its layout nor its switches are taken).
#include "app/MainFrmViews.h"
#include "platform/IniStore.h"
#include "tests/app/MainWindowViewOptionsSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QDirIterator>

using namespace view_options_test;

namespace {

class ViewsServerTest : public ViewOptionsFixture {
protected:
    void SetUp() override
    {
        ViewOptionsFixture::SetUp();
        InstallViewsWiring(DefaultMainWindowHooks());
    }
    TMainViews &views() { return *ViewsOf(*window); }
    int width(const char *column)
    {
        GridBandLayout &l = schedule().layoutJob;
        return l.column(l.columnOf(column)).width;
    }
    // Every DefaultLayout.ini under the test's folders but the user's own
    // key of that name.
    QStringList managerFiles()
    {
        QStringList out;
        QDirIterator it(folders.root(), {"DefaultLayout.ini"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(folders.configFolder()))
                out << path;
        }
        return out;
    }
};

} // namespace

TEST_F(ViewsServerTest, ManagersViewIsNotOfferedAndViewFilesAreOnlyChecked)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    prepareServerSchedule(db, c);
    addServerBranch(db, "0500", "Server", 2);
    TfrmMain &w = startWindow(1400, 700, [this](TfrmMain &m) { countLoads(m); });
    WriteFixtureJobs(c, w.DateFrom, "0500");
    click("0500");
    ASSERT_TRUE(IsSqlServer) << boxes().toStdString();
    ASSERT_TRUE(list().isOpen());
    TMainViews &v = views();
    prompter.boxes.clear();

    // View A round trip on the server.
    GridBandLayout &l = schedule().layoutJob;
    l.setColumnWidth(l.columnOf("colCompanyName"), 233);
    v.btnSaveA->click();
    Drain();
    l.setColumnWidth(l.columnOf("colCompanyName"), 120);
    v.btnRestoreA->click();
    Drain();
    EXPECT_EQ(width("colCompanyName"), 233);
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxes().toStdString();

    // The manager's commands do nothing here.
    v.mnuViewManagersView->trigger();
    v.btnRestoreMgrClick();
    v.RestoreManagerView();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxes().toStdString();
    EXPECT_FALSE(v.btnRestoreMgr->isEnabled());
    EXPECT_FALSE(v.btnSaveMgr->isVisible());

    // Choosing the server branch to manage gives no folder: nothing is written
    // as a manager's view.
    OpenSqlite(listPath())->execute("UPDATE Branches SET Selected = CASE WHEN Warehouse = '0500' THEN 1 ELSE 0 END");
    v.chooseManagedBranch = [](QWidget *, Connection &list) { return ManagedBranchFromList(list); };
    v.mnuOptionsManagerClick(true);
    Drain();
    EXPECT_EQ(w.Settings.rights.ManagedWarehouse, "0500");
    EXPECT_TRUE(w.Settings.rights.ManagedDatabaseFolder.isEmpty());
    EXPECT_EQ(IniStore::forKey("Tarnwick").readString("Manager", "Manager"), "0");
    EXPECT_FALSE(v.ManagesThisSchedule());
    EXPECT_TRUE(managerFiles().isEmpty());

    // A view file: checked, the grid laid out again, nothing taken.
    const QString file = folders.writeFile("views/Wide.ini", "[Layouts]\nFormat=TcxGridBands\n"
                                                             "Column.colCompanyName=width=300\n"
                                                             "[Settings]\nShowPriority=1\n");
    const UserSettings before = w.Settings;
    prompter.boxes.clear();
    prompter.files.push_back({true, file});
    v.mnuViewRestoreViewFromINIfile->trigger();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << boxes().toStdString();
    EXPECT_EQ(width("colCompanyName"), 233);
    EXPECT_EQ(w.Settings.view, before.view);
    // An old file is refused as on a file schedule.
    const QString old = folders.writeFile("views/Old.ini", "[Layouts]\nColumns=3\n");
    prompter.files.push_back({true, old});
    v.mnuViewRestoreViewFromINIfile->trigger();
    Drain();
    EXPECT_EQ(prompter.lastText(), "Old View format");
}
