/*
 * Checks the update server for a newer program version and, when one is needed, gets it installed,
 * then runs the material database update. CheckForProgramUpdate reads the public key and hosts
 * from the site settings, makes sure the program folder is writable and runs RunCheck. RunCheck
 * fetches the version list, stores its suffix and data figures in the globals that
 * UpdateMaterialDatabase later passes on, and decides through DecideProgramUpdate. The update is
 * then handed either to the version checker program or to RunUpdater. RunUpdater accepts a
 * download only when DownloadVerified finds a manifest signed for ThePublicKey that matches the
 * file's SHA-256 and is new enough, so the key must be set before any download.
 */
#include "integrations/ProgramUpdate.h"

#include "integrations/MaterialUpdate.h"

#include "common/CopyFileChecked.h"
#include "common/InternetDownloads.h"
#include "common/MarkerFiles.h"
#include "common/MessageBoxes.h"
#include "common/Processes.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "common/SystemInfo.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "common/VersionNumbers.h"
#include "platform/IniStore.h"
#include "platform/OwnedTemporaries.h"
#include "platform/TrustedLinks.h"
#include "platform/db/Connection.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcProgramUpdate, "tarnwick.update")

bool UpdateCheckRunning = false;
// The host in use. RunCheck picks the main or alternate host, and RunCheck or RunUpdater may
// switch it to the alternate host when a try fails; the updater and the material update get it
// afterwards.
QString UpdateHost;
// Replaced by the list's AltSuffix once a version list has been read; UpdateMaterialDatabase
// percent-encodes it before passing it on.
QString AltSuffix = QStringLiteral("_Alt");
// Both figures come from the version list and stay 0 until one is read in this run.
int LumarestDataVersion = 0;
qint64 LumarestDataSize = 0;
// Set when the program folder is not writable or the updater copy could not be started; each time
// the caller's timer is also switched off.
bool UpdateCheckBlocked = false;

