// The admin endpoint over real HTTP on loopback, and the shared session table behind /sessions.
#include "admin_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dbferry/testing/line_client.h"

namespace dbferry::gateway {
namespace {

// A listening socket on 127.0.0.1 at a port the system chooses.
UniqueFd LoopbackListener() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zero-initialised, so sin_port stays 0, which is what makes bind pick a free port; the tests
    // learn it from server_->port().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        return UniqueFd();
    }
    return fd;
}

struct HttpReply {
    int status = 0;
    std::string body;
};

// The reply to a request whose head is `head` (its first line and header lines, each ending
// in CR LF) and the blank line behind it.
HttpReply Exchange(std::uint16_t port, const std::string &head,
                   std::chrono::milliseconds timeout = testing::kDefaultTimeout) {
    testing::LineClient client(port, timeout);
    client.send(head + "\r\n");
    const std::string raw = client.read_to_close();
    HttpReply reply;
    if (raw.size() > 12)
        reply.status = std::stoi(raw.substr(9, 3));
    const std::size_t body = raw.find("\r\n\r\n");
    if (body != std::string::npos)
        reply.body = raw.substr(body + 4);
    return reply;
}

HttpReply Http(std::uint16_t port, std::string_view method, std::string_view path) {
    return Exchange(port, std::string(method) + " " + std::string(path) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
}

// Runs the server on a background thread while the test thread plays the HTTP client, so a
// blocking Http call still gets its answer. Members are destroyed in reverse order, so the metrics
// and the session table, which the server gets as pointers, outlive it.
class AdminServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(metrics_);
        ASSERT_TRUE(sessions_);
        AdminSources sources;
        sources.metrics = metrics_.get();
        sources.sessions = &sessions_;
        sources.program = "dbferry97";
        sources.version = "1.0.0";
        // An empty text means ready; other text is the reason given by /ready. The flag is atomic
        // because the test thread sets it while the loop thread may be reading it.
        sources.not_ready = [this] { return draining_.load() ? std::string("draining") : ""; };
        std::string error;
        server_ = AdminServer::Start(LoopbackListener(), std::move(sources), &error);
        ASSERT_NE(server_, nullptr) << error;
        ASSERT_GE(server_->poll_fd(), 0);
        // The listener's poll loop, as the gateway runs it.
        loop_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // The 20 ms timeout bounds how long a stop request goes unnoticed when no client
                // connects; Serve is therefore also called with nothing to do.
                pollfd ready{server_->poll_fd(), POLLIN, 0};
                ::poll(&ready, 1, 20);
                server_->Serve();
            }
        });
    }
    // Assigning an empty jthread requests a stop and joins the old thread, so Serve is no longer
    // running when the server is destroyed.
    void TearDown() override { loop_ = std::jthread(); }

    SharedMetrics metrics_ = SharedMetrics::Create();
    SessionTable sessions_ = SessionTable::Create(8);
    std::atomic<bool> draining_{false};
    std::unique_ptr<AdminServer> server_;
    std::jthread loop_;  // stopped before the server goes
};

