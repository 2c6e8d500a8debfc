/*
 * Reads and raises a schedule's change counters and applies PLC piece counts to jobs. A file
 * schedule keeps its counters in the single `system` row, and a server schedule keeps them in the
 * warehouse's `Warehouses` row, so each function picks its statement by isServer(). ImportPlcRows
 * claims rows one transaction at a time. It then raises the counters once for the whole run.
 */
#include "datastore/ScheduleCounters.h"

#include "common/ValueConversions.h"
#include "platform/db/Connection.h"

// On the server, several rows of one warehouse can match; the one with the lowest ID is read. With
// no row, found stays false and both counters stay 0.
ChangeCounters ReadChangeCounters(Connection &c, const QString &warehouse)
{
    ChangeCounters out;
    const QList<QVariantList> rows =
        c.isServer() ? c.rows(QStringLiteral("SELECT ChangeCnt, ChangePlcCnt FROM Warehouses WHERE Warehouse=? ORDER BY ID"),
                              {warehouse})
                     : c.rows(QStringLiteral("SELECT ChangeCnt, ChangePlcCnt FROM system"));
    if (rows.isEmpty())
        return out;
    out.found = true;
    out.changeCnt = VarToIntDef(rows.first().value(0));
    out.changePlcCnt = VarToIntDef(rows.first().value(1));
    return out;
}

// execute answers the number of rows changed, so false means no row existed. COALESCE turns a NULL
// counter into 0, so it becomes 1.
bool BumpChangeCounter(Connection &c, const QString &warehouse)
{
    if (c.isServer())
        return c.execute(QStringLiteral("UPDATE Warehouses SET ChangePlcCnt=COALESCE(ChangePlcCnt,0)+1 WHERE Warehouse=?"),
                         {warehouse})
               > 0;
    return c.execute(QStringLiteral("UPDATE system SET ChangePlcCnt=COALESCE(ChangePlcCnt,0)+1")) > 0;
}

// Each PLC row gets its own transaction, so rows claimed before an error stay claimed and counted.
PlcImportResult ImportPlcRows(Connection &c)
{
    PlcImportResult r;
    try {
        const QList<QVariantList> plc = c.rows(QStringLiteral("SELECT ID, PlcNumber, Qty FROM PLC ORDER BY ID"));
        for (const QVariantList &row : plc) {
            TransactionGuard tx(c);
            // The DELETE claims the row: a copy that deleted it first leaves
            // nothing to delete here, and this copy passes it over.
            if (c.execute(QStringLiteral("DELETE FROM PLC WHERE ID=?"), {row.value(0)}) == 0) {
                tx.commit();
                continue;
            }
            const QList<QVariantList> job = c.rows(
                QStringLiteral("SELECT ID, Warehouse FROM JobHeader WHERE PlcNumber=? ORDER BY ID"), {row.value(1)});
            if (!job.isEmpty()) {
                const int qty = VarToIntDef(row.value(2));
                c.execute(QStringLiteral("UPDATE JobHeader SET OutletsDone=COALESCE(OutletsDone,0)+?, "
                                         "OutletsToDo=COALESCE(OutletsPieces,0)-(COALESCE(OutletsDone,0)+?) WHERE ID=?"),
                          {qty, qty, job.first().value(0)});
                ++r.jobsCounted;
                const QString wh = job.first().value(1).toString();
                if (!r.warehouses.contains(wh))
                    r.warehouses << wh;
            }
            tx.commit();
            ++r.rowsClaimed;
        }
        // The counters go up once per run, not once per row, in a transaction of their own.
        if (r.rowsClaimed > 0) {
            TransactionGuard tx(c);
            c.execute(QStringLiteral("UPDATE JobSystem SET ChangePlcCnt=COALESCE(ChangePlcCnt,0)+1"));
            for (const QString &wh : r.warehouses)
                c.execute(QStringLiteral("UPDATE Warehouses SET ChangePlcCnt=COALESCE(ChangePlcCnt,0)+1 WHERE Warehouse=?"),
                          {wh});
            tx.commit();
            r.changed = true;
        }
    } catch (const std::exception &) {
        r.failed = true;
        // Rows already claimed were committed, so changed reports them even though the run ended
        // early.
        r.changed = r.changed || r.rowsClaimed > 0;
    }
    return r;
}
