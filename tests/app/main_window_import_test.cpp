// "Import TK1 file" in the main window on the sample program folder: the
// File menu item asks for the file, imports it with the branch's own crew
// sizes ("BranchLine" finds the crew table's "Branchline"), and the job list
// shows the imported job; a bad file changes nothing.
#include "app/MainFrm.h"
#include "app/MainFrmImport.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "app/MainFrmViews.h"
#include "app/UserSettings.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/JobFileImport.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QAction>
#include <QDir>

#include <gtest/gtest.h>

using namespace branches_test;

namespace {

class ImportWindowTest : public GridEditingWindowFixture {
protected:
    void SetUp() override
    {
        GridEditingWindowFixture::SetUp();
        InstallMenusWiring(DefaultMainWindowHooks());
        InstallImportWiring(DefaultMainWindowHooks());
    }
    TfrmMain &start()
    {
        UserSettings s;
        s.rights.AdminRights = true;
        s.user.CurrentUserName = QStringLiteral("Pat Lowry");
        s.options.UpdateCheck = false;
        EXPECT_TRUE(SaveUserSettings(RegistryKeyName, s, UserSettingsContext()));
        return startGridWindow({});
    }
    // A job file with the schedule columns only: crew 2 on the line area.
    QString writeJobFile(const QString &name, const QString &jobId, const QString &lastUpdated = QString())
    {
        const QString folder = folders.root() + "tk1/";
        QDir().mkpath(folder);
        const QString path = folder + name;
        Connection f;
        ConnectionSettings s;
        s.filePath = path;
        f.open(s);
        f.execute("CREATE TABLE System (Version INTEGER)");
        f.execute("INSERT INTO System (Version) VALUES (1051)");
        QStringList defs;
        for (const QString &n : ImportColumnNames(ScheduleImportColumns))
            defs << QString("\"%1\"").arg(n);
        f.execute(QString("CREATE TABLE JobHeader (%1)").arg(defs.join(", ")));
        f.execute("INSERT INTO JobHeader (JobID, JobNumber, MenLine, FabLine, Warehouse, LinePieces, LastUpdated) "
                  "VALUES (?, 'N-1', 2, 12.0, ?, 5, ?)",
                  {jobId, CurrentWarehouse, lastUpdated.isEmpty() ? QVariant() : QVariant(lastUpdated)});
        f.close();
        return path;
    }
    QAction *item() { return MenusOf(*window)->item(QStringLiteral("mnuFileImportTK1")); }
};

TEST_F(ImportWindowTest, MenuItemImportsTheChosenFileWithTheBranchCrews)
{
    start();
    ASSERT_TRUE(ImportOf(*window));
    ASSERT_TRUE(item());
    WarehouseSession &session = schedule().session;
    // The branch works its lines with four men.
    OpenSqlite(sample.crewFilePath)->execute("UPDATE Men SET Men = 4 WHERE Area = 'Branchline'");
    session.OpenMenPerAreaTable();
    Drain();
    ASSERT_EQ(session.GetMenForArea(QStringLiteral("BranchLine")), 4);
    const QString path = writeJobFile("Tower.TK1", "T-1");

    prompter.files = {{true, path}};
    item()->trigger();
    Drain();
    ASSERT_EQ(prompter.fileQuestions.size(), 1);
    EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();

    auto c = file();
    const QList<QVariantList> rows = c->rows("SELECT ID, MenLine, FabLine FROM JobHeader WHERE JobID = 'T-1'");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(1).toInt(), 4);
    EXPECT_DOUBLE_EQ(VarToFloatDef(rows[0].value(2)), 6.0);
    // The job list was reopened with the imported job current.
    EXPECT_EQ(list().value("ID").toLongLong(), rows[0].value(0).toLongLong());
    EXPECT_FALSE(window->InternalEdit);
}

TEST_F(ImportWindowTest, ABadFileShowsItsMessageAndChangesNothing)
{
    start();
    const QString text = folders.writeFile("tk1/Notes.tk1", "hello");
    const int before = file()->scalar("SELECT COUNT(*) FROM JobHeader").toInt();
    prompter.files = {{true, text}};
    item()->trigger();
    Drain();
    EXPECT_EQ(prompter.lastCaption(), "FILE PROBLEM");
    EXPECT_EQ(prompter.lastText(), "This file could not be read as a job file:\r\n" + text);
    EXPECT_EQ(file()->scalar("SELECT COUNT(*) FROM JobHeader").toInt(), before);

    // A cancelled dialog does nothing.
    prompter.boxes.clear();
    item()->trigger();
    Drain();
    EXPECT_TRUE(prompter.boxes.isEmpty());
    EXPECT_EQ(file()->scalar("SELECT COUNT(*) FROM JobHeader").toInt(), before);
}

// The imported job keeps the import's stamps (its red "Last updated by
// Lumarest" mark) when a saved view is restored right after: the reload the
// restore asks for finds nothing of the row left to post.
class ImportThenViewTest : public ImportWindowTest {
protected:
    void SetUp() override
    {
        ImportWindowTest::SetUp();
        InstallViewOptionsWiring(DefaultMainWindowHooks());
        InstallViewsWiring(DefaultMainWindowHooks());
    }
};

TEST_F(ImportThenViewTest, RestoringAViewAfterTheImportKeepsTheImportsStamps)
{
    start();
    TMainViews *views = ViewsOf(*window);
    ASSERT_TRUE(views);
    int loads = 0;
    window->SetMessageWork(WM_LOADSCHEDULE, [this, &loads](WindowMessage &m) {
        ++loads;
        schedule().LoadScheduleData(qint64(m.wParam));
    });
    views->btnSaveAClick();
    Drain();
    prompter.boxes.clear();

    prompter.files = {{true, writeJobFile("Quay.TK1", "Q-1", "2025-05-01 10:30:00.000")}};
    item()->trigger();
    Drain();
    ASSERT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
    // LastModifiedByLister | LastUpdated | LineToDo, as stored.
    auto stamps = [this] {
        QStringList out;
        for (const QVariantList &r :
             file()->rows("SELECT LastModifiedByLister, LastUpdated, LineToDo FROM JobHeader WHERE JobID = 'Q-1'")) {
            QStringList row;
            for (const QVariant &v : r)
                row << v.toString();
            out << row.join('|');
        }
        return out.join(", ").toStdString();
    };
    const std::string imported = stamps();
    EXPECT_EQ(imported, "1|2025-05-01 10:30:00.000|5");

    loads = 0;
    views->btnRestoreAClick();
    Drain();
    EXPECT_GE(loads, 1) << "the restore reloads the schedule";
    EXPECT_EQ(stamps(), imported);
    EXPECT_TRUE(schedule().Legend.lumarestUpdate) << "the red mark stays";
}

} // namespace
