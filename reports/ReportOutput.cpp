#include "reports/ReportOutput.h"

#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "platform/TrustedLinks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

QString ReportFileWithExtension(const QString &fileName, const QString &extension)
{
    // Only the file-name part is cut: a dot in a folder name must not move
    // the file out of its folder.
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString folder = fileName.left(slash + 1);
    const QString name = fileName.mid(slash + 1);
    if (!name.contains(QLatin1Char('.')))
        return folder + name + extension;
    return folder + TextBeforeFirstDot(name) + extension;
}

QString ReportPdfName(const QString &fileName) { return ReportFileWithExtension(fileName, QStringLiteral(".pdf")); }

QString ReportFileComponent(const QString &text)
{
    if (text.isEmpty() || text == QStringLiteral(".") || text == QStringLiteral(".."))
        return QStringLiteral("_");
    QString out = text;
    for (QChar &c : out)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    return out;
}

namespace {

// True when the descriptor's file is immutable or append-only (chattr): such
// a file, or an entry of such a folder, keeps its name.
bool KeepsItsEntries(int fd)
{
    int flags = 0;
    return fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL));
}

// True when a file renamed into the folder may take the name from what
// stands there, as the kernel allows a rename over it. A folder at the name,
// a folder the account may not write, another account's entry in a sticky
// folder, or an immutable or append-only file or folder keep it. What cannot
// be told (a file the account may not open) is left to the rename.
bool NameReplaceableAt(const HeldFolder &folder, const QString &name)
{
    struct stat at {};
    if (!folder.statAt(name, &at))
        return errno == ENOENT;
    if (S_ISDIR(at.st_mode))
        return false;
    if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    struct stat self {};
    const uid_t me = ::geteuid();
    if (folder.statSelf(&self) && (self.st_mode & S_ISVTX) && me != 0 && me != at.st_uid && me != self.st_uid)
        return false;
    const int dir = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool dirKeeps = KeepsItsEntries(dir);
    if (dir >= 0)
        ::close(dir);
    if (dirKeeps)
        return false;
    if (!S_ISREG(at.st_mode))
        return true;  // a link or a FIFO: its own flags say nothing; never opened
    const int fd = folder.openAt(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    const bool fileKeeps = KeepsItsEntries(fd);
    if (fd >= 0)
        ::close(fd);
    return !fileKeeps;
}

} // namespace

ReportFileState PrepareReportFile(const QString &file, bool forcePath)
{
    if (forcePath) {
        const QString folder = QFileInfo(file).path();
        if (!ForcePath(WithTrailingSlash(folder))) {
            TopMessage(QStringLiteral("Unable to create file: ") + file, QStringLiteral("File path/name problem"));
            return ReportFileState::PathProblem;
        }
    }
    // The old file stays until the new one is renamed over it (the writing
    // never goes through a link at the name): a run that fails leaves it as
    // it was. It is only asked, through the folder as the walk holds it,
    // whether it can be replaced. A folder the rule refuses is left to the
    // writing, which says so.
    const TrustedPath name = ResolveTrustedFolder(file);
    if (!name.ok() || name.missing)
        return ReportFileState::Ready;
    if (!NameReplaceableAt(*name.folder, name.name)) {
        TopMessage(QStringLiteral("Please close application using: ") + file, QStringLiteral("File in use"));
        return ReportFileState::InUse;
    }
    return ReportFileState::Ready;
}

void ReportFileNotWritten(const QString &file)
{
    TopMessage(QStringLiteral("Unable to create file: ") + file, QStringLiteral("File path/name problem"));
}

std::function<bool(const QString &path)> &TheReportFileOpener()
{
    static std::function<bool(const QString &)> opener = [](const QString &path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}

bool OpenReportFile(const QString &file)
{
    const QFileInfo info(file);
    if (file.isEmpty() || !info.exists() || !info.isFile())
        return false;
    const auto &open = TheReportFileOpener();
    return open && open(info.absoluteFilePath());
}
