// The pipe scrap report of the scrap window on both stores: the Detail and
// Summary PDFs (page, captions, cells, totals and their percentages, margins,
// fonts), the selection line, the PDF name question, and the runs that make
// nothing: no rows, an old file in use, no printer.
#include "reports/ScrapFrm.h"

#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "datastore/ScheduleDatabase.h"
#include "reports/ReportOutput.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/PdfLayout.h"
#include "tests/support/PdfTools.h"
#include "tests/support/TestConnections.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <unistd.h>

// Lets gtest print a QString in failure messages as its text in double quotes, so failed checks on
// QStrings and QStringLists show readable values.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// File runs each parameterised test on a SQLite branch file, Server on a PostgreSQL test database;
// SetUp picks the connection from this value.
enum class Store { File, Server };

QString DateText(int y, int m, int d)
{
    // Gives the text of a midnight timestamp, with month and day zero-padded to two digits and a
    // zero time appended; it is stored as the job's PlannedDlvDate, which the detail rows show in
    // the Fab date column.
    return QDate(y, m, d).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000");
}

// Records what would be handed to the desktop's viewer.
class OpenerRecorder {
public:
    QStringList opened;
    // Swaps in a recorder for the process-wide opener for the fixture's life, so no viewer starts
    // and each test can check which PDFs a run would show.
    OpenerRecorder() : m_saved(TheReportFileOpener())
    {
        // The comma expression appends the path, then yields true, so the window takes the opening
        // as successful.
        TheReportFileOpener() = [this](const QString &path) { return opened << path, true; };
    }
    // Puts the saved opener back, so later tests start with the opener they had before.
    ~OpenerRecorder() { TheReportFileOpener() = m_saved; }

private:
    std::function<bool(const QString &)> m_saved;
};

// The lines of a text that hold a piece, blanks collapsed.
QStringList LinesWith(const QString &text, const QString &piece)
{
    // simplified() turns the column gaps of the layout text into single blanks, so pieces are
    // written with one blank between cells and the returned lines compare whole, as in the grand
    // totals checks.
    QStringList out;
    for (const QString &line : text.split('\n'))
        if (line.simplified().contains(piece))
            out << line.simplified();
    return out;
}

// Every word of a PDF with its box in points.
QList<pdf_layout::Word> Words(const QString &file)
{
    // Pages are joined in order and the page a word came from is lost, so callers use this only
    // for checks that must hold on every page.
    QList<pdf_layout::Word> out;
    for (const pdf_layout::Page &page : pdf_layout::ReadPages(file))
        out << page.words;
    return out;
}

// The layout faults of a scrap PDF: its margins are 0.5 in at the sides.
QStringList LayoutProblems(const QString &file)
{
    // The bottom margin is kept in tenths of an inch and divided by 10 here; the multi-page test
    // reads it as 0.4 in.
    return pdf_layout::LayoutProblems(file, {0.5, 0.375, 0.5, ReportBottomMarginTenths / 10.0});
}

