#pragma once
// The multiple-warehouse report over both stores: the open schedule is a
// server's, the other branches join it through the branch list.

#include <memory>

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/DateSerial.h"
#include "reports/ReportContext.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPages.h"
#include "reports/RunJobReport.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <gtest/gtest.h>

// The open schedule on the server, its tables made.
inline void OpenServerSchedule(Connection &server, const PgTestDatabase &pg)
{
    server.open(PgConnectionSettings(pg));
    CreateServerSchedule(server);
    IsSqlServer = true;
}

// The report context on the server schedule of branch code, over December 2026.
inline void PointAtServerSchedule(ReportContext &ctx, const PgTestDatabase &pg, const QString &code)
{
    ctx.scheduleSettings = PgConnectionSettings(pg);
    ctx.scheduleOpen = true;
    ctx.jobQuery.server = true;
    ctx.jobQuery.columns = "*";
    ctx.jobQuery.DateFrom = EncodeDateSerial(2026, 12, 1);
    ctx.jobQuery.DateTo = EncodeDateSerial(2026, 12, 31);
    ctx.jobQuery.warehouseFilter = {" AND Warehouse=?", {code}};
}

inline void OpenBranchList(TReportRun &r, Connection *list)
{
    r.adsBranchesMultWhse->setConnection(list);
    r.adsBranchesMultWhse->setSql("SELECT * FROM Branches ORDER BY SortOrder");
    r.adsBranchesMultWhse->open();
}

// Every branch's jobs by Fab date over December 2026, printed to pdfName.
inline ReportRunChoices MultWhseChoices(const QString &pdfName)
{
    ReportRunChoices c;
    c.kind = ReportKind::MultWhse;
    c.MultWhsePick = "Fab";
    c.MultWhseFrom = EncodeDateSerial(2026, 12, 1);
    c.MultWhseTo = EncodeDateSerial(2026, 12, 31);
    c.PdfName = pdfName;
    return c;
}

// The report printed with the real page events, the open schedule that of
// branch 0303 on the server. A derived fixture makes the branches and their
// list, and points ctx at a grid layout.
class MultWhseReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TARNWICK_REQUIRE_PG(pg);
        ProgramFolder = f.folders.programFolder();
        WeekKeyDay = 6;
        SetTestClock(EncodeDateSerial(2026, 12, 18) + 0.5);
        TheReportFileOpener() = [](const QString &) { return true; };
        OpenServerSchedule(server, pg);
        makeBranches();
        PointAtServerSchedule(ctx, pg, "0303");
    }
    virtual void makeBranches() = 0;
    void TearDown() override
    {
        ClearTestClock();
        WeekKeyDay = 1;
        IsSqlServer = false;
    }
    // The PDF written.
    QString run(bool totalsOnly, bool newPage, const QString &name)
    {
        TReportRun r;
        r.setContext(ctx);
        pages.MultWhseNewPage = newPage;
        r.setPageEvents(&pages);
        OpenBranchList(r, list.get());
        r.OpenSchedule();
        ReportRunChoices c = MultWhseChoices(f.folders.root() + name);
        c.MultWhseTotalsOnly = totalsOnly;
        r.RunJobReport(c);
        EXPECT_EQ(r.lastOutcome(), ReportRunOutcome::Done);
        // The run goes back to the main grid's columns: the report's own are
        // made again to be read.
        r.DefineColumns(3);
        lastColumns = r.columns;
        EXPECT_EQ(ReportPdfFile, f.folders.root() + name + ".pdf");
        return ReportPdfFile;
    }

    WarehouseFixture f;
    PgTestDatabase pg;
    Connection server;
    std::unique_ptr<Connection> list;
    ReportContext ctx;
    TReportPages pages;
    ReportColumnTable lastColumns;   // of the last run
};
