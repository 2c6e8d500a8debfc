/*
 * Tests for loading, editing and writing back .xls workbooks through BiffWorkbookFile and
 * XlsWorkbookEditor, with the results checked against outside readers: xlrd, a Perl reader and
 * record comparison scripts, all run through runOracle. Workbooks come from Perl and xlwt writer
 * scripts or from fixtures, or are built in memory with BiffWorkbook. In the memory-built ones,
 * bookWithCellRecords splices hand-made records into the sheet's cell table or into the globals,
 * and CompoundFile wraps the result. A typical test opens or loads a book, edits cells, rows,
 * formats or widths, writes it with save or toBytes, then reloads it or has an oracle script read
 * the file. Refusal tests check three things: the call returns false, it gives a message, and the
 * serialised bytes stay identical.
 */
#include "platform/xls/BiffRecords.h"
#include "platform/xls/BiffWorkbook.h"
#include "platform/xls/BiffWorkbookFile.h"
#include "platform/xls/CompoundFile.h"
#include "platform/xls/XlsWorkbookEditor.h"

#include "tests/platform/xls/RewrittenNames.h"
#include "tests/platform/xls/XlsOracle.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace {

using biff::Body;

// Returns an empty array when the file cannot be opened, so callers that need real bytes check
// isEmpty first, as the refusal and damage tests do.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT here returns only from this helper; the calling test keeps running, and the lost
// write then shows up as a failing comparison later on.
void writeAll(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The order-list workbook of the Perl writer (numeric cached results).
QString perlBook(const TestFolders &tf, const QString &name, bool dates1904 = false)
{
    const QString file = tf.root() + name;
    QStringList args{oracleScript("make_order_list.pl"), file};
    // The optional extra argument makes the script write the workbook in the 1904 date system,
    // which the 1904 date test relies on.
    if (dates1904)
        args << "1904";
    // The script is told where to write, and the path it was given is returned, so the caller
    // reads exactly the file that was produced.
    runOracle("/usr/bin/perl", args);
    return file;
}

// The xlwt workbook (formula results cached as empty text).
QString xlwtBook(const TestFolders &tf)
{
    const QString file = tf.root() + "xlwt.xls";
    runOracle(debianPython(), {oracleScript("make_xlwt_book.py"), file});
    return file;
}

QJsonObject xlrdCells(const QString &file)
{
    // The script prints one JSON document for the whole workbook. Output that does not parse
    // becomes an empty object, so later lookups return null values instead of crashing.
    return QJsonDocument::fromJson(runOracle(debianPython(), {oracleScript("xlrd_cells.py"), file}).toUtf8()).object();
}

QJsonObject sheetOf(const QJsonObject &book, const QString &name)
{
    // Sheet names compare exactly here. This differs from the editor's open, which matched "order
    // list" to "Order List".
    for (const auto &s : book["sheets"].toArray())
        if (s.toObject()["name"].toString() == name)
            return s.toObject();
    // A missing sheet records a non-fatal failure and returns an empty object. The caller's cell
    // checks then fail against null values instead of stopping the test.
    ADD_FAILURE() << "no sheet " << name.toStdString();
    return {};
}

QJsonObject compareRecords(const QString &before, const QString &after)
{
    // The reply carries booleans for "globals", for each sheet under "sheets" and for "streams",
    // plus a "diff" text that the tests print on failure.
    return QJsonDocument::fromJson(
               runOracle(debianPython(), {oracleScript("compare_records.py"), before, after}).toUtf8())
        .object();
}

QJsonValue cellValue(const QJsonObject &sheet, int row, int col)
{
    return sheet["cells"].toObject()[QStringLiteral("%1,%2").arg(row).arg(col)].toObject()["value"];
}

QString cellFormat(const QJsonObject &sheet, int row, int col)
{
    // A missing cell or format gives an empty string.
    return sheet["cells"].toObject()[QStringLiteral("%1,%2").arg(row).arg(col)].toObject()["format"].toString();
}

// A workbook stream of the writer with records added to the sheet's cell
// table (before its first DBCELL), wrapped in a compound file.
QByteArray bookWithCellRecords(const QByteArray &records, bool intoGlobals = false, const QString &stream = "Workbook")
{
    // A1=1, B1=2 and A2=3 give the spliced formulas values to read; groupRecords reads A1 and A2,
    // for example. They also give the sheet a cell table, whose DBCELL the loop below looks for.
    BiffWorkbook wb;
    wb.setNumber(0, 0, 1, nullptr);
    wb.setNumber(0, 1, 2, nullptr);
    wb.setNumber(1, 0, 3, nullptr);
    QByteArray s = *wb.workbookStream(nullptr);
    // Walks the stream one record at a time. Each record is a 16-bit type, a 16-bit body length
    // and the body, so the next record starts 4 + len bytes further on.
    qsizetype at = 0;
    int bofs = 0;
    while (at + 4 <= s.size()) {
        const quint16 type = biff::get16(s.constData() + at), len = biff::get16(s.constData() + at + 2);
        // With intoGlobals, only the first BOF, the one of the globals, takes the records. They go
        // right after its body, and the walk jumps past them so the inserted records are not
        // scanned as if they were original.
        if (type == biff::rBOF && ++bofs == 1 && intoGlobals) {
            s.insert(at + 4 + len, records);
            at += 4 + len + records.size();
            continue;
        }
        // Each record of this type holds a 32-bit stream offset at the start of its body.
        // Inserting records.size() bytes into the globals shifts every sheet by that much, so the
        // offset is raised by the same amount; 60 inserted bytes turn 1,200 into 1,260.
        if (type == 0x0085 && intoGlobals)  // the sheet moved by what was added
            biff::put32(s, at + 4, biff::get32(s.constData() + at + 4) + quint32(records.size()));
        // The sheets start after the globals' EOF and have already been shifted as a whole, so the
        // walk stops there.
        if (type == biff::rEOF && intoGlobals)
            break;
        // Without intoGlobals, the records land just before the first DBCELL, inside the sheet's
        // cell table, and no offsets need changing because the globals did not grow.
        if (!intoGlobals && type == biff::rDBCELL) {
            s.insert(at, records);
            break;
        }
        at += 4 + len;
    }
    // Pads the stream to at least 4,096 bytes, the compound-file size below which a stream would
    // be kept in the mini stream instead of in regular sectors.
    if (s.size() < 4096)
        s.append(QByteArray(4096 - s.size(), '\0'));
    CompoundFile cf;
    cf.addStream(stream, s, nullptr);
    return *cf.toBytes(nullptr);
}

QByteArray rec(quint16 type, const QByteArray &body)
{
    QByteArray out;
    // The output is the 4-byte type and length header followed by the body. The byte patterns
    // checked later, such as "7c081400", start with this header.
    biff::record(out, type, body);
    return out;
}

// FORMULA: row, column, XF 15, cached number, flags, tokens.
QByteArray formula(int row, int col, const QByteArray &tokens, double cached = 0, quint16 flags = 0)
{
    // Row and column are cast to 16 bits, so values above 65,535 would wrap. Callers pass flags
    // 0x0008 for shared-formula members and 0 otherwise.
    return rec(0x0006, Body().u16(quint16(row)).u16(quint16(col)).u16(15).f64(cached).u16(flags).u32(0)
                           .u16(quint16(tokens.size())).bytes(tokens).b);
}

// A lead byte and the row and column of a group's first cell. Every member of an array or shared
// group in groupRecords points at its first cell this way.
QByteArray expRef(int row, int col) { return Body().u8(0x01).u16(quint16(row)).u16(quint16(col)).b; }

// An array formula over A5:B5 (rows 4, columns 0-1) and a shared formula
// over A7:A8 reading the cell six rows up.
QByteArray groupRecords()
{
    // The array tokens are used as given. The record after A5 covers rows 4 to 4 and columns 0 to
    // 1, so A5 and B5 form one group; both cells point at A5 and cache 2 and 4.
    const QByteArray arrayTokens = QByteArray::fromHex("6500000000" "00c001c0" "1e0200" "05");
    QByteArray out = formula(4, 0, expRef(4, 0), 2);
    out += rec(0x0221, Body().u16(4).u16(4).u8(0).u8(1).u16(0).u32(0).u16(quint16(arrayTokens.size())).bytes(arrayTokens).b);
    out += formula(4, 1, expRef(4, 0), 4);
    const QByteArray shared = QByteArray::fromHex("2cfaff00c0");  // six rows up, same column
    // A7 and A8 carry flag 0x0008 and point at A7. The record after A7 covers rows 6 to 7 of
    // column 0, and its relative token, read from each member, gives A1 for row 6 and A2 for row
    // 7, with cached values 1 and 3.
    out += formula(6, 0, expRef(6, 0), 1, 0x0008);
    out += rec(0x04BC, Body().u16(6).u16(7).u8(0).u8(0).u8(0).u8(2).u16(quint16(shared.size())).bytes(shared).b);
    out += formula(7, 0, expRef(6, 0), 3, 0x0008);
    return out;
}

TEST(XlsWorkbookFile, ReadsValuesKindsAndFormulaTexts)
{
    TestFolders tf;
    const QString file = perlBook(tf, "order.xls");
    XlsWorkbookEditor ed;
    QString sheet = "order list";
    QString error;
    // open takes the sheet name by reference and rewrites it with the workbook's own spelling; the
    // match ignores case, as "order list" shows.
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    EXPECT_EQ(sheet, "Order List");
    // sheetIndex is zero-based: "Order List" is the second sheet, after "Summary".
    EXPECT_EQ(ed.sheetIndex(), 1);

    // Kind codes as the cases use them: 5 for text, 4 for every number including whole numbers and
    // dates, 8 for formulas, and 0 for a missing cell.
    struct Case { int row, col, kind; QVariant value; } cases[] = {
        {4, 0, 5, "Cust 0"},           // text
        {4, 3, 4, 1.0},                // a whole number: kind 4 like any number
        {4, 21, 4, 45000.0},           // a whole-number date
        {3, 0, 5, "week of"},
        {12, 3, 8, "SUM(D5:D12)"},
        {3, 3, 8, "D13+D16"},
        {12, 4, 8, "IF(D13>10,1,0)"},
        {12, 5, 8, "$D$13*2"},
        {12, 6, 8, "D13*Rate"},
        {2, 2, 0, ""},                 // no cell
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ed.cellType(c.row, c.col), c.kind) << c.row << "," << c.col;
        bool ok = false;
        // ok must come back true for each case, the missing cell included, because every formula
        // text listed here is one the editor can write back.
        EXPECT_EQ(ed.cell(c.row, c.col, &ok), c.value) << c.row << "," << c.col;
        EXPECT_TRUE(ok);
    }

    sheet = "Summary";
    ASSERT_TRUE(ed.open(file, sheet, &error));
    // A reference into another sheet reads back with that sheet's name, quoted when the name
    // contains a space.
    EXPECT_EQ(ed.cell(0, 1).toString(), "'Order List'!D4");
    EXPECT_EQ(ed.cell(1, 1).toString(), "'Order List'!$D$13+Notes!B1");
    EXPECT_EQ(ed.cell(3, 1).toString(), "SUM(B1:B2)");

    // A formula this program cannot write back reads as its cached value.
    sheet = "NOTES";
    ASSERT_TRUE(ed.open(file, sheet, &error));
    EXPECT_EQ(sheet, "Notes");
    EXPECT_EQ(ed.cellType(2, 1), 8);
    // ok starts as true, so the expected false has to come from cell() itself.
    bool ok = true;
    EXPECT_DOUBLE_EQ(ed.cell(2, 1, &ok).toDouble(), 1.3169578969248166);
    EXPECT_FALSE(ok);

    // A name no sheet has selects the first sheet and returns its name.
    sheet = "Elsewhere";
    // The sheet name is an in/out argument here too: the fallback to the first sheet shows in both
    // sheet and sheetIndex.
    ASSERT_TRUE(ed.open(file, sheet, &error));
    EXPECT_EQ(sheet, "Summary");
    EXPECT_EQ(ed.sheetIndex(), 0);
}

