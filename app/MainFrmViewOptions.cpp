/*
 * Builds the main window's view controls and keeps them in step with main.Settings and the
 * schedule. The controls are a floating Show Options box of checkboxes, the View popup menu and
 * the Fab date range editors in the header strip. One TMainViewOptions is created per window from
 * the setup hook and parented to it; its handlers are then chained onto the window's, the
 * warehouse session's and the grid's hooks, so settings loads, board/warehouse mode changes and
 * date-basis changes refresh menu checks, captions and grid columns. Filter and sort commands
 * write the menu state into Settings (and partly into the schedule's ViewOptions), then post
 * WM_LOADSCHEDULE with a job id to focus afterwards, or 0. Most filter commands post nothing
 * before StartupComplete, and date edits reload only while the schedule's connection and header
 * dataset are open.
 */
#include "app/MainFrmViewOptions.h"

#include "app/AdminLog.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmSchedule.h"
#include "app/ProgramEntry.h"
#include "app/RightsVisibility.h"
#include "common/DateTexts.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/ScheduleHelpers.h"
#include "common/TextHelpers.h"
#include "datastore/WarehouseSession.h"
#include "grid/JobGrid.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/grid/BandedGridView.h"
#include "platform/HookChain.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QBoxLayout>

namespace {

// The first date's calendar, with its Today button under the month. The
// drop-down takes the calendar's size hint for its height: the hint makes
// room for the button, so every week row of the month stays whole.
class TodayCalendar : public QCalendarWidget {
public:
    // The Today button is added to the calendar's own layout only when that layout is a
    // QBoxLayout; otherwise it stays a child without a place in any layout.
    explicit TodayCalendar(QWidget *parent) : QCalendarWidget(parent)
    {
        // As the editor's own calendar (the To date's): no week numbers.
        setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        // Parented to the calendar, so the button lives and dies with it; buildDateEditors keeps a
        // second pointer to it in btnDateFromToday.
        today = new QToolButton(this);
        today->setObjectName(QStringLiteral("btnDateFromToday"));
        today->setText(QStringLiteral("Today"));
        if (auto *box = qobject_cast<QBoxLayout *>(layout()))
            box->addWidget(today, 0, Qt::AlignHCenter);
    }
    // Both size hints pass through withButton, so neither the minimum nor the preferred size can
    // leave the month grid too short once the button takes its row.
    QSize minimumSizeHint() const override { return withButton(QCalendarWidget::minimumSizeHint()); }
    QSize sizeHint() const override { return withButton(QCalendarWidget::sizeHint()); }

