// The date commands of the main window: the pop-up date editor, Shipped
// Today, the shipped-date validator, dragging a job between groups and the
// launchers of the date dialogs.
#include "app/MainFrmDates.h"

#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "app/RightsVisibility.h"
#include "app/TopLevelErrorHandler.h"
#include "common/DateTexts.h"
#include "grid/JobGrid.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/ScheduleHelpers.h"
#include "common/ValueConversions.h"
#include "datastore/HourGlass.h"
#include "datastore/WarehouseSession.h"
#include "jobs/DateDialogs.h"
#include "jobs/DateGroupPriorities.h"
#include "jobs/rules/WorkAreas.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/WindowPlacement.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridHooks.h"

#include <QAction>
#include <QScreen>
#include <QCalendarWidget>
#include <QKeyEvent>

#include <cmath>

namespace {

const QString kPlannedDlvDate = QStringLiteral("PlannedDlvDate");
const QString kToBeShipped = QStringLiteral("ToBeShipped");
const QString kShippedDate = QStringLiteral("ShippedDate");
const QString kPriority = QStringLiteral("Priority");
const QString kProjectName = QStringLiteral("project name");
const QString CRLF = QStringLiteral("\r\n");

// The week key written beside a date field; none for the shipped date.
QString WeekFieldOf(const QString &field)
{
    if (field == kPlannedDlvDate)
        return QStringLiteral("PlannedDlvWeek");
    if (field == kShippedDate)
        return QString();
    return field + QStringLiteral("Week");
}

QVariant DateValue(double day)
{
    return QVariant::fromValue(TDateTime(day));
}

bool SameGroup(const QVariant &a, const QVariant &b)
{
    // Compares the group days that DateGroupDay derives, not the raw values, so two values in the
    // same group count as no move.
    return DateGroupDay(a) == DateGroupDay(b);
}

} // namespace

QString DateReassignQuestion(const QString &word, const QString &dateText, const QString &projectName)
{
    // The two CRLF breaks put the date and the project name on their own lines: "Reassign <word>
    // date to", then the date, then " for job:", then the project.
    return QStringLiteral("Reassign ") + word + QStringLiteral(" date to") + CRLF + dateText
           + QStringLiteral(" for job:") + CRLF + projectName;
}

// --- the editor -------------------------------------------------------------------------------------

TPopupDateEdit::TPopupDateEdit(QWidget *parent) : QLineEdit(parent), m_calendar(new QCalendarWidget(this))
{
    // As a Qt::Popup, the calendar is its own top-level window that closes on an outside click.
    // That close reaches eventFilter as a Hide event.
    m_calendar->setWindowFlags(Qt::Popup);
    m_calendar->setObjectName(QStringLiteral("cboPopupShipDateCalendar"));
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->installEventFilter(this);
    // A click on a day picks it; paging months changes nothing.
    connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate day) {
        setText(ShortDateText(DateSerialFromQDate(day)));
        // onDayPicked runs only while the calendar is dropped down, and the calendar closes after
        // every click.
        if (droppedDown() && onDayPicked)
            onDayPicked();
        closeUp();
    });
}

TPopupDateEdit::~TPopupDateEdit() = default;

std::optional<double> TPopupDateEdit::date() const
{
    double serial = 0;
    // Empty or unreadable text gives nullopt, which callers treat as an unassigned date. The
    // truncation drops any time of day.
    if (text().trimmed().isEmpty() || !TryReadShortDate(text().trimmed(), serial))
        return std::nullopt;
    return std::trunc(serial);
}

void TPopupDateEdit::setDate(std::optional<double> day)
{
    // nullopt clears the text but leaves the calendar's selected day as it was.
    setText(day ? ShortDateText(std::trunc(*day)) : QString());
    if (day)
        m_calendar->setSelectedDate(DateSerialToQDate(*day));
}

