// The topology of scripts/cluster when the network fails: a node cut off into a minority and a
// gateway cut off from the database leave HAProxy's rotation and come back after the heal, and
// a bank workload keeps every acknowledged transfer while a nemesis kills, partitions and slows
// hosts after a seeded schedule. Each schedule is printed before it runs and with every failure,
// so DBFERRY_PARTITION_SEEDS=N replays it.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/line_client.h"
#include "topology.h"

namespace dbferry::cluster_test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a fault command of scripts/cluster; a failure of the command fails the test.
void fault(const std::string &action, const std::vector<std::string> &arguments = {}) {
    const testing::RunResult result = cluster().run(action, arguments);
    ASSERT_EQ(result.status, testing::ExitStatus::exit_code(0))
        << "scripts/cluster " << action << ": " << result.err;
}

// Whether every host is back in HAProxy's rotation and every node synced.
bool all_in_rotation() {
    for (const auto &[name, process] : cluster().status()) {
        if (name != "haproxy" && process.haproxy != "UP")
            return false;
        if (name.starts_with("galera") && process.wsrep != "Synced")
            return false;
    }
    return true;
}

// The admin endpoint's answer to GET /ready: the status line's code (0: no answer).
int ready_status(const std::string &gateway) {
    try {
        LineClient client(admin_address(gateway), 9310, {}, 3s);
        // The endpoint answers only requests that name its own address as their Host.
        client.send("GET /ready HTTP/1.1\r\nHost: " + admin_address(gateway) +
                    ":9310\r\nConnection: close\r\n\r\n");
        const std::string raw = client.read_to_close();
        return raw.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(raw.c_str() + 9) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

// A fresh login through HAProxy that also runs a query: the node's name, or what failed.
std::string login_and_ask_node() {
    try {
        Session session;
        if (!session.login())
            return "(login failed)";
        return session.value("SELECT @@wsrep_node_name");
    } catch (const std::exception &error) {
        return std::string("(") + error.what() + ")";
    }
}

class PartitionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!environment->up())
            GTEST_SKIP() << "the topology did not come up (see the failure above)";
        if (cluster().front().rfind("10.", 0) != 0)
            GTEST_SKIP() << "faults need the network namespaces; this run uses loopback";
    }
    // Whatever a test left: healed, undelayed, restarted, back in rotation.
    void TearDown() override {
        cluster().run("heal");
        for (const auto &[name, process] : cluster().status())
            cluster().run("delay", {name, "0"});
        ASSERT_TRUE(cluster().up());
        EXPECT_TRUE(wait_until(all_in_rotation, 60s));
    }
};

// A node cut off from the other two keeps taking logins but has lost its quorum: HAProxy asks
// the node for its cluster state and takes it out, so no login lands there and every query
// works; after the heal it is synced and in rotation again.
TEST_F(PartitionTest, ANodeInAMinorityLeavesRotationAndComesBack) {
    fault("partition", {"galera3", "galera1", "galera2"});
    const Clock::time_point cut = Clock::now();
    ASSERT_TRUE(cluster().wait_haproxy("galera3", "DOWN", 15s));
    std::cout << "measured: a node in a minority out of rotation after " << seconds_since(cut)
              << " s\n";
    EXPECT_EQ(cluster().status()["galera3"].wsrep, "Initialized");
    for (int i = 0; i < 12; ++i) {
        const std::string node = login_and_ask_node();
        EXPECT_TRUE(node == "galera1" || node == "galera2") << "login " << i << ": " << node;
    }
    fault("heal");
    const Clock::time_point healed = Clock::now();
    EXPECT_TRUE(wait_until(all_in_rotation, 30s));
    std::cout << "measured: the node back in rotation " << seconds_since(healed)
              << " s after the heal\n";
}

// A gateway that reaches no database node says so on /ready and leaves rotation; logins go to
// the other two. After the heal it is ready and in rotation again.
TEST_F(PartitionTest, AGatewayCutOffFromTheDatabaseLeavesRotationAndComesBack) {
    ASSERT_EQ(ready_status("gateway2"), 200);
    fault("partition", {"gateway2", "database", "galera1", "galera2", "galera3"});
    const Clock::time_point cut = Clock::now();
    EXPECT_TRUE(wait_until([] { return ready_status("gateway2") == 503; }, 15s));
    ASSERT_TRUE(cluster().wait_haproxy("gateway2", "DOWN", 15s));
    std::cout << "measured: a gateway without database out of rotation after " << seconds_since(cut)
              << " s\n";
    for (int i = 0; i < 6; ++i) {
        const std::string node = login_and_ask_node();
        EXPECT_TRUE(node.starts_with("galera")) << "login " << i << ": " << node;
    }
    fault("heal");
    EXPECT_TRUE(wait_until([] { return ready_status("gateway2") == 200; }, 15s));
    EXPECT_TRUE(cluster().wait_haproxy("gateway2", "UP", 15s));
}

