// The scale-out topology of scripts/cluster under failure: HAProxy in front of three gateways,
// a three-node Galera cluster behind HAProxy's port 3306. The whole topology is started once
// for the program (scripts/cluster up) and stopped at its end (scripts/cluster down); a test
// that kills a part of it starts that part again (up starts whatever does not run).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <dbferry/client.hpp>
#include <nlohmann/json.hpp>

#include "dbferry/testing/child_process.h"
#include "dbferry/testing/gateway_builds.h"
#include "dbferry/testing/gateway_process.h"
#include "dbferry/testing/line_client.h"
#include "dbferry/testing/temp_dir.h"
#include "dbferry/testing/wait.h"

#include "topology.h"

namespace dbferry::cluster_test {
namespace {

// The number of open sessions the gateway's admin endpoint lists (-1 when it does not answer).
int sessions_of(const std::string &gateway) {
    try {
        LineClient client(admin_address(gateway), 9310);
        // The endpoint answers only requests that name its own address as their Host.
        client.send("GET /sessions HTTP/1.1\r\nHost: " + admin_address(gateway) +
                    ":9310\r\nConnection: close\r\n\r\n");
        const std::string raw = client.read_to_close();
        const std::size_t body = raw.find("\r\n\r\n");
        if (raw.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos)
            return -1;
        return static_cast<int>(nlohmann::json::parse(raw.substr(body + 4)).size());
    } catch (const std::exception &) {
        return -1;
    }
}

std::map<std::string, int> sessions_per_gateway() {
    std::map<std::string, int> counts;
    for (const std::string &gateway : kGateways)
        counts[gateway] = sessions_of(gateway);
    return counts;
}

// A logged-in session and the gateway that serves it.
struct Placed {
    Session session;
    std::string gateway;
};

// Opens `count` sessions one after another, and learns each one's gateway from the admin
// endpoints' session lists.
std::vector<Placed> open_sessions(int count) {
    std::vector<Placed> placed;
    std::map<std::string, int> before = sessions_per_gateway();
    for (int i = 0; i < count; ++i) {
        Placed next{Session(), ""};
        EXPECT_TRUE(next.session.login()) << "session " << i;
        std::map<std::string, int> now;
        wait_until([&] {
            now = sessions_per_gateway();
            int grown = 0;
            for (const std::string &gateway : kGateways) {
                if (now[gateway] == before[gateway] + 1) {
                    next.gateway = gateway;
                    ++grown;
                }
            }
            return grown == 1;
        });
        EXPECT_NE(next.gateway, "") << "no gateway lists session " << i;
        before = now;
        placed.push_back(std::move(next));
    }
    return placed;
}

// The rows of the demo table, as a reader sees them.
void expect_demo_rows(Session &session) {
    const Query got = session.query("SELECT id, name FROM item WHERE id <= 3 ORDER BY id");
    EXPECT_EQ(got.last, "END\r\n") << got.reply;
    EXPECT_EQ(got.rows, (std::vector<std::string>{"1\x03kettle\x03", "2\x03teapot\x03",
                                                  "3\x03"
                                                  "cosy\x03"}));
}

class ClusterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!environment->up()) {
            GTEST_SKIP() << "the topology did not come up (see the failure above)";
        }
    }
    // Starts whatever a test killed and waits until HAProxy sees all of it again.
    void TearDown() override {
        ASSERT_TRUE(cluster().up());
        for (const auto &[name, process] : cluster().status())
            EXPECT_NE(process.pid, 0) << name << " does not run after up";
    }
};

TEST_F(ClusterTest, StatusNamesEveryProcess) {
    const std::map<std::string, Process> processes = cluster().status();
    ASSERT_EQ(processes.size(), 7u);
    for (const auto &[name, process] : processes) {
        EXPECT_GT(process.pid, 0) << name;
        EXPECT_TRUE(kill(process.pid, 0) == 0) << name << " pid " << process.pid;
        if (name != "haproxy") {
            EXPECT_EQ(process.haproxy, "UP") << name;
        }
    }
    for (const std::string &node : kNodes)
        EXPECT_EQ(processes.at(node).wsrep, "Synced") << node;
}

// Every build reaches the cluster as one database host on port 3306, also dbferry82 and
// dbferry8, which always connect to that port.
TEST_F(ClusterTest, EveryBuildLogsInThroughTheDatabaseListener) {
    for (const testing::GatewayBuild &build : testing::all_gateway_builds()) {
        if (build.program.empty())
            continue;
        SCOPED_TRACE(build.name);
        testing::GatewayOptions options;
        options.env = {{"MYSQL_TCP_PORT", "3306"}};
        testing::GatewayProcess gateway(build.program, options);
        LineClient client(gateway.port());
        EXPECT_EQ(
            client.request("CONNECTDB " + cluster().database() + " demo " + kPassword + " demo"),
            "CONNECTDB_OK\r\n");
        EXPECT_EQ(client.request("DISCONNECTDB"), "DISCONNECTDB_OK\r\n");
    }
}

