/*
 * Shows the open warehouse's crew rows from the main window's crew dataset in a grid and keeps
 * each combined pair's partner row in step with its main area. The two check boxes write combine
 * flags on the system dataset and queue WM_CREWCOMBINECHANGED. Accepted Men edits queue
 * WM_CREWMENCHANGED. Both messages end in RefreshCrewList, which posts the pending flag, reopens
 * and syncs the list, and re-filters the grid. Apply commits the grid, syncs, rescales every job
 * in the job list, then asks the main window to reload. Exit and Escape only set a modal result; a
 * one-second timer does the actual closing.
 */
#include "jobs/dialogs/MenPerAreaFrm.h"

#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "grid/JobGrid.h"
#include "grid/JobGridPaint.h"
#include "jobs/JobStoreRules.h"
#include "jobs/dialogs/FieldLinks.h"
#include "platform/HeaderStrip.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

// Set at the end of the constructor and cleared by the destructor only while it still points at
// that dialog.
TfrmMenPerArea *frmMenPerArea = nullptr;

namespace {

const QString kArea = QStringLiteral("Area");
const QString kMen = QStringLiteral("Men");
const QString kCombineLineNipple = QStringLiteral("CombineLineNipple");
const QString kCombineWeldNonWeld = QStringLiteral("CombineWeldNonWeld");
// Compared against the trimmed area text ignoring case, so " nipple " matches.
const QString kNippleWord = QStringLiteral("Nipple");
const QString kNonWeldedWord = QStringLiteral("Non Welded");

// Finds an area's row of the crew list: on the shared server by warehouse
// and area, in a crew file by area alone; the words ignoring case.
bool LocateCrewRow(Dataset &crew, const QString &area)
{
    LocateOptions anyCase;
    anyCase.caseInsensitive = true;
    if (IsSqlServer)
        return crew.locate(QStringLiteral("Warehouse;Area"), QVariantList{CurrentWarehouse, area}, anyCase);
    return crew.locate(kArea, area, anyCase);
}

// While combined, the partner's crew row takes the main area's crew.
void CopyCrew(Dataset &crew, const QString &from, const QString &to)
{
    // A missing area leaves the crew list untouched. The dataset's current row is then wherever
    // the failed locate left it.
    if (!LocateCrewRow(crew, from))
        return;
    // Read before the second locate, because that locate moves the cursor to the partner row.
    const QVariant men = crew.value(kMen);
    if (!LocateCrewRow(crew, to))
        return;
    // Nothing is written only when both the integer reading and the null state match. A stored
    // null still gets overwritten by a copied 0 even if both read the same as integers.
    if (VarToIntDef(crew.value(kMen)) == VarToIntDef(men) && crew.isNull(kMen) == IsNullValue(men))
        return;
    crew.edit();
    crew.setValue(kMen, men);
    crew.post();
}

// Null-tolerant and does nothing unless an edit is pending; a DbError from post reaches the
// caller.
void PostEdit(Dataset *ds)
{
    if (ds && ds->isEditing())
        ds->post();
}

} // namespace

TfrmMenPerArea::TfrmMenPerArea(QWidget *caller, const MenPerAreaServices &services)
    : TBaseDialog(caller, MenPerAreaTexts::Header), m_services(services)
{
    setObjectName(QStringLiteral("frmMenPerArea"));
    setWindowTitle(MenPerAreaTexts::Caption);
    // Without a session both datasets stay null, and every use below checks for that.
    if (m_services.session) {
        m_crew = m_services.session->adsMenPerArea;
        m_system = m_services.session->adsMenSystem;
    }
    buildControls();
    // Queued by combineBoxClicked after it has put the flag into the system row's open edit.
    messages().add(WM_CREWCOMBINECHANGED, [this](WindowMessage &) { RefreshCrewList(); });
    messages().add(WM_CREWMENCHANGED, [this](WindowMessage &) {
        // A sync that fails again in this refresh asks for no further one.
        m_refreshingAfterFailure = true;
        RefreshCrewList();
        m_refreshingAfterFailure = false;
        focusCrewGrid();
    });

    // Polls the modal result set by Exit or Escape; it is started on the first show.
    CkCloseTimer = new QTimer(this);
    CkCloseTimer->setObjectName(QStringLiteral("CkCloseTimer"));
    CkCloseTimer->setInterval(1000);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmMenPerArea::CkCloseTimerTimer);
    FormCreate();
    frmMenPerArea = this;
}

