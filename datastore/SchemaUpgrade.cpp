/*
 * Brings one store of a schedule database up to kCurrentSchemaVersion. SchemaUpgradeLevels turns
 * the catalogue's `since` and `droppedAt` values into the ordered list of steps still due for the
 * stored version. UpgradeSchema runs those steps through RunStep inside one transaction: it reads
 * the version, takes the schema lock, reads the version again, then runs each step, writes the new
 * version and calls the after-steps hook. RunStep only creates a table or adds a column when the
 * connection reports it missing, and only drops a retired table when it is present.
 */
#include "datastore/SchemaUpgrade.h"

#include "datastore/SchemaDdl.h"
#include "platform/db/Connection.h"

#include <algorithm>

namespace {

// Example: a column whose `since` is 30111 belongs only to step 30111, while anything with `since`
// at or below 30108 belongs to the base step.
bool InStep(int since, int level)
{
    // The base step completes everything up to the base version.
    return level == kBaseSchemaVersion ? since <= kBaseSchemaVersion : since == level;
}

// SQLite cannot add a key column to a table: the table is made again with the
// key and its rows copied over.
void RebuildWithKey(Connection &c, const SchemaTable &table, SchemaStore store, const SchemaColumn &key)
{
    const QString name = table.nameIn(store);
    const QString old = name + QStringLiteral("_before_key");
    QStringList defs, names;
    for (const QVariantList &r : c.rows(QStringLiteral("SELECT name, type, dflt_value FROM pragma_table_info(?)"), {name})) {
        const QString col = r.value(0).toString();
        const SchemaColumn *known = table.column(col);
        QString def = known ? ColumnDefinitionSql(*known, SqlDialect::Sqlite)
                            : SqlIdentifier(col) + ' ' + r.value(1).toString();
        if (!known && !r.value(2).isNull())
            def += QStringLiteral(" DEFAULT ") + r.value(2).toString();
        defs << def;
        names << SqlIdentifier(col);
    }
    defs << ColumnDefinitionSql(key, SqlDialect::Sqlite);
    // The table keeps its name (and its statement text) by moving the old one aside.
    c.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(SqlIdentifier(name), SqlIdentifier(old)));
    c.execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(SqlIdentifier(name), defs.join(QStringLiteral(", "))));
    c.execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                  .arg(SqlIdentifier(name), names.join(QStringLiteral(", ")), SqlIdentifier(old)));
    c.execute(QStringLiteral("DROP TABLE %1").arg(SqlIdentifier(old)));
}

// Each entry appended to `changes` describes one statement that was run; the caller reports them
// only after the commit.
void RunStep(Connection &c, SchemaStore store, int level, QStringList &changes)
{
    const SqlDialect dialect = DialectOf(c);
    for (const SchemaTable *t : SchemaTablesOf(store, level)) {
        const QString name = t->nameIn(store);
        // A table created here is created as it stands at this level, so `continue` skips the
        // column loop; its columns are already in the CREATE statement.
        if (InStep(t->since, level) && !c.tableExists(name)) {
            c.execute(CreateTableSql(*t, store, dialect, level));
            changes << QStringLiteral("create table ") + name;
            continue;
        }
        for (const SchemaColumn &col : t->columnsIn(store, level)) {
            if (!InStep(col.since, level) || c.columnExists(name, col.name))
                continue;
            // SQLite cannot ADD COLUMN a key, so that case rebuilds the table; other columns use
            // ALTER TABLE ADD COLUMN.
            if (col.type == SchemaType::AutoKey && dialect == SqlDialect::Sqlite)
                RebuildWithKey(c, *t, store, col);
            else
                c.execute(AddColumnSql(*t, store, col, dialect));
            changes << QStringLiteral("add column %1.%2").arg(name, col.name);
        }
    }
    // A retired table is dropped only in the step whose level equals its `droppedAt`, and only if
    // it is still there.
    for (const RetiredTable &r : RetiredTables()) {
        if ((r.stores & store) && r.droppedAt == level && c.tableExists(r.name)) {
            c.execute(QStringLiteral("DROP TABLE ") + SqlIdentifier(r.name));
            changes << QStringLiteral("drop table ") + r.name;
        }
    }
}

// UpgradeSchema has already checked that the store has a settings table. When the UPDATE touches
// no row, there is no settings row yet, so one is inserted.
void WriteVersion(Connection &c, SchemaStore store, int version)
{
    const QString settings = SqlIdentifier(SettingsTableOf(store)->nameIn(store));
    if (c.execute(QStringLiteral("UPDATE %1 SET Version = ?").arg(settings), {version}) <= 0)
        c.execute(QStringLiteral("INSERT INTO %1 (Version) VALUES (?)").arg(settings), {version});
}

} // namespace

