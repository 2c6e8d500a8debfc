/*
 * Shows the recurring-event list for one warehouse, bound to the events dataset the services hand
 * in, which the dialog shares with its caller. In normal mode the list can be edited in the grid,
 * extended and trimmed through the popup menu, coloured and reordered by drag. A manual range can
 * be added at once, and an auto-add switch is kept. In picker mode (SetManualAddMode) the list is
 * narrowed to distinct orders, and clicking a Select cell records ChosenEventId and sets the modal
 * result. A one-second timer then closes the dialog. Closing runs FormClose once: it gives the
 * events dataset back its own query and stores the switch, the date range and the window size.
 */
#include "jobs/dialogs/RecurringFrm.h"

#include "jobs/dialogs/DateBox.h"

#include "common/ColorValues.h"
#include "common/ContrastColor.h"
#include "common/FoundFiles.h"
#include "common/MessageBoxes.h"
#include "common/Prompter.h"
#include "common/SqlDialect.h"
#include "common/ValueConversions.h"
#include "grid/JobGrid.h"
#include "grid/JobGridPaint.h"
#include "grid/ListHelpers.h"
#include "platform/DateSerial.h"
#include "platform/IniStore.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridEditors.h"
#include "platform/grid/GridGroupModel.h"
#include "platform/grid/GridTableModel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <cmath>

// Set by the constructor and cleared by the destructor only while it still points at this dialog.
TfrmRecurring *frmRecurring = nullptr;

namespace {

// Field and section names used by the events dataset and the ini store.
const QString kId = QStringLiteral("ID");
const QString kSortOrder = QStringLiteral("SortOrder");
const QString kDayOfWeek = QStringLiteral("DayOfWeek");
const QString kProjectName = QStringLiteral("Project Name");
const QString kColor = QStringLiteral("Color");
const QString kSection = QStringLiteral("Recurring");
// The day-of-week editor's choices; the first also becomes the day of a new row when the current
// row has none.
const QStringList kWeekdays = {QStringLiteral("Monday"),   QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                               QStringLiteral("Thursday"), QStringLiteral("Friday"),  QStringLiteral("Saturday"),
                               QStringLiteral("Sunday")};
// The initial size, and the ini fallback when no size was stored.
constexpr int kDesignedWidth = 760;
constexpr int kDesignedHeight = 460;
// The day a date edit shows for "no date".

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// One grid column: object name, dataset field, caption, width, and whether it gets a text editor
// by default.
struct Col {
    const char *name, *field, *caption;
    int width;
    bool editable;
};
// Band order of the grid; several of these editors are replaced after the loop in buildControls.
const Col kColumns[] = {
    {"colRecurringSelected", "Selected", "Select", 50, false},
    {"colRecurringDayOfWeek", "DayOfWeek", "Day of Week", 90, true},
    {"colRecurringProjectName", "Project Name", "Project Name", 160, true},
    {"colRecurringCompanyName", "CompanyName", "Company Name", 150, true},
    {"colRecurringShipVia", "ShipVia", "Ship Via", 110, true},
    {"colRecurringTruck", "Truck", "Truck", 70, true},
    {"colRecurringTruckColorCode", "TruckColorCode", "Truck Color Code", 90, true},
    {"colRecurringColor", "Color", "Back Ground Color", 90, true},
    {"colRecurringSortOrder", "SortOrder", "Sort Order", 50, false},
    {"colRecurringID", "ID", "ID", 50, false},
};

} // namespace

// FormCreate needs the controls built first, and it also fixes the geometry, so it runs after
// buildControls and the timer.
TfrmRecurring::TfrmRecurring(QWidget *caller, const RecurringServices &services)
    : TBaseDialog(caller, RecurringTexts::Header), m_services(services), m_events(services.events)
{
    setObjectName(QStringLiteral("frmRecurring"));
    setWindowTitle(RecurringTexts::Caption);
    resize(kDesignedWidth, kDesignedHeight);
    buildControls();
    // A deferred request to post the grid's pending edit; the truck-colour drop-down sends it
    // through the message queue.
    messages().add(WM_POSTEVENTEDIT, [this](WindowMessage &) { PostPendingEdit(); });
    CkCloseTimer = new QTimer(this);
    CkCloseTimer->setObjectName(QStringLiteral("CkCloseTimer"));
    CkCloseTimer->setInterval(1000);
    connect(CkCloseTimer, &QTimer::timeout, this, &TfrmRecurring::CkCloseTimerTimer);
    FormCreate();
    frmRecurring = this;
}

TfrmRecurring::~TfrmRecurring()
{
    // The main window's events dataset outlives the grid that shows it.
    if (m_table)
        m_table->setDataset(nullptr);
    if (frmRecurring == this)
        frmRecurring = nullptr;
}