// ---- The bank ----

constexpr int kAccounts = 8;
constexpr int kStartBalance = 1000;
constexpr int kClients = 4;
// Each read of a client waits this long at most; a request that takes longer than this and a
// margin is a client that waited past its time-out.
constexpr auto kClientTimeout = 20s;
constexpr auto kHold = 4s;

enum class Outcome {
    acknowledged,  // COMMIT answered EXECUTE_OK
    failed,        // ended before COMMIT was sent: never committed
    unknown,       // COMMIT sent, no EXECUTE_OK (refused, time-out, connection lost)
};

struct Transfer {
    long id;
    Clock::time_point start;
    Outcome outcome;
    std::string seen;  // what the client got instead of EXECUTE_OK, when it did not
};

// One step of a schedule: a fault on a host, held for a while, then undone.
struct Step {
    std::string kind;  // kill-node, partition-node, delay, kill-gateway, partition-gateway
    std::string host;
};

std::string describe(const std::vector<Step> &steps) {
    std::string text;
    for (const Step &step : steps)
        text += (text.empty() ? "" : ", ") + step.kind + " " + step.host;
    return text;
}

// A schedule from a seed: every kind of fault once, in a seeded order, on seeded hosts.
std::vector<Step> schedule_of(unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](const std::vector<std::string> &from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<Step> steps = {{"kill-node", pick(kNodes)},
                               {"partition-node", pick(kNodes)},
                               {"delay", pick(random() % 2 ? kNodes : kGateways)},
                               {"kill-gateway", pick(kGateways)},
                               {"partition-gateway", pick(kGateways)}};
    std::shuffle(steps.begin(), steps.end(), random);
    return steps;
}

// The clients: each moves money between two accounts in one transaction per transfer,
// through HAProxy and the gateways, and records what became of each.
class Bank {
  public:
    void start(Clock::time_point deadline) {
        stop_ = false;
        for (int client = 0; client < kClients; ++client)
            threads_.emplace_back([this, client, deadline] { run(client, deadline); });
    }
    void stop() {
        stop_ = true;
        for (std::thread &thread : threads_)
            thread.join();
        threads_.clear();
    }
    ~Bank() {
        if (!threads_.empty())
            stop();
    }
    std::vector<Transfer> transfers() {
        std::lock_guard lock(mutex_);
        return transfers_;
    }
    double longest_request() const { return longest_ms_.load() / 1000.0; }
    long next_id() const { return next_id_.load(); }

