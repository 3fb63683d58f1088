// The parts the gateway's benchmarks share: their options, the floor server, the protocol's
// measurements (rows per second, statements, login cycles, resident size), figures in
// alternating rounds, and the report's helpers, including the table of one dbferry97 beside
// another. Each benchmark program (gateway_bench, settings_bench, metrics_bench, pool_bench,
// row_path_bench) answers one question with these.
#ifndef DBFERRY_BENCH_GATEWAY_BENCH_SUPPORT_H
#define DBFERRY_BENCH_GATEWAY_BENCH_SUPPORT_H

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.h"
#include "dbferry/testing/child_process.h"
#include "dbferry/testing/free_port.h"
#include "dbferry/testing/gateway_process.h"
#include "dbferry/testing/private_mariadb.h"
#include "direct_baseline.h"
#include "http_get.h"
#include "proc_stat.h"
#include "protocol_client.h"
#include "report.h"

namespace dbferry::gateway_bench {

using Clock = std::chrono::steady_clock;
using testing::GatewayProcess;
using testing::PrivateMariaDb;

struct Options {
    int rounds = 5;                 // alternating rounds of every comparison
    int rows = kTableRows;          // rows of the table
    int clients = 8;                // clients of the concurrent SELECT
    int statements = 5000;          // statements per side and round
    int logins = 300;               // login cycles per side and round
    int session_requests = 100000;  // requests of the resident-size session
    int crowd = 1000;               // clients connecting at once (pool_bench)
    std::string before;             // row_path_bench: a dbferry97 to count system calls against
};

// The targets, as ratios of the gateway against its baseline.
constexpr double kSelectTarget = 0.9;      // at least, of the floor's rows per second
constexpr double kStatementTarget = 1.15;  // at most, of floor + direct
constexpr double kLoginTarget = 1.2;       // at most, of floor + direct
// Resident-size growth over the session (after its first requests) still counted as flat: far
// below what even one leaked allocation per request would add over 100 000 requests.
constexpr long kFlatKiB = 128;

// A running gateway_floor on a port of its own; stopped on destruction.
class FloorServer {
  public:
    FloorServer(bool fork_per_connection, int rows) : process_(Spawn(fork_per_connection, rows)) {
        if (!testing::wait_until([&] { return !testing::port_is_free(port_.port()); }))
            throw std::runtime_error("the floor server did not start listening");
    }
    int port() const { return port_.port(); }
    pid_t pid() const { return process_.pid(); }

  private:
    testing::ChildProcess Spawn(bool fork_per_connection, int rows) const {
        testing::SpawnOptions spawn;
        spawn.argv = {GATEWAY_FLOOR_PROGRAM};
        if (fork_per_connection)
            spawn.argv.push_back("--fork");
        spawn.argv.push_back(std::to_string(port_.port()));
        spawn.argv.push_back(std::to_string(rows));
        return testing::ChildProcess(spawn);
    }

    testing::PortReservation port_;  // first: Spawn uses it
    testing::ChildProcess process_;
};

// A server that speaks the line protocol: the gateway or the floor.
struct Endpoint {
    const char *name;
    int port;
    std::string login;             // the CONNECTDB line
    std::function<double()> cpu;   // CPU seconds used so far by what serves its connections
    std::function<void()> settle;  // waits until ended connections have gone, if it matters
};

// The gateway as a server of the measurements: its connection processes' CPU time, and a
// settle that waits until ended ones are gone.
inline Endpoint GatewayEndpoint(const char *name, GatewayProcess &gateway,
                                const std::string &login) {
    return Endpoint{
        name, gateway.port(), login,
        [&gateway] {
            double sum = 0;
            for (const testing::ProcessInfo &child : gateway.children())
                sum += CpuSeconds(child.pid);
            return sum;
        },
        [&gateway] { testing::wait_until([&] { return gateway.children().empty(); }); }};
}

inline double SecondsOf(const std::function<void()> &work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the measurements --------------------------------------------------------------------

// Runs work(i) for i in [0, clients) on a thread each, all started together, and returns the
// seconds until the last has finished; a failure of any is thrown here.
inline double SecondsOfAll(int clients, const std::function<void(int)> &work) {
    std::latch ready(clients), start(1);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            ready.count_down();
            start.wait();
            try {
                work(i);
            } catch (...) {
                failures[static_cast<std::size_t>(i)] = std::current_exception();
            }
        });
    }
    ready.wait();
    const double seconds = SecondsOf([&] {
        start.count_down();
        for (std::thread &t : threads)
            t.join();
    });
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    return seconds;
}

