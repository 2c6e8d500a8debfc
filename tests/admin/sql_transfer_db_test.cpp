// The transfer between branch schedule files and the server schedule, against
// the real server: which rows each side holds after imports, exports and
// synchs, and that no failure removes rows from either side.
#include "admin/SqlTransfer.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/ProgressObserver.h"
#include "tests/support/TestConnections.h"

#include <gtest/gtest.h>

namespace {

// The first line of every import summary this file checks.
const QString kHead = "Count of jobs in the QSD file were from the following warehouses:\r\n";

// warehouse is a QVariant so a job can carry NULL. dateReqd is a day serial or null.
struct Job {
    QString jobId;
    QVariant warehouse;
    QString project = "P";
    QVariant dateReqd = QVariant();   // a day serial, or null
};

// A date as the stores hold it; NoDate as the plain number old files keep.
QVariant DateValue(const QVariant &serial)
{
    // An invalid value stays NULL and NoDate passes as the bare number. Any other serial becomes a
    // TDateTime: 45000.0 arrives on the server as 2023-03-15 00:00:00, and 45000.5 as 12:00.
    if (!serial.isValid())
        return QVariant();
    if (serial.toDouble() == NoDate)
        return NoDate;
    return QVariant::fromValue(TDateTime(serial.toDouble()));
}

void AddJobs(Connection &c, const QList<Job> &jobs)
{
    // Priority is always 3, so tests can count on it.
    for (const Job &j : jobs)
        c.execute("INSERT INTO JobHeader (\"project name\", JobID, Warehouse, DateReqd, Priority) VALUES (?, ?, ?, ?, 3)",
                  {j.project, j.jobId, j.warehouse, DateValue(j.dateReqd)});
}

void AddDrivers(Connection &c, const QString &warehouse, const QStringList &initials)
{
    for (const QString &i : initials)
        c.execute("INSERT INTO Drivers (Initials, Drivers, Color, Warehouse) VALUES (?, 'Driver', 255, ?)", {i, warehouse});
}

void AddScrap(Connection &c, const QString &warehouse, const QString &jobId, const QStringList &abbrs)
{
    for (const QString &a : abbrs)
        c.execute("INSERT INTO Scrap (JobID, Abbr, Pieces, Line, Warehouse) VALUES (?, ?, 4, 1, ?)", {jobId, a, warehouse});
}

int Count(Connection &c, const QString &sql, const QVariantList &values = {})
{
    return c.scalar(sql, values).toInt();
}

// JobID|Warehouse of every job, sorted; "-" for an empty JobID.
QStringList Jobs(Connection &c)
{
    QStringList out;
    for (const QVariantList &r : c.rows("SELECT JobID, Warehouse FROM JobHeader")) {
        const QString id = r.value(0).toString();
        out << (id.isEmpty() ? QString("-") : id) + "|" + r.value(1).toString();
    }
    out.sort();
    return out;
}

// The first row's values as text ("null" for a null).
QStringList FirstRow(Connection &c, const QString &sql)
{
    QStringList out;
    // Only row 0 is read. With no rows, value(0) is an empty list and so is the result.
    for (const QVariant &v : c.rows(sql).value(0))
        out << (v.isNull() ? QString("null") : v.toString());
    return out;
}

QStringList Column(Connection &c, const QString &sql, const QVariantList &values = {})
{
    QStringList out;
    for (const QVariantList &r : c.rows(sql, values))
        out << r.value(0).toString();
    out.sort();
    return out;
}

// branchList stays closed unless a test opens it for an all-synch run. The transfer is built on
// both connections in SetUp, before that.
class SqlTransferDb : public ::testing::Test {
protected:
    WarehouseFixture f;
    PgTestDatabase db;
    Connection server;
    Connection branchList;
    std::unique_ptr<SqlTransfer> t;
    bool transferred = false;

    void SetUp() override
    {
        TARNWICK_REQUIRE_PG(db);
        server.open(PgConnectionSettings(db));
        CreateServerSchedule(server);
        t = std::make_unique<SqlTransfer>(server, branchList);
        t->mainWindow = &f.target;
        t->SqlDataTransferred = &transferred;
    }
    void TearDown() override { IsSqlServer = false; }

