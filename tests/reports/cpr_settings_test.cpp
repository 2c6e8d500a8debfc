// CPR settings files: the lines written, the safe write, reading back in any
// order, read errors part-way, and the file names.

#include "reports/CprSettings.h"

#include "tests/reports/ReportColumnsSupport.h"

#include <QBuffer>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <random>

namespace {

// The file with every box checked, spelled out line by line.
QByteArray AllCheckedFile()
{
    // The marker line, a blank, then the Project header with no value, since Project carries no
    // box of its own; the 9 other group headers each carry one.
    QStringList lines = {"Tarnboard Custom Period Report settings:", "", "G Project:"};
    // The Project fields by the names the file uses; each is written as "F <name>: True".
    for (const char *f : {"JobNumber", "Orrery", "Project Name", "CompanyName", "FabHours", "PostedHours",
                          "FabEfficiency", "Priority"})
        lines << QStringLiteral("F %1: True").arg(QLatin1String(f));
    // Each area becomes a blank line, its own "G <area>: True" header, then its fields; 7 areas
    // have 8 fields and Outlets has 7 because it has no Men field. That gives 7 × 8 + 7 = 63 area
    // fields.
    for (const char *a : {"Line", "Nipple", "LineCombined", "NonWelded", "Welded", "WeldedCombined", "Outlets",
                          "Hanger"}) {
        const QString area = QLatin1String(a);
        lines << "" << QStringLiteral("G %1: True").arg(area);
        // The area's fields built from its name; "Line" gives FabCntLine, LinePieces, LineToDo,
        // LineDone, FabLine, FabHoursLine, FabEfficiencyLine and then MenLine.
        QStringList fields = {"FabCnt" + area, area + "Pieces", area + "ToDo", area + "Done", "Fab" + area,
                              "FabHours" + area, "FabEfficiency" + area};
        if (area != "Outlets")
            fields << "Men" + area;
        for (const QString &f : fields)
            lines << QStringLiteral("F %1: True").arg(f);
    }
    // The Other group closes the file; its 10 fields bring the total to 8 + 63 + 10 = 81, the size
    // of CprFields().
    lines << "" << "G Other: True";
    for (const char *f : {"Weight", "PlannedDlvDate", "ToBeShipped", "ShippedDate", "UploadDate", "DateReqd", "ShipVia",
                          "Truck", "TruckColorCode", "MaxPipeScrapPercent"})
        lines << QStringLiteral("F %1: True").arg(QLatin1String(f));
    // Joined with CR LF and closed with one more, so every line ends in CR LF: 3 + 8 + 79 + 12 =
    // 102 lines. The 90 "True" are the 81 fields and the 9 valued groups.
    return (lines.join("\r\n") + "\r\n").toUtf8();
}

// A file that cannot be opened reads as an empty array, so a missing file fails any comparison
// with real content.
QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Any of the three write bits counts as writable; no bit set means the file was left read-only.
bool Writable(const QString &path)
{
    // The mode bits, not what this user may do (root may write anything).
    return QFile(path).permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther);
}

// A device whose reads fail once `limit` bytes have been read.
class FailingDevice : public QBuffer {
public:
    // A device that serves only the first `limit` bytes of the data and then fails.
    FailingDevice(const QByteArray &data, qint64 limit) : m_limit(limit)
    {
        setData(data);
        // Unbuffered, so QIODevice does not read ahead; each read reaches readData with the
        // position it really has.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // At or past the limit every read fails with -1. A failed read is not the same as end of
        // data, so ReadCprValues can tell a read error from a short file.
        if (pos() >= m_limit)
            return -1;
        // A read that crosses the limit is shortened to end at it. With the limit at 60 and the
        // position at 50, a request for 100 bytes returns 10.
        return QBuffer::readData(data, std::min(maxSize, m_limit - pos()));
    }

private:
    // The byte offset at which reads start to fail.
    qint64 m_limit;
};

} // namespace

