/*
 * Shows projects in a two-level tree: one top row per project and, under it, a caption row
 * followed by one row per label whose pid matches the project's. In database mode the window runs
 * its own project and label queries over the warehouse session's connection, filtered by job, fab
 * dates or unassigned state; in server mode it shows datasets handed to SetLocalMode and hides the
 * filter panel. FillGrid rebuilds the model from dsProject and dsLabels, and each item carries its
 * level, source row and field so that focus changes and edits map back to the dataset record.
 * Posted messages order the reload, locate, expand and requery steps, while m_filling and
 * m_loading keep the model and checkbox signals from acting during rebuilds and settings loads.
 */
#include "integrations/QuilloProjectsFrm.h"
#include "integrations/BundlingSessions.h"
#include "integrations/Quillo.h"
#include "integrations/QuilloServerView.h"
#include "integrations/QuilloSync.h"

#include "common/DateTexts.h"
#include "common/InternetDownloads.h"
#include "common/FoundFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SqlDialect.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/WarehouseSession.h"
#include "platform/HeaderStrip.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Connection.h"
#include "platform/db/DbError.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSizeGrip>
#include <QStandardItemModel>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Settings key passed to IniStore::forKey; every setting of this window sits under kSection within
// it.
const QString kSettingsKey = QStringLiteral("Tarnwick");
const QString kSection = QStringLiteral("Projects");
const QString CRLF = QStringLiteral("\r\n");
// Day value bound in place of a date bound when a date box is empty.
constexpr double kNoDate = -700000;
constexpr int kLevelRole = Qt::UserRole + 1;   // 0 project, 1 label, 2 the labels' caption row
constexpr int kRowRole = Qt::UserRole + 2;     // the row of the data source
// Dataset field that the item shows; cellEdited uses it to know which value to write back.
constexpr int kFieldRole = Qt::UserRole + 3;

// Case-insensitive match; these fields are shown as date and time rather than as raw values.
bool IsDateTimeField(const QString &field)
{
    static const QStringList fields{QStringLiteral("Created"), QStringLiteral("LastScanned"),
                                    QStringLiteral("LastScanCheck")};
    return fields.contains(field, Qt::CaseInsensitive);
}

// A stored date-time as "mm/dd/yy hh:nn"; empty stays empty.
QString DateTimeDisplay(const QVariant &v)
{
    // A value that is null or won't convert to a date serial is shown as its plain string.
    double serial = 0;
    if (IsNullValue(v) || !TryVarToDateTime(v, serial))
        return VarToStrDef(v);
    return DateTimeShortStr(DateTimeText(serial));
}

// Test mode is on only while the marker file is in the program folder; it makes the hidden lid
// label column show.
bool MakerTestMode()
{
    return MarkerFilePresent(ProgramFolder, QStringLiteral("Dunel.xxx"));
}

// Reads the trimmed value from the current record, giving an empty string when the dataset is
// null, closed or empty or lacks the field.
QString Text(const Dataset *d, const QString &field)
{
    return d && d->isOpen() && !d->isEmpty() && d->hasField(field) ? VarToTrimmedStr(d->value(field)) : QString();
}

} // namespace

// Cuts the text at its last slash, so "3/14/24" (last slash at 4) becomes "3/14"; text with no
// slash comes back unchanged.
QString ShippedDateDisplay(const QString &text)
{
    const int slash = int(text.lastIndexOf(QLatin1Char('/')));
    return slash < 0 ? text : text.left(slash);
}

// Column order fixes the model column index: FillGrid and cellIndex rely on index 2 being Last
// Label Created, and on 0, 1, 13 and 16 being the tooltip columns. The third value is the hidden
// flag, which FillGrid overrides for column 2 by mode. Both column 2 and column 12 read the
// Created field.
const QList<TfrmProjects::Column> &TfrmProjects::ProjectColumns()
{
    static const QList<Column> columns{
        {QStringLiteral("Project Name"), QStringLiteral("Project Name"), false},
        {QStringLiteral("Company Name"), QStringLiteral("CompanyName"), false},
        {QStringLiteral("Last Label Created"), QStringLiteral("Created"), true},
        {QStringLiteral("Bundles"), QStringLiteral("Bundles"), false},
        {QStringLiteral("Last Quillo Scan"), QStringLiteral("LastScanned"), false},
        {QStringLiteral("Last Scanned Location"), QStringLiteral("LastScannedLocation"), false},
        {QStringLiteral("Last Data Check of Scans"), QStringLiteral("LastScanCheck"), false},
        {QStringLiteral("Farthest Scanned Distance"), QStringLiteral("FarthestScannedDistance"), false},
        {QStringLiteral("Farthest Scanned Location"), QStringLiteral("FarthestScannedLocation"), false},
        {QStringLiteral("Whse"), QStringLiteral("Warehouse"), false},
        {QStringLiteral("Job Number"), QStringLiteral("JobNumber"), false},
        {QStringLiteral("Shipped Date"), QStringLiteral("ShippedDate"), false},
        {QStringLiteral("Created"), QStringLiteral("Created"), true},
        {QStringLiteral("Members"), QStringLiteral("Members"), false},
        {QStringLiteral("latitude"), QStringLiteral("latitude"), true},
        {QStringLiteral("longitude"), QStringLiteral("longitude"), true},
        {QStringLiteral("pid"), QStringLiteral("pid"), false},
        {QStringLiteral("InTarnwick"), QStringLiteral("InTarnwick"), true},
    };
    return columns;
}