TEST(XlsWorkbookFile, ReadsTheXlwtWorkbook)
{
    TestFolders tf;
    const QString file = xlwtBook(tf);
    XlsWorkbookEditor ed;
    QString sheet = "sheet2";
    QString error;
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    EXPECT_EQ(sheet, "Sheet2");
    EXPECT_EQ(ed.cell(0, 0).toDouble(), 10.0);
    // An empty name behaves like an unknown one and selects the first sheet.
    sheet.clear();
    ASSERT_TRUE(ed.open(file, sheet, &error));
    EXPECT_EQ(sheet, "Sheet1");
    // In this workbook formulas read as kind 9, not the 8 of the Perl workbook's numeric results.
    // B2 and A4 read with kinds 6 and 1 and empty values.
    struct Case { int row, col, kind; QVariant value; } cases[] = {
        {0, 0, 5, "name"}, {0, 1, 4, 42.0}, {0, 2, 4, 2.75}, {1, 0, 4, 45000.0}, {1, 1, 6, ""},
        {2, 0, 9, "B1+C1"}, {2, 1, 9, "SUM(B1:C1)"}, {2, 2, 9, "Sheet2!A1*2"}, {3, 0, 1, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ed.cellType(c.row, c.col), c.kind) << c.row << "," << c.col;
        EXPECT_EQ(ed.cell(c.row, c.col), c.value) << c.row << "," << c.col;
    }
}

TEST(XlsWorkbookFile, DatesOfA1904WorkbookGoThroughTheOneConversion)
{
    TestFolders tf;
    const QString file = perlBook(tf, "order1904.xls", true);
    XlsWorkbookEditor ed;
    QString sheet = "Order List";
    QString error;
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    // The 1904 file stores the day of serial 45000 as 43538, which is 1,462 less. dateSerial turns
    // the stored number into the serial that the 1900-system workbook holds for the same cell.
    const double stored = ed.cell(4, 21).toDouble();
    EXPECT_EQ(stored, 43538.0);
    EXPECT_EQ(ed.dateSerial(stored), 45000.0);
    // The program's serial written back is the same day in the file's system.
    ASSERT_TRUE(ed.setCell(30, 21, ed.dateSerial(stored), XlsWorkbookEditor::WriteDate, &error));
    EXPECT_EQ(ed.cell(30, 21).toDouble(), stored);
    ASSERT_TRUE(ed.save(&error)) << error.toStdString();
    const QJsonObject book = xlrdCells(file);
    // xlrd reports datemode 1 for a 1904 workbook, so the flag survived the save.
    EXPECT_EQ(book["datemode"].toInt(), 1);
    const QJsonObject s = sheetOf(book, "Order List");
    EXPECT_EQ(cellValue(s, 30, 21).toDouble(), 43538.0);
    // No format was set, yet the date write still gets a date format, m/d/yy.
    EXPECT_EQ(cellFormat(s, 30, 21), "m/d/yy");
}

TEST(XlsWorkbookFile, UnchangedRoundTripKeepsEveryRecordAndCell)
{
    TestFolders tf;
    // Runs once for each writer's workbook, since the Perl and xlwt files differ in their records
    // and cached results.
    for (const QString &file : {perlBook(tf, "order.xls"), xlwtBook(tf)}) {
        QString error;
        auto book = BiffWorkbookFile::load(readAll(file), &error);
        ASSERT_TRUE(book) << error.toStdString();
        // A freshly loaded book counts as unchanged. Its toBytes must then reproduce every record
        // and stream, which the script checks part by part.
        EXPECT_FALSE(book->changed());
        const auto bytes = book->toBytes(&error);
        ASSERT_TRUE(bytes) << error.toStdString();
        const QString copy = file + ".copy.xls";
        writeAll(copy, *bytes);
        const QJsonObject cmp = compareRecords(file, copy);
        EXPECT_TRUE(cmp["globals"].toBool()) << cmp["diff"].toString().toStdString();
        for (const QString &name : cmp["sheets"].toObject().keys())
            EXPECT_TRUE(cmp["sheets"].toObject()[name].toBool()) << name.toStdString() << " " << cmp["diff"].toString().toStdString();
        EXPECT_TRUE(cmp["streams"].toBool());
        // Equal xlrd output for the copy and the original also covers cached formula results and
        // formats.
        EXPECT_EQ(xlrdCells(copy), xlrdCells(file)) << file.toStdString();
    }
}

TEST(XlsWorkbookFile, OrderListEditMovesRowsRewritesFormulasAndKeepsTheRest)
{
    TestFolders tf;
    const QString file = perlBook(tf, "order.xls");
    // An untouched copy, kept so the comparison at the end can show which parts of the saved file
    // are unchanged.
    const QString original = tf.root() + "original.xls";
    ASSERT_TRUE(QFile::copy(file, original));

    XlsWorkbookEditor ed;
    QString sheet = "order list";
    QString error;
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    // A13:AC16 down one row.
    ASSERT_TRUE(ed.insertRows(12, 0, 15, 28, 13, 0, &error)) << error.toStdString();
    EXPECT_EQ(ed.cell(13, 3).toString(), "SUM(D5:D12)");  // references are not adjusted
    EXPECT_EQ(ed.cell(16, 3).toString(), "SUM(D14:D15)");
    EXPECT_EQ(ed.cell(14, 0).toString(), "Later 1");
    EXPECT_EQ(ed.cellType(12, 3), 0);
    // The caller repairs the formulas by their text.
    ASSERT_TRUE(ed.setCell(13, 3, "=SUM(D5:D13)", XlsWorkbookEditor::WriteFormula, &error)) << error.toStdString();
    ASSERT_TRUE(ed.setCell(16, 3, "=SUM(D15:D16)", XlsWorkbookEditor::WriteFormula, &error));
    ASSERT_TRUE(ed.setCell(3, 3, "=D14+D17", XlsWorkbookEditor::WriteFormula, &error));
    // The new row.
    ASSERT_TRUE(ed.setCell(12, 0, "New job", XlsWorkbookEditor::WriteText, &error));
    ASSERT_TRUE(ed.setCell(12, 3, 5, XlsWorkbookEditor::WriteNumber, &error));
    // Number format and alignment are separate calls after the value. The alignment codes 2 and 3
    // read back unchanged through xlrd.
    ASSERT_TRUE(ed.setCellFormatString(12, 3, "###0", &error));
    ASSERT_TRUE(ed.setCell(12, 21, 45000.0, XlsWorkbookEditor::WriteDate, &error));
    ASSERT_TRUE(ed.setCellFormatString(12, 21, "ddd m/d/yy", &error));
    ASSERT_TRUE(ed.setCellAlignment(12, 3, 2, &error));
    ASSERT_TRUE(ed.setCellAlignment(12, 21, 3, &error));
    ed.prepareSheets();
    ASSERT_TRUE(ed.save(&error)) << error.toStdString();

    const QJsonObject book = xlrdCells(file);
    const QJsonObject s = sheetOf(book, "Order List");
    EXPECT_EQ(cellValue(s, 12, 0).toString(), "New job");
    EXPECT_EQ(cellValue(s, 12, 3).toDouble(), 5.0);
    EXPECT_EQ(cellFormat(s, 12, 3), "###0");
    EXPECT_EQ(cellValue(s, 12, 21).toDouble(), 45000.0);
    EXPECT_EQ(cellFormat(s, 12, 21), "ddd m/d/yy");
    const QJsonObject cells = s["cells"].toObject();
    EXPECT_EQ(cells["12,3"].toObject()["align"].toInt(), 2);
    EXPECT_EQ(cells["12,21"].toObject()["align"].toInt(), 3);
    EXPECT_EQ(cells["12,21"].toObject()["format"].toString(), "ddd m/d/yy");
    EXPECT_EQ(cellValue(s, 14, 0).toString(), "Later 1");
    EXPECT_EQ(cellValue(s, 15, 3).toDouble(), 8.0);
    EXPECT_EQ(cellFormat(s, 14, 21), "m/d/yy");
    // Recomputed cached results: 36 + 5, 7 + 8, and the week's total.
    EXPECT_EQ(cellValue(s, 13, 3).toDouble(), 41.0);
    EXPECT_EQ(cellValue(s, 16, 3).toDouble(), 15.0);
    EXPECT_EQ(cellValue(s, 3, 3).toDouble(), 56.0);
    // $D$13 was not rewritten by the move, so it now reads the new row's 5, and 5 * 2 = 10.
    EXPECT_EQ(cellValue(s, 13, 5).toDouble(), 10.0);  // $D$13*2 now reads the new row
    // 5 > 10 is false, so the IF gives 0.
    EXPECT_EQ(cellValue(s, 13, 4).toDouble(), 0.0);   // IF(D13>10,...) now reads the new job's 5
    // Merged cell, note and link of the block moved with it; the title stayed.
    const QJsonArray merged = s["merged"].toArray();
    EXPECT_TRUE(merged.contains(QJsonArray{0, 1, 0, 3}));
    EXPECT_TRUE(merged.contains(QJsonArray{14, 15, 22, 24}));
    // The merged area D13:Y14's rows 13-14 moved to 14-15 with the block; checking that the old
    // place is gone shows the area was moved, not copied.
    EXPECT_FALSE(merged.contains(QJsonArray{13, 14, 22, 24}));
    EXPECT_EQ(s["notes"].toArray(), QJsonArray{"15,20"});
    EXPECT_EQ(s["links"].toArray(), QJsonArray{"15,25"});

    // Everything else of the file is as it was.
    const QJsonObject cmp = compareRecords(original, file);
    EXPECT_TRUE(cmp["globals"].toBool()) << cmp["diff"].toString().toStdString();
    EXPECT_TRUE(cmp["sheets"].toObject()["Summary"].toBool()) << cmp["diff"].toString().toStdString();
    EXPECT_TRUE(cmp["sheets"].toObject()["Notes"].toBool()) << cmp["diff"].toString().toStdString();
    EXPECT_TRUE(cmp["streams"].toBool());
    const QJsonObject before = xlrdCells(original);
    EXPECT_EQ(sheetOf(book, "Notes"), sheetOf(before, "Notes"));
    // The summary's formulas read the edited sheet: their stored results are
    // those of the edit (week 41 + 15; $D$13 is the new row's 5 + 2.5).
    const QJsonObject summary = sheetOf(book, "Summary");
    EXPECT_EQ(cellValue(summary, 0, 1).toDouble(), 56.0);
    EXPECT_EQ(cellValue(summary, 1, 1).toDouble(), 7.5);
    EXPECT_EQ(cellValue(summary, 2, 1).toDouble(), 48.5);
    EXPECT_EQ(cellValue(summary, 3, 1).toDouble(), 63.5);
    EXPECT_EQ(cellValue(summary, 4, 1).toDouble(), 1.0);

    // Perl's reader opens it too.
    const QString perl = runOracle("/usr/bin/perl", {oracleScript("parseexcel_dump.pl"), file});
    // The dump prints tab-separated lines: a "sheet" line with the name, then row, column, two
    // more fields and the value. The new text at row 12, column 0 must be among them.
    EXPECT_TRUE(perl.contains("sheet\tOrder List"));
    EXPECT_TRUE(perl.contains("12\t0\t0\t0\tNew job"));

    // Opened again, the rewritten formulas read back as written.
    sheet = "Order List";
    // Reopening parses the written tokens again, so equal texts show that the formula writer and
    // reader agree.
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    EXPECT_EQ(ed.cell(13, 3).toString(), "SUM(D5:D13)");
    EXPECT_EQ(ed.cell(3, 3).toString(), "D14+D17");
}

