#pragma once
// Brings a schedule database to the current schema version, step by step from
// the catalogue. Each step adds what its version added (tables, columns) and
// drops what it retired; every table and column is checked for existence
// first, so a step is safe to repeat. All steps run in one transaction under a
// lock (an advisory lock on the server; BEGIN IMMEDIATE on a file), so a
// database is either brought to the current version or left as it was.

#include "datastore/SchemaCatalogue.h"

#include <QStringList>
#include <functional>

class Connection;

struct SchemaUpgradeResult {
    int fromVersion = 0;   // the version read before (0 when no settings row)
    int toVersion = 0;     // the version afterwards
    QStringList changes;   // what was done: "create table Men", "add column Warehouses.Quillo", ...
    bool upgraded() const { return toVersion != fromVersion; }
};

// The levels of the steps that run for a database at the version, oldest first.
// A step at level L runs when the version is below L.
QList<int> SchemaUpgradeLevels(SchemaStore store, int fromVersion);

// `Version` of the store's settings row; 0 when the table, the column or the row is missing.
int ReadSchemaVersion(Connection &connection, SchemaStore store);

// Runs the steps above the database's version, oldest first, writes `Version`
// = kCurrentSchemaVersion (inserting the settings row when it is missing) and
// then runs `afterSteps`, all in one transaction. Nothing happens at the current version or
// above. Throws DbError, with the database left at its old version.
SchemaUpgradeResult UpgradeSchema(Connection &connection, SchemaStore store,
                                  const std::function<void(Connection &)> &afterSteps = {});

// The schedule database's upgrade: UpgradeSchema for the store the connection
// is on, followed by ClearStaleWeekKeys.
SchemaUpgradeResult UpgradeSqlSchema(Connection &connection);

// Clears the week keys of jobs without the date they belong to. A plain
// UPDATE: the job record rules do not run and stamp nothing.
void ClearStaleWeekKeys(Connection &connection);
