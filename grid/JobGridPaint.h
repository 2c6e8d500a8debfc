#pragma once
// How the schedule grid paints: the named styles, the content style of every
// column, the group-row style, the display texts of cells and group rows, the
// number and hour cells the program draws itself and the footer colouring.
//
// The rules read a row only as it is held in memory: a JobPaintSource gives
// values by field index, the indexes being resolved once per load (or
// layout change) into JobPaintFields and JobPaintColumn. Nothing here touches
// a database while the grid paints; what the database used to be asked per
// cell (the bundling file folder of a job) arrives in the env, filled at load.

#include "grid/JobGrid.h"
#include "grid/JobGridOptions.h"
#include "platform/grid/GridHooks.h"

#include <QColor>
#include <QHash>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

class Dataset;
class QPainter;

// What the main window hands the painting rules.
struct JobGridPaintEnv {
    const bool *RecordRulesRunning = nullptr;      // while the record rules run: base styles
    const ViewSwitches *view = nullptr;            // ShowDone, GroupByWeek, ViewGroupByFabDate, ShowFabNotLoad, ShowEfficiencyDetail
    bool IsSqlServer = false;
    bool BundlingAllowed = false;
    int PipeScrapWarningPercent = 10;
    QHash<qint64, QString> JobFileFolders;         // ID -> FileFolder, filled at each load (replaces a per-cell query)
    QVector<QPair<QString, int>> DriverColours;    // "<Initials>:" -> Color (Windows colour int)
    std::function<void(const QString &label)> showLegend;   // "lblShipped", "lblError", "lblToDo", "lblRevision"
    std::function<void(unsigned msg, int wParam)> post;     // WM_SETHDSMINWIDTH / WM_SETSHIPMINWIDTH (platform/MessageNumbers.h)
};

// --- styles ------------------------------------------------------------------------------
// An invalid colour means the default: the view's content text colour for
// text, the platform's window colour for a background.
namespace JobGridStyles {
inline const GridCellStyle cxSWhiBlk{Qt::white, Qt::black, false};
inline const GridCellStyle cxSGoldBldMaroon{QColor(0xE8, 0xB7, 0x0D), Qt::black, true};   // bold outside board mode
inline const GridCellStyle cxSGoldBlk{QColor(0xE8, 0xB7, 0x0D), Qt::black, false};
inline const GridCellStyle cxNavyBlueWht{QColor(0x00, 0x00, 0x80), Qt::white, false};
inline const GridCellStyle cxSSilvrBlk{QColor(0xC0, 0xC0, 0xC0), Qt::black, false};
inline const GridCellStyle cxSGrayBlk{QColor(0x80, 0x80, 0x80), Qt::black, false};
inline const GridCellStyle cxSGrayWh{QColor(0x80, 0x80, 0x80), Qt::white, false};
inline const GridCellStyle StyleToDoYellow{QColor(0xFF, 0xFF, 0x00), Qt::black, false};
inline const GridCellStyle StyleOverDone{QColor(0xFA, 0x85, 0x7E), Qt::black, false};
inline const GridCellStyle cxStyleLtOrgWhite{QColor(0xE7, 0x83, 0x14), Qt::white, false};
inline const GridCellStyle cxSFabEfficiency{QColor(0xD6, 0xD6, 0xD6), Qt::black, false};
inline const GridCellStyle StyleRedFlag{QColor(0xFF, 0x00, 0x00), QColor(), false};
inline const GridCellStyle StyleMarkedPart{QColor(0x80, 0x80, 0xE6), QColor(), false};
inline const GridCellStyle StyleSplitPart{QColor(0xA6, 0xCA, 0xF0), QColor(), false};
inline const GridCellStyle StyleHasNote{QColor(0x80, 0x00, 0x80), Qt::white, false};
inline const GridCellStyle StyleRevision{QColor(0xF7, 0x60, 0x17), Qt::black, false};
inline const GridCellStyle StyleScrapOverLimit{QColor(0xFF, 0x00, 0x00), Qt::black, false};
inline const GridCellStyle StyleUnassignedGroup{QColor(0xFF, 0x00, 0xFF), QColor(), false};
inline const GridCellStyle cxRed{QColor(0xFF, 0x00, 0x00), Qt::black, false};
inline const GridCellStyle cxBlue{QColor(0x00, 0x00, 0xFF), Qt::black, false};
inline const GridCellStyle cxGreen{QColor(0x00, 0xFF, 0x00), Qt::black, false};
inline const GridCellStyle cxYellow{QColor(0xFF, 0xFF, 0x00), Qt::black, false};
inline const GridCellStyle cxPurple{QColor(0x80, 0x00, 0x80), Qt::white, false};
inline const GridCellStyle cxFuchsia{QColor(0xFF, 0x00, 0xFF), Qt::black, false};
inline const GridCellStyle cxAqua{QColor(0x00, 0xFF, 0xFF), Qt::black, false};
inline const GridCellStyle cxMaroon{QColor(0x80, 0x00, 0x00), Qt::white, false};
inline const GridCellStyle cxOrange{QColor(0xFF, 0x8C, 0x00), Qt::black, false};
inline const GridCellStyle cxWhite{QColor(0xFF, 0xFF, 0xFF), Qt::black, false};
inline const QColor FooterToDoYellow{0xFF, 0xFF, 0x00};
} // namespace JobGridStyles

