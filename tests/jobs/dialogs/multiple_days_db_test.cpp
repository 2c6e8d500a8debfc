// The day commands of the multi-day dialog on both stores, driven through
// its add panel and delete buttons: the even division and the capacity move
// of "Add Additional day(s)", "Delete day" with and without "Keep values",
// "Delete all", the entry boxes, the columns every copy keeps, and failures
// that leave the family as it was.
#include "tests/jobs/dialogs/JobDialogTestSupport.h"

#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "grid/JobGrid.h"
#include "jobs/dialogs/MultipleFrm.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace jobdialog_test;

namespace {

// JobID shared by the rows of the default family. Tests that open the dialog more than once in a
// loop give each case its own family, so rows from an earlier case never join a later one.
const QString kFamily = QStringLiteral("DAYS-1");
// Date serial in whole days: the tests expect new days at kDay + 1, kDay + 2, and so on.
const double kDay = EncodeDateSerial(2025, 3, 10);

// Holds the layout that services.mainGrid points at. Members are built in declaration order, so
// layout, table and groups already exist when the constructor hands them to TJobGrid. The grid,
// declared last, is also destroyed first.
struct MainGrid {
    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    std::unique_ptr<TJobGrid> grid;
    MainGrid() { grid = std::make_unique<TJobGrid>(layout, table, groups); }
};

// One family row as read back, ordered as the dialog lists them.
struct Row {
    qint64 id;
    // SplitLevel is 0 for a job kept as one row and -1 for the whole-job record of a split family.
    // Parts have positive levels, and several parts may share the same level.
    int level;
    bool marked;
    double date;   // NoDate when empty
};

// Fixture run once per store (see the instantiation at the end). SetUp switches off three
// process-wide flags and fills the services the dialog is built from. TearDown destroys the dialog
// before it restores the flags and tears down the base.
class MultipleDaysTest : public JobDialogFixture {
protected:
    void SetUp() override
    {
        JobDialogFixture::SetUp();
        // When the base setup failed or skipped, nothing below runs, so the connection `c` is
        // never used.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The order here is the order TearDown reads back: LinesNipplesCombined,
        // WeldMainsCombined, NoneWarehouseMode.
        saved = {LinesNipplesCombined, WeldMainsCombined, NoneWarehouseMode};
        LinesNipplesCombined = WeldMainsCombined = NoneWarehouseMode = false;
        CurrentWarehouse = "W1";
        // Only builds the column lists that are copied into services below.
        WarehouseSession session(nullptr);
        session.BuildJobHeaderColumnLists();
        services.schedule = c.get();
        services.JobID = kFamily;
        services.JobNumber = "5150";
        services.CompanyName = "Acme Pipe";
        // As the main window builds it for the store.
        services.columns.JobGridColumns =
            session.JobGridColumnsBase + (server() ? session.JobGridColumnsSqlExtra : QString());
        services.columns.JobWorkColumns = session.JobWorkColumns;
        services.columns.JobHeaderInfoColumns = JobHeaderInfoColumns;
        services.columns.JobDetailColumns = JobDetailColumns;
        // Points into the fixture's own `main`. `main` must outlive the dialog, which TearDown
        // guarantees by resetting `dialog` first.
        services.mainGrid = &main.layout;
        services.AdminRights = true;
        services.mainWidth = 1200;
        services.mainWindow = &sink;
    }
    void TearDown() override
    {
        // Destroys the dialog while the globals and the base fixture's connection still exist.
        dialog.reset();
        LinesNipplesCombined = saved[0];
        WeldMainsCombined = saved[1];
        NoneWarehouseMode = saved[2];
        JobDialogFixture::TearDown();
    }

    // Inserts one JobHeader row into a family and returns its ID. Warehouse, JobID, JobNumber and
    // CompanyName are always overwritten, so a caller changes the family only through `family`.
    qint64 job(QVariantMap v, const QString &family = kFamily)
    {
        v.insert("Warehouse", "W1");
        v.insert("JobID", family);
        v.insert("JobNumber", "5150");
        v.insert("CompanyName", "Acme Pipe");
        // A crew of one unless the test sets MenLine; the crew tests set it explicitly.
        if (!v.contains("MenLine"))
            v.insert("MenLine", 1);
        return insertJob(v);
    }

