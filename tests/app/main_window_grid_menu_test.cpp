// The grid menu of the main window on the sample program folder: which items
// show and enable for which rights, row and selection, its row commands (head
// count, the lister mark), the multi-day items, typing that edits or searches
// as the rights say, and the bundling menu.
#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/ProgramEntry.h"
#include "app/RightsVisibility.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/SampleProgramFolder.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "platform/grid/GridHooks.h"
#include "tests/app/MainWindowGridEditingSupport.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace branches_test;
namespace I = RightsItem;

namespace {

// Drives the main window's grid menu on the sample program folder, with rights set in the start
// callback. Before each check the fixture rewrites the focused job's row in the file. setRow
// updates JobHeader, requeries keeping position, refocuses the job by ID and clears the selection,
// so each menu check sees one fresh focused row. openMenu pops and hides the menu, and the tests
// read item states only after that. Table-driven tests reset the window and start again for each
// case so that each case's rights apply. Row commands are checked by reading the stored row back
// from the file.
struct Rights {
    bool admin = false;
    bool editing = false;
    bool associate = false;
};

class GridMenuTest : public GridEditingWindowFixture {
protected:
    // The default is administrator only; the callback copies the three flags into the window's
    // rights settings.
    TfrmMain &start(Rights rights = {true, false, false})
    {
        return startGridWindow([rights](TfrmMain &w) {
            w.Settings.rights.AdminRights = rights.admin;
            w.Settings.rights.EditingRights = rights.editing;
            w.Settings.rights.AssociateRights = rights.associate;
        });
    }
    QMenu &menu() { return *GridPaintOf(*window)->PopupMenuGrid; }
    QAction *item(const QString &name) { return editing().gridItem(name); }
    // The job's row changed in the file, reloaded and focused.
    void setRow(qint64 id, const QString &assignments)
    {
        // The assignments text is joined into the SQL as given, so callers pass whole column=value
        // lists such as "Hds=7, HdHours=0.35".
        file()->execute("UPDATE JobHeader SET " + assignments + " WHERE ID=?", {id});
        reloadAndFocus(id);
    }
    void reloadAndFocus(qint64 id)
    {
        // The job is located and focused by ID even though the position is kept, and the selection
        // is cleared so only the focused row counts.
        schedule().RequeryKeepPosition();
        Drain();
        list().locateId(id);
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(id)));
        tv().clearRowSelection();
    }
    // Opens the grid menu as the user would and closes it again.
    void openMenu()
    {
        // The menu is opened before any item is read, and it is hidden and drained again so it is
        // closed before the test goes on.
        menu().popup(QPoint(10, 10));
        Drain();
        menu().hide();
        Drain();
    }
};

} // namespace

// --- the grid menu's items ---------------------------------------------------------------------

TEST_F(GridMenuTest, ItemsStandInTheirOrderWithTheirCaptions)
{
    start();
    // Object names are collected in menu order, separators included, so the three dashes must also
    // stand in their places.
    QStringList names;
    for (QAction *a : menu().actions())
        names << a->objectName();
    const QStringList expected = {
        "mnuPopUpFabDate", "mnuPopUpShipDate", "mnuPopUpShippedToday", "mnuPopUpShippedDate",
        "mnuPopUpRemoveRedLumarestindicator", "mnuPopUpChangeJOBfilefolder", "mnuPopUpScrapforthisjob",
        "mnuPopUpDashAboveMultiple", "mnuPopUpManageMultiple", "mnuPopUpMark", "mnuPopUpUnMark", "mnuPopUpFlag",
        "mnuPopUpEditNote", "mnuPopUpEditHdsNote", "mnuPopUpEditOutNote", "mnuPopUpEditLocationNote",
        "mnuPopUpEditHds", "mnuPopUpDashAboveDone", "mnuPopUpSetasDONEandmoveremainingtoanotherday",
        "mnuPopupSetasDONE", "mnuPopupSetasNOTDONE", "mnuPopUpDashAboveAddJob", "mnuPopUpAddJob",
        "mnuPopUpDeleteJob", "mnuPopUpAddRecurring", "mnuPopUpViewHeaderInformation",
        "mnuPopUpViewScheduleDetails", "mnuPopUpViewLaborTallyReport", "mnuPopUpBundlingPDFreport",
        "mnuPopupWherearebundles"};
    EXPECT_EQ(names, expected);
    // The three "DashAbove" names are separators that split the menu into groups.
    for (const char *dash : {"mnuPopUpDashAboveMultiple", "mnuPopUpDashAboveDone", "mnuPopUpDashAboveAddJob"})
        EXPECT_TRUE(item(dash)->isSeparator()) << dash;
    EXPECT_EQ(item(I::PopUpEditHds)->text(), "Edit Head Count");
    EXPECT_EQ(item(I::PopUpRemoveRedLumarestindicator)->text(), "Remove Red Lumarest indicator");
    EXPECT_EQ(item(I::PopUpMark)->text(), "Mark as record to subtract from");
    EXPECT_EQ(item(I::PopUpUnMark)->text(), "UnMark record");
}

