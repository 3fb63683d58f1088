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

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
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

using Clock = std::chrono::steady_clock;

}  // namespace

// The endpoint's open connections as the HTTP layer reports them: when each began to wait for
// its request, how much body its request has brought. A connection is ended by shutting its
// socket down; the HTTP layer then sees the end and closes it.
class AdminConnections {
  public:
    struct Open {
        int fd = -1;
        Clock::time_point waiting_since;
        std::size_t body = 0;
        bool ended = false;
    };

    void Started(MHD_Connection *connection, int fd) {
        open_[connection] = Open{fd, Clock::now()};
        if (open_.size() >= AdminServer::kEvictAt)
            End(Longest(connection));
    }
    void Closed(MHD_Connection *connection) { open_.erase(connection); }
    // A request was answered: the connection waits for its next one from now.
    void Answered(MHD_Connection *connection) {
        if (const auto at = open_.find(connection); at != open_.end()) {
            at->second.waiting_since = Clock::now();
            at->second.body = 0;
        }
    }
    Open *Find(MHD_Connection *connection) {
        const auto at = open_.find(connection);
        return at != open_.end() ? &at->second : nullptr;
    }
    // Ends every connection whose request has not arrived whole in time.
    void EndLate() {
        const auto now = Clock::now();
        for (auto &[connection, open] : open_) {
            if (now - open.waiting_since >= kRequestTime)
                End(&open);
        }
    }
    // Milliseconds until the next connection is late; -1: none is open.
    int MillisToNextLate() const {
        std::optional<Clock::time_point> next;
        for (const auto &[connection, open] : open_) {
            if (!open.ended && (!next || open.waiting_since < *next))
                next = open.waiting_since;
        }
        if (!next)
            return -1;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*next + kRequestTime - Clock::now());
        return left.count() < 0 ? 0 : static_cast<int>(left.count());
    }

  private:
    static constexpr std::chrono::seconds kRequestTime{AdminServer::kRequestSeconds};

    // The connection, other than `except`, that has waited longest for its request.
    Open *Longest(MHD_Connection *except) {
        Open *longest = nullptr;
        for (auto &[connection, open] : open_) {
            if (connection != except && !open.ended &&
                (longest == nullptr || open.waiting_since < longest->waiting_since))
                longest = &open;
        }
        return longest;
    }
    static void End(Open *open) {
        if (open == nullptr || open->ended)
            return;
        ::shutdown(open->fd, SHUT_RDWR);
        open->ended = true;
    }

    std::map<MHD_Connection *, Open> open_;
};

bool HostNamesEndpoint(std::string_view host, const IpAddress &local, std::uint16_t port,
                       std::string_view machine) {
    std::string_view name = host;
    std::string_view port_text;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        name = host.substr(1, close - 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return false;
        port_text = rest.empty() ? rest : rest.substr(1);
        if (local.family != AF_INET6)
            return false;
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port_text = host.substr(colon + 1);
        if (port_text.empty())
            return false;
    }
    if (!port_text.empty() || host.ends_with(':')) {
        std::uint16_t given = 0;
        const auto [end, error] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), given);
        if (error != std::errc() || end != port_text.data() + port_text.size() || given != port)
            return false;
    }
    const auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (const std::optional<IpAddress> literal = ParseIpAddress(name))
        return *literal == local;
    if (same(name, "localhost"))
        return IsLoopback(local);
    return !machine.empty() && same(name, machine);
}

