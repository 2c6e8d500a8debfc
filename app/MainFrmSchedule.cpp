/*
 * Gives the main window its schedule part. It owns the job grid: the session's schedule header
 * dataset feeds `tableJob`, which feeds `groupJob`, which feeds the banded view `tvJob`. It runs
 * the load, requery, reopen, change-counter poll, PLC import and priority renumbering. Follow-up
 * work is mostly posted as messages to `m_target`, whose handlers InstallScheduleWiring registers,
 * so a load's regroup or timer resume runs later from the event loop. Flags such as Loading and
 * InternalEdit are references either into the window's fields or into `m_own`, so both parts see
 * one value. Optional hooks let later wirings add rights, polling, legend and compaction steps.
 */
#include "app/MainFrmSchedule.h"

#include "grid/JobGrid.h"

#include "app/MainFrm.h"
#include "app/ExcDialogFilter.h"
#include "app/MainFrmBranches.h"
#include "app/TopLevelErrorHandler.h"
#include "common/HeldRefusalBox.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/Prompter.h"
#include "common/SqlDialect.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/ScheduleCounters.h"
#include "datastore/WarehouseSession.h"
#include "jobs/DateGroupPriorities.h"
#include "jobs/JobStoreRules.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/HeldSqliteVfs.h"
#include "platform/grid/BandedGridView.h"
#include "platform/HookChain.h"
#include "reports/ScrapFrm.h"
#include "platform/FlagScope.h"
#include "common/TextHelpers.h"

#include <QApplication>
#include <QRegularExpression>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QShortcut>
#include <QThread>

namespace {

// A box shown with the progress window hidden meanwhile.
int BoxWithoutProgress(QWidget *owner, const QString &text, const QString &caption, unsigned flags)
{
    // The progress window is shown again only if it was visible before the box.
    const bool wasVisible = ProgressVisible();
    SetProgressVisible(false);
    const int answer = TimedMessageBox(owner, text, caption, flags);
    if (wasVisible)
        SetProgressVisible(true);
    return answer;
}

template <typename T>
T &Pick(T *shared, T &own)
{
    // A null shared pointer selects this part's own storage. Either way the reference is bound
    // once and never reseated.
    return shared ? *shared : own;
}

// Posts a pending edit; a refused one is dropped.
void PostPending(Dataset *ds)
{
    // Not editing means nothing to post.
    if (!ds->isEditing())
        return;
    try {
        // A refused post is cancelled, so the dataset leaves edit state before the caller closes
        // or requeries it. Errors from the cancel are ignored.
        ds->post();
    } catch (const DbError &) {
        try {
            ds->cancel();
        } catch (...) {
        }
    }
}

QString OpenDataProblemText()
{
    return QStringLiteral("There is a problem opening the data in this file") + CRLF
           + QStringLiteral("Possibly exit this program and try again") + CRLF
           + QStringLiteral("If still unsuccessful, the database may need Repair") + CRLF + CRLF
           + QStringLiteral("If others are able to access the data, then you may need to repair your Data Engine:") + CRLF
           + QStringLiteral("see \"Library problems\" on the troubleshooting page of the Tarnwick help.");
}

// The to-do columns of the over-done check, with the grid column of each.
const QList<QPair<QString, QString>> &ToDoColumns()
{
    // The first name is the grid layout column, looked up to see whether it is shown. The second
    // is the field passed to BuildOverDoneQuery.
    static const QList<QPair<QString, QString>> l = {
        {"colLineToDo", "LineTodo"},         {"colNippleToDo", "NippleTodo"},
        {"colLineCombinedToDo", "LineCombinedToDo"}, {"colWeldedToDo", "WeldedTodo"},
        {"colNonWeldedToDo", "NonWeldedTodo"}, {"colWeldedCombinedToDo", "WeldedCombinedToDo"},
        {"colOutletsToDo", "OutletsTodo"},   {"colHangerToDo", "HangerTodo"},
    };
    return l;
}

// Keeps the grid over the whole schedule area.
class GridAreaFilter : public QObject {
public:
    // Parented to the watched area, so it goes away with it.
    GridAreaFilter(QWidget *area, QWidget *grid) : QObject(area), m_grid(grid) { area->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The grid is held by QPointer, so a resize after the grid is destroyed does nothing.
        // Returning false lets the area handle the resize too.
        if (event->type() == QEvent::Resize && m_grid)
            m_grid->setGeometry(static_cast<QWidget *>(watched)->rect());
        return false;
    }

private:
    QPointer<QWidget> m_grid;
};

} // namespace

// Each shared flag either refers to the window's field or, when ScheduleShared leaves it null, to
// `m_own`. The grid is built before the signal connection that keeps its empty text in step with
// the session.
TMainSchedule::TMainSchedule(WarehouseSession &s, QObject *target, QWidget *gridParent, const ScheduleShared &sh,
                             QObject *parent)
    : QObject(parent), session(s), Loading(Pick(sh.Loading, m_own.loading)),
      InternalEdit(Pick(sh.InternalEdit, m_own.internalEdit)), BulkUpdate(Pick(sh.BulkUpdate, m_own.bulkUpdate)),
      SkipRecordRules(Pick(sh.SkipRecordRules, m_own.skipRecordRules)),
      ClearUsersOnReopen(Pick(sh.ClearUsersOnReopen, m_own.clearUsersOnReopen)),
      BackgroundPaused(Pick(sh.BackgroundPaused, m_own.backgroundPaused)), DateFrom(Pick(sh.DateFrom, m_own.dateFrom)),
      DateTo(Pick(sh.DateTo, m_own.dateTo)), m_target(target)
{
    setObjectName(QStringLiteral("Schedule"));
    buildGrid(gridParent);
    connect(&session, &WarehouseSession::emptyViewTextChanged, this,
            [this](const QString &text) { tvJob->setEmptyText(text); });
}

