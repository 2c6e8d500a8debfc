#pragma once
// The report column table: the columns a schedule report prints (field,
// caption lines, width, type code, delivery and no-total flags, running
// totals), with the report font and the totals label position, and the
// builds that fill it: the standard set (0), the main grid's view (1), a
// custom period report file (2) and the multiple-warehouse pieces (3),
// each fitted across the landscape page.

#include <QString>
#include <QStringList>
#include <QVector>

class BandedGridView;
class GridBandLayout;

// Field type codes as the report printing reads them.
enum ReportTypeCode : int {
    rtUnknown = 0,
    rtString = 1,
    rtSmallint = 2,
    rtInteger = 3,
    rtBoolean = 5,
    rtFloat = 6,
    rtCurrency = 7,
    rtDate = 9,
    rtTime = 10,
    rtDateTime = 11,
    rtLargeint = 25,
};

// Totals by fitting category: day, week and period, each listed, actual and
// posted; nine entries each.
constexpr int kReportCategoryLists = 9;
constexpr int kReportCategories = 9;

struct ReportColumnTable {
    // Per column, in printing order.
    QStringList ColumnField;
    QVector<QStringList> ColumnCaption;   // [column][line]; line 0 nearest the rows
    QVector<double> ColumnWidth;          // grid pixels while building, inches after fitting
    QVector<int> ColumnType;
    QVector<bool> ColumnInDelivery;
    QVector<bool> ColumnNoTotal;
    QVector<double> DayTotals, WeekTotals, PeriodTotals, PeriodTotals2;

    int ColumnCount = 0;
    int CaptionLineCount = 0;
    QVector<QVector<double>> CategoryTotals;   // made by a main-grid build, kept by the others

    QString ReportFontName = QStringLiteral("Arial");
    int ReportFontSize = 12;
    bool ReportFontBold = true;
    double TotalsLabelLeft = 0;      // inches from the left margin
    QString ReportDateField = QStringLiteral("ShippedDate");
    QString ReportDateWord = QStringLiteral("Shipped");

    double TotalWidth = 0;           // sum of the widths while building
};

// Set by every successful build: the gap below each printed job row, and the
// pieces columns of the last multiple-warehouse table.
extern double ReportRowGap;
extern int LineCombinedPiecesColumn;
extern int WeldedCombinedPiecesColumn;
extern int OutletsPiecesColumn;

// What the Reports window hands a build.
struct ReportColumnInput {
    // The date-basis buttons; the first checked one decides.
    bool rdoMonthDateShipped = false;
    bool rdoMonthDateToBeShipped = false;
    bool rdoMonthDateDone = false;
    bool rdoMonthDateOther = false;
    bool MultWhseTotalsOnly = false;        // chkMultWhseTotalsOnly
    double ReportPageWidth = 11.0;          // inches, landscape
    QString MultWhseDateField;
    QString MultWhseDateWord;
    // The main grid tvJob: its layout and the number of header text lines it
    // shows (GridHeaderTextLines).
    const GridBandLayout *gridLayout = nullptr;
    int gridCaptionLines = 1;
    bool ShowFabNotLoad = true;
    bool PickTicketTitle = true;
    bool ShipViaTitle = true;
    bool NoneWarehouseMode = false;
};

// The header text lines a grid view shows: the lines each row of cells needs,
// added up over the rows.
int GridHeaderTextLines(const BandedGridView &view);

// Builds the table (mode 0, 1 or 3; any other value builds mode 2). False
// after a failure it has reported; the table (but for the date field and
// word, which are set first) and ReportRowGap are then as they were.
bool DefineReportColumns(ReportColumnTable &table, int mode, const ReportColumnInput &input);

// Empties every per-column list, room made for the columns to come.
void ResetReportColumns(ReportColumnTable &table, int expectedColumns = 0);
// Appends a column: caption on line 0, delivery by the delivery rule, no
// totals flag clear, totals zero; its width added to the total width.
void AddReportColumn(ReportColumnTable &table, const QString &field, const QString &caption, int width, int type);
// Whether a column prints in the job delivery schedule.
bool IsDeliveryColumn(const QString &field, int type);

// The type code of a field of "JobHeader" or "Scrap" (in the schedule and in
// the scrap summary file; a Scrap field it lacks is looked up among the job
// columns joined to it) from the schema catalogue: text 1, integer 3, real
// and single 6, boolean 5, date-time 11; "PostedHours" 6; 0 for a field the
// table lacks.
int ReportFieldType(const QString &table, const QString &field);

// The caption split of the fitting: the text on line 0 is spread upward over
// the lines while it is wider than the column (inches) at the characters per
// inch. Exposed for tests.
void SplitReportCaption(QStringList &lines, double widthInches, int charsPerInch);
