#include "platform/db/HeldSqliteVfs.h"

#include "platform/TrustedLinks.h"

#include <QLoggingCategory>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHeldSqlite, "tarnwick.sqlite")

namespace {

sqlite3_vfs *Base = nullptr;
sqlite3_vfs HeldVfs;
bool BaseIsUnix = false;

constexpr char kHeldPrefix[] = "/proc/self/fd/";
constexpr const char *kSuffixes[] = {"-journal", "-wal", "-shm"};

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

// --- What stands beside a database --------------------------------------
//
// SQLite uses whatever it finds at "<file>-journal" (played back before the
// first read, or reused at the next write) and "<file>-wal" (checkpointed
// into the file), and opens and removes the "super-journal" a hot journal
// names, whoever made them. In a folder other accounts may write, that lets
// an account that may not write a database change it. So a main journal is
// used only when its maker may write the database, the program never uses a
// write-ahead log, and never a super-journal (it never commits across
// attached files).

// The names of the databases this VFS opened: only they and their own
// journals are looked at or removed by name.
std::mutex OpenedMutex;
std::set<std::string> OpenedDatabases;

void NoteOpenedDatabase(const char *name)
{
    std::lock_guard<std::mutex> lock(OpenedMutex);
    OpenedDatabases.insert(name);
}

bool EndsWith(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// The database a companion name belongs to ("<db>-journal" -> "<db>"),
// empty when it is none of a database's own companions.
std::string DatabaseOfCompanion(const std::string &name, const char **suffixFound = nullptr)
{
    for (const char *suffix : kSuffixes)
        if (EndsWith(name, suffix)) {
            if (suffixFound)
                *suffixFound = suffix;
            return name.substr(0, name.size() - std::strlen(suffix));
        }
    return std::string();
}

// A name SQLite may look at or remove: a database this VFS opened, or one
// of that database's own companions.
bool NameOfOpenedDatabase(const char *name)
{
    if (!name)
        return false;
    const std::string n = name;
    const std::string db = DatabaseOfCompanion(n);
    std::lock_guard<std::mutex> lock(OpenedMutex);
    return OpenedDatabases.count(n) || (!db.empty() && OpenedDatabases.count(db));
}

// The journal entry each name was last opened as: removed by name only while
// the name still holds it.
std::map<std::string, std::pair<dev_t, ino_t>> OpenedJournals;

void NoteOpenedJournal(const std::string &name, const struct stat &st)
{
    std::lock_guard<std::mutex> lock(OpenedMutex);
    OpenedJournals[name] = {st.st_dev, st.st_ino};
}

// The last refusal on this thread, with the database it was for, until the
// caller's error report takes it.
struct Refusal {
    std::string database;
    QString text;
};
thread_local Refusal LastRefusal;

// Entries refused and logged already (device, inode, what was said): each
// logged once.
std::mutex LoggedMutex;
std::set<std::tuple<dev_t, ino_t, std::string>> Logged;

std::string LeafOf(const std::string &name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Every refusal said in this run, so that a message that carries one can be
// told apart from a damaged file's.
std::mutex SaidMutex;
std::set<QString> Said;

int Refuse(const std::string &database, const QString &text, const struct stat *entry)
{
    LastRefusal = Refusal{database, text};
    {
        std::lock_guard<std::mutex> lock(SaidMutex);
        Said.insert(text);
    }
    bool first = true;
    if (entry) {
        std::lock_guard<std::mutex> lock(LoggedMutex);
        first = Logged.insert({entry->st_dev, entry->st_ino, text.toStdString()}).second;
    }
    if (first)
        qCWarning(lcHeldSqlite).noquote() << text;
    return SQLITE_CANTOPEN;
}

// The folder a name is in, as a descriptor (the held one for a held name,
// opened otherwise), and the name's last part.
struct Place {
    int dirfd = -1;
    bool owned = false;
    std::string leaf;
    Place() = default;
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;
    ~Place()
    {
        if (owned && dirfd >= 0)
            ::close(dirfd);
    }
};

bool PlaceOf(const char *name, Place &place)
{
    const std::string n = name;
    const size_t slash = n.rfind('/');
    place.leaf = slash == std::string::npos ? n : n.substr(slash + 1);
    if (HeldName(name)) {
        place.dirfd = std::atoi(name + sizeof kHeldPrefix - 1);
        return true;
    }
    const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : n.substr(0, slash);
    place.dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    place.owned = true;
    return place.dirfd >= 0;
}

bool AccountInGroup(uid_t uid, gid_t gid)
{
    std::vector<char> buffer(16384);
    struct passwd pw {}, *found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (pw.pw_gid == gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count), gid_t(0));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i)
        if (groups[size_t(i)] == gid)
            return true;
    return false;
}

// The descriptor of a unix file (see UnixFilePrefix); -1 when the base VFS
// is not the unix one.
int UnixDescriptor(sqlite3_file *file)
{
    return BaseIsUnix && file && file->pMethods ? reinterpret_cast<const UnixFilePrefix *>(file)->h : -1;
}

// A main journal: looked at in its folder before anything opens it (SQLite's
// own open, run as root, would make it the database owner's), made by this
// VFS when missing, and confirmed after SQLite's open to be the entry that
// was looked at.
int OpenMainJournal(const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    const std::string journal = name;
    const std::string database = DatabaseOfCompanion(journal);
    const std::string leaf = LeafOf(journal), dbLeaf = LeafOf(database);
    Place place;
    struct stat db {};
    if (database.empty() || !EndsWith(journal, "-journal") || !PlaceOf(name, place)
        || ::fstatat(place.dirfd, dbLeaf.c_str(), &db, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(db.st_mode))
        return SQLITE_CANTOPEN;
    const QString shownJournal = QString::fromStdString(leaf), shownDb = QString::fromStdString(dbLeaf);
    struct stat entry {};
    if (::fstatat(place.dirfd, leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !(flags & SQLITE_OPEN_CREATE))
            return SQLITE_CANTOPEN;
        // Made here, never one another account placed at the name meanwhile.
        const int fd =
            ::openat(place.dirfd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return SQLITE_CANTOPEN;
        // As the unix VFS makes a journal: the database's mode, and its
        // owner when running as root, so that its other users may roll it
        // back.
        ::fchmod(fd, db.st_mode & 0777);
        if (::geteuid() == 0 && ::fchown(fd, db.st_uid, db.st_gid) != 0) {
        }
        const bool made = ::fstat(fd, &entry) == 0;
        ::close(fd);
        if (!made)
            return SQLITE_CANTOPEN;
    } else if (!S_ISREG(entry.st_mode)) {
        return Refuse(database,
                      QStringLiteral("The file %1 beside %2 is not a regular file; it was not used and nothing was "
                                     "written.")
                          .arg(shownJournal, shownDb),
                      &entry);
    } else if (!SqliteFileMakerMayWrite(entry.st_uid, db)) {
        return Refuse(database,
                      QStringLiteral("The file %1 beside %2 was made by %3, who may not write %2; it was not used "
                                     "and nothing was written.")
                          .arg(shownJournal, shownDb, AccountName(entry.st_uid)),
                      &entry);
    }
    const int rc = Base->xOpen(Base, name, file, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    struct stat opened {};
    const int fd = UnixDescriptor(file);
    if (BaseIsUnix
        && (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino)) {
        file->pMethods->xClose(file);
        file->pMethods = nullptr;
        // What is there now is looked at again when it is next met.
        return Refuse(database,
                      QStringLiteral("The file %1 beside %2 changed while it was opened; it was not used and nothing "
                                     "was written.")
                          .arg(shownJournal, shownDb),
                      nullptr);
    }
    NoteOpenedJournal(journal, entry);
    return SQLITE_OK;
}

int HeldOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    if (flags & SQLITE_OPEN_SUPER_JOURNAL)
        return SQLITE_CANTOPEN;
    if (flags & SQLITE_OPEN_WAL) {
        const std::string wal = name ? name : "";
        const std::string database = DatabaseOfCompanion(wal);
        return Refuse(database,
                      QStringLiteral("The file %1 beside %2 was not used: the program keeps no write-ahead log; "
                                     "nothing was written.")
                          .arg(QString::fromStdString(LeafOf(wal)), QString::fromStdString(LeafOf(database))),
                      nullptr);
    }
    if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL))
        return OpenMainJournal(name, file, flags, outFlags);
    const int rc = Base->xOpen(Base, name, file, flags, outFlags);
    if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_MAIN_DB)) {
        NoteOpenedDatabase(name);
        if (LastRefusal.database == name)
            LastRefusal = Refusal{};
    }
    return rc;
}

int HeldDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    if (!NameOfOpenedDatabase(name))
        return SQLITE_IOERR_DELETE;
    // A journal whose name now holds another entry (put there since it was
    // opened) is not SQLite's to remove: it stays, and is judged by its
    // maker when it is next met.
    std::optional<std::pair<dev_t, ino_t>> opened;
    {
        std::lock_guard<std::mutex> lock(OpenedMutex);
        const auto it = OpenedJournals.find(name);
        if (it != OpenedJournals.end())
            opened = it->second;
    }
    if (opened) {
        Place place;
        struct stat st {};
        if (PlaceOf(name, place) && ::fstatat(place.dirfd, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && std::pair{st.st_dev, st.st_ino} != *opened)
            return SQLITE_OK;
    }
    return Base->xDelete(Base, name, syncDir);
}

int HeldAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    if (!NameOfOpenedDatabase(name)) {
        *out = 0;
        return SQLITE_OK;
    }
    return Base->xAccess(Base, name, flags, out);
}

int KeepOwner(int, uid_t, gid_t)
{
    return 0;
}

} // namespace

bool SqliteFileMakerMayWrite(uid_t maker, const struct stat &database)
{
    if (maker == 0 || maker == ::geteuid())
        return true;
    const mode_t mode = database.st_mode;
    if (mode & S_IWOTH)
        return true;
    if (maker == database.st_uid && (mode & S_IWUSR))
        return true;
    return (mode & S_IWGRP) && AccountInGroup(maker, database.st_gid);
}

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
        BaseIsUnix = Base->zName && std::strcmp(Base->zName, "unix") == 0;
        HeldVfs = *Base;  // its own data too: the unix VFS keeps its locking style there
        HeldVfs.pNext = nullptr;
        HeldVfs.zName = "tarnwick-held";
        HeldVfs.xFullPathname = HeldFullPathname;
        HeldVfs.xOpen = HeldOpen;
        HeldVfs.xDelete = HeldDelete;
        HeldVfs.xAccess = HeldAccess;
        // The unix VFS hands every journal it opens as root to the database's
        // owner, one another account planted too: this VFS makes journals
        // itself, and SQLite changes no file's owner.
        if (BaseIsUnix)
            Base->xSetSystemCall(Base, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(&KeepOwner));
        registered = sqlite3_vfs_register(&HeldVfs, 0) == SQLITE_OK;
    });
    return registered ? HeldVfs.zName : nullptr;
}

