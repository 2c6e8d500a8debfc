/*
 * Edits the Warehouses table through a dataset the window owns, opened on the main session's
 * connection and shown in a list grid. The grid's hooks trim codes, colour cells, draw tick boxes,
 * check code changes and post every change at once. Editing, adding and deleting need admin or
 * system-admin rights and are never allowed in a restricted session. Effects on other windows
 * travel as messages: a code rename is posted to the main window, while a finished code edit and
 * an email change come back to this window through its own message table. Closing reopens the main
 * session's warehouse list and, if the open warehouse's options changed, asks the main window to
 * reload the schedule.
 */
#include "admin/WarehousesFrm.h"

#include "common/MessageBoxes.h"
#include "common/TextHelpers.h"
#include "common/ProgramGlobals.h"
#include "common/SqlDialect.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/WarehouseSession.h"
#include "grid/JobGrid.h"
#include "grid/JobGridPaint.h"
#include "integrations/Quillo.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridTableModel.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QVBoxLayout>

namespace {

const QString kID = QStringLiteral("ID");
const QString kWarehouse = QStringLiteral("Warehouse");
const QString kName = QStringLiteral("Name");
const QString kOutlets = QStringLiteral("OutletsGroupsShow");
const QString kBundling = QStringLiteral("BundlingOutletsDone");
const QString kGroupByDate = QStringLiteral("GroupByDate");
const QString kIsSQL = QStringLiteral("IsSQL");
const QString kQuillo = QStringLiteral("Quillo");
const QString kEmail = QStringLiteral("Email");
const QString kUid = QStringLiteral("uid");

const QColor kGold(0xE8, 0xB7, 0x0D);
const QColor kNavy(0x00, 0x00, 0x80);

// The code is at most 4 characters and upper case. The date basis is picked from two items and
// posted as soon as one is chosen. The tick columns have no editor and change only through
// toggleCell. The uid and ID columns have no caption.
QVector<ListGridColumn> WarehousesColumns()
{
    GridEditorSpec code;
    code.kind = GridEditorKind::Text;
    code.maxLength = 4;
    code.upperCase = true;
    GridEditorSpec name;
    name.kind = GridEditorKind::Text;
    name.maxLength = 40;
    GridEditorSpec dateBasis;
    dateBasis.kind = GridEditorKind::List;
    dateBasis.items = {QStringLiteral("Fab"), QStringLiteral("To Be Shipped")};
    dateBasis.postImmediately = true;
    GridEditorSpec email;
    email.kind = GridEditorKind::Text;
    email.maxLength = 50;
    GridEditorSpec none;
    none.kind = GridEditorKind::None;
    return {
        {QStringLiteral("colWarehouse"), kWarehouse, QStringLiteral("Whse"), 50, true, true, code},
        {QStringLiteral("colName"), kName, QStringLiteral("Name"), 160, true, true, name},
        {QStringLiteral("colOutletsGroupsShow"), kOutlets, QStringLiteral("Outlets Groups Show"), 80, false, true, none},
        {QStringLiteral("colBundlingOutletsDone"), kBundling, QStringLiteral("Bundling Determines OutletsDone"), 110,
         false, true, none},
        {QStringLiteral("colGroupByDate"), kGroupByDate, QStringLiteral("GroupBy Date"), 100, true, true, dateBasis},
        {QStringLiteral("colIsSQL"), kIsSQL, QStringLiteral("SQL"), 40, false, false, none},
        {QStringLiteral("colQuillo"), kQuillo, QStringLiteral("Send and Receive Quillo"), 80, false, true, none},
        {QStringLiteral("colEmail"), kEmail, QStringLiteral("Quillo Email Account"), 200, true, true, email},
        {QStringLiteral("coluid"), kUid, QString(), 40, false, false, none},
        {QStringLiteral("colID"), kID, QString(), 40, false, false, none},
    };
}

} // namespace

WarehousesWindowSetup &TheWarehousesWindowSetup()
{
    static WarehousesWindowSetup setup;
    return setup;
}

// A code of 4 or more characters after trimming is kept as it is. A shorter one is parsed as a
// number and zero-padded to 4, so " 7 " becomes "0007" and "12" becomes "0012". A negative parse
// is clamped to 0, giving "0000".
QString ValidatedWarehouseCode(const QString &code)
{
    const QString trimmed = code.trimmed();
    if (trimmed.length() >= 4)
        return trimmed;
    return (QStringLiteral("0000") + QString::number(qMax(0, ParseIntText(trimmed)))).right(4);
}

