// The projects window over a server branch's Project and QuilloLabels rows
// and over a load of the whole label service, on PostgreSQL against the
// scripted HTTPS stand-in: its filters, its display, the removal of a
// project, the server load and the map commands.
#include "integrations/IntegrationServices.h"
#include "integrations/Quillo.h"
#include "integrations/QuilloProjectsFrm.h"
#include "integrations/QuilloServerView.h"

#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "jobs/JobStoreRules.h"
#include "platform/IniStore.h"
#include "platform/HeaderStrip.h"
#include "platform/MessageNumbers.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/FakeLabelService.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestConnections.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Opens the projects window TfrmProjects over a PostgreSQL schedule of five jobs with their
// Project rows and two QuilloLabels rows for p-4, and checks its filters, cell display and edit
// rules, popup commands, project removal and the load of all projects from the label service.
// SetUp builds the schedule, opens the branch list and warehouse through the session, starts an
// HTTPS FakeLabelService and a LocalHttpServer for files, and writes Site.ini naming both plus a
// map host. Tests open the window through openLocal or in server mode over tables from
// LoadQuilloServerProjects, then drive it with posted messages pumped through the event loop.
// Boxes and answers go through f.prompter, opened addresses through UrlCatcher.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Catches the addresses the program opens.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Routes every http and https address opened through QDesktopServices to open(), so no browser
    // starts and urls records them in order.
    UrlCatcher()
    {
        QDesktopServices::setUrlHandler("https", this, "open");
        QDesktopServices::setUrlHandler("http", this, "open");
    }
    // Unregisters both schemes so a later test can't reach this object after it is destroyed.
    ~UrlCatcher() override
    {
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    QStringList urls;
public slots:
    // FullyEncoded keeps the comma between latitude and longitude as %2C, as the expected map
    // addresses show.
    void open(const QUrl &url) { urls << url.toString(QUrl::FullyEncoded); }
};

// Several rounds, because handling one posted message can post further events that a single round
// would leave queued.
void Pump()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// One warehouse, 0500, on the test database; the window reads session datasets opened in openJobs,
// and the label service and file server are rebuilt for each test.
class QuilloProjectsTest : public ::testing::Test {
protected:
    // One certificate serves the whole suite, both as the server's certificate and as CaFile in
    // Site.ini.
    static void SetUpTestSuite()
    {
        certificates = std::make_unique<QTemporaryDir>();
        certificate = MakeTestCertificate(certificates->path() + "/service");
    }
    static void TearDownTestSuite() { certificates.reset(); }

    void SetUp() override
    {
        TARNWICK_REQUIRE_PG(db);
        ASSERT_TRUE(certificate.ok()) << certificate.error.toStdString();
        {
            // The schedule tables are created over a separate connection that closes at the end of
            // this block, before the session opens the warehouse.
            Connection setup;
            setup.open(PgConnectionSettings(db));
            CreateServerSchedule(setup);
        }
        // The single branch 0500, named Server, points at the test database; CurrentWarehouseName
        // and the jobs SQL below use the same values.
        f.makeList({{"0500", "Server", "", true, true, db.serverAddress(), db.databaseName(), db.user()}});
        s = f.session();
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        // On failure the prompter's last text shows why the warehouse didn't open.
        ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened) << f.prompter.lastText().toStdString();
        c = s->aconTarnwick();
        ASSERT_TRUE(c);
        // The column lists must exist before openJobs builds its SELECT from JobGridColumnsBase
        // and JobGridColumnsSqlExtra.
        s->QuilloEnabled = true;
        s->BuildJobHeaderColumnLists();

