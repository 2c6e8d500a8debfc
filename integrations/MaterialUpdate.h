#pragma once
// The sibling program's material database (Matl.mdb) kept up to date from the
// update server. A newer "BrenMatl.zip" is downloaded into the default data
// folder; the one entry named as the working file is extracted beside it
// under a temporary name and checked (it comes unsigned over plain HTTP);
// only a copy that passes replaces the working file. A SQLite file is written
// into in place, so the copies of this program and the sibling that hold it
// open keep valid handles; a Jet file, which nothing here can write, is
// replaced by a rename. Any failure leaves the working file and the stored
// version as they were and removes the temporary copy.

#include <QString>
#include <functional>
#include <optional>

class QWidget;

// The working material file's version, as stored in Report\MatlAdminVersion
// of the product key (kept for the rest of the run).
extern int MatlAdminVersion;

// What the last update check found, and what the caller lends the update.
struct MaterialUpdateSource {
    QString updateHost;                    // host[/path] the check chose
    QString altSuffix = QStringLiteral("_Alt");
    int lumarestDataVersion = 0;           // 0: no version list read in this run
    qint64 lumarestDataSize = 0;           // expected size of the archive
    QWidget *owner = nullptr;              // of the progress window
    std::function<void()> requestClose;    // posts WM_CLOSE to the main window
    std::function<bool(const QString &url)> openUrl;  // empty: the desktop's browser
};

namespace MaterialUpdateTexts {
inline const QString ArchiveName = QStringLiteral("BrenMatl.zip");
inline const QString ProgressCaption = QStringLiteral("Updating Material file");
inline const QString Downloading = QStringLiteral("Downloading material file . .");
inline const QString Extracting = QStringLiteral("Extracting material file . .");
inline const QString Verifying = QStringLiteral("Verifying material file . .");
} // namespace MaterialUpdateTexts

// The working material file: Report\MatlDirFile of the product key when it
// names an existing file, else DefaultMaterialFile() when that exists; empty
// when there is none.
QString MaterialDatabaseFile();

// System.AdminVersion (first row) of a SQLite or Jet file, the kind told by
// its first bytes. A SQLite file is opened read-only without trusting its
// schema; with checkIntegrity it must also pass PRAGMA integrity_check. None,
// with the reason in error, when the file cannot be read that way.
std::optional<int> ReadMaterialAdminVersion(const QString &path, bool checkIntegrity = false,
                                            QString *error = nullptr);

// Extracts the one archive entry whose base name equals the material file's
// name (ignoring case) beside the material file under a temporary name, which
// is returned in copy. Other ".mdb" entries are skipped and logged. False,
// with the reason in error and no file left behind, for an archive that
// cannot be read or has no such entry.
bool ExtractMaterialEntry(const QString &archive, const QString &materialFile, QString &copy,
                          QString *error = nullptr);

// The copy is readable, of the material file's own kind (SQLite or Jet), a
// SQLite copy passes its integrity check, and its AdminVersion is at least
// minVersion. The version read is returned in version.
bool CheckMaterialCopy(const QString &copy, const QString &materialFile, int minVersion, int *version = nullptr,
                       QString *error = nullptr);

// Extracts, checks and puts the archive's material file in place. The
// temporary copy never stays behind; on failure the material file is as it
// was.
bool InstallMaterialArchive(const QString &archive, const QString &materialFile, int minVersion,
                            QString *error = nullptr);

// The whole update: the material file, its stored version (read from the
// file when 0), and when the server's is newer the download, the checks and
// the write-back, with the progress window and, when it did not succeed, the
// question whether to go to the update web site. True when the file was
// updated.
bool UpdateMaterialDatabaseFrom(const MaterialUpdateSource &source);
