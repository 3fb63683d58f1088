// The client's TCP socket: name resolution, non-blocking connect with a time limit, TCP_NODELAY,
// and poll(2) waits that survive signals.
#include "socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace dbferry::client::detail {

// Opens TCP connections without blocking past a time limit. connect_tcp() resolves the host and
// hands each address in turn to connect_one(), which starts a non-blocking connect and lets
// wait_until() poll for its end. The first address that succeeds gives the socket; otherwise the
// failures are folded into one error. Descriptors are held by Socket from the moment they are
// opened, so the early returns close them.
Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Socket::reset() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Deadline deadline_after(std::chrono::milliseconds timeout) noexcept {
    if (timeout.count() <= 0)
        return std::nullopt;
    return std::chrono::steady_clock::now() + timeout;
}

Readiness wait_until(int fd, bool for_write, Deadline deadline, const sigset_t *signals_during) {
    for (;;) {
        int wait_ms = -1;
        if (deadline) {
            // Past the deadline the socket is still looked at once: what has arrived counts.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  *deadline - std::chrono::steady_clock::now())
                                  .count();
            wait_ms = left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
        }
        pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        int n = 0;
        if (signals_during != nullptr) {
            timespec wait{wait_ms / 1000, (wait_ms % 1000) * 1'000'000L};
            n = ::ppoll(&p, 1, wait_ms < 0 ? nullptr : &wait, signals_during);
        } else {
            n = ::poll(&p, 1, wait_ms);
        }
        if (n > 0)
            return Readiness::ready;  // errors and hang-ups show in the next call
        if (n == 0)
            return Readiness::timed_out;
        if (errno != EINTR)
            return Readiness::failed;
        if (signals_during != nullptr)
            return Readiness::interrupted;
    }
}

namespace {

struct AddrInfoFree {
    void operator()(addrinfo *list) const noexcept { freeaddrinfo(list); }
};

// An IPv6 address has colons of its own, so it is put in brackets to set the port apart: "::1" and
// 4000 become "[::1]:4000".
std::string where(std::string_view host, std::uint16_t port) {
    std::string text(host);
    if (text.find(':') != std::string::npos)
        text = "[" + text + "]";
    return text + ":" + std::to_string(port);
}

// Connects one non-blocking socket to one address; the errno of a failure in `error`.
Readiness connect_one(const addrinfo &address, std::chrono::milliseconds timeout, Socket &out,
                      int &error) {
    Socket s(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      address.ai_protocol));
    if (!s.valid()) {
        error = errno;
        return Readiness::failed;
    }
    if (::connect(s.fd(), address.ai_addr, address.ai_addrlen) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; a connect that succeeds at
        // once skips the wait below.
        if (errno != EINPROGRESS) {
            error = errno;
            return Readiness::failed;
        }
        const Readiness r = wait_until(s.fd(), true, deadline_after(timeout));
        if (r != Readiness::ready) {
            // A time-out sets no errno, so one is supplied; after a failed poll errno still holds
            // its reason.
            error = r == Readiness::timed_out ? ETIMEDOUT : errno;
            return r;
        }
        // A refused connect also makes the socket writable, so readiness alone proves nothing;
        // SO_ERROR holds the outcome.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0)
            so_error = errno;
        if (so_error != 0) {
            error = so_error;
            return Readiness::failed;
        }
    }
    const int on = 1;
    if (::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        error = errno;
        return Readiness::failed;
    }
    // `out` changes on success only.
    out = std::move(s);
    return Readiness::ready;
}

}  // namespace

Result<Socket> connect_tcp(std::string_view host, std::uint16_t port,
                           std::chrono::milliseconds timeout) {
    const std::string name(host);
    // c_str() would end at an embedded NUL and a shorter name would be looked up.
    if (name.empty() || name.find('\0') != std::string::npos)
        return Error{Errc::connect_failed, "no gateway host given"};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo() may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *raw = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &raw);
    if (rc != 0) {
        // For EAI_SYSTEM the reason is in errno.
        return Error{Errc::connect_failed,
                     "resolve " + name + ": " +
                         (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc))};
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    int error = 0;
    bool timed_out = false;
    for (const addrinfo *a = list.get(); a != nullptr; a = a->ai_next) {
        Socket s;
        const Readiness r = connect_one(*a, timeout, s, error);
        if (r == Readiness::ready)
            return s;
        // One time-out decides the kind of the final error, even if a later address is refused.
        // The limit applies per address, so three silent addresses at 5 s take about 15 s.
        timed_out = timed_out || r == Readiness::timed_out;
    }
    if (timed_out)
        return Error{Errc::timed_out, "connect to " + where(host, port) + ": timed out"};
    return Error{Errc::connect_failed,
                 "connect to " + where(host, port) + ": " + std::strerror(error)};
}

}  // namespace dbferry::client::detail
