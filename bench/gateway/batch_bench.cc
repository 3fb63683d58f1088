// gateway_batch_bench: rows per second of a whole-table query through the C++ client library,
// the batched result dialogue against the stock one and against the MariaDB C API used
// directly, side by side in one run.
//
//   build/bench/gateway/gateway_batch_bench [--rounds N] [--quick]
//
// It starts a private MariaDB (never a system server), fills the benchmark's 100 000-row,
// 3-column table, starts dbferry97 offering batched results (trace off, so that neither dialogue
// pays for it), checks that every side delivers the same rows, and then measures in alternating
// rounds, with 1 client and with 8 at once: the stock dialogue (the client told not to ask for
// batches), the batched dialogue at two batch sizes, and the direct API. It also reads the peak
// resident size of one connection process that ran the query with result_buffering = "stream".
// The report is Markdown on standard output, progress on standard error. --quick is a smoke
// run (fewer rows); its figures are not the benchmark's.
#include <dbferry/client.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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
constexpr double kTarget = 0.5;  // batched rows per second at C=1, at least, of the direct API's
constexpr std::size_t kSmallBatch = 100;
constexpr std::size_t kBatch = 1000;

// One way of reading the table: its name and the client options (none: the direct API).
struct Side {
    const char *name;
    bool direct;
    bool batches;
    std::size_t batch_rows;
};
constexpr Side kSides[] = {
    {"direct C API", true, false, 0},
    {"stock dialogue", false, false, 0},
    {"batched, 100 rows a batch", false, true, kSmallBatch},
    {"batched, 1000 rows a batch", false, true, kBatch},
};

struct Where {
    int port;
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
        options.batches = side.batches;
        options.batch_rows = side.batch_rows;
        auto c =
            dc::Connection::connect("127.0.0.1", static_cast<std::uint16_t>(where.port), options);
        if (!c)
            throw std::runtime_error("connect: " + c.error().message);
        if (auto s = c->login(where.login); !s)
            throw std::runtime_error("login: " + s.error().message);
        if (c->batched() != side.batches)
            throw std::runtime_error(std::string(side.name) + ": batches not as asked");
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
            throw std::runtime_error(std::string(side_.name) + ": " + s.error().message);
        return outcome;
    }

  private:
    const Side &side_;
    std::optional<DirectConnection> direct_;
    std::optional<dc::Connection> connection_;
};

// Rows per second of `clients` connections reading the table at once (connections made before
// the clock starts).
double RowsPerSecond(const Side &side, const Where &where, int clients, long rows) {
    std::vector<Reader> readers;
    readers.reserve(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i)
        readers.emplace_back(side, where);
    std::latch start(clients + 1);
    std::vector<std::thread> threads;
    std::vector<long> got(static_cast<std::size_t>(clients), 0);
    std::vector<std::string> errors(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                got[static_cast<std::size_t>(i)] = readers[static_cast<std::size_t>(i)].Read().rows;
            } catch (const std::exception &e) {
                errors[static_cast<std::size_t>(i)] = e.what();
            }
        });
    }
    start.arrive_and_wait();
    const auto began = Clock::now();
    for (std::thread &t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!errors[i].empty())
            throw std::runtime_error(errors[i]);
        if (got[i] != rows)
            throw std::runtime_error(std::string(side.name) + " read a short result");
    }
    return static_cast<double>(rows) * clients / seconds;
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
// table with `side`.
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

