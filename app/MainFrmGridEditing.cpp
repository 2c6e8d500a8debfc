#include "app/MainFrmGridEditing.h"

#include "app/MainFrm.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/RightsVisibility.h"
#include "common/MessageBoxes.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "jobs/DateGroupPriorities.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace {

// Dataset field types whose old value an edit remembers.
bool NumericLike(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
    case QMetaType::QDate:
    case QMetaType::QDateTime:
    case QMetaType::QTime:
        return true;
    default:
        return false;
    }
}

} // namespace

TMainGridEditing::TMainGridEditing(TfrmMain &m, TMainSchedule &s) : QObject(&m), main(m), schedule(s)
{
    setObjectName(QStringLiteral("GridEditing"));
    // Locked until the user's rights unlock them.
    for (const char *name : {"colPlannedDlvDate", "colToBeShipped", "colShippedDate"})
        SetJobColumnEditable(QString::fromLatin1(name), false);
    installGridHooks();
    createPriorityButtons();
    schedule.session.adsSchedHeader->setOnPostError(
        [this](Dataset &ds, const DbError &e) { return adsSchedHeaderPostError(ds, e); });
    main.installEventFilter(this);
}

TMainGridEditing::~TMainGridEditing()
{
    if (Dataset *ds = schedule.session.adsSchedHeader)
        ds->setOnPostError(nullptr);
}

void TMainGridEditing::installGridHooks()
{
    GridHooks &h = schedule.tvJob->hooks();
    h.editingStarting = [this](const GridCellContext &cell) { return tvJobEditing(cell); };
    // A refused post was reported by the save-error handler; other write
    // failures (a value the row cannot take) go to the prompter.
    h.writeFailed = [this](const GridCellContext &, const QString &message) {
        if (m_postErrorReported) {
            m_postErrorReported = false;
            return;
        }
        TimedMessageBox(&main, message, ScheduleTexts::PostFailedCaption, MB_OK | MB_ICONWARNING);
    };
    // A change of the focused row or column ends the program's own edit.
    connect(schedule.tvJob, &BandedGridView::focusedRowChanged, this, [this](int) { main.InternalEdit = false; });
    connect(schedule.tvJob, &BandedGridView::focusedColumnChanged, this, [this](int) { main.InternalEdit = false; });
}

// --- editing rights ------------------------------------------------------------------------------

void TMainGridEditing::SetGridEditing(bool allowed)
{
    GridEditingAllowed = allowed;
    if (!allowed && schedule.tvJob->isEditing())
        schedule.tvJob->cancelEditing();
}

void TMainGridEditing::SetJobColumnEditable(const QString &column, bool editable)
{
    const QString key = column.toLower();
    if (editable)
        m_lockedColumns.remove(key);
    else
        m_lockedColumns.insert(key);
    if (!editable && schedule.tvJob->isEditing() && schedule.tvJob->editingColumn() >= 0
        && schedule.layoutJob.column(schedule.tvJob->editingColumn()).name.toLower() == key)
        schedule.tvJob->cancelEditing();
}

bool TMainGridEditing::JobColumnLocked(const QString &column) const
{
    return m_lockedColumns.contains(column.toLower());
}

bool TMainGridEditing::tvJobEditing(const GridCellContext &cell)
{
    if (!GridEditingAllowed || cell.column < 0 || cell.column >= schedule.layoutJob.columnCount())
        return false;
    const GridColumn &col = schedule.layoutJob.column(cell.column);
    if (JobColumnLocked(col.name))
        return false;
    // The edit in progress, as the validators and the quantity follow-up read it.
    GridEditState &st = schedule.EditState;
    st.EditFieldName = col.field;
    if (col.field.isEmpty())
        return true;
    main.InternalEdit = true;
    Dataset *ds = schedule.session.adsSchedHeader;
    if (ds->isOpen() && ds->hasField(col.field)) {
        const QVariant v = ds->value(col.field);
        if (NumericLike(v))
            st.EditOldValue = VarToFloatDef(v);
    }
    st.EditColumnIndex = cell.column;
    EditColumnPosition = schedule.tvJob->focusedVisibleColumn();
    return true;
}

// --- no lost edit ---------------------------------------------------------------------------------

void TMainGridEditing::PostPendingJobEdit()
{
    if (m_postingPending)
        return;
    m_postingPending = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_postingPending};

    BandedGridView *tv = schedule.tvJob;
    if (tv->isEditing() && !tv->commitEditing())
        tv->cancelEditing();   // a refused value was reported; it is not kept
    Dataset *ds = schedule.session.adsSchedHeader;
    if (!ds->isOpen() || !ds->isEditing())
        return;
    try {
        ds->post();
    } catch (const DbError &) {
        m_postErrorReported = false;
        try {
            ds->cancel();
        } catch (...) {
        }
    }
}

// --- save error ------------------------------------------------------------------------------------

PostErrorAction TMainGridEditing::adsSchedHeaderPostError(Dataset &, const DbError &)
{
    // The load's own passes stay quiet; a user's edit posted meanwhile does not.
    if (main.Loading && !m_postingPending)
        return PostErrorAction::Fail;
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    SetProgressVisible(false);
    AppTimedMessageBox(GridEditingTexts::SaveErrorText, GridEditingTexts::SaveErrorCaption, MB_OK);
    QGuiApplication::restoreOverrideCursor();
    m_postErrorReported = true;
    PostMessage(&main, WM_REOPENSCHEDULE);
    return PostErrorAction::Fail;
}

// --- selection ------------------------------------------------------------------------------------------

