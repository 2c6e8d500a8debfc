/*
 * Gives the main window its daily copy. The constructor routes WM_ARMAUTOCOPY to ArmAutoCopy and
 * the window's autoCopyTick hook to AutoCopyTimerTimer, and makes lblAutoCopy clickable.
 * ArmAutoCopy stops the timer and hides the label, then rearms and shows them only when this is
 * the copy machine, the copy settings are active and some branch row has ActiveCopy set. Each tick
 * copies every marked branch, then posts WM_OPENWAREHOUSE and WM_ARMAUTOCOPY, so arming and
 * copying alternate. The File item and a left click on the label both open the copy locations
 * window.
 */
#include "app/MainFrmAutoCopy.h"

#include "admin/AdminServices.h"
#include "admin/AutoCopy.h"
#include "admin/AutoCopyLocations.h"
#include "app/MainFrm.h"
#include "app/MainFrmBranches.h"
#include "app/ProgramEntry.h"
#include "app/RightsVisibility.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "datastore/HourGlass.h"
#include "platform/HookChain.h"
#include "platform/MessageNumbers.h"
#include "platform/WindowMessages.h"
#include "platform/db/Dataset.h"
#include "reports/ScrapFrm.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QThread>

#include <exception>
#include <memory>

// Each waiting round in AutoCopyTimerTimer blocks the GUI thread this long: with 10000 and all 11
// rounds, the wait reaches 110 seconds.
int AutoCopyEditPauseMs = 10000;

namespace {

// The background comes from a style sheet. The text is white only on pure red, the failure colour,
// and black on any other colour, such as the green used when no copy failed.
void PaintLabel(QLabel *label, const QColor &colour)
{
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 0px 3px; }")
                             .arg(colour.name(), colour == QColor(Qt::red) ? QStringLiteral("#ffffff")
                                                                          : QStringLiteral("#000000")));
}

} // namespace

// The object is a child of the window, and AutoCopyOf finds it again by this object name. The
// event filter on lblAutoCopy turns a left-button release on the label into the File command.
TMainAutoCopy::TMainAutoCopy(TfrmMain &m) : QObject(&m), main(m)
{
    setObjectName(QStringLiteral("AutoCopy"));
    main.SetMessageWork(WM_ARMAUTOCOPY, [this](WindowMessage &) { ArmAutoCopy(); });
    main.Hooks.autoCopyTick = [this](TfrmMain &) { AutoCopyTimerTimer(); };
    main.lblAutoCopy->setCursor(Qt::PointingHandCursor);
    main.lblAutoCopy->installEventFilter(this);
    connectFileItem();
}

TMainAutoCopy::~TMainAutoCopy() = default;

// The File item may not exist yet when the constructor runs, so the setup hook calls this again.
// m_itemConnected stops a duplicate connection, which would open the window twice for one trigger.
void TMainAutoCopy::connectFileItem()
{
    if (m_itemConnected)
        return;
    if (QAction *a = main.findChild<QAction *>(RightsItem::FileAutoCopy)) {
        connect(a, &QAction::triggered, this, [this] { mnuFileAutoCopyClick(); });
        m_itemConnected = true;
    }
}

// Only a left-button release on the label is consumed by returning true. Every other event goes on
// to the base filter.
bool TMainAutoCopy::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == main.lblAutoCopy && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        mnuFileAutoCopyClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The timer and label are turned off first, so every early return below leaves both off. An
// exception while reading the branch list is swallowed; it leaves anyActive false, which also
// leaves them off.
void TMainAutoCopy::ArmAutoCopy()
{
    if (main.Terminating)
        return;
    main.AutoCopyTimer->setEnabled(false);
    main.lblAutoCopy->hide();
    if (!AutoCopyMachine)
        return;
    const AutoCopySettings s = ReadAutoCopySettings();
    if (!s.AutoCopyActive)
        return;
    main.lblAutoCopy->setText(QStringLiteral("Auto Copy @ ") + StripLeadingZeros(s.AutoCopyTime));
    main.lblAutoCopy->adjustSize();
    // The interval is computed before the branch scan, but it becomes the timer's interval only
    // when some branch is active.
    const qint64 interval = AutoCopyIntervalMs(s.AutoCopyTime);

    bool anyActive = false, anyFailed = false;
    if (main.Branches) {
        try {
            Dataset *ds = main.Branches->session.adsBranches;
            if (ds->isOpen()) {
                for (int r = 0; r < ds->recordCount(); ++r) {
                    if (ds->value(r, QStringLiteral("ActiveCopy")).toInt() == 0)
                        continue;
                    anyActive = true;
                    // One failed active row is enough to turn the label red. Rows with ActiveCopy
                    // zero are ignored even when CopyFailure is set.
                    anyFailed = anyFailed || ds->value(r, QStringLiteral("CopyFailure")).toInt() != 0;
                }
            }
        } catch (const std::exception &) {
        }
    }
    // The label is coloured even when no branch is active, but it is shown only after the
    // anyActive check below.
    PaintLabel(main.lblAutoCopy, anyFailed ? QColor(Qt::red) : QColor(0, 255, 0));
    if (!anyActive)
        return;
    main.AutoCopyTimer->setInterval(int(interval));
    main.AutoCopyTimer->setEnabled(true);
    main.lblAutoCopy->show();
    main.LayoutTitleStrip();
}

