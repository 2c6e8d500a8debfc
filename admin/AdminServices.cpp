#include "admin/AdminServices.h"

#include "admin/BackupFrm.h"
#include "admin/SQLImportFrm.h"

#include "common/MarkerFiles.h"
#include "common/ProgramGlobals.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/UpdateProgress.h"
#include "datastore/SqliteInPlace.h"
#include "datastore/WarehouseSession.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"
#include "platform/BaseDialog.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

class NotAvailableDialog : public TBaseDialog {
public:
    NotAvailableDialog(QWidget *caller, const QString &caption) : TBaseDialog(caller, caption)
    {
        setObjectName(caption);
        auto *layout = new QVBoxLayout(body());
        auto *text = new QLabel(caption + QStringLiteral(" is not available in this version."), body());
        auto *ok = new QPushButton(QStringLiteral("OK"), body());
        ok->setObjectName(QStringLiteral("btnOk"));
        layout->addWidget(text);
        layout->addWidget(ok, 0, Qt::AlignRight);
        connect(ok, &QPushButton::clicked, this, [this] { setModalResult(mrOk); });
        resize(360, 120);
    }
};

} // namespace

bool CompactSqliteFileInPlace(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return Fail(error, QStringLiteral("The file ") + path + QStringLiteral(" does not exist."));
    const QString fix = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".FIX");
    QFile::remove(fix);
    struct RemoveFix {
        QString path;
        ~RemoveFix() { QFile::remove(path); }
    } removeFix{fix};

    if (!VacuumSqliteFileInto(path, fix, error))
        return false;
    if (!SqliteFileIntegrityOk(fix, error))
        return false;
    return WriteBackSqliteInPlace(path, fix, error);
}

bool CompactScheduleFile(WarehouseSession &session, bool suspend, QWidget *progressOwner)
{
    if (IsSqlServer)
        return true;
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ShowProgress(progressOwner, QStringLiteral("Repairing"));
    SetProgressStatus(QStringLiteral("Job file compacting . ."));
    bool ok = false;
    {
        SuppressErrorReportsGuard quiet;
        const QString folder = DataFolder;
        const QString file = ScheduleFileName;
        session.ForcedDatabaseClose = true;
        session.CloseJobDatabase(folder, file);
        if (Connection *c = session.aconTarnwick())
            c->close();
        const bool asked = suspend && RequestUsersOff(true, folder);
        ok = CompactSqliteFileInPlace(folder + file);
        if (asked)
            RequestUsersOff(false, folder);
    }
    CloseProgress();
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
    return ok;
}

QString AdminWindowCaption(AdminWindow window)
{
    switch (window) {
    case AdminWindow::Branches: return QStringLiteral("Database selection");
    case AdminWindow::AutoCopy: return QStringLiteral("Auto Copy");
    case AdminWindow::XlsTransfer: return QStringLiteral("Export to XLS");
    case AdminWindow::BranchUpdate: return QStringLiteral("Branch update");
    case AdminWindow::Drivers: return QStringLiteral("Driver Management");
    case AdminWindow::SqlImport: return QStringLiteral("SQL Import");
    case AdminWindow::FolderChange: return QStringLiteral("Adjust Bundling .JOB file locations");
    case AdminWindow::Warehouses: return QStringLiteral("Warehouses");
    case AdminWindow::User: return QStringLiteral("User details");
    case AdminWindow::Users: return QStringLiteral("Users");
    case AdminWindow::Backup: return QStringLiteral("Backup");
    }
    return QString();
}

int ShowAdminWindow(AdminWindow window, QWidget *caller)
{
    if (window == AdminWindow::SqlImport) {
        TfrmSQLimport frm(caller);
        return frm.exec();
    }
    if (window == AdminWindow::Backup) {
        TfrmBackup frm(caller);
        return frm.exec();
    }
    NotAvailableDialog dlg(caller, AdminWindowCaption(window));
    return dlg.exec();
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
    ShowAdminWindow(AdminWindow::Branches, caller);
    return ManagedBranchFromList(branchList);
}
