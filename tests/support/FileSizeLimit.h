#pragma once
// For its scope, every write past a size fails with EFBIG, as a full disk
// fails a writer, whoever runs the test (root included, whom permissions do
// not stop).
#include <csignal>
#include <sys/resource.h>

class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (m_ok) {
            rlimit limit = m_old;
            limit.rlim_cur = bytes;
            m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
    }
    ~ScopedFileSizeLimit()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
    ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;
    bool active() const { return m_ok; }

private:
    rlimit m_old{};
    bool m_ok = false;
    void (*m_oldHandler)(int) = nullptr;
};
