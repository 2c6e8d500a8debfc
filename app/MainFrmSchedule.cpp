#include "app/MainFrmSchedule.h"

#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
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
#include "platform/grid/BandedGridView.h"

#include <QApplication>
#include <QRegularExpression>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QShortcut>
#include <QThread>

namespace {

const QString CRLF = QStringLiteral("\r\n");

struct FlagScope {
    bool &flag;
    bool old;
    FlagScope(bool &f, bool v) : flag(f), old(f) { flag = v; }
    ~FlagScope() { flag = old; }
};

template <typename T>
T &Pick(T *shared, T &own)
{
    return shared ? *shared : own;
}

void CloseQuietly(Dataset *ds)
{
    try {
        ds->close();
    } catch (...) {
    }
}

// Posts a pending edit; a refused one is dropped.
void PostPending(Dataset *ds)
{
    if (!ds->isEditing())
        return;
    try {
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
    static const QList<QPair<QString, QString>> l = {
        {"colLineToDo", "LineTodo"},         {"colNippleToDo", "NippleTodo"},
        {"colLineCombinedToDo", "LineCombinedToDo"}, {"colWeldedToDo", "WeldedTodo"},
        {"colNonWeldedToDo", "NonWeldedTodo"}, {"colWeldedCombinedToDo", "WeldedCombinedToDo"},
        {"colOutletsToDo", "OutletsTodo"},   {"colHangerToDo", "HangerTodo"},
    };
    return l;
}

QStringList FieldsOf(const QString &columnList)
{
    QStringList out;
    for (QString f : columnList.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        f = f.trimmed();
        if (f.startsWith(QLatin1Char('"')))
            f = f.mid(1, f.size() - 2);
        if (f.compare(QLatin1String("project name"), Qt::CaseInsensitive) == 0)
            f = QStringLiteral("Project Name");
        if (!f.isEmpty())
            out << f;
    }
    return out;
}

QString ColumnName(const QString &field)
{
    QString n = field;
    n.remove(QLatin1Char(' '));
    if (n.compare(QLatin1String("LineTodo"), Qt::CaseInsensitive) == 0)
        n = QStringLiteral("LineToDo");
    return QStringLiteral("col") + n;
}


// Keeps the grid over the whole schedule area.
class GridAreaFilter : public QObject {
public:
    GridAreaFilter(QWidget *area, QWidget *grid) : QObject(area), m_grid(grid) { area->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && m_grid)
            m_grid->setGeometry(static_cast<QWidget *>(watched)->rect());
        return false;
    }

private:
    QPointer<QWidget> m_grid;
};

} // namespace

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
    if (session.JobGridColumnsBase.isEmpty())
        session.BuildJobHeaderColumnLists();
    auto band = [&](const char *caption, bool fixed) {
        GridBand b;
        b.caption = QString::fromLatin1(caption);
        b.fixedLeft = fixed;
        return layoutJob.addBand(b);
    };
    const int job = band("Job", true);
    const int dates = band("Dates", false);
    const int hours = band("Hours", false);
    const int todo = band("To Do", false);
    const int more = band("More", false);
    struct Shown {
        const char *field, *caption;
        int band, row, width;
    };
    const QList<Shown> shown = {
        {"Project Name", "Project Name", job, 0, 170}, {"CompanyName", "Company", job, 0, 130},
        {"JobNumber", "Job #", job, 1, 80},            {"Priority", "Pri", job, 1, 40},
        {"PlannedDlvDate", "Fab Date", dates, 0, 70},  {"ToBeShipped", "To Be Shipped", dates, 0, 70},
        {"ShipVia", "Ship Via", dates, 1, 90},         {"Truck", "Truck", dates, 1, 50},
        {"FabHoursLine", "Line", hours, 0, 50},        {"FabHoursNipple", "Nipple", hours, 0, 50},
        {"FabHoursWelded", "Welded", hours, 0, 50},    {"FabHoursNonWelded", "Non Welded", hours, 0, 55},
        {"FabHoursOutlets", "Outlets", hours, 0, 50},  {"FabHoursHanger", "Hangers", hours, 0, 50},
        {"FabHours", "Total", hours, 0, 55},           {"LineTodo", "Line", todo, 0, 45},
        {"NippleToDo", "Nipple", todo, 0, 45},         {"WeldedToDo", "Welded", todo, 0, 45},
        {"NonWeldedToDo", "Non Welded", todo, 0, 50},  {"OutletsToDo", "Outlets", todo, 0, 45},
        {"HangerToDo", "Hangers", todo, 0, 45},
    };
    QHash<int, int> nextIndex;
    auto add = [&](const QString &field, const QString &caption, int b, int row, int width, bool visible) {
        GridColumn c;
        c.name = ColumnName(field);
        c.field = field;
        c.caption = caption;
        c.band = b;
        c.row = row;
        c.index = nextIndex[b * 2 + row]++;
        c.width = width;
        c.minWidth = 24;
        c.visible = visible;
        return layoutJob.addColumn(c);
    };
    QStringList fields = FieldsOf(session.JobGridColumnsBase + session.JobGridColumnsSqlExtra);
    for (const Shown &s : shown) {
        const QString f = QString::fromLatin1(s.field);
        add(f, QString::fromLatin1(s.caption), s.band, s.row, s.width, true);
        fields.removeIf([&f](const QString &x) { return x.compare(f, Qt::CaseInsensitive) == 0; });
    }
    for (const QString &f : fields)
        add(f, f, more, 0, 60, false);
    // The day group follows the date basis: its own column, bound at ApplyDateBasis.
    GridColumn day;
    day.name = QStringLiteral("colDateGroupDay");
    day.field = DateGroupField;
    day.caption = QStringLiteral("Day");
    day.band = more;
    day.index = nextIndex[more * 2]++;
    day.visible = false;
    layoutJob.addColumn(day);
    layoutJob.setBandVisible(more, false);

    tableJob.setColumns(layoutJob.columnBindings());
    tableJob.setDataset(session.adsSchedHeader);
    groupJob.setExpandAllOnRegroup(true);
    groupJob.setSourceModel(&tableJob);
    const int project = layoutJob.columnOf(QStringLiteral("colProjectName"));
    auto sums = [&](const char *label) {
        QVector<GridSummaryItem> items{{project, GridSummaryKind::Count, QString::fromLatin1(label)}};
        for (const char *f : {"colFabHoursLine", "colFabHoursNipple", "colFabHoursWelded", "colFabHoursNonWelded",
                              "colFabHoursOutlets", "colFabHoursHanger", "colFabHours"})
            items.push_back({layoutJob.columnOf(QString::fromLatin1(f)), GridSummaryKind::Sum, QStringLiteral(",0.00")});
        return items;
    };
    const int dayCol = layoutJob.columnOf(QStringLiteral("colDateGroupDay"));
    for (const char *week : {"colPlannedDlvWeek", "colToBeShippedWeek"})
        groupJob.setGroupSummary(layoutJob.columnOf(QString::fromLatin1(week)), sums("Week totals"));
    groupJob.setGroupSummary(dayCol, sums("Day totals"));
    groupJob.setFooterSummary(sums("Displayed Totals"));

    tvJob = new BandedGridView(parent);
    tvJob->setObjectName(QStringLiteral("tvJob"));
    tvJob->setModel(&groupJob);
    tvJob->setBandLayout(&layoutJob);
    tvJob->setFooterVisible(true);
    tvJob->setContentStyle({QColor(0xF4, 0xEF, 0xD0), Qt::black, false});
    tvJob->setGroupStyle({QColor(0xE8, 0xDD, 0x95), Qt::black, true});
    tvJob->setHeaderStyle({QColor(0xDB, 0xA6, 0x75), Qt::black, false});
    tvJob->setBandHeaderStyle({QColor(0xD9, 0xD3, 0x91), Qt::black, true});
    tvJob->setFooterStyle({QColor(0xC0, 0xDC, 0xC0), Qt::black, false});
    tvJob->setEmptyText(EmptyViewText::NoDatabase);
    GridHooks &h = tvJob->hooks();
    h.groupText = [this, dayCol](const GridGroupContext &g, QString &t) {
        const bool week = g.column != dayCol;
        if (g.value.isNull()) {
            t = week ? QStringLiteral("Week not yet assigned") : QStringLiteral("Unassigned Date");
            return;
        }
        const double d = g.value.value<TDateTime>().value;
        const QDate q = DateSerialToQDate(d);
        t = week ? QStringLiteral("Week: %1 through %2")
                       .arg(DateSerialToQDate(d - 6).toString(QStringLiteral("MM/dd/yy")), q.toString(QStringLiteral("M/d")))
                 : QLocale(QLocale::English).dayName(q.dayOfWeek()) + QLatin1Char(' ') + q.toString(QStringLiteral("M/d"));
    };
    h.groupStyle = [](const GridGroupContext &g, GridCellStyle &s) {
        if (g.level == 0)
            s = {QColor(0x00, 0x00, 0x80), Qt::white, true};
    };
    h.displayText = [](const GridCellContext &, QString &t) {
        // Dates without the year.
        static const QRegularExpression date(QStringLiteral("^(\\d{1,2}/\\d{1,2})/\\d{4}$"));
        const QRegularExpressionMatch m = date.match(t);
        if (m.hasMatch())
            t = m.captured(1);
    };
    ApplyDateBasis();

    // Ctrl+R: the change poll (its caller requeries) and the requery.
    auto *ctrlR = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), tvJob);
    ctrlR->setContext(Qt::WidgetWithChildrenShortcut);
    connect(ctrlR, &QShortcut::activated, this, [this] {
        post(WM_POLLCHANGES, 1);
        post(WM_REQUERYSCHEDULE);
    });
    if (parent) {
        tvJob->setGeometry(parent->rect());
        new GridAreaFilter(parent, tvJob);
    }
}