        // Same server TLS as the client tests: PEM certificate, elliptic-curve key, no client
        // certificate asked for.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(ReadAll(certificate.certificate), QSsl::Pem));
        tls.setPrivateKey(QSslKey(ReadAll(certificate.key), QSsl::Ec, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        service = std::make_unique<FakeLabelService>(tls);
        ASSERT_TRUE(service->isListening());
        // Must exist before writeSite, which writes its authority as [Update] MainHost.
        files = std::make_unique<LocalHttpServer>();
        writeSite("maps.example.com");

        // Globals the window reads: no current project or job, and fixed user and organization ids
        // for service calls.
        QuilloPid.clear();
        QuilloJobID.clear();
        QuilloUserUid = "uid-me";
        QuilloOrgId = "org-1";
        CurrentWarehouseName = "Server";

        // Four projects of the open warehouse and one of another.
        addJob("J-1", "0500", "p-1", "Alpha", QVariant(), "/jobs/Alpha.JOB");
        addJob("J-2", "0500", "p-2", "Bravo", "2026-03-10 00:00:00", QVariant());
        addJob("J-3", "0600", "p-3", "Charlie", QVariant(), QVariant());
        addJob("J-4", "0500", "p-4", "Delta", "2026-04-20 00:00:00", QVariant());
        addJob("J-5", "0500", "p-5", "Echo", "2026-03-12 08:00:00", QVariant());
        // Only Delta gets a shipped date, a position and a member, so the display, edit and map
        // tests use it.
        c->execute("UPDATE Project SET ShippedDate='2024-12-31 00:00:00', Latitude='47.61', Longitude='-122.33', "
                   "Members='ann@x.com' WHERE pid='p-4'");
        // L-42 has NULL coordinates, which the popup treats as a label never scanned.
        c->execute("INSERT INTO QuilloLabels (lid, pid, Name, Latitude, Longitude) VALUES "
                   "('L-41', 'p-4', 'B1', '47.61', '-122.33'), ('L-42', 'p-4', 'B2', NULL, NULL)");
        openJobs();
    }

    // The window holds a raw pointer to the session, so it goes first; the two servers go last.
    void TearDown() override
    {
        w.reset();
        s.reset();
        files.reset();
        service.reset();
    }

    // Rewrites Site.ini with the fixed key, a 10-second time-out and CaFile; an empty mapHost
    // leaves MapHost out, which the popup test uses for the not-configured message.
    void writeSite(const QByteArray &mapHost)
    {
        QByteArray text = "[Quillo]\nHost=" + service->host().toUtf8()
                          + "\nApiDko=8g3h7v4c-1e8h-8h8e-5z6y-s1j1h1b2c4i4\nAjlurrdRfmivmk=99\nVfHrxy="
                          + certificate.certificate.toUtf8() + "\n";
        if (!mapHost.isEmpty())
            text += "MapHost=" + mapHost + "\n";
        text += "[Update]\nMainHost=" + files->authority().toUtf8() + "\n";
        f.folders.writeFile("program/Site.ini", text);
    }

    // Inserts matching JobHeader and Project rows with bound values; a null QVariant for planned
    // or fileName stores NULL, and a NULL planned date makes the project unassigned in the
    // filters, as Alpha shows.
    void addJob(const QString &job, const QString &warehouse, const QString &pid, const QString &name,
                const QVariant &planned, const QVariant &fileName)
    {
        // The column name holds a space, so SqlIdentifier quotes it for both statements.
        const QString pn = SqlIdentifier("Project Name");
        c->execute("INSERT INTO JobHeader (JobID, " + pn
                       + ", CompanyName, Warehouse, pid, PlannedDlvDate, FileName) VALUES (?, ?, 'Acme', ?, ?, "
                         "CAST(? AS timestamp), ?)",
                   {job, name, warehouse, pid, planned, fileName});
        c->execute("INSERT INTO Project (JobID, pid, Warehouse, " + pn
                       + ", CompanyName, PlannedDlvDate, Bundles) VALUES (?, ?, ?, ?, 'Acme', CAST(? AS timestamp), 0)",
                   {job, pid, warehouse, name, planned});
    }

    // Opens the job header dataset for warehouse 0500 in ID order, attaches the record rules, and
    // collects each outcome in ruleRuns for the removal test.
    void openJobs()
    {
        Dataset *jobs = s->adsSchedHeader;
        jobs->close();
        jobs->setConnection(c);
        jobs->setSql("SELECT " + s->JobGridColumnsBase + s->JobGridColumnsSqlExtra
                     + " FROM JobHeader WHERE Warehouse='0500' ORDER BY ID");
        ApplyJobHeaderFieldTypes(*jobs);
        jobs->open();
        rules.IsSqlServer = true;
        rules.CurrentWarehouse = "0500";
        AttachJobRecordRules(*jobs, rules, [this](const JobRuleOutcome &o) { ruleRuns << o; });
        OpenProjectsTable(*s);
        OpenQuilloLabelsTable(*s);
        OpenUnfilteredJobs(*s);
        ASSERT_TRUE(s->adsSchedHeaderUnfiltered->isOpen());
    }

    // The window in database mode, opened as the File command does.
    TfrmProjects &openLocal(bool admin = true, bool sysAdmin = false, const QString &jobFilter = QString())
    {
        ProjectsWindowSetup setup;
        setup.session = s.get();
        setup.mainWindow = &f.target;
        setup.AdminRights = admin;
        setup.SysAdminRights = sysAdmin;
        setup.warehouseName = "Server";
        w = std::make_unique<TfrmProjects>(setup, nullptr);
        // The One job box and the filter are set, and SetLocalMode called, before the reload is
        // posted, so the first fill already uses them.
        w->chkOneJob->setChecked(!jobFilter.isEmpty());
        if (!jobFilter.isEmpty())
            w->SetJobFilter(jobFilter);
        w->SetLocalMode(true);
        w->show();
        // The grid fills when WM_PROJECTSRELOAD is handled, so Pump has to run before rows are
        // read.
        PostMessage(w.get(), WM_PROJECTSRELOAD);
        Pump();
        // The reference stays valid only until w is reset or replaced.
        return *w;
    }

    // Reads each top-level row's project name; -1 as the second argument means the project row
    // itself, while 0, 1 and on address its label rows.
    QStringList names()
    {
        QStringList out;
        for (int r = 0; r < w->tvProject->rowCount(); ++r)
            out << w->cellText(r, -1, "Project Name");
        return out;
    }

    // Prefixes /v1/ and answers at once, with no redirect.
    void route(const QByteArray &method, const QByteArray &path, const QByteArray &body, int status = 200)
    {
        service->setRoute(method, "/v1/" + path, FakeRoute{status, body, 0, {}});
    }

    // Each recorded request as "METHOD path", in the order received.
    QStringList requestPaths()
    {
        QStringList out;
        for (const FakeRequest &r : service->requests())
            out << QString::fromLatin1(r.method + " " + r.path);
        return out;
    }

    static inline std::unique_ptr<QTemporaryDir> certificates;
    static inline TestCertificate certificate;
    PgTestDatabase db;
    WarehouseFixture f;
    std::unique_ptr<WarehouseSession> s;
    Connection *c = nullptr;
    JobRuleContext rules;
    QList<JobRuleOutcome> ruleRuns;
    std::unique_ptr<FakeLabelService> service;
    std::unique_ptr<LocalHttpServer> files;
    std::unique_ptr<TfrmProjects> w;
};

} // namespace

