/*
 * Builds a banded job grid's design on shared layout, table and group models, then reshapes that
 * design at run time for the normal branch layout and for the board layout (NoneWarehouseMode).
 * The constructor fills the layout with ten bands and their columns, binds the table to them,
 * installs footer and group summaries, and sets up a view when one is given. ApplyModeLayout
 * switches between the two layouts and may clear the state's ShowShippedDate and
 * ViewGroupByFabDate switches, which ApplyView and ApplyDateBasis read. The layout keeps a design
 * state beside its current state: moveToDesign, AreaOfColumn and RestoreDesignPlaces read the
 * design so the board's moves can be undone. Free functions supply the captions and tables that
 * follow the view switches.
 */
#include "grid/JobGrid.h"

#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {

using V = JobGridValidator;

// One band of the design. buildDesign uses a band's place in kBands as its tag and compares it
// with the band constants (bandProject, bandBranchline up to bandOther), so this order has to
// follow those constants.
struct BandDef {
    const char *caption;
};
constexpr BandDef kBands[] = {{"Project"},     {"Branchline"},  {"Nipple"},    {"Line Nipple Combined"},
                              {"Welded Main"}, {"Non Welded"},  {"Weld NonWeld Combined"},
                              {"Outlets"},     {"Hanger"},      {"Other"}};

// Turns a Latin-1 literal into a QString; most column names, fields and captions below are built
// with it.
QString L(const char *s) { return QString::fromLatin1(s); }

// The columns only the board layout shows.
const QStringList &BoardColumns()
{
    // buildDesign adds all of these to band 0, hidden, at indexes 6 to 19, and the normal layout
    // in ApplyModeLayout hides each of them again after the board has shown them.
    static const QStringList c = {
        QStringLiteral("colColorText"), QStringLiteral("colHds"),       QStringLiteral("colHere"),
        QStringLiteral("colNip"),       QStringLiteral("colDrops"),     QStringLiteral("colMThrd"),
        QStringLiteral("colThrd"),      QStringLiteral("colMainLines"), QStringLiteral("colMains"),
        QStringLiteral("colLineWeld"),  QStringLiteral("colMWeld"),     QStringLiteral("colGrv"),
        QStringLiteral("colLooseYN"),   QStringLiteral("colLocation")};
    return c;
}

// The board layout: band 0, row 0, in this order. The loose-material column
// is captioned in words where a picture was designed.
struct BoardPlace {
    // The column is found with Column by name; caption replaces its header text while the board is
    // shown.
    const char *column, *caption;
    int minWidth;   // 0: as designed
};
// The position of an entry is both the column's index in row 0 of band 0 and its list index. A
// positive minWidth becomes the column's least width and raises its width to at least that; the
// two date columns also take BoardDateWidth.
constexpr BoardPlace kBoardPlaces[] = {
    {"colCompanyName", "Customer", 0}, {"colColorText", "Color", 36},    {"colProjectName", "Job Name", 0},
    {"colHds", "Hds", 0},              {"colHere", "Here", 0},           {"colUploadDate", "IN", 0},
    {"colNip", "Nip", 0},              {"colDrops", "Drp", 0},           {"colMThrd", "M Thrd", 0},
    {"colThrd", "Thrd", 0},            {"colMainLines", "Main Lines", 0}, {"colMains", "Mains", 0},
    {"colLineWeld", "Line Weld", 0},   {"colMWeld", "M Weld", 0},        {"colGrv", "GRV", 0},
    {"colHangerPieces", "Hgrs", 0},    {"colJobNumber", "Job #", 0},     {"colToBeShipped", "Out", 58},
    {"colPlannedDlvDate", "Delivery", 58}, {"colLooseYN", "Loose", 0},        {"colLocation", "Location", 0},
    {"colWeight", "Total Weight Lbs", 0},  {"colShippedDate", "ShippedDate", 0},
};

// Headers of the board columns that carry override notes or special values.
const QStringList &SpecialHeaderColumns()
{
    // On the board, for a state with MultiHeaderRights, these headers take cxSMultiHeader; in
    // every other case ApplyModeLayout clears their header style.
    static const QStringList c = {QStringLiteral("colWeight"), QStringLiteral("colHds"),
                                  QStringLiteral("colToBeShipped"), QStringLiteral("colLocation")};
    return c;
}

// Whether a band shows in the normal layout. The board hides every band this is asked about; each
// combined band and its two separate bands exclude each other; the Outlets band always shows.
// Project, Other and any other number fall to the default true, and ApplyBandVisibility only asks
// about bands 1 to 8.
bool AreaBandShown(int band, const JobGridState &s)
{
    if (s.NoneWarehouseMode)
        return false;
    switch (band) {
    case bandBranchline:
    case bandNipple:
        return !s.LinesNipplesCombined;
    case bandLineNippleCombined:
        return s.LinesNipplesCombined;
    case bandWeldedMain:
    case bandNonWelded:
        return !s.WeldMainsCombined;
    case bandWeldNonWeldCombined:
        return s.WeldMainsCombined;
    case bandOutlets:
        return true;
    case bandHanger:
        // Hanger columns are also gated on ShowHangerdata once more in ApplyView, so this switch
        // alone decides the band.
        return s.view.ShowHangerdata;
    default:
        return true;
    }
}

// The widest value a column is expected to show, footers included (a week's
// total of a large schedule); empty for a column of text.
QString WidestExpectedValue(const QString &name)
{
    auto starts = [&name](const char *p) { return name.startsWith(QLatin1String(p)); };
    auto ends = [&name](const char *p) { return name.endsWith(QLatin1String(p)); };
    // The tests run in order and the first match wins: colFabEfficiencyLine is caught by the
    // colFabEfficiency prefix as 999.9% before the broader colFab prefix further down would give
    // it 999,999:59.
    if (name == QLatin1String("colWeight"))
        return QStringLiteral("99,999,999");
    // The suffixes cover each area's detail columns, e.g. colLinePieces, colNippleToDo,
    // colWeldedDone, and also colDone of band 9; the colFabCnt prefix covers every area's Oper
    // column.
    if (starts("colFabCnt") || ends("Pieces") || ends("ToDo") || ends("Done") || starts("colOutletsPieces"))
        return QStringLiteral("9,999,999");
    if (starts("colFabEfficiency"))
        return QStringLiteral("999.9%");
    // After the more specific prefixes fail, the bare colFab prefix catches each area's estimate
    // column, e.g. colFabLine.
    if (starts("colFabLeft") || starts("colFabHours") || starts("colPostedHours") || starts("colFab")
        || name == QLatin1String("colHdHours"))
        return QStringLiteral("999,999:59");
    if (starts("colMen"))
        return QStringLiteral("999");
    if (name == QLatin1String("colPriority"))
        return QStringLiteral("9999");
    // An empty answer marks a text column: ReadableWidth then measures only the caption, and
    // LeastWidth keeps the designed width as the floor.
    return QString();
}

