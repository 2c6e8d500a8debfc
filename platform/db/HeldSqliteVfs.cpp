#include "platform/db/HeldSqliteVfs.h"

#include "platform/FlagScope.h"
#include "platform/TrustedLinks.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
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

// --- Who may write or read a file, as the kernel answers it ----------------

constexpr unsigned kRead = 4, kWrite = 2;

// A file's owner, group, mode and access list (acl(5)).
struct FileAccess {
    struct stat st {};
    // A database's descriptor, where this process's own right on it is the
    // kernel's answer (set by the caller, never by ReadFileAccess).
    int fd = -1;
    bool hasList = false;  // an access list beyond the mode's three entries
    unsigned groupEntry = 0, mask = 7;
    std::vector<std::pair<uid_t, unsigned>> users;
    std::vector<std::pair<gid_t, unsigned>> groups;

    unsigned owner() const { return (st.st_mode >> 6) & 7; }
    unsigned other() const { return st.st_mode & 7; }
    // What the owning group's entry grants (the mode's group bits without a list).
    unsigned owningGroup() const { return hasList ? groupEntry & mask : (st.st_mode >> 3) & 7; }
    bool names(uid_t uid) const
    {
        return std::any_of(users.begin(), users.end(), [uid](const auto &e) { return e.first == uid; });
    }
    bool namesGroup(gid_t gid) const
    {
        return std::any_of(groups.begin(), groups.end(), [gid](const auto &e) { return e.first == gid; });
    }
    // What the entry that decides for a named or owning group grants it.
    unsigned groupGrants(gid_t gid) const
    {
        if (gid == st.st_gid)
            return owningGroup();
        for (const auto &[group, perms] : groups)
            if (group == gid)
                return perms & mask;
        return other();
    }
    // What the entry that decides for the owner or a named user grants it.
    unsigned userGrants(uid_t uid) const
    {
        if (uid == st.st_uid)
            return owner();
        for (const auto &[user, perms] : users)
            if (user == uid)
                return perms & mask;
        return other();
    }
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

bool OthersMay(const FileAccess &f, unsigned right)
{
    return f.other() & right;
}

// The accounts and groups a file's access names without the right: the
// kernel takes them out of its group's and others' class.
struct Denied {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
};

Denied DeniedOf(const FileAccess &f, unsigned right)
{
    Denied d;
    if (f.st.st_uid != 0 && !(f.owner() & right))
        d.users.push_back(f.st.st_uid);
    if (!(f.owningGroup() & right))
        d.groups.push_back(f.st.st_gid);
    if (f.hasList) {
        for (const auto &[user, perms] : f.users)
            if (user != 0 && !(perms & f.mask & right))
                d.users.push_back(user);
        for (const auto &[group, perms] : f.groups)
            if (!(perms & f.mask & right))
                d.groups.push_back(group);
    }
    return d;
}

// acl(5): the owner by its entry; a named user by that entry alone under
// the mask; the owning and named groups by those entries under the mask;
// else others. Root reads and writes every regular file. An account the
// system lists in none of the file's groups may hold one for its session:
// where the file denies a group the right, such an account counts through
// others only by the kernel's answer (its own process's), so another
// account's never (untold gets that group).
bool AccountMay(uid_t uid, const FileAccess &f, unsigned right, std::optional<gid_t> *untold = nullptr)
{
    if (uid == 0)
        return true;
    if (uid == f.st.st_uid)
        return f.owner() & right;
    if (f.hasList)
        for (const auto &[user, perms] : f.users)
            if (user == uid)
                return perms & f.mask & right;
    bool member = false;
    if (AccountInGroup(uid, f.st.st_gid)) {
        member = true;
        if (f.owningGroup() & right)
            return true;
    }
    if (f.hasList)
        for (const auto &[group, perms] : f.groups)
            if (AccountInGroup(uid, group)) {
                member = true;
                if (perms & f.mask & right)
                    return true;
            }
    if (member || !OthersMay(f, right))
        return false;
    const Denied denied = DeniedOf(f, right);
    if (denied.groups.empty())
        return true;
    if (untold)
        *untold = denied.groups.front();
    return false;
}

// Whether a group's members may use the right on the file by its owning or a
// named group's entry; a group the file does not name, as others (viaOthers).
bool GroupMay(gid_t gid, const FileAccess &f, unsigned right, bool *viaOthers = nullptr)
{
    bool named = false;
    if (gid == f.st.st_gid) {
        named = true;
        if (f.owningGroup() & right)
            return true;
    }
    if (f.hasList)
        for (const auto &[group, perms] : f.groups)
            if (group == gid) {
                named = true;
                if (perms & f.mask & right)
                    return true;
            }
    if (named)
        return false;
    if (viaOthers)
        *viaOthers = true;
    return OthersMay(f, right);
}

// Whether a class of a file (its group gid's, or its others' when there is
// no gid) holds only accounts that have the right on the database: the
// database grants that group (or others) the right, and every account and
// group the database denies is taken out of the class on the file too (its
// owner, or named by its list). A member of the group may also be in a group
// the database denies, which cannot be told: through others the group counts
// only beside a database that denies no group.
bool ClassMay(std::optional<gid_t> gid, const FileAccess &file, const FileAccess &database, unsigned right)
{
    bool viaOthers = !gid;
    if (gid ? !GroupMay(*gid, database, right, &viaOthers) : !OthersMay(database, right))
        return false;
    const Denied denied = DeniedOf(database, right);
    for (const uid_t user : denied.users)
        if (user != file.st.st_uid && !file.names(user))
            return false;
    if (!viaOthers)
        return true;
    if (gid)
        return denied.groups.empty();
    for (const gid_t group : denied.groups)
        if (group != file.st.st_gid && !file.namesGroup(group))
            return false;
    return true;
}

// Whether the kernel lets this process use the right on the very file the
// connection holds: its session's groups, lists and root's override, as
// they are now.
bool KernelLets(int fd, unsigned right)
{
    const std::string self = kHeldPrefix + std::to_string(fd);
    return ::faccessat(AT_FDCWD, self.c_str(), right == kWrite ? W_OK : R_OK, AT_EACCESS) == 0;
}

// A file's maker counts as one with the right on the database when it is
// root, or an account the database grants it: this process's own account
// by the kernel's answer for the file held open.
bool MakerMay(uid_t maker, const FileAccess &database, unsigned right, std::optional<gid_t> *untold = nullptr)
{
    if (maker == 0)
        return true;
    if (maker == ::geteuid() && database.fd >= 0)
        return KernelLets(database.fd, right);
    return AccountMay(maker, database, right, untold);
}

// Who besides the database's own may use a right on a file (the journal,
// or the folder a name is put in) without the right dbRight on the database
// (the same by default): empty when there is none. The owner is left to
// the caller.
QString OthersBesideDatabase(const FileAccess &file, const FileAccess &database, unsigned right,
                             unsigned dbRight = 0)
{
    if (!dbRight)
        dbRight = right;
    if (OthersMay(file, right) && !ClassMay(std::nullopt, file, database, dbRight))
        return QStringLiteral("Every account");
    if ((file.owningGroup() & right) && !ClassMay(file.st.st_gid, file, database, dbRight))
        return QStringLiteral("The group ") + GroupName(file.st.st_gid);
    if (file.hasList) {
        for (const auto &[user, perms] : file.users)
            if ((perms & file.mask & right) && !MakerMay(user, database, dbRight))
                return QStringLiteral("The account ") + AccountName(user);
        for (const auto &[group, perms] : file.groups)
            if ((perms & file.mask & right) && !ClassMay(group, file, database, dbRight))
                return QStringLiteral("The group ") + GroupName(group);
    }
    return QString();
}

// Only an account that may write the folder can put a name there: when all
// of them have the right on the database, whatever stands beside it was
// put there by one that has.
bool FolderWritersMay(int dirfd, const FileAccess &database, unsigned right)
{
    FileAccess folder;
    return ReadFileAccess(dirfd, folder) && S_ISDIR(folder.st.st_mode)
           && MakerMay(folder.st.st_uid, database, right)
           && OthersBesideDatabase(folder, database, kWrite, right).isEmpty();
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

// Every advice to remove a journal says what that costs when it is a
// stopped copy's own.
QString RemovalCost(const QString &journal, const QString &db)
{
    return QStringLiteral("If %1 is a stopped copy's own, removing it keeps that copy's unfinished changes in %2.")
        .arg(journal, db);
}

// Who removes a journal and restores the database after it: this account
// where it may write the database, else one that may. A journal removed by
// an account that cannot then restore leaves the file torn.
QString RemoveAndRestore(bool thisMayWrite, const QString &db, const QString &journal)
{
    const QString who = thisMayWrite ? QString()
                                     : QStringLiteral("let an account that may write %1, as root may, ").arg(db);
    return who
           + QStringLiteral("remove %1 and then restore %2 from a backup made before that copy stopped").arg(journal, db);
}

// What clearing a refused file gives. A stopped writer's journal is looked
// for at an opening and at every read or write of an open branch: the words
// hold at both.
QString UsableAgain(const QString &db)
{
    return QStringLiteral("%1 can be read and written again").arg(db);
}

QString RemoveOnly(bool thisMayWrite)
{
    return thisMayWrite ? QStringLiteral("remove it") : QStringLiteral("let such an account remove it");
}

// A journal whose maker may not write the database now: whether its maker's
// copy could write it when it stopped is not for this copy to tell.
QString MakerAdvice(const QString &account, const QString &db, const QString &journal, bool thisMayWrite)
{
    return QStringLiteral("The account %1 may not write %2 now. If %1 could write %2 when its copy of the program "
                          "stopped (its access was changed since, or it held %2's group for its session only), give "
                          "it that write on %2 again, and the next opening undoes that copy's unfinished changes; or ")
               .arg(account, db)
           + RemoveAndRestore(thisMayWrite, db, journal)
           + QStringLiteral(". Otherwise %1 is not this schedule's own: %2, and %3. ")
                 .arg(journal, RemoveOnly(thisMayWrite), UsableAgain(db))
           + RemovalCost(journal, db);
}

// A journal others may also write (or that has a second name): no tool
// tells their bytes from its maker's, so none may play it while they may
// not write the database. Those that could write it when the copy stopped
// may be given that write back (not a second name's holder).
QString OtherWritersAdvice(const QString &whom, const QString &account, const QString &db, const QString &journal,
                           bool thisMayWrite, bool giveBack)
{
    QString text = giveBack ? QStringLiteral("%1 may also write %2, so no copy of the program uses it while they may "
                                             "not write %4, and nothing tells their bytes from %3's. If they could "
                                             "write %4 when %3's copy of the program stopped (its access was changed "
                                             "since), give them that write on %4 again, and the next opening undoes "
                                             "that copy's unfinished changes; or, if %3's copy stopped while writing "
                                             "%4, ")
                                  .arg(whom, journal, account, db)
                            : QStringLiteral("%1 may also write %2, so no copy of the program uses it, and nothing "
                                             "tells that account's bytes from %3's. If %3's copy stopped while "
                                             "writing %4, ")
                                  .arg(whom, journal, account, db);
    return text + RemoveAndRestore(thisMayWrite, db, journal)
           + QStringLiteral("; otherwise %1 is not this schedule's own: %2, and %3. ")
                 .arg(journal, RemoveOnly(thisMayWrite), UsableAgain(db))
           + RemovalCost(journal, db);
}

// Who may finish a journal this account may not write: its owner where it
// may write the database, else an account that may write both.
QString OpenerAdvice(uid_t owner, const FileAccess &database, const QString &db)
{
    const QString account = AccountName(owner);
    if (AccountMay(owner, database, kWrite))
        return QStringLiteral("Let %1 open this branch.").arg(account);
    return QStringLiteral("The account %1 may not write %2 as the group list reads; let an account that may write "
                          "both files open this branch, as root may.")
        .arg(account, db);
}

// --- Openings that never wait on what stands at a name -----------------------

// Set while this VFS opens a database or a journal: the unix VFS's "open"
// then neither waits on nor takes anything but a regular file or a folder.
thread_local bool GuardedOpen = false;
sqlite3_syscall_ptr UnixOpen = nullptr;  // the slot's function before ours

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

std::function<int(HeldJournalStep)> JournalSeam;

int AtSeam(HeldJournalStep step)
{
    return JournalSeam ? JournalSeam(step) : 0;
}

// Sets the permission bits of an entry to perms (read, write, execute).
bool SetPerms(acl_entry_t entry, unsigned perms)
{
    acl_permset_t set = nullptr;
    if (acl_get_permset(entry, &set) != 0 || acl_clear_perms(set) != 0)
        return false;
    const bool ok = (!(perms & 4) || acl_add_perm(set, ACL_READ) == 0)
                    && (!(perms & 2) || acl_add_perm(set, ACL_WRITE) == 0)
                    && (!(perms & 1) || acl_add_perm(set, ACL_EXECUTE) == 0);
    return ok && acl_set_permset(entry, set) == 0;
}

bool AddEntry(acl_t *list, acl_tag_t tag, const void *qualifier, unsigned perms)
{
    acl_entry_t entry = nullptr;
    return acl_create_entry(list, &entry) == 0 && acl_set_tag_type(entry, tag) == 0
           && (!qualifier || acl_set_qualifier(entry, qualifier) == 0) && SetPerms(entry, perms);
}

// How a journal made here was given its access.
struct GivenAccess {
    int error = 0;  // the change that failed, 0 when all were made
    // A group the database denies that the journal could not name (a file
    // system without lists): its members stay among the journal's others.
    std::optional<gid_t> unnamed;
    // What was asked of the calls that answered success: an owner and group
    // where the change of each was made, and the access (the mode's three
    // classes, and the list's entries where one was set).
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    FileAccess asked;
};

// The entries of a list as the rule reads them: what each named account or
// group is granted under the mask, in no order.
template <typename Id>
std::vector<std::pair<Id, unsigned>> Granted(const std::vector<std::pair<Id, unsigned>> &entries, unsigned mask)
{
    std::vector<std::pair<Id, unsigned>> out;
    for (const auto &[id, perms] : entries)
        out.emplace_back(id, perms & mask);
    std::sort(out.begin(), out.end());
    return out;
}

// Whether a journal reads back as it was asked to be. A share that answers
// a change with success and keeps its own access does not; what the rule
// then refuses is the share's, not another account's.
bool ReadsBackAsAsked(const GivenAccess &given, const FileAccess &read)
{
    const FileAccess &asked = given.asked;
    if ((given.owner && read.st.st_uid != *given.owner) || (given.group && read.st.st_gid != *given.group))
        return false;
    if (read.owner() != asked.owner() || read.other() != asked.other() || read.owningGroup() != asked.owningGroup()
        || read.hasList != asked.hasList)
        return false;
    return !asked.hasList
           || (Granted(read.users, read.mask) == Granted(asked.users, asked.mask)
               && Granted(read.groups, read.mask) == Granted(asked.groups, asked.mask));
}

// A journal made here: the database's mode; as root its owner and group; as
// another account its group when a member. Its own group and others keep
// a right only where that class has it on the database; where its group is
// not the database's, it names the database's group with that group's
// entry (so that group's writers may play it back or reuse it), and every
// account and group the database denies a right is named with its entry,
// so the kernel keeps them out of the journal's group and others. The
// database's access list comes along. So every account that may write or
// read the journal may write or read the database.
GivenAccess GiveJournalDatabasesAccess(int fd, const FileAccess &database)
{
    GivenAccess out;
    if (::geteuid() == 0) {
        if (::fchown(fd, database.st.st_uid, database.st.st_gid) == 0) {
            out.owner = database.st.st_uid;
            out.group = database.st.st_gid;
        }
    } else if (::fchown(fd, uid_t(-1), database.st.st_gid) == 0) {
        out.group = database.st.st_gid;
    }
    FileAccess journal = database;
    if (::fstat(fd, &journal.st) != 0) {
        out.error = errno;
        return out;
    }
    journal.st.st_mode = (journal.st.st_mode & ~mode_t(07777)) | (database.st.st_mode & 07777);
    if (!journal.hasList) {
        journal.groupEntry = (database.st.st_mode >> 3) & 7;
        journal.mask = 7;
    }
    const uid_t maker = journal.st.st_uid;
    const gid_t group = journal.st.st_gid;
    std::vector<std::pair<uid_t, unsigned>> addUsers;
    std::vector<std::pair<gid_t, unsigned>> addGroups;
    const auto nameGroup = [&](gid_t g) {
        if (g != group && !journal.namesGroup(g)) {
            addGroups.emplace_back(g, database.groupGrants(g));
            journal.groups.emplace_back(g, database.groupGrants(g));
            journal.hasList = true;
        }
    };
    if (group != database.st.st_gid)
        nameGroup(database.st.st_gid);
    std::optional<gid_t> deniedGroup;
    for (const unsigned right : {kWrite, kRead}) {
        const Denied denied = DeniedOf(database, right);
        for (const uid_t user : denied.users)
            if (user != maker && !journal.names(user)) {
                addUsers.emplace_back(user, database.userGrants(user));
                journal.users.emplace_back(user, database.userGrants(user));
                journal.hasList = true;
            }
        for (const gid_t g : denied.groups)
            if (g != group) {
                if (!deniedGroup)
                    deniedGroup = g;
                nameGroup(g);
            }
    }
    // The journal's own group and others, each narrowed to what that class
    // has on the database.
    unsigned groupPerms = journal.groupEntry, otherPerms = database.other();
    for (const unsigned right : {kWrite, kRead}) {
        if (!ClassMay(group, journal, database, right))
            groupPerms &= ~right;
        if (!ClassMay(std::nullopt, journal, database, right))
            otherPerms &= ~right;
    }
    const mode_t mode = (database.st.st_mode & 0700) | mode_t(groupPerms << 3) | otherPerms;
    // What is asked, as the rule reads it back: a new list's mask is what
    // its group class grants, the database's keeps its own.
    out.asked = journal;
    out.asked.st.st_mode = (journal.st.st_mode & ~mode_t(0777)) | mode;
    out.asked.groupEntry = groupPerms;
    if (journal.hasList && !database.hasList) {
        out.asked.mask = groupPerms;
        for (const auto &[user, perms] : journal.users)
            out.asked.mask |= perms;
        for (const auto &[g, perms] : journal.groups)
            out.asked.mask |= perms;
    }
    if (!journal.hasList) {
        // A list the folder's default gave the new file goes.
        if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP) {
            out.error = errno;
            return out;
        }
        out.error = ::fchmod(fd, mode) == 0 ? 0 : errno;
        return out;
    }
    acl_t list = nullptr;
    if (database.hasList) {
        const std::string from = kHeldPrefix + std::to_string(database.fd);
        list = database.fd >= 0 ? acl_get_file(from.c_str(), ACL_TYPE_ACCESS) : nullptr;
    } else {
        list = acl_init(8);
        if (list
            && !(AddEntry(&list, ACL_USER_OBJ, nullptr, database.owner()) && AddEntry(&list, ACL_GROUP_OBJ, nullptr, 0)
                 && AddEntry(&list, ACL_OTHER, nullptr, 0))) {
            acl_free(list);
            list = nullptr;
            errno = EIO;
        }
    }
    if (!list) {
        out.error = errno ? errno : EIO;
        return out;
    }
    bool ok = true;
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; ok && acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (acl_get_tag_type(entry, &tag) != 0)
            ok = false;
        else if (tag == ACL_GROUP_OBJ)
            ok = SetPerms(entry, groupPerms);
        else if (tag == ACL_OTHER)
            ok = SetPerms(entry, otherPerms);
    }
    for (const auto &[user, perms] : addUsers)
        ok = ok && AddEntry(&list, ACL_USER, &user, perms);
    for (const auto &[g, perms] : addGroups)
        ok = ok && AddEntry(&list, ACL_GROUP, &g, perms);
    // A new list's mask is what its group class grants; the database's
    // list keeps its own, which every entry named from it fits under.
    if (ok && !database.hasList)
        ok = acl_calc_mask(&list) == 0;
    out.error = !ok ? EIO : acl_set_fd(fd, list) == 0 ? 0 : errno;
    acl_free(list);
    if (out.error == ENOTSUP || out.error == EOPNOTSUPP) {
        // A file system without lists: the mode alone, and what it cannot
        // keep out is told by the caller.
        out.unnamed = deniedGroup;
        out.asked.hasList = false;
        out.asked.users.clear();
        out.asked.groups.clear();
        if (::fchmod(fd, mode) != 0)
            out.error = errno;
        else if (!deniedGroup && addUsers.empty())
            out.error = 0;
    }
    return out;
}

