#include "app/AdminRequests.h"

#include "app/ProgramEntry.h"
#include "app/UserSessions.h"
#include "app/UserSettings.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/UpdateProgress.h"
#include "common/ValueConversions.h"
#include "datastore/WarehouseSession.h"
#include "platform/DateSerial.h"
#include "platform/MessageNumbers.h"
#include "platform/TrustedLinks.h"
#include "platform/WindowMessages.h"
#include "platform/db/Dataset.h"
#include "common/TextHelpers.h"
#include "common/FileHelpers.h"

#include <QAction>
#include <QLoggingCategory>
#include <QElapsedTimer>
#include <QDateTime>
#include <QMenu>
#include <QWidget>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcAdminRequests, "tarnwick.adminrequests")

namespace {

const QString kIgnore = QStringLiteral("Ignore");

bool SameFolder(const QString &a, const QString &b)
{
    return WithTrailingSlash(a).compare(WithTrailingSlash(b), Qt::CaseInsensitive) == 0;
}

// Posts a pending edit of the dataset; errors are passed over.
void PostPending(Dataset *ds)
{
    if (!ds)
        return;
    try {
        if (ds->isEditing())
            ds->post();
    } catch (...) {
    }
}

qint64 ProcessTicks()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Hides the progress window around a box and shows it again when it was up.
class ProgressHidden {
public:
    ProgressHidden() : m_wasVisible(ProgressVisible()) { SetProgressVisible(false); }
    ~ProgressHidden()
    {
        if (m_wasVisible)
            SetProgressVisible(true);
    }

private:
    bool m_wasVisible;
};

} // namespace

AdminRequests::AdminRequests(UserSettings &settings, QWidget *window, QObject *parent)
    : QObject(parent), messageTarget(window), m_settings(settings), m_window(window)
{
    flags.InternalEdit = &m_own.InternalEdit;
    flags.Loading = &m_own.Loading;
    flags.BackgroundPaused = &m_own.BackgroundPaused;
    flags.ScheduleSuspended = &m_own.ScheduleSuspended;
    flags.ForcedDatabaseClose = &m_own.ForcedDatabaseClose;
    flags.ShopButtonsPending = &m_own.ShopButtonsPending;
    flags.DialogsForcedClosed = &m_own.DialogsForcedClosed;

    mnuFileDashAboveRequests = new QAction(this);
    mnuFileDashAboveRequests->setSeparator(true);
    mnuFileDashAboveRequests->setObjectName(QStringLiteral("mnuFileDashAboveRequests"));
    mnuFileExitRequest = new QAction(QStringLiteral("User Exit Request"), this);
    mnuFileExitRequest->setObjectName(QStringLiteral("mnuFileExitRequest"));
    mnuFileExitRequest->setCheckable(true);
    mnuFileExitRequest->setVisible(false);
    connect(mnuFileExitRequest, &QAction::triggered, this, [this] { mnuFileExitRequestClick(); });
    mnuFileLeaveONrequest = new QAction(QStringLiteral("User Leave Computer ON request"), this);
    mnuFileLeaveONrequest->setObjectName(QStringLiteral("mnuFileLeaveONrequest"));
    mnuFileLeaveONrequest->setCheckable(true);
    connect(mnuFileLeaveONrequest, &QAction::triggered, this, [this] { mnuFileLeaveONrequestClick(); });
}

void AdminRequests::addItems(QMenu *menu)
{
    if (!menu)
        return;
    for (QAction *a : {mnuFileDashAboveRequests, mnuFileExitRequest, mnuFileLeaveONrequest}) {
        a->setParent(menu);
        menu->addAction(a);
    }
}

bool &AdminRequests::flag(bool *AdminRequestFlags::*member)
{
    bool *p = flags.*member;
    if (p)
        return *p;
    // A flag the main window cleared: fall back on the own storage.
    static bool scratch;
    scratch = false;
    return scratch;
}

void AdminRequests::post(unsigned msg)
{
    if (hooks.postMessage)
        hooks.postMessage(msg);
    else
        PostMessage(messageTarget, msg);
}

qint64 AdminRequests::ticks() const
{
    return hooks.tickCount ? hooks.tickCount() : ProcessTicks();
}

bool AdminRequests::showing(const QWidget *w) const
{
    // The label's own Visible setting, whether or not its window is on screen.
    return w && !w->isHidden();
}

