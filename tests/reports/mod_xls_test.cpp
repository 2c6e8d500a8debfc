// The workbook module: column letters, the cell kinds, formats, widths and
// frozen rows as an independent reader finds them in the written file, and
// creating, writing and saving when the file system refuses.
#include "reports/ModXLS.h"

#include "platform/DateSerial.h"
#include "platform/OwnedTemporaries.h"
#include "tests/platform/xls/XlsOracle.h"
#include "tests/support/RecordingPrompter.h"
#include "tests/support/TestFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QJsonObject ReadSheet(const QString &file)
{
    const QString out = runOracle(debianPython(), {oracleScript("xlrd_dump.py"), file});
    const QJsonArray sheets = QJsonDocument::fromJson(out.toUtf8()).object()["sheets"].toArray();
    EXPECT_EQ(sheets.size(), 1);
    return sheets.isEmpty() ? QJsonObject() : sheets[0].toObject();
}

QMap<QPair<int, int>, QJsonObject> Cells(const QJsonObject &sheet)
{
    QMap<QPair<int, int>, QJsonObject> m;
    for (const auto &v : sheet["cells"].toArray()) {
        const QJsonObject c = v.toObject();
        m.insert({c["row"].toInt(), c["col"].toInt()}, c);
    }
    return m;
}

TEST(XlsColumns, LettersAndIndexes)
{
    const struct {
        int number;
        const char *letters;
    } letters[] = {{-3, "A"}, {0, "A"}, {1, "A"}, {2, "B"}, {26, "Z"}, {27, "AA"}, {28, "AB"},
                   {52, "AZ"}, {53, "BA"}, {78, "BZ"}, {79, "CA"}, {256, "IV"}};
    for (const auto &c : letters)
        EXPECT_EQ(XlsColumnLetters(c.number), QLatin1String(c.letters)) << c.number;

    const struct {
        const char *letters;
        int index;
    } indexes[] = {{"", 1}, {"A", 1}, {"Z", 26}, {"AA", 27}, {"AB", 28}, {"AZ", 52}, {"BA", 53}, {"IV", 256},
                   // Only the first and the last letter count.
                   {"ABC", 29}};
    for (const auto &c : indexes)
        EXPECT_EQ(XlsColumnIndex(QLatin1String(c.letters)), c.index) << c.letters;

    // Each number from 1 to 256 survives the way there and back.
    for (int n = 1; n <= 256; ++n)
        EXPECT_EQ(XlsColumnIndex(XlsColumnLetters(n)), n) << n;
}