// A width that shows the value and every word of the caption (the header
// wraps captions at blanks) in the grid's font, with the cell's padding.
int ReadableWidth(const QString &name, const QString &caption, const QFont &font)
{
    // The value is measured in both plain and bold, as either may be drawn, and the caption words
    // in bold only.
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics plain(font), strong(bold);
    int w = 0;
    const QString value = WidestExpectedValue(name);
    if (!value.isEmpty())
        w = std::max(plain.horizontalAdvance(value), strong.horizontalAdvance(value));
    // Words are measured one by one because the header wraps at blanks: for "Total Est. Hours" the
    // widest of "Total", "Est." and "Hours" counts, not the whole caption.
    for (const QString &word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        w = std::max(w, strong.horizontalAdvance(word));
    // Adds 10 pixels of padding. The result is 0 only with no expected value and no caption word,
    // e.g. colFlagged, whose caption is empty; add then keeps the designed width.
    return w > 0 ? w + 10 : 0;
}

// The board's date columns show "Wed 12/28": their designed least width is
// too narrow for that in the grid's font, so they take what the widest needs.
int BoardDateWidth(const QFont &font)
{
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics plain(font), strong(bold);
    int w = 0;
    // Each weekday's abbreviation is measured with the same date part, in plain and bold, since
    // their widths differ in a proportional font.
    for (const char *day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}) {
        const QString value = QLatin1String(day) + QStringLiteral(" 12/28");
        w = std::max({w, plain.horizontalAdvance(value), strong.horizontalAdvance(value)});
    }
    // Same 10 pixels of padding as ReadableWidth.
    return w + 10;
}

// A column of text keeps its designed width as its least, so the wider
// number columns do not squeeze the job's names down to a letter.
int LeastWidth(const QString &name, int designed, int readable)
{
    // For a text column the designed width is kept as a floor: colProjectName, designed 170, with
    // a readable width of 90 keeps 170. A number column's least is only what its value and caption
    // need, which may fall below its designed width.
    return WidestExpectedValue(name).isEmpty() ? std::max(designed, readable) : readable;
}

} // namespace

// One word per area band in band order: words[i] belongs to band bandBranchline + i, so the
// Branchline band's columns are named with "Line" (colFabCntLine, colLineToDo). buildDesign,
// ApplyView and AreaOfColumn all index by this order.
const QStringList &JobGridAreaWords()
{
    static const QStringList w = {QStringLiteral("Line"),      QStringLiteral("Nipple"),
                                  QStringLiteral("LineCombined"), QStringLiteral("Welded"),
                                  QStringLiteral("NonWelded"), QStringLiteral("WeldedCombined"),
                                  QStringLiteral("Outlets"),   QStringLiteral("Hanger")};
    return w;
}

// Example: a fab basis with ShowFabNotLoad off gives w = g = "Load", so "Include Unassigned Load
// dates", popUpFabDate "Load Date Assignment" and dateFromLabel "Load Dates From:". Without a fab
// basis g is "To Be Shipped" and the basis word is "Out date" on the board.
DateBasisCaptions DateBasisTexts(bool fabBasis, bool showFabNotLoad, bool boardMode)
{
    DateBasisCaptions c;
    const QString w = showFabNotLoad ? QStringLiteral("Fab") : QStringLiteral("Load");
    const QString g = fabBasis ? w : QStringLiteral("To Be Shipped");
    c.includeUnassigned = QStringLiteral("Include Unassigned %1 dates").arg(g);
    c.includeOnlyUnassigned = QStringLiteral("Include Only Unassigned %1 dates").arg(g);
    c.excludeUnassigned = QStringLiteral("Exclude Unassigned %1 dates").arg(g);
    // popUpFabDate is set only on a fab basis and otherwise keeps its default.
    if (fabBasis) {
        c.popUpFabDate = w + QStringLiteral(" Date Assignment");
        c.DateBasisWord = w;
    } else {
        c.DateBasisWord = boardMode ? QStringLiteral("Out date") : QStringLiteral("To Be Shipped");
    }
    c.dateFromLabel = c.DateBasisWord + QStringLiteral(" Dates From:");
    c.confirmDateReassignment = QStringLiteral("Confirm %1 Date reassignment").arg(c.DateBasisWord);
    // On the board the planned date column is always "Delivery Date", whatever w is;
    // ApplyDateBasis sets this caption on colPlannedDlvDate.
    c.plannedDateColumn = boardMode ? QStringLiteral("Delivery") + QStringLiteral(" Date") : w + QStringLiteral(" Date");
    c.showPlannedDateBox = QStringLiteral("Show %1 Date column").arg(w);
    c.sortByFabDate = QStringLiteral("Sort by %1 date").arg(w);
    return c;
}

// Each menu caption names the title now shown and offers the other: with ShipViaTitle on, the
// column reads "Ship Via" and the menu offers "City"; with it off, the reverse.
ViewToggleCaptions ViewToggleTexts(const ViewSwitches &v)
{
    ViewToggleCaptions c;
    if (v.ShipViaTitle) {
        c.shipViaColumn = QStringLiteral("Ship Via");
        c.shipViaMenu = QStringLiteral("Change \"Ship Via\" title to \"City\"");
    } else {
        c.shipViaColumn = QStringLiteral("City");
        c.shipViaMenu = QStringLiteral("Change \"City\" title to \"Ship Via\"");
    }
    if (v.PickTicketTitle) {
        c.pickTicketColumn = QStringLiteral("Pick Ticket Number");
        c.pickTicketBox = QStringLiteral("Show Pick Ticket Number column");
        c.pickTicketMenu = QStringLiteral("Change \"Pick Ticket Number\" title to \"Loose\"");
    } else {
        c.pickTicketColumn = QStringLiteral("Loose");
        c.pickTicketBox = QStringLiteral("Show Loose column");
        c.pickTicketMenu = QStringLiteral("Change \"Loose\" title to \"Pick Ticket Number\"");
    }
    c.fabLoadMenu = v.ShowFabNotLoad ? QStringLiteral("Change \"Fab Date\" to \"Load Date\"")
                                     : QStringLiteral("Change \"Load Date\" to \"Fab Date\"");
    return c;
}

