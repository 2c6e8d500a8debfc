// The import of job files into a SQLite schedule and a PostgreSQL schedule:
// job files written here as SQLite files (versions 1051 and 1052, with and
// without the pipe-production columns, one with only the schedule columns),
// crews converted, new jobs, "REV" entries and overwrites, labor-tally
// lines, the place in the date group, bad files, a failing step, and the
// command's folder and file questions.
#include "jobs/JobFileImport.h"

#include "common/DateTexts.h"
#include "common/UpdateProgress.h"
#include "common/ProgramGlobals.h"
#include "common/SqlDialect.h"
#include "common/ValueConversions.h"
#include "jobs/DateGroupPriorities.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "tests/jobs/JobStoreTestSupport.h"
#include "tests/support/RecordingPrompter.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace jobstore_test;

namespace {

// A fixed day serial used as the planned delivery date in the date-group cases; kDay + 0.3 is the
// same date with a time of day, so a date-only comparison still puts it in kDay's group.
const double kDay = EncodeDateSerial(2025, 3, 5);

// What a test's job file holds.
struct JobFileContent {
    // Written as the single row of the file's System table; the tests use 1052 and 1051.
    int version = 1052;
    QString JobID = "J-100";
    bool headerColumns = true;   // false: only the schedule columns
    // When false the pipe-production columns are left out of JobHeader, so row values such as Hds
    // are skipped at insert and come through as null.
    bool pipeColumns = true;
    // False leaves JobHeader empty, which the import must report as a file with no data.
    bool withRow = true;
    // File crews and hours per area, paired with the fixture's crews: Branchline 2 to 4 halves
    // FabLine 10 to 5, Nipple 3 equals 3 and keeps 6, a file crew of 0 keeps FabWelded 8, and the
    // configured Hangers crew of 0 keeps FabHanger 4.
    int menLine = 2;
    double fabLine = 10.0;
    int menNipple = 3;
    double fabNipple = 6.0;
    int menWelded = 0;
    double fabWelded = 8.0;
    int menHanger = 2;
    double fabHanger = 4.0;
    QString project = "Harbour Tower";
    // Each part becomes a LaborTally line n (from 1) with ID 900+n, SectionID n and Qty 10*n, so
    // PART-B gets Qty 20.
    QStringList laborParts{"PART-A", "PART-B"};
    // False builds LaborTally without a Warehouse column and without the extra W2 line.
    bool laborWarehouse = true;
    QString lastUpdated;   // empty: none in the file
};

// Gives each created column an SQLite declared type by case-insensitive lookup in four lists; a
// name found in none, such as MenLine, Priority, SplitLevel or Hds, is INTEGER.
QString DeclaredType(const QString &column)
{
    static const QStringList reals{"FabLine", "FabNipple", "FabLineCombined", "FabWelded", "FabNonWelded",
                                   "FabWeldedCombined", "FabOutlets", "FabHanger", "PriceLabor", "PriceMaterial",
                                   "FabCost", "WeldCost", "HgrCost", "PiecePerHour", "Hrs"};
    static const QStringList bools{"ImportOK", "QuoteOnly", "SubMatl", "Sketch", "GlvNip", "ImportNip",
                                   "LastModifiedByLister", "ShipToNew", "CostsIncluded"};
    static const QStringList dates{"DateReqd", "LastUpdated", "UploadDate"};
    static const QStringList texts{"project name", "CompanyName", "CustomerName", "JobID", "ShipTo1", "ShipTo2",
                                   "ShipTo3", "ShipTo4", "ShipTo5", "ShipVia", "Extra1", "Extra2", "Extra3",
                                   "Extra4", "Extra5", "Extra6", "Extra7", "PONumber", "CustPhone", "SalesCode",
                                   "ListerNamePhone", "BranchCode", "JobNumber", "FileName", "Orrery", "Warehouse",
                                   "ListerName", "LumarestVersion", "ShipToCity", "ShipToState", "ShipToZip",
                                   "ShipToCountry", "VantrelCustomerID", "BidNumber", "ColorText", "LooseYN",
                                   "Location", "HdsNote", "OutNote", "LocationNote"};
    if (reals.contains(column, Qt::CaseInsensitive))
        return "REAL";
    if (bools.contains(column, Qt::CaseInsensitive))
        return "BOOLEAN";
    if (dates.contains(column, Qt::CaseInsensitive))
        return "DATETIME";
    if (texts.contains(column, Qt::CaseInsensitive))
        return "TEXT";
    return "INTEGER";
}

// Runs once per store; SetUp wires one import environment and one date-group environment to the
// same connection, warehouse W1 and message sink, and records crew and status callbacks into lists
// that the tests check.
class JobFileImportTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // If the base set-up failed or skipped the test the connection may be missing, so nothing
        // else is wired.
        if (HasFatalFailure() || IsSkipped())
            return;
        // DataFolder is not a fixture member; the command falls back to it when the remembered
        // folder is gone, and TearDown clears it again.
        DataFolder = m_folders.dataFolder();
        ctx.CurrentWarehouse = "W1";
        // server() is true for the server store, where the labor tally copy keeps only the open
        // warehouse's lines.
        ctx.IsSqlServer = server();
        groups.connection = c.get();
        groups.Warehouse = "W1";
        groups.ctx = &ctx;
        groups.target = &sink;
        env.connection = c.get();
        env.connected = true;
        // Pointers let a test flip suspension between calls and watch the internal-edit flag while
        // an import runs.
        env.ScheduleSuspended = &suspended;
        env.InternalEdit = &internalEdit;
        env.Warehouse = "W1";
        env.target = &sink;
        env.owner = &owner;
        env.dateGroups = &groups;
        // Records each area the import asks about and returns the configured crew, matched
        // ignoring case because the import asks for "BranchLine" while the hash holds
        // "Branchline"; an area with no entry gives 1.
        env.GetMenForArea = [this](const QString &area) {
            askedAreas << area;
            // The crew table spells its areas its own way; matched ignoring case.
            for (auto it = crews.cbegin(); it != crews.cend(); ++it)
                if (it.key().compare(area, Qt::CaseInsensitive) == 0)
                    return it.value();
            return 1;
        };
        // Stores each status as "line:text"; every line-2 status latches whether internalEdit was
        // set at that moment, so a test can show the flag was raised during the import and cleared
        // after it.
        env.onStatus = [this](int line, const QString &text) {
            statuses << QString::number(line) + ':' + text;
            if (line == 2)
                internalEditSeen = internalEditSeen || internalEdit;
        };
    }
    void TearDown() override
    {
        // Cleared before the base tear-down so the next test does not inherit this test's data
        // folder.
        DataFolder.clear();
        StoreFixture::TearDown();
    }

    // Builds a job file as an SQLite database under root/tk1/: a System table with the version, a
    // JobHeader with the chosen column sets and an optional row, and a LaborTally with one line
    // per part.
    QString writeJobFile(const JobFileContent &content, const QString &name = "Job.TK1")
    {
        const QString folder = m_folders.root() + "tk1/";
        QDir().mkpath(folder);
        const QString path = folder + name;
        // Removed first so a file with the same name starts empty; otherwise the CREATE TABLE
        // statements would meet the old tables.
        QFile::remove(path);
        Connection f;
        ConnectionSettings s;
        s.filePath = path;
        f.open(s);
        f.execute("CREATE TABLE System (Version INTEGER)");
        f.execute("INSERT INTO System (Version) VALUES (?)", {content.version});

        QStringList cols;
        if (content.headerColumns)
            cols << ImportColumnNames(HeaderImportColumns);
        // Schedule columns already present from the header set are skipped case-insensitively, so
        // no column is declared twice in CREATE TABLE.
        for (const QString &n : ImportColumnNames(ScheduleImportColumns))
            if (!cols.contains(n, Qt::CaseInsensitive))
                cols << n;
        if (content.pipeColumns)
            cols << ImportColumnNames(PipeProductionImportColumns);
        QStringList defs;
        for (const QString &n : cols)
            defs << QString("\"%1\" %2").arg(n, DeclaredType(n));
        f.execute(QString("CREATE TABLE JobHeader (%1)").arg(defs.join(", ")));
        if (content.withRow) {
            // JobID carries two trailing spaces and ID 777, UploadDate 2020 and
            // LastModifiedByLister 0 are set, so the tests can show the ID is trimmed and the key,
            // upload date and lister flag are not taken from the file.
            QVariantMap v{{"project name", content.project},
                          {"CompanyName", "Quay Builders"},
                          {"JobID", content.JobID + "  "},
                          {"ID", 777},
                          {"Warehouse", "W1"},
                          {"JobNumber", "N-55"},
                          {"SplitLevel", 0},
                          {"Priority", 1},
                          {"DateReqd", "2025-04-01 00:00:00.000"},
                          {"UploadDate", "2020-01-01 00:00:00.000"},
                          {"LastModifiedByLister", 0},
                          {"ImportOK", 1},
                          {"MenLine", content.menLine},
                          {"FabLine", content.fabLine},
                          {"MenNipple", content.menNipple},
                          {"FabNipple", content.fabNipple},
                          {"MenWelded", content.menWelded},
                          {"FabWelded", content.fabWelded},
                          {"MenNonWelded", 1},
                          {"FabNonWelded", 2.0},
                          {"MenOutlets", 1},
                          {"FabOutlets", 1.0},
                          {"MenHanger", content.menHanger},
                          {"FabHanger", content.fabHanger},
                          {"LinePieces", 40},
                          {"HangerPieces", 6},
                          {"Hds", 12},
                          {"LocationNote", "Bay 4"}};
            if (!content.lastUpdated.isEmpty())
                v.insert("LastUpdated", content.lastUpdated);
            QStringList names, marks;
            QVariantList binds;
            for (auto it = v.cbegin(); it != v.cend(); ++it) {
                // Only keys whose column exists are inserted, so a shorter file simply lacks those
                // values, e.g. Hds without the pipe columns or the project name without the header
                // columns.
                if (!cols.contains(it.key(), Qt::CaseInsensitive))
                    continue;
                names << QString("\"%1\"").arg(it.key());
                marks << "?";
                binds << it.value();
            }
            f.execute(QString("INSERT INTO JobHeader (%1) VALUES (%2)").arg(names.join(", "), marks.join(", ")), binds);
        }
        // Desc is quoted as an identifier because DESC is an SQL keyword.
        f.execute(QString("CREATE TABLE LaborTally (ID INTEGER, JobID TEXT, SectionID INTEGER, ListNo TEXT, "
                          "VantrelPartName TEXT, Abbr TEXT, \"Desc\" TEXT, Finish TEXT, Size1 TEXT, Size2 TEXT, "
                          "Qty INTEGER, PiecePerHour REAL, Hrs REAL, Foreign1 TEXT%1)")
                      .arg(content.laborWarehouse ? ", Warehouse TEXT" : ""));
        int n = 0;
        for (const QString &part : content.laborParts) {
            ++n;
            f.execute(QString("INSERT INTO LaborTally (ID, JobID, SectionID, ListNo, VantrelPartName, \"Desc\", Qty, "
                              "Hrs, Foreign1%1) VALUES (?, ?, ?, 'L1', ?, 'Pipe', ?, 1.5, 'x'%2)")
                          .arg(content.laborWarehouse ? ", Warehouse" : "", content.laborWarehouse ? ", 'W1'" : ""),
                      {900 + n, content.JobID, n, part, 10 * n});
        }
        // This W2 line has no ID; the server store must leave it out, giving 2 copied lines
        // against 3 on the file store.
        if (content.laborWarehouse)   // a line of another warehouse
            f.execute("INSERT INTO LaborTally (JobID, SectionID, VantrelPartName, Qty, Warehouse) "
                      "VALUES (?, 9, 'OTHER', 1, 'W2')",
                      {content.JobID});
        // Closed before returning so the whole database is on disk when the import opens it.
        f.close();
        return path;
    }

    // Inserts a schedule row for jobId with W1 and "Old <jobId>" as defaults that a caller's map
    // overrides; Orrery is always set; returns the new row's ID.
    qint64 scheduleJob(const QString &jobId, QVariantMap more = {})
    {
        more.insert("JobID", jobId);
        more.insert("Warehouse", more.value("Warehouse", "W1"));
        more.insert("Project Name", more.value("Project Name", "Old " + jobId));
        more.insert("Orrery", "ORR");
        return insertJob(more);
    }
    // Adds a schedule labor line so a test can see whether the import replaced or kept the job's
    // earlier lines.
    void laborLine(const QString &jobId, const QString &part)
    {
        c->execute("INSERT INTO LaborTally (JobID, VantrelPartName, Qty, Warehouse) VALUES (?, ?, 1, 'W1')",
                   {jobId, part});
    }
    QStringList laborParts(const QString &jobId)
    {
        QStringList out;
        for (const QVariantList &r :
             c->rows("SELECT VantrelPartName FROM LaborTally WHERE JobID = ? ORDER BY ID", {jobId}))
            out << r.value(0).toString();
        return out;
    }
    QList<qint64> idsOf(const QString &jobId)
    {
        QList<qint64> out;
        for (const QVariantList &r : c->rows("SELECT ID FROM JobHeader WHERE JobID = ? ORDER BY ID", {jobId}))
            out << r.value(0).toLongLong();
        return out;
    }
    // Every LaborTally row as "ID|JobID|part|Qty" in ID order, for comparing the whole table
    // before and after an import that must change nothing.
    QStringList laborSnapshot()
    {
        QStringList out;
        for (const QVariantList &r : c->rows("SELECT ID, JobID, VantrelPartName, Qty FROM LaborTally ORDER BY ID")) {
            QStringList row;
            for (const QVariant &v : r)
                row << v.toString();
            out << row.join('|');
        }
        return out;
    }
    double floatOf(qint64 id, const QString &column) { return VarToFloatDef(valueOf(id, column)); }
    // Names in priority order of the group without a date (or of a day).
    QString group(const QString &dateCondition = "PlannedDlvDate IS NULL")
    {
        // Each entry reads "JobID:Priority", ordered by Priority then ID; the condition is pasted
        // into the SQL, so callers pass a whole predicate.
        QStringList out;
        for (const QVariantList &r :
             c->rows(QString("SELECT JobID, Priority FROM JobHeader WHERE Warehouse = 'W1' AND %1 "
                             "ORDER BY Priority, ID")
                         .arg(dateCondition)))
            out << r.value(0).toString() + ':' + r.value(1).toString();
        return out.join(' ');
    }
    // Imports a given path directly, skipping the command's folder check and file question.
    JobFileImportResult import(const QString &path) { return ImportJobFileFrom(env, path); }

    JobRuleContext ctx;
    DateGroupEnv groups;
    JobFileImportEnv env;
    MessageSink sink;
    QWidget owner;   // the progress window's
    // Records message boxes and file questions and answers them from the queues the tests fill.
    RecordingPrompter prompter;
    // Configured crew per area; Hangers 0 is the configured-zero case, which keeps the file's
    // hours.
    QHash<QString, int> crews{{"Branchline", 4}, {"Nipple", 3}, {"Welded Main", 2}, {"Non Welded", 1},
                              {"Welds", 1},      {"Hangers", 0}};
    QStringList askedAreas;
    QStringList statuses;
    bool suspended = false;
    bool internalEdit = false;
    bool internalEditSeen = false;
};

