/*
 * Turns a tally's per-period hours and job costs into money. CostingOfJob decides for each job
 * whether its hours are costed at the branch's burden rates, whether its own stored costs count,
 * or both. AddJobCosts adds those own costs to the run's sums, which ResetCostSums clears at the
 * start of a run. After the hourly totals, PrintCostTotals reads the warehouse's rates through
 * ReadBurdenRates and prints fab, weld, hanger and total costs. It may then add an efficiency page
 * comparing the listed hours with the actual hours typed into the window; the sums, uncosted hours
 * and rates stay in the object between these calls.
 */
#include "reports/ReportCosts.h"

#include "common/DateTexts.h"
#include "common/FoundFiles.h"
#include "common/MessageBoxes.h"
#include "common/NumberFormats.h"
#include "common/ProgramGlobals.h"
#include "common/ReportCellFitting.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "common/VersionNumbers.h"
#include "jobs/JobFileReader.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "reports/ReportColumns.h"
#include "reports/ReportPages.h"
#include "reports/RunJobReport.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Latin-1 conversion for the plain ASCII literals used throughout this file.
QString L(const char *s) { return QString::fromLatin1(s); }

// A run of n spaces, used to pad printed labels.
QString Blanks(int n) { return QString(n, QLatin1Char(' ')); }

// The first Lumarest version whose jobs carry their own costs.
const int kOwnCostsVersion = 12800;

// A Boolean field as stored: none for a value that is no Boolean at all.
std::optional<bool> ReadBoolean(const QVariant &v)
{
    // An absent or null field counts as false, not as unreadable, so only a value of the wrong
    // kind stops costing.
    if (v.isNull() || !v.isValid())
        return false;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    // Raw bytes are never taken as a Boolean.
    case QMetaType::QByteArray:
        return std::nullopt;
    case QMetaType::QString: {
        // Text is trimmed, then matched to true or false in any case; otherwise a text that reads
        // as a number counts as true when nonzero, and any other text yields none.
        const QString t = TrimBlanksAndControls(v.toString());
        if (t.compare(L("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (t.compare(L("false"), Qt::CaseInsensitive) == 0)
            return false;
        double r = 0;
        if (!TryReadNumberText(t, r))
            return std::nullopt;
        return r != 0;
    }
    // Any other kind goes through QVariant's double conversion; a value it cannot convert yields
    // none.
    default: {
        bool ok = false;
        const double r = v.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return r != 0;
    }
    }
}

// A text field as stored: none for raw bytes.
std::optional<QString> ReadText(const QVariant &v)
{
    // Only a non-null byte array is refused; null and invalid values go to VarToTrimmedStr like
    // any other value.
    if (v.isValid() && !v.isNull() && v.typeId() == QMetaType::QByteArray)
        return std::nullopt;
    return VarToTrimmedStr(v);
}

} // namespace

// --- amounts ---------------------------------------------------------------------------------------------

QString CostTwoDecimals(double amount)
{
    QString text = FormatDecimals(2, amount);
    // A negative amount that rounds to nothing shows no sign.
    if (text == L("-0.00"))
        text = L("0.00");
    return text;
}

QString SignedAmount(double amount)
{
    // The sign comes from the amount itself: -87.254 gives "-$87.25", 0 gives "+$0.00" and -0.001
    // gives "-$0.00".
    return (amount < 0 ? L("-$") : L("+$")) + CostTwoDecimals(std::fabs(amount));
}

QString TotalAmount(double amount)
{
    const QString text = CostTwoDecimals(amount);
    // The sign comes from the rounded text rather than the amount, so -0.004 prints "+$0.00" here,
    // where SignedAmount would print "-$0.00".
    if (text.startsWith(QLatin1Char('-')))
        return L("-$") + text.mid(1);
    return L("+$") + text;
}

// --- burden rates ----------------------------------------------------------------------------------------

BurdenRates ReadBurdenRates(const QString &path, const QString &warehouse, BurdenRatesRead *how)
{
    BurdenRatesRead dummy;
    // how is optional; when the caller passes null, the result goes to a local and is dropped.
    BurdenRatesRead &result = how ? *how : dummy;
    BurdenRates rates;
    // A missing path, or one that is not a regular file, reports NoFile with both rates 0.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        result = BurdenRatesRead::NoFile;
        return rates;
    }
    std::unique_ptr<JobFileReader> reader;
    try {
        // A file the reader cannot open reports NotADatabase; one it opens but that has no
        // Branches table reports NoTable.
        reader = OpenJobFileReader(path);
    } catch (const JobFileError &) {
        result = BurdenRatesRead::NotADatabase;
        return rates;
    }
    JobFileTable table;
    try {
        table = reader->readTable(L("Branches"));
    } catch (const JobFileError &) {
        result = BurdenRatesRead::NoTable;
        return rates;
    }
    // The reader is closed before the rows are examined; only the table already read is used after
    // this.
    reader.reset();

    // Test branches are left out in code: nothing but reads reaches the file.
    QList<JobFileRow> rows;
    for (int i = 0; i < table.rows.size(); ++i) {
        JobFileRow row = table.row(i);
        // Rows whose Test field reads as true are dropped.
        if (!VarToBoolDef(row.value(L("Test"))))
            rows << row;
    }
    // stable_sort keeps file order among equal SortOrder values, so of two rows for the same
    // warehouse with the same SortOrder, the earlier one in the file wins.
    std::stable_sort(rows.begin(), rows.end(), [](const JobFileRow &a, const JobFileRow &b) {
        return VarToFloatDef(a.value(L("SortOrder"))) < VarToFloatDef(b.value(L("SortOrder")));
    });
    for (const JobFileRow &row : rows) {
        const QVariant code = row.value(L("Warehouse"));
        // An exact, case-sensitive text match; a row with a null Warehouse never matches.
        if (!code.isNull() && code.toString() == warehouse) {
            rates.FabAbsorption = VarToFloatDef(row.value(L("FabAbsorption")));
            rates.WeldAbsorption = VarToFloatDef(row.value(L("WeldAbsorption")));
            result = BurdenRatesRead::Found;
            return rates;
        }
    }
    // With no matching branch both rates stay 0, so the uncosted hours add nothing to the cost
    // totals.
    result = BurdenRatesRead::NoBranch;
    return rates;
}

