// The workbook module on an existing workbook: opening by sheet name, reading
// cells and formula texts, the order-list edit (a block moved down, its
// subtotal formulas rewritten, a row written) and what an independent reader
// finds in the saved file; refusals that leave cells and files as they were.
#include "reports/ModXLS.h"

#include "tests/platform/xls/XlsOracle.h"
#include "tests/support/TestFolders.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Builds the order-list workbook into the test folder by running an external Perl script. The
// 1904-date variant gets its own file name, so both kinds can sit side by side. Each call rewrites
// the file.
QString OrderList(const TestFolders &tf, bool dates1904 = false)
{
    const QString file = tf.root() + (dates1904 ? "orders1904.xls" : "orders.xls");
    QStringList args{oracleScript("make_order_list.pl"), file};
    if (dates1904)
        args << "1904";
    runOracle("/usr/bin/perl", args);
    return file;
}

// Reads every sheet through an independent Python reader and returns the one whose name matches
// exactly. A missing sheet fails the test and gives an empty object, whose cells then all read as
// empty.
QJsonObject Sheet(const QString &file, const QString &name)
{
    const QJsonObject book =
        QJsonDocument::fromJson(runOracle(debianPython(), {oracleScript("xlrd_cells.py"), file}).toUtf8()).object();
    for (const auto &s : book["sheets"].toArray())
        if (s.toObject()["name"].toString() == name)
            return s.toObject();
    ADD_FAILURE() << "no sheet " << name.toStdString();
    return {};
}

// Cells are keyed as "row,col" with zero-based indexes. A cell the reader did not list comes back
// as an empty object.
QJsonObject Cell(const QJsonObject &sheet, int row, int col)
{
    return sheet["cells"].toObject()[QStringLiteral("%1,%2").arg(row).arg(col)].toObject();
}

