#pragma once
// The program update: the update server's version list compared with this
// program and its local files, then the version checker, the updater with a
// downloaded setup file, or the update web site.
//
// Nothing downloaded ever runs unchecked: "UpdaterSetup.exe" and the setup
// file are used only when their detached Ed25519 signature (the file's URL +
// ".sig", 64 bytes) verifies against Site.ini [Update] PublicKey. The running
// program never replaces itself: it hands the verified file to a copy of the
// updater and exits. Helpers are started by their full path in the program
// folder with an argument list, never through a shell.

#include <QByteArray>
#include <QString>
#include <functional>

class QWidget;

// Program-wide values of the last check (kept for the rest of the run).
extern bool UpdateCheckRunning;
extern QString UpdateHost;
extern QString AltSuffix;
extern int LumarestDataVersion;
extern qint64 LumarestDataSize;
// Set when the program folder cannot be written or the updater could not be
// started: the periodic check then stays off for the rest of the run.
extern bool UpdateCheckBlocked;

// What the version list "Versions.ini" says (missing integers are 0).
struct VersionList {
    int Tarnwick = 0;
    int TarnwickExternalFiles = 0;
    int TarnwickData = 0;
    int TarnwickLocationsFile = 0;
    int TarnwickBeta = 0;
    int LumarestData = 0;
    int Updater = 0;
    qint64 SetupSize = 0;         // [Size] Tarnwick
    qint64 LumarestDataSize = 0;  // [Size] LumarestData
    QString AltSuffix = QStringLiteral("_Alt");
};
VersionList ReadVersionList(const QString &iniFile);
// "1,234,567 bytes" gives 1234567: commas removed, the leading digits read.
qint64 SizeTextValue(const QString &text);

// The running program and its local files as the comparison sees them.
struct LocalVersions {
    bool isBeta = false;
    int v = 0;                  // release form; one below the release base for a beta build
    int betaRunning = 0;        // 4-part form of a beta build, else 0
    int t = 999999;             // the schedule template's version
    int e = 999999;             // FTPExternalFiles
    int locationsAdminVersion = 0;
    bool onServer = false;      // the open schedule lives on the shared server
};
// v and betaRunning from a shown version and the beta flag.
void SetRunningVersion(LocalVersions &local, const QString &programVersion, bool isBeta);

struct UpdateDecision {
    bool needed = false;
    QString versionText;
    QString setupFile;
    bool withUpdatedFiles = false;  // the branch list is newer on the server
};
UpdateDecision DecideProgramUpdate(const VersionList &list, const LocalVersions &local);

// System.Version of the program folder's "TarnwickInit.mdb": 999999 when the
// file is missing or the schedule is on the server, 0 when it cannot be read.
int TemplateVersion(const QString &programFolder, bool onServer);
// FTPExternalFiles of the application-title key's [Settings] (999999 when missing).
int ReadFtpExternalFiles();
void WriteFtpExternalFiles(int value);

// The name with the suffix before its last 4 characters ("a.exe", "_Alt": "a_Alt.exe").
QString AltFileName(const QString &name, const QString &suffix);

// Ed25519 signatures over a whole file, made and checked in parts.
bool MakeSigningKeyPair(QByteArray &publicKey, QByteArray &secretKey);
// The 64-byte signature of the file; empty when the file or the key is unusable.
QByteArray SignFile(const QString &fileName, const QByteArray &secretKey);
bool VerifyFileSignature(const QString &fileName, const QByteArray &signature, const QByteArray &publicKey);

// What the main window gives the check.
struct ProgramUpdateContext {
    bool restrictedSession = false;
    bool sharedExe = false;
    bool startupComplete = true;
    bool onServer = false;
    int locationsAdminVersion = 0;
    QString mainCaption;
    QString exeName;             // the program's own file name; empty: the running executable's
    QString siteFile;            // the site file; empty: the program folder's
    QWidget *owner = nullptr;    // of the progress window
    std::function<bool()> timerOn;
    std::function<void(bool)> setTimer;
    std::function<void(bool)> pauseBackgroundTimers;
    std::function<void()> closeAllDialogs;
    std::function<void()> requestClose;       // posts WM_CLOSE to the main window
    std::function<void()> leaveForWebSite;    // the window's place is not kept
    std::function<bool(const QString &url)> openUrl;  // empty: the desktop's browser
};

void CheckForProgramUpdate(const ProgramUpdateContext &context);
// The material database update (MaterialUpdate.h) with the values of the
// last check; also run by the reports window after another material file was
// picked.
void UpdateMaterialDatabase(const ProgramUpdateContext &context);
// Help > "Install latest version": asks, then starts the version checker.
void InstallLatestVersion(const ProgramUpdateContext &context);

namespace UpdateTexts {
inline const QString ErrorCaption = QStringLiteral("ERROR RUNNING UPDATER");
inline const QString NoRights = QStringLiteral("Administrator rights not available for this Windows user");
inline const QString NotVerified = QStringLiteral("The update file could not be verified.");
inline const QString DownloadFailed = QStringLiteral("Download failed");
inline const QString Unsuccessful = QStringLiteral("Update was unsuccessful");
inline const QString Failure = QStringLiteral("Failure");
inline const QString UndeterminedCaption = QStringLiteral("Current Version Undetermined");
inline const QString LoadCurrentCaption = QStringLiteral("Load current application version");
} // namespace UpdateTexts