void TPopupDateEdit::dropDown()
{
    if (const std::optional<double> d = date())
        m_calendar->setSelectedDate(DateSerialToQDate(*d));
    m_calendar->adjustSize();
    // Below the editor, kept on the screen: the editor may sit at a cell
    // near the screen's edge or scrolled past it.
    QScreen *screen = window()->screen();
    // Starts at the editor's bottom-left corner in global coordinates, at the calendar's size.
    QRect place(mapToGlobal(QPoint(0, height())), m_calendar->size());
    if (screen)
        place = KeepRectInArea(place, screen->availableGeometry());
    m_calendar->move(place.topLeft());
    m_calendar->show();
    // Once shown its frame (if it has one) is known: kept on the screen too.
    if (screen) {
        const QRect frame = m_calendar->frameGeometry();
        const QRect kept = KeepRectInArea(frame, screen->availableGeometry());
        // Moves only by the shift needed to bring the frame back inside the screen.
        if (kept != frame)
            m_calendar->move(m_calendar->pos() + kept.topLeft() - frame.topLeft());
    }
}

void TPopupDateEdit::closeUp()
{
    // Hiding the calendar sends a Hide event that eventFilter would also answer with onCloseUp.
    // The flag, restored by FlagScope on return, keeps this to one call.
    if (m_closing)
        return;
    FlagScope closing(m_closing, true);
    const bool was = m_calendar->isVisible();
    m_calendar->hide();
    // onCloseUp runs only if the calendar was actually showing.
    if (was && onCloseUp)
        onCloseUp();
}

bool TPopupDateEdit::droppedDown() const
{
    return m_calendar->isVisible();
}

void TPopupDateEdit::keyPressEvent(QKeyEvent *event)
{
    // Enter and Escape are consumed here and never reach QLineEdit, even when no handler is set.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (onEnter)
            onEnter();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (onEscape)
            onEscape();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TPopupDateEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // The calendar taking the focus is still the editor's own.
    if (!droppedDown() && onExit)
        onExit();
}

bool TPopupDateEdit::eventFilter(QObject *watched, QEvent *event)
{
    // Handles a close that did not go through closeUp, such as a popup closed by an outside click.
    // The flag stops closeUp and this filter from calling onCloseUp twice.
    if (watched == m_calendar && event->type() == QEvent::Hide && !m_closing) {
        FlagScope closing(m_closing, true);
        if (onCloseUp)
            onCloseUp();
    }
    return QLineEdit::eventFilter(watched, event);
}

// --- the part ----------------------------------------------------------------------------------------

TMainDates::TMainDates(TfrmMain &m, TMainSchedule &s, TMainGridEditing &e)
    : QObject(&m), main(m), schedule(s), editing(e)
{
    setObjectName(QStringLiteral("Dates"));
    // The editor is a child of the main window, so the geometry set in openPopupEditor is in the
    // window's coordinates.
    cboPopupShipDate = new TPopupDateEdit(&main);
    cboPopupShipDate->setObjectName(QStringLiteral("cboPopupShipDate"));
    cboPopupShipDate->hide();
    // Enter and a picked day both apply the date. Escape drops it, and a close-up hides the editor
    // and runs the exit steps.
    cboPopupShipDate->onEnter = [this] { ApplyDateReassignment(); };
    cboPopupShipDate->onEscape = [this] { cboPopupShipDateEscape(); };
    cboPopupShipDate->onDayPicked = [this] { ApplyDateReassignment(); };
    cboPopupShipDate->onCloseUp = [this] { cboPopupShipDatePropertiesCloseUp(); };
    cboPopupShipDate->onExit = [this] { cboPopupShipDateExit(); };

    showDialog = [](QDialog &d) { return d.exec(); };

    auto on = [this](const QString &name, void (TMainDates::*slot)()) {
        if (QAction *a = editing.gridItem(name))
            connect(a, &QAction::triggered, this, slot);
    };
    on(RightsItem::PopUpFabDate, &TMainDates::mnuPopUpFabDateClick);
    on(RightsItem::PopUpShipDate, &TMainDates::mnuPopUpShipDateClick);
    on(RightsItem::PopUpShippedDate, &TMainDates::mnuPopUpShippedDateClick);
    on(RightsItem::PopUpShippedToday, &TMainDates::mnuPopUpShippedTodayClick);
    if (TMainMenus *menus = MenusOf(main)) {
        if (QAction *a = menus->item(QStringLiteral("mnuFileAssignShippeddatefromShipdate")))
            connect(a, &QAction::triggered, this, &TMainDates::mnuFileAssignShippeddatefromShipdateClick);
        if (QAction *a = menus->item(QStringLiteral("mnuFileSetFabShippedDateGrouping")))
            connect(a, &QAction::triggered, this, &TMainDates::mnuFileSetFabShippedDateGroupingClick);
    }
    // Every path that ends a drag posts WM_DROPDONE, which clears the drop state.
    main.SetMessageWork(WM_DROPDONE, [this](WindowMessage &) { DropDone(); });

    GridHooks &h = schedule.tvJob->hooks();
    h.dragStarted = [this](const GridDragInfo &info) { tvJobStartDrag(info.sourceRow); };
    h.dragOver = [this](const GridDragInfo &info) { return tvJobDragOver(info); };
    h.drop = [this](const GridDragInfo &info) { tvJobDragDrop(info.target.sourceRow); };
    // A drag that ends anywhere else still ends the drop state.
    h.dragCancelled = [this](const GridDragInfo &) { PostMessage(&main, WM_DROPDONE); };
    // Runs after the earlier validator. Only an accepted edit of the shipped-date column triggers
    // a requery.
    const auto previousValidate = h.validate;
    h.validate = [this, previousValidate](const GridCellContext &cell, QVariant &value) {
        const GridValidation v = previousValidate ? previousValidate(cell, value) : GridValidation::Accept();
        if (v.accepted && cell.column >= 0
            && cell.column == schedule.layoutJob.columnOf(QStringLiteral("colShippedDate")))
            colShippedDatePropertiesValidate();
        return v;
    };
}

