// The tables beside the job list of an open branch: recurring events,
// drivers, PLC counts, the per-warehouse settings and the crew sizes.

#include "datastore/WarehouseSession.h"

#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/ScheduleDatabase.h"
#include "platform/MessageNumbers.h"
#include "platform/TrustedLinks.h"
#include "common/TextHelpers.h"

#include <QFile>
#include <QSet>

namespace {

// Serialises the fills of `Warehouses` and `Men` between copies.
constexpr qint64 kSideTableLockKey = 0x5461727702LL;

// Takes a server advisory lock keyed by kSideTableLockKey that lasts until the surrounding
// transaction ends, so two fills running at once queue behind each other. It must be called after
// the transaction has begun, which is why both callers build their TransactionGuard first. On a
// file connection nothing is done here.
void LockSideTables(Connection &c)
{
    // On a file, the transaction's BEGIN IMMEDIATE holds the write lock.
    if (c.isServer())
        c.scalar(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kSideTableLockKey});
}

// True when the crew file stands at its name as the rule for links leads
// (looked at through the held folder, nothing opened); a link the rule
// refuses counts, so that its opening says why.
bool CrewFilePresent(const QString &crewFile)
{
    // A resolved path counts as present unless it is missing. A failed resolution counts as
    // present only when it failed on a refused link, so any other failure reads as absent.
    const TrustedPath at = ResolveTrustedPath(crewFile);
    return at.ok() ? !at.missing : !at.untrustedLink.isEmpty();
}

// The same folder, both held by the rule for links.
bool SameHeldFolder(const QString &a, const QString &b)
{
    // Compares device and inode of both held folders, so two different spellings of one folder
    // still match. If either folder cannot be held, the answer is false.
    const TrustedPath one = HoldTrustedFolder(a), two = HoldTrustedFolder(b);
    return one.ok() && two.ok() && one.st.st_dev == two.st.st_dev && one.st.st_ino == two.st.st_ino;
}

} // namespace

// The six tables keyed by a Warehouse column. Their names are pasted into statement text by
// DeleteWarehouseRows and RenameWarehouseRows, while the warehouse code goes in as a bound value.
// The list is built once, on the first call.
const QStringList &WarehouseSideTables()
{
    static const QStringList tables{QStringLiteral("Drivers"),    QStringLiteral("LaborTally"),
                                    QStringLiteral("Men"),        QStringLiteral("MonthShips"),
                                    QStringLiteral("Recurring"),  QStringLiteral("Scrap")};
    return tables;
}

// Returns how many branches it inserted. If the table already had rows and addMissing is false, it
// changes nothing and returns 0. Otherwise it inserts every listed branch not yet present. When
// the table was not empty, it also deletes rows whose code is not listed. Example: table {A, B},
// branches [A, C, C], addMissing true: it inserts C once, deletes B and returns 1.
int FillWarehousesTable(Connection &schedule, const QList<QPair<QString, QString>> &branches, bool addMissing)
{
    TransactionGuard tx(schedule);
    // The lock is taken before the read, so a second filler waits and then sees the rows the first
    // one committed, rather than inserting them again.
    LockSideTables(schedule);
    const QList<QVariantList> rows = schedule.rows(QStringLiteral("SELECT ID, Warehouse FROM Warehouses"));
    QSet<QString> existing;
    for (const QVariantList &r : rows)
        existing.insert(r.value(1).toString());
    // Leaves without commit; the guard ends the transaction with nothing written.
    if (!rows.isEmpty() && !addMissing)
        return 0;
    int added = 0;
    QSet<QString> listed;
    for (const auto &b : branches) {
        listed.insert(b.first);
        if (existing.contains(b.first))
            continue;
        // Recording the code here keeps a code repeated in the branch list from being inserted
        // twice.
        existing.insert(b.first);
        schedule.execute(QStringLiteral("INSERT INTO Warehouses (Warehouse, Name, OutletsGroupsShow, BundlingOutletsDone) "
                                        "VALUES (?, ?, 0, 0)"),
                         {b.first, b.second});
        ++added;
    }
    // Only rows read at the start are checked, so the rows just inserted are never candidates for
    // deletion. For an empty table this pass is skipped entirely.
    if (!rows.isEmpty())
        for (const QVariantList &r : rows)
            if (!listed.contains(r.value(1).toString()))
                schedule.execute(QStringLiteral("DELETE FROM Warehouses WHERE ID = ?"), {r.value(0)});
    tx.commit();
    return added;
}