TEST_P(JobFileImportTest, NewJobWithRescaledHoursLaborLinesAndLastPlace)
{
    // Two undated jobs at priorities 1 and 2, so the new job must land at 3; the STALE line must
    // be replaced by the file's lines.
    scheduleJob("J-1", {{"Priority", 1}});
    scheduleJob("J-2", {{"Priority", 2}});
    laborLine("J-100", "STALE");
    const QString path = writeJobFile({});

    const JobFileImportResult r = import(path);
    ASSERT_EQ(r.outcome, JobFileImportOutcome::Added) << r.error.toStdString();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
    EXPECT_EQ(r.JobID, "J-100");
    EXPECT_EQ(r.version, 1052);
    const QList<qint64> ids = idsOf("J-100");
    ASSERT_EQ(ids, QList<qint64>{r.id});
    const qint64 id = r.id;
    // 777 is the file's ID column; the schedule assigns its own key.
    EXPECT_NE(id, 777);   // the file's key is never copied

    // Header and schedule columns.
    EXPECT_EQ(valueOf(id, "Project Name").toString(), "Harbour Tower");
    EXPECT_EQ(valueOf(id, "CompanyName").toString(), "Quay Builders");
    EXPECT_EQ(valueOf(id, "JobNumber").toString(), "N-55");
    EXPECT_EQ(valueOf(id, "Warehouse").toString(), "W1");
    EXPECT_EQ(intOf(id, "ImportOK"), 1);
    EXPECT_EQ(dateOf(id, "DateReqd"), EncodeDateSerial(2025, 4, 1));
    EXPECT_EQ(intOf(id, "LinePieces"), 40);
    EXPECT_EQ(intOf(id, "Hds"), 12);
    EXPECT_EQ(valueOf(id, "LocationNote").toString(), "Bay 4");
    // The file says 0; the import stamps 1.
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 1);
    // Upload date is today's date part, not the file's 2020 value.
    EXPECT_EQ(dateOf(id, "UploadDate"), std::floor(Today()));
    EXPECT_TRUE(isNullOf(id, "PlannedDlvDate"));

    // Crews: 2 -> 4 halves the line hours; equal crews, a file crew of 0 and
    // a configured crew of 0 keep theirs; the combined sums follow.
    EXPECT_DOUBLE_EQ(floatOf(id, "FabLine"), 5.0);
    EXPECT_EQ(intOf(id, "MenLine"), 4);
    EXPECT_DOUBLE_EQ(floatOf(id, "FabNipple"), 6.0);
    EXPECT_EQ(intOf(id, "MenNipple"), 3);
    EXPECT_DOUBLE_EQ(floatOf(id, "FabWelded"), 8.0);
    EXPECT_EQ(intOf(id, "MenWelded"), 0);
    EXPECT_DOUBLE_EQ(floatOf(id, "FabHanger"), 4.0);
    EXPECT_EQ(intOf(id, "MenHanger"), 2);
    // 11 is rescaled FabLine 5 plus FabNipple 6; FabWeldedCombined 10 is FabWelded 8 plus
    // FabNonWelded 2.
    EXPECT_DOUBLE_EQ(floatOf(id, "FabLineCombined"), 11.0);
    EXPECT_DOUBLE_EQ(floatOf(id, "FabWeldedCombined"), 10.0);
    // One question per area, in this order and with the import's own spelling.
    EXPECT_EQ(askedAreas,
              (QStringList{"BranchLine", "Nipple", "Welded Main", "Non Welded", "Welds", "Hangers"}));

    // The file's labor lines replace the job's; on the shared server only
    // the open warehouse's.
    EXPECT_EQ(r.laborLines, server() ? 2 : 3);
    EXPECT_EQ(laborParts("J-100"), server() ? QStringList({"PART-A", "PART-B"})
                                            : QStringList({"PART-A", "PART-B", "OTHER"}));
    EXPECT_EQ(c->scalar("SELECT " + SqlIdentifier("Desc") + " FROM LaborTally WHERE VantrelPartName = 'PART-B'")
                  .toString(),
              "Pipe");
    EXPECT_EQ(c->scalar("SELECT Qty FROM LaborTally WHERE VantrelPartName = 'PART-B'").toInt(), 20);

    // Last in the group without a date.
    EXPECT_EQ(group(), "J-1:1 J-2:2 J-100:3");
    // The import posts WM_APPLYQUANTITYEDIT with wParam 0 once the job is in.
    bool applyPosted = false;
    for (const WindowMessage &m : sink.drain())
        if (m.msg == WM_APPLYQUANTITYEDIT) {
            applyPosted = true;
            EXPECT_EQ(m.wParam, 0u);
        }
    EXPECT_TRUE(applyPosted);

    // The first status names the file; the labor tally step must report before priorities are set.
    EXPECT_EQ(statuses.first(), "1:Job file : Job.TK1");
    for (const char *s : {"2:CompanyName", "2:FabLine", "1:Including LaborTally data", "2:PART-A", "3:2",
                          "1:Setting Priorities", "2:Completed"})
        EXPECT_TRUE(statuses.contains(s)) << s;
    EXPECT_LT(statuses.indexOf("1:Including LaborTally data"), statuses.indexOf("1:Setting Priorities"));
    // The flag was raised during the import and cleared at its end.
    EXPECT_TRUE(internalEditSeen);
    EXPECT_FALSE(internalEdit);
    // The imported file's folder, with its trailing slash, is remembered for the next file
    // question.
    EXPECT_EQ(IniStore(IniStore::keyFilePath(AppTitle)).readString("Settings", "TarnwickFolderTK1"),
              m_folders.root() + "tk1/");
}