TMainDates::~TMainDates() = default;

// Succeeds at once if the job is already the focused row; otherwise it locates the id. A database
// error counts as not found, so callers skip that job.
bool TMainDates::makeCurrent(qint64 id)
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    try {
        return schedule.FocusedJobId() == id || ds.locateId(id);
    } catch (const DbError &) {
        return false;
    }
}

// Returns the left edge of the anchor column's cell in the focused row, in window coordinates. It
// returns 0 when the field is not in the layout or the cell is not visible.
int TMainDates::leftOfField(const QString &field) const
{
    BandedGridView *tv = schedule.tvJob;
    for (int id = 0; id < schedule.layoutJob.columnCount(); ++id) {
        if (schedule.layoutJob.column(id).field.compare(field, Qt::CaseInsensitive) != 0)
            continue;
        const QRect r = tv->cellRect(tv->focusedVisibleRow(), id);
        if (r.isEmpty())
            return 0;
        return tv->viewport()->mapTo(&main, r.topLeft()).x();
    }
    return 0;
}

// --- pop-up date editor ---------------------------------------------------------------------------

void TMainDates::mnuPopUpFabDateClick()
{
    // The word follows the view setting, and the editor is anchored 125 px right of the
    // CompanyName column.
    openPopupEditor(kPlannedDlvDate, main.Settings.view.ShowFabNotLoad ? QStringLiteral("Fab") : QStringLiteral("Load"),
                    QStringLiteral("CompanyName"), 125);
}

void TMainDates::mnuPopUpShipDateClick()
{
    openPopupEditor(kToBeShipped, QStringLiteral("To Be Shipped"), kToBeShipped, 0);
}

void TMainDates::mnuPopUpShippedDateClick()
{
    openPopupEditor(kShippedDate, QStringLiteral("To Be Shipped"), QStringLiteral("Weight"), 0);
}

