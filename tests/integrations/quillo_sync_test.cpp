// The schedule's mirror of the label service, on PostgreSQL against the
// scripted HTTPS stand-in: a job's project, the label refresh, the PDF
// attachment and the removal of a project.
#include "integrations/IntegrationServices.h"
#include "integrations/Quillo.h"
#include "integrations/QuilloSync.h"

#include "common/ValueConversions.h"
#include "jobs/JobStoreRules.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/FakeLabelService.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestConnections.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Reads the whole file, or returns an empty byte array when it cannot be opened. A missing
// certificate file therefore gives an empty certificate or key rather than an error, and SetUp's
// certificate.ok() assertion is the real guard.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a step when a box shows (something happening while the user thinks).
class HookedPrompter : public RecordingPrompter {
public:
    // Optional step. When it is unset, messageBox behaves exactly like the recording base class.
    std::function<void()> onBox;
    // The hook runs before the base call records the box and hands back the scripted answer.
    // Anything the hook writes is therefore in place before the code under test acts on the user's
    // answer.
    int messageBox(const PromptRequest &r) override
    {
        if (onBox)
            onBox();
        return RecordingPrompter::messageBox(r);
    }
};

// The sync writes this separator after every member id and e-mail, including the last one, as the
// Members assertions show.
const QString kCrlf = "\r\n";

// Four labels: L1 without a position, L2 the first with one, L3 and L4 one
// degree north and south of it (the same distance), L2 with two scans of the
// same time.
const char *kLabelList = R"([{"id":"L1"},{"id":"L2"},{"id":"L3"},{"id":"L4"}])";
// ScannedLoggerName and LastScannedName keep only the first 36 characters, so the tests compare
// against kLongLogger.left(36).
const QString kLongLogger = "Truck 7 logger with a very long name, cut here";   // 46 characters
// "South site " (11 characters) plus 50 'x' gives 61 characters. The label rows store
// kLongLocation.left(50), which matches the VARCHAR(50) ScannedLocation column of the SQLite view
// schema below.
const QString kLongLocation = QString("South site ") + QString(50, 'x');

// Each test gets a fresh PostgreSQL schedule holding one job row, an HTTPS service listening with
// the suite's certificate, and cleared Quillo globals.
class QuilloSyncTest : public ::testing::Test {
protected:
    // The certificate is made once per suite in a temporary directory. That directory must outlive
    // every test, because Site.ini's CaFile and the service's TLS setup both read files inside it.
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
        c.open(PgConnectionSettings(db));
        CreateServerSchedule(c);

