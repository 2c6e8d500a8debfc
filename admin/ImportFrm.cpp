/*
 * Lets the user browse folders and pick a spreadsheet file, and copy, delete or view files in the
 * current folder. The shown folder lives in m_folder, always absolute with a trailing slash.
 * ShowFolder rebuilds from it the drive box selection, the subfolder list and, through
 * RefreshFiles, the file list. The file-scope PickerFolder and PickerFileName carry the last
 * choice between windows: the constructor starts in PickerFolder, the first show selects
 * PickerFileName, and btnImportClick writes both before ending with mrOk. File actions read
 * selectedFile(), and UpdateSelectionControls keeps the menu and buttons in step with it.
 */
#include "admin/ImportFrm.h"

#include "common/CopyFileChecked.h"
#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "platform/MessageNumbers.h"
#include "reports/ReportOutput.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStorageInfo>
#include <QVBoxLayout>

// Folder of the last pick, kept for the next window and read by the caller after mrOk. An empty or
// missing one makes the constructor fall back.
QString PickerFolder;
// File name of the last pick within PickerFolder, selected again when the window is first shown.
QString PickerFileName;

namespace {
const QString CRLF = QStringLiteral("\r\n");
// The list entry for the parent folder, offered in every folder except a root.
const QString ParentEntry = QStringLiteral("..");
} // namespace

// dialogsForcedClosed is asked when the dialog ends; an empty function counts as false.
TfrmImport::TfrmImport(QWidget *caller, QObject *mainWindow, std::function<bool()> dialogsForcedClosed)
    : TBaseDialog(caller, QString()), m_mainWindow(mainWindow), m_forced(std::move(dialogsForcedClosed))
{
    setObjectName(QStringLiteral("frmImport"));
    QWidget *b = body();
    cbxSourceDrive = new QComboBox(b);
    cbxSourceDrive->setObjectName(QStringLiteral("cbxSourceDrive"));
    lbxSourceDir = new QListWidget(b);
    lbxSourceDir->setObjectName(QStringLiteral("lbxSourceDir"));
    lbxSourceFiles = new QListWidget(b);
    lbxSourceFiles->setObjectName(QStringLiteral("lbxSourceFiles"));
    lbxSourceFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lblSourceData = new QLabel(b);
    lblSourceData->setObjectName(QStringLiteral("lblSourceData"));
    lblSourceFiles = new QLabel(QStringLiteral("Source files:"), b);
    lblDirectory = new QLabel(QStringLiteral("File Directory: "), b);
    lblDirHint = new QLabel(QStringLiteral("Double Click to Change Directory"), b);
    lblDrives = new QLabel(QStringLiteral("Disk Drives"), b);
    auto button = [b](const char *name, const QString &text) {
        auto *p = new QPushButton(text, b);
        p->setObjectName(QLatin1String(name));
        return p;
    };
    btnImport = button("btnImport", ImportTexts::Select);
    btnAbort = button("btnAbort", QStringLiteral("Abort"));
    btnNetwork = button("btnNetwork", QStringLiteral("Network"));
    btnView = button("btnView", QStringLiteral("View"));
    popFiles = new QMenu(this);
    mnuImport = popFiles->addAction(ImportTexts::Select);
    mnuImport->setObjectName(QStringLiteral("mnuImport"));
    mnuCopy = popFiles->addAction(QStringLiteral("Copy"));
    mnuCopy->setObjectName(QStringLiteral("mnuCopy"));
    mnuDelete = popFiles->addAction(QStringLiteral("Delete"));
    mnuDelete->setObjectName(QStringLiteral("mnuDelete"));

    auto *grid = new QGridLayout(b);
    grid->addWidget(lblDirectory, 0, 0);
    grid->addWidget(lblSourceData, 0, 1, 1, 3);
    grid->addWidget(lblDirHint, 1, 0);
    grid->addWidget(lblSourceFiles, 1, 2);
    grid->addWidget(lbxSourceDir, 2, 0, 1, 2);
    grid->addWidget(lbxSourceFiles, 2, 2, 1, 2);
    grid->addWidget(lblDrives, 3, 0);
    grid->addWidget(cbxSourceDrive, 4, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnNetwork);
    buttons->addWidget(btnView);
    buttons->addStretch();
    buttons->addWidget(btnImport);
    buttons->addWidget(btnAbort);
    grid->addLayout(buttons, 5, 0, 1, 4);
    resize(620, 420);

    // Every mounted volume stands in for the drive box.
    for (const QStorageInfo &v : QStorageInfo::mountedVolumes()) {
        // Volumes that are not ready are left out. Each root gets a trailing slash, so it can be
        // matched against the start of m_folder.
        if (v.isValid() && v.isReady())
            cbxSourceDrive->addItem(WithTrailingSlash(v.rootPath()));
    }

    connect(cbxSourceDrive, &QComboBox::activated, this,
            [this](int index) { ShowFolder(cbxSourceDrive->itemText(index)); });
    connect(lbxSourceDir, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        // ".." moves to the parent. cdUp fails at a root, and then nothing changes.
        if (item->text() == ParentEntry) {
            QDir d(m_folder);
            if (d.cdUp())
                ShowFolder(d.absolutePath());
        } else {
            // m_folder ends with a slash, so appending the name gives the subfolder path.
            ShowFolder(m_folder + item->text());
        }
    });
    connect(lbxSourceFiles, &QListWidget::itemSelectionChanged, this, [this] { UpdateSelectionControls(); });
    connect(lbxSourceFiles, &QListWidget::itemDoubleClicked, this, [this] { btnImportClick(); });
    connect(btnImport, &QPushButton::clicked, this, [this] { btnImportClick(); });
    connect(mnuImport, &QAction::triggered, this, [this] { btnImportClick(); });
    connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(); });
    connect(mnuCopy, &QAction::triggered, this, [this] { mnuCopyClick(); });
    connect(mnuDelete, &QAction::triggered, this, [this] { mnuDeleteClick(); });
    connect(btnView, &QPushButton::clicked, this, [this] { btnViewClick(); });
    connect(btnNetwork, &QPushButton::clicked, this, [this] { btnNetworkClick(); });
    // Right-clicks on the file list's viewport go through eventFilter to show the popup.
    lbxSourceFiles->viewport()->installEventFilter(this);

    // The folder to start in: the caller's, else the data folder (made when
    // missing), else the program's.
    if (PickerFolder.isEmpty() || !QFileInfo(PickerFolder).isDir()) {
        PickerFolder = DefaultDataFolder;
        if (!ForcePath(PickerFolder)) {
            PickerFolder = DefaultDataFolder;
            if (!ForcePath(PickerFolder))
                PickerFolder = ProgramFolder;
        }
    }
    ShowFolder(PickerFolder);
}

