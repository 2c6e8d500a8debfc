/*
 * Keeps the main window's saved views: three named views (A, B, C) with save and restore buttons,
 * a manager's view kept in an INI file beside the schedule, view files the user saves and
 * restores, and the choice of view shown at start. TMainViews is created once per window by the
 * setup hook as a child named "Views", and reaches the sibling TMainViewOptions and the schedule
 * through lookups, so most methods check those for null. A restore takes one path: the grid layout
 * from the key store or a file, then the user's switches into main.Settings, then
 * afterSwitchesRead to push them into the menu and the schedule's filter, then a posted reload
 * that keeps the focused job. Restores raise ViewRestoring through FlagScope so box clicks do not
 * reapply the view midway. ArrangeViewsPanel lays the panel out again whenever names, rights, the
 * mode or the display option change.
 */
#include "app/MainFrmViews.h"

#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmSchedule.h"
#include "app/MainFrmViewOptions.h"
#include "app/UserRights.h"
#include "app/UserSettings.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/SystemInfo.h"
#include "common/UpdateProgress.h"
#include "datastore/WarehouseSession.h"
#include "platform/FlagScope.h"
#include "platform/HookChain.h"
#include "platform/IniStore.h"
#include "platform/TrustedLinks.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/DbError.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridLayoutStore.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The save and restore buttons are square, this many pixels on a side.
constexpr int kButtonSize = 18;
const QColor kGold(0xE8, 0xB7, 0x0D);   // a view label while its name is asked

// Each layout has its own key, made of the views prefix and the view's name, so "SavedLayoutA" and
// the default layout never share one.
QString KeyOf(const QString &viewName)
{
    return ViewTexts::KeyPrefix + viewName;
}

// An argument ending in ".ini", in any letter case, is a view file path; anything else is a layout
// name in the key store. For example "View.INI" is a file and "SavedLayoutB" is a name.
bool IsViewFilePath(const QString &nameOrPath)
{
    return nameOrPath.right(4).compare(QLatin1String(".ini"), Qt::CaseInsensitive) == 0;
}

// A view file beside the schedule is there when a regular file stands at its
// name, its folder reached by the rule for links: as the store reads it (a
// link at the name, a FIFO or a folder is none).
bool ViewFileThere(const QString &path)
{
    // ManagerViewFile gives an empty path when there is no data folder; that counts as absent
    // without asking the store.
    if (path.isEmpty())
        return false;
    const TrustedPath at = ResolveTrustedFolder(path);
    // The file counts only when the folder resolves, the entry is present and the stat result
    // marks a regular file, so folders and FIFOs are turned away.
    return at.ok() && !at.missing && S_ISREG(at.st.st_mode);
}

// The background comes from the Window role, which shows only because buildPanel sets
// autoFillBackground; the text stays black on either colour.
void PaintLabel(QLabel *label, const QColor &colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(p);
}

// The hourglass until WM_RESTORECURSOR.
void Hourglass()
{
    // Only a GUI application has an override cursor, so under a plain core application this does
    // nothing. Each call here is paired with a posted WM_RESTORECURSOR.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

} // namespace

// Turns a typed answer into a bare file name ending in ".ini", or into an empty string that ends
// the save command. For example "  Week " becomes "Week.ini", "Week.txt" becomes "Week.ini",
// "Week.INI" is kept as typed, and "a/b", "..x" or a blank answer give an empty string.
QString ViewFileNameFromAnswer(const QString &answer)
{
    QString name = answer.trimmed();
    // Separators and ".." are refused so the name cannot leave the folder it is appended to.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QLatin1String("..")))
        return QString();
    if (!name.contains(QLatin1Char('.')))
        return name + QStringLiteral(".ini");
    if (name.right(4).compare(QLatin1String(".ini"), Qt::CaseInsensitive) != 0)
        return name.left(name.indexOf(QLatin1Char('.'))) + QStringLiteral(".ini");
    return name;
}

// The window is the parent, so this object lives as long as the window. All controls are built
// before wire(), because the hooks it installs use them.
TMainViews::TMainViews(TfrmMain &m) : QObject(&m), main(m)
{
    // ViewsOf finds this object by this name among the window's direct children, and
    // InstallViewsWiring relies on that to create it only once.
    setObjectName(QStringLiteral("Views"));
    // Kept as a member so the branch chooser can be replaced; mnuOptionsManagerClick calls it with
    // the warehouse session's locations connection.
    chooseManagedBranch = [](QWidget *caller, Connection &list) { return ShowBranchesForManager(caller, list); };
    buildPanel();
    buildMenuItems();
    buildStartupBox();
    wire();
}

TMainSchedule *TMainViews::schedule() const
{
    return ScheduleOf(main);
}

TMainViewOptions *TMainViews::options() const
{
    return ViewOptionsOf(main);
}

// The progress display is hidden while the box is up and shown again afterwards, whatever the
// answer.
int TMainViews::message(const QString &text, const QString &caption)
{
    SetProgressVisible(false);
    const int answer = AppTimedMessageBox(text, caption, MB_OK);
    SetProgressVisible(true);
    return answer;
}

// --- controls ---------------------------------------------------------------------------------

