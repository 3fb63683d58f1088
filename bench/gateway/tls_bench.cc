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

constexpr double kRowsTarget = 0.8;  // TLS rows per second, at least, of plain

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

class Bench {
  public:
    Bench(const testing::PrivateMariaDb &db, const testing::GatewayProcess &gateway, int tls_port,
          std::string ca, bool pipeline_rows)
        : login_{"localhost", db.user(), db.password(), db.database()},
          gateway_(gateway),
          plain_port_(gateway.port()),
          tls_port_(tls_port) {
        options_[0].timeout = options_[1].timeout = std::chrono::seconds(120);
        options_[0].pipeline_rows = options_[1].pipeline_rows = pipeline_rows;
        options_[1].tls.ca_file = std::move(ca);
        options_[1].tls.server_name = "localhost";
    }

    client::Connection Connect(bool tls) {
        auto c = client::Connection::connect(
            "127.0.0.1", static_cast<std::uint16_t>(tls ? tls_port_ : plain_port_), options_[tls]);
        if (!c)
            throw std::runtime_error("connect: " + c.error().message);
        if (auto in = c->login(login_); !in)
            throw std::runtime_error("login: " + in.error().message);
        return std::move(*c);
    }

    // Rows per second of one whole-table SELECT, and the CPU time per row.
    Figure Rows(bool tls, int expected) {
        client::Connection c = Connect(tls);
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
    Figure Logins(bool tls, int count) {
        WaitUntilNoConnectionProcess();
        const double client_before = ThreadCpuSeconds();
        const double gateway_before = CpuSeconds(gateway_.pid(), true);
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            client::Connection c = Connect(tls);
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
    client::Options options_[2];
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
                       certs.server().key + "\"\n";
    if (o.pipeline_rows)
        *options.settings += "tcp_nodelay = true\n";
    const testing::GatewayProcess gateway(DBFERRY_GATEWAY_PROGRAM, db, options);
    Bench bench(db, gateway, tls_port.port(), certs.ca(), o.pipeline_rows);
    // Both addresses answer before anything is measured (the TLS one opens just after).
    for (int tries = 0;; ++tries) {
        try {
            bench.Connect(true);
            break;
        } catch (const std::exception &) {
            if (tries == 100)
                throw;
        }
    }

    std::vector<Figure> rows[2], logins[2];
    std::vector<double> ratios;
    for (int round = 0; round < o.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, o.rounds);
        // The order alternates, so neither side always runs first.
        for (const bool tls : {round % 2 == 1, round % 2 == 0}) {
            rows[tls].push_back(bench.Rows(tls, o.rows));
            logins[tls].push_back(bench.Logins(tls, o.logins));
        }
        ratios.push_back(rows[1].back().rate / rows[0].back().rate);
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