TfrmWarehouses::TfrmWarehouses(QWidget *caller, const WarehousesWindowSetup &setup)
    : TBaseDialog(caller, WarehousesTexts::Caption), m_setup(setup)
{
    setObjectName(QStringLiteral("Warehouses"));
    resize(734, 894);   // width first
    setMinimumWidth(720);
    setMaximumWidth(1614);
    QWidget *b = body();
    auto *root = new QVBoxLayout(b);
    root->setContentsMargins(6, 4, 2, 2);
    auto *top = new QHBoxLayout();
    lblTitle = new QLabel(WarehousesTexts::Title, b);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    btnViewAllSQL = new QPushButton(WarehousesTexts::ViewAll, b);
    btnViewAllSQL->setObjectName(QStringLiteral("btnViewAllSQL"));
    btnViewAllSQL->setToolTip(QStringLiteral("Press here to view all SQL parameters"));
    btnViewAllSQL->setAutoDefault(false);
    top->addWidget(lblTitle, 1);
    top->addWidget(btnViewAllSQL);
    root->addLayout(top);

    adsWarehouses = new Dataset(this);
    // With no session there is no connection, and openList then returns without opening anything.
    Dataset *main = m_setup.session ? m_setup.session->adsWarehouses : nullptr;
    adsWarehouses->setConnection(main ? main->connection() : nullptr);
    m_grid = MakeListGrid(b, QStringLiteral("tvWarehouses"), WarehousesTexts::Caption, WarehousesColumns(),
                          adsWarehouses);
    tvWarehouses = m_grid.view;
    root->addWidget(tvWarehouses, 1);
    root->addWidget(new QSizeGrip(b), 0, Qt::AlignRight | Qt::AlignBottom);
    connect(btnViewAllSQL, &QPushButton::clicked, this, &TfrmWarehouses::btnViewAllSQLClick);

    PopupMenuWarehouse = new QMenu(this);
    PopupMenuWarehouse->setObjectName(QStringLiteral("PopupMenuWarehouse"));
    mnuPopUpWarehouseAdd = PopupMenuWarehouse->addAction(QStringLiteral("Add Warehouse"));
    mnuPopUpWarehouseAdd->setObjectName(QStringLiteral("mnuPopUpWarehouseAdd"));
    mnuPopUpWarehouseDelete = PopupMenuWarehouse->addAction(QStringLiteral("Delete"));
    mnuPopUpWarehouseDelete->setObjectName(QStringLiteral("mnuPopUpWarehouseDelete"));
    connect(mnuPopUpWarehouseAdd, &QAction::triggered, this, &TfrmWarehouses::mnuPopUpWarehouseAddClick);
    connect(mnuPopUpWarehouseDelete, &QAction::triggered, this, &TfrmWarehouses::mnuPopUpWarehouseDeleteClick);
    tvWarehouses->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu opens only for users who may edit.
    connect(tvWarehouses, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (editable())
            PopupMenuWarehouse->popup(tvWarehouses->contextMenuScreenPos(pos));
    });

    const int colWarehouse = column(QStringLiteral("colWarehouse"));
    const int colGroupByDate = column(QStringLiteral("colGroupByDate"));
    const int colEmail = column(QStringLiteral("colEmail"));
    const QList<int> checkColumns = {column(QStringLiteral("colOutletsGroupsShow")),
                                     column(QStringLiteral("colBundlingOutletsDone")),
                                     column(QStringLiteral("colIsSQL")), column(QStringLiteral("colQuillo"))};
    tvWarehouses->setColumnAlignment(colWarehouse, Qt::AlignCenter);
    // Without edit rights, the editable flag is cleared on every column, so no cell editor can
    // open.
    if (!editable())
        for (int col = 0; col < m_grid.layout->columnCount(); ++col)
            m_grid.layout->setColumnFlags(col, m_grid.layout->column(col).flags & ~GridColumnEditable);

    GridHooks &h = tvWarehouses->hooks();
    // Codes are shown with surrounding spaces trimmed.
    h.displayText = [=](const GridCellContext &ctx, QString &text) {
        if (ctx.column == colWarehouse)
            text = text.trimmed();
    };
    h.cellStyle = [this](const GridCellContext &ctx, GridCellStyle &style) { style = cellStyle(ctx, style); };
    // Tick columns are painted from the row's field value, with a null value counting as unticked.
    h.customDrawCell = [=, this](QPainter &p, const QRect &r, const GridCellContext &ctx, const GridCellStyle &style,
                                 const QString &) {
        if (!checkColumns.contains(ctx.column))
            return false;
        const QString field = m_grid.layout->column(ctx.column).field;
        DrawGridCheckCell(p, r, style, VarToBoolDef(adsWarehouses->value(ctx.sourceRow, field)));
        return true;
    };
    // The code before the edit is remembered, trimmed, so that validate and valueChanged can
    // compare against it. Returning false refuses the editor.
    h.editingStarting = [=, this](const GridCellContext &ctx) {
        if (!editable())
            return false;
        if (ctx.column == colWarehouse)
            m_oldCode = VarToTrimmedStr(adsWarehouses->value(ctx.sourceRow, kWarehouse));
        return true;
    };
    // Always accepts, but may replace the value. The code is first normalised by
    // ValidatedWarehouseCode. If another row (by ID) already uses it, the old code is put back and
    // m_oldCode is cleared, so valueChanged reports no rename.
    h.validate = [=, this](const GridCellContext &ctx, QVariant &value) {
        if (ctx.column != colWarehouse)
            return GridValidation::Accept();
        const QString code = ValidatedWarehouseCode(VarToStrDef(value));
        const qint64 id = adsWarehouses->value(ctx.sourceRow, kID).toLongLong();
        // A code that is unchanged after normalising skips the database lookup.
        if (code != m_oldCode && codeInUse(code, id)) {
            // Renaming onto another warehouse's code would merge their rows for good.
            TopMessage(QStringLiteral("Warehouse ") + code + QStringLiteral(" is already in use."),
                       WarehousesTexts::InUseCaption);
            value = m_oldCode;
            m_oldCode.clear();
            return GridValidation::Accept();
        }
        value = code;
        return GridValidation::Accept();
    };
    // Every edit is posted as soon as its value changes.
    h.valueChanged = [=, this](const GridCellContext &ctx, const QVariant &value) {
        if (ctx.column == colWarehouse) {
            const QString code = VarToTrimmedStr(value);
            const qint64 id = adsWarehouses->value(ctx.sourceRow, kID).toLongLong();
            postPending();
            // A rename is reported only when there was an old code and the new one differs. The
            // session fields carry both codes for the main window's handler.
            if (!m_oldCode.isEmpty() && code != m_oldCode && m_setup.session) {
                m_setup.session->OldWarehouseCode = m_oldCode;
                m_setup.session->NewWarehouseCode = code;
                if (m_setup.mainWindow)
                    PostMessage(m_setup.mainWindow, WM_RENAMEWAREHOUSE);
            }
            m_oldCode.clear();
            // The requery and refocus are queued through the message table and run after this hook
            // returns.
            PostMessage(this, WM_WAREHOUSECODEDONE, id);
        } else if (ctx.column == colGroupByDate) {
            postPending();
            optionChanged(ctx.sourceRow);
        } else if (ctx.column == colEmail) {
            postPending();
            PostMessage(this, WM_WAREHOUSEQUILLO, 1);
        } else {
            postPending();
        }
    };
    // A left click on a tick cell toggles it directly, and returning true consumes the click.
    h.mouseDown = [=, this](GridMouseDownInfo &info) {
        if (info.hit.kind != GridHitKind::Cell || info.button != Qt::LeftButton)
            return false;
        if (!checkColumns.contains(info.hit.column))
            return false;
        toggleCell(info.hit.sourceRow, info.hit.column);
        return true;
    };
    // No row dragging: the list has no order of its own.

    messages = new MessageHandlerTable(this);
    // Row IDs arrive in wParam; the lookup message needs no argument.
    messages->add(WM_WAREHOUSECODEDONE, [this](WindowMessage &m) { codeDone(m.wParam); });
    messages->add(WM_WAREHOUSEQUILLO, [this] { QuilloLookup(); });

    // At creation the list opens unfiltered; the first showEvent switches it to the SQL-only list.
    openList(false);
}