// A NUL in the file's texts made the server refuse the whole import; it goes,
// while line breaks and tabs stay.
TEST_P(JobFileImportTest, NulCharactersAreRemovedFromImportedTexts)
{
    JobFileContent content;
    // NULs inside and at the end of the text, with CR LF and a tab that must survive.
    content.project = QString("Harbour") + QChar(u'\0') + " Tower\r\n\tEast" + QChar(u'\0');
    content.laborParts = {QString("PART") + QChar(u'\0') + "-A", "PART-B"};
    const QString path = writeJobFile(content);

    const JobFileImportResult r = import(path);
    ASSERT_EQ(r.outcome, JobFileImportOutcome::Added) << r.error.toStdString() << prompter.lastText().toStdString();
    EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
    EXPECT_EQ(valueOf(r.id, "Project Name").toString(), "Harbour Tower\r\n\tEast");
    // (the file store takes the other warehouse's line too)
    EXPECT_EQ(laborParts("J-100").mid(0, 2), (QStringList{"PART-A", "PART-B"}));
}

// The imported row is written whole: its derived fields are there and a
// later load's passes (rows with pieces but no to-do count, rows not yet
// posted here) find nothing to post, so nothing touches the import's stamps.
TEST_P(JobFileImportTest, TheImportedRowGetsItsDerivedFieldsWithTheImportsStamps)
{
    ctx.WeekKeyDay = 1;
    JobFileContent content;
    // A LastUpdated value in the file, which the import keeps as 2025-05-01 10:30.
    content.lastUpdated = "2025-05-01 10:30:00.000";
    const QString path = writeJobFile(content);
    const JobFileImportResult r = import(path);
    ASSERT_EQ(r.outcome, JobFileImportOutcome::Added) << r.error.toStdString();
    const qint64 id = r.id;

    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 1);
    EXPECT_EQ(dateOf(id, "LastUpdated"), EncodeDateSerial(2025, 5, 1) + EncodeTimeSerial(10, 30, 0));
    EXPECT_EQ(intOf(id, "PostedInTarnwick"), 1);
    // To-do counts equal the file's pieces: LinePieces 40, HangerPieces 6; NipplePieces is absent,
    // so 0. FabLeftLine 5 is the rescaled FabLine.
    EXPECT_EQ(intOf(id, "LineToDo"), 40);
    EXPECT_EQ(intOf(id, "HangerToDo"), 6);
    EXPECT_EQ(intOf(id, "NippleToDo"), 0);
    EXPECT_EQ(intOf(id, "LineCombinedPieces"), 40);
    EXPECT_DOUBLE_EQ(floatOf(id, "FabLeftLine"), 5.0);
    EXPECT_EQ(valueOf(id, "Warehouse").toString(), "W1");

    // The query a later pass would use to find unposted rows; a count of 0 means it finds nothing.
    const QString unposted = "SELECT COUNT(*) FROM JobHeader WHERE (PostedInTarnwick IS NULL) OR (NOT "
                             + SqlIsTrue("PostedInTarnwick", server()) + ")";
    EXPECT_EQ(c->scalar(unposted).toInt(), 0);
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader WHERE (LinePieces>0 AND LineToDo IS NULL) OR "
                        "(NipplePieces>0 AND NippleToDo IS NULL) OR (WeldedPieces>0 AND WeldedToDo IS NULL) OR "
                        "(NonWeldedPieces>0 AND NonWeldedToDo IS NULL) OR (OutletsPieces>0 AND OutletsToDo IS NULL) OR "
                        "(HangerPieces>0 AND HangerToDo IS NULL)")
                  .toInt(),
              0);

    // Overwriting the job keeps the import's stamps the same way.
    prompter.answers.push_back(IDNO);
    // Stamps are cleared first, so the overwrite must write them again for the checks below to
    // pass.
    c->execute("UPDATE JobHeader SET LineToDo = NULL, PostedInTarnwick = 0, LastModifiedByLister = 0 WHERE ID = ?",
               {id});
    ASSERT_EQ(import(path).outcome, JobFileImportOutcome::Overwritten);
    EXPECT_EQ(intOf(id, "LastModifiedByLister"), 1);
    EXPECT_EQ(intOf(id, "LineToDo"), 40);
    EXPECT_EQ(c->scalar(unposted).toInt(), 0);
    EXPECT_EQ(dateOf(id, "LastUpdated"), EncodeDateSerial(2025, 5, 1) + EncodeTimeSerial(10, 30, 0));
}

