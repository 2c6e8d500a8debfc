#pragma once
// The program's one door to workbooks: a new Excel 97 workbook with one
// sheet, its cells written by row and column (both 0-based), their bold,
// alignment and number formats, the column widths and frozen rows, and the
// writing of the file. Each caller creates the module for one workbook,
// closes it and frees it.
//
// Dates are shown in the program's fixed forms ("m/d/yyyy", "h:mm AM/PM")
// whatever the machine's locale. A failed write never leaves a half-written
// file: the file is written beside its place and moved there whole.

#include "platform/xls/BiffWorkbook.h"
#include "platform/xls/XlsWorkbookEditor.h"

#include <QString>
#include <QVariant>
#include <QVector>

#include <memory>
#include <optional>
#include <stdexcept>

// A refused workbook operation; its text says what went wrong.
class XlsError : public std::runtime_error {
public:
    explicit XlsError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// 1-based column number of one or two column letters ("A" 1, "AB" 28);
// empty text gives 1. Only the first and the last letter count.
int XlsColumnIndex(const QString &letters);
// The inverse: 0 or less gives "A", 27 "AA", 52 "AZ", 53 "BA".
QString XlsColumnLetters(int number);

class TXLSmod {
public:
    // Write kinds of SetXlsCell (any other value writes text).
    enum { KindText = 0, KindFormula = 1, KindNumber = 2, KindDate = 3 };
    // Alignment codes of SetXlsCellAlignment (any other: general).
    enum { AlignLeft = 1, AlignCentre = 2, AlignRight = 3 };

    static const QString DateFormat;  // "m/d/yyyy"
    static const QString TimeFormat;  // "h:mm AM/PM"

    TXLSmod();
    TXLSmod(const TXLSmod &) = delete;
    TXLSmod &operator=(const TXLSmod &) = delete;

    // --- the module's data ---------------------------------------------------------------
    QString XlsFileName;          // the workbook's file
    bool XlsOpen = false;         // created (or opened)
    QString XlsFileName2;         // the second workbook: never opened
    bool XlsOpen2 = false;
    int XlsSheetIndex = 0;        // every cell operation works on it
    QString XlsSheetName;
    // Width in characters per column; a negative entry means the column
    // keeps the sheet's default width.
    QVector<double> XlsColumnWidths;
    QString XlsLastError;         // why the last open or save failed

    // --- routines ------------------------------------------------------------------------
    // Both workbooks marked not open.
    void DataModuleCreate();
    // A new workbook for the file: an existing file stays until the new one
    // is written over it (false after the "currently open by another
    // application!" message when it cannot be written). The flag is not used.
    bool CreateXlsWorkbook(const QString &fileName, bool flag = false);
    // Reads an existing workbook; the sheet is the first one named
    // sheetName ignoring case (sheet 0 when none is, or the name is empty),
    // and sheetName receives its name. False on any error, nothing open.
    bool OpenXlsWorkbook(const QString &fileName, QString &sheetName);
    // Writes the open workbook to its file; throws XlsError when it cannot.
    bool WriteXlsWorkbook();
    // The same, false when writing fails; true when nothing is open. An
    // opened workbook is written over its file, and not when someone else
    // changed the file since it was opened.
    bool SaveXlsWorkbook();
    void CloseXlsWorkbooks();

    // Stores a column's width; columns added before it keep the default.
    void SetXlsColumnWidth(int column, double width);
    // Gives each column with a stored width that width; always true.
    bool ApplyXlsColumnWidths();
    // The cell (created when missing) becomes bold; the flag is not used.
    void SetXlsCellBold(int row, int column, bool flag = true);
    void SetXlsCellAlignment(int row, int column, int code);
    // One of the twelve number formats by index; another index changes
    // nothing but the cell is created.
    void SetXlsCellNumberFormat(int row, int column, int index);
    // Writes a value of the kind; a value the kind cannot take is written
    // as text.
    void SetXlsCell(int row, int column, const QVariant &value, int kind);
    // SetXlsCell of a text or a number, without the variant (a report
    // writes one into every cell of its rows).
    void SetXlsText(int row, int column, const QString &text);
    void SetXlsNumber(int row, int column, double value);
    void SetXlsFrozenRows(int count);
    // Every existing protection-options record of an opened workbook gets
    // all fifteen options (32767); none is added, and a new workbook has
    // none to change.
    void PrepareXlsSheets();

    // --- opened workbooks ------------------------------------------------------------------
    // The value of a cell: empty text for no cell; numbers; texts; the text
    // (without "=") of number, text and Boolean formulas. False (the value
    // then being the formula's cached result) for a formula whose text
    // would not give the same formula back.
    bool GetXlsCell(int row, int column, QVariant &value) const;
    // The cell kind code, 0 when there is no cell (numbers are always 4).
    int GetXlsCellType(int row, int column) const;
    // The program's date serial of a date number read from the workbook.
    double XlsDateSerial(double stored) const;
    // The number format of an existing cell, as text.
    void SetXlsCellFormatString(int row, int column, const QString &format);
    // Moves a block of cells of the current sheet; throws XlsError when an
    // array formula lies across its edge (nothing moved).
    void InsertXlsRows(int firstRow, int firstColumn, int lastRow, int lastColumn, int toRow, int toColumn);
    // Inserts count rows at row of the current sheet: everything from there
    // down moves, and every reference of the workbook follows; throws
    // XlsError naming what the workbook holds that could not follow (the
    // workbook then stays as it was).
    void InsertXlsSheetRows(int row, int count);
    // In the formula at (row, column), every area of the current sheet
    // ending on lastRow grows by count rows; false when none does.
    bool ExtendXlsAreasEndingAt(int row, int column, int lastRow, int count);
    // The opened workbook (tests read it); nullptr for a new one.
    const BiffWorkbookFile *openedWorkbook() const { return m_opened ? m_opened->workbook() : nullptr; }

    // What the workbook holds (tests read it).
    const BiffWorkbook &workbook() const { return *m_book; }

    // The number format of an index; empty outside 0 to 11.
    static QString NumberFormatOf(int index);

private:
    void check(bool ok, const QString &error) const;
    // The workbook for a change: the bytes last written no longer hold.
    BiffWorkbook &edit();
    bool writeFile(QString *error) const;

    // The operation is not offered on an opened workbook.
    [[noreturn]] void notOnOpened(const char *what) const;

    std::unique_ptr<BiffWorkbook> m_book;
    mutable std::optional<QByteArray> m_bytes;
    std::unique_ptr<XlsWorkbookEditor> m_opened;  // an existing workbook being edited
};

// The module of the workbook being written; nullptr between workbooks.
extern TXLSmod *XLSmod;