void TMainSchedule::ApplyDateBasis()
{
    const bool fab = DateGroupField.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) != 0;
    const int week = layoutJob.columnOf(fab ? QStringLiteral("colPlannedDlvWeek") : QStringLiteral("colToBeShippedWeek"));
    const int other = layoutJob.columnOf(fab ? QStringLiteral("colToBeShippedWeek") : QStringLiteral("colPlannedDlvWeek"));
    const int day = layoutJob.columnOf(QStringLiteral("colDateGroupDay"));
    layoutJob.beginUpdate();
    layoutJob.setColumnField(day, fab ? QStringLiteral("PlannedDlvDate") : QStringLiteral("ToBeShipped"));
    layoutJob.setColumnGroupIndex(other, -1);
    layoutJob.setColumnGroupIndex(week, 0);
    layoutJob.setColumnGroupIndex(day, 1);
    layoutJob.endUpdate();
    tableJob.setColumnField(day, fab ? QStringLiteral("PlannedDlvDate") : QStringLiteral("ToBeShipped"));
    groupJob.setGroupColumns(layoutJob.groupColumns());
}

void TMainSchedule::setEmptyViewText(const QString &text)
{
    tvJob->setEmptyText(text);
    if (auto *main = qobject_cast<TfrmMain *>(m_target.data()))
        main->setEmptyViewText(text);
}

