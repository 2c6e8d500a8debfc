/*
 * Carries one typed quantity edit through a split family and divides a job's quantities into a
 * done share and a remaining share. The two Propagate functions take the single-precision
 * difference from the old value and move its opposite into the Marked part, or into the whole-job
 * record or a SplitLevel -1 row. They keep done plus to-do level through the partner count and,
 * with Keep ratio, scale the other two of operations, hours and pieces. ComputeDoneFractions feeds
 * WriteSplitShare, which scales each area through ScaleArea and SharePair.
 */
#include "jobs/rules/QuantityEdits.h"

#include "common/Rounding.h"

#include <QHash>

#include <algorithm>
#include <cmath>

const QString kDoneAbovePiecesText = QStringLiteral("Done value can not be greater than number of pieces remaining.");
const QString kDoneBelowZeroText = QStringLiteral("Done value can not be less than zero.");
const QString kToDoAbovePiecesText = QStringLiteral("To Do value can not be greater than number of pieces remaining.");
const QString kToDoBelowZeroText = QStringLiteral("To Do value can not be less than zero.");

namespace {

const QString kSplitLevel = QStringLiteral("SplitLevel");
const QString kMarked = QStringLiteral("Marked");
const QString kWeight = QStringLiteral("Weight");

// Field name (lower case) -> its area, for the 24 names that have companions.
const QHash<QString, WorkArea> &CompanionAreas()
{
    // Built once, on the first call. Names are keyed in lower case so lookups ignore case.
    static const QHash<QString, WorkArea> map = [] {
        QHash<QString, WorkArea> m;
        for (WorkArea area : kWorkAreas) {
            const AreaFieldNames &f = AreaFields(area);
            for (const QString &n : {f.fabCnt, f.fab, f.pieces})
                m.insert(n.toLower(), area);
        }
        return m;
    }();
    return map;
}

// The partner count of a done (kind 0) or to-do (kind 1) field.
QString PartnerOf(const QString &field, int kind)
{
    // Any other kind gets an empty name, so AddTo then writes nothing.
    if (kind == 0)
        return AreaToDoField(field);
    if (kind == 1)
        return AreaDoneField(field);
    return QString();
}

void AddTo(RecordAccess &r, const QString &field, float amount)
{
    // The sum is read in single precision, and SetQuantity rounds it when the field holds
    // integers.
    if (!field.isEmpty() && r.hasField(field))
        SetQuantity(r, field, double(QuantityOf(r, field) + amount));
}

float ZeroWhenTiny(float v)
{
    // 0.011 and -0.005 become 0; 0.012 is kept.
    return std::fabs(v) < kRatioZeroLimit ? 0.0f : v;
}

}   // namespace

RatioCompanions GetRatioCompanionFields(const QString &fieldName)
{
    const auto it = CompanionAreas().constFind(fieldName.toLower());
    // A field that is not operations, hours or pieces gets empty companions, which the ratio steps
    // treat as nothing to scale.
    if (it == CompanionAreas().constEnd())
        return {};
    const AreaFieldNames &f = AreaFields(*it);
    const QString lower = fieldName.toLower();
    if (lower == f.fabCnt.toLower())
        return {f.fab, f.pieces};
    if (lower == f.fab.toLower())
        return {f.fabCnt, f.pieces};
    return {f.fabCnt, f.fab};
}

QString CanonicalQuantityField(const QString &fieldName)
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> m;
        for (WorkArea area : kWorkAreas) {
            const AreaFieldNames &f = AreaFields(area);
            // Names an area lacks are empty and skipped, so an empty key never maps to anything.
            for (const QString &n : {f.fab, f.fabCnt, f.fabHours, f.pieces, f.done, f.toDo, f.men})
                if (!n.isEmpty())
                    m.insert(n.toLower(), n);
        }
        m.insert(kWeight.toLower(), kWeight);
        return m;
    }();
    return names.value(fieldName.toLower(), fieldName);
}

