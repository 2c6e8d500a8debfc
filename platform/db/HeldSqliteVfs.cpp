#include "platform/db/HeldSqliteVfs.h"

#include "platform/TrustedLinks.h"

#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/xattr.h>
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

// --- Who may write a file, as the kernel answers it ----------------------

constexpr unsigned kWrite = 2;

// A file's owner, group, mode and access list (acl(5)).
struct FileAccess {
    struct stat st {};
    bool hasList = false;  // an access list beyond the mode's three entries
    unsigned groupEntry = 0, mask = 7;
    std::vector<std::pair<uid_t, unsigned>> users;
    std::vector<std::pair<gid_t, unsigned>> groups;

    unsigned other() const { return st.st_mode & 7; }
    // What the owning group's entry grants (the mode's group bits without a list).
    unsigned owningGroup() const { return hasList ? groupEntry & mask : (st.st_mode >> 3) & 7; }
};

unsigned PermsOf(acl_entry_t entry)
{
    acl_permset_t set = nullptr;
    if (acl_get_permset(entry, &set) != 0)
        return 0;
    return (acl_get_perm(set, ACL_READ) == 1 ? 4u : 0u) | (acl_get_perm(set, ACL_WRITE) == 1 ? 2u : 0u)
           | (acl_get_perm(set, ACL_EXECUTE) == 1 ? 1u : 0u);
}

// The access of the file a descriptor holds (any descriptor, O_PATH too: the
// list is read through /proc/self/fd). False when its list cannot be read:
// such a file is judged by nobody's guess.
bool ReadFileAccess(int fd, FileAccess &out)
{
    out = FileAccess{};
    if (fd < 0 || ::fstat(fd, &out.st) != 0)
        return false;
    const std::string path = kHeldPrefix + std::to_string(fd);
    acl_t list = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!list)
        return errno == ENOTSUP || errno == ENOSYS;  // a file system without lists: the mode alone
    acl_entry_t entry = nullptr;
    bool ok = true;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0) {
            ok = false;
            break;
        }
        const unsigned perms = PermsOf(entry);
        if (tag == ACL_GROUP_OBJ) {
            out.groupEntry = perms;
        } else if (tag == ACL_MASK) {
            out.mask = perms;
            out.hasList = true;
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            void *qualifier = acl_get_qualifier(entry);
            if (!qualifier) {
                ok = false;
                break;
            }
            if (tag == ACL_USER)
                out.users.emplace_back(*static_cast<uid_t *>(qualifier), perms);
            else
                out.groups.emplace_back(*static_cast<gid_t *>(qualifier), perms);
            acl_free(qualifier);
            out.hasList = true;
        }
    }
    acl_free(list);
    return ok;
}

bool OthersMayWrite(const FileAccess &f)
{
    return f.other() & kWrite;
}

// acl(5): the owner by its entry; a named user by that entry alone under
// the mask; the owning and named groups by those entries under the mask;
// else others. Root writes every regular file.
bool AccountMayWrite(uid_t uid, const FileAccess &f)
{
    if (uid == 0)
        return true;
    if (uid == f.st.st_uid)
        return f.st.st_mode & S_IWUSR;
    if (f.hasList)
        for (const auto &[user, perms] : f.users)
            if (user == uid)
                return perms & f.mask & kWrite;
    bool member = false;
    if (AccountInGroup(uid, f.st.st_gid)) {
        member = true;
        if (f.owningGroup() & kWrite)
            return true;
    }
    if (f.hasList)
        for (const auto &[group, perms] : f.groups)
            if (AccountInGroup(uid, group)) {
                member = true;
                if (perms & f.mask & kWrite)
                    return true;
            }
    return !member && OthersMayWrite(f);
}

// Whether the members of a group may write the file: by its owning group's
// or a named group's entry, or as others.
bool GroupMayWrite(gid_t gid, const FileAccess &f)
{
    if (OthersMayWrite(f))
        return true;
    if (gid == f.st.st_gid && (f.owningGroup() & kWrite))
        return true;
    if (f.hasList)
        for (const auto &[group, perms] : f.groups)
            if (group == gid && (perms & f.mask & kWrite))
                return true;
    return false;
}

// A file's maker counts as a writer of the database when it is root, the
// program's own account, or an account the database lets write.
bool MakerMayWrite(uid_t maker, const FileAccess &database)
{
    return maker == 0 || maker == ::geteuid() || AccountMayWrite(maker, database);
}

