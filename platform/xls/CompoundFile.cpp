/*
 * Reads and writes compound files: an in-memory tree of storages and streams under a root entry
 * named "Root Entry". fromBytes walks the header, the DIFAT, the FAT, the directory and the mini
 * stream, checking each chain against the file's size, and builds the Entry tree. addStorage,
 * addStream and replaceStream edit that tree. toBytes lays the whole file out again: directory ids
 * depth first, balanced red-black sibling trees, small streams packed into the mini stream,
 * consecutive sector chains, FAT and DIFAT sized to cover themselves, then the header. save sends
 * those bytes through saveFileReplacing, which writes a temporary file in the same folder and
 * renames it over the target.
 */
#include "platform/xls/CompoundFile.h"

#include "platform/OwnedTemporaries.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Special FAT entry values: free, end of a chain, a FAT sector, a DIFAT sector; NoStream is the
// empty sibling or child link of the directory. Sector numbers from MaxRegSect up are never
// regular sectors.
constexpr quint32 FreeSect = 0xFFFFFFFF;
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FatSect = 0xFFFFFFFD;
constexpr quint32 DifatSect = 0xFFFFFFFC;
constexpr quint32 NoStream = 0xFFFFFFFF;
constexpr quint32 MaxRegSect = 0xFFFFFFFA;
// Layout written by toBytes: 512-byte sectors and 64-byte mini sectors. Streams under 4096 bytes
// live in the mini stream. The header lists the first 109 FAT sectors, and each FAT sector holds
// 128 four-byte entries.
constexpr int SectorSize = 512;
constexpr int MiniSectorSize = 64;
constexpr int MiniStreamCutoff = 4096;
constexpr int HeaderDifatEntries = 109;
constexpr int EntriesPerSector = SectorSize / 4;

// Little-endian writers at a byte offset; the caller must already have sized b to hold the value.
void put16(QByteArray &b, qsizetype at, quint16 v) { qToLittleEndian(v, b.data() + at); }
void put32(QByteArray &b, qsizetype at, quint32 v) { qToLittleEndian(v, b.data() + at); }
void put64(QByteArray &b, qsizetype at, quint64 v) { qToLittleEndian(v, b.data() + at); }

// FILETIME: 100 ns ticks since 1601-01-01 UTC.
quint64 fileTime(const QDateTime &t)
{
    if (!t.isValid())
        return 0;
    // Adds the milliseconds from 1601-01-01 to the Unix epoch; a time before 1601 gives 0, and
    // each millisecond is 10000 ticks of 100 ns.
    const qint64 msSince1601 = t.toMSecsSinceEpoch() + 11644473600000LL;
    return msSince1601 < 0 ? 0 : quint64(msSince1601) * 10000;
}

// Rounds up: 4097 bytes in 512-byte sectors gives 9, and 0 bytes gives 0.
qint64 sectorsFor(qint64 bytes, int size) { return (bytes + size - 1) / size; }

} // namespace

// One storage or stream; a storage owns its children. id, left, right, child, red and start are
// scratch values that every toBytes call overwrites.
struct CompoundFile::Entry {
    QString name;
    bool stream = false;
    QByteArray data;
    QByteArray clsid = QByteArray(16, '\0');
    std::vector<std::unique_ptr<Entry>> children;
    // Filled while laying out the file.
    quint32 id = 0, left = NoStream, right = NoStream, child = NoStream;
    bool red = false;
    // First mini or regular sector of a stream's data; EndOfChain when the stream is empty.
    quint32 start = EndOfChain;
    // Kept from a file that was read.
    bool keepTimes = false;
    // Written back unchanged by toBytes when keepTimes is set; otherwise toBytes derives the times
    // from m_time.
    quint64 created = 0, modified = 0;
    quint32 stateBits = 0;
};

CompoundFile::CompoundFile() : m_root(std::make_unique<Entry>())
{
    m_root->name = QStringLiteral("Root Entry");
}

CompoundFile::~CompoundFile() = default;

bool CompoundFile::setRootClassId(const QByteArray &clsid, QString *error)
{
    // The root's class ID goes into bytes 0x50 to 0x5F of its directory entry, so only exactly 16
    // bytes are taken.
    if (clsid.size() != 16) {
        if (error)
            *error = QStringLiteral("A class ID has 16 bytes.");
        return false;
    }
    m_root->clsid = clsid;
    return true;
}

