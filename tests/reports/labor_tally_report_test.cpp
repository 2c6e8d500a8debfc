// The labor tally report: the PDF of a job's tally on both stores with the
// combine flags off and on, its page and fonts, the file's name and place,
// the empty job, an old file that cannot be removed and a folder that cannot
// be written; the report-cell fitting; the PDF names of reports.
#include "reports/LaborTallyReportFrm.h"

#include "common/ProgramGlobals.h"
#include "common/ReportCellFitting.h"
#include "common/ScheduleHelpers.h"
#include "common/SystemInfo.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/db/DbError.h"
#include "reports/ReportOutput.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PdfLayout.h"
#include "tests/support/PdfTools.h"
#include "tests/support/TestConnections.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// File is a SQLite branch file; Server is the PostgreSQL test database.
enum class Store { File, Server };

// Records what would be handed to the desktop's viewer.
class OpenerRecorder {
public:
    // The paths handed to the opener, in order.
    QStringList opened;
    // Keeps the opener already installed and puts in one that records each path and reports
    // success; the destructor puts the kept one back, so tests do not leak into each other.
    OpenerRecorder() : m_saved(TheReportFileOpener())
    {
        // The comma expression appends the path and then yields true.
        TheReportFileOpener() = [this](const QString &path) { return opened << path, true; };
    }
    ~OpenerRecorder() { TheReportFileOpener() = m_saved; }

private:
    std::function<bool(const QString &)> m_saved;
};

// Crew sizes as the crew table keeps them; looked up ignoring case, as the
// main window's lookup does.
int Crew(const QString &area)
{
    // Keys are kept in lower case and looked up through toLower, so "Welds" finds 2. An area not
    // listed gets 1. The non welded crew of 0 still prints as "1 man".
    static const QMap<QString, int> crews{{"branchline", 2}, {"nipple", 4},     {"welded main", 3},
                                          {"non welded", 0}, {"welds", 2},      {"hangers", 5}};
    return crews.value(area.toLower(), 1);
}

class LaborTallyTest : public ::testing::Test {
protected:
    WarehouseFixture f;
    Connection conn;
    OpenerRecorder opener;
    std::unique_ptr<PgTestDatabase> pg;