TfrmWarehouses::~TfrmWarehouses()
{
    if (!m_closed)
        FormClose();
}

bool TfrmWarehouses::editable() const
{
    // A restricted session forbids editing even for administrators.
    return !m_setup.RestrictedSession && (m_setup.AdminRights || m_setup.SysAdminRights);
}

// Counts other rows (different ID) that carry the code. With no open connection, or when the query
// fails, it reports the code as free, so the change goes through.
bool TfrmWarehouses::codeInUse(const QString &code, qint64 id) const
{
    Connection *c = adsWarehouses->connection();
    if (!c || !c->isOpen())
        return false;
    try {
        return VarToIntDef(c->scalar(QStringLiteral("SELECT COUNT(*) FROM Warehouses WHERE Warehouse = ? AND ID <> ?"),
                                     {code, id}))
               > 0;
    } catch (const DbError &) {
        return false;
    }
}

void TfrmWarehouses::openList(bool sqlOnly)
{
    Connection *c = adsWarehouses->connection();
    if (!c || !c->isOpen())
        return;
    m_sqlOnly = sqlOnly;
    adsWarehouses->close();
    // With sqlOnly set the text reads "SELECT * FROM Warehouses WHERE <the dialect's true test on
    // IsSQL> ORDER BY Warehouse"; without it, only the ORDER BY follows.
    adsWarehouses->setSql(QStringLiteral("SELECT * FROM Warehouses ")
                          + (sqlOnly ? QStringLiteral("WHERE ") + SqlIsTrue(kIsSQL, c->isServer()) + QLatin1Char(' ')
                                     : QString())
                          + QStringLiteral("ORDER BY Warehouse"));
    try {
        adsWarehouses->open();
        m_openFailed = false;
    } catch (const DbError &e) {
        // Set before the box: closing it activates the window again.
        m_openFailed = true;
        TopMessage(e.message(), WarehousesTexts::Caption);
    }
    // In the SQL-only view every IsSQL value is true, so that column is hidden.
    m_grid.layout->setColumnVisible(column(QStringLiteral("colIsSQL")), !sqlOnly);
    // The button shows the other view, and btnViewAllSQLClick reads this text back to decide which
    // view to open next.
    btnViewAllSQL->setText(sqlOnly ? WarehousesTexts::ViewAll : WarehousesTexts::ViewSql);
    tvWarehouses->relayout();
}

