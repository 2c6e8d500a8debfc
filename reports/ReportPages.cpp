/*
 * Drives a schedule report's pages and totals. Each job row is formatted into cells and printed in
 * the column tabs that the page header saves. It is also added into day, week and period column
 * totals and into per-category listed, actual and posted hours. RowPrint prints the current job,
 * or nothing for multiple-warehouse totals only, and adds it up; RowAfter then moves the job list
 * on and prints day and week totals at a date-group or ship-week change. At the end of the list,
 * RowAfter prints the report or warehouse totals and moves on to the next warehouse or truck. The
 * totals live in run.columns, and field positions are cached in TotalsFields until the job query's
 * fields or the column list change.
 */
#include "reports/ReportPages.h"

#include "common/DateTexts.h"
#include "common/ErrorLog.h"
#include "common/ProgramGlobals.h"
#include "common/ReportCellFitting.h"
#include "common/ReportMargins.h"
#include "common/ScheduleHelpers.h"
#include "common/SystemInfo.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "platform/db/Dataset.h"
#include "reports/ReportColumns.h"
#include "reports/RunJobReport.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

QString L(const char *s) { return QString::fromLatin1(s); }

// Slot numbers for the canvas's saved font and tabs. PrintHeader saves the row font and column
// tabs here, and rows and totals restore them after headings change the font.
const int kReportFont = 1;
const int kReportTabs = 1;

// The estimated-hours fields; with the hours-left ones they count hours x crew.
const QStringList &EstimatedHoursFields()
{
    // A field listed here, or any field containing "FabLeft", is multiplied by its crew size
    // (IsCrewHoursField, HoursTimesMen).
    static const QStringList f{L("FabLine"),      L("FabLineCombined"), L("FabNipple"), L("FabWelded"),
                               L("FabWeldedCombined"), L("FabNonWelded"), L("FabOutlets"), L("FabHanger")};
    return f;
}

// The areas whose hours make up a job's posted hours.
const QStringList &PostedHoursFields()
{
    // The six single-area fields; the Combined fields are not among them.
    static const QStringList f{L("FabLine"), L("FabNipple"), L("FabWelded"), L("FabNonWelded"), L("FabOutlets"),
                               L("FabHanger")};
    return f;
}

// One decimal and a percent sign: 87.5 gives "87.5%".
QString Percent(double value) { return QString::number(value, 'f', 1) + L("%"); }

QString Blanks(int n) { return QString(n, QLatin1Char(' ')); }

// A date group as a comparable key; Null as the blank date.
double GroupKey(const QVariant &value) { return value.isNull() ? NoDate : VarToDateDef(value); }

// Any scope other than Day or Week gets the period totals; PeriodTotals2 is never returned here.
QVector<double> &ScopeTotals(ReportColumnTable &t, ReportScope scope)
{
    switch (scope) {
    case ReportScope::Day:
        return t.DayTotals;
    case ReportScope::Week:
        return t.WeekTotals;
    case ReportScope::Period:
        break;
    }
    return t.PeriodTotals;
}

const QVector<double> &ScopeTotals(const ReportColumnTable &t, ReportScope scope)
{
    return ScopeTotals(const_cast<ReportColumnTable &>(t), scope);
}

// Sizes only grow. Each totals vector reaches the column count, and the category totals reach
// kReportCategoryLists lists of kReportCategories each, so the indexing elsewhere stays inside
// them.
void EnsureTotals(ReportColumnTable &t)
{
    const int n = int(t.ColumnField.size());
    for (QVector<double> *v : {&t.DayTotals, &t.WeekTotals, &t.PeriodTotals, &t.PeriodTotals2})
        if (v->size() < n)
            v->resize(n);
    if (t.CategoryTotals.size() < kReportCategoryLists)
        t.CategoryTotals.resize(kReportCategoryLists);
    for (QVector<double> &list : t.CategoryTotals)
        if (list.size() < kReportCategories)
            list.resize(kReportCategories);
}

// Clears the scope's column totals and its three category lists, found at int(scope) * 3 plus
// Listed, Actual or Posted.
void ClearScope(ReportColumnTable &t, ReportScope scope)
{
    EnsureTotals(t);
    ScopeTotals(t, scope).fill(0);
    for (int kind = 0; kind < 3; ++kind)
        t.CategoryTotals[int(scope) * 3 + kind].fill(0);
}

// The three category kinds, used as offsets within a scope's three lists.
enum { Listed = 0, Actual = 1, Posted = 2 };

// A line in a larger font than the line height it was placed by needs the
// difference above it, or its capitals reach into the line above.
void MakeRoomAbove(ReportCanvas &c, double placedBy)
{
    // Never moves up. A line placed by 0.14 with a new line height of 0.2 drops 0.06; a smaller
    // font moves nothing.
    c.moveDown(std::max(0.0, c.lineHeight() - placedBy));
}

// A totals rule keeps its place where the text clears it. The small fonts of
// wide column sets reach it: the rule then moves only as far as the text's
// ascent (a rule above the line) or descent (below it) and the pen require.
constexpr double kRulePen = 2;   // points; half of it lies on each side of the rule

double RuleAboveLine(const ReportCanvas &c, double y, double baseline)
{
    // kRulePen / 144 is half the pen's width in inches, 2 points at 72 to the inch. The rule only
    // moves up: with y 1.00, baseline 1.10 and ascent 0.12 it goes to about 0.966.
    return std::min(y, baseline - c.ascent() - kRulePen / 144);
}

double RuleBelowLine(const ReportCanvas &c, double y, double baseline)
{
    // The mirror case: the rule only moves down, to at least the baseline plus the descent and
    // half the pen.
    return std::max(y, baseline + c.descent() + kRulePen / 144);
}

// Prints a cell's text in its tab, never into the next cell nor touching its
// text (the narrow columns of the widest column sets): a text cut a blank
// short of its tab, a code or a value whole or shrunk, else marked as not
// fitting (PrintFittedCell).
void PrintCell(ReportCanvas &c, const QString &text, ReportCellFit fit = ReportCellFit::Text)
{
    PrintFittedCell(c, text, fit);
}

// The codes of a job that read as other codes when cut short.
bool IsCodeField(const QString &field)
{
    // FormatReportCell gives these the Code fit, so they are marked rather than shortened.
    return field == QLatin1String("JobNumber") || field == QLatin1String("Orrery");
}

} // namespace

// --- column kinds --------------------------------------------------------------------------------

int FittingCategoryOfField(const QString &field)
{
    // The first match wins, so longer words are tried first. "FabLineCombined" is 3 rather than 1,
    // "FabWeldedCombined" 6 rather than 4, and "FabNonWelded" 5 rather than 4; a field with none
    // of the words is 0.
    static const std::pair<const char *, int> order[]{{"Nipple", 2},    {"LineCombined", 3},   {"Line", 1},
                                                      {"NonWelded", 5}, {"WeldedCombined", 6}, {"Welded", 4},
                                                      {"Outlets", 7},   {"Hanger", 8}};
    for (const auto &[word, category] : order)
        if (field.contains(L(word)))
            return category;
    return 0;
}

QString FittingCategoryName(int category)
{
    static const QStringList words{L("Line"),      L("Nipple"),         L("LineCombined"), L("Welded"),
                                   L("NonWelded"), L("WeldedCombined"), L("Outlets"),      L("Hanger")};
    // The reverse of FittingCategoryOfField for 1 to 8; any other category gives an empty name.
    return category >= 1 && category <= 8 ? words[category - 1] : QString();
}

