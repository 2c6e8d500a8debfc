#include "platform/xls/BiffWorkbook.h"

#include "platform/xls/BiffRecords.h"
#include "platform/xls/CompoundFile.h"
#include "platform/xls/XlsFormula.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace biff;

// Record types.
constexpr quint16 rCODEPAGE = 0x0042, rWINDOW1 = 0x003D,
                  rDATEMODE = 0x0022,
                  rSTYLE = 0x0293, rBOUNDSHEET = 0x0085, rDEFAULTROWHEIGHT = 0x0225,
                  rCOLINFO = 0x007D, rWINDOW2 = 0x023E, rPANE = 0x0041,
                  rSELECTION = 0x001D, rFORMULA = 0x0006, rSTRING = 0x0207;

constexpr int DefaultRowHeight = 255;  // twentieths of a point
constexpr int DefaultColumnWidth = 8;  // characters
constexpr int FirstCellXf = 15;        // the default cell XF; derived ones follow
constexpr int BoldFont = 5;            // font index 4 does not exist
constexpr int FirstCustomFormat = 164;
constexpr int RowsPerBlock = 32;

void patch32(QByteArray &out, qsizetype at, quint32 v) { qToLittleEndian(v, out.data() + at); }

QByteArray fontRecord(bool bold)
{
    Body b;
    b.u16(200)                    // 10 points
        .u16(bold ? 0x0001 : 0)   // the old bold bit, for readers that look at it
        .u16(0x7FFF)              // automatic colour
        .u16(bold ? 700 : 400)    // weight
        .u16(0)                   // no super/subscript
        .u8(0).u8(0).u8(0).u8(0)  // underline, family, character set, reserved
        .bytes(unicodeString(QStringLiteral("Arial"), true));
    return b.b;
}

QByteArray xfRecord(int font, int format, bool style, int align)
{
    Body b;
    b.u16(quint16(font)).u16(quint16(format));
    // Locked; a style XF has no parent (0xFFF), a cell XF has the Normal style.
    b.u16(style ? 0xFFF5 : 0x0001);
    b.u8(quint8(align | 0x20));  // horizontal alignment, bottom
    b.u8(0).u8(0);
    b.u8(style ? 0x00 : 0xFC);  // a cell XF carries all its own attributes
    b.u32(0).u32(0).u16(0x20C0);  // no borders, no fill, automatic colours
    return b.b;
}

// A short record of fixed fields (a row's or a cell's), written straight
// into the stream: the same bytes as record() with a Body, without a body
// of its own to allocate for each of the sheet's many cells.
class ShortRecord {
public:
    explicit ShortRecord(quint16 type) : m_type(type) {}
    ShortRecord &u16(quint16 v)
    {
        qToLittleEndian(v, m_b + m_n);
        m_n += 2;
        return *this;
    }
    ShortRecord &u32(quint32 v)
    {
        qToLittleEndian(v, m_b + m_n);
        m_n += 4;
        return *this;
    }
    ShortRecord &f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        qToLittleEndian(bits, m_b + m_n);
        m_n += 8;
        return *this;
    }
    void appendTo(QByteArray &out) const
    {
        char header[4];
        qToLittleEndian(m_type, header);
        qToLittleEndian(quint16(m_n), header + 2);
        out.append(header, 4);
        out.append(m_b, m_n);
    }

private:
    quint16 m_type;
    int m_n = 0;
    char m_b[24];
};

} // namespace

BiffWorkbook::BiffWorkbook() : m_styles(1) {}

bool BiffWorkbook::checkCell(int row, int column, QString *error)
{
    if (row < 0 || row > MaxRow || column < 0 || column > MaxColumn) {
        if (error)
            *error = QStringLiteral("Cell (row %1, column %2) is outside the sheet (rows 0-%3, columns 0-%4).")
                         .arg(row).arg(column).arg(MaxRow).arg(MaxColumn);
        return false;
    }
    return true;
}

const BiffWorkbook::Cell *BiffWorkbook::cell(int row, int column) const
{
    const RowCells *cells = nullptr;
    if (m_recent.row && m_recent.rowKey == row) {
        cells = m_recent.row;
    } else {
        const auto r = m_rows.find(row);
        if (r == m_rows.end())
            return nullptr;
        cells = &r->second;
    }
    const auto c = cells->find(column);
    return c == cells->end() ? nullptr : &c->second;
}