TMainSchedule::~TMainSchedule() = default;

// --- grid ------------------------------------------------------------------------------

void TMainSchedule::buildGrid(QWidget *parent)
{
    // The column lists are built once per session, on first need.
    if (session.JobGridColumnsBase.isEmpty())
        session.BuildJobHeaderColumnLists();
    tableJob.setDataset(session.adsSchedHeader);
    groupJob.setExpandAllOnRegroup(true);
    groupJob.setSourceModel(&tableJob);
    tvJob = new BandedGridView(parent);
    tvJob->setModel(&groupJob);
    // `m_jobGrid` owns the grid helper; `jobGrid` is a non-owning alias used everywhere else.
    m_jobGrid = std::make_unique<TJobGrid>(layoutJob, tableJob, groupJob, tvJob);
    jobGrid = m_jobGrid.get();
    tvJob->setEmptyText(EmptyViewText::NoDatabase);
    ApplyDateBasis();
    // Edits of the quantity and Fab date columns go through their validators.
    tvJob->hooks().validate = [this](const GridCellContext &cell, QVariant &value) {
        ValidatorVerdict verdict;
        switch (jobGrid->Validator(cell.column)) {
        case JobGridValidator::Quantity:
        case JobGridValidator::ToDo:
        case JobGridValidator::Done:
            EditState.EditFieldName = layoutJob.column(cell.column).field;
            EditState.EditColumnIndex = cell.column;
            verdict = ValidateQuantityEdit(*session.adsSchedHeader, EditState, value, m_target);
            break;
        case JobGridValidator::PlannedDate:
            FabDateState.NoneWarehouseMode = NoneWarehouseMode;
            FabDateState.ConnectionOpen = session.scheduleConnected();
            verdict = ValidateFabDateEdit(*session.adsSchedHeader, FabDateState, value, m_target);
            break;
        default:
            return GridValidation::Accept();
        }
        if (verdict.refused)
            return GridValidation::Refuse(QString());   // the validator showed why
        value = verdict.value;
        return GridValidation::Accept();
    };

    // Ctrl+R: the change poll (its caller requeries) and the requery.
    auto *ctrlR = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), tvJob);
    ctrlR->setContext(Qt::WidgetWithChildrenShortcut);
    connect(ctrlR, &QShortcut::activated, this, [this] {
        post(WM_POLLCHANGES, 1);
        post(WM_REQUERYSCHEDULE);
    });
    // Without a parent, the caller positions the grid itself, as InstallScheduleWiring does.
    if (parent) {
        tvJob->setGeometry(parent->rect());
        new GridAreaFilter(parent, tvJob);
    }
}

JobGridState BranchGridState(const WarehouseSession *session)
{
    JobGridState st;
    st.NoneWarehouseMode = NoneWarehouseMode;
    st.LinesNipplesCombined = LinesNipplesCombined;
    st.WeldMainsCombined = WeldMainsCombined;
    st.IsSqlServer = IsSqlServer;
    // ShowOutletSizes is false when there is no session.
    st.ShowOutletSizes = session && session->ShowOutletSizes;
    return st;
}

JobGridState TMainSchedule::GridState() const
{
    // A gridState hook, when set, supplies the whole state.
    if (hooks.gridState)
        return hooks.gridState();
    JobGridState st = BranchGridState(&session);
    // Grouping is by Fab date unless DateGroupField is "ToBeShipped" in any case. So
    // "PlannedDlvDate" gives true and "tobeshipped" gives false.
    st.view.ViewGroupByFabDate = DateGroupField.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) != 0;
    return st;
}

void TMainSchedule::ApplyDateBasis()
{
    JobGridState st = GridState();
    // The load's own basis wins over the switch: it may come from the branch.
    st.view.ViewGroupByFabDate = DateGroupField.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) != 0;
    jobGrid->ApplyDateBasis(st);
}

void TMainSchedule::setEmptyViewText(const QString &text)
{
    tvJob->setEmptyText(text);
    // The main window's label is updated only when the target is the main window.
    if (auto *main = qobject_cast<TfrmMain *>(m_target.data()))
        main->setEmptyViewText(text);
}

void TMainSchedule::postPendingEdit()
{
    if (hooks.postPendingEdit)
        hooks.postPendingEdit();
    else
        PostPending(session.adsSchedHeader);
}

void TMainSchedule::post(unsigned msg, qintptr wParam, qintptr lParam)
{
    // Dropped silently once the target is gone.
    if (m_target)
        PostMessage(m_target, msg, wParam, lParam);
}

qint64 TMainSchedule::FocusedJobId() const
{
    Dataset *ds = session.adsSchedHeader;
    // 0 means no row. Callers treat only ids above 0 as jobs.
    if (!ds->isOpen() || ds->isEmpty())
        return 0;
    return ds->value(Dataset::keyFieldName()).toLongLong();
}

void TMainSchedule::syncContext()
{
    // ReadProgramSettings refills the whole context. The run-state values held here are saved
    // first and put back, so a refresh never resets them. For example, BulkUpdate stays true
    // through it.
    const bool skip = SkipRecordRules, bulk = BulkUpdate, internal = InternalEdit;
    const CrewChangeFlags crew = ctx.crew;
    auto next = ctx.NextPlcNumber;
    ReadProgramSettings(ctx);
    ctx.SkipRecordRules = skip;
    ctx.BulkUpdate = bulk;
    ctx.InternalEdit = internal;
    ctx.crew = crew;
    ctx.NextPlcNumber = next;
}

ScheduleQueryInput TMainSchedule::queryInput() const
{
    ScheduleQueryInput in;
    in.view = ViewOptions;
    in.DateGroupField = DateGroupField;
    in.DateFrom = DateFrom;
    in.DateTo = DateTo;
    in.CompanyNameFilter = CompanyNameFilter;
    in.columns = session.JobGridColumns;
    in.server = IsSqlServer;
    in.warehouseFilter = session.WarehouseSqlFilter();
    return in;
}

