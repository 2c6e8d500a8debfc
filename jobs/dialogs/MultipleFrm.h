#pragma once
// The multi-day dialog "Multiple Day Distribution": every row of one job's
// split family (the whole-job record first, then the day parts) in one grid
// with the quantity columns the main grid shows, its totals check, the
// Marked part and the done commands of a family row.
//
// The dialog reads and writes the family through its own dataset, whose
// before-post handler runs the dialog's record rules. Follow-up work is
// queued by posting the dialog's own messages to itself.

#include "jobs/DoneCommands.h"
#include "jobs/JobStoreRules.h"
#include "jobs/rules/JobRecordRules.h"
#include "platform/BaseDialog.h"
#include "platform/MessageNumbers.h"
#include "platform/grid/GridHooks.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class BandedGridView;
class Connection;
class Dataset;
class DbError;
class GridBandLayout;
class GridGroupModel;
class GridTableModel;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class TfrmGetDate;
enum class PostErrorAction;

namespace MultipleTexts {
inline const QString Caption = QStringLiteral("Multiple Day Distribution");
inline const QString OutsideChange = QStringLiteral("There was an outside change or deletion to this entry.");
inline const QString ViewUnavailableCaption = QStringLiteral("VIEW UNAVAILABLE");
inline const QString SaveErrorCaption = QStringLiteral("SAVE ERROR");
inline const QString TotalsMismatch = QStringLiteral("All split day totals must match the overall totals.");
inline const QString TotalsMismatchCaption = QStringLiteral("Totals don't match");
inline const QString KeepRatio = QStringLiteral("Keep ratio of Operations && Hours when editing");
inline const QString UnMarkMarkedEntry = QStringLiteral("UnMark Marked entry");
inline const QString Mark = QStringLiteral("Mark as record to subtract from");
inline const QString UnMark = QStringLiteral("UnMark record");
inline const QString MoveRemaining = QStringLiteral("Set as DONE and move remaining pieces to another day");
inline const QString SetDone = QStringLiteral("Set as DONE");
inline const QString SetDoneShippedTail = QStringLiteral(" and Shipped and set all Done values to remaining Pieces values");
inline const QString SetNotDone = QStringLiteral("Set as NOT DONE");
inline const QString BadSum =
    QStringLiteral("Columns have an orange background if the values do not sum correctly to the total.");
inline const QString ProjDesc =
    QStringLiteral("The Project Names can be altered to help identify the various assignments.");
inline const QString TotalDesc = QStringLiteral("Values can be dispersed to different days.  Thus Branchline entries "
                                                "can be split to one Fab day and Welds to another.");
inline const QString MarkDesc = QStringLiteral(
    "You can have one entry marked to subtract values from when changing other day's values and this marked entry "
    "will be shown in blue (Right click to remove or set).");
inline const QString AddSplit = QStringLiteral("Add Additional day(s)");
inline const QString DaysToAdd = QStringLiteral("Days To Add");
inline const QString MaxHrs = QStringLiteral("Max Hrs/Day/Man");
inline const QString DivideEvenly = QStringLiteral("Divide days evenly");
inline const QString DeleteDay = QStringLiteral("Delete day");
inline const QString DeleteAll = QStringLiteral("Delete all");
inline const QString ConfirmCaption = QStringLiteral("Confirmation");
inline const QString RemoveEntry = QStringLiteral("Are you sure you want to remove the selected Entry");
inline const QString KeepValues = QStringLiteral("Do you want to place the values from this entry to the Marked entry?");
inline const QString KeepValuesCaption = QStringLiteral("Keep values");
inline const QString RemoveAll = QStringLiteral("Are you sure you want to remove all distributions");
inline const QString ParentDesc = QStringLiteral("When a job has been dispersed into multiple days, the top line will "
                                                 "display the job totals and all values must equal the total for the job.");
} // namespace MultipleTexts

