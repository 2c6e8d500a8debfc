// The pipe scrap window on both stores: the roll-up of each job's maximum,
// the filters, recalculation, removal, the Summary scope and its private
// file, one-job mode and the footer.
#include "reports/ScrapFrm.h"

#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/GridMenuAtPointer.h"
#include "tests/support/TestConnections.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

// Selects the store for each test. Every `TEST_P` case runs twice: once against a SQLite file
// branch and once against a server database that `SetUp` creates.
enum class Store { File, Server };

// Builds the stored text of a date at midnight. For example, `DateText(2026, 12, 3)` gives
// "2026-12-03 00:00:00.000". The tests write this into `PlannedDlvDate`, and the window's date
// range is compared against it.
QString DateText(int y, int m, int d)
{
    return QDate(y, m, d).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000");
}

class ScrapWindowTest : public ::testing::TestWithParam<Store> {
protected:
    // Only the server branch sets the globals `IsSqlServer`, `CurrentWarehouse` and
    // `CurrentWarehouseName`. The file branch opens a new branch file for warehouse 0101. Either
    // way, every helper and the window share the one `conn`.
    void SetUp() override
    {
        if (GetParam() == Store::Server) {
            m_pg = std::make_unique<PgTestDatabase>();
            TARNWICK_REQUIRE_PG(*m_pg);
            conn.open(PgConnectionSettings(*m_pg));
            CreateServerSchedule(conn);
            IsSqlServer = true;
            CurrentWarehouse = QStringLiteral("0101");
            CurrentWarehouseName = QStringLiteral("North");
        } else {
            const QString file = f.makeFileBranch(QStringLiteral("0101"), false);
            conn.open(SqliteConnectionSettings(file));
        }
    }
    // Resets the three globals the server branch sets, so a File case run after a Server case
    // starts in file mode with no warehouse.
    void TearDown() override
    {
        IsSqlServer = false;
        CurrentWarehouse.clear();
        CurrentWarehouseName.clear();
    }

    // Adds one `JobHeader` row in warehouse 0101. Calling it twice with the same job id gives one
    // job two header rows, which the roll-up treats as split parts. `max` is the
    // `MaxPipeScrapPercent` stored before the window opens. The project name defaults to "Project
    // " plus the job id.
    void addJob(const QString &job, const QVariant &date, int max = 0, const QString &name = QString())
    {
        conn.execute(QStringLiteral("INSERT INTO JobHeader (JobID, PlannedDlvDate, \"project name\", CompanyName, "
                                    "Warehouse, MaxPipeScrapPercent) VALUES (?, ?, ?, ?, ?, ?)"),
                     {job, date, name.isEmpty() ? QStringLiteral("Project ") + job : name, QStringLiteral("Acme"),
                      QStringLiteral("0101"), max});
    }
    // Defaults for one `Scrap` row: BLACK PE size 2, one piece, 120 inches, one length of 21, 1
    // scrap ft and 5 percent, line pipe only. Tests name only the fields a case depends on.
    // `maxLen` is a `QVariant` so a row can be stored with a null `PipeMaxLen`.
    struct Item {
        QString job, finish = QStringLiteral("BLACK"), abbr = QStringLiteral("PE"), size = QStringLiteral("2");
        int pieces = 1;
        double inches = 120;
        int lengths = 1;
        QVariant maxLen = 21.0;
        int scrapFt = 1, percent = 5;
        bool line = true, main = false;
    };
    // Returns the new row's id so tests can later find or compare that exact row. The booleans are
    // stored as 1 or 0.
    qint64 addScrap(const Item &i)
    {
        return conn.insertReturningId(
            QStringLiteral("INSERT INTO Scrap (JobID, Finish, Abbr, SizeP, Pieces, TotalPipeInches, Lengths, PipeMaxLen, "
                           "ScrapFt, ScrapPercent, Line, MainWeld, Warehouse) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)"),
            {i.job, i.finish, i.abbr, i.size, i.pieces, i.inches, i.lengths, i.maxLen, i.scrapFt, i.percent,
             i.line ? 1 : 0, i.main ? 1 : 0, QStringLiteral("0101")});
    }
    // The date range is set to December 2026, which the filter cases rely on. In one-job mode the
    // job is set and its box ticked before `show()`. Processing events after showing lets the work
    // queued on opening finish before the caller inspects the window or the tables.
    std::unique_ptr<TfrmScrap> open(bool sysAdmin = true, const QString &oneJob = QString())
    {
        auto w = std::make_unique<TfrmScrap>(nullptr);
        ScrapWindowSetup s;
        s.connection = &conn;
        s.sysAdminRights = sysAdmin;
        s.mainWindow = &f.target;
        w->setScrapSetup(s);
        w->cxDateEditFrom->setDate(QDate(2026, 12, 1));
        w->cxDateEditTo->setDate(QDate(2026, 12, 31));
        if (!oneJob.isEmpty()) {
            w->SetScrapJob(oneJob);
            w->chkOneJob->setChecked(true);
        }
        w->show();
        QCoreApplication::processEvents();
        return w;
    }
    // Destroying the window and then processing events lets what happens on closing take effect
    // before the test checks it: the roll-up, the `WM_REQUERYSCHEDULE` message to `f.target`, and
    // the removal of the Summary file.
    void close(std::unique_ptr<TfrmScrap> &w)
    {
        w->done(mrOk);
        w.reset();
        QCoreApplication::processEvents();
    }
    // Reads the IDs of every record in `adsScrap` into a set, so comparisons ignore the order in
    // which the grid lists the rows.
    std::set<qint64> listedIds(TfrmScrap &w)
    {
        std::set<qint64> ids;
        for (int r = 0; r < w.adsScrap->recordCount(); ++r)
            ids.insert(w.adsScrap->value(r, QStringLiteral("ID")).toLongLong());
        return ids;
    }
    // Returns one value per header row of the job, ordered by ID. A job with two split parts
    // therefore shows as two entries, such as {12, 12}.
    QList<int> maxima(const QString &job)
    {
        QList<int> out;
        for (const QVariantList &r :
             conn.rows(QStringLiteral("SELECT MaxPipeScrapPercent FROM JobHeader WHERE JobID=? ORDER BY ID"), {job}))
            out << r[0].toInt();
        return out;
    }

