// The file schedule's check at each opening: files at older levels upgraded
// in place with every row kept, the re-synch of the jobs, the repair of a
// damaged file, and a busy or failing rebuild that leaves the file as it was.
#include "jobs/ScheduleRebuild.h"
#include "jobs/JobStoreRules.h"
#include "platform/db/Dataset.h"
#include "platform/db/DatasetReader.h"

#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/SchemaDdl.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/ProgressObserver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QWidget>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

const QString kCode = QStringLiteral("0101");
const QStringList kCountedTables{"JobHeader", "Scrap", "MonthShips", "Recurring", "LaborTally", "Users", "Drivers"};

struct StartFile {
    int level = kCurrentSchemaVersion;   // the catalogue level the tables are made at
    int version = kCurrentSchemaVersion;
    int reSynch = kScheduleTemplateReSynch;
    int settingsRows = 1;
    bool dropSettings = false;           // the settings table cannot be read
    bool damaged = false;                // PRAGMA integrity_check fails
};

void Insert(Connection &c, const QString &table, const QVariantMap &values)
{
    QStringList cols, marks;
    QVariantList binds;
    for (auto it = values.begin(); it != values.end(); ++it) {
        cols << SqlIdentifier(it.key());
        marks << "?";
        binds << it.value();
    }
    c.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, cols.join(", "), marks.join(", ")), binds);
}

// An index whose entries no longer match its table: the rows read, the check fails.
void Damage(const QString &path)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    for (const char *sql : {"CREATE INDEX ix_damage ON JobHeader(JobNumber)", "PRAGMA writable_schema=ON",
                            "UPDATE sqlite_master SET sql='CREATE INDEX ix_damage ON JobHeader(Truck)' "
                            "WHERE name='ix_damage'",
                            "PRAGMA writable_schema=OFF"})
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

void MakeStartFile(const QString &path, const StartFile &f)
{
    {
        auto c = OpenSqlite(path);
        TransactionGuard tx(*c);
        CreateSchemaTables(*c, ScheduleFileStore, f.level);
        for (int i = 1; i <= f.settingsRows; ++i)
            Insert(*c, "system", {{"Version", f.version}, {"VersionReSynch", f.reSynch}, {"ChangeCnt", 7},
                                  {"ExitRequest", 1}, {"LeaveOn", 1}, {"MaxPipeScrapPercentWarning", i}});
        const double day = 46000;
        Insert(*c, "JobHeader", {{"JobNumber", "A"}, {"Project Name", "Alpha"}, {"JobID", "JA"}, {"Priority", 0},
                                 {"PlannedDlvDate", "2025-12-10 00:00:00.000"}, {"Truck", " T1 "}});
        Insert(*c, "JobHeader", {{"JobNumber", "B"}, {"Project Name", "Bravo"}, {"JobID", "JB"}, {"Priority", 1},
                                 {"PlannedDlvDate", "2025-12-10 00:00:00.000"}});
        Insert(*c, "JobHeader", {{"JobNumber", "C"}, {"Project Name", "Charlie"}, {"JobID", "DUP"}, {"SplitLevel", 0},
                                 {"Priority", 1}});
        Insert(*c, "JobHeader", {{"JobNumber", "D"}, {"Project Name", "Delta"}, {"JobID", "DUP"}, {"SplitLevel", 0},
                                 {"Priority", 2}});
        Insert(*c, "JobHeader", {{"JobNumber", "E"}, {"Project Name", "Echo"}, {"JobID", "FAM"}, {"SplitLevel", 1},
                                 {"Priority", 3}});
        Insert(*c, "JobHeader", {{"JobNumber", "F"}, {"Project Name", "Echo"}, {"JobID", "FAM"}, {"SplitLevel", 2},
                                 {"Priority", 4}});
        Insert(*c, "JobHeader", {{"JobNumber", "G"}, {"Project Name", "Golf"}, {"JobID", ""}, {"Priority", 5}});
        Q_UNUSED(day);
        Insert(*c, "Scrap", {{"JobID", "JA"}, {"Desc", "pipe"}});
        Insert(*c, "MonthShips", {{"MonthDesc", "Dec"}});
        Insert(*c, "Recurring", {{"Project Name", "Weekly"}});
        Insert(*c, "LaborTally", {{"SectionID", 3}});
        Insert(*c, "Users", {{"UserName", "ann"}});
        Insert(*c, "Users", {{"UserName", "bob"}});
        Insert(*c, "Drivers", {{"Initials", "JD"}});
        if (f.dropSettings)
            c->execute("DROP TABLE system");
        tx.commit();
    }
    if (f.damaged)
        Damage(path);
}