CountEntryVerdict CheckCountEntry(int kind, int entered, int pieces)
{
    CountEntryVerdict v;
    // The pieces test runs before the sign test: with pieces -1, an entry of -2 gets the
    // below-zero text and 0 gets the above-pieces text. An entry equal to the pieces passes. Any
    // kind other than 1 gets the done texts.
    if (pieces < entered) {
        v.refused = true;
        v.text = kind == 1 ? kToDoAbovePiecesText : kDoneAbovePiecesText;
    } else if (entered < 0) {
        v.refused = true;
        v.text = kind == 1 ? kToDoBelowZeroText : kDoneBelowZeroText;
    }
    return v;
}

bool IsIntegerQuantityField(const QString &fieldName)
{
    const QString n = fieldName.toLower();
    // Order matters here: FabCnt names also start with fab, so they must be caught before fab is
    // read as hours. FabCntLine counts as integer, FabLine does not, and OutletsPiecesS does.
    if (n.startsWith(QLatin1String("fabcnt")) || n.startsWith(QLatin1String("men")) || n == QLatin1String("weight"))
        return true;
    if (n.startsWith(QLatin1String("fab")))
        return false;   // hours
    return n.contains(QLatin1String("pieces")) || n.endsWith(QLatin1String("done")) || n.endsWith(QLatin1String("todo"));
}

void SetQuantity(RecordAccess &record, const QString &fieldName, double value)
{
    if (IsIntegerQuantityField(fieldName))
        record.setRoundedInt(fieldName, value);
    else
        record.setFloat(fieldName, value);
}

float QuantityOf(const RecordAccess &record, const QString &fieldName)
{
    return float(record.floatValue(fieldName));
}

float EditDiff(double newValue, double oldValue)
{
    // Both values are narrowed first, so the difference matches what QuantityOf reads for each.
    return float(newValue) - float(oldValue);
}

QuantityEditOutcome PropagateQuantityEdit(RecordAccess &edited, RecordAccess *marked, RecordAccess *whole,
                                          const QuantityEditInput &in)
{
    QuantityEditOutcome out;
    const QString &field = in.EditFieldName;
    // A field that is not a quantity, or that the edited record lacks, leaves every record
    // unchanged and the outcome zeroed.
    if (field.isEmpty() || !IsQuantityField(field) || !edited.hasField(field))
        return out;
    const int kind = QuantityFieldKind(field);
    const QString partner = PartnerOf(field, kind);
    const float newValue = QuantityOf(edited, field);
    const float diff = EditDiff(newValue, in.EditOldValue);
    out.diff = diff;
    const int level = edited.intValue(kSplitLevel);

    // Only a day part that is not Marked passes its edit on. The Marked part takes the opposite
    // change: done 3 to 5 (diff 2) takes 2 from its done and adds 2 to its to-do. With no loaded
    // Marked part, the whole-job record takes a done or to-do edit with the same sign.
    if (level != 0 && !edited.boolValue(kMarked)) {
        if (marked) {
            SetQuantity(*marked, field, double(QuantityOf(*marked, field) - diff));
            AddTo(*marked, partner, diff);
            out.markedAbsorbed = true;
        } else if (kind != 2 && whole) {
            SetQuantity(*whole, field, double(QuantityOf(*whole, field) + diff));
            AddTo(*whole, partner, -diff);
            out.wholeTookUp = true;
        }
    }
    // Keeps done plus to-do equal to pieces: done 3 to 5 on 10 pieces moves to-do from 7 to 5.
    if (kind != 2)
        AddTo(edited, partner, -diff);

    // An undivided row whose old value was 0 has no ratio to scale by, since the old value would
    // be the divisor.
    if (!in.KeepRatio || kind != 2 || (in.EditOldValue == 0.0f && level == 0))
        return out;
    const RatioCompanions comp = GetRatioCompanionFields(field);
    if (comp.empty())
        return out;
    const float c1old = QuantityOf(edited, comp.first);
    const float c2old = QuantityOf(edited, comp.second);
    float c1new = c1old, c2new = c2old;
    // A day part scales by the share of the whole job that the edit moved. Whole operations 20
    // with diff 2 gives ratio 0.1, so whole hours of 50 add 5 to this row's hours. Without a whole
    // record, the companions are written back unchanged.
    if (level != 0) {
        float ratio = 0.0f;
        const float wholeValue = whole ? QuantityOf(*whole, field) : 0.0f;
        if (wholeValue != 0.0f)
            ratio = diff / wholeValue;
        if (whole) {
            c1new = QuantityOf(*whole, comp.first) * ratio + c1old;
            c2new = QuantityOf(*whole, comp.second) * ratio + c2old;
        }
    } else {
        // Operations going from 4 to 6 turn hours of 10 into 15 and pieces of 8 into 12.
        const float ratio = newValue / in.EditOldValue;
        c1new = c1old * ratio;
        c2new = c2old * ratio;
    }
    c1new = ZeroWhenTiny(c1new);
    c2new = ZeroWhenTiny(c2new);
    SetQuantity(edited, comp.first, double(c1new));
    SetQuantity(edited, comp.second, double(c2new));
    out.ratioApplied = true;
    // The Marked part gives back what the companions gained, so the family's totals stay the same.
    if (out.markedAbsorbed && marked) {
        SetQuantity(*marked, comp.first, double(QuantityOf(*marked, comp.first) - c1new + c1old));
        SetQuantity(*marked, comp.second, double(QuantityOf(*marked, comp.second) - c2new + c2old));
    }
    return out;
}

