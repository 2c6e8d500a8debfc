// The job-file reader: a genuine Jet 4 file read in place through libmdb
// (dates from their stored value, memo line breaks kept), SQLite job files,
// the choice of reader by the file's header, and files that are refused.
#include "jobs/JobFileReader.h"

#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "tests/support/JetFixture.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

double SerialOf(const QVariant &v)
{
    EXPECT_TRUE(v.canConvert<TDateTime>() && v.userType() == qMetaTypeId<TDateTime>()) << v.typeName();
    return v.value<TDateTime>().value;
}

TEST(JetJobFileReader, ReadsTheGenuineJetFileInPlace)
{
    const QString path = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(path);
    ASSERT_EQ(JobFileFormatOf(path), JobFileFormat::Jet);
    std::unique_ptr<JobFileReader> r = OpenJobFileReader(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->format(), JobFileFormat::Jet);
    EXPECT_EQ(r->tableNames(), QStringList{"DateTest"});
    EXPECT_TRUE(r->hasTable("datetest"));

    const std::vector<JobFileColumn> cols = r->columns("DateTest");
    const std::vector<std::pair<QString, FieldType>> expected{
        {"IDCol", FieldType::Integer},     {"DateTimeCol", FieldType::DateTime}, {"DateCol", FieldType::DateTime},
        {"TimeCol", FieldType::DateTime}, {"LongTextCol", FieldType::Text},     {"ShortTextCol", FieldType::Text}};
    ASSERT_EQ(cols.size(), expected.size());
    for (size_t i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(cols[i].name, expected[i].first);
        EXPECT_EQ(cols[i].type, expected[i].second) << cols[i].name.toStdString();
    }
    EXPECT_TRUE(r->columns("NoSuchTable").empty());

    const JobFileTable t = r->readTable("DateTest");
    ASSERT_EQ(t.rows.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t.row(i).value("IDCol"), QVariant(i + 1));

    const JobFileRow first = t.row(0);
    EXPECT_EQ(SerialOf(first.value("DateCol")), 44532.0);   // 2021-12-02
    EXPECT_EQ(first.value("ShortTextCol"), QVariant(QString("Hello")));

    // Dates libmdb's own text gets wrong: the year 9999 and years before 1900.
    EXPECT_EQ(SerialOf(t.row(1).value("DateTimeCol")), 2958101.0);   // 9999-01-01
    EXPECT_EQ(SerialOf(t.row(2).value("DateTimeCol")), -728.0);      // 1898-01-01
    EXPECT_EQ(SerialOf(t.row(3).value("DateTimeCol")), -463126.0);   // 0632-01-01
    EXPECT_EQ(EncodeDateSerial(9999, 1, 1), 2958101.0);
    EXPECT_EQ(EncodeDateSerial(1898, 1, 1), -728.0);

    // The memo keeps its line break; the escaped one stays as typed.
    EXPECT_EQ(t.row(5).value("LongTextCol"), QVariant(QString("New line\r\nin field")));
    EXPECT_EQ(t.row(5).value("ShortTextCol"), QVariant(QString("No new line")));
    EXPECT_EQ(t.row(4).value("LongTextCol"), QVariant(QString("Escaped new line \\r\\n in field")));

    // An absent column is told apart from a value.
    EXPECT_FALSE(first.field("NoSuchColumn").has_value());
    EXPECT_TRUE(first.field("longtextcol").has_value());
    EXPECT_THROW(r->readTable("JobHeader"), JobFileError);
}

TEST(JetJobFileReader, RefusesTextAndTruncatedFiles)
{
    const QString path = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(path);
    TestFolders folders;
    QFile fixture(path);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray whole = fixture.readAll();

    const QString text = folders.writeFile("data/Job.TK1", "JobID,Version\r\nJ-1,1052\r\n");
    EXPECT_FALSE(JobFileFormatOf(text).has_value());
    EXPECT_THROW(OpenJobFileReader(text), JobFileError);

    // Cut within a page, and cut at a page boundary with the table's pages gone.
    for (qsizetype size : {whole.size() / 2 + 100, qsizetype(4096 * 3), qsizetype(4096 * 5)}) {
        SCOPED_TRACE(size);
        const QString cut = folders.writeFile(QString("data/Cut%1.TK1").arg(size), whole.left(size));
        ASSERT_EQ(JobFileFormatOf(cut), JobFileFormat::Jet);
        EXPECT_THROW(
            {
                std::unique_ptr<JobFileReader> r = OpenJobFileReader(cut);
                r->readTable("DateTest");
            },
            JobFileError);
    }
}

