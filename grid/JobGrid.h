#pragma once
// The schedule grid `grdJob` / `tvJob`: its ten bands and every column (field,
// caption, band, row and index, minimum width, editor, tag), the footer and
// group summaries, and the operations that show and place the columns for
// the user's view switches, the open branch's combine modes, the date basis
// and the board layout of warehouse "None".
//
// TJobGrid works on a layout, a table model and a group model its owner
// keeps (the main window's schedule); the view is optional so the layout
// rules can be used and tested without a window.

#include "grid/JobGridOptions.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridHooks.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

class BandedGridView;
class GridGroupModel;
class GridTableModel;

// Band ids, in design order (band id = index).
enum JobGridBand {
    bandProject = 0,
    bandBranchline,
    bandNipple,
    bandLineNippleCombined,
    bandWeldedMain,
    bandNonWelded,
    bandWeldNonWeldCombined,
    bandOutlets,
    bandHanger,
    bandOther,
};

// The area word of each area band (bands 1 to 8), in band order: "Line",
// "Nipple", "LineCombined", "Welded", "NonWelded", "WeldedCombined",
// "Outlets", "Hanger".
const QStringList &JobGridAreaWords();

// Which validation an editable column's edits go through.
enum class JobGridValidator {
    None,
    Quantity,      // Oper, Pieces, Weight: the quantity validator
    ToDo,          // Pieces To Do
    Done,          // Done
    CrewSize,      // Men
    Priority,
    PlannedDate,   // Fab / Load date
    ToBeShipped,
    ShippedDate,
};

// The colours that change with the mode (set by ApplyModeLayout).
struct JobGridModeColours {
    QColor DayTotalsColour{0xC0, 0xDC, 0xC0};
    QColor WeekTotalsColour{Qt::white};
    QColor DisplayedTotalsColour{0xBA, 0xB1, 0x72};
    GridCellStyle StyleBaseContent{QColor(0xE8, 0xDD, 0x95), QColor(), false};
    GridCellStyle StyleOuterGroup{QColor(0x00, 0x00, 0x80), Qt::white, true};
    GridCellStyle StyleBoardDateGroup{QColor(0xE8, 0xDD, 0x95), QColor(), true};
};

// The view styles of tvJob.
namespace JobGridViewStyles {
inline const GridCellStyle cxSWhtBlk{QColor(0xC0, 0xC0, 0xC0), Qt::black, false};        // content
inline const GridCellStyle cxSLtGrnBlk{QColor(0xC0, 0xDC, 0xC0), Qt::black, false};      // footer
inline const GridCellStyle cxSBlkLtYellow{QColor(0xE8, 0xDD, 0x95), Qt::black, true};     // group rows
inline const GridCellStyle cxSBrwnBlk{QColor(0xDB, 0xA6, 0x75), Qt::black, false};       // header, normal
inline const GridCellStyle cxLtBlueBlk{QColor(0xA6, 0xCA, 0xF0), Qt::black, false};      // header, board
inline const GridCellStyle cxSLtLtGoldBlk{QColor(0xD9, 0xD3, 0x91), Qt::black, false};   // band header
inline const GridCellStyle cxSMultiHeader{QColor(0xFF, 0xFF, 0x80), Qt::black, true};    // board override columns
inline const GridCellStyle cxNonEditable{QColor(0xD6, 0xD6, 0xD6), Qt::black, false};
inline const GridCellStyle cxBlack{Qt::black, Qt::white, false};
} // namespace JobGridViewStyles

// The captions that follow the date basis and the wording.
struct DateBasisCaptions {
    QString DateBasisWord;              // "Fab", "Load", "To Be Shipped", "Out date"
    QString includeUnassigned;          // mnuViewIncludeUnassignedShipDates
    QString includeOnlyUnassigned;      // mnuViewIncludeOnlyUnassignedShipDates
    QString excludeUnassigned;          // mnuViewExcludeUnassignedShipDates
    QString popUpFabDate;               // mnuPopUpFabDate (planned basis only; else empty)
    QString dateFromLabel;              // lblDateFrom
    QString confirmDateReassignment;    // mnuOptionsConfirmDateReassignment
    QString plannedDateColumn;          // colPlannedDlvDate
    QString showPlannedDateBox;         // chkViewShowPlannedDlvDate
    QString sortByFabDate;              // mnuViewGroupbyFabDate
};
// fabBasis: "Sort by Fab Date" is checked.
DateBasisCaptions DateBasisTexts(bool fabBasis, bool showFabNotLoad, bool boardMode);