// The tables must agree with the file written: 81 fields, 9 valued groups and 3272 in total width.
TEST(CprFile, TablesOfTheSettings)
{
    EXPECT_EQ(CprGroups().size(), kCprGroups);
    EXPECT_EQ(CprFields().size(), 81);
    ASSERT_EQ(CprSettings().size(), kCprSettingCount);
    // 9 group settings, one fewer than the group headers in the file, because Project has no
    // value.
    EXPECT_EQ(std::count_if(CprSettings().begin(), CprSettings().end(), [](const CprSetting &s) { return s.isGroup; }),
              9);
    // The column widths of all 81 fields added together.
    int width = 0;
    for (const CprField &f : CprFields())
        width += f.width;
    EXPECT_EQ(width, 3272);
    // The combined areas keep their crew in the first area's column.
    const QVector<CprField> fields = CprFields();
    // Looks a field up by its check box name.
    auto field = [&](const char *box) {
        return *std::find_if(fields.begin(), fields.end(), [box](const CprField &f) { return f.boxName == box; });
    };
    // The combined line area's crew box has its own file line, "F MenLineCombined:", but it reads
    // its value from the MenLine column.
    EXPECT_EQ(field("chkLineCombinedMen").field, "MenLine");
    EXPECT_EQ(field("chkLineCombinedMen").pattern, "F MenLineCombined:");
    EXPECT_EQ(field("chkWeldedCombinedMen").field, "MenWelded");
    EXPECT_EQ(field("chkWeldedCombinedFabEff").caption, "Combined Welded Fab Eff.");
    // The Operations box of the Line area is captioned "Line Done".
    EXPECT_EQ(field("chkLineOperations").caption, "Line Done");
}

TEST(CprFile, AllCheckedWrittenByteForByteReadOnlyAndReadBack)
{
    // The fixture's folder also backs the settings hooks for the length of the test.
    CprFolderFixture f;
    const QString path = f.folder + "All.CPR";
    // All settings checked, turned into lines and written through the safe write.
    ASSERT_TRUE(WriteCprFileSafely(path, CprFileLines(AllChecked())));
    const QByteArray bytes = ReadAll(path);
    // Compared byte for byte with the file spelled out in AllCheckedFile.
    EXPECT_EQ(bytes, AllCheckedFile());
    EXPECT_EQ(bytes.count("\r\n"), 102);
    EXPECT_EQ(bytes.count("True"), 90);
    EXPECT_TRUE(bytes.contains("\r\nG Project:\r\n"));
    // A written settings file is left without any write bit.
    EXPECT_FALSE(Writable(path));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Every value starts false, so each true has to come from the file.
    QVector<bool> values(kCprSettingCount, false);
    EXPECT_EQ(ReadCprValues(file, values), CprReadStatus::Ok);
    EXPECT_EQ(values, AllChecked());
}

// The reader keys on each line's pattern, not on its position, and lines it does not know are
// skipped.
TEST(CprFile, LinesInAnyOrderWithBlankAndUnknownLinesReadTheSame)
{
    QVector<bool> written(kCprSettingCount);
    // Every third setting is false, from index 0 on (0, 3, 6, ...); the rest are true.
    for (int i = 0; i < written.size(); ++i)
        written[i] = i % 3 != 0;
    QStringList lines = CprFileLines(written);
    // The marker stays first, because the reader checks only the first line for it.
    const QString first = lines.takeFirst();
    // The fixed seed gives the same shuffle on every run.
    std::mt19937 random(7);
    std::shuffle(lines.begin(), lines.end(), random);
    // Before the loop, "Something else" goes in at position 0, then "   " at 9, and the two
    // alternate every ninth position. Each insert shifts the rest of the list by one.
    for (int i = 0; i < lines.size(); i += 9)
        lines.insert(i, i % 2 ? "   " : "Something else");
    QBuffer buffer;
    // The last line has no CR LF after it; it must still be read.
    buffer.setData((first + "\r\n" + lines.join("\r\n")).toUtf8());
    buffer.open(QIODevice::ReadOnly);
    // Every value starts true, so each false has to come from the file.
    QVector<bool> values(kCprSettingCount, true);
    EXPECT_EQ(ReadCprValues(buffer, values), CprReadStatus::Ok);
    EXPECT_EQ(values, written);
}