void TMainSchedule::post(unsigned msg, qintptr wParam, qintptr lParam)
{
    if (m_target)
        PostMessage(m_target, msg, wParam, lParam);
}

qint64 TMainSchedule::FocusedJobId() const
{
    Dataset *ds = session.adsSchedHeader;
    if (!ds->isOpen() || ds->isEmpty())
        return 0;
    return ds->value(Dataset::keyFieldName()).toLongLong();
}

void TMainSchedule::syncContext()
{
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
    if (DropInProgress || !conn || !conn->isOpen() || session.ScheduleSuspended)
        return;
    if (!IsSqlServer && !QFileInfo::exists(DataFolder + ScheduleFileName)) {
        CloseProgress();
        if (!MissingFileNoticeShown) {
            MissingFileNoticeShown = true;
            TimedMessageBox(tvJob->window(),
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
    qint64 previousId = -1;
    TopRowIndex = -1;

    // Settings row.
    Dataset *sys = session.adsSchedSystem;
    try {
        sys->close();
        sys->setConnection(conn);
        sys->setSql(IsSqlServer ? QStringLiteral("SELECT * FROM JobSystem") : QStringLiteral("SELECT * FROM system"));
        sys->open();
    } catch (const DbError &) {
        return;
    }

    // Sort basis.
    if (IsSqlServer) {
        ViewGroupByFabDate = session.SortByFabDate;
    } else if (!sys->isEmpty() && !ScheduleLoadedOnce) {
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
    if (list->isOpen()) {
        PostPending(list);
        if (!list->isEmpty()) {
            previousId = list->value(Dataset::keyFieldName()).toLongLong();
            TopRowIndex = tvJob->topVisibleRow();
        }
    }

    // The check connection, for the passes.
    session.JobGridColumns = session.JobGridColumnsBase + (IsSqlServer ? session.JobGridColumnsSqlExtra : QString());
    try {
        session.aconTarnwickCk.close();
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
    DateGroupField = ViewGroupByFabDate ? QStringLiteral("PlannedDlvDate") : QStringLiteral("ToBeShipped");
    normalisationPasses(postedPass);

    // Filters, then the over-done check.
    list->setIndexFieldNames(DateGroupField + QStringLiteral(";Priority"));
    const ScheduleQueryInput in = queryInput();
    const ScheduleQuery q = BuildScheduleQuery(in);
    UnassignedDateFilter = q.UnassignedDateFilter;
    ShippedFilter = q.ShippedFilter;
    Legend = ScheduleLegend();
    checkOverDone(in);
    session.aconTarnwickCk.close();

    // The job list.
    tableJob.suspendViews();
    try {
        list->close();
        list->setConnection(conn);
        ApplyJobHeaderFieldTypes(*list);
        list->setSql(q.sql, q.values);
        m_lastQuery = q.sql;
        if (q.sql.isEmpty())
            throw DbError(DbErrorKind::Other, QStringLiteral("No job query"));
        list->open();
    } catch (const DbError &) {
        tableJob.resumeViews();
        return;
    }
    syncContext();
    AttachJobRecordRules(*list, [this]() -> JobRuleContext * {
        ctx.SkipRecordRules = SkipRecordRules;
        ctx.BulkUpdate = BulkUpdate;
        return &ctx;
    });
    setLegend();

    // Focus.
    list->first();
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
    if (displayed) {
        LoadFailureCount = 0;
    } else if (++LoadFailureCount <= 5) {
        if (hooks.compactScheduleFile)
            hooks.compactScheduleFile();
        for (unsigned m : {WM_SYNCWAREHOUSES, WM_LOADSCHEDULE, WM_OPENRECURRING, WM_OPENDRIVERS, WM_OPENPLC,
                           WM_OPENPROJECTS, WM_OPENQUILLOLABELS})
            post(m, 0);
        if (session.QuilloEnabled)
            post(WM_OPENUNFILTERED);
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

    if (LoadFailureCount == 0) {
        if (hooks.applyDateBasis)
            hooks.applyDateBasis();
        post(WM_REGROUP, 0, TopRowIndex);
        if (ClearUsersOnReopen) {
            try {
                const SqlCondition w = session.WarehouseSqlWhere();
                conn->execute(QStringLiteral("DELETE FROM Users") + w.sql, w.values);
            } catch (const DbError &) {
            }
            ClearUsersOnReopen = false;
        }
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

// The missing to-do pass and the posted pass over rows Lumarest wrote. No
// failure stops the load: a row another copy changed meanwhile is passed over,
// any other failed post is reported once.
bool TMainSchedule::normalisationPasses(bool postedPass)
{
    Dataset *h = session.adsHeader;
    Connection &ck = session.aconTarnwickCk;
    const SqlCondition wf = session.WarehouseSqlFilter();
    syncContext();
    JobRuleContext passCtx = ctx;
    passCtx.SkipRecordRules = false;
    passCtx.BulkUpdate = false;
    if (IsSqlServer)
        InstallPlcNumbering(passCtx, ck);
    h->close();
    h->setConnection(&ck);
    ApplyJobHeaderFieldTypes(*h);
    AttachJobRecordRules(*h, passCtx);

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
    runPass(QStringLiteral("SELECT ") + cols
                + QStringLiteral(" FROM JobHeader WHERE ((LinePieces>0 AND(LineToDo IS NULL)) OR (NipplePieces>0 "
                                 "AND(NippleToDo IS NULL)) OR (WeldedPieces>0 AND(WeldedToDo IS NULL)) OR "
                                 "(NonWeldedPieces>0 AND(NonWeldedToDo IS NULL)) OR (OutletsPieces>0 AND(OutletsToDo "
                                 "IS NULL)) OR (HangerPieces>0 AND(HangerToDo IS NULL)))")
                + wf.sql,
            wf.values, false, false);

    if (postedPass) {
        SuppressErrorReportsGuard quiet;
        SuppressErrorReports = true;
        const QString unposted = QStringLiteral(" FROM JobHeader WHERE ((PostedInTarnwick IS NULL) OR (NOT ")
                                 + SqlIsTrue(QStringLiteral("PostedInTarnwick")) + QStringLiteral("))");
        if (!runPass(QStringLiteral("SELECT ") + cols + unposted + wf.sql, wf.values, true, true)) {
            const SqlCondition ww = session.WarehouseSqlWhere();
            if (!runPass(QStringLiteral("SELECT ") + cols + QStringLiteral(" FROM JobHeader") + ww.sql, ww.values, true,
                         true))
                TimedMessageBox(tvJob->window(), OpenDataProblemText(), QStringLiteral("Unable to open job data table"),
                                MB_OK | MB_ICONWARNING);
        }
    }
    CloseQuietly(h);
    DetachJobRecordRules(*h);
    return true;
}

void TMainSchedule::checkOverDone(const ScheduleQueryInput &in)
{
    QStringList cols;
    for (const auto &c : ToDoColumns()) {
        const int id = layoutJob.columnOf(c.first);
        if (id >= 0 && layoutJob.isColumnShown(id))
            cols << c.second;
    }
    const ScheduleQuery q = BuildOverDoneQuery(in, cols);
    if (q.sql.isEmpty())
        return;
    try {
        QSqlQuery r = session.aconTarnwickCk.query(q.sql, q.values);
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
            const int top = tvJob->topVisibleRow();
            TopRowIndex = top;
            const int column = tvJob->focusedColumn();
            PostPending(list);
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
    Connection *conn = session.aconTarnwick();
    if (!conn || !conn->isOpen())
        return;
    HourGlass hg;
    Dataset *list = session.adsSchedHeader;
    setEmptyViewText(EmptyViewText::Loading);
    tableJob.suspendViews();
    const qint64 id = FocusedJobId();
    {
        SuppressErrorReportsGuard quiet;
        SuppressErrorReports = true;
        CloseQuietly(list);
    }
    bool open = false;
    for (int attempt = 0; attempt < 2 && !open; ++attempt) {
        if (attempt == 1)
            QThread::msleep(ReopenRetryDelayMs);
        try {
            list->open();
            open = true;
        } catch (const DbError &) {
        }
    }
    if (!open) {
        TimedMessageBox(tvJob->window(),
                        QStringLiteral("There was a problem connecting to the database.") + CRLF + CRLF
                            + QStringLiteral("You may need to exit Tarnwick and try again, or select the database again."),
                        QStringLiteral("Requery Problem"), MB_OK | MB_ICONWARNING);
    } else {
        setLegend();
        if (id > 0)
            list->locateId(id);
    }
    tableJob.resumeViews();
    setEmptyViewText(ScheduleTexts::NoDataInDates);
    post(WM_REGROUP, 0, 0);
    post(WM_RESTORECURSOR);
}

void TMainSchedule::PollChangeCounters(bool callerRequeries)
{
    Connection *conn = session.aconTarnwick();
    Dataset *list = session.adsSchedHeader;
    if (!conn || !conn->isOpen() || !list->isOpen() || list->controlsDisabled() || tableJob.viewsSuspended())
        return;
    TopRowIndex = tvJob->topVisibleRow();
    if (InternalEdit || list->isEditing() || Loading || (hooks.pollBlocked && hooks.pollBlocked()))
        return;
    {
        HourGlass hg;
        SuppressErrorReportsGuard quiet;
        SuppressErrorReports = true;
        try {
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
        PollChangeCounters(true);
        RequeryKeepPosition();
    } else {
        TimedMessageBox(tvJob->window(), QStringLiteral("No database has been selected."),
                        EmptyViewText::DataNotAvailable, MB_OK | MB_ICONWARNING);
        post(WM_DATABASESELECTION);
    }
    JobFileLocationChanged = false;
    tvJob->setFocus();
}

void TMainSchedule::ImportPlcCounts(bool plcAdminRights)
{
    Connection *conn = session.aconTarnwick();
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
    groupJob.regroup();
    tvJob->expandAll();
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
    syncContext();
    DateGroupEnv env;
    env.connection = session.aconTarnwick();
    env.DateGroupField = DateGroupField;
    env.Warehouse = CurrentWarehouse;
    env.ctx = &ctx;
    env.jobList = session.adsSchedHeader;
    env.target = m_target;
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
    BulkUpdate = ctx.BulkUpdate;
}

void TMainSchedule::RenumberPriority(qintptr jobId, qintptr position)
{
    if (!session.aconTarnwick())
        return;
    DateGroupEnv env = priorityEnv();
    try {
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
        HandleRenumberAfterDateMove(env, WPARAM(oldDate));
    } catch (const std::exception &) {
    }
}

// --- the window ------------------------------------------------------------------------------------


TMainSchedule *ScheduleOf(TfrmMain &main)
{
    return main.findChild<TMainSchedule *>(QStringLiteral("Schedule"), Qt::FindDirectChildrenOnly);
}

void InstallScheduleWiring(MainWindowHooks &hooks)
{
    const MainWindowHooks::Step previous = hooks.setup;
    hooks.setup = [previous](TfrmMain &m) {
        if (previous)
            previous(m);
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
        m.lblEmptyView->hide();
        s->tvJob->setEmptyText(m.emptyViewText());

        auto on = [&m](unsigned msg, std::function<void(WindowMessage &)> work) { m.SetMessageWork(msg, std::move(work)); };
        on(WM_LOADSCHEDULE, [s](WindowMessage &w) { s->LoadScheduleData(qint64(w.wParam)); });
        on(WM_REQUERYSCHEDULE, [s](WindowMessage &) { s->RequeryKeepPosition(); });
        on(WM_REOPENSCHEDULE, [s](WindowMessage &) { s->ReopenSchedule(); });
        on(WM_POLLCHANGES, [s](WindowMessage &w) { s->PollChangeCounters(w.wParam == 1); });
        on(WM_ASSIGNNEWPRIORITIES, [s](WindowMessage &) { s->AssignNewPriorities(); });
        on(WM_RENUMBERPRIORITY, [s](WindowMessage &w) { s->RenumberPriority(w.wParam, w.lParam); });
        on(WM_RENUMBERAFTERDATEMOVE, [s](WindowMessage &w) { s->RenumberAfterDateMove(w.wParam); });
        on(WM_REGROUP, [s](WindowMessage &w) { s->Regroup(int(w.lParam)); });
        if (!m.Hooks.refresh)
            m.Hooks.refresh = [s](TfrmMain &) { s->Refresh(); };
        if (!m.Hooks.plcTick)
            m.Hooks.plcTick = [s](TfrmMain &w) { s->ImportPlcCounts(w.Settings.rights.PlcAdminRights); };
        // Looked up at each load: wirings installed later fill these hooks.
        s->hooks.applyUserRights = [&m] {
            if (m.Hooks.applyUserRights)
                m.Hooks.applyUserRights(m);
        };
        s->hooks.pollAdminRequests = [&m] {
            if (m.Hooks.pollAdminRequests)
                m.Hooks.pollAdminRequests(m);
        };
    };
}