// Who besides the database's writers may write a file (the journal, or the
// folder a name is put in): empty when every account that may write it may
// write the database. The owner is left to the caller.
QString OtherWritersOf(const FileAccess &file, const FileAccess &database)
{
    if (OthersMayWrite(file) && !OthersMayWrite(database))
        return QStringLiteral("Every account");
    if ((file.owningGroup() & kWrite) && !GroupMayWrite(file.st.st_gid, database))
        return QStringLiteral("The group ") + GroupName(file.st.st_gid);
    if (file.hasList) {
        for (const auto &[user, perms] : file.users)
            if ((perms & file.mask & kWrite) && !MakerMayWrite(user, database))
                return QStringLiteral("The account ") + AccountName(user);
        for (const auto &[group, perms] : file.groups)
            if ((perms & file.mask & kWrite) && !GroupMayWrite(group, database))
                return QStringLiteral("The group ") + GroupName(group);
    }
    return QString();
}

// Only an account that may write the folder can put a name there: when all
// of them may write the database, whatever stands beside it is theirs.
bool FolderWritersMayWrite(int dirfd, const FileAccess &database)
{
    FileAccess folder;
    return ReadFileAccess(dirfd, folder) && S_ISDIR(folder.st.st_mode)
           && MakerMayWrite(folder.st.st_uid, database) && OtherWritersOf(folder, database).isEmpty();
}

// --- The database a journal belongs to ------------------------------------

// How a layer above this VFS reaches the file it wraps (SqliteLayerUnwrap).
std::mutex LayersMutex;
std::vector<sqlite3_file *(*)(sqlite3_file *)> LayerUnwraps;
// The methods the base VFS gave the databases it opened: a file with one of
// them is the base's own.
std::set<const sqlite3_io_methods *> BaseMethods;

sqlite3_file *BaseFileOf(sqlite3_file *file)
{
    std::lock_guard<std::mutex> lock(LayersMutex);
    for (int depth = 0; file && depth < 8; ++depth) {
        if (file->pMethods && BaseMethods.count(file->pMethods))
            return file;
        sqlite3_file *inner = file;
        for (const auto unwrap : LayerUnwraps)
            if ((inner = unwrap(file)) != file)
                break;
        if (inner == file)
            return nullptr;
        file = inner;
    }
    return nullptr;
}

// The open file of the database whose journal SQLite opens by this name, as
// the base's file; null when it cannot be told.
sqlite3_file *DatabaseFileOfJournal(sqlite3_filename journal)
{
    return journal ? BaseFileOf(sqlite3_database_file_object(journal)) : nullptr;
}

// --- What to do about a refused file ---------------------------------------

QString OwnerAdvice(const QString &account, const QString &db, const QString &journal)
{
    return QStringLiteral("If %1's copy of the program stopped while writing %2, let %1 open this branch first: "
                          "that copy finishes its work. Otherwise %3 is not this schedule's own: remove it, and the "
                          "branch opens again.")
        .arg(account, db, journal);
}

QString OtherWritersAdvice(const QString &whom, const QString &account, const QString &db, const QString &journal)
{
    return QStringLiteral("%1 may also write %2; the program never leaves such a journal. If %3 was writing %4 with "
                          "another SQLite tool when it stopped, let %3 open %4 with that tool; otherwise remove it.")
        .arg(whom, journal, account, db);
}

// --- Openings that never wait on what stands at a name -----------------------

// Set while this VFS opens a database or a journal: the unix VFS's "open"
// then neither waits on nor takes anything but a regular file or a folder.
thread_local bool GuardedOpen = false;
sqlite3_syscall_ptr UnixOpen = nullptr;  // the slot's function before ours

struct GuardOpen {
    bool before = GuardedOpen;
    GuardOpen() { GuardedOpen = true; }
    ~GuardOpen() { GuardedOpen = before; }
    GuardOpen(const GuardOpen &) = delete;
    GuardOpen &operator=(const GuardOpen &) = delete;
};

int LeaseBreakSeconds()
{
    int seconds = 45;
    if (FILE *f = std::fopen("/proc/sys/fs/lease-break-time", "re")) {
        if (std::fscanf(f, "%d", &seconds) != 1 || seconds < 1)
            seconds = 45;
        std::fclose(f);
    }
    return seconds;
}

