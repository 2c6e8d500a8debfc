// The main window's quantity edits (done and to-do validators, the edit
// follow-up, the totals check, the done-count reset) and its done commands.
#include "app/MainFrmQuantities.h"

#include "app/ExcDialogFilter.h"
#include "app/JobDialogColumns.h"
#include "app/MainFrm.h"
#include "app/MainFrmBundling.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "app/RightsVisibility.h"
#include "app/TopLevelErrorHandler.h"
#include "common/DateTexts.h"
#include "common/ProgramGlobals.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "grid/JobGrid.h"
#include "jobs/DateDialogs.h"
#include "jobs/DoneCommands.h"
#include "jobs/QuantityEditStore.h"
#include "platform/DateSerial.h"
#include "platform/FlagScope.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/db/Dataset.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridGroupModel.h"

#include <QAction>
#include <QLabel>
#include <QLoggingCategory>

#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcQuantities, "tarnwick.quantities")

namespace {

const QString kShippedDate = QStringLiteral("ShippedDate");

// The date serial of a value, with its time fraction kept; none for a null value, a value that
// does not convert to a date, or a blank date.
std::optional<double> DayOf(const QVariant &v)
{
    double serial = 0;
    if (IsNullValue(v) || !TryVarToDateTime(v, serial) || IsBlankDate(v))
        return std::nullopt;
    return serial;
}

}   // namespace

// Parented to the main window and named "Quantities", which is how QuantitiesOf finds it; the
// three message works and the grid hooks are set here once per window.
TMainQuantities::TMainQuantities(TfrmMain &m, TMainSchedule &s, TMainGridEditing &e)
    : QObject(&m), main(m), schedule(s), editing(e)
{
    setObjectName(QStringLiteral("Quantities"));
    showDatePrompt = [](TfrmGetDate &d) { return d.exec(); };

    main.SetMessageWork(WM_APPLYQUANTITYEDIT, [this](WindowMessage &w) { ApplyQuantityEdit(w.wParam, w.lParam); });
    main.SetMessageWork(WM_CHECKSPLITTOTALS, [this](WindowMessage &w) { CheckSplitTotals(qint64(w.wParam)); });
    main.SetMessageWork(WM_RESETDONECOUNTS, [this](WindowMessage &w) { ResetDoneCounts(w.wParam); });
    RegisterBundlingHandlers(main, schedule);

    // An edit's follow-up runs on its row before the row is left, whatever
    // the road out.
    GridHooks &h = schedule.tvJob->hooks();
    ChainAfter(h.rowLeaving, [this] { ApplyPendingEdits(); });
    // The editing part calls back here with listClosing, so the paths that close the list hand
    // their totals checks to m_settledRows.
    editing.applyPendingEdits = [this](bool listClosing) { ApplyPendingEdits(listClosing); };
    editing.checkSettledFamilies = [this] { CheckSettledFamilies(); };

    // The done and to-do columns are validated here, ahead of the rest.
    const auto previousValidate = h.validate;
    // Count columns are decided by ValidateCountColumn; any other column goes to the validator
    // that was there before, or is accepted when there was none.
    h.validate = [this, previousValidate](const GridCellContext &cell, QVariant &value) {
        if (const std::optional<GridValidation> mine = ValidateCountColumn(cell, value))
            return *mine;
        return previousValidate ? previousValidate(cell, value) : GridValidation::Accept();
    };

    // An item the editing part does not have is simply left unconnected.
    auto on = [this](const QString &name, void (TMainQuantities::*slot)()) {
        if (QAction *a = editing.gridItem(name))
            connect(a, &QAction::triggered, this, slot);
    };
    on(RightsItem::PopUpSetasDONEandmoveremainingtoanotherday,
       &TMainQuantities::mnuPopUpSetasDONEandmoveremainingtoanotherdayClick);
    on(RightsItem::PopupSetasDONE, &TMainQuantities::mnuPopupSetasDONEClick);
    on(RightsItem::PopupSetasNOTDONE, &TMainQuantities::mnuPopupSetasNOTDONEClick);

    // Dropping a partly done job on another date group splits it.
    if (TMainDates *dates = DatesOf(main)) {
        // The dropped date is cut to its whole day before the split, so a serial of 45000.75
        // splits to day 45000; a null or blank date does nothing.
        dates->SplitOffRemaining = [this](const QVariant &newDate) {
            if (const std::optional<double> day = DayOf(newDate))
                SplitOffRemaining(std::trunc(*day));
        };
    }
}

