// Collecting the listener's ended children, each by its pidfd or its control socket.
#include "child_watch.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace dbferry::gateway {
namespace {

// A pidfd for child pid, or none (-1, errno set): no such call before Linux 5.3, or no
// descriptor left.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// How many pidfds the listener may hold: half its descriptor limit as it is now (an operator
// may change it while it runs).
std::size_t MostPidfds() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(files.rlim_cur / 2);
}

}  // namespace

ChildWatch::~ChildWatch() {
    if (in_child_)
        return;
    for (const auto &[pid, pidfd] : pidfd_of_) {
        if (pidfd >= 0) {
            events_.Remove(pidfd);
            ::close(pidfd);
        }
    }
}

void ChildWatch::Watch(pid_t pid) {
    if (pidfd_of_.contains(pid))
        return;  // the same child, not collected yet
    const int pidfd = pidfds_ < MostPidfds() ? WatchedPidfd(pid) : kAfterSigchld;
    if (pidfd == kAfterSigchld)
        ++after_sigchld_;
    pidfd_of_.emplace(pid, pidfd);
}

void ChildWatch::WatchBySocket(pid_t pid) {
    pidfd_of_.emplace(pid, kBySocket);
}

void ChildWatch::SocketHungUp(pid_t pid, const OnEnd &on_end) {
    const auto found = pidfd_of_.find(pid);
    if (found == pidfd_of_.end() || found->second != kBySocket || Collect(pid, on_end))
        return;
    // Not quite ended yet: one descriptor for the moment until it is, whatever the cap.
    found->second = WatchedPidfd(pid);
    if (found->second == kAfterSigchld)
        ++after_sigchld_;
}

int ChildWatch::WatchedPidfd(pid_t pid) {
    const int pidfd = OpenPidfd(pid);
    if (pidfd < 0)
        return kAfterSigchld;
    if (!events_.Add(pidfd, {ended_kind_, pid})) {
        ::close(pidfd);
        return kAfterSigchld;
    }
    ++pidfds_;
    return pidfd;
}

bool ChildWatch::Collect(pid_t pid, const OnEnd &on_end) {
    if (!pidfd_of_.contains(pid))
        return false;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == pid) {
            Ended(pid, status, on_end);
            return true;
        }
        return false;
    }
}

int ChildWatch::CollectUnwatched(const OnEnd &on_end) {
    return after_sigchld_ == 0 ? 0 : CollectEnded(on_end);
}

int ChildWatch::CollectEnded(const OnEnd &on_end) {
    int collected = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid <= 0)
            return collected;
        ++collected;
        Ended(pid, status, on_end);
    }
}

void ChildWatch::WaitAll(const OnEnd &on_end) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid < 0)
            break;
        Ended(pid, status, on_end);
    }
}

void ChildWatch::Ended(pid_t pid, int status, const OnEnd &on_end) {
    if (const auto found = pidfd_of_.find(pid); found != pidfd_of_.end()) {
        if (found->second >= 0) {
            events_.Remove(found->second);
            ::close(found->second);
            --pidfds_;
        } else if (found->second == kAfterSigchld) {
            --after_sigchld_;
        }
        pidfd_of_.erase(found);
    }
    if (on_end)
        on_end(pid, status);
}

}  // namespace dbferry::gateway