TEST_P(JobFileImportTest, OlderAndShorterFiles)
{
    struct Case {
        const char *name;
        JobFileContent content;
        bool headerCopied;
        bool pipeCopied;
        int laborLines;
    };
    JobFileContent v1051;
    v1051.version = 1051;
    v1051.pipeColumns = false;
    JobFileContent v1052NoPipe;
    v1052NoPipe.pipeColumns = false;
    v1052NoPipe.laborWarehouse = false;
    JobFileContent scheduleOnly;
    scheduleOnly.headerColumns = false;
    const QList<Case> cases{
        {"1051 without pipe columns", v1051, true, false, 0},
        {"1052 without pipe columns, lines without warehouse", v1052NoPipe, true, false, 2},
        {"only the schedule columns", scheduleOnly, false, true, server() ? 2 : 3},
    };
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        JobFileContent content = k.content;
        // Each case gets its own JobID and file name, so an earlier case's row never triggers the
        // existing-job question.
        content.JobID = QString("K-%1").arg(++n);
        laborLine(content.JobID, "OLD");
        const JobFileImportResult r = import(writeJobFile(content, QString("Job%1.tk1").arg(n)));
        ASSERT_EQ(r.outcome, JobFileImportOutcome::Added) << r.error.toStdString();
        EXPECT_EQ(valueOf(r.id, "CompanyName").isNull(), !k.headerCopied);
        EXPECT_EQ(valueOf(r.id, "Project Name").isNull(), !k.headerCopied);
        EXPECT_EQ(valueOf(r.id, "JobNumber").toString(), "N-55");
        // Hds is null exactly when the file had no pipe-production columns.
        EXPECT_EQ(isNullOf(r.id, "Hds"), !k.pipeCopied);
        EXPECT_DOUBLE_EQ(floatOf(r.id, "FabLine"), 5.0);
        EXPECT_EQ(r.laborLines, k.laborLines);
        // A 1051 file copies no labor lines, so the job's OLD line stays.
        if (k.laborLines == 0) {
            EXPECT_EQ(laborParts(content.JobID), QStringList{"OLD"});
        } else {
            EXPECT_FALSE(laborParts(content.JobID).contains("OLD"));
            // Lines of a file without warehouses belong to the open one.
            EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM LaborTally WHERE JobID = ? AND Warehouse = 'W1'", {content.JobID})
                          .toInt(),
                      2);
        }
    }
}

