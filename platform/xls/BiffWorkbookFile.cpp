/*
 * Loads an existing .xls compound file, splits its Workbook stream into records, keeps most
 * records as read, holds each worksheet's cell records in a row and column map so they can be
 * changed, and writes the stream back. load reads the globals (formats, fonts, XFs, sheet entries,
 * sheet references, names, shared strings), then each sheet from the offset in its BOUNDSHEET
 * record, and gives every shared-formula member its own tokens. The setters change cells, formats
 * and sheet records and mark the sheet and the workbook changed; added formats, fonts and XFs
 * collect in lists numbered after the loaded ones. toBytes recomputes cached formula results when
 * anything changed, regenerates each worksheet's INDEX, DIMENSIONS, ROW and DBCELL records,
 * patches the sheet offsets in BOUNDSHEET and replaces the stream in the container.
 */
#include "platform/xls/BiffWorkbookFile.h"

#include "platform/xls/BiffRecords.h"
#include "platform/xls/CompoundFile.h"
#include "platform/xls/XlsFormula.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>

using namespace biff;

namespace {

// Record types matched here besides those the biff namespace supplies; loadSheet, moveBlock,
// insertSheetRows and setColumnWidth find records by these values.
constexpr quint16 rFILEPASS = 0x002F, rDATEMODE = 0x0022, rBOUNDSHEET = 0x0085,
                  rEXTERNSHEET = 0x0017, rSUPBOOK = 0x01AE, rNAME = 0x0018, rRECALCID = 0x01C1,
                  rXFCRC = 0x087C, rLABEL = 0x0204, rRSTRING = 0x00D6, rBOOLERR = 0x0205,
                  rFORMULA = 0x0006, rSTRING = 0x0207, rARRAY = 0x0221, rTABLE = 0x0236,
                  rSHRFMLA = 0x04BC, rMERGECELLS = 0x00E5, rNOTE = 0x001C, rHLINK = 0x01B8,
                  rHLINKTOOLTIP = 0x0800, rFEATHEADR = 0x0867, rCOLINFO = 0x007D;
// Rows per DBCELL block, and per INDEX entry: rows 0-31 form block 0, rows 32-63 block 1, and so
// on.
constexpr int RowsPerBlock = 32;
// Ceiling on loaded plus added XF records together; xfChanged refuses a new XF once the total
// reaches it.
constexpr int MaxXfs = 4050;
// Bound on the records readRecords splits from one substream, so a stream of millions of tiny
// records is refused instead of being held in memory.
constexpr qsizetype MaxRecords = 20'000'000;
// The work of recomputing every cached result of a workbook (see
// xlsformula::WorkBudget).
constexpr qint64 RecomputeWorkLimit = 16 * xlsformula::DefaultWorkLimit;

// Stores why in *error when the caller passed one and returns false, so callers write "return
// fail(...)"; where a non-bool result is needed the comma form "fail(...), value" is used.
bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

// One BIFF record: its type and its body without the 4-byte header; rawRecord puts the header back
// when writing.
struct Rec {
    quint16 type = 0;
    QByteArray body;
};

// A record of a sheet or of the globals, or a place where generated records go.
struct Item {
    // Raw records are written as read; Index, Dimensions and CellTable mark where workbookStream
    // generates fresh records; Sst marks where the string table is written from sst; Dropped items
    // are skipped when writing.
    enum Kind { Raw, Index, Dimensions, CellTable, Sst, Dropped } kind = Raw;
    Rec rec;
};

// One cell as its record. The row and column bytes in body are overwritten from the map keys by
// writeCellTable, so a moved cell is written at its new place without its body being patched.
struct Cell {
    quint16 type = 0;        // record type (MULRK and MULBLANK become RK and BLANK)
    QByteArray body;         // the record body; row and column are set when written
    std::vector<Rec> extra;  // ARRAY or TABLE records after a formula
    std::vector<Rec> string; // STRING (and CONTINUE) records of a text result
};

// A rectangle of cells, inclusive at both ends. inside: this lies wholly within o. meets: the two
// share at least one cell, e.g. rows 2-4 and rows 4-6 of the same columns meet at row 4.
struct Range {
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    bool inside(const Range &o) const { return r1 >= o.r1 && r2 <= o.r2 && c1 >= o.c1 && c2 <= o.c2; }
    bool meets(const Range &o) const { return r1 <= o.r2 && o.r1 <= r2 && c1 <= o.c2 && o.c1 <= c2; }
};

// One sheet: items keep its records in order for writing, while rows and cells hold only a
// worksheet's cell-table records. boundSheet is the index in the globals of its BOUNDSHEET record,
// whose first four bytes receive the sheet's stream offset when written. edited is set by each
// change that touches the sheet.
struct Sheet {
    QString name;
    int boundSheet = -1;  // item of the globals
    bool worksheet = false;
    std::vector<Item> items;
    std::map<int, QByteArray> rows;               // ROW bodies
    std::map<int, std::map<int, Cell>> cells;
    bool edited = false;
};

// Reads an XLUnicodeString (16-bit count) at `at`; false when cut short.
bool readUnicode(const QByteArray &b, qsizetype at, bool shortCount, QString *out, qsizetype *end = nullptr)
{
    // shortCount selects an 8-bit count (sheet names in BOUNDSHEET) instead of a 16-bit one. After
    // the count comes one flag byte whose bit 0 means two bytes per character.
    const int countSize = shortCount ? 1 : 2;
    if (at + countSize + 1 > b.size())
        return false;
    const int n = shortCount ? quint8(b[at]) : get16(b.constData() + at);
    const bool wide = quint8(b[at + countSize]) & 1;
    const qsizetype chars = at + countSize + 1;
    // Example: a 2-byte count of 3, wide, at 0: the characters start at 3 and need 6 bytes, so the
    // body must hold at least 9 bytes.
    if (chars + qsizetype(n) * (wide ? 2 : 1) > b.size())
        return false;
    out->clear();
    for (int i = 0; i < n; ++i)
        out->append(QChar(wide ? get16(b.constData() + chars + 2 * i) : quint8(b[chars + i])));
    // end receives the offset just past the characters; the data-validation code uses it to step
    // over four texts in a row.
    if (end)
        *end = chars + qsizetype(n) * (wide ? 2 : 1);
    return true;
}

// The bytes of a record and its CONTINUE records, read across their
// boundaries; character runs restart with a flag byte in each CONTINUE.
struct ContinuedReader {
    // parts[0] is the record body and the further parts its CONTINUE bodies; part and at are the
    // read position. ok turns false once any read runs past the end and stays false, so callers
    // check it once after a run of reads.
    std::vector<QByteArray> parts;
    size_t part = 0;
    qsizetype at = 0;
    bool ok = true;

    // Skips exhausted parts so the position points at an unread byte; true only when no byte is
    // left in any part.
    bool atEnd()
    {
        while (part < parts.size() && at >= parts[part].size()) {
            ++part;
            at = 0;
        }
        return part >= parts.size();
    }
    // Reads n bytes across part boundaries; when the data runs out it sets ok to false and returns
    // what it got, shorter than n.
    QByteArray bytes(qsizetype n)
    {
        QByteArray out;
        while (n > 0) {
            if (atEnd()) {
                ok = false;
                return out;
            }
            const qsizetype take = std::min(n, parts[part].size() - at);
            out.append(parts[part].mid(at, take));
            at += take;
            n -= take;
        }
        return out;
    }
    // Both return 0 when the bytes ran out; the caller sees that through ok.
    quint16 u16() { const QByteArray b = bytes(2); return ok ? get16(b.constData()) : 0; }
    quint32 u32() { const QByteArray b = bytes(4); return ok ? get32(b.constData()) : 0; }
    // Reads n characters that may be split across CONTINUE records. Unlike bytes, each new part
    // begins with its own flag byte, so the width can change mid-string: 5 narrow characters with
    // 3 bytes left in the first part read 3 there, then a next part flagged wide gives the last 2
    // as 4 bytes after its flag byte.
    QString chars(int n, bool wide)
    {
        QString s;
        while (n > 0 && ok) {
            if (part >= parts.size()) {
                ok = false;
                break;
            }
            if (at >= parts[part].size()) {
                // The characters go on in the next record, behind its own flag byte.
                ++part;
                if (part >= parts.size() || parts[part].isEmpty()) {
                    ok = false;
                    break;
                }
                wide = quint8(parts[part][0]) & 1;
                at = 1;
                continue;
            }
            // room counts whole characters left in this part; a single byte left for a wide
            // character gives 0, which ends the read with ok false.
            const qsizetype room = (parts[part].size() - at) / (wide ? 2 : 1);
            if (room == 0) {
                ok = false;
                break;
            }
            const int take = int(std::min<qsizetype>(room, n));
            for (int i = 0; i < take; ++i)
                s.append(QChar(wide ? get16(parts[part].constData() + at + 2 * i) : quint8(parts[part][at + i])));
            at += qsizetype(take) * (wide ? 2 : 1);
            n -= take;
        }
        return s;
    }
};

// The checksum of the XF records' data (the one the extended-format check uses).
quint32 xfChecksum(const std::vector<QByteArray> &xfs)
{
    // Table-driven 32-bit checksum: the 256-entry table is built once, on the first call, from the
    // shift-and-xor loop; then each byte of each XF body, in the order given, is folded in with
    // the running value's top byte selecting the table entry.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 v = i << 24;
            for (int k = 0; k < 8; ++k)
                v = (v & 0x80000000u) ? (v << 1) ^ 0xAFu : v << 1;
            t[i] = v;
        }
        return t;
    }();
    // The result depends on the order of the bodies, so workbookStream passes the loaded XFs
    // followed by the added ones, the order they are written in.
    quint32 crc = 0;
    for (const QByteArray &xf : xfs)
        for (char c : xf)
            crc = (crc << 8) ^ table[((crc >> 24) ^ quint8(c)) & 0xFF];
    return crc;
}

// Turns the one-character code of a built-in NAME record into its text, so built-in names compare
// by text in context(); a code outside the 14 listed gives an empty text, which nameOf treats as
// no name.
QString builtInNameText(int code)
{
    static const char *names[] = {"Consolidate_Area", "Auto_Open", "Auto_Close", "Extract", "Database",
                                  "Criteria", "Print_Area", "Print_Titles", "Recorder", "Data_Form",
                                  "Auto_Activate", "Auto_Deactivate", "Sheet_Title", "_FilterDatabase"};
    return code >= 0 && code < 14 ? QLatin1String(names[code]) : QString();
}

// Writes the 4-byte header (type, 16-bit body length) and the body; callers keep bodies within
// 65535 bytes, and workbookStream refuses an INDEX body that would pass it.
void rawRecord(QByteArray &out, quint16 type, const QByteArray &body)
{
    Body h;
    h.u16(type).u16(quint16(body.size()));
    out.append(h.b);
    out.append(body);
}

} // namespace

// Everything loaded. container keeps the compound file so toBytes replaces only the workbook
// stream; globals holds the workbook globals substream's records in order; sheets, sst and
// plainStrings hold the sheets and the shared strings with a lookup for plain texts.
struct BiffWorkbookFile::Impl {
    std::unique_ptr<CompoundFile> container;
    QString streamName;
    std::vector<Item> globals;
    std::vector<Sheet> sheets;
    std::vector<SstEntry> sst;
    QHash<QString, quint32> plainStrings;  // text -> SST index, strings without runs
    // Loaded XF and FONT bodies in file order; newXfs and newFonts are added ones, whose indexes
    // continue after the loaded ones, e.g. with 20 loaded XFs the first added one is XF 20.
    std::vector<QByteArray> xfs;
    std::map<int, QString> formats;  // index -> format text
    // Indexes in globals of the last FORMAT, last XF, first XF and last FONT records, -1 when
    // none; workbookStream writes the added records right after the last of their kind so each
    // kind stays together.
    int lastFormatItem = -1, lastXfItem = -1, firstXfItem = -1, lastFontItem = -1;
    std::vector<QByteArray> newFormats, newXfs;
    std::vector<QByteArray> fonts, newFonts;
    // One EXTERNSHEET entry: a SUPBOOK index and a first and last sheet, read as signed 16-bit
    // values.
    struct ExternRef { int book, first, last; };
    std::vector<ExternRef> externs;
    // Index of the SUPBOOK of the 4-byte form that loadGlobals checks for, -1 when none; only
    // sheet references through it resolve to sheets of this workbook.
    int selfBook = -1;
    // names follow the NAME records' order, so a 1-based name index from formula tokens selects
    // names[index - 1].
    struct Name { QString text; int sheet; int item; };  // sheet: 0 global, else 1-based sheet; item of the globals
    std::vector<Name> names;
    // From DATEMODE: true when the workbook's date serials count from 1904.
    bool is1904 = false;
    // Set by every change; makes toBytes recompute cached formula results and workbookStream ask
    // the reading program for a full recalculation.
    bool changed = false;
    // Counts and work of the last recomputeCaches run, read back through formulasOverBudget and
    // recomputeWork.
    int formulasOverBudget = 0;  // of the last recomputation
    xlsformula::WorkBudget recomputeWork{0, 0};