// The captions that follow the three caption toggles.
struct ViewToggleCaptions {
    QString shipViaColumn, shipViaMenu;                                   // colShipVia, mnuViewShipViaOrCity
    QString pickTicketColumn, pickTicketBox, pickTicketMenu;             // colOrrery, chk..., mnu...
    QString fabLoadMenu;                                                  // mnuViewFabDatetoLoadDate
};
ViewToggleCaptions ViewToggleTexts(const ViewSwitches &view);

// One Show Options box: its component name, caption, stored name, default
// and the switch it sets.
struct ShowOptionBox {
    QString name;           // "chkViewShowPieces"
    QString caption;        // as shown ("&&" already made "&")
    QString registryValue;  // "ShowPieces"
    bool defaultOn = false;
    bool ViewSwitches::*member = nullptr;
    bool boardHidden = false;   // hidden in board mode
};
// In panel order.
const QVector<ShowOptionBox> &ShowOptionBoxes();
// The switch a column's field unchecks when the user hides the column
// (Orrery, PlannedDlvDate, ToBeShipped, ...); nullptr for other fields.
bool ViewSwitches::*SwitchOfHiddenField(const QString &field);

class TJobGrid {
public:
    // Builds the design into the empty layout and binds the table model's
    // columns to it; the view (when given) gets the view settings, editors,
    // alignments and column header styles.
    TJobGrid(GridBandLayout &layout, GridTableModel &table, GridGroupModel &groups, BandedGridView *view = nullptr);

    GridBandLayout &layout;
    GridTableModel &table;
    GridGroupModel &groups;
    BandedGridView *view() const { return m_view; }

    // Column id by component name ("colJobNumber"), ignoring case; -1.
    int Column(const QString &name) const;
    // Column id of the grid column bound to the field, ignoring case; -1.
    int ColumnOfField(const QString &field) const;
    JobGridValidator Validator(int column) const;

    // --- state ------------------------------------------------------------------------
    bool BoardMode() const { return m_board; }
    JobGridModeColours Colours;
    bool ShowGrandTotals() const { return m_showGrandTotals; }

    // --- operations -------------------------------------------------------------------
    // Column visibility, row positions and captions from the switches, then
    // the band visibility and a re-layout. (The caller checks StartupComplete.)
    void ApplyView(const JobGridState &state);
    void ApplyBandVisibility(const JobGridState &state);
    // Binds the day and week grouping columns to the date basis, sets the
    // grouping levels and re-captions colPlannedDlvDate.
    void ApplyDateBasis(const JobGridState &state);
    // Normal layout or board layout (state.NoneWarehouseMode). The board
    // layout clears the switches it turns off (ShowShippedDate, and
    // ViewGroupByFabDate: the board groups by the To Be Shipped date).
    void ApplyModeLayout(JobGridState &state);
    // colPlannedDlvDate's content font is bold outside board mode.
    bool PlannedDateBold() const { return !m_board; }
    // Shows the always-shown columns again, then ApplyView.
    void RestoreHiddenColumns(const JobGridState &state);
    // Clears every column sort (priority order comes back).
    void RestoreSortOrder();
    // Footer of the whole view (ShowGrandTotals).
    void SetShowGrandTotals(bool on);
    // Minimum widths the painting raises (WM_SETHDSMINWIDTH, WM_SETSHIPMINWIDTH).
    void SetMinWidth(const QString &columnName, int width);

    // The area word a column serves ("Line", ...); empty for band 0 and 9 columns.
    QString AreaOfColumn(int column) const;

private:
    void buildDesign();
    void installSummaries();
    void setupView();
    void show(const QString &name, bool visible);
    void caption(const QString &name, const QString &text);
    void moveToDesign(const QString &name);
    void RestoreDesignPlaces();

    BandedGridView *m_view = nullptr;
    QVector<JobGridValidator> m_validators;   // by column id
    bool m_board = false;
    bool m_showGrandTotals = false;
};

// Texts of the grid.
namespace JobGridTexts {
inline const QString DisplayedTotals = QStringLiteral("Displayed Totals");
inline const QString DayTotals = QStringLiteral("Day totals");
inline const QString WeekTotals = QStringLiteral("Week totals");
inline const QStringList TruckColorNames = {
    QStringLiteral("Red"),     QStringLiteral("Blue"),    QStringLiteral("Green"), QStringLiteral("Yellow"),
    QStringLiteral("Purple"),  QStringLiteral("Fuchsia"), QStringLiteral("Aqua"),  QStringLiteral("Maroon"),
    QStringLiteral("Orange"),  QStringLiteral("White")};
} // namespace JobGridTexts
