/*
 * Starts the program: it reads the marker files of the program folder into session switches,
 * checks that folder and then runs the main window. RunTarnwick uses the helpers here in a fixed
 * order. It resolves the program folder and quits quietly when a maintenance shutdown stands
 * there. It refuses with a message and exit code 2 when the folder is unusable, then reads the
 * shared-folder marker and installs the error handler. Last it shows the splash, installs every
 * wiring into the default hooks and only then creates the main window.
 */
#include "app/ProgramEntry.h"

#include "app/MainFrm.h"
#include "app/MainFrmBackup.h"
#include "app/MainFrmBundlingCommands.h"
#include "app/MainFrmAutoCopy.h"
#include "app/MainFrmBranches.h"
#include "app/MainFrmDates.h"
#include "app/MainFrmCrew.h"
#include "app/MainFrmImport.h"
#include "app/MainFrmJobs.h"
#include "app/MainFrmQuantities.h"
#include "app/MainFrmGridEditing.h"
#include "app/MainFrmGridPaint.h"
#include "app/MainFrmMenus.h"
#include "app/MainFrmProgramUpdate.h"
#include "app/MainFrmRights.h"
#include "app/MainFrmViewOptions.h"
#include "app/MainFrmQuilloProjects.h"
#include "app/MainFrmViews.h"
#include "app/MainFrmSchedule.h"
#include "app/TopLevelErrorHandler.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/QtPrompter.h"
#include "common/ScheduleHelpers.h"
#include "common/Splash.h"
#include "common/SystemInfo.h"
#include "common/FileHelpers.h"
#include "common/FoundFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <sys/stat.h>

// Program-wide switches filled from the session markers; all start false until a marker sets them.
bool SharedExe = false;
bool SysAdminRights = false;
bool AutoCopyMachine = false;
bool RestrictedSession = false;
bool NoUserInfoSession = false;
QString CommandLineArgument;
QString HelpFile;
SessionMarkers StartMarkers;

namespace {
// A marker whose presence is its meaning: a file, or a link the rule for
// links follows to one.
bool Has(const QString &folder, const char *name)
{
    return MarkerFilePresent(folder, QString::fromLatin1(name));
}

// Terminate.xxx starts its countdown only from a regular file at its name,
// read without following a link there (as the countdown's own check does).
bool TerminateStands(const QString &folder)
{
    // Zero-initialised, so S_ISREG is false when nothing was found; the && also skips the mode
    // test when the name search returns empty.
    struct stat st {};
    return !FindMarkerIgnoringCase(folder, QStringLiteral("Terminate.xxx"), &st).isEmpty() && S_ISREG(st.st_mode);
}

} // namespace

SessionMarkers ReadSessionMarkers(const QString &programFolder, std::optional<bool> sharedExe)
{
    SessionMarkers m;
    // A given sharedExe replaces the Virtual.xxx lookup; the other markers are still read from the
    // folder either way.
    m.sharedExe = sharedExe ? *sharedExe : Has(programFolder, "Virtual.xxx");
    m.terminate = TerminateStands(programFolder);
    m.makerTest = Has(programFolder, "Dunel.xxx");
    m.makerText = Has(programFolder, "Dunel.txt");
    if (!m.sharedExe) {
        // A shared folder is the same for every user: its markers would grant
        // everybody the same modes.
        m.sysAdmin = Has(programFolder, "SystemAdmin.xxx");
        m.autoCopy = Has(programFolder, "AutoCopy.xxx");
        m.restricted = Has(programFolder, "Restricted.xxx");
        m.noUserInfo = Has(programFolder, "NoUserInfo.xxx");
        m.shippedViaShip = Has(programFolder, "ShippedViaShip.xxx");
        m.installerPresent = Has(programFolder, "BrenVersion.exe");
        m.noManager = Has(programFolder, "NoManager.xxx");
    }
    return m;
}

void ApplySessionMarkers(const SessionMarkers &markers)
{
    // Keeps the whole set in StartMarkers and copies five of its flags to the globals above; the
    // remaining flags are reachable only through StartMarkers.
    StartMarkers = markers;
    SharedExe = markers.sharedExe;
    SysAdminRights = markers.sysAdmin;
    AutoCopyMachine = markers.autoCopy;
    RestrictedSession = markers.restricted;
    NoUserInfoSession = markers.noUserInfo;
}

QString ProgramFolderProblem(const QString &folder)
{
    // The checks run in order, and the first failing one names the problem; an empty result means
    // the folder is usable. A blank or whitespace-only name fails before any file lookup.
    if (folder.trimmed().isEmpty())
        return QStringLiteral("No program folder was given.");
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("The folder does not exist.");
    if (!info.isDir())
        return QStringLiteral("It is not a folder.");
    if (!info.isReadable() || !info.isExecutable())
        return QStringLiteral("The folder cannot be read.");
    return QString();
}