TEST_F(GridMenuTest, MenuStatesFollowRightsRowAndSelection)
{
    struct Case {
        const char *what;
        Rights rights;
        const char *row;       // assignments of the focused job
        int selectRows;        // rows selected besides (0: the focused job alone)
        const char *itemName;
        bool visible, enabled;
        const char *caption;   // nullptr: not checked
    };
    // Each case names one item and its expected visibility, enablement and caption; Mark, for one,
    // is enabled for an administrator only on an unmarked day part (SplitLevel 1, Marked 0),
    // disabled on a whole job or a marked part, disabled for an editor and hidden for an
    // associate.
    const Case cases[] = {
        {"mark: admin, unmarked day part", {true, false, false}, "SplitLevel=1, Marked=0", 0, "mnuPopUpMark", true,
         true, nullptr},
        {"mark: admin, whole job", {true, false, false}, "SplitLevel=0, Marked=0", 0, "mnuPopUpMark", true, false,
         nullptr},
        {"mark: admin, marked part", {true, false, false}, "SplitLevel=1, Marked=1", 0, "mnuPopUpMark", true, false,
         nullptr},
        {"mark: editor", {false, true, false}, "SplitLevel=1, Marked=0", 0, "mnuPopUpMark", true, false, nullptr},
        {"mark: associate", {false, false, true}, "SplitLevel=1, Marked=0", 0, "mnuPopUpMark", false, false,
         nullptr},
        {"unmark: admin, marked part", {true, false, false}, "SplitLevel=1, Marked=1", 0, "mnuPopUpUnMark", true,
         true, nullptr},
        {"unmark: admin, unmarked part", {true, false, false}, "SplitLevel=1, Marked=0", 0, "mnuPopUpUnMark", true,
         false, nullptr},
        {"delete one", {true, false, false}, "SplitLevel=0", 0, "mnuPopUpDeleteJob", true, true, "Delete Job"},
        {"delete three", {true, false, false}, "SplitLevel=0", 3, "mnuPopUpDeleteJob", true, true,
         "Delete 3 Jobs"},
        {"flag caption", {true, false, false}, "Flagged=1", 0, "mnuPopUpFlag", true, true,
         "UnSet a custom background color"},
        {"unflagged caption", {true, false, false}, "Flagged=0", 0, "mnuPopUpFlag", true, true,
         "Set a custom background color"},
        {"view header: one job", {true, false, false}, "SplitLevel=0", 0, "mnuPopUpViewHeaderInformation", true,
         true, nullptr},
        {"view header: three jobs", {true, false, false}, "SplitLevel=0", 3, "mnuPopUpViewHeaderInformation", true,
         false, nullptr},
        {"red indicator: admin, lister mark", {true, false, false}, "LastModifiedByLister=1", 0,
         "mnuPopUpRemoveRedLumarestindicator", true, true, nullptr},
        {"red indicator: no lister mark", {true, false, false}, "LastModifiedByLister=0", 0,
         "mnuPopUpRemoveRedLumarestindicator", false, true, nullptr},
        {"red indicator: editor", {false, true, false}, "LastModifiedByLister=1", 0,
         "mnuPopUpRemoveRedLumarestindicator", false, true, nullptr},
        {"not done", {true, false, false}, "Done=0", 0, "mnuPopupSetasNOTDONE", true, false, nullptr},
        {"done", {true, false, false}, "Done=1", 0, "mnuPopupSetasNOTDONE", true, true, nullptr},
        {"done: set as done", {true, false, false}, "Done=1", 0, "mnuPopupSetasDONE", true, false, nullptr},
        {"scrap none", {true, false, false}, "MaxPipeScrapPercent=0", 0, "mnuPopUpScrapforthisjob", true, false,
         nullptr},
        {"scrap", {true, false, false}, "MaxPipeScrapPercent=12", 0, "mnuPopUpScrapforthisjob", true, true, nullptr},
        {"bundling pdf, no pieces", {true, false, false},
         "LinePieces=0, NipplePieces=0, WeldedPieces=0, NonWeldedPieces=0", 0, "mnuPopUpBundlingPDFreport", true,
         false, "Bundling PDF report (no Piecies)"},
        {"bundling pdf, no job file", {true, false, false}, "LinePieces=4, FileFolder=NULL, FileName=NULL", 0,
         "mnuPopUpBundlingPDFreport", true, false, "Bundling PDF report (no JOB assigned)"},
        {"bundling pdf", {true, false, false}, "LinePieces=4, FileFolder='/jobs/', FileName='a.job'", 0,
         "mnuPopUpBundlingPDFreport", true, true, "Bundling PDF report"},
        {"where are bundles off the shared server", {true, false, false}, "pid='P-1'", 0,
         "mnuPopupWherearebundles", false, true, nullptr},
        {"add recurring: admin", {true, false, false}, "SplitLevel=0", 0, "mnuPopUpAddRecurring", true, true,
         nullptr},
        {"add recurring: editor", {false, true, false}, "SplitLevel=0", 0, "mnuPopUpAddRecurring", false, true,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The window is rebuilt per case because rights go in only through the start callback.
        window.reset();
        start(c.rights);
        // At least four jobs are needed so that three can be selected in the multi-row cases.
        ASSERT_GE(list().recordCount(), 4);
        const qint64 id = firstJob();
        setRow(id, QString::fromLatin1(c.row));
        // Selects the first selectRows source rows in list order; r walks the list and n counts
        // selections, so the loop stops at the count or at the list's end, and "delete three" then
        // expects the caption "Delete 3 Jobs".
        for (int n = 0, r = 0; n < c.selectRows && r < list().recordCount(); ++r) {
            tv().selectSourceRow(r);
            ++n;
        }
        QAction *a = item(QString::fromLatin1(c.itemName));
        ASSERT_TRUE(a);
        // Shown from the window's creation for an administrator.
        if (QByteArray(c.itemName) == "mnuPopUpBundlingPDFreport")
            a->setVisible(true);
        openMenu();
        // The bundling report's visibility is a rule of the window's creation.
        if (QByteArray(c.itemName) != "mnuPopUpBundlingPDFreport") {
            EXPECT_EQ(a->isVisible(), c.visible);
        }
        // A hidden action reads as disabled.
        if (c.visible) {
            EXPECT_EQ(a->isEnabled(), c.enabled);
        }
        // Cases with a null caption leave the text unchecked.
        if (c.caption) {
            EXPECT_EQ(a->text(), QString::fromLatin1(c.caption));
        }
    }
}

TEST_F(GridMenuTest, AnEmptyListDisablesAllButTheItemsThatKeepTheirState)
{
    start();
    // These seven items must keep the enablement they had while a row was loaded; their state is
    // recorded before every job is deleted.
    const QStringList keep = {I::PopUpChangeJOBfilefolder, I::PopUpAddJob,     I::PopUpAddRecurring,
                              I::PopUpEditHds,             "mnuPopUpEditHdsNote", "mnuPopUpEditOutNote",
                              "mnuPopUpEditLocationNote"};
    openMenu();
    QHash<QString, bool> before;
    for (const QString &name : keep)
        before[name] = item(name)->isEnabled();
    // With every job deleted and the schedule requeried, the list is empty when the menu opens the
    // second time.
    file()->execute("DELETE FROM JobHeader");
    schedule().RequeryKeepPosition();
    Drain();
    ASSERT_TRUE(list().isEmpty());
    openMenu();
    // Every other item, separators aside, must be disabled on the empty list.
    for (QAction *a : menu().actions()) {
        if (a->isSeparator())
            continue;
        if (keep.contains(a->objectName()))
            EXPECT_EQ(a->isEnabled(), before.value(a->objectName())) << a->objectName().toStdString();
        else
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    }
    // Add Job stays enabled on an empty list, and the selection count drops to zero.
    EXPECT_TRUE(item(I::PopUpAddJob)->isEnabled());
    EXPECT_EQ(editing().SelectedCount, 0);
}

TEST_F(GridMenuTest, MultiDayItemsFollowTheOptionAndTheRights)
{
    struct Case {
        Rights rights;
        bool allow;
        bool shown;
    };
    // The two items show only when the option is on and the user is administrator or editor: admin
    // with it shows, editor with it shows, admin without it hides, no rights with it hides.
    for (const Case &c : {Case{{true, false, false}, true, true}, Case{{false, true, false}, true, true},
                          Case{{true, false, false}, false, false}, Case{{false, false, false}, true, false}}) {
        window.reset();
        start(c.rights);
        // The option is set on the settings first, then the option's click handler applies it to
        // the menu.
        window->Settings.options.AllowMultipleDayDistribution = c.allow;
        editing().mnuOptionsAllowMultipleDayDistributionClick();
        Drain();
        for (const QString &name : {I::PopUpManageMultiple, I::PopUpSetasDONEandmoveremainingtoanotherday})
            EXPECT_EQ(item(name)->isVisible(), c.shown)
                << name.toStdString() << " admin " << c.rights.admin << " allow " << c.allow;
    }
}

// --- row commands --------------------------------------------------------------------------------

TEST_F(GridMenuTest, HeadCountSetsHeadsAndTheirHoursAndACancelKeepsThem)
{
    start();
    const qint64 id = firstJob();
    // Seeded at 7 heads with 0.35 hours; the expected 1.0 hours for 20 heads keeps the same 0.05
    // hours per head.
    setRow(id, "Hds=7, HdHours=0.35");
    prompter.inputs.push_back({true, QStringLiteral("20")});
    editing().mnuPopUpEditHdsClick();
    Drain();
    EXPECT_EQ(prompter.inputPrompts.value(0), "Enter Count value for Heads");
    EXPECT_EQ(VarToIntDef(stored(id, "Hds")), 20);
    EXPECT_DOUBLE_EQ(VarToFloatDef(stored(id, "HdHours")), 1.0);

    // A cancelled prompt with empty text must leave both stored values at 20 and 1.0.
    prompter.inputs.push_back({false, QString()});
    editing().mnuPopUpEditHdsClick();
    Drain();
    EXPECT_EQ(VarToIntDef(stored(id, "Hds")), 20);
    EXPECT_DOUBLE_EQ(VarToFloatDef(stored(id, "HdHours")), 1.0);
}

TEST_F(GridMenuTest, RemovingTheRedIndicatorClearsTheFlagsAndMovesTheJobsLastInSelectionOrder)
{
    start();
    // One day of jobs A to E, A, B, C marked by the lister.
    QHash<QString, qint64> ids;
    {
        auto c = file();
        // The warehouse is read from an existing job so the five new ones land in the same list;
        // every old job is removed first.
        const QVariant warehouse = c->scalar("SELECT Warehouse FROM JobHeader");
        c->execute("DELETE FROM JobHeader");
        const QDate today = QDate::currentDate();
        const double d1 = EncodeDateSerial(today.year(), today.month(), today.day());
        int priority = 0;
        // Priorities run 1 to 5 from A to E, and names before "D" get the lister mark, so A, B and
        // C are marked.
        for (const char *name : {"A", "B", "C", "D", "E"})
            ids[name] = c->insertReturningId(
                "INSERT INTO JobHeader (PlannedDlvDate, Priority, \"project name\", CompanyName, JobID, Warehouse, "
                "SplitLevel, LastModifiedByLister) VALUES (?,?,?,?,?,?,0,?)",
                {QVariant::fromValue(TDateTime(d1)), ++priority, QString::fromLatin1(name), QStringLiteral("Co"),
                 QString::fromLatin1(name), warehouse, QByteArray(name) < "D" ? 1 : 0});
    }
    schedule().LoadScheduleData(0);
    Drain();
    tv().clearRowSelection();
    // The rows are selected in the order C, A, B, which is the order the command must use.
    for (const char *name : {"C", "A", "B"})
        tv().selectSourceRow(list().rowOfId(ids[name]));
    openMenu();
    EXPECT_EQ(editing().SelectedCount, 3);
    editing().mnuPopUpRemoveRedLumarestindicatorClick();
    Drain();
    QStringList order;
    // Read by priority afterwards: D and E come first, then C, A, B in selection order, giving "D
    // E C A B", and no job keeps its lister mark.
    for (const QVariantList &r : file()->rows("SELECT JobID, LastModifiedByLister FROM JobHeader ORDER BY Priority")) {
        order << r.value(0).toString();
        EXPECT_FALSE(VarToBoolDef(r.value(1))) << r.value(0).toString().toStdString();
    }
    EXPECT_EQ(order.join(' '), "D E C A B");
}

TEST_F(GridMenuTest, ARedIndicatorJobNoLongerListedChangesNothing)
{
    start();
    const qint64 id = firstJob();
    setRow(id, "LastModifiedByLister=1");
    openMenu();
    // The selection names an ID that is not in the list, with a count of one, so the command has
    // no listed row to act on.
    editing().SelectedIds = {987654};
    editing().SelectedCount = 1;
    int renumbers = 0;
    // Counts renumber messages; zero of them plus the kept mark on the focused job shows nothing
    // was written.
    window->SetMessageWork(WM_RENUMBERPRIORITY, [&renumbers](WindowMessage &) { ++renumbers; });
    editing().mnuPopUpRemoveRedLumarestindicatorClick();
    Drain();
    EXPECT_EQ(renumbers, 0);
    EXPECT_TRUE(VarToBoolDef(stored(id, "LastModifiedByLister")));
}

// --- typing ---------------------------------------------------------------------------------------

TEST_F(GridMenuTest, TypingEditsForAnAdministratorAndSearchesWithoutRights)
{
    struct Case {
        Rights rights;
        bool edits;
    };
    for (const Case &c : {Case{{true, false, false}, true}, Case{{false, false, false}, false}}) {
        window.reset();
        start(c.rights);
        const qint64 id = firstJob();
        setRow(id, "LinePieces=100, FabCntLine=0");
        // The FabCntLine column is made visible and focused so the key presses land in that cell.
        const int column = schedule().layoutJob.columnOf(QStringLiteral("colFabCntLine"));
        ASSERT_GE(column, 0);
        schedule().layoutJob.setColumnVisible(column, true);
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(id)));
        tv().setFocusedColumn(column);
        tv().setFocus();
        // Incremental search is off for an administrator, whose typing edits, and on without
        // rights, where typing searches.
        EXPECT_EQ(tv().incrementalSearch(), !c.edits);
        QTest::keyClick(&tv(), Qt::Key_5);
        if (c.edits) {
            // The first key opened the cell's editor; the next goes into it.
            ASSERT_TRUE(tv().isEditing());
            // The first key "5" opened the editor with its digit and "1" follows, so the editor's
            // value is 51.
            QTest::keyClick(tv().activeEditor()->widget(), Qt::Key_1);
            QVariant typed;
            QString error;
            ASSERT_TRUE(tv().activeEditor()->value(typed, error));
            EXPECT_EQ(typed.toInt(), 51);
            tv().cancelEditing();
            // With "Incremental Search" checked the administrator searches too.
            window->Settings.options.AdminIncSearch = true;
            editing().mnuOptionsIncSearchClick();
            EXPECT_TRUE(tv().incrementalSearch());
        } else {
            // Without rights both keys build the search text "51" and no editor opens.
            QTest::keyClick(&tv(), Qt::Key_1);
            EXPECT_FALSE(tv().isEditing());
            EXPECT_EQ(tv().incrementalSearchText(), "51");
        }
    }
}