// Every test of this fixture runs once per Store value. SetUp fills the process-wide globals the
// report reads and TearDown clears them, so a Server run leaves nothing set for the next File run.
class ScrapReportTest : public ::testing::TestWithParam<Store> {
protected:
    void SetUp() override
    {
        // A fixed version with no beta suffix makes the footer's version text predictable; the
        // detail test looks for it.
        ProgramVersion = QStringLiteral("3.1.14");
        BetaSuffix.clear();
        // The server branch makes the schedule schema on the test database and sets IsSqlServer;
        // the file branch opens a branch file the fixture makes for warehouse 0101.
        if (GetParam() == Store::Server) {
            m_pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*m_pg);
            conn.open(PgConnectionSettings(*m_pg));
            CreateServerSchedule(conn);
            IsSqlServer = true;
        } else {
            conn.open(SqliteConnectionSettings(f.makeFileBranch(QStringLiteral("0101"), false)));
        }
        // These feed the title line, which the detail test expects to end in "North 0101".
        CurrentWarehouse = QStringLiteral("0101");
        CurrentWarehouseName = QStringLiteral("North");
        // Every PDF of the default name is written under the fixture's own root folder.
        pdfFolder = f.folders.root() + QStringLiteral("reports/");
    }
    void TearDown() override
    {
        IsSqlServer = false;
        CurrentWarehouse.clear();
        CurrentWarehouseName.clear();
        // ReportPdfFile holds the last PDF name the window used; it is cleared so the name test
        // sees only its own.
        ReportPdfFile.clear();
    }

    // Each job gets the same company and warehouse 0101; "project name" is quoted because the
    // column name has a blank.
    void addJob(const QString &job, const QVariant &date, const QString &name)
    {
        conn.execute(QStringLiteral("INSERT INTO JobHeader (JobID, PlannedDlvDate, \"project name\", CompanyName, "
                                    "Warehouse) VALUES (?, ?, ?, ?, ?)"),
                     {job, date, name, QStringLiteral("Acme"), QStringLiteral("0101")});
    }
    // The defaults make one line-pipe row of 10 ft of pipe and 1 ft of scrap; tests override only
    // the fields they need with designated initialisers.
    struct Item {
        QString job, finish = QStringLiteral("BLACK"), abbr = QStringLiteral("PE"), size = QStringLiteral("2");
        QString desc = QStringLiteral("Sch 10 pipe");
        int pieces = 1;
        double inches = 120;
        int lengths = 1;
        QVariant maxLen = 21.0;
        int scrapFt = 1, percent = 5;
        bool line = true;
    };
    // Line and MainWeld are always written as opposites, so a row is either line pipe or main
    // pipe.
    void addScrap(const Item &i)
    {
        conn.execute(QStringLiteral("INSERT INTO Scrap (JobID, Finish, Abbr, SizeP, \"desc\", Pieces, TotalPipeInches, "
                                    "Lengths, PipeMaxLen, ScrapFt, ScrapPercent, Line, MainWeld, Warehouse) "
                                    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                     {i.job, i.finish, i.abbr, i.size, i.desc, i.pieces, i.inches, i.lengths, i.maxLen, i.scrapFt,
                      i.percent, i.line ? 1 : 0, i.line ? 0 : 1, QStringLiteral("0101")});
    }
    // 100 ft of scrap and 12,000 in of pipe over three rows of two jobs.
    void addDetailFixture()
    {
        // Worked totals: pipe 5000 + 4000 + 3000 = 12000 in, shown as 1000-0; pieces 1200 + 34 +
        // 10 = 1,244; lengths 48; scrap 100 ft. The GR row is the only main pipe row.
        addJob("J1", DateText(2026, 12, 3), "North Tower");
        addJob("J2", DateText(2026, 12, 10), "South Annex");
        addScrap({.job = "J1", .abbr = "PE", .pieces = 1200, .inches = 5000, .lengths = 20, .scrapFt = 50, .percent = 11});
        addScrap({.job = "J1", .abbr = "GR", .size = "4", .pieces = 34, .inches = 4000, .lengths = 16, .scrapFt = 30,
                  .percent = 9, .line = false});
        addScrap({.job = "J2", .finish = "GALV", .pieces = 10, .inches = 3000, .lengths = 12, .scrapFt = 20, .percent = 8});
    }
    // BLACK PE 2 of two jobs merges into 3 lengths of 21 ft with 5 ft of
    // scrap; GALV PE has no lengths at all.
    void addSummaryFixture()
    {
        // By Finish, Abbr and Size this gives three summary rows: BLACK PE 2 (700 in = 58-4),
        // BLACK GR 4 (900 in = 75-0) and GALV PE 2 (250 in = 20-10).
        addJob("J1", DateText(2026, 12, 3), "North Tower");
        addJob("J2", DateText(2026, 12, 10), "South Annex");
        addScrap({.job = "J1", .abbr = "PE", .pieces = 4, .inches = 400, .lengths = 2, .scrapFt = 3, .percent = 8});
        addScrap({.job = "J2", .abbr = "PE", .pieces = 2, .inches = 300, .lengths = 1, .scrapFt = 2, .percent = 10});
        addScrap({.job = "J1", .abbr = "GR", .size = "4", .pieces = 6, .inches = 900, .lengths = 4, .scrapFt = 10,
                  .percent = 12, .line = false});
        addScrap({.job = "J2", .finish = "GALV", .abbr = "PE", .pieces = 1, .inches = 250, .lengths = 0, .scrapFt = 0,
                  .percent = 0});
    }
    std::unique_ptr<TfrmScrap> open(const QString &pdfName = QString())
    {
        // The window gets the test connection and the fixture's main window; the date range covers
        // the month all fixture jobs fall in, and the PDF name defaults to Scrap.pdf under the
        // reports folder.
        auto w = std::make_unique<TfrmScrap>(nullptr);
        ScrapWindowSetup s;
        s.connection = &conn;
        s.mainWindow = &f.target;
        w->setScrapSetup(s);
        w->cxDateEditFrom->setDate(QDate(2026, 12, 1));
        w->cxDateEditTo->setDate(QDate(2026, 12, 31));
        w->edtPDFname->setText(pdfName.isEmpty() ? pdfFolder + QStringLiteral("Scrap.pdf") : pdfName);
        w->resize(1200, 600);
        w->show();
        // Lets queued events run after show so the window is settled before a test clicks its
        // buttons.
        QCoreApplication::processEvents();
        return w;
    }
    // The printer's paper as the window reads it: none, as in CI.
    static void withoutPrinter(TfrmScrap &w)
    {
        // The PDF path takes this throw without a message box and keeps letter paper; the Print
        // path answers it with a PRINTER ERROR box, as the file-only tests check.
        w.defaultPrinterPaper = []() -> QSizeF { throw NoPrinterError(); };
    }
    QVariant sum(const QString &column)
    {
        // Sums the whole Scrap table, unfiltered, so the detail test can tie its grand totals to
        // the store; the column name is pasted into the SQL, so only literal names are passed.
        return conn.scalar(QStringLiteral("SELECT SUM(") + column + QStringLiteral(") FROM Scrap"));
    }

    // Members are destroyed in reverse order: conn closes before m_pg drops the server database,
    // and f, which owns the folders and the prompter that records message boxes and file
    // questions, goes last.
    WarehouseFixture f;
    std::unique_ptr<PgTestDatabase> m_pg;
    Connection conn;
    OpenerRecorder opener;
    QString pdfFolder;
};

