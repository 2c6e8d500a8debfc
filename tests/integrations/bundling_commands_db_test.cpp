// The Bundling menu's commands on both stores: the piece checks of the kinds,
// the PDF runs, the search for a .JOB file, and the checks a launch makes on
// the sibling program and the job file before a session starts.
#include "integrations/BundlingCommands.h"
#include "integrations/IntegrationServices.h"

#include "common/ScheduleHelpers.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/DamagedJet.h"
#include "tests/support/Forked.h"
#include "tests/support/JetFixture.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCrlf = "\r\n";

// SHA-256 of the file's bytes, or an empty array when it cannot be opened; equal digests before
// and after a launch show the job file was not written.
QByteArray Digest(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
}

// The defaults match the JobHeader row that SetUp inserts, so a file made from {} belongs to the
// job; overriding one field gives a foreign, padded or busy file.
struct JobFileSpec {
    QString jobId = "J-1";
    QString jobNumber = "100";
    QString project = "Tower";
    QString company = "Acme";
    bool inProgress = false;
    bool lines = false, weld = false, ck = false;
};

// A SQLite job file as the sibling program writes it.
void MakeJobFile(const QString &path, const JobFileSpec &j)
{
    // The folder is made first so the job file's database can be created at path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto c = OpenSqlite(path);
    c->execute("CREATE TABLE JobHeader (JobID TEXT, JobNumber TEXT, \"Project Name\" TEXT, CompanyName TEXT)");
    c->execute("CREATE TABLE System (BundlingInProgress INTEGER, CombineLinesNipples INTEGER, CombineWeldMains INTEGER, "
               "CkBundling INTEGER, Version INTEGER)");
    c->execute("INSERT INTO JobHeader VALUES (?,?,?,?)", {j.jobId, j.jobNumber, j.project, j.company});
    // Version is always 7 and the four flags are stored as 0 or 1.
    c->execute("INSERT INTO System VALUES (?,?,?,?,7)",
               {j.inProgress ? 1 : 0, j.lines ? 1 : 0, j.weld ? 1 : 0, j.ck ? 1 : 0});
}

// Opens its own connection to the job file so the read reflects what is on disk; an empty list
// comes back when the query yields no row.
QVariantList FileRow(const QString &path, const QString &sql)
{
    auto c = OpenSqlite(path);
    const QList<QVariantList> rows = c->rows(sql);
    return rows.isEmpty() ? QVariantList() : rows.first();
}

// Parameterised by store: the file store opens a warehouse branch through the session, the server
// store a fresh PostgreSQL test database; c points at whichever connection holds JobHeader.
class BundlingCommandsTest : public ::testing::TestWithParam<StoreKind> {
protected:
    WarehouseFixture f;
    std::unique_ptr<PgTestDatabase> db;
    Connection server;
    std::unique_ptr<WarehouseSession> s;
    Connection *c = nullptr;
    // The folders sit under the test root; env holds pointers to lumarest and last, so when a
    // command changes them the test sees the new value here.
    QString lumarest, jobs, last;
    bool changed = false, pdfPending = false;
    // Filled by the env callbacks, so tests check what would have been launched or looked up
    // without starting any process.
    QStringList launched;
    QList<QPair<qint64, QString>> folderLookups;
    BundlingCommandEnv env;
    qint64 jobRowId = 0;

    bool onServer() const { return GetParam() == StoreKind::Postgres; }

