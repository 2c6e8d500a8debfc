/*
 * Creates the program's database files and the server schedule. For the file kinds,
 * CreateDatabaseFile builds the schema and the first rows in an in-memory SQLite database. It then
 * copies them with SQLite's backup into an owned temporary in the held folder, and links that
 * under the final name without replacing anything. The server schedule is made in one transaction
 * on the connection the caller gives. That transaction refuses when any schedule table exists.
 */
#include "datastore/ScheduleDatabase.h"
#include "datastore/DatabaseFileCopy.h"

#include "datastore/SchemaCatalogue.h"
#include "datastore/SchemaDdl.h"
#include "datastore/SqliteHandle.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "platform/db/Connection.h"
#include "platform/db/DatasetReader.h"
#include "platform/db/HeldSqliteVfs.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

const QString kScheduleFileName = QStringLiteral("job.qsd");
const QString kScheduleTemplateName = QStringLiteral("TarnwickInit.mdb");
const QString kBranchListFileName = QStringLiteral("Locations.mdb");
const QString kBranchTemplateFileName = QStringLiteral("LocationsInit.mdb");
const QString kCrewFileName = QStringLiteral("MenPerArea.mdb");

namespace {

// Builds the file in memory, writes it into a new temporary beside its name
// and gives it its name only when complete, so that no half-made file is
// ever found under the real name. The folder is held by the rule for links:
// the temporary, SQLite's work on it and the rename all happen in the folder
// that walk found, whatever its name leads to meanwhile.
void CreateDatabaseFile(const QString &path, SchemaStore store, const std::function<void(Connection &)> &fill)
{
    if (path.isEmpty())
        throw DbError(DbErrorKind::Other, QStringLiteral("No file name given for the new database."));
    // A result that is not ok means an untrusted link was met, or the folder is missing. The
    // message tells the two apart by whether untrustedLink is set.
    const TrustedPath target = ResolveTrustedFolder(path);
    if (!target.ok()) {
        LogUntrustedLink(target, QStringLiteral("creation of ") + path);
        throw DbError(DbErrorKind::Other, target.untrustedLink.isEmpty()
                                              ? QStringLiteral("The folder of %1 does not exist.").arg(path)
                                              : target.error);
    }
    // Anything already under the name, of any kind, refuses the creation.
    if (!target.missing)
        throw DbError(DbErrorKind::Other, QStringLiteral("The file %1 exists already; it was left unchanged.").arg(path));
    const char *vfs = HeldSqliteVfsName();
    const QString problem = HeldSqliteVfsProblem();
    // The temporary is opened by its /proc path under the held folder descriptor, so the call
    // cannot go on without /proc.
    if (!problem.isEmpty() || !target.folder->procReachable())
        throw DbError(DbErrorKind::Other, QStringLiteral("The file ") + path + QStringLiteral(" cannot be made inside its folder: ")
                                              + (problem.isEmpty() ? QStringLiteral("/proc is not available.") : problem));
    // The whole content is built in memory first, so a failure while it is built touches no file.
    Connection c;
    ConnectionSettings s;
    s.kind = StoreKind::Sqlite;
    s.filePath = QStringLiteral(":memory:");
    c.open(s);
    {
        TransactionGuard tx(c);
        CreateSchemaTables(c, store);
        fill(c);
        tx.commit();
    }
    const HeldFolder &folder = *target.folder;
    const QString failed = QStringLiteral("The file %1 could not be created.").arg(path);
    // What a creation killed midway left here goes first.
    RemoveStaleTemporariesAt(folder, NewDatabaseTemporaryPrefix());
    // Made here, never a name another account placed; removed on every way
    // out but the rename, and only while its name still holds it.
    struct Temporary {
        // Holds the temporary's name and descriptor. Unless kept is set, its destructor removes
        // the temporary and its -journal, but only while the name still leads to the file of that
        // descriptor.
        const HeldFolder &folder;
        QString name;
        int fd = -1;
        bool kept = false;
        ~Temporary()
        {
            if (!kept && NameHoldsFileAt(folder, name, fd)) {
                folder.removeAt(name);
                folder.removeAt(name + QStringLiteral("-journal"));
            }
            if (fd >= 0)
                ::close(fd);
        }
    } made{folder, QString()};
    made.fd = CreateOwnedTemporaryAt(folder, NewDatabaseTemporaryPrefix(), &made.name);
    const QString &temp = made.name;
    // The stat of the descriptor, which SqliteOpenedFileIs and NameHoldsFileAt compare against.
    struct stat own {};
    if (made.fd < 0 || ::fstat(made.fd, &own) != 0)
        throw DbError(DbErrorKind::Other, failed);
    {
        SqliteHandle h;
        h.folder = target.folder;
        // SQLITE_OPEN_NOFOLLOW and the held VFS keep SQLite inside the held folder.
        // SqliteOpenedFileIs confirms that SQLite opened the very file that was made.
        if (sqlite3_open_v2(QFile::encodeName(folder.procPath(temp)).constData(), &h.db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, vfs)
                != SQLITE_OK
            || !SqliteOpenedFileIs(h.db, own))
            throw DbError(DbErrorKind::Other, failed);
        // A step count of -1 copies every page in one step. Finish runs on every path, and any
        // error it reports fails the creation even after SQLITE_DONE.
        sqlite3_backup *b = sqlite3_backup_init(h.db, "main", SqliteHandleOf(c), "main");
        const bool copied = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        if (sqlite3_backup_finish(b) != SQLITE_OK || !copied)
            throw DbError(DbErrorKind::Other, failed);
    }
    c.close();
    // Opened by the accounts a new file of the program's is (the umask's
    // choice), as its copies are.
    if (!GiveNewFileMode(made.fd, NewFileMode()) || ::fsync(made.fd) != 0 || !NameHoldsFileAt(folder, temp, made.fd))
        throw DbError(DbErrorKind::Other, failed);
    // Never over a file that appeared meanwhile.
    bool renamed = ::renameat2(folder.fd(), QFile::encodeName(temp).constData(), folder.fd(),
                               QFile::encodeName(target.name).constData(), RENAME_NOREPLACE)
                   == 0;
    // EINVAL or ENOSYS means the flag is not supported. The link is tried only when stat finds the
    // name absent (ENOENT), and a link fails on an existing name. After a link the temporary's
    // name still exists, and the last step removes it.
    if (!renamed && (errno == EINVAL || errno == ENOSYS) && !folder.statAt(target.name, nullptr) && errno == ENOENT)
        renamed = folder.linkAt(temp, target.name);  // a file system without the flag: a link never replaces either
    if (!renamed)
        throw DbError(DbErrorKind::Other, failed);
    // Set right after the rename, so the destructor no longer removes the temporary's name.
    made.kept = true;
    if (!NameHoldsFileAt(folder, target.name, made.fd))
        throw DbError(DbErrorKind::Other, failed);
    // After a rename the temporary's name is gone, and after a link it is removed here. Either way
    // the folder is synced so these entries reach the disk, but not when the removal fails.
    if (!folder.statAt(temp, nullptr) || folder.removeAt(temp))
        folder.sync();
}

// The table name depends on the store and is quoted by SqlIdentifier. Columns and values are
// paired by position.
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

// The branch list and the branch template differ only in their store.
void CreateBranchFile(const QString &path, SchemaStore store)
{
    CreateDatabaseFile(path, store, [store](Connection &c) {
        InsertSettingsRow(c, store, {QStringLiteral("AdminVersion"), QStringLiteral("FolderCopyTargetVersion")},
                          {kBranchListAdminVersion, 0});
    });
}

} // namespace

// Built once. The order of the list gives each area its SortOrder.
const QStringList &DefaultCrewAreas()
{
    static const QStringList areas{QStringLiteral("Branchline"), QStringLiteral("Nipple"),
                                   QStringLiteral("Welded Main"), QStringLiteral("Non Welded"),
                                   QStringLiteral("Hangers"),    QStringLiteral("Welds")};
    return areas;
}

// One row per area, each with Men 1 and SortOrder i + 1: "Branchline" gets 1 and "Welds" gets 6.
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

// Refuses when any table of the server store exists, so the schema is never merged into a
// part-made one.
void CreateServerSchedule(Connection &connection)
{
    if (!connection.isServer())
        throw DbError(DbErrorKind::Other, QStringLiteral("The server schedule needs a server connection."));
    TransactionGuard tx(connection);
    // Taken before the existence check, so the check, the creation and the settings row all happen
    // while it is held.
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
    // Adds the default crew rows for the warehouse, with both combine flags off.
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
