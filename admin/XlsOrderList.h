#pragma once
// The customer's order-list workbook: where the selected jobs go in the sheet
// (at a row number, or next to the rows of their "Out Date"), the rows
// inserted for them with the day's subtotal taking them in, and the job row
// itself. All of it works on a small sheet interface,
// so it runs the same on the workbook module and on a sheet held in memory.
//
// Rows and columns are 0-based indexes (row index r is the spreadsheet's row
// r + 1, column 0 is A).

#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

// One worksheet as the transfer sees it. Cell kinds are those of the workbook
// module (0 no cell, 3 integer, 4 real, 5 text, 8 number formula, ...); a
// cell's value is its number, its text, or its formula's text without "=".
class XlsSheetAccess {
public:
    virtual ~XlsSheetAccess() = default;
    virtual int CellKind(int row, int column) = 0;
    virtual QVariant Cell(int row, int column) = 0;
    // Write kinds: 1 formula ("=" + text), 2 number, 3 date serial, other text.
    // A cell that refuses the write throws.
    virtual void SetCell(int row, int column, const QVariant &value, int kind) = 0;
    virtual void SetAlignment(int row, int column, int code) = 0;
    virtual void SetNumberFormat(int row, int column, int index) = 0;
    virtual void SetFormatString(int row, int column, const QString &format) = 0;
    // Inserts count rows at row: every row from there down moves, and every
    // reference of the workbook follows. Throws XlsRowsRefused, naming what
    // could not follow, with nothing changed.
    virtual void InsertRows(int row, int count) = 0;
    // In the formula at (row, column), every area of this sheet ending on
    // lastRow grows by count rows; false when none does.
    virtual bool ExtendAreasEndingAt(int row, int column, int lastRow, int count) = 0;
    // The day serial of a number stored in the sheet (a 1904 workbook counts
    // its days from another start).
    virtual double DateSerialOf(double stored) const { return stored; }
};

// A workbook opened for the transfer, with its selected sheet.
class XlsWorkbookAccess : public XlsSheetAccess {
public:
    // Opens the file; sheetName names the sheet wanted (matched ignoring case,
    // else the first sheet) and receives the one selected. False when refused.
    virtual bool Open(const QString &path, QString &sheetName) = 0;
    virtual void PrepareSheets() = 0;
    // Writes the workbook back over its file; false when that failed or the
    // file changed on disk since it was opened.
    virtual bool Save() = 0;
    virtual void Close() = 0;
};

// Rows that cannot be inserted: the workbook holds what would not follow them.
class XlsRowsRefused : public std::runtime_error {
public:
    explicit XlsRowsRefused(const QString &reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

namespace XlsOrderList {

constexpr int FirstScanRow = 3;       // spreadsheet row 4
constexpr int UnfilledRunEnd = 10;
constexpr int LastMovedColumn = 28;   // AC
constexpr int ColumnA = 0, ColumnB = 1, ColumnD = 3, ColumnU = 20, ColumnV = 21;

// The trimmed text of a cell as the sheet reads it.
QString CellText(XlsSheetAccess &sheet, int row, int column);
// Column A or B holds text (trimmed).
bool RowFilled(XlsSheetAccess &sheet, int row);
bool IsWeekHeaderRow(XlsSheetAccess &sheet, int row);

// What the Out Date scan found.
struct Placement {
    enum Kind {
        Nothing,    // no row fits: nothing may be written
        Abandoned,  // the job is already in the sheet and the user declined
        Fill,       // the jobs go into unfilled rows from startRow; nothing moves
        Insert,     // the rows from startRow down move by the job count
    };
    Kind kind = Nothing;
    int startRow = -1;
    int lastFilledRow = -1;
    int matchRow = -1;
    int matchWeekRow = -1;
    int laterRow = -1;
};

// Asked when the job number is found in column U (row index given); true
// to go on.
using DuplicateQuestion = std::function<bool(int row)>;

// Scans the sheet from spreadsheet row 4 for the rows of the target date.
// An empty job number is never looked for.
Placement FindOutDatePlacement(XlsSheetAccess &sheet, double targetOutDate, int jobCount, const QString &jobNumber,
                               const DuplicateQuestion &askDuplicate);

// None of the rows holds a value in columns A to AC (a blank cell only
// carries formatting).
bool RowsEmpty(XlsSheetAccess &sheet, int row, int count);

// Makes the placement safe to write: the jobs fill the rows found only when
// those rows hold nothing; otherwise rows are inserted there for them.
void SettlePlacement(XlsSheetAccess &sheet, Placement &placement, int jobCount);

// Inserts the job rows at row and lets the subtotal rows right below them
// (rows of formulas without an Out Date, up to a week header) take them in:
// their ranges ending on the row above the insertion grow over the new rows.
void InsertJobRows(XlsSheetAccess &sheet, int row, int jobCount);

// Row mode: the first row for the jobs at the 0-based row given; rows are
// inserted there when any of the rows the jobs would take holds a value.
int RoomAtRow(XlsSheetAccess &sheet, int row, int jobCount);

// A job's field by name (the job dataset's current row).
using JobField = std::function<QVariant(const QString &field)>;
// Reports a cell that could not be written ("D13").
using CellFailure = std::function<void(const QString &cell)>;

// Writes one job into the row by the order-list column map; a cell that
// fails is reported and the writing goes on.
void WriteJobRow(XlsSheetAccess &sheet, int row, const JobField &field, const CellFailure &failed);

} // namespace XlsOrderList