// Labels have no columns of their own: FillGrid gives label column k the k-th shown project
// column, so this order decides where each label value lands, and cellEdited treats k >= 6 as
// copy-only.
const QList<TfrmProjects::Column> &TfrmProjects::LabelColumns()
{
    static const QList<Column> columns{
        {QStringLiteral("Tag"), QStringLiteral("Name"), false},
        {QStringLiteral("Created"), QStringLiteral("Created"), false},
        {QStringLiteral("Scanned"), QStringLiteral("Scanned"), false},
        {QStringLiteral("Scanned Location"), QStringLiteral("ScannedLocation"), false},
        {QStringLiteral("Scanned Logger Name"), QStringLiteral("ScannedLoggerName"), false},
        {QStringLiteral("Scanned Distance"), QStringLiteral("ScannedDistance"), false},
        {QStringLiteral("Latitude"), QStringLiteral("Latitude"), false},
        {QStringLiteral("Longitude"), QStringLiteral("Longitude"), false},
        {QStringLiteral("lid"), QStringLiteral("lid"), true},   // shown in the maker's test mode
    };
    return columns;
}

TfrmProjects::TfrmProjects(const ProjectsWindowSetup &setup, QWidget *caller)
    : TBaseDialog(caller, QStringLiteral("Projects")), m_setup(setup)
{
    setObjectName(QStringLiteral("frmProjects"));
    setModal(false);
    // A modeless window kept above the others, so it can stay open over the main window.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (minimizeImage())
        minimizeImage()->hide();

    adsProject = new Dataset(this);
    adsProject->setObjectName(QStringLiteral("adsProject"));
    adsLabels = new Dataset(this);
    adsLabels->setObjectName(QStringLiteral("adsLabels"));

    // All widgets go into the dialog body given by TBaseDialog, stacked top to bottom: caption,
    // description, filter panel, grid, then the red server note.
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(4, 4, 4, 4);
    lblCaption = new QLabel(body());
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    lblProjectsDescription = new QLabel(body());
    lblProjectsDescription->setObjectName(QStringLiteral("lblProjectsDescription"));
    lblNotInTarnwick = new QLabel(ProjectsTexts::NotInTarnwick, body());
    lblNotInTarnwick->setObjectName(QStringLiteral("lblNotInTarnwick"));
    lblNotInTarnwick->setStyleSheet(QStringLiteral("color: red"));
    lblNotInTarnwick->hide();
    layout->addWidget(lblCaption);
    layout->addWidget(lblProjectsDescription);

    pnlFilter = new QFrame(body());
    pnlFilter->setObjectName(QStringLiteral("pnlFilter"));
    auto *filter = new QHBoxLayout(pnlFilter);
    filter->setContentsMargins(0, 0, 0, 0);
    lblDateFrom = new QLabel(QStringLiteral("Fab Dates From:"), pnlFilter);
    lblDateTo = new QLabel(QStringLiteral("To:"), pnlFilter);
    // The minimum date stands for "no date": ClearDateBox sets it and the special value text shows
    // it blank, and DateBoxEmpty tests for it.
    auto dateBox = [this](const char *name) {
        auto *box = new QDateEdit(pnlFilter);
        box->setObjectName(QLatin1String(name));
        box->setCalendarPopup(true);
        box->setDisplayFormat(QStringLiteral("M/d/yyyy"));
        box->setSpecialValueText(QStringLiteral(" "));   // the minimum date shows as empty
        ClearDateBox(box);
        return box;
    };
    cxDateEditFrom = dateBox("cxDateEditFrom");
    cxDateEditTo = dateBox("cxDateEditTo");
    chkOneJob = new QCheckBox(QStringLiteral("One job"), pnlFilter);
    chkOneJob->setObjectName(QStringLiteral("chkOneJob"));
    chkIncludeUnassigned = new QCheckBox(QStringLiteral("Include Unassigned"), pnlFilter);
    chkIncludeUnassigned->setObjectName(QStringLiteral("chkIncludeUnassigned"));
    chkOnlyUnassigned = new QCheckBox(QStringLiteral("Show Only Unassigned"), pnlFilter);
    chkOnlyUnassigned->setObjectName(QStringLiteral("chkOnlyUnassigned"));
    for (QWidget *w : std::initializer_list<QWidget *>{lblDateFrom, cxDateEditFrom, lblDateTo, cxDateEditTo, chkOneJob,
                                                       chkIncludeUnassigned, chkOnlyUnassigned})
        filter->addWidget(w);
    filter->addStretch();
    layout->addWidget(pnlFilter);

    edtPDFname = new QLineEdit(body());
    edtPDFname->setObjectName(QStringLiteral("edtPDFname"));
    edtPDFname->hide();

    // One model holds both levels; grid rows are QStandardItems whose roles link back to dataset
    // rows.
    tvProject = new QStandardItemModel(this);
    grdProject = new QTreeView(body());
    grdProject->setObjectName(QStringLiteral("grdProject"));
    grdProject->setModel(tvProject);
    grdProject->setContextMenuPolicy(Qt::CustomContextMenu);
    grdProject->setMouseTracking(true);
    grdProject->setAllColumnsShowFocus(true);
    layout->addWidget(grdProject, 1);
    layout->addWidget(lblNotInTarnwick);

    shpProjectResize = new QSizeGrip(body());
    shpProjectResize->setObjectName(QStringLiteral("shpProjectResize"));
    shpProjectResize->resize(12, 12);

    PopupMenuProject = new QMenu(this);
    PopupMenuProject->setObjectName(QStringLiteral("PopupMenuProject"));
    mnuPopUpCheckQuillodata = PopupMenuProject->addAction(ProjectsTexts::CheckData);
    mnuPopUpCheckQuillodata->setObjectName(QStringLiteral("mnuPopUpCheckQuillodata"));
    mnuPopUpWhere = PopupMenuProject->addAction(ProjectsTexts::WhereBundle);
    mnuPopUpWhere->setObjectName(QStringLiteral("mnuPopUpWhere"));
    mnuPopUpRemove = PopupMenuProject->addAction(ProjectsTexts::Remove);
    mnuPopUpRemove->setObjectName(QStringLiteral("mnuPopUpRemove"));
    connect(mnuPopUpCheckQuillodata, &QAction::triggered, this, &TfrmProjects::mnuPopUpCheckQuillodataClick);
    connect(mnuPopUpWhere, &QAction::triggered, this, &TfrmProjects::mnuPopUpWhereClick);
    connect(mnuPopUpRemove, &QAction::triggered, this, &TfrmProjects::mnuPopUpRemoveClick);
    // The right-clicked cell becomes current before the menu is set up, so currentChanged
    // refreshes the Focused fields first and the menu reflects the row under the mouse.
    connect(grdProject, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        const QModelIndex at = grdProject->indexAt(p);
        if (at.isValid())
            grdProject->setCurrentIndex(at);
        PopupMenuProjectPopup();
        PopupMenuProject->popup(grdProject->viewport()->mapToGlobal(p));
    });
    connect(grdProject->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { focusedRowChanged(); });
    // itemChanged also fires for text set in code, which is why rebuilds and put-backs run under
    // m_filling.
    connect(tvProject, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) { cellEdited(item); });

    connect(chkIncludeUnassigned, &QCheckBox::toggled, this, [this] { filterChanged(); });
    // Dates and Include Unassigned are enabled or disabled before the requery is posted.
    connect(chkOnlyUnassigned, &QCheckBox::toggled, this, [this] {
        chkOnlyUnassignedChange();
        filterChanged();
    });
    connect(cxDateEditFrom, &QDateEdit::dateChanged, this, [this] { filterChanged(); });
    connect(cxDateEditTo, &QDateEdit::dateChanged, this, [this] { filterChanged(); });
    // clicked, unlike toggled, does not fire for setChecked called in code, so only a user click
    // changes the job filter.
    connect(chkOneJob, &QCheckBox::clicked, this, [this] { chkOneJobClick(); });

    // Messages are installed before the settings load, which may change checkbox states.
    installMessages();
    LoadProjectsSettings();
}

