#include "admin/BackupFrm.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/HeldRefusalBox.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/HourGlass.h"
#include "platform/IniStore.h"
#include "platform/TrustedLinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcBackup, "tarnwick.backup")

namespace {

const QString CRLF = QStringLiteral("\r\n");

// The failure text with the copy's reason below it. A file beside a database
// that was refused is told with what to do in place of the advice about
// other users, which would not help.
QString WithReason(const QString &text, const DatabaseCopyFailure &failure)
{
    const QString refused = HeldRefusalBoxText(failure.reason, text.section(CRLF, 0, 0));
    if (!refused.isEmpty())
        return refused;
    if (failure.reason.isEmpty())
        return text;
    return text + CRLF + CRLF + failure.reason;
}

} // namespace

BackupHooks &TheBackupHooks()
{
    static BackupHooks hooks;
    return hooks;
}

QString ComparableFolder(const QString &folder)
{
    const QFileInfo info(WithoutTrailingSlash(folder));
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(info.absoluteFilePath());
    return WithTrailingSlash(path);
}

QString BackupCopyName(const QString &folder, double day, const QString &fileName)
{
    return WithTrailingSlash(folder) + DateToYMDStr(day) + QLatin1Char('_') + fileName;
}

TfrmBackup::TfrmBackup(QWidget *caller, const BackupHooks &hooks)
    : TBaseDialog(caller, BackupTexts::Caption), m_hooks(hooks)
{
    setObjectName(QStringLiteral("frmBackup"));
    QWidget *b = body();
    lblDescription = new QLabel(QStringLiteral("Current Managed database for location: ") + m_hooks.ManagedWarehouse, b);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setWordWrap(true);
    lblDatabase = new QLabel(DatabasePath(), b);
    lblDatabase->setObjectName(QStringLiteral("lblDatabase"));
    lblFolderCaption = new QLabel(QStringLiteral("Backup Folder (click to change)"), b);
    lblFolderCaption->setObjectName(QStringLiteral("lblFolderCaption"));
    lblFolder = new QLabel(b);
    lblFolder->setObjectName(QStringLiteral("lblFolder"));
    lblFolder->setFrameShape(QFrame::Panel);
    lblFolder->setFrameShadow(QFrame::Sunken);
    for (QLabel *l : {lblFolderCaption, lblFolder}) {
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }
    lblReminder = new QLabel(
        QStringLiteral("Remind me to backup when this many days have elapsed since the last backup"), b);
    lblReminder->setObjectName(QStringLiteral("lblReminder"));
    lblReminder->setWordWrap(true);
    lblReminderZero = new QLabel(QStringLiteral("(Use a zero to never be reminded)"), b);
    lblReminderZero->setObjectName(QStringLiteral("lblReminderZero"));
    edtReminderDays = new QLineEdit(b);
    edtReminderDays->setObjectName(QStringLiteral("edtReminderDays"));
    edtReminderDays->setMaximumWidth(60);
    btnBackup = new QPushButton(QStringLiteral("Backup"), b);
    btnBackup->setObjectName(QStringLiteral("btnBackup"));
    btnRestore = new QPushButton(QStringLiteral("Restore"), b);
    btnRestore->setObjectName(QStringLiteral("btnRestore"));
    btnExit = new QPushButton(QStringLiteral("Exit"), b);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    // Enter in the reminder box presses no button.
    for (QPushButton *button : {btnBackup, btnRestore, btnExit})
        button->setAutoDefault(false);

    auto *layout = new QVBoxLayout(b);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(lblDescription);
    layout->addWidget(lblDatabase);
    layout->addSpacing(8);
    layout->addWidget(lblFolderCaption);
    layout->addWidget(lblFolder);
    layout->addSpacing(8);
    auto *reminder = new QHBoxLayout;
    reminder->addWidget(lblReminder, 1);
    reminder->addWidget(edtReminderDays);
    layout->addLayout(reminder);
    layout->addWidget(lblReminderZero);
    layout->addStretch(1);
    // The buttons keep their distance to the bottom edge when the window grows.
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnBackup);
    buttons->addWidget(btnRestore);
    buttons->addStretch(1);
    buttons->addWidget(btnExit);
    layout->addLayout(buttons);

    connect(btnBackup, &QPushButton::clicked, this, &TfrmBackup::btnBackupClick);
    connect(btnRestore, &QPushButton::clicked, this, &TfrmBackup::btnRestoreClick);
    connect(btnExit, &QPushButton::clicked, this, [this] { setModalResult(mrOk); });
    connect(edtReminderDays, &QLineEdit::editingFinished, this, &TfrmBackup::edtReminderDaysExit);
    resize(520, 280);
}