// What the rule says of a journal as it stands.
struct Verdict {
    enum Kind { Used, SecondName, MakerMayNotWrite, MakerUntold, OtherWriters, MakerMayNotRead, OtherReaders };
    Kind kind = Used;
    uid_t maker = 0;
    QString whom;
    gid_t group = 0;  // MakerUntold: the group the database denies
};

// Every account that may write the journal must be one that may write the
// database, or the journal would carry its bytes into it; unless every
// account that may put a name in the folder may write the database. A
// write's journal is written with the database's pages: every account that
// may read it must be one that may read the database; its maker counts so
// where every account that may put a name in the folder may read it.
Verdict JudgeJournal(const FileAccess &journal, const FileAccess &db, int dirfd, bool write)
{
    Verdict v;
    v.maker = journal.st.st_uid;
    if (journal.st.st_nlink > 1) {
        v.kind = Verdict::SecondName;
        v.whom = QStringLiteral("Whoever holds its other name");
        return v;
    }
    std::optional<gid_t> untold;
    const bool makerWrites = MakerMay(journal.st.st_uid, db, kWrite, &untold);
    const QString writers = makerWrites ? OthersBesideDatabase(journal, db, kWrite) : QString();
    if ((!makerWrites || !writers.isEmpty()) && !FolderWritersMay(dirfd, db, kWrite)) {
        v.kind = makerWrites ? Verdict::OtherWriters : untold ? Verdict::MakerUntold : Verdict::MakerMayNotWrite;
        v.whom = writers;
        v.group = untold.value_or(0);
        return v;
    }
    if (!write)
        return v;
    if (!MakerMay(journal.st.st_uid, db, kRead) && !FolderWritersMay(dirfd, db, kRead)) {
        v.kind = Verdict::MakerMayNotRead;
    } else if (const QString readers = OthersBesideDatabase(journal, db, kRead); !readers.isEmpty()) {
        v.kind = Verdict::OtherReaders;
        v.whom = readers;
    }
    return v;
}