void TMainViews::buildPanel()
{
    // Under the title strip, at the left of the band the shop buttons share:
    // over the strip it would cover its caption images at narrow widths.
    pnlViews = new QWidget(&main);
    pnlViews->setObjectName(QStringLiteral("pnlViews"));
    // Each view label has a pointing cursor and is watched by eventFilter, which turns a
    // left-button release on it into renaming that view.
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, pnlViews);
        l->setObjectName(QString::fromLatin1(name));
        l->setAutoFillBackground(true);
        PaintLabel(l, Qt::white);
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
        l->adjustSize();
        return l;
    };
    // The buttons take no focus, so a click leaves keyboard focus where it was; each click is
    // forwarded through a member pointer.
    auto button = [this](const char *name, const QString &text, void (TMainViews::*click)()) {
        auto *b = new QPushButton(text, pnlViews);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(kButtonSize, kButtonSize);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, [this, click] { (this->*click)(); });
        return b;
    };
    using V = TMainViews;
    lblViewA = label("lblViewA", QStringLiteral("ViewA"));
    btnSaveA = button("btnSaveA", QStringLiteral("S"), &V::btnSaveAClick);
    btnRestoreA = button("btnRestoreA", QStringLiteral("R"), &V::btnRestoreAClick);
    lblViewB = label("lblViewB", QStringLiteral("ViewB"));
    btnSaveB = button("btnSaveB", QStringLiteral("S"), &V::btnSaveBClick);
    btnRestoreB = button("btnRestoreB", QStringLiteral("R"), &V::btnRestoreBClick);
    lblViewC = label("lblViewC", QStringLiteral("ViewC"));
    btnSaveC = button("btnSaveC", QStringLiteral("S"), &V::btnSaveCClick);
    btnRestoreC = button("btnRestoreC", QStringLiteral("R"), &V::btnRestoreCClick);
    // The manager's label gets the arrow cursor because eventFilter has no click for it.
    lblMgr = label("lblMgr", QStringLiteral("Mgr"));
    lblMgr->setCursor(Qt::ArrowCursor);
    btnSaveMgr = button("btnSaveMgr", QStringLiteral("S"), &V::btnSaveMgrClick);
    btnSaveMgr->setToolTip(QStringLiteral("Save as Manager's view"));
    btnRestoreMgr = button("btnRestoreMgr", QStringLiteral("R"), &V::btnRestoreMgrClick);
    btnRestoreMgr->setToolTip(QStringLiteral("Restore Manager's view"));
    // The "Views:" caption (the views lock) sits in the panel, beside the
    // buttons it locks; as wide as its longer text, so locking moves nothing.
    if (TMainViewOptions *v = options()) {
        // TMainViewOptions owns this caption, but it is reparented into this panel;
        // ArrangeViewsPanel places it only while it is still parented here.
        QLabel *caption = v->lblViews;
        caption->setParent(pnlViews);
        caption->setPalette(QPalette());   // the panel's colours, not the title strip's white
        const QFontMetrics fm(caption->font());
        // The minimum width is the wider of the two texts plus both margins and 2; for example
        // "Views:" at 36 and "Locked" at 40 with margin 0 give 42.
        caption->setMinimumWidth(qMax(fm.horizontalAdvance(QStringLiteral("Views:")),
                                      fm.horizontalAdvance(QStringLiteral("Locked")))
                                 + 2 * caption->margin() + 2);
        caption->adjustSize();
        caption->show();
        // Its resize events are watched so the panel is laid out again when its text changes.
        caption->installEventFilter(this);
    }
    // The panel stays hidden until ArrangeViewsPanel decides from availability, mode and the
    // display and manager states.
    pnlViews->hide();
}

void TMainViews::buildMenuItems()
{
    // These items go into the existing View popup menu.
    QMenu *menu = main.PopupMenuView;
    TMainViewOptions *v = options();
    auto item = [&](const char *name, const QString &caption, bool checkable, QAction *before,
                    void (TMainViews::*click)()) {
        // Ampersands are doubled so the caption shows "&" rather than marking a mnemonic.
        auto *a = new QAction(QString(caption).replace(QLatin1Char('&'), QStringLiteral("&&")), menu);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(checkable);
        if (before)
            menu->insertAction(before, a);
        else
            menu->addAction(a);
        connect(a, &QAction::triggered, this, [this, click] { (this->*click)(); });
        return a;
    };
    using V = TMainViews;
    // Without the options object both anchors are null and the items are appended at the menu's
    // end.
    QAction *afterHidden = v ? v->mnuViewRestoresortorder : nullptr;
    // Each insertAction before the same anchor puts the item just above it, so the three items
    // appear in creation order above "Restore sort order".
    mnuViewRestoreDefaultcolumnsettings = item("mnuViewRestoreDefaultcolumnsettings", QStringLiteral("Restore Default view"),
                                               false, afterHidden, &V::mnuViewRestoreDefaultcolumnsettingsClick);
    mnuViewSaveCurrentViewInINIfile = item("mnuViewSaveCurrentViewInINIfile", QStringLiteral("Save current View in INI file"),
                                           false, afterHidden, &V::mnuViewSaveCurrentViewInINIfileClick);
    mnuViewRestoreViewFromINIfile = item("mnuViewRestoreViewFromINIfile", QStringLiteral("Restore View from INI file"),
                                         false, afterHidden, &V::mnuViewRestoreViewFromINIfileClick);
    QAction *afterSort = v ? v->mnuViewDashAboveSort : nullptr;
    mnuViewDisplayViewSelectionbox =
        item("mnuViewDisplayViewSelectionbox", QStringLiteral("Display \"Views\" Selection box"), true, afterSort,
             &V::mnuViewDisplayViewSelectionboxClick);
    mnuViewOnstartshowSavedColumnsettings =
        item("mnuViewOnstartshowSavedColumnsettings", QStringLiteral("On start: show Saved View"), true, afterSort,
             &V::mnuViewOnstartshowSavedColumnsettingsClick);
    mnuViewManagersView = item("mnuViewManagersView", QStringLiteral("Use Manager's View of data (now and on start)"),
                               true, afterSort, &V::mnuViewManagersViewClick);
    // Checked to begin with; settingsLoaded later sets it from the stored settings.
    mnuViewDisplayViewSelectionbox->setChecked(true);
}

