// The main window's date commands on a server branch: the pop-up editor over
// selected jobs, Shipped Today, a drop onto another day, and the bulk
// shipped date that leaves the other warehouse of the database alone.
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "common/DateTexts.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "jobs/DateDialogs.h"
#include "platform/DateSerial.h"
#include "platform/grid/BandedGridView.h"
#include "tests/app/MainWindowBranchesSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QMenu>
#include <QTest>
#include <cmath>

using namespace branches_test;

namespace {

// Fixture for the date commands on a PostgreSQL branch: the schedule, grid-paint, grid-editing,
// menus and dates wiring are installed over the branches fixture, and jobs are remembered by name
// in ids.
class DatesServerTest : public MainWindowBranchesTest {
protected:
    void SetUp() override
    {
        MainWindowBranchesTest::SetUp();
        InstallScheduleWiring(DefaultMainWindowHooks());
        InstallGridPaintWiring(DefaultMainWindowHooks());
        InstallGridEditingWiring(DefaultMainWindowHooks());
        InstallMenusWiring(DefaultMainWindowHooks());
        InstallDatesWiring(DefaultMainWindowHooks());
    }
    void openServerBranch(PgTestDatabase &db, Connection &c)
    {
        // The server schedule is prepared before the 0500 branch is added and the window started.
        prepareServerSchedule(db, c);
        addServerBranch(db, "0500", "Server", 2);
        TfrmMain &w = start();
        // Rights are set on the running window rather than in stored settings.
        w.Settings.rights.AdminRights = true;
        // The reload message is wired straight to LoadScheduleData with the id in wParam, so a
        // reload focuses that job.
        w.SetMessageWork(WM_LOADSCHEDULE,
                         [&w](WindowMessage &m) { ScheduleOf(w)->LoadScheduleData(qint64(m.wParam)); });
        // base is two days after the first day the window shows, with the time part dropped.
        base = std::floor(w.DateFrom) + 2;
    }
    qint64 addJob(Connection &c, const QString &name, double day, int priority, const QString &warehouse = "0500")
    {
        // The id is stored under the job's name, and the job's name doubles as its JobID.
        // LinePieces is 5 for every job.
        return ids[name] = c.insertReturningId(
                   "INSERT INTO JobHeader (PlannedDlvDate, Priority, \"project name\", CompanyName, JobID, "
                   "SplitLevel, Warehouse, LinePieces) VALUES (?,?,?,?,?,0,?,5)",
                   {QVariant::fromValue(TDateTime(day)), priority, name, QStringLiteral("Co"), name, warehouse});
    }
    // Lists one day's jobs of warehouse 0500 as "JobID:Priority" in place order, for example "X:1
    // Y:2 C:3 A:4". An empty day gives "".
    QString group(Connection &c, double day)
    {
        QStringList out;
        // Both sides are cast to date, so the time part of PlannedDlvDate does not affect the
        // match.
        for (const QVariantList &r : c.rows("SELECT JobID, Priority FROM JobHeader WHERE Warehouse='0500' AND "
                                            "CAST(PlannedDlvDate AS date) = CAST(? AS date) ORDER BY Priority, ID",
                                            {DateSerialToStorageText(day)}))
            out << r.value(0).toString() + ":" + r.value(1).toString();
        return out.join(' ');
    }
    double dateOf(Connection &c, const QString &name, const QString &field)
    {
        Dataset ds;
        ds.setConnection(&c);
        ds.setSql("SELECT " + field + " FROM JobHeader WHERE ID=?", {ids.value(name)});
        ds.open();
        const QVariant v = ds.value(field);
        // A null field answers NoDate, so a missing date compares equal to NoDate.
        return v.isNull() ? NoDate : v.value<TDateTime>().value;
    }
    TMainSchedule &schedule() { return *ScheduleOf(*window); }
    TMainDates &dates() { return *DatesOf(*window); }
    BandedGridView &tv() { return *schedule().tvJob; }
    Dataset &list() { return *session().adsSchedHeader; }
    void select(std::initializer_list<const char *> names)
    {
        // The first name is focused, then the selection is rebuilt from every name in order.
        ASSERT_TRUE(list().locateId(ids.value(*names.begin())));
        tv().setFocusedVisibleRow(tv().visibleRowOfSource(list().rowOfId(ids.value(*names.begin()))));
        tv().clearRowSelection();
        for (const char *n : names)
            tv().selectSourceRow(list().rowOfId(ids.value(n)));
        // The grid menu is popped up and hidden, so the selection is gathered as the date commands
        // expect.
        QMenu *menu = GridPaintOf(*window)->PopupMenuGrid;
        menu->popup(QPoint(10, 10));
        Drain();
        menu->hide();
        Drain();
    }
    double base = 0;
    QHash<QString, qint64> ids;
};

} // namespace