// An unreadable file gives empty bytes rather than stopping the test.
QByteArray Bytes(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(XlsOpenedWorkbook, OpensTheSheetNamedIgnoringCaseAndReadsCells)
{
    TestFolders tf;
    const QString file = OrderList(tf);
    TXLSmod mod;
    QString sheet = "ORDER LIST";
    // The sheet name is an in-out argument: it goes in as typed and comes back spelt as the
    // workbook has it, as the next line checks.
    ASSERT_TRUE(mod.OpenXlsWorkbook(file, sheet)) << mod.XlsLastError.toStdString();
    EXPECT_EQ(sheet, "Order List");
    EXPECT_EQ(mod.XlsSheetName, "Order List");
    // The index is zero-based, so the order list is the second sheet and Summary the first.
    EXPECT_EQ(mod.XlsSheetIndex, 1);
    EXPECT_TRUE(mod.XlsOpen);

    QVariant v;
    EXPECT_TRUE(mod.GetXlsCell(3, 0, v));
    EXPECT_EQ(v.toString(), "week of");
    EXPECT_EQ(mod.GetXlsCellType(4, 21), 4);  // a whole-number date is a real number
    EXPECT_TRUE(mod.GetXlsCell(4, 21, v));
    // Here the stored number converts to serial 45000. The 1904 test below stores the same date as
    // a different number.
    EXPECT_EQ(mod.XlsDateSerial(v.toDouble()), 45000.0);
    EXPECT_EQ(mod.GetXlsCellType(12, 3), 8);
    EXPECT_TRUE(mod.GetXlsCell(12, 3, v));
    // A formula cell reads back as its text without the leading equals sign, in A1 references:
    // column D is index 3, and row 13 is index 12.
    EXPECT_EQ(v.toString(), "SUM(D5:D12)");
    EXPECT_TRUE(mod.GetXlsCell(3, 3, v));
    EXPECT_EQ(v.toString(), "D13+D16");
    // Far outside the data the type is 0, yet the read still succeeds with an empty string.
    EXPECT_EQ(mod.GetXlsCellType(40, 40), 0);
    EXPECT_TRUE(mod.GetXlsCell(40, 40, v));
    EXPECT_EQ(v.toString(), "");

    // Unknown sheet: the first one; a formula that cannot be written back
    // gives its cached value as a failed read.
    sheet = "Notes";
    ASSERT_TRUE(mod.OpenXlsWorkbook(file, sheet));
    // The read fails but still fills v with the value cached in the file, so v alone does not tell
    // whether a formula was read.
    EXPECT_FALSE(mod.GetXlsCell(2, 1, v));
    EXPECT_DOUBLE_EQ(v.toDouble(), 1.3169578969248166);
    sheet = "nothing like it";
    ASSERT_TRUE(mod.OpenXlsWorkbook(file, sheet));
    EXPECT_EQ(sheet, "Summary");
    mod.CloseXlsWorkbooks();
    EXPECT_FALSE(mod.XlsOpen);
}

TEST(XlsOpenedWorkbook, OrderListTransferEdit)
{
    TestFolders tf;
    const QString file = OrderList(tf);
    TXLSmod mod;
    QString sheet = "order list";
    ASSERT_TRUE(mod.OpenXlsWorkbook(file, sheet));
    // The rows from the insertion row down move one row.
    mod.InsertXlsRows(12, 0, 15, 28, 13, 0);
    QVariant v;
    ASSERT_TRUE(mod.GetXlsCell(13, 3, v));
    QString text = v.toString();
    EXPECT_EQ(text, "SUM(D5:D12)");
    // Widening to D13 takes in the new row 12 (A1 row 13), so its 5 counts in the first subtotal.
    mod.SetXlsCell(13, 3, "=" + text.replace("D12", "D13"), TXLSmod::KindFormula);
    ASSERT_TRUE(mod.GetXlsCell(16, 3, v));
    EXPECT_EQ(v.toString(), "SUM(D14:D15)");
    // Both references shift by one, since both rows of that block moved down.
    mod.SetXlsCell(16, 3, "=SUM(D15:D16)", TXLSmod::KindFormula);
    // The grand total points at the subtotals' new A1 rows, 14 and 17 (zero-based 13 and 16).
    mod.SetXlsCell(3, 3, "=D14+D17", TXLSmod::KindFormula);
    // The job's row.
    mod.SetXlsCell(12, 0, "Acme", TXLSmod::KindText);
    mod.SetXlsCellBold(12, 0);
    mod.SetXlsCellBold(12, 1);
    mod.SetXlsCell(12, 3, 5, TXLSmod::KindNumber);
    mod.SetXlsCellAlignment(12, 3, TXLSmod::AlignCentre);
    // Format index 0 is the "###0" pattern the reader finds below.
    mod.SetXlsCellNumberFormat(12, 3, 0);
    mod.SetXlsCell(12, 21, 45000.0, TXLSmod::KindDate);
    mod.SetXlsCellFormatString(12, 21, "ddd m/d/yy");
    mod.SetXlsCellAlignment(12, 21, TXLSmod::AlignRight);
    mod.SetXlsColumnWidth(2, 30);
    mod.SetXlsColumnWidth(21, 12.5);
    // The widths collected by SetXlsColumnWidth reach the sheet here, before PrepareXlsSheets and
    // the save.
    ASSERT_TRUE(mod.ApplyXlsColumnWidths());
    mod.PrepareXlsSheets();
    ASSERT_TRUE(mod.SaveXlsWorkbook()) << mod.XlsLastError.toStdString();
    mod.CloseXlsWorkbooks();

    // The module closed the workbook first, so the reader sees only what was saved.
    const QJsonObject s = Sheet(file, "Order List");
    EXPECT_EQ(Cell(s, 12, 0)["value"].toString(), "Acme");
    EXPECT_TRUE(Cell(s, 12, 0)["bold"].toBool());
    EXPECT_TRUE(Cell(s, 12, 1)["bold"].toBool());
    EXPECT_FALSE(Cell(s, 12, 3)["bold"].toBool());
    EXPECT_EQ(Cell(s, 12, 3)["value"].toDouble(), 5.0);
    EXPECT_EQ(Cell(s, 12, 3)["format"].toString(), "###0");
    // In the reader's codes 2 is centre and 3 is right.
    EXPECT_EQ(Cell(s, 12, 3)["align"].toInt(), 2);
    EXPECT_EQ(Cell(s, 12, 21)["value"].toDouble(), 45000.0);
    EXPECT_EQ(Cell(s, 12, 21)["format"].toString(), "ddd m/d/yy");
    EXPECT_EQ(Cell(s, 12, 21)["align"].toInt(), 3);
    // The rewritten first subtotal comes to 41 and the second to 15, so the grand total D14+D17 is
    // 41 + 15 = 56.
    EXPECT_EQ(Cell(s, 13, 3)["value"].toDouble(), 41.0);
    EXPECT_EQ(Cell(s, 16, 3)["value"].toDouble(), 15.0);
    EXPECT_EQ(Cell(s, 3, 3)["value"].toDouble(), 56.0);
    EXPECT_EQ(Cell(s, 14, 0)["value"].toString(), "Later 1");
    EXPECT_EQ(s["widths"].toObject()["2"].toInt(), 30 * 256);
    // 12.5 characters times 256 units gives 3200; column 2's width of 30 gives 7680.
    EXPECT_EQ(s["widths"].toObject()["21"].toInt(), 3200);
    // A column without a set width gets no entry at all.
    EXPECT_FALSE(s["widths"].toObject().contains("3"));

    // The sheet variable still holds "Order List" from the first open. Reopening shows the saved
    // cells are still formulas with the new references.
    ASSERT_TRUE(mod.OpenXlsWorkbook(file, sheet));
    ASSERT_TRUE(mod.GetXlsCell(13, 3, v));
    EXPECT_EQ(v.toString(), "SUM(D5:D13)");
    ASSERT_TRUE(mod.GetXlsCell(3, 3, v));
    EXPECT_EQ(v.toString(), "D14+D17");
}

TEST(XlsOpenedWorkbook, RefusalsChangeNothing)
{
    TestFolders tf;
    const QString file = OrderList(tf);
    TXLSmod mod;
    QString sheet = "Order List";
    ASSERT_TRUE(mod.OpenXlsWorkbook(file, sheet));
    // A formula that does not compile: raised, the formula stays.
    EXPECT_THROW(mod.SetXlsCell(12, 3, "=SUM(D5:D12", TXLSmod::KindFormula), XlsError);
    QVariant v;
    ASSERT_TRUE(mod.GetXlsCell(12, 3, v));
    EXPECT_EQ(v.toString(), "SUM(D5:D12)");
    // Numbers and dates that are not numbers are written as text.
    mod.SetXlsCell(30, 0, "abc", TXLSmod::KindNumber);
    // Type 5 is what this text cell gives, so "abc" went in as text.
    EXPECT_EQ(mod.GetXlsCellType(30, 0), 5);
    // On this opened workbook, frozen rows are refused with an exception.
    EXPECT_THROW(mod.SetXlsFrozenRows(2), XlsError);
    // Moving a block to a target row this far down is refused as well.
    EXPECT_THROW(mod.InsertXlsRows(0, 0, 5, 5, 65535, 0), XlsError);

    // Someone else saved the file after it was opened: not overwritten.
    const QByteArray before = Bytes(file);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(512, '\0'));
    }
    const QByteArray theirs = Bytes(file);
    // The save notices the change and returns false with an error text. WriteXlsWorkbook raises
    // for the same reason, and neither writes over the other writer's bytes.
    EXPECT_FALSE(mod.SaveXlsWorkbook());
    EXPECT_FALSE(mod.XlsLastError.isEmpty());
    EXPECT_THROW(mod.WriteXlsWorkbook(), XlsError);
    EXPECT_EQ(Bytes(file), theirs);
    // This proves the append changed the file, so the equality above shows that nothing was
    // written.
    EXPECT_NE(before, theirs);
    mod.CloseXlsWorkbooks();

    // A damaged file does not open.
    const QString bad = tf.root() + "bad.xls";
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Only the first third of a valid workbook.
        f.write(before.left(before.size() / 3));
    }
    sheet = "Order List";
    // A failed open leaves no workbook open.
    EXPECT_FALSE(mod.OpenXlsWorkbook(bad, sheet));
    EXPECT_FALSE(mod.XlsOpen);
    // With nothing open, the save reports success and the truncated file keeps its bytes.
    EXPECT_TRUE(mod.SaveXlsWorkbook());  // nothing open, nothing written
    EXPECT_EQ(Bytes(bad), before.left(before.size() / 3));

    // Blocks move only in opened workbooks.
    TXLSmod fresh;
    ASSERT_TRUE(fresh.CreateXlsWorkbook(tf.root() + "new.xls"));
    // A created workbook has no blocks to move, so InsertXlsRows raises there. Writing and reading
    // cells still work.
    EXPECT_THROW(fresh.InsertXlsRows(0, 0, 1, 1, 2, 0), XlsError);
    fresh.SetXlsCell(0, 0, 4.5, TXLSmod::KindNumber);
    EXPECT_EQ(fresh.GetXlsCellType(0, 0), 4);
    EXPECT_TRUE(fresh.GetXlsCell(0, 0, v));
    EXPECT_EQ(v.toDouble(), 4.5);
}

