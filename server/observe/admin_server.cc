// The admin endpoint over the embedded HTTP server library: routing, the answers, the sessions
// list in JSON.
#include "admin_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "net_address.h"

namespace dbferry::gateway {
namespace {

// The PID of "/sessions/PID/kill"; nullopt for any other path.
std::optional<pid_t> KillTarget(std::string_view url) {
    constexpr std::string_view kHead = "/sessions/";
    constexpr std::string_view kTail = "/kill";
    if (!url.starts_with(kHead) || !url.ends_with(kTail) ||
        url.size() <= kHead.size() + kTail.size()) {
        return std::nullopt;
    }
    const std::string_view digits =
        url.substr(kHead.size(), url.size() - kHead.size() - kTail.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// How long a kill waits for its process to be gone before it answers that it has not ended.
constexpr std::chrono::milliseconds kKillWait{2000};

// Ends the connection process pid at once with SIGKILL, which it cannot catch or delay: its
// client's connection and its database connection close whatever it was doing (a result
// dialogue, a database call, a drain). Waits until the process has ended, kKillWait at most,
// and answers whether it has. The listener collects it later, as any ended child. The pid cannot
// name another process meanwhile: it is the listener's child, collected only by this thread.
AdminServer::Reply EndProcess(pid_t pid);

AdminServer::Reply Text(unsigned status, std::string body) {
    AdminServer::Reply reply;
    reply.status = status;
    reply.body = std::move(body) + "\n";
    return reply;
}

AdminServer::Reply EndProcess(pid_t pid) {
    // The system calls themselves: the C library's header for them is not usable from C++.
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process || ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) != 0)
        return Text(404, "no such session");
    const auto deadline = std::chrono::steady_clock::now() + kKillWait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A pidfd is readable once its process has ended.
        pollfd ended{process.get(), POLLIN, 0};
        const int ready = ::poll(&ended, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready > 0)
            return Text(200, "ended");
        if (ready == 0 || errno != EINTR)
            return Text(500, "the session has not ended yet");
    }
}

// In a process forked from the listener, the server it inherited: its memory stays referenced
// from here for the rest of the process (a leak checker at its exit must not take it for lost),
// but it is never stopped or freed there: only the listener may.
MHD_Daemon *abandoned_in_child = nullptr;

// Marks a request whose head has been seen, so the second call of the handler answers it.
int kSeen;

MHD_Result Handle(void *self, MHD_Connection *connection, const char *url, const char *method,
                  const char * /*version*/, const char * /*upload*/, std::size_t *upload_size,
                  void **request_state) {
    if (*request_state == nullptr) {
        *request_state = &kSeen;
        return MHD_YES;
    }
    // A body is not part of any request here: take it and drop it.
    if (*upload_size != 0) {
        *upload_size = 0;
        return MHD_YES;
    }
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::optional<IpAddress> client =
        info != nullptr ? AddressOf(info->client_addr) : std::nullopt;
    const bool loopback = client && IsLoopback(*client);
    AdminServer::Reply reply;
    try {
        reply = static_cast<const AdminServer *>(self)->Answer(method, url, loopback);
    } catch (...) {
        reply = Text(500, "internal error");
    }
    MHD_Response *response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                                             MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

std::string SessionsJson(const SessionTable &sessions) {
    nlohmann::json list = nlohmann::json::array();
    for (const SessionView &s : sessions.Snapshot()) {
        nlohmann::json entry = {
            {"pid", s.pid},
            {"client_address", s.address},
            {"client_port", s.port},
            {"build", s.build},
            {"state", StateName(s.state)},
            {"seconds_in_state", s.seconds_in_state},
            {"age_seconds", s.age},
        };
        // Names arrive as the client sent them: any bytes. Invalid UTF-8 is replaced, so the
        // list is always valid JSON.
        if (!s.user.empty()) {
            entry["user"] = s.user;
            entry["database"] = s.database;
        }
        if (s.state == SessionState::kStreamingRows || s.state == SessionState::kWaitingForClient)
            entry["rows"] = s.rows;
        list.push_back(std::move(entry));
    }
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::unique_ptr<AdminServer> AdminServer::Start(UniqueFd listening, AdminSources sources,
                                                std::string *error) {
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(listening.get(), reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
        *error = std::string("admin endpoint: getsockname: ") + std::strerror(errno);
        return nullptr;
    }
    const std::uint16_t port =
        bound.ss_family == AF_INET6
            ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port)
            : ntohs(reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
    const int fd = listening.get();
    auto server =
        std::make_unique<AdminServer>(Token{}, std::move(listening), port, std::move(sources));
    // No thread: the listener's own poll loop watches the server's one epoll descriptor and
    // lets it work when it is ready, on non-blocking sockets, so a slow or stalled HTTP client
    // holds a connection of the library, never the accept loop; and a process forked from the
    // listener inherits no thread of it. Few clients are expected (a scraper, a load balancer,
    // an operator), so a small connection limit keeps a flood from costing the listener more
    // than a few descriptors.
    server->daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL | (bound.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0), 0, nullptr, nullptr,
        &Handle, server.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT, 64U,
        MHD_OPTION_CONNECTION_TIMEOUT, 10U, MHD_OPTION_END);
    if (server->daemon_ == nullptr) {
        *error = "admin endpoint: the HTTP server could not be started";
        return nullptr;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    server->poll_fd_ = info != nullptr ? info->epoll_fd : -1;
    return server;
}

void AdminServer::Serve() {
    if (daemon_ != nullptr)
        MHD_run(daemon_);
}

int AdminServer::TimeoutMillis() const {
    MHD_UNSIGNED_LONG_LONG millis = 0;
    if (daemon_ == nullptr || MHD_get_timeout(daemon_, &millis) != MHD_YES)
        return -1;
    return millis > 60'000 ? 60'000 : static_cast<int>(millis);
}

void AdminServer::CloseInChild() {
    listening_.reset();
    // The child's copy of the epoll descriptor goes; the epoll set itself, shared with the
    // listener, is left as it is.
    if (poll_fd_ >= 0)
        ::close(poll_fd_);
    poll_fd_ = -1;
    abandoned_in_child = std::exchange(daemon_, nullptr);
}

AdminServer::~AdminServer() {
    if (daemon_ != nullptr)
        MHD_stop_daemon(daemon_);
}

AdminServer::Reply AdminServer::Answer(std::string_view method, std::string_view url,
                                       bool from_loopback) const {
    const bool get = method == "GET" || method == "HEAD";
    if (url == "/metrics" || url == "/live" || url == "/ready" || url == "/sessions") {
        if (!get)
            return Text(405, "method not allowed");
    }
    if (url == "/metrics") {
        Reply reply;
        reply.content_type = "text/plain; version=0.0.4; charset=utf-8";
        reply.body = RenderMetrics(*sources_.metrics, sources_.program, sources_.version);
        return reply;
    }
    if (url == "/live")
        return Text(200, "live");
    if (url == "/ready") {
        const std::string reason = sources_.not_ready ? sources_.not_ready() : std::string();
        return reason.empty() ? Text(200, "ready") : Text(503, reason);
    }
    if (url == "/sessions") {
        Reply reply;
        reply.content_type = "application/json";
        reply.body = SessionsJson(*sources_.sessions) + "\n";
        return reply;
    }
    if (const std::optional<pid_t> pid = KillTarget(url)) {
        if (method != "POST")
            return Text(405, "method not allowed");
        if (!from_loopback)
            return Text(403, "sessions are ended only from this machine");
        if (!sources_.sessions->Holds(*pid))
            return Text(404, "no such session");
        return EndProcess(*pid);
    }
    return Text(404, "not found");
}

}  // namespace dbferry::gateway
