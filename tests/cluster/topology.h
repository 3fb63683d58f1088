// The topology of scripts/cluster as the tests of it drive it: the script's actions (up,
// status, down and the faults), the environment that brings it up for a test program and down
// at its end, and a protocol session through HAProxy.
#ifndef DBFERRY_TESTS_CLUSTER_TOPOLOGY_H
#define DBFERRY_TESTS_CLUSTER_TOPOLOGY_H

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

namespace dbferry::cluster_test {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::wait_until;

inline const std::vector<std::string> kGateways = {"gateway1", "gateway2", "gateway3"};
inline const std::vector<std::string> kNodes = {"galera1", "galera2", "galera3"};
inline const std::string kPassword = "demo-password";

// One line of scripts/cluster status.
struct Process {
    pid_t pid = 0;        // 0: not running
    std::string address;  // HOST:PORT
    std::string haproxy;  // UP, DOWN, ... as HAProxy sees it
    std::string wsrep;    // a Galera node's state ("Synced")
};

// The topology of this program, started by the environment below.
class Cluster {
  public:
    // Runs scripts/cluster ACTION [ARGUMENTS...] on the program's state folder.
    testing::RunResult run(const std::string &action,
                           const std::vector<std::string> &arguments = {}) const {
        std::vector<std::string> command = {DBFERRY_CLUSTER_SCRIPT, action};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return testing::run_to_exit(command,
                                    {{"DBFERRY_CLUSTER_DIR", state_},
                                     {"DBFERRY_CLUSTER_GATEWAY", DBFERRY97_PROGRAM},
                                     {"DBFERRY_DEMO_PASSWORD", kPassword}},
                                    5min);
    }
    // Starts whatever does not run and reads the two lines up ends with; false (and a test
    // failure with up's output) when it did not get there.
    bool up() {
        const testing::RunResult result = run("up");
        std::smatch found;
        static const std::regex lines(
            "^gateway endpoint: ([0-9.]+):([0-9]+)\ndatabase host: ([0-9.]+)\n$");
        if (result.status != testing::ExitStatus::exit_code(0) ||
            !std::regex_match(result.out, found, lines)) {
            ADD_FAILURE() << "scripts/cluster up: " << result.status.describe() << "\n"
                          << result.out << result.err;
            return false;
        }
        front_ = found[1];
        port_ = std::stoi(found[2]);
        database_ = found[3];
        return true;
    }
    // Every process as scripts/cluster status shows it, by name.
    std::map<std::string, Process> status() const {
        const testing::RunResult result = run("status");
        std::map<std::string, Process> processes;
        static const std::regex line(
            "^(haproxy|gateway|galera) (\\S+) (?:pid ([0-9]+)|not running) (\\S+)(.*)$");
        // HAProxy's state of a server may carry a transition ("UP 1/2": going down).
        static const std::regex haproxy(" haproxy:(\\S*)"), wsrep(" wsrep:(\\S*)");
        std::istringstream lines(result.out);
        for (std::string text; std::getline(lines, text);) {
            std::smatch found;
            if (!std::regex_match(text, found, line)) {
                ADD_FAILURE() << "status line: " << text;
                continue;
            }
            const std::string rest = found[5];
            std::smatch in_haproxy, in_wsrep;
            std::regex_search(rest, in_haproxy, haproxy);
            std::regex_search(rest, in_wsrep, wsrep);
            processes[found[2]] = {found[3].matched ? std::stoi(found[3]) : 0, found[4],
                                   in_haproxy.empty() ? "" : in_haproxy[1].str(),
                                   in_wsrep.empty() ? "" : in_wsrep[1].str()};
        }
        return processes;
    }
    // Waits until HAProxy sees `name` in `state` ("UP", "DOWN").
    bool wait_haproxy(const std::string &name, const std::string &state,
                      std::chrono::milliseconds timeout) const {
        return wait_until([&] { return status()[name].haproxy == state; }, timeout);
    }

    const std::string &front() const { return front_; }
    int port() const { return port_; }
    const std::string &database() const { return database_; }
    const std::string &state() const { return state_; }
    void set_state(std::string folder) { state_ = std::move(folder); }