// Every row of every counted table as text, in ID order.
QStringList Dump(const QString &path)
{
    auto c = OpenSqlite(path);
    QStringList out;
    for (const QString &t : kCountedTables + QStringList{"system"}) {
        if (!c->tableExists(t))
            continue;
        QSqlQuery q = c->query("SELECT * FROM " + t + " ORDER BY rowid");
        const QSqlRecord fields = q.record();
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < fields.count(); ++i)
                row << fields.fieldName(i) + "=" + q.value(i).toString();
            out << t + ": " + row.join(",");
        }
    }
    return out;
}

QMap<QString, qint64> Counts(Connection &c)
{
    QMap<QString, qint64> out;
    for (const QString &t : kCountedTables)
        out[t] = c.scalar("SELECT COUNT(*) FROM " + t).toLongLong();
    return out;
}

ino_t Inode(const QString &path)
{
    struct stat st {};
    ::stat(path.toUtf8().constData(), &st);
    return st.st_ino;
}

// Another program with the file open: runs one statement a line and prints
// its rows (or "ERR ...") at once.
class OtherProcess {
public:
    explicit OtherProcess(const QString &path)
    {
        m_p.start("/usr/bin/python3", {"-u", "-c",
                              "import sqlite3,sys\n"
                              "con=sqlite3.connect(sys.argv[1],isolation_level=None,timeout=0.1)\n"
                              "for line in iter(sys.stdin.readline, ''):\n"
                              "    try:\n"
                              "        print(repr(con.execute(line).fetchall()),flush=True)\n"
                              "    except Exception as e:\n"
                              "        print('ERR',e,flush=True)\n",
                              path});
        m_p.waitForStarted();
    }
    ~OtherProcess()
    {
        m_p.closeWriteChannel();
        m_p.waitForFinished(5000);
    }
    QString run(const QString &sql)
    {
        m_p.write((sql + "\n").toUtf8());
        m_p.waitForBytesWritten();
        while (!m_p.canReadLine() && m_p.waitForReadyRead(5000)) {
        }
        const QString out = QString::fromUtf8(m_p.readLine()).trimmed();
        return out.isEmpty() ? QString::fromUtf8(m_p.readAllStandardError()) : out;
    }

private:
    QProcess m_p;
};

class ScheduleRebuildTest : public ::testing::Test {
protected:
    WarehouseFixture f;
    QString folder, path;
    std::unique_ptr<WarehouseSession> s;
    std::unique_ptr<ScheduleRebuild> rebuild;
    int usersWindowShown = 0;
    QString usersCaption;
    QStringList usersListed;

    void SetUp() override
    {
        UsersOffWaitMs = 0;
        folder = f.folders.root() + "branches/" + kCode + "/";
        QDir().mkpath(folder);
        path = folder + kScheduleFileName;
        CreateCrewFile(folder + kCrewFileName, kCode);
        f.makeList({{kCode, "North", path, true}});
    }
    void TearDown() override { DataVersionText.clear(); }

    // A session and its rebuild, the users window recorded.
    void makeRebuild(bool admin = false)
    {
        s = f.session();
        rebuild = std::make_unique<ScheduleRebuild>(*s, &f.target);
        rebuild->BusyTimeoutMs = 300;
        rebuild->AdminRights = admin;
        rebuild->hooks.showUsersWindow = [this](Dataset &users, const QString &caption) {
            ++usersWindowShown;
            usersCaption = caption;
            usersListed.clear();
            if (users.isOpen())
                for (int r = 0; r < users.recordCount(); ++r)
                    usersListed << users.value(r, "UserName").toString();
        };
        s->hooks.checkScheduleVersion = [this] { rebuild->CheckScheduleVersion(); };
    }
    OpenWarehouseResult open()
    {
        makeRebuild();
        EXPECT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        CurrentWarehouse = kCode;
        return s->OpenWarehouseDatabase();
    }
    QStringList backups() const
    {
        return QDir(folder).entryList({"*_job.qsd", "job.Orig"}, QDir::Files, QDir::Name);
    }
    bool forceOffLeft() const { return !FindMarkerIgnoringCase(folder, "Force.Off").isEmpty(); }
};

