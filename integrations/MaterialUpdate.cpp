/*
 * Brings the material database file up to the version a MaterialUpdateSource offers.
 * UpdateMaterialDatabaseFrom compares the version kept in the settings with the offer; when none
 * is kept, it reads the version from the file. It then opens a progress window and downloads the
 * archive, trying an alternate name when the first fails. InstallMaterialArchive extracts the
 * matching entry to a temporary file beside the working file and checks its kind, integrity and
 * version before writing it back: in place for SQLite, by rename for Jet. When the download or
 * install fails, the user is offered the update web site and the program is asked to close.
 */
#include "integrations/MaterialUpdate.h"

#include "common/FileHelpers.h"
#include "common/InternetDownloads.h"
#include "common/MessageBoxes.h"
#include "common/ProgramGlobals.h"
#include "common/SiteSettings.h"
#include "common/TextHelpers.h"
#include "common/UpdateProgress.h"
#include "datastore/SqliteInPlace.h"
#include "jobs/JobFileReader.h"
#include "platform/IniStore.h"
#include "platform/OwnedTemporaries.h"
#include "platform/db/Connection.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QUrl>

#include <zip.h>

#include <exception>
#include <filesystem>
#include <memory>

// The material version last stored or read. 0 means none is known, which makes
// UpdateMaterialDatabaseFrom read the file itself.
int MatlAdminVersion = 0;