    // Puts back the program-wide flags that tests change.
    void TearDown() override
    {
        LinesNipplesCombined = WeldMainsCombined = false;
        IsSqlServer = false;
    }
    // Returns false only when the server store is asked for and no server is configured. pg is
    // made first, so the caller can check it.
    bool openStore(Store store)
    {
        if (store == Store::Server) {
            pg = std::make_unique<PgTestDatabase>();
            if (!PgTestDatabase::serverConfigured())
                return false;
            conn.open(PgConnectionSettings(*pg));
            CreateServerSchedule(conn);
        } else {
            // The file store is a fresh branch file for warehouse 0101.
            conn.open(SqliteConnectionSettings(f.makeFileBranch(QStringLiteral("0101"), false)));
        }
        return true;
    }
    void addRow(const QString &job, int section, int qty, const QString &part, const QString &desc, double perHour,
                double hours)
    {
        // "desc" is quoted because it is an SQL keyword.
        conn.execute(QStringLiteral("INSERT INTO LaborTally (JobID, SectionID, Qty, VantrelPartName, \"desc\", "
                                    "PiecePerHour, Hrs) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {job, section, qty, part, desc, perHour, hours});
    }
    // Sections 1 to 5; section 1 in two rows.
    void addFixtureJob(const QString &job)
    {
        addRow(job, 1, 10, "BL-200", "Branch line 2in", 2.5, 4.0);
        addRow(job, 1, 4, "BL-300", "Branch line 3in", 1.125, 2.0);
        addRow(job, 2, 40, "NP-100", "Nipple 1in", 8, 6.0);
        addRow(job, 3, 3, "WM-600", "Welded main 6in", 0.24, 12.5);
        addRow(job, 4, 2, "GM-400", "Grooved main 4in", 1, 2.0);
        addRow(job, 5, 12, "W-2", "Butt welds", 4, 3.0);
    }
    // The form for one job, with fixed company and job number, Crew as its crew lookup and the
    // test's connection.
    std::unique_ptr<TfrmLaborTallyReport> form(const QString &job, const QString &project)
    {
        auto w = std::make_unique<TfrmLaborTallyReport>(nullptr);
        w->TallyJobID = job;
        w->TallyProjectName = project;
        w->TallyCompanyName = QStringLiteral("Acme Piping");
        w->TallyJobNumber = QStringLiteral("T-55");
        w->GetMenForArea = Crew;
        w->SetLaborTallyConnection(conn);
        return w;
    }
};

// The lines of a text that hold a piece.
QStringList LinesWith(const QString &text, const QString &piece)
{
    // simplified() collapses the PDF text's column spacing into single blanks, so both the match
    // and the lines returned ignore layout width.
    QStringList out;
    for (const QString &line : text.split('\n'))
        if (line.simplified().contains(piece))
            out << line.simplified();
    return out;
}

struct TallyCase {
    Store store;
    bool combined;
};

class LaborTallyPdfTest : public LaborTallyTest, public ::testing::WithParamInterface<TallyCase> {};

// One test for each store and each setting of both combine flags.
TEST_P(LaborTallyPdfTest, SectionsCrewLinesAndJobTotal)
{
    const TallyCase c = GetParam();
    // openStore fails only for an unconfigured server; pg then exists for the requirement check.
    if (!openStore(c.store)) {
        TARNWICK_REQUIRE_PG(*pg);
    }
    // A job id with a quote in it; its rows must still be found.
    addFixtureJob(QStringLiteral("J'1"));
    // A row of another job; it must not show up.
    addRow(QStringLiteral("J-other"), 6, 1, "H-1", "Hanger", 1, 50);
    LinesNipplesCombined = WeldMainsCombined = c.combined;
    ProgramVersion = QStringLiteral("3.1.14");
    auto w = form(QStringLiteral("J'1"), QStringLiteral("North Tower"));
    ASSERT_TRUE(w->RunLaborTallyReport()) << f.prompter.lastText().toStdString();
    // The file is ProgramFolder, then the project name, then "_LaborTally.pdf".
    const QString file = ProgramFolder + "North Tower_LaborTally.pdf";
    EXPECT_EQ(w->reportFile(), file);
    // The finished PDF is handed to the viewer exactly once, and no message box is shown.
    EXPECT_EQ(opener.opened, QStringList{file});
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();

    const QString text = pdf_tools::LayoutText(file);
    SCOPED_TRACE(text.toStdString());
    EXPECT_TRUE(text.contains("Job: North Tower"));
    EXPECT_TRUE(text.contains("Job # T-55"));
    EXPECT_TRUE(text.contains("Tarnboard Tally Report"));
    for (const char *title : {"Fab for BranchLines", "Fab for Nipples", "Fab for Welded Mains",
                              "Fab for Non Welded Mains", "Weld Labor"})
        EXPECT_EQ(LinesWith(text, title).size(), 1u) << title;
    // Section 5 is titled "Weld Labor" without the "Fab for" prefix.
    EXPECT_TRUE(LinesWith(text, "Fab for Weld Labor").isEmpty());
    EXPECT_FALSE(text.contains("Hanger"));   // another job's row
    // A row: quantity, part, description, operations per hour, hours.
    const QStringList row = LinesWith(text, "BL-300");
    ASSERT_EQ(row.size(), 1u);
    // A row's fields in order: quantity, part, description, rate as stored (1.125), and hours as
    // h:mm (2.0 prints as 2:00).
    EXPECT_EQ(row[0], "4 BL-300 Branch line 3in 1.125 2:00");

    struct Expected {
        const char *crewLine;
        const char *area;
        const char *perCrew;
    };
    QList<Expected> expected;
    // Combined, sections 1 and 2 give 12 hours over 4 men, 3:00 each, and the two mains give 12.5
    // + 2 = 14:30 for one man. Apart, each section stands alone: 12.5 hours over 3 men is 4:10,
    // and the Non Welded crew of 0 prints as 1 man.
    if (c.combined)
        expected = {{"4 men to complete 12:00 hours requires:", "Line & Nipple", "3:00"},
                    {"1 man to complete 14:30 hours requires:", "All Mains", "14:30"},
                    {"2 men to complete 3:00 hours requires:", "Welds", "1:30"}};
    else
        expected = {{"2 men to complete 6:00 hours requires:", "Line & Nipple", "3:00"},
                    {"4 men to complete 6:00 hours requires:", "Nipple", "1:30"},
                    {"3 men to complete 12:30 hours requires:", "All Mains", "4:10"},
                    {"1 man to complete 2:00 hours requires:", "Non Welded", "2:00"},
                    {"2 men to complete 3:00 hours requires:", "Welds", "1:30"}};
    // One crew line for each expected section, no more.
    EXPECT_EQ(LinesWith(text, "hours requires:").size(), qsizetype(expected.size()));
    for (const Expected &e : expected) {
        const QStringList line = LinesWith(text, e.crewLine);
        ASSERT_EQ(line.size(), 1u) << e.crewLine;
        EXPECT_TRUE(line[0].endsWith(QString(e.area) + " " + e.perCrew)) << line[0].toStdString();
    }
    // Each section's own hours over its own crew: 3 + 1.5 + 4.1667 + 2 + 1.5.
    const QStringList total = LinesWith(text, "Total hours to complete requires:");
    ASSERT_EQ(total.size(), 1u);
    // The job total is the same in all four cases, 12:10, because it is worked section by section
    // (3 + 1.5 + 4.1667 + 2 + 1.5 = 12.1667 hours) whether or not the sections are combined.
    EXPECT_TRUE(total[0].endsWith("Job 12:10")) << total[0].toStdString();
    EXPECT_TRUE(text.contains("Page 1"));
    EXPECT_TRUE(text.contains("Acme Piping"));
    // The footer carries the program title and the version set above.
    EXPECT_TRUE(text.contains(AppTitle + " " + ProgramVersion));

    const QString info = pdf_tools::Info(file);
    // 612 x 792 points is a US Letter page.
    EXPECT_TRUE(pdf_tools::InfoValue(info, "Page size").startsWith("612 x 792 pts")) << info.toStdString();
    const QString fonts = pdf_tools::Fonts(file);
    // The font lines for LiberationSans; each must be marked as embedded.
    const QStringList faces = LinesWith(fonts, "LiberationSans");
    ASSERT_FALSE(faces.isEmpty()) << fonts.toStdString();
    for (const QString &face : faces)
        EXPECT_TRUE(face.contains(" yes ")) << face.toStdString();   // embedded
}

// Four runs: each store with the flags off and on.
INSTANTIATE_TEST_SUITE_P(StoresAndFlags, LaborTallyPdfTest,
                         ::testing::Values(TallyCase{Store::File, false}, TallyCase{Store::File, true},
                                           TallyCase{Store::Server, false}, TallyCase{Store::Server, true}),
                         [](const auto &info) {
                             // Names such as "FileApart" or "ServerCombined".
                             return std::string(info.param.store == Store::File ? "File" : "Server")
                                    + (info.param.combined ? "Combined" : "Apart");
                         });

// With only the lines flag set, lines and nipples share 12:00 over 4 men, while the mains keep
// their separate figures.
TEST_F(LaborTallyTest, OnlyLinesCombinedLeavesTheMainsApart)
{
    openStore(Store::File);
    addFixtureJob(QStringLiteral("J-1"));
    LinesNipplesCombined = true;
    auto w = form(QStringLiteral("J-1"), QStringLiteral("Lines"));
    ASSERT_TRUE(w->RunLaborTallyReport());
    const QString text = pdf_tools::LayoutText(w->reportFile());
    EXPECT_TRUE(LinesWith(text, "2 men to complete 6:00").isEmpty());
    EXPECT_EQ(LinesWith(text, "4 men to complete 12:00 hours requires: Line & Nipple 3:00").size(), 1u) << text.toStdString();
    EXPECT_EQ(LinesWith(text, "3 men to complete 12:30 hours requires: All Mains 4:10").size(), 1u);
    EXPECT_EQ(LinesWith(text, "1 man to complete 2:00 hours requires: Non Welded 2:00").size(), 1u);
}

// With no crew lookup every section gets one man. Section 6 gets its hangers title, and the total
// is 3 + 1.5 = 4:30.
TEST_F(LaborTallyTest, WithoutCrewDataEverySectionHasOneMan)
{
    openStore(Store::File);
    addRow("J-1", 5, 12, "W-2", "Butt welds", 4, 3.0);
    addRow("J-1", 6, 2, "H-1", "Hanger rods", 2, 1.5);
    auto w = form("J-1", "Welds only");
    w->GetMenForArea = nullptr;
    ASSERT_TRUE(w->RunLaborTallyReport());
    const QString text = pdf_tools::LayoutText(w->reportFile());
    EXPECT_EQ(LinesWith(text, "1 man to complete 3:00 hours requires: Welds 3:00").size(), 1u) << text.toStdString();
    EXPECT_EQ(LinesWith(text, "Fab for Hangers & Assemblies").size(), 1u);
    EXPECT_EQ(LinesWith(text, "1 man to complete 1:30 hours requires: Hangers 1:30").size(), 1u);
    EXPECT_EQ(LinesWith(text, "Total hours to complete requires: Job 4:30").size(), 1u);
}

TEST_F(LaborTallyTest, ManyRowsGoOnOverPages)
{
    openStore(Store::File);
    // 100 rows in section 1 and 50 in section 2, with quantity i and part P-i.
    for (int i = 0; i < 150; ++i)
        addRow("J-1", i < 100 ? 1 : 2, i, QString("P-%1").arg(i), "Part", 1, 0.5);
    auto w = form("J-1", "Long");
    ASSERT_TRUE(w->RunLaborTallyReport());
    const QString file = w->reportFile();
    // 12-point rows, about fifty to a page.
    const int pages = pdf_tools::InfoValue(pdf_tools::Info(file), "Pages").toInt();
    EXPECT_GE(pages, 3);
    // Every page after the first repeats its page number, the job name and the PartNo heading.
    for (int p = 2; p <= pages; ++p) {
        const QString page = pdf_tools::PageText(file, p);
        EXPECT_TRUE(page.contains(QString("Page %1").arg(p)));
        EXPECT_TRUE(page.contains("Job: Long"));
        EXPECT_TRUE(page.contains("PartNo"));
    }
    const QString text = pdf_tools::LayoutText(file);
    // The blank after the number keeps P-1 from also matching P-10; each row appears exactly once
    // across the page breaks.
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(LinesWith(text, QString("P-%1 ").arg(i)).size(), 1u) << i;
}

// Read as the user sees it: long names and descriptions, every section, over
// pages; no two words overlap and none leaves the margins.
TEST_F(LaborTallyTest, LayoutReadsCleanly)
{
    openStore(Store::File);
    ProgramVersion = QStringLiteral("3.1.14");
    const QString desc = QStringLiteral("Schedule 40 black steel branch line with grooved ends and two outlets, "
                                        "painted red, tagged for the third floor east wing");
    int n = 0;
    // 6 sections × 14 rows = 84 rows. Every row with i divisible by 3 has the short "Nipple"
    // description; the rest have the long one. Hours run from 1.25 up.
    for (int section = 1; section <= 6; ++section)
        for (int i = 0; i < 14; ++i, ++n)
            addRow("J-1", section, 100 + n, QString("VP-%1-LONGPARTNUMBER-%2").arg(section).arg(i),
                   i % 3 ? desc : QStringLiteral("Nipple"), 12.3456, 1.25 + i);
    auto w = form("J-1", "Saint Bartholomew Regional Medical Center East Wing Addition Phase Two");
    w->TallyCompanyName = QStringLiteral("Northline Fire Protection and Sprinkler Contractors Incorporated");
    ASSERT_TRUE(w->RunLaborTallyReport());
    const QString file = w->reportFile();
    EXPECT_GE(pdf_tools::InfoValue(pdf_tools::Info(file), "Pages").toInt(), 2);
    // The margins are given in inches; the last comes from the report's bottom margin, which is
    // kept in tenths.
    const QStringList problems =
        pdf_layout::LayoutProblems(file, {0.25, 0.375, 0.25, ReportBottomMarginTenths / 10.0});
    // The fault count and the first 12 faults.
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " faults, first:\n"
                                    << problems.mid(0, 12).join('\n').toStdString();
    const QString text = pdf_tools::LayoutText(file);
    EXPECT_TRUE(text.contains("Tarnboard Tally Report"));
    EXPECT_TRUE(text.contains("Total hours to complete requires:"));
    // Page 1 next to the test program, to be looked at.
    QFile::remove(QDir::currentPath() + "/layout-labor-tally.pdf");
    QFile::copy(file, QDir::currentPath() + "/layout-labor-tally.pdf");
    QProcess p;
    p.start("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", file,
                         QDir::currentPath() + "/layout-labor-tally"});
    p.waitForFinished(60000);
}

TEST_F(LaborTallyTest, NoRowsNoFileNothingOpened)
{
    openStore(Store::File);
    // Only another job has rows, so the report finds nothing for J-1.
    addRow("J-2", 1, 1, "A", "B", 1, 1);
    auto w = form("J-1", "Empty");
    // It returns false with the message, opens nothing and writes no file.
    EXPECT_FALSE(w->RunLaborTallyReport());
    EXPECT_EQ(f.prompter.lastText(), "No Tally data to report");
    EXPECT_EQ(f.prompter.lastCaption(), "Data not available");
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ProgramFolder + "Empty_LaborTally.pdf"));
}

