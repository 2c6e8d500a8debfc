#include "platform/SharedLockFile.h"

#include "platform/TrustedLinks.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock file opened in its folder held by the rule for links, its name
// never followed and never used again once open: a FIFO there is not waited
// on (O_NONBLOCK), and anything but a regular file is refused.
int OpenLockFile(const QString &path, bool create)
{
    errno = 0;
    const TrustedPath at = ResolveTrustedFolder(path);
    const int walkError = errno;
    LogUntrustedLink(at, QStringLiteral("the lock file ") + path);
    if (!at.ok()) {
        // A missing folder holds no lock file; a refused link tells nothing.
        errno = at.untrustedLink.isEmpty() && walkError != 0 ? walkError : EACCES;
        return -1;
    }
    const int flags = O_RDWR | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
    int fd = -1;
    do {
        fd = at.folder->openAt(at.name, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

SharedLockFile::~SharedLockFile()
{
    release();
}

bool SharedLockFile::hold(const QString &path)
{
    release();
    const int fd = OpenLockFile(path, true);
    if (fd < 0)
        return false;
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

bool SharedLockFile::releaseAsLast()
{
    if (m_fd < 0)
        return false;
    // The conversion gives up the shared lock first: of two holders letting
    // go at once, the later one finds the file free.
    int rc = 0;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool last = rc == 0;
    release();
    return last;
}

bool SharedLockFile::hasNoHolder(const QString &path)
{
    const int fd = OpenLockFile(path, false);
    if (fd < 0)
        return errno == ENOENT;
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

void SharedLockFile::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);   // closing the only descriptor ends the lock
        m_fd = -1;
    }
    m_path.clear();
}