  private:
    std::string state_, front_, database_;
    int port_ = 0;
};

inline Cluster &cluster() {
    static Cluster instance;
    return instance;
}

// Brings the topology up before the first test and down after the last. The state folder is
// named by DBFERRY_CLUSTER_DIR (ctest sets one per build folder, so that its clean-up test can
// stop what a crashed run left behind), else a temporary one.
class ClusterEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (const char *named = std::getenv("DBFERRY_CLUSTER_DIR"); named && *named) {
            // What an earlier run left is stopped and removed: every run starts afresh.
            cluster().set_state(named);
            cluster().run("down");
            std::filesystem::remove_all(named);
            std::filesystem::create_directories(named);
            named_ = named;
        } else {
            temp_.emplace("dbferry-cluster");
            cluster().set_state(temp_->path().string());
        }
        up_ = cluster().up();
    }
    void TearDown() override {
        const testing::RunResult down = cluster().run("down");
        EXPECT_EQ(down.status, testing::ExitStatus::exit_code(0)) << down.err;
        // What the gateways wrote on standard error, sanitizer reports included.
        for (const std::string &gateway : kGateways) {
            const std::string console =
                testing::read_file(cluster().state() + "/" + gateway + "/console.log");
            EXPECT_EQ(console.find("Sanitizer"), std::string::npos) << gateway << ": " << console;
            EXPECT_EQ(console.find("runtime error"), std::string::npos)
                << gateway << ": " << console;
        }
        if (!named_.empty() && !std::getenv("DBFERRY_KEEP_TEMP"))
            std::filesystem::remove_all(named_);
    }
    bool up() const { return up_; }

  private:
    std::optional<testing::TempDir> temp_;
    std::string named_;
    bool up_ = false;
};

inline ClusterEnvironment *const environment =
    static_cast<ClusterEnvironment *>(::testing::AddGlobalTestEnvironment(new ClusterEnvironment));

// The address of gateway N of the block: N.A.B.1N beside HAProxy's N.A.B.1.
inline std::string admin_address(const std::string &gateway) {
    const std::string &front = cluster().front();
    return front.substr(0, front.rfind('.')) + ".1" + gateway.substr(gateway.size() - 1);
}

// What a query's dialogue brought: the reply to the query ("BEGIN" when it ran), the rows'
// values (0x03 ends each) and the line that ended it.
struct Query {
    std::string reply;
    std::vector<std::string> rows;
    std::string last;
};

// A protocol session through HAProxy, logged in as demo on the database listener.
class Session {
  public:
    Session() : client_(cluster().front(), cluster().port(), {}, 30s) {}

    std::string request(std::string_view line) { return client_.request(line); }
    bool login() {
        return request("CONNECTDB " + cluster().database() + " demo " + kPassword + " demo") ==
               "CONNECTDB_OK\r\n";
    }
    // Runs the query's dialogue to its end, or to the point where it stopped.
    Query query(std::string_view sql) {
        Query out{request(sql), {}, {}};
        if (out.reply != "BEGIN\r\n")
            return out;
        std::string line = request("READY");
        while (line == "STRING\r\n") {
            client_.send("WAIT\r\n");
            std::string row;
            while (!row.ends_with("\x06\x05")) {
                const std::string byte = client_.read_exact(1);
                if (byte.empty())
                    return out;
                row += byte;
            }
            out.rows.push_back(row.substr(0, row.size() - 2));
            line = request("OK");
        }
        out.last = line;
        if (line == "END\r\n")
            client_.send("OK_END\r\n");
        return out;
    }
    // The one value of a one-row, one-column result ("(none)" when the query failed).
    std::string value(std::string_view sql) {
        const Query got = query(sql);
        if (got.last != "END\r\n" || got.rows.size() != 1)
            return "(none: " + got.reply + got.last + ")";
        return got.rows[0].substr(0, got.rows[0].find('\x03'));
    }
    LineClient &client() { return client_; }

  private:
    LineClient client_;
};

}  // namespace dbferry::cluster_test

#endif