TEST_P(JobFileImportTest, ExistingJobOverwrittenOrAddedAsRevision)
{
    struct Case {
        const char *name;
        int answer;
    };
    // No and time-out both overwrite; only Yes adds a new REV entry.
    for (const Case &k : {Case{"No", IDNO}, Case{"time-out", IDTIMEOUT}, Case{"Yes", IDYES}}) {
        SCOPED_TRACE(k.name);
        c->execute("DELETE FROM JobHeader");
        c->execute("DELETE FROM LaborTally");
        // J-7 and J-9 sit on kDay and J-100 on the same date at 0.3 of a day, so all three share
        // one date group.
        const qint64 other = scheduleJob("J-7", {{"PlannedDlvDate", Date(kDay)}, {"Priority", 1}});
        const qint64 existing = scheduleJob("J-100", {{"PlannedDlvDate", Date(kDay + 0.3)},
                                                      {"Priority", 1},
                                                      {"FabLine", 99.0},
                                                      {"Project Name", "Before"}});
        scheduleJob("J-9", {{"PlannedDlvDate", Date(kDay)}, {"Priority", 2}});
        laborLine("J-100", "OLD");
        laborLine("J-7", "KEEP");
        prompter.boxes.clear();
        // Exactly one answer is queued because exactly one question is expected.
        prompter.answers = {k.answer};

        const JobFileImportResult r = import(writeJobFile({}));
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.boxes[0].caption, "Existing in Scheduler");
        EXPECT_EQ(prompter.boxes[0].text, "There is an entry in the scheduler that already matches this job.\r\n\r\n"
                                          "Do you want this to be added as a new entry?");
        // The low nibble of the box flags is the button set and the next nibble the icon bits:
        // Yes/No buttons, no icon.
        EXPECT_EQ(prompter.boxes[0].flags & 0xF, unsigned(MB_YESNO));
        EXPECT_EQ(prompter.boxes[0].flags & 0xF0, 0u);
        // Compares the date-only value with kDay's whole serial, so J-100 at kDay + 0.3 falls in
        // the group.
        const QString day = QString("%1 = %2").arg(SqlDateOnly("PlannedDlvDate", server())).arg(qint64(kDay));
        EXPECT_EQ(laborParts("J-7"), QStringList{"KEEP"});
        EXPECT_EQ(intOf(other, "Priority"), 1);

        if (k.answer == IDYES) {
            ASSERT_EQ(r.outcome, JobFileImportOutcome::AddedRevision) << r.error.toStdString();
            EXPECT_TRUE(r.JobID.startsWith("REV"));
            EXPECT_EQ(r.JobID.size(), 36);
            EXPECT_NE(r.id, existing);
            EXPECT_EQ(valueOf(r.id, "JobID").toString(), r.JobID);
            EXPECT_EQ(valueOf(existing, "Project Name").toString(), "Before");
            EXPECT_DOUBLE_EQ(floatOf(existing, "FabLine"), 99.0);
            EXPECT_EQ(laborParts("J-100"), QStringList{"OLD"});
            EXPECT_EQ(laborParts(r.JobID).size(), r.laborLines);
            EXPECT_GE(r.laborLines, 2);
            // The new entry has no date: last of the undated group.
            EXPECT_EQ(group(), r.JobID + ":1");
            // The dated group is untouched by a revision; the two priority-1 entries stay ordered
            // by ID.
            EXPECT_EQ(group(day), "J-7:1 J-100:1 J-9:2");
        } else {
            ASSERT_EQ(r.outcome, JobFileImportOutcome::Overwritten) << r.error.toStdString();
            EXPECT_EQ(r.id, existing);
            EXPECT_EQ(idsOf("J-100"), QList<qint64>{existing});
            EXPECT_EQ(valueOf(existing, "Project Name").toString(), "Harbour Tower");
            EXPECT_DOUBLE_EQ(floatOf(existing, "FabLine"), 5.0);
            // Its date stays; it moves to the end of its group.
            EXPECT_DOUBLE_EQ(dateOf(existing, "PlannedDlvDate"), kDay + 0.3);
            // Overwriting moves J-100 behind J-9, giving it priority 3.
            EXPECT_EQ(group(day), "J-7:1 J-9:2 J-100:3");
            EXPECT_FALSE(laborParts("J-100").contains("OLD"));
            EXPECT_TRUE(laborParts("J-100").contains("PART-A"));
        }
    }
}

