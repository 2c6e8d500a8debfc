/*
 * Puts the job grid's editing under the main window's control. It locks columns until rights open
 * them, opens two line-edit pop-ups over the focused cell (hours, and numbers or notes), runs its
 * own validators ahead of any earlier ones, places the priority Up/Dn buttons and saves a pending
 * edit when the window loses activation. Starting an edit fills schedule.EditState, which the
 * validators and follow-up posts read. Much of the work is deferred through PostMessage to
 * handlers that InstallGridEditingWiring registers. main.InternalEdit marks the program's own edit
 * in progress and is set and cleared across most methods, while m_postingPending blocks re-entry
 * into PostPendingJobEdit.
 */
#include "app/MainFrmGridEditing.h"

#include "app/AdminRequests.h"
#include "app/MainFrm.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/ProgramEntry.h"
#include "app/RightsVisibility.h"
#include "common/MessageBoxes.h"
#include "common/SuppressErrorReportsGuard.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "common/ProgramGlobals.h"
#include "grid/JobGrid.h"
#include "grid/JobGridEditRules.h"
#include "grid/JobGridPaint.h"
#include "jobs/DateGroupPriorities.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/HeldSqliteVfs.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpressionValidator>

// The category for warnings about entries that were dropped or refused, so that no lost value goes
// unlogged.
Q_LOGGING_CATEGORY(lcGridEditing, "tarnwick.gridediting")