TfrmMenPerArea::~TfrmMenPerArea()
{
    // The main window's crew dataset outlives the grid that shows it.
    if (m_table)
        m_table->setDataset(nullptr);
    if (frmMenPerArea == this)
        frmMenPerArea = nullptr;
}

void TfrmMenPerArea::buildControls()
{
    // Provisional size; the width is set again once the check boxes have measured their texts.
    setFixedSize(450, 218);
    minimizeImage()->hide();
    QWidget *b = body();
    b->setAutoFillBackground(true);
    QPalette pal = b->palette();
    pal.setColor(QPalette::Window, QColor(0xFF, 0xFB, 0xF0));   // cream
    b->setPalette(pal);

    pnlGrid = new QWidget(b);
    pnlGrid->setObjectName(QStringLiteral("pnlGrid"));
    pnlGrid->setGeometry(6, 6, 192, 182);
    lblGridHdr = new QLabel(pnlGrid);
    lblGridHdr->setObjectName(QStringLiteral("lblGridHdr"));
    lblGridHdr->setGeometry(0, 0, 192, 18);

    m_layout = new GridBandLayout(this);
    GridBand band;
    band.caption = MenPerAreaTexts::Caption;
    m_layout->addBand(band);
    struct Col {
        const char *name, *field, *caption;
        int width;
        bool visible, editable;
    };
    // Only Men can be edited, and only by admins; SortOrder and ID are bound but hidden.
    static const Col cols[] = {
        {"colMPAArea", "Area", "Area", 100, true, false},
        {"colMPAMen", "Men", "Men", 50, true, true},
        {"colMPASortOrder", "SortOrder", "SortOrder", 40, false, false},
        {"colMPAID", "ID", "ID", 40, false, false},
    };
    int index = 0;
    for (const Col &c : cols) {
        GridColumn col;
        col.name = QString::fromLatin1(c.name);
        col.field = QString::fromLatin1(c.field);
        col.caption = QString::fromLatin1(c.caption);
        col.band = 0;
        col.index = index++;
        col.width = c.width;
        col.visible = c.visible;
        col.flags = c.editable && m_services.AdminRights ? GridColumnEditable : 0;
        m_layout->addColumn(col);
    }
    m_table = new GridTableModel(this);
    m_table->setColumns(m_layout->columnBindings());
    m_grouped = new GridGroupModel(this);
    m_grouped->setSourceModel(m_table);
    // Hides the partner rows of combined pairs; the rows stay in the dataset.
    m_grouped->setRowFilter([this](int sourceRow) { return rowShown(sourceRow); });
    tvMPA = new BandedGridView(pnlGrid);
    tvMPA->setObjectName(QStringLiteral("tvMPA"));
    tvMPA->setModel(m_grouped);
    tvMPA->setBandLayout(m_layout);
    tvMPA->setBandHeadersVisible(false);
    tvMPA->setMultiSelect(true);
    tvMPA->setIncrementalSearch(false);
    tvMPA->setFooterVisible(false);
    tvMPA->setUserCanHideColumns(false);
    tvMPA->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tvMPA->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The main window's grid look.
    tvMPA->setContentStyle(JobGridStyles::cxWhite);
    tvMPA->setSelectionStyle(JobGridStyles::cxAqua);
    tvMPA->setHeaderStyle(JobGridViewStyles::cxLtBlueBlk);
    tvMPA->setGeometry(0, 20, 166, 162);
    // Only columns flagged editable get a text editor; the others get none.
    for (int c = 0; c < m_layout->columnCount(); ++c) {
        GridEditorSpec spec;
        spec.kind = m_layout->column(c).flags & GridColumnEditable ? GridEditorKind::Text : GridEditorKind::None;
        tvMPA->setColumnEditor(c, spec);
    }
    GridHooks &h = tvMPA->hooks();
    // Refuses to open any editor for non-admins, whatever the column flags say.
    h.editingStarting = [this](const GridCellContext &) { return m_services.AdminRights; };
    // colMPAMenPropertiesValidate
    h.validate = [this](const GridCellContext &cell, QVariant &value) {
        if (cell.column != column(QStringLiteral("colMPAMen")))
            return GridValidation::Accept();
        // A negative entry is replaced rather than refused. For example, -3 typed on a row storing
        // 4 puts "4" back, or "0" when the crew list is closed.
        if (VarToIntDef(value) < 0) {
            AppTimedMessageBox(kNegativeMenText, kNegativePiecesCaption, MB_OK);
            value = crewOpen() ? VarToIntStr(m_crew->value(kMen)) : QStringLiteral("0");
        }
        // Queued, so the resync runs after this validation has returned and the value is in place.
        if (systemOpen())
            PostMessage(this, WM_CREWMENCHANGED);
        return GridValidation::Accept();
    };

    grpLinesNipples = new QGroupBox(MenPerAreaTexts::LinesNipplesGroup, b);
    grpLinesNipples->setObjectName(QStringLiteral("grpLinesNipples"));
    grpLinesNipples->setGeometry(200, 6, 246, 50);
    chkSchedCombineLinesNipples = new QCheckBox(MenPerAreaTexts::CombineLinesNipples, grpLinesNipples);
    chkSchedCombineLinesNipples->setObjectName(QStringLiteral("chkSchedCombineLinesNipples"));
    chkSchedCombineLinesNipples->setGeometry(4, 20, 240, 22);
    grpWeldMains = new QGroupBox(MenPerAreaTexts::WeldMainsGroup, b);
    grpWeldMains->setObjectName(QStringLiteral("grpWeldMains"));
    grpWeldMains->setGeometry(200, 64, 246, 50);
    chkSchedCombineWeldMains = new QCheckBox(MenPerAreaTexts::CombineWeldMains, grpWeldMains);
    chkSchedCombineWeldMains->setObjectName(QStringLiteral("chkSchedCombineWeldMains"));
    chkSchedCombineWeldMains->setGeometry(4, 20, 240, 22);
    // The boxes as wide as their texts in the font they are drawn in; the
    // window widens with them rather than cut "Non-Welded Mains".
    const int boxWidth = std::max({240, chkSchedCombineLinesNipples->sizeHint().width(),
                                   chkSchedCombineWeldMains->sizeHint().width()});
    for (QCheckBox *c : {chkSchedCombineLinesNipples, chkSchedCombineWeldMains})
        c->resize(boxWidth, c->height());
    for (QGroupBox *g : {grpLinesNipples, grpWeldMains})
        g->resize(boxWidth + 6, g->height());
    // For example, a box hint of 260 gives groups 266 wide at x 200, so 200+266+4 = 470 overrides
    // the 450.
    setFixedSize(std::max(450, grpWeldMains->x() + grpWeldMains->width() + 4), 218);
    connect(chkSchedCombineLinesNipples, &QCheckBox::clicked, this,
            &TfrmMenPerArea::chkSchedCombineLinesNipplesClick);
    connect(chkSchedCombineWeldMains, &QCheckBox::clicked, this, &TfrmMenPerArea::chkSchedCombineWeldMainsClick);

    btnApply = new QPushButton(MenPerAreaTexts::Apply, b);
    btnApply->setObjectName(QStringLiteral("btnApply"));
    QFont bold = btnApply->font();
    bold.setBold(true);
    btnApply->setFont(bold);
    btnExit = new QPushButton(MenPerAreaTexts::Exit, b);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    // Neither button takes the default role when focused, so Return in the grid editor does not
    // press Apply or Exit.
    for (QPushButton *p : {btnApply, btnExit})
        p->setAutoDefault(false);
    connect(btnApply, &QPushButton::clicked, this, &TfrmMenPerArea::btnApplyClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmMenPerArea::btnExitClick);
}

