#pragma once
// The program's entry: the program-wide values decided before any window
// exists (program folder, shared-executable mode, session modes from the
// marker files of the program folder), and the run of the main window.

#include <QString>
#include <optional>

// Shared-executable mode: several users run the program from one shared
// folder ("Virtual.xxx" in the program folder).
extern bool SharedExe;
// Session modes from marker files; never looked at in shared-executable mode.
extern bool SysAdminRights;     // "SystemAdmin.xxx" (the settings may still grant it)
extern bool AutoCopyMachine;    // "AutoCopy.xxx"
extern bool RestrictedSession;  // "Restricted.xxx"
extern bool NoUserInfoSession;  // "NoUserInfo.xxx"
// The first program argument (empty when none).
extern QString CommandLineArgument;
// ProgramFolder + "Tarnwick.chm".
extern QString HelpFile;

// What the marker files of a program folder say. Names are matched ignoring
// case. sharedExe, when given, replaces what "Virtual.xxx" says.
struct SessionMarkers {
    bool sharedExe = false;        // Virtual.xxx
    bool terminate = false;        // Terminate.xxx
    bool sysAdmin = false;         // SystemAdmin.xxx       (not in shared mode)
    bool autoCopy = false;         // AutoCopy.xxx          (not in shared mode)
    bool restricted = false;       // Restricted.xxx        (not in shared mode)
    bool noUserInfo = false;       // NoUserInfo.xxx        (not in shared mode)
    bool shippedViaShip = false;   // ShippedViaShip.xxx    (not in shared mode)
    bool installerPresent = false; // BrenVersion.exe       (not in shared mode)
    bool noManager = false;        // NoManager.xxx         (not in shared mode)
    bool makerTest = false;        // Dunel.xxx
    bool makerText = false;        // Dunel.txt
};
SessionMarkers ReadSessionMarkers(const QString &programFolder,
                                  std::optional<bool> sharedExe = std::nullopt);

// The markers read when the main window was created (ApplySessionMarkers).
extern SessionMarkers StartMarkers;
// Keeps the markers in StartMarkers and puts them into the program-wide
// values (SharedExe and the four session modes).
void ApplySessionMarkers(const SessionMarkers &markers);

// Why the folder cannot serve as the program folder; empty when it can
// (an existing, readable folder).
QString ProgramFolderProblem(const QString &folder);

// True when the shared folder is under a maintenance shutdown: "Virtual.xxx"
// and "Terminate.xxx" are both there. The program then ends before any window
// and writes nothing.
bool MaintenanceExitAtStart(const QString &programFolder);

// The folder of the data files used when a branch's own folder is unusable:
// the program folder when it can be written, else dataHome + "/" + appTitle +
// "/" (dataHome: $XDG_DATA_HOME or ~/.local/share). Always ends with "/".
QString ChooseDefaultDataFolder(const QString &programFolder, const QString &appTitle,
                                const QString &dataHome = QString());

// The grid's default date range for a day: S is the week key of the next day
// (the first Sunday after the day); from = S - 6 (a Monday), to = S - 1 (a
// Saturday). Day serials.
void DefaultDateRange(double today, double &from, double &to);

// Deletes the files "Updater*.OLD*" (names ignoring case) a self-update left
// in the folder. Returns how many were deleted.
int DeleteUpdaterLeftovers(const QString &folder);

// Every part of the main window wired into the hooks, as the program runs it.
struct MainWindowHooks;
void InstallMainWindowWiring(MainWindowHooks &hooks);

// The whole program: entry block, main window, message loop. The exit code.
int RunTarnwick(int &argc, char **argv);
