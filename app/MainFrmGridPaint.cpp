/*
 * Draws the schedule grid's extras and holds the values its painter reads. These extras are the
 * colour legend beside the crew values in the status line, the hover popups (a notes box and a
 * small text box over a cell), and the base grid menu with the flag and override-note items. Its
 * grid hooks add the right-click menu, the LooseYN validation, and posting after certain cell
 * edits. InstallGridPaintWiring makes one instance per window at setup and routes window messages
 * and schedule and session hooks to it. The env struct is shared with the job-grid painter, and
 * changed() repaints after it is updated. Menu openings hand over to the grid-editing part. Row
 * edits go through changeJobRow, which either posts the header record or cancels it.
 */
#include "app/MainFrmGridPaint.h"

#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmSchedule.h"
#include "common/ColorValues.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/Prompter.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "grid/JobGrid.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/grid/BandedGridView.h"
#include "platform/grid/GridRoles.h"
#include "reports/ReportOutput.h"
#include "platform/HookChain.h"
#include "platform/FlagScope.h"
#include "common/TextHelpers.h"


#include <QAction>
#include <QColorDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>


namespace {


struct LegendSpec {
    const char *name;
    const char *caption;
    QColor background;
    QColor text;
};

// In the order they stand in the status line.
const QVector<LegendSpec> &LegendSpecs()
{
    // Built once. createLegend binds these entries to the label fields by position, so this order
    // must match its labels array.
    static const QVector<LegendSpec> specs = {
        {"lblShipped", "Shipped", QColor(0xC0, 0xC0, 0xC0), Qt::black},
        {"lblError", "Error", QColor(0xE7, 0x83, 0x14), Qt::white},
        {"lblToDo", "ToDo", QColor(0xFF, 0xFF, 0x00), Qt::black},
        {"lblOverDone", "Over Done", QColor(0xFA, 0x85, 0x7E), Qt::black},
        {"lblRevision", "Revision", QColor(0xF7, 0x60, 0x17), Qt::black},
        {"lblDone", "Done", QColor(0x80, 0x80, 0x80), Qt::white},
        {"lblMarked", "Marked", QColor(0x80, 0x80, 0xE6), Qt::black},
        {"lblMultiple", "Multiple day job", QColor(0xA6, 0xCA, 0xF0), Qt::black},
        {"lblLumarestUpdate", " Last Updated by Lumarest ", QColor(0xFF, 0x00, 0x00), Qt::black},
    };
    return specs;
}

QString DoubledAmpersands(QString text)
{
    // A literal ampersand in a widget title would otherwise be read as a shortcut marker. Example:
    // "A&B" becomes "A&&B", which shows as "A&B".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool DefaultChooseColour(QWidget *parent, QColor &colour)
{
    // The dialog starts from the current colour, or white when that is invalid. A cancelled dialog
    // returns an invalid colour, which gives false and leaves the colour unchanged.
    const QColor chosen = QColorDialog::getColor(colour.isValid() ? colour : QColor(Qt::white), parent);
    if (!chosen.isValid())
        return false;
    colour = chosen;
    return true;
}

bool DefaultOpenFile(const QString &path)
{
    return OpenReportFile(path);
}

} // namespace

GridPaintSeams &TheGridPaintSeams()
{
    // One shared pair for the whole program, holding the colour dialog and the file opener.
    // Callers treat an empty function as a cancel, or as nothing to do.
    static GridPaintSeams seams{DefaultChooseColour, DefaultOpenFile};
    return seams;
}

// ---------------------------------------------------------------------------------------

TMainGridPaint::TMainGridPaint(TfrmMain &m, TMainSchedule &s)
    : QObject(&m), main(m), schedule(s)
{
    // GridPaintOf finds this part by this name among the window's direct children.
    setObjectName(QStringLiteral("GridPaint"));
    // The env holds pointers into the schedule context and the window settings, so both must
    // outlive the painter.
    env.RecordRulesRunning = &schedule.ctx.RecordRulesRunning;
    env.view = &main.Settings.view;
    env.showLegend = [this](const QString &label) { ShowLegend(label); };
    env.post = [this](unsigned msg, int wParam) { PostMessage(&main, msg, WPARAM(wParam)); };
    // The legend comes first because env.showLegend reaches the labels. The painter is installed
    // only when a job grid exists, and RefreshValues fills the env last and repaints.
    createLegend();
    createHoverControls();
    createMenu();
    installGridHooks();
    if (schedule.jobGrid)
        m_painter = InstallJobGridPaint(*schedule.jobGrid, env);
    RefreshValues();
}

TMainGridPaint::~TMainGridPaint() = default;

int TMainGridPaint::column(const QString &name) const
{
    // Callers treat a negative result as "no such column".
    return schedule.layoutJob.columnOf(name);
}

QVariant TMainGridPaint::rowValue(int sourceRow, const QString &field) const
{
    // Gives a null QVariant when the dataset is closed, the row is out of range, or the field is
    // missing.
    const Dataset *ds = schedule.session.adsSchedHeader;
    if (!ds->isOpen() || sourceRow < 0 || sourceRow >= ds->recordCount())
        return QVariant();
    const int index = ds->fieldIndex(field);
    return index >= 0 ? ds->value(sourceRow, index) : QVariant();
}

void TMainGridPaint::changed()
{
    // Repaints the grid only; the painter picks up env changes on that next paint.
    schedule.tvJob->viewport()->update();
}

// --- legend ----------------------------------------------------------------------------

void TMainGridPaint::createLegend()
{
    // Filled in LegendSpecs order by index, so both lists need the same length and order.
    QLabel **labels[] = {&lblShipped, &lblError,   &lblToDo,     &lblOverDone,      &lblRevision,
                        &lblDone,    &lblMarked,  &lblMultiple, &lblLumarestUpdate};
    int i = 0;
    for (const LegendSpec &spec : LegendSpecs()) {
        auto *l = new QLabel(QString::fromLatin1(spec.caption), &main);
        l->setObjectName(QString::fromLatin1(spec.name));
        QFont f = l->font();
        f.setPixelSize(11);
        f.setBold(true);
        l->setFont(f);
        // Example: the Error label gets background #e78314 and white text.
        l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 0px 3px; }")
                             .arg(spec.background.name(), spec.text.name()));
        l->adjustSize();
        l->hide();
        *labels[i++] = l;
    }
    // The status line is placed by the window at each resize; the labels follow.
    main.lblMenValues->installEventFilter(this);
    // The window's resize is watched as well, because the status line is placed after it.
    main.installEventFilter(this);
}

