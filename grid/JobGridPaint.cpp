/*
 * Turns the schedule grid's rows into cell colours, texts and custom drawing. MakeJobPaintColumn
 * reads each layout column's name once and fixes four rules for it: style, display text, drawing
 * and footer. The free functions apply those rules to a row read through a JobPaintSource, which
 * is either a dataset or an in-memory table. JobGridPainter holds the per-column rules and the
 * resolved field indexes, and InstallJobGridPaint routes the view's hooks to it. The painter is
 * rebuilt on a model reset or layout change, and ShownText leaves a one-cell cache that the next
 * DrawCell for the same cell uses.
 */
#include "grid/JobGridPaint.h"

#include "common/ColorValues.h"
#include "common/ContrastColor.h"
#include "common/DateTexts.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/ValueConversions.h"
#include "jobs/rules/SplitTotals.h"
#include "jobs/rules/WorkAreas.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridSummary.h"
#include "platform/grid/GridTableModel.h"

#include <QDate>
#include <QPainter>

#include <cmath>
#include <initializer_list>
#include <iterator>

namespace {

// Legend label names. The style functions pass them to rules.showLegend whenever a cell takes the
// matching shipped, error, to-do or revision look.
const QString kLblShipped = QStringLiteral("lblShipped");
const QString kLblError = QStringLiteral("lblError");
const QString kLblToDo = QStringLiteral("lblToDo");
const QString kLblRevision = QStringLiteral("lblRevision");

// Falls back to a default-constructed ViewSwitches when there is no env or it carries no view, so
// the header's defaults apply (ShowDone and ShowEfficiencyDetail both false).
const ViewSwitches &ViewOf(const JobPaintRules &rules)
{
    static const ViewSwitches defaults;
    return rules.env && rules.env->view ? *rules.env->view : defaults;
}

// Shorthands that read one row field by JobField and convert it with the VarTo...Def and
// IsNullValue helpers.
bool Flag(const JobPaintRow &r, JobField f) { return VarToBoolDef(r[f]); }
int Int(const JobPaintRow &r, JobField f) { return VarToIntDef(r[f]); }
QString Text(const JobPaintRow &r, JobField f) { return VarToStrDef(r[f]); }
bool Null(const JobPaintRow &r, JobField f) { return IsNullValue(r[f]); }

// The navy focus highlight is applied last in the style functions, so it overrides every other
// look except while the cell is being edited.
bool FocusedCellNotEditing(const JobPaintCell &c) { return c.focusedCell && !c.editing; }

// Steps 1 to 4 of the ordinary rule; false when the record rules run (the
// base stands).
bool RowSteps(const JobPaintRules &rules, const JobPaintCell &cell, GridCellStyle &s)
{
    // While the record rules run, the caller keeps the base style untouched. Later steps override
    // earlier ones: flag colour, then the gold focused row, then the shipped look. A shipped row
    // that has focus ends up gray, not gold.
    if (rules.recordRulesRunning())
        return false;
    const JobPaintRow &r = cell.row;
    if (Flag(r, JobField::Flagged)) {
        // A negative colour skips the flag colour. An invalid colour value also leaves s
        // unchanged, because FlagColourStyle returns false without writing.
        const int colour = Int(r, JobField::Color);
        if (colour >= 0)
            FlagColourStyle(colour, s);
    }
    if (cell.focusedRow)
        s = JobGridStyles::cxSGoldBlk;
    if (!Null(r, JobField::ShippedDate)) {
        s = cell.focusedRow ? JobGridStyles::cxSGrayBlk : JobGridStyles::cxSSilvrBlk;
        rules.showLegend(kLblShipped);
    }
    return true;
}

// Base style for planned delivery date cells: gold with maroon text, bold only outside board mode.
GridCellStyle PlannedDateBase(const JobPaintRules &rules)
{
    GridCellStyle s = JobGridStyles::cxSGoldBldMaroon;
    s.bold = !rules.boardMode;
    return s;
}

// Clearing the column makes JobContentStyle return straight after the row steps. The quantity,
// ShipVia and focused-cell checks are skipped, so callers that want the navy focus must apply it
// themselves, as JobNumber and Orrery do.
GridCellStyle OrdinaryWithoutColumn(const JobPaintRules &rules, const JobPaintCell &cell, const GridCellStyle &base)
{
    JobPaintCell c = cell;
    c.column = nullptr;
    return JobContentStyle(rules, c, base);
}

// True only when n is head followed exactly by one work-area word. For an area word W, "FabHoursW"
// matches head "FabHours", and W is written to area when a pointer is given.
bool IsAreaWordTail(const QString &n, const QString &head, QString *area = nullptr)
{
    if (!n.startsWith(head))
        return false;
    const QString tail = n.mid(head.size());
    for (WorkArea a : kWorkAreas) {
        if (tail == AreaWord(a)) {
            if (area)
                *area = tail;
            return true;
        }
    }
    return false;
}

// Mirror of IsAreaWordTail: true only when n is a work-area word followed exactly by tail, as in
// "WPieces".
bool IsAreaWordHead(const QString &n, const QString &tail)
{
    if (!n.endsWith(tail))
        return false;
    const QString head = n.left(n.size() - tail.size());
    for (WorkArea a : kWorkAreas)
        if (head == AreaWord(a))
            return true;
    return false;
}

// *ok reports whether TryReadNumberText accepted the text; callers use v only when it did.
double NumberOfText(const QString &text, bool *ok)
{
    double v = 0.0;
    *ok = TryReadNumberText(text, v);
    return v;
}

// A blank date gives no prefix. Otherwise the date is truncated to its whole day, and the first
// three letters of its weekday name plus a space are returned.
QString WeekdayPrefix(const QVariant &date)
{
    if (IsBlankDate(date))
        return QString();
    return WeekdayName(std::trunc(VarToDateDef(date))).left(3) + QLatin1Char(' ');
}

// Zero-padded mm/dd/yy; 4 March 2024 gives "03/04/24". The year is reduced modulo 100 with a +100
// correction, so it always lands in 0..99. A serial that maps to no valid date gives an empty
// string.
QString MmDdYy(double serial)
{
    const QDate d = DateSerialToQDate(std::trunc(serial));
    if (!d.isValid())
        return QString();
    return QStringLiteral("%1/%2/%3")
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(((d.year() % 100) + 100) % 100, 2, 10, QLatin1Char('0'));
}

}   // namespace