// Who may remove a file in a folder that lets only a file's owner and its
// own remove it.
QString Removers(const struct stat &file, int dirfd)
{
    struct stat folder {};
    const QString owner = AccountName(file.st_uid);
    if (::fstat(dirfd, &folder) != 0 || folder.st_uid == file.st_uid)
        return owner;
    return QStringLiteral("%1 (its owner) or %2 (the folder's owner)").arg(owner, AccountName(folder.st_uid));
}

// Who may remove a file from its folder.
QString WhoMayRemove(const struct stat &file, int dirfd)
{
    struct stat folder {};
    if (::fstat(dirfd, &folder) == 0 && !(folder.st_mode & S_ISVTX))
        return QStringLiteral("Every account that may write its folder may remove it.");
    return QStringLiteral("The folder lets only %1 remove it.").arg(Removers(file, dirfd));
}

// Whether this process may write the database now.
bool ThisMayWrite(const FileAccess &db)
{
    return MakerMay(::geteuid(), db, kWrite);
}

QString VerdictText(const Verdict &v, const QString &journal, const QString &db, bool thisMayWrite)
{
    const QString maker = AccountName(v.maker);
    const QString notUsed =
        QStringLiteral("The file %1 beside %2 was not used and nothing was written. ").arg(journal, db);
    switch (v.kind) {
    case Verdict::Used:
        break;
    case Verdict::SecondName:
    case Verdict::OtherWriters:
        return notUsed
               + OtherWritersAdvice(v.whom, maker, db, journal, thisMayWrite, v.kind == Verdict::OtherWriters);
    case Verdict::MakerMayNotWrite:
        return QStringLiteral("The file %1 beside %2 was made by %3, who may not write %2; it was not used and "
                              "nothing was written. ")
                   .arg(journal, db, maker)
               + MakerAdvice(maker, db, journal, thisMayWrite);
    case Verdict::MakerUntold:
        return QStringLiteral("The file %1 beside %2 was made by %3. %2 denies the group %4 the write it gives every "
                              "other account, and whether %3 holds %4 cannot be told from this account; %1 was not "
                              "used and nothing was written. Let %3 open this branch: its copy asks the system. Or ")
                   .arg(journal, db, maker, GroupName(v.group))
               + RemoveAndRestore(thisMayWrite, db, journal) + QStringLiteral(". ") + RemovalCost(journal, db);
    case Verdict::MakerMayNotRead:
        return QStringLiteral("The file %1 beside %2 belongs to %3, who may not read %2; it was not used, so that "
                              "no page of %2 is written into it, and nothing was written.")
            .arg(journal, db, maker);
    case Verdict::OtherReaders:
        return notUsed
               + QStringLiteral("%1 may also read %2 but not %3; no page of %3 is written into it.")
                     .arg(v.whom, journal, db);
    }
    return QString();
}