// One byte of a catalogue row changed: libmdb reads the file, printing a
// dump of the page to standard output on the way, which must not be taken
// for the helper's answer.
TEST(JetJobFileReader, ReadsAFileOnWhichLibmdbPrints)
{
    const QString path = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(path);
    TestFolders folders;
    QFile fixture(path);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QByteArray printing = fixture.readAll();
    ASSERT_GT(printing.size(), 148494);
    ASSERT_EQ(quint8(printing.at(148494)), 0x32);
    printing[148494] = '\0';
    const QString file = folders.writeFile("data/Printing.TK1", printing);
    std::unique_ptr<JobFileReader> r;
    try {
        r = OpenJobFileReader(file);
    } catch (const JobFileError &e) {
        FAIL() << e.message().toStdString();
    }
    EXPECT_EQ(r->tableNames(), QStringList{"DateTest"});
    EXPECT_EQ(r->columns("DateTest").size(), 6u);
    EXPECT_EQ(r->readTable("DateTest").rows.size(), 6);
}

// Files libmdb cannot read are refused with their name, as files that could
// not be read, whatever the helper answered.
TEST(JetJobFileReader, AFileLibmdbCannotReadIsRefusedWithItsName)
{
    const QString path = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(path);
    TestFolders folders;
    QFile fixture(path);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray whole = fixture.readAll();
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"header page, then blank pages", whole.left(4096) + QByteArray(4096 * 8, '\0')},
        {"header page, then noise", whole.left(4096) + QByteArray(4096 * 8, char(0x5A))},
        {"cut within a page", whole.left(whole.size() / 2 + 100)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folders.writeFile(QString("data/%1.TK1").arg(c.name), c.content);
        ASSERT_EQ(JobFileFormatOf(file), JobFileFormat::Jet);
        try {
            std::unique_ptr<JobFileReader> r = OpenJobFileReader(file);
            r->readTable("DateTest");
            ADD_FAILURE() << "read";
        } catch (const JobFileError &e) {
            EXPECT_TRUE(e.message().endsWith(": " + file)) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains("answer")) << e.message().toStdString();
        }
    }
}

// The largest resident size of this process so far, in kB (/proc VmHWM).
qint64 PeakResidentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Everything Qt logs while it lives.
struct LogCapture {
    LogCapture()
    {
        text().clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            text() += msg + QLatin1Char('\n');
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    static QString &text()
    {
        static QString t;
        return t;
    }
    QtMessageHandler previous = nullptr;
};

// Damaged copies of the genuine file: cut short, one byte of a catalogue
// row changed (libmdb then loops for ever, printing a warning per turn and
// growing), and 284 bytes flipped past the header at seeded places.
TEST(JetJobFileReader, DamagedFilesFailWithinTheLimitWithoutFloodingOrGrowing)
{
    const QString path = JetFixture();
    TARNWICK_REQUIRE_JET_FIXTURE(path);
    ASSERT_FALSE(JetReaderProgram().isEmpty());
    TestFolders folders;
    QFile fixture(path);
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray whole = fixture.readAll();
    ASSERT_EQ(whole.at(151201), '\0');

    QByteArray looping = whole;
    looping[151201] = char(0xC8);
    QByteArray flipped = whole;
    QRandomGenerator random(284);
    for (int i = 0; i < 284; ++i)
        flipped[4096 + random.bounded(int(whole.size()) - 4096)] = char(random.bounded(256));
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"cut within a page", whole.left(whole.size() / 2 + 100)},
        {"cut at a page", whole.left(4096 * 5)},
        {"looping catalogue", looping},
        {"284 bytes flipped", flipped},
    };
    const qint64 limitMs = JetReaderLimitsFor(whole.size()).timeMs;
    const qint64 peakBefore = PeakResidentKb();
    LogCapture log;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folders.writeFile(QString("data/%1.TK1").arg(c.name), c.content);
        QElapsedTimer clock;
        clock.start();
        // Either the opening or the table read refuses it; a fuzzed file may
        // also read, but then only as the table it is.
        try {
            std::unique_ptr<JobFileReader> r = OpenJobFileReader(file);
            const JobFileTable t = r->readTable("DateTest");
            EXPECT_STREQ(c.name, "284 bytes flipped");
            EXPECT_LE(t.rows.size(), 6);
        } catch (const JobFileError &e) {
            EXPECT_TRUE(e.message().endsWith(file)) << e.message().toStdString();
        }
        // Two runs at most (catalogue, table), each within its limit.
        EXPECT_LT(clock.elapsed(), 2 * limitMs + 5000);
    }
    // The helper's standard error (hundreds of MB for the looping file)
    // reaches the log as one short line per stopped run.
    EXPECT_LT(log.text().size(), 8 * 1024) << log.text().left(2000).toStdString();
    EXPECT_TRUE(log.text().contains("could not be read within")) << log.text().toStdString();
    // The helper grew, not this program.
    EXPECT_LT(PeakResidentKb() - peakBefore, 64 * 1024);
}

