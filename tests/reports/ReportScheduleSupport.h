#pragma once
// The report tests' schedule: a fresh server schedule or the warehouse's
// schedule file, with the report context pointing at it.

#include <memory>

#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/SystemInfo.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ReportContext.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

// The program-wide settings the report tests change, back as a test found them.
inline void ResetReportGlobals()
{
    ClearTestClock();
    WeekKeyDay = 1;
    IsSqlServer = false;
    CurrentWarehouse.clear();
    CurrentWarehouseName.clear();
    NoneWarehouseMode = false;
    ProgramVersion.clear();
}

// pg is the checked server database (TARNWICK_REQUIRE_PG) when server is set.
// A one-band grid layout with one column a field, in the given order.
inline std::unique_ptr<GridBandLayout> MakeReportGridLayout(const QStringList &fields)
{
    auto layout = std::make_unique<GridBandLayout>();
    const int band = layout->addBand(GridBand{QStringLiteral("Job")});
    int index = 0;
    for (const QString &field : fields) {
        GridColumn c;
        c.name = "col" + QString(field).remove(' ');
        c.field = field;
        c.caption = field;
        c.band = band;
        c.index = index++;
        c.width = 70;
        layout->addColumn(c);
    }
    return layout;
}

inline void OpenReportSchedule(bool server, WarehouseFixture &f, const PgTestDatabase *pg, Connection &conn,
                               ReportContext &ctx, const QString &code)
{
    if (server) {
        ctx.scheduleSettings = PgConnectionSettings(*pg);
        conn.open(ctx.scheduleSettings);
        CreateServerSchedule(conn);
        ctx.jobQuery.warehouseFilter = {QStringLiteral(" AND Warehouse=?"), {code}};
    } else {
        ctx.scheduleSettings = SqliteConnectionSettings(f.makeFileBranch(code, false));
        conn.open(ctx.scheduleSettings);
    }
    IsSqlServer = server;
    CurrentWarehouse = code;
    ctx.scheduleOpen = true;
    ctx.jobQuery.server = server;
    ctx.jobQuery.columns = QStringLiteral("*");
}
