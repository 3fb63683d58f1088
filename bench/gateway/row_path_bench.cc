// row_path_bench: the row path of dbferry97: rows per second with the trace off and to a file
// at 1, 8, 32 and 64 clients against the floor, the statement at 8 clients, answers pipelined
// against a gateway with and without tcp_nodelay, and the system calls per row (strace -c);
// --before names an older dbferry97 whose system calls and login cycle are shown beside.
//
//   build/bench/gateway/row_path_bench [--rounds N] [--quick] [--before OLD_DBFERRY97]

#include "bench_support.h"

namespace dbferry::gateway_bench {
namespace {

// The system calls one connection process makes, by name, while it streams the whole table to
// one client, counted by `strace -c` attached to it for that query alone.
struct SystemCalls {
    // Calls per unit of work. The map sorts by name, which gives the report a stable order.
    std::map<std::string, double> by_name;
    double total = 0;
};

// The system calls per unit of work: work runs on a logged-in client while strace counts,
// and returns how many units (rows, statements) it did.
SystemCalls CountSystemCallsOf(GatewayProcess &gateway, const Endpoint &server,
                               const std::function<long(ProtocolClient &)> &work) {
    // The login comes before strace is attached and the logout after it has ended, so the calls of
    // neither are counted.
    server.settle();
    ProtocolClient c(server.port);
    c.Expect(server.login, "CONNECTDB_OK");
    const pid_t pid = OnlyConnectionProcess(gateway);
    // The summary is written beside the gateway's trace file, and a later count on the same
    // gateway uses the same path.
    const std::string counts = gateway.trace_path() + ".strace";
    testing::SpawnOptions spawn;
    // -c collects a summary instead of printing each call, -o sends it to the file, and -p
    // attaches to the running process.
    spawn.argv = {"/usr/bin/strace", "-c", "-q", "-o", counts, "-p", std::to_string(pid)};
    testing::ChildProcess strace(spawn);
    // TracerPid in /proc/<pid>/status is 0 until a tracer is attached. Starting the work earlier
    // would lose its first calls from the count.
    if (!testing::wait_until([&] { return StatusKiB(pid, "TracerPid:") > 0; }))
        throw std::runtime_error("strace did not attach to the connection process");
    // The divisor for every count below, so the work must return more than 0.
    const long units = work(c);
    // On SIGINT strace detaches from the process, which lives on, and writes its summary. The file
    // is complete only once strace has exited, so the wait must come before the reading.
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
        // Data lines start with a number in the "% time" column; this drops the heading and the
        // dashed rules. A line has 5 words, or 6 when the errors column is filled.
        if (w.size() < 5 || !std::isdigit(static_cast<unsigned char>(w[0][0])))
            continue;
        // The calls column is fourth with or without errors, while the name is the last word. For
        // example, 20000 calls over 10000 rows give 2.00 per row.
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
    // The calls for BEGIN, READY and END are in the count too, spread over all the rows.
    return CountSystemCallsOf(gateway, server, [&](ProtocolClient &c) {
        // Row count and hash must both match, or the figure would describe different work.
        if (c.Select(SelectAllSql(), pipelined) != expected)
            throw std::runtime_error(std::string(server.name) + " sent other rows under strace");
        return expected.rows;
    });
}

// Per 'SET @a=1' of one client.
SystemCalls CountStatementSystemCalls(GatewayProcess &gateway, const Endpoint &server, int count) {
    // Each statement waits for its reply before the next is sent, so the count is that of a
    // strictly alternating dialogue.
    return CountSystemCallsOf(gateway, server, [&](ProtocolClient &c) {
        for (int i = 0; i < count; ++i)
            c.Expect("SET @a=1", "EXECUTE_OK,0");
        return static_cast<long>(count);
    });
}

// Gives text such as "2.01 (recvfrom 1.00, sendto 1.00)". The total also includes the calls left
// out of the list, so it can exceed the sum of the parts.
std::string CallsText(const SystemCalls &calls) {
    std::string text = Fixed(calls.total, 2) + " (";
    bool first = true;
    for (const auto &[name, count] : calls.by_name) {
        // Anything smaller would show as 0.00. Over 10000 rows, a call made 49 times comes to
        // 0.0049 and is dropped.
        if (count < 0.005)
            continue;
        text += (first ? "" : ", ") + name + " " + Fixed(count, 2);
        first = false;
    }
    return text + ")";
}

// "median (lowest to highest)".
std::string Spread(const std::vector<double> &values, int decimals, bool thousands = false) {
    // The iterators are dereferenced below and Median indexes its input, so `values` must not be
    // empty.
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // `decimals` has no effect when `thousands` is set. The values 3, 1 and 2 with one decimal
    // give "2.0 (1.0-3.0)".
    const auto show = [&](double v) { return thousands ? Thousands(v) : Fixed(v, decimals); };
    return show(Median(values)) + " (" + show(*low) + "-" + show(*high) + ")";
}

// The row path of dbferry97 against the floor: rows per second with the trace off and to a
// file at 1 to 64 clients, the statement at 8 clients against floor + direct, pipelined
// answers against a gateway with and without tcp_nodelay, system calls per row, and (with
// --before) the login cycle of an older dbferry97 beside this one.
int RunRowPath(const Options &options) {
    // The zero point of the elapsed times in the progress messages.
    const auto began = Clock::now();
    PrivateMariaDb db;
    FillTable(db, options.rows);
    // Built with the same row count as the table, because its result is compared with the
    // database's below.
    const FloorServer floor(false, options.rows);
    // Null settings keep the defaults of GatewayOptions. The program is a parameter so that
    // --before can start the older one in the same way.
    const auto gateway_with = [&](const std::string &program, const char *settings) {
        testing::GatewayOptions with;
        if (settings != nullptr)
            with.settings = settings;
        return GatewayProcess(program, db, with);
    };
    // All three gateways use the one database and stay up to the end of the run; they differ only
    // in their settings.
    GatewayProcess traced = gateway_with(DBFERRY_GATEWAY_PROGRAM, nullptr);
    GatewayProcess untraced = gateway_with(DBFERRY_GATEWAY_PROGRAM, "trace = false\n");
    GatewayProcess nodelay =
        gateway_with(DBFERRY_GATEWAY_PROGRAM, "trace = false\ntcp_nodelay = true\n");
    const std::string login =
        "CONNECTDB localhost " + db.user() + " " + db.password() + " " + db.database();
    const DirectLogin direct{db.socket_path(), db.user(), db.password(), db.database()};
    // The floor's CPU time is that of its one process with all its threads, without ended
    // children. It has nothing to settle, so that callback is empty.
    const Endpoint on_floor{"floor", floor.port(), login, [&] { return CpuSeconds(floor.pid()); },
                            [] {}};
    const Endpoint on_traced = GatewayEndpoint("trace to a file", traced, login);
    const Endpoint on_untraced = GatewayEndpoint("trace = false", untraced, login);
    const Endpoint on_nodelay = GatewayEndpoint("tcp_nodelay", nodelay, login);

    // The direct connection's result is the reference. Every server must reproduce it before
    // anything is timed, and the timed SELECTs are handed the same value.
    SelectOutcome expected;
    {
        DirectConnection d(direct);
        expected = d.Select(SelectAllSql());
        for (const Endpoint *server : {&on_floor, &on_traced, &on_untraced, &on_nodelay}) {
            // The floor sends STRING and the row apart even when the WAIT has come: with
            // Nagle's algorithm on its sockets, a pipelining client waits for its own delayed
            // acknowledgement on every row there. It is not measured so.
            for (const bool pipelined : {false, server != &on_floor}) {
                // A fresh connection for each pass. For the floor both values of `pipelined` are
                // false, so it is checked twice in stock mode.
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
    // The vector inside is indexed by side, then holds that side's rounds.
    std::vector<std::vector<double>> rows[4];
    // Filled through the pointer given to SelectRowsPerSecond, with the same indices as `rows`.
    std::vector<double> row_cpu[4][3];
    for (std::size_t k = 0; k < 4; ++k) {
        const int clients = client_counts[k];
        const std::string what = "SELECT, " + std::to_string(clients) + " clients";
        std::vector<std::function<double()>> sides;
        // This order fixes the side numbers 0, 1 and 2 that the report uses; changing it means
        // changing the report's indices too.
        for (const Endpoint *server : {&on_floor, &on_untraced, &on_traced}) {
            // Taken before the push, so it equals the index the new entry gets.
            const std::size_t side = sides.size();
            // `server` and `side` are captured by value because they are gone when Alternate calls
            // the function; the rest outlives that call.
            sides.push_back([&, clients, server, k, side] {
                return SelectRowsPerSecond(*server, clients, expected, &row_cpu[k][side]);
            });
        }
        rows[k] = Alternate(options.rounds, began, what.c_str(), sides);
    }

    // Also the larger client count of the pipelined comparison.
    constexpr int kStatementClients = 8;
    // Sides 0 and 1 are the gateways, 2 the floor and 3 the direct C API. The report refers to
    // them by these numbers and sets each gateway against 2 and 3 together.
    const auto statement = Alternate(
        options.rounds, began, "SET @a=1, 8 clients",
        {[&] { return StatementMicros(on_untraced, options.statements, kStatementClients); },
         [&] { return StatementMicros(on_traced, options.statements, kStatementClients); },
         [&] { return StatementMicros(on_floor, options.statements, kStatementClients); },
         [&] { return DirectStatementMicros(direct, options.statements, kStatementClients); }});

    // [0 tcp_nodelay stock, 1 tcp_nodelay pipelined, 2 Nagle stock, 3 Nagle pipelined].
    std::vector<std::vector<double>> pipelined[2];
    // First index 0 for one client and 1 for eight; second index the side, numbered as above.
    std::vector<double> pipelined_cpu[2][4];
    for (const int c : {0, 1}) {
        const int clients = c == 0 ? 1 : kStatementClients;
        std::vector<std::function<double()>> sides;
        // The two loops produce the side numbers in the order listed above: the second server (1)
        // with pipelining on (1) becomes 2 * 1 + 1 = 3.
        for (const Endpoint *server : {&on_nodelay, &on_untraced}) {
            for (const bool pipeline : {false, true}) {
                const std::size_t side = sides.size();
                // As in the SELECT rounds, the loop variables must be copied, since the functions
                // run after the inner loops have ended.
                sides.push_back([&, clients, server, pipeline, c, side] {
                    return SelectRowsPerSecond(*server, clients, expected, &pipelined_cpu[c][side],
                                               pipeline);
                });
            }
        }
        pipelined[c] = Alternate(options.rounds, began,
                                 c == 0 ? "pipelined, 1 client" : "pipelined, 8 clients", sides);
    }

    std::fprintf(stderr, "%s: %5.1f s: system calls per row\n", program_invocation_short_name,
                 std::chrono::duration<double>(Clock::now() - began).count());
    // The strace counts come after the rounds above, so the tracer's slowdown can't touch those
    // timings.
    const SystemCalls now_off = CountSystemCalls(untraced, on_untraced, expected);
    const SystemCalls now_traced = CountSystemCalls(traced, on_traced, expected);
    // The pipelined count is taken on the gateway with tcp_nodelay = true, unlike the other two.
    const SystemCalls now_pipelined = CountSystemCalls(nodelay, on_nodelay, expected, true);
    const SystemCalls statement_calls_off =
        CountStatementSystemCalls(untraced, on_untraced, options.statements);
    const SystemCalls statement_calls_traced =
        CountStatementSystemCalls(traced, on_traced, options.statements);
    // Both stay empty without --before and are set together with it, so the report tests only the
    // first.
    std::optional<SystemCalls> before_off, before_traced;
    std::vector<std::vector<double>> cycle;
    std::vector<double> cycle_cpu[3];
    // The older gateways live only inside this block; what the report needs is kept in the
    // variables declared before it.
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
        // The same setting as old_untraced, so LD_BIND_NOW is the one difference between these
        // two.
        bound.settings = "trace = false\n";
        bound.env["LD_BIND_NOW"] = "1";
        GatewayProcess old_bound(options.before, db, bound);
        const Endpoint on_old_bound = GatewayEndpoint("before, LD_BIND_NOW", old_bound, login);
        // `side` selects the CPU vector and must equal the position of the call in the list below,
        // because the report pairs cycle[i] with cycle_cpu[i].
        const auto cycle_of = [&](const Endpoint &server, GatewayProcess &gateway, int side) {
            return LoginMicrosWithCpu(server, gateway, options.logins, &cycle_cpu[side]);
        };
        cycle = Alternate(options.rounds, began, "login cycle, before and now",
                          {[&] { return cycle_of(on_old_untraced, old_untraced, 0); },
                           [&] { return cycle_of(on_old_bound, old_bound, 1); },
                           [&] { return cycle_of(on_untraced, untraced, 2); }});
    }
    std::fprintf(stderr, "%s: %5.1f s: done\n", program_invocation_short_name,
                 std::chrono::duration<double>(Clock::now() - began).count());

    // ---- report ----
    std::printf(
        "Measured by `build/bench/gateway/row_path_bench` (%s rows), %d alternating "
        "rounds per comparison: median (lowest-highest) of the rounds. dbferry97 with "
        "`trace = false`, and with its trace sent to a file (the default trace on standard "
        "output, redirected), against the floor (`gateway_floor`).\n\n",
        Thousands(options.rows).c_str(), options.rounds);
    std::printf(
        "| Clients | floor (rows/s) | trace = false (rows/s) | ratio | trace to a file "
        "(rows/s) | ratio | target | |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    // Both ratios are against the floor, side 0, measured at the same number of clients.
    for (std::size_t k = 0; k < 4; ++k) {
        const auto off = RoundRatios(options.rounds, rows[k], 1, {0});
        const auto file = RoundRatios(options.rounds, rows[k], 2, {0});
        // Rates must reach the target from below, and one verdict covers both trace settings, so a
        // miss by either shows as missed.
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

    // The divisor is the floor's time plus the direct C API's: with 20 us and 80 us, a gateway at
    // 110 us has a ratio of 1.1.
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

    // Each ratio is pipelined over stock on the same gateway, so above 1 means that pipelining
    // gave more rows per second.
    std::printf(
        "| Pipelined answers (`OK` and `WAIT` in one send), trace = false | tcp_nodelay "
        "= true: stock | pipelined | ratio | tcp_nodelay = false: stock | pipelined | "
        "ratio |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const int c : {0, 1}) {
        const auto on = RoundRatios(options.rounds, pipelined[c], 1, {0});
        // Sides 3 and 2 are the gateway without tcp_nodelay, pipelined and stock.
        const auto off = RoundRatios(options.rounds, pipelined[c], 3, {2});
        std::printf("| %d client%s (rows/s) | %s | %s | %s | %s | %s | %s |\n",
                    c == 0 ? 1 : kStatementClients, c == 0 ? "" : "s",
                    Spread(pipelined[c][0], 0, true).c_str(),
                    Spread(pipelined[c][1], 0, true).c_str(), Spread(on, 3).c_str(),
                    Spread(pipelined[c][2], 0, true).c_str(),
                    Spread(pipelined[c][3], 0, true).c_str(), Spread(off, 3).c_str());
    }
    // Only the single-client figures are printed; those for 8 clients in pipelined_cpu[1] are
    // collected but not shown.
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
    // Testing before_off is enough to dereference both.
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
    // Filled only with --before, so a plain run leaves this paragraph out.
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

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    using namespace dbferry::gateway_bench;
    // These values replace the shared defaults before the command line is parsed.
    Options defaults;
    // At 64 clients one side reads 64 * 10000 = 640000 rows in a pass over the table.
    defaults.rows = 10000;  // 64 clients read it 64 times a round
    defaults.statements = 2000;
    const Options options = ParseOptions(
        argc, argv, defaults, "row_path_bench [--rounds N] [--quick] [--before DBFERRY97]", true);
    // A std::exception from the run becomes a message and exit status 1. Option parsing happens
    // before this and is outside that handling.
    return RunBenchmark([&] { return RunRowPath(options); });
}