TfrmProjects::~TfrmProjects() = default;

void TfrmProjects::installMessages()
{
    MessageHandlerTable &m = messages();
    // Database mode takes its connection from the session's adsSchedHeader, attaches both datasets
    // and runs the query; server mode only refills from the datasets it was given.
    m.add(WM_PROJECTSRELOAD, [this] {
        if (ProjectsDatabaseMode) {
            Connection *c = m_setup.session ? m_setup.session->adsSchedHeader->connection() : nullptr;
            adsProject->setConnection(c);
            adsLabels->setConnection(c);
            BuildProjectsQuery();
        } else {
            FillGrid();
        }
        // Posted rather than called so that it runs after this handler, with locate queued before
        // expand so the expanded row is the located one.
        PostMessage(this, WM_PROJECTSLOCATEJOB);
        if (!ProjectsJobFilter.isEmpty())
            PostMessage(this, WM_PROJECTSEXPAND);
        UpdateProjectsFilterPanel();
        // Remove shows only for admin or system admin rights.
        mnuPopUpRemove->setVisible(m_setup.AdminRights || m_setup.SysAdminRights);
        CloseProgress();
    });
    m.add(WM_PROJECTSLOCATEJOB, [this] { locateJob(); });
    m.add(WM_PROJECTSREQUERY, [this] { BuildProjectsQuery(); });
    m.add(WM_PROJECTSFOCUSGRID, [this] { grdProject->setFocus(); });
    m.add(WM_PROJECTSTOFRONT, [this] {
        raise();
        activateWindow();
    });
    m.add(WM_PROJECTSEXPAND, [this] { expandFocused(); });
}

// --- modes and filters ----------------------------------------------------------------------------

void TfrmProjects::SetLocalMode(bool database, Dataset *serverProjects, Dataset *serverLabels)
{
    // Database mode points the sources at the window's own datasets, which stay closed until
    // BuildProjectsQuery opens them, so the grid filled here is empty until a reload; server mode
    // opens the given datasets and shows their record count.
    ProjectsDatabaseMode = database;
    if (database) {
        dsProject = adsProject;
        dsLabels = adsLabels;
        lblProjectsDescription->setText(ProjectsTexts::LocalDescription);
    } else {
        dsProject = serverProjects;
        dsLabels = serverLabels;
        if (dsProject && !dsProject->isOpen())
            dsProject->open();
        if (dsLabels && !dsLabels->isOpen())
            dsLabels->open();
        lblProjectsDescription->setText(ProjectsTexts::ServerDescription
                                        + QString::number(dsProject ? dsProject->recordCount() : 0));
    }
    pnlFilter->setVisible(database);
    lblNotInTarnwick->setVisible(!database);
    FillGrid();
}

void TfrmProjects::SetJobFilter(const QString &jobId)
{
    // The saved copy lets the One job box bring back this job after it has been unticked.
    ProjectsJobFilter = jobId;
    ProjectsJobFilterSaved = jobId;
}

bool TfrmProjects::DateBoxEmpty(const QDateEdit *box)
{
    // A box is "empty" when it holds its minimum date, the value ClearDateBox sets.
    return box->date() == box->minimumDate();
}

void TfrmProjects::ClearDateBox(QDateEdit *box)
{
    box->setDate(box->minimumDate());
}