int NonBlockingOpen(const char *path, int flags, int mode)
{
    const auto real = reinterpret_cast<int (*)(const char *, int, int)>(UnixOpen);
    // SQLite's own openings of /dev/null (to fill descriptors 0-2) and of
    // /dev/urandom pass as they are.
    if (!GuardedOpen || !path || std::strcmp(path, "/dev/null") == 0 || std::strcmp(path, "/dev/urandom") == 0)
        return real(path, flags, mode);
    // A file under another's lease answers at once without waiting: tried
    // again up to the lease-break time, as a plain open would wait.
    int fd = real(path, flags | O_NONBLOCK, mode);
    for (int i = 0, tries = 0; fd < 0 && errno == EWOULDBLOCK; ++i) {
        if (i == 0)
            tries = LeaseBreakSeconds() * 20;
        if (i >= tries)
            break;
        ::usleep(50000);
        fd = real(path, flags | O_NONBLOCK, mode);
    }
    if (fd < 0)
        return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (!(flags & O_NONBLOCK) && status >= 0)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

// --- Journals ---------------------------------------------------------------

// A journal made here: the database's mode; as root its owner and group; as
// another account its group when a member, else no group write unless
// others may write the database; its access list or none, the group entry
// never wider than that. So every writer of the journal is one of the
// database's.
bool GiveJournalDatabasesAccess(int fd, int databaseFd, const FileAccess &database)
{
    bool databasesGroup = false;
    if (::geteuid() == 0)
        databasesGroup = ::fchown(fd, database.st.st_uid, database.st.st_gid) == 0;
    else
        databasesGroup = ::fchown(fd, uid_t(-1), database.st.st_gid) == 0;
    const bool groupMayWrite = databasesGroup || OthersMayWrite(database);
    mode_t mode = database.st.st_mode & 0777;
    if (!groupMayWrite)
        mode &= ~mode_t(S_IWGRP);
    if (!database.hasList) {
        // A list the folder's default gave the new file goes.
        if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP)
            return false;
        return ::fchmod(fd, mode) == 0;
    }
    const std::string from = kHeldPrefix + std::to_string(databaseFd);
    acl_t list = databaseFd >= 0 ? acl_get_file(from.c_str(), ACL_TYPE_ACCESS) : nullptr;
    if (!list)
        return false;
    bool ok = true;
    if (!groupMayWrite) {
        acl_entry_t entry = nullptr;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
            acl_tag_t tag = ACL_UNDEFINED_TAG;
            acl_permset_t set = nullptr;
            if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_GROUP_OBJ)
                ok = acl_get_permset(entry, &set) == 0 && acl_delete_perm(set, ACL_WRITE) == 0
                     && acl_set_permset(entry, set) == 0;
        }
    }
    ok = ok && acl_set_fd(fd, list) == 0;
    acl_free(list);
    return ok;
}