QLabel *TMainGridPaint::legendLabel(const QString &name) const
{
    // Matches by object name ignoring case; an unknown name gives null, which ShowLegend ignores.
    for (QLabel *l : {lblShipped, lblError, lblToDo, lblOverDone, lblRevision, lblDone, lblMarked, lblMultiple,
                      lblLumarestUpdate})
        if (l->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return l;
    return nullptr;
}

void TMainGridPaint::ShowLegend(const QString &name)
{
    QLabel *l = legendLabel(name);
    // A label that is already shown costs no new layout.
    if (!l || l->isVisibleTo(&main))
        return;
    l->show();
    PlaceLegend();
}

void TMainGridPaint::LegendChanged(bool loading)
{
    // A load starts the painted states afresh; the load's own findings are set.
    if (loading)
        for (QLabel *l : {lblShipped, lblError, lblRevision, lblToDo})
            l->hide();
    const ScheduleLegend &g = schedule.Legend;
    lblOverDone->setVisible(g.overDone);
    lblDone->setVisible(g.done);
    lblMarked->setVisible(g.marked);
    lblMultiple->setVisible(g.multiple);
    lblLumarestUpdate->setVisible(g.lumarestUpdate);
    PlaceLegend();
}

void TMainGridPaint::PlaceLegend()
{
    // Beside the crew values, bottoms aligned, the shown labels side by side.
    QLabel *men = main.lblMenValues;
    int menWidth = 0;
    // A hidden or empty crew label counts as zero width, and then the legend starts at its x with
    // no gap.
    if (men->isVisibleTo(&main) && !men->text().isEmpty())
        menWidth = qMax(men->width(), men->sizeHint().width());
    // Example: crew values at x 100 and 200 wide put the first label at 100 + 200 + 8 = 308. Each
    // later label follows at the previous x plus its width plus 3.
    int x = men->x() + menWidth + (menWidth > 0 ? 8 : 0);
    const int bottom = men->y() + men->height();
    for (QLabel *l : {lblShipped, lblError, lblToDo, lblOverDone, lblRevision, lblDone, lblMarked, lblMultiple,
                      lblLumarestUpdate}) {
        if (!l->isVisibleTo(&main))
            continue;
        // Sized before it is moved, so its height comes from its bold 11-pixel font and the
        // bottoms line up.
        l->adjustSize();
        l->move(x, bottom - l->height());
        l->raise();
        x += l->width() + 3;
    }
}

bool TMainGridPaint::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == main.lblMenValues) {
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)
            PlaceLegend();
    } else if (watched == &main) {
        // Deferred with a zero-length timer so it runs after the window's own resize handling has
        // placed the status line.
        if (type == QEvent::Resize)
            QTimer::singleShot(0, this, [this] { PlaceLegend(); });
    } else if (watched == grbNotes || watched == MemoNotes->viewport()) {
        // A press on the notes box or on its text hides the box and the named panels.
        if (type == QEvent::MouseButtonPress) {
            grbNotesClick();
            // The press on the text area is consumed so it does not place a cursor or start a
            // selection. A press on the box itself is passed on.
            return watched == MemoNotes->viewport();
        }
    }
    return QObject::eventFilter(watched, event);
}