    void SetUp() override
    {
        // Without a configured server the server run is skipped, or fails when the environment
        // demands a server.
        if (onServer()) {
            if (!PgTestDatabase::serverConfigured()) {
                if (PgTestDatabase::serverRequired())
                    FAIL() << "PostgreSQL test server required but not configured";
                GTEST_SKIP() << "*** NO POSTGRESQL SERVER: PostgreSQL test SKIPPED ***";
            }
            db = std::make_unique<PgTestDatabase>();
            ASSERT_TRUE(db->ok()) << db->error().toStdString();
            server.open(PgConnectionSettings(*db));
            CreateServerSchedule(server);
            s = f.session();
            c = &server;
            IsSqlServer = true;
        } else {
            f.makeList({{"0101", "North", f.makeFileBranch("0101"), true}});
            s = f.session();
            ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
            ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
            c = s->aconTarnwick();
        }
        // These are process-wide settings, reset here so that one test's values do not carry into
        // the next.
        NoneWarehouseMode = false;
        LinesNipplesCombined = false;
        WeldMainsCombined = false;
        DefaultDataFolder = f.folders.dataFolder();
        lumarest = f.folders.root() + "lumarest/";
        jobs = f.folders.root() + "jobs/";
        last = f.folders.root() + "last/";
        QDir().mkpath(jobs);
        QDir().mkpath(last);
        // Every test starts with a sibling program at 1.62.1, the oldest version the combined
        // line-and-nipple kind accepts.
        setSibling("LUMAREST.EXE", "1.62.1");

        env.session = s.get();
        env.mainWindow = &f.target;
        env.LumarestFolder = &lumarest;
        env.LastJobFileLocation = &last;
        env.JobFileLocationChanged = &changed;
        env.PdfRunPending = &pdfPending;
        env.jobFileFolderChanged = [this](qint64 id, const QString &folder) { folderLookups << qMakePair(id, folder); };
        env.launchBundling = [this](const QString &kind) { launched << kind; };
        // Twenty passes of 1 ms keep the wait on a busy job file short.
        env.inProgressPasses = 20;
        env.inProgressWaitMs = 1;

        // The single job has five nipple pieces and zero of every other kind, with its file j1.job
        // in the jobs folder; the piece checks below rest on these counts.
        c->execute("INSERT INTO JobHeader (JobID, JobNumber, " + SqlIdentifier("Project Name")
                       + ", CompanyName, LinePieces, NipplePieces, WeldedPieces, NonWeldedPieces, HangerPieces, "
                         "FileFolder, FileName) VALUES ('J-1', '100', 'Tower', 'Acme', 0, 5, 0, 0, 0, ?, 'j1.job')",
                   {jobs});
        openJobs();
        // The new row is the only one, so the current row after opening gives its ID.
        jobRowId = s->adsSchedHeader->value("ID").toLongLong();
    }

    void TearDown() override
    {
        // The session is released before the globals it may read are reset.
        s.reset();
        IsSqlServer = false;
        NoneWarehouseMode = false;
    }