// Walks the path one '/'-separated part at a time, creating missing storages on the way. It fails
// when any part is invalid, when the whole path already exists, or when a part before the last
// names a stream. Matching ignores case, so "Book" finds an existing "BOOK".
CompoundFile::Entry *CompoundFile::findOrCreate(const QString &path, bool stream, QString *error)
{
    const QStringList parts = path.split(u'/');
    Entry *at = m_root.get();
    for (int i = 0; i < parts.size(); ++i) {
        const QString &name = parts[i];
        // The directory keeps 31 UTF-16 units and a terminator; these
        // characters are not allowed in names.
        if (name.isEmpty() || name.size() > 31 || name.contains(u'\\') || name.contains(u'/')
            || name.contains(u':') || name.contains(u'!')) {
            if (error)
                *error = QStringLiteral("Invalid storage or stream name \"%1\".").arg(name);
            return nullptr;
        }
        const bool last = i == parts.size() - 1;
        Entry *found = nullptr;
        for (auto &c : at->children)
            if (c->name.toUpper() == name.toUpper())
                found = c.get();
        if (found) {
            if (last || found->stream) {
                if (error)
                    *error = QStringLiteral("\"%1\" already exists.").arg(path);
                return nullptr;
            }
        } else {
            auto e = std::make_unique<Entry>();
            e->name = name;
            // Only the last part can become a stream; parts created before it are storages.
            e->stream = last && stream;
            found = e.get();
            at->children.push_back(std::move(e));
        }
        at = found;
    }
    return at;
}

bool CompoundFile::addStorage(const QString &path, QString *error)
{
    return findOrCreate(path, false, error) != nullptr;
}

bool CompoundFile::addStream(const QString &path, const QByteArray &data, QString *error)
{
    // Checked before findOrCreate, so a refused stream adds no storages.
    if (data.size() > MaxStreamSize) {
        if (error)
            *error = QStringLiteral("The stream \"%1\" is too large.").arg(path);
        return false;
    }
    Entry *e = findOrCreate(path, true, error);
    if (!e)
        return false;
    e->data = data;
    return true;
}

namespace {

// Directory order: shorter names first, then by upper-case UTF-16 units.
bool nameLess(const QString &a, const QString &b)
{
    // Shorter names sort first: "Zz" comes before "abc". Names of equal length are compared by
    // upper-case UTF-16 unit.
    if (a.size() != b.size())
        return a.size() < b.size();
    const QString ua = a.toUpper(), ub = b.toUpper();
    for (int i = 0; i < ua.size(); ++i)
        if (ua[i].unicode() != ub[i].unicode())
            return ua[i].unicode() < ub[i].unicode();
    return false;
}

// A balanced tree over sorted siblings; the nodes of a partly filled deepest
// level are red and the rest black, so every path holds the same count of
// black nodes.
template <typename E>
quint32 buildTree(std::vector<E *> &sorted, int lo, int hi, int depth, int redDepth)
{
    if (lo > hi)
        return NoStream;
    // The middle element becomes the node, so its two subtrees differ in size by at most one. An
    // empty range gives NoStream, and redDepth -1 colours nothing red.
    const int mid = (lo + hi) / 2;
    E *node = sorted[mid];
    node->red = depth == redDepth;
    node->left = buildTree(sorted, lo, mid - 1, depth + 1, redDepth);
    node->right = buildTree(sorted, mid + 1, hi, depth + 1, redDepth);
    return node->id;
}

} // namespace

