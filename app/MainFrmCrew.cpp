// The File menu's "Men Per Area", the grid's crew-size validators and the
// editable state of the partner crew columns.
#include "app/MainFrmCrew.h"

#include "app/MainFrm.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "app/RightsVisibility.h"
#include "common/ScheduleHelpers.h"
#include "datastore/WarehouseSession.h"
#include "grid/JobGrid.h"
#include "jobs/JobStoreRules.h"
#include "jobs/dialogs/MenPerAreaFrm.h"
#include "jobs/rules/WorkAreas.h"
#include "platform/HookChain.h"
#include "platform/WindowPlacement.h"
#include "platform/grid/BandedGridView.h"

#include <QAction>
#include <QPointer>

TMainCrew::TMainCrew(TfrmMain &m, TMainSchedule &s, TMainGridEditing &e)
    : QObject(&m), main(m), schedule(s), editing(e)
{
    setObjectName(QStringLiteral("Crew"));
    // The crew columns are validated here, ahead of the shared validator.
    GridHooks &h = schedule.tvJob->hooks();
    // The previous validator is captured by value at construction. Crew columns return their own
    // verdict and never reach it. Other columns fall through to it, or are accepted when there is
    // none.
    const auto previousValidate = h.validate;
    h.validate = [this, previousValidate](const GridCellContext &cell, QVariant &value) {
        if (const std::optional<GridValidation> mine = ValidateCrewColumn(cell, value))
            return *mine;
        return previousValidate ? previousValidate(cell, value) : GridValidation::Accept();
    };
    // The crew data's opening applies the same rule as the dialog's close.
    schedule.session.hooks.crewColumnsEditable = [this](bool nipple, bool nonWelded) {
        SetCrewColumnsEditable(nipple, nonWelded);
    };
    if (TMainMenus *menus = MenusOf(main))
        if (QAction *a = menus->item(RightsItem::FileMenPerArea))
            connect(a, &QAction::triggered, this, &TMainCrew::mnuFileMenPerAreaClick);
}

TMainCrew::~TMainCrew() = default;

// --- the dialog ------------------------------------------------------------------------------------

void TMainCrew::mnuFileMenPerAreaClick()
{
    WarehouseSession &session = schedule.session;
    // Does nothing while no schedule is connected or the session marks the crew sizes unavailable.
    if (!session.scheduleConnected() || session.MenPerAreaUnavailable)
        return;
    // The window is deactivated and its background timers paused for the modal dialog. Both are
    // restored below unless the schedule is suspended.
    main.FormDeactivate();
    main.PauseBackgroundTimers(false);
    {
        // Reuses a dialog already held in frmMenPerArea; otherwise builds one with the session,
        // the rules and the admin right.
        QPointer<TfrmMenPerArea> dialog = frmMenPerArea;
        if (!dialog) {
            MenPerAreaServices services;
            services.session = &session;
            services.rules = &schedule.ctx;
            services.AdminRights = main.Settings.rights.AdminRights;
            services.mainWindow = &main;
            services.backgroundPaused = [this] { return main.BackgroundPaused; };
            services.dialogsForcedClosed = [] { return DialogsForcedClosed; };
            dialog = new TfrmMenPerArea(&main, services);
            CenterFormOver(dialog, &main);
        }
        // Tests replace showDialog. The result of either way of showing it is ignored.
        if (showDialog)
            showDialog(*dialog);
        else
            dialog->exec();
        // The dialog is destroyed and the field cleared after every showing, so the next click
        // builds a fresh one.
        delete dialog.data();
        frmMenPerArea = nullptr;
    }
    main.FormActivate();
    // The crew rule is reapplied after every showing, even when the schedule is suspended.
    ApplyCrewColumnRule();
    // While suspended, the timers stay paused and the view is not refreshed.
    if (main.ScheduleSuspended)
        return;
    main.PauseBackgroundTimers(true);
    if (TMainViewOptions *v = ViewOptionsOf(main)) {
        v->UpdateMenPerAreaLabel();
        v->ApplyView();
    }
}

void TMainCrew::SetCrewColumnsEditable(bool nippleEditable, bool nonWeldedEditable)
{
    editing.SetJobColumnEditable(QStringLiteral("colMenNipple"), nippleEditable);
    editing.SetJobColumnEditable(QStringLiteral("colMenNonWelded"), nonWeldedEditable);
}

