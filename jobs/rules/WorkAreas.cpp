/*
 * Maps each WorkArea to its name word and builds, once, the table of field names derived from that
 * word. It also offers string helpers that classify or rewrite field names by substring or by
 * their last four characters. AreaFields returns an entry of a static array indexed by the enum's
 * value, filled from kWorkAreas on the first call.
 */
#include "jobs/rules/WorkAreas.h"

namespace {

std::array<AreaFieldNames, 8> BuildAreaFields()
{
    std::array<AreaFieldNames, 8> all;
    for (WorkArea area : kWorkAreas) {
        const QString w = AreaWord(area);
        // The index is the enum's underlying value, 0 to 7 in declaration order, which matches the
        // array size of 8.
        AreaFieldNames &f = all[size_t(area)];
        f.fab = QStringLiteral("Fab") + w;
        f.fabCnt = QStringLiteral("FabCnt") + w;
        f.fabHours = QStringLiteral("FabHours") + w;
        f.fabLeft = QStringLiteral("FabLeft") + w;
        f.pieces = w + QStringLiteral("Pieces");
        f.done = w + QStringLiteral("Done");
        f.toDo = w + QStringLiteral("ToDo");
        // Men stays empty for LineCombined and WeldedCombined, the two areas without a crew.
        if (AreaHasCrew(area))
            f.men = QStringLiteral("Men") + w;
    }
    return all;
}

QString WithoutLastFour(const QString &name)
{
    // Drops the last four characters, so "LineDone" and "LineToDo" both give "Line". A name of
    // four characters or fewer gives the empty text, and a helper then returns only its suffix.
    return name.left(qMax<qsizetype>(0, name.size() - 4));
}

}   // namespace

QString AreaWord(WorkArea area)
{
    switch (area) {
    case WorkArea::Line: return QStringLiteral("Line");
    case WorkArea::Nipple: return QStringLiteral("Nipple");
    case WorkArea::LineCombined: return QStringLiteral("LineCombined");
    case WorkArea::Welded: return QStringLiteral("Welded");
    case WorkArea::NonWelded: return QStringLiteral("NonWelded");
    case WorkArea::WeldedCombined: return QStringLiteral("WeldedCombined");
    case WorkArea::Outlets: return QStringLiteral("Outlets");
    case WorkArea::Hanger: return QStringLiteral("Hanger");
    }
    // Reached only for a value outside the listed enumerators.
    return QString();
}

bool AreaHasCrew(WorkArea area)
{
    return area != WorkArea::LineCombined && area != WorkArea::WeldedCombined;
}

const AreaFieldNames &AreaFields(WorkArea area)
{
    static const std::array<AreaFieldNames, 8> all = BuildAreaFields();
    return all[size_t(area)];
}

QString AreaPiecesField(const QString &fieldName)
{
    return WithoutLastFour(fieldName) + QStringLiteral("Pieces");
}

QString AreaDoneField(const QString &fieldName)
{
    return WithoutLastFour(fieldName) + QStringLiteral("Done");
}

QString AreaToDoField(const QString &fieldName)
{
    return WithoutLastFour(fieldName) + QStringLiteral("ToDo");
}

bool IsQuantityField(const QString &fieldName)
{
    static const char *const parts[] = {"Fab", "Pieces", "ToDo", "Done", "Men", "Weight"};
    for (const char *p : parts) {
        // This is a plain substring test: "FabLeftHanger" and "MenLine" count, but "weight" in
        // lower case does not.
        if (fieldName.contains(QLatin1String(p), Qt::CaseSensitive))
            return true;
    }
    return false;
}

int QuantityFieldKind(const QString &fieldName)
{
    if (fieldName.contains(QLatin1String("Done"), Qt::CaseSensitive))
        return 0;
    if (fieldName.contains(QLatin1String("ToDo"), Qt::CaseSensitive))
        return 1;
    return 2;
}