std::optional<QByteArray> CompoundFile::toBytes(QString *error) const
{
    // Directory order: the root, then every entry depth first.
    std::vector<Entry *> all;
    std::vector<Entry *> pending{m_root.get()};
    while (!pending.empty()) {
        Entry *e = pending.back();
        pending.pop_back();
        e->id = quint32(all.size());
        all.push_back(e);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
            pending.push_back(it->get());
    }
    // Clears the links from any earlier toBytes call before the trees are rebuilt.
    for (Entry *e : all) {
        e->left = e->right = e->child = NoStream;
        e->red = false;
    }
    for (Entry *e : all) {
        if (e->children.empty())
            continue;
        std::vector<Entry *> sorted;
        for (auto &c : e->children)
            sorted.push_back(c.get());
        std::sort(sorted.begin(), sorted.end(),
                  [](Entry *a, Entry *b) { return nameLess(a->name, b->name); });
        // depth becomes the deepest level the siblings need. For 4 siblings: 1 < 4 and 3 < 4 but 7
        // >= 4, so depth 2. Seven would fill that level, so the level is partial and is coloured
        // red: the root is sibling 1, its children are 0 and 2, and 3 hangs red under 2. Every
        // path then holds two black nodes.
        int depth = 0;
        while ((qsizetype(2) << depth) - 1 < qsizetype(sorted.size()))
            ++depth;
        // A full bottom level stays black, so the tree's root is always black.
        const bool full = (qsizetype(2) << depth) - 1 == qsizetype(sorted.size());
        e->child = buildTree(sorted, 0, int(sorted.size()) - 1, 0, full ? -1 : depth);
    }

    // Mini stream (small streams) and its FAT.
    QByteArray mini;
    std::vector<quint32> miniFat;
    for (Entry *e : all) {
        if (!e->stream)
            continue;
        e->start = EndOfChain;
        // Empty streams take no sectors, and streams of 4096 bytes or more go to regular sectors
        // further on.
        if (e->data.isEmpty() || e->data.size() >= MiniStreamCutoff)
            continue;
        const quint32 first = quint32(miniFat.size());
        const qint64 n = sectorsFor(e->data.size(), MiniSectorSize);
        // A small stream takes consecutive mini sectors, and its last one is zero-padded. For
        // example, 100 bytes takes 2 mini sectors plus 28 zero bytes, so the next stream starts on
        // a mini sector boundary.
        for (qint64 i = 0; i < n; ++i)
            miniFat.push_back(i + 1 < n ? first + quint32(i) + 1 : EndOfChain);
        e->start = first;
        mini.append(e->data);
        mini.append(QByteArray(n * MiniSectorSize - e->data.size(), '\0'));
    }

    // Regular sectors: mini stream, big streams, directory, mini FAT; then
    // the FAT and DIFAT sectors that cover them all.
    std::vector<quint32> fat;
    // Gives each block of sectors the next FAT numbers, each entry linking to the following one
    // and the last holding EndOfChain. Zero sectors returns EndOfChain and leaves the FAT alone.
    // The write order further on (mini stream, big streams in directory order, directory, mini
    // FAT, FAT, DIFAT) must match this allocation order.
    auto chain = [&fat](qint64 sectors) {
        const quint32 first = quint32(fat.size());
        for (qint64 i = 0; i < sectors; ++i)
            fat.push_back(i + 1 < sectors ? first + quint32(i) + 1 : EndOfChain);
        return sectors ? first : EndOfChain;
    };
    const quint32 miniStart = chain(sectorsFor(mini.size(), SectorSize));
    qint64 total = qint64(fat.size());
    for (Entry *e : all) {
        if (e->stream && e->data.size() >= MiniStreamCutoff) {
            total += sectorsFor(e->data.size(), SectorSize);
            // Stops before sector numbers would reach the special values.
            if (total >= MaxRegSect) {
                if (error)
                    *error = QStringLiteral("The compound file is too large.");
                return std::nullopt;
            }
            e->start = chain(sectorsFor(e->data.size(), SectorSize));
        }
    }
    // Each directory entry takes 128 bytes, so one 512-byte sector holds four entries.
    const qint64 dirSectors = sectorsFor(qint64(all.size()) * 128, SectorSize);
    const quint32 dirStart = chain(dirSectors);
    const qint64 miniFatSectors = sectorsFor(qint64(miniFat.size()) * 4, SectorSize);
    const quint32 miniFatStart = chain(miniFatSectors);

    const qint64 dataSectors = qint64(fat.size());
    qint64 fatSectors = 0, difatSectors = 0;
    // The FAT must also cover its own sectors and the DIFAT sectors, whose count depends on the
    // FAT's size, so the sizes are recomputed until they stop changing. For example, 200 data
    // sectors need 2 FAT sectors; 202 still need 2, so the loop ends. A DIFAT sector lists 127 FAT
    // sectors plus a link to the next one.
    for (;;) {
        const qint64 need = sectorsFor(dataSectors + fatSectors + difatSectors, EntriesPerSector);
        const qint64 difat =
            need > HeaderDifatEntries ? sectorsFor(need - HeaderDifatEntries, EntriesPerSector - 1) : 0;
        if (need == fatSectors && difat == difatSectors)
            break;
        fatSectors = need;
        difatSectors = difat;
    }
    const qint64 sectorCount = dataSectors + fatSectors + difatSectors;
    // Also keeps the output, header included, within the largest size a signed 32-bit count
    // allows.
    if (sectorCount >= MaxRegSect || (sectorCount + 1) * SectorSize > qint64(0x7FFFFFFF)) {
        if (error)
            *error = QStringLiteral("The compound file is too large.");
        return std::nullopt;
    }
    const quint32 fatStart = quint32(dataSectors);
    const quint32 difatStart = quint32(dataSectors + fatSectors);
    // FAT and DIFAT sectors come after all data sectors and are marked as such in the FAT itself.
    for (qint64 i = 0; i < fatSectors; ++i)
        fat.push_back(FatSect);
    for (qint64 i = 0; i < difatSectors; ++i)
        fat.push_back(DifatSect);

    QByteArray out;
    out.reserve((sectorCount + 1) * SectorSize);

    // Header.
    QByteArray h(SectorSize, '\0');
    // Writes the eight signature bytes, then the fields fromBytes checks: byte order at 0x1C,
    // major version 3 at 0x1A, sector shift 9 and mini shift 6. Header fields that are not set
    // stay zero.
    static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    memcpy(h.data(), signature, 8);
    put16(h, 0x18, 0x003E);
    put16(h, 0x1A, 0x0003);
    put16(h, 0x1C, 0xFFFE);
    put16(h, 0x1E, 9);
    put16(h, 0x20, 6);
    put32(h, 0x2C, quint32(fatSectors));
    put32(h, 0x30, dirStart);
    put32(h, 0x38, MiniStreamCutoff);
    put32(h, 0x3C, miniFatSectors ? miniFatStart : EndOfChain);
    put32(h, 0x40, quint32(miniFatSectors));
    put32(h, 0x44, difatSectors ? difatStart : EndOfChain);
    put32(h, 0x48, quint32(difatSectors));
    // The header holds the first 109 FAT sector numbers; the unused slots are FreeSect.
    for (int i = 0; i < HeaderDifatEntries; ++i)
        put32(h, 0x4C + 4 * i, i < fatSectors ? fatStart + quint32(i) : FreeSect);
    out.append(h);

    // Pads each block to a whole sector so the next block starts where chain numbered it; an empty
    // block appends nothing, matching chain(0).
    auto appendPadded = [&out](const QByteArray &bytes) {
        out.append(bytes);
        const qsizetype rest = bytes.size() % SectorSize;
        if (rest)
            out.append(QByteArray(SectorSize - rest, '\0'));
    };
    appendPadded(mini);
    for (Entry *e : all)
        if (e->stream && e->data.size() >= MiniStreamCutoff)
            appendPadded(e->data);

    // Directory.
    QByteArray dir(dirSectors * SectorSize, '\0');
    for (qsizetype i = 0; i < dir.size() / 128; ++i) {
        const qsizetype at = i * 128;
        put32(dir, at + 0x44, NoStream);
        put32(dir, at + 0x48, NoStream);
        put32(dir, at + 0x4C, NoStream);
        if (i >= qsizetype(all.size()))
            continue;
        const Entry *e = all[i];
        // Names are written as UTF-16 units, and the zero fill supplies the terminator. The length
        // field counts it: "Root Entry" has 10 units, so it gives 22.
        for (int c = 0; c < e->name.size(); ++c)
            put16(dir, at + 2 * c, e->name[c].unicode());
        put16(dir, at + 0x40, quint16((e->name.size() + 1) * 2));
        // Type 5 for the root, 2 for a stream, 1 for a storage; the colour byte is 0 for red and 1
        // for black.
        dir[at + 0x42] = char(i == 0 ? 5 : e->stream ? 2 : 1);
        dir[at + 0x43] = char(e->red ? 0 : 1);
        put32(dir, at + 0x44, e->left);
        put32(dir, at + 0x48, e->right);
        put32(dir, at + 0x4C, e->child);
        if (!e->stream)
            memcpy(dir.data() + at + 0x50, e->clsid.constData(), 16);
        put32(dir, at + 0x60, e->stateBits);
        if (e->keepTimes) {
            put64(dir, at + 0x64, e->created);
            put64(dir, at + 0x6C, e->modified);
        } else {
            // Without kept times, storages other than the root get m_time as creation time, and
            // every storage gets it as modified time when it is valid; streams keep zero times.
            if (!e->stream && i != 0)
                put64(dir, at + 0x64, fileTime(m_time));
            if (!e->stream && m_time.isValid())
                put64(dir, at + 0x6C, fileTime(m_time));
        }
        // The root's start and size describe the mini stream; a stream's describe its own data.
        if (i == 0) {
            put32(dir, at + 0x74, mini.isEmpty() ? EndOfChain : miniStart);
            put64(dir, at + 0x78, quint64(mini.size()));
        } else if (e->stream) {
            put32(dir, at + 0x74, e->start);
            put64(dir, at + 0x78, quint64(e->data.size()));
        }
    }
    out.append(dir);

    // Filling with 0xFF bytes makes every unused mini FAT and FAT entry FreeSect.
    QByteArray mf(miniFatSectors * SectorSize, '\xFF');
    for (size_t i = 0; i < miniFat.size(); ++i)
        put32(mf, qsizetype(i) * 4, miniFat[i]);
    out.append(mf);

    QByteArray fb(fatSectors * SectorSize, '\xFF');
    for (size_t i = 0; i < fat.size(); ++i)
        put32(fb, qsizetype(i) * 4, fat[i]);
    out.append(fb);

    QByteArray db(difatSectors * SectorSize, '\xFF');
    // DIFAT sector s lists FAT sectors from 109 + 127·s; with 110 FAT sectors, the one DIFAT
    // sector holds the 110th at slot 0. Its last slot links to the next DIFAT sector or ends the
    // chain.
    for (qint64 s = 0; s < difatSectors; ++s) {
        for (int k = 0; k < EntriesPerSector - 1; ++k) {
            const qint64 fatIndex = HeaderDifatEntries + s * (EntriesPerSector - 1) + k;
            if (fatIndex < fatSectors)
                put32(db, s * SectorSize + 4 * k, fatStart + quint32(fatIndex));
        }
        put32(db, s * SectorSize + SectorSize - 4,
              s + 1 < difatSectors ? difatStart + quint32(s) + 1 : EndOfChain);
    }
    out.append(db);
    return out;
}

