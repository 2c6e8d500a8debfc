// The database files the program makes, and the sample program folder.
#include "common/ScheduleHelpers.h"
#include "common/SiteSettings.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/SampleProgramFolder.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/SchemaCatalogue.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "tests/support/Forked.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <memory>

#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the file read-only, so the checks cannot change the file under test.
std::unique_ptr<Connection> OpenFile(const QString &path)
{
    auto c = std::make_unique<Connection>();
    ConnectionSettings s;
    s.kind = StoreKind::Sqlite;
    s.filePath = path;
    s.readOnly = true;
    c->open(s);
    return c;
}

// Lists user tables in sqlite_master rowid order, skipping SQLite's own sqlite_ tables. Comparing
// the list against the catalogue therefore checks the order as well as the names.
QStringList TableNames(Connection &c)
{
    QStringList out;
    for (const auto &r : c.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                "ORDER BY rowid"))
        out << r.value(0).toString();
    return out;
}

QStringList CatalogueTableNames(SchemaStore s)
{
    QStringList out;
    for (const SchemaTable *t : SchemaTablesOf(s))
        out << t->nameIn(s);
    return out;
}

// Parses stored date text and formats it again, so comparisons do not depend on how the stored
// text was spelled. NULL or unparsable text gives an empty string.
QString DateText(const QVariant &v)
{
    double serial = 0;
    return v.isNull() || !StorageTextToDateSerial(v.toString(), serial) ? QString() : DateSerialToStorageText(serial);
}

} // namespace

TEST(ScheduleDatabase, ScheduleFileHoldsTablesAndTemplateVersions)
{
    TestFolders f;
    const QString path = f.dataFolder() + kScheduleFileName;
    CreateScheduleFile(path);
    auto c = OpenFile(path);
    EXPECT_EQ(TableNames(*c), CatalogueTableNames(ScheduleFileStore));
    const auto rows = c->rows("SELECT Version, VersionReSynch, ID FROM system");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toInt(), kScheduleTemplateVersion);
    EXPECT_EQ(rows[0][1].toInt(), kScheduleTemplateReSynch);
    EXPECT_EQ(rows[0][2].toInt(), 1);
    EXPECT_EQ(c->scalar("SELECT count(*) FROM JobHeader").toInt(), 0);
    // Pins the width of JobHeader, so a column added to or dropped from the template shows up
    // here.
    EXPECT_EQ(c->columnNames("JobHeader").size(), 197);
    // A file made by the program is at the current schema: nothing to upgrade.
    EXPECT_EQ(kScheduleTemplateVersion, kCurrentSchemaVersion);
}

TEST(ScheduleDatabase, CrewFileHasTheSixDefaultRows)
{
    TestFolders f;
    const QString path = f.dataFolder() + kCrewFileName;
    CreateCrewFile(path, "0042");
    auto c = OpenFile(path);
    EXPECT_EQ(TableNames(*c), QStringList({"Men", "System"}));
    const auto rows = c->rows("SELECT Warehouse, Area, Men, SortOrder FROM Men ORDER BY ID");
    const char *const areas[] = {"Branchline", "Nipple", "Welded Main", "Non Welded", "Hangers", "Welds"};
    ASSERT_EQ(rows.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i][0].toString(), "0042");
        EXPECT_EQ(rows[i][1].toString(), areas[i]);
        EXPECT_EQ(rows[i][2].toInt(), 1);
        // SortOrder runs from 1 to 6 in ID order, matching the order of the areas listed above.
        EXPECT_EQ(rows[i][3].toInt(), i + 1);
    }
    const auto sys = c->rows("SELECT CombineLineNipple, CombineWeldNonWeld, ID FROM System");
    ASSERT_EQ(sys.size(), 1);
    EXPECT_EQ(sys[0][0].toInt(), 0);
    EXPECT_EQ(sys[0][1].toInt(), 0);
}

TEST(ScheduleDatabase, BranchListAndTemplate)
{
    TestFolders f;
    // Both names go through the same checks because the two files share one layout.
    for (const QString &name : {kBranchListFileName, kBranchTemplateFileName}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = f.programFolder() + name;
        QDir().mkpath(f.programFolder());
        if (name == kBranchListFileName)
            CreateBranchList(path);
        else
            CreateBranchTemplate(path);
        auto c = OpenFile(path);
        EXPECT_EQ(TableNames(*c), QStringList({"Branches", "system"}));
        EXPECT_EQ(c->scalar("SELECT count(*) FROM Branches").toInt(), 0);
        const auto sys = c->rows("SELECT AdminVersion, FolderCopyTargetVersion FROM system");
        ASSERT_EQ(sys.size(), 1);
        EXPECT_EQ(sys[0][0].toInt(), 0);
        EXPECT_EQ(sys[0][1].toInt(), 0);
        for (const char *col : {"Warehouse", "Name", "Folder", "Selected", "SqlSvr", "SQLpassword", "Passcode",
                                "LastDateToday", "MissingInOtherTable", "DifferentLumarestName"})
            EXPECT_TRUE(c->columnExists("Branches", col)) << col;
    }
}

