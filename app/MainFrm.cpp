/*
 * The main schedule window: a frameless top-level widget that paints its own title strip, lays out
 * its labels and caption buttons, and moves and resizes itself by its frame. Most program work is
 * delegated to the MainWindowHooks table and to a per-message work map, and missing hooks or
 * messages are logged once each. Construction builds the controls, timers and message handlers,
 * then runs Hooks.setup, then FormCreate. The first non-spontaneous show runs FormShow, which
 * posts the start-up messages. A close first settles edits; if bundling refuses it, the timers the
 * close button stopped are restarted, otherwise settings are saved and every timer is stopped.
 */
#include "app/MainFrm.h"

#include "app/ErrorTestButton.h"
#include "app/ExcDialogFilter.h"
#include "app/JobDialogColumns.h"
#include "app/MainFrmBranches.h"
#include "app/ProgramEntry.h"
#include "common/ContrastColor.h"
#include "common/FileHelpers.h"
#include "common/DateTexts.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "common/Splash.h"
#include "common/SystemInfo.h"
#include "common/TextParsers.h"
#include "common/UpdateProgress.h"
#include "platform/BaseDialog.h"
#include "platform/FlagScope.h"
#include "platform/HeaderStrip.h"
#include "platform/WindowPlacement.h"
#include "reports/ReportSettingsHooks.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcMainWindow, "tarnwick.main")

bool DialogsForcedClosed = false;
// Set by the first TfrmMain constructed and cleared by its destructor; later windows never replace
// it.
TfrmMain *frmMain = nullptr;

// One function-local table, assigned to each new window's Hooks in its constructor.
MainWindowHooks &DefaultMainWindowHooks()
{
    static MainWindowHooks hooks;
    return hooks;
}

namespace {

// The sizing frame around the client area.
constexpr int kFrame = 3;
// The status line under the grid.
constexpr int kStatusLine = 18;

// A linear search of MainWindowMessages. An unknown number yields "", which InMainTable treats as
// not found, so an entry with an empty name would count as absent.
const char *MessageNameOf(unsigned msg)
{
    for (const MessageName &m : MainWindowMessages)
        if (m.number == msg)
            return m.name;
    return "";
}

bool InMainTable(unsigned msg)
{
    return *MessageNameOf(msg) != '\0';
}

QString Hex(unsigned msg)
{
    // For example, 1024 gives "0x400".
    return QStringLiteral("0x") + QString::number(msg, 16).toUpper();
}

// The painted title strip.
class TMainHeader : public QWidget {
public:
    explicit TMainHeader(TfrmMain *main) : QWidget(main), m_main(main)
    {
        setObjectName(QStringLiteral("pnlHeader"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The flag passed is the inverse of headerGray: true while the window is active, false
        // after FormDeactivate.
        PaintHeaderStrip(p, rect(), !m_main->headerGray());
    }

private:
    TfrmMain *m_main;
};

// The brand logo.
QPixmap BrandLogo()
{
    QPixmap pm(34, 34);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x12, 0x2E, 0x6B), 1.5));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1, 1, 32, 32), 6, 6);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setBold(true);
    f.setPixelSize(22);
    p.setFont(f);
    p.setPen(QColor(0x12, 0x2E, 0x6B));
    p.drawText(QRect(1, 1, 32, 32), Qt::AlignCenter, QStringLiteral("T"));
    return pm;
}

// A label that ends its text with "…" when it is narrower than the text.
class TElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // Compares the full text width with the contents width; LayoutTitleStrip uses it to decide
    // whether the title gets a tooltip.
    bool elided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect r = contentsRect();
        p.setFont(font());
        p.setPen(palette().color(foregroundRole()));
        // Draws the text itself, left-aligned and vertically centred, so QLabel's own alignment
        // and wrapping play no part.
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

QLabel *HeaderLabel(QWidget *parent, const char *name, const QString &text, int pixelSize = 12,
                    bool bold = false, QLabel *made = nullptr)
{
    // A widget passed in as made is used as it is, with its parent from its own constructor. The
    // text is set again so that both paths end the same way, and adjustSize leaves the label
    // exactly as large as its text for the layout.
    QLabel *l = made ? made : new QLabel(text, parent);
    l->setText(text);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(pal);
    l->adjustSize();
    return l;
}

// A status label of the strip: coloured tag, hidden at first.
QLabel *StatusLabel(QWidget *parent, const char *name, const QString &text, const QColor &colour)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    QFont f = l->font();
    f.setPixelSize(11);
    f.setBold(true);
    l->setFont(f);
    // Text is white when the sum of the channels is at most 384. Blue (0,0,255) gives 255, so
    // white; yellow (255,255,0) gives 510, so black; orange (255,165,0) gives 420, so black; teal
    // (0,128,128) gives 256, so white.
    const int sum = colour.red() + colour.green() + colour.blue();
    const QColor textColour = sum <= 384 ? Qt::white : Qt::black;
    l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 0px 3px; }")
                         .arg(colour.name(), textColour.name()));
    l->adjustSize();
    l->hide();
    return l;
}

} // namespace

// ---------------------------------------------------------------------------

TfrmMain::TfrmMain(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmMain"));
    if (!frmMain)
        frmMain = this;
    Hooks = DefaultMainWindowHooks();
    // Only the global window installs the report-settings hooks. Their lambdas capture this, which
    // is why the destructor removes them under the same condition.
    if (frmMain == this)   // the reports read and change the user's CPR file here
        SetReportSettingsHooks({[this] { return Settings.branch.CustomReportFolder; },
                                [this](const QString &v) { Settings.branch.CustomReportFolder = v; },
                                [this] { return Settings.branch.CustomReportFile; },
                                [this](const QString &v) { Settings.branch.CustomReportFile = v; },
                                [this] { return Settings.email; },
                                [this](const EmailSettings &v) { Settings.email = v; }});
    m_messages = new MessageHandlerTable(this);
    createControls();
    createTimers();
    registerMessages();
    // CloseAllDialogs sets DialogsForcedClosed only when it actually closed a dialog, so only such
    // closes post WM_CLOSEJOBDATABASE.
    TBaseDialog::setCloseHook([](TBaseDialog *) {
        // A dialog closed by CloseAllDialogs: let go of the schedule.
        if (DialogsForcedClosed && frmMain)
            PostMessage(frmMain, WM_CLOSEJOBDATABASE);
    });
    // Runs before FormCreate, so hooks that setup installs are already in place for FormCreate's
    // own runStep calls.
    runStep(Hooks.setup);
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // The schedule's datasets let go before the window's parts go.
    Branches.reset();
    // A second window's destruction leaves the global close hook and report hooks untouched.
    if (frmMain == this) {
        frmMain = nullptr;
        TBaseDialog::setCloseHook(nullptr);
        SetReportSettingsHooks({});
    }
}

