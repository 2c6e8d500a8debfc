/*
 * Builds compound files with CompoundFile, saves or serializes them, and checks the result two
 * ways. olefile under Python reads every stream back and compares sizes and SHA-256 hashes. Small
 * helpers parse the header and directory bytes directly to check the version fields and DIFAT use,
 * and to check that each storage's children form a valid red-black tree in the format's name
 * order. Other tests check refused names and that failed saves leave the old file alone.
 */
#include "platform/xls/CompoundFile.h"

#include "tests/platform/xls/XlsOracle.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <QtEndian>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

QByteArray pattern(qsizetype size, int seed)
{
    // Repeatable pseudo-random bytes: each byte is the top eight bits of a linear congruential
    // step, with the seed mixed into the start so the streams differ from one another.
    QByteArray b(size, '\0');
    quint32 x = 2166136261u ^ quint32(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = char(x >> 24);
    }
    return b;
}

// One olefile line: kind, size, and a SHA-256 hash for a stream or the class id for the root.
struct ReadBack {
    QString kind;
    qint64 size = 0;
    QString hashOrClsid;
};

// What olefile reads from the file, by path.
QMap<QString, ReadBack> readWithOlefile(const QString &file)
{
    QMap<QString, ReadBack> result;
    const QString out = runOracle(debianPython(), {oracleScript("ole_dump.py"), file});
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        // Lines are kind, path, size and hash or class id; the root is keyed "<root>" and
        // everything else by path.
        if (f.size() == 4)
            result.insert(f[0] == "root" ? QStringLiteral("<root>") : f[1],
                          ReadBack{f[0], f[2].toLongLong(), f[3]});
    }
    return result;
}

QString sha256(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Streams of every size class: empty, in the mini stream, at the cut-off, a
// multi-sector stream and one of 9 MB, whose FAT needs DIFAT sectors; a
// storage two levels deep and enough entries for a tree of several levels.
TEST(CompoundFile, OlefileReadsEveryStreamByteForByte)
{
    TestFolders tf;
    CompoundFile cf;
    // olefile prints the class id as a GUID whose first three groups read these bytes
    // little-endian, hence the swapped order in the expected text.
    const QByteArray clsid = QByteArray::fromHex("2008020000000000c000000000000046");
    ASSERT_TRUE(cf.setRootClassId(clsid, nullptr));
    cf.setStorageTime(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));

    // Sizes straddle the 4096-byte mini stream cut-off: 4095 is the largest that goes to the mini
    // stream and 4096 the smallest that does not. Huge needs more than 109 FAT sectors.
    QMap<QString, QByteArray> streams{
        {"Empty", QByteArray()},
        {"Tiny", pattern(1, 1)},
        {"Small", pattern(63, 2)},
        {"MiniMax", pattern(4095, 3)},
        {"Cutoff", pattern(4096, 4)},
        {"Big", pattern(100000, 5)},
        {"Huge", pattern(9 * 1024 * 1024 + 7, 6)},
        {"Outer/Inner/Deep", pattern(700, 7)},
        {"Outer/Beside", pattern(5000, 8)},
    };
    // Twelve more streams under one storage give a sibling tree of several levels.
    for (int i = 0; i < 12; ++i)
        streams.insert(QStringLiteral("Many/S%1").arg(i, 2, 10, QChar('0')), pattern(10 + i * 37, 20 + i));
    for (auto it = streams.cbegin(); it != streams.cend(); ++it)
        ASSERT_TRUE(cf.addStream(it.key(), it.value(), nullptr)) << it.key().toStdString();
    ASSERT_TRUE(cf.addStorage("EmptyStorage", nullptr));

    const QString file = tf.root() + "container.bin";
    QString error;
    ASSERT_TRUE(cf.save(file, &error)) << error.toStdString();

    const auto read = readWithOlefile(file);
    EXPECT_EQ(read.value("<root>").hashOrClsid, "00020820-0000-0000-C000-000000000046");
    for (auto it = streams.cbegin(); it != streams.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(read.contains(it.key()));
        EXPECT_EQ(read[it.key()].kind, "stream");
        EXPECT_EQ(read[it.key()].size, it.value().size());
        EXPECT_EQ(read[it.key()].hashOrClsid, sha256(it.value()));
    }
    for (const char *storage : {"Outer", "Outer/Inner", "Many", "EmptyStorage"})
        EXPECT_EQ(read.value(storage).kind, "storage") << storage;
    // Besides the 21 streams, olefile lists the root and four storages: Outer, Outer/Inner, Many
    // and EmptyStorage.
    EXPECT_EQ(read.size(), streams.size() + 5);
}

