/*
 * Holds one worksheet in memory and writes it as a BIFF workbook stream inside a compound file.
 * Setters check coordinates and values, then store each cell in a per-row vector kept sorted by
 * column. Texts are interned once in m_texts and formulas are appended to m_formulas. Formatting
 * is an index into a deduplicated style list, whose per-style step cache makes repeated formatting
 * cheap. workbookStream() turns this state into the globals (fonts, formats, XFs, shared strings)
 * and then the sheet's rows, in blocks of 32 with INDEX and DBCELL offsets, evaluating formulas to
 * cache their results; fileBytes() and save() wrap that stream.
 */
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

// Overwrites four bytes already in out; used once a field's record is written and its value
// becomes known.
void patch32(QByteArray &out, qsizetype at, quint32 v) { qToLittleEndian(v, out.data() + at); }

// Builds a 10-point Arial font, plain or bold. The stream writes four plain fonts and then a bold
// one, so the bold font lands at BoldFont.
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

// font and format are written as given; align fills the low bits of the alignment byte.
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

// Writes records at the end of a stream without QByteArray's checks on
// every append: the array grows ahead in large steps and is cut back to what
// was written when the sink ends.
class RecordSink {
public:
    // Writing resumes at out's current end; m_base caches out.data() and is refreshed on each
    // growth.
    explicit RecordSink(QByteArray &out) : m_out(out), m_used(out.size()), m_base(out.data()) {}
    // Until the sink is destroyed, out's size includes room not yet written, so nothing else may
    // append to out while a sink exists.
    ~RecordSink() { m_out.resize(m_used); }
    RecordSink(const RecordSink &) = delete;
    RecordSink &operator=(const RecordSink &) = delete;
    qsizetype size() const { return m_used; }
    // Room for n bytes, which the caller fills.
    char *take(qsizetype n)
    {
        // The returned pointer is good only until the next take(), which may reallocate out.
        if (m_used + n > m_out.size())
            grow(m_used + n);
        char *p = m_base + m_used;
        m_used += n;
        return p;
    }
    void append(const QByteArray &b) { std::memcpy(take(b.size()), b.constData(), size_t(b.size())); }
    // at counts from the start of out, so this can patch fields written before the sink began.
    void patch32(qsizetype at, quint32 v) { qToLittleEndian(v, m_base + at); }

private:
    void grow(qsizetype need)
    {
        // Grows to the largest of the need, the capacity and one and a half times the size. With
        // size 10,000, capacity 8,000 and need 10,020, the result is 15,000. Taking the capacity
        // first uses room the caller already reserved.
        m_out.resize(std::max({need, m_out.capacity(), m_out.size() + m_out.size() / 2}));
        m_base = m_out.data();
    }
    QByteArray &m_out;
    qsizetype m_used;
    char *m_base;
};

// A short record of fixed fields (a row's or a cell's), written straight
// into the stream's room: the same bytes as record() with a Body, without a
// body of its own for each of the sheet's many cells.
class ShortRecord {
public:
    // The header and all fields are taken at once, and the chained calls then fill the fields in
    // order.
    ShortRecord(RecordSink &out, quint16 type, int length) : m_p(out.take(4 + length)), m_end(m_p + 4 + length)
    {
        qToLittleEndian(type, m_p);
        qToLittleEndian(quint16(length), m_p + 2);
        m_p += 4;
    }
    // In debug builds, checks that the chained fields filled exactly length bytes; m_end is used
    // only here.
    ~ShortRecord() { Q_ASSERT(m_p == m_end); }
    ShortRecord &u16(quint16 v)
    {
        qToLittleEndian(v, m_p);
        m_p += 2;
        return *this;
    }
    ShortRecord &u32(quint32 v)
    {
        qToLittleEndian(v, m_p);
        m_p += 4;
        return *this;
    }
    ShortRecord &f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        qToLittleEndian(bits, m_p);
        m_p += 8;
        return *this;
    }

private:
    char *m_p;
    [[maybe_unused]] char *m_end;
};

} // namespace

// Every column starts with no remembered text (~0u). Style 0 is the default style and has its own
// step cache.
BiffWorkbook::BiffWorkbook() : m_columnText(MaxColumn + 1, ~0u), m_styles(1), m_styleSteps(1) {}