// --- load --------------------------------------------------------------------------------

void TMainSchedule::LoadScheduleData(qint64 focusId)
{
    Connection *conn = session.aconTarnwick();
    // These cases return at once and leave Loading and the list untouched.
    if (DropInProgress || !conn || !conn->isOpen() || session.ScheduleSuspended)
        return;
    // A load starts with no remembered Fab date validation.
    FabDateState.LastValidatedFabDate = 0;
    if (!IsSqlServer && !QFileInfo::exists(DataFolder + ScheduleFileName)) {
        CloseProgress();
        // The missing-file notice appears once. The flag is reset when a later load finds the file
        // or when Refresh runs.
        if (!MissingFileNoticeShown) {
            MissingFileNoticeShown = true;
            BoxWithoutProgress(tvJob->window(),
                            QStringLiteral("Could not find file: ") + CRLF + DataFolder + ScheduleFileName + CRLF
                                + QStringLiteral("This may be due to a network difficulty."),
                            ScheduleTexts::DatabaseUnavailable, MB_OK | MB_ICONWARNING);
        }
        return;
    }

    // Every way out below clears Loading, closes the progress window and
    // gives the cursor back.
    struct LoadScope {
        bool &loading;
        HourGlass hg;
        // Loading stays true for the whole load. The destructor clears it and closes progress even
        // on early returns. The HourGlass member holds the busy cursor for the same span.
        explicit LoadScope(bool &l) : loading(l) { loading = true; }
        ~LoadScope()
        {
            loading = false;
            CloseProgress();
        }
    } scope(Loading);
    MissingFileNoticeShown = false;
    InternalEdit = false;
    m_postErrorShown = false;
    // -1 means "no previous row". The focus step below accepts only ids above 0.
    qint64 previousId = -1;
    TopRowIndex = -1;

    // Settings row.
    Dataset *sys = session.adsSchedSystem;
    try {
        sys->close();
        sys->setConnection(conn);
        // The settings table is named differently on the server.
        sys->setSql(IsSqlServer ? QStringLiteral("SELECT * FROM JobSystem") : QStringLiteral("SELECT * FROM system"));
        sys->open();
    } catch (const DbError &) {
        // A file another copy holds locked, a damaged file or a missing
        // table: said as a failed job query is, and the rows shown stay.
        reportReadFailure(std::current_exception(), QStringLiteral("LoadScheduleData (reading the settings row)"),
                          QStringLiteral("The schedule's settings could not be read from the database:"));
        return;
    }

    // Sort basis.
    if (IsSqlServer) {
        // On the server the session's basis is used. With a file, Spare1 is read only on the first
        // load after a branch is chosen, and not in no-warehouse mode. A null Spare1 keeps the
        // current basis. A changed basis sets DateBasisChanged.
        ViewGroupByFabDate = session.SortByFabDate;
    } else if (!sys->isEmpty() && !ScheduleLoadedOnce && !NoneWarehouseMode) {
        const QVariant v = sys->value(QStringLiteral("Spare1"));
        const bool spare1 = v.isNull() ? ViewGroupByFabDate : VarToBoolDef(v);
        if (spare1 != ViewGroupByFabDate)
            session.DateBasisChanged = true;
        ViewGroupByFabDate = spare1;
        session.SortByFabDate = ViewGroupByFabDate;
    }
    if (!sys->isEmpty()) {
        SendToTarnwick = VarToBoolDef(sys->value(QStringLiteral("SendToTarnwick")));
        ExitRequest = VarToBoolDef(sys->value(QStringLiteral("ExitRequest")));
        LeaveOn = VarToBoolDef(sys->value(QStringLiteral("LeaveOn")));
        RecurringAutoAdd = VarToBoolDef(sys->value(QStringLiteral("RecurringAuto")));
    }

    Dataset *list = session.adsSchedHeader;
    // The focused job and top row are remembered before the list is replaced. A pending edit is
    // posted so it is not lost when the list closes.
    if (list->isOpen()) {
        postPendingEdit();
        if (!list->isEmpty()) {
            previousId = list->value(Dataset::keyFieldName()).toLongLong();
            TopRowIndex = tvJob->topVisibleRow();
        }
    }

    // The check connection, for the passes.
    session.JobGridColumns = session.JobGridColumnsBase + (IsSqlServer ? session.JobGridColumnsSqlExtra : QString());
    try {
        session.aconTarnwickCk.close();
        // The passes and the over-done check run on a separate check connection opened with the
        // same settings. If it fails, the list is closed and the user may go back to database
        // selection.
        session.aconTarnwickCk.open(conn->settings());
    } catch (const DbError &) {
        CloseProgress();
        setEmptyViewText(EmptyViewText::NoDatabase);
        CloseQuietly(list);
        if (TimedMessageBox(tvJob->window(), QStringLiteral("Return to Database settings?"),
                            ScheduleTexts::UnableToConnect, MB_YESNO | MB_ICONQUESTION)
            == IDYES)
            post(WM_DATABASESELECTION);
        return;
    }

    bool postedPass = false;
    {
        Connection &ck = session.aconTarnwickCk;
        const SqlCondition wf = session.WarehouseSqlFilter();
        try {
            QSqlQuery q = ck.query(QStringLiteral("SELECT PostedInTarnwick, Warehouse FROM JobHeader WHERE ((PostedInTarnwick "
                                                  "IS NULL) OR (NOT ")
                                       + SqlIsTrue(QStringLiteral("PostedInTarnwick")) + QStringLiteral("))") + wf.sql,
                                   wf.values);
            // True when at least one job of this warehouse is unposted. If the filtered query
            // fails, the unfiltered fallback makes it true when any job row exists at all.
            postedPass = q.next();
        } catch (const DbError &) {
            try {
                QSqlQuery q = ck.query(QStringLiteral("SELECT ") + session.JobGridColumns + QStringLiteral(" FROM JobHeader"));
                postedPass = q.next();
            } catch (const DbError &) {
                TimedMessageBox(tvJob->window(), OpenDataProblemText(), QStringLiteral("Unable to open job data table"),
                                MB_OK | MB_ICONWARNING);
            }
        }
    }
    // A Fab date basis groups by PlannedDlvDate; otherwise by ToBeShipped.
    DateGroupField = ViewGroupByFabDate ? QStringLiteral("PlannedDlvDate") : QStringLiteral("ToBeShipped");
    // The passes run before the list query, so the rows read already include their fixes.
    normalisationPasses(postedPass);

    // Filters, then the over-done check.
    // The rows held are read again below and sorted as they open: sorting
    // them now, in the order they already have, would regroup them for nothing.
    const QString indexNames = DateGroupField + QStringLiteral(";Priority");
    const bool sortDeferred = list->isOpen() && list->indexFieldNames() == indexNames;
    if (!sortDeferred)
        list->setIndexFieldNames(indexNames);
    const ScheduleQueryInput in = queryInput();
    const ScheduleQuery q = BuildScheduleQuery(in);
    // The date and shipped filters and the legend are reset at every load. The over-done check
    // then fills Legend.overDone.
    UnassignedDateFilter = q.UnassignedDateFilter;
    ShippedFilter = q.ShippedFilter;
    Legend = ScheduleLegend();
    checkOverDone(in);
    session.aconTarnwickCk.close();

    // The job list. A query the store refuses is found before the list lets
    // go of its rows (a LIMIT 0 run costs no rows), so the rows shown stay.
    tableJob.suspendViews();
    std::exception_ptr failure;
    try {
        if (q.sql.isEmpty())
            throw DbError(DbErrorKind::Other, QStringLiteral("No job query"));
        conn->query(q.sql + QStringLiteral(" LIMIT 0"), q.values);
    } catch (const DbError &) {
        failure = std::current_exception();
    }
    if (!failure) {
        // The previous query is restored only when the old rows came from this same connection.
        const bool hadRows = list->isOpen() && list->connection() == conn;
        const QString previousSql = list->sql();
        const QVariantList previousValues = list->boundValues();
        try {
            list->close();
            list->setConnection(conn);
            ApplyJobHeaderFieldTypes(*list);
            list->setSql(q.sql, q.values);
            list->open();
            m_lastQuery = q.sql;
        } catch (const DbError &) {
            failure = std::current_exception();
            // Failed while reading: the previous query's rows again.
            if (hadRows) {
                try {
                    list->setSql(previousSql, previousValues);
                    list->open();
                } catch (const DbError &) {
                }
            }
        }
    }
    if (failure) {
        // The index deferred above is set now, since no new rows will be sorted as they open.
        if (sortDeferred && list->isOpen())
            list->setIndexFieldNames(indexNames);
        if (list->isOpen() && previousId > 0)
            list->locateId(previousId);
        tableJob.resumeViews();
        if (list->isOpen())
            post(WM_REGROUP, 0, TopRowIndex);
        reportReadFailure(failure, QStringLiteral("LoadScheduleData (opening the job list)"),
                          QStringLiteral("The jobs could not be read from the database:"));
        return;
    }
    // The record rules' context is refreshed before the rules are attached. The context lambda
    // copies SkipRecordRules and BulkUpdate at each use, so later flag changes reach the rules.
    syncContext();
    AttachJobRecordRules(
        *list,
        [this]() -> JobRuleContext * {
            ctx.SkipRecordRules = SkipRecordRules;
            ctx.BulkUpdate = BulkUpdate;
            return &ctx;
        },
        [this](const JobRuleOutcome &outcome) {
            if (hooks.ruleOutcome)
                hooks.ruleOutcome(outcome);
        });
    setLegend();

    // Focus.
    list->first();
    // A positive focusId moves to that job. 0 goes back to the previous row, or else to the
    // suspended job. A negative value stays on the first row.
    if (focusId > 0) {
        if (FocusedJobId() != focusId)
            list->locateId(focusId);
    } else if (focusId == 0) {
        if (previousId > 0)
            list->locateId(previousId);
        else if (SuspendedJobId > 0)
            list->locateId(SuspendedJobId);
    }

    if (hooks.applyUserRights)
        hooks.applyUserRights();
    bool displayed = true;
    try {
        tableJob.resumeViews();
        ApplyDateBasis();
        if (hooks.displayCheck)
            hooks.displayCheck();
    } catch (const std::exception &) {
        displayed = false;
    }
    // A failed display is retried with compaction and a reload up to five times in a row. The
    // sixth failure, with the count at 6, shows the box instead and resets the count.
    if (displayed) {
        LoadFailureCount = 0;
    } else if (++LoadFailureCount <= 5) {
        if (hooks.compactScheduleFile)
            hooks.compactScheduleFile();
        if (!session.scheduleConnected()) {
            // The compaction let go of the file: opening the branch again
            // posts the same loads.
            post(WM_OPENWAREHOUSE);
        } else {
            // The same loads the branch opening posts are posted again. The unfiltered list is
            // added only when Quillo is enabled.
            for (unsigned m : {WM_SYNCWAREHOUSES, WM_LOADSCHEDULE, WM_OPENRECURRING, WM_OPENDRIVERS, WM_OPENPLC,
                               WM_OPENPROJECTS, WM_OPENQUILLOLABELS})
                post(m, 0);
            if (session.QuilloEnabled)
                post(WM_OPENUNFILTERED);
        }
    } else {
        TimedMessageBox(tvJob->window(),
                        QStringLiteral("Errors were encountered while trying to load the data.") + CRLF
                            + QStringLiteral("It is recommended that you close this application and start fresh"),
                        ScheduleTexts::DataReadCaption, MB_OK | MB_ICONWARNING);
        // The count starts again; no further recovery this time.
        LoadFailureCount = 0;
    }

    ScheduleLoadedOnce = true;
    try {
        // The search dataset holds every job's ID, file location and PLC number. Its controls are
        // re-enabled even when the open fails.
        Dataset *search = session.adsHeaderSearch;
        search->disableControls();
        search->close();
        search->setConnection(conn);
        search->setSql(QStringLiteral("SELECT ID, FileFolder, FileName, PlcNumber FROM JobHeader ORDER BY ID"));
        search->open();
        search->enableControls();
    } catch (const DbError &) {
        session.adsHeaderSearch->enableControls();
    }

    // These steps run only after a load that displayed, including the one following a reset after
    // the sixth failure.
    if (LoadFailureCount == 0) {
        if (hooks.applyDateBasis)
            hooks.applyDateBasis();
        post(WM_REGROUP, 0, TopRowIndex);
        if (ClearUsersOnReopen) {
            try {
                const SqlCondition w = session.WarehouseSqlWhere();
                // Only this warehouse's Users rows are deleted. Errors are ignored, and the flag
                // clears either way, so this runs at most once per request.
                conn->execute(QStringLiteral("DELETE FROM Users") + w.sql, w.values);
            } catch (const DbError &) {
            }
            ClearUsersOnReopen = false;
        }
        // The suspended job was used for focus only; the next load no longer goes back to it.
        SuspendedJobId = 0;
        if (hooks.registerUserSession)
            hooks.registerUserSession();
        if (hooks.pollAdminRequests)
            hooks.pollAdminRequests();
        post(WM_PAUSETIMERS, 1);
        setEmptyViewText(ScheduleTexts::NoDataInDates);
    }
    JobFileLocationChanged = false;
    if (hooks.refreshBundlingCount)
        hooks.refreshBundlingCount();
}