void TMainViews::buildStartupBox()
{
    grbView = new QGroupBox(QStringLiteral("View on Startup"), &main);
    grbView->setObjectName(QStringLiteral("grbView"));
    grbView->setAutoFillBackground(true);
    // The radio buttons act on press rather than release; each records its letter as the start-up
    // view.
    auto radio = [this](const char *name, int top, void (TMainViews::*down)()) {
        auto *r = new QRadioButton(grbView);
        r->setObjectName(QString::fromLatin1(name));
        r->move(12, top);
        connect(r, &QRadioButton::pressed, this, [this, down] { (this->*down)(); });
        return r;
    };
    // The radios stand 22 pixels apart from 20 down in a box 90 high; their width is set when the
    // box is shown.
    rdoViewA = radio("rdoViewA", 20, &TMainViews::rdoViewAMouseDown);
    rdoViewB = radio("rdoViewB", 42, &TMainViews::rdoViewBMouseDown);
    rdoViewC = radio("rdoViewC", 64, &TMainViews::rdoViewCMouseDown);
    grbView->resize(90, 90);
    grbView->hide();
}

void TMainViews::wire()
{
    MainWindowHooks &h = main.Hooks;
    // Chained after the existing step, so the names and check states come from settings that have
    // just been read.
    ChainAfter(h.reapplyViewFilters, [this](TfrmMain &) { settingsLoaded(); });
    ChainAfter(h.saveDesignLayout, [this](TfrmMain &) { StoreDefaultLayout(); });
    // The start-up view comes before the view is applied to the grid.
    const MainWindowHooks::Step applyAfter = h.restoreStartupView;
    h.restoreStartupView = [this, applyAfter](TfrmMain &m) {
        RestoreStartupView();
        if (applyAfter)
            applyAfter(m);
    };
    // Runs RestoreManagerView from a posted message; mnuViewManagersViewClick posts it.
    main.SetMessageWork(WM_RESTOREMANAGERVIEW, [this](WindowMessage &) { RestoreManagerView(); });
    // Without a branches object the mode-layout and view-column hooks are not chained, and the
    // panel is laid out only from the other paths.
    if (main.Branches) {
        WarehouseSessionHooks &sh = main.Branches->session.hooks;
        ChainAfter(sh.applyModeLayout, [this](bool restoreStartupView) {
            // Once layouts have failed to save, the Restore Default item is hidden again after
            // every mode change.
            if (!ViewsAvailable)
                mnuViewRestoreDefaultcolumnsettings->setVisible(false);
            ArrangeViewsPanel();
            if (restoreStartupView)
                RestoreViewAfterModeChange();
        });
        // Every opening of a branch: the manager's buttons follow its folder.
        ChainAfter(sh.applyViewColumns, [this] { ArrangeViewsPanel(); });
    }
    // Switching "Administrative Capabilities" off ends managing through
    // this command.
    if (TMainRights *rights = RightsOf(main))
        rights->rights->hooks.managerCommand = [this] { mnuOptionsManagerClick(false); };
}

void TMainViews::settingsLoaded()
{
    const ViewNames &n = main.Settings.views;
    lblViewA->setText(n.NameViewA);
    lblViewB->setText(n.NameViewB);
    lblViewC->setText(n.NameViewC);
    mnuViewDisplayViewSelectionbox->setChecked(n.DisplayViewSelectionbox);
    mnuViewOnstartshowSavedColumnsettings->setChecked(n.OnstartshowSavedColumnsettings);
    mnuViewManagersView->setChecked(n.ManagersView);
    // The manager item is found by its object name; when it is absent the step is skipped.
    if (QAction *item = main.findChild<QAction *>(QStringLiteral("mnuOptionsManager"))) {
        item->setChecked(main.Settings.rights.ManagerRights);
        item->setText(ManagerItemCaption(main.Settings.rights));
    }
    ArrangeViewsPanel();
}

QLabel *TMainViews::viewLabel(char view) const
{
    // Any letter other than 'A' or 'B' gives view C.
    return view == 'A' ? lblViewA : view == 'B' ? lblViewB : lblViewC;
}

QString &TMainViews::viewName(char view) const
{
    ViewNames &n = main.Settings.views;
    // Returns a reference into main.Settings, so renameView writes the new name straight into the
    // settings.
    return view == 'A' ? n.NameViewA : view == 'B' ? n.NameViewB : n.NameViewC;
}

bool TMainViews::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type t = event->type();
    TMainViewOptions *v = options();
    // A resize of the views caption lays the panel out again; the event is not consumed.
    if (v && watched == v->lblViews && t == QEvent::Resize) {
        ArrangeViewsPanel();
    } else if (t == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == lblViewA)
            lblViewAClick();
        else if (watched == lblViewB)
            lblViewBClick();
        else if (watched == lblViewC)
            lblViewCClick();
        else
            return QObject::eventFilter(watched, event);
        // The release is consumed only for the three view labels; every other object falls through
        // to the base filter.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// --- layouts ------------------------------------------------------------------------------------

