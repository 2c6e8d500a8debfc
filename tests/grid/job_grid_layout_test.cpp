// The schedule grid's design and the layout rules: which bands and columns
// show under the view switches, combine modes, the date basis and the board.

#include "grid/JobGrid.h"

#include "common/ProgramGlobals.h"
#include "datastore/WarehouseSession.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QFontMetrics>
#include <QHash>
#include <QObject>
#include <gtest/gtest.h>

namespace {

// Builds a TJobGrid over its own layout and over a table model that the group model reads through,
// with a view only when one is asked for.
struct Grid {
    GridBandLayout layout;
    GridTableModel table;
    GridGroupModel groups;
    // Owned by hand: created only when asked for and deleted in the destructor.
    BandedGridView *view = nullptr;
    std::unique_ptr<TJobGrid> grid;
    explicit Grid(bool withView = false)
    {
        groups.setSourceModel(&table);
        if (withView) {
            view = new BandedGridView;
            view->setModel(&groups);
        }
        // TJobGrid takes the layout, table and groups declared above, so they are built before it.
        grid = std::make_unique<TJobGrid>(layout, table, groups, view);
    }
    ~Grid()
    {
        // The grid goes first, so it is gone before the view it was given is deleted.
        grid.reset();
        delete view;
    }
    // An unknown name fails the test through EXPECT_GE and reads as not shown rather than indexing
    // with -1.
    bool shown(const char *name) const
    {
        const int id = grid->Column(QString::fromLatin1(name));
        EXPECT_GE(id, 0) << name;
        return id >= 0 && layout.isColumnShown(id);
    }
    QStringList visibleBands() const
    {
        QStringList out;
        for (int b : layout.displayBands(true))
            out << layout.band(b).caption;
        return out;
    }
    // Captions of the shown columns of a band row, left to right.
    QStringList rowCaptions(int band, int row) const
    {
        QStringList out;
        for (int id : layout.bandRowColumns(band, row, true))
            out << layout.column(id).caption;
        return out;
    }
};

// Sets every switch that ShowOptionBoxes lists through its pointer to member, as if each box were
// checked.
ViewSwitches EveryBox()
{
    ViewSwitches v;
    for (const ShowOptionBox &b : ShowOptionBoxes())
        v.*(b.member) = true;
    return v;
}

// Splits a comma list, drops empty items, trims, strips one surrounding pair of quotes and
// lowercases, so ` "JobNumber", Weight` gives "jobnumber" and "weight".
QStringList FieldsOfList(const QString &list)
{
    QStringList out;
    for (QString f : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        f = f.trimmed();
        if (f.startsWith(QLatin1Char('"')))
            f = f.mid(1, f.size() - 2);
        out << f.toLower();
    }
    return out;
}

} // namespace