// The style of a truck colour code ("Red" ... "White", exact case); false
// for any other text.
bool TruckColourStyle(const QString &code, GridCellStyle &style);
// The style of a flagged job's own colour: background the stored colour
// (a Windows colour int, blue in the high byte), text ContrastTextColor of
// it. False when the value is no colour (negative or above 0xFFFFFF).
bool FlagColourStyle(qint64 colourValue, GridCellStyle &style);

// --- reading rows ------------------------------------------------------------------------------
// The rows the rules read, by field index.
class JobPaintSource {
public:
    virtual ~JobPaintSource() = default;
    virtual int fieldIndex(const QString &field) const = 0;     // ignoring case; -1 when absent
    virtual QVariant value(int row, int fieldIndex) const = 0;  // null for -1 or a row out of range
};

// A Dataset's rows as they are held in memory.
class DatasetPaintSource : public JobPaintSource {
public:
    explicit DatasetPaintSource(const Dataset *dataset = nullptr) : m_dataset(dataset) {}
    void setDataset(const Dataset *dataset) { m_dataset = dataset; }
    int fieldIndex(const QString &field) const override;
    QVariant value(int row, int fieldIndex) const override;

private:
    const Dataset *m_dataset;
};

// Rows held in memory (tests, previews): field names and one value list per row.
class MemoryPaintSource : public JobPaintSource {
public:
    explicit MemoryPaintSource(const QStringList &fields = {});
    void setFields(const QStringList &fields);
    int addRow(const QVariantHash &values);    // by field name, ignoring case; unknown names are ignored
    void setValue(int row, const QString &field, const QVariant &value);
    int rowCount() const { return int(m_rows.size()); }
    int fieldIndex(const QString &field) const override;
    QVariant value(int row, int fieldIndex) const override;

private:
    QStringList m_fields;
    QHash<QString, int> m_index;   // lower case -> index
    QVector<QVector<QVariant>> m_rows;
};

// The fixed fields the rules read.
enum class JobField {
    ID, JobID, ProjectName, Flagged, Color, ShippedDate, BadCk, Done, SplitLevel, Marked, LastModifiedByLister,
    ToBeShipped, PlannedDlvDate, FileFolder, Notes, TruckColorCode, MaxPipeScrapPercent, Driver, BadFabHoursSum,
    Special, Weight, OutNote, Hds, HdsNote, Location, LocationNote,
    FabLine, FabNipple, FabWelded, FabNonWelded, FabOutlets, FabHanger,
    Count
};
const QString &JobFieldName(JobField field);

// The fixed fields' indexes in one source, resolved once per load.
struct JobPaintFields {
    std::array<int, int(JobField::Count)> index{};
    void resolve(const JobPaintSource &source);
    int operator[](JobField f) const { return index[size_t(f)]; }
};