TfrmImport::~TfrmImport() = default;

void TfrmImport::SetImportFormCaption(const QString &caption)
{
    setCaptionText(caption);
}

void TfrmImport::ShowFolder(const QString &folder)
{
    const QFileInfo info(folder);
    // Anything that is not an existing folder is ignored, leaving the current view unchanged.
    if (!info.isDir())
        return;
    // Normalised to an absolute path with one trailing slash, the form every concatenation with
    // m_folder relies on.
    m_folder = WithTrailingSlash(QDir::cleanPath(info.absoluteFilePath()));
    lblSourceData->setText(m_folder);
    lbxSourceDir->clear();
    if (!QDir(m_folder).isRoot())
        lbxSourceDir->addItem(ParentEntry);
    const QStringList dirs = QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    lbxSourceDir->addItems(dirs);
    for (int i = 0; i < cbxSourceDrive->count(); ++i) {
        const QString root = cbxSourceDrive->itemText(i);
        // The drive box moves to a root that prefixes the folder and is longer than the one shown.
        // With "/" selected and "/mnt/data/" listed, a folder under "/mnt/data/" selects the
        // latter.
        if (m_folder.startsWith(root) && root.size() > cbxSourceDrive->currentText().size())
            cbxSourceDrive->setCurrentIndex(i);
    }
    RefreshFiles();
}

