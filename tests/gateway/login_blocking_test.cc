// Failed-login blocking end to end, in every build and with a pool of connection processes:
// which refusals count, that a block holds without asking the database, also in processes that
// were serving already, that it ends on time, holds one address only and is recorded once, and
// that a storm of parallel wrong logins reaches the database no more often than the limit and
// the logins already in flight.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

using namespace std::chrono_literals;

// The logins the private server has refused so far.
long access_denied() {
    const auto rows = db().query("SHOW GLOBAL STATUS LIKE 'Access_denied_errors'");
    return rows.empty() ? -1 : std::stol(rows.front().at(1).value_or("-1"));
}

std::string login(std::string_view user, std::string_view password) {
    return "CONNECTDB localhost " + std::string(user) + " " + std::string(password) + " " +
           db().database();
}

std::string wrong_login() {
    return login(db().user(), "Wrong-pw-7731");
}

// The reply to one login from `from` (a loopback address of either family), after which the
// gateway closes a refused connection or the client logs out.
std::string try_login(int port, const std::string &request, const std::string &from = "127.0.0.1") {
    const bool v6 = from.find(':') != std::string::npos;
    LineClient client(v6 ? from : "127.0.0.1", port, v6 ? std::string() : from);
    const std::string reply = client.request(request);
    if (reply == "CONNECTDB_OK\r\n")
        client.request("DISCONNECTDB");
    client.read_to_close();
    return reply;
}

std::string blocked_record(std::string_view client, int seconds, int failures) {
    return "Client " + std::string(client) + " blocked for " + std::to_string(seconds) +
           " s after " + std::to_string(failures) + " failed logins";
}

class LoginBlocking : public GatewayTest {};