TEST_F(AdminServerTest, AnswersEachPathWithItsStatus) {
    Counters(metrics_.get()).RowSent();
    struct Case {
        const char *method;
        const char *path;
        int status;
        const char *body_holds;
    };
    const Case cases[] = {
        {.method = "GET",
         .path = "/metrics",
         .status = 200,
         .body_holds = "\ndbferry_rows_sent_total 1\n"},
        {.method = "GET", .path = "/live", .status = 200, .body_holds = "live"},
        {.method = "GET", .path = "/ready", .status = 200, .body_holds = "ready"},
        {.method = "GET", .path = "/sessions", .status = 200, .body_holds = "[]"},
        {.method = "GET", .path = "/blocked", .status = 200, .body_holds = "[]"},
        {.method = "POST", .path = "/metrics", .status = 405, .body_holds = ""},
        {.method = "POST", .path = "/blocked", .status = 405, .body_holds = ""},
        {.method = "GET", .path = "/sessions/1/kill", .status = 405, .body_holds = ""},
        {.method = "GET", .path = "/nothing", .status = 404, .body_holds = ""},
        {.method = "POST",
         .path = "/sessions/1/kill",
         .status = 404,
         .body_holds = "no such session"},
        {.method = "POST", .path = "/sessions/x/kill", .status = 404, .body_holds = ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const HttpReply reply = Http(server_->port(), c.method, c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_NE(reply.body.find(c.body_holds), std::string::npos) << reply.body;
    }
    EXPECT_EQ(server_->Answer("POST", "/sessions/1/kill", /*from_loopback=*/false).status, 403u)
        << "only a client on this machine may end a session";
    draining_ = true;
    const HttpReply not_ready = Http(server_->port(), "GET", "/ready");
    EXPECT_EQ(not_ready.status, 503);
    EXPECT_EQ(not_ready.body, "draining\n");
}

TEST_F(AdminServerTest, ListsAProcessSessionAndEndsItOnRequest) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        server_->CloseInChild();
        // A session that goes on after a SIGTERM, as one in a result dialogue does.
        ::signal(SIGTERM, SIG_IGN);
        SessionEntry entry = sessions_.Claim("127.0.0.1", 40000, 97);
        entry.LoggedIn("alice", "shop");
        entry.State(SessionState::kWaitingForClient);
        entry.Rows(42);
        [[maybe_unused]] const ssize_t n = ::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    const HttpReply listed = Http(server_->port(), "GET", "/sessions");
    ASSERT_EQ(listed.status, 200);
    const nlohmann::json sessions = nlohmann::json::parse(listed.body);
    ASSERT_EQ(sessions.size(), 1u) << listed.body;
    EXPECT_EQ(sessions[0]["pid"], child);
    EXPECT_EQ(sessions[0]["client_address"], "127.0.0.1");
    EXPECT_EQ(sessions[0]["client_port"], 40000);
    EXPECT_EQ(sessions[0]["build"], 97);
    EXPECT_EQ(sessions[0]["user"], "alice");
    EXPECT_EQ(sessions[0]["database"], "shop");
    EXPECT_EQ(sessions[0]["state"], "waiting for the client");
    EXPECT_EQ(sessions[0]["rows"], 42);

    const HttpReply killed =
        Http(server_->port(), "POST", "/sessions/" + std::to_string(child) + "/kill");
    EXPECT_EQ(killed.status, 200);
    EXPECT_EQ(killed.body, "ended\n");
    // "ended" comes once the process has: it can be collected at once.
    int status = 0;
    const pid_t collected = ::waitpid(child, &status, WNOHANG);
    if (collected == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(collected, child) << "the session was still running after its kill was answered";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The child was killed before it could free its slot; the listener frees it on collection.
    EXPECT_TRUE(sessions_.Holds(child));
    sessions_.Forget(child);
    EXPECT_EQ(Http(server_->port(), "GET", "/sessions").body, "[]\n");
}

TEST(AdminHost, OnlyTheEndpointsOwnAddressIsItsHost) {
    const IpAddress v4 = *ParseIpAddress("127.0.0.1");
    const IpAddress v6 = *ParseIpAddress("::1");
    const IpAddress lan = *ParseIpAddress("192.0.2.7");
    const struct {
        const char *host;
        const IpAddress &local;
        bool names;
    } cases[] = {
        {"127.0.0.1", v4, true},
        {"127.0.0.1:9310", v4, true},
        {"localhost:9310", v4, true},
        {"LocalHost", v4, true},
        {"gw-host:9310", v4, true},
        {"GW-HOST", lan, true},
        {"[::1]:9310", v6, true},
        {"[::1]", v6, true},
        {"192.0.2.7:9310", lan, true},
        {"127.0.0.1:9311", v4, false},
        {"127.0.0.1:", v4, false},
        {"127.0.0.1:x", v4, false},
        {"127.0.0.2:9310", v4, false},
        {"evil.example:9310", v4, false},
        {"evil.example", v4, false},
        {"localhost.evil.example", v4, false},
        {"localhost:9310", lan, false},
        {"[::1]:9310", v4, false},
        {"[::1", v6, false},
        {"[::1]x", v6, false},
        {"127.0.0.1:9310:1", v4, false},
        {"", v4, false},
        {"gw-host.evil.example", v4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(HostNamesEndpoint(c.host, c.local, 9310, "gw-host"), c.names);
    }
    EXPECT_FALSE(HostNamesEndpoint("", v4, 9310, "")) << "no machine name names nothing";
}

// A web page in a browser on this machine reaches the endpoint only through a name of its own
// (DNS rebinding) or by posting to it from its origin: both are refused.
TEST_F(AdminServerTest, RefusesAnotherHostAndPostsFromOtherOrigins) {
    const std::string port = std::to_string(server_->port());
    const struct {
        std::string head;
        int status;
    } cases[] = {
        {"GET /sessions HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n", 200},
        {"GET /sessions HTTP/1.1\r\nHost: localhost\r\n", 200},
        {"GET /ready HTTP/1.0\r\n", 200},
        {"GET /sessions HTTP/1.1\r\nHost: rebound.example:" + port + "\r\n", 403},
        {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:1\r\n", 403},
        {"POST /sessions/1/kill HTTP/1.1\r\nHost: 127.0.0.1:" + port +
             "\r\nOrigin: http://127.0.0.1:" + port + "\r\nContent-Length: 0\r\n",
         404},
        {"POST /sessions/1/kill HTTP/1.1\r\nHost: 127.0.0.1:" + port +
             "\r\nOrigin: http://attacker.example\r\nContent-Length: 0\r\n",
         403},
        {"POST /sessions/1/kill HTTP/1.1\r\nHost: 127.0.0.1:" + port +
             "\r\nOrigin: null\r\nContent-Length: 0\r\n",
         403},
        {"POST /sessions/1/kill HTTP/1.1\r\nHost: 127.0.0.1:" + port +
             "\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 0\r\n",
         403},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(Exchange(server_->port(), c.head + "Connection: close\r\n").status, c.status);
    }
}

// A body is no part of any request: a long one is refused and its connection closed while the
// client is still sending, whether its length was given or it comes in chunks.
TEST_F(AdminServerTest, ALongBodyIsRefusedAndItsConnectionClosed) {
    for (const std::string framing :
         {"Content-Length: 1000000000\r\n", "Transfer-Encoding: chunked\r\n"}) {
        SCOPED_TRACE(framing);
        testing::LineClient client(server_->port());
        ASSERT_TRUE(client.send("POST /sessions/1/kill HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing +
                                "\r\n"));
        const bool chunked = framing.starts_with("Transfer");
        const std::string piece =
            chunked ? "1000\r\n" + std::string(0x1000, 'x') + "\r\n" : std::string(0x1000, 'x');
        std::size_t sent = 0;
        while (sent < (16u << 20) && client.send(piece))
            sent += piece.size();
        EXPECT_LT(sent, 16u << 20) << "the server took 16 MiB of body";
        const std::string reply = client.read_to_close();
        EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 413")) << reply;
        // The endpoint serves on.
        EXPECT_EQ(Http(server_->port(), "GET", "/live").status, 200);
    }
}

// Clients that hold connections without ever finishing a request (a header line in drips)
// neither shut out a health check nor keep their connections.
TEST_F(AdminServerTest, SlowClientsCannotShutOutAHealthCheck) {
    std::vector<testing::LineClient> slow;
    for (int i = 0; i < 70; ++i) {
        slow.emplace_back(server_->port());
        ASSERT_TRUE(slow.back().send("GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: "));
    }
    for (int check = 0; check < 3; ++check) {
        for (testing::LineClient &client : slow)
            client.send("x");  // the header line grows by a byte and never ends
        const HttpReply live = Exchange(
            server_->port(), "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n",
            std::chrono::seconds(3));
        EXPECT_EQ(live.status, 200) << "the health check got no answer";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // One that goes on dripping is closed once its request has taken too long to arrive.
    testing::LineClient dripping(server_->port());
    ASSERT_TRUE(dripping.send("GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: "));
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - started <
                          std::chrono::seconds(AdminServer::kRequestSeconds + 5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        closed = !dripping.send("x") || (dripping.set_timeout(std::chrono::milliseconds(1)),
                                         dripping.read_exact(1), dripping.peer_closed());
    }
    EXPECT_TRUE(closed) << "a request that never arrives whole holds its connection";
}

TEST(SessionTable, AFullTableGivesEmptyEntriesAndAFreedSlotIsReused) {
    const SessionTable table = SessionTable::Create(2);
    ASSERT_TRUE(table);
    SessionEntry first = table.Claim("127.0.0.1", 1, 8);
    SessionEntry second = table.Claim("127.0.0.2", 2, 8);
    SessionEntry third = table.Claim("127.0.0.3", 3, 8);
    third.LoggedIn("nobody", "none");  // a no-op on an empty entry
    EXPECT_EQ(table.Snapshot().size(), 2u);
    // Overwriting the entry gives up its claim, which frees the first slot while the second stays
    // taken.
    first = SessionEntry();
    SessionEntry again = table.Claim("127.0.0.4", 4, 8);
    const std::vector<SessionView> views = table.Snapshot();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].address, "127.0.0.4");
    EXPECT_EQ(views[0].user, "") << "a reused slot starts without the last owner's login";
}

TEST(SessionTable, ScansReachTheHighestClaimedSlotAndNoFurther) {
    const SessionTable table = SessionTable::Create(4);
    ASSERT_TRUE(table);
    std::vector<SessionEntry> entries;
    for (int i = 1; i <= 3; ++i)
        entries.push_back(table.Claim("127.0.0." + std::to_string(i), 1, 97));
    // Leaves a gap below the third slot: one live entry remains, so a scan bounded by the number
    // of live entries would miss it.
    entries[0] = SessionEntry();
    entries[1] = SessionEntry();
    std::vector<SessionView> views = table.Snapshot();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].address, "127.0.0.3") << "the third slot is still scanned";
    // A process that ends without freeing its slot (the first free one): the listener's
    // Forget frees it, and leaves the slot of this process alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SessionEntry held = table.Claim("127.0.0.4", 4, 97);
        ::_exit(0);  // no destructor runs: the slot stays claimed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The process is already collected, yet its claim stands: a slot is not freed by its owner's
    // death alone.
    EXPECT_TRUE(table.Holds(child));
    EXPECT_EQ(table.Snapshot().size(), 2u);
    table.Forget(child);
    EXPECT_FALSE(table.Holds(child));
    views = table.Snapshot();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].address, "127.0.0.3");
}