namespace {

Q_LOGGING_CATEGORY(lcMaterialUpdate, "tarnwick.materialupdate")

const QString kReport = QStringLiteral("Report");
const QString kMatlDirFile = QStringLiteral("MatlDirFile");
const QString kMatlAdminVersion = QStringLiteral("MatlAdminVersion");
// Bytes. DownloadArchive rejects anything smaller, e.g. a 4000-byte page fails and a 12000-byte
// archive passes.
constexpr qint64 kMinimumArchiveSize = 10000;
// Far above any material file: a larger entry (a zip bomb) is not extracted.
constexpr zip_uint64_t kMaximumEntrySize = zip_uint64_t(1) << 30;

// Sets the optional error text and returns false, so callers can write return Fail(...).
bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Keeps the global and the settings store in step, saving at once.
void StoreMatlAdminVersion(int version)
{
    MatlAdminVersion = version;
    IniStore ini = IniStore::forKey(RegistryKeyName);
    ini.writeInteger(kReport, kMatlAdminVersion, version);
    ini.save();
}

// The text after the last "/" or "\": archives made elsewhere use either.
QString BaseName(const QString &entryName)
{
    // lastIndexOf gives -1 when neither separator occurs, so mid(0) returns the whole name. For
    // "data\sub/Matl.mdb" the slash at 8 beats the backslash at 4, giving "Matl.mdb".
    const qsizetype slash = std::max(entryName.lastIndexOf('/'), entryName.lastIndexOf('\\'));
    return entryName.mid(slash + 1);
}

// Closes the archive on every return of ExtractMaterialEntry, the early failures included.
struct ZipArchive {
    zip_t *handle = nullptr;
    ~ZipArchive()
    {
        if (handle)
            zip_discard(handle);  // read only: nothing to write back
    }
};

// Closes the open entry on every return, including a failed read.
struct ZipEntry {
    zip_file_t *handle = nullptr;
    ~ZipEntry()
    {
        if (handle)
            zip_fclose(handle);
    }
};

// Turns a zip_open error code into text through a temporary zip_error_t, which is released before
// returning.
QString ZipErrorText(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

// Holds a reference, so the path must outlive this guard, as the local copy in
// InstallMaterialArchive does.
struct RemoveOnExit {
    const QString &path;
    ~RemoveOnExit() { QFile::remove(path); }
};

bool DownloadArchive(const QString &url, const QString &target, qint64 expectedSize)
{
    bool ok = false;
    try {
        // The progress window's warning label is passed to the download when that window exists;
        // otherwise null.
        QWidget *warning = frmUpdating ? frmUpdating->lblWarn : nullptr;
        ok = DownloadUrlToFile(url, target, ProgressBar(), warning, expectedSize);
    } catch (const DownloadError &e) {
        qCWarning(lcMaterialUpdate).noquote() << "download of" << url << "failed:" << e.what();
        ok = false;
    }
    // A small file is the server's error page, not the archive.
    return ok && !AbortRequested && QFileInfo(target).size() >= kMinimumArchiveSize;
}

// Steps of the update after the progress window opened: the download (main
// name, then the alternate one) and the extraction, checks and write-back.
bool DownloadAndInstall(const MaterialUpdateSource &source, const QString &material)
{
    using namespace MaterialUpdateTexts;
    // The default data folder may be the program folder, every user writing
    // it: whatever stands at the name goes (a link itself, never what it leads
    // to), and the download replaces the name through the held folder.
    const QString archive = WithTrailingSlash(DefaultDataFolder) + ArchiveName;
    RemoveFileAtName(archive);
    SetProgressStatus2(Downloading);
    ShowProgressBar(true);
    ShowAbortButton(true);
    SetProgressWarning(QStringLiteral("Check Firewall settings for ") + ArchiveName);
    // Reset before the first attempt so an earlier abort does not cancel this update. The
    // alternate name is tried only when the user did not abort.
    AbortRequested = false;
    const QString base = QStringLiteral("http://") + source.updateHost + '/';
    bool downloaded = DownloadArchive(base + ArchiveName, archive, source.lumarestDataSize);
    if (!downloaded && !AbortRequested)
        downloaded = DownloadArchive(base + QStringLiteral("BrenMatl") + source.altSuffix + QStringLiteral(".zip"),
                                     archive, source.lumarestDataSize);
    if (downloaded && !AbortRequested) {
        ShowProgressBar(false);
        ShowAbortButton(false);
        // A download that reported success but left no regular file at the name skips the install.
        if (QFileInfo(archive).isFile()) {
            SetProgressStatus2(Extracting);
            QString error;
            // The offered version is stored, not the copy's own, since the check guaranteed the
            // copy is at least that version.
            if (InstallMaterialArchive(archive, material, source.lumarestDataVersion, &error)) {
                StoreMatlAdminVersion(source.lumarestDataVersion);
                return true;
            }
            // A failed install is only logged; the caller then offers the web site.
            qCWarning(lcMaterialUpdate).noquote() << "material file" << material << "not updated:" << error;
        }
    }
    return false;
}

} // namespace

// The file named in the settings wins when it exists. Otherwise the default file is used, but only
// when its path is absolute and the file exists; empty when neither applies.
QString MaterialDatabaseFile()
{
    const QString named = IniStore::forKey(RegistryKeyName).readString(kReport, kMatlDirFile).trimmed();
    if (!named.isEmpty() && QFileInfo(named).isFile())
        return named;
    const QFileInfo fallback(DefaultMaterialFile());
    return fallback.isAbsolute() && fallback.isFile() ? fallback.filePath() : QString();
}

std::optional<int> ReadMaterialAdminVersion(const QString &path, bool checkIntegrity, QString *error)
{
    const std::optional<JobFileFormat> format = JobFileFormatOf(path);
    if (!format) {
        Fail(error, QStringLiteral("The file %1 is neither a SQLite nor a Jet file.").arg(path));
        return std::nullopt;
    }
    try {
        // Jet files are read through the job-file reader; only the first System row's AdminVersion
        // is used.
        if (*format == JobFileFormat::Jet) {
            const std::unique_ptr<JobFileReader> reader = OpenJetJobFile(path);
            const JobFileTable system = reader->readTable(QStringLiteral("System"));
            if (system.rows.isEmpty()) {
                Fail(error, QStringLiteral("The file %1 has no System row.").arg(path));
                return std::nullopt;
            }
            // A value that is not a number reads as 0.
            return system.row(0).value(QStringLiteral("AdminVersion")).toInt();
        }
        Connection c;
        ConnectionSettings settings;
        settings.filePath = path;
        // Opened read-only, so reading the version never changes the file.
        settings.readOnly = true;
        c.open(settings);
        // The file comes from outside: its views and triggers may not call
        // functions with side effects.
        c.execute(QStringLiteral("PRAGMA trusted_schema=OFF"));
        // Any answer other than "ok" stops the read, and that answer becomes the error.
        if (checkIntegrity) {
            const QString result = c.scalar(QStringLiteral("PRAGMA integrity_check")).toString();
            if (result != QLatin1String("ok")) {
                Fail(error, QStringLiteral("Integrity check failed: ") + result);
                return std::nullopt;
            }
        }
        const QList<QVariantList> rows = c.rows(QStringLiteral("SELECT AdminVersion FROM System LIMIT 1"));
        if (rows.isEmpty()) {
            Fail(error, QStringLiteral("The file %1 has no System row.").arg(path));
            return std::nullopt;
        }
        return rows.first().value(0).toInt();
    } catch (const JobFileError &e) {
        Fail(error, e.message());
    } catch (const DbError &e) {
        Fail(error, QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

bool ExtractMaterialEntry(const QString &archive, const QString &materialFile, QString &copy, QString *error)
{
    copy.clear();
    const QFileInfo material(materialFile);
    // The entry is matched against the working file's name, ignoring case.
    const QString wanted = material.fileName();
    int code = 0;
    ZipArchive zip;
    // ZIP_CHECKCONS makes libzip check the archive's consistency when opening it, so a damaged
    // archive fails here.
    zip.handle = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip.handle)
        return Fail(error, QStringLiteral("The archive %1 cannot be read: %2").arg(archive, ZipErrorText(code)));

    zip_int64_t chosen = -1;
    const zip_int64_t count = zip_get_num_entries(zip.handle, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(zip.handle, zip_uint64_t(i), 0);
        if (!raw)
            continue;
        const QString name = QString::fromUtf8(raw);
        // By its base name only: no entry's folder part is ever used.
        const QString base = BaseName(name);
        // The first match is taken. A later entry with the same base name in another folder is
        // ignored, and other .mdb entries are only logged.
        if (chosen < 0 && base.compare(wanted, Qt::CaseInsensitive) == 0)
            chosen = i;
        else if (base.endsWith(QStringLiteral(".mdb"), Qt::CaseInsensitive))
            qCInfo(lcMaterialUpdate).noquote() << "archive entry" << name << "skipped: only" << wanted
                                               << "is taken";
    }
    if (chosen < 0)
        return Fail(error, QStringLiteral("The archive %1 holds no %2.").arg(archive, wanted));

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.handle, zip_uint64_t(chosen), 0, &st) != 0)
        return Fail(error, QString::fromUtf8(zip_strerror(zip.handle)));
    // The stated size is checked only when the archive gives one. The read loop below also counts
    // the bytes actually read.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaximumEntrySize)
        return Fail(error, QStringLiteral("The archive's %1 is too large.").arg(wanted));

    // Named for this computer and process: what a killed update left here
    // goes now, and this one's goes with it should it be killed too.
    const QString prefix = QStringLiteral(".TarnwickMaterial");
    RemoveStaleTemporaries(material.absolutePath(), prefix);
    QFile out(OwnedTemporaryPath(material.absolutePath(), prefix));
    // NewOnly fails rather than reuse a file already at that path.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Fail(error, QStringLiteral("Cannot create a file beside %1: %2").arg(materialFile, out.errorString()));
    // Deletes the half-written temporary on each failure return below. keep is set only after the
    // last write and the flush succeeded.
    struct RemoveUnlessKept {
        QFile &f;
        bool keep = false;
        ~RemoveUnlessKept()
        {
            if (!keep)
                f.remove();
        }
    } removeOut{out};

    ZipEntry entry;
    entry.handle = zip_fopen_index(zip.handle, zip_uint64_t(chosen), 0);
    if (!entry.handle)
        return Fail(error, QString::fromUtf8(zip_strerror(zip.handle)));
    // Reads take up to 65536 bytes each, so a 150000-byte entry needs at least three reads before
    // the 0 that ends the loop.
    QByteArray block(64 * 1024, Qt::Uninitialized);
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.handle, block.data(), zip_uint64_t(block.size()));
        if (n < 0)  // also a wrong checksum at the end
            return Fail(error, QStringLiteral("The archive's %1 cannot be read: %2")
                                   .arg(wanted, QString::fromUtf8(zip_file_strerror(entry.handle))));
        if (n == 0)
            break;
        total += zip_uint64_t(n);
        // Checked before writing, so bytes beyond the limit never reach the disk.
        if (total > kMaximumEntrySize)
            return Fail(error, QStringLiteral("The archive's %1 is too large.").arg(wanted));
        if (out.write(block.constData(), n) != n)
            return Fail(error, QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString()));
    }
    // Flushed explicitly so that a write failure, such as a full disk, is reported here as an
    // error.
    if (!out.flush())
        return Fail(error, QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString()));
    out.close();
    removeOut.keep = true;
    copy = out.fileName();
    return true;
}