TEST_F(LaborTallyTest, AProjectNameWithAPathStaysInTheProgramFolder)
{
    openStore(Store::File);
    addRow("J-1", 5, 1, "W", "Weld", 1, 1);
    // The path separators in the project name become "_", so the file is written in the program
    // folder and nothing lands in its parent.
    auto w = form("J-1", "../A/B");
    ASSERT_TRUE(w->RunLaborTallyReport());
    const QFileInfo file(w->reportFile());
    EXPECT_EQ(file.fileName(), ".._A_B_LaborTally.pdf");
    EXPECT_TRUE(file.isFile());
    EXPECT_EQ(file.absolutePath(), QDir(ProgramFolder).absolutePath());
    EXPECT_EQ(QDir(ProgramFolder + "..").entryList({"*.pdf"}), QStringList());
}

TEST_F(LaborTallyTest, AnOldFileIsReplaced)
{
    openStore(Store::File);
    addRow("J-1", 5, 1, "W", "Weld", 1, 1);
    const QString file = ProgramFolder + "Old_LaborTally.pdf";
    QDir().mkpath(ProgramFolder);
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // The old file is read-only; it is still replaced, without a message, by a report larger than
    // its 3 bytes.
    QFile::setPermissions(file, QFileDevice::ReadOwner);   // read-only
    auto w = form("J-1", "Old");
    ASSERT_TRUE(w->RunLaborTallyReport());
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    EXPECT_GT(QFileInfo(file).size(), 3);
    EXPECT_EQ(opener.opened, QStringList{file});
}