    QToolButton *today;

private:
    // The height needed is always built from the base minimum height, not from the hint passed in.
    // Example: base minimum 180, button 24, spacing 6 gives 210, so a hint of 200 becomes 210 and
    // a hint of 230 stays 230; the width grows only if the button is wider than the calendar.
    QSize withButton(QSize calendar) const
    {
        // A layout reports -1 when it has no spacing of its own; qMax clamps that to 0 so it
        // cannot shrink the sum.
        const int spacing = layout() ? qMax(0, layout()->spacing()) : 0;
        const int needed = QCalendarWidget::minimumSizeHint().height() + today->sizeHint().height() + spacing;
        calendar.setHeight(qMax(calendar.height(), needed));
        calendar.setWidth(qMax(calendar.width(), today->sizeHint().width()));
        return calendar;
    }
};

// A caption as a button shows it: one "&" stays an ampersand.
QString ButtonText(const QString &caption)
{
    // Example: "Fab & Ship" becomes "Fab && Ship", which the button or menu draws as "Fab & Ship"
    // instead of underlining the next letter as a shortcut key.
    return QString(caption).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Searches the main window's whole child tree (findChild is recursive by default) for an object of
// type T with that name, and yields null when none exists.
template <typename T>
T *Named(TfrmMain &main, const char *name)
{
    return main.findChild<T *>(QString::fromLatin1(name));
}

// Does nothing when no action of that name exists, so captions can be set for items that only some
// setups create.
void SetCaption(TfrmMain &main, const char *name, const QString &text)
{
    if (auto *a = Named<QAction>(main, name))
        a->setText(ButtonText(text));
}

// Like SetCaption, silently skips a missing action.
void SetShown(TfrmMain &main, const char *name, bool shown)
{
    if (auto *a = Named<QAction>(main, name))
        a->setVisible(shown);
}

// The main window keeps its date range as day serials; these two helpers convert between those
// serials and the editors' QDate values.
QDate DateOf(double serial)
{
    return DateSerialToQDate(serial);
}

double SerialOf(const QDate &d)
{
    // Only year, month and day are encoded, so the serial carries no time of day and two picks of
    // the same day compare equal in dateChanged.
    return EncodeDateSerial(d.year(), d.month(), d.day());
}

} // namespace

// The order matters: wireWindow comes last because its hook handlers use the menu items and date
// editors built just before it. The main window is the parent, so this object is destroyed with
// it, and the object name is what ViewOptionsOf looks for.
TMainViewOptions::TMainViewOptions(TfrmMain &m) : QObject(&m), main(m)
{
    setObjectName(QStringLiteral("ViewOptions"));
    buildShowOptions();
    buildViewMenu();
    buildDateEditors();
    wireWindow();
}

// May return null (no schedule yet); every caller in this code checks the result before using it.
TMainSchedule *TMainViewOptions::schedule() const
{
    return ScheduleOf(main);
}

// Null either when there is no schedule or when the schedule has no job grid; callers then fall
// back to the schedule's tvJob or layoutJob where they can.
TJobGrid *TMainViewOptions::grid() const
{
    TMainSchedule *s = schedule();
    return s ? s->jobGrid : nullptr;
}

// Linear, case-insensitive search through the boxes in creation order; returns the first match or
// null when no box has that name.
QCheckBox *TMainViewOptions::box(const QString &name) const
{
    for (const Box &b : m_boxes)
        if (b.name.compare(name, Qt::CaseInsensitive) == 0)
            return b.check;
    return nullptr;
}

// --- controls ---------------------------------------------------------------------------

void TMainViewOptions::buildShowOptions()
{
    // The group box is a child of the main window, not of a layout, so it floats over the grid as
    // an overlay. Auto-filled background keeps the grid from showing through it.
    grbShowOptions = new QGroupBox(QStringLiteral("Show Options"), &main);
    grbShowOptions->setObjectName(QStringLiteral("grbShowOptions"));
    grbShowOptions->setAutoFillBackground(true);
    auto *layout = new QGridLayout(grbShowOptions);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setVerticalSpacing(2);
    const QVector<ShowOptionBox> &boxes = ShowOptionBoxes();
    // The boxes fill two columns, top to bottom, then left to right. Example: 7 boxes give rows =
    // 4; box i goes to row i % 4, column i / 4, so boxes 0–3 sit on the left, 4–6 on the right,
    // and the Exit button takes row 4.
    const int rows = int(boxes.size() + 1) / 2;
    for (int i = 0; i < boxes.size(); ++i) {
        const ShowOptionBox &def = boxes[i];
        auto *c = new QCheckBox(ButtonText(def.caption), grbShowOptions);
        c->setObjectName(def.name);
        layout->addWidget(c, i % rows, i / rows);
        // Each entry keeps the checkbox, its name, the ViewSwitches member it mirrors (possibly
        // null) and whether board mode hides it; box(), syncBoxes and ApplyModeLayout all work
        // from this list.
        m_boxes.push_back({c, def.name, def.member, def.boardHidden});
        bool ViewSwitches::*member = def.member;
        const QString name = def.name;
        // Connected to clicked, which only user clicks emit and setChecked does not, so syncBoxes
        // can set the boxes without running these handlers. The settings member is written before
        // the handler runs, so handlers see the new value.
        connect(c, &QCheckBox::clicked, this, [this, member, name](bool on) {
            if (member)
                main.Settings.view.*member = on;
            // The totals box and the upload-name/driver boxes have handlers of their own; every
            // other box only reapplies the view.
            if (name == QLatin1String("chkViewShowtotals"))
                chkViewShowtotalsClick();
            else if (name == QLatin1String("chkViewShowUploadName") || name == QLatin1String("chkViewShowDriver"))
                chkViewShowUploadNameClick();
            else
                chkViewShowVisibleColumnClick();
        });
    }
    btnShowExit = new QPushButton(QStringLiteral("Exit"), grbShowOptions);
    btnShowExit->setObjectName(QStringLiteral("btnShowExit"));
    btnShowExit->setToolTip(QStringLiteral("Press here to exit Show Options"));
    // Row rows is one below the last box row, column 1 is the right column, so Exit sits under the
    // right column at its right edge.
    layout->addWidget(btnShowExit, rows, 1, Qt::AlignRight);
    connect(btnShowExit, &QPushButton::clicked, this, [this] { btnShowExitClick(); });
    // Starts disabled; mnuViewShowClick enables it each time the panel opens, and only when
    // IsSqlServer is set.
    if (QCheckBox *plc = box(QStringLiteral("chkViewShowPLC")))
        plc->setEnabled(false);
    grbShowOptions->adjustSize();
    // Stays hidden until View > Select Columns to Show opens it.
    grbShowOptions->hide();
    // Check states come from main.Settings.view as they stand at construction; SettingsLoaded
    // syncs them again after a settings load.
    syncBoxes();
}

void TMainViewOptions::buildViewMenu()
{
    // Items are appended to the window's existing View popup, after anything already in it.
    QMenu *menu = main.PopupMenuView;
    // Each item gets an object name so SetShown, SetCaption and Named can reach it by name.
    // triggered fires after a checkable action has toggled, so handlers read the new isChecked
    // state.
    auto item = [&](const char *name, const QString &caption, bool checkable, void (TMainViewOptions::*handler)()) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        if (handler)
            connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return a;
    };
    auto dash = [&](const char *name) {
        QAction *a = menu->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    using V = TMainViewOptions;
    mnuViewIncludeUnassignedShipDates = item("mnuViewIncludeUnassignedShipDates", QStringLiteral("Include Unassigned Fab dates"),
                                             true, &V::mnuViewIncludeUnassignedShipDatesClick);
    mnuViewIncludeOnlyUnassignedShipDates =
        item("mnuViewIncludeOnlyUnassignedShipDates", QStringLiteral("Include Only Unassigned Fab dates"), true,
             &V::mnuViewIncludeOnlyUnassignedShipDatesClick);
    mnuViewExcludeUnassignedShipDates = item("mnuViewExcludeUnassignedShipDates", QStringLiteral("Exclude Unassigned Fab dates"),
                                             true, &V::mnuViewExcludeUnassignedShipDatesClick);
    mnuViewIncludeShippedJobs =
        item("mnuViewIncludeShippedJobs", QStringLiteral("Include Shipped jobs"), true, &V::mnuViewIncludeShippedJobsClick);
    // Shares the Include Shipped handler, which disables Include Shipped while Include Only is
    // checked.
    mnuViewIncludeOnlyShippedJobs = item("mnuViewIncludeOnlyShippedJobs", QStringLiteral("Include Only Shipped jobs"), true,
                                         &V::mnuViewIncludeShippedJobsClick);
    mnuViewIncludeDone = item("mnuViewIncludeDone", QStringLiteral("Include Done jobs"), true, &V::mnuViewIncludeDoneClick);
    mnuViewLimittoaCompanyName = item("mnuViewLimittoaCompanyName", QStringLiteral("Limit to a Company Name"), true,
                                      &V::mnuViewLimittoaCompanyNameClick);
    mnuViewShow = item("mnuViewShow", QStringLiteral("Select Columns to Show"), false, &V::mnuViewShowClick);
    mnuViewDashAboveRestorehiddencolumns = dash("mnuViewDashAboveRestorehiddencolumns");
    mnuViewRestorehiddencolumns = item("mnuViewRestorehiddencolumns", QStringLiteral("Restore hidden columns"), false,
                                       &V::mnuViewRestorehiddencolumnsClick);
    mnuViewRestoresortorder = item("mnuViewRestoresortorder", QStringLiteral("Restore sort order to Priority"), false,
                                   &V::mnuViewRestoresortorderClick);
    mnuViewDashAboveSort = dash("mnuViewDashAboveSort");
    mnuViewGroupbyFabDate =
        item("mnuViewGroupbyFabDate", QStringLiteral("Sort by Fab Date"), true, &V::mnuViewGroupbyFabDateClick);
    mnuViewGroupByShipDate = item("mnuViewGroupByShipDate", QStringLiteral("Sort by To Be Shipped Date"), true,
                                  &V::mnuViewGroupByShipDateClick);
    mnuViewGroupbyWeek = item("mnuViewGroupbyWeek", QStringLiteral("Group by Week"), true, &V::mnuViewGroupbyWeekClick);
    mnuViewDashAboveCaptions = dash("mnuViewDashAboveCaptions");
    mnuViewShipViaOrCity = item("mnuViewShipViaOrCity", QStringLiteral("Change \"Ship Via\" title to \"City\""), false,
                                &V::mnuViewShipViaOrCityClick);
    mnuViewPickTicketNumberOrLoose =
        item("mnuViewPickTicketNumberOrLoose", QStringLiteral("Change \"Pick Ticket Number\" title to \"Loose\""), false,
             &V::mnuViewPickTicketNumberOrLooseClick);
    mnuViewFabDatetoLoadDate = item("mnuViewFabDatetoLoadDate", QStringLiteral("Change \"Fab Date\" to \"Load Date\""),
                                    false, &V::mnuViewFabDatetoLoadDateClick);
    mnuViewDashAboveExpand = dash("mnuViewDashAboveExpand");
    mnuViewExpandAll = item("mnuViewExpandAll", QStringLiteral("Expand All"), false, &V::mnuViewExpandAllClick);
    mnuViewCollapseAll = item("mnuViewCollapseAll", QStringLiteral("Collapse All"), false, &V::mnuViewCollapseAllClick);
    // Defaults that hold until SettingsLoaded sets the checks from the loaded filters and view
    // switches.
    mnuViewIncludeUnassignedShipDates->setChecked(true);
    mnuViewGroupbyFabDate->setChecked(true);
    mnuViewGroupbyWeek->setChecked(true);
    // After the rights' own opening handler (installed earlier): board mode
    // keeps its sort items hidden.
    connect(menu, &QMenu::aboutToShow, this, [this] { menuOpening(); });
}

void TMainViewOptions::buildDateEditors()
{
    // The fixed width of 96 lets placeDateEditors compute the date line's width ahead of placing
    // it; the event filter delivers FocusIn to hide overlay panels.
    auto editor = [&](const char *name, const QString &hint) {
        auto *e = new QDateEdit(main.pnlHeader);
        e->setObjectName(QString::fromLatin1(name));
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("M/d/yyyy"));
        e->setToolTip(hint);
        e->setFixedWidth(96);
        e->installEventFilter(this);
        return e;
    };
    // White text for the labels that sit on the header strip.
    auto label = [&](const char *name, const QString &text) {
        auto *l = new QLabel(text, main.pnlHeader);
        l->setObjectName(QString::fromLatin1(name));
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(p);
        l->adjustSize();
        return l;
    };
    lblDateFrom = label("lblDateFrom", QStringLiteral("Fab Dates From:"));
    lblDateTo = label("lblDateTo", QStringLiteral("To:"));
    lblViews = label("lblViews", QStringLiteral("Views:"));
    lblViews->setCursor(Qt::PointingHandCursor);
    lblViews->setToolTip(QStringLiteral("Click here to Lock Saves"));
    // A QLabel has no click signal; the event filter turns a left-button release on it into
    // lblViewsClick.
    lblViews->installEventFilter(this);
    cxDateEditFrom = editor("cxDateEditFrom", QStringLiteral("Click to change first Fab date to display"));
    cxDateEditTo = editor("cxDateEditTo", QStringLiteral("Click to change last Fab date to display"));
    // The first date's calendar offers today.
    auto *fromCalendar = new TodayCalendar(cxDateEditFrom);
    cxDateEditFrom->setCalendarWidget(fromCalendar);
    btnDateFromToday = fromCalendar->today;
    // The editors start from the window's current serial range.
    cxDateEditFrom->setDate(DateOf(main.DateFrom));
    cxDateEditTo->setDate(DateOf(main.DateTo));
    // editingFinished covers typed dates. Calendar clicks run the same handler through a
    // zero-delay timer, so it runs after the click has been handled and reads the editor's new
    // date. A second call for the same date returns early in dateChanged.
    connect(cxDateEditFrom, &QDateEdit::editingFinished, this, [this] { cxDateEditFromPropertiesEditValueChanged(); });
    connect(cxDateEditTo, &QDateEdit::editingFinished, this, [this] { cxDateEditToPropertiesEditValueChanged(); });
    connect(cxDateEditFrom->calendarWidget(), &QCalendarWidget::clicked, this,
            [this] { QTimer::singleShot(0, this, [this] { cxDateEditFromPropertiesEditValueChanged(); }); });
    connect(cxDateEditTo->calendarWidget(), &QCalendarWidget::clicked, this,
            [this] { QTimer::singleShot(0, this, [this] { cxDateEditToPropertiesEditValueChanged(); }); });
    // Sets today's date, closes the calendar popup when the calendar sits in a window of its own
    // (not the main window), and runs the change handler directly, since setDate alone does not
    // emit editingFinished.
    connect(btnDateFromToday, &QToolButton::clicked, this, [this] {
        cxDateEditFrom->setDate(DateSerialToQDate(Today()));
        if (QWidget *popup = cxDateEditFrom->calendarWidget()->window(); popup && popup != &main)
            popup->hide();
        cxDateEditFromPropertiesEditValueChanged();
    });
    // Header resizes and moves or visibility changes of the labels on the same line all reach
    // eventFilter, which places the date line again.
    main.pnlHeader->installEventFilter(this);
    // The date line follows the priority label and the status labels that
    // share its line at the right.
    for (QWidget *w : std::initializer_list<QWidget *>{main.lblPriority, main.lblBundlingOpen, main.lblAutoCopy,
                                                       main.lblLeaveOn})
        w->installEventFilter(this);
    // First placement, after every widget on the line exists.
    placeDateEditors();
}

