/*
 * Saves the user-changeable part of a GridBandLayout into an INI section and restores it onto the
 * layout's design state. Stored parts are band position, visibility and width, plus column band,
 * row, index, visibility, width, sort and grouping. Each band is one "Band.N" key and each named
 * column one "Column.name" key, with "name=value;..." property strings beside the Format and
 * LayoutVersion keys. Restoring starts from the design values, overlays whatever stored properties
 * parse and are in range, then renumbers band order and column indices by sort keys. The public
 * functions catch every exception and report failure as false.
 */
#include "platform/grid/GridLayoutStore.h"

#include "platform/IniStore.h"
#include "platform/TrustedLinks.h"
#include "platform/grid/GridBandLayout.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <numeric>

const char *const kGridLayoutSection = "Layouts";
const char *const kGridLayoutFormat = "TcxGridBands";

namespace {

const QString kFormatKey = QStringLiteral("Format");
const QString kVersionKey = QStringLiteral("LayoutVersion");
const QString kBandPrefix = QStringLiteral("Band.");
const QString kColumnPrefix = QStringLiteral("Column.");
constexpr int kLayoutVersion = 1;

bool IsOwnKey(const QString &name)
{
    // Matching ignores case, so own keys stored in another case are still recognised and replaced.
    return name.compare(kFormatKey, Qt::CaseInsensitive) == 0
           || name.compare(kVersionKey, Qt::CaseInsensitive) == 0
           || name.startsWith(kBandPrefix, Qt::CaseInsensitive)
           || name.startsWith(kColumnPrefix, Qt::CaseInsensitive);
}

QString SortText(GridSortOrder order)
{
    switch (order) {
    case GridSortOrder::Ascending: return QStringLiteral("asc");
    case GridSortOrder::Descending: return QStringLiteral("desc");
    case GridSortOrder::None: break;
    }
    return QStringLiteral("none");
}

// "a=1;b=2" -> {a: 1, b: 2}, names in lower case.
QHash<QString, QString> Properties(const QString &value)
{
    // Parts without '=', or starting with it, are skipped, and a repeated name keeps its last
    // value. For example, "Band=1; Width = 80;x" gives {band: 1, width: 80}.
    QHash<QString, QString> out;
    const QStringList parts = value.split(';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int eq = int(part.indexOf('='));
        if (eq <= 0)
            continue;
        out.insert(part.left(eq).trimmed().toLower(), part.mid(eq + 1).trimmed());
    }
    return out;
}

// On a missing or unparsable value, out is left untouched and the result is false. Callers rely on
// this, so a bad property keeps the value set before.
bool ReadInt(const QHash<QString, QString> &p, const char *name, int &out)
{
    const auto it = p.constFind(QLatin1String(name));
    if (it == p.cend())
        return false;
    bool ok = false;
    const int v = it.value().toInt(&ok);
    if (ok)
        out = v;
    return ok;
}

// Accepts only 1, true, 0 or false in any case. Anything else leaves out untouched, so callers can
// pass the layout's own field directly.
bool ReadBool(const QHash<QString, QString> &p, const char *name, bool &out)
{
    const auto it = p.constFind(QLatin1String(name));
    if (it == p.cend())
        return false;
    const QString v = it.value().toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true"))
        out = true;
    else if (v == QLatin1String("0") || v == QLatin1String("false"))
        out = false;
    else
        return false;
    return true;
}

bool ReadSort(const QHash<QString, QString> &p, GridSortOrder &out)
{
    const auto it = p.constFind(QStringLiteral("sort"));
    if (it == p.cend())
        return false;
    const QString v = it.value().toLower();
    if (v == QLatin1String("asc"))
        out = GridSortOrder::Ascending;
    else if (v == QLatin1String("desc"))
        out = GridSortOrder::Descending;
    else if (v == QLatin1String("none"))
        out = GridSortOrder::None;
    else
        return false;
    return true;
}

bool StoreImpl(const GridBandLayout &layout, IniStore &store, const QString &section)
{
    // Deleting all own keys first means a column renamed or dropped since the last save leaves no
    // stale key behind.
    const GridLayoutState &s = layout.state();
    // Our own keys are replaced as a whole; keys of others stay.
    for (const QString &name : store.readSection(section))
        if (IsOwnKey(name))
            store.deleteKey(section, name);
    // Each write is placed before "&& ok", so every key is still written after an earlier failure.
    // The result reports whether all writes succeeded.
    bool ok = store.writeString(section, kFormatKey, QString::fromLatin1(kGridLayoutFormat));
    ok = store.writeInteger(section, kVersionKey, kLayoutVersion) && ok;
    for (int b = 0; b < s.bands.size(); ++b) {
        const GridBand &band = s.bands[b];
        // Bands are keyed by their index, and each stores its current display position.
        ok = store.writeString(section, kBandPrefix + QString::number(b),
                               QStringLiteral("position=%1;visible=%2;width=%3")
                                   .arg(layout.bandPosition(b))
                                   .arg(band.visible ? 1 : 0)
                                   .arg(band.width))
             && ok;
    }
    for (int id = 0; id < s.columns.size(); ++id) {
        const GridColumn &c = s.columns[id];
        if (c.name.isEmpty())
            continue;   // a column without a name cannot be found again
        ok = store.writeString(section, kColumnPrefix + c.name,
                               QStringLiteral("band=%1;row=%2;index=%3;visible=%4;width=%5;sort=%6;sortIndex=%7;group=%8")
                                   .arg(c.band)
                                   .arg(c.row)
                                   .arg(c.index)
                                   .arg(c.visible ? 1 : 0)
                                   .arg(c.width)
                                   .arg(SortText(c.sortOrder))
                                   .arg(c.sortIndex)
                                   .arg(c.groupIndex))
             && ok;
    }
    return ok;
}

bool RestoreImpl(GridBandLayout &layout, const IniStore &store, const QString &section, bool repairBands)
{
    // A section without a matching Format key is not touched at all.
    if (!StoredGridLayoutHasBands(store, section))
        return false;
    const GridLayoutState &design = layout.designState();
    const GridLayoutState &current = layout.state();
    // Stored and design entries are matched by index, so the counts of design and current state
    // must agree.
    if (design.bands.size() != current.bands.size() || design.columns.size() != current.columns.size())
        return false;

    // What the user can change starts from the design; captions, fields and
    // the rest stay as they are now.
    GridLayoutState next = current;
    for (int b = 0; b < next.bands.size(); ++b) {
        next.bands[b].visible = design.bands[b].visible;
        next.bands[b].width = design.bands[b].width;
    }
    next.bandOrder = design.bandOrder;
    for (int id = 0; id < next.columns.size(); ++id) {
        GridColumn &c = next.columns[id];
        const GridColumn &d = design.columns[id];
        c.band = d.band;
        c.row = d.row;
        c.index = d.index;
        c.visible = d.visible;
        // A design width below the current minimum is raised to it.
        c.width = std::max(d.width, c.minWidth);
        c.sortOrder = d.sortOrder;
        c.sortIndex = d.sortIndex;
        c.groupIndex = d.groupIndex;
    }

    // Bands by stored position, ties (and bands not stored) by design position.
    QVector<double> bandKey(next.bands.size());
    for (int b = 0; b < next.bands.size(); ++b)
        bandKey[b] = design.bandOrder.indexOf(b) + 0.5;
    QHash<QString, int> columnByName;
    // Names are lower-cased so stored column keys match regardless of case. If two columns share a
    // name, the later id wins.
    for (int id = 0; id < next.columns.size(); ++id)
        if (!next.columns[id].name.isEmpty())
            columnByName.insert(next.columns[id].name.toLower(), id);
    QVector<double> indexKey(next.columns.size());
    for (int id = 0; id < next.columns.size(); ++id)
        indexKey[id] = next.columns[id].index + 0.5;

    for (const QString &name : store.readSection(section)) {
        if (name.startsWith(kBandPrefix, Qt::CaseInsensitive)) {
            bool isNumber = false;
            // A key whose suffix is not a number in the band range is ignored.
            const int b = name.mid(kBandPrefix.size()).toInt(&isNumber);
            if (!isNumber || b < 0 || b >= next.bands.size())
                continue;
            const QHash<QString, QString> p = Properties(store.readString(section, name));
            int position = 0, width = 0;
            if (ReadInt(p, "position", position))
                bandKey[b] = position;
            ReadBool(p, "visible", next.bands[b].visible);
            if (ReadInt(p, "width", width))
                next.bands[b].width = std::max(0, width);
        } else if (name.startsWith(kColumnPrefix, Qt::CaseInsensitive)) {
            const int id = columnByName.value(name.mid(kColumnPrefix.size()).toLower(), -1);
            if (id < 0)
                continue;
            GridColumn &c = next.columns[id];
            const QHash<QString, QString> p = Properties(store.readString(section, name));
            int band = 0, row = 0, index = 0, width = 0, sortIndex = 0, group = 0;
            // A stored band or row out of range keeps the design value.
            if (ReadInt(p, "band", band) && band >= 0 && band < next.bands.size())
                c.band = band;
            if (ReadInt(p, "row", row) && row >= 0 && row < kGridBandRows)
                c.row = row;
            // The stored index only becomes a sort key. Final indices are assigned after all keys
            // are read.
            if (ReadInt(p, "index", index) && index >= 0)
                indexKey[id] = index;
            ReadBool(p, "visible", c.visible);
            if (ReadInt(p, "width", width) && width > 0)
                c.width = std::max(width, c.minWidth);
            GridSortOrder order = GridSortOrder::None;
            if (ReadSort(p, order))
                c.sortOrder = order;
            if (ReadInt(p, "sortindex", sortIndex))
                c.sortIndex = sortIndex;
            if (ReadInt(p, "group", group))
                c.groupIndex = group < 0 ? -1 : group;
        }
    }

    // Positions from the keys; stored ones win ties over unstored ones.
    QVector<int> order(next.bands.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return bandKey[a] < bandKey[b]; });
    next.bandOrder = order;
    QVector<int> ids(next.columns.size());
    std::iota(ids.begin(), ids.end(), 0);
    std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) { return indexKey[a] < indexKey[b]; });
    // The counter key is unique per band and row, because row is below kGridBandRows. Renumbering
    // from 0 in sorted order removes gaps and duplicate stored indices. For example, keys 3, 0.5
    // and 3 in one row become 1, 0 and 2.
    QHash<int, int> counters;
    for (int id : std::as_const(ids)) {
        GridColumn &c = next.columns[id];
        c.index = counters[c.band * kGridBandRows + c.row]++;
    }

    if (!layout.setState(next))
        return false;
    // Band repair runs only after the new state was accepted.
    if (repairBands)
        layout.repairBandPlacement();
    return true;
}

}  // namespace

