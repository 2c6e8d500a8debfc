#pragma once
// The report run: the choices of the Reports window turned into one schedule
// report. It selects the jobs of one of seven kinds on its own connection,
// prepares what the page events read, drives the canvas to the default
// printer or a PDF file (then opened), hands the tally PDF and the pieces
// workbook on, and puts its connection back on the open schedule on every
// way out.
//
// Each kind is a structured query: conditions with bound values over
// JobHeader and an order list of fixed names; trucks and warehouse codes are
// bound, dates bound as whole day numbers. Each connection carries its own
// SQL dialect: a branch on the other store never switches IsSqlServer.

#include "platform/ReportCanvas.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "reports/ReportColumns.h"
#include "reports/ReportContext.h"

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <optional>

class QWidget;
class ReportPageEvents;

// The report kinds (the radio buttons of the Reports window).
enum class ReportKind {
    Displayed,        // rdoDisplayed: the main window's selection
    CurrentWeek,      // rdoCurrentWeek
    RangeWeek,        // rdoRangeWeek: the week ending on the chosen date
    UnassignedJobs,   // rdoUnassignedJobs
    Range,            // rdoRange: shipped between two dates
    Month,            // rdoMonth: Tally by Period
    MultWhse,         // rdoMultWhse: several branches' pieces
};

// The focused row of the period list (MonthShips).
struct ReportPeriod {
    QString MonthDesc;
    double ShippedFrom = 0;   // day serials
    double ShippedTo = 0;
};

// What the Reports window's controls say for one run.
struct ReportRunChoices {
    ReportKind kind = ReportKind::Displayed;
    double WeekDate = 0;                  // cxDateEditWeek (a week key day)
    double RangeFrom = 0, RangeTo = 0;    // cxDateEditFrom, cxDateEditTo
    QString Truck;                        // edtTruck: trucks separated by ","
    QString PdfName;                      // edtPDFname
    bool WeekPaged = false;               // chkWeekPaged
    bool JobDelivery = false;             // chkJobDelivery checked ...
    bool JobDeliveryEnabled = true;       // ... and enabled
    bool ShippedJobs = true;              // chkShippedJobs
    bool UnShippedJobs = true;            // chkUnShippedJobs
    bool DisplaySort = false;             // chkDisplaySort checked
    bool EmailTally = false;              // chkEmailTally
    // Tally by Period: the focused period (none: the list is empty), the
    // column buttons and the date-basis buttons.
    std::optional<ReportPeriod> period;
    bool MonthColCustom = false;          // rdoMonthColCustom
    bool MonthColStd = false;             // rdoMonthColStd
    bool rdoMonthDateShipped = true;
    bool rdoMonthDateToBeShipped = false;
    bool rdoMonthDateDone = false;
    bool rdoMonthDateOther = false;
    // Multiple warehouses.
    QString MultWhsePick = QStringLiteral("Fab");   // cboMultWhsePick
    double MultWhseFrom = 0, MultWhseTo = 0;         // cxDateEditMultWhseFrom/To
    bool MultWhsePDF = true;                         // chkMultWhsePDF
    bool MultWhseXLS = false;                        // chkMultWhseXLS
    bool MultWhseTotalsOnly = false;                 // chkMultWhseTotalsOnly
};

// A job query of a report: ANDed conditions with their bound values, an
// optional truck and the order list. Names in it come from the program's
// fixed lists, never from outside. Trucks compare with both sides folded as
// the store folds case: casefold() on a file store (SQLite's UPPER folds
// ASCII letters only), UPPER on the server.
struct ReportQuery {
    QVector<SqlCondition> conditions;
    bool server = false;          // the store's dialect of the fold
    bool truckOrder = false;      // the folded Truck leads the order
    bool truckFoldColumn = false; // the folded Truck is also selected, as TruckFold
    QString truck;                // empty: no truck condition; bound as it is
    QString dateField;            // leads the order after the truck
    QString sortField;            // the display sort (quoted), before Priority
    bool sortDescending = false;
    QString sql() const;
    QVariantList values() const;
};

// How a run ended.
enum class ReportRunOutcome {
    Done,             // the report was written or printed
    NothingToReport,  // "No entries found that meet these parameters."
    Stopped,          // stopped after its message
};