// --- hover ---------------------------------------------------------------------------------

void TMainGridPaint::createHoverControls()
{
    // The box is a child of the main window, so it can float over the grid. It is pale yellow with
    // read-only text.
    grbNotes = new QGroupBox(&main);
    grbNotes->setObjectName(QStringLiteral("grbNotes"));
    grbNotes->setAutoFillBackground(true);
    QPalette gp = grbNotes->palette();
    gp.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
    grbNotes->setPalette(gp);
    auto *layout = new QVBoxLayout(grbNotes);
    layout->setContentsMargins(4, 4, 4, 4);
    MemoNotes = new QPlainTextEdit(grbNotes);
    MemoNotes->setObjectName(QStringLiteral("MemoNotes"));
    MemoNotes->setReadOnly(true);
    layout->addWidget(MemoNotes);
    grbNotes->resize(320, 160);
    grbNotes->hide();
    grbNotes->installEventFilter(this);
    MemoNotes->viewport()->installEventFilter(this);

    BandedGridView *tv = schedule.tvJob;
    // An existing edit of this name in the grid viewport is reused; otherwise a hidden one is
    // created.
    edtPopupSpecial = tv->viewport()->findChild<QLineEdit *>(QStringLiteral("edtPopupSpecial"));
    if (!edtPopupSpecial) {
        edtPopupSpecial = new QLineEdit(tv->viewport());
        edtPopupSpecial->setObjectName(QStringLiteral("edtPopupSpecial"));
        edtPopupSpecial->hide();
    }

    // The delayed popup is shown by HoverTimerTimer, which runs on the window's hover tick.
    ChainAfter(main.Hooks.hoverTick, [this](TfrmMain &) {
        HoverTimerTimer();
    });
    // The change poll waits while the notes box shows.
    const std::function<bool()> previousBlocked = schedule.hooks.pollBlocked;
    // The earlier blocking rule is kept and ORed in, so anything it blocked stays blocked.
    schedule.hooks.pollBlocked = [this, previousBlocked] {
        return (previousBlocked && previousBlocked()) || grbNotes->isVisible();
    };
}