bool IsIntegerReportType(int type) { return type == rtSmallint || type == rtInteger || type == rtLargeint; }
bool IsRealReportType(int type) { return type == rtFloat || type == rtCurrency; }
bool IsNumericReportType(int type) { return IsIntegerReportType(type) || IsRealReportType(type); }
bool IsDateReportType(int type) { return type == rtDate || type == rtTime || type == rtDateTime; }

bool IsHoursReportColumn(const ReportColumnTable &t, int column)
{
    // Any non-integer column whose field contains "Fab" counts, a real "FabEfficiency" column
    // included.
    return !IsIntegerReportType(t.ColumnType.value(column)) && t.ColumnField.value(column).contains(L("Fab"));
}

ReportJustify ReportColumnJustify(const ReportColumnTable &t, int column)
{
    const int type = t.ColumnType.value(column);
    // LooseYN is centred whatever its type. Otherwise numbers go right, dates centre and
    // everything else left.
    if (t.ColumnField.value(column) == L("LooseYN"))
        return ReportJustify::Center;
    if (IsNumericReportType(type))
        return ReportJustify::Right;
    if (IsDateReportType(type))
        return ReportJustify::Center;
    return ReportJustify::Left;
}

bool IsCrewHoursField(const QString &field)
{
    return EstimatedHoursFields().contains(field) || field.contains(L("FabLeft"));
}

double HoursTimesMen(const Dataset &job, const QString &field)
{
    const double hours = VarToFloatDef(job.value(field));
    // The crew field is "Men" plus the name after its first three letters, with "Combined" and
    // "Left" removed, so "FabWeldedCombined" reads "MenWelded". A crew of 1 or less, or one that
    // reads as 0, leaves the hours as they are; 2.5 hours with 3 men give 7.5.
    QString men = L("Men") + field.mid(3);
    men.remove(L("Combined"));
    men.remove(L("Left"));
    const double crew = VarToFloatDef(job.value(men));
    return crew > 1 ? hours * crew : hours;
}

QString GroupedWholeNumber(double value)
{
    // Rounded half away from zero by llround, so 1234.5 gives "1,235" in the US English grouping.
    // Values from -999 to 999 skip the locale.
    const qint64 whole = qint64(std::llround(value));
    if (whole > -1000 && whole < 1000)   // no separator to place
        return QString::number(whole);
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    return us.toString(whole);
}

// --- totals ------------------------------------------------------------------------------------------

double TReportPages::CategoryTotal(const ReportColumnTable &t, ReportScope scope, int kind, int category)
{
    // A list or category out of range reads as 0 rather than failing.
    const int list = int(scope) * 3 + kind;
    if (list >= t.CategoryTotals.size() || category < 0 || category >= t.CategoryTotals[list].size())
        return 0;
    return t.CategoryTotals[list][category];
}

void TReportPages::ResetDayTotals(ReportColumnTable &t) { ClearScope(t, ReportScope::Day); }
void TReportPages::ResetWeekTotals(ReportColumnTable &t) { ClearScope(t, ReportScope::Week); }

void TReportPages::ResetPeriodTotals(ReportColumnTable &t)
{
    ClearScope(t, ReportScope::Period);
    // PeriodTotals2 and the rows count are period state too. m_periodRows at 0 keeps RowAfter from
    // printing end-of-report totals for a period with no rows added.
    t.PeriodTotals2.fill(0);
    m_periodRows = 0;
}

void TReportPages::ResetTotals(TReportRun &run)
{
    ResetDayTotals(run.columns);
    ResetWeekTotals(run.columns);
    ResetPeriodTotals(run.columns);
    fFabHangerHours = fFabHours = fHangerHours = fWeldOutletHours = 0;
    Costs.ResetCostSums();
    NewPagePending = false;
    ReportTotalsDone = false;
    // WeekCount starts at 1 for the week of the first row; grandTotalsDue needs more than one for
    // most report kinds.
    WeekCount = 1;
    RowsPrinted = 0;
}

bool TReportPages::DeliveryActive(const TReportRun &run)
{
    const ReportRunChoices &c = run.choices();
    // Deliveries are never active for the month or multiple-warehouse reports or in
    // NoneWarehouseMode, so those print every column.
    return c.JobDelivery && c.JobDeliveryEnabled && !NoneWarehouseMode && c.kind != ReportKind::Month
           && c.kind != ReportKind::MultWhse;
}

QVector<int> TReportPages::PrintedColumns(const TReportRun &run) const
{
    const ReportColumnTable &t = run.columns;
    const bool delivery = DeliveryActive(run);
    QVector<int> out;
    // A column with no ColumnInDelivery entry counts as part of the delivery set.
    for (int c = 0; c < t.ColumnField.size(); ++c)
        if (!delivery || t.ColumnInDelivery.value(c, true))
            out << c;
    return out;
}

namespace {

// The job value a total reads: its position, and the crew size's for an
// hours field, or -1 where the query lacks it (read by name then, which
// fails as it always did).
struct TotalsField {
    QString name;
    // at and men are positions in the job query, -1 when the query lacks the field.
    int at = -1, men = -1;
};

TotalsField FindTotalsField(const Dataset &job, const QString &name)
{
    TotalsField f;
    f.name = name;
    f.at = job.fieldIndex(name);
    // The crew field's name follows the HoursTimesMen rule; if it is absent, men stays -1.
    QString men = L("Men") + name.mid(3);
    men.remove(L("Combined"));
    men.remove(L("Left"));
    f.men = job.fieldIndex(men);
    return f;
}

double ValueOf(const Dataset &job, const TotalsField &f)
{
    return VarToFloatDef(f.at >= 0 ? job.value(f.at) : job.value(f.name));
}

// HoursTimesMen by position.
double HoursOf(const Dataset &job, const TotalsField &f)
{
    // Without both positions it falls back to HoursTimesMen, which reads both values by name.
    if (f.at < 0 || f.men < 0)
        return HoursTimesMen(job, f.name);
    const double hours = VarToFloatDef(job.value(f.at));
    const double crew = VarToFloatDef(job.value(f.men));
    return crew > 1 ? hours * crew : hours;
}

} // namespace

// The positions of every field the totals read, found once per query and
// column table rather than by name at every row and scope.
struct TReportPages::TotalsFields {
    quint64 generation = 0;
    QStringList columns;
    int shippedDate = -1;
    TotalsField fabEfficiency, fabHours;
    // Per column: its field, and the field read for a shipped job ("Done"
    // read as "Pieces"); whether each is a crew hours field.
    QVector<TotalsField> value, shippedValue;
    QVector<char> crew, shippedCrew;
    // Per column: its field names an efficiency, a "Fab" field.
    QVector<char> efficiency, fab;
    QVector<TotalsField> posted;
    // Indexed 1 to 8 by fitting category, as "Fab" plus the name and "FabHours" plus the name;
    // entry 0 is never filled.
    TotalsField listed[9], actual[9];
    TotalsField line, nipple, welded, nonWelded, hanger, outlets;
};

TReportPages::TReportPages() = default;
TReportPages::~TReportPages() = default;