// The old PDF stays at its name until the new one is renamed over it: a run
// that fails, in the report's own rows or in the writing, leaves its bytes,
// opens nothing and leaves no temporary behind.
TEST_F(LaborTallyTest, ARunThatFailsLeavesTheOldFile)
{
    openStore(Store::File);
    addRow("J-1", 5, 1, "W", "Weld", 1, 1);
    const QString file = ProgramFolder + "Kept_LaborTally.pdf";
    const QByteArray old = "%PDF-1.4 the old report\n";
    struct Case {
        const char *what;
        bool throws;            // the report's rows fail: the error goes on to the caller
        // The cap on the file size, in bytes.
        rlim_t fileSizeLimit;   // 0: none; else the disk takes no more
    };
    const Case cases[] = {
        {"a read of the rows that fails mid-run", true, 0},
        {"a disk that takes only part of the new file", false, 256},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same old bytes, with the recorded opens and message boxes
        // cleared.
        f.folders.writeFile(file, old);
        opener.opened.clear();
        f.prompter.boxes.clear();
        auto w = form("J-1", "Kept");
        if (c.throws)
            w->GetMenForArea = [](const QString &) -> int {
                throw DbError(DbErrorKind::Other, QStringLiteral("the crew table could not be read"));
            };
        {
            // The cap holds only while this block runs; RLIM_INFINITY leaves the throwing case
            // uncapped. At 256 bytes the new PDF cannot be written whole.
            ScopedFileSizeLimit limit(c.fileSizeLimit ? c.fileSizeLimit : RLIM_INFINITY);
            if (c.throws) {
                EXPECT_THROW(w->RunLaborTallyReport(), DbError);
            } else {
                EXPECT_FALSE(w->RunLaborTallyReport());
            }
        }
        // In both cases the old file keeps its bytes, and nothing is opened.
        EXPECT_EQ(TestFolders::readFile(file), old);
        EXPECT_TRUE(opener.opened.isEmpty());
        if (!c.throws) {
            EXPECT_EQ(f.prompter.lastText(), "Unable to create file: " + file);
        }
        // QDir::Hidden is needed because the temporary names start with a dot; none may be left.
        EXPECT_EQ(QDir(ProgramFolder).entryList({".TarnwickReport*"}, QDir::Files | QDir::Hidden), QStringList());
    }
}