// --- period accumulation ---------------------------------------------------------------------------------

void TReportCosts::ResetCostSums()
{
    // Only the job-cost sums and uncosted hours are cleared; the rates and actual hours are set
    // again when the totals and pages print.
    FabCostSum = WeldCostSum = HgrCostSum = 0;
    UncostedFabHours = UncostedWeldHours = UncostedHangerHours = 0;
}

JobCosting TReportCosts::CostingOfJob(const Dataset &job)
{
    // Once costs are off, every job is costed at the rates alone and its fields are not read at
    // all.
    if (!CostsAllowed)
        return JobCosting::BurdenRates;
    std::optional<bool> included;
    std::optional<QString> version;
    try {
        // The field positions are cached and looked up again only when the dataset reports a
        // different fields generation.
        if (!m_costingFound || m_costingGeneration != job.fieldsGeneration()) {
            m_costsIncludedAt = job.fieldIndex(L("CostsIncluded"));
            m_versionAt = job.fieldIndex(L("LumarestVersion"));
            m_costingGeneration = job.fieldsGeneration();
            m_costingFound = true;
        }
        // A missing field fails by its name, as it always did.
        included = ReadBoolean(m_costsIncludedAt >= 0 ? job.value(m_costsIncludedAt) : job.value(L("CostsIncluded")));
        version = ReadText(m_versionAt >= 0 ? job.value(m_versionAt) : job.value(L("LumarestVersion")));
    } catch (const DbError &) {
        // Any database error is treated like an unreadable value: included is emptied so the check
        // below turns costs off.
        included.reset();
    }
    // A value of the wrong kind in either field turns costing off for the rest of this object's
    // life, and this job is costed at the rates.
    if (!included || !version) {
        CostsAllowed = false;
        return JobCosting::Unreadable;
    }
    // Jobs older than kOwnCostsVersion carry no own costs: a version that converts to 12700 is
    // costed at the rates whatever CostsIncluded says.
    if (VersionToInt(*version) < kOwnCostsVersion)
        return JobCosting::BurdenRates;
    // From that version on, CostsIncluded true means the job's own costs replace the rates; false
    // means its hours are costed at the rates and its stored costs still add.
    return *included ? JobCosting::OwnCosts : JobCosting::BurdenRatesAndOwnCosts;
}

