// The socket seam over the real socket calls.
#include "channel.h"

#include <sys/socket.h>
#include <unistd.h>

namespace dbferry::gateway {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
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

}  // namespace dbferry::gateway