// Every write kind and format in one workbook, read back by xlrd.
TEST(XlsModule, CellsFormatsWidthsAndFrozenRowsReadBack)
{
    TestFolders tf;
    RecordingPrompter prompter;
    const QString file = tf.root() + "cells.xls";
    TXLSmod m;
    EXPECT_FALSE(m.XlsOpen);
    EXPECT_FALSE(m.XlsOpen2);
    ASSERT_TRUE(m.CreateXlsWorkbook(file, true));
    EXPECT_TRUE(m.XlsOpen);
    EXPECT_EQ(m.XlsFileName, file);
    EXPECT_EQ(m.XlsSheetIndex, 0);
    EXPECT_EQ(m.XlsSheetName, "Sheet1");

    const double day = EncodeDateSerial(2026, 3, 7);
    struct Case {
        const char *name;
        QVariant value;
        int kind;
        const char *type;    // xlrd's cell type
        QVariant expected;   // value read back
        const char *format;  // format read back
    };
    const Case cases[] = {
        {"text", QStringLiteral("Hello"), 0, "text", QStringLiteral("Hello"), "General"},
        {"number as text kind", 5, 0, "text", QStringLiteral("5"), "General"},
        {"any other kind is text", QStringLiteral("x"), 9, "text", QStringLiteral("x"), "General"},
        {"number", 12.5, 2, "number", 12.5, "General"},
        {"numeric text as number", QStringLiteral(" 1500 "), 2, "number", 1500.0, "General"},
        {"not a number becomes text", QStringLiteral("abc"), 2, "text", QStringLiteral("abc"), "General"},
        {"null number becomes empty text", QVariant(), 2, "text", QString(), "General"},
        {"date only", day, 3, "date", day, "m/d/yyyy"},
        {"time only", 0.75, 3, "date", 0.75, "h:mm AM/PM"},
        {"date and time", day + 0.5, 3, "date", day + 0.5, "m/d/yyyy h:mm AM/PM"},
        {"a date that is no number", QStringLiteral("soon"), 3, "text", QStringLiteral("soon"), "General"},
    };
    for (int i = 0; i < int(std::size(cases)); ++i)
        m.SetXlsCell(i, 0, cases[i].value, cases[i].kind);

    // The twelve number formats, one per row in column 1; index 12 and -1
    // leave a cell's format as it was.
    const char *formats[] = {"###0", "#,##0", "#,##0.0", "#,##0.00", "#,##0.000", "0.0%",
                             "0.00%", "h:mm:ss", "m/d/yy", "m/d", "m/d h:mm", "m/d h:mm AM/PM"};
    for (int i = 0; i < 12; ++i) {
        m.SetXlsCell(i, 1, 1234.5, 2);
        m.SetXlsCellNumberFormat(i, 1, i);
    }
    m.SetXlsCell(0, 2, 7, 2);
    m.SetXlsCellNumberFormat(0, 2, 3);
    m.SetXlsCellNumberFormat(0, 2, 12);
    m.SetXlsCellNumberFormat(0, 2, -1);
    m.SetXlsCellNumberFormat(1, 2, 12);   // creates the cell, no format

    // Bold (the flag is not used), alignment codes, a value written over a
    // formatted cell keeps the format.
    m.SetXlsCellBold(0, 3, false);
    m.SetXlsCell(0, 3, QStringLiteral("bold"), 0);
    const int aligns[] = {1, 2, 3, 7};
    for (int i = 0; i < 4; ++i) {
        m.SetXlsCell(i + 1, 3, QStringLiteral("a"), 0);
        m.SetXlsCellAlignment(i + 1, 3, aligns[i]);
    }

    // Kind 1 writes formulas with their results; one that does not compile
    // is written as its text.
    const struct {
        const char *text;
        const char *type;
        QVariant value;
    } formulas[] = {
        {"=SUM(B1:B3)", "number", 3703.5},
        {"=SUM(B17:B19)", "number", 0.0},
        {"=B1*2+C1", "number", 2469.0 + 7},
        {"=IF(B1>1000,\"big\",\"small\")&\"!\"", "text", QStringLiteral("big!")},
        {"=ROUND(AVERAGE(B1:B4)/3,1)", "number", 411.5},
        {"=NOSUCH(1)", "text", QStringLiteral("=NOSUCH(1)")},
    };
    for (int i = 0; i < int(std::size(formulas)); ++i)
        m.SetXlsCell(i, 4, QString::fromUtf8(formulas[i].text), 1);
    EXPECT_EQ(m.GetXlsCellType(0, 4), 8);
    EXPECT_EQ(m.GetXlsCellType(5, 4), 5);

    // Only column 5 gets a width: columns 0 to 4 keep the sheet's default
    // instead of being hidden.
    m.SetXlsColumnWidth(5, 12);
    m.SetXlsColumnWidth(7, 8.5);
    EXPECT_EQ(m.XlsColumnWidths.size(), 8);
    EXPECT_TRUE(m.ApplyXlsColumnWidths());
    m.SetXlsFrozenRows(4);
    m.PrepareXlsSheets();
    EXPECT_TRUE(m.WriteXlsWorkbook());
    EXPECT_TRUE(m.SaveXlsWorkbook());
    m.CloseXlsWorkbooks();
    EXPECT_FALSE(m.XlsOpen);
    EXPECT_TRUE(m.XlsFileName.isEmpty());
    EXPECT_TRUE(prompter.boxes.isEmpty());

    const QJsonObject sheet = ReadSheet(file);
    EXPECT_EQ(sheet["name"].toString(), "Sheet1");
    const auto cells = Cells(sheet);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QJsonObject c = cells.value({i, 0});
        EXPECT_EQ(c["type"].toString(), QLatin1String(cases[i].type));
        if (cases[i].expected.typeId() == QMetaType::QString)
            EXPECT_EQ(c["value"].toString(), cases[i].expected.toString());
        else
            EXPECT_DOUBLE_EQ(c["value"].toDouble(), cases[i].expected.toDouble());
        EXPECT_EQ(c["format"].toString(), QLatin1String(cases[i].format));
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(cells.value({i, 1})["format"].toString(), QLatin1String(formats[i])) << i;
        EXPECT_DOUBLE_EQ(cells.value({i, 1})["value"].toDouble(), 1234.5);
    }
    EXPECT_EQ(cells.value({0, 2})["format"].toString(), "#,##0.00");
    EXPECT_EQ(cells.value({1, 2})["type"].toString(), "blank");
    EXPECT_EQ(cells.value({1, 2})["format"].toString(), "General");
    EXPECT_TRUE(cells.value({0, 3})["bold"].toBool());
    EXPECT_EQ(cells.value({0, 3})["value"].toString(), "bold");
    EXPECT_FALSE(cells.value({1, 3})["bold"].toBool());
    // xlrd's codes: 1 left, 2 centre, 3 right, 0 general.
    EXPECT_EQ(cells.value({1, 3})["align"].toInt(), 1);
    EXPECT_EQ(cells.value({2, 3})["align"].toInt(), 2);
    EXPECT_EQ(cells.value({3, 3})["align"].toInt(), 3);
    EXPECT_EQ(cells.value({4, 3})["align"].toInt(), 0);

    for (int i = 0; i < int(std::size(formulas)); ++i) {
        SCOPED_TRACE(formulas[i].text);
        const QJsonObject c = cells.value({i, 4});
        EXPECT_EQ(c["type"].toString(), QLatin1String(formulas[i].type));
        if (formulas[i].value.typeId() == QMetaType::QString)
            EXPECT_EQ(c["value"].toString(), formulas[i].value.toString());
        else
            EXPECT_DOUBLE_EQ(c["value"].toDouble(), formulas[i].value.toDouble());
    }
    {
        // The cells are formulas, not texts.
        TXLSmod back;
        QString name;
        ASSERT_TRUE(back.OpenXlsWorkbook(file, name));
        QVariant v;
        EXPECT_EQ(back.GetXlsCellType(0, 4), 8);
        EXPECT_TRUE(back.GetXlsCell(0, 4, v));
        EXPECT_EQ(v.toString(), "SUM(B1:B3)");
        EXPECT_EQ(back.GetXlsCellType(3, 4), 9);
        EXPECT_EQ(back.GetXlsCellType(5, 4), 5);
    }

    const QJsonObject widths = sheet["widths"].toObject();
    EXPECT_EQ(widths.keys(), (QStringList{"5", "7"}));
    EXPECT_EQ(widths["5"].toInt(), 12 * 256);
    EXPECT_EQ(widths["7"].toInt(), int(8.5 * 256));
    EXPECT_EQ(sheet["defcolwidth"].toInt(), 8);
    EXPECT_TRUE(sheet["frozen"].toBool());
    EXPECT_EQ(sheet["horz_split_pos"].toInt(), 4);
}

