#include "platform/db/HeldSqliteVfs.h"

#include <QUrl>

#include <cstring>
#include <mutex>

namespace {

sqlite3_vfs *Base = nullptr;
sqlite3_vfs HeldVfs;

constexpr char kHeldPrefix[] = "/proc/self/fd/";

// "/proc/self/fd/<digits>/<one part>": nothing else is taken as it stands.
bool HeldName(const char *name)
{
    const size_t prefix = sizeof kHeldPrefix - 1;
    if (!name || std::strncmp(name, kHeldPrefix, prefix) != 0)
        return false;
    const char *p = name + prefix;
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (*p != '/' || !p[1])
        return false;
    const char *part = p + 1;
    return !std::strchr(part, '/') && std::strcmp(part, ".") != 0 && std::strcmp(part, "..") != 0;
}

int HeldFullPathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    if (HeldName(name)) {
        const size_t n = std::strlen(name);
        if (n + 1 > size_t(size))
            return SQLITE_CANTOPEN;
        std::memcpy(out, name, n + 1);
        return SQLITE_OK;
    }
    const int rc = Base->xFullPathname(Base, name, size, out);
    return rc == SQLITE_OK_SYMLINK ? SQLITE_CANTOPEN_SYMLINK : rc;
}

// SQLite's unix VFS keeps a file's descriptor after three pointers (its
// methods, its VFS, its inode record), as it has since 3.7. A layout that
// changed reads a descriptor of another file or none: the identity then
// differs from the caller's, which refuses, never accepts.
struct UnixFilePrefix {
    const void *methods;
    void *vfs;
    void *inode;
    int h;
};

} // namespace

const char *HeldSqliteVfsName()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        // The default VFS (the unix one in the program), as the buffered layer
        // and the no-follow VFS before it sat on: a layer a test registers as
        // the default stays below.
        if (sqlite3_initialize() != SQLITE_OK || !(Base = sqlite3_vfs_find(nullptr)))
            return;
        HeldVfs = *Base;  // its own data too: the unix VFS keeps its locking style there
        HeldVfs.pNext = nullptr;
        HeldVfs.zName = "tarnwick-held";
        HeldVfs.xFullPathname = HeldFullPathname;
        registered = sqlite3_vfs_register(&HeldVfs, 0) == SQLITE_OK;
    });
    return registered ? HeldVfs.zName : nullptr;
}

QString HeldSqliteUri(const QString &name)
{
    return QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(name, "/"))
           + QStringLiteral("?vfs=") + QString::fromLatin1(HeldSqliteVfsName());
}

int SqliteMainDescriptor(sqlite3 *db, const char *layer, sqlite3_file *(*unwrap)(sqlite3_file *))
{
    sqlite3_file *file = nullptr;
    sqlite3_vfs *vfs = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods || sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs
        || !vfs->zName)
        return -1;
    const char *held = HeldSqliteVfsName();
    if (layer && unwrap && std::strcmp(vfs->zName, layer) == 0)
        file = unwrap(file);
    else if (std::strcmp(vfs->zName, "unix") != 0 && (!held || std::strcmp(vfs->zName, held) != 0))
        return -1;
    return file ? reinterpret_cast<const UnixFilePrefix *>(file)->h : -1;
}

bool SqliteOpenedFileIs(sqlite3 *db, const struct stat &st, const char *layer,
                        sqlite3_file *(*unwrap)(sqlite3_file *))
{
    const int fd = SqliteMainDescriptor(db, layer, unwrap);
    struct stat opened {};
    return fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev
           && opened.st_ino == st.st_ino;
}
