/*
 * WriteJobSchedule creates the JobHeader table on the given connection and inserts the requested
 * number of generated rows inside one transaction. The CREATE TABLE has no IF NOT EXISTS, so the
 * store should not already hold a JobHeader table. Every varying value comes either from one
 * mt19937 seeded with a constant or from the row number, so the same call always yields the same
 * rows.
 */
#pragma once
// The schedule of 20,000 jobs the grid benchmarks paint and the look tests
// read back: eight weeks of jobs with every painting state mixed in (split,
// Marked, done, shipped, flagged, notes, failed totals), a fixed random
// sequence, so every run gets the same rows.
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QString>
#include <QVariant>

#include <random>

namespace schedule_fixture {

constexpr int kTwentyThousandJobs = 20000;

inline void WriteJobSchedule(Connection &conn, int jobs = kTwentyThousandJobs)
{
    conn.execute(QStringLiteral(
        "CREATE TABLE JobHeader (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobID TEXT, JobNumber TEXT, "
        "\"project name\" TEXT, CompanyName TEXT, Weight REAL, ShipVia TEXT, PlannedDlvDate DATETIME, "
        "ToBeShipped DATETIME, PlannedDlvWeek DATETIME, ShippedDate DATETIME, Flagged BOOLEAN, Color INTEGER, "
        "Done BOOLEAN, Marked BOOLEAN, SplitLevel INTEGER, BadCk TEXT, Notes TEXT, LastModifiedByLister BOOLEAN, "
        "LinePieces INTEGER, LineToDo INTEGER, LineDone INTEGER, FabCntLine INTEGER, FabLine REAL, "
        "NipplePieces INTEGER, NippleToDo INTEGER, NippleDone INTEGER, FabCntNipple INTEGER, FabNipple REAL, "
        "OutletsPieces INTEGER, OutletsToDo INTEGER, OutletsDone INTEGER, FabCntOutlets INTEGER, "
        "Priority INTEGER, TruckColorCode TEXT, Driver TEXT, MaxPipeScrapPercent REAL)"));
    // Fixed seed 7. Each row makes its rng() calls in a set order, and arguments in a braced list
    // are evaluated left to right, so adding or moving a single call changes every later row.
    std::mt19937 rng(7);
    const double first = EncodeDateSerial(2026, 11, 1);   // a Sunday
    // All inserts share one transaction, which is committed at the end.
    conn.begin();
    for (int r = 0; r < jobs; ++r) {
        // Offsets 0 to 55 spread the jobs over 56 days, which is eight weeks from the first
        // Sunday.
        const int offset = int(rng() % 56);
        const double day = first + offset;
        // The planned week is the Saturday ending the job's week. For offset 10: 10 / 7 = 1, so
        // the week is first + 7 + 6 = first + 13.
        const double week = first + (offset / 7) * 7 + 6;
        const int pieces = int(rng() % 40);
        const int done = int(rng() % (pieces + 2)) - 1;
        // The modulus tests mix the painting states on a fixed rhythm: shipped on every 9th row,
        // flagged on every 11th, Done on every 13th, Marked on every 17th, split on every 7th,
        // BadCk on every 19th, a note on every 5th and the lister flag on every 23rd.
        conn.execute(
            QStringLiteral("INSERT INTO JobHeader (JobID, JobNumber, \"project name\", CompanyName, Weight, "
                           "ShipVia, PlannedDlvDate, ToBeShipped, PlannedDlvWeek, ShippedDate, Flagged, Color, "
                           "Done, Marked, SplitLevel, BadCk, Notes, LastModifiedByLister, LinePieces, LineToDo, "
                           "LineDone, FabCntLine, FabLine, NipplePieces, NippleToDo, NippleDone, FabCntNipple, "
                           "FabNipple, OutletsPieces, OutletsToDo, OutletsDone, FabCntOutlets, Priority, "
                           "TruckColorCode, Driver, MaxPipeScrapPercent) "
                           "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
            {QStringLiteral("J-%1").arg(r), QString::number(10000 + r), QStringLiteral("Project %1").arg(r),
             QStringLiteral("Company %1").arg(r % 50), double(rng() % 90000) / 10.0,
             QStringLiteral("UPS"), QVariant::fromValue(TDateTime(day)), QVariant::fromValue(TDateTime(day + 1)),
             QVariant::fromValue(TDateTime(week)),
             r % 9 == 0 ? QVariant::fromValue(TDateTime(day + 2)) : QVariant(), r % 11 == 0 ? 1 : 0,
             int(rng() % 0xFFFFFF), r % 13 == 0 ? 1 : 0, r % 17 == 0 ? 1 : 0, r % 7 == 0 ? 1 : 0,
             r % 19 == 0 ? QStringLiteral("0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0") : QString(),
             r % 5 == 0 ? QStringLiteral("note") : QString(), r % 23 == 0 ? 1 : 0, pieces, pieces - done, done,
             int(rng() % 5000), double(rng() % 400) / 4.0, pieces, pieces - done, done, int(rng() % 5000),
             double(rng() % 400) / 4.0, pieces, pieces - done, done, int(rng() % 5000), r % 40 + 1,
             r % 3 == 0 ? QStringLiteral("Red") : QStringLiteral("Blue"), QStringLiteral("AB"),
             double(rng() % 200) / 10.0});
    }
    // The commit publishes all rows at once; until then, readers on other connections see none of
    // them.
    conn.commit();
}

} // namespace schedule_fixture
