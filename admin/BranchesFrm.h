#pragma once
// The branches window: the branch list `Branches` of Locations.mdb as an
// editable grid. It serves the database selection (one row stays Selected),
// the manager's choice of a schedule (the selection at opening is put back)
// and the choice of the warehouses of the multiple-warehouse report.
//
// Server passwords never enter the list: the "SQL Password" cell shows a
// mask when the user's ~/.pgpass has the row's entry, and its masked editor
// writes that entry.

#include "admin/ListGrid.h"
#include "platform/BaseDialog.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class Connection;
struct ConnectionSettings;
class Dataset;
class MessageHandlerTable;
class QLabel;
class QPushButton;

// What the main window lends the window while it is open.
struct BranchesWindowSetup {
    Connection *aconLocations = nullptr;   // the branch list
    Connection *aconTarnwickCk = nullptr;  // the check connection (test open of a file)
    Dataset *mainBranches = nullptr;       // the main window's adsBranches: reopened at closing
    QPointer<QObject> mainWindow;          // gets WM_CLOSEJOBDATABASE when dialogs were forced closed
    bool AdminRights = false;
    bool SysAdminRights = false;
    bool RestrictedSession = false;
    bool *ShowBranchSqlSettings = nullptr; // the main window's flag ("View All SQL parameters" sets it)
    bool *DialogsForcedClosed = nullptr;
    // Installed by the main window: fills the above afresh (rights change
    // during a run) before each showing.
    std::function<void(BranchesWindowSetup &)> refresh;
};
BranchesWindowSetup &TheBranchesWindowSetup();

// The window's own messages.
constexpr unsigned WM_BRANCHVALIDATE = 0x412;
constexpr unsigned WM_BRANCHSINGLESELECT = 0x413;
constexpr unsigned WM_BRANCHLOCATIONCHECK = 0x416;
constexpr unsigned WM_BRANCHPOSTCHANGE = 0x427;
constexpr unsigned WM_BRANCHUNSORTWHSE = 0x478;

namespace BranchesTexts {
inline const QString Caption = QStringLiteral("Database selection");
inline const QString Section = QStringLiteral("Branches");
inline const QString CaptionDatabase = QStringLiteral("Database of Scheduled jobs");
inline const QString LabelDatabase =
    QStringLiteral("Select the desired Database; location of job.qsd file is for non-SqlSvr databases");
inline const QString CaptionManager = QStringLiteral("Manager's database setting");
inline const QString LabelManager = QStringLiteral("Select the Database that you will Manage");
inline const QString CaptionReport = QStringLiteral("Available warehouses");
inline const QString LabelReport = QStringLiteral("Select which Warehouses should be in the report");
inline const QString ColorLabel = QStringLiteral(
    "Click on a Color cell to change the backgournd color for the location on the Main screen.");
inline const QString CheckButton = QStringLiteral("Check all Locations for validity");
inline const QString CheckProgress = QStringLiteral("Checking Folders");
inline const QString ScheduleFilter = QStringLiteral("Schedule Files|*.qsd");
inline const QString ScheduleFileName = QStringLiteral("*Job.qsd");
inline const QString DefaultFile = QStringLiteral("job.qsd");
inline const QString LocationEmptyCaption = QStringLiteral("Location is empty");
inline const QString LocationEmpty = QStringLiteral(
    "The Location can not be empty for the selected warehouse.\r\n\"Select\" value has been un-checked.");
inline const QString OmitCaption = QStringLiteral("Omit Location?");
inline const QString Omit = QStringLiteral("Do you wish to enter a blank value for this location?");
inline const QString ConfirmCaption = QStringLiteral("CONFIRMATION");
inline const QString ProgramFolderQuestion =
    QStringLiteral("Are you sure you want to set the folder of this database to that of the Application?\r\n");
inline const QString SecurityCaption = QStringLiteral("Possible Security Problem");
inline const QString FolderMissingCaption = QStringLiteral("UNABLE TO LOCATE FOLDER");
inline const QString FileNotFoundCaption = QStringLiteral("File not found");
inline const QString FileNotFound = QStringLiteral("Could not find file for Tarnboard data:\r\n");
inline const QString InstallFileCaption = QStringLiteral("UPDATE INSTALL FILE");
inline const QString InstallFile =
    QStringLiteral("Be sure to also update the LocationsInit.mdb file that is distributed for updates.");
inline const QString PasswordMask = QStringLiteral("\u2022\u2022\u2022\u2022");
inline const QString PasswordCaption = QStringLiteral("SQL Password");
inline const QString PasscodeCaption = QStringLiteral("Passcode");
} // namespace BranchesTexts

