#pragma once
// Writes to an SQLite file again and again from another connection while a
// measured case runs; the longest stretch in which no write went through
// (stop()), and the longest in which writes were refused by a lock
// (lockedOut()): the first counts a commit that waits for the disk too.
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

class BlockedWriter {
public:
    explicit BlockedWriter(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        m_thread = std::thread([this] { run(); });
        while (!m_started)
            std::this_thread::yield();
    }
    ~BlockedWriter()
    {
        stop();
        sqlite3_close(m_db);
    }
    double stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_longest / 1e9;
    }
    double lockedOut() const { return m_lockedOut / 1e9; }

private:
    void run()
    {
        QElapsedTimer clock;
        clock.start();
        qint64 lastWrite = clock.nsecsElapsed();
        m_started = true;
        qint64 firstRefused = -1;   // when the first refused attempt of a stretch began
        while (!m_stop) {
            const qint64 started = clock.nsecsElapsed();
            const int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE; UPDATE system SET ChangeCnt = ChangeCnt + 1; COMMIT;",
                                        nullptr, nullptr, nullptr);
            const qint64 now = clock.nsecsElapsed();
            if (rc == SQLITE_OK) {
                m_longest = std::max(m_longest, now - lastWrite);
                if (firstRefused >= 0)
                    m_lockedOut = std::max(m_lockedOut, now - firstRefused);
                firstRefused = -1;
                lastWrite = now;
            } else {
                if (firstRefused < 0)
                    firstRefused = started;
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_longest = std::max(m_longest, clock.nsecsElapsed() - lastWrite);
        if (firstRefused >= 0)
            m_lockedOut = std::max(m_lockedOut, clock.nsecsElapsed() - firstRefused);
    }

    sqlite3 *m_db = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    qint64 m_longest = 0;
    qint64 m_lockedOut = 0;
};