    // Drops any earlier dialog first. The dialog reads the family from services.JobID when it is
    // constructed, so the ID must be set before make_unique.
    TfrmMultiple &open(const QString &family = kFamily)
    {
        dialog.reset();
        services.JobID = family;
        dialog = std::make_unique<TfrmMultiple>(nullptr, services);
        dialog->show();
        settle();
        return *dialog;
    }
    // Five rounds of posted events and event processing, so that work posted by handlers that
    // themselves post more work finishes before the test checks anything.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Maps the dataset row of `id` to its visible grid row and focuses it. The ASSERT only leaves
    // this helper: a test that calls it carries on after a failure.
    void focus(qint64 id)
    {
        BandedGridView *tv = dialog->tvJob;
        ASSERT_TRUE(tv->setFocusedVisibleRow(tv->visibleRowOfSource(dialog->adsSchedHeader->rowOfId(id))));
        settle();
    }
    // Types the number of days (and hours) and clicks "Add Additional day(s)".
    void addDays(const QString &days, const QString &hours = QString())
    {
        TfrmMultiple &d = *dialog;
        // Selects the text before typing, so the typed count replaces the default "1" instead of
        // being appended to it.
        d.edtDays->selectAll();
        d.edtDays->setFocus();
        QTest::keyClicks(d.edtDays, days);
        if (!hours.isEmpty()) {
            d.edtMaxHrs->selectAll();
            QTest::keyClicks(d.edtMaxHrs, hours);
        }
        // A real mouse click, so the button's enabled state is honoured.
        QTest::mouseClick(d.btnAddSplit, Qt::LeftButton);
        settle();
    }
    // Reads the database directly rather than the dialog's dataset. Ordering by SplitLevel then ID
    // puts the whole-job record (-1) first and keeps parts of equal level in insertion order.
    QList<Row> family(const QString &id = kFamily)
    {
        QList<Row> out;
        for (const QVariantList &r :
             c->rows("SELECT ID, SplitLevel, Marked FROM JobHeader WHERE JobID = ? ORDER BY SplitLevel, ID", {id})) {
            const qint64 rowId = r.value(0).toLongLong();
            out.append({rowId, r.value(1).toInt(), r.value(2).toInt() != 0, dateOf(rowId, "PlannedDlvDate")});
        }
        return out;
    }
    // Scans every recorded prompt, not just the last, because other boxes may follow the save
    // error.
    bool saveErrorShown() const
    {
        for (const PromptRequest &r : prompter.boxes)
            if (r.caption == "SAVE ERROR" && r.text == "There was an outside change or deletion to this entry.")
                return true;
        return false;
    }