int TMainGridEditing::GetSelectedJobIds(BandedGridView &view)
{
    SuppressErrorReportsGuard quiet;
    SuppressErrorReports = true;
    SelectedIds.clear();
    Dataset *ds = schedule.session.adsSchedHeader;
    if (!ds->isOpen() || ds->isEmpty())
        return 0;
    const qint64 focused = schedule.FocusedJobId();
    const QVector<int> rows = view.selectedSourceRows();
    if (rows.isEmpty()) {
        SelectedIds << focused;
        return 1;
    }
    const int idField = ds->fieldIndex(Dataset::keyFieldName());
    for (int r : rows) {
        bool ok = idField >= 0 && r >= 0 && r < ds->recordCount();
        qint64 id = 0;
        if (ok) {
            const QVariant v = ds->value(r, idField);
            id = v.toLongLong(&ok);
        }
        if (!ok) {
            // Unreadable: the focused job alone.
            SelectedIds = {focused};
            return 1;
        }
        SelectedIds << id;
    }
    return int(SelectedIds.size());
}

int TMainGridEditing::GetSelectedJobIdsOfGrid()
{
    SelectedCount = GetSelectedJobIds(*schedule.tvJob);
    return SelectedCount;
}

void TMainGridEditing::ClearGridSelection()
{
    schedule.tvJob->clearRowSelection();
}

// --- priority buttons -------------------------------------------------------------------------------

void TMainGridEditing::createPriorityButtons()
{
    auto make = [this](const char *name, const QString &caption, const QString &hint) {
        auto *b = new QPushButton(caption, main.pnlHeader);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(28, 16);
        b->hide();   // the rights show them
        b->installEventFilter(this);
        return b;
    };
    btnPriorityUp = make("btnPriorityUp", QStringLiteral("Up"), QStringLiteral("Use Ctrl to move to very top"));
    btnPriorityDn = make("btnPriorityDn", QStringLiteral("Dn"), QStringLiteral("Use Ctrl to move to very bottom"));
    connect(btnPriorityUp, &QPushButton::clicked, this, [this] { btnPriorityUpClick(); });
    connect(btnPriorityDn, &QPushButton::clicked, this, [this] { btnPriorityDnClick(); });
    // They follow the label wherever the title strip puts it.
    main.lblPriority->installEventFilter(this);
    placePriorityButtons();
}

void TMainGridEditing::placePriorityButtons()
{
    const QRect l = main.lblPriority->geometry();
    const int y = l.center().y() - btnPriorityUp->height() / 2;
    btnPriorityUp->move(l.right() + 5, y);
    btnPriorityDn->move(btnPriorityUp->geometry().right() + 3, y);
}

void TMainGridEditing::btnPriorityMouseUp(bool up, Qt::KeyboardModifiers modifiers)
{
    PostPendingJobEdit();
    if (GetSelectedJobIdsOfGrid() <= 0)
        return;
    schedule.TopRowIndex = schedule.tvJob->topVisibleRow();
    DateGroupEnv env = schedule.priorityEnv();
    env.TopRowIndex = std::max(0, schedule.TopRowIndex);
    const QList<qint64> ids(SelectedIds.begin(), SelectedIds.begin() + SelectedCount);
    try {
        MovePriorities(env, ids, up, modifiers == Qt::ControlModifier);
    } catch (const std::exception &) {
    }
    schedule.BulkUpdate = false;
    ClearGridSelection();
    schedule.tvJob->setFocus();
}

// --- the window ---------------------------------------------------------------------------------------

bool TMainGridEditing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == main.lblPriority && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placePriorityButtons();
    if ((watched == btnPriorityUp || watched == btnPriorityDn) && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        auto *b = static_cast<QPushButton *>(watched);
        if (me->button() == Qt::LeftButton && b->rect().contains(me->position().toPoint()))
            btnPriorityMouseUp(watched == btnPriorityUp, me->modifiers());
    }
    // Another window took the activation: what was typed is saved now. A
    // modal dialog the program opened over the window works on its own.
    if (watched == &main && event->type() == QEvent::ActivationChange && !main.isActiveWindow()
        && !QApplication::activeModalWidget() && !main.Terminating)
        PostPendingJobEdit();
    return false;
}

TMainGridEditing *GridEditingOf(TfrmMain &main)
{
    return main.findChild<TMainGridEditing *>(QStringLiteral("GridEditing"), Qt::FindDirectChildrenOnly);
}

void InstallGridEditingWiring(MainWindowHooks &hooks)
{
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        if (!s || GridEditingOf(m))
            return;
        auto *e = new TMainGridEditing(m, *s);

        // Every place that used to post the pending edit silently.
        ChainAfter(m.Hooks.postPendingEdit, [e](TfrmMain &) { e->PostPendingJobEdit(); });
        s->hooks.postPendingEdit = [e] { e->PostPendingJobEdit(); };
        ChainAfter(s->session.hooks.beforeSwitch, [e, &m] {
            e->PostPendingJobEdit();
            if (TMainGridPaint *p = GridPaintOf(m))
                for (QLabel *l : {p->lblLumarestUpdate, p->lblMultiple, p->lblMarked, p->lblDone})
                    l->hide();
            if (m.Hooks.closeSidePanels)
                m.Hooks.closeSidePanels(m);
        });

        if (TMainRights *r = RightsOf(m)) {
            r->gridEditingTarget = [e](bool allowed) { e->SetGridEditing(allowed); };
            r->columnEditableTarget = [e](const QString &column, bool editable) {
                e->SetJobColumnEditable(column, editable);
            };
        }
    });
}