void TMainAutoCopy::AutoCopyTimerTimer()
{
    if (!AutoCopyMachine || main.Terminating)
        return;
    // While a scrap window is open the copy is put off rather than run beside it. The label and
    // interval stay as they are.
    if (ScrapWindowOpen()) {
        main.AutoCopyTimer->setEnabled(true);  // again after the same interval
        return;
    }
    // The hourglass lasts until the method returns, covering both the waits and the copies.
    HourGlass hourGlass;
    if (main.Hooks.postPendingEdit)
        main.Hooks.postPendingEdit(main);
    if (QWidget *notes = main.findChild<QWidget *>(QStringLiteral("grbNotes")))
        notes->hide();
    // The timer stays stopped for the whole run. It restarts only through the WM_ARMAUTOCOPY
    // posted at the end.
    main.AutoCopyTimer->setEnabled(false);
    if (main.BackgroundPaused)
        main.CloseAllDialogs();
    // Waits while the window's own edit runs. After the 11th round the copy goes ahead whether or
    // not InternalEdit has cleared.
    for (int i = 0; i < 11 && main.InternalEdit; ++i)
        QThread::msleep(AutoCopyEditPauseMs);
    ShowProgress(&main, AutoCopyTexts::Progress);

    try {
        // Raised for the whole run so that the branch session treats the schedule close as forced.
        main.ForcedDatabaseClose = true;
        if (!main.Branches)
            throw std::runtime_error("no branch list");
        TMainBranches &b = *main.Branches;
        // The schedule is closed first only when it is a connected file schedule. Options are
        // synced into the session before the close and back out after it.
        if (!IsSqlServer && b.session.scheduleConnected()) {
            b.SyncOptionsIn();
            b.session.CloseJobDatabase(DataFolder, ScheduleFileName);
            b.SyncOptionsOut();
        }
        Dataset *ds = b.session.adsBranches;
        if (!ds->isOpen())
            ds->open();
        // The codes first: each copy moves the list's cursor and posts its row.
        QStringList codes;
        for (int r = 0; r < ds->recordCount(); ++r)
            if (ds->value(r, QStringLiteral("ActiveCopy")).toInt() != 0)
                codes << ds->value(r, QStringLiteral("Warehouse")).toString();
        // Each copy gets the branch list, the window as the owner of the progress display, and a
        // switch for the request poll timer.
        AutoCopyHooks hooks;
        hooks.adsBranches = ds;
        hooks.progressOwner = &main;
        hooks.requestTimer = [this](bool run) { main.RequestTimer->setEnabled(run); };
        // An exception in one branch's copy leaves the loop, so later codes are skipped for this
        // run.
        for (const QString &code : codes)
            AutoCopyWarehouse(code, hooks);
    } catch (const std::exception &) {
        // On failure the progress is hidden and a timed error box is shown. The run still ends
        // with the same reset and posts below.
        SetProgressVisible(false);
        AppTimedMessageBox(AutoCopyTexts::RunFailed, AutoCopyTexts::FailureCaption, MB_OK | MB_ICONERROR);
    }
    // Closing the file schedule clears it; nothing else does (a server
    // schedule, or an error before the close).
    main.ForcedDatabaseClose = false;
    CloseProgress();
    // These are posted rather than called, so the warehouse reopens and the timer rearms once the
    // message loop runs again, in that order.
    PostMessage(&main, WM_OPENWAREHOUSE);
    PostMessage(&main, WM_ARMAUTOCOPY);
}

// Fills the shared setup with the session's locations and branch list, then shows the window.
// After ShowAdminWindow returns, the setup is reset to defaults so no pointer into this window
// stays in it. The branch list is then closed and reopened, and any failure there is ignored.
void TMainAutoCopy::mnuFileAutoCopyClick()
{
    CloseProgress();
    AutoCopyWindowSetup &setup = TheAutoCopyWindowSetup();
    if (main.Branches) {
        setup.aconLocations = &main.Branches->session.aconLocations;
        setup.mainBranches = main.Branches->session.adsBranches;
    }
    setup.mainWindow = &main;
    // A copy from the window stops the request poll and starts it again only
    // when it was running (it is paused while a dialog is open).
    auto wasRunning = std::make_shared<bool>(false);
    // The shared bool carries the state saved on a stop to the later start. If the poll was
    // running when stopped, true is saved and the start enables it. If it was already off, false
    // is saved and the start keeps it off.
    setup.requestTimer = [this, wasRunning](bool run) {
        if (!run)
            *wasRunning = main.RequestTimer->enabled();
        main.RequestTimer->setEnabled(run && *wasRunning);
    };
    ShowAdminWindow(AdminWindow::AutoCopy, &main);
    TheAutoCopyWindowSetup() = AutoCopyWindowSetup();
    if (main.Branches) {
        try {
            Dataset *ds = main.Branches->session.adsBranches;
            ds->close();
            ds->open();
        } catch (const std::exception &) {
        }
    }
}

// Looks only at direct children named AutoCopy, and returns null when none has been created yet.
TMainAutoCopy *AutoCopyOf(TfrmMain &main)
{
    return main.findChild<TMainAutoCopy *>(QStringLiteral("AutoCopy"), Qt::FindDirectChildrenOnly);
}

// Chained after the existing setup step. The first run creates the object, and a later run only
// retries connecting the File item.
void InstallAutoCopyWiring(MainWindowHooks &hooks)
{
    ChainAfter(hooks.setup, [](TfrmMain &m) {
        if (TMainAutoCopy *a = AutoCopyOf(m))
            a->connectFileItem();
        else
            new TMainAutoCopy(m);
    });
}
