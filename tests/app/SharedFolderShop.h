#pragma once
// One shop of shared folders for the tests of what a shop user can plant or
// swap there: shop/ holds the data folder (with Backup/) and the auto copy's
// target, private/ is root's alone, admin/ holds the backup the
// administrator restores; and the operations that reach those folders. Run
// as root, the shop user being nobody of group users.
#include "admin/AdminServices.h"
#include "admin/AutoCopy.h"
#include "app/AdminLog.h"
#include "app/ProgramEntry.h"
#include "app/UserSettings.h"
#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/db/Dataset.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OtherAccounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace shop {

inline const QByteArray kSecret = "root only: the payroll figures\n";

inline QByteArray Enc(const QString &path)
{
    return QFile::encodeName(path);
}

inline void Own(const QString &path, uid_t uid, gid_t gid, mode_t mode)
{
    ASSERT_EQ(::chown(Enc(path).constData(), uid, gid), 0) << path.toStdString();
    ASSERT_EQ(::chmod(Enc(path).constData(), mode), 0) << path.toStdString();
}

// A link made by an account: planted as root and handed to it.
inline void Link(const QString &at, const QString &to, uid_t maker)
{
    ASSERT_EQ(::symlink(Enc(to).constData(), Enc(at).constData()), 0) << at.toStdString();
    ASSERT_EQ(::lchown(Enc(at).constData(), maker, gid_t(-1)), 0) << at.toStdString();
}

inline void Schedule(const QString &path, const QString &tag, int jobs = 20)
{
    CreateScheduleFile(path);
    auto c = OpenSqlite(path);
    for (int i = 0; i < jobs; ++i)
        c->execute("INSERT INTO JobHeader (JobNumber) VALUES (?)", {tag + QString::number(i)});
}

inline QStringList Jobs(const QString &path)
{
    QStringList out;
    for (const QVariantList &r : OpenSqlite(path)->rows("SELECT JobNumber FROM JobHeader ORDER BY JobNumber"))
        out << r.value(0).toString();
    return out;
}

// Every entry under a folder: its kind, owner, group, mode and bytes (a
// link's text).
inline std::map<QString, QString> Snapshot(const QString &folder)
{
    std::map<QString, QString> out;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = folder + name;
        struct stat st {};
        ::lstat(Enc(path).constData(), &st);
        QString entry = QStringLiteral("%1:%2 %3 ").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode, 0, 8);
        if (S_ISLNK(st.st_mode))
            entry += QFileInfo(path).symLinkTarget();
        else if (S_ISREG(st.st_mode))
            entry += QString::fromLatin1(TestFolders::readFile(path).toHex());
        out[name] = entry;
    }
    return out;
}

// The branch list of one branch 0101 whose auto copy goes from data to
// target, open in branches.
inline void OpenAutoCopyList(WarehouseFixture &fx, const QString &data, const QString &target,
                             std::unique_ptr<Connection> &list, Dataset &branches)
{
    fx.makeList({{"0101", "North", ""}});
    list = OpenSqlite(fx.listPath());
    list->execute("UPDATE Branches SET ActiveCopy = 1, FolderCopySource = ?, FolderCopyTarget = ?", {data, target});
    branches.setConnection(list.get());
    branches.setSql("SELECT * FROM Branches ORDER BY SortOrder");
    branches.open();
}

enum class Op { Restore, Backup, SafetyCopy, Compaction, AutoCopy, AdminLog, ViewFile };

inline const char *OpName(Op op)
{
    switch (op) {
    case Op::Restore: return "restore";
    case Op::Backup: return "backup";
    case Op::SafetyCopy: return "the rebuild's safety copy";
    case Op::Compaction: return "compaction";
    case Op::AutoCopy: return "auto copy";
    case Op::AdminLog: return "Admin.log";
    case Op::ViewFile: return "the manager's view file";
    }
    return "";
}

// One shop: shop/ holds the data folder S (with Backup/) and the auto copy's
// target T, every folder of the kind under test; private/ is root's alone
// (a text file, a schedule, a database of one table), and admin/ holds the
// backup the administrator restores.
struct Shop {
    WarehouseFixture fx;
    OtherAccounts a;
    QString shop, data, target, secret, backup;
    std::unique_ptr<Connection> list;
    Dataset branches;

    Shop(const OtherAccounts &accounts, uid_t owner, mode_t mode) : a(accounts)
    {
        const QString root = fx.folders.root();
        ::chmod(Enc(root).constData(), 0755);
        shop = root + "shop/";
        data = shop + "data/";
        target = shop + "target/";
        secret = root + "private/";
        backup = root + "admin/backup.qsd";
        for (const QString &f : {data + "Backup", target, secret, root + "admin"})
            QDir().mkpath(f);
        for (const QString &f : {shop, data, data + "Backup/", target})
            Own(f, owner, a.usersGid, mode);
        Own(secret, 0, 0, 0700);
        fx.folders.writeFile(secret + "secret.txt", kSecret);
        Own(secret + "secret.txt", 0, 0, 0600);
        Schedule(secret + "job.qsd", "PRIVATE");
        Own(secret + "job.qsd", 0, 0, 0600);
        OpenSqlite(secret + "other.db")->execute("CREATE TABLE Figures (Amount REAL)");
        Own(secret + "other.db", 0, 0, 0600);
        Schedule(backup, "BACKUP");
        Schedule(data + "job.qsd", "LIVE");
        Own(data + "job.qsd", 0, a.usersGid, 0664);
        fx.folders.writeFile(data + "DefaultLayout.ini", "[Layout]\nShown=1\n");
        Own(data + "DefaultLayout.ini", 0, a.usersGid, 0664);

        OpenAutoCopyList(fx, data, target, list, branches);
        UsersOffWaitMs = 0;
    }

    struct Outcome {
        bool done = false;
        QString said;  // the failure, the box or the log
    };

    Outcome run(Op op)
    {
        LogCapture log;
        Outcome out;
        DatabaseCopyFailure f;
        QString error;
        switch (op) {
        case Op::Restore:
            out.done = CopyDatabaseFile(backup, data + "job.qsd", DatabaseCopyKind::OverSchedule, true, &f);
            out.said = f.reason;
            break;
        case Op::Backup:
            out.done = CopyDatabaseFile(data + "job.qsd", data + "Backup/20261216_job.qsd", DatabaseCopyKind::ToName,
                                        true, &f);
            out.said = f.reason;
            break;
        case Op::SafetyCopy:
            out.done = CopyDatabaseFile(data + "job.qsd", data + "job.Orig", DatabaseCopyKind::ToName, false, &f);
            out.said = f.reason;
            break;
        case Op::Compaction:
            out.done = CompactSqliteFileInPlace(data + "job.qsd", &error);
            out.said = error;
            break;
        case Op::AutoCopy: {
            AutoCopyHooks hooks;
            hooks.adsBranches = &branches;
            out.done = AutoCopyWarehouse("0101", hooks) == AutoCopyOutcome::Copied;
            break;
        }
        case Op::AdminLog:
            SysAdminRights = true;
            DataFolder = data;
            out.done = WriteAdminLog("Changed the sorting.");
            SysAdminRights = false;
            break;
        case Op::ViewFile:
            out.done = SaveViewToIni(data + "DefaultLayout.ini", DefaultUserSettings());
            out.said = fx.prompter.boxes.isEmpty() ? QString() : fx.prompter.lastText();
            break;
        }
        out.said += "\n" + log.text();
        return out;
    }
};

} // namespace shop
