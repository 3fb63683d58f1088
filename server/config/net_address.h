// Network address texts of the settings file: IPv4 and IPv6 addresses, the CIDR ranges of
// allow lists, and listening addresses "HOST:PORT" / "[IPv6]:PORT". Pure parsing and matching:
// nothing here resolves a name or touches a socket.
#ifndef DBFERRY_SERVER_NET_ADDRESS_H
#define DBFERRY_SERVER_NET_ADDRESS_H

#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings.h"

namespace dbferry::gateway {

// An IPv4 or IPv6 address in network byte order. An IPv4 address uses the first 4 bytes.
struct IpAddress {
    int family = AF_INET;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const IpAddress &, const IpAddress &) = default;
    friend auto operator<=>(const IpAddress &, const IpAddress &) = default;
};

// The address written as text: "127.0.0.1", "::1". No brackets, no zone, no name.
//   ParseIpAddress("127.0.0.1")  -> IPv4 127.0.0.1
//   ParseIpAddress("localhost")  -> nothing
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// The address of a socket (AF_INET or AF_INET6); an IPv4-mapped IPv6 address ("::ffff:a.b.c.d")
// is taken as the IPv4 address, so one range matches a client however its socket was bound.
std::optional<IpAddress> AddressOf(const sockaddr *address);

// The port of a socket's address (AF_INET or AF_INET6), in host byte order.
std::uint16_t PortOf(const sockaddr_storage &address);

// The text form of an address, as inet_ntop writes it.
std::string AddressText(const IpAddress &address);

// A range of addresses: the first `prefix` bits of `base` (the bits behind them are zero).
struct CidrRange {
    IpAddress base;
    int prefix = 32;
    // true when address is of the same family and its first `prefix` bits equal the base's.
    bool Contains(const IpAddress &address) const;
};

// "127.0.0.0/8", "::1/128", or an address alone (the range of that one address). Bits set
// behind the prefix are refused ("127.0.0.1/8"), as they are a likely typing error.
std::optional<CidrRange> ParseCidr(std::string_view text);

// true when some range of `ranges` contains address.
bool AnyContains(std::span<const CidrRange> ranges, const IpAddress &address);

// true for an address of this machine's loopback: 127.0.0.0/8 or ::1.
bool IsLoopback(const IpAddress &address);
// true when text is such an address written out ("127.0.0.1", "::1"); a name is none.
bool IsLoopbackHost(std::string_view text);

// "127.0.0.1:3310", "0.0.0.0:3310", "[::1]:3310", "[::]:3310": a numeric address and a port of
// 1 to 65535. The host of the result has no brackets.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// The text form ParseListenAddress reads: IPv6 hosts in brackets.
std::string ListenAddressText(const ListenAddress &address);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_NET_ADDRESS_H
