#pragma once
// A schedule of two day groups with unsplit jobs and two split families, and
// the roads a user leaves an edited cell by, driven with real key and mouse
// events on the grid: the common ground of the tests that an edit lands on
// the job that was edited, on the file store and on the server.
#include "app/MainFrm.h"
#include "app/MainFrmCrew.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmQuantities.h"
#include "app/MainFrmSchedule.h"
#include "common/ScheduleHelpers.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridEditors.h"
#include "tests/app/MainWindowBranchesSupport.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace edit_roads {

using branches_test::Drain;

// The parts of the main window an edit's follow-up goes through, after the
// schedule, grid look and grid editing; branchlines and nipples apart.
inline void InstallEditFollowUpWiring()
{
    InstallMenusWiring(DefaultMainWindowHooks());
    InstallDatesWiring(DefaultMainWindowHooks());
    InstallQuantitiesWiring(DefaultMainWindowHooks());
    InstallCrewWiring(DefaultMainWindowHooks());
    LinesNipplesCombined = false;
}

// The rows, by name. Day 1: P, E, T1, S1, T2 in priority order; day 2: C, S2.
// J-S (S1, S2 Marked) and J-T (T1, T2) are split, each with its whole-job record.
struct RoadJobs {
    qint64 P = 0, E = 0, T1 = 0, S1 = 0, T2 = 0, C = 0, S2 = 0, wholeS = 0, wholeT = 0;
};

// Writes the schedule afresh (same IDs every time).
inline RoadJobs WriteRoadJobs(Connection &c, const QString &warehouse, double day1)
{
    c.execute("DELETE FROM JobHeader");
    const QString sql = "INSERT INTO JobHeader (ID, PlannedDlvDate, Priority, \"project name\", CompanyName, JobID, "
                        "Warehouse, SplitLevel, Marked, LinePieces, LineDone, LineToDo, FabLine, FabCntLine, MenLine, "
                        "NipplePieces, NippleToDo, FabNipple, FabCntNipple, MenNipple, PostedInTarnwick, "
                        "LastModifiedByLister) VALUES (?,?,?,?,'Co',?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,0)";
    auto row = [&](qint64 id, double day, int priority, const char *job, int level, bool marked, int pieces, int done,
                   double hours, int oper, int men, int nipples, double nippleHours, int nippleOper) {
        c.execute(sql, {id, QVariant::fromValue(TDateTime(day)), priority, QStringLiteral("Job %1").arg(id),
                        QString::fromLatin1(job), warehouse, level, marked ? 1 : 0, pieces, done, pieces - done, hours,
                        oper, men, nipples, nipples, nippleHours, nippleOper, 1});
        return id;
    };
    RoadJobs j;
    const double day2 = day1 + 1;
    j.P = row(101, day1, 1, "J-P", 0, false, 40, 4, 8.0, 16, 1, 6, 3.0, 6);
    j.E = row(102, day1, 2, "J-E", 0, false, 20, 2, 5.0, 10, 1, 8, 4.0, 8);
    j.T1 = row(103, day1, 3, "J-T", 1, false, 60, 7, 9.0, 30, 1, 10, 5.0, 10);
    j.S1 = row(104, day1, 4, "J-S", 1, false, 10, 0, 2.0, 4, 1, 4, 2.0, 4);
    j.T2 = row(105, day1, 5, "J-T", 2, false, 30, 3, 6.0, 12, 1, 2, 1.0, 2);
    j.C = row(106, day2, 1, "J-C", 0, false, 50, 5, 7.0, 14, 1, 12, 6.0, 12);
    j.S2 = row(107, day2, 2, "J-S", 2, true, 30, 0, 6.0, 12, 1, 8, 4.0, 8);
    j.wholeS = row(108, day1, 0, "J-S", -1, false, 40, 0, 8.0, 16, 1, 12, 6.0, 12);
    j.wholeT = row(109, day1, 0, "J-T", -1, false, 90, 10, 15.0, 42, 1, 12, 6.0, 12);
    return j;
}

// Every stored row, all columns but the time of the save.
inline QStringList WholeRows(Connection &c)
{
    QStringList out;
    Dataset ds;
    ds.setConnection(&c);
    ds.setSql("SELECT * FROM JobHeader ORDER BY ID");
    ds.open();
    for (int r = 0; r < ds.recordCount(); ++r) {
        QStringList cells;
        for (int f = 0; f < ds.fieldCount(); ++f) {
            const QString name = ds.fieldName(f);
            if (name.compare("LastUpdated", Qt::CaseInsensitive) == 0)
                continue;
            cells << name + "=" + ds.value(r, f).toString();
        }
        out << cells.join(' ');
    }
    return out;
}