    // The program "Lumarest.exe" (spelt as given) with its version sidecar.
    void setSibling(const QString &name, const QString &version)
    {
        // The folder is emptied first, so only one spelling of the program exists at a time; the
        // .version file beside it supplies the version the launch reports.
        QDir(lumarest).removeRecursively();
        QDir().mkpath(lumarest);
        f.folders.writeFile("lumarest/" + name, "#!/bin/sh\n");
        QFile::setPermissions(lumarest + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        f.folders.writeFile("lumarest/" + name + ".version", version.toUtf8() + "\n");
    }

    // Reopens the header dataset on c so it sees rows written by plain SQL; the search dataset is
    // reopened only on the file store.
    void openJobs()
    {
        s->adsSchedHeader->close();
        s->adsSchedHeader->setConnection(c);
        s->adsSchedHeader->setSql("SELECT * FROM JobHeader ORDER BY ID");
        s->adsSchedHeader->open();
        if (!onServer()) {
            Dataset *h = s->adsHeaderSearch;
            h->close();
            h->setConnection(c);
            h->setSql("SELECT ID, FileFolder, FileName, PlcNumber FROM JobHeader ORDER BY ID");
            h->open();
        }
    }

    void setJob(const QString &assignments, const QVariantList &values = {})
    {
        // jobRowId is bound last, so any ? inside assignments takes its value from values first;
        // the cursor is then put back on the job.
        QVariantList v = values;
        v << jobRowId;
        c->execute("UPDATE JobHeader SET " + assignments + " WHERE ID = ?", v);
        openJobs();
        s->adsSchedHeader->locateId(jobRowId);
    }

    QVariant jobValue(const QString &field)
    {
        return c->scalar("SELECT " + field + " FROM JobHeader WHERE ID = ?", {jobRowId});
    }

    // Runs only the checks made before a session starts and reports whether one would start; plan
    // is copied out even when the launch is refused.
    bool launch(const QString &kind, BundlingLaunchPlan *out = nullptr)
    {
        BundlingLaunchPlan plan;
        const bool go = CheckBundlingLaunch(env, kind, plan);
        if (out)
            *out = plan;
        return go;
    }
};

TEST_P(BundlingCommandsTest, KindCommandsCheckTheirPieces)
{
    // LinePieces 0, NipplePieces 5.
    const struct {
        const char *item;
        const char *refusal;   // nullptr: the launch runs
        const char *kind;
    } cases[] = {
        {"mnuBundlingLines", "Zero Line pieces to tag", nullptr},
        {"mnuBundlingNipples", nullptr, "NIPPLE"},
        {"mnuBundlingLinesandNipples", nullptr, "LINEANDNIPPLE"},
        {"mnuBundlingWelded", "Zero Welded pieces to tag", nullptr},
        {"mnuBundlingNonWelded", "Zero Non Welded pieces to tag", nullptr},
        {"mnuBundlingWeldedandNonWelded", "Zero Weld/NonWelded pieces to tag", nullptr},
        {"mnuBundlingAllexceptNipples", "Zero Non Nipple pieces to tag", nullptr},
        {"mnuBundlingHangers", "Zero Hanger pieces to tag", nullptr},
        {"mnuBundlingAllexceptHangers", nullptr, "ALLBUTHANGER"},
        {"mnuBundlingAllexceptHangersandNipples", nullptr, "ALLBUTHANGERNIPPLE"},
        {"mnuBundlingAll", nullptr, "ALLANDHANGER"},
    };
    // Eleven kinds exist and each has exactly one case below.
    ASSERT_EQ(BundlingKinds().size(), 11);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.item);
        const BundlingKind *kind = BundlingKindOfItem(k.item);
        ASSERT_NE(kind, nullptr);
        launched.clear();
        f.prompter.boxes.clear();
        RunBundlingKindCommand(env, *kind);
        // A refused kind shows a box captioned "No pieces" and launches nothing; an allowed one
        // launches its kind and shows no box.
        if (k.refusal) {
            EXPECT_TRUE(launched.isEmpty());
            EXPECT_EQ(f.prompter.lastText(), k.refusal);
            EXPECT_EQ(f.prompter.lastCaption(), "No pieces");
        } else {
            EXPECT_EQ(launched, QStringList{k.kind});
            EXPECT_TRUE(f.prompter.boxes.isEmpty());
        }
    }
    // Board mode: no check at all.
    NoneWarehouseMode = true;
    launched.clear();
    // In board mode the hangers kind launches as HANGER although HangerPieces is 0.
    RunBundlingKindCommand(env, *BundlingKindOfItem("mnuBundlingHangers"));
    EXPECT_EQ(launched, QStringList{"HANGER"});
    // A negative count is not zero either.
    NoneWarehouseMode = false;
    setJob("HangerPieces = -1");
    launched.clear();
    RunBundlingKindCommand(env, *BundlingKindOfItem("mnuBundlingHangers"));
    EXPECT_EQ(launched, QStringList{"HANGER"});
}

TEST_P(BundlingCommandsTest, PdfCommands)
{
    // A stored PDF path is seeded so the test can see when a run clears it.
    IniStore quillo = IniStore::forKey("Quillo");
    quillo.writeString("Bundling", "pdf", "/old/run.pdf");
    ASSERT_TRUE(quillo.save());
    auto pdf = [] { return IniStore::forKey("Quillo").readString("Bundling", "pdf"); };

    // No pieces: refused, yet the run is marked pending.
    setJob("NipplePieces = 0");
    RunBundlingPdfCommand(env, false);
    EXPECT_TRUE(pdfPending);
    EXPECT_EQ(f.prompter.lastText(), "Zero pieces to tag");
    EXPECT_EQ(f.prompter.lastCaption(), "No pieces");
    // Pieces but no file name.
    setJob("NipplePieces = 5, FileName = NULL");
    pdfPending = false;
    RunBundlingPdfCommand(env, true);
    EXPECT_TRUE(pdfPending);
    EXPECT_EQ(f.prompter.lastText(), "Bundling has not begun with this job.");
    EXPECT_EQ(f.prompter.lastCaption(), "Bundling needed");
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_EQ(pdf(), "/old/run.pdf");
    // Located: the label service's PDF is forgotten only while it is in use.
    setJob("FileName = 'j1.job'");
    // While the label service is off the stored path is kept; after it is enabled the next run
    // clears it, and the two located runs launched ALLANDHANGER_PDF and then
    // ALLANDHANGERLABEL_PDF.
    RunBundlingPdfCommand(env, false);
    EXPECT_EQ(pdf(), "/old/run.pdf");
    s->QuilloEnabled = true;
    RunBundlingPdfCommand(env, true);
    EXPECT_EQ(pdf(), "");
    EXPECT_EQ(launched, (QStringList{"ALLANDHANGER_PDF", "ALLANDHANGERLABEL_PDF"}));
}