TEST_P(ScrapReportTest, DetailPdfListsTheGridsRowsWithOneGrandTotalsLine)
{
    addDetailFixture();
    auto w = open();
    // Without a printer the Detail page stays landscape letter, 792 x 612 points.
    withoutPrinter(*w);
    w->btnPDF->click();
    const QString file = pdfFolder + "Scrap.pdf";
    // An empty box list shows the run raised no message; the opener then got exactly the written
    // file, once.
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
    ASSERT_EQ(opener.opened, QStringList{file});

    EXPECT_EQ(pdf_tools::InfoValue(pdf_tools::Info(file), "Page size"), "792 x 612 pts (letter)");
    const QString text = pdf_tools::LayoutText(file);
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(LinesWith(text, "Scrap Report").size(), 1u);
    EXPECT_TRUE(LinesWith(text, "Scrap Report")[0].contains("Brennvik - North 0101"));
    EXPECT_EQ(LinesWith(text, "Fab Dates From: 12/1/2026 to 12/31/2026").size(), 1u);
    // The 13 columns, in the grid's order.
    EXPECT_EQ(w->scrapColumnCount(), 13);
    EXPECT_EQ(LinesWith(text, "Abbr Desc Finish Size Pieces Pipe Ft Lengths Scrap Ft Scrap % Project Name Company "
                              "Name Fab date PipeMaxLen")
                  .size(),
              1u);
    // A row: feet-inches for the pipe, thousands separators for integers.
    EXPECT_EQ(LinesWith(text, "PE Sch 10 pipe BLACK 2 1,200 416-8 20 50 11 North Tower Acme 12/3/2026 21").size(), 1u);
    // Pipe Ft is the inches shown as feet-inches: 4000 in is 333 ft 4 in, 3000 in is 250-0.
    EXPECT_EQ(LinesWith(text, "GR Sch 10 pipe BLACK 4 34 333-4 16 30 9 North Tower Acme 12/3/2026 21").size(), 1u);
    EXPECT_EQ(LinesWith(text, "PE Sch 10 pipe GALV 2 10 250-0 12 20 8 South Annex Acme 12/10/2026 21").size(), 1u);

    // One grand totals line, its sums those of the store; 100 / (1000 + 100).
    const QStringList grand = LinesWith(text, "Grand Totals");
    ASSERT_EQ(grand.size(), 1u);
    EXPECT_EQ(sum("Pieces").toInt(), 1244);
    EXPECT_EQ(sum("TotalPipeInches").toDouble(), 12000.0);
    EXPECT_EQ(sum("Lengths").toInt(), 48);
    EXPECT_EQ(sum("ScrapFt").toInt(), 100);
    // The percentage is rounded up to a whole number: 9.09 shows as 10%.
    EXPECT_EQ(grand[0], "Grand Totals 1,244 1000-0 48 100 10%");
    // Detail carries no per-Abbr or per-Finish totals; those lines come only in Summary.
    EXPECT_TRUE(LinesWith(text, "Pipe Totals").isEmpty());
    EXPECT_TRUE(LinesWith(text, "Finish Totals").isEmpty());
    EXPECT_EQ(LinesWith(text, "Page 1").size(), 1u);
    EXPECT_EQ(LinesWith(text, "End of printout").size(), 1u);
    EXPECT_EQ(LinesWith(text, "3.1.14").size(), 1u);

    // Every word within the margins: 0.5 in at the left and the right; no
    // word runs into the next.
    EXPECT_EQ(LayoutProblems(file), QStringList());
    // Every Liberation Sans line of the font list must show the face as embedded.
    const QStringList faces = LinesWith(pdf_tools::Fonts(file), "LiberationSans");
    EXPECT_FALSE(faces.isEmpty());
    for (const QString &face : faces)
        EXPECT_TRUE(face.contains(" yes ")) << face.toStdString();   // embedded
    // The window and its query stay as they were.
    EXPECT_EQ(w->adsScrap->recordCount(), 3);
    // The PDF run's report query is closed again afterwards, while the grid's query keeps its
    // three rows.
    EXPECT_FALSE(w->adsReport->isOpen());
}

TEST_P(ScrapReportTest, SummaryPdfTotalsEveryAbbrAndFinishWithinAPortraitPage)
{
    addSummaryFixture();
    auto w = open();
    withoutPrinter(*w);
    w->rdoSummary->click();
    // Lets the switch to Summary take effect before adsSummary is counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(w->adsSummary->recordCount(), 3);
    w->btnPDF->click();
    const QString file = pdfFolder + "Scrap.pdf";
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
    ASSERT_EQ(opener.opened, QStringList{file});

    // Summary prints portrait letter, 612 x 792 points, where Detail prints landscape.
    EXPECT_EQ(pdf_tools::InfoValue(pdf_tools::Info(file), "Page size"), "612 x 792 pts (letter)");
    const QString text = pdf_tools::LayoutText(file);
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(LinesWith(text, "Scrap Summary Report").size(), 1u);
    // Abbr and Finish are not columns in Summary; they appear only in the totals labels.
    EXPECT_EQ(w->scrapColumnCount(), 8);
    EXPECT_EQ(LinesWith(text, "Desc Size Pieces Pipe Ft Lengths Scrap Ft Scrap % PipeMaxLen").size(), 1u);

    // The totals lines in the order of the rows: after every Abbr, after
    // every Finish, then the whole report.
    QStringList totals;
    // Every line holding "Totals" is kept in page order, so the order of the groups is checked
    // too: GR before PE within BLACK, BLACK before GALV.
    for (const QString &line : text.split('\n'))
        if (line.contains("Totals"))
            totals << line.simplified();
    ASSERT_EQ(totals.size(), 6) << totals.join('\n').toStdString();
    EXPECT_EQ(totals[0], "GR Pipe Totals 6 75-0 4 10 12%");
    EXPECT_EQ(totals[1], "PE Pipe Totals 6 58-4 3 5 8%");   // 5 / (3 x 21), rounded up
    // BLACK sums both its groups: 700 + 900 = 1600 in = 133-4 and 15 ft of scrap; 15 / (133.33 +
    // 15) = 10.1% rounds up to 11%.
    EXPECT_EQ(totals[2], "BLACK Finish Totals 12 133-4 7 15 11%");
    // No lengths: the percentage cell stays empty.
    EXPECT_EQ(totals[3], "PE Pipe Totals 1 20-10 0 0");
    EXPECT_EQ(totals[4], "GALV Finish Totals 1 20-10 0 0");
    // 1850 in = 154-2; 15 / (154.17 + 15) = 8.9% gives 9%, so the grand percentage is worked from
    // the grand sums.
    EXPECT_EQ(totals[5], "Grand Totals 13 154-2 7 15 9%");

    // No word beyond the margins of the portrait page, none running into the next.
    ASSERT_FALSE(Words(file).isEmpty());
    EXPECT_EQ(LayoutProblems(file), QStringList());
    EXPECT_FALSE(LinesWith(pdf_tools::Fonts(file), "LiberationSans").isEmpty());
}