void TfrmWarehouses::postPending()
{
    // An open cell editor is committed first so that its value is part of the edit being posted.
    if (tvWarehouses->isEditing())
        tvWarehouses->commitEditing();
    if (!adsWarehouses->isEditing())
        return;
    try {
        adsWarehouses->post();
    } catch (const DbError &e) {
        TopMessage(e.message(), WarehousesTexts::Caption);
        try {
            adsWarehouses->cancel();
        } catch (const DbError &) {
        }
    }
}

void TfrmWarehouses::showEvent(QShowEvent *event)
{
    TBaseDialog::showEvent(event);
    // This runs on the first show only; later shows keep whichever view is current.
    if (m_shown)
        return;
    m_shown = true;
    // Skipped after a failed open at creation, so the same error box is not shown twice.
    if (!m_openFailed)   // the creation's reading said why already
        openList(true);
    Changed = false;
    // The window is shrunk to the screen's free area. For example, a height of 894 on a free area
    // 768 pixels high becomes 768.
    if (QScreen *s = screen()) {
        const QRect free = s->availableGeometry();
        resize(qMin(width(), free.width()), qMin(height(), free.height()));
    }
    KeepFormOnMonitor(this);
    tvWarehouses->setFocus();
}

void TfrmWarehouses::changeEvent(QEvent *event)
{
    TBaseDialog::changeEvent(event);
    // Only activation changes matter, and only between the first show and the close.
    if (event->type() != QEvent::ActivationChange || m_closed || !m_shown)
        return;
    if (isActiveWindow()) {
        // The closed list is reopened only if the last open did not fail. Otherwise the error box
        // would reappear every time closing it activates the window.
        if (!adsWarehouses->isOpen() && !m_openFailed)
            openList(true);
    } else {
        // Leaving the window posts any pending edit.
        postPending();
    }
}

void TfrmWarehouses::btnViewAllSQLClick()
{
    postPending();
    // When the button reads ViewAll, the SQL-only view is showing, so the argument is false and
    // the unfiltered list opens. Otherwise the SQL-only list opens.
    openList(btnViewAllSQL->text() != WarehousesTexts::ViewAll);
}

// Marks the schedule as changed only when the edited row is the open warehouse, comparing trimmed
// codes.
void TfrmWarehouses::optionChanged(int sourceRow)
{
    // The open warehouse's own settings changed: the schedule shows them anew.
    if (VarToTrimmedStr(adsWarehouses->value(sourceRow, kWarehouse)) == CurrentWarehouse)
        Changed = true;
}