void TfrmMain::runStep(const MainWindowHooks::Step &step)
{
    // An empty step is skipped silently, unlike timer ticks and the refresh command, which log
    // their missing hooks.
    if (step)
        step(*this);
}

// --- controls ----------------------------------------------------------------

void TfrmMain::createControls()
{
    setWindowTitle(QStringLiteral("Schedule"));
    // showStartPlace and the manual frame resize clamp the window to these limits.
    setMinimumSize(1020, 400);
    setMaximumWidth(2050);
    setMouseTracking(true);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    setFont(font);
    QPalette pal = palette();
    // The children are inset by kFrame, so this colour shows only as the frame around the header
    // and the grid.
    pal.setColor(QPalette::Window, QColor(0x50, 0x6E, 0x9E));  // the sizing frame
    setPalette(pal);
    setAutoFillBackground(true);

    pnlHeader = new TMainHeader(this);
    imgQRV = new QLabel(pnlHeader);
    imgQRV->setObjectName(QStringLiteral("imgQRV"));
    imgQRV->setPixmap(BrandLogo());
    imgQRV->resize(34, 34);
    lblQRVtitle = HeaderLabel(pnlHeader, "lblQRVtitle", QStringLiteral("Tarnwick"), 17, true);
    lblVersion = HeaderLabel(pnlHeader, "lblVersion", QStringLiteral("Version: "), 10);
    lblBeta = StatusLabel(pnlHeader, "lblBeta", QStringLiteral("BETA"), Qt::yellow);
    lblFile = HeaderLabel(pnlHeader, "lblFile", QStringLiteral("File"), 13, true);
    lblView = HeaderLabel(pnlHeader, "lblView", QStringLiteral("View"), 13, true);
    lblOptions = HeaderLabel(pnlHeader, "lblOptions", QStringLiteral("Options"), 13, true);
    lblHelp = HeaderLabel(pnlHeader, "lblHelp", QStringLiteral("Help"), 13, true);
    for (QLabel *l : {lblFile, lblView, lblOptions, lblHelp})
        l->setCursor(Qt::PointingHandCursor);
    // Created as a TElidedLabel, because LayoutTitleStrip casts lblTitle to that type to ask
    // whether it is elided.
    lblTitle = HeaderLabel(pnlHeader, "lblTitle", QString(), 15, true, new TElidedLabel(pnlHeader));
    lblPriority = HeaderLabel(pnlHeader, "lblPriority", QStringLiteral("Priority:"), 11);

    imgRefresh = new TCaptionButton(QStringLiteral("Refresh"), pnlHeader);
    imgRefresh->setToolTip(QStringLiteral("Refresh Data [Ctrl R]"));
    imgMinimize = new TCaptionButton(QStringLiteral("Minimize"), pnlHeader);
    imgMaximize = new TCaptionButton(QStringLiteral("Maximize"), pnlHeader);
    imgClose = new TCaptionButton(QStringLiteral("Close"), pnlHeader);
    connect(imgRefresh, &QAbstractButton::clicked, this, [this] { imgRefreshClick(); });
    connect(imgMinimize, &QAbstractButton::clicked, this, [this] { imgMinimizeClick(); });
    connect(imgMaximize, &QAbstractButton::clicked, this, [this] { imgMaximizeClick(); });
    connect(imgClose, &QAbstractButton::clicked, this, [this] { imgCloseClick(); });

    lblLeaveOn = StatusLabel(pnlHeader, "lblLeaveOn", QStringLiteral("Leave ON"), Qt::blue);
    lblAutoCopy = StatusLabel(pnlHeader, "lblAutoCopy", QString(), QColor(0, 255, 0));
    lblBundlingOpen = StatusLabel(pnlHeader, "lblBundlingOpen", QStringLiteral("Bundling Open"),
                                  QColor(0xFF, 0xA5, 0x00));
    lblDatabase = StatusLabel(pnlHeader, "lblDatabase", QStringLiteral("SQL DataBase"), QColor(0, 128, 128));
    lblPlcAdmin = StatusLabel(pnlHeader, "lblPlcAdmin", QStringLiteral("PLC Manager"), QColor(0, 128, 128));
    lblSharedEXE = StatusLabel(pnlHeader, "lblSharedEXE", QStringLiteral("Shared EXE"), QColor(0, 128, 128));
    lblPleaseExit = StatusLabel(pnlHeader, "lblPleaseExit", QStringLiteral("Please Exit"), Qt::red);
    lblPleaseExit->setCursor(Qt::PointingHandCursor);

    // Pressing the strip or its pictures and titles drags the window.
    for (QWidget *w : std::initializer_list<QWidget *>{pnlHeader, imgQRV, lblQRVtitle, lblVersion, lblTitle,
                                                       lblPriority})
        w->installEventFilter(this);
    // These get their clicks routed by eventFilter to a menu or to the close command instead of
    // dragging the window.
    for (QWidget *w : {lblFile, lblView, lblOptions, lblHelp, lblPleaseExit})
        w->installEventFilter(this);
    // The branch title makes room for these when they show.
    for (QWidget *w : {lblDatabase, lblPlcAdmin, lblSharedEXE})
        w->installEventFilter(this);

    // A white area that PlaceGrid sizes; lblEmptyView is laid over all of it.
    grdJob = new QWidget(this);
    grdJob->setObjectName(QStringLiteral("grdJob"));
    QPalette gp = grdJob->palette();
    gp.setColor(QPalette::Window, Qt::white);
    grdJob->setPalette(gp);
    grdJob->setAutoFillBackground(true);
    lblEmptyView = new QLabel(QStringLiteral("No database connected."), grdJob);
    lblEmptyView->setObjectName(QStringLiteral("lblEmptyView"));
    lblEmptyView->setAlignment(Qt::AlignCenter);
    QFont ef = lblEmptyView->font();
    ef.setPixelSize(16);
    lblEmptyView->setFont(ef);
    QPalette ep = lblEmptyView->palette();
    ep.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    lblEmptyView->setPalette(ep);

    lblMenValues = new QLabel(this);
    lblMenValues->setObjectName(QStringLiteral("lblMenValues"));
    // Must come after lblMenValues exists, because the call does nothing while the label is null.
    StatusLineFollowsBackground();

    btnError = CreateErrorTestButton(this);
    // Two pixels less than the status line, so the button fits inside it.
    btnError->setFixedHeight(kStatusLine - 2);

    PopupMenuFile = new QMenu(this);
    PopupMenuFile->setObjectName(QStringLiteral("PopupMenuFile"));
    PopupMenuView = new QMenu(this);
    PopupMenuView->setObjectName(QStringLiteral("PopupMenuView"));
    PopupMenuOptions = new QMenu(this);
    PopupMenuOptions->setObjectName(QStringLiteral("PopupMenuOptions"));
    PopupMenuHelp = new QMenu(this);
    PopupMenuHelp->setObjectName(QStringLiteral("PopupMenuHelp"));
    mnuFileProgramUpdateCheck = PopupMenuFile->addAction(QStringLiteral("Program Update Check at Startup"));
    mnuFileProgramUpdateCheck->setObjectName(QStringLiteral("mnuFileProgramUpdateCheck"));
    mnuFileProgramUpdateCheck->setCheckable(true);
    // This happens before the connection exists, so it does not write Settings; FormCreate later
    // sets the real value from the loaded settings.
    mnuFileProgramUpdateCheck->setChecked(true);
    connect(mnuFileProgramUpdateCheck, &QAction::toggled, this,
            [this](bool on) { Settings.options.UpdateCheck = on; });
    mnuFileExit = PopupMenuFile->addAction(QStringLiteral("Exit"));
    mnuFileExit->setObjectName(QStringLiteral("mnuFileExit"));
    // Goes through imgCloseClick, so the running timers are recorded and stopped just as with the
    // caption button.
    connect(mnuFileExit, &QAction::triggered, this, [this] { imgCloseClick(); });
}

