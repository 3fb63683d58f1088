// The tests' blocking line client: connect, send, and reads with a deadline.
#include "dbferry/testing/line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "dbferry/testing/send_all.h"

namespace dbferry::testing {

namespace {

// The socket address of a numeric IPv4 or IPv6 address and a port; throws when it is neither.
socklen_t socket_address(const std::string &text, int port, sockaddr_storage &out) {
    // Only the family, address and port are filled in below, so the rest, such as an IPv6 scope
    // id, has to be zero before bind() or connect() sees it.
    out = {};
    auto &v4 = reinterpret_cast<sockaddr_in &>(out);
    // inet_pton returns 1 only for a well-formed numeric address: "::1" fails here and matches the
    // IPv6 try below, while "localhost" matches neither and ends in the throw.
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        return sizeof v4;
    }
    auto &v6 = reinterpret_cast<sockaddr_in6 &>(out);
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof v6;
    }
    throw std::invalid_argument("LineClient: not a numeric address: " + text);
}

}  // namespace

LineClient::LineClient(int port, std::chrono::milliseconds timeout)
    : LineClient("127.0.0.1", port, {}, timeout) {}

LineClient::LineClient(const std::string &address, int port, const std::string &from,
                       std::chrono::milliseconds timeout)
    : timeout_(timeout) {
    sockaddr_storage to;
    const socklen_t to_size = socket_address(address, port, to);
    fd_ = socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // The destructor does not run when a constructor throws, so the socket is closed here. errno
    // is saved first because close() may overwrite it.
    const auto fail = [&](const std::string &what) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(what + ": " + std::strerror(error));
    };
    if (!from.empty()) {
        sockaddr_storage source;
        // Port 0 fixes only the source address and leaves the choice of local port to the kernel.
        const socklen_t source_size = socket_address(from, 0, source);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&source), source_size) != 0)
            fail("bind " + from);
    }
    if (connect(fd_, reinterpret_cast<sockaddr *>(&to), to_size) != 0)
        fail("connect " + address + ":" + std::to_string(port));
    // Small requests go out at once, as an interactive client's would.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

LineClient::~LineClient() {
    close();
}

LineClient::LineClient(LineClient &&other) noexcept
    : fd_(other.fd_),
      timeout_(other.timeout_),
      buffer_(std::move(other.buffer_)),
      peer_closed_(other.peer_closed_),
      timed_out_(other.timed_out_) {
    // -1 marks an object that owns no socket, so the descriptor is not closed a second time by the
    // moved-from object.
    other.fd_ = -1;
}

LineClient &LineClient::operator=(LineClient &&other) noexcept {
    if (this != &other) {
        // The connection held so far must end before fd_ is overwritten, or its descriptor would
        // leak.
        close();
        fd_ = other.fd_;
        timeout_ = other.timeout_;
        buffer_ = std::move(other.buffer_);
        peer_closed_ = other.peer_closed_;
        timed_out_ = other.timed_out_;
        other.fd_ = -1;
    }
    return *this;
}

bool LineClient::send(std::string_view bytes) {
    return send_all(fd_, bytes);
}

// Returns after one successful recv, so the callers loop until buffer_ holds what they want. The
// deadline is fixed by the caller and covers the whole read, however many pieces arrive.
bool LineClient::fill(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || peer_closed_)
        return false;
    for (;;) {
        // The cast drops fractions: with 0.6 ms left the count is 0 and the wait ends. It also
        // keeps a negative value from poll, which would wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out_ = true;
            return false;
        }
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;  // the deadline check above ends the wait
        char chunk[65536];
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is an orderly end and a negative value an error such as a reset; both are
        // remembered, so later reads return at once with what is buffered.
        if (got <= 0) {
            peer_closed_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

std::string LineClient::take(std::size_t count) {
    count = std::min(count, buffer_.size());
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
}

std::string LineClient::read_exact(std::size_t count) {
    timed_out_ = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    // Bytes beyond `count` stay in buffer_ for the next read; a request already covered by the
    // buffer does not touch the socket.
    while (buffer_.size() < count && fill(deadline)) {
    }
    return take(count);
}

std::string LineClient::read_line() {
    timed_out_ = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    std::size_t end;
    // Searching the whole buffer finds a CR LF split between two receives. With "OK\r\nBE"
    // buffered, end is 2, so 4 bytes are taken and "BE" remains.
    while ((end = buffer_.find("\r\n")) == std::string::npos && fill(deadline)) {
    }
    return take(end == std::string::npos ? buffer_.size() : end + 2);
}

std::string LineClient::read_to_close() {
    timed_out_ = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (fill(deadline)) {
    }
    return take(buffer_.size());
}

std::string LineClient::request(std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    if (!send(bytes))
        return {};
    // Reads from the buffer first, so unread bytes of an earlier reply would be returned as this
    // answer.
    return read_line();
}

void LineClient::shutdown_write() {
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_WR);
}

void LineClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void LineClient::reset() {
    if (fd_ < 0)
        return;
    // Linger on with zero seconds makes the close below send a reset, so it must be set before
    // closing.
    linger abort_on_close{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    close();
}

}  // namespace dbferry::testing