    std::array<bool, 3> saved{};
    MainGrid main;
    MultipleServices services;
    std::unique_ptr<TfrmMultiple> dialog;
};

// Even division of a one-row job into three days (part 1 plus two new days).
TEST_P(MultipleDaysTest, EvenDivisionSplitsAOneRowJobAndDatesTheNewDays)
{
    const qint64 src = job({{"SplitLevel", 0}, {"PlannedDlvDate", Date(kDay)}, {"LinePieces", 10}, {"LineDone", 4},
                            {"FabCntLine", 7}, {"FabLine", 9.0}, {"NipplePieces", 5}, {"WeldedPieces", 7},
                            {"OutletsPiecesS", 6}, {"Weight", 100}, {"ShippedDate", Date(kDay)}});
    TfrmMultiple &d = open();
    ASSERT_TRUE(d.pnlAdd->isVisible());
    EXPECT_EQ(d.btnAddSplit->text(), "Add Additional day(s)");
    EXPECT_EQ(d.edtDays->text(), "1");
    EXPECT_EQ(d.edtMaxHrs->text(), "8");
    ASSERT_TRUE(d.chkDivide->isEnabled());
    EXPECT_FALSE(d.btnDeleteSplit->isEnabled());
    EXPECT_FALSE(d.btnDeleteAll->isEnabled());
    d.chkDivide->click();
    ASSERT_TRUE(d.chkDivide->isChecked());
    // With Divide checked, the hours box and its label are disabled, since the division ignores
    // the hour limit.
    EXPECT_FALSE(d.edtMaxHrs->isEnabled());
    EXPECT_FALSE(d.lblMaxHrs->isEnabled());

    addDays("2");
    const QList<Row> rows = family();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].id, src);
    // The source row itself becomes the whole-job record. Part 1 and the new days are inserted as
    // new rows.
    EXPECT_EQ(rows[0].level, -1);
    const qint64 part1 = rows[1].id;
    EXPECT_TRUE(rows[1].marked);
    EXPECT_FALSE(rows[2].marked || rows[3].marked);
    EXPECT_DOUBLE_EQ(rows[1].date, kDay);
    EXPECT_DOUBLE_EQ(rows[2].date, kDay + 1);
    EXPECT_DOUBLE_EQ(rows[3].date, kDay + 2);

    struct Expect {
        const char *field;
        double whole, part1, newDay;
    };
    // Each new day gets the rounded share and part 1 the rest. For example, 10 line pieces give 3
    // and 3, leaving 4; 5 nipple pieces give 2 and 2, leaving 1; weight 100 gives 33 and 33,
    // leaving 34. Done counts move to the parts, so the whole job shows 0 done and LineToDo 10.
    // Each row's LineToDo is its pieces minus its done count (4 - 2 = 2, 3 - 1 = 2).
    // OutletsPiecesS stays 6 on part 1, while each new day gets 2.
    const Expect table[] = {
        {"LinePieces", 10, 4, 3}, {"LineDone", 0, 2, 1}, {"FabCntLine", 7, 3, 2}, {"FabLine", 9, 3, 3},
        {"NipplePieces", 5, 1, 2}, {"WeldedPieces", 7, 3, 2}, {"Weight", 100, 34, 33},
        {"OutletsPiecesS", 6, 6, 2}, {"LineToDo", 10, 2, 2},
    };
    for (const Expect &e : table) {
        EXPECT_DOUBLE_EQ(valueOf(src, e.field).toDouble(), e.whole) << e.field;
        EXPECT_DOUBLE_EQ(valueOf(part1, e.field).toDouble(), e.part1) << e.field;
        for (int i : {2, 3})
            EXPECT_DOUBLE_EQ(valueOf(rows[i].id, e.field).toDouble(), e.newDay) << e.field;
    }
    // The first day's part is the job as it was; the new days carry no shipped date.
    EXPECT_DOUBLE_EQ(dateOf(part1, "ShippedDate"), kDay);
    EXPECT_TRUE(isNullOf(rows[2].id, "ShippedDate"));

    // Once the family is split, Divide is unchecked and disabled, and the days box returns to "1".
    EXPECT_FALSE(d.chkDivide->isChecked());
    EXPECT_FALSE(d.chkDivide->isEnabled());
    EXPECT_TRUE(d.edtMaxHrs->isEnabled());
    EXPECT_EQ(d.edtDays->text(), "1");
    EXPECT_TRUE(d.lblMarked->isVisible());
    EXPECT_TRUE(d.HasMarkedPart);
    EXPECT_EQ(d.adsSchedHeader->recordCount(), 4);
    // The totals add up, so the user may leave.
    EXPECT_TRUE(d.btnExit->isEnabled());
}

TEST_P(MultipleDaysTest, NewDaysTakeTheirPlaceInTheFamilysOrderAtOnce)
{
    // The whole job and its Marked first day on kDay, a second day on kDay + 1.
    const qint64 whole = job({{"SplitLevel", -1}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 1}, {"LinePieces", 9},
                              {"FabCntLine", 9}});
    job({{"SplitLevel", 1}, {"Marked", 1}, {"PlannedDlvDate", Date(kDay)}, {"Priority", 1}, {"LinePieces", 6},
         {"FabCntLine", 6}});
    job({{"SplitLevel", 1}, {"PlannedDlvDate", Date(kDay + 1)}, {"Priority", 1}, {"LinePieces", 3},
         {"FabCntLine", 3}});
    TfrmMultiple &d = open();
    // The new days are dated from the whole job's kDay, so one of them lands on kDay + 1 beside
    // the existing day.
    addDays("2");
    // Without a requery in between: SplitLevel, then date, then ID.
    Dataset &ds = *d.adsSchedHeader;
    ASSERT_EQ(ds.recordCount(), 5);
    EXPECT_EQ(ds.value(0, "ID").toLongLong(), whole);
    QList<double> dates;
    for (int r = 1; r < ds.recordCount(); ++r)
        dates << VarToDateDef(ds.value(r, "PlannedDlvDate"));
    EXPECT_EQ(dates, (QList<double>{kDay, kDay + 1, kDay + 1, kDay + 2}));
    for (int r = 2; r < ds.recordCount(); ++r) {
        // dates[j] belongs to dataset row j + 1. Where two neighbouring rows share a date, the
        // earlier-inserted row (the lower ID) must come first.
        if (dates[r - 1] == dates[r - 2]) {
            EXPECT_LT(ds.value(r - 1, "ID").toLongLong(), ds.value(r, "ID").toLongLong());
        }
    }
    // The grid shows them in that order too.
    BandedGridView *tv = d.tvJob;
    // Each dataset row shows at the same visible row, so the grid applies no order of its own.
    for (int r = 0; r < ds.recordCount(); ++r)
        EXPECT_EQ(tv->visibleRowOfSource(r), r);
}

