#pragma once
// Shared checks of the schema on both stores: each takes a way to get a fresh,
// empty database, so the same cases run on SQLite files and on PostgreSQL.
#include "datastore/ScheduleDatabase.h"
#include "datastore/SchemaCatalogue.h"
#include "datastore/SchemaDdl.h"
#include "datastore/SchemaUpgrade.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"

#include <QSet>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace schema_test {

// Settings of a fresh, empty database each time it is called.
using FreshDatabase = std::function<ConnectionSettings()>;

// Opens at once; the unique_ptr lets a check hold several databases open together.
inline std::unique_ptr<Connection> Open(const ConnectionSettings &s)
{
    auto c = std::make_unique<Connection>();
    c->open(s);
    return c;
}

inline SchemaStore StoreOf(const Connection &c)
{
    return c.isServer() ? ScheduleServerStore : ScheduleFileStore;
}

inline QString SettingsName(const Connection &c)
{
    // The settings table has a different name on each store, so SQL text builds it in with %1.
    return SettingsTableOf(StoreOf(c))->nameIn(StoreOf(c));
}

// Every table and column as the store's own catalogue describes it.
inline QStringList SchemaDump(Connection &c)
{
    // One line per column, fields joined by "|". File-store table names are lowercased and ordered
    // by lower name so name case does not count.
    QStringList out;
    if (c.isServer()) {
        for (const QVariantList &r : c.rows(
                 "SELECT table_name, column_name, udt_name, is_nullable, coalesce(column_default, ''), is_identity "
                 "FROM information_schema.columns WHERE table_schema = current_schema() "
                 "ORDER BY table_name, ordinal_position")) {
            QStringList f;
            for (const QVariant &v : r)
                f << v.toString();
            out << f.join('|');
        }
        return out;
    }
    const auto tables = c.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                               "ORDER BY lower(name)");
    for (const QVariantList &t : tables) {
        const QString table = t.value(0).toString();
        for (const QVariantList &r : c.rows("SELECT name, type, \"notnull\", coalesce(dflt_value, ''), pk "
                                            "FROM pragma_table_info(?)",
                                            {table})) {
            QStringList f{table.toLower()};
            for (const QVariant &v : r)
                f << v.toString();
            out << f.join('|');
        }
        // The declared collation is not in the pragma: take the statement.
        out << table.toLower() + "|sql|" + c.scalar("SELECT sql FROM sqlite_master WHERE name = ?", {table}).toString();
    }
    return out;
}

// The store's tables at a version, with a settings row holding that version
// (no row when version is 0).
inline void BuildAtVersion(Connection &c, int version)
{
    // Version 0 creates the base tables but no settings row, so the upgrade finds no version and
    // reports 0.
    CreateSchemaTables(c, StoreOf(c), version == 0 ? kBaseSchemaVersion : version);
    if (version > 0)
        c.execute(QString("INSERT INTO %1 (Version) VALUES (?)").arg(SettingsName(c)), {version});
}

inline QVariant Date(int y, int m, int d, int hh = 0, int mm = 0)
{
    return QVariant::fromValue(TDateTime(EncodeDateSerial(y, m, d) + EncodeTimeSerial(hh, mm, 0)));
}

// Takes the first 23 characters, "YYYY-MM-DD HH:MM:SS.mmm", with any ISO "T" turned into a space.
// Either store's way of returning a datetime then reads the same; null or unreadable values give
// an empty string.
inline QString DateText(const QVariant &v)
{
    double serial = 0;
    if (v.isNull() || !StorageTextToDateSerial(v.toString().left(23).replace('T', ' '), serial))
        return QString();
    return DateSerialToStorageText(serial);
}