// Built once on first call and shared afterwards. Each entry pairs a check box's object name and
// caption with a settings word and a pointer to the ViewSwitches member it stands for, so a caller
// can read or set the switch through the member pointer without naming it.
const QVector<ShowOptionBox> &ShowOptionBoxes()
{
    using S = ViewSwitches;
    static const QVector<ShowOptionBox> boxes = {
        {L("chkViewShowPickTicketNumberColumn"), L("Show Pick Ticket Number column"), L("ShowPickTicketNumberColumn"), true, &S::ShowPickTicketNumberColumn, true},
        {L("chkViewShowOperColumns"), L("Show Operations columns"), L("ShowPiecesColumns"), true, &S::ShowPiecesColumns, true},
        {L("chkViewShowPieces"), L("Show Pieces columns"), L("ShowPieces"), false, &S::ShowPieces, true},
        {L("chkViewShowToDo"), L("Show To Do columns"), L("ShowToDo"), false, &S::ShowToDo, true},
        {L("chkViewShowDone"), L("Show Done columns"), L("ShowDone"), false, &S::ShowDone, true},
        {L("chkViewShowHourscolumns"), L("Show Total Estimated Hours columns"), L("ShowHoursColumns"), true, &S::ShowHoursColumns, true},
        {L("chkViewShowMenperArea"), L("Show Men per Area columns"), L("ShowMenperArea"), false, &S::ShowMenperArea, true},
        {L("chkViewShowHangerdata"), L("Show Hanger data columns"), L("ShowHangerdata"), true, &S::ShowHangerdata, true},
        {L("chkViewShowPlannedDlvDate"), L("Show Fab Date column"), L("ShowPlannedDlvDate"), false, &S::ShowPlannedDlvDate, true},
        {L("chkViewShowToBeShippedDate"), L("Show To Be Shipped Date column"), L("ShowToBeShippedDate"), false, &S::ShowToBeShippedDate, true},
        {L("chkViewShowShippedDate"), L("Show Shipped Date column"), L("ShowShippedDate"), false, &S::ShowShippedDate, false},
        {L("chkViewShowUploadDate"), L("Show Upload Date column"), L("ShowUploadDate"), false, &S::ShowUploadDate, true},
        {L("chkViewShowDateReqdDate"), L("Show Date Required Date column"), L("ShowDateReqdDate"), false, &S::ShowDateReqdDate, true},
        {L("chkViewShowTruck"), L("Show Truck Column"), L("ShowTruck"), false, &S::ShowTruck, true},
        {L("chkViewShowTruckColorCode"), L("Show Truck Color Code"), L("ShowTruckColorCode"), false, &S::ShowTruckColorCode, true},
        {L("chkViewShowtotals"), L("Show Grand Totals for all displayed"), L("Showtotals"), false, &S::Showtotals, false},
        {L("chkViewShowPriority"), L("Show Priority column"), L("ShowPriority"), false, &S::ShowPriority, false},
        {L("chkViewShowEfficiency"), L("Show Fab Hours & Efficiency columns"), L("ShowEfficiency"), false, &S::ShowEfficiency, true},
        {L("chkViewShowPostedHours"), L("Show Posted Fab Hours column"), L("ShowPostedHours"), false, &S::ShowPostedHours, true},
        {L("chkViewShowEfficiencyDetail"), L("Show Detailed Fab Hours & Efficiency columns"), L("ShowEfficiencyDetail"), false, &S::ShowEfficiencyDetail, true},
        {L("chkViewShowMaxScrapPercent"), L("Show Maximum Scrap Percentage"), L("ShowMaxScrapPercent"), false, &S::ShowMaxScrapPercent, false},
        {L("chkViewShowUploadName"), L("Show Uploaded Name"), L("ShowUploadName"), true, &S::ShowUploadName, false},
        {L("chkViewShowHoursLeftcolumns"), L("Show Hours Left (remaining) columns"), L("ShowHoursLeftColumns"), false, &S::ShowHoursLeftColumns, true},
        {L("chkViewShowDriver"), L("Show Driver"), L("ShowDriver"), true, &S::ShowDriver, false},
        {L("chkViewShowHdHours"), L("Show Head Count Hours"), L("ShowHdHours"), false, &S::ShowHdHours, false},
        {L("chkViewShowPLC"), L("Show PLC column"), L("ShowPLC"), false, &S::ShowPLC, false},
        {L("chkViewShowBundlingFileFolder"), L("Show Bundling File Folder"), L("ShowBundlingFileFolder"), false, &S::ShowBundlingFileFolder, false},
        {L("chkViewShowBundlingFileName"), L("Show Bundling File Name"), L("ShowBundlingFileName"), false, &S::ShowBundlingFileName, false},
    };
    return boxes;
}

// Maps a data field name, case-insensitively, to the switch that shows its column: "plcnumber"
// gives &ViewSwitches::ShowPLC and "Orrery" gives ShowPickTicketNumberColumn. Any field not
// listed, including an empty one, gives nullptr.
bool ViewSwitches::*SwitchOfHiddenField(const QString &field)
{
    using S = ViewSwitches;
    static const QList<QPair<QString, bool S::*>> map = {
        {L("Orrery"), &S::ShowPickTicketNumberColumn}, {L("PlannedDlvDate"), &S::ShowPlannedDlvDate},
        {L("ToBeShipped"), &S::ShowToBeShippedDate},   {L("ShippedDate"), &S::ShowShippedDate},
        {L("UploadDate"), &S::ShowUploadDate},         {L("DateReqd"), &S::ShowDateReqdDate},
        {L("Truck"), &S::ShowTruck},                   {L("TruckColorCode"), &S::ShowTruckColorCode},
        {L("MaxPipeScrapPercent"), &S::ShowMaxScrapPercent}, {L("ListerName"), &S::ShowUploadName},
        {L("Priority"), &S::ShowPriority},             {L("PlcNumber"), &S::ShowPLC},
    };
    // A linear scan over twelve pairs; the first case-insensitive match is returned.
    for (const auto &m : map)
        if (m.first.compare(field, Qt::CaseInsensitive) == 0)
            return m.second;
    return nullptr;
}

// --- TJobGrid ------------------------------------------------------------------------

TJobGrid::TJobGrid(GridBandLayout &l, GridTableModel &t, GridGroupModel &g, BandedGridView *view)
    : layout(l), table(t), groups(g), m_view(view)
{
    // buildDesign must run first: the table's column bindings come from the layout it fills, and
    // installSummaries looks columns up by name. The view is set up last because it takes the
    // finished layout and reads column ids from it.
    buildDesign();
    table.setColumns(layout.columnBindings());
    installSummaries();
    if (m_view)
        setupView();
}

