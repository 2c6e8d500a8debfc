/*
 * Builds the column table a schedule report prints and fits it to the page. DefineReportColumns
 * sets the date basis, copies the caller's table and hands the copy to one builder: standard, main
 * grid, multiple warehouses or custom file. Each builder sets the caption line count, empties the
 * per-column lists with ResetReportColumns and appends columns with AddReportColumn. The copy's
 * pixel widths are then scaled to inches, a font row is chosen from kFitting by total width, and
 * the captions are split over their lines. ReportRowGap, the pieces-column globals and the
 * caller's table are written only after every step has succeeded.
 */
#include "reports/ReportColumns.h"

#include "common/MessageBoxes.h"
#include "common/ReportMargins.h"
#include "common/ScheduleHelpers.h"
#include "common/UpdateProgress.h"
#include "datastore/SchemaCatalogue.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/CprSettings.h"
#include "reports/ReportSettingsHooks.h"

#include <QBuffer>
#include <QFontMetrics>

#include <cmath>

// Starts at the gap of the last fitting row, the one matching the table's default 12-point bold
// Arial.
double ReportRowGap = 0.09;
int LineCombinedPiecesColumn = 0;
int WeldedCombinedPiecesColumn = 0;
int OutletsPiecesColumn = 0;

namespace {

QString L(const char *s) { return QString::fromLatin1(s); }

const QString kInvalidFile = QStringLiteral("Invalid file");

// The first checked button in this order wins. With none checked, the field and word keep their
// previous values.
void SetDateBasis(ReportColumnTable &t, const ReportColumnInput &in)
{
    if (in.rdoMonthDateShipped) {
        t.ReportDateField = L("ShippedDate");
        t.ReportDateWord = L("Shipped");
    } else if (in.rdoMonthDateToBeShipped) {
        t.ReportDateField = L("ToBeShipped");
        t.ReportDateWord = L("To Be Shipped");
    } else if (in.rdoMonthDateDone) {
        t.ReportDateField = L("Done");
        t.ReportDateWord = L("Done");
    } else if (in.rdoMonthDateOther) {
        t.ReportDateField = in.NoneWarehouseMode ? L("ToBeShipped") : L("PlannedDlvDate");
        t.ReportDateWord = in.NoneWarehouseMode ? L("Out") : in.ShowFabNotLoad ? L("Fab") : L("Load");
    }
}

// Pads to nine lists of at least nine entries each. Values already there are kept, and longer
// lists are not trimmed.
void EnsureCategoryTotals(ReportColumnTable &t)
{
    t.CategoryTotals.resize(kReportCategoryLists);
    for (QVector<double> &list : t.CategoryTotals)
        if (list.size() < kReportCategories)
            list.resize(kReportCategories);
}

void AddFixed(ReportColumnTable &t, const QString &field, const QString &caption, int width, int type)
{
    AddReportColumn(t, field, caption, width, type);
}

// Seventeen columns whose widths sum to 963 pixels. Since 963 exceeds 900 but not 1100, this set
// always fits as 10-point Arial, 20 characters per inch, gap 0.06. The date column uses the field
// and word SetDateBasis chose.
void BuildStandard(ReportColumnTable &t)
{
    t.CaptionLineCount = 5;
    ResetReportColumns(t, 17);
    AddFixed(t, L("JobNumber"), L("Job #"), 48, rtString);
    AddFixed(t, L("Project Name"), L("Project Name"), 165, rtString);
    AddFixed(t, L("CompanyName"), L(" Company Name"), 140, rtString);
    AddFixed(t, L("LineDone"), L("Line Done"), 38, rtInteger);
    AddFixed(t, L("FabLine"), L("Line Hours"), 38, rtFloat);
    AddFixed(t, L("NippleDone"), L("Nipple Done"), 38, rtInteger);
    AddFixed(t, L("FabNipple"), L("Nipple Hours"), 38, rtFloat);
    AddFixed(t, L("WeldedCombinedDone"), L("Weld / Non Weld Main Done"), 50, rtInteger);
    AddFixed(t, L("FabWeldedCombined"), L("Weld / Non Weld Main Hours"), 50, rtFloat);
    AddFixed(t, L("OutletsDone"), L("Weld Done"), 40, rtInteger);
    AddFixed(t, L("FabOutlets"), L("Weld Hours"), 38, rtFloat);
    AddFixed(t, L("HangerDone"), L("Hanger Done"), 40, rtInteger);
    AddFixed(t, L("FabHanger"), L("Hanger Hours"), 40, rtFloat);
    AddFixed(t, L("Weight"), L("Weight"), 50, rtFloat);
    AddFixed(t, t.ReportDateField, t.ReportDateWord + L(" Date"), 46, rtDate);
    AddFixed(t, L("ShipVia"), L("City"), 68, rtString);
    AddFixed(t, L("Truck"), L("Truck"), 36, rtString);
}

// With all columns the order is date, job, project, company, then the three pieces columns at
// indexes 4 to 6. With totals only it is job, then pieces at 1 to 3. These are the indexes set at
// the end of DefineReportColumns.
void BuildMultipleWarehouses(ReportColumnTable &t, const ReportColumnInput &in)
{
    const bool all = !in.MultWhseTotalsOnly;
    t.CaptionLineCount = 3;
    ResetReportColumns(t, all ? 7 : 4);
    if (all)
        AddFixed(t, in.MultWhseDateField, in.MultWhseDateWord + L(" Date"), 46, rtDate);
    AddFixed(t, L("JobNumber"), L("Job #"), 48, rtString);
    if (all) {
        AddFixed(t, L("Project Name"), L("Project Name"), 165, rtString);
        AddFixed(t, L("CompanyName"), L(" Company Name"), 140, rtString);
    }
    AddFixed(t, L("LineCombinedPieces"), L("Branchline / Nipple Pieces"), 38, rtInteger);
    AddFixed(t, L("WeldedCombinedPieces"), L("Weld / Non Weld Main Pieces"), 38, rtInteger);
    AddFixed(t, L("OutletsPieces"), L("Weld Outlets /Holes"), 38, rtInteger);
}

// Without a layout the table stays empty, so its total width of 0 ends the build with the
// no-columns message.
void BuildMainGrid(ReportColumnTable &t, const ReportColumnInput &in)
{
    t.CaptionLineCount = std::max(1, in.gridCaptionLines);
    EnsureCategoryTotals(t);
    ResetReportColumns(t);
    if (!in.gridLayout)
        return;
    for (const GridBandInfo &band : in.gridLayout->describe()) {
        if (!band.visible)
            continue;
        for (const QVector<GridColumnInfo> &row : band.rows) {
            for (const GridColumnInfo &c : row) {
                if (!c.visible)
                    continue;
                const QString &field = c.field;
                int type = rtFloat;
                // PostedHours is not in the schema and is always typed as float. Every other field
                // is typed from the job table.
                if (field != L("PostedHours")) {
                    type = ReportFieldType(L("JobHeader"), field);
                    if (type == rtUnknown)
                        continue;   // a field the job table lacks: the next column closes up
                }
                QString caption = FabFieldCaption(field);
                if (caption.isEmpty())
                    caption = c.caption;
                int width = c.width;
                if (field == L("ToBeShipped"))
                    width += 2;
                else if (caption == L("Total Weight Lbs"))
                    caption = L("Weight Lbs");
                if (field == L("LooseYN")) {
                    caption = L("Loose");
                    width = 32;
                }
                AddReportColumn(t, field, caption, width, type);
                const int i = t.ColumnCount - 1;
                // PostedHours never prints in the delivery schedule. Priority and any field
                // starting with "Men" get no totals.
                if (field == L("PostedHours"))
                    t.ColumnInDelivery[i] = false;
                t.ColumnNoTotal[i] = field == L("Priority") || field.left(3) == L("Men");
            }
        }
    }
}

// Mode 2. False after a message; the table is then untouched.
bool BuildCustom(ReportColumnTable &t, const ReportColumnInput &in)
{
    // The file is read whole into memory. The name "NONE", a failed read or a buffer that will not
    // open each give the same message.
    const QString folder = CustomReportFolder();
    const QString name = CustomReportFile();
    QByteArray bytes;
    QBuffer file(&bytes);
    if (name == L("NONE") || !ReadCprFileBytes(folder, name, &bytes) || !file.open(QIODevice::ReadOnly)) {
        CloseProgress();
        TopMessage(L("Click on Custom in Columns box and then Save to a file"),
                   L("Custom Period Report file (CPR) not selected"));
        return false;
    }
    switch (ReadCprHeader(file)) {
    case CprReadStatus::Ok:
        break;
    case CprReadStatus::Invalid:
        TopMessage(L("This appears to be not be a Custom Period Report settings file"), kInvalidFile);
        return false;
    default:
        TopMessage(L("There appears to be no data in this file"), L("Error reading file"));
        return false;
    }

    t.CaptionLineCount = 5;
    ResetReportColumns(t);
    const QVector<CprField> fields = CprFields({in.PickTicketTitle, in.ShipViaTitle, in.ShowFabNotLoad});
    const QVector<CprSetting> &settings = CprSettings();
    // Only group 0 starts on. A field line therefore counts only when its group is 0 or its group
    // line was read earlier.
    bool groupOn[kCprGroups] = {true};   // the project group is always active
    // A read error ends the reading quietly; the columns so far are used.
    ReadCprLines(file, [&](const QString &text) {
        // Lines without "True" are not selected and are skipped.
        if (!text.contains(QStringLiteral("True")))
            return;
        // Settings are tried in their listed order, and only the first whose pattern the line
        // contains acts. A field of a group that is off is dropped.
        for (const CprSetting &s : settings) {
            if (!text.contains(s.pattern))
                continue;
            if (s.isGroup) {
                groupOn[s.group] = true;
            } else if (groupOn[s.group]) {
                const CprField &f = fields[s.field];
                AddReportColumn(t, f.field, f.caption, f.width, f.type);
            }
            return;   // the first entry selected acts
        }
    });
    return true;
}

// The fitting font by total width.
struct FitRow {
    double above;
    const char *font;
    int size;
    bool bold;
    int cpi;
    double gap;
};
const FitRow kFitting[] = {{1400, "Arial Narrow", 8, false, 27, 0.04},
                           {1100, "Arial", 9, false, 24, 0.05},
                           {900, "Arial", 10, false, 20, 0.06},
                           {700, "Arial", 11, false, 16, 0.08},
                           {-1, "Arial", 12, true, 12, 0.09}};

} // namespace

