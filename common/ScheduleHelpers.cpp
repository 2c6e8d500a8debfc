/*
 * Answers display captions for fabrication field names and the week key of a date. Captions come
 * from a hash built once from the per-area table, except the two crew fields whose text follows
 * the combine flags. All captions are empty in the warehouse mode None. A week key turns a
 * date-like QVariant into a day serial and moves its whole day forward to the week-key weekday.
 */
#include "common/ScheduleHelpers.h"

#include "common/ProgramGlobals.h"
#include "platform/DateSerial.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <cmath>

// Read on every FabFieldCaption call, so a change shows in the next caption asked for.
bool LinesNipplesCombined = false;
bool WeldMainsCombined = false;

namespace {

// One work area: its name, which is joined to fixed prefixes or suffixes to form the field names,
// and the caption for each.
struct AreaCaptions {
    const char *area;
    const char *oper, *pieces, *toDo, *done, *hours, *men, *actual, *efficiency;
};

// One row per work area; men is null where the area has no crew column, and
// the crew captions of Line and Welded follow the combine flags.
const AreaCaptions kAreas[] = {
    {"Line", "Line Oper", "Line Pieces", "Line Pieces To Do", "Line Done", "Line Hours", nullptr,
     "Line Actual Hours", "Line Fab Eff."},
    {"LineCombined", "Branchline / Nipple Oper", "Branchline / Nipple Pieces", "Branchline / Nipple Pieces To Do",
     "Branchline / Nipple Done", "Branchline / Nipple Hours", nullptr, "Line /Nipple Actual Hours",
     "Line /Nipple Fab Eff."},
    {"Nipple", "Nipple Oper", "Nipple Pieces", "Nipple Pieces To Do", "Nipple Done", "Nipple Hours", "Nipple Men",
     "Nipple Actual Hours", "Nipple Fab Eff."},
    {"Welded", "Welded Main Oper", "Welded Main Pieces", "Welded Main Pieces To Do", "Welded Main Done",
     "Welded Main Hours", nullptr, "Welded Actual Hours", "Welded Fab Eff."},
    {"WeldedCombined", "Weld / Non Weld Main Oper", "Weld / Non Weld Main Pieces",
     "Weld / Non Weld Main Pieces To Do", "Weld / Non Weld Main Done", "Weld / Non Weld Main Hours", nullptr,
     "Welded /Non Welded Actual Hours", "Welded /Non Welded Fab Eff."},
    {"NonWelded", "Non Welded Main Oper", "Non Welded Main Pieces", "Non Welded Main Pieces To Do",
     "Non Welded Main Done", "Non Welded Main Hours", "Non Welded Main Men", "Non Welded Actual Hours",
     "Non Welded Fab Eff."},
    {"Outlets", "Weld /Holes Oper", "Weld Outlets /Holes", "Weld Outlets /Holes To Do", "Weld Outlets /Holes Done",
     "Weld Outlet /Holes Hours", "Weld Outlet Men", "Outlets Actual Hours", "Outlets Fab Eff."},
    {"Hanger", "Hanger Oper", "Hanger Pieces", "Hanger Pieces To Do", "Hanger Done", "Hanger Hours", "Hanger Men",
     "Hanger Actual Hours", "Hanger Fab Eff."},
};

const QHash<QString, QString> &FixedCaptions()
{
    // Built on the first call only. For example, area Nipple gives the keys FabCntNipple,
    // NipplePieces, NippleToDo, NippleDone, FabNipple, MenNipple, FabHoursNipple and
    // FabEfficiencyNipple.
    static const QHash<QString, QString> captions = [] {
        QHash<QString, QString> h;
        for (const AreaCaptions &a : kAreas) {
            const QString area = QLatin1String(a.area);
            h.insert(QStringLiteral("FabCnt") + area, QLatin1String(a.oper));
            h.insert(area + QStringLiteral("Pieces"), QLatin1String(a.pieces));
            h.insert(area + QStringLiteral("ToDo"), QLatin1String(a.toDo));
            h.insert(area + QStringLiteral("Done"), QLatin1String(a.done));
            h.insert(QStringLiteral("Fab") + area, QLatin1String(a.hours));
            // Line, LineCombined, Welded and WeldedCombined have no men caption here, so MenLine
            // and MenWelded are answered by FabFieldCaption instead.
            if (a.men)
                h.insert(QStringLiteral("Men") + area, QLatin1String(a.men));
            h.insert(QStringLiteral("FabHours") + area, QLatin1String(a.actual));
            h.insert(QStringLiteral("FabEfficiency") + area, QLatin1String(a.efficiency));
        }
        // The totals have no area part in their names.
        h.insert(QStringLiteral("FabHours"), QStringLiteral("Total Fab Related Hours"));
        h.insert(QStringLiteral("PostedHours"), QStringLiteral("Total Posted Hours"));
        h.insert(QStringLiteral("FabEfficiency"), QStringLiteral("Total Fab Eff."));
        return h;
    }();
    return captions;
}

// 1 = Sunday ... 7 = Saturday; day 0 (1899-12-30) was a Saturday.
int DayOfWeekOfDay(qint64 day)
{
    // C++ % keeps the dividend's sign, so the second +7 and % keep days before day 0 in 0..6. Day
    // 0 gives 7 (Saturday); day -8 gives (-2+7)%7 = 5, so 6 (Friday).
    return int(((day + 6) % 7 + 7) % 7) + 1;
}

bool ToDateSerial(const QVariant &v, double &serial)
{
    if (!v.isValid() || v.isNull())
        return false;
    // TDateTime's type id is not among the switch cases, so it is tested before them.
    if (v.metaType() == QMetaType::fromType<TDateTime>()) {
        serial = v.value<TDateTime>().value;
        return true;
    }
    switch (v.metaType().id()) {
    case QMetaType::QDate:
        if (!v.toDate().isValid())
            return false;
        serial = DateSerialFromQDate(v.toDate());
        return true;
    case QMetaType::QDateTime:
        if (!v.toDateTime().isValid())
            return false;
        serial = DateSerialFromQDateTime(v.toDateTime());
        return true;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return StorageTextToDateSerial(v.toString().trimmed(), serial);
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        serial = v.toDouble(&ok);
        // A number converts only when it is finite; NaN or infinity is refused.
        return ok && std::isfinite(serial);
    }
    default:
        return false;
    }
}

} // namespace

