#pragma once
// Work run in a forked copy of the test program, as another account where
// asked (only root may take one): what it answers comes back through a pipe,
// and it ends with _exit, so nothing of the test program's own runs twice.
// The child is bounded by an alarm: work that hangs (a FIFO opened for
// reading) ends it, and the test fails instead of the suite stopping.

#include <QByteArray>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <vector>

#include <csignal>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

struct ForkedAccount {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // its supplementary groups
};

struct ForkedResult {
    bool completed = false;  // exited with 0 once its answer was written
    int status = -1;         // waitpid's status
    QByteArray answer;
    bool timedOut = false;   // ended by its alarm
};

// Generous: only a hang comes near it.
constexpr unsigned kForkedTimeoutSeconds = 60;

// The child exits with 2 when it could not take the account, 3 when its
// answer could not be written; work itself may end it early (a killed copy).
inline ForkedResult RunForked(const std::function<QByteArray()> &work,
                              const std::optional<ForkedAccount> &as = std::nullopt,
                              unsigned timeoutSeconds = kForkedTimeoutSeconds)
{
    ForkedResult out;
    int fds[2];
    if (::pipe(fds) != 0)
        return out;
    // The pool's idle threads would not exist in the child, and a task given
    // to one (the raster painter's, on a large window) would never run.
    QThreadPool::globalInstance()->waitForDone();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return out;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGALRM, SIG_DFL);
        sigset_t alarmOnly;
        ::sigemptyset(&alarmOnly);
        ::sigaddset(&alarmOnly, SIGALRM);
        ::sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        ::alarm(timeoutSeconds);
        if (as && (::setgroups(as->groups.size(), as->groups.data()) != 0 || ::setgid(as->gid) != 0
                   || ::setuid(as->uid) != 0))
            ::_exit(2);
        const QByteArray answer = work();
        const bool written = ::write(fds[1], answer.constData(), size_t(answer.size())) == answer.size();
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.answer.append(buffer, int(got));
    ::close(fds[0]);
    if (::waitpid(pid, &out.status, 0) == pid) {
        out.completed = WIFEXITED(out.status) && WEXITSTATUS(out.status) == 0;
        out.timedOut = WIFSIGNALED(out.status) && WTERMSIG(out.status) == SIGALRM;
    }
    return out;
}
