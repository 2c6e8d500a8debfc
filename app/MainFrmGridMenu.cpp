// The grid menu's items beside the grid-look part's, the rules each opening
// applies after the rights rules, its row commands (head count, the lister
// mark, Mark/UnMark), the multi-day items, the incremental-search option and
// the bundling menu beside a cell.
#include "app/MainFrmGridEditing.h"

#include "app/MainFrm.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmQuilloProjects.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/ProgramEntry.h"
#include "app/RightsVisibility.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/TextParsers.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "integrations/IntegrationServices.h"
#include "jobs/JobStoreRules.h"
#include "platform/FlagScope.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Dataset.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridHooks.h"

#include <QAction>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>

Q_LOGGING_CATEGORY(lcGridMenu, "tarnwick.gridmenu")

namespace {

namespace I = RightsItem;

// One row of a menu table, giving the item's object name and its caption.
struct MenuItem {
    const char *name;  // empty: a separator without a name
    // A caption of "-" makes a separator. For the grid menu, a null caption means the item is the
    // grid-look part's own action and is moved into this place rather than created.
    const char *caption;
};

// The grid menu in its order; the grid-look part's flag and note items take
// their places by name.
const MenuItem kGridItems[] = {
    {"mnuPopUpFabDate", "Fab Date Assignment"},
    {"mnuPopUpShipDate", "Scheduled Date To Be Shipped"},
    {"mnuPopUpShippedToday", "Shipped Today"},
    {"mnuPopUpShippedDate", "Shipped Date Assignment"},
    {"mnuPopUpRemoveRedLumarestindicator", "Remove Red Lumarest indicator"},
    {"mnuPopUpChangeJOBfilefolder", "Change .JOB file folder"},
    {"mnuPopUpScrapforthisjob", "Scrap for this job (highlighting highest percentage)"},
    {"mnuPopUpDashAboveMultiple", "-"},
    {"mnuPopUpManageMultiple", "Manage distibution over muliple days"},
    {"mnuPopUpMark", "Mark as record to subtract from"},
    {"mnuPopUpUnMark", "UnMark record"},
    {"mnuPopUpFlag", nullptr},
    {"mnuPopUpEditNote", "Edit Note (Project Name will have a Purple background if Note exists)"},
    {"mnuPopUpEditHdsNote", nullptr},
    {"mnuPopUpEditOutNote", nullptr},
    {"mnuPopUpEditLocationNote", nullptr},
    {"mnuPopUpEditHds", "Edit Head Count"},
    {"mnuPopUpDashAboveDone", "-"},
    {"mnuPopUpSetasDONEandmoveremainingtoanotherday", "Set as DONE and move remaining pieces to another day"},
    {"mnuPopupSetasDONE", "Set as DONE"},
    {"mnuPopupSetasNOTDONE", "Set as NOT DONE"},
    {"mnuPopUpDashAboveAddJob", "-"},
    {"mnuPopUpAddJob", "Add Job"},
    {"mnuPopUpDeleteJob", "Delete Job"},
    {"mnuPopUpAddRecurring", "Add Recurring Event"},
    {"mnuPopUpViewHeaderInformation", "View Header Information"},
    {"mnuPopUpViewScheduleDetails", "View Schedule Details"},
    {"mnuPopUpViewLaborTallyReport", "View Labor Tally Report"},
    {"mnuPopUpBundlingPDFreport", "Bundling PDF report"},
    {"mnuPopupWherearebundles", "Where are bundles"},
};

// The menu shown beside a cell when bundling is allowed. Every entry has a caption, so
// createBundlingMenu creates each action itself.
const MenuItem kBundlingItems[] = {
    {"mnuBundlingLines", "Lines"},
    {"mnuBundlingNipples", "Nipples"},
    {"mnuBundlingLinesandNipples", "Lines and Nipples"},
    {"mnuBundlingWelded", "Welded"},
    {"mnuBundlingNonWelded", "Non Welded"},
    {"mnuBundlingWeldedandNonWelded", "Welded and Non-Welded"},
    {"mnuBundlingAllexceptNipples", "All except Nipples"},
    {"mnuBundlingHangers", "Hangers"},
    {"mnuBundlingAllexceptHangers", "All except Hangers"},
    {"mnuBundlingAllexceptHangersandNipples", "All except Hangers and Nipples"},
    {"mnuBundlingAll", "All"},
    {"mnuBundlingDash", "-"},
    {"mnuBundlingChangeJOBfilefolder", "Change .JOB file folder"},
    {"mnuBundlingSearchforJOBinLumarestdata", "Search for .JOB in Lumarest data"},
    {"mnuBundlingChangeLumarestfilefolder", "Change Lumarest file folder"},
    {"mnuBundlingPDFreportbyTag", "Bundling PDF report by Tag"},
    {"mnuBundlingPDFreportbyLabel", "Bundling PDF report by Label"},
    {"mnuBundlingWherearebundles", "Where are bundles"},
    {"mnuBundlingQuilloProjectinformation", "Quillo Project information"},
};

// Walks only the menu's own action list and compares object names ignoring case. It returns the
// first match, or null for a null menu or no match.
QAction *FindIn(const QMenu *menu, const QString &name)
{
    if (!menu)
        return nullptr;
    for (QAction *a : menu->actions())
        if (a->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return a;
    return nullptr;
}

} // namespace

// --- grid menu ----------------------------------------------------------------------------------

QAction *TMainGridEditing::gridItem(const QString &name) const
{
    // Null when the grid-look part is missing, so every caller checks the result.
    TMainGridPaint *paint = GridPaintOf(main);
    return paint ? FindIn(paint->PopupMenuGrid, name) : nullptr;
}

// Rebuilds the grid-look part's menu into kGridItems order, then connects this part's handlers.
// Without the grid-look part it does nothing.
void TMainGridEditing::createGridMenu()
{
    TMainGridPaint *paint = GridPaintOf(main);
    if (!paint)
        return;
    QMenu *menu = paint->PopupMenuGrid;
    // The grid-look part's items are taken out and put back in their places.
    const QList<QAction *> own = menu->actions();
    // Removing only takes the actions out of the menu; the snapshot above keeps them so they can
    // be put back.
    for (QAction *a : own)
        menu->removeAction(a);
    for (const MenuItem &m : kGridItems) {
        const QString name = QString::fromLatin1(m.name);
        // Puts back the grid-look part's action of this name, keeping its connection to that
        // part's slot. When there is no such action, the place is simply left out.
        if (!m.caption) {
            for (QAction *a : own)
                if (a->objectName().compare(name, Qt::CaseInsensitive) == 0)
                    menu->addAction(a);
            continue;
        }
        QAction *a = qstrcmp(m.caption, "-") == 0 ? menu->addSeparator() : menu->addAction(QString::fromLatin1(m.caption));
        // Separators are named too, such as mnuPopUpDashAboveMultiple, so every place in the table
        // can be found by name.
        a->setObjectName(name);
    }
    // Anything else the grid-look part had stays at the end.
    for (QAction *a : own)
        if (!menu->actions().contains(a))
            menu->addAction(a);

    // Connects a handler only when the named item exists; the lookup ignores case.
    auto on = [this](const QString &name, void (TMainGridEditing::*slot)()) {
        if (QAction *a = gridItem(name))
            connect(a, &QAction::triggered, this, slot);
    };
    on(I::PopUpEditHds, &TMainGridEditing::mnuPopUpEditHdsClick);
    on(I::PopUpEditNote, &TMainGridEditing::mnuPopUpEditNoteClick);
    on(I::PopUpRemoveRedLumarestindicator, &TMainGridEditing::mnuPopUpRemoveRedLumarestindicatorClick);
    on(I::PopUpMark, &TMainGridEditing::mnuPopUpMarkClick);
    on(I::PopUpUnMark, &TMainGridEditing::mnuPopUpUnMarkClick);
    on(I::PopUpViewHeaderInformation, &TMainGridEditing::mnuPopUpViewHeaderInformationClick);
    on(I::PopUpViewScheduleDetails, &TMainGridEditing::mnuPopUpViewScheduleDetailsClick);
    on(I::PopUpManageMultiple, &TMainGridEditing::mnuPopUpManageMultipleClick);
    if (QAction *a = gridItem(I::PopupWherearebundles))
        connect(a, &QAction::triggered, this, [this] {
            // The projects part is looked up at each click, so with that part missing the click
            // does nothing.
            if (TMainQuilloProjects *q = QuilloProjectsOf(main))
                q->mnuPopupWherearebundlesClick();
        });
    // Scrap for this job and the labor tally report are the menus part's
    // launchers (TMainMenus connects them).
}

// Runs on every opening of the grid menu, after the grid-look part's own opener has set its items.
// It recomputes the selection, then the captions, then visibility, then enabling, all from the
// focused record of the header dataset.
void TMainGridEditing::GridMenuOpening()
{
    TMainGridPaint *paint = GridPaintOf(main);
    if (!paint)
        return;
    Dataset *ds = schedule.session.adsSchedHeader;
    // Every field read and every enabled item below depends on this: the header dataset must be
    // open and hold at least one record.
    const bool rows = ds->isOpen() && !ds->isEmpty();
    const auto &r = main.Settings.rights;
    const bool A = r.AdminRights, E = r.EditingRights;
    // An item some part removed is stood in for by a spare action.
    QAction spare;
    auto item = [this, &spare](const QString &name) -> QAction * {
        QAction *a = gridItem(name);
        return a ? a : &spare;
    };
    // Reads one field of the focused record. It gives a null QVariant when there are no rows, when
    // the field is missing, or when the read throws, so one bad field never stops the menu from
    // opening.
    auto field = [&](const char *name) -> QVariant {
        if (!rows || !ds->hasField(QLatin1String(name)))
            return QVariant();
        try {
            return ds->value(QLatin1String(name));
        } catch (...) {
            return QVariant();
        }
    };

    // 1. The selection the commands walk.
    SelectedCount = rows ? GetSelectedJobIdsOfGrid() : 0;
    // With no grid selection, the id list is rebuilt from the focused job alone, or left empty
    // when there are no rows.
    if (SelectedCount == 0) {
        SelectedIds.clear();
        if (rows)
            SelectedIds.append(schedule.FocusedJobId());
    }

    // 2. Captions.
    const bool board = NoneWarehouseMode;
    // Pieces and a job location are only looked for outside NoneWarehouseMode, so in that mode the
    // PDF item always reads "(no Piecies)" and is disabled. With pieces but no location the
    // caption reads "(no JOB assigned)".
    const bool pieces = rows && !board && PiecesExist(schedule.session);
    const bool located = rows && !board && JobLocationExist(schedule.session);
    const bool pdf = pieces && located;
    item(I::PopUpBundlingPDFreport)
        ->setText(pdf ? QStringLiteral("Bundling PDF report")
                      : pieces ? QStringLiteral("Bundling PDF report (no JOB assigned)")
                               : QStringLiteral("Bundling PDF report (no Piecies)"));
    // Example: three selected rows give "Delete 3 Jobs"; zero or one gives "Delete Job".
    item(I::PopUpDeleteJob)
        ->setText(SelectedCount > 1 ? QStringLiteral("Delete %1 Jobs").arg(SelectedCount) : QStringLiteral("Delete Job"));
    const bool flagged = VarToBoolDef(field("Flagged"));
    // The same item flags and unflags. When the focused row is flagged, "Un" goes in front of the
    // grid-look part's caption, matching mnuPopUpFlagClick, which inverts the field.
    item(I::PopUpFlag)->setText((flagged ? QStringLiteral("Un") : QString()) + GridPaintTexts::FlagItem);

    // 3. Visibility by the opening rules.
    const bool lister = VarToBoolDef(field("LastModifiedByLister"));
    // The rights state is read again at each opening, so a changed option takes effect without the
    // menu being rebuilt.
    const RightsState state = ReadRightsState(main.Settings, &main);
    // A holds AdminRights and E holds EditingRights. Removing the red indicator is offered to
    // admins only, and only when the focused row has LastModifiedByLister set.
    item(I::PopUpRemoveRedLumarestindicator)->setVisible(lister && A);
    item(I::PopUpManageMultiple)->setVisible(!board && state.AllowMultipleDayDistribution && (A || E));
    item(I::PopUpAddRecurring)->setVisible(!RestrictedSession && (A || r.SysAdminRights || r.ManagerRights));
    // Shown only on the SQL server, and only when the focused row has a non-blank pid, the same
    // test PopupBundlingPopup applies to its two project items.
    item(I::PopupWherearebundles)->setVisible(IsSqlServer && !VarToStrDef(field("pid")).trimmed().isEmpty());

    // 4. Enabling: on an empty list everything but the items that keep
    // their state is off.
    const bool fab = schedule.ViewGroupByFabDate;
    // Mark and UnMark need a split row (SplitLevel of 1 or more) and admin rights. Marked decides
    // which of the two is on, so at most one of them is enabled at a time.
    const int splitLevel = VarToIntDef(field("SplitLevel"));
    const bool marked = VarToBoolDef(field("Marked"));
    const bool done = VarToBoolDef(field("Done"));
    // The field named by DateGroupField must hold a non-blank value before either DONE command is
    // enabled for a row that is not yet done.
    const QVariant dateBasis = field(schedule.DateGroupField.toLatin1().constData());
    const bool dated = !dateBasis.isNull() && !VarToStrDef(dateBasis).isEmpty();
    const struct {
        const QString &name;
        bool enabled;
    } enabling[] = {
        {I::PopUpFabDate, fab},
        {I::PopUpShipDate, !fab},
        {I::PopUpShippedToday, true},
        {I::PopUpShippedDate, true},
        {I::PopUpRemoveRedLumarestindicator, SelectedCount > 0 || lister},
        {I::PopUpScrapforthisjob, VarToIntDef(field("MaxPipeScrapPercent")) > 0},
        {I::PopUpManageMultiple, SelectedCount == 1},
        {I::PopUpMark, splitLevel >= 1 && !marked && A},
        {I::PopUpUnMark, splitLevel >= 1 && marked && A},
        {I::PopUpFlag, true},
        {I::PopUpEditNote, true},
        {I::PopUpSetasDONEandmoveremainingtoanotherday, !done && dated},
        {I::PopupSetasDONE, !done && dated},
        {I::PopupSetasNOTDONE, done},
        {I::PopUpDeleteJob, true},
        {I::PopUpViewHeaderInformation, SelectedCount == 1},
        {I::PopUpViewScheduleDetails, SelectedCount == 1},
        {I::PopUpViewLaborTallyReport, true},
        {I::PopUpBundlingPDFreport, pdf},
        {I::PopupWherearebundles, true},
    };
    // Each entry is ANDed with rows. Example: with rows and SelectedCount 2, View Header
    // Information and View Schedule Details are off while Delete Job is on. Items missing from the
    // table, such as Add Job, keep their state.
    for (const auto &e : enabling)
        item(e.name)->setEnabled(rows && e.enabled);
    // The date items show on the shared server only while they can be used.
    if (IsSqlServer && A)
        for (const QString &name : {I::PopUpFabDate, I::PopUpShipDate})
            item(name)->setVisible(item(name)->isEnabled());
}

// Shows or hides both multi-day items together: the option must allow multi-day distribution and
// the user must have admin or editing rights. GridMenuOpening sets the manage item's visibility
// again on each opening and also hides it in NoneWarehouseMode.
void TMainGridEditing::MultiDayMenus()
{
    const auto &r = main.Settings.rights;
    const bool shown = ReadRightsState(main.Settings, &main).AllowMultipleDayDistribution
                       && (r.AdminRights || r.EditingRights);
    for (const QString &name : {I::PopUpManageMultiple, I::PopUpSetasDONEandmoveremainingtoanotherday})
        if (QAction *a = gridItem(name))
            a->setVisible(shown);
}

void TMainGridEditing::mnuOptionsAllowMultipleDayDistributionClick()
{
    // The menus are updated later, from the window's message queue, rather than inside the
    // option's click.
    PostMessage(&main, WM_MULTIDAYMENUS);
}

void TMainGridEditing::mnuOptionsIncSearchClick()
{
    // The option takes effect by running the rights rules again. Without the rights part, the
    // click does nothing.
    if (TMainRights *r = RightsOf(main))
        r->ApplyUserRights();
}

void TMainGridEditing::SetIncrementalSearch(bool on)
{
    schedule.tvJob->setIncrementalSearch(on);
}

// Puts the focused header record into edit mode unless it is already there, applies the change and
// posts it. On a DbError it clears the told post error, cancels (ignoring a failing cancel) and
// returns false. The caller must have positioned the dataset on the row to change. Other
// exceptions are not caught.
bool TMainGridEditing::changeFocusedJob(const std::function<void(Dataset &)> &change)
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    try {
        if (!ds.isEditing())
            ds.edit();
        change(ds);
        ds.post();
        return true;
    } catch (const DbError &) {
        // A refused post was reported by the save-error handler.
        m_reportedPostError.clear();
        try {
            ds.cancel();
        } catch (...) {
        }
        return false;
    }
}