bool AdminRequests::ForceOffInDataFolder()
{
    if (IsSqlServer || DataFolder.isEmpty())
        return false;
    return ForceOffStanding(DataFolder);
}

void AdminRequests::showSuspendedProgress()
{
    ShowProgress(m_window, QStringLiteral("Suspended"));
    SetProgressStatus(QStringLiteral("Job file access is temporarily suspended for maintenance."));
    SetProgressStatus2(QStringLiteral("File will automatically open when available"));
    SetProgressStatus3(QStringLiteral("Folder: ") + DataFolder);
}

void AdminRequests::ShowMaintenanceSuspension()
{
    if (lblPleaseExit)
        lblPleaseExit->setVisible(true);
    PostPending(adsSchedHeader);
    if (hooks.closeSidePanels)
        hooks.closeSidePanels();
    CloseProgress();
    if (hooks.closeAllDialogs)
        hooks.closeAllDialogs();
    if (m_window)
        m_window->repaint();
    showSuspendedProgress();
}

void AdminRequests::ClearRequestIndicators()
{
    if (lblPleaseExit)
        lblPleaseExit->setVisible(ShutdownTick > 0);
    mnuFileExitRequest->setChecked(false);
    mnuFileLeaveONrequest->setChecked(false);
    if (lblLeaveOn)
        lblLeaveOn->setVisible(false);
}

void AdminRequests::readSettingsRow()
{
    Dataset *ds = adsSchedSystem;
    if (!ds || !ds->isOpen())
        return;
    // Another copy may have written the request: read the row again, unless
    // the program itself is in the middle of changing it.
    if (!ds->isEditing())
        ds->requery();
    if (ds->isEmpty())
        return;
    const bool exitRequest = VarToBoolDef(ds->value(QStringLiteral("ExitRequest")));
    const bool leaveOn = VarToBoolDef(ds->value(QStringLiteral("LeaveOn")));
    const RightsSettings &rights = m_settings.rights;

    if (exitRequest) {
        if (!rights.AdminRights) {
            if (ExitRequestPolls == 0)
                ExitRequestSince = ticks();
            ++ExitRequestPolls;
        }
        if (lblPleaseExit && !showing(lblPleaseExit)) {
            lblPleaseExit->setVisible(true);
            ProgressHidden hidden;
            AppTimedMessageBox(QStringLiteral("There is a request that all users please exit this application for a short time.")
                                   + CRLF + QStringLiteral("This is usually to allow a data structure update.") + CRLF
                                   + QStringLiteral("The Red Exit request will no longer be displayed when this has been completed."),
                               QStringLiteral("REQUEST"), MB_OK);
        }
    } else {
        ExitRequestPolls = 0;
    }
    if (lblPleaseExit)
        lblPleaseExit->setVisible(exitRequest || ShutdownTick > 0);
    mnuFileExitRequest->setChecked(exitRequest);

    // Administrators are told, never closed.
    if (ExitRequestPolls > 0 && !rights.AdminRights && ticks() - ExitRequestSince > 60000) {
        post(WM_CLOSE);
        TerminateRequested = true;
    }

    if (rights.ManagerRights) {
        if (leaveOn && lblLeaveOn && !showing(lblLeaveOn)) {
            lblLeaveOn->setVisible(true);
            ProgressHidden hidden;
            AppTimedMessageBox(QStringLiteral("There is a request that you leave your computer ON at the end of the day.")
                                   + CRLF + QStringLiteral("This is usually to allow a data structure update.") + CRLF + CRLF
                                   + QStringLiteral("If the Tarnwick database file (JOB.QSD) is not on this computer, then please disregard this request.")
                                   + CRLF + CRLF
                                   + QStringLiteral("The Blue Leave ON request will no longer be displayed when this has been completed."),
                               QStringLiteral("REQUEST"), MB_OK);
        }
    }
    if (lblLeaveOn)
        lblLeaveOn->setVisible(rights.ManagerRights && leaveOn);
    mnuFileLeaveONrequest->setChecked(leaveOn);
}

void AdminRequests::checkForceOff()
{
    Dataset *ds = adsUsers;
    if (!ds || !ds->isOpen())
        return;
    ds->requery();
    // The users window may be showing this dataset, its menu open on a row:
    // the own row is looked up without moving the cursor.
    LocateOptions ci;
    ci.caseInsensitive = true;
    const int own = ds->rowOf(QStringLiteral("UserName"), {m_settings.user.CurrentUserName}, ci);
    if (own >= 0 && VarToBoolDef(ds->value(own, QStringLiteral("ForceOff")))) {
        post(WM_CLOSE);
        TerminateRequested = true;
        flag(&AdminRequestFlags::ForcedDatabaseClose) = true;
    }
}

