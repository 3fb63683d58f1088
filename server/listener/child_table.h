// The listener's live connection processes and the client address of each: what the limits
// max_connections and max_connections_per_address count, and what a drain waits for. A process
// of the pool is here while it serves a connection, not while it is idle.
#ifndef DBFERRY_SERVER_CHILD_TABLE_H
#define DBFERRY_SERVER_CHILD_TABLE_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <unordered_map>

#include "net_address.h"

namespace dbferry::gateway {

class ChildTable {
  public:
    void Add(pid_t pid, const IpAddress &address);
    std::size_t size() const { return address_of_.size(); }
    bool empty() const { return address_of_.empty(); }
    // Live connection processes serving clients from address.
    int CountFrom(const IpAddress &address) const;
    // Collects every ended child without waiting (waitpid), forgets it and tells on_end its
    // pid and wait status; returns how many of the connection processes ended.
    using OnEnd = std::function<void(pid_t pid, int status)>;
    int CollectEnded(const OnEnd &on_end = {});
    // Forgets pid's connection while the process lives on (a pool process that reported its
    // end).
    void ConnectionEnded(pid_t pid) { Forget(pid); }
    // Sends signal to every live connection process.
    void SignalAll(int signal) const;
    // Waits for every connection process to end and forgets them all.
    void WaitAll(const OnEnd &on_end = {});

  private:
    void Forget(pid_t pid);

    std::unordered_map<pid_t, IpAddress> address_of_;
    std::map<IpAddress, int> count_from_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_CHILD_TABLE_H