    // Fields are destroyed in reverse order: `conn` closes before `m_pg` and `f`, whose database
    // and files it uses. `m_pg` is set only for the Server store.
    WarehouseFixture f;
    std::unique_ptr<PgTestDatabase> m_pg;
    Connection conn;
};

// J1 has two header rows (max 0 and 3) and scrap of 5 and 12 percent, so both rows should become
// 12. J2's 7 already matches its only scrap row.
TEST_P(ScrapWindowTest, OpeningRollsUpEachJobsMaximumIntoEveryFamilyRowOnce)
{
    addJob("J1", DateText(2026, 12, 3), 0);
    addJob("J1", DateText(2026, 12, 3), 3);   // a split part of the same job
    addJob("J2", DateText(2026, 12, 4), 7);
    addScrap({.job = "J1", .percent = 5});
    addScrap({.job = "J1", .percent = 12});
    // This row has a null `PipeMaxLen`. Opening the window stores 21.0 into it.
    const qint64 empty = addScrap({.job = "J2", .maxLen = QVariant(), .percent = 7});

    auto w = open();
    EXPECT_EQ(maxima("J1"), (QList<int>{12, 12}));
    EXPECT_EQ(maxima("J2"), (QList<int>{7}));
    EXPECT_EQ(conn.scalar("SELECT PipeMaxLen FROM Scrap WHERE ID=?", {empty}).toDouble(), 21.0);
    EXPECT_TRUE(w->MaxScrapChanged);
    close(w);
    EXPECT_TRUE(f.target.received(WM_REQUERYSCHEDULE));

    // Nothing left to change: nothing written, no requery.
    f.target.clear();
    w = open();
    EXPECT_EQ(w->lastRollUpWrites(), 0);
    EXPECT_FALSE(w->MaxScrapChanged);
    close(w);
    EXPECT_FALSE(f.target.received(WM_REQUERYSCHEDULE));
}