void TReportCosts::AddJobCosts(const Dataset &job, JobCosting costing)
{
    // The own costs of a recent job count even when its hours are costed too.
    if (costing != JobCosting::OwnCosts && costing != JobCosting::BurdenRatesAndOwnCosts)
        return;
    try {
        // All three fields are read before any sum changes, so a field that throws leaves every
        // sum as it was.
        const double fab = VarToFloatDef(job.value(L("FabCost")));
        const double weld = VarToFloatDef(job.value(L("WeldCost")));
        const double hanger = VarToFloatDef(job.value(L("HgrCost")));
        FabCostSum += fab;
        WeldCostSum += weld;
        HgrCostSum += hanger;
    } catch (const DbError &) {
        // Costs that cannot be read add nothing.
    }
}

// --- cost totals -----------------------------------------------------------------------------------------

void TReportCosts::PrintCostTotals(TReportRun &run, ReportCanvas &c, const TReportPages &pages)
{
    const ReportColumnTable &t = run.columns;
    const QString path = choices.MatlFile;
    // The rates are cleared first so that a failed read leaves zeros, never the last run's rates.
    rates = BurdenRates();
    BurdenRatesRead how = BurdenRatesRead::NoFile;
    rates = ReadBurdenRates(path, CurrentWarehouse, &how);
    // Only an unopenable file or a missing one shows a message; NoTable and NoBranch fall through
    // silently with zero rates.
    if (how == BurdenRatesRead::NotADatabase)
        TimedMessageBox(Owner,
                        L("Please check the security settings for file\r\n\r\n") + path
                            + L("\r\n\r\nas this computer can not open the file."),
                        L("Security Problem"), MB_OK);
    else if (how == BurdenRatesRead::NoFile)
        TimedMessageBox(Owner, L("Unable to locate Burden rate file: ") + path, L("Costs not included"), MB_OK);

    // Uncosted hours times the rate plus own costs; hanger hours use the fab rate. For example, 10
    // uncosted fab hours at rate 45 plus 200 of own fab cost gives 650.
    const double fabCost = rates.FabAbsorption * UncostedFabHours + FabCostSum;
    const double weldCost = rates.WeldAbsorption * UncostedWeldHours + WeldCostSum;
    const double hangerCost = rates.FabAbsorption * UncostedHangerHours + HgrCostSum;
    // Written as !(x > 0) so NaN also counts as nothing; when no part is positive nothing is
    // printed, not even an efficiency page.
    if (!(fabCost > 0) && !(weldCost > 0) && !(hangerCost > 0))
        return;

    c.newLine();
    c.gotoX(c.leftMargin() + t.TotalsLabelLeft);
    c.print(Blanks(14) + L("   Cost Totals: "));
    const auto money = [](double amount) { return L("$") + CostTwoDecimals(amount); };
    const double total = fabCost + weldCost + hangerCost;
    // With hourly columns, each figure goes under its column's x position, and a column whose x is
    // below 0 is left out.
    if (pages.HourlyAtColumns) {
        if (pages.HourlyFabX >= 0)
            c.printLeft(money(fabCost), pages.HourlyFabX);
        if (pages.HourlyWeldX >= 0)
            c.printLeft(money(weldCost), pages.HourlyWeldX);
        if (pages.HourlyHangerX >= 0)
            c.printLeft(money(hangerCost), pages.HourlyHangerX);
        if (pages.HourlyTotalX >= 0)
            c.printLeft(money(total), pages.HourlyTotalX);
        c.newLine();
        // Non-Outlet is fab plus hanger; it falls back to the left margin when there is no fab
        // column.
        c.printLeft(L("Non-Outlet: ") + money(fabCost + hangerCost),
                    pages.HourlyFabX >= 0 ? pages.HourlyFabX : c.leftMargin());
    } else {
        // Under the hourly values, clear of the line's label.
        QVector<double> at = TReportPages::FixedPlaces(c);
        // Each place takes the larger of the canvas's fixed place and the hourly value's place, so
        // a figure never starts left of the value above it.
        for (int i = 0; i < at.size() && i < pages.HourlyFixedPlaces.size(); ++i)
            at[i] = std::max(at[i], pages.HourlyFixedPlaces[i]);
        c.printLeft(L("Fab: ") + money(fabCost), at[0]);
        c.printLeft(L("Weld: ") + money(weldCost), at[1]);
        c.printLeft(L("Hanger: ") + money(hangerCost), at[2]);
        c.printLeft(L("Total: ") + money(total), at[3]);
        c.newLine();
        c.printLeft(L("Non-Outlet: ") + money(fabCost + hangerCost), at[0]);
    }

    // Breakdown takes precedence over Overall when both are set; either page starts on a new page.
    if (choices.EfficiencyReport) {
        if (choices.EffBreakdown)
            printBreakdownPage(run, c, pages, fabCost, weldCost);
        else if (choices.EffOverall)
            printOverallPage(run, c, pages);
    }
    c.moveDown(0.07);
}