TEST_P(MultipleDaysTest, FivePiecesOverOnePlusOneRoundToEven)
{
    const struct {
        int pieces, newDay, part1;
    } cases[] = {{5, 2, 3}, {7, 4, 3}};
    int n = 0;
    for (const auto &k : cases) {
        const QString fam = QString("EVEN-%1").arg(++n);
        const qint64 src = job({{"LinePieces", k.pieces}, {"PlannedDlvDate", Date(kDay)}}, fam);
        TfrmMultiple &d = open(fam);
        // Checked directly rather than clicked; the state the add reads is the same.
        d.chkDivide->setChecked(true);
        addDays("1");
        const QList<Row> rows = family(fam);
        ASSERT_EQ(rows.size(), 3);
        EXPECT_EQ(rows[0].id, src);
        EXPECT_EQ(intOf(rows[1].id, "LinePieces"), k.part1) << k.pieces;
        EXPECT_EQ(intOf(rows[2].id, "LinePieces"), k.newDay) << k.pieces;
    }
}

TEST_P(MultipleDaysTest, CapacityMoveTakesHoursFromTheMarkedPart)
{
    struct Case {
        const char *what;
        double markedHours;
        int days;
        QList<double> dayHours;
        double kept;
    };
    // The hour limit stays at its default of 8. With 20 marked hours, one 8-hour day moves and 12
    // stay. With 12, only the 4 hours above 8 move, so 8 stay. With 8, nothing is above the limit,
    // and the new day carries the whole job's 40 hours and 20 operations. With 40 hours over three
    // days, each day gets 8 and 16 stay.
    const Case cases[] = {
        {"20", 20, 1, {8}, 12},
        {"12", 12, 1, {4}, 8},
        {"8", 8, 1, {40}, 8},
        {"three days from 40", 40, 3, {8, 8, 8}, 16},
    };
    int n = 0;
    for (const Case &k : cases) {
        const QString fam = QString("CAP-%1").arg(++n);
        // 40 hours for 20 operations is 2 hours per operation: a day of 8 hours gets 4 operations,
        // and a day of 4 hours gets 2.
        const qint64 whole = job({{"SplitLevel", -1}, {"PlannedDlvDate", Date(kDay)}, {"FabLine", 40.0},
                                  {"FabCntLine", 20}, {"LinePieces", 10}}, fam);
        const qint64 part1 = job({{"SplitLevel", 1}, {"Marked", 1}, {"PlannedDlvDate", Date(kDay + 5)},
                                  {"FabLine", k.markedHours}, {"FabCntLine", 10}, {"LinePieces", 10}}, fam);
        TfrmMultiple &d = open(fam);
        // Divide is disabled because the family is already split.
        EXPECT_FALSE(d.chkDivide->isEnabled());
        addDays(QString::number(k.days));
        const QList<Row> rows = family(fam);
        ASSERT_EQ(rows.size(), 2 + k.days) << k.what;
        EXPECT_EQ(rows[0].id, whole);
        EXPECT_EQ(rows[1].id, part1);
        EXPECT_DOUBLE_EQ(valueOf(part1, "FabLine").toDouble(), k.kept) << k.what;
        for (int i = 0; i < k.days; ++i) {
            const qint64 id = rows[2 + i].id;
            EXPECT_DOUBLE_EQ(valueOf(id, "FabLine").toDouble(), k.dayHours[i]) << k.what;
            // Operations by the whole-job ratio; pieces as copied.
            EXPECT_EQ(intOf(id, "FabCntLine"), k.dayHours[i] == 40 ? 20 : int(k.dayHours[i] / 2)) << k.what;
            EXPECT_EQ(intOf(id, "LinePieces"), 10);
            EXPECT_FALSE(rows[2 + i].marked);
            // Dated from the whole-job record, not from part 1.
            EXPECT_DOUBLE_EQ(rows[2 + i].date, kDay + 1 + i) << k.what;
        }
        EXPECT_TRUE(rows[1].marked);
        EXPECT_DOUBLE_EQ(valueOf(whole, "FabLine").toDouble(), 40);
    }
}