// The changes each starting level gets, per store.
inline QStringList ExpectedChanges(SchemaStore store, int from)
{
    // A level's changes count only when the start is below it. From 30111, for example, the 30112,
    // 30113 and 30114 groups apply. The file store has no entries for the levels where only server
    // tables change.
    QStringList all;
    auto add = [&](int level, const QStringList &items) {
        if (from < level)
            all << items;
    };
    if (store == ScheduleServerStore) {
        add(30109, {"create table Men", "add column Users.Warehouse", "add column Warehouses.CombineLineNipple",
                    "add column Warehouses.CombineWeldNonWeld"});
        add(30110, {"add column Warehouses.GroupByDate", "add column Warehouses.IsSQL"});
        add(30111, {"add column Warehouses.ChangeCnt", "add column Warehouses.ChangePlcCnt"});
        add(30112, {"add column JobHeader.Bundles", "add column JobHeader.pid", "add column Warehouses.Quillo",
                    "add column Warehouses.Email", "add column Warehouses.uid", "create table Project",
                    "create table QuilloLabels"});
        add(30113, {"add column QuilloLabels.attachmentId", "add column QuilloLabels.attachment",
                    "add column QuilloLabels.attachmentBundleId", "add column QuilloLabels.attachmentBundle",
                    "add column QuilloLabels.attachmentPDFId", "add column QuilloLabels.attachmentPDF"});
        add(30114, {"add column JobSystem.ID"});
    } else {
        add(30109, {"add column Users.Warehouse"});
        add(30112, {"add column JobHeader.Bundles", "add column JobHeader.pid"});
        add(30114, {"add column system.ID"});
    }
    return all;
}

// Change order is not compared, only the set of names.
inline QStringList Sorted(QStringList l)
{
    l.sort();
    return l;
}

// --- the checks -----------------------------------------------------------

// The generated tables hold the catalogue's columns, in order, with the
// store's type for each.
inline void CheckGeneratedSchema(const FreshDatabase &fresh, SchemaStore store)
{
    // Columns are matched by position, so the catalogue's order must match the created order. The
    // ASSERT on the count returns from the whole check, not just from this table.
    auto c = Open(fresh());
    CreateSchemaTables(*c, store);
    for (const SchemaTable *t : SchemaTablesOf(store)) {
        const QString name = t->nameIn(store);
        SCOPED_TRACE(name.toStdString());
        QList<QVariantList> rows;
        if (c->isServer())
            rows = c->rows("SELECT column_name, udt_name, is_identity, coalesce(column_default, '') "
                           "FROM information_schema.columns WHERE table_schema = current_schema() "
                           "AND table_name = lower(?) ORDER BY ordinal_position",
                           {name});
        else
            rows = c->rows("SELECT name, type, pk, coalesce(dflt_value, '') FROM pragma_table_info(?)", {name});
        const QList<SchemaColumn> cols = t->columnsIn(store);
        ASSERT_EQ(rows.size(), cols.size());
        for (int i = 0; i < cols.size(); ++i) {
            const SchemaColumn &col = cols.at(i);
            const QVariantList &r = rows.at(i);
            // The server returns names in lower case; the file store returns them as SqlIdentifier
            // writes them, without quotes.
            EXPECT_EQ(r.value(0).toString(), c->isServer() ? col.name.toLower() : SqlIdentifier(col.name).remove('"'))
                << col.name.toStdString();
            QString expected;
            switch (col.type) {
            case SchemaType::AutoKey: expected = c->isServer() ? "int4" : "INTEGER"; break;
            case SchemaType::Integer: expected = c->isServer() ? "int4" : "INTEGER"; break;
            case SchemaType::Boolean: expected = c->isServer() ? "int2" : "BOOLEAN"; break;
            case SchemaType::Single: expected = c->isServer() ? "float4" : "FLOAT"; break;
            case SchemaType::Real: expected = c->isServer() ? "float8" : "DOUBLE"; break;
            case SchemaType::DateTime: expected = c->isServer() ? "timestamp" : "DATETIME"; break;
            case SchemaType::Text:
                expected = c->isServer() ? "citext" : col.size ? QString("VARCHAR(%1)").arg(col.size) : "TEXT";
                break;
            }
            EXPECT_EQ(r.value(1).toString(), expected) << col.name.toStdString();
            const bool key = col.type == SchemaType::AutoKey;
            // Only the auto key may be an identity on the server, or have pk 1 on the file store.
            EXPECT_EQ(c->isServer() ? r.value(2).toString() == "YES" : r.value(2).toInt() == 1, key)
                << col.name.toStdString();
            if (col.type == SchemaType::Boolean) {
                // A boolean column's default must begin with 0, i.e. false.
                EXPECT_TRUE(r.value(3).toString().startsWith("0")) << col.name.toStdString();
            }
        }
    }
}