// Which rule a column follows.
enum class JobStyleRule {
    Typical, PlannedDlvDate, JobNumber, Orrery, ProjectName, CompanyName, TruckColorCode, MaxPipeScrapPercent,
    Driver, Efficiency
};
enum class JobTextRule {
    None, ShowHHMM, FabLeft, TotalFabEff, AreaFabEff, PostedHours, Date, PlannedDlvDate, ToBeShipped, Hds,
    Location, Weight, MaxPipeScrap
};
enum class JobDrawRule { None, CommaNumber, HoursHHMM, Weight, Location, ToBeShipped };
enum class JobFooterRule { Plain, Hours };

// One column as the rules see it, worked out once per load or layout change.
struct JobPaintColumn {
    QString name;              // "colLineDone"
    QString n;                 // the name without "col": "LineDone"
    int valueIndex = -1;       // the cell's own field
    bool quantity = false;     // IsQuantityField(n)
    int quantityKind = 2;      // 0 Done, 1 ToDo, 2 neither
    int piecesIndex = -1;      // AreaPiecesField(n)
    int fabIndex = -1;         // Fab<A> of a "Fab Eff." column
    int fabHoursIndex = -1;    // FabHours<A> of a "Fab Eff." column
    JobStyleRule style = JobStyleRule::Typical;
    JobTextRule text = JobTextRule::None;
    JobDrawRule draw = JobDrawRule::None;
    JobFooterRule footer = JobFooterRule::Plain;
};
// The column's rules from its component name and bound field.
JobPaintColumn MakeJobPaintColumn(const QString &name, const QString &field, const JobPaintSource &source);

// One row of a source, read through the resolved indexes.
struct JobPaintRow {
    const JobPaintSource *source = nullptr;
    const JobPaintFields *fields = nullptr;
    int row = -1;
    QVariant operator[](JobField f) const { return source->value(row, (*fields)[f]); }
    QVariant at(int fieldIndex) const { return source->value(row, fieldIndex); }
};

// A record cell: the row, the column (null: the rules without a column) and
// the view's focus.
struct JobPaintCell {
    JobPaintRow row;
    const JobPaintColumn *column = nullptr;
    bool focusedRow = false;
    bool focusedCell = false;
    bool editing = false;            // the cell's editor is open
    bool focusedColumn = false;      // the view's focused column is this cell's column (any row)
};

// What the rules know beyond the row.
struct JobPaintRules {
    const JobGridPaintEnv *env = nullptr;
    bool boardMode = false;
    JobGridModeColours colours;
    GridCellStyle viewContentStyle = JobGridViewStyles::cxSWhtBlk;
    bool recordRulesRunning() const { return env && env->RecordRulesRunning && *env->RecordRulesRunning; }
    void showLegend(const QString &label) const
    {
        if (env && env->showLegend)
            env->showLegend(label);
    }
};

// --- content styles --------------------------------------------------------------------------------------
// The ordinary cell style (steps 1 to 5; without a column steps 1 to 4).
GridCellStyle JobContentStyle(const JobPaintRules &rules, const JobPaintCell &cell, const GridCellStyle &base);
GridCellStyle EfficiencyContentStyle(const JobPaintRules &rules, const JobPaintCell &cell);
// The style of a cell by its column's rule (the ordinary rule for a cell
// without a column).
GridCellStyle JobCellStyle(const JobPaintRules &rules, const JobPaintCell &cell);
// The group-row style: level 0 is the outer grouping level; a null value is
// the unassigned date group.
GridCellStyle JobGroupStyle(const JobPaintRules &rules, int level, const QVariant &groupValue);

// --- texts ---------------------------------------------------------------------------------------------
// The display text of a cell whose text arrives as the view shows its value.
QString JobCellDisplayText(const JobPaintRules &rules, const JobPaintCell &cell, const QString &text);
// What a cell shows on screen and how it gives way when it does not fit:
// numbers, hours, percentages and dates fill with "#", notes and other text
// elide; the cells the program draws show their drawn text (thousands
// separators, H:MM) and a note drawn in place of a value is bold. text: the
// display text; viewFit: the view's choice, kept for columns without a rule.
GridShownText JobCellShownText(const JobPaintRules &rules, const JobPaintCell &cell, const QString &text,
                               GridTextFit viewFit);