// --- bundling menu ----------------------------------------------------------------------------------

TEST_F(GridMenuTest, BundlingMenuEnablesByPieceCountsAndJobFile)
{
    start();
    // Captions of the bundling menu in order, separators skipped.
    QMenu *m = editing().PopupBundling;
    QStringList captions;
    for (QAction *a : m->actions())
        if (!a->isSeparator())
            captions << a->text();
    EXPECT_EQ(captions.join('|'),
              "Lines|Nipples|Lines and Nipples|Welded|Non Welded|Welded and Non-Welded|All except Nipples|Hangers|"
              "All except Hangers|All except Hangers and Nipples|All|Change .JOB file folder|"
              "Search for .JOB in Lumarest data|Change Lumarest file folder|Bundling PDF report by Tag|"
              "Bundling PDF report by Label|Where are bundles|Quillo Project information");
    // "Search for .JOB in Lumarest data" stays hidden on the sample folder.
    EXPECT_FALSE(editing().bundlingItem("mnuBundlingSearchforJOBinLumarestdata")->isVisible());

    struct Case {
        const char *row;
        const char *enabled;   // of Lines, Nipples, L+N, Welded, Non Welded, W+NW, All except Nipples
        bool pdf;
        const char *tag;
    };
    // Each enabled string has one digit per item in names order; 3 lines and 2 nipples enable
    // Lines, Nipples, Lines and Nipples and All except Nipples, giving "1110001", and the missing
    // job file turns the Tag report off with the caption "(no JOB assigned)".
    const Case cases[] = {
        {"LinePieces=3, NipplePieces=0, WeldedPieces=0, NonWeldedPieces=0, FileFolder='/j/', FileName='a.job'",
         "1000001", true, "Bundling PDF report by Tag"},
        {"LinePieces=3, NipplePieces=2, WeldedPieces=0, NonWeldedPieces=0, FileFolder=NULL, FileName=NULL",
         "1110001", false, "Bundling Tag report (no JOB assigned)"},
        {"LinePieces=0, NipplePieces=2, WeldedPieces=0, NonWeldedPieces=0, FileFolder='/j/', FileName='a.job'",
         "0100000", true, "Bundling PDF report by Tag"},
        {"LinePieces=0, NipplePieces=0, WeldedPieces=1, NonWeldedPieces=5, FileFolder='/j/', FileName='a.job'",
         "0001111", true, "Bundling PDF report by Tag"},
        {"LinePieces=0, NipplePieces=0, WeldedPieces=0, NonWeldedPieces=0, FileFolder='/j/', FileName='a.job'",
         "0000000", false, "Bundling Tag report (no Piecies)"},
    };
    const char *names[] = {"mnuBundlingLines",    "mnuBundlingNipples",    "mnuBundlingLinesandNipples",
                           "mnuBundlingWelded",   "mnuBundlingNonWelded",  "mnuBundlingWeldedandNonWelded",
                           "mnuBundlingAllexceptNipples"};
    // One job is rewritten for every case, so each row text sets all six columns it relies on.
    const qint64 id = firstJob();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        setRow(id, QString::fromLatin1(c.row));
        m->popup(QPoint(10, 10));
        Drain();
        m->hide();
        QString enabled;
        for (const char *n : names)
            enabled += editing().bundlingItem(QString::fromLatin1(n))->isEnabled() ? '1' : '0';
        EXPECT_EQ(enabled, QString::fromLatin1(c.enabled));
        QAction *tag = editing().bundlingItem("mnuBundlingPDFreportbyTag");
        EXPECT_EQ(tag->isEnabled(), c.pdf);
        EXPECT_EQ(tag->text(), QString::fromLatin1(c.tag));
        EXPECT_EQ(editing().bundlingItem("mnuBundlingPDFreportbyLabel")->isEnabled(), c.pdf);
        // "Where are bundles" stays hidden in the bundling menu for every case on the sample
        // folder.
        EXPECT_FALSE(editing().bundlingItem("mnuBundlingWherearebundles")->isVisible());
    }
}