void TfrmMain::createTimers()
{
    auto make = [this](const char *name, int ms) {
        auto *t = new TMessageTimer(this, ms);
        t->setObjectName(QString::fromLatin1(name));
        return t;
    };
    // Intervals: 4 s, 10 s, 5 min, 1 s, 5 s, 24 h (86400000 ms), 10 s, 10 s.
    RequestTimer = make("RequestTimer", 4000);
    TerminateTimer = make("TerminateTimer", 10000);
    TimerUpdateCk = make("TimerUpdateCk", 300000);
    HoverTimer = make("HoverTimer", 1000);
    TimerTryToConnect = make("TimerTryToConnect", 5000);
    AutoCopyTimer = make("AutoCopyTimer", 86400000);
    PLCTimer = make("PLCTimer", 10000);
    ChangeCntTimer = make("ChangeCntTimer", 10000);

    // A tick without its hook (a bare window) is a programming error, logged once.
    auto tick = [this](const MainWindowHooks::Step MainWindowHooks::*member, const char *name) {
        return [this, member, name] {
            const MainWindowHooks::Step &step = Hooks.*member;
            if (step) {
                step(*this);
            } else if (!m_unhandledHooks.contains(QLatin1String(name))) {
                m_unhandledHooks.insert(QLatin1String(name));
                qCWarning(lcMainWindow).noquote() << "unhandled tick of" << name;
            }
        };
    };
    const auto requestTick = tick(&MainWindowHooks::pollAdminRequests, "RequestTimer");
    RequestTimer->OnTimer = [this, requestTick] {
        // Admin requests are not polled while Loading is set.
        if (!Loading)
            requestTick();
    };
    TerminateTimer->OnTimer = [this] { TerminateTimerTimer(); };
    TimerUpdateCk->OnTimer = tick(&MainWindowHooks::updateCheckTick, "TimerUpdateCk");
    const auto hoverTick = tick(&MainWindowHooks::hoverTick, "HoverTimer");
    HoverTimer->OnTimer = [this, hoverTick] {
        // The hover, connect and auto-copy timers are one-shot: they are disabled before the hook
        // runs, so they stay off unless the hook enables them again.
        HoverTimer->setEnabled(false);
        hoverTick();
    };
    const auto connectTick = tick(&MainWindowHooks::tryToConnectTick, "TimerTryToConnect");
    TimerTryToConnect->OnTimer = [this, connectTick] {
        TimerTryToConnect->setEnabled(false);
        connectTick();
    };
    const auto autoCopyTick = tick(&MainWindowHooks::autoCopyTick, "AutoCopyTimer");
    AutoCopyTimer->OnTimer = [this, autoCopyTick] {
        AutoCopyTimer->setEnabled(false);
        autoCopyTick();
    };
    PLCTimer->OnTimer = tick(&MainWindowHooks::plcTick, "PLCTimer");
    // The schedule is not polled for changes periodically.
    ChangeCntTimer->OnTimer = [] {};
    TimerUpdateCk->setEnabled(true);  // on at design
}

// --- messages ----------------------------------------------------------------

