/*
 * Writes workbooks through BiffWorkbook's setters and saves them. Two outside readers, xlrd under
 * Python and ParseExcel under Perl, then read each file back through runOracle, so every check
 * compares what the writer was told against what an independent parser sees. A table of cell cases
 * drives one round trip over cell kinds, bold, alignment and number formats at the sheet's edges.
 * Other tests spread 10,000 distinct strings over many CONTINUE records, check that refused calls
 * leave the workbook unchanged, that formats are shared and capped, and that a failed save keeps
 * the previous file.
 */
#include "platform/xls/BiffWorkbook.h"

#include "tests/platform/xls/XlsOracle.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestFolders.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using Align = BiffWorkbook::Align;

// Runs the xlrd dump script and parses its JSON. Every workbook here has one sheet, so any other
// count is a failure; when there is no sheet an empty object comes back, so later lookups just
// yield defaults.
QJsonObject readWithXlrd(const QString &file)
{
    const QString out = runOracle(debianPython(), {oracleScript("xlrd_dump.py"), file});
    const QJsonObject book = QJsonDocument::fromJson(out.toUtf8()).object();
    const QJsonArray sheets = book["sheets"].toArray();
    EXPECT_EQ(sheets.size(), 1);
    return sheets.isEmpty() ? QJsonObject() : sheets[0].toObject();
}

// Row and column joined as "row,col", e.g. "65535,0"; both readers' results and the expected
// values are keyed this way.
QString cellKey(int row, int col) { return QStringLiteral("%1,%2").arg(row).arg(col); }

// Indexes the sheet's cell array by cellKey; should the dump list a cell twice, the later entry
// wins.
QMap<QString, QJsonObject> cellsByKey(const QJsonObject &sheet)
{
    QMap<QString, QJsonObject> m;
    for (const auto &v : sheet["cells"].toArray()) {
        const QJsonObject c = v.toObject();
        m.insert(cellKey(c["row"].toInt(), c["col"].toInt()), c);
    }
    return m;
}

// Perl's reader: the sheet name and, per cell, bold, alignment and value.
struct PerlCell {
    bool bold = false;
    int align = 0;
    QString value;
};

// Parses the Perl dump line by line. A two-field "sheet" line sets *sheetName, so the pointer must
// not be null. Each five-field line is row, column, bold flag ("1" for bold), alignment code and
// value, and any other line is ignored.
QMap<QString, PerlCell> readWithParseExcel(const QString &file, QString *sheetName)
{
    QMap<QString, PerlCell> m;
    const QString out = runOracle("/usr/bin/perl", {oracleScript("parseexcel_dump.pl"), file});
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split('\t');
        if (f.size() == 2 && f[0] == "sheet") {
            *sheetName = f[1];
        } else if (f.size() == 5) {
            // The dump escapes tabs, line breaks and backslashes so a value fits in one field;
            // these replacements turn them back.
            QString v = f[4];
            v.replace("\\t", "\t").replace("\\n", "\n").replace("\\r", "\r").replace("\\\\", "\\");
            m.insert(cellKey(f[0].toInt(), f[1].toInt()), PerlCell{f[2] == "1", f[3].toInt(), v});
        }
    }
    return m;
}

// One expected cell. kind picks the setter, and number carries the value for both number and date
// kinds. The last two fields are what xlrd should report, which can differ from kind because xlrd
// classes a number by its format: the h:mm:ss case is written as a number yet read as a date.
struct CellCase {
    int row, col;
    const char *kind;  // "text", "number", "date", "blank"
    QString text;
    double number;
    bool bold;
    Align align;
    QString format;     // "" leaves the cell's format alone
    const char *xlrdType;
    QString xlrdFormat;
};

// Greek, CJK and accented Latin plus one four-byte UTF-8 character that needs a UTF-16 surrogate
// pair, so the text must survive a wide encoding.
const QString Wide = QString::fromUtf8("Ωμέγα 東京 \xF0\x9F\x94\xA7 Zürich");

