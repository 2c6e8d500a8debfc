/*
 * Builds a file address for a help topic page and opens it in the user's browser. HelpFolderOf
 * turns the help location into the folder of the pages. HelpTopicUrl splits off any anchor, joins
 * the page to that folder, and rejects a page that cleans to a path outside it. ShowHelpTopic
 * checks that the page exists, then hands its address to QDesktopServices, showing a box when
 * either step fails.
 */
#include "common/HelpTopics.h"
#include "common/MessageBoxes.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace {
QString HelpFolderOf(const QString &helpLocation)
{
    const QFileInfo info(helpLocation);
    // A folder, or a text ending in "/", is taken as the help folder itself.
    if (info.isDir() || helpLocation.endsWith('/'))
        return QDir::cleanPath(info.absoluteFilePath());
    const QString suffix = info.suffix();
    QString folder = info.absoluteFilePath();
    // The extension and its dot are cut, so "/opt/t/Tarnwick.chm" gives "/opt/t/Tarnwick".
    if (!suffix.isEmpty())
        folder.chop(suffix.size() + 1);
    return QDir::cleanPath(folder);
}
} // namespace

QUrl HelpTopicUrl(const QString &helpLocation, const QString &topicPage)
{
    if (helpLocation.isEmpty() || topicPage.trimmed().isEmpty())
        return QUrl();
    QString page = topicPage.trimmed();
    QString anchor;
    if (const qsizetype hash = page.indexOf('#'); hash >= 0) {
        anchor = page.mid(hash + 1);
        page = page.left(hash);
    }
    if (page.isEmpty())
        return QUrl();
    const QString folder = HelpFolderOf(helpLocation);
    const QString file = QDir::cleanPath(folder + '/' + page);
    // A topic names a page inside the help folder, never anything else.
    if (!file.startsWith(folder + '/'))
        return QUrl();
    QUrl url = QUrl::fromLocalFile(file);
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

bool ShowHelpTopic(QWidget *owner, const QString &helpLocation, const QString &topicPage)
{
    Q_UNUSED(owner);
    const QUrl url = HelpTopicUrl(helpLocation, topicPage);
    if (url.isEmpty())
        return false;
    const QString file = url.toLocalFile();
    // Checked before opening, so a missing page gets this box rather than whatever the browser
    // would show.
    if (!QFileInfo(file).isFile()) {
        TopMessage(QStringLiteral("The help page ") + file + QStringLiteral(" could not be found."),
                   HelpMissingCaption);
        return false;
    }
    if (QDesktopServices::openUrl(url))
        return true;
    TopMessage(QStringLiteral("No browser could open the help page ") + file + QLatin1Char('.'), HelpMissingCaption);
    return false;
}