// A job list that could not be read goes to the exception filter, which
// decides how the user hears of it; when the filter stays silent (reports
// already offered or suppressed for this run), the load's own box says so.
// A file refused beside the schedule is no program error: the load's box
// tells it in its own words, at every read.
void TMainSchedule::reportReadFailure(std::exception_ptr failure, const QString &where, const QString &intro)
{
    // `refused` is non-empty only for a file the held layer refused. Then the exception filter is
    // bypassed and the box names the file.
    const QString message = DescribeException(failure, where).message;
    const QString refused = HeldSqliteRefusalIn(message);
    if (refused.isEmpty()) {
        TExcDialogFilter &filter = TheExcDialogFilter();
        HandleTopLevelException(where, failure);
        const ExcFilterOutcome told = filter.lastOutcome();
        // The filter has already told the user in some form, so no second box.
        if (told.show || told.immediateBox || told.supportReport)
            return;
    }
    QString text = intro + CRLF + (refused.isEmpty() ? message : refused);
    // When the list is still open, the box adds that the rows shown are the earlier ones.
    if (session.adsSchedHeader->isOpen())
        text += CRLF + CRLF + QStringLiteral("The list shows the jobs as they were read before.");
    TimedMessageBox(tvJob->window(), text, ScheduleTexts::DataReadCaption, MB_OK | MB_ICONWARNING);
}