const std::vector<CellCase> &cellCases()
{
    // The cases reach the edges: an empty text, the last column (255) and last row (65535), 1e300,
    // negative zero, the values either side of 2^29, and the text format "@" on the last row. xlrd
    // expects "General" wherever no format is set.
    static const std::vector<CellCase> cases = {
        {0, 0, "text", "Job", 0, true, Align::Centre, "", "text", "General"},
        {0, 1, "text", "Pieces", 0, true, Align::Right, "", "text", "General"},
        {0, 2, "text", "", 0, false, Align::Left, "", "text", "General"},
        {1, 0, "text", Wide, 0, false, Align::Left, "", "text", "General"},
        {1, 1, "number", "", 42, false, Align::General, "#,##0", "number", "#,##0"},
        {1, 2, "number", "", 1234.5, false, Align::General, "#,##0.0", "number", "#,##0.0"},
        {1, 3, "number", "", 0.125, false, Align::General, "0.0%", "number", "0.0%"},
        {1, 4, "number", "", 3.14159265358979, true, Align::Right, "###0", "number", "###0"},
        {1, 5, "number", "", -17.25, false, Align::General, "#,##0.00", "number", "#,##0.00"},
        {1, 6, "date", "", 45000.5, false, Align::General, "m/d/y h:mm", "date", "m/d/y h:mm"},
        {1, 7, "date", "", 45000, false, Align::Centre, "m/d/y", "date", "m/d/y"},
        {1, 8, "number", "", 0.5, false, Align::General, "h:mm:ss", "date", "h:mm:ss"},
        {1, 9, "number", "", 0.1, false, Align::General, "m/d h:mm AM/PM", "date", "m/d h:mm AM/PM"},
        {2, 0, "blank", "", 0, true, Align::Right, "", "blank", "General"},
        {2, 1, "number", "", 1, false, Align::General, "", "number", "General"},
        {2, 2, "number", "", -2, false, Align::General, "", "number", "General"},
        {2, 3, "number", "", 3.5, true, Align::General, "", "number", "General"},
        {2, 4, "number", "", 1e300, false, Align::General, "", "number", "General"},
        {2, 5, "number", "", 536870911, false, Align::General, "", "number", "General"},
        {2, 6, "number", "", 536870912, false, Align::General, "", "number", "General"},
        {2, 7, "number", "", -0.0, false, Align::General, "", "number", "General"},
        {3, 255, "text", "last column", 0, false, Align::General, "", "text", "General"},
        {70, 3, "number", "", 12345678.91, false, Align::General, "#,##0.000", "number", "#,##0.000"},
        {65535, 0, "text", "last row", 0, true, Align::General, "@", "text", "@"},
    };
    return cases;
}

// Applies one case through the public setters: the value first, then bold and any non-General
// alignment, then a number format. Dates skip that last step because setDate already took their
// format. A blank case uses ensureCell so the cell exists to carry bold and alignment.
void fill(BiffWorkbook &wb, const CellCase &c)
{
    QString e;
    const std::string where = cellKey(c.row, c.col).toStdString();
    bool ok = false;
    if (QLatin1String(c.kind) == "text")
        ok = wb.setText(c.row, c.col, c.text, &e);
    else if (QLatin1String(c.kind) == "number")
        ok = wb.setNumber(c.row, c.col, c.number, &e);
    else if (QLatin1String(c.kind) == "date")
        ok = wb.setDate(c.row, c.col, c.number, c.format, &e);
    else
        ok = wb.ensureCell(c.row, c.col, &e);
    // Each later step runs only if the earlier ones succeeded, so e holds the first refusal.
    if (ok && c.bold)
        ok = wb.setBold(c.row, c.col, &e);
    if (ok && c.align != Align::General)
        ok = wb.setAlignment(c.row, c.col, c.align, &e);
    if (ok && !c.format.isEmpty() && QLatin1String(c.kind) != "date")
        ok = wb.setNumberFormat(c.row, c.col, c.format, &e);
    // ASSERT_TRUE here returns only from fill, so a failing case is reported and the caller's loop
    // goes on to the next one.
    ASSERT_TRUE(ok) << where << " " << e.toStdString();
}

// How many records of one type the workbook globals hold.
int globalsRecordCount(const QByteArray &stream, quint16 wanted)
{
    // Each BIFF record starts with a little-endian 16-bit type and length, so the walk steps 4 +
    // len bytes at a time.
    int n = 0;
    for (qsizetype at = 0; at + 4 <= stream.size();) {
        const quint16 type = quint16(uchar(stream[at]) | uchar(stream[at + 1]) << 8);
        const quint16 len = quint16(uchar(stream[at + 2]) | uchar(stream[at + 3]) << 8);
        n += type == wanted;
        // The first EOF record ends the globals substream, so worksheet records after it are never
        // counted; the EOF itself is counted when it is the wanted type.
        if (type == 0x000A)
            break;
        at += 4 + len;
    }
    return n;
}

} // namespace

