// The compaction of a schedule file, in place and checked, with the main
// window's flags put back on every way out, and the launcher of the
// administration windows.
#include "admin/AdminServices.h"
#include "admin/XLSschedPipeProdTransferFrm.h"
#include "common/MarkerFiles.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/SqliteInPlace.h"
#include "platform/BaseDialog.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/ProgressObserver.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

ino_t InodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(path.toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(CompactSqliteFile, ShrinksInPlaceAndKeepsTheData)
{
    TestFolders folders;
    const QString path = folders.dataFolder() + "job.qsd";
    CreateScheduleFile(path);
    {
        auto c = OpenSqlite(path);
        TransactionGuard tx(*c);
        for (int i = 0; i < 3000; ++i)
            c->execute("INSERT INTO Drivers (Initials, Drivers, Warehouse) VALUES (?, ?, '0101')",
                       {QString::number(i), QString(200, QLatin1Char('x'))});
        tx.commit();
        c->execute("DELETE FROM Drivers WHERE ID > 10");
    }
    const qint64 before = QFileInfo(path).size();
    const ino_t inode = InodeOf(path);
    auto other = OpenSqlite(path);   // another copy holds the file open
    QString error;
    ASSERT_TRUE(CompactSqliteFileInPlace(path, &error)) << error.toStdString();
    EXPECT_LT(QFileInfo(path).size(), before / 4);
    EXPECT_EQ(InodeOf(path), inode);
    EXPECT_EQ(other->scalar("SELECT COUNT(*) FROM Drivers").toInt(), 10);
    EXPECT_FALSE(QFileInfo::exists(folders.dataFolder() + "job.FIX"));
    // A small healthy file passes too.
    CreateScheduleFile(folders.dataFolder() + "small.qsd");
    EXPECT_TRUE(CompactSqliteFileInPlace(folders.dataFolder() + "small.qsd", &error)) << error.toStdString();
}

TEST(CompactSqliteFile, DamagedOrMissingFileAnswersFalseUnchanged)
{
    TestFolders folders;
    const QString path = folders.writeFile(folders.dataFolder() + "job.qsd", QByteArray(10000, 'q'));
    QString error;
    EXPECT_FALSE(CompactSqliteFileInPlace(path, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Bytes(path), QByteArray(10000, 'q'));
    EXPECT_FALSE(QFileInfo::exists(folders.dataFolder() + "job.FIX"));
    EXPECT_FALSE(CompactSqliteFileInPlace(folders.dataFolder() + "none.qsd", &error));

    // A database whose pages are damaged fails the check of the copy.
    const QString hurt = folders.dataFolder() + "hurt.qsd";
    CreateScheduleFile(hurt);
    {
        auto c = OpenSqlite(hurt);
        for (int i = 0; i < 400; ++i)
            c->execute("INSERT INTO Drivers (Initials, Drivers) VALUES (?, ?)", {QString::number(i), QString(300, 'y')});
    }
    QByteArray bytes = Bytes(hurt);
    for (int i = 4096 * 3; i < 4096 * 3 + 600 && i < bytes.size(); ++i)
        bytes[i] = char(0xA5);
    {
        QFile f(hurt);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    EXPECT_FALSE(CompactSqliteFileInPlace(hurt, &error));
    EXPECT_EQ(Bytes(hurt), bytes);
}

TEST(CompactScheduleFile, ClosesTheOpenScheduleAndCompactsIt)
{
    WarehouseFixture f;
    const QString file = f.makeFileBranch("0101");
    f.makeList({{"0101", "North", file, true}});
    auto s = f.session();
    ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
    ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    UsersOffWaitMs = 0;
    EXPECT_TRUE(CompactScheduleFile(*s, true));
    EXPECT_FALSE(s->scheduleConnected());
    EXPECT_FALSE(s->ForcedDatabaseClose);
    EXPECT_FALSE(QFileInfo::exists(DataFolder + "Force.Off"));
    // Opens again afterwards.
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    // On the server there is nothing to do.
    IsSqlServer = true;
    EXPECT_TRUE(CompactScheduleFile(*s, false));
    IsSqlServer = false;
}

namespace {

// An open file branch whose schedule holds many deleted rows, compacted
// with hooks that record what the window would see.
class CompactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsersOffWaitMs = 0;
        SuppressErrorReports = false;
        path = f.makeFileBranch("0101");
        {
            auto c = OpenSqlite(path);
            TransactionGuard tx(*c);
            for (int i = 0; i < 3000; ++i)
                c->execute("INSERT INTO Drivers (Initials, Drivers, Warehouse) VALUES (?, ?, '0101')",
                           {QString::number(i), QString(200, QLatin1Char('x'))});
            tx.commit();
            c->execute("DELETE FROM Drivers WHERE ID > 10");
        }
        f.makeList({{"0101", "North", path, true}});
        s = f.session();
        ASSERT_EQ(s->OpenBranchList(), OpenBranchListResult::Opened);
        ASSERT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
        fix = folderOf(path) + "job.FIX";

        hooks.progressOwner = &owner;
        hooks.BulkUpdate = &bulkUpdate;
        hooks.jobListDisplay = [this](bool suspend) { displayCalls << (suspend ? "suspend" : "resume"); };
        hooks.idleWork = [this](bool on) { idleCalls << (on ? "on" : "off"); };
    }
    void TearDown() override
    {
        IsSqlServer = false;
        SuppressErrorReports = false;
    }
    static QString folderOf(const QString &file) { return QFileInfo(file).absolutePath() + '/'; }
    int drivers() { return VarToIntDef(OpenSqlite(path)->scalar("SELECT COUNT(*) FROM Drivers")); }
    // What the write-back saw of the window's state while the file was closed.
    struct During {
        bool bulkUpdate = false, suppressed = false, forceOff = false, connected = true;
        QStringList display, idle;
        QString progress;   // caption | status
    };
    During capture()
    {
        During d;
        d.bulkUpdate = bulkUpdate;
        d.suppressed = SuppressErrorReports;
        d.forceOff = QFileInfo::exists(folderOf(path) + "Force.Off");
        d.connected = s->scheduleConnected();
        d.display = displayCalls;
        d.idle = idleCalls;
        if (frmUpdating && frmUpdating->isVisible())
            d.progress = frmUpdating->lblCaption->text() + " | " + frmUpdating->lblStatus->text();
        return d;
    }
    // The window's state is back as it was before the compaction.
    void expectRestored()
    {
        EXPECT_FALSE(bulkUpdate);
        EXPECT_FALSE(SuppressErrorReports);
        EXPECT_EQ(displayCalls, QStringList({"suspend", "resume"}));
        EXPECT_EQ(idleCalls, QStringList({"off", "on"}));
        EXPECT_FALSE(QFileInfo::exists(folderOf(path) + "Force.Off"));
        EXPECT_FALSE(s->ForcedDatabaseClose);
        EXPECT_FALSE(s->scheduleConnected());
        EXPECT_FALSE(UsersOffRequested);
        EXPECT_EQ(frmUpdating, nullptr);
    }

    WarehouseFixture f;
    QWidget owner;
    QString path, fix;
    std::unique_ptr<WarehouseSession> s;
    ScheduleMaintenanceHooks hooks;
    bool bulkUpdate = false;
    QStringList displayCalls, idleCalls;
};

} // namespace

TEST_F(CompactionTest, ShrinksTheFileInPlaceWithTheWindowQuietAndPutsEverythingBack)
{
    const qint64 before = QFileInfo(path).size();
    const ino_t inode = InodeOf(path);
    During during;
    hooks.writeBack = [&](const QString &live, const QString &source, quint32 counter, QString *error,
                          bool *committed) {
        during = capture();
        return WriteBackSqliteInPlace(live, source, error, committed, true, counter);
    };
    owner.show();
    ProgressObserver seen;
    seen.arm();
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    // The status was painted before the long compaction began.
    EXPECT_TRUE(seen.statuses.contains("Job file compacting . .|")) << seen.statuses.join(", ").toStdString();
    EXPECT_TRUE(during.bulkUpdate);
    EXPECT_TRUE(during.suppressed);
    EXPECT_TRUE(during.forceOff);
    EXPECT_FALSE(during.connected);
    EXPECT_EQ(during.display, QStringList({"suspend"}));
    EXPECT_EQ(during.idle, QStringList({"off"}));
    expectRestored();
    EXPECT_LT(QFileInfo(path).size(), before / 4);
    EXPECT_EQ(InodeOf(path), inode);
    EXPECT_EQ(drivers(), 10);
    EXPECT_FALSE(QFileInfo::exists(fix));
    EXPECT_EQ(during.progress, "Repairing | Job file compacting . .");
    EXPECT_TRUE(f.prompter.boxes.isEmpty());

    // Without suspend no Force.Off is written.
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    displayCalls.clear();
    idleCalls.clear();
    EXPECT_TRUE(CompactScheduleFile(*s, false, hooks));
    EXPECT_FALSE(during.forceOff);
    expectRestored();
}

TEST_F(CompactionTest, AWriteBackThatRollsBackAnswersFalseQuietlyAndLeavesTheFileAsItWas)
{
    // A leftover copy of an earlier run goes first.
    f.folders.writeFile(fix, "left over");
    const QByteArray bytes = Bytes(path);
    hooks.writeBack = [](const QString &, const QString &, quint32, QString *error, bool *committed) {
        *committed = false;
        *error = "database is locked";
        return false;
    };
    EXPECT_FALSE(CompactScheduleFile(*s, true, hooks));
    expectRestored();
    EXPECT_EQ(Bytes(path), bytes);
    EXPECT_EQ(drivers(), 10);
    EXPECT_FALSE(QFileInfo::exists(fix));
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
}

TEST_F(CompactionTest, AFileFailingItsCheckAfterTheWriteBackKeepsTheCopyAndSaysSo)
{
    hooks.writeBack = [](const QString &live, const QString &source, quint32 counter, QString *error,
                         bool *committed) {
        WriteBackSqliteInPlace(live, source, error, committed, true, counter);
        *error = "Integrity check failed: injected";
        return false;
    };
    EXPECT_FALSE(CompactScheduleFile(*s, true, hooks));
    expectRestored();
    ASSERT_TRUE(QFileInfo::exists(fix));
    EXPECT_TRUE(SqliteFileIntegrityOk(fix));
    EXPECT_EQ(VarToIntDef(OpenSqlite(fix)->scalar("SELECT COUNT(*) FROM Drivers")), 10);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    const PromptRequest &box = f.prompter.boxes.first();
    EXPECT_EQ(box.kind, PromptKind::TimedMessageBox);
    EXPECT_EQ(box.caption, "Repair Incomplete");
    EXPECT_EQ(box.text, "The file: " + path + "\r\ncould not be copied from\r\n" + fix
                            + "\r\n\r\nPlease exit the program and try to complete this manually");

    // Nothing else of the compaction is left beside it, and the next
    // opening of the branch keeps the copy.
    const QStringList beside = QDir(folderOf(path)).entryList({"Tarnwick*"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(beside.isEmpty()) << beside.join(", ").toStdString();
    EXPECT_EQ(s->OpenWarehouseDatabase(), OpenWarehouseResult::Opened);
    EXPECT_TRUE(QFileInfo::exists(fix));
    // The next compaction starts from a fresh copy.
    hooks.writeBack = {};
    displayCalls.clear();
    idleCalls.clear();
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    EXPECT_FALSE(QFileInfo::exists(fix));
}

TEST_F(CompactionTest, AnErrorOnTheWayPutsEverythingBack)
{
    hooks.writeBack = [](const QString &, const QString &, quint32, QString *, bool *) -> bool {
        throw std::runtime_error("out of disk");
    };
    EXPECT_FALSE(CompactScheduleFile(*s, true, hooks));
    expectRestored();
    EXPECT_EQ(drivers(), 10);
    EXPECT_FALSE(QFileInfo::exists(fix));
}

TEST_F(CompactionTest, OnTheServerAnswersTrueAtOnceTouchingNothing)
{
    IsSqlServer = true;
    bool wrote = false;
    hooks.writeBack = [&](const QString &, const QString &, quint32, QString *, bool *) { return wrote = true; };
    EXPECT_TRUE(CompactScheduleFile(*s, true, hooks));
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(s->scheduleConnected());
    EXPECT_TRUE(displayCalls.isEmpty());
    EXPECT_TRUE(idleCalls.isEmpty());
    EXPECT_FALSE(bulkUpdate);
    EXPECT_FALSE(QFileInfo::exists(folderOf(path) + "Force.Off"));
    EXPECT_EQ(frmUpdating, nullptr);
}

TEST(AdminWindows, BranchesAndWarehousesOpenTheirWindows)
{
    const std::pair<AdminWindow, const char *> windows[] = {{AdminWindow::Branches, "Database selection"},
                                                            {AdminWindow::Warehouses, "SQL Warehouse values"}};
    for (const auto &[w, caption] : windows) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            const auto open = TBaseDialog::openDialogs();
            seen = open.size() == 1 && open.first()->captionText() == caption;
            for (TBaseDialog *d : open)
                d->setModalResult(mrCancel);
        });
        // Closed in any way, they end with OK.
        EXPECT_EQ(ShowAdminWindow(w, nullptr), mrOk);
        EXPECT_TRUE(seen) << caption;
    }
}