// Why a file that stands where a write's journal is made was not used, in a
// few words: what it holds is no change (NoChangeText).
QString StandingReason(const Verdict &v, const QString &journal, const QString &db)
{
    const QString maker = AccountName(v.maker);
    switch (v.kind) {
    case Verdict::Used:
        break;
    case Verdict::SecondName:
    case Verdict::OtherWriters:
        return QStringLiteral("%1 may also write %2 but not %3.").arg(v.whom, journal, db);
    case Verdict::MakerMayNotWrite:
        return QStringLiteral("it was made by %1, who may not write %2.").arg(maker, db);
    case Verdict::MakerUntold:
        return QStringLiteral("it was made by %1, and %2 denies the group %3 the write it gives every other account; "
                              "whether %1 holds %3 cannot be told from this account.")
            .arg(maker, db, GroupName(v.group));
    case Verdict::MakerMayNotRead:
        return QStringLiteral("it belongs to %1, who may not read %2, so that no page of %2 is written into it.")
            .arg(maker, db);
    case Verdict::OtherReaders:
        return QStringLiteral("%1 may also read %2 but not %3; no page of %3 is written into it.")
            .arg(v.whom, journal, db);
    }
    return QString();
}

// The journal this VFS made, refused as it stands: the file system kept an
// access of its own in place of the one given.
QString OwnJournalText(const Verdict &v, const QString &journal, const QString &db, int error)
{
    const QString who = v.kind == Verdict::MakerMayNotWrite || v.kind == Verdict::MakerMayNotRead
                                || v.kind == Verdict::MakerUntold
                            ? QStringLiteral("Its owner, %1,").arg(AccountName(v.maker))
                            : v.whom;
    const QString right = v.kind == Verdict::OtherReaders || v.kind == Verdict::MakerMayNotRead
                              ? QStringLiteral("read")
                              : QStringLiteral("write");
    const QString reason = error ? QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error))
                                       + QStringLiteral(")")
                                 : QString();
    return QStringLiteral("The file %1 could not be made beside %2: the folder's file system gives new files an "
                          "owner and access of its own and kept them%3. %4 could %5 it but not %2, so it was "
                          "removed and nothing was written. Let the administrator mount this folder so that new "
                          "files get no more access than %2 has.")
        .arg(journal, db, reason, who, right);
}