BiffWorkbook::Cell *BiffWorkbook::cellForChange(int row, int column)
{
    // Cells are written row by row: the row found last is kept (rows are
    // never removed, so it stays valid).
    if (!m_recent.row || m_recent.rowKey != row) {
        // A new row mostly holds as many cells as the row written before it:
        // room for them at once rather than growing cell by cell.
        const size_t before = m_recent.row ? m_recent.row->size() : 0;
        const auto [it, added] = m_rows.try_emplace(row);
        if (added && before > 0)
            it->second.reserve(before);
        m_recent.row = &it->second;
        m_recent.rowKey = row;
    }
    return &(*m_recent.row)[column];
}

template <typename Change>
bool BiffWorkbook::changeStyle(int row, int column, Change change, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    const Cell *c = cell(row, column);
    const int from = c ? c->style : 0;
    Style s = m_styles[from];
    change(s);
    // Most changes set what the cell has already or lead to the style the
    // same change gave last.
    int index = from;
    if (!(s == m_styles[from])) {
        if (m_recent.style >= 0 && s == m_styles[m_recent.style])
            index = m_recent.style;
        else
            index = int(std::find(m_styles.begin(), m_styles.end(), s) - m_styles.begin());
    }
    if (index == int(m_styles.size())) {
        if (int(m_styles.size()) - 1 >= MaxCellStyles) {
            if (error)
                *error = QStringLiteral("The workbook holds too many cell formats (at most %1).").arg(MaxCellStyles);
            return false;
        }
        if (!s.format.isEmpty() && builtInFormat(s.format) < 0) {
            QStringList custom;
            for (const Style &o : m_styles)
                if (!o.format.isEmpty() && builtInFormat(o.format) < 0 && !custom.contains(o.format))
                    custom << o.format;
            if (!custom.contains(s.format) && custom.size() >= MaxCustomFormats) {
                if (error)
                    *error = QStringLiteral("The workbook holds too many number formats (at most %1).").arg(MaxCustomFormats);
                return false;
            }
        }
        m_styles.push_back(s);
    }
    m_recent.style = index;
    cellForChange(row, column)->style = index;
    return true;
}

bool BiffWorkbook::setText(int row, int column, const QString &text, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    if (text.size() > MaxTextLength) {
        if (error)
            *error = QStringLiteral("A cell text holds at most %1 characters (%2 given).").arg(MaxTextLength).arg(text.size());
        return false;
    }
    Cell *c = cellForChange(row, column);
    c->kind = CellKind::Text;
    c->text = text;
    c->number = 0;
    c->tokens.clear();
    return true;
}

bool BiffWorkbook::setFormula(int row, int column, const QString &text, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    // One sheet and no names: only this sheet's cells can be referred to.
    const auto tokens = xlsformula::compile(text, xlsformula::Context{}, error);
    if (!tokens)
        return false;
    Cell *c = cellForChange(row, column);
    c->kind = CellKind::Formula;
    c->text = text.trimmed();
    c->number = 0;
    c->tokens = *tokens;
    return true;
}

bool BiffWorkbook::setNumber(int row, int column, double value, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    if (!std::isfinite(value)) {
        if (error)
            *error = QStringLiteral("A cell number must be finite.");
        return false;
    }
    Cell *c = cellForChange(row, column);
    c->kind = CellKind::Number;
    c->text.clear();
    c->number = value;
    c->tokens.clear();
    return true;
}

bool BiffWorkbook::setDate(int row, int column, double serial, const QString &format, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    if (!std::isfinite(serial)) {
        if (error)
            *error = QStringLiteral("A date serial must be finite.");
        return false;
    }
    return setNumberFormat(row, column, format, error) && setNumber(row, column, serial, error);
}

bool BiffWorkbook::ensureCell(int row, int column, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    cellForChange(row, column);
    return true;
}

bool BiffWorkbook::setBlank(int row, int column, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    Cell *c = cellForChange(row, column);
    c->kind = CellKind::Blank;
    c->text.clear();
    c->number = 0;
    c->tokens.clear();
    return true;
}

bool BiffWorkbook::setBold(int row, int column, QString *error)
{
    return changeStyle(row, column, [](Style &s) { s.bold = true; }, error);
}