TfrmBackup::~TfrmBackup()
{
    // The box loses the focus while the window is torn down: its value was
    // taken when the window closed.
    disconnect(edtReminderDays, nullptr, this, nullptr);
}

QString TfrmBackup::DatabasePath() const
{
    return m_hooks.ManagedDatabaseFolder + ScheduleFileName;
}

QString TfrmBackup::BackupFolder() const
{
    return lblFolder->text();
}

QString TfrmBackup::StoredBackupFolder()
{
    const IniStore ini = IniStore::forKey(RegistryKeyName);
    const QString folder = ini.readString(BackupTexts::Section, BackupTexts::FolderValue);
    return folder.isEmpty() ? DataFolder + QStringLiteral("Backup/") : WithTrailingSlash(folder);
}

void TfrmBackup::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    if (m_reminderShown)
        return;
    lblFolder->setText(StoredBackupFolder());
    edtReminderDays->setText(QString::number(m_hooks.BackupReminderDays ? *m_hooks.BackupReminderDays : 7));
    m_reminderShown = true;
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

bool TfrmBackup::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == lblFolder || watched == lblFolderCaption) && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        FolderClick();
        return true;
    }
    return TBaseDialog::eventFilter(watched, event);
}

int TfrmBackup::box(const QString &text, const QString &caption, unsigned flags)
{
    return TimedMessageBox(this, text, caption, flags);
}

namespace {

// The backup folder walked by the rule for links and held; a missing one
// (only an absolute local one, as ForcePath makes) made by that walk.
TrustedPath HoldBackupFolder(const QString &folder)
{
    const QString bare = WithoutTrailingSlash(folder);
    const bool makeable = folder.startsWith(QLatin1Char('/')) && !folder.startsWith(QLatin1String("//"));
    const TrustedPath held = HoldTrustedFolder(bare.isEmpty() ? QStringLiteral("/") : bare, makeable);
    LogUntrustedLink(held, QStringLiteral("backup folder ") + folder);
    return held;
}

bool MakeBackupFolder(const QString &folder)
{
    return HoldBackupFolder(folder).ok();
}

} // namespace

void TfrmBackup::btnBackupClick()
{
    HourGlass wait;
    const QString database = DatabasePath();
    {
        // Looked at by the rule for links; a link it refuses is said by the
        // copy itself.
        const TrustedPath schedule = ResolveTrustedPath(database);
        if (schedule.ok() && (schedule.missing || !S_ISREG(schedule.st.st_mode))) {
            box(QStringLiteral("Could not backup the file."), QStringLiteral("FILE NOT FOUND"),
                MB_OK | MB_ICONWARNING);
            return;
        }
    }
    const QString folder = WithTrailingSlash(BackupFolder());
    const QString managedFolder = m_hooks.ManagedDatabaseFolder;

    ShowProgress(this, QStringLiteral("Backup . ."));
    // Only the request this backup made is withdrawn, on every way out, in
    // the folder it was written in (walked once and held to the end).
    MadeUsersOffRequest request(lcBackup());
    // One that stays is told, never passed over.
    auto withdraw = [this, &request] {
        if (!request.withdraw())
            box(UsersOffNotWithdrawnText(request.failure), SuspensionNotRemovedCaption(), MB_OK | MB_ICONWARNING);
    };
    request.request.hold(managedFolder);
    // A request this computer left when a copy was killed holds nobody.
    RemoveOwnStaleForceOffAt(request.request.folder());
    const bool standing = ForceOffStandingAt(request.request.folder());
    request.made = request.request.request() && !standing;

    // The folder is walked by the rule for links and held; a missing one
    // (only an absolute local one, as ForcePath) is made by that walk, so
    // the copy lands in the folder it made or found, whatever the name
    // leads to meanwhile.
    const TrustedPath backupFolder = HoldBackupFolder(folder);
    if (!backupFolder.ok()) {
        box(QStringLiteral("Could not create or find the folder: ") + folder, QStringLiteral("FOLDER UNAVAILABLE"),
            MB_OK | MB_ICONWARNING);
        withdraw();
        CloseProgress();
        return;
    }

    if (m_hooks.closeJobDatabase)
        m_hooks.closeJobDatabase(managedFolder, ScheduleFileName);
    SetProgressStatus(QStringLiteral("Backing up job . ."));
    // The copy is one long step: the status is painted first.
    ProgressPump(true);
    const double today = Today();
    const QString copy = BackupCopyName(folder, today, QFileInfo(database).fileName());
    DatabaseCopyFailure failure;
    const bool copied =
        CopyDatabaseFileTo(database, backupFolder.folder, copy.mid(copy.lastIndexOf(QLatin1Char('/')) + 1), true,
                           &failure);
    if (copied) {
        if (m_hooks.clearUsersOnReopen)
            m_hooks.clearUsersOnReopen();
    } else {
        qCWarning(lcBackup).noquote() << "backup of" << database << "to" << copy << failure.kindText() << ":"
                                      << failure.reason;
        box(WithReason(BackupTexts::BackupFailed, failure), BackupTexts::FailureCaption, MB_OK | MB_ICONWARNING);
    }
    withdraw();

    // The folder is kept either way; the date only after a copy that worked,
    // so that a failed backup does not silence the reminder.
    IniStore ini = IniStore::forKey(RegistryKeyName);
    ini.writeString(BackupTexts::Section, BackupTexts::FolderValue, folder);
    const QString last = ShortDateText(today);
    if (copied)
        ini.writeString(BackupTexts::Section, BackupTexts::LastValue, last);
    ini.save();
    if (copied && m_hooks.backupRecorded)
        m_hooks.backupRecorded(last);

    CloseProgress();
    if (m_hooks.openWarehouse)
        m_hooks.openWarehouse();
    setModalResult(mrOk);
}