QString HeldSqliteVfsProblem()
{
    if (!HeldSqliteVfsName())
        return QStringLiteral("SQLite's file layer could not be set up.");
    if (!BaseIsUnix)
        return QStringLiteral("SQLite's default file layer is not the unix one.");
    return QString();
}

QString HeldSqliteUri(const QString &name)
{
    return QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(name, "/"))
           + QStringLiteral("?vfs=") + QString::fromLatin1(HeldSqliteVfsName());
}

QString TakeHeldSqliteRefusal(sqlite3 *db)
{
    const char *name = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!name || LastRefusal.text.isEmpty() || LastRefusal.database != name)
        return QString();
    const QString text = LastRefusal.text;
    LastRefusal = Refusal{};
    return text;
}

QString HeldSqliteRefusalIn(const QString &message)
{
    if (message.isEmpty())
        return QString();
    std::lock_guard<std::mutex> lock(SaidMutex);
    for (const QString &text : Said)
        if (message.contains(text))
            return text;
    return QString();
}

QString SqliteErrorText(sqlite3 *db)
{
    if (!db)
        return QStringLiteral("out of memory");
    const QString refused = TakeHeldSqliteRefusal(db);
    return refused.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(db)) : refused;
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
    // A held file is the default VFS's: read as a unix one only when it is.
    if (std::strcmp(vfs->zName, "unix") != 0 && !BaseIsUnix)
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
