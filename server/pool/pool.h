// The listener's side of its pool of connection processes (with connection_reuse above 1 or
// prefork above 0): each member, idle or serving a connection, with the listener's end of its
// control socket (pool_channel.h) and the settings generation it was forked with.
//
// How connections reach members: the listener alone accepts, applies allow_clients and the
// limits as it always has, and hands each admitted connection to an idle member over that
// member's control socket (SCM_RIGHTS), or forks a new member with the connection when none is
// idle. Members accepting on the shared listening sockets themselves were the other way. It was
// not taken, by measurement and by what it would lose. What the hand-over adds is the
// listener's own wake-up and accept before the member's wake-up (which a member blocked in
// accept pays too) and the passing of the descriptor: a hand-over and report round trip (one
// sendmsg with the descriptor, one recv of the report, two wake-ups) measured 28-44 us on the
// loaded development machine, the descriptor's part of it about 3 us, against a login cycle of
// 700-1000 us with the pool (bench/RESULTS.md, "gateway: connection pool"), whose excess over
// floor + direct login (some 300 us) is several times that. But a member that accepts cannot
// know how many connections other members serve for the same client address, and the listener
// would learn of each connection only afterwards, so max_connections_per_address,
// max_connections, the sessions count and the drain would need shared bookkeeping of their own.
//
// The member's reports (one per connection it served and lives on after) give the listener
// the per-connection exit status; the last connection's status is the member's own exit status,
// collected like any ended child. Each member's control socket is in the listener's event set
// from the member's start until it hangs up, which is how the listener learns that the member
// ended (a member has no pidfd while it lives: child_watch.h); every operation on one member is
// O(1), whatever the number of members.
#ifndef DBFERRY_SERVER_POOL_H
#define DBFERRY_SERVER_POOL_H

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

#include "channel.h"
#include "event_set.h"

namespace dbferry::gateway {

class ProcessPool {
  public:
    using Clock = std::chrono::steady_clock;

    // The members' control sockets go into events, their readiness coming back as the source
    // {report_kind, pid}: a report to take (TakeReport), or the member gone.
    ProcessPool(EventSet &events, std::uint32_t report_kind)
        : events_(events), report_kind_(report_kind) {}
    ProcessPool(const ProcessPool &) = delete;
    ProcessPool &operator=(const ProcessPool &) = delete;

    // What an ended member was doing when it was collected.
    enum class Was {
        kNoMember,  // no member of the pool (a one-connection process, the ready probe)
        kIdle,      // waiting for a connection, not told to end: it died
        kServing,   // serving a connection: that connection ended with the process
        kEnding,    // told to end
    };
    struct End {
        Was was = Was::kNoMember;
        // A report it had sent that was not read yet (it then counts as idle or ending).
        std::optional<int> report;
    };

    // A member just forked, serving its first connection (serving) or idle. When its control
    // socket cannot be watched, the listener's end is closed at once: the member then serves
    // its first connection, if any, as a process of its own would, and ends. Whether its
    // control socket is watched (its hang-up then tells that the member is gone).
    bool Add(pid_t pid, UniqueFd control, bool serving, unsigned generation);
    // Hands connection to an idle member of generation (the most recently used one first);
    // the pid of the member that took it, or 0 when none is idle (members found gone meanwhile
    // are left for collection).
    pid_t Hand(int connection, const sockaddr_storage &peer, bool tls, unsigned generation);
    // The idle members.
    std::size_t idle() const { return idle_.size(); }
    // Every member still to be collected.
    bool empty() const { return members_.empty(); }

    // What the control socket of a member had to say.
    struct Report {
        // The exit status of the connection it ended, after which it is idle.
        std::optional<int> status;
        // It sent none: the socket, closed at the member's end, has left the event set and the
        // member is gone (or about to be), to be collected.
        bool gone = false;
    };
    // Reads the report of member pid whose control socket was readable.
    Report TakeReport(pid_t pid);
    // Tells member pid, idle, to end.
    void Retire(pid_t pid);
    // Tells every idle member to end (all: a drain; else those older than generation).
    void RetireIdle(std::optional<unsigned> generation = std::nullopt);
    // Tells the idle members beyond the `keep` most recently used to end when they have been
    // idle since before `before`; when the next of them is due (nullopt: none is beyond).
    void RetireIdleBeyond(std::size_t keep, Clock::time_point before);
    std::optional<Clock::time_point> LongestIdleSince(std::size_t keep) const;
    // The generation member pid was forked with.
    unsigned GenerationOf(pid_t pid) const;
    // Collected: forgets member pid and says what it was doing.
    End Ended(pid_t pid);
    // Sends signal to every member.
    void SignalAll(int signal) const;
    // In a process just forked from the listener: closes the listener's ends of every member
    // (after the event set's copy is closed, so the listener's set is left alone).
    void CloseInChild();

  private:
    enum class State { kIdle, kServing, kEnding };
    struct Member {
        UniqueFd control;
        State state;
        unsigned generation;
        Clock::time_point idle_since;
        std::list<pid_t>::iterator in_idle;  // its place in idle_ while kIdle
    };
    void MakeIdle(pid_t pid, Member &member);
    // Takes an idle member out of idle_ and gives it state.
    void LeaveIdle(Member &member, State state);
    // Closes the listener's end of member's control socket (out of the event set first).
    void CloseControl(Member &member);
    void Forget(pid_t pid);

    EventSet &events_;
    std::uint32_t report_kind_;
    std::unordered_map<pid_t, Member> members_;
    // A stack: the most recently used on top (back), the longest idle first (front); a list, so
    // a member leaves it from anywhere in O(1).
    std::list<pid_t> idle_;
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_POOL_H