TMainQuantities::~TMainQuantities() = default;

// --- validators ----------------------------------------------------------------------------------

std::optional<GridValidation> TMainQuantities::ValidateCountColumn(const GridCellContext &cell, QVariant &value)
{
    // A column outside the layout, or no job grid yet, gets no answer here, so the previous
    // validator decides.
    if (cell.column < 0 || cell.column >= schedule.layoutJob.columnCount() || !schedule.jobGrid)
        return std::nullopt;
    switch (schedule.jobGrid->Validator(cell.column)) {
    case JobGridValidator::Done:
        return colDonePropertiesValidate(cell, value);
    case JobGridValidator::ToDo:
        return colToDoPropertiesValidate(cell, value);
    default:
        return std::nullopt;
    }
}

GridValidation TMainQuantities::colDonePropertiesValidate(const GridCellContext &cell, QVariant &value)
{
    GridEditState &st = schedule.EditState;
    // The shared edit state names the edited field and column before ValidateCountEntry runs on
    // it.
    st.EditFieldName = schedule.layoutJob.column(cell.column).field;
    st.EditColumnIndex = cell.column;
    const CountEntryResult r = ValidateCountEntry(*schedule.session.adsSchedHeader, st, value, &main);
    if (!r.refused)
        return GridValidation::Accept();
    // The refusal reaches the exception filter, which shows it as an
    // invalid entry; the cell stays in its editor.
    EditValueRejected = true;
    QuantityErrorText = r.text;
    TheExcDialogFilter().FilterExceptionMessage(r.text);
    // The refusal carries no text of its own: the message already went to the filter and is kept
    // in QuantityErrorText.
    return GridValidation::Refuse(QString());
}

GridValidation TMainQuantities::colToDoPropertiesValidate(const GridCellContext &cell, QVariant &value)
{
    // To-do entries take the same path as done entries, setting the same edit state and refusal
    // fields.
    return colDonePropertiesValidate(cell, value);
}

// --- messages --------------------------------------------------------------------------------------

bool TMainQuantities::keepRatio() const
{
    TMainMenus *menus = MenusOf(main);
    // With no menus part installed, keep-ratio counts as off.
    return menus && menus->KeepRatio();
}

void TMainQuantities::ApplyQuantityEdit(WPARAM wParam, LPARAM lParam)
{
    // The pending edit store matches the message to its edit and hands that edit to applyEdit.
    schedule.EditState.Pending.runMessage(wParam, lParam,
                                          [this](const PendingQuantityEdit *e, WPARAM w) { applyEdit(e, w); });
}

void TMainQuantities::ApplyPendingEdits(bool listClosing)
{
    // The new value ORs in the current one, so a nested call without listClosing inside a closing
    // call still collects its checks.
    FlagScope closing(m_listClosing, listClosing || m_listClosing);
    if (Dataset *ds = schedule.session.adsSchedHeader)
        schedule.EditState.Pending.runRow(*ds, [this](const PendingQuantityEdit *e, WPARAM w) { applyEdit(e, w); });
}

void TMainQuantities::CheckSettledFamilies()
{
    // std::exchange empties the list before the checks run, so rows added during a check wait for
    // the next round; duplicates run once: rows {5, 7, 5} check 5 and 7, each with bulkUpdate true
    // so no requery is asked for.
    const QList<qint64> rows = std::exchange(m_settledRows, {});
    QList<qint64> done;
    for (qint64 id : rows) {
        if (done.contains(id))
            continue;
        done << id;
        CheckSplitTotals(id, true);
    }
}