void TfrmMain::registerMessages()
{
    // Every message in MainWindowMessages gets one handler, which looks up m_work when the message
    // is dispatched. SetMessageWork can therefore change the work later without touching the
    // handler table.
    for (const MessageName &m : MainWindowMessages) {
        const unsigned n = m.number;
        m_messages->add(n, MessageHandlerTable::Handler([this, n](WindowMessage &message) {
                            const auto it = m_work.constFind(n);
                            if (it != m_work.constEnd() && it.value()) {
                                const MessageWork work = it.value();  // may be replaced while it runs
                                work(message);
                            } else {
                                unhandled(message);
                            }
                            // Any message may have requested a regroup, so the idle check is armed
                            // after each one.
                            if (RegroupPending)
                                armIdleCheck();
                        }));
    }

    // The work of this window's own messages; the program's wirings give the rest.
    m_work.insert(WM_OPENBRANCHLIST, [this](WindowMessage &) { OpenBranchList(); });
    m_work.insert(WM_OPENWAREHOUSE, [this](WindowMessage &m) {
        if (Hooks.openWarehouseDatabase)
            Hooks.openWarehouseDatabase(*this);
        else
            unhandled(m);
    });
    m_work.insert(WM_ASKBRANCHLOCATION, [this](WindowMessage &) { AskBranchLocation(); });
    // A wParam of 1 restarts the timers; any other value pauses them.
    m_work.insert(WM_PAUSETIMERS, [this](WindowMessage &m) { PauseBackgroundTimers(m.wParam == 1); });
    m_work.insert(WM_STARTUPVIEW, [this](WindowMessage &) { StartupView(); });
    m_work.insert(WM_CLOSEPROGRESS, [](WindowMessage &) { CloseProgress(); });
    m_work.insert(WM_RESTORECURSOR, [](WindowMessage &) {
        // Override cursors stack, so two setOverrideCursor calls need two restores; the loop
        // empties the whole stack.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    });
}

bool TfrmMain::SetMessageWork(unsigned msg, MessageWork work)
{
    // Numbers outside MainWindowMessages have no registered handler, so work for them is refused
    // with false.
    if (!InMainTable(msg))
        return false;
    // Empty work removes the entry, and the message then falls back to unhandled.
    if (work)
        m_work.insert(msg, std::move(work));
    else
        m_work.remove(msg);
    return true;
}

void TfrmMain::unhandled(const WindowMessage &message)
{
    // Logs each message number only once per window.
    if (m_unhandled.contains(message.msg))
        return;
    m_unhandled.insert(message.msg);
    qCWarning(lcMainWindow).noquote() << "unhandled message" << Hex(message.msg) << MessageNameOf(message.msg);
}

// --- creation ----------------------------------------------------------------

void TfrmMain::FormCreate()
{
    // 1. Server login defaults, owner of the timed boxes, program values.
    IsSqlServer = false;
    CurrentSqlServer = QStringLiteral("localhost");
    CurrentSqlDatabase = QStringLiteral("Tarnwick");
    CurrentSqlUser = QStringLiteral("TarnwickUser");
    ProgramFolder = ResolveProgramFolder();
    CurrentSqlPassword = SiteSettings().defaultServerPassword();
    MessageOwner = this;
    if (AppTitle.isEmpty())
        AppTitle = QStringLiteral("Tarnboard");
    const QStringList args = QCoreApplication::arguments();
    // The first argument after the program name; empty when none was given.
    CommandLineArgument = args.size() > 1 ? args.at(1) : QString();

    // 2. Data folder used when a branch's own is unusable.
    DefaultDataFolder = ChooseDefaultDataFolder(ProgramFolder, AppTitle);
    ScheduleFileName = QStringLiteral("job.qsd");

    // 3. (The crash reporter is installed by the entry block.)
    ApplyFormScale(this);

    // 4./5. Placement; the pictures are painted.
    FormResize();

    // 6.
    lblMenValues->clear();
    ShutdownTick = 0;
    DataVersionText.clear();

    // 7./8. Marker files: the session modes only outside shared-executable
    // mode; the maker's test mode in every mode.
    ApplySessionMarkers(ReadSessionMarkers(ProgramFolder, SharedExe));
    // The error test button is shown only with the maker-test marker.
    btnError->setHidden(!StartMarkers.makerTest);

    // 9.
    BundlingLogEnabled = false;
    lblSharedEXE->setVisible(SharedExe);
    lblBeta->setVisible(!BetaSuffix.isEmpty());
    // Allows this run's support e-mail again; the exception filter stays silent about support once
    // this flag is set.
    ErrorReportOffered = false;
    NoneWarehouseMode = false;
    UsersOffRequested = false;
    ClearUsersOnReopen = false;
    SqlDataTransferred = false;
    ShowBranchSqlSettings = false;
    BundlingPingCount = 0;
    SaveWindowPosition = true;
    // Must run before lblVersion's text is built below.
    ReadProgramVersion();
    WeekKeyDay = 1;

    // 10. Monday to Saturday of the week to come on a Sunday, else of this week.
    DefaultDateRange(Today(), DateFrom, DateTo);

    // 11./12. "Dunel.txt" shows the grid's ID columns; "ShippedViaShip.xxx"
    // (StartMarkers) decides the File item of the shipped dates.
    if (StartMarkers.makerText)
        runStep(Hooks.showDebugColumns);

    // 13. Per-user settings.
    UserSettingsContext context;
    context.noUserInfoSession = NoUserInfoSession;
    context.sharedExe = SharedExe;
    context.sysAdminMarker = StartMarkers.sysAdmin;
    context.commandLineArgument = CommandLineArgument;
    LoadUserSettings(RegistryKeyName, Settings, context);
    SysAdminRights = Settings.rights.SysAdminRights;
    AskBranchLocationPending = Settings.options.AskBranchLocationPending;
    LastBackupText = Settings.options.LastBackupText;
    BundlingLogEnabled = Settings.options.BundlingLogEnabled;
    // Fires toggled only when the value changes, and then writes the same value back into
    // Settings.
    mnuFileProgramUpdateCheck->setChecked(Settings.options.UpdateCheck);

    // 14.
    lblPlcAdmin->setVisible(Settings.rights.PlcAdminRights);
    // For example, ProgramVersion "3.1.14", no BetaSuffix and SysAdmin rights give "Version:
    // 3.1.14 (SysAdmin)". The resize from adjustSize reaches eventFilter, which lays out the strip
    // again.
    lblVersion->setText(QStringLiteral("Version: ") + ProgramVersion + BetaSuffix
                        + (SysAdminRights ? QStringLiteral(" (SysAdmin)") : QString()));
    lblVersion->adjustSize();

    // 15. Menus by rights.
    runStep(Hooks.applyCreationMenus);

    // 16. Column lists and the painting arrays.
    runStep(Hooks.buildColumnLists);
    BuildJobDialogColumnLists();
    // Sixty zeroed entries each.
    ColumnLefts = QVector<int>(60, 0);
    ColumnRights = QVector<int>(60, 0);

    // 17. Left over by a self-update.
    DeleteUpdaterLeftovers(ProgramFolder);

    // 18.
    TruckColorNames = {QStringLiteral("Red"),    QStringLiteral("Blue"),    QStringLiteral("Green"),
                       QStringLiteral("Yellow"), QStringLiteral("Purple"),  QStringLiteral("Fuchsia"),
                       QStringLiteral("Aqua"),   QStringLiteral("Maroon"),  QStringLiteral("Orange"),
                       QStringLiteral("White")};

    // 19. View filters the settings turned on.
    runStep(Hooks.reapplyViewFilters);

    // 20.
    HelpFile = ProgramFolder + QStringLiteral("Tarnwick.chm");
    // Laid out a second time because label texts and visibility changed since the first
    // FormResize.
    FormResize();
}

void TfrmMain::showStartPlace()
{
    const WindowSettings &w = Settings.window;
    // The stored width is clamped to 1020..2050, so a stored 3000 becomes 2050; the height only
    // gets a lower limit.
    const int width = qBound(minimumWidth(), w.MainWidth, maximumWidth());
    const int height = qMax(minimumHeight(), w.MainHeight);
    setGeometry(w.Left, w.Top, width, height);
    // The stored place may be from a larger screen, and the designed minimum
    // size larger than this one: the window fits the free part of its screen
    // from the first start on.
    FitFormOnMonitor(this);
    // Only the exact text "Max" maximizes the window; any other stored state shows it normally.
    if (w.MainState == QLatin1String("Max"))
        showMaximized();
    else
        show();
    if (FrmSplash) {
        const QRect g = geometry();
        // The splash is sent the window's centre; a geometry of (100, 50, 1200, 800) sends (700,
        // 450).
        PostMessage(FrmSplash, WMSplashCenter, g.left() + g.width() / 2, g.top() + g.height() / 2);
    }
}

// --- first showing -----------------------------------------------------------

void TfrmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example a restore from minimized;
    // only the first program-caused show runs FormShow.
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        FormShow();
    }
}