// Writes a message only when error is given; both limits are inclusive.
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

namespace {

// Cells of a row are sorted by column; this returns the first cell at or after column.
template <typename Cells>
auto LowerBound(Cells &cells, int column)
{
    return std::lower_bound(cells.begin(), cells.end(), column,
                            [](const auto &c, int col) { return c.column < col; });
}

} // namespace

// Rows past the last stored one have no cells. The rightmost cell is checked before the binary
// search.
const BiffWorkbook::Cell *BiffWorkbook::cell(int row, int column) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return nullptr;
    const RowCells &cells = m_rows[row];
    if (!cells.empty() && cells.back().column == column)
        return &cells.back();
    const auto c = LowerBound(cells, column);
    return c != cells.end() && c->column == column ? &*c : nullptr;
}

// Callers check row and column first. Creates the row and the cell when absent, keeping each row
// sorted with one cell per column; a new cell keeps its defaults. m_firstRow and m_lastRow widen
// only when a row gets its first cell.
BiffWorkbook::Cell *BiffWorkbook::cellForChange(int row, int column)
{
    if (row >= int(m_rows.size()))
        m_rows.resize(row + 1);
    RowCells &cells = m_rows[row];
    if (cells.empty()) {
        // A new row mostly holds as many cells as the row written before it:
        // room for them at once rather than growing cell by cell.
        if (m_recentRow >= 0 && m_recentRow != row)
            cells.reserve(m_rows[m_recentRow].size());
        if (m_firstRow < 0 || row < m_firstRow)
            m_firstRow = row;
        if (row > m_lastRow)
            m_lastRow = row;
    }
    m_recentRow = row;
    // Cells are mostly written left to right.
    if (cells.empty() || cells.back().column < column)
        return &cells.emplace_back(column);
    if (cells.back().column == column)
        return &cells.back();
    auto it = LowerBound(cells, column);
    if (it == cells.end() || it->column != column)
        it = cells.insert(it, Cell(column));
    return &*it;
}

// Each column remembers the last text index it received, so the same text repeated down a column
// skips the hash lookup. Texts are only ever added: replacing a cell's text leaves the old one in
// m_texts, and only texts still held by cells reach the shared string table.
quint32 BiffWorkbook::textRef(int column, const QString &text)
{
    quint32 &above = m_columnText[column];
    if (above != ~0u && m_texts[above] == text)
        return above;
    const qsizetype known = m_textIndex.size();
    quint32 &index = m_textIndex[text];
    // The map grows only for a new text, so index was just created and takes the next slot.
    if (m_textIndex.size() != known) {
        index = quint32(m_texts.size());
        m_texts.push_back(text);
    }
    above = index;
    return index;
}

// step returns the slot in the current style's StyleSteps that records which style this change
// leads to, or null when the change has no slot. change applies the change to a copy of the style.
// A negative slot means the result is not yet known.
template <typename Step, typename Change>
bool BiffWorkbook::changeStyle(int row, int column, Step step, Change change, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    const Cell *c = cell(row, column);
    const int from = c ? c->style : 0;
    const int *known = step(m_styleSteps[from]);
    int index = known ? *known : -1;
    if (index < 0) {
        Style s = m_styles[from];
        change(s);
        // A change that alters nothing keeps the style; otherwise an equal existing style is
        // reused, so each distinct style is stored once.
        index = s == m_styles[from] ? from : int(std::find(m_styles.begin(), m_styles.end(), s) - m_styles.begin());
        if (index == int(m_styles.size())) {
            // Style 0 does not count against MaxCellStyles.
            if (int(m_styles.size()) - 1 >= MaxCellStyles) {
                if (error)
                    *error = QStringLiteral("The workbook holds too many cell formats (at most %1).").arg(MaxCellStyles);
                return false;
            }
            // A new custom format is refused once the styles already use MaxCustomFormats distinct
            // non-built-in formats; a format already in use adds nothing.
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
            m_styleSteps.emplace_back();
        }
        // The slot is fetched again because emplace_back on m_styleSteps may have moved the one
        // read earlier.
        if (int *slot = step(m_styleSteps[from]))
            *slot = index;
    }
    // The cell is created only after every check has passed, so a failed change leaves no empty
    // cell behind.
    cellForChange(row, column)->style = quint16(index);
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
    // The text is interned before the cell is touched; the cell's style is kept.
    const quint32 ref = textRef(column, text);
    Cell *c = cellForChange(row, column);
    c->kind = CellKind::Text;
    c->ref = ref;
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
    // Formulas are only appended: replacing one leaves the old entry unused. c->ref indexes
    // m_formulas.
    m_formulas.push_back({text.trimmed(), *tokens});
    Cell *c = cellForChange(row, column);
    c->kind = CellKind::Formula;
    c->ref = quint32(m_formulas.size() - 1);
    return true;
}