// TLS passes through HAProxy to the gateways, which hold the certificate of the address
// clients dial; a plain client on the TLS port gets nothing.
TEST_F(ClusterTest, TlsPassesThroughToTheGateways) {
    client::Options options;
    options.timeout = 30s;
    options.tls.ca_file = cluster().state() + "/tls/ca.pem";
    auto connection = client::Connection::connect(cluster().front(), 3311, options);
    ASSERT_TRUE(connection) << connection.error().message;
    ASSERT_TRUE(connection->login({cluster().database(), "demo", kPassword, "demo"}));
    std::vector<std::string> names;
    const auto query = connection->query("SELECT name FROM item WHERE id <= 3 ORDER BY id",
                                         [&](const client::Row &row) {
                                             names.emplace_back(row[0]);
                                             return true;
                                         });
    ASSERT_TRUE(query) << query.error().message;
    EXPECT_EQ(names, (std::vector<std::string>{"kettle", "teapot", "cosy"}));
    EXPECT_TRUE(connection->logout());

    LineClient plain(cluster().front(), 3311);
    plain.send("CONNECTDB " + cluster().database() + " demo " + kPassword + " demo\r\n");
    EXPECT_EQ(plain.read_line().find("CONNECTDB_OK"), std::string::npos);
}

TEST_F(ClusterTest, SessionsSpreadOverTheGateways) {
    std::vector<Placed> sessions = open_sessions(9);
    std::map<std::string, int> per_gateway;
    for (Placed &placed : sessions) {
        ++per_gateway[placed.gateway];
        expect_demo_rows(placed.session);
    }
    // Each new session goes to the gateway with the fewest.
    EXPECT_EQ(per_gateway,
              (std::map<std::string, int>{{"gateway1", 3}, {"gateway2", 3}, {"gateway3", 3}}));
}

TEST_F(ClusterTest, AKilledGatewayEndsOnlyItsSessions) {
    std::vector<Placed> sessions = open_sessions(6);
    const std::string victim = sessions[0].gateway;
    // The gateway host's crash: the listener and its connection processes at once.
    const pid_t pid = cluster().status()[victim].pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(-pid, SIGKILL), 0);

    // New connections reach the live gateways at once: HAProxy tries another server when one
    // refuses the connection, before the health check has marked the dead one down.
    const std::map<std::string, int> before = sessions_per_gateway();
    std::vector<Session> fresh(6);
    for (Session &session : fresh)
        EXPECT_TRUE(session.login());
    const std::map<std::string, int> after = sessions_per_gateway();
    EXPECT_EQ(after.at(victim), -1);
    int gained = 0;
    for (const std::string &gateway : kGateways) {
        if (gateway != victim)
            gained += after.at(gateway) - before.at(gateway);
    }
    EXPECT_EQ(gained, 6);
    for (Session &session : fresh)
        expect_demo_rows(session);

    for (Placed &placed : sessions) {
        SCOPED_TRACE(placed.gateway);
        if (placed.gateway == victim) {
            // Ended: the request gets no reply and the connection closes.
            EXPECT_EQ(placed.session.request("SELECT id FROM item"), "");
            EXPECT_TRUE(placed.session.client().peer_closed());
        } else {
            expect_demo_rows(placed.session);
        }
    }
    // Marked down within the health check's two failed checks a second apart (and a margin).
    EXPECT_TRUE(cluster().wait_haproxy(victim, "DOWN", 5s));
}

TEST_F(ClusterTest, ADrainedGatewayLosesNoSession) {
    std::vector<Placed> sessions = open_sessions(6);
    const std::string drained = sessions[0].gateway;
    // A session of the drained gateway inside a result dialogue: it holds the first row.
    Session &busy = sessions[0].session;
    busy.client().send("SELECT id FROM item WHERE id <= 3 ORDER BY id\r\n");
    ASSERT_EQ(busy.client().read_line(), "BEGIN\r\n");
    ASSERT_EQ(busy.request("READY"), "STRING\r\n");
    busy.client().send("WAIT\r\n");
    ASSERT_EQ(busy.client().read_exact(4), "1\x03\x06\x05");

    const pid_t pid = cluster().status()[drained].pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // /ready says it drains, HAProxy marks it down, and leaves its open sessions alone.
    ASSERT_TRUE(cluster().wait_haproxy(drained, "DOWN", 5s));
    std::vector<Session> fresh(6);
    for (Session &session : fresh) {
        EXPECT_TRUE(session.login());
        expect_demo_rows(session);
    }
    EXPECT_EQ(busy.request("OK"), "STRING\r\n");
    busy.client().send("WAIT\r\n");
    EXPECT_EQ(busy.client().read_exact(4), "2\x03\x06\x05");
    EXPECT_EQ(busy.request("OK"), "STRING\r\n");
    busy.client().send("WAIT\r\n");
    EXPECT_EQ(busy.client().read_exact(4), "3\x03\x06\x05");
    EXPECT_EQ(busy.request("OK"), "END\r\n");
    busy.client().send("OK_END\r\n");
    // Its request done, the connection process ends; so do the drained gateway's idle ones.
    EXPECT_EQ(busy.client().read_to_close(), "");
    for (Placed &placed : sessions) {
        if (placed.gateway == drained) {
            EXPECT_EQ(placed.session.client().read_to_close(), "");
            EXPECT_TRUE(placed.session.client().peer_closed());
        } else {
            expect_demo_rows(placed.session);
        }
    }
    EXPECT_TRUE(wait_until([&] { return kill(pid, 0) != 0; }, 20s)) << "the drain did not end";
}