namespace {

quint16 rd16(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 rd32(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint64 rd64(const QByteArray &b, qsizetype at) { return qFromLittleEndian<quint64>(b.constData() + at); }

// Sector access and chain walking over a read file, every step bounds-checked.
struct Reader {
    // Held by reference: the bytes passed to fromBytes must outlive the Reader.
    const QByteArray &file;
    qint64 sectorSize = SectorSize;
    qint64 sectorCount = 0;
    std::vector<quint32> fat;
    QString *error;

    bool fail(const QString &why) const
    {
        if (error)
            *error = QStringLiteral("The file is not a readable compound file: %1.").arg(why);
        return false;
    }
    // A sector's bytes; a short last sector is padded with zeros.
    QByteArray sector(quint32 id) const
    {
        // Sector n starts at (n + 1) sectors because the header fills the first sector.
        const qint64 at = (qint64(id) + 1) * sectorSize;
        QByteArray s = file.mid(at, sectorSize);
        if (s.size() < sectorSize)
            s.append(QByteArray(sectorSize - s.size(), '\0'));
        return s;
    }
    // The sectors of a chain; each sector once, within the file.
    bool chain(quint32 start, const std::vector<quint32> &table, qint64 limit, qint64 count,
               std::vector<quint32> &out) const
    {
        out.clear();
        // seen catches a chain that returns to a sector it already used. limit bounds valid sector
        // numbers, and count bounds the chain's length.
        std::vector<bool> seen(table.size(), false);
        quint32 at = start;
        while (at != EndOfChain) {
            if (at >= table.size() || qint64(at) >= limit)
                return fail(QStringLiteral("a chain leaves the file"));
            if (seen[at])
                return fail(QStringLiteral("a chain loops"));
            seen[at] = true;
            out.push_back(at);
            // Only a chain longer than count fails here; a shorter one is returned, and the
            // callers check it against what they need.
            if (qint64(out.size()) > count)
                return fail(QStringLiteral("a chain is too long"));
            at = table[at];
        }
        return true;
    }
    std::optional<QByteArray> readChain(quint32 start, qint64 size) const
    {
        std::vector<quint32> ids;
        const qint64 need = sectorsFor(size, int(sectorSize));
        // A zero size reads nothing and never looks at start.
        if (size == 0)
            return QByteArray();
        if (!chain(start, fat, sectorCount, need, ids))
            return std::nullopt;
        if (qint64(ids.size()) < need) {
            fail(QStringLiteral("a stream is shorter than its size"));
            return std::nullopt;
        }
        QByteArray out;
        out.reserve(need * sectorSize);
        for (quint32 id : ids)
            out.append(sector(id));
        // Drops the padding of the last sector so the result is exactly size bytes.
        out.truncate(size);
        return out;
    }
};

} // namespace

std::unique_ptr<CompoundFile> CompoundFile::fromBytes(const QByteArray &bytes, QString *error)
{
    Reader r{bytes, SectorSize, 0, {}, error};
    if (bytes.size() < SectorSize || !bytes.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) {
        r.fail(QStringLiteral("the signature is missing"));
        return nullptr;
    }
    if (bytes.size() > MaxReadSize) {
        r.fail(QStringLiteral("it is too large"));
        return nullptr;
    }
    // Accepts version 3 with 512-byte sectors or version 4 with 4096-byte sectors, provided the
    // mini sectors are 64 bytes and the cutoff is 4096.
    const quint16 major = rd16(bytes, 0x1A), shift = rd16(bytes, 0x1E), miniShift = rd16(bytes, 0x20);
    if (rd16(bytes, 0x1C) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12))
        || miniShift != 6 || rd32(bytes, 0x38) != quint32(MiniStreamCutoff)) {
        r.fail(QStringLiteral("the header is not version 3 or 4"));
        return nullptr;
    }
    r.sectorSize = qint64(1) << shift;
    if (bytes.size() < r.sectorSize) {
        r.fail(QStringLiteral("it is truncated"));
        return nullptr;
    }
    // Counts the sectors after the header, including a partial last one that sector() pads. For
    // example, a 2000-byte file with 512-byte sectors gives (2000 + 511) / 512 - 1 = 3.
    r.sectorCount = (bytes.size() + r.sectorSize - 1) / r.sectorSize - 1;
    const qint64 perSector = r.sectorSize / 4;
    const quint32 fatCount = rd32(bytes, 0x2C), dirStart = rd32(bytes, 0x30);
    const quint32 miniFatStart = rd32(bytes, 0x3C), miniFatCount = rd32(bytes, 0x40);
    quint32 difatAt = rd32(bytes, 0x44);
    const quint32 difatCount = rd32(bytes, 0x48);
    // None of these counts can exceed the file's sectors, which bounds the reads and allocations
    // that follow.
    if (qint64(fatCount) > r.sectorCount || qint64(difatCount) > r.sectorCount
        || qint64(miniFatCount) > r.sectorCount) {
        r.fail(QStringLiteral("its tables are larger than the file"));
        return nullptr;
    }