TEST_P(ScrapReportTest, SelectionLineNamesTheFilters)
{
    addDetailFixture();
    auto w = open();
    withoutPrinter(*w);
    // Including unassigned dates extends the date text; clearing main pipe leaves line pipe, named
    // "Branchline piping only". The three blanks between the parts are collapsed by simplified()
    // in the PDF check.
    w->chkIncludeUnassigned->setChecked(true);
    w->chkMainPipe->setChecked(false);
    QCoreApplication::processEvents();
    const QString both = "Fab Dates From: 12/1/2026 to 12/31/2026 and Unassigned dates   Branchline piping only";
    EXPECT_EQ(w->scrapCriteriaText(), both);
    w->btnPDF->click();
    const QString file = pdfFolder + "Scrap.pdf";
    QString text = pdf_tools::LayoutText(file);
    EXPECT_EQ(LinesWith(text, QString(both).simplified()).size(), 1u) << text.toStdString();
    // Line pipe only: the row of main pipe is left out.
    EXPECT_TRUE(LinesWith(text, "GR Sch 10 pipe").isEmpty()) << text.toStdString();
    // Line rows only: pipe 5000 + 3000 = 8000 in = 666-8, pieces 1,210, lengths 32, scrap 70; 70 /
    // 736.67 = 9.5% gives 10%.
    EXPECT_EQ(LinesWith(text, "Grand Totals")[0], "Grand Totals 1,210 666-8 32 70 10%");

    // Only-unassigned replaces the date range in the text; main pipe alone reads "Weld and
    // Non-Weld piping only".
    w->chkOnlyUnassigned->setChecked(true);
    w->chkMainPipe->setChecked(true);
    w->chkLinePipe->setChecked(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->scrapCriteriaText(), "(Unassigned Fab Dates Only)   Weld and Non-Weld piping only");

    // Every job has a date: nothing is unassigned, nothing to report.
    opener.opened.clear();
    // Clearing the list and deleting the old PDF proves the empty run neither writes nor opens a
    // file.
    QFile::remove(file);
    w->btnPDF->click();
    EXPECT_EQ(f.prompter.lastText(), "No entries found for these parameters.");
    EXPECT_EQ(f.prompter.lastCaption(), "Nothing to report");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(opener.opened.isEmpty());

    ScrapWindowSetup s = w->scrapSetup();
    // Without grouping by fab date the unassigned text names To Be Shipped dates;
    // NoneWarehouseMode turns it into Out dates.
    s.viewGroupByFabDate = false;
    w->setScrapSetup(s);
    EXPECT_EQ(w->scrapCriteriaText(), "(Unassigned To Be Shipped Dates Only)   Weld and Non-Weld piping only");
    NoneWarehouseMode = true;
    EXPECT_EQ(w->scrapCriteriaText(), "(Unassigned Out Dates Only)   Weld and Non-Weld piping only");
    // NoneWarehouseMode is process-wide, so it is reset before the test ends.
    NoneWarehouseMode = false;
}

TEST_P(ScrapReportTest, ManyRowsGoOnOverPagesWithTheEndOnTheLast)
{
    addJob("J1", DateText(2026, 12, 3), "North Tower");
    // Each row has its own size so no two rows match; 200 rows of 10 ft of pipe and 1 ft of scrap
    // give 2000-0 and 200 ft, and 200 / 2200 = 9.1% shows as 10%.
    for (int i = 0; i < 200; ++i)
        addScrap({.job = "J1", .size = QString::number(i), .pieces = 1, .inches = 120, .lengths = 1, .scrapFt = 1});
    auto w = open();
    withoutPrinter(*w);
    w->btnPDF->click();
    const QString file = pdfFolder + "Scrap.pdf";
    ASSERT_EQ(opener.opened, QStringList{file});
    // The page count comes from the PDF's info; at least two proves the body flowed over.
    const int pages = pdf_tools::InfoValue(pdf_tools::Info(file), "Pages").toInt();
    ASSERT_GE(pages, 2);
    // Every page repeats the title and carries its own page number; End of printout and Grand
    // Totals come only on the last.
    for (int p = 1; p <= pages; ++p) {
        const QString page = pdf_tools::PageText(file, p);
        SCOPED_TRACE(page.toStdString());
        EXPECT_EQ(LinesWith(page, "Page " + QString::number(p)).size(), 1u);
        EXPECT_EQ(LinesWith(page, "Scrap Report").size(), 1u);
        EXPECT_EQ(LinesWith(page, "End of printout").size(), p == pages ? 1u : 0u);
        EXPECT_EQ(LinesWith(page, "Grand Totals").size(), p == pages ? 1u : 0u);
    }
    EXPECT_EQ(LinesWith(pdf_tools::LayoutText(file), "Grand Totals")[0], "Grand Totals 200 2000-0 200 200 10%");
    // No word below the bottom margin of 0.4 in, none on another.
    EXPECT_EQ(LayoutProblems(file), QStringList());
}

