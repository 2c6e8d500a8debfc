/*
 * Keeps one window's hold on a warehouse schedule: the branch list connection (aconLocations), a
 * cache of schedule connections with one live entry per branch, and the datasets bound to them.
 * OpenBranchList makes the list from its template, or merges a newer template into it. Switching
 * (shop button, retry timer, selection) marks one branch row Selected and posts WM_OPENWAREHOUSE
 * to the target. OpenWarehouseDatabase then reads that Selected row, checks the passcode, the
 * maintenance marker and the folder, picks or adds a cache entry, connects, reads the settings row
 * and posts the load messages in order. Screen work goes through optional hooks and posted
 * messages; flags such as Terminating may be shared with other sessions through
 * WarehouseSessionShared.
 */
#include "datastore/WarehouseSession.h"

#include "platform/TrustedLinks.h"

#include "common/DateTexts.h"
#include "common/ColorValues.h"
#include "common/FileHelpers.h"
#include "common/HeldRefusalBox.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "common/CopyFileChecked.h"
#include "datastore/BranchList.h"
#include "datastore/DatabaseFileCopy.h"
#include "datastore/HourGlass.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/SchemaUpgrade.h"
#include "datastore/WarehousePasscodes.h"
#include "datastore/WriteRight.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "common/TextHelpers.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcWarehouse, "tarnwick.warehouse")