        // The service presents the suite certificate with its EC private key, both PEM. VerifyNone
        // on this server-side configuration means the client is not asked for a certificate of its
        // own.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(ReadAll(certificate.certificate), QSsl::Pem));
        tls.setPrivateKey(QSslKey(ReadAll(certificate.key), QSsl::Ec, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        service = std::make_unique<FakeLabelService>(tls);
        ASSERT_TRUE(service->isListening());
        // This must follow the service's creation, since Site.ini takes the host from
        // service->host().
        writeSite(10);

        // These Quillo globals are process-wide and survive between tests, so each test starts
        // with no org, admins, pid or job. QuilloUserUid "uid-me" is the value every synced label
        // row is expected to carry in its uid column.
        QuilloOrgId.clear();
        QuilloOrgAdmins.clear();
        QuilloOrgAdminIds.clear();
        QuilloPid.clear();
        QuilloJobID.clear();
        QuilloUserUid = "uid-me";
        QuilloLastResponse.clear();

        s = f.session();
        s->BuildJobHeaderColumnLists();
        s->QuilloEnabled = true;
        // The job values are padded with spaces (' J-100 ', ' Tower Build ', ' 4711 '), yet the
        // tests expect the Project row and the POST body to hold them trimmed. The customer name
        // with an apostrophe and double quotes must come through unchanged.
        c.execute("INSERT INTO JobHeader (JobID, " + SqlIdentifier("Project Name")
                      + ", CompanyName, CustomerName, JobNumber, Warehouse, ShippedDate) VALUES "
                        "(' J-100 ', ' Tower Build ', 'Acme', 'Bea''s \"Build\"', ' 4711 ', '0500', "
                        "'2026-03-04 00:00:00')");
        openJobs();
    }

    void TearDown() override
    {
        s.reset();
        service.reset();
    }

    // Rewrites the [Quillo] section of Site.ini. The time-out tests pass 1 second here so that a
    // route delayed by 4000 ms is certain to time out. CaFile points at the suite certificate so
    // the client accepts the service.
    void writeSite(int timeoutSeconds)
    {
        f.folders.writeFile("program/Site.ini", "[Quillo]\nHost=" + service->host().toUtf8()
                                                    + "\nApbIyy=5p5c8t2a-3s5l-5a8x-7j5y-l4l7b2o8l9m4\nZxjlxnuUztamlv="
                                                    + QByteArray::number(timeoutSeconds)
                                                    + "\nCaFile=" + certificate.certificate.toUtf8() + "\n");
    }

    // Opens the job list on the PostgreSQL connection with the grid's columns, applying field
    // types before open. It then attaches the record rules and records each outcome in ruleRuns,
    // so a test can count how many job writes passed through the rules. Every sync test edits the
    // project and label tables, so both must be open.
    void openJobs()
    {
        Dataset *jobs = s->adsSchedHeader;
        jobs->close();
        jobs->setConnection(&c);
        jobs->setSql("SELECT " + s->JobGridColumnsBase + s->JobGridColumnsSqlExtra + " FROM JobHeader ORDER BY ID");
        ApplyJobHeaderFieldTypes(*jobs);
        jobs->open();
        // The job list's record rules, as the main window attaches them.
        rules.IsSqlServer = true;
        // Matches the Warehouse of the fixture's job row and of every Project row that
        // addProjectRow inserts.
        rules.CurrentWarehouse = "0500";
        AttachJobRecordRules(*jobs, rules, [this](const JobRuleOutcome &o) { ruleRuns << o; });
        OpenProjectsTable(*s);
        OpenQuilloLabelsTable(*s);
        ASSERT_TRUE(s->adsProject->isOpen());
        ASSERT_TRUE(s->adsQuilloLabels->isOpen());
    }

    // Every path gets the "/v1/" prefix, and recorded requests keep it, so assertions compare
    // against "GET /v1/...". delayMs holds a response back to force the client's time-out.
    void route(const QByteArray &method, const QByteArray &path, const QByteArray &body, int status = 200,
               int delayMs = 0)
    {
        service->setRoute(method, "/v1/" + path, FakeRoute{status, body, delayMs, {}});
    }

    // The four labels of project p-1 and its two members.
    void routeProject()
    {
        route("GET", "projects/p-1/bits", kLabelList);
        // L1 has no latitude, so its distance, scan and position columns stay empty. The escaped
        // quote decodes to t"2, and each tag is followed by CRLF: "t1\r\nt\"2\r\n".
        route("GET", "bits/L1", R"({"name":"B1","Created":1700000000,"tags":["t1","t\"2"]})");
        route("GET", "bits/L2",
              R"({"name":"B2","Created":1700000100,"latitude":51.5,"longitude":-0.12,"location":"London yard","tags":[]})");
        route("GET", "bits/L3",
              R"({"name":"B3","Created":1700000200,"latitude":52.5,"longitude":-0.12,"location":"North site"})");
        route("GET", "bits/L4",
              QByteArray(R"({"name":"B4","Created":1700000300,"latitude":50.5,"longitude":-0.12,"location":")")
                  + kLongLocation.toUtf8() + "\"}");
        // The two newest entries share a time and "Gate A", listed first, is the one kept. The
        // entry at time 5 is older and loses.
        route("GET", "bits/L2/logs",
              R"([{"time":1700001000,"loggerName":"Gate A"},{"time":1700001000,"loggerName":"Gate B"},{"time":5,"loggerName":"old"}])");
        // At 1700002000 this is the newest scan of all labels, so it becomes the project's
        // LastScanned, LastScannedName and LastScannedLocation.
        route("GET", "bits/L3/logs", R"([{"time":1700002000,"loggerName":")" + kLongLogger.toUtf8() + "\"}]");
        // With no scan records, L4's Scanned stays null and its logger name stays empty.
        route("GET", "bits/L4/logs", "[]");
        // One member is given as a path and one as a bare id. MembersID keeps both as given, while
        // the e-mails come from users/u1 and users/u2.
        route("GET", "projects/p-1", R"({"members":["/users/u1","u2"]})");
        route("GET", "users/u1", R"({"email":"ann@x.com"})");
        route("GET", "users/u2", R"({"email":"bob@x.com"})");
    }

    // Bundles starts at 0. The requery lets the session's open project dataset see the inserted
    // row.
    void addProjectRow(const QString &pid = "p-1", const QString &jobId = "J-100")
    {
        c.execute("INSERT INTO Project (JobID, pid, Warehouse, " + SqlIdentifier("Project Name")
                      + ", Bundles) VALUES (?, ?, '0500', 'Tower Build', 0)",
                  {jobId, pid});
        s->adsProject->requery();
    }

    // Updates every JobHeader row, which here is the single fixture job, and requeries the open
    // job list.
    void setJobPid(const QString &pid)
    {
        c.execute("UPDATE JobHeader SET pid = ?", {pid});
        s->adsSchedHeader->requery();
    }

    // Reads through a fresh dataset, so assertions see what reached the database, not what an open
    // dataset caches. Returns a null QVariant when no row has that pid.
    QVariant projectValue(const QString &field, const QString &pid = "p-1")
    {
        Dataset d;
        d.setConnection(&c);
        d.setSql("SELECT * FROM Project WHERE pid = ?", {pid});
        d.open();
        return d.isEmpty() ? QVariant() : d.value(field);
    }

    // Every label row of the project as "lid|Name|..." texts, in lid order.
    QStringList labelRows(const QStringList &fields)
    {
        Dataset d;
        d.setConnection(&c);
        d.setSql("SELECT * FROM QuilloLabels WHERE pid = 'p-1' ORDER BY lid");
        d.open();
        QStringList rows;
        for (d.first(); !d.eof() && !d.isEmpty(); d.next()) {
            QStringList values;
            for (const QString &name : fields)
                values << VarToStrDef(d.value(name));
            rows << values.join('|');
            if (d.row() == d.recordCount() - 1)
                break;
        }
        return rows;
    }

    // Reads Bundles of the single job row.
    int jobBundles() { return c.scalar("SELECT Bundles FROM JobHeader").toInt(); }

    // Requests are listed in arrival order as "METHOD /v1/path", which lets tests check both the
    // order and the count of calls.
    QStringList requestPaths()
    {
        QStringList out;
        for (const FakeRequest &r : service->requests())
            out << QString::fromLatin1(r.method + " " + r.path);
        return out;
    }

    // The Bundling section of the Quillo key is where EnsureQuilloProject stores the pid, beside a
    // pdf value it must leave alone.
    QString iniValue(const QString &name)
    {
        return IniStore::forKey("Quillo").readString("Bundling", name);
    }

    // Static inline members are shared by every test of the suite and set up once in
    // SetUpTestSuite.
    static inline std::unique_ptr<QTemporaryDir> certificates;
    static inline TestCertificate certificate;
    JobRuleContext rules;
    QList<JobRuleOutcome> ruleRuns;
    PgTestDatabase db;
    Connection c;
    WarehouseFixture f;
    std::unique_ptr<FakeLabelService> service;
    std::unique_ptr<WarehouseSession> s;
};