void TMainGridPaint::tvJobMouseMove(const GridHitInfo &hit)
{
    // Every move first stops the timer, so a popup only comes after the pointer has rested over
    // one cell.
    main.HoverTimer->setEnabled(false);
    QWidget *viewport = schedule.tvJob->viewport();
    // A move while a popup shows only hides it. The next move is the one that arms the timer
    // again.
    if (HoverPopupShown && grbNotes->isVisible() && hit.pos != HoverPoint) {
        grbNotes->hide();
        HoverPopupShown = false;
    } else if (HoverPopupShown && edtPopupSpecial->isVisible() && hit.pos != HoverPoint) {
        edtPopupSpecial->hide();
        HoverPopupShown = false;
    } else {
        viewport->setToolTip(QString());
        // The project name cell with notes arms the timer. Without notes it gets a tool tip of the
        // project name instead. In NoneWarehouseMode the weight cell with a Special value, or the
        // location cell with a LocationNote, arms the timer as well.
        if (hit.kind == GridHitKind::Cell && hit.sourceRow >= 0) {
            HoverColumn = hit.column;
            HoverRecord = hit.sourceRow;
            const bool hasNotes = !VarToTrimmedStr(rowValue(hit.sourceRow, QStringLiteral("Notes"))).isEmpty();
            if (hit.column == column(QStringLiteral("colProjectName"))) {
                if (hasNotes) {
                    main.HoverTimer->setEnabled(true);
                } else {
                    // A tool tip shows an ampersand as it is.
                    viewport->setToolTip(VarToStrDef(rowValue(hit.sourceRow, QStringLiteral("Project Name"))));
                }
            } else if (NoneWarehouseMode) {
                if ((hit.column == column(QStringLiteral("colWeight"))
                     && !VarToTrimmedStr(rowValue(hit.sourceRow, QStringLiteral("Special"))).isEmpty())
                    || (hit.column == column(QStringLiteral("colLocation"))
                        && !VarToTrimmedStr(rowValue(hit.sourceRow, QStringLiteral("LocationNote"))).isEmpty()))
                    main.HoverTimer->setEnabled(true);
            }
        } else {
            HoverColumn = -1;
            HoverRecord = -1;
        }
    }
    // Kept on every move, both to place the notes box and to tell whether a later move has left
    // this point.
    HoverPoint = hit.pos;
}

void TMainGridPaint::HoverTimerTimer()
{
    main.HoverTimer->setEnabled(false);
    BandedGridView *tv = schedule.tvJob;
    // The cell is cleared once it is read, so one arming gives at most one popup.
    const int record = HoverRecord, col = HoverColumn;
    HoverColumn = -1;
    HoverRecord = -1;
    if (record < 0 || col < 0)
        return;
    if (col == column(QStringLiteral("colProjectName"))) {
        const QString notes = VarToStrDef(rowValue(record, QStringLiteral("Notes")));
        if (notes.trimmed().isEmpty())
            return;
        grbNotes->setTitle(QStringLiteral("Notes for: ")
                           + DoubledAmpersands(VarToStrDef(rowValue(record, QStringLiteral("Project Name")))));
        MemoNotes->setPlainText(notes);
        const QPoint at = tv->viewport()->mapTo(&main, HoverPoint);
        int top = at.y();
        // The box is kept above the window's bottom edge. Example: a window 700 high with a
        // FormFrameAdjust of 30 gives a limit of 662, so a 160-high box asked for at y 600 moves
        // up to 502.
        const int limit = main.height() - main.FormFrameAdjust - 8;
        if (top + grbNotes->height() > limit)
            top = qMax(0, limit - grbNotes->height());
        grbNotes->move(at.x(), top);
        grbNotes->show();
        grbNotes->raise();
        HoverPopupShown = true;
        return;
    }
    if (!NoneWarehouseMode)
        return;
    QString text;
    // Example texts are "Wght= 1250" and "Loc= " followed by the Location value.
    if (col == column(QStringLiteral("colWeight"))
        && !VarToTrimmedStr(rowValue(record, QStringLiteral("Special"))).isEmpty())
        text = QStringLiteral("Wght= ") + QString::number(VarToIntDef(rowValue(record, QStringLiteral("Weight"))));
    else if (col == column(QStringLiteral("colLocation"))
             && !VarToTrimmedStr(rowValue(record, QStringLiteral("LocationNote"))).isEmpty())
        text = QStringLiteral("Loc= ") + VarToStrDef(rowValue(record, QStringLiteral("Location")));
    if (text.isEmpty())
        return;
    // An empty cell rectangle gives no popup.
    const QRect cell = tv->cellRect(tv->visibleRowOfSource(record), col);
    if (cell.isEmpty())
        return;
    edtPopupSpecial->setText(text);
    // The popup covers the cell and is widened to fit its text when the cell is narrower.
    edtPopupSpecial->setGeometry(cell.left(), cell.top(), qMax(cell.width(), edtPopupSpecial->sizeHint().width()),
                                 cell.height());
    edtPopupSpecial->show();
    edtPopupSpecial->raise();
    HoverPopupShown = true;
}