// The listener finds an ended process's slot through the index by pid, never the slot another
// process took after it: a child that claimed a slot and freed it, and one killed while it held
// one, each with the slot now claimed by someone else or still its own.
TEST(SessionTable, ForgetFreesOnlyTheSlotTheEndedProcessStillHolds) {
    const SessionTable table = SessionTable::Create(3);
    ASSERT_TRUE(table);
    const auto run_child = [&](bool frees) {
        const pid_t child = ::fork();
        if (child == 0) {
            SessionEntry entry = table.Claim("127.0.0.9", 9, 97);
            if (frees)
                entry = SessionEntry();
            ::_exit(0);  // no destructor runs
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        return child;
    };
    const pid_t freed = run_child(true);
    // This process now holds the slot the child used.
    SessionEntry mine = table.Claim("127.0.0.1", 1, 97);
    EXPECT_FALSE(table.Holds(freed));
    table.Forget(freed);
    EXPECT_TRUE(table.Holds(::getpid())) << "a stale index entry freed another's slot";

    const pid_t killed = run_child(false);
    EXPECT_TRUE(table.Holds(killed));
    table.Forget(killed);
    EXPECT_FALSE(table.Holds(killed));
    const std::vector<SessionView> views = table.Snapshot();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].pid, ::getpid());
}

TEST(SessionTable, NamesThatAreNoUtf8StillMakeValidJson) {
    const SessionTable table = SessionTable::Create(1);
    SessionEntry entry = table.Claim("127.0.0.1", 5, 94);
    // The user holds bytes that are not UTF-8 plus a quote; the database is valid text whose
    // backslash and newline need escaping.
    entry.LoggedIn("\xff\x9b\"user", "db\\\n");
    const std::string json = SessionsJson(table);
    // Parsing throws on malformed JSON, which fails the test. Only the database is compared
    // afterwards, since it must come back unchanged.
    const nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed[0]["database"], "db\\\n");
}

}  // namespace
}  // namespace dbferry::gateway