TEST_P(JobFileImportTest, OverwritingASplitJobWritesTheWholeJobRecord)
{
    // Three rows share the JobID; the SplitLevel -1 row sits between two SplitLevel 0 rows, so the
    // target is picked by level, not by ID order.
    const qint64 partOne = scheduleJob("J-100", {{"SplitLevel", 0}, {"FabLine", 3.0}, {"Project Name", "Part"}});
    const qint64 whole = scheduleJob("J-100", {{"SplitLevel", -1}, {"FabLine", 7.0}, {"Project Name", "Whole"}});
    const qint64 partTwo = scheduleJob("J-100", {{"SplitLevel", 0}, {"FabLine", 4.0}, {"Project Name", "Part"}});
    prompter.answers = {IDNO};
    const JobFileImportResult r = import(writeJobFile({}));
    ASSERT_EQ(r.outcome, JobFileImportOutcome::Overwritten) << r.error.toStdString();
    EXPECT_EQ(r.id, whole);
    EXPECT_EQ(valueOf(whole, "Project Name").toString(), "Harbour Tower");
    EXPECT_EQ(intOf(whole, "SplitLevel"), -1);
    EXPECT_DOUBLE_EQ(floatOf(whole, "FabLine"), 5.0);
    // The part rows keep their own project name and hours.
    for (qint64 part : {partOne, partTwo})
        EXPECT_EQ(valueOf(part, "Project Name").toString(), "Part");
    EXPECT_DOUBLE_EQ(floatOf(partOne, "FabLine"), 3.0);
    EXPECT_DOUBLE_EQ(floatOf(partTwo, "FabLine"), 4.0);
}