void TMainGridPaint::grbNotesClick()
{
    HideOverlayPanels();
}

void TMainGridPaint::HideOverlayPanels()
{
    // The panels are looked up by name and hidden when found; the notes box is always hidden.
    for (const char *name : {"grbView", "grbShowOptions"})
        if (auto *panel = main.findChild<QWidget *>(QString::fromLatin1(name)))
            panel->hide();
    grbNotes->hide();
    HoverPopupShown = false;
}

// --- grid menu --------------------------------------------------------------------------------

void TMainGridPaint::createMenu()
{
    // Holds only the flag item and the override-note items. PopupMenuGridPopup runs once here, so
    // the items have a state before the first opening.
    PopupMenuGrid = new QMenu(&main);
    PopupMenuGrid->setObjectName(QStringLiteral("PopupMenuGrid"));
    auto item = [this](const char *name, const QString &caption, void (TMainGridPaint::*slot)()) {
        QAction *a = PopupMenuGrid->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    mnuPopUpFlag = item("mnuPopUpFlag", GridPaintTexts::FlagItem, &TMainGridPaint::mnuPopUpFlagClick);
    mnuPopUpEditHdsNote =
        item("mnuPopUpEditHdsNote", GridPaintTexts::HdsNoteItem, &TMainGridPaint::mnuPopUpEditHdsNoteClick);
    mnuPopUpEditOutNote =
        item("mnuPopUpEditOutNote", GridPaintTexts::OutNoteItem, &TMainGridPaint::mnuPopUpEditOutNoteClick);
    mnuPopUpEditLocationNote = item("mnuPopUpEditLocationNote", GridPaintTexts::LocationNoteItem,
                                    &TMainGridPaint::mnuPopUpEditLocationNoteClick);
    connect(PopupMenuGrid, &QMenu::aboutToShow, this, &TMainGridPaint::PopupMenuGridPopup);
    PopupMenuGridPopup();
}

void TMainGridPaint::PopupMenuGridPopup()
{
    const Dataset *ds = schedule.session.adsSchedHeader;
    const bool rows = ds->isOpen() && !ds->isEmpty();
    mnuPopUpFlag->setEnabled(rows);
    // The override notes keep their state on an empty list.
    for (QAction *a : {mnuPopUpEditHdsNote, mnuPopUpEditOutNote, mnuPopUpEditLocationNote}) {
        // The override notes show only in NoneWarehouseMode. They are switched on when there are
        // rows and left as they were when there are none.
        a->setVisible(NoneWarehouseMode);
        if (rows)
            a->setEnabled(true);
    }
    // The rest of the menu's opening rules belong to the grid editing part.
    if (TMainGridEditing *editing = GridEditingOf(main))
        editing->GridMenuOpening();
}

// Edits the focused job row, makes the change and posts it; a refused edit
// or post is cancelled and reported, so nothing half-written stays.
bool TMainGridPaint::changeJobRow(Dataset &ds, const std::function<void()> &change)
{
    // Clears the told error first, so ReportRefusedPost can tell whether the save-error handler
    // has already spoken. With no change given, only the pending edit is posted, which is how
    // PostPendingEdit uses it.
    if (TMainGridEditing *editing = GridEditingOf(main))
        editing->ForgetToldPostError();
    try {
        if (change) {
            ds.edit();
            change();
        }
        ds.post();
        return true;
    } catch (const DbError &e) {
        try {
            ds.cancel();
        } catch (...) {
        }
        // With the grid editing in place its save-error message may have
        // told of the refusal already.
        if (TMainGridEditing *editing = GridEditingOf(main))
            editing->ReportRefusedPost(e.message());
        else
            TimedMessageBox(&main, e.message(), ScheduleTexts::PostFailedCaption, MB_OK | MB_ICONWARNING);
        return false;
    }
}

void TMainGridPaint::mnuPopUpFlagClick()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty())
        return;
    FlagScope internal(main.InternalEdit, true);
    // Unflagging sets Color to 0. Flagging asks for a colour: a cancelled dialog, or a negative
    // value, leaves Flagged false, so a flag is never set without a colour. The overlay panels are
    // hidden before the dialog opens.
    changeJobRow(ds, [&] {
        const bool flagged = !VarToBoolDef(ds.value(QStringLiteral("Flagged")));
        ds.setValue(QStringLiteral("Flagged"), flagged);
        if (!flagged) {
            ds.setValue(QStringLiteral("Color"), 0);
            return;
        }
        HideOverlayPanels();
        QColor colour = ColorFromValue(VarToIntDef(ds.value(QStringLiteral("Color"))));
        main.PauseBackgroundTimers(false);
        const auto &choose = TheGridPaintSeams().chooseColour;
        const bool confirmed = choose && choose(&main, colour);
        if (!main.ScheduleSuspended)
            main.PauseBackgroundTimers(true);
        const int value = confirmed ? ColorToValue(colour) : -1;
        if (value >= 0)
            ds.setValue(QStringLiteral("Color"), value);
        else
            ds.setValue(QStringLiteral("Flagged"), false);
    });
}