// A fresh database and the oldest one brought up to date are alike, and the
// old one keeps its rows.
inline void CheckFreshEqualsUpgraded(const FreshDatabase &fresh)
{
    auto made = Open(fresh());
    // The reference schema comes from CreateServerSchedule on the server and from the tables alone
    // on files.
    if (made->isServer())
        CreateServerSchedule(*made);
    else
        CreateSchemaTables(*made, ScheduleFileStore);

    auto old = Open(fresh());
    BuildAtVersion(*old, kBaseSchemaVersion);
    // Settings values set before the upgrade must survive it.
    old->execute(QString("UPDATE %1 SET ChangeCnt = 7, PlcNumber = 12").arg(SettingsName(*old)));
    old->execute("INSERT INTO JobHeader (\"project name\", JobNumber, PlannedDlvDate, PlannedDlvWeek, FabLine, Done) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 {QString("Harbor View"), QString("J-1"), Date(2021, 3, 3), Date(2021, 3, 7), 12.5, true});
    old->execute("INSERT INTO Users (UserName) VALUES (?)", {QString("Dana")});
    if (old->isServer())
        old->execute("INSERT INTO Warehouses (Warehouse, Name) VALUES (?, ?)", {QString("0001"), QString("Main")});

    const SchemaUpgradeResult r = UpgradeSqlSchema(*old);
    EXPECT_EQ(r.fromVersion, kBaseSchemaVersion);
    EXPECT_EQ(r.toVersion, kCurrentSchemaVersion);
    EXPECT_EQ(SchemaDump(*old), SchemaDump(*made));
    EXPECT_EQ(ReadSchemaVersion(*old, StoreOf(*old)), kCurrentSchemaVersion);

    // Nothing lost.
    const auto job = old->rows("SELECT \"project name\", JobNumber, PlannedDlvDate, PlannedDlvWeek, FabLine, Done, "
                               "Bundles, pid FROM JobHeader");
    ASSERT_EQ(job.size(), 1);
    EXPECT_EQ(job[0][0].toString(), "Harbor View");
    EXPECT_EQ(job[0][1].toString(), "J-1");
    EXPECT_EQ(DateText(job[0][2]), "2021-03-03 00:00:00.000");
    EXPECT_EQ(DateText(job[0][3]), "2021-03-07 00:00:00.000");
    EXPECT_DOUBLE_EQ(job[0][4].toDouble(), 12.5);
    EXPECT_EQ(job[0][5].toInt(), 1);
    EXPECT_TRUE(job[0][6].isNull());
    EXPECT_TRUE(job[0][7].isNull());
    const auto settings = old->rows(QString("SELECT Version, ChangeCnt, PlcNumber, ID FROM %1").arg(SettingsName(*old)));
    ASSERT_EQ(settings.size(), 1);
    EXPECT_EQ(settings[0][1].toInt(), 7);
    EXPECT_EQ(settings[0][2].toInt(), 12);
    // ID is added to the settings table at 30114 and must give the existing row a key of at least
    // 1.
    EXPECT_GE(settings[0][3].toInt(), 1);
    EXPECT_EQ(old->scalar("SELECT UserName FROM Users").toString(), "Dana");
    if (old->isServer()) {
        const auto w = old->rows("SELECT Warehouse, Name, GroupByDate, Quillo FROM Warehouses");
        ASSERT_EQ(w.size(), 1);
        EXPECT_EQ(w[0][0].toString(), "0001");
        // GroupByDate, added at 30110, fills existing warehouse rows with "Fab"; Quillo starts at
        // 0.
        EXPECT_EQ(w[0][2].toString(), "Fab");
        EXPECT_EQ(w[0][3].toInt(), 0);
    }
}

// Starting levels: which changes run, and the version afterwards.
inline void CheckStartingLevels(const FreshDatabase &fresh)
{
    // The starts cover no settings row, a level before every step, two middle levels and 30114,
    // which expects no changes at all.
    for (int from : {0, 30108, 30111, 30113, 30114}) {
        SCOPED_TRACE(from);
        auto c = Open(fresh());
        BuildAtVersion(*c, from);
        const SchemaUpgradeResult r = UpgradeSqlSchema(*c);
        EXPECT_EQ(r.fromVersion, from);
        EXPECT_EQ(r.toVersion, kCurrentSchemaVersion);
        EXPECT_EQ(Sorted(r.changes), Sorted(ExpectedChanges(StoreOf(*c), from)));
        EXPECT_EQ(ReadSchemaVersion(*c, StoreOf(*c)), kCurrentSchemaVersion);
        // Exactly one settings row after the upgrade, even from 0, where none existed.
        EXPECT_EQ(c->scalar(QString("SELECT count(*) FROM %1").arg(SettingsName(*c))).toInt(), 1);
        for (const SchemaTable *t : SchemaTablesOf(StoreOf(*c)))
            for (const SchemaColumn &col : t->columnsIn(StoreOf(*c)))
                EXPECT_TRUE(c->columnExists(t->nameIn(StoreOf(*c)), col.name))
                    << t->name.toStdString() << "." << col.name.toStdString();
    }
}

// A second run changes nothing.
inline void CheckUpgradeTwice(const FreshDatabase &fresh)
{
    auto c = Open(fresh());
    BuildAtVersion(*c, kBaseSchemaVersion);
    EXPECT_TRUE(UpgradeSqlSchema(*c).upgraded());
    const QStringList before = SchemaDump(*c);
    const SchemaUpgradeResult again = UpgradeSqlSchema(*c);
    EXPECT_FALSE(again.upgraded());
    EXPECT_TRUE(again.changes.isEmpty());
    EXPECT_EQ(SchemaDump(*c), before);
    // Running the steps again over a complete schema (version lost) finds nothing to do.
    c->execute(QString("UPDATE %1 SET Version = ?").arg(SettingsName(*c)), {30108});
    // With the version pushed back, each step must find its column or table already present and
    // skip it.
    const SchemaUpgradeResult redo = UpgradeSqlSchema(*c);
    EXPECT_TRUE(redo.changes.isEmpty()) << redo.changes.join(", ").toStdString();
    EXPECT_EQ(SchemaDump(*c), before);
}

// An empty database gets the whole schema from the steps.
inline void CheckEmptyDatabase(const FreshDatabase &fresh)
{
    auto made = Open(fresh());
    if (made->isServer())
        CreateServerSchedule(*made);
    else
        CreateSchemaTables(*made, ScheduleFileStore);
    auto empty = Open(fresh());
    const SchemaUpgradeResult r = UpgradeSqlSchema(*empty);
    EXPECT_EQ(r.fromVersion, 0);
    EXPECT_EQ(r.toVersion, kCurrentSchemaVersion);
    EXPECT_EQ(SchemaDump(*empty), SchemaDump(*made));
}

// Jobs without a date lose their week key; everything else stays.
inline void CheckWeekKeysCleared(const FreshDatabase &fresh)
{
    auto c = Open(fresh());
    // Built at 30111 so the week clean-up step runs during this upgrade.
    BuildAtVersion(*c, 30111);
    const QString insert = "INSERT INTO JobHeader (JobNumber, PlannedDlvDate, PlannedDlvWeek, ToBeShipped, "
                           "ToBeShippedWeek, LastUpdated) VALUES (?, ?, ?, ?, ?, ?)";
    const QVariant none;
    c->execute(insert, {QString("stale-planned"), none, Date(2021, 3, 7), Date(2021, 3, 4), Date(2021, 3, 7),
                        Date(2021, 1, 1, 9, 30)});
    c->execute(insert, {QString("both-set"), Date(2021, 3, 3), Date(2021, 3, 7), Date(2021, 3, 4), Date(2021, 3, 7),
                        Date(2021, 1, 1, 9, 30)});
    c->execute(insert, {QString("stale-ship"), Date(2021, 3, 3), Date(2021, 3, 7), none, Date(2021, 3, 14),
                        Date(2021, 1, 1, 9, 30)});
    UpgradeSqlSchema(*c);
    const auto rows = c->rows("SELECT JobNumber, PlannedDlvWeek, ToBeShippedWeek, LastUpdated FROM JobHeader ORDER BY ID");
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0][1].isNull());
    EXPECT_EQ(DateText(rows[0][2]), "2021-03-07 00:00:00.000");
    EXPECT_EQ(DateText(rows[1][1]), "2021-03-07 00:00:00.000");
    EXPECT_EQ(DateText(rows[1][2]), "2021-03-07 00:00:00.000");
    EXPECT_EQ(DateText(rows[2][1]), "2021-03-07 00:00:00.000");
    EXPECT_TRUE(rows[2][2].isNull());
    // The clean-up must not restamp LastUpdated on any row.
    for (const auto &r : rows)
        EXPECT_EQ(DateText(r[3]), "2021-01-01 09:30:00.000") << "stamped " << r[0].toString().toStdString();
    // At the current version the clean-up does not run.
    c->execute("UPDATE JobHeader SET PlannedDlvWeek = ? WHERE JobNumber = ?", {Date(2021, 3, 7), QString("stale-planned")});
    UpgradeSqlSchema(*c);
    EXPECT_FALSE(c->scalar("SELECT PlannedDlvWeek FROM JobHeader WHERE JobNumber = ?", {QString("stale-planned")}).isNull());
}

