// The admin endpoint: a small HTTP server in a thread of the listener process (never in a
// connection process, never in the accept loop's way) that answers
//   GET  /metrics            the shared counters in the Prometheus text format (0.0.4)
//   GET  /live               200 while the listener runs
//   GET  /ready              200 when the instance takes traffic, else 503 with the reason
//   GET  /sessions           a JSON array, one object per open connection
//   POST /sessions/PID/kill  ends the connection process PID (loopback clients only, and only a
//                            PID that the sessions list holds)
// Every other request is answered 404 (405 for a known path with another method).
#ifndef DBFERRY_SERVER_ADMIN_SERVER_H
#define DBFERRY_SERVER_ADMIN_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "channel.h"
#include "metrics.h"
#include "session_table.h"

struct MHD_Daemon;

namespace dbferry::gateway {

// What the endpoint reports; everything outlives the server. The functions are called on the
// server's thread, so they may only read state that is safe to read from another thread.
struct AdminSources {
    const MetricsBlock *metrics = nullptr;
    const SessionTable *sessions = nullptr;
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

    // The answer to one request, as the HTTP layer sends it.
    struct Reply {
        unsigned status = 200;
        std::string content_type = "text/plain; charset=utf-8";
        std::string body;
    };
    Reply Answer(std::string_view method, std::string_view url, bool from_loopback) const;
    // In a process forked from the listener: closes the inherited listening socket, so that
    // only the listener ever accepts admin requests, and lets go of the server without
    // stopping it: its thread does not exist in the child, and only the listener may stop it.
    void CloseInChild() {
        listening_.reset();
        daemon_ = nullptr;
    }

  private:
    // Lets Start construct through make_unique while no one else can.
    struct Token {
        explicit Token() = default;
    };

  public:
    AdminServer(Token, UniqueFd listening, std::uint16_t port, AdminSources sources)
        : listening_(std::move(listening)), port_(port), sources_(std::move(sources)) {}

  private:
    UniqueFd listening_;
    std::uint16_t port_;
    AdminSources sources_;
    MHD_Daemon *daemon_ = nullptr;
};

// The sessions list as the endpoint sends it.
std::string SessionsJson(const SessionTable &sessions);

}  // namespace dbferry::gateway

#endif  // DBFERRY_SERVER_ADMIN_SERVER_H
