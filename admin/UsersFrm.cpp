/*
 * Shows the main window's Users dataset in a list grid. Grid hooks format the Logged In date, draw
 * Force Off as a tick box, and toggle that tick on a left click or on Space. For a system
 * administrator on a server database, View All moves the grid onto a dataset the window owns,
 * which reads every warehouse; the main dataset's query is left as it is. A context menu removes a
 * stale row, which is found again by the ID captured when the menu opened. Closing through done()
 * or the destructor runs FormClose once: it posts pending edits, closes the window's own dataset,
 * requeries the main one and detaches the grid from it.
 */
#include "admin/UsersFrm.h"

#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "platform/DateSerial.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridBandLayout.h"
#include "platform/grid/GridTableModel.h"
#include "platform/WindowPlacement.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSizeGrip>
#include <QVBoxLayout>

namespace {

const QString kForceOff = QStringLiteral("ForceOff");
const QString kCaption = QStringLiteral("Users");

// Only Ident gets an editor spec (plain text, at most 30 characters). Force Off has none and is
// changed only through the mouse and key hooks in the constructor.
QVector<ListGridColumn> UsersColumns()
{
    GridEditorSpec ident;
    ident.kind = GridEditorKind::Text;
    ident.maxLength = 30;
    return {
        {QStringLiteral("colWarehouse"), QStringLiteral("Warehouse"), QStringLiteral("Whse"), 50, false, false, {}},
        {QStringLiteral("colUserName"), QStringLiteral("UserName"), QStringLiteral("User Name"), 140, false, true, {}},
        {QStringLiteral("colPhone"), QStringLiteral("Phone"), QStringLiteral("Phone"), 100, false, true, {}},
        {QStringLiteral("colEmail"), QStringLiteral("Email"), QStringLiteral("Email"), 170, false, true, {}},
        {QStringLiteral("colLocation"), QStringLiteral("Location"), QStringLiteral("Location"), 120, false, true, {}},
        {QStringLiteral("colLoggedIn"), QStringLiteral("LoggedIn"), QStringLiteral("Logged In"), 150, false, true, {}},
        {QStringLiteral("colIdent"), QStringLiteral("Ident"), QStringLiteral("Version"), 200, true, true, ident},
        {QStringLiteral("colForceOff"), kForceOff, QStringLiteral("Force Off"), 60, false, true, {}},
    };
}

} // namespace

UsersWindowSetup &TheUsersWindowSetup()
{
    static UsersWindowSetup setup;
    return setup;
}