void TfrmWarehouses::toggleCell(int sourceRow, int col)
{
    if (!editable() || !adsWarehouses->isOpen() || sourceRow < 0 || sourceRow >= adsWarehouses->recordCount())
        return;
    const QString field = m_grid.layout->column(col).field;
    // IsSQL is drawn as a tick but is never toggled here.
    if (field == kIsSQL)
        return;
    const bool on = VarToBoolDef(adsWarehouses->value(sourceRow, field));
    if (!m_grid.table->setData(m_grid.table->index(sourceRow, col), !on, Qt::EditRole)) {
        TopMessage(m_grid.table->lastWriteError(), WarehousesTexts::Caption);
        return;
    }
    // The dataset's current row must be the toggled row because QuilloLookup reads the current
    // row. Grid focus follows that row.
    adsWarehouses->moveTo(sourceRow);
    const int visible = tvWarehouses->visibleRowOfSource(sourceRow);
    if (visible >= 0)
        tvWarehouses->setFocusedVisibleRow(visible);
    postPending();
    // The service flag starts a queued account lookup; every other tick is treated as an option.
    if (field == kQuillo)
        PostMessage(this, WM_WAREHOUSEQUILLO, 1);
    else
        optionChanged(sourceRow);
    tvWarehouses->viewport()->update();
}

void TfrmWarehouses::codeDone(qint64 id)
{
    postPending();
    // An ID of 0 or less names no stored row.
    if (id <= 0 || !adsWarehouses->isOpen())
        return;
    try {
        // The requery re-sorts the rows by code, and locateId finds the edited row again so the
        // focus stays on it.
        adsWarehouses->requery();
        if (adsWarehouses->locateId(id)) {
            const int visible = tvWarehouses->visibleRowOfSource(adsWarehouses->row());
            if (visible >= 0)
                tvWarehouses->setFocusedVisibleRow(visible);
        }
    } catch (const DbError &e) {
        TopMessage(e.message(), WarehousesTexts::Caption);
    }
}

void TfrmWarehouses::QuilloLookup()
{
    // Works on the dataset's current row. A closed or empty list has no row to update.
    if (!adsWarehouses->isOpen() || adsWarehouses->isEmpty())
        return;
    QString uid;
    // With the flag off, uid stays empty and is written back, which clears any earlier uid.
    if (VarToBoolDef(adsWarehouses->value(kQuillo))) {
        const QString email = VarToTrimmedStr(adsWarehouses->value(kEmail));
        // Cleared before the call so that only a problem from this lookup is shown.
        QuilloServiceProblem.clear();
        if (!email.isEmpty()) {
            HourGlass hourglass;
            try {
                // A lookup function in the setup, when set, replaces the default lookup.
                uid = m_setup.findUserIdByEmail ? m_setup.findUserIdByEmail(email) : FindUserIdByEmail(email);
            } catch (const std::exception &) {
                // No host, key or answer: as an unknown account.
                uid.clear();
            }
        }
        if (uid.isEmpty()) {
            // An unset or unreachable service is said after the usual text.
            if (!email.isEmpty())
                TopMessage(WarehousesTexts::EmailIncorrect
                               + (QuilloServiceProblem.isEmpty() ? QString() : CRLF + QuilloServiceProblem),
                           WarehousesTexts::EmailIncorrectCaption);
            else
                TopMessage(WarehousesTexts::EmailAssignment, WarehousesTexts::EmailAssignmentCaption);
        }
    }
    // The global keeps the last result, whether it is empty or not.
    QuilloUserUid = uid;
    try {
        // The uid is written into the current row and posted at once. If that fails, the edit is
        // cancelled.
        adsWarehouses->edit();
        adsWarehouses->setValue(kUid, uid);
        adsWarehouses->post();
    } catch (const DbError &e) {
        TopMessage(e.message(), WarehousesTexts::Caption);
        try {
            adsWarehouses->cancel();
        } catch (const DbError &) {
        }
    }
    // Repainted because the email cell turns red while the flag is on and uid is empty.
    tvWarehouses->viewport()->update();
}