void TMainGridEditing::mnuPopUpEditHdsClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    // The prompt starts from the stored value. A cancelled prompt falls back to that value, so the
    // row is still posted with the same head count and HdHours is recomputed.
    const int old = VarToIntDef(ds.value(QStringLiteral("Hds")));
    QString answer = QString::number(old);
    // Called with false before the prompt and with true after it; the second call is skipped while
    // the schedule is suspended. Every prompt in these parts follows this pattern.
    main.PauseBackgroundTimers(false);
    if (!ThePrompter().inputBox(GridEditingTexts::HeadQuantityCaption, GridEditingTexts::HeadQuantityPrompt, answer))
        answer = QString::number(old);
    if (!main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
    const int heads = ParseIntText(answer);
    changeFocusedJob([heads](Dataset &d) {
        d.setValue(QStringLiteral("Hds"), heads);
        // HdHours is three minutes per head: 12 heads give 12 × 3 / 60 = 0.6.
        d.setValue(QStringLiteral("HdHours"), double(heads) * 3.0 / 60.0);
    });
}

void TMainGridEditing::mnuPopUpRemoveRedLumarestindicatorClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    // Only the first SelectedCount ids are walked. Each one is located unless it is already
    // focused, and an id that cannot be located, or whose lookup throws, is skipped.
    const QVector<qint64> ids = SelectedIds.mid(0, SelectedCount);
    for (qint64 id : ids) {
        try {
            if (schedule.FocusedJobId() != id && !ds.locateId(id))
                continue;
        } catch (const DbError &) {
            continue;
        }
        // InternalEdit is held through FlagScope for the write of this one id.
        FlagScope internal(main.InternalEdit, true);
        // Only a posted change sends WM_RENUMBERPRIORITY, carrying the job id and -1.
        if (changeFocusedJob([](Dataset &d) { d.setValue(QStringLiteral("LastModifiedByLister"), false); }))
            PostMessage(&main, WM_RENUMBERPRIORITY, WPARAM(id), LPARAM(-1));
    }
}