// If the setup's caption is empty, the title falls back to "Users".
TfrmUsers::TfrmUsers(QWidget *caller, const UsersWindowSetup &setup)
    : TBaseDialog(caller, setup.caption.isEmpty() ? kCaption : setup.caption), m_setup(setup)
{
    setObjectName(QStringLiteral("frmUsers"));
    resize(980, 360);

    adsAllUsers = new Dataset(this);
    adsAllUsers->setObjectName(QStringLiteral("adsAllUsers"));

    QWidget *b = body();
    auto *root = new QVBoxLayout(b);
    root->setContentsMargins(6, 4, 2, 2);
    auto *top = new QHBoxLayout;
    lblUsers = new QLabel(b);
    lblUsers->setObjectName(QStringLiteral("lblUsers"));
    btnViewAll = new QPushButton(UsersTexts::ViewAll, b);
    btnViewAll->setObjectName(QStringLiteral("btnViewAll"));
    btnViewAll->setToolTip(UsersTexts::ViewAllHint);
    btnViewAll->setAutoDefault(false);
    top->addWidget(lblUsers, 1);
    top->addWidget(btnViewAll);
    root->addLayout(top);

    // The grid starts out bound to the main window's dataset, not to adsAllUsers.
    m_grid = MakeListGrid(b, QStringLiteral("tvUsers"), kCaption, UsersColumns(), m_setup.users);
    tvUsers = m_grid.view;
    root->addWidget(tvUsers, 1);
    auto *grip = new QSizeGrip(b);
    root->addWidget(grip, 0, Qt::AlignRight | Qt::AlignBottom);
    m_colForceOff = m_grid.column(QStringLiteral("colForceOff"));

    GridHooks &h = tvUsers->hooks();
    const int loggedIn = m_grid.column(QStringLiteral("colLoggedIn"));
    // Wide enough for a whole date and time (the widest month, day and hour).
    const QString widest = DateTimeText(EncodeDateSerial(2028, 12, 28) + (22.0 * 60 + 58) / (24.0 * 60));
    // The column is never made narrower than its configured width. Otherwise it is the pixel width
    // of a long date-time text plus 16.
    m_grid.layout->setColumnWidth(
        loggedIn, qMax(m_grid.layout->column(loggedIn).width, tvUsers->fontMetrics().horizontalAdvance(widest) + 16));
    // Only Logged In cells whose value holds a TDateTime are reformatted. All other cells keep the
    // grid's own text.
    h.displayText = [this, loggedIn](const GridCellContext &ctx, QString &text) {
        const Dataset *ds = shownUsers();
        if (ctx.column != loggedIn || !ds)
            return;
        const QVariant v = ds->value(ctx.sourceRow, QStringLiteral("LoggedIn"));
        if (v.metaType() == QMetaType::fromType<TDateTime>())
            text = DateTimeText(v.value<TDateTime>().value);
    };
    // Returns true only for the Force Off column, which it paints as a tick box. Returning false
    // leaves every other column to the grid's normal painting.
    h.customDrawCell = [this](QPainter &p, const QRect &r, const GridCellContext &ctx, const GridCellStyle &style,
                              const QString &) {
        if (ctx.column != m_colForceOff)
            return false;
        const Dataset *ds = shownUsers();
        // With no dataset bound, the tick box is drawn unticked.
        DrawGridCheckCell(p, r, style, ds && VarToBoolDef(ds->value(ctx.sourceRow, kForceOff)));
        return true;
    };
    // Only a left click on a Force Off cell toggles it, and returning true consumes the click.
    // Clicks on any other cell fall through to the grid.
    h.mouseDown = [this](GridMouseDownInfo &info) {
        if (info.button != Qt::LeftButton || info.hit.kind != GridHitKind::Cell || info.hit.column != m_colForceOff)
            return false;
        toggleForceOff(info.hit.sourceRow);
        return true;
    };
    // Space with no modifiers toggles the focused row, but only while the focused column is Force
    // Off.
    h.keyPress = [this](QKeyEvent *e) {
        if (e->key() != Qt::Key_Space || e->modifiers() != Qt::NoModifier || tvUsers->focusedColumn() != m_colForceOff)
            return false;
        toggleForceOff(tvUsers->focusedSourceRow());
        return true;
    };

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Removeerroneoususerentrynotactuallyusingprogram = PopupMenu1->addAction(UsersTexts::RemoveEntry);
    Removeerroneoususerentrynotactuallyusingprogram->setObjectName(
        QStringLiteral("Removeerroneoususerentrynotactuallyusingprogram"));
    connect(Removeerroneoususerentrynotactuallyusingprogram, &QAction::triggered, this,
            &TfrmUsers::RemoveerroneoususerentrynotactuallyusingprogramClick);
    tvUsers->setContextMenuPolicy(Qt::CustomContextMenu);
    // The remove item is visible only to system administrators (see FormShow), so for anyone else
    // no menu opens. The focused row's ID is captured now because the dataset may be requeried
    // before an item is chosen.
    connect(tvUsers, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (!Removeerroneoususerentrynotactuallyusingprogram->isVisible())
            return;
        m_menuRowId = focusedRowId();
        PopupMenu1->popup(tvUsers->contextMenuScreenPos(pos));
    });
    connect(btnViewAll, &QPushButton::clicked, this, &TfrmUsers::btnViewAllClick);

    // Creation: the rows as they are now.
    if (m_setup.users && m_setup.users->isOpen()) {
        // The rows are refreshed when the window is created. If that fails, the error is shown and
        // the window still opens with the rows as they were.
        try {
            m_setup.users->requery();
        } catch (const DbError &e) {
            TopMessage(e.message(), kCaption);
        }
    }
    FormShow();
}

TfrmUsers::~TfrmUsers()
{
    // Covers a window destroyed without going through done(), so the grid still lets go of the
    // main dataset.
    if (!m_closed)
        FormClose();
}

void TfrmUsers::FormShow()
{
    // View All is offered only on a server database and only to system administrators.
    btnViewAll->setVisible(IsSqlServer && m_setup.sysAdminRights);
    lblUsers->setText(UsersTexts::Label + UsersTexts::WarehousePart + CurrentWarehouse);
    Removeerroneoususerentrynotactuallyusingprogram->setVisible(m_setup.sysAdminRights);
}

Dataset *TfrmUsers::shownUsers() const
{
    // Returns whichever dataset the grid is bound to: the main one, adsAllUsers after View All, or
    // none after FormClose.
    return m_grid.table ? m_grid.table->dataset() : nullptr;
}