// Each test gets a TestFolders folder and a book.xls path inside it.
class BiffWorkbookFile : public ::testing::Test {
protected:
    TestFolders tf;
    QString file = tf.root() + "book.xls";
};

// One workbook of every cell kind and format, read back by xlrd and by
// Perl's ParseExcel.
TEST_F(BiffWorkbookFile, ReadersSeeTheCellsFormatsWidthsAndFrozenRows)
{
    BiffWorkbook wb;
    for (const CellCase &c : cellCases())
        fill(wb, c);
    QString e;
    // xlrd reports widths in 1/256 of a character: 11 gives 2816, 20 gives 5120, 0.5 gives 128 and
    // 0 stays 0. Column 3 is never set and must be absent.
    ASSERT_TRUE(wb.setColumnWidth(0, 11, &e));
    ASSERT_TRUE(wb.setColumnWidth(1, 20, &e));
    ASSERT_TRUE(wb.setColumnWidth(2, 20, &e));
    ASSERT_TRUE(wb.setColumnWidth(5, 0.5, &e));
    ASSERT_TRUE(wb.setColumnWidth(6, 0, &e));
    // Freezing four rows shows up in xlrd as frozen with a horizontal split at 4.
    wb.setFrozenRows(4);
    ASSERT_TRUE(wb.save(file, &e)) << e.toStdString();

    const QJsonObject sheet = readWithXlrd(file);
    EXPECT_EQ(sheet["name"].toString(), "Sheet1");
    // The cells at row 65535 and column 255 make xlrd report the full 65536 rows and 256 columns.
    EXPECT_EQ(sheet["nrows"].toInt(), 65536);
    EXPECT_EQ(sheet["ncols"].toInt(), 256);
    EXPECT_EQ(sheet["defcolwidth"].toInt(), 8);
    EXPECT_EQ(sheet["default_row_height"].toInt(), 255);
    EXPECT_TRUE(sheet["frozen"].toBool());
    EXPECT_EQ(sheet["horz_split_pos"].toInt(), 4);
    const QJsonObject widths = sheet["widths"].toObject();
    EXPECT_EQ(widths["0"].toInt(), 2816);
    EXPECT_EQ(widths["1"].toInt(), 5120);
    EXPECT_EQ(widths["2"].toInt(), 5120);
    EXPECT_EQ(widths["5"].toInt(), 128);
    EXPECT_EQ(widths["6"].toInt(), 0);
    EXPECT_FALSE(widths.contains("3"));

    const auto cells = cellsByKey(sheet);
    EXPECT_EQ(cells.size(), qsizetype(cellCases().size()));
    for (const CellCase &c : cellCases()) {
        const QString key = cellKey(c.row, c.col);
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(cells.contains(key));
        const QJsonObject got = cells[key];
        EXPECT_EQ(got["type"].toString(), QLatin1String(c.xlrdType));
        if (QLatin1String(c.kind) == "text") {
            EXPECT_EQ(got["value"].toString(), c.text);
        } else if (QLatin1String(c.kind) != "blank") {
            const double v = got["value"].toDouble();
            // xlrd's numbers arrive through JSON as doubles and must match exactly.
            EXPECT_EQ(v, c.number);
        }
        EXPECT_EQ(got["bold"].toBool(), c.bold);
        // Bold is also checked as the font weight, 700 for bold and 400 otherwise.
        EXPECT_EQ(got["weight"].toInt(), c.bold ? 700 : 400);
        // The Align enum's integer values are compared directly with the readers' alignment codes.
        EXPECT_EQ(got["align"].toInt(), int(c.align));
        EXPECT_EQ(got["format"].toString(), c.xlrdFormat);
    }

    QString perlSheet;
    const auto perl = readWithParseExcel(file, &perlSheet);
    EXPECT_EQ(perlSheet, "Sheet1");
    for (const CellCase &c : cellCases()) {
        const QString key = cellKey(c.row, c.col);
        SCOPED_TRACE(key.toStdString());
        ASSERT_TRUE(perl.contains(key));
        EXPECT_EQ(perl[key].bold, c.bold);
        EXPECT_EQ(perl[key].align, int(c.align));
        if (QLatin1String(c.kind) == "text") {
            EXPECT_EQ(perl[key].value, c.text);
        } else if (QLatin1String(c.kind) != "blank") {
            // ParseExcel hands values back as text, so numbers are compared only to within a few
            // ULPs after conversion.
            EXPECT_DOUBLE_EQ(perl[key].value.toDouble(), c.number);
        }
    }
}