namespace {

const QString kVersionsIni = QStringLiteral("Versions.ini");
const QString kUpdater = QStringLiteral("Updater.exe");
const QString kUpdaterRun = QStringLiteral("UpdaterRun.exe");
const QString kUpdaterSetup = QStringLiteral("UpdaterSetup.exe");
const QString kInstallTemp = QStringLiteral("InstallTemp.exe");
const QString kChecker = QStringLiteral("BrenVersion.exe");
const QString kProgressCaption = QStringLiteral("Updating Program");
// A setup download below this size counts as failed, which moves the download to the next host or
// name. The final hand-off needs more than kMinInstall bytes.
constexpr qint64 kMinDownload = 10000;
constexpr qint64 kMinInstall = 5000;

bool SodiumReady()
{
    // Runs once. sodium_init returns 0 on first success and 1 when already initialised, so both
    // count as ready and only -1 does not.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool MarkerPresent(const QString &name)
{
    // Marker files in the program folder switch behaviour: Dunel.xxx turns the check off, and
    // HostDomainName2.xxx starts it on the alternate host.
    return MarkerFilePresent(ProgramFolder, name);
}

// The program folder may be shared, every user writing it: its files are
// removed, made and changed through the folder as the walk holds it, never
// through a link at their names.
void RemoveFile(const QString &path)
{
    QString error;
    if (!RemoveFileAtName(path, &error))
        qCWarning(lcProgramUpdate).noquote() << error;
}

// Whether a file can be made in the folder (an owned temporary made and
// removed again).
bool FolderWritable(const QString &folder)
{
    const TrustedPath held = HoldTrustedFolder(folder);
    if (!held.ok()) {
        LogUntrustedLink(held, QStringLiteral("the program update in ") + folder);
        return false;
    }
    QString probe;
    // The probe is an owned temporary in the held folder. NameHoldsFileAt confirms the name still
    // refers to the descriptor that was opened, so only that file is removed. The folder counts as
    // writable only when creation, that check and the removal all succeed.
    const int fd = CreateOwnedTemporaryAt(*held.folder, QStringLiteral(".TarnwickUpdateProbe"), &probe);
    if (fd < 0)
        return false;
    const bool ours = NameHoldsFileAt(*held.folder, probe, fd);
    ::close(fd);
    return ours && held.folder->removeAt(probe);
}

QString Url(const QString &host, const QString &file)
{
    return QStringLiteral("http://") + host + QLatin1Char('/') + file;
}

// Decoded from the site settings by CheckForProgramUpdate. A key of the wrong length makes
// ReadUpdateManifest refuse every manifest, so no download passes.
QByteArray ThePublicKey;  // of the check that runs

// The signed manifest at url + ".manifest" from the same host checked against
// the file, and the manifest's version against the lowest order the caller
// accepts (above the version "than"); a file that does not pass is deleted
// and the user told why.
bool DownloadVerified(const QString &url, const QString &file, qint64 lowestOrder, const QString &than)
{
    // The manifest sits beside the file as file + ".manifest". The read stops one byte past the
    // 4096-byte limit that ReadUpdateManifest enforces.
    const QString manifestFile = file + QStringLiteral(".manifest");
    QByteArray text;
    // Only the regular file the download left at the name is read.
    if (DownloadUrl(url + QStringLiteral(".manifest"), manifestFile))
        ReadFileAtName(manifestFile, &text, nullptr, nullptr, 4097);
    // Removed whether or not it downloaded. When the download failed, text stays empty and
    // ReadUpdateManifest reports that there is no signed manifest.
    RemoveFile(manifestFile);
    UpdateManifest manifest;
    QString why;
    // The published name is the URL's last segment, so a file fetched as "TarnwickSetup_Alt.exe"
    // needs a manifest naming exactly that file, ignoring case.
    bool ok = ReadUpdateManifest(text, ThePublicKey, manifest, &why)
              && FileMatchesManifest(file, QUrl(url).fileName(), manifest, &why);
    QString shown;
    // Compares orders rather than texts, so a beta manifest and a release one are ranked the same
    // way RunningVersionOrder ranks the running program.
    if (ok && VersionOrder(manifest.version) < lowestOrder) {
        ok = false;
        why = QStringLiteral("its version %1 is not newer than %2").arg(manifest.version, than);
        shown = CRLF + UpdateTexts::NotNewer.arg(manifest.version, than);
    }
    if (ok)
        return true;
    qCWarning(lcProgramUpdate).noquote() << url << "not installed:" << why;
    // A file that fails is deleted before the message is shown. The extra line explaining the
    // version appears only when the version check was what failed.
    RemoveFile(file);
    TopMessage(UpdateTexts::NotVerified + shown, UpdateTexts::DownloadFailed);
    return false;
}

// A failed start: code 5 (the rights message) when permission was refused,
// else code 2.
int FailedStartCode(const QString &program)
{
    const QByteArray path = QFile::encodeName(program);
    // Only a refused permission (EACCES) on the execute check gives the rights code. A missing
    // file or any other failure gives 2.
    if (::access(path.constData(), X_OK) != 0 && errno == EACCES)
        return 5;
    return 2;
}

void ShowStartError(int code)
{
    // The code is turned into text by ShellErrorText. Text beginning "Windows 95 only" is shown as
    // the rights message instead.
    const QString text = ShellErrorText(code);
    TopMessage(text.startsWith(QStringLiteral("Windows 95 only")) ? UpdateTexts::NoRights : text,
               UpdateTexts::ErrorCaption);
}

void MakeExecutable(const QString &file)
{
    QString error;
    // Adds owner read and execute to the mode the file already has and leaves the other bits
    // alone. A failure is only logged.
    if (!ChangeFileModeAtName(file, [](mode_t present) { return present | S_IRUSR | S_IXUSR; }, &error))
        qCWarning(lcProgramUpdate).noquote() << error;
}

bool OpenUrl(const ProgramUpdateContext &c, const QString &url)
{
    // The context's callback, when one is set, takes the place of the desktop's browser.
    return c.openUrl ? c.openUrl(url) : QDesktopServices::openUrl(QUrl(url));
}

bool TimerOn(const ProgramUpdateContext &c)
{
    // With no timerOn callback this counts as off, so the timed questions are not asked.
    return c.timerOn && c.timerOn();
}

void RequestClose(const ProgramUpdateContext &c)
{
    // TerminateRequested is set even when the context has no requestClose callback.
    TerminateRequested = true;
    if (c.requestClose)
        c.requestClose();
}

class WaitCursor {
public:
    WaitCursor()
    {
        // The override cursor is set only in a GUI application. The destructor restores it only
        // when it was set, which makes this usable in console runs.
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            QApplication::setOverrideCursor(Qt::WaitCursor), m_set = true;
    }
    ~WaitCursor()
    {
        if (m_set)
            QApplication::restoreOverrideCursor();
    }

private:
    bool m_set = false;
};

// Step 9: the updater path. True when the updater was started (the program closes).
bool RunUpdater(const ProgramUpdateContext &c, const QString &mainHost, const QString &altHost,
                const VersionList &list, const LocalVersions &local, const UpdateDecision &d,
                bool &startFailed)
{
    ShowProgress(c.owner, kProgressCaption);
    // Says "with updated files" when the list's external-files number exceeds the recorded one, or
    // when the decision found a newer locations file.
    SetProgressStatus(QStringLiteral("Version ") + d.versionText + QStringLiteral(" available")
                      + (list.TarnwickExternalFiles > local.e || d.withUpdatedFiles
                             ? QStringLiteral(" with updated files")
                             : QString()));
    // Called with false here. When the program stays, RunCheck calls it with true afterwards.
    if (c.pauseBackgroundTimers)
        c.pauseBackgroundTimers(false);
    // RunCheck clears this again when the program does not close.
    UsersOffRequested = true;
    if (c.closeAllDialogs)
        c.closeAllDialogs();

    // Closes the progress window on every return from here.
    struct ProgressCloser {
        ~ProgressCloser() { CloseProgress(); }
    } closer;

    // b. The updater itself first, when the server has a newer one.
    const QString updater = ProgramFolder + kUpdater;
    const QString updaterVersion = FileVersionText(updater);
    if (updaterVersion.isEmpty()) {
        qCInfo(lcProgramUpdate).noquote() << "no version beside" << kUpdater << "- taken as current";
    } else if (VersionToInt(updaterVersion) < list.Updater) {
        const QString setup = ProgramFolder + kUpdaterSetup;
        const QString url = Url(UpdateHost, kUpdaterSetup);
        if (DownloadUrl(url, setup) && DownloadVerified(url, setup, VersionOrder(updaterVersion) + 1, updaterVersion)) {
            MakeExecutable(setup);
            if (!RunHidden(setup, {QStringLiteral("/verysilent"), QStringLiteral("/NORESTART"),
                                   QStringLiteral("/DIR=") + ProgramFolder}))
                qCWarning(lcProgramUpdate).noquote() << kUpdaterSetup << "could not be started";
        }
    }

    // c. The setup file, in up to five attempts. Its signed version must be
    // newer than the running one; equal only when the list offers newer files
    // with the same program.
    const QString temp = ProgramFolder + kInstallTemp;
    // With a newer program the signed version must rank above the running one. When only files
    // changed, an equal version passes. For a beta the running order includes the beta number, as
    // RunningVersionOrder shows.
    const qint64 lowest = RunningVersionOrder(local) + (d.programNewer ? 1 : 0);
    auto verified = [&](const QString &from) { return DownloadVerified(from, temp, lowest, ProgramVersion); };
    // Any leftover from an earlier run is removed so its size and hash are never mistaken for this
    // download.
    RemoveFile(temp);
    SetProgressStatus2(QStringLiteral("Downloading update file . ."));
    // A download counts as failed once AbortRequested is set, and every later try is skipped.
    AbortRequested = false;
    ShowProgressBar(true);
    ShowAbortButton(true);
    // The warning label exists only when the updating form does, and only the alternate-host
    // fetches receive it.
    QLabel *warning = frmUpdating ? frmUpdating->lblWarn : nullptr;
    auto size = [&] { return QFileInfo(temp).size(); };
    auto tooSmall = [&] {
        // No size message when FileHas404 reports the file; the download still fails.
        if (!FileHas404(temp))
            TopMessage(QStringLiteral("FileSize too small (") + QString::number(size()) + QLatin1Char(')'),
                       UpdateTexts::DownloadFailed);
    };
    auto fetch = [&](const QString &url, bool withWarning) {
        // Both forms drive the progress bar against the list's SetupSize. Only the alternate-host
        // tries use DownloadUrlToFile with the warning label.
        const bool ok = withWarning ? DownloadUrlToFile(url, temp, ProgressBar(), warning, list.SetupSize)
                                    : DownloadUrlWithBar(url, temp, ProgressBar(), list.SetupSize);
        return ok && !AbortRequested;
    };
    // The order of tries: the setup from UpdateHost; the same file from the alternate host when
    // the first result is too small and came from the main host; the suffixed name from the main
    // host when that has not produced a verified file; and finally the alternate host when
    // UpdateHost is still the main one.
    bool ok = false;
    QString url = Url(UpdateHost, d.setupFile);
    if (!AbortRequested)
        ok = fetch(url, false);
    // For example, an 800-byte result from the main host is fetched again from the alternate host,
    // which also becomes UpdateHost for the rest of the run.
    if (ok && size() < kMinDownload && UpdateHost == mainHost && !altHost.isEmpty() && !AbortRequested) {
        UpdateHost = altHost;
        url = Url(UpdateHost, d.setupFile);
        ok = fetch(url, true);
    }
    // Still below 10000 bytes after the possible switch means failure, and the size message is
    // shown.
    if (ok && size() < kMinDownload) {
        ok = false;
        tooSmall();
    }
    if (ok)
        ok = verified(url);
    if (!ok && !AbortRequested) {
        // The suffix comes from the server's list: it stays one path segment.
        url = Url(mainHost, AltFileName(d.setupFile, QString::fromLatin1(QUrl::toPercentEncoding(list.AltSuffix))));
        ok = fetch(url, false);
        if (ok && size() < kMinDownload) {
            ok = false;
            tooSmall();
        }
        if (ok)
            ok = verified(url);
    }
    // This last try has no small-size check of its own. The hash check in verified and the
    // kMinInstall check below still apply.
    if (!ok && !AbortRequested && UpdateHost == mainHost && !altHost.isEmpty()) {
        UpdateHost = altHost;
        url = Url(UpdateHost, d.setupFile);
        ok = fetch(url, true) && verified(url);
    }
    if (!ok) {
        RemoveFile(temp);  // nothing unverified stays behind under an installer's name
        return false;
    }

    // d. Hand the verified file to a copy of the updater.
    ShowProgressBar(false);
    ShowAbortButton(false);
    if (!QFileInfo::exists(temp))
        return false;
    SetProgressStatus2(QStringLiteral("Checking update file . ."));
    // The file must be more than kMinInstall bytes. At exactly 5000 bytes nothing is started.
    if (size() <= kMinInstall)
        return false;
    SetProgressStatus2(QStringLiteral("Creating install directory file . ."));
    RemoveFile(ProgramFolder + QStringLiteral("InstDir.ini"));
    SetProgressStatus2(QStringLiteral("Executing update file . ."));
    const QString run = ProgramFolder + kUpdaterRun;
    // The progress window's position is passed so the updater can place itself there; without the
    // form both values are 0.
    const int top = frmUpdating ? frmUpdating->y() : 0;
    const int left = frmUpdating ? frmUpdating->x() : 0;
    bool started = false;
    // The updater is copied to UpdaterRun.exe and the copy is started. CheckForProgramUpdate
    // deletes that copy at the start of the next check.
    if (CopyFileChecked(updater, run)) {
        // The copy runs as the updater does: it takes the updater's mode.
        struct stat source {};
        if (::stat(QFile::encodeName(updater).constData(), &source) == 0)
            ChangeFileModeAtName(run, [&source](mode_t) { return mode_t(source.st_mode & 0777); });
        MakeExecutable(temp);
        const QString exeName = c.exeName.isEmpty()
                                    ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                    : c.exeName;
        // The arguments are positional: the program's full path, its name, the verified installer,
        // the silent switch, the host URL, top, left, an empty slot and the main caption. Their
        // order must not change.
        started = RunHidden(run, {ProgramFolder + exeName, exeName, temp, QStringLiteral("/verysilent"),
                                  QStringLiteral("http://") + UpdateHost, QString::number(top),
                                  QString::number(left), QString(), c.mainCaption});
    }
    if (started) {
        // The list's external-files number is recorded before closing, so the next run does not
        // see the same files as newer.
        WriteFtpExternalFiles(list.TarnwickExternalFiles);
        RequestClose(c);
        return true;
    }
    // RunCheck responds to this by blocking further checks and switching the timer off.
    startFailed = true;
    // When the copy exists, FailedStartCode tells refused permission apart; otherwise the code is
    // 2.
    ShowStartError(QFileInfo::exists(run) ? FailedStartCode(run) : 2);
    return false;
}

} // namespace

// --- version list and decisions ------------------------------------------------

qint64 SizeTextValue(const QString &text)
{
    // Commas are dropped and only the leading digits count. For example, "12,345,678 bytes" gives
    // 12345678, while "abc" or an empty text gives 0.
    QString t = text;
    t.remove(QLatin1Char(','));
    t = t.trimmed();
    qsizetype n = 0;
    while (n < t.size() && t.at(n).isDigit())
        ++n;
    return n == 0 ? 0 : t.left(n).toLongLong();
}

VersionList ReadVersionList(const QString &iniFile)
{
    // Version numbers come from [ZipVersion], sizes as text from [Size], and the suffix from
    // [AltSuffix], which falls back to "_Alt".
    const IniStore ini(iniFile);
    const QString z = QStringLiteral("ZipVersion");
    VersionList l;
    l.Tarnwick = ini.readInteger(z, QStringLiteral("Tarnwick"));
    l.TarnwickExternalFiles = ini.readInteger(z, QStringLiteral("TarnwickExternalFiles"));
    l.TarnwickData = ini.readInteger(z, QStringLiteral("TarnwickData"));
    l.TarnwickLocationsFile = ini.readInteger(z, QStringLiteral("TarnwickLocationsFile"));
    l.TarnwickBeta = ini.readInteger(z, QStringLiteral("TarnwickBeta"));
    l.LumarestData = ini.readInteger(z, QStringLiteral("LumarestData"));
    l.Updater = ini.readInteger(z, QStringLiteral("Updater"));
    l.SetupSize = SizeTextValue(ini.readString(QStringLiteral("Size"), QStringLiteral("Tarnwick"), QStringLiteral("0")));
    l.LumarestDataSize
        = SizeTextValue(ini.readString(QStringLiteral("Size"), QStringLiteral("LumarestData"), QStringLiteral("0")));
    l.AltSuffix = ini.readString(QStringLiteral("AltSuffix"), QStringLiteral("Suffix"), QStringLiteral("_Alt"));
    return l;
}

void SetRunningVersion(LocalVersions &local, const QString &programVersion, bool isBeta)
{
    local.isBeta = isBeta;
    local.v = VersionToInt(programVersion);
    local.betaRunning = 0;
    // A beta keeps its full number in betaRunning and takes the release number below it as v. For
    // example, 60501 gives betaRunning 60501 and v 604.
    if (isBeta) {
        local.betaRunning = local.v;
        local.v = local.v / 100 - 1;
    }
}

UpdateDecision DecideProgramUpdate(const VersionList &l, const LocalVersions &local)
{
    UpdateDecision d;
    d.versionText = IntToVersion(l.Tarnwick);
    d.setupFile = QStringLiteral("TarnwickSetup.exe");
    // The beta setup is chosen for a beta run when the list has a newer beta or newer external
    // files; otherwise the release setup and its version text stay.
    if (local.isBeta && (l.TarnwickBeta > local.betaRunning || l.TarnwickExternalFiles > local.e)) {
        d.versionText = IntToVersion(l.TarnwickBeta);
        d.setupFile = QStringLiteral("TarnwickBetaSetup.EXE");
    }
    d.withUpdatedFiles = local.locationsAdminVersion < l.TarnwickLocationsFile;
    // programNewer counts only program versions. needed also counts external files, template data
    // (only off the server) and the locations file.
    d.programNewer = (local.isBeta && l.TarnwickBeta > local.betaRunning) || l.Tarnwick > local.v;
    d.needed = (local.isBeta && l.TarnwickBeta > local.betaRunning) || l.Tarnwick > local.v
               || l.TarnwickExternalFiles > local.e || (l.TarnwickData > local.t && !local.onServer)
               || d.withUpdatedFiles;
    return d;
}

int TemplateVersion(const QString &programFolder, bool onServer)
{
    const QString file = programFolder + QStringLiteral("TarnwickInit.mdb");
    // 999999 keeps l.TarnwickData > local.t false, so template data never causes an update on the
    // server or without a template. An unreadable template gives 0, so any positive list value
    // then does.
    if (onServer || !QFileInfo::exists(file))
        return 999999;
    try {
        Connection con;
        ConnectionSettings s;
        s.filePath = file;
        s.readOnly = true;
        con.open(s);
        return con.scalar(QStringLiteral("SELECT Version FROM System")).toInt();
    } catch (...) {
        return 0;
    }
}

int ReadFtpExternalFiles()
{
    // The 999999 fallback keeps l.TarnwickExternalFiles > local.e false until a value has been
    // written.
    return IniStore::forKey(AppTitle).readInteger(QStringLiteral("Settings"), QStringLiteral("FTPExternalFiles"),
                                                  999999);
}

void WriteFtpExternalFiles(int value)
{
    IniStore ini = IniStore::forKey(AppTitle);
    // Nothing is written to disk until save().
    ini.writeInteger(QStringLiteral("Settings"), QStringLiteral("FTPExternalFiles"), value);
    ini.save();
}

QString AltFileName(const QString &name, const QString &suffix)
{
    // Names shorter than four characters take the suffix in front. For example, "ab" with "_Alt"
    // gives "_Altab".
    const qsizetype at = qMax<qsizetype>(0, name.size() - 4);
    return name.left(at) + suffix + name.mid(at);
}

// --- signatures ------------------------------------------------------------------

bool MakeSigningKeyPair(QByteArray &publicKey, QByteArray &secretKey)
{
    if (!SodiumReady())
        return false;
    // Buffers are sized to libsodium's key lengths before the keys are generated into them.
    publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    secretKey.resize(crypto_sign_SECRETKEYBYTES);
    return crypto_sign_keypair(reinterpret_cast<unsigned char *>(publicKey.data()),
                               reinterpret_cast<unsigned char *>(secretKey.data()))
           == 0;
}

namespace {

// Streams the file in 64 KiB blocks into libsodium's multi-part signing state. These signatures do
// not match those made by crypto_sign_detached over the same bytes. A read error gives false; end
// of file gives true.
bool HashFileInto(crypto_sign_state &state, const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray block(65536, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        crypto_sign_update(&state, reinterpret_cast<const unsigned char *>(block.constData()),
                           static_cast<unsigned long long>(n));
    }
}

} // namespace

QByteArray SignFile(const QString &fileName, const QByteArray &secretKey)
{
    // Returns an empty array for any failure: no libsodium, a key of the wrong length, an
    // unreadable file, or a failed signature.
    if (!SodiumReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return QByteArray();
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!HashFileInto(state, fileName))
        return QByteArray();
    QByteArray signature(crypto_sign_BYTES, '\0');
    if (crypto_sign_final_create(&state, reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                                 reinterpret_cast<const unsigned char *>(secretKey.constData()))
        != 0)
        return QByteArray();
    return signature;
}

bool VerifyFileSignature(const QString &fileName, const QByteArray &signature, const QByteArray &publicKey)
{
    // Sizes are checked before any pointer reaches libsodium, so short buffers are never read past
    // their end.
    if (!SodiumReady() || signature.size() != crypto_sign_BYTES
        || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    crypto_sign_state state;
    crypto_sign_init(&state);
    if (!HashFileInto(state, fileName))
        return false;
    QByteArray sig = signature;  // the call wants a writable buffer
    return crypto_sign_final_verify(&state, reinterpret_cast<unsigned char *>(sig.data()),
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()))
           == 0;
}

// --- signed manifests -------------------------------------------------------------

namespace {

const QByteArray kSignatureKey = QByteArrayLiteral("Signature=");

// "$" would also match before a final line break.
bool ManifestVersionText(const QString &version)
{
    // Accepts three or four parts of one or two digits each, leading zeros included. For example,
    // "05.1.0" passes here but not SignableVersionText.
    static const QRegularExpression form(QStringLiteral("\\A\\d{1,2}(\\.\\d{1,2}){2,3}\\z"));
    return form.match(version).hasMatch();
}

// A version the signing tool writes: each part without leading zeros, so
// that the text says the value it is compared by.
bool SignableVersionText(const QString &version)
{
    static const QRegularExpression form(QStringLiteral("\\A(0|[1-9]\\d?)(\\.(0|[1-9]\\d?)){2,3}\\z"));
    return form.match(version).hasMatch();
}

QByteArray FileSha256(const QString &fileName)
{
    // An empty result stands for an unreadable file; callers check for 32 bytes or compare with a
    // real hash.
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return QByteArray();
    return hash.result();
}

void Why(QString *why, const QString &text)
{
    if (why)
        *why = text;
}

} // namespace

QByteArray MakeUpdateManifest(const QString &fileName, const QString &publishedName, const QString &version,
                              const QByteArray &secretKey)
{
    // Names containing '/', CR or LF are refused so the name stays one line of the manifest and
    // one URL segment.
    if (!SodiumReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES || !SignableVersionText(version)
        || publishedName.isEmpty() || publishedName.contains(QLatin1Char('/'))
        || publishedName.contains(QLatin1Char('\n')) || publishedName.contains(QLatin1Char('\r')))
        return QByteArray();
    const QByteArray sha = FileSha256(fileName);
    if (sha.size() != 32)
        return QByteArray();
    // The signed body, for example "File=X\nVersion=5.1.0\nSHA256=<64 hex>\n", is exactly what
    // ReadUpdateManifest cuts back out, including its final line break.
    const QByteArray body = "File=" + publishedName.toUtf8() + "\nVersion=" + version.toLatin1() + "\nSHA256="
                            + sha.toHex() + "\n";
    QByteArray signature(crypto_sign_BYTES, '\0');
    if (crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(body.constData()),
                             static_cast<unsigned long long>(body.size()),
                             reinterpret_cast<const unsigned char *>(secretKey.constData()))
        != 0)
        return QByteArray();
    // The Signature line follows the body and is not covered by the signature.
    return body + kSignatureKey + signature.toBase64() + "\n";
}