  private:
    // One client: bounded by the deadline, the stop flag and a count.
    void run(int client, Clock::time_point deadline) {
        std::mt19937 random(static_cast<unsigned>(client) * 7919u + 1u);
        std::optional<LineClient> connection;
        for (int round = 0; round < 20000 && !stop_ && Clock::now() < deadline; ++round) {
            if (!connection) {
                connection = connect();
                if (!connection) {
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
            }
            int from = static_cast<int>(random() % kAccounts) + 1;
            int to = static_cast<int>(random() % (kAccounts - 1)) + 1;
            if (to >= from)
                ++to;
            const int amount = static_cast<int>(random() % 50) + 1;
            Transfer transfer{next_id_++, Clock::now(), Outcome::failed, ""};
            if (!move(*connection, transfer, from, to, amount))
                connection.reset();
            std::lock_guard lock(mutex_);
            transfers_.push_back(transfer);
        }
    }
    // A request with its time measured (the longest one is kept).
    std::string request(LineClient &connection, const std::string &line) {
        const Clock::time_point start = Clock::now();
        std::string reply = connection.request(line);
        const long took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        long longest = longest_ms_.load();
        while (took > longest && !longest_ms_.compare_exchange_weak(longest, took)) {
        }
        if (reply.empty())
            reply = connection.timed_out() ? "(time-out)" : "(connection closed)";
        return reply;
    }
    std::optional<LineClient> connect() {
        try {
            LineClient connection(cluster().front(), cluster().port(), {}, kClientTimeout);
            if (request(connection, "CONNECTDB " + cluster().database() + " demo " + kPassword +
                                        " demo") == "CONNECTDB_OK\r\n")
                return connection;
        } catch (const std::exception &) {
        }
        return std::nullopt;
    }
    // One transfer; false when the session is no longer usable.
    bool move(LineClient &connection, Transfer &transfer, int from, int to, int amount) {
        // The rows are locked in the order of their ids, so two transfers never deadlock.
        const std::string low = std::to_string(std::min(from, to));
        const std::string high = std::to_string(std::max(from, to));
        const int low_change = from < to ? -amount : amount;
        const std::vector<std::string> statements = {
            "BEGIN",
            "UPDATE account SET balance = balance + " + std::to_string(low_change) +
                " WHERE id = " + low,
            "UPDATE account SET balance = balance + " + std::to_string(-low_change) +
                " WHERE id = " + high,
            "INSERT INTO transfer VALUES (" + std::to_string(transfer.id) + ", " +
                std::to_string(from) + ", " + std::to_string(to) + ", " + std::to_string(amount) +
                ")"};
        const std::vector<std::string> expected = {"EXECUTE_OK,0\r\n", "EXECUTE_OK,1\r\n",
                                                   "EXECUTE_OK,1\r\n", "EXECUTE_OK,1\r\n"};
        for (std::size_t i = 0; i < statements.size(); ++i) {
            const std::string reply = request(connection, statements[i]);
            if (reply != expected[i]) {
                transfer.seen = reply;
                // After a time-out a late reply may still come: the session is given up, or
                // that reply would be read as the next request's.
                if (!reply.starts_with("EXECUTE_"))
                    return false;
                // A session whose statement failed has its transaction rolled back.
                return request(connection, "ROLLBACK").starts_with("EXECUTE_OK");
            }
        }
        const std::string reply = request(connection, "COMMIT");
        if (reply.starts_with("EXECUTE_OK")) {
            transfer.outcome = Outcome::acknowledged;
            return true;
        }
        transfer.outcome = Outcome::unknown;
        transfer.seen = reply;
        return false;
    }

    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<long> next_id_{1};
    std::atomic<long> longest_ms_{0};
    std::mutex mutex_;
    std::vector<Transfer> transfers_;
};

// The whole of a table as rows of tab-separated values, read on one node over its socket.
std::vector<std::string> node_rows(const std::string &node, const std::string &sql) {
    const testing::RunResult result =
        testing::run_to_exit({testing::find_program("mariadb"), "--no-defaults",
                              "--socket=" + cluster().state() + "/" + node + "/mariadbd.sock",
                              "--user=root", "-N", "-B", "demo", "-e", sql});
    std::vector<std::string> rows;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    return rows;
}

void create_bank() {
    std::string sql =
        "DROP TABLE IF EXISTS account, transfer; "
        "CREATE TABLE account (id INT PRIMARY KEY, balance INT NOT NULL); "
        "CREATE TABLE transfer (id BIGINT PRIMARY KEY, source INT NOT NULL, target INT NOT "
        "NULL, amount INT NOT NULL); INSERT INTO account VALUES ";
    for (int id = 1; id <= kAccounts; ++id)
        sql.append("(")
            .append(std::to_string(id))
            .append(", ")
            .append(std::to_string(kStartBalance))
            .append(")")
            .append(id < kAccounts ? ", " : ";");
    const testing::RunResult result =
        testing::run_to_exit({testing::find_program("mariadb"), "--no-defaults",
                              "--socket=" + cluster().state() + "/galera1/mariadbd.sock",
                              "--user=root", "demo", "-e", sql});
    ASSERT_EQ(result.status, testing::ExitStatus::exit_code(0)) << result.err;
}

// What the clients saw during one step, and how long new logins took to work again.
struct Measured {
    std::string kind;
    double logins_after = 0;  // seconds from the fault until 5 logins in a row worked
    double back_after = 0;    // seconds from undoing it until every host was in rotation
    // Transfers begun in the step; of the unknown ones, how many were committed all the same.
    int acknowledged = 0, failed = 0, unknown = 0, unknown_committed = 0, lost = 0;
    std::set<std::string> seen;
};
std::vector<Measured> &all_measured() {
    static std::vector<Measured> all;
    return all;
}

// Seconds until five fresh logins in a row, each with a query, worked (bounded); -1 when they
// did not, with the last failure in `failure`.
double logins_work_after(Clock::time_point since, std::string &failure) {
    int in_a_row = 0;
    for (int attempt = 0; attempt < 200 && in_a_row < 5 && seconds_since(since) < 40; ++attempt) {
        const std::string node = login_and_ask_node();
        if (node.starts_with("galera")) {
            ++in_a_row;
        } else {
            failure = node + " after " + std::to_string(seconds_since(since)) + " s";
            in_a_row = 0;
            std::this_thread::sleep_for(100ms);
        }
    }
    return in_a_row == 5 ? seconds_since(since) : -1;
}

void inject(const Step &step) {
    if (step.kind == "kill-node" || step.kind == "kill-gateway") {
        const pid_t pid = cluster().status()[step.host].pid;
        ASSERT_GT(pid, 0) << step.host;
        // A gateway host's crash takes its connection processes too.
        ASSERT_EQ(kill(step.kind == "kill-gateway" ? -pid : pid, SIGKILL), 0);
    } else if (step.kind == "partition-node") {
        fault("partition", {step.host});
    } else if (step.kind == "partition-gateway") {
        fault("partition", {step.host, "database", "galera1", "galera2", "galera3"});
    } else if (step.kind == "delay") {
        fault("delay", {step.host, "100", "30"});
    }
}

void undo(const Step &step) {
    if (step.kind == "kill-node" || step.kind == "kill-gateway") {
        ASSERT_TRUE(cluster().up());
    } else if (step.kind == "delay") {
        fault("delay", {step.host, "0"});
    } else {
        fault("heal");
    }
}

class BankTest : public PartitionTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(BankTest, NoAcknowledgedTransferIsLostUnderTheNemesis) {
    const unsigned seed = GetParam();
    const std::vector<Step> steps = schedule_of(seed);
    const std::string replay = "seed " + std::to_string(seed) +
                               " (DBFERRY_PARTITION_SEEDS=" + std::to_string(seed) +
                               "): " + describe(steps);
    std::cout << "schedule " << replay << std::endl;
    SCOPED_TRACE("schedule " + replay);
    ASSERT_NO_FATAL_FAILURE(create_bank());

