/*
 * Derives the dependent fields of a job record before it is saved: timestamps, the split or sum of
 * each paired work area, to-do counts, hour totals and efficiency, ship week keys, and a default
 * warehouse and PLC number. Each area pair is either combined, where the combined area is the
 * master and its two parts are derived from it, or separate, where the parts are summed into it.
 * Both entry points first check the record against a required-field list, which is cached for each
 * of 16 setting combinations. CrewChangeFlags carries pending crew-size changes, and
 * RescaleHoursForMen applies them one area per call.
 */
#include "jobs/rules/JobRecordRules.h"

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"

#include <array>
#include <cmath>
#include <limits>

namespace {

// Names of the job fields the rules touch apart from the per-area fields that AreaFields supplies.
const QString kLastModifiedByLister = QStringLiteral("LastModifiedByLister");
const QString kLastUpdated = QStringLiteral("LastUpdated");
const QString kPostedInTarnwick = QStringLiteral("PostedInTarnwick");
const QString kBadCk = QStringLiteral("BadCk");
const QString kBadFabHoursSum = QStringLiteral("BadFabHoursSum");
const QString kFabHours = QStringLiteral("FabHours");
const QString kFabEfficiency = QStringLiteral("FabEfficiency");
const QString kPlannedDlvDate = QStringLiteral("PlannedDlvDate");
const QString kPlannedDlvWeek = QStringLiteral("PlannedDlvWeek");
const QString kToBeShipped = QStringLiteral("ToBeShipped");
const QString kToBeShippedWeek = QStringLiteral("ToBeShippedWeek");
const QString kWarehouse = QStringLiteral("Warehouse");
const QString kPlcNumber = QStringLiteral("PlcNumber");

// Main also maintains actual hours (fabHours) and caps done counts; Distribution handles only
// estimated hours, operation counts, pieces and done counts.
enum class RuleSet { Main, Distribution };

// Keeps RecordRulesRunning set for exactly the length of a run, whatever way
// the run ends.
class RunningFlag {
public:
    explicit RunningFlag(JobRuleContext &ctx) : m_ctx(ctx) { m_ctx.RecordRulesRunning = true; }
    ~RunningFlag() { m_ctx.RecordRulesRunning = false; }
    RunningFlag(const RunningFlag &) = delete;
    RunningFlag &operator=(const RunningFlag &) = delete;

private:
    JobRuleContext &m_ctx;
};

// A context time other than NoDate pins the timestamp; otherwise the clock is read.
double NowSerial(const JobRuleContext &ctx)
{
    return ctx.Now == NoDate ? ::Now() : ctx.Now;
}

// Only ever lowers the field; a value at or below the cap is left untouched.
void CapInt(RecordAccess &r, const QString &field, qint64 cap)
{
    if (r.intValue(field) > cap)
        r.setInt(field, cap);
}

void CapFloat(RecordAccess &r, const QString &field, double cap)
{
    if (r.floatValue(field) > cap)
        r.setFloat(field, cap);
}

// An empty result means every listed field is present.
QString FirstMissing(const RecordAccess &r, const QStringList &fields)
{
    for (const QString &f : fields) {
        if (!r.hasField(f))
            return f;
    }
    return QString();
}

// The Line pair follows LinesNipplesCombined; any other pair follows WeldMainsCombined.
bool PairCombined(const JobRuleContext &ctx, const AreaPair &pair)
{
    return pair.first == WorkArea::Line ? ctx.LinesNipplesCombined : ctx.WeldMainsCombined;
}

// Done counts of a combined pair derived from the combined done count. A
// derived count that would fall below 0 passes its shortfall to the other
// side, so neither part ever reads a negative done count.
void SplitCombinedDone(RecordAccess &r, const AreaFieldNames &a, const AreaFieldNames &b,
                       const AreaFieldNames &c)
{
    const qint64 doneC = r.intValue(c.done);
    // Example: doneC 10, a.done 3, b.done 12, b.pieces 5. Since 10 - 12 < 0, b.done becomes 10 - 3
    // = 7. That is above 5, so a.done becomes 3 + 7 - 5 = 5 and b.done becomes 5, which keeps the
    // total at 10.
    if (doneC - r.intValue(b.done) < 0) {
        r.setInt(b.done, doneC - r.intValue(a.done));
        const qint64 piecesB = r.intValue(b.pieces);
        if (r.intValue(b.done) > piecesB) {
            r.setInt(a.done, qint64(r.intValue(a.done)) + r.intValue(b.done) - piecesB);
            r.setInt(b.done, piecesB);
        }
    } else {
        r.setInt(a.done, doneC - r.intValue(b.done));
        const qint64 piecesA = r.intValue(a.pieces);
        if (r.intValue(a.done) > piecesA) {
            r.setInt(b.done, qint64(r.intValue(b.done)) + r.intValue(a.done) - piecesA);
            r.setInt(a.done, piecesA);
        }
    }
    // A remaining negative on one side is taken from the other side. The final step clamps at 0,
    // so both done counts end up non-negative.
    if (r.intValue(b.done) < 0) {
        r.setInt(a.done, qint64(r.intValue(a.done)) + r.intValue(b.done));
        r.setInt(b.done, 0);
    }
    if (r.intValue(a.done) < 0) {
        r.setInt(b.done, qMax<qint64>(0, qint64(r.intValue(b.done)) + r.intValue(a.done)));
        r.setInt(a.done, 0);
    }
}

// The combined area is the master: its two parts are derived from it.
void DeriveCombinedPair(RecordAccess &r, JobRuleContext &ctx, const AreaPair &pair, RuleSet set)
{
    const bool main = set == RuleSet::Main;
    const AreaFieldNames &a = AreaFields(pair.first);
    const AreaFieldNames &b = AreaFields(pair.second);
    const AreaFieldNames &c = AreaFields(pair.combined);

    // One crew works the combined area: the second part takes the first's
    // crew size, its hours rescaled to it.
    if (r.intValue(a.men) != r.intValue(b.men)) {
        ctx.crew.request(pair.second, r.intValue(b.men), r.intValue(a.men));
        if (main)
            RescaleHoursForMen(r, ctx);
        else
            DistributionRescaleHoursForMen(r, ctx);
        r.setInt(b.men, r.intValue(a.men));
    }

    // Re-split from the combined values; the operations choose the side
    // that is derived.
    const qint64 cntC = r.intValue(c.fabCnt);
    // If the combined count covers the second part, the first part is derived as combined minus
    // second. Otherwise the second part is derived as combined minus first. With cntC 5 and
    // b.fabCnt 7, for example, b.fabCnt becomes 5 - a.fabCnt.
    if (cntC - r.intValue(b.fabCnt) >= 0) {
        r.setFloat(a.fab, r.floatValue(c.fab) - r.floatValue(b.fab));
        r.setInt(a.fabCnt, cntC - r.intValue(b.fabCnt));
        if (main)
            r.setFloat(a.fabHours, r.floatValue(c.fabHours) - r.floatValue(b.fabHours));
    } else {
        r.setFloat(b.fab, r.floatValue(c.fab) - r.floatValue(a.fab));
        r.setInt(b.fabCnt, cntC - r.intValue(a.fabCnt));
        if (main)
            r.setFloat(b.fabHours, r.floatValue(c.fabHours) - r.floatValue(a.fabHours));
    }

    // Negative estimated hours move to the other side.
    if (r.floatValue(b.fab) < 0) {
        r.setFloat(a.fab, r.floatValue(a.fab) - r.floatValue(b.fab));
        r.setFloat(b.fab, 0.0);
        CapFloat(r, a.fab, r.floatValue(c.fab));
        if (main)
            CapFloat(r, a.fabHours, r.floatValue(c.fabHours));
    }
    if (r.floatValue(a.fab) < 0) {
        r.setFloat(b.fab, r.floatValue(b.fab) - r.floatValue(a.fab));
        r.setFloat(a.fab, 0.0);
        CapFloat(r, b.fab, r.floatValue(c.fab));
        if (main)
            CapFloat(r, b.fabHours, r.floatValue(c.fabHours));
    }

    // Negative operations likewise.
    if (r.intValue(b.fabCnt) < 0) {
        r.setInt(a.fabCnt, qint64(r.intValue(a.fabCnt)) - r.intValue(b.fabCnt));
        r.setInt(b.fabCnt, 0);
        CapInt(r, a.fabCnt, r.intValue(c.fabCnt));
    }
    if (r.intValue(a.fabCnt) < 0) {
        r.setInt(b.fabCnt, qint64(r.intValue(b.fabCnt)) - r.intValue(a.fabCnt));
        r.setInt(a.fabCnt, 0);
        CapInt(r, b.fabCnt, r.intValue(c.fabCnt));
    }

    // Pieces choose the derived side by the pieces themselves.
    const qint64 piecesC = r.intValue(c.pieces);
    // Same rule as for operations, with the pieces themselves choosing the derived side.
    if (piecesC - r.intValue(b.pieces) < 0)
        r.setInt(b.pieces, piecesC - r.intValue(a.pieces));
    else
        r.setInt(a.pieces, piecesC - r.intValue(b.pieces));
    if (r.intValue(b.pieces) < 0) {
        r.setInt(a.pieces, qint64(r.intValue(a.pieces)) - r.intValue(b.pieces));
        r.setInt(b.pieces, 0);
        CapInt(r, a.pieces, piecesC);
    }
    if (r.intValue(a.pieces) < 0) {
        r.setInt(b.pieces, qint64(r.intValue(b.pieces)) - r.intValue(a.pieces));
        r.setInt(a.pieces, 0);
        CapInt(r, b.pieces, piecesC);
    }

    // Done counts.
    if (main) {
        // Caps each part's done count at its own pieces and the combined done count at their sum
        // before the split, so the split starts from counts that fit.
        CapInt(r, a.done, r.intValue(a.pieces));
        CapInt(r, b.done, r.intValue(b.pieces));
        CapInt(r, c.done, qint64(r.intValue(a.pieces)) + r.intValue(b.pieces));
    }
    SplitCombinedDone(r, a, b, c);
}

// The two parts are the masters: the combined area is their sum.
void DeriveSeparatePair(RecordAccess &r, const AreaPair &pair, RuleSet set)
{
    const bool main = set == RuleSet::Main;
    const AreaFieldNames &a = AreaFields(pair.first);
    const AreaFieldNames &b = AreaFields(pair.second);
    const AreaFieldNames &c = AreaFields(pair.combined);
    // Done counts are capped only under Main, before they are summed into the combined area.
    if (main) {
        CapInt(r, a.done, r.intValue(a.pieces));
        CapInt(r, b.done, r.intValue(b.pieces));
    }
    // The combined area is overwritten with the parts' sums, so its entered values are never kept
    // here.
    r.setFloat(c.fab, r.floatValue(a.fab) + r.floatValue(b.fab));
    r.setInt(c.fabCnt, qint64(r.intValue(a.fabCnt)) + r.intValue(b.fabCnt));
    r.setInt(c.pieces, qint64(r.intValue(a.pieces)) + r.intValue(b.pieces));
    r.setInt(c.done, qint64(r.intValue(a.done)) + r.intValue(b.done));
    if (main)
        r.setFloat(c.fabHours, r.floatValue(a.fabHours) + r.floatValue(b.fabHours));
}

void DerivePair(RecordAccess &r, JobRuleContext &ctx, const AreaPair &pair, RuleSet set)
{
    if (PairCombined(ctx, pair))
        DeriveCombinedPair(r, ctx, pair, set);
    else
        DeriveSeparatePair(r, pair, set);
}

// A to-do count can come out negative where done exceeds pieces. Distribution never caps done, for
// example, and MoveExcessDone relies on such negatives.
void DeriveToDo(RecordAccess &r)
{
    for (WorkArea area : kWorkAreas) {
        const AreaFieldNames &f = AreaFields(area);
        r.setInt(f.toDo, qint64(r.intValue(f.pieces)) - r.intValue(f.done));
    }
}

// In a combined pair, done pieces beyond one side's pieces belong to the
// other side.
void MoveExcessDone(RecordAccess &r, const AreaPair &pair)
{
    const AreaFieldNames &a = AreaFields(pair.first);
    const AreaFieldNames &b = AreaFields(pair.second);
    const qint64 toDoA = r.intValue(a.toDo);
    if (toDoA < 0) {
        r.setInt(a.done, r.intValue(a.done) + toDoA);
        r.setInt(b.done, r.intValue(b.done) - toDoA);
        r.setInt(b.toDo, r.intValue(b.toDo) + toDoA);
        r.setInt(a.toDo, 0);
        return;
    }
    const qint64 toDoB = r.intValue(b.toDo);
    if (toDoB < 0) {
        r.setInt(b.done, r.intValue(b.done) + toDoB);
        r.setInt(a.done, r.intValue(a.done) - toDoB);
        r.setInt(a.toDo, r.intValue(a.toDo) + toDoB);
        r.setInt(b.toDo, 0);
    }
}

// Adds in double precision and keeps the result in single precision, as
// the stored totals are.
float AddSingle(float acc, double terms)
{
    // Rounds to float after each addition. In the separate-pair branch below, both parts are added
    // in double and rounded only once.
    return float(double(acc) + terms);
}

void DeriveHoursTotals(RecordAccess &r, const JobRuleContext &ctx)
{
    // Hours are taken from the combined area for combined pairs and from both parts otherwise, so
    // no pair is counted twice.
    float est = 0.0f;
    float act = 0.0f;
    for (const AreaPair &pair : {kLinePair, kWeldedPair}) {
        if (PairCombined(ctx, pair)) {
            const AreaFieldNames &c = AreaFields(pair.combined);
            est = AddSingle(est, r.floatValue(c.fab));
            act = AddSingle(act, r.floatValue(c.fabHours));
        } else {
            const AreaFieldNames &a = AreaFields(pair.first);
            const AreaFieldNames &b = AreaFields(pair.second);
            est = float(double(est) + r.floatValue(a.fab) + r.floatValue(b.fab));
            act = float(double(act) + r.floatValue(a.fabHours) + r.floatValue(b.fabHours));
        }
    }
    for (WorkArea area : {WorkArea::Outlets, WorkArea::Hanger}) {
        const AreaFieldNames &f = AreaFields(area);
        est = AddSingle(est, r.floatValue(f.fab));
        act = AddSingle(act, r.floatValue(f.fabHours));
    }

    // FabEfficiency is estimated hours divided by the job's FabHours, and stays 0 when either of
    // them is not positive. BadFabHoursSum flags a difference of more than 0.001 between FabHours
    // and the summed actual area hours.
    const double fabHours = r.floatValue(kFabHours);
    r.setFloat(kFabEfficiency, 0.0);
    if (fabHours > 0 && est > 0)
        r.setFloat(kFabEfficiency, double(est) / fabHours);
    r.setBool(kBadFabHoursSum, std::fabs(fabHours - double(act)) > 0.001);

    static constexpr WorkArea leftOrder[] = {WorkArea::Line,           WorkArea::LineCombined,
                                             WorkArea::Nipple,         WorkArea::Welded,
                                             WorkArea::WeldedCombined, WorkArea::NonWelded,
                                             WorkArea::Hanger,         WorkArea::Outlets};
    for (WorkArea area : leftOrder) {
        const AreaFieldNames &f = AreaFields(area);
        const int pieces = r.intValue(f.pieces);
        if (double(pieces) <= 0.01)
            r.setFloat(f.fabLeft, 0.0);
        else
            r.setFloat(f.fabLeft, r.floatValue(f.fab) * r.intValue(f.toDo) / double(pieces));
    }
}

void DeriveWeekKey(RecordAccess &r, const QString &dateField, const QString &weekField, int weekKeyDay)
{
    // A null date and a NoDate value both clear the week key.
    const double date = r.isNull(dateField) ? NoDate : r.dateValue(dateField);
    if (date == NoDate)
        r.setNull(weekField);
    else
        r.setDate(weekField, JobWeekKey(date, weekKeyDay));
}

void DeriveWeekKeys(RecordAccess &r, const JobRuleContext &ctx)
{
    DeriveWeekKey(r, kPlannedDlvDate, kPlannedDlvWeek, ctx.WeekKeyDay);
    DeriveWeekKey(r, kToBeShipped, kToBeShippedWeek, ctx.WeekKeyDay);
}

// A missing warehouse code or PLC number must never stop the save.
void FillWarehouseAndPlc(RecordAccess &r, const JobRuleContext &ctx)
{
    // Exceptions are swallowed, so a failure here leaves the field as it was and the save
    // continues.
    try {
        if (r.hasField(kWarehouse) && r.trimmedText(kWarehouse).isEmpty())
            r.setText(kWarehouse, ctx.CurrentWarehouse);
    } catch (...) {
    }
    // A PLC number is assigned only on SQL Server when a provider is set, and only to a record
    // whose PLC number field is present and 0.
    if (!ctx.IsSqlServer || !ctx.NextPlcNumber)
        return;
    try {
        if (!r.hasField(kPlcNumber) || r.intValue(kPlcNumber) != 0)
            return;
        const std::optional<int> next = ctx.NextPlcNumber();
        if (!next)
            return;
        int n = *next;
        if (ctx.PlcNumberInUse) {
            // Steps past numbers already in use, stopping at the largest int.
            while (n < std::numeric_limits<int>::max() && ctx.PlcNumberInUse(n))
                ++n;
        }
        r.setInt(kPlcNumber, n);
    } catch (...) {
    }
}

void RescaleArea(RecordAccess &r, const JobRuleContext &ctx, WorkArea area, double factor,
                 bool actualHours)
{
    auto scale = [&](const QString &field) { r.setFloat(field, r.floatValue(field) * factor); };
    const AreaFieldNames &f = AreaFields(area);
    // For Line or Welded, the combined area is scaled too. In a combined pair, the second part is
    // also scaled and takes the new crew size.
    if (area == WorkArea::Line || area == WorkArea::Welded) {
        const AreaPair &pair = area == WorkArea::Line ? kLinePair : kWeldedPair;
        const bool combined = PairCombined(ctx, pair);
        const AreaFieldNames &b = AreaFields(pair.second);
        const AreaFieldNames &c = AreaFields(pair.combined);
        scale(f.fab);
        scale(c.fab);
        if (combined) {
            scale(b.fab);
            r.setInt(b.men, ctx.crew.MenNewValue);
        }
        if (actualHours) {
            scale(f.fabHours);
            scale(c.fabHours);
            if (combined)
                scale(b.fabHours);
        }
        return;
    }
    scale(f.fab);
    if (actualHours)
        scale(f.fabHours);
}

std::optional<WorkArea> RescaleFirstFlagged(RecordAccess &r, JobRuleContext &ctx, bool actualHours)
{
    std::optional<WorkArea> taken;
    // Takes the first flagged area in kCrewAreas order, so each call handles at most one area.
    for (WorkArea area : kCrewAreas) {
        if (ctx.crew.changed(area)) {
            taken = area;
            break;
        }
    }
    if (!taken)
        return taken;
    const int oldMen = ctx.crew.MenOldValue;
    const int newMen = ctx.crew.MenNewValue;
    // A zero or unchanged crew skips the scaling, but the flag is still cleared below.
    if (oldMen != 0 && newMen != 0 && oldMen != newMen)
        RescaleArea(r, ctx, *taken, double(oldMen) / double(newMen), actualHours);
    ctx.crew.changed(*taken) = false;
    return taken;
}

void AppendAreaFields(QStringList &list, bool hours, bool men, const JobRuleContext *ctx)
{
    for (WorkArea area : kWorkAreas) {
        const AreaFieldNames &f = AreaFields(area);
        list << f.fab << f.fabCnt << f.pieces << f.done << f.toDo;
        if (hours)
            list << f.fabHours << f.fabLeft;
    }
    if (!men)
        return;
    for (const AreaPair &pair : {kLinePair, kWeldedPair}) {
        // A null context asks for the superset: the men fields of both pairs and of Outlets and
        // Hanger. With a context, only the men fields of combined pairs are added.
        if (!ctx || PairCombined(*ctx, pair))
            list << AreaFields(pair.first).men << AreaFields(pair.second).men;
    }
    if (!ctx) {
        list << AreaFields(WorkArea::Outlets).men << AreaFields(WorkArea::Hanger).men;
    }
}

}   // namespace

