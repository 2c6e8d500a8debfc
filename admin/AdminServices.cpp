#include "admin/AdminServices.h"

#include "admin/AutoCopyLocations.h"
#include "admin/BackupFrm.h"
#include "admin/BranchesFrm.h"
#include "admin/BranchUpdateFrm.h"
#include "admin/DriversFrm.h"
#include "admin/FolderChangeFrm.h"
#include "admin/SQLImportFrm.h"
#include "admin/UserFrm.h"
#include "admin/UsersFrm.h"
#include "admin/XLSschedPipeProdTransferFrm.h"
#include "admin/WarehousesFrm.h"

#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/UpdateProgress.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/HourGlass.h"
#include "datastore/SqliteInPlace.h"
#include "datastore/WarehouseSession.h"
#include "platform/BaseDialog.h"
#include "platform/FlagScope.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCompaction, "tarnwick.compaction")

namespace {

const QString CRLF = QStringLiteral("\r\n");

bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

QString CompactionCopyPath(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".FIX");
}

namespace {

std::function<void(const QString &)> &CompactionSeam()
{
    static std::function<void(const QString &)> seam;
    return seam;
}

} // namespace

void SetCompactionSeam(std::function<void(const QString &resolvedFile)> seam)
{
    CompactionSeam() = std::move(seam);
}

bool CompactSqliteFileInPlace(const QString &path, QString *error, bool *fixKept, const SqliteWriteBack &writeBack,
                              QString *keptPath)
{
    if (fixKept)
        *fixKept = false;
    if (keptPath)
        keptPath->clear();
    // The schedule's name is resolved once, by the rule for links; every
    // step after takes the file at the resolved name without following one.
    const TrustedPath resolved = ResolveTrustedPath(path);
    if (!resolved.ok()) {
        LogUntrustedLink(resolved, QStringLiteral("compaction of ") + path);
        return Fail(error, resolved.error);
    }
    const QString file = resolved.path;
    struct stat live {};
    if (resolved.missing || ::lstat(QFile::encodeName(file).constData(), &live) != 0 || !S_ISREG(live.st_mode))
        return Fail(error, QStringLiteral("The file ") + path + QStringLiteral(" does not exist."));
    const QString fix = CompactionCopyPath(file);
    QFile::remove(fix);
    // The working copy is named for this process: what a killed compaction
    // leaves is never taken for a kept copy, and the next compaction or
    // opening of the branch removes it.
    const QString folder = QFileInfo(file).absolutePath();
    RemoveStaleTemporaries(folder, CompactionTemporaryPrefix());
    // Made here and used through its descriptor, never taken by its name
    // alone: whoever may write the folder may swap a name in it.
    struct Work {
        QString path;
        int fd = -1;
        bool keep = false;
        ~Work()
        {
            if (!keep && NameHoldsFile(path, fd)) {
                QFile::remove(path);
                QFile::remove(path + QStringLiteral("-journal"));
            }
            if (fd >= 0)
                ::close(fd);
        }
    } work;
    work.fd = CreateOwnedTemporary(folder, CompactionTemporaryPrefix(), &work.path);
    if (work.fd < 0)
        return Fail(error, QStringLiteral("Could not create a file in ") + folder + QStringLiteral(": ")
                               + QString::fromLocal8Bit(std::strerror(errno)));
    auto swapped = [&] {
        if (NameHoldsFile(work.path, work.fd))
            return false;
        work.keep = true;  // left for the clean-up of stale temporaries
        return !Fail(error, QStringLiteral("The temporary file ") + work.path
                                + QStringLiteral(" was replaced by another account."));
    };

    // The counter is read before the copy is taken, through the connection
    // that takes it: the write-back writes nothing when another copy
    // committed since, so no edit made meanwhile is lost.
    quint32 counter = 0;
    SqliteFileIdentity copied;
    if (!VacuumSqliteFileInto(file, work.path, error, &counter, &copied))
        return false;
    if (!SqliteFileIntegrityOk(work.path, error, true) || swapped())
        return false;
    // The copy kept under the FIX name opens for the accounts the file does;
    // owner and mode of the file the copy was read from.
    {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && SqliteFileIdentity{st.st_dev, st.st_ino} == copied) {
            if (::fchown(work.fd, st.st_uid, st.st_gid) != 0)
                (void)::fchown(work.fd, uid_t(-1), st.st_gid);
            ::fchmod(work.fd, st.st_mode & 0777);
        }
        if (fd >= 0)
            ::close(fd);
    }
    SqliteFileIdentity own;
    if (!FileIdentityOf(work.fd, &own))
        return Fail(error, QStringLiteral("The temporary file ") + work.path + QStringLiteral(" could not be read."));
    if (CompactionSeam())
        CompactionSeam()(file);
    bool committed = false;
    const bool ok = writeBack ? writeBack(file, work.path, counter, error, &committed)
                              : WriteBackSqliteInPlace(file, work.path, error, &committed, true, counter, nullptr,
                                                       NoFollowSource | NoFollowLive, copied, own);
    // A file changed and then failing its check: the checked copy is all
    // there is to complete the repair by hand, kept under the FIX name, or,
    // when that name cannot be had, under one the clean-up of temporaries
    // never takes.
    if (!ok && committed && NameHoldsFile(work.path, work.fd)) {
        work.keep = true;
        auto renameTo = [&](const QString &name) {
            return ::rename(QFile::encodeName(work.path).constData(), QFile::encodeName(name).constData()) == 0;
        };
        QString kept = fix;
        if (!renameTo(kept)) {
            kept = fix + QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
            if (!renameTo(kept))
                kept = work.path;
        }
        if (fixKept)
            *fixKept = true;
        if (keptPath)
            *keptPath = kept;
    }
    return ok;
}

