#pragma once
// The pages of a schedule report: the page header and footer, the job rows
// with their warehouse, truck and date headings, the text of every cell, the
// running totals of the day, the week and the period (the warehouse, the
// truck) and their totals rows, the hourly totals, and the moves from job to
// job, truck to truck and warehouse to warehouse.
//
// Every text is in the program's fixed US forms (MM/DD, "," thousands, H:MM)
// whatever the machine's locale.

#include "common/ReportCellFitting.h"
#include "platform/ReportCanvas.h"
#include "reports/ReportCosts.h"
#include "reports/ReportPageEvents.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class Dataset;
class TReportRun;
struct ReportColumnTable;

enum class ReportScope { Day = 0, Week = 1, Period = 2 };

// Fitting categories 1..8 ("Line" .. "Hanger"), 0 the whole job.
int FittingCategoryOfField(const QString &field);
QString FittingCategoryName(int category);
// "LooseYN" centred; numeric right; date centred; anything else left.
ReportJustify ReportColumnJustify(const ReportColumnTable &table, int column);
bool IsIntegerReportType(int type);
bool IsRealReportType(int type);
bool IsNumericReportType(int type);
bool IsDateReportType(int type);
// Not integer, and its field contains "Fab".
bool IsHoursReportColumn(const ReportColumnTable &table, int column);
// An estimated-hours field (Fab + area word) or an hours-left one (FabLeft...).
bool IsCrewHoursField(const QString &field);
// The job's value of the field times its crew size when that is above 1.
double HoursTimesMen(const Dataset &job, const QString &field);
// A whole number with "," thousands separators.
QString GroupedWholeNumber(double value);

class TReportPages : public ReportPageEvents {
public:
    TReportPages();
    ~TReportPages() override;

    // Set by the Reports window for a run: "Include Notes" and "New PDF page
    // for each Warehouse".
    bool IncludeNotes = false;
    bool MultWhseNewPage = false;

    // Run state kept over one window visit.
    double DateHeadingTop = 1.07;
    int WeekCount = 1;
    bool NewPagePending = false;
    int RowsPrinted = 0;
    bool ReportTotalsDone = false;
    double fFabHangerHours = 0, fFabHours = 0, fHangerHours = 0, fWeldOutletHours = 0;

    // The costs of a tally by period: kept with the period totals, printed
    // after the hourly totals when the window asks for them.
    TReportCosts Costs;

    // Where the hourly totals printed their values: at the columns (else at
    // the fixed places), and the horizontal positions at which the fab, weld,
    // hanger and total values started (-1 for a value not printed).
    bool HourlyAtColumns = false;
    double HourlyFabX = -1, HourlyWeldX = -1, HourlyHangerX = -1, HourlyTotalX = -1;
    // Where the hourly values went without their columns: the fixed places
    // 2, 4, 6 and 8 in, moved right of the line's label and closed up to end
    // within the page (FixedPlaces).
    QVector<double> HourlyFixedPlaces;
    // The fixed places for a line whose label ends at the canvas's position.
    static QVector<double> FixedPlaces(const ReportCanvas &canvas);

    // --- page events ---------------------------------------------------------------
    void ResetTotals(TReportRun &run) override;
    void PrintHeader(TReportRun &run, ReportCanvas &canvas) override;
    void PrintFooter(TReportRun &run, ReportCanvas &canvas) override;
    void RowPrint(TReportRun &run, ReportCanvas &canvas, bool &valid) override;
    void RowAfter(TReportRun &run, ReportCanvas &canvas, bool &valid) override;

    // --- operations ------------------------------------------------------------------
    // The cell's text; with fit, also how it gives way when too wide for its
    // column (a code, a value, or a text).
    QString FormatReportCell(const TReportRun &run, int column, ReportCellFit *fit = nullptr) const;
    static QString FormatReportTotal(const ReportColumnTable &table, int column, double value);
    void AccumulateReportTotals(TReportRun &run, ReportScope scope);
    // The given columns' totals alone, added as AccumulateReportTotals adds
    // them: for an output that shows no other total.
    void AccumulateColumnTotals(TReportRun &run, ReportScope scope, std::initializer_list<int> columns);
    static void ResetDayTotals(ReportColumnTable &table);
    static void ResetWeekTotals(ReportColumnTable &table);
    void ResetPeriodTotals(ReportColumnTable &table);
    void PrintJobNotes(TReportRun &run, ReportCanvas &canvas);
    // The totals cell of a column for a scope's totals row.
    QString TotalsCell(const TReportRun &run, ReportScope scope, int column) const;
    // The columns printed, in order: all but those left out of the delivery
    // schedule while it is active.
    QVector<int> PrintedColumns(const TReportRun &run) const;
    static bool DeliveryActive(const TReportRun &run);
    // Category totals of a scope: 0 listed, 1 actual, 2 posted hours.
    static double CategoryTotal(const ReportColumnTable &table, ReportScope scope, int kind, int category);

private:
    static bool AtEnd(const TReportRun &run);
    void printTotalsRow(TReportRun &run, ReportCanvas &canvas, ReportScope scope);
    void rule(TReportRun &run, ReportCanvas &canvas, double y, ReportPenStyle style);
    void pageTest(ReportCanvas &canvas, int lines);
    void printGrandTotals(TReportRun &run, ReportCanvas &canvas);
    void printHourlyTotals(TReportRun &run, ReportCanvas &canvas, double totalsBaseline, int fab, int weld, int hanger);
    void printWarehouseHeading(TReportRun &run, ReportCanvas &canvas);
    void printWarehouseTotals(TReportRun &run, ReportCanvas &canvas);
    bool grandTotalsDue(const TReportRun &run) const;
    void nextWarehouse(TReportRun &run, ReportCanvas &canvas, bool &valid);
    void startNextTruck(TReportRun &run);
    // A job's values added to the totals of the scopes asked for.
    void accumulateTotals(TReportRun &run, bool day, bool week, bool period);

    // Real rows added up since the period totals were last emptied.
    int m_periodRows = 0;
    struct TotalsFields;
    const TotalsFields &totalsFields(const Dataset &job, const ReportColumnTable &t) const;
    // What the current job adds to column c's totals; false for a column
    // that takes none.
    bool ColumnAmount(const Dataset &job, const TotalsFields &fields, const ReportColumnTable &t, int c,
                      bool shipped, double &amount, double *plain) const;
    mutable std::unique_ptr<TotalsFields> m_totalsFields;
};