void TMainCrew::ApplyCrewColumnRule()
{
    const bool admin = main.Settings.rights.AdminRights;
    // An admin with LinesNipplesCombined set and WeldMainsCombined clear gets Nipple locked and
    // Non Welded editable. A non-admin gets both locked.
    SetCrewColumnsEditable(admin && !LinesNipplesCombined, admin && !WeldMainsCombined);
}

// --- validators ------------------------------------------------------------------------------------------

std::optional<GridValidation> TMainCrew::ValidateCrewColumn(const GridCellContext &cell, QVariant &value)
{
    // A column out of range, a missing job grid, or a validator other than CrewSize gives nullopt.
    // The hook then falls through to the previous validator.
    if (cell.column < 0 || cell.column >= schedule.layoutJob.columnCount() || !schedule.jobGrid
        || schedule.jobGrid->Validator(cell.column) != JobGridValidator::CrewSize)
        return std::nullopt;
    const QString &field = schedule.layoutJob.column(cell.column).field;
    // The column's field is matched without case against each crew area's men field. A CrewSize
    // column that matches none falls through to nullopt.
    for (WorkArea area : kCrewAreas) {
        if (field.compare(AreaFields(area).men, Qt::CaseInsensitive) != 0)
            continue;
        switch (area) {
        case WorkArea::Line: return colMenLinePropertiesValidate(cell, value);
        case WorkArea::Nipple: return colMenNipplePropertiesValidate(cell, value);
        case WorkArea::Welded: return colMenWeldedPropertiesValidate(cell, value);
        case WorkArea::NonWelded: return colMenNonWeldedPropertiesValidate(cell, value);
        case WorkArea::Outlets: return colMenOutletsPropertiesValidate(cell, value);
        case WorkArea::Hanger: return colMenHangerPropertiesValidate(cell, value);
        default: break;
        }
    }
    return std::nullopt;
}

GridValidation TMainCrew::validateCrew(QVariant &value, WorkArea area)
{
    // ValidateCrewSizeEdit may change the value. Its value replaces the edited one, and the cell
    // is accepted whatever the verdict.
    const ValidatorVerdict verdict =
        ValidateCrewSizeEdit(*schedule.session.adsSchedHeader, area, schedule.ctx.crew, schedule.EditState, value,
                             &main);
    value = verdict.value;
    return GridValidation::Accept();
}

GridValidation TMainCrew::colMenLinePropertiesValidate(const GridCellContext &, QVariant &value)
{
    return validateCrew(value, WorkArea::Line);
}

GridValidation TMainCrew::colMenNipplePropertiesValidate(const GridCellContext &, QVariant &value)
{
    return validateCrew(value, WorkArea::Nipple);
}

GridValidation TMainCrew::colMenWeldedPropertiesValidate(const GridCellContext &, QVariant &value)
{
    return validateCrew(value, WorkArea::Welded);
}

GridValidation TMainCrew::colMenNonWeldedPropertiesValidate(const GridCellContext &, QVariant &value)
{
    return validateCrew(value, WorkArea::NonWelded);
}

GridValidation TMainCrew::colMenOutletsPropertiesValidate(const GridCellContext &, QVariant &value)
{
    return validateCrew(value, WorkArea::Outlets);
}

GridValidation TMainCrew::colMenHangerPropertiesValidate(const GridCellContext &, QVariant &value)
{
    return validateCrew(value, WorkArea::Hanger);
}

// --- wiring ------------------------------------------------------------------------------------------------

TMainCrew *CrewOf(TfrmMain &main)
{
    // Finds the part by the object name "Crew" set in the constructor, among direct children only.
    return main.findChild<TMainCrew *>(QStringLiteral("Crew"), Qt::FindDirectChildrenOnly);
}

void InstallCrewWiring(MainWindowHooks &hooks)
{
    // Creates at most one part per window, and only when the schedule and grid-editing parts
    // exist.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        TMainGridEditing *e = GridEditingOf(m);
        if (!CrewOf(m) && s && e)
            new TMainCrew(m, *s, *e);
    });
}
