// The server's change counters and the PLC import with two copies at once.
#include "datastore/ScheduleCounters.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/db/Connection.h"
#include "tests/support/PgTestDatabase.h"
#include "tests/support/TestConnections.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Creates the server schedule tables and adds a JobSystem row only if the table is empty. It then
// zeroes ChangePlcCnt and adds warehouses 0001 and 0002 with both counters at 0.
void Seed(Connection &c)
{
    CreateServerSchedule(c);
    if (c.scalar("SELECT COUNT(*) FROM JobSystem").toInt() == 0)
        c.execute("INSERT INTO JobSystem (ChangeCnt, ChangePlcCnt) VALUES (0, 0)");
    c.execute("UPDATE JobSystem SET ChangePlcCnt=0");
    c.execute("INSERT INTO Warehouses (Warehouse, Name, ChangeCnt, ChangePlcCnt) VALUES ('0001','One',0,0), "
              "('0002','Two',0,0)");
}

// Runs f on two threads with a connection each, started together.
template <typename F>
void OnTwoCopies(const PgTestDatabase &db, F f)
{
    // Acts as a spin barrier. Each thread opens its own connection, counts itself, then waits
    // until both have done so. This makes the two calls to f overlap instead of one finishing
    // before the other connects.
    std::atomic<int> ready{0};
    auto run = [&](int copy) {
        Connection c;
        c.open(PgConnectionSettings(db));
        ++ready;
        while (ready < 2)
            QThread::yieldCurrentThread();
        f(c, copy);
        c.close();
    };
    // Both threads hold ready and f by reference, and the joins before returning keep them alive
    // for as long as the threads run.
    std::thread t1(run, 0), t2(run, 1);
    t1.join();
    t2.join();
}

} // namespace

TEST(ScheduleCountersServer, TwoCopiesBumpingAtOnceBothCount)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    {
        Connection c;
        c.open(PgConnectionSettings(db));
        Seed(c);
    }
    // Each copy bumps warehouse 0001 fifty times, so a total of 100 shows that no concurrent
    // increment was lost.
    OnTwoCopies(db, [](Connection &c, int) {
        for (int i = 0; i < 50; ++i)
            BumpChangeCounter(c, "0001");
    });
    Connection c;
    c.open(PgConnectionSettings(db));
    EXPECT_EQ(ReadChangeCounters(c, "0001").changePlcCnt, 100);
    EXPECT_EQ(ReadChangeCounters(c, "0002").changePlcCnt, 0);
    // A warehouse with no row cannot be bumped, and the call returns false.
    EXPECT_FALSE(BumpChangeCounter(c, "0009"));
}

TEST(ScheduleCountersServer, PlcRowsImportedByTwoCopiesLandOnce)
{
    PgTestDatabase db;
    TARNWICK_REQUIRE_PG(db);
    Connection c;
    c.open(PgConnectionSettings(db));
    Seed(c);
    // Three jobs with PLC numbers (one a day part sharing its number: the
    // lowest ID counts), and PLC rows for them and for a number without a job.
    c.execute("INSERT INTO JobHeader (ID, PlcNumber, OutletsPieces, OutletsDone, Warehouse) VALUES "
              "(1, 101, 500, 0, '0001'), (2, 102, 300, NULL, '0001'), (3, 103, 1000, 10, '0002'), "
              "(4, 101, 500, 0, '0001')");
    // Slot 0 is job 1, which gets PLC 101 because the lowest ID wins over job 4. Slot 1 is job 2,
    // where NULL done counts from 0. Slot 3 is job 3, which starts from the 10 already done. Slot
    // 2 is unused.
    int expected[4] = {0, 0, 0, 10};
    for (int i = 0; i < 120; ++i) {
        // i % 4 cycles 101, 102, 103, 104, giving 30 rows each. Only 104 has no job, so 90 of the
        // 120 rows count towards a job.
        const int plc = 101 + i % 4;   // 104: no job
        // Quantities cycle from 1 to 7, so the expected totals differ from job to job.
        const int qty = 1 + i % 7;
        c.execute("INSERT INTO PLC (PlcNumber, Qty) VALUES (?, ?)", {plc, qty});
        if (plc == 101)
            expected[0] += qty;
        else if (plc == 102)
            expected[1] += qty;
        else if (plc == 103)
            expected[3] += qty;
    }
    // Atomic because both threads add their results into these totals.
    std::atomic<int> claimed{0}, counted{0}, failed{0};
    OnTwoCopies(db, [&](Connection &conn, int) {
        const PlcImportResult r = ImportPlcRows(conn);
        claimed += r.rowsClaimed;
        counted += r.jobsCounted;
        failed += r.failed;
    });
    EXPECT_EQ(failed, 0);
    // Claims summed over both copies equal the 120 inserted rows, so no row was claimed twice and
    // none was skipped.
    EXPECT_EQ(claimed, 120);
    EXPECT_EQ(counted, 90);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM PLC").toInt(), 0);
    EXPECT_EQ(c.scalar("SELECT OutletsDone FROM JobHeader WHERE ID=1").toInt(), expected[0]);
    // OutletsToDo is OutletsPieces minus OutletsDone, here 500 minus job 1's total.
    EXPECT_EQ(c.scalar("SELECT OutletsToDo FROM JobHeader WHERE ID=1").toInt(), 500 - expected[0]);
    EXPECT_EQ(c.scalar("SELECT OutletsDone FROM JobHeader WHERE ID=2").toInt(), expected[1]);
    EXPECT_EQ(c.scalar("SELECT OutletsDone FROM JobHeader WHERE ID=3").toInt(), expected[3]);
    EXPECT_EQ(c.scalar("SELECT OutletsToDo FROM JobHeader WHERE ID=3").toInt(), 1000 - expected[3]);
    EXPECT_EQ(c.scalar("SELECT OutletsDone FROM JobHeader WHERE ID=4").toInt(), 0);
    // Each copy that claimed rows raised the counters once.
    EXPECT_GE(c.scalar("SELECT ChangePlcCnt FROM JobSystem").toInt(), 1);
    EXPECT_GE(ReadChangeCounters(c, "0001").changePlcCnt, 1);
    EXPECT_GE(ReadChangeCounters(c, "0002").changePlcCnt, 1);

    // A row without a job: deleted, counters raised, no job touched.
    const int before = c.scalar("SELECT ChangePlcCnt FROM JobSystem").toInt();
    // PLC number 999 has no job.
    c.execute("INSERT INTO PLC (PlcNumber, Qty) VALUES (999, 5)");
    const PlcImportResult r = ImportPlcRows(c);
    EXPECT_EQ(r.rowsClaimed, 1);
    EXPECT_EQ(r.jobsCounted, 0);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(c.scalar("SELECT ChangePlcCnt FROM JobSystem").toInt(), before + 1);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM PLC").toInt(), 0);
    // Nothing to import: nothing changes.
    EXPECT_FALSE(ImportPlcRows(c).changed);
}