TEST_P(JobFileImportTest, BadFilesLeaveTheScheduleUnchanged)
{
    scheduleJob("J-1", {{"Priority", 1}});
    laborLine("J-1", "KEEP");
    // Snapshots taken before any case run; every bad file must leave both tables exactly as here.
    const QStringList jobs = snapshot();
    const QStringList lines = laborSnapshot();

    JobFileContent noRow;
    noRow.withRow = false;
    const QString folder = m_folders.root() + "tk1/";
    struct Case {
        const char *name;
        QString path;
        JobFileImportOutcome outcome;
        QString text;
        QString caption;
    };
    const QString emptyTable = writeJobFile(noRow, "NoRow.TK1");
    const QString zero = m_folders.writeFile("tk1/Zero.TK1", QByteArray());
    const QString text = m_folders.writeFile("tk1/Text.TK1", "not a job file\r\n");
    QFile whole(writeJobFile({}, "Whole.TK1"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The first 3000 bytes of a valid job file, cut off mid-database.
    const QString cut = m_folders.writeFile("tk1/Cut.TK1", whole.readAll().left(3000));
    // A genuine Jet file with one catalogue byte changed: libmdb loops on it
    // for ever; the reader gives up at its time limit.
    QFile jet(QStringLiteral(TARNWICK_SOURCE_ROOT "/../shared/fixtures/jet/DateTestDatabase.mdb"));
    // An unopenable fixture leaves the array empty, and the damaged case is then not added.
    QByteArray looping = jet.open(QIODevice::ReadOnly) ? jet.readAll() : QByteArray();
    // Guarded so the write stays inside the array.
    if (looping.size() > 151201)
        looping[151201] = char(0xC8);
    const QString damagedJet = m_folders.writeFile("tk1/Damaged.TK1", looping);
    QList<Case> cases{
        {"no row", emptyTable, JobFileImportOutcome::NoData, "There is no data in this file:\r\n" + emptyTable,
         "NOTHING TO IMPORT"},
        {"empty file", zero, JobFileImportOutcome::NoData, "There is no data in this file:\r\n" + zero,
         "NOTHING TO IMPORT"},
        {"text file", text, JobFileImportOutcome::Unreadable,
         "This file could not be read as a job file:\r\n" + text, "FILE PROBLEM"},
        {"truncated file", cut, JobFileImportOutcome::Unreadable,
         "This file could not be read as a job file:\r\n" + cut, "FILE PROBLEM"},
        {"missing file", folder + "Gone.TK1", JobFileImportOutcome::Unreadable,
         "This file could not be read as a job file:\r\n" + folder + "Gone.TK1", "FILE PROBLEM"},
    };
    // With the fixture missing, the case becomes a failure only when TARNWICK_REQUIRE_FIXTURES is
    // 1; otherwise it is reported on stderr and left out.
    if (!looping.isEmpty())
        cases.append({"damaged Jet file", damagedJet, JobFileImportOutcome::Unreadable,
                      "This file could not be read as a job file:\r\n" + damagedJet, "FILE PROBLEM"});
    else if (qEnvironmentVariable("TARNWICK_REQUIRE_FIXTURES") == QLatin1String("1"))
        ADD_FAILURE() << "the Jet fixture is missing";
    else
        std::cerr << "SKIPPED LOUDLY: the Jet fixture is missing; no damaged Jet case\n";
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        prompter.boxes.clear();
        const JobFileImportResult r = import(k.path);
        EXPECT_EQ(r.outcome, k.outcome);
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.lastText(), k.text);
        EXPECT_EQ(prompter.lastCaption(), k.caption);
        EXPECT_EQ(snapshot(), jobs);
        EXPECT_EQ(laborSnapshot(), lines);
        // No progress window is left open after a rejected file.
        EXPECT_EQ(frmUpdating, nullptr);
    }
}

