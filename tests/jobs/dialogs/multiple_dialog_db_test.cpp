// The multi-day dialog on both stores with a three-row family: the order of
// the rows, the mirrored columns and the cell colours, the hours editor, the
// totals check and closing, Mark and UnMark, a refused done entry, a family
// gone before opening, a save refused after another user's change, and the
// read-only dialog of a user without Administrative rights.
#include "tests/jobs/dialogs/JobDialogTestSupport.h"

#include "app/ExcDialogFilter.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "grid/JobGrid.h"
#include "grid/JobGridPaint.h"
#include "jobs/dialogs/MultipleFrm.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace jobdialog_test;

namespace {

// The family ID holds an apostrophe. Every query in this file passes it as a bound parameter
// rather than pasting it into the SQL text.
const QString kFamily = QStringLiteral("FAM'1");
// Part A and the whole-job record share kDayA as their planned date, and part B has kDayB.
const double kDayA = EncodeDateSerial(2024, 12, 25);
const double kDayB = EncodeDateSerial(2025, 1, 8);

// The main grid the launcher hands in: the design with a few more columns shown.
struct MainGrid {
    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    // The grid is built in the constructor body over the three models declared above it, so they
    // already exist. Being declared last, it is also destroyed first.
    std::unique_ptr<TJobGrid> grid;
    MainGrid()
    {
        grid = std::make_unique<TJobGrid>(layout, table, groups);
        // Five columns are shown beyond the design's, so the dialog's mirrored column list is
        // something the first test can check against the main grid.
        for (const char *c : {"colLinePieces", "colLineDone", "colNipplePieces", "colPlannedDlvDate", "colPriority"})
            layout.setColumnVisible(layout.columnOf(QLatin1String(c)), true);
    }
    // Hides one column by name, for a case where the mismatch must sit in a column the main grid
    // does not show.
    void hide(const char *name) { layout.setColumnVisible(layout.columnOf(QLatin1String(name)), false); }
};

// Each case runs on both stores. SetUp fills the services the dialog reads and writes a three-row
// family whose parts add up to the whole-job record.
class MultipleDialogTest : public JobDialogFixture {
protected:
    void SetUp() override
    {
        JobDialogFixture::SetUp();
        // If the base setup failed or skipped the test, there is nothing left to configure.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The combine and warehouse flags are process-wide. They are saved here and put back in
        // TearDown, so a case that turns one on does not pass it to the next.
        saved = {LinesNipplesCombined, WeldMainsCombined, NoneWarehouseMode};
        LinesNipplesCombined = WeldMainsCombined = NoneWarehouseMode = false;
        CurrentWarehouse = "W1";
        // The session is built with a null argument only to fill in the job header column lists
        // copied into the services below.
        WarehouseSession session(nullptr);
        session.BuildJobHeaderColumnLists();
        services.schedule = c.get();
        services.JobID = kFamily;
        // The padding lets the first case check that the header label shows the number trimmed.
        services.JobNumber = " 4711 ";
        services.CompanyName = "Acme Pipe";
        // Left empty, so the pick ticket label is expected to be hidden.
        services.Orrery = "";
        services.columns.JobGridColumns = session.JobGridColumns;
        services.columns.JobWorkColumns = session.JobWorkColumns;
        services.columns.JobHeaderInfoColumns = JobHeaderInfoColumns;
        services.columns.JobDetailColumns = JobDetailColumns;
        services.mainGrid = &main.layout;
        services.AdminRights = true;
        services.mainWidth = 1200;
        services.mainWindow = &sink;
        // Collects refused entries instead of showing them. One case replaces this with the
        // program's own exception filter.
        services.reportInvalidEntry = [this](const QString &text) { invalidEntries << text; };
        addFamily();
    }
    // Parts first, the whole-job record last: the order comes from the query.
    void addFamily()
    {
        // The parts add up to the whole-job record in every listed field. LinePieces is 6 + 4 =
        // 10, NipplePieces 3 + 3 = 6, FabCntLine 6 + 4 = 10, FabLine 2 + 2 = 4 and Weight 60 + 40
        // = 100, so the family starts with matching totals. The whole-job record is the row with
        // SplitLevel -1.
        partA = job({{"SplitLevel", 1}, {"PlannedDlvDate", Date(kDayA)}, {"Priority", 2}, {"LinePieces", 6},
                     {"NipplePieces", 3}, {"FabCntLine", 6}, {"FabLine", 2.0}, {"Weight", 60}, {"LineDone", 2}});
        partB = job({{"SplitLevel", 2}, {"PlannedDlvDate", Date(kDayB)}, {"Priority", 1}, {"LinePieces", 4},
                     {"NipplePieces", 3}, {"FabCntLine", 4}, {"FabLine", 2.0}, {"Weight", 40}});
        whole = job({{"SplitLevel", -1}, {"PlannedDlvDate", Date(kDayA)}, {"Priority", 5}, {"LinePieces", 10},
                     {"NipplePieces", 6}, {"FabCntLine", 10}, {"FabLine", 4.0}, {"Weight", 100}});
    }
    void TearDown() override
    {
        // The dialog is destroyed first, before the flags are put back and before the base
        // fixture's teardown runs.
        dialog.reset();
        LinesNipplesCombined = saved[0];
        WeldMainsCombined = saved[1];
        NoneWarehouseMode = saved[2];
        JobDialogFixture::TearDown();
    }

    // Adds the columns every family row shares, so each inserted row lands in warehouse W1 under
    // kFamily, and returns the new row's ID.
    qint64 job(QVariantMap v)
    {
        v.insert("Warehouse", "W1");
        v.insert("JobID", kFamily);
        v.insert("JobNumber", "4711");
        v.insert("CompanyName", "Acme Pipe");
        v.insert("Project Name", "Tower");
        return insertJob(v);
    }