// --- styles -------------------------------------------------------------------------------------------

bool TruckColourStyle(const QString &code, GridCellStyle &style)
{
    // The styles follow the order of JobGridTexts::TruckColorNames. The loop stops at the shorter
    // of the two lists, so a surplus name never indexes past the table. An unmatched code returns
    // false and leaves style as it was.
    static const GridCellStyle *const styles[] = {
        &JobGridStyles::cxRed,    &JobGridStyles::cxBlue,    &JobGridStyles::cxGreen, &JobGridStyles::cxYellow,
        &JobGridStyles::cxPurple, &JobGridStyles::cxFuchsia, &JobGridStyles::cxAqua,  &JobGridStyles::cxMaroon,
        &JobGridStyles::cxOrange, &JobGridStyles::cxWhite};
    const QStringList &names = JobGridTexts::TruckColorNames;
    for (int i = 0; i < names.size() && i < int(std::size(styles)); ++i) {
        if (code == names[i]) {
            style = *styles[i];
            return true;
        }
    }
    return false;
}

bool FlagColourStyle(qint64 colourValue, GridCellStyle &style)
{
    // An invalid colour returns false and leaves style alone. A valid one becomes the background,
    // with a contrasting text colour and no bold.
    const QColor c = ColorFromValue(colourValue);
    if (!c.isValid())
        return false;
    style = GridCellStyle{c, ContrastTextColor(c), false};
    return true;
}

// --- sources --------------------------------------------------------------------------------------------

int DatasetPaintSource::fieldIndex(const QString &field) const
{
    // Gives -1 without a dataset or for an empty field name, so unbound fields read as null.
    return m_dataset && !field.isEmpty() ? m_dataset->fieldIndex(field) : -1;
}

QVariant DatasetPaintSource::value(int row, int fieldIndex) const
{
    // Reads as a null QVariant when no dataset is attached.
    return m_dataset ? m_dataset->valueRef(row, fieldIndex) : QVariant();
}

MemoryPaintSource::MemoryPaintSource(const QStringList &fields) { setFields(fields); }

// Field names are indexed in lower case, so lookups ignore case. With duplicate names the later
// index replaces the earlier one. Existing rows are dropped because their width no longer matches
// the new field list.
void MemoryPaintSource::setFields(const QStringList &fields)
{
    m_fields = fields;
    m_index.clear();
    for (int i = 0; i < fields.size(); ++i)
        m_index.insert(fields[i].toLower(), i);
    m_rows.clear();
}

int MemoryPaintSource::addRow(const QVariantHash &values)
{
    // Each new row is sized to the field count with null values. Keys not among the fields are
    // ignored by setValue.
    m_rows.append(QVector<QVariant>(m_fields.size()));
    const int row = int(m_rows.size()) - 1;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        setValue(row, it.key(), it.value());
    return row;
}

void MemoryPaintSource::setValue(int row, const QString &field, const QVariant &value)
{
    const int i = fieldIndex(field);
    if (row >= 0 && row < m_rows.size() && i >= 0)
        m_rows[row][i] = value;
}

int MemoryPaintSource::fieldIndex(const QString &field) const { return m_index.value(field.toLower(), -1); }

QVariant MemoryPaintSource::value(int row, int fieldIndex) const
{
    // Out-of-range rows or field indexes, including the -1 of an unknown field, read as a null
    // QVariant.
    if (row < 0 || row >= m_rows.size() || fieldIndex < 0 || fieldIndex >= m_fields.size())
        return QVariant();
    return m_rows[row][fieldIndex];
}

// --- fields and columns ------------------------------------------------------------------------------------

const QString &JobFieldName(JobField field)
{
    // Listed in JobField enumerator order, because a field's enum value indexes this array. The
    // static_assert catches a count mismatch but not a wrong order.
    static const QString names[] = {
        QStringLiteral("ID"),           QStringLiteral("JobID"),        QStringLiteral("Project Name"),
        QStringLiteral("Flagged"),      QStringLiteral("Color"),        QStringLiteral("ShippedDate"),
        QStringLiteral("BadCk"),        QStringLiteral("Done"),         QStringLiteral("SplitLevel"),
        QStringLiteral("Marked"),       QStringLiteral("LastModifiedByLister"), QStringLiteral("ToBeShipped"),
        QStringLiteral("PlannedDlvDate"), QStringLiteral("FileFolder"), QStringLiteral("Notes"),
        QStringLiteral("TruckColorCode"), QStringLiteral("MaxPipeScrapPercent"), QStringLiteral("Driver"),
        QStringLiteral("BadFabHoursSum"), QStringLiteral("Special"),    QStringLiteral("Weight"),
        QStringLiteral("OutNote"),      QStringLiteral("Hds"),          QStringLiteral("HdsNote"),
        QStringLiteral("Location"),     QStringLiteral("LocationNote"),
        QStringLiteral("FabLine"),      QStringLiteral("FabNipple"),    QStringLiteral("FabWelded"),
        QStringLiteral("FabNonWelded"), QStringLiteral("FabOutlets"),   QStringLiteral("FabHanger"),
    };
    static_assert(std::size(names) == size_t(JobField::Count), "one name per field");
    return names[int(field)];
}

// Stores each JobField's column in the source, or whatever the source returns for a missing field
// (-1 for both shown sources). Must run again whenever the source's dataset or fields change, as
// Refresh does.
void JobPaintFields::resolve(const JobPaintSource &source)
{
    for (int f = 0; f < int(JobField::Count); ++f)
        index[size_t(f)] = source.fieldIndex(JobFieldName(JobField(f)));
}