    // Builds the callbacks the formula compiler and text writer use to turn sheet references and
    // defined names into text and back. Sheet references resolve only to single sheets of this
    // workbook; sheet and name lookups ignore case; name indexes are 1-based.
    xlsformula::Context context() const
    {
        xlsformula::Context c;
        c.sheetOfRef = [this](int ref) -> std::optional<QString> {
            const int s = sheetOfRef(ref);
            if (s < 0)
                return std::nullopt;
            return sheets[size_t(s)].name;
        };
        // The first reference that resolves to a sheet of that name wins; -1 when no EXTERNSHEET
        // entry names it, so a formula naming such a sheet cannot be compiled here.
        c.refOfSheet = [this](const QString &name) {
            for (size_t i = 0; i < externs.size(); ++i) {
                const int s = sheetOfRef(int(i));
                if (s >= 0 && sheets[size_t(s)].name.compare(name, Qt::CaseInsensitive) == 0)
                    return int(i);
            }
            return -1;
        };
        c.nameOf = [this](int index) -> std::optional<QString> {
            if (index < 1 || index > int(names.size()) || names[size_t(index - 1)].text.isEmpty())
                return std::nullopt;
            return names[size_t(index - 1)].text;
        };
        // Returns the 1-based index of the only name with this text, or 0 when there is none or
        // when several share it: a name defined on two sheets is not found by text at all.
        c.nameIndex = [this](const QString &text) {
            int found = 0;
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i].text.compare(text, Qt::CaseInsensitive) == 0) {
                    if (found)
                        return 0;  // defined on several sheets: not one name
                    found = int(i) + 1;
                }
            return found;
        };
        return c;
    }
    // A reference names a sheet here only when it goes through selfBook, covers exactly one sheet
    // (first equals last) and that sheet exists; a range of sheets or another workbook gives -1.
    int sheetOfRef(int ref) const
    {
        if (ref < 0 || ref >= int(externs.size()))
            return -1;
        const ExternRef &e = externs[size_t(ref)];
        if (e.book != selfBook || selfBook < 0 || e.first != e.last || e.first < 0 || e.first >= int(sheets.size()))
            return -1;
        return e.first;
    }

    // Finds a loaded cell without creating one; null for a sheet, row or column that has none, so
    // readers never add empty rows to the map.
    const Cell *cell(int sheet, int row, int column) const
    {
        if (sheet < 0 || sheet >= int(sheets.size()))
            return nullptr;
        const auto &rows = sheets[size_t(sheet)].cells;
        const auto r = rows.find(row);
        if (r == rows.end())
            return nullptr;
        const auto c = r->second.find(column);
        return c == r->second.end() ? nullptr : &c->second;
    }

    bool loadGlobals(const QByteArray &stream, qsizetype &pos, QString *error);
    bool loadSheet(const QByteArray &stream, Sheet &sheet, qsizetype at, QString *error);
    bool expandShared(Sheet &sheet, QString *error);
    std::optional<QString> stringResult(const Cell &c) const;
    using Key = std::tuple<int, int, int>;
    // One recomputation of the cached results.
    struct Recompute {
        // Keys (sheet, row, column) of the formulas whose computation is under way, from the top
        // formula down to the current one; a key met again is a cycle.
        std::set<Key> busy;                                   // formulas being computed
        // and those done, but for those stopped by what was left to their reader
        std::map<Key, std::optional<xlsformula::Value>> memo;
        // Shared by the whole pass: done accumulates, while limit is narrowed around each formula
        // and restored after it.
        xlsformula::WorkBudget budget;  // its limit: what is left to the one being computed
        int overBudget = 0;
    };
    // A cell's value with formulas computed; nothing when a formula cannot be.
    std::optional<xlsformula::Value> valueOf(int sheet, int row, int column, Recompute &pass) const;
    std::optional<QByteArray> nameTokens(int index) const;
    // Unlike sheetOfRef this keeps a range of sheets (first to last), which row insertion needs to
    // tell whether a 3-D reference covers the edited sheet; other workbooks still give nothing.
    std::optional<std::pair<int, int>> sheetsOfRef(int ref) const
    {
        if (ref < 0 || ref >= int(externs.size()))
            return std::nullopt;
        const ExternRef &e = externs[size_t(ref)];
        if (e.book != selfBook || selfBook < 0)
            return std::nullopt;
        return std::make_pair(e.first, e.last);
    }
    void recomputeCaches();
    quint16 xfWithFormat(quint16 xf, const QString &format, QString *error);
    // The index of a cell format like xf with a change made (added when new).
    quint16 xfChanged(quint16 xf, const std::function<void(QByteArray &)> &change, QString *error);
    quint32 stringIndex(const QString &text);
    Cell &cellForChange(int sheet, int row, int column);
    std::optional<QByteArray> workbookStream(QString *error) const;
    void writeCellTable(QByteArray &out, const Sheet &s, std::vector<qsizetype> &dbcells) const;
};

namespace {

// Splits a stream into records from `at` to the EOF that closes the
// substream; false when a record leaves the stream.
bool readRecords(const QByteArray &s, qsizetype at, std::vector<Rec> &out, qsizetype *end, QString *error)
{
    // depth counts BOF against EOF so a substream embedded in a sheet, such as a chart, is read
    // whole; the loop ends at the EOF that closes the first BOF.
    int depth = 0;
    while (true) {
        // Each record is a 4-byte header, type then body length, and the body: a record at 100
        // with length 20 is followed by one at 124.
        if (at + 4 > s.size())
            return fail(error, QStringLiteral("The workbook is truncated."));
        const quint16 type = get16(s.constData() + at), len = get16(s.constData() + at + 2);
        if (at + 4 + len > s.size())
            return fail(error, QStringLiteral("The workbook is truncated."));
        out.push_back({type, s.mid(at + 4, len)});
        // Checked on each record, so a stream of millions of empty records stops at the limit.
        if (qsizetype(out.size()) > MaxRecords)
            return fail(error, QStringLiteral("The workbook holds too many records."));
        at += 4 + len;
        if (type == rBOF)
            ++depth;
        else if (type == rEOF && --depth <= 0)
            break;
        if (out.size() == 1 && type != rBOF)
            return fail(error, QStringLiteral("The workbook does not start with a sheet header."));
    }
    if (end)
        *end = at;
    return true;
}

} // namespace

// Reads the globals substream from the stream's start and sets pos past its EOF. The BOF's version
// and substream type must equal the two values checked, else the file is refused as not Excel 97.
// Each record is kept in globals, most of them as Raw, after what it holds has been read.
bool BiffWorkbookFile::Impl::loadGlobals(const QByteArray &stream, qsizetype &pos, QString *error)
{
    std::vector<Rec> recs;
    if (!readRecords(stream, 0, recs, &pos, error))
        return false;
    const Rec &bof = recs.front();
    if (bof.body.size() < 4 || get16(bof.body.constData()) != 0x0600 || get16(bof.body.constData() + 2) != 0x0005)
        return fail(error, QStringLiteral("The file is not an Excel 97 (or later .xls) workbook."));
    int supbooks = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        const Rec &r = recs[i];
        const QByteArray &b = r.body;
        // The records a CONTINUE belongs to are read with it.
        std::vector<QByteArray> parts{b};
        for (size_t k = i + 1; k < recs.size() && recs[k].type == rCONTINUE; ++k)
            parts.push_back(recs[k].body);
        switch (r.type) {
        case rFILEPASS:
            return fail(error, QStringLiteral("The workbook is protected by a password (encrypted)."));
        case rDATEMODE:
            // Only the value 1 means 1904; a short body keeps the 1900 system.
            is1904 = b.size() >= 2 && get16(b.constData()) == 1;
            break;
        case rFORMAT: {
            QString text;
            if (b.size() < 2 || !readUnicode(b, 2, false, &text))
                return fail(error, QStringLiteral("A number format of the workbook is damaged."));
            // Keyed by format index, so a later FORMAT with the same index replaces the text.
            // lastFormatItem is the index this record gets in globals, since it is appended below.
            formats[get16(b.constData())] = text;
            lastFormatItem = int(globals.size());
            break;
        }
        case biff::rFONT:
            if (b.size() < 16)
                return fail(error, QStringLiteral("A font of the workbook is damaged."));
            // Font bodies in file order; an XF's font index skips 4, which setBold and isBold map
            // back to a position in this list.
            fonts.push_back(b);
            lastFontItem = int(globals.size());
            break;
        case rXF:
            if (b.size() != 20)
                return fail(error, QStringLiteral("A cell format of the workbook is damaged."));
            xfs.push_back(b);
            lastXfItem = int(globals.size());
            if (firstXfItem < 0)
                firstXfItem = lastXfItem;
            break;
        case rBOUNDSHEET: {
            Sheet s;
            if (b.size() < 8 || !readUnicode(b, 6, true, &s.name))
                return fail(error, QStringLiteral("A sheet entry of the workbook is damaged."));
            // boundSheet is this record's index in globals; load reads the sheet's stream offset
            // from its first four bytes.
            s.boundSheet = int(globals.size());
            sheets.push_back(std::move(s));
            break;
        }
        case rSUPBOOK:
            // selfBook is the first SUPBOOK of that 4-byte form; supbooks counts every SUPBOOK, so
            // indexes match the book field of EXTERNSHEET entries.
            if (b.size() == 4 && get16(b.constData() + 2) == 0x0401 && selfBook < 0)
                selfBook = supbooks;
            ++supbooks;
            break;
        case rEXTERNSHEET: {
            // A count and then entries of three 16-bit fields, read across CONTINUE records; the
            // sheet numbers are read signed, so values from 0x8000 up become negative and
            // sheetOfRef refuses them.
            ContinuedReader rd{parts};
            const int n = rd.u16();
            for (int k = 0; k < n && rd.ok; ++k) {
                const int book = rd.u16();
                const int first = qint16(rd.u16());
                const int last = qint16(rd.u16());
                externs.push_back({book, first, last});
            }
            if (!rd.ok)
                return fail(error, QStringLiteral("The sheet references of the workbook are damaged."));
            break;
        }
        case rNAME: {
            // The fixed part of a NAME is 15 bytes: flags at 0, text length at 3, formula length
            // at 4, sheet at 8 and the text's flag byte at 14; the text and then the formula
            // tokens follow.
            if (b.size() < 15)
                return fail(error, QStringLiteral("A defined name of the workbook is damaged."));
            const quint16 flags = get16(b.constData());
            const int length = quint8(b[3]);
            const int sheet = get16(b.constData() + 8);
            const bool wide = quint8(b[14]) & 1;
            if (15 + length * (wide ? 2 : 1) > b.size())
                return fail(error, QStringLiteral("A defined name of the workbook is damaged."));
            QString text;
            for (int k = 0; k < length; ++k)
                text.append(QChar(wide ? get16(b.constData() + 15 + 2 * k) : quint8(b[15 + k])));
            // A built-in name holds a one-character code instead of a text; it is replaced by the
            // built-in's text, so a print area compares as Print_Area.
            if (flags & 0x0020)
                text = builtInNameText(text.isEmpty() ? -1 : text[0].unicode());
            names.push_back({text, sheet, int(globals.size())});
            break;
        }
        case rSST: {
            ContinuedReader rd{parts};
            // The total reference count is skipped; workbookStream counts the text cells again for
            // appendSst. The unique count that follows bounds the loop, and an implausible one is
            // refused before it.
            rd.u32();
            const quint32 count = rd.u32();
            if (!rd.ok || count > 10'000'000)
                return fail(error, QStringLiteral("The shared strings of the workbook are damaged."));
            for (quint32 k = 0; k < count && rd.ok; ++k) {
                const int n = rd.u16();
                // Flag byte: bit 0 wide characters, bit 3 a run count follows, bit 2 an extension
                // length follows. leftJustified pads a missing byte with zero so index 0 stays in
                // range, while ok already records the shortfall.
                const quint8 f = quint8(rd.bytes(1).leftJustified(1, '\0')[0]);
                const int runs = (f & 0x08) ? rd.u16() : 0;
                const quint32 ext = (f & 0x04) ? rd.u32() : 0;
                SstEntry e;
                e.text = rd.chars(n, f & 1);
                // Each formatting run is 4 bytes. An extension longer than the whole stream cannot
                // be there, so it fails at once instead of being read byte by byte.
                e.runs = rd.bytes(qsizetype(runs) * 4);
                if (ext > quint32(stream.size()))
                    rd.ok = false;
                else
                    e.phonetic = rd.bytes(ext);
                // Only strings without runs and extension data enter plainStrings, the first of
                // duplicates winning, so stringIndex reuses an entry for a new text cell and never
                // points a plain text at a formatted string.
                if (rd.ok && e.runs.isEmpty() && e.phonetic.isEmpty() && !plainStrings.contains(e.text))
                    plainStrings.insert(e.text, quint32(sst.size()));
                sst.push_back(std::move(e));
            }
            if (!rd.ok)
                return fail(error, QStringLiteral("The shared strings of the workbook are damaged."));
            // The SST record stays only as a marker: its bytes, with CONTINUE records, are
            // regenerated from sst when written, so its CONTINUEs are skipped here.
            globals.push_back({Item::Sst, r});
            i += parts.size() - 1;
            continue;
        }
        case rEXTSST:
            // Kept as a Dropped item, so it is not written back; the string table is regenerated
            // by appendSst.
            globals.push_back({Item::Dropped, r});
            continue;
        default:
            break;
        }
        globals.push_back({Item::Raw, r});
    }
    // A workbook without a string table gets one before its end.
    if (std::none_of(globals.begin(), globals.end(), [](const Item &i) { return i.kind == Item::Sst; }))
        globals.insert(globals.end() - 1, Item{Item::Sst, {rSST, {}}});
    return true;
}