// Rows per second of the whole-table SELECT run by `clients` clients at once, each on its own
// connection, logged in before the clock starts. Also gives the server's CPU time per row (all its
// connections together) in *cpu_per_row, in microseconds: unlike the rate, that hardly depends on
// what else the machine is doing.
inline double SelectRowsPerSecond(const Endpoint &server, int clients,
                                  const SelectOutcome &expected, std::vector<double> *cpu_per_row,
                                  bool pipelined = false) {
    std::vector<ProtocolClient> connections;
    for (int i = 0; i < clients; ++i) {
        connections.emplace_back(server.port);
        connections.back().Expect(server.login, "CONNECTDB_OK");
    }
    const double cpu_before = server.cpu();
    const double seconds = SecondsOfAll(clients, [&](int i) {
        if (connections[static_cast<std::size_t>(i)].Select(SelectAllSql(), pipelined) != expected)
            throw std::runtime_error(std::string(server.name) + " sent other rows");
    });
    const double rows = static_cast<double>(expected.rows) * clients;
    cpu_per_row->push_back((server.cpu() - cpu_before) * 1e6 / rows);
    for (ProtocolClient &c : connections)
        c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
    server.settle();
    return rows / seconds;
}

// Microseconds per 'SET @a=1' as each of `clients` logged-in sessions sees it, all running
// `count` statements at once.
inline double StatementMicros(const Endpoint &server, int count, int clients = 1) {
    std::vector<ProtocolClient> sessions;
    for (int i = 0; i < clients; ++i) {
        sessions.emplace_back(server.port);
        sessions.back().Expect(server.login, "CONNECTDB_OK");
    }
    const double seconds = SecondsOfAll(clients, [&](int i) {
        for (int k = 0; k < count; ++k)
            sessions[static_cast<std::size_t>(i)].Expect("SET @a=1", "EXECUTE_OK,0");
    });
    for (ProtocolClient &c : sessions)
        c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
    server.settle();
    return seconds * 1e6 / count;
}

inline double DirectStatementMicros(const DirectLogin &login, int count, int clients = 1) {
    std::vector<std::unique_ptr<DirectConnection>> sessions;
    for (int i = 0; i < clients; ++i)
        sessions.push_back(std::make_unique<DirectConnection>(login));
    return SecondsOfAll(clients,
                        [&](int i) {
                            for (int k = 0; k < count; ++k)
                                sessions[static_cast<std::size_t>(i)]->Statement("SET @a=1");
                        }) *
           1e6 / count;
}

// Microseconds per login cycle: connect, CONNECTDB, DISCONNECTDB (the server closes). Without
// `login`, the request 'HELLO' (answered WRONG_OPERATOR) takes the place of CONNECTDB.
inline double LoginMicros(const Endpoint &server, int count, bool login) {
    const double seconds = SecondsOf([&] {
        for (int i = 0; i < count; ++i) {
            ProtocolClient c(server.port);
            if (login)
                c.Expect(server.login, "CONNECTDB_OK");
            else
                c.Expect("HELLO", "WRONG_OPERATOR");
            c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
        }
    });
    server.settle();
    return seconds * 1e6 / count;
}

// LoginMicros with a login, and the CPU microseconds per cycle of the gateway's listener
// with its ended connection processes added to *cpu.
inline double LoginMicrosWithCpu(const Endpoint &server, const GatewayProcess &gateway, int count,
                                 std::vector<double> *cpu) {
    const double before = CpuSeconds(gateway.pid(), true);
    const double micros = LoginMicros(server, count, true);
    cpu->push_back((CpuSeconds(gateway.pid(), true) - before) * 1e6 / count);
    return micros;
}

inline double DirectLoginMicros(const DirectLogin &login, int count) {
    return SecondsOf([&] {
               for (int i = 0; i < count; ++i)
                   DirectConnection db(login);
           }) *
           1e6 / count;
}

// ---- what /proc tells ---------------------------------------------------------------------

// A "Vm...:" figure of /proc/<pid>/status in KiB, or -1.
inline long StatusKiB(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length);
    return -1;
}

// The pid of the gateway's one connection process (there must be exactly one).
inline pid_t OnlyConnectionProcess(const GatewayProcess &gateway) {
    const std::vector<testing::ProcessInfo> children = gateway.children();
    if (children.size() != 1)
        throw std::runtime_error("expected one connection process, found " +
                                 std::to_string(children.size()));
    return children.front().pid;
}