// The missing to-do pass and the posted pass over rows Lumarest wrote. No
// failure stops the load: a row another copy changed meanwhile is passed over,
// any other failed post is reported once.
bool TMainSchedule::normalisationPasses(bool postedPass)
{
    Dataset *h = session.adsHeader;
    Connection &ck = session.aconTarnwickCk;
    const SqlCondition wf = session.WarehouseSqlFilter();
    syncContext();
    // The passes use a copy of the context with record rules and bulk handling on. Each post then
    // runs the full rules, whatever the window's flags are.
    JobRuleContext passCtx = ctx;
    passCtx.SkipRecordRules = false;
    passCtx.BulkUpdate = false;
    // On the server the copy also gets PLC numbering through the check connection.
    if (IsSqlServer)
        InstallPlcNumbering(passCtx, ck);
    h->close();
    h->setConnection(&ck);
    ApplyJobHeaderFieldTypes(*h);
    AttachJobRecordRules(*h, passCtx);

    // Returns false only when the pass query cannot open. Each row is edited and posted unchanged,
    // so the attached record rules fill its values. `onlyUnposted` skips rows already posted.
    // `report` allows the corruption box, which never appears for a RowChanged error and appears
    // once per load.
    auto runPass = [&](const QString &sql, const QVariantList &values, bool onlyUnposted, bool report) {
        try {
            h->close();
            h->setSql(sql, values);
            h->open();
        } catch (const DbError &) {
            return false;
        }
        try {
            h->first();
        } catch (const DbError &) {
            return true;
        }
        while (!h->isEmpty()) {
            const bool posted = VarToBoolDef(h->value(QStringLiteral("PostedInTarnwick")));
            if (!onlyUnposted || !posted) {
                try {
                    h->edit();
                    h->post();
                } catch (const DbError &e) {
                    try {
                        h->cancel();
                    } catch (...) {
                    }
                    if (report && e.kind() != DbErrorKind::RowChanged && !m_postErrorShown) {
                        m_postErrorShown = true;
                        TimedMessageBox(tvJob->window(),
                                        QStringLiteral("There may be corruption in this database.") + CRLF
                                            + QStringLiteral("Please Rebuild/Repair under the File menu."),
                                        ScheduleTexts::PostFailedCaption, MB_OK | MB_ICONWARNING);
                    }
                }
            }
            try {
                // Stops on the last row. With 3 rows, row 2 is at least 3 minus 1, so the loop
                // ends there.
                if (h->row() >= h->recordCount() - 1)
                    break;
                h->next();
            } catch (const DbError &) {
                break;
            }
        }
        return true;
    };

    const QString cols = session.JobGridColumns;
    // Fills to-do values missing from rows that have pieces. Failures here are never reported.
    runPass(QStringLiteral("SELECT ") + cols
                + QStringLiteral(" FROM JobHeader WHERE ((LinePieces>0 AND(LineToDo IS NULL)) OR (NipplePieces>0 "
                                 "AND(NippleToDo IS NULL)) OR (WeldedPieces>0 AND(WeldedToDo IS NULL)) OR "
                                 "(NonWeldedPieces>0 AND(NonWeldedToDo IS NULL)) OR (OutletsPieces>0 AND(OutletsToDo "
                                 "IS NULL)) OR (HangerPieces>0 AND(HangerToDo IS NULL)))")
                + wf.sql,
            wf.values, false, false);

    if (postedPass) {
        // Error reports stay suppressed for the posted pass. The guard restores the setting at the
        // end of this block.
        SuppressErrorReportsGuard quiet;
        SuppressErrorReports = true;
        const QString unposted = QStringLiteral(" FROM JobHeader WHERE ((PostedInTarnwick IS NULL) OR (NOT ")
                                 + SqlIsTrue(QStringLiteral("PostedInTarnwick")) + QStringLiteral("))");
        if (!runPass(QStringLiteral("SELECT ") + cols + unposted + wf.sql, wf.values, true, true)) {
            const SqlCondition ww = session.WarehouseSqlWhere();
            // If the filtered pass cannot open, the pass runs over the whole warehouse through
            // WarehouseSqlWhere. Only when that also fails does the box appear.
            if (!runPass(QStringLiteral("SELECT ") + cols + QStringLiteral(" FROM JobHeader") + ww.sql, ww.values, true,
                         true))
                TimedMessageBox(tvJob->window(), OpenDataProblemText(), QStringLiteral("Unable to open job data table"),
                                MB_OK | MB_ICONWARNING);
        }
    }
    CloseQuietly(h);
    // `h` is left closed and without rules. The function always returns true.
    DetachJobRecordRules(*h);
    return true;
}