TEST(XlsModule, CreatingOverAFileThatStaysWritesNothing)
{
    TestFolders tf;
    RecordingPrompter prompter;

    // An old workbook is replaced, and stays whole until the new one is.
    const QString old = tf.writeFile("old.xls", "old bytes");
    {
        TXLSmod m;
        ASSERT_TRUE(m.CreateXlsWorkbook(old));
        QFile kept(old);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), QByteArray("old bytes"));
        m.SetXlsCell(0, 0, QStringLiteral("new"), 0);
        EXPECT_TRUE(m.SaveXlsWorkbook());
        EXPECT_EQ(Cells(ReadSheet(old)).value({0, 0})["value"].toString(), "new");
    }
    EXPECT_TRUE(prompter.boxes.isEmpty());

    // Something that cannot be written (here a folder with a file in it)
    // is reported and left as it was.
    const QString stuck = tf.root() + "stuck.xls";
    tf.writeFile("stuck.xls/inside", "x");
    TXLSmod m;
    EXPECT_FALSE(m.CreateXlsWorkbook(stuck));
    EXPECT_FALSE(m.XlsOpen);
    ASSERT_EQ(prompter.boxes.size(), 1);
    EXPECT_EQ(prompter.lastText(), stuck + " currently open by another application!");
    EXPECT_EQ(prompter.lastCaption(), "Can not create file");
    EXPECT_TRUE(QFileInfo(stuck).isDir());
    EXPECT_TRUE(QFileInfo::exists(stuck + "/inside"));
    // Nothing open: writing and saving do nothing.
    EXPECT_TRUE(m.WriteXlsWorkbook());
    EXPECT_TRUE(m.SaveXlsWorkbook());
    EXPECT_TRUE(QFileInfo(stuck).isDir());
}

