// The admin endpoint: a small HTTP server run by the listener's own event loop (never in a
// connection process, never in the accept loop's way: its sockets are non-blocking) that answers
//   GET  /metrics            the shared counters in the Prometheus text format (0.0.4)
//   GET  /live               200 while the listener runs
//   GET  /ready              200 when the instance takes traffic, else 503 with the reason
//   GET  /sessions           a JSON array, one object per open connection
//   GET  /blocked            a JSON array, one object per client failed-login blocking holds
//   POST /sessions/PID/kill  ends the connection process PID at once (SIGKILL) and answers once
//                            it has ended (loopback clients only, and only a PID that the
//                            sessions list holds)
// Every other request is answered 404 (405 for a known path with another method). A request
// whose Host is not the endpoint's own address, and a POST from another origin, are refused
// (403): a web page in a browser on this machine can neither read the sessions through a name
// of its own that leads here nor post a kill. A request must arrive whole, its body of
// kMaxBody bytes at most, within kRequestSeconds of its connection's start (or of the answer
// before it); at kEvictAt connections the one waiting longest for its request is closed for
// the new one, so slow clients cannot shut out a health check.
#ifndef DBFERRY_SERVER_ADMIN_SERVER_H
#define DBFERRY_SERVER_ADMIN_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channel.h"
#include "login_failures.h"
#include "metrics.h"
#include "net_address.h"
#include "session_table.h"

struct MHD_Daemon;

namespace dbferry::gateway {

class AdminConnections;

// What the endpoint reports; everything outlives the server. The functions are called on the
// listener's thread from Serve().
struct AdminSources {
    const MetricsBlock *metrics = nullptr;
    const SessionTable *sessions = nullptr;
    const LoginFailures *login_failures = nullptr;  // none: no client is blocked
    std::string program;
    std::string version;
    // Empty when the instance is ready; else the one-line reason why it is not.
    std::function<std::string()> not_ready;
};

// Move-only owner of the running endpoint.
class AdminServer {
  public:
    // Starts serving on the listening socket (bound and listening already); on failure nothing
    // runs and *error says why.
    static std::unique_ptr<AdminServer> Start(UniqueFd listening, AdminSources sources,
                                              std::string *error);
    ~AdminServer();
    AdminServer(const AdminServer &) = delete;
    AdminServer &operator=(const AdminServer &) = delete;

    std::uint16_t port() const { return port_; }
    // The descriptor the listener's event set watches for reading; when it is ready (or the
    // time-out has passed), Serve() does whatever the server's connections are ready for.
    int poll_fd() const { return poll_fd_; }
    void Serve();
    // How long the listener's wait may last for the server's own time-outs, in ms; -1: as long as
    // it likes.
    int TimeoutMillis() const;

    // The answer to one request, as the HTTP layer sends it.
    struct Reply {
        unsigned status = 200;
        std::string content_type = "text/plain; charset=utf-8";
        std::string body;
    };
    Reply Answer(std::string_view method, std::string_view url, bool from_loopback) const;
    // The open connections, for the HTTP layer's notifications.
    AdminConnections &connections() { return *connections_; }
    // In a process forked from the listener: closes the inherited listening socket and epoll
    // descriptor, so that only the listener ever serves admin requests, and lets go of the
    // server without stopping it (that would change the epoll set it shares with the listener).
    void CloseInChild();

  private:
    // Lets Start construct through make_unique while no one else can.
    struct Token {
        explicit Token() = default;
    };

  public:
    AdminServer(Token, UniqueFd listening, std::uint16_t port, AdminSources sources);

    // The limits on a request's arrival and the connections open.
    static constexpr std::size_t kMaxBody = 4096;
    static constexpr int kRequestSeconds = 10;
    static constexpr std::size_t kEvictAt = 48;

  private:
    UniqueFd listening_;
    std::uint16_t port_;
    AdminSources sources_;
    std::unique_ptr<AdminConnections> connections_;
    MHD_Daemon *daemon_ = nullptr;
    int poll_fd_ = -1;
};

// true when `host` (a Host header's value) names the endpoint that listens on `port` and was
// reached at `local`: that address written out (IPv6 in brackets), "localhost" when it is a
// loopback address, or `machine` (this machine's name; empty: none), in any case, each with no
// port or with `port`.
//   HostNamesEndpoint("127.0.0.1:9310", 127.0.0.1, 9310, "db1")   -> true
//   HostNamesEndpoint("evil.example:9310", 127.0.0.1, 9310, "db1") -> false
bool HostNamesEndpoint(std::string_view host, const IpAddress &local, std::uint16_t port,
                       std::string_view machine);

// The sessions list as the endpoint sends it.
std::string SessionsJson(const SessionTable &sessions);
// The blocks in force as the endpoint sends them:
//   [{"client":"192.0.2.7","failures":5,"seconds_left":287.4}]
std::string BlocksJson(const LoginFailures *failures);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_ADMIN_SERVER_H