// Returns without a word when the field is missing. A cancelled prompt changes nothing. The text
// is trimmed and a blank one is stored as null: "  ABC " becomes "ABC", and "   " becomes null.
void TMainGridPaint::editOverrideNote(const QString &field, const QString &title, const QString &prompt)
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    if (!ds.isOpen() || ds.isEmpty() || !ds.hasField(field))
        return;
    QString text = VarToStrDef(ds.value(field));
    main.PauseBackgroundTimers(false);
    const bool ok = ThePrompter().inputBox(title, prompt, text);
    if (!main.ScheduleSuspended)
        main.PauseBackgroundTimers(true);
    if (!ok)
        return;
    text = text.trimmed();
    FlagScope internal(main.InternalEdit, true);
    changeJobRow(ds, [&] { ds.setValue(field, text.isEmpty() ? QVariant() : QVariant(text)); });
}

void TMainGridPaint::mnuPopUpEditHdsNoteClick()
{
    editOverrideNote(QStringLiteral("HdsNote"), GridPaintTexts::HdsNoteTitle, GridPaintTexts::HdsNotePrompt);
}

void TMainGridPaint::mnuPopUpEditOutNoteClick()
{
    editOverrideNote(QStringLiteral("OutNote"), GridPaintTexts::OutNoteTitle, GridPaintTexts::OutNotePrompt);
}

void TMainGridPaint::mnuPopUpEditLocationNoteClick()
{
    editOverrideNote(QStringLiteral("LocationNote"), GridPaintTexts::LocationNoteTitle,
                     GridPaintTexts::LocationNotePrompt);
}

// --- grid hooks ----------------------------------------------------------------------------------

void TMainGridPaint::installGridHooks()
{
    GridHooks &h = schedule.tvJob->hooks();

    ChainAfter(h.mouseMove, [this](const GridHitInfo &hit) {
        tvJobMouseMove(hit);
    });

    // The earlier handler runs first and wins when it returns true. Otherwise a right click on a
    // row pops up this menu and marks the event handled.
    const auto previousDown = h.mouseDown;
    h.mouseDown = [this, previousDown](GridMouseDownInfo &info) {
        if (previousDown && previousDown(info))
            return true;
        if (info.button == Qt::RightButton && info.hit.isRow()) {
            PopupMenuGrid->popup(info.globalPos);
            return true;
        }
        return false;
    };

    // LooseYN takes Y, N, a blank or a run of them in that order; anything
    // else typed becomes null.
    const auto previousValidate = h.validate;
    h.validate = [this, previousValidate](const GridCellContext &ctx, QVariant &value) {
        if (ctx.column >= 0 && ctx.column == column(QStringLiteral("colLooseYN"))) {
            const QString text = value.isNull() ? QString() : value.toString();
            // The typed text must be a substring of "YN ": "Y", "N ", and "YN " stay, while "NY"
            // and "X" become null. The earlier validator then sees the cleaned value.
            if (!text.isEmpty() && !QStringLiteral("YN ").contains(text))
                value = QVariant();
        }
        return previousValidate ? previousValidate(ctx, value) : GridValidation::Accept();
    };

    ChainAfter(h.valueChanged, [this](const GridCellContext &ctx, const QVariant &) {
        // Posting is deferred through the message queue. Its handler, PostPendingEdit, posts the
        // header row once the cell edit has finished.
        if (ctx.column >= 0 && ctx.column == column(QStringLiteral("colToBeShipped")))
            PostMessage(&main, WM_POSTPENDINGEDIT);
    });

    ChainAfter(h.dropDownClosed, [this](const GridCellContext &ctx) {
        if (ctx.column >= 0 && ctx.column == column(QStringLiteral("colDriver")))
            PostMessage(&main, WM_POSTPENDINGEDIT);
    });
}