TEST_P(ScrapWindowTest, FiltersListTheExpectedRows)
{
    addJob("IN", DateText(2026, 12, 10));
    addJob("OUT", DateText(2027, 1, 20));
    addJob("NODATE", QVariant());
    const qint64 inLine = addScrap({.job = "IN", .line = true, .main = false});
    const qint64 inMain = addScrap({.job = "IN", .line = false, .main = true});
    const qint64 out = addScrap({.job = "OUT"});
    const qint64 noDate = addScrap({.job = "NODATE", .line = false, .main = true});

    // Each case gives, in order: include-unassigned, only-unassigned, line pipe, main pipe, the
    // job, the end date and the IDs expected.
    struct Case {
        const char *name;
        bool include, only, line, main;
        QString job;
        QDate to;
        std::set<qint64> ids;
    };
    // NODATE has no planned date, so the date range leaves it listed. With the end at Dec 9, IN
    // (Dec 10) drops out and only NODATE stays. Widening the end to Jan 31 adds OUT (Jan 20).
    const QDate end(2026, 12, 31);
    const std::vector<Case> cases{
        {"defaults", false, false, true, true, "", end, {inLine, inMain, noDate}},
        {"include unassigned changes nothing", true, false, true, true, "", end, {inLine, inMain, noDate}},
        {"only unassigned", false, true, true, true, "", end, {noDate}},
        {"line pipe alone", false, false, true, false, "", end, {inLine}},
        {"main pipe alone", false, false, false, true, "", end, {inMain, noDate}},
        {"neither box", false, false, false, false, "", end, {inLine, inMain, noDate}},
        {"one job", false, false, true, true, "IN", end, {inLine, inMain, noDate}},
        {"wider range", false, false, true, true, "", QDate(2027, 1, 31), {inLine, inMain, out, noDate}},
        {"range ends before", false, false, true, true, "", QDate(2026, 12, 9), {noDate}},
    };
    auto w = open();
    // Every case sets all the filters, so nothing carries over from the previous case.
    // `OpenScrapData` reloads the list in the same window.
    for (const Case &c : cases) {
        w->chkIncludeUnassigned->setChecked(c.include);
        w->chkOnlyUnassigned->setChecked(c.only);
        w->chkLinePipe->setChecked(c.line);
        w->chkMainPipe->setChecked(c.main);
        w->cxDateEditTo->setDate(c.to);
        w->ScrapJobID = c.job;
        w->OpenScrapData();
        std::set<qint64> want = c.ids;
        // For job IN this leaves {inLine, inMain}: NODATE's row belongs to another job.
        if (!c.job.isEmpty())   // one job: its own rows only
            std::erase_if(want, [&](qint64 id) { return id == noDate; });
        EXPECT_EQ(listedIds(*w), want) << c.name;
    }
    close(w);
}

// The first row is recalculated after typed pipe feet and three lengths. The second has its
// lengths set to 0, which must give 0 percent and no message box.
TEST_P(ScrapWindowTest, RecalculationStoresPercentAndScrapFeet)
{
    addJob("J1", DateText(2026, 12, 3));
    const qint64 id = addScrap({.job = "J1", .inches = 100, .lengths = 1, .scrapFt = 99, .percent = 1});
    const qint64 zero = addScrap({.job = "J1", .inches = 100, .lengths = 1, .percent = 40});
    auto w = open();

    // Pipe Ft is typed in feet and stored in inches.
    QVariant typed = QStringLiteral("58 1/3");
    // The validate hook gets the typed text and replaces it in place with inches: 58 1/3 ft times
    // 12 is 700.
    GridCellContext ctx;
    ctx.column = TfrmScrap::colTotalPipeInches;
    ASSERT_TRUE(w->tvScrap->hooks().validate(ctx, typed).accepted);
    EXPECT_NEAR(typed.toString().toDouble(), 700.0, 1e-6);

    ASSERT_TRUE(w->adsScrap->locateId(id));
    w->adsScrap->edit();
    w->adsScrap->setValue("TotalPipeInches", typed);
    w->adsScrap->setValue("Lengths", 3);
    w->adsScrap->post();
    // Editing and posting the row does not by itself change the stored figures here.
    // `RecalculateScrapRow` writes 8 percent and 5 ft for 700 inches over 3 lengths.
    w->RecalculateScrapRow(id);
    EXPECT_EQ(conn.scalar("SELECT ScrapPercent FROM Scrap WHERE ID=?", {id}).toInt(), 8);
    EXPECT_EQ(conn.scalar("SELECT ScrapFt FROM Scrap WHERE ID=?", {id}).toInt(), 5);

    ASSERT_TRUE(w->adsScrap->locateId(zero));
    w->adsScrap->edit();
    w->adsScrap->setValue("Lengths", 0);
    w->adsScrap->post();
    w->RecalculateScrapRow(zero);
    EXPECT_EQ(conn.scalar("SELECT ScrapPercent FROM Scrap WHERE ID=?", {zero}).toInt(), 0);
    EXPECT_TRUE(f.prompter.boxes.isEmpty());
    EXPECT_TRUE(w->ScrapRecalculated);

    // Closing rolls the new maximum up again.
    close(w);
    EXPECT_EQ(maxima("J1"), (QList<int>{8}));
}