// A main journal: judged against the database the connection holds open,
// looked at in its folder before anything opens it, made by this VFS when
// missing, and judged again on the entry SQLite opened.
int OpenMainJournal(const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    const std::string journal = name;
    const std::string database = DatabaseOfCompanion(journal);
    const std::string leaf = LeafOf(journal), dbLeaf = LeafOf(database);
    Place place;
    if (database.empty() || !EndsWith(journal, "-journal") || !PlaceOf(name, place))
        return SQLITE_CANTOPEN;
    const QString shownJournal = QString::fromStdString(leaf), shownDb = QString::fromStdString(dbLeaf);

    // The database: the file this connection holds, which must still stand
    // at its name beside the journal; a journal judged against another file
    // would be played into this one.
    FileAccess db;
    int dbFd = -1;
    struct stat named {};
    const bool namedOk = ::fstatat(place.dirfd, dbLeaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (BaseIsUnix) {
        sqlite3_file *held = DatabaseFileOfJournal(name);
        dbFd = held ? reinterpret_cast<const UnixFilePrefix *>(held)->h : -1;
        if (dbFd < 0 || !ReadFileAccess(dbFd, db))
            return Refuse(database,
                          QStringLiteral("The file %1 was not used: the file %2 it belongs to could not be told; "
                                         "nothing was written.")
                              .arg(shownJournal, shownDb),
                          namedOk ? &named : nullptr);
        if (!namedOk || named.st_dev != db.st.st_dev || named.st_ino != db.st.st_ino)
            return Refuse(database,
                          QStringLiteral("The file %1 was not used: %2 was moved or replaced while it was open; "
                                         "nothing was written. Open this branch again.")
                              .arg(shownJournal, shownDb),
                          &db.st);
    } else {
        // Below a test layer the file cannot be read as a unix one: the name's.
        const int fd = namedOk && S_ISREG(named.st_mode)
                           ? ::openat(place.dirfd, dbLeaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                           : -1;
        const bool read = fd >= 0 && ReadFileAccess(fd, db) && db.st.st_ino == named.st_ino;
        if (fd >= 0)
            ::close(fd);
        if (!read)
            return SQLITE_CANTOPEN;
    }
    if (!S_ISREG(db.st.st_mode))
        return SQLITE_CANTOPEN;

    struct stat entry {};
    if (::fstatat(place.dirfd, leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT || !(flags & SQLITE_OPEN_CREATE))
            return SQLITE_CANTOPEN;
        // Made here, never one another account placed at the name meanwhile.
        const int fd =
            ::openat(place.dirfd, leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return SQLITE_CANTOPEN;
        const bool made = GiveJournalDatabasesAccess(fd, dbFd, db) && ::fstat(fd, &entry) == 0;
        ::close(fd);
        if (!made) {
            ::unlinkat(place.dirfd, leaf.c_str(), 0);
            return SQLITE_CANTOPEN;
        }
    } else if (!S_ISREG(entry.st_mode)) {
        return Refuse(database,
                      QStringLiteral("The file %1 beside %2 is not a regular file; it was not used and nothing was "
                                     "written. Remove it, and the branch opens again.")
                          .arg(shownJournal, shownDb),
                      &entry);
    }
    int rc = SQLITE_OK;
    {
        GuardOpen guard;
        rc = Base->xOpen(Base, name, file, flags, outFlags);
    }
    if (rc != SQLITE_OK)
        return rc;
    const auto refuseOpened = [&](const QString &text, const struct stat *logged) {
        file->pMethods->xClose(file);
        file->pMethods = nullptr;
        return Refuse(database, text, logged);
    };
    FileAccess opened;
    const int fd = UnixDescriptor(file);
    if (BaseIsUnix
        && (fd < 0 || !ReadFileAccess(fd, opened) || opened.st.st_dev != entry.st_dev
            || opened.st.st_ino != entry.st_ino))
        // What is there now is looked at again when it is next met.
        return refuseOpened(QStringLiteral("The file %1 beside %2 changed while it was opened; it was not used and "
                                           "nothing was written.")
                                .arg(shownJournal, shownDb),
                            nullptr);
    if (!BaseIsUnix) {
        const int byName = ::openat(place.dirfd, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const bool read = byName >= 0 && ReadFileAccess(byName, opened);
        if (byName >= 0)
            ::close(byName);
        if (!read)
            return refuseOpened(QStringLiteral("The file %1 beside %2 could not be looked at; it was not used and "
                                               "nothing was written.")
                                    .arg(shownJournal, shownDb),
                                nullptr);
    }

    // Every account that may write the journal must be one that may write
    // the database, or the journal would carry its bytes into it; unless
    // every account that may put a name in the folder may write the database.
    const QString owner = AccountName(opened.st.st_uid);
    const QString notUsed =
        QStringLiteral("The file %1 beside %2 was not used and nothing was written. ").arg(shownJournal, shownDb);
    if (opened.st.st_nlink > 1)
        return refuseOpened(notUsed
                                + OtherWritersAdvice(QStringLiteral("Whoever holds its other name"), owner, shownDb,
                                                     shownJournal),
                            &opened.st);
    const bool ownerWrites = MakerMayWrite(opened.st.st_uid, db);
    const QString others = ownerWrites ? OtherWritersOf(opened, db) : QString();
    if ((!ownerWrites || !others.isEmpty()) && !FolderWritersMayWrite(place.dirfd, db)) {
        if (!ownerWrites)
            return refuseOpened(QStringLiteral("The file %1 beside %2 was made by %3, who may not write %2; it was "
                                               "not used and nothing was written. ")
                                        .arg(shownJournal, shownDb, owner)
                                    + OwnerAdvice(owner, shownDb, shownJournal),
                                &opened.st);
        return refuseOpened(notUsed + OtherWritersAdvice(others, owner, shownDb, shownJournal), &opened.st);
    }
    // A journal this account may only read cannot be played back or reused:
    // said in words, not as SQLite's "unable to open".
    if (BaseIsUnix && (flags & SQLITE_OPEN_READWRITE) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        return refuseOpened(QStringLiteral("The file %1 beside %2 may not be written by %3; it was not used and "
                                           "nothing was written. Let %4 open this branch.")
                                .arg(shownJournal, shownDb, AccountName(::geteuid()), owner),
                            &opened.st);
    NoteOpenedJournal(journal, opened.st);
    return SQLITE_OK;
}

int HeldOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    if (flags & SQLITE_OPEN_SUPER_JOURNAL)
        return SQLITE_CANTOPEN;
    if (flags & SQLITE_OPEN_WAL) {
        const std::string wal = name ? name : "";
        const std::string database = DatabaseOfCompanion(wal);
        const QString shownWal = QString::fromStdString(LeafOf(wal)),
                      shownDb = QString::fromStdString(LeafOf(database));
        const QString advice = QStringLiteral("%1 is kept in write-ahead-log mode by another tool; set it back with "
                                              "PRAGMA journal_mode=DELETE in that tool.")
                                   .arg(shownDb);
        // Logged once per file: the log when there is one, else the database.
        Place place;
        struct stat logged {};
        const bool placed = !database.empty() && PlaceOf(wal.c_str(), place);
        if (placed && ::fstatat(place.dirfd, place.leaf.c_str(), &logged, AT_SYMLINK_NOFOLLOW) == 0)
            return Refuse(database,
                          QStringLiteral("The file %1 beside %2 was not used: the program keeps no write-ahead log; "
                                         "nothing was written. ")
                                  .arg(shownWal, shownDb)
                              + advice,
                          &logged);
        const bool dbKnown =
            placed && ::fstatat(place.dirfd, LeafOf(database).c_str(), &logged, AT_SYMLINK_NOFOLLOW) == 0;
        return Refuse(database, advice + QStringLiteral(" Nothing was written."), dbKnown ? &logged : nullptr);
    }
    if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL))
        return OpenMainJournal(name, file, flags, outFlags);
    int rc = SQLITE_OK;
    {
        GuardOpen guard;
        rc = Base->xOpen(Base, name, file, flags, outFlags);
    }
    if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_MAIN_DB)) {
        NoteOpenedDatabase(name);
        if (file->pMethods) {
            std::lock_guard<std::mutex> lock(LayersMutex);
            BaseMethods.insert(file->pMethods);
        }
        if (LastRefusal.database == name)
            LastRefusal = Refusal{};
    }
    return rc;
}