int TfrmMenPerArea::column(const QString &name) const
{
    // -1 until the layout exists or when no column has that name.
    return m_layout ? m_layout->columnOf(name) : -1;
}

void TfrmMenPerArea::FormCreate()
{
    // Exit 8 pixels from the bottom right corner, Apply on its line.
    // The body below the header strip of the fixed-size window.
    const QSize b(width(), height() - HeaderHeight);
    btnExit->resize(75, 25);
    btnApply->resize(170, 25);
    // For example, with a width of 450: Exit sits at x 450-75-8 = 367, and Apply at 367-170-8 =
    // 189.
    btnExit->move(b.width() - btnExit->width() - 8, b.height() - btnExit->height() - 8);
    btnApply->move(btnExit->x() - btnApply->width() - 8, btnExit->y());
    m_table->setDataset(m_crew);
    if (crewOpen()) {
        // Captured only when the list is open now. Otherwise SyncCombinedAreaMen reopens it with
        // whatever SQL it already has.
        SavedCrewSql = m_crew->sql();
        SavedCrewBinds = m_crew->boundValues();
    }
    lblGridHdr->setText(MenPerAreaTexts::GridHeader + CurrentWarehouse);
}

void TfrmMenPerArea::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // Later shows, such as after a restore, repeat neither the setup nor the timer start.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
        CkCloseTimer->start();
    }
}