namespace {

// Dataset field types whose old value an edit remembers.
bool NumericLike(const QVariant &v)
{
    // Numbers, booleans and date or time values count. Only for these is the old value kept as a
    // float: recordFocusedEdit stores 0.0 for any other type, and tvJobEditing keeps the previous
    // EditOldValue.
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

// Parented to the main window, so it is deleted with it. The three columns are locked before any
// hook can start an edit, and the editors exist before the hooks that test their visibility.
TMainGridEditing::TMainGridEditing(TfrmMain &m, TMainSchedule &s) : QObject(&m), main(m), schedule(s)
{
    setObjectName(QStringLiteral("GridEditing"));
    // Locked until the user's rights unlock them.
    for (const char *name : {"colPlannedDlvDate", "colToBeShipped", "colShippedDate"})
        SetJobColumnEditable(QString::fromLatin1(name), false);
    createPopupEditors();
    installGridHooks();
    createPriorityButtons();
    createGridMenu();
    createBundlingMenu();
    // The post-error handler's return value decides whether a refused post fails;
    // adsSchedHeaderPostError always answers Fail.
    m_list = schedule.session.adsSchedHeader;
    m_list->setOnPostError([this](Dataset &ds, const DbError &e) { return adsSchedHeaderPostError(ds, e); });
    // The window is filtered for activation changes and the grid for FocusIn; both are handled in
    // eventFilter.
    main.installEventFilter(this);
    schedule.tvJob->installEventFilter(this);
}

// Clears the handler so that the dataset cannot call back into an object already being destroyed.
TMainGridEditing::~TMainGridEditing()
{
    // The window lets go of the schedule's datasets before its parts.
    if (m_list)
        m_list->setOnPostError(nullptr);
}

void TMainGridEditing::installGridHooks()
{
    // The hooks are changed through a reference, so the grid sees every replacement and chain made
    // below.
    GridHooks &h = schedule.tvJob->hooks();
    h.editingStarting = [this](const GridCellContext &cell) { return tvJobEditing(cell); };
    // A refused post was reported by the save-error handler; other write
    // failures (a value the row cannot take) go to the prompter.
    h.writeFailed = [this](const GridCellContext &, const QString &message) {
        ReportRefusedPost(message);
    };
    // The earlier validator is captured so that this one runs first. When ValidateEdit returns
    // nullopt, as it does for ToBeShipped, the earlier one still decides, and with none the value
    // is accepted.
    const auto previousValidate = h.validate;
    h.validate = [this, previousValidate](const GridCellContext &cell, QVariant &value) {
        if (const std::optional<GridValidation> mine = ValidateEdit(cell, value))
            return *mine;
        return previousValidate ? previousValidate(cell, value) : GridValidation::Accept();
    };
    // Date changes that the fab-date state reports go through the same queue as the ToBeShipped
    // validator, so both are filtered by DateGroupField.
    schedule.FabDateState.QueueRecurringAutoAdd = [this](const QString &field, double date) {
        QueueRecurringAutoAdd(field, date);
    };
    // Closing the truck colour's drop-down saves the choice at once.
    ChainAfter(h.dropDownClosed, [this](const GridCellContext &cell) {
        // The cell.column >= 0 test keeps a cell without a column from matching when the truck
        // colour column is absent from the layout.
        if (cell.column >= 0 && cell.column == schedule.layoutJob.columnOf(QStringLiteral("colTruckColorCode")))
            PostMessage(&main, WM_POSTPENDINGEDIT);
    });
    // The records rules found a mismatch: the legend waits for the painting.
    ChainAfter(schedule.hooks.ruleOutcome, [this](const JobRuleOutcome &outcome) {
        // Only an outcome flagged hideErrorLegend hides the legend; otherwise the label is left as
        // it is.
        if (!outcome.hideErrorLegend)
            return;
        if (TMainGridPaint *paint = GridPaintOf(main))
            paint->lblError->hide();
    });
    // mouseDown and keyPress return true when this class consumed the input. The key-up handler is
    // chained, so earlier key-up work still runs.
    h.mouseDown = [this](GridMouseDownInfo &info) { return tvJobMouseDown(info); };
    h.keyPress = [this](QKeyEvent *event) { return tvJobKeyPress(event); };
    ChainAfter(h.keyUp, [this](QKeyEvent *event) { tvJobKeyUp(event); });
    // Every refilter of the rows expands the groups again once idle.
    connect(&schedule.groupJob, &GridGroupModel::regrouped, this, [this] { main.RequestRegroup(); });
    // A change of the focused row or column ends the program's own edit.
    connect(schedule.tvJob, &BandedGridView::focusedRowChanged, this, [this](int) { main.InternalEdit = false; });
    // Moving to another column ends the program's own edit in the same way a row change does.
    connect(schedule.tvJob, &BandedGridView::focusedColumnChanged, this, [this](int) { main.InternalEdit = false; });
}

// --- mouse and keys -------------------------------------------------------------------------------

bool TMainGridEditing::mayTypeEdit() const
{
    // Typing into the pop-up editors needs admin or system-admin rights outside a restricted
    // session.
    const auto &r = main.Settings.rights;
    return (r.AdminRights || r.SysAdminRights) && !RestrictedSession;
}

// Returns true when the click is consumed, for example when a menu opened; false leaves it to the
// grid. Setting info.startDrag asks the grid to begin a drag. Any click on an open list hides the
// overlay panels and stops the hover timer, even one that goes no further.
bool TMainGridEditing::tvJobMouseDown(GridMouseDownInfo &info)
{
    Dataset *ds = schedule.session.adsSchedHeader;
    if (!ds->isOpen())
        return false;
    TMainGridPaint *paint = GridPaintOf(main);
    if (paint)
        paint->HideOverlayPanels();
    main.HoverTimer->setEnabled(false);
    if (info.hit.kind == GridHitKind::ExpandButton)
        return false;
    const bool bundling = paint && paint->env.BundlingAllowed;
    auto forgetHover = [paint] {
        if (paint) {
            paint->HoverColumn = -1;
            paint->HoverRecord = -1;
        }
    };
    // On an empty list a right click is consumed even while bundling, though the grid menu only
    // opens when bundling is off.
    if (info.button == Qt::RightButton && ds->isEmpty()) {
        if (!bundling && paint)
            paint->PopupMenuGrid->popup(info.globalPos);
        return true;
    }
    // The cell editor's edit holds InternalEdit until the cell is left; a
    // right click on a cell leaves it as a move to another cell would, so the
    // grid's menu comes up on the edited row too. A pop-up editor still open
    // keeps the click away.
    if (main.InternalEdit && info.button == Qt::RightButton && info.hit.kind == GridHitKind::Cell
        && !edtPopupHours->isVisible() && !edtPopupSpecial->isVisible())
        main.InternalEdit = false;
    // While an edit of the program's own is still live, the grid handles the click itself.
    if (main.InternalEdit)
        return false;
    // The row indicator and the gaps between records are drag handles.
    if (info.hit.kind == GridHitKind::RowIndicator || info.hit.kind == GridHitKind::RecordGap) {
        info.startDrag = true;
        return false;
    }
    if (info.hit.kind != GridHitKind::Cell)
        return false;
    // In bundling mode the bundling pop-up decides; if none is set, the click is swallowed.
    if (bundling) {
        forgetHover();
        return bundlingPopup ? bundlingPopup(info) : true;
    }
    if (info.button == Qt::RightButton) {
        forgetHover();
        if (paint)
            paint->PopupMenuGrid->popup(info.globalPos);
        return true;
    }
    // A left click by a user who may type starts a drag. In no-warehouse mode, a focused Weight,
    // Hds or Location column opens the special editor on the cell's own value instead.
    if (info.button == Qt::LeftButton && mayTypeEdit()) {
        info.startDrag = true;
        const int column = schedule.tvJob->focusedColumn();
        if (NoneWarehouseMode && column >= 0) {
            const QString field = schedule.layoutJob.column(column).field;
            for (const char *f : {"Weight", "Hds", "Location"})
                if (field.compare(QLatin1String(f), Qt::CaseInsensitive) == 0)
                    return OpenSpecialEditor(QString(), false);
        }
    }
    return false;
}

// Only the first printable character of the key text counts, and only when the grid's own cell
// editor is closed and a cell is focused. Returns true when a pop-up opened, so the key is used to
// start it.
bool TMainGridEditing::tvJobKeyPress(QKeyEvent *event)
{
    if (!mayTypeEdit() || schedule.tvJob->isEditing() || event->text().isEmpty())
        return false;
    const QChar c = event->text().front();
    if (!c.isPrint())
        return false;
    const int column = schedule.tvJob->focusedColumn();
    if (column < 0 || schedule.tvJob->focusedSourceRow() < 0)
        return false;
    const GridColumn &col = schedule.layoutJob.column(column);
    // An hours key opens the hours editor only on a column whose caption contains "Hours" and that
    // is not colPostedHours. On any other column the key is passed on without checking the special
    // fields.
    if (IsHoursKey(c)) {
        if (col.caption.contains(QLatin1String("Hours"))
            && col.name.compare(QLatin1String("colPostedHours"), Qt::CaseInsensitive) != 0)
            return OpenHoursEditor(c);
        return false;
    }
    // Typing also reaches ToBeShipped, which a mouse click does not open.
    if (NoneWarehouseMode)
        for (const char *f : {"Weight", "Hds", "ToBeShipped", "Location"})
            if (col.field.compare(QLatin1String(f), Qt::CaseInsensitive) == 0)
                return OpenSpecialEditor(QString(c), true);
    return false;
}

// Acts on key release, after the grid has handled the press.
void TMainGridEditing::tvJobKeyUp(QKeyEvent *event)
{
    // In the cell editor an F is text (Ctrl+R there is the refresh shortcut's).
    if (event->key() == Qt::Key_F) {
        // Inside the cell editor an F is text, so the find runs only outside it.
        if (findJob && !schedule.tvJob->isEditing())
            findJob();
    } else if (event->key() == Qt::Key_Escape) {
        // Esc ends the program's own edit whatever else it did.
        main.InternalEdit = false;
    }
}

// --- pop-up editors ------------------------------------------------------------------------------------

void TMainGridEditing::createPopupEditors()
{
    // The editors are children of the grid's viewport, so placeOverFocusedCell can take their
    // geometry from the grid's cell rectangle.
    QWidget *viewport = schedule.tvJob->viewport();
    edtPopupHours = new QLineEdit(viewport);
    edtPopupHours->setObjectName(QStringLiteral("edtPopupHours"));
    // The pattern limits what can be typed. The filter handles Enter, Esc and the "/" key.
    edtPopupHours->setValidator(new QRegularExpressionValidator(HoursEntryPattern(), edtPopupHours));
    edtPopupHours->hide();
    edtPopupHours->installEventFilter(this);
    // The grid-look part made it for its hover pop-up; one editor serves both.
    edtPopupSpecial = viewport->findChild<QLineEdit *>(QStringLiteral("edtPopupSpecial"));
    // Created here only when the paint part has not already made it.
    if (!edtPopupSpecial) {
        edtPopupSpecial = new QLineEdit(viewport);
        edtPopupSpecial->setObjectName(QStringLiteral("edtPopupSpecial"));
        edtPopupSpecial->hide();
    }
    edtPopupSpecial->installEventFilter(this);
}

// Fills EditState from the focused cell and records the job in PopupJobId, so that Enter can later
// check the job is still current. Returns false when there is no open, non-empty list, no focused
// cell, or no matching field.
bool TMainGridEditing::recordFocusedEdit()
{
    BandedGridView *tv = schedule.tvJob;
    Dataset *ds = schedule.session.adsSchedHeader;
    const int column = tv->focusedColumn();
    if (!ds->isOpen() || ds->isEmpty() || column < 0 || tv->focusedSourceRow() < 0)
        return false;
    const GridColumn &col = schedule.layoutJob.column(column);
    if (col.field.isEmpty() || !ds->hasField(col.field))
        return false;
    GridEditState &st = schedule.EditState;
    st.EditFieldName = col.field;
    const QVariant v = ds->value(col.field);
    // A text field's old value is stored as 0.0.
    st.EditOldValue = NumericLike(v) ? VarToFloatDef(v) : 0.0;
    st.EditColumnIndex = column;
    EditColumnPosition = tv->focusedVisibleColumn();
    PopupJobId = CurrentJobRowId(*ds);
    return true;
}

// The row is scrolled into view before its rectangle is read, so the rectangle describes a visible
// cell.
void TMainGridEditing::placeOverFocusedCell(QLineEdit *editor)
{
    BandedGridView *tv = schedule.tvJob;
    tv->scrollToRow(tv->focusedVisibleRow());
    editor->setGeometry(tv->cellRect(tv->focusedVisibleRow(), tv->focusedColumn()));
    editor->show();
    editor->raise();
    editor->setFocus(Qt::OtherFocusReason);
}

// Returns false without showing anything when there is no cell to edit.
bool TMainGridEditing::OpenHoursEditor(QChar typed)
{
    if (!recordFocusedEdit())
        return false;
    // Set before the editor takes the focus, so the mouse and key handlers leave the grid alone
    // while it is open.
    main.InternalEdit = true;
    edtPopupHours->setText(HoursEditorStartText(typed));
    placeOverFocusedCell(edtPopupHours);
    // The cursor goes after the typed start so that the next keys append to it.
    edtPopupHours->setCursorPosition(edtPopupHours->text().size());
    return true;
}

// From typing, the text starts with the typed character. Otherwise it shows the field's note, or
// the field itself when the note is empty: a Weight of 12 with an empty Special shows "12", while
// Location shows its text as it is.
bool TMainGridEditing::OpenSpecialEditor(const QString &typed, bool fromTyping)
{
    if (!recordFocusedEdit())
        return false;
    Dataset *ds = schedule.session.adsSchedHeader;
    const QString field = schedule.EditState.EditFieldName;
    QString text = typed;
    if (!fromTyping) {
        QString note;
        if (field.compare(QLatin1String("Weight"), Qt::CaseInsensitive) == 0)
            note = QStringLiteral("Special");
        else if (field.compare(QLatin1String("Hds"), Qt::CaseInsensitive) == 0)
            note = QStringLiteral("HdsNote");
        else if (field.compare(QLatin1String("Location"), Qt::CaseInsensitive) == 0)
            note = QStringLiteral("LocationNote");
        // For a field with no note the name stays empty, and the text falls back to the field's
        // value.
        text = ds->hasField(note) ? VarToStrDef(ds->value(note)) : QString();
        if (text.isEmpty()) {
            const QVariant v = ds->value(field);
            text = note == QLatin1String("LocationNote") ? VarToStrDef(v) : QString::number(VarToIntDef(v));
        }
    }
    main.InternalEdit = true;
    // Marks the shared editor as a real editor rather than the hover pop-up, which changes how
    // eventFilter treats its keys and focus loss.
    if (TMainGridPaint *paint = GridPaintOf(main))
        paint->HoverPopupShown = false;
    edtPopupSpecial->setText(text);
    // The starting text lets CancelOpenEditors tell an untouched value from a typed one. When
    // opened by typing it is left empty, so any text counts as typed.
    m_specialStartText = fromTyping ? QString() : text;
    placeOverFocusedCell(edtPopupSpecial);
    if (fromTyping)
        edtPopupSpecial->setCursorPosition(text.size());
    else
        edtPopupSpecial->selectAll();
    return true;
}

// If the list's current row is no longer the job the editor opened on, the entry is logged and
// refused rather than written to another job.
bool TMainGridEditing::onPopupJob(const QString &text)
{
    if (OnJobRow(*schedule.session.adsSchedHeader, PopupJobId))
        return true;
    qCWarning(lcGridEditing).noquote() << "The entry" << ('"' + text + '"') << "typed for field"
                                       << schedule.EditState.EditFieldName << "of job ID" << PopupJobId
                                       << "was not saved: the job is no longer in the list";
    return false;
}

// Posts the edit through the shared quantity follow-up, then moves to the next column. With
// visible column 3 focused, the message carries 4; with none focused (-1) it carries 0, which
// FocusColumn ignores.
void TMainGridEditing::finishPopupEdit()
{
    PostQuantityEdit(*schedule.session.adsSchedHeader, schedule.EditState, &main);
    PostMessage(&main, WM_FOCUSCOLUMN, schedule.tvJob->focusedVisibleColumn() + 1);
    schedule.tvJob->setFocus(Qt::OtherFocusReason);
}

// Writes the typed hours into the recorded field of the current row, then finishes the edit.
void TMainGridEditing::edtPopupHoursEnter()
{
    Dataset *ds = schedule.session.adsSchedHeader;
    const QString field = schedule.EditState.EditFieldName;
    if (!onPopupJob(edtPopupHours->text())) {
        edtPopupHours->hide();
        schedule.tvJob->setFocus(Qt::OtherFocusReason);
        return;
    }
    // A database error while writing is shown in a timed box, and finishPopupEdit still runs
    // afterwards.
    if (ds->isOpen() && !ds->isEmpty() && ds->hasField(field)) {
        try {
            if (!ds->isEditing())
                ds->edit();
            ds->setValue(field, HoursEntryValue(edtPopupHours->text()));
        } catch (const DbError &e) {
            TimedMessageBox(&main, e.message(), ScheduleTexts::PostFailedCaption, MB_OK | MB_ICONWARNING);
        }
    }
    finishPopupEdit();
}

// Only an entry ReadSpecialEntry reads as a number goes further. Its value is stored and applied
// later through WM_APPLYPOPUPVALUE, tagged with the job it was typed for.
void TMainGridEditing::edtPopupSpecialPropertiesValidate()
{
    const SpecialEntry entry = ReadSpecialEntry(edtPopupSpecial->text());
    if (!entry.number)
        return;
    SpecialValue = entry.value;
    PostMessage(&main, WM_APPLYPOPUPVALUE, WPARAM(PopupJobId));
}

// A number is first queued through the validator. The text is also stored in a note field: for
// Location, in LocationNote when that already holds text and in Location otherwise. For the other
// fields it goes to their note only when ParseIntText gives 0 and the text is not "0".
void TMainGridEditing::edtPopupSpecialEnter()
{
    if (!onPopupJob(edtPopupSpecial->text())) {
        edtPopupSpecial->hide();
        schedule.tvJob->setFocus(Qt::OtherFocusReason);
        return;
    }
    edtPopupSpecialPropertiesValidate();
    Dataset *ds = schedule.session.adsSchedHeader;
    const QString field = schedule.EditState.EditFieldName;
    const QString text = edtPopupSpecial->text();
    QString target;
    if (field.compare(QLatin1String("Location"), Qt::CaseInsensitive) == 0) {
        target = VarToStrDef(ds->value(QStringLiteral("LocationNote"))).isEmpty() ? QStringLiteral("Location")
                                                                                   : QStringLiteral("LocationNote");
    } else if (ParseIntText(text) == 0 && text != QLatin1String("0")) {
        if (field.compare(QLatin1String("Weight"), Qt::CaseInsensitive) == 0)
            target = QStringLiteral("Special");
        else if (field.compare(QLatin1String("Hds"), Qt::CaseInsensitive) == 0)
            target = QStringLiteral("HdsNote");
        else if (field.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) == 0)
            target = QStringLiteral("OutNote");
    }
    if (!target.isEmpty() && ds->isOpen() && !ds->isEmpty() && ds->hasField(target)) {
        try {
            if (!ds->isEditing())
                ds->edit();
            ds->setValue(target, text);
        } catch (const DbError &e) {
            TimedMessageBox(&main, e.message(), ScheduleTexts::PostFailedCaption, MB_OK | MB_ICONWARNING);
        }
    }
    finishPopupEdit();
}

// Runs from the deferred message. It moves to the tagged job when the focus has left it, and gives
// up if the job cannot be found or the search throws.
void TMainGridEditing::ApplyPopupValue(qint64 jobId)
{
    Dataset *ds = schedule.session.adsSchedHeader;
    if (!ds->isOpen() || ds->isEmpty())
        return;
    if (jobId > 0 && schedule.FocusedJobId() != jobId) {
        try {
            if (!ds->locateId(jobId))
                return;
        } catch (const DbError &) {
            return;
        }
    }
    // A cancel or focus loss in the meantime clears InternalEdit, and with it the queued value is
    // dropped.
    if (!main.InternalEdit)
        return;
    // Only Weight and Hds take the numeric value. ToBeShipped also queues the message but ends
    // here.
    const QString field = schedule.EditState.EditFieldName;
    if (field.compare(QLatin1String("Weight"), Qt::CaseInsensitive) != 0
        && field.compare(QLatin1String("Hds"), Qt::CaseInsensitive) != 0)
        return;
    changeFocusedJob([&](Dataset &d) { d.setValue(field, SpecialValue); });
}

// Cancels the grid's cell editor and hides both pop-ups without saving, and logs each one that
// held typed text. Rights requests call this through cancelGridEdits.
void TMainGridEditing::CancelOpenEditors()
{
    BandedGridView *tv = schedule.tvJob;
    Dataset *ds = schedule.session.adsSchedHeader;
    // Names the job and field of an entry that is dropped, so that its loss
    // is not silent.
    auto logDropped = [ds](int row, const QString &field, const QString &text) {
        QString job;
        qint64 id = 0;
        try {
            if (ds->isOpen() && row >= 0 && row < ds->recordCount()) {
                // The job as the grid shows it ("Job #"), else its family key.
                for (const char *name : {"JobNumber", "JobID"})
                    if (job.isEmpty() && ds->hasField(QLatin1String(name)))
                        job = VarToStrDef(ds->value(row, QLatin1String(name)));
                id = VarToIntDef(ds->value(row, Dataset::keyFieldName()));
            }
        } catch (...) {
        }
        if (job.isEmpty())
            job = QStringLiteral("?");
        qCWarning(lcGridEditing).noquote() << "Suspended for maintenance: the entry" << ('"' + text + '"')
                                           << "typed for field" << field << "of job" << job << "(ID"
                                           << QString::number(id) + ")" << "was cancelled, not saved";
    };
    // The row, column and text are read before cancelEditing, which closes the editor they come
    // from.
    if (tv->isEditing()) {
        const int row = tv->editingSourceRow();
        const int column = tv->editingColumn();
        const bool typed = tv->editorTextChanged();
        const QString text = tv->activeEditor()->text();
        tv->cancelEditing();
        if (typed && column >= 0 && column < schedule.layoutJob.columnCount())
            logDropped(row, schedule.layoutJob.column(column).field, text);
    }
    // The pop-ups always edit the focused row, so their dropped entries are logged against it.
    const int focusedRow = ds->isOpen() && !ds->isEmpty() ? ds->row() : -1;
    TMainGridPaint *paint = GridPaintOf(main);
    const bool hover = paint && paint->HoverPopupShown;
    for (QLineEdit *editor : {edtPopupHours, edtPopupSpecial}) {
        if (editor->isHidden())
            continue;
        // The hours editor opens with a typed character; the board's editor
        // may have opened on the cell's own value.
        const bool typed = editor == edtPopupHours || (!hover && editor->text() != m_specialStartText);
        const QString text = editor->text();
        // Hiding a focused editor would pass the focus on as a Tab.
        if (editor->hasFocus())
            tv->setFocus(Qt::OtherFocusReason);
        editor->hide();
        if (typed)
            logDropped(focusedRow, schedule.EditState.EditFieldName, text);
    }
    // Both flags are reset even when no editor was open, so later clicks and keys reach the grid.
    if (paint)
        paint->HoverPopupShown = false;
    main.InternalEdit = false;
}

// Index 0 or below is ignored, and any error from the grid is swallowed, since the move is only a
// convenience after a post.
void TMainGridEditing::FocusColumn(int visibleIndex)
{
    try {
        if (visibleIndex > 0)
            schedule.tvJob->setFocusedVisibleColumn(visibleIndex);
    } catch (...) {
    }
}

// --- validators ------------------------------------------------------------------------------------

std::optional<GridValidation> TMainGridEditing::ValidateEdit(const GridCellContext &cell, QVariant &value)
{
    // Returns a verdict when this class judges the column, or nullopt to hand the value on to the
    // earlier validator. An out-of-range column or a missing jobGrid is always handed on.
    if (cell.column < 0 || cell.column >= schedule.layoutJob.columnCount() || !schedule.jobGrid)
        return std::nullopt;
    const GridColumn &col = schedule.layoutJob.column(cell.column);
    const JobGridValidator kind = schedule.jobGrid->Validator(cell.column);
    Dataset &ds = *schedule.session.adsSchedHeader;
    const GridValidation handled = GridValidation::Accept();
    // Shared-validator columns record the edit in EditState first. ValidateQuantityEdit may then
    // refuse the value, with no message, or replace it.
    if (UsesSharedColumnValidator(col.name)) {
        // colPropertiesValidate
        schedule.EditState.EditFieldName = col.field;
        schedule.EditState.EditColumnIndex = cell.column;
        const ValidatorVerdict verdict = ValidateQuantityEdit(ds, schedule.EditState, value, &main);
        if (verdict.refused)
            return GridValidation::Refuse(QString());
        value = verdict.value;
        return handled;
    }
    switch (kind) {
    // Quantity columns outside the shared set are accepted as typed.
    case JobGridValidator::Quantity:
        return handled;   // outside the shared validator's columns: taken as entered
    // The renumbering is deferred to a message carrying the focused job (0 on an empty list) and
    // the typed number. The value itself is accepted now.
    case JobGridValidator::Priority: {
        // colPriorityPropertiesValidate
        const qint64 id = ds.isOpen() && !ds.isEmpty() ? schedule.FocusedJobId() : 0;
        PostMessage(&main, WM_RENUMBERPRIORITY, WPARAM(id), LPARAM(ParseIntText(value)));
        return handled;
    }
    // Queues the recurring add, then returns nullopt so the earlier validator still judges the
    // date.
    case JobGridValidator::ToBeShipped:
        // colToBeShippedPropertiesValidate
        QueueRecurringAutoAdd(QStringLiteral("ToBeShipped"), ParseDate(value));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Acts only for the field that dates are grouped by and only for a nonzero date. A second call
// before the message is handled overwrites RecurringAddDate, so the last date wins.
void TMainGridEditing::QueueRecurringAutoAdd(const QString &field, double date)
{
    if (field != schedule.DateGroupField || date == 0)
        return;
    RecurringAddDate = date;
    PostMessage(&main, WM_RECURRINGAUTOADD);
}

// --- editing rights ------------------------------------------------------------------------------

void TMainGridEditing::SetGridEditing(bool allowed)
{
    // Withdrawing the right also ends an edit already in progress.
    GridEditingAllowed = allowed;
    if (!allowed && schedule.tvJob->isEditing())
        schedule.tvJob->cancelEditing();
}

// Column names are stored lowercased, so "ColShippedDate" and "colShippedDate" lock the same
// column. Locking the column under edit cancels that edit.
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

// The gate for the grid's own cell editor: returning false refuses the edit. A column with no
// field may be edited, but it does not set InternalEdit or the old value.
bool TMainGridEditing::tvJobEditing(const GridCellContext &cell)
{
    if (!GridEditingAllowed || cell.column < 0 || cell.column >= schedule.layoutJob.columnCount())
        return false;
    const GridColumn &col = schedule.layoutJob.column(cell.column);
    if (JobColumnLocked(col.name))
        return false;
    // The drivers' and truck colours' lists open in the focused row's gold.
    const bool gold = col.name.compare(QLatin1String("colDriver"), Qt::CaseInsensitive) == 0
                      || col.name.compare(QLatin1String("colTruckColorCode"), Qt::CaseInsensitive) == 0;
    // Every other column's editor takes the grid's content style, so the gold does not carry over.
    schedule.tvJob->setEditorStyle(gold ? JobGridStyles::cxSGoldBlk : schedule.tvJob->contentStyle());
    // The edit in progress, as the validators and the quantity follow-up read it.
    GridEditState &st = schedule.EditState;
    st.EditFieldName = col.field;
    if (col.field.isEmpty())
        return true;
    main.InternalEdit = true;
    Dataset *ds = schedule.session.adsSchedHeader;
    if (ds->isOpen() && ds->hasField(col.field)) {
        const QVariant v = ds->value(col.field);
        // For a non-numeric field, EditOldValue keeps whatever the previous edit left there.
        if (NumericLike(v))
            st.EditOldValue = VarToFloatDef(v);
    }
    st.EditColumnIndex = cell.column;
    EditColumnPosition = schedule.tvJob->focusedVisibleColumn();
    return true;
}

// --- no lost edit ---------------------------------------------------------------------------------

void TMainGridEditing::PostPendingJobEdit(bool listClosing)
{
    // Nothing once the window has let go of the schedule.
    if (m_postingPending || !m_list || !main.Branches)
        return;
    // The flag blocks re-entry while a post runs, for example from a hook or from the error box's
    // event loop. Reset clears it on every exit, including an exception.
    m_postingPending = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_postingPending};

    BandedGridView *tv = schedule.tvJob;
    // A value the grid refuses is dropped rather than left in the editor.
    if (tv->isEditing() && !tv->commitEditing())
        tv->cancelEditing();   // a refused value was reported; it is not kept
    // The edit's follow-up posts the row with it, as after Return.
    if (applyPendingEdits)
        applyPendingEdits(listClosing);
    // A row still in edit after the follow-ups is written as it stands by a change that alters
    // nothing.
    Dataset *ds = m_list;
    if (ds->isOpen() && ds->isEditing())
        changeFocusedJob([](Dataset &) {});   // the row as it stands
    // Settled families are checked only when the list is closing.
    if (listClosing && checkSettledFamilies)
        checkSettledFamilies();
}

// --- save error ------------------------------------------------------------------------------------

PostErrorAction TMainGridEditing::adsSchedHeaderPostError(Dataset &ds, const DbError &error)
{
    // The load's own passes stay quiet; a user's edit posted meanwhile does not.
    if (main.Loading && !m_postingPending)
        return PostErrorAction::Fail;
    // Every path answers Fail. The job number is read defensively because the row may be in a bad
    // state.
    QString jobNumber;
    try {
        if (ds.hasField(QStringLiteral("JobNumber")))
            jobNumber = VarToTrimmedStr(ds.value(QStringLiteral("JobNumber")));
    } catch (...) {
    }
    qCWarning(lcGridEditing).noquote() << "A post of job" << jobNumber << "was refused:" << error.message();
    // A refusal in words (a file beside the schedule, a folder this account
    // may not write) is told as it is: no outside change, no repair to run.
    const QString refused = HeldSqliteRefusalIn(error.message());
    // The poll runs inside the box: it must not post this edit again until
    // the reopen drops it.
    m_postHeld = PostHeld::BoxShowing;
    showSaveError(refused.isEmpty() ? GridEditingTexts::SaveErrorText : refused);
    // After the box closes, posts stay held until the schedule reopens; the requests' gridPostHeld
    // hook reads this through PostHeldBack.
    m_postHeld = PostHeld::UntilReopen;
    // Remembered so that the same refusal, reported again by the follow-up or the write-failed
    // hook, is not shown a second time.
    m_reportedPostError = error.message();
    // The reopen is deferred, so that it runs after the failed post has unwound.
    PostMessage(&main, WM_REOPENSCHEDULE);
    return PostErrorAction::Fail;
}

// Shows an arrow cursor and hides the progress while the box is up, and restores the cursor
// afterwards.
void TMainGridEditing::showSaveError(const QString &text)
{
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    SetProgressVisible(false);
    AppTimedMessageBox(text, GridEditingTexts::SaveErrorCaption, MB_OK);
    QGuiApplication::restoreOverrideCursor();
}

// Always logs. The box is skipped only when the error equals the refusal already shown. The
// remembered text is cleared either way, so only the next report is silenced: after "disk I/O
// error" was shown, an identical follow-up is only logged, and a third identical one is shown.
void TMainGridEditing::ReportFailedFollowUp(const QString &jobNumber, const QString &error)
{
    qCWarning(lcGridEditing).noquote() << "The follow-up of an edit of job" << jobNumber
                                       << "was not saved:" << error;
    const bool reported = !m_reportedPostError.isEmpty() && error == m_reportedPostError;
    m_reportedPostError.clear();
    if (!reported)
        showSaveError(GridEditingTexts::FollowUpNotSavedText(jobNumber) + error);
}

// Same de-duplication as the follow-up report, with the write-failed hook's message.
void TMainGridEditing::ReportRefusedPost(const QString &message)
{
    const bool reported = !m_reportedPostError.isEmpty() && message == m_reportedPostError;
    m_reportedPostError.clear();
    if (!reported)
        TimedMessageBox(&main, message, ScheduleTexts::PostFailedCaption, MB_OK | MB_ICONWARNING);
}

// --- selection ------------------------------------------------------------------------------------------

int TMainGridEditing::GetSelectedJobIds(BandedGridView &view)
{
    // Error reports are suppressed while ids are read. Returns 0 with an empty list on a closed or
    // empty list. With no selection it returns the focused job alone, and one unreadable row
    // collapses the whole result to the focused job.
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

// The count is kept in SelectedCount, since btnPriorityMouseUp takes only that many ids from
// SelectedIds.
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
    // The buttons never take the focus, so a press leaves the grid and its editors focused. They
    // are filtered so that a release reports its modifiers.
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
    // Placed once now; eventFilter places them again whenever the label moves or is resized.
    placePriorityButtons();
}

// Places Up 5 pixels right of the label, centred on it, and Dn 3 pixels after Up. With the label's
// right edge at 100, Up is at x 105; its right edge is 105+28-1=132, so Dn is at x 135.
void TMainGridEditing::placePriorityButtons()
{
    const QRect l = main.lblPriority->geometry();
    const int y = l.center().y() - btnPriorityUp->height() / 2;
    btnPriorityUp->move(l.right() + 5, y);
    btnPriorityDn->move(btnPriorityUp->geometry().right() + 3, y);
}

// Saves any pending edit first, so the move starts from saved rows. Only Ctrl on its own sends the
// jobs to the very top or bottom; Ctrl+Shift counts as a plain move.
void TMainGridEditing::btnPriorityMouseUp(bool up, Qt::KeyboardModifiers modifiers)
{
    PostPendingJobEdit();
    if (GetSelectedJobIdsOfGrid() <= 0)
        return;
    schedule.TopRowIndex = schedule.tvJob->topVisibleRow();
    DateGroupEnv env = schedule.priorityEnv();
    env.TopRowIndex = std::max(0, schedule.TopRowIndex);
    // The first SelectedCount ids, as counted by the last selection read.
    const QList<qint64> ids(SelectedIds.begin(), SelectedIds.begin() + SelectedCount);
    try {
        MovePriorities(env, ids, up, modifiers == Qt::ControlModifier);
    } catch (const std::exception &) {
    }
    // Cleared even when MovePriorities threw, since its error is swallowed.
    schedule.BulkUpdate = false;
    // The list is read again at once, so the grid shows the new order and a
    // second press starts from it; the last selected job stays current and
    // the regroup puts the top row back.
    schedule.RequeryKeepPosition();
    ClearGridSelection();
    schedule.tvJob->setFocus();
}

// --- the window ---------------------------------------------------------------------------------------

// Enter confirms a pop-up editor; Esc leaves it for the grid, which hides it.
// The row keys stay with the editor.
bool TMainGridEditing::popupEditorKey(QKeyEvent *key, void (TMainGridEditing::*enter)())
{
    // Returns true when the key is consumed. Row-move keys are swallowed too, so the grid's row
    // cannot change under an open editor and put the value on another job.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        (this->*enter)();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        schedule.tvJob->setFocus(Qt::OtherFocusReason);
        return true;
    }
    return IsRowMoveKey(key->key());
}

bool TMainGridEditing::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The hours editor consumes Enter, Esc, row keys and "/"; the rest are typed normally.
    if (watched == edtPopupHours) {
        if (type == QEvent::KeyPress) {
            auto *ke = static_cast<QKeyEvent *>(event);
            if (popupEditorKey(ke, &TMainGridEditing::edtPopupHoursEnter))
                return true;
            if (ke->text() == QLatin1String("/")) {
                // Typed as ":" (the pattern decides whether it fits).
                QKeyEvent colon(QEvent::KeyPress, Qt::Key_Colon, ke->modifiers(), QStringLiteral(":"));
                // The synthetic ":" passes through this filter again, where it is no "/" and
                // reaches the editor.
                QCoreApplication::sendEvent(edtPopupHours, &colon);
                return true;
            }
        } else if (type == QEvent::FocusOut) {
            // Losing the focus discards the hours entry without saving it.
            main.InternalEdit = false;
            edtPopupHours->hide();
        }
        return false;
    }
    if (watched == edtPopupSpecial) {
        TMainGridPaint *paint = GridPaintOf(main);
        if (type == QEvent::KeyPress) {
            // While it serves as the hover pop-up, any key closes it and is consumed.
            if (paint && paint->HoverPopupShown) {
                edtPopupSpecial->hide();
                paint->HoverPopupShown = false;
                return true;
            }
            auto *ke = static_cast<QKeyEvent *>(event);
            if (popupEditorKey(ke, &TMainGridEditing::edtPopupSpecialEnter))
                return true;
            // Tab would move the grid's column and lose the job the value is for.
            if (ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab)
                return true;
        } else if (type == QEvent::FocusOut && !(paint && paint->HoverPopupShown)) {
            // Losing the focus hides the editor unless it is showing the hover pop-up.
            edtPopupSpecial->hide();
        }
        return false;
    }
    if (watched == schedule.tvJob && type == QEvent::FocusIn) {
        // grdJobEnter: the grid taking the focus hides the overlay panels.
        if (TMainGridPaint *paint = GridPaintOf(main))
            paint->HideOverlayPanels();
    }
    if (watched == main.lblPriority && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placePriorityButtons();
    // Handles a left release inside the button's own rectangle, so a press dragged off the button
    // does nothing.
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
    // Events are always passed on; only the pop-up branches above consume any.
    return false;
}

TMainGridEditing *GridEditingOf(TfrmMain &main)
{
    // Finds the one instance by its object name among the window's direct children.
    return main.findChild<TMainGridEditing *>(QStringLiteral("GridEditing"), Qt::FindDirectChildrenOnly);
}

void InstallGridEditingWiring(MainWindowHooks &hooks)
{
    // Runs when each window is set up. It skips a window without a schedule and one already wired,
    // so each window gets at most one instance.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        if (!s || GridEditingOf(m))
            return;
        auto *e = new TMainGridEditing(m, *s);

        // The deferred messages posted by this class are turned back into calls on the instance.
        m.SetMessageWork(WM_POSTPENDINGEDIT, [e](WindowMessage &) { e->PostPendingJobEdit(); });
        m.SetMessageWork(WM_APPLYPOPUPVALUE, [e](WindowMessage &w) { e->ApplyPopupValue(qint64(w.wParam)); });
        m.SetMessageWork(WM_FOCUSCOLUMN, [e](WindowMessage &w) { e->FocusColumn(int(w.wParam)); });
        m.SetMessageWork(WM_MULTIDAYMENUS, [e](WindowMessage &) { e->MultiDayMenus(); });

        // Every place that used to post the pending edit silently.
        ChainAfter(m.Hooks.postPendingEdit, [e](TfrmMain &) { e->PostPendingJobEdit(); });
        // A close settles edits with listClosing set, which also checks settled families.
        ChainAfter(m.Hooks.settleEditsBeforeClose, [e](TfrmMain &) { e->PostPendingJobEdit(true); });
        s->hooks.postPendingEdit = [e] { e->PostPendingJobEdit(); };
        ChainAfter(s->hooks.reopened, [e] { e->ReopenRan(); });
        // Before the session switches, edits are settled, the status labels hidden and the side
        // panels closed, so nothing from the old list stays on screen.
        ChainAfter(s->session.hooks.beforeSwitch, [e, &m] {
            e->PostPendingJobEdit(true);
            if (TMainGridPaint *p = GridPaintOf(m))
                for (QLabel *l : {p->lblLumarestUpdate, p->lblMultiple, p->lblMarked, p->lblDone})
                    l->hide();
            if (m.Hooks.closeSidePanels)
                m.Hooks.closeSidePanels(m);
        });

        // The rights part is optional. Without it, nothing outside this class unlocks the columns
        // locked in the constructor.
        if (TMainRights *r = RightsOf(m)) {
            r->requests->hooks.cancelGridEdits = [e] { e->CancelOpenEditors(); };
            r->requests->hooks.settleGridEdits = [e] { e->PostPendingJobEdit(true); };
            r->requests->hooks.gridPostHeld = [e] { return e->PostHeldBack(); };
            r->gridEditingTarget = [e](bool allowed) { e->SetGridEditing(allowed); };
            r->columnEditableTarget = [e](const QString &column, bool editable) {
                e->SetJobColumnEditable(column, editable);
            };
            r->incrementalSearchTarget = [e](bool on) { e->SetIncrementalSearch(on); };
        }
    });
}
