/*
 * Builds the fixed BadCk layout once, then uses it both for the split-family totals check and for
 * the multi-day dialog's Totals Off test. BadCkLayout is the one table that SplitTotalsFields, the
 * case-folded position lookup, ComputeSplitBadCk and DistributionTotalsOff all walk.
 * SplitFamilyOrder puts a family's rows in order, using keys from SplitFamilyOrderKeyOf compared
 * by SplitFamilyOrderLess. The first row in that order is the whole, and each compared quantity of
 * the other rows is summed against it into a 51-character text of '.', '0' and '1'.
 * DistributionTotalsOff later reads that text back and skips flags that the dialog's pair mode or
 * hidden columns make irrelevant.
 */
#include "jobs/rules/SplitTotals.h"

#include "common/ValueConversions.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

std::vector<BadCkSlot> BuildLayout()
{
    // Each group takes consecutive positions starting at start. Kind 0 is compared exactly, kind 1
    // within the hours tolerance, and kind 2 is laid out but never compared. For example, the
    // Nipple group fills 16 to 20, so position 21 stays unnamed; positions 1 to 4, 15, 21, 32, 38,
    // 44 and 50 are never named.
    struct Group {
        int start;
        std::vector<std::pair<const char *, int>> fields;   // name, kind (0 count, 1 hours, 2 not compared)
    };
    const Group groups[] = {
        {5,
         {{"FabCntLine", 0}, {"FabCntLineCombined", 0}, {"LinePieces", 0}, {"LineToDo", 2},
          {"LineDone", 2}, {"LineCombinedPieces", 0}, {"LineCombinedToDo", 2},
          {"LineCombinedDone", 2}, {"FabLine", 1}, {"FabLineCombined", 1}}},
        {16, {{"FabCntNipple", 0}, {"NipplePieces", 0}, {"NippleToDo", 2}, {"NippleDone", 2}, {"FabNipple", 1}}},
        {22,
         {{"FabCntWelded", 0}, {"FabCntWeldedCombined", 0}, {"WeldedPieces", 0}, {"WeldedToDo", 2},
          {"WeldedDone", 2}, {"WeldedCombinedPieces", 0}, {"WeldedCombinedToDo", 2},
          {"WeldedCombinedDone", 2}, {"FabWelded", 1}, {"FabWeldedCombined", 1}}},
        {33,
         {{"FabCntNonWelded", 0}, {"NonWeldedPieces", 0}, {"NonWeldedToDo", 2}, {"NonWeldedDone", 2},
          {"FabNonWelded", 1}}},
        {39,
         {{"FabCntOutlets", 0}, {"OutletsPieces", 0}, {"OutletsToDo", 2}, {"OutletsDone", 2},
          {"FabOutlets", 1}}},
        {45,
         {{"FabCntHanger", 0}, {"HangerPieces", 0}, {"HangerToDo", 2}, {"HangerDone", 2},
          {"FabHanger", 1}}},
        {51, {{"Weight", 0}}},
    };
    std::vector<BadCkSlot> layout;
    for (const Group &g : groups) {
        int pos = g.start;
        for (const auto &[name, kind] : g.fields)
            layout.push_back(BadCkSlot{QString::fromLatin1(name), pos++, kind != 2, kind == 1});
    }
    return layout;
}

const QHash<QString, int> &PositionsByFoldedName()
{
    // Keys are case-folded so lookups ignore case. The table is built on first use from the
    // layout, which must already be complete.
    static const QHash<QString, int> positions = [] {
        QHash<QString, int> h;
        for (const BadCkSlot &s : BadCkLayout())
            h.insert(s.field.toCaseFolded(), s.position);
        return h;
    }();
    return positions;
}

bool FlagAt(const QString &badCk, int position)
{
    // Position is 1-based. A position past the end of the text reads as not set, so a short or
    // empty BadCk never reports a mismatch.
    return position >= 1 && position <= badCk.size() && badCk.at(position - 1) == QLatin1Char('1');
}

