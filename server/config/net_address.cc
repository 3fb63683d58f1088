// Parsing and matching of address texts, over inet_pton / inet_ntop.
#include "net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace dbferry::gateway {
namespace {

// inet_pton wants a NUL-terminated text; an address is never longer than this.
constexpr std::size_t kLongestAddress = INET6_ADDRSTRLEN;

// The decimal number of text alone: digits only, at most max; nothing otherwise.
std::optional<unsigned> ParseDecimal(std::string_view text, unsigned max) {
    // Five digits are enough for 65535, the largest max passed here, and keep value far from
    // overflow. Leading zeros count towards the length: "00080" gives 80, "000080" gives nothing.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

}  // namespace

// IPv4 is tried first, then IPv6. An IPv4 result fills 4 of the 16 bytes and the rest stay zero
// from IpAddress's initialiser, which the defaulted == relies on because it compares all 16.
std::optional<IpAddress> ParseIpAddress(std::string_view text) {
    // The limit counts the terminator, so the longest accepted text still leaves a zero byte at
    // the end of buffer.
    if (text.empty() || text.size() >= kLongestAddress)
        return std::nullopt;
    char buffer[kLongestAddress] = {};
    std::copy(text.begin(), text.end(), buffer);
    IpAddress address;
    if (::inet_pton(AF_INET, buffer, address.bytes.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (::inet_pton(AF_INET6, buffer, address.bytes.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// A family other than AF_INET6 is read as IPv4, so the caller must pass one of the two.
std::uint16_t PortOf(const sockaddr_storage &address) {
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

std::optional<IpAddress> AddressOf(const sockaddr *address) {
    IpAddress result;
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        result.family = AF_INET;
        std::memcpy(result.bytes.data(), &v4->sin_addr, 4);
        return result;
    }
    if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            result.family = AF_INET;
            std::memcpy(result.bytes.data(), &v6->sin6_addr.s6_addr[12], 4);
            return result;
        }
        result.family = AF_INET6;
        std::memcpy(result.bytes.data(), &v6->sin6_addr, 16);
        return result;
    }
    return std::nullopt;
}

std::string AddressText(const IpAddress &address) {
    // Starts empty, so the result is an empty string if inet_ntop fails.
    char text[kLongestAddress] = "";
    ::inet_ntop(address.family, address.bytes.data(), text, sizeof text);
    return text;
}

bool CidrRange::Contains(const IpAddress &address) const {
    if (address.family != base.family)
        return false;
    const int whole = prefix / 8;
    if (!std::equal(base.bytes.begin(), base.bytes.begin() + whole, address.bytes.begin()))
        return false;
    const int rest = prefix % 8;
    // This return also keeps a /128 range from reading bytes[16], one past the end.
    if (rest == 0)
        return true;
    // Only the address is masked. The base byte must already be zero behind the prefix, which
    // ParseCidr ensures; a range built by hand has to keep to that too.
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address.bytes[whole] & mask) == base.bytes[whole];
}

std::optional<CidrRange> ParseCidr(std::string_view text) {
    const std::size_t slash = text.find('/');
    const std::optional<IpAddress> base = ParseIpAddress(text.substr(0, slash));
    if (!base)
        return std::nullopt;
    const unsigned bits = base->family == AF_INET ? 32 : 128;
    CidrRange range{*base, static_cast<int>(bits)};
    if (slash == std::string_view::npos)
        return range;
    const std::optional<unsigned> prefix = ParseDecimal(text.substr(slash + 1), bits);
    if (!prefix)
        return std::nullopt;
    range.prefix = static_cast<int>(*prefix);
    CidrRange cleared = range;
    for (unsigned bit = *prefix; bit < bits; ++bit)
        cleared.base.bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    if (cleared.base != range.base)
        return std::nullopt;
    return range;
}

bool AnyContains(std::span<const CidrRange> ranges, const IpAddress &address) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const CidrRange &range) { return range.Contains(address); });
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:3310" splits into "[::1]" and "3310".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::optional<unsigned> port = ParseDecimal(text.substr(colon + 1), 65535);
    if (!port || *port == 0)
        return std::nullopt;
    // The size test comes first because front() and back() need a non-empty host, and ":3310" has
    // none.
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    const std::optional<IpAddress> address = ParseIpAddress(host);
    // IPv6 needs its brackets (the port is otherwise ambiguous); IPv4 takes none.
    if (!address || bracketed != (address->family == AF_INET6))
        return std::nullopt;
    // The host is kept as it was spelled, so two spellings of one address remain different strings
    // here.
    return ListenAddress{std::string(host), static_cast<std::uint16_t>(*port)};
}

std::string ListenAddressText(const ListenAddress &address) {
    const bool v6 = address.host.find(':') != std::string::npos;
    std::string text = v6 ? "[" + address.host + "]" : address.host;
    return text + ":" + std::to_string(address.port);
}

bool IsLoopback(const IpAddress &address) {
    if (address.family == AF_INET)
        return address.bytes[0] == 127;
    static constexpr std::array<std::uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                0, 0, 0, 0, 0, 0, 0, 1};
    return address.bytes == kLoopback6;
}

// A name such as "localhost" does not parse and so counts as not loopback; nothing is looked up.
bool IsLoopbackHost(std::string_view text) {
    const std::optional<IpAddress> address = ParseIpAddress(text);
    return address && IsLoopback(*address);
}

}  // namespace dbferry::gateway