// Caption line count, category totals, font, date basis and label position are kept. Space is
// reserved only for the field and caption lists.
void ResetReportColumns(ReportColumnTable &t, int expectedColumns)
{
    t.ColumnField.clear();
    t.ColumnCaption.clear();
    t.ColumnWidth.clear();
    t.ColumnType.clear();
    t.ColumnInDelivery.clear();
    t.ColumnNoTotal.clear();
    t.DayTotals.clear();
    t.WeekTotals.clear();
    t.PeriodTotals.clear();
    t.PeriodTotals2.clear();
    t.ColumnField.reserve(expectedColumns);
    t.ColumnCaption.reserve(expectedColumns);
    t.ColumnCount = 0;
    t.TotalWidth = 0;
}

void AddReportColumn(ReportColumnTable &t, const QString &field, const QString &caption, int width, int type)
{
    // The caption gets CaptionLineCount lines, at least one, with the upper ones empty for
    // SplitReportCaption to fill. Builders must therefore set the count before adding columns.
    QStringList lines(std::max(1, t.CaptionLineCount));
    lines[0] = caption;
    t.ColumnField << field;
    t.ColumnCaption << lines;
    t.ColumnWidth << width;
    t.ColumnType << type;
    t.ColumnInDelivery << IsDeliveryColumn(field, type);
    t.ColumnNoTotal << false;
    t.DayTotals << 0;
    t.WeekTotals << 0;
    t.PeriodTotals << 0;
    t.PeriodTotals2 << 0;
    ++t.ColumnCount;
    t.TotalWidth += width;
}