JobPaintColumn MakeJobPaintColumn(const QString &name, const QString &field, const JobPaintSource &source)
{
    JobPaintColumn c;
    c.name = name;
    // Removes a "col" prefix in any case, so "colWeight" gives n = "Weight". Every rule below
    // compares n case-sensitively.
    c.n = name.startsWith(QLatin1String("col"), Qt::CaseInsensitive) ? name.mid(3) : name;
    const QString &n = c.n;
    c.valueIndex = source.fieldIndex(field);
    c.quantity = IsQuantityField(n);
    c.quantityKind = QuantityFieldKind(n);
    // Only quantity kinds below 2 get a pieces field; JobContentStyle reads piecesIndex only for
    // those kinds.
    if (c.quantityKind < 2)
        c.piecesIndex = source.fieldIndex(AreaPiecesField(n));

    // content style rule
    static const QHash<QString, JobStyleRule> named = {
        {QStringLiteral("colplanneddlvdate"), JobStyleRule::PlannedDlvDate},
        {QStringLiteral("coljobnumber"), JobStyleRule::JobNumber},
        {QStringLiteral("colorrery"), JobStyleRule::Orrery},
        {QStringLiteral("colprojectname"), JobStyleRule::ProjectName},
        {QStringLiteral("colcompanyname"), JobStyleRule::CompanyName},
        {QStringLiteral("coltruckcolorcode"), JobStyleRule::TruckColorCode},
        {QStringLiteral("colmaxpipescrappercent"), JobStyleRule::MaxPipeScrapPercent},
        {QStringLiteral("coldriver"), JobStyleRule::Driver},
    };
    // Named styles are looked up by the full column name in lower case, so "colDriver" and
    // "coldriver" both match. Everything else starts as Typical.
    c.style = named.value(name.toLower(), JobStyleRule::Typical);
    QString area;
    // Applied after the named lookup, so the hours and efficiency columns always take the
    // Efficiency style.
    if (n == QLatin1String("FabHours") || n == QLatin1String("PostedHours") || n == QLatin1String("FabEfficiency")
        || IsAreaWordTail(n, QStringLiteral("FabHours")) || IsAreaWordTail(n, QStringLiteral("FabEfficiency")))
        c.style = JobStyleRule::Efficiency;

    // display text
    if (IsAreaWordTail(n, QStringLiteral("Fab")) || n == QLatin1String("HdHours"))
        c.text = JobTextRule::ShowHHMM;
    else if (IsAreaWordTail(n, QStringLiteral("FabLeft")))
        c.text = JobTextRule::FabLeft;
    else if (n == QLatin1String("FabEfficiency"))
        c.text = JobTextRule::TotalFabEff;
    else if (IsAreaWordTail(n, QStringLiteral("FabEfficiency"), &area)) {
        // Each area's efficiency reads its own fabricated and actual hours. For area word W,
        // "FabEfficiencyW" resolves "FabW" and "FabHoursW".
        c.text = JobTextRule::AreaFabEff;
        c.fabIndex = source.fieldIndex(QStringLiteral("Fab") + area);
        c.fabHoursIndex = source.fieldIndex(QStringLiteral("FabHours") + area);
    } else if (n == QLatin1String("PostedHours"))
        c.text = JobTextRule::PostedHours;
    else if (n == QLatin1String("ShippedDate") || n == QLatin1String("UploadDate") || n == QLatin1String("DateReqd"))
        c.text = JobTextRule::Date;
    else if (n == QLatin1String("PlannedDlvDate"))
        c.text = JobTextRule::PlannedDlvDate;
    else if (n == QLatin1String("ToBeShipped"))
        c.text = JobTextRule::ToBeShipped;
    else if (n == QLatin1String("Hds"))
        c.text = JobTextRule::Hds;
    else if (n == QLatin1String("Location"))
        c.text = JobTextRule::Location;
    else if (n == QLatin1String("Weight"))
        c.text = JobTextRule::Weight;
    else if (n == QLatin1String("MaxPipeScrapPercent"))
        c.text = JobTextRule::MaxPipeScrap;

    // drawing
    if (IsAreaWordTail(n, QStringLiteral("FabCnt")) || IsAreaWordHead(n, QStringLiteral("Pieces"))
        || IsAreaWordHead(n, QStringLiteral("Done")) || n == QLatin1String("LineToDo")
        || n == QLatin1String("OutletsPiecesS") || n == QLatin1String("OutletsPiecesM")
        || n == QLatin1String("OutletsPiecesL"))
        c.draw = JobDrawRule::CommaNumber;
    else if (n == QLatin1String("FabHours") || IsAreaWordTail(n, QStringLiteral("FabHours")))
        c.draw = JobDrawRule::HoursHHMM;
    else if (n == QLatin1String("Weight"))
        c.draw = JobDrawRule::Weight;
    else if (n == QLatin1String("Location"))
        c.draw = JobDrawRule::Location;
    else if (n == QLatin1String("ToBeShipped"))
        c.draw = JobDrawRule::ToBeShipped;

    // footer
    if (IsAreaWordTail(n, QStringLiteral("Fab")) || IsAreaWordTail(n, QStringLiteral("FabLeft"))
        || n == QLatin1String("FabHours") || n == QLatin1String("HdHours"))
        c.footer = JobFooterRule::Hours;
    // Each of the text, draw and footer chains stops at its first match. Columns that match
    // nothing keep the struct's defaults.
    return c;
}

// --- content styles -----------------------------------------------------------------------------------

GridCellStyle JobContentStyle(const JobPaintRules &rules, const JobPaintCell &cell, const GridCellStyle &base)
{
    // The guard covers every field read and conversion in this call.
    SuppressErrorReportsGuard quiet;
    GridCellStyle s = base;
    // Returning base rather than s means nothing from the row steps leaks out while the record
    // rules run.
    if (!RowSteps(rules, cell, s))
        return base;
    const JobPaintColumn *col = cell.column;
    if (!col)
        return s;
    const JobPaintRow &r = cell.row;
    // Quantity colours apply only outside board mode. The to-do or overdone look is assigned after
    // the BadCk error colour, so it overrides it.
    if (!rules.boardMode && col->quantity) {
        if (IsBadCkFlagSet(Text(r, JobField::BadCk), col->n)) {
            s = JobGridStyles::cxStyleLtOrgWhite;
            rules.showLegend(kLblError);
        }
        if (col->quantityKind < 2) {
            if (Flag(r, JobField::Done)) {
                s = JobGridStyles::cxSGrayWh;
            } else {
                const int v = VarToIntDef(r.at(col->valueIndex));
                const int pieces = VarToIntDef(r.at(col->piecesIndex));
                // Kind 0 is to do while v < pieces. Kind 1 is to do while 0 < v <= pieces. With
                // pieces 10: v 10 is to do only for kind 1, v 0 only for kind 0. Negative values
                // fall through to the overdone look.
                const bool toDo = col->quantityKind == 0 ? (v < pieces && pieces > 0)
                                                         : (v <= pieces && pieces > 0 && v > 0);
                if (toDo) {
                    s = JobGridStyles::StyleToDoYellow;
                    rules.showLegend(kLblToDo);
                } else if (v < 0) {
                    s = JobGridStyles::StyleOverDone;
                }
            }
        }
    }
    // With default view switches ShowDone is false, so a done job's ShipVia cell is grayed.
    if (col->n == QLatin1String("ShipVia") && !ViewOf(rules).ShowDone && Flag(r, JobField::Done))
        s = JobGridStyles::cxSGrayWh;
    // Assigned last, so a focused cell that is not being edited is navy whatever the steps above
    // chose.
    if (FocusedCellNotEditing(cell))
        s = JobGridStyles::cxNavyBlueWht;
    return s;
}