void TMainQuantities::applyEdit(const PendingQuantityEdit *edit, WPARAM wParam)
{
    // A crew size is rescaled, never carried over to the Marked part.
    if (wParam > 0 && schedule.jobGrid && int(wParam) < schedule.layoutJob.columnCount()
        && schedule.jobGrid->Validator(int(wParam)) == JobGridValidator::CrewSize)
        wParam = 0;
    DateGroupEnv dates = schedule.priorityEnv();
    QuantityEditEnv env;
    env.jobList = schedule.session.adsSchedHeader;
    env.ctx = &schedule.ctx;
    env.Warehouse = CurrentWarehouse;
    env.JobGridColumns = schedule.session.JobGridColumns;
    env.target = &main;
    env.KeepRatio = keepRatio();
    // Only a collapsed group row under the focus is expanded; the top visible row is put back so
    // the view does not scroll. Record rows, open groups and a focus out of range are left alone.
    env.expandFocusedGroup = [this] {
        BandedGridView *tv = schedule.tvJob;
        const int vrow = tv->focusedVisibleRow();
        if (vrow < 0 || vrow >= schedule.groupJob.visibleRowCount())
            return;
        const GridVisibleRow &row = schedule.groupJob.visibleRow(vrow);
        if (row.kind == GridRowKind::Record || row.group < 0 || schedule.groupJob.isExpanded(row.group))
            return;
        const int top = tv->topVisibleRow();
        schedule.groupJob.setExpanded(row.group, true);
        tv->setTopVisibleRow(top);
    };
    // While the list closes, a totals check is stored for CheckSettledFamilies instead of being
    // posted.
    if (m_listClosing)
        env.checkSplitTotals = [this](qint64 rowId) { m_settledRows << rowId; };
    env.reportFailure = [this](const QString &jobNumber, const QString &error) {
        editing.ReportFailedFollowUp(jobNumber, error);
    };
    main.InternalEdit = true;
    editing.ForgetToldPostError();
    const QuantityEditResult r = ::ApplyQuantityEdit(env, edit, wParam);
    main.InternalEdit = false;
    // A skipped edit changes no job and is only logged.
    if (r.skipped)
        qCWarning(lcQuantities).noquote() << "The follow-up of an edit of field" << edit->EditFieldName << "(job ID"
                                          << QString::number(edit->RowId) + ")"
                                          << "arrived with another job focused: no job was changed";
}

void TMainQuantities::CheckSplitTotals(qint64 rowId, bool bulkUpdate)
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    SplitCheckParams params;
    params.RowId = rowId;
    params.DateGroupField = schedule.DateGroupField;
    params.NoneWarehouseMode = NoneWarehouseMode;
    // A check is bulk when the caller says so or the schedule is in bulk update.
    params.BulkUpdate = bulkUpdate || schedule.BulkUpdate;
    params.target = &main;
    const qint64 focused = schedule.FocusedJobId();
    // Controls stay disabled during the check; on failure they are enabled again before the error
    // is reported, and the focus is not restored.
    ds.disableControls();
    try {
        ::CheckSplitTotals(ds, params);
    } catch (...) {
        ds.enableControls();
        reportFailure("CheckSplitTotals");
        return;
    }
    try {
        // The check may move the cursor, so the job focused before is found again by its ID; a
        // failed locate leaves the cursor where the check left it.
        if (focused > 0 && schedule.FocusedJobId() != focused)
            ds.locateId(focused);
    } catch (const DbError &) {
    }
    ds.enableControls();
}

void TMainQuantities::ResetDoneCounts(WPARAM jobId)
{
    Connection *c = schedule.session.aconTarnwick();
    // Without a connection the reset is skipped silently; InternalEdit is cleared on both the
    // success and failure paths.
    if (!c)
        return;
    main.InternalEdit = true;
    try {
        ::ResetDoneCounts(*c, qint64(jobId), &schedule.ctx);
    } catch (...) {
        main.InternalEdit = false;
        reportFailure("ResetDoneCounts");
        return;
    }
    main.InternalEdit = false;
}

// --- done commands -----------------------------------------------------------------------------------

JobColumnLists TMainQuantities::columnLists() const
{
    // The dialog column lists are built on first use, while JobDetailColumns is still empty.
    if (JobDetailColumns.isEmpty())
        BuildJobDialogColumnLists();
    JobColumnLists lists;
    lists.JobGridColumns = schedule.session.JobGridColumns;
    lists.JobWorkColumns = schedule.session.JobWorkColumns;
    lists.JobHeaderInfoColumns = JobHeaderInfoColumns;
    lists.JobDetailColumns = JobDetailColumns;
    return lists;
}

JobCommandEnv TMainQuantities::commandEnv()
{
    JobCommandEnv env;
    env.dates = schedule.priorityEnv();
    env.columns = columnLists();
    return env;
}

std::optional<double> TMainQuantities::askDate(const QString &text, double initial)
{
    TfrmGetDate prompt(&main);
    prompt.SetPromptText(text);
    prompt.SetPromptDate(QVariant::fromValue(TDateTime(initial)));
    // Any result other than mrOk counts as aborted; the chosen date keeps its time fraction,
    // unlike the drop path, which truncates.
    if (showDatePrompt(prompt) != mrOk)
        return std::nullopt;
    return DayOf(prompt.PromptDate);
}