TEST_P(BundlingCommandsTest, LaunchGoesOnWithAMatchingJobFile)
{
    MakeJobFile(jobs + "j1.job", {});
    LinesNipplesCombined = true;   // differs from the file: CkBundling
    BundlingLaunchPlan plan;
    ASSERT_TRUE(launch("NIPPLE", &plan)) << f.prompter.lastText().toStdString();
    EXPECT_EQ(plan.jobPath, jobs + "j1.job");
    EXPECT_EQ(plan.executable, lumarest + "LUMAREST.EXE");
    EXPECT_EQ(plan.version, "1.62.1.0");
    EXPECT_EQ(plan.jobHeaderId, jobRowId);
    // -1 means the plan names no slot to relaunch.
    EXPECT_EQ(plan.relaunchSlot, -1);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    // The launch leaves BundlingInProgress at 0 and writes the combine flags from the globals (1
    // and 0); because the lines flag differed from the file's, CkBundling is raised to 1.
    EXPECT_EQ(FileRow(jobs + "j1.job", "SELECT BundlingInProgress, CombineLinesNipples, CombineWeldMains, CkBundling "
                                          "FROM System"),
              (QVariantList{0, 1, 0, 1}));
    // The same flags again: CkBundling is not raised by this launch.
    OpenSqlite(jobs + "j1.job")->execute("UPDATE System SET CkBundling = 0");
    ASSERT_TRUE(launch("NIPPLE"));
    EXPECT_EQ(FileRow(jobs + "j1.job", "SELECT CkBundling FROM System"), QVariantList{0});
    // With the flags already matching, nothing changes, so no schedule requery is sent.
    EXPECT_FALSE(f.target.received(WM_REQUERYSCHEDULE));

    // A slot number: only the sibling's checks, then that slot.
    ASSERT_TRUE(launch("2", &plan));
    EXPECT_EQ(plan.relaunchSlot, 1);
    EXPECT_TRUE(plan.jobPath.isEmpty());
}

TEST_P(BundlingCommandsTest, LaunchRefusesOnTheSibling)
{
    MakeJobFile(jobs + "j1.job", {});
    // Older than 1.62.1: only the combined kind needs the newer one.
    setSibling("Lumarest.exe", "1.62.0");
    EXPECT_FALSE(launch("LINEANDNIPPLE"));
    EXPECT_EQ(f.prompter.lastText(), "Unable to open Lumarest for Bundling.\r\nLumarest version must be 1.62.1 or later");
    EXPECT_EQ(f.prompter.lastCaption(), "Lumarest.EXE not executed");
    EXPECT_TRUE(launch("NIPPLE"));
    setSibling("lumarest.EXE", "1.62.1");
    EXPECT_TRUE(launch("LINEANDNIPPLE"));

    // No program: the user is asked where it is.
    QDir(lumarest).removeRecursively();
    const QString other = f.folders.root() + "elsewhere/";
    f.folders.writeFile("elsewhere/Lumarest.EXE", "x");
    f.prompter.files.push_back({true, other + "Lumarest.EXE"});
    // The queued file answer moves the folder to the one chosen, yet this launch still returns
    // false; the dialog opens in ProgramFolder.
    EXPECT_FALSE(launch("NIPPLE"));
    EXPECT_EQ(f.prompter.lastText(), "Please define the folder for Lumarest application (Lumarest.EXE)");
    EXPECT_EQ(f.prompter.lastCaption(), "Lumarest/Bundling program not found");
    ASSERT_EQ(f.prompter.fileQuestions.size(), 1);
    EXPECT_EQ(f.prompter.fileQuestions[0].caption, "Locate: Lumarest.EXE");
    EXPECT_EQ(f.prompter.fileQuestions[0].filter, "Lumarest File|Lumarest.EXE");
    EXPECT_EQ(f.prompter.fileQuestions[0].fileName, "Lumarest.EXE");
    EXPECT_EQ(f.prompter.fileQuestions[0].folder, ProgramFolder);   // its own folder has gone
    EXPECT_EQ(lumarest, other);
    // A cancelled question leaves the folder.
    EXPECT_FALSE(ChangeLumarestFileFolder(env));
    // The second question opens in the folder chosen the first time, and its cancellation leaves
    // lumarest there.
    EXPECT_EQ(f.prompter.fileQuestions[1].folder, other);
    EXPECT_EQ(lumarest, other);
}