const TReportPages::TotalsFields &TReportPages::totalsFields(const Dataset &job, const ReportColumnTable &t) const
{
    // The cache is reused while the query's fields generation and the column field list are
    // unchanged. A new query or column set rebuilds every position.
    if (m_totalsFields && m_totalsFields->generation == job.fieldsGeneration() && m_totalsFields->columns == t.ColumnField)
        return *m_totalsFields;
    auto f = std::make_unique<TotalsFields>();
    f->generation = job.fieldsGeneration();
    f->columns = t.ColumnField;
    f->shippedDate = job.fieldIndex(L("ShippedDate"));
    f->fabEfficiency = FindTotalsField(job, L("FabEfficiency"));
    f->fabHours = FindTotalsField(job, L("FabHours"));
    for (const QString &name : t.ColumnField) {
        QString shipped = name;
        // A "...Done" name longer than four letters is also looked up as "...Pieces", so
        // "WeldedDone" becomes "WeldedPieces".
        if (shipped.size() > 4 && shipped.endsWith(L("Done")))
            shipped = shipped.chopped(4) + L("Pieces");
        f->value << FindTotalsField(job, name);
        f->shippedValue << FindTotalsField(job, shipped);
        f->crew << char(IsCrewHoursField(name));
        f->shippedCrew << char(IsCrewHoursField(shipped));
        f->efficiency << char(name.contains(L("FabEfficiency")));
        f->fab << char(name.contains(L("Fab")));
    }
    for (const QString &name : PostedHoursFields())
        f->posted << FindTotalsField(job, name);
    for (int c = 1; c <= 8; ++c) {
        const QString a = FittingCategoryName(c);
        f->listed[c] = FindTotalsField(job, L("Fab") + a);
        f->actual[c] = FindTotalsField(job, L("FabHours") + a);
    }
    f->line = FindTotalsField(job, L("FabLine"));
    f->nipple = FindTotalsField(job, L("FabNipple"));
    f->welded = FindTotalsField(job, L("FabWelded"));
    f->nonWelded = FindTotalsField(job, L("FabNonWelded"));
    f->hanger = FindTotalsField(job, L("FabHanger"));
    f->outlets = FindTotalsField(job, L("FabOutlets"));
    m_totalsFields = std::move(f);
    return *m_totalsFields;
}

bool TReportPages::ColumnAmount(const Dataset &job, const TotalsFields &fields, const ReportColumnTable &t, int c,
                                bool shipped, double &amount, double *plain) const
{
    const QString &f = t.ColumnField[c];
    // PostedHours and non-numeric columns add nothing and leave amount as it was.
    if (f == QLatin1String("PostedHours") || !IsNumericReportType(t.ColumnType.value(c)))
        return false;
    // A shipped job's "Done" column counts the matching "Pieces" field.
    const bool asShipped = shipped && f.size() > 4 && f.endsWith(QLatin1String("Done"));
    const TotalsField &field = asShipped ? fields.shippedValue[c] : fields.value[c];
    const bool crew = asShipped ? fields.shippedCrew[c] : fields.crew[c];
    amount = crew ? HoursOf(job, field) : ValueOf(job, field);
    // plain is the value without the crew multiplier, asked for only when a job's costs are
    // unreadable.
    if (plain)
        *plain = crew ? ValueOf(job, field) : amount;
    return true;
}

void TReportPages::AccumulateColumnTotals(TReportRun &run, ReportScope scope, std::initializer_list<int> columns)
{
    // Adds the given columns to one scope only. No category hours, hour sums or costs are touched,
    // and the period rows count does not move.
    const Dataset &job = *run.adsSchedHeader;
    ReportColumnTable &t = run.columns;
    EnsureTotals(t);
    const TotalsFields &fields = totalsFields(job, t);
    QVector<double> &totals = ScopeTotals(t, scope);
    // A job counts as shipped when ShippedDate holds a value; the field is read by name when the
    // query has no position for it.
    const bool shipped =
        !(fields.shippedDate >= 0 ? job.value(fields.shippedDate) : job.value(L("ShippedDate"))).isNull();
    const bool delivery = DeliveryActive(run);
    for (int c : columns) {
        // Columns out of range and, with deliveries active, columns not printed are passed over.
        if (c < 0 || c >= t.ColumnField.size() || (delivery && !t.ColumnInDelivery.value(c, true)))
            continue;
        double amount = 0;
        if (ColumnAmount(job, fields, t, c, shipped, amount, nullptr))
            totals[c] += amount;
    }
}

void TReportPages::AccumulateReportTotals(TReportRun &run, ReportScope scope)
{
    // Exactly one of the three flags is set.
    accumulateTotals(run, scope == ReportScope::Day, scope == ReportScope::Week, scope == ReportScope::Period);
}

void TReportPages::accumulateTotals(TReportRun &run, bool day, bool week, bool period)
{
    // Each value is read once and added to every scope asked for, in the
    // order the scopes were added up one by one.
    const Dataset &job = *run.adsSchedHeader;
    ReportColumnTable &t = run.columns;
    EnsureTotals(t);
    const TotalsFields &fields = totalsFields(job, t);
    // Costing is looked up only when the period is added; other calls use OwnCosts, which asks for
    // no plain value.
    const JobCosting costing = period ? Costs.CostingOfJob(job) : JobCosting::OwnCosts;
    const bool shipped =
        !(fields.shippedDate >= 0 ? job.value(fields.shippedDate) : job.value(L("ShippedDate"))).isNull();
    for (int c : PrintedColumns(run)) {
        double amount = 0;
        double plain = 0;
        // The plain value is read only for an unreadable costing.
        if (!ColumnAmount(job, fields, t, c, shipped, amount, costing == JobCosting::Unreadable ? &plain : nullptr))
            continue;
        if (day)
            t.DayTotals[c] += amount;
        if (week)
            t.WeekTotals[c] += amount;
        if (period) {
            t.PeriodTotals[c] += amount;
            // The jobs without costs of their own, costed at the burden rates;
            // a job whose cost fields failed adds its plain value.
            if (costing == JobCosting::Unreadable)
                t.PeriodTotals2[c] += plain;
            else if (CostedAtBurdenRates(costing))
                t.PeriodTotals2[c] += amount;
        }
    }

    // The posted hours: crew hours for a day and a week, plain for the period.
    double crewSum = 0, plainSum = 0;
    // The day and week sums multiply by the crew; the period sum does not.
    for (const TotalsField &f : fields.posted) {
        if (day || week)
            crewSum += HoursOf(job, f);
        if (period)
            plainSum += ValueOf(job, f);
    }
    // A job with a positive FabEfficiency adds its FabHours as actual and its posted sum as listed
    // to category 0. Every job adds its posted sum to the Posted list.
    const bool efficiency = ValueOf(job, fields.fabEfficiency) > 0;
    const double fabHours = efficiency ? ValueOf(job, fields.fabHours) : 0;
    double listed[9] = {}, actual[9] = {};
    for (int c = 1; c <= 8; ++c) {
        listed[c] = ValueOf(job, fields.listed[c]);
        actual[c] = ValueOf(job, fields.actual[c]);
    }
    // Each scope's three lists sit at int(scope) * 3 in CategoryTotals, offset by kind.
    for (const ReportScope scope : {ReportScope::Day, ReportScope::Week, ReportScope::Period}) {
        if (!(scope == ReportScope::Day ? day : scope == ReportScope::Week ? week : period))
            continue;
        QVector<double> *lists = t.CategoryTotals.data() + int(scope) * 3;
        const double s = scope == ReportScope::Period ? plainSum : crewSum;
        if (efficiency) {
            lists[Actual][0] += fabHours;
            lists[Listed][0] += s;
        }
        lists[Posted][0] += s;
        // A category counts only when both its listed and actual hours are positive for this job.
        for (int c = 1; c <= 8; ++c)
            if (listed[c] > 0 && actual[c] > 0) {
                lists[Actual][c] += actual[c];
                lists[Listed][c] += listed[c];
            }
    }

    if (period) {
        const double line = HoursOf(job, fields.line);
        const double nipple = HoursOf(job, fields.nipple);
        const double welded = HoursOf(job, fields.welded);
        const double nonWelded = HoursOf(job, fields.nonWelded);
        const double hanger = HoursOf(job, fields.hanger);
        // fFabHours leaves out hangers and outlets, and fFabHangerHours adds hangers. Outlets go
        // to fWeldOutletHours alone.
        fFabHours += line + nipple + welded + nonWelded;
        fFabHangerHours += line + nipple + welded + nonWelded + hanger;
        fHangerHours += hanger;
        fWeldOutletHours += HoursOf(job, fields.outlets);
        Costs.AddJobCosts(job, costing);
        // The hours costed at the burden rates come from the job's own fields,
        // whichever columns the report prints: a set without a weld or hanger
        // column must not cost those hours at nothing.
        const auto plain = [&job](const char *f) { return VarToFloatDef(job.value(L(f))); };
        // An unreadable costing adds the plain field values, read by name; a burden-rate costing
        // adds the crew-multiplied ones.
        if (costing == JobCosting::Unreadable) {
            Costs.UncostedFabHours += plain("FabLine") + plain("FabNipple") + plain("FabWelded") + plain("FabNonWelded");
            Costs.UncostedWeldHours += plain("FabOutlets");
            Costs.UncostedHangerHours += plain("FabHanger");
        } else if (CostedAtBurdenRates(costing)) {
            Costs.UncostedFabHours += line + nipple + welded + nonWelded;
            Costs.UncostedWeldHours += HoursTimesMen(job, L("FabOutlets"));
            Costs.UncostedHangerHours += hanger;
        }
    }
}