    // DIFAT: 109 entries in the header, then a chain of DIFAT sectors.
    std::vector<quint32> fatSectors;
    for (int i = 0; i < HeaderDifatEntries && qint64(fatSectors.size()) < fatCount; ++i)
        fatSectors.push_back(rd32(bytes, 0x4C + 4 * i));
    std::vector<bool> seenDifat(size_t(r.sectorCount), false);
    // Past the header, each DIFAT sector adds perSector - 1 FAT numbers, and its last four bytes
    // link to the next one. n against difatCount and seenDifat stop a long or looping list.
    for (quint32 n = 0; qint64(fatSectors.size()) < fatCount; ++n) {
        if (n >= difatCount || difatAt >= quint32(r.sectorCount) || seenDifat[difatAt]) {
            r.fail(QStringLiteral("the sector table list is broken"));
            return nullptr;
        }
        seenDifat[difatAt] = true;
        const QByteArray s = r.sector(difatAt);
        for (qint64 k = 0; k < perSector - 1 && qint64(fatSectors.size()) < fatCount; ++k)
            fatSectors.push_back(rd32(s, 4 * k));
        difatAt = rd32(s, r.sectorSize - 4);
    }
    r.fat.reserve(fatSectors.size() * perSector);
    // The FAT is the FAT sectors' entries concatenated in list order.
    for (quint32 id : fatSectors) {
        if (qint64(id) >= r.sectorCount) {
            r.fail(QStringLiteral("a sector table lies outside the file"));
            return nullptr;
        }
        const QByteArray s = r.sector(id);
        for (qint64 k = 0; k < perSector; ++k)
            r.fat.push_back(rd32(s, 4 * k));
    }