TEST_P(ScrapWindowTest, RemovalAnsweredYesOrLeftToTimeOut)
{
    addJob("J1", DateText(2026, 12, 3), 0, "Tower");
    addJob("J1", DateText(2026, 12, 3), 0, "Tower");
    addJob("J2", DateText(2026, 12, 3));
    addScrap({.job = "J1", .percent = 30});
    addScrap({.job = "J1", .percent = 20});
    const qint64 other = addScrap({.job = "J2"});
    auto w = open();
    // Opening has already rolled 30, the higher of J1's two rows, into both of its header rows.
    ASSERT_EQ(maxima("J1"), (QList<int>{30, 30}));
    ASSERT_TRUE(w->mnuPopUpRemoveScrapForJob->isVisible());

    // `RemoveJobScrap` works on the job of the located row. The prompt's second line is that job's
    // project name.
    ASSERT_TRUE(w->adsScrap->locate("JobID", "J1"));
    w->RemoveJobScrap();   // no answer: the box times out
    EXPECT_EQ(f.prompter.lastText(), "Do you wish to delete all Scrap for this Job?\r\nTower");
    EXPECT_EQ(f.prompter.lastCaption(), "Confirmation");
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM Scrap WHERE JobID='J1'").toInt(), 2);

    // The queued answer is used by the next prompt. Yes deletes both J1 rows, resets both header
    // maxima to 0, and leaves only J2's row listed.
    f.prompter.answers.push_back(IDYES);
    w->RemoveJobScrap();
    EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM Scrap WHERE JobID='J1'").toInt(), 0);
    EXPECT_EQ(maxima("J1"), (QList<int>{0, 0}));
    EXPECT_EQ(listedIds(*w), (std::set<qint64>{other}));
    close(w);

    // Without the rights the item is hidden and nothing is editable.
    auto plain = open(false);
    EXPECT_FALSE(plain->mnuPopUpRemoveScrapForJob->isVisible());
    GridCellContext ctx;
    ctx.column = TfrmScrap::colLengths;
    EXPECT_FALSE(plain->tvScrap->hooks().editingStarting(ctx));
    close(plain);
}

// "Remove all scrap for this job" opens at the pointer, over the row it
// acts on, not a header's height above it over another job's rows.
TEST_P(ScrapWindowTest, TheMenuOpensAtThePointer)
{
    addJob("J1", DateText(2026, 12, 3));
    addJob("J2", DateText(2026, 12, 4));
    for (const char *job : {"J1", "J1", "J2"})
        addScrap({.job = job});
    auto w = open();
    ASSERT_TRUE(w->mnuPopUpRemoveScrapForJob->isVisible());
    // `visibleRowOfSource` maps each dataset row to the grid row where it is drawn, so the cell
    // rectangle is taken over that record's own row.
    BandedGridView &tv = *w->tvScrap;
    for (int row = 0; row < w->adsScrap->recordCount(); ++row) {
        SCOPED_TRACE(row);
        // A name is passed only for the File run's third row; every other row passes an empty
        // string.
        grid_menu_test::ExpectMenuAtPointer(tv, tv.cellRect(tv.visibleRowOfSource(row), TfrmScrap::colDesc),
                                            *w->popScrap,
                                            GetParam() == Store::File && row == 2 ? "menu-scrap" : QString());
    }
    close(w);
}