// Reads the sheet substream at at. A substream whose BOF type is not the worksheet value is kept
// as raw records; a worksheet's cell records go into rows and cells, one CellTable item marks
// where they are written back, and the first INDEX and DIMENSIONS become markers. Ends by giving
// shared-formula members their own tokens.
bool BiffWorkbookFile::Impl::loadSheet(const QByteArray &stream, Sheet &sheet, qsizetype at, QString *error)
{
    std::vector<Rec> recs;
    if (at < 0 || !readRecords(stream, at, recs, nullptr, error))
        return fail(error, QStringLiteral("The sheet \"%1\" cannot be read.").arg(sheet.name));
    const QByteArray &bof = recs.front().body;
    if (bof.size() < 4 || get16(bof.constData()) != 0x0600)
        return fail(error, QStringLiteral("The sheet \"%1\" is not in the Excel 97 format.").arg(sheet.name));
    sheet.worksheet = get16(bof.constData() + 2) == 0x0010;
    if (!sheet.worksheet) {
        for (const Rec &r : recs)
            sheet.items.push_back({Item::Raw, r});
        return true;
    }

    // LABELSST indexes are checked against the strings loaded from the globals, so cellValue and
    // valueOf can index sst directly.
    const int sstCount = int(sst.size());
    // lastFormula is the formula that ARRAY, TABLE, SHRFMLA and STRING records attach to; every
    // other cell record and every non-cell record clears it. lastString is set by a STRING so its
    // CONTINUE records join it; a CONTINUE without it is an ordinary record.
    Cell *lastFormula = nullptr;
    Rec *lastString = nullptr;
    bool haveIndex = false, haveDims = false, haveTable = false;
    // depth is above 0 inside an embedded substream such as a chart; its records pass through as
    // Raw, cell records included.
    int depth = 0;
    auto bad = [&](const QString &what) {
        return fail(error, QStringLiteral("The sheet \"%1\" is damaged: %2.").arg(sheet.name, what));
    };
    // A column past 255 gives null, which the callers turn into a damage message; a later record
    // for the same cell replaces the earlier one.
    auto addCell = [&](int row, int column, Cell c) -> Cell * {
        if (column > 255)
            return nullptr;
        Cell &slot = sheet.cells[row][column];
        slot = std::move(c);
        return &slot;
    };
    for (size_t i = 0; i < recs.size(); ++i) {
        const Rec &r = recs[i];
        const QByteArray &b = r.body;
        const char *p = b.constData();
        if (i > 0 && depth > 0) {
            sheet.items.push_back({Item::Raw, r});
            if (r.type == rBOF)
                ++depth;
            else if (r.type == rEOF)
                --depth;
            continue;
        }
        // The sheet's own BOF, at index 0, is not counted and is kept as a Raw item by the
        // non-cell path below.
        if (i > 0 && r.type == rBOF) {  // an embedded chart
            ++depth;
            sheet.items.push_back({Item::Raw, r});
            continue;
        }
        const bool cellRecord = r.type == rROW || r.type == rDBCELL || r.type == rLABELSST || r.type == rLABEL
                                || r.type == rRSTRING || r.type == rNUMBER || r.type == rRK || r.type == rMULRK
                                || r.type == rBLANK || r.type == rMULBLANK || r.type == rBOOLERR
                                || r.type == rFORMULA || r.type == rSTRING || r.type == rARRAY
                                || r.type == rTABLE || r.type == rSHRFMLA
                                || (r.type == rCONTINUE && lastString);
        if (!cellRecord) {
            lastFormula = nullptr;
            lastString = nullptr;
            // Only the first INDEX and the first DIMENSIONS become markers; later ones are left
            // out entirely, since the regenerated records replace them.
            if (r.type == rINDEX && !haveIndex) {
                haveIndex = true;
                sheet.items.push_back({Item::Index, r});
            } else if (r.type == rDIMENSIONS && !haveDims) {
                haveDims = true;
                sheet.items.push_back({Item::Dimensions, r});
            } else if (r.type != rINDEX && r.type != rDIMENSIONS) {
                // A sheet without any cell record still gets a CellTable so cells added later have
                // a place: right after DIMENSIONS, or before the EOF when there is none.
                if (r.type == rEOF && !haveTable) {
                    // No cells yet: the table goes after the dimensions (or here).
                    auto dims = std::find_if(sheet.items.begin(), sheet.items.end(),
                                             [](const Item &it) { return it.kind == Item::Dimensions; });
                    sheet.items.insert(dims == sheet.items.end() ? sheet.items.end() : dims + 1,
                                       Item{Item::CellTable, {}});
                    haveTable = true;
                }
                sheet.items.push_back({Item::Raw, r});
            }
            continue;
        }
        // The first cell record opens the table; all later cell records go into the maps, so the
        // whole table is written where the first one stood even when other records lay between
        // cell records.
        if (!haveTable) {
            sheet.items.push_back({Item::CellTable, {}});
            haveTable = true;
        }
        if (r.type != rSTRING && r.type != rCONTINUE)
            lastString = nullptr;
        switch (r.type) {
        case rROW:
            if (b.size() < 16)
                return bad(QStringLiteral("a row record is short"));
            // Keyed by row number; only the first 16 bytes are kept, and writeCellTable rewrites
            // the row number and the column span.
            sheet.rows[get16(p)] = b.left(16);
            break;
        case rDBCELL:
            break;
        case rLABELSST:
            // The string index at offset 6 must name a loaded string; any failure of the length,
            // index or column check gives the same message.
            if (b.size() < 10 || get32(p + 6) >= quint32(sstCount) || !addCell(get16(p), get16(p + 2), {r.type, b, {}, {}}))
                return bad(QStringLiteral("a text cell is damaged"));
            // After a value cell a following STRING or ARRAY belongs to no formula and is refused.
            lastFormula = nullptr;
            break;
        case rLABEL: case rRSTRING: {
            QString t;
            if (b.size() < 9 || !readUnicode(b, 6, false, &t) || !addCell(get16(p), get16(p + 2), {r.type, b, {}, {}}))
                return bad(QStringLiteral("a text cell is damaged"));
            lastFormula = nullptr;
            break;
        }
        case rNUMBER:
            if (b.size() < 14 || !addCell(get16(p), get16(p + 2), {r.type, b, {}, {}}))
                return bad(QStringLiteral("a number cell is damaged"));
            lastFormula = nullptr;
            break;
        case rRK:
            if (b.size() < 10 || !addCell(get16(p), get16(p + 2), {r.type, b, {}, {}}))
                return bad(QStringLiteral("a number cell is damaged"));
            lastFormula = nullptr;
            break;
        case rBLANK:
            if (b.size() < 6 || !addCell(get16(p), get16(p + 2), {r.type, b, {}, {}}))
                return bad(QStringLiteral("a blank cell is damaged"));
            lastFormula = nullptr;
            break;
        case rBOOLERR:
            if (b.size() < 8 || !addCell(get16(p), get16(p + 2), {r.type, b, {}, {}}))
                return bad(QStringLiteral("a Boolean cell is damaged"));
            lastFormula = nullptr;
            break;
        case rMULRK: case rMULBLANK: {
            // MULRK holds 6 bytes per cell (XF and RK value), MULBLANK 2 (XF), and the last 2
            // bytes give the last column. A MULRK of 3 cells is 4 + 18 + 2 = 24 bytes: (24 - 6) /
            // 6 = 3 cells, and the last column must be first + 2.
            const int unit = r.type == rMULRK ? 6 : 2;
            if (b.size() < 6 + unit || (b.size() - 6) % unit)
                return bad(QStringLiteral("a run of cells is damaged"));
            const int row = get16(p), first = get16(p + 2), n = int((b.size() - 6) / unit);
            if (get16(p + b.size() - 2) != first + n - 1)
                return bad(QStringLiteral("a run of cells is damaged"));
            for (int k = 0; k < n; ++k) {
                Cell c;
                c.type = r.type == rMULRK ? rRK : rBLANK;
                // Each cell becomes its own RK or BLANK body: row, column, then its slice of XF
                // and value; for k = 1 of a MULRK the slice starts at byte 10.
                c.body = Body().u16(quint16(row)).u16(quint16(first + k)).b + b.mid(4 + k * unit, unit);
                if (!addCell(row, first + k, std::move(c)))
                    return bad(QStringLiteral("a run of cells passes the last column"));
            }
            lastFormula = nullptr;
            break;
        }
        case rFORMULA: {
            // A formula body is row, column, XF, the 8-byte result at 6, flags at 14, four more
            // bytes, the token length at 20 and the tokens at 22; bytes after the tokens (array
            // constants) stay in body.
            if (b.size() < 22 || 22 + get16(p + 20) > b.size()
                || !xlsformula::tokensWellFormed(b.mid(22, get16(p + 20))))
                return bad(QStringLiteral("a formula is damaged"));
            lastFormula = addCell(get16(p), get16(p + 2), {r.type, b, {}, {}});
            if (!lastFormula)
                return bad(QStringLiteral("a formula lies past the last column"));
            break;
        }
        // These follow their formula; a SHRFMLA is taken off again by expandShared. Each needs at
        // least 8 bytes, enough for the range it starts with.
        case rARRAY: case rTABLE: case rSHRFMLA:
            if (!lastFormula || b.size() < 8)
                return bad(QStringLiteral("a formula group has no formula"));
            lastFormula->extra.push_back(r);
            break;
        case rSTRING:
            if (!lastFormula)
                return bad(QStringLiteral("a formula result has no formula"));
            lastFormula->string.push_back(r);
            lastString = &lastFormula->string.back();
            break;
        case rCONTINUE:
            // Reached only while lastString is set, which needs lastFormula, so the CONTINUE joins
            // that formula's text result.
            lastFormula->string.push_back(r);
            break;
        }
    }
    return expandShared(sheet, error);
}

// A shared formula group keeps its tokens once, in a SHRFMLA after the group's first cell, with
// references relative to each member; each member's FORMULA holds one 5-byte token of type 1 with
// the first cell's row and column. This gives every member its own tokens, turned into ordinary
// references for its position, so cells can be changed and written without the group: the first
// pass collects and removes the SHRFMLA records, the second rewrites the members.
bool BiffWorkbookFile::Impl::expandShared(Sheet &sheet, QString *error)
{
    // Shared groups by their first cell; each member gets its own tokens.
    struct Group { Range range; QByteArray tokens, extra; };
    std::map<std::pair<int, int>, Group> groups;
    for (auto &[row, cells] : sheet.cells)
        for (auto &[column, c] : cells) {
            for (auto it = c.extra.begin(); it != c.extra.end();) {
                if (it->type != rSHRFMLA) {
                    ++it;
                    continue;
                }
                const QByteArray &b = it->body;
                const char *p = b.constData();
                if (b.size() < 10 || 10 + get16(p + 8) > b.size())
                    return fail(error, QStringLiteral("The sheet \"%1\" has a damaged shared formula.").arg(sheet.name));
                // SHRFMLA range: first and last row as 16-bit values at 0 and 2, first and last
                // column as bytes at 4 and 5; a token length at 8, the tokens from 10, and what
                // follows them is kept as extra and appended to each member.
                Group g{{get16(p), quint8(p[4]), get16(p + 2), quint8(p[5])}, b.mid(10, get16(p + 8)), b.mid(10 + get16(p + 8))};
                // Keyed by the first cell, which members point to; a second SHRFMLA with the same
                // first cell replaces the first.
                groups[{g.range.r1, g.range.c1}] = g;
                it = c.extra.erase(it);
            }
        }
    for (auto &[row, cells] : sheet.cells)
        for (auto &[column, c] : cells) {
            if (c.type != rFORMULA)
                continue;
            const char *p = c.body.constData();
            const int cce = get16(p + 20);
            // Only a formula whose tokens are exactly that one reference token is a group member;
            // every other formula keeps its own tokens.
            if (cce != 5 || quint8(p[22]) != 0x01)
                continue;
            const int ar = get16(p + 23), ac = get16(p + 25);
            const auto g = groups.find({ar, ac});
            // No shared group starts there: the token then points at an array formula's first cell
            // and stays as it is, since array members are recognised by isArrayMember; otherwise
            // the sheet is refused.
            if (g == groups.end()) {
                // The sheet's index is its position in sheets, as sheet is one of its elements.
                const Cell *anchor = cell(int(&sheet - sheets.data()), ar, ac);
                const bool array = anchor && std::any_of(anchor->extra.begin(), anchor->extra.end(),
                                                         [](const Rec &r) { return r.type == rARRAY; });
                if (!array)
                    return fail(error, QStringLiteral("The sheet \"%1\" has a formula group that cannot be read.").arg(sheet.name));
                continue;
            }
            // Relative references count from this cell.
            QByteArray tokens;
            const QByteArray &src = g->second.tokens;
            qsizetype at = 0;
            while (at < src.size()) {
                const int len = xlsformula::tokenLength(src, at);
                if (len == 0)
                    return fail(error, QStringLiteral("The sheet \"%1\" has a shared formula that cannot be read.").arg(sheet.name));
                QByteArray t = src.mid(at, len);
                const quint8 id = quint8(t[0]);
                // Token ids for the same operand differ only by class in bits 5-6; base folds ids
                // from 0x20 up to their 0x20-class form, so 0x2C, 0x4C and 0x6C all compare as
                // 0x2C.
                const quint8 base = id >= 0x20 ? quint8((id & 0x1F) | 0x20) : id;
                // Bits 15 and 14 of the column field mark the row and the column as relative; a
                // relative row is a 16-bit offset from this cell, wrapping at 65536, and a
                // relative column an 8-bit signed offset, wrapping at 256. A member at row 10,
                // column 3 with offsets -1 and +2 gets row 9, column 5; the relative bits are
                // kept, so the reference still moves when the cell is copied.
                auto fix = [&](qsizetype rowAt, qsizetype colAt) {
                    const quint16 rw = get16(t.constData() + rowAt), cf = get16(t.constData() + colAt);
                    const int r = (cf & 0x8000) ? (row + qint16(rw)) & 0xFFFF : rw;
                    const int col = (cf & 0x4000) ? (column + qint8(cf & 0xFF)) & 0xFF : (cf & 0xFF);
                    put16(t, rowAt, quint16(r));
                    put16(t, colAt, quint16((cf & 0xC000) | col));
                };
                if (base == 0x2C) {  // RefN -> Ref
                    // The plain Ref id with the same class, e.g. 0x4C becomes 0x44, so the stored
                    // numbers are read as positions instead of offsets.
                    t[0] = char(id - 0x2C + 0x24);
                    fix(1, 3);
                } else if (base == 0x2D) {  // AreaN -> Area
                    t[0] = char(id - 0x2D + 0x25);
                    fix(1, 5);
                    fix(3, 7);
                }
                tokens.append(t);
                at += len;
            }
            // The first 20 bytes are kept, with the flag bit at 14 that marked the cell as a
            // member of a shared group cleared, since the tokens are now its own.
            QByteArray body = c.body.left(20);
            put16(body, 14, quint16(get16(body.constData() + 14) & ~0x0008));
            // The new token length, the rebuilt tokens, then the group's trailing data.
            body.append(Body().u16(quint16(tokens.size())).b).append(tokens).append(g->second.extra);
            c.body = body;
        }
    return true;
}

// Reads a formula's text result from its STRING record and CONTINUEs: a 16-bit count, a flag byte,
// then characters that may change width at each CONTINUE. Nothing when there is no STRING record
// or it is cut short.
std::optional<QString> BiffWorkbookFile::Impl::stringResult(const Cell &c) const
{
    if (c.string.empty())
        return std::nullopt;
    ContinuedReader rd;
    for (const Rec &r : c.string)
        rd.parts.push_back(r.body);
    const int n = rd.u16();
    const bool wide = quint8(rd.bytes(1).leftJustified(1, '\0')[0]) & 1;
    const QString s = rd.chars(n, wide);
    if (!rd.ok)
        return std::nullopt;
    return s;
}