    // Directory.
    std::vector<quint32> dirIds;
    // The directory chain can be at most as long as the file has sectors.
    if (!r.chain(dirStart, r.fat, r.sectorCount, r.sectorCount, dirIds))
        return nullptr;
    QByteArray dir;
    for (quint32 id : dirIds)
        dir.append(r.sector(id));
    const qsizetype entryCount = dir.size() / 128;
    // Entry 0 must be the root (type 5).
    if (entryCount < 1 || dir[0x42] != 5) {
        r.fail(QStringLiteral("the root entry is missing"));
        return nullptr;
    }

    // Mini stream and mini FAT.
    const quint32 rootStart = rd32(dir, 0x74);
    const qint64 rootSize = qint64(rd32(dir, 0x78));
    if (rootSize > bytes.size()) {
        r.fail(QStringLiteral("the small-stream store is larger than the file"));
        return nullptr;
    }
    QByteArray miniStream;
    if (rootSize > 0) {
        auto m = r.readChain(rootStart, rootSize);
        if (!m)
            return nullptr;
        miniStream = *m;
    }
    std::vector<quint32> miniFat;
    if (miniFatCount > 0) {
        // The mini FAT spans miniFatCount whole sectors, and each four bytes form one entry.
        auto m = r.readChain(miniFatStart, qint64(miniFatCount) * r.sectorSize);
        if (!m)
            return nullptr;
        for (qsizetype k = 0; k + 4 <= m->size(); k += 4)
            miniFat.push_back(rd32(*m, k));
    }