// A `JobHeader` with `Bundles` but without `pid` still gets `pid`.
inline void CheckPidGuardedAlone(const FreshDatabase &fresh)
{
    auto c = Open(fresh());
    BuildAtVersion(*c, 30111);
    // Bundles already present, so the 30112 step must add pid on its own.
    c->execute("ALTER TABLE JobHeader ADD COLUMN Bundles INTEGER");
    const SchemaUpgradeResult r = UpgradeSqlSchema(*c);
    EXPECT_TRUE(c->columnExists("JobHeader", "pid"));
    EXPECT_TRUE(r.changes.contains("add column JobHeader.pid"));
    EXPECT_FALSE(r.changes.contains("add column JobHeader.Bundles"));
}

// A step that fails leaves the database at its old version with nothing of
// the upgrade applied, and says so.
inline void CheckFailedUpgradeChangesNothing(const FreshDatabase &fresh)
{
    auto c = Open(fresh());
    BuildAtVersion(*c, 30111);
    // The settings table is a view here: the last step (its key) cannot be
    // added, after earlier steps have changed other tables.
    const QString settings = SettingsName(*c);
    c->execute("DROP TABLE " + settings);
    // A view cannot be altered, so adding the key column fails after the steps for other tables
    // have run.
    c->execute("CREATE VIEW " + settings + " AS SELECT 30111 AS Version");
    const QStringList before = SchemaDump(*c);
    try {
        UpgradeSqlSchema(*c);
        ADD_FAILURE() << "upgrade succeeded";
    } catch (const DbError &e) {
        EXPECT_TRUE(e.message().contains("from version 30111 to 30114")) << e.message().toStdString();
    }
    // No transaction is left open after the rollback.
    EXPECT_EQ(c->transactionDepth(), 0);
    // Bundles, added by an earlier step of the same upgrade, must be rolled back.
    EXPECT_FALSE(c->columnExists("JobHeader", "Bundles"));
    EXPECT_EQ(SchemaDump(*c), before);
    EXPECT_EQ(ReadSchemaVersion(*c, StoreOf(*c)), 30111);
}

