// The fork server: a small process that the listener forks at the end of its start, before its
// tables hold anything, and that makes every connection process and pool process on the
// listener's order. A process it makes is the listener's child (clone with CLONE_PARENT), so
// the listener waits for it and reads its exit status as for one it forked itself; but it
// starts as a copy of the fork server, whose heap no session has grown, and touches none of
// the listener's tables. So what an idle session costs does not depend on how many sessions
// the listener holds or held.
//
//   listener                                  fork server
//   Spawn(order) (descriptors as SCM_RIGHTS) ->  clone: the new process returns from Start()
//                                            <-  its pid, or the errno of the failed clone
//   Reload(text)                             ->  hooks.Reloaded(text)
//   Stop() (closes, SIGKILL, waits)
//
// The server's heap does not grow per order: fixed messages, the descriptors closed as soon as
// the new process has its copies. It shows in ps as kProcessName; the processes it makes take
// the listener's name back.
#ifndef DBFERRY_SERVER_FORK_SERVER_H
#define DBFERRY_SERVER_FORK_SERVER_H

#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "channel.h"
#include "event_log.h"

namespace dbferry::gateway {

// What a new process is made for; the descriptors stay the listener's (copies go along).
struct SpawnOrder {
    int connection =
        -1;  // the accepted connection it serves first; -1: none (an idle pool process)
    sockaddr_storage peer{};
    bool tls = false;  // the connection came to a TLS address
    int control = -1;  // a pool process's end of its control socket; -1: a one-connection process
};

// In a new process: what it was made for, its descriptors its own.
struct Spawned {
    UniqueFd connection;
    sockaddr_storage peer{};
    bool tls = false;
    UniqueFd control;
};

// What the fork server runs of the listener's, in its own process.
class ForkServerHooks {
  public:
    // Once, in the fork server just forked: lets go of the listener's descriptors and gives the
    // signals the dispositions of a connection process (they stay blocked in the server until a
    // new process unblocks them); false when that failed, and the server ends.
    virtual bool InServer() = 0;
    // Before each new process: tls when it is for a connection to a TLS address.
    virtual void BeforeSpawn(bool tls) = 0;
    // A reload the listener accepted, with the settings file's text it accepted.
    virtual void Reloaded(std::string_view text) = 0;

  protected:
    ~ForkServerHooks() = default;
};

class ForkServer {
  public:
    using Clock = std::chrono::steady_clock;

    // The fork server's process name (/proc/PID/comm).
    static constexpr char kProcessName[] = "dbferry-forks";

    ForkServer() = default;
    ForkServer(const ForkServer &) = delete;
    ForkServer &operator=(const ForkServer &) = delete;

    // Forks the server. In the listener it returns nothing (running() says whether the fork
    // worked, errno why not). In the server's process it does not return; in each process the
    // server makes it returns what that process was made for, its signal mask the listener's.
    std::optional<Spawned> Start(ForkServerHooks &hooks);
    bool running() const { return static_cast<bool>(socket_); }
    // The server's pid until it is collected (0: none).
    pid_t pid() const { return pid_; }
    // Whether the server ended unexpectedly and is to be started again: it is collected, and it
    // was the first one or lived long enough that a new one is worth starting.
    bool WantsRestart() const { return restart_; }

    // A new process for order, the listener's child: its pid; -1 with errno set when none was
    // made (the errno of the failed clone, EPIPE when the server ended with the order taken).
    // *taken false when the server was not there to take the order: nothing was made.
    pid_t Spawn(const SpawnOrder &order, bool *taken);
    // Passes the text of an accepted reload on (nothing when no server runs).
    void Reload(std::string_view text);
    // In the listener, for an ended child: whether it was the server; if so it is forgotten,
    // and its end is recorded in log.
    bool Ended(pid_t pid, int status, const EventLog &log);
    // Ends the server (a drain, the listener's end) and collects it; nothing when none runs.
    void Stop();

  private:
    // The server's loop over the listener's orders; returns only in a process it made.
    Spawned Serve(UniqueFd socket, ForkServerHooks &hooks);

    UniqueFd socket_;  // the listener's end
    pid_t pid_ = 0;
    bool restart_ = false;
    Clock::time_point started_{};
    unsigned starts_ = 0;
    sigset_t mask_{};     // the listener's signal mask, restored in each new process
    char name_[16] = {};  // the listener's process name, taken back by each new process
};

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_FORK_SERVER_H