struct CheckCase {
    const char *name;
    StartFile start;
    bool rebuilt;
    int keptSettingsRow;   // MaxPipeScrapPercentWarning of the row left
};

} // namespace

// Each starting file, opened as a branch: version, re-synch level, ChangeCnt,
// request flags, row counts, backups and the withdrawn leave request.
TEST_F(ScheduleRebuildTest, StartingFilesTable)
{
    const int v = kScheduleTemplateVersion;
    const CheckCase cases[] = {
        {"equal version", {}, false, 1},
        {"lower re-synch level only", {kCurrentSchemaVersion, v, 0}, false, 1},
        {"lower version", {kBaseSchemaVersion, kBaseSchemaVersion, 0}, true, 1},
        {"no settings row", {kCurrentSchemaVersion, v, 1, 0}, true, 0},
        {"three settings rows", {kBaseSchemaVersion, kBaseSchemaVersion, 0, 3}, true, 3},
        {"unreadable settings table", {kBaseSchemaVersion, kBaseSchemaVersion, 0, 1, true}, true, 0},
        {"failed integrity check", {kBaseSchemaVersion, kBaseSchemaVersion, 0, 1, false, true}, true, 1},
    };
    for (const CheckCase &k : cases) {
        SCOPED_TRACE(k.name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        CreateCrewFile(folder + kCrewFileName, kCode);
        MakeStartFile(path, k.start);
        QMap<QString, qint64> before;
        {
            auto c = OpenSqlite(path);
            before = Counts(*c);
        }
        const ino_t inode = Inode(path);

        EXPECT_EQ(open(), OpenWarehouseResult::Opened);
        EXPECT_FALSE(s->RebuildIncomplete);
        EXPECT_EQ(rebuild->ScheduleFileVersion, v);
        EXPECT_EQ(DataVersionText, "3.01.14");
        EXPECT_FALSE(forceOffLeft());
        EXPECT_EQ(Inode(path), inode);
        for (const PromptRequest &b : f.prompter.boxes)
            ADD_FAILURE() << "box: " << b.caption.toStdString() << ": " << b.text.toStdString();
        f.prompter.boxes.clear();
        s->CloseJobDatabase(DataFolder, ScheduleFileName);

        auto c = OpenSqlite(path);
        EXPECT_EQ(c->scalar("PRAGMA integrity_check").toString(), "ok");
        EXPECT_EQ(Counts(*c), before);
        const auto settings = c->rows("SELECT Version, VersionReSynch, ChangeCnt, ExitRequest, LeaveOn, "
                                      "MaxPipeScrapPercentWarning FROM system");
        ASSERT_EQ(settings.size(), 1);
        EXPECT_EQ(settings[0][0].toInt(), v);
        EXPECT_EQ(settings[0][1].toInt(), kScheduleTemplateReSynch);
        EXPECT_EQ(settings[0][2].toInt(), k.rebuilt ? 0 : 7);
        EXPECT_EQ(settings[0][3].toInt(), k.rebuilt ? 0 : 1);
        EXPECT_EQ(settings[0][4].toInt(), k.rebuilt ? 0 : 1);
        if (k.keptSettingsRow) {
            EXPECT_EQ(settings[0][5].toInt(), k.keptSettingsRow);
        }
        EXPECT_TRUE(c->columnExists("JobHeader", "Bundles"));
        EXPECT_EQ(backups().size(), k.rebuilt ? 2 : 0) << backups().join(",").toStdString();
        // Every job was derived again: the Truck text is trimmed.
        if (k.rebuilt || k.start.reSynch < kScheduleTemplateReSynch) {
            EXPECT_EQ(c->scalar("SELECT Truck FROM JobHeader WHERE JobNumber = 'A'").toString(), "T1");
        }

        if (k.rebuilt) {
            // Unsplit jobs sharing a JobID end apart, the split family keeps
            // its JobID, and no job is left without one.
            const auto dup = c->rows("SELECT JobID FROM JobHeader WHERE JobNumber IN ('C', 'D') ORDER BY ID");
            EXPECT_NE(dup[0][0].toString(), dup[1][0].toString());
            EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader WHERE JobID = 'FAM'").toInt(), 2);
            EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader WHERE TRIM(COALESCE(JobID, '')) = ''").toInt(), 0);
            // The job below priority 1 went first in its group.
            EXPECT_EQ(c->scalar("SELECT Priority FROM JobHeader WHERE JobNumber = 'A'").toInt(), 1);
            EXPECT_EQ(c->scalar("SELECT Priority FROM JobHeader WHERE JobNumber = 'B'").toInt(), 2);
        }
        c.reset();
        s.reset();
    }
}

// A re-synch pass that fails on one job changes no row and keeps the old level.
TEST_F(ScheduleRebuildTest, FailedReSynchKeepsTheOldLevel)
{
    MakeStartFile(path, {kCurrentSchemaVersion, kScheduleTemplateVersion, 0});
    {
        auto c = OpenSqlite(path);
        c->execute("CREATE TRIGGER refuse BEFORE UPDATE ON JobHeader WHEN OLD.JobNumber = 'D' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    const QStringList before = Dump(path);
    EXPECT_EQ(open(), OpenWarehouseResult::Opened);
    EXPECT_FALSE(rebuild->LastFailure.isEmpty());
    s->CloseJobDatabase(DataFolder, ScheduleFileName);
    EXPECT_EQ(Dump(path), before);
    auto c = OpenSqlite(path);
    EXPECT_EQ(c->scalar("SELECT VersionReSynch FROM system").toInt(), 0);
}

// On SQLite the re-synch saves each job by its key alone, which holds only
// while every job was read inside the pass's own write transaction: each
// read of JobHeader on the pass's connection must run with it open.
TEST_F(ScheduleRebuildTest, ReSynchReadsTheJobsInsideItsTransaction)
{
    MakeStartFile(path, {kCurrentSchemaVersion, kScheduleTemplateVersion, 0});
    makeRebuild();
    auto c = OpenSqlite(path);
    struct Reads {
        sqlite3 *db = nullptr;
        int inside = 0;
        QStringList outside;
    } reads;
    reads.db = SqliteHandleOf(*c);
    sqlite3_trace_v2(
        reads.db, SQLITE_TRACE_STMT,
        [](unsigned, void *context, void *statement, void *) {
            auto *r = static_cast<Reads *>(context);
            const QString sql = QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement)));
            if (sql.trimmed().startsWith("SELECT", Qt::CaseInsensitive)
                && sql.contains("JobHeader", Qt::CaseInsensitive)) {
                if (sqlite3_get_autocommit(r->db))
                    r->outside << sql;
                else
                    ++r->inside;
            }
            return 0;
        },
        &reads);
    const bool done = rebuild->ReSynchJobs(*c);
    sqlite3_trace_v2(reads.db, 0, nullptr, nullptr);
    ASSERT_TRUE(done) << rebuild->LastFailure.toStdString();
    EXPECT_GT(reads.inside, 0);
    EXPECT_TRUE(reads.outside.isEmpty()) << reads.outside.join("\n").toStdString();
    EXPECT_EQ(c->scalar("SELECT Truck FROM JobHeader WHERE JobNumber = 'A'").toString(), "T1");
    EXPECT_EQ(c->scalar("SELECT VersionReSynch FROM system").toInt(), kScheduleTemplateReSynch);
}

