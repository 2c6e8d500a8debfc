// Opening the branch list: creation from the template, the in-place merge of a
// newer template, the fixed correction, and the server password rules.
#include "datastore/BranchList.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/Forked.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

void SetAdminVersion(const QString &path, int admin, int target)
{
    auto c = OpenSqlite(path);
    c->execute("UPDATE system SET AdminVersion = ?, FolderCopyTargetVersion = ?", {admin, target});
}

QVariant BranchValue(Connection &c, const QString &code, const QString &column)
{
    const auto rows = c.rows(QStringLiteral("SELECT %1 FROM Branches WHERE Warehouse = ?").arg(column), {code});
    return rows.isEmpty() ? QVariant(QStringLiteral("<no row>")) : rows.first().value(0);
}

} // namespace

TEST(BranchList, MissingListAndTemplateEndsTheProgram)
{
    WarehouseFixture f;
    auto s = f.session();
    EXPECT_EQ(s->OpenBranchList(), OpenBranchListResult::Terminate);
    EXPECT_TRUE(s->Terminating);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastText(), "Missing file " + f.listPath());
    EXPECT_EQ(f.prompter.lastCaption(), "Can not continue");
    EXPECT_FALSE(QFileInfo::exists(f.listPath()));
    // Nothing opens once the program is ending.
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Terminating);
}

TEST(BranchList, MissingListIsMadeFromTheTemplate)
{
    WarehouseFixture f;
    CreateBranchTemplate(f.templatePath());
    InsertBranch(*OpenSqlite(f.templatePath()), {"0101", "North", "", true}, 1);
    auto s = f.session();
    EXPECT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    EXPECT_TRUE(QFileInfo::exists(f.listPath()));
    EXPECT_FALSE(QFileInfo::exists(f.templatePath()));
    EXPECT_EQ(s->adsBranches->recordCount(), 1);
    EXPECT_FALSE(s->BranchListReplaced);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
}

// The template is copied only when it is a regular file: a FIFO at its
// name is refused without waiting on it (bounded in a child), and no list
// nor temporary is made.
TEST(BranchList, AFifoForATemplateIsNotWaitedOn)
{
    WarehouseFixture f;
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.templatePath()).constData(), 0666), 0);
    const ForkedResult r = RunForked([&] {
        auto s = f.session();
        const OpenBranchListResult result = s->OpenBranchList();
        return QByteArray::number(int(result)) + "|" + f.prompter.lastCaption().toUtf8();
    });
    ASSERT_FALSE(r.timedOut) << "the branch list's copy waited on a FIFO";
    ASSERT_TRUE(r.completed) << r.status;
    EXPECT_EQ(r.answer, QByteArray::number(int(OpenBranchListResult::CloseWindow)) + "|Problem creating Branches table");
    EXPECT_EQ(QDir(f.folders.programFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                  | QDir::NoDotAndDotDot),
              QStringList{kBranchTemplateFileName});
}

TEST(BranchList, UnopenableListEndsTheProgram)
{
    WarehouseFixture f;
    f.folders.writeFile(f.listPath(), QByteArray(4096, 'x'));
    auto s = f.session();
    EXPECT_EQ(s->OpenBranchList(), OpenBranchListResult::Terminate);
    ASSERT_FALSE(f.prompter.boxes.isEmpty());
    EXPECT_EQ(f.prompter.lastCaption(), "Problem opening file");
    EXPECT_TRUE(f.prompter.lastText().startsWith("The " + f.listPath() + " file could not be opened.\r\n\r\n"));
}

