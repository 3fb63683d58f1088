// gateway_batch_bench: 100 000 rows through the C++ client library against the MariaDB C API
// used directly, at C=1 and C=8, with the recommended settings (result_batches = true,
// result_buffering = "stream", trace = false, everything else at its default), side by side in
// one run with an older dbferry97 under the same settings.
//
//   build/bench/gateway/gateway_batch_bench [--rounds N] [--quick] [--before OLD_DBFERRY97]
//
// It starts a private MariaDB (never a system server), fills the benchmark's 100 000-row,
// 3-column table, starts dbferry97 with the recommended settings (and, to show what each part
// gives, once more with the default result_buffering = "store"; with --before, the older
// program with both as well), checks that every side delivers
// the same rows, and then measures in alternating rounds, with 1 client and with 8 at once: rows
// per second, and the client's CPU per row (the reading thread's own CPU time). It also reads
// the peak resident size of one connection process that read the table. The report is Markdown
// on standard output, progress on standard error. --quick is a smoke run (fewer rows); its
// figures are not the benchmark's.
#include <dbferry/client.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <protocol/wire.h>

#include "bench_table.h"
#include "dbferry/testing/gateway_process.h"
#include "dbferry/testing/private_mariadb.h"
#include "dbferry/testing/wait.h"
#include "direct_baseline.h"

namespace dbferry::gateway_bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace dc = dbferry::client;

constexpr int kClients = 8;
// Targets at C=1 and at C=8: the client's rows per second against the direct API's.
constexpr double kTargetOne = 0.95;
constexpr double kTargetMany = 0.9;
constexpr std::size_t kBatch = 1000;

// The recommended settings: batched results offered and streamed, no trace, every other setting
// at its default.
constexpr const char *kRecommended =
    "result_batches = true\nresult_buffering = \"stream\"\ntrace = false\n";
// The same with the result stored, as it is by default.
constexpr const char *kStored = "result_batches = true\ntrace = false\n";

// One way of reading the table: its name, and the gateway it reads from (none: the direct API).
struct Side {
    std::string name;
    bool direct = false;
    int port = 0;
    testing::GatewayProcess *gateway = nullptr;
};
struct Where {
    dc::Login login;
    DirectLogin direct;
};

// Reads the whole table once on a connection of `side`; returns the outcome over the rows' wire
// texts, so that every side can be compared with the database's own rows.
class Reader {
  public:
    Reader(const Side &side, const Where &where) : side_(side) {
        if (side.direct) {
            direct_.emplace(where.direct);
            return;
        }
        dc::Options options;
        options.timeout = std::chrono::seconds(120);
        options.batch_rows = kBatch;
        auto c =
            dc::Connection::connect("127.0.0.1", static_cast<std::uint16_t>(side.port), options);
        if (!c)
            throw std::runtime_error("connect: " + c.error().message);
        if (auto s = c->login(where.login); !s)
            throw std::runtime_error("login: " + s.error().message);
        if (!c->batched())
            throw std::runtime_error(side.name + ": no batched results");
        connection_.emplace(std::move(*c));
    }

    SelectOutcome Read() {
        if (direct_)
            return direct_->Select(SelectAllSql());
        SelectOutcome outcome;
        std::string text;
        const dc::Status s = connection_->query(SelectAllSql(), [&](const dc::Row &row) {
            text.clear();
            for (std::size_t i = 0; i < row.size(); ++i)
                protocol::append_field(text, row[i]);
            text.append(protocol::kRowEnd);
            outcome.AddRow(text);
            return true;
        });
        if (!s)
            throw std::runtime_error(side_.name + ": " + s.error().message);
        return outcome;
    }

  private:
    const Side &side_;
    std::optional<DirectConnection> direct_;
    std::optional<dc::Connection> connection_;
};

// The CPU time the calling thread has used, in seconds.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One measurement: rows per second of all clients, and the readers' CPU per row (us).
struct Measure {
    double rows_per_second;
    double cpu_us_per_row;
};

