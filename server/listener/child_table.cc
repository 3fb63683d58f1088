// Bookkeeping of the listener's connection processes.
#include "child_table.h"

#include <signal.h>

namespace dbferry::gateway {

// Keeps two maps in step, each process's address and the number of processes per address, so a
// count is looked up, not gathered.
void ChildTable::Add(pid_t pid, const IpAddress &address) {
    address_of_.emplace(pid, address);
    ++count_from_[address];
}

int ChildTable::CountFrom(const IpAddress &address) const {
    const auto found = count_from_.find(address);
    return found == count_from_.end() ? 0 : found->second;
}

bool ChildTable::Forget(pid_t pid) {
    const auto found = address_of_.find(pid);
    if (found == address_of_.end())
        return false;
    const auto count = count_from_.find(found->second);
    // An address leaves with its last process: 2 becomes 1 and stays, 1 becomes 0 and is erased.
    if (--count->second == 0)
        count_from_.erase(count);
    // Erased only now, since the count lookup reads the address from this entry.
    address_of_.erase(found);
    return true;
}

void ChildTable::SignalAll(int signal) const {
    for (const auto &[pid, address] : address_of_)
        ::kill(pid, signal);
}

}  // namespace dbferry::gateway
