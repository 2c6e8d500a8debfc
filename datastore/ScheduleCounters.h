#pragma once
// The change counters of a schedule and the PLC piece-count import.
//
// On a file schedule the counters live in the settings row (`system`); on the
// server in the warehouse's `Warehouses` row (and `ChangePlcCnt` also in the
// settings row `JobSystem`). A counter is raised by one UPDATE, never read,
// added to and written back, so two copies raising it at once both count.

#include <QString>
#include <QStringList>

class Connection;

struct ChangeCounters {
    bool found = false;   // false: no settings row / no row of the warehouse
    int changeCnt = 0;
    int changePlcCnt = 0;
};

// File: the settings row's counters. Server: the warehouse's row.
ChangeCounters ReadChangeCounters(Connection &c, const QString &warehouse);

// Raises ChangePlcCnt by one (file: the settings row; server: the
// warehouse's row). False when there was no row to raise. Throws DbError.
bool BumpChangeCounter(Connection &c, const QString &warehouse);

struct PlcImportResult {
    int rowsClaimed = 0;    // PLC rows this call deleted
    int jobsCounted = 0;    // of them, the ones that matched a job
    bool changed = false;   // rows were claimed: the caller polls the counters
    QStringList warehouses; // of the jobs counted
    bool failed = false;    // an error ended the import (what was done stays)
};

// Applies the rows of `PLC` (server schedule): each row is claimed by its
// DELETE and its Qty added to OutletsDone of the job with its PlcNumber
// (OutletsToDo := OutletsPieces - OutletsDone) in the same transaction, so a
// row another copy claimed first is passed over and every count lands once.
// A row without a job is deleted without effect. When any row was claimed
// the settings row's and the counted warehouses' ChangePlcCnt go up by one.
// Never throws.
PlcImportResult ImportPlcRows(Connection &c);