QString FabFieldCaption(const QString &fieldName)
{
    // Checked first, so no name has a caption in the None warehouse.
    if (NoneWarehouseMode)
        return QString();
    if (fieldName == QLatin1String("MenLine"))
        return LinesNipplesCombined ? QStringLiteral("Line / Nipples Men") : QStringLiteral("Line Men");
    if (fieldName == QLatin1String("MenWelded"))
        return WeldMainsCombined ? QStringLiteral("Weld / Non Weld Mains Men") : QStringLiteral("Welded Men");
    // Any other name gives the empty QString that value returns for a missing key.
    return FixedCaptions().value(fieldName);
}

double NextShipWeekdaySerial(double serial)
{
    return NextShipWeekdaySerial(serial, WeekKeyDay);
}

double NextShipWeekdaySerial(double serial, int weekKeyDay)
{
    // trunc drops the time of day, rounding toward zero.
    const qint64 day = qint64(std::trunc(serial));
    // With week-key day 6 and day 0, a Saturday (7), shift -1 becomes 6, giving day 6, the next
    // Friday. A date already on that weekday gets shift 0.
    int shift = weekKeyDay - DayOfWeekOfDay(day);
    if (shift < 0)
        shift += 7;
    return double(day + shift);
}

QVariant NextShipWeekday(const QVariant &date)
{
    double serial = 0;
    if (!ToDateSerial(date, serial))
        return QVariant();
    // A value that is no date gives a null QVariant.
    return QVariant::fromValue(TDateTime(NextShipWeekdaySerial(serial)));
}

void NextShipWeekday(const QVariant &date, QVariant &out)
{
    out = NextShipWeekday(date);
}

bool IsTrueText(const QString &text)
{
    // A case-sensitive substring test: "IsTrue" passes, "true" does not.
    return text.contains(QLatin1String("True"), Qt::CaseSensitive);
}