TEST(BranchList, ContBranchIsCorrected)
{
    WarehouseFixture f;
    f.makeList({{"CONT", "Old name"}, {"0101", "North"}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    EXPECT_EQ(BranchValue(s->aconLocations, "NNA", "Name").toString(), "Vuzav Uvuviver Ivorevu");
    EXPECT_EQ(BranchValue(s->aconLocations, "CONT", "Name").toString(), "<no row>");
}

// The merge table: template rows with and without an installed match,
// installed rows the template lacks, the carried columns, BadFolder, and the
// versions; all written into the open file in place.
TEST(BranchList, NewerTemplateIsMergedInPlace)
{
    WarehouseFixture f;
    const QString existing = f.makeFileBranch("0101");
    f.makeList({});
    {
        auto c = OpenSqlite(f.listPath());
        InsertBranch(*c, {"0101", "North local", existing, true, false, "", "", "", "", "", 0x123456}, 1);
        InsertBranch(*c, {"0202", "South local", f.folders.root() + "gone/job.qsd", false}, 2);
        InsertBranch(*c, {"0909", "Only local", "", false}, 3);
        c->execute("UPDATE Branches SET SynchWithSQL = 1, ReportMultWhse = 1, CopyComment = 'kept', "
                   "FolderCopyTarget = '/copies/' WHERE Warehouse = '0101'");
    }
    SetAdminVersion(f.listPath(), 3, 2);
    CreateBranchTemplate(f.templatePath());
    {
        auto t = OpenSqlite(f.templatePath());
        InsertBranch(*t, {"0101", "North", "", false, false, "", "", "", "", "", 0}, 1);   // empty folder: takes local
        InsertBranch(*t, {"0202", "South", "", false}, 2);
        InsertBranch(*t, {"0303", "New branch", "/dist/job.qsd", false, true, "srv", "db", "usr", "secret"}, 3);
    }
    SetAdminVersion(f.templatePath(), 4, 2);

    // Another copy holds the list open: it must see the merged rows.
    auto other = OpenSqlite(f.listPath());
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    EXPECT_TRUE(s->BranchListReplaced);
    EXPECT_EQ(s->LocationsAdminVersion, 4);
    EXPECT_FALSE(QFileInfo::exists(f.templatePath()));

    Connection &c = *other;
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM Branches").toInt(), 3);
    EXPECT_EQ(BranchValue(c, "0909", "Name").toString(), "<no row>");   // not in the template
    // Matched row: distributed name, local folder, selection and local columns.
    EXPECT_EQ(BranchValue(c, "0101", "Name").toString(), "North");
    EXPECT_EQ(BranchValue(c, "0101", "Folder").toString(), existing);
    EXPECT_EQ(BranchValue(c, "0101", "BadFolder").toInt(), 0);
    EXPECT_EQ(BranchValue(c, "0101", "Selected").toInt(), 1);
    EXPECT_EQ(BranchValue(c, "0101", "MainColor").toInt(), 0x123456);
    EXPECT_EQ(BranchValue(c, "0101", "SynchWithSQL").toInt(), 1);
    EXPECT_EQ(BranchValue(c, "0101", "ReportMultWhse").toInt(), 1);
    EXPECT_EQ(BranchValue(c, "0101", "CopyComment").toString(), "kept");
    EXPECT_EQ(BranchValue(c, "0101", "FolderCopyTarget").toString(), "/copies/");
    // A local folder that no longer exists is marked.
    EXPECT_EQ(BranchValue(c, "0202", "BadFolder").toInt(), 1);
    // A row without a local match stays as distributed, but without its password.
    EXPECT_EQ(BranchValue(c, "0303", "Folder").toString(), "/dist/job.qsd");
    EXPECT_EQ(BranchValue(c, "0303", "SQLServer").toString(), "srv");
    EXPECT_TRUE(BranchValue(c, "0303", "SQLPassword").isNull());
    EXPECT_EQ(c.scalar("SELECT AdminVersion FROM system").toInt(), 4);
}

TEST(BranchList, SameOrOlderTemplateIsDeletedUnmerged)
{
    WarehouseFixture f;
    f.makeList({{"0101", "Local"}});
    SetAdminVersion(f.listPath(), 5, 0);
    CreateBranchTemplate(f.templatePath());
    InsertBranch(*OpenSqlite(f.templatePath()), {"0202", "Other"}, 1);
    SetAdminVersion(f.templatePath(), 5, 0);
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    EXPECT_FALSE(s->BranchListReplaced);
    EXPECT_FALSE(QFileInfo::exists(f.templatePath()));
    EXPECT_EQ(BranchValue(s->aconLocations, "0101", "Name").toString(), "Local");
    EXPECT_EQ(s->aconLocations.scalar("SELECT COUNT(*) FROM Branches").toInt(), 1);
}

// An older list lacks some columns: the merge carries what it has and the list
// gains the template's columns.
TEST(BranchList, OlderListWithoutSomeColumns)
{
    WarehouseFixture f;
    {
        auto c = OpenSqlite(f.listPath());
        c->execute("CREATE TABLE Branches (ID INTEGER PRIMARY KEY AUTOINCREMENT, Warehouse TEXT, Name TEXT, "
                   "Folder TEXT, Selected BOOLEAN, MainColor INTEGER, SortOrder INTEGER, SqlSvr BOOLEAN)");
        c->execute("CREATE TABLE system (AdminVersion INTEGER)");
        c->execute("INSERT INTO system (AdminVersion) VALUES (1)");
        c->execute("INSERT INTO Branches (Warehouse, Name, Folder, Selected, MainColor, SortOrder, SqlSvr) "
                   "VALUES ('0101', 'Old', '', 1, 255, 1, 0)");
    }
    CreateBranchTemplate(f.templatePath());
    {
        auto t = OpenSqlite(f.templatePath());
        InsertBranch(*t, {"0101", "New"}, 1);
        t->execute("UPDATE Branches SET CopyComment = 'dist', SynchWithSQL = 1");
    }
    SetAdminVersion(f.templatePath(), 2, 1);
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    Connection &c = s->aconLocations;
    EXPECT_TRUE(c.columnExists("Branches", "CopyComment"));
    EXPECT_TRUE(c.columnExists("system", "FolderCopyTargetVersion"));
    EXPECT_EQ(BranchValue(c, "0101", "Name").toString(), "New");
    EXPECT_EQ(BranchValue(c, "0101", "MainColor").toInt(), 255);
    EXPECT_EQ(BranchValue(c, "0101", "Selected").toInt(), 1);
    // Columns the old list lacked keep the distributed values.
    EXPECT_EQ(BranchValue(c, "0101", "CopyComment").toString(), "dist");
    EXPECT_EQ(BranchValue(c, "0101", "SynchWithSQL").toInt(), 1);
    EXPECT_EQ(ReadBranchListVersions(c).adminVersion, 2);
    EXPECT_EQ(ReadBranchListVersions(c).folderCopyTargetVersion, 1);
}

TEST(BranchList, CopyTargetKeptOnlyWhenTheListsTargetVersionIsCurrent)
{
    WarehouseFixture f;
    f.makeList({{"0101", "Local"}});
    OpenSqlite(f.listPath())->execute("UPDATE Branches SET FolderCopyTarget = '/mine/'");
    SetAdminVersion(f.listPath(), 1, 1);
    CreateBranchTemplate(f.templatePath());
    InsertBranch(*OpenSqlite(f.templatePath()), {"0101", "Dist"}, 1);
    OpenSqlite(f.templatePath())->execute("UPDATE Branches SET FolderCopyTarget = '/dist/'");
    SetAdminVersion(f.templatePath(), 2, 2);
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    EXPECT_EQ(BranchValue(s->aconLocations, "0101", "FolderCopyTarget").toString(), "/dist/");
}

TEST(BranchList, OwnServerBranchKeepsItsSettingsButNoPassword)
{
    WarehouseFixture f;
    f.folders.writeFile(f.folders.programFolder() + "Site.ini", "[Database]\nOwnServerFragments=FIRMSQL, HQDB\n");
    f.makeList({});
    InsertBranch(*OpenSqlite(f.listPath()),
                 {"0101", "Local", "", true, true, "firmsql01:5433", "sched", "app", "pw-local"}, 1);
    InsertBranch(*OpenSqlite(f.listPath()), {"0202", "Other", "", false, true, "elsewhere", "db2", "u2", "pw2"}, 2);
    SetAdminVersion(f.listPath(), 1, 0);
    CreateBranchTemplate(f.templatePath());
    InsertBranch(*OpenSqlite(f.templatePath()), {"0101", "Dist", "", false, false, "dist", "distdb", "distuser"}, 1);
    InsertBranch(*OpenSqlite(f.templatePath()), {"0202", "Dist2", "", false, false, "d2", "d2db", "d2user"}, 2);
    SetAdminVersion(f.templatePath(), 2, 0);
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    Connection &c = s->aconLocations;
    EXPECT_EQ(BranchValue(c, "0101", "SqlSvr").toInt(), 1);
    EXPECT_EQ(BranchValue(c, "0101", "SQLServer").toString(), "firmsql01:5433");
    EXPECT_EQ(BranchValue(c, "0101", "SQLDatabase").toString(), "sched");
    EXPECT_TRUE(BranchValue(c, "0101", "SQLPassword").isNull());
    EXPECT_EQ(BranchValue(c, "0202", "SQLServer").toString(), "d2");
    EXPECT_TRUE(BranchValue(c, "0202", "SQLPassword").isNull());
}

TEST(BranchList, PasswordFileLookup)
{
    TestFolders folders;
    const QString path = folders.writeFile("pgpass", "# comment\n"
                                                     "dbhost:5432:sched:app:pw\n"
                                                     "*:*:any\\:db:*:pw2\n"
                                                     "localhost:6000:*:tester:pw3\n");
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray old = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", path.toUtf8());
    EXPECT_TRUE(PgPassHasEntry("dbhost", 0, "sched", "app"));
    EXPECT_FALSE(PgPassHasEntry("dbhost", 0, "sched", "other"));
    EXPECT_FALSE(PgPassHasEntry("dbhost", 5433, "sched", "app"));
    EXPECT_TRUE(PgPassHasEntry("x", 1, "any:db", "u"));
    EXPECT_TRUE(PgPassHasEntry("/run/pg", 6000, "whatever", "tester"));   // a socket is "localhost"
    EXPECT_EQ(ServerPasswordFor("", "dbhost", 0, "sched", "app"), QString());
    EXPECT_EQ(ServerPasswordFor("given", "dbhost", 0, "sched", "app"), "given");
    // A file others may read is ignored, as libpq ignores it.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    EXPECT_FALSE(PgPassHasEntry("dbhost", 0, "sched", "app"));
    qputenv("PGPASSFILE", old);
    if (old.isNull())
        qunsetenv("PGPASSFILE");

    QString host;
    int port = -1;
    ParseServerAddress(" db.example:5433 ", host, port);
    EXPECT_EQ(host, "db.example");
    EXPECT_EQ(port, 5433);
    ParseServerAddress("/run/postgresql", host, port);
    EXPECT_EQ(host, "/run/postgresql");
    EXPECT_EQ(port, 0);
}

// A password cleared from the list leaves no copy in the file's free space,
// also where this SQLite build does not turn secure delete on by itself.
TEST(BranchList, ClearedPasswordBytesLeaveTheFile)
{
    WarehouseFixture f;
    // The shorter row is written over the end of the old one: a long password
    // behind short values is not all covered by it.
    const QString password =
        QStringLiteral("Kx7-cleared-server-password-Qm2-Vb8-long-enough-to-outlast-the-row-written-over-it-Tz4");
    f.makeList({{"0101", "N", "", true, true, "h", "d", "u", password}, {"0202", "South", "", false, false}});
    auto readFile = [&] {
        QFile file(f.listPath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    // Any piece of it left in the file.
    auto piecesLeft = [&] {
        const QByteArray bytes = readFile();
        const QByteArray pw = password.toUtf8();
        QStringList left;
        for (qsizetype i = 0; i + 8 <= pw.size(); i += 4)
            if (bytes.contains(pw.mid(i, 8)))
                left << QString::fromUtf8(pw.mid(i, 8));
        return left;
    };
    ASSERT_TRUE(readFile().contains(password.toUtf8()));
    {
        auto c = OpenSqlite(f.listPath());
        c->execute("PRAGMA secure_delete=OFF");  // as on a build without it by default
        const qint64 id = c->scalar("SELECT ID FROM Branches WHERE Warehouse = '0101'").toLongLong();
        ClearBranchPassword(*c, id);
        EXPECT_TRUE(BranchValue(*c, "0101", "SQLPassword").isNull());
        EXPECT_EQ(BranchValue(*c, "0101", "SQLServer").toString(), "h");
    }
    const QStringList left = piecesLeft();
    EXPECT_TRUE(left.isEmpty()) << "left in the file: " << left.join(", ").toStdString();
}

// The date basis is marked changed by an opening of the list, except while a
// rebuild of the schedule file has not been committed.
TEST(BranchList, DateBasisLeftAloneWhileARebuildIsIncomplete)
{
    for (const bool incomplete : {false, true}) {
        WarehouseFixture f;
        f.makeList({{"0101", "North"}});
        auto s = f.session();
        s->RebuildIncomplete = incomplete;
        s->DateBasisChanged = false;
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        EXPECT_EQ(s->DateBasisChanged, !incomplete) << "incomplete " << incomplete;
    }
}
