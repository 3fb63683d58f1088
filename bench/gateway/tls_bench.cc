// tls_bench: what TLS costs between the client and the gateway dbferry97, plain and TLS side by
// side in one run, on one gateway that serves both.
//
//   build/bench/gateway/tls_bench [--rounds N] [--quick] [--pipeline-rows]
//
// It makes a test CA and server certificate with openssl, starts a private MariaDB (never a
// system server) with the benchmark's 100 000-row table, and dbferry97 with a plain and a TLS
// address (trace to a file). In alternating rounds it measures, through the client library,
// the rows per second of the whole-table SELECT and the cost of a login cycle (connect, and
// over TLS the handshake, CONNECTDB, DISCONNECTDB), and prints a Markdown report; progress on
// standard error. --quick is a smoke run; its figures are not the benchmark's. --pipeline-rows
// runs both sides with the client's pipeline_rows against a gateway with tcp_nodelay, so each
// row is one message each way (one TLS record each).
#include <dbferry/client.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench_table.h"
#include "dbferry/testing/free_port.h"
#include "dbferry/testing/gateway_process.h"
#include "dbferry/testing/private_mariadb.h"
#include "dbferry/testing/test_certificates.h"
#include "proc_stat.h"
#include "report.h"

namespace dbferry::gateway_bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRowsTarget = 0.8;     // TLS rows per second, at least, of plain
constexpr double kResumedTarget = 1.5;  // a resumed TLS login cycle, at most, of a plain one

struct Options {
    int rounds = 5;
    int rows = kTableRows;
    int logins = 200;  // login cycles per side and round
    bool pipeline_rows = false;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// CPU seconds (user + system) of the calling thread: the client's side.
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One side's figures of one round: the rate, and CPU microseconds each of client and gateway.
struct Figure {
    double rate = 0;
    double client_cpu = 0;
    double gateway_cpu = 0;
};

// The sides compared: plain TCP, TLS with a full handshake each time, TLS resuming the session
// of the connection before.
enum Side { kPlain, kTls, kResumed, kSides };

class Bench {
  public:
    Bench(const testing::PrivateMariaDb &db, const testing::GatewayProcess &gateway, int tls_port,
          const std::string &ca, bool pipeline_rows)
        : login_{"localhost", db.user(), db.password(), db.database()},
          gateway_(gateway),
          plain_port_(gateway.port()),
          tls_port_(tls_port) {
        for (client::Options &side : options_) {
            side.timeout = std::chrono::seconds(120);
            side.pipeline_rows = pipeline_rows;
        }
        for (const Side side : {kTls, kResumed}) {
            options_[side].tls.ca_file = ca;
            options_[side].tls.server_name = "localhost";
            options_[side].tls.resume = side == kResumed;
        }
    }

    client::Connection Connect(Side side) {
        auto c = client::Connection::connect(
            "127.0.0.1", static_cast<std::uint16_t>(side == kPlain ? plain_port_ : tls_port_),
            options_[side]);
        if (!c)
            throw std::runtime_error("connect: " + c.error().message);
        if (auto in = c->login(login_); !in)
            throw std::runtime_error("login: " + in.error().message);
        if (side == kResumed && warm_ && !c->tls_resumed())
            throw std::runtime_error("a TLS session was not resumed");
        warm_ = warm_ || side == kResumed;
        return std::move(*c);
    }

    // Rows per second of one whole-table SELECT, and the CPU time per row.
    Figure Rows(Side side, int expected) {
        client::Connection c = Connect(side);
        const auto gateway_cpu = [&] {
            double sum = 0;
            for (const testing::ProcessInfo &child : gateway_.children())
                sum += CpuSeconds(child.pid);
            return sum;
        };
        long rows = 0;
        const double client_before = ThreadCpuSeconds(), gateway_before = gateway_cpu();
        const auto start = Clock::now();
        if (auto q = c.query(SelectAllSql(), [&](const client::Row &) { return ++rows > 0; }); !q)
            throw std::runtime_error("query: " + q.error().message);
        const double took = Seconds(Clock::now() - start);
        if (rows != expected)
            throw std::runtime_error("the SELECT gave " + std::to_string(rows) + " rows");
        return {static_cast<double>(rows) / took,
                (ThreadCpuSeconds() - client_before) * 1e6 / static_cast<double>(rows),
                (gateway_cpu() - gateway_before) * 1e6 / static_cast<double>(rows)};
    }

    // Microseconds of one login cycle, the mean of `count`, and its CPU time. The listener's
    // figure holds the connection processes it has collected, so none may be left over from
    // before (a SELECT's process would add its whole CPU time).
    Figure Logins(Side side, int count) {
        WaitUntilNoConnectionProcess();
        const double client_before = ThreadCpuSeconds();
        const double gateway_before = CpuSeconds(gateway_.pid(), true);
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            client::Connection c = Connect(side);
            if (auto out = c.logout(); !out)
                throw std::runtime_error("logout: " + out.error().message);
        }
        const double took = Seconds(Clock::now() - start);
        WaitUntilNoConnectionProcess();
        return {took * 1e6 / count, (ThreadCpuSeconds() - client_before) * 1e6 / count,
                (CpuSeconds(gateway_.pid(), true) - gateway_before) * 1e6 / count};
    }