TEST(CompoundFile, HeaderSaysVersion3WithDifatSectorsForALargeFat)
{
    CompoundFile cf;
    // 9 MB in 512-byte sectors is 18,432 sectors; at 128 entries per FAT sector that takes 144 FAT
    // sectors, more than the 109 the header can list, so DIFAT sectors are needed.
    ASSERT_TRUE(cf.addStream("Huge", pattern(9 * 1024 * 1024, 1), nullptr));
    const auto bytes = cf.toBytes(nullptr);
    ASSERT_TRUE(bytes);
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes->constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes->constData() + at); };
    // Header fields: major version 3 at 0x1A, sector shift 9 (512 bytes) at 0x1E, mini sector
    // shift 6 (64 bytes) at 0x20, FAT sector count at 0x2C and DIFAT sector count at 0x48.
    EXPECT_EQ(u16(0x1A), 3);
    EXPECT_EQ(u16(0x1E), 9);
    EXPECT_EQ(u16(0x20), 6);
    EXPECT_GT(u32(0x2C), 109u);  // FAT sectors
    EXPECT_GE(u32(0x48), 1u);    // DIFAT sectors
    EXPECT_EQ(bytes->size() % 512, 0);
}

TEST(CompoundFile, BadNamesAndDuplicatesAreRefused)
{
    CompoundFile cf;
    QString error;
    ASSERT_TRUE(cf.addStream("A/B", "x", &error));
    // Refused: an empty name, the ':' and '!' characters, a 32-character name (one past the
    // format's 31), an existing path in either case, a path under a stream, and an empty path
    // part.
    for (const QString &bad : {QString(), QString("a:b"), QString("x!"), QString(32, 'n'),
                               QString("A/B"), QString("a/b"), QString("A/B/C"), QString("A//C")}) {
        error.clear();
        EXPECT_FALSE(cf.addStream(bad, "y", &error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    // A class id must be exactly 16 bytes.
    EXPECT_FALSE(cf.setRootClassId("short", &error));
}

namespace {

// One directory entry as read from disk. red is true when the color byte is 0, and left, right and
// child are entry indices, with 0xFFFFFFFF meaning none.
struct DirEntry {
    QString name;
    int type = 0;
    bool red = false;
    quint32 left = 0, right = 0, child = 0;
};

// The directory of a small file (its FAT listed in the header).
std::vector<DirEntry> readDirectory(const QByteArray &file)
{
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(file.constData() + at); };
    std::vector<quint32> fat;
    // Only the header's own FAT sector list is read, so this works only for files whose FAT fits
    // in the header's 109 slots; each FAT sector holds 128 entries.
    for (quint32 i = 0; i < u32(0x2C); ++i) {
        // Sector n starts at 512 + n * 512 because the 512-byte header comes first.
        const qsizetype at = 512 + qsizetype(u32(0x4C + 4 * i)) * 512;
        for (int k = 0; k < 128; ++k)
            fat.push_back(u32(at + 4 * k));
    }
    std::vector<DirEntry> entries;
    // The directory chain starts at the sector named at 0x30 and follows the FAT until an end
    // marker, which is larger than any index in fat.
    for (quint32 sector = u32(0x30); sector < fat.size(); sector = fat[sector]) {
        // Each 512-byte directory sector holds four 128-byte entries.
        for (int k = 0; k < 4; ++k) {
            const qsizetype at = 512 + qsizetype(sector) * 512 + k * 128;
            DirEntry e;
            // The name length at 0x40 counts bytes including the terminating null, so len / 2 - 1
            // characters are read.
            const int len = qFromLittleEndian<quint16>(file.constData() + at + 0x40);
            for (int c = 0; c + 1 < len / 2; ++c)
                e.name += QChar(qFromLittleEndian<quint16>(file.constData() + at + 2 * c));
            e.type = uchar(file[at + 0x42]);
            e.red = file[at + 0x43] == 0;
            e.left = u32(at + 0x44);
            e.right = u32(at + 0x48);
            e.child = u32(at + 0x4C);
            entries.push_back(e);
        }
    }
    return entries;
}

bool nameBefore(const QString &a, const QString &b)
{
    // Directory siblings are ordered shorter name first, then by uppercase comparison.
    return a.size() != b.size() ? a.size() < b.size() : a.toUpper() < b.toUpper();
}

// Checks one sibling tree: names in order, no red node under a red one, the
// same count of black nodes on every path; returns that count (-1 on fault).
int checkTree(const std::vector<DirEntry> &dir, quint32 id, bool parentRed, QStringList &inOrder)
{
    // An empty subtree contributes no black nodes.
    if (id == 0xFFFFFFFF)
        return 0;
    if (id >= dir.size())
        return -1;
    const DirEntry &e = dir[id];
    if (parentRed && e.red)
        return -1;
    const int l = checkTree(dir, e.left, e.red, inOrder);
    inOrder << e.name;
    const int r = checkTree(dir, e.right, e.red, inOrder);
    if (l < 0 || r < 0 || l != r)
        return -1;
    // Returns the number of black nodes on each path down, counting this node only when it is
    // black.
    return l + (e.red ? 0 : 1);
}

} // namespace

TEST(CompoundFile, EachStorageKeepsItsEntriesAsARedBlackTree)
{
    // Counts around powers of two shape trees of different heights. 11 shares no factor with any
    // count, so (i*11) % count visits every k once, in a scrambled order.
    for (int count : {1, 2, 3, 4, 7, 8, 15, 16, 17, 40}) {
        SCOPED_TRACE(count);
        CompoundFile cf;
        QStringList names;
        for (int i = 0; i < count; ++i) {
            // Mixed lengths and cases, added out of order.
            const int k = (i * 11) % count;
            const QString name = (k % 3 ? QStringLiteral("s%1") : QStringLiteral("Stream%1")).arg(k);
            names << name;
            ASSERT_TRUE(cf.addStream("Box/" + name, QByteArray(i, 'x'), nullptr));
        }
        const auto bytes = cf.toBytes(nullptr);
        ASSERT_TRUE(bytes);
        const auto dir = readDirectory(*bytes);
        // At least the root, Box and the count streams.
        ASSERT_GE(dir.size(), size_t(count + 2));
        EXPECT_EQ(dir[0].name, "Root Entry");
        EXPECT_EQ(dir[0].type, 5);
        QStringList top;
        // The root's children must form a valid tree holding just Box.
        ASSERT_GT(checkTree(dir, dir[0].child, false, top), 0);
        ASSERT_EQ(top, QStringList{"Box"});
        quint32 box = 0;
        for (size_t i = 0; i < dir.size(); ++i)
            if (dir[i].name == "Box")
                box = quint32(i);
        EXPECT_EQ(dir[box].type, 1);
        QStringList inOrder;
        EXPECT_GT(checkTree(dir, dir[box].child, false, inOrder), 0);
        // The root of Box's sibling tree must be black.
        EXPECT_FALSE(dir[dir[box].child].red);
        std::sort(names.begin(), names.end(), nameBefore);
        // An in-order walk of a correct tree lists the names in the directory's sort order.
        EXPECT_EQ(inOrder, names);
    }
}

// The save goes through a temporary file beside the target, so a folder
// that refuses it leaves the old file as it was.
TEST(CompoundFile, AFailedSaveKeepsTheOldFile)
{
    // Root can write into a folder without write permission, so this check would not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder; covered by TargetsThatCannotBeWritten";
    TestFolders tf;
    const QString file = tf.writeFile("locked/book.xls", "old contents");
    // Read and execute but no write, so no temporary can be created beside the target.
    QFile::setPermissions(tf.root() + "locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    CompoundFile cf;
    ASSERT_TRUE(cf.addStream("Workbook", pattern(5000, 1), nullptr));
    QString error;
    EXPECT_FALSE(cf.save(file, &error));
    EXPECT_FALSE(error.isEmpty());
    // Write permission comes back before the file is read.
    QFile::setPermissions(tf.root() + "locked",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old contents");
}

TEST(CompoundFile, TargetsThatCannotBeWritten)
{
    TestFolders tf;
    CompoundFile cf;
    ASSERT_TRUE(cf.addStream("Workbook", pattern(5000, 1), nullptr));
    const QString keep = tf.writeFile("folder/keep.txt", "kept");
    QString error;
    EXPECT_FALSE(cf.save(tf.root() + "missing/book.xls", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(tf.root() + "missing/book.xls"));
    error.clear();
    // A path naming a folder must fail too, and the folder's contents stay put.
    EXPECT_FALSE(cf.save(tf.root() + "folder", &error));  // a folder, not a file
    EXPECT_FALSE(error.isEmpty());
    QFile f(keep);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "kept");

    // A disk that fills up half way: the old file stays, and nothing beside it.
    const QString file = tf.writeFile("full/book.xls", "old contents");
    error.clear();
    {
        // With writes capped at 1024 bytes, the 5000-byte stream cannot be written out in full.
        ScopedFileSizeLimit full(1024);
        ASSERT_TRUE(full.active());
        EXPECT_FALSE(cf.save(file, &error));
    }
    EXPECT_FALSE(error.isEmpty());
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old contents");
    // Hidden files are listed too, so even a hidden temporary would show.
    EXPECT_EQ(QDir(tf.root() + "full").entryList(QDir::Files | QDir::Hidden), QStringList{"book.xls"});
}