// --- values of the painting rules ---------------------------------------------------------------

void TMainGridPaint::LoadDriverColours()
{
    // The drivers window writes the table through its own dataset: read it afresh.
    Dataset *d = schedule.session.adsDrivers;
    if (d->isOpen()) {
        try {
            // A failed requery is ignored, and the colours are read from whatever the dataset
            // holds.
            d->requery();
        } catch (const DbError &) {
        }
    }
    readDriverColours();
}

void TMainGridPaint::readDriverColours()
{
    // Each driver gives its initials followed by ":" and its colour number, for example "AB:" with
    // its Color. Without both fields the list stays empty.
    env.DriverColours.clear();
    Dataset *d = schedule.session.adsDrivers;
    if (d->isOpen()) {
        const int initials = d->fieldIndex(QStringLiteral("Initials"));
        const int colour = d->fieldIndex(QStringLiteral("Color"));
        if (initials >= 0 && colour >= 0)
            for (int r = 0; r < d->recordCount(); ++r)
                env.DriverColours.append(
                    {VarToStrDef(d->value(r, initials)) + QLatin1Char(':'), VarToIntDef(d->value(r, colour))});
    }
    changed();
}

void TMainGridPaint::LoadJobFileFolders()
{
    // Maps each header ID to its trimmed FileFolder. A closed dataset, or a missing field, leaves
    // the map empty.
    env.JobFileFolders.clear();
    Dataset *d = schedule.session.adsHeaderSearch;
    if (d->isOpen()) {
        const int id = d->fieldIndex(QStringLiteral("ID"));
        const int folder = d->fieldIndex(QStringLiteral("FileFolder"));
        if (id >= 0 && folder >= 0)
            for (int r = 0; r < d->recordCount(); ++r)
                env.JobFileFolders.insert(d->value(r, id).toLongLong(), VarToTrimmedStr(d->value(r, folder)));
    }
    changed();
}

void TMainGridPaint::SetJobFileFolder(qint64 id, const QString &folder)
{
    // Updates one job's folder without a reload, then repaints.
    env.JobFileFolders.insert(id, folder.trimmed());
    changed();
}

void TMainGridPaint::RefreshValues()
{
    // Copies the current program and session values into the env. It runs at construction and
    // after the bundling count and pipe scrap warning hooks.
    env.IsSqlServer = IsSqlServer;
    env.BundlingAllowed = main.Settings.options.BundlingAllowed;
    env.PipeScrapWarningPercent = schedule.session.PipeScrapWarningPercent;
    changed();
}

// --- messages -------------------------------------------------------------------------------------

void TMainGridPaint::ExpandFocusedGroup()
{
    BandedGridView *tv = schedule.tvJob;
    const int vrow = tv->focusedVisibleRow();
    // Acts only on a focused group header row, and only when the row carries a group id.
    if (vrow < 0 || vrow >= tv->visibleRowCount() || tv->rowKind(vrow) != GridRowKind::GroupHeader)
        return;
    const QModelIndex index = schedule.groupJob.index(vrow, 0);
    const int group = index.data(GridGroupIdRole).toInt();
    const int level = index.data(GridGroupLevelRole).toInt();
    if (group < 0)
        return;
    schedule.groupJob.setExpanded(group, true);
    // Its last row, then the group row itself, into view.
    int last = vrow;
    // Finds the group's last row: the scan stops at the next header of the same or a shallower
    // level. Example: a level-0 header at row 5, data in rows 6–9, and the next level-0 header at
    // row 10 give last = 9. The view scrolls to 9, then back to 5.
    for (int v = vrow + 1; v < tv->visibleRowCount(); ++v) {
        if (tv->rowKind(v) == GridRowKind::GroupHeader
            && schedule.groupJob.index(v, 0).data(GridGroupLevelRole).toInt() <= level)
            break;
        last = v;
    }
    tv->scrollToRow(last);
    tv->scrollToRow(vrow);
}

