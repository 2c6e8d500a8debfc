// The server window opened by Options > "SQL Import" over the main window on
// a file branch, against the real server: an export that rewrites the open
// branch's own file (its rows come back under new IDs) has the main window
// open the branch again when the server window closes, so that the next
// entry lands; an export into another branch's file leaves the main window
// as it was.
#include "admin/SQLImportFrm.h"
#include "app/MainFrmMenus.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/BaseDialog.h"
#include "platform/HeaderStrip.h"
#include "platform/IniStore.h"
#include "tests/app/EditRoadsSupport.h"
#include "tests/app/MainWindowGridEditingSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace branches_test;
using namespace edit_roads;

namespace {

class SqlImportFromMainWindowTest : public GridEditingWindowFixture {
protected:
    PgTestDatabase db;
    Connection server;
    QByteArray oldPgPass = qgetenv("PGPASSFILE");
    QString warehouse;   // the sample branch's

    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallEditFollowUpWiring();
        // The password of the command is the menus' tests' business.
        SqlImportUnlocked = true;
    }
    void TearDown() override
    {
        GridEditingWindowFixture::TearDown();
        LinesNipplesCombined = false;
        SqlImportUnlocked = false;
        if (oldPgPass.isNull())
            qunsetenv("PGPASSFILE");
        else
            qputenv("PGPASSFILE", oldPgPass);
    }
    // The server schedule, the window's login to it, and the sample program
    // folder with a second file branch "0777" beside the sample's.
    void prepare()
    {
        server.open(PgConnectionSettings(db));
        CreateServerSchedule(server);
        qputenv("PGPASSFILE", (folders.root() + "pgpass").toUtf8());
        IniStore ini = IniStore::forKey("BrennvikSQL");
        ini.writeString("Settings", "SQLTKServer", db.serverAddress());
        ini.writeString("Settings", "SQLTKDatabase", db.databaseName());
        ini.writeString("Settings", "SQLTKUser", db.user());
        ini.save();
        sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate());
        sampleWritten = true;
        QDir().mkpath(folders.root() + "other");
        otherFile = folders.root() + "other/" + kScheduleFileName;
        CreateScheduleFile(otherFile);
        auto list = OpenSqlite(sample.branchListPath);
        InsertBranch(*list, {"0777", "Other", otherFile}, 2);
    }
    TfrmMain &start()
    {
        TfrmMain &w = startGridWindow([](TfrmMain &m) {
            m.Settings.rights.AdminRights = true;
            m.Settings.rights.SysAdminRights = true;
        });
        w.resize(1024, 768);
        Drain();
        return w;
    }
    RoadJobs load()
    {
        auto c = file();
        warehouse = c->scalar("SELECT Warehouse FROM JobHeader").toString();
        RoadJobs j = WriteRoadJobs(*c, warehouse, std::floor(Today()) + 1);
        schedule().LoadScheduleData(j.E);
        Drain();
        return j;
    }
    // Runs Options > "SQL Import"; drive works the window once it is up and
    // logged on, then the window is closed by its close image.
    void runSqlImport(const std::function<void(TfrmSQLimport &)> &drive)
    {
        bool driven = false;
        std::function<void()> find = [&] {
            TfrmSQLimport *frm = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *f = qobject_cast<TfrmSQLimport *>(w); f && f->isVisible())
                    frm = f;
            if (!frm) {
                QTimer::singleShot(10, find);
                return;
            }
            driven = true;
            QTest::mouseClick(frm->btnOpen, Qt::LeftButton);
            EXPECT_TRUE(frm->connected()) << prompter.lastText().toStdString();
            if (frm->connected())
                drive(*frm);
            QTest::mouseClick(frm->closeImage(), Qt::LeftButton);
        };
        QTimer::singleShot(0, find);
        MenusOf(*window)->item("mnuOptionsSQLImport")->trigger();
        Drain();
        EXPECT_TRUE(driven);
    }
    // Picks the branch of the code in the window's list, as the user does.
    static void chooseBranch(TfrmSQLimport &frm, const QString &code)
    {
        const int at = frm.cboBranchDisplay->findText(code, Qt::MatchStartsWith);
        ASSERT_GE(at, 0) << code.toStdString();
        frm.cboBranchDisplay->setCurrentIndex(at);
    }
    // The IDs the main window lists, and those the file holds.
    QList<qint64> listedIds()
    {
        QList<qint64> ids;
        for (int r = 0; r < list().recordCount(); ++r)
            ids << list().value(r, "ID").toLongLong();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    QList<qint64> fileIds()
    {
        QList<qint64> ids;
        for (const QVariantList &r : file()->rows("SELECT ID FROM JobHeader ORDER BY ID"))
            ids << r.value(0).toLongLong();
        return ids;
    }
    QString otherFile;
};

} // namespace

