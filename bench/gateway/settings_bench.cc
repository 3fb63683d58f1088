// settings_bench: what a settings file with every limit, time-out and allowlist set costs
// dbferry97, against none: rows per second and the login cycle, side by side.
//
//   build/bench/gateway/settings_bench [--rounds N] [--quick]

#include "bench_support.h"
#include "side_by_side.h"

namespace dbferry::gateway_bench {
namespace {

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
    const SideBySide compare{"settings", "without settings", "with every limit set"};
    const SideFigures figures =
        MeasureSideBySide(options, began, compare, off, on, LoginLine(db), expected);

    std::printf("### Settings off and on\n\n");
    std::printf(
        "Measured by `build/bench/gateway/settings_bench` (%s), %d alternating rounds, "
        "medians shown; dbferry97 without a settings file beside dbferry97 with this one:\n\n",
        options.rows == kTableRows ? "full run" : "with --quick, not the benchmark",
        options.rounds);
    std::printf("```toml\n%s```\n\n", every_limit.c_str());
    ReportSideBySide(options, compare, figures);
    return 0;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    using namespace dbferry::gateway_bench;
    Options defaults;
    defaults.logins = 1000;  // enough CPU time per round for the clock's ticks
    const Options options =
        ParseOptions(argc, argv, defaults, "settings_bench [--rounds N] [--quick]");
    return RunBenchmark([&] { return RunSettings(options); });
}