TEST(ScheduleDatabase, CreatorsNeverReplaceAFileAndLeaveNothingHalfMade)
{
    TestFolders f;
    const QString path = f.dataFolder() + kScheduleFileName;
    QFile::remove(path);
    // Puts foreign bytes at the target path, so every creator finds an existing file there.
    f.writeFile("data/" + kScheduleFileName, "someone else's file");
    // Each creator must throw and leave the foreign file's bytes as they were.
    for (auto create : {CreateScheduleFile, CreateBranchList, CreateBranchTemplate}) {
        EXPECT_THROW(create(path), DbError);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "someone else's file");
    }
    EXPECT_THROW(CreateCrewFile(path, "0001"), DbError);
    try {
        // A missing parent folder is reported with "does not exist" in the message.
        CreateScheduleFile(f.root() + "no/such/folder/job.qsd");
        ADD_FAILURE() << "made in a missing folder";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains("does not exist")) << e.message().toStdString();
    }
    EXPECT_THROW(CreateScheduleFile(QString()), DbError);
    // No temporary file is left beside the real one.
    EXPECT_EQ(QDir(f.dataFolder()).entryList(QDir::Files), QStringList({kScheduleFileName}));
}

TEST(SampleProgramFolder, WritesABranchWithJobsOverTwoWeeks)
{
    TestFolders f;
    const QString folder = f.root() + "sample";
    // 36 jobs are 3 a day over 10 weekdays (30), plus 6 without any dates.
    const SampleFolderSummary s = WriteSampleProgramFolder(folder, QDate(2021, 3, 3));  // a Wednesday
    EXPECT_EQ(s.jobCount, 36);
    EXPECT_EQ(s.branchListPath, folder + "/Locations.mdb");
    EXPECT_EQ(s.scheduleFilePath, folder + "/data/job.qsd");
    EXPECT_EQ(s.crewFilePath, folder + "/data/MenPerArea.mdb");
    // The site file lists every setting, with no rights password set.
    EXPECT_EQ(s.siteFilePath, folder + "/Site.ini");
    QFile site(s.siteFilePath);
    ASSERT_TRUE(site.open(QIODevice::ReadOnly | QIODevice::Text));
    EXPECT_EQ(QString::fromUtf8(site.readAll()), SiteSettingsTemplate());
    EXPECT_EQ(SiteSettings(s.siteFilePath).passwordHash(SitePassword::SysAdmin), "");

    auto branches = OpenFile(s.branchListPath);
    const auto b = branches->rows("SELECT Warehouse, Name, Folder, Selected, SqlSvr, SortOrder FROM Branches");
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(b[0][0].toString(), "0001");
    EXPECT_EQ(b[0][1].toString(), "Sample");
    EXPECT_EQ(b[0][2].toString(), s.scheduleFilePath);
    EXPECT_EQ(b[0][3].toInt(), 1);
    EXPECT_EQ(b[0][4].toInt(), 0);
    EXPECT_EQ(branches->scalar("SELECT AdminVersion FROM system").toInt(), 0);

    auto crew = OpenFile(s.crewFilePath);
    EXPECT_EQ(crew->scalar("SELECT count(*) FROM Men WHERE Warehouse = '0001' AND Men = 1").toInt(), 6);

    auto jobs = OpenFile(s.scheduleFilePath);
    EXPECT_EQ(jobs->scalar("SELECT Version FROM system").toInt(), kScheduleTemplateVersion);
    EXPECT_EQ(jobs->scalar("SELECT count(*) FROM JobHeader").toInt(), 36);
    // Three jobs a day, priorities 1, 2, 3, Monday to Friday of this week and next.
    const auto days = jobs->rows("SELECT PlannedDlvDate, PlannedDlvWeek, group_concat(Priority), count(*) "
                                 "FROM (SELECT * FROM JobHeader ORDER BY Priority) "
                                 "WHERE PlannedDlvDate IS NOT NULL GROUP BY PlannedDlvDate ORDER BY PlannedDlvDate");
    // Ten distinct delivery dates, one for each weekday across the two weeks.
    ASSERT_EQ(days.size(), 10);
    const QDate monday(2021, 3, 1);
    for (int i = 0; i < 10; ++i) {
        // i / 5 picks the week and i % 5 the weekday. For example, i = 7 gives 7 + 2 = 9 days
        // after Monday 1 March, which is Wednesday 10 March.
        const QDate day = monday.addDays((i / 5) * 7 + i % 5);
        EXPECT_EQ(DateText(days[i][0]), DateSerialToStorageText(DateSerialFromQDate(day)));
        // The week key is the Sunday closing that week: 7 March for the first five days and 14
        // March for the next five.
        EXPECT_EQ(DateText(days[i][1]), i < 5 ? "2021-03-07 00:00:00.000" : "2021-03-14 00:00:00.000");
        EXPECT_EQ(days[i][2].toString(), "1,2,3");
    }
    // Week keys of the ship dates follow the same rule.
    for (const auto &r : jobs->rows("SELECT ToBeShipped, ToBeShippedWeek FROM JobHeader WHERE ToBeShipped IS NOT NULL")) {
        double serial = 0;
        ASSERT_TRUE(StorageTextToDateSerial(r[0].toString(), serial));
        EXPECT_EQ(DateText(r[1]), DateSerialToStorageText(NextShipWeekdaySerial(serial)));
    }
    // The six undated jobs have all four date fields NULL, since 36 − 30 = 6.
    EXPECT_EQ(jobs->scalar("SELECT count(*) FROM JobHeader WHERE PlannedDlvDate IS NULL AND PlannedDlvWeek IS NULL "
                           "AND ToBeShipped IS NULL AND ToBeShippedWeek IS NULL")
                  .toInt(),
              6);
    EXPECT_EQ(jobs->scalar("SELECT count(DISTINCT JobID) FROM JobHeader").toInt(), 36);
    EXPECT_EQ(jobs->scalar("SELECT count(*) FROM JobHeader WHERE Warehouse = '0001' AND \"project name\" <> '' "
                           "AND LinePieces > 0 AND FabLine > 0 AND LineToDo = LinePieces AND SplitLevel = 0")
                  .toInt(),
              36);

    // A second run changes nothing.
    jobs.reset();
    // The connection was closed just above so that it is not open while the second run fails on
    // the existing folder.
    try {
        WriteSampleProgramFolder(folder, QDate(2021, 3, 3));
        ADD_FAILURE() << "written twice";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains("exists already")) << e.message().toStdString();
    }
    EXPECT_EQ(OpenFile(s.scheduleFilePath)->scalar("SELECT count(*) FROM JobHeader").toInt(), 36);

    // A folder that has a site file already is not written over.
    const QString other = f.root() + "other";
    f.writeFile(other + "/Site.ini", "[Passwords]\nAdmin=kept\n");
    EXPECT_THROW(WriteSampleProgramFolder(other, QDate(2021, 3, 3)), DbError);
    // The failed run wrote nothing beside the existing site file.
    EXPECT_EQ(QDir(other).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Site.ini"}));
    EXPECT_EQ(SiteSettings(other + "/Site.ini").passwordHash(SitePassword::Admin), "kept");
}

