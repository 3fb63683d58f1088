// Many clients at once against each build: every reply exactly right, no zombie afterwards, the
// listener still serving. No time is measured here (speed belongs to the benchmarks); the
// deadlines are only there so that a stuck gateway fails the test instead of hanging it.
#include <sys/resource.h>

#include <cstdio>
#include <latch>
#include <mutex>
#include <thread>

#include "gateway_fixture.h"

namespace dbferry::gateway_test {
namespace {

constexpr int kClients = 500;
// Patience for each reply: 500 connection processes share a small machine, under the
// sanitizers too.
constexpr std::chrono::milliseconds kReplyTimeout{180000};

// One exchange: a line the client sends and the exact bytes it must receive (none: nothing).
struct Step {
    std::string send;
    std::string receive;
};

// The session of client `id`: 20 requests of every kind, on rows of its own.
std::vector<Step> session_of(const Build &build, const std::string &table, int id) {
    const std::string me = std::to_string(id);
    const std::string mine = " FROM " + table + " WHERE client = " + me;
    const std::string rows = "SELECT n" + mine + " ORDER BY n";
    const std::string row = "\x03\x06\x05";
    return {
        {login_request(), "CONNECTDB_OK\r\n"},
        {"INSERT INTO " + table + " VALUES (" + me + ", 1), (" + me + ", 2), (" + me + ", 3)",
         execute_ok(build, 3)},
        {rows, "BEGIN\r\n"},
        {"READY", "STRING\r\n"},
        {"WAIT", "1" + row},
        {"OK", "STRING\r\n"},
        {"WAIT", "2" + row},
        {"OK", "STRING\r\n"},
        {"WAIT", "3" + row},
        {"OK", "END\r\n"},
        {"OK_END", ""},
        {"HELLO " + me, "WRONG_OPERATOR\r\n"},
        {"UPDATE " + table + " SET n = n + 10 WHERE client = " + me + " AND n = 3",
         execute_ok(build, 1)},
        {rows, "BEGIN\r\n"},
        {"READY", "STRING\r\n"},
        {"WAIT", "1" + row},
        {"STOP", ""},
        {rows, "BEGIN\r\n"},
        {"READY", "STRING\r\n"},
        {"NO", ""},
        {rows, "BEGIN\r\n"},
        {"ready", ""},
        {"COMMIT", build.session_statements ? execute_ok(build, 0) : "WRONG_OPERATOR\r\n"},
        {"DROP DATABASE " + table, "Cannot drop database\r\n"},
        {"SELECT *" + mine + " AND no_such_column = 1", "ERROR SELECT\r\n"},
        {"INSERT INTO no_such_table_" + me + " VALUES (1)", "EXECUTE_NO\r\n"},
        {"DELETE" + mine + " AND n = 1", execute_ok(build, 1)},
        {"select count(*)" + mine, "BEGIN\r\n"},
        {"READY", "STRING\r\n"},
        {"WAIT", "2" + row},
        {"OK", "END\r\n"},
        {"BYE", ""},
        {"SHOW TABLES LIKE '" + table + "'", "BEGIN\r\n"},
        {"READY", "STRING\r\n"},
        {"WAIT", table + row},
        {"OK", "END\r\n"},
        {"OK_END", ""},
        {"", "WRONG_OPERATOR\r\n"},
        {"SELECT CONCAT('client-', " + me + "), NULL", "BEGIN\r\n"},
        {"READY", "STRING\r\n"},
        {"WAIT", "client-" + me + "\x03" + row},
        {"OK", "END\r\n"},
        {"OK_END", ""},
        {rows, "BEGIN\r\n"},
        {"READY", "STRING\r\n"},
        {"WAIT", "2" + row},
        {"OK", "STRING\r\n"},
        {"WAIT", "13" + row},
        {"OK", "END\r\n"},
        {"OK_END", ""},
        {"ALTER TABLE no_such_table_" + me + " ADD COLUMN b INT", "EXECUTE_NO\r\n"},
        {"DISCONNECTDB", "DISCONNECTDB_OK\r\n"},
    };
}

// What went wrong for the clients; the first few in full.
class Failures {
  public:
    void add(std::string what) {
        const std::lock_guard lock(mutex_);
        if (++count_ <= 5)
            first_ += what + "\n";
    }
    int count() const { return count_; }
    const std::string &first() const { return first_; }

  private:
    std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

std::string shown(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
            out += hex;
        } else
            out += c;
    }
    return out;
}

// Plays one client's session; the login first, then every client waits until all are logged
// in, so the rest runs with all sessions open at once.
void run_client(int port, const std::vector<Step> &steps, std::latch &all_logged_in,
                Failures &failures, int id) {
    bool arrived = false;
    const auto arrive = [&] {
        if (!arrived)
            all_logged_in.count_down();
        arrived = true;
    };
    try {
        LineClient client(port, kReplyTimeout);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            const std::string got =
                client.send(step.send + "\r\n") ? client.read_exact(step.receive.size()) : "";
            if (got != step.receive) {
                failures.add("client " + std::to_string(id) + " sent '" + shown(step.send) +
                             "', expected '" + shown(step.receive) + "', got '" + shown(got) + "'" +
                             (client.timed_out() ? " (time-out)" : ""));
                arrive();  // and close: the gateway's reply to the rest is no longer known
                return;
            }
            if (i == 0) {
                arrive();
                all_logged_in.wait();
            }
        }
        if (const std::string rest = client.read_to_close(); !rest.empty() || !client.peer_closed())
            failures.add("client " + std::to_string(id) + ": after the logout '" + shown(rest) +
                         "' and " + (client.peer_closed() ? "the close" : "no close"));
    } catch (const std::exception &error) {
        failures.add("client " + std::to_string(id) + ": " + error.what());
    }
    arrive();
}

class Load : public GatewayTest {
  protected:
    // The test itself holds a socket per client: its descriptor limit goes to the hard limit
    // (the gateways started afterwards inherit it).
    static void SetUpTestSuite() {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
};

TEST_P(Load, FiveHundredClientsAtOnceGetEveryReplyRight) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GT(limit.rlim_cur, static_cast<rlim_t>(kClients + 100))
        << "the descriptor limit leaves no room for " << kClients << " clients";
    // Each client's changes name whole primary keys, so they lock only its own rows.
    const std::string t = fresh_table("load", "client INT, n INT, PRIMARY KEY (client, n)");

    Failures failures;
    std::latch all_logged_in(kClients);
    {
        std::vector<std::jthread> clients;
        clients.reserve(kClients);
        for (int id = 0; id < kClients; ++id)
            clients.emplace_back(run_client, gateway().port(), session_of(build(), t, id),
                                 std::ref(all_logged_in), std::ref(failures), id);
    }
    EXPECT_EQ(failures.count(), 0) << failures.first();

    expect_no_connection_process_left(kReplyTimeout);
    EXPECT_TRUE(gateway().running());
    const auto records = event_messages(gateway().event_log());
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(std::count(records.begin(), records.end(), "Want to drop Database."),
              static_cast<std::ptrdiff_t>(records.size()));
    EXPECT_EQ(
        db().query("SELECT COUNT(*), SUM(n) FROM " + t),
        (std::vector<testing::Row>{{std::to_string(2 * kClients), std::to_string(15 * kClients)}}));

    LineClient after = logged_in();
    EXPECT_EQ(after.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, Load, ::testing::ValuesIn(builds_and_pool()), gateway_build_name);

}  // namespace
}  // namespace dbferry::gateway_test