DistributionEditOutcome PropagateDistributionEdit(const std::vector<RecordAccess *> &family, int editedIndex,
                                                  const QuantityEditInput &in)
{
    DistributionEditOutcome out;
    if (editedIndex < 0 || editedIndex >= int(family.size()) || !family[size_t(editedIndex)])
        return out;
    RecordAccess &edited = *family[size_t(editedIndex)];
    const QString &field = in.EditFieldName;
    if (field.isEmpty() || !IsQuantityField(field) || !edited.hasField(field))
        return out;
    // Records each written index once, in the order it was first written.
    auto wrote = [&out](int i) {
        if (std::find(out.written.begin(), out.written.end(), i) == out.written.end())
            out.written.push_back(i);
    };
    const int kind = QuantityFieldKind(field);
    const QString partner = PartnerOf(field, kind);
    const float diff = EditDiff(QuantityOf(edited, field), in.EditOldValue);
    out.diff = diff;

    int markedIndex = -1;
    if (!edited.boolValue(kMarked)) {
        for (int i = 0; i < int(family.size()); ++i) {
            if (i != editedIndex && family[size_t(i)] && family[size_t(i)]->boolValue(kMarked)) {
                markedIndex = i;
                break;
            }
        }
        if (markedIndex >= 0) {
            RecordAccess &m = *family[size_t(markedIndex)];
            // The first other Marked row takes the opposite change, as in PropagateQuantityEdit.
            double carried = double(QuantityOf(m, field) - diff);
            // A crew cannot go below nobody; counts may (the totals check tells).
            if (field.startsWith(QLatin1String("Men")) && carried < 0)
                carried = 0;
            SetQuantity(m, field, carried);
            AddTo(m, partner, diff);
            out.markedAbsorbed = true;
            wrote(markedIndex);
        } else if (kind != 2 && edited.intValue(kSplitLevel) >= 1) {
            for (int i = 0; i < int(family.size()); ++i) {
                RecordAccess *w = family[size_t(i)];
                if (i == editedIndex || !w || w->intValue(kSplitLevel) != -1)
                    continue;
                SetQuantity(*w, field, double(QuantityOf(*w, field) + diff));
                AddTo(*w, partner, -diff);
                out.markedAbsorbed = true;
                wrote(i);
                break;
            }
        }
    }
    if (kind != 2) {
        AddTo(edited, partner, -diff);
        wrote(editedIndex);
    }

    // There is no old-value-0 test here; the base is family[0]'s value. If that value is 0, the
    // function returns with the edit already carried over.
    if (!in.KeepRatio || kind != 2 || family.empty() || !family.front())
        return out;
    const RatioCompanions comp = GetRatioCompanionFields(field);
    if (comp.empty())
        return out;
    // The proportion of the whole job the edit moved.
    const RecordAccess &first = *family.front();
    const float wholeValue = QuantityOf(first, field);
    if (wholeValue == 0.0f)
        return out;
    const float ratio = diff / wholeValue;
    float r = ZeroWhenTiny(QuantityOf(first, comp.first) * ratio);
    float t = ZeroWhenTiny(QuantityOf(first, comp.second) * ratio);
    // When the whole-job record is the edited row, its companions are not changed. A sum inside
    // the zero limit is written as exactly 0: hours 5 with a share of -4.995 become 0.
    if (editedIndex != 0) {
        const float c1 = QuantityOf(edited, comp.first);
        const float c2 = QuantityOf(edited, comp.second);
        if (std::fabs(c1 + r) < kRatioZeroLimit)
            r = -c1;
        if (std::fabs(c2 + t) < kRatioZeroLimit)
            t = -c2;
        SetQuantity(edited, comp.first, double(c1 + r));
        SetQuantity(edited, comp.second, double(c2 + t));
        wrote(editedIndex);
    }
    // Only an actual Marked row gives the companions back.
    if (out.markedAbsorbed && markedIndex >= 0) {
        RecordAccess &m = *family[size_t(markedIndex)];
        SetQuantity(m, comp.first, double(QuantityOf(m, comp.first) - r));
        SetQuantity(m, comp.second, double(QuantityOf(m, comp.second) - t));
        wrote(markedIndex);
    }
    return out;
}