TEST(AdminWindows, TransferWindowRegistersAndCloses)
{
    for (AdminWindow w : {AdminWindow::XlsTransfer}) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            const auto open = TBaseDialog::openDialogs();
            seen = open.size() == 1 && open.first()->captionText() == XlsTransferTexts::Caption;
            for (TBaseDialog *d : open)
                d->setModalResult(mrCancel);
        });
        EXPECT_EQ(ShowAdminWindow(w, nullptr), mrCancel);
        EXPECT_TRUE(seen);
    }
}

TEST(ManagedBranch, TheBranchListsSelectedRowIsTheManagersChoice)
{
    WarehouseFixture f;
    f.makeList({{"0001", "North", "/shop/north/job.qsd"},
                {"0002", "South", "", true},
                {"0003", "East", "/shop/east/job.qsd"}});
    auto list = OpenSqlite(f.listPath());
    // A selected row without a folder: its code, no folder.
    ManagedBranch b = ManagedBranchFromList(*list);
    EXPECT_EQ(b.warehouse, "0002");
    EXPECT_EQ(b.folder, "");
    // The folder part of the schedule's path, with a trailing "/".
    list->execute("UPDATE Branches SET Selected = CASE WHEN Warehouse = '0003' THEN 1 ELSE 0 END");
    b = ManagedBranchFromList(*list);
    EXPECT_EQ(b.warehouse, "0003");
    EXPECT_EQ(b.folder, "/shop/east/");
    // No row selected, or no list: no choice.
    list->execute("UPDATE Branches SET Selected = 0");
    b = ManagedBranchFromList(*list);
    EXPECT_TRUE(b.warehouse.isEmpty() && b.folder.isEmpty());
    Connection closed;
    b = ManagedBranchFromList(closed);
    EXPECT_TRUE(b.warehouse.isEmpty() && b.folder.isEmpty());

    // The window's stand-in closes; the list's choice is read afterwards.
    list->execute("UPDATE Branches SET Selected = 1 WHERE Warehouse = '0001'");
    QTimer::singleShot(0, [] {
        for (TBaseDialog *d : TBaseDialog::openDialogs())
            d->setModalResult(mrCancel);
    });
    b = ShowBranchesForManager(nullptr, *list);
    EXPECT_EQ(b.warehouse, "0001");
    EXPECT_EQ(b.folder, "/shop/north/");
}