void TfrmMenPerArea::FormShow()
{
    raise();
    RefreshCrewList();
    const bool admin = m_services.AdminRights;
    // Non-admins see the stored settings but cannot change them or apply crews.
    chkSchedCombineLinesNipples->setEnabled(admin);
    chkSchedCombineWeldMains->setEnabled(admin);
    btnApply->setVisible(admin);
}

bool TfrmMenPerArea::crewOpen() const
{
    return m_crew && m_crew->isOpen();
}

bool TfrmMenPerArea::systemOpen() const
{
    return m_system && m_system->isOpen();
}

bool TfrmMenPerArea::systemFlag(const QString &field) const
{
    // False for a closed or empty system dataset or a missing field, so the boxes read unchecked
    // and no pair is treated as combined.
    if (!systemOpen() || m_system->isEmpty() || !m_system->hasField(field))
        return false;
    return VarToBoolDef(m_system->value(field));   // empty reads false
}

bool TfrmMenPerArea::rowShown(int sourceRow) const
{
    if (!crewOpen() || (!m_hideNipple && !m_hideNonWelded))
        return true;
    // Reads the source row directly, without moving the dataset's cursor.
    const QString area = VarToTrimmedStr(m_crew->value(sourceRow, kArea));
    if (m_hideNipple && area.compare(kNippleWord, Qt::CaseInsensitive) == 0)
        return false;
    if (m_hideNonWelded && area.compare(kNonWeldedWord, Qt::CaseInsensitive) == 0)
        return false;
    return true;
}

void TfrmMenPerArea::showCombineBoxes()
{
    // Setting the boxes from the stored flags must not feed back into combineBoxClicked.
    const QSignalBlocker a(chkSchedCombineLinesNipples), c(chkSchedCombineWeldMains);
    chkSchedCombineLinesNipples->setChecked(systemFlag(kCombineLineNipple));
    chkSchedCombineWeldMains->setChecked(systemFlag(kCombineWeldNonWeld));
}

void TfrmMenPerArea::focusCrewGrid()
{
    if (tvMPA->isVisible() && isVisible() && tvMPA->isEnabled())
        tvMPA->setFocus(Qt::OtherFocusReason);
}

// --- crew list ---------------------------------------------------------------------------------

void TfrmMenPerArea::SyncCombinedAreaMen()
{
    // Posts any pending crew edit and reopens the list. It then copies Branchline's crew to Nipple
    // and Welded Main's to Non Welded for each pair whose flag is set. On a DbError it drops the
    // edit and queues one retry.
    if (!m_crew)
        return;
    try {
        PostEdit(m_crew);
        // Every row of the warehouse listed again.
        m_crew->close();
        if (!SavedCrewSql.isEmpty())
            m_crew->setSql(SavedCrewSql, SavedCrewBinds);
        m_crew->open();
        if (systemFlag(kCombineLineNipple))
            CopyCrew(*m_crew, QStringLiteral("Branchline"), kNippleWord);
        if (systemFlag(kCombineWeldNonWeld))
            CopyCrew(*m_crew, QStringLiteral("Welded Main"), kNonWeldedWord);
    } catch (const DbError &) {
        try {
            if (m_crew->isEditing())
                m_crew->cancel();
        } catch (const DbError &) {
        }
        // Queued rather than called, so the retry starts after this sync has unwound.
        if (!m_refreshingAfterFailure)
            PostMessage(this, WM_CREWMENCHANGED);
    }
}

