#pragma once
// The pipe scrap window: the Scrap rows of a branch or of one job beside
// their job's name, company and date, a Summary scope adding up equal pipe
// items, the recalculation of a corrected row, the removal of a job's scrap
// and the roll-up of each job's highest percentage into JobHeader.

#include "platform/BaseDialog.h"
#include "platform/ReportCanvas.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class BandedGridView;
class GridBandLayout;
class GridGroupModel;
class GridTableModel;
class QAction;
class QCheckBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;

// What the launchers hand over from the main window.
struct ScrapWindowSetup {
    Connection *connection = nullptr;   // the schedule connection (aconTarnwick)
    Dataset *jobList = nullptr;         // the main job list (adsSchedHeader); may be null
    QString dateGroupField = QStringLiteral("PlannedDlvDate");   // or "ToBeShipped"
    bool sysAdminRights = false;
    bool viewGroupByFabDate = true;
    bool showFabNotLoad = true;
    int pipeScrapWarningPercent = 10;
    QPointer<QObject> mainWindow;       // receives WM_REQUERYSCHEDULE
};

namespace ScrapTexts {
inline const QString RemoveQuestion = QStringLiteral("Do you wish to delete all Scrap for this Job?");
inline const QString RemoveCaption = QStringLiteral("Confirmation");
inline const QString UnableToCreate = QStringLiteral("Unable to create file: ");
inline const QString FileProblem = QStringLiteral("File path/name problem");
inline const QString SortedAll = QStringLiteral("Sorted by Date, Project Name, Finish, Branchlines, Abbr, Size");
inline const QString SortedItems = QStringLiteral("Sorted by Finish, Branchlines, Abbr, Size");
inline const QString PrinterErrorText = QStringLiteral("There was a problem trying to access the default printer.");
inline const QString PrinterErrorCaption = QStringLiteral("PRINTER ERROR");
inline const QString NoEntriesText = QStringLiteral("No entries found for these parameters.");
inline const QString NoEntriesCaption = QStringLiteral("Nothing to report");
inline const QString PrinterBusyText = QStringLiteral("Printer is not available to generate report..");
inline const QString PrinterBusyCaption = QStringLiteral("Printer Busy");
} // namespace ScrapTexts

// A Scrap row's recalculated scrap (feet) and percentage; a row without
// bought pipe (lengths x standard length of 0) has 0 %.
struct ScrapFigures {
    int scrapFt = 0;
    int percent = 0;
};
ScrapFigures ComputeScrapFigures(double totalPipeInches, int lengths, double pipeMaxLen);
// CeilInt(numerator / divisor x 100); 0 when the divisor is not above 0.
int ScrapPercentOf(double scrapFt, double divisor);

class TfrmScrap : public TBaseDialog {
    Q_OBJECT
public:
    explicit TfrmScrap(QWidget *caller);
    ~TfrmScrap() override;

    // --- controls -----------------------------------------------------------------------
    QLabel *lblDateFrom, *lblDateTo;
    QDateEdit *cxDateEditFrom, *cxDateEditTo;
    QCheckBox *chkIncludeUnassigned, *chkOnlyUnassigned, *chkLinePipe, *chkMainPipe, *chkOneJob;
    QGroupBox *grpScope;
    QRadioButton *rdoDetail, *rdoSummary;
    QPushButton *btnPDF, *btnPrint;
    QLineEdit *edtPDFname;
    QFrame *drgPnlScrap;
    QLabel *lblScrap, *lblSortDescription;
    QFrame *shpScrapResize;
    BandedGridView *tvScrap;
    QMenu *popScrap;
    QAction *mnuPopUpRemoveScrapForJob;

    // Column ids of tvScrap.
    enum Col {
        colAbbr, colDesc, colFinish, colSizeP, colPieces, colTotalPipeInches, colLengths, colScrapFt,
        colScrapPercent, colProjectName, colCompanyName, colPrimaryDate, colPipeMaxLen, colLine, ColCount
    };
    GridGroupModel *groupModel() const { return m_group; }
    GridTableModel *tableModel() const { return m_table; }

    // --- state ----------------------------------------------------------------------------
    QString ScrapJobID, SavedScrapJobID, ScrapFieldList, ScrapSummaryFile;
    bool ScrapRecalculated = false, MaxScrapChanged = false, SortedByUser = false, HeaderClicked = false;
    // Rows the last roll-up wrote (PipeMaxLen defaults and maxima).
    int lastRollUpWrites() const { return m_rollUpWrites; }

    Dataset *adsScrap, *adsSummary;
    Connection aconSummary;