TEST_F(BiffWorkbookFile, ANewWorkbookWithoutCellsOpens)
{
    BiffWorkbook wb;
    // Zero frozen rows must leave the sheet unfrozen. A sheet with no cells must still open, with
    // zero rows in xlrd and its name in ParseExcel.
    wb.setFrozenRows(0);
    QString e;
    ASSERT_TRUE(wb.save(file, &e)) << e.toStdString();
    const QJsonObject sheet = readWithXlrd(file);
    EXPECT_EQ(sheet["name"].toString(), "Sheet1");
    EXPECT_EQ(sheet["nrows"].toInt(), 0);
    EXPECT_FALSE(sheet["frozen"].toBool());
    QString perlSheet;
    readWithParseExcel(file, &perlSheet);
    EXPECT_EQ(perlSheet, "Sheet1");
}

// 10,000 distinct strings fill many CONTINUE records; long ones and wide
// ones (with surrogate pairs) cross the record boundaries.
TEST_F(BiffWorkbookFile, TwoThousandRowsOfDistinctStringsReadBackExactly)
{
    BiffWorkbook wb;
    QString e;
    QMap<QString, QString> texts;
    QMap<QString, double> numbers;
    int n = 0;
    // 2,000 rows of 11 columns. Columns 0, 2, 4, 6 and 8 hold texts, 5 per row and 10,000 in all;
    // columns 1, 3, 5, 7, 9 and 10 hold numbers.
    for (int r = 0; r < 2000; ++r) {
        for (int c = 0; c < 11; ++c) {
            if (c % 2 == 0 && c < 10) {
                QString s = QStringLiteral("Job %1-%2").arg(r).arg(c);
                // Strings take a variant by n % 7. Case 1 adds up to 299 é; case 2 adds Greek, a
                // surrogate pair and up to 499 CJK characters; case 3 adds 3000 to 3999 plain x;
                // case 4 repeats a surrogate pair up to 899 times. The other cases stay short.
                switch (n % 7) {
                case 1: s += QString::fromUtf8(" Größe ") + QString(n % 300, QChar(u'é')); break;
                case 2: s += QString::fromUtf8(" Ωμέγα \xF0\x9F\x94\xA7") + QString(n % 500, QChar(0x6771)); break;
                case 3: s += QString(3000 + n % 1000, QChar('x')); break;
                case 4: s += QString::fromUtf8(" \xF0\x9F\x94\xA7").repeated(n % 900); break;
                default: break;
                }
                ++n;
                texts.insert(cellKey(r, c), s);
                ASSERT_TRUE(wb.setText(r, c, s, &e));
            } else {
                // Column 9 gives r/100 + 9 and column 7 gives r/3, neither exact in binary. The
                // rest are whole numbers r*11 + c; e.g. row 3 column 1 gives 34.
                const double v = (c == 9) ? r * 0.01 + c : (c == 7 ? r / 3.0 : r * 11 + c);
                numbers.insert(cellKey(r, c), v);
                ASSERT_TRUE(wb.setNumber(r, c, v, &e));
            }
        }
    }
    ASSERT_EQ(n, 10000);
    // One text of the largest allowed length adds a 2001st row.
    ASSERT_TRUE(wb.setText(2000, 0, QString(BiffWorkbook::MaxTextLength, QChar(0x4E2D)), &e));
    texts.insert(cellKey(2000, 0), QString(BiffWorkbook::MaxTextLength, QChar(0x4E2D)));
    ASSERT_TRUE(wb.save(file, &e)) << e.toStdString();
    // More than 100 CONTINUE records in the globals shows the strings really spilled across record
    // boundaries.
    EXPECT_GT(globalsRecordCount(*wb.workbookStream(&e), 0x003C), 100);  // CONTINUE

    const auto cells = cellsByKey(readWithXlrd(file));
    EXPECT_EQ(cells.size(), texts.size() + numbers.size());
    // wrong counts every mismatch, texts and numbers together, but only the first four raise their
    // own failure message.
    int wrong = 0;
    // A key missing from xlrd's output yields an empty object and so counts as a mismatch.
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        if (cells.value(it.key())["value"].toString() != it.value() && ++wrong < 5)
            ADD_FAILURE() << "text differs at " << it.key().toStdString();
    for (auto it = numbers.cbegin(); it != numbers.cend(); ++it)
        if (cells.value(it.key())["value"].toDouble() != it.value() && ++wrong < 5)
            ADD_FAILURE() << "number differs at " << it.key().toStdString();
    EXPECT_EQ(wrong, 0);

    QString perlSheet;
    const auto perl = readWithParseExcel(file, &perlSheet);
    // ParseExcel is checked only on the texts.
    wrong = 0;
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        if (perl.value(it.key()).value != it.value() && ++wrong < 5)
            ADD_FAILURE() << "ParseExcel text differs at " << it.key().toStdString();
    EXPECT_EQ(wrong, 0);
}