TEST(CprFile, MissingLinesKeepTheirValueAndAReadErrorKeepsWhatCameBefore)
{
    // The marker line has neither the program name nor the colon; the reader still accepts it,
    // because it finds the marker anywhere in the first line.
    const QByteArray data = "Custom Period Report settings\r\nF JobNumber: False\r\nG Line: False\r\nF Priority: False\r\n";
    QVector<bool> values = AllChecked();
    // The limit is the offset of "F Priority", so the first three lines arrive whole and the read
    // of the fourth fails.
    FailingDevice device(data, data.indexOf("F Priority"));
    // ReadError is returned, yet the two values read before the failure stay applied.
    EXPECT_EQ(ReadCprValues(device, values), CprReadStatus::ReadError);
    const QVector<CprSetting> &s = CprSettings();
    for (int i = 0; i < s.size(); ++i) {
        // Only the JobNumber field and the Line group are cleared. Priority is never reached and
        // stays true, as does every setting the data leaves out.
        const bool cleared = s[i].pattern == "F JobNumber:" || s[i].pattern == "G Line:";
        EXPECT_EQ(values[i], !cleared) << qPrintable(s[i].pattern);
    }
    // The first line's cases.
    const struct {
        QByteArray data;
        CprReadStatus status;
    } cases[] = {{"", CprReadStatus::Empty},
                 {"  \r\nF JobNumber: False\r\n", CprReadStatus::Empty},
                 {"Schedule settings\r\n", CprReadStatus::Invalid},
                 {"x Custom Period Report settings y", CprReadStatus::Ok}};
    // Each case starts all checked and must end unchanged. No data, or a blank first line, gives
    // Empty even when settings follow it; any other first line without the marker gives Invalid.
    for (const auto &c : cases) {
        QBuffer b;
        b.setData(c.data);
        b.open(QIODevice::ReadOnly);
        QVector<bool> v = AllChecked();
        EXPECT_EQ(ReadCprValues(b, v), c.status) << c.data.constData();
        EXPECT_EQ(v, AllChecked());
    }
}

TEST(CprFile, FailedWriteKeepsTheOldFile)
{
    // Makes a good file first, so there are old bytes to keep.
    CprFolderFixture f;
    const QString path = f.folder + "Week.CPR";
    ASSERT_TRUE(WriteCprFileSafely(path, CprFileLines(AllChecked())));
    const QByteArray before = ReadAll(path);
    CprWriteLineHook = [](int line) { return line < 50; };
    EXPECT_FALSE(WriteCprFileSafely(path, CprFileLines(QVector<bool>(kCprSettingCount))));
    // Cleared again, so the next write goes through whole.
    CprWriteLineHook = nullptr;
    // The old bytes survive the failed write unchanged, still read-only.
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(Writable(path));
    // The failed write leaves no temporary file in the folder.
    EXPECT_EQ(QDir(f.folder).entryList(QDir::Files), QStringList({"Week.CPR"}));   // no leftovers

    // A read-only file is replaced by a good write.
    ASSERT_TRUE(WriteCprFileSafely(path, CprFileLines(QVector<bool>(kCprSettingCount))));
    // 90 "False" shows the new file replaced the read-only old one.
    EXPECT_EQ(ReadAll(path).count("False"), 90);
    EXPECT_FALSE(Writable(path));
}