BiffWorkbookFile::BiffWorkbookFile() : d(std::make_unique<Impl>()) {}
BiffWorkbookFile::~BiffWorkbookFile() = default;

// Opens the compound file and reads its Workbook stream, the globals and then each sheet at the
// offset its BOUNDSHEET holds. A file with only a stream named Book gets a message of its own.
// Fewer than 16 XFs is refused, since XF 15 is the one this code gives cells that have none. The
// container is kept only when everything was read.
std::unique_ptr<BiffWorkbookFile> BiffWorkbookFile::load(const QByteArray &fileBytes, QString *error)
{
    auto cf = CompoundFile::fromBytes(fileBytes, error);
    if (!cf)
        return nullptr;
    std::unique_ptr<BiffWorkbookFile> wb(new BiffWorkbookFile);
    Impl &d = *wb->d;
    auto stream = cf->streamData(QStringLiteral("Workbook"));
    d.streamName = QStringLiteral("Workbook");
    if (!stream) {
        fail(error, cf->streamData(QStringLiteral("Book"))
                        ? QStringLiteral("The workbook is in a format older than Excel 97.")
                        : QStringLiteral("The file holds no workbook."));
        return nullptr;
    }
    qsizetype end = 0;
    if (!d.loadGlobals(*stream, end, error))
        return nullptr;
    if (d.sheets.empty()) {
        fail(error, QStringLiteral("The workbook has no sheets."));
        return nullptr;
    }
    for (Sheet &s : d.sheets) {
        // The BOUNDSHEET body starts with the sheet's offset in the stream; readRecords refuses
        // one that lies past the end.
        const qsizetype at = qsizetype(get32(d.globals[size_t(s.boundSheet)].rec.body.constData()));
        if (!d.loadSheet(*stream, s, at, error))
            return nullptr;
    }
    if (d.xfs.size() < 16) {
        fail(error, QStringLiteral("The workbook's cell formats are incomplete."));
        return nullptr;
    }
    d.container = std::move(cf);
    return wb;
}

int BiffWorkbookFile::sheetCount() const { return int(d->sheets.size()); }
bool BiffWorkbookFile::uses1904Dates() const { return d->is1904; }
bool BiffWorkbookFile::changed() const { return d->changed; }

QString BiffWorkbookFile::sheetName(int sheet) const
{
    return sheet >= 0 && sheet < sheetCount() ? d->sheets[size_t(sheet)].name : QString();
}

bool BiffWorkbookFile::isWorksheet(int sheet) const
{
    return sheet >= 0 && sheet < sheetCount() && d->sheets[size_t(sheet)].worksheet;
}

namespace {

// An array member holds just the 5-byte reference token to its group's first cell; shared-formula
// members have the same form until expandShared rewrites them, so after loading only array members
// match.
bool isArrayMember(const BiffWorkbookFile::Impl &, const Cell &c)
{
    return c.type == rFORMULA && get16(c.body.constData() + 20) == 5 && quint8(c.body[22]) == 0x01;
}

} // namespace

namespace {

// True for an array member, for the first cell of an array group (which carries ARRAY) and for the
// first cell of a data table (which carries TABLE).
bool isArrayFormula(const Cell &c)
{
    return c.type == rFORMULA
           && ((get16(c.body.constData() + 20) == 5 && quint8(c.body[22]) == 0x01)
               || std::any_of(c.extra.begin(), c.extra.end(), [](const Rec &r) { return r.type == rARRAY || r.type == rTABLE; }));
}

} // namespace

// Classifies a cell by record type, and a formula by its cached result: bytes 12-13 at 0xFFFF mean
// a non-number result whose type is byte 6 (0 text, 1 Boolean, 2 error, 3 empty text), else the 8
// bytes at 6 are a number. An array formula is a text one when its result is a text or an empty
// text.
BiffWorkbookFile::Kind BiffWorkbookFile::cellKind(int sheet, int row, int column) const
{
    const Cell *c = d->cell(sheet, row, column);
    if (!c)
        return NoCell;
    switch (c->type) {
    case rBLANK: return Blank;
    case rNUMBER: case rRK: return Real;  // whole numbers too: dates are numbers
    case rLABELSST: case rLABEL: case rRSTRING: return Text;
    // BOOLERR: byte 6 holds the value, byte 7 is non-zero for an error code and 0 for a Boolean.
    case rBOOLERR: return quint8(c->body[7]) ? ErrorValue : Boolean;
    case rFORMULA: {
        const char *p = c->body.constData();
        const bool array = isArrayMember(*d, *c)
                           || std::any_of(c->extra.begin(), c->extra.end(), [](const Rec &r) { return r.type == rARRAY; });
        const bool special = get16(p + 12) == 0xFFFF;
        const int resultType = special ? quint8(p[6]) : -1;
        if (array)
            return special && (resultType == 0 || resultType == 3) ? TextArrayFormula : NumberArrayFormula;
        if (!special)
            return NumberFormula;
        return resultType == 1 ? BooleanFormula : resultType == 2 ? ErrorFormula : TextFormula;
    }
    default: return NoCell;
    }
}

// Returns a number, a text or a bool; errors, blanks, empty-text results and missing cells give an
// empty string. A formula's text result comes from its STRING record.
QVariant BiffWorkbookFile::cellValue(int sheet, int row, int column) const
{
    const Cell *c = d->cell(sheet, row, column);
    if (!c)
        return QString();
    const char *p = c->body.constData();
    switch (c->type) {
    case rNUMBER: return getF64(p + 6);
    case rRK: return rkDecode(get32(p + 6));
    case rLABELSST: return d->sst[get32(p + 6)].text;
    case rLABEL: case rRSTRING: {
        QString t;
        readUnicode(c->body, 6, false, &t);
        return t;
    }
    case rBOOLERR: return quint8(p[7]) ? QVariant(QString()) : QVariant(bool(p[6]));
    case rFORMULA:
        if (get16(p + 12) != 0xFFFF)
            return getF64(p + 6);
        switch (quint8(p[6])) {
        case 0: return d->stringResult(*c).value_or(QString());
        case 1: return bool(p[8]);
        default: return QString();
        }
    default: return QString();
    }
}

// The formula's text from its tokens; a body longer than the 22-byte header plus tokens holds
// array constants, which are not turned into text. Formulas from setFormula have no such bytes.
std::optional<QString> BiffWorkbookFile::formulaText(int sheet, int row, int column) const
{
    const Cell *c = d->cell(sheet, row, column);
    if (!c || c->type != rFORMULA)
        return std::nullopt;
    const int cce = get16(c->body.constData() + 20);
    if (c->body.size() != 22 + cce)  // array constants are not written back from text
        return std::nullopt;
    return xlsformula::closedText(c->body.mid(22, cce), d->context());
}

// Follows the cell's XF (15 when there is no cell) to its format index, loaded or added, then to
// that format's text. An index without a FORMAT record comes back as "#" and the index, e.g.
// "#14"; index 0 gives "General".
QString BiffWorkbookFile::numberFormat(int sheet, int row, int column) const
{
    const Cell *c = d->cell(sheet, row, column);
    // Every cell body holds its XF index at byte 4.
    const quint16 xf = c ? get16(c->body.constData() + 4) : 15;
    const int fmt = xf < d->xfs.size() ? get16(d->xfs[xf].constData() + 2)
                    : xf - d->xfs.size() < d->newXfs.size() ? get16(d->newXfs[xf - d->xfs.size()].constData() + 2)
                                                             : 0;
    const auto it = d->formats.find(fmt);
    if (it != d->formats.end())
        return it->second;
    return fmt == 0 ? QStringLiteral("General") : QStringLiteral("#%1").arg(fmt);
}

// Gives the cell to change, creating a BLANK with XF 15 at a new place. It marks the sheet and the
// workbook changed at once, so callers finish every check that can refuse before calling it;
// setAlignment, for instance, finds its XF first.
Cell &BiffWorkbookFile::Impl::cellForChange(int sheet, int row, int column)
{
    Sheet &s = sheets[size_t(sheet)];
    s.edited = true;
    changed = true;
    auto &slot = s.cells[row][column];
    if (slot.body.isEmpty()) {
        slot.type = rBLANK;
        slot.body = Body().u16(quint16(row)).u16(quint16(column)).u16(15).b;
    }
    return slot;
}

// SST index for a plain text, reusing an existing plain entry; a new text is appended and
// registered as plain, so the same text set again finds it.
quint32 BiffWorkbookFile::Impl::stringIndex(const QString &text)
{
    const auto it = plainStrings.constFind(text);
    if (it != plainStrings.constEnd())
        return *it;
    const quint32 index = quint32(sst.size());
    sst.push_back({text, {}, {}});
    plainStrings.insert(text, index);
    return index;
}

namespace {

// The sheet and address check shared by the cell setters: a worksheet of the workbook, rows
// 0-65535, columns 0-255.
bool checkCellAddress(const BiffWorkbookFile &wb, int sheet, int row, int column, QString *error)
{
    if (!wb.isWorksheet(sheet))
        return fail(error, QStringLiteral("Sheet %1 is not a worksheet of the workbook.").arg(sheet));
    if (row < 0 || row > 65535 || column < 0 || column > 255)
        return fail(error, QStringLiteral("Cell (row %1, column %2) is outside the sheet.").arg(row).arg(column));
    return true;
}

} // namespace

// Cells inside an array or table formula are written only as a whole.
static bool insideGroup(const BiffWorkbookFile::Impl &d, int sheet, int row, int column)
{
    // A cell belongs to a group when it is an array member pointing at a first cell, or when it
    // lies inside the range at the start of any ARRAY or TABLE record on the sheet. Every cell of
    // the sheet is scanned, so each check costs time in proportion to the sheet's cells.
    const Cell *c = d.cell(sheet, row, column);
    if (c && isArrayMember(d, *c))
        return true;
    for (const auto &[r, cells] : d.sheets[size_t(sheet)].cells)
        for (const auto &[col, cell] : cells)
            for (const Rec &e : cell.extra) {
                const char *p = e.body.constData();
                // ARRAY and TABLE records start with first and last row as 16-bit values and first
                // and last column as bytes at 4 and 5; after loading, extra holds only these two
                // kinds.
                const Range g{get16(p), quint8(p[4]), get16(p + 2), quint8(p[5])};
                if (Range{row, column, row, column}.inside(g))
                    return true;
            }
    return false;
}

// Keeps the cell's XF and replaces the whole record. The value becomes an RK when rkEncode gives a
// 4-byte form, else an 8-byte NUMBER.
bool BiffWorkbookFile::setNumber(int sheet, int row, int column, double value, QString *error)
{
    if (!checkCellAddress(*this, sheet, row, column, error))
        return false;
    if (!std::isfinite(value))
        return fail(error, QStringLiteral("A cell number must be finite."));
    if (insideGroup(*d, sheet, row, column))
        return fail(error, QStringLiteral("The cell is part of an array formula."));
    Cell &c = d->cellForChange(sheet, row, column);
    const quint16 xf = get16(c.body.constData() + 4);
    // Resetting drops the extras and STRING records of a former formula, which writeCellTable
    // would otherwise write after the new record.
    c = Cell{};
    if (const auto rk = rkEncode(value)) {
        c.type = rRK;
        c.body = Body().u16(quint16(row)).u16(quint16(column)).u16(xf).u32(*rk).b;
    } else {
        c.type = rNUMBER;
        c.body = Body().u16(quint16(row)).u16(quint16(column)).u16(xf).f64(value).b;
    }
    return true;
}

bool BiffWorkbookFile::setText(int sheet, int row, int column, const QString &text, QString *error)
{
    if (!checkCellAddress(*this, sheet, row, column, error))
        return false;
    // size() counts UTF-16 units, so a text with characters outside the basic plane reaches the
    // limit with fewer characters.
    if (text.size() > 32767)
        return fail(error, QStringLiteral("A cell text holds at most 32767 characters."));
    if (insideGroup(*d, sheet, row, column))
        return fail(error, QStringLiteral("The cell is part of an array formula."));
    Cell &c = d->cellForChange(sheet, row, column);
    const quint16 xf = get16(c.body.constData() + 4);
    c = Cell{};
    c.type = rLABELSST;
    // Every text goes through the shared string table as a LABELSST, reusing an equal plain
    // string.
    c.body = Body().u16(quint16(row)).u16(quint16(column)).u16(xf).u32(d->stringIndex(text)).b;
    return true;
}

bool BiffWorkbookFile::setFormula(int sheet, int row, int column, const QString &text, QString *error)
{
    if (!checkCellAddress(*this, sheet, row, column, error))
        return false;
    // Compiled before the group check and before any change, so a text that does not compile
    // leaves the cell as it was, with the compiler's message in *error.
    const auto tokens = xlsformula::compile(text, d->context(), error);
    if (!tokens)
        return false;
    if (insideGroup(*d, sheet, row, column))
        return fail(error, QStringLiteral("The cell is part of an array formula."));
    Cell &c = d->cellForChange(sheet, row, column);
    const quint16 xf = get16(c.body.constData() + 4);
    c = Cell{};
    c.type = rFORMULA;
    // The result is computed when the workbook is written.
    c.body = Body().u16(quint16(row)).u16(quint16(column)).u16(xf).f64(0).u16(0).u32(0)
                 .u16(quint16(tokens->size())).bytes(*tokens).b;
    return true;
}