// Lays out From label, From editor, To label, To editor and, while it sits here, the Views label,
// left to right on one line with gaps of 4, 6, 4 and 12 pixels.
void TMainViewOptions::placeDateEditors()
{
    // The lower line of the title strip, right of the priority label.
    const int y = 22;
    lblDateFrom->adjustSize();
    lblDateTo->adjustSize();
    lblViews->adjustSize();
    const int priorityEnd = main.lblPriority->x() + main.lblPriority->width();
    // Starts 90 pixels past the priority label or 140 left of the header's centre, whichever is
    // further right. Example: the priority label ends at 300 in a 1000-wide header, so x =
    // max(390, 360) = 390.
    int x = qMax(priorityEnd + 90, main.pnlHeader->width() / 2 - 140);
    // Moved left, as far as the priority label allows, when the status
    // labels at the right of this line would cover its end.
    int limit = main.pnlHeader->width() - 4;
    for (QLabel *l : {main.lblBundlingOpen, main.lblAutoCopy, main.lblLeaveOn})
        if (l->isVisibleTo(main.pnlHeader))
            limit = qMin(limit, l->x() - 8);
    // The views caption shares this line only while the views panel has
    // not taken it.
    const bool viewsHere = lblViews->parentWidget() == main.pnlHeader;
    // Example: label widths 95 and 20, editors 96 each: 95+4+96+6+20+4+96 = 321; with a 45-wide
    // Views label, 12+45 more gives 378.
    const int lineWidth = lblDateFrom->width() + 4 + cxDateEditFrom->width() + 6 + lblDateTo->width() + 4
                          + cxDateEditTo->width() + (viewsHere ? 12 + lblViews->width() : 0);
    // Shifted left so the line ends at the limit, but never nearer than 16 pixels to the priority
    // label, so in a narrow header the line can still pass the limit. Example: x 390, width 378,
    // limit 700: 768 > 700, so x = max(316, 322) = 322.
    if (x + lineWidth > limit)
        x = qMax(priorityEnd + 16, limit - lineWidth);
    // Labels sit 3 pixels lower than the editors so their text lines up with the editors' text.
    lblDateFrom->move(x, y + 3);
    x += lblDateFrom->width() + 4;
    cxDateEditFrom->move(x, y);
    x += cxDateEditFrom->width() + 6;
    lblDateTo->move(x, y + 3);
    x += lblDateTo->width() + 4;
    cxDateEditTo->move(x, y);
    x += cxDateEditTo->width() + 12;
    if (viewsHere) {
        lblViews->adjustSize();
        lblViews->move(x, y + 3);
    }
}