void TMainViews::SaveGridView(const QString &name)
{
    TMainSchedule *s = schedule();
    if (!s)
        return;
    // When the layout cannot be written to the key store, views are turned off for the rest of the
    // run: the menu item and panel are hidden and ViewsAvailable is cleared, which
    // ArrangeViewsPanel and RestoreGridView both check.
    if (!SaveGridLayoutToKey(s->layoutJob, KeyOf(name))) {
        // Layouts cannot be kept: no views for the rest of the run.
        mnuViewRestoreDefaultcolumnsettings->setVisible(false);
        pnlViews->hide();
        ViewsAvailable = false;
    }
    // Only while saveManagerView runs and only for the default layout is the layout also written
    // to the manager's file, and only for a file-based schedule whose data folder matches the
    // managed one, ignoring case.
    if (!IsSqlServer && SavingManagerView && name == ViewTexts::DefaultLayout && !DataFolder.isEmpty()
        && DataFolder.compare(main.Settings.rights.ManagedDatabaseFolder, Qt::CaseInsensitive) == 0)
        SaveGridViewToIni(ManagerViewFile());
}

// Writes only the grid layout section into the file beside the schedule; SaveViewToIni writes the
// switches separately. Gives false when there is no schedule.
bool TMainViews::SaveGridViewToIni(const QString &path)
{
    TMainSchedule *s = schedule();
    return s
           && SaveGridLayoutToFile(s->layoutJob, path, QString::fromLatin1(kGridLayoutSection),
                                   IniPlace::BesideSchedule);
}

bool TMainViews::RestoreGridView(const QString &nameOrPath)
{
    TMainSchedule *s = schedule();
    if (!s)
        return false;
    const bool file = IsViewFilePath(nameOrPath);
    // Either source is first checked for a banded layout; an old-format layout shows a message and
    // gives false, which viewFileCommand uses to skip the file's switches as well.
    const bool banded = file ? GridLayoutFileMentionsBands(nameOrPath, IniPlace::BesideSchedule)
                             : StoredGridLayoutHasBands(IniStore(IniStore::keyFilePath(KeyOf(nameOrPath))));
    if (!banded) {
        message(ViewTexts::OldFormat, ViewTexts::OldFormatCaption);
        return false;
    }
    // A view file's own layout is restored by RestoreViewFromIni; the key
    // store is never asked for a layout named after a path.
    if (!file) {
        // On success the band placement is repaired, on failure a message reports the storage
        // problem; either way the mode layout is applied again and true is returned.
        if (RestoreGridLayoutFromKey(s->layoutJob, KeyOf(nameOrPath), QString::fromLatin1(kGridLayoutSection), false))
            RepairBandPlacement();
        else
            message(ViewTexts::RegistryProblem, ViewTexts::RegistryProblemCaption);
    }
    // Passing false means the start-up view is not restored again as part of this layout.
    if (TMainViewOptions *v = options())
        v->ApplyModeLayout(false);
    if (!ViewsAvailable)
        mnuViewRestoreDefaultcolumnsettings->setVisible(false);
    // The grid is laid out again from a posted message, after the current event has finished.
    PostMessage(&main, WM_RELAYOUTGRID);
    return true;
}

void TMainViews::RepairBandPlacement()
{
    // The board puts columns of other bands into the Project band on purpose.
    if (NoneWarehouseMode)
        return;
    if (TMainSchedule *s = schedule())
        s->layoutJob.repairBandPlacement();
}

QString TMainViews::ManagerViewFile() const
{
    // The folder and file name are joined with no separator added; an empty folder gives an empty
    // path, which ViewFileThere reports as absent.
    return DataFolder.isEmpty() ? QString() : DataFolder + ViewTexts::ManagerFileName;
}

bool TMainViews::ManagesThisSchedule() const
{
    const RightsSettings &r = main.Settings.rights;
    // True only for a file-based schedule whose data folder matches the managed folder, ignoring
    // case; it decides whether the save-as-manager button shows.
    return r.ManagerRights && !IsSqlServer && !DataFolder.isEmpty()
           && DataFolder.compare(r.ManagedDatabaseFolder, Qt::CaseInsensitive) == 0;
}

void TMainViews::afterSwitchesRead()
{
    // The options object is required here, the schedule only optional; the group-by-week and
    // done-jobs switches just read go to the menu and the filter before the whole view is applied.
    TMainViewOptions *v = options();
    if (!v)
        return;
    v->mnuViewGroupbyWeek->setChecked(main.Settings.view.GroupByWeek);
    v->mnuViewIncludeDone->setChecked(main.Settings.filters.ShowDoneJobs);
    if (TMainSchedule *s = schedule())
        s->ViewOptions.IncludeDone = main.Settings.filters.ShowDoneJobs;
    v->ApplyView();
}

void TMainViews::postLoadIfOpen()
{
    TMainSchedule *s = schedule();
    TMainViewOptions *v = options();
    // The reload is posted only while the schedule header table is open, with the job to keep
    // focused as the WPARAM; 0 means none.
    if (s && v && s->session.adsSchedHeader->isOpen())
        PostMessage(&main, WM_LOADSCHEDULE, WPARAM(v->FocusedIdForReload()));
}