    // Creates and shows the dialog (not modally) and lets its messages run.
    TfrmMultiple &open()
    {
        dialog = std::make_unique<TfrmMultiple>(nullptr, services);
        dialog->show();
        settle();
        return *dialog;
    }
    // Five rounds of delivering and processing let messages posted while handling earlier ones run
    // too. A chain deeper than five rounds would still be pending afterwards.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Focuses a family row by its ID and a column by its name.
    void focus(qint64 id, const char *column)
    {
        BandedGridView *tv = dialog->tvJob;
        // Maps the ID to its dataset row and then to its visible row, and fails the test if the
        // row is not shown. A null column leaves the focused column as it is.
        ASSERT_TRUE(tv->setFocusedVisibleRow(tv->visibleRowOfSource(dialog->adsSchedHeader->rowOfId(id))));
        if (column)
            tv->setFocusedColumn(dialog->Column(QLatin1String(column)));
    }
    // Builds the cell context the view would build for painting, focus flags included, and runs
    // the view's cellStyle hook on the content style. The result is the style the cell would be
    // drawn with, without drawing it.
    GridCellStyle styleOf(qint64 id, const char *column)
    {
        BandedGridView *tv = dialog->tvJob;
        GridCellContext ctx;
        ctx.sourceRow = dialog->adsSchedHeader->rowOfId(id);
        ctx.visibleRow = tv->visibleRowOfSource(ctx.sourceRow);
        ctx.column = dialog->Column(QLatin1String(column));
        ctx.focusedRow = ctx.visibleRow == tv->focusedVisibleRow();
        ctx.focusedCell = ctx.focusedRow && ctx.column == tv->focusedColumn();
        GridCellStyle s = tv->contentStyle();
        tv->hooks().cellStyle(ctx, s);
        return s;
    }
    QList<qint64> markedIds()
    {
        // Reads the store directly, so it shows what was written, not what the dialog holds.
        QList<qint64> ids;
        for (const QVariantList &r :
             c->rows("SELECT ID FROM JobHeader WHERE JobID = ? AND Marked <> 0 ORDER BY ID", {kFamily}))
            ids << r.value(0).toLongLong();
        return ids;
    }
    QStringList captionsShown()
    {
        QStringList out;
        for (int id : dialog->layoutJob->visibleColumns())
            out << dialog->layoutJob->column(id).caption;
        return out;
    }

