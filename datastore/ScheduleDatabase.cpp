#include "datastore/ScheduleDatabase.h"

#include "datastore/SchemaCatalogue.h"
#include "datastore/SchemaDdl.h"
#include "platform/db/Connection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <functional>

const QString kScheduleFileName = QStringLiteral("job.qsd");
const QString kScheduleTemplateName = QStringLiteral("TarnwickInit.mdb");
const QString kBranchListFileName = QStringLiteral("Locations.mdb");
const QString kBranchTemplateFileName = QStringLiteral("LocationsInit.mdb");
const QString kCrewFileName = QStringLiteral("MenPerArea.mdb");

namespace {

// Builds the file under a temporary name beside it and gives it its name only
// when complete, so that no half-made file is ever found under the real name.
void CreateDatabaseFile(const QString &path, SchemaStore store, const std::function<void(Connection &)> &fill)
{
    if (path.isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("No file name given for the new database."));
    const QFileInfo info(path);
    if (info.exists())
        throw DbError(DbErrorKind::Other, QStringLiteral("The file %1 exists already; it was left unchanged.").arg(path));
    if (!info.absoluteDir().exists())
        throw DbError(DbErrorKind::Other, QStringLiteral("The folder of %1 does not exist.").arg(path));
    const QString temp = path + QStringLiteral(".new-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    try {
        Connection c;
        ConnectionSettings s;
        s.kind = StoreKind::Sqlite;
        s.filePath = temp;
        c.open(s);
        TransactionGuard tx(c);
        CreateSchemaTables(c, store);
        fill(c);
        tx.commit();
        c.close();
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    // rename() never replaces a file that appeared meanwhile.
    if (!QFile::rename(temp, path)) {
        QFile::remove(temp);
        throw DbError(DbErrorKind::Other, QStringLiteral("The file %1 could not be created.").arg(path));
    }
}

void InsertSettingsRow(Connection &c, SchemaStore store, const QStringList &columns, const QVariantList &values)
{
    const QString table = SqlIdentifier(SettingsTableOf(store)->nameIn(store));
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    c.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columns.join(QStringLiteral(", ")),
                                                                    marks.join(QStringLiteral(", "))),
              values);
}

void CreateBranchFile(const QString &path, SchemaStore store)
{
    CreateDatabaseFile(path, store, [store](Connection &c) {
        InsertSettingsRow(c, store, {QStringLiteral("AdminVersion"), QStringLiteral("FolderCopyTargetVersion")},
                          {kBranchListAdminVersion, 0});
    });
}

} // namespace

const QStringList &DefaultCrewAreas()
{
    static const QStringList areas{QStringLiteral("Branchline"), QStringLiteral("Nipple"),
                                   QStringLiteral("Welded Main"), QStringLiteral("Non Welded"),
                                   QStringLiteral("Hangers"),    QStringLiteral("Welds")};
    return areas;
}

void InsertDefaultCrewRows(Connection &connection, const QString &warehouse)
{
    const QStringList &areas = DefaultCrewAreas();
    for (int i = 0; i < areas.size(); ++i)
        connection.execute(QStringLiteral("INSERT INTO Men (Warehouse, Area, Men, SortOrder) VALUES (?, ?, ?, ?)"),
                           {warehouse, areas.at(i), 1, i + 1});
}

void CreateScheduleFile(const QString &path)
{
    CreateDatabaseFile(path, ScheduleFileStore, [](Connection &c) {
        InsertSettingsRow(c, ScheduleFileStore, {QStringLiteral("Version"), QStringLiteral("VersionReSynch")},
                          {kScheduleTemplateVersion, kScheduleTemplateReSynch});
    });
}

void CreateServerSchedule(Connection &connection)
{
    if (!connection.isServer())
        throw DbError(DbErrorKind::Other, QStringLiteral("The server schedule needs a server connection."));
    TransactionGuard tx(connection);
    LockSchemaForTransaction(connection);
    for (const SchemaTable *t : SchemaTablesOf(ScheduleServerStore))
        if (connection.tableExists(t->nameIn(ScheduleServerStore)))
            throw DbError(DbErrorKind::Other,
                          QStringLiteral("The database %1 holds a schedule table (%2) already; it was left unchanged.")
                              .arg(connection.settings().database, t->nameIn(ScheduleServerStore)));
    CreateSchemaTables(connection, ScheduleServerStore);
    InsertSettingsRow(connection, ScheduleServerStore, {QStringLiteral("Version")}, {kCurrentSchemaVersion});
    tx.commit();
}

void CreateCrewFile(const QString &path, const QString &warehouse)
{
    CreateDatabaseFile(path, CrewFileStore, [&warehouse](Connection &c) {
        InsertDefaultCrewRows(c, warehouse);
        InsertSettingsRow(c, CrewFileStore, {QStringLiteral("CombineLineNipple"), QStringLiteral("CombineWeldNonWeld")},
                          {0, 0});
    });
}

void CreateBranchList(const QString &path)
{
    CreateBranchFile(path, BranchListStore);
}

void CreateBranchTemplate(const QString &path)
{
    CreateBranchFile(path, BranchTemplateStore);
}