// A journal that could not name a group the database denies: on a file
// system without access lists its others would hold that group's members.
QString UnnamedGroupText(gid_t group, const QString &journal, const QString &db)
{
    return QStringLiteral("The file %1 could not be made beside %2: %2 denies the group %3 what it gives every "
                          "other account, and the folder's file system keeps no access lists, so a journal there "
                          "could not keep %3's members out. Nothing was written. Let the administrator give %2 an "
                          "access that denies no group what others have (for example, the group %3 the same as "
                          "others), or keep it on a file system with access lists.")
        .arg(journal, db, GroupName(group));
}

// A file that stands where a write's journal is made holds no change of
// the database: SQLite makes that journal holding the write lock, after
// any hot journal was played back or refused.
QString NoChangeText(const QString &why, const struct stat &file, int dirfd, const QString &journal,
                     const QString &db)
{
    return QStringLiteral("The file %1 beside %2 was not used and nothing was written: %3 It holds no change of "
                          "%2: removing it loses nothing, and writes work again. ")
               .arg(journal, db, why)
           + WhoMayRemove(file, dirfd);
}

QString NotRegularText(const QString &journal, const QString &db)
{
    return QStringLiteral("The file %1 beside %2 is not a regular file; it was not used and nothing was "
                          "written. Remove it, and %3.")
        .arg(journal, db, UsableAgain(db));
}

