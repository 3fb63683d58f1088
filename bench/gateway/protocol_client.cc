// The client's side of the line protocol.
#include "protocol_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <protocol/wire.h>

#include "dbferry/testing/send_all.h"

namespace dbferry::gateway_bench {
namespace {

using protocol::kLineEnd;
using protocol::kRowEnd;

}  // namespace

// Every failure throws with the step that failed; errno is read straight after the socket or
// connect call that set it.
int ConnectTo(const char *host, int port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
    if (socket.get() < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // Seconds and microseconds. The limit covers receives only, so a blocked send isn't bounded by
    // it.
    timeval patience{60, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // The client sends OK_END and the next request back to back; without this, Nagle's rule
    // holds the request until the server's delayed acknowledgement of OK_END (about 40 ms).
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is cut to 16 bits and put in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton gives 1 only for dotted IPv4 text, so a name such as "localhost" ends here. It
    // sets no errno for bad text, hence the message shows the host instead.
    if (::inet_pton(AF_INET, host, &address.sin_addr) != 1)
        throw std::runtime_error(std::string("not an IPv4 address: ") + host);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error(std::string("connect ") + host + ":" + std::to_string(port) +
                                 ": " + std::strerror(errno));
    // Ownership passes to the caller here; before this line the local Socket holds the descriptor.
    return socket.release();
}

namespace {

// Returns the exception for the caller to throw. Both views are copied into the message, as `got`
// points at text that the next read invalidates.
std::runtime_error Unexpected(std::string_view wanted, std::string_view got) {
    return std::runtime_error("expected \"" + std::string(wanted) + "\", got \"" +
                              std::string(got) + "\"");
}

}  // namespace

ProtocolClient::ProtocolClient(int port) : ProtocolClient("127.0.0.1", port) {}

// reader_ takes the descriptor from socket_, so socket_ must stay declared first in the class.
ProtocolClient::ProtocolClient(const std::string &address, int port)
    : socket_(ConnectTo(address.c_str(), port)), reader_(socket_.get()) {}

void ProtocolClient::SendLine(std::string_view line) {
    // One send for the line and its end, as a client of this protocol does.
    char small[256];
    // Declared outside the branch because `bytes` may view it until the send is done.
    std::string large;
    std::string_view bytes;
    // A line of up to 254 bytes fits with its CR LF and needs no heap memory.
    if (line.size() + kLineEnd.size() <= sizeof small) {
        std::memcpy(small, line.data(), line.size());
        std::memcpy(small + line.size(), kLineEnd.data(), kLineEnd.size());
        bytes = std::string_view(small, line.size() + kLineEnd.size());
    } else {
        large.assign(line).append(kLineEnd);
        bytes = large;
    }
    if (!testing::send_all(socket_.get(), bytes))
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
}

std::string_view ProtocolClient::ReadLine() {
    // The result still includes the line end; no value means that no whole line came.
    const auto line = reader_.ReadThrough(kLineEnd);
    if (!line)
        throw std::runtime_error("the server closed the connection or did not answer");
    // "END\r\n" is 5 bytes, so the view returned covers the first 3.
    return line->substr(0, line->size() - kLineEnd.size());
}

void ProtocolClient::Expect(std::string_view line, std::string_view reply) {
    if (const std::string_view got = Request(line); got != reply)
        throw Unexpected(reply, got);
}

SelectOutcome ProtocolClient::Select(std::string_view query, bool pipelined) {
    if (const std::string_view got = Request(query); got != "BEGIN")
        throw Unexpected("BEGIN", got);
    SelectOutcome outcome;
    SendLine("READY");
    bool waited = false;  // the WAIT for the next row went with the last OK
    // With two rows and pipelining the client sends READY, WAIT, OK+WAIT, OK+WAIT; the second WAIT
    // is already out when END arrives.
    for (;;) {
        const std::string_view announced = ReadLine();
        if (announced == "END")
            break;
        if (announced != "STRING")
            throw Unexpected("STRING", announced);
        if (!waited)
            SendLine("WAIT");
        // A row ends with kRowEnd, not kLineEnd, and the view keeps that end, so it counts in the
        // hash.
        const auto row = reader_.ReadThrough(kRowEnd);
        if (!row)
            throw std::runtime_error("the server closed the connection inside a row");
        outcome.AddRow(*row);
        // SendLine adds the last CR LF, so the pipelined text goes out as two complete lines.
        SendLine(pipelined ? "OK\r\nWAIT" : "OK");
        waited = pipelined;
    }
    // An empty result sends OK_END in both modes, since no row has set `waited`.
    if (!waited)
        SendLine("OK_END");
    return outcome;
}

}  // namespace dbferry::gateway_bench
