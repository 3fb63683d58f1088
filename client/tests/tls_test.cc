// TLS between the client (library and CLI) and the real gateway builds: a whole session inside
// TLS, each way a handshake is refused (with the reason on both sides), a plain client at a TLS
// address, and the bytes on the loopback wire of a TLS session, which never hold the password.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dbferry/testing/free_port.h"
#include "dbferry/testing/line_client.h"
#include "dbferry/testing/send_all.h"
#include "dbferry/testing/test_certificates.h"
#include "gateway_env.h"

namespace dbferry::client_test {
namespace {

using testing::GatewayOptions;
using testing::GatewayProcess;
using testing::TestCertificates;

// The certificates are made at the first call and shared by the tests of this program from then
// on. A function-local static also lets the default member of GatewayTls and the Case tables ask
// for them without depending on the order in which globals are initialised.
const TestCertificates &certs() {
    static const TestCertificates made;
    return made;
}

// What the gateway's TLS address uses.
struct GatewayTls {
    // A default GatewayTls, written {} in the tests, therefore serves the good server pair and
    // asks clients for nothing. The refusal cases replace one of the two members.
    testing::CertificateFiles server = certs().server();
    std::string client_ca;  // empty: no client certificate asked for
};

// The settings of a gateway that serves TLS only, on `port`.
std::string tls_only_settings(int port, const GatewayTls &tls) {
    std::string text = "listen = []\ntls_listen = [\"127.0.0.1:" + std::to_string(port) +
                       "\"]\ntls_cert = \"" + tls.server.cert + "\"\ntls_key = \"" +
                       tls.server.key + "\"\n";
    // The line is left out for an empty path, because its presence is what makes the gateway ask
    // for a client certificate.
    if (!tls.client_ca.empty())
        text += "tls_client_ca = \"" + tls.client_ca + "\"\n";
    return text;
}

client::Options tls_options(std::string ca, std::string server_name = "localhost") {
    client::Options options;
    options.timeout = std::chrono::seconds(20);
    options.tls.ca_file = std::move(ca);
    options.tls.server_name = std::move(server_name);
    return options;
}

// A gateway serving TLS only, on its own port, for each build.
class TlsTest : public ::testing::TestWithParam<Build> {
  protected:
    void SetUp() override {
        // A build that is not there skips its tests instead of failing them. The skip ends SetUp
        // before the test body runs, so `gateway_` is then still empty.
        if (GetParam().program.empty())
            GTEST_SKIP() << GetParam().name << " is not built";
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed assertion, when there may be no gateway,
        // hence the check. The report is read before reset() because it needs the process object.
        if (gateway_)
            testing::expect_no_sanitizer_report(*gateway_);
        gateway_.reset();
    }

    // Starts the gateway; `more` and the variant's settings are added to its settings. With
    // `wait` false it may end at once.
    GatewayProcess &start(const GatewayTls &tls = {}, const std::string &more = {},
                          bool wait = true) {
        // The former gateway goes before the new one is made, so a test can call start() several
        // times, as the table-driven ones do. A reference returned by an earlier call is invalid
        // from here on.
        gateway_.reset();
        // The reservation lives until start() returns, so it spans the launch of the gateway that
        // is told to use this port.
        testing::PortReservation port;
        GatewayOptions options;
        options.port = port.port();
        // The settings text is a plain concatenation: `more` must end with a newline, or the
        // variant's settings would join its last line.
        options.settings = tls_only_settings(port.port(), tls) + more + GetParam().variant_settings;
        options.wait_listening = wait;
        gateway_.emplace(GetParam().program, db(), std::move(options));
        return *gateway_;
    }
    GatewayProcess &gateway() { return *gateway_; }
    std::uint16_t port() const { return static_cast<std::uint16_t>(gateway_->port()); }

    // Connects and logs in; the first error, or nothing.
    std::optional<client::Error> session(const client::Options &options) {
        // Errors of the handshake and errors of the login come back through the same optional, so
        // a caller need not know at which step a refusal showed. No logout is sent on success.
        auto c = client::Connection::connect("127.0.0.1", port(), options);
        if (!c)
            return c.error();
        if (auto s = c->login(test_login()); !s)
            return s.error();
        return std::nullopt;
    }