// The tests run in this order: text prints; float and currency do not; then a field containing
// "Pieces" prints before the word checks apply. For example, integer "LineCombinedPieces" prints,
// integer "LineDone" does not, and integer "Truck" would.
bool IsDeliveryColumn(const QString &field, int type)
{
    if (type == rtString)
        return true;
    if (type == rtFloat || type == rtCurrency)
        return false;
    if (field.contains(L("Pieces")))
        return true;
    for (const char *word : {"Cnt", "ToDo", "Done", "Men"})
        if (field.contains(L(word)))
            return false;
    return true;
}

int ReportFieldType(const QString &table, const QString &field)
{
    if (field == L("PostedHours"))
        return rtFloat;
    const SchemaColumn *column = nullptr;
    // Table names match ignoring case. Any table other than the two gives 0, as does a schema type
    // not listed below.
    const bool scrap = table.compare(L("Scrap"), Qt::CaseInsensitive) == 0;
    if (scrap || table.compare(L("JobHeader"), Qt::CaseInsensitive) == 0) {
        if (const SchemaTable *t = FindSchemaTable(ScheduleFileStore, table))
            column = t->column(field);
        // The scrap report joins the job columns to its rows.
        if (!column && scrap)
            if (const SchemaTable *t = FindSchemaTable(ScheduleFileStore, L("JobHeader")))
                column = t->column(field);
    }
    if (!column)
        return rtUnknown;
    switch (column->type) {
    case SchemaType::Text:
        return rtString;
    case SchemaType::AutoKey:
    case SchemaType::Integer:
        return rtInteger;
    case SchemaType::Real:
    case SchemaType::Single:
        return rtFloat;
    case SchemaType::Boolean:
        return rtBoolean;
    case SchemaType::DateTime:
        return rtDateTime;
    }
    return rtUnknown;
}