// Converts a stored date to its double form, so EXPECT_NEAR can compare it with UnixTimeToLocal
// under a 1e-7 tolerance.
double Serial(const QVariant &v) { return VarToDateDef(v); }

} // namespace

// --- the job's project -------------------------------------------------------------------------

TEST_F(QuilloSyncTest, EnsureTakesTheProjectRowOfTheJob)
{
    addProjectRow("p-9");   // the job's own pid column is empty
    // A known org id skips the organizations request, as the request list of the retry test below
    // shows.
    QuilloOrgId = "org-1";
    // The Project row already names p-9 for J-100, so Ensure takes it without any request and
    // stores it in the ini. It sends no requery message, since the job row is not written.
    EXPECT_TRUE(EnsureQuilloProject(*s, &f.target));
    EXPECT_EQ(QuilloPid, "p-9");
    EXPECT_TRUE(service->requests().isEmpty());
    EXPECT_EQ(iniValue("pid"), "p-9");
    EXPECT_FALSE(f.target.received(WM_REQUERYUNFILTERED));
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
}

TEST_F(QuilloSyncTest, EnsureCreatesTheProjectOfANewJob)
{
    // Ensure copies the org id to QuilloOrgId and passes the admin list into the project POST
    // body.
    route("GET", "organizations", R"({"id":"org-1","admins":["a1","a2"]})");
    route("POST", "projects", R"({"id":"p-new"})");
    {
        // pdf must survive project creation, while the stale pid must be replaced.
        IniStore ini = IniStore::forKey("Quillo");
        ini.writeString("Bundling", "pdf", "/jobs/old.pdf");
        ini.writeString("Bundling", "pid", "stale");
        ini.save();
    }

    f.folders.writeFile("program/DUNEL.xxx", "");   // the maker's test mode
    // With that file written, the new pid is expected on the clipboard. Clearing it first makes
    // the check at the clipboard assertion meaningful.
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(EnsureQuilloProject(*s, &f.target));
    EXPECT_EQ(QuilloPid, "p-new");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "p-new");
    EXPECT_EQ(QuilloOrgId, "org-1");
    const QStringList paths = requestPaths();
    EXPECT_EQ(paths, QStringList({"GET /v1/organizations", "POST /v1/projects"}));
    ASSERT_EQ(service->requests().size(), 2);
    // The name is the job's trimmed project name, and the admins come from the organizations
    // answer.
    EXPECT_EQ(service->requests()[1].body,
              R"({"name":"Tower Build","privateLabels":false,"membersCanInvite":true,"admins":["a1","a2"]})");

    const QList<QVariantList> rows = c.rows("SELECT JobID, Warehouse, " + SqlIdentifier("Project Name")
                                            + ", CompanyName, CustomerName, JobNumber, pid FROM Project");
    ASSERT_EQ(rows.size(), 1);
    // Job id, warehouse, name, company, customer and job number come from the job row, and pid
    // from the POST answer.
    EXPECT_EQ(rows[0], QVariantList({"J-100", "0500", "Tower Build", "Acme", "Bea's \"Build\"", "4711", "p-new"}));
    EXPECT_EQ(c.scalar("SELECT pid FROM JobHeader").toString(), "p-new");
    // The job's pid went through the record rules.
    ASSERT_EQ(ruleRuns.size(), 1);
    EXPECT_TRUE(ruleRuns[0].ok());
    // PostedInTarnwick reads 1 after this single rule-checked write.
    EXPECT_EQ(c.scalar("SELECT PostedInTarnwick FROM JobHeader").toInt(), 1);
    EXPECT_EQ(iniValue("pid"), "p-new");
    EXPECT_EQ(iniValue("pdf"), "/jobs/old.pdf");
    // Unlike the existing-row case, creating a project asks the target window to requery the job
    // list.
    EXPECT_TRUE(f.target.received(WM_REQUERYUNFILTERED));
    EXPECT_TRUE(f.prompter.boxes.isEmpty());

    // The next launch finds the row: no second project.
    service->clearRequests();
    // The Project row now exists, so a second call sends no request at all.
    EXPECT_TRUE(EnsureQuilloProject(*s, &f.target));
    EXPECT_EQ(QuilloPid, "p-new");
    EXPECT_TRUE(service->requests().isEmpty());
}

