// The client's TCP socket: an owning descriptor, connecting with a time limit, and waiting for
// a socket to become readable or writable. The one place that talks to the socket calls.
#ifndef DBFERRY_CLIENT_SOCKET_H
#define DBFERRY_CLIENT_SOCKET_H

#include <dbferry/client.hpp>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dbferry::client::detail {

// Move-only owner of a socket descriptor; closes it in the destructor.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) noexcept : fd_(fd) {}
    Socket(Socket &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket() { reset(); }

    int fd() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    void reset() noexcept;

  private:
    int fd_ = -1;
};

// Connects to host:port, trying each resolved address in turn, and leaves the socket
// non-blocking with TCP_NODELAY set. A zero timeout waits as long as the system does.
Result<Socket> connect_tcp(std::string_view host, std::uint16_t port,
                           std::chrono::milliseconds timeout);

// The moment by which a step must be done; nullopt for no limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
// The deadline `timeout` from now; nullopt for a zero (or negative) timeout.
Deadline deadline_after(std::chrono::milliseconds timeout) noexcept;

// What wait_until() found.
enum class Readiness { ready, timed_out, failed, interrupted };

// Waits until the socket is readable (`for_write` false) or writable, at the latest until
// `deadline`; without one it waits forever. Interrupted waits resume with the time that is left.
// With `signals_during` the wait takes that signal mask instead of the thread's and a signal
// ends it as interrupted: a caller that holds signals back, looks at what a handler sets and
// then waits with the mask it had misses no signal that comes between the two.
Readiness wait_until(int fd, bool for_write, Deadline deadline,
                     const sigset_t *signals_during = nullptr);

}  // namespace dbferry::client::detail

#endif