// --- efficiency page -------------------------------------------------------------------------------------

void TReportCosts::printPageTitle(TReportRun &run, ReportCanvas &c, const TReportPages &pages, bool diagnostics)
{
    const ReportColumnTable &t = run.columns;
    // Each efficiency page opens a fresh page, with the title one font size larger and bold.
    c.newPage();
    c.setFont(t.ReportFontName, t.ReportFontSize + 1);
    c.setBold(true);
    c.newLine();
    c.print(L("Efficiency Report"));
    // The listed-hour diagnostics print only on the breakdown page, and only when the named marker
    // file is in the program folder.
    if (diagnostics && MarkerFilePresent(ProgramFolder, L("Dunel.xxx"))) {
        c.print(Blanks(20) + L("fFabHangerHours = ") + HoursToHMM(pages.fFabHangerHours));
        c.print(Blanks(48) + L("fWeldOutletHours = ") + HoursToHMM(pages.fWeldOutletHours));
    }
    c.newLine();
    c.newLine();
    c.setFont(t.ReportFontName, t.ReportFontSize);
    c.setBold(false);
    // The title leaves the five-column heading table set for the hours rows that follow.
    setFirstTable(c);
}

void TReportCosts::setFirstTable(ReportCanvas &c)
{
    c.clearTabs();
    // The first stop sits 0.5 in from the left margin and is skipped by each row, so every heading
    // and value starts in the second stop.
    c.setTab(c.leftMargin(), 0.5);
    for (double w : {2.25, 2.25, 2.0, 2.0, 2.0})
        c.addTab(w);
}

void TReportCosts::setSecondTable(ReportCanvas &c)
{
    // Label and value pairs, with the last value column right-justified.
    c.clearTabs();
    c.setTab(c.leftMargin(), 0.5);
    for (double w : {1.5, 1.5, 1.7})
        c.addTab(w);
    c.addTab(1.3, ReportJustify::Right);
}