// Long project and company names and descriptions, Detail and Summary, over
// pages: every cell cut at its column, the totals rules clear of their
// labels, no word on another or outside the margins.
TEST_P(ScrapReportTest, LongNamesReadCleanlyInDetailAndSummary)
{
    // Six jobs alternate the two long project names with a number suffix and share one long
    // company name; each job has 12 rows mixing two finishes, two Abbrs, four sizes and both pipe
    // kinds, so Summary gets several totals groups.
    const QStringList names{"Harbor View Apartments Phase Two North Tower Renovation",
                            "Saint Bartholomew Regional Medical Center East Wing Addition"};
    for (int j = 0; j < 6; ++j) {
        const QString job = QString("J%1").arg(j);
        addJob(job, DateText(2026, 12, 1 + j), names[j % 2] + QString(" %1").arg(j));
        conn.execute("UPDATE JobHeader SET CompanyName = ? WHERE JobID = ?",
                     {QString("Northline Fire Protection and Sprinkler Contractors Incorporated"), job});
        for (int i = 0; i < 12; ++i)
            addScrap({.job = job, .finish = i % 3 ? "BLACK" : "GALVANIZED", .abbr = i % 2 ? "PE" : "GRV",
                      .size = QString::number(1 + i % 4),
                      .desc = "Schedule 10 black steel pipe plain end, twenty-one foot random lengths",
                      .pieces = 1200 + i, .inches = 5000.0 + 10 * i, .lengths = 20 + i, .scrapFt = 50 + i,
                      .percent = 11, .line = i % 2 == 0});
    }
    // A fresh window per pass, Detail first and then Summary, both writing the same Scrap.pdf.
    for (const bool summary : {false, true}) {
        SCOPED_TRACE(summary ? "summary" : "detail");
        auto w = open();
        withoutPrinter(*w);
        if (summary) {
            w->rdoSummary->click();
            QCoreApplication::processEvents();
        }
        w->btnPDF->click();
        const QString file = pdfFolder + "Scrap.pdf";
        ASSERT_TRUE(QFile::exists(file)) << f.prompter.lastText().toStdString();
        EXPECT_EQ(LayoutProblems(file), QStringList());
        EXPECT_EQ(LinesWith(pdf_tools::LayoutText(file), "Grand Totals").size(), 1u);
        // Keeps a copy of the PDF and a 60 dpi PNG of its first page in the working folder for a
        // person to look at; pdftoppm's result is not checked, so a missing tool does not fail the
        // test.
        const QString name = QDir::currentPath() + (summary ? "/layout-scrap-summary" : "/layout-scrap-detail");
        QFile::remove(name + ".pdf");
        QFile::copy(file, name + ".pdf");
        QProcess p;
        p.start("pdftoppm", {"-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", file, name});
        p.waitForFinished(60000);
        w->close();
    }
}