// Maps a column object name to its grid index, or -1 while there is no layout yet.
int TfrmRecurring::column(const QString &name) const
{
    return m_layout ? m_layout->columnOf(name) : -1;
}

bool TfrmRecurring::eventsOpen() const
{
    return m_events && m_events->isOpen();
}

void TfrmRecurring::buildControls()
{
    QWidget *b = body();
    lblDescription = new QLabel(RecurringTexts::Banner, b);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    QFont bold = lblDescription->font();
    bold.setBold(true);
    lblDescription->setFont(bold);

    drgPnlRecurring = new QWidget(b);
    drgPnlRecurring->setObjectName(QStringLiteral("drgPnlRecurring"));

    m_layout = new GridBandLayout(this);
    GridBand band;
    band.caption = RecurringTexts::Caption;
    m_layout->addBand(band);
    int index = 0;
    for (const Col &c : kColumns) {
        GridColumn col;
        col.name = QString::fromLatin1(c.name);
        col.field = QString::fromLatin1(c.field);
        col.caption = QString::fromLatin1(c.caption);
        col.band = 0;
        col.index = index++;
        col.width = c.width;
        col.visible = true;
        col.flags = c.editable ? GridColumnEditable : 0;
        m_layout->addColumn(col);
    }
    m_table = new GridTableModel(this);
    m_table->setColumns(m_layout->columnBindings());
    m_grouped = new GridGroupModel(this);
    m_grouped->setSourceModel(m_table);
    tvRecurring = new BandedGridView(drgPnlRecurring);
    tvRecurring->setObjectName(QStringLiteral("tvRecurring"));
    tvRecurring->setModel(m_grouped);
    tvRecurring->setBandLayout(m_layout);
    tvRecurring->setBandHeadersVisible(false);
    tvRecurring->setMultiSelect(false);
    tvRecurring->setIncrementalSearch(false);
    tvRecurring->setFooterVisible(false);
    tvRecurring->setUserCanHideColumns(false);
    tvRecurring->setContentStyle(JobGridStyles::cxWhite);
    tvRecurring->setHeaderStyle(JobGridViewStyles::cxSBrwnBlk);
    for (int c = 0; c < m_layout->columnCount(); ++c) {
        GridEditorSpec spec;
        // Only columns flagged editable get a text editor, and the others get none; this loop runs
        // before the specific editors below.
        spec.kind = m_layout->column(c).flags & GridColumnEditable ? GridEditorKind::Text : GridEditorKind::None;
        tvRecurring->setColumnEditor(c, spec);
    }
    GridEditorSpec day;
    day.kind = GridEditorKind::List;
    day.items = kWeekdays;
    tvRecurring->setColumnEditor(column(QStringLiteral("colRecurringDayOfWeek")), day);
    tvRecurring->setColumnAlignment(column(QStringLiteral("colRecurringDayOfWeek")), Qt::AlignCenter);
    GridEditorSpec project;
    // Project names are limited to 30 characters and typed in upper case.
    project.maxLength = 30;
    project.upperCase = true;
    tvRecurring->setColumnEditor(column(QStringLiteral("colRecurringProjectName")), project);
    for (const auto &[name, length] : {std::pair{"colRecurringCompanyName", 40}, std::pair{"colRecurringShipVia", 40},
                                       std::pair{"colRecurringTruck", 12}}) {
        GridEditorSpec text;
        text.maxLength = length;
        tvRecurring->setColumnEditor(column(QString::fromLatin1(name)), text);
    }
    // The colour column has no in-cell editor: starting an edit there opens the colour chooser
    // instead.
    GridEditorSpec none;
    none.kind = GridEditorKind::None;
    tvRecurring->setColumnEditor(column(QStringLiteral("colRecurringColor")), none);

    GridHooks &h = tvRecurring->hooks();
    h.cellStyle = [this](const GridCellContext &cell, GridCellStyle &style) { cellStyle(cell, style); };
    // The colour column shows no text, its colour coming from the cell style; Select shows "X" for
    // a selected event.
    h.displayText = [this](const GridCellContext &cell, QString &text) {
        if (cell.column == column(QStringLiteral("colRecurringProjectName")))
            text = text.trimmed();
        else if (cell.column == column(QStringLiteral("colRecurringColor")))
            text.clear();
        else if (cell.column == column(QStringLiteral("colRecurringSelected")) && eventsOpen())
            text = VarToBoolDef(m_events->value(cell.sourceRow, QStringLiteral("Selected"))) ? QStringLiteral("X")
                                                                                             : QString();
    };
    // A right click is always consumed, but the menu only pops up outside picker mode. In picker
    // mode a left click on Select chooses the row. Otherwise a left click on a cell starts a row
    // drag.
    h.mouseDown = [this](GridMouseDownInfo &info) {
        if (info.button == Qt::RightButton) {
            if (!ManualAddMode)
                PopupMenuRecurring->popup(info.globalPos);
            return true;
        }
        if (info.button != Qt::LeftButton || info.hit.kind != GridHitKind::Cell)
            return false;
        if (ManualAddMode) {
            if (info.hit.column == column(QStringLiteral("colRecurringSelected"))) {
                colRecurringSelectedPropertiesChange(info.hit.sourceRow);
                return true;
            }
            return false;
        }
        info.startDrag = true;
        return false;
    };
    // Drops are taken only on rows, and never in picker mode.
    h.dragOver = [this](const GridDragInfo &drag) { return !ManualAddMode && drag.target.isRow(); };
    h.drop = [this](const GridDragInfo &drag) { DropRow(drag); };
    // A "+" typed while no cell is being edited adds a row, like the menu's Add.
    h.keyPress = [this](QKeyEvent *e) {
        if (ManualAddMode || tvRecurring->isEditing() || e->text() != QStringLiteral("+"))
            return false;
        mnuPopUpRecurringAddClick();
        return true;
    };
    h.editingStarting = [this](const GridCellContext &cell) {
        if (ManualAddMode)
            return false;
        if (cell.column == column(QStringLiteral("colRecurringColor"))) {
            mnuPopUpRecurringColorClick();
            return false;
        }
        return true;
    };
    h.dropDownClosed = [this](const GridCellContext &cell) {
        // The pending edit is not posted during the drop-down's own close; it is posted once the
        // queued message comes back.
        if (cell.column == column(QStringLiteral("colRecurringTruckColorCode")))
            PostMessage(this, WM_POSTEVENTEDIT);
    };

    // An 8×8 grip at the grid's lower right corner; eventFilter turns dragging it into resizing
    // the list.
    shpRecurringResize = new QFrame(drgPnlRecurring);
    shpRecurringResize->setObjectName(QStringLiteral("shpRecurringResize"));
    shpRecurringResize->setFrameShape(QFrame::Box);
    shpRecurringResize->setAutoFillBackground(true);
    shpRecurringResize->setCursor(Qt::SizeFDiagCursor);
    shpRecurringResize->resize(8, 8);
    shpRecurringResize->installEventFilter(this);

    PopupMenuRecurring = new QMenu(this);
    PopupMenuRecurring->setObjectName(QStringLiteral("PopupMenuRecurring"));
    mnuPopUpRecurringAdd = PopupMenuRecurring->addAction(RecurringTexts::Add);
    mnuPopUpRecurringAdd->setObjectName(QStringLiteral("mnuPopUpRecurringAdd"));
    mnuPopUpRecurringDelete = PopupMenuRecurring->addAction(RecurringTexts::Delete);
    mnuPopUpRecurringDelete->setObjectName(QStringLiteral("mnuPopUpRecurringDelete"));
    mnuPopUpRecurringColor = PopupMenuRecurring->addAction(RecurringTexts::SetColor);
    mnuPopUpRecurringColor->setObjectName(QStringLiteral("mnuPopUpRecurringColor"));
    connect(mnuPopUpRecurringAdd, &QAction::triggered, this, &TfrmRecurring::mnuPopUpRecurringAddClick);
    connect(mnuPopUpRecurringDelete, &QAction::triggered, this, &TfrmRecurring::mnuPopUpRecurringDeleteClick);
    connect(mnuPopUpRecurringColor, &QAction::triggered, this, &TfrmRecurring::mnuPopUpRecurringColorClick);

    grbManualAdd = new QGroupBox(RecurringTexts::ManualAdd, b);
    grbManualAdd->setObjectName(QStringLiteral("grbManualAdd"));
    btnAddNow = new QPushButton(RecurringTexts::AddNow, grbManualAdd);
    btnAddNow->setObjectName(QStringLiteral("btnAddNow"));
    btnAddNow->setAutoDefault(false);
    btnAddNow->setGeometry(8, 22, 420, 26);
    connect(btnAddNow, &QPushButton::clicked, this, &TfrmRecurring::btnAddNowClick);
    // Each date box sits at the given x in the group box and warns when its text can't be read as
    // a date.
    auto dateEdit = [this](const char *name, int x) {
        auto *e = new TDateBox(grbManualAdd);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(x, 23, 110, 24);
        connect(e, &TDateBox::textNotUnderstood, this, [this] { SayDateNotUnderstood(); });
        return e;
    };
    cxDateEditFrom = dateEdit("cxDateEditFrom", 436);
    cxDateEditTo = dateEdit("cxDateEditTo", 552);

    chkAutoAdd = new QCheckBox(RecurringTexts::AutoAdd, b);
    chkAutoAdd->setObjectName(QStringLiteral("chkAutoAdd"));
}

