// Every process the listener made (connection and pool processes, the ready probe, the fork
// server) until it is collected; each ended one is collected by waitpid for its pid alone, so
// nothing walks the other children. A process of the pool is watched through its control
// socket, which the pool already has in the listener's event set: when that socket hangs up the
// process is collected, or, when it has not quite ended yet (the socket closes a moment before
// the process can be collected), given a pidfd until it is. Every other process has a pidfd in
// the event set, readable once it has ended. A process the system gives no pidfd (a kernel
// before Linux 5.3, no descriptor left) is collected the old way, after SIGCHLD, by waitpid(-1)
// until none is left; so is every process with a pidfd beyond half the listener's descriptor
// limit (RLIMIT_NOFILE as it is at that fork), which keeps the other half for the connections
// it accepts and the pool's control sockets.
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
    // Watches child pid, a process of the pool, through its control socket: no descriptor of
    // its own until that socket hangs up (SocketHungUp).
    void WatchBySocket(pid_t pid);
    // The control socket of pid (watched by it) hung up, or the pool otherwise learned it is
    // gone: collects pid if it has ended and tells on_end; else watches it by a pidfd from now
    // on (after SIGCHLD when it can have none).
    void SocketHungUp(pid_t pid, const OnEnd &on_end);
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
    // What pidfd_of_ holds for a child without a pidfd.
    static constexpr int kAfterSigchld = -1;  // collected after SIGCHLD
    static constexpr int kBySocket = -2;      // a pool process, watched by its control socket

    // A pidfd for pid in the event set, or kAfterSigchld when it can have none.
    int WatchedPidfd(pid_t pid);
    // Forgets pid, collected, and tells on_end.
    void Ended(pid_t pid, int status, const OnEnd &on_end);

    EventSet &events_;
    std::uint32_t ended_kind_;
    // Every child not yet collected, with its pidfd (or kAfterSigchld, kBySocket). Plain
    // descriptors, closed by the listener alone (see CloseInChild).
    std::unordered_map<pid_t, int> pidfd_of_;
    std::size_t pidfds_ = 0;
    std::size_t after_sigchld_ = 0;
    bool in_child_ = false;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_CHILD_WATCH_H