    auto cf = std::make_unique<CompoundFile>();
    std::vector<bool> used(size_t(entryCount), false);
    qint64 totalData = 0;
    // Walks a sibling tree (left, right) and the children of storages.
    struct Pending { quint32 id; Entry *parent; int depth; };
    std::vector<Pending> todo;
    // Copies the class ID, state bits and times, and sets keepTimes so toBytes writes them back as
    // read.
    auto fill = [&](Entry *e, qsizetype at) {
        e->clsid = dir.mid(at + 0x50, 16);
        e->stateBits = rd32(dir, at + 0x60);
        e->created = rd64(dir, at + 0x64);
        e->modified = rd64(dir, at + 0x6C);
        e->keepTimes = true;
    };
    fill(cf->m_root.get(), 0);
    used[0] = true;
    if (rd32(dir, 0x4C) != NoStream)
        todo.push_back({rd32(dir, 0x4C), cf->m_root.get(), 0});
    while (!todo.empty()) {
        const Pending p = todo.back();
        todo.pop_back();
        if (qsizetype(p.id) >= entryCount || used[p.id] || p.depth > 64 * 1024) {
            r.fail(QStringLiteral("the directory is damaged"));
            return nullptr;
        }
        used[p.id] = true;
        const qsizetype at = qsizetype(p.id) * 128;
        const quint16 nameBytes = rd16(dir, at + 0x40);
        const int type = quint8(dir[at + 0x42]);
        // The name length counts the terminator, so 2 to 64 even bytes allows 1 to 31 units. Only
        // storages and streams may appear below the root.
        if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2 || (type != 1 && type != 2)) {
            r.fail(QStringLiteral("the directory is damaged"));
            return nullptr;
        }
        auto e = std::make_unique<Entry>();
        for (int c = 0; c < nameBytes / 2 - 1; ++c)
            e->name.append(QChar(rd16(dir, at + 2 * c)));
        e->stream = type == 2;
        fill(e.get(), at);
        if (e->stream) {
            // Version 3 files read a 32-bit size; version 4 files read 64 bits.
            const qint64 size = major == 3 ? qint64(rd32(dir, at + 0x78)) : qint64(rd64(dir, at + 0x78));
            const quint32 start = rd32(dir, at + 0x74);
            totalData += size;
            // totalData limits the sum of all stream sizes, not only each one.
            if (size < 0 || size > bytes.size() || totalData > MaxReadSize || size > MaxStreamSize) {
                r.fail(QStringLiteral("a stream is larger than the file"));
                return nullptr;
            }
            if (size > 0 && size < MiniStreamCutoff) {
                std::vector<quint32> ids;
                const qint64 need = sectorsFor(size, MiniSectorSize);
                // Small streams follow the mini FAT and may only use mini sectors the mini stream
                // really holds.
                if (!r.chain(start, miniFat, miniStream.size() / MiniSectorSize, need, ids))
                    return nullptr;
                if (qint64(ids.size()) < need) {
                    r.fail(QStringLiteral("a small stream is shorter than its size"));
                    return nullptr;
                }
                for (quint32 id : ids)
                    e->data.append(miniStream.mid(qsizetype(id) * MiniSectorSize, MiniSectorSize));
                e->data.truncate(size);
            } else if (size > 0) {
                auto d = r.readChain(start, size);
                if (!d)
                    return nullptr;
                e->data = *d;
            }
        }
        // Left and right siblings share the current parent and are queued one level deeper; the
        // order of the sibling tree is not checked.
        for (quint32 side : {rd32(dir, at + 0x44), rd32(dir, at + 0x48)})
            if (side != NoStream)
                todo.push_back({side, p.parent, p.depth + 1});
        const quint32 child = rd32(dir, at + 0x4C);
        Entry *raw = e.get();
        // A name repeated among siblings, ignoring case, is refused just as findOrCreate refuses
        // it.
        for (auto &sibling : p.parent->children)
            if (sibling->name.toUpper() == raw->name.toUpper()) {
                r.fail(QStringLiteral("the directory names an entry twice"));
                return nullptr;
            }
        p.parent->children.push_back(std::move(e));
        if (child != NoStream) {
            // A stream with a child link is refused.
            if (raw->stream) {
                r.fail(QStringLiteral("the directory is damaged"));
                return nullptr;
            }
            todo.push_back({child, raw, p.depth + 1});
        }
    }
    return cf;
}