// How many rows the ledger holds and a checksum of all of them, as one value.
constexpr const char *kLedgerSum =
    "SELECT CONCAT(COUNT(*), '/', COALESCE(SUM(CRC32(CONCAT(id, ':', note))), 0)) FROM ledger";

// The same on one node directly, over its socket as root.
std::string node_ledger_sum(const std::string &node) {
    const testing::RunResult result =
        testing::run_to_exit({testing::find_program("mariadb"), "--no-defaults",
                              "--socket=" + cluster().state() + "/" + node + "/mariadbd.sock",
                              "--user=root", "-N", "-B", "demo", "-e", kLedgerSum});
    return result.out.empty() ? result.err : result.out.substr(0, result.out.find('\n'));
}

TEST_F(ClusterTest, AKilledDatabaseNodeLosesNoCommittedRow) {
    {
        Session setup;
        ASSERT_TRUE(setup.login());
        ASSERT_EQ(setup.request("CREATE TABLE IF NOT EXISTS ledger (id INT PRIMARY KEY, "
                                "note VARCHAR(40) NOT NULL)"),
                  "EXECUTE_OK,0\r\n");
        ASSERT_EQ(setup.request("DELETE FROM ledger").substr(0, 11), "EXECUTE_OK,");
    }
    // Six sessions, two per node (the database listener too gives each new connection to the
    // node with the fewest), each committing rows of its own.
    std::vector<Session> sessions(6);
    std::vector<std::string> node_of;
    int next_id = 0;
    for (Session &session : sessions) {
        ASSERT_TRUE(session.login());
        node_of.push_back(session.value("SELECT @@wsrep_node_name"));
        for (int i = 0; i < 20; ++i, ++next_id) {
            ASSERT_EQ(session.request("INSERT INTO ledger VALUES (" + std::to_string(next_id) +
                                      ", 'row " + std::to_string(next_id) + " of " +
                                      node_of.back() + "')"),
                      "EXECUTE_OK,1\r\n");
        }
    }
    // The node with the most of them (at least two of six), and some session elsewhere. The
    // gateways' ready probes log in too, so the spread need not be even.
    std::string victim;
    for (const std::string &node : node_of) {
        if (std::count(node_of.begin(), node_of.end(), node) >
            std::count(node_of.begin(), node_of.end(), victim))
            victim = node;
    }
    ASSERT_NE(std::count(node_of.begin(), node_of.end(), victim), 6) << victim;
    const std::string committed = sessions[0].value(kLedgerSum);
    ASSERT_EQ(committed.substr(0, 4), "120/");

    const pid_t pid = cluster().status()[victim].pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);

    // The sessions whose database connection was on the killed node get the failure replies;
    // the others go on.
    bool statement = true;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        SCOPED_TRACE(node_of[i]);
        if (node_of[i] == victim) {
            if (statement) {
                EXPECT_EQ(sessions[i].request("INSERT INTO ledger VALUES (-1, 'lost')"),
                          "EXECUTE_NO\r\n");
            } else {
                EXPECT_EQ(sessions[i].request("SELECT id FROM ledger"), "ERROR SELECT\r\n");
            }
            statement = false;
        } else {
            EXPECT_EQ(sessions[i].value(kLedgerSum), committed);
        }
    }
    // A new login succeeds at once through the surviving nodes, and reads every row committed
    // before the kill; the cluster takes new rows.
    Session after;
    ASSERT_TRUE(after.login());
    EXPECT_NE(after.value("SELECT @@wsrep_node_name"), victim);
    EXPECT_EQ(after.value(kLedgerSum), committed);
    for (int i = 0; i < 10; ++i, ++next_id) {
        EXPECT_EQ(after.request("INSERT INTO ledger VALUES (" + std::to_string(next_id) +
                                ", 'row " + std::to_string(next_id) + " after')"),
                  "EXECUTE_OK,1\r\n");
    }
    const std::string later = after.value(kLedgerSum);
    EXPECT_EQ(later.substr(0, 4), "130/");

    // The node rejoins: up starts it, it takes the state it missed, HAProxy sends to it again.
    ASSERT_TRUE(cluster().up());
    const std::map<std::string, Process> processes = cluster().status();
    EXPECT_EQ(processes.at(victim).wsrep, "Synced");
    EXPECT_EQ(processes.at(victim).haproxy, "UP");
    EXPECT_EQ(node_ledger_sum(victim), later);
}

}  // namespace
}  // namespace dbferry::cluster_test
