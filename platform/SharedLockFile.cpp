#include "platform/SharedLockFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SharedLockFile::~SharedLockFile()
{
    release();
}

bool SharedLockFile::hold(const QString &path)
{
    release();
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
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
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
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