CompoundFile::Entry *CompoundFile::find(const QString &path) const
{
    // Matches each part ignoring case and does not check names; a path through a stream finds
    // nothing, since streams have no children.
    Entry *at = m_root.get();
    for (const QString &part : path.split(u'/')) {
        Entry *found = nullptr;
        for (auto &c : at->children)
            if (c->name.compare(part, Qt::CaseInsensitive) == 0)
                found = c.get();
        if (!found)
            return nullptr;
        at = found;
    }
    return at;
}

std::optional<QByteArray> CompoundFile::streamData(const QString &path) const
{
    const Entry *e = find(path);
    if (!e || !e->stream)
        return std::nullopt;
    return e->data;
}

bool CompoundFile::replaceStream(const QString &path, const QByteArray &data, QString *error)
{
    Entry *e = find(path);
    // Only an existing stream can be replaced; the message tells a missing stream from one over
    // MaxStreamSize.
    if (!e || !e->stream || data.size() > MaxStreamSize) {
        if (error)
            *error = !e || !e->stream ? QStringLiteral("The stream \"%1\" does not exist.").arg(path)
                                      : QStringLiteral("The stream \"%1\" is too large.").arg(path);
        return false;
    }
    e->data = data;
    return true;
}

bool CompoundFile::save(const QString &fileName, QString *error) const
{
    // Any layout error from toBytes is reported without the file being touched.
    const auto bytes = toBytes(error);
    return bytes && saveFileReplacing(fileName, *bytes, error);
}

bool saveFileReplacing(const QString &fileName, const QByteArray &bytes, QString *error)
{
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Can not write \"%1\": %2").arg(fileName, why);
        return false;
    };
    // What a killed write of a workbook left in the folder goes first; the
    // old workbook stays until the new one is whole.
    const QString prefix = QStringLiteral("TarnwickWorkbook");
    // The fixed prefix ties this cleanup to temporaries made here; the target itself is not
    // touched until the rename.
    RemoveStaleTemporaries(folder, prefix);
    const QString temp = OwnedTemporaryPath(folder, prefix);
    const QByteArray tempName = QFile::encodeName(temp);
    // O_EXCL makes the open fail rather than reuse an existing path; the 0666 mode is further
    // limited by the umask.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // The guard closes the descriptor and removes the temporary on every early return, until keep
    // is set.
    struct Temp {
        int fd;
        QByteArray name;
        bool keep = false;
        ~Temp()
        {
            if (fd >= 0)
                ::close(fd);
            if (!keep)
                ::unlink(name.constData());
        }
    } t{fd, tempName};
    // A workbook written before keeps its mode.
    struct stat old {};
    // When the target already exists, its permission bits are copied; if copying them fails,
    // nothing is replaced.
    if (::stat(QFile::encodeName(fileName).constData(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Continues after partial writes and retries on EINTR; a write of zero bytes is reported as
    // ENOSPC.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
        done += n;
    }
    // The data is flushed to disk before the rename, so the new name never shows a partly written
    // file. fd is cleared so the guard does not close it twice.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        t.fd = -1;
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    t.fd = -1;
    // The rename happens within one folder, so it replaces the old file in a single step.
    if (::rename(tempName.constData(), QFile::encodeName(fileName).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // After the rename the temporary name no longer exists, so the guard must not unlink it.
    t.keep = true;
    // Syncing the folder makes the rename itself durable; failures here are ignored because the
    // new file is already in place.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