TEST_P(BundlingCommandsTest, LaunchRefusesWhileTheSiblingRuns)
{
    const QString running = f.folders.root() + "running/Lumarest.exe";
    QDir().mkpath(QFileInfo(running).absolutePath());
    // A copy of sleep under the program's name runs for 30 seconds, so a process of that name
    // exists while the launch checks; it is killed afterwards.
    ASSERT_TRUE(QFile::copy("/bin/sleep", running));
    QFile::setPermissions(running, QFile::permissions(running) | QFileDevice::ExeOwner);
    QProcess peer;
    peer.start(running, {"30"});
    ASSERT_TRUE(peer.waitForStarted());
    EXPECT_FALSE(launch("NIPPLE"));
    EXPECT_EQ(f.prompter.lastText(), "Lumarest or Bundling already running.");
    EXPECT_EQ(f.prompter.lastCaption(), "Please close other instance on this computer");
    peer.kill();
    peer.waitForFinished();
}

TEST_P(BundlingCommandsTest, LockedOrForeignJobFiles)
{
    // A lock file beside a job file that is not there: its holder, no search.
    f.folders.writeFile("jobs/j1.Loc", "locked\nBea on SHOP-PC\n");
    // The lock's second line names the holder, which the message shows between CRLFs; no file
    // question is asked.
    EXPECT_FALSE(launch("NIPPLE"));
    EXPECT_EQ(f.prompter.lastText(), "File is currently checked out by a Lumarest user over the network:\r\nBea on "
                                     "SHOP-PC\r\n\r\nPlease try again after they have closed the job");
    EXPECT_EQ(f.prompter.lastCaption(), "Job in use");
    EXPECT_TRUE(f.prompter.fileQuestions.isEmpty());

    // Anything else at the lock's name (any case) holds the job too, its
    // holder unknown, and nothing waits on a FIFO there. Bounded in a child,
    // which must not share a server's connection with this process.
    if (!onServer()) {
        QFile::remove(jobs + "j1.Loc");
        // The FIFO uses an upper-case spelling of the lock name, so the lock must be found
        // whatever the case.
        const QByteArray fifo = QFile::encodeName(jobs + "J1.LOC");
        ASSERT_EQ(::mkfifo(fifo.constData(), 0666), 0);
        // The check runs in a child that RunForked reports as timed out if it does not finish, so
        // blocking on the FIFO fails the test instead of hanging it.
        const ForkedResult r = RunForked([&] {
            const bool launched = launch("NIPPLE");
            // The answer packs the launch result and the last message as "0|..." or "1|...".
            return QByteArray::number(launched) + "|" + f.prompter.lastText().toUtf8();
        });
        ASSERT_FALSE(r.timedOut) << "the lock file's FIFO was waited on";
        ASSERT_TRUE(r.completed) << r.status;
        // Nothing could be read from the FIFO, so the holder's line in the message is empty.
        EXPECT_EQ(r.answer, "0|File is currently checked out by a Lumarest user over the network:\r\n\r\n\r\n"
                            "Please try again after they have closed the job");
        ASSERT_EQ(::unlink(fifo.constData()), 0);
        // The text lock is restored so the next steps run with a lock present, as on the server
        // store.
        f.folders.writeFile("jobs/j1.Loc", "locked\nBea on SHOP-PC\n");
    }

    // A file of another job: No keeps it from being used, Yes goes on.
    MakeJobFile(jobs + "j1.job", {.jobId = "OTHER"});
    f.prompter.answers.push_back(IDNO);
    EXPECT_FALSE(launch("NIPPLE"));
    EXPECT_EQ(f.prompter.lastText(),
              "This doesn't seem to be the same file that created the data.\r\nDo you still want to continue?");
    EXPECT_EQ(f.prompter.lastCaption(), "Confirmation of file choice");
    f.prompter.answers.push_back(IDYES);
    EXPECT_TRUE(launch("NIPPLE"));

    // Not a job file at all: missing, and the user is asked for it.
    f.folders.writeFile("jobs/j1.job", "plain text, no database");
    QFile::remove(jobs + "j1.Loc");
    EXPECT_FALSE(launch("NIPPLE"));
    ASSERT_EQ(f.prompter.fileQuestions.size(), 1);
    EXPECT_EQ(f.prompter.boxes.last().text, "Please select where this file is located\r\nj1.job");
    EXPECT_EQ(f.prompter.boxes.last().caption, "File location not defined");
    // No file answer is queued, so the search is cancelled and FileName keeps j1.job.
    EXPECT_EQ(jobValue("FileName").toString(), "j1.job");   // cancelled: nothing written
}