void AdminRequests::PollAdminRequests()
{
    // 1.-2. Raised until a poll runs to its end.
    SuppressErrorReports = true;
    const bool F = ForceOffInDataFolder();
    // An edit of the program holds the poll back, but never the end of a
    // suspension: a flag left set would keep the schedule closed for good.
    if ((flag(&AdminRequestFlags::InternalEdit) && !F && !flag(&AdminRequestFlags::ScheduleSuspended))
        || UsersOffRequested || (hooks.scrapWindowOpen && hooks.scrapWindowOpen()))
        return;

    // Maintenance: an editor left open would hold InternalEdit through the
    // suspension. Its unconfirmed value is dropped rather than committed
    // here, where its follow-up would run against a list about to close.
    if (F) {
        if (hooks.cancelGridEdits)
            hooks.cancelGridEdits();
        flag(&AdminRequestFlags::InternalEdit) = false;
        if (!flag(&AdminRequestFlags::ScheduleSuspended) && hooks.settleGridEdits
            && !(hooks.gridPostHeld && hooks.gridPostHeld()))
            hooks.settleGridEdits();
    }

    // 3. A dialog is open: close it before letting go of the schedule.
    if (!flag(&AdminRequestFlags::DialogsForcedClosed) && !flag(&AdminRequestFlags::ScheduleSuspended)
        && flag(&AdminRequestFlags::BackgroundPaused) && F)
        ShowMaintenanceSuspension();

    // 4. Suspended: wait for the marker to go, then open the branch again.
    if (flag(&AdminRequestFlags::ScheduleSuspended)) {
        if (!F) {
            flag(&AdminRequestFlags::ScheduleSuspended) = false;
            post(WM_OPENWAREHOUSE);
            CloseProgress();
            flag(&AdminRequestFlags::DialogsForcedClosed) = false;
        }
        return;
    }

    // 5.-7. A post whose refusal a box tells is not posted again from
    // inside that box, nor before its reopen drops it.
    if (!(hooks.gridPostHeld && hooks.gridPostHeld()))
        PostPending(adsSchedHeader);
    try {
        readSettingsRow();
    } catch (...) {
    }
    try {
        checkForceOff();
    } catch (...) {
    }

    // 8. Let go of every other cached file schedule under maintenance.
    if (hooks.cachedConnections) {
        for (const CachedScheduleConnection &e : hooks.cachedConnections()) {
            if (e.isSql || e.code.isEmpty() || e.code == kIgnore || e.folder.isEmpty())
                continue;
            if (SameFolder(e.folder, DataFolder))
                continue;
            if (!ForceOffStanding(e.folder))
                continue;
            flag(&AdminRequestFlags::ForcedDatabaseClose) = true;
            if (hooks.closeJobDatabase)
                hooks.closeJobDatabase(e.folder, e.file);
        }
    }

    // 9. Our own schedule is under maintenance: suspend.
    if (!IsSqlServer && !DataFolder.isEmpty() && F) {
        flag(&AdminRequestFlags::ScheduleSuspended) = true;
        showSuspendedProgress();
        if (hooks.setEmptyViewText)
            hooks.setEmptyViewText(EmptyViewText::Maintenance);
        post(WM_CHECKSUSPENSION);
        SuspendedJobId = 0;
        try {
            if (adsSchedHeader && adsSchedHeader->isOpen() && !adsSchedHeader->isEmpty())
                SuspendedJobId = VarToIntDef(adsSchedHeader->value(QStringLiteral("ID")));
        } catch (...) {
        }
        flag(&AdminRequestFlags::ForcedDatabaseClose) = true;
        if (!flag(&AdminRequestFlags::DialogsForcedClosed) && hooks.closeJobDatabase)
            hooks.closeJobDatabase(DataFolder, ScheduleFileName);
        showSuspendedProgress();
    }

    // 10.-11.
    if (flag(&AdminRequestFlags::ShopButtonsPending) && hooks.rebuildShopButtons)
        hooks.rebuildShopButtons();
    if (!TerminateRequested)
        SuppressErrorReports = false;
}

