/*
 * Stands in for the order list's workbook access with cells kept in a map keyed by zero-based
 * (row, column). Every write goes through writable, which checks the range, refuses protected
 * cells and counts the write. SetCell turns the caller's kind into a stored formula, real or text.
 * InsertRows rebuilds the whole map and rewrites formula references through the xlsformula
 * compiler. The counters and refuse flags let tests drive and observe opening, preparing, saving
 * and closing.
 */
#pragma once
// A worksheet held in memory for the order-list tests: cells with a kind, a
// value, an alignment and a number format; cells can be marked protected
// (every write to them throws); rows are inserted with the workbook's
// reference rule. As a workbook it can be "opened" from a set
// of named sheets and "saved", counting the saves.
#include "admin/XlsOrderList.h"
#include "platform/xls/XlsFormula.h"

#include <QMap>
#include <QPair>
#include <QStringList>

#include <stdexcept>

struct MemoryXlsCell {
    int kind = 0;  // 3 integer, 4 real, 5 text, 8 number formula, 1 blank
    QVariant value;
    int alignment = 0;
    QString format;
    bool isProtected = false;
};

class MemoryXlsSheet : public XlsWorkbookAccess {
public:
    QMap<QPair<int, int>, MemoryXlsCell> cells;
    // SetCell with kind 3 subtracts this and DateSerialOf adds it back: with 1462, a date serial
    // of 45000 is stored as 43538 and read back as 45000.
    double dateOffset = 0;  // 1462 for a 1904 workbook

    static MemoryXlsCell Make(int kind, const QVariant &value)
    {
        MemoryXlsCell c;
        c.kind = kind;
        c.value = value;
        return c;
    }
    // A1-style helpers: "D13" -> (12, 3).
    static QPair<int, int> At(const QString &ref)
    {
        int i = 0;
        while (i < ref.size() && ref.at(i).isLetter())
            ++i;
        int column = 0;
        for (int k = 0; k < i; ++k)
            column = column * 26 + (ref.at(k).toUpper().unicode() - 'A' + 1);
        return {ref.mid(i).toInt() - 1, column - 1};
    }
    void text(const QString &ref, const QString &value) { cells[At(ref)] = Make(5, value); }
    void number(const QString &ref, double value) { cells[At(ref)] = Make(4, value); }
    void formula(const QString &ref, const QString &text) { cells[At(ref)] = Make(8, text); }
    // Formulas come back with "=" in front so tests can compare them with the text as typed; a
    // missing cell gives an empty string.
    QString show(const QString &ref) const
    {
        const auto it = cells.find(At(ref));
        if (it == cells.end())
            return QString();
        return it->kind == 8 ? QStringLiteral("=") + it->value.toString() : it->value.toString();
    }
    const MemoryXlsCell *cell(const QString &ref) const
    {
        const auto it = cells.find(At(ref));
        return it == cells.end() ? nullptr : &*it;
    }

