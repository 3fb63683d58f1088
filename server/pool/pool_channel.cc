// The messages on a pool process's control socket.
#include "pool_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dbferry::gateway {
namespace {

enum class Order : std::uint8_t { kServe = 1, kEnd = 2 };

// What the listener sends; a kServe carries the connection's descriptor beside it.
struct OrderMessage {
    Order order;
    std::uint8_t tls;
    sockaddr_storage peer;
};

struct ReportMessage {
    std::int32_t status;
};

// A message header over one order and room for one descriptor beside it.
struct OrderHeader {
    explicit OrderHeader(OrderMessage &message) : part{&message, sizeof message} {
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = space;
        header.msg_controllen = sizeof space;
    }
    OrderHeader(const OrderHeader &) = delete;
    OrderHeader &operator=(const OrderHeader &) = delete;

    iovec part;
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
};

}  // namespace

bool MakeControlPair(UniqueFd (&ends)[2]) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    ends[0].reset(fds[0]);
    ends[1].reset(fds[1]);
    return true;
}

bool HandConnection(int control, int connection, const sockaddr_storage &peer, bool tls) {
    OrderMessage message{};
    message.order = Order::kServe;
    message.tls = tls ? 1 : 0;
    message.peer = peer;
    OrderHeader with_rights(message);
    msghdr &header = with_rights.header;
    cmsghdr *rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &connection, sizeof connection);
    for (;;) {
        const ssize_t sent = ::sendmsg(control, &header, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(sizeof message))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

void TellToEnd(int control) {
    OrderMessage message{};
    message.order = Order::kEnd;
    (void)!::send(control, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::optional<int> ReadReport(int control) {
    ReportMessage report{};
    for (;;) {
        const ssize_t got = ::recv(control, &report, sizeof report, MSG_DONTWAIT);
        if (got == static_cast<ssize_t>(sizeof report))
            return report.status;
        if (got < 0 && errno == EINTR)
            continue;
        return std::nullopt;
    }
}

std::optional<HandedConnection> ReceiveConnection(int control) {
    OrderMessage message{};
    OrderHeader with_rights(message);
    msghdr &header = with_rights.header;
    ssize_t got = -1;
    do {
        got = ::recvmsg(control, &header, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    // A descriptor that came along is owned from here, whatever the message says.
    HandedConnection handed;
    for (cmsghdr *part_header = CMSG_FIRSTHDR(&header); part_header != nullptr;
         part_header = CMSG_NXTHDR(&header, part_header)) {
        if (part_header->cmsg_level == SOL_SOCKET && part_header->cmsg_type == SCM_RIGHTS &&
            part_header->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(part_header), sizeof fd);
            handed.connection.reset(fd);
        }
    }
    if (got != static_cast<ssize_t>(sizeof message) || message.order != Order::kServe ||
        !handed.connection)
        return std::nullopt;
    handed.peer = message.peer;
    handed.tls = message.tls != 0;
    return handed;
}

bool ReportEnded(int control, int status) {
    const ReportMessage report{status};
    for (;;) {
        const ssize_t sent = ::send(control, &report, sizeof report, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(sizeof report))
            return true;
        if (sent < 0 && errno == EINTR)
            continue;
        return false;
    }
}

}  // namespace dbferry::gateway