    std::array<bool, 3> saved{};
    MainGrid main;
    MultipleServices services;
    std::unique_ptr<TfrmMultiple> dialog;
    qint64 partA = 0, partB = 0, whole = 0;
    QStringList invalidEntries;
};

TEST_P(MultipleDialogTest, ListsTheWholeJobRecordFirstAndMirrorsTheMainGridsColumns)
{
    TfrmMultiple &d = open();
    ASSERT_TRUE(d.isVisible());
    EXPECT_EQ(d.windowTitle(), "Multiple Day Distribution");
    EXPECT_GE(d.width(), 940);
    // The whole-job record is inserted last but listed first, followed by the parts in insertion
    // order.
    ASSERT_EQ(d.adsSchedHeader->recordCount(), 3);
    EXPECT_EQ(d.adsSchedHeader->value(0, "ID").toLongLong(), whole);
    EXPECT_EQ(d.adsSchedHeader->value(1, "ID").toLongLong(), partA);
    EXPECT_EQ(d.adsSchedHeader->value(2, "ID").toLongLong(), partB);
    // The header labels: the job number trimmed, no pick ticket label without a value.
    EXPECT_EQ(d.lblAdsJobNo->text(), "4711");
    EXPECT_FALSE(d.lblJobNo->isHidden());
    EXPECT_EQ(d.lblAdsCompanyName->text(), "Acme Pipe");
    EXPECT_TRUE(d.lblOrrery->isHidden());

    // The main grid's shown columns in its order, without the job number and company.
    QStringList expected;
    // The expected list walks the main grid's display bands and band rows in order, dropping the
    // job number, the company and columns without a field. Fields are compared in lower case.
    for (int band : main.layout.displayBands(false))
        for (int row = 0; row < kGridBandRows; ++row)
            for (int id : main.layout.bandRowColumns(band, row, false)) {
                const GridColumn &col = main.layout.column(id);
                if (col.visible && col.field != "JobNumber" && col.field != "CompanyName" && !col.field.isEmpty())
                    expected << col.field.toLower();
            }
    QStringList shown;
    for (int id : d.layoutJob->visibleColumns())
        shown << d.layoutJob->column(id).field.toLower();
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(captionsShown().contains("Fab Date"));
    EXPECT_TRUE(captionsShown().contains("Line Oper"));
    EXPECT_TRUE(captionsShown().contains("Branchline / Nipple Oper"));
    EXPECT_FALSE(shown.contains("jobnumber"));
    EXPECT_EQ(d.mnuPopupSetasDONE->text(), "Set as DONE");

    // Numbers, hours and dates as the dialog shows them.
    BandedGridView *tv = d.tvJob;
    const int rowA = tv->visibleRowOfSource(1);
    // The planned date shows as month/day, and hours show as hours:minutes, so 4.0 reads "4:00".
    EXPECT_EQ(tv->cellText(rowA, d.Column("colPlannedDlvDate")), "12/25");
    EXPECT_EQ(tv->shownCellText(0, d.Column("colFabLine")).text, "4:00");
    EXPECT_EQ(tv->shownCellText(0, d.Column("colWeight")).text, "100");
    EXPECT_TRUE(d.lblParentDesc->isVisibleTo(&d));
    EXPECT_FALSE(d.chkDivide->isEnabled());
}

TEST_P(MultipleDialogTest, LoadCaptionsAndTheDoneItemFollowTheMainWindow)
{
    // Two main-window switches change the dialog: without ShowFabNotLoad a "Load Date" caption
    // appears, and with ShowToDo the DONE item takes its longer text and the NOT DONE item is
    // shown.
    services.ShowFabNotLoad = false;
    services.ShowToDo = true;
    TfrmMultiple &d = open();
    EXPECT_TRUE(captionsShown().contains("Load Date"));
    EXPECT_EQ(d.mnuPopupSetasDONE->text(),
              "Set as DONE and Shipped and set all Done values to remaining Pieces values");
    EXPECT_TRUE(d.mnuPopupSetasNOTDONE->isVisible());
}

TEST(DistributionCellStyleTest, FollowsTheStepsInOrder)
{
    const GridCellStyle base = JobGridStyles::cxSWhiBlk;
    // The Marked style leaves its text colour to the base style's.
    GridCellStyle markedStyle = JobGridStyles::StyleMarkedPart;
    markedStyle.text = base.text;
    const QString flagged = "....0010";   // LinePieces (position 7) off
    struct Case {
        const char *what;
        DistributionCellInput in;
        GridCellStyle expected;
    };
    auto cell = [](const char *col, int level) {
        DistributionCellInput in;
        in.columnName = col;
        in.splitLevel = level;
        return in;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", cell("colFabCntLine", 1), base});
    cases.push_back({"whole-job record", cell("colFabCntLine", -1), GridCellStyle{Qt::black, QColor(0xC0, 0xDC, 0xC0), false}});
    {
        DistributionCellInput in = cell("colFabCntLine", 1);
        in.marked = true;
        cases.push_back({"Marked", in, markedStyle});
    }
    {
        DistributionCellInput in = cell("colLinePieces", -1);
        in.badCk = flagged;
        cases.push_back({"totals off", in, JobGridStyles::cxStyleLtOrgWhite});
        DistributionCellInput other = cell("colNipplePieces", -1);
        other.badCk = flagged;
        cases.push_back({"another field of a flagged row", other, GridCellStyle{Qt::black, QColor(0xC0, 0xDC, 0xC0), false}});
    }
    {
        DistributionCellInput in = cell("colLineDone", 1);
        in.value = 3;
        in.pieces = 10;
        cases.push_back({"done below pieces", in, JobGridStyles::StyleToDoYellow});
        in.value = -1;
        in.pieces = 0;
        cases.push_back({"done below zero", in, JobGridStyles::StyleOverDone});
        in.value = 3;
        in.pieces = 10;
        in.done = true;
        cases.push_back({"done row", in, JobGridStyles::cxSGrayWh});
    }
    {
        DistributionCellInput in = cell("colLineToDo", 1);
        in.value = -2;
        in.pieces = 10;
        cases.push_back({"over done", in, JobGridStyles::StyleOverDone});
        in.value = 4;
        cases.push_back({"to do", in, JobGridStyles::StyleToDoYellow});
        DistributionCellInput whole = cell("colLineToDo", -1);
        whole.value = 4;
        whole.pieces = 10;
        cases.push_back({"to do of the whole-job record", whole, GridCellStyle{Qt::black, QColor(0xC0, 0xDC, 0xC0), false}});
    }
    {
        DistributionCellInput in = cell("colShipVia", 1);
        in.done = true;
        cases.push_back({"ship via of a done row", in, JobGridStyles::cxSGrayWh});
        in.ShowDone = true;
        cases.push_back({"ship via with done columns shown", in, base});
    }
    {
        DistributionCellInput in = cell("colFabCntLine", 1);
        in.focusedRow = true;
        cases.push_back({"focused row", in, JobGridStyles::cxSGoldBlk});
        in.focusedCell = true;
        cases.push_back({"focused cell", in, JobGridStyles::cxNavyBlueWht});
        in.editing = true;
        cases.push_back({"focused cell being edited", in, JobGridStyles::cxSGoldBlk});
        DistributionCellInput marked = cell("colFabCntLine", 1);
        marked.focusedRow = true;
        marked.marked = true;
        cases.push_back({"focused Marked row", marked, markedStyle});
    }
    for (const Case &c : cases)
        EXPECT_EQ(DistributionCellStyle(c.in, base), c.expected) << c.what;
}

// Typing a digit over an hours cell opens the popup editor seeded with that digit. The "x" is
// refused, so Return stores "1:45" as 1.75 hours and moves focus one column right. Escape then
// closes only the editor, leaving the dialog open and the stored 1.75 unchanged.
TEST_P(MultipleDialogTest, TheHoursEditorStoresHoursAndMovesRightOrKeepsTheValueOnEscape)
{
    TfrmMultiple &d = open();
    focus(partA, "colFabLine");
    const int before = d.tvJob->focusedVisibleColumn();
    QTest::keyClick(d.tvJob, Qt::Key_1);
    ASSERT_TRUE(d.edtPopupHours->isVisible());
    EXPECT_EQ(d.edtPopupHours->text(), "1");
    QTest::keyClicks(d.edtPopupHours, ":45x");
    EXPECT_EQ(d.edtPopupHours->text(), "1:45");
    QTest::keyClick(d.edtPopupHours, Qt::Key_Return);
    settle();
    EXPECT_FALSE(d.edtPopupHours->isVisible());
    EXPECT_FLOAT_EQ(valueOf(partA, "FabLine").toFloat(), 1.75f);
    EXPECT_EQ(d.tvJob->focusedVisibleColumn(), before + 1);

    focus(partA, "colFabLine");
    QTest::keyClick(d.tvJob, Qt::Key_2);
    ASSERT_TRUE(d.edtPopupHours->isVisible());
    QTest::keyClick(d.edtPopupHours, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(d.edtPopupHours->isVisible());
    EXPECT_TRUE(d.isVisible());
    EXPECT_FLOAT_EQ(valueOf(partA, "FabLine").toFloat(), 1.75f);
}

TEST_P(MultipleDialogTest, ANippleMismatchColoursTheCellsAndKeepsTheUserFromLeaving)
{
    // Part B's nipple count of 4 makes the parts 3 + 4 = 7 against the whole's 6. The Nipple flag
    // is the seventeenth character of BadCk, read with mid(16, 1).
    c->execute("UPDATE JobHeader SET NipplePieces = 4 WHERE ID = ?", {partB});
    TfrmMultiple &d = open();
    // Every row carries the flag; the first check's result is cleared at showing.
    for (qint64 id : {whole, partA, partB}) {
        EXPECT_EQ(valueOf(id, "BadCk").toString().mid(16, 1), "1") << id;
        EXPECT_EQ(styleOf(id, "colNipplePieces"), JobGridStyles::cxStyleLtOrgWhite) << id;
    }
    // TotalsOff is false at opening and true once WM_CHECKSPLITTOTALS is handled. From then on,
    // both a close and Escape are refused with the message checked below.
    EXPECT_FALSE(d.btnExit->isEnabled());
    EXPECT_FALSE(d.TotalsOff);

    PostMessage(&d, WM_CHECKSPLITTOTALS);
    settle();
    EXPECT_TRUE(d.TotalsOff);
    EXPECT_TRUE(d.lblTotalsOff->isVisible());
    d.close();
    settle();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(prompter.lastText(), "All split day totals must match the overall totals.");
    EXPECT_EQ(prompter.lastCaption(), "Totals don't match");
    QTest::keyClick(&d, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(d.isVisible());

    // A forced close always closes; the mismatch stays recorded.
    d.setModalResult(mrOk);
    settle();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(valueOf(partA, "BadCk").toString().mid(16, 1), "1");
}

// The same mismatch is tried first in a column the main grid hides, then under
// LinesNipplesCombined. Both times BadCk still records it, yet Exit stays enabled and closing
// succeeds.
TEST_P(MultipleDialogTest, AMismatchOnlyInAHiddenOrCombinedColumnLeavesExitEnabled)
{
    c->execute("UPDATE JobHeader SET NipplePieces = 4 WHERE ID = ?", {partB});
    main.hide("colNipplePieces");
    {
        TfrmMultiple &d = open();
        PostMessage(&d, WM_CHECKSPLITTOTALS);
        settle();
        EXPECT_TRUE(d.btnExit->isEnabled());
        EXPECT_FALSE(d.TotalsOff);
        EXPECT_EQ(valueOf(whole, "BadCk").toString().mid(16, 1), "1");
        d.close();
        settle();
        EXPECT_FALSE(d.isVisible());
    }
    // The first dialog is gone before the column is shown again and the mode switched, so the
    // second one opens under the new settings.
    dialog.reset();
    main.layout.setColumnVisible(main.layout.columnOf("colNipplePieces"), true);
    LinesNipplesCombined = true;
    TfrmMultiple &d = open();
    PostMessage(&d, WM_CHECKSPLITTOTALS);
    settle();
    EXPECT_TRUE(d.btnExit->isEnabled());
    EXPECT_EQ(valueOf(whole, "BadCk").toString().mid(16, 1), "1");
    d.btnExit->click();
    settle();
    EXPECT_FALSE(d.isVisible());
}

// Marking another part moves the mark rather than adding a second one. Mark is enabled on an
// unmarked part and UnMark on the marked one, and the whole-job row has neither. The Options menu
// can UnMark while another row is focused, and focus stays on that row.
TEST_P(MultipleDialogTest, MarkAndUnMarkKeepOneMarkedRowAtMostAndTheLegendFollows)
{
    TfrmMultiple &d = open();
    EXPECT_FALSE(d.lblMarked->isVisible());
    focus(partA, nullptr);
    d.PopupMenuMultiplePopup();
    EXPECT_TRUE(d.mnuPopUpMark->isEnabled());
    EXPECT_FALSE(d.mnuPopupUnMark->isEnabled());
    d.mnuPopUpMark->trigger();
    settle();
    EXPECT_EQ(markedIds(), QList<qint64>{partA});
    EXPECT_TRUE(d.HasMarkedPart);
    EXPECT_TRUE(d.lblMarked->isVisible());
    GridCellStyle markedStyle = JobGridStyles::StyleMarkedPart;
    markedStyle.text = JobGridStyles::cxSWhiBlk.text;
    EXPECT_EQ(styleOf(partA, "colFabCntLine"), markedStyle);

    // Another row focused: the Marked row's cells show their values, drawn in
    // the base style's text colour on the Marked colour.
    focus(whole, nullptr);
    settle();
    {
        BandedGridView *tv = d.tvJob;
        const int vrow = tv->visibleRowOfSource(d.adsSchedHeader->rowOfId(partA));
        const QImage shot = tv->viewport()->grab().toImage();
        shot.save(QCoreApplication::applicationDirPath() + "/multiple_marked_row.png");
        for (const char *column : {"colFabCntLine", "colLinePieces"}) {
            // The one-pixel inset keeps the grid lines out of the counted area.
            const QRect r = tv->cellRect(vrow, d.Column(QLatin1String(column))).adjusted(1, 1, -2, -2);
            ASSERT_FALSE(r.isEmpty()) << column;
            EXPECT_FALSE(tv->drawnCellText(vrow, d.Column(QLatin1String(column))).isEmpty()) << column;
            int background = 0, dark = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    // The grab can differ in size from the viewport, so each point is scaled from
                    // viewport to image coordinates before its pixel is read.
                    const QColor px = shot.pixelColor(x * shot.width() / tv->viewport()->width(),
                                                      y * shot.height() / tv->viewport()->height());
                    background += px == markedStyle.background;
                    dark += px.lightness() < 60;
                }
            // More than half the pixels must be the Marked background and more than three must be
            // dark (lightness under 60), the dark ones standing for the drawn digits.
            EXPECT_GT(background, r.width() * r.height() / 2) << column << ": the cell is the Marked colour";
            EXPECT_GT(dark, 3) << column << ": its digits are drawn in black";
        }
    }

    focus(partB, nullptr);
    d.PopupMenuMultiplePopup();
    d.mnuPopUpMark->trigger();
    settle();
    EXPECT_EQ(markedIds(), QList<qint64>{partB});

    d.PopupMenuMultiplePopup();
    EXPECT_FALSE(d.mnuPopUpMark->isEnabled());
    EXPECT_TRUE(d.mnuPopupUnMark->isEnabled());
    d.mnuPopupUnMark->trigger();
    settle();
    EXPECT_TRUE(markedIds().isEmpty());
    EXPECT_FALSE(d.HasMarkedPart);
    EXPECT_FALSE(d.lblMarked->isVisible());

    // The whole-job record has no mark items.
    focus(whole, nullptr);
    d.PopupMenuMultiplePopup();
    EXPECT_FALSE(d.mnuPopUpMark->isEnabled());
    EXPECT_FALSE(d.mnuPopupUnMark->isEnabled());

    focus(partA, nullptr);
    d.PopupMenuMultiplePopup();
    d.mnuPopUpMark->trigger();
    settle();
    EXPECT_EQ(markedIds(), QList<qint64>{partA});
    focus(partB, nullptr);
    d.lblOptionsClick();
    EXPECT_TRUE(d.mnuOptionsUnMarkMarkedentry->isEnabled());
    EXPECT_TRUE(d.mnuOptionsKeepratio->isChecked());
    // lblOptionsClick pops the Options menu, which is hidden again before its item is triggered.
    d.PopupOptions->hide();
    d.mnuOptionsUnMarkMarkedentry->trigger();
    settle();
    EXPECT_TRUE(markedIds().isEmpty());
    EXPECT_FALSE(d.lblMarked->isVisible());
    // After UnMark the current dataset row is still part B, the focused one, not the unmarked part
    // A.
    EXPECT_EQ(d.adsSchedHeader->value("ID").toLongLong(), partB);
}

TEST_P(MultipleDialogTest, TheRowMenuAndTheDeleteButtonsFollowTheFocusedRow)
{
    // Part B is done and part A has a shipped date. The whole-job row only allows deleting all.
    // Part A allows Mark, the move, DONE and deleting its day, while the done part B allows Mark,
    // NOT DONE and deleting its day.
    c->execute("UPDATE JobHeader SET Done = 1 WHERE ID = ?", {partB});
    c->execute("UPDATE JobHeader SET ShippedDate = ? WHERE ID = ?", {Date(kDayB), partA});
    TfrmMultiple &d = open();
    EXPECT_TRUE(d.lblDone->isVisible());
    struct Expect {
        qint64 *id;
        bool mark, move, done, notDone, deleteDay, deleteAll;
    };
    const Expect table[] = {
        {&whole, false, false, false, false, false, true},
        {&partA, true, true, true, false, true, true},
        {&partB, true, false, false, true, true, true},
    };
    for (const Expect &e : table) {
        focus(*e.id, nullptr);
        d.PopupMenuMultiplePopup();
        EXPECT_EQ(d.mnuPopUpMark->isEnabled(), e.mark) << *e.id;
        EXPECT_EQ(d.mnuPopUpSetasDONEandmoveremainingtoanotherday->isEnabled(), e.move) << *e.id;
        EXPECT_EQ(d.mnuPopupSetasDONE->isEnabled(), e.done) << *e.id;
        EXPECT_EQ(d.mnuPopupSetasNOTDONE->isEnabled(), e.notDone) << *e.id;
        EXPECT_EQ(d.btnDeleteSplit->isEnabled(), e.deleteDay) << *e.id;
        EXPECT_EQ(d.btnDeleteAll->isEnabled(), e.deleteAll) << *e.id;
    }

    // "Set as NOT DONE" on the done part; the legend goes with the last done row.
    focus(partB, nullptr);
    d.PopupMenuMultiplePopup();
    d.mnuPopupSetasNOTDONE->trigger();
    settle();
    EXPECT_EQ(intOf(partB, "Done"), 0);
    EXPECT_FALSE(d.lblDone->isVisible());

    // "Set as DONE" on a part that has its shipped date: no prompt, its counts done.
    focus(partA, nullptr);
    d.PopupMenuMultiplePopup();
    const int boxes = prompter.boxes.size();
    d.mnuPopupSetasDONE->trigger();
    settle();
    EXPECT_EQ(prompter.boxes.size(), boxes);
    EXPECT_EQ(intOf(partA, "Done"), 1);
    // Set as DONE copies part A's 6 pieces into LineDone, and the family keeps its three rows.
    EXPECT_EQ(intOf(partA, "LineDone"), 6);
    EXPECT_TRUE(d.lblDone->isVisible());
    EXPECT_EQ(d.adsSchedHeader->recordCount(), 3);
}

TEST_P(MultipleDialogTest, ADoneEntryAbovePiecesIsRefusedAndTheDialogComesBackInFront)
{
    // The refusal goes to the program's filter, which shows it and hands the
    // dialog its message, as the main window wires it.
    services.reportInvalidEntry = [](const QString &text) { TheExcDialogFilter().FilterExceptionMessage(text); };
    ExcFilterHooks &filter = TheExcFilterHooks();
    filter.context = [] {
        ExcFilterContext ctx = DefaultExcFilterContext();
        ctx.editValueRejected = EditValueRejected;
        ctx.quantityErrorText = QuantityErrorText;
        return ctx;
    };
    filter.clearEditValueRejected = [] { EditValueRejected = false; };
    TfrmMultiple &d = open();
    // Another window is activated first, so the active-window check at the end shows the dialog
    // was brought back in front.
    QWidget other;
    other.show();
    other.activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), &other);
    filter.afterBoxShown = [&d] {
        if (d.isVisible())
            PostMessage(&d, WM_DIALOGTOFRONT);
    };
    focus(partA, "colLineDone");
    // 9 exceeds part A's 6 pieces, so the commit is refused and the editor stays open with the
    // entry.
    ASSERT_TRUE(d.tvJob->startEditing("9"));
    EXPECT_FALSE(d.tvJob->commitEditing());
    settle();
    // The filter hooks are reset right after the messages run, so the hook that captures d does
    // not outlive this case.
    ResetExcFilterHooks();
    EXPECT_TRUE(d.tvJob->isEditing());
    EXPECT_EQ(prompter.lastCaption(), "INVALID ENTRY");
    EXPECT_EQ(prompter.lastText(), "Done value can not be greater than number of pieces remaining.");
    EXPECT_EQ(QApplication::activeWindow(), &d);
    d.tvJob->cancelEditing();
    settle();
    // Cancelling the refused edit leaves the stored value of 2.
    EXPECT_EQ(intOf(partA, "LineDone"), 2);
}

TEST_P(MultipleDialogTest, AFamilyGoneBeforeOpeningShowsViewUnavailable)
{
    // With the family deleted, the dialog never shows. It reports the outside change and asks the
    // main window for WM_REQUERYSCHEDULE.
    c->execute("DELETE FROM JobHeader WHERE JobID = ?", {kFamily});
    TfrmMultiple &d = open();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(prompter.lastText(), "There was an outside change or deletion to this entry.");
    EXPECT_EQ(prompter.lastCaption(), "VIEW UNAVAILABLE");
    EXPECT_TRUE(sink.drain().contains(WM_REQUERYSCHEDULE));
}

TEST_P(MultipleDialogTest, ARowChangedByAnotherUserGivesASaveErrorAndTheDialogCloses)
{
    TfrmMultiple &d = open();
    focus(partA, "colProjectName");
    ASSERT_TRUE(d.tvJob->startEditing("Day one"));
    // Another connection changes part A's project name after editing starts. When leaving the row
    // posts the edit, the post is refused, the dialog closes with a SAVE ERROR and asks for a
    // requery, and the store keeps the other change.
    c->execute("UPDATE JobHeader SET \"project name\" = 'Changed elsewhere' WHERE ID = ?", {partA});
    d.tvJob->commitEditing();
    // Leaving the row posts it; the post is refused.
    d.tvJob->setFocusedVisibleRow(d.tvJob->visibleRowOfSource(d.adsSchedHeader->rowOfId(partB)));
    settle();
    EXPECT_FALSE(d.isVisible());
    bool saveError = false;
    for (const PromptRequest &r : prompter.boxes)
        saveError = saveError || (r.caption == "SAVE ERROR" && r.text == "There was an outside change or deletion to this entry.");
    EXPECT_TRUE(saveError);
    EXPECT_TRUE(sink.drain().contains(WM_REQUERYSCHEDULE));
    EXPECT_EQ(valueOf(partA, "Project Name").toString(), "Changed elsewhere");
}

// A post the file's folder refuses in words (here a FIFO where the write's
// journal goes) is told in those words, not as an outside change.
TEST_P(MultipleDialogTest, APostRefusedInWordsGivesASaveErrorWithThoseWords)
{
    // The server store keeps no file beside the schedule, so this case runs only on the embedded
    // one.
    if (server())
        GTEST_SKIP() << "a file beside the schedule is the embedded store's";
    TfrmMultiple &d = open();
    focus(partA, "colProjectName");
    ASSERT_TRUE(d.tvJob->startEditing("Day one"));
    d.tvJob->commitEditing();
    const QByteArray journal = QFile::encodeName(dbPath() + "-journal");
    // A FIFO at the journal's path keeps the write from using a regular journal file. It is
    // unlinked once the messages have run, so later cases find the path free.
    ASSERT_EQ(::mkfifo(journal.constData(), 0600), 0);
    d.tvJob->setFocusedVisibleRow(d.tvJob->visibleRowOfSource(d.adsSchedHeader->rowOfId(partB)));
    settle();
    ::unlink(journal.constData());
    QStringList saveErrors;
    for (const PromptRequest &r : prompter.boxes)
        if (r.caption == "SAVE ERROR")
            saveErrors << r.text;
    // Exactly one SAVE ERROR is expected, carrying the store's own words, and part A keeps its
    // stored project name.
    ASSERT_EQ(saveErrors.size(), 1) << saveErrors.join(" | ").toStdString();
    EXPECT_EQ(saveErrors[0].toStdString(), "The file job.qsd-journal beside job.qsd is not a regular file; it was not "
                                           "used and nothing was written. Remove it, and job.qsd can be read and "
                                           "written again.");
    EXPECT_NE(valueOf(partA, "Project Name").toString(), "Day one");
}

TEST_P(MultipleDialogTest, WithoutAdministrativeRightsTheGridIsReadOnlyAndHasNoRowMenu)
{
    // Without AdminRights the add panel, the delete and options controls and the NOT DONE item are
    // hidden. Editing cannot start, a digit opens no hours editor, a right click opens no row
    // menu, and the stored value stays 6.
    services.AdminRights = false;
    TfrmMultiple &d = open();
    EXPECT_FALSE(d.pnlAdd->isVisible());
    EXPECT_FALSE(d.btnDeleteSplit->isVisible());
    EXPECT_FALSE(d.lblOptions->isVisible());
    EXPECT_FALSE(d.mnuPopupSetasNOTDONE->isVisible());
    focus(partA, "colFabCntLine");
    EXPECT_FALSE(d.tvJob->startEditing("3"));
    QTest::keyClick(d.tvJob, Qt::Key_1);
    EXPECT_FALSE(d.edtPopupHours->isVisible());
    const int vrow = d.tvJob->focusedVisibleRow();
    const QRect cell = d.tvJob->cellRect(vrow, d.Column("colFabCntLine"));
    QTest::mousePress(d.tvJob->viewport(), Qt::RightButton, {}, cell.center());
    QTest::mouseRelease(d.tvJob->viewport(), Qt::RightButton, {}, cell.center());
    settle();
    EXPECT_FALSE(d.PopupMenuMultiple->isVisible());
    d.grab().save(QCoreApplication::applicationDirPath() + "/multiple_dialog_read_only.png");
    EXPECT_EQ(intOf(partA, "FabCntLine"), 6);
}

// --- an edit lands on its day row --------------------------------------------------------------

// The family written afresh with a Marked part on the second day: the whole-job
// record, part A (first day), part B and the Marked part C (second day).
struct RoadFamily {
    // The parts again add up to the whole-job record: LinePieces 6 + 4 + 5 = 15 and FabLine 2 + 2
    // + 2.5 = 6.5.
    qint64 whole = 0, a = 0, b = 0, c = 0;
};

// Raises part A's operations from 6 to 8 and leaves the editor four ways. Return runs first and
// records the rows, and the other roads must leave the same rows. With Keep ratio on, part A's
// pieces follow to 8 and the Marked part C gives up the 2 (5 - 2 = 3), so the whole-job total of
// 15 still matches.
TEST_P(MultipleDialogTest, ADayRowsEditLandsOnItsRowWhateverRoadLeavesIt)
{
    enum class Road { Return, Down, ClickOtherDay, ExitWithTheEditorOpen };
    const std::pair<Road, const char *> roads[] = {{Road::Return, "Return"},
                                                    {Road::Down, "Down"},
                                                    {Road::ClickOtherDay, "a click on another day's row"},
                                                    {Road::ExitWithTheEditorOpen, "Exit with the editor open"}};
    auto writeFamily = [&] {
        c->execute("DELETE FROM JobHeader");
        RoadFamily f;
        f.whole = job({{"SplitLevel", -1}, {"PlannedDlvDate", Date(kDayA)}, {"Priority", 5}, {"LinePieces", 15},
                       {"FabCntLine", 15}, {"FabLine", 6.5}});
        f.a = job({{"SplitLevel", 1}, {"PlannedDlvDate", Date(kDayA)}, {"Priority", 2}, {"LinePieces", 6},
                   {"FabCntLine", 6}, {"FabLine", 2.0}});
        f.b = job({{"SplitLevel", 2}, {"PlannedDlvDate", Date(kDayB)}, {"Priority", 1}, {"LinePieces", 4},
                   {"FabCntLine", 4}, {"FabLine", 2.0}});
        f.c = job({{"SplitLevel", 3}, {"PlannedDlvDate", Date(kDayB)}, {"Priority", 2}, {"LinePieces", 5},
                   {"FabCntLine", 5}, {"FabLine", 2.5}, {"Marked", 1}});
        return f;
    };
    // Rows in the order written, without their keys.
    auto rows = [&] { return snapshot({"ID", "LastUpdated"}); };
    QStringList reference;
    // Each road starts from a fresh dialog and a rewritten family, so earlier roads' writes cannot
    // carry over.
    for (const auto &[road, name] : roads) {
        SCOPED_TRACE(name);
        dialog.reset();
        const RoadFamily f = writeFamily();
        TfrmMultiple &d = open();
        ASSERT_TRUE(d.mnuOptionsKeepratio->isChecked());
        const QStringList before = rows();
        focus(f.a, "colFabCntLine");
        ASSERT_TRUE(d.tvJob->startEditing("8"));
        QWidget *editor = d.tvJob->activeEditor()->widget();
        const int col = d.Column("colFabCntLine");
        switch (road) {
        case Road::Return: QTest::keyClick(editor, Qt::Key_Return); break;
        case Road::Down: QTest::keyClick(editor, Qt::Key_Down); break;
        case Road::ClickOtherDay: {
            const int vrow = d.tvJob->visibleRowOfSource(d.adsSchedHeader->rowOfId(f.b));
            QTest::mouseClick(d.tvJob->viewport(), Qt::LeftButton, {}, d.tvJob->cellRect(vrow, col).center());
            break;
        }
        case Road::ExitWithTheEditorOpen: QTest::mouseClick(d.btnExit, Qt::LeftButton); break;
        }
        settle();
        if (road == Road::ExitWithTheEditorOpen) {
            // The sums still hold: the window closes.
            EXPECT_FALSE(d.isVisible());
            EXPECT_TRUE(prompter.boxes.isEmpty()) << prompter.lastText().toStdString();
        } else {
            // Return keeps the current row on part A, while Down and the click move it to part B.
            EXPECT_EQ(VarToIntDef(d.adsSchedHeader->value("ID")), road == Road::Return ? f.a : f.b);
            d.close();
            settle();
            EXPECT_FALSE(d.isVisible());
        }
        const QStringList after = rows();
        // Part A took its ratio, the Marked part the difference.
        EXPECT_EQ(intOf(f.a, "FabCntLine"), 8);
        EXPECT_EQ(intOf(f.a, "LinePieces"), 8);
        EXPECT_EQ(intOf(f.c, "FabCntLine"), 3);
        EXPECT_EQ(intOf(f.whole, "FabCntLine"), 15);
        EXPECT_EQ(after[2], before[2]);   // part B, the row gone to
        if (road == Road::Return)
            reference = after;
        else
            EXPECT_EQ(after, reference);
        // No edit is left pending, whichever road was taken.
        EXPECT_TRUE(d.Edit.Pending.isEmpty());
    }
}

// Navigation keys do not leave the hours editor: it stays open in place over part A. Return then
// writes 3 hours to part A only. Part B is compared without LastUpdated and BadCk, because the
// family's totals flag may change in every row.
TEST_P(MultipleDialogTest, TheHoursEditorKeepsItsDayRowAndWritesItOnly)
{
    TfrmMultiple &d = open();
    const QStringList before = snapshot({"LastUpdated", "BadCk"});
    focus(partA, "colFabLine");
    QTest::keyClick(d.tvJob, Qt::Key_3);
    ASSERT_TRUE(d.edtPopupHours->isVisible());
    const QRect over = d.edtPopupHours->geometry();
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_PageDown, Qt::Key_Up, Qt::Key_PageUp})
        QTest::keyClick(d.edtPopupHours, k);
    settle();
    EXPECT_TRUE(d.edtPopupHours->isVisible());
    EXPECT_EQ(d.edtPopupHours->geometry(), over);
    EXPECT_EQ(VarToIntDef(d.adsSchedHeader->value("ID")), partA);
    QTest::keyClick(d.edtPopupHours, Qt::Key_Return);
    settle();
    d.setModalResult(mrOk);
    settle();
    EXPECT_FLOAT_EQ(valueOf(partA, "FabLine").toFloat(), 3.0f);
    // The day row below is as it was, but for the family's totals flag.
    const QStringList after = snapshot({"LastUpdated", "BadCk"});
    for (int i = 0; i < before.size(); ++i)
        if (before[i].startsWith(QStringLiteral("id=%1|").arg(partB)))
            EXPECT_EQ(after[i], before[i]);
}

