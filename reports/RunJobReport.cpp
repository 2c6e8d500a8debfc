/*
 * Runs one job report: it builds the query for the chosen report kind, opens the job rows and
 * drives the report system, whose header, footer and row callbacks are passed on to the page
 * events object. RunJobReport resets the run state and works out the output file and the
 * multiple-warehouse date field. selectJobs then calls applyKind for the kind's conditions and
 * subtitle and opens the rows, walking a truck list or the branch list one store at a time, and
 * output writes to the printer or a PDF. ReportQuery joins its conditions, truck and order into
 * one SELECT on JobHeader, with its bound values in the same order. On every way out, the
 * connection and job list go back to the open schedule.
 */
#include "reports/RunJobReport.h"

#include "common/DateTexts.h"
#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ReportMargins.h"
#include "common/ScheduleHelpers.h"
#include "common/SqlDialect.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/BranchList.h"
#include "datastore/HourGlass.h"
#include "datastore/ScheduleDatabase.h"
#include "datastore/SchemaCatalogue.h"
#include "platform/grid/GridBandLayout.h"
#include "reports/ReportOutput.h"
#include "reports/ReportPageEvents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPrinterInfo>

#include <cmath>
#include <optional>

namespace {

QString L(const char *s) { return QString::fromLatin1(s); }

const QString kNothingText = QStringLiteral("No entries found that meet these parameters.");
const QString kNothingCaption = QStringLiteral("Nothing to report");
const QString kPrinterBusyText = QStringLiteral("Printer is not available to generate report..");
const QString kPrinterBusyCaption = QStringLiteral("Printer Busy");
// Keeps the rows whose SplitLevel is missing or not negative; it is added for the month kind, the
// multiple warehouses and the four date kinds.
const QString kSplitCondition = QStringLiteral("(SplitLevel IS NULL OR SplitLevel>=0)");

// Truncates a date serial to its whole day, e.g. 45123.75 gives 45123, so the bound range ends
// carry no time of day.
qint64 Day(double serial) { return qint64(std::trunc(serial)); }

// The whole days from .. to of a date column, bound.
SqlCondition DayRange(const QString &column, double from, double to, bool server)
{
    // The column is reduced by SqlDateOnly in the store's dialect, and both ends of the range are
    // inclusive and bound as whole day numbers.
    const QString d = SqlDateOnly(column, server);
    return {d + L(">=? AND ") + d + L("<=?"), {Day(from), Day(to)}};
}

// A condition with no bound values.
SqlCondition Plain(const QString &sql) { return {sql, {}}; }

// " AND Warehouse=?" of the open schedule as a condition of its own.
std::optional<SqlCondition> WarehouseCondition(const SqlCondition &filter)
{
    // No filter gives no condition; otherwise the leading "AND " that the filter carries for
    // appending is cut, e.g. " AND Warehouse=?" becomes "Warehouse=?" with its values kept, so it
    // can stand in its own parentheses.
    if (filter.isEmpty())
        return std::nullopt;
    QString sql = filter.sql.trimmed();
    if (sql.startsWith(L("AND "), Qt::CaseInsensitive))
        sql = sql.mid(4);
    return SqlCondition{sql, filter.values};
}

// Cuts the Reports window's truck box into trucks as typed.
QStringList TrucksOf(const QString &text)
{
    // A text without a comma is taken whole and untrimmed. A list is walked with NextField from
    // position 1; the loop relies on NextField moving pos forward, and blank pieces are dropped,
    // e.g. "T1, ,T2" gives T1 and T2.
    QStringList out;
    if (text.isEmpty())
        return out;
    if (!text.contains(QLatin1Char(','))) {
        out << text;
        return out;
    }
    int pos = 1;
    while (pos <= text.size()) {
        const QString piece = NextField(text, L(","), pos).trimmed();
        if (!piece.isEmpty())
            out << piece;
    }
    return out;
}

// A truck text folded as the store folds it.
QString TruckFold(const QString &operand, bool server)
{
    // Server stores use UPPER and the file store uses casefold; both sides of the truck comparison
    // and the truck ordering are wrapped alike, so they agree on case.
    return (server ? L("UPPER(") : L("casefold(")) + operand + L(")");
}

bool IsJobHeaderColumn(const QString &field)
{
    // True only for a non-empty name that is a column of the catalogued JobHeader table, and false
    // when that table is not catalogued.
    const SchemaTable *t = FindSchemaTable(ScheduleFileStore, L("JobHeader"));
    return t && !field.isEmpty() && t->column(field);
}

QString FolderPartOf(const QString &path)
{
    // Keeps the trailing slash, e.g. "C:/data/x.db" gives "C:/data/"; a path without '/' has no
    // folder part.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString FilePartOf(const QString &path)
{
    // The text after the last '/', or the whole path when it has none.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

void Status(const QString &text) { SetProgressStatus(text); }

} // namespace

// The date word used in the report subtitles.
QString ReportDateBasisWord(bool viewGroupByFabDate, bool showFabNotLoad, bool noneWarehouseMode)
{
    if (viewGroupByFabDate)
        return showFabNotLoad ? L("Fab") : L("Load");
    return noneWarehouseMode ? L("Out") : L("To Be Shipped");
}

// --- the structured query ---------------------------------------------------------------------

QString ReportQuery::sql() const
{
    // Each condition is put in parentheses before the ANDs join them, so an OR inside one, as in
    // kSplitCondition, stays within that condition.
    QStringList where;
    for (const SqlCondition &c : conditions)
        where << L("(") + c.sql + L(")");
    // The truck is bound and not spliced, and it is folded on both sides; values() appends it
    // after all the condition values to match this place.
    if (!truck.isEmpty())
        where << L("(") + TruckFold(L("Truck"), server) + L(" = ") + TruckFold(L("?"), server) + L(")");
    QStringList order;
    // The order is the folded truck first when walking trucks, then the date field, then the
    // display sort, with Priority, project name and ID always last as tie-breakers, so ORDER BY is
    // never empty.
    if (truckOrder)
        order << TruckFold(L("Truck"), server);
    if (!dateField.isEmpty())
        order << dateField;
    if (!sortField.isEmpty())
        order << sortField + (sortDescending ? L(" DESC") : QString());
    order << L("Priority") << SqlIdentifier(L("Project Name")) << L("ID");
    // truckFoldColumn adds the folded truck as a TruckFold column, which the truck walk in
    // selectJobs reads to tell spellings apart.
    QString s = truckFoldColumn ? L("SELECT *, ") + TruckFold(L("Truck"), server) + L(" AS TruckFold FROM JobHeader")
                                : L("SELECT * FROM JobHeader");
    if (!where.isEmpty())
        s += L(" WHERE ") + where.join(L(" AND "));
    return s + L(" ORDER BY ") + order.join(L(", "));
}

QVariantList ReportQuery::values() const
{
    // The values must follow the placeholder order of sql(): each condition's values in list
    // order, then the truck.
    QVariantList v;
    for (const SqlCondition &c : conditions)
        v << c.values;
    if (!truck.isEmpty())
        v << truck;
    return v;
}

// --- the run ----------------------------------------------------------------------------------------

TReportRun::TReportRun(QWidget *progressOwner)
    : adsSchedHeader(new Dataset), adsBranchesMultWhse(new Dataset), m_owner(progressOwner)
{
    // Remembers the global IsSqlServer as it stood when the run was made.
    SavedIsSqlServer = IsSqlServer;
    // CheckDefaultPrinter calls this and treats any exception as no printer.
    defaultPrinterPage = [] { return QSizeF(PageWidthInches(), PageHeightInches()); };
    // The report system's callbacks go to m_events, which may be unset; then the header and footer
    // print nothing and no detail rows run.
    ReportSystem1.onPrintHeader = [this](ReportCanvas &c) {
        if (m_events)
            m_events->PrintHeader(*this, c);
    };
    ReportSystem1.onPrintFooter = [this](ReportCanvas &c) {
        if (m_events)
            m_events->PrintFooter(*this, c);
    };
    // Each detail pass builds a shell whose row callbacks go to the page events, with ProgressPump
    // run after every RowPrint.
    ReportSystem1.onPrint = [this](ReportCanvas &c) {
        if (!m_events)
            return;
        ReportDetailShell shell;
        shell.rowPrint = [this](ReportCanvas &cv, bool &valid) {
            m_events->RowPrint(*this, cv, valid);
            ProgressPump();
        };
        shell.rowAfter = [this](ReportCanvas &cv, bool &valid) { m_events->RowAfter(*this, cv, valid); };
        c.runDetailShell(shell);
    };
}

TReportRun::~TReportRun()
{
    // The run owns both datasets: each is closed, then deleted.
    adsSchedHeader->close();
    adsBranchesMultWhse->close();
    delete adsSchedHeader;
    delete adsBranchesMultWhse;
}

void TReportRun::setContext(const ReportContext &context)
{
    m_ctx = context;
}

ReportColumnInput TReportRun::columnInput() const
{
    // Gathers the choices, run state and main window context that DefineReportColumns needs;
    // columns is rebuilt from this input each time DefineColumns runs.
    ReportColumnInput in;
    in.rdoMonthDateShipped = m_choices.rdoMonthDateShipped;
    in.rdoMonthDateToBeShipped = m_choices.rdoMonthDateToBeShipped;
    in.rdoMonthDateDone = m_choices.rdoMonthDateDone;
    in.rdoMonthDateOther = m_choices.rdoMonthDateOther;
    in.MultWhseTotalsOnly = m_choices.MultWhseTotalsOnly;
    in.ReportPageWidth = ReportPageWidth;
    in.MultWhseDateField = MultWhseDateField;
    in.MultWhseDateWord = MultWhseDateWord;
    in.gridLayout = m_ctx.gridLayout;
    in.gridCaptionLines = m_ctx.gridCaptionLines;
    in.ShowFabNotLoad = m_ctx.ShowFabNotLoad;
    in.PickTicketTitle = m_ctx.PickTicketTitle;
    in.ShipViaTitle = m_ctx.ShipViaTitle;
    in.NoneWarehouseMode = NoneWarehouseMode;
    return in;
}

bool TReportRun::DefineColumns(int mode)
{
    // mode picks the column set: applyKind passes 0, 1 or 2 for the month kind, selectJobs passes
    // 3 for the multiple warehouses, and RunJobReport goes back to 1 afterwards.
    return DefineReportColumns(columns, mode, columnInput());
}

bool &PrinterProblemShown()
{
    // A function-local static, so the flag lasts for the whole program and not for one run.
    static bool shown = false;
    return shown;
}

bool TReportRun::CheckDefaultPrinter()
{
    // Starts at 11 by 8.5 inches landscape and only grows: a printer page of 8.5 by 14 gives a
    // width of 14 and a height of 8.5. With no callback, the empty QSizeF has negative sides and
    // leaves the defaults.
    ReportPageWidth = 11.0;
    ReportPageHeight = 8.5;
    PrintAvailable = true;
    try {
        const QSizeF page = defaultPrinterPage ? defaultPrinterPage() : QSizeF();
        // Landscape: the printer's height runs across.
        if (page.height() > ReportPageWidth)
            ReportPageWidth = page.height();
        if (page.width() > ReportPageHeight)
            ReportPageHeight = page.width();
    } catch (...) {
        // Any exception from the page size query means no printer; the caller is told only through
        // the false result and PrintAvailable.
        PrintAvailable = false;
        // Once per run of the program: a computer without a printer still
        // makes PDFs, and the timed box would hold every opening of the window.
        if (!PrinterProblemShown()) {
            PrinterProblemShown() = true;
            TimedMessageBox(m_owner, QStringLiteral("There was a problem trying to access the default printer."),
                            QStringLiteral("PRINTER ERROR"), MB_OK);
        }
        return false;
    }
    return true;
}

void TReportRun::OpenSchedule()
{
    // Both are closed first, so a closed schedule, or one that fails to open, leaves nothing open.
    adsSchedHeader->close();
    aconTarnwick.close();
    if (!m_ctx.scheduleOpen)
        return;
    try {
        aconTarnwick.open(m_ctx.scheduleSettings);
        ScheduleQueryInput in = m_ctx.jobQuery;
        in.server = aconTarnwick.isServer();
        // An empty column list selects every column.
        if (in.columns.isEmpty())
            in.columns = L("*");
        const ScheduleQuery q = BuildScheduleQuery(in);
        // An empty query leaves the connection open but the job list closed.
        if (q.sql.isEmpty())
            return;
        adsSchedHeader->setConnection(&aconTarnwick);
        adsSchedHeader->setSql(q.sql, q.values);
        adsSchedHeader->open();
    } catch (const DbError &) {
        // The main window's own list shows the trouble with the schedule.
        adsSchedHeader->close();
    }
}

bool TReportRun::isDeliverySchedule() const
{
    // Never for the none-warehouse mode, the month kind or the multiple warehouses; otherwise both
    // the delivery box and its enabled state must be set.
    if (NoneWarehouseMode || m_choices.kind == ReportKind::Month || m_choices.kind == ReportKind::MultWhse)
        return false;
    return m_choices.JobDelivery && m_choices.JobDeliveryEnabled;
}

// The display sort: the field of the main grid's visible column at
// SortColumnIndex, when it is a JobHeader column.
QString TReportRun::sortFieldName() const
{
    // There is no sort without the display sort box, a valid column index, a non-zero order and a
    // grid layout; selectJobs reads order 2 as descending.
    if (!m_choices.DisplaySort || m_ctx.SortColumnIndex < 0 || m_ctx.SortColumnOrder == 0 || !m_ctx.gridLayout)
        return QString();
    const int id = m_ctx.gridLayout->columnAtVisibleIndex(m_ctx.SortColumnIndex);
    if (id < 0)
        return QString();
    const QString field = m_ctx.gridLayout->column(id).field;
    // Only JobHeader columns are sorted on, since the query reads JobHeader alone; the name comes
    // back quoted by SqlIdentifier.
    if (!IsJobHeaderColumn(field))
        return QString();
    return SqlIdentifier(field);
}

void TReportRun::openQuery(const ReportQuery &q)
{
    // Each query opens on aconTarnwick, whichever store it holds at that moment, and leaves the
    // cursor on the first row.
    adsSchedHeader->close();
    adsSchedHeader->setConnection(&aconTarnwick);
    adsSchedHeader->setSql(q.sql(), q.values());
    adsSchedHeader->open();
    adsSchedHeader->first();
}

bool TReportRun::NextTruck()
{
    // TruckIndex counts the trucks already tried, so TruckValues[TruckIndex-1] is the one just
    // opened, and trucks without rows are passed over: with three trucks and the second empty,
    // calls give the first, then the third, then false.
    while (TruckIndex < TruckList.size()) {
        ++TruckIndex;
        m_query.truck = TruckValues.value(TruckIndex - 1);
        openQuery(m_query);
        if (!adsSchedHeader->isEmpty())
            return true;
    }
    return false;
}

bool TReportRun::OpenBranchReportData()
{
    // Each branch field is read through a guard that gives a null value when the branch list is
    // closed or empty or lacks the field, so the code is empty then.
    const Dataset &row = *adsBranchesMultWhse;
    auto field = [&row](const char *name) {
        const QString n = L(name);
        return row.isOpen() && !row.isEmpty() && row.hasField(n) ? row.value(n) : QVariant();
    };
    const QString code = VarToTrimmedStr(field("Warehouse"));
    try {
        // The previous store's rows and connection are closed before anything is checked, so a
        // failed branch leaves nothing open.
        adsSchedHeader->close();
        aconTarnwick.close();
        // A missing branch row is thrown, so it gets the same message and cleanup as a store that
        // fails to open.
        if (!row.isOpen() || row.isEmpty() || row.eof())
            throw DbError(DbErrorKind::Other, L("No branch row"));
        const bool server = VarToBoolDef(field("SqlSvr"));
        ConnectionSettings s;
        // A server branch needs an address, a database and a user; the address is split into host
        // and port, and the password comes from ServerPasswordFor.
        if (server) {
            const QString address = VarToTrimmedStr(field("SQLServer"));
            s.kind = StoreKind::Postgres;
            s.database = VarToTrimmedStr(field("SQLDatabase"));
            s.user = VarToTrimmedStr(field("SQLUser"));
            if (address.isEmpty() || s.database.isEmpty() || s.user.isEmpty())
                throw DbError(DbErrorKind::Connection, L("Missing server settings"));
            ParseServerAddress(address, s.host, s.port);
            s.password = ServerPasswordFor(VarToTrimmedStr(field("SQLPassword")), s.host, s.port, s.database, s.user);
        } else {
            // The Folder field holds a path whose last part, when present, is the file name, e.g.
            // "D:/sched/" gives that folder with the default schedule file name. The file must
            // already exist, and it is opened read-only.
            const QString path = VarToTrimmedStr(field("Folder"));
            const QString folder = FolderPartOf(path);
            QString file = FilePartOf(path);
            if (file.isEmpty())
                file = kScheduleFileName;
            // A missing file is never created by opening it.
            if (folder.isEmpty() || !QFileInfo(WithTrailingSlash(folder) + file).isFile())
                throw DbError(DbErrorKind::Connection, L("No schedule file"));
            s.kind = StoreKind::Sqlite;
            s.filePath = WithTrailingSlash(folder) + file;
            s.readOnly = true;
        }

        // Each branch is selected on the multiple-warehouse date field within the chosen days, by
        // the shipped boxes, split rows and its own warehouse code; with both shipped boxes off,
        // the two conditions select no job.
        const QString M = MultWhseDateField;
        ReportQuery q;
        q.conditions << Plain(L("NOT ") + M + L(" IS NULL"))
                     << DayRange(M, m_choices.MultWhseFrom, m_choices.MultWhseTo, server);
        if (!m_choices.ShippedJobs)
            q.conditions << Plain(L("ShippedDate IS NULL"));
        if (!m_choices.UnShippedJobs)
            q.conditions << Plain(L("NOT ShippedDate IS NULL"));
        q.conditions << Plain(kSplitCondition) << SqlCondition{L("Warehouse=?"), {code}};
        q.dateField = M;
        // Every branch in the same order (the display sort too).
        q.sortField = m_query.sortField;
        q.sortDescending = m_query.sortDescending;
        // Kept as MultWhseSql, the query of the branch being printed.
        MultWhseSql = q;

        aconTarnwick.open(s);
        openQuery(q);
        // The page count starts again with each branch.
        WarehousePageCount = 0;
        return true;
    } catch (const std::exception &) {
        adsSchedHeader->close();
        aconTarnwick.close();
        // The message names the warehouse code, and the false result lets NextWarehouse move on to
        // the next branch.
        TimedMessageBox(m_owner, QStringLiteral("Unable to open data for Warehouse ") + code,
                        QStringLiteral("Unable to report"), MB_OK);
        return false;
    }
}

bool TReportRun::NextWarehouse()
{
    // Steps past the current branch before each try; branches that fail to open are skipped, each
    // with its own message, until one opens or the list ends.
    if (!adsBranchesMultWhse->isOpen())
        return false;
    for (;;) {
        adsBranchesMultWhse->next();
        if (adsBranchesMultWhse->eof())
            return false;
        if (OpenBranchReportData())
            return true;
    }
}

void TReportRun::nothingToReport()
{
    // RunJobReport checks this outcome and returns at once, before its column reset and export.
    m_outcome = ReportRunOutcome::NothingToReport;
    CloseProgress();
    TopMessage(kNothingText, kNothingCaption);
}

// The kind's conditions, order and subtitle; false when the run stops.
bool TReportRun::applyKind(ReportQuery &q)
{
    const bool server = aconTarnwick.isServer();
    // The grouping field chooses ToBeShipped when it names that field in any case, and
    // PlannedDlvDate otherwise.
    const QString F = m_ctx.DateGroupField.compare(L("ToBeShipped"), Qt::CaseInsensitive) == 0 ? L("ToBeShipped")
                                                                                              : L("PlannedDlvDate");
    const QString word = ReportDateBasisWord(m_ctx.ViewGroupByFabDate, m_ctx.ShowFabNotLoad, NoneWarehouseMode);
    const std::optional<SqlCondition> warehouse = WarehouseCondition(m_ctx.jobQuery.warehouseFilter);
    const ReportRunChoices &c = m_choices;

    // Adds the shipped conditions and the shipped part of the subtitle; with both boxes off, both
    // conditions are added, which select no job, and the subtitle gets no part.
    auto shippedBoxes = [&] {
        if (!c.ShippedJobs)
            q.conditions << Plain(L("ShippedDate IS NULL"));
        if (!c.UnShippedJobs)
            q.conditions << Plain(L("NOT ShippedDate IS NULL"));
        if (c.ShippedJobs && c.UnShippedJobs)
            ReportSubtitle += L(" (Shipped and UnShipped jobs)");
        else if (c.ShippedJobs)
            ReportSubtitle += L(" (Shipped jobs)");
        else if (c.UnShippedJobs)
            ReportSubtitle += L(" (UnShipped jobs)");
    };

    switch (c.kind) {
    case ReportKind::Displayed: {
        SetProgressStatus(L("Gathering Data"));
        SetProgressStatus2(L("Defining data"));
        ScheduleQueryInput in = m_ctx.jobQuery;
        in.server = server;
        in.columns = L("*");
        // The displayed kind reuses the main job list's own query, so the report selects what the
        // list shows.
        const ScheduleQuery main = BuildScheduleQuery(in);
        if (main.sql.isEmpty())
            throw DbError(DbErrorKind::Other, L("The job list has no query"));
        // The job list's WHERE part with its bound values; the warehouse
        // condition's values come last.
        const QVariantList own = main.values.mid(0, main.values.size() - in.warehouseFilter.values.size());
        // mid(6) cuts the six characters of "WHERE " from the front, so the list's clause must
        // begin with exactly that.
        q.conditions << SqlCondition{main.whereClause.mid(6), own};
        if (warehouse)
            q.conditions << *warehouse;
        q.dateField = F;
        const ScheduleViewOptions &v = m_ctx.jobQuery.view;
        // With only unassigned jobs, the subtitle gets no date range and its unassigned part is
        // appended to whatever it already held.
        if (!v.IncludeOnlyUnassigned)
            ReportSubtitle = word + L(" dates: ") + ShortDateText(m_ctx.jobQuery.DateFrom) + L(" to ")
                             + ShortDateText(m_ctx.jobQuery.DateTo);
        if (v.IncludeOnlyUnassigned)
            ReportSubtitle += L("(Unassigned ") + word + L(" Dates Only)");
        else if (v.ExcludeUnassigned)
            ReportSubtitle += L(" (No Unassigned ") + word + L(" Dates)");
        if (v.IncludeOnlyShipped)
            ReportSubtitle += L(" (Shipped Jobs Only)");
        else if (v.IncludeShipped)
            ReportSubtitle += L(" (Shipped Jobs Included)");
        else
            ReportSubtitle += L(" (No Shipped Jobs)");
        if (m_ctx.LumarestUpdateShown)
            ReportSubtitle += L(" (Lumarest updates included)");
        return true;
    }
    case ReportKind::CurrentWeek:
    case ReportKind::RangeWeek: {
        const bool current = c.kind == ReportKind::CurrentWeek;
        // The current week is keyed on the next ship weekday from today and reaches back seven
        // days, eight days inclusive; a chosen week is keyed on its truncated date and spans
        // seven, e.g. W=100 gives days 94 to 100.
        const double W = current ? NextShipWeekdaySerial(Today()) : std::trunc(c.WeekDate);
        // The current week runs from the week key day a week back through W.
        q.conditions << DayRange(F, W - (current ? 7 : 6), W, server) << Plain(L("NOT ") + F + L(" IS NULL"));
        ReportSubtitle = word + (current ? L(" Week: ") : L(" week ending: ")) + ShortDateText(W);
        shippedBoxes();
        break;
    }
    case ReportKind::UnassignedJobs:
        // Unassigned jobs are those with no value in the date field.
        q.conditions << Plain(F + L(" IS NULL"));
        ReportSubtitle = L("Unassigned ") + word + L(" Date Jobs");
        break;
    case ReportKind::Range:
        // The shipped range always filters on ShippedDate; its rows are still ordered by F below.
        q.conditions << DayRange(L("ShippedDate"), c.RangeFrom, c.RangeTo, server)
                     << Plain(L("NOT ShippedDate IS NULL"));
        ReportSubtitle = L("Shipped dates: ") + ShortDateText(c.RangeFrom) + L(" to ") + ShortDateText(c.RangeTo);
        break;
    case ReportKind::Month: {
        // mode 2 for custom columns, 0 for standard columns outside the none-warehouse mode, 1
        // otherwise; if the columns cannot be defined, the run stops with no message here.
        int mode = 1;
        if (c.MonthColCustom)
            mode = 2;
        else if (!NoneWarehouseMode && c.MonthColStd)
            mode = 0;
        if (!DefineColumns(mode)) {
            CloseProgress();
            return false;
        }
        // Records that tally or custom columns replaced the standard ones, so RunJobReport defines
        // mode 1 again at the end.
        m_columnsFromTally = mode != 1;
        // This check comes after the columns are defined, so m_columnsFromTally is already set
        // when the run stops for a missing period.
        if (!c.period) {
            CloseProgress();
            TimedMessageBox(m_owner, QStringLiteral("No Month selection made."), kNothingCaption, MB_OK);
            return false;
        }
        // The month kind filters and orders on the date field that the column definition chose,
        // not on F.
        const QString R = columns.ReportDateField;
        q.conditions << DayRange(R, c.period->ShippedFrom, c.period->ShippedTo, server)
                     << Plain(L("NOT ") + R + L(" IS NULL")) << Plain(kSplitCondition);
        if (warehouse)
            q.conditions << *warehouse;
        q.dateField = R;
        ReportSubtitle = L("Period: ") + c.period->MonthDesc.trimmed() + L("     ") + columns.ReportDateWord
                         + L(" dates: ") + ShortDateText(c.period->ShippedFrom) + L(" through ")
                         + ShortDateText(c.period->ShippedTo);
        // Month reports run without week pages or date breaks.
        WeekPaged = false;
        DateBreaks = false;
        return true;
    }
    // The multiple-warehouse kind adds no conditions here; each branch's query is built in
    // OpenBranchReportData.
    case ReportKind::MultWhse:
        ReportSubtitle = MultWhseDateWord + L(" dates: ") + ShortDateText(c.MultWhseFrom) + L(" to ")
                         + ShortDateText(c.MultWhseTo);
        return true;
    }
    // The four date kinds.
    q.conditions << Plain(kSplitCondition);
    if (warehouse)
        q.conditions << *warehouse;
    q.dateField = F;
    return true;
}

// Selects the jobs; false when the run ends or stops here.
bool TReportRun::selectJobs()
{
    ReportQuery q;
    if (!applyKind(q))
        return false;
    // Delivery schedules are ordered by folded truck first.
    q.truckOrder = m_delivery;
    q.server = aconTarnwick.isServer();
    const QString sort = sortFieldName();
    if (!sort.isEmpty()) {
        SetProgressStatus(L("Defining data sorting"));
        q.sortField = sort;
        // Order 2 is descending; any other non-zero order is ascending.
        q.sortDescending = m_ctx.SortColumnOrder == 2;
    }
    m_query = q;

    // The first branch is opened here; if it fails, the run ends at once without trying later
    // branches, which only NextWarehouse does.
    if (m_choices.kind == ReportKind::MultWhse) {
        adsBranchesMultWhse->first();
        if (!OpenBranchReportData())
            return false;
        if (!DefineColumns(3))
            return false;
        WeekPaged = false;
        DateBreaks = false;
        WarehouseHeadingPrinted = false;
        WarehousePageCount = 0;
        return true;
    }

    if (m_delivery && TruckList.isEmpty()) {
        // Every truck of the selection in turn, in the store's folded truck
        // order; spellings the store folds alike are one truck, bound as the
        // first row holds it. Jobs without a truck only when none has one.
        ReportQuery walk = m_query;
        walk.truckFoldColumn = true;
        openQuery(walk);
        if (adsSchedHeader->isEmpty()) {
            nothingToReport();
            return false;
        }
        QString previousFold;
        // Rows arrive in folded truck order, so equal folds are adjacent. A row is skipped when
        // its truck is blank or folds like the last one kept: "t1", "T1", "T2" gives values "t1"
        // and "T2" and the list "T1" and "T2".
        for (int r = 0; r < adsSchedHeader->recordCount(); ++r) {
            const QVariant held = adsSchedHeader->value(r, L("Truck"));
            const QString fold = VarToStrDef(adsSchedHeader->value(r, L("TruckFold")));
            if (VarToTrimmedStr(held).isEmpty() || (!TruckValues.isEmpty() && fold == previousFold))
                continue;
            TruckValues << held.toString();
            TruckList << VarToTrimmedStr(held).toUpper();
            previousFold = fold;
        }
        // With no truck at all, the whole selection is printed once, jobs without a truck
        // included.
        if (TruckList.isEmpty()) {
            openQuery(m_query);
        } else {
            TruckIndex = 0;
            NextTruck();
        }
    } else if (m_delivery) {
        // RunJobReport left TruckIndex at 1 for typed trucks; it is reset to 0 so NextTruck starts
        // from the first, and a list in which no truck has rows is nothing to report.
        TruckIndex = 0;
        if (!NextTruck()) {
            nothingToReport();
            return false;
        }
    } else {
        openQuery(m_query);
        if (adsSchedHeader->isEmpty()) {
            nothingToReport();
            return false;
        }
    }
    if (m_choices.kind == ReportKind::Displayed)
        SetProgressStatus2(L("Data defined"));
    if (!sort.isEmpty())
        SetProgressStatus(L("Data sorting defined"));
    return true;
}

void TReportRun::firstRowState()
{
    // The date group is read from the first row, and it is null when there are no rows or no such
    // field; the week key is null whenever the group is.
    const bool rows = adsSchedHeader->isOpen() && !adsSchedHeader->isEmpty();
    if (rows)
        adsSchedHeader->first();
    const QString F = m_ctx.DateGroupField;
    CurrentDateGroup = rows && adsSchedHeader->hasField(F) ? adsSchedHeader->value(F) : QVariant();
    LastDateHeading = Now() - 3650;
    CurrentWeekKey = CurrentDateGroup.isNull() ? QVariant() : NextShipWeekday(CurrentDateGroup);
}

// Writes the report; false when it stopped.
bool TReportRun::output()
{
    // A PDF run deletes any old file first and stops if it cannot. The bottom margin is in tenths,
    // e.g. 5 gives 0.5 inch, and PDF side margins are fixed while the printer uses the program's
    // left margin.
    if (!ReportToPrinter) {
        Status(L("Deleting ") + ReportPdfFile);
        if (PrepareReportFile(ReportPdfFile, true) != ReportFileState::Ready)
            return false;
        Status(L("Setting up Report"));
        ReportSystem1.setMargins(0.25, 0.25, 0.375, ReportBottomMarginTenths / 10.0);
    } else {
        Status(L("Check online status, network connection, and power of printer:"));
        SetProgressStatus3(QPrinterInfo::defaultPrinterName());
        // Processes pending events so the status and printer name can repaint before the report
        // runs.
        QCoreApplication::processEvents();
        ReportSystem1.setMargins(ReportLeftMargin, 0.5, 0.375, ReportBottomMarginTenths / 10.0);
    }
    ReportSystem1.setPageSize(ReportPageWidth, ReportPageHeight);
    ReportSystem1.setLandscape(true);

    Status(L("Executing Report"));
    // The result stays Busy unless the report system is idle; a database error goes on to
    // RunJobReport's handler, and any other exception counts as no printer.
    ReportRunResult result = ReportRunResult::Busy;
    if (!ReportSystem1.busy()) {
        try {
            result = ReportToPrinter ? ReportSystem1.runToPrinter() : ReportSystem1.runToPdf(ReportPdfFile);
        } catch (const DbError &) {
            // A failed read of the job rows is reported as itself, not as a busy printer.
            throw;
        } catch (const std::exception &) {
            result = ReportRunResult::NoPrinter;
        }
    }
    // Failed means the file was not written; any other result but Done, busy or no printer
    // included, shows the printer-busy message.
    if (result == ReportRunResult::Failed) {
        CloseProgress();
        ReportFileNotWritten(ReportPdfFile);
        return false;
    }
    if (result != ReportRunResult::Done) {
        CloseProgress();
        TopMessage(kPrinterBusyText, kPrinterBusyCaption);
        return false;
    }
    Status(L("Report Done"));
    SetProgressStatus3(QString());
    return true;
}

void TReportRun::RunJobReport(const ReportRunChoices &choices)
{
    m_choices = choices;
    // Starts as Stopped; only a finished output, or one skipped on purpose, marks it Done.
    m_outcome = ReportRunOutcome::Stopped;
    m_columnsFromTally = false;
    HourGlass hourglass;
    ShowProgress(m_owner, L("Reporting"));
    if (frmUpdating)
        frmUpdating->move(frmUpdating->x(), frmUpdating->y() - 100);

    // The connection and the job list go back on the open schedule on every
    // way out.
    struct Restore {
        TReportRun &run;
        ~Restore()
        {
            // OpenSchedule closes the rows and connection before reopening, so this also ends a
            // branch store's or truck's query.
            run.OpenSchedule();
            CloseProgress();
        }
    } restore{*this};

    // Resets.
    if (m_events)
        m_events->ResetTotals(*this);
    // DateBreaks is on by default; the month and multiple-warehouse kinds turn it off later.
    DateBreaks = true;
    WeekPaged = m_choices.WeekPaged;
    CurrentTruck.clear();
    TruckList.clear();
    TruckValues.clear();
    TruckIndex = 0;
    // Control characters are dropped, as from the company filter (a NUL
    // would cut the server's statement).
    m_choices.Truck = CleanTypedText(m_choices.Truck).trimmed();

    // An empty name becomes the default file, and a relative one is placed in the program's
    // folder.
    QString name = m_choices.PdfName.trimmed();
    if (name.isEmpty())
        name = L("Tarnwick.pdf");
    if (QDir::isRelativePath(name))
        name = ProgramFolder + name;
    ReportPdfFile = ReportPdfName(name);
    // The case the name box shows: on this file system ".XLS" names another file.
    MultWhseXlsFile = ReportFileWithExtension(ReportPdfFile, L(".xls"));

    // Fab and Load both read PlannedDlvDate and keep the pick as the word; Shipped reads
    // ShippedDate; any other pick reads ToBeShipped, worded "Out date" for Out.
    if (m_choices.kind == ReportKind::MultWhse) {
        const QString pick = m_choices.MultWhsePick;
        if (pick == L("Fab") || pick == L("Load")) {
            MultWhseDateField = L("PlannedDlvDate");
            MultWhseDateWord = pick;
        } else if (pick == L("Shipped")) {
            MultWhseDateField = L("ShippedDate");
            MultWhseDateWord = L("Shipped");
        } else {
            MultWhseDateField = L("ToBeShipped");
            MultWhseDateWord = pick == L("Out") ? L("Out date") : L("To Be Shipped");
        }
    }
    m_delivery = isDeliverySchedule();
    if (m_delivery) {
        // The trucks are kept as typed for binding and upper-cased for the list, so both lists
        // have the same length and index.
        TruckValues = TrucksOf(m_choices.Truck);
        for (const QString &truck : TruckValues)
            TruckList << truck.toUpper();
        TruckIndex = 1;
    }

    bool stopped = true;
    try {
        // The kinds but the multiple warehouses read the open schedule.
        if (m_choices.kind != ReportKind::MultWhse && !aconTarnwick.isOpen())
            aconTarnwick.open(m_ctx.scheduleSettings);
        if (selectJobs()) {
            firstRowState();
            // A multiple-warehouse run sent to neither the printer nor a PDF writes nothing here
            // and still counts as done, leaving only the spreadsheet export below.
            const bool skipOutput =
                m_choices.kind == ReportKind::MultWhse && !ReportToPrinter && !m_choices.MultWhsePDF;
            stopped = skipOutput ? false : !output();
            if (!skipOutput && !stopped) {
                m_outcome = ReportRunOutcome::Done;
                // The tally is e-mailed only for a month run written as a PDF that exists, and
                // only when the hook is set; the subject names the warehouse and the period.
                if (m_choices.kind == ReportKind::Month && m_choices.EmailTally && !ReportToPrinter
                    && QFileInfo::exists(ReportPdfFile) && hooks.EmailTallyReport)
                    hooks.EmailTallyReport(L("Tarnwick Tally: ") + CurrentWarehouseName + L(" ") + CurrentWarehouse
                                               + L("  ") + m_choices.period->MonthDesc.trimmed(),
                                           ReportPdfFile);
                if (!ReportToPrinter) {
                    Status(L("Showing PDF"));
                    OpenReportFile(ReportPdfFile);
                }
            } else if (skipOutput) {
                m_outcome = ReportRunOutcome::Done;
            }
        }
    } catch (const DbError &e) {
        CloseProgress();
        TimedMessageBox(m_owner, e.message(), QStringLiteral("Unable to report"), MB_OK);
        m_outcome = ReportRunOutcome::Stopped;
    }
    // Returns before the column reset and the spreadsheet export below.
    if (m_outcome == ReportRunOutcome::NothingToReport)
        return;

    // Tally or custom columns go back to mode 1 for the next run, except in the none-warehouse
    // mode.
    if (m_columnsFromTally && !NoneWarehouseMode)
        DefineColumns(1);
    // The spreadsheet export runs when it is asked for and the hook is set, even after a stopped
    // run, and the columns then go back to mode 1.
    if (m_choices.kind == ReportKind::MultWhse) {
        if (m_choices.MultWhseXLS && hooks.ExportMultWhseXls)
            hooks.ExportMultWhseXls();
        DefineColumns(1);
    }
}
