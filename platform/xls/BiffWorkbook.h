#pragma once
// A new Excel 97 workbook (BIFF8 records) with one worksheet, "Sheet1":
// text, number and date cells, blank formatted cells, bold, horizontal
// alignment, number formats, column widths and frozen rows. Rows and columns
// are 0-based: rows 0-65535, columns 0-255, as the file format holds them.
//
// Every operation that can be refused returns false with a message in
// *error and leaves the workbook as it was.

#include <QByteArray>
#include <QHash>
#include <QString>

#include "platform/xls/XlsFormula.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

class BiffWorkbook {
public:
    enum class Align { General = 0, Left = 1, Centre = 2, Right = 3 };
    enum class CellKind : quint8 { None, Blank, Number, Text, Formula };

    static constexpr int MaxRow = 65535;
    static constexpr int MaxColumn = 255;
    static constexpr int MaxTextLength = 32767;     // UTF-16 units of a cell text
    static constexpr int MaxFormatLength = 255;     // characters of a number format
    static constexpr int MaxCellStyles = 4050;      // derived cell XF records
    static constexpr int MaxCustomFormats = 200;    // Excel 97 keeps about 200-250
    static constexpr double MaxColumnWidth = 255.0; // characters

    BiffWorkbook();

    QString sheetName() const { return QStringLiteral("Sheet1"); }

    // Cell values; each replaces the value that was there and keeps the
    // cell's formatting.
    bool setText(int row, int column, const QString &text, QString *error);
    bool setNumber(int row, int column, double value, QString *error);
    // A date and time serial number shown with the given number format.
    bool setDate(int row, int column, double serial, const QString &format, QString *error);
    // A formula from its text (without "="): references to this sheet,
    // constants, operators and the built-in functions; a text that does not
    // compile is refused and the cell keeps what it had. Its result is
    // computed when the workbook is written.
    bool setFormula(int row, int column, const QString &text, QString *error);
    // A formatted cell without a value (created when missing; an existing
    // value is kept).
    bool ensureCell(int row, int column, QString *error);
    // Removes the value, keeping the cell formatted but blank.
    bool setBlank(int row, int column, QString *error);

    // Formatting; each creates a blank cell when none is there.
    bool setBold(int row, int column, QString *error);
    bool setAlignment(int row, int column, Align align, QString *error);
    bool setNumberFormat(int row, int column, const QString &format, QString *error);

    // Width in characters, stored to the nearest 1/256 character.
    bool setColumnWidth(int column, double characters, QString *error);
    // Freezes the first count rows; 0 or less unfreezes.
    void setFrozenRows(int count) { m_frozenRows = count > 0 ? qMin(count, MaxRow) : 0; }

    // What the workbook holds (for callers and tests).
    CellKind cellKind(int row, int column) const;
    QString text(int row, int column) const;  // a formula's text for formulas
    double number(int row, int column) const;
    bool isBold(int row, int column) const;
    Align alignment(int row, int column) const;
    QString numberFormat(int row, int column) const;  // "General" when none set
    int frozenRows() const { return m_frozenRows; }

    // The "Workbook" stream, and the whole .xls file around it.
    std::optional<QByteArray> workbookStream(QString *error) const;
    std::optional<QByteArray> fileBytes(QString *error) const;
    // Writes the file through a temporary file beside it: a failed save
    // leaves the old file unchanged.
    bool save(const QString &fileName, QString *error) const;

private:
    struct Style {
        bool bold = false;
        Align align = Align::General;
        QString format;  // empty: General
        bool operator==(const Style &) const = default;
    };
    // The styles a change leads to from a style, once found: a report sets
    // the same few on every row. A style's index never changes.
    struct StyleSteps {
        int bold = -1;
        int align[4] = {-1, -1, -1, -1};
        QString format;  // the format of formatTo
        int formatTo = -1;
    };
    // A cell kept small, for sheets of hundreds of thousands of cells: a
    // text's or a formula's value lives in m_texts or m_formulas.
    struct Cell {
        union {
            double number;  // Number
            quint32 ref;    // Text: index into m_texts; Formula: into m_formulas
        };
        quint16 column = 0;
        quint16 style = 0;  // index into m_styles
        CellKind kind = CellKind::Blank;
        explicit Cell(int c = 0) : number(0), column(quint16(c)) {}
    };
    struct Formula {
        QString text;
        QByteArray tokens;
    };
    // A row's cells in column order. A row holds a few cells, written
    // mostly left to right: a sorted vector, not a tree node per cell.
    using RowCells = std::vector<Cell>;

    static bool checkCell(int row, int column, QString *error);
    std::optional<xlsformula::Value> valueOf(int row, int column, std::set<std::pair<int, int>> &busy) const;
    void appendFormula(QByteArray &out, quint16 row, quint16 column, quint16 xf, const Formula &f) const;
    Cell *cellForChange(int row, int column);
    const Cell *cell(int row, int column) const;
    quint32 textRef(int column, const QString &text);
    // Applies a style change to a cell (created when missing), reusing an
    // equal style; refused when a new style would pass the limits. step
    // gives the slot of the steps of the cell's style that keeps where the
    // change leads.
    template <typename Step, typename Change>
    bool changeStyle(int row, int column, Step step, Change change, QString *error);

    // Indexed by row; a row without cells is empty.
    std::vector<RowCells> m_rows;
    int m_firstRow = -1, m_lastRow = -1;  // rows holding cells; -1: none
    int m_recentRow = -1;                 // the row changed last
    // Texts of text cells, each once, and where each is; a column often
    // repeats the text above it, which needs no lookup.
    std::vector<QString> m_texts;
    QHash<QString, quint32> m_textIndex;
    std::vector<quint32> m_columnText;
    std::vector<Formula> m_formulas;
    std::vector<Style> m_styles;  // 0 is the default style
    std::vector<StyleSteps> m_styleSteps;  // one per style
    std::map<int, quint16> m_columnWidths;  // 1/256 character
    int m_frozenRows = 0;
};