struct RssSample {
    int requests;
    long kib;
};

struct SessionMemory {
    std::vector<RssSample> samples;
    long peak_kib = 0;  // VmHWM at the end
};

// Creates the benchmark table in db and fills it with rows rows.
inline void FillTable(PrivateMariaDb &db, int rows) {
    std::fprintf(stderr, "%s: filling the table\n", program_invocation_short_name);
    db.execute(CreateTableSql());
    for (const std::string &sql : FillTableSql(rows))
        db.execute(sql);
}

// One session of `requests` requests on the gateway, alternating 'SET @a=<n>' and a one-row
// SELECT (its whole dialogue), with the connection process's VmRSS read as it goes.
inline SessionMemory SessionResidentSize(GatewayProcess &gateway, const Endpoint &server,
                                         int requests, int rows) {
    server.settle();
    ProtocolClient c(server.port);
    c.Expect(server.login, "CONNECTDB_OK");
    const pid_t pid = OnlyConnectionProcess(gateway);

    SessionMemory memory;
    memory.samples.push_back({0, StatusKiB(pid, "VmRSS:")});
    for (int i = 1; i <= requests; ++i) {
        if (i % 2) {
            c.Expect("SET @a=" + std::to_string(i), "EXECUTE_OK,0");
        } else if (c.Select(SelectOneSql(i / 2 % rows + 1)).rows != 1) {
            throw std::runtime_error("a one-row SELECT gave another number of rows");
        }
        if (i == 1000 || i % (requests / 10 > 0 ? requests / 10 : 1) == 0)
            memory.samples.push_back({i, StatusKiB(pid, "VmRSS:")});
    }
    memory.peak_kib = StatusKiB(pid, "VmHWM:");
    c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
    return memory;
}

// ---- the report --------------------------------------------------------------------------

// Figures by side and round: each round runs every side once, in turn, the order reversed
// every other round, so that a change of the machine's load falls on all sides alike.
inline std::vector<std::vector<double>> Alternate(
    int rounds, Clock::time_point began, const char *what,
    const std::vector<std::function<double()>> &sides) {
    std::vector<std::vector<double>> figures(sides.size());
    for (int r = 0; r < rounds; ++r) {
        std::fprintf(stderr, "%s: %5.1f s: %s, round %d of %d\n", program_invocation_short_name,
                     std::chrono::duration<double>(Clock::now() - began).count(), what, r + 1,
                     rounds);
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = r % 2 ? sides.size() - 1 - k : k;
            figures[side].push_back(sides[side]());
        }
    }
    return figures;
}

// Per round: figures[over][r] / (the sum of figures[under...][r]).
inline std::vector<double> RoundRatios(int rounds, const std::vector<std::vector<double>> &figures,
                                       std::size_t over, std::initializer_list<std::size_t> under) {
    std::vector<double> by_round;
    for (int r = 0; r < rounds; ++r) {
        double sum = 0;
        for (const std::size_t u : under)
            sum += figures[u][static_cast<std::size_t>(r)];
        by_round.push_back(figures[over][static_cast<std::size_t>(r)] / sum);
    }
    return by_round;
}

// ---- the parts every run shares ----------------------------------------------------------

inline std::string LoginLine(const PrivateMariaDb &db) {
    return "CONNECTDB localhost " + db.user() + " " + db.password() + " " + db.database();
}

// Reads the options every benchmark takes: --rounds N and --quick (a smoke run: fewer rows and
// repetitions, whose figures are not the benchmark's), and with `takes_before` also
// --before DBFERRY97. Anything else prints `usage` and exits with status 2.
inline Options ParseOptions(int argc, char **argv, Options options, const char *usage,
                            bool takes_before = false) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            options.rounds = std::atoi(argv[++i]);
        } else if (takes_before && arg == "--before" && i + 1 < argc) {
            options.before = argv[++i];
        } else if (arg == "--quick") {
            options.rows = 2000;
            options.rounds = 1;
            options.statements = 500;
            options.logins = 50;
            options.session_requests = 5000;
            options.crowd = 100;
        } else {
            std::fprintf(stderr, "usage: %s\n", usage);
            std::exit(2);
        }
    }
    return options;
}

}  // namespace dbferry::gateway_bench

#endif