bool &CrewChangeFlags::changed(WorkArea area)
{
    // Line and LineCombined share one flag, as do Welded and WeldedCombined.
    switch (area) {
    case WorkArea::Line:
    case WorkArea::LineCombined: return MenChangedLine;
    case WorkArea::Nipple: return MenChangedNipple;
    case WorkArea::Welded:
    case WorkArea::WeldedCombined: return MenChangedWelded;
    case WorkArea::NonWelded: return MenChangedNonWelded;
    case WorkArea::Outlets: return MenChangedOutlets;
    case WorkArea::Hanger: return MenChangedHanger;
    }
    // Reached only for a value outside the enumerators listed above.
    return MenChangedLine;
}

bool CrewChangeFlags::changed(WorkArea area) const
{
    // Reuses the non-const overload and returns the flag's value.
    return const_cast<CrewChangeFlags *>(this)->changed(area);
}

bool CrewChangeFlags::any() const
{
    return MenChangedLine || MenChangedNipple || MenChangedWelded || MenChangedNonWelded
           || MenChangedOutlets || MenChangedHanger;
}

void CrewChangeFlags::request(WorkArea area, int oldMen, int newMen)
{
    // Sets the area's flag. Only one old/new pair is stored, so MenOldValue and MenNewValue always
    // hold the latest request's counts.
    changed(area) = true;
    MenOldValue = oldMen;
    MenNewValue = newMen;
}

