// Bounded reads and writes on the socket of a conversation under check.
#include "peer.h"

#include <sys/socket.h>

#include <cerrno>

namespace dbferry::conform {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool Peer::send(std::string_view bytes) {
    // Fixed once before the loop, so partial sends do not extend the time allowed for waiting.
    const Clock::time_point deadline = Clock::now() + timeout_;
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed could raise SIGPIPE
        // and end the process; with it the call fails and send returns false.
        const ssize_t sent = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // A full socket buffer is waited out, then the remaining bytes are tried again. On false,
        // part of the bytes may already have gone out.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < deadline &&
            client::detail::wait_until(socket_.fd(), true, deadline) ==
                client::detail::Readiness::ready) {
            continue;
        }
        return false;
    }
    return true;
}

// Returns after one successful recv of at most 4096 bytes, so callers loop and test buffer_ again.
bool Peer::fill(Clock::time_point deadline) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(socket_.fd(), chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        // Zero is tested before errno, which an orderly end does not set.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            closed_ = true;  // an orderly end or a reset: nothing more will come
            return false;
        }
        if (errno == EINTR)
            continue;
        // The deadline is looked at only after recv found nothing, so bytes already waiting are
        // still taken. A wait that ends other than by time-out goes back to recv, which tells data
        // from failure.
        if (Clock::now() >= deadline || client::detail::wait_until(socket_.fd(), false, deadline) ==
                                            client::detail::Readiness::timed_out) {
            timed_out_ = true;
            return false;
        }
    }
}

std::string Peer::take(std::size_t count) {
    std::string taken = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return taken;
}

std::string Peer::read_exact(std::size_t count) {
    closed_ = timed_out_ = false;
    const Clock::time_point deadline = Clock::now() + timeout_;
    // Bytes left by an earlier read count first: with "abcdef" buffered, a count of 4 returns
    // "abcd" without a recv and keeps "ef".
    while (buffer_.size() < count && fill(deadline)) {
    }
    return take(count);
}

std::string Peer::read_line(std::size_t limit) {
    closed_ = timed_out_ = false;
    const Clock::time_point deadline = Clock::now() + timeout_;
    for (;;) {
        const std::size_t end = buffer_.find("\r\n");
        if (end != std::string::npos)
            return take(end + 2);
        // Tested after the search, so a line whose CR LF is already buffered is returned whole,
        // even when longer than limit.
        if (buffer_.size() >= limit)
            return take(limit);
        if (!fill(deadline))
            return take(buffer_.size());
    }
}

bool Peer::await_line(std::size_t limit) {
    closed_ = timed_out_ = false;
    const Clock::time_point deadline = Clock::now() + timeout_;
    while (buffer_.find("\r\n") == std::string::npos && buffer_.size() < limit) {
        if (!fill(deadline))
            return false;
    }
    return true;
}

std::string Peer::read_to_close() {
    closed_ = timed_out_ = false;
    const Clock::time_point deadline = Clock::now() + timeout_;
    while (fill(deadline)) {
    }
    return take(buffer_.size());
}

}  // namespace dbferry::conform