bool BiffWorkbook::setAlignment(int row, int column, Align align, QString *error)
{
    return changeStyle(row, column, [align](Style &s) { s.align = align; }, error);
}

bool BiffWorkbook::setNumberFormat(int row, int column, const QString &format, QString *error)
{
    if (format.isEmpty() || format.size() > MaxFormatLength) {
        if (error)
            *error = format.isEmpty() ? QStringLiteral("A number format must not be empty.")
                                      : QStringLiteral("A number format holds at most %1 characters.").arg(MaxFormatLength);
        return false;
    }
    const QString stored = format == QLatin1String("General") ? QString() : format;
    return changeStyle(row, column, [&stored](Style &s) { s.format = stored; }, error);
}

bool BiffWorkbook::setColumnWidth(int column, double characters, QString *error)
{
    if (column < 0 || column > MaxColumn) {
        if (error)
            *error = QStringLiteral("Column %1 is outside the sheet (columns 0-%2).").arg(column).arg(MaxColumn);
        return false;
    }
    if (!std::isfinite(characters) || characters < 0 || characters > MaxColumnWidth) {
        if (error)
            *error = QStringLiteral("A column width is 0 to %1 characters.").arg(MaxColumnWidth);
        return false;
    }
    m_columnWidths[column] = quint16(std::lround(characters * 256));
    return true;
}

BiffWorkbook::CellKind BiffWorkbook::cellKind(int row, int column) const
{
    const Cell *c = cell(row, column);
    return c ? c->kind : CellKind::None;
}

QString BiffWorkbook::text(int row, int column) const
{
    const Cell *c = cell(row, column);
    return c ? c->text : QString();
}

double BiffWorkbook::number(int row, int column) const
{
    const Cell *c = cell(row, column);
    return c ? c->number : 0;
}

bool BiffWorkbook::isBold(int row, int column) const
{
    const Cell *c = cell(row, column);
    return c && m_styles[c->style].bold;
}

BiffWorkbook::Align BiffWorkbook::alignment(int row, int column) const
{
    const Cell *c = cell(row, column);
    return c ? m_styles[c->style].align : Align::General;
}

QString BiffWorkbook::numberFormat(int row, int column) const
{
    const Cell *c = cell(row, column);
    const QString f = c ? m_styles[c->style].format : QString();
    return f.isEmpty() ? QStringLiteral("General") : f;
}


std::optional<xlsformula::Value> BiffWorkbook::valueOf(int row, int column, std::set<std::pair<int, int>> &busy) const
{
    using xlsformula::Value;
    const Cell *c = cell(row, column);
    if (!c)
        return Value{};
    switch (c->kind) {
    case CellKind::Number: return Value{Value::Number, c->number, {}};
    case CellKind::Text: return Value{Value::Text, 0, c->text};
    case CellKind::Formula: {
        if (busy.count({row, column}) || busy.size() > 1000)
            return std::nullopt;  // circular or too deep
        busy.insert({row, column});
        xlsformula::Evaluation e;
        e.sheet = 0;
        e.sheets = [](int) { return -1; };
        e.cells = [&](int, int r, int col) { return valueOf(r, col, busy); };
        e.lastRow = [this](int) { return m_rows.empty() ? -1 : m_rows.rbegin()->first; };
        const std::optional<Value> v = xlsformula::evaluateValue(c->tokens, e);
        busy.erase({row, column});
        if (!v || v->kind == Value::Error)
            return std::nullopt;
        return *v;
    }
    default: return Value{};
    }
}

void BiffWorkbook::appendFormula(QByteArray &out, quint16 row, quint16 column, quint16 xf, const QByteArray &tokens) const
{
    using xlsformula::Value;
    std::set<std::pair<int, int>> busy;
    const auto v = valueOf(row, column, busy);
    Body b;
    b.u16(row).u16(column).u16(xf);
    QByteArray string;
    quint16 flags = 0;
    if (v && v->kind == Value::Number) {
        b.f64(v->number);
    } else if (v && v->kind == Value::Bool) {
        b.u8(1).u8(0).u8(v->number != 0 ? 1 : 0).u8(0).u8(0).u8(0).u16(0xFFFF);
    } else if (v && v->kind == Value::Text && v->text.size() <= 255) {
        b.u8(v->text.isEmpty() ? 3 : 0).u8(0).u8(0).u8(0).u8(0).u8(0).u16(0xFFFF);
        if (!v->text.isEmpty())
            string = unicodeString(v->text, false);
    } else {
        // Not computed here: the spreadsheet program computes it on opening.
        b.f64(0);
        flags = 0x0001;
    }
    b.u16(flags).u32(0).u16(quint16(tokens.size())).bytes(tokens);
    record(out, rFORMULA, b.b);
    if (!string.isEmpty())
        record(out, rSTRING, string);
}