void TMainSchedule::checkOverDone(const ScheduleQueryInput &in)
{
    QStringList cols;
    // Only to-do columns present and shown in the grid are checked.
    for (const auto &c : ToDoColumns()) {
        const int id = layoutJob.columnOf(c.first);
        if (id >= 0 && layoutJob.isColumnShown(id))
            cols << c.second;
    }
    const ScheduleQuery q = BuildOverDoneQuery(in, cols);
    // An empty query, as BuildOverDoneQuery returns it, ends the check with no query run.
    if (q.sql.isEmpty())
        return;
    try {
        QSqlQuery r = session.aconTarnwickCk.query(q.sql, q.values);
        // A failed query leaves overDone as the load reset it.
        Legend.overDone = r.next();
    } catch (const DbError &) {
    }
}

void TMainSchedule::setLegend()
{
    Dataset *ds = session.adsSchedHeader;
    ScheduleLegend l;
    l.overDone = Legend.overDone;   // from the over-done check of the load
    const int lister = ds->fieldIndex(QStringLiteral("LastModifiedByLister"));
    const int split = ds->fieldIndex(QStringLiteral("SplitLevel"));
    const int marked = ds->fieldIndex(QStringLiteral("Marked"));
    const int done = ds->fieldIndex(QStringLiteral("Done"));
    // Every row is scanned. A missing field has index -1 and never sets its flag. "multiple" means
    // a SplitLevel of exactly 1.
    for (int r = 0; r < ds->recordCount(); ++r) {
        l.lumarestUpdate = l.lumarestUpdate || (lister >= 0 && VarToBoolDef(ds->value(r, lister)));
        l.multiple = l.multiple || (split >= 0 && VarToIntDef(ds->value(r, split)) == 1);
        l.marked = l.marked || (marked >= 0 && VarToBoolDef(ds->value(r, marked)));
        l.done = l.done || (done >= 0 && VarToBoolDef(ds->value(r, done)));
    }
    Legend = l;
    if (hooks.legendChanged)
        hooks.legendChanged(Legend);
}

// --- requery, reopen, poll ------------------------------------------------------------------

void TMainSchedule::RequeryKeepPosition()
{
    Dataset *list = session.adsSchedHeader;
    if (list->isOpen()) {
        HourGlass hg;
        try {
            // The top row and focused column are taken before the requery and restored after it.
            // Any failure is ignored, and focus and the cursor restore still follow.
            const int top = tvJob->topVisibleRow();
            TopRowIndex = top;
            const int column = tvJob->focusedColumn();
            postPendingEdit();
            list->requery();
            setLegend();
            tvJob->setTopVisibleRow(top);
            if (column >= 0)
                tvJob->setFocusedColumn(column);
        } catch (const std::exception &) {
        }
    }
    tvJob->setFocus();
    post(WM_RESTORECURSOR);
}

