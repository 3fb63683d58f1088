// gateway_bench: the speed and memory benchmark of the gateway dbferry97, measured side by
// side in one run against two baselines: the protocol's floor (gateway_floor, the same
// dialogue played from memory) and the MariaDB C API used directly on the same data.
//
//   build/bench/gateway/gateway_bench [--rounds N] [--quick]
//
// It starts a private MariaDB (never a system server), fills a 100 000-row, 3-column table,
// starts dbferry97 with its trace sent to a file and the floor server (and a second floor with
// a process per connection, the gateway's process model), checks that the gateway, the floor
// and the direct API deliver the same bytes, and then measures, in alternating rounds so that
// every side sees the same machine: rows per second of the whole-table SELECT with 1 client and
// with 8 at once, the cost of 'SET @a=1', the cost of a login cycle, and the resident size of
// one connection process over 100 000 requests. The report is printed as Markdown on standard
// output, progress on standard error. --quick is a smoke run (fewer rows and repetitions).

#include "bench_support.h"

namespace dbferry::gateway_bench {
namespace {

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

    std::fprintf(
        stderr, "%s: %5.1f s: resident size over %d requests\n", program_invocation_short_name,
        std::chrono::duration<double>(Clock::now() - began).count(), options.session_requests);
    const SessionMemory memory =
        SessionResidentSize(gateway, on_gateway, options.session_requests, options.rows);
    const auto trace_bytes = std::filesystem::file_size(gateway.trace_path());
    std::fprintf(stderr, "%s: %5.1f s: done\n", program_invocation_short_name,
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

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    using namespace dbferry::gateway_bench;
    const Options options =
        ParseOptions(argc, argv, Options{}, "gateway_bench [--rounds N] [--quick]");
    return RunBenchmark([&] { return Run(options); });
}