// Adds the ten bands, then every column with its designed band, row, index, visibility, width,
// flags, tag and validator; this first layout is what later calls treat as the design state.
void TJobGrid::buildDesign()
{
    // Bands are added in array order with their position as tag; only the Project band is fixed at
    // the left.
    for (int b = 0; b < int(std::size(kBands)); ++b) {
        GridBand band;
        band.caption = L(kBands[b].caption);
        band.tag = b;
        band.fixedLeft = b == bandProject;
        band.onlyOwnColumns = true;
        layout.addBand(band);
    }
    // Adds one column and returns the id layout.addColumn gives it. m_validators grows on demand
    // and is indexed by that id, so Validator(id) finds the validator given here; columns added
    // without one get V::None.
    auto add = [this](const QString &name, const QString &field, const QString &caption, int band, int row,
                      int index, bool visible, int width, int flags, int tag, V validator = V::None,
                      int minWidth = kGridDefaultMinWidth) {
        GridColumn c;
        c.name = name;
        c.field = field;
        c.caption = caption;
        c.band = band;
        c.row = row;
        c.index = index;
        c.visible = visible;
        // Wide enough for its values and caption in the font the grid draws with
        // (the date columns' least widths are the program's own, set as it runs).
        const bool dated = field == QLatin1String("ToBeShipped") || field == QLatin1String("PlannedDlvDate")
                           || field == QLatin1String("ShippedDate") || field == QLatin1String("DateReqd")
                           || field == QLatin1String("UploadDate");
        // Date columns are not measured, so readable is 0: their width stays as designed and
        // LeastWidth gives max(designed, 0); colToBeShipped thus keeps 44 and a least width of 44.
        const int readable =
            dated ? 0 : ReadableWidth(name, caption, m_view ? m_view->font() : QGuiApplication::font());
        // The designed width is a floor: colFabLine, designed 50, widens if "999,999:59" or the
        // widest caption word plus padding needs more.
        c.width = std::max(width, readable);
        // The least width is the larger of the explicit minWidth and LeastWidth, e.g. colMenLine
        // with minWidth 36 never drops below 36.
        c.minWidth = std::max(minWidth, LeastWidth(name, width, readable));
        c.flags = flags;
        c.tag = tag;
        const int id = layout.addColumn(c);
        if (m_validators.size() <= id)
            m_validators.resize(id + 1);
        m_validators[id] = validator;
        return id;
    };
    // all is the layout's default flag set; readOnly and unsorted each clear one flag from it,
    // while total and detail name their flags outright.
    const int all = GridColumnDefaultFlags;
    const int readOnly = all & ~GridColumnEditable;
    const int total = GridColumnSortable | GridColumnGroupFooter;   // not editable, not groupable
    const int detail = GridColumnSortable;                           // nor in group footers
    const int unsorted = all & ~GridColumnSortable;

    // Band 0 "Project".
    add(L("colJobNumber"), L("JobNumber"), L("Job #"), bandProject, 0, 0, true, 70, all, 0);
    // Its caption is replaced by ApplyView from ViewToggleTexts, as "Pick Ticket Number" or
    // "Loose".
    add(L("colOrrery"), L("Orrery"), L("Pick Ticket Number"), bandProject, 0, 1, true, 60, all, 0);
    add(L("colProjectName"), L("Project Name"), L("Project Name"), bandProject, 0, 2, true, 170, all, 0);
    add(L("colCompanyName"), L("CompanyName"), L("Company Name"), bandProject, 0, 3, true, 130, all, 0);
    add(L("colHdHours"), L("HdHours"), L("Head Count Hours"), bandProject, 0, 4, false, 50, readOnly, 0);
    add(L("colPriority"), L("Priority"), L("Priority"), bandProject, 0, 5, false, 40, all, 0, V::Priority);
    add(L("colColorText"), L("ColorText"), L("Color"), bandProject, 0, 6, false, 40, all, 0);
    // index continues from 7, so the thirteen board-only columns take indexes 7 to 19 and
    // colFlagged follows at 20.
    int index = 7;
    for (const char *f : {"Hds", "Here", "Nip", "Drops", "MThrd", "Thrd", "MainLines", "Mains", "LineWeld", "MWeld",
                          "Grv", "LooseYN", "Location"})
        add(L("col") + L(f), L(f), L(f), bandProject, 0, index++, false, 40, all, 0);
    // colFlagged and colSpecial have no caption and no expected value, so ReadableWidth is 0 and
    // they keep 40 and 60.
    add(L("colFlagged"), L("Flagged"), QString(), bandProject, 0, 20, false, 40, all, 0);
    add(L("colOutNote"), L("OutNote"), L("Out Note"), bandProject, 0, 21, false, 60, all, 0);
    add(L("colLocationNote"), L("LocationNote"), L("Location Note"), bandProject, 0, 22, false, 60, all, 0);
    add(L("colHdsNote"), L("HdsNote"), L("Hds Note"), bandProject, 0, 23, false, 60, all, 0);
    add(L("colSpecial"), L("Special"), QString(), bandProject, 0, 24, false, 60, all, 0);
    add(L("colFileFolder"), L("FileFolder"), L("Bundling File Folder"), bandProject, 0, 25, false, 120, all, 0);
    add(L("colFileName"), L("FileName"), L("Bundling File Name"), bandProject, 0, 26, false, 100, all, 0);
    add(L("colPlcNumber"), L("PlcNumber"), L("PLC Number"), bandProject, 0, 27, false, 60, all, 0);
    // The three total-hours columns start in row 1 of band 0; ApplyView moves them between rows 0
    // and 1 and the board puts them at the end of row 0.
    add(L("colFabHours"), L("FabHours"), L("Total Fab Related Hours"), bandProject, 1, 0, false, 60, total, 0);
    add(L("colPostedHours"), L("PostedHours"), L("Total Posted Hours"), bandProject, 1, 1, false, 60, total, 0);
    add(L("colFabEfficiency"), L("FabEfficiency"), L("Total Fab Eff."), bandProject, 1, 2, false, 60, total, 0);

    // Bands 1 to 8: one set of columns per work area.
    const QStringList &words = JobGridAreaWords();
    // words[i] gives band bandBranchline + i; each area gets the same set of column names with its
    // word appended.
    for (int i = 0; i < words.size(); ++i) {
        const int band = bandBranchline + i;
        const QString &a = words[i];
        const bool combined = a.endsWith(QLatin1String("Combined"));
        // The Line band's to-do field is spelt "LineTodo"; ColumnOfField compares
        // case-insensitively, so "LineToDo" also finds it.
        const QString toDoField = a == QLatin1String("Line") ? L("LineTodo") : a + L("ToDo");
        // Most area columns are tagged with their band; the hours-left and outlet size columns
        // carry tag 0.
        add(L("colFabCnt") + a, L("FabCnt") + a, L("Oper"), band, 0, 0, true, 44, all, band, V::Quantity);
        add(L("col") + a + L("Pieces"), a + L("Pieces"), a == QLatin1String("Hanger") ? L("Hanger Pieces") : L("Pieces"),
            band, 0, 1, false, 44, all, band, V::Quantity);
        add(L("col") + a + L("ToDo"), toDoField, L("Pieces To Do"), band, 0, 2, false, 44, all, band, V::ToDo);
        add(L("col") + a + L("Done"), a + L("Done"), L("Done"), band, 0, 3, false, 44, all, band, V::Done);
        add(L("colFab") + a, L("Fab") + a, L("Total Est. Hours"), band, 0, 4, true, 50, readOnly, band);
        add(L("colFabLeft") + a, L("FabLeft") + a, L("Hours Left"), band, 0, 5, false, 50, readOnly, 0);
        // The combined bands' men columns are read-only and bound to MenLine or MenWelded, the
        // fields of the Line and Welded men columns, so two columns show one value.
        if (combined) {
            const QString men = a == QLatin1String("LineCombined") ? L("MenLine") : L("MenWelded");
            add(L("colMen") + a, men, L("Men"), band, 0, 6, false, 36, readOnly, band);
        } else {
            // Only the Line band's men column gets a least width of 36; ApplyView raises
            // colMenLine to 42 while lines and nipples are combined.
            add(L("colMen") + a, L("Men") + a, L("Men"), band, 0, 6, false, 36, all, band, V::CrewSize,
                a == QLatin1String("Line") ? 36 : kGridDefaultMinWidth);
        }
        add(L("colFabHours") + a, L("FabHours") + a, L("Actual Hours"), band, 1, 0, false, 50, detail, band);
        // This column has no field, so it is reached only by name, never through ColumnOfField.
        add(L("colFabEfficiency") + a, QString(), L("Fab Eff."), band, 1, 1, false, 50, detail, band);
        // The three outlet size columns exist only in the Outlets band; ApplyView shows them by
        // ShowOutletSizes, not by the area switches.
        if (a == QLatin1String("Outlets")) {
            add(L("colOutletsPiecesS"), L("OutletsPiecesS"), L("1.2-2 Pieces"), band, 0, 7, false, 44, all, 0, V::Quantity);
            add(L("colOutletsPiecesM"), L("OutletsPiecesM"), L("2.5-4 Pieces"), band, 0, 8, false, 44, all, 0, V::Quantity);
            add(L("colOutletsPiecesL"), L("OutletsPiecesL"), L("5-8 Pieces"), band, 0, 9, false, 44, all, 0, V::Quantity);
        }
    }

    // Band 9 "Other".
    add(L("colWeight"), L("Weight"), L("Weight"), bandOther, 0, 0, true, 60, all, 9, V::Quantity);
    // Its caption follows the date basis through ApplyDateBasis.
    add(L("colPlannedDlvDate"), L("PlannedDlvDate"), L("Fab Date"), bandOther, 0, 1, false, 56, all, 9, V::PlannedDate);
    // The explicit least width of 44 matches the width the normal layout restores in
    // ApplyModeLayout.
    add(L("colToBeShipped"), L("ToBeShipped"), L("To Be Shipped Date"), bandOther, 0, 2, false, 44, all, 9,
        V::ToBeShipped, 44);
    add(L("colShipVia"), L("ShipVia"), L("Ship Via"), bandOther, 0, 3, true, 80, all, 9);
    add(L("colShippedDate"), L("ShippedDate"), L("Shipped Date"), bandOther, 0, 4, false, 56, unsorted, 9,
        V::ShippedDate);
    add(L("colDateReqd"), L("DateReqd"), L("Date Required"), bandOther, 0, 5, false, 56, all, 9);
    add(L("colUploadDate"), L("UploadDate"), L("Upload Date"), bandOther, 0, 6, false, 56, all, 9);
    add(L("colNotes"), L("Notes"), L("Notes"), bandOther, 0, 7, false, 80, unsorted, 9);
    // Not groupable, and ApplyDateBasis also clears any group index it has.
    add(L("colLastModifiedByLister"), L("LastModifiedByLister"), L("LastModifiedByLister"), bandOther, 0, 8, false,
        40, all & ~GridColumnGroupable, 9);
    // colPlannedDlvDateFull shares its field with colPlannedDlvDate; it and colPlannedDlvWeek are
    // the grouping columns whose fields ApplyDateBasis rebinds and on which installSummaries hangs
    // the day and week totals.
    add(L("colPlannedDlvDateFull"), L("PlannedDlvDate"), L("Day"), bandOther, 0, 9, false, 60, all, 9);
    add(L("colPlannedDlvWeek"), L("PlannedDlvWeek"), L("Week"), bandOther, 0, 10, false, 60, all, 9);
    add(L("colColor"), L("Color"), L("Color"), bandOther, 0, 11, false, 40, unsorted, 9);
    add(L("colTruck"), L("Truck"), L("Truck"), bandOther, 0, 12, false, 50, all, 9);
    add(L("colTruckColorCode"), L("TruckColorCode"), L("Truck Color Code"), bandOther, 0, 13, false, 60, all, 9);
    add(L("colMaxPipeScrapPercent"), L("MaxPipeScrapPercent"), L("Max Scrap"), bandOther, 0, 14, false, 50,
        readOnly, 0);
    add(L("colListerName"), L("ListerName"), L("Uploaded"), bandOther, 0, 15, false, 70, readOnly, 0);
    add(L("colDriver"), L("Driver"), L("Driver"), bandOther, 0, 16, false, 50, all, 0);
    // index continues from 17 for six hidden columns; "SplitLevel" alone is captioned with a
    // blank, as "Split Level".
    index = 17;
    for (const char *f : {"ID", "JobID", "SplitLevel", "Marked", "BadCk", "Done"})
        add(L("col") + L(f), L(f), QString::compare(L(f), L("SplitLevel")) == 0 ? L("Split Level") : L(f), bandOther,
            0, index++, false, 40, all, 9);
    // The only column in row 1 of band 9.
    add(L("colBadFabHoursSum"), L("BadFabHoursSum"), L("Bad FabHours Sum"), bandOther, 1, 0, false, 40, all, 9);
}

