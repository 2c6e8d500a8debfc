// The compaction of a schedule file, in place and checked, and the
// administration windows that are not built yet.
#include "admin/AdminServices.h"
#include "common/MarkerFiles.h"
#include "platform/BaseDialog.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <QFile>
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

TEST(AdminWindows, StubWindowRegistersAndCloses)
{
    for (AdminWindow w : {AdminWindow::Branches, AdminWindow::Warehouses, AdminWindow::BranchUpdate}) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            const auto open = TBaseDialog::openDialogs();
            seen = open.size() == 1 && open.first()->captionText() == AdminWindowCaption(w);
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