// One job's row among them.
inline QString RowOf(const QStringList &rows, qint64 id)
{
    for (const QString &row : rows)
        if (row.startsWith(QStringLiteral("ID=%1 ").arg(id), Qt::CaseInsensitive))
            return row;
    return {};
}
inline QString WholeRow(Connection &c, qint64 id)
{
    return RowOf(WholeRows(c), id);
}

enum class Road { ReturnInside, TabInside, ReturnOnLast, ShiftTabOnFirst, ClickSameGroup, ClickOtherGroup,
                  RightClick, Down, Up };

inline const char *RoadName(Road r)
{
    switch (r) {
    case Road::ReturnInside: return "Return inside the row";
    case Road::TabInside: return "Tab inside the row";
    case Road::ReturnOnLast: return "Return on the last column";
    case Road::ShiftTabOnFirst: return "Shift+Tab on the first column";
    case Road::ClickSameGroup: return "click on a row of the same group";
    case Road::ClickOtherGroup: return "click on a row of the other group";
    case Road::RightClick: return "right click on another row";
    case Road::Down: return "Down";
    case Road::Up: return "Up";
    }
    return "?";
}

inline bool LeavesTheRow(Road r)
{
    return r != Road::ReturnInside && r != Road::TabInside;
}

// Drives the job grid of a main window.
class GridDriver {
public:
    GridDriver(TMainSchedule &schedule) : s(schedule) {}

    BandedGridView &tv() { return *s.tvJob; }
    Dataset &list() { return *s.session.adsSchedHeader; }
    int column(const char *name) { return s.layoutJob.columnOf(QString::fromLatin1(name)); }
    int vrowOf(qint64 id) { return tv().visibleRowOfSource(list().rowOfId(id)); }
    qint64 focusedId()
    {
        const int src = tv().focusedSourceRow();
        return src < 0 ? 0 : list().value(src, "ID").toLongLong();
    }

    // Every column of the layout shown, then those the road needs hidden:
    // the edited column last for Return, first for Shift+Tab.
    void prepareColumns(int edited, Road road)
    {
        GridBandLayout &l = s.layoutJob;
        QVector<int> visible = l.visibleColumns();
        const int at = int(visible.indexOf(edited));
        if (at < 0) {
            l.setColumnVisible(edited, true);
            visible = l.visibleColumns();
        }
        const int pos = int(visible.indexOf(edited));
        for (int i = 0; i < visible.size(); ++i) {
            if ((road == Road::ReturnOnLast && i > pos) || (road == Road::ShiftTabOnFirst && i < pos))
                l.setColumnVisible(visible[i], false);
        }
        // A column to go on to inside the row.
        if ((road == Road::ReturnInside || road == Road::TabInside) && pos + 1 >= visible.size())
            l.setColumnVisible(visible[pos - 1], true);
    }

    // Focuses the cell and types the text into its editor; false when it did not open.
    bool type(qint64 id, int col, const QString &text)
    {
        tv().setFocus();
        if (!tv().setFocusedVisibleRow(vrowOf(id)))
            return false;
        tv().setFocusedColumn(col);
        if (focusedId() != id || tv().focusedColumn() != col)
            return false;
        // As typed over the cell: the editor opens with the first character.
        if (!tv().startEditing(text.left(1)) || !tv().activeEditor())
            return false;
        QTest::keyClicks(tv().activeEditor()->widget(), text.mid(1));
        return true;
    }

    void clickCell(qint64 id, int col, Qt::MouseButton button)
    {
        const QRect r = tv().cellRect(vrowOf(id), col);
        QTest::mouseClick(tv().viewport(), button, {}, r.center());
    }

    // Leaves the edited cell by the road; target is the row a click goes to.
    void leave(Road road, qint64 target, int col)
    {
        QWidget *ed = tv().activeEditor() ? tv().activeEditor()->widget() : nullptr;
        switch (road) {
        case Road::ReturnInside:
        case Road::ReturnOnLast: QTest::keyClick(ed, Qt::Key_Return); break;
        case Road::TabInside: QTest::keyClick(ed, Qt::Key_Tab); break;
        case Road::ShiftTabOnFirst: QTest::keyClick(ed, Qt::Key_Backtab, Qt::ShiftModifier); break;
        case Road::ClickSameGroup:
        case Road::ClickOtherGroup: clickCell(target, col, Qt::LeftButton); break;
        case Road::RightClick: clickCell(target, col, Qt::RightButton); break;
        case Road::Down: QTest::keyClick(ed, Qt::Key_Down); break;
        case Road::Up: QTest::keyClick(ed, Qt::Key_Up); break;
        }
        Drain();
        // The grid's menu a right click opened.
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        Drain();
    }