bool CheckMaterialCopy(const QString &copy, const QString &materialFile, int minVersion, int *version,
                       QString *error)
{
    const std::optional<JobFileFormat> copyFormat = JobFileFormatOf(copy);
    const std::optional<JobFileFormat> liveFormat = JobFileFormatOf(materialFile);
    // The copy must be the same kind as the working file, since the write-back differs by kind. A
    // copy of unknown kind fails even when the working file's kind is unknown too.
    if (!copyFormat || copyFormat != liveFormat)
        return Fail(error, QStringLiteral("The new material file is not of the working file's kind."));
    const std::optional<int> found = ReadMaterialAdminVersion(copy, true, error);
    if (!found)
        return false;
    // E.g. an archive holding version 41 when 42 is offered is refused.
    if (*found < minVersion)
        return Fail(error, QStringLiteral("The new material file has version %1, not %2.").arg(*found).arg(minVersion));
    if (version)
        *version = *found;
    return true;
}

bool InstallMaterialArchive(const QString &archive, const QString &materialFile, int minVersion, QString *error)
{
    QString copy;
    if (!ExtractMaterialEntry(archive, materialFile, copy, error))
        return false;
    // Whatever happens below, the temporary copy goes (after a rename it is
    // gone already).
    const RemoveOnExit removeCopy{copy};
    SetProgressStatus2(MaterialUpdateTexts::Verifying);
    if (!CheckMaterialCopy(copy, materialFile, minVersion, nullptr, error))
        return false;
    // SQLite files are written back in place; the guard still removes the copy afterwards.
    if (JobFileFormatOf(materialFile) == JobFileFormat::Sqlite)
        return WriteBackSqliteInPlace(materialFile, copy, error);
    // A Jet file cannot be written here: the checked copy takes its name in
    // one step; a reader keeps the old file until it reopens.
    std::error_code ec;
    // The copy was created in the working file's folder, so this rename stays within one file
    // system.
    std::filesystem::rename(QFile::encodeName(copy).toStdString(), QFile::encodeName(materialFile).toStdString(),
                            ec);
    if (ec)
        return Fail(error, QStringLiteral("Cannot replace %1: %2").arg(materialFile, QString::fromStdString(ec.message())));
    return true;
}