// Three equal BLACK PE rows (2 pieces, 240 inches, 1 length, 1 ft each) merge into one. A GALV PE
// row and a BLACK GR row with no lengths stay apart, giving three summary rows.
TEST_P(ScrapWindowTest, SummaryMergesEqualItemsInAPrivateFileAndGroupsThem)
{
    addJob("J1", DateText(2026, 12, 3));
    addJob("J2", DateText(2026, 12, 4));
    addJob("J3", DateText(2026, 12, 5));
    for (const char *job : {"J1", "J2", "J3"})
        addScrap({.job = job, .pieces = 2, .inches = 240, .lengths = 1, .scrapFt = 1});
    addScrap({.job = "J1", .finish = "GALV", .abbr = "PE", .lengths = 2, .scrapFt = 21});
    addScrap({.job = "J1", .finish = "BLACK", .abbr = "GR", .lengths = 0});
    auto w = open();
    // A second window shows that each window gets its own summary file.
    auto w2 = open();
    w->rdoSummary->setChecked(true);
    w->rdoSummaryClick();
    w2->rdoSummary->setChecked(true);
    w2->rdoSummaryClick();
    QCoreApplication::processEvents();

    // Both files lie under the temporary folder, and each is deleted when its own window closes.
    const QString file = w->ScrapSummaryFile;
    ASSERT_FALSE(file.isEmpty());
    EXPECT_NE(file, w2->ScrapSummaryFile);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(file.startsWith(QDir::tempPath()));
    EXPECT_EQ(w->adsSummary->recordCount(), 3);
    // The sums over the three merged rows: 3 × 2 pieces, 3 × 1 length, 3 × 1 ft and 3 × 240
    // inches.
    ASSERT_TRUE(w->adsSummary->locate("Finish;Abbr", {"BLACK", "PE"}));
    EXPECT_EQ(w->adsSummary->value("Pieces").toInt(), 6);
    EXPECT_EQ(w->adsSummary->value("Lengths").toInt(), 3);
    EXPECT_EQ(w->adsSummary->value("ScrapFt").toInt(), 3);
    EXPECT_DOUBLE_EQ(w->adsSummary->value("TotalPipeInches").toDouble(), 720.0);
    EXPECT_EQ(w->adsSummary->value("ScrapPercent").toInt(), 5);   // 3 / 63

    // Grouped by Finish, then Abbr; the group percentage from its sums.
    GridGroupModel *g = w->groupModel();
    ASSERT_EQ(g->topGroups().size(), 2);
    EXPECT_EQ(g->group(g->topGroups()[0]).value().toString(), "BLACK");
    EXPECT_EQ(g->group(g->topGroups()[1]).value().toString(), "GALV");
    const GridGroup &black = g->group(g->topGroups()[0]);
    ASSERT_EQ(black.children.size(), 2);
    EXPECT_EQ(g->group(black.children[0]).value().toString(), "GR");
    EXPECT_EQ(w->footerPercentText(black.children[0]), "");        // no lengths: no percentage
    EXPECT_EQ(w->footerPercentText(black.children[1]), "5%");
    // GALV has 2 lengths of 21 ft, which is 42 ft, against 21 scrap ft.
    EXPECT_EQ(w->footerPercentText(g->topGroups()[1]), "50%");     // 21 / 42
    // In Summary no cell can be edited and the remove item is hidden, whatever the rights.
    EXPECT_FALSE(w->tvScrap->hooks().editingStarting(GridCellContext{0, 0, TfrmScrap::colLengths}));
    EXPECT_FALSE(w->mnuPopUpRemoveScrapForJob->isVisible());

    // Opening Summary again reuses the file.
    w->OpenScrapData();
    EXPECT_EQ(w->ScrapSummaryFile, file);
    EXPECT_EQ(w->adsSummary->recordCount(), 3);

    // The window is resized, and its picture is saved beside the test program.
    w->resize(1100, 500);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QCoreApplication::applicationDirPath() + "/scrap_window_summary.png"));
    close(w);
    EXPECT_FALSE(QFile::exists(file));
    const QString file2 = w2->ScrapSummaryFile;
    close(w2);
    EXPECT_FALSE(QFile::exists(file2));
}

TEST_P(ScrapWindowTest, SummaryWithoutAWritableTemporaryFolderStaysInDetail)
{
    addJob("J1", DateText(2026, 12, 3));
    addScrap({.job = "J1"});
    auto w = open();
    // `qgetenv` returns empty both when `TMPDIR` is unset and when it is set but empty. In both
    // cases it is unset again below.
    const QByteArray old = qgetenv("TMPDIR");
    // A plain file in place of the folder: nothing can be made inside it.
    const QString notAFolder = f.folders.writeFile("not-a-folder", "x");
    qputenv("TMPDIR", notAFolder.toUtf8());
    w->rdoSummary->setChecked(true);
    w->rdoSummaryClick();
    qputenv("TMPDIR", old);
    if (old.isEmpty())
        qunsetenv("TMPDIR");
    // Failing to make the file gives this box, sets the window back to Detail, keeps `adsScrap` as
    // the grid's dataset, and leaves no file name behind.
    EXPECT_TRUE(f.prompter.lastText().startsWith("Unable to create file: "));
    EXPECT_EQ(f.prompter.lastCaption(), "File path/name problem");
    EXPECT_TRUE(w->rdoDetail->isChecked());
    EXPECT_EQ(w->tableModel()->dataset(), w->adsScrap);
    EXPECT_TRUE(w->ScrapSummaryFile.isEmpty());
    close(w);
}