// Starts from white/black instead of the caller's base and has no flag-colour step. Efficiency
// columns therefore never show a job's flag colour.
GridCellStyle EfficiencyContentStyle(const JobPaintRules &rules, const JobPaintCell &cell)
{
    SuppressErrorReportsGuard quiet;
    GridCellStyle s = JobGridStyles::cxSWhiBlk;
    if (rules.recordRulesRunning())
        return s;
    const JobPaintRow &r = cell.row;
    if (cell.focusedRow)
        s = JobGridStyles::cxSGoldBlk;
    if (!Null(r, JobField::ShippedDate)) {
        s = cell.focusedRow ? JobGridStyles::cxSGrayBlk : JobGridStyles::cxSSilvrBlk;
        rules.showLegend(kLblShipped);
    }
    const JobPaintColumn *col = cell.column;
    if (!col)
        return s;
    if (!rules.boardMode) {
        if (col->n.contains(QLatin1String("PostedHours")) || col->n.contains(QLatin1String("Efficiency")))
            s = JobGridStyles::cxSFabEfficiency;
        // The FabHours error look needs all three: not board mode, the BadFabHoursSum flag, and
        // the ShowEfficiencyDetail switch.
        if (col->n == QLatin1String("FabHours") && Flag(r, JobField::BadFabHoursSum)
            && ViewOf(rules).ShowEfficiencyDetail) {
            s = JobGridStyles::cxStyleLtOrgWhite;
            rules.showLegend(kLblError);
        }
    }
    if (FocusedCellNotEditing(cell))
        s = JobGridStyles::cxNavyBlueWht;
    return s;
}

GridCellStyle JobCellStyle(const JobPaintRules &rules, const JobPaintCell &cell)
{
    // Efficiency and PlannedDlvDate columns are dispatched before the record-rules check, because
    // their own functions handle that case. Every other rule returns the plain base while the
    // record rules run.
    const GridCellStyle base = rules.colours.StyleBaseContent;
    const JobStyleRule rule = cell.column ? cell.column->style : JobStyleRule::Typical;
    if (rule == JobStyleRule::Efficiency)
        return EfficiencyContentStyle(rules, cell);
    if (rule == JobStyleRule::PlannedDlvDate)
        return JobContentStyle(rules, cell, PlannedDateBase(rules));
    if (rules.recordRulesRunning())
        return base;

    SuppressErrorReportsGuard quiet;
    const JobPaintRow &r = cell.row;
    GridCellStyle s = base;
    switch (rule) {
    // Checked in order: navy focus, then split parts (marked or plain), then the red flag for a
    // lister-modified job with neither ship nor planned date. Only then the row steps without
    // column checks.
    case JobStyleRule::JobNumber:
        if (FocusedCellNotEditing(cell))
            return JobGridStyles::cxNavyBlueWht;
        if (Int(r, JobField::SplitLevel) != 0)
            return Flag(r, JobField::Marked) ? JobGridStyles::StyleMarkedPart : JobGridStyles::StyleSplitPart;
        if (Flag(r, JobField::LastModifiedByLister) && Null(r, JobField::ToBeShipped)
            && Null(r, JobField::PlannedDlvDate))
            return JobGridStyles::StyleRedFlag;
        return OrdinaryWithoutColumn(rules, cell, base);
    // Gets only the row steps plus the navy focus, none of the quantity or ShipVia checks.
    case JobStyleRule::Orrery:
        s = OrdinaryWithoutColumn(rules, cell, base);
        if (FocusedCellNotEditing(cell))
            s = JobGridStyles::cxNavyBlueWht;
        return s;
    case JobStyleRule::ProjectName: {
        const JobGridPaintEnv *env = rules.env;
        // On SQL Server with bundling allowed, an empty FileFolder field flags the project red.
        if (env && env->IsSqlServer && env->BundlingAllowed && Text(r, JobField::FileFolder).isEmpty())
            return JobGridStyles::StyleRedFlag;
        if (env && env->BundlingAllowed) {
            // The ID is read as a float and rounded to a whole key, so 12.0 looks up folder entry
            // 12. A missing or empty entry flags the project red.
            const qint64 id = qint64(std::llround(VarToFloatDef(r[JobField::ID])));
            if (env->JobFileFolders.value(id).isEmpty())
                return JobGridStyles::StyleRedFlag;
        }
        // A revision is shown only when its column is not focused, so the user can still see the
        // focused column's normal look.
        if (Flag(r, JobField::LastModifiedByLister) && Null(r, JobField::ToBeShipped)
            && Null(r, JobField::PlannedDlvDate) && Text(r, JobField::JobID).startsWith(QLatin1String("REV"))
            && !cell.focusedColumn) {
            rules.showLegend(kLblRevision);
            return JobGridStyles::StyleRevision;
        }
        // The note look is skipped on the focused cell, which then gets the full content style and
        // its navy highlight.
        if (!Text(r, JobField::Notes).isEmpty() && !cell.focusedCell)
            return JobGridStyles::StyleHasNote;
        return JobContentStyle(rules, cell, base);
    }
    case JobStyleRule::CompanyName:
        // A flagged row with colour >= 0 returns at once. If the colour value is invalid, s is
        // still the base. With a negative colour, a focused row not being edited shows navy on the
        // focused cell and the view's own content style on the other cells.
        if (Flag(r, JobField::Flagged)) {
            const int colour = Int(r, JobField::Color);
            if (colour >= 0) {
                FlagColourStyle(colour, s);
                return s;
            }
            if (cell.focusedRow && !cell.editing)
                return cell.focusedCell ? JobGridStyles::cxNavyBlueWht : rules.viewContentStyle;
        }
        return JobContentStyle(rules, cell, base);
    case JobStyleRule::TruckColorCode:
        // A recognised truck colour code returns its colour style. Any other code gets the full
        // content style.
        if (TruckColourStyle(Text(r, JobField::TruckColorCode), s))
            return s;
        return JobContentStyle(rules, cell, base);
    case JobStyleRule::MaxPipeScrapPercent: {
        s = OrdinaryWithoutColumn(rules, cell, base);
        if (FocusedCellNotEditing(cell))
            return JobGridStyles::cxNavyBlueWht;
        // Without env the limit is 10. The test is strictly greater, so 10 is fine and 10.5 is
        // over.
        const int limit = rules.env ? rules.env->PipeScrapWarningPercent : 10;
        if (VarToFloatDef(r[JobField::MaxPipeScrapPercent]) > limit)
            s = JobGridStyles::StyleScrapOverLimit;
        return s;
    }
    case JobStyleRule::Driver: {
        if (rules.env) {
            // Driver text A is matched against entries keyed "A:". Only positive colour values
            // count. The loop runs to the end, so the last valid match wins. The text colour stays
            // invalid and resolved() fills it in later.
            const QString key = Text(r, JobField::Driver) + QLatin1Char(':');
            bool found = false;
            for (const auto &entry : rules.env->DriverColours) {
                if (entry.first != key || entry.second <= 0)
                    continue;
                const QColor c = ColorFromValue(entry.second);
                if (c.isValid()) {
                    s = GridCellStyle{c, QColor(), false};
                    found = true;
                }
            }
            if (found)
                return s;
        }
        return JobContentStyle(rules, cell, base);
    }
    default:
        return JobContentStyle(rules, cell, base);
    }
}