// Finds the format index: a FORMAT with the same text (the highest index when several), else the
// index builtInFormat gives, else a new index from 164 up, one past the highest in use. The new
// FORMAT is recorded only once xfChanged succeeds, so a refusal leaves formats as they were.
// Example: formats at 164 and 170 give a new format 171.
quint16 BiffWorkbookFile::Impl::xfWithFormat(quint16 xf, const QString &format, QString *error)
{
    int fmt = -1;
    for (const auto &[index, text] : formats)
        if (text == format)
            fmt = index;
    if (fmt < 0)
        fmt = builtInFormat(format);
    bool added = false;
    if (fmt < 0) {
        fmt = 164;
        for (const auto &[index, text] : formats)
            fmt = std::max(fmt, index + 1);
        if (fmt > 0xFFFF)
            return fail(error, QStringLiteral("The workbook holds too many number formats.")), 0xFFFF;
        added = true;
    }
    // Sets the XF's format index at 2 and the flag bit saying this cell XF sets its own number
    // format.
    const quint16 result = xfChanged(xf, [fmt](QByteArray &x) {
        put16(x, 2, quint16(fmt));
        x[9] = char(quint8(x[9]) | 0x04);  // the cell's own number format
    }, error);
    if (result != 0xFFFF && added) {
        formats[fmt] = format;
        newFormats.push_back(Body().u16(quint16(fmt)).bytes(unicodeString(format, false)).b);
    }
    return result;
}

// Copies the cell's XF (XF 15 when the index is past the end), applies change, and returns the
// first equal cell XF, loaded or added, else appends the copy. Bit 2 of the field at 4 marks a
// style XF, which is never shared with cells. Bolding two cells with the same XF adds one XF: the
// second finds the first's.
quint16 BiffWorkbookFile::Impl::xfChanged(quint16 xf, const std::function<void(QByteArray &)> &change, QString *error)
{
    const size_t total = xfs.size() + newXfs.size();
    auto xfAt = [this](size_t i) -> const QByteArray & { return i < xfs.size() ? xfs[i] : newXfs[i - xfs.size()]; };
    QByteArray wanted = xfAt(xf < total ? xf : 15);
    change(wanted);
    // An equal cell format (not a style) is shared.
    for (size_t i = 0; i < total; ++i)
        if (xfAt(i) == wanted && !(get16(xfAt(i).constData() + 4) & 0x0004))
            return quint16(i);
    if (total >= size_t(MaxXfs))
        return fail(error, QStringLiteral("The workbook holds too many cell formats.")), 0xFFFF;
    newXfs.push_back(wanted);
    return quint16(total);
}

// horizontal is the 3-bit alignment field of byte 6, values 0-7. The XF is found before the cell
// is touched, so a refusal leaves no blank cell behind.
bool BiffWorkbookFile::setAlignment(int sheet, int row, int column, int horizontal, QString *error)
{
    if (!checkCellAddress(*this, sheet, row, column, error))
        return false;
    if (horizontal < 0 || horizontal > 7)
        return fail(error, QStringLiteral("Unknown horizontal alignment %1.").arg(horizontal));
    const Cell *old = d->cell(sheet, row, column);
    const quint16 xf = d->xfChanged(old ? get16(old->body.constData() + 4) : 15, [horizontal](QByteArray &x) {
        x[6] = char((quint8(x[6]) & ~0x07) | horizontal);
        x[9] = char(quint8(x[9]) | 0x10);  // the cell's own alignment
    }, error);
    if (xf == 0xFFFF)
        return false;
    Cell &c = d->cellForChange(sheet, row, column);
    put16(c.body, 4, xf);
    return true;
}

// Copies the cell's font, sets its bold bit and weight 700, reuses an equal font or takes the next
// font index for a new one, then finds an XF using that font; the cell is touched only after both
// steps succeed.
bool BiffWorkbookFile::setBold(int sheet, int row, int column, QString *error)
{
    if (!checkCellAddress(*this, sheet, row, column, error))
        return false;
    const Cell *old = d->cell(sheet, row, column);
    const quint16 oldXf = old ? get16(old->body.constData() + 4) : 15;
    const size_t totalXfs = d->xfs.size() + d->newXfs.size();
    const QByteArray &x = oldXf < d->xfs.size() ? d->xfs[oldXf]
                          : oldXf < totalXfs    ? d->newXfs[oldXf - d->xfs.size()]
                                                : d->xfs[15];
    // Font indexes skip 4: the fifth font is number 5.
    auto fontAt = [this](int index) -> const QByteArray * {
        const int slot = index < 4 ? index : index - 1;
        const int total = int(d->fonts.size() + d->newFonts.size());
        if (index == 4 || slot < 0 || slot >= total)
            return nullptr;
        return slot < int(d->fonts.size()) ? &d->fonts[size_t(slot)] : &d->newFonts[size_t(slot) - d->fonts.size()];
    };
    const QByteArray *font = fontAt(get16(x.constData()));
    if (!font)
        return fail(error, QStringLiteral("The cell's font is missing from the workbook."));
    QByteArray bold = *font;
    // Bit 0 of the option field at 2 and the weight at 6, set to 700.
    put16(bold, 2, quint16(get16(bold.constData() + 2) | 0x0001));
    put16(bold, 6, 700);
    int index = -1;
    const int total = int(d->fonts.size() + d->newFonts.size());
    // Searches the fonts in list order, turning each position back into an index with the same
    // skip.
    for (int slot = 0; slot < total && index < 0; ++slot) {
        const int i = slot < 4 ? slot : slot + 1;
        if (*fontAt(i) == bold)
            index = i;
    }
    if (index < 0) {
        // The next index follows the skip: with 3 fonts it is 3, with 6 fonts it is 7.
        if (total >= 510)
            return fail(error, QStringLiteral("The workbook holds too many fonts."));
        index = total < 4 ? total : total + 1;
    }
    const quint16 xf = d->xfChanged(oldXf, [index](QByteArray &xf) {
        put16(xf, 0, quint16(index));
        xf[9] = char(quint8(xf[9]) | 0x08);  // the cell's own font
    }, error);
    if (xf == 0xFFFF)
        return false;
    // The font is added only after xfChanged succeeds, so a refused XF leaves the font list as it
    // was; index equals the next new index only when no equal font was found.
    if (index == (total < 4 ? total : total + 1))
        d->newFonts.push_back(bold);
    Cell &c = d->cellForChange(sheet, row, column);
    put16(c.body, 4, xf);
    return true;
}

// Bold when the cell's font weight is at least 700; an XF past the end or a missing font reads as
// not bold.
bool BiffWorkbookFile::isBold(int sheet, int row, int column) const
{
    const Cell *c = d->cell(sheet, row, column);
    const quint16 xf = c ? get16(c->body.constData() + 4) : 15;
    const size_t total = d->xfs.size() + d->newXfs.size();
    if (xf >= total)
        return false;
    const QByteArray &x = xf < d->xfs.size() ? d->xfs[xf] : d->newXfs[xf - d->xfs.size()];
    const int index = get16(x.constData());
    const int slot = index < 4 ? index : index - 1;
    if (index == 4 || slot >= int(d->fonts.size() + d->newFonts.size()))
        return false;
    const QByteArray &f = slot < int(d->fonts.size()) ? d->fonts[size_t(slot)] : d->newFonts[size_t(slot) - d->fonts.size()];
    return get16(f.constData() + 6) >= 700;
}

int BiffWorkbookFile::alignment(int sheet, int row, int column) const
{
    const Cell *c = d->cell(sheet, row, column);
    const quint16 xf = c ? get16(c->body.constData() + 4) : 15;
    const size_t total = d->xfs.size() + d->newXfs.size();
    if (xf >= total)
        return 0;
    const QByteArray &x = xf < d->xfs.size() ? d->xfs[xf] : d->newXfs[xf - d->xfs.size()];
    return quint8(x[6]) & 0x07;
}

// The length is checked before anything is looked up or changed, so an empty or over-long format
// leaves the cell as it was.
bool BiffWorkbookFile::setNumberFormat(int sheet, int row, int column, const QString &format, QString *error)
{
    if (!checkCellAddress(*this, sheet, row, column, error))
        return false;
    if (format.isEmpty() || format.size() > 255)
        return fail(error, QStringLiteral("A number format holds 1 to 255 characters."));
    const Cell *old = d->cell(sheet, row, column);
    const quint16 xf = d->xfWithFormat(old ? get16(old->body.constData() + 4) : 15, format, error);
    if (xf == 0xFFFF)
        return false;
    Cell &c = d->cellForChange(sheet, row, column);
    put16(c.body, 4, xf);
    return true;
}

// Moves the block's cells to the destination, replacing what lay there, and carries merged ranges,
// notes and hyperlinks lying wholly inside the block. Formula tokens are not rewritten: references
// in and to the moved cells keep the positions they had. Refused, with nothing changed, when an
// array or table group crosses the block's edge or lies in the destination without moving.
bool BiffWorkbookFile::moveBlock(int sheet, int firstRow, int firstColumn, int lastRow, int lastColumn,
                                 int toRow, int toColumn, QString *error)
{
    if (!isWorksheet(sheet))
        return fail(error, QStringLiteral("Sheet %1 is not a worksheet of the workbook.").arg(sheet));
    const Range block{firstRow, firstColumn, lastRow, lastColumn};
    const int dr = toRow - firstRow, dc = toColumn - firstColumn;
    const Range dest{toRow, toColumn, lastRow + dr, lastColumn + dc};
    if (firstRow < 0 || firstColumn < 0 || lastRow < firstRow || lastColumn < firstColumn || lastRow > 65535
        || lastColumn > 255 || toRow < 0 || toColumn < 0 || dest.r2 > 65535 || dest.c2 > 255)
        return fail(error, QStringLiteral("The block or its destination lies outside the sheet."));
    // Same place: nothing needs to move.
    if (dr == 0 && dc == 0)
        return true;
    Sheet &s = d->sheets[size_t(sheet)];

    // Array and table formulas move only whole.
    for (const auto &[row, cells] : s.cells)
        for (const auto &[column, c] : cells)
            for (const Rec &e : c.extra) {
                const char *p = e.body.constData();
                const Range g{get16(p), quint8(p[4]), get16(p + 2), quint8(p[5])};
                if ((g.meets(block) && !g.inside(block)) || (g.meets(dest) && !g.inside(block)))
                    return fail(error, QStringLiteral("An array formula lies across the edge of the block (%1%2:%3%4); nothing was moved.")
                                           .arg(xlsformula::columnLetters(g.c1)).arg(g.r1 + 1)
                                           .arg(xlsformula::columnLetters(g.c2)).arg(g.r2 + 1));
            }

    // Cells are taken out and their old places erased first, then the destination is cleared, then
    // the moved cells go in; for a block moved onto itself, such as rows 0-9 moved down 5, writing
    // in place would overwrite cells not yet moved.
    std::vector<std::tuple<int, int, Cell>> moving;
    for (auto &[row, cells] : s.cells) {
        if (row < firstRow || row > lastRow)
            continue;
        for (auto it = cells.lower_bound(firstColumn); it != cells.end() && it->first <= lastColumn;) {
            moving.emplace_back(row + dr, it->first + dc, std::move(it->second));
            it = cells.erase(it);
        }
    }
    for (auto &[row, cells] : s.cells) {
        if (row < dest.r1 || row > dest.r2)
            continue;
        for (auto it = cells.lower_bound(dest.c1); it != cells.end() && it->first <= dest.c2;)
            it = cells.erase(it);
    }
    for (auto &[row, column, c] : moving) {
        // An array member points at its group's first cell, which moves by the same offset, as the
        // whole group lies inside the block.
        if (c.type == rFORMULA && isArrayMember(*d, c)) {
            put16(c.body, 23, quint16(get16(c.body.constData() + 23) + dr));
            put16(c.body, 25, quint16(get16(c.body.constData() + 25) + dc));
        }
        // ARRAY and TABLE ranges move by the same offsets; their columns are single bytes.
        for (Rec &e : c.extra) {
            put16(e.body, 0, quint16(get16(e.body.constData()) + dr));
            put16(e.body, 2, quint16(get16(e.body.constData() + 2) + dr));
            e.body[4] = char(quint8(e.body[4]) + dc);
            e.body[5] = char(quint8(e.body[5]) + dc);
        }
        s.cells[row][column] = std::move(c);
    }
    // Rows left without cells are removed, so last-row lookups and emptiness checks see only rows
    // holding cells.
    for (auto it = s.cells.begin(); it != s.cells.end();)
        it = it->second.empty() ? s.cells.erase(it) : std::next(it);

    // Merged ranges, notes and links of the block.
    std::vector<Range> movedMerges;
    // First gathers where the moved merged ranges will lie, so that merged ranges they would
    // overlap at the destination are dropped below.
    for (Item &item : s.items) {
        if (item.kind != Item::Raw || item.rec.type != rMERGECELLS)
            continue;
        for (int k = 0; k < get16(item.rec.body.constData()) && 2 + 8 * k + 8 <= item.rec.body.size(); ++k) {
            const char *p = item.rec.body.constData() + 2 + 8 * k;
            // MERGECELLS stores first row, last row, first column and last column; Range takes
            // them as r1, c1, r2, c2, hence the offsets 0, 4, 2, 6.
            const Range m{get16(p), get16(p + 4), get16(p + 2), get16(p + 6)};
            if (m.inside(block))
                movedMerges.push_back({m.r1 + dr, m.c1 + dc, m.r2 + dr, m.c2 + dc});
        }
    }
    for (Item &item : s.items) {
        if (item.kind != Item::Raw)
            continue;
        QByteArray &b = item.rec.body;
        if (item.rec.type == rMERGECELLS) {
            Body kept;
            int count = 0;
            for (int k = 0; k < get16(b.constData()) && 2 + 8 * k + 8 <= b.size(); ++k) {
                const char *p = b.constData() + 2 + 8 * k;
                Range m{get16(p), get16(p + 4), get16(p + 2), get16(p + 6)};
                if (m.inside(block)) {
                    m = {m.r1 + dr, m.c1 + dc, m.r2 + dr, m.c2 + dc};
                } else if (std::any_of(movedMerges.begin(), movedMerges.end(), [&m](const Range &o) { return o.meets(m); })) {
                    continue;  // covered by a range that moved onto it
                }
                kept.u16(quint16(m.r1)).u16(quint16(m.r2)).u16(quint16(m.c1)).u16(quint16(m.c2));
                ++count;
            }
            // A record left with no ranges is dropped rather than written with a count of 0.
            b = Body().u16(quint16(count)).b + kept.b;
            if (count == 0)
                item.kind = Item::Dropped;
        } else if (item.rec.type == rNOTE && b.size() >= 4) {
            // A note sits at one cell: its row at 0, its column at 2.
            const Range n{get16(b.constData()), get16(b.constData() + 2), get16(b.constData()), get16(b.constData() + 2)};
            if (n.inside(block)) {
                put16(b, 0, quint16(n.r1 + dr));
                put16(b, 2, quint16(n.c1 + dc));
            }
        } else if ((item.rec.type == rHLINK && b.size() >= 8) || (item.rec.type == rHLINKTOOLTIP && b.size() >= 10)) {
            // HLINKTOOLTIP has its range after a 2-byte field; HLINK starts with it.
            const qsizetype at = item.rec.type == rHLINK ? 0 : 2;
            const char *p = b.constData() + at;
            const Range l{get16(p), get16(p + 4), get16(p + 2), get16(p + 6)};
            if (l.inside(block)) {
                put16(b, at, quint16(l.r1 + dr));
                put16(b, at + 2, quint16(l.r2 + dr));
                put16(b, at + 4, quint16(l.c1 + dc));
                put16(b, at + 6, quint16(l.c2 + dc));
            }
        }
    }
    s.edited = true;
    d->changed = true;
    return true;
}

