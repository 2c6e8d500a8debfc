#pragma once
// The auto-copy window: the daily copy's time and switches, and each
// branch's source and target of the copy. From it one branch is copied at
// once, the copies' status files and logged-in users are read back from the
// targets, and maintenance requests left behind are removed.

#include "admin/ListGrid.h"
#include "platform/BaseDialog.h"

#include <QPointer>
#include <QString>

#include <functional>

class Connection;
class Dataset;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTime;
class QTimeEdit;

// What the main window lends the window while it is open.
struct AutoCopyWindowSetup {
    Connection *aconLocations = nullptr;  // the branch list
    Dataset *mainBranches = nullptr;      // the main window's adsBranches (the copy records there)
    QPointer<QObject> mainWindow;         // gets WM_ARMAUTOCOPY when the window closes
    std::function<void(bool run)> requestTimer;  // the main window's request poll
};
AutoCopyWindowSetup &TheAutoCopyWindowSetup();

namespace AutoCopyLocationsTexts {
inline const QString Caption = QStringLiteral("Auto Copy");
inline const QString Header = QStringLiteral("Auto Copy of Tarnwick databases (job.qsd files)");
inline const QString ListSql = QStringLiteral("SELECT * FROM Branches ORDER BY SortOrder");
inline const QString SourceFilter = QStringLiteral("Schedule Files|*.qsd");
inline const QString SourceFileName = QStringLiteral("*job.qsd");
inline const QString TargetBrowse = QStringLiteral("Target Folder");
inline const QString CheckProgress = QStringLiteral("Auto Copy Check");
inline const QString UserProgress = QStringLiteral("User status Check");
inline const QString SuspensionProgress = QStringLiteral("Searching for ForceOffs");
inline const QString Completed = QStringLiteral("COMPLETED");
} // namespace AutoCopyLocationsTexts

// The stored copy time: the editor's text without its seconds.
QString AutoCopyTimeWithoutSeconds(const QString &text);
// The editor's time of a stored text; a text shorter than 7 characters (or
// one that is no time) reads as "3:00 AM".
QTime AutoCopyEditorTime(const QString &stored);
// A source as stored: a folder (no ".qsd" in it) gets a trailing "/".
QString NormaliseCopySource(const QString &value);
// A target as stored: a file path loses its name, a folder gets a trailing "/".
QString NormaliseCopyTarget(const QString &value);
// The outcome of a copy read back from the first line of its LastCopy.txt.
struct CopiedStatus {
    bool failure = false;
    QString comment;
};
CopiedStatus CopiedStatusOfLine(const QString &line);
// "n Force off flag(s) removed", followed by each entry that could not be
// removed (ForceOffLeft::text), when there are any.
QString SuspensionsRemovedText(int n, const QStringList &left = {});

class TfrmAutoCopyLocations : public TBaseDialog {
    Q_OBJECT
public:
    TfrmAutoCopyLocations(QWidget *caller, const AutoCopyWindowSetup &setup);
    ~TfrmAutoCopyLocations() override;

    QLabel *lblTime;
    QTimeEdit *edtTime;
    QCheckBox *chkCopyActive, *chkTimeStamped;
    QPushButton *btnCopyNow, *btnCheckStatus, *btnUserStatus, *btnRemoveSuspensions, *btnExit;
    BandedGridView *tvBranches;
    QMenu *PopupMenu1;
    QAction *mnuCopyThisLocationNow;
    Dataset *adsBranches;   // the window's own list

    int column(const QString &name) const { return m_grid.column(name); }

    void btnCopyNowClick();
    void btnCheckStatusClick();
    void btnUserStatusClick();
    void btnRemoveSuspensionsClick();
    void btnExitClick();
    // A right-click on a cell: the file or folder question of the source and
    // target columns.
    void BrowseCell(int sourceRow, int column);
    // Ticks or unticks "Copy" of the row and posts it.
    void toggleActiveCopy(int sourceRow);
    // The cell's colours as the grid draws them.
    GridCellStyle cellStyle(int sourceRow, int column, bool focusedRow, bool focusedCell,
                            const GridCellStyle &base) const;

    void done(int result) override;

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void openList();
    void postPending();
    void showUserColumns(bool on);
    QString startFolderOf(int sourceRow, int column) const;

    AutoCopyWindowSetup m_setup;
    ListGrid m_grid;
    bool m_closed = false;
    bool m_userStatusShown = false;
};
