// The listener's one epoll set: each descriptor it watches is added once, when it is made, with
// the source its events come back as (a kind and a number: which listening socket, which
// process), and removed once, before it is closed. Nothing is rebuilt per wait, so a wait costs
// what is ready, not what is watched.
//
// The set is shared with every process forked while it is open: a forked process closes its
// copy (CloseInChild) and never adds or removes, which would change the listener's set. A
// descriptor is removed before the listener closes it because a copy a forked process still
// holds would keep an entry the listener could no longer remove.
#ifndef DBFERRY_SERVER_EVENT_SET_H
#define DBFERRY_SERVER_EVENT_SET_H

#include <cstdint>
#include <span>

#include "channel.h"

namespace dbferry::gateway {

class EventSet {
  public:
    // What a descriptor stands for; the meaning of kind and id is the owner's.
    struct Source {
        std::uint32_t kind = 0;
        std::int32_t id = 0;
    };

    // Makes the epoll set; false (errno set) when the system refuses.
    bool Open();
    explicit operator bool() const { return static_cast<bool>(set_); }

    // Watches fd for reading (level-triggered: readiness not handled comes back at the next
    // wait). false (errno set) when it cannot; nothing happens without a set.
    bool Add(int fd, Source source);
    // Stops watching fd; nothing happens without a set or for a descriptor not in it.
    void Remove(int fd);
    // Waits up to timeout_ms (-1: no limit) for a watched descriptor to be ready and writes the
    // sources of those that are to ready; how many (0: the time ran out or a signal came), or -1
    // with errno set.
    int Wait(std::span<Source> ready, int timeout_ms);

    // In a process forked from the owner: closes this copy of the set, leaving the set alone.
    void CloseInChild() { set_.reset(); }

  private:
    UniqueFd set_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_EVENT_SET_H