void ReadProgramSettings(JobRuleContext &ctx)
{
    // Copies the program-wide settings into the context, so the rules read them from there.
    ctx.IsSqlServer = IsSqlServer;
    ctx.CurrentWarehouse = CurrentWarehouse;
    ctx.NoneWarehouseMode = NoneWarehouseMode;
    ctx.WeekKeyDay = WeekKeyDay;
    ctx.LinesNipplesCombined = LinesNipplesCombined;
    ctx.WeldMainsCombined = WeldMainsCombined;
}

double JobWeekKey(double dateSerial, int weekKeyDay)
{
    return NextShipWeekdaySerial(dateSerial, weekKeyDay);
}

const QStringList &JobRuleFieldNames()
{
    // Built with a null context, so it lists every field any mode can require, and the warehouse
    // and PLC fields besides. JobRecord::ForJobRules builds its layout from this list.
    static const QStringList names = [] {
        QStringList l{kLastModifiedByLister, kLastUpdated, kPostedInTarnwick, kBadCk,
                      kBadFabHoursSum, kFabHours, kFabEfficiency};
        AppendAreaFields(l, true, true, nullptr);
        l << kPlannedDlvDate << kPlannedDlvWeek << kToBeShipped << kToBeShippedWeek << kWarehouse
          << kPlcNumber;
        return l;
    }();
    return names;
}