// One list builder, items, serves both the footer and the two group summaries; its label names the
// count on colProjectName, and footer adds the colHangerPieces sum and a ",0" format to the
// colCompanyName count.
void TJobGrid::installSummaries()
{
    // The order of the footer items: Line, Nipple, Welded, NonWelded, Outlets,
    // Hanger, LineCombined, WeldedCombined for the counts and estimates...
    const QStringList sumOrder = {L("Line"),    L("Nipple"), L("Welded"),       L("NonWelded"),
                                  L("Outlets"), L("Hanger"), L("LineCombined"), L("WeldedCombined")};
    // ...and the to-do / done orders of their own.
    const QStringList toDoOrder = {L("Line"),      L("LineCombined"), L("Nipple"),  L("Welded"),
                                   L("WeldedCombined"), L("NonWelded"), L("Outlets"), L("Hanger")};
    const QStringList doneOrder = {L("Line"),      L("Nipple"),         L("LineCombined"), L("Welded"),
                                   L("NonWelded"), L("WeldedCombined"), L("Outlets"),      L("Hanger")};
    auto items = [&](const QString &label, bool footer) {
        QVector<GridSummaryItem> v;
        // sum quietly skips any name Column cannot find, so only columns that exist get an item.
        auto sum = [&](const QString &column, const QString &format) {
            const int id = Column(column);
            if (id >= 0)
                v.push_back({id, GridSummaryKind::Sum, format});
        };
        // Every list starts with a count over the project name column, labelled with label.
        v.push_back({Column(L("colProjectName")), GridSummaryKind::Count, label});
        for (const QString &a : sumOrder)
            sum(L("colFabCnt") + a, L(",0"));
        for (const QString &a : sumOrder)
            sum(L("colFab") + a, QString());
        sum(L("colWeight"), L(",0"));
        for (const QString &a : toDoOrder)
            sum(L("col") + a + L("ToDo"), L(",0"));
        for (const char *c : {"colHds", "colNip", "colDrops", "colMThrd", "colThrd", "colMainLines", "colMains",
                              "colLineWeld", "colMWeld", "colGrv"})
            sum(L(c), L(",0"));
        if (footer)
            sum(L("colHangerPieces"), L(",0"));
        v.push_back({Column(L("colCompanyName")), GridSummaryKind::Count, footer ? L(",0") : QString()});
        for (const QString &a : sumOrder)
            sum(L("colFabLeft") + a, QString());
        sum(L("colHdHours"), QString());
        for (const QString &a : doneOrder)
            sum(L("col") + a + L("Done"), L(",0"));
        return v;
    };
    // Existing group summaries are cleared before the day and week ones are set on their two
    // grouping columns.
    groups.setFooterSummary(items(JobGridTexts::DisplayedTotals, true));
    groups.clearGroupSummaries();
    groups.setGroupSummary(Column(L("colPlannedDlvDateFull")), items(JobGridTexts::DayTotals, false));
    groups.setGroupSummary(Column(L("colPlannedDlvWeek")), items(JobGridTexts::WeekTotals, false));
    // Group footers are set to stay visible.
    groups.setGroupFooterMode(GridFooterMode::AlwaysVisible);
}