// The re-synch of more jobs than it reads at once (their names out of ID
// order): every job saved once, Truck trimmed and marked posted; a job the
// file refuses far down the list leaves every job and the level as they were.
TEST_F(ScheduleRebuildTest, ReSynchOfManyJobsSavesEachOnce)
{
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "saved");
        QFile::remove(path);
        MakeStartFile(path, {kCurrentSchemaVersion, kScheduleTemplateVersion, 0});
        constexpr int kMore = 1234;
        {
            auto c = OpenSqlite(path);
            TransactionGuard tx(*c);
            for (int i = 0; i < kMore; ++i)
                Insert(*c, "JobHeader", {{"JobNumber", QString("M%1").arg(i)},
                                         {"Project Name", QString("Many %1").arg((kMore - i) % 97)},
                                         {"JobID", QString("JM%1").arg(i)}, {"Priority", i % 9 + 1},
                                         {"Truck", QString(" T%1 ").arg(i % 5)}, {"LinePieces", i % 13}});
            if (refuse)
                c->execute("CREATE TRIGGER refuse BEFORE UPDATE ON JobHeader WHEN OLD.JobNumber = 'M1000' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
            tx.commit();
        }
        const QStringList before = Dump(path);
        makeRebuild();
        auto c = OpenSqlite(path);
        const int changesBefore = sqlite3_total_changes(SqliteHandleOf(*c));
        const bool done = rebuild->ReSynchJobs(*c);
        if (refuse) {
            EXPECT_FALSE(done);
            c.reset();
            EXPECT_EQ(Dump(path), before);
            continue;
        }
        ASSERT_TRUE(done) << rebuild->LastFailure.toStdString();
        const int jobs = c->scalar("SELECT COUNT(*) FROM JobHeader").toInt();
        EXPECT_EQ(jobs, kMore + 7);
        // One change a job and the settings row's.
        EXPECT_EQ(sqlite3_total_changes(SqliteHandleOf(*c)) - changesBefore, jobs + 1);
        EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader WHERE JobNumber LIKE 'M%' "
                            "AND Truck = 'T' || (CAST(SUBSTR(JobNumber, 2) AS INTEGER) % 5) "
                            "AND PostedInTarnwick = 1").toInt(), kMore);
        EXPECT_EQ(c->scalar("SELECT VersionReSynch FROM system").toInt(), kScheduleTemplateReSynch);
    }
}