void TMainDates::openPopupEditor(const QString &field, const QString &word, const QString &anchorField,
                                 int anchorOffset)
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    // An empty or closed job list opens no editor.
    if (!ds.isOpen() || ds.isEmpty())
        return;
    PopupDateField = field;
    PopupDateWord = word;
    BandedGridView *tv = schedule.tvJob;
    // The focused column, as the quantity follow-up knows it.
    const int column = tv->focusedColumn();
    // Records the focused cell's field, its old value as a number, and its column for the quantity
    // follow-up. Values that are not number, date or bool, and any read error, are recorded as 0.
    if (column >= 0 && tv->focusedSourceRow() >= 0) {
        GridEditState &st = schedule.EditState;
        st.EditFieldName = schedule.layoutJob.column(column).field;
        double old = 0;
        try {
            const QVariant v = st.EditFieldName.isEmpty() ? QVariant() : ds.value(st.EditFieldName);
            if (IsNumberVariant(v) || IsDateTimeVariant(v) || v.metaType().id() == QMetaType::Bool)
                old = VarToFloatDef(v);
        } catch (const DbError &) {
            old = 0;
        }
        st.EditOldValue = old;
        st.EditColumnIndex = column;
        editing.EditColumnPosition = tv->focusedVisibleColumn();
    }
    // Over the focused row, from the anchor column's left edge.
    const QRect row = tv->rowRect(tv->focusedVisibleRow());
    // The editor starts 1 px above the row and is 2 px taller, so it covers the row's borders.
    const int top = tv->viewport()->mapTo(&main, row.topLeft()).y() - 1;
    int left = leftOfField(anchorField) + anchorOffset;
    // Falls back to x 400 when no anchor cell was found.
    if (left == 0)
        left = 400;
    // The editor is 110 px wide and at least 20 px high.
    cboPopupShipDate->setGeometry(left, top, 110, qMax(20, row.height() + 2));
    const QVariant stored = ds.value(field);
    double serial = 0;
    // Shows the stored date, or now when the field is null or unreadable. setDate drops the time
    // of day.
    cboPopupShipDate->setDate(TryVarToDateTime(stored, serial) && !stored.isNull() ? serial : Now());
    cboPopupShipDate->show();
    cboPopupShipDate->raise();
    // Set before focus and drop-down, so the exit steps that those can trigger find the editor
    // open.
    m_editorOpen = true;
    cboPopupShipDateEnter();
    cboPopupShipDate->setFocus(Qt::OtherFocusReason);
    cboPopupShipDate->dropDown();
}

void TMainDates::cboPopupShipDateEnter()
{
    PopupDateChanged = false;
}

bool TMainDates::confirmed(const QString &word, const QVariant &value, const QString &projectName)
{
    // Returns yes without asking when confirmation is off. A null or unreadable value is shown as
    // the unassigned text.
    if (!main.Settings.options.ConfirmDateReassignment)
        return true;
    double serial = 0;
    const QString text = value.isNull() || !TryVarToDateTime(value, serial) ? DateCommandTexts::Unassigned
                                                                           : ShortDateText(serial);
    return AppTimedMessageBox(DateReassignQuestion(word, text, projectName), DateCommandTexts::ConfirmationCaption,
                              MB_YESNO | MB_ICONQUESTION)
           == IDYES;
}

void TMainDates::ApplyDateReassignment()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    // Nothing is applied before an editor has chosen a field.
    if (!ds.isOpen() || ds.isEmpty() || PopupDateField.isEmpty())
        return;
    // Empty or unreadable text clears the date and its week on every selected row.
    const std::optional<double> day = cboPopupShipDate->date();
    // A single question covers the whole selection and names only the current row's project. A
    // "no" changes nothing.
    if (main.Settings.options.ConfirmDateReassignment) {
        const QString text = day ? cboPopupShipDate->text().trimmed() : DateCommandTexts::Unassigned;
        if (AppTimedMessageBox(DateReassignQuestion(PopupDateWord, text, VarToStrDef(ds.value(kProjectName))),
                               DateCommandTexts::ConfirmationCaption, MB_YESNO | MB_ICONQUESTION)
            != IDYES)
            return;
    }
    HourGlass hourGlass;
    const QString field = PopupDateField;
    const QString week = WeekFieldOf(field);
    const bool dateBasis = field == kPlannedDlvDate || field == kToBeShipped;
    // Takes the first SelectedCount ids when that count is positive, otherwise all of them. With 5
    // ids and a count of 2, only the first two change.
    const QVector<qint64> ids = editing.SelectedIds.mid(0, editing.SelectedCount > 0 ? editing.SelectedCount
                                                                                     : editing.SelectedIds.size());
    for (qint64 id : ids) {
        // A job that cannot be made current is skipped without a message.
        if (!makeCurrent(id))
            continue;
        editing.ForgetToldPostError();
        try {
            if (!ds.isEditing())
                ds.edit();
            if (day) {
                ds.setValue(field, DateValue(*day));
                if (!week.isEmpty())
                    ds.setValue(week, DateValue(NextShipWeekdaySerial(*day)));
            } else {
                ds.setValue(field, QVariant());
                if (!week.isEmpty())
                    ds.setValue(week, QVariant());
            }
            // Each row passes the record rules at once, so no follow-up
            // works on another job's values.
            ds.post();
        } catch (const DbError &e) {
            // A failed cancel is ignored. The refusal is reported and the loop goes on to the next
            // job.
            try {
                ds.cancel();
            } catch (...) {
            }
            editing.ReportRefusedPost(e.message());
            continue;
        }
        // Set only after a successful post; the exit steps read it to decide on the export.
        PopupDateChanged = true;
        if (dateBasis) {
            // Each job whose date basis changed is renumbered with -1 as the target priority. A
            // set date also queues the recurring auto-add.
            PostMessage(&main, WM_RENUMBERPRIORITY, WPARAM(id), LPARAM(-1));
            if (day)
                editing.QueueRecurringAutoAdd(field, *day);
        }
    }
    // Relocation and the totals check only: no quantity changed.
    PostMessage(&main, WM_APPLYQUANTITYEDIT, WPARAM(0));
    schedule.tvJob->viewport()->update();
    schedule.tvJob->setFocus(Qt::OtherFocusReason);
}

