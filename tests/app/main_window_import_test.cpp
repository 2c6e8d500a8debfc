// "Import TK1 file" in the main window on the sample program folder: the
// File menu item asks for the file, imports it with the branch's own crew
// sizes ("BranchLine" finds the crew table's "Branchline"), and the job list
// shows the imported job; a bad file changes nothing.
#include "app/MainFrm.h"
#include "app/MainFrmImport.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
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
    QString writeJobFile(const QString &name, const QString &jobId)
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
        f.execute("INSERT INTO JobHeader (JobID, JobNumber, MenLine, FabLine, Warehouse) VALUES (?, 'N-1', 2, 12.0, ?)",
                  {jobId, CurrentWarehouse});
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

} // namespace