TEST_F(SqlImportFromMainWindowTest, ASynchIntoTheOpenBranchsFileReopensItAndTheNextEntryLands)
{
    TARNWICK_REQUIRE_PG(db);
    prepare();
    start();
    const RoadJobs j = load();
    const QList<qint64> before = listedIds();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(std::all_of(before.begin(), before.end(), [&](qint64 id) { return id <= j.wholeT; }));

    runSqlImport([&](TfrmSQLimport &frm) {
        chooseBranch(frm, warehouse);
        EXPECT_EQ(QFileInfo(frm.edtSQLTarnwickMDB->text()), QFileInfo(DataFolder + ScheduleFileName));
        QTest::mouseClick(frm.btnAddToSql, Qt::LeftButton);
        EXPECT_EQ(prompter.lastCaption(), "Jobs Imported");
        EXPECT_TRUE(prompter.lastText().endsWith("Total added to SQL Server data: 9"))
            << prompter.lastText().toStdString();
        // The synch: nothing more to import, then "Clear first?" Yes.
        prompter.answers = {IDOK, IDYES};
        QTest::mouseClick(frm.btnSynchSQLMDB, Qt::LeftButton);
        EXPECT_EQ(prompter.lastText(), "Added 9 entries to Job.Qsd");
    });
    // The file's rows came back under new IDs, and the list shows them.
    const QList<qint64> ids = fileIds();
    ASSERT_EQ(ids.size(), 9);
    EXPECT_GT(ids.first(), j.wholeT);
    const QList<qint64> listed = listedIds();
    EXPECT_EQ(listed.size(), before.size());
    for (qint64 id : listed)
        EXPECT_TRUE(ids.contains(id)) << id;

    // An entry on J-E's row, confirmed with Return: stored, no box.
    const qint64 e = file()->scalar("SELECT ID FROM JobHeader WHERE JobID = 'J-E'").toLongLong();
    const qsizetype boxes = prompter.boxes.size();
    GridDriver g(schedule());
    ASSERT_TRUE(g.type(e, g.column("colFabCntLine"), "20"));
    QTest::keyClick(g.tv().activeEditor()->widget(), Qt::Key_Return);
    Drain();
    editing().PostPendingJobEdit();
    Drain();
    EXPECT_EQ(stored(e, "FabCntLine").toInt(), 20);
    EXPECT_EQ(prompter.boxes.size(), boxes) << prompter.lastText().toStdString();
}

TEST_F(SqlImportFromMainWindowTest, AnExportIntoAnotherBranchsFileLeavesTheMainWindowAlone)
{
    TARNWICK_REQUIRE_PG(db);
    prepare();
    server.execute("INSERT INTO JobHeader (Warehouse, \"project name\", JobID, Priority) VALUES ('0777', 'Other', "
                   "'J-O', 3)");
    start();
    const RoadJobs j = load();
    const QList<qint64> before = listedIds();
    ASSERT_FALSE(before.isEmpty());

    runSqlImport([&](TfrmSQLimport &frm) {
        chooseBranch(frm, "0777");
        EXPECT_EQ(frm.edtSQLTarnwickMDB->text(), otherFile);
        prompter.answers = {IDYES};
        QTest::mouseClick(frm.btnAddToMDB, Qt::LeftButton);
        EXPECT_EQ(prompter.lastText(), "Added 1 entries to Job.Qsd");
        // Another copy's change to the open branch's file meanwhile: only a
        // reopen would show it.
        file()->execute("UPDATE JobHeader SET \"project name\" = 'Changed elsewhere' WHERE ID = ?", {j.E});
    });
    EXPECT_EQ(OpenSqlite(otherFile)->scalar("SELECT JobID FROM JobHeader").toString(), "J-O");
    EXPECT_EQ(listedIds(), before);
    ASSERT_TRUE(list().locateId(j.E));
    EXPECT_EQ(list().value("project name").toString(), QStringLiteral("Job %1").arg(j.E));
}