TEST_P(MultipleDaysTest, CapacityMoveOfACrewAboveOneAndOfAnAreaWithoutWholeHours)
{
    // The nipple crew is 2, and the whole job has 20 nipple hours for 10 operations. The hanger
    // area has a crew of 1 and 0 whole-job hours for its 5 operations.
    job({{"SplitLevel", -1}, {"PlannedDlvDate", Date(kDay)}, {"FabNipple", 20.0}, {"FabCntNipple", 10},
         {"MenNipple", 2}, {"FabHanger", 0.0}, {"FabCntHanger", 5}, {"MenHanger", 1}});
    const qint64 part1 = job({{"SplitLevel", 1}, {"Marked", 1}, {"FabNipple", 10.0}, {"FabCntNipple", 10},
                              {"FabHanger", 20.0}, {"FabCntHanger", 5}});
    TfrmMultiple &d = open();
    // Set without typing; addDays types only the day count and leaves this box alone.
    d.edtMaxHrs->setText("8");
    addDays("1");
    const QList<Row> rows = family();
    ASSERT_EQ(rows.size(), 3);
    const qint64 day = rows[2].id;
    // With a crew of two, none of the Marked part's 10 nipple hours move to the new day.
    EXPECT_DOUBLE_EQ(valueOf(day, "FabNipple").toDouble(), 0);
    EXPECT_EQ(intOf(day, "FabCntNipple"), 0);
    EXPECT_DOUBLE_EQ(valueOf(part1, "FabNipple").toDouble(), 10);
    EXPECT_EQ(intOf(part1, "FabCntNipple"), 10);
    // No whole-job hours: the hours move, the operations stay with the Marked part.
    EXPECT_DOUBLE_EQ(valueOf(day, "FabHanger").toDouble(), 8);
    EXPECT_EQ(intOf(day, "FabCntHanger"), 0);
    EXPECT_DOUBLE_EQ(valueOf(part1, "FabHanger").toDouble(), 12);
    EXPECT_EQ(intOf(part1, "FabCntHanger"), 5);
}

TEST_P(MultipleDaysTest, WithoutAMarkedPartNewDaysArePlainCopiesAndAnUndatedJobGivesUndatedDays)
{
    // Nothing is Marked and the whole job has no delivery date. New days copy the whole job's
    // hours and priority at level 1 and stay undated, even though part 1 has a date.
    const qint64 whole = job({{"SplitLevel", -1}, {"FabLine", 40.0}, {"FabCntLine", 20}, {"Priority", 3}});
    const qint64 part1 = job({{"SplitLevel", 1}, {"FabLine", 40.0}, {"FabCntLine", 20}, {"PlannedDlvDate", Date(kDay)}});
    TfrmMultiple &d = open();
    EXPECT_FALSE(d.HasMarkedPart);
    addDays("2");
    const QList<Row> rows = family();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].id, whole);
    EXPECT_EQ(rows[1].id, part1);
    for (int i : {2, 3}) {
        EXPECT_EQ(rows[i].level, 1);
        EXPECT_FALSE(rows[i].marked);
        EXPECT_TRUE(isNullOf(rows[i].id, "PlannedDlvDate"));
        EXPECT_DOUBLE_EQ(valueOf(rows[i].id, "FabLine").toDouble(), 40);
        EXPECT_EQ(intOf(rows[i].id, "Priority"), 3);
    }
    EXPECT_DOUBLE_EQ(valueOf(part1, "FabLine").toDouble(), 40);
    EXPECT_FALSE(d.HasMarkedPart);
}

TEST_P(MultipleDaysTest, PartOneAndACapacityDayKeepOutletSizesFolderAndBundlingKeys)
{
    // A one-row job split by capacity, not division: part 1 keeps 20 - 8 = 12 hours.
    const qint64 src = job({{"SplitLevel", 0}, {"PlannedDlvDate", Date(kDay)}, {"FabLine", 20.0}, {"FabCntLine", 10},
                            {"OutletsPiecesS", 4}, {"OutletsPiecesM", 5}, {"OutletsPiecesL", 6},
                            {"FileFolder", "/jobs/5150"}, {"Bundles", 3}, {"pid", "{PID-5150}"}});
    TfrmMultiple &d = open();
    ASSERT_FALSE(d.chkDivide->isChecked());
    addDays("1", "8");
    const QList<Row> rows = family();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].id, src);
    EXPECT_DOUBLE_EQ(valueOf(rows[1].id, "FabLine").toDouble(), 12);   // part 1, the hours moved
    EXPECT_DOUBLE_EQ(valueOf(rows[2].id, "FabLine").toDouble(), 8);
    // Part 1 and the capacity day both carry the whole job's outlet sizes, folder, bundle count
    // and pid unchanged.
    for (int i : {1, 2})
        for (const char *f : {"OutletsPiecesS", "OutletsPiecesM", "OutletsPiecesL", "FileFolder", "Bundles", "pid"})
            EXPECT_EQ(valueOf(rows[i].id, f).toString(), valueOf(src, f).toString()) << f << " row " << i;
}

