#pragma once
// The program update: the update server's version list compared with this
// program and its local files, then the version checker, the updater with a
// downloaded setup file, or the update web site.
//
// Nothing downloaded ever runs unchecked: "UpdaterSetup.exe" and the setup
// file are used only when their signed manifest (the file's URL +
// ".manifest", below) verifies against Site.ini [Update] PublicKey, names the
// file, holds its SHA-256 and a version newer than the one it replaces. The
// version list is fetched over https first, plain http when that fails. The running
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
    bool programNewer = false;      // the list names a newer program, not only newer files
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

// The signed manifest "<file>.manifest" served beside each downloadable
// program: its file name, its version (3 or 4 parts) and its SHA-256, signed
// with the release key. It binds the version to the file, so an older genuine
// release cannot be offered as an update.
//
//   File=TarnwickSetup.exe
//   Version=3.1.15
//   SHA256=<64 hexadecimal digits>
//   Signature=<base64 of the Ed25519 signature over the three lines above>
struct UpdateManifest {
    QString file;
    QString version;
    QByteArray sha256;   // 32 bytes
};
// The manifest's text for a file; empty when the file, the version (3 or 4
// numbers of 0 to 99 without leading zeros, nothing after them) or the key
// is unusable.
QByteArray MakeUpdateManifest(const QString &fileName, const QString &publishedName, const QString &version,
                              const QByteArray &secretKey);
// The manifest when its signature verifies and its fields are whole; else
// false with the reason.
bool ReadUpdateManifest(const QByteArray &text, const QByteArray &publicKey, UpdateManifest &manifest,
                        QString *why = nullptr);
// Whether a file is the one the manifest names: its name (ignoring case) and
// its SHA-256.
bool FileMatchesManifest(const QString &fileName, const QString &publishedName, const UpdateManifest &manifest,
                         QString *why = nullptr);
// The order of versions of the update check: a release a.b.c counts as newer
// than every beta a.b.c.d (a beta build runs one below its release base), a
// beta after the release below its base. A 4th part of value 0 ("0", "00")
// is a release.
qint64 VersionOrder(const QString &version);
// The running program's place in that order.
qint64 RunningVersionOrder(const LocalVersions &local);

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
inline const QString NotNewer = QStringLiteral("Its signed version %1 is not newer than the running version %2.");
inline const QString DownloadFailed = QStringLiteral("Download failed");
inline const QString Unsuccessful = QStringLiteral("Update was unsuccessful");
inline const QString Failure = QStringLiteral("Failure");
inline const QString UndeterminedCaption = QStringLiteral("Current Version Undetermined");
inline const QString LoadCurrentCaption = QStringLiteral("Load current application version");
} // namespace UpdateTexts