void TMainSchedule::ReopenSchedule()
{
    // The reopened hook runs on every way out, including the early return for a closed connection.
    struct Ran {
        ScheduleHooks &hooks;
        ~Ran()
        {
            if (hooks.reopened)
                hooks.reopened();
        }
    } ran{hooks};
    Connection *conn = session.aconTarnwick();
    if (!conn || !conn->isOpen())
        return;
    HourGlass hg;
    Dataset *list = session.adsSchedHeader;
    setEmptyViewText(EmptyViewText::Loading);
    tableJob.suspendViews();
    // The focused job is taken before the list closes and located again once it reopens.
    const qint64 id = FocusedJobId();
    {
        SuppressErrorReportsGuard quiet;
        SuppressErrorReports = true;
        CloseQuietly(list);
    }
    bool open = false;
    const QString problem = QStringLiteral("There was a problem connecting to the database.") + CRLF + CRLF
                            + QStringLiteral("You may need to exit Tarnwick and try again, or select the database again.");
    // A file beside the schedule that the held layer refused is named with
    // what to do: exiting or selecting the database again meets it again.
    QString refused;
    // Up to two attempts, the second after ReopenRetryDelayMs. The refused-file text is kept from
    // any attempt that produced one.
    for (int attempt = 0; attempt < 2 && !open; ++attempt) {
        if (attempt == 1)
            QThread::msleep(ReopenRetryDelayMs);
        try {
            list->open();
            open = true;
        } catch (const DbError &e) {
            if (const QString text = HeldRefusalBoxText(e.message(), problem); !text.isEmpty())
                refused = text;
        }
    }
    if (!open) {
        BoxWithoutProgress(tvJob->window(), refused.isEmpty() ? problem : refused, QStringLiteral("Requery Problem"),
                           MB_OK | MB_ICONWARNING);
    } else {
        setLegend();
        if (id > 0)
            list->locateId(id);
    }
    // Views resume and a regroup to the top is posted whether or not the list reopened.
    tableJob.resumeViews();
    setEmptyViewText(ScheduleTexts::NoDataInDates);
    post(WM_REGROUP, 0, 0);
    post(WM_RESTORECURSOR);
}

void TMainSchedule::PollChangeCounters(bool callerRequeries)
{
    // Nothing is read while the scrap window is open.
    if (ScrapWindowOpen())
        return;
    Connection *conn = session.aconTarnwick();
    Dataset *list = session.adsSchedHeader;
    if (!conn || !conn->isOpen() || !list->isOpen() || list->controlsDisabled() || tableJob.viewsSuspended())
        return;
    // The top row is taken even when an edit or a load then stops the poll.
    TopRowIndex = tvJob->topVisibleRow();
    if (InternalEdit || list->isEditing() || Loading || (hooks.pollBlocked && hooks.pollBlocked()))
        return;
    {
        HourGlass hg;
        SuppressErrorReportsGuard quiet;
        SuppressErrorReports = true;
        try {
            // On the server each cached connection keeps its own counters. A higher changeCnt
            // assigns priorities at once, and a higher PLC counter is remembered. For example, a
            // cached 7 and a read 9 store 9 and assign. A requery follows unless the caller does
            // its own.
            const ChangeCounters c = ReadChangeCounters(*conn, CurrentWarehouse);
            if (c.found && IsSqlServer) {
                const auto &cache = session.ConnectionCache();
                WarehouseSession::CacheEntry *entry =
                    session.CurrentCacheIndex >= 0 && session.CurrentCacheIndex < int(cache.size())
                        ? cache[size_t(session.CurrentCacheIndex)].get()
                        : nullptr;
                bool changed = false;
                if (entry && c.changeCnt > entry->changeCnt) {
                    entry->changeCnt = c.changeCnt;
                    AssignNewPriorities();
                    changed = true;
                }
                if (entry && c.changePlcCnt > entry->changePlcCnt) {
                    entry->changePlcCnt = c.changePlcCnt;
                    session.RememberedChangePlcCnt = c.changePlcCnt;
                    changed = true;
                }
                if (changed && !callerRequeries)
                    post(WM_REQUERYSCHEDULE);
            } else if (c.found && c.changeCnt > session.RememberedChangeCnt) {
                session.RememberedChangeCnt = c.changeCnt;
                post(WM_ASSIGNNEWPRIORITIES, 1);
                post(WM_REQUERYSCHEDULE);
            }
        } catch (const std::exception &) {
        }
    }
    // Posted after every poll that passed the guards, even one whose read failed.
    post(WM_PAUSETIMERS, 1);
    post(WM_REGROUP, 0, TopRowIndex);
    post(WM_RESTORECURSOR);
}

void TMainSchedule::Refresh()
{
    if (Loading)
        return;
    HourGlass hg;
    MissingFileNoticeShown = false;
    Connection *conn = session.aconTarnwick();
    if (conn && conn->isOpen()) {
        // Passing true makes the poll leave the requery to the line after it.
        PollChangeCounters(true);
        RequeryKeepPosition();
    } else {
        BoxWithoutProgress(tvJob->window(), QStringLiteral("No database has been selected."),
                        EmptyViewText::DataNotAvailable, MB_OK | MB_ICONWARNING);
        post(WM_DATABASESELECTION);
    }
    JobFileLocationChanged = false;
    tvJob->setFocus();
}

void TMainSchedule::ImportPlcCounts(bool plcAdminRights)
{
    Connection *conn = session.aconTarnwick();
    // Runs only with PLC admin rights, on the server, with the list open and views active.
    if (!plcAdminRights || !IsSqlServer || !conn || !conn->isOpen() || !session.adsSchedHeader->isOpen()
        || tableJob.viewsSuspended())
        return;
    const PlcImportResult r = ImportPlcRows(*conn);
    if (r.changed) {
        if (session.adsSchedHeaderUnfiltered->isOpen()) {
            try {
                session.adsSchedHeaderUnfiltered->requery();
            } catch (const DbError &) {
            }
        }
        // wParam 0 lets the poll post its own requery if the counters rose.
        post(WM_POLLCHANGES, 0);
    }
}

void TMainSchedule::BumpChangeCounter()
{
    Connection *conn = session.aconTarnwick();
    if (!conn || !conn->isOpen())
        return;
    try {
        ::BumpChangeCounter(*conn, CurrentWarehouse);
    } catch (const DbError &) {
    }
}

void TMainSchedule::Regroup(int topRow)
{
    // A load has just grouped the rows it read: they are not read twice.
    groupJob.regroupReusingCells();
    tvJob->expandAll();
    // A negative row keeps the current scroll position. The focused source row is then mapped to
    // its visible row after regrouping.
    if (topRow >= 0)
        tvJob->setTopVisibleRow(topRow);
    const int focused = tableJob.focusedRow();
    if (focused >= 0) {
        const int v = tvJob->visibleRowOfSource(focused);
        if (v >= 0)
            tvJob->setFocusedVisibleRow(v);
    }
}