// One cell as the style rule sees it.
struct DistributionCellInput {
    QString columnName;          // "colLineDone"
    int splitLevel = 0;
    bool marked = false;
    bool done = false;
    QString badCk;
    int value = 0;               // the cell's count (done and to-do columns)
    int pieces = 0;              // the area's pieces of the row
    bool focusedRow = false;
    bool focusedCell = false;
    bool editing = false;
    bool ShowDone = false;       // the main window's "Show Done columns"
};
// The content style of a dialog cell, starting from the view's content style.
GridCellStyle DistributionCellStyle(const DistributionCellInput &cell, const GridCellStyle &base);

// What the launcher hands the dialog.
struct MultipleServices {
    Connection *schedule = nullptr;      // the open schedule's connection
    // The main window's focused job.
    QString JobID, JobNumber, CompanyName, Orrery;
    JobColumnLists columns;              // JobGridColumns selects the family
    QString DateGroupField = QStringLiteral("PlannedDlvDate");
    const GridBandLayout *mainGrid = nullptr;   // the main grid's view, mirrored at showing
    bool AdminRights = false;
    bool ShowFabNotLoad = true;          // "Fab Date", else "Load Date"
    bool ShowDone = false;               // "Show Done columns"
    bool ShowToDo = false;               // "Show To Do columns"
    int mainWidth = 0;                   // the dialog is 20 pixels narrower
    QObject *mainWindow = nullptr;       // gets WM_REQUERYSCHEDULE
    // A refused done or to-do entry, shown as an invalid entry by the
    // program's error filter.
    std::function<void(const QString &)> reportInvalidEntry;
    // A failed command, handed to the program's error handling.
    std::function<void(const QString &where)> reportFailure;
    // The end of a drag (clears the main window's dragged job).
    std::function<void()> dragEnded;
    // Shows the date prompt of a done command (exec by default).
    std::function<int(TfrmGetDate &)> showDatePrompt;
};

class TfrmMultiple : public TBaseDialog {
    Q_OBJECT
public:
    TfrmMultiple(QWidget *caller, const MultipleServices &services);
    ~TfrmMultiple() override;

    // Header.
    QLabel *lblJobNo, *lblAdsJobNo, *lblCompanyName, *lblAdsCompanyName, *lblOrrery, *lbladsOrrery, *lblOptions;
    // Grid.
    BandedGridView *tvJob;
    GridBandLayout *layoutJob;
    GridTableModel *tableJob;
    GridGroupModel *groupJob;
    QLineEdit *edtPopupHours;
    // Bottom panel.
    QWidget *pnlBottom, *pnlAdd;
    QLabel *lblMarked, *lblTotalsOff, *lblDone, *lblBadSum, *lblProjDesc, *lblTotalDesc, *lblMarkDesc, *lblParentDesc;
    QCheckBox *chkDivide;
    QPushButton *btnAddSplit;
    QLabel *lblDays, *lblMaxHrs;
    QLineEdit *edtDays, *edtMaxHrs;
    QPushButton *btnDeleteSplit, *btnDeleteAll, *btnExit;
    // Menus.
    QMenu *PopupMenuMultiple, *PopupOptions;
    QAction *mnuPopUpMark, *mnuPopupUnMark, *mnuPopUpDashAboveDone, *mnuPopUpSetasDONEandmoveremainingtoanotherday,
        *mnuPopupSetasDONE, *mnuPopupSetasNOTDONE, *mnuOptionsKeepratio, *mnuOptionsUnMarkMarkedentry;
    QTimer *CkCloseTimer;

    Dataset *adsSchedHeader;
    Dataset *adsSchedHeaderTemp;
    JobRuleContext DistributionRules;

    // Form state.
    QString DistributionJobID;
    bool HasMarkedPart = false;
    bool TotalsOff = false;
    GridEditState Edit;                  // EditFieldName, EditOldValue, EditColumnIndex
    int EditColumnPosition = -1;
    bool ViewUnavailable = false;
    // The quantities "Keep values" adds into the Marked part.
    QStringList DistributionFieldList;

    // Column of the dialog grid by component name; -1.
    int Column(const QString &name) const;