  private:
    std::optional<GatewayProcess> gateway_;
};

TEST_P(TlsTest, AWholeSessionRunsInsideTls) {
    start();
    // The builds run the same test one after the other, and the build's name in the table name
    // keeps their tables apart.
    const std::string t = "t_tls_" + GetParam().name;
    make_table(t, "id INT, name VARCHAR(20)");
    auto c = client::Connection::connect("127.0.0.1", port(), tls_options(certs().ca()));
    ASSERT_TRUE(c) << c.error().message << "\n" << gateway().event_log();
    ASSERT_TRUE(c->login(test_login())) << gateway().event_log();
    auto done = c->execute("INSERT INTO " + t + " VALUES (1, 'one'), (2, 'two')");
    ASSERT_TRUE(done) << done.error().message;
    // Some builds do not report how many rows a statement changed, so the count is compared just
    // for those that do; the two inserted rows are checked below for all.
    if (GetParam().affected_count) {
        EXPECT_EQ(done->affected_rows, 2);
    }
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(c->query("SELECT id, name FROM " + t + " ORDER BY id", [&](const client::Row &r) {
        rows.push_back(r.to_strings());
        return true;
    }));
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"1", "one"}, {"2", "two"}}));
    // A query stopped early leaves the session in step.
    int seen = 0;
    // The callback returns false at the first row, since ++seen gives 1 and 1 < 1 is false. The
    // table has two rows, so one is still to come when the query stops.
    ASSERT_TRUE(c->query("SELECT id FROM " + t, [&](const client::Row &) { return ++seen < 1; }));
    EXPECT_EQ(seen, 1);
    // This needs the rest of the stopped query to be out of the way: a leftover row would
    // otherwise be read as the reply to the DELETE.
    EXPECT_TRUE(c->execute("DELETE FROM " + t + " WHERE id = 1"));
    EXPECT_TRUE(c->logout());
    // The trace shows that the gateway has handled the logout, so the event log is examined after
    // the session's end and not in the middle of it.
    EXPECT_TRUE(gateway().wait_for_trace("DISCONNECTDB"));
    EXPECT_EQ(gateway().event_log(), "");
}

// With tickets on, a client's second connection resumes the session of its first, although a
// different connection process serves it (the ticket keys are the listener's, inherited by each
// process), also when the gateway asks for a client certificate; a client that does not keep
// its session, and a gateway without tickets, make a full handshake every time.
TEST_P(TlsTest, SessionsResumeAcrossConnectionProcessesWhenTheGatewayIssuesTickets) {
    // The client certificate is set from the start, so the same options serve both gateways below:
    // the first asks for it, the second does not.
    client::Options options = tls_options(certs().ca());
    options.tls.cert_file = certs().client().cert;
    options.tls.key_file = certs().client().key;
    // Connects, logs in and out; whether the connection resumed a session.
    const auto resumed = [&](const client::Options &o) {
        auto c = client::Connection::connect("127.0.0.1", port(), o);
        // EXPECT and an early return are used here because the ASSERT macros return nothing and
        // cannot stand in a lambda that returns bool.
        EXPECT_TRUE(c) << c.error().message << "\n" << gateway().event_log();
        if (!c)
            return false;
        // Read right after the handshake, before login and logout, since it describes this
        // connection's handshake and the connection is about to end.
        const bool resumed = c->tls_resumed();
        EXPECT_TRUE(c->login(test_login())) << gateway().event_log();
        EXPECT_TRUE(c->logout());
        return resumed;
    };

    GatewayTls tls;
    tls.client_ca = certs().ca();
    start(tls, "tls_session_lifetime = 3600\n");
    EXPECT_FALSE(resumed(options)) << "the first connection has nothing to resume";
    EXPECT_TRUE(resumed(options));
    EXPECT_TRUE(resumed(options)) << "each resumed connection gets a new ticket";
    // By now three connections have been made with tickets on, so a full handshake here comes from
    // the switched-off option and not from a lack of anything to resume.
    client::Options no_resume = options;
    no_resume.tls.resume = false;
    EXPECT_FALSE(resumed(no_resume));
    EXPECT_EQ(gateway().event_log(), "");

    // A new gateway replaces the first, this time without a session lifetime. Two connections are
    // needed: the first could not resume a session of this gateway in any case, so it is the
    // second that shows no ticket was issued.
    start(tls);
    EXPECT_FALSE(resumed(options));
    EXPECT_FALSE(resumed(options)) << "a gateway without tls_session_lifetime issues no ticket";
}