// Applies the grid's styles, the per-column editors and alignments; the view draws the layout
// filled by buildDesign.
void TJobGrid::setupView()
{
    BandedGridView &v = *m_view;
    v.setObjectName(QStringLiteral("tvJob"));
    v.setBandLayout(&layout);
    v.setMultiSelect(true);
    v.setIncrementalSearch(true);
    v.setGroupRowHeight(18);
    v.setRowIndicatorVisible(true);
    // Shows the footer by m_showGrandTotals, which SetShowGrandTotals may change later.
    v.setFooterVisible(m_showGrandTotals);
    v.setContentStyle(JobGridViewStyles::cxSWhtBlk);
    v.setFooterStyle(JobGridViewStyles::cxSLtGrnBlk);
    v.setGroupStyle(JobGridViewStyles::cxSBlkLtYellow);
    v.setHeaderStyle(JobGridViewStyles::cxSBrwnBlk);
    v.setBandHeaderStyle(JobGridViewStyles::cxSLtLtGoldBlk);
    layout.setAutoWidth(true);

    auto editor = [&](const char *name, const GridEditorSpec &spec) {
        const int id = Column(L(name));
        if (id >= 0)
            v.setColumnEditor(id, spec);
    };
    // text is a default spec, used for the project and company name columns.
    GridEditorSpec text;
    GridEditorSpec jobNumber;
    // Job numbers take at most 15 characters and colOrrery at most 9.
    jobNumber.maxLength = 15;
    editor("colJobNumber", jobNumber);
    GridEditorSpec orrery;
    orrery.maxLength = 9;
    editor("colOrrery", orrery);
    editor("colProjectName", text);
    editor("colCompanyName", text);
    GridEditorSpec upper;
    upper.upperCase = true;
    editor("colHere", upper);
    editor("colLooseYN", upper);
    GridEditorSpec date;
    date.kind = GridEditorKind::Date;
    GridEditorSpec postedDate = date;
    postedDate.postImmediately = true;
    // Three date editors result: plain (colDateReqd, colUploadDate), posting at once
    // (colShippedDate), and posting at once without a button (colPlannedDlvDate, colToBeShipped).
    GridEditorSpec quietDate = postedDate;
    quietDate.showButton = false;
    editor("colPlannedDlvDate", quietDate);
    editor("colToBeShipped", quietDate);
    editor("colShippedDate", postedDate);
    editor("colDateReqd", date);
    editor("colUploadDate", date);
    GridEditorSpec memo;
    memo.kind = GridEditorKind::Memo;
    editor("colNotes", memo);
    GridEditorSpec truck;
    truck.kind = GridEditorKind::List;
    // The truck colour code is chosen from a fixed list of names.
    truck.items = JobGridTexts::TruckColorNames;
    editor("colTruckColorCode", truck);
    GridEditorSpec driver;
    // The driver lookup upper-cases its entry, posts at once, and opens a 30-row, 250-pixel
    // drop-down.
    driver.kind = GridEditorKind::Lookup;
    driver.upperCase = true;
    driver.dropDownRows = 30;
    driver.dropDownWidth = 250;
    driver.postImmediately = true;
    editor("colDriver", driver);

    // Left-aligned here; ApplyModeLayout sets it right-aligned on the board and back to left in
    // the normal layout.
    v.setColumnAlignment(Column(L("colJobNumber")), Qt::AlignLeft | Qt::AlignVCenter);
    v.setColumnAlignment(Column(L("colPriority")), Qt::AlignCenter);
    v.setColumnAlignment(Column(L("colColorText")), Qt::AlignCenter);
    v.setColumnHeaderStyle(Column(L("colPostedHours")), JobGridViewStyles::cxNonEditable);
    v.setColumnHeaderStyle(Column(L("colFabEfficiency")), JobGridViewStyles::cxNonEditable);
    v.setColumnHeaderStyle(Column(L("colMaxPipeScrapPercent")), JobGridViewStyles::cxBlack);
}

// Callers treat a negative id as no such column and then do nothing.
int TJobGrid::Column(const QString &name) const { return layout.columnOf(name); }

// Finds a column by its current data field, case-insensitively; the lowest id that matches wins.
// An empty field always gives -1, as does a field no column is bound to.
int TJobGrid::ColumnOfField(const QString &field) const
{
    if (field.isEmpty())
        return -1;
    for (int id = 0; id < layout.columnCount(); ++id)
        if (layout.column(id).field.compare(field, Qt::CaseInsensitive) == 0)
            return id;
    return -1;
}

// Any id outside m_validators, including -1, gives V::None.
JobGridValidator TJobGrid::Validator(int column) const
{
    return column >= 0 && column < m_validators.size() ? m_validators[column] : V::None;
}

// Reads the designed band, not the current one, so a column the board moved into band 0 still
// answers with its area, e.g. colFabCntNipple gives "Nipple". Project, Other and ids out of range
// give an empty string.
QString TJobGrid::AreaOfColumn(int column) const
{
    if (column < 0 || column >= layout.columnCount())
        return QString();
    const int band = layout.designState().columns[column].band;
    if (band < bandBranchline || band > bandHanger)
        return QString();
    return JobGridAreaWords()[band - bandBranchline];
}

// An unknown name is ignored.
void TJobGrid::show(const QString &name, bool visible)
{
    const int id = Column(name);
    if (id >= 0)
        layout.setColumnVisible(id, visible);
}

// An unknown name is ignored.
void TJobGrid::caption(const QString &name, const QString &text)
{
    const int id = Column(name);
    if (id >= 0)
        layout.setColumnCaption(id, text);
}

// Uses the design state for the target band, row and index.
void TJobGrid::moveToDesign(const QString &name)
{
    const int id = Column(name);
    if (id < 0)
        return;
    // A column already in its band keeps its place there (a restored view's
    // order); only one the board moved goes back.
    const GridColumn &d = layout.designState().columns[id];
    if (layout.column(id).band == d.band)
        return;
    layout.moveColumn(id, d.band, d.row, d.index);
}

// An unknown name is ignored.
void TJobGrid::SetMinWidth(const QString &columnName, int width)
{
    const int id = Column(columnName);
    if (id >= 0)
        layout.setColumnMinWidth(id, width);
}

// The flag is kept for setupView even when no view exists yet.
void TJobGrid::SetShowGrandTotals(bool on)
{
    m_showGrandTotals = on;
    if (m_view)
        m_view->setFooterVisible(on);
}

