#pragma once
// A connection of SQLite's own API, closed when it goes: for the file-level
// work (copies, checks) that runs beside the program's connections.

#include "platform/TrustedLinks.h"

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

// A SQLite file as the file-level routines are given it: a name in a folder
// the walk of TrustedLinks.h holds (SQLite reaches it through the folder's
// descriptor, HeldFolder::procPath), or a plain name (a file of the
// program's own, tests). shown is the name messages give: never the /proc
// one.
struct SqliteFileName {
    HeldFolderPtr folder;  // null for a plain name
    QString name;          // the part in folder, or the whole plain name
    QString shown;

    SqliteFileName(const QString &plain) : name(plain), shown(plain) {}  // NOLINT: a plain name as it stands
    SqliteFileName(HeldFolderPtr held, const QString &part, const QString &shownAs = QString())
        : folder(std::move(held)), name(part), shown(shownAs.isEmpty() && folder ? folder->shown(part) : shownAs)
    {
    }
    // What a walk answered: its folder, its last part, its path.
    static SqliteFileName Of(const TrustedPath &resolved)
    {
        return SqliteFileName(resolved.folder, resolved.name, resolved.path);
    }
    // What SQLite is given.
    QString open() const { return folder ? folder->procPath(name) : name; }
    // The file's status: in a held folder the name itself (a link not
    // followed); a plain name followed as before.
    bool stat(struct stat *st) const
    {
        if (folder)
            return folder->statAt(name, st);
        return ::stat(QFile::encodeName(name).constData(), st) == 0;
    }
    // True when the running account may write the file (the name itself in
    // a held folder).
    bool writable() const
    {
        if (folder)
            return ::faccessat(folder->fd(), QFile::encodeName(name).constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
        return ::access(QFile::encodeName(name).constData(), W_OK) == 0;
    }
    // Removes the name (a file or a link, never followed).
    bool remove() const
    {
        return folder ? folder->removeAt(name) : ::unlink(QFile::encodeName(name).constData()) == 0;
    }
};

struct SqliteHandle {
    sqlite3 *db = nullptr;
    // The folder SQLite reaches the file through, held as long as the
    // connection is open (closed first: members go after the body).
    HeldFolderPtr folder;
    SqliteHandle() = default;
    SqliteHandle(const SqliteHandle &) = delete;
    SqliteHandle &operator=(const SqliteHandle &) = delete;
    ~SqliteHandle()
    {
        if (db)
            sqlite3_close(db);
    }
};