bool CompactScheduleFile(WarehouseSession &session, bool suspend, const ScheduleMaintenanceHooks &hooks)
{
    if (IsSqlServer)
        return true;
    HourGlass hourglass;
    SuppressErrorReportsGuard quiet;
    // Everything set here is put back on every way out, in reverse order.
    struct Display {
        const ScheduleMaintenanceHooks &hooks;
        explicit Display(const ScheduleMaintenanceHooks &h) : hooks(h)
        {
            if (hooks.jobListDisplay)
                hooks.jobListDisplay(true);
        }
        ~Display()
        {
            if (hooks.jobListDisplay)
                hooks.jobListDisplay(false);
        }
    } display(hooks);
    struct Idle {
        const ScheduleMaintenanceHooks &hooks;
        explicit Idle(const ScheduleMaintenanceHooks &h) : hooks(h)
        {
            if (hooks.idleWork)
                hooks.idleWork(false);
        }
        ~Idle()
        {
            if (hooks.idleWork)
                hooks.idleWork(true);
        }
    } idle(hooks);
    struct Progress {
        explicit Progress(QWidget *owner) { ShowProgress(owner, QStringLiteral("Repairing")); }
        ~Progress()
        {
            SetProgressStatus(QString());
            CloseProgress();
        }
    } progress(hooks.progressOwner);
    FlagScope bulk(hooks.BulkUpdate, true);

    const QString folder = DataFolder;
    const QString file = ScheduleFileName;
    const QString path = folder + file;
    const QString fix = CompactionCopyPath(path);
    struct UsersOff {
        bool asked;
        QString folder;
        ~UsersOff()
        {
            if (asked)
                RequestUsersOff(false, folder);
        }
    } usersOff{suspend, folder};

    bool ok = false;
    bool fixKept = false;
    QString kept = fix;
    QString error;
    try {
        session.ForcedDatabaseClose = true;
        session.CloseJobDatabase(folder, file);
        if (Connection *c = session.aconTarnwick())
            c->close();
        // Only where the rule for links lets the folder lead.
        if (ResolveTrustedFolder(fix).ok())
            QFile::remove(fix);
        if (suspend)
            RequestUsersOff(true, folder);
        SetProgressStatus(QStringLiteral("Job file compacting . ."));
        // The compaction is one long step: the status is painted first.
        ProgressPump(true);
        ok = CompactSqliteFileInPlace(path, &error, &fixKept, hooks.writeBack, &kept);
    } catch (const std::exception &e) {
        ok = false;
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        ok = false;
        error = QStringLiteral("unknown error");
    }
    if (!ok)
        qCWarning(lcCompaction).noquote() << "compaction of" << path << "failed:" << error;
    if (fixKept) {
        const bool wasVisible = ProgressVisible();
        SetProgressVisible(false);
        AppTimedMessageBox(QStringLiteral("The file: ") + path + CRLF + QStringLiteral("could not be copied from") + CRLF
                               + kept + CRLF + CRLF
                               + QStringLiteral("Please exit the program and try to complete this manually"),
                           QStringLiteral("Repair Incomplete"), MB_OK | MB_ICONWARNING);
        if (wasVisible)
            SetProgressVisible(true);
    }
    return ok;
}