// --- shares of a split -----------------------------------------------------------------------

DoneFractions ComputeDoneFractions(const RecordAccess &row)
{
    DoneFractions f;
    for (WorkArea area : kWorkAreas) {
        const AreaFieldNames &n = AreaFields(area);
        const int pieces = row.intValue(n.pieces);
        float v = 0.0f;
        // An area with fewer than 1 piece counts as 0 done. 3 done of 4 gives 0.75, and 5 of 4 is
        // held at 1.
        if (pieces >= 1)
            v = float(row.floatValue(n.done) / double(pieces));
        // Done beyond the pieces would make the remaining counts negative.
        v = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f);
        f.fraction[size_t(area)] = v;
        f.MaxDoneFraction = std::max(f.MaxDoneFraction, v);
    }
    return f;
}

namespace {

double Factor(const DoneFractions &f, WorkArea area, SplitShare share)
{
    const double d = double(f.of(area));
    // The remaining share's factor 1 - d is used only for hours; counts go through SetShareCount.
    return share == SplitShare::Done ? d : 1.0 - d;
}

// A count's share: the done part's is rounded on its own; the remaining part
// takes the whole minus that, so that the two parts add up to the whole.
void SetShareCount(RecordAccess &t, const QString &name, qint64 whole, double doneFactor, SplitShare share)
{
    // With whole 5 and fraction 0.5, the done part is 2.5, which rounds to 2 (half to even), and
    // the remaining part is 5 - 2 = 3. doneFactor is the done fraction for both shares.
    const long double done = RoundHalfEven(static_cast<long double>(whole) * doneFactor);
    if (share == SplitShare::Done || !std::isfinite(done))
        t.setRoundedInt(name, double(whole) * doneFactor);
    else
        t.setRoundedInt(name, double(static_cast<long double>(whole) - done));
}

// Hours as reals by the share's factor; operations and pieces as counts.
void ScaleArea(RecordAccess &t, const RecordAccess &s, const DoneFractions &f, WorkArea area, SplitShare share)
{
    const AreaFieldNames &n = AreaFields(area);
    t.setFloat(n.fab, s.floatValue(n.fab) * Factor(f, area, share));
    const double d = double(f.of(area));
    // Counts get the done fraction d even for the remaining share, because SetShareCount forms
    // that count by subtraction.
    SetShareCount(t, n.fabCnt, s.intValue(n.fabCnt), d, share);
    SetShareCount(t, n.pieces, s.intValue(n.pieces), d, share);
}

void SharePair(RecordAccess &t, const RecordAccess &s, const AreaPair &pair, bool combined, const DoneFractions &f,
               SplitShare share)
{
    const AreaFieldNames &a = AreaFields(pair.first);
    const AreaFieldNames &b = AreaFields(pair.second);
    const AreaFieldNames &c = AreaFields(pair.combined);
    // In a combined pair only the combined area's fraction is used. Its share is read back after
    // rounding and copied to the first area, and the second area is cleared.
    if (combined) {
        ScaleArea(t, s, f, pair.combined, share);
        t.setFloat(a.fab, t.floatValue(c.fab));
        t.setInt(a.fabCnt, t.intValue(c.fabCnt));
        t.setInt(a.pieces, t.intValue(c.pieces));
        t.setFloat(b.fab, 0.0);
        t.setInt(b.fabCnt, 0);
        t.setInt(b.pieces, 0);
    } else {
        ScaleArea(t, s, f, pair.first, share);
        ScaleArea(t, s, f, pair.second, share);
        // The combined area is rebuilt as the sum of the parts as written, so it matches their
        // rounded counts. The counts are added in 64 bits.
        t.setFloat(c.fab, t.floatValue(a.fab) + t.floatValue(b.fab));
        t.setInt(c.fabCnt, qint64(t.intValue(a.fabCnt)) + t.intValue(b.fabCnt));
        t.setInt(c.pieces, qint64(t.intValue(a.pieces)) + t.intValue(b.pieces));
    }
}

}   // namespace