TEST_P(MultipleDaysTest, DeleteDayOnTheOnlyPartMakesTheJobOneRowAgain)
{
    const qint64 src = job({{"SplitLevel", 0}, {"PlannedDlvDate", Date(kDay)}, {"LinePieces", 10}, {"LineDone", 4}});
    TfrmMultiple &d = open();
    addDays("1");
    ASSERT_EQ(family().size(), 3);
    const qint64 newDay = family()[2].id;
    focus(newDay);
    EXPECT_TRUE(d.btnDeleteSplit->isEnabled());
    // Timed out, then No: nothing changes.
    const QStringList before = snapshot({"BadCk", "LastUpdated"});
    // One answer for two clicks: neither click may change the snapshot, and the last prompt is the
    // removal confirmation.
    prompter.answers = {IDNO};
    d.btnDeleteSplit->click();
    settle();
    d.btnDeleteSplit->click();
    settle();
    EXPECT_EQ(snapshot({"BadCk", "LastUpdated"}), before);
    EXPECT_EQ(prompter.lastText(), "Are you sure you want to remove the selected Entry");
    EXPECT_EQ(prompter.lastCaption(), "Confirmation");

    prompter.answers = {IDYES};
    d.btnDeleteSplit->click();
    settle();
    ASSERT_EQ(family().size(), 2);
    const qint64 part1 = family()[1].id;
    focus(part1);
    // The Marked part itself: no "Keep values" question.
    const int boxes = prompter.boxes.size();
    // Empties the sink, so the requery check below sees only messages posted by this deletion.
    sink.drain();
    prompter.answers = {IDYES};
    d.btnDeleteSplit->click();
    settle();
    EXPECT_EQ(prompter.boxes.size(), boxes + 1);
    const QList<Row> rows = family();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, src);
    EXPECT_EQ(rows[0].level, 0);
    EXPECT_EQ(intOf(src, "LineDone"), 0);
    EXPECT_EQ(intOf(src, "LinePieces"), 10);
    // The main window is told to reload its schedule.
    EXPECT_TRUE(sink.drain().contains(WM_REQUERYSCHEDULE));
    EXPECT_EQ(d.adsSchedHeader->recordCount(), 1);
    EXPECT_TRUE(d.chkDivide->isEnabled());
    EXPECT_FALSE(d.lblMarked->isVisible());
}

TEST_P(MultipleDaysTest, KeepValuesAddsTheDeletedDayIntoTheMarkedPartButNotItsCrew)
{
    job({{"SplitLevel", -1}, {"LinePieces", 10}, {"FabLine", 10.0}, {"FabCntLine", 10}, {"Weight", 100},
         {"MenLine", 2}});
    const qint64 marked = job({{"SplitLevel", 1}, {"Marked", 1}, {"LinePieces", 6}, {"LineDone", 1},
                               {"FabLine", 6.0}, {"FabCntLine", 6}, {"Weight", 60}, {"MenLine", 2},
                               {"PlannedDlvDate", Date(kDay)}});
    const qint64 other = job({{"SplitLevel", 2}, {"LinePieces", 4}, {"LineDone", 2}, {"FabLine", 4.0},
                              {"FabCntLine", 4}, {"Weight", 40}, {"MenLine", 3}, {"PlannedDlvDate", Date(kDay + 1)}});
    TfrmMultiple &d = open();
    ASSERT_TRUE(d.HasMarkedPart);
    focus(other);
    // Two answers: Yes to the removal, then Yes to Keep values.
    prompter.answers = {IDYES, IDYES};
    d.btnDeleteSplit->click();
    settle();
    EXPECT_EQ(prompter.boxes.last().text, "Do you want to place the values from this entry to the Marked entry?");
    EXPECT_EQ(prompter.boxes.last().caption, "Keep values");
    const QList<Row> rows = family();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1].id, marked);
    // The deleted day's counts are added to the Marked part: pieces 6 + 4 = 10, done 1 + 2 = 3, to
    // do 10 - 3 = 7, hours 6 + 4 = 10, weight 60 + 40 = 100. MenLine stays 2 rather than taking
    // the deleted day's crew of 3.
    EXPECT_EQ(intOf(marked, "LinePieces"), 10);
    EXPECT_EQ(intOf(marked, "LineDone"), 3);
    EXPECT_EQ(intOf(marked, "LineToDo"), 7);
    EXPECT_DOUBLE_EQ(valueOf(marked, "FabLine").toDouble(), 10);
    EXPECT_EQ(intOf(marked, "FabCntLine"), 10);
    EXPECT_EQ(intOf(marked, "Weight"), 100);
    EXPECT_EQ(intOf(marked, "MenLine"), 2);
    EXPECT_EQ(rows[0].level, -1);
    // The family adds up again.
    EXPECT_FALSE(d.TotalsOff);
    EXPECT_TRUE(d.btnExit->isEnabled());
}