namespace {

int ModeIndex(const JobRuleContext &ctx)
{
    // One bit per setting, giving 0 to 15. For example, BulkUpdate with WeldMainsCombined gives 1
    // | 8 = 9.
    return (ctx.BulkUpdate ? 1 : 0) | (ctx.NoneWarehouseMode ? 2 : 0)
           | (ctx.LinesNipplesCombined ? 4 : 0) | (ctx.WeldMainsCombined ? 8 : 0);
}

JobRuleContext ModeContext(int mode)
{
    // The inverse of ModeIndex. Every other context field keeps its default, so builders may read
    // only these four settings.
    JobRuleContext ctx;
    ctx.BulkUpdate = mode & 1;
    ctx.NoneWarehouseMode = mode & 2;
    ctx.LinesNipplesCombined = mode & 4;
    ctx.WeldMainsCombined = mode & 8;
    return ctx;
}

QStringList BuildRequiredJobRuleFields(const JobRuleContext &ctx)
{
    QStringList l;
    // Bulk updates skip the timestamps, and None-warehouse mode skips every quantity field.
    // Warehouse and PlcNumber are never required, because FillWarehouseAndPlc checks for them
    // itself.
    l << kPostedInTarnwick;
    if (!ctx.BulkUpdate)
        l << kLastModifiedByLister << kLastUpdated;
    if (!ctx.NoneWarehouseMode) {
        l << kBadCk << kBadFabHoursSum << kFabHours << kFabEfficiency;
        AppendAreaFields(l, true, true, &ctx);
    }
    l << kPlannedDlvDate << kPlannedDlvWeek << kToBeShipped << kToBeShippedWeek;
    return l;
}

QStringList BuildRequiredDistributionFields(const JobRuleContext &ctx)
{
    QStringList l{kLastModifiedByLister, kLastUpdated};
    AppendAreaFields(l, false, true, &ctx);
    l << kPlannedDlvDate << kPlannedDlvWeek << kToBeShipped << kToBeShippedWeek;
    return l;
}

// One list per mode, built once: the rules check them at every save.
template <QStringList (*Build)(const JobRuleContext &)>
const QStringList &CachedFields(const JobRuleContext &ctx)
{
    // Each Build instantiation has its own static array, filled on first use. The returned
    // reference stays valid for the program's lifetime.
    static const std::array<QStringList, 16> lists = [] {
        std::array<QStringList, 16> all;
        for (int mode = 0; mode < 16; ++mode)
            all[size_t(mode)] = Build(ModeContext(mode));
        return all;
    }();
    return lists[size_t(ModeIndex(ctx))];
}

}   // namespace

