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

namespace {

// "<name>.FIX" for a name: its extension replaced.
QString FixName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.left(dot)) + QStringLiteral(".FIX");
}

} // namespace

bool CompactSqliteFileInPlace(const QString &path, QString *error, bool *fixKept, const SqliteWriteBack &writeBack,
                              QString *keptPath)
{
    if (fixKept)
        *fixKept = false;
    if (keptPath)
        keptPath->clear();
    // The schedule's name is walked once, by the rule for links; every step
    // after works in the folder that walk holds: the working copy, its
    // VACUUM INTO, the write-back, the FIX copy and the clean-up.
    const TrustedPath resolved = ResolveTrustedPath(path);
    if (!resolved.ok()) {
        LogUntrustedLink(resolved, QStringLiteral("compaction of ") + path);
        return Fail(error, resolved.error);
    }
    if (resolved.missing || !S_ISREG(resolved.st.st_mode))
        return Fail(error, QStringLiteral("The file ") + path + QStringLiteral(" does not exist."));
    const HeldFolderPtr folder = resolved.folder;
    const QString file = resolved.path;
    const SqliteFileName live = SqliteFileName::Of(resolved);
    const QString fix = FixName(resolved.name);
    folder->removeAt(fix);
    // The working copy is named for this process: what a killed compaction
    // leaves is never taken for a kept copy, and the next compaction or
    // opening of the branch removes it.
    RemoveStaleTemporariesAt(*folder, CompactionTemporaryPrefix());
    // Made here and used through its descriptor, never taken by its name
    // alone: whoever may write the folder may swap a name in it.
    struct Work {
        HeldFolderPtr folder;
        QString name;
        int fd = -1;
        bool keep = false;
        ~Work()
        {
            if (!keep && folder && NameHoldsFileAt(*folder, name, fd)) {
                folder->removeAt(name);
                folder->removeAt(name + QStringLiteral("-journal"));
            }
            if (fd >= 0)
                ::close(fd);
        }
    } work;
    work.fd = CreateOwnedTemporaryAt(*folder, CompactionTemporaryPrefix(), &work.name);
    if (work.fd < 0)
        return Fail(error, QStringLiteral("Could not create a file in ") + folder->path() + QStringLiteral(": ")
                               + QString::fromLocal8Bit(std::strerror(errno)));
    work.folder = folder;
    const SqliteFileName copy(folder, work.name);
    auto swapped = [&] {
        if (NameHoldsFileAt(*folder, work.name, work.fd))
            return false;
        work.keep = true;  // left for the clean-up of stale temporaries
        return !Fail(error, QStringLiteral("The temporary file ") + copy.shown
                                + QStringLiteral(" was replaced by another account."));
    };

    // The counter is read before the copy is taken, through the connection
    // that takes it: the write-back writes nothing when another copy
    // committed since, so no edit made meanwhile is lost.
    quint32 counter = 0;
    SqliteFileIdentity copied;
    if (!VacuumSqliteFileInto(live, copy, error, &counter, &copied,
                              SqliteFileIdentity{resolved.st.st_dev, resolved.st.st_ino}))
        return false;
    // Only the file the walk found is compacted.
    if (!(copied == SqliteFileIdentity{resolved.st.st_dev, resolved.st.st_ino}))
        return Fail(error, QStringLiteral("The file ") + file
                               + QStringLiteral(" changed while it was opened; nothing was written."));
    if (!SqliteFileIntegrityOk(copy, error, true) || swapped())
        return false;
    // The copy kept under the FIX name opens for the accounts the file does;
    // owner and mode of the file the copy was read from.
    {
        const int fd = folder->openAt(resolved.name, O_RDONLY | O_NONBLOCK);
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
        return Fail(error, QStringLiteral("The temporary file ") + copy.shown + QStringLiteral(" could not be read."));
    if (CompactionSeam())
        CompactionSeam()(file);
    bool committed = false;
    // A write-back of the caller's is given the program's names.
    const bool ok = writeBack ? writeBack(file, copy.shown, counter, error, &committed)
                              : WriteBackSqliteInPlace(live, copy, error, &committed, true, counter, nullptr,
                                                       NoFollowSource | NoFollowLive, copied, own);
    // A file changed and then failing its check: the checked copy is all
    // there is to complete the repair by hand, kept under the FIX name, or,
    // when that name cannot be had, under one the clean-up of temporaries
    // never takes.
    if (!ok && committed && NameHoldsFileAt(*folder, work.name, work.fd)) {
        work.keep = true;
        QString kept = fix;
        if (!folder->renameAt(work.name, kept)) {
            kept = fix + QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
            if (!folder->renameAt(work.name, kept))
                kept = work.name;
        }
        if (fixKept)
            *fixKept = true;
        if (keptPath)
            *keptPath = folder->shown(kept);
    }
    return ok;
}

bool CompactScheduleFile(WarehouseSession &session, bool suspend, const ScheduleMaintenanceHooks &hooks,
                         QString *failure)
{
    if (failure)
        failure->clear();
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
    // The request to leave is withdrawn in the folder it was written in, on
    // every way out; one that stays is logged (and told at the end).
    MadeUsersOffRequest usersOff(lcCompaction());

    bool ok = false;
    bool fixKept = false;
    QString kept = fix;
    QString error;
    try {
        session.ForcedDatabaseClose = true;
        session.CloseJobDatabase(folder, file);
        if (Connection *c = session.aconTarnwick())
            c->close();
        // Only where the rule for links lets the folder lead, through the
        // folder it holds.
        const TrustedPath oldFix = ResolveTrustedFolder(fix);
        if (oldFix.ok())
            oldFix.folder->removeAt(oldFix.name);
        if (suspend) {
            usersOff.made = true;
            usersOff.request.request(folder);
        }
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
    if (!ok) {
        qCWarning(lcCompaction).noquote() << "compaction of" << path << "failed:" << error;
        if (failure)
            *failure = error;
    }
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
    if (!usersOff.withdraw()) {
        const bool wasVisible = ProgressVisible();
        SetProgressVisible(false);
        AppTimedMessageBox(UsersOffNotWithdrawnText(usersOff.failure), SuspensionNotRemovedCaption(),
                           MB_OK | MB_ICONWARNING);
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