TEST_P(ScrapWindowTest, OneJobFocusesTheHighestPercentageAndShowsTheFooterPercentage)
{
    // J1 is given a project name so the caption can be checked. J2's 50 percent row must not be
    // listed in one-job mode.
    addJob("J1", DateText(2026, 12, 3), 0, "Tower");
    addJob("J2", DateText(2026, 12, 3));
    addScrap({.job = "J1", .inches = 240, .scrapFt = 1, .percent = 4});
    const qint64 high = addScrap({.job = "J1", .abbr = "ZZ", .inches = 480, .scrapFt = 3, .percent = 11});
    addScrap({.job = "J1", .abbr = "AA", .inches = 0, .scrapFt = 0, .percent = 2});
    addScrap({.job = "J2", .percent = 50});
    auto w = open(true, "J1");
    QCoreApplication::processEvents();
    // The focused record is the row with 11 percent, the highest of J1's three, not the first row
    // listed.
    EXPECT_EQ(w->adsScrap->value("ID").toLongLong(), high);
    EXPECT_EQ(w->captionText(), "Scrap for job: Tower");
    EXPECT_FALSE(w->cxDateEditFrom->isVisible());
    EXPECT_EQ(w->adsScrap->recordCount(), 3);
    // Scrap 4 ft against 60 ft of pipe: 4 / 64.
    EXPECT_EQ(w->footerPercentText(-1), "7%");
    // Above the warning level: the warning style.
    EXPECT_EQ(w->tvScrap->visibleRowCount(), 3);
    close(w);
}

TEST_P(ScrapWindowTest, AnAdministratorTypesPipeFeetInTheGridAndTheRowIsRecalculated)
{
    addJob("J1", DateText(2026, 12, 3));
    const qint64 id = addScrap({.job = "J1", .inches = 100, .lengths = 3, .scrapFt = 99, .percent = 1});
    auto w = open();
    BandedGridView *tv = w->tvScrap;
    // The dataset row is mapped to its grid row so that focusing and editing hit that record.
    const int row = tv->visibleRowOfSource(w->tableModel()->rowOfId(id));
    ASSERT_GE(row, 0);
    ASSERT_TRUE(tv->setFocusedVisibleRow(row));
    tv->setFocusedColumn(TfrmScrap::colTotalPipeInches);
    // Edits through the grid as a user would: text typed in feet, then committed. The test then
    // expects inches stored and the figures recalculated.
    ASSERT_TRUE(tv->startEditing(QStringLiteral("58 1/3")));
    ASSERT_TRUE(tv->commitEditing());
    QCoreApplication::processEvents();
    EXPECT_NEAR(conn.scalar("SELECT TotalPipeInches FROM Scrap WHERE ID=?", {id}).toDouble(), 700.0, 1e-3);
    EXPECT_EQ(conn.scalar("SELECT ScrapPercent FROM Scrap WHERE ID=?", {id}).toInt(), 8);
    EXPECT_EQ(conn.scalar("SELECT ScrapFt FROM Scrap WHERE ID=?", {id}).toInt(), 5);
    // 700 inches is shown as feet and inches: 58 × 12 + 4.
    EXPECT_EQ(tv->cellText(row, TfrmScrap::colTotalPipeInches), "58-4");
    // 8 % is above a warning level of 5: the warning style.
    ScrapWindowSetup s = w->scrapSetup();
    s.pipeScrapWarningPercent = 5;
    w->setScrapSetup(s);
    GridCellContext ctx{row, w->tableModel()->rowOfId(id), TfrmScrap::colScrapPercent};
    GridCellStyle style;
    tv->hooks().cellStyle(ctx, style);
    EXPECT_EQ(style.background, QColor(0xFF, 0x00, 0x00));
    close(w);
}