namespace {

// More record types that row insertion edits.
constexpr quint16 rHORIZONTALPAGEBREAKS = 0x001B, rCONDFMT = 0x01B0, rCF = 0x01B1, rDV = 0x01BE;

// What the row insertion cannot keep right, by record type.
QString unsupportedRecord(quint16 type)
{
    // Records whose cell references row insertion does not adjust; any one of them in the globals
    // or on a worksheet refuses the insertion. Other types give an empty text.
    switch (type) {
    case 0x00B0: case 0x00D5: case 0x00E3: return QStringLiteral("a pivot table");
    case 0x00AE: case 0x00AF: return QStringLiteral("scenarios");
    case 0x0050: case 0x0051: case 0x0052: case 0x01B5: return QStringLiteral("a consolidation range");
    case 0x0871: case 0x0872: case 0x0877: case 0x0878: return QStringLiteral("a list");
    case 0x01AD: case 0x0801: case 0x0802: case 0x0803: case 0x0807: case 0x00DC:
        return QStringLiteral("a web query");
    default: return QString();
    }
}

// The rows of a range after the insertion, by the references' rule; false
// when it would pass the sheet's end.
bool shiftRows(int &r1, int &r2, int at, int count)
{
    // Rows 5-9 with 3 rows inserted at 7 become 5-12, the range growing; inserted at 5 they become
    // 8-12; inserted at 10 they stay. A whole-column range 0-65535 stays, and a range ending at
    // 65535 keeps its end, so it only shrinks from the top.
    if (r1 == 0 && r2 == 65535)
        return true;
    if (r2 < at)
        return true;
    if (r1 >= at)
        r1 += count;
    if (r2 != 65535)
        r2 += count;
    return r1 <= 65535 && r2 <= 65535;
}

// Ranges stored as (first row, last row, first column, last column).
bool shiftRef8(QByteArray &b, qsizetype at, int row, int count)
{
    // Shifts the two row fields at at and at + 2; the columns after them stay.
    int r1 = get16(b.constData() + at), r2 = get16(b.constData() + at + 2);
    if (!shiftRows(r1, r2, row, count))
        return false;
    put16(b, at, quint16(r1));
    put16(b, at + 2, quint16(r2));
    return true;
}

} // namespace

// Inserts count empty rows before row on one worksheet. It first checks everything that would
// refuse, then rewrites formulas on every worksheet, the names and the edited sheet's own records
// on copies of the sheets and globals, and keeps the copies only when every step worked.
bool BiffWorkbookFile::insertSheetRows(int sheet, int row, int count, QString *error)
{
    if (!isWorksheet(sheet))
        return fail(error, QStringLiteral("Sheet %1 is not a worksheet of the workbook.").arg(sheet));
    if (row < 0 || row > 65535 || count < 1 || count > 65535)
        return fail(error, QStringLiteral("Rows cannot be inserted there (row %1, %2 rows).").arg(row + 1).arg(count));
    const auto refused = [error](const QString &what) {
        return fail(error, QStringLiteral("The workbook holds %1, which would not follow the inserted rows.").arg(what));
    };

    // Whatever the rule cannot keep right refuses the whole insertion.
    for (const Item &item : d->globals)
        if (const QString what = unsupportedRecord(item.rec.type); !what.isEmpty())
            return refused(what);
    // Records inside embedded charts (depth above 1) are not checked; a data table anywhere
    // refuses the insertion.
    for (const Sheet &s : d->sheets) {
        if (!s.worksheet)
            continue;
        int depth = 0;
        for (const Item &item : s.items) {
            if (item.kind != Item::Raw)
                continue;
            if (item.rec.type == rBOF)
                ++depth;
            else if (item.rec.type == rEOF)
                --depth;
            else if (depth <= 1)
                if (const QString what = unsupportedRecord(item.rec.type); !what.isEmpty())
                    return refused(what);
        }
        for (const auto &[r, cells] : s.cells)
            for (const auto &[c, cell] : cells)
                for (const Rec &e : cell.extra)
                    if (e.type == rTABLE)
                        return refused(QStringLiteral("a data table"));
    }
    Sheet &edited = d->sheets[size_t(sheet)];
    // The last row with cells must still fit: cells at row 65000 with 600 rows inserted are
    // refused.
    if (!edited.cells.empty() && edited.cells.rbegin()->first + count > 65535)
        return fail(error, QStringLiteral("Row %1 holds cells that would be pushed past row 65,536.")
                               .arg(edited.cells.rbegin()->first + 1));
    for (const auto &[r, cells] : edited.cells)
        for (const auto &[c, cell] : cells)
            for (const Rec &e : cell.extra) {
                const int r1 = get16(e.body.constData()), r2 = get16(e.body.constData() + 2);
                // An array group starting above row and ending at or below it would be split; one
                // starting at row just moves down.
                if (e.type == rARRAY && r1 < row && row <= r2)
                    return refused(QStringLiteral("an array formula across the inserted rows"));
            }

    // The changes are made on copies and kept only when all of them work.
    std::vector<Sheet> sheets = d->sheets;
    std::vector<Item> globals = d->globals;
    const xlsformula::RowInsertion ins{sheet, row, count};
    const xlsformula::SheetsOfRef sheetsOf = [this](int ref) { return d->sheetsOfRef(ref); };
    QString why;
    // Rewrites the cce token bytes at at through adjustForInsertedRows; home is the sheet the
    // formula lives on (-1 for names), anchor the cell relative references count from, and why
    // receives the reason on failure.
    auto adjust = [&](QByteArray &body, qsizetype at, int cce, int home,
                      const xlsformula::RelativeAnchor *anchor = nullptr) {
        QByteArray tokens = body.mid(at, cce);
        if (!xlsformula::adjustForInsertedRows(tokens, home, ins, sheetsOf, &why, anchor))
            return false;
        body.replace(at, cce, tokens);
        return true;
    };

    for (size_t si = 0; si < sheets.size(); ++si) {
        Sheet &s = sheets[si];
        if (!s.worksheet)
            continue;
        for (auto &[r, cells] : s.cells)
            for (auto &[c, cell] : cells) {
                // Every formula on every worksheet is adjusted, since a formula on any sheet may
                // refer to the edited one.
                if (cell.type == rFORMULA && !adjust(cell.body, 22, get16(cell.body.constData() + 20), int(si)))
                    return refused(why);
                for (Rec &e : cell.extra) {
                    if (e.type != rARRAY || e.body.size() < 14)
                        continue;
                    // ARRAY tokens start at 14 after their length at 12; the length is limited to
                    // what the body holds.
                    if (!adjust(e.body, 14, std::min<int>(get16(e.body.constData() + 12), int(e.body.size()) - 14), int(si)))
                        return refused(why);
                    // Only the edited sheet's array ranges move down.
                    if (int(si) == sheet) {
                        int r1 = get16(e.body.constData()), r2 = get16(e.body.constData() + 2);
                        shiftRows(r1, r2, row, count);
                        put16(e.body, 0, quint16(r1));
                        put16(e.body, 2, quint16(r2));
                    }
                }
            }
    }
    // Defined names (print areas, filters, the customer's own names).
    for (const Impl::Name &n : d->names) {
        // The formula follows the name's text, whose width is bit 0 of byte 14; a body too short
        // for its formula is left as it is.
        QByteArray &b = globals[size_t(n.item)].rec.body;
        const int length = quint8(b[3]);
        const int cce = get16(b.constData() + 4);
        const qsizetype at = 15 + qsizetype(length) * ((quint8(b[14]) & 1) ? 2 : 1);
        if (at + cce <= b.size() && !adjust(b, at, cce, -1))
            return refused(why);
    }

    // The edited sheet's cells and rows move down.
    Sheet &s = sheets[size_t(sheet)];
    {
        // Rows at or after row move down by count; the maps are rebuilt since keys cannot change
        // in place. ROW records pushed past the last row are dropped, while the earlier check
        // keeps every cell within the sheet.
        std::map<int, std::map<int, Cell>> cells;
        for (auto &[r, rowCells] : s.cells)
            cells[r >= row ? r + count : r] = std::move(rowCells);
        s.cells = std::move(cells);
        std::map<int, QByteArray> rows;
        for (auto &[r, body] : s.rows)
            if (r < row || r + count <= 65535)
                rows[r >= row ? r + count : r] = std::move(body);
        s.rows = std::move(rows);
    }
    const QString pastEnd = QStringLiteral("a range that would be pushed past row 65,536");
    // The relative references of a conditional format's formulas count from
    // the top-left cell of its first range.
    std::optional<xlsformula::RelativeAnchor> formatAnchor;
    for (Item &item : s.items) {
        if (item.kind != Item::Raw)
            continue;
        QByteArray &b = item.rec.body;
        switch (item.rec.type) {
        case rMERGECELLS:
            // A count at 0, then 8-byte ranges starting with their two row fields.
            for (int k = 0; k < get16(b.constData()) && 2 + 8 * k + 8 <= b.size(); ++k)
                if (!shiftRef8(b, 2 + 8 * k, row, count))
                    return refused(pastEnd);
            break;
        case rNOTE:
            // A note's row at 0 moves when at or below the insertion point.
            if (b.size() >= 2 && get16(b.constData()) >= row) {
                if (get16(b.constData()) + count > 65535)
                    return refused(pastEnd);
                put16(b, 0, quint16(get16(b.constData()) + count));
            }
            break;
        case rHLINK:
            if (b.size() >= 8 && !shiftRef8(b, 0, row, count))
                return refused(pastEnd);
            break;
        case rHLINKTOOLTIP:
            if (b.size() >= 10 && !shiftRef8(b, 2, row, count))
                return refused(pastEnd);
            break;
        case rHORIZONTALPAGEBREAKS: {
            Body kept;
            int n = 0;
            // Page breaks are 6-byte entries with the row first; those at or after row move down,
            // and one pushed past the last row is dropped instead of refusing.
            for (int k = 0; k < get16(b.constData()) && 2 + 6 * k + 6 <= b.size(); ++k) {
                QByteArray brk = b.mid(2 + 6 * k, 6);
                const int r = get16(brk.constData());
                if (r >= row && r + count > 65535)
                    continue;
                if (r >= row)
                    put16(brk, 0, quint16(r + count));
                kept.bytes(brk);
                ++n;
            }
            b = Body().u16(quint16(n)).b + kept.b;
            break;
        }
        case rCONDFMT:
            // The bounding range, then the list of ranges.
            formatAnchor.reset();
            // CONDFMT: the bounding range at 4, the range count at 12, the ranges from 14. A first
            // range starting at row 20, with 5 rows inserted at 10, gives an anchor going from row
            // 20 to row 25.
            if (b.size() < 14 || !shiftRef8(b, 4, row, count))
                return refused(pastEnd);
            if (get16(b.constData() + 12) > 0 && b.size() >= 22)
                formatAnchor = xlsformula::RelativeAnchor{get16(b.constData() + 14), 0};
            for (int k = 0; k < get16(b.constData() + 12) && 14 + 8 * k + 8 <= b.size(); ++k)
                if (!shiftRef8(b, 14 + 8 * k, row, count))
                    return refused(pastEnd);
            if (formatAnchor)
                formatAnchor->rowAfter = get16(b.constData() + 14);
            break;
        case rCF: {
            // Its two formulas end the record.
            if (b.size() < 6)
                break;
            // CF holds its two formula lengths at 2 and 4, and the tokens end the record: a
            // 40-byte body with lengths 7 and 5 has the first formula at 28.
            const int cce1 = get16(b.constData() + 2), cce2 = get16(b.constData() + 4);
            const qsizetype first = b.size() - cce1 - cce2;
            // Uses the anchor of the last CONDFMT read before this CF, or none.
            const xlsformula::RelativeAnchor *anchor = formatAnchor ? &*formatAnchor : nullptr;
            if (first < 6 || !adjust(b, first, cce1, sheet, anchor) || !adjust(b, first + cce1, cce2, sheet, anchor))
                return refused(why.isEmpty() ? QStringLiteral("a conditional format this program cannot read") : why);
            break;
        }
        case rDV: {
            // Flags, four texts, two formulas, then the ranges.
            qsizetype at = 4;
            QString text;
            for (int k = 0; k < 4; ++k)
                if (!readUnicode(b, at, false, &text, &at))
                    return refused(QStringLiteral("a data validation this program cannot read"));
            // The ranges end the record; the formulas' relative references
            // count from the top-left cell of the first.
            qsizetype rangesAt = at;
            // Skips both formulas, each a 2-byte length, 2 more bytes and its tokens, to reach the
            // range count.
            for (int k = 0; k < 2; ++k) {
                if (rangesAt + 4 > b.size())
                    return refused(QStringLiteral("a data validation this program cannot read"));
                rangesAt += 4 + get16(b.constData() + rangesAt);
            }
            if (rangesAt + 2 > b.size())
                return refused(QStringLiteral("a data validation this program cannot read"));
            std::optional<xlsformula::RelativeAnchor> anchor;
            if (get16(b.constData() + rangesAt) > 0 && rangesAt + 10 <= b.size()) {
                int r1 = get16(b.constData() + rangesAt + 2), r2 = get16(b.constData() + rangesAt + 4);
                // The anchor is the first range's top row before and after the shift; when the
                // range would pass the sheet's end, rowAfter keeps the old row and the range shift
                // below refuses.
                anchor = xlsformula::RelativeAnchor{r1, r1};
                if (shiftRows(r1, r2, row, count))
                    anchor->rowAfter = r1;
            }
            for (int k = 0; k < 2; ++k) {
                const int cce = get16(b.constData() + at);
                if (at + 4 + cce > b.size() || !adjust(b, at + 4, cce, sheet, anchor ? &*anchor : nullptr))
                    return refused(why.isEmpty() ? QStringLiteral("a data validation this program cannot read") : why);
                at += 4 + cce;
            }
            for (int k = 0; k < get16(b.constData() + at) && at + 2 + 8 * k + 8 <= b.size(); ++k)
                if (!shiftRef8(b, at + 2 + 8 * k, row, count))
                    return refused(pastEnd);
            break;
        }
        default: break;
        }
    }
    // Every worksheet is marked edited, since formulas on any of them may have been rewritten.
    for (Sheet &x : sheets)
        x.edited = x.edited || x.worksheet;
    d->sheets = std::move(sheets);
    d->globals = std::move(globals);
    d->changed = true;
    return true;
}