void TMainViews::RestoreViewFromIni(const QString &path)
{
    // View files are used only for a file-based schedule with a data folder; otherwise nothing
    // happens.
    if (IsSqlServer || DataFolder.isEmpty())
        return;
    if (!ViewFileThere(path)) {
        message(QStringLiteral("File: ") + path + QStringLiteral(" not found."), ViewTexts::NotChangedCaption);
        return;
    }
    // A layout of another format is skipped; its switches still apply.
    if (TMainSchedule *s = schedule())
        if (RestoreGridLayoutFromFile(s->layoutJob, path, QString::fromLatin1(kGridLayoutSection), false,
                                      IniPlace::BesideSchedule))
            RepairBandPlacement();
    ReadViewSwitchesFromIni(path, main.Settings);
    afterSwitchesRead();
    postLoadIfOpen();
    PostMessage(&main, WM_FOCUSGRID);
}

// --- views A, B, C ------------------------------------------------------------------------------

void TMainViews::saveView(char view)
{
    // While saves are locked, all three save buttons and the manager's save only show this
    // message.
    if (main.Settings.options.ViewSavesLocked) {
        message(ViewTexts::Locked, ViewTexts::LockedCaption);
        return;
    }
    // View A is kept under layout "SavedLayoutA" and a settings key ending in "A"; B and C use
    // their own letters the same way.
    SaveGridView(QStringLiteral("SavedLayout") + QLatin1Char(view));
    SaveUserSettings(QStringLiteral("TarnwickSaved") + QLatin1Char(view), main.Settings);
    PostMessage(&main, WM_FOCUSGRID);
}

void TMainViews::restoreView(char view)
{
    TMainViewOptions *v = options();
    if (!v)
        return;
    Hourglass();
    // ViewRestoring is raised for the body of this method; the messages posted below run after it
    // has been lowered.
    FlagScope restoring(v->ViewRestoring, true);
    // The layout result is not checked, so an old-format layout still lets the saved settings
    // load.
    RestoreGridView(QStringLiteral("SavedLayout") + QLatin1Char(view));
    LoadUserSettings(QStringLiteral("TarnwickSaved") + QLatin1Char(view), main.Settings);
    afterSwitchesRead();
    postLoadIfOpen();
    PostMessage(&main, WM_FOCUSGRID);
    PostMessage(&main, WM_RESTORECURSOR);
}

void TMainViews::renameView(char view)
{
    // Side panels are closed first so they do not cover the prompt.
    if (main.Hooks.closeSidePanels)
        main.Hooks.closeSidePanels(main);
    QLabel *label = viewLabel(view);
    // The label turns gold and is repainted at once, before the modal prompt opens; it turns white
    // again at the end.
    PaintLabel(label, kGold);
    label->repaint();
    QString name = label->text();
    // The name is stored only when the prompt is accepted with text; it is trimmed, so "  Week "
    // becomes "Week".
    if (ThePrompter().inputBox(ViewTexts::NameCaption, ViewTexts::RenamePrompt, name) && !name.isEmpty()) {
        label->setText(name.trimmed());
        viewName(view) = label->text();
    }
    // Laid out even after Cancel; a new name of another length moves the buttons.
    ArrangeViewsPanel();
    PaintLabel(label, Qt::white);
}

void TMainViews::mnuViewRestoreDefaultcolumnsettingsClick()
{
    TMainViewOptions *v = options();
    if (!v)
        return;
    Hourglass();
    FlagScope restoring(v->ViewRestoring, true);
    // The filters are reset to their defaults (unassigned ship dates included; shipped, done and
    // company limits off) before SettingsLoaded pushes them to the menu, the schedule's filter and
    // the company filter.
    ViewFilters &f = main.Settings.filters;
    f.IncludeUnassignedShipDates = true;
    f.IncludeOnlyUnassignedShipDates = false;
    f.ExcludeUnassignedShipDates = false;
    f.IncludeShippedJobs = false;
    f.IncludeOnlyShippedJobs = false;
    f.ShowDoneJobs = false;
    f.LimittoaCompanyName = false;
    // The menu, the schedule's filter and the company filter follow.
    v->SettingsLoaded();
    v->mnuViewIncludeShippedJobs->setEnabled(true);
    // The sort order is restored before the default layout, and the default settings key is read
    // after the layout; hidden columns and priority order follow, and afterSwitchesRead then
    // applies the switches that were loaded.
    v->mnuViewRestoresortorderClick();
    RestoreGridView(ViewTexts::DefaultLayout);
    LoadUserSettings(SettingsKey::Default, main.Settings);
    v->UpdateMenPerAreaLabel();
    v->mnuViewRestorehiddencolumnsClick();
    v->colPriorityHeaderClick();
    afterSwitchesRead();
    TMainSchedule *s = schedule();
    // The same reload as postLoadIfOpen, keeping the focused job.
    if (s && s->session.adsSchedHeader->isOpen())
        PostMessage(&main, WM_LOADSCHEDULE, WPARAM(v->FocusedIdForReload()));
    PostMessage(&main, WM_RESTORECURSOR);
    PostMessage(&main, WM_FOCUSGRID);
}

// --- the start-up view --------------------------------------------------------------------------