void TfrmWarehouses::mnuPopUpWarehouseAddClick()
{
    if (!editable() || !adsWarehouses->isOpen())
        return;
    postPending();
    try {
        adsWarehouses->append();
        // Every new row starts with code "0000" and name "New". Renaming it afterwards goes
        // through the code-change path in the grid hooks.
        adsWarehouses->setValue(kWarehouse, QStringLiteral("0000"));
        adsWarehouses->setValue(kName, QStringLiteral("New"));
        adsWarehouses->setValue(kOutlets, false);
        adsWarehouses->setValue(kBundling, false);
        adsWarehouses->setValue(kIsSQL, true);
        // New rows start with IsSQL true, so they appear in the SQL-only view.
        adsWarehouses->post();
    } catch (const DbError &e) {
        TopMessage(e.message(), WarehousesTexts::Caption);
        try {
            adsWarehouses->cancel();
        } catch (const DbError &) {
        }
        return;
    }
    // The session's default rows are added under the same "0000" code.
    if (m_setup.session)
        m_setup.session->AddWarehouseDefaults(QStringLiteral("0000"));
    try {
        adsWarehouses->requery();
        // After the requery the new row is found again by its code and focused.
        adsWarehouses->locate(kWarehouse, QStringLiteral("0000"));
        const int visible = tvWarehouses->visibleRowOfSource(adsWarehouses->row());
        if (visible >= 0)
            tvWarehouses->setFocusedVisibleRow(visible);
    } catch (const DbError &e) {
        TopMessage(e.message(), WarehousesTexts::Caption);
    }
    tvWarehouses->setFocus();
}

void TfrmWarehouses::mnuPopUpWarehouseDeleteClick()
{
    if (!editable() || !adsWarehouses->isOpen() || adsWarehouses->isEmpty())
        return;
    postPending();
    const QString code = VarToTrimmedStr(adsWarehouses->value(kWarehouse));
    // Anything other than Yes leaves the row untouched.
    if (TopMessageBox(QStringLiteral("Are you sure you want to delete Warehouse ") + code,
                      QStringLiteral("Confirmation"), MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    // A DbError from either step stops the delete, and the row stays.
    try {
        // The side rows first: when they cannot go, the row stays with them.
        if (m_setup.session)
            m_setup.session->DeleteWarehouseRows(code);
        adsWarehouses->remove();
    } catch (const DbError &e) {
        // When a reporting function is set, it receives the exception itself; otherwise only the
        // message is shown.
        if (m_setup.reportError)
            m_setup.reportError(std::current_exception());
        else
            TopMessage(e.message(), WarehousesTexts::Caption);
    }
}

// Later rules override earlier ones: the base background, then silver-black for non-SQL rows, gold
// for the focused row, and navy for the focused cell unless it is being edited. An email cell with
// the service flag on and no uid returns red at once, which beats even focus.
GridCellStyle TfrmWarehouses::cellStyle(const GridCellContext &ctx, const GridCellStyle &base) const
{
    GridCellStyle style = base;
    style.background = JobGridModeColours().StyleBaseContent.background;
    if (!adsWarehouses->isOpen() || ctx.sourceRow < 0 || ctx.sourceRow >= adsWarehouses->recordCount())
        return style;
    if (ctx.column == column(QStringLiteral("colEmail")) && !ctx.editing
        && VarToBoolDef(adsWarehouses->value(ctx.sourceRow, kQuillo))
        && VarToTrimmedStr(adsWarehouses->value(ctx.sourceRow, kUid)).isEmpty())
        return GridCellStyle{QColor(Qt::red), Qt::white, false};
    if (!VarToBoolDef(adsWarehouses->value(ctx.sourceRow, kIsSQL)))
        style = JobGridStyles::cxSSilvrBlk;
    if (ctx.focusedRow)
        style = GridCellStyle{kGold, Qt::black, false};
    if (ctx.focusedCell && !ctx.editing)
        style = GridCellStyle{kNavy, Qt::white, false};
    return style;
}

void TfrmWarehouses::done(int result)
{
    (void)result;
    // The result argument is ignored, and every close ends as mrOk.
    if (!m_closed)
        FormClose();
    TBaseDialog::done(mrOk);
}

void TfrmWarehouses::FormClose()
{
    // Pending edits are posted before the flag is set, while this window's dataset is still open.
    postPending();
    m_closed = true;
    if (m_setup.session) {
        Dataset *main = m_setup.session->adsWarehouses;
        try {
            if (main->isEditing())
                main->post();
            // The main session's list is closed and reopened so that it reads the changes made
            // here.
            if (main->isOpen()) {
                main->close();
                main->open();
            }
        } catch (const DbError &) {
            // The main window opens its list again when it needs it.
        }
    }
    // The grid is detached before its dataset is closed.
    m_grid.table->setDataset(nullptr);
    adsWarehouses->close();
    // Changed is set only by optionChanged, for the open warehouse's row, and showEvent resets it.
    if (Changed && m_setup.mainWindow)
        PostMessage(m_setup.mainWindow, WM_LOADSCHEDULE, 0);
}