void TMainGridPaint::PostPendingEdit()
{
    Dataset &ds = *schedule.session.adsSchedHeader;
    // Posts only while the header record is being edited; otherwise there is nothing pending.
    if (ds.isOpen() && ds.isEditing())
        changeJobRow(ds, nullptr);
}

void TMainGridPaint::SetMinWidth(const QString &columnName, int width)
{
    // A width of zero or less, or a missing job grid, is ignored.
    if (width > 0 && schedule.jobGrid)
        schedule.jobGrid->SetMinWidth(columnName, width);
}

void TMainGridPaint::StoreDesignLayout()
{
    // Outside NoneWarehouseMode, the FabHours column is set back to its minimum width before the
    // layout is saved.
    if (!NoneWarehouseMode) {
        const int id = column(QStringLiteral("colFabHours"));
        if (id >= 0)
            schedule.layoutJob.setColumnWidth(id, schedule.layoutJob.column(id).minWidth);
    }
    if (main.Hooks.saveDesignLayout)
        main.Hooks.saveDesignLayout(main);
}

void TMainGridPaint::OpenReportPdf()
{
    // Only an existing file is handed to the desktop's viewer; nothing is run.
    const QFileInfo file(ReportPdfFile);
    // An empty path, a missing file, or a path that is not a regular file does nothing.
    if (ReportPdfFile.isEmpty() || !file.exists() || !file.isFile())
        return;
    const auto &open = TheGridPaintSeams().openFile;
    if (open)
        open(file.absoluteFilePath());
}

// --- the window ------------------------------------------------------------------------------------

TMainGridPaint *GridPaintOf(TfrmMain &main)
{
    // Only direct children of the window are searched, by the object name set in the constructor.
    return main.findChild<TMainGridPaint *>(QStringLiteral("GridPaint"), Qt::FindDirectChildrenOnly);
}

void InstallGridPaintWiring(MainWindowHooks &hooks)
{
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        TMainSchedule *s = ScheduleOf(m);
        // One instance per window, created only when the schedule part is there.
        if (!s || GridPaintOf(m))
            return;
        auto *p = new TMainGridPaint(m, *s);

        auto on = [&m](unsigned msg, TfrmMain::MessageWork work) {
            // Work the window or an earlier part already gives a number stays.
            if (!m.HasMessageWork(msg))
                m.SetMessageWork(msg, std::move(work));
        };
        on(WM_EXPANDFOCUSEDGROUP, [p](WindowMessage &) { p->ExpandFocusedGroup(); });
        on(WM_POSTPENDINGEDIT, [p](WindowMessage &) { p->PostPendingEdit(); });
        on(WM_SETHDSMINWIDTH, [p](WindowMessage &w) { p->SetMinWidth(QStringLiteral("colHds"), int(w.wParam)); });
        on(WM_SETSHIPMINWIDTH,
           [p](WindowMessage &w) { p->SetMinWidth(QStringLiteral("colToBeShipped"), int(w.wParam)); });
        on(WM_STOREDESIGNLAYOUT, [p](WindowMessage &) { p->StoreDesignLayout(); });
        on(WM_OPENREPORTPDF, [p](WindowMessage &) { p->OpenReportPdf(); });

        // Each load: the legend afresh and the painting env.
        ChainAfter(s->hooks.legendChanged, [p, s](const ScheduleLegend &) {
            // The loading flag decides whether the painted-state labels are cleared first.
            p->LegendChanged(s->Loading);
        });
        ChainAfter(s->hooks.refreshBundlingCount, [p] {
            p->RefreshValues();
            // A new bundling count also reloads the job file folders from the header search
            // dataset.
            p->LoadJobFileFolders();
        });
        WarehouseSessionHooks &sh = s->session.hooks;
        ChainAfter(sh.loadDriverColours, [p] {
            // The session's reload re-reads the colours without a requery, unlike
            // LoadDriverColours.
            p->readDriverColours();
        });
        ChainAfter(sh.pipeScrapWarningChanged, [p](int) {
            p->RefreshValues();
        });
    });
}