bool MaintenanceExitAtStart(const QString &programFolder)
{
    // Both markers are needed: Terminate.xxx without Virtual.xxx does not stop the start.
    return Has(programFolder, "Virtual.xxx") && TerminateStands(programFolder);
}

QString ChooseDefaultDataFolder(const QString &programFolder, const QString &appTitle,
                                const QString &dataHome)
{
    const QFileInfo info(programFolder);
    // The program folder is chosen only when it is a writable folder; otherwise the fallback built
    // from the title and dataHome is used.
    if (!programFolder.isEmpty() && info.isDir() && info.isWritable())
        return WithTrailingSlash(programFolder);
    return FallbackDataFolder(appTitle, dataHome);
}

void DefaultDateRange(double today, double &from, double &to)
{
    // The range is the six days ending the day before s: with s = 45000, from is 44994 and to is
    // 44999.
    const double s = NextShipWeekdaySerial(today + 1);
    from = s - 6;
    to = s - 1;
}

int DeleteUpdaterLeftovers(const QString &folder)
{
    // An empty path would make QDir list the current working directory, so nothing is deleted
    // then.
    if (folder.isEmpty())
        return 0;
    QDir dir(folder);
    dir.setNameFilters({QStringLiteral("Updater*.OLD*")});
    // Name filters ignore case unless told otherwise.
    dir.setFilter(QDir::Files | QDir::Hidden | QDir::System);
    int deleted = 0;
    // Files that cannot be removed are skipped and left out of the count.
    for (const QFileInfo &info : dir.entryInfoList()) {
        if (QFile::remove(info.absoluteFilePath()))
            ++deleted;
    }
    return deleted;
}

void InstallMainWindowWiring(MainWindowHooks &hooks)
{
    // The views wiring must be installed after the view-options wiring, as its header requires, so
    // this order matters.
    InstallBranchWiring(hooks);
    InstallScheduleWiring(hooks);
    InstallRightsWiring(hooks);
    InstallViewOptionsWiring(hooks);
    InstallViewsWiring(hooks);
    InstallGridPaintWiring(hooks);
    InstallGridEditingWiring(hooks);
    InstallMenusWiring(hooks);
    InstallDatesWiring(hooks);
    InstallQuantitiesWiring(hooks);
    InstallCrewWiring(hooks);
    InstallJobsWiring(hooks);
    InstallBackupWiring(hooks);
    InstallAutoCopyWiring(hooks);
    InstallImportWiring(hooks);
    InstallProgramUpdateWiring(hooks);
    InstallBundlingCommandsWiring(hooks);
    InstallQuilloProjectsWiring(hooks);
}

int RunTarnwick(int &argc, char **argv)
{
    BetaSuffix.clear();
    RegistryKeyName = QStringLiteral("Tarnwick");
    AppTitle = QStringLiteral("Tarnboard");
    QApplication::setApplicationName(AppTitle);
    // No display name: the platform would append it to every window title
    // (" — Tarnboard"), and a box's title is its caption exactly. The
    // application's name stands in wherever a display name is asked for.
    TTarnwickApplication app(argc, argv);

    ProgramFolder = ResolveProgramFolder();
    // Checked before the prompter is installed and before any message box, so such a shutdown ends
    // the run silently with code 0.
    if (MaintenanceExitAtStart(ProgramFolder))
        return 0;  // a maintenance shutdown of the shared folder is in force

    InstallQtPrompter();
    const QString problem = ProgramFolderProblem(ProgramFolder);
    if (!problem.isEmpty()) {
        const QString text = QStringLiteral("Tarnwick cannot start from the folder ")
                             + ProgramFolder + QStringLiteral("\r\n") + problem;
        // The text is written to stderr on one line, with its CRLF turned into a space, as well as
        // shown in a timed box.
        std::fprintf(stderr, "%s\n", qPrintable(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
        AppTimedMessageBox(text, QStringLiteral("Program folder not available"), MB_OK | MB_ICONERROR);
        return 2;
    }
    // Only the shared flag is taken from the markers here.
    SharedExe = ReadSessionMarkers(ProgramFolder).sharedExe;
    InstallTopLevelErrorHandler();

    FrmSplash = new TFrmSplash;
    FrmSplash->show();

    // The wiring goes into the hooks before TfrmMain is built, since each part attaches to windows
    // created from those hooks.
    InstallMainWindowWiring(DefaultMainWindowHooks());
    auto *main = new TfrmMain;
    frmMain = main;
    main->showStartPlace();

    const int rc = QApplication::exec();
    // The main window is deleted before the splash and before the error handler is removed.
    delete main;
    delete FrmSplash;
    UninstallTopLevelErrorHandler();
    return rc;
}