// --- priorities --------------------------------------------------------------------------------

DateGroupEnv TMainSchedule::priorityEnv()
{
    // The context is refreshed before the priority helpers use it.
    syncContext();
    DateGroupEnv env;
    env.connection = session.aconTarnwick();
    env.DateGroupField = DateGroupField;
    env.Warehouse = CurrentWarehouse;
    env.ctx = &ctx;
    env.jobList = session.adsSchedHeader;
    env.target = m_target;
    // A view with no visible top row reports -1, which becomes 0.
    env.TopRowIndex = std::max(0, tvJob->topVisibleRow());
    env.JobGridColumns = session.JobGridColumns;
    return env;
}

void TMainSchedule::AssignNewPriorities()
{
    if (!session.aconTarnwick())
        return;
    DateGroupEnv env = priorityEnv();
    if (IsSqlServer)
        InstallPlcNumbering(ctx, *env.connection);
    try {
        AssignNewJobPriorities(env);
    } catch (const std::exception &) {
    }
    // The helper may change BulkUpdate in the context, and the shared flag takes that value.
    BulkUpdate = ctx.BulkUpdate;
}

void TMainSchedule::RenumberPriority(qintptr jobId, qintptr position)
{
    if (!session.aconTarnwick())
        return;
    DateGroupEnv env = priorityEnv();
    try {
        // The message's job id and new position are passed through unchanged.
        HandleRenumberPriority(env, WPARAM(jobId), LPARAM(position));
    } catch (const std::exception &) {
    }
}

void TMainSchedule::RenumberAfterDateMove(qintptr oldDate)
{
    if (!session.aconTarnwick())
        return;
    DateGroupEnv env = priorityEnv();
    try {
        // The message carries the job's old date.
        HandleRenumberAfterDateMove(env, WPARAM(oldDate));
    } catch (const std::exception &) {
    }
}

// --- the window ------------------------------------------------------------------------------------


TMainSchedule *ScheduleOf(TfrmMain &main)
{
    // Only direct children named "Schedule" are found. The result is null when the wiring was not
    // installed or the window has no branch part.
    return main.findChild<TMainSchedule *>(QStringLiteral("Schedule"), Qt::FindDirectChildrenOnly);
}

void InstallScheduleWiring(MainWindowHooks &hooks)
{
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        // A window without a branch part gets no schedule part. The second check keeps it to one.
        if (!m.Branches || ScheduleOf(m))
            return;
        ScheduleShared sh;
        sh.Loading = &m.Loading;
        sh.InternalEdit = &m.InternalEdit;
        sh.BulkUpdate = &m.BulkUpdate;
        sh.SkipRecordRules = &m.SkipRecordRules;
        sh.ClearUsersOnReopen = &m.ClearUsersOnReopen;
        sh.BackgroundPaused = &m.BackgroundPaused;
        sh.DateFrom = &m.DateFrom;
        sh.DateTo = &m.DateTo;
        auto *s = new TMainSchedule(m.Branches->session, &m, m.grdJob, sh, &m);
        s->tvJob->setGeometry(m.grdJob->rect());
        // The grid shows the empty text itself, so the window's label is hidden and its current
        // text passed on.
        m.lblEmptyView->hide();
        s->tvJob->setEmptyText(m.emptyViewText());

        auto on = [&m](unsigned msg, std::function<void(WindowMessage &)> work) { m.SetMessageWork(msg, std::move(work)); };
        // wParam carries the focus id for LoadScheduleData.
        on(WM_LOADSCHEDULE, [s](WindowMessage &w) { s->LoadScheduleData(qint64(w.wParam)); });
        on(WM_REQUERYSCHEDULE, [s](WindowMessage &) { s->RequeryKeepPosition(); });
        on(WM_REOPENSCHEDULE, [s](WindowMessage &) { s->ReopenSchedule(); });
        // wParam 1 means the sender requeries itself.
        on(WM_POLLCHANGES, [s](WindowMessage &w) { s->PollChangeCounters(w.wParam == 1); });
        on(WM_ASSIGNNEWPRIORITIES, [s](WindowMessage &) { s->AssignNewPriorities(); });
        on(WM_RENUMBERPRIORITY, [s](WindowMessage &w) { s->RenumberPriority(w.wParam, w.lParam); });
        on(WM_RENUMBERAFTERDATEMOVE, [s](WindowMessage &w) { s->RenumberAfterDateMove(w.wParam); });
        on(WM_REGROUP, [s](WindowMessage &w) { s->Regroup(int(w.lParam)); });
        // refresh and plcTick are filled only when no other wiring has set them.
        if (!m.Hooks.refresh)
            m.Hooks.refresh = [s](TfrmMain &) { s->Refresh(); };
        if (!m.Hooks.plcTick)
            m.Hooks.plcTick = [s](TfrmMain &w) { s->ImportPlcCounts(w.Settings.rights.PlcAdminRights); };
        // The first load after a branch is chosen takes the database's sort basis.
        WarehouseSessionHooks &branchHooks = m.Branches->session.hooks;
        // Clearing this flag makes the next load read the database's sort basis again.
        ChainAfter(branchHooks.clearScheduleLoaded, [s] {
            s->ScheduleLoadedOnce = false;
        });
        // Looked up at each load: wirings installed later fill these hooks.
        s->hooks.applyUserRights = [&m] {
            if (m.Hooks.applyUserRights)
                m.Hooks.applyUserRights(m);
        };
        s->hooks.pollAdminRequests = [&m] {
            if (m.Hooks.pollAdminRequests)
                m.Hooks.pollAdminRequests(m);
        };
        // The retry after a failed display compacts the file first.
        if (!s->hooks.compactScheduleFile)
            s->hooks.compactScheduleFile = [&m] { return m.Branches->CompactScheduleFile(true); };
    });
}
