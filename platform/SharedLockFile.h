#pragma once
// A lock that several processes hold together on one file (a shared lock of
// the whole file, released by the system when a holder ends, also by a
// crash), and the question asked when a holder lets go: was it the last?
// Each SharedLockFile is a holder of its own, also within one process.
// The file is opened once, in its folder held by the rule for links
// (platform/TrustedLinks.h), with O_NOFOLLOW; only a regular file is held,
// and its name is not used again.

#include <QString>

class SharedLockFile {
public:
    SharedLockFile() = default;
    ~SharedLockFile();
    SharedLockFile(const SharedLockFile &) = delete;
    SharedLockFile &operator=(const SharedLockFile &) = delete;

    // Takes the shared lock on the file, created (mode 0600) when missing;
    // lets go of a file held before. False when the file cannot be opened
    // or locked (nothing is held then).
    bool hold(const QString &path);
    bool isHeld() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Lets go of the lock, trying to take it exclusively on the way without
    // waiting: true when no other holder had the file. Nothing is held
    // afterwards either way. False when nothing was held.
    bool releaseAsLast();
    // Lets go of the lock.
    void release();

    // Asked without holding the file: true when no holder has it now (it is
    // taken exclusively without waiting and let go at once) or when there
    // is no such file. False when it is held, or cannot be opened to tell.
    static bool hasNoHolder(const QString &path);

private:
    int m_fd = -1;
    QString m_path;
};