TEST_P(JobFileImportTest, AFailingLaborTallyStepRollsEverythingBack)
{
    const qint64 existing = scheduleJob("J-100", {{"Priority", 1}, {"Project Name", "Before"}});
    scheduleJob("J-1", {{"Priority", 2}});
    laborLine("J-100", "OLD");
    // The server store needs a trigger function; SQLite raises the abort inside the trigger body.
    if (server()) {
        c->execute("CREATE OR REPLACE FUNCTION refuse_labor() RETURNS trigger AS $$ BEGIN "
                   "RAISE EXCEPTION 'labor tally refused'; END $$ LANGUAGE plpgsql");
        c->execute("CREATE TRIGGER refuse_labor BEFORE INSERT ON LaborTally FOR EACH ROW "
                   "EXECUTE FUNCTION refuse_labor()");
    } else {
        c->execute("CREATE TRIGGER refuse_labor BEFORE INSERT ON LaborTally "
                   "BEGIN SELECT RAISE(ABORT, 'labor tally refused'); END");
    }
    // Snapshots are taken after the trigger exists and before any import, so they hold the state
    // both attempts must restore.
    const QStringList jobs = snapshot();
    const QStringList lines = laborSnapshot();
    const QString path = writeJobFile({});

    // Both the overwrite and the revision path reach the labor tally copy and must roll back.
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        prompter.boxes.clear();
        prompter.answers = {answer};
        const JobFileImportResult r = import(path);
        EXPECT_EQ(r.outcome, JobFileImportOutcome::Failed);
        // Two boxes: the existing-entry question, then the failure message naming the labor tally
        // step and the database's error text.
        ASSERT_EQ(prompter.boxes.size(), 2);
        EXPECT_EQ(prompter.lastCaption(), "IMPORT FAILED");
        EXPECT_TRUE(prompter.lastText().startsWith(
            "The job file could not be imported; the schedule was left unchanged.\r\n\r\nCopying the labor tally: "))
            << prompter.lastText().toStdString();
        EXPECT_TRUE(prompter.lastText().contains("labor tally refused")) << prompter.lastText().toStdString();
        // Rows, labor lines, progress window, internal-edit flag and override cursor are all back
        // as before.
        EXPECT_EQ(snapshot(), jobs);
        EXPECT_EQ(laborSnapshot(), lines);
        EXPECT_EQ(valueOf(existing, "Project Name").toString(), "Before");
        EXPECT_EQ(frmUpdating, nullptr);
        EXPECT_FALSE(internalEdit);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_P(JobFileImportTest, CommandAsksForTheFileInTheRememberedFolder)
{
    const QString path = writeJobFile({});
    const QString tk1 = m_folders.root() + "tk1/";
    IniStore ini(IniStore::keyFilePath(AppTitle));

    // A folder that is gone: the message, then the data folder.
    struct Missing {
        QString folder;
        bool network;
    };
    // A missing local folder and a network path; the network case adds the sentence about the
    // computer being on.
    for (const Missing &m : {Missing{m_folders.root() + "gone/", false}, Missing{"//nosuchhost/jobs/", true}}) {
        SCOPED_TRACE(m.folder.toStdString());
        ASSERT_TRUE(ini.writeString("Settings", "TarnwickFolderTK1", m.folder));
        ASSERT_TRUE(ini.save());
        prompter.boxes.clear();
        prompter.fileQuestions.clear();
        EXPECT_EQ(ImportJobFile(env).outcome, JobFileImportOutcome::NotRun);   // cancelled
        ASSERT_EQ(prompter.boxes.size(), 1);
        EXPECT_EQ(prompter.lastCaption(), "UNABLE TO LOCATE FOLDER");
        EXPECT_EQ(prompter.lastText(),
                  "The folder " + m.folder + " could not be found."
                      + (m.network ? "\r\n\r\nPlease make sure that the computer on the network is on and available."
                                   : "")
                      + "\r\nPlease re-assign.");
        ASSERT_EQ(prompter.fileQuestions.size(), 1);
        // After the message the file question opens in DataFolder.
        EXPECT_EQ(prompter.fileQuestions[0].folder, DataFolder);
        EXPECT_EQ(prompter.fileQuestions[0].kind, FileQuestionKind::OpenFile);
        EXPECT_TRUE(prompter.fileQuestions[0].filter.startsWith("TK1 Files|"));
        EXPECT_EQ(idsOf("J-100"), QList<qint64>{});
    }

    // The remembered folder; the chosen file imported; its folder kept.
    ASSERT_TRUE(ini.writeString("Settings", "TarnwickFolderTK1", tk1));
    ASSERT_TRUE(ini.save());
    prompter.boxes.clear();
    prompter.fileQuestions.clear();
    // The queued reply accepts the dialog with the job file's path.
    prompter.files = {{true, path}};
    const JobFileImportResult r = ImportJobFile(env);
    EXPECT_EQ(r.outcome, JobFileImportOutcome::Added) << r.error.toStdString();
    ASSERT_EQ(prompter.fileQuestions.size(), 1);
    // The question opens in the remembered folder.
    EXPECT_EQ(prompter.fileQuestions[0].folder, tk1);
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(idsOf("J-100").size(), 1);

    // Nothing while the schedule is suspended or not connected.
    prompter.fileQuestions.clear();
    suspended = true;
    EXPECT_EQ(ImportJobFile(env).outcome, JobFileImportOutcome::NotRun);
    suspended = false;
    env.connected = false;
    EXPECT_EQ(ImportJobFile(env).outcome, JobFileImportOutcome::NotRun);
    EXPECT_TRUE(prompter.fileQuestions.isEmpty());
}

// Every test runs once on the SQLite store and once on the PostgreSQL store; StoreName names each
// instance.
INSTANTIATE_TEST_SUITE_P(Stores, JobFileImportTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

} // namespace