bool StoreGridLayout(const GridBandLayout &layout, IniStore &store, const QString &section)
{
    // Any exception from the store counts as a failed save.
    try {
        return StoreImpl(layout, store, section);
    } catch (const std::exception &) {
        return false;
    } catch (...) {
        return false;
    }
}

bool StoredGridLayoutHasBands(const IniStore &store, const QString &section)
{
    try {
        // Short-circuits: an unreadable store or a missing section never reads the Format key. The
        // value is trimmed and compared ignoring case.
        return store.isReadable() && store.sectionExists(section)
               && store.readString(section, kFormatKey).trimmed().compare(QLatin1String(kGridLayoutFormat),
                                                                           Qt::CaseInsensitive)
                      == 0;
    } catch (...) {
        return false;
    }
}

bool RestoreGridLayout(GridBandLayout &layout, const IniStore &store, const QString &section, bool repairBands)
{
    try {
        return RestoreImpl(layout, store, section, repairBands);
    } catch (...) {
        return false;
    }
}

bool SaveGridLayoutToFile(const GridBandLayout &layout, const QString &filePath, const QString &section,
                          IniPlace place)
{
    try {
        IniStore store(filePath, place);
        // An unreadable store is not written. Because of "&&", the file is saved only when every
        // key write succeeded.
        if (!store.isReadable())
            return false;
        return StoreImpl(layout, store, section) && store.save();
    } catch (...) {
        return false;
    }
}