const QStringList &RequiredJobRuleFields(const JobRuleContext &ctx)
{
    return CachedFields<BuildRequiredJobRuleFields>(ctx);
}

const QStringList &RequiredDistributionFields(const JobRuleContext &ctx)
{
    return CachedFields<BuildRequiredDistributionFields>(ctx);
}

std::optional<WorkArea> RescaleHoursForMen(RecordAccess &record, JobRuleContext &ctx)
{
    return RescaleFirstFlagged(record, ctx, true);
}

std::optional<WorkArea> DistributionRescaleHoursForMen(RecordAccess &record, JobRuleContext &ctx)
{
    return RescaleFirstFlagged(record, ctx, false);
}

JobRuleOutcome DeriveJobRecordFields(RecordAccess &r, JobRuleContext &ctx)
{
    JobRuleOutcome out;
    // ran stays false when the rules are skipped.
    if (ctx.SkipRecordRules)
        return out;
    out.ran = true;
    // Checked first, so that a record without a field is refused whole
    // instead of half derived.
    out.missingField = FirstMissing(r, RequiredJobRuleFields(ctx));
    if (!out.ok())
        return out;

    // Set only once the record is known to be complete, and cleared by the destructor whenever
    // this function returns.
    RunningFlag running(ctx);
    if (!ctx.BulkUpdate) {
        r.setBool(kLastModifiedByLister, false);
        r.setDate(kLastUpdated, NowSerial(ctx));
    }
    r.setBool(kPostedInTarnwick, true);

    // The warehouse "None" keeps its quantities as entered.
    if (!ctx.NoneWarehouseMode) {
        // Read before the derivations below overwrite BadFabHoursSum.
        out.hideErrorLegend = r.trimmedText(kBadCk).contains(QLatin1Char('1'))
                              || r.boolValue(kBadFabHoursSum);
        // Order matters: the pairs settle the done counts, DeriveToDo reads those counts,
        // MoveExcessDone needs the to-do values, and DeriveHoursTotals uses the final to-do values
        // for fabLeft.
        DerivePair(r, ctx, kLinePair, RuleSet::Main);
        DerivePair(r, ctx, kWeldedPair, RuleSet::Main);
        for (WorkArea area : {WorkArea::Hanger, WorkArea::Outlets}) {
            const AreaFieldNames &f = AreaFields(area);
            CapInt(r, f.done, r.intValue(f.pieces));
        }
        DeriveToDo(r);
        for (const AreaPair &pair : {kLinePair, kWeldedPair}) {
            if (PairCombined(ctx, pair))
                MoveExcessDone(r, pair);
        }
        DeriveHoursTotals(r, ctx);
    }

    DeriveWeekKeys(r, ctx);
    FillWarehouseAndPlc(r, ctx);
    // Reached only on a full run; the early returns leave InternalEdit as it was.
    ctx.InternalEdit = false;
    return out;
}

JobRuleOutcome DeriveDistributionFields(RecordAccess &r, JobRuleContext &ctx)
{
    // Unlike the main rules, this runs whatever SkipRecordRules or BulkUpdate hold, sets no
    // running flag, and always stamps LastUpdated.
    JobRuleOutcome out;
    out.ran = true;
    out.missingField = FirstMissing(r, RequiredDistributionFields(ctx));
    if (!out.ok())
        return out;

    r.setDate(kLastUpdated, NowSerial(ctx));
    r.setBool(kLastModifiedByLister, false);
    DerivePair(r, ctx, kLinePair, RuleSet::Distribution);
    DerivePair(r, ctx, kWeldedPair, RuleSet::Distribution);
    DeriveWeekKeys(r, ctx);
    // To-do counts are derived after the pairs, so they reflect the derived done counts. No done
    // count is capped, so to-do counts may come out negative.
    DeriveToDo(r);
    return out;
}

void ResetDoneCounts(RecordAccess &record)
{
    // Only the done counts are zeroed, and to-do counts keep their values until they are next
    // derived.
    for (WorkArea area : kWorkAreas)
        record.setInt(AreaFields(area).done, 0);
}