// Shows and hides columns from the view switches inside one layout update, then sets captions and
// band visibility; grand totals and the view's relayout follow after endUpdate.
void TJobGrid::ApplyView(const JobGridState &s)
{
    const ViewSwitches &v = s.view;
    layout.beginUpdate();
    const QStringList &words = JobGridAreaWords();
    // Area switches are not read on the board: every area band is hidden there by
    // ApplyBandVisibility.
    if (s.NoneWarehouseMode) {
        // Board: the total-hours columns go to row 0, hidden, and every
        // area detail column is hidden.
        int i = 0;
        // Each of the three goes to the end of row 0 in band 0, after the columns bandRowColumns
        // reports plus i, so they keep their order; a column already there is not moved.
        for (const char *c : {"colFabHours", "colPostedHours", "colFabEfficiency"}) {
            const int id = Column(L(c));
            if (layout.column(id).row != 0 || layout.column(id).band != bandProject)
                layout.moveColumn(id, bandProject, 0, layout.bandRowColumns(bandProject, 0, false).size() + i);
            layout.setColumnVisible(id, false);
            ++i;
        }
        // Only the detail hours columns are hidden here; the board already hid every column in
        // ApplyModeLayout.
        for (const QString &a : words) {
            show(L("colFabHours") + a, false);
            show(L("colFabEfficiency") + a, false);
        }
    } else {
        for (int i = 0; i < words.size(); ++i) {
            const QString &a = words[i];
            const int band = bandBranchline + i;
            // Example: with WeldMainsCombined on, the Welded and NonWelded bands give area false
            // and all their columns hide, while WeldedCombined shows those the switches allow.
            const bool area = AreaBandShown(band, s) && (band != bandHanger || v.ShowHangerdata);
            show(L("colFabCnt") + a, area && v.ShowPiecesColumns);
            show(L("col") + a + L("Pieces"), area && v.ShowPieces);
            show(L("col") + a + L("ToDo"), area && v.ShowToDo);
            show(L("col") + a + L("Done"), area && v.ShowDone);
            show(L("colFab") + a, area && v.ShowHoursColumns);
            show(L("colFabLeft") + a, area && v.ShowHoursLeftColumns);
            show(L("colMen") + a, area && v.ShowMenperArea);
            show(L("colFabHours") + a, area && v.ShowEfficiencyDetail);
            show(L("colFabEfficiency") + a, area && v.ShowEfficiencyDetail);
        }
        for (const char *c : {"colOutletsPiecesS", "colOutletsPiecesM", "colOutletsPiecesL"})
            show(L(c), s.ShowOutletSizes);
        // Only the Line band's men column changes least width: 42 with lines and nipples combined,
        // else 36.
        SetMinWidth(L("colMenLine"), s.LinesNipplesCombined ? 42 : 36);
        show(L("colOrrery"), v.ShowPickTicketNumberColumn);
        show(L("colPlannedDlvDate"), v.ShowPlannedDlvDate);
        show(L("colToBeShipped"), v.ShowToBeShippedDate);

        // The three total-hours columns: under "Job #" with the detail
        // option, else ahead of it in the first row.
        const bool detailRow = v.ShowEfficiencyDetail || !v.ShowEfficiency;
        const char *totals[] = {"colFabHours", "colPostedHours", "colFabEfficiency"};
        // A column is moved only when it is not already at the wanted row and index, so a repeated
        // call leaves the layout as it is.
        for (int i = 0; i < 3; ++i) {
            const int id = Column(L(totals[i]));
            const GridColumn &c = layout.column(id);
            if (detailRow && (c.row != 1 || c.index != i))
                layout.moveColumn(id, bandProject, 1, i);
            else if (!detailRow && (c.row != 0 || c.index != i))
                layout.moveColumn(id, bandProject, 0, i);
        }
        show(L("colFabHours"), v.ShowEfficiency);
        show(L("colFabEfficiency"), v.ShowEfficiency);
        show(L("colPostedHours"), v.ShowPostedHours);
    }
    if (m_view)
        m_view->setBandHeadersVisible(!s.NoneWarehouseMode);
    // Applies in both modes; on the board ApplyModeLayout has already cleared ShowShippedDate, so
    // it stays hidden.
    show(L("colShippedDate"), v.ShowShippedDate);
    // On the board these columns stay as ApplyModeLayout left them.
    if (!s.NoneWarehouseMode) {
        show(L("colUploadDate"), v.ShowUploadDate);
        show(L("colDateReqd"), v.ShowDateReqdDate);
        show(L("colTruck"), v.ShowTruck);
        show(L("colTruckColorCode"), v.ShowTruckColorCode);
        show(L("colMaxPipeScrapPercent"), v.ShowMaxScrapPercent);
        show(L("colListerName"), v.ShowUploadName);
        show(L("colDriver"), v.ShowDriver);
        show(L("colHdHours"), v.ShowHdHours);
    }
    show(L("colPriority"), v.ShowPriority);
    // These three also need IsSqlServer; otherwise they hide whatever their switch says.
    show(L("colPlcNumber"), v.ShowPLC && s.IsSqlServer);
    show(L("colFileFolder"), v.ShowBundlingFileFolder && s.IsSqlServer);
    show(L("colFileName"), v.ShowBundlingFileName && s.IsSqlServer);

    // Captions follow ShipViaTitle and PickTicketTitle.
    const ViewToggleCaptions t = ViewToggleTexts(v);
    caption(L("colShipVia"), t.shipViaColumn);
    caption(L("colOrrery"), t.pickTicketColumn);
    // Its own begin and end update run inside this function's pair.
    ApplyBandVisibility(s);
    layout.endUpdate();
    // Called after endUpdate, so the footer follows Showtotals on every apply.
    SetShowGrandTotals(v.Showtotals);
    if (m_view)
        m_view->doItemsLayout();
}

// Band 9 shows except on the board, bands 1 to 8 follow AreaBandShown, and the Project band always
// shows.
void TJobGrid::ApplyBandVisibility(const JobGridState &s)
{
    layout.beginUpdate();
    for (int b = bandBranchline; b <= bandOther; ++b)
        layout.setBandVisible(b, b == bandOther ? !s.NoneWarehouseMode : AreaBandShown(b, s));
    layout.setBandVisible(bandProject, true);
    layout.endUpdate();
}

// Binds the day and week grouping columns to the fab or the to-be-shipped dates and sets how the
// rows are grouped by them.
void TJobGrid::ApplyDateBasis(const JobGridState &s)
{
    const bool fab = s.view.ViewGroupByFabDate;
    const QString dayField = fab ? L("PlannedDlvDate") : L("ToBeShipped");
    const QString weekField = fab ? L("PlannedDlvWeek") : L("ToBeShippedWeek");
    const int day = Column(L("colPlannedDlvDateFull"));
    const int week = Column(L("colPlannedDlvWeek"));
    layout.beginUpdate();
    layout.setColumnField(day, dayField);
    layout.setColumnField(week, weekField);
    // With GroupByWeek, rows group by week first and by day inside it; otherwise the week column
    // is ungrouped and rows group by day alone.
    if (s.view.GroupByWeek) {
        layout.setColumnGroupIndex(week, 0);
        layout.setColumnGroupIndex(day, 1);
    } else {
        layout.setColumnGroupIndex(week, -1);
        layout.setColumnGroupIndex(day, 0);
    }
    // The lister column never stays grouped, whatever a restored view held.
    layout.setColumnGroupIndex(Column(L("colLastModifiedByLister")), -1);
    caption(L("colPlannedDlvDate"), DateBasisTexts(fab, s.view.ShowFabNotLoad, s.NoneWarehouseMode).plannedDateColumn);
    layout.endUpdate();
    // The table's bindings are set to the same fields as the layout's, so the grouping columns
    // read the dates they are named for.
    table.setColumnField(day, dayField);
    table.setColumnField(week, weekField);
    // Runs last so the group columns it reads carry the indexes just set.
    groups.setGroupColumns(layout.groupColumns());
}