    int CellKind(int row, int column) override
    {
        const auto it = cells.find({row, column});
        return it == cells.end() ? 0 : it->kind;
    }
    // Blank cells (kind 1) and unknown kinds read like a missing cell.
    QVariant Cell(int row, int column) override
    {
        const auto it = cells.find({row, column});
        if (it == cells.end())
            return QString();
        switch (it->kind) {
        case 3: case 4: case 5: case 8: return it->value;
        default: return QString();
        }
    }
    MemoryXlsCell &writable(int row, int column)
    {
        // The range check comes before operator[], so a rejected coordinate never adds a cell to
        // the map.
        if (row < 0 || column < 0 || row > 65535)
            throw std::runtime_error("cell out of range");
        MemoryXlsCell &c = cells[{row, column}];
        if (c.isProtected)
            throw std::runtime_error("protected cell");
        // Only writes that pass both checks are counted.
        ++writes;
        return c;
    }
    void SetCell(int row, int column, const QVariant &value, int kind) override
    {
        MemoryXlsCell &c = writable(row, column);
        bool ok = false;
        // Kind 1 is formula text whose first character is dropped; show puts "=" back in front.
        if (kind == 1) {
            c.kind = 8;
            c.value = value.toString().mid(1);
        } else if ((kind == 2 || kind == 3) && (value.toDouble(&ok), ok)) {
            c.kind = 4;
            c.value = value.toDouble() - (kind == 3 ? dateOffset : 0);
        } else {
            c.kind = 5;
            c.value = value.toString();
        }
    }
    void SetAlignment(int row, int column, int code) override { writable(row, column).alignment = code; }
    void SetNumberFormat(int row, int column, int index) override
    {
        // Index 0 gets its own format string; any other index is kept as its number in text.
        writable(row, column).format = index == 0 ? QStringLiteral("###0") : QString::number(index);
    }
    void SetFormatString(int row, int column, const QString &format) override
    {
        writable(row, column).format = format;
    }
    // Rows inserted as the workbook inserts them: formulas (compiled, with
    // no other sheets or names) follow by the workbook's reference rule.
    void InsertRows(int row, int count) override
    {
        // Counted even when the insertion is refused further down.
        ++inserts;
        const xlsformula::RowInsertion ins{0, row, count};
        // Results go into a separate map so a moved cell cannot overwrite one not yet visited;
        // because cells is replaced only at the end, a throw leaves every cell where it was.
        QMap<QPair<int, int>, MemoryXlsCell> moved;
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            MemoryXlsCell c = *it;
            const int r = it.key().first;
            // Only rows at or below the insertion point move: inserting 1 row refuses a cell on
            // row 65535, since 65535+1 > 65535.
            if (r >= row && r + count > 65535)
                throw XlsRowsRefused(QStringLiteral("a row that would be pushed past row 65,536"));
            if (c.kind == 8) {
                // A formula that does not compile is moved with its text unchanged.
                if (auto tokens = xlsformula::compile(c.value.toString(), {}, nullptr)) {
                    QString why;
                    if (!xlsformula::adjustForInsertedRows(*tokens, 0, ins, {}, &why))
                        throw XlsRowsRefused(why);
                    c.value = xlsformula::decompile(*tokens, {}).value_or(c.value.toString());
                }
            }
            // Inserting 2 rows at row 5 moves a cell on row 7 to row 9 and leaves row 4 where it
            // is.
            moved[{r >= row ? r + count : r, it.key().second}] = c;
        }
        cells = moved;
    }
    bool ExtendAreasEndingAt(int row, int column, int lastRow, int count) override
    {
        const auto it = cells.find({row, column});
        // Returns false without touching anything when the cell is missing or not a formula.
        if (it == cells.end() || it->kind != 8)
            return false;
        auto tokens = xlsformula::compile(it->value.toString(), {}, nullptr);
        if (!tokens || !xlsformula::extendAreasEndingAt(*tokens, 0, 0, lastRow, count, {}))
            return false;
        it->value = xlsformula::decompile(*tokens, {}).value_or(it->value.toString());
        return true;
    }
    double DateSerialOf(double stored) const override { return stored + dateOffset; }

    // As a workbook: the sheets it offers and what happened to it.
    QStringList sheetNames{QStringLiteral("Sheet1")};
    bool refuseOpen = false;
    bool refuseSave = false;
    QString openedPath;
    int saves = 0, prepares = 0, closes = 0, writes = 0, inserts = 0;

    bool Open(const QString &path, QString &sheetName) override
    {
        // The path is recorded even when the open is refused.
        openedPath = path;
        if (refuseOpen)
            return false;
        // The requested name is matched case-insensitively: with sheets "Sheet1" and "Orders",
        // "orders" becomes "Orders", while an unmatched name falls back to the first sheet.
        QString chosen = sheetNames.value(0);
        for (const QString &n : sheetNames)
            if (n.compare(sheetName, Qt::CaseInsensitive) == 0) {
                chosen = n;
                break;
            }
        sheetName = chosen;
        return true;
    }
    void PrepareSheets() override { ++prepares; }
    bool Save() override
    {
        // A refused save is not counted in saves.
        if (refuseSave)
            return false;
        ++saves;
        return true;
    }
    void Close() override { ++closes; }
};