// --- cells -------------------------------------------------------------------------------------------------

QString TReportPages::FormatReportCell(const TReportRun &run, int column, ReportCellFit *fit) const
{
    // Without a fit pointer, the kind goes to a local and is dropped.
    ReportCellFit own;
    ReportCellFit &kind = fit ? *fit : own;
    // Value is the kind unless a branch below changes it.
    kind = ReportCellFit::Value;
    const Dataset &job = *run.adsSchedHeader;
    const ReportColumnTable &t = run.columns;
    const TotalsFields &fields = totalsFields(job, t);
    QString f = t.ColumnField.value(column);
    const int type = t.ColumnType.value(column);
    // The column's value by its position (by name for a column past the table).
    const bool known = column >= 0 && column < fields.value.size();
    bool asShipped = false;
    if (f.size() > 4 && f.endsWith(QLatin1String("Done"))
        && !(fields.shippedDate >= 0 ? job.value(fields.shippedDate) : job.value(L("ShippedDate"))).isNull()) {
        // For example, "WeldedDone" of a shipped job shows the "WeldedPieces" value.
        f = known ? fields.shippedValue[column].name : f.chopped(4) + L("Pieces");
        asShipped = true;
    }
    // A column past the table is read by name through a field with no positions.
    const TotalsField byName = known ? TotalsField() : TotalsField{f, -1, -1};
    const TotalsField &field = !known ? byName : asShipped ? fields.shippedValue[column] : fields.value[column];
    // Reads the chosen field by position, or by the column's name when it has none.
    auto value = [&] { return field.at >= 0 ? job.value(field.at) : job.value(f); };

    // In NoneWarehouseMode, the Hds, ToBeShipped, Location and Weight columns show their note when
    // it has text; an empty note falls through to the normal value.
    if (NoneWarehouseMode) {
        auto noted = [&](const char *note, const char *number) -> QString {
            const QString text = VarToTrimmedStr(job.value(L(note)));
            if (text.isEmpty())
                return QString();
            // The number is added only when positive: the note "Crate" with a Weight of 1234.4
            // gives "Crate:1,234".
            if (number && VarToFloatDef(job.value(L(number))) > 0)
                return text + L(":") + GroupedWholeNumber(VarToFloatDef(job.value(L(number))));
            return text;
        };
        QString text;
        if (f == L("Hds"))
            text = noted("HdsNote", "Hds");
        else if (f == L("ToBeShipped"))
            text = noted("OutNote", nullptr);
        else if (f == L("Location"))
            text = noted("LocationNote", nullptr);
        else if (f == L("Weight"))
            text = noted("Special", "Weight");
        if (!text.isEmpty()) {
            // A note is a text; with its number it is cut as a code is, marked.
            kind = text.contains(QLatin1Char(':')) ? ReportCellFit::Code : ReportCellFit::Text;
            return text;
        }
    }

    // The crew-multiplied sum of the posted areas, the same per-job figure that the day and week
    // posted totals add.
    if (f == QLatin1String("PostedHours")) {
        double sum = 0;
        for (const TotalsField &p : fields.posted)
            sum += HoursOf(job, p);
        return HoursToHMM(sum);
    }
    // Integers go through VarToIntDef and are grouped, keeping the Value kind.
    if (IsIntegerReportType(type))
        return GroupedWholeNumber(VarToIntDef(value()));
    if (IsDateReportType(type)) {
        const QVariant v = value();
        return v.isNull() ? QString() : DateToMonthDayStr(v);
    }
    // A "Done" field read as "Pieces" keeps both words.
    if (known ? bool(fields.efficiency[column]) : f.contains(QLatin1String("FabEfficiency"))) {
        // Stored as a fraction: 0.875 prints "87.5%", and 0 prints a blank.
        const double v = VarToFloatDef(value());
        return v == 0 ? QString() : Percent(v * 100);
    }
    // Fab columns print as hours; a crew field is multiplied by its crew first.
    if (known ? !IsIntegerReportType(type) && fields.fab[column] : IsHoursReportColumn(t, column)) {
        const bool crew = !known ? IsCrewHoursField(f) : asShipped ? fields.shippedCrew[column] : fields.crew[column];
        return HoursToHMM(crew ? HoursOf(job, field) : VarToFloatDef(value()));
    }

    // Job codes are fitted as codes, numbers and dates as values, and everything else as text.
    kind = IsCodeField(f)                                             ? ReportCellFit::Code
           : IsNumericReportType(type) || IsDateReportType(type) ? ReportCellFit::Value
                                                                 : ReportCellFit::Text;
    QString text = VarToTrimmedStr(value());
    // After a printed number column (the printed column before this one).
    const bool delivery = DeliveryActive(run);
    const auto printed = [&](int c) { return !delivery || t.ColumnInDelivery.value(c, true); };
    // One blank goes before a text that follows a printed numeric column; CompanyName always gets
    // it. For example, a Weight column followed by Project Name prints " Project".
    bool afterNumber = false;
    // The nearest earlier printed column decides; a column that is itself not printed gets no
    // blank.
    if (column >= 0 && column < t.ColumnField.size() && printed(column))
        for (int before = column - 1; before >= 0; --before)
            if (printed(before)) {
                afterNumber = IsNumericReportType(t.ColumnType.value(before));
                break;
            }
    if (afterNumber || f == QLatin1String("CompanyName"))
        text.prepend(QLatin1Char(' '));
    return text;
}