// --- filters -------------------------------------------------------------------------------------

TEST_F(QuilloProjectsTest, FiltersListTheOpenWarehousesProjects)
{
    TfrmProjects &p = openLocal();
    EXPECT_EQ(p.windowTitle().isEmpty() ? p.captionText() : p.captionText(), "Projects");
    EXPECT_EQ(p.lblCaption->text(), "Projects for location: Server ");
    EXPECT_EQ(p.lblProjectsDescription->text(), ProjectsTexts::LocalDescription);
    EXPECT_TRUE(p.minimizeImage() == nullptr || p.minimizeImage()->isHidden());

    struct Case {
        const char *what;
        bool include, only;
        QDate from, to;
        QStringList expected;
    };
    // An invalid QDate marks rows whose date boxes are cleared.
    const QDate none;
    // Bravo and Echo fall in the range and Delta lies later; Echo's planned time is 08:00 on the
    // To day yet counts, so the To day is included whole, and moving To one day back drops Echo.
    // Charlie belongs to warehouse 0600 and never shows. Alpha, the one job without a planned
    // date, is the only unassigned project.
    const Case cases[] = {
        {"empty dates show nothing", false, false, none, none, {}},
        {"include unassigned with empty dates", true, false, none, none, {"Alpha"}},
        {"only unassigned", false, true, none, none, {"Alpha"}},
        {"a date range", false, false, QDate(2026, 3, 1), QDate(2026, 3, 12), {"Bravo", "Echo"}},
        {"a date range and the unassigned", true, false, QDate(2026, 3, 1), QDate(2026, 3, 11),
         {"Alpha", "Bravo"}},
        {"only unassigned ignores the dates", true, true, QDate(2026, 3, 1), QDate(2026, 4, 30), {"Alpha"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Only unassigned is cleared first and ticked last, so every row starts from the same
        // enabled state.
        p.chkOnlyUnassigned->setChecked(false);
        p.chkIncludeUnassigned->setChecked(k.include);
        if (k.from.isValid()) {
            p.cxDateEditFrom->setDate(k.from);
            p.cxDateEditTo->setDate(k.to);
        } else {
            TfrmProjects::ClearDateBox(p.cxDateEditFrom);
            TfrmProjects::ClearDateBox(p.cxDateEditTo);
        }
        p.chkOnlyUnassigned->setChecked(k.only);
        Pump();
        EXPECT_EQ(names(), k.expected);
        // Ticking Only unassigned disables the From date and the Include box; unticking enables
        // them again.
        EXPECT_EQ(p.cxDateEditFrom->isEnabled(), !k.only);
        EXPECT_EQ(p.chkIncludeUnassigned->isEnabled(), !k.only);
    }
}

TEST_F(QuilloProjectsTest, OneJobWithAndWithoutAGivenJob)
{
    // Given by the bundling command: only that job, the filter controls hidden.
    QuilloJobID = "J-4";
    // With a given job the window lists just that job's project and hides the date and unassigned
    // controls, leaving One job to untick.
    TfrmProjects &p = openLocal(true, false, "J-4");
    EXPECT_EQ(names(), QStringList{"Delta"});
    EXPECT_TRUE(p.cxDateEditFrom->isHidden());
    EXPECT_TRUE(p.chkIncludeUnassigned->isHidden());
    EXPECT_FALSE(p.chkOneJob->isHidden());
    // The labels of the job's project are shown.
    EXPECT_TRUE(p.grdProject->isExpanded(p.tvProject->index(0, 0)));
    EXPECT_EQ(p.cellText(0, 0, "Name"), "B1");
    EXPECT_EQ(p.cellText(0, 1, "Name"), "B2");

    // Unticked: the controls come back and the dates filter again.
    p.chkOneJob->click();
    Pump();
    EXPECT_TRUE(p.ProjectsJobFilter.isEmpty());
    EXPECT_FALSE(p.cxDateEditFrom->isHidden());
    EXPECT_FALSE(p.chkOnlyUnassigned->isHidden());
    // With the job filter gone and the date boxes empty, only the unassigned Alpha shows once
    // Include is ticked.
    p.chkIncludeUnassigned->setChecked(true);
    Pump();
    EXPECT_EQ(names(), QStringList{"Alpha"});
    p.close();
    Pump();

    // Opened from the File menu without a job: the focused project's job.
    w.reset();
    // Cleared so the new window starts without a given job.
    QuilloJobID.clear();
    TfrmProjects &q = openLocal();
    // The saved filter is cleared so ticking One job takes the focused row's job instead.
    q.ProjectsJobFilterSaved.clear();
    q.cxDateEditFrom->setDate(QDate(2026, 3, 1));
    q.cxDateEditTo->setDate(QDate(2026, 4, 30));
    Pump();
    EXPECT_EQ(names(), QStringList({"Alpha", "Bravo", "Delta", "Echo"}));
    // Row 3 of Alpha, Bravo, Delta, Echo is Echo, whose job is J-5.
    q.focusRow(3);
    q.chkOneJob->click();
    Pump();
    EXPECT_EQ(q.ProjectsJobFilter, "J-5");
    EXPECT_EQ(names(), QStringList{"Echo"});
    EXPECT_TRUE(q.cxDateEditTo->isHidden());
    // Unticking returns to the date filter and its four projects.
    q.chkOneJob->click();
    Pump();
    EXPECT_EQ(names(), QStringList({"Alpha", "Bravo", "Delta", "Echo"}));
}

TEST_F(QuilloProjectsTest, TheJobFilterIsBoundNotPasted)
{
    // The filter text carries an SQL quote; it must match no job rather than alter the query, and
    // the Project table keeps all five rows.
    TfrmProjects &p = openLocal(true, false, "J-4' OR '1'='1");
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM Project").toInt(), 5);
    (void)p;
}

// --- display and editing ------------------------------------------------------------------------

TEST(QuilloProjectsDisplay, ShippedDateShowsMonthAndDay)
{
    // A slash date shows its first two parts; other forms and empty text pass through unchanged.
    EXPECT_EQ(ShippedDateDisplay("12/31/2024"), "12/31");
    EXPECT_EQ(ShippedDateDisplay("2024-12-31"), "2024-12-31");
    EXPECT_EQ(ShippedDateDisplay(""), "");
}

TEST_F(QuilloProjectsTest, DisplayAndEditsOfTheGrid)
{
    TfrmProjects &p = openLocal(true, true, "J-4");
    ASSERT_EQ(names(), QStringList{"Delta"});
    // Delta's stored shipped date shows as month and day only.
    EXPECT_EQ(p.cellText(0, -1, "ShippedDate"), "12/31");
    EXPECT_EQ(p.cellText(0, -1, "pid"), "p-4");
    EXPECT_TRUE(p.grdProject->isColumnHidden(2));   // Last Label Created: server mode only
    EXPECT_EQ(p.cellIndex(0, -1, "Project Name").data(Qt::ToolTipRole).toString(), "Delta");

    // A pid edit is put back; a Members edit is saved when the window closes.
    QStandardItemModel *m = p.tvProject;
    // A pid edit is put back at once; a label Latitude edit is put back too, although the cell
    // stays editable.
    m->setData(p.cellIndex(0, -1, "pid"), "p-changed");
    EXPECT_EQ(p.cellText(0, -1, "pid"), "p-4");
    m->setData(p.cellIndex(0, 0, "Latitude"), "1.0");
    EXPECT_EQ(p.cellText(0, 0, "Latitude"), "47.61");
    EXPECT_TRUE(p.cellIndex(0, 0, "Latitude").flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(p.cellIndex(0, 0, "lid").isValid());   // outside the maker's test mode
    // Members reaches the database only when the window closes, so the stored value is still the
    // old one here.
    m->setData(p.cellIndex(0, -1, "Members"), "bob@x.com");
    EXPECT_EQ(c->scalar("SELECT Members FROM Project WHERE pid='p-4'").toString(), "ann@x.com");
    p.close();
    Pump();
    EXPECT_EQ(c->scalar("SELECT Members FROM Project WHERE pid='p-4'").toString(), "bob@x.com");
    // pid is unchanged, so the reverted edit was never saved.
    EXPECT_EQ(c->scalar("SELECT pid FROM Project WHERE JobID='J-4'").toString(), "p-4");
    // Closing resumes the main window's timers and keeps the settings.
    EXPECT_TRUE(f.target.received(WM_PAUSETIMERS));
    // The window's width and the PDF name setting are stored under Projects on close.
    EXPECT_EQ(IniStore::forKey("Tarnwick").readInteger("Projects", "MainWidth", 0), p.width());
    EXPECT_TRUE(IniStore::forKey("Tarnwick")
                    .readString("Projects", "edtPDFname")
                    .endsWith("QuilloProjects.pdf"));
    // grab must still paint an image after the window has closed.
    QImage shot = p.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST_F(QuilloProjectsTest, OnlySystemAdministratorsEditProjectCells)
{
    // With admin but without system admin rights, project cells are read-only while label
    // positions stay editable.
    TfrmProjects &p = openLocal(true, false, "J-4");
    EXPECT_FALSE(p.cellIndex(0, -1, "Members").flags() & Qt::ItemIsEditable);
    EXPECT_FALSE(p.cellIndex(0, -1, "pid").flags() & Qt::ItemIsEditable);
    // Every user may enter a label's position to copy it.
    EXPECT_TRUE(p.cellIndex(0, 1, "Longitude").flags() & Qt::ItemIsEditable);
    // With this file present the next FillGrid shows the lid column.
    f.folders.writeFile("program/Dunel.xxx", "");
    p.FillGrid();
    EXPECT_EQ(p.cellText(0, 0, "lid"), "L-41");
}

// --- the popup ----------------------------------------------------------------------------------

TEST_F(QuilloProjectsTest, PopupRulesAndTheMapAddress)
{
    UrlCatcher urls;
    // Opened without admin rights, so Remove is hidden while Where and Check stay.
    TfrmProjects &p = openLocal(false, false, "J-4");
    p.focusRow(0);
    p.PopupMenuProjectPopup();
    EXPECT_EQ(p.mnuPopUpWhere->text(), "Where is this project");
    EXPECT_TRUE(p.mnuPopUpWhere->isEnabled());
    EXPECT_FALSE(p.mnuPopUpRemove->isVisible());
    EXPECT_TRUE(p.mnuPopUpCheckQuillodata->isVisible());
    p.mnuPopUpWhere->trigger();
    // The address joins the configured map host's search path with latitude and longitude
    // separated by an encoded comma.
    EXPECT_EQ(urls.urls, QStringList{"https://maps.example.com/maps/search/?api=1&query=47.61%2C-122.33"});

    // The unscanned label.
    p.focusRow(0, 1);
    // B2 has no position: the item is disabled, and calling its handler directly shows the
    // not-scanned box instead of opening anything.
    p.PopupMenuProjectPopup();
    EXPECT_EQ(p.mnuPopUpWhere->text(), "Where is this bundle");
    EXPECT_FALSE(p.mnuPopUpWhere->isEnabled());
    p.mnuPopUpWhereClick();
    EXPECT_EQ(f.prompter.lastText(), "Bundle has not been scanned");
    EXPECT_EQ(f.prompter.lastCaption(), "No location information available");
    p.focusRow(0, 0);
    // B1 has a position, so a second address is opened.
    p.mnuPopUpWhereClick();
    EXPECT_EQ(urls.urls.size(), 2);

    // A latitude that is no number opens nothing.
    c->execute("UPDATE QuilloLabels SET Latitude='47.61&x=1' WHERE lid='L-41'");
    // WM_PROJECTSREQUERY reloads the grid from the database so the changed latitude is seen.
    PostMessage(&p, WM_PROJECTSREQUERY);
    Pump();
    p.focusRow(0, 0);
    p.mnuPopUpWhereClick();
    EXPECT_EQ(urls.urls.size(), 2);
    EXPECT_EQ(f.prompter.lastCaption(), "No location information available");

    // Without a map host nothing opens, and the box names the missing key.
    writeSite("");
    // Without MapHost, MapSearchUrl gives empty text.
    EXPECT_TRUE(MapSearchUrl("47.61", "-122.33").isEmpty());
    c->execute("UPDATE QuilloLabels SET Latitude='47.61' WHERE lid='L-41'");
    PostMessage(&p, WM_PROJECTSREQUERY);
    Pump();
    p.focusRow(0, 0);
    // Boxes are cleared so exactly one box, the one naming MapHost, is counted.
    f.prompter.boxes.clear();
    p.mnuPopUpWhereClick();
    EXPECT_EQ(urls.urls.size(), 2);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastText(), "The web map is not configured: Site.ini [Quillo] MapHost is empty.");
    writeSite("maps.example.com");
    // Surrounding spaces are trimmed; a comma decimal or an empty part gives no address.
    EXPECT_EQ(MapSearchUrl(" 47.61", "-122.33 "), "https://maps.example.com/maps/search/?api=1&query=47.61%2C-122.33");
    EXPECT_TRUE(MapSearchUrl("47,61", "-122.33").isEmpty());
    EXPECT_TRUE(MapSearchUrl("", "-122.33").isEmpty());
}

TEST_F(QuilloProjectsTest, CheckRefreshesTheProjectFromTheService)
{
    // The routes give p-4 one label with a position and no members.
    route("GET", "projects/p-4/bits", R"([{"id":"L-41"}])");
    route("GET", "bits/L-41", R"({"name":"B1","Created":1700000000,"latitude":48.5,"longitude":-120.5,"location":"Yard"})");
    route("GET", "projects/p-4", R"({"members":[]})");
    TfrmProjects &p = openLocal(true, false, "J-4");
    p.PopupMenuProjectPopup();
    // Check sets QuilloPid to the focused project and refreshes it from the service; one label
    // makes Bundles 1.
    p.mnuPopUpCheckQuillodata->trigger();
    Pump();
    EXPECT_EQ(QuilloPid, "p-4");
    EXPECT_TRUE(requestPaths().contains("GET /v1/projects/p-4/bits"));
    EXPECT_EQ(p.cellText(0, -1, "Bundles"), "1");
    // A failing service is swallowed.
    route("GET", "projects/p-4/bits", "", 500);
    EXPECT_NO_THROW(p.mnuPopUpCheckQuillodataClick());
    // A service not set up says so, once.
    f.folders.writeFile("program/Site.ini", "[Quillo]\nHost=\nApiKey=k\n");
    // Cleared so the single counted box is this call's.
    f.prompter.boxes.clear();
    p.mnuPopUpCheckQuillodataClick();
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "Quillo label service");
    EXPECT_EQ(f.prompter.lastText(), "The Quillo label service is not configured: Site.ini [Quillo] Host is empty.");
}

// --- removing -----------------------------------------------------------------------------------

TEST_F(QuilloProjectsTest, RemovingTheLastProjectReachesServiceFilesAndScheduleAndCloses)
{
    // p-1 has one label on the service, L-11; Alpha's job has a file name, and a 6000-byte
    // Alpha.PDF waits on the file server.
    route("GET", "projects/p-1/bits", R"([{"id":"L-11"}])");
    route("DELETE", "bits/L-11", "{}");
    route("DELETE", "projects/p-1", "{}");
    files->setRoute("/Quillo/PDF/Alpha.PDF", HttpRoute{200, QByteArray(6000, 'x')});
    c->execute("INSERT INTO QuilloLabels (lid, pid, Name) VALUES ('L-11', 'p-1', 'A1')");

    TfrmProjects &p = openLocal();
    // Alpha has no planned date, so Include unassigned with empty dates lists it alone.
    p.chkIncludeUnassigned->setChecked(true);
    Pump();
    ASSERT_EQ(names(), QStringList{"Alpha"});
    // Answering No leaves the row in place and sends nothing.
    f.prompter.answers.push_back(IDNO);
    p.mnuPopUpRemoveClick();
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM Project WHERE pid='p-1'").toInt(), 1);
    EXPECT_TRUE(service->requests().isEmpty());

    // On Yes the confirmation ends with the project name after a blank line, and the service sees
    // the label list, each label's delete, then the project's delete, in that order.
    f.prompter.answers.push_back(IDYES);
    p.mnuPopUpRemoveClick();
    Pump();
    EXPECT_TRUE(f.prompter.boxes.last().text.endsWith("\r\n\r\nAlpha"));
    EXPECT_EQ(requestPaths(),
              QStringList({"GET /v1/projects/p-1/bits", "DELETE /v1/bits/L-11", "DELETE /v1/projects/p-1"}));
    QStringList fileRequests;
    for (const HttpRequestSeen &r : files->requests())
        fileRequests << QString::fromLatin1(r.method + " " + r.path);
    // The file server gets a HEAD for the PDF before its DELETE.
    EXPECT_EQ(fileRequests, QStringList({"HEAD /Quillo/PDF/Alpha.PDF", "DELETE /Quillo/PDF/Alpha.PDF"}));
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM Project WHERE pid='p-1'").toInt(), 0);
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM QuilloLabels WHERE pid='p-1'").toInt(), 0);
    // Removal clears the job's pid, and the record rules run without error.
    EXPECT_EQ(VarToTrimmedStr(c->scalar("SELECT pid FROM JobHeader WHERE JobID='J-1'")), "");
    ASSERT_FALSE(ruleRuns.isEmpty());
    EXPECT_TRUE(ruleRuns.last().ok());
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM Project").toInt(), 4);
    // Alpha was the only listed project, so the window closes.
    EXPECT_FALSE(p.isVisible());
}

TEST_F(QuilloProjectsTest, AServiceFailureDuringARemoveIsShownAndTheRestGoesOn)
{
    // A failing label list shows one box, yet the Project row is still deleted.
    route("GET", "projects/p-4/bits", "", 500);
    TfrmProjects &p = openLocal(true, false, "J-4");
    f.prompter.answers.push_back(IDYES);
    p.mnuPopUpRemoveClick();
    Pump();
    bool shown = false;
    for (const PromptRequest &b : f.prompter.boxes)
        shown = shown || b.text == "Unable to remove project";
    EXPECT_TRUE(shown);
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM Project WHERE pid='p-4'").toInt(), 0);
    // No PDF name: nothing asked of the file server.
    EXPECT_TRUE(files->requests().isEmpty());
}

// --- the server load ----------------------------------------------------------------------------

TEST_F(QuilloProjectsTest, ServerLoadMarksTheKnownProjects)
{
    // p-4 has a Project row with stored scans; p-9 only a job; p-x neither.
    c->execute("UPDATE Project SET FarthestScannedLocation='Stored yard', LastScannedName='Logger 1' WHERE pid='p-4'");
    // J-9 sits in warehouse 0600 and its Project row is removed, so p-9 is known only through
    // JobHeader; RequeryUnfilteredJobs lets the load see it.
    addJob("J-9", "0600", "p-9", "Golf", "2026-05-05 00:00:00", QVariant());
    c->execute("DELETE FROM Project WHERE pid='p-9'");
    RequeryUnfilteredJobs(*s);
    // Each service project has its own name; the checks show local names win for projects known
    // locally.
    route("GET", "projects",
          R"([{"id":"p-4","name":"Delta on service","Created":1700000000},)"
          R"({"id":"p-9","name":"Golf on service","Created":1700000100},)"
          R"({"id":"p-x","name":"Stranger","Created":1700000200}])");
    route("GET", "projects/p-4/bits", R"([{"id":"L-41"}])");
    route("GET", "bits/L-41", R"({"name":"B1","latitude":10.5,"longitude":20.5,"location":"Service yard"})");
    route("GET", "projects/p-9/bits", "[]");
    route("GET", "projects/p-x/bits", "[]");
    route("GET", "projects/p-4", R"({"members":[]})");

    std::unique_ptr<QuilloServerTables> tables;
    // The load fills tables with a ServerProjects and a ServerLabels dataset.
    ASSERT_TRUE(LoadQuilloServerProjects(*s, tables, nullptr));
    ASSERT_TRUE(tables);
    Dataset &PT = *tables->ServerProjects;
    ASSERT_EQ(PT.recordCount(), 3);
    ASSERT_TRUE(PT.locate("pid", "p-4"));
    // For p-4 the stored scan fields and the Project row's position are kept over the service's
    // position and location.
    EXPECT_TRUE(VarToBoolDef(PT.value("InTarnwick")));
    EXPECT_EQ(VarToStrDef(PT.value("Project Name")), "Delta");
    EXPECT_EQ(VarToStrDef(PT.value("JobID")), "J-4");
    EXPECT_EQ(VarToStrDef(PT.value("FarthestScannedLocation")), "Stored yard");
    EXPECT_EQ(VarToStrDef(PT.value("LastScannedName")), "Logger 1");
    EXPECT_EQ(VarToStrDef(PT.value("Latitude")), "47.61");
    ASSERT_TRUE(PT.locate("pid", "p-9"));
    // p-9 takes name, warehouse and planned date from its job.
    EXPECT_TRUE(VarToBoolDef(PT.value("InTarnwick")));
    EXPECT_EQ(VarToStrDef(PT.value("Project Name")), "Golf");
    EXPECT_EQ(VarToStrDef(PT.value("Warehouse")), "0600");
    EXPECT_EQ(VarToDateStr(PT.value("PlannedDlvDate")), "5/5/2026");
    ASSERT_TRUE(PT.locate("pid", "p-x"));
    // A project unknown locally leaves InTarnwick null and keeps the service's name with an empty
    // JobID.
    EXPECT_TRUE(IsNullValue(PT.value("InTarnwick")));
    EXPECT_EQ(VarToStrDef(PT.value("Project Name")), "Stranger");
    EXPECT_TRUE(VarToStrDef(PT.value("JobID")).isEmpty());
    EXPECT_TRUE(tables->ServerLabels->locate("lid", "L-41"));

    // The server-mode window: names, the red stranger, no filter panel.
    ProjectsWindowSetup setup;
    setup.session = s.get();
    setup.mainWindow = &f.target;
    setup.AdminRights = true;
    w = std::make_unique<TfrmProjects>(setup, nullptr);
    // Server mode over the loaded datasets hides the filter panel and shows column 2.
    w->SetLocalMode(false, tables->ServerProjects, tables->ServerLabels);
    w->show();
    PostMessage(w.get(), WM_PROJECTSRELOAD);
    Pump();
    EXPECT_EQ(names(), QStringList({"Delta", "Golf", "Stranger"}));
    EXPECT_EQ(w->lblProjectsDescription->text(), "Quillo server data of Projects and labels    Records = 3");
    EXPECT_EQ(w->lblCaption->text(), "Projects on Quillo server");
    EXPECT_TRUE(w->pnlFilter->isHidden());
    EXPECT_FALSE(w->lblNotInTarnwick->isHidden());
    EXPECT_FALSE(w->grdProject->isColumnHidden(2));
    // Row 2, Stranger, is red because it has no local record; known rows aren't.
    EXPECT_EQ(w->cellIndex(2, -1, "Project Name").data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    EXPECT_NE(w->cellIndex(0, -1, "Project Name").data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    w->focusRow(0);
    w->PopupMenuProjectPopup();
    // Check is hidden in server mode.
    EXPECT_FALSE(w->mnuPopUpCheckQuillodata->isVisible());
    EXPECT_FALSE(w->grab().toImage().isNull());

    // Removing in server mode deletes the memory row too.
    service->clearRequests();
    route("GET", "projects/p-x/bits", "[]");
    route("DELETE", "projects/p-x", "{}");
    // Removing Stranger drops its memory row too, and the window stays open with the other two.
    w->focusRow(2);
    f.prompter.answers.push_back(IDYES);
    w->mnuPopUpRemoveClick();
    Pump();
    EXPECT_EQ(names(), QStringList({"Delta", "Golf"}));
    EXPECT_EQ(tables->ServerProjects->recordCount(), 2);
    EXPECT_TRUE(requestPaths().contains("DELETE /v1/projects/p-x"));
    EXPECT_TRUE(w->isVisible());

    // A second load frees the first pair and makes a new one.
    QPointer<Dataset> old = tables->ServerProjects;
    // A failing project list still returns true with an empty new dataset, and the QPointer shows
    // the old dataset was deleted.
    route("GET", "projects", "", 500);
    ASSERT_TRUE(LoadQuilloServerProjects(*s, tables, nullptr));
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(tables->ServerProjects->recordCount(), 0);
}

TEST_F(QuilloProjectsTest, ASilentServiceStopsTheServerLoad)
{
    route("GET", "projects", R"([{"id":"p-a","name":"A"},{"id":"p-b","name":"B"}])");
    // p-a's label list answers only after 5000 ms.
    service->setRoute("GET", "/v1/projects/p-a/bits", FakeRoute{200, "[]", 5000, {}});
    writeSite("maps.example.com");
    {
        // writeSite always writes a 10-second time-out, so the file is edited down to 1 second.
        QFile site(f.folders.programFolder() + "Site.ini");
        ASSERT_TRUE(site.open(QIODevice::ReadOnly));
        QByteArray text = site.readAll().replace("TimeoutSeconds=10", "TimeoutSeconds=1");
        site.close();
        f.folders.writeFile("program/Site.ini", text);
    }
    std::unique_ptr<QuilloServerTables> tables;
    f.prompter.boxes.clear();
    // The load keeps both projects but stops asking after the first time-out, so p-b's labels are
    // never requested and one box gives the reason.
    ASSERT_TRUE(LoadQuilloServerProjects(*s, tables, nullptr));
    EXPECT_EQ(tables->ServerProjects->recordCount(), 2);
    EXPECT_FALSE(requestPaths().contains("GET /v1/projects/p-b/bits"));
    // One box says why the list is short.
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "Quillo label service");
    EXPECT_EQ(f.prompter.lastText(), "The Quillo label service at " + service->host()
                                         + " could not be reached: no answer within 1 seconds.");
}

TEST_F(QuilloProjectsTest, AnUnconfiguredServiceSaysSoOnceAtTheServerLoad)
{
    // Unconfigured service: the load still succeeds with no rows, sends nothing and shows one box
    // naming the empty Host.
    f.folders.writeFile("program/Site.ini", "[Quillo]\nHost=\nApiKey=k\n");
    std::unique_ptr<QuilloServerTables> tables;
    f.prompter.boxes.clear();
    ASSERT_TRUE(LoadQuilloServerProjects(*s, tables, nullptr));
    EXPECT_EQ(tables->ServerProjects->recordCount(), 0);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastText(), "The Quillo label service is not configured: Site.ini [Quillo] Host is empty.");
    EXPECT_TRUE(requestPaths().isEmpty());
}

#include "quillo_projects_window_db_test.moc"