void TMainGridEditing::mnuPopUpMarkClick()
{
    applyMarkCommand([this](Dataset &ds) { return MarkJobRecord(ds, &main); });
}

void TMainGridEditing::mnuPopUpUnMarkClick()
{
    applyMarkCommand([this](Dataset &ds) { return UnMarkJobRecord(ds, schedule.ctx); });
}

// Runs Mark or UnMark on the focused job; the answer says whether the
// "Marked" legend shows.
void TMainGridEditing::applyMarkCommand(const std::function<bool(Dataset &)> &command)
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    bool shown = false;
    ForgetToldPostError();
    try {
        shown = command(ds);
    } catch (const DbError &e) {
        ReportRefusedPost(e.message());
        return;
    }
    if (TMainGridPaint *p = GridPaintOf(main))
        p->lblMarked->setVisible(shown);
}

// --- bundling menu ------------------------------------------------------------------------------

QAction *TMainGridEditing::bundlingItem(const QString &name) const
{
    // Searches PopupBundling's own actions by object name, ignoring case.
    return FindIn(PopupBundling, name);
}

// Builds the bundling menu as a child of the main window and names every item. Only the two
// project items are connected here. It installs bundlingPopup, which pops the menu up at the click
// and returns true so the mouse-down counts as handled.
void TMainGridEditing::createBundlingMenu()
{
    PopupBundling = new QMenu(&main);
    PopupBundling->setObjectName(QStringLiteral("PopupBundling"));
    for (const MenuItem &m : kBundlingItems) {
        const QString name = QString::fromLatin1(m.name);
        QAction *a = qstrcmp(m.caption, "-") == 0 ? PopupBundling->addSeparator()
                                                 : PopupBundling->addAction(QString::fromLatin1(m.caption));
        a->setObjectName(name);
        // The bundling commands connect the rest; these two are the projects window's.
        if (name == QLatin1String("mnuBundlingWherearebundles"))
            connect(a, &QAction::triggered, this, [this] {
                if (TMainQuilloProjects *q = QuilloProjectsOf(main))
                    q->mnuPopupBundlingWherearebundlesClick();
            });
        else if (name == QLatin1String("mnuBundlingQuilloProjectinformation"))
            connect(a, &QAction::triggered, this, [this] {
                if (TMainQuilloProjects *q = QuilloProjectsOf(main))
                    q->mnuPopupBundlingQuilloClick();
            });
    }
    // Created so the order and name stay fixed, but always hidden.
    bundlingItem(QStringLiteral("mnuBundlingSearchforJOBinLumarestdata"))->setVisible(false);
    // Enabling and captions are worked out again each time the menu is about to show.
    connect(PopupBundling, &QMenu::aboutToShow, this, &TMainGridEditing::PopupBundlingPopup);
    // The mouse-down asks for it only while bundling is allowed.
    bundlingPopup = [this](GridMouseDownInfo &info) {
        PopupBundling->popup(info.globalPos);
        return true;
    };
}