void TfrmBackup::FolderClick()
{
    const QString current = BackupFolder();
    if (!PathExists(current)) {
        if (IsNetworkPath(current)) {
            box(QStringLiteral("The folder ") + current + QStringLiteral(" could not be found.")
                    + QStringLiteral("\r\n\r\nPlease make sure that the computer on the network is on and available.")
                    + CRLF + QStringLiteral("Please re-assign."),
                QStringLiteral("UNABLE TO LOCATE FOLDER"), MB_OK | MB_ICONWARNING);
        } else if (!MakeBackupFolder(current)) {
            box(QStringLiteral("Unable to find or create folder: \r\n") + current, QStringLiteral("Folder Unavailable"),
                MB_OK | MB_ICONWARNING);
        }
        raise();
        activateWindow();
    }
    const QString chosen = BrowseForFolder(QStringLiteral("Backup Folder"), current);
    if (chosen.isEmpty())
        return;
    const QString folder = WithTrailingSlash(chosen);
    if (ComparableFolder(folder).compare(ComparableFolder(m_hooks.ManagedDatabaseFolder), Qt::CaseInsensitive) == 0) {
        box(QStringLiteral("The folder can not be the same as the folder where the database already exists..")
                + CRLF + QStringLiteral("Please re-assign."),
            QStringLiteral("INVALID"), MB_OK | MB_ICONWARNING);
        raise();
        activateWindow();
        return;
    }
    lblFolder->setText(folder);
}

void TfrmBackup::btnRestoreClick()
{
    if (box(QStringLiteral("Do you want to replace the Manager's database with a selected Backup?"),
            QStringLiteral("CONFIRMATION"), MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    HourGlass wait;
    QString chosen;
    if (!AskOpenFile(QStringLiteral("Restore"), WithTrailingSlash(BackupFolder()), BackupTexts::FileFilter, chosen))
        return;
    const QString database = DatabasePath();
    const QFileInfo info(database);
    if (m_hooks.closeJobDatabase)
        m_hooks.closeJobDatabase(WithTrailingSlash(info.absolutePath()), info.fileName());
    // What the file dialog covered is painted again before the long copy.
    ProgressPump(true);
    DatabaseCopyFailure failure;
    if (!CopyDatabaseFile(chosen, database, DatabaseCopyKind::OverSchedule, true, &failure)) {
        qCWarning(lcBackup).noquote() << "restore of" << chosen << "over" << database << failure.kindText() << ":"
                                      << failure.reason;
        box(WithReason(BackupTexts::RestoreFailed, failure), BackupTexts::FailureCaption, MB_OK | MB_ICONWARNING);
    }
    hide();
    QCoreApplication::processEvents();
    if (m_hooks.openWarehouse)
        m_hooks.openWarehouse();
    setModalResult(mrOk);
}

void TfrmBackup::done(int result)
{
    edtReminderDaysExit();
    TBaseDialog::done(result);
}

void TfrmBackup::edtReminderDaysExit()
{
    if (!m_reminderShown)
        return;
    int days = ParseIntText(edtReminderDays->text());
    if (days < 0 || days > 31) {
        edtReminderDays->setText(QStringLiteral("7"));
        days = 7;
    }
    if (m_hooks.BackupReminderDays)
        *m_hooks.BackupReminderDays = days;
}