// A renumbering row that fails mid-rebuild: the file as before, the backups
// beside it, RebuildIncomplete set, and the branch list's date basis untouched.
TEST_F(ScheduleRebuildTest, FailingRenumberingRowLeavesTheFileAsItWas)
{
    MakeStartFile(path, {kBaseSchemaVersion, kBaseSchemaVersion, 0});
    {
        auto c = OpenSqlite(path);
        c->execute("CREATE TRIGGER refuse BEFORE UPDATE OF Priority ON JobHeader WHEN OLD.JobNumber = 'B' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    const QStringList before = Dump(path);
    const QStringList columnsBefore = OpenSqlite(path)->columnNames("JobHeader");

    EXPECT_EQ(open(), OpenWarehouseResult::ConnectFailed);
    EXPECT_TRUE(s->RebuildIncomplete);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "Update Error");
    EXPECT_TRUE(f.prompter.lastText().startsWith("There was a problem updating the file:\r\n" + path + "\r\n"));
    EXPECT_TRUE(f.prompter.lastText().contains("refused"));
    EXPECT_TRUE(f.target.received(WM_DATABASESELECTION));
    EXPECT_EQ(Dump(path), before);
    EXPECT_EQ(OpenSqlite(path)->columnNames("JobHeader"), columnsBefore);
    EXPECT_EQ(backups().size(), 2);
    EXPECT_FALSE(forceOffLeft());

    s->DateBasisChanged = false;
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    EXPECT_FALSE(s->DateBasisChanged);
}

// Another program reading the file: the busy box, the file unchanged, the
// leave request withdrawn; an administrator's Yes asks the users to leave.
TEST_F(ScheduleRebuildTest, BusyFileShowsTheBusyBox)
{
    for (const bool admin : {false, true}) {
        SCOPED_TRACE(admin ? "administrator" : "user");
        QFile::remove(path);
        MakeStartFile(path, {kBaseSchemaVersion, kBaseSchemaVersion, 0});
        const QStringList before = Dump(path);
        OtherProcess other(path);
        ASSERT_EQ(other.run("BEGIN"), "[]");
        ASSERT_EQ(other.run("SELECT COUNT(*) FROM JobHeader"), "[(7,)]");

        f.prompter.boxes.clear();
        f.target.clear();
        usersWindowShown = 0;
        makeRebuild(admin);
        if (admin)
            f.prompter.answers.push_back(IDYES);
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        CurrentWarehouse = kCode;
        EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::ConnectFailed);

        ASSERT_GE(f.prompter.boxes.size(), 1);
        const PromptRequest &box = f.prompter.boxes.first();
        EXPECT_EQ(box.caption, "Update Error");
        EXPECT_TRUE(box.text.startsWith("It is currently not possible to update the database file to be compatible "
                                        "with this version of Tarnwick:\r\n"
                                        + path));
        EXPECT_EQ(box.text.contains("Please Exit and Leave ON"), admin);
        EXPECT_TRUE(s->RebuildIncomplete);
        EXPECT_FALSE(forceOffLeft());
        EXPECT_TRUE(f.target.received(WM_DATABASESELECTION));
        if (admin) {
            // The reader keeps the file from being written: the request fails too.
            ASSERT_EQ(f.prompter.boxes.size(), 2);
            EXPECT_EQ(f.prompter.boxes[1].caption, "REQUEST FAILURE");
            EXPECT_EQ(f.prompter.boxes[1].text, "Unable to set request to leave.");
            bool paused = false;
            for (const WindowMessage &m : f.target.messages)
                paused = paused || (m.msg == WM_PAUSETIMERS && m.wParam == 1);
            EXPECT_TRUE(paused);
            EXPECT_EQ(usersWindowShown, 1);
            // The busy file's users, listed although this copy has not opened it.
            EXPECT_EQ(usersListed, QStringList({"ann", "bob"}));
            EXPECT_EQ(usersCaption, path);
        } else {
            EXPECT_EQ(f.prompter.boxes.size(), 1);
            EXPECT_FALSE(f.target.received(WM_PAUSETIMERS));
        }
        EXPECT_EQ(other.run("COMMIT"), "[]");
        EXPECT_EQ(Dump(path), before);
        s.reset();
    }
}

