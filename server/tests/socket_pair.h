// Test helpers over a connected pair of local sockets: opening the pair into two owners, and
// reading everything one end still holds.
#ifndef DBFERRY_SERVER_TESTS_SOCKET_PAIR_H
#define DBFERRY_SERVER_TESTS_SOCKET_PAIR_H

#include <sys/socket.h>

#include <string>

#include "channel.h"

namespace dbferry::gateway {

// Opens a connected pair of local sockets of type (SOCK_STREAM, SOCK_SEQPACKET) into first and
// second, both close-on-exec; returns socketpair's result (0 on success).
inline int OpenSocketPair(int type, UniqueFd &first, UniqueFd &second) {
    int fds[2];
    const int result = ::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds);
    if (result == 0) {
        first.reset(fds[0]);
        second.reset(fds[1]);
    }
    return result;
}

// Everything still unread at socket, received until the peer has closed (or a receive fails).
inline std::string ReceiveToEnd(int socket) {
    std::string out;
    char chunk[4096];
    ssize_t got;
    while ((got = ::recv(socket, chunk, sizeof chunk, 0)) > 0)
        out.append(chunk, static_cast<std::size_t>(got));
    return out;
}

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_TESTS_SOCKET_PAIR_H
