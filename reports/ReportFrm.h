#pragma once
// The Reports window: the user chooses one of seven report kinds with its
// dates and options, the tally periods, the tally's columns and date basis,
// the efficiency and cost options, the branches of the multiple-warehouse
// report and the output file; Print and Create PDF hand the choices to the
// report run. The choices are kept per user in the "Report" section of the
// program's settings key, the tally periods in the table MonthShips.

#include "platform/BaseDialog.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/GridHooks.h"
#include "reports/ReportContext.h"
#include "reports/RunJobReport.h"

#include <QPointer>

#include <memory>

class BandedGridView;
class TReportPages;
class GridBandLayout;
class GridDateEditor;
class GridGroupModel;
class GridTableModel;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QRadioButton;
class QTimer;
class ReportPageEvents;

// The cell style of the period list: the base content colour, the focused
// row gold on black, everything silver while the list is disabled.
GridCellStyle PeriodCellStyle(bool focusedRow, bool gridEnabled);

// The description of a period that ends on the day: the English month name
// and the four-digit year ("January 2025").
QString PeriodDescription(double endSerial);

class TfrmReport : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmReport(QWidget *caller);
    ~TfrmReport() override;

    // What the window reads of the main window, handed over by the launcher
    // before it shows.
    void setReportContext(const ReportContext &context);
    const ReportContext &reportContext() const { return m_context; }
    // The first sorted grid column and its order (0 none, 1 ascending, 2 descending).
    void setSortColumn(int index, int order);
    int sortColumnIndex() const { return m_context.SortColumnIndex; }
    int sortOrder() const { return m_context.SortColumnOrder; }
    // What draws the pages of a run (not owned).
    void setPageEvents(ReportPageEvents *events);
    TReportRun &reportRun() { return *m_run; }
    // The pages the window's runs draw (their heading place starts at 1.07 in).
    TReportPages &reportPages() { return *m_pages; }

    // --- controls ----------------------------------------------------------------------
    QRadioButton *rdoDisplayed, *rdoCurrentWeek, *rdoRangeWeek, *rdoUnassignedJobs, *rdoRange, *rdoMultWhse,
        *rdoMonth;
    QLabel *lblWeek, *lblDateTo, *lblTruck;
    GridDateEditor *cxDateEditWeek, *cxDateEditFrom, *cxDateEditTo;
    QCheckBox *chkJobDelivery;
    QLineEdit *edtTruck;
    QGroupBox *grbOptions;
    QCheckBox *chkWeekPaged, *chkShippedJobs, *chkUnShippedJobs, *chkDisplaySort;
    QGroupBox *grbMultWhse;
    QComboBox *cboMultWhsePick;
    GridDateEditor *cxDateEditMultWhseFrom, *cxDateEditMultWhseTo;
    QPushButton *btnMultWhseBranches;
    QCheckBox *chkMultWhseNewPage, *chkMultWhseTotalsOnly, *chkMultWhsePDF, *chkMultWhseXLS;
    BandedGridView *tvMonth;   // the grid grdMonth
    QLabel *lblMonths;
    QMenu *PopupMenuMonthShips;
    QAction *mnuAddNew, *mnuDelete;
    QGroupBox *grbMonthColumns;
    QRadioButton *rdoMonthColStd, *rdoMonthColView, *rdoMonthColCustom;
    QLabel *lblCPRfile;
    QGroupBox *grbTallyDate;
    QRadioButton *rdoMonthDateShipped, *rdoMonthDateOther, *rdoMonthDateToBeShipped, *rdoMonthDateDone;
    QCheckBox *chkMatlMdb;
    QLabel *lblMatlDirFile;
    QCheckBox *chkEfficiencyReport;
    QGroupBox *grbActualHours;
    QRadioButton *rdoEffBreakdown, *rdoEffOverall;
    QLineEdit *edtActualFab, *edtActualWeld, *edtActualMisc, *edtTotalHrs;
    QCheckBox *chkEmailTally;
    QPushButton *btnEmail;
    QLineEdit *edtPDFname;
    QPushButton *btnPDF, *btnPrint, *btnOpenXLS, *btnExit;
    QCheckBox *chkIncludeNotes;
    QTimer *CkCloseTimer;

    // --- data --------------------------------------------------------------------------
    Connection aconMonthlyReports;
    Dataset *adsMonthShips;
    int MultWhseCount = 0;
    bool SavedIsSqlServer = false;

    // --- routines ------------------------------------------------------------------------
    // Print is available only with a default printer.
    void CheckDefaultPrinter();
    // The showing steps; runs once when the window first shows.
    void FormShow();
    void UpdateReportOptions();
    void LoadMultWhseBranches();
    // Sets the week box to its week's key day and, unless the box was left
    // for another control, focuses Create PDF.
    void SnapWeekEnding(bool focusCreatePdf = true);
    void RequeryReportPeriods();
    void AddPeriod();
    void DeletePeriod();
    void lblMatlDirFileClick();
    void edtPDFnameDblClick();
    void btnMultWhseBranchesClick();
    void btnEmailClick();
    void rdoMonthColCustomMouseUp();
    void btnPrintClick();
    void btnPDFClick();
    // Mails the tally PDF: asks for what is missing of the sender and the
    // recipients, sends, and tells the outcome.
    void EmailTallyReport(const QString &subject, const QString &body, const QString &attachment);
    // The controls' choices for one run.
    ReportRunChoices RunChoices() const;
    // Closing: a pending period edit posted, the connections closed, the
    // kept choices written.
    void done(int result) override;
    // The settings written on close (also used by the close steps).
    void WriteReportSettings();

    // --- the pieces workbook -------------------------------------------------------------
    // The 0-based workbook row being written.
    int XlsRow = 0;
    // Writes MultWhseXlsFile over the marked branches and tells the user how
    // it went; a workbook with any fault is not saved.
    void ExportMultWhseXls();
    // Cell writers of the current row; a failure marks the export failed.
    void PutXlsText(int column, const QString &text);
    void PutXlsCount(int column, const QVariant &value);
    // The same for a count already whole.
    void PutXlsWholeCount(int column, int count);
    void PutXlsDate(int column, const QVariant &value);
    void WriteMultWhseXlsHeaders();
    void chkMultWhsePDFXLSClick();
    void chkMultWhseTotalsOnlyClick();
    void btnOpenXLSClick();
    // Where the periods were read from: the MonthlyReports.mdb file, or
    // empty for the schedule.
    QString periodsFile() const { return m_periodsFile; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildPeriodGrid(QWidget *parent);
    void wireControls();
    void readReportSettings();
    void openPeriods();
    void openMaterialPath(const QString &stored);
    void updateCprLabel();
    void runReport(bool toPrinter);
    void closeSteps();
    bool tally() const;

    ReportContext m_context;
    std::unique_ptr<TReportRun> m_run;
    // The pages the run draws; a test may hand the run its own events.
    std::unique_ptr<TReportPages> m_pages;
    GridBandLayout *m_layout = nullptr;
    GridTableModel *m_table = nullptr;
    GridGroupModel *m_group = nullptr;
    QString m_periodsFile;
    bool m_shown = false;
    bool m_closed = false;
    bool m_xlsFailed = false;
};

extern QPointer<TfrmReport> frmReport;