void RemoveOwnJournal(const Place &place, const struct stat &own)
{
    struct stat now {};
    if (::fstatat(place.dirfd, place.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == own.st_dev
        && now.st_ino == own.st_ino)
        ::unlinkat(place.dirfd, place.leaf.c_str(), 0);
}

// A write's journal made here.
struct MadeJournal {
    bool made = false;
    struct stat entry {};
    FileAccess access;  // as given, read before it appeared
    int rc = SQLITE_CANTOPEN;
};

// A write's journal, made with the database's access before it appears at
// its name: unnamed in the folder, then linked (through /proc, which any
// account may; AT_EMPTY_PATH asks for a right shop accounts lack on older
// kernels), and judged by the rule before it appears. A copy killed at any
// instant leaves nothing, or a journal with its access. Where the file
// system has no unnamed files (shares), made at its name, owner-only until
// its access is given. Whatever another puts at the name meanwhile (while
// this copy holds the write lock) is no copy's journal: refused.
MadeJournal MakeJournal(const Place &place, const FileAccess &db, const std::string &database,
                        const QString &shownJournal, const QString &shownDb)
{
    MadeJournal out;
    const char *leaf = place.leaf.c_str();
    const auto putThere = [&] {
        struct stat st {};
        if (::fstatat(place.dirfd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0)
            out.rc = Refuse(database,
                            S_ISREG(st.st_mode)
                                // Its owner is not always who put it there
                                // (a file renamed in keeps its owner).
                                ? NoChangeText(QStringLiteral("a file owned by %1 was put there while this copy was "
                                                              "making its own for a write.")
                                                   .arg(AccountName(st.st_uid)),
                                               st, place.dirfd, shownJournal, shownDb)
                                : NotRegularText(shownJournal, shownDb),
                            &st);
        return out;
    };
    // The database's access given, and the rule asked, before it appears.
    const auto give = [&](int fd) {
        const GivenAccess given = GiveJournalDatabasesAccess(fd, db);
        if ((given.error && !FileSystemKeepsItsAccess(given.error)) || !ReadFileAccess(fd, out.access))
            return false;
        const Verdict v = JudgeJournal(out.access, db, place.dirfd, true);
        if (v.kind == Verdict::Used)
            return true;
        // A change a call refused, or one the share answered with success
        // and did not make, is the file system's: no other account made it.
        out.rc = Refuse(database,
                        given.unnamed ? UnnamedGroupText(*given.unnamed, shownJournal, shownDb)
                        : given.error || !ReadsBackAsAsked(given, out.access)
                            ? OwnJournalText(v, shownJournal, shownDb, given.error)
                            : VerdictText(v, shownJournal, shownDb, ThisMayWrite(db)),
                        &out.access.st);
        return false;
    };
    // Every write makes its journal in the folder.
    const auto folderRefused = [&] {
        struct stat folder {};
        const bool known = ::fstat(place.dirfd, &folder) == 0;
        out.rc = Refuse(database,
                        QStringLiteral("%1 may not add a file to the folder of %2, which every write needs for its "
                                       "journal; ask %3 or the administrator for write on that folder. Nothing was "
                                       "written.")
                            .arg(AccountName(::geteuid()), shownDb,
                                 known ? AccountName(folder.st_uid) : QStringLiteral("its owner")),
                        known ? &folder : nullptr);
        return out;
    };
    const int forced = AtSeam(HeldJournalStep::Unnamed);
    int fd = forced ? -1 : ::openat(place.dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const int openError = forced ? forced : errno;
    if (fd < 0 && (openError == EACCES || openError == EPERM))
        return folderRefused();
    if (fd >= 0) {
        if (!give(fd)) {
            ::close(fd);
            return out;
        }
        const std::string self = kHeldPrefix + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), place.dirfd, leaf, AT_SYMLINK_FOLLOW) == 0) {
            ::fstat(fd, &out.entry);
            out.access.st = out.entry;
            ::close(fd);
            out.made = true;
            AtSeam(HeldJournalStep::Named);
            return out;
        }
        const int linkError = errno;
        ::close(fd);
        return linkError == EEXIST ? putThere() : out;
    }
    if (openError != EOPNOTSUPP && openError != EISDIR)
        return out;
    fd = ::openat(place.dirfd, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? putThere() : errno == EACCES || errno == EPERM ? folderRefused() : out;
    AtSeam(HeldJournalStep::Made);
    if (::fstat(fd, &out.entry) != 0) {
        ::close(fd);
        return out;
    }
    const bool given = give(fd);
    ::close(fd);
    if (!given) {
        RemoveOwnJournal(place, out.entry);
        return out;
    }
    out.access.st.st_nlink = 1;
    out.made = true;
    AtSeam(HeldJournalStep::Named);
    return out;
}

// Set while this thread's SQLite opens a main journal: the unix VFS's
// "fchmod" (which gives an empty file the database's mode) changes nothing,
// so a journal keeps the access it was made or judged with.
thread_local bool OpeningMainJournal = false;
sqlite3_syscall_ptr UnixFchmod = nullptr;  // the slot's function before ours

int KeepJournalMode(int fd, mode_t mode)
{
    if (OpeningMainJournal)
        return 0;
    return reinterpret_cast<int (*)(int, mode_t)>(UnixFchmod)(fd, mode);
}

// A main journal: judged against the database the connection holds open,
// looked at in its folder before anything opens it, made by this VFS for a
// write, and judged by its access as it stood before SQLite's open, on the
// entry SQLite opened.
int OpenMainJournal(const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    const std::string journal = name;
    const std::string database = DatabaseOfCompanion(journal);
    const std::string leaf = LeafOf(journal), dbLeaf = LeafOf(database);
    Place place;
    if (database.empty() || !EndsWith(journal, "-journal") || !PlaceOf(name, place))
        return SQLITE_CANTOPEN;
    const QString shownJournal = QString::fromStdString(leaf), shownDb = QString::fromStdString(dbLeaf);
    // SQLite opens a write's journal (to create) holding the RESERVED lock:
    // no other copy is making one, and a hot journal was played back when the
    // read lock was taken. The hot-journal look and the playback never create.
    const bool write = flags & SQLITE_OPEN_CREATE;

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
        db.fd = dbFd;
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
    FileAccess stood;  // the journal's access before any open of this copy
    bool made = false, removable = true;
    bool standing = ::fstatat(place.dirfd, leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (!standing && (errno != ENOENT || !write))
        return SQLITE_CANTOPEN;
    if (standing && !S_ISREG(entry.st_mode))
        return Refuse(database, NotRegularText(shownJournal, shownDb), &entry);
    if (standing && write) {
        // SQLite would write over whatever stands there from its start, and
        // a descriptor kept on it would read the pages: removed, and a
        // journal of this write's own made, where the folder lets this account.
        if (::unlinkat(place.dirfd, leaf.c_str(), 0) == 0 || errno == ENOENT) {
            standing = false;
        } else if (errno == EPERM || errno == EACCES) {
            removable = false;
            if (entry.st_size == 0) {
                const int w = ::openat(place.dirfd, leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                const int error = errno;
                if (w >= 0)
                    ::close(w);
                else if (error == EACCES || error == EPERM)
                    return Refuse(database,
                                  QStringLiteral("The file %1 beside %2 is empty, but %3 may not write it; nothing "
                                                 "was written. It holds no change: removing it loses nothing, and "
                                                 "writes work again. The folder lets only %4 remove it.")
                                      .arg(shownJournal, shownDb, AccountName(::geteuid()),
                                           Removers(entry, place.dirfd)),
                                  &entry);
            }
        } else {
            return SQLITE_CANTOPEN;
        }
    }
    if (!standing) {
        const MadeJournal m = MakeJournal(place, db, database, shownJournal, shownDb);
        if (!m.made)
            return m.rc;
        entry = m.entry;
        stood = m.access;
        made = true;
    } else {
        // Looked at as it stands, before SQLite's open.
        const int at = ::openat(place.dirfd, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const bool read = at >= 0 && ReadFileAccess(at, stood);
        if (at >= 0)
            ::close(at);
        if (!read)
            return SQLITE_CANTOPEN;
        if (!S_ISREG(stood.st.st_mode))
            return Refuse(database, NotRegularText(shownJournal, shownDb), &stood.st);
        entry = stood.st;
    }
    int rc = SQLITE_OK;
    {
        const FlagScope guarded(GuardedOpen, true), journalMode(OpeningMainJournal, true);
        rc = Base->xOpen(Base, name, file, flags, outFlags);
    }
    if (rc != SQLITE_OK) {
        if (made)
            RemoveOwnJournal(place, entry);
        return rc;
    }
    const auto refuseOpened = [&](const QString &text, const struct stat *logged) {
        file->pMethods->xClose(file);
        file->pMethods = nullptr;
        if (made)
            RemoveOwnJournal(place, entry);
        return Refuse(database, text, logged);
    };
    // The entry SQLite opened must be the one judged.
    struct stat opened {};
    const int fd = UnixDescriptor(file);
    bool same = false;
    if (BaseIsUnix) {
        same = fd >= 0 && ::fstat(fd, &opened) == 0;
    } else {
        const int byName = ::openat(place.dirfd, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        same = byName >= 0 && ::fstat(byName, &opened) == 0;
        if (byName >= 0)
            ::close(byName);
    }
    if (!same || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino)
        // What is there now is looked at again when it is next met.
        return refuseOpened(QStringLiteral("The file %1 beside %2 changed while it was opened; it was not used and "
                                           "nothing was written.")
                                .arg(shownJournal, shownDb),
                            nullptr);

    // A journal made here was judged before it appeared, and SQLite's open
    // changed nothing of it.
    const Verdict v =
        made ? Verdict{Verdict::Used, stood.st.st_uid, {}, 0} : JudgeJournal(stood, db, place.dirfd, write);
    if (v.kind != Verdict::Used)
        // What stands where a write's journal is made holds no change.
        return refuseOpened(removable ? VerdictText(v, shownJournal, shownDb, ThisMayWrite(db))
                                      : NoChangeText(StandingReason(v, shownJournal, shownDb), stood.st, place.dirfd,
                                                     shownJournal, shownDb),
                            &stood.st);
    // A journal this account may only read cannot be played back or reused:
    // said in words, not as SQLite's "unable to open".
    if (BaseIsUnix && (flags & SQLITE_OPEN_READWRITE) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        return refuseOpened(QStringLiteral("The file %1 beside %2 may not be written by %3; it was not used and "
                                           "nothing was written. ")
                                    .arg(shownJournal, shownDb, AccountName(::geteuid()))
                                + OpenerAdvice(v.maker, db, shownDb),
                            &stood.st);
    NoteOpenedJournal(journal, opened);
    return SQLITE_OK;
}

// The database's header says write-ahead-log mode (bytes 18 and 19 are 2).
bool HeaderSaysWal(int fd)
{
    unsigned char versions[2] = {0, 0};
    return fd >= 0 && ::pread(fd, versions, 2, 18) == 2 && versions[0] == 2 && versions[1] == 2;
}

// The program keeps no write-ahead log: a log beside a database is never
// opened. Only a log that may be another tool's committed work, beside a
// file in that mode whose writers wrote it, is left to that tool; any other
// must go before any SQLite tool opens the file, which would write it in.
int RefuseWriteAheadLog(sqlite3_filename name)
{
    const std::string wal = name ? name : "";
    const std::string database = DatabaseOfCompanion(wal);
    const QString shownWal = QString::fromStdString(LeafOf(wal)), shownDb = QString::fromStdString(LeafOf(database));
    const QString setBack = QStringLiteral("%1 is kept in write-ahead-log mode by another tool; set it back with "
                                           "PRAGMA journal_mode=DELETE in that tool.")
                                .arg(shownDb);
    Place place;
    const bool placed = !database.empty() && PlaceOf(wal.c_str(), place);
    // The database as this connection holds it, else as its name does.
    FileAccess db;
    int dbFd = -1, ownFd = -1;
    if (sqlite3_file *held = BaseIsUnix && name ? DatabaseFileOfJournal(name) : nullptr)
        dbFd = reinterpret_cast<const UnixFilePrefix *>(held)->h;
    else if (placed)
        dbFd = ownFd = ::openat(place.dirfd, LeafOf(database).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool dbKnown = dbFd >= 0 && ReadFileAccess(dbFd, db);
    const bool walMode = dbKnown && HeaderSaysWal(dbFd);
    // Closed when this returns: the kernel answers for this account on it.
    const auto closeOwn = qScopeGuard([ownFd] {
        if (ownFd >= 0)
            ::close(ownFd);
    });
    db.fd = dbKnown ? dbFd : -1;

    const int walFd = placed ? ::openat(place.dirfd, place.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
    FileAccess log;
    const bool logStands = walFd >= 0 && ReadFileAccess(walFd, log);
    if (walFd >= 0)
        ::close(walFd);
    if (!logStands)
        return Refuse(database, setBack + QStringLiteral(" Nothing was written."), dbKnown ? &db.st : nullptr);
    const QString notUsed = QStringLiteral("The file %1 beside %2 was not used: the program keeps no write-ahead log; "
                                           "nothing was written. ")
                                .arg(shownWal, shownDb);
    const QString owner = AccountName(log.st.st_uid);
    if (walMode && S_ISREG(log.st.st_mode) && JudgeJournal(log, db, place.dirfd, false).kind == Verdict::Used)
        return Refuse(database,
                      notUsed + setBack
                          + QStringLiteral(" %1 holds work that tool committed, which removing it would lose: let %2 "
                                           "open %3 with that tool and set it back there.")
                                .arg(shownWal, owner, shownDb),
                      &log.st);
    const QString why = walMode ? QStringLiteral("an account that may not write %1 may write it").arg(shownDb)
                                : QStringLiteral("%1 is not in write-ahead-log mode").arg(shownDb);
    return Refuse(database,
                  notUsed
                      + QStringLiteral("It is not this schedule's own (%1); it belongs to %2. Remove %3 before any "
                                       "tool opens %4: another SQLite tool would write it into %4.")
                            .arg(why, owner, shownWal, shownDb),
                  &log.st);
}

int HeldOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    if (flags & SQLITE_OPEN_SUPER_JOURNAL)
        return SQLITE_CANTOPEN;
    if (flags & SQLITE_OPEN_WAL)
        return RefuseWriteAheadLog(name);
    if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL))
        return OpenMainJournal(name, file, flags, outFlags);
    int rc = SQLITE_OK;
    {
        const FlagScope guarded(GuardedOpen, true);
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
    const QString shownDb = QString::fromStdString(LeafOf(database));
    FileAccess db;
    const int dbFd = ::openat(place.dirfd, LeafOf(database).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool known = dbFd >= 0 && ReadFileAccess(dbFd, db);
    if (dbFd >= 0)
        ::close(dbFd);
    Refuse(database,
           QStringLiteral("The file %1 could not be removed (the folder lets only its owner, %2, remove it). ")
                   .arg(QString::fromStdString(place.leaf), AccountName(st.st_uid))
               + (known ? OpenerAdvice(st.st_uid, db, shownDb)
                        : QStringLiteral("Let an account that may write both files open this branch, as root may.")),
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

void SetHeldJournalSeam(std::function<int(HeldJournalStep)> seam)
{
    JournalSeam = std::move(seam);
}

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
            UnixFchmod = Base->xGetSystemCall(Base, "fchmod");
            if (UnixFchmod)
                Base->xSetSystemCall(Base, "fchmod", reinterpret_cast<sqlite3_syscall_ptr>(&KeepJournalMode));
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

void ClearHeldSqliteRefusal()
{
    LastRefusal = Refusal{};
}

bool IsHeldSqliteRefusalCode(int code)
{
    // A journal, a playback, a log or a file refused (14); a refused look
    // taken as hot by a pager that may not write (776); an emptying refused
    // (2570); a refused look taken as hot whose playback lock timed out (5).
    return (code & 0xff) == SQLITE_CANTOPEN || code == SQLITE_READONLY_ROLLBACK || code == SQLITE_IOERR_DELETE
           || code == SQLITE_BUSY;
}

QString TakeHeldSqliteRefusal(sqlite3 *db, int code)
{
    const char *name = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (!name || LastRefusal.text.isEmpty() || LastRefusal.database != name)
        return QString();
    const QString text = LastRefusal.text;
    LastRefusal = Refusal{};
    return IsHeldSqliteRefusalCode(code) ? text : QString();
}

int SqliteStep(sqlite3_stmt *statement)
{
    ClearHeldSqliteRefusal();
    return sqlite3_step(statement);
}

int SqliteExec(sqlite3 *db, const char *sql)
{
    ClearHeldSqliteRefusal();
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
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
    const QString refused = TakeHeldSqliteRefusal(db, sqlite3_extended_errcode(db));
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
