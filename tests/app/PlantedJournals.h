#pragma once
// What a shop user plants beside a schedule in the tests of the held SQLite
// layer: a hot rollback journal in SQLite's own format, the user's image of
// a schedule to fill it with, and a file handed to an account. Run as root.
#include "tests/app/SharedFolderShop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherAccounts.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>

namespace shop {

inline QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void Put32(QByteArray &b, int at, quint32 v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

inline QByteArray Be32(quint32 v)
{
    QByteArray b(4, '\0');
    Put32(b, 0, v);
    return b;
}

// A hot rollback journal in SQLite's own format whose pages are the image's:
// played back, it makes the database beside it the image. superJournal: the
// name of the super-journal it ends with, if any.
inline QByteArray HotJournalOf(const QByteArray &image, const QByteArray &superJournal = {})
{
    const int raw = (uchar(image[16]) << 8) | uchar(image[17]);
    const int pageSize = raw == 1 ? 65536 : raw;
    const quint32 pages = quint32(image.size() / pageSize);
    const quint32 nonce = 0x5eed1234;
    QByteArray j(512, '\0');
    static const uchar magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::memcpy(j.data(), magic, 8);
    Put32(j, 8, pages);   // records
    Put32(j, 12, nonce);  // checksum start
    Put32(j, 16, pages);  // the database's size before the transaction
    Put32(j, 20, 512);    // sector size: the header's length
    Put32(j, 24, quint32(pageSize));
    for (quint32 p = 1; p <= pages; ++p) {
        const QByteArray page = image.mid(qsizetype(p - 1) * pageSize, pageSize);
        quint32 sum = nonce;
        for (int i = pageSize - 200; i > 0; i -= 200)
            sum += uchar(page[i]);
        j += Be32(p) + page + Be32(sum);
    }
    if (!superJournal.isEmpty()) {
        quint32 sum = 0;
        for (const char c : superJournal)
            sum += quint32(c);
        j += Be32(quint32(0x40000000 / pageSize + 1)) + superJournal + Be32(quint32(superJournal.size()))
             + Be32(sum) + QByteArray(reinterpret_cast<const char *>(magic), 8);
    }
    return j;
}

// The shop user's image of a schedule: its copy (made in scratch, a folder
// with a trailing "/") with one job added.
inline QByteArray UsersImage(const QString &scratch, const QString &of, const QString &job = "USER1")
{
    const QString copy = scratch + "image.qsd";
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(of, copy));
    OpenSqlite(copy)->execute("INSERT INTO JobHeader (JobNumber) VALUES (?)", {job});
    return Bytes(copy);
}

inline QByteArray UsersImage(Shop &s, const QString &of, const QString &job = "USER1")
{
    return UsersImage(s.fx.folders.root(), of, job);
}

inline void Plant(const QString &at, const QByteArray &bytes, uid_t uid, gid_t gid, mode_t mode = 0644)
{
    QFile::remove(at);
    QFile f(at);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    Own(at, uid, gid, mode);
}

inline uid_t OwnerOf(const QString &path)
{
    struct stat st {};
    return ::lstat(Enc(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}


// The branch opening of the shop's data folder: what it answered, with its
// boxes and its log.
inline Shop::Outcome OpenBranch(Shop &s)
{
    LogCapture log;
    if (!QFile::exists(s.data + kCrewFileName))
        CreateCrewFile(s.data + kCrewFileName, "0101");
    s.list->execute("UPDATE Branches SET Folder = ?, Selected = 1", {s.data + kScheduleFileName});
    auto session = s.fx.session();
    EXPECT_EQ(session->OpenBranchList(), OpenBranchListResult::Opened);
    CurrentWarehouse = "0101";
    session->SelectWarehouse();
    Shop::Outcome out;
    const OpenWarehouseResult opened = session->OpenWarehouseDatabase();
    out.done = opened == OpenWarehouseResult::Opened;
    out.said = QStringLiteral("opening: %1\n").arg(int(opened));
    for (const auto &box : s.fx.prompter.boxes)
        out.said += box.text + "\n";
    session.reset();
    out.said += log.text();
    return out;
}

// RootsWrite: root's connection open on the file, then one row inserted.
enum class Road { Opening, Backup, RestoreFromBackup, Compaction, QuickCheck, RootsWrite };

inline const char *RoadName(Road r)
{
    switch (r) {
    case Road::Opening: return "the branch opening";
    case Road::Backup: return "the backup's copy";
    case Road::RestoreFromBackup: return "a restore from a Backup file";
    case Road::Compaction: return "compaction";
    case Road::QuickCheck: return "the file check";
    case Road::RootsWrite: return "root's write";
    }
    return "";
}

inline Shop::Outcome RunRoad(Shop &s, Road road)
{
    switch (road) {
    case Road::Opening: return OpenBranch(s);
    case Road::Backup: return s.run(Op::Backup);
    case Road::Compaction: return s.run(Op::Compaction);
    case Road::RestoreFromBackup: {
        LogCapture log;
        DatabaseCopyFailure f;
        Shop::Outcome out;
        out.done = CopyDatabaseFile(s.data + "Backup/20261216_job.qsd", s.data + "job.qsd",
                                    DatabaseCopyKind::OverSchedule, true, &f);
        out.said = f.reason + "\n" + log.text();
        return out;
    }
    case Road::QuickCheck: {
        LogCapture log;
        Shop::Outcome out;
        out.said = ScheduleFileProblem(s.data + "job.qsd");
        out.done = out.said.isEmpty();
        out.said += "\n" + log.text();
        return out;
    }
    case Road::RootsWrite: break;
    }
    return {};
}

// Tests that hand files to the shop user and drop to it: root only.
class RootWithShopUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        const auto found = NobodyAndUsers(&why);
        if (!found)
            GTEST_SKIP() << why.toStdString();
        a = *found;
    }
    OtherAccounts a{};
};

} // namespace shop