GridCellStyle JobGroupStyle(const JobPaintRules &rules, int level, const QVariant &groupValue)
{
    // Level 0 always takes the outer group style, even for a null group value. Deeper levels are
    // unassigned when null, and use the board date style in board mode.
    GridCellStyle s = rules.colours.StyleBaseContent;
    if (IsNullValue(groupValue))
        s = JobGridStyles::StyleUnassignedGroup;
    else if (rules.boardMode)
        s = rules.colours.StyleBoardDateGroup;
    if (level == 0)
        s = rules.colours.StyleOuterGroup;
    return s;
}

// --- texts -----------------------------------------------------------------------------------------------

QString GridHoursText(double hours) { return HoursToHMM(hours).trimmed(); }

QString CommaNumberText(const QString &text)
{
    // Blank text draws as "0". A parsed number is formatted with the ",0" pattern. Text that is
    // not a number is drawn as it is.
    if (text.trimmed().isEmpty())
        return QStringLiteral("0");
    bool ok = false;
    const double v = NumberOfText(text, &ok);
    return ok ? FormatGridSummary(v, QStringLiteral(",0")) : text;
}

QString DrawnHoursText(const QString &text)
{
    // "0" draws blank, text that already has a ":" is kept, a number becomes H:MM, and anything
    // else passes through.
    if (text == QLatin1String("0"))
        return QString();
    if (text.contains(QLatin1Char(':')))
        return text;
    bool ok = false;
    const double v = NumberOfText(text, &ok);
    return ok ? GridHoursText(v) : text;
}

QString DateTextWithoutYear(const QString &text)
{
    // Drops the part after the last "/": "03/04/24" gives "03/04". Text with no slash is
    // unchanged.
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    return slash >= 0 ? text.left(slash) : text;
}

QString JobCellDisplayText(const JobPaintRules &rules, const JobPaintCell &cell, const QString &text)
{
    if (!cell.column)
        return text;
    SuppressErrorReportsGuard quiet;
    const JobPaintColumn &col = *cell.column;
    const JobPaintRow &r = cell.row;
    // Rules that need the raw value read it from the column's own field instead of parsing the
    // view's text.
    const QVariant value = r.at(col.valueIndex);
    switch (col.text) {
    case JobTextRule::None:
        return text;
    case JobTextRule::ShowHHMM:
        // An empty or "0" text shows blank. Otherwise the raw value is shown as trimmed H:MM.
        if (text.isEmpty() || text == QLatin1String("0"))
            return QString();
        return GridHoursText(VarToFloatDef(value));
    case JobTextRule::FabLeft: {
        const double v = VarToFloatDef(value);
        return v != 0.0 ? GridHoursText(v) : QString();
    }
    case JobTextRule::TotalFabEff:
        if (text.isEmpty() || text == QLatin1String("0"))
            return QString();
        // The stored value is a fraction: 0.853 shows as "85.3%".
        return QString::asprintf("%.1f%%", VarToFloatDef(value) * 100.0);
    case JobTextRule::AreaFabEff: {
        const double fab = VarToFloatDef(r.at(col.fabIndex));
        const double actual = VarToFloatDef(r.at(col.fabHoursIndex));
        // Both hours must be positive, which also rules out dividing by zero. Fab 4 and actual 5
        // show "80.0%".
        if (fab > 0 && actual > 0)
            return QString::asprintf("%.1f%%", fab / actual * 100.0);
        return QString();
    }
    case JobTextRule::PostedHours: {
        // Shows the sum of the six per-area posted fields, not the column's own value.
        double sum = 0.0;
        for (JobField f : {JobField::FabLine, JobField::FabNipple, JobField::FabWelded, JobField::FabNonWelded,
                           JobField::FabOutlets, JobField::FabHanger})
            sum += VarToFloatDef(r[f]);
        return GridHoursText(sum);
    }
    case JobTextRule::Date:
        return DateTextWithoutYear(text);
    // In board mode an out note replaces the date. Otherwise formatting falls through to the
    // planned-date rule.
    case JobTextRule::ToBeShipped:
        if (rules.boardMode) {
            const QString note = Text(r, JobField::OutNote);
            if (!note.isEmpty())
                return note;
        }
        [[fallthrough]];
    case JobTextRule::PlannedDlvDate: {
        const QString t = DateTextWithoutYear(text);
        // Board mode prefixes the weekday taken from the raw value, as in "Mon 03/04".
        if (rules.boardMode && !t.isEmpty())
            return WeekdayPrefix(value) + t;
        return t;
    }
    case JobTextRule::Hds: {
        const QString note = Text(r, JobField::HdsNote);
        if (note.isEmpty())
            return text;
        const int hds = Int(r, JobField::Hds);
        // With a note, hds 3 and note N show "3:N". A count of 0 or less shows the note alone.
        return (hds > 0 ? QString::number(hds) + QLatin1Char(':') : QString()) + note;
    }
    case JobTextRule::Location: {
        const QString note = Text(r, JobField::LocationNote);
        return note.isEmpty() ? text : note;
    }
    // In board mode the Special text, when present, replaces the weight.
    case JobTextRule::Weight:
        if (rules.boardMode) {
            const QString special = Text(r, JobField::Special);
            if (!special.isEmpty())
                return special;
        }
        return text;
    case JobTextRule::MaxPipeScrap:
        if (text.isEmpty() || text == QLatin1String("0"))
            return QString();
        // Blank or "0" shows nothing; "12" shows "12%".
        return text + QLatin1Char('%');
    }
    return text;
}

