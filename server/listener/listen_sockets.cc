// Opening, binding and listening on the addresses of the settings listen and tls_listen.
#include "listen_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "net_address.h"

namespace dbferry::gateway {
namespace {

// The socket address of a listening address (its host was checked when the file was read).
socklen_t SocketAddress(const ListenAddress &address, sockaddr_storage &out) {
    out = {};
    const IpAddress ip = ParseIpAddress(address.host).value_or(IpAddress{});
    if (ip.family == AF_INET6) {
        auto &v6 = reinterpret_cast<sockaddr_in6 &>(out);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(address.port);
        std::copy(ip.bytes.begin(), ip.bytes.end(), v6.sin6_addr.s6_addr);
        return sizeof v6;
    }
    auto &v4 = reinterpret_cast<sockaddr_in &>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(address.port);
    std::copy(ip.bytes.begin(), ip.bytes.begin() + 4,
              reinterpret_cast<std::uint8_t *>(&v4.sin_addr));
    return sizeof v4;
}

}  // namespace

std::vector<ListeningSocket> OpenListeningSockets(const Settings &settings,
                                                  ListenFailure *failure) {
    std::vector<std::pair<ListenAddress, bool>> wanted;
    for (const ListenAddress &address : settings.listen)
        wanted.emplace_back(address, false);
    for (const ListenAddress &address : settings.tls_listen)
        wanted.emplace_back(address, true);
    std::vector<ListeningSocket> sockets;
    for (const auto &entry : wanted) {
        const ListenAddress &address = entry.first;
        const bool tls = entry.second;
        const auto fail = [&](const char *call) {
            *failure = {call, errno, address};
            return std::vector<ListeningSocket>{};
        };
        sockaddr_storage where;
        const socklen_t size = SocketAddress(address, where);
        UniqueFd socket(::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!socket)
            return fail("socket");
        const int on = 1;
        if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            return fail("socket");
        // An IPv6 socket takes IPv6 only, so "[::]:3310" and "0.0.0.0:3310" can be used side
        // by side and a client's address is always reported in its own family.
        if (where.ss_family == AF_INET6 &&
            ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
            return fail("socket");
        if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&where), size) < 0)
            return fail("bind");
        if (::listen(socket.get(), settings.listen_backlog) != 0)
            return fail("listen");
        sockets.push_back({address, std::move(socket), tls});
    }
    return sockets;
}

}  // namespace dbferry::gateway