void TfrmProjects::BuildProjectsQuery()
{
    // Runs only in database mode with a session. The condition is chosen in order: a job filter
    // wins, then Show Only Unassigned, then the date range.
    if (!ProjectsDatabaseMode || !m_setup.session)
        return;
    HourGlass hg;
    Connection *c = adsProject->connection();
    const bool server = c && c->isServer();
    const QString date = QStringLiteral("PlannedDlvDate");
    QString condition;
    QVariantList binds;
    if (!ProjectsJobFilter.isEmpty()) {
        condition = QStringLiteral("JobID=?");
        binds << ProjectsJobFilter;
    } else if (chkOnlyUnassigned->isChecked()) {
        condition = SqlIsNullTest(date, server);
    } else {
        // An empty box binds kNoDate; a set date binds its serial cut to a whole day, so the range
        // compares dates only.
        auto day = [](const QDateEdit *box) {
            return DateBoxEmpty(box) ? int(kNoDate) : int(std::trunc(DateSerialFromQDate(box->date())));
        };
        condition = QStringLiteral("(") + SqlDateOnly(date, server) + QStringLiteral(" >= ?) AND (")
                    + SqlDateOnly(date, server) + QStringLiteral(" <= ?)");
        // The From bound is bound first and the To bound second, matching the two placeholders in
        // the condition.
        binds << day(cxDateEditFrom) << day(cxDateEditTo);
        // The warehouse condition covers the unassigned projects too.
        if (chkIncludeUnassigned->isChecked())
            condition = QStringLiteral("(") + condition + QStringLiteral(" OR ") + SqlIsNullTest(date, server)
                        + QStringLiteral(")");
    }
    // The warehouse SQL comes before the condition in the statement, so its bind values must come
    // first in the list.
    const SqlCondition w = m_setup.session->WarehouseSqlWhere();
    QVariantList all = w.values;
    all << binds;
    // With no warehouse condition the filter opens its own WHERE; otherwise " AND " is appended
    // directly to the warehouse SQL.
    const QString where = w.isEmpty() ? QStringLiteral(" WHERE ") : w.sql + QStringLiteral(" AND ");
    adsProject->close();
    adsLabels->close();
    // Rows are cleared under m_filling so that currentChanged and itemChanged ignore them while
    // the datasets are closed.
    m_filling = true;
    tvProject->removeRows(0, tvProject->rowCount());
    m_filling = false;
    adsProject->setSql(QStringLiteral("SELECT * FROM Project") + where + condition + QStringLiteral(" ORDER BY Warehouse, ")
                           + SqlIdentifier(QStringLiteral("Project Name")),
                       all);
    // A failure leaves adsProject closed and goes on to the crash filter.
    adsProject->open();
    // Labels are read whole, ordered by pid and Name; FillGrid attaches them to projects by pid,
    // so label order under a project follows Name.
    adsLabels->setSql(QStringLiteral("SELECT * FROM QuilloLabels ORDER BY pid, Name"));
    adsLabels->open();
    FillGrid();
}

void TfrmProjects::UpdateProjectsFilterPanel()
{
    // With a job filter the date and unassigned controls hide and the caption is left as it was;
    // One job stays visible so the filter can be lifted.
    const bool noJob = ProjectsJobFilter.isEmpty();
    for (QWidget *w : std::initializer_list<QWidget *>{lblDateFrom, cxDateEditFrom, lblDateTo, cxDateEditTo,
                                                       chkIncludeUnassigned, chkOnlyUnassigned})
        w->setVisible(noJob);
    if (noJob)
        lblCaption->setText(ProjectsDatabaseMode
                                ? QStringLiteral("Projects for location: ") + m_setup.warehouseName + QLatin1Char(' ')
                                : QStringLiteral("Projects on Quillo server"));
}

void TfrmProjects::filterChanged()
{
    // Does nothing while settings load, in server mode, or before the first query has opened
    // adsProject.
    if (m_loading || !ProjectsDatabaseMode || !adsProject->isOpen())
        return;
    const qint64 id = adsProject->isEmpty() ? 0 : VarToIntDef(adsProject->value(QStringLiteral("ID")));
    // The requery and the grid focus are posted in that order, so focus returns to the grid after
    // the rebuild.
    PostMessage(this, WM_PROJECTSREQUERY, WPARAM(id));
    PostMessage(this, WM_PROJECTSFOCUSGRID);
}

void TfrmProjects::chkOnlyUnassignedChange()
{
    // Show Only Unassigned makes the date range and Include Unassigned meaningless, so they are
    // disabled while it is ticked.
    const bool dates = !chkOnlyUnassigned->isChecked();
    cxDateEditFrom->setEnabled(dates);
    cxDateEditTo->setEnabled(dates);
    chkIncludeUnassigned->setEnabled(dates);
}

void TfrmProjects::chkOneJobClick()
{
    // Unticking drops the job filter; ticking restores the saved job if there is one, otherwise
    // the JobID of the current project.
    if (!chkOneJob->isChecked())
        ProjectsJobFilter.clear();
    else if (!ProjectsJobFilterSaved.isEmpty())
        ProjectsJobFilter = ProjectsJobFilterSaved;
    else
        ProjectsJobFilter = Text(adsProject, QStringLiteral("JobID"));
    filterChanged();
    UpdateProjectsFilterPanel();
}

// --- the grid -------------------------------------------------------------------------------------

QString TfrmProjects::projectDisplay(const Dataset &d, int row, const QString &field) const
{
    // A field the dataset lacks shows empty. ShippedDate: null shows empty, a non-string date is
    // formatted as a short date, text stays as it is, and both then lose everything from the last
    // slash on.
    if (!d.hasField(field))
        return QString();
    const QVariant v = d.value(row, field);
    if (field.compare(QLatin1String("ShippedDate"), Qt::CaseInsensitive) == 0) {
        double serial = 0;
        if (IsNullValue(v))
            return QString();
        const QString text = v.typeId() != QMetaType::QString && TryVarToDateTime(v, serial) ? ShortDateText(serial)
                                                                                             : VarToStrDef(v);
        return ShippedDateDisplay(text);
    }
    if (IsDateTimeField(field))
        return DateTimeDisplay(v);
    return VarToStrDef(v);
}

// Unlike projects, a label's Scanned field is also shown as a date-time.
QString TfrmProjects::labelDisplay(const Dataset &d, int row, const QString &field) const
{
    if (!d.hasField(field))
        return QString();
    const QVariant v = d.value(row, field);
    return IsDateTimeField(field) || field == QLatin1String("Scanned") ? DateTimeDisplay(v) : VarToStrDef(v);
}