void TfrmRecurring::FormCreate()
{
    // The size of the last use, the designed size at first.
    if (!m_services.iniKey.isEmpty()) {
        const IniStore ini = IniStore::forKey(m_services.iniKey);
        // A stored size is used but kept to at least 300×200.
        resize(qMax(300, ini.readInteger(kSection, QStringLiteral("MainWidth"), kDesignedWidth)),
               qMax(200, ini.readInteger(kSection, QStringLiteral("MainHeight"), kDesignedHeight)));
    }
    // The layout runs from the bottom up: the switch sits near the bottom, the manual-add box 62
    // above it, and the list panel fills from y 26 down to 4 above that box.
    const int w = width(), h = height() - HeaderHeight;
    lblDescription->setGeometry(8, 4, w - 16, 18);
    chkAutoAdd->setGeometry(8, h - 26, w - 16, 22);
    grbManualAdd->setGeometry(4, chkAutoAdd->y() - 62, w - 8, 58);
    drgPnlRecurring->setGeometry(4, 26, w - 8, grbManualAdd->y() - 4 - 26);
    tvRecurring->setGeometry(0, 0, drgPnlRecurring->width() - 8, drgPnlRecurring->height() - 4);
    shpRecurringResize->move(tvRecurring->geometry().right() + 1, tvRecurring->geometry().bottom() + 1);

    EventChosen = false;
    ManualAddMode = false;
    // The sort-order and ID columns are shown only when a marker file is present in the program
    // folder.
    const bool maker = !m_services.programFolder.isEmpty()
                       && MarkerFilePresent(m_services.programFolder, QStringLiteral("Dunel.xxx"));
    for (const char *name : {"colRecurringSortOrder", "colRecurringID"})
        m_layout->setColumnVisible(column(QString::fromLatin1(name)), maker);
    m_layout->setColumnVisible(column(QStringLiteral("colRecurringSelected")), false);
    chkAutoAdd->setChecked(m_services.RecurringAutoAdd && *m_services.RecurringAutoAdd);
    try {
        Dataset *sys = m_services.settings;
        if (sys && sys->isOpen() && !sys->isEmpty()) {
            // On a server, the settings row of the open warehouse is made current before the range
            // is read.
            if (m_services.server && sys->hasField(QStringLiteral("Warehouse")))
                sys->locate(QStringLiteral("Warehouse"), m_services.Warehouse);
            for (const auto &[field, edit] :
                 {std::pair{"RecurringFrom", cxDateEditFrom}, std::pair{"RecurringTo", cxDateEditTo}}) {
                const QVariant v = sys->value(QString::fromLatin1(field));
                // A null stored date leaves its box empty.
                if (!IsNullValue(v))
                    SetDate(edit, VarToDateDef(v));
            }
        }
    } catch (const DbError &) {
    }
    m_table->setDataset(m_events);
    if (m_events) {
        // The events dataset's query and binds are remembered so FormClose can restore them after
        // the picker changed them.
        m_ownSql = m_events->sql();
        m_ownBinds = m_events->boundValues();
    }
}