void TMainViews::mnuViewOnstartshowSavedColumnsettingsClick()
{
    // Unchecking only records the choice; checking also opens the start-up box.
    const bool on = mnuViewOnstartshowSavedColumnsettings->isChecked();
    main.Settings.views.OnstartshowSavedColumnsettings = on;
    if (!on) {
        PostMessage(&main, WM_FOCUSGRID);
        return;
    }
    // The radios copy the labels' current names so the box shows the views as named.
    rdoViewA->setText(lblViewA->text());
    rdoViewB->setText(lblViewB->text());
    rdoViewC->setText(lblViewC->text());
    const QString letter = main.Settings.views.StartupView;
    (letter == QLatin1String("A") ? rdoViewA : letter == QLatin1String("B") ? rdoViewB : rdoViewC)->setChecked(true);
    int widest = 0;
    for (QLabel *l : {lblViewA, lblViewB, lblViewC})
        widest = qMax(widest, l->sizeHint().width());
    // Names narrower than 45 pixels give a box 90 wide, otherwise the widest plus 45; for example
    // a widest name of 80 gives 125 and radios 101 wide.
    const int width = widest < 45 ? 90 : widest + 45;
    grbView->resize(width, 90);
    for (QRadioButton *r : {rdoViewA, rdoViewB, rdoViewC})
        r->resize(width - 24, 20);
    // The saved start-up view and the manager's view exclude each other, so checking this unchecks
    // the manager's.
    mnuViewManagersView->setChecked(false);
    main.Settings.views.ManagersView = false;
    // Under the views panel, inside the window.
    const QPoint at = pnlViews->isVisible() ? pnlViews->mapTo(&main, QPoint(0, pnlViews->height()))
                                            : QPoint(main.width() - width - 12, main.GridTop() + 4);
    grbView->move(qBound(0, at.x(), qMax(0, main.width() - width)), at.y());
    grbView->show();
    grbView->raise();
    grbView->setFocus();
}

void TMainViews::chooseStartupView(char view)
{
    // Stored as a one-letter string, which RestoreStartupView reads back.
    main.Settings.views.StartupView = QString(QLatin1Char(view));
    PostMessage(&main, WM_FOCUSGRID);
}

void TMainViews::StoreDefaultLayout()
{
    // Board mode never writes the default layout.
    if (!NoneWarehouseMode)
        SaveGridView(ViewTexts::DefaultLayout);
}

void TMainViews::RestoreStartupView()
{
    // A saved start-up view wins over the manager's view; in board mode the saved view is skipped
    // and the manager's view is tried instead.
    if (mnuViewOnstartshowSavedColumnsettings->isChecked() && !NoneWarehouseMode) {
        const QString letter = main.Settings.views.StartupView;
        restoreView(letter == QLatin1String("A") ? 'A' : letter == QLatin1String("B") ? 'B' : 'C');
    } else if (mnuViewManagersView->isChecked()) {
        // Goes through the click handler, so a missing manager file unchecks the item and shows a
        // message.
        mnuViewManagersViewClick();
    }
}

void TMainViews::RestoreViewAfterModeChange()
{
    // Unlike start-up, this also runs in board mode; with neither option set, the default layout
    // is restored and the view applied while ViewRestoring is raised.
    if (mnuViewOnstartshowSavedColumnsettings->isChecked()) {
        const QString letter = main.Settings.views.StartupView;
        restoreView(letter == QLatin1String("A") ? 'A' : letter == QLatin1String("B") ? 'B' : 'C');
    } else if (mnuViewManagersView->isChecked()) {
        RestoreManagerView();
    } else if (TMainViewOptions *v = options()) {
        FlagScope restoring(v->ViewRestoring, true);
        RestoreGridView(ViewTexts::DefaultLayout);
        v->ApplyView();
    }
}

// --- view files ---------------------------------------------------------------------------------

void TMainViews::viewFileCommand(bool save)
{
    TMainViewOptions *v = options();
    if (!v)
        return;
    if (save) {
        // The suggested name is "View_" and the computer's name with ".ini" after it.
        QString answer = QStringLiteral("View_") + ComputerNameText() + QStringLiteral(".ini");
        if (!ThePrompter().inputBox(ViewTexts::NameCaption, ViewTexts::FilePrompt, answer))
            return;
        // A name that would leave the folder ends the command as Cancel does.
        const QString name = ViewFileNameFromAnswer(answer);
        if (name.isEmpty())
            return;
        // Without a data folder the file goes into the program folder; the name is appended
        // directly.
        const QString folder = DataFolder.isEmpty() ? ProgramFolder : DataFolder;
        const QString path = folder + name;
        // The layout is written first; when that fails, the switches are not written and a topmost
        // message names the path.
        if (!SaveGridViewToIni(path)) {
            SetProgressVisible(false);
            TopMessage(ViewFileNotWrittenText(path), ViewFileNotWrittenCaption);
            SetProgressVisible(true);
            return;
        }
        // The confirmation shows only when the switches were written too.
        if (SaveViewToIni(path, main.Settings))
            message(QStringLiteral("Saved file:\r\n") + path, ViewTexts::FileSavedCaption);
        return;
    }
    QString path;
    // Cancelling the file dialog ends the command.
    if (!AskOpenFile(QStringLiteral("Restore View from INI file"), DataFolder, ViewTexts::FileFilter, path))
        return;
    Hourglass();
    {
        FlagScope restoring(v->ViewRestoring, true);
        // A missing file says so; any other file is checked for its format first.
        const bool missing = !ViewFileThere(path);
        // A missing file on a file-based schedule goes to RestoreViewFromIni, which reports it not
        // found; otherwise RestoreGridView checks the format and only a banded layout goes on to
        // RestoreViewFromIni. With SQL Server RestoreViewFromIni returns at once.
        if ((missing && !IsSqlServer && !DataFolder.isEmpty()) || RestoreGridView(path))
            RestoreViewFromIni(path);
        // The current sort basis is offered for saving globally after any restore attempt,
        // including one refused for its format.
        v->SaveSortBasisGlobally(v->mnuViewGroupbyFabDate->isChecked());
    }
    PostMessage(&main, WM_RESTORECURSOR);
}