  private:
    void WaitUntilNoConnectionProcess() const {
        for (int i = 0; i < 500 && !gateway_.children().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    client::Login login_;
    const testing::GatewayProcess &gateway_;
    int plain_port_, tls_port_;
    client::Options options_[kSides];
    bool warm_ = false;  // a resumed side has connected once, so it has a session to offer
};

int Run(const Options &o) {
    std::fprintf(stderr, "making certificates and starting MariaDB...\n");
    const testing::TestCertificates certs;
    const testing::PrivateMariaDb db;
    db.execute(CreateTableSql());
    for (const std::string &insert : FillTableSql(o.rows))
        db.execute(insert);
    testing::PortReservation tls_port;
    testing::GatewayOptions options;
    options.settings = "tls_listen = [\"127.0.0.1:" + std::to_string(tls_port.port()) +
                       "\"]\ntls_cert = \"" + certs.server().cert + "\"\ntls_key = \"" +
                       certs.server().key + "\"\ntls_session_lifetime = 3600\n";
    if (o.pipeline_rows)
        *options.settings += "tcp_nodelay = true\n";
    const testing::GatewayProcess gateway(DBFERRY_GATEWAY_PROGRAM, db, options);
    Bench bench(db, gateway, tls_port.port(), certs.ca(), o.pipeline_rows);
    // Both addresses answer before anything is measured (the TLS one opens just after).
    for (int tries = 0;; ++tries) {
        try {
            bench.Connect(kTls);
            break;
        } catch (const std::exception &) {
            if (tries == 100)
                throw;
        }
    }

    std::vector<Figure> rows[2], logins[kSides];
    std::vector<double> ratios, resumed_ratios;
    for (int round = 0; round < o.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, o.rounds);
        // The order alternates, so no side always runs first.
        for (const Side side : round % 2 ? std::vector{kResumed, kTls, kPlain}
                                         : std::vector{kPlain, kTls, kResumed}) {
            if (side != kResumed)
                rows[side].push_back(bench.Rows(side, o.rows));
            logins[side].push_back(bench.Logins(side, o.logins));
        }
        ratios.push_back(rows[1].back().rate / rows[0].back().rate);
        resumed_ratios.push_back(logins[kResumed].back().rate / logins[kPlain].back().rate);
    }
    const auto median = [](const std::vector<Figure> &figures, double Figure::*field) {
        std::vector<double> values;
        for (const Figure &f : figures)
            values.push_back(f.*field);
        return Median(values);
    };
    const double ratio = Median(ratios);
    std::printf("| Measure | plain | TLS | TLS against plain | Target | Result |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| SELECT of %d rows, 1 client (rows/s) | %.0f | %.0f | %.3f | >= %.2f | %s |\n",
                o.rows, median(rows[0], &Figure::rate), median(rows[1], &Figure::rate), ratio,
                kRowsTarget, ratio >= kRowsTarget ? "**met**" : "**missed**");
    std::printf(
        "| CPU per row, gateway + client (us) | %.1f + %.1f | %.1f + %.1f | +%.1f | - | - "
        "|\n",
        median(rows[0], &Figure::gateway_cpu), median(rows[0], &Figure::client_cpu),
        median(rows[1], &Figure::gateway_cpu), median(rows[1], &Figure::client_cpu),
        median(rows[1], &Figure::gateway_cpu) + median(rows[1], &Figure::client_cpu) -
            median(rows[0], &Figure::gateway_cpu) - median(rows[0], &Figure::client_cpu));
    std::printf("| login cycle (us each) | %.1f | %.1f | +%.1f | - | - |\n",
                median(logins[0], &Figure::rate), median(logins[1], &Figure::rate),
                median(logins[1], &Figure::rate) - median(logins[0], &Figure::rate));
    const double resumed_ratio = Median(resumed_ratios);
    std::printf(
        "| login cycle, TLS session resumed (us each) | %.1f | %.1f | %.3f of plain | <= %.1f | "
        "%s |\n",
        median(logins[kPlain], &Figure::rate), median(logins[kResumed], &Figure::rate),
        resumed_ratio, kResumedTarget, Verdict(resumed_ratio <= kResumedTarget).c_str());
    std::printf(
        "| CPU per resumed login cycle, gateway + client (us) | %.0f + %.0f | %.0f + %.0f | "
        "+%.0f | - | - |\n",
        median(logins[kPlain], &Figure::gateway_cpu), median(logins[kPlain], &Figure::client_cpu),
        median(logins[kResumed], &Figure::gateway_cpu),
        median(logins[kResumed], &Figure::client_cpu),
        median(logins[kResumed], &Figure::gateway_cpu) +
            median(logins[kResumed], &Figure::client_cpu) -
            median(logins[kPlain], &Figure::gateway_cpu) -
            median(logins[kPlain], &Figure::client_cpu));
    std::printf(
        "| CPU per login cycle, gateway + client (us) | %.0f + %.0f | %.0f + %.0f | +%.0f "
        "| - | - |\n",
        median(logins[0], &Figure::gateway_cpu), median(logins[0], &Figure::client_cpu),
        median(logins[1], &Figure::gateway_cpu), median(logins[1], &Figure::client_cpu),
        median(logins[1], &Figure::gateway_cpu) + median(logins[1], &Figure::client_cpu) -
            median(logins[0], &Figure::gateway_cpu) - median(logins[0], &Figure::client_cpu));
    std::printf(
        "\nMedians of %d rounds, %d login cycles per side and round. Rows/s ratios per "
        "round:",
        o.rounds, o.logins);
    for (const double r : ratios)
        std::printf(" %.3f", r);
    std::printf("\n");
    return 0;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    dbferry::gateway_bench::Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.rounds = 1;
            options.rows = 2000;
            options.logins = 20;
        } else if (std::strcmp(argv[i], "--pipeline-rows") == 0) {
            options.pipeline_rows = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: tls_bench [--rounds N] [--quick] [--pipeline-rows]\n");
            return 2;
        }
    }
    return dbferry::gateway_bench::RunBenchmark(
        [&] { return dbferry::gateway_bench::Run(options); });
}