bool BiffWorkbook::setNumber(int row, int column, double value, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    // Infinities and NaN are refused; the cell's style is kept.
    if (!std::isfinite(value)) {
        if (error)
            *error = QStringLiteral("A cell number must be finite.");
        return false;
    }
    Cell *c = cellForChange(row, column);
    c->kind = CellKind::Number;
    c->number = value;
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
    // The serial is checked first so that a bad serial changes no format; a failed format leaves
    // the number unset.
    return setNumberFormat(row, column, format, error) && setNumber(row, column, serial, error);
}

bool BiffWorkbook::ensureCell(int row, int column, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    // Makes the cell exist without changing a cell already there.
    cellForChange(row, column);
    return true;
}

bool BiffWorkbook::setBlank(int row, int column, QString *error)
{
    if (!checkCell(row, column, error))
        return false;
    Cell *c = cellForChange(row, column);
    c->kind = CellKind::Blank;
    c->number = 0;
    return true;
}

bool BiffWorkbook::setBold(int row, int column, QString *error)
{
    return changeStyle(
        row, column, [](StyleSteps &t) { return &t.bold; }, [](Style &s) { s.bold = true; }, error);
}

bool BiffWorkbook::setAlignment(int row, int column, Align align, QString *error)
{
    // Alignments outside 0-3 get no cache slot, so changeStyle works them out each time.
    return changeStyle(
        row, column,
        [align](StyleSteps &t) { return int(align) >= 0 && int(align) < 4 ? &t.align[int(align)] : nullptr; },
        [align](Style &s) { s.align = align; }, error);
}

bool BiffWorkbook::setNumberFormat(int row, int column, const QString &format, QString *error)
{
    if (format.isEmpty() || format.size() > MaxFormatLength) {
        if (error)
            *error = format.isEmpty() ? QStringLiteral("A number format must not be empty.")
                                      : QStringLiteral("A number format holds at most %1 characters.").arg(MaxFormatLength);
        return false;
    }
    // General is stored as an empty format, the same as the default style, so setting it can lead
    // back to an existing style.
    const QString stored = format == QLatin1String("General") ? QString() : format;
    // Each style keeps where the format set last led.
    auto step = [&stored](StyleSteps &t) {
        if (t.format != stored) {
            t.format = stored;
            t.formatTo = -1;
        }
        return &t.formatTo;
    };
    return changeStyle(row, column, step, [&stored](Style &s) { s.format = stored; }, error);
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
    // Stored in 1/256 of a character: 10.5 characters become 2688.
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
    if (!c)
        return QString();
    switch (c->kind) {
    // Formula cells give back their trimmed source text, not their value.
    case CellKind::Text: return m_texts[c->ref];
    case CellKind::Formula: return m_formulas[c->ref].text;
    default: return QString();
    }
}

double BiffWorkbook::number(int row, int column) const
{
    const Cell *c = cell(row, column);
    // Every other kind reads as 0.
    return c && c->kind == CellKind::Number ? c->number : 0;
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
    // The empty format of the default style reads as General.
    return f.isEmpty() ? QStringLiteral("General") : f;
}


