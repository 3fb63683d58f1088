// A scripted stand-in for the gateway: a loopback listener whose one connection is served by a
// test's script.
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "dbferry/testing/send_all.h"

namespace dbferry::client::testing {

std::string PeerSide::line() {
    for (;;) {
        const std::size_t p = pending_.find("\r\n");
        if (p != std::string::npos) {
            std::string text = pending_.substr(0, p);
            pending_.erase(0, p + 2);
            if (text.starts_with("DBFERRY-FEATURES")) {
                send(features_reply + "\r\n");
                continue;
            }
            lines.push_back(text);
            return text;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            lines.push_back("<closed>");
            return "<closed>";
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PeerSide::send(std::string_view bytes) {
    return dbferry::testing::send_all(fd_, bytes);
}

void PeerSide::accept_login() {
    line();
    send("CONNECTDB_OK\r\n");
}

bool PeerSide::sees_close() {
    // Bytes already buffered count as sent by the client, so the socket is not asked.
    if (!pending_.empty())
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1)
        return false;
    char c;
    // Only an orderly close gives 0; a further byte gives 1 and a reset gives -1.
    return ::recv(fd_, &c, 1, 0) == 0;
}

ScriptedPeer::ScriptedPeer(std::function<void(PeerSide &)> script) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, so bind picks a free port, which getsockname then reads back.
    socklen_t len = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), len) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &len) != 0)
        throw std::runtime_error("scripted peer: cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0)
            return;
        PeerSide side(fd);
        script(side);
        // Written in the script's thread and read by finish() only after the join, hence without a
        // lock.
        lines_ = side.lines;
        ::close(fd);
    });
}

std::vector<std::string> ScriptedPeer::finish() {
    // Lets the destructor call finish() again after a test has done so.
    if (thread_.joinable()) {
        ::shutdown(listen_fd_, SHUT_RDWR);  // wakes an accept that never got a connection
        thread_.join();
    }
    return lines_;
}

ScriptedPeer::~ScriptedPeer() {
    finish();
    ::close(listen_fd_);
}

}  // namespace dbferry::client::testing