TEST_P(BundlingCommandsTest, JetJobFileIsNeverWritten)
{
    const QString fixture = JetFixture();
    // The macro skips the test when no Jet fixture is available.
    TARNWICK_REQUIRE_JET_FIXTURE(fixture);
    const QString copy = jobs + "jet.job";
    ASSERT_TRUE(QFile::copy(fixture, copy));
    const QByteArray before = Digest(copy);
    // The job points at a missing file so the search runs and the user picks the Jet copy.
    setJob("FileName = 'missing.job'");
    f.prompter.files.push_back({true, copy});   // chosen as the job file
    EXPECT_FALSE(launch("NIPPLE"));
    EXPECT_EQ(Digest(copy), before);
    EXPECT_EQ(jobValue("FileName").toString(), "jet.job");   // the choice is recorded, the file is not used
    BundlingJobFile file;
    // The Jet copy has no job header table, so it cannot be opened as a job file.
    EXPECT_FALSE(file.open(copy));   // no job header table
}

// A Jet job file that hangs the reader counts as a file that cannot be read:
// the user is asked where the job's file is, within the reader's time limit.
TEST_P(BundlingCommandsTest, DamagedJetJobFileIsAskedForAgain)
{
    const QString fixture = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(fixture);
    QFile genuine(fixture);
    ASSERT_TRUE(genuine.open(QIODevice::ReadOnly));
    const QString damaged = jobs + "damaged.job";
    {
        QFile out(damaged);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The damaged copy is the genuine file with its catalog made to loop, so a reader that
        // follows it never ends on its own.
        out.write(JetWithLoopingCatalog(genuine.readAll()));
    }
    QString error;
    BundlingJobFile file;
    EXPECT_FALSE(file.open(damaged, &error));
    // The open must give up within the reader's time limit and say so in the error text.
    EXPECT_TRUE(error.contains("could not be read within")) << error.toStdString();

    setJob("FileName = 'damaged.job'");
    f.prompter.files.push_back({false, {}});   // the search is cancelled
    EXPECT_FALSE(launch("NIPPLE"));
    EXPECT_EQ(f.prompter.lastText(), "Please select where this file is located\r\ndamaged.job");
    EXPECT_EQ(f.prompter.lastCaption(), "File location not defined");
}