void TfrmRecurring::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // Runs only on the first show: later shows don't rebuild the truck editor or restart the close
    // check.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
        CkCloseTimer->start();
    }
}

void TfrmRecurring::FormShow()
{
    GridEditorSpec truck;
    truck.kind = GridEditorKind::List;
    // The truck colour names come from the services when given, else the built-in list; the
    // drop-down is as tall as the list.
    truck.items = m_services.TruckColorNames.isEmpty() ? JobGridTexts::TruckColorNames : m_services.TruckColorNames;
    truck.dropDownRows = int(truck.items.size());
    tvRecurring->setColumnEditor(column(QStringLiteral("colRecurringTruckColorCode")), truck);
}

void TfrmRecurring::changeEvent(QEvent *event)
{
    TBaseDialog::changeEvent(event);
    // Switching to another window posts a pending edit, so the shared events dataset is not left
    // in edit mode.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible())
        PostPendingEdit();
}

// --- the picker ------------------------------------------------------------------------------------

QString TfrmRecurring::warehouseWhere() const
{
    // The three warehouse helpers go together: on a server they add " WHERE Warehouse=?" or " AND
    // Warehouse=?" and one bound value, and otherwise they add nothing and no binds.
    return m_services.server ? QStringLiteral(" WHERE Warehouse=?") : QString();
}

QString TfrmRecurring::warehouseFilter() const
{
    return m_services.server ? QStringLiteral(" AND Warehouse=?") : QString();
}

QVariantList TfrmRecurring::warehouseBinds() const
{
    return m_services.server ? QVariantList{m_services.Warehouse} : QVariantList{};
}

void TfrmRecurring::reopenEvents(const QString &sql, const QVariantList &binds)
{
    m_events->close();
    m_events->setSql(sql, binds);
    m_events->open();
}