// Detail rows with names far wider than their columns: the names in the
// body's 8 points (none shrunk to fit), cut a blank short of their column,
// so that no word runs over a column's edge and neighbouring cells' words
// stand at least a blank apart; no rule strikes a word.
TEST_P(ScrapReportTest, DetailCellsKeepTheBodyFontAndABlankBetweenThem)
{
    const QStringList projects{"Harbor View Apartments", "Maple Ridge School",
                               "Saint Bartholomew Regional Medical Center East Wing Addition"};
    const QStringList companies{"Northline Fire Protection", "Keystone Sprinkler Co.",
                                "Consolidated Mechanical Piping Systems of the Greater Metro Area"};
    for (int j = 0; j < 3; ++j) {
        const QString job = QString("J%1").arg(j);
        addJob(job, DateText(2026, 12, 1 + j), projects[j]);
        conn.execute("UPDATE JobHeader SET CompanyName = ? WHERE JobID = ?", {companies[j], job});
        for (int i = 0; i < 4; ++i)
            addScrap({.job = job, .finish = i % 2 ? "BLACK" : "GALVANIZED", .abbr = i % 2 ? "PE" : "GRV",
                      .size = QString::number(1 + i), .desc = "Schedule 10 black steel pipe plain end",
                      .pieces = 1200 + i, .inches = 5000.0 + 10 * i, .lengths = 20 + i, .scrapFt = 50 + i,
                      .percent = 11});
    }
    auto w = open();
    withoutPrinter(*w);
    w->btnPDF->click();
    const QString file = pdfFolder + "Scrap.pdf";
    ASSERT_EQ(opener.opened, QStringList{file}) << f.prompter.lastText().toStdString();
    const QString name = QDir::currentPath() + "/layout-scrap-detail-cells";
    QFile::remove(name + ".pdf");
    QFile::copy(file, name + ".pdf");
    QProcess render;
    render.start("pdftoppm", {"-png", "-r", "110", "-f", "1", "-l", "1", "-singlefile", file, name});
    render.waitForFinished(60000);

    // The columns' edges on the page, in points.
    QVector<double> edges;
    // Edges start at the 0.5 in left margin and add each column width in inches; times 72 gives
    // each column's right edge in points, e.g. a first column 1 in wide ends at 108 pt.
    double x = 0.5;
    for (int c = 0; c < w->scrapColumnCount(); ++c) {
        x += w->ScrapColumnWidth[c];
        edges << x * 72;
    }
    const QVector<QVector<pdf_layout::Rule>> rules = pdf_layout::ReadRules(file);
    ASSERT_FALSE(rules.isEmpty());
    ASSERT_FALSE(rules[0].isEmpty());
    // The first rule of the first page is taken as the heading rule; words above its y belong to
    // the header, not the body.
    const double headingRule = rules[0][0].y;
    const QVector<pdf_layout::Page> pages = pdf_layout::ReadPages(file);
    ASSERT_FALSE(pages.isEmpty());
    // The body, from the heading rule down to above the footer.
    const double bodyBottom = pages[0].height - ReportBottomMarginTenths / 10.0 * 72 - 8;
    // A blank of the 8-point body face (Liberation Sans: 0.278 em), less the
    // rounding of the word boxes.
    const double blank = 8 * 0.2778 * 0.9;
    // TouchingWords flags body words that cross a column edge or stand less than blank apart;
    // blank works out to 8 x 0.2778 x 0.9 = 2.0 pt.
    EXPECT_EQ(pdf_layout::TouchingWords(file, blank, edges, headingRule, bodyBottom), QStringList());
    EXPECT_EQ(pdf_layout::StruckWords(file), QStringList());
    EXPECT_EQ(LayoutProblems(file), QStringList());

    // Every word of the body in the 8-point face (the numbers and dates of
    // these rows fit their columns): its box as tall as the face's ascent and
    // descent (0.905 + 0.212 em); no name shrunk to fit.
    int names = 0;
    for (const pdf_layout::Word &word : pages[0].words) {
        if (word.box.top() < headingRule || word.box.bottom() > bodyBottom)
            continue;
        // Ascent plus descent at 8 pt is 8.94 pt; a word set smaller to fit would fall outside the
        // 0.3 pt tolerance.
        EXPECT_NEAR(word.box.height(), 8 * 1.117, 0.3) << word.text.toStdString();
        // Counts the first words of the three shorter names; at least three shows these names were
        // printed rather than dropped.
        names += word.text == "Harbor" || word.text == "Northline" || word.text == "Keystone";
    }
    EXPECT_GE(names, 3);
    // The names begin their cells whole; the words of a row's neighbouring
    // cells are apart.
    const QString text = pdf_tools::LayoutText(file);
    // A glued pair here would mean a project name ran into the company cell with no gap.
    EXPECT_FALSE(text.contains("ApartmentsNorthline"));
    EXPECT_FALSE(text.contains("SchoolKeystone"));
    EXPECT_FALSE(LinesWith(text, "Harbor View").isEmpty()) << text.toStdString();
    EXPECT_EQ(LinesWith(text, "Grand Totals").size(), 1u);
}

// Numbers too wide for their columns even three points smaller: "#" marks
// in the rows and the totals, never a part of the number.
TEST_P(ScrapReportTest, NumbersTooWideForTheirColumnsAreMarked)
{
    addJob("J1", DateText(2026, 12, 3), "North Tower");
    // Pieces 2,000,000,000 and lengths 1,999,999,999 are too wide for their columns; with the
    // second row the totals become 2,000,000,007 pieces and 2,000,000,015 lengths.
    addScrap({.job = "J1", .abbr = "PE", .pieces = 2000000000, .inches = 5000, .lengths = 1999999999,
              .scrapFt = 50, .percent = 11});
    addScrap({.job = "J1", .abbr = "PE", .pieces = 7, .inches = 4000, .lengths = 16, .scrapFt = 30, .percent = 9});
    auto w = open();
    withoutPrinter(*w);
    w->btnPDF->click();
    const QString file = pdfFolder + "Scrap.pdf";
    ASSERT_EQ(opener.opened, QStringList{file}) << f.prompter.lastText().toStdString();
    const QVector<pdf_layout::Page> pages = pdf_layout::ReadPages(file);
    ASSERT_FALSE(pages.isEmpty());
    int marks = 0;
    for (const pdf_layout::Page &page : pages)
        for (const pdf_layout::Word &word : page.words) {
            marks += QRegularExpression("^#+$").match(word.text).hasMatch();
            // A word longer than one character that is a proper leading part of one of these
            // numbers would be a number cut at its column edge.
            for (const QString &number : {QString("2,000,000,000"), QString("1,999,999,999"),
                                          QString("2,000,000,007"), QString("2,000,000,015")})
                EXPECT_FALSE(word.text != number && word.text.size() > 1 && number.startsWith(word.text))
                    << word.text.toStdString() << " is a part of " << number.toStdString();
        }
    // The row's pieces and lengths, and their totals.
    EXPECT_GE(marks, 2);
    EXPECT_EQ(LayoutProblems(file), QStringList());
}

// Names the two instances File and Server in the test names.
INSTANTIATE_TEST_SUITE_P(Stores, ScrapReportTest, ::testing::Values(Store::File, Store::Server),
                         [](const auto &info) { return info.param == Store::File ? "File" : "Server"; });

// Runs only on the file store, for cases that turn on the file, the printer and the name rather
// than on the store.
class ScrapReportFileTest : public ScrapReportTest {};