TEST_F(DatesServerTest, DatesLandWithWeekKeysAndPlaces)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    openServerBranch(db, c);
    for (const char *n : {"A", "B", "C"})
        addJob(c, n, base, int(n[0] - 'A') + 1);
    addJob(c, "X", base + 2, 1);
    addJob(c, "Y", base + 2, 2);
    // Opening the 0500 branch loads its schedule.
    click("0500");
    Drain();

    // The pop-up editor: C then A to the other day, at its end in that order.
    select({"C", "A"});
    dates().mnuPopUpFabDateClick();
    dates().cboPopupShipDate->setText(ShortDateText(base + 2));
    QTest::keyClick(dates().cboPopupShipDate, Qt::Key_Return);
    Drain();
    // C and A follow X and Y on the new day in the order they were selected, taking places 3 and
    // 4.
    EXPECT_EQ(group(c, base + 2), "X:1 Y:2 C:3 A:4");
    // B keeps its 2 on the day it stays on.
    EXPECT_EQ(group(c, base), "B:2");
    EXPECT_EQ(dateOf(c, "A", "PlannedDlvWeek"), NextShipWeekdaySerial(base + 2));

    // A drop of B onto Y's place.
    dates().tvJobStartDrag(list().rowOfId(ids["B"]));
    dates().tvJobDragDrop(list().rowOfId(ids["Y"]));
    Drain();
    EXPECT_FALSE(schedule().DropInProgress);
    EXPECT_EQ(group(c, base + 2), "X:1 B:2 Y:3 C:4 A:5");
    EXPECT_EQ(group(c, base), "");

    // Shipped Today on X (no to-be-shipped date yet).
    select({"X"});
    dates().mnuPopUpShippedTodayClick();
    Drain();
    // X had no to-be-shipped date, so Shipped Today gives it today as both its shipped date and
    // its to-be-shipped date, with the matching week key.
    EXPECT_EQ(dateOf(c, "X", "ShippedDate"), std::floor(Today()));
    EXPECT_EQ(dateOf(c, "X", "ToBeShipped"), std::floor(Today()));
    EXPECT_EQ(dateOf(c, "X", "ToBeShippedWeek"), NextShipWeekdaySerial(std::floor(Today())));
}

TEST_F(DatesServerTest, TheBulkShippedDateLeavesTheOtherWarehouseAlone)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    openServerBranch(db, c);
    addJob(c, "Mine", base, 1);
    // Theirs belongs to warehouse 0600 but lies within the same dates.
    addJob(c, "Theirs", base, 1, "0600");
    for (const char *n : {"Mine", "Theirs"})
        c.execute("UPDATE JobHeader SET ToBeShipped=PlannedDlvDate WHERE ID=?", {ids[n]});
    click("0500");
    Drain();
    dates().showDialog = [&](QDialog &d) {
        auto &dialog = static_cast<TfrmShippedViaShip &>(d);
        // The range base - 1 to base + 1 includes both jobs' dates.
        dialog.SetRange(base - 1, base + 1);
        dialog.btnSetShippedDateClick();
        return dialog.modalResult();
    };
    dates().mnuFileAssignShippeddatefromShipdateClick();
    EXPECT_EQ(dateOf(c, "Mine", "ShippedDate"), base);
    // The 0600 job keeps no shipped date.
    EXPECT_EQ(dateOf(c, "Theirs", "ShippedDate"), NoDate);
    EXPECT_TRUE(list().isOpen());
    // The job list is open again afterwards, and record rules are no longer skipped.
    EXPECT_FALSE(schedule().SkipRecordRules);
}
