// gateway_bench: the speed and memory benchmark of the gateway dbferry97, measured side by
// side in one run against two baselines: the protocol's floor (gateway_floor, the same
// dialogue played from memory) and the MariaDB C API used directly on the same data.
//
//   build/bench/gateway/gateway_bench [--rounds N] [--quick] [--settings | --metrics | --pool]
//   build/bench/gateway/gateway_bench --row-path [--rounds N] [--before OLD_DBFERRY97]
//
// It starts a private MariaDB (never a system server), fills a 100 000-row, 3-column table,
// starts dbferry97 with its trace sent to a file and the floor server (and a second floor with
// a process per connection, the gateway's process model), checks that the gateway, the floor
// and the direct API deliver the same bytes, and then measures, in alternating rounds so that
// every side sees the same machine: rows per second of the whole-table SELECT with 1 client and
// with 8 at once, the cost of 'SET @a=1', the cost of a login cycle, and the resident size of
// one connection process over 100 000 requests. The report is printed as Markdown on standard
// output, progress on standard error.
// --quick is a smoke run (fewer rows and repetitions); its figures are not the benchmark's.
// --settings measures only what a settings file with every limit set costs, against none.
// --metrics measures only what the admin endpoint's counters and sessions list cost (rows per
// second with 1 and 8 clients, the login cycle), against none, and how long a scrape of
// /metrics takes while 64 connections are busy.
// --pool measures only the pool of connection processes: login cycles with the pool on and off
// beside (floor + direct login) at 1, 8 and 32 clients, 1000 clients connecting at once, and
// the memory of an idle logged-in session.
// --row-path measures only the row path: rows per second with the trace off and to a file at
// 1, 8, 32 and 64 clients against the floor, the statement at 8 clients, answers pipelined
// against a gateway with and without tcp_nodelay, and the system calls per row (strace -c);
// --before names an older dbferry97 whose system calls and login cycle are shown beside.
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

namespace dbferry::gateway_bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::GatewayProcess;
using testing::PrivateMariaDb;

// What a run measures: everything against the baselines, or only one feature's cost.
enum class Mode { kAll, kSettings, kMetrics, kPool, kRowPath };