// Which flags the dialog leaves out while a pair is shown in its other form.
bool MaskedByPairMode(const QString &field, bool linesNipplesCombined, bool weldMainsCombined)
{
    // These names are matched exactly and with case. With linesNipplesCombined true, the separate
    // Line and Nipple flags are ignored; with it false, the combined ones are. The weld lists work
    // the same way: with weldMainsCombined true, FabWelded is masked but FabWeldedCombined is not.
    static const QStringList lineParts{"FabLine", "FabNipple", "FabCntLine", "FabCntNipple", "LinePieces", "NipplePieces"};
    static const QStringList lineCombined{"FabLineCombined", "FabCntLineCombined", "LineCombinedPieces"};
    static const QStringList weldParts{"FabWelded",    "FabNonWelded",   "FabCntWelded",
                                       "FabCntNonWelded", "WeldedPieces", "NonWeldedPieces"};
    static const QStringList weldCombined{"FabWeldedCombined", "FabCntWeldedCombined", "WeldedCombinedPieces"};
    const QStringList &lineIgnored = linesNipplesCombined ? lineParts : lineCombined;
    const QStringList &weldIgnored = weldMainsCombined ? weldParts : weldCombined;
    return lineIgnored.contains(field) || weldIgnored.contains(field);
}

}   // namespace

const std::vector<BadCkSlot> &BadCkLayout()
{
    static const std::vector<BadCkSlot> layout = BuildLayout();
    return layout;
}

const QStringList &SplitTotalsFields()
{
    static const QStringList fields = [] {
        QStringList l;
        for (const BadCkSlot &s : BadCkLayout()) {
            if (s.compared)
                l << s.field;
        }
        return l;
    }();
    return fields;
}

int BadCkFlagPosition(const QString &fieldName)
{
    // An unknown name falls back to position 1. The layout never names that position and
    // ComputeSplitBadCk leaves it '.', so FlagAt always reads it as not set.
    return PositionsByFoldedName().value(fieldName.toCaseFolded(), 1);
}

bool IsBadCkFlagSet(const QString &badCk, const QString &fieldName)
{
    // The text is trimmed before the flag is read, so positions count from its first non-blank
    // character.
    return FlagAt(VarToTrimmedStr(badCk), BadCkFlagPosition(fieldName));
}

SplitFamilyOrderKey SplitFamilyOrderKeyOf(const RecordAccess &row, const QString &dateGroupField)
{
    static const QString splitLevel = QStringLiteral("SplitLevel");
    static const QString priority = QStringLiteral("Priority");
    static const QString id = QStringLiteral("ID");
    SplitFamilyOrderKey k;
    // A null SplitLevel and a blank one both give levelEmpty with level 0, so they tie on this
    // key. Priority below is handled the same way.
    k.levelEmpty = row.isNull(splitLevel) || row.trimmedText(splitLevel).isEmpty();
    k.level = k.levelEmpty ? 0 : row.intValue(splitLevel);
    // A null date field and a value that converts to NoDate both count as having no date.
    const double date = row.isNull(dateGroupField) ? NoDate : row.dateValue(dateGroupField);
    k.dateEmpty = date == NoDate;
    k.date = k.dateEmpty ? 0.0 : date;
    k.priorityEmpty = row.isNull(priority) || row.trimmedText(priority).isEmpty();
    k.priority = k.priorityEmpty ? 0 : row.intValue(priority);
    // ID has no empty flag; a null ID reads as 0 and sorts with the zeros.
    k.id = row.intValue(id);
    return k;
}

bool SplitFamilyOrderLess(const SplitFamilyOrderKey &a, const SplitFamilyOrderKey &b)
{
    // Empty before any value, then ascending.
    if (a.levelEmpty != b.levelEmpty)
        return a.levelEmpty;
    if (a.level != b.level)
        return a.level < b.level;
    if (a.dateEmpty != b.dateEmpty)
        return a.dateEmpty;
    if (a.date != b.date)
        return a.date < b.date;
    if (a.priorityEmpty != b.priorityEmpty)
        return a.priorityEmpty;
    if (a.priority != b.priority)
        return a.priority < b.priority;
    // When every key ties, ID decides. Equal IDs compare as not less, so the stable sort keeps
    // such rows in their input order.
    return a.id < b.id;
}