GridShownText JobCellShownText(const JobPaintRules &rules, const JobPaintCell &cell, const QString &text,
                               GridTextFit viewFit)
{
    if (!cell.column)
        return {text, viewFit, false};
    SuppressErrorReportsGuard quiet;
    const JobPaintColumn &col = *cell.column;
    const JobPaintRow &r = cell.row;
    // The draw rule is checked first, and its results return at once. Only columns it leaves alone
    // get a fit from the text rule. The bold flag is set only for a location with its note, or an
    // out note in board mode, and DrawCell uses it to decide whether to draw.
    switch (col.draw) {
    case JobDrawRule::None:
        break;
    case JobDrawRule::CommaNumber:
        return {CommaNumberText(text), GridTextFit::Fill, false};
    case JobDrawRule::HoursHHMM:
        return {DrawnHoursText(text), GridTextFit::Fill, false};
    case JobDrawRule::Weight:
        if (rules.boardMode && !Text(r, JobField::Special).isEmpty())
            return {text, GridTextFit::Elide, false};
        return {CommaNumberText(text), GridTextFit::Fill, false};
    case JobDrawRule::Location:
        if (!Text(r, JobField::LocationNote).isEmpty())
            return {text, GridTextFit::Elide, true};
        break;
    case JobDrawRule::ToBeShipped:
        if (rules.boardMode && !Text(r, JobField::OutNote).isEmpty())
            return {text, GridTextFit::Elide, true};
        break;
    }
    switch (col.text) {
    case JobTextRule::None:
        return {text, viewFit, false};
    case JobTextRule::ShowHHMM:
    case JobTextRule::FabLeft:
    case JobTextRule::TotalFabEff:
    case JobTextRule::AreaFabEff:
    case JobTextRule::PostedHours:
    case JobTextRule::Date:
    case JobTextRule::PlannedDlvDate:
    case JobTextRule::ToBeShipped:
    case JobTextRule::Weight:
    case JobTextRule::MaxPipeScrap:
        return {text, GridTextFit::Fill, false};
    case JobTextRule::Hds:
        return {text, Text(r, JobField::HdsNote).isEmpty() ? GridTextFit::Fill : GridTextFit::Elide, false};
    case JobTextRule::Location:
        return {text, GridTextFit::Elide, false};
    }
    return {text, viewFit, false};
}

QString JobGroupRowText(JobGroupKind kind, bool toBeShippedBasis, bool showFabNotLoad, bool boardMode,
                        const QVariant &value)
{
    // Board mode calls the ship date "Out".
    const QString g = boardMode ? QStringLiteral("Out") : QStringLiteral("To Be Shipped");
    const bool dated = !IsNullValue(value);
    // A null value gives key 0. It is only used after the dated checks, so undated groups never
    // read it.
    const double key = dated ? std::trunc(VarToDateDef(value)) : 0.0;
    if (kind == JobGroupKind::Day) {
        if (!dated) {
            const QString w = toBeShippedBasis ? g : (showFabNotLoad ? QStringLiteral("Fab") : QStringLiteral("Load"));
            return QStringLiteral("Unassigned %1 Date").arg(w);
        }
        // Day rows show the weekday and the date without its year.
        return WeekdayName(key) + QLatin1Char(' ') + DateTextWithoutYear(ShortDateText(key));
    }
    const QString f = showFabNotLoad ? QStringLiteral("Fabrication") : QStringLiteral("Load");
    const QString word = toBeShippedBasis ? g : f;
    if (!dated)
        return word + QStringLiteral(" date not yet assigned");
    // The week row spans seven days ending on the group's date. Key 10 March 2024 starts
    // "03/04/24".
    const QString s = MmDdYy(key - 6);
    const QString e = ShortDateText(key);
    if (toBeShippedBasis)
        return QStringLiteral("Week of %1 date: %2 through %3").arg(word, s, e);
    return QStringLiteral("Week %1: %2 through %3").arg(word, s, e);
}

// --- footers -----------------------------------------------------------------------------------------------

QColor JobFooterPainter::kindColour(const JobPaintRules &rules) const
{
    // Kinds 0, 1 and 2 are day, week and displayed totals. The -1 of a fresh row gives an invalid
    // colour, which applies no background.
    switch (m_kind) {
    case 0: return rules.colours.DayTotalsColour;
    case 1: return rules.colours.WeekTotalsColour;
    case 2: return rules.colours.DisplayedTotalsColour;
    default: return QColor();
    }
}