namespace {

// A cache entry whose code is set to this is not found by the code lookup of an ordinary branch,
// so its settings are never reused; CloseJobDatabase passes over such entries as well.
const QString kIgnore = QStringLiteral("Ignore");
// Only branches with a non-blank folder or the server flag get a shop button, and they are ordered
// by warehouse code.
const QString kShopSql =
    QStringLiteral("SELECT * FROM Branches WHERE length(trim(Folder)) > 0 OR SqlSvr <> 0 ORDER BY Warehouse");
const QString kBranchesBySortOrder = QStringLiteral("SELECT * FROM Branches ORDER BY SortOrder");

// Runs an optional hook only when one is set, so a session without a given hook skips that step.
template <typename F>
void Call(const F &f)
{
    if (f)
        f();
}

// The folder keeps its trailing slash, so folder + file rebuilds the path: "//srv/share/JOB.QSD"
// gives "//srv/share/" here and "JOB.QSD" from FilePart. Only '/' is looked for, so a text without
// one gives an empty folder, and the whole text becomes the file.
QString FolderPart(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString FilePart(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Branch settings and paths are compared without regard to case, both for the change test and for
// matching cache entries.
bool SameText(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString ErrorText(const DbError &e)
{
    return e.message();
}

} // namespace

// --- construction --------------------------------------------------------------

WarehouseSession::WarehouseSession(QObject *target, QWidget *progressOwner, QObject *parent)
    : WarehouseSession(target, progressOwner, WarehouseSessionShared(), parent)
{
}

// Each flag reference binds to the shared flag when one is given and to this session's own member
// otherwise, so sessions given the same pointers see each other's flags. A shared retry timer
// keeps whatever callback its owner gave it; only a timer made here calls TimerTryToConnectTimer.
// The column lists are built at once so they exist before any open.
WarehouseSession::WarehouseSession(QObject *target, QWidget *progressOwner, const WarehouseSessionShared &shared,
                                   QObject *parent)
    : QObject(parent),
      Terminating(shared.Terminating ? *shared.Terminating : m_ownFlags.terminating),
      ScheduleSuspended(shared.ScheduleSuspended ? *shared.ScheduleSuspended : m_ownFlags.scheduleSuspended),
      ForcedDatabaseClose(shared.ForcedDatabaseClose ? *shared.ForcedDatabaseClose : m_ownFlags.forcedDatabaseClose),
      SqlDataTransferred(shared.SqlDataTransferred ? *shared.SqlDataTransferred : m_ownFlags.sqlDataTransferred),
      m_target(target),
      m_progressOwner(progressOwner)
{
    // Each dataset is a child of the session, so the destructor finds it with findChildren and it
    // is deleted with the session.
    auto make = [this](const char *name) {
        auto *d = new Dataset(this);
        d->setObjectName(QString::fromLatin1(name));
        return d;
    };
    adsBranches = make("adsBranches");
    adsSchedHeader = make("adsSchedHeader");
    adsHeaderSearch = make("adsHeaderSearch");
    adsSchedHeaderUnfiltered = make("adsSchedHeaderUnfiltered");
    adsSchedSystem = make("adsSchedSystem");
    adsUsers = make("adsUsers");
    adsRecurring = make("adsRecurring");
    adsDrivers = make("adsDrivers");
    adsProject = make("adsProject");
    adsQuilloLabels = make("adsQuilloLabels");
    adsPLC = make("adsPLC");
    adsWarehouses = make("adsWarehouses");
    adsMenPerArea = make("adsMenPerArea");
    adsMenSystem = make("adsMenSystem");
    adsHeader = make("adsHeader");
    adsSystem = make("adsSystem");
    // The list datasets use the list connection, adsHeader and adsSystem the check connection, and
    // the crew datasets the crew connection; the schedule datasets are bound later by
    // bindScheduleDatasets to a cache entry's connection.
    adsBranches->setConnection(&aconLocations);
    adsHeader->setConnection(&aconTarnwickCk);
    adsSystem->setConnection(&aconTarnwickCk);
    adsMenPerArea->setConnection(&aconMenPerArea);
    adsMenSystem->setConnection(&aconMenPerArea);

    // A shared timer is used as it is: no name or callback is set on it here.
    if (shared.TimerTryToConnect) {
        TimerTryToConnect = shared.TimerTryToConnect;
    } else {
        TimerTryToConnect = new TMessageTimer(this, 5000);
        TimerTryToConnect->setObjectName(QStringLiteral("TimerTryToConnect"));
        TimerTryToConnect->OnTimer = [this] { TimerTryToConnectTimer(); };
    }
    BuildJobHeaderColumnLists();
}

WarehouseSession::~WarehouseSession()
{
    // Datasets let go of their rows before the connections close.
    for (Dataset *d : findChildren<Dataset *>())
        CloseQuietly(d);
}

void WarehouseSession::setEmptyViewText(const QString &text)
{
    m_emptyViewText = text;
    emit emptyViewTextChanged(text);
}

// Messages are dropped when there is no target; lParam is always 0.
void WarehouseSession::post(unsigned msg, qintptr wParam)
{
    if (m_target)
        PostMessage(m_target, msg, wParam, 0);
}

// The schedule connection is the one owned by the current cache entry. An index outside the cache
// gives nullptr, so callers must test it before use.
Connection *WarehouseSession::aconTarnwick() const
{
    if (CurrentCacheIndex < 0 || CurrentCacheIndex >= int(m_cache.size()))
        return nullptr;
    return m_cache[size_t(CurrentCacheIndex)]->connection.get();
}

bool WarehouseSession::scheduleConnected() const
{
    Connection *c = aconTarnwick();
    return c && c->isOpen();
}

// Only server branches set m_filterCode (OpenWarehouseDatabase), so a file schedule gets no
// condition; the code is bound as a parameter, not pasted into the text.
SqlCondition WarehouseSession::WarehouseSqlWhere() const
{
    if (m_filterCode.isEmpty())
        return {};
    return {QStringLiteral(" WHERE Warehouse=?"), {m_filterCode}};
}

// The same condition in a form for queries that already have a WHERE.
SqlCondition WarehouseSession::WarehouseSqlFilter() const
{
    if (m_filterCode.isEmpty())
        return {};
    return {QStringLiteral(" AND Warehouse=?"), {m_filterCode}};
}

// --- branch list -----------------------------------------------------------------

QString WarehouseSession::branchListPath() const
{
    return ProgramFolder + kBranchListFileName;
}

// The dataset is closed first so the new SQL takes effect. The type hints are set before open so
// that Selected and SqlSvr come back as booleans, which the later locate on Selected with true and
// the boolean reads depend on.
void WarehouseSession::reopenBranches(const QString &sql)
{
    CloseQuietly(adsBranches);
    adsBranches->setSql(sql);
    adsBranches->setFieldTypeHint(QStringLiteral("Selected"), FieldType::Boolean);
    adsBranches->setFieldTypeHint(QStringLiteral("SqlSvr"), FieldType::Boolean);
    adsBranches->open();
}

// This is false when the list connection is closed or the query fails; when it succeeds, the list
// is opened in SortOrder order.
bool WarehouseSession::ensureBranchesOpen()
{
    if (adsBranches->isOpen())
        return true;
    if (!aconLocations.isOpen())
        return false;
    try {
        reopenBranches(kBranchesBySortOrder);
        return true;
    } catch (const DbError &) {
        return false;
    }
}

// There are three steps. Make the list from the template when the list is missing, then remove the
// template. Open the list, repair it and read its admin version. Merge a template that is still
// beside it when the template's version is higher. Terminate means the program cannot go on;
// CloseWindow means the target was sent WM_CLOSE.
OpenBranchListResult WarehouseSession::OpenBranchList()
{
    HourGlass hg;
    const QString list = branchListPath();
    const QString templ = ProgramFolder + kBranchTemplateFileName;

    // The list, its template and the copy between them are looked at and
    // made in the program folder as the walk of the rule for links holds it.
    const TrustedPath program = HoldTrustedFolder(ProgramFolder);
    LogUntrustedLink(program, QStringLiteral("the branch list in ") + ProgramFolder);
    // The check uses stat relative to the held program folder, and it is false when that folder
    // could not be held.
    auto present = [&program](const QString &name) {
        struct stat st {};
        return program.ok() && program.folder->statAt(name, &st);
    };
    // When the list is missing, the template is copied to the list's name and then removed, so the
    // check for a template further down finds none and no merge runs on a first start.
    if (!present(kBranchListFileName)) {
        if (!present(kBranchTemplateFileName)) {
            Terminating = true;
            SetProgressVisible(false);
            AppTimedMessage(QStringLiteral("Missing file ") + list, QStringLiteral("Can not continue"));
            return OpenBranchListResult::Terminate;
        }
        // A template set up as a link is read where the rule lets it lead.
        const TrustedPath source = ResolveTrustedPath(templ);
        LogUntrustedLink(source, QStringLiteral("copying ") + templ);
        QString why;
        if (!source.ok() || source.missing
            || !CopyFileAt(*source.folder, source.name, *program.folder, kBranchListFileName, &why)) {
            if (!why.isEmpty())
                qCWarning(lcWarehouse).noquote() << why;
            TopMessage(QStringLiteral("Please make sure you have write access to ") + ProgramFolder,
                       QStringLiteral("Problem creating Branches table"));
            post(WM_CLOSE);
            return OpenBranchListResult::CloseWindow;
        }
        // The template is removed only after a good copy; the result of removing it is not
        // checked.
        program.folder->removeAt(kBranchTemplateFileName);
    }

    // The list datasets and the connection are closed before opening, so an earlier handle is not
    // kept.
    CloseQuietly(adsBranches);
    aconLocations.close();
    try {
        ConnectionSettings s;
        s.kind = StoreKind::Sqlite;
        s.filePath = list;
        aconLocations.open(s);
        FixContBranch(aconLocations);
        reopenBranches(QStringLiteral("SELECT * FROM Branches ORDER BY Warehouse"));
        LocationsAdminVersion = ReadBranchListVersions(aconLocations).adminVersion;
    } catch (const DbError &e) {
        Terminating = true;
        SetProgressVisible(false);
        TopMessage(QStringLiteral("The ") + list + QStringLiteral(" file could not be opened.") + CRLF + CRLF
                       + ErrorText(e),
                   QStringLiteral("Problem opening file"));
        return OpenBranchListResult::Terminate;
    }

    // A template beside an existing list is merged only when its admin version is higher. For
    // example, list 3 and template 5 merge, and LocationsAdminVersion becomes 5. List 5 and
    // template 3 do not merge, but the readable template is removed all the same.
    if (present(kBranchTemplateFileName)) {
        ShowProgress(m_progressOwner, QStringLiteral("Branches check"));
        SetProgressStatus(QStringLiteral("Checking init file"));
        bool merged = false, readable = true;
        BranchListVersions templVersions;
        try {
            ConnectionSettings s;
            s.kind = StoreKind::Sqlite;
            s.filePath = templ;
            s.readOnly = true;
            // The check connection is borrowed, read-only, for the template, and it is closed
            // before anything else uses it.
            aconTarnwickCk.close();
            aconTarnwickCk.open(s);
            templVersions = ReadBranchListVersions(aconTarnwickCk);
        } catch (const DbError &) {
            readable = false;   // left for the next start
        }
        if (readable && LocationsAdminVersion < templVersions.adminVersion) {
            SetProgressStatus2(QStringLiteral("Reviewing Branches"));
            try {
                // The list datasets let go of their rows before the merge writes to the list.
                CloseQuietly(adsBranches);
                MergeBranchTemplate(aconLocations, aconTarnwickCk, OwnServerFragments());
                merged = true;
            } catch (const DbError &) {
                aconTarnwickCk.close();
                SetProgressVisible(false);
                TopMessage(QStringLiteral("Please terminate any other uses of the Tarnwick program on this computer "
                                          "and restart this one."),
                           QStringLiteral("Problem updating Branches table"));
                post(WM_CLOSE);
                return OpenBranchListResult::CloseWindow;
            }
            LocationsAdminVersion = templVersions.adminVersion;
            BranchListReplaced = true;
        }
        aconTarnwickCk.close();
        // An unreadable template is kept, so the next start tries it again.
        if (readable)
            program.folder->removeAt(kBranchTemplateFileName);
        if (merged) {
            try {
                reopenBranches(QStringLiteral("SELECT * FROM Branches ORDER BY Warehouse"));
            } catch (const DbError &) {
            }
        }
        CloseProgress();
    }
    // DateBasisChanged is set only when no rebuild is left incomplete.
    if (!RebuildIncomplete)
        DateBasisChanged = true;
    return OpenBranchListResult::Opened;
}

// When a code appears more than once, the first row by SortOrder decides. A closed list, an
// unknown code or a query error all give false.
bool WarehouseSession::WarehouseIsSql(const QString &code)
{
    if (!aconLocations.isOpen())
        return false;
    try {
        const QList<QVariantList> rows = aconLocations.rows(
            QStringLiteral("SELECT SqlSvr FROM Branches WHERE Warehouse = ? ORDER BY SortOrder"), {code});
        return !rows.isEmpty() && VarToBoolDef(rows.first().value(0));
    } catch (const DbError &) {
        return false;
    }
}

// Nothing is built when no list file is set, or while a build is already running
// (BuildingShopButtons). A missing list file asks for a reinstall and sets Terminating. Query
// errors are swallowed, and the branches collected so far are returned.
ShopButtonsData WarehouseSession::ShopButtonBranches()
{
    ShopButtonsData out;
    if (aconLocations.settings().filePath.isEmpty() || BuildingShopButtons) {
        out.skip = true;
        return out;
    }
    struct stat st {};
    const TrustedPath program = HoldTrustedFolder(ProgramFolder);
    if (!program.ok() || !program.folder->statAt(kBranchListFileName, &st)) {
        Terminating = true;
        SetProgressVisible(false);
        AppTimedMessage(QStringLiteral("Please do a re-Install."), QStringLiteral("Missing file ") + branchListPath());
        out.terminate = true;
        return out;
    }
    BuildingShopButtons = true;
    try {
        if (aconLocations.isOpen()) {
            reopenBranches(kShopSql);
            // The loop stops at eof, on an empty dataset, or after the row whose recNo equals
            // recordCount, that is, the last row.
            for (adsBranches->first(); !adsBranches->eof() && !adsBranches->isEmpty(); adsBranches->next()) {
                ShopBranch b;
                b.code = VarToTrimmedStr(adsBranches->value(QStringLiteral("Warehouse")));
                b.name = VarToStrDef(adsBranches->value(QStringLiteral("Name")));
                b.isSql = VarToBoolDef(adsBranches->value(QStringLiteral("SqlSvr")));
                out.branches << b;
                if (adsBranches->recNo() == adsBranches->recordCount())
                    break;
            }
            // The list is put back on the SortOrder query that ensureBranchesOpen uses, so other
            // readers see the same order again.
            reopenBranches(kBranchesBySortOrder);
        }
    } catch (const DbError &) {
    }
    // The guard is cleared after an error too, because the catch above lets control reach here.
    BuildingShopButtons = false;
    return out;
}

// --- switching ---------------------------------------------------------------------

bool WarehouseSession::ShopButtonClick(const QString &code)
{
    // This returns true when the branch is already current and connected, and then nothing is
    // done. Otherwise it switches and returns false. The retry timer and its flag are cleared
    // first, so a pending retry cannot reopen the previous branch or repeat its messages.
    if (code == CurrentWarehouse && scheduleConnected())
        return true;
    CurrentWarehouse = code;
    TimerTryToConnect->setEnabled(false);
    ConnectRetryPending = false;
    SelectWarehouse();
    post(WM_BUILDSHOPBUTTONS);
    return false;
}

// The current branch's row is marked Selected = 1 and every other row 0 in one transaction;
// OpenWarehouseDatabase later finds the branch by that mark. An unknown code changes nothing, so
// the earlier selection stays. Events are processed so the blank title and the loading text show
// before the blocking work.
void WarehouseSession::SelectWarehouse()
{
    HourGlass hg;
    Call(hooks.beforeSwitch);
    {
        SuppressErrorReportsGuard quiet;
        CloseQuietly(adsSchedHeader);
    }
    m_title.clear();
    BranchMainColor = Qt::white;
    emit titleChanged(QString(), BranchMainColor);
    setEmptyViewText(EmptyViewText::Loading);
    QCoreApplication::processEvents();
    if (ensureBranchesOpen()) {
        try {
            // The list row is restored after the requery, so the caller's place in the list is
            // kept.
            const int keep = adsBranches->row();
            if (adsBranches->locate(QStringLiteral("Warehouse"), CurrentWarehouse)) {
                const qint64 id = adsBranches->value(QStringLiteral("ID")).toLongLong();
                TransactionGuard tx(aconLocations);
                aconLocations.execute(QStringLiteral("UPDATE Branches SET Selected = 1 WHERE ID = ?"), {id});
                aconLocations.execute(QStringLiteral("UPDATE Branches SET Selected = 0 WHERE Selected <> 0 AND ID <> ?"),
                                      {id});
                tx.commit();
            }
            adsBranches->requery();
            adsBranches->moveTo(keep);
        } catch (const DbError &) {
        }
    }
    Call(hooks.clearScheduleLoaded);
    post(WM_OPENWAREHOUSE);
}

// The timer is disabled first, so each tick gives one retry. The retry goes through
// SelectWarehouse, which posts WM_OPENWAREHOUSE again.
void WarehouseSession::TimerTryToConnectTimer()
{
    TimerTryToConnect->setEnabled(false);
    SelectWarehouse();
}

// This does nothing while the branches window is showing. The background-timer hook gets false
// before the window is shown and true just before the warehouse is opened again; no open and no
// true call happen while the schedule is suspended. The list is reopened after the window, so the
// open reads its current rows.
void WarehouseSession::DatabaseSelection()
{
    if (hooks.branchesWindowShowing && hooks.branchesWindowShowing())
        return;
    {
        HourGlass hg;
        ClearOpenBranchIndicators();
        if (hooks.pauseBackgroundTimers)
            hooks.pauseBackgroundTimers(false);
    }
    Call(hooks.showBranchesWindow);
    CloseQuietly(adsBranches);
    ensureBranchesOpen();
    Call(hooks.clearScheduleLoaded);
    if (!ScheduleSuspended) {
        if (hooks.pauseBackgroundTimers)
            hooks.pauseBackgroundTimers(true);
        OpenWarehouseDatabase();
    }
}

// The retry timer and its flag are cleared here too, so no timed retry follows a selection the
// user is making.
void WarehouseSession::ClearOpenBranchIndicators()
{
    Call(hooks.beforeDatabaseSelection);
    TimerTryToConnect->setEnabled(false);
    ConnectRetryPending = false;
    Call(hooks.clearRequestIndicators);
    Call(hooks.beforeSwitch);
    m_title.clear();
    BranchMainColor = Qt::white;
    emit titleChanged(QString(), BranchMainColor);
}

// The flag is cleared before posting, so the selection is asked for once per setting of the flag.
void WarehouseSession::AskBranchLocation()
{
    if (!options.AskBranchLocationPending)
        return;
    options.AskBranchLocationPending = false;
    post(WM_DATABASESELECTION);
}

// The title gets the branch name and code only when a warehouse is current.
void WarehouseSession::ApplyBranchTitle()
{
    m_title = QStringLiteral("Brennvik");
    if (!CurrentWarehouse.isEmpty())
        m_title += QStringLiteral(" - ") + CurrentWarehouseName + QLatin1Char(' ') + CurrentWarehouse;
    emit titleChanged(m_title, BranchMainColor);
}

// --- column lists ---------------------------------------------------------------------

void WarehouseSession::BuildJobHeaderColumnLists()
{
    // The blank in "Project Name" needs the quoted form both stores read.
    const QString projectName = SqlIdentifier(QStringLiteral("Project Name"));
    // The lists depend on NoneWarehouseMode, so OpenWarehouseDatabase builds them again once a
    // branch's mode is known. The grid list and the work list share head, mode and common but end
    // differently, and the server-only columns are kept apart in JobGridColumnsSqlExtra.
    const QString head =
        QStringLiteral("Priority, LastModifiedByLister, PlannedDlvWeek, SplitLevel, Marked, Notes")
        + QStringLiteral(", ToBeShipped, ToBeShippedWeek, ShippedDate, PlannedDlvDate")
        + QStringLiteral(", JobNumber, ") + projectName
        + QStringLiteral(", CompanyName, JobID, ID, Orrery, LastUpdated, ListerName, Done")
        + QStringLiteral(", Weight, ShipVia, DateReqd, Color, FileName, Truck, TruckColorCode, UploadDate, HangerPieces, BadCk")
        + QStringLiteral(", Flagged");
    QString mode;
    if (NoneWarehouseMode)
        mode = QStringLiteral(", ColorText, Hds, Here, Nip, Drops, MThrd, Thrd, MainLines, Mains, LineWeld, MWeld, Grv, "
                              "LooseYN, Location, HdsNote, OutNote, LocationNote, Special");
    else
        mode = QStringLiteral(", FabCntLine, FabCntLineCombined, FabLine, FabLineCombined, MenLine, FabCntNipple, "
                              "FabNipple, MenNipple, FabCntWelded, FabCntWeldedCombined")
               + QStringLiteral(", FabWelded, FabWeldedCombined, MenWelded, FabCntNonWelded, FabNonWelded, MenNonWelded, "
                                "FabCntOutlets, FabOutlets, MenOutlets, FabCntHanger, FabHanger, MenHanger")
               + QStringLiteral(", LinePieces, LineDone, NipplePieces, NippleDone, LineCombinedPieces, LineCombinedDone, "
                                "WeldedPieces, WeldedDone, NonWeldedPieces, NonWeldedDone, WeldedCombinedPieces, "
                                "WeldedCombinedDone, OutletsPieces, OutletsDone, HangerDone")
               + QStringLiteral(", LineTodo, NippleToDo, LineCombinedToDo, WeldedToDo, NonWeldedToDo, "
                                "WeldedCombinedToDo, OutletsToDo, HangerToDo")
               + QStringLiteral(", FabHours, FabEfficiency, FabHoursLine, FabHoursNipple, FabHoursLineCombined, "
                                "FabHoursWelded, FabHoursNonWelded, FabHoursWeldedCombined, FabHoursOutlets, FabHoursHanger")
               + QStringLiteral(", BadFabHoursSum, Hds");
    const QString common = QStringLiteral(", PostedInTarnwick, MaxPipeScrapPercent")
                           + QStringLiteral(", FabLeftLine, FabLeftNipple, FabLeftLineCombined, FabLeftWelded, "
                                            "FabLeftNonWelded, FabLeftWeldedCombined, FabLeftOutlets, FabLeftHanger");
    JobGridColumnsBase = head + mode + common + QStringLiteral(", Driver, HdHours, PlcNumber, Warehouse");
    JobGridColumnsSqlExtra = QStringLiteral(", CustomerName, OutletsPiecesS, OutletsPiecesM, OutletsPiecesL, FileFolder, "
                                            "Bundles, pid");
    // The grid starts from the base list; the server extra list is kept separately and is not
    // added here.
    JobGridColumns = JobGridColumnsBase;
    JobWorkColumns = head + mode + common
                     + QStringLiteral(", Driver, Warehouse, PlcNumber, OutletsPiecesS, OutletsPiecesM, OutletsPiecesL");
}

// --- opening ---------------------------------------------------------------------------

void WarehouseSession::closeScheduleDatasets()
{
    // This includes the crew datasets, which bindScheduleDatasets leaves on the crew connection.
    for (Dataset *d : {adsSchedHeader, adsHeaderSearch, adsSchedHeaderUnfiltered, adsSchedSystem, adsUsers,
                       adsRecurring, adsDrivers, adsProject, adsQuilloLabels, adsPLC, adsWarehouses, adsMenPerArea,
                       adsMenSystem})
        CloseQuietly(d);
}

void WarehouseSession::bindScheduleDatasets(Connection *c)
{
    // The crew datasets are left out: they stay on aconMenPerArea.
    for (Dataset *d : {adsSchedHeader, adsHeaderSearch, adsSchedHeaderUnfiltered, adsSchedSystem, adsUsers,
                       adsRecurring, adsDrivers, adsProject, adsQuilloLabels, adsPLC, adsWarehouses})
        d->setConnection(c);
}

// Host and port are parsed from the server text of the current branch. The password comes from
// ServerPasswordFor, given the list's password and the target.
ConnectionSettings WarehouseSession::serverSettings(const QString &listPassword) const
{
    ConnectionSettings s;
    s.kind = StoreKind::Postgres;
    ParseServerAddress(CurrentSqlServer, s.host, s.port);
    s.database = CurrentSqlDatabase;
    s.user = CurrentSqlUser;
    s.password = ServerPasswordFor(listPassword, s.host, s.port, s.database, s.user);
    return s;
}

// Opens the branch whose list row is Selected. Each early return names its case in the result.
// tail (title, layout, progress) runs only for Opened, NoSelection and Suspended, so the other
// returns leave the title as the switch left it.
OpenWarehouseResult WarehouseSession::OpenWarehouseDatabase()
{
    if (Terminating)
        return OpenWarehouseResult::Terminating;
    HourGlass hg;
    CurrentWarehouseName.clear();
    // tail compares this with the new mode, so the layout is redone only on a change of mode.
    const bool previousMode = NoneWarehouseMode;
    setEmptyViewText(EmptyViewText::Loading);
    ensureBranchesOpen();

    // 2. The selected row.
    bool found = false;
    try {
        found = adsBranches->isOpen() && adsBranches->locate(QStringLiteral("Selected"), true);
    } catch (const DbError &) {
    }
    if (!found) {
        closeScheduleDatasets();
        setEmptyViewText(EmptyViewText::WarehouseUnavailable);
        tail(previousMode);
        return OpenWarehouseResult::NoSelection;
    }
    // A column missing from the list reads as a null value, so an older list without it gives
    // empty text or false.
    auto field = [this](const char *name) {
        const QString n = QString::fromLatin1(name);
        return adsBranches->hasField(n) ? adsBranches->value(n) : QVariant();
    };

    // 3. The branch.
    const QString code = VarToTrimmedStr(field("Warehouse"));
    const qint64 branchId = field("ID").toLongLong();
    CurrentWarehouse = code;
    ShowProgress(m_progressOwner, QStringLiteral("Loading ") + code + QStringLiteral(" data"));
    SetProgressStatus(QStringLiteral("Warehouse: ") + code);
    NoneWarehouseMode = code == QLatin1String("None");
    BuildJobHeaderColumnLists();
    CurrentWarehouseName = VarToStrDef(field("Name"));
    // A null or invalid colour falls back to white.
    BranchMainColor = field("MainColor").isNull() ? QColor(Qt::white) : ColorFromValue(field("MainColor").toLongLong());
    if (!BranchMainColor.isValid())
        BranchMainColor = Qt::white;
    const QString folderPath = VarToTrimmedStr(field("Folder"));
    // A Folder text that is empty or ends in a slash gives no file name, and the default schedule
    // file name is used.
    const QString folder = FolderPart(folderPath);
    QString file = FilePart(folderPath);
    if (file.isEmpty())
        file = kScheduleFileName;

    // 4-5. Settings, and whether they changed since this branch was last opened.
    const bool rowIsSql = VarToBoolDef(field("SqlSvr"));
    const QString server = VarToTrimmedStr(field("SQLServer"));
    const QString database = VarToTrimmedStr(field("SQLDatabase"));
    const QString user = VarToTrimmedStr(field("SQLUser"));
    const QString listPassword = VarToTrimmedStr(field("SQLPassword"));
    const QString passcode = VarToStrDef(field("Passcode"));
    // The first open in this session counts as a change. Reopening the branch that was opened last
    // compares the server flag, server, database and user with those of that open, ignoring case;
    // editing the server name of branch A and reopening A therefore discards A's cache entry. A
    // switch to another branch leaves this false, and its entry is judged only by sameTarget.
    bool changed = LastOpenedWarehouse.isEmpty();
    if (LastOpenedWarehouse == code)
        changed = changed || rowIsSql != IsSqlServer || !SameText(server, CurrentSqlServer)
                  || !SameText(database, CurrentSqlDatabase) || !SameText(user, CurrentSqlUser);
    CurrentSqlServer = server;
    CurrentSqlDatabase = database;
    CurrentSqlUser = user;

    // 6. The passcode of a server branch.
    if (rowIsSql && !passcode.isEmpty()) {
        if (server.isEmpty() || database.isEmpty() || user.isEmpty()) {
            CloseProgress();
            closeScheduleDatasets();
            setEmptyViewText(EmptyViewText::DataNotAvailable);
            TopMessage(QStringLiteral("Missing SQL parameters"), QStringLiteral("Please complete parameters"));
            post(WM_CLOSEPROGRESS);
            post(WM_DATABASESELECTION);
            return OpenWarehouseResult::MissingSqlParameters;
        }
        if (!options.SysAdminRights) {
            // A remembered passcode that matches opens without a prompt. On Differs, the typed
            // text must equal the list's passcode exactly, and a match is remembered as a hash so
            // the next open does not ask. An unreadable store, or a save that fails, ends in
            // PasscodeFailure.
            const RememberedPasscode remembered = CheckRememberedPasscode(code, passcode);
            bool failure = remembered == RememberedPasscode::Failure;
            if (!failure && remembered == RememberedPasscode::Differs) {
                QString typed;
                // A cancelled prompt clears the text, so it is rejected like a wrong passcode.
                if (!ThePrompter().inputBox(QStringLiteral("Warehouse Passcode"),
                                            QStringLiteral("Enter passcode to access data for Warehouse ") + code,
                                            typed, true))
                    typed.clear();
                if (!typed.isEmpty() && typed == passcode) {
                    failure = !RememberPasscode(code, passcode);
                } else {
                    closeScheduleDatasets();
                    setEmptyViewText(EmptyViewText::DataNotAvailable);
                    const int answer = TopMessageBox(
                        QStringLiteral("Passcode of ") + typed + QStringLiteral(" for warehouse ") + code
                            + QStringLiteral(" is incorrect.") + CRLF + QStringLiteral("Contact: ")
                            + SiteSettings().supportEmail() + QStringLiteral(" for SQL passcode.") + CRLF
                            + QStringLiteral("View database options?"),
                        QStringLiteral("INVALID"), MB_YESNO | MB_ICONQUESTION);
                    post(WM_CLOSEPROGRESS);
                    if (answer == IDYES)
                        post(WM_DATABASESELECTION);
                    return OpenWarehouseResult::PasscodeRejected;
                }
            }
            if (failure) {
                closeScheduleDatasets();
                setEmptyViewText(EmptyViewText::DataNotAvailable);
                TopMessage(QStringLiteral("Tarnwick program update required"), QStringLiteral("Can not use SQL database"));
                post(WM_CLOSEPROGRESS);
                post(WM_DATABASESELECTION);
                return OpenWarehouseResult::PasscodeFailure;
            }
        }
    }

    // 7-8. Warehouse conditions; session values of the branch.
    m_filterCode = rowIsSql ? code : QString();
    SetProgressStatus2(rowIsSql ? QStringLiteral("SQL Server: ") + CurrentSqlServer
                                : QStringLiteral("Data file: ") + folder + file);
    ScheduleSuspended = false;
    ShowOutletSizes = false;
    BundlingOutletsDone = true;

    // 9-10. A file branch: maintenance marker and reachable folder.
    if (!rowIsSql) {
        // This computer's own request left by a killed copy holds nobody,
        // nor do the copies a killed restore or compaction left.
        if (!folder.isEmpty()) {
            RemoveOwnStaleForceOff(folder);
            RemoveStaleScheduleTemporaries(folder, file);
        }
        // Whatever stands at the marker's name is the request; only a
        // regular marker says who made it.
        QString openedBy;
        // A standing marker suspends the branch before the cache is touched. DataFolder is set so
        // the suspension check posted here knows which folder to watch.
        if (ForceOffStanding(folder, &openedBy)) {
            ScheduleSuspended = true;
            closeScheduleDatasets();
            ShowProgress(m_progressOwner, QStringLiteral("Suspended for maintenance"));
            SetProgressStatus(QStringLiteral("File will automatically open when available"));
            SetProgressStatus2(QStringLiteral("Folder: ") + folder);
            SetProgressStatus3(QStringLiteral("Opened by: ") + openedBy);
            setEmptyViewText(EmptyViewText::Maintenance);
            post(WM_CHECKSUSPENSION);
            DataFolder = folder;
            tail(previousMode);
            return OpenWarehouseResult::Suspended;
        }
        // Only the first failure shows a message; the timed retries (ConnectRetryPending) stay
        // silent until one succeeds. The retry runs TimerTryToConnectTimer, then SelectWarehouse,
        // then WM_OPENWAREHOUSE again.
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            CloseProgress();
            closeScheduleDatasets();
            setEmptyViewText(EmptyViewText::WarehouseUnavailable);
            if (!ConnectRetryPending) {
                QString text = QStringLiteral("Could not find folder:") + CRLF + folder + CRLF;
                // A path starting with two slashes or two backslashes is on another computer, so
                // the message also asks for that computer to be on.
                if (folder.startsWith(QLatin1String("//")) || folder.startsWith(QLatin1String("\\\\")))
                    text += CRLF + CRLF + QStringLiteral("Please make sure that the computer on the network is on and available.");
                AppTimedMessageBox(text, QStringLiteral("UNABLE TO LOCATE FOLDER"), MB_OK);
            }
            if (Connection *c = aconTarnwick())
                c->close();
            TimerTryToConnect->setEnabled(true);
            ConnectRetryPending = true;
            return OpenWarehouseResult::FolderMissing;
        }
    }

    // 11-12. The connection cache.
    ShowProgress(m_progressOwner, QStringLiteral("Loading ") + code + QStringLiteral(" data"));
    SetProgressStatus(QStringLiteral("Connecting to Tarnboard Database:"));
    // The first entry with this code is taken; entries renamed to kIgnore are not matched.
    int index = -1;
    for (int i = 0; i < int(m_cache.size()); ++i)
        if (m_cache[size_t(i)]->code == code) {
            index = i;
            break;
        }
    if (index >= 0) {
        CacheEntry &e = *m_cache[size_t(index)];
        // An entry made with other settings would reach another database.
        const bool sameTarget = e.isSql == rowIsSql
                                && (rowIsSql ? SameText(e.server, server) && SameText(e.database, database)
                                                   && SameText(e.user, user)
                                             : SameText(e.folder, folder) && SameText(e.file, file));
        // A changed or different target renames the entry to kIgnore and adds a new one. The old
        // entry and its connection stay in the cache and are not closed here, so the cache only
        // grows.
        if (changed || !sameTarget) {
            e.code = kIgnore;
            index = -1;
        } else {
            SetProgressCaption(QStringLiteral("Opening"));
            SetProgressStatus(QStringLiteral("Switching to Tarnboard Database:"));
        }
    }
    const bool reused = index >= 0;

    // 13. A new entry.
    if (!reused) {
        if (rowIsSql) {
            SetProgressStatus2(QStringLiteral("SQL Server: ") + server);
            SetProgressStatus3(QStringLiteral("Database: ") + database + QStringLiteral(", User: ") + user);
        } else if (!QFileInfo::exists(folder + file)) {
            SetProgressVisible(false);
            closeScheduleDatasets();
            setEmptyViewText(EmptyViewText::WarehouseUnavailable);
            AppTimedMessage(QStringLiteral("Please select where the file JOB.QSD is located in the following step."),
                            QStringLiteral("File JOB.QSD location not found"));
            post(WM_DATABASESELECTION);
            CloseQuietly(adsBranches);
            ensureBranchesOpen();
            post(WM_CLOSEPROGRESS);
            return OpenWarehouseResult::FileMissing;
        }
        auto e = std::make_unique<CacheEntry>();
        // Names follow the cache size: the third entry added is "aconTarnwick2".
        e->name = QStringLiteral("aconTarnwick") + QString::number(m_cache.size());
        e->connection = std::make_unique<Connection>();
        m_cache.push_back(std::move(e));
        index = int(m_cache.size()) - 1;
    }

    // 14. Fill the entry.
    CacheEntry &entry = *m_cache[size_t(index)];
    entry.code = code;
    entry.folder = folder;
    entry.file = file;
    entry.isSql = rowIsSql;
    entry.server = server;
    entry.database = database;
    entry.user = user;
    CurrentCacheIndex = index;
    DataFolder = folder;
    ScheduleFileName = file;
    // A new entry, or a change between server and file since the last open, forces a fresh connect
    // even when the connection is open.
    bool treatAsNew = !reused || rowIsSql != IsSqlServer;
    IsSqlServer = rowIsSql;
    if (!IsSqlServer)
        SetProgressStatus2(DataFolder + ScheduleFileName);

    // 15. Let go of the previous branch's datasets.
    closeScheduleDatasets();
    Call(hooks.clearRequestIndicators);
    // The purge item shows for system administrators, and for a manager on the file branch they
    // manage, whose folder is recorded as the managed one.
    bool purgeVisible = options.SysAdminRights;
    if (!IsSqlServer && options.ManagerRights && code == options.ManagedWarehouse) {
        options.ManagedDatabaseFolder = DataFolder;
        purgeVisible = true;
    }
    if (hooks.purgeItemVisible)
        hooks.purgeItemVisible(purgeVisible);

    // 16. The entry's connection becomes the schedule connection.
    Connection *conn = entry.connection.get();
    bindScheduleDatasets(conn);
    // This check also catches a reused file entry whose file has gone, since only new entries were
    // checked above.
    if (!IsSqlServer && !QFileInfo::exists(DataFolder + ScheduleFileName)) {
        setEmptyViewText(EmptyViewText::WarehouseUnavailable);
        CloseProgress();
        AppTimedMessage(DataFolder + ScheduleFileName + QStringLiteral(" not found."), QStringLiteral("Problem"));
        return OpenWarehouseResult::FileMissing;
    }
    if (hooks.databaseLabelVisible)
        hooks.databaseLabelVisible(IsSqlServer);

    // 17. Connect unless the reused connection is open.
    if (treatAsNew || !conn->isOpen()) {
        conn->close();
        HourGlass connecting;
        if (!IsSqlServer) {
            // The schedule's name by the rule for links, then opened (its
            // journal too) at the resolved name without following one.
            const TrustedPath resolved = ResolveTrustedPath(DataFolder + ScheduleFileName);
            // An entry that could not be opened is renamed kIgnore, so the next open makes a new
            // entry and does not reuse this one.
            if (!resolved.ok() || resolved.missing) {
                LogUntrustedLink(resolved, QStringLiteral("opening of ") + DataFolder + ScheduleFileName);
                post(WM_CLOSEPROGRESS);
                setEmptyViewText(EmptyViewText::NoDatabase);
                entry.code = kIgnore;
                AppTimedMessage(resolved.ok() ? DataFolder + ScheduleFileName + QStringLiteral(" not found.")
                                              : resolved.error,
                                QStringLiteral("Problem"));
                return OpenWarehouseResult::ConnectFailed;
            }
            try {
                ConnectionSettings s;
                s.kind = StoreKind::Sqlite;
                s.filePath = resolved.path;
                conn->open(s);
            } catch (const DbError &e) {
                post(WM_CLOSEPROGRESS);
                setEmptyViewText(EmptyViewText::NoDatabase);
                entry.code = kIgnore;
                const QString caption = QStringLiteral("Possible Security or Corruption Problem");
                // A file beside it refused: told with what to do, and no repair
                // offered (it would ask every user to leave and meet the same
                // refusal).
                const QString refused = HeldRefusalBoxText(ErrorText(e), folder + file);
                if (!refused.isEmpty()) {
                    TopMessageBox(refused, caption, MB_OK | MB_ICONWARNING);
                    return OpenWarehouseResult::ConnectFailed;
                }
                const int answer = TopMessageBox(
                    QStringLiteral("Please check the security settings for file") + CRLF + CRLF + folder + file + CRLF
                        + CRLF + QStringLiteral("as this computer can not open the file for writing.") + CRLF + CRLF
                        + QStringLiteral("It is also possible that the database is corrupted.") + CRLF + CRLF
                        + ErrorText(e) + CRLF + CRLF + QStringLiteral("Attempt to Repair?"),
                    caption, MB_YESNO | MB_ICONWARNING);
                // A repaired file posts another open. A failed compaction shows one message, in
                // this order of preference: a refusal met by the compaction; otherwise a missing
                // write right, which becomes the journal text when the opening met a read-only
                // rollback; otherwise the corruption text, with a note on write rights when the
                // failure reads as damage. Other outcomes show nothing more.
                if (answer == IDYES && hooks.repairScheduleFile) {
                    const RepairResult repair = hooks.repairScheduleFile(folder, file);
                    if (repair.outcome == RepairOutcome::Repaired) {
                        post(WM_OPENWAREHOUSE);
                    } else if (repair.outcome == RepairOutcome::CompactFailed) {
                        // A compaction that met such a refusal says so; a
                        // restore from a backup would lose what was written since.
                        const QString compactionRefused =
                            HeldRefusalBoxText(repair.compactionFailure, folder + file);
                        // Nor is a file this account may not read or write:
                        // the owner or the administrator can give that
                        // right. The opening's code counts for damage too.
                        const int openingCode = e.nativeCode().toInt();
                        QString noWrite = compactionRefused.isEmpty()
                                              ? WriteRightBoxText(folder + file, repair.compactionFailure, openingCode)
                                              : QString();
                        // A stopped writer's journal this account may only read:
                        // an account that may write the file undoes it by opening.
                        if (!noWrite.isEmpty() && openingCode == SQLITE_READONLY_ROLLBACK)
                            noWrite = ReadOnlyRollbackBoxText(folder + file, file + QStringLiteral("-journal"));
                        if (!compactionRefused.isEmpty()) {
                            AppTimedMessageBox(compactionRefused, caption, MB_OK | MB_ICONWARNING);
                        } else if (!noWrite.isEmpty()) {
                            AppTimedMessageBox(noWrite, QStringLiteral("Possible Security Problem"),
                                               MB_OK | MB_ICONWARNING);
                        } else {
                            const QString also = FailureSaysCorrupt(repair.compactionFailure, openingCode)
                                                     ? AlsoMayNotWriteText(folder + file)
                                                     : QString();
                            AppTimedMessage(QStringLiteral("Please contact your administrator to restore this "
                                                           "database from a backup:")
                                                + CRLF + CRLF + folder + file + CRLF + CRLF
                                                + QStringLiteral("as the database appears to be corrupted.")
                                                + (also.isEmpty() ? QString() : CRLF + CRLF + also),
                                            QStringLiteral("Database Corrupted"));
                        }
                    }
                }
                return OpenWarehouseResult::ConnectFailed;
            }
            // The version check runs only after a file schedule opens.
            Call(hooks.checkScheduleVersion);
        } else {
            try {
                conn->open(serverSettings(listPassword));
            } catch (const DbError &e) {
                // As with a missing folder, only the first failure shows messages; the timer keeps
                // retrying quietly.
                if (!ConnectRetryPending)
                    ThePrompter().messageBox({PromptKind::MessageBox,
                                              QStringLiteral("Exception message = ") + ErrorText(e) + CRLF
                                                  + QStringLiteral("when attempting to connect to SQL database for "
                                                                   "warehouse: ")
                                                  + code,
                                              AppTitle, MB_OK, 0});
                post(WM_CLOSEPROGRESS);
                setEmptyViewText(EmptyViewText::NoDatabase);
                entry.code = kIgnore;
                if (!ConnectRetryPending
                    && TopMessageBox(QStringLiteral("Return to Database settings?"), QStringLiteral("Error recovery"),
                                     MB_YESNO | MB_ICONQUESTION)
                           == IDYES)
                    post(WM_DATABASESELECTION);
                TimerTryToConnect->setEnabled(true);
                ConnectRetryPending = true;
                return OpenWarehouseResult::ConnectFailed;
            }
            // A password left in the list from elsewhere was used; it does not stay there.
            if (!listPassword.isEmpty()) {
                try {
                    ClearBranchPassword(aconLocations, branchId);
                } catch (const DbError &) {
                }
            }
            try {
                // This runs once, guarded by options.WarehouseCodeFixDone, which is set only after
                // the update succeeds.
                if (code == QLatin1String("0053") && !options.WarehouseCodeFixDone) {
                    conn->execute(QStringLiteral("UPDATE JobHeader SET Warehouse = ? WHERE Warehouse = ?"),
                                  {QStringLiteral("0053"), QStringLiteral("2522")});
                    options.WarehouseCodeFixDone = true;
                }
                // The schema is upgraded before JobSystem is read, so the counter comes from the
                // upgraded table.
                UpgradeSqlSchema(*conn);
                adsSchedSystem->setSql(QStringLiteral("SELECT * FROM JobSystem"));
                adsSchedSystem->open();
                RememberedChangePlcCnt = VarToIntDef(adsSchedSystem->value(QStringLiteral("ChangePlcCnt")));
                entry.changePlcCnt = RememberedChangePlcCnt;
            } catch (const DbError &) {
                CloseQuietly(adsSchedSystem);   // step 19 tries again and reports
            }
        }
    }

    // 18-19. The settings row.
    bindScheduleDatasets(conn);
    if (!conn->isOpen()) {
        setEmptyViewText(EmptyViewText::NoDatabase);
        post(WM_CLOSEPROGRESS);
        return OpenWarehouseResult::ConnectFailed;
    }
    SqlDataTransferred = false;
    if (!adsSchedSystem->isOpen()) {
        // The settings table is named JobSystem on a server and system in a file.
        adsSchedSystem->setSql(IsSqlServer ? QStringLiteral("SELECT * FROM JobSystem") : QStringLiteral("SELECT * FROM system"));
        bool opened = false;
        // There are two attempts, with one second before the second; both failing ask the user to
        // reopen and post WM_CLOSEJOBDATABASE.
        for (int attempt = 0; attempt < 2 && !opened; ++attempt) {
            try {
                if (attempt > 0)
                    QThread::msleep(1000);
                adsSchedSystem->open();
                opened = true;
            } catch (const DbError &) {
            }
        }
        if (!opened) {
            closeScheduleDatasets();
            setEmptyViewText(EmptyViewText::NoDatabase);
            TopMessage(QStringLiteral("Please exit Tarnwick and open the warehouse again"),
                       QStringLiteral("Possible network disruption"));
            post(WM_CLOSEJOBDATABASE);
            return OpenWarehouseResult::SettingsRowFailed;
        }
    }

    // 20. Settings of the open schedule.
    RememberedChangeCnt = VarToIntDef(adsSchedSystem->value(QStringLiteral("ChangeCnt")));
    // A missing column, or a value below 1, gives 10: a stored 0 becomes 10.
    PipeScrapWarningPercent = adsSchedSystem->hasField(QStringLiteral("MaxPipeScrapPercentWarning"))
                                  ? VarToIntDef(adsSchedSystem->value(QStringLiteral("MaxPipeScrapPercentWarning")))
                                  : 0;
    if (PipeScrapWarningPercent < 1)
        PipeScrapWarningPercent = 10;
    if (hooks.pipeScrapWarningChanged)
        hooks.pipeScrapWarningChanged(PipeScrapWarningPercent);
    DateBasisChanged = true;
    SyncWarehousesTable();
    // The entry keeps the counters read now, for comparison on later opens.
    entry.changeCnt = WarehouseChangeCnt();
    entry.changePlcCnt = WarehouseChangePlcCnt();
    // The load's record rules derive rows in this warehouse's combine mode,
    // which the crew opening posted after it would set too late.
    ReadCombineFlagsEarly();

    // 21. The load and the side tables, in this order.
    post(WM_LOADSCHEDULE, 0);
    post(WM_OPENRECURRING);
    post(WM_OPENDRIVERS);
    post(WM_OPENPLC);
    post(WM_OPENPROJECTS);
    post(WM_OPENQUILLOLABELS);
    post(WM_OPENCREWSIZES);
    post(WM_BUILDSHOPBUTTONS);
    if (QuilloEnabled)
        post(WM_OPENUNFILTERED);
    // A hook can hold the reminder back; PurgeReminderPending marks it for a later call.
    if (hooks.holdPurgeReminder && hooks.holdPurgeReminder())
        PurgeReminderPending = true;
    else
        PurgeReminder();
    // Read by the change test on the next open.
    LastOpenedWarehouse = code;
    tail(previousMode);
    return OpenWarehouseResult::Opened;
}

void WarehouseSession::PurgeReminder()
{
    PurgeReminderPending = false;
    // Only months are compared: a last purge in March asks on any day in April, while a purge in
    // the same month of another year does not ask. The date is shown only when the purge was under
    // 80 days ago.
    if (!IsSqlServer && options.ManagerRights && CurrentWarehouse == options.ManagedWarehouse) {
        const int lastMonth = DecodeDateSerial(options.LastPurgeDate).month;
        const int thisMonth = DecodeDateSerial(Today()).month;
        if (lastMonth != thisMonth) {
            QString text = QStringLiteral("You have not Purged your managed database");
            if (Today() - options.LastPurgeDate < 80)
                text += QStringLiteral(" since ") + ShortDateText(options.LastPurgeDate);
            text += QStringLiteral(".") + CRLF + QStringLiteral("Do you wish to do so now?");
            const bool wasVisible = ProgressVisible();
            // The progress window is hidden while the question is up and shown again afterwards
            // only if it was visible.
            SetProgressVisible(false);
            const int answer = AppTimedMessageBox(text, QStringLiteral("PURGE NEEDED"), MB_YESNO | MB_ICONQUESTION);
            if (wasVisible)
                SetProgressVisible(true);
            if (answer == IDYES)
                post(WM_RUNPURGE);
        }
    }
}

void WarehouseSession::tail(bool previousMode)
{
    // Any completed open ends the quiet retry state.
    ConnectRetryPending = false;
    // The layout hook gets false on every call in None mode, and true only on leaving that mode.
    if (NoneWarehouseMode) {
        if (hooks.applyModeLayout)
            hooks.applyModeLayout(false);
    } else if (NoneWarehouseMode != previousMode) {
        if (hooks.applyModeLayout)
            hooks.applyModeLayout(true);
    }
    ApplyWarehouseSettings(CurrentWarehouse);
    Call(hooks.applyViewColumns);
    ApplyBranchTitle();
    Call(hooks.relaunchForcedClosedBundling);
    // Progress closes here only after startup; a suspended branch keeps its maintenance progress
    // shown.
    if (options.StartupComplete && !ScheduleSuspended)
        post(WM_CLOSEPROGRESS);
}

void WarehouseSession::CloseJobDatabase(const QString &folder, const QString &file)
{
    // Server branches and a blocking bundling hook close nothing.
    if (IsSqlServer)
        return;
    if (hooks.bundlingBlocksClose && hooks.bundlingBlocksClose())
        return;
    SetProgressStatus(QStringLiteral("Closing job . ."));
    // The trailing slash makes the folder match DataFolder and the cached folders, which
    // FolderPart stores with one.
    const QString target = WithTrailingSlash(folder);
    // For the current schedule, its user sessions, its datasets, its connection and the crew
    // connection are all let go.
    if (SameText(DataFolder, target) && SameText(ScheduleFileName, file)) {
        if (hooks.removeUserSessions)
            hooks.removeUserSessions(options.CurrentUserName);
        closeScheduleDatasets();
        if (Connection *c = aconTarnwick())
            c->close();
        CloseQuietly(adsMenPerArea);
        CloseQuietly(adsMenSystem);
        aconMenPerArea.close();
    }
    // Every file entry for this folder and file has its connection closed and its code, folder and
    // file emptied, so a later open makes a fresh connection.
    for (auto &e : m_cache) {
        if (e->isSql || e->code == kIgnore)
            continue;
        if (SameText(e->folder, target) && SameText(e->file, file)) {
            if (e->connection.get() == aconTarnwick())
                closeScheduleDatasets();
            e->connection->close();
            e->code.clear();
            e->folder.clear();
            e->file.clear();
        }
    }
    // The forced-close request is answered, and events are processed so pending work sees the
    // closed files.
    ForcedDatabaseClose = false;
    QCoreApplication::processEvents();
}