void TfrmMain::FormShow()
{
    // 1. Ask for missing user details (the phone, in practice).
    if ((Settings.user.CurrentUserName.isEmpty() || Settings.user.CurrentUserPhone.isEmpty())
        && !NoUserInfoSession)
        PostMessage(this, WM_ASKUSERDETAILS);
    // 2.-4.
    InstallRegroupOnIdle();
    runStep(Hooks.applyUserRights);
    runStep(Hooks.saveDesignLayout);
    // 5.
    FormFrameAdjust = frameGeometry().width() - width() - 8;
    // 7. Branch list at once before the update check; otherwise as a message.
    if (Settings.options.UpdateCheck) {
        OpenBranchList();
        runStep(Hooks.checkForProgramUpdate);
        if (TerminateRequested)
            return;  // closing for an update: the rest of the start-up does not run
    } else {
        PostMessage(this, WM_OPENBRANCHLIST);
    }
    // 8./9.
    if (!AskBranchLocationPending)
        PostMessage(this, WM_OPENWAREHOUSE);
    PostMessage(this, WM_EXPANDFOCUSEDGROUP);
    PostMessage(this, WM_ASKBRANCHLOCATION);
    // 10.-11.
    BackupReminder();
    if (AutoCopyMachine)
        PostMessage(this, WM_ARMAUTOCOPY);
    // 12.-13.
    RequestTimer->setEnabled(true);
    // FormClose hides the window only after this is set.
    StartupComplete = true;
    PostMessage(this, WM_STARTUPVIEW);
    PostMessage(this, WM_STOREDESIGNLAYOUT);
    PostMessage(this, WM_MULTIDAYMENUS);
    // 14.
    CloseProgress();
    // The Terminate.xxx check runs only in shared-executable mode.
    TerminateTimer->setEnabled(SharedExe);
}

void TfrmMain::BackupReminder()
{
    const int days = Settings.options.BackupReminderDays;
    if (!Settings.rights.ManagerRights || days <= 0)
        return;
    // The question is asked when the last backup is older than the set number of days. With 7
    // days, the 20th of the month and a last backup on the 10th, the 13th is later than the 10th,
    // so it is asked. These early returns skip the purge question.
    if (!(Today() - days > ParseDate(LastBackupText)) || BackgroundPaused)
        return;
    SetProgressVisible(false);
    // The opening posted before runs while this box is up: its purge question waits.
    ++PurgeReminderHold;
    const int answer = AppTimedMessageBox(QStringLiteral("You have not backed up your managed database since ")
                                              + LastBackupText + QStringLiteral("\r\nDo you wish to do so now?"),
                                          QStringLiteral("BACKUP NEEDED"), MB_YESNO | MB_ICONQUESTION);
    --PurgeReminderHold;
    SetProgressVisible(true);
    if (answer == IDYES) {
        // The backup asks the purge question after it.
        ++PurgeReminderHold;
        BackupQueuedByReminder = true;
        PostMessage(this, WM_RUNBACKUP);
    } else {
        AskPendingPurgeReminder();
    }
}

void TfrmMain::AskPendingPurgeReminder()
{
    // Does nothing while held, without branches, or with nothing pending.
    if (PurgeReminderHold > 0 || !Branches || !Branches->session.PurgeReminderPending)
        return;
    // Without a connected schedule, or while terminating, the pending question is dropped, not
    // deferred.
    if (!Branches->session.scheduleConnected() || Terminating) {
        Branches->session.PurgeReminderPending = false;
        return;
    }
    Branches->session.PurgeReminder();
}

void TfrmMain::OpenBranchList()
{
    if (Hooks.openBranchList) {
        Hooks.openBranchList(*this);
        return;
    }
    // Without the hook, a made-up WM_OPENBRANCHLIST message is logged once as unhandled.
    WindowMessage m;
    m.msg = WM_OPENBRANCHLIST;
    unhandled(m);
}

void TfrmMain::AskBranchLocation()
{
    if (!AskBranchLocationPending)
        return;
    // Cleared first, so the selection is posted at most once.
    AskBranchLocationPending = false;
    PostMessage(this, WM_DATABASESELECTION);
}

void TfrmMain::StartupView()
{
    runStep(Hooks.restoreStartupView);
    if (FrmSplash)
        PostMessage(FrmSplash, WMSplashHide);
    // A data folder that cannot be found or made gets a timed warning; start-up continues.
    if (!ForcePath(DefaultDataFolder))
        AppTimedMessageBox(QStringLiteral("Unable to find or create folder:\r\n") + DefaultDataFolder,
                           QStringLiteral("Folder not available"), MB_OK | MB_ICONWARNING);
}

// --- background work ---------------------------------------------------------

void TfrmMain::PauseBackgroundTimers(bool run)
{
    // In shared-executable mode the update check is never restarted here.
    if (!SharedExe)
        TimerUpdateCk->setEnabled(run);
    HoverTimer->setEnabled(run);
    // BackupReminder reads this and stays silent while paused.
    BackgroundPaused = !run;
}

void TfrmMain::CloseAllDialogs()
{
    // Reset first, then set only when at least one dialog was closed. Dialogs that already have a
    // result, and those spared by CloseAll, are skipped.
    DialogsForcedClosed = false;
    for (TBaseDialog *dialog : TBaseDialog::openDialogs()) {
        if (dialog->modalResult() != mrNone || dialog->sparedByCloseAll())
            continue;
        // The date prompt is cancelled, every other dialog confirmed.
        dialog->setModalResult(dialog->inherits("TfrmGetDate") ? mrCancel : mrOk);
        DialogsForcedClosed = true;
    }
}

void TfrmMain::InstallRegroupOnIdle()
{
    m_idleInstalled = true;
    if (RegroupPending)
        armIdleCheck();
}

void TfrmMain::RemoveRegroupOnIdle() { m_idleInstalled = false; }

void TfrmMain::RequestRegroup()
{
    RegroupPending = true;
    armIdleCheck();
}

void TfrmMain::armIdleCheck()
{
    // At most one zero-delay check is outstanding, and none while the idle regroup is removed.
    if (!m_idleInstalled || m_idleArmed)
        return;
    m_idleArmed = true;
    // Idle: nothing posted is waiting any more.
    QTimer::singleShot(0, this, [this] {
        m_idleArmed = false;
        if (!m_idleInstalled)
            return;   // taken off while a dialog runs; put back, it arms again
        // While posted messages still wait, the check queues itself again, so the regroup runs
        // only once the queue is empty.
        if (PendingPostedMessages() > 0) {
            armIdleCheck();
            return;
        }
        RegroupOnIdle();
    });
}

