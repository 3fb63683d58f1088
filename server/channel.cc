// The socket seam over the real socket calls.
#include "channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// POLLHUP and POLLERR count as readable: the receive that follows reports the close or error.
int SocketChannel::WaitReadable(int timeout_ms) {
    pollfd watched{socket_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeout_ms);
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

}  // namespace dbferry::gateway