TEST_P(LoginBlocking, EveryKindOfRefusedLoginCountsAndTheBlockAsksNoDatabase) {
    const struct {
        const char *name;
        std::string settings;
        std::string refused;  // a login that is refused
        bool reaches_database;
    } cases[] = {
        {"the database refuses", "", wrong_login(), true},
        {"a rule refuses", "allow_databases = [\"" + db().database() + "\"]\n",
         "CONNECTDB localhost " + db().user() + " " + db().password() + " mysql", false},
        {"an empty password", "", "CONNECTDB localhost " + db().user(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart_with(c.settings + "max_login_failures = 2\nlogin_block_seconds = 300\n");
        const long denied = access_denied();
        EXPECT_EQ(try_login(gateway().port(), c.refused), "CONNECTDB_NO\r\n");
        EXPECT_EQ(try_login(gateway().port(), c.refused), "CONNECTDB_NO\r\n");
        EXPECT_EQ(wait_for_events(gateway(), 1).back(), blocked_record("127.0.0.1", 300, 2));
        const std::size_t mark = trace_mark();
        // Blocked: even the right password is refused, and nothing reaches the database.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(try_login(gateway().port(), login_request()), "CONNECTDB_NO\r\n");
        const std::string trace = trace_since(mark, "Sending CONNECTDB_NO");
        EXPECT_EQ(trace.find("After mysql_real_connect"), std::string::npos) << trace;
        EXPECT_EQ(access_denied() - denied, c.reaches_database ? 2 : 0);
        // Another address is not blocked.
        EXPECT_EQ(try_login(gateway().port(), login_request(), "127.0.0.2"), "CONNECTDB_OK\r\n");
        expect_no_connection_process_left();
        const std::vector<std::string> records = event_messages(gateway().event_log());
        EXPECT_EQ(std::count(records.begin(), records.end(), blocked_record("127.0.0.1", 300, 2)),
                  1)
            << "one record per block";
    }
}

TEST_P(LoginBlocking, TheCountIsPerAddressAndTheBlockEnds) {
    restart_with("max_login_failures = 3\nlogin_failure_window = 60\nlogin_block_seconds = 2\n");
    const int port = gateway().port();
    EXPECT_EQ(try_login(port, wrong_login()), "CONNECTDB_NO\r\n");
    EXPECT_EQ(try_login(port, wrong_login()), "CONNECTDB_NO\r\n");
    // A success, of this address or another, resets no count; another address's failures add
    // nothing to this one's.
    EXPECT_EQ(try_login(port, login_request()), "CONNECTDB_OK\r\n");
    EXPECT_EQ(try_login(port, login_request(), "127.0.0.2"), "CONNECTDB_OK\r\n");
    EXPECT_EQ(try_login(port, wrong_login(), "127.0.0.2"), "CONNECTDB_NO\r\n");
    EXPECT_EQ(try_login(port, wrong_login(), "127.0.0.2"), "CONNECTDB_NO\r\n");
    EXPECT_EQ(try_login(port, login_request()), "CONNECTDB_OK\r\n");
    EXPECT_EQ(try_login(port, wrong_login()), "CONNECTDB_NO\r\n");
    EXPECT_EQ(wait_for_events(gateway(), 1),
              std::vector<std::string>{blocked_record("127.0.0.1", 2, 3)});
    EXPECT_EQ(try_login(port, login_request()), "CONNECTDB_NO\r\n");
    EXPECT_EQ(try_login(port, login_request(), "127.0.0.2"), "CONNECTDB_OK\r\n");
    // The block ends after login_block_seconds, and the count starts again from zero.
    EXPECT_TRUE(testing::wait_until(
        [&] { return try_login(port, login_request()) == "CONNECTDB_OK\r\n"; }, 10s));
    EXPECT_EQ(try_login(port, wrong_login()), "CONNECTDB_NO\r\n");
    EXPECT_EQ(try_login(port, login_request()), "CONNECTDB_OK\r\n");
    EXPECT_EQ(event_messages(gateway().event_log()).size(), 1u);
}

TEST_P(LoginBlocking, ABlockHoldsInProcessesThatServeAlready) {
    restart_with("max_login_failures = 2\n");
    // Four connections at once, each served by a process of its own (with a pool, by processes
    // forked before any login failed).
    std::vector<LineClient> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back(gateway().port());
    EXPECT_EQ(clients[0].request(wrong_login()), "CONNECTDB_NO\r\n");
    EXPECT_EQ(clients[1].request(wrong_login()), "CONNECTDB_NO\r\n");
    EXPECT_EQ(wait_for_events(gateway(), 1),
              std::vector<std::string>{blocked_record("127.0.0.1", 300, 2)});
    for (int i = 2; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clients[static_cast<std::size_t>(i)].request(login_request()),
                  "CONNECTDB_NO\r\n");
    }
}

TEST_P(LoginBlocking, IPv6ClientsAreCountedByTheirNetwork) {
    restart_with("listen = [\"[::1]:3310\"]\nmax_login_failures = 1\n");
    EXPECT_EQ(try_login(gateway().port(), wrong_login(), "::1"), "CONNECTDB_NO\r\n");
    EXPECT_EQ(wait_for_events(gateway(), 1),
              std::vector<std::string>{blocked_record("::/64", 300, 1)});
    EXPECT_EQ(try_login(gateway().port(), login_request(), "::1"), "CONNECTDB_NO\r\n");
}

TEST_P(LoginBlocking, AStormOfWrongLoginsReachesTheDatabaseOnlyUpToTheLimit) {
    constexpr int kLimit = 3;
    constexpr int kClients = 8;
    constexpr int kEach = 6;
    restart_with("max_login_failures = " + std::to_string(kLimit) + "\n");
    const long denied = access_denied();
    std::atomic<int> refused{0};
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                for (int i = 0; i < kEach; ++i) {
                    if (try_login(gateway().port(), wrong_login()) == "CONNECTDB_NO\r\n")
                        ++refused;
                }
            });
        }
    }
    EXPECT_EQ(refused.load(), kClients * kEach);
    // Each client has at most one login in flight when the block begins.
    const long reached = access_denied() - denied;
    EXPECT_GE(reached, kLimit);
    EXPECT_LE(reached, kLimit + kClients - 1);
    EXPECT_EQ(try_login(gateway().port(), login_request()), "CONNECTDB_NO\r\n");
    expect_no_connection_process_left();
    EXPECT_EQ(event_messages(gateway().event_log()),
              std::vector<std::string>{blocked_record("127.0.0.1", 300, kLimit)});
}

TEST_P(LoginBlocking, OffUnlessSet) {
    restart_with(std::nullopt);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(try_login(gateway().port(), wrong_login()), "CONNECTDB_NO\r\n");
    EXPECT_EQ(try_login(gateway().port(), login_request()), "CONNECTDB_OK\r\n");
    expect_no_connection_process_left();
    EXPECT_EQ(gateway().event_log(), "");
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, LoginBlocking, ::testing::ValuesIn(builds_and_pool()),
                         gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