JobFooterPainter::Result JobFooterPainter::cell(const JobPaintRules &rules, int cellIndex, const QString &caption,
                                                JobFooterRule rule, const GridCellStyle &plain, const QString &text)
{
    // Footer cells arrive left to right, so cell 0 marks a new row.
    if (cellIndex == 0) {
        // A new row starts plain, whatever the last row left behind.
        m_kind = -1;
        m_colour = QColor();
    }
    Result out{plain, text};
    // Hours footers turn plain numbers into H:MM. Text that already has a ":" or fails to parse is
    // left as it is.
    if (rule == JobFooterRule::Hours && !text.isEmpty() && !text.contains(QLatin1Char(':'))) {
        bool ok = false;
        const double v = NumberOfText(text, &ok);
        if (ok)
            out.text = GridHoursText(v);
    }
    bool label = true;
    // A label cell sets the row's kind from its words; "Day" is tested first, so it wins when both
    // "Day" and "Week" appear.
    if (text.contains(QLatin1String("Day")))
        m_kind = 0;
    else if (text.contains(QLatin1String("Week")))
        m_kind = 1;
    else if (text.contains(QLatin1String("Displayed Totals")))
        m_kind = 2;
    else
        label = false;
    if (label) {
        m_colour = kindColour(rules);
        out.style.bold = true;
    }
    if (m_colour.isValid())
        out.style.background = m_colour;
    // "To Do" totals go yellow unless they are "0". Outside board mode, "Pieces" footers are
    // blanked.
    if (caption.contains(QLatin1String("To Do"))) {
        if (out.text != QLatin1String("0"))
            out.style.background = JobGridStyles::FooterToDoYellow;
    } else if (caption.contains(QLatin1String("Pieces")) && !rules.boardMode) {
        out.text.clear();
    }
    // Keeps the kind's colour for the next cells, so every cell after a label in the same row
    // takes the label's background.
    m_colour = kindColour(rules);
    return out;
}

// --- the grid ---------------------------------------------------------------------------------------------

int ColumnIndexOfField(const TJobGrid &grid, const QString &field) { return grid.ColumnOfField(field); }

QRect CellRectOfField(const TJobGrid &grid, int visibleRow, const QString &field)
{
    // Gives an empty rect when there is no view or the field has no column.
    const int column = ColumnIndexOfField(grid, field);
    if (!grid.view() || column < 0)
        return QRect();
    return grid.view()->cellRect(visibleRow, column);
}

JobGridPainter::JobGridPainter(TJobGrid &grid, JobGridPaintEnv &env) : m_grid(grid), m_env(env) {}

void JobGridPainter::Refresh()
{
    // Re-reads fields and rebuilds one rule set per layout column. It also finds the four special
    // columns and drops the shown-text cache, whose indexes may no longer hold.
    m_source.setDataset(m_grid.table.dataset());
    m_fields.resolve(m_source);
    const GridBandLayout &layout = m_grid.layout;
    m_columns.resize(layout.columnCount());
    for (int id = 0; id < layout.columnCount(); ++id) {
        const GridColumn &c = layout.column(id);
        m_columns[id] = MakeJobPaintColumn(c.name, c.field, m_source);
    }
    m_dayColumn = layout.columnOf(QStringLiteral("colPlannedDlvDateFull"));
    m_weekColumn = layout.columnOf(QStringLiteral("colPlannedDlvWeek"));
    m_hdsColumn = layout.columnOf(QStringLiteral("colHds"));
    m_shipColumn = layout.columnOf(QStringLiteral("colToBeShipped"));
    m_lastShown.valid = false;
    m_stale = false;
}

void JobGridPainter::ensureFresh()
{
    // Also rebuilds when the layout's column count no longer matches the cached rules.
    if (m_stale || m_columns.size() != m_grid.layout.columnCount())
        Refresh();
}

// Built anew on each call, so board mode, colours and the view's content style are always current.
JobPaintRules JobGridPainter::Rules() const
{
    JobPaintRules r;
    r.env = &m_env;
    r.boardMode = m_grid.BoardMode();
    r.colours = m_grid.Colours;
    if (m_grid.view())
        r.viewContentStyle = m_grid.view()->contentStyle();
    return r;
}

const JobPaintColumn *JobGridPainter::Column(int column) const
{
    return column >= 0 && column < m_columns.size() ? &m_columns[column] : nullptr;
}

JobPaintCell JobGridPainter::Cell(const GridCellContext &ctx) const
{
    JobPaintCell c;
    c.row = JobPaintRow{&m_source, &m_fields, ctx.sourceRow};
    c.column = Column(ctx.column);
    c.focusedRow = ctx.focusedRow;
    c.focusedCell = ctx.focusedCell;
    c.editing = ctx.editing;
    // Needs a view and a real column index to test focus.
    c.focusedColumn = m_grid.view() && ctx.column >= 0 && m_grid.view()->focusedColumn() == ctx.column;
    return c;
}

GridCellStyle JobGridPainter::resolved(const GridCellStyle &s) const
{
    // An invalid background takes the view's Base palette colour, or white with no view. An
    // invalid text colour takes the fixed white/black style's text colour.
    GridCellStyle out = s;
    if (!out.background.isValid())
        out.background = m_grid.view() ? m_grid.view()->palette().color(QPalette::Base) : QColor(Qt::white);
    if (!out.text.isValid())
        out.text = JobGridViewStyles::cxSWhtBlk.text;
    return out;
}

void JobGridPainter::CellStyle(const GridCellContext &ctx, GridCellStyle &style)
{
    ensureFresh();
    // Negative source rows are not data rows, so their style and text are left as the view made
    // them.
    if (ctx.sourceRow < 0)
        return;
    style = resolved(JobCellStyle(Rules(), Cell(ctx)));
}

void JobGridPainter::DisplayText(const GridCellContext &ctx, QString &text)
{
    ensureFresh();
    if (ctx.sourceRow < 0)
        return;
    const JobPaintRules rules = Rules();
    const JobPaintCell cell = Cell(ctx);
    text = JobCellDisplayText(rules, cell, text);
    // Widening needs a post callback and a known column.
    if (!m_env.post || !cell.column)
        return;
    // Override notes widen their column once it is too narrow for them.
    if (ctx.column == m_hdsColumn && cell.column->text == JobTextRule::Hds
        && !VarToStrDef(cell.row[JobField::HdsNote]).isEmpty()) {
        // The width is 6 per character plus 3, so the 6-character text "3:late" asks for 39. A
        // message is posted only while the current minimum is smaller.
        const int wanted = 6 * int(text.size()) + 3;
        if (m_grid.layout.column(m_hdsColumn).minWidth < wanted)
            m_env.post(WM_SETHDSMINWIDTH, wanted);
    } else if (ctx.column == m_shipColumn && rules.boardMode
               && !VarToStrDef(cell.row[JobField::OutNote]).isEmpty()) {
        // The ship column is widened to a fixed 82 only in board mode with an out note.
        if (m_grid.layout.column(m_shipColumn).minWidth < 82)
            m_env.post(WM_SETSHIPMINWIDTH, 82);
    }
}

