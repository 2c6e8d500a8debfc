#pragma once
// The workbook file picker: a volume, folder and file browser in which the
// user chooses a workbook (*.xls in any letter case). It also copies the
// selected file under a new name (".htj") in the same folder, deletes a file,
// opens one with the desktop's application and picks one anywhere through
// the open-file question. The result goes through PickerFolder and
// PickerFileName: the caller sets PickerFolder before creating the picker and
// reads both after it closed with modal result 1 (Select); Abort gives 2 and
// leaves both as they were.

#include "platform/BaseDialog.h"

#include <QPointer>
#include <QString>

class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QAction;
class QPushButton;

// Folder shown at opening; on Select the folder, with a trailing "/".
extern QString PickerFolder;
// File preselected at opening (exact match only); on Select the file's name.
extern QString PickerFileName;

namespace ImportTexts {
inline const QString Select = QStringLiteral("Select");
inline const QString NoFile = QStringLiteral("No file selected");
inline const QString NoFileCaption = QStringLiteral("Select File");
inline const QString NewNameCaption = QStringLiteral("New File Name");
inline const QString NewNamePrompt = QStringLiteral("Enter name of new file to be created");
inline const QString NewNameDefault = QStringLiteral("Custom");
inline const QString CopyExtension = QStringLiteral(".htj");
inline const QString OverwriteCaption = QStringLiteral("Overwrite?");
inline const QString CopyProblemCaption = QStringLiteral("Copy Problem");
inline const QString DeleteCaption = QStringLiteral("Confirmation");
inline const QString OpenFilter = QStringLiteral("Excel Files (*.xls)|*.xls|All Files|*.*");
} // namespace ImportTexts

class TfrmImport : public TBaseDialog {
    Q_OBJECT
public:
    // mainWindow: gets WM_PICKERFILECOPIED after each copy attempt and
    // WM_CLOSEJOBDATABASE when the picker closes while dialogs are forced
    // closed (dialogsForcedClosed tells).
    explicit TfrmImport(QWidget *caller, QObject *mainWindow = nullptr,
                        std::function<bool()> dialogsForcedClosed = {});
    ~TfrmImport() override;

    QComboBox *cbxSourceDrive;
    QListWidget *lbxSourceDir;
    QListWidget *lbxSourceFiles;
    QLabel *lblSourceData;
    QLabel *lblSourceFiles, *lblDirectory, *lblDirHint, *lblDrives;
    QPushButton *btnImport, *btnAbort, *btnNetwork, *btnView;
    QMenu *popFiles;
    QAction *mnuImport, *mnuCopy, *mnuDelete;

    void SetImportFormCaption(const QString &caption);
    // The folder the lists show, with a trailing "/".
    QString currentFolder() const { return m_folder; }
    void ShowFolder(const QString &folder);
    // The selected file's name; empty when none.
    QString selectedFile() const;
    QStringList listedFiles() const;

    void btnImportClick();
    void btnAbortClick();
    void mnuCopyClick();
    void mnuDeleteClick();
    void btnViewClick();
    void btnNetworkClick();
    // The popup at a point of the file list (right button released there).
    void PopupAt(const QPoint &globalPos);

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormShow();
    void RefreshFiles();
    void UpdateSelectionControls();
    void SelectFile(const QString &name);

    QString m_folder;
    QPointer<QObject> m_mainWindow;
    std::function<bool()> m_forced;
    bool m_shown = false;
};