TEST_P(MultipleDialogTest, AForcedCloseKeepsAPendingFollowUpsTotalsCheck)
{
    // Part A's operations raised with Keep ratio on and no Marked part: the
    // family's sums no longer match, which BadCk must say in every row.
    QStringList reference;
    {
        TfrmMultiple &d = open();
        focus(partA, "colFabCntLine");
        ASSERT_TRUE(d.tvJob->startEditing("8"));
        QTest::keyClick(d.tvJob->activeEditor()->widget(), Qt::Key_Return);
        settle();
        reference = snapshot({"LastUpdated"});
        for (qint64 id : {whole, partA, partB})
            ASSERT_TRUE(valueOf(id, "BadCk").toString().contains('1')) << id;
        d.setModalResult(mrOk);
        settle();
    }
    // The family is written afresh, so its rows get new IDs. The comparison below drops the
    // leading id field from the first pass's rows with section('|', 1).
    dialog.reset();
    c->execute("DELETE FROM JobHeader");
    addFamily();
    // Run modally, as the program does; the close comes from outside while
    // the editor is still open.
    dialog = std::make_unique<TfrmMultiple>(nullptr, services);
    TfrmMultiple &d = *dialog;
    // The timer fires inside exec, so the focus, the edit and the forced close all happen while
    // the dialog runs modally with the editor open.
    QTimer::singleShot(0, &d, [&] {
        settle();
        focus(partA, "colFabCntLine");
        ASSERT_TRUE(d.tvJob->startEditing("8"));
        d.setModalResult(mrOk);
    });
    d.exec();
    settle();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(snapshot({"LastUpdated", "ID"}), [&] {
        QStringList r;
        for (const QString &row : reference)
            r << row.section('|', 1);
        return r;
    }()) << snapshot({"LastUpdated"}).join('\n').toStdString();
}