void TfrmRecurring::SetManualAddMode(bool on)
{
    // Picker mode can only be turned on; a false argument changes nothing.
    if (!on)
        return;
    ManualAddMode = true;
    grbManualAdd->hide();
    chkAutoAdd->hide();
    const int h = height() - HeaderHeight;
    shpRecurringResize->hide();
    // In the picker, Select replaces Day of Week, and the manual-add controls and resize grip are
    // hidden.
    m_layout->setColumnVisible(column(QStringLiteral("colRecurringDayOfWeek")), false);
    m_layout->setColumnVisible(column(QStringLiteral("colRecurringSelected")), true);
    setCaptionText(RecurringTexts::PickerHeader);
    lblDescription->setText(RecurringTexts::PickerBanner);
    // The picker's banner is longer than a line: it wraps, and the list starts below it.
    lblDescription->setWordWrap(true);
    lblDescription->resize(lblDescription->width(),
                           qMax(18, lblDescription->heightForWidth(lblDescription->width())));
    // The list starts 4 pixels below the wrapped banner, and its panel is never shorter than 40.
    const int top = lblDescription->geometry().bottom() + 1 + 4;
    drgPnlRecurring->setGeometry(drgPnlRecurring->x(), top, drgPnlRecurring->width(), qMax(40, h - top - 4));
    tvRecurring->resize(tvRecurring->width(), drgPnlRecurring->height() - 4);
    if (!m_events || !m_events->connection())
        return;
    const bool server = m_services.server;
    const QString projectName = SqlIdentifier(kProjectName);
    try {
        // The open warehouse's rows only: another branch's list stays as it is.
        m_events->connection()->execute(QStringLiteral("UPDATE Recurring SET ")
                                            + SqlBoolEquals(QStringLiteral("Selected"), false, server)
                                            + QStringLiteral(", ") + SqlBoolEquals(QStringLiteral("Show"), true, server)
                                            + warehouseWhere(),
                                        warehouseBinds());
        // This order puts rows with the same project, company, ship via and truck next to each
        // other, so the walk below compares each row only with the last row it kept.
        reopenEvents(QStringLiteral("SELECT * FROM Recurring") + warehouseWhere() + QStringLiteral(" ORDER BY ")
                         + projectName + QStringLiteral(", CompanyName, ShipVia, Truck"),
                     warehouseBinds());
        // One row of each order placed on several weekdays stays listed.
        QStringList remembered;
        m_events->disableControls();
        for (int r = 0; r < m_events->recordCount(); ++r) {
            QStringList texts;
            for (const QString &f : {kProjectName, QStringLiteral("CompanyName"), QStringLiteral("ShipVia"),
                                     QStringLiteral("Truck"), QStringLiteral("TruckColorCode"), kColor})
                texts << VarToTrimmedStr(m_events->value(r, f));
            // A row whose six texts equal the kept row's is hidden by writing Show false to the
            // table; the first of a run stays listed.
            if (r > 0 && texts == remembered) {
                m_events->moveTo(r);
                m_events->edit();
                m_events->setValue(QStringLiteral("Show"), false);
                m_events->post();
            } else {
                remembered = texts;
            }
        }
        m_events->enableControls();
        // The picker's final list has only rows still shown and with a non-blank project name, in
        // project order.
        reopenEvents(QStringLiteral("SELECT * FROM Recurring WHERE ") + SqlIsTrue(QStringLiteral("Show"), server)
                         + QStringLiteral(" AND LENGTH(TRIM(") + projectName + QStringLiteral("))>0")
                         + warehouseFilter() + QStringLiteral(" ORDER BY ") + projectName,
                     warehouseBinds());
    } catch (const std::exception &e) {
        // Controls may still be off if the walk above failed, so they are enabled again before the
        // message.
        if (m_events->controlsDisabled())
            m_events->enableControls();
        showFailure(e);
    }
}

void TfrmRecurring::colRecurringSelectedPropertiesChange(int sourceRow)
{
    // Ignored outside picker mode and for rows outside the dataset.
    if (!ManualAddMode || !eventsOpen() || sourceRow < 0 || sourceRow >= m_events->recordCount())
        return;
    EventChosen = true;
    ChosenEventId = m_events->value(sourceRow, kId).toLongLong();
    // Setting the result does not close the dialog here; CkCloseTimerTimer does that on its next
    // tick.
    setModalResult(mrOk);
}

// --- editing the list -------------------------------------------------------------------------------

void TfrmRecurring::showFailure(const std::exception &e)
{
    TimedMessageBox(this, QString::fromUtf8(e.what()), RecurringTexts::Problem, MB_OK | MB_ICONWARNING);
}

void TfrmRecurring::PostPendingEdit()
{
    if (!eventsOpen())
        return;
    // A cell editor's text is committed to the dataset first, so the post below includes it.
    if (tvRecurring->isEditing())
        tvRecurring->commitEditing();
    if (!m_events->isEditing())
        return;
    try {
        m_events->post();
    } catch (const std::exception &e) {
        // A failed post is cancelled so the row does not stay in edit mode, and the cancel's own
        // errors are ignored.
        try {
            m_events->cancel();
        } catch (...) {
        }
        showFailure(e);
    }
}