TEST_P(BundlingCommandsTest, BusyJobFileWaitsThenAsks)
{
    MakeJobFile(jobs + "j1.job", {.inProgress = true});
    const QByteArray before = Digest(jobs + "j1.job");
    // The first answer refuses; the file must then be byte for byte as before.
    f.prompter.answers.push_back(IDNO);
    EXPECT_FALSE(launch("NIPPLE"));
    EXPECT_EQ(f.prompter.lastText(), "File is currently busy being edited.\r\nProceed anyway?");
    EXPECT_EQ(f.prompter.lastCaption(), "File may not be ready");
    // The box must be a Yes/No question.
    EXPECT_EQ(f.prompter.boxes.last().flags & (MB_YESNO | MB_ICONQUESTION), unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(Digest(jobs + "j1.job"), before);
    f.prompter.answers.push_back(IDYES);
    EXPECT_TRUE(launch("NIPPLE"));
    // After a Yes the launch clears the busy mark in the file.
    EXPECT_EQ(FileRow(jobs + "j1.job", "SELECT BundlingInProgress FROM System"), QVariantList{0});
}

// A Jet job file's busy mark cannot be cleared: its box says so after the
// usual text, and a Yes holds for that file (by any spelling of its path)
// until the program closes.
TEST(BusyJobFile, AYesForAFileWhoseMarkStaysHoldsForTheRun)
{
    // The remembered answers last for the whole process, so they are cleared first to keep earlier
    // tests out of this one.
    ForgetBusyJobFileAnswers();
    EXPECT_EQ(BusyJobFileText(false), "File is currently busy being edited.\r\nProceed anyway?");
    EXPECT_EQ(BusyJobFileText(true), "File is currently busy being edited.\r\nProceed anyway?\r\n"
                                     "(The busy mark cannot be cleared in a Jet job file: a Yes holds for this "
                                     "file until Tarnwick closes.)");
    TestFolders folders;
    const QString file = folders.writeFile("jobs/a.job", "x");
    folders.writeFile("jobs/b.job", "x");
    EXPECT_FALSE(BusyJobFileAnswered(file));
    RememberBusyJobFileAnswer(file);
    EXPECT_TRUE(BusyJobFileAnswered(file));
    // A path spelt with "jobs/../jobs" names the same file and finds the same answer; a different
    // file does not.
    EXPECT_TRUE(BusyJobFileAnswered(folders.root() + "jobs/../jobs/a.job"));
    EXPECT_FALSE(BusyJobFileAnswered(folders.root() + "jobs/b.job"));
    ForgetBusyJobFileAnswers();
    EXPECT_FALSE(BusyJobFileAnswered(file));
}

TEST_P(BundlingCommandsTest, EmptyFolderTakesTheLastOneAndLocatedFileTakesTheJobsNames)
{
    // With no recorded folder the launch looks in the last folder, finds j1.job there, writes that
    // folder back to the job and reports it once through the callback with the row's ID.
    setJob("FileFolder = NULL");
    MakeJobFile(last + "j1.job", {});
    ASSERT_TRUE(launch("NIPPLE")) << f.prompter.lastText().toStdString();
    EXPECT_EQ(jobValue("FileFolder").toString(), last);
    EXPECT_EQ(folderLookups, (QList<QPair<qint64, QString>>{{jobRowId, last}}));
    // Only the file schedule marks the change for a requery.
    EXPECT_EQ(changed, !onServer());
    EXPECT_EQ(f.target.received(WM_REQUERYSCHEDULE), !onServer());

    // Located by the user: the file takes the job's number and names.
    setJob("FileFolder = ?, FileName = 'gone.job'", {jobs});
    // The picked file's JobNumber and CompanyName are padded and its project name differs; only
    // the project name is rewritten, and the padded values are kept as the file had them.
    MakeJobFile(jobs + "picked.job", {.jobNumber = " 100 ", .project = "Old name", .company = "Acme "});
    f.prompter.files.push_back({true, jobs + "picked.job"});
    ASSERT_TRUE(launch("NIPPLE")) << f.prompter.lastText().toStdString();
    EXPECT_EQ(FileRow(jobs + "picked.job", "SELECT JobNumber, \"Project Name\", CompanyName FROM JobHeader"),
              (QVariantList{" 100 ", "Tower", "Acme "}));
    EXPECT_EQ(jobValue("FileName").toString(), "picked.job");
    // A file chosen by the user marks the change and sends the requery on both stores.
    EXPECT_TRUE(changed);
    EXPECT_TRUE(f.target.received(WM_REQUERYSCHEDULE));
}

TEST_P(BundlingCommandsTest, SearchJobFileRecordsTheChoice)
{
    // A name with a blank is offered by its first part.
    setJob("FileFolder = NULL, FileName = 'Tower A.job'");
    QDir(last).removeRecursively();   // the last folder has gone: the data folder
    // The user picks a different file than the recorded one; its folder and full name are written
    // to the job.
    f.prompter.files.push_back({true, jobs + "Tower A2.job"});
    EXPECT_EQ(SearchJobFile(env), jobs + "Tower A2.job");
    ASSERT_EQ(f.prompter.fileQuestions.size(), 1);
    const FileQuestion q = f.prompter.fileQuestions[0];
    EXPECT_EQ(q.caption, "Locate: Tower A.job");
    // The blank in "Tower A.job" cuts the offered name down to its first word plus a wildcard.
    EXPECT_EQ(q.fileName, "Tower*.job");
    EXPECT_EQ(q.filter, "Lumarest Files (*.job)|*.job");
    EXPECT_EQ(q.folder, DefaultDataFolder);
    EXPECT_EQ(jobValue("FileFolder").toString(), jobs);
    EXPECT_EQ(jobValue("FileName").toString(), "Tower A2.job");
    EXPECT_TRUE(changed);

    // A folder holding the recorded name: only the folder is taken, and remembered.
    const QString other = f.folders.root() + "other/";
    // The other folder holds the recorded name j1.job, so picking any file there resolves to
    // other/j1.job, keeps the name and records only the folder.
    f.folders.writeFile("other/j1.job", "x");
    setJob("FileName = 'j1.job'");
    openJobs();
    f.prompter.files.push_back({true, other + "anything.JOB"});
    EXPECT_EQ(SearchJobFile(env), other + "j1.job");
    // The second question opens in the job's recorded folder.
    EXPECT_EQ(f.prompter.fileQuestions[1].folder, jobs);
    EXPECT_EQ(jobValue("FileFolder").toString(), other);
    EXPECT_EQ(jobValue("FileName").toString(), "j1.job");
    EXPECT_EQ(last, other);

    // Cancelled: nothing written, the recorded path returned.
    changed = false;
    // No answer is queued, so the question is cancelled and the recorded path comes back
    // unchanged.
    EXPECT_EQ(SearchJobFile(env), other + "j1.job");
    EXPECT_FALSE(changed);
    EXPECT_EQ(jobValue("FileFolder").toString(), other);
}

TEST_P(BundlingCommandsTest, LookupRowsAndFolders)
{
    EXPECT_EQ(GetJobFileFolder(*s, jobRowId), jobs);
    c->execute("INSERT INTO JobHeader (JobID, FileFolder) VALUES ('J-2', '/second/')");
    openJobs();
    const qint64 second = c->scalar("SELECT ID FROM JobHeader WHERE JobID = 'J-2'").toLongLong();
    // By the job's ID, whichever row has the focus.
    EXPECT_EQ(GetJobFileFolder(*s, second), "/second/");
    EXPECT_EQ(GetJobFileFolder(*s, jobRowId), jobs);
    // The search dataset is opened only on the file store, so the remaining checks apply there
    // alone.
    if (onServer())
        return;
    EXPECT_TRUE(LocateHeaderSearchRow(*s, second));
    EXPECT_EQ(s->adsHeaderSearch->value("FileFolder").toString(), "/second/");
    // A row gone: the search ends with an empty path and asks nothing.
    c->execute("DELETE FROM JobHeader WHERE ID = ?", {jobRowId});
    EXPECT_FALSE(LocateHeaderSearchRow(*s, jobRowId));
    EXPECT_EQ(SearchJobFile(env), QString());
    EXPECT_TRUE(f.prompter.fileQuestions.isEmpty());
    s->adsHeaderSearch->close();
    // A closed search dataset finds no row, even for one that exists.
    EXPECT_FALSE(LocateHeaderSearchRow(*s, second));
}

// The parameter names the runs "File" and "Server".
INSTANTIATE_TEST_SUITE_P(Stores, BundlingCommandsTest, ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto &info) { return info.param == StoreKind::Sqlite ? "File" : "Server"; });