    // --- operations ------------------------------------------------------------------------
    void setScrapSetup(const ScrapWindowSetup &setup);
    const ScrapWindowSetup &scrapSetup() const { return m_setup; }
    void SetScrapJob(const QString &jobId);
    QString scrapJob() const { return ScrapJobID; }
    void OpenScrapData();
    // One run of the Summary: the detail row standing for it and its sums.
    struct SummaryRun {
        int keep = -1;
        int count = 0;
        double pieces = 0, inches = 0, lengths = 0, scrapFt = 0, maxLen = 0;
    };
    QVector<SummaryRun> SummaryRuns() const;
    void RollUpScrapPercent();
    void RecalculateScrapRow(qint64 rowId);
    void RemoveJobScrap();
    void ShowScrapCaption();
    void LoadScrapSettings();
    void SaveScrapSettings();
    bool summaryScope() const;

    // Display texts of the grid.
    QString primaryDateCaption() const;
    QString primaryDateText(const QString &shown) const;
    // The footer text drawn in the Scrap % column: the whole view (group -1)
    // or a group; empty when the divisor is 0.
    QString footerPercentText(int group) const;

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormClose();
    void filterChanged();
    void chkOnlyUnassignedPropertiesChange();
    void chkOneJobClick();
    void rdoSummaryClick();
    void mnuPopUpRemoveScrapForJobClick() { RemoveJobScrap(); }
    void placeResizeGrip();
    void done(int result) override;   // FormClose first

    // --- the scrap report ----------------------------------------------------------------
    ReportCanvas ReportSystem1;
    Dataset *adsReport;
    bool ScrapReportToPrinter = false;
    double ScrapPageWidth = 11, ScrapPageHeight = 8.5;   // inches, as the page is turned
    int ScrapBodyFontSize = 8;
    QString ScrapReportCriteria;
    int ScrapCaptionLineCount = 1;
    double ScrapTotalsLabelLeft = -1;   // inches from the left margin
    double ScrapTotalsGap = 0.18;
    int PipeInchesColumn = -1, LengthsColumn = -1, ScrapFtColumn = -1;
    QString ScrapCurrentAbbr, ScrapCurrentFinish;
    double ScrapLastPipeMaxLen = 0;
    // One entry per report column, left to right.
    QStringList ScrapColumnField;
    QVector<QStringList> ScrapColumnCaption;   // [column][line]; line 0 nearest the rows
    QVector<double> ScrapColumnWidth;          // grid pixels, then inches
    QVector<int> ScrapColumnType;              // ReportTypeCode
    QVector<bool> ScrapColumnTotalled;
    QVector<double> ScrapPipeTotals, ScrapFinishTotals, ScrapGrandTotals;
    int scrapColumnCount() const { return int(ScrapColumnField.size()); }
    // The default printer's paper in inches (width, height); throws when
    // there is none. Tests put another paper in its place.
    std::function<QSizeF()> defaultPrinterPaper;

    void btnPDFClick();
    void btnPrintClick();
    void edtPDFnameDblClick();
    bool CheckScrapPrinter();
    // True when the report was printed or its PDF written.
    bool RunScrapReport();
    void AllocateScrapColumns();
    void DefineScrapColumns();
    QString scrapCriteriaText() const;
    void AccumulateScrapTotals();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ReportSystem1PrintHeader(ReportCanvas &r);
    void ReportSystem1Print(ReportCanvas &r);
    void ReportSystem1PrintFooter(ReportCanvas &r);
    void DetailShellLineRowPrint(ReportCanvas &r, bool &valid);
    void DetailShellLineRowAfter(ReportCanvas &r, bool &valid);
    enum class ScrapTotalsKind { Pipe, Finish, Grand };
    void PrintScrapTotals(ReportCanvas &r, ScrapTotalsKind kind);
    void setUpScrapReport();
    bool m_reportRowsDone = false;

    void buildControls();
    void buildGrid();
    void registerMessages();
    void reloadAndFocus(qint64 focusId);
    void bindGrid(Dataset *ds, bool summary);
    bool buildSummary();
    bool makeSummaryFile();
    void removeSummaryFile();
    void focusMax();
    void expandGroups();
    qint64 focusedId() const;
    void writeJobMaxima(Connection &c);
    QString f() const;   // the date-basis column
    Connection *conn() const { return m_setup.connection; }

    ScrapWindowSetup m_setup;
    GridBandLayout *m_layout = nullptr;
    GridTableModel *m_table = nullptr;
    GridGroupModel *m_group = nullptr;
    bool m_shown = false;
    bool m_closed = false;
    bool m_loading = false;
    int m_rollUpWrites = 0;
};

// The scrap window while it exists (the polls return at once meanwhile).
extern QPointer<TfrmScrap> frmScrap;
bool ScrapWindowOpen();