QString AdminWindowCaption(AdminWindow window)
{
    switch (window) {
    case AdminWindow::Branches: return QStringLiteral("Database selection");
    case AdminWindow::AutoCopy: return QStringLiteral("Auto Copy");
    case AdminWindow::XlsTransfer: return QStringLiteral("Export to XLS");
    case AdminWindow::BranchUpdate: return QStringLiteral("Branch Locations update");
    case AdminWindow::Drivers: return QStringLiteral("Drivers database");
    case AdminWindow::SqlImport: return QStringLiteral("SQL Import");
    case AdminWindow::FolderChange: return QStringLiteral("Change Bundling Folder names where .JOB files are located");
    case AdminWindow::Warehouses: return QStringLiteral("Warehouses");
    case AdminWindow::User: return QStringLiteral("User details");
    case AdminWindow::Users: return QStringLiteral("Users");
    case AdminWindow::Backup: return QStringLiteral("Backup");
    }
    return QString();
}

int ShowAdminWindow(AdminWindow window, QWidget *caller)
{
    switch (window) {
    case AdminWindow::SqlImport: {
        TfrmSQLimport frm(caller);
        return frm.exec();
    }
    case AdminWindow::Backup: {
        TfrmBackup frm(caller);
        return frm.exec();
    }
    case AdminWindow::AutoCopy: {
        TfrmAutoCopyLocations frm(caller, TheAutoCopyWindowSetup());
        return frm.exec();
    }
    case AdminWindow::Users: {
        TfrmUsers frm(caller, TheUsersWindowSetup());
        return frm.exec();
    }
    case AdminWindow::User: {
        TfrmUser frm(caller, TheUserWindowSetup());
        const int result = frm.exec();
        TheUserWindowSetup().details = frm.details();
        return result;
    }
    case AdminWindow::Drivers: {
        TfrmDrivers frm(caller, TheDriversWindowSetup());
        return frm.exec();
    }
    case AdminWindow::Branches:
        return ShowBranchesWindow(caller);
    case AdminWindow::Warehouses: {
        TfrmWarehouses frm(caller, TheWarehousesWindowSetup());
        return frm.exec();
    }
    case AdminWindow::FolderChange: {
        TfrmFolderChange frm(caller, TheFolderChangeWindowSetup());
        return frm.exec();
    }
    case AdminWindow::BranchUpdate: {
        TfrmBranchUpdate frm(caller);
        return frm.exec();
    }
    case AdminWindow::XlsTransfer: {
        TfrmXLSschedPipeProdTransfer frm(caller, TheXlsTransferWindowSetup());
        return frm.exec();
    }
    }
    // Every window has its case above; a value outside them is a programming error.
    qWarning() << "unhandled administration window" << int(window);
    return mrCancel;
}

ManagedBranch ManagedBranchFromList(Connection &branchList)
{
    ManagedBranch out;
    if (!branchList.isOpen())
        return out;
    try {
        const QList<QVariantList> rows =
            branchList.rows(QStringLiteral("SELECT Folder, Warehouse FROM Branches WHERE Selected <> 0 ORDER BY ID"));
        if (rows.isEmpty())
            return out;
        const QString folder = rows.first().value(0).toString().trimmed();
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        out.folder = slash < 0 ? QString() : folder.left(slash + 1);
        out.warehouse = rows.first().value(1).toString().trimmed();
    } catch (const DbError &) {
        return ManagedBranch();
    }
    return out;
}

ManagedBranch ShowBranchesForManager(QWidget *caller, Connection &branchList)
{
    BranchesWindowSetup setup = CurrentBranchesWindowSetup();
    if (!setup.aconLocations)
        setup.aconLocations = &branchList;
    TfrmBranches frm(caller, setup);
    frm.ManagerMode = true;
    frm.exec();
    return ManagedBranch{frm.ManagedDatabaseFolder, frm.ManagedWarehouse};
}