TEST(XlsOpenedWorkbook, DatesOfA1904Workbook)
{
    TestFolders tf;
    const QString file = OrderList(tf, true);
    TXLSmod mod;
    QString sheet = "Order List";
    ASSERT_TRUE(mod.OpenXlsWorkbook(file, sheet));
    QVariant v;
    ASSERT_TRUE(mod.GetXlsCell(4, 21, v));
    // The 1904 workbook stores the date as 43538. XlsDateSerial yields the same serial 45000,
    // which is 1462 more.
    EXPECT_EQ(v.toDouble(), 43538.0);
    EXPECT_EQ(mod.XlsDateSerial(v.toDouble()), 45000.0);
    // KindDate takes the program's serial and stores it in the workbook's own date system. Reading
    // back and converting gives 45000 again, and the reader finds 43538 in the saved file.
    mod.SetXlsCell(20, 21, 45000.0, TXLSmod::KindDate);
    ASSERT_TRUE(mod.GetXlsCell(20, 21, v));
    EXPECT_EQ(mod.XlsDateSerial(v.toDouble()), 45000.0);
    ASSERT_TRUE(mod.SaveXlsWorkbook());
    EXPECT_EQ(Cell(Sheet(file, "Order List"), 20, 21)["value"].toDouble(), 43538.0);
}

} // namespace