bool UpdateMaterialDatabaseFrom(const MaterialUpdateSource &source)
{
    using namespace MaterialUpdateTexts;
    const QString material = MaterialDatabaseFile();
    // Reread on every call, so a version stored by another run is seen.
    MatlAdminVersion = IniStore::forKey(RegistryKeyName).readInteger(kReport, kMatlAdminVersion, 0);
    if (material.isEmpty())
        return false;
    // With no version stored, the file's own version is read and stored, so later calls compare
    // without opening the file. A negative version is not stored.
    if (MatlAdminVersion == 0) {
        // A file that cannot be read is left for the version comparison.
        const std::optional<int> found = ReadMaterialAdminVersion(material);
        if (found && *found >= MatlAdminVersion)
            StoreMatlAdminVersion(*found);
    }
    // Nothing to do when the known version already reaches the offer. E.g. stored 42 and offered
    // 42 returns false without showing any window.
    if (MatlAdminVersion >= source.lumarestDataVersion)
        return false;

    const QString n = QString::number(source.lumarestDataVersion);
    bool updated = false;
    // The progress window stays open across both downloads and the install, and is closed before
    // any question.
    ShowProgress(source.owner, ProgressCaption);
    SetProgressStatus(QStringLiteral("Version ") + n + QStringLiteral(" available"));
    // Errors of the download and the unpacking only mean no update.
    try {
        // Without a default data folder nothing is downloaded, and the question below follows at
        // once.
        if (!DefaultDataFolder.isEmpty())
            updated = DownloadAndInstall(source, material);
    } catch (const std::exception &e) {
        qCWarning(lcMaterialUpdate).noquote() << "material file" << material << "not updated:" << e.what();
    }
    CloseProgress();

    // When TerminateRequested is already set, the program is closing, so no question is asked.
    if (!updated && !TerminateRequested) {
        // The normal cursor over the caller's hourglass while the question waits.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const int answer = TopMessageBox(QStringLiteral("Data Version ") + n + QStringLiteral(" is available.") + CRLF
                                             + QStringLiteral("Do you wish to leave this program and go to the "
                                                              "update web site?"),
                                         QStringLiteral("Update needed to Data Version ") + n,
                                         MB_YESNO | MB_ICONQUESTION);
        QApplication::restoreOverrideCursor();
        // The caller's callbacks take over when given; without openUrl the desktop's default
        // handler opens the site. TerminateRequested is set before requestClose, so anything
        // requestClose triggers already sees it.
        if (answer == IDYES) {
            const QString site = QStringLiteral("http://") + source.updateHost;
            if (source.openUrl)
                source.openUrl(site);
            else
                QDesktopServices::openUrl(QUrl(site));
            TerminateRequested = true;
            if (source.requestClose)
                source.requestClose();
        }
    }
    return updated;
}
