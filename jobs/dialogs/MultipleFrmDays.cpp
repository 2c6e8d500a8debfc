/*
 * Holds the arithmetic behind the multi-day dialog's day commands, working through RecordAccess
 * records only. The field lists fix which quantities each step touches for the two combine modes.
 * The two fillers update a new day and the carried Marked values together. DivideDayEvenly takes
 * the whole-job record over a part count. MoveDayCapacity moves hours that exceed a threshold and
 * derives operations from a ratio. The number-box rule clamps what the add panel's two boxes keep.
 */
#include "jobs/dialogs/MultipleFrmDays.h"

#include "common/Rounding.h"
#include "common/TextParsers.h"
#include "jobs/rules/RecordAccess.h"
#include "jobs/rules/WorkAreas.h"

#include <cmath>

namespace {

const QString kWeight = QStringLiteral("Weight");

// Non-finite quotients become 0 rather than reaching the integer cast; finite ones round half to
// even, so 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
qint64 RoundedQuotient(double value)
{
    if (!std::isfinite(value))
        return 0;
    return qint64(RoundHalfEven((long double)value));
}

// One area's operations, pieces, to-do and done, as the division and the
// write-back list them.
QStringList AreaCounts(WorkArea area)
{
    const AreaFieldNames &f = AreaFields(area);
    return {f.fabCnt, f.pieces, f.toDo, f.done};
}

// With lines and nipples combined, the Line slot in the lists is the combined area's fields.
WorkArea LineArea(const DayCommandModes &m)
{
    return m.LinesNipplesCombined ? WorkArea::LineCombined : WorkArea::Line;
}

WorkArea WeldedArea(const DayCommandModes &m)
{
    return m.WeldMainsCombined ? WorkArea::WeldedCombined : WorkArea::Welded;
}

// The six hours fields, one per slot, in the order nipple, line, non-welded, welded, outlets,
// hanger.
QStringList HoursInOrder(const DayCommandModes &m)
{
    return {AreaFields(WorkArea::Nipple).fab,    AreaFields(LineArea(m)).fab,         AreaFields(WorkArea::NonWelded).fab,
            AreaFields(WeldedArea(m)).fab,       AreaFields(WorkArea::Outlets).fab,   AreaFields(WorkArea::Hanger).fab};
}

float HoursOf(const RecordAccess &r, const QString &field)
{
    return float(r.floatValue(field));
}

} // namespace

const QStringList &MarkedPartFields()
{
    // Built once on first use: five quantities for each area in kWorkAreas, then Weight last.
    static const QStringList fields = [] {
        QStringList out;
        for (WorkArea a : kWorkAreas) {
            const AreaFieldNames &f = AreaFields(a);
            out << f.fabCnt << f.fab << f.pieces << f.toDo << f.done;
        }
        out << kWeight;
        return out;
    }();
    return fields;
}

QStringList EvenDivisionFields(const DayCommandModes &m)
{
    // Unlike the write-back list, outlets here also carry the three size counts, between pieces
    // and to-do.
    QStringList out;
    out << AreaCounts(WorkArea::Nipple) << AreaCounts(LineArea(m)) << AreaCounts(WorkArea::NonWelded)
        << AreaCounts(WeldedArea(m));
    const AreaFieldNames &o = AreaFields(WorkArea::Outlets);
    out << o.fabCnt << o.pieces << QStringLiteral("OutletsPiecesS") << QStringLiteral("OutletsPiecesM")
        << QStringLiteral("OutletsPiecesL") << o.toDo << o.done;
    out << AreaCounts(WorkArea::Hanger) << HoursInOrder(m) << kWeight;
    return out;
}

QStringList MarkedWriteBackFields(const DayCommandModes &m)
{
    QStringList out;
    out << AreaCounts(WorkArea::Nipple) << AreaCounts(LineArea(m)) << AreaCounts(WorkArea::NonWelded)
        << AreaCounts(WeldedArea(m)) << AreaCounts(WorkArea::Outlets) << AreaCounts(WorkArea::Hanger)
        << HoursInOrder(m) << kWeight;
    return out;
}

QStringList BuildDistributionFieldList()
{
    // The crew sizes ("Men…") are listed here, but the keep-values adding skips them by name.
    return QStringList{
        QStringLiteral("FabCntLine"),        QStringLiteral("FabCntLineCombined"), QStringLiteral("FabLine"),
        QStringLiteral("FabLineCombined"),   QStringLiteral("LinePieces"),         QStringLiteral("LineDone"),
        QStringLiteral("LineToDo"),          QStringLiteral("LineCombinedPieces"), QStringLiteral("LineCombinedDone"),
        QStringLiteral("LineCombinedToDo"),  QStringLiteral("MenLine"),            QStringLiteral("FabCntNipple"),
        QStringLiteral("FabNipple"),         QStringLiteral("NipplePieces"),       QStringLiteral("NippleDone"),
        QStringLiteral("NippleToDo"),        QStringLiteral("MenNipple"),          QStringLiteral("FabCntWelded"),
        QStringLiteral("FabCntWeldedCombined"), QStringLiteral("FabWelded"),       QStringLiteral("FabWeldedCombined"),
        QStringLiteral("WeldedPieces"),      QStringLiteral("WeldedDone"),         QStringLiteral("WeldedToDo"),
        QStringLiteral("WeldedCombinedPieces"), QStringLiteral("WeldedCombinedDone"),
        QStringLiteral("WeldedCombinedToDo"), QStringLiteral("MenWelded"),         QStringLiteral("FabCntNonWelded"),
        QStringLiteral("FabNonWelded"),      QStringLiteral("NonWeldedPieces"),    QStringLiteral("NonWeldedDone"),
        QStringLiteral("NonWeldedToDo"),     QStringLiteral("MenNonWelded"),       QStringLiteral("FabCntOutlets"),
        QStringLiteral("FabOutlets"),        QStringLiteral("OutletsPieces"),      QStringLiteral("OutletsDone"),
        QStringLiteral("OutletsToDo"),       QStringLiteral("MenOutlets"),         QStringLiteral("FabCntHanger"),
        QStringLiteral("FabHanger"),         QStringLiteral("HangerPieces"),       QStringLiteral("HangerDone"),
        QStringLiteral("HangerToDo"),        QStringLiteral("MenHanger"),          kWeight};
}