// The manual repair's wording of the busy box.
TEST_F(ScheduleRebuildTest, BusyBoxOfTheRepairCommand)
{
    MakeStartFile(path, {});
    OtherProcess other(path);
    ASSERT_EQ(other.run("BEGIN"), "[]");
    ASSERT_EQ(other.run("SELECT COUNT(*) FROM Users"), "[(2,)]");
    s = f.session();
    DataFolder = folder;
    ScheduleFileName = kScheduleFileName;
    ScheduleRebuild r(*s, &f.target);
    r.BusyTimeoutMs = 300;
    r.ManualRebuild = true;
    EXPECT_TRUE(r.RebuildScheduleFile(0));
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_TRUE(f.prompter.lastText().startsWith("It is currently not possible to rebuild the database file:\r\n"));
    // The repair command opens the branch again itself.
    EXPECT_FALSE(f.target.received(WM_DATABASESELECTION));
    EXPECT_TRUE(s->RebuildIncomplete);
    other.run("COMMIT");
}

// Another program with the file open and idle keeps working on the same
// file: it reads the new columns and its write lands in the upgraded file.
TEST_F(ScheduleRebuildTest, IdleOtherCopyKeepsWorkingOnTheSameFile)
{
    MakeStartFile(path, {kBaseSchemaVersion, kBaseSchemaVersion, 0});
    const ino_t inode = Inode(path);
    OtherProcess other(path);
    ASSERT_EQ(other.run("SELECT COUNT(*) FROM Drivers"), "[(1,)]");
    EXPECT_TRUE(other.run("SELECT Bundles FROM JobHeader").startsWith("ERR"));

    EXPECT_EQ(open(), OpenWarehouseResult::Opened);
    s->CloseJobDatabase(DataFolder, ScheduleFileName);

    EXPECT_EQ(other.run("SELECT COUNT(Bundles) FROM JobHeader"), "[(0,)]");
    EXPECT_EQ(other.run("INSERT INTO Drivers (Initials) VALUES ('ZZ')"), "[]");
    EXPECT_EQ(Inode(path), inode);
    auto c = OpenSqlite(path);
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM Drivers WHERE Initials = 'ZZ'").toInt(), 1);
    EXPECT_EQ(c->scalar("SELECT Version FROM system").toInt(), kScheduleTemplateVersion);
}

// A failed safety copy stops before the file is touched.
TEST_F(ScheduleRebuildTest, FailedBackupStopsTheRebuild)
{
    MakeStartFile(path, {kBaseSchemaVersion, kBaseSchemaVersion, 0});
    const QStringList before = Dump(path);
    // Folders in the way of the time-stamped copy (this minute and the next).
    const QDateTime now = QDateTime::currentDateTime();
    for (int m = 0; m < 2; ++m)
        QDir().mkpath(folder + now.addSecs(60 * m).toString("yyyy-MM-dd@hhmm") + "_job.qsd");
    EXPECT_EQ(open(), OpenWarehouseResult::ConnectFailed);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "Update Error");
    EXPECT_TRUE(f.prompter.lastText().startsWith("There was a problem copying the file:\r\n" + path + "\r\nto\r\n"
                                                 + folder + now.toString("yyyy-MM-dd@")));
    EXPECT_TRUE(f.prompter.lastText().endsWith(
        "_job.qsd\r\n\r\nYou may need to restart the computer that is hosting the data file to clear all locks."));
    EXPECT_TRUE(s->RebuildIncomplete);
    EXPECT_FALSE(forceOffLeft());
    EXPECT_EQ(Dump(path), before);
}