    Bank bank;
    bank.start(Clock::now() + 5min);
    std::this_thread::sleep_for(2s);
    std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.kind + " " + step.host);
        Measured measured{step.kind, 0, 0, 0, 0, 0, 0, 0, {}};
        const Clock::time_point start = Clock::now();
        ASSERT_NO_FATAL_FAILURE(inject(step));
        std::string failure;
        measured.logins_after = logins_work_after(start, failure);
        EXPECT_GE(measured.logins_after, 0)
            << "new logins did not work again; the last one: " << failure << "\n"
            << cluster().run("status").out;
        std::this_thread::sleep_until(start + kHold);
        const Clock::time_point undone = Clock::now();
        ASSERT_NO_FATAL_FAILURE(undo(step));
        EXPECT_TRUE(wait_until(all_in_rotation, 60s)) << "not every host back in rotation";
        measured.back_after = seconds_since(undone);
        windows.emplace_back(start, Clock::now());
        all_measured().push_back(measured);
    }
    std::this_thread::sleep_for(1s);
    bank.stop();
    EXPECT_TRUE(all_in_rotation()) << "after the last heal";

    // Every node holds the same accounts and transfers; the money is all there; each account's
    // balance is its start plus what the transfers table moved; each acknowledged transfer is
    // there (once: its id is the key), none that failed before its COMMIT is.
    const std::vector<std::string> accounts =
        node_rows("galera1", "SELECT id, balance FROM account ORDER BY id");
    const std::vector<std::string> rows =
        node_rows("galera1", "SELECT id, source, target, amount FROM transfer ORDER BY id");
    for (const std::string node : {"galera2", "galera3"}) {
        EXPECT_EQ(node_rows(node, "SELECT id, balance FROM account ORDER BY id"), accounts) << node;
        EXPECT_EQ(node_rows(node, "SELECT id, source, target, amount FROM transfer ORDER BY id"),
                  rows)
            << node;
    }
    ASSERT_EQ(accounts.size(), static_cast<std::size_t>(kAccounts));
    std::map<int, long> expected_balance, balance;
    long total = 0;
    for (int id = 1; id <= kAccounts; ++id)
        expected_balance[id] = kStartBalance;
    std::set<long> present;
    for (const std::string &row : rows) {
        long id = 0;
        int source = 0, target = 0, amount = 0;
        std::istringstream(row) >> id >> source >> target >> amount;
        present.insert(id);
        expected_balance[source] -= amount;
        expected_balance[target] += amount;
    }
    for (const std::string &row : accounts) {
        int id = 0;
        long value = 0;
        std::istringstream(row) >> id >> value;
        balance[id] = value;
        total += value;
    }
    EXPECT_EQ(total, static_cast<long>(kAccounts) * kStartBalance) << "money made or lost";
    EXPECT_EQ(balance, expected_balance) << "balances and transfers disagree";

    const std::vector<Transfer> transfers = bank.transfers();
    int acknowledged = 0, lost = 0, committed_unknown = 0, failed_present = 0;
    for (const Transfer &transfer : transfers) {
        const bool there = present.count(transfer.id) != 0;
        if (transfer.outcome == Outcome::acknowledged) {
            ++acknowledged;
            lost += there ? 0 : 1;
        } else if (transfer.outcome == Outcome::failed) {
            failed_present += there ? 1 : 0;
        } else {
            committed_unknown += there ? 1 : 0;
        }
        // Count each transfer into the step whose window it began in.
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (transfer.start < windows[i].first || transfer.start >= windows[i].second)
                continue;
            Measured &measured = all_measured()[all_measured().size() - windows.size() + i];
            if (transfer.outcome == Outcome::acknowledged) {
                ++measured.acknowledged;
                measured.lost += there ? 0 : 1;
            } else if (transfer.outcome == Outcome::failed) {
                ++measured.failed;
            } else {
                ++measured.unknown;
                measured.unknown_committed += there ? 1 : 0;
            }
            if (!transfer.seen.empty())
                measured.seen.insert(transfer.seen.substr(0, transfer.seen.find('\r')));
        }
    }
    EXPECT_EQ(lost, 0) << "acknowledged transfers missing";
    EXPECT_EQ(failed_present, 0) << "transfers that failed before COMMIT are there";
    EXPECT_GT(acknowledged, 0);
    EXPECT_LT(bank.longest_request(), std::chrono::duration<double>(kClientTimeout).count() + 2)
        << "a client waited past its time-out";
    std::cout << "bank: " << transfers.size() << " transfers, " << acknowledged << " acknowledged, "
              << committed_unknown << " committed without acknowledgement, longest request "
              << bank.longest_request() << " s\n";
}