void TfrmMenPerArea::RefreshCrewList()
{
    // Posts the flag that combineBoxClicked left in edit. If that post fails, the edit is
    // cancelled, so showCombineBoxes then shows the stored flags again.
    if (systemOpen() && m_system->isEditing()) {
        try {
            m_system->post();
        } catch (const DbError &) {
            try {
                m_system->cancel();
            } catch (const DbError &) {
            }
            TimedMessageBox(this, JobDialogTexts::NotSaved, JobDialogTexts::NotSavedCaption, MB_OK | MB_ICONWARNING);
        }
    }
    showCombineBoxes();
    if (!m_crew)
        return;
    // Remembers the focused row by key across the reopen. If that row is gone or now hidden, the
    // cursor goes to the first row; for example, a focused Nipple row right after Lines and
    // Nipples are combined.
    qint64 keepId = -1;
    if (crewOpen() && !m_crew->isEmpty())
        keepId = VarToIntDef(m_crew->value(Dataset::keyFieldName()));
    // Paired with enableControls below; SyncCombinedAreaMen catches its own DbErrors, so the pair
    // is not skipped by one.
    m_crew->disableControls();
    SyncCombinedAreaMen();
    // The partner rows leave the grid only; the list keeps them.
    m_hideNipple = systemFlag(kCombineLineNipple);
    m_hideNonWelded = systemFlag(kCombineWeldNonWeld);
    if (crewOpen()) {
        if (keepId < 0 || !m_crew->locateId(keepId) || !rowShown(m_crew->row()))
            m_crew->first();
    }
    m_crew->enableControls();
    // Setting the filter again is how the grid model receives the new hide flags.
    m_grouped->setRowFilter([this](int sourceRow) { return rowShown(sourceRow); });
}

// --- combine boxes -------------------------------------------------------------------------------

void TfrmMenPerArea::combineBoxClicked(QCheckBox *box, const QString &field)
{
    // With the system dataset closed, the click is undone by redrawing the boxes from the stored
    // state.
    if (!systemOpen()) {
        showCombineBoxes();
        return;
    }
    try {
        // On the server the system dataset can stand on another warehouse's row. A non-zero
        // compare means the names differ, so it moves to the current warehouse's row first.
        if (IsSqlServer
            && VarToTrimmedStr(m_system->value(QStringLiteral("Warehouse"))).compare(CurrentWarehouse, Qt::CaseInsensitive))
            m_system->locate(QStringLiteral("Warehouse"), CurrentWarehouse);
        if (m_system->isEmpty() || !m_system->hasField(field)) {
            showCombineBoxes();
            return;
        }
        // The edit stays open; RefreshCrewList posts it when the queued message arrives.
        if (!m_system->isEditing())
            m_system->edit();
        m_system->setValue(field, box->isChecked());
    } catch (const DbError &) {
        TimedMessageBox(this, JobDialogTexts::NotSaved, JobDialogTexts::NotSavedCaption, MB_OK | MB_ICONWARNING);
        showCombineBoxes();
        return;
    }
    PostMessage(this, WM_CREWCOMBINECHANGED);
    focusCrewGrid();
}

void TfrmMenPerArea::chkSchedCombineLinesNipplesClick()
{
    combineBoxClicked(chkSchedCombineLinesNipples, kCombineLineNipple);
}

void TfrmMenPerArea::chkSchedCombineWeldMainsClick()
{
    combineBoxClicked(chkSchedCombineWeldMains, kCombineWeldNonWeld);
}

// --- apply ---------------------------------------------------------------------------------------------

void TfrmMenPerArea::btnApplyClick()
{
    // The button is shown only to admins (FormShow).
    ApplyMenToViewableJobs();
}