// Each refusal gives a message and leaves the workbook as it was.
TEST(BiffWorkbook, OutOfRangeAndBadValuesAreRefused)
{
    BiffWorkbook wb;
    QString e;
    ASSERT_TRUE(wb.setText(0, 0, "kept", &e));
    ASSERT_TRUE(wb.setColumnWidth(0, 11, &e));
    // The whole stream is captured so the refusals can be shown to change no byte of it.
    const auto before = wb.workbookStream(&e);
    ASSERT_TRUE(before);

    // Each entry goes one step past a limit: column 256, row 65536, a negative index, an empty or
    // 256-character format, a date with no format, a text one past MaxTextLength, NaN and
    // infinity, and widths outside 0 to 255.
    const std::vector<std::pair<const char *, std::function<bool(QString *)>>> refusals = {
        {"column 256", [&](QString *x) { return wb.setText(0, 256, "x", x); }},
        {"row 65536", [&](QString *x) { return wb.setText(65536, 0, "x", x); }},
        {"negative row", [&](QString *x) { return wb.setNumber(-1, 0, 1, x); }},
        {"negative column", [&](QString *x) { return wb.ensureCell(0, -1, x); }},
        {"bold past the last row", [&](QString *x) { return wb.setBold(65536, 0, x); }},
        {"alignment past the last column", [&](QString *x) { return wb.setAlignment(0, 256, Align::Left, x); }},
        {"format past the last column", [&](QString *x) { return wb.setNumberFormat(0, 300, "0", x); }},
        {"blank past the last row", [&](QString *x) { return wb.setBlank(70000, 0, x); }},
        {"empty format", [&](QString *x) { return wb.setNumberFormat(0, 0, "", x); }},
        {"format too long", [&](QString *x) { return wb.setNumberFormat(0, 0, QString(256, '0'), x); }},
        {"date without format", [&](QString *x) { return wb.setDate(0, 0, 45000, "", x); }},
        {"oversized text", [&](QString *x) { return wb.setText(0, 0, QString(BiffWorkbook::MaxTextLength + 1, 'a'), x); }},
        {"not a number", [&](QString *x) { return wb.setNumber(0, 0, std::nan(""), x); }},
        {"infinite date", [&](QString *x) { return wb.setDate(0, 0, INFINITY, "m/d/y", x); }},
        {"width of column 256", [&](QString *x) { return wb.setColumnWidth(256, 10, x); }},
        {"negative width", [&](QString *x) { return wb.setColumnWidth(0, -1, x); }},
        {"width past 255 characters", [&](QString *x) { return wb.setColumnWidth(0, 256, x); }},
    };
    // Every refusal must both return false and fill in its error message.
    for (const auto &[name, call] : refusals) {
        QString error;
        EXPECT_FALSE(call(&error)) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
    }
    EXPECT_EQ(wb.text(0, 0), "kept");
    EXPECT_EQ(wb.numberFormat(0, 0), "General");
    // The kept cell, its General format and the serialized stream must all be exactly as they were
    // before the refusals.
    EXPECT_EQ(wb.workbookStream(&e), before);
}

