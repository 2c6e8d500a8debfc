#include "reports/ReportOutput.h"

#include "common/FileHelpers.h"
#include "common/MessageBoxes.h"
#include "platform/TrustedLinks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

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

ReportFileState PrepareReportFile(const QString &file, bool forcePath)
{
    if (forcePath) {
        const QString folder = QFileInfo(file).path();
        if (!ForcePath(WithTrailingSlash(folder))) {
            TopMessage(QStringLiteral("Unable to create file: ") + file, QStringLiteral("File path/name problem"));
            return ReportFileState::PathProblem;
        }
    }
    // The report's folder may be one every user writes (the program
    // folder): whatever stands at the name goes through the folder as the
    // walk holds it, a link itself and never what it leads to. A folder the
    // rule refuses is left to the writing, which says so.
    const TrustedPath name = ResolveTrustedFolder(file);
    if (!name.ok() || name.missing)
        return ReportFileState::Ready;
    if (!name.folder->removeAt(name.name) && name.folder->statAt(name.name, nullptr)) {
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
