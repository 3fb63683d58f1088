// The listener's live connection processes and the client address of each: what the limits
// max_connections and max_connections_per_address count, and what a drain waits for. A process
// of the pool is here while it serves a connection, not while it is idle. Every operation is
// O(1) or O(log N) in the number of processes; only SignalAll visits them all.
#ifndef DBFERRY_SERVER_CHILD_TABLE_H
#define DBFERRY_SERVER_CHILD_TABLE_H

#include <sys/types.h>

#include <cstddef>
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
    // Forgets pid's connection: the process ended, or lives on (a pool process that reported
    // its end). false when pid serves no connection (an idle pool process, the ready probe).
    bool Forget(pid_t pid);
    // Sends signal to every live connection process.
    void SignalAll(int signal) const;

  private:
    std::unordered_map<pid_t, IpAddress> address_of_;
    std::map<IpAddress, int> count_from_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_CHILD_TABLE_H