TEST(BiffWorkbook, TooManyNumberFormatsAreRefused)
{
    BiffWorkbook wb;
    QString e;
    // Each row gets its own distinct custom format until the limit is reached.
    for (int i = 0; i < BiffWorkbook::MaxCustomFormats; ++i)
        ASSERT_TRUE(wb.setNumberFormat(i, 0, QStringLiteral("0.0\"u%1\"").arg(i), &e)) << i;
    // Reusing a format or a built-in one is still fine.
    EXPECT_TRUE(wb.setNumberFormat(500, 0, "0.0\"u7\"", &e));
    EXPECT_TRUE(wb.setNumberFormat(501, 0, "#,##0", &e));
    e.clear();
    // One new custom format beyond the limit is refused, and the refusal must not even create the
    // cell.
    EXPECT_FALSE(wb.setNumberFormat(502, 0, "0.0\"one too many\"", &e));
    EXPECT_FALSE(e.isEmpty());
    EXPECT_EQ(wb.cellKind(502, 0), BiffWorkbook::CellKind::None);
    // The workbook still serializes with the full set of formats.
    EXPECT_TRUE(wb.workbookStream(&e));
}

// Equal formatting shares one XF record; changing a value keeps the format.
TEST(BiffWorkbook, EditModelKeepsFormatsAcrossValueChanges)
{
    BiffWorkbook wb;
    QString e;
    // Formatting an empty cell creates it as a blank cell.
    ASSERT_TRUE(wb.setBold(0, 0, &e));
    EXPECT_EQ(wb.cellKind(0, 0), BiffWorkbook::CellKind::Blank);
    ASSERT_TRUE(wb.setAlignment(0, 0, Align::Centre, &e));
    ASSERT_TRUE(wb.setNumberFormat(0, 0, "0.0%", &e));
    // Changing the value from number to text to blank keeps the bold, the alignment and the format
    // on the cell.
    ASSERT_TRUE(wb.setNumber(0, 0, 0.5, &e));
    ASSERT_TRUE(wb.setText(0, 0, "now text", &e));
    EXPECT_TRUE(wb.isBold(0, 0));
    EXPECT_EQ(wb.alignment(0, 0), Align::Centre);
    EXPECT_EQ(wb.numberFormat(0, 0), "0.0%");
    EXPECT_EQ(wb.cellKind(0, 0), BiffWorkbook::CellKind::Text);
    ASSERT_TRUE(wb.setBlank(0, 0, &e));
    EXPECT_EQ(wb.cellKind(0, 0), BiffWorkbook::CellKind::Blank);
    EXPECT_TRUE(wb.isBold(0, 0));

    // 1,000 cells with one and the same formatting add one XF record (20
    // bytes of body) over a workbook with a single such cell.
    BiffWorkbook one, many;
    ASSERT_TRUE(one.setBold(0, 0, &e));
    for (int r = 0; r < 1000; ++r)
        ASSERT_TRUE(many.setBold(r, 0, &e));
    // 0x00E0 is the XF record type, counted among the globals.
    const auto count = [](const QByteArray &s) { return globalsRecordCount(s, 0x00E0); };
    // One bold cell and 1,000 identically bold cells must produce the same XF count, 17 here, so
    // equal formatting is stored once.
    EXPECT_EQ(count(*one.workbookStream(&e)), count(*many.workbookStream(&e)));
    EXPECT_EQ(count(*one.workbookStream(&e)), 17);
}

TEST_F(BiffWorkbookFile, AFailedSaveKeepsTheOldFile)
{
    // Same path as the fixture's file. It first holds the text "old workbook", which the failed
    // save must leave untouched.
    const QString file = tf.root() + "book.xls";
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old workbook");
    }
    BiffWorkbook wb;
    QString e;
    ASSERT_TRUE(wb.setText(0, 0, "new", &e));
    {
        // The disk fills up half way through the new workbook.
        ScopedFileSizeLimit full(1024);
        // With writes capped at 1024 bytes the save must fail partway; the cap lasts only for this
        // block.
        ASSERT_TRUE(full.active());
        EXPECT_FALSE(wb.save(file, &e));
    }
    EXPECT_FALSE(e.isEmpty());
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old workbook");
    // Hidden files are listed too, so even a hidden temporary left beside the target would show.
    EXPECT_EQ(QDir(tf.root()).entryList(QDir::Files | QDir::Hidden), QStringList{"book.xls"});

    // A name however long: the temporary's own name does not grow with it.
    const QString longName = tf.root() + QString(250, 'b') + ".xls";
    e.clear();
    // A 254-character file name must still save, so the temporary's name must not be built by
    // lengthening the target's.
    EXPECT_TRUE(wb.save(longName, &e)) << e.toStdString();

    e.clear();
    // A target in a folder that does not exist fails with a message.
    EXPECT_FALSE(wb.save(tf.root() + "no such folder/book.xls", &e));
    EXPECT_FALSE(e.isEmpty());
}