// Grows the areas of one formula that end at lastRow by count rows through
// xlsformula::extendAreasEndingAt. Returns false without setting *error when the cell is missing,
// is not a formula, belongs to an array or table, or the token rewrite does not apply.
bool BiffWorkbookFile::extendAreasEndingAt(int sheet, int row, int column, int lastRow, int count, QString *error)
{
    if (!isWorksheet(sheet))
        return fail(error, QStringLiteral("Sheet %1 is not a worksheet of the workbook.").arg(sheet));
    Cell *c = nullptr;
    if (auto r = d->sheets[size_t(sheet)].cells.find(row); r != d->sheets[size_t(sheet)].cells.end())
        if (auto k = r->second.find(column); k != r->second.end())
            c = &k->second;
    if (!c || c->type != rFORMULA || isArrayFormula(*c))
        return false;
    const int cce = get16(c->body.constData() + 20);
    QByteArray tokens = c->body.mid(22, cce);
    if (!xlsformula::extendAreasEndingAt(tokens, sheet, sheet, lastRow, count,
                                         [this](int ref) { return d->sheetsOfRef(ref); }))
        return false;
    c->body.replace(22, cce, tokens);
    d->sheets[size_t(sheet)].edited = true;
    d->changed = true;
    return true;
}

bool BiffWorkbookFile::setColumnWidth(int sheet, int column, double characters, QString *error)
{
    if (!isWorksheet(sheet))
        return fail(error, QStringLiteral("Sheet %1 is not a worksheet of the workbook.").arg(sheet));
    if (column < 0 || column > 255)
        return fail(error, QStringLiteral("Column %1 is outside the sheet (columns 0-255).").arg(column));
    if (!std::isfinite(characters) || characters < 0 || characters > 255)
        return fail(error, QStringLiteral("A column width is 0 to 255 characters."));
    // Stored in 1/256 characters: 10.5 characters is 2688, and 255 characters is 65280, which fits
    // 16 bits.
    const quint16 width = quint16(std::lround(characters * 256));
    Sheet &s = d->sheets[size_t(sheet)];
    int lastColInfo = -1, dims = -1;
    // dims records the first Dimensions marker, where a new column record goes when there is no
    // other.
    for (size_t i = 0; i < s.items.size(); ++i) {
        Item &item = s.items[i];
        if (item.kind == Item::Dimensions && dims < 0)
            dims = int(i);
        if (item.kind != Item::Raw || item.rec.type != rCOLINFO || item.rec.body.size() < 10)
            continue;
        lastColInfo = int(i);
        const QByteArray b = item.rec.body;
        const int first = get16(b.constData()), last = get16(b.constData() + 2);
        if (column < first || column > last)
            continue;
        // The column gets a record of its own; its neighbours keep theirs.
        std::vector<Item> parts;
        // Splits the COLINFO covering column into up to three records: columns 2-8 with column 5
        // changed give 2-4 and 6-8 with the old width and 5-5 with the new; every other field is
        // copied from the original.
        auto part = [&](int from, int to, quint16 w) {
            QByteArray body = b;
            put16(body, 0, quint16(from));
            put16(body, 2, quint16(to));
            put16(body, 4, w);
            parts.push_back({Item::Raw, {rCOLINFO, body}});
        };
        if (first < column)
            part(first, column - 1, get16(b.constData() + 4));
        part(column, column, width);
        if (column < last)
            part(column + 1, last, get16(b.constData() + 4));
        s.items.erase(s.items.begin() + qsizetype(i));
        s.items.insert(s.items.begin() + qsizetype(i), parts.begin(), parts.end());
        s.edited = true;
        d->changed = true;
        return true;
    }
    // After the last column record, else before the dimensions.
    const Item fresh{Item::Raw, {rCOLINFO, Body().u16(quint16(column)).u16(quint16(column)).u16(width).u16(15).u16(0x0002).u16(0).b}};
    // With no column records it goes before DIMENSIONS, or before the last item when there is
    // none; otherwise before the first column record starting past column, or after the last one.
    size_t at = dims >= 0 ? size_t(dims) : s.items.size() - 1;
    if (lastColInfo >= 0) {
        // In column order among the other column records.
        at = size_t(lastColInfo) + 1;
        for (size_t i = 0; i < s.items.size(); ++i) {
            const Item &item = s.items[i];
            if (item.kind == Item::Raw && item.rec.type == rCOLINFO && item.rec.body.size() >= 10
                && get16(item.rec.body.constData()) > column) {
                at = i;
                break;
            }
        }
    }
    s.items.insert(s.items.begin() + qsizetype(at), fresh);
    s.edited = true;
    d->changed = true;
    return true;
}

// The width of the first COLINFO covering column, in characters (2688 reads as 10.5); nothing when
// no record covers it.
std::optional<double> BiffWorkbookFile::columnWidth(int sheet, int column) const
{
    if (!isWorksheet(sheet))
        return std::nullopt;
    for (const Item &item : d->sheets[size_t(sheet)].items)
        if (item.kind == Item::Raw && item.rec.type == rCOLINFO && item.rec.body.size() >= 10
            && column >= get16(item.rec.body.constData()) && column <= get16(item.rec.body.constData() + 2))
            return get16(item.rec.body.constData() + 4) / 256.0;
    return std::nullopt;
}

// Writes options at offset 19 of each sheet-protection FEATHEADR (feature type 2 at 12, 0xFFFFFFFF
// at 15); only a differing value marks the workbook changed, so setting the same options again
// leaves it unchanged.
void BiffWorkbookFile::setProtectionOptions(quint16 options)
{
    for (Sheet &s : d->sheets)
        for (Item &item : s.items) {
            QByteArray &b = item.rec.body;
            // Shared-feature header of the sheet protection (feature type 2).
            if (item.kind == Item::Raw && item.rec.type == rFEATHEADR && b.size() >= 23
                && get16(b.constData() + 12) == 2 && get32(b.constData() + 15) == 0xFFFFFFFF
                && get32(b.constData() + 19) != options) {
                put32(b, 19, options);
                d->changed = true;
            }
        }
}

// The formula tokens of the 1-based name index, found with the same layout insertSheetRows uses;
// nothing for an index out of range or a body too short.
std::optional<QByteArray> BiffWorkbookFile::Impl::nameTokens(int index) const
{
    if (index < 1 || index > int(names.size()))
        return std::nullopt;
    const Name &n = names[size_t(index - 1)];
    const QByteArray &b = globals[size_t(n.item)].rec.body;
    if (b.size() < 15)
        return std::nullopt;
    const int length = quint8(b[3]);
    const int cce = get16(b.constData() + 4);
    const qsizetype at = 15 + qsizetype(length) * ((quint8(b[14]) & 1) ? 2 : 1);
    if (at + cce > b.size())
        return std::nullopt;
    return b.mid(at, cce);
}

// A cell's value for formula evaluation: missing cells are empty values, formulas are computed
// through xlsformula::evaluateValue with their reads coming back here. Results are kept in the
// pass's memo, cycles and nesting beyond 1000 give nothing, and each formula runs within a work
// budget. Only one-cell array formulas are computed; an error result gives nothing, so the cached
// result is left as read.
std::optional<xlsformula::Value> BiffWorkbookFile::Impl::valueOf(int sheet, int row, int column, Recompute &pass) const
{
    using xlsformula::Value;
    const Cell *c = cell(sheet, row, column);
    if (!c)
        return Value{};
    const char *p = c->body.constData();
    switch (c->type) {
    case rNUMBER: return Value{Value::Number, getF64(p + 6), {}};
    case rRK: return Value{Value::Number, rkDecode(get32(p + 6)), {}};
    case rLABELSST: return Value{Value::Text, 0, sst[get32(p + 6)].text};
    case rLABEL: case rRSTRING: {
        QString t;
        readUnicode(c->body, 6, false, &t);
        return Value{Value::Text, 0, t};
    }
    case rBOOLERR: return quint8(p[7]) ? Value{Value::Error, 0, {}} : Value{Value::Bool, double(p[6] != 0), {}};
    case rFORMULA: {
        // Of array formulas only one-cell ones are computed here.
        const QByteArray *arrayTokens = nullptr;
        if (isArrayFormula(*c)) {
            const auto a = std::find_if(c->extra.begin(), c->extra.end(), [](const Rec &r) { return r.type == rARRAY; });
            // The ARRAY range must be one cell (first row equal to last, first column equal to
            // last) and its tokens, after the length at 12, must fit the body.
            if (a == c->extra.end() || a->body.size() < 14 || get16(a->body.constData()) != get16(a->body.constData() + 2)
                || a->body[4] != a->body[5] || 14 + get16(a->body.constData() + 12) > a->body.size())
                return std::nullopt;
            arrayTokens = &a->body;
        }
        const Key key{sheet, row, column};
        if (const auto m = pass.memo.find(key); m != pass.memo.end())
            return m->second;
        // A key already in busy is being computed further up: a cycle, such as A1 = B1 + 1 with B1
        // = A1, gives nothing for both.
        if (pass.busy.count(key) || pass.busy.size() > 1000)
            return std::nullopt;  // circular or too deep
        pass.busy.insert(key);
        xlsformula::Evaluation e;
        e.sheet = sheet;
        e.row = row;
        e.column = column;
        e.array = arrayTokens != nullptr;
        e.sheets = [this](int ref) { return sheetOfRef(ref); };
        // Cells the formula reads come through valueOf with the same pass, sharing its memo, busy
        // set and budget.
        e.cells = [&](int s, int r, int col) { return valueOf(s, r, col, pass); };
        e.nameTokens = [this](int index) { return nameTokens(index); };
        e.isSubtotal = [this](int s, int r, int col) {
            const Cell *x = cell(s, r, col);
            return x && x->type == rFORMULA
                   && xlsformula::callsFunction(x->body.mid(22, get16(x->body.constData() + 20)),
                                                xlsformula::SubtotalFunctionIndex);
        };
        e.rowHidden = [this](int s, int r) {
            const auto &rows = sheets[size_t(s)].rows;
            const auto it = rows.find(r);
            // A row counts as hidden from the flag bit 0x0020 of the field at 12 of its ROW body;
            // rows without a ROW record are shown.
            return it != rows.end() && it->second.size() >= 14 && (get16(it->second.constData() + 12) & 0x0020);
        };
        e.lastRow = [this](int s) {
            const auto &cells = sheets[size_t(s)].cells;
            return cells.empty() ? -1 : cells.rbegin()->first;
        };
        // Each formula gets its own budget, with the formulas it reads counted
        // in, within what is left to the one reading it.
        const bool read = pass.busy.size() > 1;  // by another formula
        // The limit is the smaller of what the reader has left and this formula's own allowance:
        // with done 1000 and a default limit of 5000 the own limit is 6000, and an enclosing limit
        // of 4000 cuts it to 4000, so stopping here counts as cut short.
        const qint64 enclosing = pass.budget.limit, own = pass.budget.done + xlsformula::DefaultWorkLimit;
        pass.budget.limit = std::min(enclosing, own);
        e.budget = &pass.budget;
        auto v = xlsformula::evaluateValue(arrayTokens ? arrayTokens->mid(14, get16(arrayTokens->constData() + 12))
                                                       : c->body.mid(22, get16(p + 20)),
                                           e);
        // Stopped by what was left to its reader rather than by its own
        // budget: not remembered, so that reached on its own it gets its
        // whole budget and the order of the cells does not decide.
        const bool exceeded = pass.budget.exceeded(), cutShort = exceeded && enclosing < own;
        pass.budget.limit = enclosing;
        pass.busy.erase(key);
        // Counted over budget unless it was only cut short while read by another formula; the
        // reader is then counted for it.
        if (exceeded && !(cutShort && read))
            ++pass.overBudget;
        // An error result is left to the spreadsheet program to compute.
        if (v && v->kind == Value::Error)
            v.reset();
        // Cut-short results are not kept, so reaching the same formula again directly computes it
        // with its own full budget.
        if (!cutShort)
            pass.memo[key] = v;
        return v;
    }
    default: return Value{};
    }
}

namespace {

// The cached result of a formula record: a number, a text (with its STRING
// record), a Boolean; false when it cannot be stored.
bool storeResult(Cell &c, const xlsformula::Value &v)
{
    using xlsformula::Value;
    // The 8 result bytes: a number as a double; anything else has 0xFFFF in bytes 6-7 and a type
    // in byte 0, with 0 for text (plus a STRING record), 3 for an empty text (no STRING) and 1 for
    // a Boolean whose value is byte 2. Texts over 255 characters and other kinds are refused,
    // leaving the old result.
    QByteArray result(8, '\0');
    std::vector<Rec> string;
    switch (v.kind) {
    case Value::Number:
        putF64(result, 0, v.number);
        break;
    case Value::Text:
        if (v.text.size() > 255)
            return false;
        result[0] = char(v.text.isEmpty() ? 3 : 0);
        put16(result, 6, 0xFFFF);
        if (!v.text.isEmpty())
            string.push_back({rSTRING, unicodeString(v.text, false)});
        break;
    case Value::Bool:
        result[0] = 1;
        result[2] = char(v.number != 0 ? 1 : 0);
        put16(result, 6, 0xFFFF);
        break;
    default:
        return false;
    }
    c.body.replace(6, 8, result);
    c.string = std::move(string);
    return true;
}

} // namespace