// Two copies upgrading the same database at once both succeed, one after the other.
inline void CheckConcurrentUpgrades(const FreshDatabase &fresh)
{
    // Both threads use these same settings, so they upgrade one database.
    const ConnectionSettings settings = fresh();
    {
        // The setup connection closes at the end of this block, before the threads start.
        auto c = Open(settings);
        BuildAtVersion(*c, kBaseSchemaVersion);
    }
    SchemaUpgradeResult results[2];
    QString errors[2];
    // Each thread opens its own Connection and catches the error, because an exception escaping a
    // std::thread ends the process.
    auto run = [&](int i) {
        try {
            Connection c;
            c.open(settings);
            results[i] = UpgradeSqlSchema(c);
        } catch (const DbError &e) {
            errors[i] = e.message();
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(errors[0], QString());
    EXPECT_EQ(errors[1], QString());
    EXPECT_EQ(results[0].toVersion, kCurrentSchemaVersion);
    EXPECT_EQ(results[1].toVersion, kCurrentSchemaVersion);
    // Exactly one of them did the work.
    EXPECT_NE(results[0].changes.isEmpty(), results[1].changes.isEmpty());
    auto c = Open(settings);
    EXPECT_EQ(ReadSchemaVersion(*c, StoreOf(*c)), kCurrentSchemaVersion);
    EXPECT_EQ(c->scalar(QString("SELECT count(*) FROM %1").arg(SettingsName(*c))).toInt(), 1);

    // The database both threads upgraded must match a freshly created one.
    auto made = Open(fresh());
    if (made->isServer())
        CreateServerSchedule(*made);
    else
        CreateSchemaTables(*made, ScheduleFileStore);
    EXPECT_EQ(SchemaDump(*c), SchemaDump(*made));
}

} // namespace schema_test
