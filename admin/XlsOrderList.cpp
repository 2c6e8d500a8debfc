#include "admin/XlsOrderList.h"

#include "common/TextHelpers.h"
#include "common/ValueConversions.h"
#include "reports/ModXLS.h"

namespace {

QString Letters(int column)
{
    return XlsColumnLetters(column + 1);
}

// A number read out of a formula text; a missing one ends the surgery.
int NumberOf(const QString &digits)
{
    bool ok = false;
    const int n = digits.toInt(&ok);
    if (!ok)
        throw XlsSurgeryError("a formula without the row number it should hold");
    return n;
}

bool IsNumberFormula(XlsSheetAccess &sheet, int row, int column)
{
    return sheet.CellKind(row, column) == 8;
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
    for (int row = FirstScanRow; row <= LastRow && unfilled < UnfilledRunEnd; ++row) {
        if (RowFilled(sheet, row)) {
            unfilled = 0;
            p.lastFilledRow = row;
            if (IsWeekHeaderRow(sheet, row))
                lastWeekRow = row;
        } else {
            ++unfilled;
        }
        if (!jobNumber.isEmpty() && CellText(sheet, row, ColumnU) == jobNumber) {
            if (!askDuplicate || !askDuplicate(row)) {
                p.kind = Placement::Abandoned;
                return p;
            }
        }
        const int kind = sheet.CellKind(row, ColumnV);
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
        if (p.matchRow >= 0 && p.laterRow < 0 && unfilled == jobCount) {
            p.kind = Placement::Fill;
            p.startRow = p.lastFilledRow + 1;
            return p;
        }
    }
    if (p.matchRow >= 0 && p.laterRow >= 0) {
        p.kind = Placement::Insert;
        return p;
    }
    p.kind = Placement::Nothing;
    p.startRow = -1;
    return p;
}

QString RepairSumText(const QString &text, const QString &letters, int firstRowNumber, bool firstRow, int jobCount)
{
    const int colon = int(text.indexOf(QLatin1Char(':')));
    if (colon < 0)
        throw XlsSurgeryError("a subtotal without a range");
    const int q = colon + 2;  // 1-based position after the ":"
    const int g = int(letters.size());
    const int r = firstRow ? firstRowNumber : NumberOf(LeadingNumberChars(text.mid(q - 1 + g)));
    if (!text.contains(letters + QString::number(r)))
        return QString();
    QString out = text.left(q - 1)
                  + ReplaceAll(text.mid(q - 1), letters + QString::number(r), letters + QString::number(r + jobCount));
    if (!firstRow) {
        // The range's start lies below the insertion too.
        const int start = NumberOf(LeadingNumberChars(out.mid(4 + g)));
        out = ReplaceAll(out, letters + QString::number(start), letters + QString::number(start + jobCount));
    }
    return out;
}

QString RepairPlusText(const QString &text, const QString &letters, int firstRowNumber, bool firstRow, int jobCount)
{
    const int g = int(letters.size());
    const int r = firstRow ? firstRowNumber : NumberOf(LeadingNumberChars(text.mid(g)));
    const QString old = letters + QString::number(r);
    if (firstRow && !text.contains(old))
        return QString();
    const QString moved = letters + QString::number(r + jobCount);
    QString out = ReplaceAll(text, old, moved);
    // Every later reference of the column moves as well.
    int q = int(out.indexOf(moved)) + 1 + int(moved.size()) + 1;  // 1-based
    while (q <= out.size()) {
        if (q == out.size()) {
            const QString h = TrailingNumberChars(out);
            if (h.isEmpty())
                break;
            out = out.left(out.size() - h.size()) + QString::number(NumberOf(h) + jobCount);
            break;
        } else if (out.mid(q - 1, g) == letters) {
            const QString h = LeadingNumberChars(out.mid(q - 1 + g));
            if (h.isEmpty())
                break;
            const QString number = QString::number(NumberOf(h) + jobCount);
            out = out.left(q - 1 + g) + number + out.mid(q - 1 + g + h.size());
            q += g + int(number.size()) - 1;
        }
        ++q;
    }
    return out;
}

QString RepairColumnBText(const QString &text, int jobCount)
{
    const QString digits = TrailingNumberChars(text);
    const int r = NumberOf(digits);
    if (r <= 0)
        return QString();
    return ReplaceAll(text, digits, QString::number(r + jobCount));
}

namespace {

// Repairs every formula of the row whose text holds the marker; a cell
// whose surgery fails keeps its formula.
void RepairRow(XlsSheetAccess &sheet, int row, const QString &marker, bool firstRow, int firstRowNumber, int jobCount)
{
    for (int column = FirstRepairColumn; column <= LastRepairColumn; ++column) {
        if (!IsNumberFormula(sheet, row, column))
            continue;
        const QString text = VarToStrDef(sheet.Cell(row, column));
        if (!text.contains(marker))
            continue;
        QString repaired;
        try {
            repaired = marker == QLatin1String("+")
                           ? RepairPlusText(text, Letters(column), firstRowNumber, firstRow, jobCount)
                           : RepairSumText(text, Letters(column), firstRowNumber, firstRow, jobCount);
        } catch (const XlsSurgeryError &) {
            continue;
        }
        if (!repaired.isNull() && repaired != text)
            sheet.SetCell(row, column, QStringLiteral("=") + repaired, 1);
    }
}

void RepairWeekColumnB(XlsSheetAccess &sheet, int row, int jobCount)
{
    if (!IsNumberFormula(sheet, row, ColumnB))
        return;
    const QString text = VarToStrDef(sheet.Cell(row, ColumnB));
    const QChar first = text.isEmpty() ? QChar() : text.at(0).toUpper();
    if (first < QLatin1Char('A') || first > QLatin1Char('Z'))
        return;
    const QString repaired = RepairColumnBText(text, jobCount);  // throws: the transfer ends
    if (!repaired.isNull() && repaired != text)
        sheet.SetCell(row, ColumnB, QStringLiteral("=") + repaired, 1);
}

} // namespace

void RepairSumFormulas(XlsSheetAccess &sheet, int insertionRow, int lastRow, int jobCount)
{
    // The day's subtotal stood at the insertion row and now stands below the
    // new rows; its end reads the last row of the day.
    int row = insertionRow + jobCount;
    RepairRow(sheet, row, QStringLiteral("SUM"), true, insertionRow, jobCount);
    for (++row; row <= lastRow; ++row) {
        if (CellText(sheet, row, ColumnD).toLower().contains(QStringLiteral("sum(")))
            RepairRow(sheet, row, QStringLiteral("SUM"), false, 0, jobCount);
    }
}

void RepairPlusFormulas(XlsSheetAccess &sheet, int matchWeekRow, int insertionRow, int lastRow, int jobCount)
{
    if (matchWeekRow <= 0)
        return;
    RepairWeekColumnB(sheet, matchWeekRow, jobCount);
    RepairRow(sheet, matchWeekRow, QStringLiteral("+"), true, insertionRow + 1, jobCount);
    for (int row = matchWeekRow + 1; row <= lastRow; ++row) {
        if (row >= insertionRow && row < insertionRow + jobCount)
            continue;  // the rows the jobs will take
        if (IsWeekHeaderRow(sheet, row)) {
            RepairWeekColumnB(sheet, row, jobCount);
            RepairRow(sheet, row, QStringLiteral("+"), false, 0, jobCount);
        }
    }
}

void InsertAndRepair(XlsSheetAccess &sheet, const Placement &placement, int jobCount)
{
    const int insertion = placement.startRow;
    sheet.MoveBlock(insertion, 0, placement.lastFilledRow, LastMovedColumn, insertion + jobCount, 0);
    // Every moved row, down to the last one the move filled.
    const int lastRow = placement.lastFilledRow + jobCount;
    RepairSumFormulas(sheet, insertion, lastRow, jobCount);
    RepairPlusFormulas(sheet, placement.matchWeekRow, insertion, lastRow, jobCount);
}

void WriteJobRow(XlsSheetAccess &sheet, int row, const JobField &field, const CellFailure &failed)
{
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
            if (IsNullValue(value) || (value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty())) {
                sheet.SetCell(row, column, QString(), 0);
                return;
            }
            sheet.SetCell(row, column, VarToDateDef(value), 3);
            sheet.SetFormatString(row, column, format);
        });
    };
    auto col = [](const char *letters) { return XlsColumnIndex(QLatin1String(letters)) - 1; };

    text(col("A"), field(QStringLiteral("CompanyName")));
    text(col("B"), field(QStringLiteral("ColorText")));
    text(col("C"), field(QStringLiteral("Project Name")));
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
    if (VarToIntDef(weight) > 0)
        count(col("Z"), weight, 1);
    else
        text(col("Z"), VarToTrimmedStr(special).isEmpty() ? QVariant(QString()) : special);

    for (const char *c : {"B", "D", "E", "F", "G", "H", "I", "K", "L", "M", "O", "P", "S", "T", "W", "X"})
        guarded(col(c), [&] { sheet.SetAlignment(row, col(c), 2); });
    for (const char *c : {"U", "V"})
        guarded(col(c), [&] { sheet.SetAlignment(row, col(c), 3); });
    guarded(col("Z"), [&] { sheet.SetAlignment(row, col("Z"), 1); });
}

} // namespace XlsOrderList