void WriteSplitShare(RecordAccess &target, const RecordAccess &snapshot, const DoneFractions &f, SplitShare share,
                     const SplitShareModes &modes)
{
    // Weight follows the most advanced area. Weight 10 with fractions 0.2 and 0.6 splits into 6
    // done and 4 remaining.
    SetShareCount(target, kWeight, snapshot.intValue(kWeight), double(f.MaxDoneFraction), share);
    SharePair(target, snapshot, kLinePair, modes.LinesNipplesCombined, f, share);
    SharePair(target, snapshot, kWeldedPair, modes.WeldMainsCombined, f, share);
    ScaleArea(target, snapshot, f, WorkArea::Outlets, share);
    const double outlets = double(f.of(WorkArea::Outlets));
    // Outlet sizes share the Outlets fraction. A size the target lacks is skipped.
    for (const char *size : {"OutletsPiecesS", "OutletsPiecesM", "OutletsPiecesL"}) {
        const QString name = QString::fromLatin1(size);
        if (target.hasField(name))
            SetShareCount(target, name, snapshot.intValue(name), outlets, share);
    }
    ScaleArea(target, snapshot, f, WorkArea::Hanger, share);
}

void SetAllCountsDone(RecordAccess &record)
{
    for (WorkArea area : kWorkAreas) {
        const AreaFieldNames &n = AreaFields(area);
        // Done copies pieces as they stand now; nothing is read from the old done or to-do counts.
        record.setInt(n.toDo, 0);
        record.setInt(n.done, record.intValue(n.pieces));
    }
}

void SetAllCountsToDo(RecordAccess &record)
{
    for (WorkArea area : kWorkAreas) {
        const AreaFieldNames &n = AreaFields(area);
        // The reverse of SetAllCountsDone: to-do takes the pieces and done is cleared.
        record.setInt(n.done, 0);
        record.setInt(n.toDo, record.intValue(n.pieces));
    }
}
