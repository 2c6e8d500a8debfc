/*
 * Finds a file to read in a folder by its name, trying the exact spelling first and then other
 * spellings that differ only in case. FindFileToRead first holds the folder by its path, while
 * FindFileToReadAt takes a folder the caller already holds; both go through FindIn, which asks
 * FileAt about each spelling. FileAt accepts a regular file, or a link that ResolveTrustedPathAt
 * resolves to a regular file. ReadFoundFile then reads through the held folder and name in the
 * result, not through the path again.
 */
#include "common/FoundFiles.h"

#include "common/FileHelpers.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <sys/stat.h>

namespace {

// The entry at that spelling, when it is a file to read.
FoundFile FileAt(const HeldFolderPtr &folder, const QString &entry, const QString &shown)
{
    FoundFile out;
    struct stat st {};
    if (!folder->statAt(entry, &st))
        return out;
    if (S_ISREG(st.st_mode)) {
        out.folder = folder;
        out.name = entry;
        out.path = shown;
        return out;
    }
    if (!S_ISLNK(st.st_mode))
        return out;  // a folder, a FIFO or a device is no file to read
    // For a link, the result names the target's entry in the target's own folder, while path keeps
    // the spelling in the folder asked, for messages.
    const TrustedPath to = ResolveTrustedPathAt(folder, entry);
    if (!to.ok()) {
        LogUntrustedLinkOnce(to, QStringLiteral("reading ") + shown);
        return out;
    }
    if (to.missing || !S_ISREG(to.st.st_mode))
        return out;
    out.folder = to.folder;
    out.name = to.name;
    out.path = shown;
    return out;
}

FoundFile FindIn(const HeldFolderPtr &folder, const QString &name, const QString &shownFolder)
{
    // A name holding "/" is refused: it must be a single entry of this folder.
    if (!folder || name.isEmpty() || name.contains(QLatin1Char('/')))
        return FoundFile();
    FoundFile found = FileAt(folder, name, shownFolder + name);
    if (found.found())
        return found;
    // Other spellings in order: the first that is a file to read.
    QStringList others;
    for (const QString &entry : folder->entries())
        if (entry != name && QString::compare(entry, name, Qt::CaseInsensitive) == 0)
            others << entry;
    // Sorting makes the pick among several case variants, such as "A.ini" and "a.INI" when "a.ini"
    // is no file, independent of the order entries() returns.
    others.sort();
    for (const QString &entry : others) {
        found = FileAt(folder, entry, shownFolder + entry);
        if (found.found())
            return found;
    }
    return FoundFile();
}

} // namespace

FoundFile FindFileToRead(const QString &folder, const QString &name)
{
    // A folder of only blanks counts as none, so nothing is held or logged.
    if (folder.trimmed().isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')))
        return FoundFile();
    const TrustedPath held = HoldTrustedFolder(folder);
    if (!held.ok()) {
        LogUntrustedLinkOnce(held, QStringLiteral("reading ") + WithTrailingSlash(folder) + name);
        return FoundFile();
    }
    return FindIn(held.folder, name, WithTrailingSlash(folder));
}

FoundFile FindFileToReadAt(const HeldFolderPtr &folder, const QString &name)
{
    return folder ? FindIn(folder, name, WithTrailingSlash(folder->path())) : FoundFile();
}

NameRead ReadFoundFile(const FoundFile &file, QByteArray *bytes, QString *error, qint64 maxBytes)
{
    if (!file.found())
        return NameRead::Missing;
    return ReadFileAt(*file.folder, file.name, bytes, nullptr, error, maxBytes);
}

bool MarkerFilePresent(const QString &folder, const QString &name)
{
    return FindFileToRead(folder, name).found();
}

void LogUntrustedLinkOnce(const TrustedPath &resolved, const QString &what)
{
    if (resolved.untrustedLink.isEmpty())
        return;
    static QMutex lock;
    static QSet<QString> logged;
    {
        // The key joins the link and the owner's number, so the same link made by a different
        // account is logged again.
        const QString key = resolved.untrustedLink + QLatin1Char('\n') + QString::number(resolved.untrustedOwner);
        // The lock covers only the set, and LogUntrustedLink runs after it is released.
        QMutexLocker hold(&lock);
        if (logged.contains(key))
            return;
        logged.insert(key);
    }
    LogUntrustedLink(resolved, what);
}
