#pragma once
// The report tests' schedule: a fresh server schedule or the warehouse's
// schedule file, with the report context pointing at it.

#include "common/ProgramGlobals.h"
#include "datastore/ScheduleDatabase.h"
#include "reports/ReportContext.h"
#include "tests/datastore/WarehouseTestSupport.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

// pg is the checked server database (TARNWICK_REQUIRE_PG) when server is set.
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