TEST_F(QuilloSyncTest, EnsureGivesUpWhenTheUserStopsRetrying)
{
    HookedPrompter prompter;
    // The sibling writes its pdf while the question is open.
    prompter.onBox = [&] {
        IniStore ini = IniStore::forKey("Quillo");
        ini.writeString("Bundling", "pdf", "/jobs/meanwhile.pdf");
        ini.save();
    };
    // The first box is answered Yes, which retries; the second is answered No. The third box is
    // the closing notice, which gives three boxes and two POSTs.
    prompter.answers = {IDYES, IDNO};
    QuilloOrgId = "org-1";
    // Every project POST fails with status 500.
    route("POST", "projects", "{}", 500);

    EXPECT_FALSE(EnsureQuilloProject(*s, &f.target));
    EXPECT_EQ(requestPaths(), QStringList({"POST /v1/projects", "POST /v1/projects"}));
    ASSERT_EQ(prompter.boxes.size(), 3);
    EXPECT_EQ(prompter.boxes[0].caption, "FAILURE TO CREATE Quillo PROJECT");
    EXPECT_EQ(prompter.boxes[0].text,
              "There was a problem when creating a Quillo Project:\r\nDo you wish to repeat the attempt?");
    // Only the low byte of the flags is compared, leaving any higher bits free.
    EXPECT_EQ(prompter.boxes[0].flags & 0xFF, unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(prompter.lastText(), "Bundling call aborted.");
    EXPECT_EQ(prompter.lastCaption(), "Unable to establish Quillo Project");
    // A failed creation leaves no Project row, no job pid and an empty ini pid.
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Project").toInt(), 0);
    EXPECT_TRUE(c.scalar("SELECT pid FROM JobHeader").isNull());
    EXPECT_EQ(iniValue("pid"), "");
    // The pdf written during the open question is kept, so Ensure must not save back values it
    // read before asking.
    EXPECT_EQ(iniValue("pdf"), "/jobs/meanwhile.pdf");
    EXPECT_FALSE(f.target.received(WM_REQUERYUNFILTERED));
}

TEST_F(QuilloSyncTest, EnsureWithoutTheServiceClearsThePid)
{
    {
        IniStore ini = IniStore::forKey("Quillo");
        ini.writeString("Bundling", "pid", "stale");
        ini.save();
    }
    // With the service disabled, Ensure succeeds without any request. It clears the pid and user
    // uid globals and writes an empty pid rather than deleting the key.
    s->QuilloEnabled = false;
    QuilloPid = "p-old";
    EXPECT_TRUE(EnsureQuilloProject(*s, &f.target));
    EXPECT_EQ(QuilloPid, "");
    EXPECT_EQ(QuilloUserUid, "");
    EXPECT_TRUE(IniStore::forKey("Quillo").valueExists("Bundling", "pid"));
    EXPECT_EQ(iniValue("pid"), "");
    EXPECT_TRUE(service->requests().isEmpty());
}

// --- the synchronisation -----------------------------------------------------------------------

TEST_F(QuilloSyncTest, SyncCopiesLabelsScansAndMembers)
{
    addProjectRow();
    routeProject();
    QuilloJobID = "J-100";
    // The return value is the number of labels in the project's list.
    EXPECT_EQ(SyncProjectLabels("Tower Build", "p-1", *s->adsProject, *s->adsQuilloLabels), 4);

    // L2 is the first label with a position, so it becomes the origin at distance 0. L3 and L4 lie
    // one degree of latitude away, about 111.2 km, stored as 111. L1 has no position, so its later
    // fields are empty.
    EXPECT_EQ(labelRows({"lid", "uid", "Name", "Tags", "Latitude", "Longitude", "ScannedDistance", "ScannedLoggerName",
                         "ScannedLocation"}),
              QStringList({"L1|uid-me|B1|t1\r\nt\"2\r\n|||||",
                           "L2|uid-me|B2||51.5|-0.12|0|Gate A|London yard",
                           "L3|uid-me|B3||52.5|-0.12|111|" + kLongLogger.left(36) + "|North site",
                           "L4|uid-me|B4||50.5|-0.12|111||" + kLongLocation.left(50)}));
    Dataset labels;
    labels.setConnection(&c);
    labels.setSql("SELECT lid, Created, Scanned FROM QuilloLabels ORDER BY lid");
    labels.open();
    EXPECT_NEAR(Serial(labels.value("Created")), UnixTimeToLocal(1700000000), 1e-7);
    EXPECT_TRUE(labels.isNull("Scanned"));   // no position: no scans asked for
    labels.next();
    EXPECT_NEAR(Serial(labels.value("Scanned")), UnixTimeToLocal(1700001000), 1e-7);
    // last() is L4, whose scan list is empty.
    labels.last();
    EXPECT_TRUE(labels.isNull("Scanned"));   // no scan records

    // Bundles takes the label count.
    EXPECT_EQ(projectValue("Bundles").toInt(), 4);
    // The first pass ends at the first label with a position.
    EXPECT_NEAR(Serial(projectValue("Created")), UnixTimeToLocal(1700000100), 1e-7);
    // The origin is stored as text exactly as the service sent it.
    EXPECT_EQ(projectValue("InitialLatitude").toString(), "51.5");
    EXPECT_EQ(projectValue("InitialLongitude").toString(), "-0.12");
    // Of the two labels 111 km away the first is the farthest.
    EXPECT_EQ(projectValue("FarthestScannedDistance").toInt(), 111);
    // The project's Latitude and Longitude are those of the farthest label.
    EXPECT_EQ(projectValue("FarthestScannedLocation").toString(), "North site");
    EXPECT_EQ(projectValue("Latitude").toString(), "52.5");
    EXPECT_EQ(projectValue("Longitude").toString(), "-0.12");
    // L3's scan at 1700002000 is newer than L2's at 1700001000.
    EXPECT_NEAR(Serial(projectValue("LastScanned")), UnixTimeToLocal(1700002000), 1e-7);
    EXPECT_EQ(projectValue("LastScannedName").toString(), kLongLogger.left(36));
    EXPECT_EQ(projectValue("LastScannedLocation").toString(), "North site");
    // Both lists end with CRLF after their last entry.
    EXPECT_EQ(projectValue("MembersID").toString(), "/users/u1" + kCrlf + "u2" + kCrlf);
    EXPECT_EQ(projectValue("Members").toString(), "ann@x.com" + kCrlf + "bob@x.com" + kCrlf);
    // Every successful sync stamps LastScanCheck.
    EXPECT_FALSE(IsBlankDate(projectValue("LastScanCheck")));
    EXPECT_TRUE(f.prompter.statusLines.contains("2:Adding Labels for Project: Tower Build"));
    EXPECT_TRUE(f.prompter.statusLines.contains("3:  Label: B3"));
    EXPECT_EQ(f.prompter.statusLines.mid(f.prompter.statusLines.size() - 2), QStringList({"2:Completed", "3:"}));
}

TEST_F(QuilloSyncTest, SyncKeepsAnInitialPositionAndAnUnchangedCount)
{
    // A position already known: the distances are measured from it.
    addProjectRow();
    // L4's coordinates are preset as the origin, so no label's position replaces it.
    c.execute("UPDATE Project SET InitialLatitude = '50.5', InitialLongitude = '-0.12'");
    s->adsProject->requery();
    routeProject();
    QuilloJobID = "J-100";
    EXPECT_EQ(SyncProjectLabels("Tower Build", "p-1", *s->adsProject, *s->adsQuilloLabels), 4);
    EXPECT_EQ(projectValue("InitialLatitude").toString(), "50.5");
    // Measured from L4: L2 is one degree away (111), L3 two degrees (222) and L4 itself 0. L1
    // still has none.
    EXPECT_EQ(labelRows({"lid", "ScannedDistance"}), QStringList({"L1|", "L2|111", "L3|222", "L4|0"}));
    // L3 at 222 km is the farthest label.
    EXPECT_EQ(projectValue("FarthestScannedDistance").toInt(), 222);
    EXPECT_EQ(projectValue("FarthestScannedLocation").toString(), "North site");
    // The pass never ended: the last label's creation time.
    EXPECT_NEAR(Serial(projectValue("Created")), UnixTimeToLocal(1700000300), 1e-7);

    // Same count again: Created and the initial position stay, even when cleared.
    c.execute("UPDATE Project SET InitialLatitude = NULL, InitialLongitude = NULL, "
              "Created = '2020-01-01 00:00:00'");
    s->adsProject->requery();
    const double created = Serial(projectValue("Created"));
    // The label count equals the stored Bundles of 4. Exact equality then holds because Created is
    // not rewritten, and the cleared origin is not refilled.
    EXPECT_EQ(SyncProjectLabels("Tower Build", "p-1", *s->adsProject, *s->adsQuilloLabels), 4);
    EXPECT_EQ(Serial(projectValue("Created")), created);
    EXPECT_TRUE(projectValue("InitialLatitude").isNull());
}

TEST_F(QuilloSyncTest, SyncSkipsALabelTheServiceCannotGive)
{
    addProjectRow();
    routeProject();
    // L1's detail request fails, so its existing row keeps the name and tags inserted below.
    route("GET", "bits/L1", "{}", 500);
    // A failed scan or e-mail request leaves its values empty.
    route("GET", "bits/L3/logs", "[]", 500);
    // The failed e-mail leaves an empty entry, but its CRLF is still written, so Members starts
    // with CRLF.
    route("GET", "users/u1", "{}", 500);
    c.execute("INSERT INTO QuilloLabels (lid, pid, Name, Tags) VALUES ('L1', 'p-1', 'kept', 'old tags')");
    s->adsQuilloLabels->requery();
    QuilloJobID = "J-100";
    // The count still reflects all four listed labels, not only those fetched successfully.
    EXPECT_EQ(SyncProjectLabels("Tower Build", "p-1", *s->adsProject, *s->adsQuilloLabels), 4);
    EXPECT_EQ(labelRows({"lid", "Name", "Tags", "ScannedLoggerName", "ScannedDistance"}),
              QStringList({"L1|kept|old tags||", "L2|B2||Gate A|0", "L3|B3|||111", "L4|B4|||111"}));
    EXPECT_EQ(projectValue("Bundles").toInt(), 4);
    // With L3's scans gone, L2's Gate A is the newest scan.
    EXPECT_EQ(projectValue("LastScannedName").toString(), "Gate A");
    EXPECT_EQ(projectValue("Members").toString(), kCrlf + "bob@x.com" + kCrlf);

    // A failed list touches nothing.
    route("GET", "projects/p-1/bits", "", 500);
    c.execute("UPDATE Project SET Bundles = 9");
    s->adsProject->requery();
    EXPECT_EQ(SyncProjectLabels("Tower Build", "p-1", *s->adsProject, *s->adsQuilloLabels), -1);
    EXPECT_EQ(projectValue("Bundles").toInt(), 9);
}

// --- the refresh -------------------------------------------------------------------------------

TEST_F(QuilloSyncTest, RefreshReplacesTheRowsAndCarriesTheAttachments)
{
    addProjectRow();
    setJobPid("p-1");
    routeProject();
    // A row of a label no longer listed, and one of another project.
    c.execute("INSERT INTO QuilloLabels (lid, pid, Name) VALUES ('L9', 'p-1', 'gone'), ('X1', 'p-2', 'other')");
    QuilloPid = "p-1";
    QuilloJobID = "J-100";
    // The refresh works on QuilloPid, and the job's pid must match it, as the test without the
    // job's pid shows.
    RefreshQuilloLabels(*s);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    EXPECT_EQ(requestPaths().count("GET /v1/projects/p-1/bits"), 1);   // the list is asked for once
    // L9 is no longer listed and is removed, while the row of project p-2 stays.
    EXPECT_EQ(labelRows({"lid", "Name"}), QStringList({"L1|B1", "L2|B2", "L3|B3", "L4|B4"}));
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM QuilloLabels WHERE pid = 'p-2'").toInt(), 1);
    // The job's Bundles is written once through the record rules.
    EXPECT_EQ(jobBundles(), 4);
    ASSERT_EQ(ruleRuns.size(), 1);
    EXPECT_TRUE(ruleRuns[0].ok());
    EXPECT_EQ(projectValue("Bundles").toInt(), 4);
    // The project row takes the trimmed job number and the shipped date from the job.
    EXPECT_EQ(projectValue("JobNumber").toString(), "4711");
    EXPECT_FALSE(IsBlankDate(projectValue("ShippedDate")));
    // The open labels dataset holds this project's four rows after the refresh, even though the
    // table also keeps p-2's row.
    EXPECT_EQ(s->adsQuilloLabels->recordCount(), 4);

    // Attachments made since are kept by the next refresh.
    c.execute("UPDATE QuilloLabels SET attachmentId = 'a1', attachment = 'doc', attachmentBundleId = 'b1', "
              "attachmentBundle = 'bundle', attachmentPDFId = 'pdf-1', attachmentPDF = '/jobs/a.pdf', "
              "Attachments = 'list' WHERE lid = 'L2'");
    const QStringList carried{"lid", "attachmentId", "attachment", "attachmentBundleId", "attachmentBundle",
                              "attachmentPDFId", "attachmentPDF", "Attachments"};
    const QStringList before = labelRows(carried);
    RefreshQuilloLabels(*s);
    EXPECT_EQ(labelRows(carried), before);
    EXPECT_EQ(labelRows({"lid", "Name"}), QStringList({"L1|B1", "L2|B2", "L3|B3", "L4|B4"}));
    s->adsQuilloLabels->locate("lid", "L2");
    // The reopened labels dataset exposes the carried attachment id too.
    EXPECT_EQ(s->adsQuilloLabels->value("attachmentPDFId").toString(), "pdf-1");
}

TEST_F(QuilloSyncTest, RefreshChangesNothingWhenTheServiceFails)
{
    addProjectRow();
    setJobPid("p-1");
    routeProject();
    QuilloPid = "p-1";
    QuilloJobID = "J-100";
    RefreshQuilloLabels(*s);
    ASSERT_EQ(jobBundles(), 4);
    // These values differ from what the service would produce, so any write by a later refresh
    // would show in the comparisons below.
    c.execute("UPDATE QuilloLabels SET attachmentPDFId = 'pdf-1' WHERE lid = 'L3'");
    c.execute("UPDATE JobHeader SET Bundles = 7");
    s->adsSchedHeader->requery();
    const QStringList fields{"lid", "Name", "Tags", "Scanned", "ScannedDistance", "attachmentPDFId"};
    const QStringList rows = labelRows(fields);
    const double checked = Serial(projectValue("LastScanCheck"));

    // The label list fails.
    route("GET", "projects/p-1/bits", "{}", 500);
    RefreshQuilloLabels(*s);
    EXPECT_EQ(labelRows(fields), rows);
    // Neither the job's Bundles nor LastScanCheck moves when the list fails.
    EXPECT_EQ(jobBundles(), 7);
    EXPECT_EQ(Serial(projectValue("LastScanCheck")), checked);

    // The service goes silent after the second label: one time-out, then no more requests.
    writeSite(1);
    route("GET", "projects/p-1/bits", kLabelList);
    route("GET", "bits/L3", R"({"name":"B3"})", 200, 4000);
    // Had the refresh kept anything fetched before the time-out, L2's new name and tag would
    // appear. The equal rows show none of it was kept.
    route("GET", "bits/L2", R"({"name":"B2 renamed","tags":["new"]})");
    service->clearRequests();
    RefreshQuilloLabels(*s);
    const QStringList paths = requestPaths();
    ASSERT_FALSE(paths.isEmpty());
    // The time-out ends the refresh: L3 is not asked again and L4 is never asked.
    EXPECT_EQ(paths.last(), "GET /v1/bits/L3");
    EXPECT_EQ(paths.count("GET /v1/bits/L3"), 1);
    EXPECT_EQ(labelRows(fields), rows);
    EXPECT_EQ(jobBundles(), 7);
    EXPECT_EQ(Serial(projectValue("LastScanCheck")), checked);
    // The open job dataset also still shows 7.
    EXPECT_EQ(s->adsSchedHeader->value("Bundles").toInt(), 7);
    EXPECT_EQ(s->adsQuilloLabels->recordCount(), 4);
    // Neither failure shows a message box.
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
}

TEST_F(QuilloSyncTest, RefreshOfAProjectWithoutItsJob)
{
    addProjectRow();
    routeProject();
    QuilloPid = "p-1";
    QuilloJobID = "J-100";
    RefreshQuilloLabels(*s);   // the job's pid is not set
    EXPECT_EQ(f.prompter.lastText(), "Job has not yet been added to Quillo Projects.");
    EXPECT_EQ(f.prompter.lastCaption(), "Quillo update not available");
    QuilloPid.clear();   // nor is any project asked for
    RefreshQuilloLabels(*s);
    // The second call, with an empty pid, also shows a box, and neither call reaches the service.
    EXPECT_EQ(f.prompter.boxes.size(), 2);
    EXPECT_TRUE(service->requests().isEmpty());
    QuilloPid = "p-1";

    // A project without labels: Bundles 0.
    setJobPid("p-1");
    c.execute("UPDATE JobHeader SET Bundles = 3");
    s->adsSchedHeader->requery();
    // An empty label list sets Bundles to 0 on both the job and the project.
    route("GET", "projects/p-1/bits", "[]");
    RefreshQuilloLabels(*s);
    EXPECT_EQ(jobBundles(), 0);
    EXPECT_EQ(projectValue("Bundles").toInt(), 0);

    // Nothing at all while the warehouse does not use the service.
    s->QuilloEnabled = false;
    service->clearRequests();
    RefreshQuilloLabels(*s);
    EXPECT_TRUE(service->requests().isEmpty());
}

// --- attachments and removal -------------------------------------------------------------------

TEST_F(QuilloSyncTest, AttachReplacesTheOldPdfOnEveryLabel)
{
    addProjectRow();
    setJobPid("p-1");
    routeProject();
    QuilloPid = "p-1";
    QuilloJobID = "J-100";
    RefreshQuilloLabels(*s);
    // Only L2 carries an earlier PDF attachment id, so only L2 needs a DELETE.
    c.execute("UPDATE QuilloLabels SET attachmentPDFId = 'old-2' WHERE lid = 'L2'");
    s->adsQuilloLabels->requery();
    for (const char *lid : {"L1", "L2", "L3", "L4"})
        route("POST", QByteArray("bits/") + lid + "/attachments",
              QByteArray(R"({"result":"new-)") + lid + R"(","ok":10})");
    route("DELETE", "bits/L2/attachments/old-2", "{}");
    service->clearRequests();

    // The return value counts the labels that received the new attachment.
    EXPECT_EQ(AttachPdfToProjectLabels("Tower Build", "p-1", "/jobs/b.pdf", s->adsProject, *s->adsQuilloLabels), 4);
    const QStringList paths = requestPaths();
    const qsizetype deleted = paths.indexOf("DELETE /v1/bits/L2/attachments/old-2");
    ASSERT_GE(deleted, 0);
    // The old attachment is deleted immediately before the new one is posted to the same label.
    EXPECT_EQ(paths.indexOf("POST /v1/bits/L2/attachments"), deleted + 1);
    EXPECT_EQ(paths.count(), 6);   // the list, one DELETE, four POSTs
    // The body names the PDF path given to the call, with a fixed type and title.
    EXPECT_EQ(service->requests()[deleted + 1].body, R"({"type":"DOCUMENT","title":"Warehouse and Bundler:","file":"/jobs/b.pdf"})");
    EXPECT_EQ(labelRows({"lid", "attachmentPDFId", "attachmentPDF"}),
              QStringList({"L1|new-L1|/jobs/b.pdf", "L2|new-L2|/jobs/b.pdf", "L3|new-L3|/jobs/b.pdf",
                           "L4|new-L4|/jobs/b.pdf"}));
    EXPECT_TRUE(f.prompter.statusLines.contains("2:Adding PDF to Labels for Project: Tower Build"));
    EXPECT_EQ(f.prompter.statusLines.mid(f.prompter.statusLines.size() - 2), QStringList({"2:Labels completed", "3:"}));

    // A failing attachment answered No: that label is skipped.
    route("POST", "bits/L3/attachments", "{}", 500);
    f.prompter.answers = {IDNO};
    EXPECT_EQ(AttachPdfToProjectLabels("Tower Build", "p-1", "/jobs/c.pdf", s->adsProject, *s->adsQuilloLabels), 3);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "FAILURE TO CREATE Quillo ATTACHMENT");
    EXPECT_EQ(f.prompter.lastText(), "There was a problem when creating a PDF Quillo attachment for Tag:B3\r\n"
                                     "Do you wish to repeat the attempt?");
    EXPECT_EQ(labelRows({"lid", "attachmentPDF"}),
              QStringList({"L1|/jobs/c.pdf", "L2|/jobs/c.pdf", "L3|/jobs/b.pdf", "L4|/jobs/c.pdf"}));
}

TEST_F(QuilloSyncTest, AttachStopsWhenTheServiceGoesSilent)
{
    addProjectRow();
    setJobPid("p-1");
    routeProject();
    QuilloPid = "p-1";
    QuilloJobID = "J-100";
    RefreshQuilloLabels(*s);
    route("POST", "bits/L1/attachments", R"({"result":"new-L1","ok":10})");
    // The 4000 ms delay against the 1-second time-out set next makes L2's POST time out.
    route("POST", "bits/L2/attachments", "{}", 200, 4000);
    writeSite(1);
    service->clearRequests();
    f.prompter.answers = {IDNO};
    // Only L1 succeeds. After the time-out and the No answer, L3 and L4 are never tried, unlike
    // the plain failure in the previous test.
    EXPECT_EQ(AttachPdfToProjectLabels("Tower Build", "p-1", "/jobs/b.pdf", s->adsProject, *s->adsQuilloLabels), 1);
    EXPECT_EQ(requestPaths(), QStringList({"GET /v1/projects/p-1/bits", "POST /v1/bits/L1/attachments",
                                           "POST /v1/bits/L2/attachments"}));
    EXPECT_EQ(f.prompter.lastCaption(), "FAILURE TO CREATE Quillo ATTACHMENT");
}

TEST_F(QuilloSyncTest, RemoveStopsAtTheFirstFailedDelete)
{
    // Labels are deleted in list order, and the project itself only after every label.
    route("GET", "projects/p-1/bits", kLabelList);
    route("DELETE", "bits/L1", "{}");
    route("DELETE", "bits/L2", "{}", 500);
    route("DELETE", "projects/p-1", "{}");
    // L2's failed delete stops the run, so neither L3, L4 nor the project is deleted.
    EXPECT_FALSE(RemoveProjectFromService("p-1"));
    EXPECT_EQ(requestPaths(), QStringList({"GET /v1/projects/p-1/bits", "DELETE /v1/bits/L1", "DELETE /v1/bits/L2"}));
    EXPECT_EQ(f.prompter.lastText(), "Unable to remove project");
    EXPECT_EQ(f.prompter.lastCaption(), "Problem with deletion");

    route("DELETE", "bits/L2", "{}");
    route("DELETE", "bits/L3", "{}");
    route("DELETE", "bits/L4", "{}");
    f.prompter.boxes.clear();
    service->clearRequests();
    EXPECT_TRUE(RemoveProjectFromService("p-1"));
    EXPECT_EQ(requestPaths().last(), "DELETE /v1/projects/p-1");
    // Six requests: the list, four label deletes and the project delete.
    EXPECT_EQ(requestPaths().size(), 6);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());

    // The list itself fails: nothing deleted.
    route("GET", "projects/p-1/bits", "", 500);
    service->clearRequests();
    EXPECT_FALSE(RemoveProjectFromService("p-1"));
    EXPECT_EQ(requestPaths(), QStringList({"GET /v1/projects/p-1/bits"}));
    EXPECT_EQ(f.prompter.lastText(), "Unable to remove project");
}

