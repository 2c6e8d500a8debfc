// The order-list transfer on a real workbook written by an independent
// writer: the job row, the moved rows and their repaired subtotals, read
// back by an independent reader; the other sheets unchanged; a transfer that
// places nothing leaves the file byte for byte as it was.
#include "admin/ListGrid.h"
#include "admin/XLSschedPipeProdTransferFrm.h"
#include "platform/grid/BandedGridView.h"
#include "common/ProgramGlobals.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/db/Dataset.h"
#include "platform/xls/BiffWorkbookFile.h"
#include "platform/xls/XlsWorkbookEditor.h"
#include "reports/ModXLS.h"
#include "tests/admin/AdminWindowTestSupport.h"
#include "tests/platform/xls/XlsOracle.h"
#include "tests/support/RecordingPrompter.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <deque>

namespace {

QByteArray Bytes(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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

QJsonValue Value(const QJsonObject &sheet, int row, int column)
{
    return sheet["cells"].toObject()[QStringLiteral("%1,%2").arg(row).arg(column)].toObject()["value"];
}

// The formula text as the workbook module reads the saved file.
QString Formula(const QString &file, int row, int column)
{
    TXLSmod mod;
    QString sheet = "Order List";
    if (!mod.OpenXlsWorkbook(file, sheet))
        return "not opened";
    QVariant v;
    mod.GetXlsCell(row, column, v);
    mod.CloseXlsWorkbooks();
    return v.toString();
}

// The schedule's jobs in a grid of many selected rows, as the main window
// hands them to the transfer window.
Dataset *OpenJobGrid(QWidget *parent, Connection &conn, ListGrid &grid)
{
    auto *jobs = new Dataset(parent);
    jobs->setConnection(&conn);
    jobs->setSql("SELECT * FROM JobHeader ORDER BY ID");
    jobs->open();
    ListGridColumn id;
    id.name = "colID";
    id.field = "ID";
    grid = MakeListGrid(parent, "tvJob", "Jobs", {id}, jobs);
    grid.view->setMultiSelect(true);
    return jobs;
}

// The transfer window on the jobs of ids, its Transfer button pressed;
// answers are the replies to its questions.
void PressTransfer(Dataset *jobs, ListGrid &grid, const QList<qint64> &ids, RecordingPrompter &prompter,
                   std::deque<int> answers = {})
{
    XlsTransferWindowSetup setup;
    setup.jobs = jobs;
    setup.tvJob = grid.view;
    grid.view->clearRowSelection();
    for (qint64 id : ids)
        grid.view->selectSourceRow(jobs->rowOfId(id), true);
    TfrmXLSschedPipeProdTransfer frm(nullptr, setup);
    frm.show();
    QApplication::processEvents();
    prompter.boxes.clear();
    prompter.answers = std::move(answers);
    frm.btnTransfer->click();
    QApplication::processEvents();
}

class XlsTransferWorkbook : public ::testing::TestWithParam<bool> {
protected:
    SavedStoreGlobals saved;
    TestSchedule schedule;
    RecordingPrompter prompter;
    Dataset *jobs = nullptr;
    QWidget parent;
    QString file;
    QList<qint64> ids;
    ListGrid grid;

    void SetUp() override
    {
        OPEN_TEST_SCHEDULE(schedule, TestStore::Sqlite);
        const bool early = GetParam();
        file = schedule.folders.root() + "orders.xls";
        QStringList args{oracleScript("make_order_list.pl"), file};
        if (early)
            args << "1904";
        runOracle("/usr/bin/perl", args);
        IniStore ini = IniStore::forKey(AppTitle);
        ini.writeString("XLSSettings", "XLSdir", schedule.folders.root());
        ini.writeString("XLSSettings", "XLSfile", "orders.xls");
        ini.writeString("XLSSettings", "XLSsheet", "Order List");
        ini.writeString("XLSSettings", "XLSPProwChecked", "0");
        ini.save();
        for (const char *job : {"NEW1", "NEW2"})
            ids << schedule.conn.insertReturningId(
                "INSERT INTO JobHeader (JobID, JobNumber, CompanyName, ToBeShipped, Hds) VALUES (?, ?, ?, ?, ?)",
                {job, job, QStringLiteral("Customer ") + job, DateSerialToStorageText(45000), 4});
        jobs = OpenJobGrid(&parent, schedule.conn, grid);
    }
    void transfer(int answer = IDOK) { PressTransfer(jobs, grid, ids, prompter, {answer}); }
};

} // namespace

TEST_P(XlsTransferWorkbook, TheJobsGoAfterTheirDayAndTheSubtotalFollows)
{
    transfer();
    ASSERT_EQ(prompter.lastCaption(), "Success") << prompter.lastText().toStdString();

    const QJsonObject sheet = Sheet(file, "Order List");
    EXPECT_EQ(Value(sheet, 12, 20).toString(), "NEW1");
    EXPECT_EQ(Value(sheet, 13, 20).toString(), "NEW2");
    EXPECT_EQ(Value(sheet, 12, 0).toString(), "Customer NEW1");
    EXPECT_EQ(Value(sheet, 12, 3).toDouble(), 4);
    EXPECT_EQ(Value(sheet, 11, 0).toString(), "Cust 7");    // the day's rows stay
    EXPECT_EQ(Value(sheet, 15, 0).toString(), "Later 1");   // the later day moved down by two
    EXPECT_EQ(Formula(file, 14, 3), "SUM(D5:D14)");           // the day's subtotal below the new rows
    // The other sheet's stored results count the new jobs (4 + 4 Hds):
    // the week 44 + 15, the moved subtotal 44 + the rate 2.5.
    const QJsonObject summary = Sheet(file, "Summary");
    EXPECT_EQ(Value(summary, 0, 1).toDouble(), 59.0);
    EXPECT_EQ(Value(summary, 1, 1).toDouble(), 46.5);
    EXPECT_EQ(Value(summary, 2, 1).toDouble(), 12.5);
    EXPECT_EQ(Value(summary, 3, 1).toDouble(), 105.5);

    // The same job again, answered No: the file is left byte for byte.
    const QByteArray before = Bytes(file);
    transfer(IDNO);
    EXPECT_EQ(prompter.boxes.first().caption, "Possibly already in XLS");
    EXPECT_EQ(Bytes(file), before);
}

TEST_P(XlsTransferWorkbook, AWorkbookThatCannotTakeTheRowsIsRefusedAndLeftAsItWas)
{
    {
        // The customer's sheet holds a cell in its last row.
        XlsWorkbookEditor ed;
        QString sheet = "Order List", error;
        ASSERT_TRUE(ed.open(file, sheet, &error)) << error.toStdString();
        ASSERT_TRUE(ed.setCell(65535, 0, "end", XlsWorkbookEditor::WriteText, &error));
        ASSERT_TRUE(ed.save(&error)) << error.toStdString();
    }
    const QByteArray before = Bytes(file);
    transfer();
    ASSERT_EQ(prompter.lastCaption(), "Problem");
    EXPECT_EQ(prompter.lastText(),
              "No rows could be inserted into the worksheet Order List:\r\n  Row 65536 holds cells that would be "
              "pushed past row 65,536.\r\nNothing was transferred.");
    EXPECT_EQ(Bytes(file), before);
}

INSTANTIATE_TEST_SUITE_P(DateModes, XlsTransferWorkbook, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Dates1904" : "Dates1900"; });

// --- customer workbooks saved by spreadsheet programs, and the project's own -------------

namespace {

// A workbook to transfer into and what its list holds.
struct ListBook {
    const char *name;      // fixture file, or "project" for the Perl-written one
    const char *sheet;
    double firstDay;       // a day in the middle of the list
    double lastDay;        // the list's last day
    int belowRow;          // a spreadsheet row below everything
};

const ListBook LibreOffice{"order-list-libreoffice.xls", "Order List 2026", 46377, 46385, 46};
const ListBook Gnumeric{"order-list-gnumeric.xls", "Order List 2026", 46377, 46385, 46};
const ListBook Project{"project", "Order List", 45000, 45001, 25};

// One transfer and what must hold after it.
struct Transfer {
    const char *what;
    const ListBook *book;
    bool byDate;
    bool lastDay;         // by date: the list's last day, else its first
    int rowNumber;        // by row: the spreadsheet row typed (-1: below the list)
    int jobs;
    int firstJobRow;      // spreadsheet row of the first new job
    int insertedAt;       // spreadsheet row where rows were inserted (0: none)
    // Cells ("Sheet!A1") and their stored values after the transfer.
    std::vector<std::pair<const char *, double>> totals;
    // Formulas after the transfer, by the workbook module.
    std::vector<std::pair<const char *, const char *>> formulas;
};

void PrintTo(const Transfer &t, std::ostream *os) { *os << t.what; }

const Transfer Transfers[] = {
    // The LibreOffice list: day 12/21 in rows 5-12, subtotal 29 in row 13;
    // 12/22 subtotal 27 in row 20; the second week's last day 12/29 in rows
    // 27-30, its subtotal 22 in row 31. New jobs carry 10 and 20 Hds.
    {"LibreOffice, one job, middle day", &LibreOffice, true, false, 0, 1, 13, 13,
     {{"L!D14", 39}, {"L!D4", 66}, {"L!B4", 27}, {"L!D23", 28}, {"S!B2", 66}, {"S!B3", 28}, {"S!B4", 94}},
     {{"L!D14", "SUM(D5:D13)"}, {"L!D4", "D14+D21"}, {"L!B4", "D21"}, {"L!D21", "SUM(D15:D20)"}, {"L!D23", "D27+D32"}}},
    {"LibreOffice, two jobs, middle day", &LibreOffice, true, false, 0, 2, 13, 13,
     {{"L!D15", 59}, {"L!G15", 108}, {"L!D4", 86}, {"S!B2", 86}, {"S!B3", 28}, {"S!B4", 114}},
     {{"L!D15", "SUM(D5:D14)"}, {"L!D4", "D15+D22"}, {"L!D24", "D28+D33"}}},
    {"LibreOffice, one job, last day", &LibreOffice, true, true, 0, 1, 31, 31,
     {{"L!D32", 32}, {"L!D22", 38}, {"L!B22", 32}, {"L!D4", 56}, {"S!B2", 56}, {"S!B3", 38}, {"S!B4", 94}},
     {{"L!D32", "SUM(D27:D31)"}, {"L!D22", "D26+D32"}, {"L!B22", "D32"}}},
    {"LibreOffice, two jobs, last day", &LibreOffice, true, true, 0, 2, 31, 31,
     {{"L!D33", 52}, {"L!D22", 58}, {"S!B3", 58}, {"S!B4", 114}},
     {{"L!D33", "SUM(D27:D32)"}, {"L!D22", "D26+D33"}}},
    {"LibreOffice, row inside the list", &LibreOffice, false, false, 10, 2, 10, 10,
     {{"L!D15", 59}, {"L!D4", 86}, {"S!B2", 86}, {"S!B4", 114}},
     {{"L!D15", "SUM(D5:D14)"}, {"L!D4", "D15+D22"}}},
    {"LibreOffice, row below the list", &LibreOffice, false, false, -1, 2, 46, 0,
     {{"L!D13", 29}, {"L!D4", 56}, {"S!B4", 84}},
     {{"L!D13", "SUM(D5:D12)"}}},
    // The Gnumeric list adds G+H per job row, SUBTOTAL beside each day's
    // SUM, and a grand total 84 in row 43.
    {"Gnumeric, one job, middle day", &Gnumeric, true, false, 0, 1, 13, 13,
     {{"L!D14", 39}, {"L!AB14", 39}, {"L!D4", 66}, {"L!D44", 94}, {"S!B2", 66}, {"S!B3", 28}, {"S!B4", 94}},
     {{"L!AB14", "SUBTOTAL(9,D5:D13)"}, {"L!D44", "D4+D23"}, {"L!AA16", "G16+H16"}}},
    {"Gnumeric, two jobs, middle day", &Gnumeric, true, false, 0, 2, 13, 13,
     {{"L!D15", 59}, {"L!AB15", 59}, {"L!D4", 86}, {"L!D45", 114}, {"S!B4", 114}},
     {{"L!AB15", "SUBTOTAL(9,D5:D14)"}, {"L!D45", "D4+D24"}, {"L!AA17", "G17+H17"}}},
    {"Gnumeric, one job, last day", &Gnumeric, true, true, 0, 1, 31, 31,
     {{"L!D32", 32}, {"L!AB32", 32}, {"L!D22", 38}, {"L!D44", 94}, {"S!B3", 38}, {"S!B4", 94}},
     {{"L!AB32", "SUBTOTAL(9,D27:D31)"}, {"L!D44", "D4+D22"}}},
    {"Gnumeric, two jobs, last day", &Gnumeric, true, true, 0, 2, 31, 31,
     {{"L!D33", 52}, {"L!AB33", 52}, {"L!D22", 58}, {"L!D45", 114}, {"S!B4", 114}},
     {{"L!D33", "SUM(D27:D32)"}, {"L!AB33", "SUBTOTAL(9,D27:D32)"}}},
    {"Gnumeric, row inside the list", &Gnumeric, false, false, 10, 2, 10, 10,
     {{"L!D15", 59}, {"L!AB15", 59}, {"L!D45", 114}, {"S!B4", 114}},
     {{"L!AB15", "SUBTOTAL(9,D5:D14)"}}},
    {"Gnumeric, row below the list", &Gnumeric, false, false, -1, 2, 46, 0,
     {{"L!D43", 84}, {"S!B4", 84}},
     {{"L!D43", "D4+D22"}}},
    // The project's list: 12 jobs of 1-8 Hds, subtotal 36 in row 13; a later
    // day of 7 and 8, subtotal 15 in row 16; the week 51 in row 4. Summary:
    // the week, the day's subtotal + Rate 2.5, their difference and sum.
    {"project, one job, middle day", &Project, true, false, 0, 1, 13, 13,
     {{"L!D14", 46}, {"L!E14", 1}, {"L!F14", 92}, {"L!G14", 115}, {"L!D4", 61},
      {"S!B1", 61}, {"S!B2", 48.5}, {"S!B3", 12.5}, {"S!B4", 109.5}},
     {{"L!D14", "SUM(D5:D13)"}, {"L!D17", "SUM(D15:D16)"}, {"L!D4", "D14+D17"}, {"L!B4", "B5"}}},
    {"project, two jobs, middle day", &Project, true, false, 0, 2, 13, 13,
     {{"L!D15", 66}, {"L!D4", 81}, {"S!B1", 81}, {"S!B2", 68.5}, {"S!B3", 12.5}, {"S!B4", 149.5}},
     {{"L!D15", "SUM(D5:D14)"}, {"L!D4", "D15+D18"}}},
    {"project, one job, last day", &Project, true, true, 0, 1, 16, 16,
     {{"L!D17", 25}, {"L!D4", 61}, {"S!B1", 61}, {"S!B2", 38.5}, {"S!B3", 22.5}, {"S!B4", 99.5}},
     {{"L!D17", "SUM(D14:D16)"}, {"L!D4", "D13+D17"}}},
    {"project, two jobs, last day", &Project, true, true, 0, 2, 16, 16,
     {{"L!D18", 45}, {"L!D4", 81}, {"S!B1", 81}, {"S!B3", 42.5}, {"S!B4", 119.5}},
     {{"L!D18", "SUM(D14:D17)"}}},
    {"project, row inside the list", &Project, false, false, 10, 2, 10, 10,
     {{"L!D15", 66}, {"L!D4", 81}, {"S!B2", 68.5}, {"S!B4", 149.5}},
     {{"L!D15", "SUM(D5:D14)"}, {"L!D4", "D15+D18"}}},
    {"project, row below the list", &Project, false, false, -1, 2, 25, 0,
     {{"L!D13", 36}, {"L!D4", 51}, {"S!B4", 89.5}},
     {{"L!D4", "D13+D16"}}},
};

// "L!D14" -> sheet, row, column.
std::tuple<QString, int, int> CellOf(const ListBook &book, const char *ref)
{
    const QString r = QString::fromLatin1(ref);
    const QString sheet = r.startsWith("L!") ? QString::fromLatin1(book.sheet) : QStringLiteral("Summary");
    const QString a1 = r.mid(2);
    int i = 0, column = 0;
    while (i < a1.size() && a1[i].isLetter())
        column = column * 26 + (a1[i++].unicode() - 'A' + 1);
    return {sheet, a1.mid(i).toInt() - 1, column - 1};
}

QJsonObject Book(const QString &file)
{
    return QJsonDocument::fromJson(runOracle(debianPython(), {oracleScript("xlrd_cells.py"), file}).toUtf8()).object();
}

QJsonObject SheetOf(const QJsonObject &book, const QString &name)
{
    for (const auto &s : book["sheets"].toArray())
        if (s.toObject()["name"].toString() == name)
            return s.toObject();
    return {};
}

class XlsTransferIntoCustomerLists : public ::testing::TestWithParam<Transfer> {
protected:
    SavedStoreGlobals saved;
    TestSchedule schedule;
    RecordingPrompter prompter;
    QWidget parent;
    ListGrid grid;
    Dataset *jobs = nullptr;
    QList<qint64> ids;
    QString file;

    void SetUp() override
    {
        OPEN_TEST_SCHEDULE(schedule, TestStore::Sqlite);
        const Transfer &t = GetParam();
        file = schedule.folders.root() + "orders.xls";
        if (QLatin1String(t.book->name) == QLatin1String("project")) {
            runOracle("/usr/bin/perl", {oracleScript("make_order_list.pl"), file});
        } else {
            // The shared fixture is read in place and edited only as a copy.
            const QString fixture = QStringLiteral(TARNWICK_SOURCE_ROOT "/../shared/fixtures/xls/") + t.book->name;
            ASSERT_TRUE(QFile::exists(fixture)) << "missing fixture " << fixture.toStdString();
            ASSERT_TRUE(QFile::copy(fixture, file));
            QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        IniStore ini = IniStore::forKey(AppTitle);
        ini.writeString("XLSSettings", "XLSdir", schedule.folders.root());
        ini.writeString("XLSSettings", "XLSfile", "orders.xls");
        ini.writeString("XLSSettings", "XLSsheet", t.book->sheet);
        ini.writeString("XLSSettings", "XLSPProwChecked", t.byDate ? "0" : "1");
        ini.writeString("XLSSettings", "XLSPProw",
                        QString::number(t.rowNumber < 0 ? t.book->belowRow : t.rowNumber > 0 ? t.rowNumber : 3));
        ini.save();
        const double day = t.lastDay ? t.book->lastDay : t.book->firstDay;
        const int hds[] = {10, 20};
        for (int k = 0; k < t.jobs; ++k) {
            const QString number = QStringLiteral("NEW%1").arg(k + 1);
            ids << schedule.conn.insertReturningId(
                "INSERT INTO JobHeader (JobID, JobNumber, CompanyName, ToBeShipped, Hds) VALUES (?, ?, ?, ?, ?)",
                {number, number, QStringLiteral("Customer ") + number, DateSerialToStorageText(day), hds[k]});
        }
        jobs = OpenJobGrid(&parent, schedule.conn, grid);
    }
    void transfer() { PressTransfer(jobs, grid, ids, prompter); }
};

} // namespace

TEST_P(XlsTransferIntoCustomerLists, EveryCellAndFormulaStaysAndTheTotalsCountTheNewJobs)
{
    const Transfer &t = GetParam();
    const QString sheet = QString::fromLatin1(t.book->sheet);
    const QJsonObject before = Book(file);
    QString error;
    const auto old = BiffWorkbookFile::load(Bytes(file), &error);
    ASSERT_TRUE(old) << error.toStdString();

    transfer();
    ASSERT_EQ(prompter.lastCaption(), "Success") << prompter.lastText().toStdString();
    const QJsonObject after = Book(file);
    const auto edited = BiffWorkbookFile::load(Bytes(file), &error);
    ASSERT_TRUE(edited) << error.toStdString();

    // The new jobs in their rows.
    const QJsonObject list = SheetOf(after, sheet);
    for (int k = 0; k < t.jobs; ++k) {
        const QString row = QString::number(t.firstJobRow - 1 + k);
        const QJsonObject cells = list["cells"].toObject();
        EXPECT_EQ(cells[row + ",20"].toObject()["value"].toString(), QStringLiteral("NEW%1").arg(k + 1));
        EXPECT_EQ(cells[row + ",0"].toObject()["value"].toString(), QStringLiteral("Customer NEW%1").arg(k + 1));
        EXPECT_EQ(cells[row + ",3"].toObject()["value"].toDouble(), k == 0 ? 10.0 : 20.0);
    }

    // Every cell that was there is there, moved below the inserted rows;
    // values stay, formulas stay formulas.
    auto moved = [&](const QString &name, int row) {
        return name == sheet && t.insertedAt > 0 && row >= t.insertedAt - 1 ? row + t.jobs : row;
    };
    for (const auto &sv : before["sheets"].toArray()) {
        const QJsonObject s = sv.toObject();
        const QString name = s["name"].toString();
        int sheetIndex = -1;
        for (int i = 0; i < old->sheetCount(); ++i)
            if (old->sheetName(i) == name)
                sheetIndex = i;
        const QJsonObject now = SheetOf(after, name)["cells"].toObject();
        const QJsonObject was = s["cells"].toObject();
        for (const QString &key : was.keys()) {
            const int row = key.section(',', 0, 0).toInt(), column = key.section(',', 1, 1).toInt();
            const QString to = QStringLiteral("%1,%2").arg(moved(name, row)).arg(column);
            SCOPED_TRACE((name + " " + key + " -> " + to).toStdString());
            ASSERT_TRUE(now.contains(to));
            if (old->cellKind(sheetIndex, row, column) >= BiffWorkbookFile::NumberFormula) {
                EXPECT_GE(edited->cellKind(sheetIndex, moved(name, row), column), BiffWorkbookFile::NumberFormula);
                if (old->formulaText(sheetIndex, row, column)) {
                    EXPECT_TRUE(edited->formulaText(sheetIndex, moved(name, row), column).has_value());
                } else {  // not computed here (ACOSH): its old result stands
                    EXPECT_EQ(now[to].toObject()["value"], was[key].toObject()["value"]);
                }
            } else {
                EXPECT_EQ(now[to].toObject()["value"], was[key].toObject()["value"]);
                EXPECT_EQ(now[to].toObject()["format"], was[key].toObject()["format"]);
            }
        }
        EXPECT_EQ(SheetOf(after, name)["merged"].toArray().size(), s["merged"].toArray().size()) << name.toStdString();
    }

    // The totals, as stored and read by the independent reader.
    for (const auto &[ref, value] : t.totals) {
        const auto [name, row, column] = CellOf(*t.book, ref);
        EXPECT_DOUBLE_EQ(SheetOf(after, name)["cells"].toObject()[QStringLiteral("%1,%2").arg(row).arg(column)]
                             .toObject()["value"].toDouble(), value) << ref;
    }
    for (const auto &[ref, text] : t.formulas) {
        const auto [name, row, column] = CellOf(*t.book, ref);
        int sheetIndex = 0;
        for (int i = 0; i < edited->sheetCount(); ++i)
            if (edited->sheetName(i) == name)
                sheetIndex = i;
        EXPECT_EQ(edited->formulaText(sheetIndex, row, column).value_or("<none>"), QString::fromLatin1(text)) << ref;
    }
    // Per-row formulas read their own row wherever it went.
    const QJsonObject cells = list["cells"].toObject();
    for (const QString &key : cells.keys()) {
        const int row = key.section(',', 0, 0).toInt(), column = key.section(',', 1, 1).toInt();
        if (column != 26 || row < 4 || edited->cellKind(1, row, column) != BiffWorkbookFile::NumberFormula)
            continue;
        const double g = cells[QStringLiteral("%1,6").arg(row)].toObject()["value"].toDouble();
        const double h = cells[QStringLiteral("%1,7").arg(row)].toObject()["value"].toDouble();
        EXPECT_EQ(cells[key].toObject()["value"].toDouble(), g + h) << key.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, XlsTransferIntoCustomerLists, ::testing::ValuesIn(Transfers),
                         [](const ::testing::TestParamInfo<Transfer> &i) {
                             QString n = QString::fromLatin1(i.param.what);
                             n.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
                             return n.toStdString();
                         });
