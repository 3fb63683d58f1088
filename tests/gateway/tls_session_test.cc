// The gateway's TLS addresses against every build: the time limits hold for a client that sends
// part of a TLS record and stops, or nothing at all, and a reused process keeps nothing of a TLS
// client's password, queries or rows in its memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "dbferry/testing/free_port.h"
#include "dbferry/testing/send_all.h"
#include "dbferry/testing/test_certificates.h"
#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

const testing::TestCertificates &certs() {
    static const testing::TestCertificates made;
    return made;
}

// A client of a TLS address over OpenSSL, with the raw socket at hand for bytes outside TLS.
class TlsClient {
  public:
    // Connects to 127.0.0.1:port; with `handshake`, runs the TLS handshake (the gateway's
    // certificate is not checked: these tests are about the gateway's side).
    TlsClient(int port, bool handshake) {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (socket_ < 0 ||
            ::connect(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the TLS address");
        if (!handshake)
            return;
        context_.reset(SSL_CTX_new(TLS_client_method()));
        ssl_.reset(SSL_new(context_.get()));
        SSL_set_fd(ssl_.get(), socket_);
        if (SSL_connect(ssl_.get()) != 1)
            throw std::runtime_error("the TLS handshake failed");
    }
    ~TlsClient() {
        ssl_.reset();
        ::close(socket_);
    }
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;

    void send(std::string_view text) {
        ASSERT_EQ(SSL_write(ssl_.get(), text.data(), static_cast<int>(text.size())),
                  static_cast<int>(text.size()));
    }
    // Reads until the reply holds `until` (or the connection ends, or 20 s have passed).
    std::string read_until(std::string_view until) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (got.find(until) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            if (SSL_pending(ssl_.get()) == 0) {
                pollfd readable{socket_, POLLIN, 0};
                if (::poll(&readable, 1, 200) == 0)
                    continue;
            }
            char buffer[4096];
            const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    std::string request(std::string_view line) {
        send(std::string(line) + "\r\n");
        return read_until("\r\n");
    }
    // Bytes on the socket as they are, outside the TLS session.
    void send_raw(std::string_view bytes) { ASSERT_TRUE(testing::send_all(socket_, bytes)); }
    // Whether the gateway closes the connection within `timeout` (whatever it sends first).
    bool closed_within(std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd readable{socket_, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            if (::recv(socket_, buffer, sizeof buffer, 0) <= 0)
                return true;
        }
    }

  private:
    struct FreeContext {
        void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
    };
    struct FreeSsl {
        void operator()(SSL *ssl) const { SSL_free(ssl); }
    };
    int socket_ = -1;
    std::unique_ptr<SSL_CTX, FreeContext> context_;
    std::unique_ptr<SSL, FreeSsl> ssl_;
};

class TlsSessions : public GatewayTest {
  protected:
    // Restarts the gateway with a TLS address of its own besides the plain one and `more`
    // settings, and waits until the TLS address takes connections.
    void start_tls(const std::string &more) {
        restart_with("tls_listen = [\"127.0.0.1:" + std::to_string(tls_.port()) +
                     "\"]\ntls_cert = \"" + certs().server().cert + "\"\ntls_key = \"" +
                     certs().server().key + "\"\n" + more);
        ASSERT_TRUE(wait_until([&] {
            try {
                TlsClient probe(tls_.port(), true);
                return true;
            } catch (const std::runtime_error &) {
                return false;
            }
        }));
    }
    int tls_port() const { return tls_.port(); }

  private:
    testing::PortReservation tls_;
};

// A client that stops in the middle of a TLS record (or before its handshake) is held no longer
// than the time limit of what the gateway waits for, as on the plain address.
TEST_P(TlsSessions, APartRecordOrASilentClientEndsAtTheTimeLimit) {
    const std::string select = "SELECT 1";
    const struct {
        const char *name;
        const char *settings;
        bool handshake;
        std::function<void(TlsClient &)> before;  // brings the session to its wait
        const char *record;                       // in the event log
    } cases[] = {
        {"silent or stopped in the handshake, idle_timeout only", "idle_timeout = 1\n", false,
         [](TlsClient &) {},
         "TLS refused for client 127.0.0.1: the TLS handshake did not finish within "
         "idle_timeout"},
        {"a part record before the login", "login_timeout = 1\n", true, [](TlsClient &) {},
         "Login time-out from 127.0.0.1"},
        {"a part record after the login", "idle_timeout = 1\n", true,
         [](TlsClient &c) { EXPECT_EQ(c.request(login_request()), "CONNECTDB_OK\r\n"); },
         "Idle time-out from 127.0.0.1"},
        {"a part record inside a result dialogue", "row_timeout = 1\n", true,
         [&](TlsClient &c) {
             EXPECT_EQ(c.request(login_request()), "CONNECTDB_OK\r\n");
             EXPECT_EQ(c.request(select), "BEGIN\r\n");
         },
         "Row time-out from 127.0.0.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start_tls(c.settings);
        // After the handshake: the first byte of an application data record, then its whole
        // header. Before it: nothing, then a handshake record's first bytes.
        const std::vector<std::string_view> parts =
            c.handshake ? std::vector<std::string_view>{"\x17", "\x17\x03\x03\x00\x20"}
                        : std::vector<std::string_view>{"", "\x16\x03\x01"};
        for (const std::string_view part : parts) {
            SCOPED_TRACE(part.size());
            const std::size_t records = occurrences(gateway().event_log(), c.record);
            TlsClient client(tls_port(), c.handshake);
            c.before(client);
            client.send_raw(part);
            EXPECT_TRUE(client.closed_within(15s)) << "the client is held past its time limit";
            EXPECT_TRUE(wait_until([&] {
                return occurrences(gateway().event_log(), c.record) == records + 1;
            })) << gateway().event_log();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, TlsSessions, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

// A process that serves one TLS client after another (connection_reuse) keeps nothing of the
// client before: not its password (whether it logged out or just closed), not the text of its
// query, not the rows it was sent. After a login the database refused, whose password the
// database's client library copied and freed unwiped, the process ends instead of serving the
// next client.
class TlsReuse : public TlsSessions {};

TEST_P(TlsReuse, AReusedProcessHoldsNothingOfTheTlsClientBefore) {
    start_tls("connection_reuse = 10\n");
    const std::string mark = std::to_string(::getpid()) + "-" + build().name;
    const std::string password = "Tls-pw-" + mark + "-abcdefghijklmnopqrstuvwxyz";
    const std::string wrong = "Tls-wrong-" + mark + "-ZYXWVUTSRQPONMLKJIHGFEDCBA";
    const std::string query_mark = "tls-query-text-" + mark;
    const std::string row_value = "tls-row-value-" + mark + "-0123456789QWERTYUIOPASDFGHJKL";
    const std::string user = "tls_a_" + build().name;
    db().execute("CREATE USER IF NOT EXISTS '" + user + "'@'localhost' IDENTIFIED BY '" + password +
                 "'; GRANT ALL ON " + db().database() + ".* TO '" + user + "'@'localhost'");
    const std::string table = fresh_table("tls_rows", "v VARCHAR(100)");
    db().execute("INSERT INTO " + table + " VALUES ('" + row_value + "'), ('" + row_value + "')");
    const std::string login = "CONNECTDB localhost " + user + " ";
    const struct {
        const char *name;
        std::function<void(TlsClient &)> a;  // what client A does before it closes
        bool process_ends = false;           // A's process ends rather than serve B
    } cases[] = {
        {"A queries and logs out",
         [&](TlsClient &c) {
             EXPECT_EQ(c.request(login + password + " " + db().database()), "CONNECTDB_OK\r\n");
             EXPECT_EQ(c.request("SELECT v FROM " + table + " WHERE '" + query_mark + "' <> ''"),
                       "BEGIN\r\n");
             c.send("READY\r\n");
             for (int row = 0; row < 2; ++row) {
                 EXPECT_EQ(c.read_until("STRING\r\n"), "STRING\r\n");
                 c.send("WAIT\r\n");
                 EXPECT_EQ(c.read_until("\x06\x05"), row_value + "\x03\x06\x05");
                 c.send("OK\r\n");
             }
             EXPECT_EQ(c.read_until("END\r\n"), "END\r\n");
             c.send("OK_END\r\n");
             EXPECT_EQ(c.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
         }},
        {"A's login is refused",
         [&](TlsClient &c) {
             EXPECT_EQ(c.request(login + wrong + " " + db().database()), "CONNECTDB_NO\r\n");
         },
         true},
        {"A closes right after its login",
         [&](TlsClient &c) {
             EXPECT_EQ(c.request(login + password + " " + db().database()), "CONNECTDB_OK\r\n");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t process_a = 0;
        {
            TlsClient a(tls_port(), true);
            ASSERT_TRUE(wait_until([&] { return serving() != 0; }));
            process_a = serving();
            c.a(a);
            // While A's session waits for its next request, no password is left of its login.
            for (const std::string &secret : {password, wrong}) {
                SCOPED_TRACE("while A is served: " + secret);
                EXPECT_EQ(places_in_memory(process_a, secret), "");
            }
        }
        if (c.process_ends) {
            EXPECT_TRUE(wait_until([&] { return ::kill(process_a, 0) != 0; }))
                << "the process of a refused login lives on";
            LineClient b = logged_in();
            ASSERT_TRUE(wait_until([&] { return serving() != 0; }));
            EXPECT_NE(serving(), process_a);
            EXPECT_EQ(b.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
            continue;
        }
        // Idle in the pool, waiting for the next client.
        ASSERT_TRUE(wait_until([&] { return busy().empty(); }));
        // A freed buffer's first bytes hold the allocator's own data: the tails are looked for
        // too.
        for (const std::string &secret :
             {password, wrong, query_mark, row_value, password.substr(16), row_value.substr(16)}) {
            SCOPED_TRACE("after A: " + secret);
            EXPECT_EQ(places_in_memory(process_a, secret), "");
        }
        // The search is no blind one: A's user, from A's login, is there.
        EXPECT_NE(places_in_memory(process_a, user), "");

        LineClient b = logged_in();
        ASSERT_TRUE(wait_until([&] { return serving() != 0; }));
        EXPECT_EQ(serving(), process_a) << "served by the same process";
        EXPECT_EQ(b.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, TlsReuse, ::testing::ValuesIn(all_gateway_builds()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