TEST_F(QuilloSyncTest, SyncFillsTablesOfAnotherStore)
{
    // The server view keeps its own copies of the two tables; any store will do.
    Connection view;
    view.open(SqliteConnectionSettings(f.folders.root() + "view.db"));
    // The view's tables hold only the columns the sync needs, with widths matching the truncation
    // of names and locations.
    view.execute("CREATE TABLE Project (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobID VARCHAR(36), pid VARCHAR(36), "
                 "\"Project Name\" TEXT, Bundles INTEGER, LastScanCheck DATETIME, Created DATETIME, "
                 "LastScanned DATETIME, LastScannedName VARCHAR(36), LastScannedLocation VARCHAR(50), "
                 "InitialLatitude VARCHAR(12), InitialLongitude VARCHAR(12), FarthestScannedDistance INTEGER, "
                 "FarthestScannedLocation VARCHAR(50), Latitude VARCHAR(12), Longitude VARCHAR(12), "
                 "MembersID TEXT, Members TEXT)");
    view.execute("CREATE TABLE QuilloLabels (ID INTEGER PRIMARY KEY AUTOINCREMENT, lid VARCHAR(36), uid VARCHAR(36), "
                 "pid VARCHAR(36), Name VARCHAR(60), Created DATETIME, Tags TEXT, Scanned DATETIME, "
                 "ScannedLocation VARCHAR(50), ScannedLoggerName VARCHAR(36), Latitude VARCHAR(12), "
                 "Longitude VARCHAR(12), ScannedDistance INTEGER)");
    // Two projects exist, and only the row whose pid is p-1 may change.
    view.execute("INSERT INTO Project (JobID, pid) VALUES ('J-7', 'p-0'), ('J-100', 'p-1')");
    Dataset projects, labels;
    projects.setConnection(&view);
    projects.setSql("SELECT * FROM Project ORDER BY ID");
    projects.open();
    labels.setConnection(&view);
    labels.setSql("SELECT * FROM QuilloLabels");
    labels.open();
    routeProject();
    QuilloJobID = "J-100";
    EXPECT_EQ(SyncProjectLabels("Tower Build", "p-1", projects, labels), 4);
    EXPECT_EQ(view.scalar("SELECT Bundles FROM Project WHERE pid = 'p-1'").toInt(), 4);
    EXPECT_TRUE(view.scalar("SELECT Bundles FROM Project WHERE pid = 'p-0'").isNull());
    EXPECT_EQ(view.scalar("SELECT FarthestScannedLocation FROM Project WHERE pid = 'p-1'").toString(), "North site");
    EXPECT_EQ(view.scalar("SELECT COUNT(*) FROM QuilloLabels WHERE pid = 'p-1'").toInt(), 4);
    // L1's null distance is skipped by SUM, which leaves 0 + 111 + 111 = 222.
    EXPECT_EQ(view.scalar("SELECT SUM(ScannedDistance) FROM QuilloLabels").toInt(), 222);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM QuilloLabels").toInt(), 0);   // the schedule is not touched
}