bool IsHoursField(const QString &field)
{
    // "FabLine" is hours; "FabCntLine", "MenLine" and "Weight" are not, so they are added and
    // divided as integers.
    return field.startsWith(QLatin1String("Fab"), Qt::CaseInsensitive)
           && !field.startsWith(QLatin1String("FabCnt"), Qt::CaseInsensitive);
}

void DivideDayEvenly(const RecordAccess &whole, int parts, RecordAccess &day, RecordAccess &marked,
                     const DayCommandModes &modes)
{
    // No parts means nothing to divide, and dividing by 0 is never reached.
    if (parts < 1)
        return;
    for (const QString &f : EvenDivisionFields(modes)) {
        if (IsHoursField(f))
            day.setFloat(f, double(HoursOf(whole, f) / float(parts)));
        else
            day.setInt(f, RoundedQuotient(double(whole.intValue(f)) / parts));
    }
    // The Marked part absorbs the rounding: it keeps what the day did not get.
    for (const QString &f : MarkedPartFields()) {
        if (IsHoursField(f))
            marked.setFloat(f, double(HoursOf(marked, f) - HoursOf(day, f)));
        else
            marked.setInt(f, qint64(marked.intValue(f)) - day.intValue(f));
    }
}

bool MoveDayCapacity(const RecordAccess &whole, float maxHrs, RecordAccess &day, RecordAccess &marked,
                     const DayCommandModes &modes)
{
    struct Taken {
        WorkArea area;
        bool taken;
        bool crewThreshold;   // Line compares with crew x maxHrs
        WorkArea crewOf;
    };
    // Each mode switches between the separate areas and their combined area; Outlets and Hanger
    // are always taken.
    const bool l = modes.LinesNipplesCombined;
    const bool w = modes.WeldMainsCombined;
    const Taken areas[] = {
        {WorkArea::Line, !l, true, WorkArea::Line},
        {WorkArea::Nipple, !l, false, WorkArea::Nipple},
        {WorkArea::LineCombined, l, false, WorkArea::Line},
        {WorkArea::Welded, !w, false, WorkArea::Welded},
        {WorkArea::NonWelded, !w, false, WorkArea::NonWelded},
        {WorkArea::WeldedCombined, w, false, WorkArea::Welded},
        {WorkArea::Outlets, true, false, WorkArea::Outlets},
        {WorkArea::Hanger, true, false, WorkArea::Hanger},
    };
    bool moved = false;
    for (const Taken &t : areas) {
        if (!t.taken)
            continue;
        const AreaFieldNames &f = AreaFields(t.area);
        // The crew comes from the whole-job record's crew field, and combined areas use the crew
        // of Line or Welded.
        const float crew = float(whole.intValue(AreaFields(t.crewOf).men));
        const float cap = crew * maxHrs;
        const float threshold = t.crewThreshold ? cap : maxHrs;
        const float h = HoursOf(marked, f.fab);
        if (!(h > threshold))
            continue;
        // At most one cap moves, and when less than two caps remain, only the excess over one cap
        // moves. With crew 2 and 8 hours, cap is 16: 40 hours move 16 and keep 24, and 20 Line
        // hours move 4 and keep 16. A non-Line area with 10 hours passes its threshold of 8, but
        // 10 - 16 is below 0, so 0 moves.
        float x = cap;
        if (h - cap < cap)
            x = h - cap;
        if (x < 0)
            x = 0;
        day.setFloat(f.fab, double(x));
        marked.setFloat(f.fab, double(h - x));
        // A whole-job record without hours gives no ratio: the day gets no operations.
        const float wholeHours = HoursOf(whole, f.fab);
        // Operations follow the hours share. With 100 operations over 80 whole hours, moving 16
        // hours gives ratio 0.2 and 20 operations, taken off the Marked count.
        const float ratio = wholeHours != 0.0f ? x / wholeHours : 0.0f;
        const qint64 ops = RoundedQuotient(double(float(whole.intValue(f.fabCnt)) * ratio));
        day.setInt(f.fabCnt, ops);
        marked.setInt(f.fabCnt, qint64(marked.intValue(f.fabCnt)) - ops);
        // An area that passed its threshold counts as moved even when x was clamped to 0.
        moved = true;
    }
    return moved;
}

QString DayEntryInRange(const QString &text)
{
    // With 1 to 50 the text comes back as typed: "0" and "51" give "1", and "7" stays "7".
    const int value = ParseIntText(text);
    if (value < 1 || value > 50)
        return QStringLiteral("1");
    return text;
}