// --- the panel ----------------------------------------------------------------------------------

void TMainViews::placePanel()
{
    TMainViewOptions *v = options();
    if (!v)
        return;
    // Two pixels below the title strip's bottom edge, at its left, and raised above its siblings.
    const QRect strip = main.pnlHeader->geometry();
    pnlViews->move(strip.left(), strip.bottom() + 2);
    pnlViews->raise();
}

void TMainViews::ArrangeViewsPanel()
{
    const bool display = mnuViewDisplayViewSelectionbox->isChecked();
    const bool manager = ManagesThisSchedule();
    for (QLabel *l : {lblViewA, lblViewB, lblViewC, lblMgr})
        l->adjustSize();
    // Two rows, 22 pixels apart.
    const int row1 = 3;
    const int row2 = row1 + 22;
    // Puts the save button 4 pixels right of the label and the restore button 3 after it, both 1
    // higher, and returns the x just past restore plus 2; for example a label at 50 and 40 wide
    // gives save at 94, restore at 115 and 135 returned.
    auto place = [](QLabel *label, QPushButton *saveButton, QPushButton *restoreButton, int x, int y) {
        label->move(x, y);
        saveButton->move(label->x() + label->width() + 4, y - 1);
        restoreButton->move(saveButton->x() + saveButton->width() + 3, y - 1);
        return restoreButton->x() + restoreButton->width() + 2;
    };
    // The caption first, the views after it.
    int left = 2;
    // The caption is placed only while it is still parented to this panel.
    if (TMainViewOptions *v = options(); v && v->lblViews->parentWidget() == pnlViews) {
        v->lblViews->move(2, row1);
        left = v->lblViews->x() + v->lblViews->width() + 6;
    }
    int right = 0;
    if (display) {
        // B and Mgr start after the longer of A and C, so a long name of C
        // does not run under Mgr.
        const int xB = qMax(place(lblViewA, btnSaveA, btnRestoreA, left, row1),
                            place(lblViewC, btnSaveC, btnRestoreC, left, row2));
        right = place(lblViewB, btnSaveB, btnRestoreB, xB, row1);
        right = qMax(right, place(lblMgr, btnSaveMgr, btnRestoreMgr, xB, row2));
    } else {
        right = place(lblMgr, btnSaveMgr, btnRestoreMgr, left, row1);
    }
    // The three views are hidden when display is off; the Mgr label and its restore button always
    // stay.
    for (QWidget *w : std::initializer_list<QWidget *>{lblViewA, btnSaveA, btnRestoreA, lblViewB, btnSaveB, btnRestoreB,
                                                       lblViewC, btnSaveC, btnRestoreC})
        w->setVisible(display);
    // Only the managing user sees the save-as-manager button.
    btnSaveMgr->setVisible(manager);
    const QString file = ManagerViewFile();
    // Restore is enabled only while the manager's file exists; this is checked on every call.
    btnRestoreMgr->setEnabled(!IsSqlServer && ViewFileThere(file));
    // 46 pixels high for two rows, 24 for one.
    pnlViews->resize(right + 4, display ? 46 : 24);

    const struct {
        QPushButton *save, *restore;
        QLabel *label;
    } views[] = {{btnSaveA, btnRestoreA, lblViewA}, {btnSaveB, btnRestoreB, lblViewB}, {btnSaveC, btnRestoreC, lblViewC}};
    for (const auto &v : views) {
        v.save->setToolTip(QStringLiteral("Save view: ") + v.label->text());
        v.restore->setToolTip(QStringLiteral("Restore view: ") + v.label->text());
    }
    // Shown only when views are usable, outside board mode, and there is something to show.
    pnlViews->setVisible(ViewsAvailable && !NoneWarehouseMode && (display || manager));
    placePanel();
    // The shop buttons follow the panel, and the grid's top its height.
    const QRect shown = pnlViews->isVisibleTo(&main) ? pnlViews->geometry() : QRect();
    // The shop buttons are rebuilt only when the shown geometry changes, with a hidden panel
    // counting as an empty rect, so calls that change nothing post nothing.
    if (shown != m_panelShown) {
        m_panelShown = shown;
        PostMessage(&main, WM_BUILDSHOPBUTTONS);
    }
}

void TMainViews::mnuViewDisplayViewSelectionboxClick()
{
    // The panel's height moves the grid's top, so the grid is laid out again after the panel.
    main.Settings.views.DisplayViewSelectionbox = mnuViewDisplayViewSelectionbox->isChecked();
    ArrangeViewsPanel();
    PostMessage(&main, WM_RELAYOUTGRID);
}

// --- the manager's view -------------------------------------------------------------------------

void TMainViews::saveManagerView()
{
    // Raising SavingManagerView makes SaveGridView also write the manager's file.
    FlagScope saving(SavingManagerView, true);
    SaveGridView(ViewTexts::DefaultLayout);
    UserSettingsContext context;
    context.savingManagerView = true;
    context.isSqlServer = IsSqlServer;
    context.saveWindowPosition = false;
    // A copy: the window fields are changed only in the copy, not in main.Settings.
    UserSettings s = main.Settings;
    // The window's place as it now stands (the settings hold it only at close).
    if (!main.isMaximized()) {
        s.window.MainState = QStringLiteral("Normal");
        s.window.Left = main.x();
        s.window.Top = main.y();
        s.window.MainWidth = main.width();
        s.window.MainHeight = main.height();
        context.saveWindowPosition = main.SaveWindowPosition;
        context.mainWindowActive = main.isActiveWindow();
    }
    SetProgressVisible(false);
    SaveUserSettings(SettingsKey::Product, s, context);
    SetProgressVisible(true);
}