// Inserts the default crew rows only when the count is zero, and returns whether it did. With
// byWarehouse the count covers that warehouse's rows; otherwise it covers the whole Men table. The
// lock, count and insert share one transaction, so two sessions cannot both see zero and both
// insert.
bool AddDefaultCrewRowsOnce(Connection &crew, const QString &warehouse, bool byWarehouse)
{
    TransactionGuard tx(crew);
    LockSideTables(crew);
    const QVariant count = byWarehouse
                               ? crew.scalar(QStringLiteral("SELECT COUNT(*) FROM Men WHERE Warehouse = ?"), {warehouse})
                               : crew.scalar(QStringLiteral("SELECT COUNT(*) FROM Men"));
    if (count.toLongLong() > 0)
        return false;
    InsertDefaultCrewRows(crew, warehouse);
    tx.commit();
    return true;
}

// Shared failure message for every table open in this file; subject names the table in the text.
void WarehouseSession::showTableFailure(const QString &subject)
{
    TopMessage(QStringLiteral("Could not connect to ") + subject + CRLF + QStringLiteral("Please exit Tarnwick and try again"),
               QStringLiteral("Possible Network Problem"));
}

// Needs the schedule header open and reuses its connection, filtered to the current warehouse.
// Selected and Show are hinted as booleans before opening. On failure the message is shown and the
// dataset stays closed.
void WarehouseSession::OpenRecurringTable()
{
    if (!adsSchedHeader->isOpen())
        return;
    CloseQuietly(adsRecurring);
    adsRecurring->setConnection(adsSchedHeader->connection());
    const SqlCondition w = WarehouseSqlWhere();
    adsRecurring->setSql(QStringLiteral("SELECT * FROM Recurring") + w.sql + QStringLiteral(" ORDER BY SortOrder"), w.values);
    adsRecurring->setFieldTypeHint(QStringLiteral("Selected"), FieldType::Boolean);
    adsRecurring->setFieldTypeHint(QStringLiteral("Show"), FieldType::Boolean);
    try {
        adsRecurring->open();
    } catch (const DbError &) {
        showTableFailure(QStringLiteral("Recurring table"));
    }
}

// Same pattern as the recurring table. The driver colours hook runs only after a successful open.
void WarehouseSession::OpenDriversTable()
{
    if (!adsSchedHeader->isOpen())
        return;
    CloseQuietly(adsDrivers);
    adsDrivers->setConnection(adsSchedHeader->connection());
    const SqlCondition w = WarehouseSqlWhere();
    adsDrivers->setSql(QStringLiteral("SELECT * FROM Drivers") + w.sql + QStringLiteral(" ORDER BY Initials"), w.values);
    try {
        adsDrivers->open();
    } catch (const DbError &) {
        showTableFailure(QStringLiteral("Drivers table"));
        return;
    }
    if (hooks.loadDriverColours)
        hooks.loadDriverColours();
}

// Runs only with PLC admin rights on a server. The PLC timer and background timers are stopped
// before the dataset is reopened. A failed open is reported but does not return, so the posts and
// the timer restart below happen either way.
void WarehouseSession::OpenPlcTable()
{
    if (!options.PlcAdminRights || !IsSqlServer || !adsSchedHeader->isOpen())
        return;
    if (hooks.plcTimer)
        hooks.plcTimer(false);
    if (hooks.pauseBackgroundTimers)
        hooks.pauseBackgroundTimers(false);
    CloseQuietly(adsPLC);
    adsPLC->setConnection(adsSchedHeader->connection());
    adsPLC->setIndexFieldNames(QString());
    adsPLC->setSql(QStringLiteral("SELECT * FROM PLC"));
    try {
        adsPLC->open();
    } catch (const DbError &) {
        showTableFailure(QStringLiteral("the PLC table"));
    }
    // Posted rather than called, so these are handled after this method returns.
    post(WM_OPENUNFILTERED);
    post(WM_PAUSETIMERS, 1);
    if (options.PlcAdminRights && hooks.plcTimer)
        hooks.plcTimer(true);
}