void TReportCosts::printBreakdownPage(TReportRun &run, ReportCanvas &c, const TReportPages &pages, double fabCost,
                                      double weldCost)
{
    // The typed hours are parsed from the window's edits each time the page prints.
    ActualFabHours = ParseNumber(choices.ActualFab);
    ActualWeldHours = ParseNumber(choices.ActualWeld);
    ActualNonProductiveHours = ParseNumber(choices.ActualMisc);
    const double fabListed = pages.fFabHangerHours;
    const double weldListed = pages.fWeldOutletHours;

    printPageTitle(run, c, pages, true);
    c.skipTab();
    for (const char *heading :
         {"Fab & Hangers per Listing", "Fab & Hangers Actual", "Weld per Listing", "Weld Actual", "Misc Actual"})
        c.printTab(L(heading));
    c.newLine();
    c.newLine();
    c.skipTab();
    // The values line up under the five headings in the same order.
    for (double hours : {fabListed, ActualFabHours, weldListed, ActualWeldHours, ActualNonProductiveHours})
        PrintFittedCell(c, HoursToHMM(hours), ReportCellFit::Value);
    for (int i = 0; i < 4; ++i)
        c.newLine();

    setSecondTable(c);
    const auto percent = [](double value) { return CostTwoDecimals(value) + L("%"); };

    c.skipTab();
    c.printTab(L("Fab Efficiency"));
    if (ActualFabHours != 0) {
        // The fab cost passed in is replaced by uncosted fab and hanger hours minus actual fab
        // hours at the fab rate, plus own fab and hanger costs: rate 40, 100 uncosted hours and 90
        // actual hours with no own costs give +$400.00.
        fabCost = rates.FabAbsorption * (UncostedFabHours + UncostedHangerHours - ActualFabHours) + FabCostSum
                  + HgrCostSum;
        // Listed over actual: 45 listed hours against 50 actual hours prints 90.00%.
        PrintFittedCell(c, percent(fabListed / ActualFabHours * 100), ReportCellFit::Value);
        c.printTab(L("Fab Cost"));
        PrintFittedCell(c, SignedAmount(fabCost), ReportCellFit::Value);
    } else {
        // With no actual fab hours, the fabCost passed in stays as it is and still counts in the
        // total below.
        c.printTab(L("N/A"));
    }
    c.newLine();
    c.newLine();

    c.skipTab();
    c.printTab(L("Weld Efficiency"));
    if (ActualWeldHours != 0) {
        // The same as fab, but only weld hours and own weld costs at the weld rate.
        weldCost = rates.WeldAbsorption * (UncostedWeldHours - ActualWeldHours) + WeldCostSum;
        PrintFittedCell(c, percent(weldListed / ActualWeldHours * 100), ReportCellFit::Value);
        c.printTab(L("Weld Cost"));
        PrintFittedCell(c, SignedAmount(weldCost), ReportCellFit::Value);
    } else {
        c.printTab(L("N/A"));
    }
    c.newLine();
    c.newLine();

    double nonProductiveCost = 0;
    // Misc hours above 0.01 are charged at the fab rate as a loss, so they can only lower the
    // total.
    if (ActualNonProductiveHours > 0.01) {
        nonProductiveCost = -(rates.FabAbsorption * ActualNonProductiveHours);
        for (int i = 0; i < 3; ++i)
            c.skipTab();
        c.printTab(L("Non Productive Cost"));
        PrintFittedCell(c, SignedAmount(nonProductiveCost), ReportCellFit::Value);
        c.newLine();
        c.newLine();
    }

    c.skipTab();
    c.printTab(L("Total shop"));
    const double actual = ActualFabHours + ActualWeldHours + ActualNonProductiveHours;
    if (actual != 0) {
        PrintFittedCell(c, percent((fabListed + weldListed) / actual * 100), ReportCellFit::Value);
        c.printTab(L("Total Cost"));
        // TotalAmount takes its sign from the rounded text, so a total of -0.004 prints "+$0.00".
        PrintFittedCell(c, TotalAmount(fabCost + weldCost + nonProductiveCost), ReportCellFit::Value);
    } else {
        c.printTab(L("N/A"));
    }
}

void TReportCosts::printOverallPage(TReportRun &run, ReportCanvas &c, const TReportPages &pages)
{
    // Overall mode has one typed total, stored in ActualFabHours; the weld and misc actual hours
    // keep their earlier values.
    const double totalActual = ParseNumber(choices.TotalHrs);
    ActualFabHours = totalActual;
    const double fabListed = pages.fFabHangerHours;
    const double weldListed = pages.fWeldOutletHours;
    const double listed = fabListed + weldListed;

    printPageTitle(run, c, pages, false);
    c.skipTab();
    c.printTab(L("Hours per Listing"));
    c.printTab(L("Total Hours Actual"));
    c.newLine();
    c.newLine();
    c.skipTab();
    PrintFittedCell(c, HoursToHMM(listed), ReportCellFit::Value);
    PrintFittedCell(c, HoursToHMM(totalActual), ReportCellFit::Value);
    for (int i = 0; i < 4; ++i)
        c.newLine();

    setSecondTable(c);
    c.skipTab();
    c.printTab(L("Total shop"));
    // The actual hours are split between fab and weld as the listed hours are.
    if (totalActual != 0 && listed != 0) {
        // For example, 60 listed fab hours and 40 listed weld hours with 80 actual hours split
        // into 32 weld hours and 48 fab hours.
        const double weldActual = totalActual * weldListed / listed;
        const double fabActual = totalActual - weldActual;
        const double fabVariance = rates.FabAbsorption * (UncostedFabHours + UncostedHangerHours - fabActual)
                                   + FabCostSum + HgrCostSum;
        const double weldVariance = rates.WeldAbsorption * (UncostedWeldHours - weldActual) + WeldCostSum;
        // Listed over actual: 100 listed hours against 80 actual hours prints 125.00%.
        PrintFittedCell(c, CostTwoDecimals(listed / totalActual * 100) + L("%"), ReportCellFit::Value);
        c.printTab(L("Total Cost"));
        PrintFittedCell(c, TotalAmount(fabVariance + weldVariance), ReportCellFit::Value);
    } else {
        // N/A when either total is 0, so neither division above can be by zero.
        c.printTab(L("N/A"));
    }
}