// A creation killed once its temporary was made leaves it for the next
// opening's clean-up; a new file gets the umask's mode, as the program's
// other new files do.
TEST(ScheduleDatabase, AKilledCreationsTemporaryIsCleanedAndNewFilesFollowTheUmask)
{
    TestFolders f;
    const QString path = f.dataFolder() + kScheduleFileName;
    QFile::remove(path);
    // Hidden entries are included so that a dot-named temporary is still found.
    auto temporaries = [&] {
        QStringList out;
        for (const QString &name : QDir(f.dataFolder()).entryList(QDir::Files | QDir::Hidden))
            if (name.contains(NewDatabaseTemporaryPrefix()))
                out << name;
        return out;
    };
    // Ended as a kill would end it, at SQLite's first open of the temporary.
    const ForkedResult killed = RunForked([&] {
        // Static because the replacement below is a captureless lambda turned into a plain
        // function pointer, so it can reach the real open only through a static.
        static sqlite3_syscall_ptr real = nullptr;
        sqlite3_vfs *unix = sqlite3_vfs_find("unix");
        real = unix->xGetSystemCall(unix, "open");
        // The unary + turns the lambda into a function pointer. Opening any path that contains the
        // marker ends the forked child with status 9 before the open happens. Every other path
        // goes to the real open.
        unix->xSetSystemCall(unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(+[](const char *p, int fl, int m) {
            if (std::strstr(p, "TarnwickNew"))
                ::_exit(9);
            return reinterpret_cast<int (*)(const char *, int, int)>(real)(p, fl, m);
        }));
        CreateScheduleFile(path);
        return QByteArray("made");
    });
    // The child never returned and exited with 9, so it stopped at the temporary's open and not
    // somewhere else.
    ASSERT_FALSE(killed.completed);
    ASSERT_TRUE(WIFEXITED(killed.status) && WEXITSTATUS(killed.status) == 9);
    // Exactly one temporary is left, and the real file was never made.
    ASSERT_EQ(temporaries().size(), 1);
    EXPECT_FALSE(QFile::exists(path));

    // The clean-up returns the number of temporaries it removed.
    EXPECT_EQ(RemoveStaleScheduleTemporaries(f.dataFolder(), kScheduleFileName), 1);
    EXPECT_TRUE(temporaries().isEmpty());

    // The expected mode is 0666 & ~mask: 002 gives 0664, 022 gives 0644, and 077 gives 0600.
    for (const mode_t mask : {mode_t(002), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        QFile::remove(path);
        const mode_t was = ::umask(mask);
        CreateScheduleFile(path);
        ::umask(was);
        // The umask is restored right after creation, so later files made by the test process are
        // not affected by it.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        // A creation that succeeds leaves no temporary behind.
        EXPECT_TRUE(temporaries().isEmpty());
    }
}