    void MirrorGridColumns();
    void CheckDistributionTotals();
    void mnuPopUpMarkClick();
    void mnuPopupUnMarkClick();
    void mnuOptionsUnMarkMarkedentryClick();
    void mnuPopUpSetasDONEandmoveremainingtoanotherdayClick();
    void mnuPopupSetasDONEClick();
    void mnuPopupSetasNOTDONEClick();
    void PopupMenuMultiplePopup();
    void lblOptionsClick();
    void tvJobFocusedRecordChanged();
    // The hours editor over the focused cell with the typed character.
    bool OpenHoursEditor(QChar typed);
    void edtPopupHoursEnter();
    void edtPopupHoursEscape();
    void btnExitClick();
    // The day commands and their entry boxes.
    void btnAddSplitClick();
    void btnDeleteSplitClick();
    void btnDeleteAllClick();
    void edtDaysPropertiesValidate();
    void edtMaxHrsPropertiesValidate();
    void chkDivideClick();
    void AddDistributionDays();
    void DeleteDistributionDay();
    void DeleteAllDistributions();
    // Message handlers.
    void DialogToFront();
    void FocusColumn(int visibleIndex);
    // WM_APPLYQUANTITYEDIT: the follow-up of the edit lParam names (0: no
    // edited row); nothing when it already ran.
    void ApplyEditToMarked(WPARAM wParam, LPARAM lParam);
    // The follow-ups still pending on the current day row, run now: the row
    // is about to be left, or the window closed.
    void ApplyPendingEdits();
    void CloseDialogData();
    void RequeryDistribution();

    int exec() override;
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildGrid();
    void buildMenus();
    void installGridHooks();
    void FormShow();
    void CkCloseTimerTimer();
    // The user closes the window (no close from outside, no unavailable
    // view, no save error, no result set yet).
    bool userClose() const;
    bool closeRefused() const;
    PostErrorAction adsSchedHeaderPostError(Dataset &ds, const DbError &error);
    GridValidation ValidateEdit(const GridCellContext &cell, QVariant &value);
    bool tvJobMouseDown(GridMouseDownInfo &info);
    bool tvJobKeyPress(QKeyEvent *event);
    void cellStyle(const GridCellContext &ctx, GridCellStyle &style);
    void displayText(const GridCellContext &ctx, QString &text);
    void shownText(const GridCellContext &ctx, GridShownText &shown);
    bool drawCell(QPainter &p, const QRect &r, const GridCellContext &ctx, const GridCellStyle &style,
                  const QString &text);
    // Posts a pending edit with its follow-up; false when it was refused.
    bool postPending();
    // Before a close: an open editor written, its follow-up run and the
    // family's totals checked; false when the entry was refused.
    bool settleEdits();
    // Any close, the forced ones included: what settleEdits does, then
    // whatever is still in edit posted.
    void settleOnClose();
    void applyEdit(const PendingQuantityEdit *edit, WPARAM wParam);
    void openFamily();
    void releaseData();
    bool columnHidden(const QString &field) const;
    DistributionCommandEnv commandEnv();
    std::optional<double> askDate(const QString &text, double initial);
    void runCommand(const char *where, const std::function<void()> &command);
    void buildAddPanel(QWidget *panel);
    QString dateGroupField() const;
    // Reports a failed save and closes the dialog (once per dialog).
    // The save error's box: the held layer's refusal where the post met one.
    void ShowSaveError(const QString &refusal = QString());
    // After a day command failed and was rolled back: the rows as stored,
    // then the save error.
    void dayCommandFailed(qint64 focusedId);

    MultipleServices m_services;
    bool m_shownOnce = false;
    bool m_closing = false;
    bool m_forcedClose = false;
    bool m_postErrorShown = false;
    // A day command is running: its failure is reported after the rollback.
    bool m_dayCommand = false;
    qint64 m_popupRowId = 0;   // the day row the hours editor was opened on
};

// The open multi-day dialog (nullptr while none is open).
extern TfrmMultiple *frmMultiple;
