// One HTTP GET over loopback.
#include "http_get.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "dbferry/testing/send_all.h"
#include "line_reader.h"
#include "protocol_client.h"

namespace dbferry::gateway_bench {

// Sends one request on a new connection, gathers everything the server sends until it closes, and
// splits that at the first blank line. The end of the stream is the only end of the reply looked
// for, so the request must ask for "Connection: close". ConnectTo's receive time-out turns a
// silent server into an exception.
HttpReply HttpGet(int port, std::string_view path) {
    const Socket socket(ConnectTo("127.0.0.1", port));
    const std::string request =
        "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (!testing::send_all(socket.get(), request))
        throw std::runtime_error(std::string("send: ") + std::strerror(errno));
    std::string raw;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
        if (got == 0)
            break;
        raw.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t head_end = raw.find("\r\n\r\n");
    if (!raw.starts_with("HTTP/1.") || raw.size() < 12 || head_end == std::string::npos)
        throw std::runtime_error("no HTTP reply from 127.0.0.1:" + std::to_string(port));
    HttpReply reply;
    // In "HTTP/1.1 200 OK" the version fills bytes 0 to 7 and a space byte 8, so the status is
    // bytes 9 to 11.
    reply.status = std::atoi(raw.substr(9, 3).c_str());
    reply.body = raw.substr(head_end + 4);
    return reply;
}

}  // namespace dbferry::gateway_bench