void TfrmRecurring::mnuPopUpRecurringAddClick()
{
    if (ManualAddMode || !eventsOpen())
        return;
    WaitCursor wait;
    if (tvRecurring->isEditing())
        tvRecurring->commitEditing();
    try {
        // The new row copies the current row's day, or Monday when the list is empty or the day
        // blank.
        QString day = m_events->isEmpty() ? QString() : VarToTrimmedStr(m_events->value(kDayOfWeek));
        if (day.isEmpty())
            day = kWeekdays.first();
        // On a server, the sort-order shift is limited to this warehouse's rows.
        SortOrderScope scope;
        if (m_services.server)
            scope = {QStringLiteral("Warehouse"), m_services.Warehouse};
        const int n = ShiftSortOrder(*m_events, QStringLiteral("Recurring"), 1, scope);
        m_events->append();
        m_events->setValue(kSortOrder, n);
        m_events->setValue(kDayOfWeek, day);
        m_events->setValue(QStringLiteral("Warehouse"), m_services.Warehouse);
        m_events->post();
        // The new ID is read after the post, and the dataset is reopened and the new row found
        // again by it.
        const qint64 id = m_events->value(kId).toLongLong();
        m_events->close();
        m_events->open();
        m_events->locateId(id);
    } catch (const std::exception &e) {
        // On failure an open insert is cancelled and the list read again before the message.
        try {
            if (m_events->isEditing())
                m_events->cancel();
            m_events->requery();
        } catch (...) {
        }
        showFailure(e);
    }
}

void TfrmRecurring::mnuPopUpRecurringDeleteClick()
{
    if (ManualAddMode || !eventsOpen() || m_events->isEmpty())
        return;
    // An open cell edit is dropped, not posted, before deleting.
    if (tvRecurring->isEditing())
        tvRecurring->cancelEditing();
    const QString question = RecurringTexts::DeleteQuestion + QLatin1Char('"')
                             + VarToStrDef(m_events->value(kProjectName)) + QStringLiteral(" on ")
                             + VarToStrDef(m_events->value(kDayOfWeek)) + QLatin1Char('"')
                             + QStringLiteral(" from the table?");
    if (TimedMessageBox(this, question, RecurringTexts::Confirmation, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    m_events->disableControls();
    try {
        SortOrderScope scope;
        if (m_services.server)
            scope = {QStringLiteral("Warehouse"), m_services.Warehouse};
        // ShiftSortOrder with -1 answers a sort order; after reopening, the row holding it becomes
        // current, or the last row when none does.
        const int n = ShiftSortOrder(*m_events, QStringLiteral("Recurring"), -1, scope);
        m_events->close();
        m_events->open();
        if (!m_events->isEmpty() && !m_events->locate(kSortOrder, n))
            m_events->last();
    } catch (const std::exception &e) {
        try {
            m_events->requery();
        } catch (...) {
        }
        m_events->enableControls();
        showFailure(e);
        return;
    }
    m_events->enableControls();
}

void TfrmRecurring::mnuPopUpRecurringColorClick()
{
    if (ManualAddMode || !eventsOpen() || m_events->isEmpty())
        return;
    try {
        // The row is put in edit mode before the chooser opens, and it is posted whatever the
        // choice.
        m_events->edit();
        const int current = VarToIntDef(m_events->value(kColor));
        QColor chosen;
        bool ok;
        // A chooser from the services takes precedence over the dialog's own colour dialog.
        if (m_services.chooseColor) {
            ok = m_services.chooseColor(ColorFromValue(current), chosen);
        } else {
            QColorDialog dialog(ColorFromValue(current), this);
            dialog.setObjectName(QStringLiteral("ColorDialog1"));
            ok = dialog.exec() == QDialog::Accepted;
            chosen = dialog.selectedColor();
        }
        // A cancelled choice, or a colour ColorToValue answers below 0 for, asks whether to clear
        // an existing colour; 0 means no colour, since cellStyle only paints values above 0.
        const int value = ok ? ColorToValue(chosen) : -1;
        if (ok && value >= 0) {
            m_events->setValue(kColor, value);
        } else if (current != 0
                   && TimedMessageBox(this, RecurringTexts::RemoveColor, RecurringTexts::Confirmation,
                                      MB_YESNO | MB_ICONQUESTION)
                          == IDYES) {
            m_events->setValue(kColor, 0);
        }
        m_events->post();
    } catch (const std::exception &e) {
        try {
            if (m_events->isEditing())
                m_events->cancel();
        } catch (...) {
        }
        showFailure(e);
    }
    // Repaints the grid so the colour cell shows the new value at once.
    tvRecurring->viewport()->update();
}

bool TfrmRecurring::DropRow(const GridDragInfo &drag)
{
    if (ManualAddMode || !eventsOpen())
        return false;
    try {
        // A pending edit is posted before the rows are reordered.
        PostPendingEdit();
        return DropRowOnGrid(*tvRecurring, *m_events, drag);
    } catch (const std::exception &e) {
        showFailure(e);
        return false;
    }
}

void TfrmRecurring::ResizeListTo(int x, int y)
{
    // x and y are the pointer in panel coordinates, and the grid grows to reach 9 past them, at
    // least 40×40. A pointer at (300, 200) gives a 309×209 grid, and the grip moves to the grid's
    // new corner.
    tvRecurring->resize(qMax(40, x + 9), qMax(40, y + 9));
    shpRecurringResize->move(tvRecurring->geometry().right() + 1, tvRecurring->geometry().bottom() + 1);
}

bool TfrmRecurring::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == shpRecurringResize) {
        auto *m = static_cast<QMouseEvent *>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Only a left press on the grip starts resizing, and that press is consumed.
            m_resizing = m->button() == Qt::LeftButton;
            return m_resizing;
        case QEvent::MouseMove:
            if (m_resizing) {
                const QPoint p = drgPnlRecurring->mapFromGlobal(m->globalPosition().toPoint());
                ResizeListTo(p.x(), p.y());
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            // Any release ends resizing.
            m_resizing = false;
            break;
        default:
            break;
        }
    }
    return TBaseDialog::eventFilter(watched, event);
}