void TMainQuantities::showDoneLegend()
{
    TMainGridPaint *paint = GridPaintOf(main);
    if (!paint)
        return;
    TMainViewOptions *v = ViewOptionsOf(main);
    // The legend is shown when Include Done is checked or it is already visible; a hidden legend
    // otherwise stays hidden.
    if ((v && v->mnuViewIncludeDone->isChecked()) || paint->lblDone->isVisible())
        paint->lblDone->show();
}

void TMainQuantities::reportFailure(const char *where)
{
    // Must be called inside a catch block: std::current_exception gives a null pointer anywhere
    // else.
    HandleTopLevelException(QString::fromLatin1(where), std::current_exception());
}

void TMainQuantities::mnuPopUpSetasDONEandmoveremainingtoanotherdayClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    editing.PostPendingJobEdit();
    main.PauseBackgroundTimers(false);
    // Tomorrow by default, or the day after the job's date when it has one: a PlannedDlvDate of
    // day 45000 offers 45001. The field follows the view option, or the schedule's flag when there
    // is no view options part.
    double initial = Now() + 1;
    TMainViewOptions *v = ViewOptionsOf(main);
    const bool byFab = v ? v->mnuViewGroupbyFabDate->isChecked() : schedule.ViewGroupByFabDate;
    const QString field = byFab ? QStringLiteral("PlannedDlvDate") : QStringLiteral("ToBeShipped");
    if (const std::optional<double> day = DayOf(ds.value(field)))
        initial = *day + 1;
    const std::optional<double> day =
        askDate(byFab ? DoneCommandTexts::NewFabDate : DoneCommandTexts::NewToBeShippedDate, initial);
    if (day)
        SplitOffRemaining(*day);
    // The timers resume only when the schedule is not suspended, also after the prompt was
    // cancelled.
    if (!main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
}

void TMainQuantities::SplitOffRemaining(double day)
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    // Checked again here because a drop on a date group reaches this method without the menu
    // command's checks.
    if (!ds.isOpen() || ds.isEmpty())
        return;
    JobCommandEnv env = commandEnv();
    try {
        ::SplitOffRemaining(env, day);
    } catch (...) {
        reportFailure("SplitOffRemaining");
        return;
    }
    showDoneLegend();
}

void TMainQuantities::mnuPopupSetasDONEClick()
{
    SetJobDoneAndShipped();
}

void TMainQuantities::SetJobDoneAndShipped()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    editing.PostPendingJobEdit();
    std::optional<double> shipped;
    // The shipped date is asked for only when blank, starting at today; cancelling ends the
    // command, and a job that has a date passes no date.
    if (IsBlankDate(ds.value(kShippedDate))) {
        main.PauseBackgroundTimers(false);
        shipped = askDate(DoneCommandTexts::ShippedDate, Today());
        if (!main.ScheduleSuspended)
            main.PauseBackgroundTimers(true);
        if (!shipped)
            return;
    }
    JobCommandEnv env = commandEnv();
    try {
        ::SetJobDoneAndShipped(env, shipped);
    } catch (...) {
        // A failure is reported and the command ends there.
        reportFailure("SetJobDoneAndShipped");
    }
}

void TMainQuantities::mnuPopupSetasNOTDONEClick()
{
    SetJobNotDone();
}

void TMainQuantities::SetJobNotDone()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    editing.PostPendingJobEdit();
    bool anyDone = false;
    main.InternalEdit = true;
    editing.ForgetToldPostError();
    try {
        // DbError means the post was refused and goes to the editing part; other exceptions are
        // not caught here.
        anyDone = ::SetJobNotDone(ds, schedule.ctx);
    } catch (const DbError &e) {
        main.InternalEdit = false;
        editing.ReportRefusedPost(e.message());
        return;
    }
    main.InternalEdit = false;
    // When the call answers false, the done legend is hidden.
    if (TMainGridPaint *paint = GridPaintOf(main); paint && !anyDone)
        paint->lblDone->hide();
}

// --- wiring ---------------------------------------------------------------------------------------------

TMainQuantities *QuantitiesOf(TfrmMain &main)
{
    // Only a direct child with that name counts, matching the constructor's parent and object
    // name.
    return main.findChild<TMainQuantities *>(QStringLiteral("Quantities"), Qt::FindDirectChildrenOnly);
}

void InstallQuantitiesWiring(MainWindowHooks &hooks)
{
    // One per window, made only when the schedule and grid editing parts exist; otherwise the
    // window has no quantities part.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        TMainGridEditing *e = GridEditingOf(m);
        if (!QuantitiesOf(m) && s && e)
            new TMainQuantities(m, *s, *e);
    });
}