TEST(DataVersionText, Pieces)
{
    const std::pair<int, const char *> cases[] = {
        {0, "0..0"}, {10512, "1.05.12"}, {30114, "3.01.14"}, {512, "0.5.12"}, {1230114, "23.01.14"}};
    for (const auto &[version, text] : cases)
        EXPECT_EQ(DataVersionTextOf(version), text) << version;
}

// A rebuild after which a table holds fewer rows rolls back and says why.
TEST_F(ScheduleRebuildTest, LostRowsRollTheRebuildBack)
{
    MakeStartFile(path, {kBaseSchemaVersion, kBaseSchemaVersion, 0});
    {
        auto c = OpenSqlite(path);
        c->execute("CREATE TRIGGER lose AFTER UPDATE ON JobHeader WHEN OLD.JobNumber = 'G' "
                   "BEGIN DELETE FROM Drivers; END");
    }
    const QStringList before = Dump(path);
    EXPECT_EQ(open(), OpenWarehouseResult::ConnectFailed);
    EXPECT_TRUE(s->RebuildIncomplete);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastCaption(), "Update Error");
    EXPECT_TRUE(f.prompter.lastText().contains("The table Drivers held 1 rows before and 0 after."));
    EXPECT_TRUE(f.target.received(WM_DATABASESELECTION));
    EXPECT_EQ(Dump(path), before);
}

// The upgrade's totals check of every split family in one pass leaves each
// family as the check of that family alone leaves it: JobIDs differing in
// case or in blanks, a family whose first row is not split.
// With many more jobs too: the upgrade reads them a part at a time, each
// part holding whole families, whose members lie far apart in name order.
TEST_F(ScheduleRebuildTest, UpgradeChecksEverySplitFamilyAsItsOwnCheckDoes)
{
  for (const int more : {0, 1500}) {
    SCOPED_TRACE(more);
    QFile::remove(path);
    for (const QString &b : backups())
        QFile::remove(folder + b);
    MakeStartFile(path, {kBaseSchemaVersion, kBaseSchemaVersion, 0});
    {
        auto c = OpenSqlite(path);
        TransactionGuard tx(*c);
        // Families of three named A.., M.. and Z..; now and then a job
        // whose JobID names the next family only once trimmed.
        for (int i = 0; i < more; ++i)
            Insert(*c, "JobHeader", {{"JobNumber", QString("N%1").arg(i)},
                                     {"Project Name", QString("%1%2").arg(QChar("AMZ"[i % 3])).arg(i / 3)},
                                     {"JobID", i % 30 == 29 ? QString("F%1 ").arg(i / 3 + 1) : QString("F%1").arg(i / 3)},
                                     {"SplitLevel", i % 3 + 1}, {"LinePieces", i % 11}, {"Weight", i % 17},
                                     {"Priority", 1}, {"BadCk", "old"},
                                     {"PlannedDlvDate", "2025-12-10 00:00:00.000"}});
        tx.commit();
        const struct {
            const char *number, *jobId;
            int level, pieces, weight;
        } rows[] = {
            {"K1", "Kx", 1, 10, 100}, {"K2", "kx", 2, 4, 50}, {"K3", " Kx ", 2, 5, 50},
            {"L1", "Ly", 0, 3, 10},   {"L2", "Ly", 1, 2, 10}, {"L3", "Ly", 2, 1, 5},
        };
        for (const auto &r : rows)
            Insert(*c, "JobHeader", {{"JobNumber", r.number}, {"Project Name", r.number}, {"JobID", r.jobId},
                                     {"SplitLevel", r.level}, {"LinePieces", r.pieces}, {"Weight", r.weight},
                                     {"Priority", 1}, {"BadCk", "old"},
                                     {"PlannedDlvDate", "2025-12-10 00:00:00.000"}});
    }
    EXPECT_EQ(open(), OpenWarehouseResult::Opened);
    s->CloseJobDatabase(DataFolder, ScheduleFileName);
    const QStringList upgraded = Dump(path);

    auto c = OpenSqlite(path);
    auto badCk = [&](const char *number) {
        return c->scalar("SELECT BadCk FROM JobHeader WHERE JobNumber = ?", {number}).toString();
    };
    EXPECT_TRUE(badCk("K1").contains('1'));
    EXPECT_EQ(badCk("K2"), badCk("K1"));
    EXPECT_EQ(badCk("K3"), "old");   // its trimmed JobID names the others' family
    EXPECT_EQ(badCk("L1"), badCk("L3"));
    EXPECT_NE(badCk("L1"), "old");

    // Each family checked on its own, as a user's check does it.
    Dataset list;
    list.setConnection(c.get());
    list.setSql("SELECT * FROM JobHeader ORDER BY JobID, ID");
    list.open();
    SplitCheckParams split;
    split.BulkUpdate = true;
    QString last;
    for (int r = 0; r < list.recordCount(); ++r) {
        list.moveTo(r);
        const QString family = list.value("JobID").toString().trimmed();
        if (list.value("SplitLevel").toInt() == 0 || (r > 0 && family.compare(last, Qt::CaseInsensitive) == 0))
            continue;
        last = family;
        CheckSplitTotals(list, split);
    }
    list.close();
    c.reset();
    EXPECT_EQ(Dump(path), upgraded);
  }
}