INSTANTIATE_TEST_SUITE_P(Builds, TlsTest,
                         ::testing::ValuesIn(testing::all_gateway_builds_and_pool()),
                         gateway_build_name);

// The empty subclass gives these tests a suite name of their own, so that they can be instantiated
// with one build while the tests of TlsTest run for the whole list.
class TlsRefusalTest : public TlsTest {};

TEST_P(TlsRefusalTest, EachFailedCheckIsRefusedWithItsReasonOnBothSides) {
    struct Case {
        const char *name;
        GatewayTls gateway;
        client::Options client;
        const char *client_says;   // empty: the session succeeds
        const char *gateway_says;  // in the event log
    };
    // The helper sets no client certificate, so cases that use plain tls_options() answer the
    // gateway's request with none, and those that use `with_cert` answer with the client pair.
    client::Options with_cert = tls_options(certs().ca());
    with_cert.tls.cert_file = certs().client().cert;
    with_cert.tls.key_file = certs().client().key;
    client::Options by_address = tls_options(certs().ca(), "");
    client::Options foreign_cert = with_cert;
    foreign_cert.tls.cert_file = certs().server().cert;  // signed by the CA, but ...
    foreign_cert.tls.key_file = certs().server().key;
    // Most entries change one thing against the good setup, either the gateway's files or the
    // client's options, so that the reason found can come from that change alone. The last two
    // entries are sessions that must succeed.
    const Case cases[] = {
        {"the client's CA did not sign the gateway's certificate",
         {},
         tls_options(certs().other_ca()),
         "the gateway's certificate was refused: unable to get local issuer certificate",
         "unknown ca"},
        {"the gateway's certificate has expired",
         {certs().expired(), ""},
         tls_options(certs().ca()),
         "the gateway's certificate was refused: certificate has expired",
         "certificate expired"},
        {"the certificate is for another name",
         {},
         tls_options(certs().ca(), "gateway.elsewhere.test"),
         "the gateway's certificate was refused: hostname mismatch (checked for "
         "gateway.elsewhere.test)",
         "bad certificate"},
        {"the gateway asks for a client certificate and gets none",
         {certs().server(), certs().ca()},
         tls_options(certs().ca()),
         "the gateway asks for a client certificate; none was given",
         "peer did not return a certificate"},
        {"a client certificate from a CA the gateway does not trust",
         {certs().server(), certs().other_ca()},
         with_cert,
         "",  // the client learns it at its first read
         "the client's certificate was refused: "},
        {"a client certificate the gateway trusts",
         {certs().server(), certs().ca()},
         with_cert,
         "",
         ""},
        {"the gateway checked by its address", {}, by_address, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.gateway);
        const std::optional<client::Error> error = session(c.client);
        // The two texts together select one of three outcomes: a client text means that the client
        // names the reason itself, a gateway text alone means a late refusal, and no text at all
        // means success.
        const bool refused_late = *c.client_says == '\0' && *c.gateway_says != '\0';
        if (*c.client_says != '\0') {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, client::Errc::tls_failed) << error->message;
            EXPECT_NE(error->message.find(c.client_says), std::string::npos) << error->message;
        } else if (refused_late) {
            // The client can finish its side of the handshake before the gateway has judged its
            // certificate. It then sees either the TLS alert or just the closed connection,
            // depending on what reaches it first, so both codes are accepted.
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->code == client::Errc::tls_failed ||
                        error->code == client::Errc::connection_lost)
                << error->message;
        } else {
            EXPECT_FALSE(error) << error->message << "\n" << gateway().event_log();
        }
        if (*c.gateway_says != '\0') {
            // The gateway is another process and may write its log after the client already has
            // its error, so the text is waited for. The common prefix checked next must then be
            // there too.
            ASSERT_TRUE(gateway().wait_for_event_log(c.gateway_says)) << gateway().event_log();
            EXPECT_NE(gateway().event_log().find("TLS refused for client 127.0.0.1: "),
                      std::string::npos)
                << gateway().event_log();
        } else {
            EXPECT_EQ(gateway().event_log(), "");
        }
    }
}