void TMainDates::cboPopupShipDateEscape()
{
    PopupDateChanged = false;
    cboPopupShipDate->closeUp();
    schedule.tvJob->setFocus(Qt::OtherFocusReason);
}

void TMainDates::cboPopupShipDatePropertiesCloseUp()
{
    cboPopupShipDate->hide();
    schedule.tvJob->viewport()->update();
    cboPopupShipDateExit();
}

void TMainDates::cboPopupShipDateExit()
{
    // Close-up and focus loss both lead here; the flag makes a single opening run the exit steps
    // once.
    if (!m_editorOpen)
        return;
    m_editorOpen = false;
    cboPopupShipDate->hide();
    // Only a To Be Shipped change in none-warehouse mode starts the spreadsheet export.
    if (PopupDateChanged && PopupDateField == kToBeShipped && NoneWarehouseMode) {
        if (TMainMenus *menus = MenusOf(main))
            menus->mnuFileExportToXLSClick();
    }
}

// --- shipped -------------------------------------------------------------------------------------------

void TMainDates::mnuPopUpShippedTodayClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    // InternalEdit stays set across the whole loop of edits and is cleared afterwards.
    main.InternalEdit = true;
    const double today = Today();
    const QVector<qint64> ids = editing.SelectedIds.mid(0, editing.SelectedCount > 0 ? editing.SelectedCount
                                                                                     : editing.SelectedIds.size());
    for (qint64 id : ids) {
        if (!makeCurrent(id))
            continue;
        try {
            DateGroupEnv env = schedule.priorityEnv();
            // Computed before the edit, from today's date group. A last priority of 998 gives
            // 1000, and any other q gives q + 1: 5 gives 6.
            const int q = LastPriorityInDateGroup(env, DateValue(today));
            if (!ds.isEditing())
                ds.edit();
            ds.setValue(kShippedDate, DateValue(today));
            // The ship date, its week and the priority are filled only when To Be Shipped is
            // empty. A job that already has one keeps its date and priority.
            if (ds.isNull(kToBeShipped)) {
                ds.setValue(kToBeShipped, DateValue(today));
                ds.setValue(QStringLiteral("ToBeShippedWeek"), DateValue(NextShipWeekdaySerial(today)));
                ds.setValue(kPriority, q == 998 ? 1000 : q + 1);
            }
            ds.post();
        } catch (const DbError &) {
            try {
                ds.cancel();
            } catch (...) {
            }
            // A failure shows a message for that job, and the loop goes on.
            AppTimedMessageBox(DateCommandTexts::ProblemText, DateCommandTexts::ProblemCaption, MB_OK | MB_ICONWARNING);
        }
    }
    main.InternalEdit = false;
    // One requery after all jobs, not one per job.
    PostMessage(&main, WM_REQUERYSCHEDULE);
}