// Opens Warehouses on the main server connection. If the table is empty, or BranchListReplaced is
// set, it rebuilds the table from the branch list. The branch code is trimmed and the name kept as
// read. addMissing is !empty: an empty table simply gets every branch, while a replaced list adds
// new codes and drops unlisted ones. The flag is cleared only when nothing threw, so a failure
// retries on the next call. ApplyWarehouseSettings runs in every case, file stores included.
void WarehouseSession::SyncWarehousesTable()
{
    Connection *conn = aconTarnwick();
    if (IsSqlServer && conn && conn->isOpen()) {
        try {
            CloseQuietly(adsWarehouses);
            adsWarehouses->setConnection(conn);
            adsWarehouses->setIndexFieldNames(QString());
            adsWarehouses->setSql(QStringLiteral("SELECT * FROM Warehouses ORDER BY Warehouse"));
            adsWarehouses->open();
            const bool empty = adsWarehouses->isEmpty();
            if (empty || BranchListReplaced) {
                QList<QPair<QString, QString>> branches;
                if (ensureBranchesOpen())
                    for (int r = 0; r < adsBranches->recordCount(); ++r)
                        branches << qMakePair(VarToTrimmedStr(adsBranches->value(r, QStringLiteral("Warehouse"))),
                                              VarToStrDef(adsBranches->value(r, QStringLiteral("Name"))));
                FillWarehousesTable(*conn, branches, !empty);
                adsWarehouses->requery();
            }
            BranchListReplaced = false;
        } catch (const DbError &) {
            showTableFailure(QStringLiteral("Warehouses table"));
        }
    }
    ApplyWarehouseSettings(CurrentWarehouse);
}

void WarehouseSession::ApplyWarehouseSettings(const QString &code)
{
    // Defaults first, so a file store, a failed open or an unlisted code leaves these values.
    // SortByFabDate is not reset and keeps its previous value in those cases.
    ShowOutletSizes = false;
    BundlingOutletsDone = true;
    QuilloEnabled = false;
    // Closed and reopened on each call so the settings reflect the rows as they stand now.
    CloseQuietly(adsWarehouses);
    Connection *conn = aconTarnwick();
    if (IsSqlServer && conn && conn->isOpen()) {
        // A query already set, for example by SyncWarehousesTable, is kept.
        if (adsWarehouses->sql().isEmpty())
            adsWarehouses->setSql(QStringLiteral("SELECT * FROM Warehouses ORDER BY Warehouse"));
        adsWarehouses->setConnection(conn);
        try {
            adsWarehouses->open();
        } catch (const DbError &) {
            showTableFailure(QStringLiteral("the Warehouse table"));
            return;
        }
        // The fields are read from the located row. GroupByDate set to Fab selects sorting by fab
        // date, and Quillo is read only for a warehouse WarehouseIsSql accepts.
        if (adsWarehouses->locate(QStringLiteral("Warehouse"), code)) {
            ShowOutletSizes = VarToBoolDef(adsWarehouses->value(QStringLiteral("OutletsGroupsShow")));
            BundlingOutletsDone = VarToBoolDef(adsWarehouses->value(QStringLiteral("BundlingOutletsDone")));
            if (adsWarehouses->hasField(QStringLiteral("GroupByDate")))
                SortByFabDate = VarToStrDef(adsWarehouses->value(QStringLiteral("GroupByDate"))) == QLatin1String("Fab");
            if (WarehouseIsSql(code) && adsWarehouses->hasField(QStringLiteral("Quillo")))
                QuilloEnabled = VarToBoolDef(adsWarehouses->value(QStringLiteral("Quillo")));
        }
        if (hooks.sortBasisChecked)
            hooks.sortBasisChecked(SortByFabDate);
    }
    // Reached on the file path too, but not after a failed open, which returns above.
    if (hooks.outletSizeColumns)
        hooks.outletSizeColumns(ShowOutletSizes);
}

// ChangeCnt of the current warehouse's row, or 0 when not on a server, when Warehouses is closed
// or when the code is not found. The locate moves the dataset's current record.
int WarehouseSession::WarehouseChangeCnt()
{
    if (!IsSqlServer || !adsWarehouses->isOpen() || !adsWarehouses->locate(QStringLiteral("Warehouse"), CurrentWarehouse))
        return 0;
    return VarToIntDef(adsWarehouses->value(QStringLiteral("ChangeCnt")));
}

int WarehouseSession::WarehouseChangePlcCnt()
{
    if (!IsSqlServer || !adsWarehouses->isOpen() || !adsWarehouses->locate(QStringLiteral("Warehouse"), CurrentWarehouse))
        return 0;
    return VarToIntDef(adsWarehouses->value(QStringLiteral("ChangePlcCnt")));
}