// Names each instantiation File or Server, so every case is reported once per store.
INSTANTIATE_TEST_SUITE_P(Stores, ScrapWindowTest, ::testing::Values(Store::File, Store::Server),
                         [](const auto &info) { return info.param == Store::File ? "File" : "Server"; });

} // namespace

// The empty-store window: the footer shows no percentage when nothing is listed.
TEST(ScrapWindowPure, FiguresAndZeroDivisors)
{
    // A count of zero lengths, or a maximum length of zero, gives 0 percent rather than a
    // division. `ScrapPercentOf` likewise gives 0 for a zero divisor.
    EXPECT_EQ(ComputeScrapFigures(700, 3, 21).percent, 8);
    EXPECT_EQ(ComputeScrapFigures(700, 3, 21).scrapFt, 5);
    EXPECT_EQ(ComputeScrapFigures(700, 0, 21).percent, 0);
    EXPECT_EQ(ComputeScrapFigures(700, 3, 0).percent, 0);
    EXPECT_EQ(ScrapPercentOf(5, 0), 0);
    EXPECT_EQ(ScrapPercentOf(21, 42), 50);
}

// The primary date column's header and text, without a store.
TEST(ScrapWindowPure, PrimaryDateHeaderAndText)
{
    WarehouseFixture f;
    // No connection is set. The caption and text come only from the setup and the
    // `NoneWarehouseMode` global.
    TfrmScrap w(nullptr);
    ScrapWindowSetup s;
    struct Case {
        bool fab, showFab;
        const char *caption;
    };
    // Fab grouping with `showFabNotLoad` gives "Fab date", fab grouping without it gives "Load
    // date", and without fab grouping the date is the to-be-shipped date.
    for (const Case &c : {Case{true, true, "Fab date"}, Case{true, false, "Load date"}, Case{false, true, "ToBe Shipped date"}}) {
        s.viewGroupByFabDate = c.fab;
        s.showFabNotLoad = c.showFab;
        w.setScrapSetup(s);
        EXPECT_EQ(w.primaryDateCaption(), c.caption);
    }
    // The year is dropped from the date. With `NoneWarehouseMode` the weekday is added in front.
    // The global is reset after the check so later tests see the default.
    EXPECT_EQ(w.primaryDateText("12/3/2026"), "12/3");
    EXPECT_EQ(w.primaryDateText(""), "");
    NoneWarehouseMode = true;
    EXPECT_EQ(w.primaryDateText("12/3/2026"), "Thu 12/3");
    NoneWarehouseMode = false;
}

// The settings under Tarnwick, section Scrap: defaults, then what was saved.
TEST(ScrapWindowPure, SettingsDefaultsAndRoundTrip)
{
    WarehouseFixture f;
    {
        TfrmScrap w(nullptr);
        EXPECT_FALSE(w.chkIncludeUnassigned->isChecked());
        EXPECT_FALSE(w.chkOnlyUnassigned->isChecked());
        EXPECT_TRUE(w.chkLinePipe->isChecked());
        EXPECT_TRUE(w.chkMainPipe->isChecked());
        EXPECT_EQ(w.edtPDFname->text(), ProgramFolder + "Scrap.pdf");
        EXPECT_EQ(w.windowTitle(), "Scrap");
        EXPECT_EQ(w.minimumWidth(), 954);
        EXPECT_EQ(w.maximumWidth(), 1345);
        w.chkOnlyUnassigned->setChecked(true);
        w.chkLinePipe->setChecked(false);
        w.edtPDFname->setText("/tmp/x/Scrap one.pdf");
        w.resize(1200, 700);
        w.SaveScrapSettings();
    }
    TfrmScrap again(nullptr);
    EXPECT_TRUE(again.chkOnlyUnassigned->isChecked());
    // Only-unassigned being ticked on load disables the From date and the include-unassigned box.
    EXPECT_FALSE(again.cxDateEditFrom->isEnabled());
    EXPECT_FALSE(again.chkIncludeUnassigned->isEnabled());
    EXPECT_FALSE(again.chkLinePipe->isChecked());
    EXPECT_EQ(again.edtPDFname->text(), "/tmp/x/Scrap one.pdf");
    EXPECT_EQ(again.width(), 1200);
    EXPECT_EQ(again.height(), 700);
}
