#pragma once
// The costs of a tally by period: the jobs whose hours are costed at the
// branch's burden rates and the jobs that carry their own fab, weld and
// hanger costs, added up with the period totals; the cost totals under the
// hourly totals; and the efficiency page that turns the difference between
// the listed hours and the actual hours typed for the period into money.
//
// The burden rates come from the Branches table of the material program's
// database, read only through the job-file reader (a Jet or a SQLite file);
// nothing is ever written to it and no statement is sent to it.

#include <QPointer>
#include <QString>

class Dataset;
class QWidget;
class ReportCanvas;
class TReportPages;
class TReportRun;

// The Reports window's cost controls for one run.
struct ReportCostChoices {
    bool MatlMdb = false;            // chkMatlMdb checked and enabled
    QString MatlFile;                // lblMatlDirFile
    bool EfficiencyReport = false;   // chkEfficiencyReport checked and enabled
    bool EffBreakdown = true;        // rdoEffBreakdown
    bool EffOverall = false;         // rdoEffOverall
    QString ActualFab, ActualWeld, ActualMisc, TotalHrs;   // edtActualFab .. edtTotalHrs
};

// How a job's hours count in the period's costs.
enum class JobCosting {
    OwnCosts,                 // its own costs are in the record and count
    BurdenRates,              // costed at the burden rates alone
    BurdenRatesAndOwnCosts,   // costed at the rates; its own cost fields count too
    Unreadable,               // its cost fields could not be read: costed at the rates
};
// Whether the job's hours add to the period totals costed at the rates.
inline bool CostedAtBurdenRates(JobCosting c) { return c != JobCosting::OwnCosts; }

// The burden rates of one branch; both 0 when they cannot be had.
struct BurdenRates {
    double FabAbsorption = 0;    // per fab and hanger hour
    double WeldAbsorption = 0;   // per weld hour
};

// How reading the rates went.
enum class BurdenRatesRead { Found, NoFile, NotADatabase, NoTable, NoBranch };

// The rates of the warehouse from the material database: rows marked Test
// left out, in SortOrder order, the first whose Warehouse equals the code
// exactly. Shows no message.
BurdenRates ReadBurdenRates(const QString &path, const QString &warehouse, BurdenRatesRead *how = nullptr);

// Money and percentages: two decimals from double precision, no separators.
QString CostTwoDecimals(double amount);
// "+$1234.50", "-$87.25".
QString SignedAmount(double amount);
// The sign taken from the text of the amount: "+$12.00", "-$3.10".
QString TotalAmount(double amount);

class TReportCosts {
public:
    // Set when the window is created; cleared for good the first time a job's
    // cost fields cannot be read.
    bool CostsAllowed = true;
    ReportCostChoices choices;
    QPointer<QWidget> Owner;   // the window the messages belong to

    // Kept during a run.
    double FabCostSum = 0, WeldCostSum = 0, HgrCostSum = 0;
    // The estimated hours x crew of the jobs costed at the rates, from each
    // job's own fields: fab (line, nipple, welded, non-welded), weld
    // (outlets) and hanger, whatever columns the report prints.
    double UncostedFabHours = 0;
    double UncostedWeldHours = 0, UncostedHangerHours = 0;
    double ActualFabHours = 0, ActualWeldHours = 0, ActualNonProductiveHours = 0;
    BurdenRates rates;

    // The job-cost sums at the start of a run.
    void ResetCostSums();
    // Reads the job's cost fields; a failure clears CostsAllowed.
    JobCosting CostingOfJob(const Dataset &job);
    // Adds the job's own costs when they count.
    void AddJobCosts(const Dataset &job, JobCosting costing);
    // The cost totals and the chosen efficiency page, after the hourly totals
    // of a tally by period.
    void PrintCostTotals(TReportRun &run, ReportCanvas &canvas, const TReportPages &pages);

private:
    void printBreakdownPage(TReportRun &run, ReportCanvas &canvas, const TReportPages &pages, double fabCost,
                            double weldCost);
    void printOverallPage(TReportRun &run, ReportCanvas &canvas, const TReportPages &pages);
    void printPageTitle(TReportRun &run, ReportCanvas &canvas, const TReportPages &pages, bool diagnostics);
    void setFirstTable(ReportCanvas &canvas);
    void setSecondTable(ReportCanvas &canvas);

    // Where the job's costing fields lie, found again when its fields change.
    bool m_costingFound = false;
    quint64 m_costingGeneration = 0;
    int m_costsIncludedAt = -1, m_versionAt = -1;
};