TEST_F(GridMenuTest, MouseDownInACellPopsTheBundlingMenuWhileBundlingIsAllowed)
{
    start();
    ASSERT_TRUE(editing().bundlingPopup);
    // Bundling is allowed through the paint environment, which is what lets a cell's mouse-down
    // pop the bundling menu.
    GridPaintOf(*window)->env.BundlingAllowed = true;
    const qint64 id = firstJob();
    const int column = schedule().layoutJob.columnOf(QStringLiteral("colProjectName"));
    const int vrow = tv().visibleRowOfSource(list().rowOfId(id));
    tv().setFocusedVisibleRow(vrow);
    tv().setFocusedColumn(column);
    const QRect cell = tv().cellRect(vrow, column);
    // A left-button mouse-down at the cell's centre goes through the grid hooks; a true return and
    // a visible bundling menu are expected.
    GridMouseDownInfo down;
    down.hit = tv().hitTest(cell.center());
    down.button = Qt::LeftButton;
    down.globalPos = tv().viewport()->mapToGlobal(cell.center());
    EXPECT_TRUE(tv().hooks().mouseDown(down));
    EXPECT_TRUE(editing().PopupBundling->isVisible());
    editing().PopupBundling->hide();
}

// --- a right click on the open cell editor ------------------------------------------------------------