// Rebuilds the whole model from dsProject and dsLabels under m_filling; clear() also drops the
// headers, so they are set again.
void TfrmProjects::FillGrid()
{
    m_filling = true;
    tvProject->clear();
    const QList<Column> &pc = ProjectColumns();
    QStringList captions;
    for (const Column &c : pc)
        captions << c.caption;
    tvProject->setHorizontalHeaderLabels(captions);
    // Which project columns show; the labels' values take the shown ones in turn.
    QList<int> shown;
    // Column 2 shows only in server mode, whatever its hidden flag says.
    for (int i = 0; i < pc.size(); ++i) {
        bool hidden = pc[i].hidden;
        if (i == 2)   // Last Label Created
            hidden = ProjectsDatabaseMode;
        grdProject->setColumnHidden(i, hidden);
        if (!hidden)
            shown << i;
    }
    const bool testMode = MakerTestMode();
    m_labelColumns.clear();
    // Each visible label column takes the next shown project column, or -1. In database mode the
    // shown columns are 0,1,3..11,13,16, giving Tag→0, Created→1, Scanned→3 ... Longitude→8, and
    // lid→9 only in test mode; in server mode Scanned→2 ... Longitude→7, lid→8.
    int next = 0;
    for (const Column &lc : LabelColumns()) {
        const bool visible = !lc.hidden || testMode;
        m_labelColumns << (visible && next < shown.size() ? shown[next++] : -1);
    }

    const bool sysAdmin = m_setup.SysAdminRights;
    const Dataset *P = dsProject;
    const Dataset *L = dsLabels;
    // Top rows are appended in source row order, so model row r is dataset row r, which focusRow
    // and locateJob rely on.
    if (P && P->isOpen()) {
        for (int r = 0; r < P->recordCount(); ++r) {
            QList<QStandardItem *> items;
            // Only in server mode: a project whose InTarnwick is missing or false gets a red name.
            const bool notInTarnwick =
                !ProjectsDatabaseMode && !(P->hasField(QStringLiteral("InTarnwick"))
                                           && VarToBoolDef(P->value(r, QStringLiteral("InTarnwick"))));
            for (int i = 0; i < pc.size(); ++i) {
                auto *item = new QStandardItem(projectDisplay(*P, r, pc[i].field));
                item->setData(0, kLevelRole);
                item->setData(r, kRowRole);
                item->setData(pc[i].field, kFieldRole);
                Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
                // System admins may enter column 2, Members and pid; cellEdited decides which of
                // these are really written.
                if (sysAdmin && (i == 2 || pc[i].field == QLatin1String("Members") || pc[i].field == QLatin1String("pid")))
                    flags |= Qt::ItemIsEditable;
                item->setFlags(flags);
                // Columns 0, 1, 13 and 16 are Project Name, Company Name, Members and pid.
                if (i == 0 || i == 1 || i == 13 || i == 16)   // long texts can be read in their hints
                    item->setToolTip(item->text());
                if (i == 0 && notInTarnwick)
                    item->setForeground(QColor(Qt::red));
                if (pc[i].field == QLatin1String("Bundles") || pc[i].field == QLatin1String("Warehouse"))
                    item->setTextAlignment(Qt::AlignCenter);
                if (pc[i].field == QLatin1String("FarthestScannedDistance"))
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                items << item;
            }
            tvProject->appendRow(items);
            QStandardItem *parent = items.first();
            // Labels attach by trimmed pid; a project with no pid, or with no label source, gets
            // no children.
            const QString pid = VarToTrimmedStr(P->value(r, QStringLiteral("pid")));
            if (!L || !L->isOpen() || pid.isEmpty())
                continue;
            bool captioned = false;
            // Every label row is scanned for each project, so labels need no particular order for
            // matching.
            for (int lr = 0; lr < L->recordCount(); ++lr) {
                if (VarToTrimmedStr(L->value(lr, QStringLiteral("pid"))) != pid)
                    continue;
                // One caption row (level 2, enabled but not selectable) goes in before the first
                // matching label only, so a project without labels has no children at all.
                if (!captioned) {
                    // The labels' own captions above them.
                    QList<QStandardItem *> head;
                    for (int col = 0; col < pc.size(); ++col) {
                        auto *h = new QStandardItem;
                        h->setData(2, kLevelRole);
                        h->setFlags(Qt::ItemIsEnabled);
                        QFont bold = h->font();
                        bold.setBold(true);
                        h->setFont(bold);
                        head << h;
                    }
                    for (int k = 0; k < LabelColumns().size(); ++k)
                        if (m_labelColumns[k] >= 0)
                            head[m_labelColumns[k]]->setText(LabelColumns()[k].caption);
                    parent->appendRow(head);
                    captioned = true;
                }
                // Every cell of a label row carries level 1 and the label's source row, but only
                // the mapped columns get text and a field.
                QList<QStandardItem *> row;
                for (int col = 0; col < pc.size(); ++col) {
                    auto *item = new QStandardItem;
                    item->setData(1, kLevelRole);
                    item->setData(lr, kRowRole);
                    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                    row << item;
                }
                for (int k = 0; k < LabelColumns().size(); ++k) {
                    const int col = m_labelColumns[k];
                    if (col < 0)
                        continue;
                    const QString field = LabelColumns()[k].field;
                    QStandardItem *item = row[col];
                    item->setText(labelDisplay(*L, lr, field));
                    item->setData(field, kFieldRole);
                    if (k >= 6)   // Latitude, Longitude, lid: entered to copy their text
                        item->setFlags(item->flags() | Qt::ItemIsEditable);
                    if (field == QLatin1String("Name"))
                        item->setTextAlignment(Qt::AlignCenter);
                    if (field == QLatin1String("ScannedDistance"))
                        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                }
                parent->appendRow(row);
            }
        }
    }
    // The first column is kept at least 150 pixels wide.
    grdProject->header()->resizeSection(0, std::max(150, grdProject->header()->sectionSize(0)));
    // System admins select single cells so that one field can be entered; others select whole
    // rows.
    grdProject->setSelectionBehavior(sysAdmin ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    grdProject->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                | QAbstractItemView::AnyKeyPressed);
    m_filling = false;
    // Refocuses the dataset's current project row; setCurrentIndex also fires currentChanged.
    if (tvProject->rowCount() > 0)
        focusRow(P ? std::max(0, P->row()) : 0);
    // Called directly as well, so the Focused fields are cleared when the grid is empty or the
    // current index did not change.
    focusedRowChanged();
}