void AdminRequests::RequestTimerTimer()
{
    if (!flag(&AdminRequestFlags::Loading))
        PollAdminRequests();
}

void AdminRequests::CheckUnfinishedSuspension()
{
    if (IsSqlServer)
        return;
    const RightsSettings &rights = m_settings.rights;
    if (!rights.SysAdminRights && !rights.AdminRights && !AutoCopyMachine)
        return;
    try {
        if (DataFolder.isEmpty())
            return;
        // The folder is held from the look to the removal. An entry this run
        // was told cannot be removed is not asked about again.
        const TrustedPath held = HoldTrustedFolder(DataFolder);
        if (!held.ok())
            return;
        const ForceOffEntry *marker = nullptr;
        const QList<ForceOffEntry> entries = ForceOffEntriesAt(*held.folder);
        for (const ForceOffEntry &e : entries)
            if (!m_forceOffLeft.count({quint64(e.st.st_dev), quint64(e.st.st_ino)})) {
                marker = &e;
                break;
            }
        if (!marker)
            return;
        // The entry's own time, never that of what a link there leads to.
        const double fileDate =
            DateSerialFromQDateTime(QDateTime::fromMSecsSinceEpoch(qint64(marker->st.st_mtim.tv_sec) * 1000
                                                                   + marker->st.st_mtim.tv_nsec / 1000000));
        if (!(Now() - fileDate > 1.0 / 24.0))
            return;
        if (hooks.requestTimer)
            hooks.requestTimer(false);
        const bool wasVisible = ProgressVisible();
        SetProgressVisible(false);
        if (m_window)
            m_window->repaint();
        const int answer = AppTimedMessageBox(QStringLiteral("The requested database has been suspended for over an hour:")
                                                  + CRLF + DataFolder + ScheduleFileName + CRLF + CRLF
                                                  + QStringLiteral("Do you wish to remove the Suspension?"),
                                              QStringLiteral("Possible Unfinished Suspension"), MB_YESNO);
        if (answer == IDYES) {
            // Whatever stands at the name goes; what cannot is told once and
            // the branch stays suspended.
            const ForceOffRemoval removal = RemoveForceOffAt(held.folder);
            if (removal.complete()) {
                if (hooks.setEmptyViewText)
                    hooks.setEmptyViewText(EmptyViewText::Loading);
                CloseProgress();
                // The next poll no longer finds the marker, ends the
                // suspension and opens the branch again.
                DataFolder.clear();
            } else {
                for (const ForceOffLeft &left : removal.left)
                    m_forceOffLeft.insert({quint64(left.device), quint64(left.inode)});
                const QString text = ForceOffNotRemovedText(removal);
                qCWarning(lcAdminRequests).noquote() << QString(text).replace(CRLF, QStringLiteral(" "));
                AppTimedMessageBox(text, SuspensionNotRemovedCaption(), MB_OK | MB_ICONWARNING);
            }
        }
        if (hooks.requestTimer)
            hooks.requestTimer(true);
        if (wasVisible)
            SetProgressVisible(true);
    } catch (...) {
    }
}

void AdminRequests::setRequestField(const QString &field, QAction *item)
{
    const bool wanted = item->isChecked();
    bool ok = false;
    Dataset *ds = adsSchedSystem;
    if (ds && ds->isOpen() && !ds->isEmpty()) {
        try {
            if (!ds->isEditing())
                ds->edit();
            ds->setValue(field, wanted);
            ds->post();
            ok = true;
        } catch (...) {
            try {
                if (ds->isEditing())
                    ds->cancel();
            } catch (...) {
            }
        }
    }
    if (!ok)
        item->setChecked(!wanted);
}

void AdminRequests::mnuFileExitRequestClick()
{
    setRequestField(QStringLiteral("ExitRequest"), mnuFileExitRequest);
    if (lblPleaseExit)
        lblPleaseExit->setVisible(mnuFileExitRequest->isChecked() || ShutdownTick > 0);
}

void AdminRequests::mnuFileLeaveONrequestClick()
{
    setRequestField(QStringLiteral("LeaveOn"), mnuFileLeaveONrequest);
    if (lblLeaveOn)
        lblLeaveOn->setVisible(mnuFileLeaveONrequest->isChecked());
}

void AdminRequests::CloseJobDatabaseMessage()
{
    if (hooks.closeJobDatabase)
        hooks.closeJobDatabase(DataFolder, ScheduleFileName);
}