QString TReportPages::FormatReportTotal(const ReportColumnTable &t, int column, double value)
{
    const int type = t.ColumnType.value(column);
    if (IsIntegerReportType(type))
        return GroupedWholeNumber(value);
    if (IsDateReportType(type))
        return DateToMonthDayStr(QVariant(value));
    if (IsHoursReportColumn(t, column))
        return HoursToHMM(value);
    // A real column outside the hours rule totals to a blank.
    return QString();
}

QString TReportPages::TotalsCell(const TReportRun &run, ReportScope scope, int column) const
{
    const ReportColumnTable &t = run.columns;
    const QString f = t.ColumnField.value(column);
    // The posted hours total is category 0 of the scope's Posted list.
    if (f == L("PostedHours"))
        return HoursToHMM(CategoryTotal(t, scope, Posted, 0));
    if (!IsNumericReportType(t.ColumnType.value(column)) || t.ColumnNoTotal.value(column))
        return QString();
    if (f.contains(L("FabEfficiency"))) {
        // A field containing none of the category words is category 0, the job-wide figure. Listed
        // 45 and actual 50 give "90.0%"; no actual hours give a blank.
        const int c = FittingCategoryOfField(f);
        const double actual = CategoryTotal(t, scope, Actual, c);
        if (actual == 0)
            return QString();
        return Percent(CategoryTotal(t, scope, Listed, c) / actual * 100);
    }
    return FormatReportTotal(t, column, ScopeTotals(t, scope).value(column));
}

// --- pages -------------------------------------------------------------------------------------------------

bool TReportPages::AtEnd(const TReportRun &run)
{
    const Dataset *ds = run.adsSchedHeader;
    // A closed or empty list counts as at the end, as does one past its last row.
    return !ds->isOpen() || ds->isEmpty() || ds->eof();
}

void TReportPages::PrintHeader(TReportRun &run, ReportCanvas &c)
{
    const ReportColumnTable &t = run.columns;
    const QString name = t.ReportFontName;
    // Line feeds follow the font in use; only the page-end tests count
    // printer lines.
    c.setLineHeightFromFont(true);
    c.setFont(name, 14);
    c.setBold(true);
    c.clearTabs();
    c.setTab(c.leftMargin(), 1.4);
    c.addTab(3.85);
    c.addTab(run.ReportPageWidth - 11 - 0.375 - ReportBottomMarginTenths / 10.0 + 4.75);
    c.addTab(1);
    c.home();

    PrintCell(c, L("Tarnboard"));
    PrintCell(c, L("Brennvik - ")
                     + (run.choices().kind == ReportKind::MultWhse ? L("Multiple Warehouses")
                                                                   : CurrentWarehouseName + L(" ") + CurrentWarehouse));
    // A subtitle over 77 characters drops to 7 points.
    c.setFont(name, run.ReportSubtitle.size() > 77 ? 7 : 8);
    PrintCell(c, run.ReportSubtitle);
    c.setFont(name, 8);
    c.moveDown(0.12);
    c.printTab(ShortDateText(Today()));
    // The line feed follows the date's line: from the title's line the
    // caption lines would run through the date.
    c.newLine();

    // With no job left, only the title is printed and the caption rows are skipped.
    if (AtEnd(run)) {
        RowsPrinted = 0;
        return;
    }
    if (DeliveryActive(run)) {
        // On a line of its own: at the title's place it would sit on the
        // caption lines.
        const double placedBy = c.lineHeight();
        c.setFont(name, 12);
        MakeRoomAbove(c, placedBy);
        c.printLeft(L("Deliveries"), c.leftMargin());
        c.lineFeed();
        c.moveDown(0.05);
    }

    c.moveUp(0.05);
    c.setFont(name, t.ReportFontSize - 4);
    c.setBold(t.ReportFontBold);
    // The row font and the printed columns' tabs are saved into the slots that rows and totals
    // restore. The first tab is left-justified whatever its column.
    c.saveFont(kReportFont);
    c.clearTabs();
    const QVector<int> printed = PrintedColumns(run);
    for (int i = 0; i < printed.size(); ++i)
        c.addTab(t.ColumnWidth.value(printed[i]),
                 i == 0 ? ReportJustify::Left : ReportColumnJustify(t, printed[i]));
    c.saveTabs(kReportTabs);

    int top = -1;
    for (int line = t.CaptionLineCount - 1; line >= 0 && top < 0; --line)
        for (int col : printed)
            if (!t.ColumnCaption.value(col).value(line).trimmed().isEmpty()) {
                top = line;
                break;
            }
    for (int line = top; line >= 0; --line) {
        c.newLine();
        for (int i = 0; i < printed.size(); ++i) {
            const QString caption = t.ColumnCaption.value(printed[i]).value(line);
            if (caption.trimmed().isEmpty()) {
                c.skipTab();
                continue;
            }
            // A left-justified caption after a right-justified one gets a leading blank, as row
            // texts do.
            const bool afterRight = i > 0 && c.tabs().value(i).justify == ReportJustify::Left
                                    && c.tabs().value(i - 1).justify == ReportJustify::Right;
            PrintCell(c, afterRight ? L(" ") + caption : caption);
        }
    }

    c.setPen(2);
    c.line(c.leftMargin(), c.yPos() + 0.04, run.ReportPageWidth - 0.25, c.yPos() + 0.04);
    // The line feed counts from the rule: in a small font a line below the
    // captions would reach up into the rule.
    c.moveDown(0.04);
    c.newLine();
    c.moveDown(0.02);

    // Counting pages per warehouse gives printWarehouseHeading its "(Continued)". Clearing the
    // flag makes the page's first row name the warehouse again.
    ++run.WarehousePageCount;
    run.WarehouseHeadingPrinted = false;
    RowsPrinted = 0;
}

void TReportPages::PrintFooter(TReportRun &run, ReportCanvas &c)
{
    c.setFont(run.columns.ReportFontName, 6);
    c.printFooter(L("Page ") + QString::number(c.pageNumber()), ReportJustify::Left);
    c.printFooter(ProgramVersion + BetaSuffix, ReportJustify::Right);
    // "End of printout" goes only on a page at the end of the list after the report totals were
    // printed.
    if (AtEnd(run) && ReportTotalsDone)
        c.printFooter(L("End of printout"), ReportJustify::Center);
}

// Moves to a new page when the given lines of the current height, plus 0.05, would pass the bottom
// margin. At y 9.5, two lines of 0.2 need 9.95, which fits an 11 in page with a 0.5 in margin.
void TReportPages::pageTest(ReportCanvas &c, int lines)
{
    // Lines of the font in use, the height the lines advance by.
    if (c.yPos() + lines * c.lineHeight() + 0.05 > c.pageHeight() - c.bottomMargin())
        c.newPage();
}