TEST_P(MultipleDaysTest, DeleteAllSumsThePartsDoneCounts)
{
    const qint64 whole = job({{"SplitLevel", -1}, {"LinePieces", 10}, {"LineDone", 9}, {"Priority", 4}});
    const qint64 p1 = job({{"SplitLevel", 1}, {"LinePieces", 5}, {"LineDone", 3}, {"NippleDone", 1}});
    const qint64 p2 = job({{"SplitLevel", 2}, {"LinePieces", 5}, {"LineDone", 4}});
    TfrmMultiple &d = open();
    focus(p1);
    EXPECT_TRUE(d.btnDeleteAll->isEnabled());
    d.btnDeleteAll->click();   // the box closes itself: No
    settle();
    EXPECT_EQ(family().size(), 3);
    EXPECT_EQ(prompter.lastText(), "Are you sure you want to remove all distributions");
    EXPECT_EQ(prompter.lastCaption(), "Confirmation");

    prompter.answers = {IDYES};
    d.btnDeleteAll->click();
    settle();
    const QList<Row> rows = family();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].id, whole);
    EXPECT_EQ(rows[0].level, 0);
    // The whole job's done counts become the sums over its parts: LineDone 3 + 4 = 7 replaces the
    // old 9, NippleDone 0 + 1 = 1, and LineToDo is 10 - 7 = 3.
    EXPECT_EQ(intOf(whole, "LineDone"), 7);
    EXPECT_EQ(intOf(whole, "NippleDone"), 1);
    EXPECT_EQ(intOf(whole, "LineToDo"), 3);
    EXPECT_EQ(intOf(whole, "LinePieces"), 10);
    EXPECT_EQ(intOf(whole, "Priority"), 4);
    EXPECT_EQ(c->scalar("SELECT COUNT(*) FROM JobHeader WHERE ID IN (?, ?)", {p1, p2}).toInt(), 0);
    EXPECT_EQ(d.adsSchedHeader->recordCount(), 1);
    // Delete all is disabled once the job is a single row again.
    EXPECT_FALSE(d.btnDeleteAll->isEnabled());
}

TEST_P(MultipleDaysTest, TheBoxesTakeDigitsOnlyAndPutOutOfRangeValuesBackToOne)
{
    job({{"SplitLevel", 0}});
    TfrmMultiple &d = open();
    const struct {
        QLineEdit *box;
        const char *typed, *kept;
    } cases[] = {
        {d.edtDays, "0", "1"},   {d.edtDays, "51", "1"},   {d.edtDays, "12", "12"}, {d.edtDays, "a5b", "5"},
        {d.edtMaxHrs, "60", "1"}, {d.edtMaxHrs, "0", "1"}, {d.edtMaxHrs, "10", "10"},
    };
    for (const auto &k : cases) {
        k.box->setFocus();
        k.box->selectAll();
        QTest::keyClicks(k.box, k.typed);
        // Return triggers the range check.
        QTest::keyClick(k.box, Qt::Key_Return);
        EXPECT_EQ(k.box->text(), k.kept) << k.typed;
    }
    // Leaving the box checks it too.
    d.edtDays->selectAll();
    QTest::keyClicks(d.edtDays, "99");
    // The focus-out event is sent straight to the box, without moving focus anywhere.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(d.edtDays, &out);
    EXPECT_EQ(d.edtDays->text(), "1");
    // An out-of-range value is corrected in place and does not close the dialog.
    EXPECT_TRUE(d.isVisible());
}