    // State for a one-branch run. The display text is "code : file", as the window's combo shows
    // it.
    static SqlTransferWindowState Single(const QString &code, const QString &file, bool force = false)
    {
        SqlTransferWindowState s;
        s.branchDisplay = code + " : " + file;
        s.scheduleFile = file;
        s.forceWarehouse = force;
        return s;
    }
    // Imports and returns the summary shown.
    QString import(const SqlTransferWindowState &s)
    {
        // An import must add exactly one box, the summary, and return true.
        const int before = f.prompter.boxes.size();
        EXPECT_TRUE(t->btnAddToSqlClick(s));
        EXPECT_EQ(f.prompter.boxes.size(), before + 1);
        EXPECT_EQ(f.prompter.lastCaption(), "Jobs Imported");
        return f.prompter.lastText();
    }
    // Exports with the answer to "Clear first?" and returns the notice shown.
    QString exportTo(const SqlTransferWindowState &s, int clearAnswer)
    {
        // An export shows two boxes: the clear-first question, answered by the queued value, then
        // a notice.
        const int before = f.prompter.boxes.size();
        f.prompter.answers.push_back(clearAnswer);
        t->btnAddToMDBClick(s);
        EXPECT_EQ(f.prompter.boxes.size(), before + 2);
        EXPECT_EQ(f.prompter.boxes.at(before).text, "Do you wish to remove any existing jobs from the MDB file?");
        EXPECT_EQ(f.prompter.boxes.at(before).caption, "Clear first?");
        // Only the low byte of the flags is compared, where the button and icon flags sit.
        EXPECT_EQ(f.prompter.boxes.at(before).flags & 0xFF, unsigned(MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(f.prompter.lastCaption(), "Export complete");
        EXPECT_EQ(f.prompter.boxes.last().kind, PromptKind::Notice);
        // The closing notice is timed, 4000 ms.
        EXPECT_EQ(f.prompter.boxes.last().timeoutMs, 4000);
        return f.prompter.lastText();
    }
};

} // namespace

TEST_F(SqlTransferDb, ImportTwiceAddsJobsOnceAndReplacesSideRows)
{
    const QString file = f.makeFileBranch("0101");
    {
        auto c = OpenSqlite(file);
        // Worked summary, counted run by run in file order: A 0101 (1), B 0202 (1), C and the
        // empty ID 0101 (2), D with no warehouse as Blank (1), total 5.
        AddJobs(*c, {{"A", "0101", "P", 45000.0}, {"B", "0202"}, {"C", "0101"}, {"", "0101"},
                     {"D", QVariant(), "P", NoDate}});
        AddDrivers(*c, "0101", {"AB", "CD"});
        AddScrap(*c, "0101", "A", {"EL", "TE", "CP"});
    }
    AddDrivers(server, "0101", {"OLD"});
    AddDrivers(server, "0303", {"KEEP"});
    AddScrap(server, "0101", "A", {"OLD1", "OLD2"});
    IsSqlServer = true;

    const QString first = import(Single("0101", file));
    EXPECT_EQ(first, kHead + "    0101: 1\r\n    0202: 1\r\n    0101: 2\r\n    Blank: 1\r\n"
                             "Total added to SQL Server data: 5");
    // D's NULL warehouse arrives as 0101, the run's code. "-" marks the empty JobID.
    EXPECT_EQ(Jobs(server), QStringList({"-|0101", "A|0101", "B|0202", "C|0101", "D|0101"}));
    // The server's 0101 drivers (OLD) are replaced by the file's. KEEP of 0303 is untouched. The
    // server's scrap for 0101 is replaced in the same way.
    EXPECT_EQ(Column(server, "SELECT Initials FROM Drivers"), QStringList({"AB", "CD", "KEEP"}));
    EXPECT_EQ(Column(server, "SELECT Abbr FROM Scrap"), QStringList({"CP", "EL", "TE"}));
    EXPECT_EQ(t->rowsAdded(), 5);
    EXPECT_EQ(t->rowsNotStored(), 0);
    // NoDate arrives as null, a real date as itself; other fields by type.
    EXPECT_TRUE(server.scalar("SELECT DateReqd FROM JobHeader WHERE JobID = 'D'").isNull());
    // The real date arrives as itself. D's NoDate arrives as NULL.
    EXPECT_EQ(server.scalar("SELECT DateReqd::text FROM JobHeader WHERE JobID = 'A'").toString(), "2023-03-15 00:00:00");
    EXPECT_EQ(Count(server, "SELECT count(*) FROM JobHeader WHERE Priority = 3"), 5);
    EXPECT_TRUE(f.target.received(WM_REQUERYSCHEDULE));
    EXPECT_TRUE(transferred);

    // Again: only the job without a JobID is added; the side rows are
    // replaced, not doubled.
    const QString second = import(Single("0101", file));
    EXPECT_TRUE(second.endsWith("Total added to SQL Server data: 1")) << second.toStdString();
    EXPECT_EQ(Jobs(server), QStringList({"-|0101", "-|0101", "A|0101", "B|0202", "C|0101", "D|0101"}));
    EXPECT_EQ(Column(server, "SELECT Initials FROM Drivers"), QStringList({"AB", "CD", "KEEP"}));
    EXPECT_EQ(Count(server, "SELECT count(*) FROM Scrap"), 3);

    // Forced: every job gets the chosen code, so B is new among 0101's rows.
    const QString forced = import(Single("0101", file, true));
    EXPECT_EQ(forced, kHead + "    0101: 1\r\n    0202: 1\r\n    0101: 2\r\n    Blank: 1\r\n"
                              "Total added to SQL Server data: 2\r\n\r\nThe warehouse value of 0101 was assigned instead.");
    EXPECT_EQ(Jobs(server),
              QStringList({"-|0101", "-|0101", "-|0101", "A|0101", "B|0101", "B|0202", "C|0101", "D|0101"}));
}

TEST_F(SqlTransferDb, TextsOfEveryKindArriveOnTheServerAsTheFileHoldsThem)
{
    // Quotes, tabs, line breaks and non-ASCII letters (written in bulk), then
    // a backslash (written by an INSERT of its own); leading and trailing
    // blanks and control characters trimmed as always.
    const QString file = f.makeFileBranch("0101");
    // Quotes, a tab, line breaks, non-ASCII letters, padding and an empty text, all dated 45000.5.
    const QList<QPair<QString, QString>> texts{
        {"Q", "O'Brien's \"yard\" ''"}, {"T", "a\tb"}, {"N", "line1\nline2\r\n"},
        {"U", QString::fromUtf8("\u00fcn\u00efc\u00f8d\u00e9 \u20ac")}, {"P", "  padded  "}, {"E", ""}};
    {
        auto c = OpenSqlite(file);
        for (const auto &t : texts)
            AddJobs(*c, {{t.first, "0101", t.second, 45000.5}});
    }
    IsSqlServer = true;
    import(Single("0101", file));
    {
        auto c = OpenSqlite(file);
        // The backslash job goes in after the first import, so only it is new in the second.
        AddJobs(*c, {{"B", "0101", "back\\slash \\N \\."}});
    }
    import(Single("0101", file));

    QList<QPair<QString, QString>> all = texts;
    all.append(qMakePair(QString("B"), QString("back\\slash \\N \\.")));
    for (const auto &t : all) {
        SCOPED_TRACE(t.first.toStdString());
        const QVariantList row =
            server.rows("SELECT \"project name\", DateReqd::text, Priority, Warehouse FROM JobHeader WHERE JobID = ?",
                        {t.first})
                .value(0);
        ASSERT_EQ(row.size(), 4);
        // The stored text equals the file's text after VarToTrimmedStr, so "  padded  " arrives
        // without its blanks.
        EXPECT_EQ(row.at(0).toString(), VarToTrimmedStr(t.second));
        // B has no date, so the text of the NULL is empty. Every other row has 12:00 from the .5
        // of its serial.
        EXPECT_EQ(row.at(1).toString(), t.first == "B" ? QString() : QString("2023-03-15 12:00:00"));
        EXPECT_EQ(row.at(2).toInt(), 3);
        EXPECT_EQ(row.at(3).toString(), "0101");
    }
    EXPECT_EQ(t->rowsNotStored(), 0);
}

TEST_F(SqlTransferDb, ImportWithoutTheOpenScheduleOnTheServerTellsNoOne)
{
    const QString file = f.makeFileBranch("0101");
    AddJobs(*OpenSqlite(file), {{"A", "0101"}});
    // With IsSqlServer false, the main window is not told to requery, nothing is marked
    // transferred, and the progress form is gone afterwards.
    IsSqlServer = false;
    import(Single("0101", file));
    EXPECT_FALSE(f.target.received(WM_REQUERYSCHEDULE));
    EXPECT_FALSE(transferred);
    EXPECT_EQ(frmUpdating, nullptr);
}

TEST_F(SqlTransferDb, AllSynchMatchesEachFileInItsOwnWarehouse)
{
    const QString north = f.makeFileBranch("0101");
    const QString south = f.makeFileBranch("0202");
    const QString west = f.makeFileBranch("0303");
    AddJobs(*OpenSqlite(north), {{"X", "0101"}, {"N", "0101"}});
    AddJobs(*OpenSqlite(south), {{"X", "0202"}});
    AddJobs(*OpenSqlite(west), {{"W", "0303"}});
    // A folder that holds no schedule file.
    const QString lost = f.folders.root() + "branches/0404/";
    // Folders as the list keeps them: a folder, or the file itself.
    f.makeList({{"0202", "South", south}, {"0101", "North", QFileInfo(north).path() + "/"},
                {"0303", "West", QFileInfo(west).path() + "/"}, {"0404", "Lost", lost}, {"0505", "None", ""}});
    branchList.open(SqliteConnectionSettings(f.listPath()));
    // 0303 is not flagged, so west is never read. Every other branch is, including 0404 and 0505.
    branchList.execute("UPDATE Branches SET SynchWithSQL = 1 WHERE Warehouse <> '0303'");
    SqlTransferWindowState s;
    s.allSynch = true;

    ASSERT_TRUE(t->btnAddToSqlClick(s));
    ASSERT_EQ(f.prompter.boxes.size(), 2);
    // 0404's missing file gives one box naming the folder plus job.qsd. 0505, with an empty
    // folder, adds none.
    EXPECT_EQ(f.prompter.boxes.at(0).text, "File not found.\r\n" + lost + "job.qsd");
    EXPECT_EQ(f.prompter.boxes.at(0).caption, "File could not be opened");
    // Worked: north adds X and N (0101: 2) and south adds X (0202: 1), total 3. X of 0202 does not
    // clash with X of 0101.
    EXPECT_EQ(f.prompter.lastText(),
              kHead + "    0101: 2\r\n    0202: 1\r\nTotal added to SQL Server data: 3");
    EXPECT_EQ(Jobs(server), QStringList({"N|0101", "X|0101", "X|0202"}));

    // A synch now adds nothing on either side.
    f.prompter.boxes.clear();
    f.prompter.answers = {IDOK, IDOK, IDNO, IDNO};   // the import's two boxes come first
    t->btnSynchSQLMDBClick(s);
    // The synch's import summary is the second box and adds nothing.
    EXPECT_TRUE(f.prompter.boxes.at(1).text.endsWith("Total added to SQL Server data: 0"));
    EXPECT_EQ(f.prompter.lastText(), "Added 0 entries to Job.Qsd");
    EXPECT_EQ(Jobs(server), QStringList({"N|0101", "X|0101", "X|0202"}));
    EXPECT_EQ(Jobs(*OpenSqlite(north)), QStringList({"N|0101", "X|0101"}));
    EXPECT_EQ(Jobs(*OpenSqlite(south)), QStringList({"X|0202"}));
    EXPECT_EQ(Jobs(*OpenSqlite(west)), QStringList({"W|0303"}));

    // Cleared first, each file gets its own warehouse's jobs; the count is summed.
    f.prompter.answers = {IDYES, IDYES};
    t->btnAddToMDBClick(s);
    // Worked: north gets its two 0101 jobs and south its one 0202 job, summed into one notice of
    // 3.
    EXPECT_EQ(f.prompter.lastText(), "Added 3 entries to Job.Qsd");
    EXPECT_EQ(Jobs(*OpenSqlite(north)), QStringList({"N|0101", "X|0101"}));
    EXPECT_EQ(Jobs(*OpenSqlite(south)), QStringList({"X|0202"}));
}

TEST_F(SqlTransferDb, JobOfAnotherWarehouseIsNotAddedAgain)
{
    const QString file = f.makeFileBranch("0101");
    AddJobs(*OpenSqlite(file), {{"A", "0101"}, {"B", "0202"}});
    import(Single("0101", file));
    EXPECT_EQ(Jobs(server), QStringList({"A|0101", "B|0202"}));
    // IDOK closes the import summary. IDNO keeps the file's rows.
    f.prompter.answers = {IDOK, IDNO};
    t->btnSynchSQLMDBClick(Single("0101", file));
    // Three boxes from the end is the synch's import summary, before the clear question and the
    // export notice.
    EXPECT_TRUE(f.prompter.boxes.at(f.prompter.boxes.size() - 3).text.endsWith("Total added to SQL Server data: 0"));
    // B of 0202, imported from the 0101 file, is matched in its own warehouse, so neither side
    // gets it twice.
    EXPECT_EQ(Jobs(server), QStringList({"A|0101", "B|0202"}));
    EXPECT_EQ(Jobs(*OpenSqlite(file)), QStringList({"A|0101", "B|0202"}));
}

TEST_F(SqlTransferDb, ExportKeepsTheFilesOwnSettings)
{
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    AddJobs(*c, {{"F1", "0101"}, {"S1", "0101", "file's"}});
    AddDrivers(*c, "0101", {"F1", "F2"});
    AddDrivers(*c, "0202", {"F3"});
    // The file's own settings row, compared again after each export.
    c->execute("UPDATE system SET Version = 30114, ChangeCnt = 5, ChangePlcCnt = 6, VersionReSynch = 1, "
               "ExitRequest = 0, LeaveOn = 0, PlcNumber = 1, MaxPipeScrapPercentWarning = 10");
    const QString settingsSql = "SELECT Version, ChangeCnt, ChangePlcCnt, VersionReSynch, ExitRequest, LeaveOn FROM system";
    const QStringList fileSettings = FirstRow(*c, settingsSql);
    EXPECT_EQ(fileSettings, QStringList({"30114", "5", "6", "1", "0", "0"}));
    // S1 clashes with the file's S1, S2 carries a date, and S3 belongs to another warehouse.
    AddJobs(server, {{"S1", "0101", "server's"}, {"S2", "0101", "S2", 45000.25}, {"S3", "0202"}});
    AddDrivers(server, "0101", {"SV"});
    AddDrivers(server, "0202", {"OT"});
    server.execute("UPDATE JobSystem SET Version = 1, ChangeCnt = 77, ChangePlcCnt = 88, VersionReSynch = 9, "
                   "ExitRequest = 1, LeaveOn = 1, PlcNumber = 555, MaxPipeScrapPercentWarning = 33");

    // Not cleared: S1 already in the file keeps the file's project, and S3 is 0202's, so only S2
    // is added.
    EXPECT_EQ(exportTo(Single("0101", file), IDNO), "Added 1 entries to Job.Qsd");
    EXPECT_EQ(Jobs(*c), QStringList({"F1|0101", "S1|0101", "S2|0101"}));
    EXPECT_EQ(c->scalar("SELECT \"project name\" FROM JobHeader WHERE JobID = 'S1'").toString(), "file's");
    // The serial 45000.25 arrives in the file as 06:00.
    EXPECT_EQ(c->scalar("SELECT DateReqd FROM JobHeader WHERE JobID = 'S2'").toString(), "2023-03-15 06:00:00.000");
    // The file's side tables hold the warehouse's server rows, and only them.
    EXPECT_EQ(Column(*c, "SELECT Initials FROM Drivers"), QStringList({"SV"}));
    // PlcNumber and the scrap warning come from the server. Version, the counters and the flags
    // stay the file's.
    EXPECT_EQ(FirstRow(*c, "SELECT PlcNumber, MaxPipeScrapPercentWarning FROM system"), QStringList({"555", "33"}));
    EXPECT_EQ(FirstRow(*c, settingsSql), fileSettings);
    EXPECT_EQ(Count(*c, "SELECT count(*) FROM system"), 1);

    // Cleared: S1 and S2 are written, S1 now with the server's project.
    EXPECT_EQ(exportTo(Single("0101", file), IDYES), "Added 2 entries to Job.Qsd");
    EXPECT_EQ(Jobs(*c), QStringList({"S1|0101", "S2|0101"}));
    EXPECT_EQ(c->scalar("SELECT \"project name\" FROM JobHeader WHERE JobID = 'S1'").toString(), "server's");
    // The server is read, never written.
    EXPECT_EQ(Count(server, "SELECT count(*) FROM JobHeader"), 3);
    EXPECT_EQ(server.scalar("SELECT ChangeCnt FROM JobSystem").toInt(), 77);
}

TEST_F(SqlTransferDb, BothDirectionsShowTheirProgressAndRepaintMidRun)
{
    // A shown widget for the progress form to open over.
    QWidget owner;
    owner.show();
    t->progressOwner = &owner;
    const QString file = f.makeFileBranch("0101");
    AddJobs(*OpenSqlite(file), {{"A", "0101"}, {"B", "0101"}});
    AddJobs(server, {{"S", "0101"}});
    IsSqlServer = true;

    ProgressObserver in;
    in.arm();
    import(Single("0101", file));
    EXPECT_TRUE(in.shown);
    EXPECT_EQ(in.caption, "Importing QSD data");
    // The last status texts the observer saw during the import. Two file jobs are to be checked.
    EXPECT_EQ(in.status, "Checking JobHeader table");
    EXPECT_EQ(in.status2, "2 to check");
    EXPECT_EQ(in.status3, "1");

    ProgressObserver out;
    out.arm();
    exportTo(Single("0101", file), IDNO);
    EXPECT_TRUE(out.shown);
    EXPECT_EQ(out.caption, "Reviewing QSD data");
    EXPECT_EQ(out.status, "Checking JobHeader table");
    EXPECT_EQ(out.status3, "1");
    // No progress form is left showing after the export.
    EXPECT_FALSE(ProgressVisible());
}

TEST_F(SqlTransferDb, ExportIntoAnEmptySettingsTableAppendsTheRow)
{
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    c->execute("DELETE FROM system");
    server.execute("UPDATE JobSystem SET PlcNumber = 555, ChangeCnt = 77, ExitRequest = 1");
    exportTo(Single("0101", file), IDNO);
    // The appended row takes the server's PlcNumber only. ChangeCnt stays NULL and ExitRequest 0,
    // not the server's 77 and 1.
    EXPECT_EQ(FirstRow(*c, "SELECT PlcNumber, ChangeCnt, ExitRequest FROM system"),
              QStringList({"555", "null", "0"}));
}

TEST_F(SqlTransferDb, AMissingTableCostsNeitherSideItsRows)
{
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    AddJobs(*c, {{"A", "0101"}});
    AddDrivers(*c, "0101", {"AB"});
    // The file has no Scrap table, so the import fails partway.
    c->execute("DROP TABLE Scrap");
    AddScrap(server, "0101", "A", {"S1", "S2", "S3"});
    AddDrivers(server, "0101", {"OLD"});
    // A job dataset on the server, so the test can check it is usable again after the failure.
    t->adsJobs = new Dataset(t.get());
    t->adsJobs->setConnection(&server);
    t->adsJobs->setSql("SELECT * FROM JobHeader");
    t->adsJobs->open();

    EXPECT_THROW(t->btnAddToSqlClick(Single("0101", file)), DbError);
    // The tables before it were copied; the server's scrap rows are all there.
    EXPECT_EQ(Count(server, "SELECT count(*) FROM Scrap WHERE Warehouse = '0101'"), 3);
    EXPECT_EQ(Jobs(server), QStringList({"A|0101"}));
    EXPECT_EQ(Column(server, "SELECT Initials FROM Drivers"), QStringList({"AB"}));
    // The window is usable again: progress closed, job list attached.
    EXPECT_EQ(frmUpdating, nullptr);
    EXPECT_FALSE(t->adsJobs->controlsDisabled());
    // No box: the error leaves the handler as an exception.
    EXPECT_EQ(f.prompter.boxes.size(), 0);

    // A server table that cannot be read leaves the file's rows alone.
    server.execute("DROP TABLE Recurring");
    c->execute("INSERT INTO Recurring (DayOfWeek, Warehouse) VALUES ('Monday', '0101')");
    f.prompter.answers = {IDYES};
    EXPECT_THROW(t->btnAddToMDBClick(Single("0101", file)), DbError);
    EXPECT_EQ(Count(*c, "SELECT count(*) FROM Recurring"), 1);
    EXPECT_EQ(Count(*c, "SELECT count(*) FROM JobHeader"), 1);
    EXPECT_FALSE(t->adsJobs->controlsDisabled());
}

TEST_F(SqlTransferDb, RefusedRowsAreDroppedAndCounted)
{
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    // J7 twice: the refused first copy leaves its JobID free for the second.
    AddJobs(*c, {{"J1", "0101"}, {"J2", "0101", "REFUSE"}, {"J3", "0101"}, {"J4", "0101", "REFUSE"},
                 {"J7", "0101", "REFUSE"}, {"J7", "0101"}});
    AddScrap(*c, "0101", "J1", {"OK1", "REFUSE", "OK2", "OK3", "REFUSE"});
    // The server refuses any job whose project is REFUSE, and any Scrap row whose abbreviation is
    // REFUSE.
    server.execute("ALTER TABLE JobHeader ADD CONSTRAINT no_marker CHECK (\"project name\" <> 'REFUSE')");
    server.execute("CREATE FUNCTION refuse_scrap() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                   "IF NEW.abbr = 'REFUSE' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$");
    server.execute("CREATE TRIGGER refuse_scrap BEFORE INSERT ON Scrap FOR EACH ROW EXECUTE FUNCTION refuse_scrap()");

    const QString summary = import(Single("0101", file));
    // Worked: six jobs counted. J2, J4 and the first J7 are refused, and so are the two REFUSE
    // scrap rows: 5 not stored. J1, J3 and the second J7 are added.
    EXPECT_EQ(summary, kHead + "    0101: 6\r\nTotal added to SQL Server data: 3\r\nRows not stored: 5");
    EXPECT_EQ(Jobs(server), QStringList({"J1|0101", "J3|0101", "J7|0101"}));
    EXPECT_EQ(Column(server, "SELECT Abbr FROM Scrap"), QStringList({"OK1", "OK2", "OK3"}));
    EXPECT_EQ(t->rowsNotStored(), 5);

    // The export: the file refuses one of the server's jobs.
    server.execute("ALTER TABLE JobHeader DROP CONSTRAINT no_marker");
    AddJobs(server, {{"J5", "0101", "REFUSE"}, {"J6", "0101"}});
    c->execute("CREATE TRIGGER refuse_job BEFORE INSERT ON JobHeader WHEN NEW.\"project name\" = 'REFUSE' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The cleared file takes J1, J3, J7 and J6. J5 is refused: 4 added and 1 not stored.
    EXPECT_EQ(exportTo(Single("0101", file), IDYES), "Added 4 entries to Job.Qsd\r\nRows not stored: 1");
    EXPECT_EQ(Jobs(*c), QStringList({"J1|0101", "J3|0101", "J6|0101", "J7|0101"}));
    EXPECT_EQ(Column(*c, "SELECT Abbr FROM Scrap"), QStringList({"OK1", "OK2", "OK3"}));
}

TEST_F(SqlTransferDb, ServerDatasetsOfTheWindowAreReopened)
{
    const QString file = f.makeFileBranch("0101");
    AddJobs(*OpenSqlite(file), {{"A", "0101"}});
    // Two server datasets, as the window holds them, handed to the transfer.
    Dataset jobs, system;
    jobs.setConnection(&server);
    jobs.setSql("SELECT * FROM JobHeader");
    jobs.open();
    system.setConnection(&server);
    system.setSql("SELECT PlcNumber FROM JobSystem");
    system.open();
    t->adsJobs = &jobs;
    t->adsSystem = &system;
    int focused = 0;
    // Counts how often the transfer asks for the job grid's focus.
    t->focusJobGrid = [&] { ++focused; };
    import(Single("0101", file));
    EXPECT_EQ(jobs.recordCount(), 1);
    EXPECT_FALSE(jobs.controlsDisabled());
    // The settings dataset is reopened on all of JobSystem, not on its old SQL.
    EXPECT_EQ(system.sql(), "SELECT * FROM JobSystem");
    EXPECT_TRUE(system.isOpen());
    EXPECT_EQ(focused, 1);
}

TEST_F(SqlTransferDb, ARefusedRowOfALongTableCostsOnlyItself)
{
    const QString file = f.makeFileBranch("0101");
    {
        auto c = OpenSqlite(file);
        // All 1300 rows are written in one transaction.
        TransactionGuard tx(*c);
        for (int i = 0; i < 1300; ++i)
            c->execute("INSERT INTO LaborTally (JobID, ListNo, Abbr, Qty, Warehouse) VALUES ('J', ?, ?, 1, '0101')",
                       {QString::number(i), i == 3 || i == 777 || i == 1299 ? "REFUSE" : "EL"});
        tx.commit();
    }
    server.execute("ALTER TABLE LaborTally ADD CONSTRAINT no_marker CHECK (abbr <> 'REFUSE')");
    // No JobHeader rows, so none are added. Three side rows are not stored.
    EXPECT_TRUE(import(Single("0101", file)).endsWith("Total added to SQL Server data: 0\r\nRows not stored: 3"));
    const QStringList stored = Column(server, "SELECT ListNo FROM LaborTally");
    // 1300 less 3 refused gives 1297. Neighbours 4 and 1298 are stored, so each refusal costs only
    // its own row.
    EXPECT_EQ(stored.size(), 1297);
    for (const char *refused : {"3", "777", "1299"})
        EXPECT_FALSE(stored.contains(refused)) << refused;
    EXPECT_TRUE(stored.contains("4"));
    EXPECT_TRUE(stored.contains("1298"));
}

TEST_F(SqlTransferDb, TimedSynchLeavesBothSidesAsPredicted)
{
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    // F2 has an empty warehouse in the file.
    AddJobs(*c, {{"F1", "0101"}, {"F2", ""}});
    AddDrivers(*c, "0101", {"FD"});
    AddScrap(*c, "0101", "F1", {"FS"});
    AddJobs(server, {{"S1", "0101"}, {"S2", "0202"}});
    AddDrivers(server, "0101", {"SD"});
    AddDrivers(server, "0202", {"OT"});

    // runSynch must be set before the minutes are entered, since entering them synchs at once.
    SqlSynchRepeat repeat;
    const SqlTransferWindowState s = Single("0101", file);
    repeat.runSynch = [&] { t->btnSynchSQLMDBClick(s); };
    auto expectBothSides = [&] {
        // The server holds the file's jobs under the run's code and the file's
        // side rows; the file holds its jobs and the warehouse's server jobs,
        // and the side rows the server now holds.
        EXPECT_EQ(Jobs(server), QStringList({"F1|0101", "F2|0101", "S1|0101", "S2|0202"}));
        // F2 arrives on the server as 0101 while the file keeps it blank. The file takes S1 but
        // not S2 of 0202.
        EXPECT_EQ(Jobs(*c), QStringList({"F1|0101", "F2|", "S1|0101"}));
        // The server's 0101 drivers (SD) are replaced by the file's FD. OT of 0202 stays. The file
        // then takes the server's 0101 rows.
        EXPECT_EQ(Column(server, "SELECT Initials FROM Drivers"), QStringList({"FD", "OT"}));
        EXPECT_EQ(Column(*c, "SELECT Initials FROM Drivers"), QStringList({"FD"}));
        EXPECT_EQ(Column(server, "SELECT Abbr FROM Scrap"), QStringList({"FS"}));
        EXPECT_EQ(Column(*c, "SELECT Abbr FROM Scrap"), QStringList({"FS"}));
    };
    // "1" is accepted unchanged and runs the first synch straight away, adding S1 to the file.
    EXPECT_EQ(repeat.edtSynchMinutesExit("1"), "1");   // synchs at once
    expectBothSides();
    EXPECT_EQ(f.prompter.lastText(), "Added 1 entries to Job.Qsd");
    // A timer tick runs the same synch again. It adds nothing and the timer stays on.
    repeat.TimerSynchTimer();
    expectBothSides();
    EXPECT_EQ(f.prompter.lastText(), "Added 0 entries to Job.Qsd");
    EXPECT_TRUE(repeat.TimerSynch->enabled());
}

TEST_F(SqlTransferDb, AFileOrServerThatCannotBeOpenedChangesNothing)
{
    AddDrivers(server, "0101", {"SD"});
    // 5000 bytes of 'z' are not a database file, so opening it throws before the server is
    // touched.
    const QString damaged = f.folders.writeFile("bad/job.qsd", QByteArray(5000, 'z'));
    EXPECT_THROW(t->btnAddToSqlClick(Single("0101", damaged)), DbError);
    EXPECT_EQ(Column(server, "SELECT Initials FROM Drivers"), QStringList({"SD"}));
    EXPECT_EQ(frmUpdating, nullptr);

    // The server gone: the file keeps its rows.
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    AddJobs(*c, {{"F1", "0101"}});
    AddDrivers(*c, "0101", {"FD"});
    // The server connection is closed. Both directions throw, and the file keeps its rows even
    // after "clear first" was answered Yes.
    server.close();
    f.prompter.answers = {IDYES};
    EXPECT_THROW(t->btnAddToMDBClick(Single("0101", file)), DbError);
    EXPECT_EQ(Jobs(*c), QStringList({"F1|0101"}));
    EXPECT_EQ(Column(*c, "SELECT Initials FROM Drivers"), QStringList({"FD"}));
    EXPECT_THROW(t->btnAddToSqlClick(Single("0101", file)), DbError);
    EXPECT_EQ(Jobs(*c), QStringList({"F1|0101"}));
}

TEST_F(SqlTransferDb, LongTablesArriveWholeAndInOrderWhateverTheirRowsHold)
{
    // Chunks of many rows, written while they are made: jobs of other
    // warehouses (their keys read from the server meanwhile) and a text with
    // a backslash (an INSERT of its own) in the middle of a chunk.
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    QStringList ids, projects, warehouses;
    {
        TransactionGuard tx(*c);
        QList<Job> jobs;
        for (int i = 0; i < 1200; ++i) {
            // Jobs 700 and 1100 belong to other warehouses. Every other job is 0101's.
            const QString warehouse = i == 700 ? "0202" : i == 1100 ? "0303" : "0101";
            // Job 900's project holds backslashes. The others hold a tab.
            const QString project = i == 900 ? "C:\\jobs\\900" : QString("Project %1\twith a tab").arg(i);
            // IDs are zero-padded to four digits, so J0000 to J1199 sort as they were made.
            jobs.append({QString("J%1").arg(i, 4, 10, QChar('0')), warehouse, project});
            ids << jobs.last().jobId;
            projects << project;
            warehouses << warehouse;
        }
        AddJobs(*c, jobs);
        tx.commit();
    }
    IsSqlServer = true;
    // Worked: runs of 0101 0 to 699 (700), 0202 (1), 0101 701 to 1099 (399), 0303 (1), 0101 1101
    // to 1199 (99), total 1200.
    EXPECT_EQ(import(Single("0101", file)), kHead + "    0101: 700\r\n    0202: 1\r\n    0101: 399\r\n    0303: 1\r\n"
                                                    "    0101: 99\r\nTotal added to SQL Server data: 1200");
    QStringList storedIds, storedProjects, storedWarehouses;
    // ORDER BY ID gives the order of storing, compared with the file's order.
    for (const QVariantList &r : server.rows("SELECT JobID, \"project name\", Warehouse FROM JobHeader ORDER BY ID")) {
        storedIds << r.value(0).toString();
        storedProjects << r.value(1).toString();
        storedWarehouses << r.value(2).toString();
    }
    EXPECT_EQ(storedIds, ids);
    EXPECT_EQ(storedProjects, projects);
    EXPECT_EQ(storedWarehouses, warehouses);

    // The server's long side table comes back into the file whole, in order.
    QStringList abbrs;
    {
        TransactionGuard tx(server);
        for (int i = 0; i < 1300; ++i) {
            abbrs << QString("S%1").arg(i, 4, 10, QChar('0'));
            // Row 650 goes to 0202, which is why it is taken out of the expected list below.
            AddScrap(server, i == 650 ? "0202" : "0101", "J0001", {abbrs.last()});
        }
        tx.commit();
    }
    abbrs.removeAt(650);
    // No new jobs, so 0 entries are added. Scrap is rewritten with the server's 1299 rows of 0101,
    // in their order.
    EXPECT_EQ(exportTo(Single("0101", file), IDNO), "Added 0 entries to Job.Qsd");
    QStringList back;
    for (const QVariantList &r : c->rows("SELECT Abbr FROM Scrap ORDER BY ID"))
        back << r.value(0).toString();
    EXPECT_EQ(back, abbrs);
}

namespace {

// A split job as the schedule keeps it: the whole-job record (SplitLevel -1),
// then its parts, all under one JobID. Each row differs in more than its key.
struct FamilyRow {
    int splitLevel;
    bool marked;
    double day;
    int operations;
};

void AddFamily(Connection &c, const QString &jobId, const QString &warehouse, const QList<FamilyRow> &rows)
{
    // JobNumber is the ID with "-N". LinePieces, LineToDo (half, in whole numbers) and FabLine
    // (three quarters) follow operations, and Notes names the level and job, so no two rows of a
    // family match.
    for (const FamilyRow &r : rows)
        c.execute("INSERT INTO JobHeader (JobID, JobNumber, Warehouse, \"project name\", SplitLevel, Marked, DateReqd, "
                  "LinePieces, LineToDo, FabLine, MenLine, Notes, BadCk, Priority, Weight, HdHours) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 2, ?, 'x', 4, 1234, 1.25)",
                  {jobId, jobId + "-N", warehouse, "Project " + jobId, r.splitLevel, r.marked ? 1 : 0,
                   QVariant::fromValue(TDateTime(r.day)), r.operations, r.operations / 2, r.operations * 0.75,
                   QString("part %1 of %2").arg(r.splitLevel).arg(jobId)});
}

// One value as text the same way whichever store it came from. A number the
// file leaves empty arrives as the server's default, 0: the program reads
// both alike.
QString SameText(const QVariant &v, FieldType type)
{
    switch (type) {
    case FieldType::Integer:
    case FieldType::Real:
    case FieldType::Single:
    case FieldType::Boolean:
        // Numbers compare by value with 7 significant digits: 25 and 25.0 both give "25", and a
        // NULL gives "0".
        return QString::number(v.isNull() ? 0.0 : v.toDouble(), 'g', 7);
    case FieldType::DateTime:
        // Dates compare as the serial to six decimals. A NULL or invalid value gives "null".
        return v.isNull() || !v.isValid() ? "null" : QString::number(v.value<TDateTime>().value, 'f', 6);
    default:
        return v.isNull() || !v.isValid() ? "null" : v.toString();
    }
}

// Every JobHeader row of a warehouse, each column the transfer copies (all
// but the store's own row number and stamp), sorted.
QStringList FamilyRows(Connection &c, const QString &warehouse)
{
    Dataset ds;
    ds.setConnection(&c);
    ds.setSql("SELECT * FROM JobHeader WHERE Warehouse = ?", {warehouse});
    ds.open();
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r) {
        QStringList cells;
        for (int i = 0; i < ds.fieldCount(); ++i) {
            const QString name = ds.fieldName(i).toLower();
            // The row number and the update stamp are each store's own and are never copied, so
            // they are left out.
            if (name == "id" || name == "lastupdated")
                continue;
            cells << name + "=" + SameText(ds.value(r, i), ds.fieldType(i));
        }
        out << cells.join(' ');
    }
    out.sort();
    return out;
}

// Rows one to a line, for a readable difference.
std::string Lines(const QStringList &rows)
{
    return rows.join('\n').toStdString();
}

const double kMonday = EncodeDateSerial(2026, 11, 2);

// A family over three days with a Marked part, one split in two with no
// Marked part, and two jobs not split.
void AddBranchJobs(Connection &c, const QString &warehouse, const QString &prefix)
{
    // A whole-job record of 90 operations, a Marked part with 0, and parts of 30, 40 and 20 over
    // three days: the parts add up to the whole.
    AddFamily(c, prefix + "THREE", warehouse,
              {{-1, false, kMonday, 90}, {1, true, kMonday, 0}, {2, false, kMonday, 30},
               {3, false, kMonday + 1, 40}, {4, false, kMonday + 2, 20}});
    AddFamily(c, prefix + "TWO", warehouse, {{-1, false, kMonday, 50}, {1, false, kMonday, 25}, {2, false, kMonday + 3, 25}});
    // Ten rows per branch: 5 + 3 + 1 + 1.
    AddFamily(c, prefix + "ONE", warehouse, {{0, false, kMonday + 4, 12}});
    AddFamily(c, prefix + "SOLO", warehouse, {{0, false, kMonday + 5, 7}});
}

} // namespace

TEST_F(SqlTransferDb, ASplitJobArrivesOnTheServerWithEveryRow)
{
    const QString north = f.makeFileBranch("0101");
    const QString south = f.makeFileBranch("0202");
    AddBranchJobs(*OpenSqlite(north), "0101", "N");
    AddBranchJobs(*OpenSqlite(south), "0202", "S");
    // The server already holds one of south's families, in another form.
    AddFamily(server, "STWO", "0202", {{0, false, kMonday + 6, 3}});
    const QStringList northRows = FamilyRows(*OpenSqlite(north), "0101");
    ASSERT_EQ(northRows.size(), 10);
    IsSqlServer = true;

    EXPECT_EQ(import(Single("0101", north)), kHead + "    0101: 10\r\nTotal added to SQL Server data: 10");
    EXPECT_EQ(Lines(FamilyRows(server, "0101")), Lines(northRows));
    // Imported again: every family is already there.
    EXPECT_TRUE(import(Single("0101", north)).endsWith("Total added to SQL Server data: 0"));
    EXPECT_EQ(Lines(FamilyRows(server, "0101")), Lines(northRows));

    // Every synch warehouse in one run: south's held family is skipped whole,
    // the others arrive whole; north adds nothing.
    f.makeList({{"0101", "North", north}, {"0202", "South", south}});
    branchList.open(SqliteConnectionSettings(f.listPath()));
    branchList.execute("UPDATE Branches SET SynchWithSQL = 1");
    SqlTransferWindowState all;
    all.allSynch = true;
    const QStringList serverSouth = FamilyRows(server, "0202");
    ASSERT_TRUE(t->btnAddToSqlClick(all));
    // Worked: south's 10 rows are counted. STWO's 3 are skipped because the server holds it, so 7
    // are added. North adds none.
    EXPECT_TRUE(f.prompter.lastText().endsWith("    0202: 10\r\nTotal added to SQL Server data: 7"))
        << f.prompter.lastText().toStdString();
    // Expected: the server's south rows before the run, plus every file row except STWO's.
    QStringList expected = serverSouth;
    for (const QString &row : FamilyRows(*OpenSqlite(south), "0202"))
        if (!row.contains("jobid=STWO "))
            expected << row;
    expected.sort();
    EXPECT_EQ(Lines(FamilyRows(server, "0202")), Lines(expected));
    EXPECT_EQ(Lines(FamilyRows(server, "0101")), Lines(northRows));
}

TEST_F(SqlTransferDb, ASplitJobComesBackIntoTheFileWithEveryRow)
{
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    AddBranchJobs(*c, "0101", "F");
    AddBranchJobs(server, "0101", "S");
    // The file already holds FTWO, so this single server row must not come back.
    AddFamily(server, "FTWO", "0101", {{0, false, kMonday + 6, 3}});   // the file holds it already
    const QStringList fileRows = FamilyRows(*c, "0101");
    const QStringList serverRows = FamilyRows(server, "0101");

    // Not cleared: the server's families the file lacks come whole.
    EXPECT_EQ(exportTo(Single("0101", file), IDNO), "Added 10 entries to Job.Qsd");
    QStringList expected = fileRows;
    for (const QString &row : serverRows)
        if (!row.contains("jobid=FTWO "))
            expected << row;
    expected.sort();
    EXPECT_EQ(Lines(FamilyRows(*c, "0101")), Lines(expected));
    // Nothing new the second time.
    EXPECT_EQ(exportTo(Single("0101", file), IDNO), "Added 0 entries to Job.Qsd");

    // Cleared: the file holds the server's rows, every one.
    EXPECT_EQ(exportTo(Single("0101", file), IDYES), "Added 11 entries to Job.Qsd");
    EXPECT_EQ(Lines(FamilyRows(*c, "0101")), Lines(serverRows));
}

TEST_F(SqlTransferDb, ASynchAnsweredYesKeepsTheFilesSplitJobs)
{
    const QString file = f.makeFileBranch("0101");
    AddBranchJobs(*OpenSqlite(file), "0101", "F");
    const QStringList before = FamilyRows(*OpenSqlite(file), "0101");
    IsSqlServer = true;
    // IDOK closes the import summary. IDYES clears the file, so its 10 rows come back from the
    // server unchanged.
    f.prompter.answers = {IDOK, IDYES};
    t->btnSynchSQLMDBClick(Single("0101", file));
    EXPECT_EQ(f.prompter.lastText(), "Added 10 entries to Job.Qsd");
    EXPECT_EQ(Lines(FamilyRows(*OpenSqlite(file), "0101")), Lines(before));
    EXPECT_EQ(Lines(FamilyRows(server, "0101")), Lines(before));
}