std::optional<QByteArray> BiffWorkbook::workbookStream(QString *error) const
{
    // Formats: built-in indexes where locale-free, custom ones from 164.
    std::vector<std::pair<int, QString>> customFormats;
    std::vector<int> styleFormat(m_styles.size(), 0);
    for (size_t i = 0; i < m_styles.size(); ++i) {
        const QString &f = m_styles[i].format;
        if (f.isEmpty())
            continue;
        int index = builtInFormat(f);
        if (index < 0) {
            auto it = std::find_if(customFormats.begin(), customFormats.end(),
                                   [&f](const auto &p) { return p.second == f; });
            if (it == customFormats.end()) {
                customFormats.emplace_back(FirstCustomFormat + int(customFormats.size()), f);
                it = customFormats.end() - 1;
            }
            index = it->first;
        }
        styleFormat[i] = index;
    }
    if (int(customFormats.size()) > MaxCustomFormats || int(m_styles.size()) - 1 > MaxCellStyles) {
        if (error)
            *error = QStringLiteral("The workbook holds too many formats.");
        return std::nullopt;
    }

    // Shared strings, in cell order.
    // Each text cell's index is kept in cell order for the cells' records,
    // so every text is looked up once.
    QStringList strings;
    QHash<QString, quint32> stringIndex;
    std::vector<quint32> cellStrings;
    // A column often repeats the text above it: that needs no lookup.
    std::vector<std::pair<const QString *, quint32>> above(MaxColumn + 1, {nullptr, 0});
    for (const auto &[row, cells] : m_rows)
        for (const auto &[column, c] : cells)
            if (c.kind == CellKind::Text) {
                auto &last = above[column];
                if (last.first && *last.first == c.text) {
                    cellStrings.push_back(last.second);
                    continue;
                }
                const qsizetype known = stringIndex.size();
                quint32 &index = stringIndex[c.text];
                if (stringIndex.size() != known) {
                    index = quint32(strings.size());
                    strings << c.text;
                }
                cellStrings.push_back(index);
                last = {&c.text, index};
            }
    const quint32 stringRefs = quint32(cellStrings.size());
    auto nextString = cellStrings.cbegin();

    // Room for the stream at once: a row record and a cell record each, and
    // the shared strings.
    qsizetype expected = 4096;
    for (const auto &[row, cells] : m_rows)
        expected += 24 + 18 * qsizetype(cells.size());
    for (const QString &s : std::as_const(strings))
        expected += 3 + 2 * s.size();
    QByteArray out;
    out.reserve(expected);
    record(out, rBOF, Body().u16(0x0600).u16(0x0005).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).b);
    record(out, rCODEPAGE, Body().u16(1200).b);  // UTF-16
    record(out, rWINDOW1,
           Body().u16(0x01E0).u16(0x005A).u16(0x3FCF).u16(0x2A4E).u16(0x0038).u16(0).u16(0).u16(1).u16(0x0258).b);
    record(out, rDATEMODE, Body().u16(0).b);  // serials count from 1899-12-30
    for (int i = 0; i < 4; ++i)
        record(out, rFONT, fontRecord(false));
    record(out, rFONT, fontRecord(true));  // index 5
    for (const auto &[index, text] : customFormats)
        record(out, rFORMAT, Body().u16(quint16(index)).bytes(unicodeString(text, false)).b);
    record(out, rXF, xfRecord(0, 0, true, 0));  // Normal
    for (int i = 1; i < FirstCellXf; ++i)
        record(out, rXF, xfRecord(0, 0, true, 0));
    for (size_t i = 0; i < m_styles.size(); ++i)
        record(out, rXF, xfRecord(m_styles[i].bold ? BoldFont : 0, styleFormat[i], false,
                                  int(m_styles[i].align)));
    record(out, rSTYLE, Body().u16(0x8000).u8(0).u8(0xFF).b);  // built-in Normal on XF 0
    const qsizetype boundSheetPos = out.size();
    record(out, rBOUNDSHEET, Body().u32(0).u8(0).u8(0).bytes(unicodeString(sheetName(), true)).b);
    std::vector<SstEntry> entries;
    for (const QString &s : strings)
        entries.push_back({s, {}, {}});
    appendSst(out, entries, stringRefs);
    record(out, rEOF, {});

    const qsizetype sheetStart = out.size();
    patch32(out, boundSheetPos + 4, quint32(sheetStart));

    // Worksheet.
    record(out, rBOF, Body().u16(0x0600).u16(0x0010).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).b);
    std::vector<int> blockKeys;
    for (const auto &[row, cells] : m_rows)
        if (blockKeys.empty() || blockKeys.back() != row / RowsPerBlock)
            blockKeys.push_back(row / RowsPerBlock);
    const qsizetype indexPos = out.size();
    {
        Body idx;
        idx.u32(0);
        idx.u32(m_rows.empty() ? 0 : quint32(m_rows.begin()->first));
        idx.u32(m_rows.empty() ? 0 : quint32(m_rows.rbegin()->first + 1));
        idx.u32(0);  // DEFCOLWIDTH position, patched below
        for (size_t i = 0; i < blockKeys.size(); ++i)
            idx.u32(0);
        record(out, rINDEX, idx.b);
    }
    record(out, rDEFAULTROWHEIGHT, Body().u16(0).u16(DefaultRowHeight).b);
    patch32(out, indexPos + 4 + 12, quint32(out.size()));
    record(out, rDEFCOLWIDTH, Body().u16(DefaultColumnWidth).b);
    for (auto it = m_columnWidths.begin(); it != m_columnWidths.end();) {
        auto last = it;
        auto next = std::next(it);
        while (next != m_columnWidths.end() && next->first == last->first + 1 && next->second == it->second)
            last = next++;
        record(out, rCOLINFO,
               Body().u16(quint16(it->first)).u16(quint16(last->first)).u16(it->second)
                   .u16(FirstCellXf).u16(0x0002).u16(0).b);
        it = next;
    }
    {
        int colMin = MaxColumn + 1, colMax = -1;
        for (const auto &[row, cells] : m_rows) {
            colMin = std::min(colMin, cells.begin()->first);
            colMax = std::max(colMax, cells.rbegin()->first);
        }
        Body dim;
        if (m_rows.empty())
            dim.u32(0).u32(0).u16(0).u16(0).u16(0);
        else
            dim.u32(quint32(m_rows.begin()->first)).u32(quint32(m_rows.rbegin()->first + 1))
                .u16(quint16(colMin)).u16(quint16(colMax + 1)).u16(0);
        record(out, rDIMENSIONS, dim.b);
    }

    auto rowIt = m_rows.begin();
    for (size_t block = 0; block < blockKeys.size(); ++block) {
        auto blockEnd = rowIt;
        while (blockEnd != m_rows.end() && blockEnd->first / RowsPerBlock == blockKeys[block])
            ++blockEnd;
        const qsizetype firstRowPos = out.size();
        for (auto r = rowIt; r != blockEnd; ++r)
            ShortRecord(rROW)
                .u16(quint16(r->first)).u16(quint16(r->second.begin()->first))
                .u16(quint16(r->second.rbegin()->first + 1)).u16(DefaultRowHeight)
                .u16(0).u16(0).u32(0x00000100)
                .appendTo(out);
        const qsizetype rowRecordsEnd = out.size();
        const qsizetype secondRowPos = std::distance(rowIt, blockEnd) > 1 ? firstRowPos + 20 : rowRecordsEnd;
        std::vector<qsizetype> rowCellStarts;
        for (auto r = rowIt; r != blockEnd; ++r) {
            rowCellStarts.push_back(out.size());
            const quint16 rw = quint16(r->first);
            const auto &cells = r->second;
            for (auto c = cells.begin(); c != cells.end();) {
                const quint16 col = quint16(c->first);
                const quint16 xf = quint16(FirstCellXf + c->second.style);
                if (c->second.kind == CellKind::Formula) {
                    appendFormula(out, rw, col, xf, c->second.tokens);
                } else if (c->second.kind == CellKind::Text) {
                    ShortRecord(rLABELSST).u16(rw).u16(col).u16(xf).u32(*nextString++).appendTo(out);
                } else if (c->second.kind == CellKind::Blank) {
                    ShortRecord(rBLANK).u16(rw).u16(col).u16(xf).appendTo(out);
                } else if (const auto rk = rkEncode(c->second.number)) {
                    // A run of neighbouring RK numbers goes into one MULRK.
                    std::vector<std::pair<quint16, quint32>> run{{xf, *rk}};
                    auto n = std::next(c);
                    while (n != cells.end() && n->first == c->first + int(run.size())
                           && n->second.kind == CellKind::Number) {
                        const auto nrk = rkEncode(n->second.number);
                        if (!nrk)
                            break;
                        run.emplace_back(quint16(FirstCellXf + n->second.style), *nrk);
                        ++n;
                    }
                    if (run.size() == 1) {
                        ShortRecord(rRK).u16(rw).u16(col).u16(xf).u32(*rk).appendTo(out);
                    } else {
                        Body m;
                        m.u16(rw).u16(col);
                        for (const auto &[x, v] : run)
                            m.u16(x).u32(v);
                        m.u16(quint16(col + run.size() - 1));
                        record(out, rMULRK, m.b);
                    }
                    c = n;
                    continue;
                } else {
                    ShortRecord(rNUMBER).u16(rw).u16(col).u16(xf).f64(c->second.number).appendTo(out);
                }
                ++c;
            }
        }
        const qsizetype dbcellPos = out.size();
        Body db;
        db.u32(quint32(dbcellPos - firstRowPos));
        for (size_t i = 0; i < rowCellStarts.size(); ++i) {
            const qsizetype offset = i == 0 ? rowCellStarts[0] - secondRowPos : rowCellStarts[i] - rowCellStarts[i - 1];
            if (offset < 0 || offset > 0xFFFF) {
                if (error)
                    *error = QStringLiteral("A row of the sheet is too long for its index.");
                return std::nullopt;
            }
            db.u16(quint16(offset));
        }
        record(out, rDBCELL, db.b);
        patch32(out, indexPos + 4 + 16 + 4 * qsizetype(block), quint32(dbcellPos));
        rowIt = blockEnd;
    }

    const bool frozen = m_frozenRows > 0;
    record(out, rWINDOW2,
           Body().u16(quint16(0x06B6 | (frozen ? 0x0108 : 0))).u16(0).u16(0).u32(0x40).u16(0).u16(0).u32(0).b);
    if (frozen)
        record(out, rPANE,
               Body().u16(0).u16(quint16(m_frozenRows)).u16(quint16(m_frozenRows)).u16(0).u8(2).u8(0).b);
    const quint16 activeRow = quint16(frozen ? m_frozenRows : 0);
    record(out, rSELECTION,
           Body().u8(frozen ? 2 : 3).u16(activeRow).u16(0).u16(0).u16(1)
               .u16(activeRow).u16(activeRow).u8(0).u8(0).b);
    record(out, rEOF, {});

    if (out.size() > CompoundFile::MaxStreamSize) {
        if (error)
            *error = QStringLiteral("The workbook is too large.");
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> BiffWorkbook::fileBytes(QString *error) const
{
    auto stream = workbookStream(error);
    if (!stream)
        return std::nullopt;
    // Excel reads the workbook stream from regular sectors: keep it at
    // least 4,096 bytes; readers stop at the sheet's EOF.
    if (stream->size() < 4096)
        stream->append(QByteArray(4096 - stream->size(), '\0'));
    CompoundFile cf;
    cf.setRootClassId(QByteArray::fromHex("2008020000000000c000000000000046"), nullptr);
    if (!cf.addStream(QStringLiteral("Workbook"), *stream, error))
        return std::nullopt;
    return cf.toBytes(error);
}

bool BiffWorkbook::save(const QString &fileName, QString *error) const
{
    const auto bytes = fileBytes(error);
    return bytes && saveFileReplacing(fileName, *bytes, error);
}
