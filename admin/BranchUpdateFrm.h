#pragma once
// The branch update window: the distributed branch-list template
// LocationsInit.mdb edited beside the Branches table of the sibling program's
// material database Matl.mdb. Branches found on one side only, and template
// names the sibling does not know, are flagged in the files themselves, and
// at closing the template's version is raised whenever its list changed.
//
// Matl.mdb may be a genuine Jet file (read only, through the job file
// reader) or a SQLite file (opened for writing, never created). Rows of a
// Jet file are copied into a private in-memory table so that its flags can
// be shown; they are never written back.

#include "admin/ListGrid.h"
#include "platform/BaseDialog.h"
#include "platform/ElidedPathLabel.h"

#include <QString>

#include <memory>

class Connection;
class Dataset;
class JobFileReader;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QWidget;

namespace BranchUpdateTexts {
inline const QString Caption = QStringLiteral("Branch Locations update");
inline const QString Section = QStringLiteral("Update");
inline const QString InitDirectoryValue = QStringLiteral("LocationsInitDirectory");
inline const QString MatlDirectoryValue = QStringLiteral("MatlDirectory");
inline const QString InitFileName = QStringLiteral("LocationsInit.mdb");
inline const QString MatlFileName = QStringLiteral("Matl.mdb");
inline const QString InitNotDefined = QStringLiteral("LocationsInit.mdb location not defined");
inline const QString MatlNotDefined = QStringLiteral("Matl.mdb location not defined");
inline const QString InitHint = QStringLiteral("Click to select location of LocationsInit.mdb");
inline const QString MatlHint = QStringLiteral("Click to select location of Matl.mdb");
inline const QString BottomLabel = QStringLiteral("Right click left file to Add or Delete");
inline const QString MissingFolderCaption = QStringLiteral("MISSING FOLDER");
inline const QString ProblemCaption = QStringLiteral("Problem opening file");
inline const QString SearchQuestion = QStringLiteral("Do you want to search for the file?");
inline const QString TooOld = QStringLiteral("Matl.mdb file version is too old");
inline const QString TooOldCaption = QStringLiteral("Select more current version");
inline const QString InitFilter = QStringLiteral("Locations Files|LocationsInit.mdb");
inline const QString MatlFilter = QStringLiteral("Material Files|Matl.mdb");
inline const QString WarningCaption = QStringLiteral("Warning");
inline const QString WebUpdateCaption = QStringLiteral("Web Update");
inline const QString NewWarehouse = QStringLiteral("????");
constexpr int WhiteColor = 16777215;
} // namespace BranchUpdateTexts

// The message "The expected folder does not exist: ..." for a missing
// template folder.
QString MissingTemplateFolderText(const QString &folder);
// "LocattionsInit Version has not been udpated ..." offering version + 1.
QString VersionNotRaisedText(int adminVersionAtOpen);
// "Be sure to update the Vesions.TXT file ..." with the version to publish.
QString WebUpdateReminderText(int adminVersion);
// A warehouse code as entered: a text shorter than 4 characters that reads
// as a positive number becomes that number's integer padded with "0" to 4
// characters (7 gives "0007"); any other text is kept.
QString BranchCodeEntry(const QString &typed);

// Copies the Branches and System rows a reader sees into a new in-memory
// SQLite database on the connection (opened here): the window's own copy of
// a Jet Matl.mdb, whose flags it may set without touching the file.
void CopyMaterialBranches(JobFileReader &reader, Connection &memory);

class TfrmBranchUpdate : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmBranchUpdate(QWidget *caller = nullptr);
    ~TfrmBranchUpdate() override;

    QWidget *pnlBranches, *pnlLumarest;
    // The two files' paths, cut in the middle to fit, whole in the tooltip.
    TElidedPathLabel *lblBranches, *lblLumarest;
    QLabel *lblVers, *lblMatlVersion, *lblBottom;
    QLineEdit *edtInitAdminVersion;
    QFrame *shpBranchesResize, *shpLumarestResize;
    BandedGridView *tvBranches, *tvLumarest;
    QMenu *PopupMenu1;
    QAction *mnuAdd, *mnuDelete;
    Dataset *adsBranches;    // LocationsInit.mdb
    Dataset *adsLumarest;    // Matl.mdb (or the window's copy of a Jet file)

    // Window state.
    QString LocationsInitFolder;   // trailing "/"
    QString MatlFolder;            // trailing "/"
    int AdminVersionAtOpen = 0;
    bool BranchListChanged = false;
    bool UpdateAbandoned = false;

    int branchColumn(const QString &name) const { return m_branchGrid.column(name); }
    int lumarestColumn(const QString &name) const { return m_lumarestGrid.column(name); }
    // True when Matl.mdb is a Jet file (its flags live only in the window).
    bool materialIsJet() const { return m_materialIsJet; }

    // False (and the window on its way out) when the template folder is missing.
    bool ReadBranchUpdateFolders();
    void SaveBranchUpdateFolders();
    void OpenLocationsInit();
    void OpenLumarestMaterialDb();
    // Recomputes both sides' flags; false when a reset failed (nothing changed).
    bool CompareBranchLists();

    void mnuAddClick();
    void mnuDeleteClick();
    void lblBranchesClick();
    void lblLumarestClick();
    // Stores a pending template edit (grid cell or version box).
    void PostPendingEdits();

    // The colours a cell of either grid gets.
    GridCellStyle branchCellStyle(const GridCellContext &cell, const GridCellStyle &base) const;
    GridCellStyle lumarestCellStyle(const GridCellContext &cell, const GridCellStyle &base) const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormClose();
    void layoutPanels();
    void ReopenAndCompare();
    bool askSearch(const QString &error);
    void closeTemplate();
    void closeMaterial();
    bool openMaterialConnection(const QString &path, QString *tooOld);
    void storeVersionBox();
    int templateVersion();

    std::unique_ptr<Connection> m_init;
    std::unique_ptr<Connection> m_matl;
    ListGrid m_branchGrid;
    ListGrid m_lumarestGrid;
    bool m_materialIsJet = false;
    bool m_created = false;      // the folders were read: closing saves them
    bool m_closed = false;
    bool m_shown = false;
    bool m_versionEdited = false;
    bool m_closePending = false;  // asked to close before it was shown
    QFrame *m_resizing = nullptr;
};