TEST(JobGridDesign, BandsColumnsTagsAndFieldsOfTheJobQuery)
{
    Grid g;
    // Ten bands, each tagged with its own index; only the first, Project, is fixed to the left.
    ASSERT_EQ(g.layout.bandCount(), 10);
    const QStringList bands = {"Project",     "Branchline", "Nipple",  "Line Nipple Combined", "Welded Main",
                               "Non Welded",  "Weld NonWeld Combined", "Outlets", "Hanger", "Other"};
    for (int b = 0; b < 10; ++b) {
        EXPECT_EQ(g.layout.band(b).caption, bands[b]);
        EXPECT_EQ(g.layout.band(b).tag, b);
        EXPECT_EQ(g.layout.band(b).fixedLeft, b == 0);
    }
    // Every column of the design, shown or not, counts toward 130.
    EXPECT_EQ(g.layout.columnCount(), 130);

    // Tags: the band's number, 0 for Hours Left, the outlet sizes and three band-9 columns.
    const struct {
        const char *column;
        int tag;
    } tags[] = {{"colFabCntNipple", 2}, {"colFabLeftNipple", 0}, {"colMenWeldedCombined", 6},
                {"colOutletsPiecesM", 0}, {"colHangerPieces", 8}, {"colWeight", 9},
                {"colDriver", 0}, {"colListerName", 0}, {"colMaxPipeScrapPercent", 0},
                {"colBadFabHoursSum", 9}, {"colJobNumber", 0}, {"colFabEfficiency", 0}};
    for (const auto &t : tags)
        EXPECT_EQ(g.layout.column(g.grid->Column(t.column)).tag, t.tag) << t.column;

    // Combined bands show the crew of their first area.
    EXPECT_EQ(g.layout.column(g.grid->Column("colMenLineCombined")).field, "MenLine");
    EXPECT_EQ(g.layout.column(g.grid->Column("colMenWeldedCombined")).field, "MenWelded");
    // The field lookup ignores case: "linetodo" finds colLineToDo, and an unknown field gives -1.
    EXPECT_EQ(g.grid->ColumnOfField("linetodo"), g.grid->Column("colLineToDo"));
    EXPECT_EQ(g.grid->ColumnOfField("NoSuchField"), -1);
    EXPECT_EQ(g.grid->Validator(g.grid->Column("colNippleDone")), JobGridValidator::Done);
    EXPECT_EQ(g.grid->AreaOfColumn(g.grid->Column("colFabLeftWelded")), "Welded");

    // Every bound field is one the job query reads (normal or board list,
    // server extras), but for the posted hours the grid computes.
    QObject target;
    // The session is built with a QObject target, which it takes a pointer to.
    WarehouseSession s(&target);
    // NoneWarehouseMode is a global that BuildJobHeaderColumnLists reads, so it is saved here and
    // put back below for the tests that follow.
    const bool board = NoneWarehouseMode;
    NoneWarehouseMode = false;
    s.BuildJobHeaderColumnLists();
    // The normal list holds the base fields and the server extras; the board list adds its base
    // fields.
    QStringList fields = FieldsOfList(s.JobGridColumnsBase + s.JobGridColumnsSqlExtra);
    NoneWarehouseMode = true;
    s.BuildJobHeaderColumnLists();
    fields += FieldsOfList(s.JobGridColumnsBase);
    NoneWarehouseMode = board;
    for (int id = 0; id < g.layout.columnCount(); ++id) {
        const QString f = g.layout.column(id).field;
        if (!f.isEmpty() && f != QLatin1String("PostedHours")) {
            EXPECT_TRUE(fields.contains(f.toLower())) << qPrintable(g.layout.column(id).name) << " " << qPrintable(f);
        }
    }
}

TEST(JobGridDesign, SummariesOfTheFooterAndTheGroups)
{
    Grid g;
    const auto &footer = g.groups.footerSummaryItems();
    ASSERT_FALSE(footer.isEmpty());
    // The footer's first item writes its caption under the project name column rather than a
    // total.
    EXPECT_EQ(footer[0].column, g.grid->Column("colProjectName"));
    EXPECT_EQ(footer[0].format, "Displayed Totals");
    auto has = [&](const QVector<GridSummaryItem> &items, const char *column) {
        const int id = g.grid->Column(column);
        return std::any_of(items.begin(), items.end(), [id](const GridSummaryItem &i) { return i.column == id; });
    };
    const auto &day = g.groups.groupSummaryItemsOfColumn(g.grid->Column("colPlannedDlvDateFull"));
    const auto &week = g.groups.groupSummaryItemsOfColumn(g.grid->Column("colPlannedDlvWeek"));
    ASSERT_FALSE(day.isEmpty());
    ASSERT_FALSE(week.isEmpty());
    EXPECT_EQ(day[0].format, "Day totals");
    EXPECT_EQ(week[0].format, "Week totals");
    EXPECT_TRUE(has(footer, "colHangerPieces"));
    EXPECT_FALSE(has(day, "colHangerPieces"));
    // With the hanger pieces total present in the footer and absent from the day groups, the sizes
    // differ by one item.
    EXPECT_EQ(footer.size(), day.size() + 1);
    for (const char *c : {"colFabCntWeldedCombined", "colFabOutlets", "colWeight", "colLineCombinedToDo", "colGrv",
                          "colFabLeftHanger", "colHdHours", "colHangerDone"})
        EXPECT_TRUE(has(footer, c) && has(day, c) && has(week, c)) << c;
    // The Company Name count: ",0" in the footer, plain in the groups.
    for (const auto &i : footer) {
        if (i.column == g.grid->Column("colCompanyName")) {
            EXPECT_EQ(i.format, ",0");
        }
    }
    for (const auto &i : day) {
        if (i.column == g.grid->Column("colCompanyName")) {
            EXPECT_EQ(i.format, "");
        }
    }
}