TEST_P(ScrapReportFileTest, NoPrinterPdfIsUnenlargedAndPrintStops)
{
    addDetailFixture();
    auto w = open();
    withoutPrinter(*w);
    const QString file = pdfFolder + "Scrap.pdf";
    // Print reaches the printer lookup, which throws: one PRINTER ERROR box, no file written,
    // nothing opened.
    w->btnPrint->click();
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    EXPECT_EQ(f.prompter.lastText(), "There was a problem trying to access the default printer.");
    EXPECT_EQ(f.prompter.lastCaption(), "PRINTER ERROR");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(opener.opened.isEmpty());

    struct Case {
        bool summary;
        const char *page;
    };
    // The box count stays at one through both PDF runs, so no printer is silent for PDFs; each
    // page keeps letter size in its own orientation.
    for (const Case c : {Case{false, "792 x 612 pts"}, Case{true, "612 x 792 pts"}}) {
        (c.summary ? w->rdoSummary : w->rdoDetail)->click();
        QCoreApplication::processEvents();
        w->btnPDF->click();
        EXPECT_EQ(f.prompter.boxes.size(), 1) << f.prompter.lastText().toStdString();
        EXPECT_TRUE(pdf_tools::InfoValue(pdf_tools::Info(file), "Page size").startsWith(c.page));
    }
    // Both runs wrote and opened the same path, the second over the first.
    EXPECT_EQ(opener.opened, (QStringList{file, file}));
}

TEST_P(ScrapReportFileTest, MachineWithoutPrinterStillWritesThePdf)
{
    // Uses the window's own printer lookup, so it can only run where no default printer exists.
    if (!QPrinterInfo::defaultPrinter().isNull())
        GTEST_SKIP() << "this machine has a default printer";
    addDetailFixture();
    auto w = open();
    w->btnPDF->click();
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
    EXPECT_EQ(opener.opened, QStringList{pdfFolder + "Scrap.pdf"});
    w->btnPrint->click();
    EXPECT_EQ(f.prompter.lastCaption(), "PRINTER ERROR");
    // The failed Print adds no second opening.
    EXPECT_EQ(opener.opened.size(), 1);
}

TEST_P(ScrapReportFileTest, LargerPaperEnlargesThePage)
{
    addDetailFixture();
    auto w = open();
    // Legal paper, 8.5 x 14 in, makes the long side 14 x 72 = 1008 pt.
    w->defaultPrinterPaper = [] { return QSizeF(8.5, 14); };   // legal
    const QString file = pdfFolder + "Scrap.pdf";
    w->btnPDF->click();
    EXPECT_TRUE(pdf_tools::InfoValue(pdf_tools::Info(file), "Page size").startsWith("1008 x 612 pts"));
    // 1008 - 36 is the right edge less the 0.5 in margin; half a point allows for word box
    // rounding.
    for (const pdf_layout::Word &word : Words(file))
        EXPECT_LE(word.box.right(), 1008 - 36 + 0.5) << word.text.toStdString();
    w->rdoSummary->click();
    QCoreApplication::processEvents();
    w->btnPDF->click();
    // Summary stays selected for the letter run, so it comes back portrait at 612 x 792.
    EXPECT_TRUE(pdf_tools::InfoValue(pdf_tools::Info(file), "Page size").startsWith("612 x 1008 pts"));
    // Letter paper changes nothing.
    w->defaultPrinterPaper = [] { return QSizeF(8.5, 11); };
    w->btnPDF->click();
    EXPECT_TRUE(pdf_tools::InfoValue(pdf_tools::Info(file), "Page size").startsWith("612 x 792 pts"));
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
}