TEST_P(TlsRefusalTest, APlainClientAtATlsAddressIsRefused) {
    start();
    testing::LineClient plain(gateway().port());
    plain.send("CONNECTDB localhost " + db().user() + " " + db().password() + " " +
               db().database() + "\r\n");
    // The whole login line is sent, yet nothing comes back before the close: the gateway must not
    // answer in plain text at this address.
    EXPECT_EQ(plain.read_to_close(), "");
    EXPECT_TRUE(plain.peer_closed());
    EXPECT_TRUE(gateway().wait_for_event_log(
        "TLS refused for client 127.0.0.1: the client does not speak TLS (this address serves "
        "TLS only)"))
        << gateway().event_log();
    // The library without TLS learns it from the closed connection.
    client::Options options;
    options.timeout = std::chrono::seconds(20);
    // The options name no CA, so session() speaks plainly. The port does accept TCP connections,
    // which is why the code is connection_lost and not connect_failed.
    const std::optional<client::Error> error = session(options);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, client::Errc::connection_lost) << error->message;
}

TEST_P(TlsRefusalTest, PlainAndTlsAddressesServeSideBySide) {
    testing::PortReservation tls_port;
    GatewayTls tls;
    GatewayOptions options;
    // Unlike tls_only_settings(), this leaves out the empty listen list, so the plain address
    // stays and the TLS address is added to it.
    options.settings = "tls_listen = [\"127.0.0.1:" + std::to_string(tls_port.port()) +
                       "\"]\ntls_cert = \"" + tls.server.cert + "\"\ntls_key = \"" +
                       tls.server.key + "\"\n";
    // This gateway is a local and not `gateway_`, so TearDown does not see it, and the test asks
    // for the sanitizer report itself at its end.
    GatewayProcess both(GetParam().program, db(), options);
    // The TLS address opens just after the plain one.
    std::optional<client::Connection> secure;
    // While the TLS address is still closed, connect gives connect_failed and the wait goes on.
    // Success or another error ends it; in the second case `secure` stays empty and the next
    // assertion fails without further waiting.
    ASSERT_TRUE(testing::wait_until([&] {
        auto c = client::Connection::connect(
            "127.0.0.1", static_cast<std::uint16_t>(tls_port.port()), tls_options(certs().ca()));
        if (c)
            secure.emplace(std::move(*c));
        return c.ok() || c.error().code != client::Errc::connect_failed;
    }));
    ASSERT_TRUE(secure);
    ASSERT_TRUE(secure->login(test_login())) << both.event_log();
    // The plain session starts while the TLS one is logged in and ends after it, so the two
    // overlap in the same gateway.
    testing::LineClient plain(both.port());
    EXPECT_EQ(plain.request("CONNECTDB localhost " + db().user() + " " + db().password() + " " +
                            db().database()),
              "CONNECTDB_OK\r\n");
    EXPECT_TRUE(secure->logout());
    EXPECT_EQ(plain.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    testing::expect_no_sanitizer_report(both);
}

TEST_P(TlsRefusalTest, AHandshakeThatStallsEndsAtTheLoginTimeout) {
    start({}, "login_timeout = 1\n");
    // This client connects and sends nothing, so the handshake never begins. The close within
    // reach of the one-second setting shows that the login time-out covers the handshake as well.
    testing::LineClient silent(gateway().port());
    EXPECT_EQ(silent.read_to_close(), "");
    EXPECT_TRUE(silent.peer_closed());
    EXPECT_TRUE(gateway().wait_for_event_log(
        "TLS refused for client 127.0.0.1: the TLS handshake did not finish within "
        "login_timeout"))
        << gateway().event_log();
}

TEST_P(TlsRefusalTest, TheTimeOutsHoldInsideTls) {
    start({}, "idle_timeout = 1\n");
    auto c = client::Connection::connect("127.0.0.1", port(), tls_options(certs().ca()));
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE(c->login(test_login()));
    // The statement may follow only after the log shows the time-out. Sent earlier, it could reach
    // a session that is still open and succeed.
    EXPECT_TRUE(gateway().wait_for_event_log("Idle time-out")) << gateway().event_log();
    const auto late = c->execute("SET @a = 1");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, client::Errc::connection_lost) << late.error().message;
}