// Case-insensitive; gives the model column a label field was mapped to, or -1 when the field is
// unknown or its column is not shown.
int TfrmProjects::labelColumnOf(const QString &field) const
{
    for (int k = 0; k < LabelColumns().size(); ++k)
        if (LabelColumns()[k].field.compare(field, Qt::CaseInsensitive) == 0)
            return m_labelColumns.value(k, -1);
    return -1;
}

// A negative labelRow asks for the project row itself. In database mode "Created" skips hidden
// column 2 and resolves to column 12; in server mode it resolves to column 2.
QModelIndex TfrmProjects::cellIndex(int projectRow, int labelRow, const QString &field) const
{
    if (projectRow < 0 || projectRow >= tvProject->rowCount())
        return QModelIndex();
    if (labelRow < 0) {
        const QList<Column> &pc = ProjectColumns();
        for (int i = 0; i < pc.size(); ++i)
            if (pc[i].field.compare(field, Qt::CaseInsensitive) == 0
                && !(i == 2 && !field.isEmpty() && ProjectsDatabaseMode && field == QLatin1String("Created")))
                return tvProject->index(projectRow, i);
        return QModelIndex();
    }
    const QModelIndex parent = tvProject->index(projectRow, 0);
    const int col = labelColumnOf(field);
    // Row 0 under a project holds the labels' captions.
    if (col < 0 || labelRow + 1 >= tvProject->rowCount(parent))
        return QModelIndex();
    // Label n is model child n + 1 under the project's first cell, for example label 0 at child
    // row 1.
    return tvProject->index(labelRow + 1, col, parent);
}

QString TfrmProjects::cellText(int projectRow, int labelRow, const QString &field) const
{
    const QModelIndex i = cellIndex(projectRow, labelRow, field);
    // Empty when no such cell exists.
    return i.isValid() ? i.data().toString() : QString();
}

// An out-of-range project row is ignored; with a labelRow the project expands and the label's
// first cell becomes current, or the project row stays current when that label does not exist.
void TfrmProjects::focusRow(int projectRow, int labelRow)
{
    if (projectRow < 0 || projectRow >= tvProject->rowCount())
        return;
    QModelIndex i = tvProject->index(projectRow, 0);
    if (labelRow >= 0) {
        grdProject->expand(i);
        const QModelIndex child = tvProject->index(labelRow + 1, 0, i);
        if (child.isValid())
            i = child;
    }
    grdProject->setCurrentIndex(i);
}

// True for any child row, the caption row included.
bool TfrmProjects::labelsLevel() const
{
    const QModelIndex i = grdProject->currentIndex();
    return i.isValid() && i.parent().isValid();
}

void TfrmProjects::focusedRowChanged()
{
    // Skipped during rebuilds, when items exist but may not match the dataset yet.
    if (m_filling)
        return;
    const QModelIndex i = grdProject->currentIndex();
    // Label coordinates are cleared on every focus change and set again only for a real label row.
    FocusedLabelLatitude.clear();
    FocusedLabelLongitude.clear();
    if (!i.isValid() || !dsProject || !dsProject->isOpen() || dsProject->isEmpty()) {
        FocusedProjectName.clear();
        FocusedCompanyName.clear();
        FocusedPid.clear();
        FocusedMembers.clear();
        FocusedLatitude.clear();
        FocusedLongitude.clear();
        return;
    }
    // The project's source row comes from column 0 of its top-level row; moving dsProject there
    // lets Text and the popup actions read the focused project as the current record.
    const QModelIndex top = i.parent().isValid() ? i.parent() : i;
    const int projectRow = top.sibling(top.row(), 0).data(kRowRole).toInt();
    if (dsProject->row() != projectRow)
        dsProject->moveTo(projectRow);
    FocusedProjectName = Text(dsProject, QStringLiteral("Project Name"));
    FocusedCompanyName = Text(dsProject, QStringLiteral("CompanyName"));
    FocusedPid = Text(dsProject, QStringLiteral("pid"));
    FocusedMembers = Text(dsProject, QStringLiteral("Members"));
    FocusedLatitude = Text(dsProject, QStringLiteral("Latitude"));
    FocusedLongitude = Text(dsProject, QStringLiteral("Longitude"));
    // Only level-1 rows move dsLabels; the caption row (level 2) leaves the label fields empty.
    if (i.parent().isValid() && i.sibling(i.row(), 0).data(kLevelRole).toInt() == 1 && dsLabels
        && dsLabels->isOpen()) {
        dsLabels->moveTo(i.sibling(i.row(), 0).data(kRowRole).toInt());
        FocusedLabelLatitude = Text(dsLabels, QStringLiteral("Latitude"));
        FocusedLabelLongitude = Text(dsLabels, QStringLiteral("Longitude"));
    }
}

// Runs for every item change; m_filling screens out the changes made in code.
void TfrmProjects::cellEdited(QStandardItem *item)
{
    if (m_filling || !item)
        return;
    const int level = item->data(kLevelRole).toInt();
    const int row = item->data(kRowRole).toInt();
    const QString field = item->data(kFieldRole).toString();
    Dataset *d = level == 0 ? dsProject : dsLabels;
    // Restores the dataset's display text under m_filling, so the restore does not call this
    // method again.
    auto putBack = [&] {
        m_filling = true;
        item->setText(d ? (level == 0 ? projectDisplay(*d, row, field) : labelDisplay(*d, row, field)) : QString());
        m_filling = false;
    };
    // Label cells, pid, non-admins and closed sources only get their text restored, so entering
    // them just allows copying.
    if (level != 0 || !d || !d->isOpen() || !m_setup.SysAdminRights || field == QLatin1String("pid")) {
        putBack();   // entered only so that the text can be copied
        return;
    }
    try {
        d->moveTo(row);
        // Members is stored as typed; Created must parse as a date-time or the old text comes
        // back.
        if (field == QLatin1String("Members")) {
            d->edit();
            d->setValue(field, item->text());
        } else if (field == QLatin1String("Created")) {
            double serial = 0;
            if (!TryReadDateTimeText(item->text(), serial)) {
                putBack();
                return;
            }
            d->edit();
            d->setValue(field, QVariant::fromValue(TDateTime(serial)));
        }
        // The memory tables have no one to post later.
        if (!ProjectsDatabaseMode)
            d->post();
        FocusedMembers = Text(d, QStringLiteral("Members"));
    } catch (const DbError &e) {
        // An edit left open by the error is cancelled before the text is restored and the message
        // is shown.
        if (d->isEditing())
            d->cancel();
        putBack();
        TopMessage(e.message(), QStringLiteral("Projects"));
    }
}

