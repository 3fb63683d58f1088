// scale_bench: the scale-out topology of scripts/cluster (HAProxy in front of three dbferry97
// gateways, a three-node Galera cluster behind HAProxy's port 3306) beside one of its gateways
// reached directly, in one run.
//
//   build/bench/gateway/scale_bench [--rounds N] [--seconds S] [--quick]
//
// It starts the topology in a temporary state folder (scripts/cluster up, with this build's
// dbferry97), fills the benchmark's table through a gateway, and then, in alternating rounds,
// measures at C = 1, 8 and 64 clients at once: rows per second of the whole-table SELECT (each
// client logged in once, running the query again and again) and login cycles per second
// (connect, CONNECTDB, DISCONNECTDB, close). Both sides reach the same database listener, so
// the difference is the proxy in front and the number of gateways. Then it opens idle
// sessions and measures what each costs: processes, and proportional memory (PSS) of the
// gateways, HAProxy and the Galera nodes. It prints a Markdown report; progress on standard
// error. --quick is a smoke run; its figures are not the benchmark's.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <mysql.h>

#include "bench_table.h"
#include "dbferry/testing/child_process.h"
#include "dbferry/testing/temp_dir.h"
#include "protocol_client.h"
#include "report.h"

namespace dbferry::gateway_bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 5;
    double seconds = 2;  // of each measurement
    int rows = 20000;    // of the table
    int sessions = 300;  // idle sessions of the sizing
    std::vector<int> clients = {1, 8, 64};
};

// Where a side's clients connect.
struct Side {
    const char *name;
    std::string address;
    int port;
};

// The topology, up for the object's life.
class Topology {
  public:
    Topology() : state_("dbferry-scale") {
        const testing::RunResult up = Run("up");
        std::smatch found;
        static const std::regex lines(
            "^gateway endpoint: ([0-9.]+):([0-9]+)\ndatabase host: ([0-9.]+)\n$");
        if (up.status != testing::ExitStatus::exit_code(0) ||
            !std::regex_match(up.out, found, lines))
            throw std::runtime_error("scripts/cluster up: " + up.status.describe() + "\n" + up.out +
                                     up.err);
        front_ = found[1];
        port_ = std::stoi(found[2]);
        database_ = found[3];
    }
    ~Topology() { Run("down"); }
    Topology(const Topology &) = delete;
    Topology &operator=(const Topology &) = delete;

    // The pid of each process by its name (gateway1, haproxy, galera2, ...).
    std::map<std::string, pid_t> Pids() const {
        std::map<std::string, pid_t> pids;
        static const std::regex line("^\\S+ (\\S+) pid ([0-9]+) .*$");
        std::istringstream lines(Run("status").out);
        for (std::string text; std::getline(lines, text);) {
            std::smatch found;
            if (std::regex_match(text, found, line))
                pids[found[1]] = std::stoi(found[2]);
        }
        return pids;
    }
    // Creates and fills the benchmark's table on a node, as the database's root (Galera
    // replicates it to the others).
    void Fill(int rows) const {
        MYSQL *handle = mysql_init(nullptr);
        const std::string socket = state_.file("galera1/mariadbd.sock");
        const auto check = [&](bool ok) {
            if (!ok) {
                const std::string why = mysql_error(handle);
                mysql_close(handle);
                throw std::runtime_error("filling the table: " + why);
            }
        };
        check(mysql_real_connect(handle, "localhost", "root", nullptr, "demo", 0, socket.c_str(),
                                 0) != nullptr);
        check(mysql_query(handle, CreateTableSql().c_str()) == 0);
        for (const std::string &insert : FillTableSql(rows))
            check(mysql_query(handle, insert.c_str()) == 0);
        mysql_close(handle);
    }
    std::string Login() const { return "CONNECTDB " + database_ + " demo demo-password demo"; }
    Side Front() const { return {"HAProxy + 3 gateways", front_, port_}; }
    // gateway1, beside HAProxy's address (127.A.B.11 beside 127.A.B.1).
    Side Direct() const { return {"one gateway direct", front_ + "1", 3310}; }

  private:
    testing::RunResult Run(const std::string &action) const {
        return testing::run_to_exit({DBFERRY_CLUSTER_SCRIPT, action},
                                    {{"DBFERRY_CLUSTER_DIR", state_.path().string()},
                                     {"DBFERRY_CLUSTER_GATEWAY", DBFERRY_GATEWAY_PROGRAM},
                                     {"DBFERRY_DEMO_PASSWORD", "demo-password"}},
                                    std::chrono::minutes(5));
    }