TEST_P(TlsRefusalTest, AGatewayWhoseCertificateCannotBeUsedDoesNotStart) {
    // In order: a certificate file that is missing, a server certificate paired with the client's
    // key, and a missing file for the client CA. Each piece of text must show up both at a start
    // and under --check-config.
    const struct {
        GatewayTls tls;
        const char *says;
    } cases[] = {
        {{{certs().file("missing.pem"), certs().server().key}, ""}, "cannot set up TLS: tls_cert "},
        {{{certs().server().cert, certs().client().key}, ""}, "key values mismatch"},
        {{certs().server(), certs().file("missing-ca.pem")}, "cannot set up TLS: tls_client_ca "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        // `wait` is false because this gateway ends without listening. The local reference hides
        // the method of the same name inside the loop and is renewed by each start().
        GatewayProcess &gateway = start(c.tls, {}, false);
        const std::optional<testing::ExitStatus> status = gateway.wait_exit();
        // A failed start ends with status 1, while a failed --check-config below ends with 2, so
        // the two can be told apart by their status.
        EXPECT_EQ(status, testing::ExitStatus::exit_code(1));
        EXPECT_NE(gateway.error_output().find(c.says), std::string::npos) << gateway.error_output();
        EXPECT_NE(gateway.event_log().find("Cannot set up TLS: "), std::string::npos);
        // --check-config loads the files as a start does.
        const testing::RunResult checked =
            testing::run_to_exit({GetParam().program, "--check-config", gateway.settings_path()});
        EXPECT_EQ(checked.status, testing::ExitStatus::exit_code(2));
        EXPECT_NE(checked.err.find(c.says), std::string::npos) << checked.err;
        EXPECT_EQ(checked.out, "");
    }
    // Good files pass the check.
    start();
    const testing::RunResult good =
        testing::run_to_exit({GetParam().program, "--check-config", gateway().settings_path()});
    EXPECT_EQ(good.status, testing::ExitStatus::exit_code(0)) << good.err;
}

TEST_P(TlsRefusalTest, TheCommandLineClientSpeaksTls) {
    start();
    const auto run = [&](const std::string &ca) {
        // The same command runs twice and differs in the CA file alone, so a different outcome is
        // due to the certificate check.
        return testing::run_to_exit(
            {cli_program(), "--no-defaults", "--gateway=127.0.0.1:" + std::to_string(port()),
             "--tls-ca=" + ca, "-u", db().user(), "-p" + db().password(), "-B", "-e", "SELECT 6*7",
             db().database()},
            {}, std::chrono::seconds(60));
    };
    const testing::RunResult good = run(certs().ca());
    EXPECT_EQ(good.status, testing::ExitStatus::exit_code(0)) << good.err;
    // The database works out 6*7, so 42 on standard output shows that the statement went through
    // the TLS session and its row came back.
    EXPECT_EQ(good.out, "42\n");
    const testing::RunResult bad = run(certs().other_ca());
    EXPECT_EQ(bad.status, testing::ExitStatus::exit_code(1));
    EXPECT_NE(bad.err.find("the gateway's certificate was refused"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
}

// Copies one connection to `to` and back, keeping every byte that passes in either direction.
class Relay {
  public:
    // The socket listens before the thread starts and before the constructor returns, so a client
    // may connect at once: the connection waits in the backlog until run() accepts it.
    explicit Relay(int to) : to_(to) {
        listening_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_.port()));
        const int on = 1;
        ::setsockopt(listening_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listening_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listening_, 1) != 0)
            throw std::runtime_error("relay: cannot listen");
        thread_ = std::thread([this] { run(); });
    }
    // The thread uses `listening_` and the other members, so it must have ended before the socket
    // is closed and the members go.
    ~Relay() {
        if (thread_.joinable())
            thread_.join();
        ::close(listening_);
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(port_.port()); }
    // Every byte seen so far, both directions; valid once the relayed connection has ended.
    std::string bytes() {
        // The join is what makes `bytes_` readable without a lock, as the thread alone writes it.
        // It waits until the relayed connection ends or falls silent. The joinable() check allows
        // a second call and the destructor after it.
        if (thread_.joinable())
            thread_.join();
        return bytes_;
    }

  private:
    void run() {
        // The wait is bounded at 30 seconds, so that the join in the destructor or in bytes()
        // returns even if no client ever connects.
        pollfd waiting{listening_, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) != 1)
            return;
        const int client = ::accept(listening_, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(to_));
        if (client < 0 ||
            ::connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        for (bool open = true; open;) {
            // Thirty seconds without a byte from either end, or a failed poll, ends the relay, so
            // a hung session cannot hold the test for good.
            if (::poll(ends, 2, 30000) <= 0)
                break;
            for (int i = 0; i < 2 && open; ++i) {
                // Other events than readable data, such as a hang-up, go to recv as well, which
                // then reports the end of the connection.
                if (ends[i].revents == 0)
                    continue;
                const ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
                // The end of one direction ends both: the two sockets are closed below, without
                // half-open forwarding.
                if (n <= 0) {
                    open = false;
                    break;
                }
                bytes_.append(buffer, static_cast<std::size_t>(n));
                // The other end of i is 1 - i: bytes from the client (0) go to the server (1) and
                // the reverse. They are recorded first, so `bytes_` holds both directions mixed in
                // the order of arrival.
                open = testing::send_all(ends[1 - i].fd, std::string_view(buffer, n));
            }
        }
        ::close(client);
        ::close(server);
    }

    testing::PortReservation port_;
    int to_;
    int listening_ = -1;
    std::string bytes_;
    std::thread thread_;
};