// Recomputes every formula of every worksheet within one workbook-wide budget. A computed result
// is stored and bit 0 of the formula's flags at 14 (and at 6 of its ARRAY) cleared; for a formula
// that cannot be computed that bit is set so the program opening the file computes it. The pass's
// counts are kept for formulasOverBudget and recomputeWork.
void BiffWorkbookFile::Impl::recomputeCaches()
{
    Recompute pass;
    // The whole workbook's work is bounded too: a formula copied down a
    // hostile list would otherwise cost its budget once per row.
    pass.budget.limit = RecomputeWorkLimit;
    for (size_t si = 0; si < sheets.size(); ++si) {
        Sheet &s = sheets[si];
        if (!s.worksheet)
            continue;
        for (auto &[row, cells] : s.cells)
            for (auto &[column, c] : cells) {
                if (c.type != rFORMULA)
                    continue;
                // busy starts empty for each top formula, while the memo stays for the whole pass,
                // so a formula read by many others is computed once.
                pass.busy.clear();
                const auto v = valueOf(int(si), row, column, pass);
                const bool computed = v && storeResult(c, *v);
                // Otherwise its old result stands; the spreadsheet program computes it.
                const auto alwaysCalc = [computed](QByteArray &b, qsizetype at) {
                    put16(b, at, quint16(computed ? get16(b.constData() + at) & ~0x0001 : get16(b.constData() + at) | 0x0001));
                };
                alwaysCalc(c.body, 14);
                for (Rec &e : c.extra)
                    if (e.type == rARRAY && e.body.size() >= 8)
                        alwaysCalc(e.body, 6);
                s.edited = true;
            }
    }
    formulasOverBudget = pass.overBudget;
    recomputeWork = pass.budget;
}

// Writes the cell table in blocks of 32 rows: the ROW records of the block, then its cells with
// their ARRAY, TABLE and STRING records, then a DBCELL. Rows come from ROW records and from cells;
// a row with cells but no ROW record gets a default body.
void BiffWorkbookFile::Impl::writeCellTable(QByteArray &out, const Sheet &s, std::vector<qsizetype> &dbcells) const
{
    std::set<int> rowKeys;
    for (const auto &[row, body] : s.rows)
        rowKeys.insert(row);
    for (const auto &[row, cells] : s.cells)
        rowKeys.insert(row);
    auto rowIt = rowKeys.begin();
    while (rowIt != rowKeys.end()) {
        const int block = *rowIt / RowsPerBlock;
        auto blockEnd = rowIt;
        while (blockEnd != rowKeys.end() && *blockEnd / RowsPerBlock == block)
            ++blockEnd;
        const qsizetype firstRowPos = out.size();
        std::vector<qsizetype> rowPos;
        for (auto r = rowIt; r != blockEnd; ++r) {
            QByteArray body = s.rows.count(*r) ? s.rows.at(*r)
                                               : Body().u16(0).u16(0).u16(0).u16(255).u16(0).u16(0).u32(0x0F000100).b;
            put16(body, 0, quint16(*r));
            const auto cells = s.cells.find(*r);
            const bool any = cells != s.cells.end() && !cells->second.empty();
            // First column and one past the last: cells in columns 2 and 7 give 2 and 8; a row
            // without cells gives 0 and 0.
            put16(body, 2, quint16(any ? cells->second.begin()->first : 0));
            put16(body, 4, quint16(any ? cells->second.rbegin()->first + 1 : 0));
            rowPos.push_back(out.size());
            rawRecord(out, rROW, body);
        }
        const qsizetype secondRowPos = rowPos.size() > 1 ? rowPos[1] : out.size();
        std::vector<qsizetype> cellStarts;
        for (auto r = rowIt; r != blockEnd; ++r) {
            cellStarts.push_back(out.size());
            const auto cells = s.cells.find(*r);
            if (cells == s.cells.end())
                continue;
            for (const auto &[column, c] : cells->second) {
                QByteArray body = c.body;
                put16(body, 0, quint16(*r));
                put16(body, 2, quint16(column));
                rawRecord(out, c.type, body);
                for (const Rec &e : c.extra)
                    rawRecord(out, e.type, e.body);
                for (const Rec &e : c.string)
                    rawRecord(out, e.type, e.body);
            }
        }
        const qsizetype dbcellPos = out.size();
        Body db;
        // First DBCELL field: the distance from the DBCELL back to the block's first ROW record.
        db.u32(quint32(dbcellPos - firstRowPos));
        for (size_t i = 0; i < cellStarts.size(); ++i) {
            // Per row: the first offset runs from the second ROW record (or the end of the ROW
            // records when the block has one row) to the first row's cells, then each row's cells
            // from the previous row's. Second ROW at 420 and row cells at 500, 540 and 600 give
            // 80, 40, 60; each is clamped to 16 bits.
            const qsizetype offset = i == 0 ? cellStarts[0] - secondRowPos : cellStarts[i] - cellStarts[i - 1];
            db.u16(quint16(std::clamp<qsizetype>(offset, 0, 0xFFFF)));
        }
        rawRecord(out, rDBCELL, db.b);
        dbcells.push_back(dbcellPos);
        rowIt = blockEnd;
    }
}

// Builds the stream: the globals in order, with the string table rebuilt, added formats, fonts and
// XFs after their kind, RECALCID added or zeroed when changed and XFCRC updated; then each sheet,
// whose offset is patched into its BOUNDSHEET as it begins, with INDEX, DIMENSIONS and the cell
// table regenerated and INDEX patched after the sheet is written.
std::optional<QByteArray> BiffWorkbookFile::Impl::workbookStream(QString *error) const
{
    QByteArray out;
    std::vector<qsizetype> boundSheetPos(sheets.size(), -1);
    // Counts text cells of all sheets for appendSst's total reference count; formula text results
    // are not counted.
    quint32 refs = 0;
    for (const Sheet &s : sheets)
        for (const auto &[row, cells] : s.cells)
            for (const auto &[column, c] : cells)
                refs += c.type == rLABELSST;
    std::vector<QByteArray> allXfs = xfs;
    allXfs.insert(allXfs.end(), newXfs.begin(), newXfs.end());

    // A changed workbook asks the program opening it for a full
    // recalculation: a workbook without the request gets one after its
    // sheets, names and links, before the drawings and the strings.
    size_t recalcAt = globals.size();
    // The insertion point is the first item after the last BOUNDSHEET that is a marker, one of the
    // listed types or the EOF; recalcAt equal to globals.size() means nothing is inserted.
    if (changed && std::none_of(globals.begin(), globals.end(),
                                [](const Item &i) { return i.kind == Item::Raw && i.rec.type == rRECALCID; })) {
        size_t from = 0;
        for (size_t i = 0; i < globals.size(); ++i)
            if (globals[i].rec.type == rBOUNDSHEET)
                from = i + 1;
        for (size_t i = from; i < globals.size() && recalcAt == globals.size(); ++i) {
            const quint16 t = globals[i].rec.type;
            if (globals[i].kind != Item::Raw || t == 0x00EB || t == 0x0866 || t == 0x0863 || t == 0x0896 || t == rEOF)
                recalcAt = i;
        }
    }
    for (size_t i = 0; i < globals.size(); ++i) {
        const Item &item = globals[i];
        if (i == recalcAt)
            rawRecord(out, rRECALCID, Body().u16(rRECALCID).u16(0).u32(0).b);
        // With no FORMAT record in the file, added formats go right before the first XF instead of
        // after the last FORMAT.
        if (int(i) == firstXfItem && lastFormatItem < 0)
            for (const QByteArray &f : newFormats)
                rawRecord(out, rFORMAT, f);
        switch (item.kind) {
        case Item::Sst:
            appendSst(out, sst, refs);
            break;
        case Item::Dropped:
            break;
        default: {
            QByteArray body = item.rec.body;
            if (item.rec.type == rBOUNDSHEET)
                for (size_t k = 0; k < sheets.size(); ++k)
                    if (sheets[k].boundSheet == int(i))
                        boundSheetPos[k] = out.size();
            // The field at 4 of an existing RECALCID is zeroed when the workbook changed.
            if (changed && item.rec.type == rRECALCID && body.size() >= 8)
                put32(body, 4, 0);  // asks for a full recalculation
            // The XF count at 14 and the checksum at 16 are recomputed only when XFs were added;
            // otherwise the file's own values stand.
            if (item.rec.type == rXFCRC && body.size() >= 20 && !newXfs.empty()) {
                put16(body, 14, quint16(allXfs.size()));
                put32(body, 16, xfChecksum(allXfs));
            }
            rawRecord(out, item.rec.type, body);
        }
        }
        if (int(i) == lastFormatItem)
            for (const QByteArray &f : newFormats)
                rawRecord(out, rFORMAT, f);
        if (int(i) == lastFontItem)
            for (const QByteArray &f : newFonts)
                rawRecord(out, biff::rFONT, f);
        if (int(i) == lastXfItem)
            for (const QByteArray &x : newXfs)
                rawRecord(out, rXF, x);
    }

    for (size_t k = 0; k < sheets.size(); ++k) {
        const Sheet &s = sheets[k];
        if (boundSheetPos[k] >= 0)
            put32(out, boundSheetPos[k] + 4, quint32(out.size()));
        qsizetype indexPos = -1, defColWidthPos = 0;
        std::vector<qsizetype> dbcells;
        // blocks counts the 32-row groups holding a ROW record or cells, the same grouping
        // writeCellTable uses, so it matches the number of DBCELLs written.
        int blocks = 0;
        {
            std::set<int> keys;
            for (const auto &[row, body] : s.rows)
                keys.insert(row / RowsPerBlock);
            for (const auto &[row, cells] : s.cells)
                keys.insert(row / RowsPerBlock);
            blocks = int(keys.size());
        }
        // DIMENSIONS span only rows holding cells: first row and one past the last, first column
        // and one past the last; cells at B3 and D10 give rows 2-10 and columns 1-4, an empty
        // sheet all zeros.
        int firstRow = 0, lastRow = -1, firstCol = 256, lastCol = -1;
        for (const auto &[row, cells] : s.cells) {
            if (cells.empty())
                continue;
            if (lastRow < 0)
                firstRow = row;
            lastRow = row;
            firstCol = std::min(firstCol, cells.begin()->first);
            lastCol = std::max(lastCol, cells.rbegin()->first);
        }
        // The INDEX row span also covers rows with only a ROW record.
        int rowMin = 0, rowMax = 0;
        {
            std::set<int> keys;
            for (const auto &[row, body] : s.rows)
                keys.insert(row);
            for (const auto &[row, cells] : s.cells)
                keys.insert(row);
            if (!keys.empty()) {
                rowMin = *keys.begin();
                rowMax = *keys.rbegin() + 1;
            }
        }
        for (const Item &item : s.items) {
            switch (item.kind) {
            case Item::Index: {
                indexPos = out.size();
                Body idx;
                // INDEX: a reserved field, first row, one past the last row, the DEFCOLWIDTH
                // position, then one DBCELL position per block; the positions are written as 0 and
                // patched after the sheet.
                idx.u32(0).u32(quint32(rowMin)).u32(quint32(rowMax)).u32(0);
                for (int b = 0; b < blocks; ++b)
                    idx.u32(0);
                if (idx.b.size() > 0xFFFF)
                    return fail(error, QStringLiteral("A sheet is too large.")), std::nullopt;
                rawRecord(out, rINDEX, idx.b);
                break;
            }
            case Item::Dimensions:
                rawRecord(out, rDIMENSIONS,
                          lastRow < 0 ? Body().u32(0).u32(0).u16(0).u16(0).u16(0).b
                                      : Body().u32(quint32(firstRow)).u32(quint32(lastRow + 1)).u16(quint16(firstCol))
                                            .u16(quint16(lastCol + 1)).u16(0).b);
                break;
            case Item::CellTable:
                writeCellTable(out, s, dbcells);
                break;
            case Item::Dropped:
                break;
            default:
                if (item.rec.type == rDEFCOLWIDTH && s.worksheet)
                    defColWidthPos = out.size();
                rawRecord(out, item.rec.type, item.rec.body);
            }
        }
        // The positions are known only after the sheet is written, since DEFCOLWIDTH and the
        // DBCELLs come after INDEX; a sheet without DEFCOLWIDTH keeps 0 there.
        if (indexPos >= 0) {
            put32(out, indexPos + 4 + 12, quint32(defColWidthPos));
            for (size_t b = 0; b < dbcells.size() && int(b) < blocks; ++b)
                put32(out, indexPos + 4 + 16 + 4 * qsizetype(b), quint32(dbcells[b]));
        }
    }
    // The compound file's limit on one stream is checked on the finished stream.
    if (out.size() > CompoundFile::MaxStreamSize)
        return fail(error, QStringLiteral("The workbook is too large.")), std::nullopt;
    return out;
}

int BiffWorkbookFile::formulasOverBudget() const { return d->formulasOverBudget; }

xlsformula::WorkBudget BiffWorkbookFile::recomputeWork() const { return d->recomputeWork; }

// Recomputes only when something changed, so an unchanged workbook writes its cached results as
// read; the recomputation changes stored results, which is why this is not const. A stream under
// 4096 bytes is padded with zeros to 4096 before it replaces the container's stream.
std::optional<QByteArray> BiffWorkbookFile::toBytes(QString *error)
{
    if (d->changed)
        d->recomputeCaches();
    auto stream = d->workbookStream(error);
    if (!stream)
        return std::nullopt;
    if (stream->size() < 4096)
        stream->append(QByteArray(4096 - stream->size(), '\0'));
    if (!d->container->replaceStream(d->streamName, *stream, error))
        return std::nullopt;
    return d->container->toBytes(error);
}