// Combine modes and the Hanger switch decide the area bands; with every box
// checked, a combined band shows the whole set of its columns.
TEST(JobGridView, CombineModesDecideTheVisibleBandsAndColumns)
{
    // Each row gives the line and weld combine modes, the Hanger switch and the bands expected to
    // show, in order.
    const struct {
        bool lines, welds, hanger;
        QStringList bands;
    } cases[] = {
        {false, false, true,
         {"Project", "Branchline", "Nipple", "Welded Main", "Non Welded", "Outlets", "Hanger", "Other"}},
        {true, false, true, {"Project", "Line Nipple Combined", "Welded Main", "Non Welded", "Outlets", "Hanger", "Other"}},
        {false, true, false, {"Project", "Branchline", "Nipple", "Weld NonWeld Combined", "Outlets", "Other"}},
        {true, true, false, {"Project", "Line Nipple Combined", "Weld NonWeld Combined", "Outlets", "Other"}},
    };
    for (const auto &c : cases) {
        Grid g;
        JobGridState s;
        s.view = EveryBox();
        s.view.ShowHangerdata = c.hanger;
        s.LinesNipplesCombined = c.lines;
        s.WeldMainsCombined = c.welds;
        g.grid->ApplyView(s);
        SCOPED_TRACE(qPrintable(c.bands.join(",")));
        EXPECT_EQ(g.visibleBands(), c.bands);
        // The combined count column and the separate line count column are never shown together.
        EXPECT_EQ(g.layout.column(g.grid->Column("colFabCntLineCombined")).visible, c.lines);
        EXPECT_EQ(g.layout.column(g.grid->Column("colFabCntLine")).visible, !c.lines);
        EXPECT_EQ(g.layout.column(g.grid->Column("colFabCntHanger")).visible, c.hanger);
        // The line crew column's least width is 42 when lines are combined and 36 otherwise.
        EXPECT_EQ(g.layout.column(g.grid->Column("colMenLine")).minWidth, c.lines ? 42 : 36);
        if (c.lines) {
            EXPECT_EQ(g.rowCaptions(bandLineNippleCombined, 0),
                      QStringList({"Oper", "Pieces", "Pieces To Do", "Done", "Total Est. Hours", "Hours Left", "Men"}));
        }
    }
}