TEST_P(TlsRefusalTest, ThePasswordNeverCrossesTheWireInClear) {
    start();
    std::string wire;
    {
        // The relay is declared before `c`, so `c` is destroyed first when a failed assertion
        // leaves the block, and the relay's destructor joins its thread after that.
        Relay relay(gateway().port());
        auto c = client::Connection::connect("127.0.0.1", relay.port(), tls_options(certs().ca()));
        ASSERT_TRUE(c) << c.error().message;
        ASSERT_TRUE(c->login(test_login())) << gateway().event_log();
        ASSERT_TRUE(c->query("SELECT 1", [](const client::Row &) { return true; }));
        ASSERT_TRUE(c->logout());
        wire = relay.bytes();
    }
    // An empty or tiny recording would pass the searches below without proving a thing, so the
    // size is checked first. 0x16 is the content type of a TLS handshake record, which a TLS
    // client sends first.
    ASSERT_GT(wire.size(), 200u);
    EXPECT_EQ(wire[0], '\x16') << "no TLS handshake record";
    EXPECT_EQ(wire.find(db().password()), std::string::npos);
    EXPECT_EQ(wire.find("CONNECTDB"), std::string::npos);

    // The same relay shows the password of a plain session: it sees what crosses.
    GatewayProcess plain(GetParam().program, db());
    // This is the counter-check: the same search must find the password when the session is plain.
    // The inner block ends the client's connection before bytes() waits for the relay's thread.
    Relay relay(plain.port());
    {
        client::Options options;
        options.timeout = std::chrono::seconds(20);
        auto c = client::Connection::connect("127.0.0.1", relay.port(), options);
        ASSERT_TRUE(c) << c.error().message;
        ASSERT_TRUE(c->login(test_login()));
        ASSERT_TRUE(c->logout());
    }
    EXPECT_NE(relay.bytes().find(db().password()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Builds, TlsRefusalTest, ::testing::Values(find_gateway_build("dbferry97")),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::client_test