void TMainViews::btnSaveMgrClick()
{
    if (main.Settings.options.ViewSavesLocked) {
        message(ViewTexts::Locked, ViewTexts::LockedCaption);
        return;
    }
    saveManagerView();
    PostMessage(&main, WM_FOCUSGRID);
}

void TMainViews::btnRestoreMgrClick()
{
    TMainViewOptions *v = options();
    // The manager's view is file-based only; with SQL Server nothing happens.
    if (IsSqlServer || !v)
        return;
    Hourglass();
    {
        FlagScope restoring(v->ViewRestoring, true);
        const QString file = ManagerViewFile();
        if (ViewFileThere(file))
            RestoreViewFromIni(file);
        else
            message(ViewTexts::NoManagerView, ViewTexts::NotChangedCaption);
        v->ApplyBandVisibility();
        v->ApplyBandVisibility();
        PostMessage(&main, WM_FOCUSGRID);
    }
    PostMessage(&main, WM_RESTORECURSOR);
}

void TMainViews::mnuViewManagersViewClick()
{
    const bool on = mnuViewManagersView->isChecked();
    main.Settings.views.ManagersView = on;
    if (IsSqlServer || !on)
        return;
    const QString file = ManagerViewFile();
    if (ViewFileThere(file)) {
        mnuViewOnstartshowSavedColumnsettings->setChecked(false);
        main.Settings.views.OnstartshowSavedColumnsettings = false;
        // Restored from a posted message, after the menu has closed.
        PostMessage(&main, WM_RESTOREMANAGERVIEW);
        return;
    }
    message(ViewTexts::NoManagerView, ViewTexts::NotChangedCaption);
    mnuViewManagersView->setChecked(false);
    main.Settings.views.ManagersView = false;
}

void TMainViews::RestoreManagerView()
{
    if (IsSqlServer)
        return;
    const QString file = ManagerViewFile();
    const bool exists = ViewFileThere(file);
    // A managing user with the manager's view unchecked and no file yet gets a message asking to
    // save one instead.
    if (!mnuViewManagersView->isChecked() && ManagesThisSchedule() && !exists) {
        message(ViewTexts::NoManagerView, ViewTexts::SaveMgrViewCaption);
        return;
    }
    if (exists)
        RestoreViewFromIni(file);
    else
        message(ViewTexts::NoManagerView, ViewTexts::NotChangedCaption);
    PostMessage(&main, WM_FOCUSGRID);
}

// Runs for the menu toggle and, with false, from the rights hook installed in wire().
void TMainViews::mnuOptionsManagerClick(bool checked)
{
    RightsSettings &r = main.Settings.rights;
    QAction *item = main.findChild<QAction *>(QStringLiteral("mnuOptionsManager"));
    r.ManagerRights = checked;
    UserSettings written = main.Settings;
    if (checked) {
        Hourglass();
        // Background timers are paused while the branch is chosen and the list requeried; they
        // resume only when the schedule is not suspended.
        main.PauseBackgroundTimers(false);
        ManagedBranch chosen;
        if (main.Branches) {
            WarehouseSession &session = main.Branches->session;
            // A failed requery is ignored; the list shows again at its next opening.
            chosen = chooseManagedBranch(&main, session.aconLocations);
            try {
                if (session.adsBranches->isOpen())
                    session.adsBranches->requery();
            } catch (const DbError &) {
                // The list shows again at its next opening.
            }
        }
        r.ManagedDatabaseFolder = chosen.folder;
        r.ManagedWarehouse = chosen.warehouse;
        // Without a warehouse, rights stay off in memory; the written copy records rights on
        // whenever a folder was chosen.
        if (chosen.warehouse.isEmpty())
            r.ManagerRights = false;
        written = main.Settings;
        written.rights.ManagerRights = !chosen.folder.isEmpty();
        SaveManagerSettings(written);
        if (main.Branches)
            main.Branches->SyncOptionsIn();
        // A chosen folder gets the current view saved as the manager's view at once.
        if (!chosen.folder.isEmpty())
            saveManagerView();
        if (!main.ScheduleSuspended)
            main.PauseBackgroundTimers(true);
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::restoreOverrideCursor();
    } else {
        written.rights.ManagerRights = false;
        SaveManagerSettings(written);
        if (main.Branches)
            main.Branches->SyncOptionsIn();
    }
    // The item shows the final state of the rights, which may differ from the click.
    if (item) {
        item->setChecked(r.ManagerRights);
        item->setText(ManagerItemCaption(r));
    }
    // After the change the rights are applied again, the panel is laid out, the shop buttons
    // rebuilt and auto-copy armed again.
    if (main.Hooks.applyUserRights)
        main.Hooks.applyUserRights(main);
    ArrangeViewsPanel();
    PostMessage(&main, WM_BUILDSHOPBUTTONS);
    PostMessage(&main, WM_ARMAUTOCOPY);
}

// --- installation ------------------------------------------------------------------------------

TMainViews *ViewsOf(TfrmMain &main)
{
    // Only direct children are searched, so a same-named object deeper in the window is not found.
    return main.findChild<TMainViews *>(QStringLiteral("Views"), Qt::FindDirectChildrenOnly);
}

void InstallViewsWiring(MainWindowHooks &hooks)
{
    // Chained after setup; the lookup keeps a second run from creating a second object.
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        if (!ViewsOf(m))
            new TMainViews(m);
    });
}