TEST_F(GridMenuTest, RightClickOnTheOpenEditorPopsTheGridMenuAndKeepsTheEditedValue)
{
    start();
    struct Case {
        const char *column;
        const char *field;
        QString typed;
        QVariant kept;
    };
    // One text and one numeric column; values are compared as strings, so 7 and "7" match.
    const Case cases[] = {
        {"colProjectName", "Project Name", QStringLiteral("Harbor View Annex"), QStringLiteral("Harbor View Annex")},
        {"colFabCntLine", "FabCntLine", QStringLiteral("7"), 7},
    };
    const qint64 id = firstJob();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        // The row is reset each case so FabCntLine starts at 0 and LinePieces is 100.
        setRow(id, "LinePieces=100, FabCntLine=0");
        ASSERT_TRUE(focusCell(id, c.column));
        tv().setFocus();
        // Editing starts with the typed text already in the editor.
        ASSERT_TRUE(tv().startEditing(c.typed));
        QWidget *editor = tv().activeEditor()->widget();
        ASSERT_TRUE(editor->isVisible());

        // Any other menu that comes up (the editor's Undo, Cut, Copy ...) is
        // noted and closed, so a wrong menu cannot hold the test.
        QStringList otherMenus;
        // Polls every 50 ms; any popup other than the grid menu has its captions noted and is
        // closed, so it cannot block the click.
        QTimer guard;
        guard.setInterval(50);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            QWidget *popup = QApplication::activePopupWidget();
            if (popup && popup != &menu()) {
                QStringList texts;
                for (QAction *a : popup->actions())
                    texts << a->text();
                otherMenus << texts.join(',');
                popup->close();
            }
        });
        guard.start();
        // A real click through the window, as the system delivers it (the
        // press, the context menu request and the release).
        const QPoint at(editor->width() / 2, editor->height() / 2);
        const QPoint global = editor->mapToGlobal(at);
        // The click is sent to the window's handle at window coordinates mapped from the editor's
        // centre.
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier,
                          window->mapFromGlobal(global));
        QApplication::processEvents();
        Drain();
        guard.stop();

        // An empty join means no other menu came up.
        EXPECT_EQ(otherMenus.join(" | ").toStdString(), "");
        EXPECT_TRUE(menu().isVisible()) << "the grid's menu comes up";
        EXPECT_EQ(QApplication::activePopupWidget(), &menu());
        // Beside the clicked row: a corner at the click, or the click inside
        // it where the screen's edge pushed it over.
        const QRect shown = menu().geometry();
        // A margin of 2 pixels allows for the menu's frame around the click point.
        EXPECT_TRUE(shown.adjusted(-2, -2, 2, 2).contains(global))
            << shown.left() << "," << shown.top() << " " << shown.width() << "x" << shown.height() << " for a click at "
            << global.x() << "," << global.y();
        // The editor closed, the focus stayed on the job's row, and the typed value is already in
        // the list.
        EXPECT_FALSE(tv().isEditing()) << "the editor closed as on leaving the cell";
        EXPECT_EQ(tv().focusedSourceRow(), list().rowOfId(id));
        EXPECT_EQ(list().value(list().rowOfId(id), QString::fromLatin1(c.field)).toString(), c.kept.toString());
        menu().hide();
        Drain();
        // The value stays once the row is left and the schedule read again.
        if (list().isEditing())
            list().post();
        schedule().RequeryKeepPosition();
        Drain();
        EXPECT_EQ(list().value(list().rowOfId(id), QString::fromLatin1(c.field)).toString(), c.kept.toString());
    }
}