TEST_P(MultipleDialogTest, ACarriedOverCrewStopsAtNobodyAndNegativeHoursKeepTheirSign)
{
    main.layout.setColumnVisible(main.layout.columnOf("colMenLine"), true);
    main.layout.setColumnVisible(main.layout.columnOf("colFabLine"), true);
    // Part B, made the Marked part, must show -0.5 hours with its sign, as "-0:30".
    c->execute("UPDATE JobHeader SET Marked = 1, FabLine = -0.5 WHERE ID = ?", {partB});
    {
        TfrmMultiple &d = open();
        const int vrow = d.tvJob->visibleRowOfSource(d.adsSchedHeader->rowOfId(partB));
        EXPECT_EQ(d.tvJob->shownCellText(vrow, d.Column("colFabLine")).text, "-0:30");
        // The image is named per store, so each store's run leaves its own file beside the binary.
        EXPECT_TRUE(d.grab().save(QCoreApplication::applicationDirPath() + "/multiple_negative_hours_"
                                  + (GetParam() == Store::Sqlite ? "sqlite" : "postgres") + ".png"));
    }
    dialog.reset();

    // Line and Nipple combined: the Marked part's crew follows part A's
    // raises down to nobody, never below.
    LinesNipplesCombined = true;
    // Every row gets 2 hours and a crew of 2, then part B a crew of 1. Raising part A's crew to 3
    // takes part B's one man, so both of part B's crews read 0, and raising to 4 and 5 leaves them
    // at 0 rather than below.
    c->execute("UPDATE JobHeader SET FabLine = 2, MenLine = 2, MenNipple = 2");
    c->execute("UPDATE JobHeader SET MenLine = 1, MenNipple = 1 WHERE ID = ?", {partB});
    TfrmMultiple &d = open();
    for (const char *men : {"3", "4", "5"}) {
        SCOPED_TRACE(men);
        focus(partA, "colMenLine");
        ASSERT_TRUE(d.tvJob->startEditing(men));
        QTest::keyClick(d.tvJob->activeEditor()->widget(), Qt::Key_Return);
        settle();
        EXPECT_EQ(intOf(partA, "MenLine"), QString::fromLatin1(men).toInt());
        EXPECT_EQ(intOf(partB, "MenLine"), 0);
        EXPECT_EQ(intOf(partB, "MenNipple"), 0);
    }
}

// Runs every MultipleDialogTest case once on SQLite and once on Postgres, with StoreName naming
// each run.
INSTANTIATE_TEST_SUITE_P(Stores, MultipleDialogTest, ::testing::Values(Store::Sqlite, Store::Postgres), StoreName);

} // namespace