void TfrmMenPerArea::ApplyMenToViewableJobs()
{
    if (!m_services.session)
        return;
    // An editor value that will not commit stops the apply before the wait cursor appears.
    if (tvMPA->isEditing() && !tvMPA->commitEditing())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // A failed post is left for SyncCombinedAreaMen, which cancels it and queues a refresh.
        PostEdit(m_crew);
    } catch (const DbError &) {
        // SyncCombinedAreaMen below drops the edit and asks for a refresh.
    }
    SyncCombinedAreaMen();
    Dataset *jobs = m_services.session->adsSchedHeader;
    if (!jobs || !jobs->isOpen() || jobs->isEmpty()) {
        QApplication::restoreOverrideCursor();
        focusCrewGrid();
        return;
    }
    JobRuleContext fallback;
    // Without the main window's context, a local default one serves this call only.
    JobRuleContext &ctx = m_services.rules ? *m_services.rules : fallback;
    WarehouseSession *session = m_services.session;
    jobs->disableControls();
    // Kept so the focused job can be found again after the rescale moves the cursor.
    const qint64 focused = VarToIntDef(jobs->value(Dataset::keyFieldName()));
    try {
        // Each area's crew comes from the session's lookup, which still finds combined partner
        // rows.
        ApplyCrewToJobs(*jobs, ctx, [session](const QString &area) { return session->GetMenForArea(area); });
    } catch (const DbError &) {
        // The job list's post-error handler has shown it; the rows saved
        // before stay saved, the refused one is dropped.
        try {
            if (jobs->isEditing())
                jobs->cancel();
            jobs->locateId(focused);
        } catch (const DbError &) {
        }
        // After a failure the context's crew flags are reset to their default state.
        ctx.crew = CrewChangeFlags();
        jobs->enableControls();
        QApplication::restoreOverrideCursor();
        return;
    }
    try {
        jobs->locateId(focused);
    } catch (const DbError &) {
    }
    jobs->enableControls();
    // The focused job's key travels as the wParam, so the reload can return to that job.
    if (m_services.mainWindow)
        PostMessage(m_services.mainWindow, WM_LOADSCHEDULE, WPARAM(focused));
    RefreshCrewList();
    // Restored before the message box so the user does not wait under a busy cursor.
    QApplication::restoreOverrideCursor();
    QWidget *owner = qobject_cast<QWidget *>(m_services.mainWindow);
    TimedMessageBox(owner ? owner : this, MenPerAreaTexts::ChangesPerformed, MenPerAreaTexts::Done, MB_OK);
}

// --- closing ---------------------------------------------------------------------------------------------

void TfrmMenPerArea::btnExitClick()
{
    // Commits the open cell so Exit keeps a typed value. The window itself closes when the timer
    // next fires.
    if (tvMPA->isEditing())
        tvMPA->commitEditing();
    setModalResult(mrOk);
}

void TfrmMenPerArea::reject()
{
    // Escape and the window's close go through Exit, so they commit too.
    btnExitClick();
}

void TfrmMenPerArea::CkCloseTimerTimer()
{
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    // The modal result alone does not hide the dialog; close() does.
    if (isVisible())
        close();
}

void TfrmMenPerArea::FormClose()
{
    // done() can run more than once; the teardown happens only the first time.
    if (m_closed)
        return;
    m_closed = true;
    // Unlike Exit, closing throws away an uncommitted cell value.
    if (tvMPA->isEditing())
        tvMPA->cancelEditing();
    try {
        PostEdit(m_crew);
    } catch (const DbError &) {
        if (m_crew->isEditing())
            m_crew->cancel();
    }
    // The program-wide combine settings are updated only when a system row exists; otherwise they
    // keep their previous values.
    if (systemOpen() && !m_system->isEmpty()) {
        LinesNipplesCombined = systemFlag(kCombineLineNipple);
        WeldMainsCombined = systemFlag(kCombineWeldNonWeld);
    }
    // A reload while the dialog was open let the background run again.
    if (m_services.backgroundPaused && !m_services.backgroundPaused())
        SyncCombinedAreaMen();
    // Passes on to the main window a forced close of the dialogs, so the job database is closed
    // after this dialog.
    if (m_services.dialogsForcedClosed && m_services.dialogsForcedClosed() && m_services.mainWindow)
        PostMessage(m_services.mainWindow, WM_CLOSEJOBDATABASE);
}

void TfrmMenPerArea::done(int result)
{
    // Runs before the base class ends the modal loop, while the datasets are still reachable.
    FormClose();
    TBaseDialog::done(result);
}