// --- cell colours ----------------------------------------------------------------------------------------

GridCellStyle TfrmRecurring::EventContentStyle(const GridCellContext &cell) const
{
    // A focused cell being edited falls through to the row and base styles.
    if (cell.focusedCell && !cell.editing)
        return JobGridStyles::cxNavyBlueWht;     // StyleNavyWhite
    if (cell.focusedRow)
        return JobGridStyles::cxSGoldBlk;        // StyleGoldBlack
    GridCellStyle base = JobGridModeColours().StyleBaseContent;
    // The base content style is used with black text.
    base.text = Qt::black;
    return base;
}

void TfrmRecurring::cellStyle(const GridCellContext &cell, GridCellStyle &style) const
{
    if (!eventsOpen() || cell.sourceRow < 0 || cell.sourceRow >= m_events->recordCount())
        return;
    // Columns without a name, out of range, get none and so keep the grid's style.
    const QString name = cell.column >= 0 && cell.column < m_layout->columnCount() ? m_layout->column(cell.column).name
                                                                                   : QString();
    if (name == QLatin1String("colRecurringTruckColorCode")) {
        const QString code = VarToStrDef(m_events->value(cell.sourceRow, QStringLiteral("TruckColorCode")));
        // A truck colour code with no known style is drawn like the other text columns.
        if (!TruckColourStyle(code, style))
            style = EventContentStyle(cell);
        return;
    }
    if (name == QLatin1String("colRecurringColor")) {
        const int value = VarToIntDef(m_events->value(cell.sourceRow, kColor));
        if (value > 0) {
            const QColor c = ColorFromValue(value);
            // The stored colour fills the cell, with a text colour chosen to contrast with it.
            style = GridCellStyle{c, ContrastTextColor(c), false};
        } else {
            style = EventContentStyle(cell);
        }
        return;
    }
    // Select, Sort Order and ID are not in this list, so they keep the style the grid gives.
    for (const char *n : {"colRecurringDayOfWeek", "colRecurringProjectName", "colRecurringCompanyName",
                          "colRecurringShipVia", "colRecurringTruck"})
        if (name == QLatin1String(n)) {
            style = EventContentStyle(cell);
            return;
        }
}

// --- Add ALL events Now --------------------------------------------------------------------------------

double TfrmRecurring::DateOf(const TDateBox *edit)
{
    // An empty or invalid date gives 0, which the callers take as "no date".
    if (!edit || !edit->date().isValid())
        return 0;
    return DateSerialFromQDate(edit->date());
}

void TfrmRecurring::SetDate(TDateBox *edit, double day)
{
    // Only the whole day is kept, so 45000.75 shows as day 45000; 0 or below empties the box.
    edit->setDate(day > 0 ? DateSerialToQDate(std::trunc(day)) : QDate());
}

void TfrmRecurring::SayDateNotUnderstood()
{
    TimedMessageBox(this, RecurringTexts::DateNotUnderstood, RecurringTexts::NotAValidDate, MB_OK | MB_ICONWARNING);
}

