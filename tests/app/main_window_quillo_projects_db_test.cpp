// The main window's label-service commands on a server branch: the grid
// menu's "Where are bundles" opens the job's last bundle position on the web
// map (or says why not), and the projects window opens on the job's project.
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmQuilloProjects.h"
#include "app/MainFrmSchedule.h"
#include "common/ValueConversions.h"
#include "integrations/IntegrationServices.h"
#include "integrations/QuilloProjectsFrm.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QDesktopServices>
#include <QMenu>
#include <QStandardItemModel>
#include <cmath>

using namespace branches_test;

namespace {

// Registers itself as the https handler of QDesktopServices, so opened URLs are recorded instead
// of launched. The destructor unregisters, so no later open reaches a destroyed object. Q_OBJECT
// and the moc include at the end make the "open" slot findable by name.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler("https", this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("https"); }
    QStringList urls;
public slots:
    void open(const QUrl &url) { urls << url.toString(QUrl::FullyEncoded); }
};

class QuilloCommandsServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
        InstallQuilloProjectsWiring(DefaultMainWindowHooks());
    }
    // The server branch open with job "J-1" (pid P-7) and its Project row; its ID.
    qint64 openServerBranch(PgTestDatabase &db, Connection &c, const QVariant &latitude)
    {
        qint64 id = 0;
        openServerBranch0500(db, c, true, [&](TfrmMain &w) {
            id = c.insertReturningId(
                "INSERT INTO JobHeader (PlannedDlvDate, Priority, LastModifiedByLister, PostedInTarnwick, "
                "\"project name\", CompanyName, JobID, SplitLevel, Warehouse, pid) "
                "VALUES (?,5,1,1,'Map Co','Acme','J-1',1,'0500','P-7')",
                {QVariant::fromValue(TDateTime(std::floor(w.DateFrom) + 1))});
            c.execute("INSERT INTO Project (JobID, pid, Warehouse, \"project name\", Latitude, Longitude) "
                      "VALUES ('J-1', 'P-7', '0500', 'Map Co', ?, '-122.33')",
                      {latitude});
        });
        Drain();
        session().QuilloEnabled = true;
        OpenProjectsTable(session());
        IniStore site(ProgramFolder + "Site.ini");
        site.writeString("Quillo", "MapHost", "maps.example.com");
        site.save();
        Dataset &list = *session().adsSchedHeader;
        EXPECT_TRUE(list.locateId(id));
        // The focused row is mapped from the dataset row through the view, so it lands on J-1
        // whatever order the view shows.
        BandedGridView &tv = *ScheduleOf(*window)->tvJob;
        tv.setFocusedVisibleRow(tv.visibleRowOfSource(list.rowOfId(id)));
        return id;
    }
    // Looks up the popup item by object name; returns nullptr when it is absent.
    QAction *whereItem()
    {
        for (QAction *a : GridPaintOf(*window)->PopupMenuGrid->actions())
            if (a->objectName() == "mnuPopupWherearebundles")
                return a;
        return nullptr;
    }
};

} // namespace

TEST_F(QuilloCommandsServerTest, WhereAreBundlesOpensTheJobsPosition)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    openServerBranch(db, c, "47.61");
    UrlCatcher urls;
    ASSERT_TRUE(whereItem());
    whereItem()->trigger();
    Drain();
    // Latitude and longitude are joined by a comma, which appears encoded as %2C in the search
    // query.
    EXPECT_EQ(urls.urls, QStringList{"https://maps.example.com/maps/search/?api=1&query=47.61%2C-122.33"});

    // The bundling popup's command does the same.
    QuilloProjectsOf(*window)->mnuPopupBundlingWherearebundlesClick();
    EXPECT_EQ(urls.urls.size(), 2);
}

// A null latitude gives the "not scanned" message. A latitude that is not a number gives the same
// message. With no project row at all, the bundling popup reports that the bundle was never added.
TEST_F(QuilloCommandsServerTest, WhereAreBundlesSaysWhyNot)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    openServerBranch(db, c, QVariant());
    UrlCatcher urls;
    whereItem()->trigger();
    Drain();
    EXPECT_EQ(prompter.lastText(), "Bundle Project has not been scanned.");
    EXPECT_EQ(prompter.lastCaption(), "No location information available");

    // A position that is no number counts as none.
    c.execute("UPDATE Project SET Latitude='47.6&x' WHERE pid='P-7'");
    // The dataset is requeried so that it sees the row changed directly on the connection.
    session().adsProject->requery();
    whereItem()->trigger();
    Drain();
    EXPECT_EQ(prompter.lastText(), "Bundle Project has not been scanned.");
    EXPECT_TRUE(urls.urls.isEmpty());

    // No project: the bundling popup's command says so.
    c.execute("DELETE FROM Project");
    session().adsProject->requery();
    QuilloProjectsOf(*window)->mnuPopupBundlingWherearebundlesClick();
    EXPECT_EQ(prompter.lastText(), "Bundle has not been added to Quillo");
    EXPECT_EQ(prompter.lastCaption(), "No Quillo information available");
}

// Opened from the bundling popup, the window filters to the one job and shows its single project.
// Opened from the File menu, there is no filter and no dates, so there are no rows and only the
// caption's 23-character prefix is fixed.
TEST_F(QuilloCommandsServerTest, TheProjectWindowOpensOnTheJobsProject)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    openServerBranch(db, c, "47.61");
    TMainQuilloProjects &q = *QuilloProjectsOf(*window);
    q.mnuPopupBundlingQuilloClick();
    Drain();
    ASSERT_TRUE(q.frmProjects);
    TfrmProjects &p = *q.frmProjects;
    EXPECT_TRUE(p.isVisible());
    EXPECT_TRUE(p.chkOneJob->isChecked());
    ASSERT_EQ(p.tvProject->rowCount(), 1);
    EXPECT_EQ(p.cellText(0, -1, "Project Name"), "Map Co");

    // From the File menu: no job filter, and no dates picked yet.
    p.close();
    Drain();
    q.mnuFileQuilloProjectsClick();
    Drain();
    EXPECT_TRUE(p.isVisible());
    EXPECT_FALSE(p.chkOneJob->isChecked());
    EXPECT_EQ(p.tvProject->rowCount(), 0);
    EXPECT_EQ(p.lblCaption->text().left(23), "Projects for location: ");

    // Opened a second time, it still goes with a forced close.
    window->CloseAllDialogs();
    Drain();
    // The short wait and the second Drain let queued closing work run before the checks.
    QTest::qWait(20);
    Drain();
    EXPECT_TRUE(DialogsForcedClosed);
    EXPECT_FALSE(p.isVisible());
    q.mnuFileQuilloProjectsClick();
    Drain();
    ASSERT_TRUE(p.isVisible());
    window->CloseAllDialogs();
    Drain();
    QTest::qWait(20);
    Drain();
    EXPECT_FALSE(p.isVisible());
    // The forced-close flag is global, so it is cleared before other tests run.
    DialogsForcedClosed = false;
}

#include "main_window_quillo_projects_db_test.moc"