// "n Location(s) Unavailable".
QString BadFolderText(int n);
// A "Whse" code as stored: shorter than 4 characters, the number in it
// padded with "0" (12 gives 0012, letters alone 0000).
QString PaddedBranchCode(const QString &code);
// The days of the "Auto Truck Run Day" check list, short forms.
const QStringList &TruckRunDayNames();
// The ticked days of a stored text; an unreadable text ticks none.
QStringList TruckRunDaysOf(const QString &stored);
// The folder part of a location with a trailing "/"; empty when it has none.
QString BranchFolderPart(const QString &location);
// The file part of a location, "job.qsd" when it names a folder.
QString BranchFilePart(const QString &location);

class TfrmBranches : public TBaseDialog {
    Q_OBJECT
public:
    TfrmBranches(QWidget *caller, const BranchesWindowSetup &setup);
    ~TfrmBranches() override;

    QLabel *lblCaption, *lblBranches, *lblColor, *lblBadFolder;
    QPushButton *btnchkValidLocations, *btnMultWhseSelectAll, *btnMultWhseSelectNone, *btnViewAllSQL;
    BandedGridView *tvBranches;
    Dataset *adsBranches;   // the window's own list on aconLocations
    MessageHandlerTable *messages;

    // Set by the caller before showing.
    bool ManagerMode = false;
    void SetBranchesReportSelectionMode(bool on);
    bool ReportSelectionMode = false;
    // Manager mode: the choice, written at closing.
    QString ManagedDatabaseFolder, ManagedWarehouse;
    int OpeningBranchId = 0;
    bool EmptyLocationPending = false;
    bool BadFolderCheckSuspended = false;

    int column(const QString &name) const { return m_grid.column(name); }

    void ValidateSelectedBranch();
    void btnchkValidLocationsClick();
    void btnMultWhseSelectAllClick();
    void btnMultWhseSelectNoneClick();
    void btnViewAllSQLClick();
    // A click on a Boolean cell: the value turned and posted at once.
    void toggleCell(int sourceRow, int column);
    // The colour dialog of the row's colour cell.
    void ChooseColor(int sourceRow);
    // The masked editors of "SQL Password" and "Passcode".
    void EditPassword(int sourceRow);
    void EditPasscode(int sourceRow);
    // The "Auto Truck Run Day" check list.
    void EditTruckRunDays(int sourceRow);
    void SetTruckRunDays(int sourceRow, const QStringList &days);
    // The longest "Check all Locations for validity" waits for one location:
    // the server's connect timeout, tried once.
    int LocationTestLimitMs = 10500;
    // The count of unavailable locations shown in lblBadFolder.
    int badFolderCount() const { return m_badCount; }

    GridCellStyle cellStyle(const GridCellContext &ctx, const GridCellStyle &base) const;
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FormShow();
    void FormClose();
    void openList();
    void postPending();
    void applyColumnVisibility();
    void beforePost(Dataset &ds);
    void singleSelection(qint64 id);
    void locationCheck();
    void postChange(bool noteInstallFile);
    bool locateId(qint64 id);
    qint64 currentId() const;
    void setFieldAndPost(const QString &field, const QVariant &value);
    // The test opening of a chosen file; error (when given) gets why it failed.
    bool testOpen(const QString &path, QString *error = nullptr);
    // The row's server connection; false when it names no host or database.
    bool serverSettings(int sourceRow, ConnectionSettings &settings) const;
    // A location's test, run off this thread while the window repaints;
    // false when it failed or did not end within LocationTestLimitMs.
    bool runLocationTest(const QString &location, std::function<bool()> test);
    bool editable() const;
    void showBadFolderLabel(int n);

    BranchesWindowSetup m_setup;
    ListGrid m_grid;
    bool m_closed = false;
    bool m_shown = false;
    bool m_checkingLocations = false;
    int m_badCount = 0;
};

// Runs first in every location test of "Check all Locations for validity", on
// the test's own thread, with the folder or server tested (tests slow a
// location down with it).
extern std::function<void(const QString &)> BranchLocationTestHook;

// TheBranchesWindowSetup() after its refresh.
BranchesWindowSetup CurrentBranchesWindowSetup();
// The database selection and the report selection, each modal over the
// caller with CurrentBranchesWindowSetup().
int ShowBranchesWindow(QWidget *caller);
void ShowBranchesForReport(QWidget *caller);