int Run(int rounds, int rows) {
    std::fprintf(stderr, "gateway_batch_bench: starting a private MariaDB and filling the table\n");
    testing::PrivateMariaDb db;
    db.execute(CreateTableSql());
    for (const std::string &sql : FillTableSql(rows))
        db.execute(sql);
    const std::string settings =
        "result_batches = true\nresult_batch_rows = " + std::to_string(kBatch) +
        "\ntrace = false\n";
    testing::GatewayOptions options;
    options.settings = settings;
    testing::GatewayProcess gateway(DBFERRY_GATEWAY_PROGRAM, db, options);
    const Where where{gateway.port(),
                      {"localhost", db.user(), db.password(), db.database()},
                      {db.socket_path(), db.user(), db.password(), db.database()}};

    // The same rows from every side, or the comparison would mean nothing.
    const SelectOutcome expected = Reader(kSides[0], where).Read();
    for (const Side &side : kSides) {
        const SelectOutcome got = Reader(side, where).Read();
        if (got.rows != expected.rows || got.hash != expected.hash)
            throw std::runtime_error(std::string(side.name) + " read other rows");
    }

    constexpr std::size_t kCount = std::size(kSides);
    std::vector<double> one[kCount], many[kCount];
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with another side, so that none always runs on a warm machine.
        for (std::size_t k = 0; k < kCount; ++k) {
            const std::size_t s = (k + static_cast<std::size_t>(round)) % kCount;
            std::fprintf(stderr, "round %d: %s\n", round + 1, kSides[s].name);
            one[s].push_back(RowsPerSecond(kSides[s], where, 1, rows));
            many[s].push_back(RowsPerSecond(kSides[s], where, kClients, rows));
        }
    }

    testing::GatewayOptions streamed;
    streamed.settings = settings + "result_buffering = \"stream\"\n";
    testing::GatewayProcess stream_gateway(DBFERRY_GATEWAY_PROGRAM, db, streamed);
    Where stream_where = where;
    stream_where.port = stream_gateway.port();
    const long stream_peak = SessionPeakKiB(kSides[3], stream_where, stream_gateway);
    testing::wait_until([&] { return stream_gateway.children().empty(); });
    const long stream_stock_peak = SessionPeakKiB(kSides[1], stream_where, stream_gateway);
    testing::wait_until([&] { return stream_gateway.children().empty(); });
    const long store_peak = SessionPeakKiB(kSides[3], where, gateway);

    std::printf("## batched results\n\n");
    std::printf(
        "%s rows x 3 columns (`%s`) through the C++ client library on loopback, dbferry97 with "
        "`%s` (trace off for both dialogues); %d alternating rounds, rows per second, median "
        "[lowest, highest]; the ratio is the median against the direct C API's median.\n\n",
        Thousands(rows).c_str(), SelectAllSql().c_str(), "result_batches = true", rounds);
    std::printf("| Side | C=1 rows/s | ratio | C=%d rows/s | ratio |\n|---|---|---|---|---|\n",
                kClients);
    const Figures direct_one = Summary(one[0]);
    const Figures direct_many = Summary(many[0]);
    for (std::size_t s = 0; s < kCount; ++s) {
        const Figures a = Summary(one[s]);
        const Figures b = Summary(many[s]);
        std::printf("| %s | %s [%s, %s] | %.3f | %s [%s, %s] | %.3f |\n", kSides[s].name,
                    Thousands(a.median).c_str(), Thousands(a.low).c_str(),
                    Thousands(a.high).c_str(), a.median / direct_one.median,
                    Thousands(b.median).c_str(), Thousands(b.low).c_str(),
                    Thousands(b.high).c_str(), b.median / direct_many.median);
    }
    const double ratio = Summary(one[3]).median / direct_one.median;
    std::printf(
        "\nTarget: batched (1000 rows a batch) at C=1 at least %.1fx the direct API: %.3f, "
        "%s.\n\n",
        kTarget, ratio, ratio >= kTarget ? "**met**" : "**missed**");
    std::printf(
        "Peak resident size of one connection process that read the whole table: %ld KiB "
        "batched with `result_buffering = \"stream\"`, %ld KiB stock with \"stream\", %ld KiB "
        "batched with the default \"store\".\n",
        stream_peak, stream_stock_peak, store_peak);
    return 0;
}

}  // namespace
}  // namespace dbferry::gateway_bench

int main(int argc, char **argv) {
    int rounds = 5;
    int rows = dbferry::gateway_bench::kTableRows;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--quick") == 0) {
            rows = 5000;
            rounds = 1;
        } else {
            std::fprintf(stderr, "usage: gateway_batch_bench [--rounds N] [--quick]\n");
            return 2;
        }
    }
    try {
        return dbferry::gateway_bench::Run(rounds, rows);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "gateway_batch_bench: %s\n", e.what());
        return 1;
    }
}