void TMainDates::colShippedDatePropertiesValidate()
{
    // Posted only while a schedule is connected.
    if (schedule.session.scheduleConnected())
        PostMessage(&main, WM_REQUERYSCHEDULE);
}

// --- drag and drop ----------------------------------------------------------------------------------------

void TMainDates::tvJobStartDrag(int sourceRow)
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty()) {
        DraggedJobId = 0;
        return;
    }
    // A source row gives that row's key; without one, the focused job is dragged. An empty list
    // records 0, which makes the drop do nothing.
    DraggedJobId = sourceRow >= 0 ? VarToIntDef(ds.value(sourceRow, Dataset::keyFieldName()))
                                  : schedule.FocusedJobId();
}

bool TMainDates::tvJobDragOver(const GridDragInfo &)
{
    // The view's hooks only see drags of this grid's own rows.
    return main.Settings.rights.AdminRights;
}

void TMainDates::tvJobDragDrop(int targetSourceRow)
{
    // Without a dragged job or the admin right, the drop only ends the drop state.
    if (DraggedJobId <= 0 || !main.Settings.rights.AdminRights) {
        PostMessage(&main, WM_DROPDONE);
        return;
    }
    Dataset &ds = *schedule.session.adsSchedHeader;
    BandedGridView *tv = schedule.tvJob;
    const QString field = CanonicalDateGroupField(schedule.DateGroupField);
    // The controls are disabled and the top row saved; finish re-enables the controls and restores
    // the scroll position.
    ds.disableControls();
    schedule.TopRowIndex = tv->topVisibleRow();
    schedule.DropInProgress = true;
    // Captures by reference, and every return below calls it, so the controls and WM_DROPDONE are
    // never skipped.
    auto finish = [&] {
        ds.enableControls();
        if (tv->isVisible() && tv->isEnabled() && tv->parentWidget() && tv->parentWidget()->isVisible())
            tv->setFocus(Qt::OtherFocusReason);
        if (schedule.TopRowIndex >= 0)
            tv->setTopVisibleRow(schedule.TopRowIndex);
        // Every way out ends the drop, so the schedule can load again.
        PostMessage(&main, WM_DROPDONE);
    };
    // A row without a date-basis value and priority (a group row, nothing
    // under the point) moves nothing.
    if (!ds.isOpen() || field.isEmpty() || targetSourceRow < 0 || targetSourceRow >= ds.recordCount()) {
        finish();
        return;
    }
    // The target's group value and priority are read by row before makeCurrent moves the current
    // record to the dragged job.
    const QVariant v = ds.value(targetSourceRow, field);
    const int tp = VarToIntDef(ds.value(targetSourceRow, kPriority));
    if (!makeCurrent(DraggedJobId)) {
        finish();
        return;
    }
    const qint64 id = DraggedJobId;
    const QVariant old = ds.value(field);
    // Only a change of group asks for confirmation, offers a split, and renumbers the old group.
    const bool differs = !SameGroup(old, v);
    const QString word =
        DateBasisTexts(field == kPlannedDlvDate, main.Settings.view.ShowFabNotLoad, NoneWarehouseMode).DateBasisWord;
    if (differs && !confirmed(word, v, VarToStrDef(ds.value(kProjectName)))) {
        finish();
        return;
    }
    bool split = false;
    // A split is offered only with the multi-day right, a group change to a non-null target, both
    // values not blank, and some area with done quantity above 0.
    if (ReadRightsState(main.Settings, &main).AllowMultipleDayDistribution && !(IsBlankDate(old) && IsBlankDate(v))
        && differs && !v.isNull()) {
        bool anyDone = false;
        for (WorkArea area : kWorkAreas) {
            const QString done = AreaFields(area).done;
            if (ds.hasField(done) && VarToFloatDef(ds.value(done)) > 0)
                anyDone = true;
        }
        if (anyDone)
            split = TopMessageBox(DateCommandTexts::PartialMoveText, DateCommandTexts::PartialMoveCaption,
                                  MB_YESNO | MB_ICONQUESTION)
                    == IDYES;
    }
    // If the user says yes but no split function is set, the drop goes on as a normal move.
    if (split && SplitOffRemaining) {
        SplitOffRemaining(v);
        finish();
        return;
    }
    if (differs)
        PostMessage(&main, WM_RENUMBERAFTERDATEMOVE, WPARAM(old.isNull() ? 0 : DateToYMDInt(old)));
    // A drop within the same group still writes when the priority differs, and the renumber moves
    // the job to the target's priority.
    if (differs || VarToIntDef(ds.value(kPriority)) != tp) {
        editing.ForgetToldPostError();
        try {
            if (!ds.isEditing())
                ds.edit();
            ds.setValue(field, v.isNull() ? QVariant() : v);
            ds.post();
            PostMessage(&main, WM_RENUMBERPRIORITY, WPARAM(id), LPARAM(tp));
        } catch (const DbError &e) {
            try {
                ds.cancel();
            } catch (...) {
            }
            editing.ReportRefusedPost(e.message());
        }
    }
    finish();
}