struct Options {
    int rounds = 5;                 // alternating rounds of every comparison
    int rows = kTableRows;          // rows of the table
    int clients = 8;                // clients of the concurrent SELECT
    int statements = 5000;          // statements per side and round
    int logins = 300;               // login cycles per side and round
    int session_requests = 100000;  // requests of the resident-size session
    Mode mode = Mode::kAll;
    int crowd = 1000;    // clients connecting at once in the --pool run
    std::string before;  // --row-path: a dbferry97 to count system calls against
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
Endpoint GatewayEndpoint(const char *name, GatewayProcess &gateway, const std::string &login) {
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

double SecondsOf(const std::function<void()> &work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Thousands(double value) {
    std::string digits = std::to_string(static_cast<long long>(value + 0.5));
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ' ');
    return digits;
}

std::string Ratios(const std::vector<double> &ratios) {
    std::string text;
    for (const double r : ratios)
        text += (text.empty() ? "" : ", ") + Fixed(r, 3);
    return text;
}

// ---- the measurements --------------------------------------------------------------------

// Runs work(i) for i in [0, clients) on a thread each, all started together, and returns the
// seconds until the last has finished; a failure of any is thrown here.
double SecondsOfAll(int clients, const std::function<void(int)> &work) {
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
double SelectRowsPerSecond(const Endpoint &server, int clients, const SelectOutcome &expected,
                           std::vector<double> *cpu_per_row, bool pipelined = false) {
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
double StatementMicros(const Endpoint &server, int count, int clients = 1) {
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

double DirectStatementMicros(const DirectLogin &login, int count, int clients = 1) {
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
double LoginMicros(const Endpoint &server, int count, bool login) {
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
double LoginMicrosWithCpu(const Endpoint &server, const GatewayProcess &gateway, int count,
                          std::vector<double> *cpu) {
    const double before = CpuSeconds(gateway.pid(), true);
    const double micros = LoginMicros(server, count, true);
    cpu->push_back((CpuSeconds(gateway.pid(), true) - before) * 1e6 / count);
    return micros;
}

double DirectLoginMicros(const DirectLogin &login, int count) {
    return SecondsOf([&] {
               for (int i = 0; i < count; ++i)
                   DirectConnection db(login);
           }) *
           1e6 / count;
}

// ---- what /proc tells ---------------------------------------------------------------------

// A "Vm...:" figure of /proc/<pid>/status in KiB, or -1.
long StatusKiB(pid_t pid, const char *field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length);
    return -1;
}

// The pid of the gateway's one connection process (there must be exactly one).
pid_t OnlyConnectionProcess(const GatewayProcess &gateway) {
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
void FillTable(PrivateMariaDb &db, int rows) {
    std::fprintf(stderr, "gateway_bench: filling the table\n");
    db.execute(CreateTableSql());
    for (const std::string &sql : FillTableSql(rows))
        db.execute(sql);
}

// One session of `requests` requests on the gateway, alternating 'SET @a=<n>' and a one-row
// SELECT (its whole dialogue), with the connection process's VmRSS read as it goes.
SessionMemory SessionResidentSize(GatewayProcess &gateway, const Endpoint &server, int requests,
                                  int rows) {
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

std::string FirstLineOf(const char *path, const char *prefix) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

std::string Verdict(bool met) {
    return met ? "**met**" : "**missed**";
}

// Figures by side and round: each round runs every side once, in turn, the order reversed
// every other round, so that a change of the machine's load falls on all sides alike.
std::vector<std::vector<double>> Alternate(int rounds, Clock::time_point began, const char *what,
                                           const std::vector<std::function<double()>> &sides) {
    std::vector<std::vector<double>> figures(sides.size());
    for (int r = 0; r < rounds; ++r) {
        std::fprintf(stderr, "gateway_bench: %5.1f s: %s, round %d of %d\n",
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
std::vector<double> RoundRatios(int rounds, const std::vector<std::vector<double>> &figures,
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

std::string LoginLine(const PrivateMariaDb &db) {
    return "CONNECTDB localhost " + db.user() + " " + db.password() + " " + db.database();
}

int Run(const Options &options) {
    const auto began = Clock::now();
    std::printf("## gateway\n\n");
    std::fflush(stdout);
    PrivateMariaDb db;
    FillTable(db, options.rows);
    const std::string server_version = db.query("SELECT VERSION()").at(0).at(0).value_or("?");

    const FloorServer floor(false, options.rows);
    const FloorServer forking_floor(true, 0);
    GatewayProcess gateway(DBFERRY_GATEWAY_PROGRAM, db);

    const std::string login = LoginLine(db);
    const DirectLogin direct{db.socket_path(), db.user(), db.password(), db.database()};
    const Endpoint on_gateway = GatewayEndpoint("dbferry97", gateway, login);
    const Endpoint on_floor{"floor", floor.port(), login, [&] { return CpuSeconds(floor.pid()); },
                            [] {}};
    const Endpoint on_forking_floor{
        "floor --fork", forking_floor.port(), login, [] { return 0.0; },
        [&] {
            testing::wait_until([&] { return testing::children_of(forking_floor.pid()).empty(); });
        }};

    // The same bytes from all three, or the comparison would mean nothing.
    SelectOutcome expected;
    {
        DirectConnection d(direct);
        expected = d.Select(SelectAllSql());
        for (const Endpoint *server : {&on_gateway, &on_floor, &on_forking_floor}) {
            ProtocolClient c(server->port);
            c.Expect(server->login, "CONNECTDB_OK");
            if (server != &on_forking_floor && c.Select(SelectAllSql()) != expected)
                throw std::runtime_error(std::string(server->name) +
                                         " sent other rows than the database holds");
            c.Expect("SET @a=1", "EXECUTE_OK,0");
            c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
        }
        on_gateway.settle();
        if (expected.rows != options.rows)
            throw std::runtime_error("the table does not hold the rows it was filled with");
    }

    using Sides = std::vector<std::function<double()>>;
    auto alternate = [&](const char *what, const Sides &sides) {
        return Alternate(options.rounds, began, what, sides);
    };
    auto ratios = [&](const std::vector<std::vector<double>> &figures, std::size_t over,
                      std::initializer_list<std::size_t> under) {
        return RoundRatios(options.rounds, figures, over, under);
    };

    enum : std::size_t { kGateway, kFloor, kDirect, kForkingFloor, kGatewayBare, kForkingBare };
    // Server CPU microseconds per row: [clients == 1 ? 0 : 1][0 floor, 1 gateway].
    std::vector<double> cpu_per_row[2][2];
    auto select_sides = [&](int clients) {
        std::vector<double> *cpu = cpu_per_row[clients == 1 ? 0 : 1];
        return Sides{
            [&, clients, cpu] { return SelectRowsPerSecond(on_floor, clients, expected, &cpu[0]); },
            [&, clients, cpu] {
                return SelectRowsPerSecond(on_gateway, clients, expected, &cpu[1]);
            }};
    };
    // Sides 0 and 1 here are the floor and the gateway, in that order.
    const auto one = alternate("SELECT, 1 client", select_sides(1));
    const auto many = alternate("SELECT, concurrent clients", select_sides(options.clients));
    const auto one_ratios = ratios(one, 1, {0}), many_ratios = ratios(many, 1, {0});
    const auto direct_select = alternate("SELECT, direct", {[&] {
                                             DirectConnection d(direct);
                                             return static_cast<double>(expected.rows) /
                                                    SecondsOf([&] { d.Select(SelectAllSql()); });
                                         }});

    const auto statement =
        alternate("SET @a=1", {[&] { return StatementMicros(on_gateway, options.statements); },
                               [&] { return StatementMicros(on_floor, options.statements); },
                               [&] { return DirectStatementMicros(direct, options.statements); }});
    const auto statement_ratios = ratios(statement, kGateway, {kFloor, kDirect});

    // Besides the login cycle of the gateway, the floor and the direct API: the floor with a
    // process per connection, and both of those with a request that needs no database in place
    // of CONNECTDB, to tell the process model's share from the database login's.
    const auto cycle = alternate(
        "login cycle", {[&] { return LoginMicros(on_gateway, options.logins, true); },
                        [&] { return LoginMicros(on_floor, options.logins, true); },
                        [&] { return DirectLoginMicros(direct, options.logins); },
                        [&] { return LoginMicros(on_forking_floor, options.logins, true); },
                        [&] { return LoginMicros(on_gateway, options.logins, false); },
                        [&] { return LoginMicros(on_forking_floor, options.logins, false); }});
    const auto cycle_ratios = ratios(cycle, kGateway, {kFloor, kDirect});
    const auto forking_ratios = ratios(cycle, kGateway, {kForkingFloor, kDirect});

    std::fprintf(stderr, "gateway_bench: %5.1f s: resident size over %d requests\n",
                 std::chrono::duration<double>(Clock::now() - began).count(),
                 options.session_requests);
    const SessionMemory memory =
        SessionResidentSize(gateway, on_gateway, options.session_requests, options.rows);
    const auto trace_bytes = std::filesystem::file_size(gateway.trace_path());
    std::fprintf(stderr, "gateway_bench: %5.1f s: done\n",
                 std::chrono::duration<double>(Clock::now() - began).count());

    // ---- report ----
    utsname machine{};
    ::uname(&machine);
    std::printf(
        "Measured by `build/bench/gateway/gateway_bench` (%s), %d alternating rounds per "
        "comparison, medians shown.\n\n",
        options.rows == kTableRows ? "full run" : "--quick smoke run, not the benchmark",
        options.rounds);
    std::printf(
        "Conditions: loopback TCP (127.0.0.1) between the driver and each server; %s, "
        "%ld CPUs online (shared with other work), Linux %s; MariaDB %s on its own Unix "
        "socket, MariaDB Connector/C %s; dbferry97's trace sent to a file (%s MB written "
        "by the end of the run); the floor is `gateway_floor`, one thread per "
        "connection, rows held in memory.\n\n",
        FirstLineOf("/proc/cpuinfo", "model name").c_str(), sysconf(_SC_NPROCESSORS_ONLN),
        machine.release, server_version.c_str(), mysql_get_client_info(),
        Fixed(static_cast<double>(trace_bytes) / 1e6, 0).c_str());

    auto median = [](const std::vector<double> &v) { return Median(v); };
    const double one_ratio = Median(one_ratios), many_ratio = Median(many_ratios);
    const double statement_ratio = Median(statement_ratios), cycle_ratio = Median(cycle_ratios);
    std::printf("| Measure | dbferry97 | floor | direct C API | ratio | target | |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::printf(
        "| SELECT of %s rows, 1 client (rows/s) | %s | %s | %s (store and walk only) | "
        "%s of the floor | >= %.2f | %s |\n",
        Thousands(options.rows).c_str(), Thousands(median(one[1])).c_str(),
        Thousands(median(one[0])).c_str(), Thousands(median(direct_select[0])).c_str(),
        Fixed(one_ratio, 3).c_str(), kSelectTarget, Verdict(one_ratio >= kSelectTarget).c_str());
    std::printf(
        "| the same, %d clients at once (rows/s, all clients) | %s | %s | - | %s of the "
        "floor | >= %.2f | %s |\n",
        options.clients, Thousands(median(many[1])).c_str(), Thousands(median(many[0])).c_str(),
        Fixed(many_ratio, 3).c_str(), kSelectTarget, Verdict(many_ratio >= kSelectTarget).c_str());
    std::printf("| 'SET @a=1' (us each) | %s | %s | %s | %s of floor + direct | <= %.2f | %s |\n",
                Fixed(median(statement[kGateway]), 1).c_str(),
                Fixed(median(statement[kFloor]), 1).c_str(),
                Fixed(median(statement[kDirect]), 1).c_str(), Fixed(statement_ratio, 3).c_str(),
                kStatementTarget, Verdict(statement_ratio <= kStatementTarget).c_str());
    std::printf(
        "| login cycle: connect, CONNECTDB, DISCONNECTDB (us each; direct: connect and "
        "close) | %s | %s | %s | %s of floor + direct | <= %.2f | %s |\n\n",
        Fixed(median(cycle[kGateway]), 1).c_str(), Fixed(median(cycle[kFloor]), 1).c_str(),
        Fixed(median(cycle[kDirect]), 1).c_str(), Fixed(cycle_ratio, 3).c_str(), kLoginTarget,
        Verdict(cycle_ratio <= kLoginTarget).c_str());
    std::printf(
        "Server CPU time per row streamed (us, user + system, /proc/<pid>/stat; the "
        "gateway's connection processes against the floor's threads): 1 client %s "
        "against %s; %d clients %s against %s.\n\n",
        Fixed(median(cpu_per_row[0][1]), 1).c_str(), Fixed(median(cpu_per_row[0][0]), 1).c_str(),
        options.clients, Fixed(median(cpu_per_row[1][1]), 1).c_str(),
        Fixed(median(cpu_per_row[1][0]), 1).c_str());
    std::printf("Per-round ratios: SELECT 1 client %s; %d clients %s; statement %s; login %s.\n\n",
                Ratios(one_ratios).c_str(), options.clients, Ratios(many_ratios).c_str(),
                Ratios(statement_ratios).c_str(), Ratios(cycle_ratios).c_str());
    std::printf(
        "Where the login cycle's time goes (us each, medians): the floor with a process "
        "per connection (`gateway_floor --fork`, the gateway's process model) %s; "
        "dbferry97 with the floor-like request 'HELLO' (WRONG_OPERATOR) in place of "
        "CONNECTDB, so no database login, %s, against %s for the forking floor doing the "
        "same; dbferry97's login cycle against forking floor + direct: %s (per round "
        "%s).\n\n",
        Fixed(median(cycle[kForkingFloor]), 1).c_str(),
        Fixed(median(cycle[kGatewayBare]), 1).c_str(),
        Fixed(median(cycle[kForkingBare]), 1).c_str(), Fixed(Median(forking_ratios), 3).c_str(),
        Ratios(forking_ratios).c_str());

    long after_warmup = 0, highest = 0;
    std::string samples;
    for (const RssSample &s : memory.samples) {
        samples += (samples.empty() ? "" : ", ") + Thousands(s.requests) + ": " +
                   std::to_string(s.kib) + " kB";
        if (s.requests == 1000)
            after_warmup = s.kib;
        if (s.requests >= 1000)
            highest = std::max(highest, s.kib);
    }
    const long growth = highest - after_warmup;
    std::printf(
        "Resident size (VmRSS of the connection process, /proc/<pid>/status) over one "
        "session of %s requests (alternately 'SET @a=<n>' and a one-row SELECT with its "
        "dialogue), after n requests: %s; peak (VmHWM) %ld kB. Growth after the first "
        "1 000 requests: %ld kB (flat means at most %ld kB): %s.\n",
        Thousands(options.session_requests).c_str(), samples.c_str(), memory.peak_kib, growth,
        kFlatKiB, Verdict(growth <= kFlatKiB).c_str());
    return 0;
}

// ---- one dbferry97 beside another ------------------------------------------------------

// What a side-by-side mode compares: dbferry97 without something ([0]) and with it ([1]).
struct SideBySide {
    const char *what;                // for the progress lines, "settings"
    std::array<const char *, 2> as;  // each side as it reads after a figure, "with metrics on"
    int clients = 0;                 // > 0: also the SELECT of that many clients at once
};

struct SideFigures {
    // By side, then round.
    std::vector<std::vector<double>> rows, many_rows, cycle;
    // CPU microseconds per row of the connection processes, and per login cycle of the
    // listener and its ended connection processes together, by side.
    std::vector<double> row_cpu[2], many_cpu[2], cycle_cpu[2];
    // "With against without" speed by round: rows per second on/off, microseconds off/on.
    std::vector<double> row_ratios, many_ratios, cycle_ratios;
};

// Rows per second of the whole-table SELECT (1 client, and `clients` at once when set) and
// the login cycle of both gateways, side by side in alternating rounds.
SideFigures MeasureSideBySide(const Options &options, Clock::time_point began,
                              const SideBySide &compare, std::array<GatewayProcess *, 2> gateways,
                              const std::string &login, const SelectOutcome &expected) {
    const std::array<Endpoint, 2> sides = {GatewayEndpoint(compare.as[0], *gateways[0], login),
                                           GatewayEndpoint(compare.as[1], *gateways[1], login)};
    SideFigures f;
    const auto select = [&](int clients, std::vector<std::vector<double>> *figures,
                            std::vector<double> *ratios) {
        const std::string what = std::string("SELECT, ") + std::to_string(clients) + " client" +
                                 (clients == 1 ? "" : "s") + ", " + compare.what + " off and on";
        std::vector<double> *cpu = clients == 1 ? f.row_cpu : f.many_cpu;
        *figures =
            Alternate(options.rounds, began, what.c_str(),
                      {[&] { return SelectRowsPerSecond(sides[0], clients, expected, &cpu[0]); },
                       [&] { return SelectRowsPerSecond(sides[1], clients, expected, &cpu[1]); }});
        *ratios = RoundRatios(options.rounds, *figures, 1, {0});
    };
    select(1, &f.rows, &f.row_ratios);
    if (compare.clients > 0)
        select(compare.clients, &f.many_rows, &f.many_ratios);

    const auto cycle_of = [&](int side) {
        const auto at = static_cast<std::size_t>(side);
        return LoginMicrosWithCpu(sides[at], *gateways[at], options.logins, &f.cycle_cpu[side]);
    };
    const std::string what = std::string("login cycle, ") + compare.what + " off and on";
    f.cycle = Alternate(options.rounds, began, what.c_str(),
                        {[&] { return cycle_of(0); }, [&] { return cycle_of(1); }});
    f.cycle_ratios = RoundRatios(options.rounds, f.cycle, 0, {1});
    return f;
}

std::string Whole(double value) {
    return Thousands(value);
}
std::string Tenths(double value) {
    return Fixed(value, 1);
}

// "median [lowest, highest]" of a side's figures.
std::string Spread(const std::vector<double> &values, std::string (*text)(double)) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return text(Median(values)) + " [" + text(*low) + ", " + text(*high) + "]";
}

// The side-by-side table (median [lowest, highest] of the rounds), the per-round ratios and
// the CPU figures; targets: >= 0.97 each.
void ReportSideBySide(const Options &options, const SideBySide &compare, const SideFigures &f) {
    constexpr double kTarget = 0.97;
    const double row_ratio = Median(f.row_ratios), cycle_ratio = Median(f.cycle_ratios);
    std::printf("| Measure | %s | %s | ratio (speed) | target | |\n", compare.as[0], compare.as[1]);
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| SELECT of %s rows, 1 client (rows/s) | %s | %s | %s | >= %.2f | %s |\n",
                Thousands(options.rows).c_str(), Spread(f.rows[0], Whole).c_str(),
                Spread(f.rows[1], Whole).c_str(), Fixed(row_ratio, 3).c_str(), kTarget,
                Verdict(row_ratio >= kTarget).c_str());
    if (compare.clients > 0) {
        const double many_ratio = Median(f.many_ratios);
        std::printf(
            "| the same, %d clients at once (rows/s, all clients) | %s | %s | %s | >= %.2f | %s "
            "|\n",
            compare.clients, Spread(f.many_rows[0], Whole).c_str(),
            Spread(f.many_rows[1], Whole).c_str(), Fixed(many_ratio, 3).c_str(), kTarget,
            Verdict(many_ratio >= kTarget).c_str());
    }
    std::printf(
        "| login cycle: connect, CONNECTDB, DISCONNECTDB (us each) | %s | %s | %s | >= %.2f | "
        "%s |\n\n",
        Spread(f.cycle[0], Tenths).c_str(), Spread(f.cycle[1], Tenths).c_str(),
        Fixed(cycle_ratio, 3).c_str(), kTarget, Verdict(cycle_ratio >= kTarget).c_str());
    std::printf("Per-round ratios: SELECT %s", Ratios(f.row_ratios).c_str());
    if (compare.clients > 0)
        std::printf("; %d clients %s", compare.clients, Ratios(f.many_ratios).c_str());
    std::printf("; login %s.\n\n", Ratios(f.cycle_ratios).c_str());
    std::string many;
    if (compare.clients > 0) {
        many = " to " + std::to_string(compare.clients) + " clients, their connection processes, " +
               Fixed(Median(f.many_cpu[0]), 2) + " " + compare.as[0] + ", " +
               Fixed(Median(f.many_cpu[1]), 2) + " " + compare.as[1] + ";";
    }
    std::printf(
        "CPU time (us, user + system, /proc/<pid>/stat), which hardly depends on what else the "
        "machine does: per row streamed to 1 client, the connection process, %s %s, %s %s;%s per "
        "login cycle, the listener with its ended connection processes, %s %s, %s %s (%d cycles "
        "a round, clock ticks of %ld ms).\n",
        Fixed(Median(f.row_cpu[0]), 2).c_str(), compare.as[0],
        Fixed(Median(f.row_cpu[1]), 2).c_str(), compare.as[1], many.c_str(),
        Fixed(Median(f.cycle_cpu[0]), 1).c_str(), compare.as[0],
        Fixed(Median(f.cycle_cpu[1]), 1).c_str(), compare.as[1], options.logins,
        1000 / sysconf(_SC_CLK_TCK));
}

// The settings file's cost: dbferry97 without one beside dbferry97 with every limit, time-out
// and allowlist set (wide enough never to refuse this driver).
int RunSettings(const Options &options) {
    const auto began = Clock::now();
    PrivateMariaDb db;
    FillTable(db, options.rows);
    const std::string every_limit =
        "max_connections = 1000\n"
        "max_connections_per_address = 1000\n"
        "allow_clients = [\"127.0.0.0/8\", \"::1\"]\n"
        "listen_backlog = 4096\n"
        "drain_timeout = 10\n"
        "login_timeout = 600\n"
        "idle_timeout = 600\n"
        "row_timeout = 600\n"
        "backend_connect_timeout = 60\n"
        "backend_read_timeout = 600\n"
        "statement_timeout = 600\n"
        "max_result_rows = 1000000000\n"
        "max_result_bytes = 1000000000000\n"
        "allow_hosts = [\"localhost\"]\n"
        "allow_databases = [\"" +
        db.database() +
        "\"]\n"
        "allow_users = [\"" +
        db.user() +
        "\"]\n"
        "log_refused_logins = true\n";
    testing::GatewayOptions with_settings;
    with_settings.settings = every_limit;
    GatewayProcess off(DBFERRY_GATEWAY_PROGRAM, db);
    GatewayProcess on(DBFERRY_GATEWAY_PROGRAM, db, with_settings);
    SelectOutcome expected;
    {
        DirectConnection d({db.socket_path(), db.user(), db.password(), db.database()});
        expected = d.Select(SelectAllSql());
    }
    const SideBySide compare{"settings", {"without settings", "with every limit set"}};
    const SideFigures figures =
        MeasureSideBySide(options, began, compare, {&off, &on}, LoginLine(db), expected);

    std::printf("### Settings off and on\n\n");
    std::printf(
        "Measured by `build/bench/gateway/gateway_bench --settings` (%s), %d alternating rounds, "
        "medians shown; dbferry97 without a settings file beside dbferry97 with this one:\n\n",
        options.rows == kTableRows ? "full run" : "with --quick, not the benchmark",
        options.rounds);
    std::printf("```toml\n%s```\n\n", every_limit.c_str());
    ReportSideBySide(options, compare, figures);
    return 0;
}

// ---- metrics off and on ------------------------------------------------------------------

// Clients that keep a gateway busy from construction until Stop(): every second one streams
// the whole table over and over, the others run 'SET @a=1' in a loop, each on a connection of
// its own logged in before the constructor returns.
class BusyClients {
  public:
    BusyClients(const Endpoint &server, int count, const SelectOutcome &expected)
        : failures_(static_cast<std::size_t>(count)) {
        std::vector<ProtocolClient> connections;
        for (int i = 0; i < count; ++i) {
            connections.emplace_back(server.port);
            connections.back().Expect(server.login, "CONNECTDB_OK");
        }
        std::latch running(count);
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back(
                [this, &running, &expected, i,
                 c = std::move(connections[static_cast<std::size_t>(i)])]() mutable {
                    running.count_down();
                    try {
                        while (!stop_.load(std::memory_order_relaxed)) {
                            if (i % 2 == 0) {
                                if (c.Select(SelectAllSql()) != expected)
                                    throw std::runtime_error("a busy client got other rows");
                            } else {
                                c.Expect("SET @a=1", "EXECUTE_OK,0");
                            }
                            requests_.fetch_add(1, std::memory_order_relaxed);
                        }
                        c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
                    } catch (...) {
                        failures_[static_cast<std::size_t>(i)] = std::current_exception();
                    }
                });
        }
        running.wait();
    }
    BusyClients(const BusyClients &) = delete;
    BusyClients &operator=(const BusyClients &) = delete;
    ~BusyClients() {
        stop_ = true;
        for (std::thread &t : threads_)
            if (t.joinable())
                t.join();
    }

    // Ends every loop after its current request; rethrows the first client's failure.
    void Stop() {
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
        for (const std::exception_ptr &failure : failures_)
            if (failure)
                std::rethrow_exception(failure);
    }
    long requests() const { return requests_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> requests_{0};
    std::vector<std::exception_ptr> failures_;
    std::vector<std::thread> threads_;
};

// The value of the sample `series` ("name" or "name{labels}") in a scrape, or -1.
double SampleOf(const std::string &metrics, const std::string &series) {
    const std::string head = "\n" + series + " ";
    const std::size_t at = ("\n" + metrics).find(head);
    return at == std::string::npos ? -1 : std::atof(metrics.c_str() + at + head.size() - 1);
}

struct Scrapes {
    std::vector<double> millis;  // each GET, connect to close
    std::size_t bytes = 0;       // of the last body
    std::string last;            // the last body
};

// `count` GETs of path, each timed from connect to the server's close, 2 ms apart; each must
// answer 200 with a body that holds `must_hold`.
Scrapes TimedGets(int port, const char *path, int count, std::string_view must_hold) {
    Scrapes s;
    for (int i = 0; i < count; ++i) {
        HttpReply reply;
        s.millis.push_back(SecondsOf([&] { reply = HttpGet(port, path); }) * 1e3);
        if (reply.status != 200 || reply.body.find(must_hold) == std::string::npos)
            throw std::runtime_error(std::string("GET ") + path + " answered " +
                                     std::to_string(reply.status) + " without what it must hold");
        s.bytes = reply.body.size();
        s.last = std::move(reply.body);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return s;
}

double Highest(const std::vector<double> &values) {
    return *std::max_element(values.begin(), values.end());
}

// The cost of metrics: dbferry97 with the trace off beside the same with the admin endpoint on
// (so the shared counters and the sessions list are live), and then the time a scrape of
// /metrics takes while 64 connections are busy.
int RunMetrics(const Options &options) {
    constexpr int kBusy = 64;
    constexpr double kScrapeTargetMs = 5;
    const auto began = Clock::now();
    PrivateMariaDb db;
    FillTable(db, options.rows);
    const testing::PortReservation admin;
    const std::string metrics_off = "trace = false\n";
    const std::string metrics_on =
        metrics_off + "admin_listen = \"127.0.0.1:" + std::to_string(admin.port()) + "\"\n";
    testing::GatewayOptions off_options, on_options;
    off_options.settings = metrics_off;
    on_options.settings = metrics_on;
    GatewayProcess off(DBFERRY_GATEWAY_PROGRAM, db, off_options);
    GatewayProcess on(DBFERRY_GATEWAY_PROGRAM, db, on_options);
    if (!testing::wait_until([&] { return !testing::port_is_free(admin.port()); }))
        throw std::runtime_error("the admin endpoint did not start listening");
    SelectOutcome expected;
    {
        DirectConnection d({db.socket_path(), db.user(), db.password(), db.database()});
        expected = d.Select(SelectAllSql());
    }
    const std::string login = LoginLine(db);
    const SideBySide compare{"metrics", {"with metrics off", "with metrics on"}, options.clients};
    const SideFigures figures =
        MeasureSideBySide(options, began, compare, {&off, &on}, login, expected);

    const int scrapes = options.rows == kTableRows ? 500 : 50;
    std::fprintf(stderr, "gateway_bench: %5.1f s: %d scrapes, idle\n",
                 std::chrono::duration<double>(Clock::now() - began).count(), scrapes);
    const Scrapes idle = TimedGets(admin.port(), "/metrics", scrapes, "dbferry_rows_sent_total");
    std::fprintf(stderr, "gateway_bench: %5.1f s: %d scrapes, %d busy connections\n",
                 std::chrono::duration<double>(Clock::now() - began).count(), scrapes, kBusy);
    const Endpoint on_gateway = GatewayEndpoint("with metrics on", on, login);
    BusyClients busy(on_gateway, kBusy, expected);
    const Scrapes loaded = TimedGets(admin.port(), "/metrics", scrapes, "dbferry_rows_sent_total");
    const Scrapes sessions = TimedGets(admin.port(), "/sessions", scrapes / 5, "\"pid\"");
    const double active = SampleOf(loaded.last, "dbferry_connections_active");
    busy.Stop();
    const long busy_requests = busy.requests();
    on_gateway.settle();

    std::printf("### Metrics off and on\n\n");
    std::printf(
        "Measured by `build/bench/gateway/gateway_bench --metrics` (%s), %d alternating rounds, "
        "medians shown; dbferry97 with the trace off, without and with the admin endpoint (so "
        "with metrics on, every connection process counts into the shared block and keeps its "
        "line of the sessions list):\n\n",
        options.rows == kTableRows ? "full run" : "with --quick, not the benchmark",
        options.rounds);
    std::printf("```toml\n# metrics off\n%s# metrics on\n%s```\n\n", metrics_off.c_str(),
                metrics_on.c_str());
    ReportSideBySide(options, compare, figures);
    const double loaded_median = Median(loaded.millis);
    std::printf(
        "\nScrape of `/metrics` (ms, GET on a fresh loopback connection to the server's close, "
        "%d scrapes 2 ms apart, %zu bytes):\n\n",
        scrapes, loaded.bytes);
    std::printf("| Scrape | median | 90th percentile | highest | target | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const auto percentile = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    };
    std::printf("| `/metrics`, gateway idle | %s | %s | %s | - | |\n",
                Fixed(Median(idle.millis), 2).c_str(),
                Fixed(percentile(idle.millis, 0.9), 2).c_str(),
                Fixed(Highest(idle.millis), 2).c_str());
    std::printf("| `/metrics`, %d busy connections | %s | %s | %s | median < %.0f ms | %s |\n",
                kBusy, Fixed(loaded_median, 2).c_str(),
                Fixed(percentile(loaded.millis, 0.9), 2).c_str(),
                Fixed(Highest(loaded.millis), 2).c_str(), kScrapeTargetMs,
                Verdict(loaded_median < kScrapeTargetMs).c_str());
    std::printf(
        "| `/sessions`, %d busy connections (%d GETs, %zu bytes) | %s | %s | %s | - | |\n\n", kBusy,
        scrapes / 5, sessions.bytes, Fixed(Median(sessions.millis), 2).c_str(),
        Fixed(percentile(sessions.millis, 0.9), 2).c_str(),
        Fixed(Highest(sessions.millis), 2).c_str());
    std::printf(
        "The busy connections: %d, every second one streaming the whole table over and over, "
        "the others running 'SET @a=1' in a loop (%ld requests done while scraped; "
        "`dbferry_connections_active` read %.0f in the last scrape).\n",
        kBusy, busy_requests, active);
    return 0;
}

// ---- --pool: the pool of connection processes ----------------------------------------------

constexpr double kPoolLoginTargetOne = 1.2;   // at most, of floor + direct, 1 client
constexpr double kPoolLoginTargetMany = 0.8;  // at most, of floor + direct, 32 clients
constexpr std::size_t kPoolPrefork = 32;
constexpr const char *kPoolSettings =
    "listen_backlog = 4096\nprefork = 32\nconnection_reuse = 1000\n";

// Wall microseconds per cycle while `clients` clients run `count` cycles between them, each
// client in a thread of its own: the inverse of the cycles per second.
double ConcurrentMicros(int clients, int count, const std::function<void()> &cycle) {
    const int each = count / clients;
    return SecondsOfAll(clients,
                        [&](int) {
                            for (int k = 0; k < each; ++k)
                                cycle();
                        }) *
           1e6 / (each * clients);
}

struct CrowdOutcome {
    double seconds = 0;  // from the first connect to the last CONNECTDB_OK
    int failed = 0;      // clients whose connect or login failed
};

// `clients` clients connect and log in at once; all stay logged in until the last is in.
CrowdOutcome Crowd(int port, const std::string &login, int clients) {
    std::latch start(1), in(clients);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    Clock::time_point began;
    std::atomic<Clock::rep> last{0};
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            start.wait();
            std::optional<ProtocolClient> client;
            try {
                client.emplace(port);
                client->Expect(login, "CONNECTDB_OK");
                const Clock::rep now = Clock::now().time_since_epoch().count();
                Clock::rep seen = last.load();
                while (seen < now && !last.compare_exchange_weak(seen, now)) {
                }
            } catch (...) {
                ++failed;
                client.reset();
            }
            in.count_down();
            in.wait();
            if (client) {
                try {
                    client->Expect("DISCONNECTDB", "DISCONNECTDB_OK");
                } catch (...) {
                    ++failed;
                }
            }
        });
    }
    began = Clock::now();
    start.count_down();
    for (std::thread &t : threads)
        t.join();
    CrowdOutcome outcome;
    outcome.failed = failed.load();
    const Clock::time_point end{Clock::duration(last.load())};
    outcome.seconds = std::chrono::duration<double>(end - began).count();
    return outcome;
}

// The "Pss:" of /proc/<pid>/smaps_rollup in KiB, or -1.
long PssKiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    return -1;
}

// The median PSS (KiB) of the connection processes while `sessions` clients are logged in and
// idle, each served by a process of its own; with idle_kib, also the median PSS of the
// listener's children that serve no client (a pool's idle processes; -1 when there are none).
long SessionPssKiB(GatewayProcess &gateway, const std::string &login, int sessions,
                   long *idle_kib) {
    std::vector<ProtocolClient> clients;
    for (int i = 0; i < sessions; ++i) {
        clients.emplace_back(gateway.port());
        clients.back().Expect(login, "CONNECTDB_OK");
    }
    std::vector<double> busy, idle;
    const std::set<std::string> tcp = testing::socket_inodes_seen_by(gateway.pid()).tcp;
    for (const testing::ProcessInfo &child : gateway.children()) {
        (testing::holds_one_of(child.pid, tcp) ? busy : idle)
            .push_back(static_cast<double>(PssKiB(child.pid)));
    }
    if (busy.size() != static_cast<std::size_t>(sessions))
        throw std::runtime_error("expected " + std::to_string(sessions) +
                                 " connection processes serving a client, found " +
                                 std::to_string(busy.size()));
    *idle_kib = idle.empty() ? -1 : static_cast<long>(Median(idle));
    for (ProtocolClient &c : clients)
        c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
    return static_cast<long>(Median(busy));
}

std::string Range(const std::vector<double> &values, int decimals) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return Fixed(Median(values), decimals) + " (" + Fixed(*low, decimals) + "–" +
           Fixed(*high, decimals) + ")";
}

int RunPool(const Options &options) {
    const auto began = Clock::now();
    // A crowd of clients, the gateway's processes and the database's connections need
    // descriptors; everything started from here inherits the limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::fprintf(stderr, "gateway_bench: starting a private MariaDB\n");
    PrivateMariaDb db;
    db.execute("SET GLOBAL max_connections = " + std::to_string(options.crowd * 2 + 200));
    const FloorServer floor(false, 0);
    testing::GatewayOptions pooled;
    pooled.settings = kPoolSettings;
    testing::GatewayOptions backlog;
    backlog.settings = "listen_backlog = 4096\n";
    GatewayProcess off(DBFERRY_GATEWAY_PROGRAM, db, backlog);
    GatewayProcess on(DBFERRY_GATEWAY_PROGRAM, db, pooled);
    const std::string login =
        "CONNECTDB localhost " + db.user() + " " + db.password() + " " + db.database();
    const DirectLogin direct{db.socket_path(), db.user(), db.password(), db.database()};
    const auto cycle_on = [&](int port) {
        return [&login, port] {
            ProtocolClient c(port);
            c.Expect(login, "CONNECTDB_OK");
            c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
        };
    };
    // Until the connection processes of ended connections have gone (without a pool), or the
    // idle processes a crowd left behind have ended (with the pool): counting children is cheap.
    const auto settle = [](GatewayProcess &gateway, std::size_t left) {
        testing::wait_until([&] { return gateway.children().size() <= left; },
                            std::chrono::seconds(30));
    };
    std::printf("## gateway: connection pool\n\n");
    std::printf(
        "Measured by `build/bench/gateway/gateway_bench --pool` (%s), %d alternating rounds, "
        "median (range). dbferry97 with `listen_backlog = 4096` alone (pool off: one process "
        "per connection, as without settings) beside dbferry97 with the pool:\n\n```toml\n%s```"
        "\n\nand the protocol's floor (`gateway_floor`, threads, no database) plus a direct "
        "login of the MariaDB C API. A login cycle is connect, CONNECTDB, DISCONNECTDB; with C "
        "clients at once, each in a thread, the figure is wall time / cycles (%d cycles a "
        "side and round).\n\n",
        options.crowd == 1000 ? "full run" : "with --quick, not the benchmark", options.rounds,
        kPoolSettings, options.logins);
    std::printf(
        "| C | pool off (us/cycle) | pool on | floor | direct login | off / (floor + "
        "direct) | on / (floor + direct) | target | |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (const int clients : {1, 8, 32}) {
        const std::string what = "login cycle, " + std::to_string(clients) + " clients";
        // By side: 0 pool off, 1 pool on, 2 floor, 3 direct login.
        const auto f = Alternate(
            options.rounds, began, what.c_str(),
            {[&] {
                 const double micros =
                     ConcurrentMicros(clients, options.logins, cycle_on(off.port()));
                 settle(off, 0);
                 return micros;
             },
             [&] { return ConcurrentMicros(clients, options.logins, cycle_on(on.port())); },
             [&] { return ConcurrentMicros(clients, options.logins, cycle_on(floor.port())); },
             [&] {
                 return ConcurrentMicros(clients, options.logins,
                                         [&] { DirectConnection d(direct); });
             }});
        const auto off_ratios = RoundRatios(options.rounds, f, 0, {2, 3});
        const auto on_ratios = RoundRatios(options.rounds, f, 1, {2, 3});
        std::string target = "-";
        std::string verdict;
        if (clients == 1) {
            target = "<= " + Fixed(kPoolLoginTargetOne, 1);
            verdict = Verdict(Median(on_ratios) <= kPoolLoginTargetOne);
        } else if (clients == 32) {
            target = "<= " + Fixed(kPoolLoginTargetMany, 1);
            verdict = Verdict(Median(on_ratios) <= kPoolLoginTargetMany);
        }
        std::printf("| %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", clients,
                    Range(f[0], 1).c_str(), Range(f[1], 1).c_str(), Range(f[2], 1).c_str(),
                    Range(f[3], 1).c_str(), Range(off_ratios, 3).c_str(),
                    Range(on_ratios, 3).c_str(), target.c_str(), verdict.c_str());
        std::fflush(stdout);
    }

    constexpr int kSessions = 16;
    std::vector<double> pss_off, pss_on, pss_idle;
    for (int r = 0; r < options.rounds; ++r) {
        long idle = -1;
        pss_off.push_back(static_cast<double>(SessionPssKiB(off, login, kSessions, &idle)));
        settle(off, 0);
        pss_on.push_back(static_cast<double>(SessionPssKiB(on, login, kSessions, &idle)));
        if (idle >= 0)
            pss_idle.push_back(static_cast<double>(idle));
    }
    const double gib_kib = 1024.0 * 1024.0;
    std::printf(
        "\nMemory of an idle logged-in session (PSS of its connection process, "
        "/proc/PID/smaps_rollup, %d sessions at once): pool off %s KiB (%s sessions per GiB), "
        "pool on %s KiB (%s sessions per GiB); an idle process of the pool %s KiB.\n",
        kSessions, Range(pss_off, 0).c_str(), Thousands(gib_kib / Median(pss_off)).c_str(),
        Range(pss_on, 0).c_str(), Thousands(gib_kib / Median(pss_on)).c_str(),
        pss_idle.empty() ? "-" : Range(pss_idle, 0).c_str());
    std::fflush(stdout);

    // Seconds of each round, and the failed connections of all rounds.
    std::vector<double> crowd_seconds[2];
    int crowd_failed[2] = {0, 0};
    Alternate(options.rounds, began, "clients at once",
              {[&] {
                   const CrowdOutcome got = Crowd(off.port(), login, options.crowd);
                   settle(off, 0);
                   crowd_seconds[0].push_back(got.seconds);
                   crowd_failed[0] += got.failed;
                   return got.seconds;
               },
               [&] {
                   const CrowdOutcome got = Crowd(on.port(), login, options.crowd);
                   // The next round starts from the prefork processes again, not from the
                   // crowd's.
                   settle(on, kPoolPrefork + 8);
                   crowd_seconds[1].push_back(got.seconds);
                   crowd_failed[1] += got.failed;
                   return got.seconds;
               }});
    std::printf(
        "\n%d clients connecting and logging in at once (all kept logged in until the last is "
        "in): pool on %s s, %d failed connections in all rounds %s; pool off (the same "
        "backlog) %s s, %d failed.\n",
        options.crowd, Range(crowd_seconds[1], 3).c_str(), crowd_failed[1],
        Verdict(crowd_failed[1] == 0).c_str(), Range(crowd_seconds[0], 3).c_str(), crowd_failed[0]);
    return 0;
}

// ---- the row path ------------------------------------------------------------------------

// The system calls one connection process makes, by name, while it streams the whole table to
// one client, counted by `strace -c` attached to it for that query alone.
struct SystemCalls {
    std::map<std::string, double> by_name;
    double total = 0;
};

// The system calls per unit of work: work runs on a logged-in client while strace counts,
// and returns how many units (rows, statements) it did.
SystemCalls CountSystemCallsOf(GatewayProcess &gateway, const Endpoint &server,
                               const std::function<long(ProtocolClient &)> &work) {
    server.settle();
    ProtocolClient c(server.port);
    c.Expect(server.login, "CONNECTDB_OK");
    const pid_t pid = OnlyConnectionProcess(gateway);
    const std::string counts = gateway.trace_path() + ".strace";
    testing::SpawnOptions spawn;
    spawn.argv = {"/usr/bin/strace", "-c", "-q", "-o", counts, "-p", std::to_string(pid)};
    testing::ChildProcess strace(spawn);
    if (!testing::wait_until([&] { return StatusKiB(pid, "TracerPid:") > 0; }))
        throw std::runtime_error("strace did not attach to the connection process");
    const long units = work(c);
    strace.signal(SIGINT);
    if (!strace.wait_exit())
        throw std::runtime_error("strace did not end");
    c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");

    // "% time  seconds  usecs/call  calls  [errors]  syscall", then "total" the same way.
    SystemCalls calls;
    std::ifstream in(counts);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() < 5 || !std::isdigit(static_cast<unsigned char>(w[0][0])))
            continue;
        const double count = std::atof(w[3].c_str()) / static_cast<double>(units);
        if (w.back() == "total")
            calls.total = count;
        else
            calls.by_name[w.back()] = count;
    }
    return calls;
}

// Per row of one client's whole-table SELECT.
SystemCalls CountSystemCalls(GatewayProcess &gateway, const Endpoint &server,
                             const SelectOutcome &expected, bool pipelined = false) {
    return CountSystemCallsOf(gateway, server, [&](ProtocolClient &c) {
        if (c.Select(SelectAllSql(), pipelined) != expected)
            throw std::runtime_error(std::string(server.name) + " sent other rows under strace");
        return expected.rows;
    });
}

// Per 'SET @a=1' of one client.
SystemCalls CountStatementSystemCalls(GatewayProcess &gateway, const Endpoint &server, int count) {
    return CountSystemCallsOf(gateway, server, [&](ProtocolClient &c) {
        for (int i = 0; i < count; ++i)
            c.Expect("SET @a=1", "EXECUTE_OK,0");
        return static_cast<long>(count);
    });
}

std::string CallsText(const SystemCalls &calls) {
    std::string text = Fixed(calls.total, 2) + " (";
    bool first = true;
    for (const auto &[name, count] : calls.by_name) {
        if (count < 0.005)
            continue;
        text += (first ? "" : ", ") + name + " " + Fixed(count, 2);
        first = false;
    }
    return text + ")";
}

// "median (lowest to highest)".
std::string Spread(const std::vector<double> &values, int decimals, bool thousands = false) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const auto show = [&](double v) { return thousands ? Thousands(v) : Fixed(v, decimals); };
    return show(Median(values)) + " (" + show(*low) + "-" + show(*high) + ")";
}

// The row path of dbferry97 against the floor: rows per second with the trace off and to a
// file at 1 to 64 clients, the statement at 8 clients against floor + direct, pipelined
// answers against a gateway with and without tcp_nodelay, system calls per row, and (with
// --before) the login cycle of an older dbferry97 beside this one.
int RunRowPath(const Options &options) {
    const auto began = Clock::now();
    PrivateMariaDb db;
    FillTable(db, options.rows);
    const FloorServer floor(false, options.rows);
    const auto gateway_with = [&](const std::string &program, const char *settings) {
        testing::GatewayOptions with;
        if (settings != nullptr)
            with.settings = settings;
        return GatewayProcess(program, db, with);
    };
    GatewayProcess traced = gateway_with(DBFERRY_GATEWAY_PROGRAM, nullptr);
    GatewayProcess untraced = gateway_with(DBFERRY_GATEWAY_PROGRAM, "trace = false\n");
    GatewayProcess nodelay =
        gateway_with(DBFERRY_GATEWAY_PROGRAM, "trace = false\ntcp_nodelay = true\n");
    const std::string login =
        "CONNECTDB localhost " + db.user() + " " + db.password() + " " + db.database();
    const DirectLogin direct{db.socket_path(), db.user(), db.password(), db.database()};
    const Endpoint on_floor{"floor", floor.port(), login, [&] { return CpuSeconds(floor.pid()); },
                            [] {}};
    const Endpoint on_traced = GatewayEndpoint("trace to a file", traced, login);
    const Endpoint on_untraced = GatewayEndpoint("trace = false", untraced, login);
    const Endpoint on_nodelay = GatewayEndpoint("tcp_nodelay", nodelay, login);

    SelectOutcome expected;
    {
        DirectConnection d(direct);
        expected = d.Select(SelectAllSql());
        for (const Endpoint *server : {&on_floor, &on_traced, &on_untraced, &on_nodelay}) {
            // The floor sends STRING and the row apart even when the WAIT has come: with
            // Nagle's algorithm on its sockets, a pipelining client waits for its own delayed
            // acknowledgement on every row there. It is not measured so.
            for (const bool pipelined : {false, server != &on_floor}) {
                ProtocolClient c(server->port);
                c.Expect(server->login, "CONNECTDB_OK");
                if (c.Select(SelectAllSql(), pipelined) != expected)
                    throw std::runtime_error(std::string(server->name) + " sent other rows");
                c.Expect("SET @a=1", "EXECUTE_OK,0");
                c.Expect("DISCONNECTDB", "DISCONNECTDB_OK");
                server->settle();
            }
        }
    }

    // Rows per second: [clients][0 floor, 1 trace off, 2 trace to a file].
    const int client_counts[] = {1, 8, 32, 64};
    std::vector<std::vector<double>> rows[4];
    std::vector<double> row_cpu[4][3];
    for (std::size_t k = 0; k < 4; ++k) {
        const int clients = client_counts[k];
        const std::string what = "SELECT, " + std::to_string(clients) + " clients";
        std::vector<std::function<double()>> sides;
        for (const Endpoint *server : {&on_floor, &on_untraced, &on_traced}) {
            const std::size_t side = sides.size();
            sides.push_back([&, clients, server, k, side] {
                return SelectRowsPerSecond(*server, clients, expected, &row_cpu[k][side]);
            });
        }
        rows[k] = Alternate(options.rounds, began, what.c_str(), sides);
    }

    constexpr int kStatementClients = 8;
    const auto statement = Alternate(
        options.rounds, began, "SET @a=1, 8 clients",
        {[&] { return StatementMicros(on_untraced, options.statements, kStatementClients); },
         [&] { return StatementMicros(on_traced, options.statements, kStatementClients); },
         [&] { return StatementMicros(on_floor, options.statements, kStatementClients); },
         [&] { return DirectStatementMicros(direct, options.statements, kStatementClients); }});

    // [0 tcp_nodelay stock, 1 tcp_nodelay pipelined, 2 Nagle stock, 3 Nagle pipelined].
    std::vector<std::vector<double>> pipelined[2];
    std::vector<double> pipelined_cpu[2][4];
    for (const int c : {0, 1}) {
        const int clients = c == 0 ? 1 : kStatementClients;
        std::vector<std::function<double()>> sides;
        for (const Endpoint *server : {&on_nodelay, &on_untraced}) {
            for (const bool pipeline : {false, true}) {
                const std::size_t side = sides.size();
                sides.push_back([&, clients, server, pipeline, c, side] {
                    return SelectRowsPerSecond(*server, clients, expected, &pipelined_cpu[c][side],
                                               pipeline);
                });
            }
        }
        pipelined[c] = Alternate(options.rounds, began,
                                 c == 0 ? "pipelined, 1 client" : "pipelined, 8 clients", sides);
    }

    std::fprintf(stderr, "gateway_bench: %5.1f s: system calls per row\n",
                 std::chrono::duration<double>(Clock::now() - began).count());
    const SystemCalls now_off = CountSystemCalls(untraced, on_untraced, expected);
    const SystemCalls now_traced = CountSystemCalls(traced, on_traced, expected);
    const SystemCalls now_pipelined = CountSystemCalls(nodelay, on_nodelay, expected, true);
    const SystemCalls statement_calls_off =
        CountStatementSystemCalls(untraced, on_untraced, options.statements);
    const SystemCalls statement_calls_traced =
        CountStatementSystemCalls(traced, on_traced, options.statements);
    std::optional<SystemCalls> before_off, before_traced;
    std::vector<std::vector<double>> cycle;
    std::vector<double> cycle_cpu[3];
    if (!options.before.empty()) {
        GatewayProcess old_traced = gateway_with(options.before, nullptr);
        GatewayProcess old_untraced = gateway_with(options.before, "trace = false\n");
        const Endpoint on_old_traced =
            GatewayEndpoint("before, trace to a file", old_traced, login);
        const Endpoint on_old_untraced =
            GatewayEndpoint("before, trace = false", old_untraced, login);
        before_off = CountSystemCalls(old_untraced, on_old_untraced, expected);
        before_traced = CountSystemCalls(old_traced, on_old_traced, expected);

        // The login cycle: the older program, the same with every symbol bound at start
        // (LD_BIND_NOW), and this one, which also ends its connection processes with _exit.
        testing::GatewayOptions bound;
        bound.settings = "trace = false\n";
        bound.env["LD_BIND_NOW"] = "1";
        GatewayProcess old_bound(options.before, db, bound);
        const Endpoint on_old_bound = GatewayEndpoint("before, LD_BIND_NOW", old_bound, login);
        const auto cycle_of = [&](const Endpoint &server, GatewayProcess &gateway, int side) {
            return LoginMicrosWithCpu(server, gateway, options.logins, &cycle_cpu[side]);
        };
        cycle = Alternate(options.rounds, began, "login cycle, before and now",
                          {[&] { return cycle_of(on_old_untraced, old_untraced, 0); },
                           [&] { return cycle_of(on_old_bound, old_bound, 1); },
                           [&] { return cycle_of(on_untraced, untraced, 2); }});
    }
    std::fprintf(stderr, "gateway_bench: %5.1f s: done\n",
                 std::chrono::duration<double>(Clock::now() - began).count());

    // ---- report ----
    std::printf(
        "Measured by `build/bench/gateway/gateway_bench --row-path` (%s rows), %d alternating "
        "rounds per comparison: median (lowest-highest) of the rounds. dbferry97 with "
        "`trace = false`, and with its trace sent to a file (the default trace on standard "
        "output, redirected), against the floor (`gateway_floor`).\n\n",
        Thousands(options.rows).c_str(), options.rounds);
    std::printf(
        "| Clients | floor (rows/s) | trace = false (rows/s) | ratio | trace to a file "
        "(rows/s) | ratio | target | |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (std::size_t k = 0; k < 4; ++k) {
        const auto off = RoundRatios(options.rounds, rows[k], 1, {0});
        const auto file = RoundRatios(options.rounds, rows[k], 2, {0});
        const bool met = Median(off) >= kSelectTarget && Median(file) >= kSelectTarget;
        std::printf("| %d | %s | %s | %s | %s | %s | >= %.2f | %s |\n", client_counts[k],
                    Spread(rows[k][0], 0, true).c_str(), Spread(rows[k][1], 0, true).c_str(),
                    Spread(off, 3).c_str(), Spread(rows[k][2], 0, true).c_str(),
                    Spread(file, 3).c_str(), kSelectTarget, Verdict(met).c_str());
    }
    std::printf(
        "\nServer CPU per row (us, /proc/<pid>/stat, medians), floor / trace = false / "
        "trace to a file:");
    for (std::size_t k = 0; k < 4; ++k)
        std::printf(
            " %d clients %s / %s / %s;", client_counts[k], Fixed(Median(row_cpu[k][0]), 1).c_str(),
            Fixed(Median(row_cpu[k][1]), 1).c_str(), Fixed(Median(row_cpu[k][2]), 1).c_str());
    std::printf("\n\n");

    const auto statement_off = RoundRatios(options.rounds, statement, 0, {2, 3});
    const auto statement_file = RoundRatios(options.rounds, statement, 1, {2, 3});
    std::printf(
        "'SET @a=1' with %d clients at once (us each, as each client sees it): trace = false "
        "%s, trace to a file %s, floor %s, direct C API %s; against floor + direct: %s and %s "
        "(target <= %.2f: %s).\n\n",
        kStatementClients, Spread(statement[0], 1).c_str(), Spread(statement[1], 1).c_str(),
        Spread(statement[2], 1).c_str(), Spread(statement[3], 1).c_str(),
        Spread(statement_off, 3).c_str(), Spread(statement_file, 3).c_str(), kStatementTarget,
        Verdict(Median(statement_off) <= kStatementTarget &&
                Median(statement_file) <= kStatementTarget)
            .c_str());

    std::printf(
        "| Pipelined answers (`OK` and `WAIT` in one send), trace = false | tcp_nodelay "
        "= true: stock | pipelined | ratio | tcp_nodelay = false: stock | pipelined | "
        "ratio |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const int c : {0, 1}) {
        const auto on = RoundRatios(options.rounds, pipelined[c], 1, {0});
        const auto off = RoundRatios(options.rounds, pipelined[c], 3, {2});
        std::printf("| %d client%s (rows/s) | %s | %s | %s | %s | %s | %s |\n",
                    c == 0 ? 1 : kStatementClients, c == 0 ? "" : "s",
                    Spread(pipelined[c][0], 0, true).c_str(),
                    Spread(pipelined[c][1], 0, true).c_str(), Spread(on, 3).c_str(),
                    Spread(pipelined[c][2], 0, true).c_str(),
                    Spread(pipelined[c][3], 0, true).c_str(), Spread(off, 3).c_str());
    }
    std::printf(
        "\nServer CPU per row with 1 client (us, medians): tcp_nodelay stock %s, "
        "pipelined %s; Nagle stock %s, pipelined %s.\n\n",
        Fixed(Median(pipelined_cpu[0][0]), 1).c_str(),
        Fixed(Median(pipelined_cpu[0][1]), 1).c_str(),
        Fixed(Median(pipelined_cpu[0][2]), 1).c_str(),
        Fixed(Median(pipelined_cpu[0][3]), 1).c_str());

    std::printf(
        "System calls per row of the connection process (`strace -c` attached for one "
        "whole-table SELECT of one client; by name):\n\n");
    if (before_off)
        std::printf("- before, trace = false: %s\n- before, trace to a file: %s\n",
                    CallsText(*before_off).c_str(), CallsText(*before_traced).c_str());
    std::printf(
        "- now, trace = false: %s\n- now, trace to a file: %s\n- now, trace = false, "
        "pipelined answers: %s\n\n",
        CallsText(now_off).c_str(), CallsText(now_traced).c_str(),
        CallsText(now_pipelined).c_str());
    std::printf(
        "System calls per 'SET @a=1' of one client, now: trace = false %s; trace to a "
        "file %s.\n\n",
        CallsText(statement_calls_off).c_str(), CallsText(statement_calls_traced).c_str());
    if (!cycle.empty()) {
        std::printf(
            "Login cycle (connect, CONNECTDB, DISCONNECTDB; trace = false; us each, and CPU us "
            "of the listener with its ended connection processes per cycle): before %s (CPU "
            "%s); before with LD_BIND_NOW=1 %s (CPU %s); now (-z now and _exit) %s (CPU "
            "%s).\n\n",
            Spread(cycle[0], 1).c_str(), Spread(cycle_cpu[0], 1).c_str(),
            Spread(cycle[1], 1).c_str(), Spread(cycle_cpu[1], 1).c_str(),
            Spread(cycle[2], 1).c_str(), Spread(cycle_cpu[2], 1).c_str());
    }
    return 0;
}

Options Parse(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            options.rounds = std::atoi(argv[++i]);
        } else if (arg == "--settings" || arg == "--metrics") {
            options.mode = arg == "--settings" ? Mode::kSettings : Mode::kMetrics;
            options.logins = 1000;  // enough CPU time per round for the clock's ticks
        } else if (arg == "--pool") {
            options.mode = Mode::kPool;
            options.logins = 2000;
        } else if (arg == "--row-path") {
            options.mode = Mode::kRowPath;
            options.rows = 10000;  // 64 clients read it 64 times a round
            options.statements = 2000;
        } else if (arg == "--before" && i + 1 < argc) {
            options.before = argv[++i];
        } else if (arg == "--quick") {
            options.rows = 2000;
            options.rounds = 1;
            options.statements = 500;
            options.logins = 50;
            options.session_requests = 5000;
            options.crowd = 100;
        } else {
            std::fprintf(stderr,
                         "usage: gateway_bench [--rounds N] [--quick] [--settings | --metrics | "
                         "--pool | --row-path [--before DBFERRY97]]\n");
            std::exit(2);
        }
    }
    return options;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    const auto options = dbferry::gateway_bench::Parse(argc, argv);
    try {
        switch (options.mode) {
            case dbferry::gateway_bench::Mode::kSettings:
                return dbferry::gateway_bench::RunSettings(options);
            case dbferry::gateway_bench::Mode::kMetrics:
                return dbferry::gateway_bench::RunMetrics(options);
            case dbferry::gateway_bench::Mode::kPool:
                return dbferry::gateway_bench::RunPool(options);
            case dbferry::gateway_bench::Mode::kRowPath:
                return dbferry::gateway_bench::RunRowPath(options);
            case dbferry::gateway_bench::Mode::kAll:
                break;
        }
        return dbferry::gateway_bench::Run(options);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "gateway_bench: %s\n", failure.what());
        return 1;
    }
}