void TfrmProjects::locateJob()
{
    // In database mode the project with QuilloJobID is located, falling back to the first row; in
    // server mode the current row is kept.
    if (!dsProject || !dsProject->isOpen() || dsProject->isEmpty())
        return;
    if (ProjectsDatabaseMode && (QuilloJobID.isEmpty() || !dsProject->locate(QStringLiteral("JobID"), QuilloJobID)))
        dsProject->first();
    focusRow(dsProject->row());
}

void TfrmProjects::expandFocused()
{
    // Works from a label row too: it expands that label's project.
    QModelIndex i = grdProject->currentIndex();
    if (!i.isValid())
        return;
    if (i.parent().isValid())
        i = i.parent();
    grdProject->expand(i.sibling(i.row(), 0));
}

// --- the popup --------------------------------------------------------------------------------------

void TfrmProjects::PopupMenuProjectPopup()
{
    // At project level Where uses the project position, Remove follows admin rights and Check data
    // shows only in database mode; at label level Check data keeps its last state.
    if (!labelsLevel()) {
        mnuPopUpWhere->setText(ProjectsTexts::WhereProject);
        mnuPopUpWhere->setEnabled(!FocusedLatitude.isEmpty());
        mnuPopUpRemove->setVisible(m_setup.AdminRights || m_setup.SysAdminRights);
        mnuPopUpCheckQuillodata->setVisible(ProjectsDatabaseMode);
    } else {
        mnuPopUpWhere->setText(ProjectsTexts::WhereBundle);
        mnuPopUpWhere->setEnabled(!FocusedLabelLatitude.isEmpty());
        mnuPopUpRemove->setVisible(false);
    }
}

void TfrmProjects::mnuPopUpCheckQuillodataClick()
{
    // QuilloPid and QuilloJobID are set from the current project, and QuilloServiceProblem is
    // cleared, before RefreshQuilloLabels runs, so only a problem from this refresh is shown.
    if (!ProjectsDatabaseMode || !m_setup.session || !adsProject->isOpen() || adsProject->isEmpty())
        return;
    try {
        HourGlass hg;
        QuilloPid = Text(adsProject, QStringLiteral("pid"));
        QuilloJobID = Text(adsProject, QStringLiteral("JobID"));
        QuilloServiceProblem.clear();
        RefreshQuilloLabels(*m_setup.session);
        if (!QuilloServiceProblem.isEmpty())
            TopMessage(QuilloServiceProblem, QuilloServiceCaption);
        // Both datasets are requeried and the tree rebuilt so that refreshed labels appear.
        adsProject->requery();
        adsLabels->requery();
        FillGrid();
    } catch (...) {
        // A refresh that fails leaves the list as it was.
    }
    // Posted so the window comes to the front after any message box has closed.
    PostMessage(this, WM_PROJECTSTOFRONT);
}

void TfrmProjects::mnuPopUpWhereClick()
{
    // A label row uses the label's own position; the caption row has none and so gets the message.
    const bool label = labelsLevel();
    const QString latitude = label ? FocusedLabelLatitude : FocusedLatitude;
    const QString longitude = label ? FocusedLabelLongitude : FocusedLongitude;
    // A position that is no number counts as none.
    if (latitude.isEmpty() || !IsDecimalPosition(latitude) || !IsDecimalPosition(longitude)) {
        TopMessage(ProjectsTexts::NotScanned, ProjectsTexts::NoLocation);
        return;
    }
    OpenMapSearch(latitude, longitude);
}

void TfrmProjects::mnuPopUpRemoveClick()
{
    // Removal runs in order: confirm, delete the PDF on the bundling host, remove from the
    // service, delete local rows, clear the job's pid, then refresh.
    if (!dsProject || !dsProject->isOpen() || dsProject->isEmpty())
        return;
    const int answer = TopMessageBox(QStringLiteral("Are you sure you want to remove this project from the") + CRLF
                                         + QStringLiteral("Quillo server and from this database?") + CRLF + CRLF
                                         + FocusedProjectName,
                                     QStringLiteral("Confirmation"), MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES)
        return;
    {
        HourGlass hg;
        try {
            QuilloPid = Text(dsProject, QStringLiteral("pid"));
            const QString pid = QuilloPid;
            WarehouseSession *s = m_setup.session;
            // The job's bundling PDF on the update server.
            Dataset *unfiltered = s ? s->adsSchedHeaderUnfiltered : nullptr;
            const QString host = BundlingMainHost();
            if (!pid.isEmpty() && unfiltered && unfiltered->isOpen() && unfiltered->hasField(QStringLiteral("pid"))
                && unfiltered->locate(QStringLiteral("pid"), pid) && !host.isEmpty()) {
                // Only the file's own name: the address stays inside the PDF folder.
                QString fileName = Text(unfiltered, QStringLiteral("FileName"));
                fileName = fileName.mid(int(std::max(fileName.lastIndexOf(QLatin1Char('/')),
                                                     fileName.lastIndexOf(QLatin1Char('\\')))) + 1);
                if (!fileName.isEmpty()) {
                    const QString pdf = fileName.left(fileName.size() - 3) + QStringLiteral("PDF");
                    const QString address = QStringLiteral("http://") + host + QStringLiteral("/Quillo/PDF/")
                                            + QString::fromLatin1(QUrl::toPercentEncoding(pdf));
                    try {
                        // The file is deleted only when the server reports more than 5000 bytes;
                        // any failure here is ignored so removal goes on.
                        if (UrlContentLength(address) > 5000)
                            DeleteUrlFile(address);
                    } catch (...) {
                    }
                }
            }
            RemoveProjectFromService(pid);   // says so itself when the service refuses
            Connection *c = s ? s->adsSchedHeader->connection() : nullptr;
            if (c && !pid.isEmpty()) {
                // Labels are deleted before their project, and both deletes are committed together
                // by t.commit().
                TransactionGuard t(*c);
                c->execute(QStringLiteral("DELETE FROM QuilloLabels WHERE pid=?"), {pid});
                c->execute(QStringLiteral("DELETE FROM Project WHERE pid=?"), {pid});
                t.commit();
            }
            Dataset *jobs = s ? s->adsSchedHeader : nullptr;
            if (jobs && jobs->isOpen() && !pid.isEmpty() && jobs->hasField(QStringLiteral("pid"))) {
                // The job dataset's cursor goes back to where it was after the pid is cleared.
                const int was = jobs->row();
                if (jobs->locate(QStringLiteral("pid"), pid)) {
                    jobs->edit();
                    jobs->setValue(QStringLiteral("pid"), QString());
                    jobs->post();   // through the job record rules
                }
                jobs->moveTo(was);
            }
            // Database mode requeries; server mode removes the record from the in-memory set and
            // updates the count.
            if (ProjectsDatabaseMode) {
                BuildProjectsQuery();
            } else {
                dsProject->remove();
                lblProjectsDescription->setText(ProjectsTexts::ServerDescription
                                                + QString::number(dsProject->recordCount()));
                FillGrid();
            }
        } catch (...) {
            // What is done stays done; the list shows what is left.
        }
    }
    // Refilled here again so the server list is current even when the block above ended early.
    if (!ProjectsDatabaseMode)
        FillGrid();
    raise();
    // In database mode the window closes once no project is left or the query did not open.
    if (ProjectsDatabaseMode && (!adsProject->isOpen() || adsProject->isEmpty()))
        PostMessage(this, WM_CLOSE);
}