std::vector<int> SplitFamilyOrder(const std::vector<const RecordAccess *> &rows,
                                  const QString &dateGroupField)
{
    std::vector<SplitFamilyOrderKey> keys;
    keys.reserve(rows.size());
    for (const RecordAccess *r : rows)
        keys.push_back(SplitFamilyOrderKeyOf(*r, dateGroupField));
    std::vector<int> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort orders indices, not rows, and rows with equal keys keep their input order. For
    // example, keys (empty level), (level 1), (level 0) give the order 0, 2, 1.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return SplitFamilyOrderLess(keys[size_t(a)], keys[size_t(b)]); });
    return order;
}

QString ComputeSplitBadCk(const std::vector<const RecordAccess *> &familyInOrder)
{
    if (familyInOrder.empty())
        return QString();
    const RecordAccess &whole = *familyInOrder.front();
    // A family that has shrunk to one row is compared with itself.
    const size_t firstPart = familyInOrder.size() == 1 ? 0 : 1;

    // Starts as all '.'. Only named positions are overwritten, and a non-compared slot gets '0'
    // because off stays false.
    QString text(kBadCkLength, QLatin1Char('.'));
    for (const BadCkSlot &slot : BadCkLayout()) {
        bool off = false;
        if (slot.compared && slot.hours) {
            // Hours are summed in float, rounded after each addition as the stored
            // single-precision hours are; the difference is then taken in double. For example,
            // whole 8.0 with parts 3.0 and 4.99 differs by about 0.01 and gives '0', while parts
            // 3.0 and 4.98 differ by about 0.02 and give '1'.
            float sum = 0.0f;
            for (size_t i = firstPart; i < familyInOrder.size(); ++i)
                sum = float(double(sum) + familyInOrder[i]->floatValue(slot.field));
            off = std::fabs(whole.floatValue(slot.field) - double(sum)) > double(kSplitHoursTolerance);
        } else if (slot.compared) {
            // Counts are summed in qint64 so that adding several int values cannot leave the range
            // before the compare. For example, whole 10 with parts 4 and 5 gives '1'.
            qint64 sum = 0;
            for (size_t i = firstPart; i < familyInOrder.size(); ++i)
                sum += familyInOrder[i]->intValue(slot.field);
            off = whole.intValue(slot.field) != sum;
        }
        text[slot.position - 1] = off ? QLatin1Char('1') : QLatin1Char('0');
    }
    return text;
}

QString SplitFamilyBadCk(const std::vector<const RecordAccess *> &rows, const QString &dateGroupField)
{
    std::vector<const RecordAccess *> ordered;
    ordered.reserve(rows.size());
    // After ordering, the row that sorts first is the one treated as the whole-job record.
    for (int i : SplitFamilyOrder(rows, dateGroupField))
        ordered.push_back(rows[size_t(i)]);
    return ComputeSplitBadCk(ordered);
}

bool DistributionTotalsOff(const QString &badCk, bool linesNipplesCombined, bool weldMainsCombined,
                           const std::function<bool(const QString &)> &columnHidden)
{
    const QString text = VarToTrimmedStr(badCk);
    static const QString weight = QStringLiteral("Weight");
    for (const BadCkSlot &slot : BadCkLayout()) {
        // Only compared quantities whose flag is '1' can make the totals off.
        if (!slot.compared || !FlagAt(text, slot.position))
            continue;
        // Weight skips both the pair mask and the hidden-column test, so its flag always counts.
        if (slot.field != weight) {
            if (MaskedByPairMode(slot.field, linesNipplesCombined, weldMainsCombined))
                continue;
            // An empty columnHidden hides nothing.
            if (columnHidden && columnHidden(slot.field))
                continue;
        }
        // The first flag that counts is enough; the rest are not examined.
        return true;
    }
    return false;
}
