#pragma once
// An existing Excel 97 workbook opened for editing in place. Every record
// the editor does not change is kept, in order, and written back as it was;
// the cell tables of the worksheets are parsed into cells and regenerated
// (with their row, index and dimension records), as are the shared string
// table and the sheet offsets. Rows and columns are 0-based.
//
// Every change that can be refused returns false with a message and
// leaves the workbook as it was.

#include "platform/xls/XlsFormula.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class CompoundFile;

class BiffWorkbookFile {
public:
    // Cell kinds, as the spreadsheet module reports them.
    enum Kind {
        NoCell = 0, Blank = 1, Integer = 3, Real = 4, Text = 5, Boolean = 6, ErrorValue = 7,
        NumberFormula = 8, TextFormula = 9, BooleanFormula = 10, ErrorFormula = 11,
        NumberArrayFormula = 12, TextArrayFormula = 13
    };

    ~BiffWorkbookFile();

    // Reads a whole .xls file; nothing (with a message) for anything that is
    // not a readable, unencrypted Excel 97 workbook.
    static std::unique_ptr<BiffWorkbookFile> load(const QByteArray &fileBytes, QString *error);
    // The whole file again, cached results of the edited sheets' formulas
    // recomputed where they can be; a formula that cannot be (or whose
    // computation passes its work budget) keeps its old result and is marked
    // to be computed by the spreadsheet program when it opens the file.
    std::optional<QByteArray> toBytes(QString *error);
    // How many formulas the last recomputation stopped on their work budget.
    int formulasOverBudget() const;
    // The work the last recomputation counted, and its limit.
    xlsformula::WorkBudget recomputeWork() const;

    int sheetCount() const;
    QString sheetName(int sheet) const;
    // Worksheets have cells; chart, macro and module sheets are kept whole.
    bool isWorksheet(int sheet) const;
    // Dates count from 1904-01-01 (serial 0) instead of 1899-12-30.
    bool uses1904Dates() const;
    bool changed() const;

    Kind cellKind(int sheet, int row, int column) const;
    // The stored value: number, text, Boolean, or the cached result of a
    // formula; an empty text for blanks, errors and missing cells.
    QVariant cellValue(int sheet, int row, int column) const;
    // A formula's text without "=", only when compiling that text gives the
    // formula's own tokens back.
    std::optional<QString> formulaText(int sheet, int row, int column) const;
    QString numberFormat(int sheet, int row, int column) const;

    bool setNumber(int sheet, int row, int column, double value, QString *error);
    bool setText(int sheet, int row, int column, const QString &text, QString *error);
    // A formula from its text (without "="); a text that does not compile
    // changes nothing.
    bool setFormula(int sheet, int row, int column, const QString &text, QString *error);
    // Sets the number format of an existing cell (missing cells are created blank).
    bool setNumberFormat(int sheet, int row, int column, const QString &format, QString *error);

    // Horizontal alignment code of the file (0 general, 1 left, 2 centre,
    // 3 right, ...); missing cells are created blank.
    bool setAlignment(int sheet, int row, int column, int horizontal, QString *error);
    int alignment(int sheet, int row, int column) const;
    // The cell's font made bold (a new font after the last one when the
    // workbook has no such font yet).
    bool setBold(int sheet, int row, int column, QString *error);
    bool isBold(int sheet, int row, int column) const;

    // Width in characters (to the nearest 1/256) of one column; a column
    // record covering several columns is split so its other columns keep
    // theirs.
    bool setColumnWidth(int sheet, int column, double characters, QString *error);
    std::optional<double> columnWidth(int sheet, int column) const;

    // Moves the block (firstRow, firstColumn)-(lastRow, lastColumn) so that
    // its top-left cell lands on (toRow, toColumn). Cells move with value,
    // format and formula tokens (unchanged); merged ranges, notes and links
    // wholly inside the block move with it; cells at the destination are
    // overwritten. An array or table formula across the block's edge, or
    // partly under the destination, refuses the move.
    bool moveBlock(int sheet, int firstRow, int firstColumn, int lastRow, int lastColumn, int toRow,
                   int toColumn, QString *error);

    // Inserts count rows at row: every row from there down moves by count
    // across all columns, with its height, merged cells, notes, links, page
    // breaks and conditional-format and validation ranges, and every
    // reference of the workbook (all sheets, defined names, array formulas)
    // follows by one rule: a row at or below the insertion moves down, an
    // area starting above it and ending at or below it grows, whole-column
    // areas and what lies above stay. A defined name's relative rows are
    // offsets from the cell using it and stay; the relative references of
    // conditional formats and validations count from their first range's
    // top-left cell. Pictures, comment boxes, form controls, charts and the
    // extended (Excel 2007) conditional formats are not moved. A workbook holding what the rule cannot keep right (pivot
    // tables, data tables, scenarios, consolidation ranges, lists, web
    // queries, 3-D references over several sheets including this one, an
    // array formula across the insertion, a row pushed past 65,536) is
    // refused with the reason and left as it was.
    bool insertSheetRows(int sheet, int row, int count, QString *error);
    // In the formula at (row, column), every area of the sheet that ends on
    // lastRow grows by count rows; false when none does.
    bool extendAreasEndingAt(int sheet, int row, int column, int lastRow, int count, QString *error = nullptr);

    // Sets the options of every sheet protection-options record the sheets
    // already have (none is added).
    void setProtectionOptions(quint16 options);

    struct Impl;  // the parsed records; public only for the unit's own helpers

private:
    BiffWorkbookFile();
    std::unique_ptr<Impl> d;
};
