// Every process the listener made (connection and pool processes, the ready probe) until it is
// collected. Each has a pidfd in the listener's event set, readable once the process has ended,
// so an ended process is one event, collected by waitpid for its pid alone: nothing walks the
// other children. A process the system gives no pidfd (a kernel before Linux 5.3, no descriptor
// left) is collected the old way, after SIGCHLD, by waitpid(-1) until none is left; so is every
// process beyond half the listener's descriptor limit (RLIMIT_NOFILE as it is at that fork),
// which keeps the other half for the connections it accepts and the pool's control sockets.
#ifndef DBFERRY_SERVER_CHILD_WATCH_H
#define DBFERRY_SERVER_CHILD_WATCH_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "event_set.h"

namespace dbferry::gateway {

class ChildWatch {
  public:
    // What the owner does with a collected child: its pid and wait status.
    using OnEnd = std::function<void(pid_t pid, int status)>;

    // The pidfds go into events, their readiness coming back as the source {ended_kind, pid}.
    ChildWatch(EventSet &events, std::uint32_t ended_kind)
        : events_(events), ended_kind_(ended_kind) {}
    ChildWatch(const ChildWatch &) = delete;
    ChildWatch &operator=(const ChildWatch &) = delete;
    ~ChildWatch();

    // Watches child pid (a child of the listener, made by it or by a process that made it the
    // listener's child) until it is collected.
    void Watch(pid_t pid);
    // pid's pidfd was readable: collects pid if it has ended and tells on_end. true when it did.
    bool Collect(pid_t pid, const OnEnd &on_end);
    // After SIGCHLD: when some children have no pidfd, collects every ended child (waitpid(-1))
    // and tells on_end of each; with none, does nothing. How many it collected.
    int CollectUnwatched(const OnEnd &on_end);
    // Collects every ended child without waiting (waitpid(-1)), whether or not it has a pidfd,
    // and tells on_end of each. How many it collected.
    int CollectEnded(const OnEnd &on_end);
    // Waits for every child to end, telling on_end of each.
    void WaitAll(const OnEnd &on_end);
    // Stops watching pid, which its owner collected itself.
    void Forget(pid_t pid) { Ended(pid, 0, nullptr); }

    // In a process forked from the listener: lets go of the pidfds without a call per
    // descriptor, which would cost a new process as much as the listener has children. The
    // copies stay open until the process ends; they signal nothing to anyone (the listener
    // takes each out of its event set itself before it closes it).
    void CloseInChild() { in_child_ = true; }

  private:
    // Forgets pid, collected, and tells on_end.
    void Ended(pid_t pid, int status, const OnEnd &on_end);

    EventSet &events_;
    std::uint32_t ended_kind_;
    // Every child not yet collected, with its pidfd (-1: none, collected after SIGCHLD).
    // Plain descriptors, closed by the listener alone (see CloseInChild).
    std::unordered_map<pid_t, int> pidfd_of_;
    std::size_t without_pidfd_ = 0;
    bool in_child_ = false;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_CHILD_WATCH_H