void TReportPages::RowPrint(TReportRun &run, ReportCanvas &c, bool &)
{
    // Past the last job there is no row to print or add up.
    if (AtEnd(run))
        return;
    const ReportColumnTable &t = run.columns;
    const Dataset &job = *run.adsSchedHeader;
    const ReportRunChoices &choices = run.choices();
    const bool multWhse = choices.kind == ReportKind::MultWhse;

    // Totals only for multiple warehouses prints no row, but the job is still added up below.
    if (!(multWhse && choices.MultWhseTotalsOnly)) {
        // When the warehouse heading is printed, the date-heading test is passed over for that
        // row.
        if (multWhse && !run.WarehouseHeadingPrinted) {
            printWarehouseHeading(run, c);
        } else if (run.DateBreaks) {
            const QVariant group = job.value(run.context().DateGroupField);
            const double key = GroupKey(group);
            // A heading prints whenever the row's group key differs from the last heading's; a
            // null group compares as NoDate.
            if (key != run.LastDateHeading) {
                const double placedBy = c.lineHeight();
                c.clearTabs();
                c.setFont(t.ReportFontName, t.ReportFontSize + 1);
                c.setBold(true);
                // The heading and a row under it stay on one page.
                pageTest(c, 2);
                MakeRoomAbove(c, placedBy);
                // With deliveries, a truck change is announced above the date heading, and every
                // truck after the first gets a rule above its name.
                if (choices.JobDelivery && !run.TruckList.isEmpty() && run.TruckIndex >= 1
                    && run.CurrentTruck != run.TruckList.value(run.TruckIndex - 1)) {
                    if (run.TruckIndex > 1) {
                        c.setPen(2);
                        c.line(c.leftMargin(), c.yPos() + 0.04, run.ReportPageWidth - 0.25, c.yPos() + 0.04);
                        c.newLine();
                        c.moveDown(0.02);
                    }
                    run.CurrentTruck = run.TruckList.value(run.TruckIndex - 1);
                    c.carriageReturn();
                    c.print(L("Truck  ") + run.CurrentTruck);
                    c.newLine();
                }
                c.carriageReturn();
                // A null group prints the unassigned line and records its top in DateHeadingTop.
                if (group.isNull()) {
                    DateHeadingTop = c.yPos();
                    const ReportContext &ctx = run.context();
                    c.print(L("   Unassigned ")
                            + ReportDateBasisWord(ctx.ViewGroupByFabDate, ctx.ShowFabNotLoad, NoneWarehouseMode)
                            + L(" date"));
                } else {
                    if (c.yPos() < DateHeadingTop)
                        c.gotoY(DateHeadingTop);
                    // The day shown is the run's current group when it has one, else the row's.
                    const double day = VarToDateDef(run.CurrentDateGroup.isNull() ? group : run.CurrentDateGroup);
                    c.print(L("   ") + WeekdayName(day) + L(" ") + DateToMonthDayStr(QVariant(day)));
                }
                c.setBold(false);
                c.lineFeed();
                c.moveDown(0.11);
                // Later rows of the same group print no heading.
                run.LastDateHeading = key;
            }
        }

        c.restoreFont(kReportFont);
        c.restoreTabs(kReportTabs);
        SetProgressStatus2(VarToTrimmedStr(job.value(L("Project Name"))));
        SetProgressStatus3(QString());
        // The row gets its own page test. A row that does not fit starts a new page, and a
        // multiple-warehouse report reprints the heading there before the row font and tabs come
        // back.
        if (c.yPos() + c.lineHeight() + 0.05 > c.pageHeight() - c.bottomMargin()) {
            c.newPage();
            // The continued warehouse is named above its first row on the page.
            if (multWhse)
                printWarehouseHeading(run, c);
            c.restoreFont(kReportFont);
            c.restoreTabs(kReportTabs);
        }
        c.carriageReturn();
        for (int col : PrintedColumns(run)) {
            ReportCellFit fit = ReportCellFit::Text;
            const QString text = FormatReportCell(run, col, &fit);
            PrintCell(c, text, fit);
        }
        bool notes = false;
        // A row with notes ends with them, and PrintJobNotes takes the place of the line feed.
        if (IncludeNotes && !VarToTrimmedStr(job.value(L("Notes"))).isEmpty()) {
            PrintJobNotes(run, c);
            notes = true;
        }
        if (!notes) {
            c.lineFeed();
            c.moveDown(ReportRowGap);
        }
        ++RowsPrinted;
    }

    // Every job reaching here is added to day, week and period, printed or not, and counted for
    // the end-of-report test.
    accumulateTotals(run, true, true, true);
    ++m_periodRows;
}

void TReportPages::printWarehouseHeading(TReportRun &run, ReportCanvas &c)
{
    c.carriageReturn();
    const double placedBy = c.lineHeight();
    c.setFont(run.columns.ReportFontName, 12);
    c.setBold(true);
    pageTest(c, 2);
    MakeRoomAbove(c, placedBy);
    // The first page of a warehouse gets a wider gap above its heading.
    c.moveDown(run.WarehousePageCount <= 1 ? 0.05 : 0.02);
    c.print(L("Warehouse: ") + VarToTrimmedStr(run.adsBranchesMultWhse->value(L("Warehouse")))
            + (run.WarehousePageCount > 1 ? L(" (Continued)") : QString()));
    // A full line of the heading's font: moving back up would put the first
    // row on the heading.
    c.lineFeed();
    run.WarehouseHeadingPrinted = true;
    c.setBold(false);
}

void TReportPages::PrintJobNotes(TReportRun &run, ReportCanvas &c)
{
    try {
        // Notes print two points smaller than the row font.
        c.setFont(run.columns.ReportFontName, run.columns.ReportFontSize - 2);
        // Notes start on a fresh line when the row left the pen past the margin. The paragraph
        // runs from 0.5 in inside the left margin to 0.5 in short of the page width.
        if (c.xPos() > c.leftMargin() + 1e-9)
            c.newLine();
        c.carriageReturn();
        c.print(L("* Note:"));
        c.printParagraph(CollapseBlankLines(VarToTrimmedStr(run.adsSchedHeader->value(L("Notes")))),
                         c.leftMargin() + 0.5, run.ReportPageWidth - 0.5);
        c.setBold(true);
    } catch (const std::exception &) {
        // Notes that cannot be printed are left incomplete; the rows go on.
    }
}

void TReportPages::rule(TReportRun &run, ReportCanvas &c, double y, ReportPenStyle style)
{
    c.setPen(2, style);
    c.line(c.leftMargin(), y, run.ReportPageWidth - 0.25, y);
    // The pen goes back to solid, so later lines are not drawn in the rule's style.
    c.setPen(2, ReportPenStyle::Solid);
}

// The row's label has just been printed: the cells start at the first tab
// and the label ends at the canvas's position.
void TReportPages::printTotalsRow(TReportRun &run, ReportCanvas &c, ReportScope scope)
{
    QStringList cells;
    // Cells are built for the printed columns only, matching the saved tabs.
    for (int col : PrintedColumns(run))
        cells << TotalsCell(run, scope, col);
    PrintTotalsCells(c, cells, c.xPos());
}

bool TReportPages::grandTotalsDue(const TReportRun &run) const
{
    const ReportKind k = run.choices().kind;
    // Month totals always print. Unassigned and current-week reports never do, nor does any run
    // that stayed within one week, and a displayed report also needs ShowGrandTotals.
    if (k == ReportKind::Month)
        return true;
    if (k == ReportKind::UnassignedJobs || k == ReportKind::CurrentWeek || WeekCount <= 1)
        return false;
    return !(k == ReportKind::Displayed && !run.context().ShowGrandTotals);
}