// A refusal of the database, made by a trigger, stands in for another user's
// change.
void RefuseSecondNewDay(Connection &c, bool server)
{
    // The Postgres form needs a PL/pgSQL function; quotes inside its body are doubled because the
    // body is a single-quoted string. BEFORE INSERT counts the family's rows without the new one.
    // Splitting a one-row job into three days inserts part 1 (2 rows), then the first new day (3
    // rows), so the second new day is the one refused.
    if (server) {
        c.execute("CREATE FUNCTION refuse_day() RETURNS trigger LANGUAGE plpgsql AS "
                  "'BEGIN IF (SELECT COUNT(*) FROM jobheader WHERE jobid = NEW.jobid) >= 3 THEN "
                  "RAISE EXCEPTION ''refused''; END IF; RETURN NEW; END'");
        c.execute("CREATE TRIGGER refuse_day BEFORE INSERT ON jobheader FOR EACH ROW EXECUTE FUNCTION refuse_day()");
    } else {
        c.execute("CREATE TRIGGER refuse_day BEFORE INSERT ON JobHeader "
                  "WHEN (SELECT COUNT(*) FROM JobHeader WHERE JobID = NEW.JobID) >= 3 "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
}

// Refuses every deletion from JobHeader, on either store.
void RefuseDeletion(Connection &c, bool server)
{
    if (server) {
        c.execute("CREATE FUNCTION refuse_delete() RETURNS trigger LANGUAGE plpgsql AS "
                  "'BEGIN RAISE EXCEPTION ''refused''; END'");
        c.execute("CREATE TRIGGER refuse_delete BEFORE DELETE ON jobheader FOR EACH ROW "
                  "EXECUTE FUNCTION refuse_delete()");
    } else {
        c.execute("CREATE TRIGGER refuse_delete BEFORE DELETE ON JobHeader BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
}

TEST_P(MultipleDaysTest, AFailureOnTheSecondNewDayLeavesTheJobAsItWas)
{
    job({{"SplitLevel", 0}, {"PlannedDlvDate", Date(kDay)}, {"LinePieces", 10}, {"LineDone", 4}});
    TfrmMultiple &d = open();
    // The trigger is created after the dialog has loaded, so only the add is affected.
    RefuseSecondNewDay(*c, server());
    const QStringList before = snapshot();
    d.chkDivide->setChecked(true);
    sink.drain();
    addDays("2");
    // An unchanged snapshot means part 1 and the first new day were rolled back along with the
    // refused insert.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(saveErrorShown());
    // After a save error the dialog closes, and the schedule is requeried so the main window shows
    // the stored state.
    EXPECT_FALSE(d.isVisible());
    EXPECT_TRUE(sink.drain().contains(WM_REQUERYSCHEDULE));
}

TEST_P(MultipleDaysTest, AFailedDeletionAfterKeepValuesLeavesTheFamilyAsItWas)
{
    job({{"SplitLevel", -1}, {"LinePieces", 10}});
    job({{"SplitLevel", 1}, {"Marked", 1}, {"LinePieces", 6}, {"PlannedDlvDate", Date(kDay)}});
    const qint64 other = job({{"SplitLevel", 2}, {"LinePieces", 4}, {"PlannedDlvDate", Date(kDay + 1)}});
    TfrmMultiple &d = open();
    RefuseDeletion(*c, server());
    const QStringList before = snapshot();
    focus(other);
    prompter.answers = {IDYES, IDYES};
    d.btnDeleteSplit->click();
    settle();
    // The Marked part's added values are undone together with the refused deletion.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(saveErrorShown());
    EXPECT_FALSE(d.isVisible());
}

TEST_P(MultipleDaysTest, AFailedDeleteAllLeavesTheFamilyAsItWas)
{
    job({{"SplitLevel", -1}, {"LinePieces", 10}});
    job({{"SplitLevel", 1}, {"LinePieces", 6}, {"LineDone", 3}});
    job({{"SplitLevel", 2}, {"LinePieces", 4}, {"LineDone", 4}});
    TfrmMultiple &d = open();
    RefuseDeletion(*c, server());
    const QStringList before = snapshot();
    prompter.answers = {IDYES};
    d.btnDeleteAll->click();
    settle();
    // None of the done counts summed into the whole job survive the refused deletion.
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(saveErrorShown());
    EXPECT_FALSE(d.isVisible());
}

// Every test runs on both SQLite and Postgres, and server() picks the Postgres form of the SQL.
// StoreName names each instance.
INSTANTIATE_TEST_SUITE_P(Stores, MultipleDaysTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

} // namespace