// The seeds: DBFERRY_PARTITION_SEEDS (a list, "7,8") replays chosen schedules.
std::vector<unsigned> seeds() {
    std::vector<unsigned> chosen;
    if (const char *named = std::getenv("DBFERRY_PARTITION_SEEDS"); named && *named) {
        std::istringstream list(named);
        for (std::string seed; std::getline(list, seed, ',');)
            chosen.push_back(static_cast<unsigned>(std::stoul(seed)));
        return chosen;
    }
    return {1, 2, 3};
}

INSTANTIATE_TEST_SUITE_P(Schedules, BankTest, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                             return "seed" + std::to_string(info.param);
                         });

// The figures of every step, by kind of fault, for docs/deploy.md's failure table.
class MeasuredFigures : public ::testing::Environment {
  public:
    void TearDown() override {
        std::map<std::string, std::vector<const Measured *>> by_kind;
        for (const Measured &measured : all_measured())
            by_kind[measured.kind].push_back(&measured);
        for (const auto &[kind, list] : by_kind) {
            double logins = 0, back = 0;
            int acknowledged = 0, failed = 0, unknown = 0, unknown_committed = 0, lost = 0;
            std::set<std::string> seen;
            for (const Measured *measured : list) {
                logins = std::max(logins, measured->logins_after);
                back = std::max(back, measured->back_after);
                acknowledged += measured->acknowledged;
                failed += measured->failed;
                unknown += measured->unknown;
                unknown_committed += measured->unknown_committed;
                lost += measured->lost;
                seen.insert(measured->seen.begin(), measured->seen.end());
            }
            std::cout << "measured: " << kind << " (" << list.size()
                      << " runs): logins work after at most " << logins
                      << " s, back in rotation at most " << back << " s after undoing it; "
                      << acknowledged << " acknowledged, " << failed << " failed, " << unknown
                      << " unknown (" << unknown_committed << " of them committed), " << lost
                      << " lost; clients saw:";
            for (const std::string &text : seen)
                std::cout << " [" << text << "]";
            std::cout << "\n";
        }
    }
};
::testing::Environment *const figures = ::testing::AddGlobalTestEnvironment(new MeasuredFigures);

}  // namespace
}  // namespace dbferry::cluster_test