// --- lifecycle --------------------------------------------------------------------------------------

void TfrmProjects::LoadProjectsSettings()
{
    // The PDF name defaults to QuilloProjects.pdf in DataFolder, or in ProgramFolder when
    // DataFolder is empty.
    const IniStore ini = IniStore::forKey(kSettingsKey);
    const QString folder = DataFolder.isEmpty() ? ProgramFolder : DataFolder;
    resize(ini.readInteger(kSection, QStringLiteral("MainWidth"), 1000),
           ini.readInteger(kSection, QStringLiteral("MainHeight"), 600));
    // m_loading keeps the toggled signals from posting requeries while the boxes are restored.
    m_loading = true;
    chkIncludeUnassigned->setChecked(ini.readBool(kSection, QStringLiteral("IncludeUnassigned"), false));
    chkOnlyUnassigned->setChecked(ini.readBool(kSection, QStringLiteral("OnlyUnassigned"), false));
    edtPDFname->setText(
        ini.readString(kSection, QStringLiteral("edtPDFname"), folder + QStringLiteral("QuilloProjects.pdf")));
    // Called directly because toggled fires only on a change, and a stored false leaves the box
    // untouched.
    chkOnlyUnassignedChange();
    m_loading = false;
}

void TfrmProjects::SaveProjectsSettings()
{
    // Nothing is written when the store can't be read.
    IniStore ini = IniStore::forKey(kSettingsKey);
    if (!ini.isReadable())
        return;
    // Size is saved only for a normal window, so a maximized or minimized size never becomes the
    // default.
    if (!isMaximized() && !isMinimized()) {
        ini.writeInteger(kSection, QStringLiteral("MainHeight"), height());
        ini.writeInteger(kSection, QStringLiteral("MainWidth"), width());
    }
    ini.writeBool(kSection, QStringLiteral("IncludeUnassigned"), chkIncludeUnassigned->isChecked());
    ini.writeBool(kSection, QStringLiteral("OnlyUnassigned"), chkOnlyUnassigned->isChecked());
    ini.writeString(kSection, QStringLiteral("edtPDFname"), edtPDFname->text());
    ini.save();
}

void TfrmProjects::FormShow()
{
    // Set again on each show, since the rights in m_setup decide it.
    grdProject->setSelectionBehavior(m_setup.SysAdminRights ? QAbstractItemView::SelectItems
                                                            : QAbstractItemView::SelectRows);
    // A non-empty mapping means FillGrid has run before; refilling picks up a test mode that
    // changed since.
    if (!m_labelColumns.isEmpty())
        FillGrid();   // the lid column follows the test mode
}

void TfrmProjects::FormClose()
{
    // Only database mode posts an open edit, saves settings and empties the grid; a failed post is
    // cancelled and reported.
    if (ProjectsDatabaseMode) {
        try {
            if (adsProject->isEditing())
                adsProject->post();
        } catch (const DbError &e) {
            adsProject->cancel();
            TopMessage(e.message(), QStringLiteral("Projects"));
        }
        SaveProjectsSettings();
        adsProject->close();
        m_filling = true;
        tvProject->removeRows(0, tvProject->rowCount());
        m_filling = false;
    }
    // Tells the main window, if one is set, to resume... WM_PAUSETIMERS is posted with 1 when this
    // window closes.
    if (m_setup.mainWindow)
        PostMessage(m_setup.mainWindow, WM_PAUSETIMERS, 1);
}

void TfrmProjects::done(int result)
{
    // FormClose runs only while the window is visible, so a repeated done does not run it twice.
    if (isVisible())
        FormClose();
    TBaseDialog::done(result);
}

void TfrmProjects::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    FormShow();
}

void TfrmProjects::resizeEvent(QResizeEvent *event)
{
    TBaseDialog::resizeEvent(event);
    // Keeps the size grip 8 pixels in from the body's bottom-right corner, raised above the grid.
    shpProjectResize->move(body()->width() - 8 - shpProjectResize->width(),
                           body()->height() - 8 - shpProjectResize->height());
    shpProjectResize->raise();
}