TEST(XlsWorkbookFile, FormulaWritesNeverFallBackToText)
{
    TestFolders tf;
    const QString file = perlBook(tf, "order.xls");
    XlsWorkbookEditor ed;
    QString sheet = "Order List";
    QString error;
    ASSERT_TRUE(ed.open(file, sheet, &error));
    // An unbalanced parenthesis makes setCell fail with a message, and the old formula stays in
    // place.
    EXPECT_FALSE(ed.setCell(12, 3, "=SUM(D5:D13", XlsWorkbookEditor::WriteFormula, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ed.cell(12, 3).toString(), "SUM(D5:D12)");
    // A name the workbook does not define is refused too; the cell is still a formula (kind 8).
    EXPECT_FALSE(ed.setCell(12, 3, "=NoSuchName+1", XlsWorkbookEditor::WriteFormula, &error));
    EXPECT_EQ(ed.cellType(12, 3), 8);
    // Numbers and dates that are not numbers are written as text.
    ASSERT_TRUE(ed.setCell(20, 0, "abc", XlsWorkbookEditor::WriteNumber, &error));
    EXPECT_EQ(ed.cellType(20, 0), 5);
    EXPECT_EQ(ed.cell(20, 0).toString(), "abc");
    ASSERT_TRUE(ed.setCell(20, 1, "soon", XlsWorkbookEditor::WriteDate, &error));
    EXPECT_EQ(ed.cell(20, 1).toString(), "soon");
    // Row 70000 is past the last row, 65,535, and is refused even for text.
    EXPECT_FALSE(ed.setCell(70000, 1, "x", XlsWorkbookEditor::WriteText, &error));
}

TEST(XlsWorkbookFile, ArrayAndSharedFormulas)
{
    TestFolders tf;
    const QString file = tf.root() + "groups.xls";
    writeAll(file, bookWithCellRecords(groupRecords()));
    QString error;
    auto book = BiffWorkbookFile::load(readAll(file), &error);
    ASSERT_TRUE(book) << error.toStdString();
    // Shared formulas get each cell's own tokens.
    EXPECT_EQ(book->formulaText(0, 6, 0).value_or("<none>"), "A1");
    EXPECT_EQ(book->formulaText(0, 7, 0).value_or("<none>"), "A2");
    EXPECT_EQ(book->cellKind(0, 4, 0), BiffWorkbookFile::NumberArrayFormula);
    EXPECT_EQ(book->cellKind(0, 4, 1), BiffWorkbookFile::NumberArrayFormula);
    // An array member other than the anchor has no formula text of its own, yet its cached 4 still
    // reads as its value.
    EXPECT_FALSE(book->formulaText(0, 4, 1).has_value());
    EXPECT_EQ(book->cellValue(0, 4, 1).toDouble(), 4.0);

    // A block across the array's edge, or over part of it, does not move.
    const auto before = book->toBytes(&error);
    ASSERT_TRUE(before);
    // moveBlock takes the sheet, top, left, bottom and right, then the new top and left. Moving A5
    // alone would split the array A5:B5, so it is refused with an error that mentions the array.
    EXPECT_FALSE(book->moveBlock(0, 4, 0, 4, 0, 10, 0, &error));
    EXPECT_TRUE(error.contains("array")) << error.toStdString();
    // Moving A3:B3 to B5 would land on B5, a member of the array, and is refused as well.
    EXPECT_FALSE(book->moveBlock(0, 2, 0, 2, 1, 4, 1, &error));
    // After both refusals the book is unchanged, and its bytes equal those taken before.
    EXPECT_FALSE(book->changed());
    EXPECT_EQ(book->toBytes(&error), before);
    // A single array member cannot be overwritten either.
    EXPECT_FALSE(book->setNumber(0, 4, 1, 3, &error));

    // The whole array moves, anchored at its new place.
    ASSERT_TRUE(book->moveBlock(0, 4, 0, 7, 1, 14, 0, &error)) << error.toStdString();
    EXPECT_EQ(book->cellKind(0, 14, 1), BiffWorkbookFile::NumberArrayFormula);
    EXPECT_EQ(book->formulaText(0, 17, 0).value_or("<none>"), "A2");
    const auto after = book->toBytes(&error);
    ASSERT_TRUE(after);
    writeAll(file, *after);
    // Reloading the written bytes shows the array anchored at A15 in the file itself, not only in
    // memory.
    auto again = BiffWorkbookFile::load(*after, &error);
    ASSERT_TRUE(again) << error.toStdString();
    EXPECT_EQ(again->cellKind(0, 14, 0), BiffWorkbookFile::NumberArrayFormula);
    EXPECT_EQ(again->cellKind(0, 4, 0), BiffWorkbookFile::NoCell);
    const QJsonObject s = sheetOf(xlrdCells(file), "Sheet1");
    EXPECT_EQ(cellValue(s, 14, 1).toDouble(), 4.0);
    EXPECT_EQ(cellValue(s, 16, 0).toDouble(), 1.0);  // A1 = 1, recomputed
    EXPECT_EQ(cellValue(s, 17, 0).toDouble(), 3.0);  // A2 = 3
}

TEST(XlsWorkbookFile, BadFilesAreRefused)
{
    TestFolders tf;
    const QByteArray good = readAll(perlBook(tf, "order.xls"));
    ASSERT_FALSE(good.isEmpty());
    // Returns a copy of the good file with one 32-bit field replaced, leaving good untouched for
    // the next case.
    auto patched = [&good](qsizetype at, quint32 v) {
        QByteArray b = good;
        biff::put32(b, at, v);
        return b;
    };
    // Compound-file header fields: the first directory sector at 0x30, and at 0x4C the first entry
    // of the header's FAT list, the first FAT sector.
    const quint32 dirStart = biff::get32(good.constData() + 0x30);
    const quint32 fatSector = biff::get32(good.constData() + 0x4C);
    // Sector n starts at (n + 1) * 512, because the 512-byte header comes first; with the FAT in
    // sector 3, its entries begin at byte 2,048.
    const qsizetype fatAt = (qsizetype(fatSector) + 1) * 512;
    const qsizetype dirAt = (qsizetype(dirStart) + 1) * 512;
    QByteArray garbage;
    // Fixed filler where byte i is i*37 mod 251, so every run sees the same garbage.
    for (int i = 0; i < 10000; ++i)
        garbage.append(char(i * 37 % 251));

    // BIFF5 globals header: an older workbook in a "Workbook" stream.
    const QByteArray oldBof = rec(biff::rBOF, Body().u16(0x0500).u16(0x0005).u16(0).u16(0).b) + rec(biff::rEOF, {});
    CompoundFile oldFile;
    oldFile.addStream("Book", oldBof + QByteArray(4096, '\0'), nullptr);

    // The directory-chain cases rewrite the directory's own FAT entry, once to itself and once to
    // a sector far past the end. The tree case sets a sibling field of directory entry 1 to 1. The
    // size and count cases claim far more data than the file holds.
    struct Case { const char *what; QByteArray bytes; } cases[] = {
        {"empty", QByteArray()},
        {"garbage", garbage},
        {"signature only", good.left(8)},
        {"truncated header", good.left(300)},
        {"truncated", good.left(good.size() / 2)},
        {"directory chain loops", patched(fatAt + 4 * qsizetype(dirStart), dirStart)},
        {"directory chain leaves the file", patched(fatAt + 4 * qsizetype(dirStart), 0x00FFFFF0)},
        {"directory tree loops", patched(dirAt + 128 + 0x44, 1)},
        {"huge stream size", patched(dirAt + 128 + 0x78, 0x7FFF0000)},
        {"FAT count past the file", patched(0x2C, 100000)},
        {"BIFF5 workbook", *oldFile.toBytes(nullptr)},
        {"encrypted", bookWithCellRecords(rec(0x002F, Body().u16(0).u16(0x1234).u16(0x5678).b), true)},
        {"shared formula without its group", bookWithCellRecords(formula(9, 0, expRef(9, 9)))},
        {"damaged formula", bookWithCellRecords(rec(0x0006, Body().u16(9).u16(0).u16(15).f64(0).u16(0).u32(0).u16(40).b))},
        {"text cell past the string table", bookWithCellRecords(rec(0x00FD, Body().u16(9).u16(0).u16(15).u32(999).b))},
    };
    for (const Case &c : cases) {
        QString error;
        // Every refusal must come with a message, not only a false result.
        EXPECT_FALSE(BiffWorkbookFile::load(c.bytes, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }

    // Through the editor: false, nothing open, the file untouched.
    const QString file = tf.root() + "bad.xls";
    writeAll(file, good.left(good.size() / 2));
    XlsWorkbookEditor ed;
    QString sheet = "Order List", error;
    // A failed open leaves nothing open. save then returns true without writing anything, so the
    // half-length file on disk stays byte for byte as written.
    EXPECT_FALSE(ed.open(file, sheet, &error));
    EXPECT_FALSE(ed.isOpen());
    EXPECT_TRUE(ed.save(&error));  // nothing open: nothing written
    EXPECT_EQ(readAll(file), good.left(good.size() / 2));
}

TEST(XlsWorkbookFile, DamagedCopiesOpenOrAreRefusedWithoutCrashing)
{
    TestFolders tf;
    const QByteArray sources[] = {readAll(perlBook(tf, "order.xls")), readAll(xlwtBook(tf)),
                                  bookWithCellRecords(groupRecords())};
    // A fixed seed for a linear congruential generator, so the damaged copies are the same on
    // every run; the lowest 8 bits are dropped from each output.
    quint32 seed = 12345;
    auto next = [&seed]() { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    int opened = 0, refused = 0;
    for (const QByteArray &source : sources) {
        ASSERT_FALSE(source.isEmpty());
        for (int i = 0; i < 150; ++i) {
            QByteArray b = source;
            // Three kinds of damage take turns, so each source gets 50 copies of each kind.
            switch (i % 3) {
            case 0:  // a few bytes changed anywhere
                for (int k = 0, n = 1 + int(next() % 8); k < n; ++k)
                    b[qsizetype(next() % quint32(b.size()))] = char(next());
                break;
            case 1:  // cut short
                // Cuts the copy to any length from 0 up to one byte short of the full size.
                b.truncate(qsizetype(next() % quint32(b.size())));
                break;
            default:  // a run of 0xFF in the second half, where the tables are
                // The start lies in [size/2, size-16), so the 16 replaced bytes always fit inside
                // the file.
                b.replace(qsizetype(b.size() / 2 + next() % quint32(b.size() / 2 - 16)), 16, QByteArray(16, '\xFF'));
            }
            QString error;
            auto book = BiffWorkbookFile::load(b, &error);
            if (!book) {
                ++refused;
                EXPECT_FALSE(error.isEmpty());
                continue;
            }
            ++opened;
            // Any book that loads must answer reads over the first 20 rows and 30 columns of every
            // sheet, and must accept a move and a formula write. Only the absence of crashes is
            // checked; the results are ignored.
            for (int s = 0; s < book->sheetCount(); ++s)
                for (int r = 0; r < 20; ++r)
                    for (int c = 0; c < 30; ++c) {
                        book->cellKind(s, r, c);
                        book->cellValue(s, r, c);
                        book->formulaText(s, r, c);
                    }
            if (book->isWorksheet(0)) {
                book->moveBlock(0, 2, 0, 10, 28, 3, 0, &error);
                book->setFormula(0, 1, 1, "SUM(A1:A9)", &error);
            }
            const auto bytes = book->toBytes(&error);
            if (bytes) {
                // Whatever toBytes produces must load again, so a damaged input that does load
                // never yields output the loader refuses.
                EXPECT_TRUE(BiffWorkbookFile::load(*bytes, &error)) << error.toStdString();
            }
        }
    }
    // Both outcomes must occur, which shows the damage is neither always fatal nor always
    // harmless.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

TEST(XlsWorkbookFile, AFileChangedOnDiskIsNotOverwritten)
{
    TestFolders tf;
    const QString file = perlBook(tf, "order.xls");
    XlsWorkbookEditor ed;
    QString sheet = "Order List", error;
    ASSERT_TRUE(ed.open(file, sheet, &error));
    ASSERT_TRUE(ed.setCell(12, 0, "mine", XlsWorkbookEditor::WriteText, &error));
    // Someone else saved the file meanwhile.
    QByteArray theirs = readAll(file);
    theirs.append(QByteArray(512, '\0'));
    writeAll(file, theirs);
    EXPECT_FALSE(ed.save(&error));
    EXPECT_TRUE(error.contains("changed")) << error.toStdString();
    // The other writer's bytes stay on disk unchanged, and the error names the change.
    EXPECT_EQ(readAll(file), theirs);

    // Same size, later time.
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    ASSERT_TRUE(ed.setCell(12, 0, "mine", XlsWorkbookEditor::WriteText, &error));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Opening for read and write without writing keeps the bytes. Only the modification time
        // moves on by a minute, and that alone must make save refuse.
        ASSERT_TRUE(f.setFileTime(QFileInfo(file).lastModified().addSecs(60), QFileDevice::FileModificationTime));
    }
    EXPECT_FALSE(ed.save(&error));
    EXPECT_EQ(readAll(file), theirs);
}

TEST(XlsWorkbookFile, AChangedWorkbookAsksForRecalculation)
{
    // RECALCID with the build number of the program that last computed it.
    const QByteArray recalc = rec(0x01C1, Body().u16(0x01C1).u16(0).u32(124519).b);
    QString error;
    const QByteArray file = bookWithCellRecords(recalc, true);
    auto book = BiffWorkbookFile::load(file, &error);
    ASSERT_TRUE(book) << error.toStdString();
    // Before any edit the record is written back as read: type 0x01C1, length 8, then the body.
    EXPECT_TRUE(book->toBytes(&error)->contains(QByteArray::fromHex("c1010800c1010000" "67e60100")));
    ASSERT_TRUE(book->setNumber(0, 5, 5, 1, &error));
    const QByteArray out = *book->toBytes(&error);
    // After an edit the build field is zero, and the old build number appears nowhere in the
    // output.
    EXPECT_TRUE(out.contains(QByteArray::fromHex("c1010800c1010000" "00000000")));
    EXPECT_FALSE(out.contains(QByteArray::fromHex("67e60100")));
}

TEST(XlsWorkbookFile, AFormulaNotComputedHereKeepsItsResultAndIsComputedOnOpening)
{
    // A6: ACOSH(2), cached 1.25; A7: A1 (= 1), cached 99 and stale.
    QString error;
    auto book = BiffWorkbookFile::load(
        bookWithCellRecords(formula(5, 0, QByteArray::fromHex("1e020041e900"), 1.25)
                            + formula(6, 0, QByteArray::fromHex("24000000c0"), 99)),
        &error);
    ASSERT_TRUE(book) << error.toStdString();
    // An edit elsewhere, A10 = 5, changes the book, so toBytes writes the formulas' cached results
    // anew.
    ASSERT_TRUE(book->setNumber(0, 9, 0, 5, &error));
    const QByteArray out = *book->toBytes(&error);
    // Row, column, format, result, flags: the always-calculate flag on the first.
    EXPECT_TRUE(out.contains(QByteArray::fromHex("050000000f00" "000000000000f43f" "0100"))) << out.toHex().toStdString();
    // A7's stale 99 becomes 1.0, the value of A1, with flags left at zero, so it is computed here
    // and not left for later.
    EXPECT_TRUE(out.contains(QByteArray::fromHex("060000000f00" "000000000000f03f" "0000")));
}

TEST(XlsWorkbookFile, NewCellFormatsFollowTheLastOfTheirKindAndTheirCountIsKept)
{
    // The count and checksum record of the cell formats (21 formats, some checksum).
    const QByteArray crcRecord = rec(0x087C, Body().u16(0x087C).u16(0).u32(0).u32(0).u16(0).u16(21).u32(0x12345678).b);
    QString error;
    auto book = BiffWorkbookFile::load(bookWithCellRecords(crcRecord, true), &error);
    ASSERT_TRUE(book) << error.toStdString();
    // Dereferences without checks; a load failure here would crash instead of failing the test.
    auto streamOf = [](const QByteArray &file) {
        return *CompoundFile::fromBytes(file, nullptr)->streamData("Workbook");
    };
    const QByteArray unchanged = streamOf(*book->toBytes(&error));
    // Unchanged, the record comes back byte for byte, header included, with count 21 and the
    // checksum as read.
    EXPECT_TRUE(unchanged.contains(QByteArray::fromHex("7c08" "1400" "7c08") + QByteArray(12, '\0') + QByteArray::fromHex("1500" "78563412")));

    ASSERT_TRUE(book->setNumberFormat(0, 0, 0, "ddd m/d/yy", &error)) << error.toStdString();
    // The same format string again reuses the record made for A1 instead of adding a second one.
    ASSERT_TRUE(book->setNumberFormat(0, 0, 1, "ddd m/d/yy", &error));  // the same format shares its record
    const QByteArray file = *book->toBytes(&error);
    const QByteArray out = streamOf(file);
    // Finds the record by its type and 20-byte length; the body starts 4 bytes on.
    const qsizetype at = out.indexOf(QByteArray::fromHex("7c081400"));
    ASSERT_GE(at, 0);
    // Once an XF is added, the checksum is worked out again. The test checks only that it differs
    // from the value read in.
    EXPECT_NE(biff::get32(out.constData() + at + 4 + 16), 0x12345678u);
    auto again = BiffWorkbookFile::load(file, &error);
    ASSERT_TRUE(again) << error.toStdString();
    EXPECT_EQ(again->numberFormat(0, 0, 0), "ddd m/d/yy");
    EXPECT_EQ(again->numberFormat(0, 0, 1), "ddd m/d/yy");
    // Exactly one more record with this type: the two cells share one new number format.
    EXPECT_EQ(out.count(QByteArray::fromHex("1e04")), unchanged.count(QByteArray::fromHex("1e04")) + 1);
    // The new XF is written right after the last XF: no other record between.
    qsizetype pos = 0, lastXf = -1, firstAfter = -1;
    int xfCount = 0;
    while (pos + 4 <= out.size()) {
        const quint16 type = biff::get16(out.constData() + pos);
        if (type == biff::rXF) {
            lastXf = pos;
            ++xfCount;
        }
        else if (lastXf >= 0 && firstAfter < 0)
            firstAfter = pos;
        if (type == biff::rEOF)
            break;
        pos += 4 + biff::get16(out.constData() + pos + 2);
    }
    // firstAfter is the first non-XF record after the first XF. Its sitting 24 bytes after the
    // last XF, one XF with a 20-byte body, shows that all XFs form one unbroken run ending in the
    // new one.
    EXPECT_EQ(firstAfter, lastXf + 24);
    // The count field of the checksum record equals the number of XF records actually written.
    EXPECT_EQ(biff::get16(out.constData() + at + 4 + 14), xfCount);  // the count follows
    // Counting the type-and-length bytes "e0001400" counts the unchanged stream's XF records, so
    // exactly one XF was added.
    EXPECT_EQ(xfCount, unchanged.count(QByteArray::fromHex("e0001400")) + 1);
}

// A version-4 compound file (4,096-byte sectors) around a workbook stream:
// header, one FAT sector, one directory sector, then the stream.
QByteArray version4File(QByteArray stream)
{
    constexpr int S = 4096;
    // Pads to a whole number of sectors; the outer % S adds nothing when the size is already
    // aligned. A 5,000-byte stream gets 3,192 bytes, reaching 8,192.
    stream.append(QByteArray((S - stream.size() % S) % S, '\0'));
    const int streamSectors = int(stream.size() / S);
    // In version 4 the header fills a whole 4,096-byte sector: the signature and fields come
    // first, and the rest stays zero.
    QByteArray h(S, '\0');
    h.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    biff::put16(h, 0x18, 0x3E);
    // Version 4 at 0x1A, sector shift 12 at 0x1E (2^12 = 4,096-byte sectors) and mini sector shift
    // 6 at 0x20 (64 bytes), as the compound-file format lays them out.
    biff::put16(h, 0x1A, 4);
    biff::put16(h, 0x1C, 0xFFFE);
    biff::put16(h, 0x1E, 12);
    biff::put16(h, 0x20, 6);
    // One directory sector, one FAT sector, the directory starting at sector 1, and a mini-stream
    // cutoff of 4,096. There is no mini FAT and no DIFAT sector (end-of-chain values).
    biff::put32(h, 0x28, 1);
    biff::put32(h, 0x2C, 1);
    biff::put32(h, 0x30, 1);
    biff::put32(h, 0x38, 4096);
    biff::put32(h, 0x3C, 0xFFFFFFFE);
    biff::put32(h, 0x44, 0xFFFFFFFE);
    // The header's FAT list names sector 0 as the only FAT sector; the other 108 slots are marked
    // free.
    for (int i = 0; i < 109; ++i)
        biff::put32(h, 0x4C + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    // Sector 0 is marked as a FAT sector and sector 1, the directory, ends its chain. The stream's
    // sectors from 2 on each point at the next one, and the last ends the chain; two stream
    // sectors give 2→3 and 3→end.
    QByteArray fat(S, '\xFF');
    biff::put32(fat, 0, 0xFFFFFFFD);
    biff::put32(fat, 4, 0xFFFFFFFE);
    for (int i = 0; i < streamSectors; ++i)
        biff::put32(fat, 4 * (2 + i), i + 1 < streamSectors ? quint32(3 + i) : 0xFFFFFFFE);
    QByteArray dir(S, '\0');
    // Writes one 128-byte directory entry: the UTF-16 name, its byte length including the
    // terminator, the type, the colour byte, no siblings, the child, the start sector and the
    // size.
    auto entry = [&dir](int i, const QString &name, int type, quint32 child, quint32 start, quint64 size) {
        const int at = i * 128;
        for (int c = 0; c < name.size(); ++c)
            biff::put16(dir, at + 2 * c, name[c].unicode());
        biff::put16(dir, at + 0x40, quint16((name.size() + 1) * 2));
        dir[at + 0x42] = char(type);
        dir[at + 0x43] = 1;
        biff::put32(dir, at + 0x44, 0xFFFFFFFF);
        biff::put32(dir, at + 0x48, 0xFFFFFFFF);
        biff::put32(dir, at + 0x4C, child);
        biff::put32(dir, at + 0x74, start);
        biff::put32(dir, at + 0x78, quint32(size));
    };
    // The root (type 5) has entry 1 as its child and no data of its own. Entry 1 is the stream
    // (type 2) starting at sector 2.
    entry(0, "Root Entry", 5, 1, 0xFFFFFFFE, 0);
    entry(1, "Workbook", 2, 0xFFFFFFFF, 2, quint64(stream.size()));
    // File offset (n + 1) * 4,096 is sector n, so the FAT lands in sector 0, the directory in 1
    // and the stream from 2 on, matching the fields above.
    return h + fat + dir + stream;
}

TEST(XlsWorkbookFile, Version4FilesAndUnknownStreamsAreKept)
{
    BiffWorkbook wb;
    wb.setNumber(0, 0, 12.5, nullptr);
    wb.setText(1, 0, "four", nullptr);
    QString error;
    auto book = BiffWorkbookFile::load(version4File(*wb.workbookStream(nullptr)), &error);
    ASSERT_TRUE(book) << error.toStdString();
    EXPECT_EQ(book->cellValue(0, 0, 0).toDouble(), 12.5);
    EXPECT_EQ(book->cellValue(0, 1, 0).toString(), "four");
    const auto v3 = book->toBytes(&error);
    ASSERT_TRUE(v3);
    // The written file is version 3 (0x1A reads 3) even though the input was version 4, and it
    // loads again.
    EXPECT_EQ(biff::get16(v3->constData() + 0x1A), 3);
    EXPECT_TRUE(BiffWorkbookFile::load(*v3, &error));

    // Storages and streams the editor does not know go back unchanged.
    QByteArray stream = *wb.workbookStream(nullptr);
    // Padded like the other streams, so the workbook stream stays out of the mini stream.
    stream.append(QByteArray(4096, '\0'));
    QByteArray macros;
    for (int i = 0; i < 5000; ++i)
        macros.append(char(i % 253));
    CompoundFile cf;
    cf.addStream("Workbook", stream, nullptr);
    // A name starting with character 5, and slash paths that put streams inside a storage, are
    // used to show that streams the editor never reads survive an edit unchanged.
    cf.addStream(QString(QChar(5)) + "SummaryInformation", QByteArray("summary bytes"), nullptr);
    cf.addStream("_VBA_PROJECT_CUR/VBA/dir", macros, nullptr);
    cf.addStream("_VBA_PROJECT_CUR/PROJECT", QByteArray("ID=1"), nullptr);
    auto withMacros = BiffWorkbookFile::load(*cf.toBytes(nullptr), &error);
    ASSERT_TRUE(withMacros) << error.toStdString();
    ASSERT_TRUE(withMacros->setText(0, 3, 3, "edited", &error));
    auto back = CompoundFile::fromBytes(*withMacros->toBytes(&error), &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->streamData(QString(QChar(5)) + "SummaryInformation"), QByteArray("summary bytes"));
    EXPECT_EQ(back->streamData("_VBA_PROJECT_CUR/VBA/dir"), macros);
    // The lowercase path finds the stream added in upper case, so streamData lookups ignore case.
    EXPECT_EQ(back->streamData("_vba_project_cur/project"), QByteArray("ID=1"));
}

TEST(XlsWorkbookFile, AColumnWidthSplitsTheRecordOfItsRange)
{
    BiffWorkbook wb;
    for (int c = 0; c <= 4; ++c)
        wb.setColumnWidth(c, 10, nullptr);  // one record for columns A-E
    wb.setColumnWidth(9, 5, nullptr);
    wb.setNumber(0, 0, 1, nullptr);
    TestFolders tf;
    const QString file = tf.root() + "widths.xls";
    ASSERT_TRUE(wb.save(file, nullptr));
    QString error;
    auto book = BiffWorkbookFile::load(readAll(file), &error);
    ASSERT_TRUE(book) << error.toStdString();
    // Widening C alone splits A-E into A-B, C and D-E. Widths are in 1/256 of a character: 10
    // gives 2560, 20 gives 5120, 3.5 gives 896 and 5 gives 1280.
    ASSERT_TRUE(book->setColumnWidth(0, 2, 20, &error));
    ASSERT_TRUE(book->setColumnWidth(0, 7, 3.5, &error));
    // Column 256 lies past the last column, 255, and a negative width is refused.
    EXPECT_FALSE(book->setColumnWidth(0, 256, 3, &error));
    EXPECT_FALSE(book->setColumnWidth(0, 1, -1, &error));
    writeAll(file, *book->toBytes(&error));
    const QJsonObject widths = sheetOf(xlrdCells(file), "Sheet1")["widths"].toObject();
    const std::pair<const char *, int> expected[] = {{"0", 2560}, {"1", 2560}, {"2", 5120}, {"3", 2560},
                                                     {"4", 2560}, {"7", 896},  {"9", 1280}};
    for (const auto &[column, width] : expected)
        EXPECT_EQ(widths[column].toInt(), width) << column;
    // Column F (5) never had a width set, so no width appears for it.
    EXPECT_FALSE(widths.contains("5"));
}

TEST(XlsWorkbookFile, ProtectionOptionsAreSetOnlyWhereTheyExist)
{
    // A protection-options record (shared feature type 2) with two options.
    const QByteArray feat = rec(0x0867, Body().u16(0x0867).u16(0).u32(0).u32(0).u16(2).u8(1).u32(0xFFFFFFFF).u32(0x0003).b);
    QString error;
    auto book = BiffWorkbookFile::load(bookWithCellRecords(QByteArray()), &error);
    ASSERT_TRUE(book) << error.toStdString();
    // With no such record in the book there is nothing to set, and nothing is added.
    book->setProtectionOptions(0x7FFF);
    EXPECT_FALSE(book->changed());  // none is added
    const QByteArray plain = *book->toBytes(&error);
    // "67080000" is the start of that record's body, so its absence shows no record was created.
    EXPECT_FALSE(plain.contains(QByteArray::fromHex("67080000")));

    // The same workbook with the record in the sheet's tail.
    BiffWorkbook wb;
    wb.setNumber(0, 0, 1, nullptr);
    QByteArray s = *wb.workbookStream(nullptr);
    // The last EOF with zero length is the sheet's closing record; the record is inserted just
    // before it, in the sheet's tail.
    const qsizetype eof = s.lastIndexOf(QByteArray::fromHex("0a000000"));
    s.insert(eof, feat);
    s.append(QByteArray(4096, '\0'));
    CompoundFile cf;
    cf.addStream("Workbook", s, nullptr);
    auto guarded = BiffWorkbookFile::load(*cf.toBytes(nullptr), &error);
    ASSERT_TRUE(guarded) << error.toStdString();
    guarded->setProtectionOptions(0x7FFF);
    EXPECT_TRUE(guarded->changed());
    const QByteArray out = *guarded->toBytes(&error);
    // The fields written before the options are kept, and the options 0x0003 are replaced with
    // 0x7FFF.
    EXPECT_TRUE(out.contains(QByteArray::fromHex("02" "00" "01" "ffffffff" "ff7f0000")));
}

} // namespace

namespace {

QString formulaAt(const BiffWorkbookFile &book, int sheet, int row, int column)
{
    return book.formulaText(sheet, row, column).value_or(QStringLiteral("<none>"));
}

} // namespace

TEST(XlsWorkbookFile, InsertedRowsMoveEverythingBelowAndEveryReferenceFollows)
{
    TestFolders tf;
    const QString file = perlBook(tf, "order.xls");
    XlsWorkbookEditor ed;
    QString sheet = "Order List";
    QString error;
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    // Two rows at spreadsheet row 13, where the day's subtotal stood.
    ASSERT_TRUE(ed.insertSheetRows(12, 2, &error)) << error.toStdString();
    const BiffWorkbookFile &b = *ed.workbook();
    // Rows 12 and 13 are the new, empty rows; the old row 12 is now row 14.
    EXPECT_EQ(b.cellKind(1, 12, 3), BiffWorkbookFile::NoCell);
    EXPECT_EQ(b.cellKind(1, 13, 3), BiffWorkbookFile::NoCell);
    EXPECT_EQ(formulaAt(b, 1, 14, 3), "SUM(D5:D12)");    // ends above the new rows: stays
    EXPECT_EQ(formulaAt(b, 1, 14, 4), "IF(D15>10,1,0)");   // its own row moved once
    EXPECT_EQ(formulaAt(b, 1, 14, 5), "$D$15*2");
    EXPECT_EQ(formulaAt(b, 1, 14, 6), "D15*Rate");
    EXPECT_EQ(formulaAt(b, 1, 17, 3), "SUM(D16:D17)");
    EXPECT_EQ(formulaAt(b, 1, 3, 3), "D15+D18");          // the week above reads the moved rows
    EXPECT_EQ(formulaAt(b, 1, 3, 1), "B5");                // a reference above stays
    EXPECT_EQ(formulaAt(b, 0, 0, 1), "'Order List'!D4");
    // Only the reference into the moved rows changes: $D$13 becomes $D$15, while Notes!B1 on
    // another sheet stays.
    EXPECT_EQ(formulaAt(b, 0, 1, 1), "'Order List'!$D$15+Notes!B1");
    EXPECT_EQ(b.cellValue(1, 15, 0).toString(), "Later 1");

    // The day's subtotal takes in the new rows, and the new rows get jobs.
    EXPECT_TRUE(ed.extendAreasEndingAt(14, 3, 11, 2));
    EXPECT_FALSE(ed.extendAreasEndingAt(17, 3, 11, 2));
    ASSERT_TRUE(ed.setCell(12, 0, "New 1", XlsWorkbookEditor::WriteText, &error));
    ASSERT_TRUE(ed.setCell(12, 3, 4, XlsWorkbookEditor::WriteNumber, &error));
    ASSERT_TRUE(ed.setCell(13, 0, "New 2", XlsWorkbookEditor::WriteText, &error));
    ASSERT_TRUE(ed.setCell(13, 3, 1, XlsWorkbookEditor::WriteNumber, &error));
    ASSERT_TRUE(ed.save(&error)) << error.toStdString();

    const QJsonObject book = xlrdCells(file);
    const QJsonObject s = sheetOf(book, "Order List");
    // The subtotal now covers the new rows, so the numbers in the comment are traced directly from
    // D5:D14.
    EXPECT_EQ(cellValue(s, 14, 3).toDouble(), 41.0);   // 36 + 4 + 1
    EXPECT_EQ(cellValue(s, 17, 3).toDouble(), 15.0);
    EXPECT_EQ(cellValue(s, 3, 3).toDouble(), 56.0);
    // 41 > 10, so the IF gives 1.
    EXPECT_EQ(cellValue(s, 14, 4).toDouble(), 1.0);
    // $D$15 * 2 = 41 * 2 = 82.
    EXPECT_EQ(cellValue(s, 14, 5).toDouble(), 82.0);
    // 41 * 2.5 = 102.5.
    EXPECT_EQ(cellValue(s, 14, 6).toDouble(), 102.5);  // with the defined name Rate
    EXPECT_EQ(cellValue(s, 15, 0).toString(), "Later 1");
    // Merged cells, notes, links, row heights and page breaks moved; the
    // title above stayed; the print area grew by the two rows.
    const QJsonArray merged = s["merged"].toArray();
    EXPECT_TRUE(merged.contains(QJsonArray{0, 1, 0, 3}));
    EXPECT_TRUE(merged.contains(QJsonArray{15, 16, 22, 24}));
    EXPECT_EQ(merged.size(), 2);
    EXPECT_EQ(s["notes"].toArray(), QJsonArray{"16,20"});
    EXPECT_EQ(s["links"].toArray(), QJsonArray{"16,25"});
    // The row height once set on row 13 is now on row 15, and the page break has moved from 16 to
    // 18.
    EXPECT_EQ(s["heights"].toObject().keys(), QStringList{"15"});
    EXPECT_EQ(s["breaks"].toArray(), QJsonArray{18});
    EXPECT_EQ(book["names"].toObject()["Print_Area/1"].toArray(), (QJsonArray{QJsonArray{1, 2, 0, 23, 0, 29}}));
    EXPECT_EQ(book["names"].toObject()["Rate/-1"].toArray(), (QJsonArray{QJsonArray{2, 3, 0, 1, 1, 2}}));
    // Stored results of the other sheet: the week's 56, the subtotal's 41 + 2.5.
    const QJsonObject summary = sheetOf(book, "Summary");
    EXPECT_EQ(cellValue(summary, 0, 1).toDouble(), 56.0);
    EXPECT_EQ(cellValue(summary, 1, 1).toDouble(), 43.5);
    EXPECT_EQ(cellValue(summary, 2, 1).toDouble(), 12.5);
    EXPECT_EQ(cellValue(summary, 3, 1).toDouble(), 99.5);
    // A formula this program does not compute keeps its old result.
    EXPECT_NEAR(cellValue(sheetOf(book, "Notes"), 2, 1).toDouble(), 1.3169578969, 1e-9);
}

TEST(XlsWorkbookFile, InsertedRowsMoveSharedAndArrayFormulas)
{
    TestFolders tf;
    const QString file = tf.root() + "groups.xls";
    writeAll(file, bookWithCellRecords(groupRecords()));
    QString error;
    auto book = BiffWorkbookFile::load(readAll(file), &error);
    ASSERT_TRUE(book) << error.toStdString();
    // Three rows at spreadsheet row 2: the array A5:B5 and the shared A7:A8 move.
    ASSERT_TRUE(book->insertSheetRows(0, 1, 3, &error)) << error.toStdString();
    // A1 lies above the insertion and stays; the reference to A2 now reads A5.
    EXPECT_EQ(formulaAt(*book, 0, 9, 0), "A1");
    EXPECT_EQ(formulaAt(*book, 0, 10, 0), "A5");
    EXPECT_EQ(book->cellKind(0, 7, 0), BiffWorkbookFile::NumberArrayFormula);
    EXPECT_EQ(book->cellKind(0, 7, 1), BiffWorkbookFile::NumberArrayFormula);
    const auto bytes = book->toBytes(&error);
    ASSERT_TRUE(bytes) << error.toStdString();
    writeAll(file, *bytes);
    auto again = BiffWorkbookFile::load(*bytes, &error);
    ASSERT_TRUE(again) << error.toStdString();
    EXPECT_EQ(again->cellKind(0, 7, 0), BiffWorkbookFile::NumberArrayFormula);
    const QJsonObject s = sheetOf(xlrdCells(file), "Sheet1");
    EXPECT_EQ(cellValue(s, 7, 1).toDouble(), 4.0);
    EXPECT_EQ(cellValue(s, 9, 0).toDouble(), 1.0);
    // A5 is the old A2 and holds 3.
    EXPECT_EQ(cellValue(s, 10, 0).toDouble(), 3.0);
    // Rows inserted at the array's own row move it whole.
    auto whole = BiffWorkbookFile::load(readAll(file), &error);
    ASSERT_TRUE(whole);
    // Rows inserted at the array's first row move it whole, to row 8.
    EXPECT_TRUE(whole->insertSheetRows(0, 7, 1, &error)) << error.toStdString();
    EXPECT_EQ(whole->cellKind(0, 8, 1), BiffWorkbookFile::NumberArrayFormula);
}

TEST(XlsWorkbookFile, WhatInsertedRowsCannotKeepRightIsRefusedAndNothingChanges)
{
    const QByteArray tblTokens = QByteArray::fromHex("0205000100");
    const QByteArray selfBook = Body().u16(1).u16(0x0401).b;
    const QByteArray spanning = Body().u16(1).u16(0).u16(0).u16(1).b;  // sheets 0 and 1
    struct Case {
        const char *what;
        QByteArray records;
        bool intoGlobals;
        const char *reason;
    } cases[] = {
        {"pivot table", rec(0x00B0, QByteArray(20, '\0')), false, "pivot table"},
        {"pivot cache", rec(0x00D5, Body().u16(1).b), true, "pivot table"},
        {"scenarios", rec(0x00AE, QByteArray(8, '\0')), false, "scenarios"},
        {"consolidation", rec(0x0050, QByteArray(8, '\0')), false, "consolidation"},
        {"list", rec(0x0877, QByteArray(16, '\0')), false, "list"},
        {"web query", rec(0x01AD, QByteArray(16, '\0')), false, "web query"},
        {"data table", formula(5, 1, tblTokens) + rec(0x0236, Body().u16(5).u16(6).u8(1).u8(2).u16(0).u16(0).u16(0).u16(0).u16(0).b),
         false, "data table"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        auto book = BiffWorkbookFile::load(bookWithCellRecords(c.records, c.intoGlobals), &error);
        ASSERT_TRUE(book) << error.toStdString();
        const auto before = book->toBytes(&error);
        QString why;
        // Two rows at row 1, enough to reach every record in these small books.
        EXPECT_FALSE(book->insertSheetRows(0, 1, 2, &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
        EXPECT_FALSE(book->changed());
        EXPECT_EQ(book->toBytes(&error), before);
    }
    {
        // A formula reading a 3-D range over this sheet and another.
        SCOPED_TRACE("3-D reference over several sheets");
        // A formula whose tokens read a 3-D range; the records added to the globals below make
        // that range span this sheet and another.
        QByteArray bytes = bookWithCellRecords(formula(5, 0, QByteArray::fromHex("3a000000000000")));
        auto cf = CompoundFile::fromBytes(bytes, nullptr);
        ASSERT_TRUE(cf);
        QByteArray stream = *cf->streamData("Workbook");
        const QByteArray globals = rec(0x01AE, selfBook) + rec(0x0017, spanning);
        // 4 + the first record's length is the end of the globals' BOF; the two records go right
        // there.
        stream.insert(4 + biff::get16(stream.constData() + 2), globals);
        // Raises each sheet offset by the inserted length, as bookWithCellRecords does.
        for (qsizetype at = 0; at + 4 <= stream.size();) {
            const quint16 type = biff::get16(stream.constData() + at), len = biff::get16(stream.constData() + at + 2);
            if (type == 0x0085)
                biff::put32(stream, at + 4, biff::get32(stream.constData() + at + 4) + quint32(globals.size()));
            if (type == biff::rEOF)
                break;
            at += 4 + len;
        }
        ASSERT_TRUE(cf->replaceStream("Workbook", stream, nullptr));
        QString error;
        auto book = BiffWorkbookFile::load(*cf->toBytes(nullptr), &error);
        ASSERT_TRUE(book) << error.toStdString();
        QString why;
        EXPECT_FALSE(book->insertSheetRows(0, 1, 2, &why));
        EXPECT_TRUE(why.contains("3-D")) << why.toStdString();
        EXPECT_FALSE(book->changed());
    }

    // A row pushed past 65,536.
    BiffWorkbook wb;
    // A cell at row 65534 leaves room for exactly one more row below it; A4 gives the insertion
    // something to move.
    wb.setNumber(65534, 0, 1, nullptr);
    wb.setNumber(3, 0, 1, nullptr);
    QString error;
    auto full = BiffWorkbookFile::load(*wb.fileBytes(nullptr), &error);
    ASSERT_TRUE(full) << error.toStdString();
    const auto before = full->toBytes(&error);
    QString why;
    // Two rows at row 2 would push 65534 to 65536, past the last row, 65,535. One row fits and
    // lands the cell on 65535.
    EXPECT_FALSE(full->insertSheetRows(0, 2, 2, &why));
    EXPECT_TRUE(why.contains("65,536")) << why.toStdString();
    EXPECT_FALSE(full->changed());
    EXPECT_EQ(full->toBytes(&error), before);
    EXPECT_TRUE(full->insertSheetRows(0, 2, 1, &why)) << why.toStdString();
    EXPECT_EQ(full->cellKind(0, 65535, 0), BiffWorkbookFile::Real);
}

namespace {

// The references of a workbook as its records hold them (see the script).
QJsonObject referencesOf(const QString &file, const QString &sheet = "Order List")
{
    // The script prints one JSON object with the references of the workbook and of the named
    // sheet; an unreadable reply gives an empty object.
    return QJsonDocument::fromJson(
               runOracle(debianPython(), {oracleScript("xls_references.py"), file, sheet}).toUtf8())
        .object();
}

// Builds a JSON array of Latin-1 strings to compare with the script's lists.
QJsonArray texts(std::initializer_list<const char *> items)
{
    QJsonArray a;
    for (const char *i : items)
        a.append(QString::fromLatin1(i));
    return a;
}

} // namespace

TEST(XlsWorkbookFile, RelativeReferencesOfOtherProgramsFollowInsertedRows)
{
    // Order lists written by LibreOffice and by Gnumeric (made by the script
    // beside them): names relative and absolute, a conditional format and
    // validations with relative and absolute references, and a one-cell
    // array formula over the rows where two rows go in.
    for (const char *maker : {"relative_order_list_lo.xls", "relative_order_list_gnumeric.xls"}) {
        SCOPED_TRACE(maker);
        TestFolders tf;
        const QString file = tf.root() + "order.xls";
        // Copies the fixture into the test folder, so the saved edit never touches the shared
        // fixture.
        writeAll(file, readAll(QStringLiteral(XLS_FIXTURE_DIR "/") + maker));
        XlsWorkbookEditor ed;
        QString sheet = "Order List";
        QString error;
        ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
        ASSERT_EQ(sheet, "Order List");
        // Two rows at index 10 (spreadsheet row 11), then D and G of each new row get 50/2 and
        // 25/4.
        ASSERT_TRUE(ed.insertSheetRows(10, 2, &error)) << error.toStdString();
        for (const auto &[row, d, g] : {std::tuple{10, 50, 2}, std::tuple{11, 25, 4}}) {
            ASSERT_TRUE(ed.setCell(row, 3, d, XlsWorkbookEditor::WriteNumber, &error));
            ASSERT_TRUE(ed.setCell(row, 6, g, XlsWorkbookEditor::WriteNumber, &error));
        }
        ASSERT_TRUE(ed.save(&error)) << error.toStdString();
        // Every formula was computed within its budget.
        EXPECT_EQ(ed.workbook()->formulasOverBudget(), 0);

        const QJsonObject refs = referencesOf(file);
        const QJsonObject names = refs["names"].toObject();
        struct NameCase {
            const char *name;
            QJsonArray expected;
        } nameCases[] = {
            {"Rel", texts({"R[-1]C[0]"})},      // the cell above: an offset, kept
            {"Below", texts({"R[20]C[-2]"})},   // twenty rows down: kept
            {"Fixed", texts({"$D$17"})},        // absolute, below the new rows: moved
            {"Rate", texts({"$H$2"})},          // absolute, above: stays
        };
        for (const NameCase &n : nameCases)
            EXPECT_EQ(names[n.name].toArray(), n.expected) << n.name;

        const QJsonObject s = refs["sheet"].toObject()["Order List"].toObject();
        ASSERT_EQ(s["formats"].toArray().size(), 1);
        const QJsonObject format = s["formats"].toArray()[0].toObject();
        // Areas crossing the insertion grow by the two rows, and relative rule references follow
        // the moved total row.
        EXPECT_EQ(format["ranges"].toArray(), texts({"D5:D22"}));
        EXPECT_EQ(format["rules"].toArray(), (QJsonArray{texts({"D23"}), texts({"$D$23"})}));
        QJsonObject validations;
        for (const auto &v : s["validations"].toArray())
            validations[v.toObject()["ranges"].toArray()[0].toString()] = v.toObject()["refs"];
        EXPECT_EQ(validations["C5:C22"].toArray(), texts({"Z5:Z22"}));
        EXPECT_EQ(validations["B5:B22"].toArray(), texts({"$Z$5:$Z$22"}));
        ASSERT_EQ(s["arrays"].toArray().size(), 1);
        const QJsonObject array = s["arrays"].toArray()[0].toObject();
        EXPECT_EQ(array["range"].toString(), "D24:D24");
        EXPECT_EQ(array["refs"].toArray(), texts({"D5:D22", "G5:G22"}));
        EXPECT_FALSE(array["always"].toBool());  // computed here
        // Every stored result is computed, and the workbook asks for a full
        // recalculation where the format puts the request.
        EXPECT_EQ(s["always"].toArray(), QJsonArray());
        EXPECT_EQ(refs["recalc"].toObject()["build"].toInt(-1), 0);
        EXPECT_TRUE(refs["recalc"].toObject()["after_sheets"].toBool());
        EXPECT_TRUE(refs["recalc"].toObject()["before_strings"].toBool());

        // The stored results as another reader reads them.
        const QJsonObject cells = sheetOf(xlrdCells(file), "Order List");
        struct ValueCase {
            const char *what;
            int row, column;
            double expected;
        } values[] = {
            {"D23 =SUM(D5:D22)", 22, 3, 136 + 75},
            {"D24 {=SUM(D5:D22*G5:G22)}", 23, 3, 152 + 100 + 100},
            {"E14 =Rel (E13)", 13, 4, 110},
            {"E23 =Fixed ($D$17)", 22, 4, 11},
            {"F23 =D23*Rate", 22, 5, 211 * 2.5},
            {"F1 =Below (D21, now the old D19)", 0, 5, 15},
        };
        for (const ValueCase &v : values)
            EXPECT_EQ(cellValue(cells, v.row, v.column).toDouble(), v.expected) << v.what;
    }
}

TEST(XlsWorkbookFile, ArrayFormulasNotComputedHereAreLeftToTheSpreadsheetProgram)
{
    // The two-cell array A5:B5 is not computed here: after an insertion its
    // cells and its array record carry the always-calculate flag, and the
    // workbook, written without a recalculation request, gets one.
    TestFolders tf;
    const QString file = tf.root() + "groups.xls";
    writeAll(file, bookWithCellRecords(groupRecords()));
    // The freshly built file carries no recalculation request; the insertion must add one.
    EXPECT_TRUE(referencesOf(file, "Sheet1")["recalc"].isNull());
    QString error;
    auto book = BiffWorkbookFile::load(readAll(file), &error);
    ASSERT_TRUE(book) << error.toStdString();
    ASSERT_TRUE(book->insertSheetRows(0, 1, 3, &error)) << error.toStdString();
    const auto bytes = book->toBytes(&error);
    ASSERT_TRUE(bytes) << error.toStdString();
    writeAll(file, *bytes);
    const QJsonObject refs = referencesOf(file, "Sheet1");
    EXPECT_EQ(refs["recalc"].toObject()["build"].toInt(-1), 0);
    EXPECT_TRUE(refs["recalc"].toObject()["after_sheets"].toBool());
    EXPECT_TRUE(refs["recalc"].toObject()["before_strings"].toBool());
    const QJsonObject sheet1 = refs["sheet"].toObject()["Sheet1"].toObject();
    ASSERT_EQ(sheet1["arrays"].toArray().size(), 1);
    EXPECT_TRUE(sheet1["arrays"].toArray()[0].toObject()["always"].toBool());
    // Both array members, now on row 8 after three rows went in above, carry the always-calculate
    // flag.
    EXPECT_EQ(sheet1["always"].toArray(), texts({"A8", "B8"}));
    // Still readable, with the old results.
    EXPECT_EQ(cellValue(sheetOf(xlrdCells(file), "Sheet1"), 7, 1).toDouble(), 4.0);
}

TEST(XlsWorkbookFile, RowsInsertedThroughAnArrayFormulaAreRefused)
{
    // {=A1:A2*2} over A5:A6: rows cannot go in between its two cells (a
    // spreadsheet program refuses to change part of an array), but above
    // it and below it they can.
    const QByteArray arrayTokens = QByteArray::fromHex("6500000100" "0000" "0000" "1e0200" "05");
    const QByteArray records = formula(4, 0, expRef(4, 0), 2)
                               + rec(0x0221, Body().u16(4).u16(5).u8(0).u8(0).u16(0).u32(0)
                                                 .u16(quint16(arrayTokens.size())).bytes(arrayTokens).b)
                               + formula(5, 0, expRef(4, 0), 4);
    struct Case {
        int row;
        bool inserted;
        int arrayRow;  // the array's first row afterwards
    } cases[] = {{5, false, 4}, {4, true, 6}, {6, true, 4}, {0, true, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        QString error;
        auto book = BiffWorkbookFile::load(bookWithCellRecords(records), &error);
        ASSERT_TRUE(book) << error.toStdString();
        QString why;
        EXPECT_EQ(book->insertSheetRows(0, c.row, 2, &why), c.inserted);
        if (!c.inserted) {
            EXPECT_TRUE(why.contains("array formula")) << why.toStdString();
            EXPECT_FALSE(book->changed());
        }
        EXPECT_EQ(book->cellKind(0, c.arrayRow, 0), BiffWorkbookFile::NumberArrayFormula);
        EXPECT_EQ(book->cellKind(0, c.arrayRow + 1, 0), BiffWorkbookFile::NumberArrayFormula);
    }
}

TEST(XlsWorkbookFile, AnAreaStoredLastRowFirstFollowsInsertedRowsAsWrittenForwards)
{
    // D20:D297 both ways round, and two rows at spreadsheet row 22.
    TestFolders tf;
    const QString file = tf.root() + "reversed.xls";
    BiffWorkbook wb;
    QString error;
    // Puts 1 into D20, D30 and so on up to D290 (rows 19 to 289 in steps of 10): 28 cells.
    for (int row = 19; row < 297; row += 10)
        ASSERT_TRUE(wb.setNumber(row, 3, 1, &error));
    ASSERT_TRUE(wb.setFormula(299, 3, "SUM(D297:D20)", &error)) << error.toStdString();
    ASSERT_TRUE(wb.setFormula(300, 3, "SUM(D20:D297)", &error)) << error.toStdString();
    ASSERT_TRUE(wb.setFormula(301, 3, "SUM(D30:D21)+SUM(D23:D22)", &error)) << error.toStdString();
    ASSERT_TRUE(wb.setFormula(302, 3, "SUM(D21:D11)", &error)) << error.toStdString();  // a day ending on row 21
    ASSERT_TRUE(wb.save(file, &error)) << error.toStdString();
    // The formula in D300 keeps its area last row first, exactly as written.
    EXPECT_EQ(referencesOf(file, "Sheet1")["sheet"].toObject()["Sheet1"].toObject()["formulas"].toObject()["D300"],
              texts({"D297:D20"}));
    XlsWorkbookEditor ed;
    QString sheet;
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    // Two rows at index 21 (spreadsheet row 22). The formulas at rows 300-303 move to 302-305.
    ASSERT_TRUE(ed.insertSheetRows(21, 2, &error)) << error.toStdString();
    EXPECT_TRUE(ed.extendAreasEndingAt(304, 3, 20, 2));  // the day takes in the new rows
    ASSERT_TRUE(ed.save(&error)) << error.toStdString();
    const QJsonObject formulas =
        referencesOf(file, "Sheet1")["sheet"].toObject()["Sheet1"].toObject()["formulas"].toObject();
    // D297 moves to D299 and D20, above the insertion, stays, whichever way round the area was
    // written.
    EXPECT_EQ(formulas["D302"], texts({"D299:D20"}));
    EXPECT_EQ(formulas["D303"], texts({"D20:D299"}));
    // Starting above the insertion row (grows), starting on it (moves whole).
    EXPECT_EQ(formulas["D304"], texts({"D32:D21", "D25:D24"}));
    EXPECT_EQ(formulas["D305"], texts({"D23:D11"}));
}

TEST(XlsWorkbookFile, ARoundToDigitsOutOfRangeIsLeftToTheSpreadsheetProgram)
{
    // C1:C3 hold infinity, minus infinity and NaN; each formula rounds A1
    // (1.25) to its digits, cached 7.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    QByteArray records;
    for (const auto &[row, value] : {std::pair{0, inf}, std::pair{1, -inf}, std::pair{2, nan}})
        records += rec(0x0203, Body().u16(quint16(row)).u16(2).u16(15).f64(value).b);
    const QByteArray a1 = QByteArray::fromHex("4400000000");  // A1, value class
    struct Case {
        const char *digits;
        QByteArray tokens;  // of the digits
        bool computed;
    } cases[] = {
        {"2", QByteArray::fromHex("1e0200"), true},
        {"15", QByteArray::fromHex("1e0f00"), true},
        {"16", QByteArray::fromHex("1e1000"), false},
        {"1E10", Body().u8(0x1f).f64(1e10).b, false},
        {"-1E10", Body().u8(0x1f).f64(-1e10).b, false},
        {"C1 (infinity)", QByteArray::fromHex("4400000200"), false},
        {"C2 (minus infinity)", QByteArray::fromHex("4401000200"), false},
        {"C3 (NaN)", QByteArray::fromHex("4402000200"), false},
    };
    const int first = 4;
    for (size_t k = 0; k < std::size(cases); ++k)
        records += formula(first + int(k), 1, a1 + cases[k].tokens + QByteArray::fromHex("411b00"), 7);
    TestFolders tf;
    const QString file = tf.root() + "round.xls";
    writeAll(file, bookWithCellRecords(records));
    QString error;
    auto book = BiffWorkbookFile::load(readAll(file), &error);
    ASSERT_TRUE(book) << error.toStdString();
    // Changing A1 to 1.25 makes the save compute the rounding formulas again.
    ASSERT_TRUE(book->setNumber(0, 0, 0, 1.25, &error));
    const auto bytes = book->toBytes(&error);
    ASSERT_TRUE(bytes) << error.toStdString();
    writeAll(file, *bytes);
    const QJsonArray always = referencesOf(file, "Sheet1")["sheet"].toObject()["Sheet1"].toObject()["always"].toArray();
    const QJsonObject cells = sheetOf(xlrdCells(file), "Sheet1");
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        const int row = first + int(k);
        // Rounding 1.25 to 2 or 15 digits gives 1.25. Every other case keeps the cached 7 and is
        // put on the always-calculate list.
        EXPECT_EQ(always.contains(QStringLiteral("B%1").arg(row + 1)), !c.computed) << c.digits;
        EXPECT_EQ(cellValue(cells, row, 1).toDouble(), c.computed ? 1.25 : 7.0) << c.digits;
    }
}

namespace {

QByteArray relativeOrderList()
{
    return readAll(QStringLiteral(XLS_FIXTURE_DIR "/relative_order_list_lo.xls"));
}

} // namespace

namespace {
// The order list's edit of the budget tests: two rows in at row 11, 50
// typed in the first one's quantity, saved.
void insertTwoRowsWithFifty(const QString &file, XlsWorkbookEditor &ed)
{
    QString sheet = "Order List";
    QString error;
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    ASSERT_TRUE(ed.insertSheetRows(10, 2, &error)) << error.toStdString();
    ASSERT_TRUE(ed.setCell(10, 3, 50, XlsWorkbookEditor::WriteNumber, &error));
    ASSERT_TRUE(ed.save(&error)) << error.toStdString();
}
} // namespace

TEST(XlsWorkbookFile, NamesUsingEachOtherManyTimesStopOnTheWorkBudget)
{
    // Rel adds up Rate 1,300 times, Rate Fixed, Fixed Below: run again at
    // each use, E12 =Rel would read 1,300^3 cells and F21 =D21*Rate 1,300^2.
    TestFolders tf;
    const QString file = tf.root() + "nested.xls";
    // The fixture with its names rewritten to use each other 1,300 times, built by the helper in
    // RewrittenNames.
    writeAll(file, rewrittennames::withNestedNames(relativeOrderList(), 1300));
    const QJsonObject read = sheetOf(xlrdCells(file), "Order List");  // a normal workbook to another reader
    // D21 reads 136 through xlrd, so the rewritten file is still an ordinary workbook to another
    // reader.
    EXPECT_EQ(cellValue(read, 20, 3).toDouble(), 136.0);
    EXPECT_EQ(referencesOf(file)["names"].toObject().keys(), QStringList({"Below", "Fixed", "Rate", "Rel"}));

    XlsWorkbookEditor ed;
    insertTwoRowsWithFifty(file, ed);
    // The helper's ASSERTs return only from the helper, so the test must stop here itself.
    if (HasFatalFailure())
        return;

    // The two evaluations stopped on their budget; those formulas keep their
    // old results and are left to the spreadsheet program, the rest computed.
    EXPECT_EQ(ed.workbook()->formulasOverBudget(), 2);
    const QJsonObject refs = referencesOf(file);
    EXPECT_EQ(refs["sheet"].toObject()["Order List"].toObject()["always"].toArray(), texts({"E14", "F23"}));
    EXPECT_EQ(refs["recalc"].toObject()["build"].toInt(-1), 0);
    const QJsonObject cells = sheetOf(xlrdCells(file), "Order List");
    struct ValueCase {
        const char *what;
        int row, column;
        double expected;
    } values[] = {
        {"E14 =Rel: its old result", 13, 4, 110},
        {"F23 =D23*Rate: its old result", 22, 5, 340},
        {"D23 =SUM(D5:D22)", 22, 3, 136 + 50},
        {"D24 {=SUM(D5:D22*G5:G22)}", 23, 3, 152},
        {"E23 =Fixed: 1,300 empty cells", 22, 4, 0},
        {"F1 =Below (D21, now the old D19)", 0, 5, 15},
    };
    for (const ValueCase &v : values)
        EXPECT_EQ(cellValue(cells, v.row, v.column).toDouble(), v.expected) << v.what;
}

// The cells of a sheet as Perl's reader gives them: "row,column" to bold,
// alignment and value. That reader leaves defined names alone, where xlrd
// would build the texts of the names below.
QMap<QString, QString> perlCells(const QString &file, const QString &sheet)
{
    // Lines with two fields switch sheets; lines of five or more fields in the chosen sheet map
    // "row,column" to the rest of the line joined with tabs.
    QMap<QString, QString> cells;
    bool inSheet = false;
    const QString out = runOracle("/usr/bin/perl", {oracleScript("parseexcel_dump.pl"), file});
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        if (f.size() == 2 && f[0] == "sheet")
            inSheet = f[1] == sheet;
        else if (inSheet && f.size() >= 5)
            cells[f[0] + ',' + f[1]] = f.mid(2).join('\t');
    }
    return cells;
}

TEST(XlsWorkbookFile, NamesJoiningEachOthersTextsStopWithinTheWorkBudget)
{
    // Below is a text of 255 characters, Fixed joins it `uses` times, Rate
    // joins Fixed and Rel Rate: texts of 255 x uses^3 characters if built.
    // The same edit of the list as committed gives every other cell.
    TestFolders tf;
    // The same edit, applied first to the plain fixture and then to each rewritten copy.
    const auto edit = insertTwoRowsWithFifty;
    const QString plainFile = tf.root() + "plain.xls";
    writeAll(plainFile, relativeOrderList());
    {
        XlsWorkbookEditor ed;
        edit(plainFile, ed);
    }
    // The plain fixture after the same edit gives the expected value of every cell that uses no
    // name.
    const QMap<QString, QString> plain = perlCells(plainFile, "Order List");
    ASSERT_FALSE(plain.isEmpty());
    // E14 =Rel, E23 =Fixed, F23 =D23*Rate, F1 =Below.
    const QStringList usingNames{"13,4", "22,4", "22,5", "0,5"};
    const auto value = [](const QMap<QString, QString> &cells, const char *key) {
        // Field 2 of the joined remainder is the value, after the bold and alignment fields.
        return cells.value(QLatin1String(key)).section('\t', 2);
    };
    // With 100 uses, a fully built text would be 255 * 100^3 = 255,000,000 characters, and with
    // 200 uses eight times that.
    for (const int uses : {100, 200}) {
        SCOPED_TRACE(uses);
        const QString file = tf.root() + QStringLiteral("joined%1.xls").arg(uses);
        writeAll(file, rewrittennames::withJoinedNames(relativeOrderList(), uses));
        ASSERT_EQ(value(perlCells(file, "Order List"), "20,3"), "136");  // a workbook other readers open
        XlsWorkbookEditor ed;
        edit(file, ed);
        if (HasFatalFailure())
            return;

        // Rel and Rate stop on their budget. Fixed is a text too long for a
        // cell's result (25,500 characters) or a join past the longest text
        // a cell holds (#VALUE!): left to the spreadsheet program as well.
        EXPECT_EQ(ed.workbook()->formulasOverBudget(), 2);
        const xlsformula::WorkBudget work = ed.workbook()->recomputeWork();
        // More than two full formula budgets were spent, yet no more than three: the two stopped
        // formulas and a single evaluation of Fixed.
        EXPECT_GT(work.done, 2 * xlsformula::DefaultWorkLimit);
        EXPECT_LE(work.done, work.limit);
        // Two formulas' budgets and Fixed once, not the pass's whole limit.
        EXPECT_LE(work.done, 3 * xlsformula::DefaultWorkLimit);
        EXPECT_EQ(referencesOf(file)["sheet"].toObject()["Order List"].toObject()["always"].toArray(),
                  texts({"E14", "E23", "F23"}));

        const QMap<QString, QString> cells = perlCells(file, "Order List");
        EXPECT_EQ(value(cells, "13,4"), "110") << "E14 =Rel: its old result";
        EXPECT_EQ(value(cells, "22,4"), "11") << "E23 =Fixed: its old result";
        EXPECT_EQ(value(cells, "22,5"), "340") << "F23 =D23*Rate: its old result";
        // F1 = Below, a text of FirstNameLength x characters, is computed as usual.
        EXPECT_EQ(value(cells, "0,5"), QString(rewrittennames::FirstNameLength, 'x')) << "F1 =Below";
        EXPECT_EQ(cells.keys(), plain.keys());
        for (const QString &key : plain.keys())
            EXPECT_TRUE(usingNames.contains(key) || cells[key] == plain[key]) << key.toStdString();
    }
}

TEST(XlsWorkbookFile, RunningTotalsAreComputedWhereverTheirTotalStands)
{
    // C5:C3004 hold 1, D5:D3004 the running totals SUM($C$5:Cn); a total of
    // the running totals reads 4.5 million cells through them, more than
    // one formula's budget. Above the list it comes first and runs out while
    // reading them; below it they come first, each within its own budget.
    constexpr int First = 4, Count = 3000;
    for (const bool above : {true, false}) {
        SCOPED_TRACE(above ? "total above" : "total below");
        QString error;
        auto book = BiffWorkbookFile::load(bookWithCellRecords({}), &error);
        ASSERT_TRUE(book) << error.toStdString();
        for (int k = 0; k < Count; ++k) {
            const int row = First + k;
            ASSERT_TRUE(book->setNumber(0, row, 2, 1, &error)) << error.toStdString();
            ASSERT_TRUE(book->setFormula(0, row, 3, QStringLiteral("SUM($C$5:C%1)").arg(row + 1), &error))
                << error.toStdString();
        }
        // The total goes in D3, above the list, or in D3006, leaving D3005 empty below the list.
        const int totalRow = above ? 2 : First + Count + 1;
        ASSERT_TRUE(book->setFormula(0, totalRow, 3, QStringLiteral("SUM(D5:D%1)").arg(First + Count), &error));
        const auto bytes = book->toBytes(&error);
        ASSERT_TRUE(bytes) << error.toStdString();
        // Above the list, the total is reached before its inputs and goes over budget; below it,
        // the running totals are already computed.
        EXPECT_EQ(book->formulasOverBudget(), above ? 1 : 0);
        EXPECT_LE(book->recomputeWork().done, book->recomputeWork().limit);

        auto saved = BiffWorkbookFile::load(*bytes, &error);
        ASSERT_TRUE(saved) << error.toStdString();
        int computed = 0;
        for (int k = 0; k < Count; ++k)
            if (saved->cellValue(0, First + k, 3).toDouble() == k + 1)
                ++computed;
        EXPECT_EQ(computed, Count);
        // An over-budget new formula has no earlier result to keep and reads 0. Below the list the
        // total is 3000 * 3001 / 2 = 4,501,500.
        EXPECT_EQ(saved->cellValue(0, totalRow, 3).toDouble(), above ? 0 : double(Count) * (Count + 1) / 2);
    }
}

TEST(XlsWorkbookFile, ALongOrderListIsStillComputedWhole)
{
    // The LibreOffice list grown to 2,000 job rows: names (Rel, Fixed, Below,
    // Rate), a day subtotal every ten rows, the total and the one-cell array
    // formula over the whole list, and totals above it. The budget leaves
    // none of it to the spreadsheet program.
    TestFolders tf;
    const QString file = tf.root() + "long.xls";
    writeAll(file, relativeOrderList());
    XlsWorkbookEditor ed;
    QString sheet = "Order List";
    QString error;
    ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
    // 1,984 rows go in at index 10, so the old rows from 11 move down by 1,984 and the list's end
    // at row 20 becomes row 2004.
    constexpr int First = 10, Count = 1984;  // rows 11-1994; the list then ends on row 2004
    ASSERT_TRUE(ed.insertSheetRows(First, Count, &error)) << error.toStdString();
    double jobs = 136, weighted = 152, subtotals = 0, rated = 0;
    for (int k = 0; k < Count; ++k) {
        const int row = First + k, line = row + 1;
        // Each tenth new row (k % 10 == 9) gets a SUBTOTAL of the nine rows above it instead of a
        // job, and only column D of that row is written.
        if (k % 10 == 9) {
            ASSERT_TRUE(ed.setCell(row, 3, QStringLiteral("=SUBTOTAL(9,D%1:D%2)").arg(line - 9).arg(line - 1),
                                   XlsWorkbookEditor::WriteFormula, &error))
                << error.toStdString();
            double day = 0;
            // The day sums the quantities of the nine jobs above. The first subtotal, k = 9, gives
            // 1+2+...+7+1+2 = 31.
            for (int j = k - 9; j < k; ++j)
                day += j % 7 + 1;
            subtotals += day;
            continue;
        }
        // Quantities cycle from 1 to 7 and weights from 1 to 3 as k runs on.
        const int d = k % 7 + 1, g = k % 3 + 1;
        jobs += d;
        weighted += d * g;
        rated += d * 2.5;
        ASSERT_TRUE(ed.setCell(row, 0, QStringLiteral("Co %1").arg(line), XlsWorkbookEditor::WriteText, &error));
        ASSERT_TRUE(ed.setCell(row, 3, d, XlsWorkbookEditor::WriteNumber, &error));
        ASSERT_TRUE(ed.setCell(row, 4, "=Rel+1", XlsWorkbookEditor::WriteFormula, &error)) << error.toStdString();
        ASSERT_TRUE(ed.setCell(row, 5, QStringLiteral("=D%1*Rate").arg(line), XlsWorkbookEditor::WriteFormula, &error));
        ASSERT_TRUE(ed.setCell(row, 6, g, XlsWorkbookEditor::WriteNumber, &error));
    }
    // SUBTOTAL skips the cells of other SUBTOTALs in its range, so it gives the jobs alone,
    // without the day subtotals.
    ASSERT_TRUE(ed.setCell(2, 7, "=SUBTOTAL(9,D5:D2004)", XlsWorkbookEditor::WriteFormula, &error));
    // SUM(D1:D65536) reads the whole column, totals and array result included.
    ASSERT_TRUE(ed.setCell(3, 7, "=SUM(F5:F2004)+SUM(D1:D65536)", XlsWorkbookEditor::WriteFormula, &error));
    ASSERT_TRUE(ed.save(&error)) << error.toStdString();

    EXPECT_EQ(ed.workbook()->formulasOverBudget(), 0);
    const QJsonObject s = referencesOf(file)["sheet"].toObject()["Order List"].toObject();
    EXPECT_EQ(s["always"].toArray(), QJsonArray());
    ASSERT_EQ(s["arrays"].toArray().size(), 1);
    EXPECT_FALSE(s["arrays"].toArray()[0].toObject()["always"].toBool());
    EXPECT_EQ(s["arrays"].toArray()[0].toObject()["refs"].toArray(), texts({"D5:D2004", "G5:G2004"}));

    const QJsonObject cells = sheetOf(xlrdCells(file), "Order List");
    struct ValueCase {
        const char *what;
        int row, column;
        double expected;
    } values[] = {
        {"D2005 =SUM(D5:D2004)", 2004, 3, jobs + subtotals},
        {"D2006 {=SUM(D5:D2004*G5:G2004)}", 2005, 3, weighted},
        {"H3 =SUBTOTAL(9,D5:D2004)", 2, 7, jobs},
        {"H4 =SUM(F5:F2004)+SUM(D1:D65536)", 3, 7, rated + 2 * (jobs + subtotals) + weighted},
        {"E19 =Rel+1, nine rows on from E10 (100)", 18, 4, 109},
        {"E1994 =Rel+1, four rows below a subtotal", 1993, 4, 4},
        {"F2005 =D2005*Rate", 2004, 5, (jobs + subtotals) * 2.5},
        {"D20 =SUBTOTAL(9,D11:D19)", 19, 3, 1 + 2 + 3 + 4 + 5 + 6 + 7 + 1 + 2},
    };
    for (const ValueCase &v : values)
        EXPECT_EQ(cellValue(cells, v.row, v.column).toDouble(), v.expected) << v.what;
}