TEST(BundlingCommandsPlain, LockFileAndOtherCommands)
{
    // The last three characters give way to "Loc", so "Tower A.job" becomes "Tower A.Loc" and a
    // two-character name leaves only "Loc".
    EXPECT_EQ(JobLockFile("/jobs/Tower A.job"), "/jobs/Tower A.Loc");
    EXPECT_EQ(JobLockFile("ab"), "Loc");

    TestFolders folders;
    ProgramFolder = folders.programFolder();
    RecordingPrompter prompter;
    // This folder is never created, so the program cannot be found in it.
    QString lumarest = folders.root() + "none/";
    BundlingCommandEnv env;
    env.LumarestFolder = &lumarest;
    // Open sessions: the option stays.
    EXPECT_FALSE(AllowBundlingChanged(env, true, true));
    EXPECT_EQ(prompter.lastText(), "Option can not be changed while Bundling screens are open");
    EXPECT_EQ(prompter.lastCaption(), "INVALID");
    EXPECT_TRUE(prompter.fileQuestions.isEmpty());
    // Switched on without the program: asked for, and on whatever the answer.
    EXPECT_TRUE(AllowBundlingChanged(env, false, true));
    EXPECT_EQ(prompter.lastText(), "Please select where Lumarest is located");
    EXPECT_EQ(prompter.lastCaption(), "Lumarest.EXE not found");
    EXPECT_EQ(prompter.fileQuestions.size(), 1);
    // With the last argument false the change is still allowed, and no new question is asked.
    EXPECT_TRUE(AllowBundlingChanged(env, false, false));
    EXPECT_EQ(prompter.fileQuestions.size(), 1);

    prompter.answers.push_back(IDYES);
    // The message carries the count of open sessions; Yes allows closing and No refuses it.
    EXPECT_TRUE(AskCloseWithBundlingOpen(2));
    EXPECT_EQ(prompter.lastText(), "Tarnwick counts 2 Bundling sessions open.\r\nDo you wish to close Tarnwick anyway?");
    EXPECT_EQ(prompter.lastCaption(), "CLOSE?");
    prompter.answers.push_back(IDNO);
    EXPECT_FALSE(AskCloseWithBundlingOpen(1));
}

} // namespace