    TMainSchedule &s;
};

struct EditCase {
    const char *name;
    const char *column;
    const char *typed;
    bool split;        // edits S1 (family J-S with a Marked part) instead of E
    bool combined;     // branchlines and nipples combined
};

inline const EditCase kEdits[] = {
    {"operations with Keep ratio", "colFabCntLine", "20", false, false},
    {"pieces", "colLinePieces", "30", false, false},
    {"a done count", "colLineDone", "5", false, false},
    {"a to-do count", "colLineToDo", "10", false, false},
    {"a Line crew", "colMenLine", "2", false, false},
    {"a Line crew, branchlines and nipples combined", "colMenLine", "2", false, true},
    {"operations of a split part with a Marked part", "colFabCntLine", "8", true, false},
};

inline const Road kRoads[] = {Road::ReturnInside,   Road::TabInside,       Road::ReturnOnLast,
                              Road::ShiftTabOnFirst, Road::ClickSameGroup, Road::ClickOtherGroup,
                              Road::RightClick,      Road::Down,           Road::Up};

// What the road table needs of the window and its store.
struct RoadTable {
    GridDriver &g;
    std::function<RoadJobs()> load;          // the schedule written afresh and loaded on E
    std::function<QStringList()> rows;       // WholeRows of the store
    std::function<void()> postPending;       // the window's pending edit saved
};

// Every edit left by every road: the rows end as with Return inside the row,
// the row gone to is as it was, and the focus is where the road put it.
inline void RunRoadTable(RoadTable &t)
{
    GridDriver &g = t.g;
    for (const EditCase &e : kEdits) {
        LinesNipplesCombined = e.combined;
        QStringList reference;
        for (const Road road : kRoads) {
            const std::string what = std::string(e.name) + ", left by " + RoadName(road);
            const RoadJobs j = t.load();
            const qint64 edited = e.split ? j.S1 : j.E;
            // Where each road goes from the edited row.
            const qint64 below = e.split ? j.T2 : j.T1;
            const qint64 above = e.split ? j.T1 : j.P;
            qint64 target = edited;
            switch (road) {
            case Road::ClickSameGroup:
            case Road::ReturnOnLast:
            case Road::Down: target = below; break;
            case Road::ClickOtherGroup: target = j.C; break;
            case Road::RightClick:
            case Road::ShiftTabOnFirst:
            case Road::Up: target = above; break;
            default: break;
            }
            const int col = g.column(e.column);
            ASSERT_GE(col, 0) << e.column;
            g.prepareColumns(col, road);
            Drain();
            const QStringList before = t.rows();
            ASSERT_TRUE(g.type(edited, col, QString::fromLatin1(e.typed))) << what;
            g.leave(road, target, col);
            EXPECT_FALSE(g.tv().isEditing()) << what;
            // Saved whatever comes next.
            t.postPending();
            Drain();
            EXPECT_TRUE(g.s.EditState.Pending.isEmpty()) << what;
            const QStringList after = t.rows();
            EXPECT_NE(RowOf(after, edited), RowOf(before, edited)) << what << ": the edit was not saved";
            if (road == Road::ReturnInside) {
                reference = after;
            } else {
                EXPECT_EQ(after, reference) << what;
                if (LeavesTheRow(road)) {
                    EXPECT_EQ(RowOf(after, target), RowOf(before, target)) << what;
                }
            }
            // The focus went where the road put it.
            EXPECT_EQ(g.focusedId(), target) << what;
            const QVector<int> visible = g.s.layoutJob.visibleColumns();
            if (road == Road::ReturnOnLast)
                EXPECT_EQ(g.tv().focusedColumn(), visible.first()) << what;
            else if (road == Road::ShiftTabOnFirst)
                EXPECT_EQ(g.tv().focusedColumn(), visible.last()) << what;
            else if (road == Road::ReturnInside || road == Road::TabInside)
                EXPECT_EQ(g.tv().focusedColumn(), visible[visible.indexOf(col) + 1]) << what;
            else
                EXPECT_EQ(g.tv().focusedColumn(), col) << what;
            for (int i = 0; i < g.s.layoutJob.columnCount(); ++i)
                g.s.layoutJob.setColumnVisible(i, true);
        }
    }
    LinesNipplesCombined = false;
}

} // namespace edit_roads