    testing::TempDir state_;
    std::string front_, database_;
    int port_ = 0;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs `work` in `clients` threads at once until `seconds` have passed; each returns how many
// units it did. The rate is all units over the time from the start to the last thread's end.
template <typename Work>
double Rate(int clients, double seconds, Work work) {
    std::atomic<long> units{0};
    std::atomic<int> failures{0};
    std::string failure;
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            try {
                units += work(deadline);
            } catch (const std::exception &e) {
                if (failures++ == 0)
                    failure = e.what();
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    if (failures > 0)
        throw std::runtime_error(std::to_string(failures.load()) + " clients failed: " + failure);
    return static_cast<double>(units) / Seconds(Clock::now() - start);
}

double RowsPerSecond(const Topology &topology, const Side &side, int clients, double seconds,
                     int rows) {
    return Rate(clients, seconds, [&](Clock::time_point deadline) {
        ProtocolClient c(side.address, side.port);
        c.Expect(topology.Login(), "CONNECTDB_OK");
        long got = 0;
        do {
            const SelectOutcome outcome = c.Select(SelectAllSql());
            if (outcome.rows != rows)
                throw std::runtime_error("the SELECT gave " + std::to_string(outcome.rows));
            got += outcome.rows;
        } while (Clock::now() < deadline);
        c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
        return got;
    });
}

double LoginsPerSecond(const Topology &topology, const Side &side, int clients, double seconds) {
    return Rate(clients, seconds, [&](Clock::time_point deadline) {
        long cycles = 0;
        do {
            ProtocolClient c(side.address, side.port);
            c.Expect(topology.Login(), "CONNECTDB_OK");
            c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
            ++cycles;
        } while (Clock::now() < deadline);
        return cycles;
    });
}

// The members of process group `group` (the gateways', HAProxy's and the nodes' groups are
// their own, see scripts/cluster).
std::vector<pid_t> GroupMembers(pid_t group) {
    std::vector<pid_t> members;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return members;
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t after = stat.rfind(')');
        if (after == std::string::npos)
            continue;
        char state = 0;
        int parent = 0, pgid = 0;
        if (std::sscanf(stat.c_str() + after + 1, " %c %d %d", &state, &parent, &pgid) == 3 &&
            pgid == group)
            members.push_back(pid);
    }
    closedir(proc);
    return members;
}

// Proportional set size of a process in KiB (its share of pages it shares with others).
long PssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    }
    return 0;
}

struct Footprint {
    long processes = 0;
    long pss_kib = 0;
};

Footprint FootprintOf(const std::map<std::string, pid_t> &pids, const std::string &prefix) {
    Footprint sum;
    for (const auto &[name, pid] : pids) {
        if (name.rfind(prefix, 0) != 0)
            continue;
        for (const pid_t member : GroupMembers(pid)) {
            ++sum.processes;
            sum.pss_kib += PssKiB(member);
        }
    }
    return sum;
}

std::string Range(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.0f (%.0f-%.0f)", values[values.size() / 2], values.front(),
                  values.back());
    return text;
}

int Run(const Options &o) {
    std::fprintf(stderr, "starting the topology (scripts/cluster up)...\n");
    const Topology topology;
    topology.Fill(o.rows);
    const Side sides[2] = {topology.Front(), topology.Direct()};

    // figures[kind][clients][side]: one value per round.
    std::map<std::string, std::map<int, std::vector<double>[2]>> figures;
    for (int round = 0; round < o.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, o.rounds);
        for (const int clients : o.clients) {
            // The order alternates, so neither side always runs first.
            for (const int side : {round % 2, 1 - round % 2}) {
                figures["rows"][clients][side].push_back(
                    RowsPerSecond(topology, sides[side], clients, o.seconds, o.rows));
                figures["logins"][clients][side].push_back(
                    LoginsPerSecond(topology, sides[side], clients, o.seconds));
            }
        }
    }

    std::printf(
        "Rows per second of the whole-table SELECT (%d rows), each client logged in "
        "once, and login cycles per second (connect, CONNECTDB, DISCONNECTDB, close); "
        "median of %d rounds (range):\n\n",
        o.rows, o.rounds);
    std::printf("| Measure | C | %s | %s | ratio |\n|---|---|---|---|---|\n", sides[0].name,
                sides[1].name);
    for (const char *kind : {"rows", "logins"}) {
        for (const int clients : o.clients) {
            const auto &f = figures[kind][clients];
            std::printf("| %s | %d | %s | %s | %.2f |\n",
                        std::strcmp(kind, "rows") == 0 ? "rows/s" : "login cycles/s", clients,
                        Range(f[0]).c_str(), Range(f[1]).c_str(), Median(f[0]) / Median(f[1]));
        }
    }

    // What an open session costs: idle logged-in sessions through HAProxy.
    std::fprintf(stderr, "opening %d idle sessions...\n", o.sessions);
    const std::map<std::string, pid_t> pids = topology.Pids();
    const char *parts[] = {"gateway", "haproxy", "galera"};
    Footprint before[3], after[3];
    for (int i = 0; i < 3; ++i)
        before[i] = FootprintOf(pids, parts[i]);
    std::vector<ProtocolClient> open;
    for (int i = 0; i < o.sessions; ++i) {
        open.emplace_back(topology.Front().address, topology.Front().port);
        open.back().Expect(topology.Login(), "CONNECTDB_OK");
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let the counts settle
    for (int i = 0; i < 3; ++i)
        after[i] = FootprintOf(pids, parts[i]);
    std::printf("\nWhat one open (idle, logged-in) session costs, from %d of them:\n\n",
                o.sessions);
    std::printf(
        "| Part | processes per session | PSS per session (KiB) | PSS with none open "
        "(KiB) |\n|---|---|---|---|\n");
    for (int i = 0; i < 3; ++i) {
        std::printf("| %s | %.2f | %.0f | %ld |\n", parts[i],
                    static_cast<double>(after[i].processes - before[i].processes) / o.sessions,
                    static_cast<double>(after[i].pss_kib - before[i].pss_kib) / o.sessions,
                    before[i].pss_kib);
    }
    return 0;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    dbferry::gateway_bench::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--seconds" && i + 1 < argc) {
            options.seconds = std::max(0.1, std::atof(argv[++i]));
        } else if (arg == "--quick") {
            options.rounds = 1;
            options.seconds = 0.3;
            options.rows = 2000;
            options.sessions = 20;
            options.clients = {1, 8};
        } else {
            std::fprintf(stderr, "usage: scale_bench [--rounds N] [--seconds S] [--quick]\n");
            return 2;
        }
    }
    return dbferry::gateway_bench::RunBenchmark(
        [&] { return dbferry::gateway_bench::Run(options); });
}