void JobGridPainter::ShownText(const GridCellContext &ctx, GridShownText &shown)
{
    ensureFresh();
    if (ctx.sourceRow < 0)
        return;
    // The incoming text is kept as the cache key, because DrawCell receives the untransformed
    // text.
    const QString text = shown.text;
    shown = JobCellShownText(Rules(), Cell(ctx), text, shown.fit);
    // The view draws the cell next, asking for the same text again.
    m_lastShown = LastShown{ctx.sourceRow, ctx.column, text, shown, true};
}

bool JobGridPainter::DrawCell(QPainter &p, const QRect &r, const GridCellContext &ctx, const GridCellStyle &style,
                              const QString &text)
{
    const JobPaintColumn *col = Column(ctx.column);
    // Columns without a draw rule, and non-data rows, are left to the view.
    if (!col || ctx.sourceRow < 0 || col->draw == JobDrawRule::None)
        return false;
    GridShownText shown;
    if (m_lastShown.valid && m_lastShown.sourceRow == ctx.sourceRow && m_lastShown.column == ctx.column
        && m_lastShown.text == text) {
        // A drawn column's rule sets the fit itself, whatever the view chose.
        shown = m_lastShown.shown;
    } else {
        // Without a matching cache entry the rules are rerun, with Elide passed as the view's fit.
        shown = JobCellShownText(Rules(), Cell(ctx), text, GridTextFit::Elide);
    }
    // The cache serves one draw only and is cleared after each use.
    m_lastShown.valid = false;
    // Locations and out dates are drawn by the program only with their note.
    if ((col->draw == JobDrawRule::Location || col->draw == JobDrawRule::ToBeShipped) && !shown.bold)
        return false;
    GridCellStyle s = style;
    s.bold = s.bold || shown.bold;
    // Bold comes from the style or from the shown text, and the text is drawn right-aligned with
    // the chosen fit.
    GridDrawCellRightAligned(p, r, s, shown.text, shown.fit);
    return true;
}

void JobGridPainter::GroupStyle(const GridGroupContext &ctx, GridCellStyle &style)
{
    // Uses no column rules, so it works without refreshing them first.
    style = resolved(JobGroupStyle(Rules(), ctx.level, ctx.value));
}

void JobGridPainter::GroupText(const GridGroupContext &ctx, QString &text)
{
    ensureFresh();
    JobGroupKind kind;
    // Only the week and day grouping columns get their own wording. Other group rows keep the
    // view's text.
    if (ctx.column >= 0 && ctx.column == m_weekColumn)
        kind = JobGroupKind::Week;
    else if (ctx.column >= 0 && ctx.column == m_dayColumn)
        kind = JobGroupKind::Day;
    else
        return;
    // The grouping counts as ship dates only when the day column is bound to "ToBeShipped", in any
    // case.
    const bool toBeShipped = m_dayColumn >= 0 &&
        m_grid.layout.column(m_dayColumn).field.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) == 0;
    // Without view switches the wording defaults to fabrication.
    const bool fabWording = m_env.view ? m_env.view->ShowFabNotLoad : true;
    text = JobGroupRowText(kind, toBeShipped, fabWording, m_grid.BoardMode(), ctx.value);
}

bool JobGridPainter::DrawFooterCell(QPainter &, const QRect &, const GridFooterCellContext &ctx,
                                    GridCellStyle &style, QString &text)
{
    ensureFresh();
    const JobPaintColumn *col = Column(ctx.column);
    // The caption comes from the layout column. Unknown columns get an empty caption and the Plain
    // rule.
    const QString caption =
        ctx.column >= 0 && ctx.column < m_grid.layout.columnCount() ? m_grid.layout.column(ctx.column).caption
                                                                   : QString();
    const JobFooterPainter::Result out =
        m_footer.cell(Rules(), ctx.cellIndex, caption, col ? col->footer : JobFooterRule::Plain, style, text);
    style = out.style;
    text = out.text;
    // A text colour still unset takes the fixed light-green style's text colour.
    if (!style.text.isValid())
        style.text = JobGridViewStyles::cxSLtGrnBlk.text;
    // The view draws it, fitted to the cell.
    return false;
}

std::shared_ptr<JobGridPainter> InstallJobGridPaint(TJobGrid &grid, JobGridPaintEnv &env)
{
    BandedGridView *view = grid.view();
    // Without a view there are no hooks to fill, so nothing is installed.
    if (!view)
        return nullptr;
    auto painter = std::make_shared<JobGridPainter>(grid, env);
    painter->Refresh();
    GridHooks &h = view->hooks();
    // Each hook holds a shared_ptr, so the painter lives as long as the view keeps these hooks.
    h.cellStyle = [painter](const GridCellContext &c, GridCellStyle &s) { painter->CellStyle(c, s); };
    h.displayText = [painter](const GridCellContext &c, QString &t) { painter->DisplayText(c, t); };
    h.shownText = [painter](const GridCellContext &c, GridShownText &s) { painter->ShownText(c, s); };
    h.customDrawCell = [painter](QPainter &p, const QRect &r, const GridCellContext &c, const GridCellStyle &s,
                                 const QString &t) { return painter->DrawCell(p, r, c, s, t); };
    h.groupStyle = [painter](const GridGroupContext &c, GridCellStyle &s) { painter->GroupStyle(c, s); };
    h.groupText = [painter](const GridGroupContext &c, QString &t) { painter->GroupText(c, t); };
    h.customDrawFooterCell = [painter](QPainter &p, const QRect &r, const GridFooterCellContext &c,
                                       GridCellStyle &s, QString &t) { return painter->DrawFooterCell(p, r, c, s, t); };
    // Fields and columns are worked out again after a load or a layout change.
    std::weak_ptr<JobGridPainter> weak = painter;
    // The signal handlers hold only a weak pointer and do nothing once the painter is gone. They
    // use the view as context, so Qt drops them when the view is destroyed.
    auto stale = [weak] {
        if (auto p = weak.lock())
            p->Refresh();
    };
    QObject::connect(&grid.table, &QAbstractItemModel::modelReset, view, stale);
    QObject::connect(&grid.layout, &GridBandLayout::changed, view, stale);
    // Changed data only drops the cached shown text; column rules and field indexes stay.
    QObject::connect(&grid.table, &QAbstractItemModel::dataChanged, view, [weak] {
        if (auto p = weak.lock())
            p->ForgetShownText();
    });
    return painter;
}