// Server stores keep the flags per warehouse row; file stores use the System table. The loop
// starts at 1 because row 0 is already first. Example: rows [A, B, C] with warehouse C swaps 0 and
// 2, giving [C, B, A]. With no match, the lowest ID row is used. No rows at all gives nullopt, and
// the caller then leaves its flags alone.
std::optional<CombineFlags> ReadCombineFlags(Connection &c, const QString &warehouse)
{
    QList<QVariantList> rows;
    if (c.isServer()) {
        rows = c.rows(QStringLiteral("SELECT CombineLineNipple, CombineWeldNonWeld, Warehouse FROM Warehouses ORDER BY ID"));
        // The warehouse's own row; without one, the first row.
        for (int i = 1; i < rows.size(); ++i)
            if (rows[i].value(2).toString() == warehouse) {
                rows.swapItemsAt(0, i);
                break;
            }
    } else {
        rows = c.rows(QStringLiteral("SELECT CombineLineNipple, CombineWeldNonWeld FROM System"));
    }
    if (rows.isEmpty())
        return std::nullopt;
    return CombineFlags{VarToBoolDef(rows.first().value(0)), VarToBoolDef(rows.first().value(1))};
}

// Reads the combine flags before the crew table is opened. A server uses the main connection; a
// file store opens the crew file read-only just for this read. A missing file, a closed connection
// or a DbError all return with the flags unchanged.
void WarehouseSession::ReadCombineFlagsEarly()
{
    // Where the crew data would not be opened, the flags stay as they are.
    if (!IsSqlServer && options.RestrictedSession)
        return;
    std::optional<CombineFlags> flags;
    try {
        if (IsSqlServer) {
            Connection *conn = aconTarnwick();
            if (!conn || !conn->isOpen())
                return;
            flags = ReadCombineFlags(*conn, CurrentWarehouse);
        } else {
            const QString crewFile = DataFolder + kCrewFileName;
            if (!CrewFilePresent(crewFile))
                return;
            ConnectionSettings settings;
            settings.kind = StoreKind::Sqlite;
            settings.filePath = crewFile;
            settings.readOnly = true;
            Connection crew;
            crew.open(settings);
            flags = ReadCombineFlags(crew, CurrentWarehouse);
        }
    } catch (const DbError &) {
        return;   // the crew opening reports it
    }
    if (flags) {
        LinesNipplesCombined = flags->linesNipples;
        WeldMainsCombined = flags->weldMains;
    }
}