void TReportPages::printGrandTotals(TReportRun &run, ReportCanvas &c)
{
    const ReportColumnTable &t = run.columns;
    c.restoreFont(kReportFont);
    // The totals row, the hourly lines and the cost lines together.
    const bool costs = !NoneWarehouseMode && run.choices().kind == ReportKind::Month && Costs.choices.MatlMdb;
    pageTest(c, costs ? 8 : 4);
    // The rule sits half a row gap above the totals line, moved up clear of its text.
    rule(run, c, RuleAboveLine(c, c.yPos() - ReportRowGap / 2, c.yPos() + ReportRowGap), ReportPenStyle::Solid);
    c.moveDown(ReportRowGap);
    c.restoreFont(kReportFont);
    c.restoreTabs(kReportTabs);
    c.gotoX(c.leftMargin() + t.TotalsLabelLeft);
    c.print(Blanks(18) + L("Totals: "));
    printTotalsRow(run, c, ReportScope::Period);

    // The places of the hourly values: positions among the printed columns,
    // -1 where no printed column holds the value.
    static const QStringList fabFields{L("FabLine"),   L("FabLineCombined"), L("FabNipple"),
                                       L("FabNonWelded"), L("FabWelded"),   L("FabWeldedCombined")};
    const QVector<int> printed = PrintedColumns(run);
    // These are positions among the printed columns, so they index the saved tabs. fab takes
    // FabLine wherever it is, else the first of the other listed fab fields; with FabNipple at 2
    // and FabLine at 4, fab ends at 4.
    int fab = -1, weld = -1, hanger = -1;
    for (int i = 0; i < printed.size(); ++i) {
        const int col = printed[i];
        if (!IsNumericReportType(t.ColumnType.value(col)) || t.ColumnNoTotal.value(col))
            continue;
        const QString f = t.ColumnField[col];
        if (f == L("FabLine") || (fab < 0 && fabFields.contains(f)))
            fab = i;
        else if (f == L("FabOutlets"))
            weld = i;
        else if (f == L("FabHanger"))
            hanger = i;
    }
    // The totals line's baseline is kept so that the rule under it clears its text.
    const double totalsBaseline = c.yPos();
    c.newLine();
    if (!NoneWarehouseMode) {
        printHourlyTotals(run, c, totalsBaseline, fab, weld, hanger);
        if (run.choices().kind == ReportKind::Month && Costs.choices.MatlMdb)
            Costs.PrintCostTotals(run, c, *this);
    }
}

void TReportPages::printHourlyTotals(TReportRun &run, ReportCanvas &c, double totalsBaseline, int fab, int weld,
                                     int hanger)
{
    const ReportColumnTable &t = run.columns;
    c.restoreFont(kReportFont);
    // The rule goes 0.06 above the pen, moved down clear of the totals' descent.
    const double y = RuleBelowLine(c, c.yPos() - 0.06, totalsBaseline);
    c.setPen(kRulePen);
    c.line(c.leftMargin(), y, run.ReportPageWidth - 0.25, y);
    // The hourly line below the rule, clear of it as the totals row is.
    c.gotoY(std::max(c.yPos() + 0.06, y + kRulePen / 144 + c.ascent()));
    // At the columns only when each value has one: a value without a column
    // would print unlabelled in the first column.
    HourlyAtColumns = fab >= 0 && weld >= 0 && hanger >= 0;
    if (HourlyAtColumns) {
        // Each label goes in the column before its value. With weld at 5 and hanger at 6, the
        // "HGRs:" label would land on the weld value, so weld moves to 4 with its label at 3; fab
        // likewise moves left of weld's label.
        if (hanger > weld && hanger - weld < 2)
            --weld;
        if (weld > fab && weld - fab < 2)
            --fab;
    }

    c.restoreFont(kReportFont);
    c.restoreTabs(kReportTabs);
    c.gotoX(c.leftMargin() + t.TotalsLabelLeft);
    c.print(Blanks(14) + L("  Hourly Totals: "));
    // The total counts fab, outlet and hanger hours once each.
    const double total = fFabHours + fWeldOutletHours + fHangerHours;

    HourlyFabX = HourlyWeldX = HourlyHangerX = HourlyTotalX = -1;
    HourlyFixedPlaces.clear();
    // The line's cells; each value and label must fit its column, else the
    // line takes the fixed places rather than print over its neighbours.
    const int n = int(PrintedColumns(run).size());
    QStringList cells;
    QVector<double *> starts;
    // Labels are tested before values, so a column wanted by both gets the label. "Total:" and its
    // value take the last two columns only where nothing else was placed.
    for (int i = 0; HourlyAtColumns && i < n; ++i) {
        QString text;
        double *at = nullptr;
        if (i == fab - 1)
            text = L(" Fab:");
        else if (i == weld - 1)
            text = L(" Weld:");
        else if (i == hanger - 1)
            text = L(" HGRs:");
        else if (i == fab)
            text = HoursToHMM(fFabHours), at = &HourlyFabX;
        else if (i == weld)
            text = HoursToHMM(fWeldOutletHours), at = &HourlyWeldX;
        else if (i == hanger)
            text = HoursToHMM(fHangerHours), at = &HourlyHangerX;
        else if (i == n - 2)
            text = L(" Total:");
        else if (i == n - 1)
            text = HoursToHMM(total), at = &HourlyTotalX;
        // One text that does not fit its tab's inner width, or a column with no tab, switches the
        // line to the fixed places and stops the loop.
        if (!text.isEmpty() && (i >= c.tabs().size() || !c.fitsInWidth(text, c.tabs()[i].width - 2 * c.tabs()[i].margin)))
            HourlyAtColumns = false;
        cells << text;
        starts << at;
    }
    if (HourlyAtColumns) {
        // Where a value starts in its column's tab.
        const auto startX = [&c](int i, const QString &text) {
            const ReportTab &tab = c.tabs()[i];
            const double w = c.textWidth(text);
            return tab.justify == ReportJustify::Right    ? tab.left + tab.width - tab.margin - w
                   : tab.justify == ReportJustify::Center ? tab.left + (tab.width - w) / 2
                                                          : tab.left + tab.margin;
        };
        // Value starts are recorded in HourlyFabX, HourlyWeldX, HourlyHangerX and HourlyTotalX;
        // any not placed stays at -1.
        for (int i = 0; i < n; ++i) {
            if (starts[i])
                *starts[i] = startX(i, cells[i]);
            c.printTab(cells[i]);
        }
        // The second line's "Fab + Hgrs" starts under the fab value, or at the left margin when
        // none was recorded.
        const double fabX = HourlyFabX >= 0 ? HourlyFabX : c.leftMargin();
        c.newLine();
        c.gotoX(fabX);
        c.print(L("Fab + Hgrs: ") + HoursToHMM(fFabHours + fHangerHours));
    } else {
        // The fixed places are also kept in HourlyFixedPlaces, and the X values stay at -1.
        const QVector<double> at = HourlyFixedPlaces = FixedPlaces(c);
        c.printLeft(L("Fab: ") + HoursToHMM(fFabHours), at[0]);
        c.printLeft(L("Weld: ") + HoursToHMM(fWeldOutletHours), at[1]);
        c.printLeft(L("HGRs: ") + HoursToHMM(fHangerHours), at[2]);
        c.printLeft(L("Total: ") + HoursToHMM(total), at[3]);
        c.newLine();
        c.printLeft(L("Fab + HGRS: ") + HoursToHMM(fFabHours + fHangerHours), at[0]);
    }
    c.newLine();
}

QVector<double> TReportPages::FixedPlaces(const ReportCanvas &c)
{
    // From 2 in, or a blank past the label when it reaches further; 2 in
    // apart, or closer so that the last value, 2 in wide, ends in the page.
    const double first = std::max(2.0, c.xPos() + c.textWidth(L(" ")));
    // A right limit of 10.5 with the label ending before 2 gives 2, 4, 6 and 8. A right limit of 8
    // with a first place of 2.5 clamps the step to 1.25, giving 2.5, 3.75, 5 and 6.25.
    const double step = std::clamp((c.rightLimit() - 2 - first) / 3, 1.25, 2.0);
    return {first, first + step, first + 2 * step, first + 3 * step};
}