TEST(JobGridView, SwitchesShowTheirColumnsAndServerOnlyColumnsNeedTheServer)
{
    // The same checks run without the server and with it; only the server-only columns should
    // differ.
    for (const bool server : {false, true}) {
        Grid g;
        JobGridState s;
        s.IsSqlServer = server;
        g.grid->ApplyView(s);   // the defaults
        EXPECT_TRUE(g.shown("colFabCntLine"));
        EXPECT_FALSE(g.shown("colLinePieces"));
        EXPECT_TRUE(g.shown("colOrrery"));
        EXPECT_TRUE(g.shown("colDriver"));
        EXPECT_FALSE(g.shown("colPriority"));
        EXPECT_FALSE(g.shown("colOutletsPiecesS"));
        // With PickTicketTitle and ShipViaTitle cleared, the captions below read "Loose" and
        // "City" in place of these defaults.
        EXPECT_EQ(g.layout.column(g.grid->Column("colOrrery")).caption, "Pick Ticket Number");
        s.view = EveryBox();
        s.view.PickTicketTitle = false;
        s.view.ShipViaTitle = false;
        s.ShowOutletSizes = true;
        g.grid->ApplyView(s);
        for (const char *c : {"colLinePieces", "colNippleToDo", "colWeldedDone", "colFabLeftOutlets", "colMenHanger",
                              "colFabHoursLine", "colFabEfficiencyNonWelded", "colPriority", "colHdHours",
                              "colTruckColorCode", "colMaxPipeScrapPercent", "colUploadDate", "colOutletsPiecesL"})
            EXPECT_TRUE(g.shown(c)) << c;
        // Even with every box checked, these columns follow IsSqlServer alone.
        EXPECT_EQ(g.shown("colPlcNumber"), server);
        EXPECT_EQ(g.shown("colFileFolder"), server);
        EXPECT_EQ(g.shown("colFileName"), server);
        EXPECT_FALSE(g.shown("colNotes"));   // never shown by an option
        EXPECT_EQ(g.layout.column(g.grid->Column("colOrrery")).caption, "Loose");
        EXPECT_EQ(g.layout.column(g.grid->Column("colShipVia")).caption, "City");
        // With every box checked the grand totals show.
        EXPECT_TRUE(g.grid->ShowGrandTotals());
    }
}

// "Efficiency" alone puts the three totals ahead of "Job #"; with the detail
// they go to the second row.
TEST(JobGridView, EfficiencyOptionsMoveTheThreeTotalColumns)
{
    Grid g;
    JobGridState s;
    s.view.ShowEfficiency = true;
    s.view.ShowPostedHours = true;
    g.grid->ApplyView(s);
    EXPECT_EQ(g.rowCaptions(bandProject, 0).mid(0, 4),
              QStringList({"Total Fab Related Hours", "Total Posted Hours", "Total Fab Eff.", "Job #"}));
    // With the totals on the first row, the second row holds nothing.
    EXPECT_TRUE(g.rowCaptions(bandProject, 1).isEmpty());

    s.view.ShowEfficiencyDetail = true;
    g.grid->ApplyView(s);
    EXPECT_EQ(g.rowCaptions(bandProject, 0).first(), "Job #");
    EXPECT_EQ(g.rowCaptions(bandProject, 1),
              QStringList({"Total Fab Related Hours", "Total Posted Hours", "Total Fab Eff."}));

    s.view.ShowEfficiency = false;
    s.view.ShowPostedHours = false;
    g.grid->ApplyView(s);
    // With both options off, the fab hours total is hidden and "Job #" leads the row again.
    EXPECT_FALSE(g.shown("colFabHours"));
    EXPECT_EQ(g.rowCaptions(bandProject, 0).first(), "Job #");
}

TEST(JobGridView, DateBasisBindsTheGroupColumnsAndTheLevels)
{
    // Grouping by fab date binds the day column to PlannedDlvDate, otherwise to ToBeShipped;
    // grouping by week makes week level 0 and day level 1, and without it the day is level 0 and
    // the week is not grouped (-1).
    const struct {
        bool fab, week, loadWording;
        const char *day, *weekField, *caption;
        int dayLevel, weekLevel;
    } cases[] = {
        {true, true, false, "PlannedDlvDate", "PlannedDlvWeek", "Fab Date", 1, 0},
        {true, false, true, "PlannedDlvDate", "PlannedDlvWeek", "Load Date", 0, -1},
        {false, true, false, "ToBeShipped", "ToBeShippedWeek", "Fab Date", 1, 0},
    };
    for (const auto &c : cases) {
        Grid g;
        JobGridState s;
        s.view.ViewGroupByFabDate = c.fab;
        s.view.GroupByWeek = c.week;
        s.view.ShowFabNotLoad = !c.loadWording;
        g.grid->ApplyDateBasis(s);
        const int day = g.grid->Column("colPlannedDlvDateFull");
        const int week = g.grid->Column("colPlannedDlvWeek");
        EXPECT_EQ(g.layout.column(day).field, c.day);
        EXPECT_EQ(g.layout.column(week).field, c.weekField);
        // The table model's column is bound to the new field as well, not just the layout's.
        EXPECT_EQ(g.table.columns()[day].field, c.day);
        EXPECT_EQ(g.layout.column(day).groupIndex, c.dayLevel);
        EXPECT_EQ(g.layout.column(week).groupIndex, c.weekLevel);
        // The group model holds one level per grouped column: two with weeks, one without.
        EXPECT_EQ(g.groups.groupLevelCount(), c.week ? 2 : 1);
        EXPECT_EQ(g.layout.column(g.grid->Column("colPlannedDlvDate")).caption, c.caption);
    }
}