namespace {

// In a process forked from the listener, the server it inherited: its memory stays referenced
// from here for the rest of the process (a leak checker at its exit must not take it for lost),
// but it is never stopped or freed there: only the listener may.
MHD_Daemon *abandoned_in_child = nullptr;

// Marks a request whose head has been seen, so the second call of the handler answers it.
int head_seen;

// The value of the request header `name`, empty when there is none.
std::string_view Header(MHD_Connection *connection, const char *name) {
    const char *value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value != nullptr ? value : "";
}

// This machine's name, for a Host header that gives it.
std::string MachineName() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// Why the request may not be answered (a reply to send instead), or nothing: a Host other than
// the endpoint's own address (a name an attacker's page resolved to this machine), a POST that
// a browser sent for a page of another origin.
std::optional<AdminServer::Reply> Refusal(MHD_Connection *connection, std::string_view method,
                                          std::uint16_t port) {
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    std::optional<IpAddress> local;
    if (info != nullptr &&
        ::getsockname(info->connect_fd, reinterpret_cast<sockaddr *>(&bound), &size) == 0)
        local = AddressOf(reinterpret_cast<const sockaddr *>(&bound));
    // HTTP/1.1 requires a Host (the HTTP layer refuses a request without); an HTTP/1.0 client
    // may leave it out, as a plain health check does.
    const std::string_view host = Header(connection, MHD_HTTP_HEADER_HOST);
    if (!host.empty() && (!local || !HostNamesEndpoint(host, *local, port, MachineName())))
        return Text(403, "this endpoint answers only for its own address");
    if (method == "POST") {
        const std::string_view origin = Header(connection, "Origin");
        const std::string_view site = Header(connection, "Sec-Fetch-Site");
        if ((!origin.empty() && origin != "http://" + std::string(host)) || site == "cross-site" ||
            site == "same-site")
            return Text(403, "no requests from other origins");
    }
    return std::nullopt;
}

MHD_Result Queue(MHD_Connection *connection, AdminServer::Reply reply);

MHD_Result Handle(void *self, MHD_Connection *connection, const char *url, const char *method,
                  const char * /*version*/, const char * /*upload*/, std::size_t *upload_size,
                  void **request_state) {
    auto *server = static_cast<AdminServer *>(self);
    if (*request_state == nullptr) {
        *request_state = &head_seen;
        return MHD_YES;
    }
    // A body is not part of any request here: a short one is taken and dropped, a longer one
    // refused and its connection closed.
    if (*upload_size != 0) {
        AdminConnections::Open *open = server->connections().Find(connection);
        const std::size_t body = (open != nullptr ? open->body : 0) + *upload_size;
        *upload_size = 0;
        if (open != nullptr)
            open->body = body;
        if (body <= AdminServer::kMaxBody)
            return MHD_YES;
        return Queue(connection, Text(413, "a request has no body here"));
    }
    if (const std::optional<AdminServer::Reply> refused =
            Refusal(connection, method, server->port()))
        return Queue(connection, *refused);
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::optional<IpAddress> client =
        info != nullptr ? AddressOf(info->client_addr) : std::nullopt;
    const bool loopback = client && IsLoopback(*client);
    AdminServer::Reply reply;
    try {
        reply = server->Answer(method, url, loopback);
    } catch (...) {
        reply = Text(500, "internal error");
    }
    return Queue(connection, std::move(reply));
}

MHD_Result Queue(MHD_Connection *connection, AdminServer::Reply reply) {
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

void NoteConnection(void *self, MHD_Connection *connection, void ** /*socket_state*/,
                    MHD_ConnectionNotificationCode code) {
    AdminConnections &connections = static_cast<AdminServer *>(self)->connections();
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        connections.Closed(connection);
        return;
    }
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr)
        connections.Started(connection, info->connect_fd);
}

void NoteAnswered(void *self, MHD_Connection *connection, void ** /*request_state*/,
                  MHD_RequestTerminationCode /*code*/) {
    static_cast<AdminServer *>(self)->connections().Answered(connection);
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

std::string BlocksJson(const LoginFailures *failures) {
    nlohmann::json list = nlohmann::json::array();
    for (const BlockView &b : failures != nullptr ? failures->Blocks() : std::vector<BlockView>())
        list.push_back(
            {{"client", b.client}, {"failures", b.failures}, {"seconds_left", b.seconds_left}});
    return list.dump();
}

std::unique_ptr<AdminServer> AdminServer::Start(UniqueFd listening, AdminSources sources,
                                                std::string *error) {
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(listening.get(), reinterpret_cast<sockaddr *>(&bound), &size) != 0) {
        const int failed = errno;
        *error = std::string("admin endpoint: getsockname: ") + std::strerror(failed);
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
        MHD_OPTION_CONNECTION_TIMEOUT, 10U, MHD_OPTION_NOTIFY_CONNECTION, &NoteConnection,
        server.get(), MHD_OPTION_NOTIFY_COMPLETED, &NoteAnswered, server.get(), MHD_OPTION_END);
    if (server->daemon_ == nullptr) {
        *error = "admin endpoint: the HTTP server could not be started";
        return nullptr;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(server->daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    server->poll_fd_ = info != nullptr ? info->epoll_fd : -1;
    return server;
}

AdminServer::AdminServer(Token, UniqueFd listening, std::uint16_t port, AdminSources sources)
    : listening_(std::move(listening)),
      port_(port),
      sources_(std::move(sources)),
      connections_(std::make_unique<AdminConnections>()) {}

void AdminServer::Serve() {
    if (daemon_ == nullptr)
        return;
    MHD_run(daemon_);
    connections_->EndLate();
    // A connection ended here is closed by the next run, which its shut socket wakes.
}

int AdminServer::TimeoutMillis() const {
    MHD_UNSIGNED_LONG_LONG millis = 0;
    if (daemon_ == nullptr)
        return -1;
    int timeout = MHD_get_timeout(daemon_, &millis) != MHD_YES ? -1
                  : millis > 60'000                            ? 60'000
                                                               : static_cast<int>(millis);
    const int late = connections_->MillisToNextLate();
    if (late >= 0 && (timeout < 0 || late < timeout))
        timeout = late;
    return timeout;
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
    if (url == "/metrics" || url == "/live" || url == "/ready" || url == "/sessions" ||
        url == "/blocked") {
        if (!get)
            return Text(405, "method not allowed");
    }
    if (url == "/metrics") {
        Reply reply;
        reply.content_type = "text/plain; version=0.0.4; charset=utf-8";
        ListenerGauges gauges;
        gauges.ready = !sources_.not_ready || sources_.not_ready().empty();
        if (sources_.login_failures != nullptr)
            gauges.clients_blocked = sources_.login_failures->Blocks().size();
        reply.body = RenderMetrics(*sources_.metrics, sources_.program, sources_.version, gauges);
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
    if (url == "/blocked") {
        Reply reply;
        reply.content_type = "application/json";
        reply.body = BlocksJson(sources_.login_failures) + "\n";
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