TEST_F(LaborTallyTest, AnOldFileThatCannotBeRemovedIsOpened)
{
    openStore(Store::File);
    addRow("J-1", 5, 1, "W", "Weld", 1, 1);
    const QString file = ProgramFolder + "Held_LaborTally.pdf";
    QDir().mkpath(ProgramFolder);
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // The folder refuses the removal: read-only for a user, immutable for root.
    const bool root = geteuid() == 0;
    if (root) {
        if (QProcess::execute("chattr", {"+i", file}) != 0)
            GTEST_SKIP() << "chattr is not available here";
    } else {
        // Read and search but no write on the folder: no entry in it can be removed or added.
        QFile::setPermissions(ProgramFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    auto w = form("J-1", "Held");
    // The result is kept, and removal is allowed again before the checks. A failing check then
    // still leaves the folder writable for the fixture's cleanup.
    const bool written = w->RunLaborTallyReport();
    if (root)
        QProcess::execute("chattr", {"-i", file});
    else
        QFile::setPermissions(ProgramFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(written);
    // The run fails with the in-use message, yet the old file is still opened for the user and
    // keeps its bytes.
    EXPECT_EQ(f.prompter.lastText(), "Please close application using: " + file);
    EXPECT_EQ(f.prompter.lastCaption(), "File in use");
    EXPECT_EQ(opener.opened, QStringList{file});
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");
}

TEST_F(LaborTallyTest, AFolderThatCannotBeWrittenSaysSoAndOpensNothing)
{
    openStore(Store::File);
    addRow("J-1", 5, 1, "W", "Weld", 1, 1);
    // The program folder's place is taken by a file.
    QFile blocker(f.folders.root() + "blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ProgramFolder = f.folders.root() + "blocked/";
    auto w = form("J-1", "Nowhere");
    EXPECT_FALSE(w->RunLaborTallyReport());
    // The path problem message names the full file.
    EXPECT_EQ(f.prompter.lastText(), "Unable to create file: " + ProgramFolder + "Nowhere_LaborTally.pdf");
    EXPECT_EQ(f.prompter.lastCaption(), "File path/name problem");
    EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(LaborTallyTest, AConnectionThatCannotBeOpenedThrows)
{
    TfrmLaborTallyReport w(nullptr);
    Connection bad;
    // The folder does not exist, so opening there throws DbError.
    ConnectionSettings settings = SqliteConnectionSettings(f.folders.root() + "missing/folder/job.qsd");
    bad.open(SqliteConnectionSettings(f.folders.root() + "here.qsd"));
    EXPECT_THROW(
        {
            Connection c2;
            c2.open(settings);
            w.SetLaborTallyConnection(c2);
        },
        DbError);
    // The form never got a connection, so the run returns false and opens nothing.
    EXPECT_FALSE(w.RunLaborTallyReport());
    EXPECT_TRUE(opener.opened.isEmpty());
}

// --- the report-cell fitting ------------------------------------------------------------------------

TEST(ReportCellFitting, ShrinksUpToThreePointsThenByTheBlankRule)
{
    struct Case {
        const char *name;
        QString text;
        // Cell widths are picked so the text fits at this size and not at the next one up.
        int fitsAt;   // the size that fits, 0 for none: the text is then cut at the cell
        double expected;
    };
    const QString words = QStringLiteral("Welded main outlets and caps");
    const QString oneWord = QStringLiteral("WeldedMainOutletsAndCaps");
    // No size fits in the last two cases: text with a blank prints cut at 11, and text without one
    // prints cut at 9.
    const QList<Case> cases{{"fits", words, 12, 12},        {"one smaller", words, 11, 11},
                            {"two smaller", words, 10, 10}, {"three smaller", words, 9, 9},
                            {"with a blank", words, 0, 11}, {"without a blank", oneWord, 0, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReportCanvas r;
        double printedSize = 0, sizeAfter = 0, cellWidth = 0;
        r.onPrint = [&](ReportCanvas &canvas) {
            // ReportFitText works on CurrentReport, so it points at this canvas during printing
            // and is cleared afterwards.
            CurrentReport = &canvas;
            canvas.setFont("Arial", 12);
            canvas.setBold(true);
            QMap<int, double> width;
            // The bold text's width at each size from 9 to 12.
            for (int s = 9; s <= 12; ++s) {
                canvas.setFontSize(s);
                width[s] = canvas.textWidth(c.text);
            }
            // Back at 12, so fitting starts from the row's own size and must leave it there.
            canvas.setFontSize(12);
            // A width between the size that fits and the next larger one.
            const double cell = c.fitsAt == 0    ? width[9] * 0.9
                                : c.fitsAt == 12 ? width[12] + 0.01
                                                 : (width[c.fitsAt] + width[c.fitsAt + 1]) / 2;
            canvas.clearTabs();
            // The tab is made 0.2 wider than cell, and each printed piece is checked against cell
            // itself.
            canvas.addTab(cell + 0.2, ReportJustify::Left, 0.1);
            cellWidth = cell;
            ReportFitText(c.text);
            sizeAfter = canvas.fontSize();
            EXPECT_TRUE(canvas.bold());
        };
        ASSERT_EQ(r.runToRecording(), ReportRunResult::Done);
        CurrentReport = nullptr;
        // Only the text ops that begin the case's text are checked.
        for (const ReportOp &op : r.recording())
            if (op.kind == ReportOp::Text && !op.text.isEmpty() && c.text.startsWith(op.text)) {
                printedSize = op.fontSize;
                EXPECT_TRUE(op.bold);
                EXPECT_EQ(op.tab, 0);
                // Whole when it fits at some size, else cut within the cell.
                EXPECT_EQ(op.text == c.text, c.fitsAt != 0) << op.text.toStdString();
                EXPECT_LE(op.width, cellWidth + 1e-9);
                EXPECT_GT(op.text.size(), 5);
            }
        EXPECT_EQ(printedSize, c.expected);
        // The canvas font is 12 again after the fit.
        EXPECT_EQ(sizeAfter, 12);
    }
}

TEST(ReportCellFitting, PastTheLastCellTheTextIsPrintedUnchanged)
{
    // With a single tab, the second text falls past the last cell and is printed at 12 unchanged,
    // like the first.
    ReportCanvas r;
    r.onPrint = [&](ReportCanvas &canvas) {
        CurrentReport = &canvas;
        canvas.setFont("Arial", 12);
        canvas.clearTabs();
        canvas.addTab(0.1);
        ReportFitText("a");
        ReportFitText("a rather long text past the cells");
    };
    ASSERT_EQ(r.runToRecording(), ReportRunResult::Done);
    CurrentReport = nullptr;
    QList<double> sizes;
    for (const ReportOp &op : r.recording())
        if (op.kind == ReportOp::Text)
            sizes << op.fontSize;
    EXPECT_EQ(sizes, (QList<double>{12, 12}));
}

// A value too wide for its cell even three points smaller (the tally's Qty,
// Oper/Hr and Hrs, the scrap report's numbers): "#" marks, never a part of it.
TEST(ReportCellFitting, AValueThatFitsAtNoSizeIsMarked)
{
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "apart" : "plain");
        ReportCanvas r;
        r.onPrint = [&](ReportCanvas &canvas) {
            CurrentReport = &canvas;
            canvas.setFont("Arial", 12);
            canvas.setFontSize(9);
            // The first tab is 80% of the value's 9-point width, so no size down to 9 fits. The
            // second is three times that, about 2.4 times the 9-point width, where the 12-point
            // width is about 4/3 of it.
            const double narrow = canvas.textWidth("1,234:45") * 0.8;
            canvas.setFontSize(12);
            canvas.clearTabs();
            canvas.addTab(narrow, ReportJustify::Right);
            canvas.addTab(narrow * 3, ReportJustify::Right);
            (apart ? ReportFitValueApart : ReportFitValue)("1,234:45");
            (apart ? ReportFitValueApart : ReportFitValue)("1,234:45");
        };
        ASSERT_EQ(r.runToRecording(), ReportRunResult::Done);
        CurrentReport = nullptr;
        QStringList texts;
        QList<double> sizes;
        for (const ReportOp &op : r.recording())
            if (op.kind == ReportOp::Text) {
                texts << op.text;
                sizes << op.fontSize;
            }
        ASSERT_EQ(texts.size(), 2);
        // The narrow cell gets only "#" marks at 12 points; the wide one gets the value whole.
        EXPECT_TRUE(QRegularExpression("^#+$").match(texts[0]).hasMatch()) << texts[0].toStdString();
        EXPECT_EQ(sizes[0], 12);
        EXPECT_EQ(texts[1], "1,234:45");
    }
}

// The schedule reports' cells: a value or a code that fits is printed whole
// in the row's font; one a little too wide is shrunk, never below three
// quarters of the row's font; one that fits at no such size is "#" marks (a
// value) or cut with "…" (a code); a text is cut a blank short of its cell.
// Every cell keeps a blank of the row's font from its neighbours. Read back
// from the PDF, no word is a part of its value.
TEST(ReportCellFitting, ScheduleCellsWholeShrunkOrMarked)
{
    enum Room { Fits, Shrinks, TooNarrow };
    struct Case {
        QString text;
        ReportCellFit fit;
        ReportJustify justify;
        // The blanks, of the row's font, counted into the cell's width.
        int blanks;   // kept from the neighbours: two in a centred cell and after a right-aligned one
    };
    // The percentage follows a right-aligned cell, so it starts a blank in.
    const Case texts[] = {
        {"12,345", ReportCellFit::Value, ReportJustify::Right, 1},
        {"101:30", ReportCellFit::Value, ReportJustify::Right, 1},
        {"87.5%", ReportCellFit::Value, ReportJustify::Left, 2},
        {"12/01", ReportCellFit::Value, ReportJustify::Center, 2},
        {"0101-000", ReportCellFit::Code, ReportJustify::Left, 1},
        {"Harbor View Apartments", ReportCellFit::Text, ReportJustify::Left, 1},
    };
    TestFolders folders;
    // Four row sizes, each with three amounts of room.
    for (const double rowSize : {4.0, 5.0, 8.0, 12.0}) {
        for (const Room room : {Fits, Shrinks, TooNarrow}) {
            const QString name = QString("row %1 pt, room %2").arg(rowSize).arg(int(room));
            SCOPED_TRACE(name.toStdString());
            QVector<double> edges;   // the cells' right edges, points
            double blank = 0;
            ReportCanvas r;
            r.setLandscape(true);
            r.setMargins(0.25, 0.25, 0.375, 0.4);
            r.onPrint = [&](ReportCanvas &canvas) {
                canvas.setFont("Arial", rowSize);
                // The width of one blank in the row's font, used for the tab widths and for the
                // spacing check.
                blank = canvas.textWidth(" ");
                // A right-aligned number first: the cells after it start at
                // its edge.
                canvas.clearTabs();
                // A right-aligned first cell; "7" is printed in it, and the six cells after it
                // start at its edge.
                canvas.addTab(0.6, ReportJustify::Right);
                for (const Case &c : texts) {
                    const double whole = canvas.textWidth(c.text);
                    canvas.setFontSize(rowSize - 1);
                    const double oneSmaller = canvas.textWidth(c.text);
                    canvas.setFontSize(SmallestFittedSize(rowSize));
                    const double smallest = canvas.textWidth(c.text);
                    canvas.setFontSize(rowSize);
                    // Fits gives the text's full width. Shrinks gives its width one point smaller,
                    // so it fits only shrunk. TooNarrow gives 80% of its width at the smallest
                    // allowed size, so it fits at none.
                    const double text = room == Fits ? whole : room == Shrinks ? oneSmaller : smallest * 0.8;
                    canvas.addTab(text + c.blanks * blank + 0.001, c.justify);
                }
                edges.clear();
                // Inches are turned into points (× 72) for comparison with the PDF.
                for (const ReportTab &t : canvas.tabs())
                    edges << (t.left + t.width) * 72;
                canvas.newLine();
                canvas.carriageReturn();
                canvas.printTab("7");
                for (const Case &c : texts)
                    PrintFittedCell(canvas, c.text, c.fit);
                EXPECT_EQ(canvas.fontSize(), rowSize);
            };
            const QString pdf = folders.root() + QString("cells-%1-%2.pdf").arg(rowSize).arg(int(room));
            ASSERT_EQ(r.runToRecording(), ReportRunResult::Done);
            QVector<ReportOp> ops;
            for (const ReportOp &op : r.recording())
                if (op.kind == ReportOp::Text && op.tab >= 1)
                    ops << op;
            ASSERT_EQ(ops.size(), int(std::size(texts)));
            for (int i = 0; i < ops.size(); ++i) {
                const Case &c = texts[i];
                const ReportOp &op = ops[i];
                const QString shown = op.text.trimmed();
                SCOPED_TRACE(c.text.toStdString() + " as \"" + shown.toStdString() + "\"");
                // No cell is ever printed below the smallest size allowed for the row.
                EXPECT_GE(op.fontSize, SmallestFittedSize(rowSize) - 1e-9);
                // A text cell keeps the row's size and is a prefix of its text.
                if (c.fit == ReportCellFit::Text) {
                    EXPECT_EQ(op.fontSize, rowSize);
                    EXPECT_TRUE(c.text.startsWith(shown));
                } else if (room == Fits) {
                    EXPECT_EQ(shown, c.text);
                    EXPECT_EQ(op.fontSize, rowSize);
                } else if (room == Shrinks) {
                    EXPECT_EQ(shown, c.text);
                    EXPECT_LT(op.fontSize, rowSize);
                } else if (c.fit == ReportCellFit::Value) {
                    EXPECT_TRUE(QRegularExpression("^#+$").match(shown).hasMatch());
                    EXPECT_EQ(op.fontSize, rowSize);
                } else {
                    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
                    EXPECT_TRUE(c.text.startsWith(shown.chopped(1)));
                    EXPECT_EQ(op.fontSize, SmallestFittedSize(rowSize));
                }
            }
            // The PDF read back: the values' words are whole or all "#".
            ReportCanvas pdfCanvas;
            pdfCanvas.setLandscape(true);
            pdfCanvas.setMargins(0.25, 0.25, 0.375, 0.4);
            // The same printing, written this time to a PDF and read back as words.
            pdfCanvas.onPrint = r.onPrint;
            ASSERT_EQ(pdfCanvas.runToPdf(pdf), ReportRunResult::Done);
            const QVector<pdf_layout::Page> pages = pdf_layout::ReadPages(pdf);
            ASSERT_EQ(pages.size(), 1);
            // Any word that is a proper prefix of a value means the value was split.
            for (const pdf_layout::Word &w : pages[0].words)
                for (const Case &c : texts)
                    if (c.fit == ReportCellFit::Value && w.text != c.text && c.text.startsWith(w.text)
                        && !w.text.isEmpty())
                        ADD_FAILURE() << "a part of " << c.text.toStdString() << ": " << w.text.toStdString();
            // Every word a blank of the row's font from the next, none over
            // its cell's edge.
            EXPECT_EQ(pdf_layout::TouchingWords(pdf, blank * 72 * 0.9, edges), QStringList());
        }
    }
}

// --- report file names ---------------------------------------------------------------------------------

TEST(ReportOutput, PdfNamesCutOnlyTheFileName)
{
    // Only the file name is cut, at its first dot, so dots in folder names stay. "r.v2.pdf"
    // becomes "r.pdf", and a path ending in "/" gets ".pdf" alone.
    const QList<QPair<QString, QString>> cases{{"rep", "rep.pdf"},
                                               {"x.PDF.old", "x.pdf"},
                                               {"a.b/rep", "a.b/rep.pdf"},
                                               {"first.last/r.v2.pdf", "first.last/r.pdf"},
                                               {"/home/first.last/out/Tally.pdf", "/home/first.last/out/Tally.pdf"},
                                               {"/srv/app-1.2/", "/srv/app-1.2/.pdf"}};
    for (const auto &c : cases)
        EXPECT_EQ(ReportPdfName(c.first), c.second) << c.first.toStdString();
}

TEST(ReportOutput, FileComponents)
{
    // Separators and line breaks become "_". An empty name, ".", and ".." become "_". Other dots
    // are kept, so "../A/B" gives ".._A_B".
    const QList<QPair<QString, QString>> cases{{"North Tower", "North Tower"}, {"../A/B", ".._A_B"},
                                               {"a\\b", "a_b"},                {QString("x") + QChar(10) + "y", "x_y"},
                                               {"", "_"},                      {".", "_"},
                                               {"..", "_"},                    {"v1.2", "v1.2"}};
    for (const auto &c : cases)
        EXPECT_EQ(ReportFileComponent(c.first), c.second) << c.first.toStdString();
}

TEST(ReportOutput, PrepareMakesTheFolderOrSaysSo)
{
    WarehouseFixture f;
    const QString file = f.folders.root() + "new/deeper/r.pdf";
    // Missing folders are made. A plain file in the path gives PathProblem and the path message.
    EXPECT_EQ(PrepareReportFile(file, true), ReportFileState::Ready);
    EXPECT_TRUE(QFileInfo(f.folders.root() + "new/deeper").isDir());
    QFile blocker(f.folders.root() + "plain");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString blocked = f.folders.root() + "plain/sub/r.pdf";
    EXPECT_EQ(PrepareReportFile(blocked, true), ReportFileState::PathProblem);
    EXPECT_EQ(f.prompter.lastText(), "Unable to create file: " + blocked);
    EXPECT_EQ(f.prompter.lastCaption(), "File path/name problem");
}

// Making way leaves what stands at the name (the report's rename replaces
// it); only what cannot be replaced is in use: a folder, an immutable file.
TEST(ReportOutput, PrepareLeavesTheOldFileUntilTheReportReplacesIt)
{
    WarehouseFixture f;
    const QString file = f.folders.writeFile("out/r.pdf", "old");
    // Ready leaves the old bytes in place; runToPdf then replaces them with a PDF.
    EXPECT_EQ(PrepareReportFile(file, true), ReportFileState::Ready);
    EXPECT_EQ(TestFolders::readFile(file), "old");
    ReportCanvas canvas;
    canvas.onPrint = [](ReportCanvas &c) { c.print("new report"); };
    EXPECT_EQ(canvas.runToPdf(file), ReportRunResult::Done);
    EXPECT_TRUE(TestFolders::readFile(file).startsWith("%PDF"));

    QDir().mkpath(f.folders.root() + "out/folder.pdf");
    // A folder at the name cannot be replaced, so it is in use. So is an immutable file, which is
    // checked only under root with chattr.
    EXPECT_EQ(PrepareReportFile(f.folders.root() + "out/folder.pdf", true), ReportFileState::InUse);
    EXPECT_EQ(f.prompter.lastCaption(), "File in use");
    if (geteuid() == 0 && QProcess::execute("chattr", {"+i", file}) == 0) {
        EXPECT_EQ(PrepareReportFile(file, true), ReportFileState::InUse);
        QProcess::execute("chattr", {"-i", file});
    }
}

TEST(ReportOutput, OnlyAnExistingRegularFileIsOpened)
{
    WarehouseFixture f;
    OpenerRecorder opener;
    const QString file = f.folders.writeFile("r.pdf", "x");
    // A missing path, a folder or an empty name returns false and is never passed to the opener;
    // only the real file is.
    EXPECT_FALSE(OpenReportFile(f.folders.root() + "missing.pdf"));
    EXPECT_FALSE(OpenReportFile(f.folders.root()));
    EXPECT_FALSE(OpenReportFile(QString()));
    EXPECT_TRUE(OpenReportFile(file));
    EXPECT_EQ(opener.opened, QStringList{file});
}

} // namespace
