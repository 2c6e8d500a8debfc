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
#include <gtest/gtest.h>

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
        jobs = new Dataset(&parent);
        jobs->setConnection(&schedule.conn);
        jobs->setSql("SELECT * FROM JobHeader ORDER BY ID");
        jobs->open();
        ListGridColumn id;
        id.name = "colID";
        id.field = "ID";
        grid = MakeListGrid(&parent, "tvJob", "Jobs", {id}, jobs);
        grid.view->setMultiSelect(true);
    }
    void transfer(int answer = IDOK)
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
        prompter.answers = {answer};
        frm.btnTransfer->click();
        QApplication::processEvents();
    }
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

INSTANTIATE_TEST_SUITE_P(DateModes, XlsTransferWorkbook, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Dates1904" : "Dates1900"; });
