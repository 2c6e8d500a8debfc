/*
 * Works out where the selected jobs go in the order-list sheet, makes room for them and writes
 * each job's row, all through the XlsSheetAccess interface. In date mode, FindOutDatePlacement
 * scans for the target Out Date. SettlePlacement then turns a Fill into an Insert when the rows it
 * found hold anything, and InsertJobRows inserts the rows and stretches the day's subtotal
 * formulas over them. In row mode, RoomAtRow does the same job. WriteJobRow then fills one row per
 * job.
 */
#include "admin/XlsOrderList.h"

#include "common/TextHelpers.h"
#include "common/ValueConversions.h"
#include "reports/ModXLS.h"

namespace {

// XlsColumnLetters counts columns from 1, so 0-based index 3 is passed as 4.
QString Letters(int column)
{
    return XlsColumnLetters(column + 1);
}

bool IsFormula(XlsSheetAccess &sheet, int row, int column)
{
    const int kind = sheet.CellKind(row, column);
    // Cell kinds 8 through 13 are taken as formula cells.
    return kind >= 8 && kind <= 13;
}

} // namespace

namespace XlsOrderList {

QString CellText(XlsSheetAccess &sheet, int row, int column)
{
    return VarToTrimmedStr(sheet.Cell(row, column));
}

bool RowFilled(XlsSheetAccess &sheet, int row)
{
    return !CellText(sheet, row, ColumnA).isEmpty() || !CellText(sheet, row, ColumnB).isEmpty();
}

bool IsWeekHeaderRow(XlsSheetAccess &sheet, int row)
{
    return CellText(sheet, row, ColumnA).toLower() == QStringLiteral("week of");
}

Placement FindOutDatePlacement(XlsSheetAccess &sheet, double targetOutDate, int jobCount, const QString &jobNumber,
                               const DuplicateQuestion &askDuplicate)
{
    Placement p;
    int unfilled = 0;
    int lastWeekRow = -1;
    constexpr int LastRow = 65535;
    // The scan ends after UnfilledRunEnd unfilled rows in a row or at row index 65535. For
    // example, with rows filled through index 40, it stops after checking index 50.
    for (int row = FirstScanRow; row <= LastRow && unfilled < UnfilledRunEnd; ++row) {
        if (RowFilled(sheet, row)) {
            unfilled = 0;
            p.lastFilledRow = row;
            if (IsWeekHeaderRow(sheet, row))
                lastWeekRow = row;
        } else {
            ++unfilled;
        }
        // Each row whose column U holds the job number asks again. Without a question, or when it
        // is declined, the scan ends at once as Abandoned.
        if (!jobNumber.isEmpty() && CellText(sheet, row, ColumnU) == jobNumber) {
            if (!askDuplicate || !askDuplicate(row)) {
                p.kind = Placement::Abandoned;
                return p;
            }
        }
        const int kind = sheet.CellKind(row, ColumnV);
        // Only integer and real cells in V count as dates. A later row with the same date moves
        // matchRow down, so the last row of the day wins, while laterRow keeps the first later
        // date.
        if (kind == 3 || kind == 4) {
            bool ok = false;
            const double stored = sheet.Cell(row, ColumnV).toDouble(&ok);
            if (ok) {
                const double date = sheet.DateSerialOf(stored);
                if (date == targetOutDate) {
                    p.matchRow = row;
                    p.matchWeekRow = lastWeekRow;
                    p.startRow = row + 1;
                } else if (date > targetOutDate && p.laterRow < 0) {
                    p.laterRow = row;
                }
            }
        }
        // Fill needs exactly jobCount unfilled rows right after the day's last filled row, with no
        // later date seen yet. For example, with 2 jobs, a match at 20 and rows 21 and 22
        // unfilled, startRow is 21. With more jobs than UnfilledRunEnd and no later date, the scan
        // ends first and the result is Nothing.
        if (p.matchRow >= 0 && p.laterRow < 0 && unfilled == jobCount) {
            p.kind = Placement::Fill;
            p.startRow = p.lastFilledRow + 1;
            return p;
        }
    }
    // The rows go right below the last row of the target date, at startRow = matchRow + 1.
    if (p.matchRow >= 0 && p.laterRow >= 0) {
        p.kind = Placement::Insert;
        return p;
    }
    p.kind = Placement::Nothing;
    p.startRow = -1;
    return p;
}

bool RowsEmpty(XlsSheetAccess &sheet, int row, int count)
{
    for (int r = row; r < row + count; ++r)
        for (int column = ColumnA; column <= LastMovedColumn; ++column) {
            const int kind = sheet.CellKind(r, column);
            // Kinds 0 and 1 count as empty; any other kind holds a value.
            if (kind != 0 && kind != 1)
                return false;
        }
    return true;
}

void SettlePlacement(XlsSheetAccess &sheet, Placement &placement, int jobCount)
{
    // The unfilled rows after the day may be its subtotal: never written over.
    if (placement.kind == Placement::Fill && !RowsEmpty(sheet, placement.startRow, jobCount))
        placement.kind = Placement::Insert;
}

void InsertJobRows(XlsSheetAccess &sheet, int row, int jobCount)
{
    sheet.InsertRows(row, jobCount);
    // At row 0 there is no row above whose ranges could be extended.
    if (row < 1)
        return;
    // The day's subtotal rows: formulas, no Out Date, no week header.
    for (int r = row + jobCount; r <= 65535; ++r) {
        const int date = sheet.CellKind(r, ColumnV);
        if (date == 3 || date == 4 || IsWeekHeaderRow(sheet, r))
            break;
        bool formulas = false;
        for (int column = ColumnA; column <= LastMovedColumn; ++column)
            if (IsFormula(sheet, r, column)) {
                formulas = true;
                sheet.ExtendAreasEndingAt(r, column, row - 1, jobCount);
            }
        if (!formulas)
            break;
    }
}

int RoomAtRow(XlsSheetAccess &sheet, int row, int jobCount)
{
    // The same row comes back whether or not rows were inserted.
    if (!RowsEmpty(sheet, row, jobCount))
        sheet.InsertRows(row, jobCount);
    return row;
}

void WriteJobRow(XlsSheetAccess &sheet, int row, const JobField &field, const CellFailure &failed)
{
    // A failed cell is reported as letters plus the 1-based row, so column 3 at row 12 gives
    // "D13". The other cells are still written.
    auto guarded = [&](int column, const std::function<void()> &write) {
        try {
            write();
        } catch (const std::exception &) {
            if (failed)
                failed(Letters(column) + QString::number(row + 1));
        }
    };
    auto text = [&](int column, const QVariant &value) {
        guarded(column, [&] { sheet.SetCell(row, column, VarToTrimmedStr(value), 0); });
    };
    auto count = [&](int column, const QVariant &value, int alignment) {
        guarded(column, [&] {
            const int n = VarToIntDef(value);
            // A zero count leaves the cell as empty text instead of 0.
            if (n != 0)
                sheet.SetCell(row, column, n, 2);
            else
                sheet.SetCell(row, column, QString(), 0);
            sheet.SetAlignment(row, column, alignment);
            sheet.SetNumberFormat(row, column, 0);
        });
    };
    auto date = [&](int column, const QVariant &value, const QString &format) {
        guarded(column, [&] {
            // A null or blank-text date clears the cell and gets no format.
            if (IsNullValue(value) || (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty())) {
                sheet.SetCell(row, column, QString(), 0);
                return;
            }
            sheet.SetCell(row, column, VarToDateDef(value), 3);
            sheet.SetFormatString(row, column, format);
        });
    };
    // This gives 0-based indexes, matching the sheet interface.
    auto col = [](const char *letters) { return XlsColumnIndex(QLatin1String(letters)) - 1; };

    text(col("A"), field(QStringLiteral("CompanyName")));
    text(col("B"), field(QStringLiteral("ColorText")));
    text(col("C"), field(QStringLiteral("Project Name")));
    // Here and for V and X, a non-blank note replaces the field beside it.
    const QVariant hdsNote = field(QStringLiteral("HdsNote"));
    if (!VarToTrimmedStr(hdsNote).isEmpty())
        text(col("D"), hdsNote);
    else
        count(col("D"), field(QStringLiteral("Hds")), 3);
    text(col("E"), field(QStringLiteral("Here")));
    date(col("F"), field(QStringLiteral("UploadDate")), QStringLiteral("mm/dd/yy"));
    const struct {
        const char *column;
        const char *name;
    } counts[] = {{"G", "Nip"},      {"H", "Drops"},     {"I", "MThrd"},   {"K", "Thrd"},
                  {"L", "MainLines"}, {"M", "Mains"},    {"O", "LineWeld"}, {"P", "MWeld"},
                  {"S", "Grv"},      {"T", "HangerPieces"}};
    for (const auto &c : counts)
        count(col(c.column), field(QLatin1String(c.name)), 3);
    text(col("U"), field(QStringLiteral("JobNumber")));
    const QVariant outNote = field(QStringLiteral("OutNote"));
    if (!VarToTrimmedStr(outNote).isEmpty())
        text(col("V"), outNote);
    else
        date(col("V"), field(QStringLiteral("ToBeShipped")), QStringLiteral("ddd m/d/yy"));
    text(col("W"), field(QStringLiteral("LooseYN")));
    const QVariant locationNote = field(QStringLiteral("LocationNote"));
    text(col("X"), VarToTrimmedStr(locationNote).isEmpty() ? field(QStringLiteral("Location")) : locationNote);
    const QVariant weight = field(QStringLiteral("Weight"));
    const QVariant special = field(QStringLiteral("Special"));
    // A positive weight is written as a number; otherwise Special's text, or an empty cell.
    if (VarToIntDef(weight) > 0)
        count(col("Z"), weight, 1);
    else
        text(col("Z"), VarToTrimmedStr(special).isEmpty() ? QVariant(QString()) : special);

    // These come after the values, so they replace the alignment that count gave columns such as D
    // and G. Columns A and C get no alignment.
    for (const char *c : {"B", "D", "E", "F", "G", "H", "I", "K", "L", "M", "O", "P", "S", "T", "W", "X"})
        guarded(col(c), [&] { sheet.SetAlignment(row, col(c), 2); });
    for (const char *c : {"U", "V"})
        guarded(col(c), [&] { sheet.SetAlignment(row, col(c), 3); });
    guarded(col("Z"), [&] { sheet.SetAlignment(row, col("Z"), 1); });
}

} // namespace XlsOrderList