// Closes both crew datasets and the crew connection, then opens them again in order: the
// connection, the Men rows filtered to the warehouse, default seeding, and the row holding the
// combine flags. Every failure marks the table unavailable and calls finish, so the UI hooks learn
// the outcome.
void WarehouseSession::OpenMenPerAreaTable()
{
    if (!adsSchedHeader->isOpen())
        return;
    MenPerAreaUnavailable = false;
    QString caption = QStringLiteral("Men Per Area");
    SetProgressStatus2(QStringLiteral("MenPerArea table"));
    CloseQuietly(adsMenPerArea);
    CloseQuietly(adsMenSystem);
    aconMenPerArea.close();

    // Runs at the end of each path except the obsolete-file removal. It passes the caption and the
    // availability to the menu item hook, and clears the status set above.
    auto finish = [&] {
        if (hooks.applyViewColumns)
            hooks.applyViewColumns();
        if (hooks.menPerAreaItem)
            hooks.menPerAreaItem(caption, !MenPerAreaUnavailable);
        if (hooks.updateMenPerAreaLabel)
            hooks.updateMenPerAreaLabel();
        SetProgressStatus2(QString());
    };
    // Hides the progress display while a message shows, and brings it back only if it was visible
    // before.
    auto withProgressHidden = [](const std::function<void()> &show) {
        const bool visible = ProgressVisible();
        SetProgressVisible(false);
        show();
        if (visible)
            SetProgressVisible(true);
    };

    // A restricted session on files gets no crew data and no message, only the unavailable state.
    if (!IsSqlServer && options.RestrictedSession) {
        MenPerAreaUnavailable = true;
        finish();
        return;
    }
    ConnectionSettings settings;
    QString place;
    const QString crewFile = DataFolder + kCrewFileName;
    if (IsSqlServer) {
        Connection *conn = aconTarnwick();
        if (!conn || !conn->isOpen()) {
            MenPerAreaUnavailable = true;
            finish();
            return;
        }
        // On a server the crew rows live in the schedule database, opened through a second
        // connection with the same settings.
        settings = conn->settings();
        place = CurrentSqlServer + QLatin1Char(':') + CurrentSqlDatabase;
    } else {
        if (!CrewFilePresent(crewFile)) {
            // The caption tells the menu item why the table is unavailable.
            caption = QStringLiteral("Men Per Area (missing MenPerArea.mdb)");
            // DataFolder stays the branch's folder: Force.Off, the logs and
            // maintenance keep acting on it.
            withProgressHidden([&] {
                AppTimedMessage(QStringLiteral("Could not find the MenPerArea.mdb table in ") + DataFolder,
                                QStringLiteral("File not found"));
            });
            MenPerAreaUnavailable = true;
            finish();
            return;
        }
        settings.kind = StoreKind::Sqlite;
        settings.filePath = crewFile;
        place = DataFolder;
    }

    try {
        aconMenPerArea.open(settings);
    } catch (const DbError &e) {
        withProgressHidden([&] {
            TopMessage(QStringLiteral("Please make sure you have access to ") + place + CRLF + CRLF + e.message(),
                       QStringLiteral("Problem opening the MenPerArea table"));
        });
        MenPerAreaUnavailable = true;
        finish();
        return;
    }

    const SqlCondition w = WarehouseSqlWhere();
    adsMenPerArea->setSql(QStringLiteral("SELECT * FROM Men") + w.sql + QStringLiteral(" ORDER BY SortOrder"), w.values);
    try {
        adsMenPerArea->open();
    } catch (const DbError &) {
        withProgressHidden([&] {
            AppTimedMessage(QStringLiteral("Possible corruption in file ") + place,
                            QStringLiteral("Problem opening the MenPerArea table"));
        });
        MenPerAreaUnavailable = true;
        finish();
        return;
    }

    // A server table with no Men rows gets one set of defaults per warehouse in Warehouses. A
    // DbError is dropped: the remaining warehouses are skipped and the requery does not run.
    if (IsSqlServer && adsMenPerArea->isEmpty() && adsWarehouses->isOpen()) {
        try {
            for (int r = 0; r < adsWarehouses->recordCount(); ++r)
                AddDefaultCrewRowsOnce(aconMenPerArea, VarToTrimmedStr(adsWarehouses->value(r, QStringLiteral("Warehouse"))));
            adsMenPerArea->requery();
        } catch (const DbError &) {
        }
    }

    // On a server the flags come from the current warehouse's row. The locate result is not
    // checked, so an unlisted code reads the first row by ID. On files the first System row is
    // used.
    adsMenSystem->setSql(IsSqlServer ? QStringLiteral("SELECT * FROM Warehouses ORDER BY ID")
                                     : QStringLiteral("SELECT * FROM System"));
    try {
        adsMenSystem->open();
        if (IsSqlServer)
            adsMenSystem->locate(QStringLiteral("Warehouse"), CurrentWarehouse);
        if (!adsMenSystem->isEmpty()) {
            LinesNipplesCombined = VarToBoolDef(adsMenSystem->value(QStringLiteral("CombineLineNipple")));
            WeldMainsCombined = VarToBoolDef(adsMenSystem->value(QStringLiteral("CombineWeldNonWeld")));
        }
        // Each pair of columns is editable only for admins outside view-only mode, and only while
        // that pair is not combined.
        const bool editor = options.AdminRights && !options.ViewOnlyMode;
        if (hooks.crewColumnsEditable)
            hooks.crewColumnsEditable(editor && !LinesNipplesCombined, editor && !WeldMainsCombined);
    } catch (const DbError &) {
        // On a server the error changes nothing beyond skipping the flags. On files, a crew file
        // in the program folder itself is treated as obsolete: it is removed, database selection
        // is posted, and the method returns without calling finish.
        if (!IsSqlServer) {
            if (SameHeldFolder(DataFolder, ProgramFolder)) {
                withProgressHidden([&] {
                    AppTimedMessage(QStringLiteral("You had a file that was obsolete and would no longer work with "
                                                   "this version.")
                                        + CRLF + CRLF
                                        + QStringLiteral("Please re-install the Tarnwick program and then check your "
                                                         "Men Per Area values."),
                                    QStringLiteral("Re-Installation required"));
                });
                CloseQuietly(adsMenPerArea);
                aconMenPerArea.close();
                // Its name removed in the folder the rule for links holds,
                // never through a link at it.
                const TrustedPath obsolete = ResolveTrustedFolder(crewFile);
                LogUntrustedLink(obsolete, QStringLiteral("removing ") + crewFile);
                // Removed only when the folder was held and the name exists in it.
                if (obsolete.ok() && !obsolete.missing)
                    obsolete.folder->removeAt(obsolete.name);
                post(WM_DATABASESELECTION);
                return;
            }
            withProgressHidden([&] {
                AppTimedMessage(QStringLiteral("There was a problem trying to open the System table in the file:") + CRLF
                                    + crewFile + CRLF + CRLF
                                    + QStringLiteral("You can copy a newer file from another source to correct the "
                                                     "problem.")
                                    + CRLF + CRLF
                                    + QStringLiteral("Please contact Technical Support if you need additional help to "
                                                     "resolve the problem."),
                                QStringLiteral("Obsolete MenPerArea.mdb file"));
            });
            MenPerAreaUnavailable = true;
        }
    }
    finish();
}