// The repair (version 0) of a damaged current file with several settings
// rows: every table made again with its IDs, one settings row, the version,
// the users' requests and the change counter left as they were.
TEST_F(ScheduleRebuildTest, RepairRebuildsEveryTableKeepingIds)
{
    MakeStartFile(path, {kCurrentSchemaVersion, kScheduleTemplateVersion, 1, 2});
    QList<QVariantList> idsBefore;
    {
        auto c = OpenSqlite(path);
        c->execute("DELETE FROM JobHeader WHERE JobNumber = 'B'");   // a gap in the IDs
        idsBefore = c->rows("SELECT ID, JobNumber FROM JobHeader ORDER BY ID");
    }
    Damage(path);
    s = f.session();
    DataFolder = folder;
    ScheduleFileName = kScheduleFileName;
    ScheduleRebuild r(*s, &f.target);
    EXPECT_TRUE(r.RebuildScheduleFile(0));
    EXPECT_FALSE(s->RebuildIncomplete);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    // The safety copies hold the damaged file as it was.
    ASSERT_EQ(backups().size(), 2) << backups().join(",").toStdString();
    for (const QString &copy : backups())
        EXPECT_NE(OpenSqlite(folder + copy)->scalar("PRAGMA integrity_check").toString(), "ok") << copy.toStdString();
    auto c = OpenSqlite(path);
    EXPECT_EQ(c->scalar("PRAGMA integrity_check").toString(), "ok");
    EXPECT_EQ(c->rows("SELECT ID, JobNumber FROM JobHeader ORDER BY ID"), idsBefore);
    const auto settings =
        c->rows("SELECT Version, MaxPipeScrapPercentWarning, ChangeCnt, ExitRequest, LeaveOn FROM system");
    ASSERT_EQ(settings.size(), 1);
    EXPECT_EQ(settings[0][0].toInt(), kScheduleTemplateVersion);
    EXPECT_EQ(settings[0][1].toInt(), 2);
    EXPECT_EQ(settings[0][2].toInt(), 7);
    EXPECT_EQ(settings[0][3].toInt(), 1);
    EXPECT_EQ(settings[0][4].toInt(), 1);
    // New rows go on after the highest ID kept.
    const qint64 next = c->insertReturningId("INSERT INTO JobHeader (JobNumber) VALUES ('new')");
    EXPECT_GT(next, idsBefore.last().value(0).toLongLong());
}

// The repair shows its progress and lets the windows repaint from its first
// copied row on, long before the rows' own pass that lets messages run.
TEST_F(ScheduleRebuildTest, RepairRepaintsWhileItCopiesTheRows)
{
    QWidget owner;
    owner.show();
    MakeStartFile(path, {kCurrentSchemaVersion, kScheduleTemplateVersion, kScheduleTemplateReSynch, 2});
    s = f.session();
    DataFolder = folder;
    ScheduleFileName = kScheduleFileName;
    {
        ScheduleRebuild r(*s, &f.target, &owner);
        ProgressObserver seen;
        seen.arm();
        EXPECT_TRUE(r.RebuildScheduleFile(0));
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(seen.caption, "Updating");
        // Painted before the safety copies, then from the first copied row on.
        EXPECT_TRUE(seen.statuses.contains("Job file structure . .|")) << seen.statuses.join(", ").toStdString();
        EXPECT_TRUE(seen.statuses.contains("Adding existing Jobs . .|1")) << seen.statuses.join(", ").toStdString();
        EXPECT_FALSE(ProgressVisible());
    }
}