TEST(JobGridView, DateBasisTexts)
{
    const struct {
        bool fab, fabWording, board;
        const char *from, *unassigned, *confirm, *sortItem, *column;
    } cases[] = {
        {true, true, false, "Fab Dates From:", "Include Unassigned Fab dates", "Confirm Fab Date reassignment",
         "Sort by Fab date", "Fab Date"},
        {true, false, false, "Load Dates From:", "Include Unassigned Load dates", "Confirm Load Date reassignment",
         "Sort by Load date", "Load Date"},
        {false, true, false, "To Be Shipped Dates From:", "Include Unassigned To Be Shipped dates",
         "Confirm To Be Shipped Date reassignment", "Sort by Fab date", "Fab Date"},
        {false, true, true, "Out date Dates From:", "Include Unassigned To Be Shipped dates",
         "Confirm Out date Date reassignment", "Sort by Fab date", "Delivery Date"},
    };
    for (const auto &c : cases) {
        // Arguments are the fab basis, the fab wording and the board; the board row words its
        // dates "Out date" and names the column "Delivery Date".
        const DateBasisCaptions t = DateBasisTexts(c.fab, c.fabWording, c.board);
        EXPECT_EQ(t.dateFromLabel, c.from);
        EXPECT_EQ(t.includeUnassigned, c.unassigned);
        EXPECT_EQ(t.confirmDateReassignment, c.confirm);
        EXPECT_EQ(t.sortByFabDate, c.sortItem);
        EXPECT_EQ(t.plannedDateColumn, c.column);
    }
    // The load wording also changes the pop-up's title and the box that shows the planned date
    // column.
    EXPECT_EQ(DateBasisTexts(true, false, false).popUpFabDate, "Load Date Assignment");
    EXPECT_EQ(DateBasisTexts(true, false, false).showPlannedDateBox, "Show Load Date column");
}