// Consumes only the Views label's left release; every other event is passed on to the watched
// widget after the side effects below.
bool TMainViewOptions::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type t = event->type();
    const bool lineNeighbour = watched == main.lblPriority || watched == main.lblBundlingOpen
                               || watched == main.lblAutoCopy || watched == main.lblLeaveOn;
    // Several events in one pass each queue a placement; placing again gives the same result, so
    // the extra calls are harmless.
    if ((watched == main.pnlHeader && t == QEvent::Resize)
        || (lineNeighbour && (t == QEvent::Move || t == QEvent::Resize || t == QEvent::ShowToParent
                              || t == QEvent::HideToParent))) {
        // The window places its own labels first.
        QTimer::singleShot(0, this, [this] { placeDateEditors(); });
    } else if (watched == cxDateEditFrom && t == QEvent::FocusIn) {
        cxDateEditFromEnter();
    } else if (watched == cxDateEditTo && t == QEvent::FocusIn) {
        cxDateEditToEnter();
    } else if (watched == lblViews && t == QEvent::MouseButtonRelease
               && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // Returning true keeps the label from seeing the release itself.
        lblViewsClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TMainViewOptions::wireWindow()
{
    // Focuses the schedule's tree view when a schedule exists, otherwise the window's raw grid
    // widget.
    main.SetMessageWork(WM_FOCUSGRID, [this](WindowMessage &) {
        if (TMainSchedule *s = schedule())
            s->tvJob->setFocus();
        else
            main.grdJob->setFocus();
    });
    main.SetMessageWork(WM_RELAYOUTGRID, [this](WindowMessage &) {
        // One pixel higher and back: the grid computes its layout again.
        QWidget *g = main.grdJob;
        // The size is restored exactly, so the grid ends at its old size after the forced layout
        // pass.
        const QSize size = g->size();
        g->resize(size.width(), size.height() + 1);
        g->resize(size);
    });

    // Settings reloads resync boxes, menu and dates; the start-up view restore reapplies the view;
    // closing side panels also hides the overlays owned here.
    MainWindowHooks &h = main.Hooks;
    ChainAfter(h.reapplyViewFilters, [this](TfrmMain &) {
        SettingsLoaded();
    });
    ChainAfter(h.restoreStartupView, [this](TfrmMain &) {
        ApplyView();
    });
    ChainAfter(h.closeSidePanels, [this](TfrmMain &) {
        HideOverlayPanels();
    });

    // Session hooks are wired only if Branches already exists when this object is built; nothing
    // here wires them later.
    if (main.Branches) {
        WarehouseSessionHooks &sh = main.Branches->session.hooks;
        ChainAfter(sh.applyModeLayout, [this](bool restore) {
            ApplyModeLayout(restore);
        });
        ChainAfter(sh.applyViewColumns, [this] {
            ApplyView();
        });
        ChainAfter(sh.updateMenPerAreaLabel, [this] {
            UpdateMenPerAreaLabel();
        });
        // Mirrors a sort basis set by the session into the two menu checks and the schedule,
        // without saving or reloading, unlike setSortBasis.
        ChainAfter(sh.sortBasisChecked, [this](bool fabDate) {
            mnuViewGroupbyFabDate->setChecked(fabDate);
            mnuViewGroupByShipDate->setChecked(!fabDate);
            if (TMainSchedule *s = schedule())
                s->ViewGroupByFabDate = fabDate;
        });
    }
    if (TMainSchedule *s = schedule()) {
        ChainAfter(s->hooks.applyDateBasis, [this] {
            ApplyDateBasis();
        });
        // Assigned, not chained: the schedule now gets its grid state from GridState below.
        s->hooks.gridState = [this] { return GridState(); };
        GridHooks &gh = s->tvJob->hooks();
        ChainAfter(gh.columnPositionChanged, [this](int column) {
            tvJobColumnPosChanged(column);
        });
        // The previous handler is captured and called for any other column. A click on the
        // priority column's header restores priority sorting and reports the click handled;
        // columnOf's result is used only when the clicked column is not negative.
        const auto headerClicked = gh.headerClicked;
        gh.headerClicked = [this, headerClicked](int column, Qt::KeyboardModifiers modifiers) {
            TMainSchedule *sc = schedule();
            if (sc && column >= 0 && column == sc->layoutJob.columnOf(QStringLiteral("colPriority"))) {
                colPriorityHeaderClick();
                return true;
            }
            return headerClicked ? headerClicked(column, modifiers) : false;
        };
        ChainAfter(gh.bandPositionChanged, [this](int band) {
            tvJobBandPosChanged(band);
        });
    }
}

// --- settings and filters -------------------------------------------------------------------

void TMainViewOptions::syncBoxes()
{
    // Only boxes bound to a ViewSwitches member are set; setChecked does not emit clicked, so no
    // box handler runs.
    for (const Box &b : m_boxes)
        if (b.member)
            b.check->setChecked(main.Settings.view.*(b.member));
}

// Copies the loaded settings into the controls and the schedule, settles the filter items, writes
// them back, then refreshes dates and captions.
void TMainViewOptions::SettingsLoaded()
{
    const ViewFilters &f = main.Settings.filters;
    const ViewSwitches &v = main.Settings.view;
    syncBoxes();
    mnuViewIncludeUnassignedShipDates->setChecked(f.IncludeUnassignedShipDates);
    mnuViewIncludeOnlyUnassignedShipDates->setChecked(f.IncludeOnlyUnassignedShipDates);
    mnuViewExcludeUnassignedShipDates->setChecked(f.ExcludeUnassignedShipDates);
    mnuViewIncludeShippedJobs->setChecked(f.IncludeShippedJobs);
    mnuViewIncludeOnlyShippedJobs->setChecked(f.IncludeOnlyShippedJobs);
    mnuViewIncludeDone->setChecked(f.ShowDoneJobs);
    mnuViewLimittoaCompanyName->setChecked(f.LimittoaCompanyName);
    mnuViewGroupbyFabDate->setChecked(v.ViewGroupByFabDate);
    mnuViewGroupByShipDate->setChecked(!v.ViewGroupByFabDate);
    mnuViewGroupbyWeek->setChecked(v.GroupByWeek);
    if (TMainSchedule *s = schedule()) {
        s->ViewGroupByFabDate = v.ViewGroupByFabDate;
        // The schedule's company filter is set only while the limit is on; otherwise it is
        // cleared.
        s->CompanyNameFilter = f.LimittoaCompanyName ? CompanyFilterText(f.CompanyNameEntry) : QString();
    }
    // The checked filter items settle each other once (nothing loads yet:
    // the start-up has not completed). One unassigned item is always checked.
    if (!f.IncludeUnassignedShipDates && !f.IncludeOnlyUnassignedShipDates && !f.ExcludeUnassignedShipDates)
        mnuViewIncludeUnassignedShipDates->setChecked(true);
    // The first checked item in the order Include, Include Only, Exclude wins, since its handler
    // unchecks the other two before their checks run. Example: settings with both Include and
    // Exclude true end with only Include checked.
    if (mnuViewIncludeUnassignedShipDates->isChecked())
        mnuViewIncludeUnassignedShipDatesClick();
    if (mnuViewIncludeOnlyUnassignedShipDates->isChecked())
        mnuViewIncludeOnlyUnassignedShipDatesClick();
    if (mnuViewExcludeUnassignedShipDates->isChecked())
        mnuViewExcludeUnassignedShipDatesClick();
    // Run for its side effect on Include Shipped's enabled state; StartupComplete is still false,
    // so it posts no load.
    mnuViewIncludeShippedJobsClick();
    // Writes the settled checks back, so settings and menu agree.
    storeFilters();
    // Editors take the window's date range again after the load.
    cxDateEditFrom->setDate(DateOf(main.DateFrom));
    cxDateEditTo->setDate(DateOf(main.DateTo));
    applyWindowCaptions();
}

// All seven menu checks go into Settings.filters. Only five of them reach the schedule's
// ViewOptions; Include Unassigned and the company limit are not copied there.
void TMainViewOptions::storeFilters()
{
    ViewFilters &f = main.Settings.filters;
    f.IncludeUnassignedShipDates = mnuViewIncludeUnassignedShipDates->isChecked();
    f.IncludeOnlyUnassignedShipDates = mnuViewIncludeOnlyUnassignedShipDates->isChecked();
    f.ExcludeUnassignedShipDates = mnuViewExcludeUnassignedShipDates->isChecked();
    f.IncludeShippedJobs = mnuViewIncludeShippedJobs->isChecked();
    f.IncludeOnlyShippedJobs = mnuViewIncludeOnlyShippedJobs->isChecked();
    f.ShowDoneJobs = mnuViewIncludeDone->isChecked();
    f.LimittoaCompanyName = mnuViewLimittoaCompanyName->isChecked();
    if (TMainSchedule *s = schedule()) {
        ScheduleViewOptions &o = s->ViewOptions;
        o.IncludeOnlyUnassigned = f.IncludeOnlyUnassignedShipDates;
        o.ExcludeUnassigned = f.ExcludeUnassignedShipDates;
        o.IncludeShipped = f.IncludeShippedJobs;
        o.IncludeOnlyShipped = f.IncludeOnlyShippedJobs;
        o.IncludeDone = f.ShowDoneJobs;
    }
}

// Returns 0 (load without refocusing) when there is no schedule or its connection is missing or
// closed; otherwise the focused job's id.
qint64 TMainViewOptions::FocusedIdForReload() const
{
    TMainSchedule *s = schedule();
    if (!s)
        return 0;
    Connection *c = s->session.aconTarnwick();
    if (!c || !c->isOpen())
        return 0;
    return s->FocusedJobId();
}

// Posted, so the load runs from the event loop after the current handler returns, with the job id
// to focus in WPARAM.
void TMainViewOptions::postLoad(qint64 id)
{
    PostMessage(&main, WM_LOADSCHEDULE, WPARAM(id));
}

// --- filter commands ---------------------------------------------------------------------------

// The three unassigned-date items act as radio items: checking one unchecks
// the others; unchecking one checks its fallback and runs that instead.
void TMainViewOptions::unassignedItemClicked(QAction *item, QAction *fallback,
                                              void (TMainViewOptions::*fallbackClick)(), bool keepFocus)
{
    // Unchecking an item cannot leave all three unchecked. Example: unchecking Include checks
    // Exclude and runs its click, which unchecks the rest, stores filters and reloads; the
    // fallback is checked first, so the call cannot loop back.
    if (!item->isChecked()) {
        fallback->setChecked(true);
        (this->*fallbackClick)();
        return;
    }
    for (QAction *a : {mnuViewIncludeUnassignedShipDates, mnuViewIncludeOnlyUnassignedShipDates,
                       mnuViewExcludeUnassignedShipDates})
        if (a != item)
            a->setChecked(false);
    storeFilters();
    // Nothing reloads before start-up completes. Include and Include Only keep the focused job;
    // Exclude passes false, so its reload asks for no focused job.
    if (main.StartupComplete)
        postLoad(keepFocus ? FocusedIdForReload() : 0);
}

void TMainViewOptions::mnuViewIncludeUnassignedShipDatesClick()
{
    // Include falls back to Exclude when unchecked; the other two fall back to Include.
    unassignedItemClicked(mnuViewIncludeUnassignedShipDates, mnuViewExcludeUnassignedShipDates,
                          &TMainViewOptions::mnuViewExcludeUnassignedShipDatesClick, true);
}

void TMainViewOptions::mnuViewIncludeOnlyUnassignedShipDatesClick()
{
    unassignedItemClicked(mnuViewIncludeOnlyUnassignedShipDates, mnuViewIncludeUnassignedShipDates,
                          &TMainViewOptions::mnuViewIncludeUnassignedShipDatesClick, true);
}

void TMainViewOptions::mnuViewExcludeUnassignedShipDatesClick()
{
    unassignedItemClicked(mnuViewExcludeUnassignedShipDates, mnuViewIncludeUnassignedShipDates,
                          &TMainViewOptions::mnuViewIncludeUnassignedShipDatesClick, false);
}

void TMainViewOptions::mnuViewIncludeShippedJobsClick()
{
    // Include Shipped is disabled while Include Only Shipped is checked; both items run this
    // handler.
    mnuViewIncludeShippedJobs->setEnabled(!mnuViewIncludeOnlyShippedJobs->isChecked());
    storeFilters();
    if (main.StartupComplete)
        postLoad(FocusedIdForReload());
}

void TMainViewOptions::mnuViewIncludeDoneClick()
{
    // The view is reapplied before the reload, which asks for no focused job.
    storeFilters();
    ApplyView();
    if (main.StartupComplete)
        postLoad(0);
}

void TMainViewOptions::mnuViewLimittoaCompanyNameClick()
{
    // Before start-up completes the menu check toggles, but nothing is stored or loaded.
    if (!main.StartupComplete)
        return;
    ViewFilters &f = main.Settings.filters;
    TMainSchedule *s = schedule();
    if (!mnuViewLimittoaCompanyName->isChecked()) {
        if (s)
            s->CompanyNameFilter.clear();
        storeFilters();
        postLoad(FocusedIdForReload());
        return;
    }
    // The prompt opens with the last stored entry and edits it in place; accepted is false when
    // the user cancels.
    QString typed = f.CompanyNameEntry;
    const bool accepted =
        ThePrompter().inputBox(ViewOptionTexts::CompanyCaption, ViewOptionTexts::CompanyPrompt, typed);
    // Control characters are dropped as typed and the filter is cut to the
    // field's width: the store would refuse it otherwise.
    if (accepted)
        f.CompanyNameEntry = CleanTypedText(typed, CompanyFilterMaxLength());
    const QString filter = CompanyFilterText(typed);
    // A non-empty filter reloads without refocusing, since the focused job may not match the new
    // limit.
    if (accepted && !filter.isEmpty()) {
        if (s)
            s->CompanyNameFilter = filter;
        storeFilters();
        postLoad(0);
        return;
    }
    // Cancelled or empty: no limit, and nothing reloads.
    if (s)
        s->CompanyNameFilter.clear();
    // A cancelled or empty entry unchecks the item again, and storeFilters records the limit as
    // off.
    mnuViewLimittoaCompanyName->setChecked(false);
    storeFilters();
}

// --- panel and column commands ----------------------------------------------------------------

void TMainViewOptions::mnuViewShowClick()
{
    // Enabled only when IsSqlServer holds, each time the panel opens.
    if (QCheckBox *plc = box(QStringLiteral("chkViewShowPLC")))
        plc->setEnabled(IsSqlServer);
    grbShowOptions->adjustSize();
    // Kept inside the window.
    QRect r = grbShowOptions->geometry();
    // On the first opening only, a panel whose top lies above the grid is moved to 12 pixels from
    // the left and 4 below the grid's top; the "placed" property stops later openings from moving
    // it back.
    if (r.top() < main.GridTop() + 3 && !grbShowOptions->property("placed").toBool()) {
        r.moveTopLeft(QPoint(12, main.grdJob->y() + 4));
        grbShowOptions->setProperty("placed", true);
    }
    // The bottom is clamped first and the top second, so a panel taller than the window ends with
    // its top at 0.
    if (r.bottom() > main.rect().bottom())
        r.moveBottom(main.rect().bottom());
    if (r.top() < 0)
        r.moveTop(0);
    grbShowOptions->setGeometry(r);
    grbShowOptions->show();
    grbShowOptions->raise();
    // Focus goes to the panel; btnShowExit later posts WM_FOCUSGRID to give it back to the grid.
    grbShowOptions->setFocus();
}

void TMainViewOptions::mnuViewRestorehiddencolumnsClick()
{
    // Hidden columns come back under the current grid state; ApplyView then reapplies the view
    // switches, but only once start-up has completed.
    if (TJobGrid *g = grid())
        g->RestoreHiddenColumns(GridState());
    ApplyView();
}

void TMainViewOptions::mnuViewRestoresortorderClick()
{
    // Without a job grid, the schedule's layout just drops its sorting.
    if (TJobGrid *g = grid())
        g->RestoreSortOrder();
    else if (TMainSchedule *s = schedule())
        s->layoutJob.clearSorting();
}

void TMainViewOptions::colPriorityHeaderClick()
{
    mnuViewRestoresortorderClick();
}

void TMainViewOptions::chkViewShowVisibleColumnClick()
{
    // While ViewRestoring is set, box clicks change only the settings member the box lambda
    // already wrote; the view is not reapplied.
    if (!ViewRestoring)
        ApplyView();
}

void TMainViewOptions::chkViewShowUploadNameClick()
{
    chkViewShowVisibleColumnClick();
}

void TMainViewOptions::chkViewShowtotalsClick()
{
    // Reads the box into Showtotals, then shows grand totals on the job grid or, without one, the
    // tree view's footer.
    if (QCheckBox *b = box(QStringLiteral("chkViewShowtotals")))
        main.Settings.view.Showtotals = b->isChecked();
    if (TJobGrid *g = grid())
        g->SetShowGrandTotals(main.Settings.view.Showtotals);
    else if (TMainSchedule *s = schedule())
        s->tvJob->setFooterVisible(main.Settings.view.Showtotals);
}

void TMainViewOptions::btnShowExitClick()
{
    // The focus message is posted, so it runs after the panels have hidden.
    HideOverlayPanels();
    PostMessage(&main, WM_FOCUSGRID);
}

void TMainViewOptions::lblViewsClick()
{
    // Toggles the save lock. ApplyView refreshes the Views label's text and tooltip, but only
    // after start-up; before then the label keeps its old text.
    main.Settings.options.ViewSavesLocked = !main.Settings.options.ViewSavesLocked;
    ApplyView();
}

void TMainViewOptions::HideOverlayPanels()
{
    // Missing panels are skipped by name.
    for (const char *name : {"grbView", "grbShowOptions", "grbNotes"})
        if (auto *w = Named<QWidget>(main, name))
            w->hide();
}

void TMainViewOptions::tvJobBandPosChanged(int band)
{
    TMainSchedule *s = schedule();
    // Band indexes outside the layout's range are ignored.
    if (!s || band < 0 || band >= s->layoutJob.bandCount())
        return;
    const GridBand &b = s->layoutJob.band(band);
    // Hiding the band captioned "Hanger" (case-insensitive) turns ShowHangerdata off so its box
    // and the settings agree with the grid.
    if (!b.visible && b.caption.compare(QLatin1String("Hanger"), Qt::CaseInsensitive) == 0) {
        main.Settings.view.ShowHangerdata = false;
        syncBoxes();
    }
}

void TMainViewOptions::tvJobColumnPosChanged(int column)
{
    TMainSchedule *s = schedule();
    if (!s || column < 0 || column >= s->layoutJob.columnCount())
        return;
    const GridColumn &c = s->layoutJob.column(column);
    // A hidden column tied to a view switch turns that switch off and resyncs the boxes; columns
    // without a switch only relayout.
    if (!c.visible) {
        if (bool ViewSwitches::*member = SwitchOfHiddenField(c.field)) {
            main.Settings.view.*member = false;
            syncBoxes();
        }
    }
    // Every in-range column change, hidden or not, posts a grid relayout.
    PostMessage(&main, WM_RELAYOUTGRID);
}

// --- sort basis, grouping, captions ---------------------------------------------------------------

void TMainViewOptions::setSortBasis(bool fabDate)
{
    // Updates menu, settings, schedule and session together. The global save question appears
    // before the reload is posted, and DateBasisChanged makes the next ApplyDateBasis post a
    // relayout. Unlike the filter items, this posts a load even before start-up completes.
    mnuViewGroupbyFabDate->setChecked(fabDate);
    mnuViewGroupByShipDate->setChecked(!fabDate);
    main.Settings.view.ViewGroupByFabDate = fabDate;
    if (TMainSchedule *s = schedule()) {
        s->ViewGroupByFabDate = fabDate;
        s->session.SortByFabDate = fabDate;
    }
    SaveSortBasisGlobally(fabDate);
    if (main.Branches)
        main.Branches->session.DateBasisChanged = true;
    postLoad(FocusedIdForReload());
}

void TMainViewOptions::mnuViewGroupbyFabDateClick()
{
    setSortBasis(true);
}

void TMainViewOptions::mnuViewGroupByShipDateClick()
{
    setSortBasis(false);
}

void TMainViewOptions::SaveSortBasisGlobally(bool byFabDate)
{
    // Only for users with SysAdminRights and only when IsSqlServer is false; the user must then
    // answer Yes.
    if (!main.Settings.rights.SysAdminRights || IsSqlServer)
        return;
    if (AppTimedMessageBox(ViewOptionTexts::GlobalSortText, ViewOptionTexts::GlobalSortCaption,
                           MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    TMainSchedule *s = schedule();
    if (!s)
        return;
    Dataset *sys = s->session.adsSchedSystem;
    bool written = false;
    // InternalEdit is set around the write and reset afterwards when the write succeeds or fails
    // with a DbError.
    main.InternalEdit = true;
    try {
        // Writes Spare1 (1 for fab date, 0 for ship date) to the current row of the system
        // dataset, but only when it is open and has a row.
        if (sys->isOpen() && !sys->isEmpty()) {
            if (!sys->isEditing())
                sys->edit();
            sys->setValue(QStringLiteral("Spare1"), byFabDate ? 1 : 0);
            sys->post();
            written = true;
        }
    } catch (const DbError &) {
        // If the cancel itself fails, that error is swallowed too, and nothing is logged since
        // written stays false.
        try {
            sys->cancel();
        } catch (...) {
        }
    }
    main.InternalEdit = false;
    // Only a change that reached the schedule is logged.
    if (!written)
        return;
    // Example: sorting by fab date with ShowFabNotLoad false logs "Changed Sorting to Sort by Load
    // date."
    const QString w = main.Settings.view.ShowFabNotLoad ? QStringLiteral("Fab") : QStringLiteral("Load");
    WriteAdminLog(byFabDate ? QStringLiteral("Changed Sorting to Sort by ") + w + QStringLiteral(" date.")
                            : QStringLiteral("Changed Sorting to Sort by ") + QStringLiteral("To Be Shipped"));
}

void TMainViewOptions::mnuViewGroupbyWeekClick()
{
    // Grouping follows the menu's new check state; the basis flag gives a relayout after the
    // reload.
    main.Settings.view.GroupByWeek = mnuViewGroupbyWeek->isChecked();
    if (main.Branches)
        main.Branches->session.DateBasisChanged = true;
    postLoad(FocusedIdForReload());
}

void TMainViewOptions::mnuViewShipViaOrCityClick()
{
    // Only the settings flag flips here; applyWindowCaptions gives the menu its new wording
    // through ApplyView.
    main.Settings.view.ShipViaTitle = !main.Settings.view.ShipViaTitle;
    ApplyView();
}

void TMainViewOptions::mnuViewPickTicketNumberOrLooseClick()
{
    main.Settings.view.PickTicketTitle = !main.Settings.view.PickTicketTitle;
    ApplyView();
}

void TMainViewOptions::mnuViewFabDatetoLoadDateClick()
{
    // Unlike the other title toggles, this one also flags the date basis and reloads, keeping the
    // focused job.
    main.Settings.view.ShowFabNotLoad = !main.Settings.view.ShowFabNotLoad;
    ApplyView();
    if (main.Branches)
        main.Branches->session.DateBasisChanged = true;
    postLoad(FocusedIdForReload());
}

void TMainViewOptions::mnuViewExpandAllClick()
{
    // Expand and collapse act only on the tree view and need a schedule.
    if (TMainSchedule *s = schedule())
        s->tvJob->expandAll();
}

void TMainViewOptions::mnuViewCollapseAllClick()
{
    if (TMainSchedule *s = schedule())
        s->tvJob->collapseAll();
}

// --- date range ----------------------------------------------------------------------------------

void TMainViewOptions::cxDateEditFromEnter()
{
    // Entering either date editor closes any overlay panel.
    HideOverlayPanels();
}

void TMainViewOptions::cxDateEditToEnter()
{
    HideOverlayPanels();
}

void TMainViewOptions::cxDateEditFromPropertiesEditValueChanged()
{
    dateChanged(cxDateEditFrom, main.DateFrom);
}

void TMainViewOptions::cxDateEditToPropertiesEditValueChanged()
{
    dateChanged(cxDateEditTo, main.DateTo);
}

void TMainViewOptions::dateChanged(QDateEdit *editor, double &serial)
{
    // Both sides are whole-day serials, so equal days compare exactly equal. Example: picking the
    // day already in main.DateFrom returns without a reload.
    const double chosen = SerialOf(editor->date());
    if (chosen == serial)
        return;
    // The window's date is updated before the connection checks, so with the store closed the new
    // date is kept but no load is posted.
    serial = chosen;
    TMainSchedule *s = schedule();
    if (!s)
        return;
    Connection *c = s->session.aconTarnwick();
    if (!c || !c->isOpen() || !s->session.adsSchedHeader->isOpen())
        return;
    // The load is posted before the focus message, so the grid is focused after the reload.
    postLoad(s->FocusedJobId());
    PostMessage(&main, WM_FOCUSGRID);
}

// --- applying ------------------------------------------------------------------------------------

JobGridState TMainViewOptions::GridState() const
{
    // The branch session's state is the base; the view switches come from settings, but the
    // schedule's own fab-date flag overrides the settings copy.
    TMainSchedule *s = schedule();
    JobGridState st = BranchGridState(s ? &s->session : nullptr);
    st.view = main.Settings.view;
    if (s)
        st.view.ViewGroupByFabDate = s->ViewGroupByFabDate;
    const RightsSettings &r = main.Settings.rights;
    // Multi-header rights need an unrestricted session and admin or sysadmin rights.
    st.MultiHeaderRights = !RestrictedSession && (r.AdminRights || r.SysAdminRights);
    return st;
}

void TMainViewOptions::applyWindowCaptions()
{
    const ViewSwitches &v = main.Settings.view;
    // The three toggle menu items and the pick-ticket box take their wording from the current
    // switches.
    const ViewToggleCaptions t = ViewToggleTexts(v);
    mnuViewShipViaOrCity->setText(t.shipViaMenu);
    mnuViewPickTicketNumberOrLoose->setText(t.pickTicketMenu);
    mnuViewFabDatetoLoadDate->setText(t.fabLoadMenu);
    if (QCheckBox *b = box(QStringLiteral("chkViewShowPickTicketNumberColumn")))
        b->setText(ButtonText(t.pickTicketBox));
    // The Quillo projects item follows the session's QuilloEnabled flag, and only when a schedule
    // exists.
    if (TMainSchedule *s = schedule())
        SetShown(main, "mnuFileQuilloProjects", s->session.QuilloEnabled);
    const bool locked = main.Settings.options.ViewSavesLocked;
    lblViews->setText(locked ? QStringLiteral("Locked") : QStringLiteral("Views:"));
    lblViews->setToolTip(locked ? QStringLiteral("Click here to UnLock") : QStringLiteral("Click here to Lock Saves"));
    lblViews->adjustSize();
    // The views' save buttons light up red under the mouse, silver while locked.
    const QColor hot = locked ? QColor(0xC0, 0xC0, 0xC0) : QColor(Qt::red);
    for (const char *name : {"btnSaveA", "btnSaveB", "btnSaveC", "btnSaveMgr"})
        if (auto *b = Named<QPushButton>(main, name)) {
            b->setProperty("hotColor", hot);
            b->setStyleSheet(QStringLiteral("QPushButton:hover { color: %1; }").arg(hot.name()));
        }
}

void TMainViewOptions::ApplyView()
{
    // Does nothing before start-up completes; SettingsLoaded and the restore hook reach the
    // controls by other paths.
    if (!main.StartupComplete)
        return;
    syncBoxes();
    if (TJobGrid *g = grid()) {
        const JobGridState st = GridState();
        g->ApplyView(st);
        g->SetShowGrandTotals(main.Settings.view.Showtotals);
    }
    applyWindowCaptions();
}

// Band visibility comes from the same grid state as the rest of the view; without a job grid
// nothing happens.
void TMainViewOptions::ApplyBandVisibility()
{
    if (TJobGrid *g = grid())
        g->ApplyBandVisibility(GridState());
}

void TMainViewOptions::ApplyDateBasis()
{
    TMainSchedule *s = schedule();
    const bool board = NoneWarehouseMode;
    // With a schedule, the basis is fab date unless its DateGroupField is "ToBeShipped" (any
    // case); without one, the settings flag decides.
    bool fab = s ? s->DateGroupField.compare(QLatin1String("ToBeShipped"), Qt::CaseInsensitive) != 0
                 : main.Settings.view.ViewGroupByFabDate;
    mnuViewGroupbyFabDate->setChecked(fab);
    mnuViewGroupByShipDate->setChecked(!fab);
    if (s)
        main.Settings.view.ViewGroupByFabDate = s->ViewGroupByFabDate;
    // Captions depend on sort basis, fab/load wording and board mode; an empty pop-up caption
    // leaves that item's text as it is.
    const DateBasisCaptions c = DateBasisTexts(fab, main.Settings.view.ShowFabNotLoad, board);
    mnuViewIncludeUnassignedShipDates->setText(c.includeUnassigned);
    mnuViewIncludeOnlyUnassignedShipDates->setText(c.includeOnlyUnassigned);
    mnuViewExcludeUnassignedShipDates->setText(c.excludeUnassigned);
    mnuViewGroupbyFabDate->setText(c.sortByFabDate);
    if (!c.popUpFabDate.isEmpty())
        SetCaption(main, "mnuPopUpFabDate", c.popUpFabDate);
    SetCaption(main, "mnuOptionsConfirmDateReassignment", c.confirmDateReassignment);
    lblDateFrom->setText(c.dateFromLabel);
    if (QCheckBox *b = box(QStringLiteral("chkViewShowPlannedDlvDate")))
        b->setText(ButtonText(c.showPlannedDateBox));
    // The From label's text, and so its width, may have changed, so the line is placed again.
    placeDateEditors();
    // The grid's part ran in the load (TMainSchedule::ApplyDateBasis).
    if (main.Branches && main.Branches->session.DateBasisChanged) {
        main.Branches->session.DateBasisChanged = false;
        PostMessage(&main, WM_RELAYOUTGRID);
    }
}

void TMainViewOptions::ApplyModeLayout(bool restoreStartupView)
{
    const bool board = NoneWarehouseMode;
    // Board mode forces a ship-date sort in menu, settings, schedule and session, and turns
    // ShowShippedDate off before the grid's layout runs.
    if (board) {
        // The board sorts by its out dates.
        mnuViewGroupbyFabDate->setChecked(false);
        mnuViewGroupByShipDate->setChecked(true);
        main.Settings.view.ViewGroupByFabDate = false;
        if (TMainSchedule *s = schedule()) {
            s->ViewGroupByFabDate = false;
            s->session.SortByFabDate = false;
        }
        main.Settings.view.ShowShippedDate = false;
    }
    if (TJobGrid *g = grid()) {
        JobGridState st = GridState();
        g->ApplyModeLayout(st);
        // The grid may change ShowShippedDate in its state; that value is copied back into
        // settings.
        main.Settings.view.ShowShippedDate = st.view.ShowShippedDate;
    }
    // Boxes flagged boardHidden disappear in board mode and come back outside it.
    for (const Box &b : m_boxes)
        if (b.boardHidden)
            b.check->setVisible(!board);
    syncBoxes();
    // These items are hidden on the board; menuOpening hides the two sort items again on each
    // opening.
    for (QAction *a : {mnuViewDashAboveRestorehiddencolumns, mnuViewRestorehiddencolumns, mnuViewGroupbyFabDate,
                       mnuViewGroupByShipDate, mnuViewGroupbyWeek, mnuViewDashAboveCaptions, mnuViewShipViaOrCity,
                       mnuViewPickTicketNumberOrLoose, mnuViewFabDatetoLoadDate, mnuViewDashAboveSort})
        a->setVisible(!board);
    for (const char *name : {"mnuViewRestoreDefaultcolumnsettings", "mnuViewDisplayViewSelectionbox",
                             "mnuViewOnstartshowSavedColumnsettings", "mnuViewManagersView"})
        SetShown(main, name, !board);

    // The window's menu items that read differently on the board.
    SetCaption(main, "mnuPopUpEditNote",
               board ? QStringLiteral("Edit Note (Job Name will have a Purple background if Note exists)")
                     : QStringLiteral("Edit Note (Project Name will have a Purple background if Note exists)"));
    // These items are shown only on the board.
    for (const char *name : {"mnuPopUpEditHdsNote", "mnuPopUpEditOutNote", "mnuPopUpEditLocationNote",
                             "mnuFileExporttoXLS"})
        SetShown(main, name, board);
    SetCaption(main, "mnuPopUpShipDate",
               board ? QStringLiteral("Scheduled Out Date") : QStringLiteral("Scheduled Date To Be Shipped"));
    if (board) {
        SetCaption(main, "mnuPopupSetasDONE", QStringLiteral("Set as DONE and Shipped"));
        SetShown(main, "mnuPopUpSetasDONEandmoveremainingtoanotherday", false);
        SetShown(main, "mnuFileMenPerArea", false);
    } else {
        // Leaving the board gives back what it took away.
        const ViewSwitches &v = main.Settings.view;
        // Outside the board, the done item's caption gains its tail while ShowDone or ShowToDo is
        // on.
        SetCaption(main, "mnuPopupSetasDONE",
                   RightsCaption::SetAsDone + (v.ShowDone || v.ShowToDo ? RightsCaption::SetAsDoneTail : QString()));
        const RightsSettings &r = main.Settings.rights;
        // Men per Area returns only for admins or sysadmins in an unrestricted session.
        SetShown(main, "mnuFileMenPerArea", !RestrictedSession && (r.AdminRights || r.SysAdminRights));
    }

    // The view is reapplied only when the caller asks for the start-up view.
    if (restoreStartupView)
        ApplyView();
}

void TMainViewOptions::menuOpening()
{
    // Outside board mode the menu is left as it is.
    if (!NoneWarehouseMode)
        return;
    mnuViewGroupbyFabDate->setVisible(false);
    mnuViewGroupByShipDate->setVisible(false);
}

void TMainViewOptions::UpdateMenPerAreaLabel()
{
    QLabel *l = main.lblMenValues;
    WarehouseSession *session = main.Branches ? &main.Branches->session : nullptr;
    // Without a session the counts count as unavailable. The label is hidden when they are
    // unavailable or bundling is allowed, and its text is always cleared first.
    const bool unavailable = session ? session->MenPerAreaUnavailable : true;
    l->setVisible(!(unavailable || main.Settings.options.BundlingAllowed));
    l->clear();
    // On the board or without a session the label stays empty; otherwise the text is built even
    // when the label is hidden.
    if (NoneWarehouseMode || !session)
        return;
    auto men = [session](const char *area) { return QString::number(session->GetMenForArea(QString::fromLatin1(area))); };
    QString t = QStringLiteral("Men per Area: ");
    // Example with both combined settings on: "Men per Area: Branchlines / Nipples = 3, Weld / Non
    // Weld Mains = 2, Weld Fab = 1, Hangers = 4".
    if (LinesNipplesCombined)
        t += QStringLiteral("Branchlines / Nipples = ") + men("Branchline");
    else
        t += QStringLiteral("Branchlines = ") + men("Branchline") + QStringLiteral(", Nipples = ") + men("Nipple");
    if (WeldMainsCombined)
        t += QStringLiteral(", Weld / Non Weld Mains = ") + men("Welded Main");
    else
        t += QStringLiteral(", Weld Mains = ") + men("Welded Main") + QStringLiteral(", Non Weld Mains = ")
             + men("Non Welded");
    t += QStringLiteral(", Weld Fab = ") + men("Welds");
    t += QStringLiteral(", Hangers = ") + men("Hangers");
    l->setText(t);
    l->adjustSize();
}

// --- installation --------------------------------------------------------------------------------------

TMainViewOptions *ViewOptionsOf(TfrmMain &main)
{
    // Looks only among direct children for the name the constructor sets; null when none has been
    // built yet.
    return main.findChild<TMainViewOptions *>(QStringLiteral("ViewOptions"), Qt::FindDirectChildrenOnly);
}

void InstallViewOptionsWiring(MainWindowHooks &hooks)
{
    // Builds at most one instance per window: a later setup run finds the existing child and
    // creates nothing.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        if (!ViewOptionsOf(m))
            new TMainViewOptions(m);
    });
}