// busy holds the formula cells on the current evaluation path. Meeting one of them again, or
// nesting deeper than 1000, gives no value. Absent cells, and kinds other than number, text and
// formula, give an empty Value.
std::optional<xlsformula::Value> BiffWorkbook::valueOf(int row, int column, std::set<std::pair<int, int>> &busy) const
{
    using xlsformula::Value;
    const Cell *c = cell(row, column);
    if (!c)
        return Value{};
    switch (c->kind) {
    case CellKind::Number: return Value{Value::Number, c->number, {}};
    case CellKind::Text: return Value{Value::Text, 0, m_texts[c->ref]};
    case CellKind::Formula: {
        if (busy.count({row, column}) || busy.size() > 1000)
            return std::nullopt;  // circular or too deep
        busy.insert({row, column});
        xlsformula::Evaluation e;
        e.sheet = 0;
        // The sheet has no other sheets, so every sheet lookup fails.
        e.sheets = [](int) { return -1; };
        // References to other cells recurse with the same busy set, which is how cycles are found.
        e.cells = [&](int, int r, int col) { return valueOf(r, col, busy); };
        e.lastRow = [this](int) { return m_lastRow; };
        const std::optional<Value> v = xlsformula::evaluateValue(m_formulas[c->ref].tokens, e);
        // The cell leaves the path so that other formulas can still read it.
        busy.erase({row, column});
        if (!v || v->kind == Value::Error)
            return std::nullopt;
        return *v;
    }
    default: return Value{};
    }
}

void BiffWorkbook::appendFormula(QByteArray &out, quint16 row, quint16 column, quint16 xf, const Formula &f) const
{
    const QByteArray &tokens = f.tokens;
    using xlsformula::Value;
    std::set<std::pair<int, int>> busy;
    // Each written formula is evaluated from scratch with a fresh busy set.
    const auto v = valueOf(row, column, busy);
    Body b;
    b.u16(row).u16(column).u16(xf);
    QByteArray string;
    quint16 flags = 0;
    if (v && v->kind == Value::Number) {
        b.f64(v->number);
    } else if (v && v->kind == Value::Bool) {
        // In the 8-byte result, the first byte selects the kind: 1 for a boolean, with its value
        // in the third byte, 0 for a string and 3 for an empty string.
        b.u8(1).u8(0).u8(v->number != 0 ? 1 : 0).u8(0).u8(0).u8(0).u16(0xFFFF);
    } else if (v && v->kind == Value::Text && v->text.size() <= 255) {
        b.u8(v->text.isEmpty() ? 3 : 0).u8(0).u8(0).u8(0).u8(0).u8(0).u16(0xFFFF);
        // A non-empty string result follows the FORMULA record in its own STRING record.
        if (!v->text.isEmpty())
            string = unicodeString(v->text, false);
    } else {
        // Not computed here: the spreadsheet program computes it on opening.
        b.f64(0);
        // This branch also takes texts over 255 characters, error results and circular or too-deep
        // formulas.
        flags = 0x0001;
    }
    // Writes flags, a reserved 32-bit zero, then the byte count of the compiled tokens and the
    // tokens themselves.
    b.u16(flags).u32(0).u16(quint16(tokens.size())).bytes(tokens);
    record(out, rFORMULA, b.b);
    if (!string.isEmpty())
        record(out, rSTRING, string);
}