TEST(JobGridView, BoardLayoutShowsTheBoardColumnsInOrder)
{
    // The board test needs a view, for its band headers, fonts and header styles.
    Grid g(true);
    JobGridState s;
    s.view = EveryBox();
    s.NoneWarehouseMode = true;
    s.MultiHeaderRights = true;
    // EveryBox set ShowShippedDate and ViewGroupByFabDate, so the two checks after these calls
    // show that the board clears them in the state.
    g.grid->ApplyModeLayout(s);
    g.grid->ApplyView(s);
    EXPECT_TRUE(g.grid->BoardMode());
    EXPECT_FALSE(s.view.ShowShippedDate);
    EXPECT_FALSE(s.view.ViewGroupByFabDate);
    EXPECT_EQ(g.visibleBands(), QStringList({"Project"}));
    // The board shows only the Project band, so its band headers are hidden.
    EXPECT_FALSE(g.view->bandHeadersVisible());
    QStringList captions = g.rowCaptions(bandProject, 0);
    const QStringList board = {"Customer", "Color", "Job Name", "Hds", "Here", "IN", "Nip", "Drp",
                               "M Thrd", "Thrd", "Main Lines", "Mains", "Line Weld", "M Weld", "GRV", "Hgrs",
                               "Job #", "Out", "Delivery", "Loose", "Location", "Total Weight Lbs"};
    // The Priority box shows its column in both modes.
    captions.removeAll("Priority");
    EXPECT_EQ(captions, board);
    EXPECT_TRUE(g.rowCaptions(bandProject, 1).isEmpty());
    // The designed 58 px, or what the widest date needs in the grid's font.
    for (const char *date : {"colToBeShipped", "colPlannedDlvDate"}) {
        const int least = g.layout.column(g.grid->Column(date)).minWidth;
        EXPECT_GE(least, 58);
        // The measured width of "Wed 12/28" plus 10 px.
        EXPECT_GE(least, QFontMetrics(g.view->font()).horizontalAdvance("Wed 12/28") + 10) << date;
    }
    EXPECT_EQ(g.view->columnAlignment(g.grid->Column("colJobNumber")) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(g.view->headerStyle(), JobGridViewStyles::cxLtBlueBlk);
    EXPECT_EQ(g.view->columnHeaderStyle(g.grid->Column("colLocation")), JobGridViewStyles::cxSMultiHeader);
    // The board's day totals colour; the normal branch below gives back its own.
    EXPECT_EQ(g.grid->Colours.DayTotalsColour, QColor(0x33, 0xCC, 0xCC));
    EXPECT_FALSE(g.grid->PlannedDateBold());

    // Back to a normal branch: bands, captions and the moved columns return,
    // and the special headers take the normal header style at once.
    s.NoneWarehouseMode = false;
    g.grid->ApplyModeLayout(s);
    g.grid->ApplyView(s);
    EXPECT_FALSE(g.grid->BoardMode());
    EXPECT_TRUE(g.view->bandHeadersVisible());
    // Columns moved into the Project band for the board return to their own bands.
    EXPECT_EQ(g.layout.column(g.grid->Column("colWeight")).band, int(bandOther));
    EXPECT_EQ(g.layout.column(g.grid->Column("colHangerPieces")).band, int(bandHanger));
    EXPECT_EQ(g.layout.column(g.grid->Column("colHangerPieces")).caption, "Hanger Pieces");
    EXPECT_EQ(g.layout.column(g.grid->Column("colCompanyName")).caption, "Company Name");
    EXPECT_EQ(g.layout.column(g.grid->Column("colUploadDate")).caption, "Upload Date");
    EXPECT_EQ(g.layout.column(g.grid->Column("colShippedDate")).caption, "Shipped Date");
    EXPECT_FALSE(g.shown("colHds"));
    // These headers had the board's special style; leaving the board gives them the normal one at
    // once.
    for (const char *c : {"colWeight", "colHds", "colToBeShipped", "colLocation"})
        EXPECT_EQ(g.view->columnHeaderStyle(g.grid->Column(c)), JobGridViewStyles::cxSBrwnBlk) << c;
    EXPECT_EQ(g.grid->Colours.DayTotalsColour, QColor(0xC0, 0xDC, 0xC0));
    EXPECT_EQ(g.grid->Colours.StyleOuterGroup.background, QColor(0x00, 0x00, 0x80));
}

namespace {

// What a user sees of the layout: the shown columns in visible order with
// their place, caption and drawn width, and the column list order.
QStringList ShownLayout(const Grid &g)
{
    QStringList out;
    const GridGeometry geo = g.layout.geometry(1400);
    QHash<int, int> widths;
    for (const GridBandGeometry &b : geo.bands)
        for (const auto &row : b.rows)
            for (const GridColumnGeometry &c : row)
                widths.insert(c.column, c.width);
    for (int id : g.layout.visibleColumns()) {
        const GridColumn &c = g.layout.column(id);
        out << QStringLiteral("%1 %2/%3/%4 \"%5\" w%6 min%7 set%8")
                   .arg(c.name).arg(c.band).arg(c.row).arg(c.index).arg(c.caption)
                   .arg(widths.value(id)).arg(c.minWidth).arg(c.width);
    }
    QStringList list;
    for (int i = 0; i < g.layout.columnCount(); ++i)
        list << g.layout.column(g.layout.columnAtListIndex(i)).name;
    out << "list: " + list.join(',');
    return out;
}

// Applies the mode layout, the view and the date basis, in that order, for a normal branch.
void OpenNormalBranch(Grid &g, JobGridState &s)
{
    s.NoneWarehouseMode = false;
    g.grid->ApplyModeLayout(s);
    g.grid->ApplyView(s);
    g.grid->ApplyDateBasis(s);
}

} // namespace

TEST(JobGridView, LeavingTheBoardGivesTheLayoutOfAFreshStart)
{
    struct Case {
        const char *what;
        ViewSwitches view;
        bool linesCombined;
    };
    // A switch list with just the priority box on, next to the defaults and every box.
    ViewSwitches priority;
    priority.ShowPriority = true;   // shown in both modes
    const QList<Case> cases = {
        {"default boxes", ViewSwitches(), false},
        {"every box, lines combined", EveryBox(), true},
        {"priority column", priority, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        JobGridState s;
        s.view = c.view;
        s.LinesNipplesCombined = c.linesCombined;
        Grid g(true);
        OpenNormalBranch(g, s);
        const QStringList before = ShownLayout(g);

        s.NoneWarehouseMode = true;
        g.grid->ApplyModeLayout(s);
        g.grid->ApplyView(s);
        g.grid->ApplyDateBasis(s);
        // The board has to change what is shown, or coming back to the same layout would prove
        // nothing.
        ASSERT_NE(ShownLayout(g), before);
        OpenNormalBranch(g, s);

        // A fresh start with the switches the board left behind.
        Grid fresh(true);
        JobGridState freshState = s;
        OpenNormalBranch(fresh, freshState);
        EXPECT_EQ(ShownLayout(g).join('\n').toStdString(), ShownLayout(fresh).join('\n').toStdString());
        // The Project band again starts with the normal branch's first four columns.
        EXPECT_EQ(g.rowCaptions(bandProject, 0).mid(0, 4),
                  QStringList({"Job #", "Pick Ticket Number", "Project Name", "Company Name"}));
        // The board clears the Shipped Date box; otherwise nothing changed.
        if (c.view.ShowShippedDate == s.view.ShowShippedDate) {
            // Where the board left the Shipped Date box as it was, the layout is the one seen
            // before the board.
            EXPECT_EQ(ShownLayout(g).join('\n').toStdString(), before.join('\n').toStdString());
        }
    }
}

TEST(JobGridView, RestoreHiddenColumnsAndHiddenFieldSwitches)
{
    Grid g;
    JobGridState s;
    g.grid->ApplyView(s);
    for (const char *c : {"colJobNumber", "colShipVia", "colWeight"})
        g.layout.setColumnVisible(g.grid->Column(c), false);
    g.grid->RestoreHiddenColumns(s);
    for (const char *c : {"colJobNumber", "colShipVia", "colWeight"})
        EXPECT_TRUE(g.shown(c)) << c;
    EXPECT_FALSE(g.shown("colToBeShipped"));   // its box is unchecked

    // Maps a hidden field to the switch that shows it, in any case of letters; a field with no
    // switch, such as JobNumber, gives nullptr.
    EXPECT_EQ(SwitchOfHiddenField("listername"), &ViewSwitches::ShowUploadName);
    EXPECT_EQ(SwitchOfHiddenField("PlcNumber"), &ViewSwitches::ShowPLC);
    EXPECT_EQ(SwitchOfHiddenField("JobNumber"), nullptr);
    // 28 boxes, the eighteenth being the fab hours and efficiency box.
    EXPECT_EQ(ShowOptionBoxes().size(), 28);
    EXPECT_EQ(ShowOptionBoxes()[17].caption, "Show Fab Hours & Efficiency columns");

    // A sort set on the weight column is dropped by RestoreSortOrder, leaving no sort keys.
    g.layout.setColumnSortOrder(g.grid->Column("colWeight"), GridSortOrder::Ascending);
    g.grid->RestoreSortOrder();
    EXPECT_TRUE(g.layout.sortKeys().isEmpty());
}
