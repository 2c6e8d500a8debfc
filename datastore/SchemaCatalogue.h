#pragma once
// The schema catalogue: every table and column of every database the program
// makes, as data. The DDL of both stores, the database creators and the
// step-by-step upgrade are all driven from it; nothing else spells out a
// column list.

#include <QList>
#include <QString>
#include <QVariant>

// The schema version of a current schedule database, and the oldest version
// the upgrade steps start from (older databases are first completed to it).
constexpr int kCurrentSchemaVersion = 30114;
constexpr int kBaseSchemaVersion = 30108;

// The databases the program makes. A table or column names the ones it lives in.
enum SchemaStore : unsigned {
    ScheduleFileStore = 0x01,     // job.qsd (an SQLite file)
    ScheduleServerStore = 0x02,   // the shared schedule database on the server
    BranchListStore = 0x04,       // Locations.mdb
    BranchTemplateStore = 0x08,   // LocationsInit.mdb
    CrewFileStore = 0x10,         // MenPerArea.mdb
};
using SchemaStores = unsigned;
constexpr SchemaStores kScheduleStores = ScheduleFileStore | ScheduleServerStore;
constexpr SchemaStores kBranchStores = BranchListStore | BranchTemplateStore;

enum class SchemaType {
    AutoKey,    // the row key, numbered by the store
    Integer,
    Real,       // double; money amounts
    Single,     // 4-byte float
    Boolean,    // 0/1, default 0
    Text,       // size characters, 0 = unbounded; compared ignoring case
    DateTime,
};

struct SchemaColumn {
    QString name;             // exact spelling
    SchemaType type = SchemaType::Integer;
    int size = 0;             // Text only
    QVariant defaultValue;    // invalid = none (Boolean columns always default to 0)
    int since = kBaseSchemaVersion;  // the schema version that added it
    SchemaStores stores = 0;  // 0 = every store of its table

    bool inStore(SchemaStores tableStores, SchemaStore store) const
    {
        return ((stores ? stores : tableStores) & store) != 0;
    }
};

struct SchemaTable {
    QString name;             // name in the file stores
    QString serverName;       // name on the server when it differs
    SchemaStores stores = 0;
    int since = kBaseSchemaVersion;
    bool singleRow = false;   // a settings table holding exactly one row
    QList<SchemaColumn> columns;

    bool inStore(SchemaStore store) const { return (stores & store) != 0; }
    QString nameIn(SchemaStore store) const
    {
        return store == ScheduleServerStore && !serverName.isEmpty() ? serverName : name;
    }
    // The table's columns in that store, in table order, added up to the version.
    QList<SchemaColumn> columnsIn(SchemaStore store, int uptoVersion = kCurrentSchemaVersion) const;
    // The column of that name (ignoring case), or nullptr.
    const SchemaColumn *column(const QString &columnName) const;
};

// A table an upgrade step drops.
struct RetiredTable {
    QString name;
    SchemaStores stores = 0;
    int droppedAt = 0;   // the step that drops it
};

// Every table of every store, in creation order.
const QList<SchemaTable> &SchemaCatalogue();
const QList<RetiredTable> &RetiredTables();

// The tables of one store, in catalogue order, as they stand at the version.
QList<const SchemaTable *> SchemaTablesOf(SchemaStore store, int uptoVersion = kCurrentSchemaVersion);
// The table of that name in the store (either spelling, ignoring case), or nullptr.
const SchemaTable *FindSchemaTable(SchemaStore store, const QString &tableName);
// The settings table of a store (system / JobSystem / System), or nullptr.
const SchemaTable *SettingsTableOf(SchemaStore store);

// The work-area words in column order, and the six base areas with crew columns.
const QStringList &WorkAreaWords();
const QStringList &CrewAreaWords();
