// Bookkeeping of the listener's connection processes.
#include "child_table.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace dbferry::gateway {

void ChildTable::Add(pid_t pid, const IpAddress &address) {
    address_of_.emplace(pid, address);
    ++count_from_[address];
}

int ChildTable::CountFrom(const IpAddress &address) const {
    const auto found = count_from_.find(address);
    return found == count_from_.end() ? 0 : found->second;
}

void ChildTable::Forget(pid_t pid) {
    const auto found = address_of_.find(pid);
    if (found == address_of_.end())
        return;
    const auto count = count_from_.find(found->second);
    if (--count->second == 0)
        count_from_.erase(count);
    address_of_.erase(found);
}

int ChildTable::CollectEnded(const OnEnd &on_end) {
    int ended = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid <= 0)
            return ended;
        if (address_of_.contains(pid))
            ++ended;
        Forget(pid);
        if (on_end)
            on_end(pid, status);
    }
}

void ChildTable::SignalAll(int signal) const {
    for (const auto &[pid, address] : address_of_)
        ::kill(pid, signal);
}

void ChildTable::WaitAll(const OnEnd &on_end) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid < 0)
            break;
        Forget(pid);
        if (on_end)
            on_end(pid, status);
    }
    address_of_.clear();
    count_from_.clear();
}

}  // namespace dbferry::gateway