void TfrmMain::RegroupOnIdle()
{
    if (!RegroupPending)
        return;
    // Cleared before the hook runs, so a regroup requested during expandAllGroups queues another
    // pass.
    RegroupPending = false;
    runStep(Hooks.expandAllGroups);
}

void TfrmMain::TerminateTimerTimer()
{
    // Off during the tick, so a box shown here, which may run its own event loop, cannot start the
    // tick again.
    TerminateTimer->setEnabled(false);
    QString readError;
    const bool closeNow = CheckMaintenanceShutdown(lblPleaseExit, &readError);
    // A failed read is logged once per file identity (device and inode); a successful read forgets
    // it. When the marker is not found, st stays zeroed and the identity is (0, 0).
    if (readError.isEmpty()) {
        UnreadTerminateLogged.reset();
    } else {
        struct stat st {};
        FindMarkerIgnoringCase(ProgramFolder, QStringLiteral("Terminate.xxx"), &st);
        const std::pair<quint64, quint64> entry{quint64(st.st_dev), quint64(st.st_ino)};
        if (UnreadTerminateLogged != entry) {
            UnreadTerminateLogged = entry;
            qCWarning(lcMainWindow).noquote() << "Terminate.xxx could not be read:" << readError;
        }
    }
    // Keeps counting, so a refused close is asked again at the next tick.
    if (!Terminating)
        TerminateTimer->setEnabled(true);
    if (closeNow) {
        // A dialog or box left open (this tick may run inside its loop) must
        // not hold the program past its countdown.
        CloseAllDialogs();
        ThePrompter().closeOpenBoxes();
        PostMessage(this, WM_CLOSE);
    }
}

// --- title strip -------------------------------------------------------------

void TfrmMain::imgCloseClick()
{
    // Records which timers were running before they are stopped, for RestartAfterRefusedClose. The
    // terminate, hover and PLC timers are left running.
    m_stoppedByClose.valid = true;
    m_stoppedByClose.request = RequestTimer->enabled();
    m_stoppedByClose.updateCheck = TimerUpdateCk->enabled();
    m_stoppedByClose.autoCopy = AutoCopyTimer->enabled();
    m_stoppedByClose.tryToConnect = TimerTryToConnect->enabled();
    m_stoppedByClose.changeCnt = ChangeCntTimer->enabled();
    TimerTryToConnect->setEnabled(false);
    ChangeCntTimer->setEnabled(false);
    AutoCopyTimer->setEnabled(false);
    RequestTimer->setEnabled(false);
    TimerUpdateCk->setEnabled(false);
    PostMessage(this, WM_CLOSE);
}

void TfrmMain::imgMaximizeClick()
{
    ToggleMaximize(imgMaximize, this);
}

void TfrmMain::imgMinimizeClick()
{
    showMinimized();
}

void TfrmMain::imgRefreshClick()
{
    if (Hooks.refresh) {
        Hooks.refresh(*this);
    } else if (!m_unhandledHooks.contains(QStringLiteral("imgRefreshClick"))) {
        m_unhandledHooks.insert(QStringLiteral("imgRefreshClick"));
        qCWarning(lcMainWindow) << "unhandled command imgRefreshClick";
    }
}

void TfrmMain::lblMenuClick(QLabel *label, QMenu *menu)
{
    runStep(Hooks.closeSidePanels);
    // Before the File menu opens, a pending edit is posted under a wait cursor.
    if (label == lblFile && Hooks.postPendingEdit) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        Hooks.postPendingEdit(*this);
        QApplication::restoreOverrideCursor();
    }
    // The menu opens 3 pixels below the label's bottom edge.
    menu->popup(label->mapToGlobal(QPoint(0, label->height() + 3)));
}