std::optional<QByteArray> BiffWorkbook::workbookStream(QString *error) const
{
    // Formats: built-in indexes where locale-free, custom ones from 164.
    std::vector<std::pair<int, QString>> customFormats;
    // styleFormat[i] is the format index for style i; 0 stands for General.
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
                // Custom formats are numbered in order of first use, so two distinct custom
                // formats get 164 and 165.
                customFormats.emplace_back(FirstCustomFormat + int(customFormats.size()), f);
                it = customFormats.end() - 1;
            }
            index = it->first;
        }
        styleFormat[i] = index;
    }
    // Repeats the limits that changeStyle enforces, over the styles as they now stand.
    if (int(customFormats.size()) > MaxCustomFormats || int(m_styles.size()) - 1 > MaxCellStyles) {
        if (error)
            *error = QStringLiteral("The workbook holds too many formats.");
        return std::nullopt;
    }

    // Rows holding cells, in order.
    std::vector<int> rows;
    // m_firstRow stays negative until some cell exists, so an empty sheet has no rows.
    if (m_firstRow >= 0)
        for (int r = m_firstRow; r <= m_lastRow; ++r)
            if (!m_rows[r].empty())
                rows.push_back(r);

    // Shared strings: the texts the cells hold, each once, in cell order.
    std::vector<quint32> sstOf(m_texts.size(), ~0u);  // by text; ~0u: not held
    std::vector<SstEntry> entries;
    quint32 stringRefs = 0;
    for (const int r : rows)
        for (const Cell &c : m_rows[r])
            if (c.kind == CellKind::Text) {
                // Counts every text cell, repeats included.
                ++stringRefs;
                quint32 &index = sstOf[c.ref];
                // A text gets its SST slot the first time a cell uses it, in row then column
                // order; texts no cell holds get none.
                if (index == ~0u) {
                    index = quint32(entries.size());
                    entries.push_back({m_texts[c.ref], {}, {}});
                }
            }

    // Room for the stream at once: a row record and a cell record each, and
    // the shared strings.
    qsizetype expected = 4096;
    for (const int r : rows)
        expected += 24 + 18 * qsizetype(m_rows[r].size());
    for (const SstEntry &e : entries)
        expected += 3 + 2 * e.text.size();
    QByteArray out;
    // Only an estimate; the stream may still grow past it.
    out.reserve(expected);
    // The workbook globals come first and end at the EOF below; the sheet follows.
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
    // XFs 0-14 are style XFs. Cell XF FirstCellXf + i stands for m_styles[i], which is how cells
    // pick their XF below.
    record(out, rXF, xfRecord(0, 0, true, 0));  // Normal
    for (int i = 1; i < FirstCellXf; ++i)
        record(out, rXF, xfRecord(0, 0, true, 0));
    for (size_t i = 0; i < m_styles.size(); ++i)
        record(out, rXF, xfRecord(m_styles[i].bold ? BoldFont : 0, styleFormat[i], false,
                                  int(m_styles[i].align)));
    record(out, rSTYLE, Body().u16(0x8000).u8(0).u8(0xFF).b);  // built-in Normal on XF 0
    // The BOUNDSHEET body begins with the sheet's stream position, which is unknown until the
    // globals end; it is patched at boundSheetPos + 4, past the record header.
    const qsizetype boundSheetPos = out.size();
    record(out, rBOUNDSHEET, Body().u32(0).u8(0).u8(0).bytes(unicodeString(sheetName(), true)).b);
    // The EXTSST positions count from the start of out, which is the start of the stream.
    appendSst(out, entries, stringRefs);
    record(out, rEOF, {});

    const qsizetype sheetStart = out.size();
    patch32(out, boundSheetPos + 4, quint32(sheetStart));

    // Worksheet.
    record(out, rBOF, Body().u16(0x0600).u16(0x0010).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).b);
    // The INDEX body holds a reserved word, the first row, the last row plus one, the DEFCOLWIDTH
    // position, and then one DBCELL position per block of 32 rows, all patched later. Rows 3, 10
    // and 40 fall into blocks 0 and 1, giving two slots.
    const qsizetype indexPos = out.size();
    {
        size_t blocks = 0;
        for (size_t i = 0; i < rows.size(); ++i)
            if (i == 0 || rows[i] / RowsPerBlock != rows[i - 1] / RowsPerBlock)
                ++blocks;
        Body idx;
        idx.u32(0);
        idx.u32(rows.empty() ? 0 : quint32(rows.front()));
        idx.u32(rows.empty() ? 0 : quint32(rows.back() + 1));
        idx.u32(0);  // DEFCOLWIDTH position, patched below
        for (size_t i = 0; i < blocks; ++i)
            idx.u32(0);
        record(out, rINDEX, idx.b);
    }
    record(out, rDEFAULTROWHEIGHT, Body().u16(0).u16(DefaultRowHeight).b);
    // Four header bytes and three 32-bit fields lead to the DEFCOLWIDTH slot.
    patch32(out, indexPos + 4 + 12, quint32(out.size()));
    record(out, rDEFCOLWIDTH, Body().u16(DefaultColumnWidth).b);
    // Columns numbered one after another with the same width share one COLINFO. Equal widths set
    // on columns 2, 3, 4 and 6 give records for 2-4 and 6-6.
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
        for (const int r : rows) {
            // Rows are sorted, so each row's first and last cells give its column extent.
            colMin = std::min(colMin, int(m_rows[r].front().column));
            colMax = std::max(colMax, int(m_rows[r].back().column));
        }
        Body dim;
        // Rows and columns are written as first and last plus one, like the row range in INDEX.
        if (rows.empty())
            dim.u32(0).u32(0).u16(0).u16(0).u16(0);
        else
            dim.u32(quint32(rows.front())).u32(quint32(rows.back() + 1))
                .u16(quint16(colMin)).u16(quint16(colMax + 1)).u16(0);
        record(out, rDIMENSIONS, dim.b);
    }

    {
        // Row blocks go through the sink. Its scope must end, trimming out, before WINDOW2 and the
        // later records are appended with record().
        RecordSink sink(out);
        std::vector<qsizetype> rowCellStarts;
        // A MULRK run cannot span more than the number of columns, so these arrays hold any run.
        quint32 rks[MaxColumn + 1];
        quint16 xfs[MaxColumn + 1];
        size_t block = 0;
        for (size_t first = 0; first < rows.size(); ++block) {
            // A block is the stored rows that share row / 32; for rows 3, 10 and 35, rows 3 and 10
            // form one block and 35 the next.
            size_t end = first;
            while (end < rows.size() && rows[end] / RowsPerBlock == rows[first] / RowsPerBlock)
                ++end;
            const qsizetype firstRowPos = sink.size();
            for (size_t i = first; i < end; ++i) {
                const RowCells &cells = m_rows[rows[i]];
                // All ROW records of the block come first, 20 bytes each with the header; the
                // cells of each row follow.
                ShortRecord(sink, rROW, 16)
                    .u16(quint16(rows[i])).u16(cells.front().column).u16(quint16(cells.back().column + 1))
                    .u16(DefaultRowHeight).u16(0).u16(0).u32(0x00000100);
            }
            const qsizetype rowRecordsEnd = sink.size();
            // The DBCELL's first offset runs from the second ROW record to the first row's cells,
            // or from the end of the ROW records when there is one row. With three rows starting
            // at P, the records end at P + 60 and the second starts at P + 20, so the offset is
            // 40.
            const qsizetype secondRowPos = end - first > 1 ? firstRowPos + 20 : rowRecordsEnd;
            rowCellStarts.clear();
            for (size_t i = first; i < end; ++i) {
                rowCellStarts.push_back(sink.size());
                const quint16 rw = quint16(rows[i]);
                const RowCells &cells = m_rows[rows[i]];
                for (size_t k = 0; k < cells.size();) {
                    const Cell &c = cells[k];
                    const quint16 col = c.column;
                    // Each cell's XF is its style index shifted past the style XFs.
                    const quint16 xf = quint16(FirstCellXf + c.style);
                    if (c.kind == CellKind::Formula) {
                        QByteArray f;
                        // appendFormula writes with record() into a QByteArray, so its output is
                        // built apart and then copied into the sink.
                        appendFormula(f, rw, col, xf, m_formulas[c.ref]);
                        sink.append(f);
                    } else if (c.kind == CellKind::Text) {
                        ShortRecord(sink, rLABELSST, 10).u16(rw).u16(col).u16(xf).u32(sstOf[c.ref]);
                    } else if (c.kind == CellKind::Blank) {
                        ShortRecord(sink, rBLANK, 6).u16(rw).u16(col).u16(xf);
                    } else if (const auto rk = rkEncode(c.number)) {
                        // A run of neighbouring RK numbers goes into one MULRK.
                        rks[0] = *rk;
                        xfs[0] = xf;
                        size_t n = 1;
                        // The run extends over following columns, with no gap, while each holds a
                        // number that has an RK form; a gap, a cell of another kind, or a number
                        // needing NUMBER ends it.
                        while (k + n < cells.size() && cells[k + n].column == col + n
                               && cells[k + n].kind == CellKind::Number) {
                            const auto nrk = rkEncode(cells[k + n].number);
                            if (!nrk)
                                break;
                            rks[n] = *nrk;
                            xfs[n] = quint16(FirstCellXf + cells[k + n].style);
                            ++n;
                        }
                        if (n == 1) {
                            ShortRecord(sink, rRK, 10).u16(rw).u16(col).u16(xf).u32(*rk);
                        } else {
                            // Row and first column take 4 bytes, each cell 6 bytes, and the last
                            // column 2 bytes, so three cells give 24.
                            const qsizetype length = 6 + 6 * qsizetype(n);
                            char *p = sink.take(4 + length);
                            qToLittleEndian(rMULRK, p);
                            qToLittleEndian(quint16(length), p + 2);
                            qToLittleEndian(rw, p + 4);
                            qToLittleEndian(col, p + 6);
                            p += 8;
                            for (size_t j = 0; j < n; ++j, p += 6) {
                                qToLittleEndian(xfs[j], p);
                                qToLittleEndian(rks[j], p + 2);
                            }
                            qToLittleEndian(quint16(col + n - 1), p);
                        }
                        k += n;
                        continue;
                    } else {
                        // Reached by cells whose number has no exact RK form; the number is
                        // written whole in a NUMBER record.
                        ShortRecord(sink, rNUMBER, 14).u16(rw).u16(col).u16(xf).f64(c.number);
                    }
                    ++k;
                }
            }
            // The DBCELL body holds the distance back from this record to the block's first ROW
            // record, then one 16-bit offset per row to its first cell record, each after the
            // first counted from the previous row's cells.
            const qsizetype dbcellPos = sink.size();
            const qsizetype length = 4 + 2 * qsizetype(rowCellStarts.size());
            char *p = sink.take(4 + length);
            qToLittleEndian(rDBCELL, p);
            qToLittleEndian(quint16(length), p + 2);
            qToLittleEndian(quint32(dbcellPos - firstRowPos), p + 4);
            p += 8;
            for (size_t i = 0; i < rowCellStarts.size(); ++i, p += 2) {
                const qsizetype offset = i == 0 ? rowCellStarts[0] - secondRowPos : rowCellStarts[i] - rowCellStarts[i - 1];
                // Each offset must fit in 16 bits; a row whose cell records run longer fails the
                // whole stream.
                if (offset < 0 || offset > 0xFFFF) {
                    if (error)
                        *error = QStringLiteral("A row of the sheet is too long for its index.");
                    return std::nullopt;
                }
                qToLittleEndian(quint16(offset), p);
            }
            // Fills this block's INDEX slot: 4 header bytes, 16 bytes of fixed fields, then 4
            // bytes per block.
            sink.patch32(indexPos + 4 + 16 + 4 * qsizetype(block), quint32(dbcellPos));
            first = end;
        }
    }

    // Freezing rows sets extra WINDOW2 flag bits and adds a PANE record that splits below
    // m_frozenRows rows.
    const bool frozen = m_frozenRows > 0;
    record(out, rWINDOW2,
           Body().u16(quint16(0x06B6 | (frozen ? 0x0108 : 0))).u16(0).u16(0).u32(0x40).u16(0).u16(0).u32(0).b);
    if (frozen)
        record(out, rPANE,
               Body().u16(0).u16(quint16(m_frozenRows)).u16(quint16(m_frozenRows)).u16(0).u8(2).u8(0).b);
    // The selection sits in column 0 of the first row below the frozen rows, or in the top-left
    // cell when nothing is frozen.
    const quint16 activeRow = quint16(frozen ? m_frozenRows : 0);
    record(out, rSELECTION,
           Body().u8(frozen ? 2 : 3).u16(activeRow).u16(0).u16(0).u16(1)
               .u16(activeRow).u16(activeRow).u8(0).u8(0).b);
    record(out, rEOF, {});

    // The size is known only once everything is written, so the stream limit is checked last.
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
    // The root entry gets a fixed class ID, and the stream is stored under the name Workbook.
    CompoundFile cf;
    cf.setRootClassId(QByteArray::fromHex("2008020000000000c000000000000046"), nullptr);
    if (!cf.addStream(QStringLiteral("Workbook"), *stream, error))
        return std::nullopt;
    return cf.toBytes(error);
}

bool BiffWorkbook::save(const QString &fileName, QString *error) const
{
    const auto bytes = fileBytes(error);
    // Nothing is written when building the bytes fails, and error then holds the message from
    // fileBytes.
    return bytes && saveFileReplacing(fileName, *bytes, error);
}