QList<int> SchemaUpgradeLevels(SchemaStore store, int fromVersion)
{
    // The base level is always a candidate, so a database below the base version, or at 0, is
    // first completed to the base.
    QList<int> levels{kBaseSchemaVersion};
    for (const SchemaTable &t : SchemaCatalogue()) {
        if (!t.inStore(store))
            continue;
        levels << t.since;
        for (const SchemaColumn &c : t.columns)
            if (c.inStore(t.stores, store))
                levels << c.since;
    }
    for (const RetiredTable &r : RetiredTables())
        if (r.stores & store)
            levels << r.droppedAt;
    // Oldest first: a later step may change what an earlier one made.
    std::sort(levels.begin(), levels.end());
    // Duplicates are removed after sorting, so a level shared by many tables and columns runs as a
    // single step.
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    QList<int> out;
    // Example: with fromVersion 30108, the base level is dropped and only the later levels up to
    // the current version remain.
    for (int l : levels)
        if (l >= kBaseSchemaVersion && l <= kCurrentSchemaVersion && fromVersion < l)
            out << l;
    return out;
}

// Returns 0 when the value is missing or not an integer, and 0 makes every step run.
int ReadSchemaVersion(Connection &connection, SchemaStore store)
{
    const SchemaTable *settings = SettingsTableOf(store);
    if (!settings)
        return 0;
    const QString name = settings->nameIn(store);
    if (!connection.tableExists(name) || !connection.columnExists(name, QStringLiteral("Version")))
        return 0;
    const QVariant v = connection.scalar(QStringLiteral("SELECT Version FROM %1 LIMIT 1").arg(SqlIdentifier(name)));
    bool ok = false;
    const int version = v.toInt(&ok);
    return ok ? version : 0;
}

SchemaUpgradeResult UpgradeSchema(Connection &connection, SchemaStore store,
                                  const std::function<void(Connection &)> &afterSteps)
{
    SchemaUpgradeResult result;
    if (!SettingsTableOf(store))
        throw DbError(DbErrorKind::Other, QStringLiteral("This database has no schema version to upgrade."));
    // This first read lets a database already at the current version return without a transaction
    // or a lock.
    result.fromVersion = result.toVersion = ReadSchemaVersion(connection, store);
    if (result.fromVersion >= kCurrentSchemaVersion)
        return result;

    try {
        TransactionGuard tx(connection);
        // The lock is taken before the second read, so the version that decides the steps cannot
        // change under this copy.
        LockSchemaForTransaction(connection);
        // Another copy may have upgraded while this one waited for the lock.
        result.fromVersion = result.toVersion = ReadSchemaVersion(connection, store);
        if (result.fromVersion >= kCurrentSchemaVersion) {
            tx.commit();
            return result;
        }
        ApplySchemaPrelude(connection);
        QStringList changes;
        for (int level : SchemaUpgradeLevels(store, result.fromVersion))
            RunStep(connection, store, level, changes);
        // The version is written before afterSteps runs, and both happen in the same transaction
        // as the steps.
        WriteVersion(connection, store, kCurrentSchemaVersion);
        if (afterSteps)
            afterSteps(connection);
        tx.commit();
        result.changes = changes;
        result.toVersion = kCurrentSchemaVersion;
    } catch (const DbError &e) {
        // The rethrown error keeps the original kind and driver text and adds the from and to
        // versions to the message.
        throw DbError(e.kind(),
                      QStringLiteral("The schedule database could not be upgraded from version %1 to %2; "
                                     "it was left unchanged. %3")
                          .arg(result.fromVersion)
                          .arg(kCurrentSchemaVersion)
                          .arg(e.message()),
                      e.driverText());
    }
    return result;
}

SchemaUpgradeResult UpgradeSqlSchema(Connection &connection)
{
    return UpgradeSchema(connection, connection.isServer() ? ScheduleServerStore : ScheduleFileStore,
                         ClearStaleWeekKeys);
}

void ClearStaleWeekKeys(Connection &connection)
{
    // Each pair is a date column and its week column. The week is set to NULL (bound as an invalid
    // QVariant) wherever the date is NULL.
    static const char *const pairs[][2] = {{"PlannedDlvDate", "PlannedDlvWeek"}, {"ToBeShipped", "ToBeShippedWeek"}};
    for (const auto &p : pairs) {
        const QString date = QLatin1String(p[0]);
        const QString week = QLatin1String(p[1]);
        connection.execute(QStringLiteral("UPDATE JobHeader SET %2 = ? WHERE %1 IS NULL AND %2 IS NOT NULL").arg(date, week),
                           {QVariant()});
    }
}
