// The report windows the main window opens: the scrap window's open test and
// the labor tally report's empty case.
#include "reports/ReportServices.h"

#include "common/ProgramGlobals.h"
#include "reports/ReportOutput.h"
#include "tests/datastore/WarehouseTestSupport.h"

#include <gtest/gtest.h>

// Checks that ScrapWindowOpen is true only while a TfrmScrap object exists, and that the scrap
// window joins TBaseDialog's list of dialogs while it lives. It also checks that a TfrmReport
// keeps the first argument given to setSortColumn. The labor tally test runs RunLaborTallyReport
// three times: with no connection, with a job that has no LaborTally rows, and with the one job
// that has a row. A recording TheReportFileOpener stands in for the real one, so the test can
// check the PDF path without opening it.
TEST(ReportServices, ScrapWindowOpenWhileItExists)
{
    EXPECT_FALSE(ScrapWindowOpen());
    {
        TfrmScrap scrap(nullptr);
        scrap.SetScrapJob("J-1");
        EXPECT_TRUE(ScrapWindowOpen());
        EXPECT_EQ(scrap.scrapJob(), "J-1");
        EXPECT_TRUE(TBaseDialog::allDialogs().contains(&scrap));
    }
    // The inner block has ended, so the scrap window's destructor has run and the flag must be
    // false again.
    EXPECT_FALSE(ScrapWindowOpen());
    TfrmReport report(nullptr);
    report.setSortColumn(3, 2);
    EXPECT_EQ(report.sortColumnIndex(), 3);
}

TEST(ReportServices, LaborTallyWithoutRows)
{
    WarehouseFixture f;
    const QString file = f.makeFileBranch("0101");
    auto c = OpenSqlite(file);
    // The job id holds a quote, so the run for that job later only finds this row if the id is
    // passed as a bound value.
    c->execute("INSERT INTO LaborTally (JobID, SectionID) VALUES (?, 1)", {"J'2"});
    QStringList opened;
    const auto opener = TheReportFileOpener();
    TheReportFileOpener() = [&](const QString &path) { return opened << path, true; };
    TfrmLaborTallyReport tally(nullptr);
    EXPECT_FALSE(tally.RunLaborTallyReport());   // no connection yet
    tally.SetLaborTallyConnection(*c);
    tally.TallyJobID = "J-1";
    tally.TallyProjectName = "P";
    EXPECT_FALSE(tally.RunLaborTallyReport());
    EXPECT_EQ(f.prompter.lastText(), "No Tally data to report");
    EXPECT_EQ(f.prompter.lastCaption(), "Data not available");
    EXPECT_TRUE(opened.isEmpty());
    tally.TallyJobID = "J'2";
    EXPECT_TRUE(tally.RunLaborTallyReport());
    EXPECT_EQ(tally.tallyRows(), 1);
    EXPECT_EQ(opened, QStringList{ProgramFolder + "P_LaborTally.pdf"});
    TheReportFileOpener() = opener;
}
