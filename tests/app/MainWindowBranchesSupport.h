#pragma once
// A main window as the program makes it (branch part installed), started on a
// program folder written by the sample writer, with the update check off.
// MainWindowFixture is the start-up every main-window test shares; in
// MainWindowBranchesTest the job list's load is not part of it: a minimal load
// opens the job dataset, so that the side tables, which open only behind it,
// can open.
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmSchedule.h"
#include "app/ProgramEntry.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/SampleProgramFolder.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/MessageNumbers.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QApplication>
#include <QDate>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace branches_test {

// Runs every posted message that is due.
inline void Drain()
{
    for (int i = 0; i < 300; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (PendingPostedMessages() == 0)
            break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

inline QColor ButtonColor(QPushButton *b)
{
    const QImage img = b->grab().toImage();
    return img.pixelColor(img.width() / 2, 3);
}

// Globals reset and the branch part wired before each test; a test class
// wires further parts in its own SetUp after this one's.
class MainWindowFixture : public ::testing::Test {
protected:
    // The open file branch's schedule, and one stored value of a job in it.
    std::unique_ptr<Connection> file() { return OpenSqlite(DataFolder + ScheduleFileName); }
    QVariant stored(qint64 id, const QString &field)
    {
        auto c = file();
        const auto rows = c->rows("SELECT " + field + " FROM JobHeader WHERE ID=?", {id});
        return rows.isEmpty() ? QVariant(QStringLiteral("<no row>")) : rows.first().value(0);
    }
    void SetUp() override
    {
        ResetGlobals();
        InstallBranchWiring(DefaultMainWindowHooks());
    }
    void TearDown() override
    {
        window.reset();
        DefaultMainWindowHooks() = MainWindowHooks();
        Drain();
        ResetGlobals();
    }
    static void ResetGlobals()
    {
        SharedExe = false;
        TerminateRequested = false;
        SuppressErrorReports = false;
        ShutdownTick = 0;
        DataFolder.clear();
        ScheduleFileName = kScheduleFileName;
        IsSqlServer = false;
        CurrentWarehouse.clear();
        CurrentWarehouseName.clear();
        NoneWarehouseMode = false;
        DialogsForcedClosed = false;
    }

    // The window with the update check off and a phone number set; `prepare`
    // runs before it is shown and goes through its start-up chain.
    TfrmMain &startWindow(int width, int height, const std::function<void(TfrmMain &)> &prepare = {})
    {
        window = std::make_unique<TfrmMain>();
        TfrmMain &w = *window;
        w.QuitOnClose = false;
        w.Settings.options.UpdateCheck = false;
        w.Settings.user.CurrentUserPhone = QStringLiteral("555-0100");
        if (prepare)
            prepare(w);
        w.resize(width, height);
        w.show();
        Drain();
        return w;
    }

    TestFolders folders;
    RecordingPrompter prompter;
    SampleFolderSummary sample;
    std::unique_ptr<TfrmMain> window;
};

class MainWindowBranchesTest : public MainWindowFixture {
protected:
    void writeSample() { sample = WriteSampleProgramFolder(folders.programFolder(), QDate::currentDate()); }
    QString listPath() const { return folders.programFolder() + kBranchListFileName; }
    void addBranch(const BranchRow &row, int sortOrder)
    {
        auto c = OpenSqlite(listPath());
        InsertBranch(*c, row, sortOrder);
    }
    // The test server's database made a server schedule (c connected to it),
    // beside the sample program folder.
    void prepareServerSchedule(const PgTestDatabase &db, Connection &c)
    {
        c.open(PgConnectionSettings(db));
        CreateServerSchedule(c);
        writeSample();
    }
    // The server branch "0500" opened in a started window whose loads go to
    // the schedule; `fill` adds the jobs before the branch is clicked.
    TfrmMain &openServerBranch0500(const PgTestDatabase &db, Connection &c, bool admin,
                                   const std::function<void(TfrmMain &)> &fill)
    {
        prepareServerSchedule(db, c);
        addServerBranch(db, "0500", "Server", 2);
        TfrmMain &w = start();
        if (admin)
            w.Settings.rights.AdminRights = true;
        w.SetMessageWork(WM_LOADSCHEDULE,
                         [&w](WindowMessage &m) { ScheduleOf(w)->LoadScheduleData(qint64(m.wParam)); });
        fill(w);
        click("0500");
        return w;
    }
    // A branch whose schedule is the test server's database.
    void addServerBranch(const PgTestDatabase &db, const QString &code, const QString &name, int sortOrder)
    {
        addBranch({code, name, "", false, true, db.serverAddress(), db.databaseName(), db.user(), {}, {}, 0xE0E0FF}, sortOrder);
    }
    // A file branch's folder with its schedule and crew file; the schedule's path.
    QString makeFileBranch(const QString &code)
    {
        const QString folder = folders.root() + "branches/" + code + "/";
        QDir().mkpath(folder);
        CreateScheduleFile(folder + kScheduleFileName);
        CreateCrewFile(folder + kCrewFileName, code);
        return folder + kScheduleFileName;
    }
    QString selectedInList()
    {
        auto c = OpenSqlite(listPath());
        QStringList codes;
        for (const QVariantList &r : c->rows("SELECT Warehouse FROM Branches WHERE Selected <> 0 ORDER BY Warehouse"))
            codes << r.value(0).toString();
        return codes.join(',');
    }

    // The window, shown and through its start-up chain.
    TfrmMain &start(int width = 1200)
    {
        return startWindow(width, 500, [this](TfrmMain &w) {
            w.SetMessageWork(WM_LOADSCHEDULE, [this](WindowMessage &) {
                WarehouseSession &s = session();
                const SqlCondition where = s.WarehouseSqlWhere();
                s.adsSchedHeader->setSql("SELECT ID, JobID, Warehouse FROM JobHeader" + where.sql, where.values);
                s.adsSchedHeader->open();
                ++loads;
            });
        });
    }
    WarehouseSession &session() { return window->Branches->session; }
    QPushButton *shopButton(const QString &code)
    {
        return window->findChild<QPushButton *>("btnShop" + code);
    }
    QStringList shopCodes()
    {
        QStringList out;
        for (QPushButton *b : window->Branches->pnlShops->buttons())
            out << b->text();
        return out;
    }
    void click(const QString &code)
    {
        QPushButton *b = shopButton(code);
        ASSERT_NE(b, nullptr) << code.toStdString();
        ASSERT_TRUE(b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
        Drain();
    }
    // Nothing of the schedule is open.
    void expectNothingOpen()
    {
        WarehouseSession &s = session();
        EXPECT_FALSE(s.scheduleConnected());
        for (Dataset *d : {s.adsSchedHeader, s.adsSchedSystem, s.adsRecurring, s.adsDrivers, s.adsWarehouses,
                           s.adsMenPerArea, s.adsMenSystem})
            EXPECT_FALSE(d->isOpen()) << d->objectName().toStdString();
    }
    QString boxes() const
    {
        QStringList out;
        for (const PromptRequest &r : prompter.boxes)
            out << r.caption + ": " + r.text;
        return out.join(" | ");
    }

    int loads = 0;
};

// The program file: $TARNWICK_EXE, else the one the build made.
inline QString TarnwickExe()
{
    QString exe = qEnvironmentVariable("TARNWICK_EXE");
#ifdef TARNWICK_EXE
    if (exe.isEmpty())
        exe = QStringLiteral(TARNWICK_EXE);
#endif
    if (exe.isEmpty())
        exe = QCoreApplication::applicationDirPath() + "/../../app/tarnwick";
    return exe;
}

// The program run offscreen on its own temporary folders; killed at the end.
class ProgramRunFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(TarnwickExe()).isExecutable())
            GTEST_SKIP() << "the tarnwick program was not built: " << TarnwickExe().toStdString();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TARNWICK_PROGRAM_FOLDER", folders.programFolder());
        env.insert("XDG_CONFIG_HOME", folders.configFolder());
        env.insert("XDG_DATA_HOME", folders.root() + "datahome");
        env.insert("HOME", folders.root() + "home");
        process.setProcessEnvironment(env);
        process.setProgram(TarnwickExe());
    }
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    TestFolders folders;
    QProcess process;
};

} // namespace branches_test