// The text a drawn number cell shows: thousands separators, no decimals;
// empty counts as "0"; text that is no number is shown as it is.
QString CommaNumberText(const QString &text);
// The text a drawn hours cell shows: "0" empty, text without ":" as H:MM.
QString DrawnHoursText(const QString &text);
// A date text without its year (cut before the last "/").
QString DateTextWithoutYear(const QString &text);
// Hours as the grid shows them (HoursToHMM, trimmed).
QString GridHoursText(double hours);

enum class JobGroupKind { Day, Week };
// The text of a day or week group row. toBeShippedBasis: the grouping is on
// ToBeShipped (else PlannedDlvDate); value: the group's day or week key, null
// for the unassigned group.
QString JobGroupRowText(JobGroupKind kind, bool toBeShippedBasis, bool showFabNotLoad, bool boardMode,
                        const QVariant &value);

// --- footers ---------------------------------------------------------------------------------------------
// The colour of the footer rows, carried from the label cell to the cells
// after it in drawing order. A row starts in the plain footer style.
class JobFooterPainter {
public:
    struct Result {
        GridCellStyle style;
        QString text;
    };
    // cellIndex 0 starts a new row. caption: the column's caption.
    Result cell(const JobPaintRules &rules, int cellIndex, const QString &caption, JobFooterRule rule,
                const GridCellStyle &plain, const QString &text);

private:
    QColor kindColour(const JobPaintRules &rules) const;
    QColor m_colour;     // FooterColour; invalid: the plain footer style
    int m_kind = -1;     // FooterKind; -1 before a label cell
};

// --- the grid ---------------------------------------------------------------------------------------------
// The grid column bound to a field (ignoring case); -1 when none.
int ColumnIndexOfField(const TJobGrid &grid, const QString &field);
// The rectangle of a record cell of the column bound to a field, from the
// view as it stands; empty when hidden, absent or without a view.
QRect CellRectOfField(const TJobGrid &grid, int visibleRow, const QString &field);

// The painting state of one grid (created by InstallJobGridPaint, kept by
// the view's hooks). Refresh() works out the fields and columns again; the
// hooks call it by themselves when the dataset is reset or the layout changes.
class JobGridPainter {
public:
    JobGridPainter(TJobGrid &grid, JobGridPaintEnv &env);
    void Refresh();
    // Drops the shown text kept from the styling of a cell for its drawing.
    void ForgetShownText() { m_lastShown.valid = false; }
    JobPaintRules Rules() const;
    const JobPaintColumn *Column(int column) const;
    JobPaintCell Cell(const GridCellContext &ctx) const;

    void CellStyle(const GridCellContext &ctx, GridCellStyle &style);
    void DisplayText(const GridCellContext &ctx, QString &text);
    void ShownText(const GridCellContext &ctx, GridShownText &shown);
    bool DrawCell(QPainter &p, const QRect &r, const GridCellContext &ctx, const GridCellStyle &style,
                  const QString &text);
    void GroupStyle(const GridGroupContext &ctx, GridCellStyle &style);
    void GroupText(const GridGroupContext &ctx, QString &text);
    bool DrawFooterCell(QPainter &p, const QRect &r, const GridFooterCellContext &ctx, GridCellStyle &style,
                        QString &text);

private:
    void ensureFresh();
    GridCellStyle resolved(const GridCellStyle &s) const;

    TJobGrid &m_grid;
    JobGridPaintEnv &m_env;
    DatasetPaintSource m_source;
    JobPaintFields m_fields;
    QVector<JobPaintColumn> m_columns;   // by column id
    QVector<QString> m_captions;         // by column id
    int m_dayColumn = -1;
    int m_weekColumn = -1;
    int m_hdsColumn = -1;
    int m_shipColumn = -1;
    bool m_stale = true;
    JobFooterPainter m_footer;
    struct LastShown {
        int sourceRow = -1;
        int column = -1;
        QString text;
        GridShownText shown;
        bool valid = false;
    } m_lastShown;   // the shown text of the cell just styled, for its drawing
};

// Fills the view's painting hooks (cellStyle, displayText, shownText,
// customDrawCell, groupStyle, groupText, customDrawFooterCell). The env must outlive the
// grid's view. Without a view it does nothing and returns null.
std::shared_ptr<JobGridPainter> InstallJobGridPaint(TJobGrid &grid, JobGridPaintEnv &env);