void TfrmImport::RefreshFiles()
{
    // The selection is remembered by name, so refreshing the same folder keeps it.
    const QString keep = selectedFile();
    lbxSourceFiles->clear();
    // The mask "*.xls" in any letter case.
    QStringList files;
    // Only files ending in ".xls", in any case, are listed, sorted by name ignoring case.
    for (const QString &name : QDir(m_folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        if (name.endsWith(QStringLiteral(".xls"), Qt::CaseInsensitive))
            files << name;
    }
    lbxSourceFiles->addItems(files);
    // A name that is gone after the refresh leaves nothing selected.
    if (!keep.isEmpty())
        SelectFile(keep);
    UpdateSelectionControls();
}

QString TfrmImport::selectedFile() const
{
    const QList<QListWidgetItem *> items = lbxSourceFiles->selectedItems();
    // The list allows one selection, so the first selected item is the file; empty when none is
    // selected.
    return items.isEmpty() ? QString() : items.first()->text();
}

QStringList TfrmImport::listedFiles() const
{
    QStringList out;
    for (int i = 0; i < lbxSourceFiles->count(); ++i)
        out << lbxSourceFiles->item(i)->text();
    return out;
}

void TfrmImport::SelectFile(const QString &name)
{
    // Matches the name exactly; with no match the selection stays as it was.
    for (int i = 0; i < lbxSourceFiles->count(); ++i) {
        QListWidgetItem *item = lbxSourceFiles->item(i);
        if (item->text() == name) {
            lbxSourceFiles->setCurrentItem(item);
            item->setSelected(true);
            lbxSourceFiles->scrollToItem(item);
            return;
        }
    }
}

void TfrmImport::UpdateSelectionControls()
{
    const bool has = !selectedFile().isEmpty();
    mnuImport->setEnabled(has);
    mnuCopy->setEnabled(has);
    mnuDelete->setEnabled(has);
    btnImport->setEnabled(has);
    // View is hidden, not just disabled, while no file is selected.
    btnView->setVisible(has);
}

void TfrmImport::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // FormShow runs only on the first show, not when the window is shown again.
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmImport::FormShow()
{
    // Re-enables the controls that btnImportClick disables.
    lbxSourceDir->setEnabled(true);
    lbxSourceFiles->setEnabled(true);
    cbxSourceDrive->setEnabled(true);
    btnAbort->setEnabled(true);
    lbxSourceFiles->clearSelection();
    RefreshFiles();
    btnImport->setText(ImportTexts::Select);
    mnuImport->setText(ImportTexts::Select);
    // The file picked last time is selected again, if it is listed in the shown folder.
    SelectFile(PickerFileName);
    UpdateSelectionControls();
    btnView->setEnabled(true);
    lbxSourceFiles->setFocus();
}

void TfrmImport::btnImportClick()
{
    const QString file = selectedFile();
    // With nothing selected, a double-click, the button or the menu only shows a message.
    if (file.isEmpty()) {
        TimedMessageBox(this, ImportTexts::NoFile, ImportTexts::NoFileCaption, MB_OK);
        return;
    }
    // The lists and buttons are disabled, so nothing changes between the pick and the dialog
    // closing.
    lbxSourceDir->setEnabled(false);
    lbxSourceFiles->setEnabled(false);
    cbxSourceDrive->setEnabled(false);
    btnImport->setEnabled(false);
    btnAbort->setEnabled(false);
    // The caller reads the choice from these globals after the mrOk result.
    PickerFolder = m_folder;
    PickerFileName = file;
    setModalResult(mrOk);
}

void TfrmImport::btnAbortClick()
{
    setModalResult(mrCancel);
}

void TfrmImport::mnuCopyClick()
{
    const QString file = selectedFile();
    if (file.isEmpty())
        return;
    QString answer = ImportTexts::NewNameDefault;
    if (!ThePrompter().inputBox(ImportTexts::NewNameCaption, ImportTexts::NewNamePrompt, answer))
        return;
    // A name that would leave the folder ends the step as an empty one does.
    const QString base = TextBeforeFirstDot(answer.trimmed());
    if (base.isEmpty() || answer.contains(QLatin1Char('/')) || answer.contains(QLatin1Char('\\')))
        return;
    const QString source = m_folder + file;
    const QString target = m_folder + base + ImportTexts::CopyExtension;
    const QFileInfo targetInfo(target);
    if (targetInfo.exists()) {
        const int a = TimedMessageBox(this,
                                      QStringLiteral("File: ") + m_folder + base + ImportTexts::CopyExtension
                                          + QStringLiteral(" already exists.") + CRLF
                                          + QStringLiteral("Replace with selected file?"),
                                      ImportTexts::OverwriteCaption, MB_YESNO | MB_ICONQUESTION);
        if (a != IDYES)
            return;
    }
    // The same file is refused by the copy with its own message.
    const bool sameFile = targetInfo.exists()
                          && QFileInfo(source).canonicalFilePath() == targetInfo.canonicalFilePath();
    const bool copied = CopyFileChecked(source, target);
    // The main window is told after every copy attempt, whether it worked or not.
    if (m_mainWindow)
        PostMessage(m_mainWindow, WM_PICKERFILECOPIED);
    if (!copied && !sameFile) {
        TimedMessageBox(this,
                        QStringLiteral("There was a problem trying copy the file") + CRLF + source + CRLF
                            + QStringLiteral(" that may be opened elsewhere.") + CRLF + CRLF
                            + QStringLiteral("Suggestion is to close ") + AppTitle
                            + QStringLiteral(" and try again."),
                        ImportTexts::CopyProblemCaption, MB_OK | MB_ICONWARNING);
    }
    // Refreshes so a new copy shows in the list.
    RefreshFiles();
}

void TfrmImport::mnuDeleteClick()
{
    const QString file = selectedFile();
    if (file.isEmpty())
        return;
    const QString path = m_folder + file;
    const int a = TimedMessageBox(this, QStringLiteral("Are you sure you want to delete ") + path + QStringLiteral(" ?"),
                                  ImportTexts::DeleteCaption, MB_YESNO | MB_ICONQUESTION);
    if (a != IDYES)
        return;
    QFile f(path);
    // Owner read and write are added first, so a read-only file can be removed.
    if (f.exists())
        f.setPermissions(f.permissions() | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    f.remove();
    QCoreApplication::processEvents();
    RefreshFiles();
}

void TfrmImport::btnViewClick()
{
    const QString file = selectedFile();
    // Opened through the report output; focus goes back to the list either way.
    if (!file.isEmpty())
        OpenReportFile(m_folder + file);
    lbxSourceFiles->setFocus();
}

void TfrmImport::btnNetworkClick()
{
    QString chosen;
    // The file dialog starts in the current folder but may lead to any folder.
    if (!AskOpenFile(QStringLiteral("Open"), m_folder, ImportTexts::OpenFilter, chosen))
        return;
    const QFileInfo info(chosen);
    if (!info.isFile())
        return;
    // The view moves to the chosen file's folder, then tries to select the file among the listed
    // ones.
    ShowFolder(info.absolutePath());
    SelectFile(info.fileName());
    if (selectedFile().isEmpty()) {
        // A file outside the mask is shown all the same, so it can be chosen.
        lbxSourceFiles->addItem(info.fileName());
        SelectFile(info.fileName());
    }
    UpdateSelectionControls();
}

void TfrmImport::PopupAt(const QPoint &globalPos)
{
    // The actions are enabled or disabled before the menu appears, since the right-click may just
    // have changed the selection.
    UpdateSelectionControls();
    popFiles->popup(globalPos);
}

bool TfrmImport::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lbxSourceFiles->viewport() && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        // A right-button release selects the item under the cursor and shows the popup, and it is
        // consumed so the list does not handle it. Over empty space the popup still opens, with
        // the selection unchanged.
        if (me->button() == Qt::RightButton) {
            if (QListWidgetItem *item = lbxSourceFiles->itemAt(me->position().toPoint()))
                item->setSelected(true);
            PopupAt(me->globalPosition().toPoint());
            return true;
        }
    }
    return TBaseDialog::eventFilter(watched, event);
}

void TfrmImport::done(int result)
{
    // When the callback reports that dialogs were forced closed, the main window is told to close
    // the job database. The result is passed on unchanged.
    if (m_forced && m_forced() && m_mainWindow)
        PostMessage(m_mainWindow, WM_CLOSEJOBDATABASE);
    TBaseDialog::done(result);
}