// Hand-overs to parts that mail the tally and write the pieces workbook;
// each idle while empty.
struct ReportRunHooks {
    // The tally PDF mailed with a subject; the body is the e-mail values'.
    std::function<void(const QString &subject, const QString &attachment)> EmailTallyReport;
    // Writes the pieces workbook MultWhseXlsFile over the branches marked.
    std::function<void()> ExportMultWhseXls;
};

// Set once "PRINTER ERROR" was shown in this run of the program.
bool &PrinterProblemShown();

class TReportRun {
public:
    // progressOwner: the window the progress and the boxes belong to.
    explicit TReportRun(QWidget *progressOwner = nullptr);
    ~TReportRun();
    TReportRun(const TReportRun &) = delete;
    TReportRun &operator=(const TReportRun &) = delete;

    void setContext(const ReportContext &context);
    const ReportContext &context() const { return m_ctx; }
    void setPageEvents(ReportPageEvents *events) { m_events = events; }
    ReportRunHooks hooks;
    // The default printer's page in inches; throws NoPrinterError without one.
    std::function<QSizeF()> defaultPrinterPage;

    // --- data ------------------------------------------------------------------------
    Connection aconTarnwick;
    Dataset *adsSchedHeader;
    // The branch list rows marked for the multiple-warehouse report; the
    // Reports window sets its connection and query.
    Dataset *adsBranchesMultWhse;
    ReportCanvas ReportSystem1;
    ReportColumnTable columns;

    // --- what the page events read ------------------------------------------------------
    bool ReportToPrinter = false;
    double ReportPageWidth = 11.0, ReportPageHeight = 8.5;
    QString ReportSubtitle;
    bool WeekPaged = false;
    bool DateBreaks = true;
    QString CurrentTruck;
    bool SavedIsSqlServer = false;
    bool PrintAvailable = true;          // false after CheckDefaultPrinter failed
    QString MultWhseXlsFile, MultWhseDateField, MultWhseDateWord;
    ReportQuery MultWhseSql;             // the branch being reported
    QStringList TruckList;               // upper-cased for the headings, in order
    QStringList TruckValues;             // the same trucks as bound: as typed or as a row holds it
    int TruckIndex = 0;                  // 1-based: the truck being printed
    QVariant CurrentDateGroup;
    double LastDateHeading = 0;
    QVariant CurrentWeekKey;
    bool WarehouseHeadingPrinted = false;
    int WarehousePageCount = 0;
    const ReportRunChoices &choices() const { return m_choices; }
    const ReportQuery &reportQuery() const { return m_query; }
    ReportRunOutcome lastOutcome() const { return m_outcome; }

    // --- routines ---------------------------------------------------------------------------
    void RunJobReport(const ReportRunChoices &choices);
    // Opens adsSchedHeader on the jobs of the current branch row of
    // adsBranchesMultWhse; false after "Unable to open data for Warehouse".
    bool OpenBranchReportData();
    // The next truck of TruckList with jobs: bound, the job list reopened;
    // trucks without jobs are passed over. False when none is left.
    bool NextTruck();
    // The next branch of adsBranchesMultWhse that opens; one that cannot is
    // skipped after its message. False when none is left.
    bool NextWarehouse();
    // Sizes the page from the default printer (11 x 8.5 at least); false
    // without one (Print is then not available). "PRINTER ERROR" is shown
    // the first time only (PrinterProblemShown).
    bool CheckDefaultPrinter();
    // The connection and the job list on the open schedule again.
    void OpenSchedule();
    // Builds the column table in a mode with the window's choices.
    bool DefineColumns(int mode);
    ReportColumnInput columnInput() const;

private:
    bool selectJobs();
    bool applyKind(ReportQuery &q);
    void openQuery(const ReportQuery &q);
    bool isDeliverySchedule() const;
    QString sortFieldName() const;
    void firstRowState();
    bool output();
    void nothingToReport();

    QPointer<QWidget> m_owner;
    ReportContext m_ctx;
    ReportPageEvents *m_events = nullptr;
    ReportRunChoices m_choices;
    ReportQuery m_query;
    ReportRunOutcome m_outcome = ReportRunOutcome::Done;
    bool m_delivery = false;
    bool m_columnsFromTally = false;
};