void SplitReportCaption(QStringList &lines, double widthInches, int charsPerInch)
{
    for (int r = 0; r + 1 < lines.size(); ++r) {
        const QString text = lines[r];
        const qsizetype len = text.size();
        if (double(len) / charsPerInch <= widthInches)
            return;
        const qsizetype n = qsizetype(widthInches * charsPerInch) + 1;
        // Positions counted from 1: the first blank from L - n on, else the
        // last blank before L - n.
        qsizetype cut = 0;
        for (qsizetype p = std::max<qsizetype>(1, len - n); p <= len - 1 && !cut; ++p)
            if (text[p - 1] == QLatin1Char(' '))
                cut = p;
        for (qsizetype p = len - n - 1; p >= 1 && !cut; --p)
            if (text[p - 1] == QLatin1Char(' '))
                cut = p;
        if (!cut)
            return;
        lines[r + 1] = text.left(cut - 1);
        lines[r] = text.mid(cut);
    }
}

int GridHeaderTextLines(const BandedGridView &view)
{
    const GridBandLayout *layout = view.bandLayout();
    if (!layout)
        return 1;
    int lines = 0;
    // Adds the line counts of all header rows. A view without a layout, or a sum of 0, gives 1.
    for (int n : layout->headerLineCounts(view.gridGeometry(), QFontMetrics(view.font()), 6))
        lines += n;
    return std::max(1, lines);
}

bool DefineReportColumns(ReportColumnTable &table, int mode, const ReportColumnInput &in)
{
    SetDateBasis(table, in);
    // Built apart, so that a failure leaves the previous table in place.
    ReportColumnTable t = table;
    switch (mode) {
    case 0:
        BuildStandard(t);
        break;
    case 1:
        BuildMainGrid(t, in);
        break;
    case 3:
        BuildMultipleWarehouses(t, in);
        break;
    default:
        if (!BuildCustom(t, in))
            return false;
        break;
    }

    // Reached by any build that added no columns, including a main grid with nothing visible,
    // although the message names the custom file.
    if (t.TotalWidth <= 0) {
        TopMessage(L("This appears to be no columns defined in the Custom Period Report settings file"), kInvalidFile);
        return false;
    }
    // Usable inches per pixel. For example, an 11-inch page with 5 tenths of margin and the
    // standard 963 pixels gives 10.125 / 963, about 0.0105.
    const double scale = (in.ReportPageWidth - 0.375 - ReportBottomMarginTenths / 10.0) / t.TotalWidth;
    const FitRow *fit = &kFitting[std::size(kFitting) - 1];
    // The first row whose threshold is exceeded is taken. The last row's -1 catches every
    // remaining positive total.
    for (const FitRow &row : kFitting) {
        if (t.TotalWidth > row.above) {
            fit = &row;
            break;
        }
    }
    t.ReportFontName = L(fit->font);
    t.ReportFontSize = fit->size;
    t.ReportFontBold = fit->bold;
    // The label starts where the job's names do; the main grid counts whole
    // pixels as it lays its columns side by side.
    double left = 0;
    bool found = false;
    // Sums the widths of the columns before the first job-name column. The standard set gives 48
    // pixels, and the multiple-warehouse set with all columns gives 94. Without such a column the
    // label sits at 0.
    for (int i = 0; i < t.ColumnCount && !found; ++i) {
        const QString &f = t.ColumnField[i];
        if (f == L("Orrery") || f == L("Project Name") || f == L("CompanyName"))
            found = true;
        else
            left += mode == 1 ? std::trunc(t.ColumnWidth[i]) : t.ColumnWidth[i];
    }
    t.TotalsLabelLeft = found ? left * scale : 0;
    // Widths become inches before the captions are split at the chosen font's characters per inch.
    for (int i = 0; i < t.ColumnCount; ++i) {
        t.ColumnWidth[i] *= scale;
        SplitReportCaption(t.ColumnCaption[i], t.ColumnWidth[i], fit->cpi);
    }
    // Only a multiple-warehouse build moves these. Other modes leave the previous indexes in
    // place.
    if (mode == 3) {
        const int first = in.MultWhseTotalsOnly ? 1 : 4;
        LineCombinedPiecesColumn = first;
        WeldedCombinedPiecesColumn = first + 1;
        OutletsPiecesColumn = first + 2;
    }
    ReportRowGap = fit->gap;
    table = t;
    return true;
}