// The settings file may lie in a folder other users write: a link at its
// name (another account's, to a file of root's, or dangling) is replaced by
// the new file, never written through.
TEST(CprFile, ALinkAtTheNameIsReplacedNeverWrittenThrough)
{
    CprFolderFixture f;
    // A subfolder holding the file a link may point at.
    const QString kept = f.folder + "kept/";
    ASSERT_TRUE(QDir().mkpath(kept));
    {
        QFile root(kept + "root.txt");
        ASSERT_TRUE(root.open(QIODevice::WriteOnly));
        root.write("root's file\n");
    }
    // Run twice: once with the link pointing at an existing file, once dangling.
    for (const QString &to : {kept + "root.txt", kept + "missing.txt"}) {
        SCOPED_TRACE(to.toStdString());
        const QString path = f.folder + "Linked.CPR";
        // Clears what the previous round left at the name before the link is made.
        QFile::remove(path);
        ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(path).constData()), 0);
        // Under root the link is given to another user id, so the writer meets a link that is not
        // its own.
        if (::geteuid() == 0)
            ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, gid_t(-1)), 0);
        // The write succeeds in both rounds.
        ASSERT_TRUE(WriteCprFileSafely(path, CprFileLines(AllChecked())));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        // lstat does not follow links; a regular file at the name means the link itself was
        // replaced.
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(ReadAll(path), AllCheckedFile());
        // The link's target keeps its bytes, and a dangling target is never created.
        EXPECT_EQ(ReadAll(kept + "root.txt"), "root's file\n");
        EXPECT_FALSE(QFile::exists(kept + "missing.txt"));
    }
}

TEST(CprFile, FileNames)
{
    // Everything after the first dot of the name gives way to ".CPR", with the base kept in its
    // own case: "a.b.c" becomes "a.CPR" and "week.cpr" becomes "week.CPR".
    const struct {
        const char *given, *kept;
    } cases[] = {{"Week.txt", "Week.CPR"}, {"Week", "Week.CPR"}, {"Week.CPR", "Week.CPR"},
                 {"week.cpr", "week.CPR"}, {"a.b.c", "a.CPR"},   {"NONE", "NONE.CPR"}};
    for (const auto &c : cases)
        EXPECT_EQ(CprFileName(QString::fromLatin1(c.given)), c.kept) << c.given;

    CprFolderFixture f;
    // The file is made on disk in lower case.
    f.useFile("week.cpr", "x");
    EXPECT_EQ(FindCprFile(f.folder, "week.cpr"), f.folder + "week.cpr");
    // The lookup ignores case and returns the name as it is on disk.
    EXPECT_EQ(FindCprFile(f.folder, "Week.CPR"), f.folder + "week.cpr");
    EXPECT_EQ(FindCprFile(f.folder, "Month.CPR"), "");
    // A missing name or an empty one both give an empty path.
    EXPECT_EQ(FindCprFile(f.folder, ""), "");
}

// A settings file is read where it is found: a file, or the program's own
// link to one; a folder, a FIFO or a dangling link at the name is no file,
// and nothing waits on it.
TEST(CprFile, OnlyAFileOrALinkToOneIsRead)
{
    CprFolderFixture f;
    f.useFile("week.cpr", "Tarnboard Custom Period Report settings:\r\n");
    const QByteArray folder = QFile::encodeName(f.folder);
    // A link to the real file, a dangling link, a FIFO and a folder, each under a .CPR name.
    ASSERT_EQ(::symlink(folder + "week.cpr", folder + "Linked.CPR"), 0);
    ASSERT_EQ(::symlink(folder + "gone.cpr", folder + "Dangling.CPR"), 0);
    ASSERT_EQ(::mkfifo(folder + "Fifo.CPR", 0666), 0);
    ASSERT_TRUE(QDir().mkpath(f.folder + "Folder.CPR"));
    const struct {
        const char *name, *found;
        QByteArray bytes;
    } cases[] = {
        {"WEEK.cpr", "week.cpr", "Tarnboard Custom Period Report settings:\r\n"},
        {"linked.cpr", "Linked.CPR", "Tarnboard Custom Period Report settings:\r\n"},
        {"Dangling.CPR", "", ""},
        {"fifo.cpr", "", ""},
        {"Folder.CPR", "", ""},
    };
    // Found names give the entry as it is on disk, and its bytes replace "left"; a link's bytes
    // are its target's. Every other case returns false and leaves "left" as it was. Opening the
    // FIFO for reading would block with no writer, so reaching the end of the FIFO case shows it
    // was never opened.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindCprFile(f.folder, c.name), *c.found ? f.folder + c.found : QString());
        QByteArray bytes = "left";
        EXPECT_EQ(ReadCprFileBytes(f.folder, c.name, &bytes), *c.found != 0);
        EXPECT_EQ(bytes, *c.found ? c.bytes : QByteArray("left"));
    }
}