// count gives 0 when there are no rows or the field is missing. In NoneWarehouseMode the piece
// items are not touched and keep their last state. Example: LinePieces 4 and NipplePieces 0 turn
// on Lines and All except Nipples, and turn off Nipples and Lines and Nipples.
void TMainGridEditing::PopupBundlingPopup()
{
    Dataset *ds = schedule.session.adsSchedHeader;
    const bool rows = ds->isOpen() && !ds->isEmpty();
    auto count = [&](const char *name) {
        if (!rows || !ds->hasField(QLatin1String(name)))
            return 0;
        return VarToIntDef(ds->value(QLatin1String(name)));
    };
    auto set = [this](const char *name, bool enabled) {
        if (QAction *a = bundlingItem(QString::fromLatin1(name)))
            a->setEnabled(enabled);
    };
    if (!NoneWarehouseMode) {
        const bool line = count("LinePieces") > 0, nipple = count("NipplePieces") > 0;
        const bool welded = count("WeldedPieces") > 0, nonWelded = count("NonWeldedPieces") > 0;
        set("mnuBundlingLines", line);
        set("mnuBundlingNipples", nipple);
        set("mnuBundlingWelded", welded);
        set("mnuBundlingNonWelded", nonWelded);
        set("mnuBundlingLinesandNipples", line && nipple);
        set("mnuBundlingWeldedandNonWelded", welded && nonWelded);
        set("mnuBundlingAllexceptNipples", line || welded || nonWelded);
    }
    // Unlike the grid menu, these checks apply in every mode, NoneWarehouseMode included.
    const bool pieces = rows && PiecesExist(schedule.session);
    const bool located = rows && JobLocationExist(schedule.session);
    const bool pdf = pieces && located;
    // Example: pieces without a job location give "Bundling Tag report (no JOB assigned)" on a
    // disabled item.
    const QString why = pieces ? QStringLiteral("(no JOB assigned)") : QStringLiteral("(no Piecies)");
    const struct {
        const char *name, *caption, *kind;
    } reports[] = {{"mnuBundlingPDFreportbyTag", "Bundling PDF report by Tag", "Tag"},
                   {"mnuBundlingPDFreportbyLabel", "Bundling PDF report by Label", "Label"}};
    for (const auto &rep : reports) {
        QAction *a = bundlingItem(QString::fromLatin1(rep.name));
        a->setEnabled(pdf);
        a->setText(pdf ? QString::fromLatin1(rep.caption)
                       : QStringLiteral("Bundling %1 report %2").arg(QLatin1String(rep.kind), why));
    }
    // Both project items need the SQL server, rows, and a non-blank pid on the focused record.
    const bool quillo = IsSqlServer && rows && ds->hasField(QStringLiteral("pid"))
                        && !VarToStrDef(ds->value(QStringLiteral("pid"))).trimmed().isEmpty();
    for (const char *name : {"mnuBundlingWherearebundles", "mnuBundlingQuilloProjectinformation"})
        bundlingItem(QString::fromLatin1(name))->setVisible(quillo);
}