// A journal this VFS opened that its folder will not let this account remove
// (a sticky folder, another account's journal) is emptied: an empty journal
// is none to SQLite, and the next write reuses it.
int EmptyUnremovableJournal(const char *name, const std::pair<dev_t, ino_t> &opened)
{
    Place place;
    struct stat st {};
    if (!PlaceOf(name, place) || ::fstatat(place.dirfd, place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return SQLITE_IOERR_DELETE;
    if (std::pair{st.st_dev, st.st_ino} != opened)
        return SQLITE_OK;  // another entry now: not SQLite's to remove
    if (::unlinkat(place.dirfd, place.leaf.c_str(), 0) == 0)
        return SQLITE_OK;
    if (errno != EPERM && errno != EACCES)
        return SQLITE_IOERR_DELETE;
    const int fd = ::openat(place.dirfd, place.leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat held {};
    const bool same = fd >= 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode)
                      && std::pair{held.st_dev, held.st_ino} == opened;
    const bool emptied = same && ::ftruncate(fd, 0) == 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (emptied)
        return SQLITE_OK;
    const std::string database = DatabaseOfCompanion(name);
    const QString owner = AccountName(st.st_uid);
    Refuse(database,
           QStringLiteral("The file %1 could not be removed (the folder lets only its owner, %2, remove it); let %2 "
                          "open this branch.")
               .arg(QString::fromStdString(place.leaf), owner),
           &st);
    return SQLITE_IOERR_DELETE;
}

int HeldDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    if (!NameOfOpenedDatabase(name))
        return SQLITE_IOERR_DELETE;
    // A journal whose name now holds another entry (put there since it was
    // opened) is not SQLite's to remove: it stays, and is judged when it is
    // next met.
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
    const int rc = Base->xDelete(Base, name, syncDir);
    if (rc == SQLITE_IOERR_DELETE && opened)
        return EmptyUnremovableJournal(name, *opened);
    return rc;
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

void RegisterSqliteLayerUnwrap(sqlite3_file *(*unwrap)(sqlite3_file *))
{
    std::lock_guard<std::mutex> lock(LayersMutex);
    if (unwrap && std::find(LayerUnwraps.begin(), LayerUnwraps.end(), unwrap) == LayerUnwraps.end())
        LayerUnwraps.push_back(unwrap);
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
        if (BaseIsUnix) {
            Base->xSetSystemCall(Base, "fchown", reinterpret_cast<sqlite3_syscall_ptr>(&KeepOwner));
            UnixOpen = Base->xGetSystemCall(Base, "open");
            if (UnixOpen)
                Base->xSetSystemCall(Base, "open", reinterpret_cast<sqlite3_syscall_ptr>(&NonBlockingOpen));
        }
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