void TfrmRecurring::btnAddNowClick()
{
    // What is typed counts, also while the caret is still in a box.
    for (TDateBox *box : {cxDateEditFrom, cxDateEditTo})
        if (!box->readText()) {
            SayDateNotUnderstood();
            box->setFocus(Qt::OtherFocusReason);
            return;
        }
    const double from = DateOf(cxDateEditFrom), to = DateOf(cxDateEditTo);
    // Without both dates the button silently does nothing.
    if (!(from > 0) || !(to > 0))
        return;
    if (from > to) {
        TimedMessageBox(this, RecurringTexts::ToBeforeFrom, RecurringTexts::NotCompleted, MB_OK);
        return;
    }
    PostPendingEdit();
    // The failure is kept until the wait cursor is gone, so the message is not shown under the
    // hourglass.
    std::exception_ptr failure;
    {
        WaitCursor wait;
        try {
            if (m_services.addAllNow)
                m_services.addAllNow(from, to);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // A reporter from the services takes the failure; otherwise a std::exception is shown
        // here.
        if (m_services.reportFailure)
            m_services.reportFailure(failure);
        else
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                showFailure(e);
            }
    }
}

// --- closing ----------------------------------------------------------------------------------------------

void TfrmRecurring::CkCloseTimerTimer()
{
    // Runs every second while shown, and does nothing until a result such as the picker's mrOk has
    // been set.
    if (modalResult() == mrNone)
        return;
    CkCloseTimer->stop();
    PostMessage(this, WM_CLOSE);
    if (isVisible())
        done(modalResult());
}

void TfrmRecurring::reject()
{
    // Escape and the close box also end with mrOk; in picker mode, EventChosen tells a choice from
    // a plain close.
    done(mrOk);
}

void TfrmRecurring::done(int result)
{
    // FormClose runs before the base class ends the dialog.
    FormClose();
    TBaseDialog::done(result);
}

void TfrmRecurring::FormClose()
{
    // done can be reached from both the timer and WM_CLOSE, so the close work runs only once.
    if (m_closed)
        return;
    m_closed = true;
    if (tvRecurring->isEditing())
        tvRecurring->commitEditing();
    // The events list gets back its own query (the picker changed it).
    if (m_events) {
        PostPendingEdit();
        // The shared dataset is reopened only when the picker or anything else left a different
        // query or binds.
        if (m_events->sql() != m_ownSql || m_events->boundValues() != m_ownBinds) {
            try {
                reopenEvents(m_ownSql, m_ownBinds);
            } catch (const DbError &) {
            }
        }
    }
    // The switch and the range go to the settings row.
    const bool autoAdd = chkAutoAdd->isChecked();
    const double from = DateOf(cxDateEditFrom), to = DateOf(cxDateEditTo);
    Dataset *sys = m_services.settings;
    if (sys) {
        try {
            if (!sys->isOpen())
                sys->open();
            if (!sys->isEmpty()) {
                if (m_services.server && sys->hasField(QStringLiteral("Warehouse")))
                    sys->locate(QStringLiteral("Warehouse"), m_services.Warehouse);
                const bool storedAuto = VarToBoolDef(sys->value(QStringLiteral("RecurringAuto")));
                // The range counts as changed only when both dates are set and either differs from
                // the stored one; an empty box never clears the stored range.
                const bool rangeChanged =
                    from > 0 && to > 0
                    && (VarToDateDef(sys->value(QStringLiteral("RecurringFrom"))) != from
                        || VarToDateDef(sys->value(QStringLiteral("RecurringTo"))) != to);
                // The row is written when the switch differs or was never stored, or when the
                // range changed.
                if (storedAuto != autoAdd || sys->isNull(QStringLiteral("RecurringAuto")) || rangeChanged) {
                    sys->edit();
                    sys->setValue(QStringLiteral("RecurringAuto"), autoAdd);
                    if (rangeChanged) {
                        sys->setValue(QStringLiteral("RecurringFrom"), QVariant::fromValue(TDateTime(from)));
                        sys->setValue(QStringLiteral("RecurringTo"), QVariant::fromValue(TDateTime(to)));
                    }
                    sys->post();
                }
            }
        } catch (const DbError &) {
            // A failed settings write is cancelled and otherwise ignored, so the dialog still
            // closes.
            try {
                if (sys->isEditing())
                    sys->cancel();
            } catch (...) {
            }
        }
    }
    // The caller's flag gets the switch even when the settings row could not be written.
    if (m_services.RecurringAutoAdd)
        *m_services.RecurringAutoAdd = autoAdd;
    if (!m_services.iniKey.isEmpty()) {
        IniStore ini = IniStore::forKey(m_services.iniKey);
        ini.writeInteger(kSection, QStringLiteral("MainHeight"), height());
        ini.writeInteger(kSection, QStringLiteral("MainWidth"), width());
        ini.save();
    }
    // When the services report that dialogs were forced closed, the main window is asked to close
    // the job database.
    if (m_services.dialogsForcedClosed && m_services.dialogsForcedClosed() && m_services.mainWindow)
        PostMessage(m_services.mainWindow, WM_CLOSEJOBDATABASE);
}