void TfrmUsers::btnViewAllClick()
{
    Dataset *users = m_setup.users;
    // The window's own dataset is opened on the main dataset's connection, so without one nothing
    // happens.
    if (!users || !users->connection())
        return;
    // The button stays disabled afterwards; nothing here switches the view back.
    btnViewAll->setEnabled(false);
    m_grid.layout->setColumnVisible(m_grid.column(QStringLiteral("colWarehouse")), true);
    lblUsers->setText(UsersTexts::Label);
    // The main window's dataset keeps its query: its poll looks this user up
    // by name among the open warehouse's rows only.
    postPending(users);
    // Pending edits on the main dataset were posted first, so switching the grid away from it
    // loses nothing.
    adsAllUsers->setConnection(users->connection());
    adsAllUsers->setSql(UsersTexts::AllUsersSql);
    try {
        // If the open fails, the grid stays bound to the main dataset.
        adsAllUsers->open();
    } catch (const DbError &e) {
        TopMessage(e.message(), kCaption);
        return;
    }
    m_grid.table->setDataset(adsAllUsers);
}

qint64 TfrmUsers::focusedRowId() const
{
    const Dataset *ds = shownUsers();
    const int row = tvUsers->focusedSourceRow();
    // Returns -1 for no dataset, a closed dataset, or a focused row outside 0..recordCount-1. For
    // example, row 5 of 5 records gives -1.
    if (!ds || !ds->isOpen() || row < 0 || row >= ds->recordCount())
        return -1;
    bool ok = false;
    // A key value that does not convert to a number also gives -1.
    const qint64 id = ds->value(row, Dataset::keyFieldName()).toLongLong(&ok);
    return ok ? id : -1;
}

void TfrmUsers::RemoveerroneoususerentrynotactuallyusingprogramClick()
{
    // The ID captured when the menu opened is preferred; otherwise the focused row's ID is used.
    // It is cleared at once so a later trigger cannot reuse an old ID.
    const qint64 id = m_menuRowId >= 0 ? m_menuRowId : focusedRowId();
    m_menuRowId = -1;
    // Rights are checked again here, even though the item is hidden from users without them.
    if (!m_setup.sysAdminRights || id < 0)
        return;
    Dataset *ds = shownUsers();
    if (!ds || !ds->isOpen())
        return;
    try {
        // Gone already (removed elsewhere since): nothing else is touched.
        const int row = ds->rowOfId(id);
        // A negative row means no row has that ID any more.
        if (row < 0 || !ds->moveTo(row))
            return;
        ds->remove();
    } catch (const DbError &e) {
        TopMessage(e.message(), kCaption);
    }
}

void TfrmUsers::toggleForceOff(int sourceRow)
{
    Dataset *ds = shownUsers();
    if (!ds || sourceRow < 0 || sourceRow >= ds->recordCount() || m_colForceOff < 0)
        return;
    // A null value counts as unticked. The new value is written through the model so its write
    // path and its error text apply.
    const bool on = VarToBoolDef(ds->value(sourceRow, kForceOff));
    if (!m_grid.table->setData(m_grid.table->index(sourceRow, m_colForceOff), !on, Qt::EditRole))
        TopMessage(m_grid.table->lastWriteError(), kCaption);
    // The tick is custom-drawn, so the viewport is repainted to show the new state.
    tvUsers->viewport()->update();
}

void TfrmUsers::postPending(Dataset *ds)
{
    // Only a dataset that is in edit state has anything to post.
    if (!ds || !ds->isEditing())
        return;
    try {
        ds->post();
    } catch (const DbError &e) {
        TopMessage(e.message(), kCaption);
        // When posting fails, the edit is cancelled so the dataset leaves edit state. A failing
        // cancel is ignored.
        try {
            ds->cancel();
        } catch (const DbError &) {
        }
    }
}

void TfrmUsers::done(int result)
{
    // Committing an open cell editor first makes sure its value reaches the dataset before
    // FormClose posts.
    if (tvUsers->isEditing())
        tvUsers->commitEditing();
    (void)result;
    if (!m_closed)
        FormClose();
    // However it is closed (the close image too).
    TBaseDialog::done(mrOk);
}

void TfrmUsers::FormClose()
{
    // Set first so that the destructor does not run FormClose a second time.
    m_closed = true;
    postPending(adsAllUsers);
    adsAllUsers->close();
    Dataset *users = m_setup.users;
    postPending(users);
    if (users && users->isOpen()) {
        try {
            // Requeried so the main window's rows show the changes made here. Errors are ignored
            // because the window is closing.
            users->requery();
        } catch (const DbError &) {
        }
    }
    // The grid lets go of the main window's dataset before the window goes.
    m_grid.table->setDataset(nullptr);
}