TEST(JetJobFileReader, LimitsGrowWithTheFileSize)
{
    const JetReaderLimits small = JetReaderLimitsFor(300 * 1024);
    const JetReaderLimits large = JetReaderLimitsFor(qint64(400) * 1024 * 1024);
    EXPECT_EQ(small.timeMs, 10000);
    EXPECT_EQ(large.timeMs, 410000);   // a genuine large file is never cut off
    EXPECT_GT(large.memoryBytes, small.memoryBytes);
    EXPECT_GT(large.outputBytes, qint64(400) * 1024 * 1024);
}

// A SQLite job file as the tests of the import write them.
QString WriteSqliteJobFile(const TestFolders &folders, const QString &name)
{
    const QString path = folders.dataFolder() + name;
    QDir().mkpath(folders.dataFolder());
    Connection c;
    ConnectionSettings s;
    s.filePath = path;
    c.open(s);
    c.execute("CREATE TABLE System (Version INTEGER)");
    c.execute("INSERT INTO System (Version) VALUES (1052)");
    c.execute("CREATE TABLE JobHeader (JobID TEXT, \"Project Name\" TEXT, FabLine REAL, MenLine INTEGER, "
              "DateReqd DATETIME, ImportOK BOOLEAN, Extra1 MEMO)");
    c.execute("INSERT INTO JobHeader VALUES ('J-1', 'Harbour', 12.5, 2, '2025-03-05 00:00:00.000', 1, 'a\r\nb')");
    c.execute("INSERT INTO JobHeader VALUES ('J-2', NULL, NULL, NULL, NULL, 0, '')");
    c.close();
    return path;
}

TEST(SqliteJobFileReader, ReadsTablesWithTypesAndNulls)
{
    TestFolders folders;
    // Chosen by the header whatever the name says.
    const QString path = WriteSqliteJobFile(folders, "Job.mdb");
    ASSERT_EQ(JobFileFormatOf(path), JobFileFormat::Sqlite);
    std::unique_ptr<JobFileReader> r = OpenJobFileReader(path);
    EXPECT_EQ(r->format(), JobFileFormat::Sqlite);
    EXPECT_EQ(r->SystemVersion(), 1052);
    EXPECT_EQ(r->columnNames("jobheader"),
              (QStringList{"JobID", "Project Name", "FabLine", "MenLine", "DateReqd", "ImportOK", "Extra1"}));

    const std::optional<JobFileRow> first = r->FirstJobHeader();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value("jobid"), QVariant(QString("J-1")));
    EXPECT_EQ(first->value("project name"), QVariant(QString("Harbour")));
    EXPECT_EQ(first->value("FabLine"), QVariant(12.5));
    EXPECT_EQ(first->value("MenLine"), QVariant(2));
    EXPECT_EQ(SerialOf(first->value("DateReqd")), EncodeDateSerial(2025, 3, 5));
    EXPECT_EQ(first->value("ImportOK"), QVariant(true));
    EXPECT_EQ(first->value("Extra1"), QVariant(QString("a\r\nb")));

    const JobFileRow second = r->readTable("JobHeader").row(1);
    ASSERT_TRUE(second.field("FabLine").has_value());
    EXPECT_FALSE(second.field("FabLine")->isValid());   // null, but present
    EXPECT_FALSE(second.field("Warehouse").has_value());   // absent
    EXPECT_EQ(second.value("Extra1"), QVariant(QString("")));

    EXPECT_FALSE(r->hasTable("LaborTally"));
    EXPECT_TRUE(r->columns("LaborTally").empty());
    EXPECT_THROW(r->readTable("LaborTally"), JobFileError);
}

TEST(SqliteJobFileReader, RefusesTruncatedAndMissingFiles)
{
    TestFolders folders;
    const QString path = WriteSqliteJobFile(folders, "Whole.TK1");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    ASSERT_GT(whole.size(), 2048);
    const QString cut = folders.writeFile("data/Cut.TK1", whole.left(whole.size() / 2 + 10));
    EXPECT_THROW(
        {
            std::unique_ptr<JobFileReader> r = OpenJobFileReader(cut);
            r->readTable("JobHeader");
        },
        JobFileError);
    EXPECT_THROW(OpenJobFileReader(folders.dataFolder() + "Missing.TK1"), JobFileError);
    const QString empty = folders.writeFile("data/Empty.TK1", QByteArray());
    EXPECT_THROW(OpenJobFileReader(empty), JobFileError);
}

} // namespace