void TMainDates::DropDone()
{
    // Clearing the flag lets the schedule load again.
    schedule.DropInProgress = false;
    DraggedJobId = 0;
}

// --- File menu ------------------------------------------------------------------------------------------

void TMainDates::mnuFileAssignShippeddatefromShipdateClick()
{
    // Does nothing while the window or the session is suspended, or while no schedule is
    // connected.
    if (main.ScheduleSuspended || schedule.session.ScheduleSuspended || !schedule.session.scheduleConnected())
        return;
    main.PauseBackgroundTimers(false);
    {
        ShippedViaShipServices services;
        services.jobList = schedule.session.adsSchedHeader;
        services.SkipRecordRules = &schedule.SkipRecordRules;
        services.warehouseFilter = schedule.session.WarehouseSqlFilter();
        services.reportError = [](std::exception_ptr e) { HandleTopLevelException(QStringLiteral("frmShippedViaShip"), e); };
        // The dialog lives in this block, so it is destroyed before the timers resume.
        TfrmShippedViaShip dialog(&main, std::move(services));
        showDialog(dialog);
    }
    // Timers resume only if the schedule was not suspended while the dialog was open.
    if (!main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
}

void TMainDates::mnuFileSetFabShippedDateGroupingClick()
{
    if (main.ScheduleSuspended || schedule.session.ScheduleSuspended || !schedule.session.scheduleConnected())
        return;
    main.PauseBackgroundTimers(false);
    {
        FabShippedServices services;
        services.SortByFabDate = schedule.session.SortByFabDate;
        // The chosen basis is saved through the view-options part only when the window has one.
        services.saveSortBasisGlobally = [this](bool byFab) {
            if (TMainViewOptions *v = ViewOptionsOf(main))
                v->SaveSortBasisGlobally(byFab);
        };
        services.mainWindow = &main;
        services.DateBasisChanged = &schedule.session.DateBasisChanged;
        TfrmGetFabShipped dialog(&main, std::move(services));
        showDialog(dialog);
    }
    if (!main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
}

// --- wiring ------------------------------------------------------------------------------------------------

ExcFilterContext MainExcFilterContext()
{
    // Reads the drop flag of the global main window's schedule on each call, so the filter sees
    // the current state.
    ExcFilterContext c = DefaultExcFilterContext();
    if (frmMain)
        if (TMainSchedule *s = ScheduleOf(*frmMain))
            c.dropInProgress = s->DropInProgress;
    c.editValueRejected = EditValueRejected;
    c.quantityErrorText = QuantityErrorText;
    return c;
}

TMainDates *DatesOf(TfrmMain &main)
{
    return main.findChild<TMainDates *>(QStringLiteral("Dates"), Qt::FindDirectChildrenOnly);
}

void InstallDatesWiring(MainWindowHooks &hooks)
{
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        TMainGridEditing *e = GridEditingOf(m);
        if (!DatesOf(m) && s && e)
            new TMainDates(m, *s, *e);
        // Set on every window's setup, so the last window set up provides the filter's context.
        TheExcFilterHooks().context = MainExcFilterContext;
        TheExcFilterHooks().clearEditValueRejected = [] { EditValueRejected = false; };
    });
}