bool ReadUpdateManifest(const QByteArray &text, const QByteArray &publicKey, UpdateManifest &manifest,
                        QString *why)
{
    manifest = UpdateManifest();
    // The last "\nSignature=" marks the end of the body. Its line break is kept in the body,
    // matching what MakeUpdateManifest signed.
    const qsizetype at = text.lastIndexOf("\n" + kSignatureKey);
    if (!SodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES || at < 0 || text.size() > 4096) {
        Why(why, QStringLiteral("no signed manifest"));
        return false;
    }
    const QByteArray body = text.left(at + 1);
    const QByteArray signature =
        QByteArray::fromBase64(text.mid(at + 1 + kSignatureKey.size()).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (signature.size() != crypto_sign_BYTES
        || crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(body.constData()),
                                       static_cast<unsigned long long>(body.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
               != 0) {
        Why(why, QStringLiteral("the manifest's signature does not verify"));
        return false;
    }
    UpdateManifest m;
    // Lines are parsed only after the signature verifies. Each key may appear once; a duplicate,
    // an unknown key, or a line without '=' (whose whole text becomes the key) rejects the
    // manifest. Empty lines are skipped.
    for (const QByteArray &line : body.split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype eq = line.indexOf('=');
        const QByteArray key = line.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : line.mid(eq + 1);
        if (key == "File" && m.file.isEmpty())
            m.file = QString::fromUtf8(value);
        else if (key == "Version" && m.version.isEmpty())
            m.version = QString::fromLatin1(value);
        else if (key == "SHA256" && m.sha256.isEmpty())
            m.sha256 = QByteArray::fromHex(value);
        else {
            Why(why, QStringLiteral("the manifest is not understood"));
            return false;
        }
    }
    // The version must match ManifestVersionText and the hash must decode to 32 bytes.
    if (m.file.isEmpty() || !ManifestVersionText(m.version) || m.sha256.size() != 32) {
        Why(why, QStringLiteral("the manifest is incomplete"));
        return false;
    }
    // The result is assigned only on success; every failure leaves the default manifest set at the
    // start.
    manifest = m;
    return true;
}

bool FileMatchesManifest(const QString &fileName, const QString &publishedName, const UpdateManifest &manifest,
                         QString *why)
{
    // The name is compared ignoring case, and then the file's own SHA-256 is compared with the
    // signed one.
    if (manifest.file.compare(publishedName, Qt::CaseInsensitive) != 0) {
        Why(why, QStringLiteral("the manifest is for %1, not %2").arg(manifest.file, publishedName));
        return false;
    }
    if (FileSha256(fileName) != manifest.sha256) {
        Why(why, QStringLiteral("the file's SHA-256 differs from the manifest's"));
        return false;
    }
    return true;
}

qint64 VersionOrder(const QString &version)
{
    const QStringList parts = version.trimmed().split(QLatin1Char('.'));
    const qint64 n = VersionToInt(version);
    // A four-part version with a nonzero fourth part ranks as a beta below its release. For
    // example, n 60501 gives (605-1)*1000+1+1 = 604002, between the orders 604000 and 605000 that
    // n 604 and 605 give.
    if (parts.size() >= 4 && parts.at(3).toInt() != 0)
        return (n / 100 - 1) * 1000 + n % 100 + 1;
    return n * 1000;
}

qint64 RunningVersionOrder(const LocalVersions &local)
{
    // Mirrors VersionOrder, so a running beta and a manifest for the same beta get equal orders.
    if (local.isBeta)
        return qint64(local.v) * 1000 + local.betaRunning % 100 + 1;
    return qint64(local.v) * 1000;
}

// --- the check ---------------------------------------------------------------------

void UpdateMaterialDatabase(const ProgramUpdateContext &context)
{
    MaterialUpdateSource source;
    // Copies the globals the latest RunCheck left, so the material update uses the host and list
    // figures of this check. The suffix is percent-encoded so it stays one path segment.
    source.updateHost = UpdateHost;
    source.altSuffix = QString::fromLatin1(QUrl::toPercentEncoding(AltSuffix));
    source.lumarestDataVersion = LumarestDataVersion;
    source.lumarestDataSize = LumarestDataSize;
    source.owner = context.owner;
    source.requestClose = context.requestClose;
    source.openUrl = context.openUrl;
    UpdateMaterialDatabaseFrom(source);
}

namespace {

// Steps 3 to 12; closing tells that the program is leaving for an update.
void RunCheck(const ProgramUpdateContext &c, const QString &mainHost, const QString &altHost, bool &closing)
{
    LocalVersions local;
    SetRunningVersion(local, ProgramVersion, IsBetaVersion);
    local.onServer = c.onServer;
    local.t = TemplateVersion(ProgramFolder, c.onServer);
    local.locationsAdminVersion = c.locationsAdminVersion;
    // The HostDomainName2.xxx marker starts the check on the alternate host, when one is
    // configured.
    UpdateHost = (MarkerPresent(QStringLiteral("HostDomainName2.xxx")) && !altHost.isEmpty()) ? altHost
                                                                                             : mainHost;
    const QString versions = ProgramFolder + kVersionsIni;
    // An old list is removed so a failed download never leaves a stale one to be read.
    RemoveFile(versions);
    local.e = ReadFtpExternalFiles();

    // 4. The version list, from the alternate host when the first try gives
    // none; over https first, plain http when that fails (the signed manifests
    // carry the integrity of what is installed).
    auto listRead = [&] {
        for (const QString &scheme : {QStringLiteral("https://"), QStringLiteral("http://")}) {
            try {
                RemoveFile(versions);
                // Each scheme starts from a removed file. A DownloadError moves on to plain http,
                // and a file that IsVersionListFile rejects counts as no list.
                if (DownloadUrl(scheme + UpdateHost + QStringLiteral("/Versions.txt"), versions)
                    && IsVersionListFile(versions))
                    return true;
            } catch (const DownloadError &) {
            }
        }
        return false;
    };
    bool haveList = listRead();
    // After a switch, UpdateHost stays on the alternate host for all later downloads in this run.
    if (!haveList && !altHost.isEmpty()) {
        UpdateHost = altHost;
        haveList = listRead();
    }
    if (!haveList) {
        // 12.
        if (TimerOn(c)
            && AppTimedMessageBox(
                   QStringLiteral("Unable to determine if a newer version is available.") + CRLF
                       + QStringLiteral("This may be due to Firewall settings on your computer or company "
                                        "network.")
                       + CRLF
                       + QStringLiteral("Also, be sure that your Internet connection is currently active.")
                       + CRLF + CRLF + QStringLiteral("Do you wish to visit the web site now?"),
                   UpdateTexts::UndeterminedCaption, MB_YESNO)
                   == IDYES)
            OpenUrl(c, QStringLiteral("http://") + mainHost);
        // Without a list the material update is skipped too.
        return;
    }

    // 5.-7.
    const VersionList list = ReadVersionList(versions);
    // Stored for UpdateMaterialDatabase, here and in any later call.
    AltSuffix = list.AltSuffix;
    LumarestDataVersion = list.LumarestData;
    LumarestDataSize = list.LumarestDataSize;
    const bool checker = InstallVersionChecker();
    const UpdateDecision d = DecideProgramUpdate(list, local);
    if (d.needed) {
        bool installed = false;
        bool startFailed = false;
        const QString checkerPath = ProgramFolder + kChecker;
        if (checker) {
            // 8.
            const int answer = TopMessageBox(
                QStringLiteral("Version ") + d.versionText + QStringLiteral(" is available")
                    + (d.withUpdatedFiles ? QStringLiteral(" with updated files") : QString())
                    + QStringLiteral(".") + CRLF + QStringLiteral("Do you wish to update?"),
                QStringLiteral("Update from Version ") + ProgramVersion, MB_YESNO | MB_ICONQUESTION);
            if (answer == IDYES) {
                // The external-files number is recorded only when the checker started and the
                // program closes.
                if (RunHidden(checkerPath, {QStringLiteral("Tarnwick")})) {
                    if (list.TarnwickExternalFiles != local.e)
                        WriteFtpExternalFiles(list.TarnwickExternalFiles);
                    RequestClose(c);
                    closing = true;
                    return;
                }
                // After this failure the step 10 question is skipped, because it is asked only on
                // the updater path.
                TopMessage(UpdateTexts::Unsuccessful, UpdateTexts::Failure);
            }
        } else if (QFileInfo::exists(ProgramFolder + kUpdater)) {
            // 9.
            installed = RunUpdater(c, mainHost, altHost, list, local, d, startFailed);
            if (installed) {
                closing = true;
                return;
            }
        }
        // 10.
        SetProgressVisible(false);
        bool leaving = false;
        // Reached only when nothing was installed, since a successful install returns above.
        if (!checker && !installed && TimerOn(c)) {
            const int answer = AppTimedMessageBox(
                QStringLiteral("Version ") + IntToVersion(list.Tarnwick) + QStringLiteral(" is available.")
                    + CRLF
                    + QStringLiteral("Do you wish to leave this program and go to the update web site?"),
                QStringLiteral("Update needed from Version ") + ProgramVersion + BetaSuffix,
                MB_YESNO | MB_ICONQUESTION);
            if (answer == IDYES) {
                OpenUrl(c, QStringLiteral("http://") + UpdateHost);
                RequestClose(c);
                if (c.leaveForWebSite)
                    c.leaveForWebSite();
                leaving = true;
            }
        }
        // When the program stays, timers resume and users are let back on. A failed updater start
        // also blocks further checks.
        if (!leaving) {
            if (c.pauseBackgroundTimers)
                c.pauseBackgroundTimers(true);
            if (startFailed) {
                UpdateCheckBlocked = true;
                if (c.setTimer)
                    c.setTimer(false);
            }
            UsersOffRequested = false;
        }
    }
    // 11.
    UpdateMaterialDatabase(c);
}

} // namespace

void CheckForProgramUpdate(const ProgramUpdateContext &c)
{
    const SiteSettings site(c.siteFile.isEmpty() ? SiteSettingsFile() : c.siteFile);
    ThePublicKey = QByteArray::fromBase64(site.updatePublicKey().toLatin1());
    const QString mainHost = site.updateMainHost();
    const QString altHost = site.updateAltHost();
    // These early returns happen before UpdateCheckRunning is set, so a skipped check leaves it
    // untouched.
    if (c.restrictedSession || c.sharedExe || MarkerPresent(QStringLiteral("Dunel.xxx")) || mainHost.isEmpty())
        return;

    UpdateCheckRunning = true;
    SetProgressStatus(QStringLiteral("Checking program version status"));
    bool closing = false;
    {
        WaitCursor cursor;
        // Removes the updater copy left by an earlier update.
        RemoveFile(ProgramFolder + kUpdaterRun);
        if (!FolderWritable(ProgramFolder)) {
            // Nothing could be saved or installed: say so and keep the periodic check off.
            UpdateCheckBlocked = true;
            if (c.setTimer)
                c.setTimer(false);
            // Code 5 shows the rights message.
            ShowStartError(5);
        } else {
            try {
                // Any exception ends only the check; closing keeps whatever value it had reached.
                RunCheck(c, mainHost, altHost, closing);
            } catch (...) {
                // 13. The check never stops the program.
            }
        }
    }
    // Left true when the program is closing for an update.
    if (!closing)
        UpdateCheckRunning = false;
}

void InstallLatestVersion(const ProgramUpdateContext &c)
{
    const int answer = TopMessageBox(
        QStringLiteral("This will download and install the current version available") + CRLF
            + QStringLiteral("from the Internet even if the version number matches") + CRLF
            + QStringLiteral("your currently running version.") + CRLF
            + QStringLiteral("It will exit this program and restart after installation.") + CRLF + CRLF
            + QStringLiteral("Do you wish to do so now?"),
        UpdateTexts::LoadCurrentCaption, MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES)
        return;
    // The checker receives "TarnwickBeta" for a beta build and "Tarnwick" otherwise. The program
    // closes only when the checker started.
    const QString parameter = IsBetaVersion ? QStringLiteral("TarnwickBeta") : QStringLiteral("Tarnwick");
    if (RunHidden(ProgramFolder + kChecker, {parameter}))
        RequestClose(c);
    else
        TopMessage(UpdateTexts::Unsuccessful, UpdateTexts::Failure);
}