TEST_P(ScrapReportFileTest, PdfNameFolderAndAnOldFileInUse)
{
    addDetailFixture();
    // A name with an ending of its own in a folder still to be made.
    auto w = open(pdfFolder + "new.folder/Scrap one.v2.txt");
    withoutPrinter(*w);
    w->btnPDF->click();
    // The folder keeps its dot; the file name loses everything from its first dot and gets .pdf,
    // so "Scrap one.v2.txt" becomes "Scrap one.pdf", and the missing folder is made.
    const QString file = pdfFolder + "new.folder/Scrap one.pdf";
    EXPECT_EQ(w->edtPDFname->text(), file);
    EXPECT_EQ(ReportPdfFile, file);
    EXPECT_EQ(opener.opened, QStringList{file});
    ASSERT_TRUE(QFile::exists(file));

    // The old file cannot be removed: read-only folder for a user, immutable for root.
    opener.opened.clear();
    const QString folder = QFileInfo(file).path();
    // Root can write into a read-only folder, so for root the file itself is made immutable;
    // without chattr the case is skipped.
    const bool root = geteuid() == 0;
    if (root) {
        if (QProcess::execute("chattr", {"+i", file}) != 0)
            GTEST_SKIP() << "chattr is not available here";
    } else {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // The old file's bytes before and after the second run; equal bytes show it was left as it
    // was.
    const QByteArray before = [&] {
        QFile old(file);
        return old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray();
    }();
    w->btnPDF->click();
    const QByteArray after = [&] {
        QFile old(file);
        return old.open(QIODevice::ReadOnly) ? old.readAll() : QByteArray();
    }();
    // Permissions are restored before any check so the fixture can remove the folder even if a
    // check fails.
    if (root)
        QProcess::execute("chattr", {"-i", file});
    else
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(f.prompter.lastText(), "Please close application using: " + file);
    EXPECT_EQ(f.prompter.lastCaption(), "File in use");
    // The blocked run opens nothing and leaves the grid's three rows.
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_EQ(before, after);
    EXPECT_EQ(w->adsScrap->recordCount(), 3);
}

TEST_P(ScrapReportFileTest, BlankOrRelativeNameGoesToTheDataFolder)
{
    addDetailFixture();
    auto w = open();
    withoutPrinter(*w);
    struct Case {
        QString data, typed, file;
    };
    const QString dataFolder = f.folders.root() + "data/";
    // A blank or whitespace-only name takes the default Scrap.pdf and a relative one gets .pdf;
    // the base is the program folder while DataFolder is empty, DataFolder once it is set.
    const QList<Case> cases{
        {QString(), "", ProgramFolder + "Scrap.pdf"},
        {QString(), "weekly/Scrap", ProgramFolder + "weekly/Scrap.pdf"},
        {dataFolder, "  ", dataFolder + "Scrap.pdf"},
    };
    for (const Case &c : cases) {
        DataFolder = c.data;
        opener.opened.clear();
        w->edtPDFname->setText(c.typed);
        w->btnPDF->click();
        EXPECT_EQ(w->edtPDFname->text(), c.file);
        EXPECT_EQ(opener.opened, QStringList{c.file});
        EXPECT_TRUE(QFile::exists(c.file)) << c.file.toStdString();
    }
    // DataFolder is process-wide, so it is cleared after the cases.
    DataFolder.clear();
    EXPECT_TRUE(f.prompter.boxes.isEmpty()) << f.prompter.lastText().toStdString();
}

TEST_P(ScrapReportFileTest, PdfNameQuestion)
{
    auto w = open(pdfFolder + "Scrap.pdf");
    struct Case {
        bool accept;
        QString answer, shown;
    };
    // Answers are queued in the prompter, one per double-click. An answer ending in .pdf in any
    // case is kept; any other is replaced by the default file name in the answer's folder; a
    // cancelled question leaves the text as the previous case left it.
    const QList<Case> cases{
        {true, "/srv/out/Weekly.PDF", "/srv/out/Weekly.PDF"},
        {true, "/srv/out/Weekly.txt", "/srv/out/Tarnwick.pdf"},
        {false, "/elsewhere/x.pdf", "/srv/out/Tarnwick.pdf"},   // cancelled: unchanged
    };
    for (const Case &c : cases) {
        f.prompter.files.push_back({c.accept, c.answer});
        // The question opens in the folder of the name currently typed, which for later cases is
        // the folder of the previous answer.
        const QString folderBefore = QFileInfo(w->edtPDFname->text()).absolutePath();
        QTest::mouseDClick(w->edtPDFname, Qt::LeftButton);
        ASSERT_FALSE(f.prompter.fileQuestions.isEmpty());
        const FileQuestion &q = f.prompter.fileQuestions.last();
        EXPECT_EQ(q.kind, FileQuestionKind::SaveFile);
        EXPECT_EQ(q.folder, folderBefore);
        EXPECT_TRUE(q.filter.endsWith("*.[Pp][Dd][Ff]")) << q.filter.toStdString();
        EXPECT_EQ(w->edtPDFname->text(), c.shown);
        // After an answer the cursor is put at the end of the name.
        EXPECT_EQ(w->edtPDFname->cursorPosition(), c.shown.size());
    }
    EXPECT_EQ(f.prompter.fileQuestions.size(), 3);
}

TEST_P(ScrapReportFileTest, NoRowsMakesNothing)
{
    auto w = open();
    withoutPrinter(*w);
    w->btnPDF->click();
    EXPECT_EQ(f.prompter.lastText(), "No entries found for these parameters.");
    EXPECT_EQ(f.prompter.lastCaption(), "Nothing to report");
    EXPECT_FALSE(QFile::exists(pdfFolder + "Scrap.pdf"));
    EXPECT_TRUE(opener.opened.isEmpty());
    // The grid's query stays open although the report found no rows.
    EXPECT_TRUE(w->adsScrap->isOpen());
}

TEST_P(ScrapReportFileTest, ARunUnderWayMakesTheNextOneGiveUp)
{
    addDetailFixture();
    auto w = open();
    withoutPrinter(*w);
    // A second Create PDF while the first report is being drawn.
    const ReportCanvas::Event header = w->ReportSystem1.onPrintHeader;
    // nestedMade starts true so that only a false return from the nested run passes.
    bool nested = false, nestedMade = true;
    // Wraps the header handler so the first header draw starts a second run while the first is
    // still drawing; the flag keeps it to one nested call, and the saved handler still draws the
    // header.
    w->ReportSystem1.onPrintHeader = [&](ReportCanvas &r) {
        if (!nested) {
            nested = true;
            nestedMade = w->RunScrapReport();
        }
        header(r);
    };
    w->btnPDF->click();
    // Restores the handler so the window's later runs draw normally.
    w->ReportSystem1.onPrintHeader = header;
    ASSERT_TRUE(nested);
    EXPECT_FALSE(nestedMade);
    ASSERT_EQ(f.prompter.boxes.size(), 1);
    // The nested run gives up with the one Printer Busy box; the outer run adds no box.
    EXPECT_EQ(f.prompter.lastText(), "Printer is not available to generate report..");
    EXPECT_EQ(f.prompter.lastCaption(), "Printer Busy");
    // The first run goes on undisturbed.
    const QString file = pdfFolder + "Scrap.pdf";
    EXPECT_EQ(opener.opened, QStringList{file});
    // The outer run's totals match those of the undisturbed detail run.
    EXPECT_EQ(LinesWith(pdf_tools::LayoutText(file), "Grand Totals"), QStringList{"Grand Totals 1,244 1000-0 48 100 10%"});
}

// The file store only, named File.
INSTANTIATE_TEST_SUITE_P(FileStore, ScrapReportFileTest, ::testing::Values(Store::File),
                         [](const auto &) { return std::string("File"); });

} // namespace