TEST(XlsModule, WritingIntoAMissingFolderFailsWithoutAFile)
{
    TestFolders tf;
    RecordingPrompter prompter;
    const QString file = tf.root() + "missing/folder/book.xls";
    TXLSmod m;
    ASSERT_TRUE(m.CreateXlsWorkbook(file));
    m.SetXlsCell(0, 0, 1, 2);
    EXPECT_FALSE(m.SaveXlsWorkbook());
    EXPECT_THROW(m.WriteXlsWorkbook(), XlsError);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QDir(tf.root() + "missing").exists());
}

TEST(XlsModule, EachWriteHoldsTheCellsOfItsMoment)
{
    TestFolders tf;
    RecordingPrompter prompter;
    const QString file = tf.root() + "again.xls";
    TXLSmod m;
    ASSERT_TRUE(m.CreateXlsWorkbook(file));
    m.SetXlsCell(0, 0, QStringLiteral("first"), 0);
    EXPECT_TRUE(m.WriteXlsWorkbook());
    EXPECT_EQ(Cells(ReadSheet(file)).value({0, 0})["value"].toString(), "first");
    // Saving again without a change writes the same workbook; a file
    // removed in between comes back.
    QFile::remove(file);
    EXPECT_TRUE(m.SaveXlsWorkbook());
    EXPECT_EQ(Cells(ReadSheet(file)).value({0, 0})["value"].toString(), "first");
    // Every kind of change reaches the next write.
    m.SetXlsCell(0, 0, QStringLiteral("second"), 0);
    m.SetXlsCellBold(0, 0);
    m.SetXlsColumnWidth(0, 20);
    m.ApplyXlsColumnWidths();
    m.SetXlsFrozenRows(1);
    EXPECT_TRUE(m.SaveXlsWorkbook());
    const QJsonObject sheet = ReadSheet(file);
    const QJsonObject a1 = Cells(sheet).value({0, 0});
    EXPECT_EQ(a1["value"].toString(), "second");
    EXPECT_TRUE(a1["bold"].toBool());
    EXPECT_EQ(sheet["widths"].toObject()["0"].toInt(), 20 * 256);
    EXPECT_EQ(sheet["horz_split_pos"].toInt(), 1);
}

TEST(XlsModule, RefusedOperationsRaise)
{
    TXLSmod m;
    ASSERT_TRUE(m.CreateXlsWorkbook(QDir::tempPath() + "/never-written-refused.xls"));
    EXPECT_THROW(m.SetXlsCellBold(70000, 0), XlsError);
    EXPECT_THROW(m.SetXlsCellAlignment(0, 300, 1), XlsError);
    EXPECT_THROW(m.SetXlsCell(-1, 0, QStringLiteral("x"), 0), XlsError);
    EXPECT_THROW(m.SetXlsCell(0, 0, QString(40000, QLatin1Char('x')), 0), XlsError);
    EXPECT_THROW(m.SetXlsColumnWidth(0, 300), XlsError);
    EXPECT_THROW(m.SetXlsColumnWidth(256, 10), XlsError);
    EXPECT_TRUE(m.XlsColumnWidths.isEmpty());
    m.CloseXlsWorkbooks();
}

} // namespace

// The workbook is written to a temporary beside it (named for this computer
// and process) and renamed over the old one: the old keeps its mode, nothing
// is left beside it, and what a killed write left there goes at the next.
TEST(XlsModule, WorkbookReplacedWholeAndStaleTemporariesRemoved)
{
    TestFolders tf;
    RecordingPrompter prompter;
    const QString file = tf.writeFile("book.xls", "old bytes");
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMddHHmmsszzz");
    const QString stale = tf.root() + "TarnwickWorkbook." + OwnerComputerName() + ".2147480000." + stamp + "-1.tmp";
    const QString elsewhere = tf.root() + "TarnwickWorkbook.other-pc.4242." + stamp + "-1.tmp";
    tf.writeFile(stale, "half a workbook");
    tf.writeFile(elsewhere, "another computer's");

    TXLSmod m;
    ASSERT_TRUE(m.CreateXlsWorkbook(file));
    m.SetXlsCell(0, 0, QStringLiteral("new"), 0);
    ASSERT_TRUE(m.SaveXlsWorkbook()) << m.XlsLastError.toStdString();
    EXPECT_EQ(Cells(ReadSheet(file)).value({0, 0})["value"].toString(), "new");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    QStringList names = QDir(tf.root()).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    QStringList expected{"book.xls", QFileInfo(elsewhere).fileName()};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(prompter.boxes.isEmpty());
}