void WarehouseSession::AddWarehouseDefaults(const QString &code)
{
    AddDefaultMenRows(code);
}

// Does nothing without an open crew connection. On files byWarehouse is false, so defaults go only
// into a crew file with no rows at all. The requery shows the new rows.
void WarehouseSession::AddDefaultMenRows(const QString &code)
{
    if (!aconMenPerArea.isOpen())
        return;
    AddDefaultCrewRowsOnce(aconMenPerArea, code, IsSqlServer);
    if (adsMenPerArea->isOpen())
        adsMenPerArea->requery();
}

// Deletes the code's rows from each side table. The Warehouses table is not in the list. The
// commit comes only after all six statements; an exception from any of them leaves before it.
void WarehouseSession::DeleteWarehouseRows(const QString &code)
{
    Connection *conn = aconTarnwick();
    if (!conn || !conn->isOpen())
        throw DbError(DbErrorKind::Connection, QStringLiteral("No schedule database is open."));
    TransactionGuard tx(*conn);
    for (const QString &table : WarehouseSideTables())
        conn->execute(QStringLiteral("DELETE FROM %1 WHERE Warehouse = ?").arg(table), {code});
    tx.commit();
}

// Moves each side table's rows from oldCode to newCode, for example from A1 to B2, all in one
// transaction.
void WarehouseSession::RenameWarehouseRows(const QString &oldCode, const QString &newCode)
{
    Connection *conn = aconTarnwick();
    if (!conn || !conn->isOpen())
        throw DbError(DbErrorKind::Connection, QStringLiteral("No schedule database is open."));
    TransactionGuard tx(*conn);
    for (const QString &table : WarehouseSideTables())
        conn->execute(QStringLiteral("UPDATE %1 SET Warehouse = ? WHERE Warehouse = ?").arg(table), {newCode, oldCode});
    tx.commit();
}

// OldWarehouseCode and NewWarehouseCode must be set before this is called.
void WarehouseSession::RenameWarehouse()
{
    RenameWarehouseRows(OldWarehouseCode, NewWarehouseCode);
}

// Returns the crew size for an area, and 1 when the table is unavailable or the area is not found.
// Controls are disabled so the locate does not move bound views visibly, and the previous row is
// found again by its ID. A server matches both warehouse and area; files match the area alone.
// Example: area branchline finds the stored row BranchLine.
int WarehouseSession::GetMenForArea(const QString &area)
{
    if (MenPerAreaUnavailable || !aconMenPerArea.isOpen() || !adsMenPerArea->isOpen())
        return 1;
    adsMenPerArea->disableControls();
    // -1 marks an empty dataset, for which no row is restored.
    const qint64 keepId = adsMenPerArea->isEmpty() ? -1 : adsMenPerArea->value(QStringLiteral("ID")).toLongLong();
    int men = 1;
    // Callers spell the words their own way ("BranchLine"): matched ignoring case.
    LocateOptions anyCase;
    anyCase.caseInsensitive = true;
    const bool found = IsSqlServer ? adsMenPerArea->locate(QStringLiteral("Warehouse;Area"),
                                                           QVariantList{CurrentWarehouse, area}, anyCase)
                                   : adsMenPerArea->locate(QStringLiteral("Area"), area, anyCase);
    if (found)
        men = VarToIntDef(adsMenPerArea->value(QStringLiteral("Men")));
    if (keepId >= 0)
        adsMenPerArea->locateId(keepId);
    adsMenPerArea->enableControls();
    return men;
}