// `clients` connections reading the table at once (connections made before the clock starts).
Measure RowsPerSecond(const Side &side, const Where &where, int clients, long rows) {
    std::vector<Reader> readers;
    readers.reserve(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i)
        readers.emplace_back(side, where);
    std::latch start(clients + 1);
    std::vector<std::thread> threads;
    std::vector<long> got(static_cast<std::size_t>(clients), 0);
    std::vector<double> cpu(static_cast<std::size_t>(clients), 0);
    std::vector<std::string> errors(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            const auto k = static_cast<std::size_t>(i);
            start.arrive_and_wait();
            const double began = ThreadCpuSeconds();
            try {
                got[k] = readers[k].Read().rows;
            } catch (const std::exception &e) {
                errors[k] = e.what();
            }
            cpu[k] = ThreadCpuSeconds() - began;
        });
    }
    start.arrive_and_wait();
    const auto began = Clock::now();
    for (std::thread &t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    double cpu_total = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!errors[i].empty())
            throw std::runtime_error(errors[i]);
        if (got[i] != rows)
            throw std::runtime_error(side.name + " read a short result");
        cpu_total += cpu[i];
    }
    const double all = static_cast<double>(rows) * clients;
    return {all / seconds, cpu_total * 1e6 / all};
}

// The peak resident size (VmHWM) of process `pid` in KiB; -1 when it cannot be read.
long PeakKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The peak resident size of the connection process of one session that logs in and reads the
// table from `side`'s gateway.
long SessionPeakKiB(const Side &side, const Where &where, testing::GatewayProcess &gateway) {
    Reader reader(side, where);
    (void)reader.Read();
    const std::vector<testing::ProcessInfo> children = gateway.children();
    if (children.size() != 1)
        throw std::runtime_error("expected one connection process");
    return PeakKiB(children.front().pid);
}

struct Figures {
    double median, low, high;
};
Figures Summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

std::string Thousands(double value) {
    const std::string digits = std::to_string(static_cast<long long>(value + 0.5));
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(' ');
        out.push_back(digits[i]);
    }
    return out;
}

