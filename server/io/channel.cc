// The socket seam over the real socket calls, and the graceful close.
#include "channel.h"

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace dbferry::gateway {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int Channel::WaitReadable(int /*timeout_ms*/) {
    return 1;
}

ssize_t SocketChannel::Receive(void *buffer, std::size_t size) {
    return ::recv(socket_, buffer, size, 0);
}

ssize_t SocketChannel::Peek(void *buffer, std::size_t size) {
    return ::recv(socket_, buffer, size, MSG_PEEK);
}

// MSG_NOSIGNAL: a client that has gone away makes the send fail with EPIPE, which the caller
// records, instead of ending the process through SIGPIPE.
ssize_t SocketChannel::Send(const void *buffer, std::size_t size) {
    return ::send(socket_, buffer, size, MSG_NOSIGNAL);
}

ssize_t SocketChannel::SendNow(const void *buffer, std::size_t size) {
    return ::send(socket_, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// POLLHUP and POLLERR count as readable: the receive that follows reports the close or error.
int SocketChannel::WaitReadable(int timeout_ms) {
    pollfd watched{socket_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeout_ms);
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

void CloseGracefully(int socket, std::chrono::milliseconds linger) {
    using Clock = std::chrono::steady_clock;
    ::shutdown(socket, SHUT_WR);
    const Clock::time_point deadline = Clock::now() + linger;
    // What the client sent after the last reply may hold a password (a pipelined CONNECTDB):
    // the bytes are wiped once dropped.
    char dropped[4096];
    std::size_t used = 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd waiting{socket, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = ::recv(socket, dropped, sizeof dropped, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            break;
        if (static_cast<std::size_t>(got) > used)
            used = static_cast<std::size_t>(got);
    }
    explicit_bzero(dropped, used);
    ::close(socket);
}

}  // namespace dbferry::gateway