bool RestoreGridLayoutFromFile(GridBandLayout &layout, const QString &filePath, const QString &section,
                               bool repairBands, IniPlace place)
{
    try {
        // Beside the schedule the store itself finds the file through its
        // held folder (a missing one is empty).
        if (place == IniPlace::Own && !QFile::exists(filePath))
            return false;
        const IniStore store(filePath, place);
        return RestoreImpl(layout, store, section, repairBands);
    } catch (...) {
        return false;
    }
}

bool SaveGridLayoutToKey(const GridBandLayout &layout, const QString &keyName, const QString &section)
{
    // An empty path from keyFilePath means no file for that key, and the call fails.
    const QString path = IniStore::keyFilePath(keyName);
    return !path.isEmpty() && SaveGridLayoutToFile(layout, path, section);
}

bool RestoreGridLayoutFromKey(GridBandLayout &layout, const QString &keyName, const QString &section,
                              bool repairBands)
{
    const QString path = IniStore::keyFilePath(keyName);
    return !path.isEmpty() && RestoreGridLayoutFromFile(layout, path, section, repairBands);
}

bool GridLayoutFileMentionsBands(const QString &filePath, IniPlace place)
{
    // A raw byte search without parsing: any file containing the band-format prefix counts,
    // whichever section holds it. Beside the schedule, the file is read through ReadFileAtName and
    // must come back as Read.
    if (place == IniPlace::BesideSchedule) {
        QByteArray bytes;
        return ReadFileAtName(filePath, &bytes) == NameRead::Read && bytes.contains("TcxGridBand");
    }
    QFile f(filePath);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.readAll().contains("TcxGridBand");
}
