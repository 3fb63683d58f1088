// One dbferry97 beside another, without a feature and with it: rows per second of the
// whole-table SELECT and the login cycle, measured in alternating rounds, and the table that
// reports them with their ratios and CPU figures.
#ifndef DBFERRY_BENCH_GATEWAY_SIDE_BY_SIDE_H
#define DBFERRY_BENCH_GATEWAY_SIDE_BY_SIDE_H

#include "bench_support.h"

namespace dbferry::gateway_bench {

// What a side-by-side benchmark compares: dbferry97 without a feature and with it.
struct SideBySide {
    const char *what;     // for the progress lines, "settings"
    const char *without;  // each side as it reads after a figure, "with metrics off"
    const char *with;     // "with metrics on"
    int clients = 0;      // > 0: also the SELECT of that many clients at once
};

// One side's figures, one value per round.
struct SideRuns {
    std::vector<double> rows, many_rows, cycle;
    // CPU microseconds per row of the connection processes, and per login cycle of the
    // listener and its ended connection processes together.
    std::vector<double> row_cpu, many_cpu, cycle_cpu;
};

struct SideFigures {
    SideRuns without, with;
    // "With against without" speed by round: rows per second with/without, microseconds
    // without/with.
    std::vector<double> row_ratios, many_ratios, cycle_ratios;
};

// Per round: the quotient of two sides' figures.
inline std::vector<double> Quotients(const std::vector<double> &over,
                                     const std::vector<double> &under) {
    std::vector<double> quotients;
    for (std::size_t r = 0; r < over.size() && r < under.size(); ++r)
        quotients.push_back(over[r] / under[r]);
    return quotients;
}

// Rows per second of the whole-table SELECT (1 client, and `clients` at once when set) and
// the login cycle of both gateways, side by side in alternating rounds.
inline SideFigures MeasureSideBySide(const Options &options, Clock::time_point began,
                                     const SideBySide &compare, GatewayProcess &without,
                                     GatewayProcess &with, const std::string &login,
                                     const SelectOutcome &expected) {
    const Endpoint without_end = GatewayEndpoint(compare.without, without, login);
    const Endpoint with_end = GatewayEndpoint(compare.with, with, login);
    SideFigures f;
    const auto select = [&](int clients, std::vector<double> SideRuns::*figures,
                            std::vector<double> SideRuns::*cpu, std::vector<double> *ratios) {
        const std::string what = std::string("SELECT, ") + std::to_string(clients) + " client" +
                                 (clients == 1 ? "" : "s") + ", " + compare.what + " off and on";
        const auto rounds = Alternate(
            options.rounds, began, what.c_str(),
            {[&] { return SelectRowsPerSecond(without_end, clients, expected, &(f.without.*cpu)); },
             [&] { return SelectRowsPerSecond(with_end, clients, expected, &(f.with.*cpu)); }});
        f.without.*figures = rounds[0];
        f.with.*figures = rounds[1];
        *ratios = Quotients(rounds[1], rounds[0]);
    };
    select(1, &SideRuns::rows, &SideRuns::row_cpu, &f.row_ratios);
    if (compare.clients > 0)
        select(compare.clients, &SideRuns::many_rows, &SideRuns::many_cpu, &f.many_ratios);

    const std::string what = std::string("login cycle, ") + compare.what + " off and on";
    const auto cycle = Alternate(
        options.rounds, began, what.c_str(),
        {[&] {
             return LoginMicrosWithCpu(without_end, without, options.logins, &f.without.cycle_cpu);
         },
         [&] { return LoginMicrosWithCpu(with_end, with, options.logins, &f.with.cycle_cpu); }});
    f.without.cycle = cycle[0];
    f.with.cycle = cycle[1];
    f.cycle_ratios = Quotients(cycle[0], cycle[1]);
    return f;
}

// "median [lowest, highest]" of a side's figures, each shown by `text`.
inline std::string Spread(const std::vector<double> &values, std::string (*text)(double)) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return text(Median(values)) + " [" + text(*low) + ", " + text(*high) + "]";
}
inline std::string Whole(double value) {
    return Thousands(value);
}
inline std::string Tenths(double value) {
    return Fixed(value, 1);
}

// The side-by-side table (median [lowest, highest] of the rounds), the per-round ratios and
// the CPU figures; targets: >= 0.97 each.
inline void ReportSideBySide(const Options &options, const SideBySide &compare,
                             const SideFigures &f) {
    constexpr double kTarget = 0.97;
    const double row_ratio = Median(f.row_ratios), cycle_ratio = Median(f.cycle_ratios);
    std::printf("| Measure | %s | %s | ratio (speed) | target | |\n", compare.without,
                compare.with);
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| SELECT of %s rows, 1 client (rows/s) | %s | %s | %s | >= %.2f | %s |\n",
                Thousands(options.rows).c_str(), Spread(f.without.rows, Whole).c_str(),
                Spread(f.with.rows, Whole).c_str(), Fixed(row_ratio, 3).c_str(), kTarget,
                Verdict(row_ratio >= kTarget).c_str());
    if (compare.clients > 0) {
        const double many_ratio = Median(f.many_ratios);
        std::printf(
            "| the same, %d clients at once (rows/s, all clients) | %s | %s | %s | >= %.2f | %s "
            "|\n",
            compare.clients, Spread(f.without.many_rows, Whole).c_str(),
            Spread(f.with.many_rows, Whole).c_str(), Fixed(many_ratio, 3).c_str(), kTarget,
            Verdict(many_ratio >= kTarget).c_str());
    }
    std::printf(
        "| login cycle: connect, CONNECTDB, DISCONNECTDB (us each) | %s | %s | %s | >= %.2f | "
        "%s |\n\n",
        Spread(f.without.cycle, Tenths).c_str(), Spread(f.with.cycle, Tenths).c_str(),
        Fixed(cycle_ratio, 3).c_str(), kTarget, Verdict(cycle_ratio >= kTarget).c_str());
    std::printf("Per-round ratios: SELECT %s", Ratios(f.row_ratios).c_str());
    if (compare.clients > 0)
        std::printf("; %d clients %s", compare.clients, Ratios(f.many_ratios).c_str());
    std::printf("; login %s.\n\n", Ratios(f.cycle_ratios).c_str());
    std::string many;
    if (compare.clients > 0) {
        many = " to " + std::to_string(compare.clients) + " clients, their connection processes, " +
               Fixed(Median(f.without.many_cpu), 2) + " " + compare.without + ", " +
               Fixed(Median(f.with.many_cpu), 2) + " " + compare.with + ";";
    }
    std::printf(
        "CPU time (us, user + system, /proc/<pid>/stat), which hardly depends on what else the "
        "machine does: per row streamed to 1 client, the connection process, %s %s, %s %s;%s per "
        "login cycle, the listener with its ended connection processes, %s %s, %s %s (%d cycles "
        "a round, clock ticks of %ld ms).\n",
        Fixed(Median(f.without.row_cpu), 2).c_str(), compare.without,
        Fixed(Median(f.with.row_cpu), 2).c_str(), compare.with, many.c_str(),
        Fixed(Median(f.without.cycle_cpu), 1).c_str(), compare.without,
        Fixed(Median(f.with.cycle_cpu), 1).c_str(), compare.with, options.logins,
        1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace dbferry::gateway_bench

#endif