// Copies from the design state only for ids present in both states.
void TJobGrid::RestoreDesignPlaces()
{
    // Every column back to its designed band, row, index, list place, width,
    // minimum width, caption and visibility; its binding, sorting and
    // grouping stay as they are.
    GridLayoutState next = layout.state();
    const GridLayoutState &design = layout.designState();
    for (int id = 0; id < next.columns.size() && id < design.columns.size(); ++id) {
        GridColumn &c = next.columns[id];
        const GridColumn &d = design.columns[id];
        c.band = d.band;
        c.row = d.row;
        c.index = d.index;
        c.width = d.width;
        c.minWidth = d.minWidth;
        c.caption = d.caption;
        c.visible = d.visible;
    }
    // The designed list order replaces the current one.
    next.listOrder = design.listOrder;
    layout.setState(next);
}

// Switches between the normal layout and the board for the state's NoneWarehouseMode, changing the
// state's switches where the board needs it.
void TJobGrid::ApplyModeLayout(JobGridState &s)
{
    // Worked out before m_board is overwritten: only a move from board to normal restores the
    // design places.
    const bool leavingBoard = m_board && !s.NoneWarehouseMode;
    m_board = s.NoneWarehouseMode;
    layout.beginUpdate();
    // The board placed, sized and renamed the Project band's columns its own
    // way: a normal branch starts again from the designed layout, as at start.
    if (leavingBoard)
        RestoreDesignPlaces();
    if (!m_board) {
        if (m_view) {
            m_view->setHeaderStyle(JobGridViewStyles::cxSBrwnBlk);
            m_view->setHeaderHeight(0);
        }
        // Normal-mode colours for day and week totals and the group styles.
        Colours.DayTotalsColour = QColor(0xC0, 0xDC, 0xC0);
        Colours.WeekTotalsColour = Qt::white;
        Colours.StyleBaseContent = {QColor(0xE8, 0xDD, 0x95), QColor(), false};
        Colours.StyleOuterGroup = {QColor(0x00, 0x00, 0x80), Qt::white, true};
        Colours.StyleBoardDateGroup = {Colours.StyleBaseContent.background, QColor(), true};
        // Moves back only those of these columns the board took out of their band; one already in
        // its band keeps its place.
        for (const char *c : {"colUploadDate", "colToBeShipped", "colPlannedDlvDate", "colWeight", "colShippedDate",
                              "colHangerPieces"})
            moveToDesign(L(c));
        if (m_view)
            m_view->setColumnAlignment(Column(L("colJobNumber")), Qt::AlignLeft | Qt::AlignVCenter);
        // The board renamed these columns in kBoardPlaces, so each gets its own caption back.
        caption(L("colCompanyName"), L("Company Name"));
        caption(L("colProjectName"), L("Project Name"));
        caption(L("colHangerPieces"), L("Hanger Pieces"));
        caption(L("colJobNumber"), L("Job #"));
        caption(L("colToBeShipped"), L("To Be Shipped Date"));
        caption(L("colWeight"), L("Weight"));
        // The board renames these two as well; a normal branch shows their own names.
        caption(L("colUploadDate"), L("Upload Date"));
        caption(L("colShippedDate"), L("Shipped Date"));
        // colToBeShipped goes back to 44 for both least width and width, as designed.
        SetMinWidth(L("colToBeShipped"), 44);
        layout.setColumnWidth(Column(L("colToBeShipped")), 44);
        // colPlannedDlvDate takes back its designed least width, replacing the BoardDateWidth the
        // board set.
        SetMinWidth(L("colPlannedDlvDate"), layout.designState().columns[Column(L("colPlannedDlvDate"))].minWidth);
        // The board-only columns hide, then the five core columns show whatever came before.
        for (const QString &c : BoardColumns())
            show(c, false);
        for (const char *c : {"colJobNumber", "colProjectName", "colCompanyName", "colWeight", "colShipVia"})
            show(L(c), true);
    } else {
        // Sorting is cleared on entering the board.
        layout.clearSorting();
        if (m_view) {
            m_view->setHeaderStyle(JobGridViewStyles::cxLtBlueBlk);
            m_view->setHeaderHeight(42);
        }
        Colours.DayTotalsColour = QColor(0x33, 0xCC, 0xCC);
        Colours.WeekTotalsColour = QColor(0x00, 0xFF, 0x00);
        Colours.StyleBaseContent = {QColor(), QColor(), false};   // the system window colour
        Colours.StyleOuterGroup = {QColor(0x00, 0xFF, 0x00), Qt::black, true};
        Colours.StyleBoardDateGroup = {QColor(0x33, 0xCC, 0xCC), QColor(), true};
        // The board groups by to-be-shipped dates, so a following ApplyDateBasis binds the
        // grouping columns to ToBeShipped.
        s.view.ViewGroupByFabDate = false;
        if (m_view)
            m_view->setColumnAlignment(Column(L("colJobNumber")), Qt::AlignRight | Qt::AlignVCenter);
        // Every column hides first; only those in kBoardPlaces show again below.
        for (int id = 0; id < layout.columnCount(); ++id)
            layout.setColumnVisible(id, false);
        int index = 0;
        // Places each board column in row 0 of band 0 at its place in kBoardPlaces, with that
        // place as list index and the board's caption.
        for (const BoardPlace &p : kBoardPlaces) {
            const int id = Column(L(p.column));
            layout.moveColumn(id, bandProject, 0, index);
            layout.setColumnListIndex(id, index);
            layout.setColumnCaption(id, L(p.caption));
            int least = p.minWidth;
            // The string_view compare checks the text, not the pointer.
            if (p.column == std::string_view("colToBeShipped") || p.column == std::string_view("colPlannedDlvDate"))
                least = std::max(least, BoardDateWidth(m_view ? m_view->font() : QGuiApplication::font()));
            // A least width of 0 leaves the column's width and least width as they are.
            if (least > 0) {
                layout.setColumnMinWidth(id, least);
                layout.setColumnWidth(id, std::max(layout.column(id).width, least));
            }
            layout.setColumnVisible(id, true);
            ++index;
        }
        // Shipped date is in kBoardPlaces but is hidden again, and its switch is cleared so
        // ApplyView keeps it hidden.
        show(L("colShippedDate"), false);
        s.view.ShowShippedDate = false;
    }
    // The special headers take the new mode's header style (and the board's
    // own style for those who may set their override notes).
    if (m_view) {
        // Runs on every mode change, so leaving the board clears the board's header style from
        // these columns.
        for (const QString &c : SpecialHeaderColumns()) {
            const int id = Column(c);
            if (m_board && s.MultiHeaderRights)
                m_view->setColumnHeaderStyle(id, JobGridViewStyles::cxSMultiHeader);
            else
                m_view->clearColumnHeaderStyle(id);
        }
    }
    layout.endUpdate();
}

// Shows the six core columns, then ApplyView applies the switches again and may hide some of them,
// e.g. colToBeShipped with ShowToBeShippedDate off.
void TJobGrid::RestoreHiddenColumns(const JobGridState &s)
{
    layout.beginUpdate();
    for (const char *c : {"colJobNumber", "colProjectName", "colCompanyName", "colWeight", "colToBeShipped",
                          "colShipVia"})
        show(L(c), true);
    layout.endUpdate();
    ApplyView(s);
}

// Only clears sorting; nothing else of the layout changes.
void TJobGrid::RestoreSortOrder() { layout.clearSorting(); }