void TfrmMain::GenericHeaderMouseDown(QMouseEvent *event)
{
    runStep(Hooks.closeSidePanels);
    // Buttons other than the left one only close the side panels.
    if (event->button() != Qt::LeftButton)
        return;
    // The platform's own move is tried first; otherwise eventFilter moves the window by the offset
    // stored here.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TfrmMain::GenericHeaderDblClick()
{
    ToggleMaximize(imgMaximize, this);
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // A new version text (SysAdmin on or off) or branch title: the labels
    // beside it move.
    if (type == QEvent::Resize && (watched == lblVersion || watched == lblTitle)) {
        LayoutTitleStrip();
        return false;
    }
    if ((type == QEvent::ShowToParent || type == QEvent::HideToParent)
        && (watched == lblDatabase || watched == lblPlcAdmin || watched == lblSharedEXE || watched == lblPleaseExit)) {
        LayoutTitleStrip();
        return false;
    }
    QLabel *menuLabel = nullptr;
    QMenu *menu = nullptr;
    if (watched == lblFile) {
        menuLabel = lblFile;
        menu = PopupMenuFile;
    } else if (watched == lblView) {
        menuLabel = lblView;
        menu = PopupMenuView;
    } else if (watched == lblOptions) {
        menuLabel = lblOptions;
        menu = PopupMenuOptions;
    } else if (watched == lblHelp) {
        menuLabel = lblHelp;
        menu = PopupMenuHelp;
    }
    // On a menu label, only a left press is consumed, and it opens that label's menu; every other
    // event passes through.
    if (menuLabel) {
        if (type == QEvent::MouseButtonPress
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            lblMenuClick(menuLabel, menu);
            return true;
        }
        return false;
    }
    // Please Exit acts on release rather than press, so the press does not start a drag of the
    // window.
    if (watched == lblPleaseExit) {
        if (type == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            imgCloseClick();
            return true;
        }
        return false;
    }
    // The remaining watched widgets (strip, logo and titles): a press starts a drag, a double
    // click toggles maximize, moves follow the drag, and a release ends it.
    switch (type) {
    case QEvent::MouseButtonPress:
        GenericHeaderMouseDown(static_cast<QMouseEvent *>(event));
        return true;
    case QEvent::MouseButtonDblClick:
        GenericHeaderDblClick();
        return true;
    case QEvent::MouseMove:
        if (m_dragging) {
            move(static_cast<QMouseEvent *>(event)->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        return false;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Resizing by the sizing frame.
namespace {
Qt::Edges FrameEdges(const QRect &r, const QPoint &p)
{
    Qt::Edges e;
    // The grip band is kFrame + 2 = 5 pixels. On a 1200-wide window, x = 1196 is on the right edge
    // because 1196 >= 1195, and a corner gives two edges.
    const int grip = kFrame + 2;
    if (p.x() < grip)
        e |= Qt::LeftEdge;
    if (p.x() >= r.width() - grip)
        e |= Qt::RightEdge;
    if (p.y() < grip)
        e |= Qt::TopEdge;
    if (p.y() >= r.height() - grip)
        e |= Qt::BottomEdge;
    return e;
}

Qt::CursorShape EdgeCursor(Qt::Edges e)
{
    if ((e & Qt::LeftEdge && e & Qt::TopEdge) || (e & Qt::RightEdge && e & Qt::BottomEdge))
        return Qt::SizeFDiagCursor;
    if ((e & Qt::RightEdge && e & Qt::TopEdge) || (e & Qt::LeftEdge && e & Qt::BottomEdge))
        return Qt::SizeBDiagCursor;
    if (e & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    if (e & (Qt::TopEdge | Qt::BottomEdge))
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}
} // namespace

void TfrmMain::mousePressEvent(QMouseEvent *event)
{
    const Qt::Edges edges = FrameEdges(rect(), event->position().toPoint());
    // Only a left press on the frame of a window that is not maximized starts a resize.
    if (event->button() != Qt::LeftButton || !edges || isMaximized()) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The platform's own resize is preferred; otherwise the start geometry and the press point
    // drive mouseMoveEvent.
    if (windowHandle() && windowHandle()->startSystemResize(edges))
        return;
    m_resizeEdges = edges;
    m_resizeStart = geometry();
    m_resizeOrigin = event->globalPosition().toPoint();
}

void TfrmMain::mouseMoveEvent(QMouseEvent *event)
{
    // With no manual resize in progress, only the cursor follows the edge under the mouse.
    if (!m_resizeEdges) {
        setCursor(EdgeCursor(isMaximized() ? Qt::Edges() : FrameEdges(rect(), event->position().toPoint())));
        return;
    }
    const QPoint d = event->globalPosition().toPoint() - m_resizeOrigin;
    QRect g = m_resizeStart;
    // Left and top moves are capped so that the opposite edge stays put. With left 100, right 1119
    // (width 1020) and a drag of +50, the left edge becomes min(150, 100) = 100.
    if (m_resizeEdges & Qt::LeftEdge)
        g.setLeft(qMin(g.left() + d.x(), g.right() - minimumWidth() + 1));
    if (m_resizeEdges & Qt::RightEdge)
        g.setRight(g.right() + d.x());
    if (m_resizeEdges & Qt::TopEdge)
        g.setTop(qMin(g.top() + d.y(), g.bottom() - minimumHeight() + 1));
    if (m_resizeEdges & Qt::BottomEdge)
        g.setBottom(g.bottom() + d.y());
    // Applied after the edge moves, so dragging the right or bottom edge still respects the
    // minimum and the maximum width.
    g.setWidth(qBound(minimumWidth(), g.width(), maximumWidth()));
    g.setHeight(qMax(minimumHeight(), g.height()));
    setGeometry(g);
}

void TfrmMain::mouseReleaseEvent(QMouseEvent *event)
{
    m_resizeEdges = Qt::Edges();
    QWidget::mouseReleaseEvent(event);
}

void TfrmMain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TfrmMain::FormResize()
{
    // Children sit kFrame (3) pixels inside the window on every side.
    const QRect client = rect().adjusted(kFrame, kFrame, -kFrame, -kFrame);
    pnlHeader->setGeometry(client.left(), client.top(), client.width(), HeaderHeight);
    LayoutTitleStrip();

    PlaceGrid();
    lblMenValues->adjustSize();
    // The status text sits 2 pixels above the client bottom at x + 4; the test button sits 1 pixel
    // above it, 4 pixels from the right.
    lblMenValues->move(client.left() + 4, client.bottom() + 1 - 2 - lblMenValues->height());
    btnError->adjustSize();
    btnError->move(client.right() - 4 - btnError->width(), client.bottom() + 1 - 1 - btnError->height());

    update();
    ShopButtonsPending = true;
}

void TfrmMain::LayoutTitleStrip()
{
    // adjustSize and resize below send Resize events that eventFilter turns into calls to this
    // method; the flag, reset by FlagScope on return, stops that recursion.
    if (m_layingOutStrip)
        return;
    FlagScope busy(m_layingOutStrip, true);
    const int w = pnlHeader->width();
    auto rightOf = [](const QWidget *c) { return c->x() + c->width(); };
    auto below = [](const QWidget *c, int y) { return qMax(y, c->y() + c->height()); };

    // Left: logo, product title and version, the menu labels, the branch
    // title. Each label is placed from its measured size, so a longer text
    // ("Version: 3.1.14 (SysAdmin)") or a wider font pushes the next one on
    // instead of running under it.
    for (QLabel *l : {lblQRVtitle, lblVersion, lblBeta, lblFile, lblView, lblOptions, lblHelp, lblTitle, lblPriority})
        l->adjustSize();
    imgQRV->move(5, 5);
    lblQRVtitle->move(44, 3);
    lblVersion->move(45, below(lblQRVtitle, 26));
    lblBeta->move(rightOf(lblVersion) + 6, lblVersion->y());
    int leftEnd = qMax(rightOf(lblQRVtitle) + 24, rightOf(lblVersion) + 16);
    if (lblBeta->isVisibleTo(pnlHeader))
        leftEnd = qMax(leftEnd, rightOf(lblBeta) + 16);
    // The menus start at x = 150 or later. With the title ending at 120 and the version at 140,
    // the candidates are 144 and 156, so x becomes 156.
    int x = qMax(150, leftEnd);
    for (QLabel *l : {lblFile, lblView, lblOptions, lblHelp}) {
        // Centred vertically in the header, never above its top.
        l->move(x, qMax(0, (HeaderHeight - l->height()) / 2));
        x = rightOf(l) + 16;
    }
    lblTitle->move(x + 24, 4);
    lblPriority->move(x + 24, below(lblTitle, 26));

    // Right: the caption images, then the status labels leftwards.
    imgClose->move(w - 4 - imgClose->width(), 3);
    imgMaximize->move(imgClose->x() - imgMaximize->width(), 3);
    imgMinimize->move(imgMaximize->x() - imgMinimize->width(), 3);
    imgRefresh->move(imgMinimize->x() - imgRefresh->width(), 3);
    int right = imgRefresh->x();
    // Placed right to left from the refresh button with 2-pixel gaps, whether shown or not; only
    // visible ones limit the title below.
    for (QLabel *l : {lblDatabase, lblPlcAdmin, lblSharedEXE, lblPleaseExit}) {
        l->adjustSize();
        l->move(right - l->width() - 2, 3);
        right = l->x();
    }
    lblLeaveOn->adjustSize();
    // The second row, at y = 25, is right-aligned and runs leftwards from the window's right edge.
    lblLeaveOn->move(w - 2 - lblLeaveOn->width(), 25);
    lblAutoCopy->adjustSize();
    lblAutoCopy->move(lblLeaveOn->x() - 2 - lblAutoCopy->width(), 25);
    lblBundlingOpen->adjustSize();
    lblBundlingOpen->move(lblAutoCopy->x() - 2 - lblBundlingOpen->width(), 25);

    // The branch title takes the room up to the first part on the right of
    // its line and ends with "…" when that is too little (its hint tells all).
    int titleEnd = imgRefresh->x();
    for (QLabel *l : {lblDatabase, lblPlcAdmin, lblSharedEXE, lblPleaseExit})
        if (l->isVisibleTo(pnlHeader))
            titleEnd = qMin(titleEnd, l->x());
    // Leaves an 8-pixel gap before the first visible part on the right.
    titleEnd -= 8;
    if (rightOf(lblTitle) > titleEnd)
        lblTitle->resize(qMax(0, titleEnd - lblTitle->x()), lblTitle->height());
    const bool titleElided = static_cast<TElidedLabel *>(lblTitle)->elided();
    lblTitle->setToolTip(titleElided ? lblTitle->text() : QString());
    pnlHeader->update();
}

void TfrmMain::PlaceGrid()
{
    // The grid down to the status line, 2 pixels short of the right edge.
    const QRect client = rect().adjusted(kFrame, kFrame, -kFrame, -kFrame);
    // The grid starts below the header, or lower when SetGridTop asked for more.
    const int gridTop = client.top() + qMax(HeaderHeight, m_gridTop);
    // The height never goes below 0 on a very short window.
    grdJob->setGeometry(client.left(), gridTop, client.width() - 2,
                        qMax(0, client.bottom() + 1 - kStatusLine - gridTop));
    lblEmptyView->setGeometry(grdJob->rect());
}

void TfrmMain::SetGridTop(int top)
{
    m_gridTop = top;
    PlaceGrid();
}

void TfrmMain::StatusLineFollowsBackground()
{
    // The status line sits on the branch's colour, which may be pale or dark.
    if (!lblMenValues)
        return;  // the window's own colour is set before its controls exist
    QPalette p = lblMenValues->palette();
    // Picks a text colour that stands out against the current window background.
    p.setColor(QPalette::WindowText, ContrastTextColor(palette().color(QPalette::Window)));
    lblMenValues->setPalette(p);
}

void TfrmMain::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        StatusLineFollowsBackground();
    if (event->type() == QEvent::ActivationChange) {
        // Activation clears the grey header; deactivation greys it.
        if (isActiveWindow())
            FormActivate();
        else
            FormDeactivate();
    }
}

void TfrmMain::FormActivate()
{
    m_headerGray = false;
    unsetCursor();
    pnlHeader->update();
}

void TfrmMain::FormDeactivate()
{
    // While the schedule is suspended, deactivation leaves the header as it is.
    if (ScheduleSuspended)
        return;
    m_headerGray = true;
    pnlHeader->update();
}

void TfrmMain::setEmptyViewText(const QString &text)
{
    lblEmptyView->setText(text);
}

QString TfrmMain::emptyViewText() const
{
    return lblEmptyView->text();
}

// --- close path --------------------------------------------------------------

void TfrmMain::closeEvent(QCloseEvent *event)
{
    FormClose(event);
}

void TfrmMain::FormClose(QCloseEvent *event)
{
    // A confirmed edit reaches the store before anything else of the close.
    runStep(Hooks.settleEditsBeforeClose ? Hooks.settleEditsBeforeClose : Hooks.postPendingEdit);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A refused close keeps the window: the event is ignored, the cursor restored and the stopped
    // timers restarted.
    if (Hooks.bundlingBlocksClose && Hooks.bundlingBlocksClose(*this)) {
        event->ignore();
        QApplication::restoreOverrideCursor();
        RestartAfterRefusedClose();
        return;
    }
    // Once the close goes ahead, the recorded timers are forgotten.
    m_stoppedByClose = StoppedByClose();
    const bool wasActive = isActiveWindow();
    Settings.window.MainState = isMaximized() ? QStringLiteral("Max") : QStringLiteral("Normal");
    // Geometry is stored only in the normal state, so a maximized close keeps the last normal
    // place.
    if (!isMaximized() && !isMinimized()) {
        Settings.window.Left = geometry().left();
        Settings.window.Top = geometry().top();
        Settings.window.MainWidth = width();
        Settings.window.MainHeight = height();
    }
    if (isVisible() && StartupComplete)
        hide();
    // Set before settings are saved; the purge reminder and the terminate tick read it.
    Terminating = true;

    // The hook replaces the default save entirely.
    if (Hooks.saveUserSettings) {
        Hooks.saveUserSettings(*this);
    } else {
        UserSettingsContext context;
        context.noUserInfoSession = NoUserInfoSession;
        context.sharedExe = SharedExe;
        context.sysAdminMarker = StartMarkers.sysAdmin;
        context.commandLineArgument = CommandLineArgument;
        context.saveWindowPosition = SaveWindowPosition;
        context.mainWindowActive = wasActive;
        context.isSqlServer = IsSqlServer;
        context.closing = true;
        SaveUserSettings(QStringLiteral("Tarnwick"), Settings, context);
    }
    // Nothing that fails from here on is reported.
    SuppressErrorReports = true;
    // Each step has its own try, so a failure in one still lets the following steps run.
    auto ignoringErrors = [this](const MainWindowHooks::Step &step) {
        try {
            runStep(step);
        } catch (...) {
        }
    };
    ignoringErrors(Hooks.closeJobDatasets);
    ignoringErrors(Hooks.clearRequestIndicators);
    ignoringErrors(Hooks.removeUserSessions);
    ignoringErrors(Hooks.closeCrewData);

    // All eight timers go off, including the ones imgCloseClick leaves running.
    for (TMessageTimer *t : {RequestTimer, TerminateTimer, TimerUpdateCk, HoverTimer, TimerTryToConnect,
                             AutoCopyTimer, PLCTimer, ChangeCntTimer})
        t->setEnabled(false);
    QApplication::restoreOverrideCursor();
    event->accept();
    if (QuitOnClose)
        QCoreApplication::quit();
}

void TfrmMain::RestartAfterRefusedClose()
{
    // The window stays: what the close command stopped runs again.
    if (!m_stoppedByClose.valid)
        return;
    const StoppedByClose s = m_stoppedByClose;
    m_stoppedByClose = StoppedByClose();
    if (s.request)
        RequestTimer->setEnabled(true);
    // As in PauseBackgroundTimers, the update check stays off in shared-executable mode.
    if (s.updateCheck && !SharedExe)
        TimerUpdateCk->setEnabled(true);
    if (s.tryToConnect)
        TimerTryToConnect->setEnabled(true);
    if (s.changeCnt)
        ChangeCntTimer->setEnabled(true);
    if (s.autoCopy)
        PostMessage(this, WM_ARMAUTOCOPY);  // armed anew for the time left
}
