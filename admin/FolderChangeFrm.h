#pragma once
// The job-file folder window: rewrites one portion of the stored folder of
// the bundling job files (FileFolder) of every job of the schedule database,
// for when that folder was renamed or moved. The portion to replace is
// matched ignoring case; the new portion is stored exactly as typed, since
// paths here are case-sensitive. Every row is written through the dataset's
// check of the value it read, so a job another copy changed meanwhile stops
// the command with its error instead of being overwritten.

#include "admin/ListGrid.h"
#include "platform/BaseDialog.h"

#include <QPointer>
#include <QString>

class Connection;
class Dataset;
class QLabel;
class QLineEdit;
class QPushButton;

// What the main window lends the window while it is open.
struct FolderChangeWindowSetup {
    Connection *connection = nullptr;   // the schedule connection
    QPointer<QObject> mainWindow;       // gets WM_REOPENSCHEDULE after a change
};
FolderChangeWindowSetup &TheFolderChangeWindowSetup();

// The start of a folder that names a computer: for a path starting with "//",
// the part up to and including the "/" after the computer name ("//PC1/share/x"
// gives "//PC1/"); a path made only of "//", a computer name and perhaps a
// closing "/" loses its last character. Any other text comes back whole.
QString FolderStartPart(const QString &path);

namespace FolderChangeTexts {
inline const QString Caption = QStringLiteral("Change Bundling Folder names where .JOB files are located");
inline const QString CurrentLabel = QStringLiteral("Current portion of a folder name to change:");
inline const QString NewLabel = QStringLiteral("Change to:");
inline const QString NewHint = QStringLiteral("Double click to browse for a folder");
inline const QString Description = QStringLiteral(
    "If you have changed a folder name on your hard disk or moved your Job files to a different location, then you "
    "can change the stored location within the Files list for all those files so that they can be found at the new "
    "location.");
inline const QString ListCaption = QStringLiteral("Folders currently set");
inline const QString BrowseCaption = QStringLiteral("Locate folder of .JOB files");
inline const QString BrowseFilter = QStringLiteral("Lumarest Files|*.[Jj][Oo][Bb]");
inline const QString ListEdited = QStringLiteral("Do not change values in this area.");
inline const QString ListEditedCaption = QStringLiteral("INVALID CHANGE");
inline const QString Same = QStringLiteral("Locations are the same.");
inline const QString SameCaption = QStringLiteral("NOTHING TO DO");
inline const QString NoFolderCaption = QStringLiteral("No such folder");
inline const QString NoMatch = QStringLiteral("No matching current folder names found");
inline const QString NoMatchCaption = QStringLiteral("Change not made");
} // namespace FolderChangeTexts

class TfrmFolderChange : public TBaseDialog {
    Q_OBJECT
public:
    TfrmFolderChange(QWidget *caller, const FolderChangeWindowSetup &setup);
    ~TfrmFolderChange() override;

    QLabel *lblCurrent, *lblNew, *lblDescription, *lblFolders;
    QLineEdit *edtCurrent, *edtNew;
    QPushButton *btnChange, *btnExit;
    BandedGridView *tvFolders;
    Dataset *adsFolders;
    bool FoldersChanged = false;

    // The folders the list shows, in its order.
    QStringList listedFolders() const;

    void edtNewValidate();
    void edtNewDblClick();
    // Rewrites every job's folder; a database error ends it (and goes on to
    // the caller), the jobs written before it staying changed.
    void btnChangeClick();
    void btnExitClick();

    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openFolderList();
    void FormClose();

    FolderChangeWindowSetup m_setup;
    ListGrid m_grid;
    bool m_closed = false;
};