void TReportPages::printWarehouseTotals(TReportRun &run, ReportCanvas &c)
{
    const ReportColumnTable &t = run.columns;
    // Totals only prints just "Warehouse: " and the code as the label, with no blank line before
    // it.
    const bool totalsOnly = run.choices().MultWhseTotalsOnly;
    if (!totalsOnly)
        c.newLine();
    c.restoreFont(kReportFont);
    c.restoreTabs(kReportTabs);
    pageTest(c, 2);
    c.carriageReturn();
    const QString code = VarToTrimmedStr(run.adsBranchesMultWhse->value(L("Warehouse")));
    c.print((totalsOnly ? QString() : Blanks(18) + L("Totals for ")) + L("Warehouse: ") + code);
    QStringList cells;
    // Every column gets a cell here, since deliveries are never active on multiple-warehouse
    // reports and so these are also the printed columns.
    for (int col = 0; col < t.ColumnField.size(); ++col)
        cells << (IsNumericReportType(t.ColumnType.value(col)) && !t.ColumnNoTotal.value(col)
                      ? FormatReportTotal(t, col, t.PeriodTotals.value(col))
                      : QString());
    PrintTotalsCells(c, cells, c.xPos());
    c.newLine();
}

void TReportPages::nextWarehouse(TReportRun &run, ReportCanvas &c, bool &valid)
{
    bool tried = false;
    valid = false;
    // Warehouses without jobs are passed over; the first one with jobs leaves valid set.
    while (run.NextWarehouse()) {
        tried = true;
        if (!run.adsSchedHeader->isEmpty()) {
            valid = true;
            break;
        }
    }
    // A new page follows only when some warehouse was tried and none had jobs; none is started
    // when no warehouse is left at all.
    if (tried && !valid)
        c.newPage();
    run.WarehouseHeadingPrinted = false;
    // Between warehouses with rows shown, a new page comes with MultWhseNewPage, else a blank
    // line.
    if (valid && !run.choices().MultWhseTotalsOnly) {
        if (MultWhseNewPage)
            c.newPage();
        else
            c.newLine();
    }
}

void TReportPages::startNextTruck(TReportRun &run)
{
    // A truck starts like a new report: all totals, the page flags and the week count are reset,
    // and the current group and week key come from the truck's first job.
    ResetDayTotals(run.columns);
    ResetWeekTotals(run.columns);
    ResetPeriodTotals(run.columns);
    NewPagePending = false;
    ReportTotalsDone = false;
    WeekCount = 1;
    run.CurrentDateGroup = run.adsSchedHeader->value(run.context().DateGroupField);
    run.LastDateHeading = Now() - 3650;
    run.CurrentWeekKey = run.CurrentDateGroup.isNull() ? QVariant() : NextShipWeekday(run.CurrentDateGroup);
}

void TReportPages::RowAfter(TReportRun &run, ReportCanvas &c, bool &valid)
{
    Dataset &job = *run.adsSchedHeader;
    ReportColumnTable &t = run.columns;
    const ReportRunChoices &choices = run.choices();
    const ReportContext &ctx = run.context();

    // The list moves on only from a real row, so an empty or finished list is left as it is.
    if (job.isOpen() && !job.isEmpty() && !job.eof())
        job.next();
    const bool end = AtEnd(run);
    // At the end no group is read; a null group then compares as NoDate below.
    const QVariant group = end ? QVariant() : job.value(ctx.DateGroupField);

    // A day break comes at the end or when the next job's date group differs from the current one.
    // Its totals print under a dotted rule and are then cleared.
    if (run.DateBreaks && (end || GroupKey(group) != GroupKey(run.CurrentDateGroup))) {
        c.restoreFont(kReportFont);
        pageTest(c, 2);
        rule(run, c, RuleAboveLine(c, c.yPos() - ReportRowGap / 2, c.yPos() + ReportRowGap), ReportPenStyle::Dotted);
        c.moveDown(ReportRowGap);
        c.restoreFont(kReportFont);
        c.restoreTabs(kReportTabs);
        c.setBold(t.ReportFontBold);
        c.gotoX(c.leftMargin() + t.TotalsLabelLeft);
        c.print(Blanks(12) + (run.CurrentDateGroup.isNull() ? L("Unassigned Totals") : L("Day Totals")));
        printTotalsRow(run, c, ReportScope::Day);
        c.moveDown(0.12);
        c.newLine();
        ResetDayTotals(t);
    }

    // The week key is the group's NextShipWeekday; a null group has none.
    const QVariant week = group.isNull() ? QVariant() : NextShipWeekday(group);
    if (run.DateBreaks && (end || GroupKey(week) != GroupKey(run.CurrentWeekKey))) {
        // Week totals print only for week-paged or week-grouped runs, and never for the unassigned
        // group. The week totals are cleared, and the next week counted, either way.
        if ((run.WeekPaged || ctx.GroupByWeek) && !run.CurrentWeekKey.isNull()) {
            c.restoreFont(kReportFont);
            pageTest(c, 2);
            rule(run, c, RuleAboveLine(c, c.yPos() - ReportRowGap / 2, c.yPos() + ReportRowGap),
                 ReportPenStyle::DashDot);
            c.moveDown(ReportRowGap);
            c.restoreFont(kReportFont);
            c.restoreTabs(kReportTabs);
            c.gotoX(c.leftMargin() + t.TotalsLabelLeft);
            c.print(Blanks(16) + L("Totals for Week ending: ") + DateToMonthDayStr(run.CurrentWeekKey));
            printTotalsRow(run, c, ReportScope::Week);
            c.moveDown(0.12);
            c.newLine();
        }
        ResetWeekTotals(t);
        if (!end)
            ++WeekCount;
        // A week-paged run breaks the page before the next week's first row.
        NewPagePending = run.WeekPaged;
    }

    // The end-of-report totals are due when rows were added up since the
    // period was last emptied, whatever page they landed on.
    if (end && m_periodRows > 0) {
        SetProgressStatus2(L("Totals"));
        if (grandTotalsDue(run))
            printGrandTotals(run, c);
        else if (choices.kind == ReportKind::MultWhse)
            printWarehouseTotals(run, c);
        ReportTotalsDone = true;
        // Clearing the period sets m_periodRows to 0, so these totals print once for each
        // warehouse or truck.
        ResetPeriodTotals(t);
    }

    valid = !end;
    // A multiple-warehouse run continues with the next warehouse that has jobs; valid stays false
    // when none is left.
    if (choices.kind == ReportKind::MultWhse && end)
        nextWarehouse(run, c, valid);

    if (valid) {
        // The next row's group and week key become the current ones for the next RowAfter's tests.
        run.CurrentDateGroup = job.value(ctx.DateGroupField);
        run.CurrentWeekKey = run.CurrentDateGroup.isNull() ? QVariant() : NextShipWeekday(run.CurrentDateGroup);
        if (NewPagePending) {
            NewPagePending = false;
            c.newPage();
        }
        return;
    }
    // With no row left, a delivery run goes on to the next truck, which starts its totals afresh.
    if (choices.JobDelivery && run.TruckIndex < run.TruckList.size() && run.NextTruck()) {
        valid = true;
        startNextTruck(run);
        return;
    }
    SetProgressStatus2(L("Completed"));
}