int Run(int rounds, int rows, const std::string &before) {
    std::fprintf(stderr, "gateway_batch_bench: starting a private MariaDB and filling the table\n");
    testing::PrivateMariaDb db;
    db.execute(CreateTableSql());
    for (const std::string &sql : FillTableSql(rows))
        db.execute(sql);
    const Where where{{"localhost", db.user(), db.password(), db.database()},
                      {db.socket_path(), db.user(), db.password(), db.database()}};

    // The gateways: this dbferry97 and the older one, each with the recommended settings and
    // with the result stored.
    struct Gateway {
        std::string name;
        std::string program;
        std::string settings;
    };
    std::vector<Gateway> wanted = {
        {"now, recommended", DBFERRY_GATEWAY_PROGRAM, kRecommended},
        {"now, result_buffering = \"store\" (the default)", DBFERRY_GATEWAY_PROGRAM, kStored},
    };
    if (!before.empty()) {
        wanted.push_back({"before, recommended", before, kRecommended});
        wanted.push_back({"before, result_buffering = \"store\" (the default)", before, kStored});
    }
    std::vector<testing::GatewayProcess> gateways;
    gateways.reserve(wanted.size());
    std::vector<Side> sides = {{"direct C API", true, 0, nullptr}};
    for (const Gateway &g : wanted) {
        testing::GatewayOptions options;
        options.settings = g.settings;
        gateways.emplace_back(g.program, db, options);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i)
        sides.push_back({wanted[i].name, false, gateways[i].port(), &gateways[i]});

    // The same rows from every side, or the comparison would mean nothing.
    const SelectOutcome expected = Reader(sides[0], where).Read();
    for (const Side &side : sides) {
        const SelectOutcome got = Reader(side, where).Read();
        if (got.rows != expected.rows || got.hash != expected.hash)
            throw std::runtime_error(side.name + " read other rows");
    }

    const std::size_t count = sides.size();
    std::vector<std::vector<Measure>> one(count), many(count);
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with another side, so that none always runs on a warm machine.
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t s = (k + static_cast<std::size_t>(round)) % count;
            std::fprintf(stderr, "round %d: %s\n", round + 1, sides[s].name.c_str());
            one[s].push_back(RowsPerSecond(sides[s], where, 1, rows));
            many[s].push_back(RowsPerSecond(sides[s], where, kClients, rows));
        }
    }
    std::vector<long> peaks(count, -1);
    for (std::size_t s = 1; s < count; ++s) {
        testing::wait_until([&] { return sides[s].gateway->children().empty(); });
        peaks[s] = SessionPeakKiB(sides[s], where, *sides[s].gateway);
    }

    const auto rates = [](const std::vector<Measure> &m) {
        std::vector<double> v;
        for (const Measure &x : m)
            v.push_back(x.rows_per_second);
        return v;
    };
    const auto cpus = [](const std::vector<Measure> &m) {
        std::vector<double> v;
        for (const Measure &x : m)
            v.push_back(x.cpu_us_per_row);
        return v;
    };
    // The ratio of each round against the direct API's rate in the same round.
    const auto ratios = [&](const std::vector<std::vector<Measure>> &m, std::size_t s) {
        std::vector<double> v;
        for (std::size_t r = 0; r < m[s].size(); ++r)
            v.push_back(m[s][r].rows_per_second / m[0][r].rows_per_second);
        return v;
    };

    std::printf("## batched results: 100 000 rows through the C++ client\n\n");
    std::printf(
        "%s rows x 3 columns (`%s`) through the C++ client library on loopback (1000 rows a "
        "batch asked), dbferry97 with the recommended settings (`result_batches = true`, "
        "`result_buffering = \"stream\"`, `trace = false`, every other setting at its default) "
        "unless the side says otherwise; "
        "%d alternating rounds, rows per second of all clients, median [lowest, highest]; the "
        "ratio is the median of each round's ratio to the direct C API's rate in that round. "
        "Client CPU: the reading threads' own CPU time per row (us, median).\n\n",
        Thousands(rows).c_str(), SelectAllSql().c_str(), rounds);
    std::printf(
        "| Side | C=1 rows/s | ratio | client CPU | C=%d rows/s | ratio | client CPU | peak RSS "
        "(KiB) |\n|---|---|---|---|---|---|---|---|\n",
        kClients);
    for (std::size_t s = 0; s < count; ++s) {
        const Figures a = Summary(rates(one[s]));
        const Figures b = Summary(rates(many[s]));
        std::printf("| %s | %s [%s, %s] | %.3f | %.3f | %s [%s, %s] | %.3f | %.3f | %s |\n",
                    sides[s].name.c_str(), Thousands(a.median).c_str(), Thousands(a.low).c_str(),
                    Thousands(a.high).c_str(), Summary(ratios(one, s)).median,
                    Summary(cpus(one[s])).median, Thousands(b.median).c_str(),
                    Thousands(b.low).c_str(), Thousands(b.high).c_str(),
                    Summary(ratios(many, s)).median, Summary(cpus(many[s])).median,
                    peaks[s] < 0 ? "-" : std::to_string(peaks[s]).c_str());
    }
    const double at_one = Summary(ratios(one, 1)).median;
    const double at_many = Summary(ratios(many, 1)).median;
    std::printf(
        "\nTargets, now with the recommended settings: at C=1 at least %.2fx the direct API: "
        "%.3f, %s; at C=%d at least %.2fx: %.3f, %s.\n",
        kTargetOne, at_one, at_one >= kTargetOne ? "**met**" : "**missed**", kClients, kTargetMany,
        at_many, at_many >= kTargetMany ? "**met**" : "**missed**");
    return 0;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    int rounds = 7;
    int rows = dbferry::gateway_bench::kTableRows;
    std::string before;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc) {
            before = argv[++i];
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            rows = 5000;
            rounds = 1;
        } else {
            std::fprintf(
                stderr, "usage: gateway_batch_bench [--rounds N] [--quick] [--before DBFERRY97]\n");
            return 2;
        }
    }
    try {
        return dbferry::gateway_bench::Run(rounds, rows, before);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gateway_batch_bench: %s\n", e.what());
        return 1;
    }
}
